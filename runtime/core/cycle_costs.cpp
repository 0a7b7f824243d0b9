// What guest execution costs: memory waits by region, the load-delay model's slow paths,
// multiply/divide and GTE latencies, and the instruction-cache model.
#include "psx/cycles_inline.h"

#include "psx/diag_upcalls.h"
#include "psx/dma.h"
#include "psx/env_switch.h"

#include <cstdlib>
#include <cstring>

// Leading zero bits of the operand: large operands take the full 14 cycles.
const uint8_t PSX_MULT_TAB24[24] = {14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14,
                                    10, 10, 10, 10, 10, 10, 10, 10, 10, 7,  7,  7};

// Cycles until a command's results are ready; unlisted commands cost nothing.
const uint8_t PSX_GTE_LAT_M1[64] = {
    14, 14, 0, 0, 0, 0, 7, 0, 0, 0, 0, 0, 5, 0, 0, 0,  // 0x00
    7, 7, 7, 18, 12, 0, 43, 0, 0, 0, 7, 16, 10, 0, 13, 0,  // 0x10
    29, 0, 0, 0, 0, 0, 0, 0, 4, 7, 16, 0, 0, 4, 4, 0,  // 0x20
    22, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4, 38,  // 0x30
};

// Every tag starts as 1, which matches no PC.
#define PSX_TAG1_X4 1, 1, 1, 1
#define PSX_TAG1_X16 PSX_TAG1_X4, PSX_TAG1_X4, PSX_TAG1_X4, PSX_TAG1_X4
#define PSX_TAG1_X64 PSX_TAG1_X16, PSX_TAG1_X16, PSX_TAG1_X16, PSX_TAG1_X16
#define PSX_TAG1_X256 PSX_TAG1_X64, PSX_TAG1_X64, PSX_TAG1_X64, PSX_TAG1_X64
// Four blocks of 256 give 1024 tags, one for each instruction word of the 4 KiB cache. The list
// must cover the whole array: missing initialisers would become 0, which matches PC 0.
uint32_t g_psx_icache_tv[PSX_ICACHE_WORDS] = {PSX_TAG1_X256, PSX_TAG1_X256, PSX_TAG1_X256, PSX_TAG1_X256};
// Goes up whenever tags are rewritten, so a result derived from the tags can be recognised as
// outdated by comparing the value it was made under.
uint32_t g_psx_icache_gen = 0;
// In these four settings -1 means not yet read from the environment; the first use stores the
// answer.
int32_t g_psx_icache_active = -1;
int32_t g_psx_load_delay = -1;
int32_t g_psx_mmio_wait = -1;
int32_t g_psx_poll_proof = -1;

namespace {

constexpr uint32_t kTagReset = 1;  // matches no PC
constexpr uint32_t kPhysMask = 0x1FFFFFFF;
constexpr uint32_t kScratchLo = 0x1F800000, kScratchHi = 0x1F800400;
constexpr uint32_t kIoLo = 0x1F801000, kIoHi = 0x1F803000;
constexpr uint32_t kRamPhysLast = 0x7FFFFF;
constexpr uint32_t kUncachedFetchCost = 4;  // KSEG1 and ROM fetches bypass the cache
constexpr uint32_t kSegKseg1 = 0xA0000000;
constexpr uint32_t kSegKseg2 = 0xC0000000;
constexpr uint32_t kLoadBase = 2;
constexpr uint32_t kLwc2Base = 1;

// Tag state of overlay validation replays: 0 idle, 1 recorded, 2 replaying.
int32_t s_icache_shadow_state = 0;
uint32_t s_icache_shadow_entry[PSX_ICACHE_WORDS];
uint32_t s_icache_shadow_live[PSX_ICACHE_WORDS];


// The value is a number of extra cycles for each RAM read, not a plain switch; unset or empty
// means none.
int64_t poll_proof_rule(const char* value)
{
    return value && *value ? std::atoi(value) : 0;
}

int32_t mmio_wait_enabled()
{
    static PsxEnvSwitch s_sw{"PSX_MMIO_WAIT", psx_env_rule_on_unless_zero};
    if (g_psx_mmio_wait < 0)
        g_psx_mmio_wait = int32_t(psx_env_get(&s_sw));
    return g_psx_mmio_wait;
}

int32_t poll_proof_cost()
{
    static PsxEnvSwitch s_sw{"PSX_POLL_PROOF", poll_proof_rule};
    if (g_psx_poll_proof < 0)
        g_psx_poll_proof = int32_t(psx_env_get(&s_sw));
    return g_psx_poll_proof;
}

int32_t icache_active()
{
    if (g_psx_icache_active < 0)
        g_psx_icache_active = psx_icache_enabled();
    return g_psx_icache_active;
}

// Wait cycles of a read by physical region; the I/O rows only while I/O waits are on.
uint32_t region_wait(uint32_t phys, uint32_t size)
{
    // RAM waits 3 cycles whatever the access size, so an ordinary load with base 2 costs 5 and an
    // LWC2 read with base 1 costs 4.
    if (phys < PSX_CYC_RAM_PHYS_END)
        return 3;
    if (phys < kIoLo || phys >= kIoHi || !mmio_wait_enabled())
        return 0;
    if (phys >= 0x1F801C00 && phys <= 0x1F801FFF)
        return size == 4 ? 36 : 16;  // SPU
    // The wait grows with the bytes moved: 6 cycles for a byte, 12 for a halfword, 24 for a word.
    if (phys >= 0x1F801800 && phys <= 0x1F80180F)
        return 6 * size;  // CD-ROM
    const bool one = (phys >= 0x1F801810 && phys <= 0x1F801817)     // GPU
                     || (phys >= 0x1F801820 && phys <= 0x1F801827)  // MDEC
                     || (phys >= 0x1F801040 && phys <= 0x1F80105F)  // serial ports
                     || (phys >= 0x1F801070 && phys <= 0x1F801077)  // interrupt registers
                     || (phys >= 0x1F801080 && phys <= 0x1F8010FF)  // DMA
                     || (phys >= 0x1F801000 && phys <= 0x1F801023)  // memory control
                     || (phys >= 0x1F801100 && phys <= 0x1F80113F); // root counters
    return one ? 1 : 0;
}

// RAM reads that need no bus hook: no replay, recording, capture, watch or DMA in progress.
bool direct_ram_read_allowed(uint32_t addr)
{
    // The segment test comes before masking because an address such as 0xC0000000 would otherwise
    // mask to 0 and be taken for RAM.
    return !g_ls_replay_active && !g_ls_mode && addr < kSegKseg2 && (addr & kPhysMask) <= kRamPhysLast &&
           !g_ds_recording && !g_ram_read_watch_active && !g_dma_exec_depth;
}

void stall_until(uint64_t ready)
{
    // The comparison also guards the unsigned subtraction, which would wrap to a huge wait if the
    // ready cycle had already passed.
    if (psx_cycle_count < ready)
        psx_advance_cycles(uint32_t(ready - psx_cycle_count));
}

// Latencies are CPU work: they pass through the cycle scale when it is active.
uint32_t scaled_latency(uint32_t latency)
{
    // Ready times are compared with psx_cycle_count, which moves in scaled cycles, so an unscaled
    // latency would make the guest wait too long under a divisor above 1.
    return g_psx_gcs_recip_q16 != PSX_GCS_ONE_Q16 ? psx_cyc_inl_scale(latency) : latency;
}

}  // namespace

extern "C" int32_t psx_load_delay_enabled(void)
{
    static PsxEnvSwitch s_sw{"PSX_LOAD_DELAY", psx_env_rule_on_unless_zero};
    if (g_psx_load_delay < 0)
        g_psx_load_delay = int32_t(psx_env_get(&s_sw));
    return g_psx_load_delay;
}

// --- Loads ------------------------------------------------------------------------------------

extern "C" void psx_cyc_readmem(CPUState* ctx, uint32_t phys, uint32_t size, uint32_t base, uint32_t reg)
{
    // A new load ends whatever credit was left in the current slot, and slot 0 becomes current
    // until a commit selects another.
    ctx->read_absorb[ctx->read_absorb_which] = 0;
    ctx->read_absorb_which = 0;
    // The scratchpad costs nothing and gives no credit, but the target register is still recorded
    // so that the next commit sees this load and not an older one.
    if (phys >= kScratchLo && phys < kScratchHi) {
        ctx->ld_absorb = 0;
        ctx->ld_which = uint8_t(reg);
        return;
    }
    const uint32_t w = region_wait(phys, size);
    ctx->ld_absorb = base + w;
    // The extra PSX_CYC_FUDGE is charged but left out of ld_absorb, so later instructions cannot
    // win it back. A RAM word load with base 2 records 5 cycles to absorb and may be charged 5
    // plus that extra.
    psx_cpu_charge(ctx->read_fudge == PSX_LD_NONE ? base + w + PSX_CYC_FUDGE : base + w);
    ctx->ld_which = uint8_t(reg);
    if (phys > kRamPhysLast)
        return;
    const int32_t g = poll_proof_cost();
    if (g <= 0 || g_ls_replay_active)
        return;
    // A scaled clock has to take the extra cycles through the charging function. Unscaled, they
    // are added straight to the count only while it stays within the fast limit; beyond that, or
    // with a limit of 0, psx_advance_cycles is needed so that due devices get serviced.
    if (g_psx_gcs_recip_q16 != PSX_GCS_ONE_Q16)
        psx_cpu_charge(uint32_t(g));
    else if (!g_event_step_conservative && g_psx_cycle_fast_limit && psx_cycle_count + uint32_t(g) <= g_psx_cycle_fast_limit)
        psx_cycle_count += uint32_t(g);
    else
        psx_advance_cycles(uint32_t(g));
}

extern "C" void psx_cyc_load_timing(CPUState* ctx, uint32_t addr, uint32_t size, uint32_t reg, uint32_t deps)
{
    if (!psx_cyc_inl_load_delay())
        return;
    // The order matters: the fetch and the register dependencies belong to this instruction, and
    // the pending load must be committed before psx_cyc_readmem overwrites ld_absorb and ld_which.
    psx_cyc_inl_fetch(ctx);
    psx_cyc_inl_deps(ctx, deps);
    // A load into the register of the pending load overrides it: its credit goes to slot 0.
    psx_cyc_inl_commit(ctx, ctx->ld_which == reg ? 0u : ctx->ld_which);
    psx_cyc_readmem(ctx, addr & kPhysMask, size, kLoadBase, reg);
}

extern "C" uint32_t psx_cyc_load_word_slow(CPUState* ctx, uint32_t addr, uint32_t reg, uint32_t deps)
{
    const uint32_t phys = addr & kPhysMask;
    // A watched read gets both its timing and its value from psx_cyc_inl_ram_read, so it returns
    // here and is not charged a second time below.
    if (g_ram_read_watch_active && psx_cyc_inl_ram_watched(phys)) {
        const uint32_t v = psx_cyc_inl_ram_read(ctx, phys, 4, reg, deps);
        g_psx_diag_upcalls.trace_ram_read_watch(phys & g_psx_ram_mask, v);
        return v;
    }
    // The time passes before the value is read, so a device register is seen as it stands after
    // the wait.
    psx_cyc_load_timing(ctx, addr, 4, reg, deps);
    return psx_read_word(addr);
}

extern "C" uint32_t psx_cyc_load_half_slow(CPUState* ctx, uint32_t addr, uint32_t reg, uint32_t deps)
{
    const uint32_t phys = addr & kPhysMask;
    if (g_ram_read_watch_active && psx_cyc_inl_ram_watched(phys))
        return psx_cyc_inl_ram_read(ctx, phys, 2, reg, deps);
    psx_cyc_load_timing(ctx, addr, 2, reg, deps);
    return psx_read_half(addr);
}

extern "C" uint32_t psx_cyc_load_byte(CPUState* ctx, uint32_t addr, uint32_t reg, uint32_t deps)
{
    psx_cyc_load_timing(ctx, addr, 1, reg, deps);
    // While reads are watched this test fails, so a byte load needs no watch branch of its own and
    // goes through psx_read_byte.
    if (direct_ram_read_allowed(addr))
        return g_psx_ram[addr & kPhysMask & g_psx_ram_mask];
    return psx_read_byte(addr);
}

extern "C" void psx_cyc_load_word_timing_only(CPUState* ctx, uint32_t addr, uint32_t reg, uint32_t deps)
{
    psx_cyc_load_timing(ctx, addr, 4, reg, deps);
}

extern "C" uint32_t psx_cyc_lwc2_read(CPUState* ctx, uint32_t addr)
{
    // The value goes to the GTE and not to a general register, so no register is recorded as
    // waiting for it.
    psx_cyc_readmem(ctx, addr & kPhysMask, 4, kLwc2Base, PSX_LD_NONE);
    if (direct_ram_read_allowed(addr)) {
        const uint32_t off = addr & kPhysMask & g_psx_ram_mask;
        // Keeps the four-byte copy inside RAM: with a mask of 0x1FFFFF the last offset accepted is
        // 0x1FFFFC.
        if (off <= g_psx_ram_mask - 3) {
            uint32_t v;
            std::memcpy(&v, g_psx_ram + off, 4);
            return v;
        }
    }
    return psx_read_word(addr);
}

// --- Multiply, divide, GTE ---------------------------------------------------------------------

extern "C" uint32_t psx_mult_latency_s(uint32_t x)
{
    // Negative operands are folded onto small positive ones, -5 becoming 4, since the cost depends
    // on significant bits. Setting bit 10 keeps the argument of clz non-zero and the index at 21
    // or below. So 5 costs 7 cycles, 0x800 has index 20 and costs 10, and 0x100000 has index 11
    // and costs 14.
    const uint32_t magnitude = x ^ uint32_t(int32_t(x) >> 31);
    return PSX_MULT_TAB24[__builtin_clz(magnitude | 0x400)];
}

// Without the sign folding, 0xFFFFFFFB has no leading zeros and costs 14 cycles, where the signed
// form takes it as -5 and costs 7.
extern "C" uint32_t psx_mult_latency_u(uint32_t x) { return PSX_MULT_TAB24[__builtin_clz(x | 0x400)]; }

// The batched cycles are flushed first, since the ready time is counted from psx_cycle_count. A
// result still pending is replaced without waiting for it, unlike in psx_gte_set.
extern "C" void psx_muldiv_set(CPUState* ctx, uint32_t latency)
{
    psx_cyc_batch_flush();
    ctx->muldiv_ready = psx_cycle_count + scaled_latency(latency);
}

extern "C" void psx_muldiv_stall(CPUState* ctx)
{
    psx_cyc_batch_flush();
    if (psx_cycle_count >= ctx->muldiv_ready)
        return;
    const uint64_t d = ctx->muldiv_ready - psx_cycle_count;
    if (d == 1) {
        // The last cycle overlaps the reading instruction's own.
        --ctx->muldiv_ready;
        return;
    }
    // The stall uses up load credit as it passes: a credit of 5 and a wait of 3 leave 2, and a
    // wait of 5 or more leaves 0. The wait itself is still charged in full.
    uint8_t& credit = ctx->read_absorb[ctx->read_absorb_which];
    credit = d >= credit ? 0 : uint8_t(credit - d);
    psx_advance_cycles(uint32_t(d));
}

extern "C" uint32_t psx_gte_cmd_latency(uint32_t cmd) { return PSX_GTE_LAT_M1[cmd & 0x3F]; }

extern "C" void psx_gte_stall(CPUState* ctx)
{
    psx_cyc_batch_flush();
    stall_until(ctx->gte_ready);
}

// A new command first waits for the one before it. With the count at 100, the GTE ready at 110 and
// an unscaled latency of 7, time moves to 110 and the new ready cycle is 117.
extern "C" void psx_gte_set(CPUState* ctx, uint32_t latency)
{
    psx_gte_stall(ctx);
    ctx->gte_ready = psx_cycle_count + scaled_latency(latency);
}

extern "C" void psx_gte_read(CPUState* ctx, uint32_t reg)
{
    psx_cyc_batch_flush();
    if (psx_cycle_count < ctx->gte_ready) {
        const uint32_t d = uint32_t(ctx->gte_ready - psx_cycle_count);
        ctx->ld_absorb = d;
        psx_advance_cycles(d);
    } else {
        // Without this reset the amount from an earlier load would be credited to the register
        // read now.
        ctx->ld_absorb = 0;
    }
    ctx->ld_which = uint8_t(reg);
}

// --- Instruction cache ---------------------------------------------------------------------------

extern "C" void psx_icache_fetch(CPUState* ctx, uint32_t pc)
{
    // Bits 2 to 11 of the PC pick the tag, so 0x80010014 uses entry 5. The tag holds the full
    // address, so code 4 KiB apart shares an entry but does not hit on it.
    if (g_psx_icache_tv[(pc & 0xFFC) >> 2] == pc)
        return;
    psx_icache_fetch_miss(ctx, pc);
}

extern "C" void psx_icache_fetch_fn(CPUState* ctx, uint32_t pc) { psx_icache_fetch(ctx, pc); }

extern "C" void psx_icache_fetch_miss(CPUState* ctx, uint32_t pc)
{
    // A replay must leave the live tags and the clock alone, unless psx_icache_shadow_replay_begin
    // has swapped in the recorded tags for it.
    if (g_ls_replay_active && s_icache_shadow_state != 2)
        return;
    if (!icache_active())
        return;
    const uint32_t idx = (pc & 0xFFC) >> 2;
    // The tag is tested again because this function can be called without going through
    // psx_icache_fetch.
    if (g_psx_icache_tv[idx] == pc)
        return;
    // A miss ends the load credit, just as a new load does.
    ctx->read_absorb[ctx->read_absorb_which] = 0;
    ctx->read_absorb_which = 0;
    uint32_t cost = kUncachedFetchCost;
    // For PC 0x80010018 the word in the line is 2: words 0 and 1 are marked invalid, 2 and 3
    // become valid, and the cost is 7 - 2 = 5. A fetch from KSEG1 upwards leaves the tags alone,
    // so it costs 4 each time.
    if (pc < kSegKseg1) {
        // The line is filled from the missed word to its end; earlier words stay invalid.
        uint32_t* line = &g_psx_icache_tv[idx & ~3u];
        const uint32_t i0 = (pc >> 2) & 3;
        ++g_psx_icache_gen;
        for (uint32_t i = 0; i < 4; ++i) {
            line[i] = (pc & ~0xFu) | (4 * i) | PSX_ICACHE_TAG_INVALID;
            if (i >= i0)
                line[i] &= ~PSX_ICACHE_TAG_INVALID;
        }
        cost = 7 - i0;
    }
    psx_cpu_charge(cost);
}

extern "C" void psx_icache_isc_store(uint32_t cache_ctrl, uint32_t addr, uint32_t value)
{
    if (g_ls_replay_active && s_icache_shadow_state != 2)
        return;
    if (!(cache_ctrl & 7) || !(cache_ctrl & 0x800) || !icache_active())
        return;
    // Tag-test mode writes valid bits from the stored value; otherwise the line is invalidated.
    const uint32_t d = (cache_ctrl & 4) ? value << (8 * (addr & 3)) : 0;
    // The whole line takes the stored address as its tag and bit i of d decides word i. In
    // tag-test mode an aligned store of 5 makes words 0 and 2 valid and the other two invalid.
    uint32_t* line = &g_psx_icache_tv[(addr & 0xFF0) >> 2];
    ++g_psx_icache_gen;
    for (uint32_t i = 0; i < 4; ++i) {
        line[i] = (addr & ~0xFu) | (i << 2);
        if (!(d & (1u << i)))
            line[i] |= PSX_ICACHE_TAG_INVALID;
    }
}

extern "C" int32_t psx_icache_enabled(void)
{
    static PsxEnvSwitch s_sw{"PSX_ICACHE", psx_env_rule_on_unless_zero};
    return int32_t(psx_env_get(&s_sw));
}

// Besides clearing the tags it takes the setting afresh, so a value put in g_psx_icache_active by
// hand does not survive a reset.
extern "C" void psx_icache_reset(void)
{
    g_psx_icache_active = psx_icache_enabled();
    for (uint32_t& t : g_psx_icache_tv)
        t = kTagReset;
    ++g_psx_icache_gen;
}

// Saves the tags as they are before the recorded run, so that the replay can start from the same
// hits and misses. It works only from the idle state; the three steps must come in order, and a
// call out of turn returns 0 and changes nothing.
extern "C" int psx_icache_shadow_record_begin(void)
{
    if (s_icache_shadow_state != 0)
        return 0;
    std::memcpy(s_icache_shadow_entry, g_psx_icache_tv, sizeof g_psx_icache_tv);
    s_icache_shadow_state = 1;
    return 1;
}

extern "C" int psx_icache_shadow_replay_begin(void)
{
    if (s_icache_shadow_state != 1)
        return 0;
    // The tags left by the recorded run are set aside before the entry tags replace them; the
    // other order would lose them.
    std::memcpy(s_icache_shadow_live, g_psx_icache_tv, sizeof g_psx_icache_tv);
    std::memcpy(g_psx_icache_tv, s_icache_shadow_entry, sizeof g_psx_icache_tv);
    ++g_psx_icache_gen;
    s_icache_shadow_state = 2;
    return 1;
}

extern "C" int psx_icache_shadow_replay_end(void)
{
    if (s_icache_shadow_state != 2)
        return 0;
    std::memcpy(g_psx_icache_tv, s_icache_shadow_live, sizeof g_psx_icache_tv);
    ++g_psx_icache_gen;
    s_icache_shadow_state = 0;
    return 1;
}

extern "C" void psx_icache_shadow_abort(void)
{
    // In the recorded state the live tags were never swapped out, so only a replay has something
    // to put back.
    if (s_icache_shadow_state == 2)
        std::memcpy(g_psx_icache_tv, s_icache_shadow_live, sizeof g_psx_icache_tv);
    ++g_psx_icache_gen;
    s_icache_shadow_state = 0;
}
