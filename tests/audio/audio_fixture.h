// Shared pieces of the host audio tests: a fresh SPU at a set guest time, a looping sine voice, and
// level and pitch measurements of interleaved stereo 16-bit frames.
#pragma once

#include "psx/audio_pump.h"
#include "psx/audio_trace.h"
#include "psx/cycles.h"
#include "psx/host_volume.h"
#include "psx/spu.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <numbers>
#include <vector>

namespace velmora::test {

// Periods of the test voice: four 28-sample ADPCM blocks at pitch 0x1000.
constexpr double kSineHz = 44100.0 / 112.0;

inline void spu_w(uint32_t off, uint16_t v) { spu_write(0x1F801C00 + off, v); }

// SPU reset with guest time at a fixed point and the host output state cleared.
inline void reset_machine_audio()
{
    psx_cycles_reset_for_boot();
    psx_cycle_count = 1000;
    spu_init();
    spu_set_output_gate(nullptr);
    spu_catch_up();
    audio_trace_init();
    host_volume_set(100);
    s_audio_gate = AUDIO_GATE_NORMAL;
    sdl_audio_fadein_left = 0;
    g_audio_cycle_resync = 0;
    g_audio_unmute_resync = 0;
    g_turbo_audio_sink_frames = 0;
    g_legacy_underruns = 0;
}

// Voice 0 loops a 4-bit sine of 112 samples (filter 0, shift 0) at full volume.
inline void start_sine_voice()
{
    uint8_t* ram = spu_get_ram_ptr();
    for (int b = 0; b < 4; ++b) {
        uint8_t* blk = ram + 0x1000 + 16 * b;
        blk[0] = 0x00;
        blk[1] = b == 0 ? 0x04 : (b == 3 ? 0x03 : 0x00);  // loop start; end with repeat
        for (int i = 0; i < 28; ++i) {
            const int n = int(std::lrint(7.0 * std::sin(2.0 * std::numbers::pi * (28 * b + i) / 112.0)));
            const uint8_t nib = uint8_t(n & 0x0F);
            blk[2 + i / 2] = uint8_t((i & 1) ? (blk[2 + i / 2] & 0x0F) | (nib << 4) : nib);
        }
    }
    spu_w(0x0, 0x3FFF);
    spu_w(0x2, 0x3FFF);
    spu_w(0x4, 0x1000);
    spu_w(0x6, 0x1000 / 8);
    spu_w(0x8, 0x00FF);  // fast attack, sustain at full
    spu_w(0xA, 0x1FC0);  // sustain holds
    spu_w(0xE, 0x1000 / 8);
    spu_w(0x180, 0x3FFF);
    spu_w(0x182, 0x3FFF);
    spu_w(0x1AA, 0x8000);
    spu_w(0x188, 0x0001);
}

// Left channel of interleaved frames [from, from + n).
inline double rms_left(const std::vector<int16_t>& st, size_t from, size_t n)
{
    double acc = 0;
    for (size_t i = from; i < from + n; ++i)
        acc += double(st[2 * i]) * st[2 * i];
    return std::sqrt(acc / double(n));
}

// Frequency from rising zero crossings of the left channel, interpolated between samples. A
// crossing counts only after the signal has been well below zero, so ripple near zero (a stepped
// waveform through a band-limiting filter) does not count twice.
inline double freq_left(const std::vector<int16_t>& st, size_t from, size_t n, double rate)
{
    constexpr int kArm = -2000;
    double first = -1, last = -1;
    int crossings = 0;
    bool armed = false;
    for (size_t i = from; i + 1 < from + n; ++i) {
        const int a = st[2 * i], b = st[2 * (i + 1)];
        armed |= a < kArm;
        if (armed && a < 0 && b >= 0) {
            armed = false;
            const double t = double(i) + double(-a) / double(b - a);
            if (first < 0)
                first = t;
            last = t;
            ++crossings;
        }
    }
    return crossings > 1 ? double(crossings - 1) * rate / (last - first) : 0.0;
}

}  // namespace velmora::test
