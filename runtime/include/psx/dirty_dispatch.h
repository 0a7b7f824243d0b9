// Execution of guest code that has no valid generated function: the static table, a native
// overlay or the interpreter, span runs for mods, precise time slicing and their diagnostics.
#pragma once

#include <stdbool.h>
#include <stdint.h>

struct CPUState;

#ifdef __cplusplus
extern "C" {
#endif

// Runs pc through the static game table, a native overlay or the interpreter; false when none could.
int dirty_ram_dispatch(struct CPUState* ctx, uint32_t pc, uint32_t stop);
// Runs from start until pc = end, interpreting inside [start, end), calls outside natively.
bool dirty_ram_run_span(struct CPUState* ctx, uint32_t start, uint32_t end, uint64_t budget);
void dirty_ram_span_get(uint32_t* lo, uint32_t* hi);
void dirty_ram_span_set(uint32_t lo, uint32_t hi);
// True when the physical address lies inside the running span.
bool dirty_ram_in_span(uint32_t phys);

typedef struct SpanFailure {
    uint32_t reason, pc, start, end, ra, returned_to;
    uint64_t insns;
} SpanFailure;
void dirty_ram_span_last_failure(SpanFailure* out);

void psx_precise_slice_init_from_env(void);
int psx_slice_block_impl(struct CPUState* ctx, uint32_t block_pc, uint32_t block_cycles, int force);
// Where interpreted code stands between its own interrupt checks: dispatch entries since the last
// entry poll (of 64), instructions since the last check (capped at the pump gap) and, for a state
// saved inside the check of a run that goes on at the resume address, 1 + the instructions that
// run has made (else 0). A state carries it, so a loaded machine checks where the saved one would.
typedef struct DirtyIrqPhase {
    uint32_t entries, insns, run;
} DirtyIrqPhase;
void dirty_ram_irq_ambient_phase(DirtyIrqPhase* out);
void dirty_ram_irq_ambient_set_phase(const DirtyIrqPhase* in);
// The machine reset: the phase starts over.
void dirty_ram_irq_ambient_reset(void);
// The resume of a loaded state at pc, its interrupt check made (0 when that check moved the guest):
// the first dispatch of pc then goes on as the run the state was saved in.
void dirty_ram_resume_arm(uint32_t pc);
// An interrupt check at an interpreted transfer just counted itself (g_dirty_ram_insns_run as now).
void dirty_ram_note_irq_pump(void);
int dirty_ram_re954_json(char* buf, int size);
void dirty_ram_xprobe_arm(int frame_trip, int stk_kb, int warmup);
void dirty_ram_xprobe_watch_set(const char* text);
bool dirty_ram_xprobe_watch_get(int i, uint32_t* out);
int dirty_ram_xprobe_watch_count(void);
int dirty_ram_xprobe_call_note(struct CPUState* ctx, uint32_t target, uint32_t source, uint8_t kind);
int dirty_ram_xprobe_json(char* buf, int size);
void dirty_ram_log_marker(uint32_t a, uint32_t b, uint8_t kind);

// The instruction-log record the debug server reads; markers have transferred = kind + 200.
typedef struct DirtyInsnLogRecord {
    uint64_t seq;
    uint32_t pc, insn, next_pc, target, before_s0, after_s0, sp, ra, v0, v1, a0, a1, a2, a3, t0, t1, t2, at, k0, k1;
    uint32_t current_tcb, task_ptr, task_mode, task_submode, frame;
    uint8_t transferred;
} DirtyInsnLogRecord;
extern DirtyInsnLogRecord g_dirty_ram_insn_log;
extern uint64_t g_dirty_ram_insn_log_seq;

// The last block entered by the interpreter (one record) and the number logged; nothing in this
// build writes them, so both stay zero.
typedef struct DirtyRamBlockLog {
    uint64_t seq;
    uint32_t target, ra, a0, a1, a2, a3, t0, t1, t2, sp, frame;
} DirtyRamBlockLog;
extern DirtyRamBlockLog g_dirty_ram_block_log;
extern uint64_t g_dirty_ram_block_log_seq;

// The last control transfer of the interpreter (one record) and the number logged; nothing in this
// build writes them either.
typedef struct DirtyRamFlowLog {
    uint64_t seq;
    uint32_t pc, target, ra, a0, a1, a2, a3, sp, frame;
} DirtyRamFlowLog;
extern DirtyRamFlowLog g_dirty_ram_flow_log;
extern uint64_t g_dirty_ram_flow_log_seq;

// Every guest address runs in the interpreter: RAM (the kernel area included), scratchpad and ROM.
// On when the linked generated image is empty; tests of the generated-code rules turn it off.
extern int32_t g_dirty_interp_all;

// Where an RFE executed by the interpreter resumes, 0 when none.
extern uint32_t g_async_rfe_resume_pc;
// Where interpreted code resumes if an interrupt is delivered now (0 = none), and which
// interpreter site made the running interrupt check (0 = none).
extern uint32_t g_dirty_safe_resume_pc;
extern uint32_t g_cosim_dirty_pump_site;

extern int32_t g_precise_mode;
extern uint32_t g_dirty_interp_chain_target;
extern int32_t g_mixed_depth;

extern uint64_t g_dirty_ram_blocks_run, g_dirty_window_dispatches, g_dirty_ram_guard_yields, g_dirty_ram_native_handoffs,
    g_dirty_ram_unsupported_midblock, g_dirty_pump_count, g_dirty_pump_max_gap_insns, g_async_rfe_fire_count,
    g_pczero_count, g_sentinel_reach_dirty;
extern uint32_t g_dirty_ram_last_unsupported_entry, g_dirty_ram_last_unsupported_entry_ra,
    g_dirty_ram_last_unsupported_entry_sp, g_dirty_ram_last_unsupported_insns, g_dirty_ram_last_unsupported_pc,
    g_dirty_ram_last_unsupported_insn;
extern const char* g_dirty_ram_last_unsupported_reason;
extern uint64_t g_slice_fired, g_slice_irq_taken;
extern uint32_t g_slice_exit_pc, g_slice_exit_reason;
extern uint64_t g_async_rfe_set_count;
extern uint32_t g_slice_last_block, g_slice_last_first_pc, g_slice_last_first_insn, g_slice_last_committed,
    g_slice_last_istat, g_slice_last_imask, g_slice_last_sr, g_slice_entry_deliverable;
extern uint32_t g_pczero_addr, g_pczero_ra, g_pczero_in_exc, g_pczero_async_rfe, g_pczero_dirty_safe;

typedef struct DirtyPcEntry {
    uint32_t pc;
    uint64_t dispatches, insns, fresh;
    uint32_t crc;
    uint8_t crc_valid;
    uint32_t caller_ra;
} DirtyPcEntry;
#define PSX_DIRTY_PC_TABLE_SIZE 262144u
extern DirtyPcEntry g_dirty_ram_pc_table[PSX_DIRTY_PC_TABLE_SIZE];
const DirtyPcEntry* dirty_ram_pc_entry(uint32_t addr);

#ifdef __cplusplus
}

struct CPUState;
struct InterpChain;
// The run loop's chain rule: InterpChain::go_on of the lines it runs.
bool dirty_chain_go_on(CPUState* ctx, uint32_t t, uint32_t insns, InterpChain* chain);
#endif
