// VRAM changes other than primitives: fill, copy, single pixels and CPU transfers, the mask-bit
// setting with its lazy stencil rebuild, drawing area and offset, and the reads that bring the
// CPU copy up to date first.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "gl_state.h"
#include "pass_state.h"
#include "psx/gl_renderer.h"
#include "psx/gpu.h"

// Keeps two pictures of VRAM in step: the scaled GL surface and the software rasteriser's CPU
// copy. Fills and copies run on the CPU copy where it is mirrored, then on the GL surface, after
// queued batches and uploads have been flushed so that operations land in order. Single pixels and
// transfers go to the CPU copy and are queued for upload. The mask bit lives in the surface's
// alpha, and a stencil copy of it is rebuilt when the mask check is switched on.
int s_stencil_valid = 1;
// Part of the VRAM stencil that no longer matches alpha, in unscaled VRAM coordinates. x1 and y1
// are inclusive, and valid 0 means nothing is noted.
GlRect s_stencil_stale = {};
int s_scratch_refused_logged = 0;

namespace {

bool usable(void) { return s_raster_ok == 1 && s_ctx != nullptr; }

// Maps a 5-bit channel to 0..1: 31 gives 248/255, about 0.973, with accurate blending and exactly
// 1.0 without it.
float basis(int k) { return s_accurate_blend ? float(k * 8) / 255.0f : float(k) / 31.0f; }

// The common start of fill and copy: true when the software rasteriser mirrors the operation into
// the CPU copy.
bool cpu_mirror_needed(void) { return software_draws_cpu_copy(); }

// Pending uploads are settled before the CPU copy changes. The faithful setting is saved and put
// back, so the override lasts for this one operation.
template <typename Op>
void cpu_mirror(Op op)
{
    flush_cpu_upload();
    const int faithful = sw_faithful_authority();
    if (s_hd_native_authority)
        sw_set_faithful_authority(1);
    op();
    sw_set_faithful_authority(faithful);
}

// Clamping first keeps the result inside a byte; 0.5 becomes 127.5 and rounds to 128.
uint8_t unorm8(float v) { return uint8_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); }

// The colour goes in as a texture clear where the context has one, and the stencil is cleared only
// once something may have marked it: a scissored clear is drawn as a quad by software drivers,
// several times the cost of the fill.
void fill_segment(int x, int y, int w, int h, float r, float g, float b)
{
    // Wrap segments that are not needed arrive with a zero or negative size and end here.
    if (w <= 0 || h <= 0)
        return;
    const int s = s_hr_scale;
    glScissor(x * s, y * s, w * s, h * s);
    GLbitfield buffers = s_stencil_marked ? GL_STENCIL_BUFFER_BIT : 0;
    // glClearTexSubImage ignores the scissor, so it is given the scaled box itself. Alpha is 0 in
    // both branches, which clears the mask bit of the filled pixels.
    if (p_glClearTexSubImage) {
        const uint8_t texel[4] = {unorm8(r), unorm8(g), unorm8(b), 0};
        p_glClearTexSubImage(s_hr_tex, 0, x * s, y * s, 0, w * s, h * s, 1, GL_RGBA, GL_UNSIGNED_BYTE, texel);
    } else {
        glClearColor(r, g, b, 0.0f);
        buffers |= GL_COLOR_BUFFER_BIT;
    }
    glClearStencil(0);
    // glClear obeys the stencil write mask, so a mask left by earlier drawing must be opened
    // first.
    glStencilMask(255);
    if (buffers)
        glClear(buffers);
    // Dirty rectangles take inclusive corners, hence the - 1. When the CPU copy is not the
    // authority, the GL surface is now the newer one here and the area is noted as such.
    rect_add(&s_pack_dirty, x, y, x + w - 1, y + h - 1);
    if (!cpu_copy_authoritative()) {
        rect_add(&s_cpu_dirty, x, y, x + w - 1, y + h - 1);
        s_gpu_dirty = 1;
    }
}

}  // namespace

// --- scratch and stencil --------------------------------------------------------------------------

int stage_tex_grow(GLuint tex, int* cur_w, int* cur_h, int want_w, int want_h, const char* label, int* logged)
{
    // Each axis grows on its own and never shrinks: a 1024x512 texture asked for 600x800 becomes
    // 1024x800. New storage has undefined contents, so callers fill the texture after this call.
    if (*cur_w >= want_w && *cur_h >= want_h)
        return 1;
    const int nw = std::max(*cur_w, want_w), nh = std::max(*cur_h, want_h);
    bool allowed = nw > 0 && nh > 0 && (s_gl_max_dim <= 0 || (nw <= s_gl_max_dim && nh <= s_gl_max_dim));
    if (allowed) {
        // Older errors are drained so that glGetError below reports on this allocation alone.
        gl_drain_errors();
        p_glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, tex);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, nw, nh, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        if (glGetError() == GL_NO_ERROR) {
            *cur_w = nw;
            *cur_h = nh;
            return 1;
        }
        // The previous size is specified again, so that the texture still matches cur_w and cur_h
        // after a refusal.
        if (*cur_w > 0 && *cur_h > 0)
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, *cur_w, *cur_h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        gl_drain_errors();
    }
    if (!*logged) {
        std::printf("velmora: GL %s %dx%d refused (GPU limit %d); kept at %dx%d\n", label, nw, nh, s_gl_max_dim,
                    *cur_w, *cur_h);
        std::fflush(stdout);
        *logged = 1;
    }
    return 0;
}

namespace {

// Sets stencil bit 0 where the scratch's alpha (the mask bit) is set, inside the bound scissor.
void stencil_from_scratch(GLuint fbo, int w, int h, int off_x, int off_y)
{
    p_glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glViewport(0, 0, w, h);
    glDisable(GL_BLEND);
    glEnable(GL_STENCIL_TEST);
    // The write mask of 1 confines both the clear and the draw to bit 0.
    glStencilMask(1);
    glClearStencil(0);
    glClear(GL_STENCIL_BUFFER_BIT);
    glStencilFunc(GL_ALWAYS, 1, 1);
    // A fragment that survives the shader writes the reference value 1. Colour writes are off, so
    // the alpha that serves as the source of the mask stays untouched.
    glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    p_glUseProgram(s_stencil_prog);
    p_glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, s_scratch_tex);
    p_glUniform1i(s_stencil_uSrc, 0);
    // The offset names the target pixel held at the scratch's origin, so that a tile can be read
    // from texel 0,0 wherever it lies in the target.
    p_glUniform2i(s_stencil_uOff, off_x, off_y);
    p_glBindVertexArray(s_empty_vao);
    gl_draw_arrays(GL_TRIANGLES, 0, 3);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

void stencil_done(void)
{
    p_glUniform2i(s_stencil_uOff, 0, 0);
    reset_draw_state();
}

}  // namespace

// Rebuilds the stencil of a region given in scaled pixels. Colour goes through the scratch because
// a texture cannot be reliably sampled while it is attached to the target being drawn. The region
// is clipped to the target first; the result is the number of tiles, or 0 for an empty region or a
// refused scratch.
int rebuild_target_stencil_tiled(GLuint fbo, int tw_total, int th_total, int x, int y, int w, int h)
{
    if (x < 0) {
        w += x;
        x = 0;
    }
    if (y < 0) {
        h += y;
        y = 0;
    }
    w = std::min(w, tw_total - x);
    h = std::min(h, th_total - y);
    if (w <= 0 || h <= 0)
        return 0;
    // The cap bounds the scratch size: a region 5000 wide is handled as tiles of 2048, 2048 and
    // 904.
    const int tw = std::min(w, 2048), th = std::min(h, 2048);
    if (!stage_tex_grow(s_scratch_tex, &s_scratch_w, &s_scratch_h, tw, th, "copy/stencil scratch",
                        &s_scratch_refused_logged))
        return 0;
    int tiles = 0;
    for (int ty = y; ty < y + h; ty += th) {
        const int hh = std::min(th, y + h - ty);
        for (int tx = x; tx < x + w; tx += tw) {
            const int ww = std::min(tw, x + w - tx);
            p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
            p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_scratch_fbo);
            // The scissor also cuts blits, so it is off while copying to the scratch and on again
            // to hold the clear and the draw inside this tile.
            glDisable(GL_SCISSOR_TEST);
            p_glBlitFramebuffer(tx, ty, tx + ww, ty + hh, 0, 0, ww, hh, GL_COLOR_BUFFER_BIT, GL_NEAREST);
            glEnable(GL_SCISSOR_TEST);
            glScissor(tx, ty, ww, hh);
            stencil_from_scratch(fbo, tw_total, th_total, tx, ty);
            ++tiles;
        }
    }
    stencil_done();
    return tiles;
}

// Whole-surface variant: the scissor stays off, so one clear and one draw cover all w by h pixels.
void rebuild_target_stencil(GLuint fbo, int w, int h)
{
    stage_tex_grow(s_scratch_tex, &s_scratch_w, &s_scratch_h, w, h, "copy/stencil scratch", &s_scratch_refused_logged);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_scratch_fbo);
    glDisable(GL_SCISSOR_TEST);
    p_glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    stencil_from_scratch(fbo, w, h, 0, 0);
    stencil_done();
}

void rebuild_mask_stencils(void)
{
    // An unusable context leaves the valid flag at 0, so the rebuild is still due at a later call.
    if (s_stencil_valid || !usable())
        return;
    // Queued draws can still change alpha, so they must land before it is read.
    hiw_flush_queue();
    const int s = s_hr_scale;
    if (s_out_scale > 1) {
        if (s_stencil_stale.valid) {
            // The inclusive corners become a scaled start and size: x0 = 10, x1 = 19 at scale 2
            // gives start 20 and width 20.
            const GlRect& r = s_stencil_stale;
            rebuild_target_stencil_tiled(s_hr_fbo, 1024 * s, 512 * s, s * r.x0, s * r.y0, s * (r.x1 - r.x0 + 1),
                                         s * (r.y1 - r.y0 + 1));
            hiw_rebuild_stencils(r);
        }
        // The wide surfaces keep stale rectangles of their own, so they are visited even when none
        // is noted for VRAM.
        wide_mask_rebuild_all();
    } else {
        rebuild_target_stencil(s_hr_fbo, 1024 * s, 512 * s);
    }
    s_stencil_stale.valid = 0;
    s_stencil_valid = 1;
}

void vram_ops_reset(void)
{
    s_stencil_valid = 1;
    s_stencil_stale = {};
    s_scratch_refused_logged = 0;
}

// --- backend slots ---------------------------------------------------------------------------------

extern "C" void glb_set_mask_bits(int set_bit, int check_bit)
{
    set_bit = set_bit ? 1 : 0;
    check_bit = check_bit ? 1 : 0;
    // Batched primitives were queued under the old check and must be drawn before it changes.
    if (check_bit != s_mask_check)
        flush_batches(kSiteMaskBits);
    // The stencil is needed from the moment the check goes from 0 to 1. Uploads come first because
    // they carry mask bits that the rebuild has to see.
    if (check_bit && !s_mask_check) {
        flush_cpu_upload();
        rebuild_mask_stencils();
    }
    s_mask_set = set_bit;
    s_mask_check = check_bit;
    sw_set_mask_bits(set_bit, check_bit);
}

extern "C" void glb_set_draw_area(int x1, int y1, int x2, int y2)
{
    // Queued primitives belong to the old area.
    flush_batches(kSiteDrawArea);
    int ox1 = 0, oy1 = 0, ox2 = 0, oy2 = 0;
    sw_get_draw_area(&ox1, &oy1, &ox2, &oy2);
    sw_set_draw_area(x1, y1, x2, y2);
    // The stored area is read back and compared, not the arguments, so the depth event fires only
    // when the setter really changed something.
    sw_get_draw_area(&x1, &y1, &x2, &y2);
    if (x1 != ox1 || y1 != oy1 || x2 != ox2 || y2 != oy2)
        pgxp_depth_event(1);
}

extern "C" void glb_set_draw_offset(int x, int y)
{
    // Primitives already queued are drawn before the offset changes for GL and software alike.
    flush_batches(kSiteDrawOffset);
    s_draw_off_x = x;
    s_draw_off_y = y;
    sw_set_draw_offset(x, y);
}

extern "C" void glb_fill_rect(int x, int y, int w, int h, uint16_t colour)
{
    if (pass_refuse_write("fill", x, y, w, h))
        return;
    depth24_upload_policy();
    // The CPU copy is handled before the usable() test, so it follows the fill even when there is
    // no GL context to draw with.
    if (cpu_mirror_needed())
        cpu_mirror([&] { sw_fill_rect(x, y, w, h, colour); });
    mark_gl_drawn_wrapped(x, y, w, h);
    if (!usable() || w < 1 || h < 1)
        return;
    flush_batches(kSiteFill);
    flush_cpu_upload();
    pgxp_depth_event(2);
    const int s = s_hr_scale;
    p_glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
    glViewport(0, 0, 1024 * s, 512 * s);
    glEnable(GL_SCISSOR_TEST);
    const int x0 = x & 1023, y0 = y & 511;
    // Capping the size at that of VRAM keeps the wrapped part from overlapping the main part.
    w = std::min(w, 1024);
    h = std::min(h, 512);
    const float r = basis(colour & 31), g = basis((colour >> 5) & 31), b = basis((colour >> 10) & 31);
    // A fill that crosses an edge wraps round and splits into up to four segments: x0 = 1000 with
    // w = 48 gives wa = 24 at column 1000 and wb = 24 at column 0. Without a crossing wb or hb is
    // zero or negative.
    const int wa = std::min(x0 + w, 1024) - x0, ha = std::min(y0 + h, 512) - y0;
    const int wb = x0 + w - 1024, hb = y0 + h - 512;
    const int segs[4][4] = {{x0, y0, wa, ha}, {0, y0, wb, ha}, {x0, 0, wa, hb}, {0, 0, wb, hb}};
    // Clears are not subject to the stencil test, so the mask check does not hold back a fill.
    for (const auto& g4 : segs)
        fill_segment(g4[0], g4[1], g4[2], g4[3], r, g, b);
    glDisable(GL_SCISSOR_TEST);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    for (const auto& g4 : segs)
        hiw_clear_rect(g4[0], g4[1], g4[2], g4[3], r, g, b);
    coh_record(2, x0, y0, x0 + w - 1, y0 + h - 1);
    // The present path shows the main segment; wrapped segments are not marked.
    present_tiles_mark(x0, y0, std::min(x0 + w - 1, 1023), std::min(y0 + h - 1, 511));
}

extern "C" void glb_copy_rect(int src_x, int src_y, int dst_x, int dst_y, int w, int h)
{
    if (pass_refuse_write("copy", dst_x, dst_y, w, h))
        return;
    depth24_upload_policy();
    if (cpu_mirror_needed())
        cpu_mirror([&] { sw_copy_rect(src_x, src_y, dst_x, dst_y, w, h); });
    mark_gl_drawn_wrapped(dst_x, dst_y, w, h);
    if (!usable() || w < 1 || h < 1)
        return;
    flush_batches(kSiteCopy);
    flush_cpu_upload();
    src_x = std::max(src_x, 0);
    src_y = std::max(src_y, 0);
    dst_x = std::max(dst_x, 0);
    dst_y = std::max(dst_y, 0);
    if (src_x > 1023 || src_y > 511 || dst_x > 1023 || dst_y > 511)
        return;
    // The size is cut where either rectangle meets the edge of VRAM: src_x = 1000, dst_x = 0, w =
    // 100 leaves w = 24.
    w = std::min({w, 1024 - src_x, 1024 - dst_x});
    h = std::min({h, 512 - src_y, 512 - dst_y});
    if (w <= 0 || h <= 0)
        return;
    const int s = s_hr_scale;
    if (!stage_tex_grow(s_scratch_tex, &s_scratch_w, &s_scratch_h, w * s, h * s, "copy/stencil scratch",
                        &s_scratch_refused_logged))
        return;
    // The source is set aside first, so an overlapping copy reads the old pixels.
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_scratch_fbo);
    // A scissor left on would cut the blit into the scratch.
    glDisable(GL_SCISSOR_TEST);
    p_glBlitFramebuffer(s * src_x, s * src_y, s * (src_x + w), s * (src_y + h), 0, 0, s * w, s * h,
                        GL_COLOR_BUFFER_BIT, GL_NEAREST);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);

    p_glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
    glViewport(0, 0, 1024 * s, 512 * s);
    glEnable(GL_SCISSOR_TEST);
    glScissor(s * dst_x, s * dst_y, s * w, s * h);
    glDisable(GL_BLEND);
    p_glUseProgram(s_blit_prog);
    p_glBindVertexArray(s_blit_vao);
    p_glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, s_scratch_tex);
    p_glUniform1i(s_uBlitSrc, 0);
    p_glUniform1i(s_uBlitMaskset, s_mask_set);
    p_glUniform1i(s_uBlitSrcDiv, 1);
    // The offset cancels the destination position: at scale 2 with dst_x = 100, surface pixel 200
    // reads scratch texel 0.
    p_glUniform2i(s_uBlitSrcOff, -s * dst_x, -s * dst_y);
    blit_two_passes(s_uBlitStpPass, float(dst_x), float(dst_y), float(dst_x + w), float(dst_y + h), s_mask_check,
                    s_mask_set);
    reset_draw_state();
    hiw_mirror_copy(src_x, src_y, dst_x, dst_y, w, h);

    mark_gl_change(dst_x, dst_y, dst_x + w - 1, dst_y + h - 1);
    coh_record(3, src_x, src_y, src_x + w - 1, src_y + h - 1);
    coh_record(4, dst_x, dst_y, dst_x + w - 1, dst_y + h - 1);
}

extern "C" void glb_vram_write(int x, int y, uint16_t pixel)
{
    if (pass_refuse_write("poke", x & 1023, y & 511, 1, 1))
        return;
    depth24_upload_policy();
    sw_vram_write(x, y, pixel);
    // The GL surface gets the pixel with the next upload. The rectangle is masked to VRAM, so x =
    // 1030 is queued as column 6.
    up_add(x & 1023, y & 511, x & 1023, y & 511);
}

extern "C" void glb_vram_transfer_in(int x, int y, int w, int h, const uint16_t* pixels)
{
    if (pass_refuse_write("upload", x, y, w, h))
        return;
    depth24_upload_policy();
    sw_vram_transfer_in(x, y, w, h, pixels);
    if (!s_depth24_skip_up) {
        up_add_transfer(x, y, w, h);
    } else {
        // A 24-bit picture: a video frame written into the scan-out band is not uploaded.
        GpuDisplayInfo di = {};
        gpu_get_display_info(&di);
        const int64_t bx = di.display_x & 1023, by = di.display_y & 511;
        // Three bytes per pixel take one and a half 16-bit columns, rounded up: a width of 320
        // covers 480 columns.
        const int64_t bw = std::max<int64_t>(8, (int64_t(di.width) * 3 + 1) / 2);
        const int64_t bh = std::max<int64_t>(1, di.height);
        const int64_t tx = x & 1023, ty = y & 511;
        const bool overlaps = tx < bx + bw && bx < tx + w && ty < by + bh && by < ty + h;
        // A transfer counts as a frame when it is large, touches the band and either nearly
        // matches its shape or covers half its area. For a 480x240 band that means 232 to 256 rows
        // and at least 360 columns, or at least 57600 pixels.
        const bool frame = di.depth24 && w > 0 && h > 0 && (w > 256 || h > 256) && overlaps &&
                           ((h >= bh - 8 && h <= bh + 16 && int64_t(w) >= bw * 3 / 4) ||
                            int64_t(w) * h >= bw * bh / 2);
        if (!frame) {
            up_add_transfer(x, y, w, h);
        } else {
            // A transfer of all VRAM holds more than the picture, so it is uploaded in spite of
            // the frame test.
            if (w >= 1024 && h >= 512) {
                up_add_transfer(x, y, w, h);
                s_d24_skip_fb.valid = 0;
            }
            depth24_mark_scanout_band();
        }
    }
    coh_record(9, x, y, int(int64_t(x) + w - 1), int(int64_t(y) + h - 1));
}

extern "C" uint16_t glb_vram_read(int x, int y)
{
    depth24_upload_policy();
    // Must precede the read, since GL drawing may have left the CPU copy behind.
    ensure_cpu();
    return sw_vram_read(x, y);
}

extern "C" void glb_vram_transfer_out(int x, int y, int w, int h, uint16_t* out)
{
    depth24_upload_policy();
    ensure_cpu();
    sw_vram_transfer_out(x, y, w, h, out);
}

// Scan-out from the CPU copy, brought up to date first; the window's own present path draws from
// the GL surfaces.
extern "C" int glb_render_display(uint32_t* out, int pitch, int x, int y, int w, int h)
{
    depth24_upload_policy();
    ensure_cpu();
    return sw_render_display(out, pitch, x, y, w, h);
}

extern "C" int glb_render_display_hires(uint32_t* out, int pitch, int x, int y, int w, int h)
{
    depth24_upload_policy();
    ensure_cpu();
    // Makes the same call as glb_render_display, so the caller gets the CPU copy's resolution here
    // too.
    return sw_render_display(out, pitch, x, y, w, h);
}
