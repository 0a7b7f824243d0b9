// Widescreen module state shared by the configuration and the tag tables (internal).
#pragma once

#include <stdint.h>

#include "psx/host_shell.h"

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
