/*
 * Exercises the link simulator on a clock that moves only when a test moves it, so delays are
 * checked to the millisecond without sleeping. Each test sets environment variables, then calls
 * create(), because the settings are taken at creation. Datagrams enter through the hold calls and
 * leave through rnet_netsim_due, while the tests read the simulator's counters directly. Several
 * log messages are compared byte for byte, so a stderr capture has to enclose just the calls whose
 * output is meant.
 */
#include "psx/rnet_netsim.h"
#include "psx/rnet_os.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Shared by all tests here, and put back to 1000 by SetUp. Expected due times are therefore 1000
// plus the latency, unless a test moves the clock first.
uint64_t g_now = 1000;
uint64_t fake_clock() { return g_now; }

// Each test sets the variables it needs on a stepped clock and clears them afterwards.
class NetNetsim : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Clears before the test as well as after it, so that RNET_SIM_ variables inherited from
        // the shell cannot alter the results.
        clear();
        g_now = 1000;
        rnet_os_set_monotonic_source(fake_clock);
    }
    void TearDown() override
    {
        clear();
        // Null puts the built-in clock back, so later tests in the process are not left on a
        // frozen one.
        rnet_os_set_monotonic_source(nullptr);
    }
    static void clear()
    {
        for (const char* v : {"RNET_SIM_LATENCY_MS", "RNET_SIM_LOSS_PCT", "RNET_SIM_JITTER_MS", "RNET_SIM_SEED"})
            unsetenv(v);
    }
    // Returns null when the simulator does not engage, and replaces *log with what creation
    // printed. Only one stderr capture can be active at a time, so do not call this, or destroy(),
    // inside another capture.
    static RNetNetsim* create(std::string* log)
    {
        ::testing::internal::CaptureStderr();
        RNetNetsim* sim = rnet_netsim_create();
        *log = ::testing::internal::GetCapturedStderr();
        return sim;
    }
    // Swallows the summary line printed on release, to keep it out of the test output.
    static void destroy(RNetNetsim* sim)
    {
        ::testing::internal::CaptureStderr();
        rnet_netsim_destroy(sim);
        ::testing::internal::GetCapturedStderr();
    }
};

const uint8_t kDatagram[4] = {1, 2, 3, 4};

}  // namespace

TEST_F(NetNetsim, SettingsDecideWhetherItEngagesAndHowTheyAreClamped)
{
    std::string log;
    // With no variable set there is neither an object nor a message.
    EXPECT_EQ(create(&log), nullptr);
    EXPECT_EQ(log, "");

    setenv("RNET_SIM_LOSS_PCT", "95", 1);
    RNetNetsim* sim = create(&log);
    ASSERT_NE(sim, nullptr);
    EXPECT_EQ(sim->loss_pct, 90u);
    EXPECT_EQ(sim->latency_ms, 0u);
    EXPECT_EQ(sim->rng, RNET_NETSIM_DEFAULT_SEED);
    EXPECT_EQ(log,
              "rnet: RNET_SIM_LOSS_PCT=95 clamped to 90 \xE2\x80\x94 above that the handshakes never complete and "
              "the run measures nothing\n"
              "rnet: *** LINK SIMULATOR ENGAGED *** +0ms recv delay, +/-0ms jitter, 90% loss (this side only; peer "
              "adds its own). held=0 dropped=0 overflow=0 queue=0/256\n");
    destroy(sim);
    unsetenv("RNET_SIM_LOSS_PCT");

    // Too much latency is refused outright, unlike loss and jitter, which are clamped: 2500 is
    // over the 2000 ms ceiling, so no simulator is created.
    setenv("RNET_SIM_LATENCY_MS", "2500", 1);
    EXPECT_EQ(create(&log), nullptr);
    EXPECT_EQ(log,
              "rnet: RNET_SIM_LATENCY_MS=2500 exceeds the 2000 ms ceiling \xE2\x80\x94 refusing to engage (a hold "
              "that long is indistinguishable from a hung link)\n");

    setenv("RNET_SIM_LATENCY_MS", "100", 1);
    setenv("RNET_SIM_JITTER_MS", "250", 1);
    setenv("RNET_SIM_SEED", "junk", 1);
    sim = create(&log);
    ASSERT_NE(sim, nullptr);
    EXPECT_EQ(sim->jitter_ms, 100u);
    EXPECT_EQ(sim->rng, RNET_NETSIM_DEFAULT_SEED);
    // Position 0 means the clamp message opens the log. Whatever follows it is not compared here.
    EXPECT_EQ(log.find("rnet: RNET_SIM_JITTER_MS=250 clamped to the 100 ms latency (a wider spread would need "
                       "negative delay)\n"),
              0u);
    destroy(sim);
}

// A receiver that stalls reads what waited in its socket late: the link's delay runs from each
// datagram's arrival, so what arrived long enough ago is due at once, and only the rest of the delay
// remains for a recent one.
TEST_F(NetNetsim, TheDelayRunsFromArrivalNotFromTheRead)
{
    setenv("RNET_SIM_LATENCY_MS", "50", 1);
    std::string log;
    RNetNetsim* sim = create(&log);
    ASSERT_NE(sim, nullptr);
    const uint8_t old_one[1] = {0x0A}, recent[1] = {0x0B}, read_now[1] = {0x0C}, ahead[1] = {0x0D};
    // With 50 ms of latency, arrivals at 1000 and 2430 fall due at 1050 and 2480. The one held
    // without a stamp counts from 2440 and falls due at 2490, and so does the one stamped 9000,
    // which is pulled back to now.
    g_now = 2440;  // the receiver reads for the first time in 1.44 s
    ASSERT_EQ(rnet_netsim_hold_at(sim, old_one, 1, nullptr, 1000), 1);
    ASSERT_EQ(rnet_netsim_hold_at(sim, recent, 1, nullptr, 2430), 1);
    ASSERT_EQ(rnet_netsim_hold(sim, read_now, 1, nullptr), 1);
    // An arrival stamp past now (a clock step) counts as arriving now.
    ASSERT_EQ(rnet_netsim_hold_at(sim, ahead, 1, nullptr, 9000), 1);
    uint8_t out[8];
    ASSERT_EQ(rnet_netsim_due(sim, out, sizeof out, nullptr), 1);
    EXPECT_EQ(out[0], 0x0A);
    EXPECT_EQ(rnet_netsim_due(sim, out, sizeof out, nullptr), 0);
    g_now = 2479;
    EXPECT_EQ(rnet_netsim_due(sim, out, sizeof out, nullptr), 0);
    g_now = 2480;
    ASSERT_EQ(rnet_netsim_due(sim, out, sizeof out, nullptr), 1);
    EXPECT_EQ(out[0], 0x0B);
    EXPECT_EQ(rnet_netsim_due(sim, out, sizeof out, nullptr), 0);
    g_now = 2490;
    ASSERT_EQ(rnet_netsim_due(sim, out, sizeof out, nullptr), 1);
    EXPECT_EQ(out[0], 0x0C);
    // Each call hands out one datagram, so two due in the same millisecond take two calls and
    // leave in the order they were held.
    ASSERT_EQ(rnet_netsim_due(sim, out, sizeof out, nullptr), 1);
    EXPECT_EQ(out[0], 0x0D);
    EXPECT_EQ(sim->queued, 0u);
    destroy(sim);
}

TEST_F(NetNetsim, DelaysInArrivalOrderAndJitterStaysWithinItsSpread)
{
    setenv("RNET_SIM_LATENCY_MS", "50", 1);
    std::string log;
    RNetNetsim* sim = create(&log);
    ASSERT_NE(sim, nullptr);
    const uint8_t a[1] = {0xA}, b[1] = {0xB};
    const uint8_t tag[RNET_NETSIM_TAG_BYTES] = {7};
    ASSERT_EQ(rnet_netsim_hold(sim, a, 1, tag), 1);
    g_now += 10;
    ASSERT_EQ(rnet_netsim_hold(sim, b, 1, nullptr), 1);
    uint8_t out[8];
    uint8_t out_tag[RNET_NETSIM_TAG_BYTES] = {};
    // One millisecond before the first is due: held at 1000 with 50 ms of latency, it must leave
    // at 1050 and no earlier.
    g_now = 1049;
    EXPECT_EQ(rnet_netsim_due(sim, out, sizeof out, out_tag), 0);
    g_now = 1050;
    ASSERT_EQ(rnet_netsim_due(sim, out, sizeof out, out_tag), 1);
    EXPECT_EQ(out[0], 0xA);
    EXPECT_EQ(out_tag[0], 7);
    EXPECT_EQ(rnet_netsim_due(sim, out, sizeof out, out_tag), 0);
    g_now = 1060;
    ASSERT_EQ(rnet_netsim_due(sim, out, sizeof out, out_tag), 1);
    EXPECT_EQ(out[0], 0xB);
    // out_tag still held 7 from the first datagram, so the 0 shows that a datagram held with a
    // null tag overwrites the caller's tag.
    EXPECT_EQ(out_tag[0], 0);
    destroy(sim);

    setenv("RNET_SIM_LATENCY_MS", "100", 1);
    setenv("RNET_SIM_JITTER_MS", "100", 1);
    sim = create(&log);
    ASSERT_NE(sim, nullptr);
    g_now = 1000;
    // 200 datagrams stay below the 256 slots, so none is handed back undelayed.
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(rnet_netsim_hold(sim, kDatagram, 4, nullptr), 1);
    std::vector<uint64_t> released;
    // Emptying the queue at every millisecond makes each recorded value the exact delay, in
    // ascending order, so front() is the shortest and back() the longest. The loop runs to 1300,
    // past the latest possible due time of 1200.
    for (; g_now <= 1300; ++g_now)
        while (rnet_netsim_due(sim, out, sizeof out, nullptr) == 4)
            released.push_back(g_now - 1000);
    ASSERT_EQ(released.size(), 200u);
    // 100 ms of latency with up to 100 ms of jitter either way spans 0 to 200. RNET_SIM_SEED is
    // unset, so the default seed applies and the draws repeat from run to run.
    EXPECT_LE(released.back(), 200u);
    EXPECT_LT(released.front(), 40u) << "uniform over 0..200, not bunched at the latency";
    EXPECT_GT(released.back(), 160u);
    destroy(sim);
}

TEST_F(NetNetsim, OneSeedDropsTheSameDatagrams)
{
    setenv("RNET_SIM_LOSS_PCT", "30", 1);
    setenv("RNET_SIM_SEED", "12345", 1);
    auto pattern = [&]() {
        std::string log;
        RNetNetsim* sim = create(&log);
        std::vector<bool> lost;
        for (int i = 0; i < 500; ++i) {
            // hold returns 1 for a lost datagram as well as a kept one, so only a change in the
            // dropped counter tells them apart.
            uint64_t before = sim->dropped;
            // No latency: a kept datagram is handed back at once, a lost one is taken.
            int taken = rnet_netsim_hold(sim, kDatagram, 4, nullptr);
            lost.push_back(sim->dropped != before);
            EXPECT_EQ(taken, 1);
            uint8_t out[8];
            // Kept datagrams have to be taken out each round: 500 rounds would otherwise overrun
            // the 256 slots.
            while (rnet_netsim_due(sim, out, sizeof out, nullptr) > 0) {
            }
        }
        destroy(sim);
        return lost;
    };
    auto first = pattern();
    EXPECT_EQ(first, pattern());
    size_t n = size_t(std::count(first.begin(), first.end(), true));
    // 30% of 500 is 150 expected losses with a standard deviation of about 10, so the bounds allow
    // roughly four deviations each way.
    EXPECT_GT(n, 110u);
    EXPECT_LT(n, 190u);
    setenv("RNET_SIM_SEED", "54321", 1);
    EXPECT_NE(first, pattern());
}

TEST_F(NetNetsim, FullQueueDeliversUndelayedAndCountsTheOverflow)
{
    setenv("RNET_SIM_LATENCY_MS", "1000", 1);
    std::string log;
    RNetNetsim* sim = create(&log);
    ASSERT_NE(sim, nullptr);
    // The clock stands still, so nothing leaves while all 256 slots fill.
    for (int i = 0; i < RNET_NETSIM_SLOTS; ++i)
        ASSERT_EQ(rnet_netsim_hold(sim, kDatagram, 4, nullptr), 1);
    ::testing::internal::CaptureStderr();
    // 0 means the simulator did not take the datagram, and the caller delivers it itself without
    // delay.
    EXPECT_EQ(rnet_netsim_hold(sim, kDatagram, 4, nullptr), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "rnet: LINK SIMULATOR OVERFLOW \xE2\x80\x94 hold queue full at 256, delivering undelayed (total 1). "
              "Timings in this run are NOT the configured ones.\n");
    EXPECT_EQ(sim->overflowed, 1u);
    EXPECT_EQ(sim->peak_queued, 256u);
    // Empty and oversized datagrams are handed back too, but do not count as overflow: the release
    // line below still says overflow=1.
    EXPECT_EQ(rnet_netsim_hold(sim, kDatagram, 0, nullptr), 0);
    uint8_t big[RNET_NETSIM_MAX_DATAGRAM + 1] = {};
    EXPECT_EQ(rnet_netsim_hold(sim, big, sizeof big, nullptr), 0);

    g_now += 1000;
    uint8_t small[2];
    ::testing::internal::CaptureStderr();
    // The 4-byte datagram is removed although it cannot be delivered, which is why queued falls to
    // 255. Its loss is not added to dropped, still 0 in the release line, as that counts simulated
    // loss.
    EXPECT_EQ(rnet_netsim_due(sim, small, sizeof small, nullptr), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "rnet: link simulator dropping a 4-byte datagram into a 2-byte buffer \xE2\x80\x94 this is a caller "
              "bug, not simulated loss\n");
    EXPECT_EQ(sim->queued, 255u);

    ::testing::internal::CaptureStderr();
    rnet_netsim_destroy(sim);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "rnet: link simulator released \xE2\x80\x94 held=256 dropped=0 overflow=1 peak queue=256\n");
}

TEST_F(NetNetsim, HeartbeatRepeatsTheStatusEveryTenSeconds)
{
    setenv("RNET_SIM_LATENCY_MS", "20", 1);
    std::string log;
    RNetNetsim* sim = create(&log);
    ASSERT_NE(sim, nullptr);
    // Never taken out, so the status line below reports held=1 and queue=1 although the 20 ms are
    // long over.
    rnet_netsim_hold(sim, kDatagram, 4, nullptr);
    g_now += 9999;
    ::testing::internal::CaptureStderr();
    rnet_netsim_heartbeat(sim);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    g_now += 1;
    ::testing::internal::CaptureStderr();
    rnet_netsim_heartbeat(sim);
    // Called twice in the same millisecond, yet the expected text holds one line: printing
    // restarts the ten-second interval.
    rnet_netsim_heartbeat(sim);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "rnet: *** LINK SIMULATOR ENGAGED *** +20ms recv delay, +/-0ms jitter, 0% loss (this side only; peer "
              "adds its own). held=1 dropped=0 overflow=0 queue=1/256\n");
    destroy(sim);
}
