// Static copies of the charging functions that every generated file (and the hot runtime files)
// carries so that the compiler inlines them: psx_cyc_charge, psx_cpu_charge, psx_advance_cycles,
// psx_cyc_batch_flush, psx_cyc_step, psx_cyc_load_word, psx_cyc_load_half.
//
// A file includes this header or psx/cycles.h, not both. The runtime's out-of-line versions are
// these same bodies compiled once with PSX_CYC_EXPORT_COPIES defined (in cycles.cpp), so the two
// forms cannot drift apart. The header is valid C and C++.
#pragma once

#if defined(PSX_CYC_EXTERN_COPIES_DECLARED) && !defined(PSX_CYC_EXPORT_COPIES)
#error "psx/cycles.h was included before psx/cycles_inline.h; a file uses one of them"
#endif

#if defined(PSX_CYC_EXPORT_COPIES)
#define PSX_CYC_FN
#else
#define PSX_CYC_STATIC_COPIES 1
#define PSX_CYC_FN static inline
#endif

#include <stdint.h>
#include <string.h>

#include "psx/cpu_state.h"
#include "psx/cycles.h"
#include "psx/diag_upcalls.h"
#include "psx/ls_shadow.h"
#include "psx/memory.h"
#include "psx/data_shards.h"

#define PSX_CYC_LIKELY(x) __builtin_expect(!!(x), 1)
#define PSX_CYC_UNLIKELY(x) __builtin_expect(!!(x), 0)

// Replay or conservative stepping: every advance takes the exact path.
static inline int psx_cyc_inl_slow(void)
{
    return (g_ls_replay_active | g_event_step_conservative) != 0;
}

// A deadline of 0 is reached by every count.
static inline void psx_cyc_inl_service_check(void)
{
    if (!psx_in_device_service && psx_cycle_count >= psx_next_service_cycle)
        psx_devices_service_due();
}

// Never past the deadline; a deadline of 0 (or behind) disables batching.
static inline uint32_t psx_cyc_inl_new_limit(void)
{
    if (psx_next_service_cycle > psx_cycle_count) {
        const uint64_t d = psx_next_service_cycle - psx_cycle_count;
        return d < PSX_CYC_BATCH_MAX ? (uint32_t)d : PSX_CYC_BATCH_MAX;
    }
    return 1;
}

// n cycles of CPU work in scaled cycles; the remainder carries in the fraction.
static inline uint32_t psx_cyc_inl_scale(uint32_t n)
{
    const uint64_t f = (uint64_t)n * g_psx_gcs_recip_q16 + g_psx_gcs_frac;
    g_psx_gcs_frac = (uint32_t)(f & 0xFFFF);
    return (uint32_t)(f >> 16);
}

static inline void psx_cyc_inl_add(uint32_t n)
{
    if (PSX_CYC_UNLIKELY(psx_cyc_inl_slow())) {
        psx_advance_cycles_slow(n);
        return;
    }
    psx_cycle_count += n;
    psx_cyc_inl_service_check();
}

// Folds a batch b (already taken) into *n. When the sum wraps, the batch goes onto the count on
// its own and *n stays. Returns 0 when nothing is left to add.
static inline int psx_cyc_inl_merge(uint32_t b, uint32_t* n)
{
    const uint32_t s = b + *n;
    if (s < b) {
        psx_cycle_count += b;
        psx_cyc_inl_service_check();
        return 1;
    }
    *n = s;
    return s != 0;
}

PSX_CYC_FN void psx_advance_cycles(uint32_t n)
{
    const uint32_t b = g_psx_cyc_batch;
    if (b) {
        g_psx_cyc_batch = 0;
        g_psx_cyc_batch_limit = 0;
        if (!psx_cyc_inl_merge(b, &n))
            return;
    }
    psx_cyc_inl_add(n);
}

PSX_CYC_FN void psx_cpu_charge(uint32_t n)
{
    if (g_psx_gcs_recip_q16 != PSX_GCS_ONE_Q16) {
        n = psx_cyc_inl_scale(n);
        if (!n)
            return;
    }
    psx_advance_cycles(n);
}

// The accumulator is uninstalled while its value is advanced so that no clock read counts it twice.
static inline void psx_cyc_inl_acc_take(uint32_t* acc)
{
    const uint32_t v = *acc;
    *acc = 0;
    g_psx_cyc_local_acc = NULL;
    psx_advance_cycles(v);
    g_psx_cyc_local_acc = acc;
}

static inline void psx_cyc_inl_charge_scaled(uint32_t n)
{
    if (!g_psx_gcs_batch) {
        psx_cpu_charge(n);
        return;
    }
    n = psx_cyc_inl_scale(n);
    if (!n)
        return;
    if (!psx_cyc_inl_slow() && !psx_in_device_service) {
        const uint32_t b = g_psx_cyc_batch;
        const uint32_t s = b + n;
        if (s >= b) {
            const uint32_t limit = b ? g_psx_cyc_batch_limit : (g_psx_cyc_batch_limit = psx_cyc_inl_new_limit());
            if (s < limit) {
                g_psx_cyc_batch = s;
                return;
            }
        }
    }
    psx_advance_cycles(n);
}

PSX_CYC_FN void psx_cyc_charge(uint32_t n)
{
    if (PSX_CYC_UNLIKELY(g_psx_gcs_recip_q16 != PSX_GCS_ONE_Q16)) {
        psx_cyc_inl_charge_scaled(n);
        return;
    }
    if (PSX_CYC_UNLIKELY(psx_cyc_inl_slow())) {
        psx_advance_cycles(n);
        return;
    }
    if (PSX_CYC_UNLIKELY(psx_in_device_service)) {
        psx_cycle_count += n;
        return;
    }
    uint32_t* const acc = g_psx_cyc_local_acc;
    if (PSX_CYC_UNLIKELY(acc != NULL)) {
        const uint32_t v = *acc;
        const uint32_t s = v + n;
        if (s >= v && s <= PSX_CYC_ACC_MAX) {
            *acc = s;
            return;
        }
        psx_cyc_inl_acc_take(acc);
        *acc = n;
        return;
    }
    const uint32_t b = g_psx_cyc_batch;
    const uint32_t s = b + n;
    if (PSX_CYC_LIKELY(s >= b)) {
        if (g_psx_cyc_bb_defer > 0) {
            g_psx_cyc_batch = s;
            return;
        }
        if (!b)
            g_psx_cyc_batch_limit = psx_cyc_inl_new_limit();
        if (s < g_psx_cyc_batch_limit) {
            g_psx_cyc_batch = s;
            return;
        }
    }
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    if (!psx_cyc_inl_merge(b, &n))
        return;
    psx_cyc_inl_add(n);
}

// psx_cyc_charge(n) for a small n: growing a running batch that stays below its limit (no scale,
// exact stepping, device service, accumulator or deferral in the way) is tested in line, anything
// else takes the full charge. The outcome is the same either way.
static inline __attribute__((always_inline)) void psx_cyc_inl_charge_small(uint32_t n)
{
    const uint32_t b = g_psx_cyc_batch;
    if (PSX_CYC_LIKELY(b != 0 && b + n < g_psx_cyc_batch_limit && g_psx_cyc_bb_defer <= 0 &&
                       g_psx_gcs_recip_q16 == PSX_GCS_ONE_Q16 && !psx_cyc_inl_slow() && !psx_in_device_service &&
                       !g_psx_cyc_local_acc)) {
        g_psx_cyc_batch = b + n;
        return;
    }
    psx_cyc_charge(n);
}

PSX_CYC_FN void psx_cyc_batch_flush(void)
{
    uint32_t* const acc = g_psx_cyc_local_acc;
    if (PSX_CYC_UNLIKELY(acc != NULL) && *acc)
        psx_cyc_inl_acc_take(acc);
    const uint32_t b = g_psx_cyc_batch;
    if (b) {
        g_psx_cyc_batch = 0;
        g_psx_cyc_batch_limit = 0;
        psx_cyc_inl_add(b);
    }
}

// --- Instruction and load costs -------------------------------------------------------------

// A fetch draws on the credit of the last finished load before it costs a cycle.
static inline void psx_cyc_inl_fetch(struct CPUState* ctx)
{
    uint8_t* const credit = &ctx->read_absorb[ctx->read_absorb_which];
    if (*credit)
        --*credit;
    else
        psx_cyc_inl_charge_small(1);
}

// Reading a register ends the overlap with the load that wrote it.
static inline void psx_cyc_inl_deps(struct CPUState* ctx, uint32_t deps)
{
    deps &= ~1u;
    while (deps) {
        ctx->read_absorb[__builtin_ctz(deps)] = 0;
        deps &= deps - 1;
    }
}

// Commits the pending load into credit slot t. The OR into read_absorb_which is the console
// model's own rule and must stay bit-identical to the interpreter and generated code.
static inline void psx_cyc_inl_commit(struct CPUState* ctx, uint32_t t)
{
    ctx->read_absorb[t] = (uint8_t)ctx->ld_absorb;
    ctx->read_fudge = (uint8_t)t;
    ctx->read_absorb_which |= (uint8_t)(t & 31);
    ctx->ld_which = PSX_LD_NONE;
}

static inline int32_t psx_cyc_inl_load_delay(void)
{
    const int32_t v = g_psx_load_delay;
    return v >= 0 ? v : psx_load_delay_enabled();
}

PSX_CYC_FN void psx_cyc_step(struct CPUState* ctx, uint32_t deps)
{
    psx_cyc_inl_fetch(ctx);
    psx_cyc_inl_deps(ctx, deps);
    psx_cyc_inl_commit(ctx, ctx->ld_which);
}

// The RAM load timing of the inline path: batched, no poll-proof cost.
static inline __attribute__((always_inline)) void psx_cyc_inl_ram_load_timing(struct CPUState* ctx, uint32_t reg,
                                                                             uint32_t deps)
{
    psx_cyc_inl_fetch(ctx);
    psx_cyc_inl_deps(ctx, deps);
    const uint32_t t = ctx->ld_which == reg ? 0u : ctx->ld_which;
    psx_cyc_inl_commit(ctx, t);
    ctx->read_absorb[(t & 31) | ctx->read_absorb_which] = 0;
    ctx->read_absorb_which = 0;
    ctx->ld_which = PSX_LD_NONE;
    ctx->ld_absorb = PSX_CYC_RAM_LOAD_COST;
    psx_cyc_inl_charge_small(ctx->read_fudge == PSX_LD_NONE ? PSX_CYC_RAM_LOAD_COST + PSX_CYC_FUDGE
                                                            : PSX_CYC_RAM_LOAD_COST);
    ctx->ld_which = (uint8_t)reg;
}

// The read watch sends loads to the slow functions, which keep this path's timing for them.
static inline int psx_cyc_inl_ram_fast(uint32_t phys)
{
    return (g_ls_mode | g_ds_recording | g_ram_read_watch_active) == 0 && phys < PSX_CYC_RAM_PHYS_END;
}

// The RAM loads the inline path makes while the read watch is on.
static inline int psx_cyc_inl_ram_watched(uint32_t phys)
{
    return (g_ls_mode | g_ds_recording) == 0 && phys < PSX_CYC_RAM_PHYS_END;
}

// A read that runs off the end of RAM continues at its start, as the mirror does.
static inline uint32_t psx_cyc_inl_ram_wrapped(uint32_t off, uint32_t size)
{
    uint32_t v = 0;
    for (uint32_t i = 0; i < size; ++i)
        v |= (uint32_t)g_psx_ram[(off + i) & g_psx_ram_mask] << (8 * i);
    return v;
}

// The inline path's RAM word or halfword (size 4 or 2) at RAM physical address phys, timed.
static inline __attribute__((always_inline)) uint32_t psx_cyc_inl_ram_read(struct CPUState* ctx, uint32_t phys,
                                                                          uint32_t size, uint32_t reg, uint32_t deps)
{
    if (psx_cyc_inl_load_delay())
        psx_cyc_inl_ram_load_timing(ctx, reg, deps);
    const uint32_t off = phys & g_psx_ram_mask;
    if (PSX_CYC_LIKELY(off <= g_psx_ram_mask - (size - 1))) {
        if (size == 4) {
            uint32_t v;
            memcpy(&v, g_psx_ram + off, 4);
            return v;
        }
        uint16_t h;
        memcpy(&h, g_psx_ram + off, 2);
        return h;
    }
    return psx_cyc_inl_ram_wrapped(off, size);
}

// psx_cyc_load_word's RAM case for callers that keep it in line: 0, with nothing done, when addr is
// not a load this path makes.
static inline __attribute__((always_inline)) int psx_cyc_inl_load_word_ram(struct CPUState* ctx, uint32_t addr,
                                                                          uint32_t reg, uint32_t deps, uint32_t* v)
{
    const uint32_t phys = addr & 0x1FFFFFFFu;
    if (PSX_CYC_UNLIKELY(!psx_cyc_inl_ram_fast(phys)))
        return 0;
    *v = psx_cyc_inl_ram_read(ctx, phys, 4, reg, deps);
    return 1;
}

PSX_CYC_FN uint32_t psx_cyc_load_word(struct CPUState* ctx, uint32_t addr, uint32_t reg, uint32_t deps)
{
    uint32_t v;
    if (PSX_CYC_LIKELY(psx_cyc_inl_load_word_ram(ctx, addr, reg, deps, &v)))
        return v;
    return psx_cyc_load_word_slow(ctx, addr, reg, deps);
}

PSX_CYC_FN uint32_t psx_cyc_load_half(struct CPUState* ctx, uint32_t addr, uint32_t reg, uint32_t deps)
{
    const uint32_t phys = addr & 0x1FFFFFFFu;
    if (PSX_CYC_UNLIKELY(!psx_cyc_inl_ram_fast(phys)))
        return psx_cyc_load_half_slow(ctx, addr, reg, deps);
    return psx_cyc_inl_ram_read(ctx, phys, 2, reg, deps);
}
