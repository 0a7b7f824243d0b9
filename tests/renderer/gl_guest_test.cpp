// A guest program draws its scene through the OpenGL backend: the guest's VRAM (the CPU copy) is the
// software rasteriser's picture to the pixel, and so is what the guest's own GPUREAD sees; GL's own
// 1x picture equals it exactly in its fills, flat and sprite regions and stays within the edge band
// elsewhere.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "config/ps1_exe.h"
#include "core_session.h"
#include "gl_window.h"
#include "psx/gl_renderer.h"
#include "psx/gpu.h"
#include "psx/gr_backend.h"
#include "psx/memory.h"

namespace {

using Vram = std::vector<uint16_t>;

struct GuestRun {
    Vram vram;
    Vram drawn;  // GL's own 1x picture (empty for the software backend)
    uint32_t readback = 0;
};

GuestRun run_scene(int backend)
{
    GuestRun r;
    std::string error;
    const auto exe = Velmora::PS1ExeParser::parse_file(std::string(VELMORA_FIXTURE_DIR) + "/gpu_scene.exe", error);
    if (!exe) {
        ADD_FAILURE() << error;
        return r;
    }
    gr_set_backend(backend);
    static CPUState ctx;
    velmora::tools::core_session_reset(&ctx, {});
    if (!velmora::tools::core_session_load_exe(&ctx, *exe, error)) {
        ADD_FAILURE() << error;
        return r;
    }
    velmora::tools::core_session_set_cycle_budget(20'000'000);
    velmora::tools::core_session_run(&ctx);
    velmora::tools::core_session_set_cycle_budget(0);
    EXPECT_EQ(psx_peek_word(0x1F800000, &r.readback), 1);
    gl_renderer_sync_cpu();
    r.vram.assign(gpu_get_vram_ptr(), gpu_get_vram_ptr() + 1024 * 512);
    if (backend == GR_KIND_OPENGL) {
        r.drawn.resize(1024 * 512);
        EXPECT_EQ(gl_renderer_fbo_peek(0, 0, 1024, 512, r.drawn.data()), 1);
    }
    gr_set_backend(GR_KIND_SOFTWARE);
    return r;
}

TEST(GlGuest, SceneProgramKeepsTheSoftwareVramUnderOpenGlWhichDrawsItsOwnPicture)
{
    ASSERT_NE(gl_test_window(), nullptr) << "no display or GL visual for the GL tests";
    testing::internal::CaptureStdout();
    ASSERT_EQ(gl_renderer_init_context(gl_test_window()), 1);
    testing::internal::GetCapturedStdout();
    const GuestRun gl = run_scene(GR_KIND_OPENGL);
    gl_renderer_shutdown();
    const GuestRun sw = run_scene(GR_KIND_SOFTWARE);
    ASSERT_EQ(gl.vram.size(), sw.vram.size());
    EXPECT_TRUE(gl.vram == sw.vram) << "the guest's VRAM follows the software rasteriser";
    ASSERT_EQ(gl.drawn.size(), sw.vram.size());

    EXPECT_EQ(gl.readback, 0x03E003E0u) << "GPUREAD of the flat quad";
    EXPECT_EQ(gl.readback, sw.readback);
    // Regions that must be exact: the fills, the flat quad and rectangles, the sprites, the
    // uploaded texture and palette.
    const struct {
        int x, y, w, h;
    } exact[] = {{60, 10, 40, 30},  {230, 10, 30, 20}, {230, 40, 8, 8},   {250, 40, 16, 16}, {176, 120, 32, 16},
                 {10, 110, 8, 8},   {30, 110, 16, 16}, {270, 10, 16, 16}, {512, 0, 4, 16},   {0, 480, 16, 1},
                 {320, 0, 200, 240}, {0, 240, 320, 200}};
    for (const auto& r : exact)
        for (int y = r.y; y < r.y + r.h; ++y)
            for (int x = r.x; x < r.x + r.w; ++x)
                ASSERT_EQ(gl.drawn[size_t(y) * 1024 + size_t(x)], sw.vram[size_t(y) * 1024 + size_t(x)])
                    << x << "," << y;
    // Elsewhere only triangles and lines may differ (edges, interpolated colours and texture
    // coordinates), never outside their boxes.
    const struct {
        int x0, y0, x1, y1;
    } loose[] = {{10, 10, 50, 50},    {110, 10, 150, 50},  {160, 10, 200, 50},   {10, 60, 40, 90},
                 {60, 60, 76, 76},    {90, 60, 122, 92},   {130, 60, 170, 100},  {180, 60, 220, 100},
                 {10, 200, 300, 200}, {10, 210, 300, 230}, {240, 110, 300, 150}, {50, 120, 150, 170}};
    int diff = 0;
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 1024; ++x) {
            if (gl.drawn[size_t(y) * 1024 + size_t(x)] == sw.vram[size_t(y) * 1024 + size_t(x)])
                continue;
            ++diff;
            bool inside = false;
            for (const auto& b : loose)
                inside = inside || (x >= b.x0 - 2 && x <= b.x1 + 2 && y >= b.y0 - 2 && y <= b.y1 + 2);
            ASSERT_TRUE(inside) << "stray difference at " << x << "," << y;
        }
    EXPECT_GT(diff, 0) << "GL drew the picture, not the software rasteriser";
}

}  // namespace
