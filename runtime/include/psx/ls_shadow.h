// Load/store shadow comparison: the record/replay hooks the memory bus and guest time consult.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// 0 off, 1 recording, 2 replaying.
extern int32_t g_ls_mode;
// 1 during any replay; timing side effects are skipped.
extern int32_t g_ls_replay_active;
// Nesting count; recording is skipped while above 0.
extern int32_t g_ls_suppress_record;

uint32_t ls_read_hook(uint32_t addr, uint8_t width, uint32_t value);
void ls_write_hook(uint32_t addr, uint8_t width, uint32_t value);
void ls_shadow_record_unreplayable(void);
void ls_note_exception_entry(void);
// Nest / unnest suppression of recording (never below 0).
void ls_suppress_begin(void);
void ls_suppress_end(void);

// Lockstep checkers (block and function): record-only switch, compare window and JSON report.
void ls_set_record_only(int on);
void ls_set_window(int lo, int hi);
int ls_get_diverge_json(char* buf, int size);
void ls_func_set_record_only(int on);
void ls_func_set_window(int lo, int hi);
int ls_get_func_json(char* buf, int size);

#ifdef __cplusplus
}
#endif
