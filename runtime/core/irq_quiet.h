// The quiet part of the interrupt check, kept in line where interpreted code takes a branch: the
// full check runs only when this one finds something it could do.
#pragma once

#include "psx/cpu_state.h"
#include "psx/cycles.h"
#include "psx/idle_skip.h"
#include "psx/interrupts.h"
#include "psx/ls_shadow.h"
#include "psx/memory.h"
#include "psx/core_upcalls.h"

#include <stdint.h>

// The check's own state, kept by interrupts.cpp.
struct IrqQuietState {
    uint64_t last_check_cycle;            // when the last full check ran, and where
    // The checks begun are path_other + path_fast_none (irq_quiet_path_entry): those that found
    // nothing to do are counted once, in path_fast_none alone.
    uint64_t path_other, path_fast_none;
    uint32_t last_check_pc;
    uint32_t fast_maintenance;  // quiet checks; every kIrqPollEvery-th one is a full check
    uint8_t in_exception, defer_switch_pending;
};
extern IrqQuietState g_irq_quiet;
constexpr uint32_t kIrqPollEvery = 16384;
inline uint64_t irq_quiet_path_entry() { return g_irq_quiet.path_other + g_irq_quiet.path_fast_none; }
static_assert((kIrqPollEvery & (kIrqPollEvery - 1)) == 0, "the quiet check masks the poll counter");

// The running cycle batch short of the next device deadline, flushing it would service nothing.
[[gnu::always_inline]] inline bool irq_quiet_short_of_deadline(uint32_t batch)
{
    return !((batch && (g_ls_replay_active | g_event_step_conservative)) ||
             psx_cycle_count + batch >= psx_next_service_cycle);
}

// Nothing to deliver or defer (no line pending in I_STAT & I_MASK, no software interrupt), no
// exception running, no host poll due, idle skip off, no match's host frame waiting, and the
// running cycle batch short of the next device deadline. The register-only tests are folded into
// one. Translated loops repeat these tests in line (BodyEmitter::loop_turn).
// `steady`: the caller found them all passing earlier and nothing but translated code's own words
// (and cycle steps that did not move guest time) ran since; of what only a call out of such code
// can change, nothing is looked at again.
[[gnu::always_inline]] inline bool irq_quiet_check(const CPUState* ctx, bool steady = false)
{
    const IrqQuietState& q = g_irq_quiet;
    const uint32_t batch = g_psx_cyc_batch;
    if (steady)
        return ((q.fast_maintenance + 1) & (kIrqPollEvery - 1)) != 0 && irq_quiet_short_of_deadline(batch);
    if ((uint32_t(q.in_exception) | q.defer_switch_pending | (i_stat & i_mask & 0x7FF) |
         (ctx->cop0[PSX_COP0_CAUSE] & ctx->cop0[PSX_COP0_SR] & 0x300) | uint32_t(psx_in_device_service) |
         uint32_t(((q.fast_maintenance + 1) & (kIrqPollEvery - 1)) == 0)) != 0)
        return false;
    if (g_psx_cyc_local_acc || !irq_quiet_short_of_deadline(batch))
        return false;
    // A switch read as off needs no call to know that idle skipping is off.
    return !(g_psx_netplay_live & g_psx_present_deferred) && !(g_idle_skip_enabled != 0 && psx_idle_skip_is_enabled());
}

// psx_check_interrupts_if_needed; with `steady` as above (guest time then known not frozen).
[[gnu::always_inline]] inline int irq_check_if_needed(CPUState* ctx, uint32_t pc, bool steady = false)
{
    IrqQuietState& q = g_irq_quiet;
    // The address first: it rarely matches, and then the clock need not be read.
    if (((q.last_check_pc ^ pc) & 0x1FFFFFFF) == 0 && q.last_check_cycle == psx_get_cycle_count())
        return PSX_IRQ_CHECK_SKIPPED;
    if (!steady && g_psx_guest_time_frozen)
        return PSX_IRQ_CHECK_QUIET;
    if (irq_quiet_check(ctx, steady)) {
        ++q.path_fast_none;
        ++q.fast_maintenance;
        return PSX_IRQ_CHECK_QUIET;
    }
    return PSX_IRQ_CHECK_NEEDED;
}
