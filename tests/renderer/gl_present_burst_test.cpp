// Screenshot bursts: the frames stay in memory and are written after the last one. The burst size
// is read once per process, so these tests have an executable of their own.
#include "gl_present_support.h"

namespace {

std::vector<uint32_t> grey_frame(int w, int h)
{
    return std::vector<uint32_t>(size_t(w) * size_t(h), 0xFF808080u);
}

TEST(GlPresentBurst, KeepsFramesAndEndsEarlyWhenTheWindowChanges)
{
    setenv("PSX_PRESENT_SHOT_BURST", "5", 1);
    ASSERT_TRUE(start(1, 320, 240));
    TempDir dir;
    const std::vector<uint32_t> px = grey_frame(320, 240);
    int last = -1;
    const uint64_t before = shots_done(&last);
    present_shot_request((dir.path / "b").c_str());
    for (int i = 0; i < 3; ++i)
        gl_renderer_present(px.data(), 320, 240, 0, 1, 0);
    EXPECT_EQ(shots_done(&last), before) << "nothing is written while the burst runs";
    EXPECT_TRUE(fs::is_empty(dir.path));
    ASSERT_TRUE(gl_test_resize(400, 300));
    gl_renderer_present(px.data(), 320, 240, 0, 1, 0);
    EXPECT_EQ(shots_done(&last), before + 1);
    EXPECT_EQ(last, 0) << "a burst cut short fails";
    for (int m = 0; m < 3; ++m) {
        const fs::path f = dir.path / ("b_0" + std::to_string(m) + "_r_f0.png");
        ASSERT_TRUE(fs::exists(f)) << f;
        const Image im = load_png(f);
        EXPECT_EQ(im.w, 320);
        EXPECT_EQ(im.h, 240);
        EXPECT_EQ(im.at(160, 120)[0], 0x80);
    }
    EXPECT_FALSE(fs::exists(dir.path / "b_03_r_f0.png"));

    // A whole burst writes all five and succeeds.
    present_shot_request((dir.path / "c").c_str());
    for (int i = 0; i < 6; ++i)
        gl_renderer_present(px.data(), 320, 240, 0, 1, 0);
    EXPECT_EQ(shots_done(&last), before + 2);
    EXPECT_EQ(last, 1);
    for (int m = 0; m < 5; ++m)
        EXPECT_TRUE(fs::exists(dir.path / ("c_0" + std::to_string(m) + "_r_f0.png"))) << m;
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator{}), 8);

    // A burst whose file cannot be written reports failure.
    present_shot_request((dir.path / "missing" / "d").c_str());
    for (int i = 0; i < 5; ++i)
        gl_renderer_present(px.data(), 320, 240, 0, 1, 0);
    EXPECT_EQ(shots_done(&last), before + 3);
    EXPECT_EQ(last, 0);
    gl_renderer_shutdown();
}

}  // namespace
