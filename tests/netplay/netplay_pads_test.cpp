// Pads in a match against a real session whose running state, sim tick and statistics the test
// scripts (the session's three reads and the replay question are wrapped at link time).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "psx/memory.h"
#include "psx/netplay.h"
#include "psx/netplay_session.h"
#include "psx/np_sched.h"
#include "psx/sio.h"

namespace {
int g_running = 1;
uint32_t g_sim = 0;
int32_t g_lead = 0;
uint8_t g_delay = 2;
int g_resim = 0;
}  // namespace

extern "C" {
int __real_psx_netplay_is_resimulating(void);
int __wrap_psx_netplay_is_resimulating(void) { return g_resim ? 1 : __real_psx_netplay_is_resimulating(); }
int __real_rnet_session_is_running(RNetSession* s);
int __wrap_rnet_session_is_running(RNetSession* s) { return s ? g_running : 0; }
uint32_t __wrap_rnet_session_sim_tick(RNetSession* s) { return s ? g_sim : 0; }
void __wrap_rnet_session_get_stats(RNetSession*, RNetSessionStats* out)
{
    std::memset(out, 0, sizeof *out);
    out->remote_lead = g_lead;
    out->delay = g_delay;
    out->sim_tick = g_sim;
}
}

namespace {

class NetplayPads : public ::testing::Test {
protected:
    void SetUp() override
    {
        sio_init();
        g_running = 1;
        g_sim = 0;
        g_lead = 0;
        g_delay = 2;
        psx_netplay_set_local_pad_filter(nullptr);
    }
    void TearDown() override
    {
        psx_netplay_shutdown();
        psx_netplay_set_local_pad_filter(nullptr);
    }

    static void start(int seats = 2, int local_slot = 0, int host_spectates = 0, const int* ports = nullptr)
    {
        PsxNetplayConfig cfg;
        psx_netplay_config_defaults(&cfg);
        cfg.enabled = 1;
        cfg.seats = seats;
        cfg.local_slot = local_slot;
        cfg.host_spectates = host_spectates;
        std::snprintf(cfg.bind, sizeof cfg.bind, "127.0.0.1:0");
        if (ports) {
            cfg.port_map_valid = 1;
            for (int i = 0; i < 3; ++i)
                cfg.port_of_slot[i] = ports[i];
        }
        ASSERT_EQ(psx_netplay_start(&cfg), 0);
    }

    static PsxNetPad sampled()
    {
        RNetInputFrame f;
        host_sample_local(g_sim, &f, nullptr);
        EXPECT_EQ(f.payload_len, 8);
        EXPECT_EQ(f.payload[7], 1);
        PsxNetPad p;
        p.buttons = uint16_t(f.payload[0] | f.payload[1] << 8);
        std::memcpy(p.stick, f.payload + 2, 4);
        p.mode = f.payload[6];
        p.present = f.payload[7];
        return p;
    }

    static RNetInputFrame frame(uint16_t buttons, uint8_t mode = 1)
    {
        RNetInputFrame f{};
        f.valid = 1;
        f.payload_len = 8;
        f.payload[0] = uint8_t(buttons);
        f.payload[1] = uint8_t(buttons >> 8);
        f.payload[2] = f.payload[3] = f.payload[4] = f.payload[5] = 0x80;
        f.payload[6] = mode;
        f.payload[7] = 1;
        return f;
    }
};

TEST_F(NetplayPads, TheFirstStagingOfATickIsLatchedLaterOnesOnlyChangeTheLivePad)
{
    start();
    const PsxNetPad first{0xFFF7, {0x80, 0x80, 0x80, 0x80}, 1, 1};
    const PsxNetPad second{0xFFBF, {0x80, 0x80, 0x80, 0x80}, 1, 1};
    g_sim = 10;
    EXPECT_EQ(psx_netplay_needs_local_sample(), 1);
    psx_netplay_stage_local(&first);
    EXPECT_EQ(psx_netplay_needs_local_sample(), 0);
    psx_netplay_stage_local(&second);
    uint16_t live = 0;
    EXPECT_EQ(psx_netplay_live_pad_buttons(&live), 1);
    EXPECT_EQ(live, 0xFFBF);
    EXPECT_EQ(sampled().buttons, 0xFFF7);
    g_sim = 11;
    EXPECT_EQ(psx_netplay_needs_local_sample(), 1);
    psx_netplay_stage_local(&second);
    EXPECT_EQ(sampled().buttons, 0xFFBF);
    psx_netplay_stage_local(nullptr);
    EXPECT_EQ(psx_netplay_live_pad_buttons(&live), 0);
    EXPECT_EQ(live, 0xFFFF);
    // Nothing staged: the neutral pad goes out.
    const PsxNetPad neutral = sampled();
    EXPECT_EQ(neutral.buttons, 0xFFFF);
    EXPECT_EQ(neutral.mode, 1);

    // Before the session runs, every staging replaces the pad and nothing is latched.
    g_running = 0;
    psx_netplay_stage_local(&first);
    psx_netplay_stage_local(&second);
    EXPECT_EQ(sampled().buttons, 0xFFBF);
    EXPECT_EQ(psx_netplay_needs_local_sample(), 1);
}

int g_filter_calls = 0;
void count_filter(uint32_t, uint32_t, PsxNetPad* pad)
{
    ++g_filter_calls;
    pad->buttons = 0x1234;
}

TEST_F(NetplayPads, TheFilterRewritesTheStagedPadExceptForASpectatingHost)
{
    start();
    g_filter_calls = 0;
    psx_netplay_set_local_pad_filter(count_filter);
    const PsxNetPad start_pad{0xFFF7, {0x80, 0x80, 0x80, 0x80}, 1, 1};
    psx_netplay_stage_local(&start_pad);
    EXPECT_EQ(g_filter_calls, 1);
    EXPECT_EQ(sampled().buttons, 0x1234);
    psx_netplay_shutdown();

    start(3, 0, 1);
    psx_netplay_set_local_pad_filter(count_filter);
    g_filter_calls = 0;
    const PsxNetPad analog{0xFFF7, {10, 20, 30, 40}, 1, 1};
    psx_netplay_stage_local(&analog);
    EXPECT_EQ(g_filter_calls, 0);
    const PsxNetPad muted = sampled();
    EXPECT_EQ(muted.buttons, 0xFFFF);
    EXPECT_EQ(muted.mode, 0);
    EXPECT_EQ(muted.stick[0], 0x80);
    EXPECT_EQ(psx_netplay_host_spectates(), 1);
    psx_netplay_shutdown();

    // The players of a spectated match are not muted, and their filter runs.
    start(3, 1, 1);
    psx_netplay_stage_local(&analog);
    EXPECT_EQ(g_filter_calls, 1);
    EXPECT_EQ(sampled().buttons, 0x1234);
}

TEST_F(NetplayPads, PublishedSeatsReachTheirPorts)
{
    const RNetInputFrame frames[3] = {frame(0xFFF0), frame(0xFF0F), frame(0xF0FF)};
    struct Case {
        const char* name;
        int seats, host_spectates;
        int ports[3];
        bool mapped;
        uint16_t port0, port1;
    } cases[] = {
        {"two seats", 2, 0, {0, 0, 0}, false, 0xFFF0, 0xFF0F},
        {"spectating host: seat 0 reaches no port", 3, 1, {0, 0, 0}, false, 0xFF0F, 0xF0FF},
        {"map swaps the ports", 2, 0, {1, 0, -1}, true, 0xFF0F, 0xFFF0},
        {"a seat mapped to port 2 stays off", 2, 0, {0, 2, -1}, true, 0xFFF0, 0xFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sio_init();
        start(c.seats, 0, c.host_spectates, c.mapped ? c.ports : nullptr);
        host_publish(0, frames, 3, nullptr);
        EXPECT_EQ(sio_get_pad_buttons_slot(0), c.port0);
        EXPECT_EQ(sio_get_pad_buttons_slot(1), c.port1);
        uint8_t pad[8];
        EXPECT_EQ(psx_netplay_sim_pad(0, pad), 1);
        g_sim = 1;
        EXPECT_EQ(psx_netplay_sim_pad(0, pad), 0);
        g_sim = 0;
        psx_netplay_shutdown();
    }
    // Without a match nothing is applied, and a null or empty publish does nothing.
    host_publish(0, nullptr, 3, nullptr);
    host_publish(0, frames, 0, nullptr);
}

TEST_F(NetplayPads, LocalPortFollowsTheMap)
{
    EXPECT_EQ(psx_netplay_local_port(), -1);
    EXPECT_EQ(psx_netplay_local_slot(), -1);
    start(3, 1, 1);
    EXPECT_EQ(psx_netplay_local_port(), 0);
    EXPECT_EQ(psx_netplay_seat_count(), 3);
    psx_netplay_shutdown();
    const int ports[3] = {1, 0, -1};
    start(2, 0, 0, ports);
    EXPECT_EQ(psx_netplay_local_port(), 1);
}

// The devices, renderer and savestates ask through the machine's netplay table, which the session
// fills: neutral without a match, the session's answers in one.
TEST_F(NetplayPads, TheMachinesNetplayTableAnswersForTheSession)
{
    const PsxNetplayUpcalls& t = g_psx_netplay_upcalls;
    g_sim = 41;
    EXPECT_EQ(t.active(), 0);
    EXPECT_EQ(t.is_host(), 0);
    EXPECT_EQ(t.sim_tick(), 0u);
    EXPECT_EQ(t.local_slot(), -1);
    struct Case {
        int local_slot, host, resim;
    };
    for (const Case c : {Case{0, 1, 0}, Case{1, 0, 1}}) {
        SCOPED_TRACE(c.local_slot);
        start(2, c.local_slot);
        g_resim = c.resim;
        EXPECT_EQ(t.active(), 1);
        EXPECT_EQ(t.is_host(), c.host);
        EXPECT_EQ(t.sim_tick(), 41u);
        EXPECT_EQ(t.local_slot(), c.local_slot);
        EXPECT_EQ(t.is_resimulating(), c.resim);
        g_resim = 0;
        psx_netplay_shutdown();
    }
}

TEST_F(NetplayPads, LocalViewIsAnsweredOnlyWhileRecentAndFitting)
{
    start();
    g_sim = 100;
    psx_netplay_present_local_view(1000, 0, 30, 10);  // past the frame buffer's right edge
    int x, y, w, h;
    EXPECT_EQ(psx_netplay_local_view(1024, 512, &x, &y, &w, &h), 0);
    psx_netplay_present_local_view(16, 8, 320, 240);
    ASSERT_EQ(psx_netplay_local_view(640, 480, &x, &y, &w, &h), 1);
    EXPECT_EQ(x, 16);
    EXPECT_EQ(h, 240);
    EXPECT_EQ(psx_netplay_local_view(320, 240, &x, &y, &w, &h), 0);  // does not fit
    g_sim = 108;
    EXPECT_EQ(psx_netplay_local_view(640, 480, &x, &y, &w, &h), 1);
    g_sim = 109;
    EXPECT_EQ(psx_netplay_local_view(640, 480, &x, &y, &w, &h), 0);
    // A replay runs the sim tick back: the view keeps its own tick.
    g_sim = 90;
    psx_netplay_present_local_view(16, 8, 320, 240);
    g_sim = 98;
    EXPECT_EQ(psx_netplay_local_view(640, 480, &x, &y, &w, &h), 1);
    psx_netplay_local_view_clear();
    EXPECT_EQ(psx_netplay_local_view(640, 480, &x, &y, &w, &h), 0);
}

TEST_F(NetplayPads, ShedsItsOwnViewWhileBehindForAtLeastSixtyTicks)
{
    start();
    g_delay = 2;
    struct Step {
        uint32_t sim;
        int32_t lead;
        int shed;
    } steps[] = {
        {100, 5, 0},  // lead - D = 3
        {101, 6, 1},  // 4: starts, held to 161
        {150, 3, 1},  // back to D + 1, still held
        {161, 3, 0},  // hold over, lead below D + 2
        {170, 6, 1},
        {240, 4, 1},  // D + 2 keeps it past the hold, which moves to 300
        {241, 3, 1},
        {300, 3, 0},
    };
    for (const Step& s : steps) {
        g_sim = s.sim;
        g_lead = s.lead;
        EXPECT_EQ(psx_netplay_local_view_shed(), s.shed) << s.sim;
    }
}

TEST_F(NetplayPads, LivenessNeverTimesOutDuringTheFirstTicks)
{
    EXPECT_EQ(psx_netplay_running_liveness_timeout_ms(), 1500);
    start();
    g_sim = 47;
    EXPECT_EQ(psx_netplay_running_liveness_timeout_ms(), 0);
    g_sim = 48;
    EXPECT_EQ(psx_netplay_running_liveness_timeout_ms(), 1500);
    // Boot waits on the peers by design; a game frozen at its prediction limit waits for a peer's
    // input, which a peer that has gone never sends, so that wait keeps the time-out.
    const struct {
        const char* tag;
        int timeout;
    } stalls[] = {{"boot_tip_wait", 0}, {"boot_dig0_wait", 0}, {"pcap_freeze", 1500}, {"wire_hole", 1500}};
    for (const auto& st : stalls) {
        np_sched_set_admit_stall(st.tag);
        EXPECT_EQ(psx_netplay_running_liveness_timeout_ms(), st.timeout) << st.tag;
    }
    np_sched_clear_admit_stall();
}

// The pad-log switch is read once per process: each case runs in a child of its own.
TEST_F(NetplayPads, PadLogsNameEveryEdgeOfTheLocalAndAppliedPads)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto run = [] {
        setenv("PSX_RB_PAD_LOG", "1", 1);
        start();
        g_sim = 5;
        const PsxNetPad start_pad{0xFFF7, {0x80, 0x80, 0x80, 0x80}, 1, 1};
        psx_netplay_stage_local(&start_pad);
        const RNetInputFrame frames[2] = {frame(0xFFFF), frame(0xFFF7)};
        host_publish(5, frames, 2, nullptr);
        std::exit(0);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0),
                "rb pad-log ON \\(PSX_RB_PAD_LOG=1 .*"
                "rb pad-edge local slot=0 sim=5 buttons=ffff.+fff7 press=0008 release=0000 START.*"
                "rb pad-edge sio slot=1 sim=5 buttons=ffff.+fff7 press=0008 release=0000 START");
    auto quiet = [] {
        setenv("PSX_RB_PAD_LOG", "yes", 1);
        start();
        const PsxNetPad start_pad{0xFFF7, {0x80, 0x80, 0x80, 0x80}, 1, 1};
        psx_netplay_stage_local(&start_pad);
        std::fprintf(stderr, "np_pad_diag_enabled=%d\n", np_pad_diag_enabled());
        std::exit(0);
    };
    EXPECT_EXIT(quiet(), ::testing::ExitedWithCode(0), "np_pad_diag_enabled=0");
}

TEST_F(NetplayPads, PadTraceTellsADoubleApplyFromTheDelayedOne)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto run = [] {
        setenv("PSX_RB_PAD_TRACE", "1", 1);
        start();
        g_sim = 5;
        const PsxNetPad start_pad{0xFFF7, {0x80, 0x80, 0x80, 0x80}, 1, 1};
        psx_netplay_stage_local(&start_pad);
        g_sim = 7;  // one delay later the staged press reaches the port
        const RNetInputFrame frames[2] = {frame(0xFFF7), frame(0xFFFF)};
        host_publish(7, frames, 2, nullptr);
        host_publish(7, frames, 2, nullptr);
        std::exit(0);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0),
                "rb pad-trace ON .*"
                "rb pad-trace stage sim=5 buttons=ffff.+fff7 latch=new START.+ tip_hold=0 resim=0 episode=0 D=2.*"
                "rb pad-trace VERDICT sample_vs_apply stage_sim=5 sio_sim=7 delta=2 D=2 .*"
                "rb pad-trace sio sim=7 slot=0 buttons=fff7.+fff7 apply_n=2.*"
                "rb pad-trace VERDICT dup_sio slot=0 sim=7 apply_n=2");
}

TEST_F(NetplayPads, DeviceTraceTellsABounceFromSeveralStartPeriods)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto run = [] {
        setenv("PSX_RB_PAD_TRACE", "1", 1);
        start();
        // Start down at 90, up at 100; down again 1, 30 and 61 ticks after an up.
        const std::pair<uint32_t, uint16_t> samples[] = {{90, 0xFFF7}, {95, 0xFFF7}, {100, 0xFFFF}, {101, 0xFFF7},
                                                         {102, 0xFFFF}, {132, 0xFFF7}, {133, 0xFFFF}, {194, 0xFFF7}};
        for (const auto& [tick, buttons] : samples) {
            g_sim = tick;
            psx_netplay_pad_trace_dev(0, 0, (buttons & 0x0008) ? 0 : 1, buttons);
        }
        std::exit(0);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0),
                "rb pad-trace dev sim=90 ms=[0-9]+ card=0 fallback=0 sdl_start=1 start_bit=0 buttons=ffff.+fff7 START.+ "
                "tip_hold=0 resim=0 episode=0 D=2\n"
                "velmora: rb pad-trace dev sim=100 .*START.+\n"
                "velmora: rb pad-trace dev sim=101 .*\n"
                "velmora: rb pad-trace VERDICT pulse src=dev sim=101 gap_after_up=1 .*\n"
                "velmora: rb pad-trace dev sim=102 .*\n"
                "velmora: rb pad-trace dev sim=132 .*\n"
                "velmora: rb pad-trace VERDICT multipress src=dev sim=132 gap_after_up=30 .*\n"
                "velmora: rb pad-trace dev sim=133 .*\n"
                "velmora: rb pad-trace dev sim=194 [^\n]*\n$");
}

TEST_F(NetplayPads, RollbackRowsReachTheirSeatsPort)
{
    start();
    np_rb_apply_frame_slot(1, 0, 0xFFBF, 0x40, 0xC0, 1, 0x33, 0x44);
    EXPECT_EQ(sio_get_pad_buttons_slot(1), 0xFFBF);
    uint8_t pad[8];
    ASSERT_EQ(psx_netplay_sim_pad(1, pad), 1);
    EXPECT_EQ(pad[2], 0xC0);  // the row's offsets from the centre
    EXPECT_EQ(pad[3], 0x40);
    EXPECT_EQ(pad[4], 0x33);
    EXPECT_EQ(pad[6], 1);
    // A mode of 4 or more reads as digital: the sticks centre.
    np_rb_apply_frame_slot(0, 0, 0xFFFE, 0x10, 0xF0, 7, 0x33, 0x44);
    ASSERT_EQ(psx_netplay_sim_pad(0, pad), 1);
    EXPECT_EQ(pad[6], 0);
    EXPECT_EQ(pad[2], 0x80);
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFE);
    // Seats past the match stay off the ports.
    np_rb_apply_frame_slot(2, 0, 0x0000, 0, 0, 0, 0, 0);
    EXPECT_EQ(psx_netplay_sim_pad(2, pad), 0);
}

TEST_F(NetplayPads, QuickStartScriptsStartAndDownFromGuestMemory)
{
    std::vector<uint8_t> ram(0x200000);
    uint8_t* const saved_ram = g_psx_ram;
    const uint32_t saved_mask = g_psx_ram_mask;
    g_psx_ram = ram.data();
    g_psx_ram_mask = 0x1FFFFF;
    auto set = [&](uint16_t s, uint16_t r, uint8_t c) {
        ram[0x12732C] = uint8_t(s);
        ram[0x12732D] = uint8_t(s >> 8);
        ram[0x1273D8] = uint8_t(r);
        ram[0x1273D9] = uint8_t(r >> 8);
        ram[0x0B7541] = c;
    };
    auto run = [](uint32_t tick, uint32_t seat = 0) {
        PsxNetPad p{0x0000, {0x80, 0x80, 0x80, 0x80}, 1, 1};
        quick_start_filter(tick, seat, &p);
        return p.buttons;
    };
    // Another seat is never touched.
    EXPECT_EQ(run(0, 1), 0x0000);
    set(0, 0, 0);
    EXPECT_EQ(run(0), 0xFFFF);  // the player's own presses are suppressed; next check at 5
    set(1, 1, 0);
    EXPECT_EQ(run(4), 0xFFFF);
    EXPECT_EQ(run(5), 0xFFF7);  // title screen: Start for 12 ticks
    EXPECT_EQ(run(16), 0xFFF7);
    EXPECT_EQ(run(17), 0xFFFF);
    set(4, 1, 0);
    EXPECT_EQ(run(65), 0xFFFF);  // menu reached: phase 1, next check at 75
    EXPECT_EQ(run(75), 0xFFBF);  // Down for 6 ticks
    EXPECT_EQ(run(80), 0xFFBF);
    EXPECT_EQ(run(81), 0xFFFF);
    set(4, 1, 1);
    EXPECT_EQ(run(101), 0xFFF7);  // on the entry: Start, phase 2
    EXPECT_EQ(run(143), 0xFFFF);  // phase 2 checks: still S 4, back to phase 1
    set(7, 1, 1);
    EXPECT_EQ(run(200), 0xFFFF);  // S left the menu: done
    EXPECT_EQ(run(201), 0x0000);  // done: the pad is the player's
    // A rollback replay re-runs lower ticks of the same session: the pad stays the player's.
    g_resim = 1;
    EXPECT_EQ(run(150), 0x0000);
    EXPECT_EQ(run(151), 0x0000);
    g_resim = 0;
    EXPECT_EQ(run(202), 0x0000);
    // A lower tick is a new session: phase 0 again.
    set(0, 0, 0);
    EXPECT_EQ(run(3), 0xFFFF);
    // Gives up more than 3,600 ticks after its first call.
    EXPECT_EQ(run(3604), 0x0000);
    g_psx_ram = saved_ram;
    g_psx_ram_mask = saved_mask;
}

}  // namespace
