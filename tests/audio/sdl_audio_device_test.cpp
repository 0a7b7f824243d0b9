// The device layer on SDL's dummy driver: a real device thread calling back, paused and locked.
#include "psx/sdl_audio_device.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Shared between SDL's device thread, which increments it, and the test thread, which polls it,
// hence atomic. Its address also serves as the userdata token.
std::atomic<int> g_calls{0};
std::atomic<int> g_bad_len{0};

// The expected length is 1024 frames x 2 channels x 2 bytes = 4096. A wrong length or userdata is
// only tallied here, and the test thread checks the tally later. The call count rises last, so a
// counted call has already filled its buffer.
void count_cb(void* ud, uint8_t* stream, int bytes)
{
    if (ud != &g_calls || bytes != 1024 * 4)
        g_bad_len.fetch_add(1);
    std::fill(stream, stream + bytes, uint8_t(0));
    g_calls.fetch_add(1);
}

PsxAudioRequest pull_request()
{
    PsxAudioRequest r{};
    r.freq = 48000;
    r.format = PSX_AUDIO_S16LSB;
    r.channels = 2;
    r.samples = 1024;
    r.pull = 1;
    r.callback = count_cb;
    r.userdata = &g_calls;
    return r;
}

// Polls every 10 ms for at most 400 rounds, about 4 seconds, and returns early once the count is
// reached. The final load also sees a call that arrived during the last sleep.
bool wait_for_calls(int at_least)
{
    for (int i = 0; i < 400 && g_calls.load() < at_least; ++i)
        std::this_thread::sleep_for(10ms);
    return g_calls.load() >= at_least;
}

class SdlAudioDevice : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        g_calls = 0;
        g_bad_len = 0;
    }
    // Also runs after a failed ASSERT, so no device stays open to block the next test's open. With
    // nothing open, the handle passed is 0.
    void TearDown() override { psx_sdl_audio_close(psx_sdl_audio_current()); }
};

TEST_F(SdlAudioDevice, OpensPausedRunsWhenResumedAndRefusesASecondOpen)
{
    EXPECT_EQ(psx_sdl_audio_open(nullptr, nullptr), 0u);
    const PsxAudioRequest want = pull_request();
    PsxAudioRequest have{};
    const uint32_t dev = psx_sdl_audio_open(&want, &have);
    // 0 means failure, and SDL keeps id 1 for its legacy SDL_OpenAudio device, so opened devices
    // start at 2.
    ASSERT_GE(dev, 2u);
    EXPECT_EQ(psx_sdl_audio_current(), dev);
    EXPECT_EQ(have.freq, 48000);
    EXPECT_EQ(have.format, PSX_AUDIO_S16LSB);
    EXPECT_EQ(have.channels, 2);
    EXPECT_EQ(have.samples, 1024);

    // A second open is refused and leaves the first device alone.
    EXPECT_EQ(psx_sdl_audio_open(&want, &have), 0u);
    EXPECT_EQ(psx_sdl_audio_current(), dev);

    // One buffer lasts 1024 / 48000 s, about 21 ms, so a running device would have called back by
    // now.
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(g_calls.load(), 0) << "the device starts paused";
    EXPECT_EQ(psx_sdl_audio_resume(dev), 0);
    EXPECT_TRUE(wait_for_calls(3));
    EXPECT_EQ(g_bad_len.load(), 0);

    EXPECT_EQ(psx_sdl_audio_set_paused(dev, 1), 0);
    // Read only after the pause call returns: a callback still finishing after that would break
    // the equality below.
    const int paused_at = g_calls.load();
    std::this_thread::sleep_for(80ms);
    EXPECT_EQ(g_calls.load(), paused_at);
    EXPECT_EQ(psx_sdl_audio_set_paused(dev, 0), 0);
    EXPECT_TRUE(wait_for_calls(paused_at + 2));
}

TEST_F(SdlAudioDevice, LockHoldsTheCallbackOff)
{
    const PsxAudioRequest want = pull_request();
    const uint32_t dev = psx_sdl_audio_open(&want, nullptr);
    ASSERT_NE(dev, 0u);
    psx_sdl_audio_resume(dev);
    ASSERT_TRUE(wait_for_calls(2));
    EXPECT_EQ(psx_sdl_audio_lock(dev), 0);
    // The 80 ms wait spans more than three buffer periods, so a lock that did not block the
    // callback would show up as a higher count.
    const int locked_at = g_calls.load();
    std::this_thread::sleep_for(80ms);
    EXPECT_EQ(g_calls.load(), locked_at);
    EXPECT_EQ(psx_sdl_audio_unlock(dev), 0);
    EXPECT_TRUE(wait_for_calls(locked_at + 2));
}

TEST_F(SdlAudioDevice, ClosedOrForeignDeviceRefusesEveryCall)
{
    const PsxAudioRequest want = pull_request();
    const uint32_t dev = psx_sdl_audio_open(&want, nullptr);
    ASSERT_NE(dev, 0u);
    // While dev is open, a handle that differs from it must be refused too.
    EXPECT_EQ(psx_sdl_audio_lock(dev + 1), -1);
    EXPECT_EQ(psx_sdl_audio_set_paused(dev + 1, 0), -1);
    psx_sdl_audio_close(dev);
    EXPECT_EQ(psx_sdl_audio_current(), 0u);
    const uint8_t bytes[16] = {};
    EXPECT_EQ(psx_sdl_audio_resume(dev), -1);
    EXPECT_EQ(psx_sdl_audio_set_paused(dev, 1), -1);
    EXPECT_EQ(psx_sdl_audio_lock(dev), -1);
    EXPECT_EQ(psx_sdl_audio_unlock(dev), -1);
    EXPECT_EQ(psx_sdl_audio_clear(dev), -1);
    EXPECT_EQ(psx_sdl_audio_queue(dev, bytes, sizeof bytes), -1);
    // The size query reports 0 for a closed device, not -1 like the calls above.
    EXPECT_EQ(psx_sdl_audio_queued_size(dev), 0);
    psx_sdl_audio_close(dev);  // harmless twice

    // Closing forgot the callback: a new device opens cleanly.
    EXPECT_NE(psx_sdl_audio_open(&want, nullptr), 0u);
}

TEST_F(SdlAudioDevice, PushDeviceQueuesAndClears)
{
    PsxAudioRequest want = pull_request();
    // Push mode needs both the callback and the pull flag cleared. The device is never resumed, so
    // the queued bytes stay countable.
    want.callback = nullptr;
    want.pull = 0;
    const uint32_t dev = psx_sdl_audio_open(&want, nullptr);
    ASSERT_NE(dev, 0u);
    std::vector<uint8_t> data(4096, 0x11);
    EXPECT_EQ(psx_sdl_audio_queue(dev, data.data(), uint32_t(data.size())), 0);
    // The size check that follows also proves this refused call added nothing to the 4096 bytes.
    EXPECT_EQ(psx_sdl_audio_queue(dev, nullptr, 16), -1);
    EXPECT_EQ(psx_sdl_audio_queued_size(dev), 4096) << "paused: nothing is consumed";
    EXPECT_EQ(psx_sdl_audio_clear(dev), 0);
    EXPECT_EQ(psx_sdl_audio_queued_size(dev), 0);
}

TEST_F(SdlAudioDevice, UnknownDriverFailsToOpen)
{
    // A failed open must leave no current device, and must not prevent a later open in the same
    // process once the driver name is valid again.
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    const PsxAudioRequest want = pull_request();
    EXPECT_EQ(psx_sdl_audio_open(&want, nullptr), 0u);
    EXPECT_EQ(psx_sdl_audio_current(), 0u);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    EXPECT_NE(psx_sdl_audio_open(&want, nullptr), 0u);
}

}  // namespace
