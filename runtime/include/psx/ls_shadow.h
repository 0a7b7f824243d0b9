// Load/store shadow comparison: one run of guest code records every load and store it makes, a
// second run from the same state replays against the record (reads answered from it, writes
// compared with it), and the first difference is described. Used to validate native code against
// the interpreter (shadow protocol) and, for instrumented compiled code, as block- and
// function-level lockstep checks with JSON reports.
#pragma once

#include <stdbool.h>
#include <stdint.h>

struct CPUState;

#ifdef __cplusplus
extern "C" {
#endif

// 0 off, 1 recording, 2 replaying.
extern int32_t g_ls_mode;
// 1 during any replay; timing side effects are skipped.
extern int32_t g_ls_replay_active;
// Nesting count; recording is skipped while above 0.
extern int32_t g_ls_suppress_record;
// Non-zero: the block check starts no new block recording.
extern int32_t g_ls_dirty_observe;

// The memory bus's hooks. Recording: appends and returns value. Replaying: the recorded value of a
// matching read (0 on a mismatch or past the end); writes are compared, never performed.
uint32_t ls_read_hook(uint32_t addr, uint8_t width, uint32_t value);
void ls_write_hook(uint32_t addr, uint8_t width, uint32_t value);
void ls_shadow_record_unreplayable(void);
void ls_note_exception_entry(void);
// Nest / unnest suppression of recording (never below 0).
void ls_suppress_begin(void);
void ls_suppress_end(void);

// Shadow protocol: record one run, then replay another from the same registers.
bool ls_shadow_record_begin(void);
bool ls_shadow_record_end(uint32_t* count, uint32_t* saw_exception);
bool ls_shadow_replay_begin(void);
// True when the replay consumed every recorded access, asked for no more and matched exactly.
// Mismatch kinds: 1 read differs, 2 write differs in kind, width or address, 3 write value differs.
bool ls_shadow_replay_end(uint32_t* index, uint32_t* kind, uint32_t* pc, uint32_t* addr, uint32_t* expected,
                          uint32_t* actual);
void ls_shadow_abort(void);

// Lockstep checkers (block and function): record-only switch, frame window and JSON report.
void ls_set_record_only(int on);
void ls_set_window(int lo, int hi);
int ls_get_diverge_json(char* buf, int size);
void ls_func_set_record_only(int on);
void ls_func_set_window(int lo, int hi);
int ls_get_func_json(char* buf, int size);

// Entry points for instrumented compiled code: every basic block's first instruction, and the
// entry and exit of a compiled function.
void ls_at_leader(uint32_t pc, const struct CPUState* ctx);
void ls_func_enter(uint32_t pc, bool compiled);
void ls_func_exit(uint32_t pc, const struct CPUState* ctx, bool handled);
// Re-runs the recorded function from its snapshot in the interpreter and compares with `after`.
void lsf_replay_and_compare(const struct CPUState* after, uint32_t frame, uint32_t entry);

#ifdef __cplusplus
}
#endif
