/*
 * Exercises the dirty map of VRAM rows, a bitmap with one bit for each of 512 rows, through
 * marking, counting and clearing. The fixture turns tracking on before each of its tests, which
 * leaves all rows marked, so tests that count particular rows clear the map first. Tracking is
 * global state and is turned off again afterwards. The verify switch is tested apart from the
 * fixture, in child processes.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "psx/gpu_vram_dirty.h"

namespace {

// The mask is an array of 64-bit words, lowest row in the lowest bit: row 510 is bit 62 of word 7.
// r must be below 512, since no wrapping happens here.
bool row_set(uint32_t r) { return (gpu_vram_dirty_mask()[r / 64] >> (r % 64)) & 1; }

class VramDirtyTest : public ::testing::Test {
protected:
    void SetUp() override { gpu_vram_dirty_set_tracking(1); }
    void TearDown() override { gpu_vram_dirty_set_tracking(0); }
};

TEST_F(VramDirtyTest, SwitchingOnMarksEverythingUntilTheFirstClear)
{
    EXPECT_EQ(gpu_vram_dirty_tracking(), 1);
    EXPECT_EQ(gpu_vram_dirty_row_count(), 512u);
    EXPECT_EQ(gpu_vram_dirty_any(), 1);
    gpu_vram_dirty_clear();
    EXPECT_EQ(gpu_vram_dirty_row_count(), 0u);
    EXPECT_EQ(gpu_vram_dirty_any(), 0);
}

TEST_F(VramDirtyTest, MarkRowsWrapsPastTheLastRow)
{
    gpu_vram_dirty_clear();
    gpu_vram_dirty_mark_rows(510, 4);
    EXPECT_EQ(gpu_vram_dirty_row_count(), 4u);
    for (uint32_t r : {510u, 511u, 0u, 1u})
        EXPECT_TRUE(row_set(r)) << r;
    EXPECT_FALSE(row_set(2));
    EXPECT_FALSE(row_set(509));
    // Rows are taken modulo 512.
    gpu_vram_dirty_clear();
    gpu_vram_dirty_mark_rows(512 + 7, 1);
    EXPECT_TRUE(row_set(7));
    // 1024 + 9 is two full turns of 512 rows, so the single-row mark wraps to row 9 as well.
    gpu_vram_dirty_mark_row_impl(1024 + 9);
    EXPECT_TRUE(row_set(9));
    EXPECT_EQ(gpu_vram_dirty_row_count(), 2u);
}

TEST_F(VramDirtyTest, MarkingAWholeVramOrMoreCountsAllRowsUntilTheNextClear)
{
    gpu_vram_dirty_clear();
    // 600 rows from row 3 would lap the map; the count stops at 512 instead of counting rows
    // twice.
    gpu_vram_dirty_mark_rows(3, 600);
    EXPECT_EQ(gpu_vram_dirty_row_count(), 512u);
    gpu_vram_dirty_clear();
    gpu_vram_dirty_mark_all();
    EXPECT_EQ(gpu_vram_dirty_row_count(), 512u);
    gpu_vram_dirty_clear();
    EXPECT_EQ(gpu_vram_dirty_row_count(), 0u);
}

TEST_F(VramDirtyTest, RectMarksWholeRowsAndIgnoresEmptyRects)
{
    gpu_vram_dirty_clear();
    gpu_vram_dirty_mark_rect(900, 20, 5, 3);
    EXPECT_EQ(gpu_vram_dirty_row_count(), 3u);
    EXPECT_TRUE(row_set(20) && row_set(21) && row_set(22));
    // Zero or negative sizes must add nothing, so the count stays at the 3 rows marked above.
    gpu_vram_dirty_mark_rect(0, 100, 0, 5);
    gpu_vram_dirty_mark_rect(0, 100, 5, 0);
    gpu_vram_dirty_mark_rect(0, 100, -1, 5);
    gpu_vram_dirty_mark_rows(100, 0);
    EXPECT_EQ(gpu_vram_dirty_row_count(), 3u);
    gpu_vram_dirty_mark_rect(0, -1, 1, 2);  // y mod 512: rows 511 and 0
    EXPECT_TRUE(row_set(511) && row_set(0));
}

TEST_F(VramDirtyTest, TrackingOffIgnoresMarksAndReportsEverything)
{
    gpu_vram_dirty_set_tracking(0);
    EXPECT_EQ(gpu_vram_dirty_tracking(), 0);
    gpu_vram_dirty_mark_rows(5, 2);
    gpu_vram_dirty_mark_all();
    gpu_vram_dirty_clear();
    // The raw mask reads zero here while the count and the any query report everything, so with
    // tracking off a zero mask does not mean unchanged rows.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(gpu_vram_dirty_mask()[i], 0u);
    EXPECT_EQ(gpu_vram_dirty_row_count(), 512u);
    EXPECT_EQ(gpu_vram_dirty_any(), 1);
    // The low-level mark does not look at the switch: callers test it.
    gpu_vram_dirty_mark_row_impl(5);
    EXPECT_TRUE(row_set(5));
}

// The switch is read once per process, so each value is judged in a child of its own.
TEST(VramDirtyVerifyTest, VerifyOnlyWhenSetNonEmptyAndNotStartingWithZero)
{
    struct Case {
        const char* value;  // nullptr: unset
        int expected;
    };
    const Case cases[] = {{nullptr, 0}, {"", 0}, {"0", 0}, {"0x1", 0}, {"1", 1}, {"yes", 1}};
    for (const Case& c : cases) {
        // The child flips the variable after the first call and exits with 0 only if that answer
        // was expected and the second call repeats it. For "yes" the variable becomes "0", yet the
        // answer must stay 1.
        EXPECT_EXIT(
            {
                if (c.value)
                    setenv("PSX_NET_VRAM_DIRTY_VERIFY", c.value, 1);
                else
                    unsetenv("PSX_NET_VRAM_DIRTY_VERIFY");
                const int first = gpu_vram_dirty_verify_enabled();
                setenv("PSX_NET_VRAM_DIRTY_VERIFY", c.expected ? "0" : "1", 1);
                std::exit(first == c.expected && gpu_vram_dirty_verify_enabled() == first ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "")
            << (c.value ? c.value : "(unset)");
    }
}

}  // namespace
