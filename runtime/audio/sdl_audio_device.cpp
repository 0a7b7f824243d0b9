// SDL2 audio device layer. SDL2 calls the pull callback on its own thread with the device lock held,
// which is the exclusion the pump relies on when it pushes into the resampling ring.
#include "psx/sdl_audio_device.h"

#include <SDL.h>

#include <cstring>

namespace {

// Zero means closed, since SDL never gives an opened device that number. The layer holds one
// device at a time.
SDL_AudioDeviceID s_dev = 0;
// Set only when this layer started SDL's audio subsystem, so a failed open or a close never shuts
// down one that was already running.
bool s_inited_audio = false;
// Written only while no device thread runs (before open, after close).
PsxAudioCallback s_callback = nullptr;
void* s_userdata = nullptr;

// SDL's own user pointer is ignored because the open leaves it null; s_userdata takes its place.
// SDL2 expects the whole stream to be filled, so the fallback writes all len bytes.
void feed(void*, Uint8* stream, int len)
{
    if (s_callback)
        s_callback(s_userdata, stream, len);
    else
        std::memset(stream, 0, size_t(len));
}

// The zero test stops a handle of 0 from matching the closed state.
bool is_open(uint32_t dev) { return s_dev != 0 && dev == s_dev; }

}  // namespace

extern "C" uint32_t psx_sdl_audio_open(const PsxAudioRequest* want, PsxAudioRequest* obtained)
{
    if (!want || s_dev != 0)
        return 0;
    if (SDL_WasInit(SDL_INIT_AUDIO) == 0) {
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
            return 0;
        s_inited_audio = true;
    }
    SDL_AudioSpec spec{};
    spec.freq = want->freq;
    spec.format = SDL_AudioFormat(want->format);
    spec.channels = want->channels;
    spec.samples = want->samples;
    // A null callback puts SDL in queue mode, where sound arrives through psx_sdl_audio_queue;
    // with a callback set, SDL refuses queued data.
    spec.callback = want->callback ? feed : nullptr;
    // Stored before the open because the device thread exists from then on. SDL opens devices
    // paused, so feed waits for a resume.
    s_callback = want->callback;
    s_userdata = want->userdata;
    SDL_AudioSpec have{};
    // No allowed changes: SDL converts to the hardware's format itself.
    const SDL_AudioDeviceID dev = SDL_OpenAudioDevice(nullptr, 0, &spec, &have, 0);
    if (dev == 0) {
        s_callback = nullptr;
        s_userdata = nullptr;
        if (s_inited_audio) {
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
            s_inited_audio = false;
        }
        return 0;
    }
    s_dev = dev;
    if (obtained) {
        *obtained = *want;
        obtained->freq = have.freq;
        obtained->format = have.format;
        obtained->channels = have.channels;
        obtained->samples = want->samples;
    }
    return dev;
}

extern "C" int psx_sdl_audio_resume(uint32_t dev) { return psx_sdl_audio_set_paused(dev, 0); }

extern "C" int psx_sdl_audio_set_paused(uint32_t dev, int paused)
{
    if (!is_open(dev))
        return -1;
    SDL_PauseAudioDevice(s_dev, paused ? 1 : 0);
    return 0;
}

extern "C" void psx_sdl_audio_close(uint32_t dev)
{
    if (!is_open(dev))
        return;
    // The close waits for the device thread to finish, so the callback and its pointer may be
    // cleared only after it.
    SDL_CloseAudioDevice(s_dev);
    s_dev = 0;
    s_callback = nullptr;
    s_userdata = nullptr;
    if (s_inited_audio) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        s_inited_audio = false;
    }
}

extern "C" int psx_sdl_audio_clear(uint32_t dev)
{
    if (!is_open(dev))
        return -1;
    SDL_ClearQueuedAudio(s_dev);
    return 0;
}

extern "C" int psx_sdl_audio_queued_size(uint32_t dev)
{
    if (!is_open(dev))
        return 0;
    const Uint32 n = SDL_GetQueuedAudioSize(s_dev);
    // Capped so that a large count can't turn negative: 0x80000000 bytes are answered as
    // 0x7FFFFFFF.
    return n > 0x7FFFFFFFu ? 0x7FFFFFFF : int(n);
}

extern "C" int psx_sdl_audio_queue(uint32_t dev, const void* data, uint32_t bytes)
{
    if (!is_open(dev) || (!data && bytes))
        return -1;
    return SDL_QueueAudio(s_dev, data, bytes) == 0 ? 0 : -1;
}

extern "C" int psx_sdl_audio_lock(uint32_t dev)
{
    if (!is_open(dev))
        return -1;
    // Holds off the callback until the matching unlock, so each successful lock needs one.
    SDL_LockAudioDevice(s_dev);
    return 0;
}

extern "C" int psx_sdl_audio_unlock(uint32_t dev)
{
    if (!is_open(dev))
        return -1;
    SDL_UnlockAudioDevice(s_dev);
    return 0;
}

extern "C" uint32_t psx_sdl_audio_current(void) { return s_dev; }
