// Neutral GPU services until the widescreen machinery lands: widescreen is off.
#include "psx/gpu_widescreen.h"

extern "C" int gpu_ws_present_native_43(void) { return 0; }
extern "C" void psx_ws_note_gte_project(int32_t) {}
// Primitive tagging: nothing is tagged, so nothing is backdrop.
extern "C" int psx_ws_prim_in_backdrop(void) { return 0; }
// Widescreen configuration: backdrop stretch off.
extern "C" {
int g_ws_bd_stretch_on = 0;
int g_ws_bd_stretch_pct = 0;
}
