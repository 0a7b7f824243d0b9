// Stereo pairs: the frame drawn once per eye inside render-pass transactions, each eye's picture
// kept in a staging pair, a complete pair published as the current one (shown side by side by the
// present path, handed to OpenXR), staged eyes read back by mods, and published pairs dumped as
// PNG files.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "gl_rth.h"
#include "gl_state.h"
#include "pass_state.h"
#include "psx/gpu.h"
#include "psx/png_write.h"
#include "psx/render_pass.h"
#include "psx/render_thread.h"

StereoPair s_stereo_pair[2] = {};
// Index of the published record; the other one is the staging record. s_stereo_valid says whether
// the published record holds a pair.
int s_stereo_current = 0, s_stereo_valid = 0;
int s_stereo_mode = 0;
uint64_t s_stereo_presents = 0;

namespace {

constexpr uint64_t kEyeBytesCap = 268435456;  // an eye at 16 bytes per pixel
constexpr int kCaptureMax = 100;

char s_stereo_dump_dir[400] = {};
int s_stereo_dump_left = 0;
StereoCaptureRecord s_stereo_captures[kCaptureMax] = {};
int s_stereo_capture_count = 0;
GLuint s_capture_read_tex = 0, s_capture_read_fbo = 0;
int32_t s_capture_read_w = 0, s_capture_read_h = 0;

StereoPair& staging(void) { return s_stereo_pair[(s_stereo_current & 1) ^ 1]; }

// Reads an eye texture as RGB rows (top row of the picture first) into out.
void read_eye_rgb(GLuint tex, uint8_t* out)
{
    GLint align = 4;
    glGetIntegerv(GL_PACK_ALIGNMENT, &align);
    // Rows must be packed tightly. With an alignment of 4, a width of 5 would take 16 bytes a row
    // instead of 15, shifting the rows and running past the caller's buffer.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glBindTexture(GL_TEXTURE_2D, tex);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, out);
    glBindTexture(GL_TEXTURE_2D, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, align);
}

void dump_file(const char* kind, uint64_t serial, const uint8_t* rgb, int w, int h)
{
    char path[512];
    const int n = std::snprintf(path, sizeof path, "%s/p%06llu_%s.png", s_stereo_dump_dir,
                                static_cast<unsigned long long>(serial), kind);
    // snprintf returns the length it wanted, so n at or above the buffer size means a cut path;
    // nothing is written then and the message gives the kind.
    if (n < 0 || size_t(n) >= sizeof path || !png_publish_rgb(path, rgb, w, h))
        std::fprintf(stderr, "velmora: stereo dump could not write %s\n", n < 0 || size_t(n) >= sizeof path ? kind : path);
}

void dump_pair(const StereoPair& p)
{
    const int w = p.eye_w[0], h = p.eye_h[0];
    // Two eyes at 3 bytes per pixel: 2560 x 1920 gives 29,491,200 bytes, half of it per eye. The
    // left eye's size serves for both because gl_renderer_stereo_publish accepts equal sizes only.
    const uint64_t bytes = uint64_t(std::max(w, 0)) * uint64_t(std::max(h, 0)) * 6;
    if (bytes == 0 || bytes > SIZE_MAX / 2)
        return;
    std::unique_ptr<uint8_t[]> eyes(new (std::nothrow) uint8_t[size_t(bytes)]);
    std::unique_ptr<uint8_t[]> sbs(new (std::nothrow) uint8_t[size_t(bytes)]);
    if (!eyes || !sbs)
        return;
    const size_t half = size_t(bytes / 2), row = size_t(w) * 3;
    read_eye_rgb(p.eye_tex[0], eyes.get());
    dump_file("left", p.serial, eyes.get(), w, h);
    read_eye_rgb(p.eye_tex[1], eyes.get() + half);
    dump_file("right", p.serial, eyes.get() + half, w, h);
    // Each output row is the left row followed by the right row, hence the stride of 2 * row.
    for (int y = 0; y < h; ++y) {
        std::memcpy(sbs.get() + size_t(y) * 2 * row, eyes.get() + size_t(y) * row, row);
        std::memcpy(sbs.get() + size_t(y) * 2 * row + row, eyes.get() + half + size_t(y) * row, row);
    }
    dump_file("sbs", p.serial, sbs.get(), 2 * w, h);
    if (s_stereo_capture_count < kCaptureMax) {
        StereoCaptureRecord& r = s_stereo_captures[s_stereo_capture_count++];
        r.serial = p.serial;
        r.cycle = p.cycle;
        r.eye_w = w;
        r.eye_h = h;
        std::memcpy(r.view, p.view, 16);
        std::memcpy(r.view_tail, p.view + 16, 4);
    }
}

}  // namespace

// Kept in the staging record, so the rectangle goes with the eyes when the pair is published.
void stereo_stage_rect(int32_t x, int32_t y, int32_t w, int32_t h)
{
    StereoPair& p = staging();
    p.rect_x = x;
    p.rect_y = y;
    p.rect_w = w;
    p.rect_h = h;
}

// The masks are cleared with the textures, so that readback and publish refuse until eyes have
// been staged again.
void stereo_release(int with_context)
{
    for (StereoPair& p : s_stereo_pair) {
        for (int e = 0; e < 2; ++e)
            pass_delete_fbo(&p.eye_tex[e], nullptr, &p.eye_fbo[e], &p.eye_w[e], &p.eye_h[e], with_context);
        p.eye_mask = 0;
    }
    pass_delete_fbo(&s_capture_read_tex, nullptr, &s_capture_read_fbo, &s_capture_read_w, &s_capture_read_h,
                    with_context);
    s_stereo_valid = 0;
}

// Returns 0 if pairs can be drawn, 1 if a basic requirement is missing and 2 if another mode or a
// refusal rules them out. The 24-bit display test is skipped on the render thread.
extern "C" int gl_renderer_stereo_unavailable(void)
{
    gl_rth_acquire("stereo_unavailable");
    const int refused = pass_force_refused();
    if (!s_ctx || !(s_raster_ok & 1) || !s_hr_fbo || (!rt_on_render_thread() && gpu_display_is_depth24()))
        return 1;
    if (g_wide_w > 0 || refused || s_hd_native_authority || s_cpu_auth_dual || s_hiw)
        return 2;
    return 0;
}

extern "C" int gl_renderer_stereo_begin(int32_t x, int32_t y, int32_t w, int32_t h, int reuse)
{
    gl_rth_acquire("stereo_begin");
    return transaction_begin(x, y, w, h, 0, 0, reuse, 1);
}

// Restores the transaction on each path once a pass is active. Returns 1 when the eye was staged
// or the caller discards it with keep 0, and 0 when no pass is active or a wanted eye could not be
// captured.
extern "C" int gl_renderer_stereo_end(uint32_t eye, int keep)
{
    gl_rth_acquire("stereo_end");
    if (!s_pass_active)
        return 0;
    pass_flush_pending(kSiteStereoEnd);
    // Computed in 64 bits so that the product is not cut before the cap test; scale 4 over 320 x
    // 240 gives 1280 x 960.
    const int64_t hr = s_hr_scale, w = hr * s_pass_w, h = hr * s_pass_h;
    if (eye < 2 && keep && uint64_t(w * h) * 16 <= kEyeBytesCap) {
        StereoPair& p = staging();
        if (pass_make_color_fbo(&p.eye_tex[eye], nullptr, &p.eye_fbo[eye], &p.eye_w[eye], &p.eye_h[eye], int(w),
                                int(h), GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE)) {
            // Older errors are cleared so that the glGetError below speaks for the capture alone;
            // the eye's bit is set after that check.
            gl_drain_errors();
            PassGeneration where = {};
            where.origin_x = s_pass_x;
            where.origin_y = s_pass_y;
            where.disp_w = s_pass_w;
            where.disp_h = s_pass_h;
            pass_capture_into(p.eye_tex[eye], &where);
            if (glGetError() == GL_NO_ERROR) {
                p.eye_mask |= 1u << eye;
                transaction_restore_ex(0);
                return 1;
            }
            gl_drain_errors();
        }
    }
    transaction_restore_ex(0);
    return keep ? 0 : 1;
}

extern "C" void gl_renderer_stereo_stage_reset(void)
{
    gl_rth_acquire("stereo_stage_reset");
    // The textures stay allocated for the next pair; clearing the mask is enough to make publish
    // and readback refuse them.
    staging().eye_mask = 0;
}

// Copies a staged eye, resampled to w x h, into rgba, which must hold w * h * 4 bytes, at most
// 2,097,152. The saved GL state is put back even if the scratch target cannot be made.
extern "C" int gl_renderer_stereo_stage_readback(uint32_t eye, uint32_t w, uint32_t h, void* rgba)
{
    gl_rth_acquire("capture_readback");
    if (h > 512 || w > 1024 || w == 0 || h == 0 || eye >= 2 || !rgba || !((staging().eye_mask >> eye) & 1u))
        return 0;
    const StereoPair& p = staging();
    const GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST), srgb = glIsEnabled(GL_FRAMEBUFFER_SRGB);
    GLint read_fb = 0, draw_fb = 0, tex = 0, pack_buf = 0, align = 4, row_len = 0, skip_rows = 0, skip_px = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_fb);
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw_fb);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &tex);
    glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &pack_buf);
    glGetIntegerv(GL_PACK_ALIGNMENT, &align);
    glGetIntegerv(GL_PACK_ROW_LENGTH, &row_len);
    glGetIntegerv(GL_PACK_SKIP_ROWS, &skip_rows);
    glGetIntegerv(GL_PACK_SKIP_PIXELS, &skip_px);
    int read = 0;
    if (pass_make_color_fbo(&s_capture_read_tex, nullptr, &s_capture_read_fbo, &s_capture_read_w, &s_capture_read_h,
                            int(w), int(h), GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE)) {
        // Scissoring would clip the blit, and sRGB conversion could alter the bytes.
        glDisable(GL_SCISSOR_TEST);
        glDisable(GL_FRAMEBUFFER_SRGB);
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, p.eye_fbo[eye]);
        p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_capture_read_fbo);
        p_glBlitFramebuffer(0, 0, p.eye_w[eye], p.eye_h[eye], 0, 0, int(w), int(h), GL_COLOR_BUFFER_BIT, GL_NEAREST);
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_capture_read_fbo);
        // With a pack buffer bound, rgba would be taken as an offset into that buffer instead of
        // an address.
        p_glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glPixelStorei(GL_PACK_ROW_LENGTH, 0);
        glPixelStorei(GL_PACK_SKIP_ROWS, 0);
        glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
        glReadPixels(0, 0, int(w), int(h), GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        read = 1;
    }
    if (scissor)
        glEnable(GL_SCISSOR_TEST);
    if (srgb)
        glEnable(GL_FRAMEBUFFER_SRGB);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(read_fb));
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(draw_fb));
    glBindTexture(GL_TEXTURE_2D, GLuint(tex));
    p_glBindBuffer(GL_PIXEL_PACK_BUFFER, GLuint(pack_buf));
    glPixelStorei(GL_PACK_ALIGNMENT, align);
    glPixelStorei(GL_PACK_ROW_LENGTH, row_len);
    glPixelStorei(GL_PACK_SKIP_ROWS, skip_rows);
    glPixelStorei(GL_PACK_SKIP_PIXELS, skip_px);
    return read;
}

// Needs both eyes at equal size, then swaps the roles of the two records by flipping the index,
// without copying pixels. From current 0, the pair staged in record 1 becomes current and record 0
// is staged next.
extern "C" int gl_renderer_stereo_publish(uint64_t serial, uint64_t cycle, const void* view)
{
    gl_rth_acquire("stereo_publish");
    StereoPair& p = staging();
    if (p.eye_mask != 3 || p.eye_w[0] != p.eye_w[1] || p.eye_h[0] != p.eye_h[1])
        return 0;
    p.serial = serial;
    p.cycle = cycle;
    if (view)
        std::memcpy(p.view, view, sizeof p.view);
    else
        std::memset(p.view, 0, sizeof p.view);
    s_stereo_current = (s_stereo_current & 1) ^ 1;
    s_stereo_valid = 1;
    // The record that becomes the staging one holds the eyes of an older pair.
    staging().eye_mask = 0;
    // p still refers to the same record, which is now the current one. The count drops even if
    // dump_pair returned early.
    if (s_stereo_dump_left > 0) {
        dump_pair(p);
        --s_stereo_dump_left;
    }
    return 1;
}

extern "C" int gl_renderer_stereo_set_presentation(uint32_t mode)
{
    gl_rth_acquire("stereo_set_presentation");
    if (mode > 1)
        return 0;
    s_stereo_mode = int(mode);
    return 1;
}

// Forgets pairs and settings but keeps the textures, the current index and the dump folder;
// stereo_release deletes the GL objects.
extern "C" void gl_renderer_stereo_reset(void)
{
    gl_rth_acquire("stereo_reset");
    s_stereo_valid = 0;
    s_stereo_pair[0].eye_mask = s_stereo_pair[1].eye_mask = 0;
    s_stereo_mode = 0;
    s_stereo_dump_left = 0;
    s_stereo_capture_count = 0;
    s_stereo_presents = 0;
}

extern "C" void gl_renderer_stereo_dump_arm(const char* folder, int count)
{
    gl_rth_acquire("stereo_dump_arm");
    if (folder && folder[0] && count > 0) {
        std::snprintf(s_stereo_dump_dir, sizeof s_stereo_dump_dir, "%s", folder);
        // The cap matches the record array, so each pair dumped in this run finds a slot once the
        // count is back at 0.
        s_stereo_dump_left = std::min(count, kCaptureMax);
        s_stereo_capture_count = 0;
    } else {
        s_stereo_dump_left = 0;
    }
}

// max counts records, not bytes. They come out oldest first and stay until the next successful arm
// or a reset.
extern "C" uint32_t gl_renderer_stereo_capture_records(void* out, uint32_t max)
{
    gl_rth_acquire("stereo_capture_records");
    if (!out)
        return 0;
    const uint32_t n = std::min(max, uint32_t(s_stereo_capture_count));
    std::memcpy(out, s_stereo_captures, size_t(n) * sizeof(StereoCaptureRecord));
    return n;
}

// Serial, cycle and size come from the current record even when valid is 0, so callers should look
// at valid first. A staging_mask of 3 means both eyes are staged.
extern "C" void gl_renderer_stereo_diag(StereoDiag* out)
{
    gl_rth_acquire("stereo_diag");
    if (!out)
        return;
    *out = StereoDiag{};
    const StereoPair& cur = s_stereo_pair[s_stereo_current & 1];
    out->serial = cur.serial;
    out->cycle = cur.cycle;
    out->presents = s_stereo_presents;
    out->valid = s_stereo_valid;
    out->staging_mask = staging().eye_mask;
    out->mode = s_stereo_mode;
    out->eye_w = cur.eye_w[0];
    out->eye_h = cur.eye_h[0];
}
