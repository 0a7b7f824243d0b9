// Non-projection commands: accumulator flags, colour commands, MVMVA, NCLIP and AVSZ.
#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "gte_test_util.h"

namespace {

using namespace gte_test;

constexpr uint32_t kNclip = 0x06, kOp = 0x0C, kDpcs = 0x10, kIntpl = 0x11, kNcds = 0x13,
                   kCc = 0x1C, kNct = 0x20, kSqr = 0x28, kDpct = 0x2A, kAvsz3 = 0x2D,
                   kAvsz4 = 0x2E, kGpf = 0x3D, kGpl = 0x3E;

TEST(GteCommandTest, SqrSaturationAndErrorBitTable)
{
    struct Case {
        int16_t ir1, ir2, ir3;
        uint32_t cmd;
        int32_t mac1, mac3;
        int32_t ir_out1, ir_out3;
        uint32_t flag;
    };
    const Case cases[] = {
        {0x7FFF, 0x7FFF, 0x7FFF, kSqr, 0x3FFF0001, 0x3FFF0001, 0x7FFF, 0x7FFF, 0x81C00000},
        // IR3 alone saturating does not count towards the error bit.
        {0, 0, 0x7FFF, kSqr, 0, 0x3FFF0001, 0, 0x7FFF, 0x00400000},
        {-0x8000, 0, 0x1000, kSqr | kSf, 0x40000, 0x1000, 0x7FFF, 0x1000, 0x81000000},
        {64, 0, -64, kSqr | kSf, 1, 1, 1, 1, 0},
    };
    for (const Case& c : cases) {
        Gte g;
        g.data({{9, uint32_t(c.ir1)}, {10, uint32_t(c.ir2)}, {11, uint32_t(c.ir3)}});
        g.run(c.cmd);
        EXPECT_EQ(g.mac(1), c.mac1);
        EXPECT_EQ(g.mac(3), c.mac3);
        EXPECT_EQ(g.ir(1), c.ir_out1);
        EXPECT_EQ(g.ir(3), c.ir_out3);
        EXPECT_EQ(g.flag(), c.flag) << std::hex << c.flag;
    }
}

// Each partial sum is checked and wrapped before the next term: the second partial sum only
// overflows because the first one wrapped.
TEST(GteCommandTest, AccumulatorWrapsBetweenTerms)
{
    struct Case {
        int32_t trx;
        int16_t rt11, rt12, vx, vy;
        int32_t mac1;
        uint32_t flag;
    };
    const Case cases[] = {
        {0x7FFFFFFF, 0x7FFF, 0, 0x7FFF, 0, -2147221521, 0xC1000000},
        {INT32_MIN, 0x7FFF, 0, -0x8000, 0, 2147221512, 0x89000000},
        {0x7FFFFFFF, 0x7FFF, -0x8000, 0x7FFF, 0x7FFF, 2147483639, 0xC9000000},
    };
    for (const Case& c : cases) {
        Gte g;
        g.matrix(0, {c.rt11, c.rt12, 0, 0, 0, 0, 0, 0, 0});
        g.ctrl({{5, uint32_t(c.trx)}});
        g.data({{0, xy(c.vx, c.vy)}, {1, 0}});
        g.run(mvmva(0, 0, 0, kSf));
        EXPECT_EQ(g.mac(1), c.mac1);
        EXPECT_EQ(g.flag(), c.flag) << std::hex << c.flag;
    }
}

TEST(GteCommandTest, OpUsesRotationDiagonal)
{
    Gte g;
    g.matrix(0, {2, 99, 99, 99, 3, 99, 99, 99, 4});
    g.data({{9, 5}, {10, 6}, {11, 7}});
    g.run(kOp);
    EXPECT_EQ(g.mac(1), -3);
    EXPECT_EQ(g.mac(2), 6);
    EXPECT_EQ(g.mac(3), -3);
    EXPECT_EQ(g.ir(1), -3);
    g.data({{9, 5}, {10, 6}, {11, 7}});
    g.run(kOp | kLm);
    EXPECT_EQ(g.ir(1), 0);
    EXPECT_EQ(g.ir(2), 6);
    EXPECT_EQ(g.ir(3), 0);
    EXPECT_EQ(g.flag(), 0x81400000u);
}

TEST(GteCommandTest, DepthCueInterpolatesTowardsFarColour)
{
    struct Case {
        int16_t ir0;
        int32_t rfc;
        uint32_t rgb2, flag;
    };
    const Case cases[] = {
        {0x800, 0, rgb(50, 25, 100, 0x20), 0},
        {0x1000, 4080, rgb(255, 0, 0, 0x20), 0},
        {0x1000, 4096, rgb(255, 0, 0, 0x20), 0x00200000},  // colour clamp: no error bit
    };
    for (const Case& c : cases) {
        Gte g;
        g.ctrl({{21, uint32_t(c.rfc)}});
        g.data({{6, rgb(100, 50, 200, 0x20)}, {8, uint32_t(c.ir0)}});
        g.run(kDpcs | kSf);
        EXPECT_EQ(g.d(22), c.rgb2);
        EXPECT_EQ(g.flag(), c.flag);
    }
}

TEST(GteCommandTest, DpctTakesEachInputFromOldestFifoEntry)
{
    Gte g;
    g.data({{6, rgb(0, 0, 0, 0xAA)}, {8, 0}});
    g.data({{20, rgb(10, 20, 30, 1)}, {21, rgb(40, 50, 60, 2)}, {22, rgb(70, 80, 90, 3)}});
    g.run(kDpct | kSf);
    EXPECT_EQ(g.d(20), rgb(10, 20, 30, 0xAA));
    EXPECT_EQ(g.d(21), rgb(40, 50, 60, 0xAA));
    EXPECT_EQ(g.d(22), rgb(70, 80, 90, 0xAA));
}

TEST(GteCommandTest, IntplHalvesTowardsZeroFarColour)
{
    Gte g;
    g.data({{8, 0x800}, {9, 1000}, {10, 2000}, {11, 3000}});
    g.run(kIntpl | kSf);
    EXPECT_EQ(g.ir(1), 500);
    EXPECT_EQ(g.ir(2), 1000);
    EXPECT_EQ(g.ir(3), 1500);
    EXPECT_EQ(g.d(22), rgb(31, 62, 93));
}

TEST(GteCommandTest, NcdsLightsAndDepthCues)
{
    Gte g;
    g.matrix(8, {4096, 0, 0, 0, 0, 0, 0, 0, 0});
    g.matrix(16, {4096, 0, 0, 0, 4096, 0, 0, 0, 4096});
    g.data({{0, xy(4096, 0)}, {1, 0}, {6, rgb(128, 64, 32)}, {8, 0}});
    g.run(kNcds | kSf | kLm);
    EXPECT_EQ(g.mac(1), 2048);
    EXPECT_EQ(g.ir(1), 2048);
    EXPECT_EQ(g.d(22), rgb(128, 0, 0));
    EXPECT_EQ(g.flag(), 0u);
}

TEST(GteCommandTest, NctLightsThreeVerticesIntoFifo)
{
    Gte g;
    g.matrix(8, {4096, 0, 0, 0, 4096, 0, 0, 0, 4096});
    g.matrix(16, {4096, 0, 0, 0, 4096, 0, 0, 0, 4096});
    g.data({{0, xy(1600, 0)}, {1, 0}, {2, xy(0, 800)}, {3, 0}, {4, 0}, {5, 4096}});
    g.run(kNct | kSf);
    EXPECT_EQ(g.d(20), rgb(100, 0, 0));
    EXPECT_EQ(g.d(21), rgb(0, 50, 0));
    EXPECT_EQ(g.d(22), rgb(0, 0, 255));
    EXPECT_EQ(g.flag(), 0x00080000u);
}

TEST(GteCommandTest, CcScalesColourByLight)
{
    Gte g;
    g.matrix(16, {4096, 0, 0, 0, 4096, 0, 0, 0, 4096});
    g.ctrl({{13, 0}, {14, 0}, {15, 0}});
    g.data({{6, rgb(100, 100, 100, 7)}, {9, 4096}, {10, 2048}, {11, 0}});
    g.run(kCc | kSf);
    EXPECT_EQ(g.mac(1), 1600);
    EXPECT_EQ(g.d(22), rgb(100, 50, 0, 7));
}

TEST(GteCommandTest, GpfAndGplColourPushes)
{
    Gte g;
    g.data({{8, 0x800}, {9, 0x1000}, {10, 0x2000}, {11, uint32_t(-0x1000)}});
    g.run(kGpf | kSf);
    EXPECT_EQ(g.mac(1), 2048);
    EXPECT_EQ(g.ir(3), -2048);
    EXPECT_EQ(g.d(22), rgb(128, 255, 0));
    EXPECT_EQ(g.flag(), 0x00180000u);

    Gte h;
    h.data({{25, 100}, {26, 200}, {27, 300}, {8, 2048}, {9, 4096}, {10, 0}, {11, uint32_t(-4096)}});
    h.run(kGpl | kSf);
    EXPECT_EQ(h.mac(1), 2148);
    EXPECT_EQ(h.mac(2), 200);
    EXPECT_EQ(h.mac(3), -1748);
    EXPECT_EQ(h.d(22), rgb(134, 12, 0));
    EXPECT_EQ(h.flag(), 0x00080000u);
}

TEST(GteCommandTest, MvmvaSelectionsAndConsoleQuirks)
{
    struct Case {
        const char* name;
        uint32_t cmd;
        int32_t tr1;
        int32_t mac[3];
        uint32_t flag;
    };
    const Case cases[] = {
        {"rotation, V0, TR", mvmva(0, 0, 0, kSf), 1000, {1100, 200, 300}, 0},
        {"rotation, V0, none", mvmva(0, 0, 3, kSf), 1000, {100, 200, 300}, 0},
        // Far colour: only the last two columns reach MAC; the first only raises IR flags.
        {"rotation, V0, FC", mvmva(0, 0, 2, kSf), 1000, {0, 200, 300}, 0},
        {"rotation, V0, FC big", mvmva(0, 0, 2, kSf), 40000, {0, 200, 300}, 0x81000000},
        {"rotation, IR, TR", mvmva(0, 3, 0, kSf), 0, {7, 8, 9}, 0},
        {"light, V1, BK", mvmva(1, 1, 1, kSf), 1000, {1002, 0, 0}, 0},
        {"light colour, V2, none", mvmva(2, 2, 3, kSf), 0, {0, 0, 6}, 0},
    };
    for (const Case& c : cases) {
        Gte g;
        g.identity_rotation();
        g.matrix(8, {4096, 0, 0, 0, 0, 0, 0, 0, 0});
        g.matrix(16, {0, 0, 0, 0, 0, 0, 0, 0, 4096});
        g.ctrl({{5, uint32_t(c.tr1)}, {13, uint32_t(c.tr1)}, {21, uint32_t(c.tr1)}});
        g.data({{0, xy(100, 200)}, {1, 300}, {2, xy(2, 4)}, {3, 5}, {4, xy(7, 7)}, {5, 6}});
        g.data({{9, 7}, {10, 8}, {11, 9}});
        g.run(c.cmd);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(g.mac(i + 1), c.mac[i]) << c.name << " MAC" << i + 1;
        EXPECT_EQ(g.flag(), c.flag) << c.name;
    }
}

// Matrix 3 does not exist: the console reads [-(R << 4), R << 4, IR0; RT13 x3; RT22 x3].
TEST(GteCommandTest, MvmvaMatrixThreeIsGarbageMix)
{
    Gte g;
    g.matrix(0, {0, 0, 3, 0, 5, 0, 0, 0, 0});
    g.data({{6, rgb(2, 0, 0)}, {8, 7}, {9, 1}, {10, 1}, {11, 1}});
    g.run(mvmva(3, 3, 3, 0));
    EXPECT_EQ(g.mac(1), 7);
    EXPECT_EQ(g.mac(2), 9);
    EXPECT_EQ(g.mac(3), 15);
}

TEST(GteCommandTest, NclipCrossProduct)
{
    struct Case {
        uint32_t s0, s1, s2;
        int32_t mac0;
        uint32_t flag;
    };
    const Case cases[] = {
        {xy(0, 0), xy(10, 0), xy(0, 10), 100, 0},
        {xy(0, 0), xy(0, 10), xy(10, 0), -100, 0},
        {xy(1, 1), xy(2, 2), xy(5, 5), 0, 0},
        // 65535^2 exceeds 2^31 - 1: MAC0 keeps the low 32 bits.
        {xy(-32768, -32768), xy(32767, -32768), xy(-32768, 32767), -131071, 0x80010000},
    };
    for (const Case& c : cases) {
        Gte g;
        g.data({{12, c.s0}, {13, c.s1}, {14, c.s2}});
        g.run(kNclip);
        EXPECT_EQ(g.mac(0), c.mac0);
        EXPECT_EQ(g.flag(), c.flag);
    }
}

TEST(GteCommandTest, AverageDepthTable)
{
    struct Case {
        uint32_t cmd;
        int16_t zsf;
        uint16_t sz[4];
        int32_t mac0;
        uint32_t otz, flag;
    };
    const Case cases[] = {
        {kAvsz3, 341, {9999, 300, 600, 900}, 613800, 149, 0},
        {kAvsz4, 256, {1000, 1000, 1000, 1000}, 1024000, 250, 0},
        {kAvsz3, -1, {0, 300, 600, 900}, -1800, 0, 0x80040000},
        {kAvsz4, 0x1000, {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}, 0x3FFFC000, 0xFFFF, 0x80040000},
        // 0x7FFF * 0x3FFFC exceeds 2^31 - 1 as well: MAC0 keeps the low 32 bits.
        {kAvsz4, 0x7FFF, {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}, -393212, 0xFFFF, 0x80050000},
    };
    for (const Case& c : cases) {
        Gte g;
        g.ctrl({{29, uint32_t(c.zsf)}, {30, uint32_t(c.zsf)}});
        g.data({{16, c.sz[0]}, {17, c.sz[1]}, {18, c.sz[2]}, {19, c.sz[3]}});
        g.run(c.cmd);
        EXPECT_EQ(g.mac(0), c.mac0);
        EXPECT_EQ(g.d(7), c.otz);
        EXPECT_EQ(g.flag(), c.flag);
    }
}

void run_in_scratch_dir(uint32_t word)
{
    char dir[] = "/tmp/gte_fatal_XXXXXX";
    if (!mkdtemp(dir) || chdir(dir) != 0)
        std::abort();
    CPUState ctx{};
    gte_execute(&ctx, word);
}

TEST(GteCommandDeathTest, UnknownCommandStopsMachine)
{
    EXPECT_EXIT(run_in_scratch_dir(0x4A000000), ::testing::ExitedWithCode(1),
                "FATAL: GTE unknown command 0x00 \\(word 0x4A000000\\)");
    EXPECT_EXIT(run_in_scratch_dir(0x4A080002), ::testing::ExitedWithCode(1),
                "FATAL: GTE unknown command 0x02 \\(word 0x4A080002\\)");
}

}  // namespace
