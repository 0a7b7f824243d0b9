// The host's audio output: the SDL device and the rate-controlled resampler feeding it.
#pragma once

#include <SDL.h>

#ifdef __cplusplus
extern "C" {
#endif

// Opens the output device; 0 when none could be opened.
SDL_AudioDeviceID psx_sdl_audio_open(const SDL_AudioSpec* want, SDL_AudioSpec* have);
void psx_sdl_audio_resume(SDL_AudioDeviceID device, int rate);
void psx_sdl_audio_clear(SDL_AudioDeviceID device);
void psx_sdl_audio_close(SDL_AudioDeviceID device);
// The device's pull callback when the resampler feeds it.
void sdl_drc_callback(void* user, Uint8* stream, int len);
// Moves the SPU's new frames to the output; with sink they are discarded.
void sdl_audio_pump(int sink);

#ifdef __cplusplus
}
#endif
