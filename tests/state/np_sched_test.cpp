// The engine's binding of the pacing scheduler: gates over the engine's queries, forwarders
// passing through unchanged.
#include "psx/np_sched.h"

#include <gtest/gtest.h>

#include <string>

#include "psx/rbe_snap_ring.h"

namespace {

TEST(NpSched, GatesAnswerFromTheEngine)
{
    const uint32_t before = uint32_t(rbe_mono_ms());
    const uint32_t now = np_gate_now_ms(nullptr);
    EXPECT_LE(now - before, 1000u);
    // Without an engine running: no episode, no hold, no movie window.
    EXPECT_EQ(np_gate_episode_active(nullptr), 0);
    EXPECT_EQ(np_gate_tip_holding(nullptr), 0);
    EXPECT_EQ(np_gate_lockstep_no_invent(nullptr), 0);
    EXPECT_STREQ(np_gate_lockstep_stall_tag(nullptr), "fmv_lockstep");
    const char* tag = nullptr;
    EXPECT_EQ(np_gate_pre_admit_hold(nullptr, 1, &tag), 0);
    EXPECT_EQ(tag, nullptr);
    EXPECT_EQ(np_gate_rtt_ms(nullptr), 0u);
}

TEST(NpSched, BindingReachesTheScheduler)
{
    RNetSession* session = nullptr;
    int32_t delay = 2, prediction = 8, slot = 0;
    const NpSchedBindArgs args{&session, &delay, &prediction, &slot, 0};
    np_sched_bind(&args);

    RNetSessionStats s{};
    s.sim_tick = 1;
    s.remote_wire = 2;
    s.remote_lead = 1;
    char reason[80];
    testing::internal::CaptureStderr();
    EXPECT_EQ(np_sched_pre_admit(1, 1, &s), 0);
    EXPECT_EQ(np_sched_on_remote_miss(1, 1, 1, &s, 8, reason, sizeof reason), 1);
    EXPECT_STREQ(reason, "boot_tip_wait");
    EXPECT_STREQ(np_sched_admit_stall_tag(), "boot_tip_wait");
    np_sched_post_admit(0);
    EXPECT_STREQ(np_sched_admit_stall_tag(), "");

    // The delay is read through the bound address at every use.
    s.remote_wire = 40;
    s.remote_lead = 30;
    delay = 45;
    EXPECT_EQ(np_sched_on_remote_miss(1, 10, 35, &s, 8, reason, sizeof reason), 1);
    EXPECT_STREQ(reason, "boot_tip_wait");
    delay = 2;

    psx_netplay_timesync_on_episode_boundary();
    EXPECT_EQ(np_sched_on_remote_miss(1, 10, 41, &s, 8, reason, sizeof reason), 1);
    EXPECT_STREQ(reason, "cushion_rebuild");
    testing::internal::GetCapturedStderr();

    EXPECT_EQ(np_sched_wire_for_sim(9), 9u);
    np_sched_sync_delay_from_session();  // no session: nothing committed
    EXPECT_EQ(delay, 2);
    np_sched_bind(nullptr);
    EXPECT_STREQ(np_sched_admit_stall_tag(), "");
}

}  // namespace
