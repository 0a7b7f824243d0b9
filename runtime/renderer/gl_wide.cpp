// Native-widescreen surfaces: up to four surfaces wider than VRAM, one per displayed frame buffer
// (its base column), with the target and view selection, clears, the feedback rectangle, the
// centre blit from VRAM, read-back, and the stale-stencil bookkeeping of each surface.
#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gl_rth.h"
#include "gl_state.h"
#include "psx/gl_renderer.h"
#include "psx/gl_renderer_test.h"
#include "psx/gpu_widescreen.h"

// Manages four slots of off-screen surfaces that extend a displayed frame buffer by a margin on
// both sides. A surface is found or created by its base column, becomes the current target, and
// receives draws, clears and feedback rectangles. When the fast path applies, its centre is copied
// from VRAM before read-back, so only the margins need drawing of their own. Each slot also tracks
// where its stencil has fallen behind the mask bits in alpha, and that part is rebuilt when the
// mask check needs it. Sizes and rectangles are kept in unscaled pixels and multiplied by
// s_out_scale at the GL calls.
int g_wide_w = 0, g_wide_off = 0, g_wide_cur_base = 0;
// Holds a GL framebuffer name cast to a pointer, not an address; null means that no wide target is
// selected.
void* g_wide_cur = nullptr;
int s_wide_view_enabled = 0, s_wide_view_shift = 0, s_wide_view_pad_left = 0, s_wide_view_pad_right = 0;
int s_wide_fast = 1;
// The slot arrays run in parallel, and a nonzero framebuffer name is what marks a slot as taken.
GLuint s_wide_fbo[4] = {}, s_wide_tex[4] = {}, s_wide_rb[4] = {};
int s_wide_base[4] = {-1, -1, -1, -1}, s_wide_as[4] = {};
int s_dyn_wide_y0[4] = {}, s_dyn_wide_y1[4] = {};

namespace {

// Stale-stencil rectangle of each slot in unscaled pixels, with exclusive x1 and y1, unlike the
// inclusive s_stencil_stale.
int s_wst_x0[4], s_wst_y0[4], s_wst_x1[4], s_wst_y1[4];
int s_wide_refused_logged = 0;
GLuint s_fb_prog = 0;
GLint s_fb_uRect = -1, s_fb_uSize = -1, s_fb_uSrc = -1, s_fb_uDstScale = -1, s_fb_uSrcDelta = -1, s_fb_uMod = -1,
      s_fb_uRaw = -1, s_fb_uAccurate = -1;
uint64_t s_wide_triangle_recovery_count = 0;
int s_cw_fbo_creates = 0, s_cw_wide_sets = 0, s_cw_wide_cfgs = 0, s_cw_wide_clears = 0;
double s_cw_wide_ms = 0.0;
uint64_t s_wst_rebuilds = 0, s_wst_px = 0, s_wst_deferred = 0;

bool usable(void) { return s_ctx && s_raster_ok == 1 && s_hr_fbo; }

GLuint cur_fbo(void) { return GLuint(uintptr_t(g_wide_cur)); }

int slot_of_fbo(GLuint fbo)
{
    // Free slots hold 0, so without this test a null target would match the first free one.
    if (!fbo)
        return -1;
    for (int i = 0; i < 4; ++i)
        if (s_wide_fbo[i] == fbo)
            return i;
    return -1;
}

int slot_of_base(int base)
{
    for (int i = 0; i < 4; ++i)
        if (s_wide_fbo[i] && s_wide_base[i] == base)
            return i;
    return -1;
}

void wst_empty(int i) { s_wst_x0[i] = s_wst_y0[i] = s_wst_x1[i] = s_wst_y1[i] = 0; }

bool wst_has(int i) { return s_wst_x0[i] < s_wst_x1[i] && s_wst_y0[i] < s_wst_y1[i]; }

// Grows the rectangle to the bounding box of both areas. It may take in pixels that are not stale,
// which costs time but does no harm, because a rebuild derives the stencil from alpha.
void wst_merge(int i, int x0, int y0, int x1, int y1)
{
    if (x0 >= x1 || y0 >= y1)
        return;
    // An empty rectangle is stored as zeros; merging with it by min and max would drag the result
    // to the corner 0,0.
    if (!wst_has(i)) {
        s_wst_x0[i] = x0;
        s_wst_y0[i] = y0;
        s_wst_x1[i] = x1;
        s_wst_y1[i] = y1;
        return;
    }
    s_wst_x0[i] = std::min(s_wst_x0[i], x0);
    s_wst_y0[i] = std::min(s_wst_y0[i], y0);
    s_wst_x1[i] = std::max(s_wst_x1[i], x1);
    s_wst_y1[i] = std::max(s_wst_y1[i], y1);
}

// Milliseconds of the configure, target and clear calls.
struct WideTimer {
    uint64_t t0 = SDL_GetPerformanceCounter();
    // Adds the time when the scope ends, so early returns after the timer's creation are counted
    // as well.
    ~WideTimer()
    {
        static const double freq = double(SDL_GetPerformanceFrequency());
        s_cw_wide_ms += double(SDL_GetPerformanceCounter() - t0) * 1000.0 / freq;
    }
};

bool stencil_full(void)
{
    // The environment is read once, at first use; later changes to the variable have no effect.
    static const bool full = [] {
        const char* v = std::getenv("PSX_GL_WIDE_STENCIL_FULL");
        return v && v[0] == '1';
    }();
    return full;
}

// Uses the same two scales as the VRAM fill, so a cleared margin matches a filled centre in
// colour.
float basis5(int k) { return s_accurate_blend ? float(k * 8) / 255.0f : float(k) / 31.0f; }

// Binds the surface, its viewport and a scissor over whole rows [row0, row1) at scale n.
void clear_rows_begin(GLuint fbo, int n, int row0, int row1, uint16_t colour)
{
    p_glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glViewport(0, 0, g_wide_w * n, 512 * n);
    // This enables the scissor test without setting a box, so the caller has to call glScissor
    // before it clears.
    glEnable(GL_SCISSOR_TEST);
    glClearColor(basis5(colour & 31), basis5((colour >> 5) & 31), basis5((colour >> 10) & 31),
                 (colour & 0x8000) ? 1.0f : 0.0f);
    glStencilMask(255);
    // Bit 15 goes into alpha and stencil together, so the two agree after the clear and no stale
    // rectangle is needed.
    glClearStencil((colour & 0x8000) ? 1 : 0);
    if (colour & 0x8000)
        s_stencil_marked = 1;
    (void)row0;
    (void)row1;
}

void clear_rows_end(void)
{
    glDisable(GL_SCISSOR_TEST);
    // The zero clear values are restored so that a later clear does not inherit this colour or
    // mask bit.
    glClearColor(0, 0, 0, 0);
    glClearStencil(0);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Builds the rectangle from gl_VertexID without a vertex buffer: bit 0 picks left or right and bit
// 1 picks top or bottom, which gives the order of a four-vertex strip.
constexpr const char* kFeedbackVs = R"(#version 330 core
uniform vec4 u_rect;
uniform vec2 u_size;
void main() {
    vec2 c = vec2((gl_VertexID & 1) != 0 ? u_rect.z : u_rect.x, (gl_VertexID & 2) != 0 ? u_rect.w : u_rect.y);
    gl_Position = vec4(c / u_size * 2.0 - 1.0, 0.0, 1.0);
}
)";

// Works in unscaled pixels so that source and target may differ in scale: fragment 200.5 at scale
// 2 is 100.25, and with no delta a source 1024 rows high is read at texel 200. A texel of all
// zeros is transparent and discarded. The colour is cut to 5 bits, then modulated with 128 as
// roughly neutral. Alpha is written as 1, so each drawn pixel has its mask bit set.
constexpr const char* kFeedbackFs = R"(#version 330 core
uniform sampler2D u_src;
uniform float u_dst_scale;
uniform vec2 u_src_delta;
uniform vec3 u_mod;
uniform int u_raw, u_accurate;
out vec4 frag;
void main() {
    vec2 n = gl_FragCoord.xy / u_dst_scale + u_src_delta;
    ivec2 size = textureSize(u_src, 0);
    vec2 p = floor(n * (float(size.y) / 512.0));
    vec4 t = texelFetch(u_src, clamp(ivec2(p), ivec2(0), size - 1), 0);
    if (t.a < 0.5 && t.r == 0.0 && t.g == 0.0 && t.b == 0.0) discard;
    vec3 k = floor(floor(t.rgb * 255.0 + 0.5) / 8.0);
    vec3 c = u_accurate != 0 ? k * 8.0 / 255.0 : k / 31.0;
    if (u_raw == 0) c = clamp(c * (u_mod / 255.0) * 2.0, 0.0, 1.0);
    frag = vec4(c, 1.0);
}
)";

bool feedback_program(void)
{
    // Built on first use. A failed build leaves 0 behind, so the next call tries again.
    if (s_fb_prog)
        return true;
    s_fb_prog = build_program_ex(kFeedbackVs, kFeedbackFs, 0);
    if (!s_fb_prog)
        return false;
    s_fb_uRect = p_glGetUniformLocation(s_fb_prog, "u_rect");
    s_fb_uSize = p_glGetUniformLocation(s_fb_prog, "u_size");
    s_fb_uSrc = p_glGetUniformLocation(s_fb_prog, "u_src");
    s_fb_uDstScale = p_glGetUniformLocation(s_fb_prog, "u_dst_scale");
    s_fb_uSrcDelta = p_glGetUniformLocation(s_fb_prog, "u_src_delta");
    s_fb_uMod = p_glGetUniformLocation(s_fb_prog, "u_mod");
    s_fb_uRaw = p_glGetUniformLocation(s_fb_prog, "u_raw");
    s_fb_uAccurate = p_glGetUniformLocation(s_fb_prog, "u_accurate");
    return true;
}

}  // namespace

// --- surfaces ------------------------------------------------------------------------------------

int wide_alloc_surface(int scale, GLuint* tex, GLuint* rb, GLuint* fbo)
{
    *tex = *rb = *fbo = 0;
    // Test hook: a non-negative value makes allocation fail above that scale. The three names are
    // already zero at this point, as after a real failure.
    if (s_test_fail_above >= 0 && scale > s_test_fail_above)
        return 0;
    ++s_cw_fbo_creates;
    // The size is not checked against the GPU limit here; wide_fbo_for does that before it calls.
    const int w = g_wide_w * scale, h = 512 * scale;
    *tex = make_tex(GL_RGBA8, w, h, GL_RGBA, GL_UNSIGNED_BYTE);
    p_glGenRenderbuffers(1, rb);
    p_glBindRenderbuffer(GL_RENDERBUFFER, *rb);
    p_glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
    p_glBindRenderbuffer(GL_RENDERBUFFER, 0);
    p_glGenFramebuffers(1, fbo);
    p_glBindFramebuffer(GL_FRAMEBUFFER, *fbo);
    p_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, *tex, 0);
    p_glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, *rb);
    s_last_fbo_status = p_glCheckFramebufferStatus(GL_FRAMEBUFFER);
    if (s_last_fbo_status == GL_FRAMEBUFFER_COMPLETE && *tex) {
        // New storage has undefined contents, and an enabled scissor would leave part of it
        // uncleared. Alpha and stencil both start at 0, so they agree.
        glDisable(GL_SCISSOR_TEST);
        glClearColor(0, 0, 0, 0);
        glStencilMask(255);
        glClearStencil(0);
        glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
        return 1;
    }
    std::printf("velmora: GL FBO incomplete (0x%X)\n", unsigned(s_last_fbo_status));
    std::fflush(stdout);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // An incomplete framebuffer is taken apart here, so the caller has nothing to release after a
    // 0.
    p_glDeleteFramebuffers(1, fbo);
    glDeleteTextures(1, tex);
    p_glDeleteRenderbuffers(1, rb);
    *tex = *rb = *fbo = 0;
    return 0;
}

// Finds the surface for a base column or creates it in a free slot. Returns 0 when wide mode is
// off, the size exceeds the GPU limit, the allocation fails or all four slots are taken.
GLuint wide_fbo_for(int base)
{
    if (g_wide_w <= 0)
        return 0;
    const int found = slot_of_base(base);
    if (found >= 0)
        return s_wide_fbo[found];
    const int e = std::max(s_alloc_scale, s_out_scale);
    // The larger of the two scales is tested, in 64 bits for the width. With a limit of 16384, a
    // width of 684 at 24x needs 16416 and is refused, although the height of 12288 would fit.
    if (s_gl_max_dim > 0 && (int64_t(g_wide_w) * e > s_gl_max_dim || 512 * e > s_gl_max_dim)) {
        if (!s_wide_refused_logged) {
            s_wide_refused_logged = 1;
            std::printf("velmora: GL native-wide surface %dx%d at %dx exceeds the GPU limit %d; presenting 4:3\n",
                        g_wide_w * e, 512 * e, e, s_gl_max_dim);
            std::fflush(stdout);
        }
        return 0;
    }
    int i = 0;
    while (i < 4 && s_wide_fbo[i])
        ++i;
    // No surface is evicted for a new base; slots become free again through wide_free_all or
    // wide_reset.
    if (i == 4)
        return 0;
    if (!wide_alloc_surface(s_out_scale, &s_wide_tex[i], &s_wide_rb[i], &s_wide_fbo[i]))
        return 0;
    s_wide_as[i] = s_out_scale;
    s_wide_base[i] = base;
    // A new surface is cleared, so nothing drawn or stale carries over from the slot's former use.
    s_dyn_wide_y0[i] = s_dyn_wide_y1[i] = 0;
    wst_empty(i);
    return s_wide_fbo[i];
}

void wide_free_all(void)
{
    // Queued draws may still refer to these framebuffers, so they are flushed before the names are
    // deleted.
    if (s_ctx)
        hiw_flush_queue();
    for (int i = 0; i < 4; ++i) {
        if (s_ctx) {
            if (s_wide_fbo[i])
                p_glDeleteFramebuffers(1, &s_wide_fbo[i]);
            if (s_wide_tex[i])
                glDeleteTextures(1, &s_wide_tex[i]);
            if (s_wide_rb[i])
                p_glDeleteRenderbuffers(1, &s_wide_rb[i]);
        }
        s_wide_fbo[i] = s_wide_tex[i] = s_wide_rb[i] = 0;
        s_wide_base[i] = -1;
        s_wide_as[i] = 0;
        wst_empty(i);
    }
    // The current target is one of the names just dropped and must not be used again.
    g_wide_cur = nullptr;
}

void wide_reset(void)
{
    // The context is gone or new: the names are no longer ours to delete.
    for (int i = 0; i < 4; ++i) {
        s_wide_fbo[i] = s_wide_tex[i] = s_wide_rb[i] = 0;
        s_wide_base[i] = -1;
        s_wide_as[i] = 0;
        wst_empty(i);
    }
    g_wide_cur = nullptr;
    // Zero makes feedback_program build the shader again in the new context.
    s_fb_prog = 0;
}

int wide_slot_of_fbo(GLuint fbo) { return slot_of_fbo(fbo); }
int wide_slot_of_base(int base) { return slot_of_base(base); }

int wide_fast_applies(void)
{
    // The render thread reads its own s_rths_ values and other threads ask the live functions. The
    // fast path is off with a local netplay viewport, a background that needs full compositing, or
    // a custom view.
    const bool rth = rt_on_render_thread() != 0;
    return s_wide_fast && (rth ? s_rths_vp_w : gpu_ws_netplay_local_viewport_width()) < 1 &&
           !(rth ? s_rths_bg_full : gpu_ws_background_requires_full_composite()) &&
           !s_wide_view_enabled;
}

// --- drawing into the current target ---------------------------------------------------------------

void wide_scissor(int out[4])
{
    int ax1 = 0, ay1 = 0, ax2 = 0, ay2 = 0;
    sw_get_draw_area(&ax1, &ay1, &ax2, &ay2);
    // Only the rows of the draw area are used. Its columns describe VRAM and would cut off the
    // margins, so the view's padding bounds x instead.
    const int r0 = std::max(0, ay1), r1 = std::min(ay2, 511);
    const int x0 = std::max(0, s_wide_view_pad_left), x1 = std::max(x0, g_wide_w - s_wide_view_pad_right);
    out[0] = x0;
    out[1] = r0;
    out[2] = x1 - x0;
    // ay2 is inclusive, so rows 0 to 239 give a height of 240. An inverted area becomes 0, because
    // glScissor rejects negative sizes.
    out[3] = std::max(r1 - r0 + 1, 0);
}

// The caller must already have bound the program that the two uniform locations belong to, since
// glUniform writes to the program in use.
void wide_target_begin(float x_shift, GLint loc_xoff, GLint loc_xhalf)
{
    const int n = s_out_scale;
    if (s_ws_ablate != 3)
        p_glBindFramebuffer(GL_FRAMEBUFFER, cur_fbo());
    // The location passed in also tells which program is active, and so which shift uniform to
    // set.
    if (s_hiw)
        p_glUniform1f(loc_xoff == s_uXoff ? s_uShift : s_geo_uShift, s_shift_hi);
    glViewport(0, 0, g_wide_w * n, 512 * n);
    int sc[4];
    wide_scissor(sc);
    glEnable(GL_SCISSOR_TEST);
    glScissor(sc[0] * n, sc[1] * n, sc[2] * n, sc[3] * n);
    p_glUniform1f(loc_xoff, x_shift);
    p_glUniform1f(loc_xhalf, float(g_wide_w) * 0.5f);
}

void wst_note_draw(GLuint fbo, const float* v, int count, int stride, float x_off, float x_scale, float x_centre,
                   int mask_check)
{
    // Draws made with the mask check on are not noted.
    if (!fbo || count < 1 || mask_check)
        return;
    const int slot = slot_of_fbo(fbo);
    if (slot < 0)
        return;
    float lx = v[0], hx = v[0], ly = v[1], hy = v[1];
    for (int k = 1; k < count; ++k) {
        // The stride counts floats, and x and y are the first two of each vertex.
        const float* p = v + size_t(k) * size_t(stride);
        lx = std::min(lx, p[0]);
        hx = std::max(hx, p[0]);
        ly = std::min(ly, p[1]);
        hy = std::max(hy, p[1]);
    }
    if (x_scale != 1.0f) {
        const auto map = [&](float x) {
            // A negative scale stretches only what lies outside a middle band. With g_wide_w =
            // 600, a scale of -1.5 and centre 160, half is 200 and the band is -40 to 360; x = 400
            // maps to 360 + 40 * 1.5 = 420, while x = 300 stays. A positive scale stretches
            // everything about the centre.
            if (x_scale < 0.0f) {
                const float s = -x_scale, half = float(g_wide_w) * 0.5f / s;
                const float l = x_centre - half, r = x_centre + half;
                if (x < l)
                    return l + (x - l) * s;
                if (x > r)
                    return r + (x - r) * s;
                return x;
            }
            return (x - x_centre) * x_scale + x_centre;
        };
        lx = map(lx);
        hx = map(hx);
    }
    if (!std::isfinite(lx) || !std::isfinite(hx) || !std::isfinite(ly) || !std::isfinite(hy))
        return;
    // Converting a double outside int's range is undefined, so the value is limited first.
    const auto clampd = [](double d) { return int(std::clamp(d, -1e9, 1e9)); };
    // The box gets a border, and its end is exclusive: with no offset, lx = 10.4 gives 8 and hx =
    // 20.2 gives 24.
    const int x0 = std::max(0, clampd(std::floor(double(lx)) + x_off - 2));
    const int x1 = std::min(clampd(std::ceil(double(hx)) + x_off + 3), g_wide_w);
    const int y0 = std::max(0, clampd(std::floor(double(ly)) - 2));
    const int y1 = std::min(clampd(std::ceil(double(hy)) + 3), 512);
    wst_merge(slot, x0, y0, x1, y1);
}

void wst_get(int slot, int out[4])
{
    // A slot outside 0..3 leaves out untouched, so the caller must not rely on its contents then.
    if (slot < 0 || slot > 3)
        return;
    out[0] = s_wst_x0[slot], out[1] = s_wst_y0[slot], out[2] = s_wst_x1[slot], out[3] = s_wst_y1[slot];
}

void wst_set(int slot, const int in[4])
{
    if (slot < 0 || slot > 3)
        return;
    // Replaces the rectangle as given, without the clamping or merging that wst_add does.
    s_wst_x0[slot] = in[0], s_wst_y0[slot] = in[1], s_wst_x1[slot] = in[2], s_wst_y1[slot] = in[3];
}

void wst_add(int slot, int x0, int y0, int x1, int y1)
{
    if (slot < 0 || slot > 3)
        return;
    // Clamping to the surface can turn an outside rectangle into an empty one, which wst_merge
    // then ignores.
    x0 = std::clamp(x0, 0, std::max(g_wide_w, 0));
    x1 = std::clamp(x1, 0, std::max(g_wide_w, 0));
    y0 = std::clamp(y0, 0, 512);
    y1 = std::clamp(y1, 0, 512);
    wst_merge(slot, x0, y0, x1, y1);
}

// Brings a slot's stencil back in line with its alpha inside the stale rectangle. With
// allow_centre_skip the two margins are rebuilt and the centre stays noted as stale, because the
// fast path takes the centre from VRAM.
void wst_rebuild(int slot, int allow_centre_skip)
{
    if (slot < 0 || slot > 3 || !wst_has(slot) || !s_wide_fbo[slot])
        return;
    // Queued wide draws land before their alpha is read.
    hiw_flush_queue();
    const int m = g_wide_off, q = g_wide_w - m, n = s_out_scale;
    const int x0 = s_wst_x0[slot], y0 = s_wst_y0[slot], x1 = s_wst_x1[slot], y1 = s_wst_y1[slot];
    const auto rebuild = [&](int a, int b) {
        if (a >= b)
            return;
        // The rectangle is scaled only here; the pixel counter below stays in unscaled pixels.
        rebuild_target_stencil_tiled(s_wide_fbo[slot], g_wide_w * n, 512 * n, a * n, y0 * n, (b - a) * n,
                                     (y1 - y0) * n);
        ++s_wst_rebuilds;
        s_wst_px += uint64_t(b - a) * uint64_t(y1 - y0);
    };
    // Width 480 and margin 80 put the centre at 80 to 400. A stale range of 20 to 450 rebuilds 20
    // to 80 and 400 to 450, and 80 to 400 is kept for later. Without a real centre the whole range
    // is rebuilt.
    if (0 < m && m < q && allow_centre_skip) {
        rebuild(x0, std::min(x1, m));
        rebuild(std::max(q, x0), x1);
        if (x0 < q && x1 > m) {
            s_wst_x0[slot] = std::max(x0, m);
            s_wst_x1[slot] = std::min(x1, q);
            ++s_wst_deferred;
            return;
        }
        // The stale range did not touch the centre, so nothing is left over.
        wst_empty(slot);
        return;
    }
    rebuild(x0, x1);
    wst_empty(slot);
}

// Catches up the current target's stencil while the mask check is on, including a centre deferred
// earlier, once the fast path has stopped applying. At scale 1 or in full mode it does nothing.
void wide_stencil_ready(void)
{
    if (!g_wide_cur || !s_mask_check || s_out_scale <= 1 || stencil_full())
        return;
    const int slot = slot_of_fbo(cur_fbo());
    if (slot < 0 || !wst_has(slot) || wide_fast_applies())
        return;
    wst_rebuild(slot, 0);
}

void wide_mask_rebuild_all(void)
{
    const bool full = stencil_full();
    const int allow = (wide_fast_applies() && !full) ? 1 : 0;
    for (int i = 0; i < 4; ++i) {
        if (!s_wide_fbo[i])
            continue;
        // Full mode marks the whole surface stale and forbids the centre skip, so tracking errors
        // cannot leave old stencil bits behind.
        if (full) {
            s_wst_x0[i] = 0;
            s_wst_y0[i] = 0;
            s_wst_x1[i] = g_wide_w;
            s_wst_y1[i] = 512;
        }
        wst_rebuild(i, allow);
    }
}

// Copies the displayed part of VRAM between the margins of a wide surface. It acts only while the
// fast path applies, since otherwise the centre has been drawn into the surface itself.
void wide_blit_center(GLuint fbo, int base)
{
    if (!wide_fast_applies() || g_wide_w <= 0 || 2 * g_wide_off >= g_wide_w || !fbo)
        return;
    const int slot = slot_of_fbo(fbo);
    // The copy replaces alpha in the centre, so the stencil there is noted as stale. Marking the
    // full centre is enough even if fewer columns are copied.
    if (slot >= 0)
        wst_merge(slot, std::max(0, g_wide_off), 0, std::min(g_wide_w - g_wide_off, g_wide_w), 512);
    hiw_flush_queue();
    const int n = s_out_scale, hs = s_hr_scale;
    // Columns past the right edge of VRAM have no source.
    const int c = std::min(g_wide_w - 2 * g_wide_off, 1024 - std::clamp(base, 0, 1024));
    const int sb = std::clamp(base, 0, 1024);
    if (c <= 0)
        return;
    GLbitfield mask = GL_COLOR_BUFFER_BIT;
    if (s_bcls_on && s_hiw)
        mask |= GL_STENCIL_BUFFER_BIT;
    // In window mode the tile holding the centre is the sharp source; without one the 1x surface
    // is stretched first and every tile's part of the centre copied over it.
    const HiwTile* whole = s_hiw ? hiw_ensure(sb, sb + c) : nullptr;
    // A scissor still enabled would cut the blits.
    glDisable(GL_SCISSOR_TEST);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
    if (!whole) {
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
        p_glBlitFramebuffer(sb * hs, 0, (sb + c) * hs, 512 * hs, g_wide_off * n, 0, (g_wide_off + c) * n, 512 * n,
                            mask, GL_NEAREST);
    }
    for (int t = 0; s_hiw && t < s_hiw_n; ++t) {
        const HiwTile& tile = s_hiw_t[t];
        if (whole && &tile != whole)
            continue;
        // Copies the overlap of tile and centre: a tile of 256 to 512 with sb = 320, c = 320 and
        // margin 80 sends its columns 64 to 256 to surface columns 80 to 272.
        const int a = std::max(tile.x0, sb), b = std::min(tile.x1, sb + c);
        if (a >= b)
            continue;
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, tile.fbo);
        p_glBlitFramebuffer((a - tile.x0) * n, 0, (b - tile.x0) * n, 512 * n, (g_wide_off + a - sb) * n, 0,
                            (g_wide_off + b - sb) * n, 512 * n, mask, GL_NEAREST);
    }
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
}

// --- backend slots -------------------------------------------------------------------------------

extern "C" void glb_wide_configure(int width, int margin)
{
    if (!usable())
        return;
    ++s_cw_wide_cfgs;
    WideTimer timer;
    // Queued work was meant for the old layout and must be drawn before surfaces are freed or the
    // margin moves.
    flush_line_batch();
    flush_tex_batch();
    hiw_flush_queue();
    if (width <= 0) {
        wide_free_all();
        g_wide_w = g_wide_off = 0;
        return;
    }
    // Surfaces are sized by width, so a new width frees them all; a change of margin alone keeps
    // them. The refusal message may then appear again for the new size.
    if (width != g_wide_w) {
        wide_free_all();
        s_wide_refused_logged = 0;
    }
    g_wide_w = width;
    g_wide_off = margin;
}

extern "C" void glb_wide_set_view(int enabled, int shift, int pad_left, int pad_right)
{
    enabled = enabled ? 1 : 0;
    // With the view off the other values are zeroed, so repeated disabling compares equal below
    // and costs no flush.
    if (!enabled)
        shift = pad_left = pad_right = 0;
    if (enabled == s_wide_view_enabled && shift == s_wide_view_shift && pad_left == s_wide_view_pad_left &&
        pad_right == s_wide_view_pad_right)
        return;
    // Queued primitives were placed with the old view.
    if (s_ctx)
        flush_batches(kSiteSetting);
    s_wide_view_enabled = enabled;
    s_wide_view_shift = shift;
    s_wide_view_pad_left = pad_left;
    s_wide_view_pad_right = pad_right;
}

extern "C" void* glb_wide_set_target(int base)
{
    if (!usable()) {
        g_wide_cur = nullptr;
        return nullptr;
    }
    ++s_cw_wide_sets;
    WideTimer timer;
    // Batches queued so far belong to the previous target and are drawn into it before the switch.
    flush_batches(kSiteSetting);
    // A result of 0 becomes a null target, which callers must take as no wide surface for this
    // base.
    g_wide_cur = reinterpret_cast<void*>(uintptr_t(wide_fbo_for(base)));
    g_wide_cur_base = base;
    return g_wide_cur;
}

extern "C" void glb_wide_disable_target(void)
{
    if (s_ctx)
        flush_batches(kSiteSetting);
    g_wide_cur = nullptr;
}

extern "C" void glb_wide_clear(int base, int y, int h, uint16_t colour)
{
    if (!usable() || s_ws_ablate == 1)
        return;
    ++s_cw_wide_clears;
    WideTimer timer;
    flush_tex_batch();
    hiw_flush_queue();
    // This may create the surface, so a clear can come before the first glb_wide_set_target for a
    // base.
    const GLuint fbo = wide_fbo_for(base);
    if (!fbo)
        return;
    const int n = s_out_scale;
    // The sums run in 64 bits and are cut to the surface: y = -8, h = 24 at scale 4 clears rows 0
    // to 64.
    const int row0 = int(std::max<int64_t>(0, int64_t(y) * n));
    const int row1 = int(std::min<int64_t>((int64_t(y) + h) * n, 512 * n));
    if (row0 >= row1)
        return;
    clear_rows_begin(fbo, n, row0, row1, colour);
    glScissor(0, row0, g_wide_w * n, row1 - row0);
    glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    clear_rows_end();
}

extern "C" void glb_wide_clear_margins(int base, int y, int h, uint16_t colour, int sides)
{
    if (!usable() || s_ws_ablate == 1 || g_wide_off < 1)
        return;
    ++s_cw_wide_clears;
    WideTimer timer;
    flush_batches(kSiteSetting);
    hiw_flush_queue();
    const GLuint fbo = wide_fbo_for(base);
    if (!fbo)
        return;
    const int n = s_out_scale;
    const int row0 = int(std::max<int64_t>(0, int64_t(y) * n));
    const int row1 = int(std::min<int64_t>((int64_t(y) + h) * n, 512 * n));
    const int t = n * g_wide_off;
    // Margins that meet or overlap leave no centre, and nothing is cleared then.
    if (row0 >= row1 || 2 * t >= n * g_wide_w)
        return;
    clear_rows_begin(fbo, n, row0, row1, colour);
    // Bit 0 selects the left margin and bit 1 the right. With width 480, margin 80 and scale 2
    // these are columns 0 to 160 and 800 to 960.
    if (sides & 1) {
        glScissor(0, row0, t, row1 - row0);
        glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    }
    if (sides & 2) {
        glScissor(n * g_wide_w - t, row0, t, row1 - row0);
        glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    }
    clear_rows_end();
}

extern "C" void glb_wide_feedback_rect(int src_base, int src_x, int src_y, int dst_x, int dst_y, int w, int h, int r,
                                       int g, int b, int raw, int blend)
{
    if (w <= 0 || h <= 0 || !usable() || !g_wide_cur || g_wide_w <= 0)
        return;
    flush_batches(kSiteSetting);
    hiw_flush_queue();
    const int src = slot_of_base(src_base);
    // The source is looked up, not created. It must differ from the target, because sampling a
    // texture while rendering into it is undefined in GL.
    if (src < 0 || s_wide_fbo[src] == cur_fbo())
        return;
    if (!feedback_program())
        return;
    const int n = s_out_scale;
    p_glBindFramebuffer(GL_FRAMEBUFFER, cur_fbo());
    glViewport(0, 0, g_wide_w * n, 512 * n);
    int ax1 = 0, ay1 = 0, ax2 = 0, ay2 = 0;
    sw_get_draw_area(&ax1, &ay1, &ax2, &ay2);
    const int r0 = std::max(0, ay1), r1 = std::min(ay2, 511);
    const int c0 = std::max(0, s_wide_view_pad_left), c1 = std::max(c0, g_wide_w - s_wide_view_pad_right);
    glEnable(GL_SCISSOR_TEST);
    glScissor(c0 * n, r0 * n, (c1 - c0) * n, std::max(r1 - r0 + 1, 0) * n);
    // The mask check is not applied to this rectangle.
    glDisable(GL_STENCIL_TEST);
    p_glUseProgram(s_fb_prog);
    p_glBindVertexArray(s_empty_vao);
    p_glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, s_wide_tex[src]);
    // Turns a VRAM column into a surface column: dst_x = 340 with base 320, margin 80 and no shift
    // lands at 100.
    const int64_t xp = int64_t(s_wide_view_shift) + dst_x + g_wide_off - g_wide_cur_base;
    p_glUniform4f(s_fb_uRect, float(xp), float(dst_y), float(xp + w), float(int64_t(dst_y) + h));
    p_glUniform2f(s_fb_uSize, float(g_wide_w), 512.0f);
    p_glUniform1i(s_fb_uSrc, 0);
    p_glUniform1f(s_fb_uDstScale, float(n));
    // Added to the target position, this gives the source position. Following the same example
    // with src_x = 20 and src_base = 0, the delta is 20 + 320 - 0 - 340 = 0, so column 100 reads
    // column 100, which is 20 plus the margin.
    p_glUniform2f(s_fb_uSrcDelta, float(int64_t(src_x) + g_wide_cur_base - src_base - dst_x),
                  float(int64_t(src_y) - dst_y));
    p_glUniform3f(s_fb_uMod, float(r), float(g), float(b));
    p_glUniform1i(s_fb_uRaw, raw ? 1 : 0);
    p_glUniform1i(s_fb_uAccurate, s_accurate_blend);
    // A negative blend draws opaque. Otherwise the low two bits select half of both colours, their
    // sum, target minus source, or target plus a quarter of the source. In each mode alpha comes
    // from the source alone, so the mask bit is not blended.
    if (blend < 0) {
        glDisable(GL_BLEND);
    } else {
        glEnable(GL_BLEND);
        switch (blend & 3) {
        case 0:
            p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
            p_glBlendFuncSeparate(GL_CONSTANT_ALPHA, GL_CONSTANT_ALPHA, GL_ONE, GL_ZERO);
            p_glBlendColor(0, 0, 0, s_accurate_blend ? 128.0f / 255.0f : 0.5f);
            break;
        case 1:
            p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
            p_glBlendFuncSeparate(GL_ONE, GL_ONE, GL_ONE, GL_ZERO);
            break;
        case 2:
            p_glBlendEquationSeparate(GL_FUNC_REVERSE_SUBTRACT, GL_FUNC_ADD);
            p_glBlendFuncSeparate(GL_ONE, GL_ONE, GL_ONE, GL_ZERO);
            break;
        default:
            p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
            p_glBlendFuncSeparate(GL_CONSTANT_ALPHA, GL_ONE, GL_ONE, GL_ZERO);
            p_glBlendColor(0, 0, 0, s_accurate_blend ? 64.0f / 255.0f : 0.25f);
            break;
        }
    }
    gl_draw_arrays(GL_TRIANGLE_STRIP, 0, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDisable(GL_BLEND);
    p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
    glDisable(GL_SCISSOR_TEST);
    p_glBindVertexArray(0);
    p_glUseProgram(0);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    const int cur = slot_of_fbo(cur_fbo());
    const int64_t lo = std::max<int64_t>(0, xp), hi = std::min<int64_t>(xp + w, g_wide_w);
    // The draw set alpha without touching the stencil, so its area is noted as stale. Parts cut by
    // the scissor are included, which is harmless.
    if (cur >= 0 && lo < hi)
        wst_merge(cur, int(lo), std::max(0, dst_y), int(hi),
                  int(std::min<int64_t>(int64_t(dst_y) + h, 512)));
}

namespace {

// Reads rows [row0, row0 + rows) of a slot as BGRA words.
bool read_rows(GLuint fbo, int width, int row0, int rows, std::vector<uint32_t>* buf)
{
    // The allocation failure is turned into a result because the callers have C linkage and report
    // errors by returning 0.
    try {
        buf->resize(size_t(width) * size_t(rows));
    } catch (...) {
        return false;
    }
    // Queued draws must land before the pixels are read.
    hiw_flush_queue();
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, row0, width, rows, GL_BGRA, GL_UNSIGNED_BYTE, buf->data());
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return true;
}

}  // namespace

// Copies scaled rows of a surface to out and returns the number of pixels, or 0 on failure. The
// stride is in bytes, and y and rows are in unscaled lines.
extern "C" int glb_render_wide_display(uint32_t* out, int stride, int base, int y, int rows)
{
    if (!out || !usable() || g_wide_w <= 0)
        return 0;
    const int slot = slot_of_base(base);
    if (slot < 0)
        return 0;
    // Batches and uploads have to reach VRAM before the centre is copied from it, and the copy has
    // to precede the read.
    flush_batches(kSiteReadDisplay);
    flush_cpu_upload();
    wide_blit_center(s_wide_fbo[slot], base);
    glFinish();
    const int n = s_out_scale;
    const int64_t y0 = std::max<int64_t>(0, int64_t(y) * n);
    const int64_t count = std::min<int64_t>(int64_t(rows) * n, int64_t(512) * n - y0);
    if (count <= 0 || stride < 0)
        return 0;
    const int width = n * g_wide_w;
    // A row of out must hold the full scaled width at four bytes per pixel.
    if (int64_t(stride) < int64_t(width) * 4)
        return 0;
    std::vector<uint32_t> buf;
    if (!read_rows(s_wide_fbo[slot], width, int(y0), int(count), &buf))
        return 0;
    for (int64_t r = 0; r < count; ++r) {
        uint32_t* dst = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(out) + r * stride);
        const uint32_t* src = buf.data() + size_t(r) * size_t(width);
        // Alpha carries the mask bit, so it is forced to opaque for display.
        for (int x = 0; x < width; ++x)
            dst[x] = src[x] | 0xFF000000u;
    }
    return int(int64_t(width) * count);
}

extern "C" int glb_wide_dump_full(uint32_t* out, int max_pixels, int* width, int* height, int base)
{
    if (!out || !usable() || g_wide_w <= 0)
        return 0;
    const int slot = slot_of_base(base);
    if (slot < 0)
        return 0;
    flush_tex_batch();
    flush_cpu_upload();
    wide_blit_center(s_wide_fbo[slot], base);
    const int n = s_out_scale;
    const int w = n * g_wide_w;
    int h = 512 * n;
    // A limit cuts whole rows: 10000 pixels at width 960 give 10 rows and a result of 9600. With a
    // limit of 0 or less the caller's buffer must hold the entire surface.
    if (max_pixels > 0 && int64_t(max_pixels) < int64_t(w) * h)
        h = max_pixels / w;
    if (h <= 0)
        return 0;
    std::vector<uint32_t> buf;
    if (!read_rows(s_wide_fbo[slot], w, 0, h, &buf))
        return 0;
    // Unlike the display read, alpha is passed on as it is, so a dump shows the mask bits.
    std::memcpy(out, buf.data(), buf.size() * sizeof(uint32_t));
    if (width)
        *width = w;
    if (height)
        *height = h;
    return w * h;
}

// --- host entry points ---------------------------------------------------------------------------

extern "C" void gl_renderer_set_wide_fast(int on)
{
    gl_rth_acquire("set_wide_fast");
    s_wide_fast = on ? 1 : 0;
}

extern "C" int gl_renderer_get_wide_fast(void) { return s_wide_fast; }

extern "C" void gl_renderer_note_wide_triangle_recovery(int kept)
{
    // While commands are being recorded the note is put into the command stream instead of being
    // counted here, so that it is judged by the state at replay.
    if (rth_record_mode()) {
        if (void* p = rt_cmd_begin(29, 0, 4)) {
            const int32_t v = kept;
            std::memcpy(p, &v, 4);
            rt_cmd_commit();
        }
        return;
    }
    // Counts only triangles that were kept while a wide target was selected.
    if (kept && s_raster_ok == 1 && g_wide_cur)
        ++s_wide_triangle_recovery_count;
}

extern "C" uint64_t gl_renderer_wide_triangle_recovery_count(void) { return s_wide_triangle_recovery_count; }

extern "C" int gl_test_wide_stale_rect(int slot, int* x0, int* y0, int* x1, int* y1)
{
    if (slot < 0 || slot > 3)
        return 0;
    *x0 = s_wst_x0[slot];
    *y0 = s_wst_y0[slot];
    *x1 = s_wst_x1[slot];
    *y1 = s_wst_y1[slot];
    // The four outputs are written for any valid slot; the result tells whether they enclose a
    // stale area.
    return wst_has(slot) ? 1 : 0;
}

extern "C" void gl_test_wide_stats(int* slots_used, uint64_t* rebuilds, uint64_t* deferred, int* fbo_creates)
{
    int used = 0;
    for (GLuint f : s_wide_fbo)
        used += f ? 1 : 0;
    // Each output is optional, and a null pointer skips it.
    if (slots_used)
        *slots_used = used;
    if (rebuilds)
        *rebuilds = s_wst_rebuilds;
    if (deferred)
        *deferred = s_wst_deferred;
    if (fbo_creates)
        *fbo_creates = s_cw_fbo_creates;
}

extern "C" void gl_test_wide_note_draw(void* fbo, const float* vertices, int count, int stride, float x_off,
                                       float x_scale, float x_centre, int mask_check)
{
    // The framebuffer arrives in the same cast form as g_wide_cur.
    wst_note_draw(GLuint(uintptr_t(fbo)), vertices, count, stride, x_off, x_scale, x_centre, mask_check);
}

extern "C" void gl_test_wide_rebuild(int slot, int allow_centre_skip) { wst_rebuild(slot, allow_centre_skip); }
