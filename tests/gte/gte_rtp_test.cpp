// RTPS/RTPT known answers, derived by hand from the projection rules.
#include <gtest/gtest.h>

#include "gte_test_util.h"
#include "psx/gte_neighbours.h"
#include "psx/mod_runtime.h"

namespace {

using namespace gte_test;

constexpr uint32_t kRtps = 0x01, kRtpt = 0x30;

// Identity rotation, camera 1000 units ahead, H = 1000, screen centre (160, 120).
Gte camera()
{
    Gte g;
    g.identity_rotation();
    g.ctrl({{7, 1000}, {26, 1000}, {24, 160u << 16}, {25, 120u << 16}});
    return g;
}

TEST(GteRtpTest, RtpsProjectsOnScreenCentreOffsets)
{
    Gte g = camera();
    g.data({{0, xy(100, 50)}, {1, 0}});
    g.run(kRtps | kSf);
    EXPECT_EQ(g.d(19), 1000u);
    EXPECT_EQ(g.d(14), xy(260, 170));
    EXPECT_EQ(g.d(15), xy(260, 170));
    EXPECT_EQ(g.mac(1), 100);
    EXPECT_EQ(g.mac(3), 1000);
    EXPECT_EQ(g.flag(), 0u);
}

// SY truncates (159.9996 -> 159); IR0 saturation (bit 12) does not raise the error bit.
TEST(GteRtpTest, RtpsDepthCueSaturatesIr0WithoutErrorBit)
{
    Gte g = camera();
    g.ctrl({{26, 300}, {27, uint32_t(-256)}, {28, 0x1400000}});
    g.data({{0, xy(-300, 200)}, {1, 500}});
    g.run(kRtps | kSf);
    EXPECT_EQ(g.d(19), 1500u);
    EXPECT_EQ(g.d(14), xy(100, 159));
    EXPECT_EQ(g.mac(0), 17616128);
    EXPECT_EQ(g.ir(0), 0x1000);
    EXPECT_EQ(g.flag(), 0x00001000u);
}

TEST(GteRtpTest, RtptFillsFifosInOrderAndDepthCuesLastVertexOnly)
{
    Gte g = camera();
    g.ctrl({{27, uint32_t(-256)}, {28, 0x1400000}});
    g.data({{16, 11}, {17, 22}, {18, 33}, {19, 44}, {12, 0xAAAA}, {13, 0xBBBB}, {14, 0xCCCC}});
    g.data({{0, xy(100, 50)}, {1, 0}, {2, xy(-300, 200)}, {3, 500}, {4, 0}, {5, 1000}});
    g.run(kRtpt | kSf);
    EXPECT_EQ(g.d(16), 44u);
    EXPECT_EQ(g.d(17), 1000u);
    EXPECT_EQ(g.d(18), 1500u);
    EXPECT_EQ(g.d(19), 2000u);
    EXPECT_EQ(g.d(12), xy(260, 170));
    EXPECT_EQ(g.d(13), xy(-40, 253));  // n = 0xAAAA, X floors towards minus infinity
    EXPECT_EQ(g.d(14), xy(160, 120));
    // n = 0x8000 of the last vertex: 0x8000 * -256 + 0x1400000.
    EXPECT_EQ(g.mac(0), 12582912);
    EXPECT_EQ(g.ir(0), 0xC00);
    EXPECT_EQ(g.mac(3), 2000);
    EXPECT_EQ(g.flag(), 0u);
}

struct FlagCase {
    const char* name;
    uint32_t cmd;
    int32_t trz, ofx, ofy, h;
    int16_t vx, vz;
    int32_t ir3, sz3;
    uint32_t sxy2, flag;
};

TEST(GteRtpTest, SaturationAndFlagTable)
{
    const FlagCase cases[] = {
        // lm clamps a negative unshifted MAC3 to 0 without bit 22 (depth -1 fits 16 bits);
        // the negative depth gives SZ3 0 (bit 18) and the division overflows (bit 17).
        {"negative depth", kRtps | kLm, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0x80060000},
        // IR3 saturates on MAC3 = 0x8000000, bit 22 because the depth 0x8000 leaves 16 bits;
        // bit 22 alone does not raise the error bit.
        {"depth 0x8000 sf=0", kRtps, 0x8000, 0, 0, 0, 0, 0, 0x7FFF, 0x8000, 0, 0x00400000},
        // IR3 saturates (MAC3 = 32768) but the depth 8 fits: no flag at all.
        {"saturated IR3, small depth", kRtps, 8, 0, 0, 0, 0, 0, 0x7FFF, 8, 0, 0},
        {"depth 0x8000 sf=1", kRtps | kSf, 0x8000, 0, 0, 0, 0, 0, 0x7FFF, 0x8000, 0, 0x00400000},
        {"SZ3 saturates", kRtps | kSf, 0x10000, 0, 0, 0, 0, 0, 0x7FFF, 0xFFFF, 0, 0x80440000},
        {"X at -0x4000000", kRtps | kSf, 1000, -0x4000000, 0, 1000, 0, 0, 1000, 1000, xy(-1024, 0), 0},
        {"X below", kRtps | kSf, 1000, -0x4000001, 0, 1000, 0, 0, 1000, 1000, xy(-1024, 0), 0x80004000},
        {"X at 0x3FF0000", kRtps | kSf, 1000, 0x3FF0000, 0, 1000, 0, 0, 1000, 1000, xy(1023, 0), 0},
        {"X at 0x4000000", kRtps | kSf, 1000, 0x4000000, 0, 1000, 0, 0, 1000, 1000, xy(1023, 0), 0x80004000},
        {"Y below", kRtps | kSf, 1000, 0, -0x4000001, 1000, 0, 0, 1000, 1000, xy(0, -1024), 0x80002000},
        // 0x7FFF * 0x1FFFF exceeds 2^31 - 1: MAC0 bit 16 as well as the SX clamp.
        {"X beyond 32 bits", kRtps | kSf, 1000, 0, 0, 2000, 0x7FFF, 0, 1000, 1000, xy(1023, 0), 0x80034000},
    };
    for (const FlagCase& c : cases) {
        Gte g;
        g.identity_rotation();
        g.ctrl({{7, uint32_t(c.trz)}, {24, uint32_t(c.ofx)}, {25, uint32_t(c.ofy)}, {26, uint32_t(c.h)}});
        g.data({{0, xy(c.vx, 0)}, {1, uint32_t(c.vz)}});
        g.run(c.cmd);
        EXPECT_EQ(g.ir(3), c.ir3) << c.name;
        EXPECT_EQ(g.d(19), uint32_t(c.sz3)) << c.name;
        EXPECT_EQ(g.d(14), c.sxy2) << c.name;
        EXPECT_EQ(g.flag(), c.flag) << c.name;
    }
}

TEST(GteRtpTest, HAbove0x7FFFDividesUnsigned)
{
    Gte g = camera();
    g.ctrl({{26, 0x8000}, {7, 0x8000}});
    g.data({{0, xy(16, 0)}, {1, 0}});
    g.run(kRtps | kSf);
    EXPECT_EQ(g.c(26), 0xFFFF8000u);
    EXPECT_EQ(g.d(14), xy(160 + 16, 120));  // n = 0x10000
    EXPECT_EQ(g.flag() & (1u << 17), 0u);
}

// The projection hook may swap in a camera for one command; its change is undone afterwards.
int s_hook_calls;
int s_hook_result;
int hook_moves_camera(CPUState* ctx, uint32_t)
{
    ++s_hook_calls;
    ctx->gte_ctrl[7] = 2000;
    return s_hook_result;
}

TEST(GteRtpTest, ProjectionHookRewritesCameraForOneCommand)
{
    for (int result : {1, 0}) {
        Gte g = camera();
        g.data({{0, 0}, {1, 0}});
        s_hook_calls = 0;
        s_hook_result = result;
        g_psx_projection_command = hook_moves_camera;
        g.run(kRtps | kSf);
        g.run(0x06);  // NCLIP does not consult the hook
        g_psx_projection_command = nullptr;
        EXPECT_EQ(s_hook_calls, 1);
        EXPECT_EQ(g.d(19), 2000u);
        EXPECT_EQ(g.c(7), result ? 1000u : 2000u);
    }
}

}  // namespace
