// The launcher's whole state for one visit, the constant per-console profiles, and the model
// operations the screens and the entry code use. Display-free: no window, no UI toolkit.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "psx/launcher.h"

#ifdef __cplusplus
extern "C" {
#endif

#define LAUNCHER_MAX_PLAYERS 8
#define LAUNCHER_MAX_DISCS 8
#define LAUNCHER_BUTTONS 24
#define LAUNCHER_HOTKEYS 18
#define LAUNCHER_CAMERA_KEYS 12

// Largest cartridge image read whole for identification; beyond it the file counts as unreadable.
#define LAUNCHER_ROM_READ_CAP (256u << 20)
// Longest text a sidecar holds: a multi-disc list beyond it is stored as the single chosen disc.
#define LAUNCHER_SIDECAR_TEXT_MAX 4159

typedef struct LauncherModel LauncherModel;

// One connected gamepad as the launcher's input layer lists it each frame.
typedef struct LauncherPadEntry {
    uint32_t id;      // SDL's joystick instance id + 1; 0 in an entry that was not filled
    char name[64];    // "Gamepad" when the device has none
    char guid[40];    // SDL GUID text
    int32_t has_gyro;
    float gyro_rate;  // radians per second
} LauncherPadEntry;

typedef struct LauncherButtonName {
    const char* name;
    int32_t index;
} LauncherButtonName;

typedef struct LauncherPadMode {
    int32_t id;
    const char* label;
    int32_t button_count;
} LauncherPadMode;

typedef struct LauncherSystemProfile {
    const char* system_id;
    const char* platform_title;
    const char* key;
    const char* media_noun;
    const LauncherButtonName* button_names;
    int32_t button_count;
    const char* pad_image;
    const char* pad_image_analog;
    const char* pad_image_digital;
    int32_t max_players;
    int32_t adapter_flag;
    int32_t key_slots;
    const LauncherPadMode* pad_modes;
    int32_t pad_mode_count;
    int32_t pad_binds_offered;
    const int32_t* bind_grid;
    int32_t bind_grid_cols;
    int32_t bind_grid_rows;
    int32_t transfer_pak;
    int32_t save_slot_count;
    int32_t save_kind;
    int (*save_preview)(const LauncherModel* model, int slot);
    int32_t ws_cells;
    int32_t disc_based;
    int (*disc_verify_fallback)(const char* path, RecompLauncherCDiscVerify* out);
    uint32_t hotkey_mask;
    const char* const* panels_dashboard;  // null-terminated
    const char* const* panels_settings;
    const char* const* panels_controller;
    const char* const* screen_kinds;
    int32_t screen_kind_count;
    const char* const* file_patterns;
    int32_t file_pattern_count;
    const char* file_kind_label;
    const char* const* renderer_labels;  // two names or null
    int32_t fixed_audio_rate;
    const char* brand_image;
    const char* wordmark_image;
} LauncherSystemProfile;

extern const LauncherSystemProfile kSystemProfilePsx;
extern const LauncherSystemProfile kSystemProfileSnes;
extern const LauncherSystemProfile kSystemProfileN64;
extern const LauncherSystemProfile kSystemProfileGenesis;
extern const LauncherSystemProfile kSystemProfileGba;
extern const LauncherSystemProfile kSystemProfileNes;
extern const LauncherSystemProfile kSystemProfileGbc;
extern const LauncherSystemProfile kSystemProfileGb;
extern const LauncherSystemProfile kSystemProfileNds;
extern const LauncherSystemProfile kSystemProfile_smsgg;
extern const LauncherSystemProfile kSystemProfile_vb;

// View indices.
enum {
    LAUNCHER_VIEW_DASHBOARD = 0,
    LAUNCHER_VIEW_SETTINGS = 1,
    LAUNCHER_VIEW_CONTROLLER = 2,
    LAUNCHER_VIEW_NETPLAY = 3,
    LAUNCHER_VIEW_MODS = 4,
    LAUNCHER_VIEW_ASSIST = 5,
    LAUNCHER_VIEW_CREDITS = 6,
    LAUNCHER_VIEW_LOBBY = 7,
    LAUNCHER_VIEW_NETPLAY_MODE = 8,
    LAUNCHER_VIEW_SIGN_IN = 9,
};

struct LauncherModel {
    // Identity and texts borrowed from the game information.
    const char* title;
    const char* subtitle;
    const char* tagline;
    const char* rom_sidecar_name;
    const char* media_noun;
    const char* boxart_path;

    // Capability switches.
    uint8_t input_source_choice;
    uint8_t window_size_offered;
    uint8_t renderer_offered;
    uint8_t ir_offered;
    uint8_t bios_offered;
    uint8_t interp_offered;
    uint8_t vsync_offered;
    uint8_t fmv_filter_offered;
    uint8_t screen_model_offered;
    uint8_t texture_filter_offered;
    uint8_t deadzone_offered;
    uint8_t adaptive_view_offered;
    uint8_t rom_patch_offered;
    uint8_t setup_available;
    uint8_t host_persists_setup;
    uint8_t netplay_available;
    uint8_t toolchain_offered;
    uint8_t widescreen_offered;
    uint8_t msu1_offered;
    uint8_t solar_offered;
    uint8_t integer_scaling_offered;
    uint8_t hd_pack_offered;
    uint8_t zapper_offered;
    uint8_t scaling_filter_offered;
    uint8_t affine_smoothing_offered;
    uint8_t frame_blend_offered;
    uint8_t run_ahead_offered;
    uint8_t shader_presets_offered;
    uint8_t virtual_stylus_offered;
    uint8_t binding_reset_offered;
    uint8_t multitap_offered;
    uint8_t antialiasing_offered;
    uint8_t scanlines_offered;
    uint8_t spu_hq_offered;
    uint8_t rewind_offered;
    uint8_t skip_fmv_offered;
    uint8_t perspective_textures_offered;
    uint8_t dynamic_resolution_offered;
    uint8_t render_pipeline_offered;
    uint8_t mouse_offered;
    uint8_t gyro_offered;
    uint8_t tpak_offered;
    uint8_t opened_in_game;

    // Host lists.
    const char* const* aspect_labels;
    int32_t aspect_count;
    uint32_t aspect_mask;
    const char* const* ir_labels;
    const int32_t* ir_values;
    int32_t ir_count;
    const char* const* texture_filter_labels;
    const int32_t* texture_filter_values;
    int32_t texture_filter_count;
    const char* const* language_labels;
    int32_t language_count;
    const char* const* netplay_view_labels;
    int32_t netplay_view_count;
    int32_t fast_forward_min;
    int32_t fast_forward_max;
    const char* const* display_layout_labels;
    int32_t display_layout_count;
    const char* const* renderer_labels;
    int32_t renderer_count;
    const char* const* renderer_ids;
    const char* renderer_note;
    const char* ir_note;
    int32_t pad_kind_default;
    int32_t tpak_port_limit;  // 0..4
    const char* const* assist_labels;
    int32_t assist_count;         // 0..8
    int32_t assist_direct_index;  // -1 none
    int32_t assist_key_defaults[8];
    int32_t assist_pad_defaults[8];
    uint32_t quality_mask;
    int32_t quality_detected;
    const char* bios_requirement;

    // Host callbacks and tables.
    int (*disc_verify)(const char* path, RecompLauncherCDiscVerify* out);
    void (*netplay_mode_changed)(int active);
    int (*toolchain_is_ready)(void);
    int (*toolchain_update_available)(char* installed, size_t installed_size, char* latest, size_t latest_size);
    const char* (*toolchain_repair_note)(void);
    const RecompLauncherCNetplayCallbacks* netplay;
    const struct RecompLauncherCModProvider* mod_provider;
    int (*memcard_inspect)(const char* path, RecompLauncherCMemcard* out);
    int (*bios_verify)(const char* path, RecompLauncherCBiosVerify* out);
    int (*bios_status)(void* ctx, const char* bios_path, const char* game_path, RecompLauncherCBiosVerify* out);
    void* bios_status_ctx;
    int (*quality_apply)(int preset, RecompLauncherCSettings* settings);
    int (*quality_redetect_fn)(void);
    int (*tpak_probe)(const char* cartridge_path, const char* save_path, RecompLauncherCTpakCart* out);
    RecompLauncherCTpakCart tpak_info[4];
    uint8_t tpak_info_valid[4];

    // Setup and build host, from the game information (null without a setup host).
    RecompLauncherCSetupJobFn prepare_disc;
    RecompLauncherCSetupJobFn prepare_generate;
    RecompLauncherCSetupJobFn rebuild_game;
    RecompLauncherCSetupJobFn pgo_optimize;
    RecompLauncherCSetupJobFn fmv_timing_optimize;
    RecompLauncherCBiosPrepareFn bios_prepare;
    RecompLauncherCEnsureToolchainFn ensure_toolchain;
    int (*persist_setup)(void* ctx, const char* game_path, const char* bios_path);
    int (*persist_setup_discs)(void* ctx, const char* const* paths, int count, const char* bios_path);
    void* setup_ctx;
    uint8_t generate_offered;
    uint8_t rebuild_offered;
    uint8_t relaunch_after_build;
    uint8_t sources_missing;
    const char* setup_action_label;
    const char* setup_action_help;
    const char* generate_label;
    const char* generate_progress_text;
    const char* generate_done_text;
    const char* rebuild_progress_text;
    const char* rebuild_done_text;
    const char* pgo_progress_text;
    const char* pgo_done_text;
    const char* fmv_timing_progress_text;
    const char* fmv_timing_done_text;
    const char* bios_prepare_title;
    const char* bios_prepare_help;
    const char* bios_prepare_button;
    const char* bios_prepare_progress_text;
    const char* bios_prepare_done_text;

    // Settings records.
    RecompLauncherCSettings settings;
    RecompLauncherCSettings defaults;
    uint8_t has_defaults;
    // The settings as the last applied quality preset left them.
    RecompLauncherCSettings quality_baseline;
    uint8_t quality_baseline_valid;

    const LauncherSystemProfile* profile;
    int32_t player_count;

    // Chosen image and its verdicts.
    uint8_t rom_set;
    char rom_path[512];
    char rom_file_name[128];
    char rom_size_text[112];
    char rom_sha256_hex[65];
    char rom_crc32_hex[9];
    char rom_sha1_hex[41];
    uint8_t rom_crc_match;
    uint8_t rom_sha256_match;
    uint8_t rom_sha1_match;
    char rom_identified_as[128];
    int32_t rom_verdict;
    char rom_verdict_text[1024];
    uint32_t rom_crc32;
    int32_t rom_crc32_valid;
    const uint8_t* rom_sha256;
    uint64_t rom_sha256_count;
    const char* const* rom_sha1;
    uint64_t rom_sha1_count;
    const RecompLauncherCRomAccept* rom_accept_table;
    int32_t rom_accept_count;
    const char* rom_note;
    int (*rom_lookup)(void* ctx, const void* data, size_t size, char* out, size_t out_size);
    void* rom_lookup_ctx;
    char effective_rom_path[512];
    char effective_rom_sha1[41];

    // Disc set.
    const RecompLauncherCDisc* discs;
    int32_t disc_count;
    int32_t disc_selected;
    char disc_paths[LAUNCHER_MAX_DISCS][512];
    char disc_labels[LAUNCHER_MAX_DISCS][32];
    RecompLauncherCDiscVerify disc_verdict;

    // Password of cartridge profiles.
    const char* password_text_path;
    const char* password_file_path;
    int32_t password_file_size;
    int32_t password_record_offset;
    char password_text[128];

    // User-interface state.
    int32_t view;
    int32_t action;  // 0 none, 1 play, 2 quit, 3 relaunch
    int32_t config_player;
    uint8_t netplay_mode;
    uint8_t skip_confirm_open;
    uint8_t restore_defaults_open;
    char mod_status[256];  // the last mod-operation failure, shown by the mods view

    // Setup results and confirmations.
    uint8_t setup_built;
    char built_exe_path[512];
    uint8_t setup_job_busy;
    uint8_t pgo_confirm_open;
    uint8_t fmv_timing_confirm_open;
    char toolchain_zip_path[512];

    // BIOS choice: a retail BIOS waiting for "Switch BIOS?", a tentative choice with the one it
    // replaced, and the play prompt.
    uint8_t bios_switch_open;
    char bios_switch_label[512];
    uint8_t bios_regen_from_wizard;
    uint8_t bios_uncommitted;
    char bios_previous_path[512];
    uint8_t bios_not_ready_open;

    // BIOS status.
    uint8_t bios_ok;
    uint8_t bios_mismatch;
    uint8_t bios_needs_prepare;
    uint8_t bios_rejected;
    uint8_t bios_not_needed;  // the host's record carries no such answer: stays 0
    char bios_status_text[256];

    // Memory-card slots: bit k of the mask is data block k + 1 as the inspector last saw it.
    uint16_t memcard_used_mask[2];
    uint8_t memcard_created[2];
    uint8_t memcard_formatted[2];
    uint8_t memcard_inspected[2];

    // Console extras.
    uint8_t zapper_mouse;
    uint8_t zapper_crosshair;
    uint8_t msu1_patch_pending;
    uint8_t msu1_patch_done;

    // Setup wizard and jobs.
    uint8_t setup_needed;
    uint8_t setup_wizard_open;
    uint8_t setup_step;
    uint8_t toolchain_auto_download;
    uint8_t toolchain_ready;
    uint8_t toolchain_update_found;
    uint8_t toolchain_update_skipped;
    char toolchain_version[64];
    char toolchain_latest[64];
    float job_phase;
    float job_progress;
    char job_title[128];
    char job_text[256];
    char job_error[256];

    // Netplay screens.
    int32_t lobby_selected;
    char player_name[64];
    char lobby_url[256];
    char lobby_title[96];
    char host_port_text[16];
    char host_ip_text[64];
    char join_address[64];
    char join_port[8];
    uint8_t lobby_refresh_pending;
    uint8_t netplay_launch_room;
    char lan_endpoint[96];
    int32_t room_input_delay;
    int32_t room_prediction;
    uint8_t room_rollback;
    int32_t room_max_players;
    // Browser and room footers: the list's scope (1 LAN / direct address, 2 online), the status line,
    // the flags of the dialogs they open and the room's start settings.
    int32_t netplay_scope;
    char netplay_status[160];
    uint8_t network_dialog_open;
    uint8_t join_direct_open;
    uint8_t automatch_dialog_open;
    uint8_t host_dialog_open;
    uint8_t host_lan;  // the lobby being hosted is a LAN / direct-address one
    char host_password[64];
    uint8_t lobby_settings_open;
    uint8_t lobby_mods_open;
    int32_t room_seats;
    uint8_t room_manual_delay;
    uint8_t room_manual_prediction;
    // The room's chat: the line being typed (display form), the last message sequence seen and the
    // wish to give the input the focus again.
    char chat_input[256];
    uint32_t chat_seen_seq;
    bool chat_refocus;

    // Each player's chosen gamepad: its launcher pad id (SDL instance id + 1; 0 not connected) and
    // display name.
    int32_t pad_device_index[LAUNCHER_MAX_PLAYERS];
    char pad_names[LAUNCHER_MAX_PLAYERS][64];

    // Binding capture: which key, pad or assist capture is armed (capture_fresh: armed since the last
    // frame checks, so a click does not bind yet), the map-all walk (map_all_is_pad: the pad must come
    // to rest before the next step counts), and the hotkey and camera-key captures.
    uint8_t capture_active;
    int32_t capture_button;
    int32_t capture_slot;
    uint8_t capture_is_pad;
    uint8_t capture_is_shortcut;
    uint8_t capture_fresh;
    uint8_t map_all_active;
    uint8_t map_all_is_pad;
    int32_t map_all_step;
    uint8_t camera_capture_active;
    int32_t camera_capture_index;
    uint8_t hotkey_capture_active;
    int32_t hotkey_capture_index;

    // Binding labels (player, button, text), filled by the binding stores after init.
    char key_labels[LAUNCHER_MAX_PLAYERS][LAUNCHER_BUTTONS][32];
    char alt_key_labels[LAUNCHER_MAX_PLAYERS][LAUNCHER_BUTTONS][32];
    char pad_bind_labels[LAUNCHER_MAX_PLAYERS][LAUNCHER_BUTTONS][32];
    char camera_key_labels[LAUNCHER_CAMERA_KEYS][32];
    char hotkey_labels[LAUNCHER_HOTKEYS][32];

    // Pages, panels and rows the host offers besides the settings (texts borrowed, null when absent).
    uint8_t assist_available;
    uint8_t identity_offered;
    uint8_t aspect_flag;
    uint8_t extra_hotkey_offered;
    const char* assist_description;
    const char* credits_text;
    const char* identity_text;
    const char* aspect_texts[2];  // label override, tooltip
    const char* quality_summary;
    const char* quality_reason;
    const char* const* audio_device_labels;
    int32_t audio_device_count;
    const char* msu1_patch_note;
    // The settings page's note that edits are kept only on Play or close (no host sets it yet).
    uint8_t settings_save_note;
    // The Player Name dialog: open flag and the refusal shown in it.
    uint8_t name_dialog_open;
    char name_error[128];
    // Netplay browser and room dialogs: the browser's automatic name prompt was shown, the address
    // the player chose to advertise, the machine's own addresses, and the join password prompt.
    uint8_t name_prompt_shown;
    char preferred_ip[64];
    int32_t local_address_count;
    RecompLauncherCNetplayLocalAddress local_addresses[8];
    char lobby_name_error[128];
    uint8_t join_password_open;
    char join_password[64];
    // The automatch offer dialog was opened for the current offer.
    uint8_t match_found_shown;

    // Mods view: the mode (0 features, 1 installed packages), the selected package (its provider
    // index) and feature (its flat provider index), the search text both modes share, and the ROM
    // patch card's host note (may be null) and the patch's error or state text.
    int32_t mods_tab;
    int32_t mod_selected;
    int32_t mod_feature_selected;
    char mod_search[96];
    const char* rom_patch_note;
    char rom_patch_message[256];

    // Lobby settings dialog: the public address shown in a LAN room (looked up once per run) and the
    // relay's last status line in an online room.
    char public_ip[64];
    uint8_t public_ip_queried;
    char relay_status_text[200];

    // Cartridge files (texts borrowed from the game information): the battery save, the password
    // row's labels, where patched images are cached and the SHA-1 they must have, the MSU-1 patch.
    uint8_t save_offered;
    const char* save_path;
    const char* password_label;
    const char* password_file_label;
    const char* rom_patch_cache_dir;
    const char* rom_patch_expected_sha1;
    const char* msu1_patch_path;
    const char* skip_launcher_undo;
    const char* const* assist_hotkey_keys;  // per assist shortcut, the [KeyMap] hotkey holding its key

    // Controller page: the host keeps no per-player binding grid (the page ends after the camera).
    uint8_t bindings_grid_hidden;

    // Moderation dialogs opened from a player's menu: the ignore and block list, and the report of
    // one chat line (the server's message id, the sender's name, the reason index 0..6, the note and
    // the send failure text).
    uint8_t moderation_list_open;
    uint8_t report_open;
    char report_message_id[40];
    char report_player_name[64];
    int32_t report_reason;
    char report_note[512];
    char report_status[160];
};

// Initialisation, commit and views.
void launcher_model_init(LauncherModel* model, const RecompLauncherCSettings* settings,
                         const RecompLauncherCGameInfo* info, const char* rom_path);
void launcher_model_commit(LauncherModel* model, RecompLauncherCSettings* settings);
void launcher_model_set_view(LauncherModel* model, int view);

// The launcher's settings file (config_ini_path, else "config.ini"), kept only for the host whose
// console is "SUPER NINTENDO": load reads stored values over the settings; save writes, key by
// key, the values that differ from the baseline taken when the model started.
// What the launcher lists of the mod provider's features and packages (either may be null).
int launcher_mod_feature_concealed(const struct RecompLauncherCModProvider* provider,
                                   const struct RecompLauncherCModFeature* feature);
int launcher_mod_feature_listed(const struct RecompLauncherCModProvider* provider,
                                const struct RecompLauncherCModFeature* feature);
int launcher_mod_package_listed(const struct RecompLauncherCModProvider* provider, const char* package_id);
int launcher_mod_listed_feature_count(const struct RecompLauncherCModProvider* provider);
// The lobby room's mod line: the first enabled listed feature's name and how many more are enabled,
// or "Mods: vanilla match" when none is (or the provider lists no features).
void launcher_mod_match_status(const struct RecompLauncherCModProvider* provider, char* out, size_t size);

// The ROM patch choice of cartridge hosts (setting and toggling act only while patches are offered).
void launcher_model_set_rom_patch(LauncherModel* model, const char* path);
void launcher_model_clear_rom_patch(LauncherModel* model);
void launcher_model_toggle_rom_patch(LauncherModel* model);
// 1 when play may go on: nothing to patch, or the patched image is checked and published in the
// cache (then the effective ROM path); 0 with the reason in rom_patch_message.
int launcher_model_prepare_rom_patch(LauncherModel* model);
// Reads a regular file of at most LAUNCHER_ROM_READ_CAP bytes into a malloc'd buffer (one byte for
// an empty file); false on any failure, with nothing allocated.
int lm_read_whole_file(const char* path, uint8_t** data, size_t* size);
// The file name's extension from its last '.', when shorter than 13 characters; else ".rom".
const char* lm_path_extension(const char* path);
// The MSU-1 offer: patch a copy beside the ROM (path with ".msu1" before the extension) and choose
// it, or decline. Both end the offer for this visit.
void launcher_model_apply_msu1_patch(LauncherModel* model);
void launcher_model_skip_msu1_patch(LauncherModel* model);
void lm_msu1_target_path(const char* rom_path, char out[600]);
// Battery save: import a file over the save (the old one kept as save_path + ".bak") or clear it
// (moved to the ".bak" name). Every file is replaced atomically; a backup that cannot be written
// leaves the save untouched.
void launcher_model_import_sram(LauncherModel* model, const char* source);
void launcher_model_clear_sram(LauncherModel* model);
// Writes the password: twelve digits 1 to 8 (blanks, tabs, line ends and '-' ignored) as the
// record of the password file, else the text as typed into the text file; then reads it back.
void launcher_model_password_commit(LauncherModel* model, const char* text);

int launcher_settings_supported(const RecompLauncherCGameInfo* game);
void launcher_settings_load(RecompLauncherCSettings* settings, const RecompLauncherCGameInfo* game);
void launcher_settings_save(const RecompLauncherCSettings* now, const RecompLauncherCSettings* baseline,
                            const RecompLauncherCGameInfo* game);
void launcher_model_open_config(LauncherModel* model, int player);
const char* launcher_view_name(int index);
int launcher_model_netplay_room_max_players(const LauncherModel* model, int flag);
int launcher_model_pak_ports(const LauncherModel* model);
// Transfer Paks, port 0..3; a port outside the pak ports does nothing and reads 0. Attached: tpak_mode
// positive, or 0 with a cartridge set. Setting a cartridge attaches the pak; setting either path
// reads the cartridge again through the host's probe; clearing empties both paths and the record.
int launcher_model_tpak_enabled(const LauncherModel* model, int port);
void launcher_model_toggle_tpak(LauncherModel* model, int port);
void launcher_model_set_tpak_rom(LauncherModel* model, int port, const char* path);
void launcher_model_set_tpak_save(LauncherModel* model, int port, const char* path);
void launcher_model_clear_tpak(LauncherModel* model, int port);
// Reads port 0..3's cartridge with the host's probe into its record (invalid without one).
void lm_tpak_probe_port(LauncherModel* model, int port);
void launcher_model_password_reload(LauncherModel* model);
int lps_streq_ci(const char* a, const char* b);
// Copies src (null reads as empty) cut to size - 1 characters, always terminated.
void lm_copy_text(char* dst, size_t size, const char* src);
// The profile the game information selects (null selects the SNES profile).
const LauncherSystemProfile* launcher_profile_choose(const RecompLauncherCGameInfo* info);

// 1 the first time it is asked when RECOMP_LAUNCHER_START_VIEW was "netplay_mode", else 0. The
// variable is read once and the environment never written.
int launcher_start_view_take_netplay_mode(void);

// The executable's folder, from /proc/self/exe unless a test pointed it elsewhere (null restores).
const char* launcher_exe_dir(void);
void launcher_exe_dir_override(const char* dir);

// Disc set and identification.
void launcher_model_set_rom(LauncherModel* model, const char* path);
const char* launcher_model_rom_path(const LauncherModel* model);
const char* launcher_model_effective_rom_path(const LauncherModel* model);
int launcher_model_rom_verified(const LauncherModel* model);
int launcher_model_rom_has_fingerprint(const LauncherModel* model);
void launcher_model_rom_headline(const LauncherModel* model, char* out, size_t size);
void launcher_model_rom_report(const LauncherModel* model, char* out, size_t size);
int launcher_model_disc_count(const LauncherModel* model);
int launcher_model_disc_selected(const LauncherModel* model);
int launcher_model_disc_number(const LauncherModel* model, int index);
const char* launcher_model_disc_label(LauncherModel* model, int index);
const char* launcher_model_disc_path(const LauncherModel* model, int index);
const char* launcher_model_disc_suggested_name(const LauncherModel* model, int index);
int launcher_model_disc_ready(const LauncherModel* model, int index);
int launcher_model_discs_ready_count(const LauncherModel* model);
void launcher_model_select_disc(LauncherModel* model, int index);
void launcher_model_set_disc_path(LauncherModel* model, int index, const char* path);
int launcher_model_autofill_sibling_discs(LauncherModel* model);

int lm_try_cached_rom_name(const char* name, char out[1024]);
int lm_cache_candidate_path(const char* folder, const char* name, char* out, size_t size);
void lm_write_sidecar_in_dir(const char* folder, const char* name, const char* text);
void lm_identify_rom(LauncherModel* model, const uint8_t* data, size_t size);
void lm_rom_requirement(const LauncherModel* model, char out[640]);
void lm_appendf(char* buf, size_t size, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

// Services of the settings, memory-card and setup modules that initialisation calls.
void launcher_model_apply_renderer_settings(LauncherModel* model);
void launcher_model_refresh_bios_status(LauncherModel* model);
// Runs the host's card inspector for a slot's path again.
void lm_inspect_memcard(LauncherModel* model, int slot);
void launcher_model_setup_reset(LauncherModel* model);
// 1 when a BIOS choice applies, the chosen BIOS cannot play and needs no preparation.
int launcher_model_bios_blocks_setup(const LauncherModel* model);

// BIOS choice, launch gates and the sidecars that remember the chosen disc and BIOS.
void launcher_model_request_bios_path(LauncherModel* model, const char* path);
void launcher_model_set_bios_path(LauncherModel* model, const char* path);
void launcher_model_bios_confirm_accept(LauncherModel* model);
void launcher_model_bios_confirm_cancel(LauncherModel* model);
int launcher_model_bios_blocks_play(const LauncherModel* model);
void launcher_model_bios_play_prompt(LauncherModel* model);
void launcher_model_bios_play_use_openbios(LauncherModel* model);
void launcher_model_bios_play_generate(LauncherModel* model);
void launcher_model_bios_play_cancel(LauncherModel* model);
int launcher_model_bios_prepare_available(const LauncherModel* model);
const char* launcher_model_bios_prepare_title(const LauncherModel* model);
const char* launcher_model_bios_prepare_note(const LauncherModel* model);
const char* launcher_model_bios_prepare_button(const LauncherModel* model);
int launcher_model_setup_media_confirm_only(const LauncherModel* model);
int launcher_model_setup_needs_bios_regen(const LauncherModel* model);
// Why the BIOS cannot be regenerated now, or null.
const char* launcher_model_setup_bios_regen_blocker(const LauncherModel* model);
int launcher_model_can_start_bios_regen(const LauncherModel* model);
void launcher_model_setup_start_bios_regen(LauncherModel* model);
int launcher_model_can_finish_setup(const LauncherModel* model);
// A disc is chosen and its file could be read.
int launcher_model_setup_disc_usable(const LauncherModel* model);
void launcher_model_finish_setup(LauncherModel* model);
int launcher_model_can_launch(const LauncherModel* model);
int launcher_model_netplay_disc_ok(const LauncherModel* model);
// Writes rom.cfg, disc.cfg and bios.cfg (unless the host keeps them) and tells the host; a null
// model removes the three files here and beside the executable.
void lm_persist_setup_sidecars(LauncherModel* model);
void lm_bios_revert_uncommitted(LauncherModel* model);
void lm_bios_kick_generate(LauncherModel* model);

// Setup jobs: one at a time on a worker thread of its own, polled once per frame.
void launcher_model_start_prepare_disc(LauncherModel* model, const char* path);
void launcher_model_begin_bios_prepare(LauncherModel* model);
void launcher_model_start_rebuild(LauncherModel* model);
void launcher_model_begin_rebuild_locked(LauncherModel* model);
void launcher_model_request_pgo_optimize(LauncherModel* model);
void launcher_model_pgo_confirm_cancel(LauncherModel* model);
void launcher_model_pgo_confirm_accept(LauncherModel* model);
void launcher_model_request_fmv_timing_optimize(LauncherModel* model);
void launcher_model_fmv_timing_confirm_cancel(LauncherModel* model);
void launcher_model_fmv_timing_confirm_accept(LauncherModel* model);
void launcher_model_start_ensure_toolchain(LauncherModel* model);
int launcher_model_can_advance_toolchain(const LauncherModel* model);
void launcher_model_skip_toolchain_update(LauncherModel* model);
void launcher_model_poll_prepare_disc(LauncherModel* model);
// Waits for a running job's thread to end (the poll still takes its result). The run loop calls it
// before the model goes away.
void launcher_model_join_setup_job(void);

// Binding captures. Arming a key or pad capture ends a hotkey and a camera capture; a hotkey
// capture ends the key/pad and camera captures; a camera capture ends the others. The setters store
// only while the matching capture is armed and leave it armed (the run loop ends it).
void launcher_model_begin_capture(LauncherModel* model, int button);
void launcher_model_begin_capture_slot(LauncherModel* model, int button, int slot);
void launcher_model_begin_pad_capture(LauncherModel* model, int button);
void launcher_model_begin_assist_capture(LauncherModel* model, int action, int is_pad);
void launcher_model_set_captured_key(LauncherModel* model, int key);
void launcher_model_set_captured_pad(LauncherModel* model, int code);
// The pad code an assist action stores for a pad button: 1000 + 2^button for the direct action,
// button + 1 otherwise; 0 for a button of 32 or more.
int launcher_model_assist_pad_button_capture_binding(const LauncherModel* model, int action, int button);
void launcher_model_cancel_capture(LauncherModel* model);
void launcher_model_begin_hk_capture(LauncherModel* model, int hotkey);
void launcher_model_cancel_hk_capture(LauncherModel* model);
void launcher_model_begin_camera_capture(LauncherModel* model, int index);
void launcher_model_cancel_camera_capture(LauncherModel* model);
// Walks every PlayStation button in the fixed order, one capture per step (psx profile only).
void launcher_model_begin_map_all(LauncherModel* model);
void launcher_model_map_all_advance(LauncherModel* model);
// How many buttons a captured input may be stored for, for the player (0..24).
int launcher_model_active_button_count(const LauncherModel* model, int player);
// 1 while any key, pad, hotkey or camera capture is armed.
int launcher_model_capture_armed(const LauncherModel* model);
extern const int32_t kPsxGamepadBindOrder[LAUNCHER_BUTTONS];

// Settings rows. Operations gated by a capability do nothing while it is off; labels are constant
// texts or one static buffer per function, valid until its next call.
void launcher_model_cycle_scale(LauncherModel* model);
void launcher_model_set_scale(LauncherModel* model, int n);
const char* launcher_model_scale_label(const LauncherModel* model);
void launcher_model_cycle_fullscreen(LauncherModel* model);
void launcher_model_set_fullscreen(LauncherModel* model, int v);
void launcher_model_toggle_fullscreen(LauncherModel* model);
const char* launcher_model_fullscreen_label(const LauncherModel* model);
void launcher_model_toggle_filter(LauncherModel* model);
void launcher_model_cycle_scaling_filter(LauncherModel* model);
const char* launcher_model_scaling_filter_label(const LauncherModel* model);
void launcher_model_toggle_affine_filter(LauncherModel* model);
void launcher_model_toggle_frame_blend(LauncherModel* model);
void launcher_model_set_run_ahead(LauncherModel* model, int n);
void launcher_model_toggle_widescreen(LauncherModel* model);
void launcher_model_toggle_adaptive_view(LauncherModel* model);
void launcher_model_cycle_view_mode(LauncherModel* model);
const char* launcher_model_view_mode_label(const LauncherModel* model);
const char* launcher_model_aspect_label(const LauncherModel* model);
int launcher_model_aspect_offered(const LauncherModel* model, int kind);
void launcher_model_cycle_aspect(LauncherModel* model);
void launcher_model_cycle_display_layout(LauncherModel* model);
const char* launcher_model_display_layout_label(const LauncherModel* model);
void launcher_model_ws_cells_delta(LauncherModel* model, int delta);
const char* launcher_model_ws_cells_label(const LauncherModel* model);
void launcher_model_cycle_window_size(LauncherModel* model);
const char* launcher_model_window_size_label(const LauncherModel* model);
void launcher_model_cycle_freq(LauncherModel* model);
const char* launcher_model_freq_label(const LauncherModel* model);
void launcher_model_volume_delta(LauncherModel* model, int delta);
void launcher_model_toggle_spu_hq(LauncherModel* model);
void launcher_model_toggle_renderer(LauncherModel* model);
void launcher_model_set_renderer(LauncherModel* model, int index);
void launcher_model_set_renderer_id(LauncherModel* model, const char* id);
int launcher_model_renderer_count(const LauncherModel* model);
int launcher_model_renderer_offered(const LauncherModel* model);
const char* launcher_model_renderer_id(const LauncherModel* model);
const char* launcher_model_renderer_note(const LauncherModel* model);
const char* launcher_model_renderer_label_at(const LauncherModel* model, int index);
const char* launcher_model_renderer_label(const LauncherModel* model);
int launcher_model_render_pipeline_offered(const LauncherModel* model);
int launcher_model_render_pipeline_children_enabled(const LauncherModel* model);
void launcher_model_cycle_supersampling(LauncherModel* model);
const char* launcher_model_supersampling_label(const LauncherModel* model);
int launcher_model_internal_resolution_offered(const LauncherModel* model);
int launcher_model_internal_resolution_count(const LauncherModel* model);
const char* launcher_model_internal_resolution_label_at(const LauncherModel* model, int i);
int launcher_model_internal_resolution_index(const LauncherModel* model);
const char* launcher_model_internal_resolution_label(const LauncherModel* model);
void launcher_model_set_internal_resolution(LauncherModel* model, int i);
const char* launcher_model_internal_resolution_note(const LauncherModel* model);
void launcher_model_apply_internal_resolution_settings(LauncherModel* model);
void launcher_model_cycle_aa(LauncherModel* model);
const char* launcher_model_aa_label(const LauncherModel* model);
int launcher_model_normalize_texture_filter(const LauncherModel* model, int value);
void launcher_model_toggle_texture_filter(LauncherModel* model);
const char* launcher_model_texture_filter_label(const LauncherModel* model);
void launcher_model_cycle_fmv_filter(LauncherModel* model);
const char* launcher_model_fmv_filter_label(const LauncherModel* model);
void launcher_model_set_shader_path(LauncherModel* model, const char* path);
void launcher_model_clear_shader_path(LauncherModel* model);
void launcher_model_toggle_geometry_correction(LauncherModel* model);
void launcher_model_toggle_perspective_texturing(LauncherModel* model);
int launcher_model_geometry_correction_inert(const LauncherModel* model);
void launcher_model_cycle_screen_kind(LauncherModel* model);
const char* launcher_model_screen_kind_label(const LauncherModel* model);
void launcher_model_toggle_scanlines(LauncherModel* model);
void launcher_model_set_scanline_strength_pct(LauncherModel* model, int pct);
int launcher_model_scanline_strength_pct(const LauncherModel* model);
void launcher_model_toggle_frame_interp(LauncherModel* model);
void launcher_model_cycle_interp_fps(LauncherModel* model);
const char* launcher_model_interp_fps_label(const LauncherModel* model);
void launcher_model_set_vsync(LauncherModel* model, int v);
void launcher_model_cycle_vsync(LauncherModel* model);
void launcher_model_toggle_vsync(LauncherModel* model);
const char* launcher_model_vsync_label(const LauncherModel* model);
void launcher_model_toggle_rewind_enabled(LauncherModel* model);
void launcher_model_cycle_rewind_depth(LauncherModel* model);
void launcher_model_cycle_rewind_interval(LauncherModel* model);
const char* launcher_model_rewind_depth_label(const LauncherModel* model);
const char* launcher_model_rewind_interval_label(const LauncherModel* model);
void launcher_model_toggle_skip_fmv(LauncherModel* model);
void launcher_model_toggle_turbo_loads(LauncherModel* model);
void launcher_model_cycle_language(LauncherModel* model);
const char* launcher_model_language_label(const LauncherModel* model);
void launcher_model_cycle_deadzone_pct(LauncherModel* model);
const char* launcher_model_deadzone_pct_label(const LauncherModel* model);
void launcher_model_request_skip_toggle(LauncherModel* model);
void launcher_model_skip_confirm(LauncherModel* model);
void launcher_model_skip_cancel(LauncherModel* model);
int launcher_model_bios_applies(const LauncherModel* model);
int launcher_model_bios_missing(const LauncherModel* model);
int launcher_model_can_restore_defaults(const LauncherModel* model);
void launcher_model_request_restore_defaults(LauncherModel* model);
void launcher_model_cancel_restore_defaults(LauncherModel* model);
void launcher_model_restore_defaults(LauncherModel* model);
int launcher_model_quality_offered(const LauncherModel* model);
const char* launcher_model_quality_label(int n);
void launcher_model_quality_select(LauncherModel* model, int n);
void launcher_model_quality_redetect(LauncherModel* model);
// Called after edits: a change of a preset-governed field turns the preset into "Custom".
void launcher_model_quality_track(LauncherModel* model);

// Memory-card slots (0 and 1; any other slot does nothing and reads 0), players, audio device and
// the switches of cartridge consoles.
int launcher_model_memcard_blocks_used(const LauncherModel* model, int slot);
int launcher_model_memcard_formatted(const LauncherModel* model, int slot);
void launcher_model_set_memcard_path(LauncherModel* model, int slot, const char* path);
void launcher_model_toggle_memcard(LauncherModel* model, int slot);
// Writes a blank card to path and binds the slot to it: 0, or -1 with the model unchanged.
int launcher_model_new_memcard(LauncherModel* model, int slot, const char* path);
int launcher_model_multitap_available(const LauncherModel* model);
int launcher_model_multitap_enabled(const LauncherModel* model);
void launcher_model_toggle_multitap(LauncherModel* model);
int launcher_model_visible_player_count(const LauncherModel* model);
// Sets a player's input source (index clamped to 0..7, kind to 0..2). A gamepad (kind 2) takes the
// joystick id, name (null: "Gamepad") and GUID (null: empty); other kinds clear them.
void launcher_model_set_source(LauncherModel* model, int player, int kind, int pad_index, const char* name,
                               const char* guid);
int launcher_model_multitap_analog_available(const LauncherModel* model);
int launcher_model_multitap_analog_enabled(const LauncherModel* model);
void launcher_model_toggle_multitap_analog(LauncherModel* model);
void launcher_model_set_audio_device(LauncherModel* model, const char* name);
const char* launcher_model_audio_device_label(const LauncherModel* model);
int launcher_model_virtual_stylus_available(const LauncherModel* model);
int launcher_model_virtual_stylus_enabled(const LauncherModel* model);
void launcher_model_toggle_virtual_stylus(LauncherModel* model);
void launcher_model_toggle_zapper_mouse(LauncherModel* model);
void launcher_model_toggle_zapper_crosshair(LauncherModel* model);
void launcher_model_set_solar_zip(LauncherModel* model, const char* text);
void launcher_model_set_solar_country(LauncherModel* model, const char* text);
void launcher_model_set_solar_source(LauncherModel* model, int value);
void launcher_model_set_solar_manual_step(LauncherModel* model, int value);
void launcher_model_set_solar_full_sun(LauncherModel* model, int value);
void launcher_model_toggle_integer_scale(LauncherModel* model);
void launcher_model_toggle_hdpack(LauncherModel* model);
void launcher_model_set_hdpack_dir(LauncherModel* model, const char* dir);
void launcher_model_toggle_msu1(LauncherModel* model);
void launcher_model_set_msu1_dir(LauncherModel* model, const char* dir);

// Input sources of the controller screens (players clamped to 0..7): the source cycle, the mouse as
// player 1's source, the pad kind of the two native ports (player 0 sets port 1, any other port 2),
// dead zones (0..100), mouse and motion-sensor options, and the source's shown name.
void launcher_model_cycle_player_src(LauncherModel* model, int player);
void launcher_model_set_mouse_source(LauncherModel* model, int on);
void launcher_model_set_pad_mode(LauncherModel* model, int player, int kind);
void launcher_model_deadzone_delta(LauncherModel* model, int player, int delta);
void launcher_model_set_deadzone(LauncherModel* model, int player, int pct);
void launcher_model_set_mouse_sensitivity(LauncherModel* model, float value);
void launcher_model_toggle_mouse_invert_x(LauncherModel* model);
void launcher_model_toggle_mouse_invert_y(LauncherModel* model);
// click 0..2 (left, right, middle); a negative value stores -1 (none).
void launcher_model_set_mouse_bind(LauncherModel* model, int click, int value);
void launcher_model_set_gyro_sensitivity(LauncherModel* model, float value);
const char* launcher_model_player_src_label(const LauncherModel* model, int player);
// Binding resets of hosts that keep bindings in the settings record.
void launcher_model_reset_player_bindings(LauncherModel* model, int player);
void launcher_model_reset_assist_bindings(LauncherModel* model);
// Generic button names (0..11) and hotkey names (0..17); "?" beyond.
const char* launcher_button_name(int index);
const char* launcher_hotkey_name(int index);
// The text shown when the host's netplay start is refused with this code; null for unknown codes.
const char* launcher_model_relay_error_text(const char* code, int relay_over_ice);

// Writes a formatted, empty 131,072-byte card image to path, replacing a file there only once the
// whole image is written: 0, or -1 with the path as it was.
int recompui_memcard_format_file(const char* path);

#ifdef __cplusplus
}
#endif
