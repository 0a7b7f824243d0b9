// The per-vblank host frame: the GPU's vblank calls sdl_vblank_present, which does one frame of
// host work (events, pads, hooks, pacing, the picture) and returns into guest code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "psx/gpu.h"

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;

struct HostFrameResult {
    int32_t netplay;  // a netplay session was active at the input step
    int32_t stop;     // ended without presenting; no pacing after it
    int32_t admit;    // the admission argument, always -1 (capture the local pad)
};

extern "C" {
void sdl_vblank_present(void);
void mod_register_frame_hook(void (*hook)(void));
extern uint32_t g_direct_shortcut_allowed;
extern uint32_t g_p1_claimed_buttons;
extern uint32_t g_p1_claim_latched;
extern int g_ws_adaptive_view;
extern int g_ws_adaptive_max_num;
extern int g_ws_adaptive_max_den;
extern int g_logical_w;
extern uint32_t g_present_slow_count;
}

void sdl_vblank_present_body(HostFrameResult* out);
uint64_t host_frame_count(void);
// Notices a guest that brings no frame for seconds and honours a window close meanwhile; the
// session installs it as the machine's stall poll.
void host_stall_poll(void);

// The software presenter: one SDL renderer, one streaming ARGB texture that only grows, and the
// composition buffer. The session creates them with the window and releases them at its end.
struct SwPresenter {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    int tex_w = 0, tex_h = 0;
    uint32_t* pixels = nullptr;
    size_t capacity = 0;  // in pixels
};
extern SwPresenter g_sw;

int ensure_sw_sdl_present(void);
// Presents the SDL renderer, taking a pending screenshot of it first.
void software_present_with_telemetry(SDL_Renderer* renderer);
int ensure_sdl_present_texture(int w, int h);
bool ensure_sdl_pixel_buf_capacity(size_t n);
// Re-shows the last software present (cleared to black, the texture at its last rectangles); false
// when there is nothing to re-show.
bool sw_present_hold_redraw(void);
// Forgets the per-session picture state (blank shown, hold rectangles, smoothing).
void host_frame_session_reset(void);
// After a pause: the first frame is neither skipped nor caught up.
void host_frame_pause_resume_reset(void);
extern "C" {
// After a state load: the next frame is presented (even a blank one), unsmoothed and unpaced.
void host_frame_on_savestate_loaded(void);
// After a state load: the 24-bit cut-over starts again from the loaded display mode.
void host_frame_depth24_after_load(bool prev_24bit);
// After a rollback snapshot load: the cut-over blank is dropped; while movie media plays the
// cut-over also restarts from prev_24bit and the next frame is presented.
void host_frame_on_rb_snap_loaded(bool media, bool prev_24bit);
}
// Shows the last software picture again with the overlays on top.
void host_frame_present_held(void);

// Player 1's buttons claimed by direct shortcuts: the four pad hotkeys, each enabled by its bit of
// allowed, claim their single button; a held button stays claimed while held.
struct ShortcutClaim {
    uint32_t claimed;
    uint32_t latched;
};
uint32_t shortcut_claim_bits(uint32_t allowed, const int hotkeys[4], bool rewind_usable);
ShortcutClaim shortcut_claims(uint32_t held, uint32_t claim, uint32_t latched);

// The adaptive display aspect of a window w x h (points); max 0:0 is no limit.
struct Aspect {
    int num, den;
};
Aspect adaptive_display_aspect(int w, int h, int max_num, int max_den);

// 60 FPS smoothing: the first new frame after a repeated one is shown mixed with its predecessor.
struct Smooth60State {
    std::vector<uint32_t> prev;
    uint64_t hash = 0;
    uint32_t w = 0, h = 0;
    bool valid = false;
    bool repeat = false;
    bool announced = false;
};
void smooth_60_present(Smooth60State& st, uint32_t* pixels, int width, int height, bool enable);

// Frame blend (PSX_FRAME_BLEND): each pixel averaged with the previous frame of the same size.
struct FrameBlendState {
    std::vector<uint32_t> prev;
    size_t prev_px = 0;
};
void frame_blend_apply(FrameBlendState& st, uint32_t* pixels, size_t px);

// The 24-bit cut-over: a movie that starts after a gap of 30 or more frames without decoding gets
// its first two 24-bit frames blanked.
struct Depth24Cutover {
    bool prev = false;
    bool saw_gap = true;
    int blank = 0;
};
void depth24_cutover_tick(Depth24Cutover& st, bool is_24bit, bool active3, bool active30);

// Where the picture goes in the logical presentation.
struct PresentRect {
    int x, y, w, h;
};
PresentRect sw_present_dest(int logical_w, int sw_scale, bool keep43, int rows);
