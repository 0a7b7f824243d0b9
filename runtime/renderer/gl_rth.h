// State shared between the recording backend, the render-thread executor, the present thread and
// the present path.
#pragma once

#include <GL/gl.h>

#include <atomic>
#include <cstdint>
#include <cstring>

#include "psx/render_thread.h"

// Little-endian words of a recorded op's payload, and the triangle ops (9 to 12) drawn from one.
namespace rth {
inline int32_t word(const void* p, int i)
{
    int32_t v;
    std::memcpy(&v, static_cast<const uint8_t*>(p) + 4 * i, 4);
    return v;
}
inline float fword(const void* p, int i)
{
    float v;
    std::memcpy(&v, static_cast<const uint8_t*>(p) + 4 * i, 4);
    return v;
}
inline uint16_t u16(const void* p, int i) { return uint16_t(word(p, i)); }
}  // namespace rth
void rth_draw_triangle_op(uint16_t op, const void* p);

// --- render thread (gl_rt_exec.cpp) -------------------------------------------------------------
extern uint8_t s_rth_on;
extern uint16_t* s_rth_vram_pub;
extern uint16_t* s_rth_vram_priv;
// Widescreen bits of the record being executed, and the view state last received.
extern int s_rthx_prim, s_rthx_tagged, s_rthx_backdrop;
extern int s_rths_flat_bd, s_rths_vp_w, s_rths_bg_full;
extern uint64_t s_rth_presents, s_rth_presents_stale;
// Swap time spent on the render thread (ns), for the frame timing.
extern uint64_t s_rthf_swap_ns;
extern double s_fg_swap_ema;
// Render cost of a real frame and its GPU part (s), kept by the frame timing.
extern double s_fg_real_ema, s_fg_real_gpu_ema;
// Pause and resume of the frame timing around work that is not the real frame's.
void rthf_pause(void);
void rthf_resume(void);

// The overlay images of the present record being executed (active only during that present).
struct RthOverlay {
    int active;
    int needs_present;
    const uint32_t* img[4];
    int w[4], h[4];
    float slide;
};
extern RthOverlay s_rth_ov;
// Installs the overlay images carried by a present record's payload.
void rth_overlay_install(const void* payload);
// Runs a present record (op 31 or 32) now; rth_present_record first skips it when stale.
void rth_present_payload_exec(uint16_t op, const void* payload);
void rth_present_record(uint16_t op, const void* payload);
// 1 when a present now would be stale: more than one frame queued behind and the last one shown.
int rth_present_stale(void);

// --- swap (gl_present_swap.cpp) and generated pictures (gl_present.cpp) ---------------------------
void gl_swap_now(void);
void gl_swap_with_osd(void);
uint64_t gl_swaps_total(void);
// Draws a rectangle (VRAM or wide units) of a surface texture into the window as a present does,
// with bezel (not wide) and post effects; fit_4_3 as the present's own argument.
void present_generated(GLuint tex, float tex_w, float sx, float sy, float sw, float sh, int fit_4_3, int linear,
                       int wide);

// 1 when the caller must record now (render thread on, not on it, context not held); a 24-bit
// display takes the render thread instead and answers 0.
int rth_record_mode(void);
// Takes the GL context from the render thread for an emulator-side entry point.
void gl_rth_acquire(const char* reason);
// Records a present (op 31 or 32) with the overlay snapshot; 1 when recorded.
int rth_record_present(uint16_t op, int argc, const int* args);
// The emulator-side mirrors from the renderer's own state.
void rth_mirrors_refresh(void);
// Rebinds the software rasteriser and the texture-replacement tracker to s_vram.
void rth_rebind_vram(void);
int rth_eligible(void);

// Emulator-side mirrors.
extern int s_rthm_scale, s_rthm_wide_w, s_rthm_wide_off, s_rthm_cur, s_rthm_base[4], s_rthm_area[4];
extern int s_rthe_flat_bd, s_rthe_vp_w, s_rthe_bg_full;

// --- present thread (present_thread.cpp) --------------------------------------------------------
extern uint8_t s_pt_want;
extern int s_pt_slots;
extern GLenum s_pt_format;
extern void* s_pt_ctx;
extern std::atomic<int> s_pt_interval_gen;
// The current slot's framebuffer, made at the window's pixel size; 0 without a current slot.
GLuint pt_target_fbo(void);
// Render side: the slot framebuffer names (for rebinding after a submit).
extern GLuint s_pts_fbo[4];
void pt_slots_forget(void);
// Starts the present thread on a shared context when wanted; prints what happened.
void pt_begin_if_wanted(void);
void pt_end(void);
