/*
 * Gives the host's process-wide settings their start values and runs no logic of its own. Other
 * host code reads these globals directly, so a change counts from the next read, with nothing here
 * to announce or lock it.
 */
#include "host/host_state.h"

int g_main_argc = 0;
char** g_main_argv = nullptr;
const char* g_active_config_path = nullptr;
int g_headless_opengl = 0;
int g_fullscreen = 0;
int g_offline_pad_count = 1;

int g_video_renderer = 1;
int g_video_scale = 1;
int g_video_internal_res = 0;
int g_video_vsync = 1;
int g_video_aspect_num = 4;
int g_video_aspect_den = 3;
double g_fov_scale = 1.0;
int g_low_latency_input = 1;
int g_frame_interpolation = 0;
int g_frame_interpolation_fps = 0;
int g_smooth_60fps = 0;
int g_render_thread = 0;
int g_present_thread = 0;
int g_frame_generation = 0;
int g_auto_skip_fmv = 0;
int g_turbo_loads_enabled = 0;
int g_turbo_audio_sink_config_enabled = 0;
int g_turbo_audio_sink_enabled = 0;
int g_audio_spu_hq = 0;
// At 0 the per-frame rumble update never treats a pad as a JogCon, so no force is played.
int g_jogcon_ffb = 0;
int g_jogcon_ffb_invert = 0;
int g_force_digital_pads = 0;
int g_gl_fbo_present = 0;
int g_lnch_multitap_analog = 1;

int g_rewind_depth = 50;
int g_rewind_interval = 15;
int g_hotkey_pad_rewind = 1272;
int g_hotkey_pad_save_state_menu = 2040;
int g_hotkey_pad_fast_forward = 1528;
int g_hotkey_pad_fast_forward_toggle = 0;
int g_title_direct_shortcut = -1;
int g_title_direct_button = -1;

// Decides whether a LAN match start carries the capability text or the BIOS checksum.
int g_netplay_content_negotiation = 0;
int g_netplay_local_viewport = 0;
int g_netplay_local_viewport_aspect = 0;
int g_netplay_local_viewport_projection = 0;

uint32_t g_quality_offered = 0;
int s_openbios_allowed = 0;

std::string g_lnch_settings_path;
std::string g_overlay_settings_path;
