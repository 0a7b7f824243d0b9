// Host audio output: opening the device, the per-frame and mid-frame pump from the SPU's output
// ring, the output gate and the statistics.
#include "psx/audio_pump.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cmath>

#include "psx/audio_trace.h"
#include "psx/env_switch.h"
#include "psx/host_shell.h"
#include "psx/host_volume.h"
#include "psx/interrupts.h"
#include "psx/log.h"
#include "psx/pad_ext.h"
#include "psx/rab.h"
#include "psx/sdl_audio_device.h"
#include "psx/spu.h"

// Carries the SPU's output to the host audio device. Normally the pump pushes frames into a
// resampling ring that the device callback pulls from; in legacy mode it puts them straight on
// SDL's queue. A pump first looks at the device for starvation, then lets the SPU catch up,
// empties its output and applies fade and volume before delivery, while a sink pump empties and
// discards. Opening installs the mid-frame pump and the output gate, and closing removes them
// before the device and ring go away.
uint32_t sdl_audio_device = 0;
int g_audio_host_rate = 0;
int sdl_audio_fadein_left = 0;
// A request flag: at 1, the next pump throws away the pending SPU output and clears it.
int g_audio_cycle_resync = 0;
// When set, the next ring measurement takes the current underrun count as its new baseline without
// reporting it.
int g_audio_unmute_resync = 0;
int s_audio_gate = AUDIO_GATE_NORMAL;
// Counts pumps that found the queue empty, whereas the ring's own underrun figure counts frames.
uint64_t g_legacy_underruns = 0;
uint64_t g_turbo_audio_sink_frames = 0;

namespace {

constexpr int kSpuRate = 44100;
constexpr uint16_t kDeviceFrames = 1024;
constexpr int kBytesPerFrame = 4;  // stereo, 16-bit
// 44100 * 4 / 1000 = 176.4, so 17640 queued bytes last 100 ms.
constexpr double kLegacyBytesPerMs = kSpuRate * kBytesPerFrame / 1000.0;

// Touched by the callback only under the device lock; the ready flag is read before taking it.
RabRing s_drc{};
// The release store follows rab_init and pairs with the acquire loads, so a callback that reads 1
// also sees the finished ring.
std::atomic<int> s_drc_ready{0};
int16_t sdl_audio_buf[2 * SDL_AUDIO_BUF_FRAMES];
uint64_t s_prev_ring_underruns = 0;
// Set by the first successful queue call after opening, so the empty queue of a fresh device is
// not taken for starvation.
bool s_legacy_queued_before = false;

bool ring_live() { return sdl_audio_device != 0 && s_drc_ready.load(std::memory_order_acquire) != 0; }

void fade_in(int16_t* frames, uint32_t count)
{
    const int d = sdl_audio_fadein_left;
    if (d <= 0)
        return;
    const uint32_t m = std::min(uint32_t(d), count);
    for (uint32_t i = 0; i < m; ++i) {
        // Gain rises linearly with the frames already faded: with the full fade left it is 0, with
        // half left 0.5. The max below covers a count larger than the fade length, and the
        // remainder carries over to the next buffer.
        const double gain = 1.0 - double(d - int(i)) / SDL_AUDIO_FADE_FRAMES;
        for (int c = 0; c < 2; ++c)
            frames[2 * i + c] = int16_t(std::lrint(frames[2 * i + c] * std::max(0.0, gain)));
    }
    sdl_audio_fadein_left = d - int(m);
}

void apply_volume(int16_t* frames, uint32_t count)
{
    // Samples are scaled in int, so the product cannot overflow, and division truncates toward
    // zero: -3 at volume 50 becomes -1.
    const int v = std::clamp(host_volume_get(), 0, 100);
    if (v >= 100)
        return;
    for (uint32_t i = 0; i < 2 * count; ++i)
        frames[i] = int16_t(frames[i] * v / 100);
}

// Before the SPU runs: watch the device for starvation and decide whether this pump may queue.
// Returns the trace figure; sets *skip when the legacy queue is already full.
uint32_t measure(bool legacy, bool* skip)
{
    if (legacy && sdl_audio_device) {
        const int queued = psx_sdl_audio_queued_size(sdl_audio_device);
        if (queued == 0 && s_legacy_queued_before) {
            ++g_legacy_underruns;
            audio_trace_event(AUDIO_EV_UNDERRUN, 0, 0);
        }
        // A full queue only stops delivery; the pump still empties the SPU's output, so latency
        // stays bounded.
        if (queued >= SDL_AUDIO_LEGACY_SKIP_BYTES) {
            *skip = true;
            audio_trace_event(AUDIO_EV_PUMP_SKIP, queued, 0);
        }
        return uint32_t(queued);
    }
    if (!legacy && ring_live()) {
        // The callback changes these figures on the device's thread, so they are copied under the
        // lock and evaluated after it is released.
        psx_sdl_audio_lock(sdl_audio_device);
        const uint64_t underruns = s_drc.stats.underrun_frames;
        const double fill = rab_fill_ms(&s_drc);
        psx_sdl_audio_unlock(sdl_audio_device);
        if (g_audio_unmute_resync) {
            // Starvation while muted is expected; only new starvation after this point counts.
            g_audio_unmute_resync = 0;
        } else if (underruns > s_prev_ring_underruns) {
            // The ring's count is cumulative, so only the growth is traced: 100 before and 160 now
            // reports 60.
            audio_trace_event(AUDIO_EV_UNDERRUN, int32_t(std::min<uint64_t>(underruns - s_prev_ring_underruns, INT32_MAX)), 0);
        }
        s_prev_ring_underruns = underruns;
        return uint32_t(fill);
    }
    return 0;
}

}  // namespace

extern "C" int sdl_audio_legacy_mode(void)
{
    static PsxEnvSwitch s_legacy{"VELMORA_AUDIO_LEGACY", psx_env_rule_on_when_set};
    return psx_env_get(&s_legacy) != 0;
}

extern "C" void sdl_drc_callback(void*, uint8_t* stream, int bytes)
{
    if (!stream || bytes <= 0)
        return;
    // Only whole frames are pulled: 4099 bytes give 1024 frames, and the 3 bytes left over are
    // zeroed below.
    const int frames = bytes / kBytesPerFrame;
    if (!s_drc_ready.load(std::memory_order_acquire) || frames == 0) {
        std::fill(stream, stream + bytes, uint8_t(0));
        return;
    }
    int16_t* out = reinterpret_cast<int16_t*>(stream);
    rab_pull(&s_drc, out, frames);
    std::fill(stream + frames * kBytesPerFrame, stream + bytes, uint8_t(0));
    audio_trace_pcm(AUDIO_TAP_HOST, out, frames);
}

extern "C" int sdl_audio_open(int freq, int buffer_ms)
{
    // The old callback must have stopped before rab_init sets up the same ring again.
    if (sdl_audio_device != 0)
        sdl_audio_close();
    const bool legacy = sdl_audio_legacy_mode() != 0;
    PsxAudioRequest want{};
    // The legacy queue carries the SPU's own frames unresampled, so the device must run at their
    // rate; SDL converts to the hardware rate.
    want.freq = legacy ? kSpuRate : freq;
    want.format = PSX_AUDIO_S16LSB;
    want.channels = 2;
    want.samples = kDeviceFrames;
    want.pull = legacy ? 0 : 1;
    want.callback = legacy ? nullptr : sdl_drc_callback;
    PsxAudioRequest have{};
    sdl_audio_device = psx_sdl_audio_open(&want, &have);
    s_legacy_queued_before = false;
    s_prev_ring_underruns = 0;
    if (sdl_audio_device == 0) {
        psx_log("audio: no output device (%s); the game runs silent", SDL_GetError());
    } else {
        if (!legacy) {
            RabConfig cfg;
            rab_config_defaults(&cfg);
            cfg.in_rate = kSpuRate;
            // The device may grant another rate than requested, so the ring resamples to the
            // granted one.
            cfg.out_rate = have.freq;
            cfg.target_ms = buffer_ms;
            // On failure the ready flag stays 0: the device remains open, the callback plays
            // silence and this function still returns 1.
            const int err = rab_init(&s_drc, &cfg);
            if (err == 0)
                s_drc_ready.store(1, std::memory_order_release);
            else
                psx_log("audio: resampler setup failed (error %d); the game runs silent", err);
        }
        g_audio_host_rate = have.freq;
        audio_trace_set_tap_rate(AUDIO_TAP_HOST, have.freq);
        psx_sdl_audio_resume(sdl_audio_device);
    }
    // Installed even without a device, so that pumps go on emptying the SPU's output in a silent
    // run.
    psx_set_midframe_audio_pump(sdl_audio_pump_midframe);
    spu_set_output_gate(spu_output_suppressed);
    if (s_audio_gate != AUDIO_GATE_OFF)
        sdl_audio_pump(0);
    return sdl_audio_device != 0;
}

extern "C" void sdl_audio_close(void)
{
    psx_set_midframe_audio_pump(nullptr);
    spu_set_output_gate(nullptr);
    if (sdl_audio_device != 0) {
        psx_sdl_audio_clear(sdl_audio_device);
        psx_sdl_audio_close(sdl_audio_device);
        sdl_audio_device = 0;
    }
    // The device thread has stopped: the ring is ours alone.
    s_drc_ready.store(0, std::memory_order_release);
    // Also reached when rab_init never ran, as in legacy mode, with the ring still zeroed or
    // already freed.
    rab_free(&s_drc);
    g_audio_host_rate = 0;
}

// A nonzero sink consumes the output without playing it and skips the device measurement.
extern "C" void sdl_audio_pump(int sink)
{
    const bool legacy = sdl_audio_legacy_mode() != 0;
    bool skip = false;
    const uint32_t figure = sink ? 0 : measure(legacy, &skip);

    // Must come before the output is counted, so that frames due by now are included in this pump.
    spu_catch_up();

    // Legacy mode also drops what the device has queued. Otherwise the ring keeps its contents,
    // and the gap this causes is kept out of the underrun trace.
    if (g_audio_cycle_resync == 1) {
        spu_output_flush();
        g_audio_cycle_resync = 0;
        if (legacy && sdl_audio_device)
            psx_sdl_audio_clear(sdl_audio_device);
        else
            g_audio_unmute_resync = 1;
        return;
    }

    uint32_t available = spu_output_available();
    if (available == 0)
        return;
    // Keeps the pop within sdl_audio_buf: 100 frames over its capacity means 100 are dropped. A
    // sink pump counts them too, so its total covers dropped and popped frames.
    if (available > SDL_AUDIO_BUF_FRAMES) {
        const uint32_t excess = available - SDL_AUDIO_BUF_FRAMES;
        spu_output_drop(excess);
        if (sink)
            g_turbo_audio_sink_frames += excess;
        available = SDL_AUDIO_BUF_FRAMES;
    }
    audio_trace_event(AUDIO_EV_PUMP, int32_t(available), figure);
    const uint32_t count = spu_output_pop(sdl_audio_buf, available);

    if (sink) {
        g_turbo_audio_sink_frames += count;
        audio_trace_event(AUDIO_EV_SINK_PUMP, int32_t(count), 0);
        return;
    }
    // Tested only after the pop, so the SPU's output is emptied even with no device or a full
    // queue.
    if (sdl_audio_device == 0 || skip)
        return;

    fade_in(sdl_audio_buf, count);
    apply_volume(sdl_audio_buf, count);

    if (!legacy) {
        if (!ring_live())
            return;
        psx_sdl_audio_lock(sdl_audio_device);
        rab_push(&s_drc, sdl_audio_buf, int(count));
        psx_sdl_audio_unlock(sdl_audio_device);
    } else {
        audio_trace_pcm(AUDIO_TAP_HOST, sdl_audio_buf, int(count));
        if (psx_sdl_audio_queue(sdl_audio_device, sdl_audio_buf, count * kBytesPerFrame) == 0)
            s_legacy_queued_before = true;
    }
}

// Bypasses the SPU's output, the fade and the volume. Frames must be 16-bit stereo at 44100 Hz,
// the rate both the ring input and the legacy device are set up for.
extern "C" void sdl_audio_write_frames(const int16_t* frames, uint32_t count)
{
    if (sdl_audio_device == 0 || !frames || count == 0)
        return;
    if (sdl_audio_legacy_mode()) {
        audio_trace_pcm(AUDIO_TAP_HOST, frames, int(count));
        if (psx_sdl_audio_queue(sdl_audio_device, frames, count * kBytesPerFrame) == 0)
            s_legacy_queued_before = true;
        return;
    }
    if (!ring_live())
        return;
    psx_sdl_audio_lock(sdl_audio_device);
    rab_push(&s_drc, frames, int(count));
    psx_sdl_audio_unlock(sdl_audio_device);
}

extern "C" void sdl_audio_pump_midframe(void)
{
    // The SPU keeps guest time whatever the output mode; off only discards (through the gate).
    if (s_audio_gate == AUDIO_GATE_OFF) {
        spu_catch_up();
        return;
    }
    // The comparison yields 1 only for the sink gate, which makes the pump discard; the normal
    // gate plays.
    sdl_audio_pump(s_audio_gate == AUDIO_GATE_SINK);
}

// Resimulated frames (netplay rollback, self-check) were heard the first time round.
extern "C" int spu_output_suppressed(void)
{
    return psx_netplay_is_resimulating() || psx_selfcheck_resim_active() || s_audio_gate == AUDIO_GATE_OFF;
}

// Any output pointer may be null. Returns 1 when a device is open and 0 otherwise; target,
// overflows and adjust stay 0 unless the ring is live.
extern "C" int psx_audio_out_stats(double* fill_ms, double* target_ms, uint64_t* underruns, uint64_t* overflows,
                                   double* adjust, int* legacy, int* host_rate)
{
    const int is_legacy = sdl_audio_legacy_mode();
    double fill = 0.0, target = 0.0, adj = 0.0;
    uint64_t under = 0, over = 0;
    int result;
    if (!is_legacy && ring_live()) {
        // The callback updates the figures; read them under its lock so they are one consistent set.
        psx_sdl_audio_lock(sdl_audio_device);
        fill = s_drc.stats.fill_ms;
        target = s_drc.cfg.target_ms;
        under = s_drc.stats.underrun_frames;
        over = s_drc.stats.overflow_frames;
        adj = s_drc.stats.adjust;
        psx_sdl_audio_unlock(sdl_audio_device);
        result = 1;
    } else {
        if (sdl_audio_device)
            fill = psx_sdl_audio_queued_size(sdl_audio_device) / kLegacyBytesPerMs;
        under = g_legacy_underruns;
        result = sdl_audio_device != 0;
    }
    if (fill_ms)
        *fill_ms = fill;
    if (target_ms)
        *target_ms = target;
    if (underruns)
        *underruns = under;
    if (overflows)
        *overflows = over;
    if (adjust)
        *adjust = adj;
    if (legacy)
        *legacy = is_legacy;
    if (host_rate)
        *host_rate = g_audio_host_rate;
    return result;
}
