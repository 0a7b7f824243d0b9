// Projection enhancements: aspect squeeze, field-of-view H, dome expansion, render pose, and the
// fov_scale configuration key.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "gte_test_util.h"
#include "psx/gte_projection.h"
#include "psx/gte_state.h"

namespace {

using namespace gte_test;
using namespace Velmora::GTE;

constexpr uint32_t kRtps = 0x01;

// Puts every projection setting back to its start-up value.
class GteProjectionTest : public ::testing::Test {
protected:
    // The settings are process-wide, so they are reset on both sides of a test: before, against
    // whatever ran earlier, and after, so that nothing leaks into other suites.
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset()
    {
        gte_set_display_aspect(0, 0);
        gte_set_fov_scale(1, 1);
        gte_ws_set_suppress(0);
        gte_ws_set_far_threshold(900);
        gte_ws_set_dome_expand(0, 0, 0);
        gte_ws_configure_dome_sites(nullptr, 0);
        gte_dome_probe(0, 4000);
        // Reading the depth statistics also clears them, so a read that discards the values serves
        // as the reset.
        gte_ws_get_sz_stats(nullptr, nullptr, nullptr, nullptr);
        const GteRenderPose zero{};
        gte_render_pose_set(&zero);
    }
    // Identity camera 1000 units ahead, H = 1000, screen centre (160, 120), vertex V0.
    static Gte camera(int16_t vx, int16_t vy, int16_t vz = 0)
    {
        // With the depth equal to H the quotient is 1.0, so a vertex coordinate appears on screen
        // as itself plus the centre: vx = 100 gives SX 260. A non-zero vz changes the depth and
        // breaks that shortcut.
        Gte g;
        g.identity_rotation();
        g.ctrl({{7, 1000}, {26, 1000}, {24, 160u << 16}, {25, 120u << 16}});
        g.data({{0, xy(vx, vy)}, {1, uint32_t(vz)}});
        return g;
    }
    // Returns only the adjusted X. Tests that check the factor itself call gte_ws_project_x
    // directly.
    static int64_t project(int64_t x, uint16_t sz3, bool native43 = false, bool sandbox = false)
    {
        GteXFactor f;
        return gte_ws_project_x(x, sz3, native43, sandbox, &f);
    }
};

TEST_F(GteProjectionTest, DisplayAspectSqueezesX)
{
    struct Case {
        int32_t w, h;
        int64_t x, squeezed;
    };
    // The factor is 4:3 over the display aspect: for 16:9 it is 36/48, so 1200 becomes 900. For
    // 21:9 it is 4/7, and 1200 * 4 / 7 = 685.7 becomes 685; the negative row would give -686 if
    // the division floored. A zero or negative side leaves X alone.
    const Case cases[] = {
        {16, 9, 1200, 900},  {4, 3, 1200, 1200}, {0, 9, 1200, 1200}, {16, -9, 1200, 1200},
        {21, 9, 1200, 685},  {21, 9, -1200, -685},  // 4:7, truncating towards zero
        {0x7FFFFFFF, 1, 3, 0},                      // huge widths do not overflow the factor
    };
    for (const Case& c : cases) {
        gte_set_display_aspect(c.w, c.h);
        EXPECT_EQ(project(c.x, 500), c.squeezed) << c.w << ":" << c.h;
        EXPECT_EQ(project(c.x, 500, true), c.x) << "native 4:3 frame";
    }
}

TEST_F(GteProjectionTest, SqueezeAppliesBeforeScreenOffset)
{
    // Only the camera-relative part is squeezed: 400 * 3 / 4 = 300, then the centre adds 160.
    // Squeezing the sum instead would give 420 and pull the picture off centre.
    gte_set_display_aspect(16, 9);
    Gte g = camera(400, 0);
    g.run(kRtps | kSf);
    EXPECT_EQ(g.d(14), xy(300 + 160, 120));
}

TEST_F(GteProjectionTest, FieldOfViewScalesH)
{
    struct Case {
        int32_t num, den;
        uint32_t h, hs;
    };
    // The result stays in 16 bits and a non-zero H does not drop to 0: 0x6000 * 3 = 0x12000
    // becomes 0xFFFF, and 1 at half scale stays 1, while H = 0 remains 0. The zero numerator means
    // 1:1, not the previous row's 1000/1333, which would give 750.
    const Case cases[] = {
        {1, 1, 1000, 1000}, {1, 2, 1, 1},         {1, 2, 1000, 500}, {2, 1, 0xFFFF, 0xFFFF},
        {2, 1, 0, 0},       {1000, 1333, 1000, 750}, {0, 5, 1000, 1000}, {3, 1, 0x6000, 0xFFFF},
    };
    for (const Case& c : cases) {
        gte_set_fov_scale(c.num, c.den);
        EXPECT_EQ(gte_h_scaled(c.h), c.hs) << c.num << "/" << c.den << " H " << c.h;
    }
    gte_set_fov_scale(1, 2);
    Gte g = camera(100, 0);
    g.run(kRtps | kSf);
    EXPECT_EQ(g.d(14), xy(50 + 160, 120));  // Hs 500: n = 0x8000
}

TEST_F(GteProjectionTest, NetplayKeepsHAndWarnsOnce)
{
    gte_set_fov_scale(1, 2);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(gte_h_scaled_with(1000, true), 1000u);
    EXPECT_EQ(gte_h_scaled_with(800, true), 800u);
    // The setting is ignored during netplay, not erased: without netplay the same 1/2 applies
    // again.
    EXPECT_EQ(gte_h_scaled_with(1000, false), 500u);
    // Both netplay calls fall inside one capture, so a second warning would make this comparison
    // fail.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "velmora: fov_scale ignored while netplay is active\n");
}

TEST_F(GteProjectionTest, DomeExpandsFarGeometryOnly)
{
    GteXFactor f;
    gte_ws_set_dome_expand(1, 16, 9);
    // Depth 1000 is past the far threshold of 900 that reset() sets. The expansion is the inverse
    // of the squeeze: 3600 * 48 / 36 = 4800.
    EXPECT_EQ(gte_ws_project_x(3600, 1000, false, false, &f), 4800);
    EXPECT_EQ(f.num, 48);  // stored as 3a : 4b, unreduced
    EXPECT_EQ(f.den, 36);
    // One below the threshold counts as near, so X passes unchanged.
    EXPECT_EQ(project(3600, 899), 3600);
    EXPECT_EQ(project(3600, 1000, true), 3600);
    // At 4:3 the factor is 12 : 12, so far geometry keeps its X even with the expansion enabled.
    gte_ws_set_dome_expand(1, 4, 3);
    EXPECT_EQ(gte_ws_project_x(3600, 1000, false, false, &f), 3600);
    EXPECT_EQ(f.num, f.den);
    gte_ws_set_dome_expand(0, 16, 9);
    EXPECT_EQ(project(3600, 1000), 3600);
}

TEST_F(GteProjectionTest, DomeSiteListReplacesSqueeze)
{
    gte_set_display_aspect(16, 9);
    const uint32_t other[] = {0x80012345};
    gte_ws_configure_dome_sites(other, 1);
    // A list without a matching key leaves the normal squeeze in place: 1200 * 3 / 4 = 900.
    EXPECT_EQ(project(1200, 500), 900);
    // The list keeps 29-bit addresses; projections carry the fixed key 0x1FFFFFF8.
    const uint32_t listed[] = {0x80012345, 0x9FFFFFF8};
    // 0x9FFFFFF8 loses its top three bits and becomes 0x1FFFFFF8, so the second entry matches.
    // That cancels the squeeze even at the near depth of 500.
    gte_ws_configure_dome_sites(listed, 2);
    EXPECT_EQ(project(1200, 500), 1200);
    gte_ws_set_dome_expand(1, 16, 9);
    // Far geometry of a listed site gets the expansion alone: 1200 * 4 / 3 = 1600. If the squeeze
    // were applied too, the two would cancel and give 1200.
    EXPECT_EQ(project(1200, 1000), 1600);
}

TEST_F(GteProjectionTest, SuppressedSqueezeCountsDepths)
{
    gte_set_display_aspect(16, 9);
    gte_ws_set_suppress(1);
    // Suppression spares far geometry only: depth 500 is still squeezed, while depth 1000 keeps
    // its X.
    EXPECT_EQ(project(1200, 500), 900);
    EXPECT_EQ(project(1200, 1000), 1200);
    EXPECT_EQ(project(1200, 700, false, true), 900);  // the sandbox counts nothing
    int32_t mn, mx, n, far;
    gte_ws_get_sz_stats(&mn, &mx, &n, &far);
    EXPECT_EQ(mn, 500);
    EXPECT_EQ(mx, 1000);
    // Depths 500 and 1000 are counted. The sandbox call at 700 is squeezed like any near vertex
    // but leaves no trace here.
    EXPECT_EQ(n, 2);
    EXPECT_EQ(far, 1);
    // The first read emptied the statistics. With no samples the minimum reads 0, not some large
    // starting value.
    gte_ws_get_sz_stats(&mn, &mx, &n, &far);
    EXPECT_EQ(mn, 0);
    EXPECT_EQ(mx, 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(far, 0);
}

TEST_F(GteProjectionTest, DomeProbeFilesProjectionsUnderOneSite)
{
    gte_dome_probe(1, 100);
    project(0, 200);
    project(0, 300);
    project(0, 50);
    project(0, 900, false, true);
    uint32_t sites[4], counts[4], largest[4];
    // Two of the four projections are filed: 50 lies under the probe's minimum depth of 100, and
    // the one at 900 is a sandbox call.
    ASSERT_EQ(gte_dome_probe_dump(sites, counts, largest, 4), 1);
    EXPECT_EQ(sites[0], 0u);
    EXPECT_EQ(counts[0], 2u);
    EXPECT_EQ(largest[0], 300u);
    EXPECT_EQ(gte_dome_probe_dump(sites, counts, largest, 0), 0);
    gte_dome_probe(1, 0);  // switching on again clears the slots
    EXPECT_EQ(gte_dome_probe_dump(sites, counts, largest, 4), 0);
}

TEST_F(GteProjectionTest, RenderPoseViewAndRotation)
{
    GteRenderPose pose{};
    pose.enabled = 1;
    // 4096 is 1.0 in the matrix, so this is the identity; the pose is enabled but rotation is
    // reported as off.
    pose.m00 = pose.m11 = pose.m22 = 4096;
    pose.view_z = 1000;
    gte_render_pose_set(&pose);
    EXPECT_FALSE(gte_render_rotate_on());
    Gte g = camera(100, 50);
    // Without the camera's own translation, the depth of 1000 can come only from view_z.
    g.ctrl({{7, 0}});
    g.run(kRtps | kSf);  // the view offset joins the translation
    EXPECT_EQ(g.d(19), 1000u);
    EXPECT_EQ(g.d(14), xy(260, 170));

    // Swap X and Y in camera space.
    pose.m00 = pose.m11 = 0;
    pose.m01 = pose.m10 = 4096;
    // The second camera keeps its translation of 1000, so view_z must go back to 0 or the depth
    // would be 2000 and the offsets would halve.
    pose.view_z = 0;
    gte_render_pose_set(&pose);
    EXPECT_TRUE(gte_render_rotate_on());
    Gte h = camera(100, 50);
    h.run(kRtps | kSf);
    EXPECT_EQ(h.mac(1), 50);
    EXPECT_EQ(h.mac(2), 100);
    EXPECT_EQ(h.d(14), xy(210, 220));

    const int32_t view[3] = {1, 2, 3};
    // Replaces the view offset alone; the matrix set before must survive, which the m01 check
    // below confirms.
    gte_render_view_set(view);
    GteRenderPose out{};
    gte_render_pose_get(&out);
    EXPECT_EQ(out.view_x, 1);
    EXPECT_EQ(out.view_z, 3);
    EXPECT_EQ(out.m01, 4096);
    int32_t back[3];
    gte_render_view_get(back);
    EXPECT_EQ(back[1], 2);
}

TEST_F(GteProjectionTest, PoseProjectionOverride)
{
    GteRenderPose pose{};
    // The override works with pose.enabled left at 0. Focal lengths and offset are 16.16: Y is 50
    // * 500 / 1000 = 25, plus the offset of 4 and the centre.
    pose.proj_override = 1;
    pose.focal_x = 1000 << 16;
    pose.focal_y = 500 << 16;
    pose.offset_y = 4 << 16;
    gte_render_pose_set(&pose);
    Gte g = camera(100, 50);
    g.run(kRtps | kSf);
    EXPECT_EQ(g.d(14), xy(100 + 160, 25 + 4 + 120));

    // Halves the focal lengths but not the offset: Y is 50 * 250 / 1000 = 12.5, cut to 12, and the
    // 4 is added whole.
    pose.proj_divisor = 2000;  // rescaled by Hs / divisor = 1000 / 2000
    gte_render_pose_set(&pose);
    Gte h = camera(100, 50);
    h.run(kRtps | kSf);
    EXPECT_EQ(h.d(14), xy(50 + 160, 12 + 4 + 120));
}

class FovScaleConfigTest : public ::testing::Test {
protected:
    // The process id keeps test processes that run at the same time from overwriting each other's
    // game.toml.
    std::filesystem::path dir_ = std::filesystem::temp_directory_path() /
                                 ("gte_fov_" + std::to_string(::getpid()));
    void SetUp() override { std::filesystem::create_directories(dir_); }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    double load(const std::string& text, std::string* err)
    {
        const auto path = dir_ / "game.toml";
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before the loader opens it.
        std::ofstream(path) << text;
        ::testing::internal::CaptureStderr();
        const double v = psx_projection_scale_load_config(path.c_str());
        *err = ::testing::internal::GetCapturedStderr();
        return v;
    }
};

TEST_F(FovScaleConfigTest, AcceptedAndSilentCases)
{
    // The limit of 8 is inclusive. A missing key, a key in another table and an empty file are
    // ordinary cases that give 1.0 without a warning. The fractions are exact in binary, so they
    // can be compared with ==.
    const std::pair<const char*, double> cases[] = {
        {"[video]\nfov_scale = 8\n", 8.0},      {"[video]\nfov_scale = 1.25\n", 1.25},
        {"[video]\nfov_scale = 0.5\n", 0.5},    {"[video]\nwidth = 3\n", 1.0},
        {"[audio]\nfov_scale = 2\n", 1.0},      {"", 1.0},
    };
    for (auto [text, value] : cases) {
        std::string err;
        EXPECT_EQ(load(text, &err), value) << text;
        EXPECT_EQ(err, "") << text;
    }
}

TEST_F(FovScaleConfigTest, RejectedValuesExplainWhy)
{
    // NaN needs its own row: it compares false with everything, so a test for <= 0 or > 8 would
    // let it through. Strings and booleans are refused by type, not converted.
    const std::pair<const char*, const char*> cases[] = {
        {"[video]\nfov_scale = 8.5\n", "must be > 0 and <= 8"},
        {"[video]\nfov_scale = 0\n", "must be > 0 and <= 8"},
        {"[video]\nfov_scale = -1\n", "must be > 0 and <= 8"},
        {"[video]\nfov_scale = nan\n", "must be > 0 and <= 8"},
        {"[video]\nfov_scale = inf\n", "must be > 0 and <= 8"},
        {"[video]\nfov_scale = \"wide\"\n", "must be a number"},
        {"[video]\nfov_scale = true\n", "must be a number"},
    };
    for (auto [text, why] : cases) {
        std::string err;
        EXPECT_EQ(load(text, &err), 1.0) << text;
        EXPECT_EQ(err, std::string("velmora: [video] fov_scale ignored (") + why +
                           "); using 1.0 (faithful)\n")
            << text;
    }
}

TEST_F(FovScaleConfigTest, DeeplyNestedFileIsRefusedNotParsed)
{
    std::string err;
    EXPECT_EQ(load("[video]\nfov_scale = 2\nx = " + std::string(20000, '[') + std::string(20000, ']') + "\n", &err),
              1.0);
    EXPECT_EQ(err, "velmora: [video] fov_scale ignored (" + (dir_ / "game.toml").string() +
                       ": TOML nesting deeper than 100 levels (nested arrays or inline tables) at line 3); using 1.0 "
                       "(faithful)\n");
}

// The parser's own wording differs between versions; only the frame around it is ours.
TEST_F(FovScaleConfigTest, ParseErrorsAreWrapped)
{
    const std::string frame_head = "velmora: [video] fov_scale ignored (";
    const std::string frame_tail = "); using 1.0 (faithful)\n";
    std::string err;
    EXPECT_EQ(load("[video]\nfov_scale = = 2\n", &err), 1.0);
    // Proves that some reason stands between head and tail. It has to be an ASSERT: with a shorter
    // string the unsigned subtraction below would wrap and substr would throw.
    ASSERT_GT(err.size(), frame_head.size() + frame_tail.size());
    EXPECT_EQ(err.substr(0, frame_head.size()), frame_head);
    EXPECT_EQ(err.substr(err.size() - frame_tail.size()), frame_tail);

    ::testing::internal::CaptureStderr();
    // A file that cannot be opened is reported, unlike an empty one, which is silent.
    EXPECT_EQ(psx_projection_scale_load_config((dir_ / "missing.toml").c_str()), 1.0);
    err = ::testing::internal::GetCapturedStderr();
    ASSERT_GT(err.size(), frame_head.size() + frame_tail.size());
    EXPECT_EQ(err.substr(0, frame_head.size()), frame_head);
    EXPECT_EQ(err.substr(err.size() - frame_tail.size()), frame_tail);
}

}  // namespace
