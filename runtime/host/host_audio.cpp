/*
 * Settles once per host frame whether the game's sound is played, kept silent or routed to the
 * sink during accelerated loads. sdl_audio_update sets the gate from its two flags, then either
 * pumps the audio or only lets the SPU catch up. A skipped movie fades out into a mute that
 * outlasts it by a hangover, so skips in quick succession make no bursts of sound between them.
 */
#include "host/host_audio.h"

#include <algorithm>

#include "host/host_state.h"
#include "psx/audio_pump.h"
#include "psx/audio_trace.h"
#include "psx/host_shell.h"
#include "psx/host_volume.h"
#include "psx/spu.h"

int g_turbo_audio_sink_active = 0;

namespace {

bool s_muted = false;
int s_hangover = 0;
bool s_sink_was_active = false;
int16_t s_fade[2 * SDL_AUDIO_FADE_FRAMES];

void start_fade_in(uint32_t extra)
{
    sdl_audio_fadein_left = int(SDL_AUDIO_FADE_FRAMES);
    audio_trace_event(AUDIO_EV_UNMUTE, int32_t(SDL_AUDIO_FADE_FRAMES), extra);
    g_audio_unmute_resync = 1;
}

// What the SPU made up to now, faded from the current level towards silence, then nothing more
// until the mute ends.
void fade_out(void)
{
    const int volume = std::clamp(host_volume_get(), 0, 100);
    const int pending_fade = sdl_audio_fadein_left;
    sdl_audio_fadein_left = 0;
    // Catching up comes before the pop, so that the samples made up to now are there to be faded.
    spu_catch_up();
    const uint32_t n = spu_output_pop(s_fade, SDL_AUDIO_FADE_FRAMES);
    if (n > 0) {
        // A fade-in still under way starts the fade-out from where it had got to.
        double gain = (volume / 100.0) * (1.0 - double(pending_fade) / SDL_AUDIO_FADE_FRAMES);
        // At volume 80 with half a fade-in left, the gain starts at 0.8 * 0.5 = 0.4 and falls
        // evenly over the n frames.
        const double step = gain / n;
        for (uint32_t i = 0; i < n; ++i, gain -= step) {
            s_fade[2 * i] = int16_t(s_fade[2 * i] * gain);
            s_fade[2 * i + 1] = int16_t(s_fade[2 * i + 1] * gain);
        }
    }
    audio_trace_event(AUDIO_EV_MUTE, int32_t(n), 0);
    sdl_audio_write_frames(s_fade, n);
    s_muted = true;
}

}  // namespace

extern "C" void sdl_audio_update_reset(void)
{
    s_muted = false;
    s_hangover = 0;
    s_sink_was_active = false;
    g_turbo_audio_sink_active = 0;
}

extern "C" void sdl_audio_update(int load_accelerated, int movie_skip_fired)
{
    audio_trace_note_frame(uint32_t(s_frame_count));
    if (movie_skip_fired) {
        if (!s_muted)
            fade_out();
        else
            spu_catch_up();  // nothing is heard, but the guest's SPU keeps its time
        s_audio_gate = AUDIO_GATE_OFF;
        // Reloaded on each skipped frame, so the count runs from the last one: with a value of 3,
        // three more calls stay silent and the fourth fades back in.
        s_hangover = kAudioSkipHangoverFrames;
        return;
    }
    if (s_muted) {
        if (s_hangover > 0) {
            --s_hangover;
            spu_catch_up();
            return;
        }
        s_muted = false;
        start_fade_in(0);
    }
    if (load_accelerated && g_turbo_audio_sink_enabled) {
        s_audio_gate = AUDIO_GATE_SINK;
        g_turbo_audio_sink_active = 1;
        if (!s_sink_was_active)
            audio_trace_event(AUDIO_EV_MUTE, 0, 2);
        s_sink_was_active = true;
        sdl_audio_pump(1);
        return;
    }
    g_turbo_audio_sink_active = 0;
    s_audio_gate = AUDIO_GATE_NORMAL;
    if (s_sink_was_active) {
        s_sink_was_active = false;
        start_fade_in(2);
    }
    sdl_audio_pump(0);
}
