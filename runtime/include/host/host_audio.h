// The host frame's audio step: the SPU's output to the device, muted with a short fade-out while a
// movie is being skipped, and diverted to a sink while loads are accelerated.
#pragma once

#include <cstdint>

extern "C" {
extern int g_turbo_audio_sink_active;  // this frame's output went to the sink

// One frame: accelerated loading and a movie skip that fired this frame decide the output mode.
void sdl_audio_update(int load_accelerated, int movie_skip_fired);
// Forgets the mute, the hangover and the sink run (a new session).
void sdl_audio_update_reset(void);
}

// Frames of silence kept after the last movie-skip frame, before the fade-in.
constexpr int kAudioSkipHangoverFrames = 8;
