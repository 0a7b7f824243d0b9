// Textured triangles and rectangles: the sampling rectangle, the textured batch and its key, the
// passes that realise per-texel semi-transparency and the mask bit, the HD replacement cache and
// the mod texture banks.
#include <SDL.h>

#include <algorithm>
#include <cmath>

#include "gl_rth.h"
#include "gl_state.h"
#include "psx/gl_renderer.h"
#include "psx/hd_textures.h"
#include "psx/mod_upcalls.h"

// While s_twin_batching is 0, a change of texture window ends the batch. When it is 1, windows may
// mix in one batch unless the mask check is on, because each vertex carries its own window word.
int s_tex_lod = 0, s_twin_batching = 0;
GLuint s_selected_bank_tex = 0;
int s_selected_bank_live_clut = 0;

namespace {

// A multiple of 3, so a full batch is exactly 2730 whole triangles.
constexpr int kTexBatchVertices = 8190;
constexpr uint64_t kHdCacheBudget = 134217728;  // 128 MiB
constexpr int kHdCacheEntries = 256;

// Vertices collect here until the batch key changes, the array fills or a caller flushes. The
// flush sets s_tb_n to 0 but leaves the contents alone, because the wide and hiw passes read the
// array again after the first draw.
GlTexVertex s_tb[kTexBatchVertices];
int s_tb_n = 0;
// The key of the pending batch, taken from its first triangle. It means something only while
// s_tb_n is above 0; -1 in s_tb_semi stands for opaque.
int s_tb_semi = -1, s_tb_mask = 0, s_tb_filter = 0, s_tb_gate = 0, s_tb_depth = 0, s_tb_b3d = 0;
uint32_t s_tb_twin = 0;
GLuint s_tb_bank_tex = 0, s_tb_hd_tex = 0;
int s_tb_bank_live_clut = 0;
// Any primitive of the batch filters or takes a replacement image.
int s_tb_filtering = 0;

// s_batch_reason is indexed by the reason numbers chosen in gpu_textured_triangle, 0 to 7. Flushes
// without a reason raise only s_batch_total.
uint64_t s_batch_total = 0, s_batch_reason[8] = {};
uint64_t s_cw_batches = 0;
double s_cw_flush_ms = 0.0;
int s_flush_depth = 0;
int s_prim_rect = 0;

// An entry is in use when tex is nonzero. Both key and generation must match for a hit, and clock
// orders the entries by last use for eviction.
struct HdCacheEntry {
    uint64_t generation, key, clock;
    GLuint tex;
    uint64_t bytes;
    uint32_t width, height;
};
HdCacheEntry s_hd_gl_cache[kHdCacheEntries] = {};
uint64_t s_hd_gl_cache_bytes = 0, s_hd_gl_cache_clock = 0;

GLuint s_bank_tex[65536] = {};

bool usable(void) { return s_raster_ok == 1 && s_ctx != nullptr; }

// Packs four 5-bit fields into 20 bits. A float holds integers of up to 24 bits exactly, so the
// word survives being stored in the vertex field twin.
uint32_t twin_word(void)
{
    return uint32_t(s_tw_mask_x) | uint32_t(s_tw_mask_y) << 5 | uint32_t(s_tw_off_x) << 10 |
           uint32_t(s_tw_off_y) << 15;
}

// Where min and max of an axis are 256 or more apart in their bits, the axis wraps and every texel
// may be sampled.
void xor_rule(int* lo, int* hi)
{
    // For example, 256 and 263 differ only in the low bits and become 0..7, while 250 and 260
    // differ in bit 8, so the whole range 0..255 is opened.
    if ((*lo ^ *hi) >= 256) {
        *lo = 0;
        *hi = 255;
    } else {
        *lo &= 255;
        *hi &= 255;
    }
}

// Sampling bounds of one axis of a triangle; shifts the axis's coordinates by one where they
// decrease along the screen, so no texel outside the source is sampled.
void triangle_axis(const int* xs, const int* ys, int* c, bool perspective, int* lo, int* hi)
{
    *lo = std::min({c[0], c[1], c[2]});
    *hi = std::max({c[0], c[1], c[2]});
    // With perspective the coordinate doesn't change evenly across the screen, so neither a
    // trimmed edge nor a shift is applied.
    if (perspective) {
        xor_rule(lo, hi);
        return;
    }
    // Twice the signed area of the triangle. The 64-bit products avoid overflow, and a zero area
    // leaves g at 0, which means no adjustment.
    const int64_t a = int64_t(xs[1] - xs[0]) * (ys[2] - ys[0]) - int64_t(xs[2] - xs[0]) * (ys[1] - ys[0]);
    int64_t g = 0;
    if (a != 0) {
        const int64_t dx = int64_t(c[0]) * (ys[1] - ys[2]) + int64_t(c[1]) * (ys[2] - ys[0]) +
                           int64_t(c[2]) * (ys[0] - ys[1]);
        const int64_t dy = int64_t(c[0]) * (xs[2] - xs[1]) + int64_t(c[1]) * (xs[0] - xs[2]) +
                           int64_t(c[2]) * (xs[1] - xs[0]);
        // Only an axis that varies along exactly one screen direction gets a sign; rotated or
        // skewed mappings give 0. Dividing by a negative area would flip the gradient, hence the
        // negation below.
        g = dx == 0 ? dy : dy == 0 ? dx : 0;
        if (a < 0)
            g = -g;
    }
    // The far edge isn't drawn, so an increasing axis never reaches its last coordinate: corners
    // 0, 8, 0 give the bounds 0..7.
    if (g > 0 && *lo < *hi)
        --*hi;
    // Traced for screen corners (0,0), (8,0), (0,8) with coordinates 8, 0, 8: a is 64, dx is -64
    // and dy is 0, so g is negative. The bounds become 1..8 and the coordinates 9, 1, 9.
    if (g < 0 && *lo < *hi)
        ++*lo;
    xor_rule(lo, hi);
    if (g < 0)
        for (int i = 0; i < 3; ++i)
            ++c[i];
}

// The rectangle form of triangle_axis, where the direction follows from the two ends. 0 to 16
// gives the bounds 0..15; 16 to 0 gives 1..16 and shifts the ends to 17 and 1. Equal ends stay as
// they are.
void rect_axis(int* c0, int* c1, int* lo, int* hi)
{
    *lo = std::min(*c0, *c1);
    *hi = std::max(*c0, *c1);
    if (*c1 > *c0)
        --*hi;
    if (*c0 > *c1 && *hi > *lo)
        ++*lo;
    xor_rule(lo, hi);
    if (*c1 < *c0) {
        ++*c0;
        ++*c1;
    }
}

// LLE: opaque primitives batch; a semi-transparent one is drawn alone unless a bank allows
// batching, with dual-source blending unless the mask check or the subtractive mode needs passes.
void gl_batch_policy_lle(int semi, int mask_check, int bank_batchable, int* cls, int* end)
{
    // Opaque primitives get class -1 whatever the mask check says; tex_draw_passes_ex adds their
    // extra stencil pass itself.
    if (semi < 0) {
        *cls = -1;
        *end = 0;
        return;
    }
    *cls = (mask_check || semi == 2) ? semi : 4;
    *end = bank_batchable ? 0 : 1;
}

// The single point through which gpu_textured_triangle gets its blend class and its draw-alone
// flag.
void gl_batch_classify(int semi, int mask_check, int bank_batchable, int* cls, int* end)
{
    gl_batch_policy_lle(semi, mask_check, bank_batchable, cls, end);
}

// Bit 0 of the stencil mirrors the mask bit. Only pixels where it is 0 pass, and drawing flips it
// to 1, so a later fragment of the same draw can't write there again. GL_REPLACE would store the
// reference value 0 and so not mark the pixel.
void set_stencil_check_invert(void)
{
    glEnable(GL_STENCIL_TEST);
    glStencilMask(1);
    glStencilFunc(GL_EQUAL, 0, 1);
    glStencilOp(GL_KEEP, GL_KEEP, GL_INVERT);
}

// Sets bit 0 on each pixel drawn without testing it. The write mask of 1 keeps bit 1, which
// belongs to the post effects.
void set_stencil_always_one(void)
{
    glEnable(GL_STENCIL_TEST);
    glStencilMask(1);
    glStencilFunc(GL_ALWAYS, 1, 1);
    glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
}

// --- HD replacement images ----------------------------------------------------------------------

void hd_evict(int i)
{
    // The pending batch may sample this texture, and the hiw calls are handed texture names at
    // each flush, so both are flushed before the name is deleted.
    HdCacheEntry& e = s_hd_gl_cache[i];
    flush_batches(kSiteHdEvict);
    hiw_flush_queue();
    // GL may give a deleted name to a new texture, so the batch key must not keep it.
    if (s_tb_hd_tex == e.tex)
        s_tb_hd_tex = 0;
    glDeleteTextures(1, &e.tex);
    gpu_hd_textures_note_gl_cache(1);
    s_hd_gl_cache_bytes -= e.bytes;
    // Clearing the entry sets tex to 0, which is what marks the slot as free.
    e = {};
}

// The cached texture for the draw's replacement, inserting it when allowed; 0 when none applies.
GLuint hd_texture_for(const GpuHdTextureImage& img)
{
    for (HdCacheEntry& e : s_hd_gl_cache)
        if (e.tex && e.key == img.key && e.generation == img.generation) {
            // A fresh clock value on each hit makes the eviction below pick the least recently
            // used entry.
            e.clock = ++s_hd_gl_cache_clock;
            gpu_hd_textures_note_applied();
            return e.tex;
        }
    const uint64_t bytes = uint64_t(img.height) * uint64_t(img.stride);
    const uint64_t max_dim = s_gl_max_dim > 0 ? uint64_t(s_gl_max_dim) : 0;
    // The stride must be exactly four bytes per pixel because the upload sets no row length.
    // Refusing images larger than the whole budget also guarantees that the eviction loop can end
    // with room.
    if (!img.pixels || img.width == 0 || img.height == 0 || img.extent_w == 0 || img.extent_h == 0 ||
        uint64_t(img.stride) != 4ull * img.width || (max_dim && (img.width > max_dim || img.height > max_dim)) ||
        bytes > kHdCacheBudget)
        return 0;
    int slot = -1;
    // Evicts one entry at a time until there is both a free slot and room in the budget. A 4096 by
    // 4096 image takes 67108864 bytes, so two fill the budget exactly and a third evicts the older
    // one.
    for (;;) {
        slot = -1;
        for (int i = 0; i < kHdCacheEntries; ++i)
            if (!s_hd_gl_cache[i].tex) {
                slot = i;
                break;
            }
        if (slot >= 0 && s_hd_gl_cache_bytes + bytes <= kHdCacheBudget)
            break;
        int oldest = -1;
        for (int i = 0; i < kHdCacheEntries; ++i)
            if (s_hd_gl_cache[i].tex && (oldest < 0 || s_hd_gl_cache[i].clock < s_hd_gl_cache[oldest].clock))
                oldest = i;
        if (oldest < 0)
            return 0;
        hd_evict(oldest);
    }
    // Leftover errors would otherwise make this upload look failed.
    gl_drain_errors();
    GLuint tex = 0;
    // Unit 2 is where tex_begin binds replacements, so the VRAM and palette bindings on units 0
    // and 1 are undisturbed.
    p_glActiveTexture(GL_TEXTURE2);
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // Pixel store settings are global GL state, so a value left by another upload would skew the
    // rows read here.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, GLsizei(img.width), GLsizei(img.height), 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 img.pixels);
    const bool failed = glGetError() != GL_NO_ERROR;
    p_glActiveTexture(GL_TEXTURE0);
    // The slot has not been filled yet, so a failed upload leaves the cache consistent and the
    // triangle is drawn without a replacement.
    if (failed) {
        glDeleteTextures(1, &tex);
        return 0;
    }
    s_hd_gl_cache[slot] = {img.generation, img.key, ++s_hd_gl_cache_clock, tex, bytes, img.width, img.height};
    s_hd_gl_cache_bytes += bytes;
    gpu_hd_textures_note_gl_cache(0);
    gpu_hd_textures_note_applied();
    return tex;
}

// --- passes and flush -----------------------------------------------------------------------------

}  // namespace

// Draws the n bound vertices once or more by class: -1 is opaque, 4 blends in one pass with dual
// sources, and other values use two passes. The caller must have bound the program, textures and
// buffer through tex_begin. Stencil bit 0 follows the mask bit, or s_stencil_valid is cleared to
// say that it no longer does.
void tex_draw_passes_ex(int n, int cls, int mask_set, int mask_check, int marks_stencil, int bloom_flag)
{
    p_glUniform1i(s_uSemimode, cls < 0 ? 0 : cls);
    if (cls < 0) {
        blend_stencil_apply(-1, mask_set, mask_check);
        p_glUniform1i(s_uSemipass, 0);
        gl_draw_arrays(GL_TRIANGLES, 0, n);
        if (mask_check) {
            // Texels with STP set carry the mask bit: mirror it in the stencil.
            glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
            set_stencil_check_invert();
            p_glUniform1i(s_uSemipass, 2);
            gl_draw_arrays(GL_TRIANGLES, 0, n);
            glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        } else if (!mask_set && marks_stencil) {
            s_stencil_valid = 0;
        }
    } else if (cls == 4) {
        glEnable(GL_BLEND);
        p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
        // The result is the source plus the destination times the alpha of the shader's second
        // output. A factor of 0 therefore gives an opaque pixel and 0.5 keeps half of the
        // background, all within one draw. Destination alpha is simply replaced.
        p_glBlendFuncSeparate(GL_ONE, GL_SRC1_ALPHA, GL_ONE, GL_ZERO);
        // This class is never chosen while the mask check is on, so no stencil comparison is
        // needed here, only marking.
        if (mask_set)
            set_stencil_always_one();
        else
            glDisable(GL_STENCIL_TEST);
        p_glUniform1i(s_uSemipass, 0);
        gl_draw_arrays(GL_TRIANGLES, 0, n);
        if (!mask_set && marks_stencil)
            s_stencil_valid = 0;
    } else {
        // The first pass runs in the opaque state and the second in the state of the blend class,
        // over the same vertices. GL blend state can't change from texel to texel, so the shader's
        // pass number has to split them.
        blend_stencil_apply(-1, mask_set, mask_check);
        p_glUniform1i(s_uSemipass, 1);
        gl_draw_arrays(GL_TRIANGLES, 0, n);
        blend_stencil_apply(cls, mask_set, mask_check);
        // Texels of the second pass carry the mask bit themselves, so bit 0 becomes 1 even when
        // mask_set is off.
        if (mask_check)
            set_stencil_check_invert();
        else
            set_stencil_always_one();
        p_glUniform1i(s_uSemipass, 2);
        gl_draw_arrays(GL_TRIANGLES, 0, n);
    }
    if (!s_bcls_on || s_fg_drawing)
        return;
    // Stencil bit 1 marks the pixels of 3D and additive primitives for the post effects.
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    glDisable(GL_BLEND);
    glEnable(GL_STENCIL_TEST);
    // Writing only bit 1 preserves the mask mirror in bit 0.
    glStencilMask(2);
    glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    // An opaque batch with flag 0 only clears the mark, and with flag 1 only sets it; other values
    // run both draws, with the shader telling them apart through s_uBcls. Semi-transparent batches
    // only set it.
    if (cls < 0 && bloom_flag != 1) {
        glStencilFunc(GL_ALWAYS, 0, 2);
        p_glUniform1i(s_uBcls, 2);
        gl_draw_arrays(GL_TRIANGLES, 0, n);
    }
    if (!(cls < 0 && bloom_flag == 0)) {
        glStencilFunc(GL_ALWAYS, 2, 2);
        p_glUniform1i(s_uBcls, 1);
        gl_draw_arrays(GL_TRIANGLES, 0, n);
    }
    p_glUniform1i(s_uBcls, 0);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    // The state of the last colour pass again.
    if (cls < 0) {
        blend_stencil_apply(-1, mask_set, mask_check);
        if (mask_check) {
            set_stencil_check_invert();
            p_glUniform1i(s_uSemipass, 2);
        }
    } else if (cls == 4) {
        glEnable(GL_BLEND);
        p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
        p_glBlendFuncSeparate(GL_ONE, GL_SRC1_ALPHA, GL_ONE, GL_ZERO);
        if (mask_set)
            set_stencil_always_one();
        else
            glDisable(GL_STENCIL_TEST);
    } else {
        blend_stencil_apply(cls, mask_set, mask_check);
        if (mask_check)
            set_stencil_check_invert();
        else
            set_stencil_always_one();
    }
}

// The full-VRAM surface with the batch's program, textures and vertices (s_tb) bound.
static void tex_begin(int n, GLuint vram, GLuint palette, GLuint hd, int plain, int mask)
{
    // Also called again from the flush when a hiw call has disturbed the bindings, so it sets up
    // everything the draw needs and uploads s_tb anew.
    hr_begin(1);
    tex_program_use(plain);
    p_glBindVertexArray(s_tex_vao);
    p_glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, vram);
    p_glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, palette);
    p_glActiveTexture(GL_TEXTURE2);
    // Unit 2 is shared: it holds the replacement image if the batch has one and s_up_tex
    // otherwise. One batch never mixes two replacements, because hd is part of the key.
    glBindTexture(GL_TEXTURE_2D, hd ? hd : s_up_tex);
    p_glActiveTexture(GL_TEXTURE0);
    p_glUniform1i(s_uMaskset, mask);
    p_glBindBuffer(GL_ARRAY_BUFFER, s_tex_vbo);
    gl_stream_vertices(&s_tex_vbo_cap, GLsizeiptr(n) * GLsizeiptr(sizeof(GlTexVertex)), s_tb);
}

// The textured batch drawn again on the native-wide target, with its buffer still bound.
static void wide_pass_tex(float x_shift, float scale, float centre, int n, int cls, int mask, int depth, int bloom)
{
    // Reuses the vertices of the main draw; only the target and the horizontal placement uniforms
    // differ.
    wide_target_begin(x_shift, s_uXoff, s_uXhalf);
    p_glUniform1f(s_uXscale, scale);
    p_glUniform1f(s_uXcenter, centre);
    depth_apply_ex(depth, 1);
    if (s_ws_ablate != 2)
        tex_draw_passes_ex(n, cls, mask, s_mask_check, 1, bloom);
    depth_restore_ex(depth, 1, n);
    // These uniforms stay with the program, so the neutral values go back in or the next draw to
    // the VRAM surface would be shifted or stretched.
    p_glUniform1f(s_uXscale, 1.0f);
    p_glUniform1f(s_uXcenter, 0.0f);
    p_glUniform1f(s_uXoff, 0.0f);
    p_glUniform1f(s_uXhalf, 512.0f);
    if (s_hiw)
        p_glUniform1f(s_uShift, s_shift_hr);
}

void flush_tex_batch_impl(void)
{
    if (s_tb_n == 0)
        return;
    // The key is copied to locals because calls made during the flush may change the batch
    // variables.
    const int n = s_tb_n, cls = s_tb_semi, depth = s_tb_depth, mask = s_tb_mask, bloom = s_tb_b3d;
    const GLuint bank = s_tb_bank_tex, hd = s_tb_hd_tex;
    const int live = s_tb_bank_live_clut, filtering = s_tb_filtering;
    wide_stencil_ready();
    // Emptied before any drawing, so a nested flush finds nothing to do instead of drawing the
    // same triangles twice.
    s_tb_n = 0;
    ++s_cw_batches;
    ++s_batch_total;
    // Only the outermost flush is timed; otherwise nested time would be counted twice.
    const bool outer = s_flush_depth++ == 0;
    const uint64_t t0 = outer ? SDL_GetPerformanceCounter() : 0;
    // Without a bank, texels and palette both come from s_raw_tex. With one, both come from the
    // bank, unless the live CLUT is selected, in which case the palette is still read from
    // s_raw_tex.
    const GLuint vram = bank ? bank : s_raw_tex, palette = (bank && !live) ? bank : s_raw_tex;
    tex_begin(n, vram, palette, hd, !filtering, mask);
    depth_apply_ex(depth, 1);
    tex_draw_passes_ex(n, cls, mask, s_mask_check, 1, bloom);
    depth_restore_ex(depth, 1, n);
    if (g_wide_cur && !s_wide_suppress && s_ws_ablate != 1) {
        const float* f = &s_tb[0].pos[0];
        // The vertex size counted in floats, for helpers that step through the positions as a
        // plain float array.
        const int stride = int(sizeof(GlTexVertex) / sizeof(float));
        // The wide draw is left out only if the gate is 0, the fast path applies and the centre
        // test holds for the batch's vertices.
        if (!(s_tb_gate == 0 && wide_fast_applies() && wide_centre_only(f, n, stride))) {
            float scale = 1.0f, centre = 0.0f;
            batch_wide_stretch(s_tb_gate, &scale, &centre);
            const float x_shift = float(s_wide_view_shift + g_wide_off - g_wide_cur_base);
            wst_note_draw(GLuint(uintptr_t(g_wide_cur)), f, n, stride, x_shift, scale, centre, s_mask_check);
            // A positive result means the draw was taken over. Zero leaves it to wide_pass_tex
            // with the bindings intact, and a negative value means they must first be rebuilt.
            const int taken = hiw_wide_take_tex(s_tb, n, cls, mask, depth, bloom, vram, palette, hd, !filtering,
                                                s_tb_gate);
            if (taken < 0)
                tex_begin(n, vram, palette, hd, !filtering, mask);
            if (taken <= 0)
                wide_pass_tex(x_shift, scale, centre, n, cls, mask, depth, bloom);
        }
    }
    if (s_hiw)
        hiw_take_tex(s_tb, n, cls, mask, depth, bloom, vram, palette, hd, !filtering);
    reset_draw_state();
    --s_flush_depth;
    if (outer)
        s_cw_flush_ms += double(SDL_GetPerformanceCounter() - t0) * 1000.0 / double(SDL_GetPerformanceFrequency());
}

void flush_tex_batch(void) { flush_tex_batch_impl(); }

// Flushes both kinds of pending geometry, for callers about to change or delete something that
// queued primitives depend on.
void flush_batches(uint32_t site)
{
    note_and_flush_flat(site);
    if (s_tb_n) {
        batch_site_note(0, site);
        flush_tex_batch_impl();
    }
}

namespace {

// A negative reason flushes without counting one, as for a primitive that must be drawn alone.
void note_and_flush_tex(int reason, uint32_t site)
{
    if (s_tb_n == 0)
        return;
    if (reason >= 0)
        ++s_batch_reason[reason];
    batch_site_note(0, site);
    flush_tex_batch_impl();
}

}  // namespace

// Works out the sampling bounds, brings the sampled sources up to date, resolves a replacement
// image, then compares the state with the pending batch and appends three vertices. A null limits
// means a real triangle whose bounds are computed here; rectangles pass finished bounds, so their
// coordinates aren't shifted a second time.
void gpu_textured_triangle(const int* xs_in, const int* ys_in, const int* us_in, const int* vs_in,
                           const float colours[3][3], int page, int clut_x, int clut_y, int raw, int semi,
                           const int* limits)
{
    int xs[3], ys[3], us[3], vs[3];
    for (int i = 0; i < 3; ++i) {
        xs[i] = int(coord(xs_in[i]));
        ys[i] = int(coord(ys_in[i]));
        us[i] = int(coord(us_in[i]));
        vs[i] = int(coord(vs_in[i]));
    }
    const int bank = s_selected_bank_tex ? 1 : 0;
    // Dithering is left out for raw texels and rectangles. The 8 lies above the semi-transparency
    // codes, so one float carries both.
    const int dither = (s_dither_bit && s_dither_mode != 0 && !raw && !s_prim_rect) ? 8 : 0;
    const bool flat2d = limits ? !s_projected_uv_valid : (!s_pc_valid && !s_pq_valid);
    int filter = 0;
    if (!bank) {
        // Filter mode 2 falls back to 0 on flat 2D primitives. Adding 16 flags level of detail
        // without losing the mode: mode 1 becomes 17. Banks keep filter 0.
        filter = (s_tex_filter == 2 && flat2d) ? 0 : s_tex_filter;
        if (s_tex_lod && !flat2d)
            filter += 16;
    }
    int lim[4];
    if (limits) {
        std::copy(limits, limits + 4, lim);
    } else {
        triangle_axis(xs, ys, us, s_pq_valid != 0, &lim[0], &lim[2]);
        triangle_axis(xs, ys, vs, s_pq_valid != 0, &lim[1], &lim[3]);
    }
    // Page 0x95 as an example: the low four bits give 5, so x is 320; bit 4 is set, so y is 256;
    // bits 7 and 8 give depth 1. The depth value 3 is treated as 2.
    const int page_x = (page & 15) * 64, page_y = (page & 16) ? 256 : 0;
    const int depth = std::min((page >> 7) & 3, 2);
    ++s_prims_tex;
    flush_cpu_upload();
    // A bank replaces the VRAM page, so nothing needs refreshing for it unless its palette is
    // live; then -1 stands in for the page and only the CLUT position counts.
    if (!bank)
        flush_pack_if_sampling(page_x, page_y, depth, clut_x, clut_y);
    else if (s_selected_bank_live_clut)
        flush_pack_if_sampling(-1, 0, depth, clut_x, clut_y);

    GpuHdTextureImage img = {};
    GLuint hd = 0;
    // Resolved before the key comparison, because making room in the cache can flush the pending
    // batch.
    if (s_hd_native_authority && !bank) {
        if (gpu_hd_textures_acquire_gl_draw(uint16_t(page), uint16_t(clut_x), uint16_t(clut_y), lim[0], lim[1],
                                            lim[2], lim[3], twin_word(), semi >= 0 ? 1 : 0, &img))
            hd = hd_texture_for(img);
    }
    mark_prim_dirty(xs, ys, 3);
    // Flat primitives queued earlier must reach the surface first, or this triangle would end up
    // beneath them.
    note_and_flush_flat(kSiteTexFlat);
    const int gate = bd_prim_gate(xs, 3, 1);
    int cls = -1, end = 0;
    gl_batch_classify(semi, s_mask_check, g_psx_mod_video_upcalls.texture_bank_batchable(bank, s_mask_check, semi), &cls, &end);
    const int depth_flag = pgxp_depth_mode(semi), b3d = pgxp_bloom_3d();
    const uint32_t tw = twin_word();
    // The first difference found decides which reason is counted. Window and filter are stored per
    // vertex, so they split a batch only under the conditions tested here. A set end flag forces a
    // flush, so the new primitive starts its own batch.
    if (s_tb_n) {
        int reason = -1;
        if (s_tb_bank_tex != s_selected_bank_tex || s_tb_bank_live_clut != s_selected_bank_live_clut ||
            s_tb_hd_tex != hd || end)
            reason = 0;
        else if (s_tb_semi != cls)
            reason = 1;
        else if (s_tb_mask != s_mask_set)
            reason = 2;
        else if (s_mask_check && s_tb_filter != filter)
            reason = 3;
        else if (s_tb_gate != gate)
            reason = 4;
        else if ((s_mask_check || !s_twin_batching) && s_tb_twin != tw)
            reason = 5;
        else if (s_tb_depth != depth_flag || (s_bcls_on && s_tb_b3d != b3d))
            reason = 7;
        if (reason >= 0)
            note_and_flush_tex(reason, kSiteTexKey);
        // Counts are multiples of 3: at 8187 the last triangle still fits, and at 8190 the batch
        // is flushed first.
        if (s_tb_n >= kTexBatchVertices - 2)
            note_and_flush_tex(6, kSiteTexFull);
    }
    // Also reached after a flush just above, so the new batch always takes its key from the
    // triangle about to be added.
    if (s_tb_n == 0) {
        s_tb_bank_tex = s_selected_bank_tex;
        s_tb_bank_live_clut = s_selected_bank_live_clut;
        s_tb_hd_tex = hd;
        s_tb_semi = cls;
        s_tb_mask = s_mask_set;
        s_tb_filter = filter;
        s_tb_gate = gate;
        s_tb_twin = tw;
        s_tb_depth = depth_flag;
        s_tb_b3d = b3d;
        s_tb_filtering = 0;
    }
    // Stays set for the rest of the batch, since one such triangle is enough to rule out the plain
    // program for all of it.
    if (filter != 0 || hd)
        s_tb_filtering = 1;
    // Code 0 is opaque and a semi mode is stored plus one, so mode 1 with dithering gives 2 + 8 =
    // 10.
    const float semi_code = float((semi < 0 ? 0 : semi + 1) + dither);
    for (int i = 0; i < 3; ++i) {
        GlTexVertex& v = s_tb[s_tb_n + i];
        // The s_pc coordinates take the place of the integer ones when present. The dirty area and
        // the gate above still use the integers.
        v.pos[0] = s_pc_valid ? s_pc_x[i] : float(xs[i]);
        v.pos[1] = s_pc_valid ? s_pc_y[i] : float(ys[i]);
        v.uv[0] = s_projected_uv_valid ? s_projected_u[i] : float(us[i]);
        v.uv[1] = s_projected_uv_valid ? s_projected_v[i] : float(vs[i]);
        v.col[0] = colours[i][0];
        v.col[1] = colours[i][1];
        v.col[2] = colours[i][2];
        v.col[3] = 1.0f;
        v.tpage[0] = float(page_x);
        v.tpage[1] = float(page_y);
        v.clut[0] = float(clut_x);
        v.clut[1] = float(clut_y);
        v.depth = float(depth);
        v.raw = raw ? 1.0f : 0.0f;
        for (int k = 0; k < 4; ++k)
            v.limits[k] = float(lim[k]);
        v.semi = semi_code;
        v.q = s_pq_valid ? s_pq[i] : 0.0f;
        v.twin = float(tw);
        v.hd_source[0] = hd ? float(img.origin_x) : 0.0f;
        v.hd_source[1] = hd ? float(img.origin_y) : 0.0f;
        v.hd_source[2] = hd ? float(img.extent_w) : 0.0f;
        v.hd_source[3] = hd ? float(img.extent_h) : 0.0f;
        v.hd_mode = hd ? float(img.mode) : 0.0f;
        v.filter = float(filter);
    }
    // Called before s_tb_n moves on, so the pointer addresses exactly the three new vertices.
    pgxp_finish_tex(s_tb + s_tb_n, depth_flag, semi);
    s_tb_n += 3;
    // The semi-transparent primitive is drawn now, so later ones blend over its result.
    if (end)
        note_and_flush_tex(-1, kSiteTexEnd);
    // The image is held until here because hd_texture_for and the vertex loop read its fields.
    gpu_hd_textures_release_image(&img);
}

namespace {

void gpu_textured_rect(int x, int y, int w, int h, int u0, int v0, int u1, int v1, int clut_x, int clut_y,
                       int page, int semi)
{
    // Empty or negative sizes draw nothing.
    if (w <= 0 || h <= 0)
        return;
    const float m[3] = {float(s_mod_r) / 255.0f, float(s_mod_g) / 255.0f, float(s_mod_b) / 255.0f};
    const float cols[3][3] = {{m[0], m[1], m[2]}, {m[0], m[1], m[2]}, {m[0], m[1], m[2]}};
    int lim[4];
    // Runs once for both halves, so the two triangles share the same shifted coordinates and
    // bounds and no seam appears along the diagonal.
    rect_axis(&u0, &u1, &lim[0], &lim[2]);
    rect_axis(&v0, &v1, &lim[1], &lim[3]);
    const int x0 = int(coord(x)), y0 = int(coord(y));
    // The sum is made in 64 bits, so a large x plus w can't overflow before coord reduces it.
    const int x1 = int(coord(int64_t(x) + w)), y1 = int(coord(int64_t(y) + h));
    const int ax[3] = {x0, x1, x0}, ay[3] = {y0, y0, y1}, au[3] = {u0, u1, u0}, av[3] = {v0, v0, v1};
    const int bx[3] = {x1, x0, x1}, by[3] = {y0, y1, y1}, bu[3] = {u1, u0, u1}, bv[3] = {v0, v1, v1};
    gpu_textured_triangle(ax, ay, au, av, cols, page, clut_x, clut_y, s_mod_raw, semi, lim);
    gpu_textured_triangle(bx, by, bu, bv, cols, page, clut_x, clut_y, s_mod_raw, semi, lim);
}

}  // namespace

// Drops pending vertices without drawing them and deselects the bank. Cached replacement and bank
// textures remain usable.
void textured_reset(void)
{
    s_tb_n = 0;
    s_tb_semi = -1;
    s_tb_bank_tex = s_tb_hd_tex = 0;
    s_selected_bank_tex = 0;
    s_selected_bank_live_clut = 0;
    s_prim_rect = 0;
}

// Forgets all texture names without making a GL call, so nothing can later be drawn or matched
// with them.
void textured_release(void)
{
    s_tb_n = 0;
    for (HdCacheEntry& e : s_hd_gl_cache)
        e = {};
    s_hd_gl_cache_bytes = 0;
    for (GLuint& t : s_bank_tex)
        t = 0;
    s_selected_bank_tex = 0;
    s_selected_bank_live_clut = 0;
    s_tb_hd_tex = s_tb_bank_tex = 0;
}

// --- slots -----------------------------------------------------------------------------------------

extern "C" void glb_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2,
                                           int y2, int u2, int v2, uint16_t clut_x, uint16_t clut_y, uint16_t page)
{
    // A true result means there is nothing left for GL to draw. The one-shot state is cleared
    // either way, so it can't leak into the next primitive.
    if (!software_side([&] {
            sw_draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, clut_x, clut_y, page);
        })) {
        const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2}, us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
        const float m[3] = {float(s_mod_r) / 255.0f, float(s_mod_g) / 255.0f, float(s_mod_b) / 255.0f};
        const float cols[3][3] = {{m[0], m[1], m[2]}, {m[0], m[1], m[2]}, {m[0], m[1], m[2]}};
        gpu_textured_triangle(xs, ys, us, vs, cols, page, clut_x, clut_y, s_mod_raw, current_semi(), nullptr);
    }
    clear_one_shots();
}

extern "C" void glb_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1,
                                                  int u1, int v1, uint32_t c1, int x2, int y2, int u2, int v2,
                                                  uint32_t c2, uint16_t clut_x, uint16_t clut_y, uint16_t page,
                                                  int raw)
{
    if (!software_side([&] {
            sw_draw_shaded_textured_triangle(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, clut_x,
                                             clut_y, page, raw);
        })) {
        const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2}, us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
        const uint32_t cs[3] = {c0, c1, c2};
        float cols[3][3];
        // Red sits in the lowest byte: 0xFF8040 becomes about 0.25 red, 0.5 green and 1.0 blue.
        for (int i = 0; i < 3; ++i)
            for (int k = 0; k < 3; ++k)
                cols[i][k] = float((cs[i] >> (8 * k)) & 255) / 255.0f;
        gpu_textured_triangle(xs, ys, us, vs, cols, page, clut_x, clut_y, raw, current_semi(), nullptr);
    }
    clear_one_shots();
}

extern "C" void glb_draw_textured_rect(int x, int y, int w, int h, int u, int v, uint16_t clut_x, uint16_t clut_y,
                                       uint16_t page)
{
    if (software_side([&] { sw_draw_textured_rect(x, y, w, h, u, v, clut_x, clut_y, page); }))
        return;
    // Set only around the call, so that both triangles of the rectangle skip dithering.
    s_prim_rect = 1;
    // The end coordinates are one past the last texel; rect_axis takes that back when it sets the
    // bounds.
    gpu_textured_rect(x, y, w, h, u, v, int(coord(int64_t(u) + w)), int(coord(int64_t(v) + h)), clut_x, clut_y,
                      page, current_semi());
    s_prim_rect = 0;
}

extern "C" void glb_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1,
                                              uint16_t clut_x, uint16_t clut_y, uint16_t page)
{
    if (software_side([&] { sw_draw_textured_rect_scaled(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, page); }))
        return;
    s_prim_rect = 1;
    // Both ends come from the caller, so u1 or v1 may be the smaller one, which draws the image
    // mirrored.
    gpu_textured_rect(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, page, current_semi());
    s_prim_rect = 0;
}

// --- settings, banks and the cache -------------------------------------------------------------------

extern "C" void gl_renderer_set_texture_lod(int on, int anisotropy)
{
    gl_rth_acquire("texture_lod");
    anisotropy = std::clamp(anisotropy, 1, 16);
    if (s_ctx && s_tex_prog) {
        // Queued triangles must be drawn under the old settings, so they are flushed before either
        // value changes.
        flush_batches(kSiteSetting);
        hiw_flush_queue();
        s_tex_lod = on ? 1 : 0;
        s_tex_aniso = anisotropy;
        GLint prev = 0;
        // The uniform can only be set with its program in use, so the caller's program is
        // remembered and put back.
        glGetIntegerv(GL_CURRENT_PROGRAM, &prev);
        tex_program_use(0);
        p_glUniform1i(s_uAniso, s_tex_aniso);
        p_glUseProgram(GLuint(prev));
        return;
    }
    // Without a context or program the values are only stored.
    s_tex_lod = on ? 1 : 0;
    s_tex_aniso = anisotropy;
}

extern "C" int gl_renderer_texture_lod(void) { return s_tex_lod; }
extern "C" int gl_renderer_anisotropy(void) { return s_tex_aniso; }

extern "C" int gl_renderer_set_texture_window_batching(int on)
{
    gl_rth_acquire("set_texture_window_batching");
    s_twin_batching = on ? 1 : 0;
    return s_twin_batching;
}

extern "C" int gl_renderer_get_texture_window_batching(void) { return s_twin_batching; }

extern "C" uint64_t gl_renderer_batch_diag(uint64_t out[9])
{
    gl_rth_acquire("batch_diag");
    if (out) {
        // Element 0 is the total and elements 1 to 8 are reasons 0 to 7. The reasons can add up to
        // less than the total, since some flushes have none.
        out[0] = s_batch_total;
        std::copy(s_batch_reason, s_batch_reason + 8, out + 1);
    }
    return s_batch_total;
}

extern "C" int gl_renderer_hd_texture_cached(uint64_t key, uint64_t generation, int* width, int* height)
{
    gl_rth_acquire("hd_texture_cached");
    // A pure lookup: the entry's clock isn't touched, so asking doesn't protect it from eviction.
    for (const HdCacheEntry& e : s_hd_gl_cache)
        if (e.tex && e.key == key && e.generation == generation) {
            if (width)
                *width = int(e.width);
            if (height)
                *height = int(e.height);
            return 1;
        }
    return 0;
}

extern "C" void gl_renderer_clear_hd_texture_cache(void)
{
    gl_rth_acquire("clear_hd_texture_cache");
    if (s_ctx) {
        // Pending draws may still use the cached textures, so they go out before the deletion.
        flush_batches(kSiteHdEvict);
        hiw_flush_queue();
    }
    for (HdCacheEntry& e : s_hd_gl_cache) {
        if (e.tex && s_ctx)
            glDeleteTextures(1, &e.tex);
        e = {};
    }
    s_hd_gl_cache_bytes = 0;
    s_tb_hd_tex = 0;
}

extern "C" int gl_renderer_texture_banks_supported(void)
{
    gl_rth_acquire("texture_banks_supported");
    if (!usable() || s_hd_native_authority)
        return 0;
    // With s_cpu_auth_dual set, banks are offered only while netplay is active and requires them.
    return (!s_cpu_auth_dual || (g_psx_mod_netplay_upcalls.is_active() && g_psx_mod_netplay_upcalls.requires_texture_banks())) ? 1 : 0;
}

extern "C" int gl_renderer_select_texture_bank(uint32_t index)
{
    gl_rth_acquire("select_texture_bank");
    s_selected_bank_live_clut = 0;
    const uint32_t bank = index & 0xFFFF;
    // Bank 0 means ordinary VRAM, so selecting it succeeds even where banks aren't supported.
    if (bank == 0) {
        s_selected_bank_tex = 0;
        return 1;
    }
    if (!gl_renderer_texture_banks_supported())
        return 0;
    // Pixels are fetched and uploaded on the first selection only; afterwards the stored texture
    // is reused.
    if (!s_bank_tex[bank]) {
        int w = 0, h = 0;
        const uint16_t* px = g_psx_mod_video_upcalls.texture_bank_pixels(index, &w, &h);
        if (!px || w <= 0 || h <= 0 || (s_gl_max_dim > 0 && (w > s_gl_max_dim || h > s_gl_max_dim)))
            return 0;
        GLint align = 4, row = 0;
        glGetIntegerv(GL_UNPACK_ALIGNMENT, &align);
        glGetIntegerv(GL_UNPACK_ROW_LENGTH, &row);
        gl_drain_errors();
        GLuint tex = 0;
        p_glActiveTexture(GL_TEXTURE0);
        glGenTextures(1, &tex);
        glBindTexture(GL_TEXTURE_2D, tex);
        // Integer textures can't be filtered linearly, so nearest sampling is required here.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        // Rows of 16-bit texels are tightly packed: at width 3 a row is 6 bytes, and an alignment
        // of 4 would step 8. The previous settings are restored after the upload.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_R16UI, w, h, 0, GL_RED_INTEGER, GL_UNSIGNED_SHORT, px);
        const bool failed = glGetError() != GL_NO_ERROR;
        glPixelStorei(GL_UNPACK_ALIGNMENT, align);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, row);
        if (failed) {
            glDeleteTextures(1, &tex);
            return 0;
        }
        s_bank_tex[bank] = tex;
    }
    s_selected_bank_tex = s_bank_tex[bank];
    return 1;
}

extern "C" int gl_renderer_select_texture_bank_live_clut(int bank)
{
    gl_rth_acquire("select_texture_bank_live_clut");
    const int ok = gl_renderer_select_texture_bank(uint32_t(bank));
    // Set after the selection, which clears the flag itself. Bank 0 never gets it, as its palette
    // comes from VRAM anyway.
    if (ok && (bank & 0xFFFF))
        s_selected_bank_live_clut = 1;
    return ok;
}

extern "C" const char* gl_batch_policy_name(void) { return "LLE"; }
