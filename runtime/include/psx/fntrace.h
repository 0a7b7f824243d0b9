// Dispatch diagnostics: the per-dispatch hook with its dispatch tail, function-entry trace and
// stack-switch ring, the game-started marker, the segment-miss and call-bail ledgers.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct CPUState;

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DispTailRecord {
    uint64_t cycle;
    uint32_t pc, ra, sp;
} DispTailRecord;

typedef struct FnTraceRecord {
    uint32_t frame, pc, ra, a0, a1, a2, a3, s3, sp;
} FnTraceRecord;

typedef struct SpDomainRecord {
    uint64_t seq, cycle;
    uint32_t old_sp, new_sp, pc, ra, thread, frame;
} SpDomainRecord;

typedef struct SegmentMissEntry {
    uint64_t seq;
    uint32_t addr, home, ra, sp, frame, kind;
} SegmentMissEntry;

typedef struct BailLedgerEntry {
    uint32_t site_ra, wild_pc, site_sp, guest_sp;
    uint64_t count;
    uint32_t frame;
    uint8_t used;
} BailLedgerEntry;

#define PSX_DISP_TAIL_SIZE 128u
#define PSX_FNTRACE_SIZE 4194304u
#define PSX_SPDOM_SIZE 512u
#define PSX_SEGMISS_RING_SIZE 4096u
#define PSX_SEGMISS_TABLE_SIZE 1024u
#define PSX_BAIL_LEDGER_SIZE 1024u
#define PSX_FNTRACE_ARM_MAX 32u

extern DispTailRecord g_disp_tail[PSX_DISP_TAIL_SIZE];
extern uint64_t g_disp_tail_seq;
extern FnTraceRecord (&g_fntrace_ring)[PSX_FNTRACE_SIZE];
extern uint64_t g_fntrace_seq;
extern SpDomainRecord g_spdom_ring[PSX_SPDOM_SIZE];
extern uint64_t g_spdom_seq;
extern uint32_t g_insn_log_frozen;
// The instruction-log freeze point a debug client sets: address (physical), dispatch count wanted,
// dispatches seen.
extern uint32_t g_insn_freeze_addr, g_insn_freeze_nth, g_insn_freeze_count;

// The per-dispatch hook.
void fntrace_record(struct CPUState* ctx, uint32_t pc);
void fntrace_set_game_range(uint32_t entry, uint32_t size);
// True once the game's entry point has been dispatched and the BIOS boot is over.
int fntrace_is_game_started(void);
void fntrace_restore_game_started(int started);
void fntrace_maybe_mark_game_started(struct CPUState* ctx, uint32_t pc);
void fntrace_mark_game_started(struct CPUState* ctx);
// -1 records everything, 0 disarms all, else arms one address (at most 32).
void fntrace_arm(uint32_t addr);
void fntrace_arm_clear(void);
uint32_t fntrace_arm_count(void);
uint32_t fntrace_arm_get(uint32_t i);
void fntrace_clear(void);
void fntrace_arm_from_env(const char* name);

void psx_segment_miss_record_kind(uint32_t addr, uint32_t home, uint32_t ra, uint32_t sp, uint32_t frame, uint32_t kind);
void psx_segment_miss_record(uint32_t addr, uint32_t home, uint32_t ra, uint32_t sp, uint32_t frame);
uint32_t psx_segment_miss_home(uint32_t addr, int (*probe)(uint32_t));
uint32_t psx_segment_miss_note(uint32_t addr, int (*probe)(uint32_t), uint32_t ra, uint32_t sp, uint32_t frame);
uint64_t psx_segment_miss_total(void);
uint32_t psx_segment_miss_unique(void);
void psx_segment_miss_get(SegmentMissEntry* out, uint32_t index);
const char* psx_segment_miss_kind_name(uint32_t kind);
uint32_t psx_segment_miss_summary(uint32_t* addrs, uint32_t* homes, uint64_t* counts, uint32_t* kinds, uint32_t n);
void psx_segment_miss_reset(void);

void psx_bail_record(uint32_t site_ra, uint32_t site_sp, uint32_t wild_pc, uint32_t guest_sp);
void psx_bail_ledger_top(uint32_t* site_ra, uint32_t* wild_pc, uint32_t* site_sp, uint32_t* guest_sp, uint64_t* count,
                         uint32_t* unique);
void psx_ra_tripwire(struct CPUState* ctx, uint32_t prev_ra, uint32_t pc, uint32_t site);
extern uint32_t g_ra_tw_latched, g_ra_tw_site, g_ra_tw_pc, g_ra_tw_prev_ra, g_ra_tw_frame, g_ra_tw_in_exc, g_ra_tw_sp;
extern uint32_t g_bail_first_site_ra, g_bail_first_wild_pc, g_bail_first_site_sp, g_bail_first_guest_sp,
    g_bail_first_frame, g_bail_first_in_exc;

// Hooks handed to the parity trace.
uint32_t parity_host_frame(void);
uint64_t parity_host_cycle(void);
uint32_t parity_rw_cb(void* ctx, uint32_t addr);
uint32_t traps_parity_rw(void* ctx, uint32_t addr);

// Handed to native overlays and BIOS modules; this system answers 0.
int psx_game_address_in_text(uint32_t addr);
int psx_game_text_native_ok(uint32_t addr);
int psx_game_text_native_ok_full(void);

// An interpreter-control interface without function (every call answers 0).
int interp_init(void);
int interp_step(void);
int interp_run(void);
int interp_hit_breakpoint(void);
uint32_t interp_break_add(uint32_t addr);
int interp_break_remove(uint32_t addr);
int interp_break_clear_all(void);
int interp_trace_enable(int on);
int interp_trace_count(void);
int interp_trace_get(int index);

#ifdef __cplusplus
}
#endif
