// Speed features: warm-route tracking and pacing, the instant budget's pace, the boost after a state
// load with its delay caps, and the read bursts behind the loading query.
#include "cdrom_harness.h"
#include "cdrom_state.h"

#include "psx/cycles.h"
#include "psx/host_shell.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

using namespace velmora::test;
using Resp = std::vector<uint8_t>;

namespace {

void setloc_acked(uint32_t lba)
{
    cd_setloc(lba);
    cd_ack();
}

struct RouteState {
    int armed, active, index, next;
    uint64_t matches, mismatches;
    bool operator==(const RouteState&) const = default;
};

RouteState route_state()
{
    const auto& w = cdrom::warm;
    return {w.armed, w.active, w.active_index, w.next, w.matches, w.mismatches};
}

std::ostream& operator<<(std::ostream& os, const RouteState& s)
{
    return os << "{armed " << s.armed << ", active " << s.active << ", index " << s.index << ", next " << s.next
              << ", matches " << s.matches << ", mismatches " << s.mismatches << "}";
}

class CdSpeedTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_cd.reset(test_disc().cooked.c_str());
        s_frame_count = 1000;
    }
    void TearDown() override
    {
        cdrom_set_speed(1);
        cdrom_set_instant_rate(32);
        unsetenv("PSX_POST_LOAD_PROBE");
        while (cdrom_savestate_boost_vblanks_remaining() > 0)
            cdrom_savestate_boost_vblank();
        cdrom_init(nullptr);
    }
    static void register_route(int trigger, std::vector<int32_t> lbas, int rate)
    {
        cdrom_register_warm_route(trigger, lbas.data(), uint32_t(lbas.size()), rate);
    }
};

TEST_F(CdSpeedTest, WarmRouteTracksTheGuestsSetlocs)
{
    register_route(100, {200, 300}, 64);
    register_route(100, {250}, 64);  // the same trigger: the first route whose first entry matches wins
    struct Step {
        uint32_t lba;
        RouteState after;
    };
    const Step steps[] = {
        {100, {1, 0, -1, 0, 0, 0}},
        {250, {0, 1, 1, 1, 1, 0}},  // second route
        {250, {0, 1, 1, 1, 1, 0}},  // a repeated Setloc neither advances nor ends it
        {100, {1, 0, -1, 0, 1, 0}},  // the trigger re-arms
        {200, {0, 1, 0, 1, 2, 0}},
        {200, {0, 1, 0, 1, 2, 0}},
        {300, {0, 1, 0, 2, 2, 0}},
        {999, {0, 0, -1, 0, 2, 1}},  // leaves the route
        {555, {0, 0, -1, 0, 2, 1}},  // nothing armed: ignored
        {100, {1, 0, -1, 0, 2, 1}},
        {555, {0, 0, -1, 0, 2, 2}},  // no route starts here: disarmed with a mismatch
        {200, {0, 0, -1, 0, 2, 2}},
    };
    for (const Step& s : steps) {
        setloc_acked(s.lba);
        EXPECT_EQ(route_state(), s.after) << "after Setloc " << s.lba;
    }
    // Past the route's last entry any new target ends it.
    setloc_acked(100);
    setloc_acked(200);
    setloc_acked(300);
    setloc_acked(301);
    EXPECT_EQ(cdrom::warm.active, 0);
}

TEST_F(CdSpeedTest, RegistrationLimitsAndSwitchingOff)
{
    const int32_t lbas[65] = {};
    cdrom_register_warm_route(-1, lbas, 1, 32);
    cdrom_register_warm_route(5, nullptr, 1, 32);
    cdrom_register_warm_route(5, lbas, 0, 32);
    cdrom_register_warm_route(5, lbas, 65, 32);
    EXPECT_EQ(cdrom::warm.count, 0);
    EXPECT_EQ(cdrom::warm.configured, 0);
    setloc_acked(5);
    EXPECT_EQ(cdrom::warm.armed, 0) << "nothing tracks before a route is registered";

    int32_t sevens[64];
    std::fill(std::begin(sevens), std::end(sevens), 7);
    for (int i = 0; i < 17; ++i)
        cdrom_register_warm_route(100 + i, sevens, 64, i == 0 ? 0 : 9000);
    EXPECT_EQ(cdrom::warm.count, 16);
    EXPECT_EQ(cdrom::warm.routes[0].rate, 1);
    EXPECT_EQ(cdrom::warm.routes[1].rate, 4096);

    setloc_acked(103);
    setloc_acked(7);
    EXPECT_EQ(cdrom::warm.active, 1);
    cdrom_warm_route_set_enabled(0);
    EXPECT_EQ(route_state(), (RouteState{0, 0, -1, 0, 1, 0}));
    setloc_acked(103);
    EXPECT_EQ(cdrom::warm.armed, 0) << "a disabled route does not arm";
    cdrom_warm_route_set_enabled(1);
    setloc_acked(103);
    EXPECT_EQ(cdrom::warm.armed, 1);
    cdrom_init(nullptr);
    EXPECT_EQ(cdrom::warm.count, 0) << "init removes every route";
    EXPECT_EQ(cdrom::warm.armed, 0);
}

struct PaceCase {
    const char* name;
    int divisor;
    int budget;
    int route_rate;  // 0: no route
    uint8_t mode;
    uint64_t period;
};

class CdSpeedPace : public CdSpeedTest, public ::testing::WithParamInterface<PaceCase> {};

// The guest takes each sector the moment its data ready is set, so the sectors come one period apart.
TEST_P(CdSpeedPace, SectorsComeAtTheConfiguredPace)
{
    const PaceCase& c = GetParam();
    cdrom_set_speed(c.divisor);
    cdrom_set_instant_rate(c.budget);
    if (c.route_rate) {
        register_route(100, {20}, c.route_rate);
        setloc_acked(100);
    }
    cd_command(0x0E, {c.mode});
    cd_ack();
    setloc_acked(20);
    EXPECT_EQ(cdrom::warm.active, c.route_rate ? 1 : 0);
    const uint64_t t0 = g_cd.now();
    cd_command(0x06);
    cd_ack();
    // Two console periods to the first sector, scaled; the instant budget and a route give one.
    const uint64_t first = (c.route_rate || c.divisor == 0) ? c.period : 2 * c.period;
    for (uint64_t k = 0; k < 5; ++k) {
        const uint64_t due = t0 + first + k * c.period;
        g_cd.advance_to(due - 1);
        ASSERT_EQ(cd_flag(), 0) << k;
        g_cd.advance(1);
        ASSERT_EQ(cd_flag(), 1) << k;
        cd_request(0x80);
        EXPECT_EQ(cdrom_read(kCdPort2), 20 + k);
        cd_request(0x00);
        cd_ack();
    }
    EXPECT_EQ(cdrom::warm.sectors, c.route_rate ? 5u : 0u);
}

const PaceCase kPaces[] = {
    {"InstantBudget32", 0, 32, 0, 0x80, 17'640},
    {"InstantBudget4096HitsTheFloor", 0, 4096, 0, 0x00, 500},
    {"RouteRate4096HitsTheFloor", 1, 32, 4096, 0x00, 500},
    {"RouteRate64", 4, 32, 64, 0x80, 8'820},
};
INSTANTIATE_TEST_SUITE_P(Paces, CdSpeedPace, ::testing::ValuesIn(kPaces),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(CdSpeedTest, ActiveRouteHoldsTheStreamUntilTheGuestTakesTheSector)
{
    register_route(100, {20}, 4096);
    setloc_acked(100);
    setloc_acked(20);
    const uint64_t t0 = g_cd.now();
    cd_command(0x06);
    cd_ack();
    g_cd.advance_to(t0 + 500);
    ASSERT_EQ(cd_flag(), 1);
    g_cd.advance(kPresent);
    // Unacknowledged for a long while: no sector is lost and the drive asks for no service.
    EXPECT_EQ(cdrom_cycles_to_irq(0xFFFFFFFFu), 0xFFFFFFFFu);
    g_cd.advance(200'000);
    EXPECT_GT(cdrom::warm.consumer_waits, 0u);
    EXPECT_GE(cdrom::warm.consumer_wait_cycles, 200'000u - 5'000u);
    EXPECT_EQ(cd_debug().int1_pended, 0u);
    cd_ack();
    g_cd.advance(500);
    ASSERT_EQ(cd_flag(), 1);
    cd_request(0x80);
    EXPECT_EQ(cdrom_read(kCdPort2), 21u);
}

// A sector held back while the guest answered the Setlocs that started the route keeps the route
// waiting; a transfer that has drained the data FIFO behind it still gets the next sector, as it would
// without the route, and the held-back sector then comes with its data ready.
TEST_F(CdSpeedTest, ActiveRouteFeedsATransferWaitingBehindAHeldBackSector)
{
    register_route(100, {13}, 64);
    cd_command(0x0E, {0x80});
    cd_ack();
    setloc_acked(10);
    cd_command(0x06);
    cd_ack();
    for (int i = 0; i < 1000 && cd_flag() != 1; ++i)
        g_cd.advance(1'000);
    ASSERT_EQ(cd_flag(), 1) << "sector 10";
    g_cd.advance(k2x);  // sector 11 comes while 10 is unacknowledged
    cd_ack();
    cd_setloc(100);
    g_cd.advance(2'000);
    cd_ack();
    cd_setloc(13);
    g_cd.advance(2'000);
    ASSERT_EQ(cdrom::warm.active, 1);
    ASSERT_EQ(cdrom::cd.pending_dataready, 1);
    ASSERT_EQ(cd_flag(), 3) << "the second Setloc's answer is still unacknowledged";

    // The guest moves sector 10 by DMA and lets the transfer run on into the next sector.
    cd_request(0x80);
    g_cd.dma_active = true;
    for (int i = 0; i < 512; ++i)
        ASSERT_EQ(cdrom_dma_ready(), 1) << i;
    EXPECT_EQ(cdrom_dma_read(), 10u);
    for (int i = 1; i < 512; ++i)
        cdrom_dma_read();
    bool fed = false;
    for (int i = 0; i < 100 && !fed; ++i) {
        g_cd.advance(k1x / 10);
        fed = cdrom_dma_ready() == 1;
    }
    ASSERT_TRUE(fed) << "the transfer waits for ever";
    EXPECT_EQ(cdrom_dma_read(), 12u);
    g_cd.dma_active = false;

    cd_request(0x00);
    cd_ack();
    g_cd.advance(kPresent);
    ASSERT_EQ(cd_flag(), 1);
    cd_request(0x80);
    EXPECT_EQ(cdrom_read(kCdPort2), 11u) << "the held-back sector is not lost";
}

// The cycles at which the CPU sees the drive's interrupts while a faster drive streams to a guest that
// acknowledges each one `ack_after` cycles after it arrives. Service steps end at the drive's events,
// at the acknowledges, and at least every `max_step` cycles.
std::vector<uint64_t> held_stream_raises(uint64_t max_step, uint64_t ack_after)
{
    g_cd.reset(test_disc().cooked.c_str());
    cdrom_set_speed(2);
    setloc_acked(20);
    cd_command(0x06);
    const uint64_t end = g_cd.now() + 12 * k1x;
    uint64_t ack_at = 0;
    size_t seen = g_cd.irqs.size();
    while (g_cd.now() < end) {
        uint64_t k = std::min<uint64_t>({cdrom_cycles_to_irq(0xFFFFFFFFu), max_step, end - g_cd.now()});
        if (ack_at)
            k = std::min(k, ack_at - g_cd.now());
        psx_cycle_count += std::max<uint64_t>(k, 1);
        cdrom_advance(uint32_t(std::max<uint64_t>(k, 1)));
        if (ack_at && g_cd.now() >= ack_at) {
            cd_ack();
            ack_at = 0;
        }
        if (g_cd.irqs.size() != seen) {
            seen = g_cd.irqs.size();
            ack_at = g_cd.now() + ack_after;
        }
    }
    std::vector<uint64_t> out;
    for (const CdIrq& irq : g_cd.irqs)
        out.push_back(irq.cycle);
    return out;
}

// How often the drive is serviced must not move its interrupts, also while it waits for the guest.
TEST_F(CdSpeedTest, AccelerationHoldDoesNotDependOnServiceSteps)
{
    for (const uint64_t ack_after : {30'000u, 460'000u, 700'000u}) {  // a quick, a slow and a late guest
        SCOPED_TRACE(ack_after);
        const std::vector<uint64_t> reference = held_stream_raises(UINT32_MAX, ack_after);
        EXPECT_GE(reference.size(), 8u);
        for (const uint64_t step : {1'000u, 33'868u, 100'003u}) {
            SCOPED_TRACE(step);
            EXPECT_EQ(held_stream_raises(step, ack_after), reference);
        }
    }
    EXPECT_GT(cd_debug().accel_consumer_waits, 0u);
}

// The boost after a load speeds the host's frames while the drive works; the drive's deadlines stay
// where the state put them (a far seek's second response, a stream's sectors, an interrupt waiting
// to reach the CPU), so the loaded machine goes on as the saved one did.
TEST_F(CdSpeedTest, TheBoostLeavesTheDrivesDeadlinesAlone)
{
    cd_command(0x0E, {0x00});
    cd_ack();
    setloc_acked(150);
    cd_command(0x15);
    cd_ack();
    const int seek = cd_debug().pending_cycles;
    ASSERT_GT(seek, 4096);
    setenv("PSX_POST_LOAD_PROBE", "1", 1);
    testing::internal::CaptureStderr();
    cdrom_accelerate_after_savestate();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "cdrom: savestate boost armed for 180 vblanks\n");
    EXPECT_EQ(cd_debug().pending_cycles, seek);
    EXPECT_EQ(cdrom_savestate_boost_vblanks_remaining(), 180);
    EXPECT_EQ(cdrom_savestate_cd_wait_active(), 1);

    g_cd.advance(uint64_t(seek));
    EXPECT_EQ(cd_flag(), 2);
    EXPECT_EQ(cdrom_savestate_cd_wait_active(), 0);
    cd_ack();
    cd_command(0x06);
    cd_ack();
    const int32_t read_delay = cd_debug().read_delay;
    ASSERT_GT(read_delay, 4096);
    cdrom_savestate_boost_vblank();
    EXPECT_EQ(cd_debug().read_delay, read_delay);
    EXPECT_EQ(cdrom_savestate_cd_wait_active(), 1);
    EXPECT_EQ(cdrom_savestate_boost_vblanks_remaining(), 179);

    for (int i = 0; i < 180; ++i)
        cdrom_savestate_boost_vblank();
    EXPECT_EQ(cdrom_savestate_boost_vblanks_remaining(), 0);
    EXPECT_EQ(cdrom_savestate_cd_wait_active(), 0);

    cd_command(0x09);
    cd_ack();
    g_cd.reset(test_disc().cooked.c_str());
    cd_command(0x01);
    while (!cd_flag())
        ASSERT_TRUE(g_cd.advance_to_next_event());
    const uint64_t set_at = g_cd.now();
    const size_t raised = g_cd.irqs.size();
    cdrom_accelerate_after_savestate();
    while (g_cd.irqs.size() == raised)
        ASSERT_TRUE(g_cd.advance_to_next_event());
    EXPECT_EQ(g_cd.irqs.back().cycle, set_at + kPresent);
}

TEST_F(CdSpeedTest, ReadBurstsAndTheLoadingQuery)
{
    const uint32_t total0 = cdrom_get_burst_total();
    s_frame_count = 5'000'000;  // far from any earlier burst
    EXPECT_EQ(cdrom_load_in_progress(), 0);

    auto read_sectors = [](int n) {
        setloc_acked(30);
        cd_command(0x06);
        cd_ack();
        for (int i = 0; i < n; ++i) {
            while (cd_flag() != 1)
                g_cd.advance_to_next_event();
            cd_ack();
        }
        EXPECT_EQ(cdrom_load_in_progress(), 1) << "reading";
        cd_command(0x09);
        cd_ack();
        g_cd.advance(3 * k1x);
        cd_ack();
    };
    cdrom_set_instant_rate(77);
    read_sectors(3);
    EXPECT_EQ(cdrom_get_burst_total(), total0 + 1);
    s_frame_count += 30;
    read_sectors(2);  // within 30 frames: the same burst
    EXPECT_EQ(cdrom_get_burst_total(), total0 + 1);
    s_frame_count += 30;
    EXPECT_EQ(cdrom_load_in_progress(), 1) << "30 frames after the burst's last sector";
    s_frame_count += 1;
    EXPECT_EQ(cdrom_load_in_progress(), 0);
    cdrom_set_speed(0);
    read_sectors(1);
    EXPECT_EQ(cdrom_get_burst_total(), total0 + 2);

    CdromBurst b[2];
    ASSERT_EQ(cdrom_get_bursts(b, 2), 2u);
    EXPECT_EQ(b[0].start_frame, 5'000'061u);
    EXPECT_EQ(b[0].end_frame, 5'000'061u);
    EXPECT_EQ(b[0].sectors, 1u);
    EXPECT_EQ(b[0].divisor, 0u);
    EXPECT_EQ(b[1].start_frame, 5'000'000u);
    EXPECT_EQ(b[1].end_frame, 5'000'030u);
    EXPECT_EQ(b[1].sectors, 5u);
    EXPECT_EQ(b[1].rate, 77u);
    EXPECT_EQ(b[1].divisor, 1u);
    EXPECT_LE(b[1].start_ms, b[1].end_ms);
    EXPECT_LE(b[1].end_ms, b[0].start_ms);
    EXPECT_EQ(cdrom_get_bursts(b, 0), 0u);
    EXPECT_EQ(cdrom_get_bursts(b, -4), 0u);
    EXPECT_EQ(cdrom_get_bursts(nullptr, 2), 0u);

    // An XA stream is never loading.
    cdrom::cd.reading = 1;
    cdrom::cd.xa_stream_active = 1;
    EXPECT_EQ(cdrom_load_in_progress(), 0);
    cdrom::cd.xa_stream_active = 0;
    cdrom::cd.reading = 0;
}

TEST_F(CdSpeedTest, BurstRingKeepsTheNewest128)
{
    for (int i = 0; i < 200; ++i) {
        s_frame_count += 100;
        cdrom::record_read_burst();
    }
    std::vector<CdromBurst> b(500);
    ASSERT_EQ(cdrom_get_bursts(b.data(), 500), 128u);
    EXPECT_EQ(b[0].start_frame, uint32_t(s_frame_count));
    for (size_t i = 1; i < 128; ++i)
        EXPECT_EQ(b[i].start_frame + 100, b[i - 1].start_frame) << i;
}

}  // namespace
