// Host-shell services used by the machine core.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The host frame counter: zeroed at start, advanced once per host frame.
extern uint64_t s_frame_count;
// Right-hand margin, in pixels, always blanked in a staged 24-bit frame.
extern int g_video_depth24_trailing_margin;

// Moves the SPU samples produced so far into the host audio ring.
void sdl_audio_pump_midframe(void);
// Little-endian value of size bytes of guest RAM at address & (RAM size - 1); 0 without RAM.
uint32_t gcs_gate_read_ram(uint32_t phys, uint32_t size);
// Appends a record to the GPU timeline ring.
void gpu_timeline_note(uint8_t kind, int32_t a, int32_t b);

#ifdef __cplusplus
}
#endif
