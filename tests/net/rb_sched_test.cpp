// The pacing scheduler on a scripted clock, scripted gates and a scripted session (the session
// calls are wrapped at link time).
#include "psx/rnet_sched.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct World {
    uint32_t now = 1000;
    uint32_t rtt = 0;
    bool episode = false, tip = false, lockstep = false, media = false, desync = false;
    const char* lockstep_tag = nullptr;
    int32_t delay = 4, prediction = 8, slot = 0;
    RNetSession* session = nullptr;
    std::vector<uint32_t> requests;
    int accept = 1;
    uint32_t committed = 0;
    uint32_t present_from = 0xFFFFFFFFu;  // remote inputs held from this wire tick on
};
World w;
int session_object;

uint32_t g_now(void*) { return w.now; }
uint32_t g_rtt(void*) { return w.rtt; }
int g_episode(void*) { return w.episode; }
int g_tip(void*) { return w.tip; }
int g_lockstep(void*) { return w.lockstep; }
const char* g_lockstep_tag(void*) { return w.lockstep_tag; }
int g_media(void*) { return w.media; }
int g_desync(void*) { return w.desync; }
int g_hold(void*, uint32_t sim, const char** tag)
{
    if (sim != 1)
        return 0;
    *tag = "boot_dig0_wait";
    return 1;
}
uint32_t g_episodes(void*) { return 0; }
uint64_t g_replayed(void*) { return 0; }

}  // namespace

extern "C" {
int __wrap_rnet_session_request_delay_change(RNetSession* s, uint32_t d)
{
    if (!s)
        return 0;
    w.requests.push_back(d);
    return w.accept;
}
uint32_t __wrap_rnet_session_committed_delay(RNetSession* s) { return s ? w.committed : 0; }
uint32_t __wrap_rnet_session_remote_arrival_age_ms(RNetSession*, uint32_t, uint32_t) { return 0xFFFFFFFFu; }
// The scripted session reads as an idle one.
void __wrap_rnet_session_get_stats(RNetSession*, RNetSessionStats* out)
{
    if (out)
        std::memset(out, 0, sizeof *out);
}
int __wrap_rnet_session_peek_remote_input(RNetSession*, uint32_t, uint32_t wire, RNetInputFrame* out)
{
    std::memset(out, 0, sizeof *out);
    out->valid = wire >= w.present_from;
    return out->valid;
}
}

namespace {

class Sched : public ::testing::Test {
protected:
    void SetUp() override
    {
        w = World{};
        w.session = reinterpret_cast<RNetSession*>(&session_object);
        bind();
    }
    void TearDown() override { rnet_sched_bind(nullptr); }

    void bind(bool with_gates = true)
    {
        RNetSchedBinding b{};
        b.session = &w.session;
        b.delay = &w.delay;
        b.prediction = &w.prediction;
        b.local_slot = &w.slot;
        if (with_gates) {
            b.now_ms = g_now;
            b.rtt_ms = g_rtt;
            b.episode_active = g_episode;
            b.tip_holding = g_tip;
            b.lockstep_no_invent = g_lockstep;
            b.lockstep_stall_tag = g_lockstep_tag;
            b.media_active = g_media;
            b.desync_hold = g_desync;
            b.pre_admit_hold = g_hold;
            b.episode_count = g_episodes;
            b.replay_ticks_total = g_replayed;
        }
        rnet_sched_bind(&b);
    }

    static RNetSessionStats stats(uint32_t sim, uint32_t tip)
    {
        RNetSessionStats s{};
        s.sim_tick = sim;
        s.remote_wire = tip;
        s.remote_lead = int32_t(tip - sim);
        return s;
    }

    // The remote-miss decision: the reason, "" for no answer; stalled tells which way it went.
    std::string miss(uint32_t sim, uint32_t wire, uint32_t tip, int pcap = 8, bool* stalled = nullptr)
    {
        const RNetSessionStats s = stats(sim, tip);
        char reason[RNET_SCHED_TAG_LEN];
        const int r = rnet_sched_on_remote_miss(1, sim, wire, &s, pcap, reason, sizeof reason);
        if (stalled)
            *stalled = r == 1;
        EXPECT_TRUE(r == 0 || std::string(reason) == rnet_sched_admit_stall_tag()) << reason;
        return reason;
    }

    int pre(uint32_t sim, uint32_t tip)
    {
        const RNetSessionStats s = stats(sim, tip);
        return rnet_sched_pre_admit(sim, sim, &s);
    }
};

std::string captured(const std::string& all, const char* needle)
{
    std::string out;
    size_t at = 0;
    while ((at = all.find(needle, at)) != std::string::npos) {
        const size_t end = all.find('\n', at);
        out += all.substr(at, end - at) + "\n";
        at = end;
    }
    return out;
}

size_t count(const std::string& all, const char* needle)
{
    size_t n = 0, at = 0;
    while ((at = all.find(needle, at)) != std::string::npos) {
        ++n;
        at += std::strlen(needle);
    }
    return n;
}

TEST_F(Sched, TrustedRttFollowsTheDelayFloor)
{
    const struct {
        int32_t delay;
        uint32_t raw, trusted;
    } cases[] = {{4, 0, 17}, {2, 0, 8}, {10, 0, 24}, {0, 0, 17}, {4, 30, 30}, {4, 3, 17}, {10, 20, 24}};
    for (const auto& c : cases) {
        w.delay = c.delay;
        w.rtt = c.raw;
        bind();
        // A gap of 3: the depth wait, then the runway grace starts and logs its budget.
        testing::internal::CaptureStderr();
        EXPECT_EQ(miss(10, 103, 100), "depth_stale_wait");
        w.now += 100;
        EXPECT_EQ(miss(10, 103, 100), "runway_grace");
        EXPECT_EQ(miss(10, 103, 100), "runway_grace");
        const std::string log = testing::internal::GetCapturedStderr();
        const std::string want = "rtt=" + std::to_string(c.trusted) + " rtt_raw=" + std::to_string(c.raw);
        EXPECT_NE(log.find(want), std::string::npos) << c.delay << "/" << c.raw << "\n" << log;
    }
}

TEST_F(Sched, CommittedDelayIsTakenFromTwoUp)
{
    testing::internal::CaptureStderr();
    w.committed = 1;
    rnet_sched_sync_delay_from_session();
    EXPECT_EQ(w.delay, 4);
    w.committed = 5;
    rnet_sched_sync_delay_from_session();
    rnet_sched_sync_delay_from_session();
    EXPECT_EQ(w.delay, 5);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(captured(log, "rbe: delay committed"), "rbe: delay committed 4 → 5 (session)\n");
    EXPECT_EQ(rnet_sched_wire_for_sim(77), 77u);  // real delay: the sim tick plays its own wire tick
}

TEST_F(Sched, BootTipWaitsUntilThePeerPassesTheDelayPrefix)
{
    w.delay = 2;
    testing::internal::CaptureStderr();
    EXPECT_EQ(miss(1, 3, 2), "boot_tip_wait");
    EXPECT_EQ(miss(1, 3, 2), "boot_tip_wait");
    EXPECT_NE(miss(1, 4, 3), "boot_tip_wait");
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count(log, "rbe: boot tip wait"), 1u);

    // The pre-admission hold of tick 1 stalls with the gate's tag.
    EXPECT_EQ(pre(1, 0), 1);
    EXPECT_STREQ(rnet_sched_admit_stall_tag(), "boot_dig0_wait");
    EXPECT_EQ(pre(2, 0), 0);
}

TEST_F(Sched, PredictionCapFreezesAndAdaptiveDelayBumps)
{
    // A measured round trip of 120 ms calls for (60 ms in 17 ms ticks, rounded up) + 1 = 5.
    w.rtt = 120;
    testing::internal::CaptureStderr();
    EXPECT_NE(miss(50, 104, 100, 4), "pcap_freeze");
    EXPECT_EQ(miss(50, 105, 100, 4), "pcap_freeze");
    EXPECT_EQ(miss(50, 105, 100, 4), "pcap_freeze");  // still frozen: entered once
    rnet_sched_post_admit(0);
    w.now += 1000;
    EXPECT_EQ(miss(51, 106, 100, 4), "pcap_freeze");
    rnet_sched_post_admit(0);
    EXPECT_TRUE(w.requests.empty());
    w.now += 1000;
    EXPECT_EQ(miss(52, 107, 100, 4), "pcap_freeze");  // third within 5 s
    rnet_sched_post_admit(0);
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_EQ(w.requests, std::vector<uint32_t>{5});
    EXPECT_EQ(count(log, "rbe: pcap FREEZE enter"), 3u);
    EXPECT_EQ(count(log, "rbe: pcap FREEZE exit"), 3u);
    EXPECT_NE(log.find("rbe: pcap FREEZE enter wire=105 remote=100 P=8 gap=5 D=4"), std::string::npos);
    EXPECT_NE(log.find("rbe: adaptive delay bump 4 → 5 (pcap freezes in window; P stays 8)"), std::string::npos);

    // Within 10 s of the bump three more freezes propose nothing.
    for (int i = 0; i < 3; ++i) {
        w.now += 1000;
        miss(60 + i, 200 + i, 100, 4);
        rnet_sched_post_admit(0);
    }
    EXPECT_EQ(w.requests.size(), 1u);
}

// The bump needs the host, room below 16, a session, and a measured round trip that calls for the
// higher delay: on loopback (none measured, or 3 ms) or at 100 ms (which calls for 4) freezes are
// the peer's frames, not the link's, and the delay stays.
TEST_F(Sched, AdaptiveBumpNeedsHostRoomSessionAndTheRoundTrip)
{
    const struct {
        int32_t delay, slot;
        bool session;
        uint32_t rtt;
    } cases[] = {{16, 0, true, 600}, {4, 1, true, 120}, {4, 0, false, 120},
                 {4, 0, true, 0},    {4, 0, true, 3},   {4, 0, true, 100}};
    for (const auto& c : cases) {
        w.requests.clear();
        w.rtt = c.rtt;
        w.delay = c.delay;
        w.slot = c.slot;
        w.session = c.session ? reinterpret_cast<RNetSession*>(&session_object) : nullptr;
        bind();
        testing::internal::CaptureStderr();
        for (int i = 0; i < 3; ++i) {
            w.now += 500;
            EXPECT_EQ(miss(50, 200 + i, 100, 4), "pcap_freeze");
            rnet_sched_post_admit(0);
        }
        testing::internal::GetCapturedStderr();
        EXPECT_TRUE(w.requests.empty()) << c.delay << " " << c.slot << " " << c.rtt;
    }
}

TEST_F(Sched, CushionIsRebuiltAfterAnEpisode)
{
    w.delay = 6;
    w.prediction = 4;
    testing::internal::CaptureStderr();
    rnet_sched_note_episode_boundary();
    EXPECT_EQ(miss(100, 109, 108), "cushion_rebuild");

    // An absurd lead (hi = max(6 + 4, 8) = 10) keeps the cushion and is logged once a second.
    EXPECT_EQ(pre(100, 111), 0);
    EXPECT_EQ(pre(101, 112), 0);
    EXPECT_EQ(miss(101, 113, 112), "cushion_rebuild");
    // A lead of 9 lies within lo..hi: rebuilt.
    w.now += 5;
    EXPECT_EQ(pre(102, 111), 0);
    bool stalled = true;
    EXPECT_NE(miss(102, 112, 111, 8, &stalled), "cushion_rebuild");
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count(log, "rbe: cushion KEEP (absurd lead=11 > 10"), 1u);
    EXPECT_EQ(count(log, "rbe: cushion KEEP"), 1u);
    EXPECT_NE(log.find("rbe: cushion rebuilt FULL remote_lead=9 D=6"), std::string::npos);

    // Achievable (D - 1 = 5) but below D: rebuilt only after 400 ms.
    testing::internal::CaptureStderr();
    rnet_sched_note_episode_boundary();
    const uint32_t start = w.now;
    EXPECT_EQ(pre(200, 205), 0);
    w.now = start + 399;
    EXPECT_EQ(pre(201, 206), 0);
    EXPECT_EQ(miss(201, 207, 206), "cushion_rebuild");
    w.now = start + 400;
    EXPECT_EQ(pre(202, 207), 0);
    log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("rbe: cushion rebuilt ACH remote_lead=5 achievable=5 D=6 transit_est=0.00 held=400ms"),
              std::string::npos)
        << log;
    EXPECT_EQ(count(log, "cushion rebuilt"), 1u);

    // An armed catch-up lets an absurd lead invent; the window closes after 2.5 s.
    w.now += 1000;  // past the absurd-lead line's rate limit
    testing::internal::CaptureStderr();
    rnet_sched_note_episode_boundary();
    rnet_sched_arm_absurd_invent_catchup();
    EXPECT_EQ(pre(300, 320), 0);
    EXPECT_NE(miss(300, 321, 320), "cushion_rebuild");
    w.now += 2500;
    EXPECT_EQ(miss(301, 322, 321), "cushion_rebuild");
    log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("rbe: absurd invent catchup armed 2500 ms"), std::string::npos);
    EXPECT_NE(log.find("rbe: cushion CATCHUP (absurd lead=20 > 10"), std::string::npos);
}

TEST_F(Sched, AutoDelayProposesAfterAFullWindowOfLateArrivals)
{
    // 40 ms per tick, every remote input 30 ms late, lead 0: k = ceil(30 / 40) = 1, target D + 1,
    // which a measured round trip of 250 ms allows ((125 ms in 40 ms ticks, rounded up) + 1 = 5).
    w.rtt = 250;
    auto run = [&](uint32_t ticks, uint32_t tick_ms) {
        for (uint32_t sim = 10; sim < 10 + ticks; ++sim) {
            pre(sim, sim);
            miss(sim, sim + 1, sim);
            w.now += 30;
            rnet_sched_note_remote_hit();
            w.now += tick_ms - 30;
        }
    };
    testing::internal::CaptureStderr();
    run(100, 50);  // 5 s but fewer than 120 ticks
    pre(500, 500);
    EXPECT_TRUE(w.requests.empty());
    run(130, 40);
    pre(900, 900);
    std::string log = testing::internal::GetCapturedStderr();
    ASSERT_EQ(w.requests, std::vector<uint32_t>{5}) << log;
    EXPECT_NE(log.find("rbe: auto delay 4 → 5 (arrival: miss="), std::string::npos);

    // A guest client never proposes.
    w.requests.clear();
    w.slot = 1;
    bind();
    testing::internal::CaptureStderr();
    run(260, 40);
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(w.requests.empty());

    // The same late arrivals with no round trip that calls for more (loopback: none measured; 100
    // ms calls for 3): the host keeps its delay, however many windows go by.
    w.slot = 0;
    for (const uint32_t rtt : {0u, 3u, 100u}) {
        w.requests.clear();
        w.rtt = rtt;
        bind();
        testing::internal::CaptureStderr();
        for (int window = 0; window < 4; ++window) {
            run(130, 40);
            pre(2000 + window, 2000 + window);
        }
        const std::string held = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(w.requests.empty()) << rtt << "\n" << held;
        EXPECT_EQ(held.find("rbe: auto delay 4 →"), std::string::npos) << rtt;
    }
}

TEST_F(Sched, TimesyncDebtIsShavedAtMostSixMsPerTick)
{
    // Start just below the clock's wrap so the pacing deadlines wrap too.
    w.now = 0xFFFFFF00u;
    for (uint32_t sim = 1; sim <= 20; ++sim) {
        ASSERT_EQ(pre(sim + 1, sim + 1), 0);
        w.now += 17;
    }
    testing::internal::CaptureStderr();
    rnet_sched_note_mispredict(6);  // base 21, extra 21 * (6 - 4) / 4 = 10
    std::vector<uint32_t> paced;
    for (uint32_t sim = 30; paced.size() < 8; ++sim) {
        uint32_t stalled_ms = 0;
        while (pre(sim, sim) == 1) {
            EXPECT_STREQ(rnet_sched_admit_stall_tag(), "timesync_pace");
            ++w.now;
            ++stalled_ms;
        }
        paced.push_back(stalled_ms);
        w.now += 17;
    }
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(paced, (std::vector<uint32_t>{6, 6, 6, 6, 6, 1, 0, 0}));
    EXPECT_EQ(captured(log, "rbe: timesync pacing"),
              "rbe: timesync pacing (debt=31 ms tick=17 ms — shaving <=6 ms/tick)\n"
              "rbe: timesync pacing (debt=1 ms tick=17 ms — shaving <=6 ms/tick)\n");

    // During an episode a misprediction adds no debt.
    w.episode = true;
    rnet_sched_note_mispredict(9);
    w.episode = false;
    EXPECT_EQ(pre(100, 100), 0);
}

TEST_F(Sched, TimesyncSwitchesOffWhenDebtStaysPegged)
{
    testing::internal::CaptureStderr();
    for (int i = 0; i < 40; ++i)
        rnet_sched_note_mispredict(30);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count(log, "rbe: timesync OFF 10s"), 1u);
    // Switched off: notes add nothing, so the next new wire tick is not paced.
    EXPECT_EQ(pre(5, 5), 0);
    EXPECT_EQ(pre(6, 6), 0);
}

TEST_F(Sched, LocalSideAheadBuildsDebt)
{
    // Lead -2 (ahead of the peer) at 17 ms a tick: the 8th call in a row adds min(max(17 / 2, 4), 12)
    // = 8 ms of debt, paid as 6 then 2 ms on the next wire ticks.
    std::vector<uint32_t> paced;
    for (uint32_t sim = 10; sim < 20; ++sim) {
        uint32_t stalled_ms = 0;
        while (pre(sim, sim - 2) == 1) {
            ++w.now;
            ++stalled_ms;
        }
        paced.push_back(stalled_ms);
        w.now += 17;
    }
    EXPECT_EQ(paced, (std::vector<uint32_t>{0, 0, 0, 0, 0, 0, 0, 0, 6, 2}));

    // An episode breaks the streak.
    bind();
    paced.clear();
    for (uint32_t sim = 10; sim < 20; ++sim) {
        w.episode = sim == 14;
        paced.push_back(uint32_t(pre(sim, sim - 2)));
        w.now += 17;
    }
    EXPECT_EQ(paced, std::vector<uint32_t>(10, 0));
}

TEST_F(Sched, InventGraceSwitchesOffAfterFifteenExpiries)
{
    testing::internal::CaptureStderr();
    uint32_t wire = 200;
    for (int i = 0; i < 15; ++i, ++wire) {
        EXPECT_EQ(miss(100, wire, wire - 3), "depth_stale_wait");
        w.now += 40;
        EXPECT_EQ(miss(100, wire, wire - 3), "runway_grace");
        w.now += 12;
        bool stalled = true;
        EXPECT_EQ(miss(100, wire, wire - 3, 8, &stalled), "RUNWAY_EMPTY");
        EXPECT_FALSE(stalled);
        w.now += 5;
    }
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count(log, "rbe: invent grace OFF 5s (remote input consistently later than 12 ms)"), 1u) << log;
    // Off: after the depth wait the input is invented at once.
    EXPECT_EQ(miss(100, wire, wire - 3), "depth_stale_wait");
    w.now += 40;
    EXPECT_EQ(miss(100, wire, wire - 3), "RUNWAY_EMPTY");
    EXPECT_NE(log.find("reason=RUNWAY_EMPTY"), std::string::npos);
}

TEST_F(Sched, GapOneGraceWaitsBrieflyThenInvents)
{
    testing::internal::CaptureStderr();
    // No RTT measured: cap 0 / 2 + 4 = 4 ms; the tip never advanced, so the legacy reason.
    EXPECT_EQ(miss(100, 101, 100), "gap1_grace");
    w.now += 3;
    EXPECT_EQ(miss(100, 101, 100), "gap1_grace");
    w.now += 1;
    EXPECT_EQ(miss(100, 101, 100), "GAP1_LEGACY");
    // A tip that advanced moments ago with a healthy lead is a phase wait.
    pre(101, 102);
    w.now += 5;
    pre(101, 103);
    EXPECT_EQ(miss(101, 104, 103), "gap1_grace");
    w.now += 4;
    EXPECT_EQ(miss(101, 104, 103), "GAP1_PHASE");
    // During movie media a gap-1 input is invented at once.
    w.media = true;
    EXPECT_EQ(miss(102, 105, 104), "GAP1_PHASE");
    w.media = false;

    // Ten expiries in a row with a measured RTT open the shrink window.
    w.rtt = 10;
    for (uint32_t wire = 300; wire < 310; ++wire) {
        EXPECT_EQ(miss(200, wire, wire - 1), "gap1_grace");
        w.now += 9;
        EXPECT_NE(miss(200, wire, wire - 1), "gap1_grace");
    }
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count(log, "rbe: gap1 invent grace SHRINK 6ms for 1000ms"), 1u);
}

TEST_F(Sched, LockstepStallsWithTheEngineTagAndReportsWireHoles)
{
    w.lockstep = true;
    const struct {
        const char* tag;
        bool media, desync;
        const char* want;
    } cases[] = {{"fmv_settle", false, false, "fmv_settle"}, {"", false, false, "lockstep_no_invent"}};
    for (const auto& c : cases) {
        w.lockstep_tag = c.tag;
        EXPECT_EQ(miss(100, 105, 104), c.want);
    }
    // Without a tag gate the fixed tags stand in.
    RNetSchedBinding b{};
    b.session = &w.session;
    b.delay = &w.delay;
    b.now_ms = g_now;
    b.lockstep_no_invent = g_lockstep;
    b.media_active = g_media;
    b.desync_hold = g_desync;
    rnet_sched_bind(&b);
    w.media = true;
    EXPECT_EQ(miss(100, 105, 104), "media");
    w.media = false;
    w.desync = true;
    EXPECT_EQ(miss(100, 105, 104), "desync_hold");

    // A missing input below the remote tip is a hole in the wire.
    w.present_from = 103;
    testing::internal::CaptureStderr();
    EXPECT_EQ(miss(100, 100, 110), "wire_hole");
    EXPECT_EQ(miss(100, 100, 110), "wire_hole");
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count(log, "rbe: WIRE_HOLE"), 1u);
    EXPECT_NE(log.find("rbe: WIRE_HOLE slot=1 sim=100 need=100 tip=110 hole_end=102 hole_span=3 first_present=103 "
                       "lead=10 red_win_lo≈106 need_in_red_win=0"),
              std::string::npos)
        << log;
}

TEST_F(Sched, ScorecardEveryThirtySeconds)
{
    testing::internal::CaptureStderr();
    uint32_t sim = 10;
    for (; w.now < 1000 + 30000; w.now += 100, ++sim)
        pre(sim, sim + 3);
    EXPECT_EQ(pre(sim, sim + 1), 0);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count(log, "rbe: scorecard"), 1u);
    EXPECT_NE(log.find("rbe: scorecard dt=30.0s ep=+0 depth_avg=0.0 gap1=+0 tip_stale=+0 miss_need=0 lead avg=2.99 "
                       "min=1 max=3 slack avg=0ms min=0 max=0 n=0 transit_est=-1.00 D=4 cushion=0"),
              std::string::npos)
        << captured(log, "rbe: scorecard");
    // Runway and phase-control lines are rate-limited to one a second.
    EXPECT_EQ(count(log, "rbe: runway sim="), 31u);
    EXPECT_EQ(count(log, "rbe: phase ctrl slot=0"), 31u);
}

TEST_F(Sched, StallTagAndMissingGates)
{
    rnet_sched_set_admit_stall(std::string(200, 'x').c_str());
    EXPECT_EQ(std::strlen(rnet_sched_admit_stall_tag()), 79u);
    rnet_sched_set_admit_stall("");
    EXPECT_STREQ(rnet_sched_admit_stall_tag(), "");
    rnet_sched_set_admit_stall("peer_wait");
    rnet_sched_clear_admit_stall();
    EXPECT_STREQ(rnet_sched_admit_stall_tag(), "");

    // No statistics: admission goes on, a miss stalls.
    char reason[RNET_SCHED_TAG_LEN];
    EXPECT_EQ(rnet_sched_pre_admit(5, 5, nullptr), 0);
    EXPECT_EQ(rnet_sched_on_remote_miss(1, 5, 5, nullptr, 8, reason, sizeof reason), 1);

    // No gates at all: the clock reads 0 and every predicate is false.
    bind(false);
    testing::internal::CaptureStderr();
    EXPECT_EQ(pre(5, 9), 0);
    EXPECT_EQ(miss(5, 10, 9), "gap1_grace");
    testing::internal::GetCapturedStderr();
    rnet_sched_bind(nullptr);
    EXPECT_EQ(rnet_sched_wire_for_sim(3), 3u);
    rnet_sched_sync_delay_from_session();
}

}  // namespace
