// Dynamic resolution: changes the internal scale while the game runs, up to the scale the surfaces
// had when it was set up. A step keeps the displayed area and the drawing area sharp by block-
// rescaling them from the old surface, rebuilds everything else from a 1x copy by pixel
// replication, rescales the native-wide surfaces, then switches the scale-dependent constants and
// invalidates what depended on the old scale. Steps are applied on the thread that owns the context:
// at once, after the next present, or in order on the render thread (op 36).
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "gl_rth.h"
#include "gl_state.h"
#include "pass_state.h"
#include "psx/env_switch.h"
#include "psx/gl_dynres.h"
#include "psx/gl_renderer_test.h"
#include "psx/gpu.h"
#include "psx/gpu_widescreen.h"
#include "psx/host_clock.h"
#include "psx/sw_renderer.h"

// Every scale change ends up in dyn_apply, which needs the GL context, a live pipeline and a
// non-zero s_alloc_scale, the ceiling that dyn_resources success unlocks. Requests reach it by
// three routes: s_dyn_pending picked up by dyn_after_present, a direct call, or a record written
// by dyn_record_step and replayed by dyn_exec_record. Inside a step the order is fixed: copy and
// save from the old surface, replace it, seed it, lay the saved rectangles on top, convert the
// wide slots, and then switch the scale. Alongside this the code keeps step statistics under a
// spin lock and a timing ledger of atomic counters for other threads to read.
int s_dyn_on = 0;
// Zero means no step is waiting; otherwise it holds the scale to apply after the next present. A
// later request overwrites it, so several requests between two presents lead to one step.
int s_dyn_pending = 0;
// Non-zero just while dyn_exec_record runs. Outside that window a step on the render thread keeps
// no display rectangle, only the drawing area.
uint8_t s_dyn_rth_disp_valid = 0;
// Disabled flag, x, y, width and height of the display, as recorded with the step.
int s_dyn_rth_disp[5] = {};
uint64_t s_dyn_last_swap_ticks = 0;

namespace {

// -1 until the environment switch has been read, then 0 or 1 for the rest of the run.
int s_dyn_timing = -1;
// The host timing ledger: idle, pass, blended present, swap ticks; blended presents, swaps. Written
// by the context owner and read from the emulator thread word by word.
enum LedgerWord { kLedgerIdle, kLedgerPass, kLedgerBlend, kLedgerSwap, kLedgerBlendCount, kLedgerSwapCount };
// Indexed by LedgerWord, so the array size and the enum have to change together. Each word is
// atomic by itself, but a reader may catch a new tick total with the count that belongs to the
// previous event.
std::atomic<uint64_t> s_dyn_ledger[6] = {};
std::atomic<uint8_t> s_dyn_stats_lock{0};
DynresStats s_dyn_stats = {};

GLuint s_dyn_tl_prog = 0, s_dyn_seed_prog = 0, s_dyn_rs_prog = 0;
// Holds VRAM at 1024x512 whatever the scale is, so it is made once and serves every step.
GLuint s_dyn_tl_tex = 0, s_dyn_tl_fbo = 0;
GLint s_dyn_tl_uHr = -1, s_dyn_tl_uS = -1, s_dyn_seed_uSrc = -1, s_dyn_seed_uS = -1, s_dyn_rs_uSrc = -1,
      s_dyn_rs_uOld = -1, s_dyn_rs_uNew = -1, s_dyn_rs_uOff = -1, s_dyn_rs_uSrcOff = -1;

// Every VRAM pixel takes the high-resolution texel at its top-left sample.
constexpr const char* kCopyFs = R"(#version 330 core
uniform sampler2D u_hr;
uniform int u_s;
out vec4 frag;
void main() {
    frag = texelFetch(u_hr, ivec2(gl_FragCoord.xy) * u_s, 0);
}
)";

// Every texel of the new surface repeats its VRAM pixel.
constexpr const char* kSeedFs = R"(#version 330 core
uniform sampler2D u_src;
uniform int u_s;
out vec4 frag;
void main() {
    frag = texelFetch(u_src, ivec2(gl_FragCoord.xy) / u_s, 0);
}
)";

// Each VRAM pixel's new block samples its old block at the proportional position, so texels stay
// aligned to VRAM pixels in both directions.
constexpr const char* kRescaleFs = R"(#version 330 core
uniform sampler2D u_src;
uniform int u_old;
uniform int u_new;
uniform ivec2 u_off;
uniform ivec2 u_src_off;
out vec4 frag;
void main() {
    ivec2 d = ivec2(gl_FragCoord.xy) - u_off;
    ivec2 b = d / u_new;
    ivec2 r = d - b * u_new;
    frag = texelFetch(u_src, u_src_off + b * u_old + (r * u_old) / u_new, 0);
}
)";

// Band height in VRAM rows. It bounds the scratch needed by the in-place path: 64 rows at scale 4
// take 256 texels of height instead of 2048 for the full 512 rows.
constexpr int kBandRows = 64;

// Scoped spin lock around s_dyn_stats. It is not recursive: count() takes it too, so calling
// count() while a StatsLock is alive would spin forever. Keep the guarded sections down to a few
// assignments, because a waiting thread burns CPU.
struct StatsLock {
    StatsLock()
    {
        while (s_dyn_stats_lock.exchange(1, std::memory_order_acquire) != 0) {
        }
    }
    ~StatsLock() { s_dyn_stats_lock.store(0, std::memory_order_release); }
    StatsLock(const StatsLock&) = delete;
    StatsLock& operator=(const StatsLock&) = delete;
};

bool pipeline_up(void) { return s_ctx && s_raster_ok == 1; }

// The emulator side while the render thread records: the render thread owns the context.
bool recording_side(void) { return s_rth_on == 1 && !rt_on_render_thread() && !rt_held(); }

// Takes a pointer to member so that one locked increment serves every counter, for example
// count(&DynresStats::refused).
void count(uint64_t DynresStats::*field)
{
    StatsLock lock;
    ++(s_dyn_stats.*field);
}

// The first call latches the answer in s_dyn_timing. stage_mark reads that variable directly, so
// dyn_apply calls this before its first mark even though it ignores the result.
bool timing_on(void)
{
    static PsxEnvSwitch sw{"PSX_DYNRES_TIMING", psx_env_rule_on_when_set};
    if (s_dyn_timing < 0)
        s_dyn_timing = psx_env_get(&sw) ? 1 : 0;
    return s_dyn_timing == 1;
}

// Stage boundary: with timing on the GPU is drained so the stage times mean something.
uint64_t stage_mark(void)
{
    if (s_dyn_timing == 1)
        glFinish();
    return host_clock_ns();
}

double ms_between(uint64_t a, uint64_t b) { return double(b - a) / 1e6; }

// The step's draws must store raw texels, alpha included, so blending, tests and colour masks left
// by game drawing are cleared. The scissor matters for the blits as well, since glBlitFramebuffer
// honours it.
void draw_state_plain(void)
{
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_DEPTH_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

// Draws three vertices with no attributes; positions come from the vertex shader. The caller binds
// the program, viewport and target first and points the sampler at unit 0. The program is unbound
// afterwards, so the next draw has to bind its own again, while src stays bound to unit 0.
void draw_full(GLuint src)
{
    p_glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, src);
    p_glBindVertexArray(s_empty_vao);
    gl_draw_arrays(GL_TRIANGLES, 0, 3);
    p_glBindVertexArray(0);
    p_glUseProgram(0);
}

struct KeptRect {
    int x, y, w, h;
};

// The display rectangle (from the step record on the render thread) and the drawing area unless it
// lies inside the display; clipped to VRAM, empty ones dropped.
int rects_to_keep(KeptRect out[2])
{
    int n = 0;
    // Works in 64 bits so that extreme register values cannot overflow while clipping. An x of -16
    // with width 320 becomes x 0, width 304; an x of 800 with width 320 is cut to 224.
    const auto add = [&](int64_t x, int64_t y, int64_t w, int64_t h) {
        if (x < 0) {
            w += x;
            x = 0;
        }
        if (y < 0) {
            h += y;
            y = 0;
        }
        w = std::min<int64_t>(w, 1024 - x);
        h = std::min<int64_t>(h, 512 - y);
        if (w > 0 && h > 0)
            out[n++] = KeptRect{int(x), int(y), int(w), int(h)};
    };
    bool disp_ok = false;
    int64_t dx = 0, dy = 0, dw = 0, dh = 0;
    // The render thread runs behind the emulator, so it uses the display as it was when the step
    // was recorded instead of asking the GPU for the current one.
    if (rt_on_render_thread()) {
        disp_ok = s_dyn_rth_disp_valid && s_dyn_rth_disp[0] == 0;
        dx = s_dyn_rth_disp[1];
        dy = s_dyn_rth_disp[2];
        dw = s_dyn_rth_disp[3];
        dh = s_dyn_rth_disp[4];
    } else {
        GpuDisplayInfo di = {};
        gpu_get_display_info(&di);
        disp_ok = di.disabled == 0;
        dx = di.display_x;
        dy = di.display_y;
        dw = di.width;
        dh = di.height;
    }
    disp_ok = disp_ok && dw > 0 && dh > 0;
    // The drawing area has inclusive corners, hence the + 1 below. The initial values describe an
    // empty area, which area_ok rejects.
    int x1 = 0, y1 = 0, x2 = -1, y2 = -1;
    sw_get_draw_area(&x1, &y1, &x2, &y2);
    const bool area_ok = x2 >= x1 && y2 >= y1;
    if (disp_ok)
        add(dx, dy, dw, dh);
    // Tested against the unclipped display. A drawing area that only partly overlaps it is kept
    // whole as a second rectangle; the shared texels are then saved twice with the same content,
    // which does no harm.
    const bool inside = disp_ok && x1 >= dx && y1 >= dy && int64_t(x2) + 1 <= dx + dw && int64_t(y2) + 1 <= dy + dh;
    if (area_ok && !inside)
        add(x1, y1, int64_t(x2) - x1 + 1, int64_t(y2) - y1 + 1);
    return n;
}

// Saves the kept rectangles side by side into the scratch at the old scale, as many as fit the
// GPU limit; returns how many were saved.
int save_rects(KeptRect* r, int n, int old)
{
    int kept = 0;
    int64_t total_w = 0, max_h = 0;
    for (int i = 0; i < n; ++i) {
        const int64_t w = int64_t(r[i].w) * old, h = int64_t(r[i].h) * old;
        const int64_t tw = total_w + w, th = std::max(max_h, h);
        // A rectangle that would push the row past the GPU limit is skipped and a later, smaller
        // one may still fit. Skipped areas are not lost: they come back from the 1x copy, at lower
        // sharpness.
        if (s_gl_max_dim > 0 && (tw > s_gl_max_dim || th > s_gl_max_dim))
            continue;
        total_w = tw;
        max_h = th;
        // Compacts the array in place, so after the call r[0..kept) matches the left-to-right
        // order in the scratch. dyn_apply relies on that order to find each rectangle again.
        r[kept++] = r[i];
    }
    if (kept == 0)
        return 0;
    // Without a scratch nothing is kept and the step still goes ahead, with the whole surface
    // rebuilt from the 1x copy.
    if (!stage_tex_grow(s_scratch_tex, &s_scratch_w, &s_scratch_h, int(total_w), int(max_h), "copy/stencil scratch",
                        &s_scratch_refused_logged))
        return 0;
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_scratch_fbo);
    draw_state_plain();
    int rx = 0;
    for (int i = 0; i < kept; ++i) {
        const int w = r[i].w * old, h = r[i].h * old;
        p_glBlitFramebuffer(r[i].x * old, r[i].y * old, r[i].x * old + w, r[i].y * old + h, rx, 0, rx + w, h,
                            GL_COLOR_BUFFER_BIT, GL_NEAREST);
        rx += w;
    }
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    return kept;
}

// A half-open column range [c0, c1) in unscaled wide pixels.
struct Span {
    int c0, c1;
};

// The wide columns to rescale: only the margins when the centre is redrawn from the full-VRAM
// surface at every present anyway.
int wide_spans(Span out[2])
{
    const int off = g_wide_off;
    const bool rth = rt_on_render_thread() != 0;
    const int vp_w = rth ? s_rths_vp_w : gpu_ws_netplay_local_viewport_width();
    const bool bg_full = rth ? s_rths_bg_full != 0 : gpu_ws_background_requires_full_composite() != 0;
    // With a width of 426 and an offset of 53, the spans are [0, 53) and [373, 426), leaving out
    // the 320 centre columns. Any condition that makes the centre matter falls through to the
    // single full-width span.
    if (s_wide_fast && vp_w <= 0 && !bg_full && !s_wide_view_enabled && off > 0 && g_wide_w - 2 * off > 0) {
        out[0] = Span{0, off};
        out[1] = Span{g_wide_w - off, g_wide_w};
        return 2;
    }
    out[0] = Span{0, g_wide_w};
    return 1;
}

// Rescales a slot that could not be reallocated but is large enough, in bands of rows through the
// scratch: top to bottom when shrinking and bottom to top when growing, so that no band overwrites
// rows still to be read.
void wide_rescale_in_place(int slot, const Span* spans, int nspans, int y0, int y1, int old, int nw)
{
    // A texture cannot be sampled while it is being drawn to, so each band is copied out first and
    // rescaled back from the copy.
    if (!stage_tex_grow(s_scratch_tex, &s_scratch_w, &s_scratch_h, g_wide_w * old, kBandRows * old,
                        "copy/stencil scratch", &s_scratch_refused_logged))
        return;
    const int bands = (y1 - y0 + kBandRows - 1) / kBandRows;
    for (int k = 0; k < bands; ++k) {
        // For rows 0 to 240 there are four bands, the last 48 rows high. Shrinking from 4 to 2,
        // band 1 reads texel rows 256 to 511 and writes 128 to 255, which were already consumed.
        // Growing from 2 to 4, band 1 reads 128 to 255 and writes 256 to 511, which bands 2 and 3
        // must have read before.
        const int b = nw < old ? k : bands - 1 - k;
        const int by = y0 + b * kBandRows, rows = std::min(kBandRows, y1 - by);
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_wide_fbo[slot]);
        p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_scratch_fbo);
        draw_state_plain();
        p_glBlitFramebuffer(0, by * old, g_wide_w * old, (by + rows) * old, 0, 0, g_wide_w * old, rows * old,
                            GL_COLOR_BUFFER_BIT, GL_NEAREST);
        p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
        for (int i = 0; i < nspans; ++i)
            if (spans[i].c1 > spans[i].c0)
                dyn_rescale_rect(s_scratch_tex, spans[i].c0 * old, 0, old, s_wide_fbo[slot], spans[i].c0, by,
                                 spans[i].c1 - spans[i].c0, rows, nw);
    }
}

// g_wide_cur carries a framebuffer name cast to a pointer, so it is compared and cleared before
// the name is deleted; otherwise it would go on naming a deleted framebuffer.
void drop_wide_slot(int i)
{
    if (g_wide_cur && GLuint(uintptr_t(g_wide_cur)) == s_wide_fbo[i])
        g_wide_cur = nullptr;
    delete_surface(&s_wide_tex[i], &s_wide_rb[i], &s_wide_fbo[i]);
    s_wide_base[i] = -1;
    s_wide_as[i] = 0;
}

void step_wide(int old, int nw)
{
    if (g_wide_w <= 0)
        return;
    hiw_flush_queue();
    Span spans[2];
    const int nspans = wide_spans(spans);
    for (int i = 0; i < 4; ++i) {
        if (!s_wide_fbo[i])
            continue;
        int y0 = s_dyn_wide_y0[i], y1 = s_dyn_wide_y1[i];
        // An empty recorded row range is treated as unknown and the full 512 rows are converted.
        if (y0 >= y1) {
            y0 = 0;
            y1 = 512;
        }
        GLuint tex = 0, rb = 0, fbo = 0;
        // Three outcomes: a new surface at the new scale; the slot dropped because its existing
        // storage is too small for nw; or the larger existing storage reused in place.
        if (wide_alloc_surface(nw, &tex, &rb, &fbo)) {
            for (int k = 0; k < nspans; ++k)
                if (spans[k].c1 > spans[k].c0)
                    dyn_rescale_rect(s_wide_tex[i], spans[k].c0 * old, y0 * old, old, fbo, spans[k].c0, y0,
                                     spans[k].c1 - spans[k].c0, y1 - y0, nw);
            // The current target has to follow the slot to its new framebuffer, and the comparison
            // needs the old name, so this comes before delete_surface.
            if (g_wide_cur && GLuint(uintptr_t(g_wide_cur)) == s_wide_fbo[i])
                g_wide_cur = reinterpret_cast<void*>(uintptr_t(fbo));
            delete_surface(&s_wide_tex[i], &s_wide_rb[i], &s_wide_fbo[i]);
            s_wide_tex[i] = tex;
            s_wide_rb[i] = rb;
            s_wide_fbo[i] = fbo;
            s_wide_as[i] = nw;
            count(&DynresStats::wide_reallocs);
        } else if (s_wide_as[i] < nw) {
            drop_wide_slot(i);
            continue;
        } else {
            wide_rescale_in_place(i, spans, nspans, y0, y1, old, nw);
        }
        // Marks the full slot, not just the spans and rows that were rescaled. A dropped slot
        // skips this through the continue above.
        wst_add(i, 0, 0, g_wide_w, 512);
    }
}

// Returns memory after a step down: the scratch never stays larger than the new scale needs.
void trim_scratch(int nw)
{
    // The target is 1024x512 at scale 1 and 2048x1024 at scale 2. From scale 3 on each side is
    // capped at 2048, giving 2048x1536 at 3 and 2048x2048 at 4. Larger needs are met again by
    // stage_tex_grow.
    int tw = 1024 * nw, th = 512 * nw;
    if (nw >= 3) {
        tw = std::min(tw, 2048);
        th = std::min(th, 2048);
    }
    if (s_scratch_w <= tw && s_scratch_h <= th)
        return;
    // Old errors are drained so that the glGetError below speaks for this allocation alone. The
    // recorded size changes only on success. Reallocating discards the contents, so the call has
    // to come after the rectangles and wide slots have been read back from the scratch.
    gl_drain_errors();
    p_glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, s_scratch_tex);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, tw, th, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    if (glGetError() == GL_NO_ERROR) {
        s_scratch_w = tw;
        s_scratch_h = th;
    }
    glBindTexture(GL_TEXTURE_2D, 0);
}

void switch_scale(int nw)
{
    s_out_scale = s_hr_scale = nw;
    // Half a target pixel measured in VRAM pixels, less 1/64: 0.484375 at scale 1, 0.234375 at 2
    // and 0.109375 at 4.
    s_shift_hi = s_shift_hr = 0.5f / float(nw) - 0.015625f;
    p_glUseProgram(s_geo_prog);
    p_glUniform1f(s_geo_uShift, s_shift_hr);
    // Uniform values belong to a program, so each one that uses the shift is bound and updated in
    // turn. A texture program that cannot be bound is passed over.
    for (int plain = 1; plain >= 0; --plain) {
        if (tex_program_use(plain))
            p_glUniform1f(s_uShift, s_shift_hr);
    }
    p_glUseProgram(s_blit_prog);
    p_glUniform1f(s_uBlitShift, s_shift_hr);
    p_glUseProgram(0);
}

void invalidate_after_step(void)
{
    // The stencil was built at the old scale, so all of VRAM is declared stale. The corners are
    // inclusive, which is why they end at 1023 and 511.
    s_stencil_valid = 0;
    if (s_stencil_stale.valid)
        rect_grow(&s_stencil_stale, 0, 0, 1023, 511);
    else
        s_stencil_stale = GlRect{0, 0, 1023, 511, 1};
    if (s_mask_check)
        rebuild_mask_stencils();
    // Sets every dirty bit, so nothing presented earlier counts as up to date.
    for (uint64_t& w : s_present_dirty)
        w = ~0ull;
}

}  // namespace

// --- step resources ------------------------------------------------------------------------------------

int dyn_resources(void)
{
    // Programs already built are kept, which makes the function cheap to call again and lets a
    // retry after a failure build just what is missing.
    const auto build = [](GLuint* prog, const char* fs) {
        if (!*prog)
            *prog = build_program_ex(gl_screen_vs(), fs, 0);
        return *prog != 0;
    };
    if (!build(&s_dyn_tl_prog, kCopyFs) || !build(&s_dyn_seed_prog, kSeedFs) || !build(&s_dyn_rs_prog, kRescaleFs))
        return 0;
    s_dyn_tl_uHr = p_glGetUniformLocation(s_dyn_tl_prog, "u_hr");
    s_dyn_tl_uS = p_glGetUniformLocation(s_dyn_tl_prog, "u_s");
    s_dyn_seed_uSrc = p_glGetUniformLocation(s_dyn_seed_prog, "u_src");
    s_dyn_seed_uS = p_glGetUniformLocation(s_dyn_seed_prog, "u_s");
    s_dyn_rs_uSrc = p_glGetUniformLocation(s_dyn_rs_prog, "u_src");
    s_dyn_rs_uOld = p_glGetUniformLocation(s_dyn_rs_prog, "u_old");
    s_dyn_rs_uNew = p_glGetUniformLocation(s_dyn_rs_prog, "u_new");
    s_dyn_rs_uOff = p_glGetUniformLocation(s_dyn_rs_prog, "u_off");
    s_dyn_rs_uSrcOff = p_glGetUniformLocation(s_dyn_rs_prog, "u_src_off");
    if (s_dyn_tl_tex)
        return 1;
    s_dyn_tl_tex = make_tex(GL_RGBA8, 1024, 512, GL_RGBA, GL_UNSIGNED_BYTE);
    p_glGenFramebuffers(1, &s_dyn_tl_fbo);
    p_glBindFramebuffer(GL_FRAMEBUFFER, s_dyn_tl_fbo);
    p_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s_dyn_tl_tex, 0);
    const GLenum status = p_glCheckFramebufferStatus(GL_FRAMEBUFFER);
    // On failure the texture and framebuffer are released and zeroed so that a later call starts
    // them afresh; the finished programs stay. A return of 0 leaves the caller's s_alloc_scale
    // alone, and with it at 0 steps are refused.
    if (status != GL_FRAMEBUFFER_COMPLETE || !s_dyn_tl_tex) {
        std::printf("velmora: GL FBO incomplete (0x%X)\n", unsigned(status));
        std::fflush(stdout);
        p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
        p_glDeleteFramebuffers(1, &s_dyn_tl_fbo);
        glDeleteTextures(1, &s_dyn_tl_tex);
        s_dyn_tl_fbo = s_dyn_tl_tex = 0;
        return 0;
    }
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return 1;
}

void dyn_setup_at_init(void)
{
    // Zero blocks every step until setup succeeds. A starting scale of 1 leaves no lower level to
    // step to, so it stays zero there.
    s_alloc_scale = 0;
    if (!s_dyn_on || s_hiw || s_cpu_auth_dual || s_hr_scale <= 1)
        return;
    if (dyn_resources()) {
        s_alloc_scale = s_hr_scale;
        std::printf("velmora: GL dynamic resolution: levels 1x..%dx (surfaces allocated at the level, ceiling %dx)\n",
                    s_alloc_scale, s_alloc_scale);
    } else {
        std::printf("velmora: GL dynamic resolution unavailable (step resources failed); the scale stays %dx\n",
                    s_hr_scale);
    }
    std::fflush(stdout);
}

void dyn_forget(void)
{
    // Clears the names without deleting any GL object, so the next dyn_resources call builds
    // everything anew. s_dyn_on survives, which lets dyn_setup_at_init enable the feature again,
    // as do the statistics.
    s_dyn_tl_prog = s_dyn_seed_prog = s_dyn_rs_prog = 0;
    s_dyn_tl_tex = s_dyn_tl_fbo = 0;
    s_dyn_pending = 0;
    s_dyn_rth_disp_valid = 0;
    s_alloc_scale = 0;
}

// --- the step ------------------------------------------------------------------------------------------

void dyn_rescale_rect(GLuint src_tex, int src_x, int src_y, int old_scale, GLuint dst_fbo, int x, int y, int w, int h,
                      int new_scale)
{
    // The source offset is in texels of the source texture, while x, y, w and h are in pixels of
    // the unscaled destination. The viewport confines the draw to the target block area, so texels
    // outside it keep their content.
    p_glBindFramebuffer(GL_FRAMEBUFFER, dst_fbo);
    glViewport(x * new_scale, y * new_scale, w * new_scale, h * new_scale);
    draw_state_plain();
    p_glUseProgram(s_dyn_rs_prog);
    p_glUniform1i(s_dyn_rs_uSrc, 0);
    p_glUniform1i(s_dyn_rs_uOld, old_scale);
    p_glUniform1i(s_dyn_rs_uNew, new_scale);
    // The shader subtracts this offset to count blocks from the rectangle's corner. Going from 4
    // to 2, positions 0 and 1 in a block read old texels 0 and 2; going from 2 to 3, positions 0,
    // 1 and 2 read 0, 0 and 1.
    p_glUniform2i(s_dyn_rs_uOff, x * new_scale, y * new_scale);
    p_glUniform2i(s_dyn_rs_uSrcOff, src_x, src_y);
    draw_full(src_tex);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Returns 1 when the clamped level is in effect and 0 when the step was refused or put off. A 0
// with s_dyn_pending set means it will be tried again after a present; a refusal is not retried by
// itself.
int dyn_apply(int level)
{
    if (!s_alloc_scale || !pipeline_up() || s_hiw) {
        count(&DynresStats::refused);
        return 0;
    }
    const int nw = std::clamp(level, 1, s_alloc_scale), old = s_hr_scale;
    if (nw == old)
        return 1;
    // Replacing the surface in the middle of a pass would pull the target from under it, so the
    // level is parked instead.
    if (s_pass_active) {
        s_dyn_pending = nw;
        count(&DynresStats::deferred);
        return 0;
    }
    timing_on();
    const uint64_t t0 = host_clock_ns();

    // Queued draws and uploads go out while the old surface and scale are still current, ahead of
    // the copy that everything else is rebuilt from.
    flush_batches(kSiteDynres);
    flush_cpu_upload();
    pack_flush();
    const uint64_t t1 = stage_mark();

    // Everything outside the kept rectangles comes back from this 1x copy.
    p_glBindFramebuffer(GL_FRAMEBUFFER, s_dyn_tl_fbo);
    glViewport(0, 0, 1024, 512);
    draw_state_plain();
    p_glUseProgram(s_dyn_tl_prog);
    p_glUniform1i(s_dyn_tl_uHr, 0);
    p_glUniform1i(s_dyn_tl_uS, old);
    draw_full(s_hr_tex);
    KeptRect rects[2];
    // The rectangles have to be saved now: the next stage either deletes the old surface or
    // overwrites it.
    const int kept = save_rects(rects, rects_to_keep(rects), old);
    const uint64_t t2 = stage_mark();

    GLuint tex = 0, rb = 0, fbo = 0;
    // If allocation fails but the present storage is big enough for nw, that storage is reused and
    // s_hr_alloc keeps its larger value. If it is too small, the step ends here; the old surface
    // has only been read so far, so the old scale remains usable.
    if (hr_alloc_surface(nw, &tex, &rb, &fbo)) {
        delete_surface(&s_hr_tex, &s_hr_rb, &s_hr_fbo);
        s_hr_tex = tex;
        s_hr_rb = rb;
        s_hr_fbo = fbo;
        s_hr_alloc = nw;
        count(&DynresStats::hr_reallocs);
    } else if (nw > s_hr_alloc) {
        count(&DynresStats::refused);
        std::printf("velmora: dynamic resolution %dx -> %dx refused (the surface could not be allocated)\n", old, nw);
        std::fflush(stdout);
        reset_draw_state();
        return 0;
    }

    // The seed covers the entire new area with replicated pixels, so it must come before the sharp
    // rectangles, which would otherwise be painted over.
    p_glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
    glViewport(0, 0, 1024 * nw, 512 * nw);
    draw_state_plain();
    p_glUseProgram(s_dyn_seed_prog);
    p_glUniform1i(s_dyn_seed_uSrc, 0);
    p_glUniform1i(s_dyn_seed_uS, nw);
    draw_full(s_dyn_tl_tex);
    const uint64_t t3 = stage_mark();

    // rx retraces the layout made by save_rects: after a first rectangle 320 wide at old scale 4,
    // the second starts at texel 1280.
    for (int i = 0, rx = 0; i < kept; ++i) {
        dyn_rescale_rect(s_scratch_tex, rx, 0, old, s_hr_fbo, rects[i].x, rects[i].y, rects[i].w, rects[i].h, nw);
        rx += rects[i].w * old;
    }
    const uint64_t t4 = stage_mark();

    step_wide(old, nw);
    trim_scratch(nw);
    const uint64_t t5 = stage_mark();

    // The surfaces already hold content for nw at this point. The constants change before the
    // invalidation so that the mask stencils are rebuilt at the new scale.
    switch_scale(nw);
    invalidate_after_step();
    reset_draw_state();
    glBindTexture(GL_TEXTURE_2D, 0);

    const uint64_t t6 = host_clock_ns();
    {
        StatsLock lock;
        ++s_dyn_stats.steps;
        s_dyn_stats.last_from = old;
        s_dyn_stats.last_to = nw;
        s_dyn_stats.last_ms = ms_between(t0, t6);
        s_dyn_stats.last_prep_ms = ms_between(t0, t1);
        // Spans the 1x copy, the saving of rectangles and the reseed; the printed line splits this
        // at t2. With timing off the stages measure only the CPU time spent issuing commands.
        s_dyn_stats.last_seed_ms = ms_between(t1, t3);
        s_dyn_stats.last_rects_ms = ms_between(t3, t4);
        s_dyn_stats.last_wide_ms = ms_between(t4, t5);
        s_dyn_stats.rects = kept;
    }
    if (s_dyn_timing == 1) {
        std::printf("velmora: dynamic resolution %dx -> %dx in %.2f ms (drain %.2f, 1x+rects %.2f, reseed %.2f, "
                    "rects back %.2f, wide %.2f)\n",
                    old, nw, ms_between(t0, t6), ms_between(t0, t1), ms_between(t1, t2), ms_between(t2, t3),
                    ms_between(t3, t4), ms_between(t4, t5));
        std::fflush(stdout);
    }
    return 1;
}

// Returns 1 when the step is queued or the recorded scale already matches, and 0 when the caller
// has to carry on by the direct route. Both fallbacks that could not record call gl_rth_acquire
// first, so the caller does not go on as a recording thread would.
int dyn_record_step(int level)
{
    if (!recording_side())
        return 0;
    if (gpu_display_is_depth24()) {
        gl_rth_acquire("depth24");
        return 0;
    }
    // s_rthm_scale is the scale as of the last recorded step, which may be ahead of the s_hr_scale
    // that the render thread has reached.
    if (level == s_rthm_scale)
        return 1;
    GpuDisplayInfo di = {};
    gpu_get_display_info(&di);
    // The layout is shared with dyn_exec_record: word 0 is the level and words 1 to 5 fill
    // s_dyn_rth_disp in order. Change both ends together.
    const int32_t words[6] = {level, di.disabled ? 1 : 0, int32_t(di.display_x), int32_t(di.display_y),
                              int32_t(di.width), int32_t(di.height)};
    void* p = rt_cmd_begin(36, 0, sizeof words);
    if (!p) {
        gl_rth_acquire("dyn_step");
        return 0;
    }
    std::memcpy(p, words, sizeof words);
    rt_cmd_commit();
    s_rthm_scale = level;
    return 1;
}

void dyn_exec_record(const void* payload)
{
    int32_t words[6];
    std::memcpy(words, payload, sizeof words);
    s_dyn_rth_disp_valid = 1;
    std::memcpy(s_dyn_rth_disp, words + 1, sizeof s_dyn_rth_disp);
    dyn_apply(words[0]);
    s_dyn_rth_disp_valid = 0;
}

void dyn_after_present(void)
{
    if (s_dyn_pending == 0 || recording_side())
        return;
    const int level = s_dyn_pending;
    // Cleared before the call because dyn_apply may set it again when a pass is active; clearing
    // it afterwards would lose that deferred step.
    s_dyn_pending = 0;
    dyn_apply(level);
}

void dyn_ledger_note_pass(uint64_t ticks) { s_dyn_ledger[kLedgerPass].fetch_add(ticks, std::memory_order_relaxed); }
void dyn_ledger_note_idle(uint64_t ticks) { s_dyn_ledger[kLedgerIdle].fetch_add(ticks, std::memory_order_relaxed); }

void dyn_ledger_note_blend(uint64_t ticks)
{
    s_dyn_ledger[kLedgerBlend].fetch_add(ticks, std::memory_order_relaxed);
    s_dyn_ledger[kLedgerBlendCount].fetch_add(1, std::memory_order_relaxed);
}

void dyn_ledger_note_swap(uint64_t ticks)
{
    s_dyn_ledger[kLedgerSwap].fetch_add(ticks, std::memory_order_relaxed);
    s_dyn_ledger[kLedgerSwapCount].fetch_add(1, std::memory_order_relaxed);
    // Keeps the latest swap alone, next to the running total above.
    s_dyn_last_swap_ticks = ticks;
}

// --- interface -----------------------------------------------------------------------------------------

extern "C" int gl_renderer_set_dynamic_resolution(int on)
{
    // The code below may create GL objects and reads the live scale, so the context is taken over
    // first.
    if (s_ctx)
        gl_rth_acquire("set_dynamic_resolution");
    s_dyn_on = on != 0;
    // With no pipeline yet, the wish is only remembered for dyn_setup_at_init, and the result is
    // the 0 or 1 just stored instead of a ceiling.
    if (!pipeline_up())
        return s_dyn_on;
    if (s_dyn_on) {
        if (s_alloc_scale || s_hiw || s_cpu_auth_dual || s_hr_scale < 2)
            return s_alloc_scale;
        if (!dyn_resources())
            return 0;
        s_alloc_scale = s_hr_scale;
        return s_alloc_scale;
    }
    // Turning the feature off schedules a return to the full scale. s_alloc_scale has to stay set,
    // because dyn_apply would refuse that step without it; the ceiling query reports 0 from here
    // on through s_dyn_on.
    if (s_alloc_scale)
        s_dyn_pending = s_alloc_scale;
    return s_alloc_scale;
}

extern "C" int gl_renderer_dynamic_resolution_ceiling(void)
{
    if (!pipeline_up())
        return 0;
    return s_dyn_on ? s_alloc_scale : 0;
}

extern "C" int gl_renderer_request_internal_scale(int level)
{
    if (!s_alloc_scale || !pipeline_up())
        return 0;
    const int l = std::clamp(level, 1, s_alloc_scale);
    if (dyn_record_step(l))
        return 1;
    // Asking for the scale already in use cancels a waiting step. A return of 1 means accepted,
    // not yet applied.
    s_dyn_pending = l == s_hr_scale ? 0 : l;
    return 1;
}

extern "C" int gl_renderer_step_internal_scale_now(int level)
{
    if (!s_alloc_scale || !pipeline_up())
        return 0;
    const int l = std::max(std::min(level, s_alloc_scale), 1);
    if (dyn_record_step(l))
        return 1;
    // An older request must not undo this step at the next present. If a pass is active, dyn_apply
    // stores the level here again and the call returns 0, though the step still follows later. On
    // the recording route, 1 means queued.
    s_dyn_pending = 0;
    return dyn_apply(l) && s_hr_scale == l ? 1 : 0;
}

extern "C" void gl_renderer_dynres_stats(DynresStats* out)
{
    if (!out)
        return;
    {
        StatsLock lock;
        *out = s_dyn_stats;
    }
    // The live fields are filled in after the locked copy and overwrite whatever it held. While
    // recording, the level is the last one recorded, and pending reads 0 because steps then travel
    // in the command stream.
    const bool up = pipeline_up();
    out->level = !up ? 0 : recording_side() ? s_rthm_scale : s_hr_scale;
    out->ceiling = s_dyn_on && up ? s_alloc_scale : 0;
    out->pending = recording_side() ? 0 : s_dyn_pending;
    out->reserved = 0;
}

extern "C" void gl_renderer_host_ledger(HostLedger* out)
{
    if (!out)
        return;
    // The six loads are independent, so the result is not one consistent snapshot; differences
    // between two readings may be off by an event in progress.
    const auto word = [](LedgerWord w) { return s_dyn_ledger[w].load(std::memory_order_relaxed); };
    *out = HostLedger{word(kLedgerIdle),  word(kLedgerPass),       word(kLedgerBlend),
                      word(kLedgerSwap), word(kLedgerBlendCount), word(kLedgerSwapCount)};
}

// Lets a test drive the branch of dyn_apply that defers a step, without running a real pass.
extern "C" void gl_test_set_pass_active(int on) { s_pass_active = on != 0; }
