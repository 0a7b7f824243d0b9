// Read-backs of the displayed area from the GL surface, at the output scale.
#include "gl_present_state.h"
#include "gl_rth.h"
#include "gl_state.h"
#include "psx/gl_renderer.h"

using namespace glpresent;

extern "C" int gl_read_display_argb(int x, int y, int w, int h, uint32_t* out, int stride_bytes, int capacity_px,
                                    int* out_w, int* out_h)
{
    // The rectangle has to lie inside the 1024x512 VRAM; the sums are made in 64 bits so that a
    // large x or y cannot wrap past the test.
    if (x < 0 || y < 0 || w <= 0 || h <= 0 || !out || !pipeline_up() || int64_t(x) + w > 1024 ||
        int64_t(y) + h > 512)
        return 0;
    const int64_t s = s_out_scale, pw = w * s, ph = h * s;
    // The stride has to be whole pixels, as GL_PACK_ROW_LENGTH counts pixels and not bytes.
    if (capacity_px < pw * ph || stride_bytes % 4 != 0 || stride_bytes < 4 * pw)
        return 0;
    // Queued drawing and uploads have to reach the surface first, or the read would return an
    // older picture.
    flush_batches(kSiteReadDisplay);
    flush_cpu_upload();
    GLuint fbo = s_hr_fbo;
    // Here the picture is in tiles: one tile has to cover the whole span, and x becomes relative
    // to its left edge. With no such tile fbo is 0 and the read fails.
    if (s_hiw) {
        hiw_flush_queue();
        const HiwTile* t = hiw_tile_covering(x, x + w);
        fbo = t ? t->fbo : 0;
        x -= t ? t->x0 : 0;
    }
    if (!fbo)
        return 0;
    // The caller's read state is saved and put back below. A bound pack buffer has to be released,
    // as GL would take out as an offset into it.
    GLint read_fb = 0, pack_buf = 0, row_len = 0, align = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_fb);
    glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &pack_buf);
    glGetIntegerv(GL_PACK_ROW_LENGTH, &row_len);
    glGetIntegerv(GL_PACK_ALIGNMENT, &align);
    p_glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    glPixelStorei(GL_PACK_ROW_LENGTH, stride_bytes / 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    // The surface keeps VRAM row order: the first row read is the top line.
    glReadPixels(int(s * x), int(s * y), int(pw), int(ph), GL_BGRA, GL_UNSIGNED_BYTE, out);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(read_fb));
    p_glBindBuffer(GL_PIXEL_PACK_BUFFER, GLuint(pack_buf));
    glPixelStorei(GL_PACK_ROW_LENGTH, row_len);
    glPixelStorei(GL_PACK_ALIGNMENT, align);
    // Makes each pixel opaque, 0x00123456 becoming 0xFF123456; padding between the rows is left
    // alone.
    const size_t stride_px = size_t(stride_bytes / 4);
    for (int64_t r = 0; r < ph; ++r)
        for (int64_t c = 0; c < pw; ++c)
            out[size_t(r) * stride_px + size_t(c)] |= 0xFF000000u;
    if (out_w)
        *out_w = int(pw);
    if (out_h)
        *out_h = int(ph);
    return int(pw * ph);
}

extern "C" int gl_renderer_read_display_hires(int x, int y, int w, int h, uint32_t* out, int capacity_px, int* out_w,
                                              int* out_h)
{
    gl_rth_acquire("read_display_hires");
    // Worked out in 64 bits, since the reader takes an int: 320 pixels at scale 4 are 5120 bytes.
    const int64_t stride = int64_t(w) * s_out_scale * 4;
    if (w <= 0 || stride > INT32_MAX)
        return 0;
    return gl_read_display_argb(x, y, w, h, out, int(stride), capacity_px, out_w, out_h);
}

extern "C" int gl_renderer_capture_display_hires(uint32_t* out, int stride, int x, int y, int w, int h)
{
    gl_rth_acquire("capture_display_hires");
    if (h <= 0 || w <= 0 || !out || int64_t(stride) < int64_t(4) * w * s_out_scale)
        return 0;
    depth24_upload_policy();
    if (stride > 0 && stride % 4 == 0 && pipeline_up() && !s_depth24_skip_up) {
        const int n = gl_read_display_argb(x, y, w, h, out, stride, 0x7fffffff, nullptr, nullptr);
        if (n > 0)
            return n;
    }
    // Also reached when the GL read returned 0, so a refused read still yields a picture from the
    // software renderer.
    ensure_cpu();
    return sw_render_display_hires(out, stride, x, y, w, h);
}
