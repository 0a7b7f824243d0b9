// Projection capture on the real GTE: RTPS/RTPT recorded over two frames, paired, and replayed
// inside a (faked) render transaction with the blended matrix; overflow, thresholds, duplicates,
// replays outside transactions and the session reset.
#include "core_session.h"
#include "psx/cpu_state.h"
#include "psx/gte.h"
#include "psx/mod_api.h"
#include "psx/mod_runtime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr uint32_t kCop2 = 0x4A000000u, kSf = 1u << 19;
constexpr uint32_t kRtps = kCop2 | kSf | 0x01, kRtpt = kCop2 | kSf | 0x30;
constexpr uint32_t kCaller = 0x80012340u;

uint32_t xy(int32_t x, int32_t y) { return uint32_t(uint16_t(x)) | uint32_t(uint16_t(y)) << 16; }

// A rotation about the vertical axis by deg degrees with a translation, in the GTE's 4.12 layout.
PSXMotionMatrix yaw(double deg, int32_t tx, int32_t ty, int32_t tz)
{
    const double r = deg * 3.14159265358979323846 / 180.0;
    const auto q = [](double v) { return int16_t(std::lround(v * 4096.0)); };
    PSXMotionMatrix m{};
    m.m[0][0] = q(std::cos(r));
    m.m[0][2] = q(std::sin(r));
    m.m[1][1] = 4096;
    m.m[2][0] = q(-std::sin(r));
    m.m[2][2] = q(std::cos(r));
    m.t[0] = tx;
    m.t[1] = ty;
    m.t[2] = tz;
    return m;
}

// The machine keeps the context it was reset with: one for the whole binary.
CPUState g_projectioncapture_ctx;

struct ProjectionCapture : ::testing::Test {
    CPUState& ctx = g_projectioncapture_ctx;
    ProjectionHistory* h = nullptr;

    void SetUp() override
    {
        velmora::tools::core_session_reset(&ctx, {});
        psx_projection_reset_session();
        g_psx_render_pass_active = 0;
        gte_write_ctrl(&ctx, 24, 160u << 16);
        gte_write_ctrl(&ctx, 25, 120u << 16);
        gte_write_ctrl(&ctx, 26, 300);
        ctx.gpr[31] = kCaller;
        h = psx_projection_create(16);
        ASSERT_NE(h, nullptr);
    }
    void TearDown() override
    {
        g_psx_render_pass_active = 0;
        psx_projection_destroy(h);
        EXPECT_EQ(g_psx_projection_command, nullptr);
    }

    void load(const PSXMotionMatrix& m)
    {
        const int16_t* e = &m.m[0][0];
        for (uint32_t w = 0; w < 4; ++w)
            gte_write_ctrl(&ctx, w, xy(e[2 * w], e[2 * w + 1]));
        gte_write_ctrl(&ctx, 4, uint32_t(int32_t(e[8])));
        for (uint32_t i = 0; i < 3; ++i)
            gte_write_ctrl(&ctx, 5 + i, uint32_t(m.t[i]));
    }
    PSXMotionMatrix gte_now() const
    {
        PSXMotionMatrix m{};
        const uint32_t c[5] = {gte_read_ctrl(&ctx, 0), gte_read_ctrl(&ctx, 1), gte_read_ctrl(&ctx, 2),
                               gte_read_ctrl(&ctx, 3), gte_read_ctrl(&ctx, 4)};
        for (int i = 0; i < 9; ++i)
            m.m[i / 3][i % 3] = int16_t(c[i / 2] >> (16 * (i & 1)));
        for (uint32_t i = 0; i < 3; ++i)
            m.t[i] = int32_t(gte_read_ctrl(&ctx, 5 + i));
        return m;
    }
    // A triangle projected with RTPT, answering the three screen positions.
    void triangle(uint32_t out[3])
    {
        gte_write_data(&ctx, 0, xy(-100, 50));
        gte_write_data(&ctx, 1, 0);
        gte_write_data(&ctx, 2, xy(100, 50));
        gte_write_data(&ctx, 3, 20);
        gte_write_data(&ctx, 4, xy(0, -80));
        gte_write_data(&ctx, 5, uint32_t(-40));
        gte_execute(&ctx, kRtpt);
        for (uint32_t i = 0; i < 3; ++i)
            out[i] = gte_read_data(&ctx, 12 + i);
    }
    uint32_t point(int16_t x)
    {
        gte_write_data(&ctx, 0, xy(x, 10));
        gte_write_data(&ctx, 1, 30);
        gte_execute(&ctx, kRtps);
        return gte_read_data(&ctx, 14);
    }
    ProjectionStats stats() const
    {
        ProjectionStats s;
        psx_projection_stats(h, &s);
        return s;
    }
};

bool same(const PSXMotionMatrix& a, const PSXMotionMatrix& b)
{
    return std::memcmp(a.m, b.m, sizeof a.m) == 0 && std::memcmp(a.t, b.t, sizeof a.t) == 0;
}

TEST_F(ProjectionCapture, TwoFramesPairAndReplayProjectsWithTheBlendedMatrix)
{
    const PSXMotionMatrix a = yaw(0, 0, 0, 1000), b = yaw(20, 200, -40, 1100), still = yaw(5, 30, 0, 900);
    uint32_t sxy[3];

    psx_projection_capture_begin(h);
    EXPECT_EQ(g_psx_projection_command, &psx_projection_command);
    load(a);
    triangle(sxy);
    load(still);
    point(7);
    gte_execute(&ctx, kCop2 | 0x06);  // NCLIP is not recorded
    psx_projection_capture_end(h, 1, 500);
    EXPECT_EQ(g_psx_projection_command, nullptr);
    ProjectionStats s = stats();
    EXPECT_EQ(s.captured, 2u);
    EXPECT_EQ(s.unmatched, 2u);  // the first frame has nothing to pair with
    EXPECT_EQ(s.paired, 0u);

    psx_projection_capture_begin(h);
    load(b);
    uint32_t real_b[3];
    triangle(real_b);
    load(still);
    const uint32_t real_still = point(7);
    psx_projection_capture_end(h, 1, 500);
    s = stats();
    EXPECT_EQ(s.captured, 2u);
    EXPECT_EQ(s.paired, 2u);
    EXPECT_EQ(s.moving, 1u);
    EXPECT_EQ(s.unmatched, 0u);
    EXPECT_EQ(s.rejected, 0u);

    // The picture at a quarter of the frame, with the game projecting the same things again.
    const PSXMotionMatrix expected = yaw(5, 50, -10, 1025);
    uint32_t want[3];
    load(expected);
    triangle(want);

    g_psx_render_pass_active = 1;
    psx_projection_replay_begin(h, 16384);
    EXPECT_EQ(g_psx_projection_command, &psx_projection_command);
    load(b);
    uint32_t got[3];
    triangle(got);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(int16_t(got[i]), int16_t(want[i]), 1) << i;
        EXPECT_NEAR(int16_t(got[i] >> 16), int16_t(want[i] >> 16), 1) << i;
    }
    EXPECT_TRUE(same(gte_now(), b));  // the blend lasts for the one command
    load(still);
    EXPECT_EQ(point(7), real_still);  // unmoved: projected as it is
    // A second identical triangle has no unused record left.
    load(b);
    uint32_t again[3];
    triangle(again);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(again[i], real_b[i]);
    EXPECT_EQ(stats().replayed, 1u);
    psx_projection_replay_end(h);
    EXPECT_EQ(g_psx_projection_command, nullptr);
}

TEST_F(ProjectionCapture, RefusalsAndLimits)
{
    EXPECT_EQ(psx_projection_create(0), nullptr);
    EXPECT_EQ(psx_projection_create(262145), nullptr);
    ProjectionHistory* big = psx_projection_create(262144);
    EXPECT_NE(big, nullptr);
    psx_projection_destroy(big);
    psx_projection_capture_begin(nullptr);
    psx_projection_capture_end(nullptr, 1, 1);
    ProjectionStats s{1, 1, 1, 1, 1, 1, 1};
    psx_projection_stats(nullptr, &s);
    EXPECT_EQ(s.captured + s.paired + s.moving + s.unmatched + s.rejected + s.overflow + s.replayed, 0u);
    EXPECT_EQ(psx_projection_command(&ctx, kRtps), 0);  // nothing active

    // Replay outside a render transaction does nothing.
    psx_projection_replay_begin(h, 32768);
    EXPECT_EQ(g_psx_projection_command, nullptr);
    // Capture begin inside one is ignored.
    g_psx_render_pass_active = 1;
    psx_projection_capture_begin(h);
    EXPECT_EQ(g_psx_projection_command, nullptr);
    g_psx_render_pass_active = 0;
}

// Frames of a moving point; frame distance, threshold and capacity decide what pairs.
TEST_F(ProjectionCapture, OverflowThresholdAndDistanceTable)
{
    struct Case {
        const char* name;
        uint32_t capacity, commands, distance;
        int32_t move;
        double threshold;
        uint32_t paired, rejected, unmatched, overflow;
        bool replayed;
    };
    const Case cases[] = {
        {"within threshold", 4, 1, 1, 40, 50, 1, 0, 0, 0, true},
        {"beyond threshold", 4, 1, 1, 60, 50, 0, 1, 0, 0, false},
        {"threshold times distance", 4, 1, 2, 60, 50, 1, 0, 0, 0, true},
        {"distance 9", 4, 1, 9, 10, 50, 0, 0, 1, 0, false},
        {"distance 0", 4, 1, 0, 10, 50, 0, 0, 1, 0, false},
        {"overflow", 1, 2, 1, 10, 50, 0, 0, 1, 1, false},
    };
    for (const Case& c : cases) {
        psx_projection_destroy(h);
        h = psx_projection_create(c.capacity);
        for (int frame = 0; frame < 2; ++frame) {
            psx_projection_capture_begin(h);
            load(yaw(0, frame * c.move, 0, 1000));
            for (uint32_t k = 0; k < c.commands; ++k)
                point(int16_t(k));
            psx_projection_capture_end(h, c.distance, c.threshold);
        }
        const ProjectionStats s = stats();
        EXPECT_EQ(s.paired, c.paired) << c.name;
        EXPECT_EQ(s.rejected, c.rejected) << c.name;
        EXPECT_EQ(s.unmatched, c.unmatched) << c.name;
        EXPECT_EQ(s.overflow, c.overflow) << c.name;
        g_psx_render_pass_active = 1;
        psx_projection_replay_begin(h, 32768);
        load(yaw(0, c.move, 0, 1000));
        point(0);
        EXPECT_EQ(stats().replayed, c.replayed ? 1u : 0u) << c.name;
        psx_projection_replay_end(h);
        g_psx_render_pass_active = 0;
    }
    // After an overflowing frame the next frame pairs nothing either.
    psx_projection_capture_begin(h);
    load(yaw(0, 20, 0, 1000));
    point(0);
    psx_projection_capture_end(h, 1, 50);
    EXPECT_EQ(stats().paired, 0u);
    EXPECT_EQ(stats().unmatched, 1u);
}

// Two identical commands in one frame pair one to one, the nearest matrix first, and replay in order.
TEST_F(ProjectionCapture, DuplicatesPairAndReplayOneToOne)
{
    for (int frame = 0; frame < 2; ++frame) {
        psx_projection_capture_begin(h);
        load(yaw(0, frame * 20, 0, 1000));
        point(3);
        point(3);
        psx_projection_capture_end(h, 1, 100);
    }
    EXPECT_EQ(stats().paired, 2u);
    g_psx_render_pass_active = 1;
    psx_projection_replay_begin(h, 32768);
    load(yaw(0, 20, 0, 1000));
    for (int k = 0; k < 3; ++k) {
        point(3);
        EXPECT_EQ(stats().replayed, uint32_t(std::min(k + 1, 2)));
    }
    // The transaction ends without replay end: the next command takes the hook away.
    g_psx_render_pass_active = 0;
    EXPECT_EQ(g_psx_projection_command, &psx_projection_command);
    point(3);
    EXPECT_EQ(g_psx_projection_command, nullptr);
    EXPECT_EQ(stats().replayed, 2u);
}

// A session reset (also a state load or an activation) forgets the frame: the next pairs nothing.
TEST_F(ProjectionCapture, SessionResetForgetsEveryHistory)
{
    ProjectionHistory* other = psx_projection_create(4);
    for (ProjectionHistory* x : {h, other}) {
        psx_projection_capture_begin(x);
        load(yaw(0, 0, 0, 1000));
        point(1);
        psx_projection_capture_end(x, 1, 100);
    }
    psx_projection_capture_begin(h);
    psx_projection_reset_session();
    EXPECT_EQ(g_psx_projection_command, nullptr);
    EXPECT_EQ(stats().captured, 0u);
    for (ProjectionHistory* x : {h, other}) {
        psx_projection_capture_begin(x);
        load(yaw(0, 0, 0, 1000));
        point(1);
        psx_projection_capture_end(x, 1, 100);
        ProjectionStats s;
        psx_projection_stats(x, &s);
        EXPECT_EQ(s.paired, 0u);
        EXPECT_EQ(s.unmatched, 1u);
    }
    psx_projection_destroy(other);
    // Plug-in activation resets them too.
    psx_projection_capture_begin(h);
    mod_runtime_activate_plugins();
    EXPECT_EQ(g_psx_projection_command, nullptr);
}

}  // namespace
