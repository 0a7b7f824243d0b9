// The in-game menu host's mailbox: what the callbacks post and return, and what host_pause_service
// does with it, over a recording provider and recording doubles of the services it calls.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "host/host_message.h"
#include "host/host_state.h"
#include "host/session.h"
#include "host/video_settings.h"
#include "input/menu_host.h"
#include "psx/scheduler.h"

namespace {

// What the doubles answer and what they record. The fixture resets these before each test.
int g_discs = 2;
int g_netplay = 0;
std::vector<int> g_cycled;
std::vector<PsxHostVideoSettings> g_applied;
std::vector<std::string> g_mod_calls;
int g_relaunches = 0;

}  // namespace

// The __wrap_ names belong to the linker's wrap option, which sends calls of the plain name here.
// They need C linkage, since the linker matches the exact symbol.
extern "C" int __wrap_psx_disc_tray_disc_count(void) { return g_discs; }
// Records only the disc; the second argument is dropped.
extern "C" int __wrap_psx_disc_tray_cycle(int disc, int)
{
    g_cycled.push_back(disc);
    return 0;
}
extern "C" int __wrap_psx_netplay_active(void) { return g_netplay; }
extern "C" uint32_t __wrap_psx_video_apply_live(const PsxHostVideoSettings* s)
{
    // Stores a copy, because the caller may change or reuse its record after the call.
    g_applied.push_back(*s);
    return 0;
}
extern "C" void __wrap_psx_mod_feature_enable(const char* p, const char* f, int on)
{
    g_mod_calls.push_back(std::string("enable ") + p + "/" + f + " " + std::to_string(on));
}
extern "C" void __wrap_psx_mod_feature_set_option(const char* p, const char* f, const char* o, const char* v)
{
    // Written as one text, for example option p/d/speed=2, so the order of different calls can be
    // compared in one list.
    g_mod_calls.push_back(std::string("option ") + p + "/" + f + "/" + o + "=" + v);
}
extern "C" void __wrap_psx_mod_save_selection(void) { g_mod_calls.push_back("save"); }
// Does nothing, so the exit paths can run in a test that never started a runtime.
extern "C" void __wrap_shutdown_runtime(void) {}
// Goes into the same list as the mod calls, so tests that expect an empty or exact list also
// notice a stray reload.
extern "C" void __wrap_psx_keybinds_init(const char*) { g_mod_calls.push_back("keybinds"); }
extern "C" void __wrap_load_input_config(const char*) {}
// A relaunch that fails: exec returned.
extern "C" void __wrap_psx_relaunch_self(int, char**) { ++g_relaunches; }

namespace velmora::test {
namespace {

// What the menu side saw. open is atomic because the menu and the service may use it from
// different threads.
struct FakeProvider {
    std::atomic<int> open{0};
    std::vector<int> set_open_calls;
    int attaches = 0;
    const PsxMenuHost* host = nullptr;
};
// A global, because kFake passes no context pointer to its callbacks.
FakeProvider g_fake;

int fake_attach(void*, void*, void*, const PsxMenuHost* host)
{
    ++g_fake.attaches;
    g_fake.host = host;
    return 1;
}
int fake_is_open(void*) { return g_fake.open.load(); }
// Records the call and also takes on the state, so the next is_open answer agrees with it.
void fake_set_open(void*, int open)
{
    g_fake.set_open_calls.push_back(open);
    g_fake.open = open;
}
// Not 1 on purpose of the check below: the dispatch reports 1 for this 7.
int fake_event(void*, const void*) { return 7; }
void fake_detach(void*) {}

// The quotes in the name are there for the JSON test, which must find them escaped.
const PsxMenuProvider kFake = {1, "fake \"menu\"", nullptr, fake_attach, fake_event, fake_is_open, fake_set_open,
                               nullptr, fake_detach};

// Attaches the recording provider as a windowed OpenGL session would.
class MenuHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_discs = 2;
        g_netplay = 0;
        g_cycled.clear();
        g_applied.clear();
        g_mod_calls.clear();
        g_relaunches = 0;
        g_fake.open = 0;
        g_fake.set_open_calls.clear();
        g_fake.attaches = 0;
        g_fake.host = nullptr;
        g_gl_active = 1;
        g_headless = 0;
        // The renderer and the render thread are what the restart bits are measured against, so
        // both need known values before the snapshot on the lines below.
        g_video_renderer = 1;
        g_render_thread = 0;
        // Must come after the settings above: it keeps them as the state at boot, and a later
        // change would count as a difference.
        psx_video_store_boot_snapshot();
        // The provider has to be known before the attach, which calls it and hands it the host
        // table.
        ASSERT_EQ(psx_menu_set_provider(&kFake), 1);
        ASSERT_EQ(mh_attach(nullptr, "Game", "/opt/game/velmora", "/opt/game"), 1);
        ASSERT_EQ(g_fake.host, &g_menu_host);
        // Posts an earlier test left behind.
        host_pause_service();
        // The service call above may have carried out leftovers; this removes their traces, so
        // that a test sees only its own posts.
        g_applied.clear();
        g_mod_calls.clear();
        g_cycled.clear();
    }
    void TearDown() override
    {
        mh_detach();
        psx_menu_set_provider(nullptr);
        psx_clear_return_to_lobby();
        // A test that fails half way can leave a pause behind, and the depth is global.
        while (psx_host_pause_depth() > 0)
            psx_host_pause_pop();
    }
};

TEST_F(MenuHost, TableHasSeventeenSlotsAndTheAttachFilledTheAssetsPath)
{
    // A provider reaches the callbacks by their place in the table, so a field added or removed
    // has to be noticed here.
    EXPECT_EQ(sizeof(PsxMenuHost), 17 * sizeof(void*));
    EXPECT_EQ(g_menu_host.version, 1);
    EXPECT_EQ(g_menu_host.default_selection, 0);
    // Made from the folder given to the attach, with /assets added.
    EXPECT_STREQ(g_menu_host.assets_dir, "/opt/game/assets");
    EXPECT_EQ(mh_attached_provider(), &kFake);
    // A second attach while one is attached is refused.
    EXPECT_EQ(mh_attach(nullptr, "Game", "", ""), 0);
    char event[64] = {};
    EXPECT_EQ(psx_host_input_sink_dispatch(event), 1);  // forwarded to the provider
}

TEST_F(MenuHost, DiscInsertChecksRangeAndNetplayAndTheServiceCyclesOnce)
{
    struct Case {
        int disc, netplay, result;
    };
    // Discs count from 1 and there are two, so 0, 3 and -1 are out of range and give -1. Disc 2
    // would be valid, but netplay refuses it with 3.
    for (const Case c : {Case{0, 0, -1}, Case{3, 0, -1}, Case{-1, 0, -1}, Case{2, 1, 3}}) {
        g_netplay = c.netplay;
        // The callbacks answer from a snapshot, so a changed g_netplay has no effect on them until
        // it is taken again.
        mh_refresh_snapshot();
        EXPECT_EQ(g_menu_host.disc_insert(c.disc), c.result) << c.disc;
    }
    g_netplay = 0;
    mh_refresh_snapshot();
    host_pause_service();
    // None of the refused requests may have left a post behind.
    EXPECT_TRUE(g_cycled.empty());
    EXPECT_EQ(g_menu_host.disc_insert(2), 0);
    host_pause_service();
    // The second call finds the post already taken, so the tray moves once.
    host_pause_service();
    EXPECT_EQ(g_cycled, std::vector<int>{2});
}

TEST_F(MenuHost, TwoVideoPostsBeforeOneServiceApplyOnlyTheSecond)
{
    PsxHostVideoSettings v{};
    g_menu_host.video_get(&v);
    v.texture_filter = 1;
    g_menu_host.video_apply(&v);
    v.texture_filter = 3;
    g_menu_host.video_apply(&v);
    host_pause_service();
    // The second record replaced the first in the mailbox; they are not queued.
    ASSERT_EQ(g_applied.size(), 1u);
    EXPECT_EQ(g_applied[0].texture_filter, 3);
    // Nothing new was posted, so the settings are not applied again.
    host_pause_service();
    EXPECT_EQ(g_applied.size(), 1u);
}

TEST_F(MenuHost, RestartBitsNeedADifferenceFromBootAndFromCurrent)
{
    PsxHostVideoSettings v{};
    g_menu_host.video_get(&v);
    ASSERT_EQ(v.renderer, 1);
    // Bit 1 stands for the renderer and bit 4 for the render thread. The renderer was 1 at boot,
    // so 0 needs a restart; with the thread changed as well the answer is 1 | 4, that is 5.
    v.renderer = 0;
    EXPECT_EQ(g_menu_host.video_apply(&v), 1);
    v.render_thread = 1;
    EXPECT_EQ(g_menu_host.video_apply(&v), 1 | 4);
    // Undone before a restart: no restart needed.
    v.renderer = 1;
    v.render_thread = 0;
    EXPECT_EQ(g_menu_host.video_apply(&v), 0);
    // Null records do nothing.
    EXPECT_EQ(g_menu_host.video_apply(nullptr), 0);
    EXPECT_EQ(g_menu_host.launcher_settings_apply(nullptr), 0);
    // These three have nothing to fill in and only need to return.
    g_menu_host.video_get(nullptr);
    g_menu_host.launcher_game_info(nullptr);
    g_menu_host.launcher_settings_get(nullptr);
}

TEST_F(MenuHost, LauncherSettingsMapOntoTheVideoRecordBothWays)
{
    RecompLauncherCSettings got{};
    g_menu_host.launcher_settings_get(&got);
    // The launcher counts this filter from 1 and the video record from 0, so 3 becomes 2 below.
    EXPECT_EQ(got.fmv_filter, 1);  // counted from 1
    EXPECT_EQ(got.renderer_index, 1);

    struct Case {
        int fullscreen, texture_filter, fmv_filter;
        int want_fullscreen, want_texture, want_fmv;
    };
    // The second and third rows hold values out of range: texture filter 5 and film filters 0 and
    // 5 fall back to 0, and fullscreen 2 counts as plain on.
    for (const Case c : {Case{1, 3, 3, 1, 3, 2}, Case{0, 5, 0, 0, 0, 0}, Case{2, 1, 5, 1, 1, 0}}) {
        RecompLauncherCSettings ls = got;
        ls.fullscreen = c.fullscreen;
        ls.texture_filter = c.texture_filter;
        ls.fmv_filter = c.fmv_filter;
        ls.render_thread = 1;
        // The picture's antialiasing row is the antialiasing field, not the scaling filter.
        ls.antialiasing = c.fmv_filter % 2 ? 2 : 0;
        // Set to the opposite of the field above, so that reading the wrong one of the two gives a
        // wrong result in each row.
        ls.linear_filter = !ls.antialiasing;
        // Only the render thread differs from boot. The doubled apply just records, so the setting
        // in force stays 0 and each round answers 4 again.
        EXPECT_EQ(g_menu_host.launcher_settings_apply(&ls), 4);
        // Removes the record of the round before, so the size check counts one apply per round.
        g_applied.clear();
        host_pause_service();
        ASSERT_EQ(g_applied.size(), 1u);
        EXPECT_EQ(g_applied[0].fullscreen, c.want_fullscreen) << c.fullscreen;
        EXPECT_EQ(g_applied[0].texture_filter, c.want_texture) << c.texture_filter;
        EXPECT_EQ(g_applied[0].fmv_filter, c.want_fmv) << c.fmv_filter;
        EXPECT_EQ(g_applied[0].render_thread, 1);
        EXPECT_EQ(g_applied[0].antialiasing, ls.antialiasing != 0) << c.fmv_filter;
        EXPECT_EQ(g_applied[0].internal_resolution, g_video_internal_res);
    }
}

TEST_F(MenuHost, UnderNetplayOnlyThisMachinesPictureAppliesAtOnce)
{
    g_netplay = 1;
    mh_refresh_snapshot();
    // A pause would stop only this machine, so it is refused while a netplay session runs.
    EXPECT_EQ(g_menu_host.set_paused(1), 0);
    EXPECT_EQ(g_menu_host.netplay_active(), 1);
    PsxHostVideoSettings base{};
    g_menu_host.video_get(&base);
    struct Case {
        const char* what;
        void (*change)(PsxHostVideoSettings&);
        bool held;
    };
    // Fullscreen, scanlines and the linear filter apply at once. The texture filter and frame
    // generation are held, which the callback reports with a negative number.
    const Case cases[] = {
        {"fullscreen", [](PsxHostVideoSettings& s) { s.fullscreen = 1; }, false},
        {"scanlines", [](PsxHostVideoSettings& s) { s.scanlines = !s.scanlines; }, false},
        {"linear", [](PsxHostVideoSettings& s) { s.antialiasing = !s.antialiasing; }, false},
        {"texture filter", [](PsxHostVideoSettings& s) { s.texture_filter = 3; }, true},
        {"frame generation", [](PsxHostVideoSettings& s) { s.frame_generation = !s.frame_generation; }, true},
    };
    for (const Case& c : cases) {
        // Starts from the same base each time, so a held change cannot carry over into the next
        // case.
        PsxHostVideoSettings v = base;
        c.change(v);
        EXPECT_EQ(g_menu_host.video_apply(&v) < 0, c.held) << c.what;
    }
    EXPECT_EQ(g_menu_host.mod_set("pkg", "feat", "opt", "1"), 0);
    host_pause_service();
    // The refused mod change was not queued either, so not even a save is recorded.
    EXPECT_TRUE(g_mod_calls.empty());
}

TEST_F(MenuHost, ModPostsApplyInOrderAndOnlyExactTrueEnablesAFeature)
{
    // A missing package, feature or value posts nothing, while a missing option is allowed and
    // means the feature's own switch. The return value is 0 in all these cases, so only the
    // recorded calls tell them apart.
    EXPECT_EQ(g_menu_host.mod_set(nullptr, "f", nullptr, "true"), 0);
    EXPECT_EQ(g_menu_host.mod_set("p", nullptr, nullptr, "true"), 0);
    EXPECT_EQ(g_menu_host.mod_set("p", "f", nullptr, nullptr), 0);
    EXPECT_EQ(g_menu_host.mod_set("p", "a", nullptr, "true"), 0);
    EXPECT_EQ(g_menu_host.mod_set("p", "b", nullptr, "True"), 0);
    EXPECT_EQ(g_menu_host.mod_set("p", "c", nullptr, "1"), 0);
    EXPECT_EQ(g_menu_host.mod_set("p", "d", "speed", "2"), 0);  // no mod option can change live
    host_pause_service();
    // The refused posts are absent, True and 1 switch the feature off, and the selection is saved
    // once after the whole batch.
    const std::vector<std::string> want = {"enable p/a 1", "enable p/b 0", "enable p/c 0", "option p/d/speed=2",
                                           "save"};
    EXPECT_EQ(g_mod_calls, want);
}

TEST_F(MenuHost, MenuPauseIsHeldWhileWantedAndOpenAndReleasedAfter)
{
    EXPECT_EQ(g_menu_host.set_paused(1), 1);
    host_pause_service();
    EXPECT_EQ(psx_host_pause_depth(), 0);  // wanted but the menu is closed
    g_fake.open = 1;
    host_pause_service();
    // The pause needs both the wish and an open menu; opening the menu completes the pair.
    EXPECT_EQ(psx_host_pause_depth(), 1);
    EXPECT_STREQ(psx_host_pause_reason(), "overlay");
    EXPECT_EQ(psx_host_ui_capture_active(), 1);
    host_pause_service();
    // A further service call must not push a second pause, or one release would not be enough.
    EXPECT_EQ(psx_host_pause_depth(), 1);
    EXPECT_EQ(g_menu_host.set_paused(0), 1);
    host_pause_service();
    // The wish is gone while the menu is still open, which already ends the pause. The capture of
    // input lasts until the menu closes.
    EXPECT_EQ(psx_host_pause_depth(), 0);
    g_fake.open = 0;
    host_pause_service();
    EXPECT_EQ(psx_host_ui_capture_active(), 0);
}

TEST_F(MenuHost, ReloadAndExitRequestsAreOneShot)
{
    // The answer tells whether a reload was already waiting: 0 for the first request, 1 for the
    // second, and 0 again once the service has taken it.
    EXPECT_EQ(g_menu_host.reload_bindings(), 0);
    EXPECT_EQ(g_menu_host.reload_bindings(), 1);
    host_pause_service();
    EXPECT_EQ(g_menu_host.reload_bindings(), 0);

    // Starts from an open menu that holds a pause, because leaving has to undo both.
    g_fake.open = 1;
    g_menu_host.set_paused(1);
    host_pause_service();
    ASSERT_EQ(psx_host_pause_depth(), 1);
    // An accepted exit request answers with its kind plus one, so 1 gives 2 and, in the next test,
    // 7 gives 8.
    EXPECT_EQ(g_menu_host.request_exit(1), 2);
    host_pause_service();
    EXPECT_EQ(psx_return_to_lobby_requested(), 1);
    EXPECT_EQ(psx_host_pause_depth(), 0);
    // The service closes the menu itself; the provider is not left to do it.
    EXPECT_EQ(g_fake.set_open_calls.back(), 0);
    EXPECT_EQ(g_netplay_from_lobby, 1);
    EXPECT_EQ(g_ovl_frontend_from_local, 1);
    EXPECT_EQ(g_ovl_launch_to_start, 0);
    // With the flag cleared by hand, another service call must not set it again, which shows that
    // the request was used up.
    psx_clear_return_to_lobby();
    host_pause_service();
    EXPECT_EQ(psx_return_to_lobby_requested(), 0);
}

TEST_F(MenuHost, UnknownExitKindQuitsAndAFailedRelaunchExitsOne)
{
    // Runs in a child process, since the service ends the program. Code 3 is reached only if it
    // returned or the answer was not 8, and cannot be mistaken for the expected 0.
    EXPECT_EXIT(
        {
            if (g_menu_host.request_exit(7) == 8)
                host_pause_service();
            std::exit(3);
        },
        ::testing::ExitedWithCode(0), "");
    // The relaunch double returns, as a failed exec does, so the service must print its message
    // and leave with 1.
    EXPECT_EXIT(
        {
            g_menu_host.request_exit(2);
            host_pause_service();
            std::exit(3);
        },
        ::testing::ExitedWithCode(1), "relaunch failed");
}

TEST_F(MenuHost, DebugFragmentListsTheKeysInOrder)
{
    g_fake.open = 1;
    char buf[512];
    // Returns the length of the whole text, as snprintf does. A result below the buffer size means
    // that nothing was cut.
    const int n = psx_debug_menu_host_json(buf, sizeof buf);
    ASSERT_GT(n, 0);
    ASSERT_LT(n, int(sizeof buf));
    EXPECT_STREQ(buf,
                 "\"provider\":\"fake \\\"menu\\\"\",\"attached\":1,\"default_selection\":0,\"open\":1,\"paused\":0,"
                 "\"pause_depth\":0,\"ui_capture\":0,\"netplay\":0,\"texture_filter\":0,\"fmv_filter\":0,"
                 "\"present_linear\":0,\"fullscreen\":0,\"render_thread\":0,\"frame_generation\":0,"
                 "\"disc_count\":2,\"disc_mounted\":0");
    // Eight bytes hold seven characters and the ending zero, and the result is still the full
    // length, so a caller can see that the text was cut.
    char tiny[8];
    EXPECT_EQ(psx_debug_menu_host_json(tiny, sizeof tiny), n);
    EXPECT_EQ(std::strlen(tiny), 7u);
}

TEST_F(MenuHost, CallbacksPostedFromAnotherThreadAreAllSeenOnce)
{
    std::atomic<bool> done{false};
    // The thread only posts and reads through the host table. The recording lists are filled by
    // the service on the main thread, so they need no lock.
    std::thread menu([&] {
        PsxHostVideoSettings v{};
        for (int i = 0; i < 2000; ++i) {
            g_menu_host.video_get(&v);
            v.texture_filter = i & 3;
            g_menu_host.video_apply(&v);
            g_menu_host.mod_set("p", "f", "o", "v");
            g_menu_host.set_paused(i & 1);
            g_menu_host.reload_bindings();
            g_menu_host.netplay_active();
        }
        done = true;
    });
    int services = 0;
    // Services run while posts arrive, so that both sides meet in the mailbox as often as
    // possible.
    while (!done.load()) {
        host_pause_service();
        ++services;
    }
    // Must come before the last service call, which then collects whatever was posted after the
    // loop ended.
    menu.join();
    host_pause_service();
    size_t options = 0;
    for (const std::string& s : g_mod_calls)
        options += s.rfind("option ", 0) == 0;
    // Mod posts are queued, so each of the 2000 must arrive exactly once.
    EXPECT_EQ(options, 2000u);
    EXPECT_GE(g_applied.size(), 1u);
    // Video posts replace each other, so there is at most one apply for each service call,
    // counting the last one after the join.
    EXPECT_LE(g_applied.size(), size_t(services) + 1);
}

}  // namespace
}  // namespace velmora::test
