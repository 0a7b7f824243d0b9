// Start-up pieces in-process: the command-line parse, the configuration layers, the overlay worker,
// launch timing, and the small host helpers.
#include "host_fixtures.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "host/command_line.h"
#include "config/quality_host.h"
#include "host/host_message.h"
#include "host/host_state.h"
#include "host/mod_present.h"
#include "host/host_utils.h"
#include "host/launch_timing.h"
#include "host/overlay_worker.h"
#include "host/host_paths.h"
#include "psx/overlay_compiler.h"
#include "psx/overlay_loader.h"
#include "psx/overlays.h"
#include "host/session.h"
#include "host/speed_controls.h"
#include "host/video_settings.h"
#include "host/startup_config.h"
#include "host/launcher_netplay.h"
#include "host/startup_modes.h"
#include "psx/dirty_ram.h"
#include "psx/gpu_ws_config.h"
#include "psx/host_shell.h"
#include "psx/generated_image.h"
#include "psx/lobby.h"
#include "psx/ws_bg2d.h"
#include "psx/ws_cull.h"

namespace {

namespace fs = std::filesystem;
using namespace host_fixtures;

// Runs the parse over an argument list (the program name first).
struct Parsed {
    // The three targets parse_command_line() fills, kept together so a test can check which of
    // them an option reached. The net member is zeroed here and gets its real starting values in
    // parse().
    StartupCommandLine cli;
    StartupHostFlags flags;
    PsxNetplayConfig net{};
};

// The list is taken by value because argv needs writable char pointers. They point into this copy,
// which outlives the parse. The pointer array has no closing null, so the count handed to the
// joiner is its only bound.
Parsed parse(std::vector<std::string> args)
{
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    HostOptionJoiner joiner{int(argv.size()), argv.data(), {}};
    Parsed p;
    // Comes before the parse, which writes over these values. Without it, an option that is not
    // given would read as zero or empty text rather than as its default, such as the bind address
    // checked below.
    psx_netplay_config_defaults(&p.net);
    parse_command_line(joiner, p.cli, p.flags, p.net);
    return p;
}

// Each parse() call starts from fresh structures, so no option from an earlier argument list can
// account for a later expectation.
TEST(StartupCommandLineParse, OptionsAndValues)
{
    const fs::path root = make_temp_root();
    // The file name contains a space and the file exists on disk. The argument list below passes
    // the same path as two pieces, as an unquoted command line would.
    write_file(root / "my bios.bin", "x");

    Parsed p = parse({"velmora", "--bios", (root / "my").string(), "bios.bin", "--game", "g.toml", "--disc", "d.cue"});
    EXPECT_EQ(p.cli.bios_path, (root / "my bios.bin").string());  // joined again after the shell split it
    EXPECT_TRUE(p.cli.bios_given && p.cli.bios_on_command_line);
    EXPECT_EQ(p.cli.game_config.value_or(""), "g.toml");
    EXPECT_EQ(p.cli.disc.value_or(""), "d.cue");

    // An option at the end of the list with no value to take leaves the default path and does not
    // count as a BIOS being given.
    p = parse({"velmora", "--bios"});
    EXPECT_EQ(p.cli.bios_path, "bios/OpenBIOS.BIN");
    EXPECT_FALSE(p.cli.bios_given);

    // The number 2 stands for Vulkan, as it does in the settings layer, and the second --renderer
    // value does not move it. The game mode pair shows the later switch winning: on, then off,
    // gives 0.
    p = parse({"velmora", "--renderer", "vulkan", "--renderer", "vulkan2", "--game-mode", "--no-game-mode"});
    EXPECT_EQ(p.cli.renderer, 2);
    EXPECT_EQ(p.cli.game_mode, 0);

    // The headless OpenGL switch raises the general headless flag as well as its own. With these
    // options together, no_launcher and launcher_requested are both true, so neither cancels the
    // other.
    p = parse({"velmora", "--hidden-window", "--headless-opengl", "--netplay-query", "q"});
    EXPECT_EQ(p.flags.hidden_window, 1);
    EXPECT_EQ(p.flags.headless, 1);
    EXPECT_EQ(p.flags.headless_opengl, 1);
    EXPECT_TRUE(p.cli.no_launcher && p.cli.launcher_requested);
    EXPECT_EQ(p.cli.netplay_query.value_or(""), "q");

    // At 100 characters this is longer than the peer field keeps. The expected result is its first
    // 63, which leaves room for a terminator in 64 bytes.
    const std::string long_peer(100, 'p');
    p = parse({"velmora", "--net-slot", "1", "--net-input-player", "x", "--net-peer", long_peer, "--net-delay", "4",
               "--net-session-id", "4294967295"});
    EXPECT_EQ(p.net.enabled, 1);
    EXPECT_EQ(p.net.local_slot, 1);
    EXPECT_EQ(p.net.input_player, 0);  // atoi of text without digits
    EXPECT_EQ(std::string(p.net.peer), long_peer.substr(0, 63));
    EXPECT_EQ(std::string(p.net.bind), "0.0.0.0:7777");
    EXPECT_EQ(p.net.input_delay, 4);
    // This is the largest 32-bit unsigned value. A conversion through a signed 32-bit integer
    // could not hold it.
    EXPECT_EQ(p.net.session_id, 4294967295u);

    // Cleared first, so that the value read back can only have been set by the parse. It is
    // cleared again afterwards because the environment is shared by every test in the process.
    unsetenv("RECOMP_LAUNCHER_PREGAME");
    p = parse({"velmora", "--launcher"});
    EXPECT_TRUE(p.cli.launcher_requested);
    EXPECT_STREQ(std::getenv("RECOMP_LAUNCHER_PREGAME"), "1");
    unsetenv("RECOMP_LAUNCHER_PREGAME");
    fs::remove_all(root);
}

// Checks the environment step over plain defaults. Variables are set before the call and removed
// at the end, so later parses in this process do not pick them up.
TEST(StartupCommandLineParse, NetplayEnvironmentComesBeforeTheCommandLine)
{
    setenv("PSX_NET_DELAY", "7", 1);
    setenv("PSX_NET_TRANSPORT", "LAN", 1);
    setenv("PSX_NET_MODE", "delay-sync", 1);
    PsxNetplayConfig cfg;
    psx_netplay_config_defaults(&cfg);
    // The defaults are checked before the environment is applied, because they are what a player
    // gets with nothing set. An input_player of -1 is distinct from player 0, which the parse
    // above yields for text without digits.
    EXPECT_EQ(cfg.seats, 2);
    EXPECT_EQ(cfg.input_player, -1);
    EXPECT_EQ(cfg.input_prediction, 4);
    EXPECT_EQ(cfg.session_id, 1u);
    // Set to 1 by hand so that the 0 expected below proves the delay-sync mode switched it off,
    // rather than the field having been 0 from the start.
    cfg.rollback = 1;
    psx_netplay_apply_env(&cfg);
    EXPECT_EQ(cfg.input_delay, 7);
    // The transport was given as upper-case LAN and is still recognised, with 2 as its number.
    EXPECT_EQ(cfg.transport, 2);
    EXPECT_EQ(cfg.rollback, 0);
    unsetenv("PSX_NET_DELAY");
    unsetenv("PSX_NET_TRANSPORT");
    unsetenv("PSX_NET_MODE");
}

// The host state a start-up over a game.toml and a settings.toml pair leaves.
class StartupLayers : public ::testing::Test {
protected:
    // The layers write to process-wide globals and read the environment, so both are put in a
    // known state before each test. A variable left in the developer's shell would otherwise
    // override what the test sets up.
    void SetUp() override
    {
        root_ = make_temp_root();
        for (const char* v : {"PSX_FRAME_INTERPOLATION", "PSX_FRAME_INTERPOLATION_FPS", "PSX_GTE_FOV_SCALE", "PSX_VSYNC",
                              "PSX_IDLE_SKIP", "PSX_GUEST_CYCLE_SCALE", "PSX_OVERLAY_REGION_FLOOR"})
            unsetenv(v);
        g_frame_interpolation = g_frame_interpolation_fps = 0;
        g_video_aspect_num = 4;
        g_video_aspect_den = 3;
        g_auto_skip_fmv = 0;
        g_video_renderer = 1;
        g_fov_scale = 1.0;
        // The scale of 1.5 exists only in this file and is not copied into cfg_ below. A test that
        // expects 1.5 therefore shows that start-up went to config_path for it.
        write_file(root_ / "game.toml", "[video]\nfov_scale = 1.5\n");
        cfg_.config_path = root_ / "game.toml";
        cfg_.project_root = root_;
        cfg_.name = "Layer Game";
        cfg_.players = 2;
        // The load address and text size together give the end of the game's text: 0x80010000 +
        // 0x50000 = 0x80060000. The overlay floor message checked further down is derived from it.
        cfg_.load_address = 0x80010000;
        cfg_.text_size = 0x50000;
    }
    void TearDown() override { fs::remove_all(root_); }

    // Runs the layers from weakest to strongest: the game's values, then the player's, then the
    // overrides from the environment. Changing the order changes which value wins. Both output
    // streams are captured across all three calls and replace the text of an earlier start().
    void start(const StartupRuntimeValues& rt, const StartupUserValues& user)
    {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        apply_game_config(st_, cfg_, rt);
        // The temporary path behind c_str() lives until the end of this statement, so the pointer
        // is valid for the whole call but must not be kept past it.
        apply_user_settings(st_, cli_, user, (root_ / "velmora").c_str(), root_);
        apply_startup_overrides(st_);
        out_ = testing::internal::GetCapturedStdout();
        err_ = testing::internal::GetCapturedStderr();
    }

    fs::path root_;
    VelmoraV4::GameConfig cfg_;
    // Carries over when a test calls start() twice. A test that needs the second start-up to begin
    // from nothing has to replace it.
    StartupState st_;
    StartupCommandLine cli_;
    std::string out_, err_;
};

// The order of preference runs from the title given by the game, to the game's name, to the disc
// file's stem, to the bare product text. Each expectation below removes or adds one source.
TEST_F(StartupLayers, TheWindowTitleNamesTheGameUnlessGameTomlGivesOne)
{
    start({}, {});
    EXPECT_EQ(startup_window_title(st_, "discs/Other Disc.cue"), "Layer Game \u2014 Zorvek 1 Recompiled");
    // This state has been through no layer, so it has neither title nor name. The disc path then
    // supplies the text, with its folder and its .cue extension dropped.
    StartupState bare;
    EXPECT_EQ(startup_window_title(bare, "discs/Some Disc (USA).cue"), "Some Disc (USA) \u2014 Zorvek 1 Recompiled");
    EXPECT_EQ(startup_window_title(bare, ""), "Zorvek 1 Recompiled");
    StartupRuntimeValues rt;
    rt.window_title = "From Game";
    start(rt, {});
    EXPECT_EQ(startup_window_title(st_, "discs/Other Disc.cue"), "From Game");
}

// Sets the game's and the player's values against each other in one start-up. Some settings follow
// the later layer, while those owned by mods are forced to a neutral value whatever was asked for,
// with a log line saying so.
TEST_F(StartupLayers, EachLayerOverridesTheOneBeforeAndModsOwnTheirSettings)
{
    StartupRuntimeValues rt;
    rt.frame_interpolation = true;
    rt.frame_interpolation_fps = 120;
    rt.aspect_w = 16;
    rt.aspect_h = 9;
    rt.renderer = 0;
    rt.vsync = 0;
    rt.window_title = "From Game";
    StartupUserValues user;
    user.renderer = 2;  // Vulkan is not offered by this game
    user.vsync = 2;
    user.auto_skip_fmv = true;
    start(rt, user);

    EXPECT_EQ(g_offline_pad_count, 2);
    EXPECT_EQ(st_.window_title, "From Game");
    EXPECT_DOUBLE_EQ(g_fov_scale, 1.5);  // game.toml's own value
    // Neither request survives: the game asked for 0 and the player for 2. The refused Vulkan
    // request ends at 1, the OpenGL renderer named in the message, and not at the game's own
    // choice.
    EXPECT_EQ(g_video_renderer, 1);
    EXPECT_NE(out_.find("velmora: settings requested Vulkan, but this game does not offer Vulkan in the launcher; "
                        "using OpenGL.\n"),
              std::string::npos);
    EXPECT_EQ(g_video_vsync, 2);  // settings over game
    // The player's true is dropped rather than merged, so the 0 from SetUp remains.
    EXPECT_EQ(g_auto_skip_fmv, 0);
    EXPECT_NE(out_.find("velmora: Skip FMVs is mod-owned on PSX; ignoring the legacy Settings value\n"), std::string::npos);
    // The game asked for interpolation at 120. Both the switch and the rate are cleared, so no
    // leftover rate can take effect if interpolation is turned on later.
    EXPECT_EQ(g_frame_interpolation, 0);
    EXPECT_EQ(g_frame_interpolation_fps, 0);
    EXPECT_NE(out_.find("velmora: Frame interpolation is mod-owned for this title; ignoring the legacy Settings value\n"),
              std::string::npos);
    // The 16:9 given by the game layer is replaced as a pair. Numerator and denominator have to
    // change together to describe 4:3.
    EXPECT_EQ(g_video_aspect_num, 4);
    EXPECT_EQ(g_video_aspect_den, 3);
    EXPECT_NE(out_.find("velmora: widescreen is mod-owned on PSX; clamping display aspect 16:9 -> 4:3\n"),
              std::string::npos);
    // The addresses are logged without their segment bits: text end 0x80060000 becomes 0x60000,
    // and load address 0x80010000 becomes 0x10000.
    EXPECT_NE(out_.find("velmora: overlay_region_floor = 0x60000 (game text end), text_image_lo = 0x10000\n"),
              std::string::npos);
}

// The lobby server a player set in settings.toml is the launcher's (and so is written back with
// the settings); an empty one leaves the one in force.
TEST_F(StartupLayers, TheSettingsLobbyUrlReachesTheLauncher)
{
    // The fixture does not reset this global, so the test saves it and puts it back itself.
    const std::string saved = g_lnch_lobby_url;
    g_lnch_lobby_url = "ws://before/";
    StartupUserValues user;
    // An empty string here is a value that is present, which is not the same as the field being
    // unset. It must still leave the earlier address alone.
    user.lobby_url = "";
    start(StartupRuntimeValues{}, user);
    EXPECT_EQ(g_lnch_lobby_url, "ws://before/");
    user.lobby_url = "ws://10.0.0.5:7400/";
    start(StartupRuntimeValues{}, user);
    EXPECT_EQ(g_lnch_lobby_url, "ws://10.0.0.5:7400/");
    g_lnch_lobby_url = saved;
}

// Covers player values that pass straight through, one that is refused for its range, and the
// game's movie-skip addresses.
TEST_F(StartupLayers, PlayersVideoValuesAndMovieSkipTables)
{
    // Each global starts at a value different from the one expected afterwards, so a check cannot
    // pass on a leftover. The strength is the exception: its 0.5 is meant to survive.
    g_video_texfilter = 0;
    g_video_fmv_filter = 0;
    g_video_scanlines = 0;
    g_video_scanline_strength = 0.5f;
    g_video_aa = 0;
    g_video_dynres = 0;
    StartupRuntimeValues rt;
    rt.fmv_skip_total_table = 0x100200;
    rt.fmv_skip_movie_id = 0x100300;
    rt.fmv_skip_end_total = 0;  // 0 keeps the built-in end value
    rt.fmv_skip_no_xa = true;
    rt.fmv_skip_no_xa_hold = 30;
    StartupUserValues user;
    user.texture_filtering = 3;
    user.fmv_filter = 2;
    user.scanlines = true;
    user.scanline_strength = 1.5;  // out of range: the strength in force stays
    user.antialiasing = true;
    user.dynamic_resolution = true;
    start(rt, user);
    EXPECT_EQ(g_video_texfilter, 3);
    EXPECT_EQ(g_video_fmv_filter, 2);
    EXPECT_EQ(g_video_scanlines, 1);
    // The refused strength of 1.5 is neither clamped to 1.0 nor stored. The scanline switch beside
    // it is still applied, so one bad value does not discard its neighbours.
    EXPECT_FLOAT_EQ(g_video_scanline_strength, 0.5f);
    EXPECT_EQ(g_video_aa, 1);
    EXPECT_EQ(g_video_dynres, 1);
    EXPECT_EQ(g_fmv_skip_total_table, 0x100200u);
    EXPECT_EQ(g_fmv_skip_movie_id, 0x100300u);
    // The 0 in the game's values means not given, so the built-in 3 is in force.
    EXPECT_EQ(g_fmv_skip_end_total, 3u);
    EXPECT_EQ(g_fmv_skip_no_xa, 1);
    EXPECT_EQ(g_fmv_skip_no_xa_hold, 30);
}

// The game's widescreen switches and patch sites reach the widescreen engine at start-up.
TEST_F(StartupLayers, WidescreenSettingsAndCullSitesReachTheEngine)
{
    // Most values here differ from what the second start-up below leaves, so the test shows both
    // that they arrive and that they are taken away again.
    cfg_.ws_sprite_anchor_addr = 0x800F0000;
    cfg_.ws_hud_sprt_squash = true;
    cfg_.ws_auto_ui_anchor = 1;
    cfg_.ws_auto_ui_size = 1;
    cfg_.ws_full_2d = true;
    cfg_.ws_native_wide = false;
    cfg_.ws_nw_hud_corners = true;
    cfg_.ws_cull_guard_pixels = 12;
    cfg_.ws_gameplay_state_addr = 0x800A0000;
    cfg_.ws_gameplay_state_values = {3, 4};
    cfg_.ws_cull_auto_screen_x = true;
    cfg_.local_viewport_width_sites = {0x80020000, 0x80020010};
    // A patch site holds its address together with the instruction word expected there. The
    // threshold goes with the site rather than with the whole table.
    VelmoraV4::WidescreenAspectConeSite cone;
    cone.address = 0x80031000;
    cone.expected = 0x28420100;  // slti v0,v0,0x100
    cone.cosine_threshold = 600;
    cfg_.ws_cull_aspect_cone_sites = {cone};
    cfg_.ws_bg2d.ring_cols = 32;
    start(StartupRuntimeValues{}, StartupUserValues{});

    EXPECT_EQ(g_ws_anchor_addr, 0x800F0000u);
    EXPECT_EQ(g_ws_hud_sprt, 1);
    EXPECT_EQ(ws_auto_ui_in_place, 1);
    // The configured flag and the flag in force are separate variables, and start-up has to set
    // both.
    EXPECT_EQ(g_ws_auto_ui_proportional_cfg, 1);
    EXPECT_EQ(ws_auto_ui_proportional, 1);
    EXPECT_EQ(ws_full_2d, 1);
    EXPECT_EQ(g_ws_native_wide, 0);
    EXPECT_EQ(ws_nw_hud_corners, 1);
    EXPECT_EQ(ws_cull_guard_pixels, 12);
    EXPECT_EQ(ws_gameplay_state_addr, 0x800A0000u);
    // The count comes from the two listed states, 3 and 4. The engine keeps a length beside its
    // table, so the two must be updated together.
    EXPECT_EQ(ws_gameplay_state_value_count, 2);
    EXPECT_EQ(ws_auto_cull_on_cfg, 1);
    EXPECT_EQ(ws_local_width_count, 2);
    EXPECT_EQ(ws_aspect_cone_count(), 1);
    uint32_t site[18] = {};
    // A site is found by its exact address. The next instruction, four bytes on, belongs to no
    // site and returns 0.
    EXPECT_NE(gpu_ws_get_aspect_cone_site_debug(0x80031000, site), 0);
    EXPECT_EQ(gpu_ws_get_aspect_cone_site_debug(0x80031004, site), 0);
    EXPECT_EQ(g_bg2d_ring_cols, 32u);

    // A second start-up without the sites leaves none behind.
    cfg_ = {};
    // Clearing the configuration also cleared its paths, so they are given again. All the
    // widescreen fields keep their defaults for this start-up.
    cfg_.config_path = root_ / "game.toml";
    cfg_.project_root = root_;
    start(StartupRuntimeValues{}, StartupUserValues{});
    // Start-up replaces the site table and does not add to it. Otherwise sites of an earlier
    // configuration would still match addresses in the next one.
    EXPECT_EQ(ws_aspect_cone_count(), 0);
    EXPECT_EQ(ws_full_2d, 0);
    // The defaults are not all zero: native wide returns to on and the ring to 64 columns, against
    // the off and 32 set by the first start-up.
    EXPECT_EQ(g_ws_native_wide, 1);
    EXPECT_EQ(g_bg2d_ring_cols, 64u);
}

// Interpolation asked for by the game is cleared by the mod-owned clamp, yet the environment can
// still turn it on. That works only because the overrides run last: with the clamp after them, the
// first expectation would read 0.
TEST_F(StartupLayers, EnvironmentComesAfterTheModOwnedClamp)
{
    setenv("PSX_FRAME_INTERPOLATION", "1", 1);
    setenv("PSX_FRAME_INTERPOLATION_FPS", "60", 1);  // neither 0 nor 90 and above: ignored
    setenv("PSX_VSYNC", "-1", 1);
    StartupRuntimeValues rt;
    rt.frame_interpolation = true;
    start(rt, {});
    EXPECT_EQ(g_frame_interpolation, 1);
    // The rejected 60 leaves the rate at the 0 the clamp wrote. Interpolation itself stays on,
    // since the two variables are judged separately.
    EXPECT_EQ(g_frame_interpolation_fps, 0);
    EXPECT_EQ(g_video_vsync, -1);

    // 120 meets the lower bound of 90, so the same start-up now accepts it.
    setenv("PSX_FRAME_INTERPOLATION_FPS", "120", 1);
    start(rt, {});
    EXPECT_EQ(g_frame_interpolation_fps, 120);
    unsetenv("PSX_FRAME_INTERPOLATION");
    unsetenv("PSX_FRAME_INTERPOLATION_FPS");
    unsetenv("PSX_VSYNC");
}

// Walks the scale through its three sources. A rejected value falls back to the layer below it: a
// bad setting to the 1.5 of game.toml, a bad environment value to the player's setting.
TEST_F(StartupLayers, FovScaleFromSettingsAndEnvironment)
{
    // One row per start-up. A null env means the variable is absent, and a null message means
    // stderr must not mention fov_scale at all.
    struct Case {
        double settings;
        const char* env;
        double want;
        const char* message;
    } cases[] = {
        {0, nullptr, 1.5, "velmora: settings.toml [video] fov_scale 0 ignored (must be > 0 and <= 8)\n"},
        {9, nullptr, 1.5, "velmora: settings.toml [video] fov_scale 9 ignored (must be > 0 and <= 8)\n"},
        {8, nullptr, 8.0, nullptr},
        {2, "3.5", 3.5, nullptr},
        {2, "nan", 2.0, "velmora: PSX_GTE_FOV_SCALE=\"nan\" ignored (must be a number > 0 and <= 8)\n"},
        {2, "2x", 2.0, "velmora: PSX_GTE_FOV_SCALE=\"2x\" ignored (must be a number > 0 and <= 8)\n"},
    };
    // The range excludes 0 and includes 8, so rows 0, 9 and 8 sit on or just past its edges. The
    // text nan is refused although C's number parsing accepts it, and 2x is refused for its
    // trailing letter instead of being read as 2.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        // The variable is set or cleared for every row, so a value from the shell or from the row
        // before cannot leak into a row that expects none.
        if (c.env)
            setenv("PSX_GTE_FOV_SCALE", c.env, 1);
        else
            unsetenv("PSX_GTE_FOV_SCALE");
        StartupUserValues user;
        user.fov_scale = c.settings;
        start({}, user);
        EXPECT_DOUBLE_EQ(g_fov_scale, c.want);
        if (c.message)
            EXPECT_NE(err_.find(c.message), std::string::npos) << err_;
        else
            EXPECT_EQ(err_.find("fov_scale"), std::string::npos) << err_;
    }
    unsetenv("PSX_GTE_FOV_SCALE");
}

// First checks that a game locking its pad mode overrides the player's pad choices, then which
// disc path wins when the chosen number and the remembered path disagree.
TEST_F(StartupLayers, PadLocksAndDiscChoice)
{
    StartupRuntimeValues rt;
    rt.p1_mode = 2;
    rt.p2_mode = 2;
    rt.lock_mode = true;
    // None of these files is created, so the choice rests on names and positions and not on what
    // is on disk.
    cfg_.discs = {root_ / "Game (Disc 1).cue", root_ / "Game (Disc 2).cue"};
    StartupUserValues user;
    user.p1_mode = 1;
    user.multitap_analog = true;
    // Disc numbers count from 1, so 2 selects the second entry of the list. The remembered path
    // below still names disc 1, and the number wins over it.
    user.disc_selected = 2;
    user.disc_path = root_ / "Game (Disc 1).cue";
    start(rt, user);
    EXPECT_EQ(st_.p1_mode, 2);
    EXPECT_EQ(g_force_digital_pads, 1);
    EXPECT_FALSE(st_.multitap_analog);
    EXPECT_EQ(st_.disc_selected, 2);
    EXPECT_EQ(st_.disc_path.filename(), "Game (Disc 2).cue");

    // A remembered path with disc 2's stem stays the path used.
    StartupState fresh;
    // Dropping the earlier state keeps the disc settled by the first start() from deciding the
    // second.
    st_ = fresh;
    // The stem matches the second disc although its case differs, so the player's own copy in
    // another folder is used in place of the path from the game's list.
    user.disc_path = root_ / "elsewhere" / "GAME (DISC 2).cue";
    start(rt, user);
    EXPECT_EQ(st_.disc_path.parent_path().filename(), "elsewhere");
}

// The graphics preset chosen at start-up over a game offering two presets, with the settings.toml
// a player may have: what applies, what the log says, and whether the choice is written back.
TEST(StartupPreset, ChoiceAppliesThePresetAndRecordsOnlyWhatIsWorthKeeping)
{
    PsxHostInfo host{};
    psx_quality_probe_host(&host);
    // Sixteen characters and a terminator. The fingerprint is computed for the machine running the
    // test, since a constant one would look like changed hardware elsewhere.
    char fp[17];
    psx_quality_fingerprint(&host, fp);
    const std::string same_host = std::string("quality_hardware = \"") + fp + "\"\n";

    // The numbers in preset are -1 for none, 0 for low, 2 for high and 4 for custom. The value 1
    // is not offered by the game below.
    struct Case {
        const char* what;
        const char* settings;  // null: no settings.toml
        const char* forced;    // PSX_QUALITY
        const char* line;
        int preset, fmv_filter;  // 0 nearest (low), 1 bilinear ([video]), 2 sharp (high)
        bool texture_filter_kept;  // the player's own governed key survives the settings load
        const char* recorded;      // the preset settings.toml holds afterwards; null: file untouched
    };
    // The recorded texts differ on purpose. The first two carry no fingerprint, and the custom one
    // then draws the new-hardware notice. The last two add the current machine's, so a change of
    // hardware plays no part in their outcome.
    const std::string kept = "[video]\nquality_preset = \"high\"\ntexture_filtering = \"bilinear\"\n";
    const std::string custom = "[video]\nquality_preset = \"custom\"\nquality_base = \"low\"\n"
                               "texture_filtering = \"bilinear\"\n";
    const std::string gone = "[video]\nquality_preset = \"ultra\"\n" + same_host;
    const std::string forced = "[video]\nquality_preset = \"high\"\n" + same_host;
    const Case cases[] = {
        {"nothing recorded, no detection headless", nullptr, nullptr,
         "velmora: graphics preset none, [video] as configured (headless / hidden window: no detection)\n", -1, 1,
         false, nullptr},
        {"a recorded preset is kept headless", kept.c_str(), nullptr,
         "velmora: graphics preset high (headless / hidden window: no detection)\n", 2, 2, false, nullptr},
        {"a custom choice runs on its base", custom.c_str(), nullptr,
         "velmora: graphics preset custom (from low)\nvelmora: new hardware since your graphics settings were made; "
         "your Custom settings are kept (Re-detect in Settings -> Display)\n",
         4, 0, true, nullptr},
        {"a preset no longer offered is replaced and recorded", gone.c_str(), nullptr,
         "velmora: graphics preset high\n", 2, 2, false, "high"},
        {"the environment's preset is for this run only", forced.c_str(), "low",
         "velmora: graphics preset low (PSX_QUALITY, this run only)\n", 0, 0, false, nullptr},
    };
    for (const Case& c : cases) {
        // A new folder for each row, so a settings.toml written by one row cannot be found by the
        // next.
        const fs::path root = make_temp_root();
        // Each filter has a different value in [video] and in the presets, low and high. The value
        // that ends up in the configuration therefore tells which section was applied.
        write_file(root / "game.toml", "[recompiler]\nseeds = \"seeds.json\"\n[game]\nname = \"Preset Game\"\n"
                                       "exe = \"game.exe\"\nload_address = \"0x80010000\"\ntext_size = \"0x50000\"\n"
                                       "[video]\nfmv_filter = \"bilinear\"\ntexture_filtering = \"nearest\"\n"
                                       "[quality.low]\nfmv_filter = \"nearest\"\ntexture_filtering = \"nearest\"\n"
                                       "[quality.high]\nfmv_filter = \"sharp\"\ntexture_filtering = \"xbr\"\n");
        const fs::path settings = root / "settings.toml";
        if (c.settings)
            write_file(settings, c.settings);
        if (c.forced)
            setenv("PSX_QUALITY", c.forced, 1);
        else
            unsetenv("PSX_QUALITY");
        unsetenv("PSX_QUALITY_REDETECT");
        // With this set no row picks a preset by probing the hardware, which keeps the expected
        // log lines the same on every machine.
        g_headless = 1;

        VelmoraV4::GameConfig cfg = VelmoraV4::load_game_config(root / "game.toml");
        testing::internal::CaptureStdout();
        // Changes cfg in place and may write settings.toml. The settings are loaded after it, so
        // the loaded values reflect the choice just made.
        choose_graphics_preset(cfg, root);
        const std::string out = testing::internal::GetCapturedStdout();
        const StartupUserValues user = load_startup_settings(settings);

        EXPECT_EQ(out, c.line) << c.what;
        // One bit per preset: bit 0 for low and bit 2 for high. The gap at bit 1 is the preset
        // this game does not define.
        EXPECT_EQ(g_quality_offered, 0b101u) << c.what;
        EXPECT_EQ(g_quality.preset, c.preset) << c.what;
        EXPECT_EQ(cfg.runtime.fmv_filter, c.fmv_filter) << c.what;
        // Under a named preset the player's own texture_filtering is dropped, as the preset
        // governs that key. Under custom it is kept.
        EXPECT_EQ(user.texture_filtering.has_value(), c.texture_filter_kept) << c.what;
        // Three outcomes: the new preset is recorded, an existing file stays the same byte for
        // byte, or a file that was absent is not created. The environment row belongs to the
        // second, as its low applies to one run.
        if (c.recorded) {
            EXPECT_EQ(VelmoraV4::load_user_settings(settings).quality_preset, c.recorded) << c.what;
        } else if (c.settings) {
            EXPECT_EQ(read_file(settings), c.settings) << c.what;
        } else {
            EXPECT_FALSE(fs::exists(settings)) << c.what;
        }
        fs::remove_all(root);
    }
    // These are process-wide, so they are returned to their empty values for the tests that
    // follow.
    unsetenv("PSX_QUALITY");
    g_headless = 0;
    g_quality_offered = 0;
    g_quality = {};
}

// A pad shortcut is stored as 1000 plus the button's bit, with SDL's button number as the bit
// position. Button a is number 0, giving 1001, and leftshoulder is number 9, giving 1000 + 512 =
// 1512.
TEST(StartupDirectShortcut, SdlButtonNames)
{
    struct Case {
        const char* name;
        const char* button;
        bool ok;
        int* hotkey;
        int want;
    } cases[] = {
        {"rewind", "a", true, &g_hotkey_pad_rewind, 1001},
        {"fast_forward", "leftshoulder", true, &g_hotkey_pad_fast_forward, 1000 + (1 << 9)},
        {"save_state_menu", "back", true, &g_hotkey_pad_save_state_menu, 1000 + (1 << 4)},
        {"fast_forward_toggle", "dpdown", true, &g_hotkey_pad_fast_forward_toggle, 1000 + (1 << 12)},
        {"rewind", "no_such_button", false, &g_hotkey_pad_rewind, 1272},
        {"teleport", "a", false, &g_hotkey_pad_rewind, 1272},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "/" + c.button);
        // Reset for every row. In the rows that must fail, an unchanged 1272 shows that a bad
        // button or an unknown shortcut name leaves the binding alone.
        g_hotkey_pad_rewind = 1272;
        g_hotkey_pad_fast_forward = 1528;
        g_hotkey_pad_save_state_menu = 2040;
        g_hotkey_pad_fast_forward_toggle = 0;
        testing::internal::CaptureStderr();
        EXPECT_EQ(apply_direct_shortcut(c.name, c.button), c.ok);
        const std::string err = testing::internal::GetCapturedStderr();
        // The unknown name teleport has no variable of its own, so its row watches the rewind
        // binding instead.
        EXPECT_EQ(*c.hotkey, c.want);
        if (!c.ok) {
            EXPECT_EQ(err, std::string("velmora: [controller] direct_shortcut '") + c.name + "' / button '" + c.button +
                               "' not recognised; ignored\n");
        }
    }
}

// A card directory given on the command line is resolved against the root passed in, not the
// working directory, and takes the place of individually named cards.
TEST(StartupMemcard, RelativeDirectoryIsAnchoredAndCardsFallBack)
{
    const fs::path root = make_temp_root();
    StartupState st;
    st.card1 = "/x/c1.mcd";
    StartupCommandLine cli;
    // Relative and with a detour through its parent. The expected path is plain root/saves, so the
    // result must be normalised as well as made absolute.
    cli.memcard_dir = "saves/../saves";
    testing::internal::CaptureStdout();
    ASSERT_TRUE(settle_memcard_dir(st, cli, root));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(st.memcard_dir, root / "saves");
    // The explicit card1 path set above is cleared once the directory decides. Leaving it would
    // send one card to a different folder.
    EXPECT_TRUE(st.card1.empty() && st.card2.empty());
    fs::remove_all(root);
}

// Compares whole command strings, so the order of options, the quoting and the single spaces
// between them are all part of what must hold.
TEST(StartupOverlayWorker, CompileCommandTable)
{
    OverlayCompilePaths paths;
    paths.python = "/usr/bin/python3";
    paths.project_root = "/proj";
    // The space in this path shows why paths are quoted: without quotes the shell would pass it as
    // two arguments.
    paths.captures = "/cap store";
    paths.recompiler_name = "recomp";
    paths.cache_base = "/cache";
    paths.gcc = "/usr/bin/gcc";
    paths.tcc_name = "tcc";
    const std::string head = "\"/usr/bin/python3\" \"/proj/compile_overlays.py\" --captures \"/cap store\"";
    const std::string middle = " --recompiler \"/proj/recomp\" --runtime-include \"/proj/include\" --project-root "
                               "\"/proj\" --out-dir \"/cache/cache\"";
    // Each row changes one thing or a pair of things: a missing configuration falls back to
    // game.toml, cps adds its switch before the compiler, an empty gcc leaves out the --gcc
    // option, and the tcc tier ignores gcc and finds its compiler under the project root.
    struct Case {
        const char* config;
        const char* tier;
        int cps;
        std::string gcc;
        std::string want;
    } cases[] = {
        {nullptr, "gcc", 0, "/usr/bin/gcc",
         head + " --game-toml \"game.toml\"" + middle + " --compiler gcc --gcc \"/usr/bin/gcc\""},
        {"/g/game.toml", "gcc", 1, "",
         head + " --game-toml \"/g/game.toml\"" + middle + " --cps --compiler gcc"},
        {"/g/game.toml", "tcc", 0, "/usr/bin/gcc",
         head + " --game-toml \"/g/game.toml\"" + middle + " --compiler tcc --tcc \"/proj/tcc/tcc\""},
    };
    // The command builder reads this mode from a global rather than from paths, so it is saved
    // here and restored after the loop.
    const int32_t saved = g_psx_cps_mode;
    for (const Case& c : cases) {
        paths.game_config_path = c.config;
        paths.gcc = c.gcc;
        g_psx_cps_mode = c.cps;
        EXPECT_EQ(build_overlay_compile_command(paths, c.tier), c.want);
    }
    g_psx_cps_mode = saved;

    // An absolute capture path ignores the base, while a relative one is joined to it.
    EXPECT_EQ(resolve_overlay_capture_path("/base", "/abs/caps"), fs::path("/abs/caps"));
    EXPECT_EQ(resolve_overlay_capture_path("/base", "caps"), fs::path("/base/caps"));
}

// An exception may not leave a std::thread's function, as that would end the process. The worker
// holds the failure until the join, which reports it and returns false.
TEST(StartupOverlayWorker, ErrorIsRaisedAgainAfterTheJoin)
{
    OverlayWorkerInputs inputs;
    OverlayWorker none;
    EXPECT_TRUE(none.join_and_check());  // no thread started

    OverlayWorker worker;
    std::thread::id body_thread;
    // The second argument replaces the real body. The lambda writes body_thread by reference, and
    // the test reads it only after the join, so the two threads do not touch it at once.
    worker.start(inputs, [&](const OverlayWorkerInputs&) {
        body_thread = std::this_thread::get_id();
        throw std::runtime_error("capture store unreadable");
    });
    // The capture starts after the worker does, because the message is expected from the joining
    // thread and not from the body.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(worker.join_and_check());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "velmora: overlay cache init failed: capture store unreadable\n");
    EXPECT_NE(body_thread, std::this_thread::get_id());
    EXPECT_FALSE(worker.running());

    // The body records its own stage on the worker thread.
    const fs::path exe_dir = fs::temp_directory_path() / "velmora_overlay_worker_stage";
    // Points the real body at a temporary folder, so its cache and capture files do not land
    // beside the test program.
    host_paths_override_exe_dir(exe_dir);
    VelmoraV4::HostLaunchTimingRing& ring = VelmoraV4::host_launch_timing_ring();
    // The ring is shared by the whole process and may already hold records. Everything below is
    // counted from this point.
    const uint64_t before = ring.count;
    OverlayWorker ok;
    ok.start(inputs);
    EXPECT_TRUE(ok.join_and_check());
    host_paths_override_exe_dir({});
    overlay_loader_forget_all();
    fs::remove_all(exe_dir);
    // Two scopes have closed: the worker's and the join's. The worker's record comes first, since
    // a join cannot finish before the thread it waits for.
    ASSERT_EQ(ring.count, before + 2);
    // The ring has 256 slots, so a running count is reduced modulo 256 to find its slot. For
    // example, a count of 300 lands in slot 44.
    const auto& worker_rec = ring.slots[before % 256].record;
    const auto& join_rec = ring.slots[(before + 1) % 256].record;
    EXPECT_EQ(worker_rec.stage, VelmoraV4::kLaunchOverlayWorker);
    EXPECT_EQ(join_rec.stage, VelmoraV4::kLaunchOverlayJoin);
    EXPECT_EQ(join_rec.completed, 1);
    EXPECT_EQ(worker_rec.parent_id, 0u);  // another thread's scope is never a parent
}

// The worker starts the overlay loader over the cache beside the executable and seeds the game's
// native blocklist before the game starts.
TEST(StartupOverlayWorker, StartsTheLoaderAndSeedsTheBlocklist)
{
    const fs::path exe_dir = fs::temp_directory_path() / "velmora_overlay_worker_body";
    // The folder name is the same on every run, so remains of an interrupted run are removed
    // first.
    fs::remove_all(exe_dir);
    fs::create_directories(exe_dir);
    host_paths_override_exe_dir(exe_dir);
    overlay_loader_forget_all();
    OverlayWorkerInputs inputs;
    inputs.game_id = "SLUS_000.01";
    inputs.codegen_hash = 0x1234ABCDu;
    // Three addresses in different segments. Without the segment bits, the first and third are
    // both 0x00180000 and the second is 0x00181000, so the list holds two entries while the log
    // counts the three given.
    inputs.native_block = {0x80180000u, 0xA0181000u, 0x00180000u};
    const std::string store_line =
        "velmora: additive overlay capture store = " + (exe_dir / "overlay_captures.json").string() + " (+ .d history)\n";
    // No toolchain beside the executable and no command of the game's: the tcc tier, nothing to run.
    const std::string no_toolchain = "velmora: tcc tier active but no bundled toolchain at " +
                                     (exe_dir / "overlay_toolchain").string() + " (overlay gaps -> interpreter)\n";
    testing::internal::CaptureStdout();
    overlay_worker_body(inputs);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              store_line + "velmora: overlay native blocklist seeded with 3 entries\n" + no_toolchain);
    EXPECT_EQ(overlay_loader_active(), 1);
    // Has room for more than the two expected, so an extra entry would show up in the returned
    // count instead of being cut off.
    uint32_t listed[4] = {};
    ASSERT_EQ(overlay_loader_native_block_list(listed, 4), 2);  // kseg0 and kuseg name one address
    EXPECT_EQ(listed[0], 0x00180000u);
    EXPECT_EQ(listed[1], 0x00181000u);
    char dir[OVERLAY_PATH_MAX];
    ASSERT_TRUE(overlay_cache_tier_dir("gcc", dir, sizeof dir));
    // The cache folder is keyed by game id, tier, platform and a tag. The tag contains the codegen
    // hash from the inputs, 1234abcd, so code built under a different hash goes to another folder.
    EXPECT_EQ(std::string(dir), (exe_dir / "cache/SLUS_000.01/gcc/linux-x64/cg18_54f08be2_gc1234abcd_f0").string());

    // A single address checks the singular wording of the log line.
    inputs.native_block = {0x80190000u};
    testing::internal::CaptureStdout();
    overlay_worker_body(inputs);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              store_line + "velmora: overlay native blocklist seeded with 1 entry\n" + no_toolchain);
    // The loader and the capture store are made to forget this folder before it is deleted, so
    // later tests do not inherit paths into it.
    host_paths_override_exe_dir({});
    overlay_loader_forget_all();
    overlay_capture_reset_for_tests();
    fs::remove_all(exe_dir);
}

// Where the worker puts the capture store: the environment first, else the first environment file
// that names it (values relative to that file), else beside the executable; a folder that cannot
// be made falls back beside the executable.
TEST(StartupOverlayWorker, PlacesTheCaptureStore)
{
    const fs::path root = fs::temp_directory_path() / "velmora_overlay_worker_store";
    fs::remove_all(root);
    const fs::path exe_dir = root / "bin", project = root / "project";
    fs::create_directories(exe_dir);
    fs::create_directories(project);
    host_paths_override_exe_dir(exe_dir);
    auto write_text = [](const fs::path& p, const std::string& text) { std::ofstream(p) << text; };
    OverlayWorkerInputs inputs;
    inputs.game_id = "SLUS_000.01";
    inputs.project_root = project;
    std::string out;
    // Runs the worker body and cuts the store path out of its log. Text on stderr is put in front
    // of the path, so an unexpected warning makes a plain comparison fail. If the log line is
    // absent, the result is a question mark and the full output.
    auto store_of = [&] {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        overlay_worker_body(inputs);
        const std::string err = testing::internal::GetCapturedStderr();
        out = testing::internal::GetCapturedStdout();
        const std::string key = "velmora: additive overlay capture store = ";
        const auto at = out.find(key);
        const auto end = out.find(" (+ .d history)\n");
        // The loader is reset after each run, so the next call settles the store from the
        // beginning.
        overlay_loader_forget_all();
        return at == std::string::npos || end == std::string::npos ? "?" + out : err + out.substr(at + key.size(), end - at - key.size());
    };
    EXPECT_EQ(store_of(), (exe_dir / "overlay_captures.json").string());

    // The comment line is skipped and the single quotes are stripped. This variable names a root
    // folder, so the game id and the file name are added below it, and the folder is created.
    write_text(exe_dir / ".velmora.env", "# comment\nPSX_OVERLAY_CAPTURE_ROOT = 'caps'\n");
    EXPECT_EQ(store_of(), (exe_dir / "caps/SLUS_000.01/overlay_captures.json").string());
    EXPECT_TRUE(fs::is_directory(exe_dir / "caps/SLUS_000.01"));
    // This variable names the file itself, so no game id is added. The entry also tests an
    // unrelated line before it, leading spaces, double quotes and a path that needs normalising.
    write_text(project / ".env", "OTHER=1\n  PSX_OVERLAY_CAPTURES=\"sub/../c.json\"\n");
    EXPECT_EQ(store_of(), (project / "c.json").string()) << "the project's file comes first";

    setenv("PSX_OVERLAY_CAPTURES", (root / "env.json").c_str(), 1);
    EXPECT_EQ(store_of(), (root / "env.json").string());
    // A regular file where a folder is needed. Creating file/x.json's parent then fails for every
    // user, which a folder with restricted permissions would not guarantee.
    write_text(root / "file", "");
    setenv("PSX_OVERLAY_CAPTURES", (root / "file/x.json").c_str(), 1);
    const std::string fell_back = store_of();
    // Removed before the checks, so a failing expectation cannot leave it set, and so the history
    // run below is decided by the project's file again.
    unsetenv("PSX_OVERLAY_CAPTURES");
    // Only the start of the message is compared, since it ends with the system's own error text.
    EXPECT_EQ(fell_back.rfind("velmora: cannot create overlay capture store " + (root / "file").string() + ": ", 0), 0u)
        << fell_back;
    // The newline ends the warning that the helper put in front of the path, so this matches the
    // store path and not a mention inside the warning.
    EXPECT_NE(fell_back.find("\n" + (exe_dir / "overlay_captures.json").string()), std::string::npos) << fell_back;

    // The history's immutable copies go to a folder made relative to the project.
    inputs.capture_history = true;
    // Relative, and resolved against the project folder rather than the executable's. The addendum
    // file is also expected in the project, under its own name, although the store itself is
    // called c.json.
    inputs.capture_persist_dir = "keep/copies";
    EXPECT_EQ(store_of(), (project / "c.json").string());
    EXPECT_NE(out.find("velmora: durable overlay capture history enabled (" + project.string() +
                       "/overlay_captures.addendum.jsonl; immutable dir=" + (project / "keep/copies").string() + ")\n"),
              std::string::npos)
        << out;
    EXPECT_TRUE(fs::is_directory(project / "keep/copies"));
    host_paths_override_exe_dir({});
    overlay_capture_reset_for_tests();
    fs::remove_all(root);
}

// The compiler the worker sets up: the tier from the backend choice and what is available, the
// command from the game, the toolchain beside the executable or the environment, and the switches
// that turn it off.
TEST(StartupOverlayWorker, ChoosesTheTierAndTheCompileCommand)
{
    // The backend variable would override every row's choice, and the gcc rows need a compiler on
    // PATH, so the test is skipped when either condition fails.
    if (std::getenv("PSX_OVERLAY_BACKEND") || !autocompile_toolchain_available())
        GTEST_SKIP() << "needs PSX_OVERLAY_BACKEND unset and a C compiler on PATH";
    const fs::path root = fs::temp_directory_path() / "velmora_overlay_worker_tier";
    fs::remove_all(root);
    const fs::path exe_dir = root / "bin", project = root / "project", tc = exe_dir / "overlay_toolchain";
    const fs::path python = tc / "python/bin/python3";
    fs::create_directories(project);
    fs::create_directories(python.parent_path());
    fs::create_directories(tc / "include");
    std::ofstream(python) << "#!/bin/sh\n";
    // The interpreter has to be executable as well as present, and a file written through a stream
    // is not.
    fs::permissions(python, fs::perms::owner_all);
    std::ofstream(tc / "velmora-game") << "";
    host_paths_override_exe_dir(exe_dir);
    const std::string cache = (exe_dir / "cache").string(), store = (exe_dir / "overlay_captures.json").string();
    // Writes the header by which the toolchain states the codegen hash it was built for. The
    // worker compares that with the loader's own hash to decide whether the toolchain is stale.
    auto hash_header = [&](uint32_t hash) {
        char text[96];
        std::snprintf(text, sizeof text, "#define PSX_OVERLAY_CODEGEN_HASH 0x%08xu\n", hash);
        std::ofstream(tc / "include/overlay_codegen_hash.h") << text;
    };
    const std::string enabled_gcc = "velmora: overlay autocompile enabled (gcc); cache=" + cache + "; captures=" + store + "\n";
    const std::string enabled_tcc = "velmora: overlay autocompile enabled (tcc); cache=" + cache + "; captures=" + store + "\n";
    const std::string interp = "velmora: overlay autocompile interpreter: " + python.string() + "\n";
    const std::string tc_s = tc.string();
    // In the last columns, tier is 1 for gcc and 3 for tcc. Rows that leave out stale_reason
    // expect no stale-toolchain reason.
    struct Case {
        const char* what;
        std::string backend;
        bool header_current;
        const char* compiler_txt;  // null: none
        std::string cmd, cmd_tcc;
        std::vector<std::pair<const char*, const char*>> env;
        std::string want;  // stdout after the store line
        int configured, tier;
        bool stale_reason = false;
    };
    // Among the edges covered: a compiler.txt with trailing spaces and a Windows line end is
    // trimmed, and one naming a missing file falls back to PATH. An off switch set to 0 does not
    // switch off, and switching off leaves the tier chosen but nothing configured.
    const std::vector<Case> cases = {
        {"bundled toolchain, gcc from PATH", "", true, nullptr, "", "", {},
         "velmora: gcc tier using bundled toolchain (" + tc_s + ") with gcc from PATH\n" + interp + enabled_gcc, 1, 1},
        {"bundled toolchain naming its compiler", "", true, "/bin/sh  \r\n", "", "", {},
         "velmora: gcc tier using bundled toolchain (" + tc_s + ") with /bin/sh\n" + interp + enabled_gcc, 1, 1},
        {"a compiler named in compiler.txt that is missing", "", true, "/no/such/cc\n", "", "", {},
         "velmora: gcc tier using bundled toolchain (" + tc_s + ") with gcc from PATH\n" + interp + enabled_gcc, 1, 1},
        {"tcc chosen", "tcc", true, nullptr, "", "", {},
         "velmora: tcc tier using bundled toolchain (" + tc_s + ")\n" + interp + enabled_tcc, 1, 3},
        {"the game's tcc command", "tcc", true, nullptr, "", "/bin/sh -c true", {},
         "velmora: overlay autocompile interpreter: /bin/sh\n" + enabled_tcc, 1, 3},
        {"stale toolchain", "", false, nullptr, "", "", {},
         "velmora: tcc tier active but no bundled toolchain at " + tc_s + " (overlay gaps -> interpreter)\n", 0, 3, true},
        {"stale toolchain allowed", "", false, nullptr, "", "", {{"PSX_OVERLAY_ALLOW_STALE_TOOLCHAIN", "1"}},
         "velmora: gcc tier using bundled toolchain (" + tc_s + ") with gcc from PATH\n" + interp + enabled_gcc, 1, 1},
        {"stale toolchain, the game's command", "", false, nullptr, "/bin/sh -c true", "", {},
         "velmora: overlay autocompile interpreter: /bin/sh\n" + enabled_gcc, 1, 1, true},
        {"environment command replaces the game's", "", true, nullptr, "/bin/sh -c true", "",
         {{"PSX_OVERLAY_AUTOCOMPILE_CMD", "/bin/sh -c false"}, {"PSX_OVERLAY_AUTOCOMPILE_OFF", "0"}},
         "velmora: overlay autocompile command overridden by environment\n"
         "velmora: overlay autocompile interpreter: /bin/sh\n" + enabled_gcc, 1, 1},
        {"switched off", "", true, nullptr, "/bin/sh -c true", "", {{"PSX_OVERLAY_AUTOCOMPILE_OFF", "1"}},
         "velmora: overlay autocompile disabled by environment\n", 0, 1},
    };
    OverlayWorkerInputs inputs;
    inputs.game_id = "SLUS_000.01";
    inputs.project_root = project;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The compiler setup and the loader both keep global state, so both are reset before each
        // row's inputs go in.
        autocompile_reset_for_tests();
        overlay_loader_forget_all();
        // Flipping the lowest bit gives a hash that differs from the current one whatever its
        // value is.
        hash_header(c.header_current ? overlay_loader_codegen_hash() : overlay_loader_codegen_hash() ^ 1u);
        // Removed for every row, as a compiler named by an earlier row would otherwise still be
        // found.
        fs::remove(tc / "compiler.txt");
        if (c.compiler_txt)
            std::ofstream(tc / "compiler.txt") << c.compiler_txt;
        for (const auto& [name, value] : c.env)
            setenv(name, value, 1);
        inputs.backend = c.backend;
        inputs.compile_cmd = c.cmd;
        // Presence is passed separately from the text, so an empty string in the table stands for
        // no command at all.
        inputs.has_compile_cmd = !c.cmd.empty();
        inputs.compile_cmd_tcc = c.cmd_tcc;
        inputs.has_compile_cmd_tcc = !c.cmd_tcc.empty();
        testing::internal::CaptureStdout();
        overlay_worker_body(inputs);
        const std::string out = testing::internal::GetCapturedStdout();
        // Cleared before the checks, because the ASSERT below leaves the test at once when it
        // fails and would skip any later clean-up.
        for (const auto& [name, value] : c.env)
            unsetenv(name);
        const std::string store_line = "velmora: additive overlay capture store = " + store + " (+ .d history)\n";
        ASSERT_EQ(out.substr(0, store_line.size()), store_line);
        EXPECT_EQ(out.substr(store_line.size()), c.want);
        EXPECT_EQ(autocompile_configured(), c.configured);
        EXPECT_EQ(overlay_backend_active(), c.tier);
        // The pointer is null when no reason is recorded, so it is tested before the text is
        // compared. The 25 is the length of the prefix, including its colon and space.
        const char* reason = autocompile_degraded_reason();
        EXPECT_EQ(reason != nullptr && std::strncmp(reason, "stale overlay toolchain: ", 25) == 0, c.stale_reason);
    }
    autocompile_reset_for_tests();
    overlay_loader_forget_all();
    host_paths_override_exe_dir({});
    overlay_capture_reset_for_tests();
    fs::remove_all(root);
}

// A scope is recorded when it closes, not when it opens, so the order in the ring is the order of
// closing: the other thread's, then the inner, then the outer.
TEST(StartupLaunchTiming, NestingPerThreadAndRingWrap)
{
    // A ring of the test's own, so the slot numbers below start at 0 and nothing else in the
    // process adds to it.
    VelmoraV4::HostLaunchTimingRing ring;
    uint64_t outer_id = 0, inner_id = 0, other_id = 0;
    {
        VelmoraV4::HostLaunchTimingScope outer(VelmoraV4::kLaunchCommit, "outer", nullptr, ring);
        outer_id = outer.id();
        // Runs while the outer scope is open on the main thread. Its parent is still 0, because
        // nesting is tracked for each thread separately.
        std::thread other([&] {
            VelmoraV4::HostLaunchTimingScope s(VelmoraV4::kLaunchOverlayWorker, "other", nullptr, ring);
            other_id = s.id();
        });
        other.join();
        {
            // The 70-character name is a temporary string that is gone before the scope closes, so
            // the scope needs its own copy. That copy keeps 63 characters and marks the record as
            // truncated.
            VelmoraV4::HostLaunchTimingScope inner(VelmoraV4::kLaunchResolve, std::string(70, 'n').c_str(), "d", ring);
            inner_id = inner.id();
            inner.set_completed(true);
        }
    }
    ASSERT_EQ(ring.count, 3u);
    const auto& other_rec = ring.slots[0].record;
    const auto& inner_rec = ring.slots[1].record;
    const auto& outer_rec = ring.slots[2].record;
    EXPECT_EQ(other_rec.id, other_id);
    EXPECT_EQ(other_rec.parent_id, 0u);
    EXPECT_EQ(inner_rec.id, inner_id);
    EXPECT_EQ(inner_rec.parent_id, outer_id);
    EXPECT_EQ(inner_rec.completed, 1);
    EXPECT_EQ(inner_rec.truncated, 1);
    EXPECT_EQ(std::string(inner_rec.name), std::string(63, 'n'));
    EXPECT_EQ(std::string(inner_rec.detail), "d");
    EXPECT_EQ(outer_rec.parent_id, 0u);
    // Nothing called set_completed() on the outer scope, and closing it does not count as
    // completing it.
    EXPECT_EQ(outer_rec.completed, 0);
    // The outer scope opened before the inner one and closed after it, so it cannot be the
    // shorter. Equality is allowed because both may round to the same microsecond.
    EXPECT_GE(outer_rec.duration_us, inner_rec.duration_us);
    // Sequence numbers start at 1, so slot 2 holds number 3.
    EXPECT_EQ(ring.slots[2].sequence, 3u);

    // After the scopes close, a new one has no parent again.
    for (int i = 0; i < 253; ++i)
        VelmoraV4::HostLaunchTimingScope s(0, "x", nullptr, ring);
    // The 3 records above and the 253 from the loop make 256, which fills the ring exactly and
    // ends in slot 255.
    EXPECT_EQ(ring.slots[255].record.parent_id, 0u);
    { VelmoraV4::HostLaunchTimingScope s(0, "257th", nullptr, ring); }
    // Record 257 wraps to slot 0 and replaces the oldest one. The sequence number tells the two
    // apart, as the slot number alone no longer does.
    EXPECT_EQ(ring.slots[0].sequence, 257u);
    EXPECT_STREQ(ring.slots[0].record.name, "257th");
}

TEST(StartupHostUtils, DeviceNamesAndUtf8)
{
    EXPECT_EQ(VelmoraV4::normalize_launcher_device(" \tGamePad  \n"), "gamepad");
    EXPECT_EQ(VelmoraV4::normalize_launcher_device("   "), "");
    EXPECT_EQ(VelmoraV4::normalize_launcher_device(""), "");

    EXPECT_EQ(psx_win_utf8::from_utf8(nullptr), u"");
    // The two bytes C3 A9 become one UTF-16 unit, while the four-byte sequence lies above U+FFFF
    // and becomes a surrogate pair.
    EXPECT_EQ(psx_win_utf8::from_utf8("Disc \xC3\xA9\xF0\x9F\x8E\xAE"), u"Disc \u00E9\U0001F3AE");
    // A sequence cut short voids the whole string, so the caller gets empty text rather than the
    // readable part before it.
    EXPECT_EQ(psx_win_utf8::from_utf8("bad \xC3"), u"");
    EXPECT_EQ(psx_win_utf8::from_utf8("\xC0\x80"), u"");  // overlong

    // A list of this kind ends with two null characters, so even a missing one yields both.
    EXPECT_EQ(psx_win_utf8::multi_sz_from_utf8(nullptr), std::u16string(2, u'\0'));
    // The list holds null characters between its items, and the literal's own terminator after the
    // last written one forms the double null that marks the end.
    const char filters[] = "Disc images (*.cue;*.bin;*.img;*.iso;*.car;*.chd)\0*.cue;*.bin;*.img;*.iso;*.car;*.chd\0";
    // Joined from pieces, because building a string from one literal would stop at the first null
    // character.
    const std::u16string want = std::u16string(u"Disc images (*.cue;*.bin;*.img;*.iso;*.car;*.chd)") + u'\0' +
                                u"*.cue;*.bin;*.img;*.iso;*.car;*.chd" + u'\0' + u'\0';
    EXPECT_EQ(psx_win_utf8::multi_sz_from_utf8(filters), want);
}

// Adds candidates from the least to the most preferred. The assets folder beside the program wins
// over the one a level up.
TEST(StartupHostUtils, WindowIconCandidates)
{
    const fs::path root = make_temp_root();
    const fs::path base = root / "bin";
    fs::create_directories(base / "velmora.png");  // a folder is never the icon
    EXPECT_EQ(window_icon_candidate(base), fs::path());
    write_file(root / "assets" / "velmora.png", "png");
    // Path comparison goes by the text of the path, so the .. has to appear in the result just as
    // it does here.
    EXPECT_EQ(window_icon_candidate(base), base / ".." / "assets" / "velmora.png");
    write_file(base / "assets" / "velmora.png", "png");
    EXPECT_EQ(window_icon_candidate(base), base / "assets" / "velmora.png");
    fs::remove_all(root);
}

TEST(StartupLobbyQuery, StringsAndMembers)
{
    // Quotes and backslashes are escaped, while the tab and the 0x01 byte each turn into a space.
    // The two spaces before the e are the replaced 0x01 and the one already in the text.
    EXPECT_EQ(lobby_answer_string("a\"b\\c\td\x01 e"), "\"a\\\"b\\\\c d  e\"");
    char buf[32];
    // The top level's key counts, never a nested object's; every escape is decoded.
    const char* json = R"({"x":{"handoff_query":"no"},"arr":[1,"]",{}],"handoff_query":"ident\"ity","n":1})";
    EXPECT_EQ(psx_lobby_json_str(json, "handoff_query", buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "ident\"ity");
    EXPECT_EQ(psx_lobby_json_str(R"({"handoff_query":"ident\"ity\u0041"})", "handoff_query", buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "ident\"ityA");
    // The key exists only inside a nested object, so the lookup reports 0 as for a missing key.
    EXPECT_EQ(psx_lobby_json_str(R"({"x":{"handoff_query":"no"}})", "handoff_query", buf, sizeof buf), 0);
    EXPECT_EQ(psx_lobby_json_str(json, "missing", buf, sizeof buf), 0);
    // A failed lookup leaves an empty string in the buffer, so a caller that ignores the result
    // does not read an older answer.
    EXPECT_STREQ(buf, "");
    // The key exists, but its value is a number, and only strings are returned.
    EXPECT_EQ(psx_lobby_json_str(json, "n", buf, sizeof buf), 0);
    // A thousand unclosed brackets check that deep nesting in a broken message ends in a plain 0.
    EXPECT_EQ(psx_lobby_json_str(("{\"a\":" + std::string(1000, '[')).c_str(), "a", buf, sizeof buf), 0);
    EXPECT_EQ(psx_lobby_json_str("", "a", buf, sizeof buf), 0);

    // The ready message carries this player's BIOS offer: the built-in open BIOS, no retail image.
    RecompLauncherCSettings settings{};
    // The whole answer is compared as text, so member order, the absence of spaces and the closing
    // newline all count. With an empty disc path the disc is reported as not ok, with an empty
    // fingerprint.
    EXPECT_EQ(build_lobby_query_answer("{\"handoff_query\":\"identity\"}", "", settings),
              "{\"v\":1,\"engine\":\"velmora\",\"handoff\":1,\"join_fields\":{\"disc_fp\":\"\"},\"disc_ok\":false,"
              "\"disc_detail\":\"\",\"ready\":{\"op\":\"set_ready\",\"ready\":true,\"bios_offer\":{\"v\":1,"
              "\"prefer\":\"openbios\",\"can_openbios\":true,\"can_scph1001\":false,\"retail_crc\":\"\"}},"
              "\"start\":{\"op\":\"start\",\"match_caps\":{\"v\":1,\"aspect_num\":4,\"aspect_den\":3,"
              "\"turbo_loads\":false,\"bios_hle\":false,\"fast_boot\":false,\"auto_skip_fmv\":false,"
              "\"input_delay\":6,\"input_prediction\":10,\"relay\":\"host\",\"relay_via\":\"ice\","
              "\"force_input_relay\":false,\"force_turn\":false,\"rollback\":true,\"multitap_analog\":false,"
              "\"guest_memcard\":false,\"guest_memcard_active\":false,\"language\":\"en\",\"session_bios\":\"\","
              "\"session_bios_crc\":\"00000000\"}}}\n");
}

}  // namespace
