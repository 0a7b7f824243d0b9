// Temporal frame blending on a real window: captures, the pictures of one guest interval and
// their crossfade values (read back from a screenshot burst), repeats, hold mode and geometry
// changes. The burst size is read once per process, so these tests have an executable of their own.
#include "gl_present_support.h"

#include <SDL.h>

namespace {

struct Diag {
    uint32_t enabled = 0, suspended = 0;
    int32_t valid = 0, source = 0, cadence = 0;
    double host = 0, target = 0;
    uint64_t swaps = 0, captures = 0, duplicates = 0;
};

Diag diag(void)
{
    Diag d;
    gl_renderer_interpolation_diag(&d.enabled, &d.suspended, &d.valid, &d.host, &d.target, &d.swaps);
    gl_renderer_interpolation_source_diag(&d.source, &d.cadence, &d.captures, &d.duplicates);
    return d;
}

std::string quiet_set(int enable, double host, double target, double source, int blend)
{
    testing::internal::CaptureStdout();
    gl_renderer_set_interpolation(enable, host, target, source, blend);
    return testing::internal::GetCapturedStdout();
}

class GlInterp : public testing::Test {
protected:
    void SetUp() override
    {
        setenv("PSX_PRESENT_SHOT_BURST", "4", 1);
        ASSERT_TRUE(start(1, 320, 240));
    }
    void TearDown() override
    {
        quiet_set(0, 60, 0, 60, 0);
        gl_renderer_set_interpolation_source(0);
        gl_renderer_shutdown();
    }
    // Fills the displayed area with one colour and presents it.
    static void frame(uint16_t colour, int w = 320)
    {
        glb_fill_rect(0, 0, 320, 240, colour);
        gl_renderer_present_vram(0, 0, w, 240, 0, 1);
    }
    // More than four intervals without a guest frame: the next interval starts afresh at its begin
    // instead of continuing (and catching up after) a late one on a loaded machine.
    static void restart_interval(void) { SDL_Delay(250); }
    // The centre pixel of the four pictures of the burst named base.
    static std::vector<int> burst_centres(const fs::path& base)
    {
        std::vector<int> v;
        for (int m = 0; m < 4; ++m) {
            const fs::path f = base.string() + "_0" + std::to_string(m) + "_r_f0.png";
            if (!fs::exists(f)) {
                ADD_FAILURE() << f;
                continue;
            }
            const Image im = load_png(f);
            v.push_back(im.at(im.w / 2, im.h / 2)[0]);
        }
        return v;
    }
};

TEST_F(GlInterp, ThirtyToOneTwentyCrossfadesOverFourSwaps)
{
    EXPECT_NE(quiet_set(1, 60, 120, 30, 0).find("velmora: GL temporal frame blending enabled: 120.0 presents/s from "
                                                "30.000 guest frames/s on the render thread (linear blend; no "
                                                "motion vectors)"),
              std::string::npos);
    ASSERT_EQ(diag().enabled, 1u);
    frame(0x0000);
    EXPECT_EQ(diag().valid, 1);
    // The first blends build the program's code: the intervals after them run on time.
    frame(0x0000);
    frame(0x0000);
    // A picture shown late carries the factor of the moment it is shown, so on a loaded machine an
    // interval may miss the exact values; a fault misses them every time.
    std::string report;
    for (int attempt = 0; attempt < 6; ++attempt) {
        frame(0x0000);
        const uint64_t swaps = diag().swaps;
        TempDir dir;
        restart_interval();
        present_shot_request((dir.path / "x").c_str());
        frame(0x7FFF);
        const Diag d = diag();
        EXPECT_EQ(d.valid, 2);
        EXPECT_EQ(d.swaps - swaps, 4u) << "one guest interval at 30 Hz is four swaps at 120 Hz";
        int last = -1;
        shots_done(&last);
        EXPECT_EQ(last, 1);
        const std::vector<int> c = burst_centres(dir.path / "x");
        ASSERT_EQ(c.size(), 4u);
        // Full white is the surface's 31/31 (248 with accurate blending's k*8 scale): the last
        // picture shows it alone, the others a quarter, a half and three quarters of it over black.
        const double white = c[3];
        EXPECT_GE(white, 240);
        bool exact = true;
        report += "attempt " + std::to_string(attempt) + ":";
        for (int m = 0; m < 3; ++m) {
            exact = exact && std::fabs(c[size_t(m)] - white * (m + 1) / 4.0) <= 1.0;
            EXPECT_GE(c[size_t(m)], white * (m + 1) / 4.0 - 1.0) << "never shown early";
            report += " " + std::to_string(c[size_t(m)]);
        }
        report += " " + std::to_string(c[3]) + "\n";
        if (exact)
            return;
    }
    ADD_FAILURE() << "no interval showed the crossfade values 1/4, 1/2, 3/4 of white:\n" << report;
}

TEST_F(GlInterp, HoldModeShowsTheNewestCapture)
{
    EXPECT_NE(quiet_set(1, 60, 120, 30, 2).find("(hold, in-between frames from render passes; no motion vectors)"),
              std::string::npos);
    frame(0x0000);
    frame(0x0000);
    frame(0x0000);
    TempDir dir;
    present_shot_request((dir.path / "h").c_str());
    frame(0x7FFF);
    int last = -1;
    shots_done(&last);
    const std::vector<int> c = burst_centres(dir.path / "h");
    ASSERT_EQ(c.size(), 4u);
    for (int v : c) {
        EXPECT_EQ(v, c[0]);
        EXPECT_GE(v, 240);
    }
    // The held native frame is what a repeat shows.
    ASSERT_EQ(gl_renderer_present_hold_last(), 1);
}

TEST_F(GlInterp, FlipAwareSourceCountsRepeatsAndGeometryDropsCaptures)
{
    quiet_set(1, 60, 240, 60, 1);
    testing::internal::CaptureStdout();
    gl_renderer_set_interpolation_source(1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("follows guest frame flips"), std::string::npos);
    // Alternating frames; the first intervals also build the blend program's code.
    for (int i = 0; i < 2; ++i) {
        frame(0x001F);
        frame(0x03E0);
    }
    Diag d = diag();
    EXPECT_EQ(d.cadence, 1);
    EXPECT_EQ(d.valid, 2);
    const uint64_t captures = d.captures, swaps = d.swaps;
    // The same picture again: a repeat, counted and not copied, yet the interval is shown.
    restart_interval();
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    d = diag();
    EXPECT_EQ(d.duplicates, 1u);
    EXPECT_EQ(d.captures, captures);
    EXPECT_EQ(d.swaps - swaps, 4u);
    // Another display width is another capture geometry: both captures go, the new one is first.
    frame(0x7C00, 256);
    d = diag();
    EXPECT_EQ(d.valid, 1);
    EXPECT_EQ(d.captures, captures + 1);
}

TEST_F(GlInterp, BadRatesTurnBlendingOffAndAreNotTaken)
{
    struct Case {
        double host, target, source;
    };
    const Case cases[] = {{60, 0, 0.5}, {60, 0, 1001}, {60, 2000, 60}, {60, std::nan(""), 0}, {0, 0, 0}};
    for (const Case& c : cases) {
        const std::string out = quiet_set(1, c.host, c.target, c.source, 0);
        EXPECT_NE(out.find("velmora: GL temporal frame blending disabled (host"), std::string::npos) << out;
        EXPECT_EQ(diag().enabled, 0u);
        EXPECT_EQ(diag().target, 0.0);
        EXPECT_EQ(gl_renderer_interpolation_owns_cadence(), 0);
    }
    // Host 60 with target 0 takes the host rate; a source above it raises the target.
    quiet_set(1, 60, 0, 50, 0);
    EXPECT_EQ(diag().target, 60.0);
    quiet_set(1, 60, 0, 75, 0);
    EXPECT_EQ(diag().target, 75.0);
    EXPECT_EQ(gl_renderer_interpolation_owns_cadence(), 1);
    gl_renderer_set_interpolation_suspended(1);
    EXPECT_EQ(gl_renderer_interpolation_owns_cadence(), 0);
    const uint64_t swaps = diag().swaps;
    frame(0x7FFF);  // suspended: presented normally
    EXPECT_EQ(diag().valid, 0);
    EXPECT_EQ(diag().swaps, swaps);
    gl_renderer_set_interpolation_suspended(0);
    gl_renderer_present_vram(0, 0, 0, 240, 0, 1);  // no area: not taken
    EXPECT_EQ(diag().valid, 0);

    EXPECT_EQ(gl_renderer_set_ws_ablate(3), 3u);
    EXPECT_EQ(gl_renderer_set_ws_ablate(4), 0u);
    EXPECT_EQ(gl_renderer_get_ws_ablate(), 0u);
    EXPECT_EQ(gl_renderer_pass_dump_arm("", 3), 0);
    EXPECT_EQ(gl_renderer_pass_dump_arm("/tmp", 3), 3);
    EXPECT_EQ(gl_renderer_pass_dump_arm("/tmp", 0), 0);
}

}  // namespace
