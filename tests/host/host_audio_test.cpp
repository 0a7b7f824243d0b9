// The host frame's audio step: a movie skip fades the output to silence, keeps it silent for eight
// frames and fades back in, heard through SDL's disk driver; the SPU keeps guest time meanwhile.
#include "../temp_dir.h"
#include "audio_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "host/host_audio.h"
#include "host/host_state.h"

namespace velmora::test {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kVblankCycles = 564480;  // NTSC frame: 735 SPU frames
constexpr int kRate = 44100;                // device rate: the fade's 1764 frames are 40 ms
constexpr size_t kFade = SDL_AUDIO_FADE_FRAMES;
constexpr size_t kFadeOut = 735;  // the skip pops what one frame made (at most kFade)

double reference_rms()
{
    reset_machine_audio();
    start_sine_voice();
    psx_cycle_count += 22050ull * SPU_CYCLES_PER_FRAME;
    spu_catch_up();
    std::vector<int16_t> out(2 * size_t(spu_output_available()));
    spu_output_pop(out.data(), uint32_t(out.size() / 2));
    return rms_left(out, 4410, out.size() / 2 - 4410);
}

bool quiet(const std::vector<int16_t>& st, size_t from, size_t n)
{
    for (size_t i = from; i < from + n; ++i)
        if (std::abs(st[2 * i]) > 64)
            return false;
    return true;
}

TEST(HostAudio, MovieSkipFadesOutKeepsEightSilentFramesAndFadesIn)
{
    const double ref = reference_rms();
    ASSERT_GT(ref, 10000.0);

    TempDir dir;
    const fs::path file = dir.path / "out.raw";
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
    reset_machine_audio();
    sdl_audio_update_reset();
    g_turbo_audio_sink_enabled = 0;
    ASSERT_EQ(sdl_audio_open(kRate, 100), 1);
    start_sine_voice();

    // 40 frames of sound, the skip, its 8 silent frames, then 40 frames of sound again. The silent
    // frames take 50 ms of wall time each, so the device plays out whatever the ring held and the
    // hangover is heard as silence however full the ring was.
    using clock = std::chrono::steady_clock;
    auto deadline = clock::now();
    constexpr int kSkipFrame = 40, kFrames = 90;
    for (int v = 1; v <= kFrames; ++v) {
        const bool hangover = v > kSkipFrame && v <= kSkipFrame + kAudioSkipHangoverFrames;
        psx_cycle_count += kVblankCycles;
        sdl_audio_update(0, v == kSkipFrame ? 1 : 0);
        if (hangover) {
            EXPECT_EQ(s_audio_gate, AUDIO_GATE_OFF) << "frame " << v;
        }
        if (v == kSkipFrame + kAudioSkipHangoverFrames + 1) {
            EXPECT_EQ(s_audio_gate, AUDIO_GATE_NORMAL);
            EXPECT_LT(sdl_audio_fadein_left, int(kFade)) << "the fade-in started on this frame's output";
        }
        if (hangover) {
            // From now, not from the schedule: a run that fell behind still waits here.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            deadline = clock::now();
        } else {
            deadline += std::chrono::microseconds(1000000 / 60);
            std::this_thread::sleep_until(deadline);
        }
    }
    sdl_audio_close();

    std::ifstream in(file, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> st(bytes.size() / 2);
    std::memcpy(st.data(), bytes.data(), st.size() * 2);
    const size_t frames = st.size() / 2;
    ASSERT_GT(frames, size_t(kRate));

    // The sound before the skip, then the gap: the first stretch of 10 ms without sound after it.
    size_t loud = 0;
    while (loud < frames && std::abs(st[2 * loud]) < 4000)
        ++loud;
    const size_t win = kRate / 100;
    size_t gap = loud + kRate / 4;
    while (gap + win < frames && !quiet(st, gap, win))
        ++gap;
    ASSERT_LT(gap + win, frames) << "no silence after the skip";
    size_t back = gap + win;
    while (back < frames && std::abs(st[2 * back]) <= 64)
        ++back;
    ASSERT_LT(back, frames) << "no sound after the silence";

    // Full level before the fade; the fade falls quarter by quarter to near silence.
    EXPECT_GT(rms_left(st, gap - kFadeOut - kRate / 10, kRate / 20), ref * 0.9);
    EXPECT_LT(rms_left(st, gap - kFadeOut - kRate / 10, kRate / 20), ref * 1.05);
    double q[4];
    for (int k = 0; k < 4; ++k)
        q[k] = rms_left(st, gap - kFadeOut + k * kFadeOut / 4, kFadeOut / 4);
    EXPECT_GT(q[0], ref * 0.7);
    EXPECT_LT(q[0], ref * 1.02);
    EXPECT_GT(q[0], q[1]);
    EXPECT_GT(q[1], q[2]);
    EXPECT_GT(q[2], q[3]);
    EXPECT_LT(q[3], ref * 0.3);

    // The eight hangover frames wrote nothing: once the ring had played out, silence until the
    // frame after them.
    const double silent_ms = double(back - gap) * 1000.0 / kRate;
    EXPECT_GE(silent_ms, 150.0);
    EXPECT_LE(silent_ms, 8 * 50.0 + 150.0);

    // Back in with a fade: quarters rise, then the full level returns. A device that ran dry while
    // the ring refilled (a loaded machine) put silent frames between the faded ones: they are left
    // out, so the quarters are those of the fade as it was made.
    std::vector<int16_t> made;
    for (size_t i = back; i < frames && made.size() < 2 * kFade; ++i)
        if (st[2 * i] != 0 || st[2 * i + 1] != 0)
            made.insert(made.end(), {st[2 * i], st[2 * i + 1]});
    ASSERT_EQ(made.size(), 2 * kFade) << "the fade-in was cut short";
    for (int k = 0; k < 4; ++k)
        q[k] = rms_left(made, k * kFade / 4, kFade / 4);
    EXPECT_LT(q[0], ref * 0.35);
    EXPECT_LT(q[0], q[1]);
    EXPECT_LT(q[1], q[2]);
    EXPECT_LT(q[2], q[3]);
    // (A ring restarting from empty may starve for a moment, so this level is only a floor.)
    EXPECT_GT(rms_left(st, back + 2 * kFade, kRate / 10), ref * 0.8);
    EXPECT_LT(rms_left(st, back + 2 * kFade, kRate / 10), ref * 1.05);
}

// A guest that waits for the SPU's interrupt is not delayed by a movie skip: the SPU catches up to
// guest time every frame even while nothing is heard.
TEST(HostAudio, SpuKeepsGuestTimeWhileMuted)
{
    reset_machine_audio();
    sdl_audio_update_reset();
    ASSERT_EQ(sdl_audio_device, 0u);
    start_sine_voice();
    psx_cycle_count += kVblankCycles;
    sdl_audio_update(0, 1);
    ASSERT_EQ(s_audio_gate, AUDIO_GATE_OFF);

    // Interrupt when the voice next reads its first block.
    spu_w(0x1A4, 0x1000 / 8);
    spu_w(0x1AA, 0x8040);
    EXPECT_EQ(spu_read(0x1F801DAE) & 0x40, 0u);
    psx_cycle_count += kVblankCycles;
    sdl_audio_update(0, 0);  // a hangover frame
    EXPECT_EQ(s_audio_gate, AUDIO_GATE_OFF);
    EXPECT_EQ(spu_read(0x1F801DAE) & 0x40, 0x40u) << "the SPU ran up to guest time";

    // Another skip while muted only extends the silence, and the SPU still keeps time.
    spu_w(0x1AA, 0x8000);
    spu_w(0x1AA, 0x8040);
    psx_cycle_count += kVblankCycles;
    sdl_audio_update(0, 1);
    EXPECT_EQ(spu_read(0x1F801DAE) & 0x40, 0x40u);
    for (int f = 0; f < kAudioSkipHangoverFrames; ++f) {
        psx_cycle_count += kVblankCycles;
        sdl_audio_update(0, 0);
        EXPECT_EQ(s_audio_gate, AUDIO_GATE_OFF) << f;
    }
    psx_cycle_count += kVblankCycles;
    sdl_audio_update(0, 0);
    EXPECT_EQ(s_audio_gate, AUDIO_GATE_NORMAL);
    EXPECT_EQ(sdl_audio_fadein_left, int(kFade)) << "no device took the fade-in";
}

TEST(HostAudio, AcceleratedLoadsSinkTheOutputAndFadeInAfter)
{
    reset_machine_audio();
    sdl_audio_update_reset();
    start_sine_voice();
    g_turbo_audio_sink_enabled = 1;
    for (int f = 0; f < 3; ++f) {
        psx_cycle_count += kVblankCycles;
        sdl_audio_update(1, 0);
        EXPECT_EQ(s_audio_gate, AUDIO_GATE_SINK);
        EXPECT_EQ(g_turbo_audio_sink_active, 1);
    }
    EXPECT_GT(g_turbo_audio_sink_frames, 3 * 700u);
    psx_cycle_count += kVblankCycles;
    sdl_audio_update(0, 0);
    EXPECT_EQ(s_audio_gate, AUDIO_GATE_NORMAL);
    EXPECT_EQ(g_turbo_audio_sink_active, 0);
    EXPECT_EQ(sdl_audio_fadein_left, int(kFade));
    EXPECT_EQ(g_audio_unmute_resync, 1);

    // Without the sink switched on, accelerated frames are heard.
    g_turbo_audio_sink_enabled = 0;
    sdl_audio_update(1, 0);
    EXPECT_EQ(s_audio_gate, AUDIO_GATE_NORMAL);
}

}  // namespace
}  // namespace velmora::test
