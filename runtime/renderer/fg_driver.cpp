// Frame-generation driver: on every new guest flip the executor hands the present here; when the
// pacing allows, the real frame is held in the hold surface and in-between frames, replayed from the
// recorded history at camera-placed positions, are shown by the render thread's tick before it.
// Render thread only, except the atomics and the entry points that take the render thread first.
#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fg_alloc.h"
#include "fg_history.h"
#include "gl_rth.h"
#include "gl_state.h"
#include "psx/fg_pacing.h"
#include "psx/gl_dynres.h"
#include "psx/gl_renderer.h"
#include "psx/hd_textures.h"
#include "psx/postfx.h"

// Guest vertical-blank rate that guest_interval divides by; gl_renderer_frame_gen_configure
// replaces it only with values above 1.
std::atomic<double> s_fg_guest_hz{59.94};
// Read and cleared in one exchange by fg_on_present, so several raises between two flips count as
// one late event.
std::atomic<int> s_fg_late{0};
// s_fg_n is the number of in-between frames planned and s_fg_k the next one to show, starting at
// 1. With n = 2 the ticks show k = 1 and k = 2, and k = 3 means that the real frame is due.
int s_fg_n = 0, s_fg_k = 0;
uint64_t s_fg_flushed = 0;
int s_fg_reproject = 0;
int s_fg_reprojected_now = 0;
int s_fg_presenting = 0;
uint64_t s_fg_flips = 0;
// Raised only while fg_build executes the real present.
int s_fg_capture_real = 0;

namespace {

// --- settings and inputs ---------------------------------------------------------------------------
int s_fg_force = 0;
std::atomic<double> s_fg_refresh_hz{0.0};
std::atomic<int> s_fg_flip_vb{1};
std::atomic<uint64_t> s_fg_hold_until{0};
// Holds a pointer, not a copy of the text, so whatever is stored must outlive the read; the stores
// in this driver use string literals. fg_on_present moves it to s_fg_hold_why, the copy that the
// JSON report prints.
std::atomic<const char*> s_fg_hold_reason{nullptr};
const char* s_fg_hold_why = nullptr;

// --- schedule ----------------------------------------------------------------------------------------
int s_fg_pending = 0;
// s_fg_t0 is the start of the current plan and s_fg_flip_ns its whole span; s_fg_step_ns is the
// spacing between shown frames and s_fg_due the time of the next one. s_fg_due survives from plan
// to plan, so that fg_build can continue an even cadence.
uint64_t s_fg_t0 = 0, s_fg_flip_ns = 0, s_fg_step_ns = 0, s_fg_due = 0, s_fg_bp_seen = 0, s_fg_last_gen_ns = 0;
int s_fg_last_n = 0;
int s_fg_last_dx = 0, s_fg_last_dy = 0, s_fg_vblanks = 0;
// 1 when the generated frame is drawn from the older slot's list, 0 when from the newer one.
// fg_build decides it and generated_frame must follow it, because the fitted camera belongs to
// that choice.
int s_fg_src_older = 0;
// Producer wait total (ns) at the previous present.
uint64_t s_fg_wait_seen = 0;

// --- control records ---------------------------------------------------------------------------------
FgBreaker s_fg_brk = {};
int s_fg_brk_init = 0;  // method flag + 1 of the breaker's values, 0 before the first
FgCostModel s_fg_cost = {};
int s_fg_cost_made = 0;
FgCeiling s_fg_ceil = {};
int s_fg_ceil_made = 0;

// --- costs ---------------------------------------------------------------------------------------------
double s_fg_fit_s = 0;
// Copy of the cost estimate for gl_renderer_frame_gen_real_share, which can then read it without
// touching the cost model itself.
std::atomic<double> s_fg_cost_ema_pub{0.0};
GLuint s_fg_q[4] = {};
uint64_t s_fg_q_cpu[4] = {};
// Head and tail of the query ring. They count up freely and are masked with 3 on use, so head -
// tail is the number in flight even after the counters wrap.
uint32_t s_fg_qh = 0, s_fg_qt = 0;
// -1 means not probed yet, 0 that the query functions are missing, 1 that the four queries exist.
int s_fg_qok = -1;

// --- surfaces ------------------------------------------------------------------------------------------
GLuint s_fg_hr_fbo = 0, s_fg_hr_tex = 0, s_fg_hr_rb = 0;
// Scale the surface was built at; 0 means none, which forces fg_surfaces_ensure to build it again.
int s_fg_hr_S = 0;
GLuint s_fg_w_fbo = 0, s_fg_w_tex = 0, s_fg_w_rb = 0;
int s_fg_w_S = 0, s_fg_w_w = 0;
GLuint s_fg_real_fbo = 0, s_fg_real_tex = 0;
int s_fg_real_w = 0, s_fg_real_h = 0;
// 1 while the hold surface contains a real frame that has not been shown yet. fg_present_real
// shows it once and clears this.
int s_fg_real_kept = 0;
// Private copy of the present's payload. Ticks run after fg_on_present has returned, and
// install_overlay needs the bytes for each generated frame.
uint8_t* s_fg_real_p = nullptr;
uint32_t s_fg_real_len = 0;
size_t s_fg_real_cap = 0;
uint16_t s_fg_real_op = 0;
// The vertex classes this driver allocated (s_fg_verts may point elsewhere meanwhile).
FgVertexClass* s_fg_verts_own = nullptr;

// --- counters --------------------------------------------------------------------------------------------
std::atomic<uint64_t> s_fg_generated{0};
std::atomic<uint64_t> s_fg_real_presents{0};
uint64_t s_fg_dups = 0, s_fg_skipped_plan = 0, s_fg_np_brk = 0, s_fg_np_stale = 0, s_fg_np_held = 0,
         s_fg_np_room = 0, s_fg_end_ahead = 0, s_fg_end_bp = 0, s_fg_end_phase = 0, s_fg_ignored_late = 0,
         s_fg_ignored_bp = 0, s_fg_rejected = 0, s_fg_skip_unplaced = 0;
const char* s_fg_reject_why = nullptr;
int s_fg_trip_late = 0, s_fg_trip_bp = 0, s_fg_trip_behind = 0, s_fg_last_slots = 0;
// Sequence counter around the two totals below: odd while drain_queries is changing them, even
// when they belong together.
std::atomic<int> s_fg_gen_cost_seq{0};
std::atomic<uint64_t> s_fg_gen_measured{0}, s_fg_gen_cost_ns{0};
double s_fg_gen_cpu_ms = 0, s_fg_gen_gpu_ms = 0, s_fg_last_match_ms = 0;
const char* s_fg_noplan_why = nullptr;
// Backing store for the one no-plan reason that is formatted; the other reasons are literals, so
// s_fg_noplan_why can point at either.
char s_fg_noplan_buf[96];

// Half a second. Trouble is blamed on frame generation only if a generated frame was shown within
// this time.
constexpr uint64_t kRecentNs = 500000000ull;
// Share of the guest interval that real and generated work may fill together; the rest is slack.
constexpr double kFraction = 0.85;

struct Present {
    int x, y, w, h, a, b;
};

// Seconds between two guest flips. At 59.94 Hz with a flip every 2 blanks this is 2 / 59.94, about
// 33.4 ms. The fallback rate keeps the division valid for a rate of 1 or less.
double guest_interval(void)
{
    const double hz = s_fg_guest_hz.load();
    return double(s_fg_flip_vb.load()) / (hz > 1.0 ? hz : 59.94);
}

double now_s(uint64_t ns) { return double(ns) * 1e-9; }

void breaker_ensure(void)
{
    // The stored value is the method plus 1, so 0 can mean never set up. A change of method makes
    // the comparison fail, and the breaker starts again with the other method's values.
    if (s_fg_brk_init == s_fg_reproject + 1)
        return;
    if (s_fg_reproject)
        fg_breaker_init(&s_fg_brk, 0.1, 1.0, 1.0);
    else
        fg_breaker_init(&s_fg_brk, 0.5, 8.0, 2.0);
    s_fg_brk_init = s_fg_reproject + 1;
}

FgCostModel* cost_model(void)
{
    if (!s_fg_cost_made) {
        fg_cost_init(&s_fg_cost, 2.0, 16.0);
        s_fg_cost_made = 1;
    }
    // Set on every call rather than at creation, so a change of method takes effect without
    // discarding the samples collected so far.
    s_fg_cost.clamp_outliers = s_fg_reproject;
    return &s_fg_cost;
}

FgCeiling* ceiling(void)
{
    if (!s_fg_ceil_made) {
        fg_ceiling_init(&s_fg_ceil, 15, 2.0);
        s_fg_ceil_made = 1;
    }
    return &s_fg_ceil;
}

void ceiling_trip(uint64_t now)
{
    // While a plan is running its own frame count is the one that proved too high; otherwise the
    // count of the last plan is reported.
    fg_ceiling_trip(ceiling(), s_fg_pending ? s_fg_n : s_fg_last_n, now_s(now));
}

// The two present ops lay out their payload differently. Op 31 carries the width; for the other op
// it is the wide surface less its two side extensions, for example 426 - 2 * 53 = 320, and the
// second trailing argument is fixed at 0.
Present present_args(uint16_t op, const void* p)
{
    using rth::word;
    if (op == 31)
        return Present{word(p, 11), word(p, 12), word(p, 13), word(p, 14), word(p, 15), word(p, 16)};
    int w = g_wide_w - 2 * g_wide_off;
    if (w < 1)
        w = 320;
    return Present{word(p, 11), word(p, 12), w, word(p, 13), word(p, 14), 0};
}

// Keeps a table of up to four display buffers, keyed by their origin. An exact match changes
// nothing, and a known origin with a new size is updated in place, so indices held elsewhere stay
// valid.
void note_buffer(const Present& r)
{
    for (int i = 0; i < s_fg_nbuf; ++i)
        if (s_fg_buf[i][0] == r.x && s_fg_buf[i][1] == r.y && s_fg_buf[i][2] == r.w && s_fg_buf[i][3] == r.h)
            return;
    for (int i = 0; i < s_fg_nbuf; ++i)
        if (s_fg_buf[i][0] == r.x && s_fg_buf[i][1] == r.y) {
            s_fg_buf[i][2] = r.w;
            s_fg_buf[i][3] = r.h;
            return;
        }
    if (s_fg_nbuf >= 4) {
        // The table is full: rows 1 to 3 slide down over row 0, the oldest entry. Since every
        // index shifts, the current buffer index is dropped rather than left pointing at a
        // different buffer.
        std::memmove(s_fg_buf[0], s_fg_buf[1], sizeof s_fg_buf[0] * 3);
        s_fg_nbuf = 3;
        s_fg_cur_buf = -1;
    }
    const int32_t entry[4] = {r.x, r.y, r.w, r.h};
    std::memcpy(s_fg_buf[s_fg_nbuf++], entry, sizeof entry);
}

// Producer waits on the render thread so far (ring full and frames ahead), ns.
uint64_t producer_wait_ns(void)
{
    RtStats st = {};
    rt_get_stats(&st);
    return st.backpressure_ns + st.ring_full_ns;
}

void publish_estimate(double estimate) { s_fg_cost_ema_pub.store(estimate); }

// Feeds finished timings to the cost model, oldest first, and stops at the first query whose
// result is not available, so it never waits for the GPU. s_fg_fit_s should be up to date before
// the call, as it is passed along with each sample.
void drain_queries(void)
{
    if (s_fg_qok <= 0)
        return;
    while (s_fg_qt != s_fg_qh) {
        const GLuint q = s_fg_q[s_fg_qt & 3];
        GLuint64 avail = 0;
        p_glGetQueryObjectui64v(q, GL_QUERY_RESULT_AVAILABLE, &avail);
        if (!avail)
            return;
        GLuint64 gpu = 0;
        p_glGetQueryObjectui64v(q, GL_QUERY_RESULT, &gpu);
        const uint64_t cpu = s_fg_q_cpu[s_fg_qt & 3];
        // CPU and GPU work overlap, so the slower of the two counts as the frame's cost: 3 ms of
        // CPU and 5 ms of GPU time give 5 ms.
        const double cost = double(std::max<uint64_t>(cpu, gpu)) * 1e-9;
        FgCostModel* c = cost_model();
        fg_cost_add(c, cost, s_fg_fit_s);
        publish_estimate(c->estimate);
        // Makes the counter odd before the totals change; the second increment below makes it even
        // again. Without the pair a reader could combine a new cost with an old sample count.
        s_fg_gen_cost_seq.fetch_add(1);
        s_fg_gen_cost_ns.fetch_add(uint64_t(cost * 1e9));
        s_fg_gen_measured.fetch_add(1);
        s_fg_gen_cost_seq.fetch_add(1);
        s_fg_gen_gpu_ms = double(gpu) * 1e-6;
        s_fg_gen_cpu_ms = double(cpu) * 1e-6;
        ++s_fg_qt;
    }
}

// Grows the vertex classes to n primitives; false when they cannot grow.
bool grow_classes(uint32_t n)
{
    if (s_fg_verts == s_fg_verts_own && s_fg_verts && n <= uint32_t(s_fg_verts_cap))
        return true;
    // Three entries are needed per primitive, so this bound keeps n * 3 within an int.
    if (n > uint32_t(INT32_MAX / 3))
        return false;
    // The old capacity counts only when s_fg_verts is this driver's own block; while it points
    // elsewhere, s_fg_verts_cap describes someone else's storage.
    const uint32_t want = std::max(n, s_fg_verts == s_fg_verts_own ? uint32_t(s_fg_verts_cap) : 0u);
    auto* v = static_cast<FgVertexClass*>(
        fg_realloc(s_fg_verts_own, size_t(std::max(want, 1u)) * 3 * sizeof(FgVertexClass)));
    if (!v)
        return false;
    s_fg_verts = s_fg_verts_own = v;
    s_fg_verts_cap = int(std::max(want, 1u));
    return true;
}

// Copies the payload into a buffer that grows but is reused between frames. If the growth fails,
// the earlier pointer and capacity stay as they were, and fg_build gives up the plan before
// anything has been presented.
bool keep_payload(uint16_t op, const void* p, uint32_t len)
{
    if (len > s_fg_real_cap) {
        auto* q = static_cast<uint8_t*>(fg_realloc(s_fg_real_p, len));
        if (!q)
            return false;
        s_fg_real_p = q;
        s_fg_real_cap = len;
    }
    if (len)
        std::memcpy(s_fg_real_p, p, len);
    s_fg_real_len = len;
    s_fg_real_op = op;
    return true;
}

// Index of the view with the most gathered sources (the first such), -1 without views.
int main_view(const FgCamFit& fit)
{
    int best = -1;
    for (uint32_t k = 0; k < fit.views && k < FG_MAX_VIEWS; ++k)
        if (best < 0 || fit.view[k].sources > fit.view[best].sources)
            best = int(k);
    return best;
}

void free_surfaces(void)
{
    delete_surface(&s_fg_hr_tex, &s_fg_hr_rb, &s_fg_hr_fbo);
    delete_surface(&s_fg_w_tex, &s_fg_w_rb, &s_fg_w_fbo);
    // The hold surface has no renderbuffer, so a dummy name fills that argument of delete_surface.
    GLuint none = 0;
    delete_surface(&s_fg_real_tex, &none, &s_fg_real_fbo);
    s_fg_hr_S = s_fg_w_S = s_fg_w_w = 0;
    s_fg_real_w = s_fg_real_h = 0;
    s_fg_real_kept = 0;
}

void window_size(int* w, int* h)
{
    *w = *h = 0;
    if (s_win)
        SDL_GetWindowSizeInPixels(s_win, w, h);
}

// Uncovered share of a reprojected frame: source-less depth-carrying triangles drawn after the first
// keyed one, over the largest view area of the fit.
double unplaced_share(const FgHistorySlot& n)
{
    double max_area = 0;
    for (uint32_t k = 0; k < s_fg_fit.views && k < FG_MAX_VIEWS; ++k) {
        const float* a = s_fg_fit.view[k].area;
        max_area = std::max(max_area, double(a[2] - a[0]) * double(a[3] - a[1]));
    }
    // Written as a negated comparison so that a missing view or an empty area returns 0 instead of
    // dividing by it.
    if (!(max_area > 0))
        return 0;
    double sum = 0;
    bool keyed = false;
    for (int32_t c = 0; c < n.count; ++c) {
        // Commands without a primitive, or with an index outside the list, are skipped; without
        // the mapping table the result is 0.
        const int32_t i = n.prim_of_cmd ? n.prim_of_cmd[c] : -1;
        if (i < 0 || uint32_t(i) >= n.prims.count)
            continue;
        const FgPrim& p = n.prims.items[i];
        if (p.src[0] || p.src[1] || p.src[2]) {
            // Triangles drawn before the first one with a source are left out of the sum, so the
            // order of the commands matters here.
            keyed = true;
            continue;
        }
        // A triangle carries depth when at least one of its vertices lies below 1; with all three
        // at 1 or more it is not counted.
        if (!keyed || !(p.depth[0] < 1 || p.depth[1] < 1 || p.depth[2] < 1))
            continue;
        const float bw = std::max({p.sx[0], p.sx[1], p.sx[2]}) - std::min({p.sx[0], p.sx[1], p.sx[2]});
        const float bh = std::max({p.sy[0], p.sy[1], p.sy[2]}) - std::min({p.sy[0], p.sy[1], p.sy[2]});
        // Small thin triangles are ignored. A bounding box of 100 by 10 is skipped, while 100 by
        // 50 counts, as does 200 by 10 because it is wider than 160.
        if (bw <= 160 && bh <= 120 && (bw < 24 || bh < 24))
            continue;
        // Half the absolute cross product of two edges, which is the area whatever the winding. A
        // right triangle of 60 by 60 gives 1800; over a view of 320 by 240 that is about 0.023,
        // just above the default limit of 0.02.
        sum += std::fabs(double(p.sy[2] - p.sy[0]) * double(p.sx[1] - p.sx[0]) -
                         double(p.sy[1] - p.sy[0]) * double(p.sx[2] - p.sx[0])) /
               2;
    }
    return sum / max_area;
}

// Limit on the uncovered share, read from the environment once at the first call, so later changes
// to the variable have no effect. An unset, empty, non-numeric or non-finite value gives 0.02.
double max_unplaced(void)
{
    static const double v = [] {
        const char* e = std::getenv("PSX_FG_MAX_UNPLACED");
        if (e && *e) {
            char* end = nullptr;
            const double d = std::strtod(e, &end);
            if (end != e && std::isfinite(d))
                return d;
        }
        return 0.02;
    }();
    return v;
}

// --- the generated frame -----------------------------------------------------------------------------

struct Saved {
    // Renderer state that drawing a generated frame disturbs. save_state and restore_state must
    // handle the same members: one that is saved but not restored would leak from the generated
    // frame into the real one.
    int32_t state[kFgStateWords];
    void* wide_cur;
    int pc, pq, pz;
    int depth_need_clear, depth_used, depth_need_reason;
    PgxpDepthTrack depth;
    GlRect pack_dirty, stencil_stale, cpu_dirty;
    int stencil_valid, gpu_dirty;
    uint64_t present_dirty[32];
    int wst[4];
    GLuint hr_tex, hr_fbo, hr_rb;
    GLuint w_fbo, w_tex, w_rb;
    int w_as;
};

// Must run before any surface handle or dirty marker is replaced. A negative wslot means that no
// wide surface takes part, and the wide members are then neither saved nor restored.
void save_state(Saved* s, int wslot)
{
    fg_state_read(s->state);
    s->wide_cur = g_wide_cur;
    s->pc = s_pc_valid;
    s->pq = s_pq_valid;
    s->pz = s_pz_valid;
    s->depth_need_clear = s_depth_need_clear;
    s->depth_used = s_depth_used;
    s->depth_need_reason = s_depth_need_reason;
    pgxp_depth_track_get(&s->depth);
    s->pack_dirty = s_pack_dirty;
    s->stencil_stale = s_stencil_stale;
    s->cpu_dirty = s_cpu_dirty;
    s->stencil_valid = s_stencil_valid;
    s->gpu_dirty = s_gpu_dirty;
    std::memcpy(s->present_dirty, s_present_dirty, sizeof s->present_dirty);
    if (wslot >= 0)
        wst_get(wslot, s->wst);
    s->hr_tex = s_hr_tex;
    s->hr_fbo = s_hr_fbo;
    s->hr_rb = s_hr_rb;
    if (wslot >= 0) {
        s->w_fbo = s_wide_fbo[wslot];
        s->w_tex = s_wide_tex[wslot];
        s->w_rb = s_wide_rb[wslot];
        s->w_as = s_wide_as[wslot];
    }
}

void restore_state(const Saved& s, int wslot)
{
    // The real surface handles go back first, so that the state applied further down refers to the
    // real surfaces again.
    s_hr_tex = s.hr_tex;
    s_hr_fbo = s.hr_fbo;
    s_hr_rb = s.hr_rb;
    if (wslot >= 0) {
        s_wide_fbo[wslot] = s.w_fbo;
        s_wide_tex[wslot] = s.w_tex;
        s_wide_rb[wslot] = s.w_rb;
        s_wide_as[wslot] = s.w_as;
        wst_set(wslot, s.wst);
    }
    s_pc_valid = s.pc;
    s_pq_valid = s.pq;
    s_pz_valid = s.pz;
    s_depth_need_clear = s.depth_need_clear;
    s_depth_used = s.depth_used;
    s_depth_need_reason = s.depth_need_reason;
    pgxp_depth_track_set(&s.depth);
    s_pack_dirty = s.pack_dirty;
    s_stencil_stale = s.stencil_stale;
    s_cpu_dirty = s.cpu_dirty;
    s_stencil_valid = s.stencil_valid;
    s_gpu_dirty = s.gpu_dirty;
    std::memcpy(s_present_dirty, s.present_dirty, sizeof s_present_dirty);
    fg_state_apply(s.state, int32_t(uint32_t(uintptr_t(s.wide_cur))));
    // fg_state_apply is followed by the same values for the software side, so both hold one state.
    // The word order is fixed by fg_state_read: 0-1 semi-transparency, 2-3 mask bits, 4-7 texture
    // window, 8-11 colour modulation, 12-15 draw area, 16-17 draw offset.
    const int32_t* st = s.state;
    sw_set_semi_transparency(st[0], st[1]);
    sw_set_mask_bits(st[2], st[3]);
    sw_set_draw_area(st[12], st[13], st[14], st[15]);
    sw_set_draw_offset(st[16], st[17]);
    sw_set_color_modulation(st[8], st[9], st[10], st[11]);
    // Packs four window fields of 5 bits each into one word. Values 1, 2, 3 and 4 become 1 + 64 +
    // 3072 + 131072 = 134208.
    sw_set_texture_window(uint32_t(st[4]) | uint32_t(st[5]) << 5 | uint32_t(st[6]) << 10 | uint32_t(st[7]) << 15);
    // The saved g_wide_cur stands for the real wide surface; fg_state_apply went through 32 bits.
    g_wide_cur = s.wide_cur;
}

// Copies each positive margin of every fitted view from the real frame into the generated one.
void margin_strips(const FgHistorySlot& S, const FgHistorySlot& N, GLuint src_fbo, GLuint dst_fbo, int wide, int scale)
{
    // The end row is computed in 64 bits before it is clamped to 512, so a large origin plus
    // height cannot overflow an int.
    const int s0 = std::max(S.display[1], 0), s1 = int(std::min<int64_t>(int64_t(S.display[1]) + S.display[3], 512));
    const int n0 = std::max(N.display[1], 0);
    // Views are fitted in display coordinates. On the wide surface column 0 lies wide_off to the
    // left of them, so the offset is added there; on the normal surface the display's own x is
    // added instead.
    const int woff = wide ? S.wide_off : 0;
    const int width = wide ? g_wide_w : S.display[2];
    const int xo = wide ? 0 : S.display[0];
    for (uint32_t k = 0; k < s_fg_fit.views && k < FG_MAX_VIEWS; ++k) {
        const float* a = s_fg_fit.view[k].area;
        const float* m = s_fg_margin[k];
        const int X0 = std::max(int(std::floor(a[0])) + woff, 0);
        // The right edge of a view is inclusive, hence the extra 1 to get an exclusive bound,
        // which is then limited to the surface width.
        const int X1 = std::min(int(std::ceil(a[2])) + woff + 1, width);
        const int Y0 = std::max(s0, S.display[1] + int(a[1]));
        const int Y1 = std::min(S.display[1] + int(a[3]) + 1, s1);
        if (X1 <= X0 || Y1 <= Y0)
            continue;
        const auto strip = [&](int x, int y, int w, int h) {
            p_glBindFramebuffer(GL_READ_FRAMEBUFFER, src_fbo);
            p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, dst_fbo);
            // The generated image is laid out on the source slot's rows, but the real pixels sit
            // on the newer slot's rows. With s0 = 0 and n0 = 240, a strip at row 10 is read from
            // row 250.
            const int sy = y + (n0 - s0);
            p_glBlitFramebuffer((xo + x) * scale, sy * scale, (xo + x + w) * scale, (sy + h) * scale, (xo + x) * scale,
                                y * scale, (xo + x + w) * scale, (y + h) * scale, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        };
        // Blits obey the scissor rectangle, so one left over from drawing would cut the strips.
        glDisable(GL_SCISSOR_TEST);
        // Rounds up and adds one pixel to overlap the seam, but never exceeds the view: a margin
        // of 2.3 gives 4 pixels, or fewer if the view is narrower.
        const auto thick = [](float v, int cap) { return std::min(int(std::ceil(v)) + 1, cap); };
        if (m[0] > 0)
            strip(X0, Y0, thick(m[0], X1 - X0), Y1 - Y0);
        if (m[2] > 0) {
            const int t = thick(m[2], X1 - X0);
            strip(X1 - t, Y0, t, Y1 - Y0);
        }
        if (m[1] > 0)
            strip(X0, Y0, X1 - X0, thick(m[1], Y1 - Y0));
        if (m[3] > 0) {
            const int t = thick(m[3], Y1 - Y0);
            strip(X0, Y1 - t, X1 - X0, t);
        }
    }
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Puts the kept payload of the real present in force for the generated frame; generated_frame
// clears the overlay again at its end. Payloads shorter than 80 bytes are not installed.
void install_overlay(void)
{
    if (s_fg_real_p && s_fg_real_len >= 80)
        rth_overlay_install(s_fg_real_p);
}

// Builds and shows generated frame s_fg_k at the phase.
void generated_frame(double phase, uint64_t now)
{
    rthf_pause();
    // Surfaces and reprojection resources are prepared before the timer starts, so that creating
    // them is not measured as part of this frame's cost.
    const int pb = s_fg_pb;
    if (pb >= 0)
        fg_surfaces_ensure(s_fg_l[pb].wide);
    if (s_fg_reproject)
        rp_resources();
    int query = 0;
    if (s_fg_qok < 0) {
        s_fg_qok = p_glGenQueries && p_glBeginQuery && p_glEndQuery && p_glGetQueryObjectui64v ? 1 : 0;
        if (s_fg_qok)
            p_glGenQueries(4, s_fg_q);
    }
    // With all four queries still in flight the frame is drawn without being timed; reusing one
    // would lose a result that drain_queries has yet to read.
    if (s_fg_qok > 0 && s_fg_qh - s_fg_qt < 4) {
        p_glBeginQuery(GL_TIME_ELAPSED, s_fg_q[s_fg_qh & 3]);
        query = 1;
    }
    const uint64_t t_start = rt_now_ns();
    const uint64_t swap0 = s_rthf_swap_ns;
    install_overlay();

    bool drawn = false;
    // The drawing sits in a lambda so that its early returns leave only the drawing. The query is
    // still ended, the overlay cleared and the pause lifted, whichever check fails.
    [&] {
        const int pa = s_fg_pa;
        // Both slots must still be valid when the tick arrives: history may have been reset since
        // the plan was made, and forget_generation sets both indices to -1.
        if (pa < 0 || pb < 0 || !s_fg_l[pa].valid || !s_fg_l[pb].valid || s_hiw)
            return;
        const FgHistorySlot& N = s_fg_l[pb];
        const FgHistorySlot& O = s_fg_l[pa];
        const int wide = N.wide;
        if (wide && (g_wide_w <= 0 || g_wide_w != N.wide_w))
            return;
        // Too much of the picture would have no known motion, so this in-between frame is dropped.
        // The tick still counts it as used, and the frame before it stays on screen for longer.
        if (s_fg_reproject && s_fg_fit.ok && unplaced_share(N) > max_unplaced()) {
            ++s_fg_skip_unplaced;
            return;
        }
        int wslot = -1;
        if (wide) {
            for (int i = 0; i < 4 && wslot < 0; ++i)
                if (s_wide_fbo[i] && s_wide_base[i] == N.display[0])
                    wslot = i;
            if (wslot < 0)
                return;
        }
        // Work already queued belongs to the real surfaces. It has to be carried out before the
        // handles are exchanged below, or it would end up in the generated image.
        flush_batches(kSiteSetting);
        flush_cpu_upload();
        hiw_flush_queue();
        pack_flush();
        if (!fg_surfaces_ensure(wide))
            return;
        const FgHistorySlot& S = s_fg_src_older ? O : N;
        const FgHistorySlot& T = s_fg_src_older ? N : O;
        // The two slots trade places when the older one is the source, so the position is
        // mirrored: phase 0.25 becomes 0.75.
        const double t = s_fg_src_older ? 1.0 - phase : phase;
        const int n0 = std::max(N.display[1], 0), n1 = int(std::min<int64_t>(int64_t(N.display[1]) + N.display[3], 512));
        const int s0 = std::max(S.display[1], 0), s1 = int(std::min<int64_t>(int64_t(S.display[1]) + S.display[3], 512));
        // The copies below are one to one, so both slots must show the same columns and the same
        // number of rows. Only the starting row may differ, as it does with buffers placed one
        // above the other.
        if (S.display[0] != N.display[0] || S.display[2] != N.display[2] || n1 - n0 != s1 - s0 || s1 <= s0)
            return;

        Saved sv = {};
        // From here to restore_state there must be no early return, because the globals stop
        // describing the real surfaces.
        save_state(&sv, wslot);
        s_pz_valid = 0;
        s_depth_need_clear = 0;
        const int scale = s_hr_scale;
        const bool try_rp = s_fg_reproject && !s_fg_src_older && s_fg_fit.ok && rp_has_capture(pb);
        // Copies the real picture as a base, from the newer slot's rows to the source slot's rows.
        // It is put off while reprojection is to be tried and runs only if that fails.
        const auto background = [&] {
            fg_blit2(sv.hr_fbo, s_fg_hr_fbo, N.display[0] * scale, n0 * scale, S.display[0] * scale, s0 * scale,
                     S.display[2] * scale, (s1 - s0) * scale);
            if (wide)
                fg_blit2(sv.w_fbo, s_fg_w_fbo, 0, n0 * sv.w_as, 0, s0 * sv.w_as, g_wide_w * sv.w_as,
                         (s1 - s0) * sv.w_as);
        };
        if (!try_rp)
            background();
        // Exchanging the global handles lets the ordinary drawing code render into the generation
        // surfaces without knowing about them.
        s_hr_tex = s_fg_hr_tex;
        s_hr_fbo = s_fg_hr_fbo;
        s_hr_rb = s_fg_hr_rb;
        if (wide) {
            s_wide_fbo[wslot] = s_fg_w_fbo;
            s_wide_tex[wslot] = s_fg_w_tex;
            s_wide_rb[wslot] = s_fg_w_rb;
            s_wide_as[wslot] = scale;
        }
        s_stencil_valid = 0;
        rect_add(&s_stencil_stale, S.display[0], s0, S.display[0] + S.display[2] - 1, s1 - 1);
        if (wide)
            wst_add(wslot, 0, s0, g_wide_w, s1);
        s_fg_drawing = 1;
        bool reprojected = false;
        if (try_rp) {
            flush_line_batch();
            flush_batches(kSiteSetting);
            reprojected = fg_reproject(&S, &T, t, wide ? s_fg_w_fbo : s_fg_hr_fbo, wide ? 0 : S.display[0], s0,
                                       wide ? g_wide_w : S.display[2], s1 - s0, wide ? S.wide_off : 0, scale) != 0;
            if (!reprojected)
                background();
        }
        // After a successful reprojection the replay is limited to objects; otherwise it redraws
        // the recorded list over the copied background.
        s_fg_replay_objects_only = reprojected ? 1 : 0;
        gpu_hd_textures_suppress_dumps(1);
        fg_replay(&T, &S, t, wide ? s_fg_w_fbo : 0);
        gpu_hd_textures_suppress_dumps(0);
        s_fg_replay_objects_only = 0;
        flush_line_batch();
        flush_batches(kSiteSetting);
        // Uses the saved handles as source, since the globals still name the generation surfaces.
        // It runs after the replay so that the strips lie on top of what was drawn.
        margin_strips(S, N, wide ? sv.w_fbo : sv.hr_fbo, wide ? s_fg_w_fbo : s_fg_hr_fbo, wide,
                      wide ? sv.w_as : scale);
        // fg_compose reads this to leave out its centre blit; it is cleared straight after, so a
        // compose outside this frame is not affected.
        s_fg_reprojected_now = reprojected ? 1 : 0;
        fg_compose(&S, wide ? s_fg_w_fbo : 0, wide ? s_fg_w_tex : 0, N.present_a, N.present_b);
        s_fg_reprojected_now = 0;
        s_fg_drawing = 0;
        restore_state(sv, wslot);
        drawn = true;
    }();

    if (query) {
        p_glEndQuery(GL_TIME_ELAPSED);
        // Time spent swapping is taken out of the CPU figure, because the planner adds the swap
        // cost separately. The comparison keeps the unsigned subtraction from going below zero.
        const uint64_t el = rt_now_ns() - t_start, sw = s_rthf_swap_ns - swap0;
        s_fg_q_cpu[s_fg_qh & 3] = el > sw ? el - sw : 0;
        ++s_fg_qh;
    }
    // Only a frame that was really drawn is swapped and counted. Updating s_fg_last_gen_ns here is
    // what makes later trouble count as recent.
    if (drawn) {
        s_fg_presenting = 1;
        gl_swap_with_osd();
        s_fg_presenting = 0;
        ++s_fg_generated;
        s_fg_last_gen_ns = now;
    }
    s_rth_ov.active = 0;
    rthf_resume();
}

}  // namespace

// --- render-thread functions ---------------------------------------------------------------------------

int fg_surfaces_ensure(int wide)
{
    if (s_hr_scale != s_fg_hr_S || !s_fg_hr_fbo) {
        delete_surface(&s_fg_hr_tex, &s_fg_hr_rb, &s_fg_hr_fbo);
        s_fg_hr_S = 0;
        if (!hr_alloc_surface(s_hr_scale, &s_fg_hr_tex, &s_fg_hr_rb, &s_fg_hr_fbo))
            return 0;
        s_fg_hr_S = s_hr_scale;
        fg_surface_warm(s_fg_hr_fbo);
    }
    if (wide && (s_hr_scale != s_fg_w_S || g_wide_w != s_fg_w_w || !s_fg_w_fbo)) {
        delete_surface(&s_fg_w_tex, &s_fg_w_rb, &s_fg_w_fbo);
        s_fg_w_S = s_fg_w_w = 0;
        if (!wide_alloc_surface(s_hr_scale, &s_fg_w_tex, &s_fg_w_rb, &s_fg_w_fbo))
            return 0;
        s_fg_w_S = s_hr_scale;
        s_fg_w_w = g_wide_w;
        fg_surface_warm(s_fg_w_fbo);
    }
    return 1;
}

// Clears colour, stencil and depth of a new surface and flushes, so that its first use falls here
// rather than in a timed frame. The next two cost samples are marked cold as well. Leaves
// framebuffer 0 bound.
void fg_surface_warm(GLuint fbo)
{
    p_glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0, 0, 0, 0);
    glClearStencil(0);
    glClearDepth(1.0);
    glStencilMask(0xFF);
    glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glFlush();
    fg_cost_mark_cold(2);
}

void fg_cost_mark_cold(int n) { fg_cost_cold(cost_model(), n); }

// Copies colour only, pixel for pixel, without scaling. The scissor test is turned off because
// blits obey it, and both framebuffer bindings are left at 0.
void fg_blit2(GLuint src, GLuint dst, int sx, int sy, int dx, int dy, int w, int h)
{
    glDisable(GL_SCISSOR_TEST);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, src);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, dst);
    p_glBlitFramebuffer(sx, sy, sx + w, sy + h, dx, dy, dx + w, dy + h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
}

void fg_compose(const FgHistorySlot* slot, GLuint wide_fbo, GLuint wide_tex, int a, int b)
{
    if (!slot)
        return;
    const int y0 = std::max(slot->display[1], 0);
    // Rows are clipped to the surface: an origin of -8 with height 240 starts at row 0 and leaves
    // 232 rows.
    const int rows = int(std::min<int64_t>(int64_t(slot->display[1]) + slot->display[3], 512)) - y0;
    if (slot->wide) {
        if (!s_fg_reprojected_now)
            wide_blit_center(wide_fbo, slot->display[0]);
        present_generated(wide_tex, float(g_wide_w), 0, float(y0), float(g_wide_w), float(rows), 0, a, 1);
    } else {
        present_generated(s_hr_tex, 1024, float(slot->display[0]), float(y0), float(slot->display[2]), float(rows),
                          b != 0 ? 1 : 0, a, 0);
    }
}

// Copies the window's back buffer into the hold surface and marks it as kept. The texture is made
// again when the window size changes, and the stored size is set only after success, so a failed
// attempt is repeated next time. Returns 0 if nothing could be kept.
int fg_keep_window(int W, int H)
{
    if (W <= 0 || H <= 0)
        return 0;
    if (!s_fg_real_fbo || W != s_fg_real_w || H != s_fg_real_h) {
        GLuint none = 0;
        delete_surface(&s_fg_real_tex, &none, &s_fg_real_fbo);
        s_fg_real_w = s_fg_real_h = 0;
        s_fg_real_tex = make_tex(GL_RGBA8, W, H, GL_RGBA, GL_UNSIGNED_BYTE);
        const int ok = s_fg_real_tex ? make_fbo(&s_fg_real_fbo, s_fg_real_tex, 0) : 0;
        if (!ok) {
            std::printf("velmora: GL FBO incomplete (0x%X)\n", unsigned(s_last_fbo_status));
            delete_surface(&s_fg_real_tex, &none, &s_fg_real_fbo);
            return 0;
        }
        s_fg_real_w = W;
        s_fg_real_h = H;
    }
    fg_blit2(0, s_fg_real_fbo, 0, 0, 0, 0, W, H);
    s_fg_real_kept = 1;
    return 1;
}

// Ends the current plan by showing the held frame. The pending flag is cleared first, so the plan
// is over even when nothing was kept; in that case no swap takes place.
void fg_present_real(void)
{
    s_fg_pending = 0;
    if (!s_fg_real_kept)
        return;
    s_fg_real_kept = 0;
    int W = 0, H = 0;
    window_size(&W, &H);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDisable(GL_SCISSOR_TEST);
    // If the window was resized since the frame was held, the copy no longer matches it. Clearing
    // first keeps old pixels out of the area that the copy does not cover.
    if (W != s_fg_real_w || H != s_fg_real_h) {
        glViewport(0, 0, W, H);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    fg_blit2(s_fg_real_fbo, 0, 0, 0, 0, 0, s_fg_real_w, s_fg_real_h);
    gl_swap_now();
    s_fg_real_presents.fetch_add(1);
    // Moves the cadence on by one step, so that the next plan can begin where this one left off.
    s_fg_due = fg_next_due(s_fg_due, rt_now_ns(), s_fg_step_ns);
}

double fg_trip(const char* reason)
{
    breaker_ensure();
    // The first letter selects the counter: a reason starting with g counts as lateness, any
    // other, or none, as a backed-up queue. New reasons must respect this.
    if (reason && reason[0] == 'g')
        ++s_fg_trip_late;
    else
        ++s_fg_trip_bp;
    const uint64_t now = rt_now_ns();
    const double delay = fg_breaker_trip(&s_fg_brk, now_s(now), reason);
    ceiling_trip(now);
    return delay;
}

// Shows whatever is due and returns the time of the next call, or 0 when the plan is over. The
// order matters: the queue is checked before the clock, so a waiting guest ends the plan even if
// no frame is due yet.
uint64_t fg_tick(void*, uint64_t now)
{
    if (!s_fg_pending)
        return 0;
    if (!s_fg_force) {
        const uint64_t events = rt_backpressure_events();
        const int64_t ahead = rt_frames_ahead();
        // Either another frame is already waiting or the producer has been blocked since the plan
        // was made. Further in-between frames would add delay, so the rest are dropped and the
        // real frame goes out now. Forced mode skips this check.
        if (ahead >= 1 || events != s_fg_bp_seen) {
            const bool fresh = events != s_fg_bp_seen;
            // Being more than one frame behind, without a new blocking event, lowers the ceiling
            // only if a generated frame was shown within the last half second.
            if (!fresh && ahead > 1 && s_fg_last_gen_ns && now - s_fg_last_gen_ns <= 499999999ull) {
                ++s_fg_trip_behind;
                ceiling_trip(now);
            }
            // Counts the plan as cut short only if in-between frames were still to come.
            if (s_fg_n >= s_fg_k) {
                ++(fresh ? s_fg_end_bp : s_fg_end_ahead);
                ++s_fg_flushed;
            }
            s_fg_bp_seen = events;
            fg_present_real();
            return 0;
        }
    }
    if (now < s_fg_due)
        return s_fg_due;
    // All planned frames have been used, so this slot belongs to the real one. With n = 1 that is
    // the second due time.
    if (s_fg_n < s_fg_k) {
        fg_present_real();
        return 0;
    }
    // The position comes from the actual time since the plan began and not from s_fg_k, so a late
    // tick shows a position that matches the moment. A phase of 0 ends the plan, and the real
    // frame is shown instead.
    const double phase = fg_clock_phase(now - s_fg_t0, s_fg_step_ns, s_fg_flip_ns);
    if (phase == 0) {
        ++s_fg_flushed;
        ++s_fg_end_phase;
        fg_present_real();
        return 0;
    }
    generated_frame(phase, now);
    // Advances even if generated_frame drew nothing, so a skipped frame uses up its time slot and
    // the plan still comes to an end.
    ++s_fg_k;
    s_fg_due = fg_next_due(s_fg_due, now, s_fg_step_ns);
    return s_fg_due;
}

// Handles every present from the guest. It either starts a plan through fg_build, passes the
// present on as an ordinary one, or ignores it as a repeat while a plan is running. Pending work
// from the previous flip is finished before the history rotates.
void fg_on_present(uint16_t op, const void* p, uint32_t len)
{
    // 1-3: the presented rectangle and the display buffers.
    const uint64_t now = rt_now_ns();
    const Present r = present_args(op, p);
    // Recording was interrupted. Every slot except the one being recorded is discarded, and the
    // remembered origin is forgotten, so this present is treated as a new flip.
    if (s_fg_broken) {
        s_fg_broken = 0;
        for (int i = 0; i < kFgSlots; ++i)
            if (i != s_fg_cur)
                s_fg_l[i].valid = 0;
        s_fg_have_last = 0;
        s_fg_partial = 1;
    }
    note_buffer(r);
    const bool stale = rth_present_stale() != 0;

    // 4: the same flip again.
    if (s_fg_have_last && r.x == s_fg_last_dx && r.y == s_fg_last_dy) {
        ++s_fg_dups;
        ++s_fg_vblanks;
        // During a plan the real frame is still being held, and a repeated present would show it
        // ahead of the in-between frames.
        if (s_fg_pending)
            return;
        rth_present_record(op, p);
        return;
    }

    // 5-6: a new flip.
    ++s_fg_vblanks;
    // The previous real frame has to be shown before the slots rotate, since a later tick would
    // otherwise mix its plan with the new history.
    if (s_fg_pending) {
        if (s_fg_n >= s_fg_k)
            ++s_fg_flushed;
        fg_present_real();
    }
    ++s_fg_flips;
    // Presents since the last flip give the flip interval. A flip, one repeat and another flip
    // count 2, which at 59.94 Hz is about 33.4 ms. The cap of 4 stops a long pause from producing
    // a huge interval.
    s_fg_flip_vb.store(s_fg_have_last ? std::min(s_fg_vblanks, 4) : 1);
    s_fg_vblanks = 0;
    s_fg_last_dx = r.x;
    s_fg_last_dy = r.y;
    s_fg_have_last = 1;
    // History moves on only when the buffer being recorded is the one now shown.
    if (s_fg_cur_buf >= 0 && s_fg_buf[s_fg_cur_buf][0] == r.x && s_fg_buf[s_fg_cur_buf][1] == r.y) {
        fg_rotate();
        s_fg_cur_buf = -1;
    }

    // 7: the newer slot takes this present's arguments.
    FgHistorySlot& N = s_fg_l[s_fg_newer];
    FgHistorySlot& O = s_fg_l[s_fg_older];
    bool may_plan = true;
    // A valid newer slot with another origin describes a different picture than the one presented;
    // its arguments are left alone and no plan is made.
    if (!N.valid || (N.display[0] == r.x && N.display[1] == r.y)) {
        N.wide = op == 32;
        N.present_a = r.a;
        N.present_b = r.b;
    } else {
        s_fg_noplan_why = "newer list is another buffer";
        may_plan = false;
    }

    // 8-12: trips and the pacing inputs.
    const bool recent = s_fg_last_gen_ns != 0 && now - s_fg_last_gen_ns < kRecentNs;
    if (s_fg_late.exchange(0)) {
        // With reprojection, a generated frame whose last measured CPU time was under 3 ms is not
        // held responsible for a late guest.
        if (recent && !(s_fg_reproject && s_fg_gen_cpu_ms < 3.0))
            fg_trip("guest late");
        else
            ++s_fg_ignored_late;
    }
    if (const char* why = s_fg_hold_reason.exchange(nullptr))
        s_fg_hold_why = why;
    const uint64_t hold_until = s_fg_hold_until.load();
    const uint64_t events = rt_backpressure_events();
    const uint64_t waited = producer_wait_ns();
    // Wait time added since the previous present. Taking the minimum makes the difference 0
    // instead of a huge unsigned number if the total has gone down, for instance after a reset.
    const double stall = double(waited - std::min(waited, s_fg_wait_seen)) * 1e-9;
    s_fg_wait_seen = waited;
    const double interval = guest_interval();
    // At an interval of 33.4 ms the limit is about 8.3 ms: a wait of 10 ms trips the breaker if a
    // generated frame was recent, while 2 ms is only counted.
    if (stall > 0.25 * interval) {
        if (recent)
            fg_trip("queue backed up");
        else
            ++s_fg_ignored_bp;
    } else if (stall > 0) {
        ++s_fg_ignored_bp;
    }
    if (recent && stale) {
        ++s_fg_trip_behind;
        ceiling_trip(now);
    }
    breaker_ensure();
    const double refresh = s_fg_refresh_hz.load();
    const int slots = fg_slots(interval, refresh);
    s_fg_last_slots = slots;
    const double real = double(s_fg_flip_vb.load()) * s_fg_real_ema + s_fg_swap_ema;
    // Time left for one generated frame's own work. The swap is taken off twice, once within the
    // real cost and once for the generated frame. With 33.4 ms, 2 blanks of 4 ms each and 1 ms per
    // swap: 28.4 - 9 - 1 = 18.4 ms.
    s_fg_fit_s = kFraction * interval - real - s_fg_swap_ema;

    // 15: finished GPU timings.
    drain_queries();

    // 16: the plan.
    if (may_plan) {
        int n = 0;
        [&] {
            if (!O.valid) {
                s_fg_noplan_why = "older list invalid";
                return;
            }
            if (!N.valid) {
                s_fg_noplan_why = "newer list invalid";
                return;
            }
            // From here on both lists are valid. Lists of different size or wide width cannot be
            // blended, so those frames are shown normally and the reason is kept for the report.
            if (O.display[2] != N.display[2] || O.display[3] != N.display[3]) {
                std::snprintf(s_fg_noplan_buf, sizeof s_fg_noplan_buf, "display size changed %dx%d@%d,%d -> %dx%d@%d,%d",
                              O.display[2], O.display[3], O.display[0], O.display[1], N.display[2], N.display[3],
                              N.display[0], N.display[1]);
                s_fg_noplan_why = s_fg_noplan_buf;
                return;
            }
            if (O.wide_w != N.wide_w) {
                s_fg_noplan_why = "wide width changed";
                return;
            }
            if (O.out_scale < 1) {
                s_fg_noplan_why = "no scale";
                return;
            }
            s_fg_noplan_why = "";
            if (!s_hiw)
                fg_surfaces_ensure(N.wide);
            if (s_fg_force) {
                // Forced mode bypasses holds, breaker and costs: 4 slots give 3 in-between frames,
                // and 1 slot still gives 1.
                n = std::max(slots, 2) - 1;
                return;
            }
            const double t_now = now_s(now);
            // An open breaker here means that generation is allowed; while it is closed, the plan
            // is refused.
            if (now >= hold_until && !stale && fg_breaker_open(&s_fg_brk, t_now)) {
                FgCostModel* c = cost_model();
                const double estimate = fg_cost_estimate(c, t_now, s_fg_fit_s);
                publish_estimate(c->estimate);
                const double rate = fg_plan_hz(interval, refresh);
                // Without an estimate the swap cost is left out as well, so the planner receives
                // exactly 0 rather than a small cost that looks measured.
                const double gen = estimate > 0 ? estimate + s_fg_swap_ema : 0;
                n = fg_plan(interval, rate, real, gen, kFraction, fg_ceiling_get(ceiling(), t_now));
                if (n > 0) {
                    s_fg_last_n = n;
                    return;
                }
            }
            ++s_fg_skipped_plan;
            // Exactly one of the four counters goes up for each refused plan, tested in this
            // order; what remains is a lack of room in the interval.
            if (!fg_breaker_open(&s_fg_brk, t_now))
                ++s_fg_np_brk;
            else if (stale)
                ++s_fg_np_stale;
            else if (now < hold_until)
                ++s_fg_np_held;
            else
                ++s_fg_np_room;
            s_fg_last_n = 0;
            n = 0;
        }();
        // When fg_build succeeds, the present has already been executed and held. Passing it on
        // below as well would present it twice.
        if (n > 0 && fg_build(op, p, len, n, now, interval, events))
            return;
    }

    // 17: an ordinary present.
    rth_present_record(op, p);
}

// Steps 8 to 16 of a plan of n frames; false when the frame is to be presented normally.
bool fg_build(uint16_t op, const void* p, uint32_t len, int n, uint64_t now, double interval, uint64_t events)
{
    const FgHistorySlot& N = s_fg_l[s_fg_newer];
    const FgHistorySlot& O = s_fg_l[s_fg_older];
    // Each return of false comes before the present is executed, so the caller can still show the
    // frame in the ordinary way.
    if (!grow_classes(std::max(O.prims.count, N.prims.count)))
        return false;
    FgCamParams prm;
    fg_cam_defaults(&prm);
    prm.partial = prm.reproject = s_fg_reproject;
    const uint64_t t0 = rt_now_ns();
    const FgHistorySlot* S = &N;
    int ok = 0;
    // fg_cam_fit takes the list to be drawn from as its second argument. Reprojection always draws
    // from the newer list and accepts a lower share of inliers.
    if (s_fg_reproject) {
        prm.min_inlier_ratio = 0.3f;
        ok = fg_cam_fit(&O.prims, &N.prims, &prm, &s_fg_fit, s_fg_verts);
    } else {
        ok = fg_cam_fit(&N.prims, &O.prims, &prm, &s_fg_fit, s_fg_verts);
        const int v = main_view(s_fg_fit);
        // The first attempt uses the older list as source and is kept only if the main view's z
        // translation is positive. Otherwise the fit is repeated with the newer list, which also
        // overwrites the vertex classes, so fit, classes and S always belong together.
        if (ok && v >= 0 && s_fg_fit.view[v].translation[2] > 0) {
            S = &O;
        } else {
            ok = fg_cam_fit(&O.prims, &N.prims, &prm, &s_fg_fit, s_fg_verts);
        }
    }
    s_fg_src_older = S == &O;
    if (S->wide)
        for (uint32_t k = 0; k < s_fg_fit.views && k < FG_MAX_VIEWS; ++k) {
            float* a = s_fg_fit.view[k].area;
            // A view that spans the whole display is extended over the side areas of the wide
            // surface. With a width of 320 and an offset of 53, the range 0 to 319 becomes -53 to
            // 372; narrower views keep their bounds.
            if (a[0] <= 0 && a[2] >= float(S->display[2] - 1)) {
                a[0] -= float(S->wide_off);
                a[2] += float(S->wide_off);
            }
        }
    s_fg_last_match_ms = double(rt_now_ns() - t0) * 1e-6;
    if (ok) {
        if (fg_positions_grow(S->prims.count)) {
            s_fg_fit.clamped = 0;
            // Trial placement at the first in-between position, 1/3 for n = 2. If any point had to
            // be clamped, the fit is rejected before a frame is held for it.
            fg_cam_place(&S->prims, &s_fg_fit, s_fg_verts, 1.0 / (n + 1), s_fg_px, s_fg_py, nullptr);
            if (s_fg_fit.clamped) {
                ok = 0;
                s_fg_fit.ok = 0;
                s_fg_fit.reason = "camera passes through geometry";
            }
        }
    }
    // Forced mode goes on without a usable fit; generated_frame then does not attempt
    // reprojection, because it checks the fit's ok flag.
    if (!ok && !s_fg_force) {
        ++s_fg_rejected;
        s_fg_reject_why = s_fg_fit.reason;
        s_fg_last_n = 0;
        return false;
    }
    if (!keep_payload(op, p, len))
        return false;
    // Cleared first, so that if the present does not reach the hold surface, an older picture is
    // not shown in its place.
    s_fg_real_kept = 0;
    s_fg_capture_real = 1;
    rth_present_payload_exec(op, p);
    s_fg_capture_real = 0;
    // The capture follows the execution of the present and is filed under the newer slot, where
    // generated_frame looks for it.
    if (s_fg_reproject)
        rp_capture_last_scene(s_fg_newer);
    s_fg_pa = s_fg_older;
    s_fg_pb = s_fg_newer;
    s_fg_n = n;
    s_fg_k = 1;
    s_fg_t0 = now;
    s_fg_flip_ns = uint64_t(interval * 1e9);
    s_fg_step_ns = uint64_t(fg_step_s(interval, s_fg_refresh_hz.load(), n) * 1e9);
    // A due time within one step of the start is kept, so the cadence runs on evenly from the
    // previous plan. Anything earlier or later is out of date, and the plan starts at once.
    if (s_fg_due < s_fg_t0 || s_fg_due > s_fg_t0 + s_fg_step_ns)
        s_fg_due = s_fg_t0;
    s_fg_pending = 1;
    // The count was read before the fitting, so a producer blocked during it shows up as a change
    // at the first tick.
    s_fg_bp_seen = events;
    // The first tick is made directly, as the first frame may be due already. A result of 0 means
    // that the plan has ended, and no timer is set.
    if (const uint64_t due = fg_tick(nullptr, rt_now_ns()))
        rt_tick_at(due);
    return true;
}

// Forgets every GL object of the driver (the context is gone or new).
void fg_driver_reset(void)
{
    // The names are only zeroed, not deleted, because they belong to a context that is no longer
    // current. Deleting them could hit unrelated objects in a new one.
    s_fg_hr_fbo = s_fg_hr_tex = s_fg_hr_rb = 0;
    s_fg_w_fbo = s_fg_w_tex = s_fg_w_rb = 0;
    s_fg_real_fbo = s_fg_real_tex = 0;
    s_fg_hr_S = s_fg_w_S = s_fg_w_w = s_fg_real_w = s_fg_real_h = 0;
    s_fg_real_kept = s_fg_pending = 0;
    s_fg_qok = -1;
    s_fg_qh = s_fg_qt = 0;
    // A pointer to somebody else's vertex classes is left in place; only the driver's own block is
    // freed below.
    if (s_fg_verts == s_fg_verts_own) {
        s_fg_verts = nullptr;
        s_fg_verts_cap = 0;
    }
    fg_free(s_fg_verts_own);
    s_fg_verts_own = nullptr;
    fg_free(s_fg_real_p);
    s_fg_real_p = nullptr;
    s_fg_real_cap = s_fg_real_len = 0;
}

// --- entry points ----------------------------------------------------------------------------------------

namespace {

// Claims the context for the calling thread. It does nothing when no render thread runs, when
// called on that thread, or when the context is held already, so entry points can call it
// unconditionally.
void take_render_thread(const char* reason)
{
    if (rt_running() && !rt_on_render_thread() && !rt_held())
        gl_rth_acquire(reason);
}

// Drops the plan together with any held frame, without showing it. The slot indices of -1 keep
// generated_frame from drawing until fg_build sets new ones.
void forget_generation(void)
{
    s_fg_pending = 0;
    s_fg_real_kept = 0;
    s_fg_pa = s_fg_pb = -1;
    s_fg_n = s_fg_k = 0;
    fg_history_reset();
}

}  // namespace

extern "C" void gl_renderer_set_frame_generation(int on)
{
    take_render_thread("frame_generation");
    s_fg_on.store(on != 0);
    // Read at each call, so a change to the variable takes effect the next time the option is set.
    const char* f = std::getenv("PSX_FRAME_GEN_FORCE");
    s_fg_force = f && f[0] == '1';
    if (!on && s_ctx) {
        // GL objects may be deleted only where the context is usable. If the render thread still
        // owns it, they are left in place and reused later.
        if (!rt_running() || rt_held() || rt_on_render_thread()) {
            if (s_fg_qok == 1 && p_glDeleteQueries)
                p_glDeleteQueries(4, s_fg_q);
            s_fg_qok = -1;
            s_fg_qh = s_fg_qt = 0;
            free_surfaces();
            rp_free();
        }
    }
    forget_generation();
}

extern "C" int gl_renderer_frame_generation(void) { return s_fg_on.load(); }

extern "C" int gl_renderer_set_frame_generation_method(int method)
{
    take_render_thread("frame_generation_method");
    // Any value other than 1 selects method 0; the return value tells the caller which method is
    // in force.
    const int m = method == 1 ? 1 : 0;
    if (m != s_fg_reproject) {
        // Reprojection resources are freed before the flag changes. The history is dropped too,
        // since a pending plan was fitted for the old method.
        if (s_fg_reproject && s_ctx)
            rp_free();
        s_fg_reproject = m;
        forget_generation();
    }
    return s_fg_reproject;
}

extern "C" int gl_renderer_frame_generation_method(void) { return s_fg_reproject; }

extern "C" void gl_renderer_frame_gen_configure(double refresh_hz, double guest_hz)
{
    s_fg_refresh_hz.exchange(refresh_hz);
    if (guest_hz > 1.0)
        s_fg_guest_hz.exchange(guest_hz);
}

// Suspends planning for a while. Kind 1 is ignored with reprojection, which also caps the hold at
// 0.05 s; a duration of 0 or less becomes 0.1 s.
extern "C" void gl_renderer_frame_gen_hold(int kind, double seconds)
{
    if (!s_fg_on.load() || (kind == 1 && s_fg_reproject))
        return;
    s_fg_hold_reason.store(kind == 1 ? "dynres over budget" : "dynres stepped down");
    double len = seconds > 0 ? seconds : 0.1;
    if (s_fg_reproject)
        len = std::min(len, 0.05);
    const uint64_t until = rt_now_ns() + uint64_t(len * 1e9);
    uint64_t cur = s_fg_hold_until.load();
    // Only ever moves the end of the hold later, so a short hold cannot cut a longer one. When the
    // exchange fails, cur is reloaded and the comparison is made again.
    while (until > cur && !s_fg_hold_until.compare_exchange_weak(cur, until)) {
    }
}

extern "C" void gl_renderer_frame_gen_counts(uint64_t* generated, uint64_t* real)
{
    if (generated)
        *generated = s_fg_generated;
    if (real)
        *real = s_fg_real_presents.load();
}

// Reads the sample count and the total cost as a matching pair, retrying while the counter is odd
// or has changed in between. The generated count is read outside that bracket and may be slightly
// newer. Null pointers are skipped.
extern "C" uint64_t gl_renderer_frame_gen_costs(uint64_t* generated, uint64_t* measured, uint64_t* cost_ns)
{
    uint64_t m = 0, c = 0;
    for (;;) {
        const int a = s_fg_gen_cost_seq.load();
        if (a & 1)
            continue;
        m = s_fg_gen_measured.load();
        c = s_fg_gen_cost_ns.load();
        if (s_fg_gen_cost_seq.load() == a)
            break;
    }
    if (generated)
        *generated = s_fg_generated;
    if (measured)
        *measured = m;
    if (cost_ns)
        *cost_ns = c;
    return c;
}

extern "C" double gl_renderer_frame_gen_real_share(void)
{
    // Backend calls are recorded while the render thread runs and the context is not held here.
    if (!s_fg_on.load() || !s_rth_on || rt_held() || s_fg_flip_vb.load() < 2)
        return 1.0;
    const double interval = guest_interval();
    const int slots = fg_slots(interval, s_fg_refresh_hz.load());
    const double est = s_fg_cost_ema_pub.load();
    if (!(est > 0) || slots < 2)
        return 1.0;
    // Share of the interval left for the real frame. With 33.4 ms, 2 slots, an estimate of 5 ms
    // and a swap of 1 ms: (28.4 - 6) / 33.4, about 0.67. Four slots would give about 0.31, which
    // is raised to 0.35.
    const double share = (kFraction * interval - (est + s_fg_swap_ema) * (slots - 1)) / interval;
    return std::clamp(share, 0.35, 1.0);
}

// Writes a list of JSON members without enclosing braces, for the caller to embed. The result is
// that of snprintf: the length the full text needs, so a value of size or more means that the text
// was cut off.
extern "C" int gl_renderer_frame_gen_json(char* buf, int size)
{
    if (!buf || size <= 0)
        return 0;
    const uint64_t now = rt_now_ns();
    const double t = now_s(now);
    FgCostModel* c = cost_model();
    const int ceil_now = fg_ceiling_get(ceiling(), t);
    const bool brk = s_fg_brk_init != 0;
    const double brk_s = brk ? std::max(0.0, s_fg_brk.open_at - t) : 0.0;
    const bool open = !brk || fg_breaker_open(&s_fg_brk, t);
    const uint64_t hold = s_fg_hold_until.load();
    const FgCamView& v0 = s_fg_fit.view[0];
    // Rotation angle in degrees from the first quaternion component: 0.9999 gives about 1.62. The
    // absolute value treats both signs as the same rotation, and the minimum keeps rounding above
    // 1 from turning acos into NaN.
    const double ang = 2.0 * std::acos(std::min(std::fabs(v0.rotation[0]), 1.0)) * 57.29578;
    const double shift = std::sqrt(v0.translation[0] * v0.translation[0] + v0.translation[1] * v0.translation[1] +
                                   v0.translation[2] * v0.translation[2]);
    const auto ull = [](uint64_t v) { return (unsigned long long)v; };
    const auto str = [](const char* s) { return s ? s : ""; };
    const int n = std::snprintf(
        buf, size_t(size),
        "\"enabled\":%d,\"active\":%d,\"forced\":%d,\"generated\":%llu,\"real\":%llu,\"flips\":%llu,\"dups\":%llu,"
        "\"flushed\":%llu,\"not_planned\":%llu,\"last_n\":%d,\"slots\":%d,\"flip_vblanks\":%d,\"refresh_hz\":%.1f,"
        "\"real_ms\":%.3f,\"gen_ms\":%.3f,\"gen_cpu_ms\":%.3f,\"gen_gpu_ms\":%.3f,\"swap_ms\":%.3f,\"match_ms\":%.3f,"
        "\"prims\":%u,\"views\":%u,\"pairs\":%u,\"inliers\":%u,\"src_triangles\":%u,\"breaker_s\":%.2f,"
        "\"trips\":%u,\"last_trip\":\"%s\",\"held_s\":%.2f,\"last_hold\":\"%s\",\"swaps\":%llu,\"gen_samples\":%u,"
        "\"gen_cold\":%u,\"gen_probes\":%u,\"ignored_late\":%llu,\"ignored_bp\":%llu,\"real_cpu_ms\":%.3f,"
        "\"real_gpu_ms\":%.3f,\"ceiling\":%d,\"trips_late\":%u,\"trips_backed_up\":%u,\"trips_behind\":%u,"
        "\"place_camera\":%u,\"place_object\":%u,\"place_neighbour\":%u,\"place_unchanged\":%u,"
        "\"skip_unplaced\":%llu,\"rp_older\":%llu,\"pz_scale\":%.4f,\"cam_angle_deg\":%.3f,\"cam_shift\":%.1f,"
        "\"clamped\":%u,\"guessed\":%u,\"verdict_ok\":%d,\"rejected\":%llu,\"reject_why\":\"%s\","
        "\"noplan_why\":\"%s\",\"rp_ms\":[%.3f,%.3f,%.3f],\"rp_zn\":%u,\"reprojected\":%llu,"
        "\"reproject_fallback\":%llu,\"reproject\":%d,\"np\":[%llu,%llu,%llu,%llu],\"end_ahead\":%llu,"
        "\"end_bp\":%llu,\"end_phase\":%llu",
        s_fg_on.load(), int(s_rth_on && s_fg_on.load() && open), s_fg_force, ull(s_fg_generated),
        ull(s_fg_real_presents.load()), ull(s_fg_flips), ull(s_fg_dups), ull(s_fg_flushed), ull(s_fg_skipped_plan),
        s_fg_last_n, s_fg_last_slots, s_fg_flip_vb.load(), s_fg_refresh_hz.load(), s_fg_real_ema * 1000.0,
        c->estimate * 1000.0, s_fg_gen_cpu_ms, s_fg_gen_gpu_ms, s_fg_swap_ema * 1000.0, s_fg_last_match_ms,
        s_fg_fit.prims, s_fg_fit.views, v0.pairs, v0.inliers, unsigned(s_fg_src_seen), brk_s,
        unsigned(brk ? s_fg_brk.trips : 0), str(brk ? s_fg_brk.reason : nullptr),
        hold > now ? double(hold - now) * 1e-9 : 0.0, str(s_fg_hold_why), ull(gl_swaps_total()),
        unsigned(c->samples), unsigned(c->skipped), unsigned(c->probes), ull(s_fg_ignored_late),
        ull(s_fg_ignored_bp), s_fg_real_ema * 1000.0, s_fg_real_gpu_ema * 1000.0, ceil_now,
        unsigned(s_fg_trip_late), unsigned(s_fg_trip_bp), unsigned(s_fg_trip_behind), s_fg_fit.place_camera,
        s_fg_fit.place_object, s_fg_fit.place_neighbour, s_fg_fit.place_unchanged, ull(s_fg_skip_unplaced),
        ull(s_rp_older_frames), double(s_rp_pzs_last), ang, shift, s_fg_fit.clamped, s_fg_fit.guessed, s_fg_fit.ok,
        ull(s_fg_rejected), str(s_fg_reject_why), str(s_fg_noplan_why), 0.0, s_rp_t_z, s_rp_t_w, s_rp_zn,
        ull(s_rp_frames), ull(s_rp_fallback), s_fg_reproject, ull(s_fg_np_brk), ull(s_fg_np_stale),
        ull(s_fg_np_held), ull(s_fg_np_room), ull(s_fg_end_ahead), ull(s_fg_end_bp), ull(s_fg_end_phase));
    return n;
}
