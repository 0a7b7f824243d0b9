// Start-up configuration: the built-in defaults, game.toml, settings.toml, then the environment and
// the command line, each overriding the one before, turned into host state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/game_config.h"
#include "config/user_settings.h"
#include "host/command_line.h"
#include "host/overlay_worker.h"

// The values of game.toml's runtime block that start-up applies. An empty member is one the record
// does not hold: the host keeps its own value.
struct StartupRuntimeValues {
    std::optional<std::string> window_title;
    std::optional<std::filesystem::path> memcard_dir;
    std::optional<std::string> language;
    std::vector<std::pair<std::string, std::string>> languages;  // code, label
    std::optional<std::string> disc_speed;
    std::optional<uint32_t> instant_max_per_frame;
    bool turbo_loads = false;
    bool offer_turbo_loads = false;
    bool turbo_audio_sink = false;
    std::optional<bool> idle_skip;
    std::optional<bool> idle_skip_store_counters;
    std::vector<uint32_t> idle_skip_store_counter_sites;
    std::optional<int> supersampling;
    std::optional<int> internal_resolution;
    std::optional<int> window_width;
    std::optional<int> renderer;
    std::optional<int> vsync;
    std::optional<int> aspect_w, aspect_h;
    std::optional<bool> low_latency_input;
    std::optional<bool> render_thread, present_thread, frame_generation;
    std::optional<bool> frame_interpolation;
    std::optional<int> frame_interpolation_fps;
    std::optional<bool> geometry_correction;
    std::optional<bool> perspective_texturing;
    std::optional<bool> pgxp_cpu_mode;
    std::optional<bool> pgxp_depth_buffer;
    std::optional<bool> dynamic_resolution;
    std::optional<int> antialiasing_mode;
    std::optional<float> bloom;
    std::optional<std::filesystem::path> post_shader;
    std::optional<bool> auto_skip_fmv;
    uint32_t fmv_skip_total_table = 0, fmv_skip_movie_id = 0, fmv_skip_end_total = 0;
    bool fmv_skip_no_xa = false;
    int fmv_skip_no_xa_hold = 4;
    std::optional<bool> spu_hq;
    std::optional<int> buffer_ms;
    std::optional<uint32_t> guest_cycle_scale;
    bool guest_cycle_scale_gated = false;
    std::optional<bool> guest_cycle_scale_batch;
    struct GatePredicate {
        uint32_t addr, size, mask, value;
    };
    std::vector<GatePredicate> guest_cycle_scale_gate;
    bool jogcon_ffb = false, jogcon_ffb_invert = false;
    std::string direct_shortcut, direct_shortcut_button;
    std::optional<int> p1_mode, p2_mode;
    std::optional<std::string> p1_device, p2_device;
    std::optional<int> deadzone;
    std::optional<int> anti_deadzone;
    bool lock_mode = false, lock_device = false;
    std::optional<int> multitap_port;
    std::optional<bool> multitap_analog;
    std::optional<bool> multitap;
    bool legacy_pad_config = false;
    std::optional<bool> fast_boot, bios_hle, keep_intro;
    std::optional<bool> openbios;
    bool hide_hidden_mod_features = false;
    std::optional<bool> hle_scheduler;
    std::optional<uint32_t> overlay_region_floor;
    bool overlay_cache = false;
    bool overlay_capture_history = false;
    std::string overlay_capture_persist_dir;
    std::string overlay_backend;
    std::vector<uint32_t> overlay_native_block;
    std::optional<std::string> overlay_autocompile_cmd, overlay_autocompile_cmd_tcc;
    std::optional<int> debug_port;
};

// The keys of settings.toml that start-up applies; an empty member is a key the file does not set.
struct StartupUserValues {
    bool syntax_error = false;
    uint64_t too_large_bytes = 0;  // with syntax_error: refused for its size, not its text
    std::optional<bool> skip_launcher;
    std::optional<int> renderer;
    std::optional<std::string> player_name, lobby_url;
    std::optional<int> supersampling, internal_resolution;
    std::optional<double> fov_scale;
    std::optional<bool> auto_skip_fmv;
    std::optional<bool> turbo_loads;
    std::optional<bool> fast_boot, bios_hle;
    std::optional<int> fullscreen;
    std::optional<int> aspect_w, aspect_h;
    std::optional<bool> spu_hq;
    std::optional<int> volume;
    std::optional<std::filesystem::path> bios_path, disc_path;
    std::optional<int> disc_selected;
    std::optional<std::filesystem::path> memcard_dir, card1, card2;
    std::optional<bool> enable1, enable2;
    std::optional<bool> multitap, multitap_analog, jogcon_force_feedback;
    std::optional<std::string> language;
    std::optional<std::string> p1_device, p2_device;
    std::optional<int> p1_mode, p2_mode, p1_deadzone, p2_deadzone, deadzone;
    std::optional<bool> low_latency_input, render_thread, present_thread, frame_generation;
    std::optional<int> vsync;
    std::optional<bool> frame_interpolation;
    std::optional<int> frame_interpolation_fps;
    std::optional<bool> geometry_correction;
    std::optional<bool> perspective_texturing;
    std::optional<int> texture_filtering, fmv_filter;
    std::optional<bool> scanlines, antialiasing, dynamic_resolution;
    std::optional<double> scanline_strength;
    std::optional<int> dynamic_resolution_min;
    std::optional<int> window_width;
};

// The one place that reads the configuration records.
StartupRuntimeValues startup_runtime_values(const VelmoraV4::RuntimeConfig& runtime);
StartupUserValues startup_user_values(const VelmoraV4::UserSettings& settings);

// The start-up state kept in main's frame.
struct StartupState {
    bool game_loaded = false;
    VelmoraV4::GameConfig config;
    std::string title, game_id, region;
    int players = 1;
    std::vector<std::filesystem::path> disc_roster;
    std::filesystem::path disc_path;  // the current disc
    int disc_selected = 1;            // from 1
    std::string language = "en";
    std::vector<std::pair<std::string, std::string>> languages;
    std::string window_title = "Zorvek 1 Recompiled";
    bool window_title_fixed = false;  // game.toml's [runtime] window_title or --window-title
    std::filesystem::path memcard_dir;
    std::filesystem::path card1, card2;
    bool card1_enabled = true, card2_enabled = true;
    std::optional<std::string> disc_speed;
    uint32_t instant_max_per_frame = 0;
    int audio_buffer_ms = 180;
    bool fast_boot = false, bios_hle = false, keep_intro = false;
    bool fast_boot_default = false, bios_hle_default = false;
    bool vulkan_offered = false;
    bool lock_mode = false, lock_device = false;
    std::string p1_device = "keyboard", p2_device = "none";
    int p1_mode = 1, p2_mode = 1;
    int cfg_p1_mode = 1, cfg_p2_mode = 1;
    int p1_deadzone = 3277, p2_deadzone = 3277, deadzone = -1;
    int p1_gamepad = 0, p2_gamepad = 0;  // the launcher's gamepad number per port, from 1; 0 none
    int anti_deadzone = 0;
    bool multitap = true, multitap_analog = true;
    bool skip_launcher = false;
    bool renderer_configured = false;  // settings.toml named a renderer
    std::optional<std::string> player_name;
    int debug_port = 0;
    bool overlay_cache = false;
    OverlayWorkerInputs overlay;
};

// The graphics preset for this run among those cfg offers, from settings.toml beside the executable,
// PSX_QUALITY and, when wanted, a host detection (recorded in settings.toml when it is worth keeping).
// A chosen preset's runtime block replaces cfg.runtime. Sets g_quality_presets, g_quality_offered,
// g_quality_keys and g_quality.
void choose_graphics_preset(VelmoraV4::GameConfig& cfg, const std::filesystem::path& exe_dir);
// Game configuration application, inside start-up's guarded block.
void apply_game_config(StartupState& st, const VelmoraV4::GameConfig& cfg, const StartupRuntimeValues& rt);
// The game window's title for a session on disc: a fixed title as it stands, else the game's name
// (game.toml's, or the disc file's name without its extension) before the program's name.
std::string startup_window_title(const StartupState& st, const std::filesystem::path& disc);
// The overlay limits of the game's text: floor and text image start.
void apply_overlay_limits(uint32_t load_address, uint32_t text_size, std::optional<uint32_t> configured_floor);
// Maps a title's direct shortcut onto its pad hotkey; false (with the message) when not recognised.
bool apply_direct_shortcut(const std::string& name, const std::string& button);
// settings.toml beside the executable: loaded, a broken file moved aside to ".bad"; while a named
// preset is in force the keys presets govern are left to it.
StartupUserValues load_startup_settings(const std::filesystem::path& path);
// Every key the settings hold, in the fixed order.
void apply_user_settings(StartupState& st, StartupCommandLine& cli, const StartupUserValues& user, const char* argv0,
                         const std::filesystem::path& exe_dir);
// PSX_GTE_FOV_SCALE, when set.
void apply_fov_scale_env(void);
// Pad locks, the settings mods own, then the environment's video and input switches.
void apply_startup_overrides(StartupState& st);
// --memcard-dir (created, with parents) or the default; false when it could not be created.
bool settle_memcard_dir(StartupState& st, const StartupCommandLine& cli, const std::filesystem::path& exe_dir);
// Arms the persistent game options named in game_options.toml beside the game configuration; their
// values file is "<game id>.options" in the memory-card directory. A file that cannot be read is
// reported and start-up goes on without game options.
void arm_game_options(const StartupState& st, const std::filesystem::path& config_path);
