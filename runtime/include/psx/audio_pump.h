// Host audio output: moves the SPU's output ring to the audio device, through the resampling ring
// (default) or, in the legacy mode, SDL's own queue of 44.1 kHz 16-bit frames.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SDL_AUDIO_BUF_FRAMES 2048u
#define SDL_AUDIO_FADE_FRAMES 1764u /* 40 ms at 44.1 kHz */
#define SDL_AUDIO_LEGACY_SKIP_BYTES 35281 /* 200 ms of queued 44.1 kHz stereo 16-bit */

/* Output modes of the host frame. */
enum { AUDIO_GATE_NORMAL = 0, AUDIO_GATE_OFF = 1, AUDIO_GATE_SINK = 2 };

/* Host-side state the host frame sets and the diagnostics read. */
extern uint32_t sdl_audio_device;       /* 0: no device, frames are discarded */
extern int g_audio_host_rate;           /* obtained device rate */
extern int sdl_audio_fadein_left;       /* frames of fade-in still to apply */
extern int g_audio_cycle_resync;        /* next pump flushes the SPU ring */
extern int g_audio_unmute_resync;       /* next ring measurement only remembers the underrun count */
extern int s_audio_gate;                /* AUDIO_GATE_ */
extern uint64_t g_legacy_underruns;
extern uint64_t g_turbo_audio_sink_frames;

/* VELMORA_AUDIO_LEGACY, read once. */
int sdl_audio_legacy_mode(void);

/* Opens the device at `freq` (44.1 kHz in the legacy mode) with a ring that holds `buffer_ms`,
 * registers the mid-frame pump and the output gate and pumps once unless the output is off. A
 * missing device leaves the game silent with one log line. Returns 1 when a device is open. */
int sdl_audio_open(int freq, int buffer_ms);
/* Clears and closes the device, frees the ring and unregisters the pump and the gate. */
void sdl_audio_close(void);

/* The pull callback of the ring mode. */
void sdl_drc_callback(void* userdata, uint8_t* stream, int bytes);
/* Catches the SPU up and moves its output to the host; `sink` discards it (fast-forward). */
void sdl_audio_pump(int sink);
/* Hands already prepared frames to the device as the pump would (the ring, or the legacy queue);
 * nothing without a device. */
void sdl_audio_write_frames(const int16_t* frames, uint32_t count);
/* The mid-frame hook of the scheduler: nothing while the output is off. */
void sdl_audio_pump_midframe(void);
/* The SPU's output gate: non-zero while the output is off. */
int spu_output_suppressed(void);

/* Returns 1 when the figures come from the ring, else whether a device is open. */
int psx_audio_out_stats(double* fill_ms, double* target_ms, uint64_t* underruns, uint64_t* overflows,
                        double* adjust, int* legacy, int* host_rate);

#ifdef __cplusplus
}
#endif
