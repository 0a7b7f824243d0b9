/*
 * Checks the GTE perspective division in two layers. The table test calls the builder itself, then
 * compares the 257 entries with a formula and the two ends with literal values. The other test
 * runs whole quotients, 0x10000 being 1.0, along with the overflow flag.
 */
#include "psx/gte_state.h"

#include <gtest/gtest.h>

namespace {

using namespace Velmora::GTE;

TEST(GteDividerTest, TableMatchesClosedForm)
{
    gte_div_table_build();
    ASSERT_TRUE(s_gte_div_table_init);
    for (int i = 0; i <= 256; ++i) {
        // Only the last entry needs the clamp: 0x40000 / 512 = 512, (512 + 1) / 2 = 256, and 256 -
        // 257 = -1 becomes 0.
        const int expect = std::max(0, (0x40000 / (i + 0x100) + 1) / 2 - 0x101);
        EXPECT_EQ(s_gte_div_table[i], expect) << "entry " << i;
    }
    const uint8_t head[] = {0xFF, 0xFD, 0xFB, 0xF9, 0xF7, 0xF5, 0xF3, 0xF1};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(s_gte_div_table[i], head[i]);
    const uint8_t tail[] = {2, 2, 1, 1, 0, 0, 0};
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(s_gte_div_table[250 + i], tail[i]);
}

TEST(GteDividerTest, QuotientsAndOverflow)
{
    struct Case {
        uint32_t h;
        uint16_t sz3;
        uint32_t n;
        bool overflow;
    };
    const Case cases[] = {
        {1000, 1000, 0x10000, false},
        {1000, 2000, 0x8000, false},
        {1000, 501, 0x1FEFB, false},    // just inside: clamps nothing, rounds below 2.0
        {32768, 16385, 0x1FFF8, false},
        {300, 1500, 0x3333, false},
        {1000, 1500, 0xAAAA, false},
        {32768, 32768, 0x10000, false},  // H taken unsigned
        {0, 1, 0, false},
        {1000, 500, 0x1FFFF, true},      // H == 2 * SZ3 already overflows
        {256, 1, 0x1FFFF, true},
        {0, 0, 0x1FFFF, true},
    };
    for (const Case& c : cases) {
        // Starts at 0 for each row, so a bit left by an earlier row cannot satisfy this one.
        uint32_t flag = 0;
        EXPECT_EQ(gte_divide(c.h, c.sz3, flag), c.n) << c.h << "/" << c.sz3;
        EXPECT_EQ(flag, c.overflow ? uint32_t(kFlagDivide) : 0u) << c.h << "/" << c.sz3;
    }
}

}  // namespace
