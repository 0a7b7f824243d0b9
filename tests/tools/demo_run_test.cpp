// The demo as a newcomer meets it: scripts/demo.sh without a display draws headless and names the
// picture it wrote; the demo's sound chip plays, asked through the runner's debug server; and in a
// window with --audio the runner goes at the console's speed and feeds the host's audio device.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>

#include "../temp_dir.h"
#include "debug_client.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace {

using velmora::test::debug_reply_number;

// Runs the command with the shell; its standard output, and its exit status in status.
std::string run_output(const std::string& command, int& status)
{
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) {
        status = -1;
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    const int raw = ::pclose(p);
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return out;
}

TEST(DemoRun, WithoutADisplayDrawsHeadlessAndNamesAPictureOfManyColours)
{
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    const std::string png = (dir.path / "demo.png").string();
    int status = 0;
    const std::string out = run_output("env -u DISPLAY -u WAYLAND_DISPLAY VELMORA_BUILD_DIR='" VELMORA_BUILD_DIR
                                       "' bash '" DEMO_SCRIPT "' '" + png + "' 2>&1",
                                       status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_NE(out.find("is in " + png), std::string::npos) << out;

    int w = 0, h = 0, n = 0;
    stbi_uc* pic = stbi_load(png.c_str(), &w, &h, &n, 3);
    ASSERT_NE(pic, nullptr) << stbi_failure_reason();
    ASSERT_EQ(w, 1024);
    ASSERT_EQ(h, 512);
    // Both 320x240 frame buffers: a shaded backdrop, a Gouraud disc and the lit cube's faces give
    // hundreds of colours; a blank or flat-filled picture has one or two.
    std::set<uint32_t> colours[2];
    for (int b = 0; b < 2; ++b)
        for (int y = b * 240; y < b * 240 + 240; ++y)
            for (int x = 0; x < 320; ++x) {
                const stbi_uc* p = pic + (size_t(y) * size_t(w) + size_t(x)) * 3;
                colours[b].insert(uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]);
            }
    stbi_image_free(pic);
    EXPECT_GE(colours[0].size(), 100u);
    EXPECT_GE(colours[1].size(), 100u);
}

TEST(DemoRun, SoundChipPlaysTheTuneAudibly)
{
    velmora::test::DebugRunner runner;
    ASSERT_TRUE(runner.start({PSX_CORE_RUN, "--exe", DEMO_EXE, "--debug-port", "auto"}));
    // The tune keys voice 0 on again every 15 frames: a few notes in, the mixer has made sound.
    std::string status;
    for (int i = 0; i < 600; ++i) {
        status = runner.ask("{\"cmd\":\"spu_status\",\"id\":1}");
        if (debug_reply_number(status, "key_on_count") >= 4)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_GE(debug_reply_number(status, "key_on_count"), 4) << status;
    EXPECT_EQ(velmora::test::debug_reply_text(status, "active_mask"), "0x000001") << status;
    const long long rendered = debug_reply_number(status, "render_frames");
    const long long nonzero = debug_reply_number(status, "nonzero_frames");
    EXPECT_GT(rendered, 0) << status;
    EXPECT_GT(nonzero, rendered / 2) << status;
    EXPECT_GT(debug_reply_number(status, "peak"), 4000) << status;
}

TEST(DemoRun, InAWindowWithAudioGoesAtTheConsolesSpeedAndFeedsTheHostDevice)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window needs a display";
    velmora::test::DebugRunner runner;
    ASSERT_TRUE(runner.start({PSX_CORE_RUN, "--exe", DEMO_EXE, "--renderer", "software", "--window", "320x240",
                              "--audio", "--debug-port", "auto"}));
    const auto vblanks = [&runner] {
        return debug_reply_number(runner.ask("{\"cmd\":\"vblank_rate\",\"id\":1}"), "cycle_paced_raise");
    };
    const long long first = vblanks();
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const long long last = vblanks();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_GE(first, 0);
    // Unpaced the interpreter runs the demo at hundreds of frames a second; paced, never faster than
    // the console's 60 (a loaded machine may fall behind).
    EXPECT_GT(last, first);
    EXPECT_LE(double(last - first), 60.0 * (seconds + 0.1) * 1.1) << "frames in " << seconds << " s";

    // The device takes the tune: frames above the silence threshold reach the host tap.
    std::string audio;
    long long audible = -1;
    for (int i = 0; i < 600 && audible <= 0; ++i) {
        if (i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        audio = runner.ask("{\"cmd\":\"audio_stats\",\"id\":2}");
        const size_t host = audio.find("{\"name\":\"host\"");
        audible = host == std::string::npos ? -1 : debug_reply_number(audio.substr(host), "audible");
    }
    EXPECT_GT(audible, 0) << audio;
    EXPECT_NE(audio.find("\"out\":{\"active\":1,"), std::string::npos) << audio;
}

TEST(DemoRun, AudioWithoutAWindowIsRefused)
{
    int status = 0;
    const std::string out =
        run_output(std::string(PSX_CORE_RUN) + " --exe '" DEMO_EXE "' --frames 1 --audio 2>&1", status);
    EXPECT_EQ(status, 2) << out;
    EXPECT_NE(out.find("usage:"), std::string::npos) << out;
}

}  // namespace
