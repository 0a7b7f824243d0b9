// Keeping the CPU VRAM and the GL surfaces in agreement: which copy is the truth, the queued CPU
// writes and their upload, the pack of the high-resolution surface into the 1x integer texture,
// read-backs on demand, the 24-bit display skip, the present-dirty tiles and the coherence ring.
#include <SDL.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "gl_rth.h"
#include "gl_state.h"
#include "pass_state.h"
#include "psx/core_upcalls.h"
#include "psx/env_switch.h"
#include "psx/frame_count.h"
#include "psx/gl_renderer.h"
#include "psx/gpu.h"
#include "psx/gpu_vblank.h"
#include "psx/hd_textures.h"

// Set when GL draws while the CPU copy is not authoritative. ensure_cpu does nothing unless it is
// set, and clears it together with s_cpu_dirty.
int s_gpu_dirty = 0;
// Three inclusive bounding boxes, empty while valid is 0: drawing made while the CPU copy was not
// authoritative, the high-resolution area not yet packed into the 1x texture, and the 24-bit
// scan-out band that is cleared when that display mode ends.
GlRect s_cpu_dirty = {}, s_pack_dirty = {}, s_d24_skip_fb = {};
// One word per band of 16 lines; bit c stands for columns 16c to 16c+15, so 32 words of 64 bits
// cover the 1024x512 VRAM.
uint64_t s_present_dirty[32] = {};
uint64_t s_probe_dirty_marks = 0;
uint64_t s_probe_skip = 0, s_probe_swap = 0;
int s_force_present_remaining = 0;
// An HD authority switch waits while a CPU-to-VRAM upload is open.
int s_hd_authority_pending = 0, s_rth_a0_open = 0;

namespace {

constexpr int kMaxUploads = kMaxUploadRects;
// The ring is indexed by a sequence number that only grows, taken modulo this size, so the newest
// 65536 events can be read back.
constexpr uint64_t kCohRing = 65536;

// Queued rectangles have inclusive corners clipped to VRAM. They hold no pixels: the CPU copy is
// read when the queue is flushed, so later writes inside a queued rectangle go up with it.
GlRect s_up_rects[kMaxUploads] = {};
int s_up_nrects = 0;
// 16x16 tiles (bit c of band r) where GL may hold other than an upload of the CPU copy: it drew
// there since the last restage. A restage after a load that names the rows it changed uploads
// those rows and these tiles only; elsewhere GL holds what a whole upload would put there.
uint64_t s_gl_drawn[32];
GlCohEvent s_coh_ring[kCohRing];
uint64_t s_coh_seq = 0;
// Filled only with the diagnostics switch on: flushes, rectangles, pixels, then ticks spent
// converting, uploading textures and drawing the quads.
uint64_t s_rt_up_diag[6] = {};

bool usable(void) { return s_raster_ok == 1 && s_ctx != nullptr; }

}  // namespace

// The caller's array must have room for kMaxUploads entries.
int up_rects_get(GlRect* out)
{
    std::copy(s_up_rects, s_up_rects + s_up_nrects, out);
    return s_up_nrects;
}

void up_rects_put(const GlRect* in, int n)
{
    s_up_nrects = std::clamp(n, 0, kMaxUploads);
    std::copy(in, in + s_up_nrects, s_up_rects);
}

namespace {

bool perf_diag_on(void)
{
    static PsxEnvSwitch sw{"PSX_RUNTIME_PERF_DIAG", psx_env_rule_on_when_set};
    return psx_env_get(&sw) != 0;
}

// Viewport, texture bindings, clear values and stencil masks are not put back, so a pass sets the
// ones it depends on itself.
void restore_default_state(void)
{
    glDisable(GL_BLEND);
    p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_SCISSOR_TEST);
    p_glBindVertexArray(0);
    p_glUseProgram(0);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// The rows of one rectangle of the CPU copy as RGBA8 with each 5-bit channel k stored as k*8 and
// alpha from the mask bit, whatever the surfaces' colour basis. Returns bit 0 when a pixel has
// the mask bit clear, bit 1 when one has it set.
int convert_rect(const GlRect& r)
{
    const int w = r.x1 - r.x0 + 1;
    uint8_t* out = s_conv;
    // all_and starts with only the mask bit, so that bit survives just when every pixel has it
    // set; any_or gathers whether at least one has.
    uint16_t any_or = 0, all_and = 0x8000;
    for (int y = r.y0; y <= r.y1; ++y) {
        const uint16_t* row = s_vram + size_t(y) * 1024 + size_t(r.x0);
        for (int i = 0; i < w; ++i) {
            const uint16_t p = row[i];
            *out++ = uint8_t((p & 31) << 3);
            *out++ = uint8_t(((p >> 5) & 31) << 3);
            *out++ = uint8_t(((p >> 10) & 31) << 3);
            *out++ = (p & 0x8000) ? 255 : 0;
            any_or |= p;
            all_and &= p;
        }
    }
    // A rectangle holding 0x0000 and 0x8000 ends with all_and 0 and any_or 0x8000 and gives 3,
    // which blit_upload_quad draws in two passes. All clear gives 1 and all set gives 2, where one
    // pass is enough.
    return (all_and & 0x8000 ? 0 : 1) | (any_or & 0x8000 ? 2 : 0);
}

// Copies the guest's 16-bit words unchanged into the integer texture. The row length of 1024 lets
// GL step through full VRAM rows while taking only the rectangle's columns; it goes back to 0 so
// that tightly packed uploads such as s_conv's work afterwards.
void raw_upload(const GlRect& r)
{
    glBindTexture(GL_TEXTURE_2D, s_raw_tex);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 1024);
    glTexSubImage2D(GL_TEXTURE_2D, 0, r.x0, r.y0, r.x1 - r.x0 + 1, r.y1 - r.y0 + 1, GL_RED_INTEGER,
                    GL_UNSIGNED_SHORT, s_vram + size_t(r.y0) * 1024 + size_t(r.x0));
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
}

// Both ranges are inclusive, so sharing a single pixel counts; an invalid rectangle overlaps
// nothing.
bool overlaps(const GlRect& r, int x0, int y0, int x1, int y1)
{
    return r.valid && x0 <= r.x1 && r.x0 <= x1 && y0 <= r.y1 && r.y0 <= y1;
}

// A span of columns that may run past the right edge: its wrapped part is tested at column 0.
bool overlaps_wrapping(const GlRect& r, int x0, int y0, int x1, int y1)
{
    if (overlaps(r, x0, y0, std::min(x1, 1023), y1))
        return true;
    // A span of 960 to 1087 is tested as 960 to 1023 and then as 0 to 63.
    return x1 > 1023 && overlaps(r, 0, y0, x1 - 1024, y1);
}

void read_raw(const GlRect& r, uint16_t* dst, int row_length)
{
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_raw_fbo);
    // Rows of 16-bit texels can be an odd number of words long: with the default alignment of 4, a
    // row of 3 texels would take 8 bytes instead of 6 and shift each following row.
    glPixelStorei(GL_PACK_ALIGNMENT, 2);
    glPixelStorei(GL_PACK_ROW_LENGTH, row_length);
    glReadPixels(r.x0, r.y0, r.x1 - r.x0 + 1, r.y1 - r.y0 + 1, GL_RED_INTEGER, GL_UNSIGNED_SHORT, dst);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
}

}  // namespace

// --- rectangles, events, tiles -------------------------------------------------------------------

void rect_grow(GlRect* r, int x0, int y0, int x1, int y1)
{
    // Old coordinates are ignored once valid is 0, so clearing that one field is enough to empty a
    // rectangle. No clipping happens here; callers pass coordinates already inside VRAM or use
    // rect_add.
    if (!r->valid) {
        *r = {x0, y0, x1, y1, 1};
        return;
    }
    r->x0 = std::min(r->x0, x0);
    r->y0 = std::min(r->y0, y0);
    r->x1 = std::max(r->x1, x1);
    r->y1 = std::max(r->y1, y1);
}

void rect_add(GlRect* r, int x0, int y0, int x1, int y1)
{
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, 1023);
    y1 = std::min(y1, 511);
    if (x1 < x0 || y1 < y0)
        return;
    rect_grow(r, x0, y0, x1, y1);
}

// In any of these three modes GL drawing does not make the CPU copy stale, so mark_gl_change
// leaves s_gpu_dirty alone.
int cpu_copy_authoritative(void) { return (s_cpu_auth_dual || s_hd_native_authority || s_depth24_skip_up) ? 1 : 0; }

void coh_record(int kind, int x0, int y0, int x1, int y1)
{
    // Events store 16-bit coordinates; larger values are clamped rather than wrapped, so an
    // extreme one still reads as being off that side.
    const auto i16 = [](int v) { return int16_t(std::clamp(v, -32768, 32767)); };
    s_coh_ring[s_coh_seq % kCohRing] = GlCohEvent{uint32_t(s_frame_count), uint8_t(kind), i16(x0), i16(y0), i16(x1),
                                                  i16(y1)};
    ++s_coh_seq;
}

namespace {

// Marks the 16x16 tiles of a clipped rectangle.
void tiles_mark(uint64_t tiles[32], int x0, int y0, int x1, int y1)
{
    // Columns 20 to 50 touch tiles 1 to 3: the upper mask is 0xF, the lower cut removes bit 0, and
    // 0xE remains. A span reaching tile 63 needs no upper cut.
    const uint64_t bits = (x1 >> 4) == 63 ? ~0ull << (x0 >> 4) : ((2ull << (x1 >> 4)) - 1) & (~0ull << (x0 >> 4));
    for (int r = y0 >> 4; r <= y1 >> 4; ++r)
        tiles[r] |= bits;
}

}  // namespace

void present_tiles_mark(int x0, int y0, int x1, int y1)
{
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, 1023);
    y1 = std::min(y1, 511);
    if (x1 < x0 || y1 < y0)
        return;
    tiles_mark(s_present_dirty, x0, y0, x1, y1);
    // Counts calls that marked something, not tiles.
    ++s_probe_dirty_marks;
}

// A nonzero set marks the rectangle's tiles, zero clears them. Clearing also works on whole tiles:
// columns 8 to 20 clear tiles 0 and 1 completely.
void present_dirty_rect(int x0, int y0, int x1, int y1, int set)
{
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, 1023);
    y1 = std::min(y1, 511);
    if (x1 < x0 || y1 < y0)
        return;
    if (set) {
        present_tiles_mark(x0, y0, x1, y1);
        return;
    }
    uint64_t bits = 0;
    for (int c = x0 >> 4; c <= x1 >> 4; ++c)
        bits |= 1ull << c;
    for (int r = y0 >> 4; r <= y1 >> 4; ++r)
        s_present_dirty[r] &= ~bits;
}

// Common path for a change GL made to its own surface. The 1x texture and the screen always have
// to follow, so the pack rectangle and both tile maps are marked in every mode; only the CPU-side
// flags depend on which copy is authoritative.
void mark_gl_change(int x0, int y0, int x1, int y1)
{
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, 1023);
    y1 = std::min(y1, 511);
    if (x1 < x0 || y1 < y0)
        return;
    rect_grow(&s_pack_dirty, x0, y0, x1, y1);
    tiles_mark(s_gl_drawn, x0, y0, x1, y1);
    if (!cpu_copy_authoritative()) {
        rect_grow(&s_cpu_dirty, x0, y0, x1, y1);
        s_gpu_dirty = 1;
    }
    present_tiles_mark(x0, y0, x1, y1);
}

// Records only that GL drew in these tiles, for a later partial restage; pack, CPU and present
// state stay as they are. The area may wrap at both edges: x 1000 with width 100 marks columns
// 1000 to 1023 and 0 to 75.
void mark_gl_drawn_wrapped(int x, int y, int w, int h)
{
    if (w < 1 || h < 1)
        return;
    const int x0 = x & 1023, y0 = y & 511;
    const int xe = x0 + std::min(w, 1024), ye = y0 + std::min(h, 512);  // exclusive, may pass the edges
    tiles_mark(s_gl_drawn, x0, y0, std::min(xe, 1024) - 1, std::min(ye, 512) - 1);
    if (xe > 1024)
        tiles_mark(s_gl_drawn, 0, y0, xe - 1025, std::min(ye, 512) - 1);
    if (ye > 512)
        tiles_mark(s_gl_drawn, x0, 0, std::min(xe, 1024) - 1, ye - 513);
    if (xe > 1024 && ye > 512)
        tiles_mark(s_gl_drawn, 0, 0, xe - 1025, ye - 513);
}

// Marks the bounding box of a primitive's vertices, cut to the draw area. count must be at least
// 1, since the first vertex seeds the box.
void mark_prim_dirty(const int* xs, const int* ys, int count)
{
    ++s_bdg_prims;
    int lx = xs[0], hx = xs[0], ly = ys[0], hy = ys[0];
    for (int i = 1; i < count; ++i) {
        lx = std::min(lx, xs[i]);
        hx = std::max(hx, xs[i]);
        ly = std::min(ly, ys[i]);
        hy = std::max(hy, ys[i]);
    }
    const int margin = s_pc_valid ? 1 : 0;
    int ax1 = 0, ay1 = 0, ax2 = 0, ay2 = 0;
    sw_get_draw_area(&ax1, &ay1, &ax2, &ay2);
    const int x0 = std::max(ax1, lx), y0 = std::max(ay1, ly);
    // The sum is taken in 64 bits so that adding the margin to a coordinate near the int limit
    // cannot overflow before the draw area cuts it.
    const int x1 = int(std::min<int64_t>(ax2, int64_t(hx) + margin));
    const int y1 = int(std::min<int64_t>(ay2, int64_t(hy) + margin));
    if (x1 < x0 || y1 < y0)
        return;
    // The event keeps the box as cut by the draw area alone; the clip to VRAM follows and may drop
    // the primitive from the dirty marks.
    coh_record(5, x0, y0, x1, y1);
    const int cx0 = std::max(x0, 0), cy0 = std::max(y0, 0), cx1 = std::min(x1, 1023), cy1 = std::min(y1, 511);
    if (cx1 < cx0 || cy1 < cy0)
        return;
    if (s_out_scale >= 2)
        rect_grow(&s_stencil_stale, cx0, cy0, cx1, cy1);
    mark_gl_change(cx0, cy0, cx1, cy1);
}

// --- CPU writes up to GL --------------------------------------------------------------------------

void up_add(int x0, int y0, int x1, int y1)
{
    if (x1 < x0 || y1 < y0)
        return;
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, 1023);
    y1 = std::min(y1, 511);
    if (x1 < x0 || y1 < y0)
        return;
    for (int i = 0; i < s_up_nrects; ++i) {
        GlRect& r = s_up_rects[i];
        if (x0 >= r.x0 && x1 <= r.x1 && y0 >= r.y0 && y1 <= r.y1)
            return;
        // The new rectangle takes the place of the first one it covers. Other covered entries stay
        // in the queue, which only costs uploading the same CPU pixels twice.
        if (x0 <= r.x0 && x1 >= r.x1 && y0 <= r.y0 && y1 >= r.y1) {
            r = {x0, y0, x1, y1, 1};
            return;
        }
        // With equal rows and touching or overlapping columns the union has no extra pixels: 0 to
        // 63 and 64 to 127 become 0 to 127. The next test does the same for equal columns.
        if (y0 == r.y0 && y1 == r.y1 && x1 + 1 >= r.x0 && r.x1 >= x0 - 1) {
            r.x0 = std::min(r.x0, x0);
            r.x1 = std::max(r.x1, x1);
            return;
        }
        if (x0 == r.x0 && x1 == r.x1 && y1 + 1 >= r.y0 && r.y1 >= y0 - 1) {
            r.y0 = std::min(r.y0, y0);
            r.y1 = std::max(r.y1, y1);
            return;
        }
    }
    // A full queue is uploaded at once, which empties it, and the new rectangle takes the first
    // slot. Without a usable context or CPU copy nothing can be uploaded, so all entries collapse
    // into one bounding box and no write is forgotten.
    if (s_up_nrects == kMaxUploads) {
        if (usable() && s_vram) {
            flush_cpu_upload();
        } else {
            GlRect box = {x0, y0, x1, y1, 1};
            for (int i = 0; i < s_up_nrects; ++i)
                rect_grow(&box, s_up_rects[i].x0, s_up_rects[i].y0, s_up_rects[i].x1, s_up_rects[i].y1);
            s_up_rects[0] = box;
            s_up_nrects = 1;
            return;
        }
    }
    s_up_rects[s_up_nrects++] = {x0, y0, x1, y1, 1};
}

void up_add_transfer(int x, int y, int w, int h)
{
    if (w <= 0 || h <= 0)
        return;
    // Origins wrap and sizes are capped at the whole VRAM, so at most four pieces result. With x
    // 1000 and w 64, xe is 1064 and the columns become 1000 to 1023 and 0 to 39.
    x &= 1023;
    y &= 511;
    w = std::min(w, 1024);
    h = std::min(h, 512);
    const int xe = x + w, ye = y + h;  // exclusive, may pass the edges
    up_add(x, y, std::min(xe, 1024) - 1, std::min(ye, 512) - 1);
    if (xe > 1024)
        up_add(0, y, xe - 1024 - 1, std::min(ye, 512) - 1);
    if (ye > 512)
        up_add(x, 0, std::min(xe, 1024) - 1, ye - 512 - 1);
    if (xe > 1024 && ye > 512)
        up_add(0, 0, xe - 1024 - 1, ye - 512 - 1);
}

// Draws two triangles with the program and vertex array the caller has bound. The buffer is
// respecified for every quad, so quads already submitted keep their own vertices.
void blit_quad(float x0, float y0, float x1, float y1)
{
    const GlBlitVertex v[6] = {{x0, y0}, {x1, y0}, {x0, y1}, {x1, y0}, {x0, y1}, {x1, y1}};
    p_glBindBuffer(GL_ARRAY_BUFFER, s_blit_vbo);
    p_glBufferData(GL_ARRAY_BUFFER, sizeof v, v, GL_STREAM_DRAW);
    gl_draw_arrays(GL_TRIANGLES, 0, 6);
}

// mask_kind is convert_rect's result. The stencil's bit 0 carries the mask bit of each surface
// pixel, so colour and stencil have to be written together.
void blit_upload_quad(GLint stp_pass_loc, int mask_kind, float x0, float y0, float x1, float y1)
{
    if (mask_kind == 3) {
        blit_two_passes(stp_pass_loc, x0, y0, x1, y1, 0, 0);
        return;
    }
    // Every pixel has the same mask bit: one pass sets stencil bit 0 to it.
    glEnable(GL_STENCIL_TEST);
    glStencilMask(1);
    glStencilFunc(GL_ALWAYS, mask_kind == 2 ? 1 : 0, 1);
    glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    p_glUniform1i(stp_pass_loc, 0);
    blit_quad(x0, y0, x1, y1);
}

// The stencil reference is one value per draw, so texels with the mask bit clear and set need
// separate passes, chosen by the stp_pass uniform. With check, pixels whose stencil bit is already
// set are left alone; with set, every pixel written ends with the bit set.
void blit_two_passes(GLint stp_pass_loc, float x0, float y0, float x1, float y1, int check, int set)
{
    glEnable(GL_STENCIL_TEST);
    glStencilMask(1);
    // Source texels with the mask bit clear.
    p_glUniform1i(stp_pass_loc, 1);
    if (check) {
        glStencilFunc(GL_EQUAL, 0, 1);
        // The reference has to be 0 for the comparison, so GL_REPLACE could only write 0. A pixel
        // that passes is known to hold 0, and inverting under write mask 1 turns it into 1.
        glStencilOp(GL_KEEP, GL_KEEP, set ? GL_INVERT : GL_KEEP);
    } else {
        glStencilFunc(GL_ALWAYS, set ? 1 : 0, 1);
        glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    }
    blit_quad(x0, y0, x1, y1);
    // Source texels with the mask bit set.
    p_glUniform1i(stp_pass_loc, 2);
    if (check) {
        glStencilFunc(GL_EQUAL, 0, 1);
        glStencilOp(GL_KEEP, GL_KEEP, GL_INVERT);
    } else {
        glStencilFunc(GL_ALWAYS, 1, 1);
        glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    }
    blit_quad(x0, y0, x1, y1);
}

// Sends the queued rectangles to every GL copy. Each one is converted into the RGBA upload texture
// and copied as raw words into the 1x texture; then the upload texture is drawn, scaled, into the
// high-resolution surface, and the same list goes to hiw_mirror_upload.
void flush_cpu_upload(void)
{
    if (s_up_nrects == 0 || !usable() || !s_vram)
        return;
    const bool diag = perf_diag_on();
    const uint64_t t0 = diag ? SDL_GetPerformanceCounter() : 0;
    // Batched primitives came before these CPU writes; drawn later, they would cover the newer
    // pixels.
    flush_batches(kSiteUpload);
    // Queued draws sampled the raw texture as it was; they land before it changes.
    hiw_flush_queue();
    GlRect list[kMaxUploads];
    int mask_kinds[kMaxUploads];
    const int n = s_up_nrects;
    // The list is copied and the queue emptied before the GL work. The copy is still needed for
    // the quads and the mirror after the upload loop.
    std::copy(s_up_rects, s_up_rects + n, list);
    s_up_nrects = 0;
    uint64_t convert_ticks = 0, upload_ticks = 0, pixels = 0;
    for (int i = 0; i < n; ++i) {
        const GlRect& r = list[i];
        coh_record(1, r.x0, r.y0, r.x1, r.y1);
        present_tiles_mark(r.x0, r.y0, r.x1, r.y1);
        const uint64_t c0 = diag ? SDL_GetPerformanceCounter() : 0;
        // s_conv is one shared buffer overwritten by each rectangle, so its texture upload has to
        // follow before the next conversion. The mask kind is kept for the drawing loop below.
        mask_kinds[i] = convert_rect(r);
        const uint64_t c1 = diag ? SDL_GetPerformanceCounter() : 0;
        glBindTexture(GL_TEXTURE_2D, s_up_tex);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glTexSubImage2D(GL_TEXTURE_2D, 0, r.x0, r.y0, r.x1 - r.x0 + 1, r.y1 - r.y0 + 1, GL_RGBA, GL_UNSIGNED_BYTE,
                        s_conv);
        raw_upload(r);
        const uint64_t c2 = diag ? SDL_GetPerformanceCounter() : 0;
        convert_ticks += c1 - c0;
        upload_ticks += c2 - c1;
        pixels += uint64_t(r.x1 - r.x0 + 1) * uint64_t(r.y1 - r.y0 + 1);
    }
    const uint64_t d0 = diag ? SDL_GetPerformanceCounter() : 0;
    const int s = s_hr_scale;
    p_glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
    glViewport(0, 0, 1024 * s, 512 * s);
    glEnable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    p_glUseProgram(s_blit_prog);
    p_glBindVertexArray(s_blit_vao);
    p_glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, s_up_tex);
    p_glUniform1i(s_uBlitSrc, 0);
    p_glUniform1i(s_uBlitMaskset, 0);
    p_glUniform1i(s_uBlitSrcDiv, s);
    p_glUniform2i(s_uBlitSrcOff, 0, 0);
    for (int i = 0; i < n; ++i) {
        const GlRect& r = list[i];
        // Quads are given in VRAM units and the scissor in surface pixels: at scale 4, columns 64
        // to 127 give a scissor from 256 with width 256.
        glScissor(s * r.x0, s * r.y0, s * (r.x1 - r.x0 + 1), s * (r.y1 - r.y0 + 1));
        blit_upload_quad(s_uBlitStpPass, mask_kinds[i], float(r.x0), float(r.y0), float(r.x1 + 1), float(r.y1 + 1));
    }
    restore_default_state();
    hiw_mirror_upload(list, mask_kinds, n);
    if (diag) {
        s_rt_up_diag[0] += 1;
        s_rt_up_diag[1] += uint64_t(n);
        s_rt_up_diag[2] += pixels;
        s_rt_up_diag[3] += convert_ticks;
        s_rt_up_diag[4] += upload_ticks;
        s_rt_up_diag[5] += SDL_GetPerformanceCounter() - d0;
        (void)t0;
    }
}

// --- GL drawing down to the 1x texture and back to the CPU ----------------------------------------

void pack_flush(void)
{
    // While s_fg_drawing is set the pack is put off; the rectangle stays valid and a later call
    // handles it.
    if (!usable() || !s_pack_dirty.valid || s_fg_drawing)
        return;
    hiw_flush_queue();
    const GlRect r = s_pack_dirty;
    coh_record(6, r.x0, r.y0, r.x1, r.y1);
    s_pack_dirty.valid = 0;
    // Here the CPU copy is the truth, so the 1x texture takes its words directly instead of a pack
    // of GL's drawing.
    if (s_hd_native_authority) {
        if (s_vram)
            raw_upload(r);
        return;
    }
    p_glBindFramebuffer(GL_FRAMEBUFFER, s_raw_fbo);
    glViewport(0, 0, 1024, 512);
    glEnable(GL_SCISSOR_TEST);
    glScissor(r.x0, r.y0, r.x1 - r.x0 + 1, r.y1 - r.y0 + 1);
    glDisable(GL_BLEND);
    glDisable(GL_STENCIL_TEST);
    p_glUseProgram(s_pack_prog);
    p_glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, s_hr_tex);
    p_glUniform1i(s_pack_uHr, 0);
    p_glUniform1i(s_pack_uScale, s_hr_scale);
    p_glBindVertexArray(s_empty_vao);
    // Three vertices with an empty vertex array: no attributes are fed, and the scissor limits the
    // writes to the dirty rectangle.
    gl_draw_arrays(GL_TRIANGLES, 0, 3);
    restore_default_state();
}

// Packs only when a coming draw would sample texels the 1x texture does not hold yet. A negative
// px skips the texture page test, leaving only the palette row.
void flush_pack_if_sampling(int px, int py, int depth, int cx, int cy)
{
    if (!s_pack_dirty.valid)
        return;
    bool hit = false;
    if (px >= 0) {
        // Widths are in 16-bit words: a page of 256 texels takes 64 words at 4 bits, 128 at 8 bits
        // and 256 at 16 bits.
        const int w = depth == 0 ? 64 : depth == 1 ? 128 : 256;
        hit = overlaps_wrapping(s_pack_dirty, px, py, px + w - 1, py + 255);
    }
    // Only the 4-bit and 8-bit depths read a palette, one row of 16 or 256 words.
    if (!hit && depth < 2) {
        const int n = depth == 0 ? 16 : 256;
        hit = overlaps_wrapping(s_pack_dirty, cx, cy, cx + n - 1, cy);
    }
    if (!hit)
        return;
    // Batched primitives have to reach the high-resolution surface before the pack reads it.
    flush_batches(kSitePack);
    pack_flush();
}

// GL's drawing since the last call goes down to its own 1x texture. The software rasteriser keeps
// the CPU copy as the guest's VRAM, so GL is never read back into it: what the guest reads, saves
// and digests is the same with every renderer and scale.
void ensure_cpu(void)
{
    if (!usable() || !s_gpu_dirty)
        return;
    // In these modes the flags are dropped without GL work. s_pack_dirty is kept, so the 1x
    // texture still catches up at the next pack.
    if (s_cpu_auth_dual || s_hd_native_authority || s_depth24_skip_up || g_psx_netplay_upcalls.active()) {
        s_gpu_dirty = 0;
        s_cpu_dirty.valid = 0;
        return;
    }
    // The order matters: the pack reads the high-resolution surface, so earlier draws and queued
    // CPU writes must be in it first.
    flush_batches(kSiteReadBack);
    flush_cpu_upload();
    pack_flush();
    s_gpu_dirty = 0;
    s_cpu_dirty.valid = 0;
}

// --- the 24-bit display -------------------------------------------------------------------------

void depth24_mark_scanout_band(void)
{
    GpuDisplayInfo di = {};
    gpu_get_display_info(&di);
    if (!di.depth24)
        return;
    const int x = int(di.display_x & 1023), y = int(di.display_y & 511);
    // A 24-bit pixel takes one and a half VRAM words, rounded up: a width of 320 covers 480 words.
    // The band is at least 8 words by 1 line.
    const int w = std::max(8, int((di.width * 3 + 1) / 2)), h = std::max(1, int(di.height));
    rect_add(&s_d24_skip_fb, x, y, x + w - 1, y + h - 1);
}

// Acts only when the display enters or leaves 24-bit mode; while the mode lasts, calls change
// nothing.
void depth24_upload_policy(void)
{
    if (!usable())
        return;
    // The render thread never runs while a 24-bit picture is displayed.
    const bool d24 = !rt_on_render_thread() && gpu_display_is_depth24() != 0;
    if (d24 && !s_depth24_skip_up) {
        // This has to come before the skip flag is set, because with the flag set ensure_cpu drops
        // its work instead of doing it.
        ensure_cpu();
        s_up_nrects = 0;
        s_d24_skip_fb.valid = 0;
        s_depth24_skip_up = 1;
        return;
    }
    if (d24 || !s_depth24_skip_up)
        return;
    // Cleared before the band is handled, so that mark_gl_change below no longer sees the 24-bit
    // mode as making the CPU copy authoritative.
    s_depth24_skip_up = 0;
    if (s_d24_skip_fb.valid) {
        const GlRect r = s_d24_skip_fb;
        const int s = s_hr_scale;
        // Earlier draws land first; otherwise they would be drawn over the cleared band.
        flush_batches(kSiteUpload);
        p_glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
        glViewport(0, 0, 1024 * s, 512 * s);
        glDisable(GL_BLEND);
        glDisable(GL_STENCIL_TEST);
        glEnable(GL_SCISSOR_TEST);
        glScissor(s * r.x0, s * r.y0, s * (r.x1 - r.x0 + 1), s * (r.y1 - r.y0 + 1));
        glClearColor(0, 0, 0, 0);
        glClearStencil(0);
        glStencilMask(255);
        glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        restore_default_state();
        hiw_clear_rect(r.x0, r.y0, r.x1 - r.x0 + 1, r.y1 - r.y0 + 1, 0.0f, 0.0f, 0.0f);
        // The 1x texture follows from the cleared surface at the next pack.
        mark_gl_change(r.x0, r.y0, r.x1, r.y1);
        s_d24_skip_fb.valid = 0;
    }
    // Runs after the clear, so queued CPU writes inside the band replace the black instead of
    // being wiped by it.
    flush_cpu_upload();
    gpu_depth24_upload_span_reset();
}

// Makes no GL calls. Everything is assumed to differ: the whole VRAM is queued, and every tile
// counts as drawn by GL and due for presenting.
void coherence_reset(void)
{
    s_pack_dirty = {};
    s_cpu_dirty = {};
    s_d24_skip_fb = {};
    // The queue is overwritten directly, since up_add could merge with old entries or start an
    // upload.
    s_up_nrects = 1;
    s_up_rects[0] = {0, 0, 1023, 511, 1};
    s_gpu_dirty = 0;
    s_depth24_skip_up = 0;
    s_hd_authority_pending = 0;
    for (uint64_t& w : s_present_dirty)
        w = ~0ull;
    for (uint64_t& w : s_gl_drawn)
        w = ~0ull;
}

void coherence_rebind(void)
{
    if (!usable())
        return;
    // A new CPU copy (the GPU binds one at every reset) is the truth: GL takes all of it.
    s_up_nrects = 0;
    s_gpu_dirty = 0;
    s_cpu_dirty.valid = 0;
    // The pending pack can be dropped because the full upload writes both the high-resolution
    // surface and the 1x texture.
    s_pack_dirty.valid = 0;
    up_add(0, 0, 1023, 511);
}

// --- host entry points ----------------------------------------------------------------------------

extern "C" void gl_renderer_sync_cpu(void)
{
    gl_rth_acquire("sync_cpu");
    ensure_cpu();
}

extern "C" void gl_renderer_flush_cpu_uploads(void)
{
    gl_rth_acquire("flush_cpu_uploads");
    if (!usable())
        return;
    flush_batches(kSiteUpload);
    flush_cpu_upload();
}

// Uploads the whole CPU copy whatever was queued or drawn before. It returns 1 even when the
// renderer is not usable and nothing was uploaded.
extern "C" int gl_renderer_restage_vram_after_savestate(void)
{
    gl_rth_acquire("restage_vram_after_savestate");
    gpu_hd_textures_restage();
    if (usable() && s_vram) {
        s_up_nrects = 0;
        s_d24_skip_fb.valid = 0;
        s_depth24_skip_up = 0;
        up_add(0, 0, 1023, 511);
        flush_cpu_upload();
        // After a whole upload GL holds the CPU's pixels everywhere, so no tile counts as drawn.
        std::fill(std::begin(s_gl_drawn), std::end(s_gl_drawn), 0);
        // With a 24-bit picture showing, the skip state resumes at once and the band is measured
        // anew, so depth24_upload_policy does not treat the next call as entering the mode.
        if (gpu_display_is_depth24()) {
            s_depth24_skip_up = 1;
            depth24_mark_scanout_band();
        }
        if (s_cpu_auth_dual || s_hd_native_authority) {
            s_gpu_dirty = 0;
            s_cpu_dirty.valid = 0;
        }
    }
    return 1;
}

// Bit row % 64 of rows[row / 64] names a changed row; row 130 is bit 2 of rows[2]. The result
// matches a whole restage but uploads only the changed rows, the tiles GL drew and what was
// already queued.
extern "C" int gl_renderer_restage_vram_after_load(const uint64_t rows[8])
{
    gl_rth_acquire("restage_vram_after_load");
    // A 24-bit picture keeps the whole restage: its scan-out band follows other rules.
    if (!rows || gpu_display_is_depth24())
        return gl_renderer_restage_vram_after_savestate();
    gpu_hd_textures_restage();
    if (usable() && s_vram) {
        s_d24_skip_fb.valid = 0;
        s_depth24_skip_up = 0;
        // Queued rectangles stay: their CPU rows changed since they were last uploaded.
        for (int row = 0; row < 512;) {
            if (!((rows[row / 64] >> (row % 64)) & 1)) {
                ++row;
                continue;
            }
            // Neighbouring changed rows become one full-width rectangle, which keeps the upload
            // queue short.
            int end = row + 1;
            while (end < 512 && ((rows[end / 64] >> (end % 64)) & 1))
                ++end;
            up_add(0, row, 1023, end - 1);
            row = end;
        }
        // Tiles GL drew, a run of neighbours in a band at a time.
        for (int band = 0; band < 32; ++band) {
            uint64_t bits = s_gl_drawn[band];
            while (bits) {
                // With bits 4, 5 and 6 set, c0 is 4 and c1 is 7, so columns 64 to 111 of the band
                // are queued.
                const int c0 = std::countr_zero(bits);
                const int c1 = c0 + std::countr_one(bits >> c0);
                up_add(c0 * 16, band * 16, c1 * 16 - 1, band * 16 + 15);
                // Shifting a 64-bit value by 64 is undefined, so a run ending at the last tile
                // finishes the band explicitly.
                bits = c1 >= 64 ? 0 : bits & (~0ull << c1);
            }
        }
        flush_cpu_upload();
        std::fill(std::begin(s_gl_drawn), std::end(s_gl_drawn), 0);
        if (s_cpu_auth_dual || s_hd_native_authority) {
            s_gpu_dirty = 0;
            s_cpu_dirty.valid = 0;
        }
    }
    return 1;
}

extern "C" int gl_renderer_set_cpu_auth_dual(int on)
{
    gl_rth_acquire("set_cpu_auth_dual");
    s_cpu_auth_dual = on ? 1 : 0;
    // Turning the mode on drops any pending work for the CPU side. Turning it off marks nothing,
    // so only later drawing sets the flags again.
    if (s_cpu_auth_dual) {
        s_gpu_dirty = 0;
        s_cpu_dirty.valid = 0;
    }
    return s_cpu_auth_dual;
}

extern "C" int gl_renderer_cpu_auth_dual(void) { return s_cpu_auth_dual; }

extern "C" void gl_renderer_set_hd_texture_mode(int on)
{
    gl_rth_acquire("set_hd_texture_mode");
    on = on ? 1 : 0;
    // The latest request wins: a switch still waiting is cancelled before this one is looked at.
    s_hd_authority_pending = 0;
    // Only switching on waits for an open upload; switching off takes effect at once.
    if (on && usable() && s_rth_a0_open) {
        s_hd_authority_pending = 1;
        return;
    }
    if (on == s_hd_native_authority)
        return;
    if (usable()) {
        flush_batches(kSiteSetting);
        flush_cpu_upload();
        if (!on) {
            // Leaving the mode uploads the whole CPU copy again, since that was the truth while
            // the mode was on. The flag drops first so that the restage already runs under the
            // normal rules.
            s_hd_native_authority = 0;
            gl_renderer_restage_vram_after_savestate();
        } else {
            // Must run before the flag is set, as ensure_cpu only clears its flags once HD
            // authority is on.
            ensure_cpu();
        }
        s_hd_native_authority = on;
        s_gpu_dirty = 0;
        s_cpu_dirty.valid = 0;
    } else {
        s_hd_native_authority = on;
    }
    if (on) {
        s_selected_bank_tex = 0;
        s_selected_bank_live_clut = 0;
    }
}

extern "C" int gl_renderer_present_rect_dirty(int x, int y, int w, int h)
{
    gl_rth_acquire("present_rect_dirty");
    if (w <= 0 || h <= 0 || !usable())
        return 0;
    // The ends are computed in 64 bits so that x + w cannot overflow. The rectangle is clipped to
    // VRAM, not wrapped, and lies clean when nothing of it is inside.
    const int64_t xs = std::max<int64_t>(x, 0), ys = std::max<int64_t>(y, 0);
    const int64_t xe = std::min<int64_t>(int64_t(x) + w, 1024), ye = std::min<int64_t>(int64_t(y) + h, 512);
    if (xe <= xs || ye <= ys)
        return 0;
    uint64_t bits = 0;
    // xe is exclusive: a right end of 320 makes tile 19 the last one tested, not 20.
    for (int64_t c = xs >> 4; c <= (xe - 1) >> 4; ++c)
        bits |= 1ull << c;
    for (int64_t r = ys >> 4; r <= (ye - 1) >> 4; ++r)
        if (s_present_dirty[r] & bits)
            return 1;
    return 0;
}

extern "C" void gl_renderer_present_probe_reset(void)
{
    gl_rth_acquire("present_probe_reset");
    s_probe_skip = s_probe_swap = s_probe_dirty_marks = 0;
}

// Each counter is cleared only when its pointer is given, so a caller can take one and leave the
// others running. The force count is read without being changed.
extern "C" void gl_renderer_present_probe_take(uint64_t* skip, uint64_t* swap, uint64_t* marks, int* force)
{
    gl_rth_acquire("present_probe_take");
    if (skip) {
        *skip = s_probe_skip;
        s_probe_skip = 0;
    }
    if (swap) {
        *swap = s_probe_swap;
        s_probe_swap = 0;
    }
    if (marks) {
        *marks = s_probe_dirty_marks;
        s_probe_dirty_marks = 0;
    }
    if (force)
        *force = s_force_present_remaining;
}

extern "C" uint64_t gl_renderer_coh_total(void)
{
    gl_rth_acquire("coh_total");
    return s_coh_seq;
}

extern "C" int gl_renderer_coh_get(uint64_t index, GlCohEvent* out)
{
    gl_rth_acquire("coh_get");
    // index is the absolute sequence number. After 70000 events, 4464 is the oldest one still in
    // the ring; older or future indexes return 0.
    if (!out || index >= s_coh_seq || s_coh_seq - index > kCohRing)
        return 0;
    *out = s_coh_ring[index % kCohRing];
    return 1;
}

// Reads a rectangle of the 1x texture into out, packed w words per row. Rectangles reaching
// outside VRAM are refused, not clipped.
extern "C" int gl_renderer_fbo_peek(int x, int y, int w, int h, uint16_t* out)
{
    gl_rth_acquire("fbo_peek");
    if (!usable() || !out || w <= 0 || h <= 0 || x < 0 || y < 0 || int64_t(x) + w > 1024 ||
        int64_t(y) + h > 512)
        return 0;
    // Queued primitives belong to what the peek must see.
    flush_batches(kSiteReadBack);
    flush_cpu_upload();
    // Adding the requested area forces a new pack there even when no drawing has marked it.
    rect_grow(&s_pack_dirty, x, y, x + w - 1, y + h - 1);
    pack_flush();
    coh_record(10, x, y, x + w - 1, y + h - 1);
    read_raw(GlRect{x, y, x + w - 1, y + h - 1, 1}, out, w);
    return 1;
}

extern "C" int gl_renderer_fbo_peek_deferred(int x, int y, int w, int h, uint16_t* out)
{
    // With the render thread the peek runs there, in order with the drawing; its result arrives
    // in out once the ring gets that far.
    if (out && rth_record_mode()) {
        // The 24-byte payload holds four 32-bit values and then the pointer at offset 16. out must
        // stay alive until the command has run. When no command can be started, the peek is made
        // directly below.
        if (void* p = rt_cmd_begin(34, 0, 24)) {
            const int32_t head[4] = {x, y, w, h};
            const uint64_t ptr = reinterpret_cast<uintptr_t>(out);
            std::memcpy(p, head, sizeof head);
            std::memcpy(static_cast<uint8_t*>(p) + 16, &ptr, 8);
            rt_cmd_commit();
            return 1;
        }
    }
    return gl_renderer_fbo_peek(x, y, w, h, out);
}

// Compares GL's pixels, packed to 1x, with the CPU copy. Returns 0 on failure and otherwise the
// number of samples plus one, so 1 means no difference was found.
extern "C" int gl_renderer_vram_diff(int* count, int bounds[4], int32_t* positions, uint16_t* values)
{
    gl_rth_acquire("vram_diff");
    if (!usable() || !s_vram)
        return 0;
    std::unique_ptr<uint16_t[]> gl(new (std::nothrow) uint16_t[1024 * 512]);
    if (!gl)
        return 0;
    flush_batches(kSiteReadBack);
    flush_cpu_upload();
    rect_grow(&s_pack_dirty, 0, 0, 1023, 511);
    pack_flush();
    coh_record(11, 0, 0, 1023, 511);
    read_raw(GlRect{0, 0, 1023, 511, 1}, gl.get(), 1024);
    int n = 0, samples = 0;
    // Starts as an inverted box; with no differences the caller receives 1024, 512, -1, -1.
    int b[4] = {1024, 512, -1, -1};
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 1024; ++x) {
            const size_t i = size_t(y) * 1024 + size_t(x);
            if (gl[i] == s_vram[i])
                continue;
            ++n;
            b[0] = std::min(b[0], x);
            b[1] = std::min(b[1], y);
            b[2] = std::max(b[2], x);
            b[3] = std::max(b[3], y);
            // Samples the 1st, 978th, 1955th difference and so on, at most eight, which spreads
            // them over a large mismatch. Each fills two entries in positions and values, so those
            // arrays need room for 16; values holds GL's word first, then the CPU's.
            if (n % 977 == 1 && samples < 8) {
                if (positions) {
                    positions[2 * samples] = x;
                    positions[2 * samples + 1] = y;
                }
                if (values) {
                    values[2 * samples] = gl[i];
                    values[2 * samples + 1] = s_vram[i];
                }
                ++samples;
            }
        }
    if (count)
        *count = n;
    if (bounds)
        std::copy(b, b + 4, bounds);
    return samples + 1;
}

extern "C" void gl_renderer_runtime_diag(GlRuntimeDiag* out)
{
    gl_rth_acquire("runtime_diag");
    if (out)
        *out = GlRuntimeDiag{s_rt_up_diag[0], s_rt_up_diag[1], s_rt_up_diag[2],
                             s_rt_up_diag[3], s_rt_up_diag[4], s_rt_up_diag[5]};
}

extern "C" void gl_renderer_diag(int* gpu_dirty, int upload[5], int pack[5])
{
    gl_rth_acquire("diag");
    const bool up = s_ctx != nullptr;
    if (gpu_dirty)
        *gpu_dirty = up ? s_gpu_dirty : 0;
    if (upload) {
        // The queue is reported as its length and one box around all entries; without a context
        // every output is 0.
        GlRect box = {};
        for (int i = 0; i < s_up_nrects; ++i)
            rect_grow(&box, s_up_rects[i].x0, s_up_rects[i].y0, s_up_rects[i].x1, s_up_rects[i].y1);
        const bool any = up && s_up_nrects > 0;
        upload[0] = any ? s_up_nrects : 0;
        upload[1] = any ? box.x0 : 0;
        upload[2] = any ? box.y0 : 0;
        upload[3] = any ? box.x1 : 0;
        upload[4] = any ? box.y1 : 0;
    }
    if (pack) {
        // These five values come from s_cpu_dirty, the area tracked for the CPU side, not from
        // s_pack_dirty.
        const bool any = up && s_cpu_dirty.valid;
        pack[0] = any ? 1 : 0;
        pack[1] = any ? s_cpu_dirty.x0 : 0;
        pack[2] = any ? s_cpu_dirty.y0 : 0;
        pack[3] = any ? s_cpu_dirty.x1 : 0;
        pack[4] = any ? s_cpu_dirty.y1 : 0;
    }
}
