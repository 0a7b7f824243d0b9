// The host's live video settings: the record the in-game menu reads and changes, the rules for
// what applies at once, what waits for the next match and what needs a restart, the window's
// fullscreen modes, the settings save, and the video entry points of the debug server.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "config/quality.h"
#include "config/user_settings.h"
#include "psx/host_video_settings.h"

struct SDL_Window;

// The window mode and the windowed placement saved when windowed mode was last left.
struct PsxWindowFullscreen {
    int mode = 0;  // 0 windowed, 1 borderless, 2 exclusive
    int x = 0, y = 0, w = 0, h = 0;
    int maximized = 0;
    int bordered = 1;
    int resizable = 1;
    int cursor_visible = 1;
};

// Bits of psx_video_apply_live's result.
enum : uint32_t {
    PSX_VIDEO_RESTART_RENDERER = 1,
    PSX_VIDEO_RESTART_RESOLUTION = 2,
    PSX_VIDEO_RESTART_THREADS = 4,
    PSX_VIDEO_HELD_FOR_NETPLAY = 8,
};

extern "C" {
extern int g_video_fmv_filter;
extern PsxHostVideoSettings g_video_boot;  // what the session started with
extern int g_video_boot_valid;

// Fills the record from the host's values (null allowed); takes the boot snapshot on first use.
void psx_video_current(PsxHostVideoSettings* out);
// Stores the current values as the session's boot snapshot.
void psx_video_store_boot_snapshot(void);
// Applies what may apply now, saves all thirteen values to the settings file and returns the
// restart and held bits; 0 for null.
uint32_t psx_video_apply_live(const PsxHostVideoSettings* requested);
// A texture filter value as the launcher settings and the menu keep it (0 nearest, 1 bilinear, 2
// bilinear over the footprint, 3 xBR); anything else reads as 0.
int psx_texture_filter_value(int value);
// Back to windowed mode with no saved placement (a new window).
void psx_window_fullscreen_reset(void);
// The recorded mode and placement.
PsxWindowFullscreen psx_window_fullscreen_state(void);
int psx_smooth_60fps_set(int on);
int psx_video_get_scanlines(float* strength);
int psx_debug_window_size(int w, int h);
void psx_video_resolution_info(int* preset, int* ref_lines, int* requested_scale, int* hidpi, int* win_w, int* win_h,
                               int* px_w, int* px_h);
struct PsxVideoConfigTelemetry {
    int32_t backend;  // 2 OpenGL, 3 Vulkan, 1 another window, 0 headless
    int32_t internal_resolution;
    int32_t aspect_num;
    int32_t aspect_den;
    int32_t stretched;
};
void psx_video_config_telemetry(PsxVideoConfigTelemetry* out);
int psx_debug_toggle_key(const char* key, char* text, int text_size);
}

// The graphics quality in force and the pending edit that the settings save settles.
extern psxq::Decision g_quality;
extern psxq::Edit g_quality_edit;
extern int g_quality_picked;  // -1 none
extern std::vector<std::string> g_quality_keys;

// Settles the quality-governed keys against the file, then writes the settings; false when the
// file could not be written.
bool quality_save_user_settings(const std::filesystem::path& path, VelmoraV4::UserSettings settings);
