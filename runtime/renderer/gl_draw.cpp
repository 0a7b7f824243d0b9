// Untextured primitives: the dual-raster rule, the flat batch and its flush, the blend and stencil
// state of the semi-transparency modes and the mask bit, the depth and bloom-mask passes, and the
// drawing settings and diagnostics.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>

#include "gl_rth.h"
#include "gl_state.h"
#include "psx/gl_renderer.h"
#include "psx/gl_renderer_test.h"
#include "psx/gpu_widescreen.h"
#include "psx/sw_renderer.h"

// Collects untextured triangles and lines in one vertex batch and draws each batch into the VRAM
// surface, then onto the wide target and the high-resolution tiles where those are in use. A
// drawing slot first offers the primitive to the software renderer through software_side and
// queues it for GL only if that declines. All primitives in a batch share one set of blend, mask,
// gate and depth values, so a change in any of them flushes it. Settings that affect queued
// primitives flush before they change. Each flush sets up its GL state and resets it when done.
int s_dither_mode = 1, s_accurate_blend = 1;
uint64_t s_prims_flat = 0, s_prims_tex = 0;

// --- drawing state -----------------------------------------------------------------------------
int s_semi_en = 0, s_semi_mode = 0, s_dither_bit = 0;
int s_tw_mask_x = 0, s_tw_mask_y = 0, s_tw_off_x = 0, s_tw_off_y = 0;
int s_mod_r = 128, s_mod_g = 128, s_mod_b = 128, s_mod_raw = 0;
int s_mask_set = 0, s_mask_check = 0;
int s_draw_off_x = 0, s_draw_off_y = 0;
namespace {
// Raised only for the duration of a shaded draw call; gpu_geometry dithers no other primitives.
int s_prim_shaded = 0;
}  // namespace

// One-shot inputs of the next triangle.
int s_pc_valid = 0;
// Positions in VRAM pixels with their fraction, used in place of the integer vertices while
// s_pc_valid is set.
float s_pc_x[3] = {}, s_pc_y[3] = {};
int s_pq_valid = 0;
float s_pq[3] = {};
int s_pz_valid = 0;
float s_pz[3] = {};
int s_projected_uv_valid = 0;
float s_projected_u[3] = {}, s_projected_v[3] = {};

// VRAM authority (the coherence code switches it) and the render-pass and frame-generation
// states, which stay clear until those land.
int s_cpu_auth_dual = 0, s_hd_native_authority = 0, s_depth24_skip_up = 0, s_pass_active = 0, s_fg_drawing = 0;
// Bloom mask of the post effects.
int s_bcls_on = 0;
int s_wide_suppress = 0, s_ws_ablate = 0;
int s_bdg_applied = 0, s_bdg_prims = 0;
// Copies for other threads to read, refreshed by bdg_present_note from the plain counters and the
// wide-target state.
std::atomic<int> g_bdg_applied{0}, g_bdg_prims{0}, g_bdg_cur{0}, g_bdg_base{0}, g_bdg_w{0}, g_bdg_off{0},
    g_bdg_clearx{0};

namespace {

// --- the flat batch ----------------------------------------------------------------------------
constexpr int kFlatBatchVertices = 8190;
// 8190 divides by both 3 and 6, so a full batch ends on a whole primitive: 2730 triangles or 1365
// line quads.
GlFlatVertex s_fb[kFlatBatchVertices];
int s_fb_n = 0;
uint8_t s_fb_mode = 0;
// The key of the queued batch. A semi value of -1 stands for opaque; 0 to 3 are the blend modes.
int s_fb_semi = -1, s_fb_mask = 0, s_fb_gate = 0, s_fb_depth = 0, s_fb_b3d = 0;
// Lines are queued as quads in triangle mode; this remembers that the batch holds some.
int s_fb_lines = 0;
// Window mode: each queued line's quad drawn through the pixel centres, for the tiles, and where
// its 1x quad starts in the batch.
constexpr int kLineCopies = kFlatBatchVertices / 6;
// Has room for as many copies as the batch has room for quads, so it cannot fill up before the
// batch does.
GlFlatVertex s_fbl[kLineCopies][6];
int s_fbl_at[kLineCopies];
int s_fbl_n = 0;

// Counts the flushes caused by one call site. Site 0 marks a free slot.
struct BatchSite {
    uint32_t site;
    uint64_t count;
};
BatchSite s_batch_sites[2][128];

}  // namespace

// Takes 64 bits so that callers can pass sums such as y + h without overflow, and clamps before
// the conversion to float.
float coord(int64_t v) { return float(std::clamp<int64_t>(v, -kCoordLimit, kCoordLimit)); }

// A small hash table with linear probing. Sites 5 and 133 both start at slot 5, so the later one
// goes to slot 6. When all 128 slots belong to other sites, the new one is not counted.
void batch_site_note(int table, uint32_t site)
{
    BatchSite* t = s_batch_sites[table ? 1 : 0];
    for (uint32_t i = 0; i < 128; ++i) {
        BatchSite& s = t[(site + i) & 127];
        if (s.site == site) {
            ++s.count;
            return;
        }
        if (s.site == 0) {
            s.site = site;
            s.count = 1;
            return;
        }
    }
}

int current_semi(void) { return s_semi_en ? (s_semi_mode & 3) : -1; }

// Decides whether a primitive is stretched on the wide surface: 0 leaves it alone, other values
// select the kind of stretch in wide_stretch. The checks go from the most specific to the least,
// and the position test at the end is reached only without a phase mode or tag.
int bd_prim_gate(const int* xs, int n, int textured)
{
    if (g_wide_w <= 0 || !g_ws_bd_stretch_on)
        return 0;
    // On the render thread the record carries what the GPU said when it was made.
    const bool rth = rt_on_render_thread() != 0;
    if (!textured && (rth ? s_rths_flat_bd : gpu_ws_nw_flat_backdrop_enabled()))
        return 1;
    if (g_ws_bd_phase_mode)
        return (rth ? s_rthx_backdrop : psx_ws_prim_in_backdrop()) & 3;
    if (2 * g_wide_off >= g_wide_w || (rth ? s_rthx_tagged : psx_ws_prim_is_tagged()))
        return 0;
    int lo = xs[0], hi = xs[0];
    for (int i = 1; i < n; ++i) {
        lo = std::min(lo, xs[i]);
        hi = std::max(hi, xs[i]);
    }
    // With width 426, margin 53, base 0 and threshold 0, the test passes for x from 0 to 320, the
    // unwidened centre. The threshold loosens both ends. The 64-bit sums cannot overflow on
    // extreme vertices.
    const int64_t t = g_ws_bd_phase_thresh;
    return (int64_t(hi) <= int64_t(g_wide_w) + g_wide_cur_base + t - 2 * g_wide_off &&
            int64_t(lo) >= g_wide_cur_base - t)
               ? 1
               : 0;
}

// Sets up blending for one mode, or none for -1, and the stencil rules of the mask bit. Alpha is
// blended ONE, ZERO in each mode, so the fragment's own alpha is stored whatever happens to the
// colours.
void blend_stencil_apply(int semi, int mask_set, int mask_check)
{
    if (semi < 0) {
        glDisable(GL_BLEND);
    } else {
        glEnable(GL_BLEND);
        // The accurate setting uses ratios of 8-bit values, 128/255 and 64/255, which are slightly
        // above one half and one quarter.
        const float half = s_accurate_blend ? 128.0f / 255.0f : 0.5f;
        const float quarter = s_accurate_blend ? 64.0f / 255.0f : 0.25f;
        switch (semi) {
        case 0:
            // Both colours are weighted by one half: 200 over 100 gives about 150.
            p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
            p_glBlendFuncSeparate(GL_CONSTANT_ALPHA, GL_CONSTANT_ALPHA, GL_ONE, GL_ZERO);
            p_glBlendColor(0, 0, 0, half);
            break;
        case 1:
            p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
            p_glBlendFuncSeparate(GL_ONE, GL_ONE, GL_ONE, GL_ZERO);
            break;
        case 2:
            // Reverse subtract takes the new colour from the stored one: 50 drawn over 200 leaves
            // 150, and the result stops at 0. Alpha keeps plain addition, since it must not be
            // subtracted.
            p_glBlendEquationSeparate(GL_FUNC_REVERSE_SUBTRACT, GL_FUNC_ADD);
            p_glBlendFuncSeparate(GL_ONE, GL_ONE, GL_ONE, GL_ZERO);
            break;
        default:
            // A quarter of the new colour is added to the full stored one: 200 over 100 gives
            // about 150.
            p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
            p_glBlendFuncSeparate(GL_CONSTANT_ALPHA, GL_ONE, GL_ONE, GL_ZERO);
            p_glBlendColor(0, 0, 0, quarter);
            break;
        }
    }
    // Stencil bit 0 mirrors the VRAM mask bit.
    glEnable(GL_STENCIL_TEST);
    glStencilMask(1);
    if (mask_check) {
        // Only pixels with a clear mask bit pass. The reference has to be 0 for that comparison,
        // so REPLACE could only write 0; INVERT turns the known 0 into 1.
        glStencilFunc(GL_EQUAL, 0, 1);
        glStencilOp(GL_KEEP, GL_KEEP, mask_set ? GL_INVERT : GL_KEEP);
    } else {
        // Without the check each fragment passes and writes the bit either way, so drawing with
        // mask_set off also clears old mask bits.
        glStencilFunc(GL_ALWAYS, mask_set ? 1 : 0, 1);
        glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    }
}

// The full-VRAM surface for direct drawing, scissored to the drawing area when asked.
void hr_begin(int scissor)
{
    const int s = s_hr_scale;
    p_glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
    glViewport(0, 0, 1024 * s, 512 * s);
    glEnable(GL_SCISSOR_TEST);
    if (scissor) {
        int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
        sw_get_draw_area(&x1, &y1, &x2, &y2);
        // The drawing area includes its last column and row, hence the + 1: 0 to 319 at 2x is 640
        // pixels wide. An inverted area becomes empty, because glScissor rejects negative sizes.
        const int w = std::max(x2 - x1 + 1, 0), h = std::max(y2 - y1 + 1, 0);
        glScissor(x1 * s, y1 * s, w * s, h * s);
    } else {
        glScissor(0, 0, 1024 * s, 512 * s);
    }
}

// The environment is read once, on the first call. An unset, empty or non-finite value gives 0.02,
// and others are clamped, so 0.8 becomes 0.5.
float depth_tolerance(void)
{
    static const float tol = [] {
        const char* v = std::getenv("PSX_PGXP_DEPTH_TOL");
        if (!v || !*v)
            return 0.02f;
        const float f = std::strtof(v, nullptr);
        return std::isfinite(f) ? std::clamp(f, 0.0f, 0.5f) : 0.02f;
    }();
    return tol;
}

// Mode 0 leaves depth off. Mode 2 writes depth everywhere and no colour. Other modes test against
// the stored depth with a tolerance but write none yet; depth_restore_ex does that afterwards. The
// matching program must be current, because a uniform is set.
void depth_apply_ex(int mode, int textured)
{
    if (mode == 0)
        return;
    glEnable(GL_DEPTH_TEST);
    if (mode == 2) {
        glDepthFunc(GL_ALWAYS);
        glDepthMask(GL_TRUE);
        glDisable(GL_STENCIL_TEST);
        glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    } else {
        glDepthFunc(GL_LEQUAL);
        glDepthMask(GL_FALSE);
        p_glUniform1f(textured ? s_uZbias : s_geo_uZbias, depth_tolerance());
    }
}

// Undoes depth_apply_ex. In mode 1 it first draws the same n vertices again, with zero bias and no
// colour, to store their depth. Writing depth late means the colour pass compares the batch only
// with earlier batches, not with its own triangles. The vertex array must therefore still be
// bound.
void depth_restore_ex(int mode, int textured, int n)
{
    if (mode == 0)
        return;
    if (mode == 1) {
        p_glUniform1f(textured ? s_uZbias : s_geo_uZbias, 0.0f);
        // Stencil and blending are switched off for the depth pass, so that the mask bit is
        // neither tested nor changed a second time, then put back as they were.
        const bool stencil = glIsEnabled(GL_STENCIL_TEST), blend = glIsEnabled(GL_BLEND);
        glDisable(GL_STENCIL_TEST);
        glDisable(GL_BLEND);
        glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
        glDepthMask(GL_TRUE);
        if (textured)
            p_glUniform1i(s_uSemipass, 0);
        gl_draw_arrays(GL_TRIANGLES, 0, n);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        if (stencil)
            glEnable(GL_STENCIL_TEST);
        if (blend)
            glEnable(GL_BLEND);
    }
    glDepthMask(GL_TRUE);
    glDisable(GL_DEPTH_TEST);
    if (mode == 2)
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

// The mark passes replaced the stencil function and write mask and switched blending off, so the
// batch's own state has to be applied again.
void bcls_end_geo(int semi, int mask_set, int mask_check)
{
    p_glUniform1i(s_geo_uBcls, 0);
    p_glUniform1i(s_geo_uBadd, 0);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    blend_stencil_apply(semi, mask_set, mask_check);
}

// Marks, in stencil bit 1, the pixels of 3D and additive primitives for the post effects.
void bloom_passes(GLenum prim, int n, int semi, int mask_set, int mask_check, int b3d)
{
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    glDisable(GL_BLEND);
    glEnable(GL_STENCIL_TEST);
    // Only bit 1 is open for writing; bit 0 keeps mirroring the VRAM mask bit.
    glStencilMask(2);
    glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    p_glUniform1i(s_geo_uBadd, (semi == 1 || semi == 3) ? 1 : 0);
    // An opaque batch with b3d 0 only clears the mark, and one with b3d 1 only sets it. Any other
    // b3d runs both passes, with u_bcls telling the program which is which. Semi-transparent
    // batches run the second pass only.
    if (semi < 0 && b3d != 1) {
        glStencilFunc(GL_ALWAYS, 0, 2);
        p_glUniform1i(s_geo_uBcls, 2);
        gl_draw_arrays(prim, 0, n);
    }
    if (!(semi < 0 && b3d == 0)) {
        glStencilFunc(GL_ALWAYS, 2, 2);
        p_glUniform1i(s_geo_uBcls, 1);
        gl_draw_arrays(prim, 0, n);
    }
    bcls_end_geo(semi, mask_set, mask_check);
}

// Backdrop stretch of a gated batch on the wide surface: x scale and centre (scale 1: none).
void wide_stretch(int gate, float* scale, float* centre)
{
    *scale = 1.0f;
    *centre = 0.0f;
    // Margins that take up the whole width would leave nothing to divide by, so such a target is
    // never stretched.
    const int W = g_wide_w, m = g_wide_off;
    if (gate == 0 || !g_ws_bd_stretch_on || W < 1 || 2 * m >= W)
        return;
    // A percentage below 1 means automatic: width 426 with margin 53 gives 426 / 320 = 1.33125. A
    // setting of 150 gives 1.5.
    float s = g_ws_bd_stretch_pct < 1 ? float(W) / float(W - 2 * m) : float(g_ws_bd_stretch_pct) / 100.0f;
    // Gate 2 makes the scale negative, which mirrors the batch about the centre as well as sizing
    // it.
    if (gate == 2)
        s = g_ws_tex_edge_pct >= 1 ? -float(g_ws_tex_edge_pct) / 100.0f : -s;
    *scale = s;
    *centre = float(W - 2 * m) * 0.5f + float(g_wide_cur_base);
}

// Also counts the batches that are really stretched, for the diagnostics.
void batch_wide_stretch(int gate, float* scale, float* centre)
{
    wide_stretch(gate, scale, centre);
    if (*scale != 1.0f)
        ++s_bdg_applied;
}

// Publishes the counts gathered since the last call and starts them again from 0. Relaxed stores
// do for independent figures, but a reader may see a mix of two snapshots.
void bdg_present_note(void)
{
    constexpr auto r = std::memory_order_relaxed;
    g_bdg_applied.store(s_bdg_applied, r);
    g_bdg_prims.store(s_bdg_prims, r);
    g_bdg_clearx.store(-999999, r);
    g_bdg_cur.store(g_wide_cur != nullptr ? 1 : 0, r);
    g_bdg_base.store(g_wide_cur_base, r);
    g_bdg_w.store(g_wide_w, r);
    g_bdg_off.store(g_wide_off, r);
    s_bdg_applied = 0;
    s_bdg_prims = 0;
}

// 1 when the vertices' x extent lies inside the 4:3 centre of the current wide target.
bool wide_centre_only(const float* v, int n, int stride)
{
    const int W = g_wide_w, m = g_wide_off;
    if (2 * m >= W || n < 1)
        return false;
    // Reads x as the first float of each vertex, with stride counted in floats; a GlFlatVertex
    // takes 6.
    float lo = v[0], hi = v[0];
    for (int k = 1; k < n; ++k) {
        lo = std::min(lo, v[size_t(k) * size_t(stride)]);
        hi = std::max(hi, v[size_t(k) * size_t(stride)]);
    }
    // Rounds outward, so a partly covered column counts in full. In a 320-wide centre at base 0 a
    // right edge of 320 passes, while 320.2 becomes 321 and fails.
    return std::floor(lo) >= float(g_wide_cur_base) && std::ceil(hi) <= float(int64_t(g_wide_cur_base) + W - 2 * m);
}

void begin_flat(int semi, int mask_set, const GlFlatVertex* v, int n, GLenum prim);

// The second draw of a flushed batch onto the native-wide target, with the buffer still bound.
void wide_pass(const GlFlatVertex* v, int n, GLenum prim, int semi, int mask_set, int depth, int b3d, int gate)
{
    if (!g_wide_cur || s_wide_suppress || s_ws_ablate == 1 || n < 1)
        return;
    const float* f = &v[0].x;
    if (!g_ws_bd_stretch_on && wide_fast_applies() && wide_centre_only(f, n, 6))
        return;
    float scale = 1.0f, centre = 0.0f;
    batch_wide_stretch(gate, &scale, &centre);
    // Moves the base column to the left margin: base 320 and margin 53 with no view shift give
    // -267, so column 320 lands at 53.
    const float x_shift = float(s_wide_view_shift + g_wide_off - g_wide_cur_base);
    wst_note_draw(GLuint(uintptr_t(g_wide_cur)), f, n, 6, x_shift, scale, centre, s_mask_check);
    // A positive answer means that the batch has been taken over and nothing is left to draw here.
    // After a negative one, begin_flat sets up program, buffer and state again before the direct
    // draw goes on.
    const int taken = hiw_wide_take_flat(v, n, semi, mask_set, depth, b3d, gate, prim != GL_TRIANGLES);
    if (taken > 0)
        return;
    if (taken < 0)
        begin_flat(semi, mask_set, v, n, prim);
    wide_target_begin(x_shift, s_geo_uXoff, s_geo_uXhalf);
    p_glUniform1f(s_geo_uXscale, scale);
    p_glUniform1f(s_geo_uXcenter, centre);
    blend_stencil_apply(semi, mask_set, s_mask_check);
    depth_apply_ex(depth, 0);
    if (s_ws_ablate != 2)
        gl_draw_arrays(prim, 0, n);
    if (s_bcls_on && depth != 2 && !s_fg_drawing)
        bloom_passes(prim, n, semi, mask_set, s_mask_check, b3d);
    depth_restore_ex(depth, 0, n);
    // Puts back the uniforms for the VRAM surface. begin_flat does not set them, so the next batch
    // would otherwise be drawn with the wide target's stretch and offset.
    p_glUniform1f(s_geo_uXscale, 1.0f);
    p_glUniform1f(s_geo_uXcenter, 0.0f);
    p_glUniform1f(s_geo_uXoff, 0.0f);
    p_glUniform1f(s_geo_uXhalf, 512.0f);
    if (s_hiw)
        p_glUniform1f(s_geo_uShift, s_shift_hr);
    if (s_ws_ablate != 3)
        p_glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
}

void reset_draw_state(void)
{
    glDisable(GL_BLEND);
    // Without this the reverse subtraction of blend mode 2 would stay set for later blending that
    // does not choose an equation itself.
    p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_SCISSOR_TEST);
    p_glBindVertexArray(0);
    p_glUseProgram(0);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Draws n flat vertices already uploaded, with the batch's passes.
void draw_flat(GLenum prim, int n, int semi, int mask_set, int depth, int b3d)
{
    depth_apply_ex(depth, 0);
    gl_draw_arrays(prim, 0, n);
    // The marks are drawn before depth_restore_ex, while the depth test of the colour pass is
    // still on. Afterwards they would also cover pixels where the batch is hidden.
    if (s_bcls_on && depth != 2 && !s_fg_drawing)
        bloom_passes(prim, n, semi, mask_set, s_mask_check, b3d);
    depth_restore_ex(depth, 0, n);
}

// Binds the scissored VRAM surface, applies blend and stencil, and uploads the vertices. The flat
// program is current on return, which depth_apply_ex needs for its uniform.
void begin_flat(int semi, int mask_set, const GlFlatVertex* v, int n, GLenum prim)
{
    hr_begin(1);
    blend_stencil_apply(semi, mask_set, s_mask_check);
    if (prim == GL_LINES)
        glLineWidth(float(s_hr_scale));
    p_glUseProgram(s_geo_prog);
    p_glBindVertexArray(s_geo_vao);
    p_glBindBuffer(GL_ARRAY_BUFFER, s_geo_vbo);
    gl_stream_vertices(&s_geo_vbo_cap, GLsizeiptr(n) * GLsizeiptr(sizeof(GlFlatVertex)), v);
}

// An empty batch returns before the count, so the site table holds only flushes that drew
// something.
void note_and_flush_flat(uint32_t site)
{
    if (s_fb_n == 0)
        return;
    batch_site_note(1, site);
    flush_flat_batch_impl();
}

// Packs two flags into the alpha float: 1 for the mask bit and 262144 for dithering. Together they
// make 262145, which a float holds exactly.
float code_of(int dither_eligible) { return (s_mask_set ? 1.0f : 0.0f) + (dither_eligible ? 262144.0f : 0.0f); }

// Widens each five-bit colour by three zero bits, so full intensity is 248/255 and not 1. Colour
// 0x03E0 gives green 248/255 with red and blue 0.
GlFlatVertex flat_vertex(float x, float y, uint16_t c, float a)
{
    return GlFlatVertex{x, y, float((c & 31) * 8) / 255.0f, float((c >> 2) & 0xF8) / 255.0f,
                        float((c >> 7) & 0xF8) / 255.0f, a};
}

// A line as a quad one pixel wide across its minor axis, stretched half a pixel past both endpoints
// along its major axis, so both endpoints are covered (GL lines never draw their last pixel).
// Above 1x the quad runs through the endpoint pixel centres (at 0.5); on a 1x surface it runs
// through the sample points (at 1/64), so each column or row of the line gets exactly the pixel
// nearest to it, endpoints included.
void line_quad(const int* xs, const int* ys, const uint16_t* cs, float a, GlFlatVertex out[6], double at)
{
    // A line from (0, 0) to (4, 2) with at = 0.5 is extended to run from (0, 0.25) to (5, 2.75).
    // Half a pixel each way in y then gives a left edge from -0.25 to 0.75 and a right edge from
    // 2.25 to 3.25.
    const double sx = double(coord(xs[0])) + at, sy = double(coord(ys[0])) + at;
    const double tx = double(coord(xs[1])) + at, ty = double(coord(ys[1])) + at;
    const double dx = tx - sx, dy = ty - sy;
    double ex, ey, hx, hy;
    if (std::fabs(dx) >= std::fabs(dy)) {
        ex = dx < 0 ? -0.5 : 0.5;
        // Both differences are 0 for a single point, which lands in this branch. The test avoids
        // dividing by zero, and the point becomes a 1x1 quad. In the other branch dy cannot be 0.
        ey = dx != 0 ? dy * ex / dx : 0.0;
        hx = 0.0;
        hy = 0.5;
    } else {
        ey = dy < 0 ? -0.5 : 0.5;
        ex = dx * ey / dy;
        hx = 0.5;
        hy = 0.0;
    }
    const double s0x = sx - ex, s0y = sy - ey, e0x = tx + ex, e0y = ty + ey;
    out[0] = flat_vertex(float(s0x - hx), float(s0y - hy), cs[0], a);
    out[1] = flat_vertex(float(e0x - hx), float(e0y - hy), cs[1], a);
    out[2] = flat_vertex(float(s0x + hx), float(s0y + hy), cs[0], a);
    out[3] = out[1];
    out[4] = out[2];
    out[5] = flat_vertex(float(e0x + hx), float(e0y + hy), cs[1], a);
}

void gpu_geometry(GLenum mode, const int* xs, const int* ys, const uint16_t* cs, int n, int semi)
{
    // Textured primitives queued earlier have to be drawn first to keep the submission order, and
    // pending CPU writes must reach the surface before this primitive covers them.
    flush_tex_batch();
    flush_cpu_upload();
    mark_prim_dirty(xs, ys, n);
    ++s_prims_flat;
    const int dither = s_prim_shaded && s_dither_bit && s_dither_mode != 0;
    const float a = code_of(dither);
    if (mode == GL_LINES) {
        const int gate = bd_prim_gate(xs, 2, 0);
        // Lines are queued only when ungated, and then either on a plain 1x surface with a wide
        // target or at an output scale of 2 and up. The rest are drawn at once below.
        const bool path_a = s_hr_scale == 1 && !s_hiw && g_wide_cur && gate == 0;
        const bool path_b = s_out_scale >= 2 && gate == 0;
        GlFlatVertex quad[6], hi_quad[6];
        line_quad(xs, ys, cs, a, quad, s_hr_scale == 1 ? 0.015625 : 0.5);
        if (s_hiw)
            line_quad(xs, ys, cs, a, hi_quad, 0.5);
        if (path_a || path_b) {
            // A line may join a batch of triangles that has the same blend and mask with no gate
            // or depth. s_fb_b3d is not compared: the line takes the batch's value, or 0 if it
            // starts the batch.
            if (s_fb_n && (s_fb_mode != 0 || s_fb_semi != semi || s_fb_mask != s_mask_set || s_fb_gate != 0 ||
                           s_fb_depth != 0))
                note_and_flush_flat(kSiteLineKey);
            // Six vertices are needed: at 8184 they still fit exactly, from 8185 on they do not.
            if (s_fb_n >= kFlatBatchVertices - 5)
                note_and_flush_flat(kSiteLineFull);
            if (s_fb_n == 0)
                s_fb_b3d = 0;
            s_fb_mode = 0;
            s_fb_gate = 0;
            s_fb_depth = 0;
            s_fb_semi = semi;
            s_fb_mask = s_mask_set;
            if (s_hiw) {
                std::copy(hi_quad, hi_quad + 6, s_fbl[s_fbl_n]);
                // Notes where the 1x quad is about to go, so the flush can later overwrite exactly
                // those six vertices. It has to come before s_fb_n moves on.
                s_fbl_at[s_fbl_n++] = s_fb_n;
            }
            std::copy(quad, quad + 6, s_fb + s_fb_n);
            s_fb_n += 6;
            s_fb_lines = 1;
            return;
        }
        // What is queued came earlier, so it is drawn before this line.
        note_and_flush_flat(kSiteImmediateLine);
        begin_flat(semi, s_mask_set, quad, 6, GL_TRIANGLES);
        draw_flat(GL_TRIANGLES, 6, semi, s_mask_set, 0, 0);
        if (s_hiw) {
            // begin_flat uploaded the 1x quad; the wide surface and the tiles need the one through
            // the pixel centres, so the buffer is filled again.
            gl_stream_vertices(&s_geo_vbo_cap, GLsizeiptr(sizeof hi_quad), hi_quad);
            wide_pass(hi_quad, 6, GL_TRIANGLES, semi, s_mask_set, 0, 0, gate);
            hiw_take_flat(hi_quad, 6, semi, s_mask_set, 0, 0);
        } else {
            wide_pass(quad, 6, GL_TRIANGLES, semi, s_mask_set, 0, 0, gate);
        }
        reset_draw_state();
        return;
    }
    const int gate = bd_prim_gate(xs, 3, 0);
    const int depth = pgxp_depth_mode(semi), b3d = pgxp_bloom_3d();
    // Triangles compare the whole key, including the bloom value, because draw_flat applies each
    // of these to the batch as one.
    if (s_fb_n && (s_fb_mode != 0 || s_fb_semi != semi || s_fb_mask != s_mask_set || s_fb_gate != gate ||
                   s_fb_depth != depth || s_fb_b3d != b3d))
        note_and_flush_flat(kSiteTriangleKey);
    if (s_fb_n >= kFlatBatchVertices - 2)
        note_and_flush_flat(kSiteTriangleFull);
    s_fb_mode = 0;
    s_fb_semi = semi;
    s_fb_mask = s_mask_set;
    s_fb_gate = gate;
    s_fb_depth = depth;
    s_fb_b3d = b3d;
    for (int i = 0; i < 3; ++i) {
        // Precise vertices replace the integer ones as a set of three and are not clamped here.
        const float x = s_pc_valid ? s_pc_x[i] : coord(xs[i]);
        const float y = s_pc_valid ? s_pc_y[i] : coord(ys[i]);
        s_fb[s_fb_n++] = flat_vertex(x, y, cs[i], a);
    }
    // Gets the three vertices just queued, after they are in the batch, so that it can finish them
    // in place.
    pgxp_finish_flat(s_fb + s_fb_n - 3, depth, semi);
}

// Builds a quad that writes only depth, using mode 2, and flushes it at once. It writes over the
// start of the batch, so queued primitives must have been flushed before the call.
void flat_depth_clear_quad(void)
{
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    sw_get_draw_area(&x1, &y1, &x2, &y2);
    // The quad reaches 1024 columns past the drawing area on both sides, which leaves room for the
    // margins of a wide target. On the VRAM surface the scissor trims it.
    const float l = float(x1 - 1024), r = float(x2 + 1 + 1024), t = float(y1), b = float(y2 + 1);
    s_fb_mode = 0;
    s_fb_semi = -1;
    s_fb_mask = s_mask_set;
    s_fb_gate = 0;
    s_fb_depth = 2;
    s_fb_b3d = 0;
    const GlFlatVertex q[6] = {{l, t, 0, 0, 0, -1.0f}, {r, t, 0, 0, 0, -1.0f}, {l, b, 0, 0, 0, -1.0f},
                               {r, t, 0, 0, 0, -1.0f}, {l, b, 0, 0, 0, -1.0f}, {r, b, 0, 0, 0, -1.0f}};
    std::copy(q, q + 6, s_fb);
    s_fb_n = 6;
    s_fbl_n = 0;
    flush_flat_batch_impl();
}

// Called after each triangle slot, so values given for one triangle cannot leak into the next one
// that sets none.
void clear_one_shots(void) { s_pc_valid = s_pq_valid = s_pz_valid = s_projected_uv_valid = 0; }


void flush_flat_batch_impl(void)
{
    if (s_fb_n == 0)
        return;
    const int n = s_fb_n;
    wide_stencil_ready();
    // The key is copied and the count zeroed before any drawing, so a flush reached from the calls
    // below finds an empty batch and returns. The vertices stay in s_fb for the later passes.
    const int semi = s_fb_semi, mask_set = s_fb_mask, depth = s_fb_depth, b3d = s_fb_b3d, gate = s_fb_gate;
    const GLenum prim = s_fb_mode ? GL_LINES : GL_TRIANGLES;
    s_fb_n = 0;
    s_fb_lines = 0;
    begin_flat(semi, mask_set, s_fb, n, prim);
    draw_flat(prim, n, semi, mask_set, depth, b3d);
    // Only window mode fills these copies. The VRAM surface has already been drawn with the 1x
    // quads, so they can now be overwritten and uploaded again.
    if (s_fbl_n) {
        // The wide surface and the tiles take the lines drawn through the pixel centres at
        // their scale.
        for (int i = 0; i < s_fbl_n; ++i)
            std::copy(s_fbl[i], s_fbl[i] + 6, s_fb + s_fbl_at[i]);
        gl_stream_vertices(&s_geo_vbo_cap, GLsizeiptr(n) * GLsizeiptr(sizeof(GlFlatVertex)), s_fb);
        s_fbl_n = 0;
    }
    wide_pass(s_fb, n, prim, semi, mask_set, depth, b3d, gate);
    if (s_hiw)
        hiw_take_flat(s_fb, n, semi, mask_set, depth, b3d);
    reset_draw_state();
}

// Flushes only if the batch holds a line; a batch of triangles alone goes on collecting.
void flush_line_batch(void)
{
    if (s_fb_n && (s_fb_mode == 1 || s_fb_lines))
        flush_flat_batch_impl();
}

// Discards whatever is queued without drawing it, which suits set-up and tear-down, when the
// surfaces are new or going away.
void gl_draw_reset_state(void)
{
    s_fb_n = 0;
    s_fb_lines = 0;
    s_fbl_n = 0;
    s_fb_mode = 0;
    s_fb_semi = -1;
    s_fb_mask = s_fb_gate = s_fb_depth = s_fb_b3d = 0;
    clear_one_shots();
}

void dither_apply_uniforms(void)
{
    if (!s_geo_prog || !s_tex_prog)
        return;
    // glUniform writes to the current program, so each program is made current in turn and the
    // caller's is put back at the end.
    GLint prev = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &prev);
    for (GLuint prog : {s_geo_prog, s_tex_prog, s_tex_plain_prog}) {
        if (!prog)
            continue;
        p_glUseProgram(prog);
        p_glUniform1i(p_glGetUniformLocation(prog, "u_dither"), s_dither_mode);
    }
    p_glUseProgram(GLuint(prev));
}

void accurate_apply_uniforms(void)
{
    if (!s_tex_prog)
        return;
    GLint prev = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &prev);
    for (GLuint prog : {s_tex_prog, s_tex_plain_prog}) {
        if (!prog)
            continue;
        p_glUseProgram(prog);
        p_glUniform1i(p_glGetUniformLocation(prog, "u_accurate"), s_accurate_blend);
    }
    // Handled apart from the textured programs because this function requires only those;
    // dither_apply_uniforms requires the flat one too.
    if (s_geo_prog) {
        p_glUseProgram(s_geo_prog);
        p_glUniform1i(p_glGetUniformLocation(s_geo_prog, "u_accurate"), s_accurate_blend);
    }
    p_glUseProgram(GLuint(prev));
}

// --- settings and diagnostics ------------------------------------------------------------------

extern "C" void gl_renderer_set_dithering(int mode)
{
    // Modes other than 1 and 2 mean off. Without a context only the value is stored, and set-up
    // sends it to the programs later.
    gl_rth_acquire("dithering");
    mode = (mode == 1 || mode == 2) ? mode : 0;
    if (mode == s_dither_mode)
        return;
    if (!s_ctx) {
        s_dither_mode = mode;
        return;
    }
    // The queues go out first because the mode is a uniform: primitives already queued would
    // otherwise be drawn with the new one.
    note_and_flush_flat(kSiteSetting);
    flush_tex_batch();
    hiw_flush_queue();
    s_dither_mode = mode;
    dither_apply_uniforms();
}

extern "C" int gl_renderer_dithering(void) { return s_dither_mode; }

extern "C" void gl_renderer_set_accurate_blending(int on)
{
    gl_rth_acquire("accurate_blending");
    on = on ? 1 : 0;
    if (!s_ctx) {
        s_accurate_blend = on;
        return;
    }
    // Flushes even when the value is unchanged, unlike the dithering setter. The setting chooses
    // the blend constants at flush time, so queued batches must be drawn before it changes.
    note_and_flush_flat(kSiteSetting);
    flush_tex_batch();
    hiw_flush_queue();
    s_accurate_blend = on;
    accurate_apply_uniforms();
}

extern "C" int gl_renderer_accurate_blending(void) { return s_accurate_blend; }

// Copies up to max used slots and returns how many. Either array may be null. Entries come in slot
// order, not sorted by count.
extern "C" int gl_renderer_batch_sites(int table, uint32_t* sites, uint64_t* counts, int max)
{
    gl_rth_acquire("batch_sites");
    int n = 0;
    for (const BatchSite& s : s_batch_sites[table ? 1 : 0]) {
        if (n >= max)
            break;
        if (!s.site)
            continue;
        if (sites)
            sites[n] = s.site;
        if (counts)
            counts[n] = s.count;
        ++n;
    }
    return n;
}

// --- state slots -------------------------------------------------------------------------------

extern "C" void glb_set_semi_transparency(int enabled, int mode)
{
    s_semi_en = enabled ? 1 : 0;
    s_semi_mode = mode & 3;
    sw_set_semi_transparency(enabled, mode);
}

extern "C" void glb_set_dither(int on) { s_dither_bit = on ? 1 : 0; }

// The word holds four five-bit fields: mask x, mask y, offset x, offset y, from the lowest bit up.
// 0x803 means mask x 3 and offset x 2.
extern "C" void glb_set_texture_window(uint32_t word)
{
    s_tw_mask_x = int(word & 31);
    s_tw_mask_y = int((word >> 5) & 31);
    s_tw_off_x = int((word >> 10) & 31);
    s_tw_off_y = int((word >> 15) & 31);
    sw_set_texture_window(word);
}

extern "C" void glb_set_color_modulation(int r, int g, int b, int raw)
{
    s_mod_r = r;
    s_mod_g = g;
    s_mod_b = b;
    s_mod_raw = raw;
    sw_set_color_modulation(r, g, b, raw);
}

extern "C" void glb_set_precise_triangle(int valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2,
                                         int32_t y2)
{
    s_pc_valid = valid ? 1 : 0;
    if (valid) {
        const int32_t xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
        for (int i = 0; i < 3; ++i) {
            // The inputs have 16 fraction bits: 688128 becomes 10.5. Dividing as double keeps all
            // 32 bits until the final rounding to float.
            s_pc_x[i] = float(double(xs[i]) / 65536.0);
            s_pc_y[i] = float(double(ys[i]) / 65536.0);
        }
    }
    sw_set_precise_triangle(valid, x0, y0, x1, y1, x2, y2);
}

extern "C" void glb_set_perspective_triangle(int valid, float q0, float q1, float q2)
{
    // Weights must be positive and finite: the textured program divides by them.
    const auto good = [](float q) { return q > 0.0f && std::isfinite(q); };
    // One bad weight discards all three, and the triangle is then drawn as if none had been given.
    // The software renderer gets the caller's values unchanged.
    s_pq_valid = valid && good(q0) && good(q1) && good(q2);
    if (s_pq_valid) {
        s_pq[0] = q0;
        s_pq[1] = q1;
        s_pq[2] = q2;
    }
    sw_set_perspective_triangle(valid, q0, q1, q2);
}

// Applies the same rule as the weights: depths count only if all three are positive and finite.
// They are not passed on to the software renderer.
extern "C" void glb_set_depth_triangle(int valid, float z0, float z1, float z2)
{
    const auto good = [](float z) { return z > 0.0f && std::isfinite(z); };
    s_pz_valid = valid && good(z0) && good(z1) && good(z2);
    if (s_pz_valid) {
        s_pz[0] = z0;
        s_pz[1] = z1;
        s_pz[2] = z2;
    }
}

// --- drawing slots -----------------------------------------------------------------------------

extern "C" void glb_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour)
{
    // software_side gets the software call as a lambda, and a true result means that no GL drawing
    // is wanted. The one-shot values are cleared in either case.
    if (!software_side([&] { sw_draw_flat_triangle(x0, y0, x1, y1, x2, y2, colour); })) {
        const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
        const uint16_t cs[3] = {colour, colour, colour};
        gpu_geometry(GL_TRIANGLES, xs, ys, cs, 3, current_semi());
    }
    clear_one_shots();
}

extern "C" void glb_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2,
                                          uint16_t c2)
{
    // Has to be up before gpu_geometry runs, which reads it to decide on dithering, and down again
    // before the next flat primitive.
    s_prim_shaded = 1;
    if (!software_side([&] { sw_draw_gouraud_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2); })) {
        const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
        const uint16_t cs[3] = {c0, c1, c2};
        gpu_geometry(GL_TRIANGLES, xs, ys, cs, 3, current_semi());
    }
    s_prim_shaded = 0;
    clear_one_shots();
}

namespace {

// Splits the rectangle along the diagonal from top right to bottom left. The far edges are
// exclusive: x 10 with width 20 spans 10 to 30 and covers columns 10 to 29. The sums are 64-bit,
// so a large width cannot wrap round.
void rect_triangles(int x, int y, int w, int h, uint16_t colour)
{
    const int x0 = int(std::clamp<int64_t>(x, -kCoordLimit, kCoordLimit));
    const int y0 = int(std::clamp<int64_t>(y, -kCoordLimit, kCoordLimit));
    const int x1 = int(std::clamp<int64_t>(int64_t(x) + w, -kCoordLimit, kCoordLimit));
    const int y1 = int(std::clamp<int64_t>(int64_t(y) + h, -kCoordLimit, kCoordLimit));
    const uint16_t cs[3] = {colour, colour, colour};
    const int semi = current_semi();
    const int ax[3] = {x0, x1, x0}, ay[3] = {y0, y0, y1};
    const int bx[3] = {x1, x0, x1}, by[3] = {y0, y1, y1};
    gpu_geometry(GL_TRIANGLES, ax, ay, cs, 3, semi);
    gpu_geometry(GL_TRIANGLES, bx, by, cs, 3, semi);
}

// A rectangle covering the whole 4:3 centre of the wide target: drawn as usual into VRAM, and as
// a band over the full width of the wide surface.
void wide_band(int x, int y, int w, int h, uint16_t colour)
{
    // Everything queued goes out first, so that s_wide_suppress affects this rectangle alone. The
    // second flush must come before the flag drops, or the rectangle would also reach the wide
    // target by the usual path.
    flush_batches(kSiteFill);
    s_wide_suppress = 1;
    rect_triangles(x, y, w, h, colour);
    note_and_flush_flat(kSiteFill);
    s_wide_suppress = 0;
    if (s_ws_ablate == 1)
        return;
    wide_stencil_ready();
    hiw_flush_queue();
    const int W = g_wide_w, n = s_out_scale;
    const int band_y0 = std::max(y, 0), band_y1 = int(std::min<int64_t>(int64_t(y) + h, 512));
    const int slot = wide_slot_of_fbo(GLuint(uintptr_t(g_wide_cur)));
    // With the mask check on, some pixels may be refused, so the band is recorded as covered only
    // when the check is off.
    if (!s_mask_check && slot >= 0)
        wst_add(slot, 0, band_y0, W, band_y1);
    int ax1 = 0, ay1 = 0, ax2 = 0, ay2 = 0;
    sw_get_draw_area(&ax1, &ay1, &ax2, &ay2);
    // The band keeps the rows of the drawing area but spans all columns. Rows 16 to 239 at 2x give
    // a scissor from 32 with height 448.
    const int r0 = std::max(ay1, 0), r1 = std::min(ay2, 511);
    const int semi = current_semi();
    if (s_ws_ablate != 3)
        p_glBindFramebuffer(GL_FRAMEBUFFER, GLuint(uintptr_t(g_wide_cur)));
    glViewport(0, 0, W * n, 512 * n);
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, r0 * n, W * n, std::max(r1 - r0 + 1, 0) * n);
    blend_stencil_apply(semi, s_mask_set, s_mask_check);
    const float a = s_mask_set ? 1.0f : 0.0f;
    const float fy0 = coord(y), fy1 = coord(int64_t(y) + h), fw = float(W);
    const GlFlatVertex q[6] = {flat_vertex(0, fy0, colour, a),  flat_vertex(fw, fy0, colour, a),
                               flat_vertex(0, fy1, colour, a),  flat_vertex(fw, fy0, colour, a),
                               flat_vertex(0, fy1, colour, a),  flat_vertex(fw, fy1, colour, a)};
    p_glUseProgram(s_geo_prog);
    p_glBindVertexArray(s_geo_vao);
    p_glBindBuffer(GL_ARRAY_BUFFER, s_geo_vbo);
    gl_stream_vertices(&s_geo_vbo_cap, GLsizeiptr(sizeof q), q);
    // The wide surface is drawn at the output scale, which in window mode differs from the VRAM
    // scale, so it needs the other shift. It is put back below.
    if (s_hiw)
        p_glUniform1f(s_geo_uShift, s_shift_hi);
    p_glUniform1f(s_geo_uXoff, 0.0f);
    p_glUniform1f(s_geo_uXhalf, fw * 0.5f);
    if (s_ws_ablate != 2)
        gl_draw_arrays(GL_TRIANGLES, 0, 6);
    if (s_bcls_on && !s_fg_drawing) {
        glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
        glDisable(GL_BLEND);
        glEnable(GL_STENCIL_TEST);
        glStencilMask(2);
        glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
        // One pass is enough here, as the rectangle counts as 2D: an opaque one clears the bloom
        // mark, a semi-transparent one sets it.
        glStencilFunc(GL_ALWAYS, semi < 0 ? 0 : 2, 2);
        p_glUniform1i(s_geo_uBcls, semi < 0 ? 2 : 1);
        p_glUniform1i(s_geo_uBadd, (semi == 1 || semi == 3) ? 1 : 0);
        gl_draw_arrays(GL_TRIANGLES, 0, 6);
        bcls_end_geo(semi, s_mask_set, s_mask_check);
    }
    p_glUniform1f(s_geo_uXoff, 0.0f);
    p_glUniform1f(s_geo_uXhalf, 512.0f);
    if (s_hiw)
        p_glUniform1f(s_geo_uShift, s_shift_hr);
    if (s_ws_ablate != 3)
        p_glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
    reset_draw_state();
}

}  // namespace

extern "C" void glb_draw_flat_rect(int x, int y, int w, int h, uint16_t colour)
{
    if (software_side([&] { sw_draw_flat_rect(x, y, w, h, colour); }))
        return;
    if (w < 1 || h < 1)
        return;
    const int64_t centre_w = int64_t(g_wide_w) - 2 * g_wide_off;
    // With width 426 and margin 53 the centre is 320 wide. At base 0 a rectangle with x 0 and
    // width 320 becomes a band, while one starting at x 1 does not reach over the left edge and is
    // drawn as two triangles.
    if (g_wide_cur && centre_w > 0 && x <= g_wide_cur_base && int64_t(x) + w - g_wide_cur_base >= centre_w) {
        wide_band(x, y, w, h, colour);
        return;
    }
    rect_triangles(x, y, w, h, colour);
}

// Lines use none of the one-shot triangle inputs and do not clear them.
extern "C" void glb_draw_line(int x0, int y0, int x1, int y1, uint16_t colour)
{
    if (software_side([&] { sw_draw_line(x0, y0, x1, y1, colour); }))
        return;
    const int xs[2] = {x0, x1}, ys[2] = {y0, y1};
    const uint16_t cs[2] = {colour, colour};
    gpu_geometry(GL_LINES, xs, ys, cs, 2, current_semi());
}

extern "C" void glb_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1)
{
    s_prim_shaded = 1;
    if (!software_side([&] { sw_draw_shaded_line(x0, y0, c0, x1, y1, c1); })) {
        const int xs[2] = {x0, x1}, ys[2] = {y0, y1};
        const uint16_t cs[2] = {c0, c1};
        gpu_geometry(GL_LINES, xs, ys, cs, 2, current_semi());
    }
    s_prim_shaded = 0;
}

// Counts vertices, not primitives: a queued line adds 6 and a triangle 3.
extern "C" int gl_test_flat_batch_count(void) { return s_fb_n; }
