// End to end: an SPU voice through the pump, the resampling ring and a real SDL device (the disk
// driver, writing what it plays to a file), paced like the host frame: one vblank of guest time
// per 1/60 s of wall time.
#include "../temp_dir.h"
#include "audio_fixture.h"
#include "psx/sdl_audio_device.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace velmora::test {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kVblankCycles = 564480;  // NTSC frame: 735 SPU frames
constexpr int kDeviceRate = 48000;

// The SPU's own output for the voice: the reference level.
double reference_rms()
{
    reset_machine_audio();
    start_sine_voice();
    psx_cycle_count += 22050ull * SPU_CYCLES_PER_FRAME;
    spu_catch_up();
    std::vector<int16_t> out(2 * size_t(spu_output_available()));
    spu_output_pop(out.data(), uint32_t(out.size() / 2));
    const size_t frames = out.size() / 2;
    EXPECT_NEAR(freq_left(out, 4410, frames - 4410, 44100.0), kSineHz, kSineHz * 1e-4);
    return rms_left(out, 4410, frames - 4410);
}

TEST(AudioDisk, SpuVoiceReachesTheFileAtTheRightLevelAndPitch)
{
    const double ref_rms = reference_rms();
    ASSERT_GT(ref_rms, 10000.0);

    TempDir dir;
    const fs::path file = dir.path / "out.raw";
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
    reset_machine_audio();
    ASSERT_EQ(sdl_audio_open(kDeviceRate, 100), 1);
    start_sine_voice();

    using clock = std::chrono::steady_clock;
    const auto t0 = clock::now();
    const int kVblanks = 90;  // 1.5 s
    for (int v = 1; v <= kVblanks; ++v) {
        psx_cycle_count += kVblankCycles;
        spu_catch_up();
        sdl_audio_pump(0);
        std::this_thread::sleep_until(t0 + std::chrono::microseconds(int64_t(v) * 1000000 / 60));
    }
    const double elapsed = std::chrono::duration<double>(clock::now() - t0).count();
    double fill = 0, target = 0, adjust = 0;
    uint64_t under = 0, over = 0;
    ASSERT_EQ(psx_audio_out_stats(&fill, &target, &under, &over, &adjust, nullptr, nullptr), 1);
    sdl_audio_close();

    EXPECT_LE(std::fabs(adjust), 0.005);

    std::ifstream in(file, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<int16_t> st(bytes.size() / 2);
    std::memcpy(st.data(), bytes.data(), st.size() * 2);
    const size_t frames = st.size() / 2;
    ASSERT_GT(frames, size_t(kDeviceRate));

    // Silence until the ring first holds its 100 ms target, then the voice.
    size_t first = 0;
    while (first < frames && st[2 * first] == 0 && st[2 * first + 1] == 0)
        ++first;
    ASSERT_LT(first, frames);
    const size_t from = first + kDeviceRate / 10, n = size_t(kDeviceRate) * 7 / 10;
    ASSERT_LE(from + n, frames);
    // Under ThreadSanitizer the device thread's filter runs slower than real time, and a slow build
    // may not render the SPU in real time: the ring then starves or overflows by design, and only the
    // flow itself (and the sanitizer's verdict on it) is checked.
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "level and pitch are not measured under ThreadSanitizer";
#endif
    if (elapsed > kVblanks / 60.0 * 1.1)
        GTEST_SKIP() << "the producer ran at " << kVblanks / 60.0 / elapsed << "x real time";
    EXPECT_EQ(under, 0u) << "starved before the producer stopped";
    EXPECT_EQ(over, 0u);

    const double rms = rms_left(st, from, n);
    EXPECT_NEAR(rms, ref_rms, ref_rms * 0.03);
    EXPECT_NEAR(rms_left(std::vector<int16_t>(st.begin() + 1, st.end()), from, n), ref_rms, ref_rms * 0.03)
        << "right channel";
    // The servo may trim the pitch by up to 0.5 %.
    EXPECT_NEAR(freq_left(st, from, n, kDeviceRate), kSineHz, kSineHz * 0.006);
}

}  // namespace
}  // namespace velmora::test
