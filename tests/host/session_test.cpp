// Session set-up and its end, run through the built program (headless and on a real X display),
// and the session's video arithmetic.
#include "host/session.h"

#include "gl_window.h"
#include "host_fixtures.h"
#include "psx/cdrom.h"
#include "psx/dirty_ram.h"
#include "psx/fntrace.h"
#include "psx/gr_backend.h"
#include "psx/host_shell.h"
#include "psx/launcher_upcalls.h"
#include "psx/memory.h"
#include "psx/mod_api.h"
#include "psx/netplay_config.h"
#include "psx/scheduler.h"
#include "psx/setup_host.h"
#include "host/host_message.h"
#include "host/host_paths.h"
#include "host/host_state.h"
#include "host/mod_present.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>

// Checks sessions from two sides. SessionProcess copies the built program into a fresh folder,
// runs it there with a filtered environment and judges it by exit status, output and the files it
// leaves; the later tests call the session's own functions in this process, the small rules
// through tables and whole runs through run_sessions. The test ROMs end by returning from their
// reset code, so a run that got as far as the guest ends with the guest-stopped line and not with
// success. In-process runs change globals, the program-folder override and the working directory,
// so those tests put the paths back, and cases that need a fresh process run as death-test
// children.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace host_fixtures;

// Each test owns a folder holding the program and a BIOS. The program also runs with that folder
// as its working directory, so bare names such as bios.bin resolve there, and cards, settings and
// the exit trace disappear with it in TearDown.
class SessionProcess : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_ = make_temp_root();
        exe_ = root_ / "velmora";
        fs::copy_file(VELMORA_PROGRAM, exe_);
        fs::permissions(exe_, fs::perms::owner_all);
        write_bytes(root_ / "bios.bin", returning_bios(3));
    }
    void TearDown() override { fs::remove_all(root_); }

    // The program with the test's environment minus the program's own switches, plus extra.
    RunResult run(const std::vector<std::string>& args, const std::vector<std::string>& extra = {},
                  bool display = false)
    {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string kv = *e;
            // Switches set in the caller's shell must not change a result. DISPLAY is kept only
            // for window runs, and an inherited LSAN_OPTIONS is dropped only for them, because
            // such a run adds its own value below and an earlier one would win.
            if (kv.rfind("PSX_", 0) == 0 || (display && kv.rfind("LSAN_OPTIONS=", 0) == 0) || kv.rfind("SDL_", 0) == 0 || kv.rfind("VELMORA_", 0) == 0 ||
                (!display && kv.rfind("DISPLAY=", 0) == 0))
                continue;
            env.push_back(kv);
        }
        // The test's own values come first: the first of two equal names is the one a program sees.
        env.insert(env.end(), extra.begin(), extra.end());
        env.push_back(display ? "SDL_VIDEODRIVER=x11" : "SDL_VIDEODRIVER=dummy");
        // Under LeakSanitizer: the display's uninstrumented libraries keep process-lifetime memory.
        if (display)
            env.push_back(std::string("LSAN_OPTIONS=suppressions=") + VELMORA_LSAN_GL_SUPP);
        // This is a default that a case can beat, since extra was added before it: the refused
        // audio device case passes SDL_AUDIODRIVER=bogus and the program sees that one.
        env.push_back("SDL_AUDIODRIVER=dummy");
        return run_captured(exe_, args, std::move(env), root_);
    }

    fs::path root_, exe_;
};

// The guest's own end: its top-level dispatch returned, which is a failure of the session.
const std::string kGuestStopped = kGuestReturnedLine;

// Each text must appear in order.
void expect_in_order(const std::string& text, const std::vector<std::string>& parts)
{
    size_t at = 0;
    for (const std::string& p : parts) {
        const size_t found = text.find(p, at);
        // The assertion leaves just this function, so the calling test goes on with its other
        // checks after a missing part.
        ASSERT_NE(found, std::string::npos) << "missing (in order): " << p << "\n" << text;
        // The search goes on behind the match, so two equal parts need two separate occurrences in
        // the text.
        at = found + p.size();
    }
}

// The guest returning from its reset code is no normal end: the session says so and fails.
TEST_F(SessionProcess, HeadlessSessionRunsFromTheResetVectorUntilTheGuestStops)
{
    const RunResult r = run({"--headless", "bios.bin"});
    ASSERT_EQ(r.code, 1) << r.out << r.err;
    expect_in_order(r.out, {"velmora runtime: loading BIOS from " + (root_ / "bios.bin").string() + "\n",
                            "velmora: renderer backend requested: software (headless)\n",
                            "velmora: headless frontend enabled\n", "velmora runtime: executing from PC=0xBFC00000\n",
                            "velmora runtime: [slice diag] slice_fired="});
    // Status 1 alone could come from other failures; this line shows that the run ended because
    // the guest returned.
    EXPECT_NE(r.err.find(kGuestStopped), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("execution completed"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("(rematch)"), std::string::npos);
    // Both cards were bound (created formatted) in the folder beside the program.
    for (const char* card : {"card1.mcd", "card2.mcd"}) {
        ASSERT_TRUE(fs::is_regular_file(root_ / card)) << card;
        // 131072 bytes are 128 KiB, the full size of a raw card image, and a formatted card starts
        // with the letters MC.
        EXPECT_EQ(fs::file_size(root_ / card), 131072u);
        EXPECT_EQ(read_file(root_ / card).substr(0, 2), "MC");
    }
    // The exit trace: the guest's last state and a 40-word stack around address 0 (sp is 0).
    const std::string trace = read_file(root_ / "psx_cps_exit_trace.json");
    // With sp 0 the window starts at 0 - 64, which wraps to 0xFFFFFFC0, and ends at 0 + 92 = 0x5C.
    // That is (92 + 64) / 4 + 1 = 40 words, the number counted below. The tail is empty because
    // fntrace_seq is 0.
    expect_in_order(trace, {"{\n  \"final_pc\": \"0x00000000\",\n  \"final_ra\": \"0x00000000\",\n"
                            "  \"final_sp\": \"0x00000000\",\n  \"fntrace_seq\": 0,\n  \"tail\": [\n  ],\n"
                            "  \"stack\": [\n    {\"addr\":\"0xFFFFFFC0\",\"val\":",
                            "{\"addr\":\"0x0000005C\",\"val\":\"0x00000000\"}\n  ]\n}\n"});
    size_t words = 0;
    for (size_t at = trace.find("\"addr\""); at != std::string::npos; at = trace.find("\"addr\"", at + 1))
        ++words;
    EXPECT_EQ(words, 40u);
}

TEST_F(SessionProcess, DiscsAndEarlyEnds)
{
    // The files made here serve the whole table and stay in place between rows, as does whatever
    // an earlier run wrote into the folder.
    ASSERT_TRUE(make_iso(root_ / "good.iso", {{"SYSTEM.CNF", "BOOT = cdrom:\\SLUS_000.01;1\r\n"}}));
    // The track file named here is never created, so the sheet itself is readable and only its
    // reference fails.
    write_file(root_ / "lost.cue", "FILE \"missing.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    write_bytes(root_ / "short.bin", std::vector<uint8_t>(1000, 0));
    // Opening a FIFO for reading waits for a writer, and none ever comes, so a start that tried to
    // read this one would hang instead of reporting it.
    ASSERT_EQ(::mkfifo((root_ / "pipe.iso").c_str(), 0600), 0);
    // The SLES serial is what makes this disc PAL; good.iso carries a SLUS one.
    ASSERT_TRUE(make_iso(root_ / "pal.iso", {{"SYSTEM.CNF", "BOOT = cdrom:\\SLES_000.01;1\r\n"}}));
    // Reset code that jumps into the MDEC data port, where no code is.
    std::vector<uint8_t> stray = returning_bios(4);
    // LUI puts 0x1F80 in the upper half of t0 and ORI adds 0x1820, so the jump goes to 0x1F801820,
    // the address expected in the error line. The NOP fills the jump's delay slot.
    const uint32_t jump[4] = {0x3C081F80, 0x35081820, 0x01000008, 0};  // LUI / ORI t0 / JR t0 / NOP
    // The words are copied in the host's byte order, which has to be little-endian like the
    // guest's.
    std::memcpy(stray.data(), jump, sizeof jump);
    write_bytes(root_ / "stray.bin", stray);
    // Kept in a folder of its own: a game.toml beside the program would be found by every case.
    fs::create_directories(root_ / "g");
    // The 4096 bytes are a 2048-byte EXE header and 0x800 bytes of text, so the guard must cover
    // 0x80010000 to 0x80010800.
    write_bytes(root_ / "g" / "game.exe", std::vector<uint8_t>(4096, 0));
    write_file(root_ / "g" / "game.toml", "[recompiler]\nseeds = \"seeds.json\"\n[game]\nname = \"Test Game\"\n"
                                    "exe = \"game.exe\"\nload_address = \"0x80010000\"\nentry = \"0x80010000\"\n"
                                    "text_size = \"0x800\"\n"
                                    "[runtime]\ndisc_speed = \"2x\"\n");
    // An empty list means that nothing is checked for that stream. out_lacks is searched in
    // standard output, and is how a row shows that the start ended before a certain step, for
    // instance before the BIOS was loaded.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> env;
        int code;
        std::vector<std::string> out_has, err_has, out_lacks;
    } cases[] = {
        {"mounted disc", {"--headless", "--disc", "good.iso", "bios.bin"}, {}, 1,
         {}, {kGuestStopped}, {"Disc Could Not Be Mounted"}},
        // The disc's identity already finds the missing track file, before any mount is tried: the
        // user is told which file is missing, and a --disc that cannot be used stops the start
        // instead of running the BIOS with an empty drive.
        {"a cue sheet whose track file is missing",
         {"--headless", "--disc", "lost.cue", "bios.bin"},
         {},
         1,
         {},
         {"Disc Image Not Found: The cue sheet \"lost.cue\" references files that are not next to it: "
          "\"missing.bin\".",
          "velmora: the disc image given with --disc cannot be used: lost.cue; exiting.\n"},
         {"velmora runtime: loading BIOS", "execution completed"}},
        {"a --disc that is missing", {"--headless", "--disc", "gone.iso", "bios.bin"}, {}, 1, {},
         {"Disc Image Not Found", "velmora: the disc image given with --disc cannot be used: gone.iso; exiting.\n"},
         {"velmora runtime: loading BIOS"}},
        {"a --disc that is a FIFO", {"--headless", "--disc", "pipe.iso", "bios.bin"}, {}, 1, {},
         {"Disc Image Not Found", "velmora: the disc image given with --disc cannot be used: pipe.iso; exiting.\n"},
         {"velmora runtime: loading BIOS"}},
        {"a --disc that is a folder", {"--headless", "--disc", "g", "bios.bin"}, {}, 1, {},
         {"velmora: the disc image given with --disc cannot be used: g; exiting.\n"},
         {"velmora runtime: loading BIOS"}},
        {"BIOS that cannot be activated", {"--headless", "short.bin"}, {}, 1, {}, {}, {"executing from PC"}},
        {"a jump where no code is, survived", {"--headless", "stray.bin"}, {"PSX_FAIL_FAST_UNKNOWN_DISPATCH=0"}, 1,
         {"velmora runtime: executing from PC=0xBFC00000\n"},
         {"velmora runtime: ERROR: the guest stopped: its top-level dispatch returned, PC=0x00000000, after 1 "
          "dispatch to an address without code, the last to 0x1F801820 (ra="},
         {"execution completed"}},
        {"PSX_EXIT_HALT on", {"--headless", "bios.bin"}, {"PSX_EXIT_HALT=1"}, 1, {},
         {"FATAL: top-level dispatch returned PC=0 (abnormal boot exit"}, {"execution completed"}},
        {"PSX_EXIT_HALT=0 does not halt", {"--headless", "bios.bin"}, {"PSX_EXIT_HALT=0"}, 1,
         {}, {kGuestStopped}, {"execution completed"}},
        {"PSX_EXIT_HALT empty does not halt", {"--headless", "bios.bin"}, {"PSX_EXIT_HALT="}, 1,
         {}, {kGuestStopped}, {"execution completed"}},
        {"video texts that are not understood keep the previous values",
         {"--headless", "bios.bin"},
         {"PSX_SUPERSAMPLE=4.5", "PSX_INTERNAL_RESOLUTION=9000", "PSX_AA_MODE=smaa"},
         1,
         {"velmora: PSX_SUPERSAMPLE=4.5 not understood (1.0..4.0)\n",
          "velmora: PSX_INTERNAL_RESOLUTION=9000 not understood (native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, "
          "or lines)\n",
          "velmora: PSX_AA_MODE=smaa not understood (off, fxaa, fxaa_hq)\n"},
         {kGuestStopped},
         {"internal resolution", "supersample "}},
        {"internal resolution and supersampling on the software renderer",
         {"--headless", "--renderer", "software", "bios.bin"},
         {"PSX_INTERNAL_RESOLUTION=1080p", "PSX_SUPERSAMPLE=1.5x"},
         1,
         {"velmora: supersample 1.5x on the internal-resolution target\n",
          "velmora: internal resolution 1080p (reference 240 lines): 4x requested\n"},
         {},
         {}},
        {"a PAL disc sets the PAL video standard", {"--headless", "--disc", "pal.iso", "bios.bin"}, {}, 1,
         {"velmora: disc region PAL (serial SLES", "velmora: guest video standard PAL: pacing 50.00 Hz\n"},
         {kGuestStopped},
         {}},
        {"a game with a local EXE and a disc speed",
         {"--headless", "--game", "g/game.toml", "--disc", "good.iso", "bios.bin"},
         {},
         1,
         {"velmora: text image guard armed (0x80010000..0x80010800, local EXE)\n",
          "velmora: disc speed divisor=2 (applied post-BIOS, instant budget "},
         {},
         {"NOT armed"}},
        {"a load slot out of range or not a number is ignored", {"--headless", "bios.bin"}, {"PSX_LOAD_SLOT=12"}, 1,
         {}, {kGuestStopped}, {"PSX_LOAD_SLOT"}},
        {"a refused audio device gives a silent session",
         {"--no-launcher", "--renderer", "software", "bios.bin"},
         {"SDL_AUDIODRIVER=bogus"},
         1,
         {"velmora: renderer backend requested: software\n"},
         {"the game runs silent", kGuestStopped},
         {}},
        {"vulkan gives OpenGL", {"--headless", "--renderer", "vulkan", "bios.bin"}, {}, 1,
         {"velmora: Vulkan renderer is not available in this build (PSX_ENABLE_VULKAN=OFF); using OpenGL instead.\n",
          "velmora: renderer backend requested: software (headless)\n"},
         {},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // No display is asked for, so the dummy video driver is used and DISPLAY is absent, also
        // in the --no-launcher row.
        const RunResult r = run(c.args, c.env);
        EXPECT_EQ(r.code, c.code) << r.out << r.err;
        for (const std::string& s : c.out_has)
            EXPECT_NE(r.out.find(s), std::string::npos) << "stdout lacks: " << s << "\n" << r.out;
        for (const std::string& s : c.err_has)
            EXPECT_NE(r.err.find(s), std::string::npos) << "stderr lacks: " << s << "\n" << r.err;
        for (const std::string& s : c.out_lacks)
            EXPECT_EQ(r.out.find(s), std::string::npos) << "stdout has: " << s << "\n" << r.out;
    }
}

TEST_F(SessionProcess, WindowSessionsOnARealDisplay)
{
    // The display has to be up before DISPLAY is read: the value goes straight into a string,
    // which must not be built from a null pointer.
    ASSERT_TRUE(gl_test_display_up());
    const std::string display = std::string("DISPLAY=") + std::getenv("DISPLAY");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> env;
        std::vector<std::string> out_has;
    } cases[] = {
        {"OpenGL window", {"--no-launcher", "bios.bin"}, {}, {"velmora: OpenGL context created"}},
        {"hidden window, fullscreen asked", {"--no-launcher", "--hidden-window", "--fullscreen", "bios.bin"}, {},
         {"velmora: OpenGL context created"}},
        {"software renderer window", {"--no-launcher", "--renderer", "software", "bios.bin"}, {},
         {"velmora: renderer backend requested: software\n"}},
        {"a failed OpenGL context falls back and the session goes on",
         {"--no-launcher", "--hidden-window", "bios.bin"},
         {"MESA_GL_VERSION_OVERRIDE=3.0", "MESA_GLSL_VERSION_OVERRIDE=130"},
         {"velmora: GL context creation failed"}},
        {"hidden OpenGL validation of a headless session", {"--headless", "--headless-opengl", "bios.bin"}, {},
         {"velmora: renderer backend requested: opengl (hidden context)\n",
          "velmora: hidden OpenGL headless enabled (backend=opengl hidden=1 audio=0 controllers=0)\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> env = c.env;
        env.push_back(display);
        // The last argument selects the x11 video driver, keeps DISPLAY and adds the leak
        // suppressions for the GL libraries.
        const RunResult r = run(c.args, env, true);
        // Status 1 is the guest's return, not a window failure. The two checks after the row's own
        // lines show that the session went past window creation and ran the BIOS, also where the
        // OpenGL context could not be made.
        EXPECT_EQ(r.code, 1) << r.out << r.err;
        for (const std::string& s : c.out_has)
            EXPECT_NE(r.out.find(s), std::string::npos) << "stdout lacks: " << s << "\n" << r.out;
        EXPECT_NE(r.out.find("velmora runtime: executing from PC=0xBFC00000\n"), std::string::npos) << r.out;
        EXPECT_NE(r.err.find(kGuestStopped), std::string::npos) << r.err;
    }
}

// The video options reach the GTE and the renderer at session start, from settings.toml and from the
// environment alike: each case's lines come from the part that was switched on.
TEST_F(SessionProcess, VideoOptionsReachTheGteAndTheRenderer)
{
    ASSERT_TRUE(gl_test_display_up());
    const std::string display = std::string("DISPLAY=") + std::getenv("DISPLAY");
    const std::string gte_on = "velmora: geometry correction on: ";
    // Each option is tried through one source or the other, and the first row mixes both. The
    // dynamic range follows from the resolution: 720 lines over a reference of 240 give 3x as the
    // upper end, 240 lines give 1x as the lower.
    struct Case {
        const char* name;
        const char* settings;  // [video] keys
        std::vector<std::string> env;
        std::vector<std::string> out_has;
    } cases[] = {
        {"geometry correction from the environment, perspective texturing from the settings",
         "perspective_texturing = true\n",
         {"PSX_GEOMETRY_CORRECTION=1"},
         {gte_on, "velmora: geometry correction on, perspective texturing on (needs [video] supersampling >= 2 to be "
                  "visible)\n"}},
        {"geometry correction from the settings", "geometry_correction = true\n", {},
         {gte_on, "velmora: geometry correction on, perspective texturing off (needs [video] supersampling >= 2 to be "
                  "visible)\n"}},
        {"dynamic resolution from the environment", "", {"PSX_INTERNAL_RESOLUTION=720p", "PSX_DYNRES=1"},
         {"velmora: dynamic resolution on: 1x..3x (240..720 lines)\n"}},
        {"dynamic resolution from the settings", "internal_resolution = 720\ndynamic_resolution = true\n", {},
         {"velmora: dynamic resolution on: 1x..3x (240..720 lines)\n"}},
        {"frame interpolation", "", {"PSX_FRAME_INTERPOLATION=1", "PSX_HOST_REFRESH_HZ=120"},
         {"velmora: GL temporal frame blending enabled: 120.0 presents/s from 59.940 guest frames/s"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The file is written anew for each row, so no key survives from the row before; a row
        // without settings leaves an empty [video] table.
        write_file(root_ / "settings.toml", std::string("[video]\n") + c.settings);
        std::vector<std::string> env = c.env;
        env.push_back(display);
        const RunResult r = run({"--no-launcher", "bios.bin"}, env, true);
        EXPECT_EQ(r.code, 1) << r.out << r.err;
        // Both streams are searched together, so a row does not depend on which of them carries
        // the line.
        for (const std::string& s : c.out_has)
            EXPECT_NE((r.out + r.err).find(s), std::string::npos) << "output lacks: " << s << "\n" << r.out << r.err;
    }
    fs::remove(root_ / "settings.toml");
}

// A ROM that switches the display to PAL, waits 20 vblanks, switches back to NTSC, waits 20 more and
// returns to address 0.
std::vector<uint8_t> standard_switching_bios()
{
    // t0 keeps 0x1F800000 for the whole program, and the registers are reached by offsets from it:
    // 0x1814 for GP1 and 0x1070 for I_STAT.
    std::vector<uint32_t> code{0x3C081F80u};  // lui t0, 0x1F80
    // Emits one GP1 write. ORI does not sign-extend its operand, so the two halves join without a
    // correction: 0x08000009 becomes LUI 0x0800 and ORI 0x0009.
    auto gp1 = [&](uint32_t value) {
        code.push_back(0x3C090000u | (value >> 16));     // lui t1, hi
        code.push_back(0x35290000u | (value & 0xFFFF));  // ori t1, t1, lo
        code.push_back(0xAD091814u);                     // sw t1, 0x1814(t0)
    };
    // Emits a loop that polls the vblank bit n times with t2 as the counter. It does not depend on
    // interrupts being taken, so the ROM needs no handler.
    auto wait_vblanks = [&](uint16_t n) {
        code.push_back(0x340A0000u | n);  // ori t2, zero, n
        // Index of the LW below, the target of both branches.
        const size_t loop = code.size();
        code.push_back(0x8D091070u);  // lw t1, I_STAT
        code.push_back(0x31290001u);  // andi t1, t1, 1
        // Branch offsets count from the delay slot. This branch is at loop + 2, its delay slot at
        // loop + 3, so 0xFFFD = -3 leads back to loop.
        code.push_back(0x1120FFFDu);  // beq t1, zero, loop
        code.push_back(0);
        // Writing a 0 bit to I_STAT acknowledges that interrupt and a 1 bit leaves it alone, so
        // -2, with just bit 0 clear, drops the vblank and keeps the others pending. Without it the
        // next poll would see the same vblank again.
        code.push_back(0x240BFFFEu);  // addiu t3, zero, -2
        code.push_back(0xAD0B1070u);  // sw t3, I_STAT (acknowledge the vblank)
        code.push_back(0x254AFFFFu);  // addiu t2, t2, -1
        // While the argument is computed, code.size() is still the index of this branch, loop + 7,
        // so the delay slot is loop + 8 and the offset is -8, stored as 0xFFF8. Adding a word to
        // the loop adjusts this offset but not the fixed one of the BEQ if the word goes before
        // it.
        code.push_back(0x15400000u | (uint32_t(int32_t(loop) - int32_t(code.size() + 1)) & 0xFFFF));  // bne t2, zero
        code.push_back(0);
    };
    gp1(0x08000009u);  // 320 wide, PAL
    gp1(0x03000000u);  // display on
    // The waits keep each standard in force for 20 frames, so the host gets to present under it
    // before the next change.
    wait_vblanks(20);
    // This word differs from the first mode word in bit 3 alone, the bit that selects PAL.
    gp1(0x08000001u);  // 320 wide, NTSC
    wait_vblanks(20);
    code.insert(code.end(), {0x34021234u, 0x00000008u, 0});  // ori v0, zero, 0x1234 / jr zero / nop
    // 524288 bytes are 512 KiB, the size of the console's BIOS ROM. The code goes to its start,
    // where the reset vector 0xBFC00000 points.
    std::vector<uint8_t> rom(524288, 0);
    std::memcpy(rom.data(), code.data(), code.size() * 4);
    return rom;
}

// A change of video standard decides the display's cadence again: on a 50 Hz panel PAL gets the
// driver's vsync, and NTSC afterwards gets the wall-clock pacer with vsync off, not 50 presents a second.
TEST_F(SessionProcess, VideoStandardChangeDecidesTheDisplayCadenceAgain)
{
    ASSERT_TRUE(gl_test_display_up());
    write_bytes(root_ / "switch.bin", standard_switching_bios());
    const std::string display = std::string("DISPLAY=") + std::getenv("DISPLAY");
    // The cadence must be decided alike on both renderers, so both have to give the same lines in
    // the same order.
    for (const char* renderer : {"software", "opengl"}) {
        SCOPED_TRACE(renderer);
        // The panel rate is given through the environment, so the result does not depend on the
        // display the test runs on.
        const RunResult r = run({"--no-launcher", "--renderer", renderer, "switch.bin"},
                                {display, "PSX_HOST_REFRESH_HZ=50"}, true);
        EXPECT_EQ(r.code, 1) << r.out << r.err;
        // The order is the point here: the PAL decision must be complete before the NTSC one
        // starts. The frame times are 1000 / 50 = 20 ms and 1000 / 59.94 = 16.6834 ms.
        expect_in_order(r.out, {"velmora: guest video standard PAL: pacing 50.00 Hz\n",
                                "velmora: sync-to-host-refresh: pacing to 50.0 Hz panel (20.0000 ms/frame)\n",
                                "velmora: present cadence: driver vsync (50.0 Hz panel",
                                "velmora: guest video standard NTSC: pacing 59.94 Hz\n",
                                "velmora: host panel 50.0 Hz does not match guest cadence; keeping 59.94 Hz pacing\n",
                                "velmora: present cadence: wall-clock pacer (16.6834 ms/frame); driver vsync off on "
                                "50 Hz panel\n"});
        EXPECT_NE(r.err.find(kGuestStopped), std::string::npos) << r.err;
    }
}

TEST(SessionSetUp, SmallRules)
{
    // A mod value of -1 leaves the text in charge; 0 or more replaces it, so "2x" with mod 0 gives
    // 0. Divisor 0 is what "instant" gives, and a text that is not known, such as "8x" or an empty
    // one, gives 1.
    struct Speed {
        const char* text;
        int mod, divisor;
    } speeds[] = {{"4x", -1, 4}, {"2x", -1, 2}, {"instant", -1, 0}, {"", -1, 1}, {"8x", -1, 1}, {"2x", 0, 0},
                  {"4x", 1, 1}};
    for (const Speed& c : speeds)
        EXPECT_EQ(session_disc_speed_divisor(c.text, c.mod), c.divisor) << c.text << " " << c.mod;

    // Slots run from 0 to 11 and the whole text must be digits: "3x" and "-1" are refused, while
    // leading zeros are accepted.
    struct Slot {
        const char* text;
        int slot;  // -1: ignored
    } slots[] = {{"0", 0}, {"3", 3}, {"11", 11}, {"12", -1}, {"abc", -1}, {"", -1}, {"-1", -1}, {"3x", -1},
                 {"007", 7}};
    for (const Slot& c : slots) {
        // The slot starts at -1, so a refused text must also leave the caller's value untouched.
        int slot = -1;
        EXPECT_EQ(parse_load_slot(c.text, &slot), c.slot >= 0) << c.text;
        EXPECT_EQ(slot, c.slot) << c.text;
    }

    // The result is the bare file name: folders and the ;1 version are dropped, the key and device
    // match in either case, and the name ends at a blank or a NUL. The row with an embedded NUL
    // needs its explicit length of 17, since a string built from the literal alone would stop
    // after X.
    struct Cnf {
        std::string text, boot;
    } cnfs[] = {
        {"BOOT = cdrom:\\SLUS_000.01;1\r\nTCB = 4\r\n", "SLUS_000.01"},
        {"BOOT=cdrom:/DATA/MAIN.EXE\n", "MAIN.EXE"},
        {"boot = CDROM:\\\\Game.exe", "Game.exe"},
        {"BOOT = cdrom:\\A B", "A"},
        {"BOOT = disk:MAIN.EXE", ""},
        {std::string("BOOT = cdrom:X\0Y", 17), "X"},
        {"", ""},
    };
    for (const Cnf& c : cnfs)
        EXPECT_EQ(boot_file_from_system_cnf(c.text), c.boot) << c.text;
}

TEST(SessionSetUp, TextImageGuardSources)
{
    const fs::path root = make_temp_root();
    // A 2048-byte header followed by 1024 bytes of text makes the disc guard end at 0x80010000 +
    // 0x400. The local EXE has 512 bytes of text and ends at 0x80010200, so the range in the
    // output also tells which source was used.
    std::vector<uint8_t> disc_exe(2048 + 1024, 0);
    disc_exe[2048] = 0x42;
    write_file(root / "MAIN.EXE", std::string(disc_exe.begin(), disc_exe.end()));
    ASSERT_TRUE(make_iso(root / "game.iso", {{"SYSTEM.CNF", "BOOT = cdrom:\\MAIN.EXE;1\r\n"},
                                             {"MAIN.EXE", std::string(disc_exe.begin(), disc_exe.end())}}));
    // With a header and no text there is nothing to guard, which is what sends the search on to
    // the disc.
    write_bytes(root / "header_only.exe", std::vector<uint8_t>(2048, 0));
    write_bytes(root / "local.exe", std::vector<uint8_t>(2048 + 512, 0));
    struct Case {
        const char* name;
        // Where the path is missing locally its file name still matters: elsewhere/MAIN.EXE does
        // not exist, yet MAIN.EXE is then looked for on the disc. An empty disc path means that
        // there is no disc to fall back to.
        fs::path exe, disc;
        std::string line;
        bool armed;
    } cases[] = {
        {"local EXE", root / "local.exe", {}, "text image guard armed (0x80010000..0x80010200, local EXE)", true},
        {"a header-only EXE falls back to the disc", root / "header_only.exe", root / "game.iso",
         "text image guard armed (0x80010000..0x80010400, disc MAIN.EXE)", true},
        {"the local EXE's name found on the disc", root / "elsewhere" / "MAIN.EXE", root / "game.iso",
         "(0x80010000..0x80010400, disc MAIN.EXE)", true},
        {"nothing readable", root / "missing.exe", {}, "WARNING: text image guard NOT armed", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The registration is global and would outlive its row; without this the last row would
        // find the guard of the row before it still armed.
        dirty_ram_unregister_text_image();
        testing::internal::CaptureStdout();
        arm_text_image_guard(c.exe, 0x80010000u, c.disc);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(c.line), std::string::npos) << out;
        EXPECT_EQ(dirty_ram_text_image_registered() != 0, c.armed);
    }
    dirty_ram_unregister_text_image();
    fs::remove_all(root);
}

// The value depends on the address, so a word printed beside the wrong address is noticed:
// 0x801FFEC0 gives 0x801F013F.
uint32_t fake_read_word(uint32_t addr) { return addr ^ 0xFFFFu; }

std::string exit_trace_text(const CPUState& cpu)
{
    std::FILE* f = std::tmpfile();
    write_exit_trace(f, &cpu);
    // Right after writing, the file position is the length of the trace. The rewind that follows
    // is also what allows reading on a stream that was just written.
    std::string text(size_t(std::ftell(f)), '\0');
    std::rewind(f);
    EXPECT_EQ(std::fread(text.data(), 1, text.size(), f), text.size());
    std::fclose(f);
    return text;
}

TEST(SessionEnd, ExitTraceTailAndStack)
{
    CPUState cpu{};
    cpu.pc = 0x80012340u;
    cpu.gpr[31] = 0x80011110u;
    cpu.gpr[29] = 0x801FFF02u;  // low bits cleared for the stack window
    cpu.read_word = fake_read_word;
    // The records are put straight into the ring at their own sequence number, and each field gets
    // a different base, so that swapped fields would show in the output.
    for (uint32_t seq = 0; seq < 130; ++seq)
        g_fntrace_ring[seq] = FnTraceRecord{seq, 0x80020000u + seq, 0x80030000u + seq, 0xA0 + seq, 0xA1 + seq,
                                            0, 0, 0, 0x801F0000u + seq};
    // The tail holds the last 128 records at most: with a count of 130 it starts at 130 - 128 = 2,
    // with 5 it starts at 0 and has 5 entries.
    struct Case {
        uint64_t seq;
        size_t entries;
        uint64_t first;
    } cases[] = {{130, 128, 2}, {5, 5, 0}, {0, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seq);
        // The counter alone decides how much of the ring is printed. All 130 records stay in
        // place, yet a count of 5 must show five and a count of 0 none.
        g_fntrace_seq = c.seq;
        const std::string text = exit_trace_text(cpu);
        size_t tail = 0, stack = 0;
        for (size_t at = text.find("{\"seq\":"); at != std::string::npos; at = text.find("{\"seq\":", at + 1))
            ++tail;
        for (size_t at = text.find("{\"addr\":"); at != std::string::npos; at = text.find("{\"addr\":", at + 1))
            ++stack;
        EXPECT_EQ(tail, c.entries);
        EXPECT_EQ(stack, 40u);
        expect_in_order(text, {"\"final_pc\": \"0x80012340\"", "\"final_ra\": \"0x80011110\"",
                               "\"final_sp\": \"0x801FFF02\"", "\"fntrace_seq\": " + std::to_string(c.seq)});
        if (c.entries) {
            const uint64_t last = c.seq - 1;
            char first_line[160], last_line[200];
            std::snprintf(first_line, sizeof first_line, "    {\"seq\":%llu,\"frame\":%llu,\"target\":\"0x%08llX\"",
                          (unsigned long long)c.first, (unsigned long long)c.first,
                          (unsigned long long)(0x80020000u + c.first));
            // The text runs on past the closing bracket of the list, which also proves that the
            // last record has no comma after it.
            std::snprintf(last_line, sizeof last_line,
                          "{\"seq\":%llu,\"frame\":%llu,\"target\":\"0x%08llX\",\"ra\":\"0x%08llX\",\"sp\":\"0x%08llX\","
                          "\"a0\":\"0x%08llX\",\"a1\":\"0x%08llX\"}\n  ],",
                          (unsigned long long)last, (unsigned long long)last,
                          (unsigned long long)(0x80020000u + last), (unsigned long long)(0x80030000u + last),
                          (unsigned long long)(0x801F0000u + last), (unsigned long long)(0xA0 + last),
                          (unsigned long long)(0xA1 + last));
            expect_in_order(text, {"\"tail\": [\n", first_line, last_line});
        } else {
            EXPECT_NE(text.find("\"tail\": [\n  ],\n"), std::string::npos) << text;
        }
        // 0x801FFF00 - 64 .. + 92, each word read through the CPU's accessor; no comma after the last.
        expect_in_order(text, {"\"stack\": [\n    {\"addr\":\"0x801FFEC0\",\"val\":\"0x801F013F\"},\n",
                               "{\"addr\":\"0x801FFF5C\",\"val\":\"0x801F00A3\"}\n  ]\n}\n"});
    }
    // The counter is global, so it goes back to 0 for sessions that later tests run in this
    // process.
    g_fntrace_seq = 0;
}

TEST(SessionSetUp, GateReadsOfGuestRam)
{
    memory_reset();
    uint8_t* ram = memory_get_ram_ptr();
    ASSERT_NE(ram, nullptr);
    const uint32_t size = memory_get_ram_bytes();
    // The bytes are stored lowest first, so 34 12 78 56 reads as 0x1234 in two bytes and
    // 0x56781234 in four.
    ram[0x100] = 0x34;
    ram[0x101] = 0x12;
    ram[0x102] = 0x78;
    ram[0x103] = 0x56;
    ram[size - 1] = 0xEE;
    ram[0] = 0xDD;
    EXPECT_EQ(gcs_gate_read_ram(0x100, 1), 0x34u);
    EXPECT_EQ(gcs_gate_read_ram(0x100, 2), 0x1234u);
    EXPECT_EQ(gcs_gate_read_ram(0x100, 4), 0x56781234u);
    EXPECT_EQ(gcs_gate_read_ram(0x80000100u, 2), 0x1234u);  // masked by the RAM size
    // The low byte is 0xEE from the last address and the high byte 0xDD from address 0.
    EXPECT_EQ(gcs_gate_read_ram(size - 1, 2), 0xDDEEu);      // wraps within RAM
    EXPECT_EQ(gcs_gate_read_ram(0x100, 0), 0u);
}

TEST(SessionVideo, InternalScale)
{
    // A value of 1 for lines means native and -1 the height of the display; ss is the
    // supersampling in thousandths. Otherwise the scale is lines times ss / 1000 over the
    // reference, rounded up and then held to max: 240 lines need 1, 241 already need 2.
    struct Case {
        int lines, ref, display, max, ss, scale;
    } cases[] = {
        {1080, 240, 0, 32, 1000, 5},   // 1080 / 240 rounded up
        {1080, 240, 0, 32, 1500, 7},   // 1620 / 240 rounded up
        {1080, 240, 0, 4, 1000, 4},    // software maximum
        {1080, 240, 0, 4, 1500, 4},
        {-1, 240, 0, 32, 1000, 1},     // no display known
        {-1, 240, 1080, 32, 1000, 5},
        {1, 240, 0, 32, 4000, 1},      // native stays 1 whatever the supersampling
        {240, 240, 0, 32, 1000, 1},
        {241, 240, 0, 32, 1000, 2},
        {720, 0, 0, 32, 1000, 3},      // reference 240 when not positive
    };
    for (const Case& c : cases)
        EXPECT_EQ(psx_resolve_internal_scale_ss(c.lines, c.ref, c.display, c.max, c.ss), c.scale)
            << c.lines << " " << c.ss << " " << c.max;
}

TEST(SessionVideo, SupersampleTexts)
{
    // Accepted values run from 1000 to 4000 thousandths. 4.0001 is still taken as 4000 while 4.5
    // is refused. One x in either case may follow the number, but not after a blank, and a point
    // needs digits on both sides.
    struct Case {
        const char* text;
        int milli;  // 0: refused
    } cases[] = {{"1.5", 1500}, {"2x", 2000},  {"2X", 2000}, {"4.0001", 4000}, {"1", 1000}, {"4", 4000},
                 {"0.5", 0},    {"4.5", 0},    {"1.5y", 0},  {"", 0},          {".5", 0},   {"1.", 0},
                 {"x", 0},      {"101", 0},    {"-2", 0},    {"2 x", 0}};
    for (const Case& c : cases) {
        // 1234 matches no row's result, so finding it again shows that a refused text leaves the
        // output alone.
        int milli = 1234;
        const bool ok = parse_supersample_milli(c.text, &milli);
        EXPECT_EQ(ok, c.milli != 0) << c.text;
        EXPECT_EQ(milli, ok ? c.milli : 1234) << c.text;
    }
}

TEST(SessionVideo, LauncherResolutionChoice)
{
    // A choice of 0 keeps the current setting. If that has no resolution, one is made from the
    // scale: 3 * 240 = 720, but scale 5 gives the named height 1080, not 1200. A scale of 40 comes
    // back as 32 with 8640 lines. For choice -1 the display decides: 2160 / 240 = 9.
    struct Case {
        int current_res, current_scale, choice, ref, display, max;
        PsxIrAdoption want;
    } cases[] = {
        {0, 3, 0, 240, 0, 32, {720, 3, 3, 720}},
        {0, 1, 0, 240, 0, 32, {1, 1, 1, 1}},
        {0, 5, 0, 240, 0, 32, {1080, 5, 4, 1080}},
        {0, 7, 0, 240, 0, 32, {1680, 7, 4, 1680}},  // no named height has scale 7
        {1440, 2, 0, 240, 0, 32, {1440, 6, 4, 1440}},
        {0, 1, -1, 240, 2160, 32, {-1, 9, 4, -1}},
        {0, 1, -1, 240, 0, 32, {-1, 1, 1, -1}},
        {0, 1, 4320, 240, 0, 4, {4320, 4, 4, 4320}},
        {720, 2, 9000, 0, 0, 32, {720, 3, 3, 720}},  // out of range choice keeps the current one
        {0, 40, 0, 240, 0, 32, {8640, 32, 4, 8640}},
    };
    for (const Case& c : cases) {
        const PsxIrAdoption got =
            psx_ir_adopt_launcher(c.current_res, c.current_scale, c.choice, c.ref, c.display, c.max);
        EXPECT_EQ(got.internal_res, c.want.internal_res) << c.current_scale << " " << c.choice;
        EXPECT_EQ(got.scale, c.want.scale) << c.current_scale << " " << c.choice;
        // In each row this is the scale held to 4, so 9 becomes 4 while 3 stays 3.
        EXPECT_EQ(got.scale_limited, c.want.scale_limited);
        EXPECT_EQ(got.internal_res_again, c.want.internal_res_again);
    }
}

TEST(SessionVideo, WindowSizeOverDisplayBounds)
{
    // Unless a width is configured, the height is 240 lines times the number of whole 360s in the
    // usable height. Both sides are whole numbers, and the height is worked out again from the cut
    // width: 480 * 16 / 9 gives 853, and 853 * 9 / 16 gives 479. In the same way a limit of 1040
    // lines at 4:3 ends as 1386 x 1039. A configured 500 is raised to 640.
    struct Case {
        int configured, num, den, usable_w, usable_h;  // usable 0: no bounds
        SessionWindowSize want;
    } cases[] = {
        {0, 4, 3, 0, 0, {640, 480}},
        {0, 4, 3, 1920, 1040, {640, 480}},    // 1040 / 360 = 2: 480 lines
        {0, 4, 3, 2560, 1400, {960, 720}},    // 1400 / 360 = 3: 720 lines
        {0, 4, 3, 3840, 2100, {1600, 1200}},  // 2100 / 360 = 5 -> 1200 lines
        {0, 16, 9, 1920, 1040, {853, 479}},
        {0, 4, 3, 600, 400, {533, 399}},      // narrower than 640: limited by width then height
        {2000, 4, 3, 1920, 1040, {1386, 1039}},
        {500, 4, 3, 0, 0, {640, 480}},
        {1000, 4, 3, 0, 0, {1000, 750}},
    };
    for (const Case& c : cases) {
        const int bounds[2] = {c.usable_w, c.usable_h};
        // A usable width of 0 turns into a null pointer, which is how the function is told that
        // the display bounds are not known.
        const SessionWindowSize got = session_window_size(c.configured, c.num, c.den, c.usable_w ? bounds : nullptr);
        EXPECT_EQ(got.w, c.want.w) << c.configured << " " << c.usable_w << "x" << c.usable_h;
        EXPECT_EQ(got.h, c.want.h) << c.configured << " " << c.usable_w << "x" << c.usable_h;
    }
}

}  // namespace

// The launcher of a rematch, scripted per test: each run pops the next result and may name a disc.
namespace {
// The launcher is reached through a plain function pointer that carries no data of its own, so the
// script and the run counter have to be globals.
std::vector<int> g_launcher_results;
int g_launcher_runs = 0;
std::string g_launcher_bios;  // what the player picked as BIOS and disc
std::string g_launcher_disc;

int fake_run_window(const char*, RecompLauncherCSettings* settings, RecompLauncherCGameInfo*, const char*,
                    const char*, char* out, size_t out_size)
{
    ++g_launcher_runs;
    // The BIOS goes back through the settings and the disc through the output buffer. snprintf
    // cuts a path that is too long and still terminates it.
    std::snprintf(settings->bios_path, sizeof settings->bios_path, "%s", g_launcher_bios.c_str());
    std::snprintf(out, out_size, "%s", g_launcher_disc.c_str());
    // An unexpected further run gets a result of its own, because front() on an empty vector is
    // undefined; the run counter then exposes the extra call.
    if (g_launcher_results.empty())
        return 2;
    const int r = g_launcher_results.front();
    g_launcher_results.erase(g_launcher_results.begin());
    return r;
}

TEST(SessionRematch, LauncherResultsAfterAReturnToTheLobby)
{
    const fs::path root = make_temp_root();
    write_bytes(root / "bios.bin", returning_bios(5));
    ASSERT_TRUE(make_iso(root / "next.iso", {{"SYSTEM.CNF", "BOOT = cdrom:\\SLUS_000.01;1\r\n"}}));
    g_launcher_bios = (root / "bios.bin").string();
    g_launcher_disc = (root / "next.iso").string();
    host_paths_override_exe_dir(root);  // the sidecars the rematch remembers go beside the program
    const fs::path cwd = fs::current_path();
    // The old directory is kept to return to it at the end, before the folder is removed.
    fs::current_path(root);  // the exit trace goes to the working directory
    g_headless = 1;
    // Result 0 means play, 1 means the window was closed, and 7 stands for a result that is
    // neither. Play alone leads to another session, and its status is then the one returned.
    struct Case {
        const char* name;
        std::vector<int> results;
        int code;
        int runs;
        bool rematch;
        const char* line;
    } cases[] = {
        {"play starts a second session, whose guest stops", {0}, 1, 1, true,
         "velmora: rematch from lobby (netplay=0)\n"},
        {"closed ends with 0", {1}, 0, 1, false, nullptr},
        {"no choice ends with 0", {7}, 0, 1, false, nullptr},
    };
    const PsxLauncherUpcalls launcher = {nullptr, fake_run_window, nullptr};
    psx_host_set_launcher_upcalls(&launcher);
    setup_register_with_host();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_launcher_results = c.results;
        g_launcher_runs = 0;
        g_netplay_from_lobby = 1;
        // The request is already pending when run_sessions starts, so its first session ends
        // before the guest runs and the launcher opens. The request must be gone when the call
        // returns, or the next session would end at once as well.
        psx_request_return_to_lobby();
        StartupState st;
        st.memcard_dir = root;
        SessionInputs in;
        in.bios = root / "bios.bin";
        in.exe_dir = root;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const int code = run_sessions(st, in);
        const std::string err = testing::internal::GetCapturedStderr();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(code, c.code) << out;
        EXPECT_EQ(g_launcher_runs, c.runs);
        // Sessions are counted per process: only the very first load lacks the rematch suffix.
        size_t loads = 0;
        for (size_t at = out.find("loading BIOS from"); at != std::string::npos; at = out.find("loading BIOS", at + 1))
            ++loads;
        EXPECT_EQ(loads, c.rematch ? 2u : 1u) << out;
        // These checks hold for the first row only, and it has to stay first: one load in the life
        // of the process comes without the rematch suffix, and this row contains it.
        if (&c == &cases[0]) {
            const std::string first = out.substr(0, out.find('\n'));
            EXPECT_EQ(first.find("(rematch)"), std::string::npos) << out;
            EXPECT_NE(out.find("bios.bin (rematch)\nvelmora: rematch BIOS activated id="), std::string::npos) << out;
            // The second session mounts the disc the launcher returned.
            EXPECT_TRUE(cdrom_has_disc());
            // The launcher's choices are saved; the BIOS is remembered, the disc is not.
            EXPECT_TRUE(fs::exists(root / "settings.toml"));
            EXPECT_EQ(read_file(root / "bios.cfg"), "bios.bin\n");
            EXPECT_FALSE(fs::exists(root / "disc.cfg"));
        }
        if (c.line) {
            EXPECT_NE(out.find(c.line), std::string::npos) << out;
        }
        // The returning session never entered the guest; only a rematch runs it to the end.
        EXPECT_EQ(err.find(kGuestStopped) != std::string::npos, c.rematch) << err;
        // The second session must have consumed the request too, whichever way the launcher ended.
        EXPECT_FALSE(psx_return_to_lobby_requested());
    }
    // A relaunch after a rebuild never returns: with no rebuilt program saved by the launcher it
    // ends the process with 1 and its line.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Adding 100 tells a return from a direct exit. Status 1 here means that the process ended
    // inside run_sessions, since any result it returned would arrive with 100 added; the 101 in
    // the next block means that it did return, with 1.
    EXPECT_EXIT(
        {
            g_launcher_results = {3};
            g_netplay_from_lobby = 1;
            psx_request_return_to_lobby();
            StartupState st;
            st.memcard_dir = root;
            SessionInputs in;
            in.bios = root / "bios.bin";
            in.exe_dir = root;
            std::exit(run_sessions(st, in) + 100);
        },
        testing::ExitedWithCode(1), "velmora-codegen: relaunch requested but no path\n");
    // A build without a launcher says so where the rematch would open it and ends with 1.
    EXPECT_EXIT(
        {
            g_psx_launcher_upcalls.run_window = nullptr;
            g_netplay_from_lobby = 1;
            psx_request_return_to_lobby();
            StartupState st;
            st.memcard_dir = root;
            SessionInputs in;
            in.bios = root / "bios.bin";
            in.exe_dir = root;
            std::exit(run_sessions(st, in) + 100);
        },
        testing::ExitedWithCode(101), "velmora: this build has no launcher");
    host_paths_override_exe_dir({});
    // The working directory moves out of the folder before the folder is deleted.
    fs::current_path(cwd);
    fs::remove_all(root);
}

}  // namespace

namespace {

// A title whose netplay profile needs OpenGL's retained texture banks refuses a netplay session on
// another renderer before anything else is set up; an offline session on it runs.
TEST(SessionVideo, ANetplayProfileNeedingTextureBanksRefusesTheSoftwareRendererInAMatch)
{
    const fs::path root = make_temp_root();
    write_bytes(root / "bios.bin", returning_bios(7));
    host_paths_override_exe_dir(root);
    const fs::path cwd = fs::current_path();
    fs::current_path(root);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Registration receives a pointer to this, so static storage keeps it valid for as long as the
    // process lives.
    static const VIDOdeNetplayProfile profile{"sim", "1", 0, 0, 0, 0, nullptr, nullptr, 1,
                                              nullptr, nullptr, nullptr, nullptr};
    // The profile is registered in both rows and the renderer is the same, so the refusal can only
    // come from the netplay configuration being passed in.
    struct Case {
        const char* name;
        bool netplay;
        int code;
        const char* line;
    } cases[] = {
        {"a match", true, 1,
         "velmora: this title's netplay profile requires OpenGL retained textures; select the OpenGL renderer\n"},
        {"offline", false, kGuestReturnedStatus, "renderer backend requested: software"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The set-up runs inside the child, so neither the profile nor the renderer choice reaches
        // the parent process or the next row. Exit status 2 marks a failed registration and keeps
        // it apart from the refusal, which is 1.
        EXPECT_EXIT(
            {
                g_headless = 1;
                g_video_renderer = 0;
                if (psx_mod_register_netplay_profile(&profile) != 1)
                    std::exit(2);
                StartupState st;
                st.memcard_dir = root;
                PsxNetplayConfig cfg;
                psx_netplay_config_defaults(&cfg);
                cfg.enabled = 1;
                SessionInputs in;
                in.bios = root / "bios.bin";
                in.exe_dir = root;
                if (c.netplay)
                    in.netplay = &cfg;
                // The renderer line goes to standard output; the check reads standard error.
                dup2(2, 1);
                std::exit(run_sessions(st, in));
            },
            testing::ExitedWithCode(c.code), c.line);
    }
    // The override is global, so it is cleared before the folder it names disappears.
    host_paths_override_exe_dir({});
    fs::current_path(cwd);
    fs::remove_all(root);
}

// A filter a mod chose when it was activated is the one the session's renderer draws with; the
// settings' filter only stands without one. Each session runs in a child: sessions are counted per
// process.
TEST(SessionVideo, AModsTextureFilterStandsOverTheSettings)
{
    const fs::path root = make_temp_root();
    write_bytes(root / "bios.bin", returning_bios(7));
    host_paths_override_exe_dir(root);
    const fs::path cwd = fs::current_path();
    fs::current_path(root);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A mod value of -1 means that no mod chose a filter. In the two rows with a mod the setting
    // is the opposite value, so the expected number cannot come from the settings.
    struct Case {
        const char* name;
        int setting, mod;
        const char* line;
    } cases[] = {
        {"a mod's bilinear over nearest in the settings", 0, 1, "texture filter 1\n"},
        {"a mod's nearest over bilinear in the settings", 1, 0, "texture filter 0\n"},
        {"no mod: the settings' filter", 1, -1, "texture filter 1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The filter is read from the renderer after the session has ended and is printed to
        // standard error, the stream the exit check matches. The session's status is kept until
        // after the print and passed on, so a session that failed early does not pass on the
        // filter line alone.
        EXPECT_EXIT(
            {
                g_headless = 1;
                g_video_texfilter = c.setting;
                g_mod_texfilter = -1;
                if (c.mod >= 0 && psx_mod_set_texture_filter(c.mod) != 1)
                    std::exit(2);
                StartupState st;
                st.memcard_dir = root;
                SessionInputs in;
                in.bios = root / "bios.bin";
                in.exe_dir = root;
                const int code = run_sessions(st, in);
                std::fprintf(stderr, "texture filter %d\n", gr_texture_filter());
                std::exit(code);
            },
            testing::ExitedWithCode(kGuestReturnedStatus), c.line);
    }
    host_paths_override_exe_dir({});
    fs::current_path(cwd);
    fs::remove_all(root);
}

}  // namespace
