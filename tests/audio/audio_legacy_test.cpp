// The legacy mode (VELMORA_AUDIO_LEGACY, read once per process): SDL's own queue of 44.1 kHz frames
// on the dummy driver, kept paused so the queue holds still.
#include "audio_fixture.h"
#include "psx/sdl_audio_device.h"
#include "spu_internal.h"

#include <gtest/gtest.h>

namespace velmora::test {
namespace {

// Feeds constant-valued frames to the pump and checks the result as a byte count in the device's
// queue. SetUp selects the mode through the environment, then opens, pauses and empties the
// device, so each count reflects only what the test itself queued or cleared.
constexpr int kFrameBytes = 4;

class AudioLegacy : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        // Has to be set before anything asks for the mode. The answer then holds for the whole
        // process, so these tests cannot share one with ring-mode tests.
        setenv("VELMORA_AUDIO_LEGACY", "1", 1);
        reset_machine_audio();
        ASSERT_EQ(sdl_audio_legacy_mode(), 1);
        // Asked for 48 kHz: the queue carries 44.1 kHz frames, so the device must run at that rate.
        ASSERT_EQ(sdl_audio_open(48000, 180), 1);
        ASSERT_EQ(psx_sdl_audio_set_paused(sdl_audio_device, 1), 0);
        // Starts the byte counts from zero, whatever the open may have queued before the pause.
        psx_sdl_audio_clear(sdl_audio_device);
    }
    void TearDown() override { sdl_audio_close(); }

    static void pattern(uint32_t n)
    {
        std::vector<int16_t> f(2 * size_t(n), 1000);
        velmora::spu::output_push(f.data(), n);
    }
};

TEST_F(AudioLegacy, OpensAtTheSpuRateAndQueuesItsFrames)
{
    EXPECT_EQ(g_audio_host_rate, 44100);
    pattern(1000);
    sdl_audio_pump(0);
    EXPECT_EQ(psx_sdl_audio_queued_size(sdl_audio_device), 1000 * kFrameBytes);
    EXPECT_EQ(audio_trace_tap_total(AUDIO_TAP_HOST), 1000u);

    // Every start value differs from the expected one, so an output left unwritten fails.
    double fill = 0, target = -1, adjust = -1;
    uint64_t under = 9, over = 9;
    int legacy = 0, rate = 0;
    EXPECT_EQ(psx_audio_out_stats(&fill, &target, &under, &over, &adjust, &legacy, &rate), 1);
    // 1000 frames are 4000 bytes, and 44.1 kHz stereo plays 176.4 bytes per millisecond: about
    // 22.68 ms.
    EXPECT_NEAR(fill, 4000 / 176.4, 1e-9);
    EXPECT_EQ(target, 0.0);
    EXPECT_EQ(under, 0u);
    EXPECT_EQ(over, 0u);
    EXPECT_EQ(adjust, 0.0);
    EXPECT_EQ(legacy, 1);
    EXPECT_EQ(rate, 44100);
}

TEST_F(AudioLegacy, FullQueueSkipsThePumpButStillTakesTheFrames)
{
    struct Case {
        int queued;
        bool skipped;
    };
    // One byte below the limit, the 500 frames add 2000 bytes. At the limit the queue stays as it
    // was, yet the SPU output is drained.
    for (const Case k : {Case{SDL_AUDIO_LEGACY_SKIP_BYTES - 1, false}, Case{SDL_AUDIO_LEGACY_SKIP_BYTES, true}}) {
        psx_sdl_audio_clear(sdl_audio_device);
        std::vector<uint8_t> fill(size_t(k.queued), 0);
        ASSERT_EQ(psx_sdl_audio_queue(sdl_audio_device, fill.data(), uint32_t(fill.size())), 0);
        pattern(500);
        sdl_audio_pump(0);
        EXPECT_EQ(spu_output_available(), 0u) << k.queued;
        EXPECT_EQ(psx_sdl_audio_queued_size(sdl_audio_device), k.queued + (k.skipped ? 0 : 500 * kFrameBytes))
            << k.queued;
    }
}

TEST_F(AudioLegacy, EmptyQueueAfterPlayingCountsAnUnderrunAndResyncClearsTheQueue)
{
    pattern(100);
    sdl_audio_pump(0);  // empty before anything was queued: no underrun
    EXPECT_EQ(g_legacy_underruns, 0u);
    // Clearing by hand imitates a queue that has played out, which the paused device cannot do.
    psx_sdl_audio_clear(sdl_audio_device);
    pattern(100);
    sdl_audio_pump(0);
    EXPECT_EQ(g_legacy_underruns, 1u);
    uint64_t under = 0;
    psx_audio_out_stats(nullptr, nullptr, &under, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(under, 1u);

    pattern(100);
    g_audio_cycle_resync = 1;
    sdl_audio_pump(0);
    EXPECT_EQ(psx_sdl_audio_queued_size(sdl_audio_device), 0);
    EXPECT_EQ(spu_output_available(), 0u);
    EXPECT_EQ(g_audio_cycle_resync, 0);
    EXPECT_EQ(g_audio_unmute_resync, 0) << "the ring's resync does not apply to the queue";
}

}  // namespace
}  // namespace velmora::test
