// Root counters. Counters are advanced in bulk by device service: whole runs of ticks are taken
// in chunks that end exactly at the target or the 16-bit wrap, so an advance of any length gives
// the same state and interrupts as single steps.
#include "psx/timers.h"

#include "psx/event_ring.h"
#include "psx/interrupts.h"
#include "psx/cycles.h"
#include "psx/interrupts.h"

#include <algorithm>

// Counts calls of raise_irq, so a toggle-mode event that only turns the line idle counts too.
// timers_init does not clear it.
uint64_t g_timer_irq_fired[3] = {};

namespace {

constexpr uint32_t kTimersBase = 0x1F801100;
constexpr uint32_t kTimersEnd = 0x1F80112F;

// Mode register bits.
constexpr uint32_t kModeResetAtTarget = 1u << 3;
constexpr uint32_t kModeIrqAtTarget = 1u << 4;
constexpr uint32_t kModeIrqAtWrap = 1u << 5;
constexpr uint32_t kModeRepeat = 1u << 6;
constexpr uint32_t kModeToggle = 1u << 7;
constexpr uint32_t kModeClockSource = 1u << 8;  // counters 0 (dot clock) and 1 (hblank)
constexpr uint32_t kModeDiv8 = 1u << 9;         // counter 2
constexpr uint32_t kModeNoIrq = 1u << 10;       // interrupt line idle (1) or requested (0)
constexpr uint32_t kModeReachedTarget = 1u << 11;
constexpr uint32_t kModeReachedWrap = 1u << 12;
// Bits 0 to 9 are what a guest write can set; bits 10 to 12 are status that the counters maintain
// themselves.
constexpr uint32_t kModeWritable = 0x3FF;

constexpr uint32_t kDotClockDivisor = 5;
constexpr uint32_t kEventCode = 0x18;  // event-ring code of counter 0; counters follow

struct TimerChannel {
    uint16_t count;
    uint32_t mode;
    uint16_t target;
    uint32_t irq_toggle;
};

TimerChannel timers[3];
// Cycles already spent towards the next tick of a counter whose clock is divided. Without this
// carry, many short advances would count fewer ticks than one long advance.
uint32_t timer_frac[3];
const uint32_t timer_irq[3] = {4, 5, 6};

// The fallback to 1 keeps timers_advance from dividing by zero while the scanline length is 0.
uint32_t scanline_cycles() { return g_psx_hblank_cycles ? g_psx_hblank_cycles : 1; }

// Cycles one tick of counter n costs in its current clock mode.
[[gnu::always_inline]] inline uint32_t cycles_per_tick(uint32_t n)
{
    const uint32_t mode = timers[n].mode;
    if (n == 0 && (mode & kModeClockSource))
        return kDotClockDivisor;
    if (n == 1 && (mode & kModeClockSource))
        return scanline_cycles();
    if (n == 2 && (mode & kModeDiv8))
        return 8;
    return 1;
}

// Ticks until the count next equals the target, going through the wrap if needed: count 0xFFF0
// with target 0x0010 gives 0x20. A count already on the target has a full lap of 0x10000 ahead, so
// the result is never 0 and the counting loop always makes progress.
uint32_t target_distance(const TimerChannel& t)
{
    const uint32_t d = uint32_t(t.target - t.count) & 0xFFFF;
    return d ? d : 0x10000;
}

void raise_irq(uint32_t n)
{
    TimerChannel& t = timers[n];
    ++g_timer_irq_fired[n];
    // In pulse mode each event requests an interrupt, and the line bit is low only during the call
    // to psx_irq_raise.
    if (!(t.mode & kModeToggle)) {
        t.mode &= ~kModeNoIrq;
        psx_irq_raise(timer_irq[n], n);
        t.mode |= kModeNoIrq;
    } else {
        // In toggle mode each event flips the line, so only every second event, starting with the
        // first after a mode write, requests an interrupt.
        t.irq_toggle ^= 1;
        if (t.irq_toggle) {
            t.mode &= ~kModeNoIrq;
            psx_irq_raise(timer_irq[n], n);
        } else {
            t.mode |= kModeNoIrq;
        }
    }
    // One-shot mode drops both enable bits after its first event, so nothing more fires until the
    // guest writes the mode again.
    if (!(t.mode & kModeRepeat))
        t.mode &= ~(kModeIrqAtTarget | kModeIrqAtWrap | kModeRepeat);
    event_ring_record_aux(EVENT_DEQ, uint8_t(kEventCode + n), t.count);
}

// Takes the ticks in steps that stop at the nearer of target and wrap. With count 0xFFF0, target
// 0x0010, reset at target and 0x45 ticks, the steps are 0x10 to the wrap, then three of 0x10 that
// each hit the target and reset to 0, then 5, leaving the count at 5.
[[gnu::noinline]] void count_ticks_past_events(uint32_t n, uint64_t ticks)
{
    TimerChannel& t = timers[n];
    while (ticks) {
        const uint32_t dist = target_distance(t);
        const uint32_t to_wrap = 0x10000u - t.count;
        const uint32_t step = uint32_t(std::min<uint64_t>(ticks, std::min(dist, to_wrap)));
        const uint32_t old = t.count;
        t.count = uint16_t(old + step);
        ticks -= step;
        // Reaching the target sets its flag even with the interrupt disabled. The interrupt goes
        // first because raise_irq records the count, which must still be the target value and not
        // the reset 0.
        if (step == dist) {
            t.mode |= kModeReachedTarget;
            if (t.mode & kModeIrqAtTarget)
                raise_irq(n);
            if (t.mode & kModeResetAtTarget)
                t.count = 0;
        }
        // The test uses old + step because t.count has already been truncated to 16 bits. With
        // target 0 the same step is both target and wrap, and both blocks run.
        if (old + step == 0x10000u) {
            t.mode |= kModeReachedWrap;
            if (t.mode & kModeIrqAtWrap)
                raise_irq(n);
        }
    }
}

// Most catch-ups leave the counter short of its target and of the wrap: a plain add.
[[gnu::always_inline]] inline void count_ticks(uint32_t n, uint64_t ticks)
{
    TimerChannel& t = timers[n];
    // Both comparisons are strict: an advance that lands exactly on the target or the wrap has
    // flags to set and must take the slow path.
    if (ticks < target_distance(t) && ticks < 0x10000u - t.count) {
        t.count = uint16_t(t.count + ticks);
        return;
    }
    count_ticks_past_events(n, ticks);
}

}  // namespace

extern "C" void timers_init(void)
{
    for (uint32_t n = 0; n < 3; ++n) {
        timers[n] = {};
        timer_frac[n] = 0;
    }
}

extern "C" uint32_t timers_read(uint32_t addr)
{
    if (addr < kTimersBase || addr > kTimersEnd)
        return 0;
    // The counters lie 16 bytes apart, so 0x1F801124 gives counter 2 and register offset 4.
    TimerChannel& t = timers[(addr - kTimersBase) >> 4];
    switch (addr & 0xF) {
    case 0:
        return t.count;
    case 4: {
        const uint32_t mode = t.mode;
        // Reading the mode acknowledges the two reached flags; the caller gets the value from
        // before they were cleared.
        t.mode &= ~(kModeReachedTarget | kModeReachedWrap);
        return mode;
    }
    case 8:
        return t.target;
    default:
        return 0;
    }
}

extern "C" void timers_write(uint32_t addr, uint32_t value)
{
    if (addr < kTimersBase || addr > kTimersEnd)
        return;
    const uint32_t n = (addr - kTimersBase) >> 4;
    TimerChannel& t = timers[n];
    switch (addr & 0xF) {
    case 0:
        t.count = uint16_t(value);
        break;
    case 4:
        // A mode write restarts the counter with its interrupt line idle.
        t.mode = (value & kModeWritable) | kModeNoIrq;
        t.count = 0;
        t.irq_toggle = 0;
        timer_frac[n] = 0;
        event_ring_record_aux(EVENT_ENQ, uint8_t(kEventCode + n), t.target);
        break;
    case 8:
        // A new target neither restarts the counter nor clears the carried cycles.
        t.target = uint16_t(value);
        break;
    default:
        break;
    }
}

extern "C" void timers_advance(uint32_t cycles)
{
    if (!cycles)
        return;
    for (uint32_t n = 0; n < 3; ++n) {
        const uint32_t div = cycles_per_tick(n);
        uint64_t ticks = cycles;
        if (div != 1) {
            // The remainder carries over: counter 2 on its divided clock with 5 cycles left and 13
            // new ones has 18, which gives 2 ticks and leaves 2.
            const uint64_t total = uint64_t(cycles) + timer_frac[n];
            if (total <= UINT32_MAX) {  // the usual short catch-up divides in 32 bits
                ticks = uint32_t(total) / div;
                timer_frac[n] = uint32_t(total) % div;
            } else {
                ticks = total / div;
                timer_frac[n] = uint32_t(total % div);
            }
        }
        count_ticks(n, ticks);
    }
}

// Gives the cycles to the nearest enabled event among the counters selected by irq_mask, where bit
// 4 + n stands for counter n, or 0xFFFFFFFF if there is none. The toggle phase is ignored, so in
// toggle mode this can be an event that only turns the line idle.
extern "C" uint32_t timers_cycles_to_irq(uint32_t irq_mask)
{
    uint64_t best = 0xFFFFFFFFu;
    for (uint32_t n = 0; n < 3; ++n) {
        const TimerChannel& t = timers[n];
        if (!(irq_mask & (0x10u << n)) || !(t.mode & (kModeIrqAtTarget | kModeIrqAtWrap)))
            continue;
        const uint32_t to_wrap = 0x10000u - t.count;
        uint32_t ticks = (t.mode & kModeIrqAtTarget) ? target_distance(t) : to_wrap;
        if (t.mode & kModeIrqAtWrap)
            ticks = std::min(ticks, to_wrap);
        uint64_t c = uint64_t(ticks) * cycles_per_tick(n);
        // Cycles already carried shorten the wait for the first tick. The comparison prevents an
        // unsigned wrap if the scanline length has shrunk below the carry.
        c = timer_frac[n] < c ? c - timer_frac[n] : 0;
        best = std::min<uint64_t>(best, std::min<uint64_t>(c, 0xFFFFFFFFu));
    }
    return uint32_t(best);
}

// Steps the counters one tick at a time and leaves timer_frac alone. On the hblank clock, counter
// 1 gets a whole frame of lines per call, whatever the cycles argument is.
extern "C" void timers_tick(uint32_t cycles)
{
    if ((timers[1].mode & kModeClockSource))
        for (uint32_t i = 0; i < g_psx_lines_per_frame; ++i)
            count_ticks(1, 1);
    const uint64_t ticks[3] = {
        (timers[0].mode & kModeClockSource) ? 0 : cycles,
        (timers[1].mode & kModeClockSource) ? 0 : cycles,
        (timers[2].mode & kModeDiv8) ? cycles / 8 : cycles,
    };
    for (uint32_t n = 0; n < 3; ++n)
        for (uint64_t i = 0; i < ticks[n]; ++i)
            count_ticks(n, 1);
}

extern "C" void timers_get_snapshot(uint16_t count[3], uint32_t mode[3], uint16_t target[3], uint32_t toggle[3],
                                    uint32_t frac[3])
{
    for (uint32_t n = 0; n < 3; ++n) {
        count[n] = timers[n].count;
        mode[n] = timers[n].mode;
        target[n] = timers[n].target;
        toggle[n] = timers[n].irq_toggle;
        frac[n] = timer_frac[n];
    }
}

extern "C" int timers_snapshot_validate(const uint16_t count[3], const uint32_t mode[3], const uint16_t target[3],
                                        const uint32_t toggle[3], const uint32_t frac[3])
{
    if (!count || !mode || !target || !toggle || !frac)
        return 0;
    // A carry must be smaller than its divisor, so 4 and 7 are the largest accepted. Counter 1 has
    // no fixed limit because its divisor is the current scanline length.
    if (frac[0] >= kDotClockDivisor || frac[2] >= 8)
        return 0;
    for (uint32_t n = 0; n < 3; ++n)
        if (toggle[n] > 1 || mode[n] > (kModeWritable | kModeNoIrq | kModeReachedTarget | kModeReachedWrap))
            return 0;
    return 1;
}

// Validates everything before the first assignment, so a rejected snapshot leaves the running
// counters unchanged.
extern "C" int timers_set_snapshot(const uint16_t count[3], const uint32_t mode[3], const uint16_t target[3],
                                   const uint32_t toggle[3], const uint32_t frac[3])
{
    if (!timers_snapshot_validate(count, mode, target, toggle, frac))
        return 0;
    for (uint32_t n = 0; n < 3; ++n) {
        timers[n] = {count[n], mode[n], target[n], toggle[n]};
        timer_frac[n] = frac[n];
    }
    return 1;
}

extern "C" void timers_get_debug(uint32_t n, uint16_t* count, uint16_t* target, uint32_t* mode, uint64_t* irq_count)
{
    if (n > 2)
        return;
    if (count)
        *count = timers[n].count;
    if (target)
        *target = timers[n].target;
    if (mode)
        *mode = timers[n].mode;
    if (irq_count)
        *irq_count = g_timer_irq_fired[n];
}
