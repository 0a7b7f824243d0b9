// Shadow mixer: off, so the canonical mix is what plays.
#include "spu_internal.h"

extern "C" void spu_shadow_set_enabled(int) {}
extern "C" int spu_shadow_enabled(void) { return 0; }
extern "C" void spu_shadow_reset(void) {}
extern "C" void spu_shadow_process(int16_t*, int) {}
