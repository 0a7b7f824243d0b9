// Vsync-query shortcut: the game's display-wait routine, called with a0 = -1 while the CD-ROM
// loads, run natively with the routine's own fetches, charges, loads and stores, and optionally
// jumping guest time to the next device event.
//
// The common path of the routine R (16-byte aligned; line starts marked *):
//   *R+0   lui  v0, hi(gpustat_ptr)      R+4   lw   v0, lo(gpustat_ptr)(v0)
//    R+8   lui  v1, hi(timer1_ptr)       R+12  lw   v1, lo(timer1_ptr)(v1)
//   *R+16  addiu sp, sp, -32             R+20  sw   ra, 24(sp)
//    R+24  sw   s1, 20(sp)               R+28  sw   s0, 16(sp)
//   *R+32  lw   s0, 0(v0)   (GPUSTAT)     R+36  lw   v0, 0(v1)   (timer 1)
//    R+40  lui  v1, hi(cache)            R+44  lw   v1, lo(cache)(v1)
//   *R+48  subu v0, v0, v1               R+52  andi s1, v0, 0xFFFF
//    R+56  b    R+64                     R+60  nop
//   *R+64  lui  v0, hi(counter)          R+68  lw   v0, lo(counter)(v0)
//    R+72  j    R+304                    R+76  nop
//   *R+304 lw   ra, 24(sp)               R+308 lw   s1, 20(sp)
//    R+312 lw   s0, 16(sp)               R+316 jr   ra
//   *R+320 addiu sp, sp, 32
// The two I/O loads are charged but not performed (their registers read as 0 here): the values
// only feed s1, which the epilogue restores.
#include "psx/bios_hle.h"

#include "psx/cdrom.h"
#include "psx/cpu_state.h"
#include "psx/cycles.h"
#include "psx/dirty_dispatch.h"
#include "psx/interrupts.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr uint32_t kGpustatAddr = 0x1F801814u;
constexpr uint32_t kTimer1Addr = 0x1F801110u;
constexpr uint32_t kSitesMax = 48;
constexpr uint32_t kHorizonMin = 65;
constexpr uint32_t kHorizonMax = 1200000;

enum : uint32_t { V0 = 2, V1 = 3, S0 = 16, S1 = 17, SP = 29, RA = 31 };
constexpr uint32_t bit(uint32_t r) { return 1u << r; }

uint32_t s_cfg_func = 0;
uint32_t s_cfg_counter = 0;
uint32_t s_cfg_gpustat_ptr = 0;
uint32_t s_cfg_timer1_ptr = 0;
uint32_t s_cfg_timer1_cache = 0;

int s_enabled = 1;
int s_horizon_enabled = 1;
int s_extra_horizon_enabled = 1;
int s_horizon_any = 0;

struct SiteList {
    uint32_t addr[kSitesMax];
    uint32_t count;

    bool has(uint32_t a) const
    {
        for (uint32_t i = 0; i < count; ++i)
            if (addr[i] == a)
                return true;
        return false;
    }
    void add(uint32_t a)
    {
        if (a && count < kSitesMax && !has(a))
            addr[count++] = a;
    }
};

SiteList s_horizon_sites{};
SiteList s_extra_horizon_sites{};

uint64_t s_calls = 0, s_handled = 0, s_fallback_mode = 0, s_fallback_diagnostic = 0, s_fallback_layout = 0;
uint64_t s_horizon_hits = 0, s_horizon_cycles = 0, s_extra_horizon_hits = 0, s_extra_horizon_cycles = 0;

// While a load runs, time jumps to the next device event instead of being polled there.
void event_horizon(uint32_t ra)
{
    if (!s_horizon_enabled || !cdrom_load_in_progress())
        return;
    const bool extra = s_extra_horizon_enabled && s_extra_horizon_sites.has(ra);
    if (!s_horizon_any && !s_horizon_sites.has(ra) && !extra)
        return;
    uint32_t g = cycles_to_next_event();
    if (g < kHorizonMin) {
        const uint32_t cd = cdrom_cycles_to_irq(0xFFFFFFFFu);
        if (cd >= kHorizonMin && cd <= 0xFFFFFFFEu)
            g = cd;
    }
    if (g < kHorizonMin || g > kHorizonMax)
        return;
    psx_advance_cycles(g);
    if (extra) {
        ++s_extra_horizon_hits;
        s_extra_horizon_cycles += g;
    } else {
        ++s_horizon_hits;
        s_horizon_cycles += g;
    }
}

void store(CPUState* ctx, uint32_t pc, uint32_t addr, uint32_t reg)
{
    psx_cyc_step(ctx, bit(SP) | bit(reg));
    g_debug_last_store_pc = pc;
    ctx->write_word(addr, ctx->gpr[reg]);
}

}  // namespace

extern "C" void psx_vsync_query_hle_configure(uint32_t func, uint32_t counter, uint32_t gpustat_ptr,
                                              uint32_t timer1_ptr, uint32_t timer1_cache)
{
    s_cfg_func = func;
    s_cfg_counter = counter;
    s_cfg_gpustat_ptr = gpustat_ptr;
    s_cfg_timer1_ptr = timer1_ptr;
    s_cfg_timer1_cache = timer1_cache;
}

extern "C" int psx_vsync_query_hle_try(CPUState* ctx, uint32_t pc)
{
    if (!s_cfg_func || pc != s_cfg_func)
        return 0;
    return psx_vsync_query_hle_enter(ctx, pc, s_cfg_counter, s_cfg_gpustat_ptr, s_cfg_timer1_ptr, s_cfg_timer1_cache);
}

extern "C" int psx_vsync_query_hle_enter(CPUState* ctx, uint32_t pc, uint32_t counter, uint32_t gpustat_ptr,
                                         uint32_t timer1_ptr, uint32_t timer1_cache)
{
    ++s_calls;
    if (!s_enabled || ctx->gpr[4] != 0xFFFFFFFFu) {
        ++s_fallback_mode;
        return 0;
    }
    if (g_precise_mode) {
        ++s_fallback_diagnostic;
        return 0;
    }
    if (ctx->read_word(gpustat_ptr) != kGpustatAddr || ctx->read_word(timer1_ptr) != kTimer1Addr) {
        ++s_fallback_layout;
        return 0;
    }
    ++s_handled;
    uint32_t* const r = ctx->gpr;
    event_horizon(r[RA]);

    psx_icache_fetch(ctx, pc);
    psx_cyc_step(ctx, 0);
    r[V0] = psx_cyc_load_word(ctx, gpustat_ptr, V0, bit(V0));
    psx_cyc_step(ctx, 0);
    r[V1] = psx_cyc_load_word(ctx, timer1_ptr, V1, bit(V1));

    psx_icache_fetch(ctx, pc + 16);
    psx_cyc_step(ctx, bit(SP));
    r[SP] -= 32;
    const uint32_t sp = r[SP];
    store(ctx, pc + 20, sp + 24, RA);
    store(ctx, pc + 24, sp + 20, S1);
    store(ctx, pc + 28, sp + 16, S0);

    psx_icache_fetch(ctx, pc + 32);
    psx_cyc_load_word_timing_only(ctx, kGpustatAddr, S0, bit(V0));
    r[S0] = 0;
    psx_cyc_load_word_timing_only(ctx, kTimer1Addr, V0, bit(V1));
    r[V0] = 0;
    psx_cyc_step(ctx, 0);
    r[V1] = psx_cyc_load_word(ctx, timer1_cache, V1, bit(V1));

    psx_icache_fetch(ctx, pc + 48);
    psx_cyc_step(ctx, bit(V0) | bit(V1));
    r[V0] = r[V0] - r[V1];
    psx_cyc_step(ctx, bit(V0));
    r[S1] = r[V0] & 0xFFFF;
    psx_cyc_step(ctx, 0);
    psx_cyc_step(ctx, 0);
    psx_cyc_batch_flush();
    psx_check_interrupts_at(ctx, pc + 64);

    psx_icache_fetch(ctx, pc + 64);
    psx_cyc_step(ctx, 0);
    r[V0] = psx_cyc_load_word(ctx, counter, V0, bit(V0));
    psx_cyc_step(ctx, 0);
    psx_cyc_step(ctx, 0);
    psx_cyc_batch_flush();
    psx_check_interrupts_at(ctx, pc + 304);

    psx_icache_fetch(ctx, pc + 304);
    r[RA] = psx_cyc_load_word(ctx, sp + 24, RA, bit(SP));
    r[S1] = psx_cyc_load_word(ctx, sp + 20, S1, bit(SP));
    r[S0] = psx_cyc_load_word(ctx, sp + 16, S0, bit(SP));
    psx_cyc_step(ctx, bit(RA));
    psx_icache_fetch(ctx, pc + 320);
    psx_cyc_step(ctx, bit(SP));
    r[SP] += 32;
    psx_cyc_batch_flush();
    psx_check_interrupts_at(ctx, r[RA]);
    ctx->pc = r[RA];
    return 1;
}

extern "C" void psx_vsync_query_hle_set_enabled(int on) { s_enabled = on ? 1 : 0; }
extern "C" void psx_vsync_query_hle_set_horizon_enabled(int on) { s_horizon_enabled = on ? 1 : 0; }
extern "C" void psx_vsync_query_hle_set_extra_horizon_enabled(int on) { s_extra_horizon_enabled = on ? 1 : 0; }
extern "C" void psx_vsync_query_hle_set_horizon_any(int on) { s_horizon_any = on ? 1 : 0; }
extern "C" void psx_vsync_query_hle_add_event_horizon_site(uint32_t addr) { s_horizon_sites.add(addr); }
extern "C" void psx_vsync_query_hle_add_extra_event_horizon_site(uint32_t addr) { s_extra_horizon_sites.add(addr); }

extern "C" int psx_vsync_query_hle_stats_json(char* buf, size_t size)
{
    if (!buf || size == 0)
        return 0;
    // The length written, never more than the buffer holds.
    const int n = std::snprintf(
        buf, size,
        "\"enabled\":%d,\"horizon_enabled\":%d,\"extra_horizon_enabled\":%d,\"horizon_any\":%d,\"calls\":%llu,"
        "\"handled\":%llu,\"fallback_mode\":%llu,\"fallback_diagnostic\":%llu,\"fallback_layout\":%llu,"
        "\"horizon_sites\":%u,\"horizon_hits\":%llu,\"horizon_cycles\":%llu,\"extra_horizon_sites\":%u,"
        "\"extra_horizon_hits\":%llu,\"extra_horizon_cycles\":%llu",
        s_enabled, s_horizon_enabled, s_extra_horizon_enabled, s_horizon_any, (unsigned long long)s_calls,
        (unsigned long long)s_handled, (unsigned long long)s_fallback_mode, (unsigned long long)s_fallback_diagnostic,
        (unsigned long long)s_fallback_layout, s_horizon_sites.count, (unsigned long long)s_horizon_hits,
        (unsigned long long)s_horizon_cycles, s_extra_horizon_sites.count, (unsigned long long)s_extra_horizon_hits,
        (unsigned long long)s_extra_horizon_cycles);
    return n < 0 ? 0 : int(std::min(size_t(n), size - 1));
}

extern "C" void psx_vsync_query_hle_horizon_totals(uint64_t* hits, uint64_t* cycles)
{
    if (hits)
        *hits = s_horizon_hits + s_extra_horizon_hits;
    if (cycles)
        *cycles = s_horizon_cycles + s_extra_horizon_cycles;
}
