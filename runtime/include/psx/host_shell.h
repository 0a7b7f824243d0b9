// Host-shell services used by the machine core.
#pragma once

#include <stdint.h>

#include "psx/frame_count.h"
#include "psx/host_clock.h"
#include "psx/present_cadence.h"
#include "psx/present_telemetry.h"

#ifdef __cplusplus
extern "C" {
#endif

// Right-hand margin, in pixels, always blanked in a staged 24-bit frame.
extern int g_video_depth24_trailing_margin;
// Vblanks counted for host rumble; rumble requests carry the count they were made at.
extern uint32_t g_rumble_vblank;

// Moves the SPU samples produced so far into the host audio ring.
void sdl_audio_pump_midframe(void);
// Little-endian value of size bytes of guest RAM at address & (RAM size - 1); 0 without RAM.
uint32_t gcs_gate_read_ram(uint32_t phys, uint32_t size);

// SDL GL attributes for the game window, set before it is created: OpenGL 3.3 core, double
// buffered, 8 stencil bits (forward-compatible only under Wine).
void configure_core_gl_context_attributes(void);
// The probe that refuses host pauses (non-zero: refused); null removes it.
void psx_host_pause_set_refuse_probe(int (*probe)(void));

// The in-game menu's own drawing over the window (W x H pixels), with the window framebuffer bound.
void psx_host_overlay_draw(int w, int h);

// The disc tray's host hook (new disc number and path) and its per-session reset.
typedef void (*PsxDiscTrayHostHook)(void* ctx, int disc, const char* path);
void psx_disc_tray_set_host_hook(PsxDiscTrayHostHook hook, void* ctx);
void psx_disc_tray_reset_session(void);
void psx_runtime_menu_init(void);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
extern "C" {
#endif
struct SDL_Window;
// Live video settings: scanlines (strength 0..1) and the window's fullscreen mode (0 windowed,
// 1 borderless, 2 exclusive); both return 0 on success.
extern int g_video_scanlines;
extern float g_video_scanline_strength;
int psx_video_set_scanlines(int on, float strength);
int psx_window_fullscreen_set(struct SDL_Window* window, int mode);
int psx_window_fullscreen_mode(void);
#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
extern "C" {
#endif
// After a state load: dynamic resolution holds its level for seconds; the FPS readout starts a new
// measurement; the post-load probe takes its baselines and reports the next vblanks host frames
// (0 idles it).
void host_dynres_request_settle(double seconds);
void host_fps_telemetry_restart(void);
void host_post_load_probe_arm(int vblanks);
#ifdef __cplusplus
}
#endif
