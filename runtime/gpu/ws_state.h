// Widescreen module state shared by the configuration and the tag tables (internal).
#pragma once

#include <stdint.h>

#include "psx/frame_count.h"
#include "psx/gpu_widescreen.h"

// Current frame: the low 32 bits of the host frame counter.
inline uint32_t ws_frame(void) { return uint32_t(s_frame_count); }

extern "C" {
// The configured aspect is wider than 4:3.
int ws_aspect_wide(void);
// No split-view gate is set, or the guest word at its address equals one of its values.
int ws_split_gate_passes(void);
// Both halves of a vertical split were drawn within the last 8 frames.
int ws_split_recent(void);
}

// Refines a layer's view from its extent [lo, hi) at scroll s, for view width W and per-side offset O
// (the layer covers the widened view: the reveal is clamped inside it; it is narrower and a host
// arena is set: the deficit becomes padding); otherwise the view stays as it is.
void ws_bg2d_refine_view(WsView* out, int32_t s, int32_t lo, int32_t hi, int32_t W, int32_t O, int arena);
