// The launcher's records filled from the host state and read back into it, with settings.toml and
// the BIOS and disc sidecars in a temporary program folder.
#include "host/launcher_records.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "config/user_settings.h"
#include "host/command_line.h"
#include "host/host_paths.h"
#include "host/host_state.h"
#include "host/launcher_adapter.h"
#include "host/launcher_netplay.h"
#include "host/mod_present.h"
#include "host/session.h"
#include "host/startup_config.h"
#include "host/video_settings.h"
#include "psx/host_shell.h"
#include "psx/host_volume.h"
#include "psx/rewind.h"

namespace fs = std::filesystem;

namespace {

// Binary mode keeps line ends as they are on disk. A file that cannot be opened reads as empty, so
// absence needs a check of its own with fs::exists.
std::string read_file(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A test calls fill(), edits the record as the player would in the launcher, then calls
// read_back() on the same record. The start-up state and command line persist between these
// rounds, so the next fill() shows what the last read-back adopted.
class LauncherRecordsTest : public testing::Test {
protected:
    void SetUp() override
    {
        std::random_device rd;
        // A random number in the name keeps test processes that run side by side out of each
        // other's folders.
        dir_ = fs::temp_directory_path() / ("velmora_records_" + std::to_string(rd()));
        fs::create_directories(dir_);
        argv0_ = (dir_ / "velmora").string();
        // Files looked up beside the program now come from the temporary folder. TearDown lifts
        // this with an empty path.
        host_paths_override_exe_dir(dir_);
        st_.memcard_dir = dir_ / "cards";
        g_video_renderer = 1;
        g_video_scale = 1;
        g_video_internal_res = 0;
        g_video_ref_lines = 240;
        g_video_win_w = 1280;
        g_video_vsync = 1;
        g_video_aspect_num = 4;
        g_video_aspect_den = 3;
        g_video_scanline_strength = 0.5f;
        g_hotkey_pad_rewind = 1272;
        g_hotkey_pad_save_state_menu = 2040;
        g_hotkey_pad_fast_forward = 1528;
        g_hotkey_pad_fast_forward_toggle = 0;
        g_quality_offered = 0;
        g_force_digital_pads = 0;
        g_active_config_path = nullptr;
        g_mod_controller_mode_override[0] = g_mod_controller_mode_override[1] = -1;
        // The session BIOS token is global. Left over from a match test, it would make the next
        // read-back with a match demand that BIOS.
        ae_np_set_session_bios_token("", 0);
        g_netplay_from_lobby = 0;
    }
    void TearDown() override
    {
        host_paths_override_exe_dir({});
        // The error_code overload keeps a failed removal from throwing out of TearDown.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // Each call replaces the record, so references taken from an earlier fill() dangle afterwards.
    // Tests that fill twice bind a new reference.
    LauncherRecords& fill()
    {
        rec_ = std::make_unique<LauncherRecords>();
        launcher_records_fill(st_, cli_, argv0_.c_str(), dir_, *rec_);
        return *rec_;
    }
    // Needs a fill() first. result 0 means the player pressed play and 1 that the launcher was
    // closed. A return of -1 lets start-up go on, while 1 ends it.
    int read_back(int result, const char* chosen = "", PsxNetplayConfig* netplay = nullptr)
    {
        return launcher_records_read_back(st_, cli_, argv0_.c_str(), dir_, *rec_, result, chosen, netplay);
    }
    // Parses the file again on each call, so it shows what the last read-back wrote to disk.
    VelmoraV4::UserSettings saved() const { return VelmoraV4::load_user_settings(dir_ / "settings.toml"); }

    fs::path dir_;
    std::string argv0_;
    StartupState st_;
    StartupCommandLine cli_;
    std::unique_ptr<LauncherRecords> rec_;
};

TEST_F(LauncherRecordsTest, WindowScaleRendererVsyncAndAspectAsOffered)
{
    struct Case {
        int win_w, renderer;
        bool named, vulkan;
        int vsync, num, den;
        int want_scale, want_renderer, want_vsync, want_aspect, want_wide;
    } cases[] = {
        {1279, 1, false, false, 1, 4, 3, 3, 1, 1, 0, 0},
        {1280, 0, false, false, 0, 16, 9, 4, 1, 2, 1, 1},   // software offered as OpenGL
        {1920, 0, true, false, -1, 21, 9, 4, 0, 3, 2, 0},   // unless settings.toml named it
        {639, 2, true, false, 2, 4, 3, 1, 1, 1, 0, 0},      // no Vulkan offered
        {300, 2, true, true, 5, 32, 18, 1, 2, 1, 1, 1},
        {960, -1, true, true, 1, 4, 3, 3, 1, 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.win_w << " renderer " << c.renderer << " vsync " << c.vsync);
        g_video_win_w = c.win_w;
        g_video_renderer = c.renderer;
        st_.renderer_configured = c.named;
        st_.vulkan_offered = c.vulkan;
        g_video_vsync = c.vsync;
        g_video_aspect_num = c.num;
        g_video_aspect_den = c.den;
        const RecompLauncherCSettings& r = fill().settings;
        // The expected scales equal the width divided by 320, rounded down and held between 1 and
        // 4: 1279 gives 3, 1920 gives 4 instead of 6, and 300 gives 1. The exact width travels
        // separately in window_width.
        EXPECT_EQ(r.scale, c.want_scale);
        EXPECT_EQ(r.window_width, c.win_w);
        EXPECT_EQ(r.renderer_index, c.want_renderer);
        // The launcher's code differs from the host's value: 0 (off) becomes 2 and -1 (adaptive)
        // becomes 3. Everything else, including 2 and the unknown 5, shows as 1.
        EXPECT_EQ(r.vsync, c.want_vsync);
        // The ratio is compared, not the two numbers: 32:18 is offered as 16:9. The widescreen
        // flags are set for 16:9 alone, so 21:9 has index 2 and flags of 0.
        EXPECT_EQ(r.aspect_index, c.want_aspect);
        EXPECT_EQ(r.widescreen, c.want_wide);
        EXPECT_EQ(r.widescreen_copy, c.want_wide);
        EXPECT_EQ(r.audio_enabled, 1);
        EXPECT_EQ(r.output_method, 2);
    }
}

TEST_F(LauncherRecordsTest, DevicesDeadzonesStrengthAndInternalResolution)
{
    // Kinds are 0 for none, 1 for keyboard and 2 for gamepad. Keyboard and none are recognised in
    // other letter cases, and the padded keyboard entry shows that spaces are trimmed.
    // "Controller" is not the generic lower-case word, so it is kept as the name of a particular
    // pad.
    struct Case {
        const char* device;
        int want_kind;
        const char* want_name;
    } devices[] = {
        {"controller", 2, ""}, {"Controller", 2, "Controller"}, {"gamepad", 2, ""}, {"auto", 2, ""},
        {" KeyBoard ", 1, ""}, {"", 0, ""},  {"NONE", 0, ""},  {"03000000de280000", 2, "03000000de280000"},
    };
    for (const Case& c : devices) {
        SCOPED_TRACE(c.device);
        st_.p2_device = c.device;
        const RecompLauncherCSettings& r = fill().settings;
        EXPECT_EQ(r.player_source[1], c.want_kind);
        EXPECT_STREQ(r.pad_guid[1], c.want_name);
    }

    struct Dz {
        // Raw values run to 32767 and the percentage is rounded to the nearest: 163 is 0.497
        // percent and gives 0, 164 is 0.501 and gives 1.
        int deadzone, pct;
    } dz[] = {{3277, 10}, {0, 0}, {32767, 100}, {16383, 50}, {163, 0}, {164, 1}};
    for (const Dz& d : dz) {
        st_.p1_deadzone = d.deadzone;
        EXPECT_EQ(fill().settings.deadzone_pct[0], d.pct) << d.deadzone;
    }

    g_video_scanline_strength = 0.35f;
    // The float nearest 0.35 lies just below it, so the conversion has to round; cutting off the
    // exact product would give 34.
    EXPECT_EQ(fill().settings.scanline_strength, 35);

    // The snapshot's internal resolution: the one in force, else derived from the scale.
    struct Ir {
        // Derived values land on an offered step: 5 times 240 is 1200 and becomes 1080, 40 times
        // 240 is 9600 and becomes 8640. A reference of 0 lines counts as 240, and a scale of 1
        // gives 1 instead of 240.
        int internal_res, scale, ref_lines, want;
    } ir[] = {{0, 1, 240, 1}, {0, 3, 240, 720}, {0, 2, 240, 480}, {0, 5, 240, 1080}, {0, 3, 0, 720},
              {0, 40, 240, 8640}, {1440, 2, 240, 1440}};
    for (const Ir& c : ir) {
        g_video_internal_res = c.internal_res;
        g_video_scale = c.scale;
        g_video_ref_lines = c.ref_lines;
        EXPECT_EQ(fill().settings.internal_resolution, c.want) << c.scale << "x" << c.ref_lines;
    }
}

TEST_F(LauncherRecordsTest, HotkeysAreValidatedBothWays)
{
    struct Case {
        // The accepted codes here are 0, 26, 100, 105, 111 and 1001, with 27, 99 and 112 just
        // outside the two lower ranges. A want of 1272, the rewind default, marks a refused code.
        int code, want;
    } cases[] = {{1000, 1272}, {50, 1272}, {1001, 1001}, {105, 105}, {0, 0},     {26, 26},
                 {27, 1272},   {99, 1272}, {100, 100},   {111, 111}, {112, 1272}, {-1, 1272}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        g_hotkey_pad_rewind = c.code;
        g_hotkey_pad_fast_forward_toggle = c.code;
        LauncherRecords& rec = fill();
        EXPECT_EQ(rec.settings.shortcut_pad_binds[0], c.want);
        // A refused code falls back to the default of its own hotkey: 0 for the toggle, 1272 for
        // rewind and 1528 for fast forward.
        EXPECT_EQ(rec.settings.shortcut_pad_binds[3], c.want == 1272 ? 0 : c.want);
        // The launcher hands back what it was given; the read-back applies the same rule.
        rec.settings.shortcut_pad_binds[2] = c.code;
        ASSERT_EQ(read_back(0), -1);
        EXPECT_EQ(g_hotkey_pad_rewind, c.want);
        EXPECT_EQ(g_hotkey_pad_fast_forward, c.want == 1272 ? 1528 : c.want);
    }
}

TEST_F(LauncherRecordsTest, ReadBackAdoptsAndSavesThePlayersChoices)
{
    st_.players = 2;
    st_.languages = {{"en", "English"}, {"fr", "Fran\u00e7ais"}};
    g_video_vsync = 2;
    LauncherRecords& rec = fill();
    RecompLauncherCSettings& r = rec.settings;
    EXPECT_EQ(r.vsync, 1);
    EXPECT_STREQ(rec.info.platform, "psx");
    // Asserted because the next line indexes the second language.
    ASSERT_EQ(rec.info.language_count, 2);
    EXPECT_STREQ(rec.info.languages[1], "Fran\u00e7ais");
    EXPECT_EQ(std::string(r.memcard_path[0]), (st_.memcard_dir / "card1.mcd").string());

    std::snprintf(r.player_name, sizeof r.player_name, "%s", "Mira");
    r.player_source[0] = 2;
    r.pad_index_plus1[0] = 2;
    r.player_source[1] = 1;
    r.deadzone_pct[0] = 10;
    r.deadzone_pct[1] = 25;
    r.pad_kind[0] = 2;
    r.aspect_index = 2;
    r.texture_filter = 3;
    r.fmv_filter = 4;
    r.scanline_strength = 35;
    r.vsync = 1;  // a pass through the launcher keeps VRR
    // Above the range on purpose: the volume is held to 100 on the way back.
    r.volume = 140;
    r.language_index = 1;
    r.window_width = 1600;
    // 0 is not taken as a depth; the host ends up with 50.
    r.rewind_depth = 0;
    // A negative value counts as switched off, both in the running state and in the saved
    // settings.
    r.memcard_enabled[1] = -1;
    ASSERT_EQ(read_back(0), -1);

    EXPECT_EQ(st_.p1_device, "gamepad");
    EXPECT_EQ(st_.p1_gamepad, 2);
    // The way back cuts off the fraction: 10 percent of 32767 is 3276.7 and becomes 3276. The next
    // fill rounds that to 10 again, so repeated passes through the launcher do not make the value
    // drift.
    EXPECT_EQ(st_.p1_deadzone, 3276);
    EXPECT_EQ(st_.p1_mode, 2);
    EXPECT_EQ(st_.p2_device, "keyboard");
    // The second player chose the keyboard, so no pad number is kept.
    EXPECT_EQ(st_.p2_gamepad, 0);
    EXPECT_EQ(st_.p2_deadzone, 8191);
    EXPECT_EQ(st_.language, "fr");
    EXPECT_FALSE(st_.card2_enabled);
    // The launcher shows both 1 and 2 as code 1. Code 1 coming back therefore leaves a running 2
    // alone, or merely opening the launcher would lose it.
    EXPECT_EQ(g_video_vsync, 2);
    EXPECT_EQ(g_video_aspect_num, 21);
    EXPECT_EQ(g_video_aspect_den, 9);
    EXPECT_EQ(g_video_texfilter, 3);
    // The launcher's number is one above the host's, so 4 is stored as 3.
    EXPECT_EQ(g_video_fmv_filter, 3);
    EXPECT_FLOAT_EQ(g_video_scanline_strength, 0.35f);
    EXPECT_EQ(g_video_win_w, 1600);
    EXPECT_EQ(g_rewind_depth, 50);
    EXPECT_EQ(host_volume_get(), 100);
    EXPECT_EQ(g_netplay_from_lobby, 0);
    // Without a BIOS the open BIOS runs and bios.cfg holds an empty line.
    EXPECT_FALSE(cli_.bios_given);
    EXPECT_EQ(cli_.bios_path, "bios/openbios.bin");
    EXPECT_EQ(read_file(dir_ / "bios.cfg"), "\n");
    EXPECT_FALSE(fs::exists(dir_ / "disc.cfg"));

    const VelmoraV4::UserSettings s = saved();
    ASSERT_FALSE(s.syntax_error);
    EXPECT_EQ(s.player_name, "Mira");
    EXPECT_EQ(s.pad_device[0], "gamepad");
    EXPECT_EQ(s.pad_deadzone[0], 3276);
    // The general deadzone in the file follows the first player's, not the second player's 8191.
    EXPECT_EQ(s.deadzone, 3276);
    EXPECT_EQ(s.vsync, 2);
    EXPECT_EQ(s.aspect_w, 21);
    EXPECT_EQ(s.language, "fr");
    EXPECT_DOUBLE_EQ(s.scanline_strength, 0.35);
    EXPECT_FALSE(s.enable2);
    EXPECT_FALSE(s.has_auto_skip_fmv);
    // The fallback to the open BIOS is not saved as if the player had chosen it.
    EXPECT_FALSE(s.has_bios_path);

    // Codes 2 and 3 turn vsync off and adaptive; an unknown code changes nothing.
    const int codes[][2] = {{2, 0}, {3, -1}, {9, -1}, {1, 1}};
    for (const auto& c : codes) {
        fill().settings.vsync = c[0];
        ASSERT_EQ(read_back(0), -1);
        EXPECT_EQ(g_video_vsync, c[1]) << "code " << c[0];
    }
}

TEST_F(LauncherRecordsTest, PlayRemembersTheBiosAndDiscClosedSavesOnly)
{
    // An image of 524288 bytes passes the BIOS check whatever its filler. The same file cut to
    // 1000 bytes is refused at the end of the test.
    std::vector<char> image(524288, 7);
    const fs::path bios = dir_ / "mine.bin";
    std::ofstream(bios, std::ios::binary).write(image.data(), std::streamsize(image.size()));
    const fs::path disc = dir_ / "game.iso";
    std::ofstream(disc) << "x";

    LauncherRecords& rec = fill();
    std::snprintf(rec.settings.bios_path, sizeof rec.settings.bios_path, "%s", bios.c_str());
    // Closing still saves the settings, with the BIOS path among them, but writes neither sidecar
    // and ignores the chosen disc.
    ASSERT_EQ(read_back(1, disc.c_str()), -1);
    EXPECT_TRUE(fs::exists(dir_ / "settings.toml"));
    EXPECT_FALSE(fs::exists(dir_ / "bios.cfg"));
    EXPECT_FALSE(fs::exists(dir_ / "disc.cfg"));
    EXPECT_EQ(saved().bios_path, "mine.bin");  // stored relative to the program folder
    EXPECT_FALSE(saved().has_disc_path);  // only "play" takes the chosen disc

    LauncherRecords& again = fill();
    EXPECT_STREQ(again.settings.bios_path, "");  // "closed" remembered no bios.cfg
    std::snprintf(again.settings.bios_path, sizeof again.settings.bios_path, "%s", bios.c_str());
    ASSERT_EQ(read_back(0, disc.c_str()), -1);
    EXPECT_TRUE(cli_.bios_given);
    EXPECT_EQ(fs::path(cli_.bios_path), bios);
    // The sidecars hold one line, relative to the program folder when the file lies inside it,
    // while the running state keeps the full path.
    EXPECT_EQ(read_file(dir_ / "bios.cfg"), "mine.bin\n");
    EXPECT_EQ(read_file(dir_ / "disc.cfg"), "game.iso\n");
    EXPECT_EQ(st_.disc_path, disc);
    EXPECT_EQ(saved().disc_path, "game.iso");

    // With bios.cfg in place the next fill offers that BIOS, checked and canonical.
    cli_.bios_given = false;
    // Comparing with the canonical path holds even where the temporary folder is reached through a
    // symbolic link.
    EXPECT_EQ(fs::path(fill().settings.bios_path), fs::weakly_canonical(bios));
    // An image the check refuses is emptied so the launcher asks again.
    fs::resize_file(bios, 1000);
    // bios.cfg still names this file, so the path is checked on each fill and not only when it is
    // chosen.
    EXPECT_STREQ(fill().settings.bios_path, "");
}

TEST_F(LauncherRecordsTest, NetplayMatchBecomesTheSessionConfiguration)
{
    PsxNetplayConfig cfg{};
    psx_netplay_config_defaults(&cfg);
    // Set before the read-back to show that taking over a match changes single fields and does not
    // reset the whole configuration.
    cfg.transport = 2;
    std::snprintf(cfg.content_fp, sizeof cfg.content_fp, "%s", "abc");
    LauncherRecords& rec = fill();
    RecompLauncherCNetplayLaunch& l = rec.settings.netplay_launch;
    // This flag makes the read-back treat the record as a match. With no session BIOS token set,
    // the match demands no particular BIOS.
    l.valid = 1;
    l.local_slot = 1;
    l.reserved_slot = 0;
    l.player_slots = 2;
    l.plan_count = 0;  // seat count 0: the player count decides
    l.plan_mask = 3;
    l.session_id = 77;
    l.input_delay = 3;
    std::memset(l.bind_endpoint, 'b', sizeof l.bind_endpoint);  // not terminated
    std::snprintf(l.peer_endpoint, sizeof l.peer_endpoint, "%s", "127.0.0.1:7000");
    testing::internal::CaptureStdout();
    ASSERT_EQ(read_back(0, "", &cfg), -1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(cfg.enabled, 1);
    EXPECT_EQ(cfg.local_slot, 1);
    EXPECT_EQ(cfg.seats, 2);
    EXPECT_EQ(cfg.diag_players, 2);
    EXPECT_EQ(cfg.session_id, 77u);
    EXPECT_EQ(cfg.input_delay, 3);
    // The endpoint buffer was filled to its last byte, so the copy has to stop by size: 63
    // characters and a terminator.
    EXPECT_EQ(std::string(cfg.bind), std::string(63, 'b'));
    // Fields the description does not carry keep what the defaults and the command line gave.
    EXPECT_EQ(cfg.transport, 2);
    EXPECT_STREQ(cfg.content_fp, "abc");
    EXPECT_EQ(g_netplay_from_lobby, 1);
    EXPECT_NE(out.find("velmora: launcher netplay slot=1 slots=2 mask=0x3 bind=" + std::string(63, 'b') +
                       " peer=127.0.0.1:7000 session=77\n"),
              std::string::npos)
        << out;
}

// A seat count above 0 goes before the player count: 2 seats with 4 players give 2. The result is
// at least 2 and at least the local slot plus one, then capped at 2, or at 3 when the host
// spectates. Local slot 2 with a spectating host thus gives 3.
TEST(LauncherMatchSlots, SlotCountFromTheDescription)
{
    struct Case {
        int seats, players, local, spectates, configured, want;
    } cases[] = {
        {0, 2, 1, 0, 1, 2},  // seat count 0: the player count
        {0, 2, 3, 0, 1, 2},  // local slot 3 gives 4, capped to 2 (refused at start)
        {0, 0, 0, 0, 4, 2},  // four configured players, capped
        {0, 0, 0, 1, 4, 3},  // the host spectates: three wire slots
        {0, 1, 0, 0, 1, 2},  {4, 2, 0, 1, 1, 3}, {2, 4, 1, 0, 1, 2}, {0, 0, 2, 1, 1, 3},
    };
    for (const Case& c : cases) {
        RecompLauncherCNetplayLaunch l{};
        l.plan_count = c.seats;
        l.player_slots = c.players;
        l.local_slot = c.local;
        l.host_spectates = c.spectates;
        EXPECT_EQ(launcher_match_slot_count(l, c.configured), c.want)
            << c.seats << " " << c.players << " " << c.local << " " << c.spectates << " " << c.configured;
    }
}

TEST_F(LauncherRecordsTest, AMatchNeedingAMissingRetailBiosEndsStartUpUnsaved)
{
    LauncherRecords& rec = fill();
    rec.settings.netplay_launch.valid = 1;
    // The folder holds no dump of this BIOS, so the read-back has to stop.
    ae_np_set_session_bios_token("scph1001", 0x37157331u);
    PsxNetplayConfig cfg{};
    testing::internal::CaptureStderr();
    EXPECT_EQ(read_back(0, "", &cfg), 1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("velmora: session BIOS scph1001 (crc 37157331) required but no validated dump found"),
              std::string::npos)
        << err;
    // The BIOS is settled before anything is written, so a match that cannot start leaves the
    // player's files alone.
    EXPECT_FALSE(fs::exists(dir_ / "settings.toml"));
    EXPECT_FALSE(fs::exists(dir_ / "bios.cfg"));
    EXPECT_EQ(cfg.enabled, 0);
    // The token is used up even on failure and cannot carry over to a later match.
    EXPECT_EQ(g_lnch_session_bios[0], '\0');

}

// The open BIOS token settles this run's BIOS without touching the preference: the chosen BIOS when
// it is the open BIOS, else the one beside the program, else start-up ends naming where it looked.
TEST_F(LauncherRecordsTest, AMatchOnTheOpenBiosRunsTheChosenOneOrTheOneBesideTheProgram)
{
    std::vector<char> image(524288, 7);
    // The BIOS beside the program is a copy of own.rom made for the cases that want it. Both have
    // the same bytes, so the path alone tells which one was picked.
    const fs::path own = dir_ / "own.rom", beside = dir_ / "bios" / "openbios.bin";
    std::ofstream(own, std::ios::binary).write(image.data(), std::streamsize(image.size()));
    const fs::path other = dir_ / "other.bin";
    std::ofstream(other, std::ios::binary) << "not the open BIOS";
    struct Case {
        const char* name;
        fs::path chosen;
        bool beside;
        fs::path want;  // empty: start-up ends
    } cases[] = {
        {"nothing anywhere", {}, false, {}},
        {"a chosen BIOS that is not the open BIOS", other, false, {}},
        {"the chosen open BIOS", own, false, own},
        {"the chosen open BIOS before the one beside", own, true, own},
        {"the one beside the program", {}, true, beside},
        {"the one beside, another choice aside", other, true, beside},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        fs::remove_all(dir_ / "bios", ec);
        // Each case starts without the choice an earlier one remembered.
        fs::remove(dir_ / "settings.toml", ec);
        fs::remove(dir_ / "bios.cfg", ec);
        if (c.beside) {
            fs::create_directories(dir_ / "bios");
            fs::copy_file(own, beside);
        }
        LauncherRecords& rec = fill();
        std::snprintf(rec.settings.bios_path, sizeof rec.settings.bios_path, "%s", c.chosen.c_str());
        rec.settings.netplay_launch.valid = 1;
        // Set again for each case, because a read-back uses the token up.
        ae_np_set_session_bios_token("openbios", 0);
        PsxNetplayConfig cfg{};
        // An earlier case left its BIOS here, which could pass for the result of this one.
        cli_ = StartupCommandLine{};
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const int stop = read_back(0, "", &cfg);
        // Both captures are collected before the branch below can continue the loop. GoogleTest
        // aborts when a stream is captured again while a capture is still open.
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        // An empty path stands for a start-up that ends: the message names the place searched and
        // the option that helps, and the configuration stays disabled.
        if (c.want.empty()) {
            EXPECT_EQ(stop, 1);
            EXPECT_NE(err.find("velmora: the match runs the open BIOS, but no BIOS chosen is the open BIOS and " +
                               beside.string() + " does not exist"),
                      std::string::npos)
                << err;
            EXPECT_NE(err.find("--bios <path>"), std::string::npos) << err;
            EXPECT_EQ(cfg.enabled, 0);
            continue;
        }
        EXPECT_EQ(stop, -1) << err;
        EXPECT_NE(out.find("velmora: netplay session BIOS = OpenBIOS (" + c.want.string() +
                           "; match only; preference unchanged)\n"),
                  std::string::npos)
            << out;
        EXPECT_TRUE(cli_.bios_given);
        EXPECT_EQ(fs::path(cli_.bios_path), c.want);
    }
}

}  // namespace

namespace {

// The console adapter fills the game information; start-up adds the region from the game ID, the
// locked devices and the raw-dump conversion when its script lies beside the program.
TEST_F(LauncherRecordsTest, GameInfoComesFromTheConsoleAdapter)
{
    st_.title = "Test Game";
    // With st_.region empty, the SCES prefix of the ID gives the subtitle "(Europe)". A region set
    // by hand, as further down, goes before it.
    st_.game_id = "SCES-01234";
    st_.players = 1;
    st_.lock_device = true;
    LauncherRecords& rec = fill();
    EXPECT_STREQ(rec.info.title, "Test Game");
    EXPECT_STREQ(rec.info.subtitle, "(Europe)");
    EXPECT_EQ(rec.info.input_source_choice, 0);
    // A title for one player gets no netplay entry at all.
    EXPECT_EQ(rec.info.netplay, nullptr);
    EXPECT_EQ(rec.info.disc_verify, &ae_disc_verify);
    EXPECT_EQ(std::string(rec.info.keybinds_path), (dir_ / "keybinds.ini").string());
    EXPECT_EQ(rec.info.prepare_disc, nullptr);
    // No BIOS module can be built here, so nothing is offered for preparation.
    EXPECT_EQ(rec.info.bios_prepare, nullptr);
    EXPECT_EQ(rec.info.bios_offered, 1);

    fs::create_directories(dir_ / "tools");
    // An empty script is enough, since the offer depends on the file being there and nothing runs
    // it here.
    std::ofstream(dir_ / "tools" / "prepare_disc.py") << "";
    st_.region = "(Demo)";
    LauncherRecords& again = fill();
    EXPECT_STREQ(again.info.subtitle, "(Demo)");
    EXPECT_EQ(again.info.prepare_disc, &ae_prepare_disc_job);
    EXPECT_STREQ(again.info.setup_action_label, "Convert 2448-byte dump\u2026");
}

}  // namespace
