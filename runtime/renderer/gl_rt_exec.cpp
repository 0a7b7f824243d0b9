// The render thread of the OpenGL renderer: eligibility, start and stop, the two CPU copies of VRAM
// as the context moves between threads, the executor of every record, the frame boundary, the
// frame timing with GPU timer queries, and the statistics.
#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fg_history.h"
#include "gl_rth.h"
#include "gl_state.h"
#include "psx/core_upcalls.h"
#include "psx/env_switch.h"
#include "psx/fg_pacing.h"
#include "psx/gl_renderer.h"
#include "psx/gpu.h"
#include "psx/gpu_vram_dirty.h"
#include "psx/gr_upcalls.h"
#include "psx/hd_textures.h"
#include "psx/openxr.h"
#include "psx/present_thread.h"

// Replays recorded drawing commands on a second thread that owns the GL context, while the
// emulator side goes on recording. Start gives the render thread its own copy of VRAM and passes
// gl_rth_exec and gl_rth_ctx to rt_start as callbacks; the first switches on a record's op, the
// second binds or drops the context. At a frame boundary the emulator side either hands a held
// context back, after copying its VRAM over, or takes it away when the current state rules the
// render thread out. Timing opens at a frame's first record and closes at op 37. Stop ends the
// thread before the copies are merged and freed.
extern const GrBackend GL_BACKEND;
extern const GrBackend GL_RT_BACKEND;
void hd_note_exec(int kind, int x, int y, int w, int h, int sx, int sy);

uint8_t s_rth_on = 0;
// The public array is the one s_vram pointed to before the start. The private one is allocated at
// the start, drawn into by the render thread and freed at the stop. s_vram points to the private
// one while the render thread has the context.
uint16_t* s_rth_vram_pub = nullptr;
uint16_t* s_rth_vram_priv = nullptr;
int s_rthx_prim = 0, s_rthx_tagged = 0, s_rthx_backdrop = 0;
int s_rths_flat_bd = 0, s_rths_vp_w = 0, s_rths_bg_full = 0;
uint64_t s_rth_presents_stale = 0;
uint64_t s_rthf_swap_ns = 0;
double s_fg_swap_ema = 0;
RthOverlay s_rth_ov = {};
double s_fg_real_ema = 0, s_fg_real_gpu_ema = 0;

namespace {

// Set when the last present was dropped, which forces the next one to be shown.
uint8_t s_skipped_last = 0;

// --- frame timing --------------------------------------------------------------------------------
std::atomic<int> s_rthf_want{0};
// Open spans the records of one frame, paused marks a stretch left out of it, and taint makes
// timing_close throw the measurement away.
uint8_t s_rthf_open = 0, s_rthf_paused = 0, s_rthf_taint = 0;
uint64_t s_rthf_t0 = 0, s_rthf_idle0 = 0, s_rthf_swap0 = 0, s_rthf_excl = 0, s_rthf_pause_t0 = 0,
         s_rthf_pause_swap = 0;
// -1 is undecided, 0 means CPU timing only, 1 means the query objects exist.
int s_rthf_qok = -1;
// Eight frame slots of four queries. Segment i of a slot is at slot * 4 + i, so slot 2, segment 1
// is entry 9.
GLuint s_rthf_q[32] = {};
int s_rthf_nseg[8] = {};
uint64_t s_rthf_slot_cpu[8] = {};
// Both counters run freely and are masked with 7 to find a slot. Head minus tail is the number of
// frames awaiting GPU results, and stays right when the unsigned counters wrap.
uint32_t s_rthf_head = 0, s_rthf_tail = 0;
int s_rthf_has_q = 0;
// Running totals, atomic because the render thread adds to them while another thread may read
// them.
std::atomic<uint64_t> s_rthf_frames{0}, s_rthf_cost_ns{0}, s_rthf_cpu_ns{0}, s_rthf_gpu_ns{0},
    s_rthf_gpu_frames{0}, s_rthf_dropped{0};
int s_fg_real_n = 0, s_fg_real_gpu_n = 0;
FgPace s_fg_pace = {};

uint64_t sdl_now_ns(void) { return host_now_ns_rthf(); }

// The first sample is taken whole so that the average does not climb from zero. Later ones weigh a
// tenth: 10 followed by 20 gives 11.
void ema(double* v, int* n, double x)
{
    *v = (*n)++ ? 0.1 * x + 0.9 * *v : x;
}

void timing_decide_queries(void)
{
    if (s_rthf_qok >= 0)
        return;
    // Set before the checks, so that an early return counts as a decision and is not tried again
    // for every frame.
    s_rthf_qok = 0;
    if (!p_glGenQueries || !p_glBeginQuery || !p_glEndQuery || !p_glGetQueryObjectui64v)
        return;
    static PsxEnvSwitch sw{"PSX_DYNRES_GPU_TIMER", [](const char* v) -> int64_t { return !v || v[0] != '0'; }};
    if (!psx_env_get(&sw))
        return;
    p_glGenQueries(32, s_rthf_q);
    s_rthf_qok = 1;
}

// Takes the starting values of the clock and of the idle and swap totals; timing_close subtracts
// their growth. Needs the context current, since it may create and begin queries.
void timing_open(void)
{
    timing_decide_queries();
    s_rthf_open = 1;
    s_rthf_taint = 0;
    s_rthf_paused = 0;
    s_rthf_excl = 0;
    s_rthf_t0 = sdl_now_ns();
    s_rthf_idle0 = rt_render_idle_ns();
    s_rthf_swap0 = s_rthf_swap_ns;
    // With eight frames still unread there is no free slot, and this frame is timed on the CPU
    // alone.
    s_rthf_has_q = s_rthf_qok == 1 && s_rthf_head - s_rthf_tail < 8;
    if (s_rthf_has_q) {
        const uint32_t slot = s_rthf_head & 7;
        s_rthf_nseg[slot] = 1;
        p_glBeginQuery(GL_TIME_ELAPSED, s_rthf_q[slot * 4]);
    }
}

// Does nothing unless a pause is pending, so timing_close can call it unconditionally.
void timing_resume(void)
{
    if (!s_rthf_open || !s_rthf_paused)
        return;
    s_rthf_paused = 0;
    s_rthf_excl += sdl_now_ns() - s_rthf_pause_t0;
    // Swap time spent inside the pause is already part of s_rthf_excl. Putting the counter back
    // keeps it from being subtracted a second time.
    s_rthf_swap_ns = s_rthf_pause_swap;
    if (s_rthf_has_q) {
        const uint32_t slot = s_rthf_head & 7;
        // A frame has room for four segments. A fifth reuses the last query, which overwrites its
        // earlier result, so the sum would be wrong and the frame is tainted.
        if (s_rthf_nseg[slot] >= 4) {
            s_rthf_taint = 1;
            p_glBeginQuery(GL_TIME_ELAPSED, s_rthf_q[slot * 4 + 3]);
        } else {
            p_glBeginQuery(GL_TIME_ELAPSED, s_rthf_q[slot * 4 + s_rthf_nseg[slot]++]);
        }
    }
}

// Reads finished slots oldest first and stops at the first that is not ready, so the render thread
// does not wait for the GPU. A frame's totals and averages are added here, possibly several frames
// after it closed.
void timing_harvest(void)
{
    while (s_rthf_tail != s_rthf_head) {
        const uint32_t slot = s_rthf_tail & 7;
        const int n = std::clamp(s_rthf_nseg[slot], 1, 4);
        GLuint64 avail = 0;
        // Queries of one type finish in order, so asking the slot's last segment covers the
        // earlier ones.
        p_glGetQueryObjectui64v(s_rthf_q[slot * 4 + n - 1], GL_QUERY_RESULT_AVAILABLE, &avail);
        if (!avail)
            return;
        uint64_t gpu = 0;
        for (int i = 0; i < n; ++i) {
            GLuint64 v = 0;
            p_glGetQueryObjectui64v(s_rthf_q[slot * 4 + i], GL_QUERY_RESULT, &v);
            gpu += v;
        }
        const uint64_t cpu = s_rthf_slot_cpu[slot];
        s_rthf_cpu_ns += cpu;
        s_rthf_gpu_ns += gpu;
        // CPU and GPU work overlap, so the longer one is the cost: 6 ms and 9 ms count as 9 ms,
        // not 15.
        s_rthf_cost_ns += std::max(cpu, gpu);
        ++s_rthf_frames;
        ++s_rthf_gpu_frames;
        ema(&s_fg_real_ema, &s_fg_real_n, double(cpu) / 1e9);
        ema(&s_fg_real_gpu_ema, &s_fg_real_gpu_n, double(gpu) / 1e9);
        ++s_rthf_tail;
    }
}

void timing_close(void)
{
    if (!s_rthf_open)
        return;
    // Ends a pending pause first, which adds its length to the excluded time and leaves a query
    // running for glEndQuery to match.
    timing_resume();
    s_rthf_open = 0;
    if (s_rthf_taint) {
        if (s_rthf_has_q) {
            p_glEndQuery(GL_TIME_ELAPSED);
            ++s_rthf_head;
        }
        // Moving the tail up to the head also gives up older slots whose results had not been read
        // yet.
        s_rthf_tail = s_rthf_head;
        ++s_rthf_dropped;
        return;
    }
    const uint64_t now = sdl_now_ns();
    // Idle and swap time since the opening, plus the pauses. With 20 ms elapsed, 5 idle, 3 in
    // swaps and 2 paused, 10 ms are excluded and 10 remain as CPU cost.
    const int64_t excluded =
        int64_t((rt_render_idle_ns() + s_rthf_swap_ns) - (s_rthf_idle0 + s_rthf_swap0) + s_rthf_excl);
    const int64_t cpu_s = int64_t(now - s_rthf_t0) - excluded;
    // The clocks are read at slightly different moments, so the difference can fall below zero and
    // is held at 0.
    const uint64_t cpu = cpu_s > 0 ? uint64_t(cpu_s) : 0;
    if (s_rthf_has_q) {
        p_glEndQuery(GL_TIME_ELAPSED);
        s_rthf_slot_cpu[s_rthf_head & 7] = cpu;
        ++s_rthf_head;
    } else {
        // Without a query the CPU time stands for the whole cost and can be added at once.
        // s_rthf_gpu_frames stays as it is.
        s_rthf_cpu_ns += cpu;
        s_rthf_cost_ns += cpu;
        ++s_rthf_frames;
        ema(&s_fg_real_ema, &s_fg_real_n, double(cpu) / 1e9);
    }
    if (s_rthf_qok == 1)
        timing_harvest();
}

// --- executor ------------------------------------------------------------------------------------------

using rth::fword;
using rth::u16;
using rth::word;

}  // namespace

// Header words: 0 needs_present, 1 a mask of images, 2 to 5 widths, 6 to 9 heights, 10 slide; the
// present's own arguments start at word 11. Pixels follow from byte 80. The images are not copied,
// so the pointers hold only as long as the payload does.
void rth_overlay_install(const void* payload)
{
    s_rth_ov = RthOverlay{};
    s_rth_ov.active = 1;
    s_rth_ov.needs_present = word(payload, 0);
    const int flags = word(payload, 1);
    s_rth_ov.slide = fword(payload, 10);
    const uint8_t* px = static_cast<const uint8_t*>(payload) + 80;
    for (int i = 0; i < 4; ++i) {
        // Absent images take no room in the payload. With mask 5 and image 0 of 2 by 3 pixels,
        // image 0 starts at byte 80 and image 2 at 80 + 24 = 104. Skipped entries stay null from
        // the reset above.
        if (!(flags & (1 << i)))
            continue;
        s_rth_ov.w[i] = word(payload, 2 + i);
        s_rth_ov.h[i] = word(payload, 6 + i);
        s_rth_ov.img[i] = reinterpret_cast<const uint32_t*>(px);
        px += size_t(s_rth_ov.w[i]) * size_t(s_rth_ov.h[i]) * 4;
    }
}

void rth_present_payload_exec(uint16_t op, const void* payload)
{
    rth_overlay_install(payload);
    if (op == 31)
        gl_renderer_present_vram(word(payload, 11), word(payload, 12), word(payload, 13), word(payload, 14),
                                 word(payload, 15), word(payload, 16));
    else
        gl_renderer_present_wide_fbo(word(payload, 11), word(payload, 12), word(payload, 13), word(payload, 14));
    // The image pointers lead into the record, which may be reused after this call.
    s_rth_ov.active = 0;
}

int rth_present_stale(void) { return rt_frames_ahead() >= 2 && !s_skipped_last; }

void rth_present_record(uint16_t op, const void* payload)
{
    // Under a lasting backlog every second present is shown; two are never dropped in a row, so
    // the picture keeps moving while the thread catches up.
    if (rth_present_stale()) {
        ++s_rth_presents_stale;
        s_skipped_last = 1;
        return;
    }
    s_skipped_last = 0;
    rth_present_payload_exec(op, payload);
}

// Pauses do not nest: a second call is ignored, and the first resume ends the pause. The running
// query is ended because GL allows only one GL_TIME_ELAPSED query at a time.
void rthf_pause(void)
{
    if (!s_rthf_open || s_rthf_paused)
        return;
    s_rthf_paused = 1;
    s_rthf_pause_t0 = sdl_now_ns();
    s_rthf_pause_swap = s_rthf_swap_ns;
    if (s_rthf_has_q)
        p_glEndQuery(GL_TIME_ELAPSED);
}

void rthf_resume(void) { timing_resume(); }

namespace {

void gl_rth_exec(void*, const RtRecordHeader* h, const void* p)
{
    if (s_fg_on.load(std::memory_order_relaxed))
        fg_capture(h, p);
    // Bit 0 is prim, bit 1 tagged, bits 2 and 3 backdrop. An arg of 13 gives prim 1, tagged 0,
    // backdrop 3.
    s_rthx_prim = h->arg & 1;
    s_rthx_tagged = (h->arg >> 1) & 1;
    s_rthx_backdrop = (h->arg >> 2) & 3;
    // Handled before the opening below; otherwise the end marker itself could start a new
    // measurement.
    if (h->op == 37) {
        timing_close();
        return;
    }
    // Opening on the first record, not at the previous close, leaves the gap between frames out of
    // the measurement.
    if (!s_rthf_open && (s_rthf_want.load(std::memory_order_relaxed) || s_fg_on))
        timing_open();
    switch (h->op) {
    case 1: glb_set_semi_transparency(word(p, 0), word(p, 1)); break;
    case 2: glb_set_mask_bits(word(p, 0), word(p, 1)); break;
    case 3: glb_set_texture_window(uint32_t(word(p, 0))); break;
    case 4: glb_set_color_modulation(word(p, 0), word(p, 1), word(p, 2), word(p, 3)); break;
    case 5:
        glb_set_precise_triangle(word(p, 0), word(p, 1), word(p, 2), word(p, 3), word(p, 4), word(p, 5), word(p, 6));
        break;
    case 6: glb_set_perspective_triangle(word(p, 0), fword(p, 1), fword(p, 2), fword(p, 3)); break;
    case 7:
        glb_fill_rect(word(p, 0), word(p, 1), word(p, 2), word(p, 3), u16(p, 4));
        break;
    case 8:
        glb_copy_rect(word(p, 0), word(p, 1), word(p, 2), word(p, 3), word(p, 4), word(p, 5));
        break;
    case 9:
    case 10:
    case 11:
    case 12: rth_draw_triangle_op(h->op, p); break;
    case 13: glb_draw_flat_rect(word(p, 0), word(p, 1), word(p, 2), word(p, 3), u16(p, 4)); break;
    case 14:
        glb_draw_textured_rect(word(p, 0), word(p, 1), word(p, 2), word(p, 3), word(p, 4), word(p, 5), u16(p, 6),
                               u16(p, 7), u16(p, 8));
        break;
    case 15:
        glb_draw_textured_rect_scaled(word(p, 0), word(p, 1), word(p, 2), word(p, 3), word(p, 4), word(p, 5),
                                      word(p, 6), word(p, 7), u16(p, 8), u16(p, 9), u16(p, 10));
        break;
    case 16: glb_draw_line(word(p, 0), word(p, 1), word(p, 2), word(p, 3), u16(p, 4)); break;
    case 17: glb_draw_shaded_line(word(p, 0), word(p, 1), u16(p, 2), word(p, 3), word(p, 4), u16(p, 5)); break;
    case 18:
        glb_vram_write(word(p, 0), word(p, 1), u16(p, 2));
        break;
    case 19: {
        const int x = word(p, 0), y = word(p, 1), w = word(p, 2), hh = word(p, 3);
        // The pixels follow the four header words, hence byte 16, and are read in place.
        glb_vram_transfer_in(x, y, w, hh,
                             reinterpret_cast<const uint16_t*>(static_cast<const uint8_t*>(p) + 16));
        break;
    }
    case 20: glb_set_draw_area(word(p, 0), word(p, 1), word(p, 2), word(p, 3)); break;
    case 21: glb_set_draw_offset(word(p, 0), word(p, 1)); break;
    case 22: glb_wide_configure(word(p, 0), word(p, 1)); break;
    case 23: glb_wide_set_view(word(p, 0), word(p, 1), word(p, 2), word(p, 3)); break;
    case 24: glb_wide_set_target(word(p, 0)); break;
    case 25: glb_wide_disable_target(); break;
    case 26: glb_wide_clear(word(p, 0), word(p, 1), word(p, 2), u16(p, 3)); break;
    case 27: glb_wide_clear_margins(word(p, 0), word(p, 1), word(p, 2), u16(p, 3), word(p, 4)); break;
    case 28: {
        double v[3][8];
        // Three vertices of eight doubles take 192 bytes, which is words 0 to 47, so the remaining
        // arguments begin at word 48. The copy avoids relying on the payload's alignment for
        // doubles.
        std::memcpy(v, p, sizeof v);
        gl_renderer_draw_projected_triangle(v, u16(p, 48), u16(p, 49), u16(p, 50), word(p, 51), word(p, 52),
                                            word(p, 53));
        break;
    }
    case 29: gl_renderer_note_wide_triangle_recovery(word(p, 0)); break;
    case 31:
    case 32:
        if (s_fg_on.load(std::memory_order_relaxed))
            fg_on_present(h->op, p, h->payload);
        else
            rth_present_record(h->op, p);
        break;
    case 33:
        s_rths_flat_bd = word(p, 0);
        s_rths_vp_w = word(p, 1);
        s_rths_bg_full = word(p, 2);
        break;
    case 34: {
        // Bytes 16 to 23 carry the address the pixels are written to. The recording side must keep
        // that buffer alive until this record has run.
        uint64_t ptr = 0;
        std::memcpy(&ptr, static_cast<const uint8_t*>(p) + 16, 8);
        gl_renderer_fbo_peek(word(p, 0), word(p, 1), word(p, 2), word(p, 3), reinterpret_cast<uint16_t*>(ptr));
        break;
    }
    case 39: glb_set_depth_triangle(word(p, 0), fword(p, 1), fword(p, 2), fword(p, 3)); break;
    case 40: hd_note_exec(word(p, 0), word(p, 1), word(p, 2), word(p, 3), word(p, 4), word(p, 5), word(p, 6)); break;
    case 41: glb_set_dither(word(p, 0)); break;
    case 42:
        glb_wide_feedback_rect(word(p, 0), word(p, 1), word(p, 2), word(p, 3), word(p, 4), word(p, 5), word(p, 6),
                               word(p, 7), word(p, 8), word(p, 9), word(p, 10), word(p, 11));
        break;
    case 36:
        if (h->payload >= 24)
            dyn_exec_record(p);
        break;
    case 30:
        if (h->payload >= 4)
            gl_renderer_set_interpolation_suspended(word(p, 0));
        break;
    default: break;  // 35 and above 42 mean nothing
    }
    // Code that runs between records then does not see the last record's prim flag; the other two
    // are set afresh by the next record.
    s_rthx_prim = 0;
}

void gl_rth_ctx(void*, int bind)
{
    if (bind) {
        SDL_GL_MakeCurrent(s_win, static_cast<SDL_GLContext>(s_ctx));
        return;
    }
    // Queued draws land on the thread that queued them.
    if (rt_on_render_thread())
        hiw_flush_queue();
    // A held real frame is shown before the context goes, and the history no longer follows.
    if (s_fg_on.load(std::memory_order_relaxed) && rt_on_render_thread()) {
        fg_present_real();
        s_fg_broken = 1;
    }
    // Submits pending commands before the other thread goes on with the same context. A context
    // can be current on only one thread, so it must be dropped here before it can be bound there.
    glFlush();
    SDL_GL_MakeCurrent(s_win, nullptr);
    // The time until the context comes back is not this frame's work, so its measurement will be
    // dropped. The open flag is checked only on the render thread, which owns the timing state.
    if (rt_on_render_thread() && s_rthf_open)
        s_rthf_taint = 1;
}

void take_context(const char* reason) { gl_rth_acquire(reason); }

}  // namespace

// --- hand-over of the CPU copies ----------------------------------------------------------------------

// The emulator side is about to read its own copy: the render thread's software rasteriser drew
// the private copy, which goes over whole; every row counts as changed for the savestate mirror.
void rth_priv_to_pub(void)
{
    if (!s_rth_vram_priv || !s_rth_vram_pub)
        return;
    std::memcpy(s_rth_vram_pub, s_rth_vram_priv, 1024 * 512 * 2);
    gpu_vram_dirty_mark_all();
}

// A single failing condition is enough to refuse a start, and at a frame boundary to move the
// context to the emulator side until the conditions hold again.
int rth_eligible(void)
{
    return s_ctx && s_raster_ok == 1 && !s_depth24_skip_up && !s_cpu_auth_dual &&
           !(s_hd_native_authority && s_rth_a0_open) && !gpu_display_is_depth24() && !s_interp_enabled &&
           !s_pass_active && !g_psx_netplay_upcalls.active() && !psx_openxr_session_active() && gr_backend() == GR_KIND_OPENGL;
}

// The answer changes with s_rth_on, so a successful start and a stop both call gr_refresh_backend
// after setting it.
extern "C" const GrBackend* gl_backend_get(void) { return s_rth_on ? &GL_RT_BACKEND : &GL_BACKEND; }

// Returns 1 when the thread runs, also when it already did, in which case the new frames value is
// not applied. On 0, s_vram is the caller's original array.
extern "C" int gl_renderer_render_thread_start(int frames)
{
    if (s_rth_on)
        return 1;
    if (!s_ctx || s_raster_ok != 1 || !s_vram || !rth_eligible())
        return 0;
    // Allocated before anything is changed, so running out of memory leaves nothing to undo.
    auto* priv = static_cast<uint16_t*>(std::malloc(1024 * 512 * 2));
    if (!priv)
        return 0;
    // On macOS this lets SDL pass context updates to the main thread without waiting for it, as
    // that thread may itself be waiting for the render thread.
    SDL_SetHint("SDL_MAC_OPENGL_ASYNC_DISPATCH", "1");
    // Pending work must go out while s_vram is still the old array and before its contents are
    // copied.
    flush_batches(kSiteSetting);
    flush_cpu_upload();
    hiw_flush_queue();
    std::memcpy(priv, s_vram, 1024 * 512 * 2);
    s_rth_vram_pub = s_vram;
    s_rth_vram_priv = priv;
    s_rthe_flat_bd = s_rthe_vp_w = s_rthe_bg_full = -1;
    rth_mirrors_refresh();
    // The switch to the private copy is finished before rt_start, because the new thread may run
    // records at once.
    s_vram = priv;
    rth_rebind_vram();
    s_rth_on = 1;
    s_skipped_last = 0;
    s_rth_presents = s_rth_presents_stale = 0;
    fg_history_reset();
    RtConfig cfg{};
    // 32 MiB of ring. The frame limit is held to 1 to 8, so 0 becomes 1 and 20 becomes 8.
    cfg.ring_size = 0x2000000;
    cfg.max_frames = std::clamp(frames, 1, 8);
    cfg.exec = gl_rth_exec;
    cfg.ctx = gl_rth_ctx;
    cfg.user = nullptr;
    cfg.tick = fg_tick;
    pt_begin_if_wanted();
    if (rt_start(&cfg)) {
        gr_refresh_backend();
        return 1;
    }
    // Undoes the steps above. The rasteriser is bound to the old array again before the private
    // copy is freed, so it is not left pointing at released memory.
    pt_end();
    s_rth_on = 0;
    s_vram = s_rth_vram_pub;
    rth_rebind_vram();
    std::free(s_rth_vram_priv);
    s_rth_vram_priv = nullptr;
    return 0;
}

extern "C" void gl_renderer_render_thread_stop(void)
{
    if (!s_rth_on)
        return;
    // Read before rt_stop, which ends the state it asks about. While the context is held the
    // public copy is the current one, and copying the private one over it would lose newer pixels.
    const bool held = rt_held() != 0;
    rt_stop();
    pt_end();
    // The timer queries belong to this context, which may not outlive the renderer.
    if (s_rthf_qok == 1 && p_glDeleteQueries)
        p_glDeleteQueries(32, s_rthf_q);
    // Back to undecided, so the next start creates new queries in whatever context then exists.
    s_rthf_qok = -1;
    s_rthf_head = s_rthf_tail = 0;
    s_rthf_open = 0;
    if (!held)
        rth_priv_to_pub();
    s_rth_on = 0;
    s_vram = s_rth_vram_pub;
    rth_rebind_vram();
    std::free(s_rth_vram_priv);
    s_rth_vram_priv = nullptr;
    gr_refresh_backend();
}

// Called by the emulator side at the end of a frame. Checks pacing, settles who owns the context,
// records the timing marker and ends the frame in the ring.
extern "C" void gl_renderer_render_thread_frame_boundary(void)
{
    if (!s_rth_on)
        return;
    // At 60 Hz the two spans passed are 16.7 and 33.3 ms. Rates of 1 Hz or less are skipped, which
    // also keeps zero out of the divisions.
    if (const double hz = s_fg_guest_hz.load(); s_fg_on.load() && hz > 1.0 &&
                                                fg_pace_note(&s_fg_pace, double(rt_now_ns()) * 1e-9, 1.0 / hz, 2.0 / hz))
        s_fg_late.exchange(1);
    const bool eligible = rth_eligible() != 0;
    if (rt_held() && eligible) {
        // While held, the emulator side worked on the public copy. It must be carried over before
        // rt_release, after which the render thread may draw into the private one.
        std::memcpy(s_rth_vram_priv, s_rth_vram_pub, 1024 * 512 * 2);
            s_vram = s_rth_vram_priv;
        rth_rebind_vram();
        rth_mirrors_refresh();
        rt_release();
    }
    if (!rt_held() && !eligible)
        take_context("ineligible");
    // Op 37 closes the frame's timing on the render thread. While the context is held nothing is
    // recorded; if the ring gives no room, the measurement runs on into the next frame.
    if (!rt_held() && (s_rthf_want.load() || s_fg_on)) {
        if (void* p = rt_cmd_begin(37, 0, 4)) {
            std::memset(p, 0, 4);
            rt_cmd_commit();
        }
    }
    rt_frame_end();
}

extern "C" void gl_renderer_render_thread_sync(const char* reason) { gl_rth_acquire(reason); }
extern "C" int gl_renderer_render_thread_active(void) { return s_rth_on; }
// Returns the previous setting, so a caller can measure for a while and then restore it.
extern "C" int gl_renderer_render_thread_measure(int on) { return s_rthf_want.exchange(on != 0); }

// Times are running totals in nanoseconds, so a caller compares two readings. Mean GPU time is
// out[3] / out[4]; dividing by out[0] would also count frames that had no query. The values are
// loaded one by one and may straddle an update.
extern "C" void gl_renderer_render_thread_costs(uint64_t out[6])
{
    if (!out)
        return;
    out[0] = s_rthf_frames.load();
    out[1] = s_rthf_cost_ns.load();
    out[2] = s_rthf_cpu_ns.load();
    out[3] = s_rthf_gpu_ns.load();
    out[4] = s_rthf_gpu_frames.load();
    out[5] = s_rthf_dropped.load();
}

// Writes a fragment of JSON members without the outer braces. A result of size or more means the
// text was cut; it is not the full length needed, since later pieces are skipped once there is no
// room.
extern "C" int gl_renderer_render_thread_json(char* buf, uint64_t size)
{
    if (!buf || size == 0)
        return 0;
    buf[0] = '\0';
    RtStats st = {};
    rt_get_stats(&st);
    uint64_t total = 0;
    // Each piece is written while there is room; the total is what the pieces asked for.
    const auto put = [&](int n) {
        if (n > 0)
            total += uint64_t(n);
    };
    // Must be checked before at() and left(): once total passes size, the pointer would lie
    // outside the buffer and the subtraction would wrap to a huge length.
    const auto room = [&]() -> bool { return total < size; };
    const auto at = [&]() { return buf + total; };
    const auto left = [&]() { return size_t(size - total); };
    // uint64_t may be unsigned long, which does not match %llu.
    const auto ull = [](uint64_t v) { return (unsigned long long)v; };
    put(std::snprintf(
        buf, size_t(size),
        "\"active\":%d,\"held\":%d,\"max_frames\":%d,\"records\":%llu,\"bytes\":%llu,\"frames_produced\":%llu,"
        "\"frames_consumed\":%llu,\"presents\":%llu,\"presents_stale\":%llu,\"acquires\":%llu,\"releases\":%llu,"
        "\"oversize\":%llu,\"backpressure_waits\":%llu,\"backpressure_ms\":%.3f,\"ring_full_waits\":%llu,"
        "\"ring_full_ms\":%.3f,\"acquire_ms\":%.3f,\"render_busy_ms\":%.3f,\"render_idle_ms\":%.3f,"
        "\"ring_high_water\":%llu,\"recent_acquires\":[",
        int(s_rth_on), st.held, st.max_frames, ull(st.records), ull(st.bytes), ull(st.frames_produced),
        ull(st.frames_consumed), ull(s_rth_presents), ull(s_rth_presents_stale), ull(st.acquires), ull(st.releases),
        ull(st.oversize), ull(st.backpressure_waits), double(st.backpressure_ns) / 1e6, ull(st.ring_full_waits),
        double(st.ring_full_ns) / 1e6, double(st.acquire_ns) / 1e6, double(st.render_busy_ns) / 1e6,
        double(st.render_idle_ns) / 1e6, ull(st.ring_high_water)));
    RtAcquireEvent ev[16];
    const int n = rt_acquire_events(ev, 16);
    for (int i = 0; i < n; ++i) {
        if (!room() || buf[0] == '\0')
            break;
        put(std::snprintf(at(), left(), "%s{\"frame\":%llu,\"wait_us\":%.1f,\"reason\":\"%s\"}", i ? "," : "",
                          ull(ev[i].frame), double(ev[i].wait_ns) / 1e3, ev[i].reason));
    }
    // Closes the recent_acquires array opened in the first piece; the comma leads on to the
    // present thread's members.
    if (room() && buf[0] != '\0')
        put(std::snprintf(at(), left(), "],"));
    if (room() && buf[0] != '\0')
        put(gl_renderer_present_thread_json(at(), left()));
    return int(total);
}

// Kept apart from the executor's switch so that a triangle can be drawn from a payload alone,
// without its record header. Other ops draw nothing.
void rth_draw_triangle_op(uint16_t op, const void* p)
{
    using rth::u16;
    using rth::word;
    switch (op) {
    case 9: glb_draw_flat_triangle(word(p, 0), word(p, 1), word(p, 2), word(p, 3), word(p, 4), word(p, 5), u16(p, 6)); break;
    case 10:
        glb_draw_gouraud_triangle(word(p, 0), word(p, 1), u16(p, 2), word(p, 3), word(p, 4), u16(p, 5), word(p, 6),
                                  word(p, 7), u16(p, 8));
        break;
    case 11:
        glb_draw_textured_triangle(word(p, 0), word(p, 1), word(p, 2), word(p, 3), word(p, 4), word(p, 5), word(p, 6),
                                   word(p, 7), word(p, 8), word(p, 9), word(p, 10), word(p, 11), u16(p, 12),
                                   u16(p, 13), u16(p, 14));
        break;
    case 12:
        // Five words per vertex, the fifth (4, 9 and 14) passed as unsigned 32 bits; words 15 to
        // 18 apply to the whole triangle.
        glb_draw_shaded_textured_triangle(word(p, 0), word(p, 1), word(p, 2), word(p, 3), uint32_t(word(p, 4)),
                                          word(p, 5), word(p, 6), word(p, 7), word(p, 8), uint32_t(word(p, 9)),
                                          word(p, 10), word(p, 11), word(p, 12), word(p, 13), uint32_t(word(p, 14)),
                                          u16(p, 15), u16(p, 16), u16(p, 17), word(p, 18));
        break;
    default: break;
    }
}

namespace {

// The GPU takes the OpenGL table, the enhanced triangle path, texture banks and frame generation
// from here.
[[maybe_unused]] const bool s_gpu_upcalls_filled = [] {
    // Filled by position, so the entries must keep the field order of PsxRendererUpcalls; swapping
    // two of the same type would still compile.
    const PsxRendererUpcalls upcalls = {gl_backend_get,
                                        vk_backend_get,
                                        gl_renderer_render_thread_sync,
                                        gl_renderer_note_wide_triangle_recovery,
                                        gl_renderer_pgxp_render_wanted,
                                        gl_renderer_projective_supported,
                                        gl_renderer_draw_projected_triangle,
                                        gl_renderer_texture_banks_supported,
                                        gl_renderer_select_texture_bank,
                                        gl_renderer_select_texture_bank_live_clut,
                                        gl_renderer_frame_generation,
                                        gl_renderer_fg_source};
    psx_gpu_set_renderer_upcalls(&upcalls);
    return true;
}();

}  // namespace
