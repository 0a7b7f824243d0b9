// Whether an interpreted line goes on at the target of its transfer, kept in line where the
// interpreter's block loop asks it: the run loop's (dirty_dispatch.cpp) rule, in one place.
#pragma once

#include "psx/cpu_state.h"
#include "psx/cycle_costs.h"
#include "psx/dirty_dispatch.h"
#include "psx/dirty_ram.h"
#include "psx/dispatch.h"
#include "psx/interp.h"
#include "psx/interrupts.h"
#include "psx/jit.h"
#include "psx/memory.h"
#include "psx/guest_events.h"
#include "irq_quiet.h"

#include <stdint.h>

constexpr uint32_t kDirtyGuardInsns = 1000000;  // a run yields to the dispatcher after this many

// The interpreted instruction count at the last interrupt check made for interpreted code.
extern uint64_t g_dirty_last_irq_pump_insns;

[[gnu::always_inline]] inline bool dirty_kernel_call_vector(uint32_t a)
{
    const uint32_t phys = a & 0x1FFFFFFF;
    return phys - 0xA0 <= 0x20 && (phys & 0xF) == 0;  // 0xA0, 0xB0, 0xC0
}

// A call the run goes on into without the dispatcher is raised as a function entry here, once,
// before the callee runs; a call that leaves the run is raised by the dispatcher instead.
[[gnu::always_inline]] inline void dirty_enter_interp_callee(CPUState* ctx, uint32_t t)
{
    if (psx_guest_entries_watched() && g_psx_guest_pending_entry == t) {
        g_psx_guest_pending_entry = 0;
        psx_guest_events_enter(ctx, t);
    }
}

// The part of the chain rule that depends on the target and on switches only the runtime changes
// (guest code that calls nothing cannot): every test that would leave, hand off or poll the debug
// server for this target declines. None of these tests changes anything, so their order is free;
// the hand-off searches are only skipped where they cannot succeed. With `switches_known` the
// caller knows that the switches not tied to the target still pass (translated code that called
// nothing since a target passed them), and only the target's own tests are made.
[[gnu::always_inline]] inline bool dirty_chain_target_allowed(uint32_t t, InterpChain* chain,
                                                              bool switches_known = false)
{
    if ((!switches_known && (g_psx_call_bail | g_rfe_escape_pending | uint32_t(chain->no_handoff) |
                             uint32_t(g_psx_ov_static_present)) != 0) ||
        t == 0 || t == chain->stop)
        return false;
    if (dirty_kernel_call_vector(t) && g_psx_bios_hle_hook)
        return false;
    // Whether t is on a marked page: with every page interpreted in line, any RAM address and
    // whatever else can be fetched; otherwise a page outside kernel RAM with its dirty bit.
    const uint32_t phys = t & 0x1FFFFFFF;
    if (g_dirty_interp_all) {
        uint32_t w;
        if (phys >= PSX_RAM_MAX && !interp_fetch(t & ~3u, &w))
            return false;
    } else {
        const uint32_t p = phys < PSX_RAM_MAX ? phys & g_psx_ram_mask : phys;
        if (p < 0x10000 || p >= g_psx_ram_size || !dirty_ram_page_marked(p))
            return false;
    }
    return !(g_psx_guest_serving && psx_guest_events_serves(t));
}

// The parts that move with every turn: the instruction count's periodic yields, and the interrupt
// check at t (deadlines, pending lines, host polls). When the check lets the line go on, the run
// loop's steps for the transfer are made (the transfer counted, the check's counters) and it
// returns true; otherwise nothing changed.
[[gnu::always_inline]] inline bool dirty_chain_count_allows(uint32_t insns)
{
    return (insns & 4095) != 0 && insns < kDirtyGuardInsns;
}

// `steady` as for irq_quiet_check; *found (when given) is set to whether the check ran the quiet
// check's tests and found them passing, which a later check can then take as steady.
[[gnu::always_inline]] inline bool dirty_chain_check_at(CPUState* ctx, uint32_t t, InterpChain* chain,
                                                        bool steady = false, uint8_t* found = nullptr)
{
    const int need = irq_check_if_needed(ctx, t, steady);
    if (found)
        *found = need == PSX_IRQ_CHECK_QUIET && (steady || !g_psx_guest_time_frozen);
    if (need == PSX_IRQ_CHECK_NEEDED)
        return false;
    ++g_dirty_ram_insns_run;
    if (need == PSX_IRQ_CHECK_QUIET) {
        ctx->pc = t;
        g_dirty_last_irq_pump_insns = g_dirty_ram_insns_run;
    }
    ++psx_ov_static_address_misses;  // the search psx_overlay_static_can_dispatch_quick counts
    dirty_enter_interp_callee(ctx, t);
    chain->target = t;
    return true;
}

[[gnu::always_inline]] inline bool dirty_chain_turn(CPUState* ctx, uint32_t t, uint32_t insns, InterpChain* chain,
                                                    uint8_t* found = nullptr)
{
    return dirty_chain_count_allows(insns) && dirty_chain_check_at(ctx, t, chain, false, found);
}

// Whether the run loop, given a line that ended at a transfer to t after `insns` instructions,
// would run its steps for the transfer through to the next line at t; then those steps are made
// here and the line goes on.
[[gnu::always_inline]] inline bool dirty_chain_go_on_inline(CPUState* ctx, uint32_t t, uint32_t insns,
                                                            InterpChain* chain, uint8_t* found = nullptr)
{
    return dirty_chain_count_allows(insns) && dirty_chain_target_allowed(t, chain) &&
           dirty_chain_check_at(ctx, t, chain, false, found);
}

// dirty_chain_go_on_inline for a caller that knows the switches not tied to the target still pass
// (see dirty_chain_target_allowed), and with `steady` the quiet check's as well.
[[gnu::always_inline]] inline bool dirty_chain_go_on_known(CPUState* ctx, uint32_t t, uint32_t insns, InterpChain* chain,
                                                           bool steady, uint8_t* found)
{
    return dirty_chain_count_allows(insns) && dirty_chain_target_allowed(t, chain, true) &&
           dirty_chain_check_at(ctx, t, chain, steady, found);
}

// Whether a block link (interp_block_link) still stands for b, the block it found, at pc in a line
// ending at stop, the fast path's switches aside: b is still the block decoded in its slot, and the
// execution marks, the cache tags and the RAM size are at the generations it was found at.
[[gnu::always_inline]] inline bool interp_link_holds(const InterpBlockLink& link, const InterpBlock& b, uint32_t pc,
                                                     uint32_t stop)
{
    return link.pc == pc && link.stop == stop && link.block_gen == b.gen &&
           link.clear_gen == dirty_ram_exec_clear_gen(pc) && link.icache_gen == g_psx_icache_gen &&
           link.ram_mask == g_psx_ram_mask;
}
