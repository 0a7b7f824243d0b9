// The turns of a translated wait on a DMA channel's busy bit made as counts. While the words due are
// left owed (psx_devices_dma_wait_turn), nothing steps the devices before the deadline, so the
// channel register reads busy at every turn, and a turn whose state at its load differs from the
// turn before only by counts (cycles, instructions, checks, the run's words) and by the counters
// the walk found tested only by class, makes the same steps again. The turns up to a margin before
// anything could differ (the deadline, the line's room, the host poll of the interrupt check, a
// counter's test) are then counted at once, as the turns themselves would have counted them.

#if defined(__x86_64__) && defined(VELMORA_HAVE_XBYAK)

#include "jit_internal.h"
#include "../irq_quiet.h"

#include "psx/interrupts.h"

namespace psx_jit {

namespace {

// What a turn leaves at its load: the context and run as the code reads them, and the counts.
struct WaitTurn {
    const InterpBlock* block = nullptr;  // null: none seen
    uint32_t i = 0, batch = 0, limit = 0, runs = 0;
    CPUState ctx;
    JitRun run;
    IrqQuietState q;
    JitStats stats;
    uint64_t cycle = 0, insns = 0, pump = 0, mmio = 0, shadow = 0, misses = 0, idle = 0, next_service = 0,
             grants = 0, stretch = 0;
};
// The last turn seen and the one being looked at, taking turns.
WaitTurn s_turns[2];
uint32_t s_last = 0;

void see(WaitTurn* t, const JitRun* jr, uint32_t i)
{
    t->block = jr->block;
    t->i = i;
    t->batch = g_psx_cyc_batch;
    t->limit = g_psx_cyc_batch_limit;
    t->runs = g_jit.bind[jr->slot].entry->runs;
    std::memcpy(&t->ctx, jr->ctx, sizeof t->ctx);
    std::memcpy(&t->run, jr, sizeof t->run);
    t->q = g_irq_quiet;
    t->stats = g_jit.stats;
    t->cycle = psx_cycle_count;
    t->insns = g_dirty_ram_insns_run;
    t->pump = g_dirty_last_irq_pump_insns;
    t->mmio = g_mmio_access_count;
    t->shadow = g_shadow_mmio_hits;
    t->misses = psx_ov_static_address_misses;
    t->idle = g_psx_idle_reads;
    t->next_service = psx_next_service_cycle;
    t->grants = psx_devices_dma_wait_grants();
    t->stretch = psx_devices_dma_wait_stretch();
}

// Whether `now` is `was` a turn later: everything alike but the counts and the registers.
bool same_turn(const WaitTurn& was, const WaitTurn& now)
{
    if (was.block != now.block || was.i != now.i || was.batch != now.batch || was.limit != now.limit ||
        was.next_service != now.next_service || now.stretch != was.stretch || now.grants != was.grants + 1 ||
        now.cycle <= was.cycle)
        return false;
    // The context past the registers, and the run around its words done.
    constexpr size_t kRegs = sizeof was.ctx.gpr, kDone = offsetof(JitRun, done), kAfter = kDone + sizeof(uint32_t);
    static_assert(offsetof(CPUState, gpr) == 0, "the registers lead the context");
    const auto* wc = reinterpret_cast<const uint8_t*>(&was.ctx);
    const auto* nc = reinterpret_cast<const uint8_t*>(&now.ctx);
    const auto* wr = reinterpret_cast<const uint8_t*>(&was.run);
    const auto* nr = reinterpret_cast<const uint8_t*>(&now.run);
    const IrqQuietState &p = was.q, &q = now.q;
    return std::memcmp(wc + kRegs, nc + kRegs, sizeof(CPUState) - kRegs) == 0 && std::memcmp(wr, nr, kDone) == 0 &&
           std::memcmp(wr + kAfter, nr + kAfter, sizeof(JitRun) - kAfter) == 0 &&
           now.run.done > was.run.done && p.last_check_cycle == q.last_check_cycle && p.path_other == q.path_other &&
           p.last_check_pc == q.last_check_pc && p.in_exception == q.in_exception &&
           p.defer_switch_pending == q.defer_switch_pending &&
           q.path_fast_none - p.path_fast_none == uint32_t(q.fast_maintenance - p.fast_maintenance) &&
           now.stats.translated == was.stats.translated && now.stats.flushes == was.stats.flushes &&
           now.stats.refused == was.stats.refused && now.stats.declined == was.stats.declined;
}

}  // namespace

uint32_t jit_wait_turns(JitRun* jr, uint32_t i, uint32_t room)
{
    WaitTurn& was = s_turns[s_last];
    WaitTurn& now = s_turns[s_last ^ 1];
    see(&now, jr, i);
    if (!was.block || !same_turn(was, now)) {
        s_last ^= 1;
        return 0;
    }
    const uint64_t cyc = now.cycle - was.cycle, words = now.run.done - was.run.done;
    const uint64_t checks = now.q.path_fast_none - was.q.path_fast_none;
    // Two more turns and a batch's worth past the batch the load leaves short of the deadline (no
    // turn's check sees more than its cycles on top of that batch), the line's room and the host
    // poll.
    const uint64_t reach = now.cycle + now.batch + PSX_CYC_BATCH_MAX;
    uint64_t k = now.next_service > reach ? (now.next_service - reach) / cyc : 0;
    k = std::min<uint64_t>(k, room > 8 ? (room - 8) / words : 0);
    const uint32_t left = psx_irq_quiet_checks_left();
    k = std::min<uint64_t>(k, checks ? (left > 64 ? (left - 64) / checks : 0) : k);
    k = k > 2 ? k - 2 : 0;
    uint32_t step[32];
    for (uint32_t r = 0; r < 32; ++r)
        step[r] = now.ctx.gpr[r] - was.ctx.gpr[r];
    k = dma_wait_turns_ahead(jr->ctx->gpr, step, uint32_t(std::min<uint64_t>(k, 1u << 20)));
    if (k == 0) {
        s_last ^= 1;
        return 0;
    }
    CPUState* const ctx = jr->ctx;
    for (uint32_t r = 1; r < 32; ++r)
        ctx->gpr[r] += uint32_t(k) * step[r];
    psx_cycle_count += k * cyc;
    g_dirty_ram_insns_run += k * (now.insns - was.insns);
    g_dirty_last_irq_pump_insns += k * (now.pump - was.pump);
    g_mmio_access_count += k * (now.mmio - was.mmio);
    g_shadow_mmio_hits += k * (now.shadow - was.shadow);
    psx_ov_static_address_misses += k * (now.misses - was.misses);
    g_psx_idle_reads += k * (now.idle - was.idle);
    psx_irq_quiet_checks_skip(uint32_t(k * checks));
    g_jit.stats.entered += k * (now.stats.entered - was.stats.entered);
    g_jit.stats.words += k * (now.stats.words - was.stats.words);
    g_jit.stats.turns += k * (now.stats.turns - was.stats.turns);
    g_jit.bind[jr->slot].entry->runs += uint32_t(k) * (now.runs - was.runs);
    jr->done += uint32_t(k * words);
    psx_devices_dma_wait_count_turns(k);
    see(&was, jr, i);  // the turn the code makes now
    return uint32_t(k);
}

}  // namespace psx_jit

#endif
