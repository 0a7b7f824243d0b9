// The host's one audio device: a thin layer over SDL2's audio device API. Integer results are 0 for
// success and -1 for failure unless stated; everything fails or does nothing while no device is open.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PSX_AUDIO_S16LSB 0x8010u /* SDL's signed 16-bit little-endian sample format */

/* Runs on the device's thread with the device lock held; fills `bytes` bytes of `stream`. */
typedef void (*PsxAudioCallback)(void* userdata, uint8_t* stream, int bytes);

typedef struct PsxAudioRequest {
    int32_t freq;
    uint16_t format;
    uint8_t channels;
    uint16_t samples; /* device buffer, frames */
    int32_t pull;     /* informational: a callback makes a pull device */
    PsxAudioCallback callback; /* null: a push device fed with psx_sdl_audio_queue */
    void* userdata;
} PsxAudioRequest;

/* Opens the default playback device, paused; returns its id, or 0 when a device is already open,
 * the request is null or SDL refuses (SDL_GetError says why). */
uint32_t psx_sdl_audio_open(const PsxAudioRequest* want, PsxAudioRequest* obtained);
int psx_sdl_audio_resume(uint32_t dev);
int psx_sdl_audio_set_paused(uint32_t dev, int paused);
/* Stops the device thread, then forgets the callback. */
void psx_sdl_audio_close(uint32_t dev);
int psx_sdl_audio_clear(uint32_t dev);
/* Bytes waiting in a push device's queue (>= 0). */
int psx_sdl_audio_queued_size(uint32_t dev);
int psx_sdl_audio_queue(uint32_t dev, const void* data, uint32_t bytes);
/* The lock the callback runs under. */
int psx_sdl_audio_lock(uint32_t dev);
int psx_sdl_audio_unlock(uint32_t dev);
/* The open device's id, 0 when none. */
uint32_t psx_sdl_audio_current(void);

#ifdef __cplusplus
}
#endif
