// The renderer probe on a real X display (Xvfb) with Mesa's software rasteriser: a low tier, never
// a failure, and the host's own GL state left as it was.
#include "config/quality.h"

#include "gl_window.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

TEST(QualityGlProbe, LlvmpipeIsALowTierAndTheCurrentContextSurvives)
{
    SDL_Window* window = gl_test_window();
    ASSERT_NE(window, nullptr);
    SDL_GLContext own = SDL_GL_CreateContext(window);
    ASSERT_NE(own, nullptr);
    ASSERT_EQ(SDL_GL_MakeCurrent(window, own), 0);
    int minor_before = -1;
    SDL_GL_GetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, &minor_before);

    char name[128];
    ASSERT_EQ(quality_gl_probe(name, sizeof name), 1) << SDL_GetError();
    EXPECT_NE(std::string(name).find("llvmpipe"), std::string::npos) << name;
    EXPECT_EQ(SDL_GL_GetCurrentContext(), own);
    EXPECT_EQ(SDL_GL_GetCurrentWindow(), window);
    int after = -1;
    SDL_GL_GetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, &after);
    EXPECT_EQ(after, minor_before);  // the probe's 3.2 request does not leak into the host's next window
    EXPECT_NE(SDL_WasInit(SDL_INIT_VIDEO), 0u);

    // The whole decision with the real probe: recorded, because the driver named the GPU.
    PsxHostInfo host;
    psx_quality_probe_host(&host);
    host.cpu_threads = 16;
    host.ram_mb = 32768;
    const unsigned low_high = (1u << 0) | (1u << 2);
    const psxq::Decision d =
        psxq::decide(low_high, VelmoraV4::UserSettings{}, host, nullptr, false, quality_gl_probe, false);
    EXPECT_TRUE(d.gl_renderer);
    EXPECT_TRUE(d.save);
    EXPECT_EQ(d.detected, 0);
    EXPECT_EQ(d.preset, 0);
    EXPECT_EQ(d.classification, "software rendering: Low");
    EXPECT_EQ(SDL_GL_GetCurrentContext(), own);

    SDL_GL_MakeCurrent(window, nullptr);
    SDL_GL_DeleteContext(own);
}

TEST(QualityGlProbe, BringsVideoUpForItselfAndDownAgain)
{
    // The helper starts the display; then video is taken down as a host that has not opened it yet.
    ASSERT_NE(gl_test_plain_window(), nullptr);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    ASSERT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);

    char name[128] = "stale";
    EXPECT_EQ(psx_quality_probe_gl_renderer(name, sizeof name), 0);  // video is down
    EXPECT_STREQ(name, "");
    EXPECT_EQ(psx_quality_probe_gl_renderer(nullptr, 16), 0);

    // An X server busy with a whole parallel test run may turn a new connection away for a moment
    // ("x11 not available"): the probe then answers 0 as it should, and the bring-up is tried again.
    int probed = 0;
    for (int attempt = 0; attempt < 5 && probed != 1; ++attempt) {
        if (attempt)
            SDL_Delay(200);
        probed = quality_gl_probe(name, sizeof name);
        EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);
    }
    ASSERT_EQ(probed, 1) << SDL_GetError();
    EXPECT_NE(std::string(name).find("llvmpipe"), std::string::npos) << name;

    // Forced dummy or off-screen video: no probe at all.
    for (const char* driver : {"dummy", "offscreen"}) {
        setenv("SDL_VIDEODRIVER", driver, 1);
        std::snprintf(name, sizeof name, "stale");
        EXPECT_EQ(quality_gl_probe(name, sizeof name), 0) << driver;
        EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u) << driver;
    }
    unsetenv("SDL_VIDEODRIVER");
}

}  // namespace
