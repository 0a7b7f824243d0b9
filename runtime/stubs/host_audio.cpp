// Neutral host audio output until the real device layer lands: no device ever opens, so every
// session is silent and nothing is pulled.
#include "psx/host_audio.h"

extern "C" SDL_AudioDeviceID psx_sdl_audio_open(const SDL_AudioSpec*, SDL_AudioSpec*) { return 0; }
extern "C" void psx_sdl_audio_resume(SDL_AudioDeviceID, int) {}
extern "C" void psx_sdl_audio_clear(SDL_AudioDeviceID) {}
extern "C" void psx_sdl_audio_close(SDL_AudioDeviceID) {}
extern "C" void sdl_drc_callback(void*, Uint8* stream, int len) { SDL_memset(stream, 0, size_t(len)); }
extern "C" void sdl_audio_pump(int) {}
