// Precise geometry: the depth test between 3D triangles with its clears, perspective-correct
// colours, seam expansion, the triangle log, and triangles given in clip space (clipped and
// fanned into textured triangles).
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gl_rth.h"
#include "gl_state.h"
#include "psx/gl_renderer.h"

// Despite its name, s_depth_need_clear is 1 while the depth buffer is already cleared and 0 when
// the next depth-tested triangle has to clear it first. s_depth_used turns 1 at the first clear,
// and pgxp_depth_event ignores events before that.
int s_depth_need_clear = 0, s_depth_need_reason = 0, s_depth_used = 0;

namespace {

// s_pgxp_seam runs from 0 to 2. s_pgxp_render_wanted is derived from the other three and
// s_bcls_on, so it goes stale unless recompute_wanted follows a change.
int s_pgxp_depth = 0, s_pgxp_cpersp = 0, s_pgxp_seam = 0, s_pgxp_render_wanted = 0;
// Smallest rise in average depth from one triangle to the next that forces a clear; zero or less
// turns this test off.
float s_pgxp_depth_threshold = 4096.0f;
float s_depth_last_avg = 0.0f;
// Clears counted by reason. depth_before_tri uses 3 for a depth jump, and anything above 4 lands
// in the last slot.
uint64_t s_depth_clear_reason[5] = {};
uint64_t s_depth_tris = 0, s_depth_clears = 0, s_seam_tris = 0;

// An unset, empty or non-finite variable gives the fallback, but text that is not a number gives
// 0, because strtof returns 0 for it.
float env_float(const char* name, float fallback)
{
    const char* v = std::getenv(name);
    if (!v || !*v)
        return fallback;
    const float f = std::strtof(v, nullptr);
    return std::isfinite(f) ? f : fallback;
}

float depth_near(void)
{
    // Read once, at the first call; changing the variable later has no effect.
    static const float near = env_float("PSX_PGXP_DEPTH_NEAR", 1024.0f);
    return near;
}

float seam_px(void)
{
    // A negative setting becomes 0, which makes seam_width 0 in mode 1 and so skips the expansion.
    static const float px = std::max(env_float("PSX_PGXP_SEAM_PX", 1.0f), 0.0f);
    return px;
}

void recompute_wanted(void) { s_pgxp_render_wanted = (s_pgxp_depth || s_pgxp_cpersp || s_pgxp_seam || s_bcls_on); }

// --- triangle log ----------------------------------------------------------------------------------

FILE* s_log = nullptr;

// Returns the open log, or null when no path is set or the switch file is absent. The switch is
// the log's path plus ".on" and is looked up at each call, so logging can be started and stopped
// while the program runs.
FILE* tri_log(void)
{
    static const std::string path = [] {
        const char* v = std::getenv("PSX_PGXP_TRI_LOG");
        return std::string(v ? v : "").substr(0, 399);
    }();
    if (path.empty())
        return nullptr;
    struct stat st;
    if (::stat((path + ".on").c_str(), &st) != 0) {
        if (s_log) {
            std::fclose(s_log);
            s_log = nullptr;
        }
        return nullptr;
    }
    // Append mode keeps earlier lines when the switch file is removed and created again. A failed
    // open leaves s_log null, so the next call tries again.
    if (!s_log)
        s_log = std::fopen(path.c_str(), "a");
    return s_log;
}

// One line per triangle: kind, depth flag, semi, depth-valid, the vertices, the drawing area.
void tri_log_tri(char kind, int depth, int semi, const float* v, int stride)
{
    FILE* f = tri_log();
    if (!f)
        return;
    std::fprintf(f, "%c %d %d %d", kind, depth, semi, s_pz_valid);
    for (int i = 0; i < 3; ++i) {
        // The stride counts floats, not bytes, so flat and textured vertices share this loop; x
        // and y must be the first two floats.
        const float* p = v + size_t(i) * size_t(stride);
        std::fprintf(f, " %.3f %.3f %.1f", double(p[0]), double(p[1]), s_pz_valid ? double(s_pz[i]) : 0.0);
    }
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    sw_get_draw_area(&x1, &y1, &x2, &y2);
    std::fprintf(f, " area %d %d %d %d\n", x1, y1, x2, y2);
}

// --- depth clears --------------------------------------------------------------------------------

void depth_clear(int reason)
{
    s_depth_need_clear = 1;
    // Triangles queued so far were meant for the old depth contents, so they go out before the
    // clear quad is drawn.
    flush_batches(kSiteSetting);
    flat_depth_clear_quad();
    ++s_depth_clears;
    // The clamp keeps the index inside the five counters: 7 counts as 4, and -1 as 0.
    ++s_depth_clear_reason[std::clamp(reason, 0, 4)];
    if (FILE* f = tri_log())
        std::fputs("C\n", f);
    s_depth_used = 1;
}

// Decides whether the depth buffer is cleared ahead of one triangle, and counts the triangle on
// each path. Only a rise in depth can trigger the jump test: with a threshold of 4096 and a last
// average of 2000, an average of 6100 clears, while a drop back to 2000 does not.
void depth_before_tri(void)
{
    const float avg = (s_pz[0] + s_pz[1] + s_pz[2]) / 3.0f;
    if (s_depth_used && s_pgxp_depth_threshold > 0.0f && avg - s_depth_last_avg >= s_pgxp_depth_threshold) {
        // The new level is remembered too, so one jump clears once, not at every triangle after it.
        s_depth_last_avg = avg;
        depth_clear(3);
        ++s_depth_tris;
        return;
    }
    s_depth_last_avg = avg;
    // The buffer was cleared since the last event, so this triangle is tested against what is
    // already in it.
    if (s_depth_need_clear) {
        ++s_depth_tris;
        return;
    }
    // First triangle after an event or after the setting changed: clear now, under the reason
    // noted then.
    depth_clear(s_depth_need_reason);
    ++s_depth_tris;
}

// --- seams ---------------------------------------------------------------------------------------

float seam_width(void)
{
    // Width in the units of the vertex positions. Mode 1 divides by the output scale, so 1 pixel
    // at scale 4 gives 0.25; mode 2 is a fixed 0.5. Below scale 2 nothing is expanded.
    const int n = s_out_scale;
    if (n < 2)
        return 0.0f;
    if (s_pgxp_seam == 2)
        return 0.5f;
    if (s_pgxp_seam == 1)
        return seam_px() / float(n);
    return 0.0f;
}

// Moves the three positions outward by w along the miters; bary receives each moved vertex's
// barycentric coordinates in the unmoved triangle. 0 for degenerate triangles.
int seam_expand(float* xs, float* ys, float w, float bary[9])
{
    const double x0 = xs[0], y0 = ys[0], x1 = xs[1], y1 = ys[1], x2 = xs[2], y2 = ys[2];
    // Twice the signed area. Its sign gives the winding, and it is also the divisor of the
    // barycentric coordinates below.
    const double A = (x1 - x0) * (y2 - y0) - (x2 - x0) * (y1 - y0);
    // Written as a negated comparison so that a NaN area is rejected too.
    if (!(std::fabs(A) >= 0.0001))
        return 0;
    const double px[3] = {x0, x1, x2}, py[3] = {y0, y1, y2};
    double nx[3], ny[3];
    // Flips the edge normals for one winding, so that they point out of the triangle for both.
    const double s = A > 0 ? 1.0 : -1.0;
    for (int e = 0; e < 3; ++e) {
        const double dx = px[(e + 1) % 3] - px[e], dy = py[(e + 1) % 3] - py[e];
        const double len = std::sqrt(dx * dx + dy * dy);
        if (!(len >= 0.00001))
            return 0;
        nx[e] = s * dy / len;
        ny[e] = -s * dx / len;
    }
    // Vertex k sits between edge k-1 (P(k-1)Pk) and edge k (PkP(k+1)).
    double mx[3], my[3];
    for (int k = 0; k < 3; ++k) {
        const int a = (k + 2) % 3, b = k;
        const double sx = nx[a] + nx[b], sy = ny[a] + ny[b];
        // d is 1 plus the cosine between the two edge normals, and dividing their sum by it moves
        // both edges out by exactly w. At a right angle d is 1: normals (0,-1) and (-1,0) move the
        // corner by (-w,-w).
        const double d = 1.0 + nx[a] * nx[b] + ny[a] * ny[b];
        if (d >= 0.25) {
            mx[k] = sx / d;
            my[k] = sy / d;
        } else {
            // A very sharp corner would shoot far out, since the miter's length grows as d
            // shrinks. Below the limit the corner moves 2w in the same direction instead.
            const double l = std::sqrt(sx * sx + sy * sy);
            mx[k] = l > 0.000001 ? sx * 2.0 / l : sx;
            my[k] = l > 0.000001 ? sy * 2.0 / l : sy;
        }
    }
    for (int k = 0; k < 3; ++k) {
        const double qx = px[k] + w * mx[k], qy = py[k] + w * my[k];
        // The moved point lies outside the old triangle, so some weights are negative. For (0,0),
        // (4,0), (0,4) and w 0.5, the first corner goes to (-0.5,-0.5) with weights 1.25, -0.125,
        // -0.125. They still sum to 1, so attributes are extrapolated along the old plane.
        const double l1 = ((x1 - qx) * (y2 - qy) - (x2 - qx) * (y1 - qy)) / A;
        const double l2 = ((x2 - qx) * (y0 - qy) - (x0 - qx) * (y2 - qy)) / A;
        bary[k * 3 + 0] = float(l1);
        bary[k * 3 + 1] = float(l2);
        bary[k * 3 + 2] = float(1.0 - l1 - l2);
        xs[k] = float(qx);
        ys[k] = float(qy);
    }
    ++s_seam_tris;
    return 1;
}

// Recomputes count attribute floats of each vertex (vertex k at first + k * stride) from the
// unmoved values; weights (one per vertex) make it perspective-correct.
void seam_attr(const float bary[9], float* first, int stride, int count, const float* weights)
{
    // The attributes are overwritten in place while later vertices still need the old values,
    // hence the copy. It has room for count up to 8.
    float orig[3][8];
    for (int k = 0; k < 3; ++k)
        for (int c = 0; c < count; ++c)
            orig[k][c] = first[k * stride + c];
    for (int k = 0; k < 3; ++k) {
        const float* l = bary + k * 3;
        double den = 0.0;
        if (weights)
            for (int i = 0; i < 3; ++i)
                den += double(l[i]) * weights[i];
        for (int c = 0; c < count; ++c) {
            double num = 0.0, lin = 0.0;
            for (int i = 0; i < 3; ++i) {
                lin += double(l[i]) * orig[i][c];
                if (weights)
                    num += double(l[i]) * weights[i] * orig[i][c];
            }
            // Falls back to plain linear interpolation without weights, or when the weighted sum
            // is not clearly positive, which extrapolation can cause.
            first[k * stride + c] = float(weights && den > 1e-12 ? num / den : lin);
        }
    }
}

// New depths of the moved vertices: the harmonic interpolation of the old ones.
void seam_depths(const float bary[9])
{
    // Collected aside first, because each new depth needs all three old ones.
    float z[3];
    for (int k = 0; k < 3; ++k) {
        double sum = 0.0;
        for (int i = 0; i < 3; ++i)
            sum += double(bary[k * 3 + i]) / s_pz[i];
        // Reciprocal depth is what varies linearly on screen. Depths 1000, 2000, 2000 with weights
        // 1.25, -0.125, -0.125 sum to 0.001125, giving about 889. A sum that is not positive keeps
        // the old depth.
        z[k] = sum > 1e-9 ? float(std::clamp(1.0 / sum, 1.0, 65535.0)) : s_pz[k];
    }
    std::copy(z, z + 3, s_pz);
}

}  // namespace

// Snapshot of the running average and the counters. The pending clear and its reason are not part
// of it, so pgxp_depth_track_set does not bring them back.
void pgxp_depth_track_get(PgxpDepthTrack* out)
{
    out->last_avg = s_depth_last_avg;
    out->tris = s_depth_tris;
    out->clears = s_depth_clears;
    std::memcpy(out->reason, s_depth_clear_reason, sizeof out->reason);
}

void pgxp_depth_track_set(const PgxpDepthTrack* in)
{
    s_depth_last_avg = in->last_avg;
    s_depth_tris = in->tris;
    s_depth_clears = in->clears;
    std::memcpy(s_depth_clear_reason, in->reason, sizeof s_depth_clear_reason);
}

// For code outside this unit that changes s_bcls_on, one of the inputs of the derived flag.
void pgxp_recompute_wanted(void) { recompute_wanted(); }

// --- used by the batches ---------------------------------------------------------------------------

int pgxp_depth_mode(int semi)
{
    // Depth testing is for opaque triangles, whose semi is negative, and needs both precise
    // positions and depths.
    if (semi >= 0 || !s_pgxp_depth || !s_pc_valid || !s_pz_valid)
        return 0;
    // One vertex nearer than the limit is enough to leave the triangle untested: with the default
    // 1024, depths 900, 3000, 3000 return 0.
    if (std::min({s_pz[0], s_pz[1], s_pz[2]}) < depth_near())
        return 0;
    // This may flush the batches and clear the depth buffer, and it counts the triangle. It has to
    // happen before the triangle itself is queued, and once per triangle.
    depth_before_tri();
    return 1;
}

int pgxp_bloom_3d(void) { return (s_bcls_on && s_pc_valid && s_pz_valid) ? 1 : 0; }

void pgxp_depth_event(int reason)
{
    if (!s_depth_used)
        return;
    // Only requests a clear; the next depth-tested triangle performs it. Several events in a row
    // therefore cost one clear, counted under the last reason.
    s_depth_need_clear = 0;
    s_depth_need_reason = reason;
}

// Last step on a flat triangle: widen it if it is depth-tested, then pack its depth into the alpha
// value, then log it. The depths in s_pz must still belong to this triangle.
void pgxp_finish_flat(GlFlatVertex* v, int depth, int semi)
{
    if (depth == 1 && s_pgxp_seam) {
        const float w = seam_width();
        float xs[3] = {v[0].x, v[1].x, v[2].x}, ys[3] = {v[0].y, v[1].y, v[2].y}, bary[9];
        if (w > 0.0f && seam_expand(xs, ys, w, bary)) {
            for (int k = 0; k < 3; ++k) {
                v[k].x = xs[k];
                v[k].y = ys[k];
            }
            // Taken from the unmoved depths, so it has to come before seam_depths replaces them.
            const float inv[3] = {1.0f / s_pz[0], 1.0f / s_pz[1], 1.0f / s_pz[2]};
            // Stride 6 with three values: the colour must be three consecutive floats in a vertex
            // six floats long.
            seam_attr(bary, &v[0].r, 6, 3, s_pgxp_cpersp ? inv : nullptr);
            seam_depths(bary);
        }
    }
    if (s_pc_valid && s_pz_valid) {
        // Adding 65536 marks perspective-correct colours. Depth is capped at 65535 below, so the
        // two can be separated again.
        const float cp = s_pgxp_cpersp ? 65536.0f : 0.0f;
        for (int k = 0; k < 3; ++k) {
            const float z = std::min(s_pz[k], 65535.0f);
            // Twice the whole depth goes on top of the existing alpha, which survives as the
            // remainder. With alpha 1 and depth 1500.7 the result is 3001, or 134073 with
            // perspective colours.
            if (z > 0.0f)
                v[k].a += 2.0f * (std::floor(z) + cp);
        }
    }
    tri_log_tri('G', depth, semi, &v[0].x, 6);
}

void pgxp_finish_tex(GlTexVertex* v, int depth, int semi)
{
    // Vertex size in floats, as seam_attr and the log step through the vertices by float.
    constexpr int kStride = int(sizeof(GlTexVertex) / sizeof(float));
    if (depth == 1 && s_pgxp_seam) {
        const float w = seam_width();
        float xs[3] = {v[0].pos[0], v[1].pos[0], v[2].pos[0]}, ys[3] = {v[0].pos[1], v[1].pos[1], v[2].pos[1]};
        float bary[9];
        if (w > 0.0f && seam_expand(xs, ys, w, bary)) {
            for (int k = 0; k < 3; ++k) {
                v[k].pos[0] = xs[k];
                v[k].pos[1] = ys[k];
            }
            // Copied before the loop below changes q, since both attributes and the new q values
            // are computed from the old ones.
            const float q[3] = {v[0].q, v[1].q, v[2].q};
            const bool qv = s_pq_valid != 0;
            const float inv[3] = {1.0f / s_pz[0], 1.0f / s_pz[1], 1.0f / s_pz[2]};
            seam_attr(bary, &v[0].uv[0], kStride, 2, qv ? q : nullptr);
            // Colours stay linear unless perspective colours are on; then q is the weight if it is
            // valid, and the reciprocal depth otherwise.
            seam_attr(bary, &v[0].col[0], kStride, 3, (s_pgxp_cpersp && qv) ? q : (s_pgxp_cpersp ? inv : nullptr));
            if (qv) {
                for (int k = 0; k < 3; ++k) {
                    // q is itself linear on screen, so it needs no weights. A result that is not
                    // positive is dropped and the old q stays.
                    double nq = 0.0;
                    for (int i = 0; i < 3; ++i)
                        nq += double(bary[k * 3 + i]) * q[i];
                    if (nq > 1e-9)
                        v[k].q = float(nq);
                }
            }
            seam_depths(bary);
        }
    }
    if (s_pc_valid && s_pz_valid) {
        const float cp = s_pgxp_cpersp ? 65536.0f : 0.0f;
        for (int k = 0; k < 3; ++k) {
            const float z = std::min(s_pz[k], 65535.0f);
            // Here the depth replaces the fourth colour value and is negated: depth 1500.7 is
            // stored as -1500, or -67036 with perspective colours.
            if (z > 0.0f && z + cp > 0.0f)
                v[k].col[3] = -(std::floor(z) + cp);
        }
    }
    tri_log_tri('T', depth, semi, &v[0].pos[0], kStride);
}

// --- settings and statistics ---------------------------------------------------------------------

extern "C" int gl_renderer_set_pgxp_depth(int on)
{
    gl_rth_acquire("set_pgxp_depth");
    s_pgxp_depth = on ? 1 : 0;
    // Restarts the tracking: the next depth-tested triangle clears, with reason 0, and depths left
    // over from before the switch are not used.
    s_depth_need_clear = 0;
    s_depth_need_reason = 0;
    s_pz_valid = 0;
    recompute_wanted();
    return s_pgxp_render_wanted;
}

extern "C" int gl_renderer_set_pgxp_color_perspective(int on)
{
    gl_rth_acquire("set_pgxp_color_perspective");
    s_pgxp_cpersp = on ? 1 : 0;
    recompute_wanted();
    return s_pgxp_render_wanted;
}

extern "C" int gl_renderer_set_pgxp_seam(int mode)
{
    gl_rth_acquire("set_pgxp_seam");
    // Out-of-range modes are pulled to the nearest valid one, so 5 acts as 2.
    s_pgxp_seam = std::clamp(mode, 0, 2);
    recompute_wanted();
    return s_pgxp_render_wanted;
}

extern "C" void gl_renderer_set_pgxp_depth_threshold(float threshold)
{
    gl_rth_acquire("set_pgxp_depth_threshold");
    // Stored unchecked. Zero, a negative value or NaN disables the jump test, because
    // depth_before_tri requires the threshold to be above 0.
    s_pgxp_depth_threshold = threshold;
}
extern "C" int gl_renderer_get_pgxp_depth(void) { return s_pgxp_depth; }
extern "C" int gl_renderer_get_pgxp_color_perspective(void) { return s_pgxp_cpersp; }
extern "C" int gl_renderer_get_pgxp_seam(void) { return s_pgxp_seam; }
extern "C" int gl_renderer_pgxp_render_wanted(void) { return s_pgxp_render_wanted; }

extern "C" void gl_renderer_pgxp_depth_clear_reasons(uint64_t out[5])
{
    gl_rth_acquire("pgxp_depth_clear_reasons");
    if (out)
        std::copy(s_depth_clear_reason, s_depth_clear_reason + 5, out);
}

extern "C" void gl_renderer_pgxp_render_stats(uint64_t* tris, uint64_t* clears, uint64_t* seams)
{
    gl_rth_acquire("pgxp_render_stats");
    // Each output is optional; a null pointer is skipped.
    if (tris)
        *tris = s_depth_tris;
    if (clears)
        *clears = s_depth_clears;
    if (seams)
        *seams = s_seam_tris;
}

// --- projected triangles -------------------------------------------------------------------------

extern "C" int gl_renderer_projective_supported(void)
{
    // A caller that is neither on the render thread nor holding it is answered from s_rthm_cur
    // instead of g_wide_cur. The other conditions are the same in both branches.
    if (s_rth_on == 1 && !rt_on_render_thread() && !rt_held())
        return (s_raster_ok == 1 && s_rthm_cur && !s_hd_native_authority && !s_cpu_auth_dual && !s_depth24_skip_up) ? 1
                                                                                                                 : 0;
    return (s_raster_ok == 1 && g_wide_cur && !s_hd_native_authority && !s_cpu_auth_dual && !s_depth24_skip_up) ? 1
                                                                                                              : 0;
}

namespace {

// The values are x times w, y times w, w, then u, v and three colours. Only x and y are
// premultiplied.
struct ClipVertex {
    double c[8];
};

// Sutherland-Hodgman against one plane d(v) >= 0; returns the new count.
template <typename Dist>
int clip_plane(const ClipVertex* in, int n, ClipVertex* out, Dist dist)
{
    int m = 0;
    if (n == 0)
        return 0;
    // Starting from the last vertex makes the closing edge part of the loop. The output needs room
    // for one vertex more than the input, and must be a different array.
    const ClipVertex* prev = &in[n - 1];
    double dp = dist(*prev);
    for (int i = 0; i < n; ++i) {
        const ClipVertex& cur = in[i];
        const double dc = dist(cur);
        if ((dp >= 0.0) != (dc >= 0.0)) {
            // The two distances have different signs here, so the divisor is not zero. Distances 3
            // and -1 give t = 0.75. Interpolating before the division by w keeps the texture
            // coordinates and colours correct in perspective.
            const double t = dp / (dp - dc);
            ClipVertex v;
            for (int k = 0; k < 8; ++k)
                v.c[k] = prev->c[k] + (cur.c[k] - prev->c[k]) * t;
            out[m++] = v;
        }
        // A vertex exactly on the plane counts as inside.
        if (dc >= 0.0)
            out[m++] = cur;
        prev = &cur;
        dp = dc;
    }
    return m;
}

// Clamps before the conversion, because converting a double outside the range of int is undefined.
// The caller must have ruled out NaN.
int clamp_int(double d, double lim) { return int(std::clamp(d, -lim, lim)); }

}  // namespace

// Takes three vertices in the ClipVertex layout, clips them to the drawable area and sends the
// resulting polygon on as a fan. In record mode the arguments are queued instead and nothing is
// drawn here.
extern "C" void gl_renderer_draw_projected_triangle(const double (*verts)[8], uint16_t page, uint16_t clut_x,
                                                    uint16_t clut_y, int raw, int semi, int perspective)
{
    if (verts && rth_record_mode()) {
        // 216 bytes: three vertices of eight doubles take 192, and the six 32-bit values after
        // them 24. The vertices are copied, so the caller's array is not needed afterwards.
        if (void* p = rt_cmd_begin(28, 0, 216)) {
            const int32_t tail[6] = {page, clut_x, clut_y, raw, semi, perspective};
            std::memcpy(p, verts, 192);
            std::memcpy(static_cast<uint8_t*>(p) + 192, tail, sizeof tail);
            rt_cmd_commit();
            return;
        }
        // No room for the command: acquire and draw directly below instead.
        gl_rth_acquire("projected_oversize");
    }
    if (!verts || s_raster_ok != 1 || !s_ctx)
        return;
    // Non-finite or absurd inputs cannot be clipped meaningfully: the triangle is dropped.
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 8; ++k)
            if (!std::isfinite(verts[i][k]) || std::fabs(verts[i][k]) > 1e15)
                return;
    int ax1 = 0, ay1 = 0, ax2 = 0, ay2 = 0;
    sw_get_draw_area(&ax1, &ay1, &ax2, &ay2);
    const double o = double(s_wide_view_shift) + g_wide_off - g_wide_cur_base;
    const double W = g_wide_w;
    // The horizontal limits cover both the drawing area and the wide view, with one unit to spare.
    // For an area of 0 to 319, o = 53 and W = 426, L is -54 and R is 374.
    const double L = std::min(double(ax1), -o) - 1.0;
    const double R = std::max(double(ax2) + 1.0, W - o) + 1.0;
    const double top = double(ay1) - 1.0, bottom = double(ay2) + 1.0;

    // Each of the five planes adds at most one vertex, so a triangle grows to eight at most.
    ClipVertex a[16], b[16];
    for (int i = 0; i < 3; ++i)
        std::copy(verts[i], verts[i] + 8, a[i].c);
    int n = 3;
    // w is cut to at least 1 first. With w positive, the tests after it can compare x with L times
    // w and need no division. The passes alternate between the two arrays, and an odd number of
    // them leaves the result in b.
    n = clip_plane(a, n, b, [](const ClipVertex& v) { return v.c[2] - 1.0; });
    n = clip_plane(b, n, a, [&](const ClipVertex& v) { return v.c[0] - L * v.c[2]; });
    n = clip_plane(a, n, b, [&](const ClipVertex& v) { return R * v.c[2] - v.c[0]; });
    n = clip_plane(b, n, a, [&](const ClipVertex& v) { return v.c[1] - top * v.c[2]; });
    n = clip_plane(a, n, b, [&](const ClipVertex& v) { return bottom * v.c[2] - v.c[1]; });
    if (n < 3)
        return;

    // The sampling rectangle: the unclipped texture coordinates' bounding box.
    constexpr double kUvLimit = 1 << 20;
    // Order is lowest u, lowest v, highest u, highest v. Using the caller's vertices gives the
    // whole fan one rectangle, however the clipping cut it.
    int lim[4] = {clamp_int(std::trunc(verts[0][3]), kUvLimit), clamp_int(std::trunc(verts[0][4]), kUvLimit), 0, 0};
    lim[2] = lim[0];
    lim[3] = lim[1];
    for (int i = 1; i < 3; ++i) {
        const int u = clamp_int(std::trunc(verts[i][3]), kUvLimit), v = clamp_int(std::trunc(verts[i][4]), kUvLimit);
        lim[0] = std::min(lim[0], u);
        lim[2] = std::max(lim[2], u);
        lim[1] = std::min(lim[1], v);
        lim[3] = std::max(lim[3], v);
    }

    // Negative means opaque; otherwise only the low two bits count, so 5 becomes 1.
    const int gsemi = semi < 0 ? -1 : (semi & 3);
    // Five vertices give the triangles 0-1-2, 0-2-3 and 0-3-4. Convexity, which clipping
    // preserves, is what makes a fan valid.
    for (int k = 1; k + 1 < n; ++k) {
        const ClipVertex* tri[3] = {&b[0], &b[k], &b[k + 1]};
        int xs[3], ys[3], us[3], vs[3];
        float cols[3][3];
        bool ok = true;
        for (int i = 0; i < 3; ++i) {
            const double* c = tri[i]->c;
            const double w = c[2];
            const double x = c[0] / w, y = c[1] / w;
            // Rounding in the clipper can leave w a little under 1. Such a fan triangle is skipped
            // and the rest are still drawn.
            if (!(w >= 1.0) || !std::isfinite(x) || !std::isfinite(y)) {
                ok = false;
                break;
            }
            // The exact position goes through the one-shot values, while the rounded-down integers
            // are passed as ordinary arguments.
            s_pc_x[i] = float(x);
            s_pc_y[i] = float(y);
            s_pq[i] = float(1.0 / w);
            s_projected_u[i] = float(c[3]);
            s_projected_v[i] = float(c[4]);
            xs[i] = clamp_int(std::floor(x), kUvLimit);
            ys[i] = clamp_int(std::floor(y), kUvLimit);
            us[i] = clamp_int(std::trunc(c[3]), kUvLimit);
            vs[i] = clamp_int(std::trunc(c[4]), kUvLimit);
            for (int j = 0; j < 3; ++j)
                cols[i][j] = float(std::clamp(c[5 + j], 0.0, 1.0));
        }
        if (ok) {
            // The flags are raised only once all three vertices are filled in, so a half-written
            // triangle is never marked valid.
            s_pc_valid = 1;
            s_pq_valid = perspective ? 1 : 0;
            s_projected_uv_valid = 1;
            // The GPU triangle is drawn only when software_side reports that it did not take over.
            if (!software_side([] {}))
                gpu_textured_triangle(xs, ys, us, vs, cols, page, clut_x & 0xFFFF, clut_y & 0xFFFF, raw, gsemi, lim);
        }
        // The precise values hold for one triangle. Clearing them on the skipped path too keeps
        // partial values away from the next draw.
        clear_one_shots();
    }
    clear_one_shots();
}
