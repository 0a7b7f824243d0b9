// The vblank tick and the deferred present: tick order, netplay deferral and the flush guards, the
// interlace field, the 24-bit present hold and the per-frame statistics.
#include <gtest/gtest.h>

#include <csetjmp>

#include <algorithm>

#include "gp0_fakes.h"
#include "gpu_state.h"
#include "gr_mock.h"
#include "psx/core_upcalls.h"
#include "psx/gpu.h"
#include "psx/gpu_vblank.h"
#include "psx/interrupts.h"

namespace {

using gp0fake::neighbours;
using grmock::joined;
using grmock::log;

// SetUp installs this as the netplay query, and a test then switches deferral on by setting
// neighbours().netplay.
extern "C" int __wrap_psx_netplay_active(void);

int g_presents = 0;
int g_rearm_left = 0;
int g_depth = 0, g_max_depth = 0;

// Writes to the same log as the fakes, so a test can see where the present falls among the other
// steps of a tick.
void present()
{
    ++g_presents;
    grmock::rec("present");
}

// Arms another present (as a host frame can) and tries a nested flush while running.
void present_rearming()
{
    ++g_presents;
    // Depth is raised on entry and lowered on exit, so a maximum of 1 proves that the flush called
    // from in here returned without running the callback again.
    g_max_depth = std::max(g_max_depth, ++g_depth);
    if (g_rearm_left > 0) {
        --g_rearm_left;
        gpu_vblank_arm_deferred_present();
        gpu_vblank_flush_present();
    }
    --g_depth;
}

// The callback, the pending present and the flush guard outlive a test, so they are cleared on
// both sides of it.
class VblankTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        neighbours() = {};
        gp0fake::fill_state_upcalls();
        netplay_was_ = g_psx_netplay_upcalls.active;
        g_psx_netplay_upcalls.active = __wrap_psx_netplay_active;
        gpu_init();
        gpu_set_vblank_callback(nullptr);
        gpu_vblank_clear_deferred_present();
        g_presents = g_rearm_left = g_depth = g_max_depth = 0;
        // Comes last so that calls logged during the set-up do not appear in the exact strings the
        // tests compare.
        log().clear();
    }
    void TearDown() override
    {
        neighbours() = {};
        gpu_set_vblank_callback(nullptr);
        // Also releases the flush guard, which a test that leaves a flush by longjmp can leave
        // set.
        gpu_vblank_clear_deferred_present();
        gpu_init();
        g_psx_netplay_upcalls.active = netplay_was_;
    }
    int (*netplay_was_)(void) = nullptr;
};

TEST_F(VblankTest, TickWithoutCallbackAdvancesStateAndRaisesTheInterrupt)
{
    for (int i = 0; i < 5; ++i)
        (void)gpu_read_gpustat();
    ASSERT_EQ(gpustat_poll_count, 5u);
    gpu_vblank_tick();
    EXPECT_EQ(lcf, 1);
    EXPECT_EQ(gpustat_poll_count, 0u);
    // The exact string fixes the order of the steps: timeline first, then the mod hook, then the
    // interrupt. lcf flips on each of the two ticks, 0 to 1 and back to 0.
    EXPECT_EQ(joined(), "timeline(1,1,0);mod_vblank;irq(0,0);");
    gpu_vblank_tick();
    EXPECT_EQ(lcf, 0);
    // Under netplay without a callback there is nothing to defer either.
    neighbours().netplay = 1;
    gpu_vblank_tick();
    EXPECT_EQ(gpu_vblank_present_pending(), 0);
}

TEST_F(VblankTest, CallbackIsTheLastActOfTheTick)
{
    gpu_set_vblank_callback(present);
    gpu_vblank_tick();
    EXPECT_EQ(joined(), "timeline(1,1,0);mod_vblank;irq(0,0);present;");
    EXPECT_EQ(gpu_vblank_present_pending(), 0);
    gpu_set_vblank_callback(nullptr);
    gpu_vblank_tick();
    EXPECT_EQ(g_presents, 1);
}

TEST_F(VblankTest, NetplayDefersThePresentToOneFlush)
{
    neighbours().netplay = 1;
    gpu_set_vblank_callback(present);
    gpu_vblank_tick();
    // The pending present is a flag and not a count: two ticks before a flush still give a single
    // present.
    gpu_vblank_tick();
    EXPECT_EQ(g_presents, 0);
    EXPECT_EQ(gpu_vblank_present_pending(), 1);
    gpu_vblank_flush_present();
    EXPECT_EQ(g_presents, 1);
    EXPECT_EQ(gpu_vblank_present_pending(), 0);
    gpu_vblank_flush_present();
    EXPECT_EQ(g_presents, 1);
}

TEST_F(VblankTest, FlushWaitsForASafePoint)
{
    // Initialisers of n run in the order netplay, card transaction, exception delivery, resume pc,
    // last check pc, sticky block pc; runs is how often the first flush should call the callback.
    struct Case {
        const char* what;
        gp0fake::Neighbours n;
        int runs;
    };
    // Exception delivery blocks by itself, the other conditions only under netplay. The first
    // non-zero pc decides, in the order resume, last check, sticky. With resume 0x80010000 and
    // last check at site A, resume wins and the present runs.
    const Case cases[] = {
        {"plain netplay", {1, 0, 0, 0, 0, 0}, 1},
        {"inside exception delivery", {0, 0, 1, 0, 0, 0}, 0},
        {"card transaction under netplay", {1, 1, 0, 0, 0, 0}, 0},
        {"card transaction without netplay", {0, 1, 0, 0, 0, 0}, 1},
        {"resume pc at site B", {1, 0, 0, PSX_GAME_NO_IRQ_PC_B, 0, 0}, 0},
        {"resume pc at site A", {1, 0, 0, PSX_GAME_NO_IRQ_PC_A, 0, 0}, 0},
        {"site B without netplay", {0, 0, 0, PSX_GAME_NO_IRQ_PC_B, 0, 0}, 1},
        {"last check pc at site A", {1, 0, 0, 0, PSX_GAME_NO_IRQ_PC_A, 0}, 0},
        {"resume pc decides over last check", {1, 0, 0, 0x80010000, PSX_GAME_NO_IRQ_PC_A, 0}, 1},
        {"sticky block pc at site B", {1, 0, 0, 0, 0, PSX_GAME_NO_IRQ_PC_B}, 0},
        {"last check decides over sticky pc", {1, 0, 0, 0, 0x80010000, PSX_GAME_NO_IRQ_PC_B}, 1},
    };
    gpu_set_vblank_callback(present);
    for (const Case& c : cases) {
        g_presents = 0;
        gpu_vblank_clear_deferred_present();
        gpu_vblank_arm_deferred_present();
        neighbours() = c.n;
        gpu_vblank_flush_present();
        EXPECT_EQ(g_presents, c.runs) << c.what;
        // A refused flush must keep the present pending, or the frame would be lost.
        EXPECT_EQ(gpu_vblank_present_pending(), 1 - c.runs) << c.what;
        // Once the guest has left the site the present runs.
        neighbours() = {};
        // A case that already ran has nothing pending and stays at 1, while a blocked one runs
        // now, so both end at one present.
        gpu_vblank_flush_present();
        EXPECT_EQ(g_presents, 1) << c.what;
    }
}

TEST_F(VblankTest, PresentArmedByTheCallbackIsServedInTheSameFlushNeverNested)
{
    gpu_set_vblank_callback(present_rearming);
    g_rearm_left = 2;
    gpu_vblank_arm_deferred_present();
    gpu_vblank_flush_present();
    // One armed by the test plus two armed by the callback. The outer flush has to look at the
    // pending flag again after each callback.
    EXPECT_EQ(g_presents, 3);
    EXPECT_EQ(g_max_depth, 1);
    EXPECT_EQ(gpu_vblank_present_pending(), 0);
}

TEST_F(VblankTest, FlushWithoutCallbackOnlyClearsThePending)
{
    gpu_vblank_arm_deferred_present();
    gpu_vblank_flush_present();
    // The flag is dropped even though nobody is there to present, so a callback installed later
    // does not receive a stale frame.
    EXPECT_EQ(gpu_vblank_present_pending(), 0);
}

// A host frame that loads a state inside a flush leaves it by a jump.
jmp_buf g_escape;
// The jump skips the rest of the flush, including the release of its guard. Keep objects with
// destructors out of this path, since longjmp past them is undefined in C++.
[[noreturn]] void present_escaping()
{
    ++g_presents;
    longjmp(g_escape, 1);
}

TEST_F(VblankTest, FlushLeftByAJumpBlocksUntilTheGuardIsReleased)
{
    gpu_set_vblank_callback(present_escaping);
    gpu_vblank_arm_deferred_present();
    // setjmp returns 0 at first and 1 after the jump, so the flush is entered once and the test
    // goes on below.
    if (setjmp(g_escape) == 0)
        gpu_vblank_flush_present();
    EXPECT_EQ(g_presents, 1);
    gpu_set_vblank_callback(present);
    gpu_vblank_arm_deferred_present();
    gpu_vblank_flush_present();
    // The guard left behind by the jump makes this flush return at once. The present stays pending
    // and runs as number 2 after the release.
    EXPECT_EQ(g_presents, 1);
    gpu_vblank_release_present_flush_guard();
    gpu_vblank_flush_present();
    EXPECT_EQ(g_presents, 2);
    // Clearing drops the pending present and the guard together.
    gpu_set_vblank_callback(present_escaping);
    gpu_vblank_arm_deferred_present();
    if (setjmp(g_escape) == 0)
        gpu_vblank_flush_present();
    gpu_set_vblank_callback(present);
    gpu_vblank_arm_deferred_present();
    gpu_vblank_clear_deferred_present();
    EXPECT_EQ(gpu_vblank_present_pending(), 0);
    gpu_vblank_arm_deferred_present();
    gpu_vblank_flush_present();
    // The escaping callback made it 3 and the last flush 4. The present armed just before the
    // clear does not count.
    EXPECT_EQ(g_presents, 4);
}

TEST_F(VblankTest, InterlaceFieldIsTheComplementOfTheFieldFlag)
{
    gpu_write_gp1(0x08000024);  // 480 lines, interlaced
    for (int i = 0; i < 4; ++i) {
        gpu_vblank_tick();
        // The field is also visible to the guest as bit 13 of the status word, checked next. lcf
        // flips between ticks, so four rounds cover both values twice.
        EXPECT_EQ(interlace_field, 1 - lcf) << i;
        EXPECT_EQ((gpu_read_gpustat() >> 13) & 1, uint32_t(1 - lcf)) << i;
    }
    gpu_write_gp1(0x08000000);
    for (int i = 0; i < 3; ++i) {
        gpu_vblank_tick();
        // lcf keeps flipping without interlace, but the field must stay 0; three ticks see both
        // values of lcf.
        EXPECT_EQ(interlace_field, 0) << i;
    }
}

TEST_F(VblankTest, HeightChangeOf24BitPictureSkipsThreePresents)
{
    gpu_write_gp1(0x08000010);  // 24-bit
    // The range holds y1 in the low ten bits and y2 in the next ten: 256 - 16 = 240 lines here,
    // and 240 - 16 = 224 below.
    gpu_write_gp1(0x07040010);  // 240 lines
    gpu_vblank_tick();
    EXPECT_EQ(gpu_depth24_present_hold_tick(), 0);
    gpu_write_gp1(0x0703C010);  // 224 lines
    // The tick notices the new height and each hold call uses up one of three skips. The first
    // picture above is not a change and gives 0.
    const int expect[] = {1, 1, 1, 0, 0};
    for (int i = 0; i < 5; ++i) {
        gpu_vblank_tick();
        EXPECT_EQ(gpu_depth24_present_hold_tick(), expect[i]) << i;
    }
    gpu_write_gp1(0x07040010);
    gpu_vblank_tick();
    EXPECT_EQ(gpu_depth24_present_hold_tick(), 1);
    // Two skips are still left at this point; loading a state drops them, and the next tick does
    // not take the current height for a change.
    gpu_depth24_on_savestate_loaded();
    EXPECT_EQ(gpu_depth24_present_hold_tick(), 0);
    gpu_vblank_tick();
    EXPECT_EQ(gpu_depth24_present_hold_tick(), 0);
    s_d24_upload_x1 = 640;
    gpu_depth24_upload_span_reset();
    EXPECT_EQ(s_d24_upload_x1, 0);
}

TEST_F(VblankTest, DrawOffsetStatisticsRollOverOnlyFromFramesWithE5)
{
    gpu_write_gp0(0xE5000000 | (5u << 11));
    // 0x7FD is 2045, and 2045 - 2048 = -3 as a signed 11-bit value.
    gpu_write_gp0(0xE5000000 | (0x7FDu << 11));  // y = -3
    gpu_write_gp0(0xE5000000 | (1u << 11));
    gpu_vblank_tick();
    EXPECT_EQ(g_doff_min_last, -3);
    EXPECT_EQ(g_doff_max_last, 5);
    EXPECT_EQ(g_doff_cnt_last, 3);
    EXPECT_EQ(g_doff_cnt_this, 0);
    // The new frame starts with an inverted range, minimum high and maximum low, so its first
    // offset replaces both.
    EXPECT_EQ(g_doff_min_this, 0x7FFFFFFF);
    EXPECT_EQ(g_doff_max_this, -0x7FFFFFFF);
    gpu_vblank_tick();
    // A frame without an offset command leaves the last statistics alone, so the empty range is
    // not published.
    EXPECT_EQ(g_doff_min_last, -3);
    EXPECT_EQ(g_doff_cnt_last, 3);
}

TEST_F(VblankTest, SplitFlagsBecomeAges)
{
    // 255 is the age of a side that has not been seen, and also where counting stops.
    ASSERT_EQ(split_recent_left_age, 255);
    split_trace_this = SplitTrace{1, 0, 320, 240};
    gpu_vblank_tick();
    EXPECT_EQ(split_recent_left_age, 0);
    EXPECT_EQ(split_recent_right_age, 255);
    EXPECT_EQ(split_recent_display_w, 320);
    EXPECT_EQ(split_trace_this.display_w, 0);
    gpu_vblank_tick();
    split_trace_this = SplitTrace{0, 1, 320, 240};
    gpu_vblank_tick();
    // Seen on the first tick, the left side is 0, then 1, then 2 frames old. The quiet tick in
    // between ages it too.
    EXPECT_EQ(split_recent_left_age, 2);
    EXPECT_EQ(split_recent_right_age, 0);
    // Another display size starts both ages over.
    split_trace_this = SplitTrace{0, 1, 256, 240};
    gpu_vblank_tick();
    EXPECT_EQ(split_recent_left_age, 255);
    EXPECT_EQ(split_recent_right_age, 0);
    EXPECT_EQ(split_recent_display_w, 256);
    // 300 ticks go past 255 on purpose: an eight-bit counter that wrapped would not still read
    // 255.
    for (int i = 0; i < 300; ++i)
        gpu_vblank_tick();
    EXPECT_EQ(split_recent_right_age, 255);
}

}  // namespace
