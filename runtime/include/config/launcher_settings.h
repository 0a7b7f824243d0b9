// The launcher's settings record and the netplay records it carries: plain data that the launcher,
// start-up, the in-game menu, the lobby client and the quality edits share.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Records of the netplay table. Fields up to the comment are filled by the host; the launcher
// zeroes every record first, so later fields stay zero where the host does not fill them.
typedef struct RecompLauncherCNetplayLaunch {
    int32_t valid;
    int32_t local_slot;
    int32_t reserved_slot;
    char bind_endpoint[64];
    char peer_endpoint[64];
    int32_t session_id;
    int32_t input_delay;
    int32_t input_prediction;
    int32_t player_slots;
    int32_t plan_count;
    uint32_t plan_mask;
    int32_t force_input_relay;
    int32_t force_turn;
    int32_t rollback;
    int32_t spectator;
    int32_t spectator_relay_slot;
    int32_t guest_memcard;
    int32_t host_spectates;
    int32_t plan_valid;
    int32_t plan_seats[9];
    int32_t host_transport;
} RecompLauncherCNetplayLaunch;

typedef struct RecompLauncherCNetplayMember {
    int32_t seat;
    char name[64];
    char account[40];
    int32_t ready;
    int32_t is_host;
    int32_t latency_ms;
    int32_t is_self;
    int32_t bios_offer_valid;
    int32_t can_openbios;
    int32_t can_scph1001;
    int32_t spectator;
    int32_t memcard_offer_valid;
    int32_t has_card;
    int32_t share_card;
    char country[4];
    // Content negotiation, read by the lobby screens.
    int32_t content_known;
    int32_t missing_mods;
    int32_t missing_files;
    char files_needed[256];  // ';'-separated "package/feature" pairs
} RecompLauncherCNetplayMember;

typedef struct RecompLauncherCNetplayLobby {
    char id[40];
    char name[64];
    char game_name[64];
    char game_version[32];
    int32_t player_count;
    int32_t max_slots;
    int32_t has_password;
    int32_t rtt_ms;
    char host_country[4];
    int32_t allow_spectators;
    int32_t max_spectators;
    int32_t spectator_count;
    int32_t link_mode;
    int32_t latency_estimated;
} RecompLauncherCNetplayLobby;

typedef struct RecompLauncherCNetplayChatMessage {
    char sender[64];
    char sender_id[40];
    char sender_account[40];
    char text[256];
    int32_t mine;
    int32_t system;
    int32_t seq;
    // The server's id of an online line, which a chat report names; empty on LAN.
    char message_id[40];
} RecompLauncherCNetplayChatMessage;

typedef struct RecompLauncherCNetplayOnlinePlayer {
    char name[64];
    char account[40];
    char country[4];
    char lobby_name[64];
    int32_t in_lobby;
    int32_t hosting;
    int32_t is_self;
} RecompLauncherCNetplayOnlinePlayer;

typedef struct RecompLauncherCNetplayRuleset {
    char id[48];
    char label[64];
    char caps_summary[128];
    char probe[48];
    int32_t players;
} RecompLauncherCNetplayRuleset;

typedef struct RecompLauncherCNetplayFound {
    char opponent[64];
    char opponent_handle[64];
    char opponent_country[4];
    char queue_label[64];
    int32_t est_rtt_ms;
    int32_t accept_secs;
} RecompLauncherCNetplayFound;

typedef struct RecompLauncherCNetplayNeedMod {
    char id[96];
    char version[32];
    char name[64];
    int32_t builtin;
    uint32_t size;
} RecompLauncherCNetplayNeedMod;

typedef struct RecompLauncherCNetplayLobbyMod {
    char id[96];
    char version[32];
    char name[64];
    int32_t installed;
    char status[96];
    int32_t builtin;
    uint32_t size;
    char features[384];
} RecompLauncherCNetplayLobbyMod;

typedef struct RecompLauncherCNetplayLocalAddress {
    char address[64];
    char adapter[64];
} RecompLauncherCNetplayLocalAddress;

#ifdef __cplusplus
static_assert(sizeof(RecompLauncherCNetplayLaunch) == 236, "launch record layout");
static_assert(offsetof(RecompLauncherCNetplayLaunch, plan_seats) == 196, "launch record layout");
static_assert(sizeof(RecompLauncherCNetplayMember) == 424, "member record layout");
static_assert(offsetof(RecompLauncherCNetplayMember, country) == 152, "member record layout");
static_assert(sizeof(RecompLauncherCNetplayLobby) == 240, "lobby record layout");
static_assert(offsetof(RecompLauncherCNetplayLobby, host_country) == 216, "lobby record layout");
static_assert(sizeof(RecompLauncherCNetplayChatMessage) == 452, "chat record layout");
static_assert(offsetof(RecompLauncherCNetplayChatMessage, seq) == 408, "chat record layout");
static_assert(offsetof(RecompLauncherCNetplayChatMessage, message_id) == 412, "chat record layout");
static_assert(sizeof(RecompLauncherCNetplayOnlinePlayer) == 184, "online player record layout");
static_assert(offsetof(RecompLauncherCNetplayOnlinePlayer, in_lobby) == 172, "online player record layout");
static_assert(sizeof(RecompLauncherCNetplayRuleset) == 292, "ruleset record layout");
static_assert(offsetof(RecompLauncherCNetplayRuleset, players) == 288, "ruleset record layout");
static_assert(sizeof(RecompLauncherCNetplayFound) == 204, "found record layout");
static_assert(offsetof(RecompLauncherCNetplayFound, est_rtt_ms) == 196, "found record layout");
static_assert(sizeof(RecompLauncherCNetplayNeedMod) == 200, "need-mod record layout");
static_assert(offsetof(RecompLauncherCNetplayNeedMod, size) == 196, "need-mod record layout");
static_assert(sizeof(RecompLauncherCNetplayLocalAddress) == 128, "local address record layout");
static_assert(offsetof(RecompLauncherCNetplayLaunch, bind_endpoint) == 12, "launch record layout");
static_assert(offsetof(RecompLauncherCNetplayLaunch, session_id) == 140, "launch record layout");
static_assert(offsetof(RecompLauncherCNetplayLaunch, host_transport) == 232, "launch record layout");
static_assert(sizeof(RecompLauncherCNetplayLobbyMod) == 684, "lobby mod record layout");
static_assert(offsetof(RecompLauncherCNetplayLobbyMod, features) == 300, "lobby mod record layout");
#endif

// The launcher's settings record (the members start-up reads first).
typedef struct RecompLauncherCSettings {
    char bios_path[1024];
    // Video choices as the launcher and the in-game menu show them.
    int fullscreen;      // 0 windowed, else the fullscreen mode
    int texture_filter;  // a value of the host's filter list (texture_filter_values)
    int fmv_filter;      // 1-based
    int scanlines;
    int scanline_strength;  // percent
    int linear_filter;
    int dynamic_resolution;
    int frame_generation;
    int renderer_index;
    int render_thread;
    int present_thread;
    // Quality-governed rows and the preset in force (-1 none).
    int dynamic_resolution_min;
    int geometry_correction;
    int perspective_textures;
    int frame_interp;
    int interp_fps;  // 0 follows the display
    int quality_preset;
    int quality_base_preset;
    // Input source per player: 0 none, 1 keyboard, 2 gamepad.
    int player_source[8];
    // Pad kind per player: without profile pad modes 1 analog, 2 digital; else a mode id.
    int pad_kind[8];
    // The gamepad picked per player, as its index plus one (0 none), and its GUID text.
    int pad_index_plus1[8];
    char pad_guid[8][40];
    // Fields the launcher model edits; the host's least-form readers above keep their names.
    int window_width;  // 960, 1280, 1600 or 1920
    int vsync;         // 1 on, 2 off, 3 adaptive
    int aspect_index;
    int supersampling;
    int internal_resolution;
    int screen_model;
    int language_index;
    int deadzone_pct[8];
    int memcard_enabled[2];  // negative: off
    int adaptive_view;
    int multitap;
    char player_name[64];
    RecompLauncherCNetplayLaunch netplay_launch;
    int netplay_view;
    int fast_forward_speed;
    int rewind_depth;     // 50, 100, 150 or 200
    int rewind_interval;  // 1, 4, 8, 12 or 15
    int rom_patch_enabled;
    char rom_patch_path[512];
    char rom_patch_source_path[512];
    char rom_patch_sha1[41];
    char rom_patch_crc32[9];
    int disc_number;  // 1-based
    // Fields of the launcher's settings pages.
    int output_method;  // 0..2
    int scale;          // window scale 1..6
    int sharp_fractional;
    int widescreen;
    int widescreen_copy;  // kept for the host; the launcher does not read it
    int ignore_aspect_ratio;  // stretch instead of keeping the aspect
    int display_layout;
    int ws_cells;  // 1..16, 0 reads as 8
    int audio_enabled;
    int audio_rate;
    int volume;  // 0..100
    char renderer_id[64];
    int antialiasing;  // samples: 0, 2, 4 or 8
    int spu_hq;
    int skip_fmv;
    int turbo_loads;
    int affine_smoothing;
    int frame_blend;
    int run_ahead;  // 0..4
    char shader_path[512];
    int rewind_enabled;
    int skip_launcher;
    // Memory cards and players.
    char memcard_path[2][512];
    int multitap_analog;
    char audio_device[128];  // empty: the system default
    // Switches of cartridge consoles.
    int virtual_stylus;    // negative off, else on
    int zapper_mouse;      // +1 on, -1 off, 0 not set
    int zapper_crosshair;  // +1 on, -1 off, 0 not set
    char solar_zip[16];
    char solar_country[8];
    int solar_source;
    int solar_manual_step;  // 0..8
    int solar_full_sun;     // 300..1200
    int integer_scaling;
    int hd_pack;
    char hd_pack_dir[512];
    int msu1_enabled;
    char msu1_dir[512];
    // The mouse as player 1's source, motion sensitivity.
    int mouse_enabled;
    float mouse_sensitivity;  // 0.01..0.5
    int mouse_invert_x;
    int mouse_invert_y;
    int mouse_binds[3];  // pad action of the left, right and middle click; -1 none
    float gyro_sensitivity;  // 0.25..4
    // Transfer Pak cartridge and battery save per port; mode: positive attached, negative detached,
    // 0 attached exactly when a cartridge is set.
    char tpak_rom_path[4][512];
    char tpak_save_path[4][512];
    int tpak_mode[4];
    // Key and pad code of each host shortcut.
    int shortcut_key_binds[8];
    int shortcut_pad_binds[8];
    // Key and pad input bound to each pad button per player, for hosts that keep the bindings here
    // rather than in binding files. Pad codes: button + 1, 100 + 2 x axis (+1 positive), 0 none.
    int key_binds[8][24];
    int pad_binds[8][24];
    int assist_enabled;      // "Enable Assist Tools / Cheats"
    char identity_name[64];  // the name other players see online; empty: the console default
} RecompLauncherCSettings;

#ifdef __cplusplus
}
#endif
