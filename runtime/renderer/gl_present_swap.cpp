// The swap of the present path: the on-screen images and screenshots before it, a real frame kept
// aside for frame generation, and the swap itself, on the window or through the present thread.
#include <SDL.h>

#include "fg_history.h"
#include "gl_present_state.h"
#include "gl_rth.h"
#include "gl_state.h"
#include "openxr_handoff.h"
#include "psx/host_clock.h"
#include "psx/host_upcalls.h"
#include "psx/present_telemetry.h"
#include "psx/present_thread.h"

using namespace glpresent;

namespace {

uint64_t s_swaps_total = 0;

}  // namespace

uint64_t gl_swaps_total(void) { return s_swaps_total; }

void gl_swap_now(void)
{
    ++s_swaps_total;
    const uint64_t dyn_t0 = s_dyn_on ? host_clock_ns() : 0;
    const bool timed = rt_on_render_thread() != 0;
    const uint64_t t0 = timed ? rt_now_ns() : 0;
    if (s_pt_on) {
        pt_target_fbo();
        GLsync fence = p_glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
        glFlush();
        uint64_t back = 0;
        pt_submit(reinterpret_cast<uint64_t>(fence), &back, nullptr);
        if (back) {
            GLsync f = reinterpret_cast<GLsync>(back);
            p_glWaitSync(f, 0, GL_TIMEOUT_IGNORED);
            p_glDeleteSync(f);
        }
        // A slot bound now stands for window 0: bind 0 again so it resolves to the new slot.
        GLint draw = 0, read = 0;
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
        for (int i = 0; i < 4; ++i) {
            if (!s_pts_fbo[i])
                continue;
            if (GLuint(draw) == s_pts_fbo[i])
                p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
            if (GLuint(read) == s_pts_fbo[i])
                p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        }
    } else {
        SDL_GL_SwapWindow(s_win);
        psx_video_telemetry_present(1);  // SDL2's swap reports no failure
    }
    if (s_dyn_on)
        dyn_ledger_note_swap(host_clock_ns() - dyn_t0);
    if (timed) {
        const uint64_t dt = rt_now_ns() - t0;
        s_rthf_swap_ns += dt;
        s_fg_swap_ema = s_fg_swap_ema == 0 ? double(dt) / 1e9 : 0.9 * s_fg_swap_ema + 0.1 * double(dt) / 1e9;
    }
}

void gl_swap_with_osd(void)
{
    int W = 0, H = 0;
    window_size(&W, &H);
    openxr_native_submit(W, H);
    if (s_present_prog && has_context() && W > 0 && H > 0)
        draw_osd_images(W, H);
    if (!s_rth_on || !rt_on_render_thread())
        g_psx_host_present_upcalls.present_done();
    take_screenshots(W, H);
    // A real frame held back by frame generation is kept aside instead of shown.
    if (s_fg_capture_real && fg_keep_window(W, H))
        return;
    gl_swap_now();
}

namespace glpresent {

void swap_marked(void)
{
    latency_ring_mark(2);
    gl_swap_with_osd();
    latency_ring_mark(3);
    ++s_probe_swap;
}

}  // namespace glpresent
