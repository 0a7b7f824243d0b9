// The netplay configuration's completion before the engine starts.
#include "host/netplay_launch.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include <stdlib.h>

#include "host/host_frame.h"
#include "host/host_state.h"
#include "host/mod_present.h"
#include "host/session.h"
#include "host/launcher_netplay.h"
#include "host/launcher_records.h"
#include "input/player_input.h"
#include "mod_netplay.h"
#include "psx/gpu_ws_config.h"
#include "psx/launcher_mod_provider.h"
#include "psx/lobby.h"
#include "psx/mod_api.h"
#include "psx/mod_runtime.h"
#include "psx/netplay_config.h"

namespace {

// Checks how a netplay session is readied: netplay_launch_complete fills in or refuses a
// PsxNetplayConfig, and netplay_commit_mods settles the mod plan. The two meet in the session plan
// fingerprint, which a commit leaves in the mod runtime and a completion copies into content_fp
// when content negotiation calls for it. Other tests cover restoring settings between sessions and
// turning a host's mod selection into a lobby offer. Players, video settings, the negotiation
// flag, lobby caps and mod runtime are process-wide state, so tests set what they depend on and
// put much of it back at the end.
PsxNetplayConfig usable_config()
{
    PsxNetplayConfig cfg{};
    psx_netplay_config_defaults(&cfg);
    // Completion refuses an empty bind, so the shared starting point carries an address and each
    // test then varies just the field it is about.
    std::snprintf(cfg.bind, sizeof cfg.bind, "%s", "127.0.0.1:7000");
    return cfg;
}

// The tag keeps the scale in its low bits and marks the batch profile with 0x00800000, so scale 2
// with batching gives 0x6c800002 and scale 3 without gives 0x6c000003. Scale 0 gives no tag at
// all. Folding XORs the tag into the last eight hex digits and leaves the first 56 alone.
TEST(NetplayTimingTag, TagAndFingerprintFold)
{
    EXPECT_EQ(netplay_timing_tag(0, false), 0u);
    EXPECT_EQ(netplay_timing_tag(2, true), 0x6c800002u);
    EXPECT_EQ(netplay_timing_tag(3, false), 0x6c000003u);

    // Room for the 64 digits and the terminator. The zero tail makes the first fold show the tag
    // unchanged.
    char fp[68];
    std::snprintf(fp, sizeof fp, "%s", (std::string(56, 'a') + "00000000").c_str());
    netplay_fold_timing_tag(fp, sizeof fp, 0x6c800002u);
    EXPECT_EQ(std::string(fp), std::string(56, 'a') + "6c800002");
    // Folding twice gives the fingerprint back: peers with the same timing agree.
    netplay_fold_timing_tag(fp, sizeof fp, 0x6c800002u);
    EXPECT_EQ(std::string(fp), std::string(56, 'a') + "00000000");
    // Upper-case digits are read as well, and the result is written in lower case: FFFFFFFF ^
    // 6c800002 = 937ffffd.
    std::snprintf(fp, sizeof fp, "%s", (std::string(56, '1') + "FFFFFFFF").c_str());
    netplay_fold_timing_tag(fp, sizeof fp, 0x6c800002u);
    EXPECT_EQ(std::string(fp), std::string(56, '1') + "937ffffd");

    // Not 64 characters long: the neutral fingerprint carries the tag.
    fp[0] = 0;
    netplay_fold_timing_tag(fp, sizeof fp, 0x6c800002u);
    std::string neutral;
    for (int i = 0; i < 28; ++i)
        neutral += "0c";
    EXPECT_EQ(std::string(fp), neutral + "6c800002");
}

// Covers which local player's device drives the match. A valid input_player is kept even if that
// player's device_kind is 0, as in the fourth case. With -1, player 1 is taken when player 0 has
// kind 0 and player 1 does not; when both are 0 the choice falls back to player 0. The
// out-of-range 5 ends at player 1 here.
TEST(NetplayLaunchComplete, SeatsInputPlayerAndTag)
{
    // g_players is shared by the whole process, so both entries are saved before the loop
    // overwrites their device kinds.
    const PlayerInput saved0 = g_players[0], saved1 = g_players[1];
    struct Case {
        int input_player, dev0, dev1, seats;
        int want_player;
    } cases[] = {
        {-1, 0, 2, 4, 1}, {-1, 1, 2, 0, 0}, {-1, 0, 0, 1, 0}, {1, 2, 0, 2, 1}, {5, 0, 1, 3, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.input_player << "/" << c.dev0 << c.dev1);
        g_players[0].device_kind = uint32_t(c.dev0);
        g_players[1].device_kind = uint32_t(c.dev1);
        PsxNetplayConfig cfg = usable_config();
        cfg.input_player = c.input_player;
        cfg.seats = c.seats;
        ASSERT_TRUE(netplay_launch_complete(cfg, 1, false));
        EXPECT_EQ(cfg.input_player, c.want_player);
        // The seat count comes out as 2 whatever was asked for; the cases request 4, 0, 1, 2 and
        // 3.
        EXPECT_EQ(cfg.seats, 2);
        EXPECT_STREQ(cfg.content_fp, "") << "scale 1 leaves an empty fingerprint empty";
    }
    g_players[0] = saved0;
    g_players[1] = saved1;

    PsxNetplayConfig cfg = usable_config();
    testing::internal::CaptureStdout();
    ASSERT_TRUE(netplay_launch_complete(cfg, 2, true));
    const std::string out = testing::internal::GetCapturedStdout();
    // content_fp was empty, so the tag lands on the neutral fingerprint, whose last eight digits
    // then equal the tag itself.
    EXPECT_EQ(std::string(cfg.content_fp).substr(56), "6c800002");
    EXPECT_NE(out.find("velmora: netplay requires guest_cycle_scale 2, batch profile 1 on every peer"),
              std::string::npos);
}

// A refusal must both return false and say why on stderr. Slots count from zero, so with two seats
// slot 2 is the first one refused and slot 1 the last accepted.
TEST(NetplayLaunchComplete, RefusesAnEmptyBindAndASeatBeyondTheMatch)
{
    struct Case {
        const char* bind;
        int slot, spectator;
        // Searched for as a substring, so a case can stop before text that varies, such as the
        // session value. The escaped bytes are a UTF-8 em dash, and the space after them also ends
        // the hex escape.
        const char* line;
    } cases[] = {
        {"", 0, 0, "velmora: netplay refused \xE2\x80\x94 empty bind (bind='' peer='' session="},
        {"127.0.0.1:7000", 3, 0, "velmora: netplay refused \xE2\x80\x94 local slot 3 is beyond the 2 seats"},
        {"127.0.0.1:7000", 2, 0, "local slot 2 is beyond the 2 seats"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        PsxNetplayConfig cfg = usable_config();
        std::snprintf(cfg.bind, sizeof cfg.bind, "%s", c.bind);
        cfg.local_slot = c.slot;
        cfg.spectator = c.spectator;
        // Four seats are requested, yet slot 3 is still refused: the slot is checked against the
        // completed count of 2, not against this value.
        cfg.seats = 4;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(netplay_launch_complete(cfg, 1, false));
        EXPECT_NE(testing::internal::GetCapturedStderr().find(c.line), std::string::npos);
    }
    PsxNetplayConfig cfg = usable_config();
    cfg.local_slot = 1;
    EXPECT_TRUE(netplay_launch_complete(cfg, 1, false));
}

// With negotiation on, the plan's fingerprint goes into content_fp unless a settled room on a
// non-LAN transport has already agreed on the content. In the cases that do not carry it, the
// field must end up empty.
TEST(NetplayLaunchComplete, NegotiatedContentCarriesThePlanFingerprint)
{
    const std::string plan = std::string(64, 'a') + "ffff";  // only the first 64 characters count
    VelmoraV4::mod_runtime_set_session_plan_fp(plan);
    PsxLobbyMatchCaps settled{};
    settled.valid = 1;
    struct Case {
        int negotiate, transport;
        bool room_settled;
        std::string want;
    } cases[] = {
        {0, 2, false, ""},
        {1, 2, true, std::string(64, 'a')},   // LAN: the room's caps do not carry the content
        {1, 0, false, std::string(64, 'a')},  // no settled room
        {1, 1, true, ""},                     // the settled room negotiated it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.negotiate << " " << c.transport << " " << c.room_settled);
        g_netplay_content_negotiation = c.negotiate;
        psx_lobby_set_local_match_caps(c.room_settled ? &settled : nullptr);
        PsxNetplayConfig cfg = usable_config();
        cfg.transport = c.transport;
        // A leftover value shows that completion overwrites or clears the field; starting from an
        // empty one, the two cases that expect "" would pass even if it were never touched.
        std::snprintf(cfg.content_fp, sizeof cfg.content_fp, "%s", "stale");
        ASSERT_TRUE(netplay_launch_complete(cfg, 1, false));
        EXPECT_EQ(std::string(cfg.content_fp), c.want);
    }
    // The timing tag folds into the plan's fingerprint.
    g_netplay_content_negotiation = 1;
    PsxNetplayConfig cfg = usable_config();
    cfg.transport = 2;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(netplay_launch_complete(cfg, 2, true));
    testing::internal::GetCapturedStdout();
    // The plan's last eight digits are aaaaaaaa, and aaaaaaaa ^ 6c800002 = c62aaaa8.
    EXPECT_EQ(std::string(cfg.content_fp), std::string(56, 'a') + "c62aaaa8");
    // Later tests in this process read the same flag, caps and plan fingerprint, so all three are
    // cleared.
    g_netplay_content_negotiation = 0;
    psx_lobby_set_local_match_caps(nullptr);
    VelmoraV4::mod_runtime_set_session_plan_fp("");
}

}  // namespace

// Which netplay mod plan a match commits: the title profile's (at the match's aspect), else the
// own view without content negotiation, else the lobby's offered plan, else the direct plan.
void title_sim() {}

TEST(NetplayCommitMods, ThePlanFollowsTheProfileTheNegotiationAndTheLobby)
{
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char root_template[] = "/tmp/velmora-np-mods-XXXXXX";
    ASSERT_NE(mkdtemp(root_template), nullptr);
    const std::filesystem::path root = root_template;
    std::string error;
    ASSERT_TRUE(VelmoraV4::mod_runtime_initialize(root / "mods", "SLUS-00000", 0x80010000, "", error)) << error;
    const int saved_num = g_video_aspect_num, saved_den = g_video_aspect_den;

    PsxLobbyMatchCaps caps{};
    caps.valid = 1;
    // Session set-up sets both, from the game's configuration.
    g_netplay_content_negotiation = 1;
    VelmoraV4::mod_runtime_set_netplay_content_negotiation(true);
    psx_lobby_set_local_match_caps(&caps);  // an offer without packages: the vanilla plan
    // Seeded so that the empty result below proves the commit cleared an earlier session's
    // fingerprint.
    VelmoraV4::mod_runtime_set_session_plan_fp("stale");
    ASSERT_TRUE(netplay_commit_mods("", error)) << error;
    EXPECT_EQ(VelmoraV4::mod_runtime_session_plan_fp(), "");
    EXPECT_EQ(VelmoraV4::mod_runtime_fingerprint(), "");
    caps.valid = 0;  // a direct match: the own selection, whose fingerprint the peers compare
    psx_lobby_set_local_match_caps(&caps);
    ASSERT_TRUE(netplay_commit_mods("", error)) << error;
    EXPECT_EQ(VelmoraV4::mod_runtime_session_plan_fp().size(), 64u);
    EXPECT_EQ(VelmoraV4::mod_runtime_session_plan_fp(), VelmoraV4::mod_runtime_fingerprint());
    VelmoraV4::mod_runtime_end_netplay();
    // The negotiation setting lives in two places, this global and the mod runtime's own flag.
    // They are changed together, as session set-up would do.
    g_netplay_content_negotiation = 0;  // own view only: nothing here
    VelmoraV4::mod_runtime_set_netplay_content_negotiation(false);
    ASSERT_TRUE(netplay_commit_mods("", error)) << error;
    EXPECT_EQ(VelmoraV4::mod_runtime_session_plan_fp(), "");
    EXPECT_EQ(VelmoraV4::mod_runtime_fingerprint(), "");

    // A static initializer runs once per process, so repeating the test does not register the
    // plug-in a second time.
    static const int registered = psx_mod_register_activation_plugin("host-test.sim", title_sim);
    ASSERT_EQ(registered, 1);
    // Static storage keeps the address given to registration valid after the test body returns.
    static const VIDOdeNetplayProfile profile{"host-test.sim", "t1", 1, 1, 0, 3, nullptr, nullptr, 0,
                                              nullptr,         nullptr, nullptr, nullptr};
    ASSERT_EQ(psx_mod_register_netplay_profile(&profile), 1);
    // Valid caps decide the aspect and the local video setting is ignored; without them the local
    // setting decides. The comparison is by ratio, not by exact numbers: 32:18 counts as 16:9
    // because 32 * 9 = 18 * 16 = 288, while 4:3 and 21:9 give 0.
    struct Case {
        int valid, num, den, video_num, video_den, aspect;
    } cases[] = {{1, 16, 9, 4, 3, 1}, {1, 4, 3, 16, 9, 0}, {0, 0, 0, 32, 18, 1}, {0, 0, 0, 21, 9, 0}, {1, 21, 9, 4, 3, 0}};
    for (const Case& c : cases) {
        caps.valid = c.valid;
        caps.aspect_num = c.num;
        caps.aspect_den = c.den;
        psx_lobby_set_local_match_caps(&caps);
        g_video_aspect_num = c.video_num;
        g_video_aspect_den = c.video_den;
        ASSERT_TRUE(netplay_commit_mods("", error)) << error;
        EXPECT_EQ(psx_mod_netplay_aspect(), c.aspect) << c.num << ":" << c.den << " / " << c.video_num;
        EXPECT_EQ(psx_mod_netplay_is_active(), 1);
        // Negotiation is still off from the step above, where the commit left an empty
        // fingerprint. The profile's own "t1" now appears instead, so a registered profile takes
        // precedence.
        EXPECT_EQ(VelmoraV4::mod_runtime_fingerprint(), "t1");
    }
    VelmoraV4::mod_runtime_end_netplay();
    EXPECT_EQ(psx_mod_netplay_is_active(), 0);
    // A profile left registered would also win the commits of later tests, such as the lobby
    // offer's, which expects the host's fingerprint.
    psx_mod_netplay_clear_profile_for_tests();
    psx_lobby_set_local_match_caps(nullptr);
    g_video_aspect_num = saved_num;
    g_video_aspect_den = saved_den;
    std::filesystem::remove_all(root);
}

namespace {

// A rematch in the same process starts from the settings the first session had before its
// plug-ins ran, not from what they asked for.
TEST(ActivateSessionMods, LaterSessionsStartFromTheModOwnedBaseline)
{
    // The first activation after a reset records the baseline. Without this call, a baseline taken
    // earlier in the process would be restored in place of the values set below.
    activate_session_mods_reset_for_tests();
    g_video_vsync = 1;
    g_frame_interpolation = 1;
    g_frame_interpolation_fps = 120;
    g_auto_skip_fmv = 0;
    g_guest_frame_period_ms = g_frame_period_ms = 1000.0 / 59.94;
    // Activation may print messages that do not matter here. Both streams are captured and
    // discarded, and each capture has to be ended before another test can start one.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    activate_session_mods(false);  // the result depends on the mod runtime, not on the baseline

    // What one session's plug-ins may leave behind.
    psx_mod_set_native_vblank_rate(120);
    g_frame_interpolation = 0;
    g_frame_interpolation_fps = 0;
    g_auto_skip_fmv = 1;
    g_frame_interpolation_blend = 1;
    g_ws_adaptive_view = 1;
    g_ws_adaptive_max_num = 21;
    gpu_ws_set_adaptive_backdrop_preload(1);
    // The second activation must put back the recorded settings before anything else, undoing each
    // change made since the first.
    activate_session_mods(false);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();

    EXPECT_EQ(g_video_vsync, 1);
    EXPECT_EQ(g_frame_interpolation, 1);
    EXPECT_EQ(g_frame_interpolation_fps, 120);
    EXPECT_EQ(g_auto_skip_fmv, 0);
    EXPECT_DOUBLE_EQ(g_guest_frame_period_ms, 1000.0 / 59.94);
    EXPECT_DOUBLE_EQ(g_frame_period_ms, 1000.0 / 59.94);
    // From here on the values were not set before the first activation. They are the state without
    // plug-in requests: no native vblank rate, no blending, and an adaptive limit of 16:9 instead
    // of the 21 left behind.
    EXPECT_EQ(g_mod_native_vblank_rate, 0);
    EXPECT_EQ(g_frame_interpolation_blend, 0);
    EXPECT_EQ(g_ws_adaptive_view, 0);
    EXPECT_EQ(g_ws_adaptive_max_num, 16);
    EXPECT_EQ(g_ws_adaptive_max_den, 9);
    EXPECT_EQ(g_ws_bd_margin, 0) << "adaptive backdrop preload off";
    // Drops the baseline recorded from this test's made-up settings.
    activate_session_mods_reset_for_tests();
}

}  // namespace

// The match a lobby host offers carries the host's enabled features with their option values, under
// the portable fingerprint of that selection; a guest's check names what it lacks, and the
// guest's commit of the offer reproduces the host's plan whatever the guest had chosen itself.
TEST(LobbyModPlan, TheOfferCarriesTheHostsSelectionIntoTheGuestsSession)
{
    char root_template[] = "/tmp/velmora-lobby-mods-XXXXXX";
    ASSERT_NE(mkdtemp(root_template), nullptr);
    const std::filesystem::path root = root_template;
    // The runtime finds an installed package by folder, with the id and version as path parts that
    // match those in the manifest.
    const std::filesystem::path manifest = root / "mods/installed/vis/1.0.0/manifest.toml";
    std::filesystem::create_directories(manifest.parent_path());
    FILE* f = std::fopen(manifest.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // Both features start disabled, so the first offer is empty and a later plan holds just what
    // the test enables.
    std::fputs("format_version = 10\nid = \"vis\"\nversion = \"1.0.0\"\nname = \"Visuals\"\n"
               "[[target]]\ngame_id = \"SLUS-00000\"\n"
               "[[feature]]\nid = \"look\"\nname = \"Look\"\ndefault_enabled = false\n"
               "[[feature]]\nid = \"idle\"\nname = \"Idle\"\ndefault_enabled = false\n"
               "[[option]]\nfeature = \"look\"\nid = \"mode\"\nlabel = \"Mode\"\ntype = \"choice\"\ndefault = \"sd\"\n"
               "[[option.choice]]\nvalue = \"sd\"\nlabel = \"SD\"\n[[option.choice]]\nvalue = \"hd\"\nlabel = \"HD\"\n",
               f);
    ASSERT_EQ(std::fclose(f), 0);
    std::string error;
    ASSERT_TRUE(VelmoraV4::mod_runtime_initialize(root / "mods", "SLUS-00000", 0x80010000, "", error)) << error;
    const RecompLauncherCModProvider* p = VelmoraV4::mod_runtime_launcher_provider();
    ASSERT_NE(p, nullptr);
    g_netplay_content_negotiation = 1;
    VelmoraV4::mod_runtime_set_netplay_content_negotiation(true);

    // Nothing enabled: an offer without a plan.
    PsxLobbyMatchCaps caps = ae_netplay_caps_from_settings(nullptr);
    EXPECT_EQ(caps.mod_count, 0);
    EXPECT_STREQ(caps.mod_plan_fp, "");

    // The host picks HD looks on the mods page.
    ASSERT_EQ(p->feature_enable(p->context, "vis", "look", 1), 1) << p->error(p->context);
    ASSERT_EQ(p->feature_set_option(p->context, "vis", "look", "mode", "hd"), 1) << p->error(p->context);
    caps = ae_netplay_caps_from_settings(nullptr);
    ASSERT_EQ(caps.mod_count, 1);
    EXPECT_STREQ(caps.mods[0].id, "vis");
    EXPECT_STREQ(caps.mods[0].ver, "1.0.0");
    EXPECT_STREQ(caps.mods[0].name, "Visuals");
    // Written as feature=option~value. The idle feature is not enabled, so it does not appear.
    EXPECT_STREQ(caps.mods[0].feats, "look=mode~hd");
    // Taken before the selection changes below, since the same runtime then plays the guest.
    const std::string host_fp = VelmoraV4::mod_runtime_plan_fingerprint_portable();
    ASSERT_EQ(host_fp.size(), 64u);
    EXPECT_EQ(std::string(caps.mod_plan_fp), host_fp);

    // An empty version accepts whichever one is installed. An empty id is refused without a
    // reason, and a successful check must clear the reason, which is why the buffer starts as
    // "stale".
    struct Case {
        const char* id;
        const char* ver;
        bool installed;
        const char* why;
    } cases[] = {{"vis", "1.0.0", true, ""},
                 {"vis", "", true, ""},
                 {"vis", "2.0.0", false, "version mismatch"},
                 {"other", "1.0.0", false, "not installed"},
                 {"", "1.0.0", false, ""}};
    for (const Case& c : cases) {
        // Starts from the host's real package, so only the id and version differ between cases.
        PsxLobbyModPkg mod = caps.mods[0];
        std::snprintf(mod.id, sizeof mod.id, "%s", c.id);
        std::snprintf(mod.ver, sizeof mod.ver, "%s", c.ver);
        char why[64] = "stale";
        EXPECT_EQ(ae_mod_pkg_installed(&mod, why, sizeof why), c.installed) << c.id << "@" << c.ver;
        EXPECT_STREQ(why, c.why) << c.id << "@" << c.ver;
    }

    // The guest has its own choice; the session commits the host's offer instead.
    ASSERT_EQ(p->feature_set_option(p->context, "vis", "look", "mode", "sd"), 1);
    ASSERT_EQ(p->feature_enable(p->context, "vis", "idle", 1), 1);
    // The guest's plan has to differ first; otherwise matching the host's fingerprint after the
    // commit would prove nothing.
    ASSERT_NE(VelmoraV4::mod_runtime_plan_fingerprint_portable(), host_fp);
    psx_lobby_set_local_match_caps(&caps);
    ASSERT_TRUE(netplay_commit_mods("", error)) << error;
    EXPECT_EQ(VelmoraV4::mod_runtime_fingerprint(), host_fp);
    EXPECT_EQ(VelmoraV4::mod_runtime_session_plan_fp(), host_fp);
    VelmoraV4::mod_runtime_end_netplay();

    // Without content negotiation the offer carries no plan.
    g_netplay_content_negotiation = 0;
    VelmoraV4::mod_runtime_set_netplay_content_negotiation(false);
    // The guest's features are still enabled at this point, so the empty offer comes from
    // negotiation being off and not from an empty selection.
    caps = ae_netplay_caps_from_settings(nullptr);
    EXPECT_EQ(caps.mod_count, 0);
    EXPECT_STREQ(caps.mod_plan_fp, "");
    psx_lobby_set_local_match_caps(nullptr);
    std::filesystem::remove_all(root);
}
