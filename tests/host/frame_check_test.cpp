// End to end: the program runs a BIOS image, a frame hook takes the CRC of the displayed area and
// ends the run with the return-to-lobby request (exit 0). Headless, and in a software window on a
// real display, where a screenshot of the window is decoded and the image's colour bars are found
// at their places.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "config/user_settings.h"
#include "disc_fixture.h"
#include "gl_window.h"
#include "host_fixtures.h"
#include "x11_close.h"
#include "xa_encoder.h"

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#include <stb/stb_image.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace host_fixtures;

// Reset code: enable a 320x240 display and fill four 80-pixel bars (red, green, blue, white), then
// spin while vblanks call the host frame.
std::vector<uint8_t> colour_bar_bios()
{
    std::vector<uint32_t> code{0x3C081F80u};  // lui t0, 0x1F80 (I/O base; GP0 at +0x1810, GP1 at +0x1814)
    auto put = [&](uint32_t value, uint16_t port) {
        code.push_back(0x3C090000u | (value >> 16));     // lui t1, hi
        code.push_back(0x35290000u | (value & 0xFFFF));  // ori t1, t1, lo
        code.push_back(0xAD090000u | port);              // sw t1, port(t0)
    };
    for (uint32_t gp1 : {0x00000000u, 0x05000000u, 0x06C60260u, 0x07040010u, 0x08000001u, 0x03000000u})
        put(gp1, 0x1814);
    const uint32_t colours[4] = {0x0000FFu, 0x00FF00u, 0xFF0000u, 0xFFFFFFu};
    for (uint32_t i = 0; i < 4; ++i) {
        put(0x02000000u | colours[i], 0x1810);
        put(i * 80, 0x1810);                 // y 0, x
        put((240u << 16) | 80u, 0x1810);     // height 240, width 80
    }
    code.push_back(0x1000FFFFu);  // b .
    code.push_back(0);
    std::vector<uint8_t> rom(524288, 0);
    std::memcpy(rom.data(), code.data(), code.size() * 4);
    return rom;
}

class FrameCheck : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_ = make_temp_root();
        write_bytes(root_ / "bars.bin", colour_bar_bios());
    }
    void TearDown() override { fs::remove_all(root_); }

    RunResult run(const std::vector<std::string>& args, const std::vector<std::string>& extra, bool display,
                  const fs::path& program = FRAME_CHECK_PROGRAM)
    {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string kv = *e;
            if (kv.rfind("PSX_", 0) == 0 || kv.rfind("SDL_", 0) == 0 || kv.rfind("FRAME_CHECK_", 0) == 0 ||
                (display && kv.rfind("LSAN_OPTIONS=", 0) == 0) || (!display && kv.rfind("DISPLAY=", 0) == 0))
                continue;
            env.push_back(kv);
        }
        env.push_back(display ? "SDL_VIDEODRIVER=x11" : "SDL_VIDEODRIVER=dummy");
        if (display)
            env.push_back(std::string("LSAN_OPTIONS=suppressions=") + VELMORA_LSAN_GL_SUPP);
        env.push_back("SDL_AUDIODRIVER=dummy");
        env.push_back("LIBGL_ALWAYS_SOFTWARE=1");
        env.insert(env.end(), extra.begin(), extra.end());
        return run_captured(program, args, std::move(env), root_);
    }

    // Starts the program with exactly the environment env, its output in .out and .err; its pid.
    pid_t spawn(const std::vector<std::string>& args, std::vector<std::string> env)
    {
        std::vector<std::string> argv_text{FRAME_CHECK_PROGRAM};
        argv_text.insert(argv_text.end(), args.begin(), args.end());
        std::vector<char*> argv, envp;
        for (auto& a : argv_text)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, (root_ / ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&fa, 2, (root_ / ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addchdir_np(&fa, root_.c_str());
        pid_t pid = 0;
        if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&fa);
        return pid;
    }

    static std::string check_line(const std::string& out)
    {
        std::smatch m;
        static const std::regex re("frame-check: frame=\\d+ size=(\\S+) crc=(\\S+) left=(\\S+) right=(\\S+)");
        return std::regex_search(out, m, re) ? m[1].str() + " " + m[2].str() + " " + m[3].str() + " " + m[4].str()
                                             : std::string();
    }

    fs::path root_;
};

TEST_F(FrameCheck, HeadlessRunEndsNormallyThroughTheFrameHook)
{
    const RunResult r = run({"--no-launcher", "--headless", "bars.bin"}, {"FRAME_CHECK_AT=20"}, false);
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    const std::string line = check_line(r.out);
    ASSERT_FALSE(line.empty()) << r.out;
    EXPECT_EQ(line.rfind("320x240 ", 0), 0u) << line;
    // The first bar is red, the last white (15-bit colour widened to 8 bits a channel).
    EXPECT_EQ(line.substr(line.size() - 17), "fff80000 fff8f8f8") << line;
    EXPECT_NE(r.out.find("frame-check: end frames=23 "), std::string::npos) << r.out;
    // The same picture every run.
    const RunResult again = run({"--no-launcher", "--headless", "bars.bin"}, {"FRAME_CHECK_AT=20"}, false);
    EXPECT_EQ(check_line(again.out), line);
}

// Measures (never judges) input-to-swap of the software presenter in a window with low-latency
// input: the figures go to the test's output.
// A 512 KiB file of noise given as the BIOS runs into a word that is no instruction at once: the
// FATAL line says that the BIOS file is bad, naming it and where its code failed.
TEST_F(FrameCheck, NoiseAsTheBiosIsReportedAsABadBiosFile)
{
    std::vector<uint8_t> noise(512 * 1024);
    uint32_t seed = 0x2545F491u;
    for (uint8_t& b : noise) {
        seed = seed * 1664525u + 1013904223u;
        b = uint8_t(seed >> 24);
    }
    write_bytes(root_ / "noise.bin", noise);
    const RunResult r = run({"--no-launcher", "--headless", "noise.bin"}, {"FRAME_CHECK_AT=100000"}, false);
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("FATAL: the BIOS file " + (root_ / "noise.bin").string() +
                         " is bad (refused instruction 0xDD4D5E5D at 0xBFC00004, primary opcode)\n"),
              std::string::npos)
        << r.err;
}

TEST_F(FrameCheck, SoftwarePresenterRecordsInputToSwapLatency)
{
    ASSERT_TRUE(gl_test_display_up());
    const std::string display = std::string("DISPLAY=") + std::getenv("DISPLAY");
    const RunResult r = run({"--no-launcher", "--renderer", "software", "bars.bin"},
                            {display, "FRAME_CHECK_AT=300", "FRAME_CHECK_LATENCY=1", "PSX_LOW_LATENCY_INPUT=1"}, true);
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, std::regex("frame-check: latency (.*)"))) << r.out;
    const std::string json = m[1].str();
    std::printf("software presenter latency: %s\n", json.c_str());
    EXPECT_NE(json.find("\"backend\":"), std::string::npos);
    std::smatch n;
    ASSERT_TRUE(std::regex_search(json, n, std::regex("\"input_to_swap\":\\{[^}]*\"n\":([0-9]+)"))) << json;
    EXPECT_GT(std::stoi(n[1].str()), 200) << json;
}

TEST_F(FrameCheck, SoftwareWindowScreenshotIsAValidPngOfTheWindow)
{
    ASSERT_TRUE(gl_test_display_up());
    const std::string display = std::string("DISPLAY=") + std::getenv("DISPLAY");
    const fs::path shot = root_ / "bars.png";
    const RunResult headless = run({"--no-launcher", "--headless", "bars.bin"}, {"FRAME_CHECK_AT=1"}, false);
    const RunResult r = run({"--no-launcher", "--renderer", "software", "bars.bin"},
                            {display, "FRAME_CHECK_AT=1", "FRAME_CHECK_SHOT=" + shot.string(), "PSX_AA_MODE=0"},
                            true);
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(check_line(r.out), check_line(headless.out));
    EXPECT_NE(r.out.find("shots=1 shot_ok=1"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("velmora: present cadence: "), std::string::npos) << r.out;
    int w = 0, h = 0, n = 0;
    stbi_uc* px = stbi_load(shot.c_str(), &w, &h, &n, 3);
    ASSERT_NE(px, nullptr) << stbi_failure_reason() << "\n" << r.out << r.err;
    EXPECT_GT(w, 0);
    EXPECT_GT(h, 0);
    // The picture fills the 4:3 area centred in the window; outside it the letterbox is black.
    const int pw = w * 3 > h * 4 ? h * 4 / 3 : w, ph = w * 3 > h * 4 ? h : w * 3 / 4;
    const int x0 = (w - pw) / 2, y0 = (h - ph) / 2;
    auto at = [&](int x, int y) { return px + (size_t(y) * size_t(w) + size_t(x)) * 3; };
    if (x0 > 1) {
        EXPECT_EQ(at(x0 / 2, h / 2)[0], 0);
    }
    // The display's pixels the hook read (source (10,10) and (width-10,10)) sit at their places.
    std::smatch m;
    const std::string line = check_line(r.out);
    ASSERT_TRUE(std::regex_search(line, m, std::regex("(\\d+)x(\\d+) \\S+ ([0-9a-f]{8}) ([0-9a-f]{8})"))) << line;
    const int sw = std::stoi(m[1].str()), sh = std::stoi(m[2].str());
    const uint32_t want[2] = {uint32_t(std::stoul(m[3].str(), nullptr, 16)),
                              uint32_t(std::stoul(m[4].str(), nullptr, 16))};
    const int src_x[2] = {10, sw - 10};
    for (int i = 0; i < 2; ++i) {
        const uint8_t* p = at(x0 + (2 * src_x[i] + 1) * pw / (2 * sw), y0 + 21 * ph / (2 * sh));
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(p[c], (want[i] >> (16 - 8 * c)) & 0xFF, 8) << "sample " << i << " channel " << c;
    }
    stbi_image_free(px);
    // Kept for a person to look at.
    if (const char* keep = std::getenv("FRAME_CHECK_ARTIFACT_DIR"))
        fs::copy_file(shot, fs::path(keep) / "frame_check_bars.png", fs::copy_options::overwrite_existing);
}

TEST_F(FrameCheck, UnwritableScreenshotIsReportedAndTheRunGoesOn)
{
    ASSERT_TRUE(gl_test_display_up());
    const std::string display = std::string("DISPLAY=") + std::getenv("DISPLAY");
    const RunResult r = run({"--no-launcher", "--renderer", "software", "bars.bin"},
                            {display, "FRAME_CHECK_AT=1", "FRAME_CHECK_SHOT=" + (root_ / "no/such/dir/x.png").string()},
                            true);
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("shots=1 shot_ok=0"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(root_ / "no"));
}

// The render thread (and smooth motion with it) starts on the first host frame with OpenGL, and is
// refused with its reasons on the software renderer; either way the run goes on to its end.
TEST_F(FrameCheck, RenderThreadAndSmoothMotionStartOnlyWithOpenGl)
{
    ASSERT_TRUE(gl_test_display_up());
    const std::string display = std::string("DISPLAY=") + std::getenv("DISPLAY");
    const std::string on = "velmora: render thread on (OpenGL, 3 frame(s) in flight)\n";
    const std::string smooth = "velmora: Smooth motion (frame generation) on (render thread, from surplus only)\n";
    const std::string refused = "velmora: render thread requested but not started (needs the OpenGL backend "
                                "without netplay, frame interpolation or a 24-bit display)\n";
    const std::string smooth_off = "velmora: Smooth motion (frame generation) needs the render thread; off\n";
    struct Case {
        const char* name;
        const char* renderer;
        std::vector<std::string> env;
        std::vector<std::string> seen, unseen;
    } cases[] = {
        {"opengl with smooth motion", "opengl", {"PSX_RENDER_THREAD=1", "PSX_RENDER_THREAD_FRAMES=3", "PSX_FRAME_GEN=1"},
         {on, smooth}, {refused, smooth_off}},
        {"opengl without it", "opengl", {"PSX_RENDER_THREAD=1", "PSX_RENDER_THREAD_FRAMES=3"}, {on},
         {smooth, refused}},
        {"software refuses both", "software", {"PSX_RENDER_THREAD=1", "PSX_FRAME_GEN=1"}, {refused, smooth_off},
         {on, smooth}},
        {"not requested", "opengl", {"PSX_FRAME_GEN=1"}, {}, {on, smooth, refused, smooth_off}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> env{display, "FRAME_CHECK_AT=30", "PSX_AA_MODE=0"};
        env.insert(env.end(), c.env.begin(), c.env.end());
        const RunResult r = run({"--no-launcher", "--renderer", c.renderer, "bars.bin"}, env, true);
        ASSERT_EQ(r.code, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("frame-check: end frames="), std::string::npos) << r.out;
        for (const std::string& line : c.seen) {
            const size_t at = r.out.find(line);
            EXPECT_NE(at, std::string::npos) << line << r.out;
            EXPECT_EQ(at, r.out.rfind(line)) << "printed more than once: " << line;
        }
        for (const std::string& line : c.unseen)
            EXPECT_EQ(r.out.find(line), std::string::npos) << line << r.out;
    }
}

// Disc boot: a loader image built from guest C code reads SYSTEM.CNF from the disc through the
// CD-ROM ports, loads the drawing program it names and starts it; the same picture must come
// from a 2048-byte ISO and from its raw BIN/CUE form.
class DiscBootFrameCheck : public FrameCheck {
protected:
    void SetUp() override
    {
        FrameCheck::SetUp();
        fs::copy_file(fs::path(VELMORA_FIXTURE_DIR) / "disc_boot.rom", root_ / "loader.bin");
        const std::string exe = read_file(fs::path(VELMORA_FIXTURE_DIR) / "gpu_scene_hold.exe");
        ASSERT_FALSE(exe.empty());
        ASSERT_TRUE(make_iso(root_ / "scene.iso",
                             {{"SYSTEM.CNF", "BOOT = cdrom:\\SCENE.EXE;1\r\nTCB = 4\r\n"}, {"SCENE.EXE", exe}}));
        const std::string iso = read_file(root_ / "scene.iso");
        ASSERT_EQ(iso.size() % 2048, 0u);
        velmora::test::write_bytes(root_ / "scene.bin", velmora::test::wrap_raw(velmora::test::Bytes(iso.begin(), iso.end())));
        write_file(root_ / "scene.cue", "FILE \"scene.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    }

    RunResult boot(const std::string& disc)
    {
        std::vector<std::string> args{"--no-launcher", "--headless", "loader.bin"};
        if (!disc.empty()) {
            args.push_back("--disc");
            args.push_back(disc);
        }
        return run(args, {"FRAME_CHECK_AT=120"}, false);
    }
};

TEST_F(DiscBootFrameCheck, IsoAndBinCueBootTheSameProgramAndPicture)
{
    const RunResult iso = boot("scene.iso");
    ASSERT_EQ(iso.code, 0) << iso.out << iso.err;
    const std::string line = check_line(iso.out);
    ASSERT_FALSE(line.empty()) << iso.out;
    // The drawing program's 320x240 display, its flat red quad under the left sample.
    EXPECT_EQ(line.rfind("320x240 ", 0), 0u) << line;
    EXPECT_NE(line.find(" fff80000 "), std::string::npos) << line;

    const RunResult cue = boot("scene.cue");
    ASSERT_EQ(cue.code, 0) << cue.out << cue.err;
    EXPECT_EQ(check_line(cue.out), line);
    EXPECT_EQ(check_line(boot("scene.iso").out), line);

    // Without a disc the loader never reaches the program: the reset display stays.
    const RunResult none = boot("");
    ASSERT_EQ(none.code, 0) << none.out << none.err;
    const std::string idle = check_line(none.out);
    EXPECT_FALSE(idle.empty()) << none.out;
    EXPECT_NE(idle, line);
}

TEST_F(DiscBootFrameCheck, SoftwareWindowScreenshotDecodes)
{
    ASSERT_TRUE(gl_test_display_up());
    const std::string display = std::string("DISPLAY=") + std::getenv("DISPLAY");
    const fs::path shot = root_ / "scene.png";
    const std::string headless = check_line(boot("scene.iso").out);
    const RunResult r = run({"--no-launcher", "--renderer", "software", "loader.bin", "--disc", "scene.cue"},
                            {display, "FRAME_CHECK_AT=120", "FRAME_CHECK_SHOT=" + shot.string(), "PSX_AA_MODE=0"},
                            true);
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(check_line(r.out), headless);
    EXPECT_NE(r.out.find("shots=1 shot_ok=1"), std::string::npos) << r.out;
    int w = 0, h = 0, n = 0;
    stbi_uc* px = stbi_load(shot.c_str(), &w, &h, &n, 3);
    ASSERT_NE(px, nullptr) << stbi_failure_reason() << "\n" << r.out << r.err;
    EXPECT_GT(w, 0);
    EXPECT_GT(h, 0);
    // Not a blank frame: some pixel of the picture is lit.
    bool lit = false;
    for (size_t i = 0; i < size_t(w) * size_t(h) * 3 && !lit; ++i)
        lit = px[i] > 32;
    EXPECT_TRUE(lit);
    stbi_image_free(px);
    if (const char* keep = std::getenv("FRAME_CHECK_ARTIFACT_DIR"))
        fs::copy_file(shot, fs::path(keep) / "frame_check_disc_boot.png", fs::copy_options::overwrite_existing);
}

// The first sector and sector count of a file in an ISO image's root folder (0 when absent).
std::pair<uint32_t, uint32_t> iso_root_file_extent(const std::string& iso, const std::string& name)
{
    auto u32 = [&](size_t at) {
        return uint32_t(uint8_t(iso[at])) | uint32_t(uint8_t(iso[at + 1])) << 8 | uint32_t(uint8_t(iso[at + 2])) << 16 |
               uint32_t(uint8_t(iso[at + 3])) << 24;
    };
    const size_t pvd = 16 * 2048;
    if (iso.size() < pvd + 2048)
        return {0, 0};
    const size_t root = size_t(u32(pvd + 156 + 2)) * 2048;
    const size_t root_size = u32(pvd + 156 + 10);
    for (size_t at = root; at + 33 < root + root_size && at + 33 < iso.size();) {
        const size_t len = uint8_t(iso[at]);
        if (len == 0) {  // records never cross a sector: the rest of this one is padding
            at = (at / 2048 + 1) * 2048;
            continue;
        }
        const std::string id = iso.substr(at + 33, uint8_t(iso[at + 32]));
        if (id == name + ";1" || id == name)
            return {u32(at + 2), (u32(at + 10) + 2047) / 2048};
        at += len;
    }
    return {0, 0};
}

// A disc whose music file is interleaved XA audio (Mode 2 Form 2 sectors of eight channels, as
// mastered for streaming) boots its program no later than the same disc with that file as plain
// data: the drive's handling of the audio sectors costs the boot nothing.
TEST_F(DiscBootFrameCheck, XaAudioOnTheDiscDoesNotSlowTheBoot)
{
    const std::string exe = read_file(fs::path(VELMORA_FIXTURE_DIR) / "gpu_scene_hold.exe");
    constexpr uint32_t kMusicSectors = 3000;
    ASSERT_TRUE(make_iso(root_ / "music.iso", {{"SYSTEM.CNF", "BOOT = cdrom:\\SCENE.EXE;1\r\nTCB = 4\r\n"},
                                               {"AMUSIC.XA", std::string(size_t(kMusicSectors) * 2048, '\0')},
                                               {"SCENE.EXE", exe}}));
    const std::string iso = read_file(root_ / "music.iso");
    const auto [music_lba, music_count] = iso_root_file_extent(iso, "AMUSIC.XA");
    ASSERT_EQ(music_count, kMusicSectors);
    ASSERT_NE(iso_root_file_extent(iso, "SCENE.EXE").first, 0u);

    using velmora::test::Bytes;
    const Bytes plain = velmora::test::wrap_raw(Bytes(iso.begin(), iso.end()));
    velmora::test::write_bytes(root_ / "plain.bin", plain);
    Bytes xa = plain;
    // One encoded sound block serves every sector (encoding each would take seconds).
    velmora::test::XaChannel left, right;
    const Bytes encoded = velmora::test::xa_encode_sector(0, 1, 0, 0x64, 0x01,
                                                          velmora::test::test_tone(2 * 2016, 90, 6000, 0), left,
                                                          right, nullptr);
    const Bytes sound(encoded.begin() + 24, encoded.end());
    for (uint32_t i = 0; i < music_count; ++i) {
        const uint32_t lba = music_lba + i;
        const bool last = i + 8 >= music_count;  // each channel's final sector ends its stream
        const uint8_t subheader[4] = {1, uint8_t(i % 8), uint8_t(last ? 0xE4 : 0x64), 0x01};
        const Bytes sector = velmora::test::raw_xa_sector(lba, subheader, sound);
        std::copy(sector.begin(), sector.end(), xa.begin() + ptrdiff_t(size_t(lba) * 2352));
    }
    velmora::test::write_bytes(root_ / "xa.bin", xa);
    for (const char* name : {"plain", "xa"})
        write_file(root_ / (std::string(name) + ".cue"),
                   std::string("FILE \"") + name + ".bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");

    auto first_picture_frame = [&](const std::string& cue) -> unsigned long {
        const RunResult r = run({"--no-launcher", "--headless", "loader.bin", "--disc", cue},
                                {"FRAME_CHECK_AT=400", "FRAME_CHECK_WATCH_LEFT=fff80000"}, false);
        EXPECT_EQ(r.code, 0) << r.out << r.err;
        std::smatch m;
        static const std::regex re("frame-check: left=fff80000 first at frame=(\\d+)");
        if (!std::regex_search(r.out, m, re)) {
            ADD_FAILURE() << cue << " never showed the program's picture\n" << r.out << r.err;
            return 0;
        }
        return std::stoul(m[1].str());
    };
    const unsigned long plain_frame = first_picture_frame("plain.cue");
    const unsigned long xa_frame = first_picture_frame("xa.cue");
    ASSERT_GT(plain_frame, 0u);
    ASSERT_GT(xa_frame, 0u);
    EXPECT_LE(2 * xa_frame, 3 * plain_frame) << "plain disc at frame " << plain_frame << ", XA disc at " << xa_frame;
    std::printf("first picture: plain disc frame %lu, XA disc frame %lu\n", plain_frame, xa_frame);
}

// The game window names the game: the disc's name before the program's, unless --window-title
// gives the whole title.
TEST_F(DiscBootFrameCheck, TheWindowTitleNamesTheDiscUnlessOneIsGiven)
{
    ASSERT_TRUE(gl_test_display_up());
    const std::string display = std::string("DISPLAY=") + std::getenv("DISPLAY");
    struct Case {
        std::vector<std::string> extra;
        const char* title;
    } cases[] = {{{}, "scene \u2014 Zorvek 1 Recompiled"}, {{"--window-title", "My Title"}, "My Title"}};
    for (const Case& c : cases) {
        std::vector<std::string> args{"--no-launcher", "--renderer", "software", "loader.bin", "--disc", "scene.cue"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const RunResult r = run(args, {display, "FRAME_CHECK_AT=20"}, true);
        ASSERT_EQ(r.code, 0) << r.out << r.err;
        EXPECT_NE(r.out.find(std::string("frame-check: title=") + c.title + "\n"), std::string::npos) << r.out;
    }
}

// A program's console output through the BIOS (its putchar and puts calls) appears on standard
// error as "tty:" lines, each once.
TEST_F(DiscBootFrameCheck, GuestConsoleOutputAppearsAsTtyLines)
{
    const std::string exe = read_file(fs::path(VELMORA_FIXTURE_DIR) / "tty.exe");
    ASSERT_FALSE(exe.empty());
    ASSERT_TRUE(make_iso(root_ / "tty.iso", {{"SYSTEM.CNF", "BOOT = cdrom:\\TTY.EXE;1\r\n"}, {"TTY.EXE", exe}}));
    const RunResult r =
        run({"--no-launcher", "--headless", "loader.bin", "--disc", "tty.iso"}, {"FRAME_CHECK_AT=60"}, false);
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    const std::string lines = "tty: tty fixture: 42 answers\ntty: through puts\n";
    const size_t at = r.err.find(lines);
    EXPECT_NE(at, std::string::npos) << r.err;
    EXPECT_EQ(at, r.err.rfind("tty: tty fixture")) << r.err;
}

// A program that meets an instruction the console's CPU does not have stops there: a FATAL line
// names the address, the word and why it was refused, and the status says the run failed.
TEST_F(DiscBootFrameCheck, RefusedInstructionStopsTheRunWithAFatalLine)
{
    const std::string exe = read_file(fs::path(VELMORA_FIXTURE_DIR) / "refused.exe");
    const char marker[4] = {'\xA0', '\x10', '\x04', '\x7C'};  // the routine's second word, WSBH v0, a0
    const size_t second = exe.find(std::string(marker, 4));
    ASSERT_NE(second, std::string::npos);
    ASSERT_GE(second, 4u);
    struct Case {
        const char* name;
        uint32_t first, second;
        const char* fatal;
    } cases[] = {
        {"WSBH after an instruction", 0x24020001u, 0x7C0410A0u,
         "FATAL: refused instruction 0x7C0410A0 at 0x80100004 (primary opcode)"},
        {"SEB opening the routine", 0x7C021420u, 0x00000000u,
         "FATAL: refused instruction 0x7C021420 at 0x80100000 (primary opcode)"},
        {"a TLB write", 0x24020001u, 0x42000002u, "FATAL: refused instruction 0x42000002 at 0x80100004 (COP0 op)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string patched = exe;
        for (int i = 0; i < 4; ++i) {
            patched[second - 4 + size_t(i)] = char(c.first >> (8 * i));
            patched[second + size_t(i)] = char(c.second >> (8 * i));
        }
        ASSERT_TRUE(make_iso(root_ / "refused.iso",
                             {{"SYSTEM.CNF", "BOOT = cdrom:\\REFUSED.EXE;1\r\n"}, {"REFUSED.EXE", patched}}));
        const RunResult r = run({"--no-launcher", "--headless", "loader.bin", "--disc", "refused.iso"},
                                {"FRAME_CHECK_AT=100000"}, false);
        EXPECT_EQ(r.code, 1) << r.out << r.err;
        EXPECT_NE(r.err.find(std::string(c.fatal) + "\n"), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("execution completed"), std::string::npos) << r.out;
    }
}

// A guest that streams XA audio and then takes the data sector after the stream with a DMA request
// larger than the drive's 2048-byte sectors, round after round; each round reddens the screen. The
// sectors after that one are audio of another channel, which the filter drops: no further data
// sector reaches the transfer for seconds.
TEST_F(DiscBootFrameCheck, XaStreamThenOversizedSectorDmaKeepsLooping)
{
    ASSERT_TRUE(gl_test_display_up());
    const std::string display = std::string("DISPLAY=") + std::getenv("DISPLAY");
    const std::string exe = read_file(fs::path(VELMORA_FIXTURE_DIR) / "cd_xa_tail.exe");
    ASSERT_FALSE(exe.empty());
    ASSERT_TRUE(make_iso(root_ / "tail.iso", {{"SYSTEM.CNF", "BOOT = cdrom:\\TAIL.EXE;1\r\n"}, {"TAIL.EXE", exe}}));
    std::string iso = read_file(root_ / "tail.iso");
    constexpr uint32_t kStreamLba = 300;  // where the guest starts its stream
    ASSERT_LE(iso.size(), size_t(kStreamLba) * 2048);
    iso.resize(size_t(kStreamLba) * 2048);
    using velmora::test::Bytes;
    Bytes disc = velmora::test::wrap_raw(Bytes(iso.begin(), iso.end()));
    velmora::test::XaChannel l, r;
    uint32_t lba = kStreamLba;
    for (int s = 0; s < 3; ++s) {
        const Bytes sector = velmora::test::xa_encode_sector(lba++, 1, 2, s == 2 ? 0xE4 : 0x64, 0x01,
                                                             std::vector<int16_t>(2 * 2016, 1000), l, r, nullptr);
        disc.insert(disc.end(), sector.begin(), sector.end());
    }
    const Bytes user(2048, 0x5A);
    const Bytes data = velmora::test::raw_sector(lba++, user.data());
    disc.insert(disc.end(), data.begin(), data.end());
    const uint8_t other_channel[4] = {1, 3, 0x64, 0x01};
    for (int s = 0; s < 1500; ++s) {
        const Bytes sector = velmora::test::raw_xa_sector(lba++, other_channel, {});
        disc.insert(disc.end(), sector.begin(), sector.end());
    }
    velmora::test::write_bytes(root_ / "tail.bin", disc);
    write_file(root_ / "tail.cue", "FILE \"tail.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");

    const RunResult run_result =
        run({"--no-launcher", "--renderer", "software", "loader.bin", "--disc", "tail.cue"},
            {display, "FRAME_CHECK_AT=240", "PSX_AA_MODE=0"}, true);
    ASSERT_EQ(run_result.code, 0) << run_result.out << run_result.err;
    const std::string line = check_line(run_result.out);
    ASSERT_FALSE(line.empty()) << run_result.out << run_result.err;
    // Red grows by 8 a round: at least three rounds are done by then.
    const unsigned long left = std::stoul(line.substr(line.size() - 17, 8), nullptr, 16);
    EXPECT_GE((left >> 16) & 0xFF, 24u) << line;
}

// SIGTERM ends a running session with the status shells give a process ended by that signal, so
// scripts can tell it from a normal end.
TEST_F(FrameCheck, TerminationSignalEndsWithTheConventionalStatus)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string kv = *e;
        if (kv.rfind("PSX_", 0) != 0 && kv.rfind("SDL_", 0) != 0 && kv.rfind("FRAME_CHECK_", 0) != 0 &&
            kv.rfind("DISPLAY=", 0) != 0)
            env.push_back(kv);
    }
    env.push_back("SDL_VIDEODRIVER=dummy");
    env.push_back("SDL_AUDIODRIVER=dummy");
    env.push_back("FRAME_CHECK_AT=100000000");
    const pid_t pid = spawn({"--no-launcher", "--headless", "bars.bin"}, env);
    ASSERT_GT(pid, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (read_file(root_ / ".out").find("executing from") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline && waitpid(pid, nullptr, WNOHANG) == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM) << read_file(root_ / ".out") << read_file(root_ / ".err");
}

// The window's width comes from settings.toml's [video] window_width (the height follows the 4:3
// picture); without it the window takes its size from the display.
TEST_F(FrameCheck, SettingsWindowWidthSizesTheWindow)
{
    ASSERT_TRUE(gl_test_display_up());
    const std::string display = std::string("DISPLAY=") + std::getenv("DISPLAY");
    fs::copy_file(FRAME_CHECK_PROGRAM, root_ / "fc");
    for (const auto& [settings, want] : {std::pair{"[video]\nwindow_width = 800\n", "800x600"},
                                         std::pair{"[video]\nwindow_width = 1024\n", "1024x768"}}) {
        SCOPED_TRACE(want);
        write_file(root_ / "settings.toml", settings);
        // The copy beside its own settings.toml.
        const RunResult r = run({"--no-launcher", "--renderer", "software", "bars.bin"},
                                {display, "FRAME_CHECK_AT=5"}, true, root_ / "fc");
        ASSERT_EQ(r.code, 0) << r.out << r.err;
        EXPECT_NE(r.out.find(std::string("frame-check: window=") + want + "\n"), std::string::npos) << r.out;
    }
}

// The launcher answering "play": what it hands back is read into the host, saved and used by the
// session it starts.
TEST_F(FrameCheck, LauncherPlayStartsTheSessionWithTheReadBackSettings)
{
    ASSERT_TRUE(gl_test_display_up());
    const std::string display = std::string("DISPLAY=") + std::getenv("DISPLAY");
    fs::copy_file(FRAME_CHECK_PROGRAM, root_ / "fc");
    write_file(root_ / "settings.toml", "[video]\nwindow_width = 960\n[controller]\np1_deadzone = 3277\n");
    const RunResult r = run({"--launcher", "--renderer", "software", "bars.bin"},
                            {display, "FRAME_CHECK_AT=5", "LNG_SCRIPT=play"}, true, root_ / "fc");
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("frame-check: window=960x720\n"), std::string::npos) << r.out;
    EXPECT_FALSE(check_line(r.out).empty()) << r.out;
    const VelmoraV4::UserSettings saved = VelmoraV4::load_user_settings(root_ / "settings.toml");
    ASSERT_FALSE(saved.syntax_error);
    // The dead zone went to the launcher as 10 % and came back from it.
    EXPECT_EQ(saved.pad_deadzone[0], 3276);
    EXPECT_EQ(saved.window_width, 960);
    EXPECT_EQ(saved.bios_path, "bars.bin");
    EXPECT_EQ(read_file(root_ / "bios.cfg"), "bars.bin\n");
}

// A guest whose time stops for good (it runs on, but no vblank comes): the program says so on
// standard error, and closing the window still ends it normally.
TEST_F(FrameCheck, WindowClosesWhileTheGuestNeverReachesAVblank)
{
    ASSERT_TRUE(gl_test_display_up());
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string kv = *e;
        if (kv.rfind("PSX_", 0) != 0 && kv.rfind("SDL_", 0) != 0 && kv.rfind("FRAME_CHECK_", 0) != 0 &&
            kv.rfind("LSAN_OPTIONS=", 0) != 0)
            env.push_back(kv);
    }
    for (const char* kv : {"SDL_VIDEODRIVER=x11", "SDL_AUDIODRIVER=dummy", "LIBGL_ALWAYS_SOFTWARE=1",
                           "FRAME_CHECK_AT=100000", "FRAME_CHECK_STALL_AT=30"})
        env.push_back(kv);
    env.push_back(std::string("LSAN_OPTIONS=suppressions=") + VELMORA_LSAN_GL_SUPP);
    const pid_t pid = spawn({"--no-launcher", "--renderer", "software", "bars.bin"}, env);
    ASSERT_GT(pid, 0);
    const fs::path out = root_ / ".out", err = root_ / ".err";

    const std::string notice = "velmora: the game stopped responding";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    int status = 0;
    bool ended = false, asked = false;
    while (!ended && std::chrono::steady_clock::now() < deadline) {
        ended = waitpid(pid, &status, WNOHANG) == pid;
        if (!ended && !asked && read_file(err).find(notice) != std::string::npos)
            asked = close_windows_of(pid) > 0;
        if (!ended)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!ended) {
        ::kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    const std::string o = read_file(out), e = read_file(err);
    ASSERT_TRUE(ended) << "still running after the close request\n" << o << e;
    EXPECT_TRUE(asked) << o << e;
    ASSERT_TRUE(WIFEXITED(status)) << o << e;
    EXPECT_EQ(WEXITSTATUS(status), 0) << o << e;
    EXPECT_NE(o.find("frame-check: stalling at frame 30"), std::string::npos) << o;
    EXPECT_NE(e.find("velmora: window closed while the game was not responding"), std::string::npos) << e;
    EXPECT_EQ(o.find("frame-check: frame="), std::string::npos) << "no frame after the stall";
}

}  // namespace
