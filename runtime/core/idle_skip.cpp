// Neutral idle-loop skipping until the skipper lands: always off.
#include "psx/idle_skip.h"

extern "C" void psx_idle_note_check(CPUState*, uint32_t) {}
extern "C" int psx_idle_skip_is_enabled(void) { return 0; }
extern "C" void psx_idle_skip_forget(uint64_t) {}
