// The player's own settings, settings.toml beside the executable: read leniently, written whole in
// a fixed layout meant for hand editing. A has_<member> flag clear means "not set": consumers fall
// back to game.toml or their own default, and the writer leaves the key out.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

namespace VelmoraV4 {

constexpr int kSettingsPlayers = 5;

struct UserSettings {
    bool syntax_error = false;  // the file exists but could not be read or parsed
    uint64_t too_large_bytes = 0;  // with syntax_error: the file's size when it was refused for it

    // [video]
    bool has_renderer = false;
    int32_t renderer = 1;  // 0 software, 1 OpenGL, 2 Vulkan
    bool has_supersampling = false;
    int32_t supersampling = 1;
    bool has_internal_resolution = false;
    int32_t internal_resolution = 0;  // lines; 1 native, -1 the display's
    bool has_dynamic_resolution = false;
    bool dynamic_resolution = false;
    bool has_dynamic_resolution_min = false;
    int32_t dynamic_resolution_min = 720;
    bool has_window_width = false;
    int32_t window_width = 1280;
    bool has_antialiasing = false;
    bool antialiasing = true;
    bool has_texture_filtering = false;
    int32_t texture_filtering = 0;  // 0 nearest, 1 bilinear, 3 xbr
    bool has_fmv_filter = false;
    int32_t fmv_filter = 0;  // 0 nearest, 1 bilinear, 2 sharp, 3 bicubic
    bool has_geometry_correction = false;
    bool geometry_correction = false;
    bool has_perspective_texturing = false;
    bool perspective_texturing = false;
    bool has_crt_filter = false;
    int32_t crt_filter = 0;  // 0 raw, 1 crt, 2 composite, 3 trinitron
    bool has_scanlines = false;
    bool scanlines = false;
    bool has_scanline_strength = false;
    double scanline_strength = 0.5;
    bool has_fov_scale = false;
    double fov_scale = 1.0;
    bool has_auto_skip_fmv = false;
    bool auto_skip_fmv = false;
    bool has_turbo_loads = false;  // read only, so the host can warn about the retired key
    bool turbo_loads = false;
    bool has_fast_boot = false;
    bool fast_boot = false;
    bool has_bios_hle = false;
    bool bios_hle = false;
    bool has_fullscreen = false;
    int32_t fullscreen = 0;  // 0 windowed, 1 borderless, 2 exclusive
    bool has_low_latency_input = false;
    bool low_latency_input = true;
    bool has_render_thread = false;
    bool render_thread = false;
    bool has_present_thread = false;
    bool present_thread = false;
    bool has_frame_generation = false;
    bool frame_generation = false;
    bool has_vsync = false;
    int32_t vsync = 1;  // 0 immediate, 1 on, 2 vrr, -1 adaptive
    bool has_frame_interpolation = false;
    bool frame_interpolation = false;
    bool has_frame_interpolation_fps = false;
    int32_t frame_interpolation_fps = 0;
    bool has_quality_preset = false;
    std::string quality_preset;
    bool has_quality_base = false;
    std::string quality_base;
    bool has_quality_hardware = false;
    std::string quality_hardware;
    bool has_quality_detected = false;
    std::string quality_detected;
    // [launcher]
    bool has_skip_launcher = false;
    bool skip_launcher = false;
    // [netplay]
    bool has_player_name = false;
    std::string player_name;
    bool has_lobby_url = false;
    std::string lobby_url;
    // [video], continued
    bool has_aspect_ratio = false;
    int32_t aspect_w = 4;
    int32_t aspect_h = 3;
    bool has_adaptive_view = false;
    bool adaptive_view = false;
    bool has_rewind = false;
    bool rewind = false;
    bool has_rewind_depth = false;
    int32_t rewind_depth = 50;  // 50, 100, 150 or 200
    bool has_rewind_interval = false;
    int32_t rewind_interval = 15;  // 1, 4, 8, 12 or 15
    // [hotkeys]: pad hotkey codes, 0 unbound
    bool has_rewind_pad = false;
    int32_t rewind_pad = 1272;
    bool has_save_state_menu_pad = false;
    int32_t save_state_menu_pad = 2040;
    bool has_fast_forward_pad = false;
    int32_t fast_forward_pad = 1528;
    bool has_fast_forward_toggle_pad = false;
    int32_t fast_forward_toggle_pad = 0;
    // [audio]
    bool has_spu_hq = false;
    bool spu_hq = false;
    bool has_frequency = false;
    int32_t frequency = 44100;
    bool has_volume = false;
    int32_t volume = 100;  // master volume in percent, 0..100
    // [bios], [disc], [memcard]: paths as written; relative ones are taken against the folder of
    // the settings file
    bool has_bios_path = false;
    std::filesystem::path bios_path;
    bool has_disc_path = false;
    std::filesystem::path disc_path;
    bool has_disc_selected = false;
    int32_t disc_selected = 1;  // from 1
    bool has_memcard_dir = false;
    std::filesystem::path memcard_dir;
    bool has_card1 = false;
    std::filesystem::path card1;
    bool has_card2 = false;
    std::filesystem::path card2;
    bool has_enable1 = false;
    bool enable1 = true;
    bool has_enable2 = false;
    bool enable2 = true;
    // [controller], players 1 to 5
    std::array<bool, kSettingsPlayers> has_pad_device{};
    std::array<std::string, kSettingsPlayers> pad_device{"keyboard", "none", "none", "none", "none"};
    std::array<bool, kSettingsPlayers> has_pad_mode{};
    std::array<int32_t, kSettingsPlayers> pad_mode{1, 1, 1, 1, 1};  // 1 analog, 2 digital
    std::array<bool, kSettingsPlayers> has_pad_deadzone{};
    std::array<int32_t, kSettingsPlayers> pad_deadzone{3277, 3277, 3277, 3277, 3277};
    bool has_deadzone = false;
    int32_t deadzone = 3277;  // for players without their own
    bool has_multitap = false;
    bool multitap = true;
    bool has_multitap_analog = false;
    bool multitap_analog = true;
    bool has_jogcon_force_feedback = false;
    bool jogcon_force_feedback = false;
    // [localization]
    bool has_language = false;
    std::string language = "en";
    // [tavolin_timing]
    bool has_tavolin_timing_mode = false;
    std::string tavolin_timing_mode = "stock";
    bool has_extra_early = false;
    int32_t extra_early = 0;
    bool has_extra_late = false;
    int32_t extra_late = 0;

    bool operator==(const UserSettings&) const = default;
};

// Never throws and never fails on one key: a missing file (or empty path) gives the defaults; a
// file that exists but cannot be read or parsed gives the defaults with syntax_error set (and
// too_large_bytes when it was not read for its size); a value
// of the wrong type or out of range is ignored; a section bound to a non-table is skipped.
UserSettings load_user_settings(const std::filesystem::path& path);

// Writes the whole model in the fixed layout, publishing the file atomically (the old file stays
// whole on any failure). Returns false when the file could not be written.
bool save_user_settings(const std::filesystem::path& path, const UserSettings& settings);

// The form of path to store in a settings file in folder: relative to folder when path is absolute
// and lies inside it (without ".."), otherwise path unchanged.
std::filesystem::path relative_to_folder(const std::filesystem::path& path, const std::filesystem::path& folder);

}  // namespace VelmoraV4
