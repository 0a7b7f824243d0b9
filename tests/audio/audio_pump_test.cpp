// The pump in the ring mode on SDL's dummy driver: what reaches the resampling ring (observed by
// wrapping rab_push at link time), the output modes, resync, start-up and statistics.
#include "audio_fixture.h"
#include "psx/interrupts.h"
#include "psx/rab.h"
#include "psx/sdl_audio_device.h"
#include "spu_internal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Collects every frame the pump hands to the ring, so tests can compare exact samples while the
// real ring still does its work. Most tests put frames or guest time into the SPU, run a pump and
// then look at three places: this vector, what is left in the SPU's output, and the global flags
// and counters. The fixture opens a fresh device for each test, and the vector must be emptied
// before a batch is measured.
std::vector<int16_t> g_pushed;

}  // namespace

extern "C" int __real_rab_push(RabRing* ring, const int16_t* frames, int count);
// The linker's wrap option sends calls to rab_push here and binds the __real_ name to the genuine
// function. Samples are interleaved stereo, hence two per frame. Forwarding keeps the ring's fill
// and statistics real.
extern "C" int __wrap_rab_push(RabRing* ring, const int16_t* frames, int count)
{
    g_pushed.insert(g_pushed.end(), frames, frames + 2 * count);
    return __real_rab_push(ring, frames, count);
}

namespace velmora::test {
namespace {

// Left climbs by 7 per frame from -15000 and repeats only after 30000 frames, so a shifted or
// dropped frame shows up. Frame 952 gives 6664 - 15000 = -8336 on the left and -19040 on the
// right.
int16_t src_left(uint32_t i) { return int16_t(int32_t(i * 7 % 30000) - 15000); }
int16_t src_right(uint32_t i) { return int16_t(-int32_t(i % 1000) * 20); }

// Frames 0..n-1 of a known pattern straight into the SPU's output ring.
void spu_output_pattern(uint32_t n)
{
    std::vector<int16_t> f(2 * size_t(n));
    for (uint32_t i = 0; i < n; ++i) {
        f[2 * i] = src_left(i);
        f[2 * i + 1] = src_right(i);
    }
    velmora::spu::output_push(f.data(), n);
}

std::vector<AudioTraceEvent> trace_events()
{
    // Sized by the running total, then cut to the number of events actually returned.
    std::vector<AudioTraceEvent> ev(static_cast<size_t>(audio_trace_events_total()));
    ev.resize(audio_trace_events_get(ev.data(), uint32_t(ev.size())));
    return ev;
}

class AudioPump : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        // Must precede the open: the reset removes the SPU's output gate, and the open installs it
        // again.
        reset_machine_audio();
        ASSERT_EQ(sdl_audio_open(48000, 180), 1);
        // Anything pushed during the open must not count towards a test.
        g_pushed.clear();
    }
    void TearDown() override
    {
        sdl_audio_close();
        // Gate and volume are process-wide and would leak into the next test.
        s_audio_gate = AUDIO_GATE_NORMAL;
        host_volume_set(100);
    }
};

TEST_F(AudioPump, MovesTheSpuOutputToTheRingWithCapFadeAndVolume)
{
    struct Case {
        const char* what;
        uint32_t available;
        int volume;
        int fadein;
        uint32_t pushed;  // frames
        uint32_t first;   // source frame of the first pushed frame
    };
    const Case cases[] = {
        {"all of a small batch", 1000, 100, 0, 1000, 0},
        {"at most 2048, the oldest dropped", 3000, 100, 0, 2048, 952},
        {"volume 50 halves", 1000, 50, 0, 1000, 0},
        {"volume 0 silences", 500, 0, 0, 500, 0},
        {"fade-in from the start", 1000, 100, 1764, 1000, 0},
        {"fade-in ending inside the batch", 1000, 100, 300, 1000, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        spu_output_flush();
        g_pushed.clear();
        host_volume_set(k.volume);
        sdl_audio_fadein_left = k.fadein;
        spu_output_pattern(k.available);
        sdl_audio_pump(0);
        EXPECT_EQ(spu_output_available(), 0u);
        ASSERT_EQ(g_pushed.size(), 2 * size_t(k.pushed));
        // The fade is counted in pushed frames and carries over to the next pump: 1764 less 1000
        // leaves 764, while 300 less 1000 stops at 0.
        EXPECT_EQ(sdl_audio_fadein_left, std::max(0, k.fadein - int(k.pushed)));
        for (uint32_t i = 0; i < k.pushed; ++i) {
            // The fade is a linear ramp over 1764 frames, 40 ms at 44.1 kHz. With 300 left, frame
            // 0 has gain 1 - 300/1764, about 0.83, and frame 300 onwards is at full level.
            double gain = k.volume / 100.0;
            if (int(i) < k.fadein)
                gain *= 1.0 - double(k.fadein - int(i)) / 1764.0;
            // With 3000 available, the newest 2048 survive, so the first one pushed is source
            // frame 952.
            const uint32_t s = k.first + i;
            // Fade rounds, volume truncates: allow one step.
            ASSERT_NEAR(g_pushed[2 * i], src_left(s) * gain, 1.0) << "frame " << i;
            ASSERT_NEAR(g_pushed[2 * i + 1], src_right(s) * gain, 1.0) << "frame " << i;
        }
    }
    // Volume 100 and no fade leave samples bit-exact.
    spu_output_flush();
    g_pushed.clear();
    host_volume_set(100);
    spu_output_pattern(64);
    sdl_audio_pump(0);
    for (uint32_t i = 0; i < 64; ++i)
        ASSERT_EQ(g_pushed[2 * i], src_left(i));
}

TEST_F(AudioPump, SinkDiscardsAndCountsEveryFrame)
{
    spu_output_pattern(3000);
    sdl_audio_pump(1);
    EXPECT_TRUE(g_pushed.empty());
    EXPECT_EQ(spu_output_available(), 0u);
    EXPECT_EQ(g_turbo_audio_sink_frames, 3000u);
    bool sink_event = false;
    // The counter takes all 3000 frames, but the trace must hold an event of 2048, the most one
    // batch carries.
    for (const AudioTraceEvent& e : trace_events())
        sink_event |= e.type == AUDIO_EV_SINK_PUMP && e.value == 2048;
    EXPECT_TRUE(sink_event);

    // The mid-frame hook sinks in mode 2.
    s_audio_gate = AUDIO_GATE_SINK;
    spu_output_pattern(100);
    sdl_audio_pump_midframe();
    // The counter accumulates across both entry points: 3000 + 100.
    EXPECT_EQ(g_turbo_audio_sink_frames, 3100u);
    EXPECT_TRUE(g_pushed.empty());
}

TEST_F(AudioPump, CycleResyncFlushesAndAsksTheNextMeasurementToResync)
{
    spu_output_pattern(500);
    g_audio_cycle_resync = 1;
    sdl_audio_pump(0);
    EXPECT_EQ(g_audio_cycle_resync, 0);
    EXPECT_EQ(g_audio_unmute_resync, 1);
    EXPECT_EQ(spu_output_available(), 0u);
    EXPECT_TRUE(g_pushed.empty());
    // Guest time has not moved and the SPU output is empty, so the second request is cleared even
    // by a pump with no new frames.
    sdl_audio_pump(0);
    EXPECT_EQ(g_audio_unmute_resync, 0);
}

TEST_F(AudioPump, OutputOffDiscardsWhileTheSpuKeepsGuestTime)
{
    // Open registered the gate and the mid-frame pump.
    start_sine_voice();
    s_audio_gate = AUDIO_GATE_OFF;
    EXPECT_EQ(spu_output_suppressed(), 1);
    SpuDebugInfo before{}, after{};
    spu_debug_info(&before);
    // Guest time is advanced by hand, so exactly 1000 frames fall due.
    psx_cycle_count += 1000 * SPU_CYCLES_PER_FRAME;
    sdl_audio_pump_midframe();
    spu_debug_info(&after);
    EXPECT_EQ(after.frames_rendered - before.frames_rendered, 1000u);
    EXPECT_EQ(spu_output_available(), 0u);
    EXPECT_TRUE(g_pushed.empty());

    s_audio_gate = AUDIO_GATE_NORMAL;
    EXPECT_EQ(spu_output_suppressed(), 0);
    psx_cycle_count += 700 * SPU_CYCLES_PER_FRAME;
    sdl_audio_pump_midframe();
    // Only the 700 frames rendered since the gate opened arrive; none of the 1000 suppressed ones
    // turn up late.
    EXPECT_EQ(g_pushed.size(), 2u * 700u);
    int peak = 0;
    for (int16_t s : g_pushed)
        peak = std::max(peak, std::abs(int(s)));
    // 700 frames span more than six periods of the 112-sample sine, so its peak is certainly
    // included.
    EXPECT_GT(peak, 20000) << "the voice is heard once the output is on";
}

TEST_F(AudioPump, StatisticsComeFromTheRing)
{
    double fill = -1, target = -1, adjust = -1;
    uint64_t under = 9, over = 9;
    int legacy = -1, rate = -1;
    EXPECT_EQ(psx_audio_out_stats(&fill, &target, &under, &over, &adjust, &legacy, &rate), 1);
    // The target is the 180 ms given to the open in SetUp.
    EXPECT_EQ(target, 180.0);
    EXPECT_EQ(legacy, 0);
    EXPECT_EQ(rate, 48000);
    EXPECT_EQ(over, 0u);
    EXPECT_EQ(audio_trace_tap_rate(AUDIO_TAP_HOST), 48000);
    EXPECT_EQ(psx_audio_out_stats(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 1);

    sdl_audio_close();
    // Without a device the call reports 0 but still writes its outputs, so the rate goes from
    // 48000 to 0.
    EXPECT_EQ(psx_audio_out_stats(&fill, &target, &under, &over, &adjust, &legacy, &rate), 0);
    EXPECT_EQ(rate, 0);
}

TEST_F(AudioPump, NoDeviceLeavesTheGameSilentWithOneLogLine)
{
    // The fixture's working device has to go first, so that the open below really tries the bad
    // driver.
    sdl_audio_close();
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(sdl_audio_open(48000, 180), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    EXPECT_EQ(sdl_audio_device, 0u);
    // Searching backwards from position 0 can match only there, which makes this a prefix check
    // that leaves SDL's own error text free.
    EXPECT_EQ(err.rfind("velmora: audio: no output device (", 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;

    // The SPU still runs and drains; nothing is played.
    start_sine_voice();
    psx_cycle_count += 800 * SPU_CYCLES_PER_FRAME;
    sdl_audio_pump(0);
    EXPECT_EQ(spu_output_available(), 0u);
    EXPECT_TRUE(g_pushed.empty());
    double fill = -1;
    EXPECT_EQ(psx_audio_out_stats(&fill, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(fill, 0.0);
}

}  // namespace
}  // namespace velmora::test
