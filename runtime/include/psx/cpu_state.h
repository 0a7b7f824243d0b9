// The guest CPU context and the globals that generated code and the runtime share. Generated code
// is compiled against this layout: it must not change.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    PSX_COP0_SR = 12,
    PSX_COP0_CAUSE = 13,
    PSX_COP0_EPC = 14,
};

#define PSX_REG_SP 29
#define PSX_REG_RA 31
#define PSX_LD_NONE 32  // ld_which: no load pending

// The exception sentinel: a return address that means "back into exception delivery".
#define PSX_EXCEPTION_SENTINEL 0x80000048u

typedef uint32_t (*PsxReadFn)(uint32_t addr);
typedef void (*PsxWriteFn)(uint32_t addr, uint32_t value);

// The six guest memory accessors, in slot order; they take guest virtual addresses.
typedef struct GuestMemoryAccessors {
    PsxReadFn read_word;
    PsxWriteFn write_word;
    PsxReadFn read_half;  // zero-extended
    PsxWriteFn write_half;
    PsxReadFn read_byte;  // zero-extended
    PsxWriteFn write_byte;
} GuestMemoryAccessors;

typedef struct CPUState {
    uint32_t gpr[32];
    // On entry to a generated function: the resume PC inside it, 0 = from the top.
    // On return: the next guest address to dispatch, 0 = nothing further.
    uint32_t pc;
    uint32_t hi;
    uint32_t lo;
    uint32_t cop0[32];
    uint32_t gte_data[32];
    uint32_t gte_ctrl[32];  // FLAG is element 31
    PsxReadFn read_word;
    PsxWriteFn write_word;
    PsxReadFn read_half;
    PsxWriteFn write_half;
    PsxReadFn read_byte;
    PsxWriteFn write_byte;
    uint64_t muldiv_ready;     // guest cycle at which HI/LO become available
    uint64_t gte_ready;        // guest cycle at which the running GTE command finishes
    uint8_t read_absorb[33];   // per-register load-overlap credit; 32 absorbs writes to no register
    uint8_t read_absorb_which; // index consulted by the next one-cycle charge
    uint8_t read_fudge;        // register of the load committed last
    uint8_t ld_which;          // destination of the pending load; PSX_LD_NONE = none
    uint32_t ld_absorb;        // credit the pending load gives its register (low byte used)
} CPUState;

// Nesting depth of generated functions; the cycle batch is flushed when it returns to 0.
extern int32_t g_psx_cyc_bb_defer;
// Non-zero: every block entry is first offered to psx_slice_block_impl.
extern int32_t g_psx_precise_slice;
// Guest address of the generated function entered last.
extern uint32_t g_psx_last_fn_entry;
// Guest PC of the store about to execute.
extern uint32_t g_debug_last_store_pc;
// Guest address of the basic block that generated code entered last.
extern uint32_t g_psx_last_block;
// Canonical address of the last function dispatched from the BIOS table.
extern uint32_t g_debug_current_func_addr;
// Nesting depth of the dispatcher loop.
extern int32_t g_psx_dispatch_depth;

// Zeroes the context and marks no load pending (the state main sets before every run).
void psx_cpu_reset(CPUState* ctx);
// Stores the six accessors into the context.
void psx_cpu_set_accessors(CPUState* ctx, const GuestMemoryAccessors* mem);

#ifdef __cplusplus
}

static_assert(offsetof(CPUState, gpr) == 0);
static_assert(offsetof(CPUState, pc) == 128);
static_assert(offsetof(CPUState, hi) == 132);
static_assert(offsetof(CPUState, lo) == 136);
static_assert(offsetof(CPUState, cop0) == 140);
static_assert(offsetof(CPUState, gte_data) == 268);
static_assert(offsetof(CPUState, gte_ctrl) == 396);
static_assert(offsetof(CPUState, read_word) == 528);
static_assert(offsetof(CPUState, write_byte) == 568);
static_assert(offsetof(CPUState, muldiv_ready) == 576);
static_assert(offsetof(CPUState, gte_ready) == 584);
static_assert(offsetof(CPUState, read_absorb) == 592);
static_assert(offsetof(CPUState, read_absorb_which) == 625);
static_assert(offsetof(CPUState, read_fudge) == 626);
static_assert(offsetof(CPUState, ld_which) == 627);
static_assert(offsetof(CPUState, ld_absorb) == 628);
static_assert(sizeof(CPUState) == 632);
static_assert(sizeof(GuestMemoryAccessors) == 48);
#endif
