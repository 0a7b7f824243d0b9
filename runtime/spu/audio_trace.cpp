// Audio trace: sample taps along the sound path and a typed event ring. Tap 2 is updated from the
// host's audio thread without a lock; readers accept torn statistics.
#include "psx/audio_trace.h"
#include "psx/zeroed_table.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

// Each block of stereo samples handed to audio_trace_pcm adds to one tap's running totals, and
// each call of audio_trace_event stamps a record with the SPU output tap's frame total and the
// last frame number noted. Records go into a ring addressed by an ever-growing sequence number,
// while a few event types also drive their own counters. The getters copy this shared state out
// without changing it. audio_trace_init restarts the totals, rates and numbering together.
static_assert(sizeof(AudioTraceEvent) == 32, "audio trace event layout");
static_assert(sizeof(AudioTraceStats) == 168, "audio trace statistics layout");

namespace {

constexpr int kTaps = 4;
constexpr int kDefaultRate = 44100;
constexpr uint32_t kLoudLevel = 256;
// Masking stands in for a modulo, which is right only while the ring size is a power of two.
constexpr uint64_t kEventMask = AUDIO_TRACE_EVENT_RING_SIZE - 1;

// The counts are in stereo frames, not single samples; peak is the largest absolute level since
// the last init.
struct Tap {
    uint64_t frames, nonzero, loud;
    uint32_t peak;
};

Tap s_taps[kTaps];
// Four tap rates, then the queue low-water mark (-1 while unset).
int s_tap_rate[kTaps + 1] = {kDefaultRate, kDefaultRate, kDefaultRate, kDefaultRate, -1};
AudioTraceEvent (&s_events)[AUDIO_TRACE_EVENT_RING_SIZE] = psx_zeroed_table<AudioTraceEvent, AUDIO_TRACE_EVENT_RING_SIZE>("s_events");
uint64_t s_event_seq = 0;
uint64_t s_pump_calls = 0, s_pump_skips = 0, s_underruns = 0, s_mutes = 0, s_unmutes = 0;
uint32_t s_high_water = 0;
uint32_t s_noted_frame = 0;

}  // namespace

extern "C" void audio_trace_init(void)
{
    std::memset(s_taps, 0, sizeof s_taps);
    for (int i = 0; i < kTaps; ++i)
        s_tap_rate[i] = kDefaultRate;
    s_tap_rate[kTaps] = -1;
    // The old records stay in the ring, but readers are limited by this number, so zero is enough
    // to hide them.
    s_event_seq = 0;
    s_pump_calls = s_pump_skips = s_underruns = s_mutes = s_unmutes = 0;
    s_high_water = 0;
    s_noted_frame = 0;
}

extern "C" void audio_trace_note_frame(uint32_t frame) { s_noted_frame = frame; }

extern "C" void audio_trace_pcm(int tap, const int16_t* frames, int count)
{
    if (!frames || tap < 0 || tap >= kTaps || count <= 0)
        return;
    Tap& t = s_taps[tap];
    uint64_t nonzero = 0, loud = 0;
    uint32_t peak = t.peak;
    const auto level = [frames](int i) {
        // A frame's level is that of its louder channel: (-300, 20) gives 300, which is both
        // nonzero and loud. Widening before abs lets -32768 become 32768, which 16 bits cannot
        // hold.
        return std::max(uint32_t(std::abs(int32_t(frames[2 * i]))), uint32_t(std::abs(int32_t(frames[2 * i + 1]))));
    };
    // Blocks of a fixed count with narrow sums, which the compiler does in vector registers.
    constexpr int kBlock = 16;
    int i = 0;
    for (; i + kBlock <= count; i += kBlock) {
        uint32_t nz = 0, ld = 0, pk = 0;
        for (int k = 0; k < kBlock; ++k) {
            const uint32_t m = level(i + k);
            nz += m != 0;
            ld += m > kLoudLevel;
            pk = std::max(pk, m);
        }
        nonzero += nz;
        loud += ld;
        peak = std::max(peak, pk);
    }
    // Takes the up to 15 frames left after the blocks: a count of 40 is two blocks and 8 frames
    // here.
    for (; i < count; ++i) {
        const uint32_t m = level(i);
        nonzero += m != 0;
        loud += m > kLoudLevel;
        peak = std::max(peak, m);
    }
    t.nonzero += nonzero;
    t.loud += loud;
    t.peak = peak;
    t.frames += uint64_t(count);
}

extern "C" void audio_trace_event(uint16_t type, int32_t value, uint32_t extra)
{
    AudioTraceEvent& e = s_events[s_event_seq & kEventMask];
    e.seq = s_event_seq;
    e.tap0_frames = s_taps[AUDIO_TAP_SPU_OUT].frames;
    e.frame = s_noted_frame;
    e.type = type;
    e.zero = 0;
    e.value = value;
    e.extra = extra;
    ++s_event_seq;
    switch (type) {
    case AUDIO_EV_PUMP:
        ++s_pump_calls;
        s_high_water = std::max(s_high_water, extra);
        // For a pump event extra is the queue level. Levels 900, 400 and 700 leave a high mark of
        // 900 and a low mark of 400. The cap keeps the stored mark from turning negative, which
        // would read as unset.
        if (s_tap_rate[kTaps] < 0 || extra < uint32_t(s_tap_rate[kTaps]))
            s_tap_rate[kTaps] = int(std::min<uint32_t>(extra, 0x7FFFFFFF));
        break;
    case AUDIO_EV_PUMP_SKIP:
        ++s_pump_skips;
        break;
    case AUDIO_EV_UNDERRUN:
        ++s_underruns;
        break;
    case AUDIO_EV_MUTE:
        ++s_mutes;
        break;
    case AUDIO_EV_UNMUTE:
        ++s_unmutes;
        break;
    default:
        break;
    }
}

extern "C" void audio_trace_set_tap_rate(int tap, int rate)
{
    // The upper bound also protects the low-water mark, which sits in the same array just after
    // the last tap's rate.
    if (tap >= 0 && tap < kTaps && rate != 0)
        s_tap_rate[tap] = rate;
}

extern "C" int audio_trace_tap_rate(int tap) { return tap >= 0 && tap < kTaps ? s_tap_rate[tap] : kDefaultRate; }
extern "C" uint64_t audio_trace_tap_total(int tap) { return tap >= 0 && tap < kTaps ? s_taps[tap].frames : 0; }
extern "C" uint64_t audio_trace_events_total(void) { return s_event_seq; }

extern "C" uint32_t audio_trace_events_get(AudioTraceEvent* dst, uint32_t max)
{
    if (!dst || max == 0)
        return 0;
    const uint32_t n = uint32_t(std::min<uint64_t>({s_event_seq, max, AUDIO_TRACE_EVENT_RING_SIZE}));
    // Copies the newest n events, oldest first: with 100 recorded and room for 10, numbers 90 to
    // 99 if the ring still holds them.
    const uint64_t first = s_event_seq - n;
    for (uint32_t i = 0; i < n; ++i)
        dst[i] = s_events[(first + i) & kEventMask];
    return n;
}

extern "C" void audio_trace_get_stats(void* dst168)
{
    if (!dst168)
        return;
    AudioTraceStats s{};
    for (int i = 0; i < kTaps; ++i) {
        s.frames[i] = s_taps[i].frames;
        s.nonzero[i] = s_taps[i].nonzero;
        s.loud[i] = s_taps[i].loud;
        s.peak[i] = s_taps[i].peak;
    }
    s.pump_calls = s_pump_calls;
    s.pump_skips = s_pump_skips;
    s.underruns = s_underruns;
    s.high_water = s_high_water;
    // An unset mark is reported as 0, the same as a queue that really ran down to 0.
    s.low_water = s_tap_rate[kTaps] < 0 ? 0 : uint32_t(s_tap_rate[kTaps]);
    s.mute_events = s_mutes;
    s.unmute_events = s_unmutes;
    s.event_total = s_event_seq;
    std::memcpy(dst168, &s, sizeof s);
}

extern "C" int audio_trace_dump_wav(int, const char*, uint32_t) { return -1; }
