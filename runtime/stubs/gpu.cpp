// Neutral GPU services until the GPU lands: widescreen is off.
#include "psx/gpu_widescreen.h"

extern "C" int gpu_ws_present_native_43(void) { return 0; }
extern "C" void psx_ws_note_gte_project(int32_t) {}
