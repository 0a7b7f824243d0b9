// Register moves: storage forms, FIFOs, IRGB/ORGB, LZCS/LZCR, FLAG and canonical form.
#include <gtest/gtest.h>

#include "gte_test_util.h"
#include "psx/gte_state.h"

namespace {

using namespace gte_test;

TEST(GteRegisterTest, DataWriteReadTable)
{
    struct Case {
        uint32_t reg, written, read;
    };
    // The 16-bit registers drop the upper half of the written word and refill it on storage:
    // vectors and IR with the sign, OTZ and SZ with zeros.
    const Case cases[] = {
        {1, 0x1234FFFF, 0xFFFFFFFF},   // VZ0 sign-extended
        {5, 0x00007FFF, 0x00007FFF},
        {7, 0xFFFF8001, 0x00008001},   // OTZ zero-extended
        {8, 0x00018000, 0xFFFF8000},   // IR0
        {11, 0x0000FFFE, 0xFFFFFFFE},
        {17, 0xABCD1234, 0x00001234},  // SZ1
        {0, 0x80017FFF, 0x80017FFF},   // VXY0 kept whole
        {23, 0xDEADBEEF, 0xDEADBEEF},  // RES1
        {26, 0x80000000, 0x80000000},  // MAC2
        {30, 0xFFFF0000, 0xFFFF0000},  // LZCS
        {0x105, 0xFFFF, 0xFFFFFFFF},   // only the low byte names the register (VZ2)
    };
    for (const Case& c : cases) {
        Gte g;
        gte_write_data(&g.ctx, c.reg, c.written);
        EXPECT_EQ(g.d(c.reg), c.read) << "reg " << c.reg;
    }
    Gte g;
    // Numbers past 31 are ignored, not wrapped: keeping only five bits would turn 40 into register
    // 8, and the loop below would find the value there.
    gte_write_data(&g.ctx, 40, 0x12345678);
    gte_write_ctrl(&g.ctx, 40, 0x12345678);
    EXPECT_EQ(g.d(40), 0u);
    EXPECT_EQ(g.c(40), 0u);
    for (int r = 0; r < 32; ++r) {
        EXPECT_EQ(g.ctx.gte_ctrl[r], 0u);
        EXPECT_EQ(g.ctx.gte_data[r], 0u);
    }
}

TEST(GteRegisterTest, ScreenFifoWrites)
{
    Gte g;
    g.data({{12, 1}, {13, 2}, {14, 3}});
    EXPECT_EQ(g.d(15), 3u);  // writing SXY2 also sets SXYP
    // Writing SXYP pushes: 1 drops out, 2 and 3 move down one place, and 4 lands in SXY2.
    g.data({{15, 4}});
    EXPECT_EQ(g.d(12), 2u);
    EXPECT_EQ(g.d(13), 3u);
    EXPECT_EQ(g.d(14), 4u);
    EXPECT_EQ(g.d(15), 4u);
    g.data({{12, 9}});  // SXY0 is stored without a push
    EXPECT_EQ(g.d(13), 3u);
    EXPECT_EQ(g.d(12), 9u);
}

TEST(GteRegisterTest, ColourPackingOfIr)
{
    Gte g;
    // Each 5-bit field is expanded by a shift of 7, so 31 becomes 0xF80. Bit 15 belongs to no
    // field and is lost, hence 0x7FFF on reading.
    g.data({{28, 0xFFFF}});
    EXPECT_EQ(g.ir(1), 0xF80);
    EXPECT_EQ(g.ir(2), 0xF80);
    EXPECT_EQ(g.ir(3), 0xF80);
    EXPECT_EQ(g.d(28), 0x7FFFu);
    EXPECT_EQ(g.d(29), 0x7FFFu);
    g.data({{28, 1 | 2 << 5 | 3 << 10}});
    EXPECT_EQ(g.ir(1), 0x80);
    EXPECT_EQ(g.ir(2), 0x100);
    EXPECT_EQ(g.ir(3), 0x180);

    // Packing clamps: <= 0 gives 0, >= 0xF80 gives 31, else IR >> 7.
    g.data({{9, uint32_t(-5)}, {10, 0xF7F}, {11, 0x7FFF}});
    // IR1 = -5 clamps to 0, 0xF7F >> 7 = 30 just misses the top value, and 0x7FFF clamps to 31.
    EXPECT_EQ(g.d(29), 0u | 30u << 5 | 31u << 10);
    // The stored word of register 28 follows IR as well, so code that reads the raw array sees the
    // same colour.
    EXPECT_EQ(g.ctx.gte_data[28], g.d(29));
    g.data({{29, 0}, {31, 5}});  // read-only
    EXPECT_EQ(g.d(29), 0u | 30u << 5 | 31u << 10);
}

TEST(GteRegisterTest, LeadingSignCount)
{
    // Counts the leading bits equal to the sign bit, itself included, so the result runs from 1 to
    // 32: 0x40000000 has a single leading 0, and 0xFFFF0000 has sixteen leading 1s.
    const std::pair<uint32_t, uint32_t> cases[] = {
        {0, 32}, {0xFFFFFFFF, 32}, {1, 31}, {0x40000000, 1}, {0xFFFF0000, 16}, {0x80000000, 1},
        {0x7FFFFFFF, 1}, {0x0000FFFF, 16},
    };
    for (auto [lzcs, lzcr] : cases) {
        Gte g;
        g.data({{30, lzcs}});
        EXPECT_EQ(g.d(31), lzcr) << std::hex << lzcs;
        // The count is stored when LZCS is written, not just worked out on reading.
        EXPECT_EQ(g.ctx.gte_data[31], lzcr);
    }
}

TEST(GteRegisterTest, ControlWritesAndFlag)
{
    struct Case {
        uint32_t reg, written, read;
    };
    // Bit 31 of FLAG is a summary derived from the error bits, so a written value is replaced:
    // bits 13 and 23 raise it, while 12 and 22 do not.
    const Case cases[] = {
        {4, 0x00018000, 0xFFFF8000},   // RT33
        {26, 0x00008000, 0xFFFF8000},  // H reads back sign-extended
        {27, 0x0000FF00, 0xFFFFFF00},  // DQA
        {30, 0x12347FFF, 0x00007FFF},  // ZSF4
        {5, 0x80000000, 0x80000000},   // TRX kept whole
        {0, 0x80008000, 0x80008000},
        {31, 0x00400000, 0x00400000},  // bit 22 does not count towards bit 31
        {31, 0x00800000, 0x80800000},  // bit 23 does
        {31, 0x80000FFF, 0x00000000},  // bits 31 and 0..11 are not writable
        {31, 0x00001000, 0x00001000},
        {31, 0x00002000, 0x80002000},
    };
    for (const Case& c : cases) {
        Gte g;
        gte_write_ctrl(&g.ctx, c.reg, c.written);
        EXPECT_EQ(g.c(c.reg), c.read) << "ctrl " << c.reg << " <- " << std::hex << c.written;
        EXPECT_EQ(g.ctx.gte_ctrl[c.reg], c.read);
    }
}

TEST(GteRegisterTest, CanonicalFormAfterRawPokes)
{
    // Writing the arrays directly skips the rules of the register moves, so sign extension,
    // mirrors and derived values are all stale until the canonicalize call.
    CPUState ctx{};
    ctx.gte_data[1] = 0x0000FFFF;
    ctx.gte_data[9] = 0x00000F80;
    ctx.gte_data[10] = 0xFFFF0080;
    ctx.gte_data[14] = 0x00050006;
    ctx.gte_data[15] = 0x12345678;
    ctx.gte_data[16] = 0xFFFF0001;
    ctx.gte_data[30] = 1;
    ctx.gte_ctrl[26] = 0x00008000;
    ctx.gte_ctrl[12] = 0x0000FFFF;
    gte_canonicalize_cpu_state(&ctx);
    EXPECT_EQ(ctx.gte_data[1], 0xFFFFFFFFu);
    EXPECT_EQ(ctx.gte_data[10], 0x00000080u);
    EXPECT_EQ(ctx.gte_data[15], 0x00050006u);
    EXPECT_EQ(ctx.gte_data[16], 1u);
    // Rebuilt from the poked IR values: 0xF80 gives 31, 0x0080 gives 1 once its upper half is
    // dropped, and the untouched IR3 gives 0.
    EXPECT_EQ(ctx.gte_data[28], 31u | 1u << 5);
    EXPECT_EQ(ctx.gte_data[29], 31u | 1u << 5);
    EXPECT_EQ(ctx.gte_data[31], 31u);
    EXPECT_EQ(ctx.gte_ctrl[26], 0xFFFF8000u);
    EXPECT_EQ(ctx.gte_ctrl[12], 0xFFFFFFFFu);
}

// A command writes every register back: everything it does not compute must survive the
// unpack and write-back unchanged.
TEST(GteRegisterTest, CommandWriteBackKeepsUntouchedRegisters)
{
    Gte g;
    for (uint32_t r = 0; r < 31; ++r)
        gte_write_ctrl(&g.ctx, r, 0x80018001u + r * 0x01010101u);
    // Left out are 15, which would push the FIFO, 28, which would overwrite IR1 to IR3, the
    // read-only 29 and 31, and 24, which the command replaces. The screen registers follow
    // separately.
    for (uint32_t r : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 11u, 16u, 17u, 18u, 19u, 20u,
                       21u, 22u, 23u, 25u, 26u, 27u, 30u})
        gte_write_data(&g.ctx, r, 0x8001C003u + r * 0x01010101u);
    g.data({{12, xy(1, 2)}, {13, xy(3, 4)}, {14, xy(5, 6)}});
    // Taken after the last write, so the derived registers are part of the comparison.
    const CPUState before = g.ctx;
    g.run(0x06);  // NCLIP: writes MAC0 and FLAG only
    for (int r = 0; r < 31; ++r)
        EXPECT_EQ(g.ctx.gte_ctrl[r], before.gte_ctrl[r]) << "ctrl " << r;
    for (int r = 0; r < 32; ++r) {
        if (r != 24) {
            EXPECT_EQ(g.ctx.gte_data[r], before.gte_data[r]) << "data " << r;
        }
    }
}

TEST(GteRegisterTest, BareStateMovesFollowTheSameRules)
{
    using namespace Velmora::GTE;
    // Works on the unpacked GTEState without a CPUState, so these moves have to apply the same
    // rules by themselves.
    GTEState g{};
    gte_mtc2(g, 1, 0xFFFF);
    gte_mtc2(g, 15, 7);
    gte_mtc2(g, 28, 0x7FFF);
    gte_ctc2(g, 26, 0x8000);
    gte_ctc2(g, 31, 0x00800000);
    EXPECT_EQ(gte_mfc2(g, 1), 0xFFFFFFFFu);
    EXPECT_EQ(gte_mfc2(g, 14), 7u);
    EXPECT_EQ(g.IR[2], 0xF80);
    EXPECT_EQ(gte_mfc2(g, 29), 0x7FFFu);
    EXPECT_EQ(gte_cfc2(g, 26), 0xFFFF8000u);
    // The field holds H unsigned, as 32768, and only the read through gte_cfc2 extends the sign.
    EXPECT_EQ(g.H, 0x8000);
    EXPECT_EQ(gte_cfc2(g, 31), 0x80800000u);
    EXPECT_EQ(gte_mfc2(g, 40), 0u);
}

}  // namespace
