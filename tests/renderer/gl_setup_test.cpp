// Context set-up on a real window: the scale decision with its messages, surface retries, the
// software fall-back and tear-down.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "gl_scale.h"
#include "gl_window.h"
#include "psx/gl_renderer.h"
#include "psx/gl_renderer_test.h"

namespace {

// A null member means that variable is unset for the run, so `{}` asks for the defaults, while an
// empty string would still be a set variable.
struct Env {
    const char* max_dim;
    const char* budget;
    const char* hires;
};

void set_or_unset(const char* name, const char* value)
{
    // Null has to remove the variable rather than store an empty text, because the environment
    // belongs to the whole process and a value from an earlier row would otherwise stay in force.
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

// Runs one set-up at the request under the given variables; returns its result and standard output.
int init_at(int request, Env env, std::string* out)
{
    set_or_unset("PSX_GL_MAX_DIM", env.max_dim);
    set_or_unset("PSX_GL_VRAM_BUDGET_MB", env.budget);
    set_or_unset("PSX_GL_HIRES_WINDOW", env.hires);
    // The variables and the requested scale must both be in place before the set-up call, which
    // takes its decision from them. The request is written again on each run because set-up stores
    // the scale it settled on over it.
    glb_set_scale(request);
    testing::internal::CaptureStdout();
    const int ok = gl_renderer_init_context(gl_test_window());
    std::fflush(stdout);
    *out = testing::internal::GetCapturedStdout();
    // Clearing the three variables keeps one row's limits out of the next set-up in this process,
    // including the set-ups other tests make.
    set_or_unset("PSX_GL_MAX_DIM", nullptr);
    set_or_unset("PSX_GL_VRAM_BUDGET_MB", nullptr);
    set_or_unset("PSX_GL_HIRES_WINDOW", nullptr);
    return ok;
}

// Tests on this fixture need a window with OpenGL. The decision tests above the table use plain
// TEST instead, so they still run where no display exists.
class GlSetup : public testing::Test {
protected:
    void SetUp() override { ASSERT_NE(gl_test_window(), nullptr) << "no display or GL visual for the GL tests"; }
    void TearDown() override
    {
        // This also runs when SetUp fails. The context goes first, then both failure hooks are
        // lifted: tests here end with a surface limit of 0 or a hidden entry point still set, and
        // the next set-up would inherit them.
        gl_renderer_shutdown();
        gl_test_fail_surfaces_above(-1);
        gl_test_hide_entry_point(nullptr);
        glb_set_scale(1);
    }
};

TEST(GlScaleDecision, BudgetParserStopsAboveTheCapAndRejectsLeftovers)
{
    constexpr uint64_t MiB = 1ull << 20, kDefault = 2048 * MiB;
    // The long numbers fit a parser that stops once the value passes 16777216 and refuses whatever
    // text is left. 16777217 ends exactly there and counts, while 167772170 still has a 0 left
    // over and gives the default. Stopping early also keeps the 21-digit row from overflowing. A
    // plain 0 is a real value, distinct from unset.
    const struct {
        const char* text;
        uint64_t bytes;
    } cases[] = {
        {nullptr, kDefault},          {"", kDefault},           {"0", 0},
        {"512", 512 * MiB},           {"00064", 64 * MiB},      {"512M", kDefault},
        {" 512", kDefault},           {"-1", kDefault},         {"16777216", 16777216 * MiB},
        {"16777217", 16777217 * MiB}, {"167772170", kDefault},  {"99999999", 99999999 * MiB},
        {"999999999999999999999", kDefault},
    };
    for (const auto& c : cases)
        EXPECT_EQ(gl_parse_vram_budget(c.text), c.bytes) << (c.text ? c.text : "(unset)");
}

TEST(GlScaleDecision, MaxDimOnlyLowersThePositiveLimit)
{
    EXPECT_EQ(gl_apply_max_dim(16384, nullptr), 16384);
    EXPECT_EQ(gl_apply_max_dim(16384, "4096"), 4096);
    EXPECT_EQ(gl_apply_max_dim(16384, "32768"), 16384);
    EXPECT_EQ(gl_apply_max_dim(16384, "0"), 16384);
    EXPECT_EQ(gl_apply_max_dim(16384, "-5"), 16384);
    // A limit of 0 stands for no known limit, so here the variable supplies the value instead of
    // lowering one.
    EXPECT_EQ(gl_apply_max_dim(0, "99999"), 99999);
}

TEST(GlScaleDecision, SearchRejectsByLimitAndBudgetThenDecidesTheWindow)
{
    constexpr uint64_t MiB = 1ull << 20;
    // The budget rows agree with a surface cost of 4 MiB times n squared: 11x takes 484 MiB and
    // 12x takes 576, so 512 MiB stops at 11; 22x takes 1936 and 23x takes 2116, so 2048 MiB stops
    // at 22. The limit rows compare 1024 times n with the texture limit. A budget of 0 rejects
    // nothing.
    const struct {
        int request, limit;
        uint64_t budget;
        const char* hires;
        // The reason is a set of bits: 1 for the texture limit, 2 for the budget, 4 for a request
        // above 32. They gather over the rejected scales, so 32x at limit 16384 without the window
        // gives 3. With the window in use the reason is 0, or 1 where 40 was cut to 32. The window
        // scale is the request capped at 32, and 0 for a request of 1.
        int n, reason, window, use_window;
    } cases[] = {
        {1, 16384, 2048 * MiB, nullptr, 1, 0, 0, 0},
        {4, 16384, 2048 * MiB, nullptr, 4, 0, 4, 0},
        {16, 16384, 512 * MiB, "0", 11, 2, 16, 0},
        {32, 16384, 2048 * MiB, nullptr, 16, 0, 32, 1},
        {32, 16384, 2048 * MiB, "0", 16, 3, 32, 0},
        {32, 32768, 2048 * MiB, "0", 22, 2, 32, 0},
        {40, 16384, 2048 * MiB, "0", 16, 7, 32, 0},
        {40, 16384, 2048 * MiB, nullptr, 16, 1, 32, 1},
        {8, 4096, 2048 * MiB, nullptr, 4, 0, 8, 1},
        {8, 4096, 2048 * MiB, "0", 4, 1, 8, 0},
        {32, 16384, 0, "0", 16, 1, 32, 0},
        // Forced: the window engages even where the full surface fits; other values only allow it.
        {2, 16384, 2048 * MiB, "1", 2, 0, 2, 1},
        {2, 16384, 2048 * MiB, "yes", 2, 0, 2, 0},
        {1, 16384, 2048 * MiB, "1", 1, 0, 0, 0},
    };
    for (const auto& c : cases) {
        const GlScaleDecision d = gl_decide_scale(c.request, c.limit, c.budget, c.hires);
        const std::string what = std::to_string(c.request) + "x limit " + std::to_string(c.limit);
        EXPECT_EQ(d.n, c.n) << what;
        EXPECT_EQ(d.reason, c.reason) << what;
        EXPECT_EQ(d.window, c.window) << what;
        EXPECT_EQ(d.use_window, c.use_window) << what;
    }
    // The result can exceed what the full surface reaches, since the window counts too: limit 4096
    // holds VRAM only at 4x, yet the answer is 8.
    EXPECT_EQ(gl_max_scale_for(16384, 2048 * MiB), 32);
    EXPECT_EQ(gl_max_scale_for(4096, 2048 * MiB), 8);
    EXPECT_EQ(gl_max_scale_for(0, 64 * MiB), 4);
}

// Surfaces stay small except in the one row that must allocate the 16x surface.
TEST_F(GlSetup, ScaleTableOnLlvmpipe)
{
    const struct {
        int request;
        Env env;
        // A windowed row keeps the surface at 1x and 1024 wide while out_scale carries the
        // window's scale; in the other rows out_scale and hr_scale agree. The 16384 in max_dim is
        // what this driver must report, so a driver with another limit fails the table.
        int out_scale, hr_scale, fbo_w, windowed, reason, max_dim;
        const char* message;  // null: neither a clamp nor a window line
    } rows[] = {
        {1, {}, 1, 1, 1024, 0, 0, 16384, nullptr},
        {4, {}, 4, 4, 4096, 0, 0, 16384, nullptr},
        {16, {nullptr, "64", "0"}, 4, 4, 4096, 0, 2, 16384,
         "velmora: GL internal scale 16x clamped to 4x (memory budget ; GPU max texture 16384, budget 64 MiB)\n"},
        {32, {}, 32, 1, 1024, 1, 0, 16384,
         "velmora: GL internal scale 32x: the full-VRAM surface stops at 16x here (GPU max texture 16384, budget "
         "2048 MiB); keeping VRAM at 1x and the displayed area at 32x (high-resolution window)\n"},
        {32, {nullptr, nullptr, "0"}, 16, 16, 16384, 0, 3, 16384,
         "velmora: GL internal scale 32x clamped to 16x (texture limit memory budget ; GPU max texture 16384, "
         "budget 2048 MiB)\n"},
        {40, {}, 32, 1, 1024, 1, 1, 16384,
         "velmora: GL internal scale 40x: the full-VRAM surface stops at 16x here (GPU max texture 16384, budget "
         "2048 MiB); keeping VRAM at 1x and the displayed area at 32x (high-resolution window)\n"},
        {40, {"4096", nullptr, "0"}, 4, 4, 4096, 0, 7, 4096,
         "velmora: GL internal scale 40x clamped to 4x (texture limit memory budget ceiling ; GPU max texture "
         "4096, budget 2048 MiB)\n"},
        {8, {"4096", nullptr, nullptr}, 8, 1, 1024, 1, 0, 4096,
         "velmora: GL internal scale 8x: the full-VRAM surface stops at 4x here (GPU max texture 4096, budget 2048 "
         "MiB); keeping VRAM at 1x and the displayed area at 8x (high-resolution window)\n"},
        {8, {"4096", "not a number", "0"}, 4, 4, 4096, 0, 1, 4096,
         "velmora: GL internal scale 8x clamped to 4x (texture limit ; GPU max texture 4096, budget 2048 MiB)\n"},
        {2, {"99999", "0", "1"}, 2, 1, 1024, 1, 0, 16384,
         "velmora: GL internal scale 2x: the full-VRAM surface stops at 2x here (GPU max texture 16384, budget 0 "
         "MiB); keeping VRAM at 1x and the displayed area at 2x (high-resolution window)\n"},
    };
    for (const auto& r : rows) {
        std::string out;
        SCOPED_TRACE("request " + std::to_string(r.request));
        ASSERT_EQ(init_at(r.request, r.env, &out), 1) << out;
        GlScaleInfo info;
        EXPECT_EQ(gl_renderer_scale_info(&info), 1);
        EXPECT_EQ(info.req_scale, r.request);
        EXPECT_EQ(info.out_scale, r.out_scale);
        EXPECT_EQ(info.hr_scale, r.hr_scale);
        EXPECT_EQ(info.fbo_w, r.fbo_w);
        // VRAM is 1024 by 512, so the surface is half as high as wide at whatever scale.
        EXPECT_EQ(info.fbo_h, r.fbo_w / 2);
        EXPECT_EQ(info.windowed, r.windowed);
        EXPECT_EQ(info.gl_clamp_reason, r.reason);
        EXPECT_EQ(info.gl_max_dim, r.max_dim);
        // Zero retries shows the scale came from the decision made beforehand and not from an
        // allocation that failed.
        EXPECT_EQ(info.gl_alloc_retries, 0);
        EXPECT_EQ(glb_scale(), r.out_scale);
        EXPECT_NE(out.find("velmora: OpenGL context created ("), std::string::npos) << out;
        EXPECT_NE(out.find("llvmpipe"), std::string::npos) << out;
        if (r.message) {
            EXPECT_NE(out.find(r.message), std::string::npos) << out;
        } else {
            EXPECT_EQ(out.find("clamped"), std::string::npos) << out;
            EXPECT_EQ(out.find("high-resolution window"), std::string::npos) << out;
        }
        // Both lines are searched as one string, so they must appear next to each other and in
        // this order.
        const std::string ready = "velmora: GL GPU pipeline ready (internal scale " + std::to_string(r.out_scale) +
                                  "x" + (r.windowed ? " windowed" : "") +
                                  ", mask-bit stencil, texture window, GPU copy/upload)\n"
                                  "velmora: GL textured batching = LLE\n";
        EXPECT_NE(out.find(ready), std::string::npos) << out;
        gl_renderer_shutdown();
    }
    // The struct is left uninitialised on purpose of the check: after shutdown the query returns 0
    // and must still write zeros into it.
    GlScaleInfo info;
    EXPECT_EQ(gl_renderer_scale_info(&info), 0);
    EXPECT_EQ(info.out_scale, 0);
    EXPECT_EQ(info.fbo_w, 0);
    EXPECT_EQ(info.hr_scale, 0);
    EXPECT_EQ(gl_renderer_scale_info(nullptr), 0);
}

TEST_F(GlSetup, SurfaceFailuresRetryOneScaleLowerThenFallBack)
{
    std::string out;
    // Surfaces above 1x now fail, so a request of 3 tries 3x and 2x, logs both, and succeeds at 1x
    // with two retries counted.
    gl_test_fail_surfaces_above(1);
    ASSERT_EQ(init_at(3, {}, &out), 1) << out;
    EXPECT_NE(out.find("velmora: GL hr surface 3072x1536 (3x) failed to allocate; retrying at 2x\n"
                       "velmora: GL hr surface 2048x1024 (2x) failed to allocate; retrying at 1x\n"),
              std::string::npos)
        << out;
    GlScaleInfo info;
    ASSERT_EQ(gl_renderer_scale_info(&info), 1);
    EXPECT_EQ(info.out_scale, 1);
    EXPECT_EQ(info.fbo_w, 1024);
    EXPECT_EQ(info.gl_alloc_retries, 2);
    gl_renderer_shutdown();

    // With 0 even the 1x surface fails. No lower scale remains, so the last retry line is followed
    // directly by the fall-back message, and the context must be gone as well.
    gl_test_fail_surfaces_above(0);
    EXPECT_EQ(init_at(3, {}, &out), 0);
    EXPECT_NE(out.find("retrying at 2x\n"), std::string::npos) << out;
    EXPECT_NE(out.find("retrying at 1x\nvelmora: GL pipeline init failed \u2014 falling back to software renderer\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(gl_renderer_scale_info(&info), 0);
    EXPECT_EQ(SDL_GL_GetCurrentContext(), nullptr);
}

TEST_F(GlSetup, MissingRequiredEntryPointFallsBackWithoutContext)
{
    std::string out;
    gl_test_hide_entry_point("glBindFragDataLocationIndexed");
    EXPECT_EQ(init_at(2, {}, &out), 0);
    EXPECT_NE(out.find("velmora: GL pipeline init failed \u2014 falling back to software renderer\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(SDL_GL_GetCurrentContext(), nullptr);
    GlScaleInfo info;
    EXPECT_EQ(gl_renderer_scale_info(&info), 0);
    // Drawing without a pipeline goes to the software rasteriser alone.
    static uint16_t vram[1024 * 512];
    // The array is static because it takes 1 MiB, which is large for a stack, and because it must
    // outlive a renderer that draws straight into it.
    glb_init(vram);
    glb_draw_flat_rect(0, 0, 4, 4, 0x1234);
    EXPECT_EQ(vram[3 * 1024 + 3], 0x1234);

    // A missing optional one only disables its feature.
    gl_test_hide_entry_point("glFenceSync");
    // The hook holds one name at a time, so hiding this one makes the required entry point from
    // the first half visible again.
    EXPECT_EQ(init_at(1, {}, &out), 1) << out;
}

TEST_F(GlSetup, WindowWithoutGlVisualLeavesNoContext)
{
    SDL_Window* plain = gl_test_plain_window();
    ASSERT_NE(plain, nullptr);
    testing::internal::CaptureStdout();
    EXPECT_EQ(gl_renderer_init_context(plain), 0);
    EXPECT_EQ(gl_renderer_init_context(nullptr), 0);
    std::fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    // Searching backwards from position 0 is a prefix test: the failure line must be the very
    // first output.
    EXPECT_EQ(out.rfind("velmora: GL context creation failed (", 0), 0u) << out;
    EXPECT_EQ(SDL_GL_GetCurrentContext(), nullptr);
    GlScaleInfo info;
    EXPECT_EQ(gl_renderer_scale_info(&info), 0);
}

TEST_F(GlSetup, InitAndShutdownTwiceAreHarmless)
{
    std::string out;
    // No shutdown stands between the two set-ups, so the second one has to replace a live context,
    // and the scale reported afterwards is its 1x.
    ASSERT_EQ(init_at(2, {}, &out), 1);
    ASSERT_EQ(init_at(1, {}, &out), 1);
    GlScaleInfo info;
    ASSERT_EQ(gl_renderer_scale_info(&info), 1);
    EXPECT_EQ(info.out_scale, 1);
    EXPECT_GE(info.window_px_w, 1);
    gl_renderer_shutdown();
    gl_renderer_shutdown();
    EXPECT_EQ(SDL_GL_GetCurrentContext(), nullptr);
    // The -1 values make sure the zeros checked below were written by the call.
    int dirty = -1, up[5] = {-1, -1, -1, -1, -1}, pack[5] = {-1, -1, -1, -1, -1};
    gl_renderer_diag(&dirty, up, pack);
    EXPECT_EQ(dirty, 0);
    EXPECT_EQ(up[0], 0);
    EXPECT_EQ(pack[0], 0);
}

}  // namespace
