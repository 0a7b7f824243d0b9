// Replay of a recorded frame on a real window: a frame drawn through the render thread with frame
// generation on lands in the history; replayed at t = 1 it reproduces the real frame, and copies,
// uploads and fills before anything was drawn in view are not replayed.
#include "gl_present_support.h"

#include <cstring>
#include <vector>

#include "fg_history.h"
#include "psx/render_thread.h"

extern "C" const GrBackend GL_BACKEND;
extern "C" const GrBackend GL_RT_BACKEND;

namespace {

constexpr uint16_t kBack = 0x1234, kLate = 0x7C1F, kFar = 0x03E0, kMark = 0x5555, kBare = 0x0421;

std::vector<uint16_t> vram_now(void)
{
    gl_renderer_sync_cpu();
    return std::vector<uint16_t>(gpu_get_vram_ptr(), gpu_get_vram_ptr() + 1024 * 512);
}

uint16_t at(const std::vector<uint16_t>& v, int x, int y) { return v[size_t(y) * 1024 + size_t(x)]; }

// Records one opaque frame into buffer 0 through the render thread, then starts buffer 1 so that
// the frame's slot completes; returns the slot. The context is back on this thread afterwards.
const FgHistorySlot* record_frame(int scale, std::vector<uint16_t>* real)
{
    if (!start(scale, 640, 480))
        return nullptr;
    gr_set_backend(GR_KIND_OPENGL);
    gpu_init();
    const int32_t display[2][4] = {{0, 0, 320, 240}, {0, 240, 320, 240}};
    std::memcpy(s_fg_buf, display, sizeof display);
    s_fg_nbuf = 2;
    s_fg_on.store(1);
    testing::internal::CaptureStdout();
    const int ok = gl_renderer_render_thread_start(2);
    testing::internal::GetCapturedStdout();
    if (ok != 1)
        return nullptr;
    // A 15-bit texture outside both buffers, before the frame.
    std::vector<uint16_t> tex(32 * 32);
    for (int i = 0; i < 32 * 32; ++i)
        tex[size_t(i)] = uint16_t(0x8000 | ((i * 37) & 0x7FFF));
    GL_RT_BACKEND.vram_transfer_in(512, 0, 32, 32, tex.data());

    GL_RT_BACKEND.set_draw_area(0, 0, 319, 239);
    GL_RT_BACKEND.set_draw_offset(0, 0);
    GL_RT_BACKEND.fill_rect(0, 0, 320, 240, kBack);
    GL_RT_BACKEND.draw_flat_triangle(10, 10, 150, 20, 40, 130, 0x001F);
    GL_RT_BACKEND.draw_gouraud_triangle(160, 10, 0x7C00, 310, 60, 0x03E0, 200, 200, 0x001F);
    GL_RT_BACKEND.draw_textured_triangle(20, 150, 0, 0, 120, 160, 31, 0, 60, 230, 0, 31, 0, 0, 0x108);
    GL_RT_BACKEND.draw_flat_rect(250, 180, 40, 30, 0x6318);
    GL_RT_BACKEND.fill_rect(96, 96, 16, 16, kLate);       // after something in view: replayed
    GL_RT_BACKEND.fill_rect(704, 300, 16, 16, kFar);      // outside the displayed rectangle
    GL_RT_BACKEND.copy_rect(0, 0, 400, 0, 16, 16);        // never replayed
    GL_RT_BACKEND.vram_transfer_in(600, 0, 16, 16, tex.data());  // never replayed
    GL_RT_BACKEND.set_draw_area(0, 240, 319, 479);         // the next buffer: the slot completes
    GL_RT_BACKEND.fill_rect(0, 240, 320, 240, 0);
    gl_renderer_render_thread_sync("test_fg_replay");
    *real = vram_now();
    gl_renderer_render_thread_stop();
    s_fg_on.store(0);
    if (gl_backend_get() != &GL_BACKEND || s_fg_newer < 0)
        return nullptr;
    return &s_fg_l[s_fg_newer];
}

void finish(void)
{
    s_fg_nbuf = 0;
    s_fg_replay_objects_only = 0;
    fg_history_free();
    gr_set_backend(GR_KIND_SOFTWARE);
    gl_renderer_shutdown();
}

void mark_outside(void)
{
    GL_BACKEND.fill_rect(400, 0, 16, 16, kMark);
    GL_BACKEND.fill_rect(600, 0, 16, 16, kMark);
    GL_BACKEND.fill_rect(704, 300, 16, 16, kMark);
}

void expect_outside_untouched(const std::vector<uint16_t>& v)
{
    for (const auto& [x, y] : {std::pair{400, 0}, {415, 15}, {600, 0}, {615, 15}, {704, 300}, {719, 315}})
        EXPECT_EQ(at(v, x, y), kMark) << x << "," << y;
}

// Over the background copy of the real frame the replay at t = 1 leaves every displayed pixel as
// the real frame had it; over a bare background it draws every pixel the frame's primitives drew,
// but not the opening fill. Copies, uploads and fills off the display are never replayed.
TEST(FgReplay, ReplayAtOneReproducesTheRealFrame)
{
    for (int scale : {1, 2}) {
        SCOPED_TRACE(scale);
        std::vector<uint16_t> real;
        const FgHistorySlot* s = record_frame(scale, &real);
        ASSERT_NE(s, nullptr);
        ASSERT_EQ(s->valid, 1);
        EXPECT_EQ(s->display[1], 0);
        EXPECT_EQ(s->prims.count, 3u);

        mark_outside();
        fg_replay(nullptr, s, 1.0, 0);
        std::vector<uint16_t> v = vram_now();
        int diff = 0;
        for (int y = 0; y < 240; ++y)
            for (int x = 0; x < 320; ++x)
                diff += at(v, x, y) != at(real, x, y);
        EXPECT_EQ(diff, 0);
        expect_outside_untouched(v);

        GL_BACKEND.fill_rect(0, 0, 320, 240, kBare);
        mark_outside();
        fg_replay(nullptr, s, 1.0, 0);
        v = vram_now();
        int drawn = 0, wrong = 0;
        for (int y = 0; y < 240; ++y)
            for (int x = 0; x < 320; ++x) {
                const uint16_t want = at(real, x, y) == kBack ? kBare : at(real, x, y);
                drawn += want != kBare;
                wrong += at(v, x, y) != want;
            }
        EXPECT_GT(drawn, 20000);
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(at(v, 100, 100), kLate);
        expect_outside_untouched(v);
        finish();
    }
}

// Objects only: nothing but moving HUD pieces and objects is drawn; with every triangle marked as
// a HUD piece the triangles come back and the rectangle and fills stay away.
TEST(FgReplay, ObjectsOnlyDrawsOnlyTheMarkedTriangles)
{
    std::vector<uint16_t> real;
    const FgHistorySlot* s = record_frame(1, &real);
    ASSERT_NE(s, nullptr);
    s_fg_replay_objects_only = 1;
    GL_BACKEND.fill_rect(0, 0, 320, 240, kBare);
    fg_replay(s, s, 1.0, 0);
    std::vector<uint16_t> v = vram_now();
    int other = 0;
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x)
            other += at(v, x, y) != kBare;
    EXPECT_EQ(other, 0);

    std::vector<uint8_t> needles(s->prims.count, 1);
    s_rp_needle = needles.data();
    s_rp_needle_n = int64_t(needles.size());
    fg_replay(s, s, 1.0, 0);
    s_rp_needle = nullptr;
    s_rp_needle_n = 0;
    v = vram_now();
    EXPECT_EQ(at(v, 60, 40), at(real, 60, 40));    // flat triangle
    EXPECT_EQ(at(v, 230, 60), at(real, 230, 60));  // gouraud triangle
    EXPECT_EQ(at(v, 60, 180), at(real, 60, 180));  // textured triangle
    EXPECT_EQ(at(v, 270, 195), kBare);             // the rectangle
    EXPECT_EQ(at(v, 100, 100), kBare);             // the late fill
    finish();
}

}  // namespace
