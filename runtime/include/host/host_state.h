// Host state that start-up settles and the session, the host frame and the launcher read.
#pragma once

#include <cstdint>
#include <string>

extern "C" {
extern int g_main_argc;
extern char** g_main_argv;
extern const char* g_active_config_path;  // the game.toml in use, or null
extern int g_headless_opengl;
extern int g_fullscreen;
extern int g_offline_pad_count;

extern int g_video_renderer;  // 0 software, 1 OpenGL, 2 Vulkan
extern int g_video_scale;
extern int g_video_internal_res;
extern int g_video_vsync;
extern int g_video_aspect_num;
extern int g_video_aspect_den;
extern double g_fov_scale;
extern int g_low_latency_input;
extern int g_frame_interpolation;
extern int g_frame_interpolation_fps;
extern int g_smooth_60fps;
extern int g_render_thread;
extern int g_present_thread;
extern int g_frame_generation;
extern int g_auto_skip_fmv;
extern int g_turbo_loads_enabled;
extern int g_turbo_audio_sink_config_enabled;
extern int g_turbo_audio_sink_enabled;
extern int g_audio_spu_hq;
extern int g_jogcon_ffb;
extern int g_jogcon_ffb_invert;
extern int g_force_digital_pads;
extern int g_gl_fbo_present;
extern int g_lnch_multitap_analog;

// Pad hotkeys: 0 unbound, 1000 + (1 << button) a single gamepad button.
extern int g_hotkey_pad_rewind;
extern int g_hotkey_pad_save_state_menu;
extern int g_hotkey_pad_fast_forward;
extern int g_hotkey_pad_fast_forward_toggle;
extern int g_rewind_depth;     // snapshots kept: 50, 100, 150 or 200
extern int g_rewind_interval;  // frames between snapshots
extern int g_title_direct_shortcut;  // -1 none
extern int g_title_direct_button;    // -1 none

extern int g_netplay_content_negotiation;
extern int g_netplay_local_viewport;         // 1 vertical split
extern int g_netplay_local_viewport_aspect;  // 1 16:9, 2 21:9, 3 adaptive, 4 fixed
extern int g_netplay_local_viewport_projection;

extern uint32_t g_quality_offered;  // bit mask of the game's offered graphics presets
extern int s_openbios_allowed;
}

extern std::string g_lnch_settings_path;
extern std::string g_overlay_settings_path;
