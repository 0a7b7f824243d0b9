// Stale-stencil repair of the native-wide surfaces, built twice: with the default per-flush repair
// and with PSX_GL_WIDE_STENCIL_FULL=1 (whole-surface rebuilds only at mask-check time).
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "gl_window.h"
#include "psx/gl_renderer.h"
#include "psx/gl_renderer_test.h"
#include "psx/sw_renderer.h"

namespace {

#ifdef VELMORA_WIDE_STENCIL_FULL
constexpr bool kFull = true;
#else
constexpr bool kFull = false;
#endif
// The switch is read once: set it before anything draws.
const bool g_env = [] {
    if (kFull)
        setenv("PSX_GL_WIDE_STENCIL_FULL", "1", 1);
    else
        unsetenv("PSX_GL_WIDE_STENCIL_FULL");
    return true;
}();

std::vector<uint16_t> g_cpu(1024 * 512);

struct Stale {
    int has, x0, y0, x1, y1;
};
Stale stale(int slot)
{
    Stale s{};
    s.has = gl_test_wide_stale_rect(slot, &s.x0, &s.y0, &s.x1, &s.y1);
    return s;
}
uint64_t rebuilds(void)
{
    uint64_t r = 0;
    gl_test_wide_stats(nullptr, &r, nullptr, nullptr);
    return r;
}

TEST(GlWideStencil, RepairFollowsTheFullSurfaceSwitch)
{
    ASSERT_TRUE(g_env);
    ASSERT_NE(gl_test_window(), nullptr);
    glb_set_scale(2);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(gl_renderer_init_context(gl_test_window()));
    testing::internal::GetCapturedStdout();
    glb_init(g_cpu.data());
    sw_set_draw_area(0, 0, 1023, 511);
    gl_renderer_flush_cpu_uploads();
    gl_renderer_set_wide_fast(0);
    glb_wide_configure(400, 40);
    ASSERT_NE(glb_wide_set_target(0), nullptr);

    // A draw across the left margin and the centre with the mask check off leaves [8, 73).
    glb_draw_flat_rect(-30, 0, 60, 20, 0x001F);
    gl_test_finish();
    Stale s = stale(0);
    ASSERT_EQ(s.has, 1);
    EXPECT_EQ(s.x0, 8);
    EXPECT_EQ(s.x1, 73);

    // The next flush with the mask check on repairs it first, unless whole surfaces are rebuilt
    // at mask-check time only.
    glb_set_mask_bits(0, 1);
    const uint64_t r0 = rebuilds();
    glb_draw_flat_rect(-40, 30, 10, 10, 0x03E0);
    gl_test_finish();
    EXPECT_EQ(stale(0).has, kFull ? 1 : 0);
    EXPECT_EQ(rebuilds() - r0, kFull ? 0u : 1u);

    // A mask-check rebuild under the fast path: margins only with the centre deferred, or the
    // whole surface.
    glb_set_mask_bits(0, 0);
    gl_renderer_set_wide_fast(1);
    glb_draw_flat_rect(-30, 0, 60, 20, 0x001F);
    glb_draw_textured_triangle(100, 100, 0, 0, 140, 100, 16, 0, 100, 140, 0, 16, 0, 480, 8 | 2 << 7);
    gl_test_finish();
    const uint64_t r1 = rebuilds();
    glb_set_mask_bits(0, 1);
    s = stale(0);
    if (kFull) {
        EXPECT_EQ(s.has, 0);
        EXPECT_EQ(rebuilds() - r1, 1u);
    } else {
        ASSERT_EQ(s.has, 1);
        EXPECT_EQ(s.x0, 40);
        EXPECT_EQ(s.x1, 73);
        EXPECT_EQ(rebuilds() - r1, 1u);
    }
    glb_set_mask_bits(0, 0);
    glb_wide_configure(0, 0);
    gl_renderer_shutdown();
    glb_set_scale(1);
}

}  // namespace
