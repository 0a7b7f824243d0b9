// The records the host fills for the launcher and reads back (game info, discs, verification
// results, the netplay table) and the host's launcher state the launcher reads.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "config/launcher_settings.h"

#ifdef __cplusplus
extern "C" {
#endif

struct RecompLauncherCModProvider;
struct RecompLauncherCNetplayCallbacks;

// One disc of a multi-disc game; an entry without a path ends the roster.
typedef struct RecompLauncherCDisc {
    int32_t number;     // 1-based
    const char* label;  // null: "Disc %d"
    const char* path;
} RecompLauncherCDisc;

// The host's disc check result.
typedef struct RecompLauncherCDiscVerify {
    char serial[16];
    char region[8];
    int32_t identified;
    int32_t verdict;  // 1 fit, 2 plays with a warning, 3 unfit
    int32_t netplay_state;
    int32_t netplay_match;
    char fingerprint[65];  // lower-case hexadecimal
    char netplay_note[160];
    char note[160];  // a plain remark on an accepted disc, empty when none
} RecompLauncherCDiscVerify;

typedef struct RecompLauncherCBiosVerify {
    int32_t ok;
    int32_t mismatch;
    char message[160];
    int32_t needs_prepare;
} RecompLauncherCBiosVerify;

typedef struct RecompLauncherCMemcard {
    int32_t formatted;
    int32_t used_blocks;
    uint8_t block_used[15];
} RecompLauncherCMemcard;

// One row of accepted (or known) cartridge dumps; digests are hexadecimal text or null.
typedef struct RecompLauncherCRomAccept {
    const char* label;
    const char* sha256;
    const char* sha1;
    const char* crc32;
    int32_t accepted;
    const char* note;
} RecompLauncherCRomAccept;
#ifdef __cplusplus
static_assert(sizeof(RecompLauncherCRomAccept) == 48, "acceptance row layout");
#endif

// Progress of a setup job: a fraction in 0..1 (anything else: unknown) and an optional text; it may
// be called from any thread while the job runs.
typedef void (*RecompLauncherCProgressFn)(void* ctx, float fraction, const char* text);
// A setup job on a disc, ROM or build: nonzero is success with the produced path in out; err holds
// the reason of a failure (or a note).
typedef int (*RecompLauncherCSetupJobFn)(const char* input, char* out, size_t out_size, char* err, size_t err_size,
                                         RecompLauncherCProgressFn progress, void* progress_ctx);
typedef int (*RecompLauncherCBiosPrepareFn)(const char* bios_path, char* err, size_t err_size,
                                            RecompLauncherCProgressFn progress, void* progress_ctx);
// mode 0 uses an installed or given package, 1 allows a download, 2 forces an update.
typedef int (*RecompLauncherCEnsureToolchainFn)(int mode, const char* archive_path, char* err, size_t err_size,
                                                RecompLauncherCProgressFn progress, void* progress_ctx);

// The launcher's game-description record.
// A Transfer Pak cartridge as the host's probe reads it.
typedef struct RecompLauncherCTpakCart {
    int32_t reserved;
    char cart_title[96];
    char owner_name[32];
    char owner_id[16];
    int32_t cart_colour;  // 1..4, else none
} RecompLauncherCTpakCart;

typedef struct RecompLauncherCGameInfo {
    const char* platform;
    const char* title;
    const char* system_name;
    const char* media_noun;
    // Counts only when both arrays are present and the count is above 0.
    const char* const* texture_filter_labels;
    const int* texture_filter_values;
    int texture_filter_count;
    const char* const* renderer_labels;
    int renderer_count;
    const char* keybinds_path;
    const char* config_ini_path;
    const struct RecompLauncherCModProvider* mod_provider;
    uint32_t quality_offered;
    int quality_detected;
    const char* quality_summary;
    const char* quality_reason;
    int netplay_available;
    const struct RecompLauncherCNetplayCallbacks* netplay;
    // What the launcher model copies; every pointer may be null, every flag is 0 or non-zero.
    const char* subtitle;
    int32_t players;  // 0 reads as 2
    uint32_t rom_crc32;
    int32_t rom_crc32_valid;
    const uint8_t* rom_sha256;  // rom_sha256_count digests of 32 bytes
    uint64_t rom_sha256_count;
    const char* const* rom_sha1;  // hexadecimal, compared ignoring case
    uint64_t rom_sha1_count;
    const RecompLauncherCRomAccept* rom_accept_table;
    int32_t rom_accept_count;
    const char* rom_note;
    int (*rom_lookup)(void* ctx, const void* data, size_t size, char* out, size_t out_size);
    void* rom_lookup_ctx;
    const char* rom_sidecar_name;  // null or empty: "rom.cfg"
    const RecompLauncherCDisc* discs;
    int32_t disc_count;
    int (*disc_verify)(const char* path, RecompLauncherCDiscVerify* out);
    int32_t input_source_choice;
    int32_t window_size_offered;
    int32_t renderer_offered;
    int32_t ir_offered;
    int32_t bios_offered;
    int32_t interp_offered;
    int32_t vsync_offered;
    int32_t fmv_filter_offered;
    int32_t screen_model_offered;
    int32_t texture_filter_offered;
    int32_t deadzone_offered;
    int32_t adaptive_view_offered;
    int32_t rom_patch_offered;
    const char* const* aspect_labels;
    int32_t aspect_count;
    uint32_t aspect_mask;
    const char* const* ir_labels;
    const int32_t* ir_values;
    int32_t ir_count;
    const char* const* languages;
    int32_t language_count;
    const char* const* netplay_view_labels;
    int32_t netplay_view_count;
    int32_t fast_forward_min;
    int32_t fast_forward_max;
    int32_t lan_mode;
    const char* lan_endpoint;
    void (*netplay_mode_changed)(int active);
    int32_t setup_host_present;
    int32_t setup_needed;
    int32_t no_sidecars;
    int32_t toolchain_offered;
    int (*toolchain_is_ready)(void);
    int (*toolchain_update_available)(char* installed, size_t installed_size, char* latest, size_t latest_size);
    const char* (*toolchain_repair_note)(void);
    // Setup host: remembers the chosen disc (or disc roster) and BIOS; empty texts for no choice.
    int (*persist_setup)(void* setup_ctx, const char* game_path, const char* bios_path);
    void* setup_ctx;  // first argument of both persist callbacks
    int (*persist_setup_discs)(void* setup_ctx, const char* const* paths, int count, const char* bios_path);
    const RecompLauncherCSettings* default_settings;
    const char* password_text_path;
    const char* password_file_path;
    int32_t password_file_size;      // 0 or less: 2048
    int32_t password_record_offset;  // negative: 0
    // Rows of the settings pages, the card slots and the console extras.
    int32_t widescreen_offered;
    int32_t msu1_offered;
    int32_t multitap_offered;
    int32_t pad_kind_default;  // 0..2
    int32_t antialiasing_offered;
    int32_t spu_hq_offered;
    int32_t skip_fmv_offered;
    int32_t integer_scaling_offered;
    int32_t hd_pack_offered;
    int32_t zapper_offered;
    int32_t solar_offered;
    int32_t scaling_filter_offered;
    int32_t affine_smoothing_offered;
    int32_t perspective_textures_offered;
    int32_t rewind_offered;
    int32_t bindings_in_settings;
    int32_t shader_presets_offered;
    int32_t virtual_stylus_offered;
    int32_t frame_blend_offered;
    int32_t run_ahead_offered;
    int32_t display_aspect_offered;  // the stored display aspect applies
    int32_t scanlines_offered;
    int32_t dynamic_resolution_offered;
    int32_t render_pipeline_offered;
    const char* const* renderer_ids;  // parallel to renderer_labels; the choice is then kept by id
    const char* renderer_note;
    const char* ir_note;
    const char* const* display_layout_labels;
    int32_t display_layout_count;
    const char* bios_requirement;
    // Returns 1 with out filled; 0 when the card cannot be summarised.
    int (*memcard_inspect)(const char* path, struct RecompLauncherCMemcard* out);
    // Clear and fill out, return 1; an empty path asks about the built-in BIOS.
    int (*bios_verify)(const char* path, struct RecompLauncherCBiosVerify* out);
    // The same with the chosen game's path; preferred over bios_verify.
    int (*bios_verify_for_game)(void* ctx, const char* bios_path, const char* game_path,
                                struct RecompLauncherCBiosVerify* out);
    void* bios_verify_for_game_ctx;
    // Writes the video fields of preset 1..4 into settings.
    int (*quality_apply)(int preset, RecompLauncherCSettings* settings);
    // The preset the machine calls for now, 1..4; anything else is ignored.
    int (*quality_redetect)(void);
    // The setup and build host; used only with setup_host_present (the PGO and FMV-timing jobs
    // always).
    RecompLauncherCSetupJobFn prepare_disc;
    RecompLauncherCSetupJobFn prepare_generate;  // preferred over prepare_disc
    RecompLauncherCSetupJobFn rebuild_game;
    RecompLauncherCSetupJobFn pgo_optimize;
    RecompLauncherCSetupJobFn fmv_timing_optimize;
    RecompLauncherCBiosPrepareFn bios_prepare;
    RecompLauncherCEnsureToolchainFn ensure_toolchain;
    int32_t generate_offered;
    int32_t rebuild_offered;
    int32_t relaunch_after_build;
    int32_t sources_missing;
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
    // Input sources, Transfer Pak ports and host shortcuts.
    int32_t mouse_offered;
    int32_t gyro_offered;
    int32_t tpak_offered;
    int32_t tpak_ports;  // 0..4
    // Fills out for a cartridge (save_path may be null); nonzero when it could read it.
    int (*tpak_probe)(const char* cartridge_path, const char* save_path, RecompLauncherCTpakCart* out);
    int32_t bindings_grid_hidden;  // the controller page shows no per-player binding grid
    const char* const* shortcut_labels;
    int32_t shortcut_count;               // 0..8
    const int32_t* shortcut_key_defaults;  // eight keys
    const int32_t* shortcut_pad_defaults;  // eight pad codes; 1000 + a button's bit names a button
    int32_t direct_shortcut;               // 1-based shortcut with a pad default; 0 none
    // Opened from the running game: closing the window resumes it.
    int32_t opened_in_game;
    const char* window_icon_path;
    const char* boxart_path;  // empty: assets/img/boxart.tga
    // Pages and panels besides the settings: Assist Tools, Credits (null or empty: no page) and the
    // online identity.
    int32_t assist_available;
    const char* assist_description;
    const char* credits_text;
    int32_t identity_offered;
    const char* identity_text;
    // The aspect row: marked "EXPERIMENTAL", a label override and a tooltip (each null or empty: none).
    int32_t aspect_flag;
    const char* aspect_texts[2];
    // Output devices for "Output device" and the MSU-1 help text.
    const char* const* audio_device_labels;
    int32_t audio_device_count;
    const char* msu1_patch_note;
    // Adds the "Open launcher" hotkey to the hotkeys panel.
    int32_t extra_hotkey_offered;
    // Cartridge files: the battery save (non-null offers import and clearing), the password row's
    // labels, the folder and expected SHA-1 text of patched ROM images, and the MSU-1 IPS patch.
    const char* battery_save_path;
    const char* password_label;
    const char* password_file_label;
    const char* rom_patch_note;
    const char* rom_patch_cache_dir;
    const char* rom_patch_expected_sha1;  // null or empty: any image
    const char* msu1_patch_path;
    // How the player turns the launcher back on after skipping it, for the skip dialog (a host
    // that keeps the switch in its own file names it); null or empty: "SkipLauncher = 0" in config.ini.
    const char* skip_launcher_undo;
    // Per host shortcut (shortcut_count entries; the array or an entry may be null): the [KeyMap]
    // hotkey that holds its key, so the controller page shows and edits that binding instead of a
    // key of its own.
    const char* const* shortcut_hotkey_keys;
} RecompLauncherCGameInfo;

// The launcher's netplay function table: slot 0 is a context passed back as every call's first
// argument, slots 1 to 125 functions in this fixed order. The launcher calls a slot only when it is
// not null; a null slot hides its feature. The table reads by name or by slot number.
typedef struct RecompLauncherCNetplayCallbacks {
    union {
        void* slot[126];
        struct {
            void* ctx;
            const char* (*default_url)(void*);  // 1
            void (*set_lobby_url)(void*, const char* url);  // 2
            int (*connect)(void*);  // 3
            int (*connected)(void*);  // 4
            void (*pump)(void*);  // 5
            void (*set_player_name)(void*, const char* name);  // 6
            const char* (*player_name)(void*);  // 7
            void (*request_list)(void*);  // 8
            int (*list_count)(void*);  // 9
            int (*list_get)(void*, int index, RecompLauncherCNetplayLobby* out);  // 10
            int (*local_ip)(void*, char* out, size_t size);  // 11
            int (*external_ip)(void*, char* out, size_t size);  // 12
            int (*create)(void*, const char* name, char* endpoint, const char* password, const RecompLauncherCSettings* settings, int lan, int players);  // 13
            int (*join)(void*, const char* lobby_id, const char* password, char* endpoint);  // 14
            int (*leave)(void*);  // 15
            int (*in_lobby)(void*);  // 16
            int (*is_host)(void*);  // 17
            int (*member_count)(void*);  // 18
            int (*member_get)(void*, int index, RecompLauncherCNetplayMember* out);  // 19
            int (*move_member)(void*, int from_seat, int to_seat);  // 20
            int (*local_ready)(void*);  // 21
            int (*all_ready)(void*);  // 22
            int (*set_ready)(void*, int ready);  // 23
            int (*request_start)(void*, const RecompLauncherCSettings* settings);  // 24
            int (*launch_pending)(void*);  // 25
            void (*clear_launch_pending)(void*);  // 26
            int (*fill_launch)(void*, RecompLauncherCNetplayLaunch* out);  // 27
            int (*local_address_get)(void*, int index, RecompLauncherCNetplayLocalAddress* out);  // 28
            int (*kick_member)(void*, int seat);  // 29
            const char* (*last_error)(void*);  // 30
            void (*clear_last_error)(void*);  // 31
            int (*input_delay_get)(void*);  // 32
            int (*input_delay_set)(void*, int frames);  // 33
            int (*force_input_relay_get)(void*);  // 34
            int (*force_input_relay_set)(void*, int on);  // 35
            int (*lobby_max_slots)(void*);  // 36
            int (*force_turn_get)(void*);  // 37
            int (*force_turn_set)(void*, int on);  // 38
            int (*rollback_get)(void*);  // 39
            int (*rollback_set)(void*, int on);  // 40
            int (*input_prediction_get)(void*);  // 41
            int (*input_prediction_set)(void*, int frames);  // 42
            int (*multitap_analog_get)(void*);  // 43
            int (*multitap_analog_set)(void*, int on);  // 44
            int (*connecting)(void*);  // 45
            int (*need_mods_count)(void*);  // 46
            int (*need_mods_get)(void*, int index, RecompLauncherCNetplayNeedMod* out);  // 47
            int (*need_mods_can_transfer)(void*);  // 48
            int (*mod_xfer_start)(void*);  // 49
            void (*mod_xfer_cancel)(void*);  // 50
            int (*mod_xfer_progress)(void*);  // 51
            int (*mod_xfer_failed)(void*, char* out, size_t size);  // 52
            int (*link_mode_available)(void*);  // 53
            int (*lobby_kind_get)(void*);  // 54
            void (*lobby_kind_set)(void*, int kind);  // 55
            int (*push_match_caps_cb)(void*);  // 56
            int (*lobby_mods_count)(void*);  // 57
            int (*lobby_mods_get)(void*, int index, RecompLauncherCNetplayLobbyMod* out);  // 58
            int (*lobby_mods_missing)(void*);  // 59
            int (*lobby_mods_download)(void*);  // 60
            int (*lobby_mods_can_download)(void*);  // 61
            int (*lobby_mod_download_one)(void*, int mod_index);  // 62
            int (*lobby_mod_download_state)(void*, int mod_index);  // 63
            int (*seat_move_self)(void*, int seat);  // 64
            int (*seat_swap_request)(void*, int seat);  // 65
            int (*seat_swap_incoming)(void*, char* asker, size_t size, int* asker_seat);  // 66
            int (*seat_swap_respond)(void*, int accept);  // 67
            int (*seat_swap_outgoing)(void*);  // 68
            void (*seat_swap_clear)(void*);  // 69
            int (*allow_spectators_get)(void*);  // 70
            int (*allow_spectators_set)(void*, int on);  // 71
            int (*lobby_allow_spectators)(void*);  // 72
            int (*lobby_max_spectators)(void*);  // 73
            int (*lobby_spectator_count)(void*);  // 74
            int (*local_is_spectator)(void*);  // 75
            int (*spectator_slot)(void*, int index);  // 76
            int (*memcard_offer_set)(void*, int has_card, int share);  // 77
            int (*guest_memcard_get)(void*);  // 78
            int (*guest_memcard_set)(void*, int on);  // 79
            int (*chat_send)(void*, const char* text);  // 80
            int (*chat_count)(void*);  // 81
            int (*chat_get)(void*, int index, RecompLauncherCNetplayChatMessage* out);  // 82
            int (*host_can_spectate)(void*);  // 83
            int (*online_count)(void*);  // 84
            int (*online_get)(void*, int index, RecompLauncherCNetplayOnlinePlayer* out);  // 85
            int (*server_chat_send)(void*, const char* text);  // 86
            int (*server_chat_count)(void*);  // 87
            int (*server_chat_get)(void*, int index, RecompLauncherCNetplayChatMessage* out);  // 88
            int (*text_blocked)(void*, const char* text);  // 89
            int (*account_available)(void*);  // 90
            int (*account_login_begin)(void*);  // 91
            int (*account_state)(void*);  // 92
            const char* (*account_handle)(void*);  // 93
            const char* (*account_username)(void*);  // 94
            const char* (*account_error)(void*);  // 95
            int (*account_sign_out)(void*);  // 96
            int (*account_set_handle)(void*, const char* handle);  // 97
            int (*chat_report)(void*, const char* const* lines, int count, const char* reason_key, const char* detail);  // 98
            int (*set_blocks)(void*, const char* list);  // 99
            int (*list_scope_set)(void*, int scope);  // 100
            int (*automatch_available)(void*);  // 101
            int (*automatch_ruleset_count)(void*);  // 102
            int (*automatch_ruleset_get)(void*, int index, RecompLauncherCNetplayRuleset* out);  // 103
            int (*automatch_queue)(void*, const char* ruleset_id);  // 104
            int (*automatch_cancel)(void*);  // 105
            int (*automatch_state)(void*);  // 106
            int (*automatch_queued_secs)(void*);  // 107
            int (*automatch_pool)(void*);  // 108
            int (*automatch_found_get)(void*, RecompLauncherCNetplayFound* out);  // 109
            int (*automatch_accept)(void*, int accept);  // 110
            const char* (*automatch_error)(void*);  // 111
            int (*connection_type_count)(void*);  // 112
            const char* (*connection_type_get)(void*, int index, int* value);  // 113
            int (*connection_type_current)(void*);  // 114
            void (*connection_type_set)(void*, int value);  // 115
            int (*room_max_players)(void*, int lan);  // 116
            int (*room_players_set)(void*, int players);  // 117
            int (*ingest_launch)(void*, const char* record, char* error, size_t size);  // 118
            int (*relay_host_get)(void*);  // 119
            int (*relay_host_set)(void*, int on);  // 120
            int (*relay_status)(void*, char* out, size_t size);  // 121
            void (*local_can_launch_set)(void*, int can_launch);  // 122
            int (*relay_via_ice_get)(void*);  // 123
            int (*relay_via_ice_set)(void*, int on);  // 124
            void (*account_play_as_guest)(void*);  // 125
        };
    };
} RecompLauncherCNetplayCallbacks;
#ifdef __cplusplus
static_assert(sizeof(RecompLauncherCNetplayCallbacks) == 126 * sizeof(void*), "netplay table layout");
static_assert(offsetof(RecompLauncherCNetplayCallbacks, pump) == 5 * sizeof(void*), "netplay table layout");
static_assert(offsetof(RecompLauncherCNetplayCallbacks, fill_launch) == 27 * sizeof(void*), "netplay table layout");
static_assert(offsetof(RecompLauncherCNetplayCallbacks, connecting) == 45 * sizeof(void*), "netplay table layout");
static_assert(offsetof(RecompLauncherCNetplayCallbacks, push_match_caps_cb) == 56 * sizeof(void*), "netplay table layout");
static_assert(offsetof(RecompLauncherCNetplayCallbacks, chat_report) == 98 * sizeof(void*), "netplay table layout");
static_assert(offsetof(RecompLauncherCNetplayCallbacks, ingest_launch) == 118 * sizeof(void*), "netplay table layout");
static_assert(offsetof(RecompLauncherCNetplayCallbacks, account_play_as_guest) == 125 * sizeof(void*), "netplay table layout");
#endif

// Whether the launcher's lobby is available, and its netplay table (the host's).
extern int g_lnch_netplay_available;
extern RecompLauncherCNetplayCallbacks g_lnch_netplay_callbacks;

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
namespace VelmoraV4 {
struct UserSettings;
}
// Takes the graphics-quality choice out of launcher settings; with apply a picked preset is applied,
// otherwise only recorded. user may be null.
void quality_take_launcher(const RecompLauncherCSettings* settings, VelmoraV4::UserSettings* user, bool apply);
#endif
