// Widescreen scene state consulted outside the GPU.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// 1 when this frame is presented at native 4:3 (menus, 2D screens, movies).
int gpu_ws_present_native_43(void);
// Counts vertices projected by the GTE this frame.
void psx_ws_note_gte_project(int32_t n);

#ifdef __cplusplus
}
#endif
