// Presentation controls offered to mods and the debug server: display aspect, native vblank rate,
// presentation-only interpolation, FMV skipping, load and disc speed, controller mode, and the
// widescreen projection that combines the aspect with the native-wide mode.
#pragma once

#include <cstdint>

extern "C" {
extern int g_mod_texfilter;
extern int g_mod_native_vblank_rate;
extern int g_frame_interpolation_blend;
extern int g_frame_interpolation_source;
extern int g_mod_load_wall_multiplier;
extern int g_mod_load_release_frames;
extern int g_mod_disc_speed_divisor;
extern int g_mod_disc_instant_rate;
extern int g_mod_controller_mode_override[2];
extern int g_ws_native_wide;
extern int g_ws_engaged;
extern int g_ws_projection_mode;
extern int g_ws_projection_num;
extern int g_ws_projection_den;
extern uint32_t g_ws_anchor_addr;
extern int g_ws_hud_sprt;
extern int g_ws_auto_ui_proportional_cfg;  // the game's configured UI sizing, before any player choice
extern int s_presentation_fast_forward;

int psx_mod_set_texture_filter(int filter);
int psx_mod_allow_direct_shortcut(unsigned index);
int psx_mod_set_fixed_display_aspect(unsigned num, unsigned den);
int psx_mod_set_adaptive_display_aspect(unsigned max_num, unsigned max_den);
int psx_mod_set_native_vblank_rate(unsigned fps);
int psx_mod_set_frame_interpolation(unsigned fps);
int psx_mod_set_frame_interpolation_blend(unsigned blend);
int psx_mod_set_frame_interpolation_source(unsigned source);
int psx_mod_set_auto_skip_fmv(int flag);
int psx_mod_set_bezel_artwork(const char* path);
int psx_mod_set_load_acceleration(unsigned multiplier, unsigned release_frames);
int psx_mod_set_disc_speed(unsigned divisor, unsigned instant_budget);
int psx_mod_set_controller_mode_override(unsigned player, unsigned mode);
int psx_mod_set_controller_presentation_policy(unsigned player,
                                               uint32_t (*policy)(const struct VIDOdeControllerPolicyQuery* query),
                                               unsigned initial_mode, int config_capable);
int psx_mod_set_rewind_blocked(int flag);
int psx_mod_set_savestate_blocked(int flag);
int psx_mod_set_host_rumble(unsigned player, int on, unsigned strength);
int psx_mod_set_widescreen_hud_size(unsigned size);

// A mod's host rumble request for one player, turned into host rumble by the host frame.
struct ModRumble {
    uint8_t on;
    uint8_t strength;
    uint8_t pending;
    int32_t vblank;
};
extern ModRumble g_mod_rumble[2];
void psx_ws_set_native_wide(int flag);
int psx_ws_get_native_wide(void);
int psx_presentation_fast_forward(void);
int psx_debug_display_aspect(unsigned num, unsigned den, int adaptive);
void refresh_widescreen_projection(void);
}

// The bezel artwork a mod chose (empty: none).
const char* mod_bezel_path(void);
// Forgets every request a mod made in an earlier session, before this session's plug-ins run.
void mod_present_reset_session(void);
// Turns a mod's load-acceleration request (multiplier 0 = uncapped) into the session's turbo loads.
void mod_present_apply_load_acceleration(void);
// Stores a display aspect and tells the presenters (GL aspect, SDL logical size), then the projection.
void apply_display_aspect(int num, int den);
// The host frame's widescreen step: hold at 4:3 until the game starts, then follow the aspect.
void refresh_widescreen_projection_frame(void);

// The projection decision (mode 0 4:3, 1 projected wide, 2 native wide) and the aspect handed to
// the GPU; the geometry coprocessor projects at that aspect in mode 1 and at 4:3 otherwise.
struct ProjectionChoice {
    int mode;
    int num, den;
};
// local_view_only: the GPU showed only the local view; split_doubles: a netplay vertical split of
// an enabled 15-bit display, whose halves are each twice as wide.
ProjectionChoice widescreen_projection_choice(int aspect_num, int aspect_den, bool native_wide,
                                              bool local_view_only = false, bool split_doubles = false);
