// Guest time: the count, its batching, the device deadline and service loop, freezes, replay
// substitution and the guest cycle profiler. The charging functions' bodies are the inline
// header's, compiled here once more with external linkage.
#define PSX_CYC_EXPORT_COPIES 1
#include "psx/cycles_inline.h"

#include "psx/cdrom.h"
#include "psx/data_shards.h"
#include "psx/guest_events.h"
#include "psx/ls_shadow.h"
#include "psx/memory.h"
#include "psx/core_upcalls.h"
#include "psx/cpu_state.h"
#include "psx/diag_upcalls.h"
#include "psx/dma.h"
#include "psx/env_switch.h"
#include "psx/frame_count.h"
#include "psx/idle_skip.h"
#include "psx/interp.h"
#include "psx/interrupts.h"
#include "psx/sio.h"
#include "psx/timers.h"
#include "psx/zeroed_table.h"
#include "irq_quiet.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

uint64_t psx_cycle_count = 0;
uint32_t g_psx_cyc_batch = 0;
uint32_t g_psx_cyc_batch_limit = 0;
uint32_t* g_psx_cyc_local_acc = nullptr;
uint64_t psx_next_service_cycle = 0;
uint64_t g_psx_devices_work = 0;
int32_t g_psx_dma_wait_owed = 0;
int32_t psx_in_device_service = 0;
uint64_t g_psx_cycle_fast_limit = 0;
int32_t g_event_step_conservative = 0;
int32_t g_psx_guest_time_frozen = 0;
uint32_t psx_cycle_sample_period = 0;
PsxCycleSampleHook psx_cycle_sample_hook = nullptr;
int32_t g_plp_cycle_diag = 0;
uint64_t g_plp_svc_calls = 0;
uint64_t g_psx_idle_reads = 0;
uint64_t g_plp_adv_calls = 0;
uint64_t g_plp_adv_sum = 0;
uint32_t g_plp_adv_max_chunk = 0;

namespace {

constexpr uint64_t kWatchdogPeriod = 0x10000;
constexpr uint64_t kPcSamplePeriod = 0x100000;
constexpr uint32_t kNetPumpPeriod = 0x10000;
constexpr uint32_t kGcpDefaultPeriod = 4096;

// Timers and the SPU sample event step in exact pieces up to their events whatever they do.
int machine_nothing_in_flight()
{
    return dma_nothing_in_flight() && cdrom_nothing_in_flight() && sio_nothing_in_flight() &&
           interrupts_nothing_in_flight();
}

uint32_t machine_dma_alone_cycles()
{
    if (!cdrom_nothing_in_flight() || !sio_nothing_in_flight() || !interrupts_nothing_in_flight())
        return 0;
    return dma_nothing_in_flight() ? 0xFFFFFFFFu : dma_mdec_only_cycles();
}

const PsxTimeDevices kMachineDevices = {
    interrupts_cycles_to_vblank,
    timers_cycles_to_irq,
    cdrom_cycles_to_irq,
    dma_cycles_to_internal_event,
    sio_cycles_to_irq,
    psx_spu_sample_event_cycles_to_next,
    interrupts_service_scheduled_events,
    sio_advance,
    cdrom_advance,
    dma_advance,
    timers_advance,
    interrupts_advance_cycles,
    psx_spu_sample_event_service,
    machine_nothing_in_flight,
    machine_dma_alone_cycles,
};
const PsxTimeDevices* s_dev = &kMachineDevices;

uint64_t s_devices_synced_cycle = 0;
uint64_t s_freeze_start = 0;
uint64_t s_freeze_limit = 0;
PsxFreezeOverrunFn s_freeze_overrun = nullptr;
PsxStallPollFn s_stall_poll = nullptr;
uint8_t s_uncharged_active = 0;
uint8_t s_uncharged_thawed = 0;
uint8_t s_cycle_replay_active = 0;
uint64_t s_cycle_replay_live = 0;
uint64_t s_next_watchdog = 0;
uint64_t s_next_pc_sample = 0;
uint32_t s_net_pump_throttle = 0;
uint64_t s_next_cycle_sample = 0;
// The nearest device event (or cycle sample) as an absolute cycle, from the last deadline computed
// with the devices synced; valid while s_event_known (only time has passed since).
uint64_t s_event_at = 0;
bool s_event_known = false;
// Whether the devices have nothing in flight, asked once per known deadline (-1: not yet).
int8_t s_idle = -1;
// While DMA steps by itself (an MDEC transfer has an event every word) the other devices only pass
// time: they stay behind by s_others_lag cycles, ending at the synced cycle, and are stepped over
// them in one piece when their event comes, DMA's alone span ends or anything else looks at them.
// Their next event and the end of that span as cycles, kept while only DMA steps (0: not known).
uint64_t s_others_at = 0;
uint64_t s_alone_until = 0;
uint64_t s_others_lag = 0;

const PsxSplitProbe* s_split = nullptr;

// While a guest waits on a DMA channel (psx_devices_dma_wait_turn), the load at s_wait_pc may be
// made without a service (s_wait_reading while it is being made).
bool s_wait_reading = false;
uint32_t s_wait_pc = 0;
uint64_t s_wait_grants = 0;
uint64_t s_wait_stretch = 0;  // counts the runs of loads the words were left owed after, none between

void service_due();

// Steps what a wait left owed, as a service at now would have.
void wait_catch_up()
{
    if (!g_psx_dma_wait_owed)
        return;
    g_psx_dma_wait_owed = 0;
    s_wait_reading = false;
    psx_cyc_batch_flush();
    service_due();
}

void wait_forget()
{
    g_psx_dma_wait_owed = 0;
    s_wait_reading = false;
}

[[gnu::noinline]] uint32_t split_distance(uint32_t d)
{
    if (!s_split->next)
        return d;
    const uint64_t now = psx_cycle_count;
    const uint64_t at = s_split->next(s_split->user, now);
    return at > now && at - now < d ? uint32_t(at - now) : d;
}

bool split_every_access() { return s_split && s_split->every_access; }

// Cycles until the nearest event of the devices other than DMA (or probe split).
uint32_t other_distance()
{
    uint32_t d = s_dev->cycles_to_vblank();
    d = std::min(d, s_dev->timers_cycles_to_irq(0xFFFFFFFFu));
    d = std::min(d, s_dev->cdrom_cycles_to_irq(0xFFFFFFFFu));
    d = std::min(d, s_dev->sio_cycles_to_irq(0xFFFFFFFFu));
    d = std::min(d, s_dev->spu_cycles_to_sample());
    if (s_split)
        d = split_distance(d);
    return d;
}

// Cycles until the nearest device event (or probe split), at least 1.
uint32_t event_distance() { return std::max(std::min(other_distance(), s_dev->dma_cycles_to_event()), 1u); }

// The devices count as stepped before they run: a device that leaves service by a jump to the
// scheduler (a vblank ending the run does) must not have the span stepped again at the next service.
void step_devices(uint32_t k)
{
    ++g_psx_devices_work;
    psx_cycle_count += k;
    s_devices_synced_cycle = psx_cycle_count;
    s_dev->sio_advance(k);
    s_dev->cdrom_advance(k);
    s_dev->dma_advance(k);
    s_dev->timers_advance(k);
    s_dev->interrupts_advance(k);
    s_dev->spu_sample_service();
}

// Steps DMA alone over n cycles, up to each of its events in one step: its channels move only at
// their events, which a step ending on one meets on its last cycle, as one ending there apart would.
// The other devices are left behind over the span: they only pass time, and DMA touches none of
// them meanwhile.
void step_dma_alone(uint32_t n, uint32_t first_dist)
{
    const uint64_t end = psx_cycle_count + n;
    for (uint32_t known_dist = first_dist; psx_cycle_count < end; known_dist = 0) {
        if (s_dev == &kMachineDevices && dma_advance_mdec_out_run(uint32_t(end - psx_cycle_count))) {
            s_devices_synced_cycle = psx_cycle_count;
            continue;
        }
        const uint32_t dist = std::max(known_dist ? known_dist : s_dev->dma_cycles_to_event(), 1u);
        const uint32_t k = uint32_t(std::min<uint64_t>(dist, end - psx_cycle_count));
        psx_cycle_count += k;
        s_devices_synced_cycle = psx_cycle_count;
        s_dev->dma_advance(k);
    }
    s_others_lag += n;
}

// The devices left behind while DMA stepped alone are stepped up to the synced cycle in one piece.
// Charges they make go to the count.
void catch_up_others()
{
    if (!s_others_lag)
        return;
    const uint32_t n = uint32_t(s_others_lag);  // less than the others' event distance
    s_others_lag = 0;
    ++g_psx_devices_work;
    const int32_t in_service = psx_in_device_service;
    const uint64_t count = psx_cycle_count;
    psx_in_device_service = 1;
    psx_cycle_count = s_devices_synced_cycle;
    s_dev->sio_advance(n);
    s_dev->cdrom_advance(n);
    s_dev->timers_advance(n);
    s_dev->interrupts_advance(n);
    s_dev->spu_sample_service();
    psx_cycle_count = count + (psx_cycle_count - s_devices_synced_cycle);
    psx_in_device_service = in_service;
}

// The other devices are synced and what was known of them while DMA stepped alone is dropped.
void forget_others()
{
    catch_up_others();
    s_others_at = 0;
    s_alone_until = 0;
}

// The cycles from now to the other devices' next event: the one kept while DMA steps alone, or
// asked of them once they are synced.
uint32_t others_from_now()
{
    if (s_others_at > psx_cycle_count)
        return uint32_t(std::min<uint64_t>(s_others_at - psx_cycle_count, 0xFFFFFFFFu));
    forget_others();
    return other_distance();
}

void overrun_check()
{
    if (!s_freeze_limit || psx_cycle_count - s_freeze_start <= s_freeze_limit)
        return;
    if (s_uncharged_active) {
        g_psx_guest_time_frozen = 0;
        s_freeze_limit = 0;
        s_uncharged_thawed = 1;
        psx_next_service_cycle = 0;
        s_event_known = false;
    } else if (s_freeze_overrun) {
        // Cleared first: the owner's function may end the freeze itself.
        const PsxFreezeOverrunFn fn = s_freeze_overrun;
        s_freeze_overrun = nullptr;
        fn(s_freeze_limit);
    }
}

// While frozen the devices stand still; the deadline only paces the overrun check.
void frozen_service()
{
    ++g_psx_devices_work;
    psx_next_service_cycle = psx_cycle_count + PSX_CYC_DEADLINE_MAX;
    s_event_known = false;
    g_psx_cycle_fast_limit = 0;
    overrun_check();
    if (s_stall_poll)
        s_stall_poll();
}

void sample_hook(uint64_t target)
{
    const uint32_t period = psx_cycle_sample_period;
    if (!period || !psx_cycle_sample_hook)
        return;
    if (s_next_cycle_sample == 0 || s_next_cycle_sample > target + period) {
        s_next_cycle_sample = target + period;
    } else if (target >= s_next_cycle_sample) {
        const uint64_t k = (target - s_next_cycle_sample) / period + 1;
        s_next_cycle_sample += k * period;
        psx_cycle_sample_hook(target, uint32_t(std::min<uint64_t>(k, 0xFFFFFFFFu)));
    }
}

// Whether sample_hook(target) would change the next sample.
bool sample_moves(uint64_t target)
{
    const uint32_t period = psx_cycle_sample_period;
    if (!period || !psx_cycle_sample_hook)
        return false;
    return s_next_cycle_sample == 0 || s_next_cycle_sample > target + period || target >= s_next_cycle_sample;
}

void save_state(GuestCycleFreezeState* st)
{
    st->cycle_count = psx_cycle_count;
    st->next_service_cycle = psx_next_service_cycle;
    st->fast_limit = g_psx_cycle_fast_limit;
    st->batch = g_psx_cyc_batch;
    st->batch_limit = g_psx_cyc_batch_limit;
    st->local_acc = g_psx_cyc_local_acc;
    st->local_acc_value = g_psx_cyc_local_acc ? *g_psx_cyc_local_acc : 0;
    st->in_service = uint32_t(psx_in_device_service);
    st->defer_depth = uint32_t(g_psx_cyc_bb_defer);
    CycleScaleSnapshot snap;
    psx_guest_cycle_scale_snapshot(&snap);
    st->gcs_frac = snap.frac;
    st->gcs_gate_open = snap.gate_open;
    st->gcs_ram_open = snap.ram_open;
}

// Freeze and uncharged window share the start: batching state cleared, devices stopped.
void begin_frozen(GuestCycleFreezeState* st, uint64_t limit)
{
    wait_catch_up();
    forget_others();
    save_state(st);
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    g_psx_cyc_local_acc = nullptr;
    psx_in_device_service = 0;
    s_freeze_start = psx_cycle_count;
    s_freeze_limit = limit;
    g_psx_guest_time_frozen = 1;
    psx_next_service_cycle = psx_cycle_count + PSX_CYC_DEADLINE_MAX;
    s_event_known = false;
    g_psx_cycle_fast_limit = 0;
}

void restore_batching(const GuestCycleFreezeState* st)
{
    g_psx_cyc_batch = st->batch;
    g_psx_cyc_batch_limit = st->batch_limit;
    g_psx_cyc_local_acc = st->local_acc;
    if (g_psx_cyc_local_acc)
        *g_psx_cyc_local_acc = st->local_acc_value;
    psx_in_device_service = int32_t(st->in_service);
    g_psx_cyc_bb_defer = int32_t(st->defer_depth);
}

void restore_clock(const GuestCycleFreezeState* st)
{
    psx_cycle_count = st->cycle_count;
    psx_next_service_cycle = st->next_service_cycle;
    s_event_known = false;
    g_psx_cycle_fast_limit = st->fast_limit;
}

}  // namespace

extern "C" uint64_t psx_get_cycle_count(void)
{
    return psx_cycle_count + g_psx_cyc_batch + (g_psx_cyc_local_acc ? *g_psx_cyc_local_acc : 0);
}

extern "C" void psx_cyc_batch_drop(void)
{
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
}

extern "C" void psx_cycles_set_devices(const PsxTimeDevices* devices)
{
    wait_forget();
    s_dev = devices ? devices : &kMachineDevices;
    s_event_known = false;
    s_others_at = s_alone_until = s_others_lag = 0;
}

namespace {

// The deadline from the cycles to the non-DMA devices' next event.
uint32_t deadline_from(uint32_t others)
{
    const uint64_t now = psx_cycle_count;
    uint64_t at = now + std::max(std::min(others, s_dev->dma_cycles_to_event()), 1u);
    // The sampler is armed, or takes a due sample, at the next service: that comes at once.
    if (psx_cycle_sample_period && psx_cycle_sample_hook)
        at = std::min(at, s_next_cycle_sample > now ? s_next_cycle_sample : now + 1);
    s_event_at = at;
    s_event_known = s_devices_synced_cycle == now;
    s_idle = -1;
    const uint32_t d = uint32_t(std::min<uint64_t>(at - now, PSX_CYC_DEADLINE_MAX));
    psx_next_service_cycle = now + d;
    return d;
}

}  // namespace

extern "C" uint32_t psx_devices_recompute_deadline(void)
{
    wait_catch_up();
    return deadline_from(others_from_now());
}

extern "C" void psx_cycles_set_split_probe(const PsxSplitProbe* probe)
{
    wait_catch_up();
    forget_others();
    s_split = probe;
    s_event_known = false;
    psx_next_service_cycle = 0;
}

extern "C" const PsxSplitProbe* psx_cycles_split_probe(void) { return s_split; }

namespace {

struct RandomSplits {
    uint64_t rng = 0;
    uint64_t at = 0;
    uint64_t passed = 0;
    uint32_t run_left = 0;
    uint32_t scale = 1;

    uint32_t draw()
    {
        // splitmix64
        uint64_t z = (rng += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return uint32_t((z ^ (z >> 31)) >> 16);
    }
    uint64_t next(uint64_t now)
    {
        static constexpr uint32_t kScales[] = {4, 64, 3000, 56'000};
        while (at <= now) {
            if (run_left == 0) {
                run_left = 1 + draw() % 64;
                scale = kScales[draw() % 4];
            }
            --run_left;
            at += 1 + draw() % scale;
            ++passed;
        }
        return at;
    }
};
RandomSplits s_random_splits;

uint64_t random_split_next(void*, uint64_t now) { return s_random_splits.next(now); }

const PsxSplitProbe kRandomSplitProbe = {random_split_next, nullptr, 0};

}  // namespace

extern "C" const PsxSplitProbe* psx_cycles_random_split_probe(uint32_t seed, uint64_t from)
{
    s_random_splits = RandomSplits{};
    s_random_splits.rng = seed;
    s_random_splits.at = from;
    return &kRandomSplitProbe;
}

extern "C" uint64_t psx_cycles_random_splits_passed(void) { return s_random_splits.passed; }

extern "C" void psx_devices_note_change(void)
{
    wait_catch_up();
    s_event_known = false;
    s_idle = -1;
    if (!psx_in_device_service)
        forget_others();
}

extern "C" void psx_devices_note_dma_read(void)
{
    wait_catch_up();
    s_event_known = false;
    s_idle = -1;
}

extern "C" void psx_devices_reschedule(void)
{
    wait_catch_up();
    s_event_known = false;
    s_idle = -1;
    if (psx_in_device_service || g_psx_guest_time_frozen)
        return;
    forget_others();
    // Devices left behind take the new event from where they are at the next charge.
    if (s_devices_synced_cycle == psx_cycle_count)
        psx_devices_recompute_deadline();
    else
        psx_next_service_cycle = 0;
}

extern "C" int psx_devices_event_read_sync(void)
{
    wait_catch_up();
    if (s_others_lag && !psx_in_device_service)
        catch_up_others();
    if (!s_event_known || split_every_access() || g_interp_plain_stepping || g_psx_guest_time_frozen ||
        psx_in_device_service || g_psx_cyc_local_acc || psx_cyc_inl_slow() || g_plp_cycle_diag)
        return 0;
    const uint64_t now = psx_cycle_count + g_psx_cyc_batch;
    if (now >= s_event_at || now >= s_next_watchdog || now >= s_next_pc_sample)
        return 0;
    psx_cyc_batch_flush();
    // No event falls before now, so the catch-up would be one run of steps. With nothing in flight
    // the interrupt controller cannot change during it, and the devices can take it later in one
    // piece with the same outcome. A moved cycle sample needs a deadline from devices at now.
    if (s_idle < 0)
        s_idle = int8_t(s_dev->nothing_in_flight && s_dev->nothing_in_flight());
    if (s_idle && !sample_moves(now)) {
        psx_next_service_cycle = std::min<uint64_t>(s_event_at, now + PSX_CYC_DEADLINE_MAX);
        ++g_psx_idle_reads;
        return 1;
    }
    if (s_devices_synced_cycle < now) {
        psx_in_device_service = 1;
        psx_cycle_count = s_devices_synced_cycle;
        step_devices(uint32_t(now - s_devices_synced_cycle));
        s_devices_synced_cycle = now;
        psx_in_device_service = 0;
    }
    const uint64_t sample = s_next_cycle_sample;
    sample_hook(now);
    if (s_next_cycle_sample != sample) {
        psx_devices_recompute_deadline();
        return 1;
    }
    psx_next_service_cycle = std::min<uint64_t>(s_event_at, now + PSX_CYC_DEADLINE_MAX);
    return 1;
}

// The tests of psx_devices_event_read_sync, for every read from now until the window's end: a
// later read only sees a later count, and with the sample hook on, the next sample stays put for
// reads before it once it stayed put for one.
extern "C" int psx_devices_idle_read_window(uint64_t* until, uint64_t* event)
{
    if (s_others_lag || !s_event_known || s_idle != 1 || split_every_access() || g_interp_plain_stepping ||
        g_psx_guest_time_frozen || psx_in_device_service || g_psx_cyc_local_acc || psx_cyc_inl_slow() ||
        g_plp_cycle_diag)
        return 0;
    uint64_t t = std::min({s_event_at, s_next_watchdog, s_next_pc_sample});
    if (psx_cycle_sample_period && psx_cycle_sample_hook) {
        if (!s_next_cycle_sample)
            return 0;
        t = std::min(t, s_next_cycle_sample);
    }
    *until = t;
    *event = s_event_at;
    return 1;
}

namespace {

// Steps the devices up to the count, each event at its cycle; the others may stay behind while DMA
// steps alone (catch_up_others syncs them).
void service_due()
{
    if (g_psx_guest_time_frozen) {
        frozen_service();
        return;
    }
    if (psx_in_device_service)
        return;
    wait_forget();
    if (g_plp_cycle_diag)
        ++g_plp_svc_calls;
    g_psx_cycle_fast_limit = 0;
    psx_in_device_service = 1;
    ++g_psx_devices_work;
    const uint64_t target = psx_cycle_count;
    if (g_plp_cycle_diag && s_devices_synced_cycle < target) {
        const uint64_t chunk = target - s_devices_synced_cycle;
        ++g_plp_adv_calls;
        g_plp_adv_sum += chunk;
        g_plp_adv_max_chunk = uint32_t(std::max<uint64_t>(g_plp_adv_max_chunk, std::min<uint64_t>(chunk, UINT32_MAX)));
    }
    if (s_devices_synced_cycle < target) {
        psx_cycle_count = s_devices_synced_cycle;
        for (;;) {
            // While the others' next event is known to be ahead, none of them has anything due.
            const bool known = s_others_at > psx_cycle_count;
            if (!known) {
                forget_others();
                s_dev->service_scheduled_events();
            }
            if (psx_cycle_count >= target)
                break;
            const uint32_t others = known ? uint32_t(std::min<uint64_t>(s_others_at - psx_cycle_count, 0xFFFFFFFFu))
                                          : other_distance();
            const uint32_t dma = s_dev->dma_cycles_to_event();
            const uint32_t dist = std::max(std::min(others, dma), 1u);
            const uint64_t left = target - psx_cycle_count;
            const uint32_t n = uint32_t(std::min<uint64_t>(dist, left));
            // DMA runs alone up to the cycle before the others' next event while it cannot touch
            // them (idle, or an MDEC transfer with an event every word).
            if (others > 1 && s_dev->dma_alone_cycles) {
                // A span that ran out is asked again: fewer words moved than it allowed for.
                if (!known || s_alone_until <= psx_cycle_count) {
                    const uint32_t alone = s_dev->dma_alone_cycles();
                    s_alone_until = alone ? psx_cycle_count + alone : 0;
                }
                const uint64_t alone_left = s_alone_until > psx_cycle_count ? s_alone_until - psx_cycle_count : 0;
                const uint64_t run = std::min<uint64_t>({uint64_t(others - 1), alone_left, left});
                if (run > 0) {
                    s_others_at = psx_cycle_count + others;
                    step_dma_alone(uint32_t(run), dma);
                    continue;
                }
            }
            if (known) {
                forget_others();
                s_dev->service_scheduled_events();
            }
            // The cycle an event falls on is stepped alone.
            if (n >= 2 && n == dist) {
                step_devices(n - 1);
                step_devices(1);
            } else {
                step_devices(n);
            }
        }
        s_devices_synced_cycle = target;
    }
    sample_hook(target);
    deadline_from(others_from_now());
    psx_in_device_service = 0;
    if (target >= s_next_watchdog) {
        s_next_watchdog = target + kWatchdogPeriod;
        starvation_watchdog_check();
        if (s_stall_poll)
            s_stall_poll();
        if (g_psx_netplay_upcalls.active())
            g_psx_netplay_upcalls.pump();
    }
    if (target >= s_next_pc_sample) {
        s_next_pc_sample = target + kPcSamplePeriod;
        starvation_ring_pc_sample();
    }
}

}  // namespace

extern "C" void psx_devices_service_due(void) { service_due(); }

extern "C" void psx_devices_service_to_now(void)
{
    service_due();
    if (!psx_in_device_service && !g_psx_guest_time_frozen)
        catch_up_others();
}

extern "C" void psx_devices_mmio_sync(void)
{
    wait_catch_up();
    psx_cyc_batch_flush();
    if (g_psx_guest_time_frozen) {
        frozen_service();
    } else if (s_devices_synced_cycle == psx_cycle_count) {
        catch_up_others();
        psx_devices_recompute_deadline();
    } else {
        psx_devices_service_to_now();
    }
}

namespace {

// DMA's and the MDEC's registers change only when DMA moves a word or ends a transfer, at its
// events: with no event of any device due by now (and no sample or periodic host check), a read
// that changes nothing sees what it would see after a catch-up, and the devices stay where they
// are: the next charge steps them from there in one run, as it would have from the read.
bool read_between_events()
{
    if (!s_event_known || g_interp_plain_stepping || g_psx_guest_time_frozen || psx_in_device_service ||
        g_psx_cyc_local_acc || psx_cyc_inl_slow() || g_plp_cycle_diag)
        return false;
    const uint64_t now = psx_cycle_count + g_psx_cyc_batch;
    if (now >= s_event_at || now >= s_next_watchdog || now >= s_next_pc_sample || sample_moves(now))
        return false;
    psx_cyc_batch_flush();
    psx_next_service_cycle = std::min<uint64_t>(s_event_at, now + PSX_CYC_DEADLINE_MAX);
    return true;
}

}  // namespace

extern "C" void psx_devices_dma_read_sync(int takes_word)
{
    if (g_psx_dma_wait_owed) {
        if (s_wait_reading && !takes_word)
            s_wait_reading = false;
        else
            wait_catch_up();
    }
    if (split_every_access()) {
        psx_devices_mmio_sync();
        return;
    }
    if (!takes_word && read_between_events())
        return;
    psx_cyc_batch_flush();
    if (g_psx_guest_time_frozen)
        frozen_service();
    else if (s_devices_synced_cycle == psx_cycle_count)
        psx_devices_recompute_deadline();
    else
        service_due();
}

extern "C" void psx_devices_dma_wait_enter(uint32_t pc)
{
    if (!g_psx_dma_wait_owed)
        return;
    if (pc == s_wait_pc)
        s_wait_reading = true;
    else
        wait_catch_up();
}

namespace {

// The interrupt check's quiet tests but the deadline's, for a check made now and for the checks of
// the next few dozen words: nothing to deliver, no exception or switch deferred, no host poll
// falling due, no match's host frame held, idle skip off.
bool irq_quiet_between(const CPUState* ctx)
{
    const IrqQuietState& q = g_irq_quiet;
    return !((uint32_t(q.in_exception) | q.defer_switch_pending | (i_stat & i_mask & 0x7FF) |
              (ctx->cop0[PSX_COP0_CAUSE] & ctx->cop0[PSX_COP0_SR] & 0x300)) != 0 ||
             (q.fast_maintenance & (kIrqPollEvery - 1)) + 64 >= kIrqPollEvery ||
             (g_psx_netplay_live & g_psx_present_deferred) || (g_idle_skip_enabled != 0 && psx_idle_skip_is_enabled()));
}

}  // namespace

extern "C" void psx_devices_dma_wait_turn(const CPUState* ctx, uint32_t pc, uint32_t room, uint32_t stop)
{
    s_wait_reading = false;
    if (!ctx) {
        wait_catch_up();
        return;
    }
    const uint64_t now = psx_cycle_count + g_psx_cyc_batch;
    const bool sampling = psx_cycle_sample_period && psx_cycle_sample_hook;
    // Nothing but the guest's own next load may look meanwhile: no hook, recording, watch, exact
    // stepping, split, sampler, isolated cache or interrupt pending; the others' next event and the
    // end of DMA's span alone (before any transfer ends) known from the last service.
    const bool calm = s_alone_until > now && s_others_at > now && !psx_in_device_service &&
                      !g_psx_guest_time_frozen && !g_psx_cyc_local_acc && !psx_cyc_inl_slow() && !g_plp_cycle_diag &&
                      !g_interp_plain_stepping && !s_split && !g_event_step_conservative &&
                      !(sampling && s_next_cycle_sample <= now) && !g_psx_render_pass_active &&
                      (g_ls_mode | g_ds_recording | g_ram_read_watch_active) == 0 && !psx_guest_entries_watched() &&
                      !(ctx->cop0[PSX_COP0_SR] & (1u << 16)) && irq_quiet_between(ctx);
    const uint32_t words = calm ? dma_wait_walk(ctx, pc, stop) : 0;
    if (!words || words + 8 > room) {
        wait_catch_up();
        return;
    }
    uint64_t end = std::min(std::min(s_others_at, s_alone_until), std::min(s_next_watchdog, s_next_pc_sample));
    end = std::min(end, now + PSX_CYC_DEADLINE_MAX);
    if (sampling)
        end = std::min(end, s_next_cycle_sample);
    if (end <= now) {
        wait_catch_up();
        return;
    }
    if (!g_psx_dma_wait_owed)
        ++s_wait_stretch;
    g_psx_dma_wait_owed = 1;
    s_wait_pc = pc;
    ++s_wait_grants;
    s_event_at = end;
    s_event_known = true;
    s_idle = -1;
    g_psx_cycle_fast_limit = 0;
    psx_next_service_cycle = end;
}

extern "C" uint64_t psx_devices_dma_wait_grants(void) { return s_wait_grants; }

extern "C" void psx_devices_dma_wait_count_turns(uint64_t turns) { s_wait_grants += turns; }

extern "C" uint32_t psx_devices_dma_wait_pc(void) { return g_psx_dma_wait_owed ? s_wait_pc : 1u; }

extern "C" uint64_t psx_devices_dma_wait_stretch(void) { return s_wait_stretch; }

extern "C" uint64_t psx_devices_synced_cycle(void) { return s_devices_synced_cycle; }

extern "C" uint32_t psx_devices_cycles_to_next_event(void)
{
    wait_catch_up();
    if (!psx_in_device_service)
        catch_up_others();
    return event_distance();
}

extern "C" void psx_devices_catch_up_others(void)
{
    wait_catch_up();
    if (!psx_in_device_service && !g_psx_guest_time_frozen)
        catch_up_others();
}

extern "C" uint64_t psx_cycles_next_sample(void) { return s_next_cycle_sample; }

extern "C" void psx_cycles_set_next_sample(uint64_t cycle)
{
    wait_catch_up();
    s_next_cycle_sample = cycle;
    s_event_known = false;
}

extern "C" void psx_advance_cycles_slow(uint32_t n)
{
    if (g_ls_replay_active) {
        if (s_cycle_replay_active)
            psx_cycle_count += n;
        return;
    }
    if (!n)
        return;
    if (g_psx_guest_time_frozen) {
        psx_cycle_count += n;
        if (psx_cycle_count >= psx_next_service_cycle)
            frozen_service();
        return;
    }
    if (g_event_step_conservative) {
        forget_others();
        s_dev->service_scheduled_events();
        for (uint32_t i = 0; i < n; ++i) {
            step_devices(1);
            s_dev->service_scheduled_events();
        }
        s_devices_synced_cycle = psx_cycle_count;
        psx_next_service_cycle = 0;
        s_event_known = false;
    } else {
        psx_cycle_count += n;
        psx_cyc_inl_service_check();
    }
    s_net_pump_throttle += n;
    if (s_net_pump_throttle >= kNetPumpPeriod) {
        s_net_pump_throttle = 0;
        if (g_psx_netplay_upcalls.active()) {
            ++g_psx_devices_work;
            g_psx_netplay_upcalls.pump();
        }
    }
}

extern "C" void psx_cycles_reset_for_boot(void)
{
    wait_forget();
    if (g_psx_cyc_local_acc) {
        *g_psx_cyc_local_acc = 0;
        g_psx_cyc_local_acc = nullptr;
    }
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    g_psx_cyc_bb_defer = 0;
    psx_cycle_count = 0;
    s_devices_synced_cycle = 0;
    s_others_at = s_alone_until = s_others_lag = 0;
    psx_next_service_cycle = 0;
    s_event_known = false;
    psx_in_device_service = 0;
    g_psx_cycle_fast_limit = 0;
    s_next_watchdog = 0;
    s_next_pc_sample = 0;
    s_next_cycle_sample = 0;
}

extern "C" void psx_cycles_resync_after_restore(CPUState* ctx)
{
    wait_forget();
    if (g_psx_cyc_local_acc) {
        *g_psx_cyc_local_acc = 0;
        g_psx_cyc_local_acc = nullptr;
    }
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    g_psx_cyc_bb_defer = 0;
    s_devices_synced_cycle = psx_cycle_count;
    s_others_at = s_alone_until = s_others_lag = 0;
    psx_next_service_cycle = 0;
    s_event_known = false;
    psx_in_device_service = 0;
    psx_idle_skip_forget(psx_cycle_count);
    ++g_psx_icache_gen;  // the restore may have brought other tags
    if (ctx && !g_boot_state_cpu_timing_restored) {
        ctx->muldiv_ready = psx_cycle_count;
        ctx->gte_ready = psx_cycle_count;
        std::memset(ctx->read_absorb, 0, sizeof ctx->read_absorb);
        ctx->read_absorb_which = 0;
        ctx->read_fudge = PSX_LD_NONE;
        ctx->ld_which = PSX_LD_NONE;
        ctx->ld_absorb = 0;
    }
    g_boot_state_cpu_timing_restored = 0;
    dirty_ram_ld_delay_discard();
}

extern "C" void psx_event_step_conservative_env_init(void)
{
    static PsxEnvSwitch s_conservative{"PSX_EVENT_STEP_CONSERVATIVE", psx_env_rule_on_when_one};
    if (psx_env_get(&s_conservative))
        g_event_step_conservative = 1;
}

// --- Replay, freeze, uncharged window --------------------------------------------------------

extern "C" int psx_cycle_replay_begin(uint64_t cycle)
{
    wait_catch_up();
    forget_others();
    s_event_known = false;
    if (!g_ls_replay_active || s_cycle_replay_active)
        return 0;
    s_cycle_replay_live = psx_cycle_count;
    psx_cycle_count = cycle;
    s_cycle_replay_active = 1;
    return 1;
}

extern "C" uint64_t psx_cycle_replay_end(void)
{
    wait_catch_up();
    forget_others();
    s_event_known = false;
    const uint64_t reached = psx_cycle_count;
    if (s_cycle_replay_active) {
        psx_cycle_count = s_cycle_replay_live;
        s_cycle_replay_active = 0;
    }
    return reached;
}

extern "C" int psx_cycle_freeze_begin(GuestCycleFreezeState* state, uint64_t limit, PsxFreezeOverrunFn overrun)
{
    if (!state || g_psx_guest_time_frozen)
        return 0;
    begin_frozen(state, limit);
    s_freeze_overrun = overrun;
    g_psx_render_pass_active = 1;
    return 1;
}

extern "C" void psx_cycle_freeze_end(const GuestCycleFreezeState* state)
{
    g_psx_render_pass_active = 0;
    g_psx_guest_time_frozen = 0;
    s_freeze_overrun = nullptr;
    s_freeze_limit = 0;
    if (!state)
        return;
    restore_clock(state);
    restore_batching(state);
    const CycleScaleSnapshot snap = {state->gcs_frac, state->gcs_gate_open, state->gcs_ram_open};
    psx_guest_cycle_scale_restore(&snap);
}

extern "C" int psx_cycle_uncharged_begin(GuestCycleFreezeState* state, uint64_t limit)
{
    if (!state || g_psx_guest_time_frozen)
        return 0;
    begin_frozen(state, limit);
    s_freeze_overrun = nullptr;
    s_uncharged_active = 1;
    s_uncharged_thawed = 0;
    return 1;
}

extern "C" uint64_t psx_cycle_uncharged_counted(void)
{
    return s_uncharged_active ? psx_cycle_count + g_psx_cyc_batch - s_freeze_start : 0;
}

extern "C" int psx_cycle_uncharged_end(const GuestCycleFreezeState* state)
{
    const bool thawed = s_uncharged_thawed != 0;
    s_uncharged_active = 0;
    s_uncharged_thawed = 0;
    g_psx_guest_time_frozen = 0;
    s_freeze_limit = 0;
    if (!state)
        return 0;
    restore_batching(state);
    if (thawed)
        return 0;
    restore_clock(state);
    return 1;
}

// --- Guest cycle profiler --------------------------------------------------------------------

namespace {

GuestCycleProfileSample (&s_gcp)[PSX_GCP_CAPACITY] = psx_zeroed_table<GuestCycleProfileSample, PSX_GCP_CAPACITY>("s_gcp");
uint64_t s_gcp_total = 0;

void gcp_record(uint64_t cycle, uint32_t periods)
{
    GuestCycleProfileSample& s = s_gcp[s_gcp_total % PSX_GCP_CAPACITY];
    s.cycle = cycle;
    s.frame = uint32_t(s_frame_count);
    s.block = g_psx_last_block;
    s.fn_entry = g_psx_last_fn_entry;
    s.ra = debug_guest_ra();
    s.native_fn = g_psx_native_code_upcalls.inprogress();
    s.disp_fn = g_debug_current_func_addr;
    s.weight = periods;
    s.phase = uint8_t(psx_exec_phase());
    s.flags = psx_get_in_exception() ? 1 : 0;
    ++s_gcp_total;
}

int64_t gcp_period_rule(const char* value)
{
    if (!value || !*value)
        return kGcpDefaultPeriod;
    return int64_t(uint32_t(std::strtoul(value, nullptr, 0)));
}

PsxEnvSwitch s_gcp_period{"PSX_GCP_PERIOD", gcp_period_rule};

}  // namespace

extern "C" uint32_t guest_cycle_profile_install(void)
{
    psx_cycle_sample_period = uint32_t(psx_env_get(&s_gcp_period));
    psx_cycle_sample_hook = gcp_record;
    return psx_cycle_sample_period;
}

extern "C" uint32_t guest_cycle_profile_period(void) { return psx_cycle_sample_period; }
extern "C" uint64_t guest_cycle_profile_total(void) { return s_gcp_total; }
extern "C" uint64_t guest_cycle_profile_capacity(void) { return PSX_GCP_CAPACITY; }

extern "C" uint64_t guest_cycle_profile_oldest(void)
{
    return s_gcp_total > PSX_GCP_CAPACITY ? s_gcp_total - PSX_GCP_CAPACITY : 0;
}

extern "C" int guest_cycle_profile_get(uint64_t seq, GuestCycleProfileSample* out)
{
    if (seq >= s_gcp_total || s_gcp_total - seq > PSX_GCP_CAPACITY)
        return 0;
    *out = s_gcp[seq % PSX_GCP_CAPACITY];
    return 1;
}

extern "C" int guest_cycle_profile_write_csv(const char* path, uint32_t first_frame, uint32_t last_frame,
                                             uint64_t* count, uint64_t* weight_sum)
{
    FILE* f = std::fopen(path, "wb");
    if (!f)
        return 0;
    uint64_t lines = 0, weights = 0;
    std::fputs("seq,cycle,frame,weight,phase,flags,block,fn,ra,native,disp\n", f);
    for (uint64_t seq = guest_cycle_profile_oldest(); seq < s_gcp_total; ++seq) {
        GuestCycleProfileSample s;
        if (!guest_cycle_profile_get(seq, &s) || s.frame < first_frame || s.frame > last_frame)
            continue;
        std::fprintf(f, "%llu,%llu,%u,%u,%u,%u,%08X,%08X,%08X,%08X,%08X\n", (unsigned long long)seq,
                     (unsigned long long)s.cycle, s.frame, s.weight, unsigned(s.phase), unsigned(s.flags),
                     s.block, s.fn_entry, s.ra, s.native_fn, s.disp_fn);
        ++lines;
        weights += s.weight;
    }
    // A dump that did not reach the disk whole is a failure, not a short profile.
    const bool ok = !std::ferror(f);
    if (std::fclose(f) != 0 || !ok) {
        std::remove(path);
        return 0;
    }
    if (count)
        *count = lines;
    if (weight_sum)
        *weight_sum = weights;
    return 1;
}

extern "C" void psx_set_stall_poll(PsxStallPollFn fn) { s_stall_poll = fn; }

// --- Watchdog and starvation ring: nothing in this build --------------------------------------

extern "C" void psx_cycles_watchdog_fire(void) {}
extern "C" void psx_cycles_pc_sample_fire(void) {}
extern "C" void starvation_watchdog_check(void) {}
extern "C" void starvation_watchdog_heartbeat(void) {}
extern "C" void starvation_ring_record(uint32_t, uint32_t) {}
extern "C" void starvation_ring_pc_sample(void) {}
extern "C" void starvation_ring_reset(void) {}
extern "C" int starvation_ring_dump(const char*) { return 0; }
extern "C" uint64_t starvation_ring_total(void) { return 0; }
extern "C" int starvation_ring_get(uint64_t, void*) { return 0; }
