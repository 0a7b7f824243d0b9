// Rewind, a service of the input and in-game menu layer.
#pragma once

#include <stdint.h>

struct CPUState;

#ifdef __cplusplus
extern "C" {
#endif

// The rewind poll at the safe point.
void psx_rewind_poll(struct CPUState* ctx, uint32_t pc_hint);
// The rewind strip over the picture (the on-screen image contract) and its slide-in fraction 0..1.
int psx_rewind_overlay_image(const uint32_t** pixels, int* width, int* height);
double psx_rewind_slide(void);

#ifdef __cplusplus
}
#endif
