// Root counters: clock sources, target and wrap events, interrupt modes, register side effects and
// the interrupt deadline. Interrupts are observed through the recording fakes.
#include "device_fakes.h"

#include "psx/cycles.h"
#include "psx/interrupts.h"
#include "psx/timers.h"

#include <gtest/gtest.h>

#include <random>

using velmora::test::g_fakes;

namespace {

// Registers sit 0x10 apart per counter: offset 0 is the count, 4 the mode, 8 the target. Counter
// 2's target is thus 0x1F801128, and n = 3 would give 0x1F801130, where no counter exists.
constexpr uint32_t kBase = 0x1F801100;
uint32_t reg(uint32_t n, uint32_t off) { return kBase + 0x10 * n + off; }

// One counter's slice of the snapshot. The frac field holds cycles that have not yet made a whole
// tick, so it stays below the clock divider.
struct Counter {
    uint16_t count;
    uint32_t mode;
    uint16_t target;
    uint32_t toggle;
    uint32_t frac;
};

// Goes through the snapshot because timers_read of a mode register clears the reached bits 0x1800
// and would disturb the state under test. n must be 0 to 2.
Counter state(uint32_t n)
{
    uint16_t count[3], target[3];
    uint32_t mode[3], toggle[3], frac[3];
    timers_get_snapshot(count, mode, target, toggle, frac);
    return {count[n], mode[n], target[n], toggle[n], frac[n]};
}

class TimersTest : public ::testing::Test {
protected:
    // Tests also call this by hand to start afresh between scenarios, which drops the interrupts
    // recorded so far. It restores the scanline length to 2146, so a test that wants another
    // length must set it after this call.
    void SetUp() override
    {
        g_fakes.reset();
        g_psx_hblank_cycles = 2146;
        g_psx_lines_per_frame = 263;
        timers_init();
    }
    // Mode first (it restarts the counter), then target and count.
    void setup(uint32_t n, uint32_t mode, uint32_t target, uint32_t count = 0)
    {
        timers_write(reg(n, 4), mode);
        timers_write(reg(n, 8), target);
        timers_write(reg(n, 0), count);
    }
};

struct AdvanceCase {
    const char* name;
    uint32_t counter;
    uint32_t mode;
    uint32_t target;
    uint32_t start;
    uint32_t hblank;
    // Each entry is a separate timers_advance call, which is how the rows check that a remainder
    // survives between calls.
    std::vector<uint32_t> advances;
    uint16_t count;
    uint32_t frac;
    uint32_t raises;
    // The whole mode word: the written bits plus 0x400 (set by a mode write), 0x800 once the
    // target is reached and 0x1000 once the count wraps.
    uint32_t mode_after;
};

TEST_F(TimersTest, CountsFromEachClockSourceToTargetAndWrap)
{
    // In these modes 0x08 resets at the target, 0x10 and 0x20 enable the target and wrap
    // interrupts, 0x40 repeats them and 0x300 picks the clock. With reset at 100 the period is 100
    // ticks, not 101: 250 cycles give two raises and leave 50. Without 0x40 the first raise clears
    // the enable bits, so 0x18 ends as 0xC08. From 0xFFF0, 0x10 ticks land on 0, which is both the
    // wrap and a target of 0, hence two raises.
    const AdvanceCase cases[] = {
        {"system clock, reset at target, repeat", 0, 0x58, 100, 0, 2146, {250}, 50, 0, 2, 0xC58},
        {"one-shot clears the interrupt bits", 0, 0x18, 100, 0, 2146, {250}, 50, 0, 1, 0xC08},
        {"no reset at target counts on", 1, 0x50, 100, 0, 2146, {250}, 250, 0, 1, 0xC50},
        {"dot clock divides by five", 0, 0x100, 0, 0, 2146, {12}, 2, 2, 0, 0x500},
        {"dot clock remainder carries", 0, 0x100, 0, 0, 2146, {3, 3, 4}, 2, 0, 0, 0x500},
        {"hblank counts scanlines", 1, 0x100, 0, 0, 2146, {2146 * 3 + 5}, 3, 5, 0, 0x500},
        {"hblank of zero counts as one", 1, 0x100, 0, 0, 0, {7}, 7, 0, 0, 0x500},
        {"counter 0 ignores the divide-by-8 bit", 0, 0x200, 0, 0, 2146, {9}, 9, 0, 0, 0x600},
        {"system clock / 8 keeps seven", 2, 0x200, 0, 0, 2146, {7}, 0, 7, 0, 0x600},
        {"system clock / 8 ticks on the eighth", 2, 0x200, 0, 0, 2146, {7, 1}, 1, 0, 0, 0x600},
        {"counter 2 ignores the clock-source bit", 2, 0x100, 0, 0, 2146, {9}, 9, 0, 0, 0x500},
        {"wrap interrupt", 1, 0x60, 0x8000, 0xFFFE, 2146, {3}, 1, 0, 1, 0x1460},
        {"target 0: target then wrap in one step", 2, 0x70, 0, 0xFFF0, 2146, {0x10}, 0, 0, 2, 0x1C70},
        {"long run wraps many times", 0, 0x60, 0, 0, 2146, {0x10000 * 5 + 3}, 3, 0, 5, 0x1C60},
        {"sync-mode bits are stored only", 0, 0x07, 0, 0, 2146, {10}, 10, 0, 0, 0x407},
    };
    for (const AdvanceCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        g_psx_hblank_cycles = c.hblank;
        setup(c.counter, c.mode, c.target, c.start);
        for (uint32_t a : c.advances)
            timers_advance(a);
        const Counter s = state(c.counter);
        EXPECT_EQ(s.count, c.count);
        EXPECT_EQ(s.frac, c.frac);
        EXPECT_EQ(s.mode, c.mode_after);
        ASSERT_EQ(g_fakes.irqs.size(), c.raises);
        for (const auto& r : g_fakes.irqs) {
            EXPECT_EQ(r.line, 4 + c.counter);
            EXPECT_EQ(r.detail, c.counter);
        }
    }
}

TEST_F(TimersTest, PulseModeRequestsTheLineOnlyDuringTheRaise)
{
    std::vector<uint32_t> bit10_at_raise;
    // Samples bit 0x400 from inside the raise; afterwards it is already set again, so a later read
    // could not show the pulse.
    g_fakes.on_irq = [&](uint32_t) { bit10_at_raise.push_back(state(0).mode & 0x400); };
    setup(0, 0x58, 100);
    timers_advance(100);
    ASSERT_EQ(bit10_at_raise.size(), 1u);
    EXPECT_EQ(bit10_at_raise[0], 0u);
    EXPECT_EQ(state(0).mode & 0x400, 0x400u);
}

TEST_F(TimersTest, ToggleModeRaisesOnEverySecondTargetEvent)
{
    // 0xD8 adds the toggle bit 0x80. The mode write leaves 0x400 set, the first target event flips
    // it to 0 and raises, and the second flips it back silently, so four events give two raises.
    setup(0, 0xD8, 100);
    const struct {
        size_t raises;
        uint32_t bit10;
    } steps[] = {{1, 0}, {1, 0x400}, {2, 0}, {2, 0x400}};
    for (const auto& s : steps) {
        timers_advance(100);
        EXPECT_EQ(g_fakes.irqs.size(), s.raises);
        EXPECT_EQ(state(0).mode & 0x400, s.bit10);
    }
}

TEST_F(TimersTest, ModeReadClearsReachedBitsAfterReturningThem)
{
    // Counter 2 has no interrupt bits here, showing that the reached flags are recorded regardless
    // of them.
    setup(2, 0x08, 10, 0xFFF0);
    timers_advance(0x10);  // wrap first (count 0), then target at 10
    timers_advance(10);
    EXPECT_EQ(timers_read(reg(2, 4)) & 0x1800, 0x1800u);
    EXPECT_EQ(timers_read(reg(2, 4)) & 0x1800, 0u);
    EXPECT_EQ(timers_read(reg(2, 8)), 10u);
    EXPECT_EQ(timers_read(reg(2, 0)), 0u);
    // Offsets 0xC and 2 hold no register, and 0x1F801130 lies past the last counter; all three
    // read as 0.
    EXPECT_EQ(timers_read(reg(2, 0xC)), 0u);
    EXPECT_EQ(timers_read(reg(2, 2)), 0u);
    EXPECT_EQ(timers_read(0x1F801130), 0u);
}

TEST_F(TimersTest, ModeWriteRestartsTheChannel)
{
    uint16_t count[3] = {5, 0, 0}, target[3] = {3, 0, 0};
    // Toggle and remainder start non-zero so that the mode write has something to clear.
    uint32_t mode[3] = {0x1DD8, 0, 0}, toggle[3] = {1, 0, 0}, frac[3] = {2, 0, 0};
    ASSERT_EQ(timers_set_snapshot(count, mode, target, toggle, frac), 1);
    // Only the low ten bits are taken: 0x1D8, plus the forced 0x400, gives 0x5D8. The old reached
    // bits vanish and the target survives.
    timers_write(reg(0, 4), 0xFFFFF1D8);
    const Counter s = state(0);
    EXPECT_EQ(s.count, 0);
    EXPECT_EQ(s.toggle, 0u);
    EXPECT_EQ(s.frac, 0u);
    EXPECT_EQ(s.mode, 0x5D8u);
    EXPECT_EQ(s.target, 3);
    // Count and target writes keep the low 16 bits.
    timers_write(reg(0, 0), 0x12345);
    timers_write(reg(0, 8), 0xABCDE);
    EXPECT_EQ(state(0).count, 0x2345);
    EXPECT_EQ(state(0).target, 0xBCDE);
}

TEST_F(TimersTest, CyclesToIrqFollowsSourceRemainderAndMask)
{
    setup(0, 0x10, 100, 90);
    EXPECT_EQ(timers_cycles_to_irq(0xFFFFFFFF), 10u);
    // The mask uses interrupt line bits, so 0x60 leaves out counter 0 (0x10) and no deadline
    // remains, reported as 0xFFFFFFFF.
    EXPECT_EQ(timers_cycles_to_irq(0x60), 0xFFFFFFFFu);

    SetUp();
    setup(0, 0x110, 100);
    timers_advance(7);  // count 1, remainder 2
    // 99 ticks remain at 5 cycles each, less the 2 cycles already gathered: 493.
    EXPECT_EQ(timers_cycles_to_irq(0x10), 99u * 5 - 2);

    SetUp();
    setup(1, 0x130, 0x30, 0xFFF0);  // target 0x40 ticks away, wrap 0x10
    EXPECT_EQ(timers_cycles_to_irq(0x20), 0x10u * 2146);
    setup(1, 0x130, 0x8, 0xFFF0);
    timers_write(reg(1, 0), 0);
    EXPECT_EQ(timers_cycles_to_irq(0x20), 0x8u * 2146);
    // Now the wrap is 8 ticks off and the target 16, so the wrap sets the deadline.
    timers_write(reg(1, 0), 0xFFF8);
    EXPECT_EQ(timers_cycles_to_irq(0x20), 8u * 2146);

    SetUp();
    setup(1, 0x120, 0);  // wrap only, hblank: the full distance is clamped to 32 bits
    g_psx_hblank_cycles = 0x20000;
    // 0x10000 ticks of 0x20000 cycles make 2^33, too large for the 32-bit result.
    EXPECT_EQ(timers_cycles_to_irq(0x20), 0xFFFFFFFFu);

    SetUp();
    setup(2, 0x220, 0, 0xFFFF);
    timers_advance(3);
    // One tick to the wrap costs 8 cycles, and 3 are already in the remainder.
    EXPECT_EQ(timers_cycles_to_irq(0x40), 5u);
    setup(2, 0x200, 5);  // no interrupt bits: no deadline
    EXPECT_EQ(timers_cycles_to_irq(0x70), 0xFFFFFFFFu);

    // The least over the counters.
    setup(0, 0x10, 50);
    setup(2, 0x10, 20);
    EXPECT_EQ(timers_cycles_to_irq(0x70), 20u);
}

// Bulk advances must match single cycles exactly: state and the interrupts of every line.
TEST_F(TimersTest, BulkAdvanceEqualsSingleCycles)
{
    // The fixed seed makes a failing round repeatable.
    std::mt19937 rng(1234);
    const uint32_t interesting_modes[] = {0x08, 0x10, 0x18, 0x20, 0x30, 0x38, 0x58, 0x70, 0x78, 0xD8, 0xF8, 0xB0};
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE(round);
        const uint32_t clock_bits = rng() & 0x300;
        uint32_t modes[3], targets[3], counts[3];
        for (uint32_t n = 0; n < 3; ++n) {
            modes[n] = interesting_modes[rng() % std::size(interesting_modes)] | clock_bits;
            // Half the targets lie below 0x40 and half the counts start within 0x40 of the wrap,
            // so chunks of under 300 cycles still meet many events.
            targets[n] = (rng() & 1) ? rng() & 0xFFFF : rng() & 0x3F;
            counts[n] = (rng() & 1) ? 0xFFC0 + (rng() & 0x3F) : rng() & 0xFF;
        }
        std::vector<uint32_t> chunks;
        for (int i = 0; i < 6; ++i)
            chunks.push_back(rng() % 300);

        // Both runs replay the same captured modes, targets, counts and chunks; only the step size
        // differs.
        auto run = [&](bool single) {
            SetUp();
            // Scanlines of 7 cycles let counter 1 tick often within a chunk.
            g_psx_hblank_cycles = 7;
            for (uint32_t n = 0; n < 3; ++n)
                setup(n, modes[n], targets[n], counts[n]);
            for (uint32_t c : chunks) {
                if (single)
                    for (uint32_t i = 0; i < c; ++i)
                        timers_advance(1);
                else
                    timers_advance(c);
            }
            std::vector<uint32_t> out;
            for (uint32_t n = 0; n < 3; ++n) {
                const Counter s = state(n);
                out.insert(out.end(), {s.count, s.mode, s.toggle, s.frac});
            }
            // Counters are advanced one after another, so only each line's own count is ordered.
            uint32_t raises[3] = {};
            for (const auto& r : g_fakes.irqs)
                ++raises[r.line - 4];
            out.insert(out.end(), raises, raises + 3);
            return out;
        };
        EXPECT_EQ(run(false), run(true));
    }
}

TEST_F(TimersTest, SingleStepVariantTicksHblankOncePerScanline)
{
    g_psx_lines_per_frame = 5;
    setup(1, 0x100, 0);
    setup(2, 0x200, 0);
    setup(0, 0x58, 4);
    timers_tick(20);
    // Counter 1 follows the lines per frame set above; 20 cycles against a 2146-cycle scanline
    // would give no tick. Counter 2 gets 20 / 8 = 2, and counter 0 passes its target of 4 five
    // times, ending at 0.
    EXPECT_EQ(state(1).count, 5);
    EXPECT_EQ(state(2).count, 2);
    EXPECT_EQ(state(0).count, 0);
    EXPECT_EQ(g_fakes.irqs.size(), 5u);
}

TEST_F(TimersTest, SnapshotRoundTripAndRefusal)
{
    setup(0, 0xD8, 9);
    setup(1, 0x130, 0x40, 0x20);
    setup(2, 0x258, 3);
    timers_advance(2146 * 2 + 37);
    uint16_t count[3], target[3];
    uint32_t mode[3], toggle[3], frac[3];
    timers_get_snapshot(count, mode, target, toggle, frac);

    // Running on changes the live counters, so the snapshot must be restored before the next
    // comparison.
    const auto resumed = [&] {
        timers_advance(5000);
        std::vector<uint32_t> out;
        for (uint32_t n = 0; n < 3; ++n) {
            const Counter s = state(n);
            out.insert(out.end(), {s.count, s.mode, s.target, s.toggle, s.frac});
        }
        return out;
    };
    const auto expected = resumed();
    ASSERT_EQ(timers_set_snapshot(count, mode, target, toggle, frac), 1);
    EXPECT_EQ(resumed(), expected);

    // Damaged snapshots change nothing.
    ASSERT_EQ(timers_set_snapshot(count, mode, target, toggle, frac), 1);
    uint16_t c2[3], t2[3];
    uint32_t m2[3], g2[3], f2[3];
    // Starts from a good copy each time, so every refusal comes from the one change passed in.
    const auto damaged = [&](auto change) {
        std::copy(count, count + 3, c2);
        std::copy(target, target + 3, t2);
        std::copy(mode, mode + 3, m2);
        std::copy(toggle, toggle + 3, g2);
        std::copy(frac, frac + 3, f2);
        change();
        return timers_set_snapshot(c2, m2, t2, g2, f2);
    };
    // A toggle may be only 0 or 1, and remainders must stay below 5 for counter 0 and below 8 for
    // counter 2.
    EXPECT_EQ(damaged([&] { g2[1] = 2; }), 0);
    EXPECT_EQ(damaged([&] { f2[0] = 5; }), 0);
    EXPECT_EQ(damaged([&] { f2[2] = 8; }), 0);
    // The count of 77 is valid by itself; if it were stored before the bad mode was noticed, the
    // final comparison would differ.
    EXPECT_EQ(damaged([&] { m2[2] = 0x2000; c2[0] = 77; }), 0);
    EXPECT_EQ(resumed(), expected);

    uint16_t dc = 0, dt = 0;
    uint32_t dm = 0;
    uint64_t di = 0;
    timers_get_debug(2, &dc, &dt, &dm, &di);
    EXPECT_EQ(dt, 3);
    EXPECT_EQ(di, g_timer_irq_fired[2]);
    // There is no counter 3; the call only has to return, with null outputs accepted.
    timers_get_debug(3, &dc, nullptr, nullptr, nullptr);
}

}  // namespace
