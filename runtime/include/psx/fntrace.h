// Dispatch diagnostics: the function-entry trace, segment misses and the game-started marker.
#pragma once

#include <stdint.h>

struct CPUState;

#ifdef __cplusplus
extern "C" {
#endif

// The per-dispatch hook.
void fntrace_record(struct CPUState* ctx, uint32_t pc);
// A dispatch reached a function through an alias whose segment differs from its home.
void psx_segment_miss_record_kind(uint32_t addr, uint32_t home, uint32_t ra, uint32_t sp, uint32_t frame, uint32_t kind);
uint64_t psx_segment_miss_count(void);
// True once the game's entry point has been dispatched and the BIOS boot is over.
int fntrace_is_game_started(void);
void fntrace_mark_game_started(struct CPUState* ctx);

#ifdef __cplusplus
}
#endif
