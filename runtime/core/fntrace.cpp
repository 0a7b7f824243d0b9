// Neutral dispatch diagnostics until the trace rings land: segment misses are only counted, and
// the game-started marker is a flag.
#include "psx/fntrace.h"

namespace {
uint64_t s_segment_misses = 0;
int s_game_started = 0;
}  // namespace

extern "C" void fntrace_record(CPUState*, uint32_t) {}
extern "C" void psx_segment_miss_record_kind(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) { ++s_segment_misses; }
extern "C" uint64_t psx_segment_miss_count(void) { return s_segment_misses; }
extern "C" int fntrace_is_game_started(void) { return s_game_started; }
extern "C" void fntrace_mark_game_started(CPUState*) { s_game_started = 1; }
