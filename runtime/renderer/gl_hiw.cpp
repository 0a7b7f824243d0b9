// High-resolution window mode: VRAM stays at 1x while the displayed columns are kept at the
// output scale in up to four tiles. Draws go to the 1x surface at once and into a queue that is
// replayed, tile by tile, whenever the renderer flushes; fills, copies, uploads and mask stencils
// are mirrored into the tiles they meet.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gl_state.h"
#include "psx/sw_renderer.h"

// The first s_hiw_n entries are live. Each covers the VRAM columns [x0, x1) over all 512 rows,
// stored at s_out_scale.
HiwTile s_hiw_t[kHiwMaxTiles] = {};
int s_hiw_n = 0;
int s_hiw_last_x0 = 0, s_hiw_last_x1 = 0, s_hiw_grows = 0, s_hiw_refused_logged = 0;
uint64_t s_hq_cmds = 0, s_hq_flushes = 0;
int s_hiw_scratch_refused_logged = 0;
// A negative value means no limit; otherwise grow_records refuses a capacity above it.
int s_hiw_test_queue_cap = -1;
// A negative value leaves the choice to the environment; 0 forces wide queueing off and a positive
// value forces it on.
int s_hiw_test_wide_queue = -1;

namespace {

// Strides are counted in floats, because the queue keeps the vertices of both kinds in one float
// array.
constexpr int kFlatStride = int(sizeof(GlFlatVertex) / sizeof(float));
constexpr int kTexStride = int(sizeof(GlTexVertex) / sizeof(float));
constexpr uint64_t kMiB = 1ull << 20;

// Records refer to their vertices by offset into s_hq_v, not by pointer, so either array can move
// when it grows.
HiwRecord* s_hq = nullptr;
int s_hq_n = 0, s_hq_cap = 0;
float* s_hq_v = nullptr;
int64_t s_hq_vn = 0, s_hq_vcap = 0;
int s_hq_wide = 0;  // queued records with a wide target

bool up(void) { return s_ctx != nullptr && s_raster_ok == 1; }

uint64_t tile_bytes(int x0, int x1)
{
    // Example: 64 columns at scale 4 give 64 * 16 * 4096 bytes, which is 4 MiB.
    const uint64_t n = uint64_t(std::max(s_out_scale, 1));
    return uint64_t(x1 - x0) * n * n * 4096;
}

int tile_w(const HiwTile& t) { return (t.x1 - t.x0) * s_out_scale; }

// Zeroing the entry after the delete drops its handles and its column range together.
void tile_delete(HiwTile& t)
{
    delete_surface(&t.tex, &t.rb, &t.fbo);
    t = {};
}

// The band uniforms of the flat program and both textured variants.
void band_uniforms(float shift, float xoff, float xhalf)
{
    // The programs are switched here and the last one stays in use, so callers reset their bound
    // marker to 0 or select a program afterwards.
    p_glUseProgram(s_geo_prog);
    p_glUniform1f(s_geo_uShift, shift);
    p_glUniform1f(s_geo_uXoff, xoff);
    p_glUniform1f(s_geo_uXhalf, xhalf);
    for (int k = 0; k < 2; ++k) {
        // Index 0 is the full textured program and 1 the plain one. One that does not exist is
        // skipped, as its uniforms cannot be set.
        const GLuint prog = k ? s_tex_plain_prog : s_tex_prog;
        if (!prog)
            continue;
        p_glUseProgram(prog);
        p_glUniform1f(s_tex_uniforms[k].shift, shift);
        p_glUniform1f(s_tex_uniforms[k].xoff, xoff);
        p_glUniform1f(s_tex_uniforms[k].xhalf, xhalf);
    }
}

// Draws one record into the bound target; *bound tracks the program and array in use
// (0 none, 1 flat, 2 textured full, 3 textured plain) so that they switch only on a change.
void use_kind(const HiwRecord& r, int* bound)
{
    // Kind 1 is textured; any other kind takes the flat path.
    if (r.kind == 1) {
        const int want = r.plain ? 3 : 2;
        if (*bound != want) {
            tex_program_use(r.plain);
            p_glBindVertexArray(s_tex_vao);
            p_glBindBuffer(GL_ARRAY_BUFFER, s_tex_vbo);
            *bound = want;
        }
    } else if (*bound != 1) {
        p_glUseProgram(s_geo_prog);
        p_glBindVertexArray(s_geo_vao);
        p_glBindBuffer(GL_ARRAY_BUFFER, s_geo_vbo);
        *bound = 1;
    }
}

// v is the base of the float array that r.first counts from. The target, viewport, scissor and
// band uniforms must already be set by the replay loop.
void draw_record(const HiwRecord& r, const float* v, int* bound)
{
    const float* src = v + r.first;
    use_kind(r, bound);
    if (r.kind == 1) {
        p_glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, r.vram_tex);
        p_glActiveTexture(GL_TEXTURE1);
        glBindTexture(GL_TEXTURE_2D, r.palette_tex);
        p_glActiveTexture(GL_TEXTURE2);
        // Without a replacement texture, unit 2 gets s_up_tex.
        glBindTexture(GL_TEXTURE_2D, r.hd_tex ? r.hd_tex : s_up_tex);
        p_glActiveTexture(GL_TEXTURE0);
        p_glUniform1i(s_uMaskset, r.mask_set);
        gl_stream_vertices(&s_tex_vbo_cap, GLsizeiptr(r.count) * GLsizeiptr(sizeof(GlTexVertex)), src);
        // Each depth_apply_ex is paired with a depth_restore_ex for the same record, so one
        // record's depth mode does not carry over to the next.
        depth_apply_ex(r.depth, 1);
        tex_draw_passes_ex(r.count, r.blend, r.mask_set, r.mask_check, 0, r.b3d);
        depth_restore_ex(r.depth, 1, r.count);
        return;
    }
    blend_stencil_apply(r.blend, r.mask_set, r.mask_check);
    gl_stream_vertices(&s_geo_vbo_cap, GLsizeiptr(r.count) * GLsizeiptr(sizeof(GlFlatVertex)), src);
    depth_apply_ex(r.depth, 0);
    gl_draw_arrays(GL_TRIANGLES, 0, r.count);
    // The bloom passes reuse the vertices just streamed and run before the depth state is
    // restored. Depth mode 2 and drawing under s_fg_drawing skip them.
    if (s_bcls_on && r.depth != 2 && !s_fg_drawing)
        bloom_passes(GL_TRIANGLES, r.count, r.blend, r.mask_set, r.mask_check, r.b3d);
    depth_restore_ex(r.depth, 0, r.count);
}

// Replays records into every tile their drawing area meets, tile by tile.
void replay_into_tiles(const HiwRecord* recs, int n, const float* v)
{
    const int s = s_out_scale;
    for (int t = 0; t < s_hiw_n; ++t) {
        const HiwTile& tile = s_hiw_t[t];
        bool begun = false;
        int bound = 0;
        for (int i = 0; i < n; ++i) {
            const HiwRecord& r = recs[i];
            // Records with a wide target belong to replay_wide.
            if (r.wide_fbo)
                continue;
            // The drawing area includes its right and bottom edges while tiles are half-open,
            // hence the + 1. An area of columns 0 to 319 meets a tile [256, 512) in [256, 320).
            const int c0 = std::max(r.area[0], tile.x0), c1 = std::min(r.area[2] + 1, tile.x1);
            const int r0 = std::max(r.area[1], 0), r1 = std::min(r.area[3], 511);
            if (c0 >= c1 || r0 > r1)
                continue;
            // State is set at the first record that meets the tile, so a tile no record touches
            // costs no GL calls.
            if (!begun) {
                p_glBindFramebuffer(GL_FRAMEBUFFER, tile.fbo);
                glEnable(GL_SCISSOR_TEST);
                if (s_gl_max_dim <= 0 || 1024 * s <= s_gl_max_dim) {
                    // A full-VRAM viewport shifted by whole pixels: every position and attribute
                    // is computed exactly as on a full surface at this scale.
                    glViewport(-tile.x0 * s, 0, 1024 * s, 512 * s);
                    band_uniforms(s_shift_hi, 0.0f, 512.0f);
                } else {
                    // A full-VRAM viewport would exceed the GPU limit here, so it covers just the
                    // tile and the uniforms do the shift. A tile [320, 640) gets an offset of -320
                    // and a half width of 160.
                    glViewport(0, 0, tile_w(tile), 512 * s);
                    band_uniforms(s_shift_hi, float(-tile.x0), float(tile.x1 - tile.x0) * 0.5f);
                }
                p_glActiveTexture(GL_TEXTURE0);
                begun = true;
                // band_uniforms has changed the program in use, so the next record must bind its
                // own again.
                bound = 0;
            }
            // Scissor columns count from the tile's left edge. At scale 4, columns [256, 320) of a
            // tile starting at 192 become x 256 and width 256.
            glScissor((c0 - tile.x0) * s, r0 * s, (c1 - c0) * s, (r1 - r0 + 1) * s);
            draw_record(r, v, &bound);
        }
    }
}

// Replays the records aimed at native-wide surfaces, in order, each into its own target.
void replay_wide(const HiwRecord* recs, int n, const float* v)
{
    const int s = s_out_scale;
    GLuint cur = 0;
    int bound = 0;
    for (int i = 0; i < n; ++i) {
        const HiwRecord& r = recs[i];
        if (!r.wide_fbo)
            continue;
        // Neighbouring records with the same target share one setup. Records are not regrouped by
        // target, which keeps their queue order.
        if (r.wide_fbo != cur) {
            cur = r.wide_fbo;
            p_glBindFramebuffer(GL_FRAMEBUFFER, cur);
            glViewport(0, 0, g_wide_w * s, 512 * s);
            glEnable(GL_SCISSOR_TEST);
            band_uniforms(s_shift_hi, 0.0f, float(g_wide_w) * 0.5f);
            p_glActiveTexture(GL_TEXTURE0);
            bound = 0;
        }
        glScissor(r.wide_scissor[0] * s, r.wide_scissor[1] * s, r.wide_scissor[2] * s, r.wide_scissor[3] * s);
        // The program must be in use before its uniforms are written. The same call inside
        // draw_record then finds nothing to change.
        use_kind(r, &bound);
        const bool tex = r.kind == 1;
        p_glUniform1f(tex ? s_uXoff : s_geo_uXoff, r.wide_xoff);
        p_glUniform1f(tex ? s_uXscale : s_geo_uXscale, r.wide_xscale);
        p_glUniform1f(tex ? s_uXcenter : s_geo_uXcenter, r.wide_xcenter);
        draw_record(r, v, &bound);
    }
    if (!cur)
        return;
    // The tile replay sets offset and half width but not scale and centre, so these go back to
    // neutral in every program here; otherwise later draws would stay stretched.
    p_glUseProgram(s_geo_prog);
    p_glUniform1f(s_geo_uXscale, 1.0f);
    p_glUniform1f(s_geo_uXcenter, 0.0f);
    for (int k = 0; k < 2; ++k) {
        const GLuint prog = k ? s_tex_plain_prog : s_tex_prog;
        if (!prog)
            continue;
        p_glUseProgram(prog);
        p_glUniform1f(s_tex_uniforms[k].xscale, 1.0f);
        p_glUniform1f(s_tex_uniforms[k].xcenter, 0.0f);
    }
}

bool wide_queue_on(void)
{
    // Read once per process. Queueing is on unless the value begins with '0', so an unset or empty
    // variable leaves it on.
    static const bool env = [] {
        const char* v = std::getenv("PSX_GL_WIDE_QUEUE");
        return !(v && v[0] == '0');
    }();
    return s_hiw_test_wide_queue >= 0 ? s_hiw_test_wide_queue != 0 : env;
}

// The canonical program and GL state every other drawing code expects.
void canonical_state(void)
{
    // Comes before the unbinding below, because band_uniforms leaves a program in use.
    band_uniforms(s_shift_hr, 0.0f, 512.0f);
    glDisable(GL_BLEND);
    p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_SCISSOR_TEST);
    p_glBindVertexArray(0);
    p_glUseProgram(0);
    // In window mode the default framebuffer is bound, otherwise the 1x surface.
    p_glBindFramebuffer(GL_FRAMEBUFFER, s_hiw ? 0 : s_hr_fbo);
}

bool grow_records(void)
{
    if (s_hq_n < s_hq_cap)
        return true;
    // Capacity doubles from 256. With a test cap of 300 the first 256 records fit and the step to
    // 512 is refused; with a cap of 100 nothing can be queued at all.
    const int cap = s_hq_cap ? s_hq_cap * 2 : 256;
    if (s_hiw_test_queue_cap >= 0 && cap > s_hiw_test_queue_cap)
        return false;
    // The result goes into a temporary because a failed realloc leaves the old block valid, and
    // the records in it still have to be flushed.
    auto* p = static_cast<HiwRecord*>(std::realloc(s_hq, size_t(cap) * sizeof(HiwRecord)));
    if (!p)
        return false;
    s_hq = p;
    s_hq_cap = cap;
    return true;
}

bool grow_floats(int64_t need)
{
    if (need <= s_hq_vcap)
        return true;
    // Example: a need of 200000 floats goes from 65536 through 131072 to 262144.
    int64_t cap = s_hq_vcap ? s_hq_vcap : 65536;
    while (cap < need)
        cap *= 2;
    auto* p = static_cast<float*>(std::realloc(s_hq_v, size_t(cap) * sizeof(float)));
    if (!p)
        return false;
    s_hq_v = p;
    s_hq_vcap = cap;
    return true;
}

// Whether the current drawing area has rows and meets the columns of some tile.
bool area_meets_tiles(void)
{
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    sw_get_draw_area(&x1, &y1, &x2, &y2);
    // Rows are inclusive and clipped to 0 to 511; an area without rows is rejected before any tile
    // is looked at.
    if (std::max(y1, 0) > std::min(y2, 511))
        return false;
    for (int t = 0; t < s_hiw_n; ++t)
        if (std::max(x1, s_hiw_t[t].x0) < std::min(x2 + 1, s_hiw_t[t].x1))
            return true;
    return false;
}

// The fields a batch flush knows: blend, mask set, depth mode, bloom flag and textures.
void caller_fields(HiwRecord* r, const HiwRecord& from)
{
    // The remaining fields, such as vertex range, mask check and drawing area, are filled in by
    // hiw_enqueue or by the direct path in take.
    r->blend = from.blend;
    r->mask_set = from.mask_set;
    r->depth = from.depth;
    r->b3d = from.b3d;
    r->plain = from.plain;
    r->vram_tex = from.vram_tex;
    r->palette_tex = from.palette_tex;
    r->hd_tex = from.hd_tex;
}

// Queues a batch for the tiles; when the queue cannot take it, what is queued is flushed and the
// batch is drawn into the tiles at once.
void take(const HiwRecord& from, const float* v, int count, int stride)
{
    // A batch that meets no tile is dropped here, which keeps the queue from filling with records
    // that replay would skip.
    if (!s_hiw || s_hiw_n == 0 || count < 1 || !area_meets_tiles())
        return;
    if (HiwRecord* r = hiw_enqueue(from.kind, v, count, stride)) {
        caller_fields(r, from);
        return;
    }
    // Older records must reach the tiles before this batch, or blending and overdraw would happen
    // in the wrong order.
    hiw_flush_queue();
    // This record is not stored. Its first stays 0, so the replay reads straight from the caller's
    // vertices.
    HiwRecord r{};
    r.kind = from.kind;
    r.count = count;
    r.mask_check = uint8_t(s_mask_check);
    sw_get_draw_area(&r.area[0], &r.area[1], &r.area[2], &r.area[3]);
    caller_fields(&r, from);
    replay_into_tiles(&r, 1, v);
    // The replay leaves its own program, scissor and framebuffer bound, so the shared state is put
    // back.
    canonical_state();
}

// Queues a batch's wide pass: in window mode only while the queue holds entries, otherwise when
// wide queueing is on. 1: queued; 0: draw directly; -1: draw directly after the queue was flushed
// (a refused entry, or wide records pending ahead of a direct draw), the caller's GL state is gone.
int take_wide(const HiwRecord& from, const float* v, int count, int stride, int gate, bool lines)
{
    // A result of 0 here leaves the caller's GL state as it was.
    if (!g_wide_cur || count < 1 || !up())
        return 0;
    // Line batches, and any nonzero s_ws_ablate, rule out queueing whatever the mode.
    const bool want = s_ws_ablate == 0 && !lines && (s_hiw ? s_hq_n > 0 : wide_queue_on());
    if (want) {
        if (HiwRecord* r = hiw_enqueue(from.kind, v, count, stride)) {
            caller_fields(r, from);
            hiw_wide_set(r, gate);
            return 1;
        }
    } else if (s_hq_wide == 0) {
        // With no wide record pending, a direct draw cannot overtake an older one, so no flush is
        // needed.
        return 0;
    }
    // Reached after a refused entry or when older wide records wait. They must be drawn first to
    // keep the order on the wide surface.
    hiw_flush_queue();
    return -1;
}

// Count, vertex offset and area stay zero in this template; caller_fields copies just the settings
// out of it.
HiwRecord flat_record(int semi, int mask_set, int depth, int b3d)
{
    HiwRecord r{};
    r.kind = 2;
    r.blend = int8_t(semi);
    r.mask_set = uint8_t(mask_set);
    r.depth = uint8_t(depth);
    r.b3d = int8_t(b3d);
    return r;
}

HiwRecord tex_record(int cls, int mask_set, int depth, int b3d, GLuint vram, GLuint palette, GLuint hd, int plain)
{
    HiwRecord r{};
    r.kind = 1;
    r.blend = int8_t(cls);
    r.mask_set = uint8_t(mask_set);
    r.depth = uint8_t(depth);
    r.b3d = int8_t(b3d);
    r.vram_tex = vram;
    r.palette_tex = palette;
    r.hd_tex = hd;
    r.plain = uint8_t(plain ? 1 : 0);
    return r;
}

const char* plural(int n) { return n == 1 ? "" : "s"; }

}  // namespace

// --- tiles ----------------------------------------------------------------------------------------------

HiwTile* hiw_alloc_tile(int x0, int x1, unsigned replace)
{
    // Each set bit t in replace names a tile that the new one takes over. Every failure returns
    // null before the tile list is changed, so the caller can try another layout.
    const int n = s_out_scale;
    const int w = (x1 - x0) * n, h = 512 * n;
    if (x0 < 0 || x1 > 1024 || x0 >= x1)
        return nullptr;
    int kept = 0;
    // The budget is tested against the total after the swap: the new tile plus those kept, without
    // the ones being replaced.
    uint64_t bytes = tile_bytes(x0, x1);
    for (int t = 0; t < s_hiw_n; ++t)
        if (!(replace & (1u << t))) {
            ++kept;
            bytes += tile_bytes(s_hiw_t[t].x0, s_hiw_t[t].x1);
        }
    // At most kHiwMaxTiles - 1 tiles may be kept, which leaves a slot for the new one. A limit or
    // budget of 0 means no check.
    if (kept > kHiwMaxTiles - 1 || (s_gl_max_dim > 0 && (w > s_gl_max_dim || h > s_gl_max_dim)) ||
        (s_vram_budget != 0 && bytes > s_vram_budget))
        return nullptr;
    HiwTile nt{x0, x1, 0, 0, 0};
    if (!alloc_target(w, h, &nt.tex, &nt.rb, &nt.fbo)) {
        if (!s_hiw_refused_logged) {
            std::printf("velmora: GL high-resolution window %dx%d failed to allocate; that display presents at 1x\n",
                        w, h);
            s_hiw_refused_logged = 1;
        }
        return nullptr;
    }
    // Seed from the 1x surface, then keep the sharper pixels of earlier tiles.
    const int hs = s_hr_scale;
    // Framebuffer blits obey the scissor test, so one left enabled would cut the seed short.
    glDisable(GL_SCISSOR_TEST);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, nt.fbo);
    p_glBlitFramebuffer(x0 * hs, 0, x1 * hs, 512 * hs, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    for (int t = 0; t < s_hiw_n; ++t) {
        const HiwTile& o = s_hiw_t[t];
        // The overlap is copied pixel for pixel. At scale 2, an old tile [256, 576) going into a
        // new one [192, 576) moves x 0..640 to 128..768.
        const int c0 = std::max(o.x0, x0), c1 = std::min(o.x1, x1);
        if (c0 >= c1)
            continue;
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, o.fbo);
        p_glBlitFramebuffer((c0 - o.x0) * n, 0, (c1 - o.x0) * n, h, (c0 - x0) * n, 0, (c1 - x0) * n, h,
                            GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    // Replaced tiles are deleted after the blits that read them, and the kept ones close up in
    // order. Since m does not pass t, no unread entry is overwritten. Pointers to tiles obtained
    // earlier may now refer to a different one.
    int m = 0;
    for (int t = 0; t < s_hiw_n; ++t) {
        if (replace & (1u << t))
            tile_delete(s_hiw_t[t]);
        else
            s_hiw_t[m++] = s_hiw_t[t];
    }
    s_hiw_t[m++] = nt;
    s_hiw_n = m;
    ++s_hiw_grows;
    // The blits carried colour alone, so the stencil of the new tile has to be built for its whole
    // area.
    rebuild_target_stencil_tiled(nt.fbo, w, h, 0, 0, w, h);
    std::printf("velmora: GL high-resolution window x=[%d,%d) at %dx: %dx%d (%llu MiB; %d tile%s)\n", x0, x1, n, w, h,
                (unsigned long long)(tile_bytes(x0, x1) / kMiB), s_hiw_n, plural(s_hiw_n));
    return &s_hiw_t[s_hiw_n - 1];
}

// Returns a tile that covers the clipped range [first, end), or null when it has to present at 1x.
// The pointer holds until tiles are next allocated or reset.
HiwTile* hiw_ensure(int first, int end)
{
    if (!s_hiw || !up())
        return nullptr;
    first = std::max(first, 0);
    end = std::min(end, 1024);
    if (first >= end)
        return nullptr;
    // Queued draws are already in the 1x surface a new tile is seeded from. Replaying them after
    // the seeding would apply them twice, which shows with blending.
    hiw_flush_queue();
    for (int t = 0; t < s_hiw_n; ++t)
        if (s_hiw_t[t].x0 <= first && end <= s_hiw_t[t].x1)
            return &s_hiw_t[t];
    // The range is widened to multiples of 64 columns: [300, 620) becomes [256, 640). Small shifts
    // of the display then stay inside the same tile.
    const int c = first & ~63, e = std::min((end + 63) & ~63, 1024);
    // 1: one tile over the range and every tile.
    int u0 = c, u1 = e;
    unsigned all = 0, touching = 0;
    int nt = 0;
    for (int t = 0; t < s_hiw_n; ++t) {
        all |= 1u << t;
        u0 = std::min(u0, s_hiw_t[t].x0);
        u1 = std::max(u1, s_hiw_t[t].x1);
        // Both ranges are half-open, so a tile that merely borders the range does not count as
        // touching.
        if (s_hiw_t[t].x0 < e && c < s_hiw_t[t].x1) {
            touching |= 1u << t;
            ++nt;
        }
    }
    // With no tiles yet, this is simply a tile over the rounded range. With some, it spans the
    // gaps between them as well, so it can fail on size where a narrower tile fits.
    if (HiwTile* t = hiw_alloc_tile(u0, u1, all))
        return t;
    // 2: one tile over the range and the tiles it meets.
    if (nt > 0 && nt < s_hiw_n) {
        // Skipped when the range meets no tile, since that is case 3, or all of them, since that
        // repeats case 1.
        int v0 = c, v1 = e;
        for (int t = 0; t < s_hiw_n; ++t)
            if (touching & (1u << t)) {
                v0 = std::min(v0, s_hiw_t[t].x0);
                v1 = std::max(v1, s_hiw_t[t].x1);
            }
        if (HiwTile* t = hiw_alloc_tile(v0, v1, touching))
            return t;
    }
    // 3: a tile of its own beside the others.
    if (s_hiw_n > 0)
        if (HiwTile* t = hiw_alloc_tile(c, e, 0))
            return t;
    // The flag is shared with the allocation failure in hiw_alloc_tile, so one message is printed
    // until hiw_setup_reset clears it.
    if (!s_hiw_refused_logged) {
        std::printf("velmora: GL high-resolution window [%d,%d) at %dx does not fit beside %d tile%s (GPU limit %d, "
                    "%llu MiB budget); that display presents at 1x\n",
                    c, e, s_out_scale, s_hiw_n, plural(s_hiw_n), s_gl_max_dim,
                    (unsigned long long)(s_vram_budget / kMiB));
        s_hiw_refused_logged = 1;
    }
    return nullptr;
}

// A single tile has to hold the whole range; two that cover it together do not count. If several
// qualify, the lowest index wins.
const HiwTile* hiw_tile_covering(int x0, int x1)
{
    for (int t = 0; t < s_hiw_n; ++t)
        if (s_hiw_t[t].x0 <= x0 && x1 <= s_hiw_t[t].x1)
            return &s_hiw_t[t];
    return nullptr;
}

void hiw_setup_reset(void)
{
    // The handles are forgotten here, not deleted.
    std::memset(s_hiw_t, 0, sizeof s_hiw_t);
    s_hiw_n = 0;
    s_hiw_last_x0 = s_hiw_last_x1 = 0;
    s_hiw_grows = 0;
    s_hiw_refused_logged = 0;
    s_hiw_scratch_refused_logged = 0;
    // Only the fill counts are cleared; the queue's memory and capacities stay for reuse.
    s_hq_n = 0;
    s_hq_vn = 0;
    s_hq_wide = 0;
}

// --- queue ------------------------------------------------------------------------------------------------

HiwRecord* hiw_enqueue(int kind, const float* v, int count, int stride)
{
    // Widened to 64 bits before the multiplication, so a large batch cannot overflow int.
    const int64_t floats = int64_t(count) * stride;
    // Both arrays are grown before any count moves, so a refusal leaves the queued records intact
    // and ready to flush.
    if (count < 1 || !grow_records() || !grow_floats(s_hq_vn + floats))
        return nullptr;
    // The pointer returned is good until the next enqueue, which may move the array. Callers fill
    // in the remaining fields at once.
    HiwRecord* r = &s_hq[s_hq_n++];
    *r = {};
    r->kind = uint8_t(kind);
    r->first = s_hq_vn;
    r->count = count;
    // The vertices are copied, so the caller may reuse its buffer right after the call.
    std::memcpy(s_hq_v + s_hq_vn, v, size_t(floats) * sizeof(float));
    s_hq_vn += floats;
    // Mask check and drawing area are captured now because they may have changed by the time the
    // queue is replayed.
    r->mask_check = uint8_t(s_mask_check);
    r->depth = 0;
    sw_get_draw_area(&r->area[0], &r->area[1], &r->area[2], &r->area[3]);
    ++s_hq_cmds;
    return r;
}

int hiw_queued(void) { return s_hq_n; }

void hiw_take_flat(const GlFlatVertex* v, int count, int semi, int mask_set, int depth, int b3d)
{
    // The address of the first member is taken as the start of a plain float array, so the vertex
    // struct must consist of floats without padding.
    take(flat_record(semi, mask_set, depth, b3d), &v[0].x, count, kFlatStride);
}

void hiw_take_tex(const GlTexVertex* v, int count, int cls, int mask_set, int depth, int b3d, GLuint vram,
                  GLuint palette, GLuint hd, int plain)
{
    take(tex_record(cls, mask_set, depth, b3d, vram, palette, hd, plain), &v[0].pos[0], count, kTexStride);
}

int hiw_wide_take_flat(const GlFlatVertex* v, int count, int semi, int mask_set, int depth, int b3d, int gate,
                       int lines)
{
    return take_wide(flat_record(semi, mask_set, depth, b3d), &v[0].x, count, kFlatStride, gate, lines != 0);
}

int hiw_wide_take_tex(const GlTexVertex* v, int count, int cls, int mask_set, int depth, int b3d, GLuint vram,
                       GLuint palette, GLuint hd, int plain, int gate)
{
    return take_wide(tex_record(cls, mask_set, depth, b3d, vram, palette, hd, plain), &v[0].pos[0], count,
                     kTexStride, gate, false);
}

// Turns a queued record into a wide one. A nonzero wide_fbo makes the tile replay skip it and
// replay_wide pick it up.
int hiw_wide_set(HiwRecord* r, int gate)
{
    if (!r || !g_wide_cur)
        return 0;
    // g_wide_cur carries the framebuffer name in a pointer-sized value, so it is converted back
    // and not dereferenced.
    r->wide_fbo = GLuint(uintptr_t(g_wide_cur));
    ++s_hq_wide;
    // Offset, stretch and scissor are stored per record, since the wide view may move before the
    // flush.
    r->wide_xoff = float(s_wide_view_shift + g_wide_off - g_wide_cur_base);
    wide_stretch(gate, &r->wide_xscale, &r->wide_xcenter);
    wide_scissor(r->wide_scissor);
    return 1;
}

void hiw_flush_queue(void)
{
    if (s_hq_n == 0)
        return;
    ++s_hq_flushes;
    // Tile records and wide records draw into different targets, so replaying them in two passes
    // does not disturb the order within either.
    if (s_hiw && s_hiw_n > 0 && up())
        replay_into_tiles(s_hq, s_hq_n, s_hq_v);
    // Called with or without tiles, because it also replays the wide records and empties the
    // queue.
    hiw_flush_tail();
}

void hiw_flush_tail(void)
{
    if (up()) {
        // replay_wide sets a viewport for its own targets, so the one found on entry is read first
        // and put back afterwards.
        GLint vp[4] = {};
        glGetIntegerv(GL_VIEWPORT, vp);
        replay_wide(s_hq, s_hq_n, s_hq_v);
        glViewport(vp[0], vp[1], vp[2], vp[3]);
        canonical_state();
    }
    // The queue is emptied even when the renderer is not up; its records are then dropped without
    // being drawn.
    s_hq_n = 0;
    s_hq_vn = 0;
    s_hq_wide = 0;
}

// --- mirrors of VRAM operations ------------------------------------------------------------------------

void hiw_clear_rect(int x, int y, int w, int h, float r, float g, float b)
{
    if (!s_hiw || s_hiw_n == 0 || w <= 0 || h <= 0 || !up())
        return;
    // Draws queued before the clear must land first, or they would reappear on top of it.
    hiw_flush_queue();
    const int n = s_out_scale;
    glEnable(GL_SCISSOR_TEST);
    glClearColor(r, g, b, 0.0f);
    glClearStencil(0);
    // glClear obeys the stencil write mask, so all eight bits are enabled for the clear to reach
    // them.
    glStencilMask(255);
    for (int t = 0; t < s_hiw_n; ++t) {
        const HiwTile& tile = s_hiw_t[t];
        const int c0 = std::max(x, tile.x0), c1 = std::min(x + w, tile.x1);
        if (c0 >= c1)
            continue;
        p_glBindFramebuffer(GL_FRAMEBUFFER, tile.fbo);
        // glClear is also bounded by the scissor, which is what limits it to the rectangle's share
        // of this tile.
        glScissor((c0 - tile.x0) * n, y * n, (c1 - c0) * n, h * n);
        glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    }
    glDisable(GL_SCISSOR_TEST);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

namespace {

// The window blit program on a tile: texels of src at (fragment / div + off), band placement.
void blit_hi_begin(const HiwTile& tile, GLuint src, int mask_set, int div, int off_x, int off_y)
{
    p_glBindFramebuffer(GL_FRAMEBUFFER, tile.fbo);
    glViewport(0, 0, tile_w(tile), 512 * s_out_scale);
    glEnable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    p_glUseProgram(s_blit_hi_prog);
    p_glBindVertexArray(s_blit_vao);
    p_glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, src);
    p_glUniform1i(s_uBhSrc, 0);
    p_glUniform1i(s_uBhMaskset, mask_set);
    p_glUniform1i(s_uBhSrcDiv, div);
    p_glUniform2i(s_uBhSrcOff, off_x, off_y);
    p_glUniform1f(s_uBhShift, s_shift_hi);
    // Positions can then be given in VRAM columns: the offset moves the tile's left edge to 0 and
    // the half width scales its span to the viewport.
    p_glUniform1f(s_uBhXoff, float(-tile.x0));
    p_glUniform1f(s_uBhXhalf, float(tile.x1 - tile.x0) * 0.5f);
}

}  // namespace

void hiw_mirror_upload(const GlRect* list, const int* mask_kinds, int count)
{
    if (!s_hiw || s_hiw_n == 0 || count < 1 || !up())
        return;
    // Draws that came before the upload have to be in the tiles first, so that the new texels
    // cover them.
    hiw_flush_queue();
    const int n = s_out_scale;
    for (int t = 0; t < s_hiw_n; ++t) {
        const HiwTile& tile = s_hiw_t[t];
        bool begun = false;
        for (int i = 0; i < count; ++i) {
            const GlRect& r = list[i];
            // Rectangles include their last column and row, hence the + 1 here and in the height
            // below.
            const int f = std::max(tile.x0, r.x0), e = std::min(r.x1 + 1, tile.x1);
            if (f >= e)
                continue;
            if (!begun) {
                // Dividing by n and adding tile.x0 leads back to VRAM columns. At scale 4 in a
                // tile starting at 256, fragment 40 reads column 40 / 4 + 256 = 266.
                blit_hi_begin(tile, s_up_tex, 0, n, tile.x0, 0);
                begun = true;
            }
            glScissor((f - tile.x0) * n, r.y0 * n, (e - f) * n, (r.y1 - r.y0 + 1) * n);
            blit_upload_quad(s_uBhStpPass, mask_kinds[i], float(f), float(r.y0), float(e), float(r.y1 + 1));
        }
    }
    reset_draw_state();
}

namespace {

// Draws the runs of equal column flags inside [r0, r1) of one tile from one source.
bool copy_sweep(const HiwTile& tile, const uint8_t* flags, int c0, int r0, int r1, uint8_t want, GLuint src,
                int div, int off_x, int off_y, int dst_y, int h)
{
    // flags is indexed from column c0, while r0 and r1 are VRAM columns. With flags 0 0 1 1 0 and
    // want 1, a single rectangle over the third and fourth columns is drawn.
    const int n = s_out_scale;
    bool drew = false;
    for (int u0 = r0; u0 < r1;) {
        int u1 = u0 + 1;
        while (u1 < r1 && flags[u1 - c0] == flags[u0 - c0])
            ++u1;
        if (flags[u0 - c0] == want) {
            // The blit state is set at the first matching run, so a sweep without a match leaves
            // GL untouched and returns false.
            if (!drew) {
                blit_hi_begin(tile, src, s_mask_set, div, off_x, off_y);
                drew = true;
            }
            glScissor((u0 - tile.x0) * n, dst_y * n, (u1 - u0) * n, h * n);
            blit_two_passes(s_uBhStpPass, float(u0), float(dst_y), float(u1), float(dst_y + h), s_mask_check,
                            s_mask_set);
        }
        u0 = u1;
    }
    if (drew)
        reset_draw_state();
    return drew;
}

}  // namespace

void hiw_mirror_copy(int src_x, int src_y, int dst_x, int dst_y, int w, int h)
{
    if (!s_hiw || s_hiw_n == 0 || w <= 0 || h <= 0 || !up())
        return;
    // The tiles are both source and destination here, so pending draws must be in them before
    // anything is read.
    hiw_flush_queue();
    const int n = s_out_scale;
    // Finds the span of destination columns that lie in any tile. The starting values describe an
    // empty span, which the test below rejects if no tile is met.
    int p0 = 1024, p1 = 0;
    for (int t = 0; t < s_hiw_n; ++t) {
        const int a = std::max(s_hiw_t[t].x0, dst_x), b = std::min(s_hiw_t[t].x1, dst_x + w);
        if (a < b) {
            p0 = std::min(p0, a);
            p1 = std::max(p1, b);
        }
    }
    if (p0 >= p1)
        return;
    // A chunk is as many columns as fit the GPU limit at this scale. With a limit of 4096 and
    // scale 8 that is 512, so 600 columns take two chunks.
    const int chunk = std::max(s_gl_max_dim > 0 ? s_gl_max_dim / n : p1 - p0, 1);
    const int d = src_x - dst_x;
    const int chunks = (p1 - p0 + chunk - 1) / chunk;
    uint8_t flags[1024];
    for (int k = 0; k < chunks; ++k) {
        // Overlapping copies need an order, as in memmove: a source to the right runs left to
        // right and a source to the left runs right to left. No chunk then overwrites columns a
        // later one still has to read.
        const int idx = d >= 0 ? k : chunks - 1 - k;
        const int c0 = p0 + idx * chunk, c1 = std::min(c0 + chunk, p1);
        // Flag 0 means the column comes from s_scratch_tex, flag 1 that a sharp copy is in the
        // window scratch.
        std::memset(flags, 0, size_t(c1 - c0));
        // The sharp source columns held by tiles go to the window scratch first.
        bool scratch = false;
        for (int t = 0; t < s_hiw_n; ++t) {
            const HiwTile& tile = s_hiw_t[t];
            // The chunk is shifted by d into source columns, so a and b are source positions and a
            // - d is the matching destination.
            const int a = std::max(tile.x0, c0 + d), b = std::min(tile.x1, c1 + d);
            if (a >= b)
                continue;
            if (!scratch) {
                // If the scratch is missing or cannot grow, the flags stay 0 and the whole chunk
                // falls back to s_scratch_tex.
                if (!s_hiw_scratch_fbo ||
                    !stage_tex_grow(s_hiw_scratch_tex, &s_hiw_scratch_w, &s_hiw_scratch_h, (c1 - c0) * n, h * n,
                                    "high-resolution copy scratch", &s_hiw_scratch_refused_logged))
                    break;
                p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_hiw_scratch_fbo);
                glDisable(GL_SCISSOR_TEST);
                scratch = true;
            }
            p_glBindFramebuffer(GL_READ_FRAMEBUFFER, tile.fbo);
            // The scratch starts at the chunk's first destination column. With d = 64 and c0 =
            // 100, source column 164 lands at x 0.
            p_glBlitFramebuffer((a - tile.x0) * n, src_y * n, (b - tile.x0) * n, (src_y + h) * n, (a - d - c0) * n, 0,
                                (b - d - c0) * n, h * n, GL_COLOR_BUFFER_BIT, GL_NEAREST);
            std::memset(flags + (a - d - c0), 1, size_t(b - a));
        }
        if (scratch) {
            p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
            p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
        }
        // Drawing starts after all sharp sources of the chunk are staged, so a tile that is both
        // source and destination is read before it is written.
        for (int t = 0; t < s_hiw_n; ++t) {
            const HiwTile& tile = s_hiw_t[t];
            const int r0 = std::max(tile.x0, c0), r1 = std::min(tile.x1, c1);
            if (r0 >= r1)
                continue;
            // The offsets make texel (0, 0) of s_scratch_tex match (dst_x, dst_y), one texel per
            // VRAM pixel, so the copied block must already be at that texture's origin.
            copy_sweep(tile, flags, c0, r0, r1, 0, s_scratch_tex, n, tile.x0 - dst_x, -dst_y, dst_y, h);
            // The window scratch is at output scale, so the divisor is 1 and the offsets are
            // multiplied by n. Column u reads from texel (u - c0) * n.
            copy_sweep(tile, flags, c0, r0, r1, 1, s_hiw_scratch_tex, 1, (tile.x0 - c0) * n, -n * dst_y, dst_y, h);
        }
    }
}

void hiw_rebuild_stencils(const GlRect& r)
{
    const int n = s_out_scale;
    for (int t = 0; t < s_hiw_n; ++t) {
        const HiwTile& tile = s_hiw_t[t];
        // r includes its last column and row. Just the part inside each tile is rebuilt, in pixels
        // from the tile's left edge, and the queue is not flushed here.
        const int m0 = std::max(tile.x0, r.x0), m1 = std::min(tile.x1, r.x1 + 1);
        if (m0 >= m1)
            continue;
        rebuild_target_stencil_tiled(tile.fbo, tile_w(tile), 512 * n, (m0 - tile.x0) * n, n * r.y0, (m1 - m0) * n,
                                     n * (r.y1 - r.y0 + 1));
    }
}
