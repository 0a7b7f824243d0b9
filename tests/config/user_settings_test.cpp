/*
 * Checks that user settings survive a trip through settings.toml, that odd or broken input ends in
 * usable values, and that a failed save leaves the old file whole. Tests put text in the file and
 * load it through read(), or save a record and get its text through written(); both use the one
 * file_ in a folder made for the test. A has_ flag beside a value says whether the setting was
 * given, and the saver goes by it. The last test forks a child, because it needs a save that is
 * killed half-way.
 */
#include "config/user_settings.h"
#include "psx/host_fs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using VelmoraV4::load_user_settings;
using VelmoraV4::save_user_settings;
using VelmoraV4::UserSettings;

// Whole files are compared against this text, so a change to the saver's opening lines has to be
// made here as well.
const std::string kHeader = "# velmora user settings - written by the launcher. Safe to hand-edit.\n"
                            "# Overrides the bundled game.toml; the command line overrides this file.\n\n";

// The test name and process id keep the folders of different tests and runs apart. The folder is
// also cleared before use, since a run that was killed leaves its folder behind and the id can
// come round again.
class UserSettingsFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = fs::temp_directory_path() / ("velmora_settings_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        file_ = dir_ / "settings.toml";
    }
    void TearDown() override { fs::remove_all(dir_); }

    // A file that cannot be opened gives an empty string, not an error.
    static std::string slurp(const fs::path& p)
    {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    static void put(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

    UserSettings read(const std::string& text)
    {
        put(file_, text);
        return load_user_settings(file_);
    }
    // A failed save is recorded but does not stop the test; the returned text is then whatever the
    // file holds.
    std::string written(const UserSettings& s)
    {
        EXPECT_TRUE(save_user_settings(file_, s));
        return slurp(file_);
    }

    // Every setting set, with values the text form keeps exactly.
    UserSettings full_model() const
    {
        // player_name carries UTF-8, quotes, a tab, a backslash, a control byte and a line feed,
        // so escaping is tried in both directions. card1 contains a ".." that saving has to fold
        // away.
        UserSettings s;
        // Raises the flag together with the value, because a value without its flag is not
        // written.
        auto set = [](bool& has, auto& member, auto value) {
            has = true;
            member = value;
        };
        set(s.has_renderer, s.renderer, 2);
        set(s.has_supersampling, s.supersampling, 4);
        set(s.has_internal_resolution, s.internal_resolution, 1080);
        set(s.has_dynamic_resolution, s.dynamic_resolution, true);
        set(s.has_dynamic_resolution_min, s.dynamic_resolution_min, 1234);
        set(s.has_window_width, s.window_width, 1920);
        set(s.has_antialiasing, s.antialiasing, false);
        set(s.has_texture_filtering, s.texture_filtering, 3);
        set(s.has_fmv_filter, s.fmv_filter, 2);
        set(s.has_geometry_correction, s.geometry_correction, true);
        set(s.has_perspective_texturing, s.perspective_texturing, true);
        set(s.has_crt_filter, s.crt_filter, 3);
        set(s.has_scanlines, s.scanlines, true);
        set(s.has_scanline_strength, s.scanline_strength, 0.25);
        set(s.has_fov_scale, s.fov_scale, 1.0);
        set(s.has_auto_skip_fmv, s.auto_skip_fmv, true);
        set(s.has_fast_boot, s.fast_boot, true);
        set(s.has_bios_hle, s.bios_hle, true);
        set(s.has_fullscreen, s.fullscreen, 2);
        set(s.has_low_latency_input, s.low_latency_input, false);
        set(s.has_render_thread, s.render_thread, true);
        set(s.has_present_thread, s.present_thread, true);
        set(s.has_frame_generation, s.frame_generation, true);
        set(s.has_vsync, s.vsync, -1);
        set(s.has_frame_interpolation, s.frame_interpolation, true);
        set(s.has_frame_interpolation_fps, s.frame_interpolation_fps, 120);
        set(s.has_quality_preset, s.quality_preset, std::string("custom"));
        set(s.has_quality_base, s.quality_base, std::string("high"));
        set(s.has_quality_hardware, s.quality_hardware, std::string("cpu=\"x\"|gpu=\\y"));
        set(s.has_quality_detected, s.quality_detected, std::string("medium"));
        set(s.has_skip_launcher, s.skip_launcher, true);
        set(s.has_player_name, s.player_name, std::string("Zo\xc3\xab \"Z\"\t\\ \x01\n"));
        set(s.has_lobby_url, s.lobby_url, std::string("wss://lobby.example/x"));
        s.has_aspect_ratio = true;
        s.aspect_w = 16;
        s.aspect_h = 9;
        set(s.has_adaptive_view, s.adaptive_view, true);
        set(s.has_rewind, s.rewind, true);
        set(s.has_rewind_depth, s.rewind_depth, 150);
        set(s.has_rewind_interval, s.rewind_interval, 4);
        set(s.has_rewind_pad, s.rewind_pad, 0);
        set(s.has_save_state_menu_pad, s.save_state_menu_pad, 2098151);
        set(s.has_fast_forward_pad, s.fast_forward_pad, 7);
        set(s.has_fast_forward_toggle_pad, s.fast_forward_toggle_pad, 8);
        set(s.has_spu_hq, s.spu_hq, true);
        set(s.has_frequency, s.frequency, 48000);
        set(s.has_bios_path, s.bios_path, dir_ / "bios" / "scph.bin");
        set(s.has_disc_path, s.disc_path, fs::path("/elsewhere/disc.cue"));
        set(s.has_disc_selected, s.disc_selected, 2);
        set(s.has_memcard_dir, s.memcard_dir, fs::path("cards"));
        set(s.has_card1, s.card1, dir_ / "cards" / ".." / "cards" / "a.mcd");
        set(s.has_card2, s.card2, fs::path("b.mcd"));
        set(s.has_enable1, s.enable1, false);
        set(s.has_enable2, s.enable2, true);
        // Neighbouring players get different values, modes 2, 1, 2 and dead zones 1000, 1001, 1002
        // and so on, so mixed-up indices would change the file.
        for (int p = 0; p < VelmoraV4::kSettingsPlayers; ++p) {
            set(s.has_pad_device[p], s.pad_device[p], "pad" + std::to_string(p));
            set(s.has_pad_mode[p], s.pad_mode[p], p % 2 ? 1 : 2);
            set(s.has_pad_deadzone[p], s.pad_deadzone[p], 1000 + p);
        }
        set(s.has_deadzone, s.deadzone, 1000);
        set(s.has_multitap, s.multitap, false);
        set(s.has_multitap_analog, s.multitap_analog, false);
        set(s.has_jogcon_force_feedback, s.jogcon_force_feedback, true);
        set(s.has_language, s.language, std::string("fr"));
        set(s.has_tavolin_timing_mode, s.tavolin_timing_mode, std::string("permissive"));
        set(s.has_extra_early, s.extra_early, 5);
        set(s.has_extra_late, s.extra_late, 60);
        return s;
    }

    fs::path dir_;
    fs::path file_;
};

TEST_F(UserSettingsFile, EmptyModelWritesOnlyTheFrame)
{
    EXPECT_EQ(written(UserSettings{}), kHeader + "[video]\n\n[audio]\n");
    UserSettings s;
    s.has_player_name = true;  // set but empty: no line and no [netplay]
    // For a number the flag is enough, and the default 44100 is written.
    s.has_frequency = true;
    EXPECT_EQ(written(s), kHeader + "[video]\n\n[audio]\nfrequency = 44100\n");
}

// The record read back differs from the model, because paths under the settings folder return
// relative to it: dir_/cards/../cards/a.mcd comes back as cards/a.mcd. What must hold is that
// saving it again gives the same text and that loading this text gives the same record.
TEST_F(UserSettingsFile, FullModelMatchesTheGoldenFileAndRoundTrips)
{
    const std::string golden = slurp(fs::path(VELMORA_CONFIG_FIXTURES) / "settings_full.toml");
    // A missing fixture reads as an empty string; stopping here shows the cause before the long
    // comparisons.
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(written(full_model()), golden);
    const UserSettings first = load_user_settings(file_);
    EXPECT_FALSE(first.syntax_error);
    EXPECT_EQ(first.player_name, full_model().player_name);
    EXPECT_EQ(first.quality_hardware, full_model().quality_hardware);
    EXPECT_EQ(first.bios_path, "bios/scph.bin");
    EXPECT_EQ(first.card1, "cards/a.mcd");
    EXPECT_EQ(written(first), golden);
    EXPECT_EQ(load_user_settings(file_), first);
}

// A value of the wrong type or out of range does not make the file a syntax error. Depending on
// the key it is dropped, leaving the flag down, or moved to an accepted value with the flag up.
TEST_F(UserSettingsFile, LenientValues)
{
    using Get = std::function<std::pair<bool, double>(const UserSettings&)>;
    // These getters return the flag and the value as a double, so integers, fractions and
    // yes-or-no checks fit one table.
    const Get supersampling = [](const UserSettings& s) { return std::pair(s.has_supersampling, double(s.supersampling)); };
    // The number 1 is refused, although the word native is stored as 1.
    const Get ir = [](const UserSettings& s) { return std::pair(s.has_internal_resolution, double(s.internal_resolution)); };
    const Get fullscreen = [](const UserSettings& s) { return std::pair(s.has_fullscreen, double(s.fullscreen)); };
    // 4294967296 would become 0 if cut to 32 bits, and 0 is an accepted value; the flag staying
    // down shows that such a cut does not slip through.
    const Get fps = [](const UserSettings& s) { return std::pair(s.has_frame_interpolation_fps, double(s.frame_interpolation_fps)); };
    // Depths go to the nearest step, and a tie goes to the lower one: 75 lies midway between 50
    // and 100 and gives 50, while 180 is nearer to 200 than to 150. The two extreme 64-bit values
    // must still land on 50 and 200, so the distance must not overflow.
    const Get depth = [](const UserSettings& s) { return std::pair(s.has_rewind_depth, double(s.rewind_depth)); };
    const Get interval = [](const UserSettings& s) { return std::pair(s.has_rewind_interval, double(s.rewind_interval)); };
    const Get vsync = [](const UserSettings& s) { return std::pair(s.has_vsync, double(s.vsync)); };
    // Numbers are clamped to 0..1, but nan has no nearest bound and is dropped, leaving 0.5.
    const Get strength = [](const UserSettings& s) { return std::pair(s.has_scanline_strength, s.scanline_strength); };
    const Get selected = [](const UserSettings& s) { return std::pair(s.has_disc_selected, double(s.disc_selected)); };
    // 2098151 is the highest code accepted; one more is dropped.
    const Get hotkey = [](const UserSettings& s) { return std::pair(s.has_rewind_pad, double(s.rewind_pad)); };
    const Get frequency = [](const UserSettings& s) { return std::pair(s.has_frequency, double(s.frequency)); };
    const Get early = [](const UserSettings& s) { return std::pair(s.has_extra_early, double(s.extra_early)); };
    const struct {
        const char* text;
        Get get;
        bool has;
        // Checked even when has is false, as what the member is left with. A
        // frame_interpolation_fps of 60 leaves 60 there with the flag down.
        double value;
    } cases[] = {
        {"[video]\nsupersampling = 0", supersampling, false, 1},
        {"[video]\nsupersampling = 33", supersampling, false, 1},
        {"[video]\nsupersampling = -1", supersampling, false, 1},
        {"[video]\nsupersampling = \"4\"", supersampling, false, 1},
        {"[video]\nsupersampling = 32", supersampling, true, 32},
        {"[video]\nwindow_width = 639", [](const UserSettings& s) { return std::pair(s.has_window_width, double(s.window_width)); }, false, 1280},
        {"[video]\ninternal_resolution = 1", ir, false, 0},
        {"[video]\ninternal_resolution = \"native\"", ir, true, 1},
        {"[video]\ninternal_resolution = \"1080P\"", ir, true, 1080},
        {"[video]\ninternal_resolution = 1234", ir, true, 1234},
        {"[video]\ninternal_resolution = 1080.0", ir, false, 0},
        {"[video]\nfullscreen = true", fullscreen, true, 1},
        {"[video]\nfullscreen = 5", fullscreen, true, 0},
        {"[video]\nfullscreen = -1", fullscreen, true, 0},
        {"[video]\nfullscreen = 2", fullscreen, true, 2},
        {"[video]\nfullscreen = \"2\"", fullscreen, false, 0},
        {"[video]\nframe_interpolation_fps = 60", fps, false, 60},
        {"[video]\nframe_interpolation_fps = 0", fps, true, 0},
        {"[video]\nframe_interpolation_fps = 120", fps, true, 120},
        {"[video]\nframe_interpolation_fps = 4294967296", fps, false, 0},
        {"[video]\nvsync = \"On\"", vsync, false, 1},
        {"[video]\nvsync = \"immediate\"", vsync, true, 0},
        {"[video]\nvsync = \"adaptive\"", vsync, true, -1},
        {"[video]\nrewind_depth = 75", depth, true, 50},
        {"[video]\nrewind_depth = 125", depth, true, 100},
        {"[video]\nrewind_depth = 180", depth, true, 200},
        {"[video]\nrewind_depth = -9223372036854775808", depth, true, 50},
        {"[video]\nrewind_depth = 9223372036854775807", depth, true, 200},
        {"[video]\nrewind_interval = 10", interval, true, 8},
        {"[video]\nrewind_interval = 6", interval, true, 4},
        {"[video]\nscanline_strength = 3", strength, true, 1.0},
        {"[video]\nscanline_strength = -0.5", strength, true, 0.0},
        {"[video]\nscanline_strength = nan", strength, false, 0.5},
        {"[video]\nfov_scale = 9", [](const UserSettings& s) { return std::pair(s.has_fov_scale, s.fov_scale); }, true, 9},
        {"[video]\naspect_ratio = \"5:4\"", [](const UserSettings& s) { return std::pair(s.has_aspect_ratio, double(s.aspect_w)); }, false, 4},
        {"[video]\naspect_ratio = \"21:9\"", [](const UserSettings& s) { return std::pair(s.has_aspect_ratio, double(s.aspect_w)); }, true, 21},
        {"[video]\nquality_preset = \"\"", [](const UserSettings& s) { return std::pair(s.has_quality_preset, double(s.quality_preset.size())); }, false, 0},
        {"[audio]\nfrequency = 22050", frequency, false, 44100},
        {"[audio]\nfrequency = 32040", frequency, true, 32040},
        {"[hotkeys]\nrewind_pad = -1", hotkey, false, 1272},
        {"[hotkeys]\nrewind_pad = 2098152", hotkey, false, 1272},
        {"[hotkeys]\nrewind_pad = 0", hotkey, true, 0},
        {"[disc]\nselected = 0", selected, true, 1},
        {"[disc]\nselected = -5", selected, true, 1},
        {"[disc]\nselected = 3", selected, true, 3},
        {"[tavolin_timing]\nextra_early = 61", early, false, 0},
        {"[tavolin_timing]\nmode = \"Easy\"", [](const UserSettings& s) { return std::pair(s.has_tavolin_timing_mode, double(s.tavolin_timing_mode == "easy")); }, true, 1},
        {"[tavolin_timing]\nmode = \"hard\"", [](const UserSettings& s) { return std::pair(s.has_tavolin_timing_mode, double(s.tavolin_timing_mode == "stock")); }, false, 1},
        {"[netplay]\nplayer_name = \"\"", [](const UserSettings& s) { return std::pair(s.has_player_name, 0.0); }, false, 0},
        {"[controller]\np1_analog = false", [](const UserSettings& s) { return std::pair(s.has_pad_mode[0], double(s.pad_mode[0])); }, true, 2},
        {"[controller]\np1_mode = \"analog\"\np1_analog = false", [](const UserSettings& s) { return std::pair(s.has_pad_mode[0], double(s.pad_mode[0])); }, true, 1},
        {"[controller]\np3_mode = \"Hybrid\"", [](const UserSettings& s) { return std::pair(s.has_pad_mode[2], double(s.pad_mode[2])); }, true, 1},
        {"[controller]\np5_mode = \"zzz\"", [](const UserSettings& s) { return std::pair(s.has_pad_mode[4], double(s.pad_mode[4])); }, true, 1},
        {"[controller]\np2_device = \"\"", [](const UserSettings& s) { return std::pair(s.has_pad_device[1], double(s.pad_device[1] == "none")); }, false, 1},
    };
    for (const auto& c : cases) {
        const UserSettings s = read(std::string(c.text) + "\n");
        EXPECT_FALSE(s.syntax_error) << c.text;
        EXPECT_EQ(c.get(s), std::pair(c.has, c.value)) << c.text;
    }
}

// The common dead zone stands in for players without their own, so 5000 goes to all but player
// two, who keeps 100.
TEST_F(UserSettingsFile, CommonDeadzoneFillsPlayersWithoutTheirOwn)
{
    const UserSettings s = read("[controller]\ndeadzone = 5000\np2_deadzone = 100\np1_analog = false\n");
    for (int p = 0; p < VelmoraV4::kSettingsPlayers; ++p) {
        EXPECT_TRUE(s.has_pad_deadzone[p]);
        EXPECT_EQ(s.pad_deadzone[p], p == 1 ? 100 : 5000);
    }
    // The filled-in values are saved as the players' own lines next to the common one, so on the
    // next load the common value has no gaps left to fill. p1_analog = false is written back as
    // p1_mode.
    EXPECT_EQ(written(s), kHeader + "[video]\n\n[audio]\n\n[controller]\n"
                                    "p1_mode   = \"digital\"\np1_deadzone = 5000\np2_deadzone = 100\n"
                                    "p3_deadzone = 5000\np4_deadzone = 5000\np5_deadzone = 5000\ndeadzone  = 5000\n");
}

TEST_F(UserSettingsFile, PathsAreStoredRelativeOnlyInsideTheFolder)
{
    UserSettings s;
    s.has_bios_path = s.has_disc_path = s.has_memcard_dir = s.has_card1 = true;
    s.bios_path = dir_ / "bios" / "a\\b.bin";  // a backslash is part of the name here
    // This resolves to a place outside the folder, so it is kept as given, ".." included.
    s.disc_path = dir_ / ".." / "disc.cue";
    s.memcard_dir = "/mnt/cards";
    s.card1 = "relative/card.mcd";
    const std::string text = written(s);
    // The file holds the backslash twice, as a TOML basic string needs; loading gives back the
    // single one.
    EXPECT_NE(text.find("[bios]\npath = \"bios/a\\\\b.bin\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[disc]\npath = \"" + (dir_ / ".." / "disc.cue").string() + "\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("dir     = \"/mnt/cards\"\ncard1   = \"relative/card.mcd\"\n"), std::string::npos) << text;
    EXPECT_EQ(load_user_settings(file_).bios_path, "bios/a\\b.bin");

    // An empty path, an empty folder or an already relative path leaves the input as it is. Inside
    // the folder ".." is folded first: x/../y gives y.
    EXPECT_EQ(VelmoraV4::relative_to_folder("", dir_), "");
    EXPECT_EQ(VelmoraV4::relative_to_folder(dir_ / "x", ""), dir_ / "x");
    EXPECT_EQ(VelmoraV4::relative_to_folder("x/y", dir_), "x/y");
    EXPECT_EQ(VelmoraV4::relative_to_folder(dir_ / "x" / ".." / "y", dir_), "y");

    // TOML holds only UTF-8: a file name that is not leaves its line out instead of breaking the file.
    s.card1 = dir_ / "caf\xe9.mcd";
    // written() still expects the save to succeed, so one unusable name costs its own line and not
    // the save.
    EXPECT_EQ(written(s).find("card1"), std::string::npos);
    EXPECT_FALSE(load_user_settings(file_).syntax_error);
}

// No file, or no path at all, gives plain defaults. A file that is there but unusable gives
// defaults with syntax_error set, so a caller can tell the two apart.
TEST_F(UserSettingsFile, UnusableFilesGiveDefaults)
{
    EXPECT_EQ(load_user_settings(""), UserSettings{});
    EXPECT_EQ(load_user_settings(dir_ / "missing.toml"), UserSettings{});

    UserSettings broken;
    broken.syntax_error = true;
    // Nesting 20000 arrays deep has to end in a syntax error and not in an exhausted stack.
    const std::string deep = "[video]\nx = " + std::string(20000, '[') + std::string(20000, ']') + "\n";
    // The second text gives renderer twice, which TOML forbids; the first value must not survive
    // either.
    for (const std::string& text : {std::string("[video\n"), std::string("[video]\nrenderer = \"opengl\"\nrenderer = 1\n"), deep}) {
        EXPECT_EQ(read(text), broken) << text.substr(0, 40);
        EXPECT_EQ(slurp(file_), text);  // reading never rewrites it
    }
    fs::create_directories(dir_ / "folder.toml");
    EXPECT_EQ(load_user_settings(dir_ / "folder.toml"), broken);
    // A file over the size limit is not read, and says so apart from a syntax error.
    std::string huge = "[video]\nrenderer = \"opengl\"\n";
    // Filling with '#' makes the excess a comment, so the text is still valid TOML and its size,
    // one byte over the limit, is the only reason to refuse it.
    huge.resize(HOST_FS_CONFIG_MAX_BYTES + 1, '#');
    UserSettings oversized = broken;
    oversized.too_large_bytes = HOST_FS_CONFIG_MAX_BYTES + 1;
    EXPECT_EQ(read(huge), oversized);

    // A section bound to a non-table is skipped; every other section still counts.
    const UserSettings s = read("video = 3\n[audio]\nspu_hq = true\n[controller]\nmultitap = false\n");
    // This is more forgiving than parse_runtime_block, which throws when a table name is bound to
    // a number.
    EXPECT_FALSE(s.syntax_error);
    EXPECT_TRUE(s.has_spu_hq && s.spu_hq);
    EXPECT_TRUE(s.has_multitap);
    EXPECT_FALSE(s.has_renderer);

    // The retired key is read so the host can warn, and is gone after a save.
    const UserSettings legacy = read("[video]\nturbo_loads = true\n");
    EXPECT_TRUE(legacy.has_turbo_loads && legacy.turbo_loads);
    EXPECT_EQ(written(legacy).find("turbo_loads"), std::string::npos);
}

TEST_F(UserSettingsFile, FailedOrInterruptedSaveKeepsTheOldFile)
{
    put(dir_ / "not_a_folder", "x");
    EXPECT_FALSE(save_user_settings(dir_ / "not_a_folder" / "settings.toml", full_model()));

    UserSettings old;
    old.has_language = true;
    old.language = "de";
    ASSERT_TRUE(save_user_settings(file_, old));
    const std::string before = slurp(file_);

    // A writer killed part-way (the file-size limit stops it mid-write) leaves the old file whole.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child must leave through _exit: returning would run the rest of the test, and TearDown
    // would delete the folder the parent still needs.
    if (child == 0) {
        // The full settings text is longer than 200 bytes, so the write passes the limit and
        // SIGXFSZ, by default, ends the process. The limit is set in the child only and leaves the
        // parent's own writes alone.
        const rlimit limit{200, 200};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        save_user_settings(file_, full_model());
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // If the child got through the save it would exit with 0, and the checks below would prove
    // nothing about an interrupted one.
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
    // This holds only if the new text is not written over the old file in place.
    EXPECT_EQ(slurp(file_), before);
    EXPECT_EQ(load_user_settings(file_), old);
}

}  // namespace
