// The interpreter's wait loops. A wait loop (a spin block) that comes back to its start in the
// same state as the turn before, with every load it makes answered as before (RAM and the
// scratchpad, which only it and the devices could write, and the interrupt controller between
// device events), does the same turn again: the same cycles, the same counts, the same outcome of
// its interrupt check. So instead of running the turns up to the point where something could
// differ (the next device service or event, a periodic host check, the instruction count at which
// the run polls the debugger or yields), they are counted at once. A batch of cycle charges that
// does not empty every turn comes back to the same value after a few turns; the state is then
// compared that many turns apart.
#include "psx/cycles_inline.h"  // before anything that declares the out-of-line copies

#include "psx/dma.h"
#include "psx/sio.h"
#include "interp_chain.h"
#include "interp_internal.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

using namespace interp;

namespace interp {

SpinSeen s_spin = {1, 0, 0, {}, {}};

}  // namespace interp

namespace {

constexpr uint32_t kSpinPeriodMax = 64;  // a batch repeats within PSX_CYC_BATCH_MAX turns

void spin_state(const CPUState* ctx, SpinState* st)
{
    std::memset(st, 0, sizeof *st);
    std::memcpy(st->gpr, ctx->gpr, sizeof st->gpr);
    st->hi = ctx->hi;
    st->lo = ctx->lo;
    st->ld_absorb = ctx->ld_absorb;
    st->batch = g_psx_cyc_batch;
    st->batch_limit = g_psx_cyc_batch_limit;
    std::memcpy(st->absorb, ctx->read_absorb, sizeof st->absorb);
    st->absorb_which = ctx->read_absorb_which;
    st->fudge = ctx->read_fudge;
    st->ld_which = ctx->ld_which;
}

void spin_counts(SpinCounts* c, uint32_t done)
{
    c->cycle = psx_cycle_count;
    c->insns = g_dirty_ram_insns_run;
    c->mmio = g_mmio_access_count;
    c->shadow = g_shadow_mmio_hits;
    c->misses = psx_ov_static_address_misses;
    c->idle = g_psx_idle_reads;
    c->quiet = psx_irq_quiet_checks();
    c->next_service = psx_next_service_cycle;
    c->synced = psx_devices_synced_cycle();
    c->done = done;
}

// Nothing that a turn reads besides its state may change from turn to turn: no cycle scale, exact
// stepping, accumulator or device service in progress, no bus hook, poll-proof cost, DMA in
// progress, restored port countdown on I_STAT reads or translator hook.
bool spin_conditions()
{
    return g_psx_gcs_recip_q16 == PSX_GCS_ONE_Q16 && !psx_cyc_inl_slow() && !psx_in_device_service &&
           !g_psx_cyc_local_acc && g_psx_cyc_bb_defer <= 0 && !g_psx_guest_time_frozen && !g_psx_render_pass_active &&
           (g_ls_mode | g_ds_recording) == 0 && !g_ram_read_watch_active && g_psx_poll_proof <= 0 &&
           !g_dma_exec_depth && !sio_istat_countdown_active() && !psx_guest_entries_watched();
}

// Whether every load of the block reads RAM, the scratchpad or the interrupt controller (counted
// in *ictl), its address following from registers the block does not write; and every word hits
// the instruction cache, so no turn refills it.
bool spin_steady(const CPUState* ctx, const InterpBlock& b, uint32_t* ictl)
{
    uint32_t n = 0;
    for (uint32_t i = 0; i < b.count; ++i) {
        const uint32_t pc = b.pc + 4 * i;
        if (g_psx_icache_tv[(pc & 0xFFC) >> 2] != pc)
            return false;
        const uint32_t w = b.insn[i].word;
        if (!is_load(op_of(w)))
            continue;
        const uint32_t addr = ctx->gpr[rs_of(w)] + simm(w);
        const uint32_t phys = addr & 0x1FFFFFFF;
        if (addr >= 0xC0000000u)
            return false;
        if ((phys & ~7u) == 0x1F801070)
            ++n;
        else if (phys >= PSX_CYC_RAM_PHYS_END && (phys < 0x1F800000 || phys >= 0x1F800400))
            return false;
    }
    *ictl = n;
    return true;
}

}  // namespace

namespace interp {

[[gnu::noinline]] uint32_t spin_arrival(CPUState* ctx, const InterpBlock& b, uint32_t line_done, uint32_t budget,
                                        const InterpChain* chain)
{
    uint32_t* const done = &line_done;
    uint32_t ictl = 0;
    if (!spin_conditions() || !spin_steady(ctx, b, &ictl)) {
        s_spin.pc = 1;
        return line_done;
    }
    SpinState st;
    spin_state(ctx, &st);
    SpinCounts now;
    spin_counts(&now, *done);
    SpinSeen& seen = s_spin;
    const bool same_regs = seen.pc == b.pc && seen.ictl == ictl &&
                           std::memcmp(&st, &seen.st, offsetof(SpinState, batch)) == 0 &&
                           std::memcmp(&st.absorb, &seen.st.absorb, sizeof st - offsetof(SpinState, absorb)) == 0;
    ++seen.turns;
    const bool round = same_regs && st.batch == seen.st.batch && st.batch_limit == seen.st.batch_limit;
    if (!round) {
        // Only the batch differs: it comes round within a few turns.
        if (!same_regs || seen.turns > kSpinPeriodMax)
            seen = {b.pc, 0, ictl, st, now};
        return line_done;
    }
    const uint32_t p = seen.turns;
    const SpinCounts a = seen.at;
    const uint64_t dcyc = now.cycle - a.cycle, dns = now.next_service - a.next_service;
    const uint32_t dn = now.done - a.done;
    // Every turn made its interrupt check quietly and no device service ran; the interrupt
    // controller was read as often as the block says, and each read left the devices idle.
    bool ok = dcyc > 0 && dcyc < (1u << 20) && dn > 0 && now.quiet - a.quiet == p && now.synced == a.synced &&
              now.mmio - a.mmio == uint64_t(ictl) * p && now.idle - a.idle == uint64_t(ictl) * p;
    uint64_t until = 0, event = 0;
    if (ictl) {
        // Each read moves the deadline along with it, up to the event.
        ok = ok && (dns == 0 || dns == dcyc) && psx_devices_idle_read_window(&until, &event);
    } else {
        ok = ok && dns == 0;
        until = psx_next_service_cycle;
    }
    seen = {b.pc, 0, ictl, st, now};
    if (!ok)
        return line_done;
    // Whole periods that end, with two more after them and a batch's worth, before anything could
    // differ; the run's instruction count must not reach a multiple of 4096 at any turn in them.
    const uint64_t start = psx_cycle_count + g_psx_cyc_batch;
    const uint64_t margin = 2 * dcyc + PSX_CYC_BATCH_MAX;
    if (until <= start + margin)
        return line_done;
    uint64_t periods = (until - start - margin) / dcyc;
    const uint32_t v0 = chain->insns + *done;
    periods = std::min<uint64_t>(periods, (((v0 | 4095u) - v0) / dn));
    const uint32_t room = budget - *done;
    periods = std::min<uint64_t>(periods, room / dn >= 2 ? room / dn - 2 : 0);
    periods = std::min<uint64_t>(periods, psx_irq_quiet_checks_left() / p);
    if (!periods)
        return line_done;
    const uint64_t k = periods;
    psx_cycle_count += k * dcyc;
    g_dirty_ram_insns_run += k * (now.insns - a.insns);
    *done += uint32_t(k * dn);
    g_mmio_access_count += k * (now.mmio - a.mmio);
    g_shadow_mmio_hits += k * (now.shadow - a.shadow);
    psx_ov_static_address_misses += k * (now.misses - a.misses);
    g_psx_idle_reads += k * (now.idle - a.idle);
    psx_irq_quiet_checks_skip(uint32_t(k * p));
    if (dns)
        psx_next_service_cycle = std::min(event, psx_next_service_cycle + k * dcyc);
    dirty_ram_note_irq_pump();
    s_block_stats.spun += k * p;
    spin_counts(&seen.at, *done);
    return line_done;
}

}  // namespace interp
