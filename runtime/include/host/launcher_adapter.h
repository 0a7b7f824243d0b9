// The PlayStation side of the launcher: the game-information fill with its fixed choice lists, the
// callbacks that judge the user's disc, BIOS and memory cards, the BIOS preparation and raw-dump
// conversion actions, and the graphics-preset callbacks.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <filesystem>
#include <string>
#include <vector>

#include "config/game_config.h"
#include "config/quality.h"
#include "host/launcher_types.h"

// Paths of the launcher's binding files beside the executable; empty until set.
extern std::string g_rui_keybinds_path;
extern std::string g_rui_config_ini_path;
// The last disc the launcher checked.
extern std::filesystem::path g_launcher_disc_path;
// The display height the filler measured, in lines; what quality_launcher_apply returns.
extern int g_quality_display_h;
// The game configuration's graphics presets (low, medium, high, ultra, as configured).
extern std::vector<VelmoraV4::QualityPreset> g_quality_presets;

// Lines of an internal resolution given only as a scale factor over the native lines: 1 below 2x,
// else the first standard height above the native lines that the factor reaches exactly, else the
// factor times the native lines (at most 8640).
int ir_lines_from_scale(int scale);
// Copies the detection's summary and reason into the texts the launcher record points at.
void quality_launcher_publish_texts();

// The region label of a boot serial: "(USA)", "(Europe)", "(Japan)" or empty.
std::string region_label_from_serial(const std::string& serial);

extern "C" {

void ae_rui_set_sidecar_paths(const char* argv0);
// Fills the console's side of gi, which the caller cleared; fields not named by the adapter keep
// their zero.
void ae_fill_psx_launcher_game_info(RecompLauncherCGameInfo* gi, const char* title, const char* region_label,
                                    int players, bool third_renderer, bool multitap_disabled, bool tpak_flag,
                                    int pad_kind_default, const char* const* languages, int language_count,
                                    int lan_mode);
// 1 with out filled; 0 for a null or empty path or a null record.
int ae_disc_verify(const char* path, RecompLauncherCDiscVerify* out);
// 1 with out filled (an empty path asks about the built-in BIOS); 0 only for a null record.
int ae_bios_verify(const char* path, RecompLauncherCBiosVerify* out);
// Builds the BIOS module of the image at path; 1 when it is ready, else 0 with the reason in error.
int ae_bios_prepare(const char* path, char* error, size_t error_size, RecompLauncherCProgressFn progress, void* ctx);
// Converts a 2448-byte-per-sector dump with tools/prepare_disc.py into vexa/ beside tools/; 1 with
// the converted image's path in out_path, else 0 with the reason in error.
int ae_prepare_disc(const char* dump_path, char* out_path, size_t out_size, char* error, size_t error_size);
// ae_prepare_disc as the launcher's setup job (it reports no progress of its own).
int ae_prepare_disc_job(const char* dump_path, char* out_path, size_t out_size, char* error, size_t error_size,
                        RecompLauncherCProgressFn progress, void* ctx);
// 1 with out filled from the card file; 0 when the file cannot be summarised.
int ae_memcard_inspect(const char* path, RecompLauncherCMemcard* out);
const char* psx_expected_bios_label(void);

// Graphics presets: preset 1..4 written into settings (the measured display height back, 0 when
// nothing was written); a fresh detection (1..4, or 0); the in-game menu's earlier detection.
int quality_launcher_apply(int preset, RecompLauncherCSettings* settings);
int quality_launcher_redetect(void);
int mh_quality_redetect(void);
}

// The preset of index 0..3 (low..ultra) among g_quality_presets, or null.
const VelmoraV4::QualityPreset* quality_preset_for(int index);
// The launcher rows of preset index 0..3 with the host's dynamic-resolution overrides; false when
// there is no such preset.
bool quality_preset_rows(int index, psxq::Rows* out);
// Copies a preset's video values into the host's video state.
void quality_apply_preset_to_host(const VelmoraV4::QualityPreset& preset);
