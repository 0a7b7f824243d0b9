// The host frame counter: zeroed at start and advanced once per host frame by the host; every
// layer's diagnostics stamp their records with it.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

extern uint64_t s_frame_count;

#ifdef __cplusplus
}
#endif
