// Guest time: batching, device service, conservative stepping, freezes, uncharged windows,
// replay substitution, restore resync and the guest cycle profiler.
#include "psx/cycles.h"

#include "psx/cpu_state.h"
#include "psx/host_shell.h"
#include "psx/ls_shadow.h"
#include "psx/mdec.h"
#include "psx/memory.h"
#include "psx/mod_runtime.h"
#include "psx/savestate.h"
#include "support/fake_time_devices.h"
#include "../temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace velmora::test {
namespace {

class GuestTimeTest : public ::testing::Test {
protected:
    void SetUp() override { reset_guest_time_on_fakes(); }
    void TearDown() override
    {
        g_psx_cyc_bb_defer = 0;
        FakeTimeDevices::remove();
        reset_guest_time_on_fakes();
        FakeTimeDevices::remove();
    }
    FakeTimeDevices& dev = FakeTimeDevices::instance();
};

std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts)
{
    std::vector<std::string> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST_F(GuestTimeTest, BatchingFollowsDeadlineAndDeferDepth)
{
    struct Row {
        const char* what;
        uint64_t vblank_at;   // fake event, 0 = none
        bool sync_first;      // an I/O sync sets the deadline before the charges
        int32_t defer;
        uint32_t charges;     // single-cycle charges
        uint64_t count, batch, steps;
    };
    const Row rows[] = {
        {"deadline 0 services the first charge", 0, false, 0, 1, 1, 0, 1},
        {"inside generated code nothing flushes", 0, false, 1, 1000, 0, 1000, 0},
        {"nine charges stay below a deadline 10 ahead", 10, true, 0, 9, 0, 9, 0},
        {"the tenth charge reaches it and services", 10, true, 0, 10, 10, 0, 2},
        {"batches of 64 below a far deadline", 0, true, 0, 100, 64, 36, 0},
    };
    for (const Row& r : rows) {
        reset_guest_time_on_fakes();
        dev.event_at[kVblank] = r.vblank_at;
        if (r.sync_first)
            psx_devices_mmio_sync();
        g_psx_cyc_bb_defer = r.defer;
        for (uint32_t i = 0; i < r.charges; ++i)
            psx_cyc_charge(1);
        size_t steps = 0;
        for (const std::string& e : dev.log)
            steps += e == "P";
        EXPECT_EQ(psx_cycle_count, r.count) << r.what;
        EXPECT_EQ(g_psx_cyc_batch, r.batch) << r.what;
        EXPECT_EQ(psx_get_cycle_count(), r.count + r.batch) << r.what;
        EXPECT_EQ(steps, r.steps) << r.what;
        psx_cyc_batch_flush();
        EXPECT_EQ(psx_cycle_count, r.charges) << r.what;
        EXPECT_EQ(g_psx_cyc_batch, 0u) << r.what;
    }
}

TEST_F(GuestTimeTest, BatchOverflowSplitsTheChargeWithoutLosingCycles)
{
    g_psx_cyc_bb_defer = 1;
    psx_cyc_charge(0xFFFFFFF0u);
    psx_cyc_charge(0x20);
    EXPECT_EQ(psx_get_cycle_count(), 0x100000010ull);
    EXPECT_EQ(g_psx_cyc_batch, 0u);

    psx_cyc_charge(0xFFFFFFFFu);
    psx_advance_cycles(2);
    EXPECT_EQ(psx_get_cycle_count(), 0x100000010ull + 0xFFFFFFFFull + 2);
    EXPECT_EQ(g_psx_cyc_batch, 0u);
}

TEST_F(GuestTimeTest, LocalAccumulatorIsCountedAndTakenWhole)
{
    uint32_t acc = 0;
    g_psx_cyc_local_acc = &acc;
    psx_cyc_charge(5);
    EXPECT_EQ(acc, 5u);
    EXPECT_EQ(psx_get_cycle_count(), 5u);
    psx_cyc_charge(0x0FFFFFFF);  // past the bound: the old value is advanced, the charge kept
    EXPECT_EQ(acc, 0x0FFFFFFFu);
    EXPECT_EQ(psx_cycle_count, 5u);
    psx_cyc_batch_flush();
    EXPECT_EQ(acc, 0u);
    EXPECT_EQ(g_psx_cyc_local_acc, &acc);
    EXPECT_EQ(psx_get_cycle_count(), 0x10000004ull);
    g_psx_cyc_local_acc = nullptr;
}

TEST_F(GuestTimeTest, ServiceStepsEventSizedChunksInDeviceOrder)
{
    dev.event_at[kTimers] = 40;
    g_psx_cyc_bb_defer = 1;
    psx_cyc_charge(100);
    EXPECT_TRUE(dev.log.empty());
    psx_cyc_batch_flush();
    EXPECT_EQ(dev.log, concat({{"S"}, fake_step(39), fake_step(1), {"S"}, fake_step(60), {"S"}}));
    EXPECT_EQ(psx_cycle_count, 100u);
    EXPECT_EQ(psx_next_service_cycle, 100u + PSX_CYC_DEADLINE_MAX);
    EXPECT_EQ(psx_in_device_service, 0);

    // Caught up: an I/O access only recomputes the deadline.
    dev.log.clear();
    dev.event_at[kDma] = dev.clock[kDma] + 7;
    psx_devices_mmio_sync();
    EXPECT_TRUE(dev.log.empty());
    EXPECT_EQ(psx_next_service_cycle, 107u);
}

// While DMA can step alone, only DMA is stepped, to each of its events in one step, up to the cycle before
// the others' next event or the end of its alone span; the others are left behind and pass that
// time in one piece when their event comes, the span ends, or a full catch-up looks at them.
TEST_F(GuestTimeTest, DmaSteppingAloneLeavesTheOthersOneStepUpToTheirEvent)
{
    struct Case {
        uint32_t alone;
        std::vector<std::string> log;  // psx_advance_cycles(100), then psx_devices_service_to_now()
    };
    const std::vector<Case> cases = {
        // Not allowed: every device steps to each DMA event.
        {0, concat({{"S"}, fake_step(9), fake_step(1), {"S"}, fake_step(39), fake_step(1), {"S"}, fake_step(50),
                    {"S"}})},
        // Spans of 30 cycles, each asked again at its end: DMA to its event and past it, up to the
        // cycle before the timers' event, then the others in one piece; past the event as below.
        {30, concat({{"S", "dma10", "dma20", "dma19", "sio49", "cd49", "tmr49", "irq49", "P", "S"},
                     fake_step(1), {"S", "dma30", "dma20", "sio50", "cd50", "tmr50", "irq50", "P"}})},
        // Alone for longer than the others' event is away: it stops the cycle before it; past the
        // event DMA runs to the end and the others are stepped by the full catch-up.
        {500, concat({{"S", "dma10", "dma39", "sio49", "cd49", "tmr49", "irq49", "P", "S"}, fake_step(1),
                      {"S", "dma50", "sio50", "cd50", "tmr50", "irq50", "P"}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.alone);
        reset_guest_time_on_fakes();
        dev.event_at[kTimers] = 50;
        dev.event_at[kDma] = 10;
        dev.dma_alone = c.alone;
        psx_advance_cycles(100);
        EXPECT_EQ(psx_devices_synced_cycle(), 100u);
        EXPECT_EQ(dev.clock[kDma], 100u);
        psx_devices_service_to_now();
        EXPECT_EQ(dev.log, c.log);
        for (const uint64_t clock : dev.clock)
            EXPECT_EQ(clock, 100u);
    }
}

// Leaves the decoder with `words` words of output waiting (0: none), from one 4-bit block of
// eight words read down to them.
void leave_mdec_output(uint32_t words)
{
    mdec_init();
    if (words == 0)
        return;
    mdec_write(0x1F801820, 0x20000000u | 2);  // decode, 4-bit, two words of parameters
    mdec_write(0x1F801820, 0xFE000000u);      // DC 0, then the end code
    mdec_write(0x1F801820, 0xFE00FE00u);
    MdecDebugState st{};
    mdec_debug_get_state(&st);
    ASSERT_EQ(st.output_size, 32u);
    for (uint32_t i = words; i < 8; ++i)
        (void)mdec_read(0x1F801820);
}

// A read of a DMA or MDEC register between DMA's events (no event of any device due) steps
// nothing, and so does one of the MDEC's data port that leaves output waiting (or finds none);
// one after a DMA event, or of the data port taking the last word waiting, steps DMA to the read's
// cycle and leaves the others behind while their next event is ahead and DMA may step alone; a
// read of any other device's register, or an event of theirs reached, steps them all.
TEST_F(GuestTimeTest, ADmaRegisterReadStepsDmaAloneAndOtherReadsStepEveryDevice)
{
    struct Case {
        const char* what;
        uint32_t addr;      // read at cycle 40, after a charge of 40
        uint32_t alone;     // cycles DMA may be stepped by itself
        uint64_t timers_at; // the timers' next event
        uint64_t dma_at;    // DMA's next event (0: none)
        uint64_t dma, others;  // the clocks after the read
        uint32_t mdec_words = 0;  // output words waiting before the read
    };
    const Case cases[] = {
        {"DMA channel control between DMA events", 0x1F801098, 1000, 500, 0, 0, 0},
        {"MDEC status between DMA events", 0x1F801824, 1000, 500, 0, 0, 0},
        {"MDEC status between DMA events, DMA may not step alone", 0x1F801824, 0, 500, 0, 0, 0},
        {"MDEC data port between DMA events, the last word waiting", 0x1F801820, 1000, 500, 0, 40, 0, 1},
        {"MDEC data port between DMA events, output left waiting", 0x1F801820, 1000, 500, 0, 0, 0, 2},
        {"MDEC data port between DMA events, no output", 0x1F801820, 1000, 500, 0, 0, 0, 0},
        {"MDEC data port past a DMA event, output left waiting", 0x1F801820, 1000, 500, 20, 40, 0, 2},
        {"DMA channel control past a DMA event", 0x1F801098, 1000, 500, 20, 40, 0},
        {"DMA interrupt register past a DMA event", 0x1F8010F4, 1000, 500, 20, 40, 0},
        {"MDEC status past a DMA event", 0x1F801824, 1000, 500, 20, 40, 0},
        {"MDEC status past a DMA event, DMA may not step alone", 0x1F801824, 0, 500, 20, 40, 40},
        {"MDEC status past a DMA event, DMA's alone span asked again at its end", 0x1F801824, 25, 500, 20, 40, 0},
        {"MDEC status past the others' event", 0x1F801824, 1000, 30, 0, 40, 30},
        {"timer count", 0x1F801100, 1000, 500, 0, 40, 40},
        {"GPU status", 0x1F801814, 1000, 500, 0, 40, 40},
        {"CD-ROM status", 0x1F801800, 1000, 500, 0, 40, 40},
        {"SPU status", 0x1F801DAE, 1000, 500, 0, 40, 40},
        {"interrupt status", 0x1F801070, 1000, 500, 0, 40, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset_guest_time_on_fakes();
        leave_mdec_output(c.mdec_words);
        dev.event_at[kTimers] = c.timers_at;
        dev.event_at[kDma] = c.dma_at;
        dev.dma_alone = c.alone;
        psx_devices_service_to_now();  // the deadline and the periodic host check taken at 0
        psx_cyc_charge(40);
        (void)mmio_read32(c.addr);
        EXPECT_EQ(dev.clock[kDma], c.dma);
        for (const FakeDevice d : {kTimers, kCdrom, kSio, kVblank})
            EXPECT_EQ(dev.clock[d], c.others) << d;
        // Asking the distance to the next event steps the others up to DMA: it counts from there.
        (void)psx_devices_cycles_to_next_event();
        for (const uint64_t clock : dev.clock)
            EXPECT_EQ(clock, c.dma);
        // A full catch-up steps every device to the count.
        psx_devices_service_to_now();
        for (const uint64_t clock : dev.clock)
            EXPECT_EQ(clock, 40u);
    }
}

// An event a device schedules outside the service (a register write, a host action) is serviced at
// its cycle: the deadline is taken again, or, with the devices left behind by an idle read, the next
// charge services them from where they are.
TEST_F(GuestTimeTest, RescheduleTakesAnEventScheduledOutsideTheService)
{
    for (const bool behind : {false, true}) {
        SCOPED_TRACE(behind ? "devices behind" : "devices synced");
        reset_guest_time_on_fakes();
        dev.event_at[kVblank] = 1000;
        dev.nothing_in_flight = true;
        psx_advance_cycles(10);
        psx_devices_mmio_sync();
        ASSERT_EQ(psx_next_service_cycle, 1000u);
        if (behind) {
            psx_cyc_charge(100);
            ASSERT_EQ(psx_devices_event_read_sync(), 1);
            ASSERT_EQ(psx_devices_synced_cycle(), 10u);
        }
        dev.event_at[kDma] = 210;
        psx_devices_reschedule();
        EXPECT_EQ(psx_next_service_cycle, behind ? 0u : 210u);
        dev.log.clear();
        psx_advance_cycles(behind ? 140 : 240);
        EXPECT_EQ(dev.log, concat({{"S"}, fake_step(199), fake_step(1), {"S"}, fake_step(40), {"S"}}));
    }
}

// A split probe's points are catch-up points: the deadline stops at the next one, and a service
// steps the devices to each one it passes.
TEST_F(GuestTimeTest, ASplitProbeAddsCatchUpPoints)
{
    static const PsxSplitProbe probe = {[](void*, uint64_t now) { return (now / 70 + 1) * 70; }, nullptr, 0};
    dev.event_at[kVblank] = 1000;
    psx_cycles_set_split_probe(&probe);
    psx_devices_mmio_sync();
    EXPECT_EQ(psx_next_service_cycle, 70u);
    dev.log.clear();
    psx_advance_cycles(150);
    EXPECT_EQ(dev.log, concat({{"S"}, fake_step(69), fake_step(1), {"S"}, fake_step(69), fake_step(1), {"S"},
                               fake_step(10), {"S"}}));
    EXPECT_EQ(psx_next_service_cycle, 210u);
    // Removing it takes the deadline again at the next charge.
    psx_cycles_set_split_probe(nullptr);
    EXPECT_EQ(psx_cycles_split_probe(), nullptr);
    EXPECT_EQ(psx_next_service_cycle, 0u);
}

// A device may leave service by a jump to the scheduler (a vblank that ends the run does); the
// span it was stepped over is not stepped again at the next service.
TEST_F(GuestTimeTest, AServiceLeftByAJumpDoesNotStepItsSpanAgain)
{
    struct Escape {};
    static uint64_t stepped = 0;
    static bool jump = false;
    stepped = 0;
    static const PsxTimeDevices jumping = {
        [] { return 0xFFFFFFFFu; }, [](uint32_t) { return 0xFFFFFFFFu; }, [](uint32_t) { return 0xFFFFFFFFu; },
        [] { return 0xFFFFFFFFu; }, [](uint32_t) { return 0xFFFFFFFFu; }, [] { return 0xFFFFFFFFu; },
        [] {}, [](uint32_t) {}, [](uint32_t) {}, [](uint32_t) {},
        [](uint32_t k) { stepped += k; },
        [](uint32_t) {
            if (jump) {
                jump = false;
                throw Escape{};
            }
        },
        [] {}, nullptr, nullptr,
    };
    psx_cycles_set_devices(&jumping);
    jump = true;
    EXPECT_THROW(psx_advance_cycles(100), Escape);
    psx_in_device_service = 0;  // as the scheduler's restart point leaves it
    EXPECT_EQ(stepped, 100u);
    psx_devices_service_to_now();
    psx_advance_cycles(5);
    psx_devices_service_to_now();
    EXPECT_EQ(stepped, 105u);
    EXPECT_EQ(psx_devices_synced_cycle(), 105u);
}

// Reads of the interrupt controller between events: devices with work in flight are caught up at
// every read; idle devices are left behind and take the whole span in one step at the next
// service, which still splits at the event.
TEST_F(GuestTimeTest, InterruptControllerReadsCatchUpOnlyDevicesWithWorkInFlight)
{
    for (const bool idle : {false, true}) {
        SCOPED_TRACE(idle ? "idle" : "in flight");
        reset_guest_time_on_fakes();
        dev.event_at[kVblank] = 1000;
        dev.nothing_in_flight = idle;
        psx_advance_cycles(10);
        psx_devices_mmio_sync();  // a first service: the deadline is known from here
        ASSERT_EQ(psx_next_service_cycle, 1000u);
        dev.log.clear();

        psx_cyc_charge(100);
        ASSERT_EQ(psx_devices_event_read_sync(), 1);
        EXPECT_EQ(psx_cycle_count, 110u);
        psx_cyc_charge(150);
        ASSERT_EQ(psx_devices_event_read_sync(), 1);
        EXPECT_EQ(psx_next_service_cycle, 1000u);
        EXPECT_EQ(dev.log, idle ? std::vector<std::string>{} : concat({fake_step(100), fake_step(150)}));
        EXPECT_EQ(dev.clock[kTimers], idle ? 10u : 260u);
        EXPECT_EQ(psx_devices_synced_cycle(), idle ? 10u : 260u);

        // Past the event a read is a full service.
        dev.log.clear();
        psx_advance_cycles(800);
        EXPECT_EQ(dev.log, idle ? concat({{"S"}, fake_step(989), fake_step(1), {"S"}, fake_step(60), {"S"}})
                                : concat({{"S"}, fake_step(739), fake_step(1), {"S"}, fake_step(60), {"S"}}));
        EXPECT_EQ(dev.clock[kTimers], 1060u);
        EXPECT_EQ(psx_devices_event_read_sync(), 1);
    }
}

TEST_F(GuestTimeTest, ConservativeModeStepsEveryCycleAndLeavesDeadlineZero)
{
    psx_devices_mmio_sync();
    g_event_step_conservative = 1;
    psx_advance_cycles(3);
    const std::vector<std::string> one_cycle = concat({fake_step(1), {"S"}});
    EXPECT_EQ(dev.log, concat({{"S"}, one_cycle, one_cycle, one_cycle}));
    EXPECT_EQ(psx_cycle_count, 3u);
    EXPECT_EQ(psx_next_service_cycle, 0u);
    // A charge batches nothing in this mode.
    psx_cyc_charge(1);
    EXPECT_EQ(g_psx_cyc_batch, 0u);
    EXPECT_EQ(psx_cycle_count, 4u);
}

TEST_F(GuestTimeTest, NestedServiceReturnsAtOnceAndDeviceChargesGoToTheCount)
{
    static bool nested_ran = false;
    static const PsxTimeDevices charging = {
        [] { return 0xFFFFFFFFu; }, [](uint32_t) { return 0xFFFFFFFFu; }, [](uint32_t) { return 0xFFFFFFFFu; },
        [] { return 0xFFFFFFFFu; }, [](uint32_t) { return 0xFFFFFFFFu; }, [] { return 0xFFFFFFFFu; },
        [] {}, [](uint32_t) {}, [](uint32_t) {},
        [](uint32_t) {
            psx_cyc_charge(3);  // a device charging while it is advanced
            psx_devices_service_to_now();
            nested_ran = true;
        },
        [](uint32_t) {}, [](uint32_t) {}, [] {}, nullptr, nullptr,
    };
    psx_cycles_set_devices(&charging);
    psx_advance_cycles(10);
    EXPECT_TRUE(nested_ran);
    EXPECT_EQ(psx_cycle_count, 13u);
    EXPECT_EQ(g_psx_cyc_batch, 0u);
}

TEST_F(GuestTimeTest, RenderPassFreezeRestoresTimeExactly)
{
    psx_devices_mmio_sync();
    psx_advance_cycles(1000);
    psx_cyc_charge(3);
    const uint64_t count = psx_cycle_count, deadline = psx_next_service_cycle;
    const uint32_t batch = g_psx_cyc_batch, limit = g_psx_cyc_batch_limit;
    ASSERT_EQ(batch, 3u);
    dev.log.clear();

    static int overruns = 0;
    static uint64_t overrun_limit = 0;
    overruns = 0;
    GuestCycleFreezeState st;
    EXPECT_EQ(psx_cycle_freeze_begin(nullptr, 0, nullptr), 0);
    ASSERT_EQ(psx_cycle_freeze_begin(&st, 2000, [](uint64_t l) { ++overruns; overrun_limit = l; }), 1);
    EXPECT_EQ(psx_cycle_freeze_begin(&st, 0, nullptr), 0);
    EXPECT_EQ(g_psx_render_pass_active, 1);
    EXPECT_EQ(g_psx_cyc_batch, 0u);
    for (int i = 0; i < 5000; ++i)
        psx_cyc_charge(1);
    psx_devices_mmio_sync();
    psx_devices_mmio_sync();
    EXPECT_EQ(psx_cycle_count, count + 5000);
    EXPECT_EQ(overruns, 1);
    EXPECT_EQ(overrun_limit, 2000u);
    EXPECT_TRUE(dev.log.empty());

    psx_cycle_freeze_end(&st);
    EXPECT_EQ(psx_cycle_count, count);
    EXPECT_EQ(psx_next_service_cycle, deadline);
    EXPECT_EQ(g_psx_cyc_batch, batch);
    EXPECT_EQ(g_psx_cyc_batch_limit, limit);
    EXPECT_EQ(g_psx_render_pass_active, 0);
    EXPECT_EQ(g_psx_guest_time_frozen, 0);
}

TEST_F(GuestTimeTest, FreezeDeadlineOnlyPacesTheOverrunCheck)
{
    GuestCycleFreezeState st;
    ASSERT_EQ(psx_cycle_freeze_begin(&st, 0, nullptr), 1);
    EXPECT_EQ(psx_next_service_cycle, PSX_CYC_DEADLINE_MAX);
    psx_advance_cycles(PSX_CYC_DEADLINE_MAX + 5);
    EXPECT_EQ(psx_next_service_cycle, 2 * PSX_CYC_DEADLINE_MAX + 5);
    EXPECT_TRUE(dev.log.empty());
    psx_cycle_freeze_end(&st);
    EXPECT_EQ(psx_cycle_count, 0u);
}

TEST_F(GuestTimeTest, UnchargedWindowDiscardsOrThaws)
{
    psx_devices_mmio_sync();
    psx_advance_cycles(500);
    GuestCycleFreezeState st;

    ASSERT_EQ(psx_cycle_uncharged_begin(&st, 1000), 1);
    EXPECT_EQ(g_psx_render_pass_active, 0);
    psx_advance_cycles(900);
    psx_cyc_charge(2);
    EXPECT_EQ(psx_cycle_uncharged_counted(), 902u);
    psx_devices_mmio_sync();
    EXPECT_EQ(psx_cycle_uncharged_end(&st), 1);
    EXPECT_EQ(psx_cycle_count, 500u);
    EXPECT_EQ(psx_cycle_uncharged_counted(), 0u);

    ASSERT_EQ(psx_cycle_uncharged_begin(&st, 1000), 1);
    for (int i = 0; i < 1500; ++i)
        psx_cyc_charge(1);
    psx_devices_mmio_sync();
    EXPECT_EQ(g_psx_guest_time_frozen, 0);
    EXPECT_EQ(psx_cycle_uncharged_end(&st), 0);
    EXPECT_EQ(psx_get_cycle_count(), 2000u);

    ASSERT_EQ(psx_cycle_uncharged_begin(&st, 0), 1);
    EXPECT_EQ(psx_cycle_uncharged_end(nullptr), 0);
}

TEST_F(GuestTimeTest, ReplaySubstitutesTheRecordedCount)
{
    psx_advance_cycles(100);
    EXPECT_EQ(psx_cycle_replay_begin(5000), 0);

    g_ls_replay_active = 1;
    psx_advance_cycles(7);  // a replay without a substituted count moves nothing
    EXPECT_EQ(psx_cycle_count, 100u);
    ASSERT_EQ(psx_cycle_replay_begin(5000), 1);
    EXPECT_EQ(psx_cycle_replay_begin(6000), 0);
    psx_cyc_charge(3);
    psx_advance_cycles(4);
    EXPECT_EQ(psx_cycle_replay_end(), 5007u);
    EXPECT_EQ(psx_cycle_count, 100u);
    EXPECT_EQ(psx_cycle_replay_end(), 100u);
    g_ls_replay_active = 0;
}

TEST_F(GuestTimeTest, ResyncAfterRestoreResetsTimingUnlessCarried)
{
    CPUState ctx{};
    auto dirty = [&] {
        ctx.muldiv_ready = 1;
        ctx.gte_ready = 2;
        std::memset(ctx.read_absorb, 9, sizeof ctx.read_absorb);
        ctx.read_absorb_which = 4;
        ctx.read_fudge = 4;
        ctx.ld_which = 4;
        ctx.ld_absorb = 7;
    };
    dirty();
    g_psx_cyc_bb_defer = 2;
    psx_cyc_charge(9);
    psx_cycle_count = 12345;
    psx_cycles_resync_after_restore(&ctx);
    EXPECT_EQ(g_psx_cyc_batch, 0u);
    EXPECT_EQ(g_psx_cyc_bb_defer, 0);
    EXPECT_EQ(psx_next_service_cycle, 0u);
    EXPECT_EQ(ctx.muldiv_ready, 12345u);
    EXPECT_EQ(ctx.gte_ready, 12345u);
    for (uint8_t b : ctx.read_absorb)
        EXPECT_EQ(b, 0);
    EXPECT_EQ(ctx.read_absorb_which, 0);
    EXPECT_EQ(ctx.read_fudge, PSX_LD_NONE);
    EXPECT_EQ(ctx.ld_which, PSX_LD_NONE);
    EXPECT_EQ(ctx.ld_absorb, 0u);
    // The devices count as synced at the restored count: the next charge steps nothing old.
    psx_advance_cycles(1);
    EXPECT_EQ(dev.log, concat({{"S"}, fake_step(1), {"S"}}));

    dirty();
    g_boot_state_cpu_timing_restored = 1;
    psx_cycles_resync_after_restore(&ctx);
    EXPECT_EQ(ctx.muldiv_ready, 1u);
    EXPECT_EQ(ctx.ld_absorb, 7u);
    EXPECT_EQ(g_boot_state_cpu_timing_restored, 0);
}

TEST_F(GuestTimeTest, SampleHookCountsElapsedPeriods)
{
    static std::vector<std::pair<uint64_t, uint32_t>> calls;
    calls.clear();
    psx_cycle_sample_period = 100;
    psx_cycle_sample_hook = [](uint64_t c, uint32_t k) { calls.push_back({c, k}); };
    psx_advance_cycles(10);  // first service only schedules: next sample at 110
    EXPECT_EQ(psx_next_service_cycle, 110u);
    psx_advance_cycles(100);
    psx_advance_cycles(250);  // 360: the samples due at 210 and 310 elapsed
    EXPECT_EQ(calls, (std::vector<std::pair<uint64_t, uint32_t>>{{110, 1}, {360, 2}}));
    EXPECT_EQ(psx_next_service_cycle, 410u);
}

TEST_F(GuestTimeTest, ProfilerCsvHoldsOnlyTheAskedFrames)
{
    ASSERT_EQ(guest_cycle_profile_install(), 4096u);
    EXPECT_EQ(guest_cycle_profile_capacity(), 0x80000u);
    const uint64_t first_seq = guest_cycle_profile_total();
    psx_advance_cycles(1);
    for (uint32_t frame = 0; frame < 30; ++frame) {
        s_frame_count = frame;
        g_debug_current_func_addr = 0x80010000 + frame;
        psx_advance_cycles(frame == 15 ? 3 * 4096 : 4096);
    }
    s_frame_count = 0;
    ASSERT_EQ(guest_cycle_profile_total() - first_seq, 30u);
    GuestCycleProfileSample s;
    ASSERT_EQ(guest_cycle_profile_get(first_seq + 15, &s), 1);
    EXPECT_EQ(s.frame, 15u);
    EXPECT_EQ(s.weight, 3u);
    EXPECT_EQ(guest_cycle_profile_get(first_seq + 30, &s), 0);

    const TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    const std::string path = (dir.path / "gcp_test.csv").string();
    uint64_t lines = 0, weights = 0;
    ASSERT_EQ(guest_cycle_profile_write_csv(path.c_str(), 10, 20, &lines, &weights), 1);
    EXPECT_EQ(lines, 11u);
    EXPECT_EQ(weights, 13u);
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "seq,cycle,frame,weight,phase,flags,block,fn,ra,native,disp");
    std::vector<std::string> rows;
    while (std::getline(in, line))
        rows.push_back(line);
    ASSERT_EQ(rows.size(), 11u);
    char expect[128];
    guest_cycle_profile_get(first_seq + 10, &s);
    std::snprintf(expect, sizeof expect, "%llu,%llu,10,1,0,0,00000000,00000000,00000000,00000000,8001000A",
                  (unsigned long long)(first_seq + 10), (unsigned long long)s.cycle);
    EXPECT_EQ(rows.front(), expect);
    EXPECT_EQ(rows.back().substr(rows.back().size() - 8), "80010014");

    EXPECT_EQ(guest_cycle_profile_write_csv("/nonexistent-dir/x.csv", 0, 100, &lines, &weights), 0);
    g_debug_current_func_addr = 0;
}

TEST_F(GuestTimeTest, SwitchesDefaultWhenUnset)
{
    for (const char* name : {"PSX_LOAD_DELAY", "PSX_MMIO_WAIT", "PSX_ICACHE", "PSX_POLL_PROOF",
                             "PSX_EVENT_STEP_CONSERVATIVE", "PSX_GCS_BATCH"})
        if (std::getenv(name))
            GTEST_SKIP() << name << " is set";
    g_psx_load_delay = g_psx_mmio_wait = g_psx_poll_proof = -1;
    EXPECT_EQ(psx_load_delay_enabled(), 1);
    EXPECT_EQ(psx_icache_enabled(), 1);
    EXPECT_EQ(psx_guest_cycle_scale_batch_from_env(1), 1);
    EXPECT_EQ(psx_guest_cycle_scale_batch_from_env(0), 0);
    psx_event_step_conservative_env_init();
    EXPECT_EQ(g_event_step_conservative, 0);
    CPUState c;
    psx_cpu_reset(&c);
    c.read_fudge = 0;
    psx_cyc_readmem(&c, 0x00000100, 4, 2, 1);
    psx_cyc_readmem(&c, 0x1F801C00, 4, 2, 1);
    EXPECT_EQ(g_psx_mmio_wait, 1);
    EXPECT_EQ(g_psx_poll_proof, 0);
    EXPECT_EQ(psx_get_cycle_count(), 5u + 38u);
}

}  // namespace
}  // namespace velmora::test
