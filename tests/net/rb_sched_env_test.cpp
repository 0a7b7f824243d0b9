// The scheduler's switches, set before the first read: the RBE_ name wins, an empty one gives way
// to the PSX_ name, and each is latched for the life of the process.
#include "psx/rnet_sched.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

const bool env_set = [] {
    setenv("PSX_RB_ZERO_DELAY", "1", 1);           // legacy zero-delay consumption
    setenv("RBE_RB_INVENT_GRACE_MS", "0", 1);      // no invent grace
    setenv("PSX_RB_INVENT_GRACE_MS", "50", 1);     // loses to the RBE_ name
    setenv("RBE_RB_TIMESYNC", "", 1);              // empty: the PSX_ name decides
    setenv("PSX_RB_TIMESYNC", "0", 1);
    setenv("RBE_RB_GAP1_GRACE_MS", "99", 1);       // clamped to 40
    setenv("PSX_NETPLAY_CROSS_OS_PACING_DIAG", "1", 1);
    return true;
}();

uint32_t now_ms(void*) { return 5000; }

TEST(SchedSwitches, ReadOnceWithTheRbeNameFirst)
{
    ASSERT_TRUE(env_set);
    int32_t delay = 300, prediction = 8, slot = 0;
    RNetSchedBinding b{};
    b.delay = &delay;
    b.prediction = &prediction;
    b.local_slot = &slot;
    b.now_ms = now_ms;
    rnet_sched_bind(&b);

    testing::internal::CaptureStderr();
    EXPECT_EQ(rnet_sched_real_delay_enabled(), 0);
    EXPECT_EQ(rnet_sched_wire_for_sim(10), 265u);  // D clamped to 255
    delay = 4;
    EXPECT_EQ(rnet_sched_wire_for_sim(10), 14u);

    // Grace floor 0: a gap-1 input is invented at once after the flat cap's grace is skipped.
    RNetSessionStats s{};
    s.sim_tick = 100;
    s.remote_wire = 100;
    char reason[RNET_SCHED_TAG_LEN];
    EXPECT_EQ(rnet_sched_on_remote_miss(1, 100, 101, &s, 8, reason, sizeof reason), 0);
    EXPECT_STREQ(reason, "GAP1_LEGACY");
    // A gap of 3 still waits out the depth threshold, then invents without a runway grace.
    EXPECT_EQ(rnet_sched_on_remote_miss(1, 100, 103, &s, 8, reason, sizeof reason), 1);
    EXPECT_STREQ(reason, "depth_stale_wait");

    // Timesync off: a misprediction adds no pacing debt.
    rnet_sched_note_mispredict(20);
    EXPECT_EQ(rnet_sched_pre_admit(50, 50, &s), 0);
    EXPECT_EQ(rnet_sched_pre_admit(51, 51, &s), 0);

    setenv("PSX_RB_ZERO_DELAY", "0", 1);
    EXPECT_EQ(rnet_sched_real_delay_enabled(), 0);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("rbe: consumption ZERO-DELAY (legacy: guest tick T plays wire T+D sampled the same admit"),
              std::string::npos);
    EXPECT_NE(log.find("rbe: gap1 invent grace cap=40 ms (RBE_RB_GAP1_GRACE_MS override"), std::string::npos);
    EXPECT_NE(log.find("rbe: invent grace floor=0 ms"), std::string::npos);
    EXPECT_NE(log.find("rbe: cross_os_pacing platform=linux slot=0 sim=100 hr=100 remote_lead=0 D=4 P=8"),
              std::string::npos);
    rnet_sched_bind(nullptr);
}

}  // namespace
