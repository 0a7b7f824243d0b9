// The launcher core's services that start-up uses, and the launcher records that main fills and
// reads back.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The launcher's settings record (the members start-up reads).
typedef struct RecompLauncherCSettings {
    char bios_path[1024];
    // Video choices as the launcher and the in-game menu show them.
    int fullscreen;      // 0 windowed, else the fullscreen mode
    int texture_filter;  // UI index
    int fmv_filter;      // 1-based
    int scanlines;
    int scanline_strength;  // percent
    int linear_filter;
    int dynamic_resolution;
    int frame_generation;
    int renderer;
    int render_thread;
    int present_thread;
    // Quality-governed rows and the preset in force (-1 none).
    int dynamic_resolution_min;
    int geometry_correction;
    int perspective_texturing;
    int frame_interpolation;
    int frame_interpolation_fps;
    int quality_preset;
    int quality_base;
    // Players 1 and 2: 0 none, 1 keyboard, 2 gamepad.
    int player_input_kind[2];
    int player_input_kind_set[2];
} RecompLauncherCSettings;

struct RecompLauncherCModProvider;

// The launcher's game-description record.
typedef struct RecompLauncherCGameInfo {
    const char* platform_tag;
    const char* title;
    const char* platform_name;
    const char* media_noun;
    // Counts only when both arrays are present and the count is above 0.
    const char* const* texture_filter_labels;
    const int* texture_filter_values;
    int texture_filter_count;
    const char* const* renderer_labels;
    int renderer_count;
    const char* keybinds_path;
    const char* config_path;
    const struct RecompLauncherCModProvider* mod_provider;
    uint32_t quality_offered;
    int quality_detected;
    const char* quality_summary;
    const char* quality_reason;
    int netplay_available;
    const struct RecompLauncherCNetplayCallbacks* netplay_callbacks;
} RecompLauncherCGameInfo;

// The launcher's netplay function table; slot 0 is its context, every entry may be null.
typedef struct RecompLauncherCNetplayCallbacks {
    void* slot[126];
} RecompLauncherCNetplayCallbacks;

typedef struct RecompLauncherCDiscVerify {
    char disc_fp[65];
    int accepted;
    char detail[256];
} RecompLauncherCDiscVerify;

// Reports the time since the first mark at label when PSX_LAUNCHER_BOOT_TIMING (or LNG_BOOT_TIMING)
// is on.
void launcher_boot_timing_mark(const char* label);
// Runs the launcher window: 0 play, 1 closed, 3 relaunch after a rebuild, anything else no choice.
int recomp_launcher_run_window(const char* title, RecompLauncherCSettings* settings, RecompLauncherCGameInfo* info,
                               const char* exe_dir, const char* disc_text, char* out, size_t out_size);
void recomp_launcher_set_preserve_sdl(int preserve);
// Whether the launcher's lobby is available, and its netplay table.
extern int g_lnch_netplay_available;
extern RecompLauncherCNetplayCallbacks g_lnch_netplay_callbacks;
// Fingerprint, verdict and detail of a disc image.
void ae_disc_verify(const char* disc_path, RecompLauncherCDiscVerify* out);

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
