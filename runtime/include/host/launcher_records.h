// The launcher's records that start-up fills before the launcher runs and reads back after it,
// and the netplay side of a session's mods.
#pragma once

#include <stdint.h>

#include <filesystem>
#include <string>
#include <vector>

#include "config/user_settings.h"
#include "host/launcher_types.h"
#include "psx/netplay_config.h"

struct StartupState;
struct StartupCommandLine;

// Launcher-adapter state set from the game configuration before the launcher runs.
extern std::string g_lnch_expected_serial;
extern uint32_t g_lnch_expected_crc;
extern int g_lnch_has_crc;
extern std::string g_lnch_argv0;
extern int g_lnch_can_regen;

// Everything one launcher visit needs, alive from the fill to the save: the settings snapshot that
// becomes settings.toml, both records and the texts and lists the records point into.
struct LauncherRecords {
    VelmoraV4::UserSettings snapshot;
    RecompLauncherCSettings settings;
    RecompLauncherCGameInfo info;
    std::string title;      // "<game> - Launcher"
    std::string disc_text;  // the launcher's current disc; emptied when the disc is not ready
    bool rematch = false;     // the launcher of a running session's return
    bool bios_choice = true;  // the user has a BIOS to choose
    int fill_internal_res = 0, fill_scale = 1;  // in force when the snapshot was filled
    bool session_bios = false;                  // a lobby match settled the BIOS of this run
    std::string session_bios_path;
    std::vector<std::string> disc_paths;
    std::vector<RecompLauncherCDisc> discs;
    std::vector<const char*> language_labels;
    std::string region_label;
};

// The snapshot fill, the record fill and the setup checks.
void launcher_records_fill(StartupState& st, StartupCommandLine& cli, const char* argv0,
                           const std::filesystem::path& exe_dir, LauncherRecords& rec);
// Reads the launcher's result 0 ("play") or 1 ("closed") back: the snapshot and the host state, the
// lobby match's capabilities and session BIOS, then on "play" the adoption into the host globals,
// the BIOS and disc sidecars and netplay from the match description; settings.toml is saved.
// chosen is the disc path the launcher returned (may be empty). Returns -1 to go on, else the exit
// code of a match that cannot start (its message written; settings.toml unsaved). A rematch starts
// from settings.toml, records the launcher's BIOS in bios.cfg and leaves the session BIOS, the disc
// and the match line to its caller.
int launcher_records_read_back(StartupState& st, StartupCommandLine& cli, const char* argv0,
                               const std::filesystem::path& exe_dir, LauncherRecords& rec, int result,
                               const char* chosen, PsxNetplayConfig* netplay);

// The encodings the launcher and the read-back share.
// Pad hotkey codes: 0, 1..26, 100..111 and above 1000 pass; anything else gives the default.
int launcher_hotkey_valid(int code, int fallback);

// The disc text the launcher shows.
std::string launcher_disc_text(const StartupState& st);

// Commits the mods of a netplay session; false with the reason in error.
bool netplay_commit_mods(const std::string& disc_path, std::string& error);
// Activates the committed mods for the session; false when they cannot run. The players' pad
// modes (when given) take a mod's controller-mode override.
bool activate_session_mods(bool netplay, int* p1_mode = nullptr, int* p2_mode = nullptr);
// Forgets the settings taken before the first session's plug-ins ran (tests).
void activate_session_mods_reset_for_tests(void);
