// Cycle costs of guest execution: instruction fetch and the instruction cache, the load-delay
// model, memory waits, multiply/divide and GTE latencies. Charged through guest time.
#pragma once

#include <stdint.h>

struct CPUState;

#ifdef __cplusplus
extern "C" {
#endif

#define PSX_ICACHE_WORDS 1024
#define PSX_ICACHE_TAG_INVALID 2u  // bit 1 of a tag word: the word is not cached
#define PSX_DIV_LATENCY 37u
#define PSX_CYC_RAM_PHYS_END 0x800000u
#define PSX_CYC_RAM_LOAD_COST 5u  // base 2 + RAM wait 3
#define PSX_CYC_FUDGE 2u          // a read after a commit that found no pending load

// Multiply latency by leading zero bits of the operand, GTE command latency by command number.
extern const uint8_t PSX_MULT_TAB24[24];
extern const uint8_t PSX_GTE_LAT_M1[64];

// One tag word per instruction word of the 4 KiB cache: the exact PC while valid.
extern uint32_t g_psx_icache_tv[PSX_ICACHE_WORDS];
// Moves on whenever a tag may have changed: whoever writes g_psx_icache_tv other than through the
// functions below (a state restore) moves it too.
extern uint32_t g_psx_icache_gen;
// Switches, -1 until read: the cache model, the load-delay model, I/O waits, the poll-proof cost.
extern int32_t g_psx_icache_active;
extern int32_t g_psx_load_delay;
extern int32_t g_psx_mmio_wait;
extern int32_t g_psx_poll_proof;

// Instruction-cache check before every instruction; a hit is one compare.
void psx_icache_fetch(struct CPUState* ctx, uint32_t pc);
void psx_icache_fetch_fn(struct CPUState* ctx, uint32_t pc);
void psx_icache_fetch_miss(struct CPUState* ctx, uint32_t pc);

#if !defined(PSX_CYC_STATIC_COPIES)
// Out-of-line forms of the copies in cycles_inline.h. deps: mask of registers read (bit 0
// ignored); reg: destination register of a load.
void psx_cyc_step(struct CPUState* ctx, uint32_t deps);
uint32_t psx_cyc_load_word(struct CPUState* ctx, uint32_t addr, uint32_t reg, uint32_t deps);
uint32_t psx_cyc_load_half(struct CPUState* ctx, uint32_t addr, uint32_t reg, uint32_t deps);
#endif

uint32_t psx_cyc_load_word_slow(struct CPUState* ctx, uint32_t addr, uint32_t reg, uint32_t deps);
uint32_t psx_cyc_load_half_slow(struct CPUState* ctx, uint32_t addr, uint32_t reg, uint32_t deps);
uint32_t psx_cyc_load_byte(struct CPUState* ctx, uint32_t addr, uint32_t reg, uint32_t deps);
void psx_cyc_load_word_timing_only(struct CPUState* ctx, uint32_t addr, uint32_t reg, uint32_t deps);
uint32_t psx_cyc_lwc2_read(struct CPUState* ctx, uint32_t addr);
void psx_cyc_load_timing(struct CPUState* ctx, uint32_t addr, uint32_t size, uint32_t reg, uint32_t deps);
void psx_cyc_readmem(struct CPUState* ctx, uint32_t phys, uint32_t size, uint32_t base, uint32_t reg);
int32_t psx_load_delay_enabled(void);

uint32_t psx_mult_latency_s(uint32_t x);
uint32_t psx_mult_latency_u(uint32_t x);
void psx_muldiv_set(struct CPUState* ctx, uint32_t latency);
void psx_muldiv_stall(struct CPUState* ctx);

uint32_t psx_gte_cmd_latency(uint32_t cmd);
void psx_gte_set(struct CPUState* ctx, uint32_t latency);
void psx_gte_stall(struct CPUState* ctx);
void psx_gte_read(struct CPUState* ctx, uint32_t reg);

// A store while the cache is isolated: instruction-cache tag writes.
void psx_icache_isc_store(uint32_t cache_ctrl, uint32_t addr, uint32_t value);
void psx_icache_reset(void);
int32_t psx_icache_enabled(void);
// Tag save and swap around overlay validation replays.
int psx_icache_shadow_record_begin(void);
int psx_icache_shadow_replay_begin(void);
int psx_icache_shadow_replay_end(void);
void psx_icache_shadow_abort(void);

#ifdef __cplusplus
}
#endif
