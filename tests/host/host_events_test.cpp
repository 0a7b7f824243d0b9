// The host's event drain, hotkeys and modal loops over events pushed into SDL's queue (dummy
// video driver).
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "host/host_frame.h"
#include "host/host_services.h"
#include "host/video_settings.h"
#include "host/pause_loops.h"
#include "input/hotkeys.h"
#include "input/player_input.h"
#include "virtual_pads.h"
#include "psx/host_osd.h"
#include "psx/host_shell.h"
#include "psx/host_volume.h"

namespace fakes {
// Messages in the order they were pushed, each with its display time in milliseconds; SetUp clears
// the list for each test.
std::vector<std::pair<std::string, int>> osd;
}
// Stands in for host_osd_push through the linker's --wrap option, so messages are recorded and not
// drawn. A null text is stored as an empty string, because a std::string cannot be built from
// null.
extern "C" void __wrap_host_osd_push(const char* text, int ms) { fakes::osd.emplace_back(text ? text : "", ms); }

namespace {

// Moves only when a test writes to it, so every time limit below can be checked to the exact
// millisecond.
uint32_t g_now = 5000;
uint32_t test_ticks(void) { return g_now; }

// SDL starts once for the suite, while the host state is process-wide, so SetUp puts back each
// global that these tests change or read through hotkeys.
class HostEvents : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(input_test::sdl_up()) << SDL_GetError();
    }
    static void TearDownTestSuite() { SDL_Quit(); }
    void SetUp() override
    {
        // The queue outlives a test, so events left by the previous one would otherwise be drained
        // here.
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        unsetenv("PSX_FAST_FORWARD_SPEED");
        unsetenv("PSX_FPS_TELEMETRY");
        // The variables' values are cached, so clearing the environment has no effect until the
        // cache is dropped too.
        pause_loops_reset_env_cache();
        host_keymap_load(nullptr);
        host_ticks_set_source(test_ticks);
        fakes::osd.clear();
        savestate_menu_open = false;
        savestate_menu_slot = 0;
        savestate_menu_open_key = 0;
        g_manual_turbo_latched = 0;
        g_video_scanlines = 0;
        host_volume_set(50);
        psx_window_fullscreen_reset();
    }
    void TearDown() override
    {
        host_ticks_set_source(nullptr);
        psx_host_set_input_sink(nullptr, nullptr);
        // A test that stops at a failed assertion can leave pauses on the shared stack; popping to
        // depth 0 keeps them from the next test.
        while (psx_host_pause_depth() > 0)
            psx_host_pause_pop();
    }

    // Queues one synthetic key event without acting on it; the drain or a modal loop does that
    // later. The assertion expects 1, SDL's result for a queued event (0 means filtered, negative
    // an error).
    static void key(SDL_Keycode k, SDL_Scancode sc, int mods = 0, bool repeat = false, bool down = true)
    {
        SDL_Event e{};
        e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
        e.key.repeat = repeat ? 1 : 0;
        e.key.keysym.sym = k;
        e.key.keysym.scancode = sc;
        e.key.keysym.mod = Uint16(mods);
        ASSERT_EQ(SDL_PushEvent(&e), 1);
    }
    static std::vector<std::string> messages()
    {
        std::vector<std::string> m;
        for (const auto& p : fakes::osd)
            m.push_back(p.first);
        return m;
    }
};

TEST_F(HostEvents, HotkeysActInTheirOrder)
{
    // The fullscreen hotkey needs a window to switch (the dummy driver's).
    g_sw.window = SDL_CreateWindow("events", 0, 0, 320, 240, SDL_WINDOW_HIDDEN);
    ASSERT_NE(g_sw.window, nullptr) << SDL_GetError();
    // This press latches fast forward and the last F9 below releases it, so the latch ends at 0
    // although both presses acted.
    key(SDLK_F9, SDL_SCANCODE_F9);
    key(SDLK_F9, SDL_SCANCODE_F9, 0, true);  // a repeat does nothing
    key(SDLK_KP_PLUS, SDL_SCANCODE_KP_PLUS);
    key(SDLK_KP_PLUS, SDL_SCANCODE_KP_PLUS, 0, true);  // volume repeats count
    key(SDLK_KP_MINUS, SDL_SCANCODE_KP_MINUS);
    key(SDLK_F6, SDL_SCANCODE_F6);
    key(SDLK_m, SDL_SCANCODE_M, KMOD_LCTRL);
    key(SDLK_c, SDL_SCANCODE_C, KMOD_RCTRL, true);  // the disc hotkey also takes repeats
    key(SDLK_f, SDL_SCANCODE_F);
    key(SDLK_f, SDL_SCANCODE_F, KMOD_LCTRL);  // Ctrl+F is Fullscreen, not the FPS readout
    key(SDLK_F9, SDL_SCANCODE_F9);
    EXPECT_EQ(drain_host_events(), 1);
    // Up, repeated up, then down from 50 gives 50, 55, 60, 55. Had the repeat been dropped, the
    // result would be 50.
    EXPECT_EQ(host_volume_get(), 55);
    EXPECT_EQ(g_video_scanlines, 1);
    EXPECT_EQ(g_manual_turbo_latched, 0);
    EXPECT_EQ(psx_window_fullscreen_mode(), 1);
    EXPECT_EQ(messages(), (std::vector<std::string>{"Fast forward: 4x (locked)", "Scanlines on",
                                                    "Capture mark needs a debug-tools build", "CD reinsert",
                                                    "FPS readout on", "Fullscreen", "Fast forward: off"}));
    // Entry 1 is "Scanlines on", the second message pushed; it asks for 1200 ms.
    EXPECT_EQ(fakes::osd[1].second, 1200);
    // The window goes back to windowed mode before it is destroyed, and the global pointer is
    // cleared so that no later test uses a dead window.
    EXPECT_EQ(psx_window_fullscreen_set(g_sw.window, 0), 0);
    SDL_DestroyWindow(g_sw.window);
    g_sw.window = nullptr;
}

TEST_F(HostEvents, GameMenuKeysOnAOneDiscGameSayThereIsOnlyOneDisc)
{
    key(SDLK_F10, SDL_SCANCODE_F10);
    key(SDLK_F10, SDL_SCANCODE_F10, 0, true);  // a repeat stays quiet
    key(SDLK_l, SDL_SCANCODE_L, KMOD_LCTRL);
    EXPECT_EQ(drain_host_events(), 1);
    savestate_menu_open = true;  // the key belongs to the open savestate menu
    key(SDLK_F10, SDL_SCANCODE_F10);
    EXPECT_EQ(drain_host_events(), 1);
    const std::string only_one = "This game has only one disc: there is no disc to change.";
    // Only F10 and Ctrl+L on the closed menu speak: the repeat and the press with the savestate
    // menu open add nothing, so four key events give two messages.
    EXPECT_EQ(messages(), (std::vector<std::string>{only_one, only_one}));
    EXPECT_LE(only_one.size(), 63u);  // the message line keeps 63 characters
}

TEST_F(HostEvents, FastForwardMultiplierFromTheEnvironment)
{
    // Numbers out of range at either end (1 and 17) and an empty value fall back to 4x, 16 is
    // still accepted, and both "max" and "0" lift the limit.
    struct Case {
        const char* value;
        const char* message;
    } cases[] = {{"1", "Fast forward: 4x (locked)"},   {"17", "Fast forward: 4x (locked)"},
                 {"max", "Fast forward: max (locked)"}, {"0", "Fast forward: max (locked)"},
                 {"16", "Fast forward: 16x (locked)"}, {"", "Fast forward: 4x (locked)"}};
    for (const Case& c : cases) {
        setenv("PSX_FAST_FORWARD_SPEED", c.value, 1);
        pause_loops_reset_env_cache();
        fakes::osd.clear();
        // The flip toggles, so without this reset every second case would switch fast forward off
        // and report that instead.
        g_manual_turbo_latched = 0;
        fast_forward_toggle_flip();
        ASSERT_EQ(messages().size(), 1u);
        EXPECT_EQ(messages()[0], c.message) << c.value;
    }
}

TEST_F(HostEvents, TheInputSinkTakesEventsFirst)
{
    // Returning 1 marks the event as consumed. The sink claims every key press, so F9 never
    // reaches the hotkeys, yet the drain still returns 1 to carry on.
    psx_host_set_input_sink([](const void* e, void*) { return static_cast<const SDL_Event*>(e)->type == SDL_KEYDOWN ? 1 : 0; },
                            nullptr);
    key(SDLK_F9, SDL_SCANCODE_F9);
    EXPECT_EQ(drain_host_events(), 1);
    EXPECT_EQ(g_manual_turbo_latched, 0);
    EXPECT_TRUE(fakes::osd.empty());
}

TEST_F(HostEvents, QuitShutsDownAndExitsZero)
{
    SDL_Event e{};
    e.type = SDL_QUIT;
    SDL_PushEvent(&e);
    // The exit happens in a child process that googletest starts, so the parent's queue still
    // holds the quit event and must be flushed afterwards, or the next drain here would exit the
    // whole test run.
    EXPECT_EXIT(drain_host_events(), ::testing::ExitedWithCode(0), "");
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
}

TEST_F(HostEvents, SavestateMenuKeysInItsLoop)
{
    key(SDLK_F7, SDL_SCANCODE_F7);
    ASSERT_EQ(drain_host_events(), 1);
    ASSERT_TRUE(savestate_menu_open);
    EXPECT_EQ(savestate_menu_open_key, int(SDLK_F7));
    // The whole key sequence is queued up front, because the loop below does not return until the
    // menu closes. F7 can close it only after its own release has been seen.
    key(SDLK_F7, SDL_SCANCODE_F7);  // still the opening key: ignored
    key(SDLK_3, SDL_SCANCODE_3);
    key(SDLK_F7, SDL_SCANCODE_F7, 0, false, false);
    key(SDLK_RIGHT, SDL_SCANCODE_RIGHT);
    // This key selects slot 11, the last one, whatever the earlier keys chose; the wrap in both
    // directions is then tested from there.
    key(SDLK_EQUALS, SDL_SCANCODE_EQUALS);
    key(SDLK_DOWN, SDL_SCANCODE_DOWN);  // 11 + 1 wraps to 0
    key(SDLK_UP, SDL_SCANCODE_UP);      // 0 - 1 wraps to 11
    key(SDLK_LEFT, SDL_SCANCODE_LEFT, 0, true);  // repeats are ignored
    key(SDLK_F7, SDL_SCANCODE_F7);      // pressed again: closes
    savestate_menu_host_pause_loop();
    EXPECT_FALSE(savestate_menu_open);
    // From 11, Down gives 0 and Up gives 11 again. A counted repeat of Left would have moved the
    // slot off 11.
    EXPECT_EQ(savestate_menu_slot, 11);
    EXPECT_EQ(messages(), std::vector<std::string>{"Save states closed"});
    // Leaving the menu arms the input guard.
    EXPECT_EQ(g_savestate_input_guard_max_until, g_now + 700);
    EXPECT_EQ(savestate_input_guard_active(), 1);
}

TEST_F(HostEvents, SavestateMenuPadNavigationRepeatsEvery160ms)
{
    savestate_menu_open = true;
    savestate_menu_slot = 10;
    savestate_menu_ignore_toggle_release = false;
    // Forgets any direction held earlier, so the first step at time 0 counts as a fresh press.
    savestate_menu_nav_reset();
    struct Step {
        uint32_t t;
        int dir;
        int slot;
    } steps[] = {{0, 1, 11}, {100, 1, 11}, {159, 1, 11}, {160, 1, 0}, {200, 1, 0}, {320, 1, 1},
                 {321, 0, 1}, {322, 1, 2}, {330, -1, 1}, {489, -1, 1}, {490, -1, 0}, {650, -1, 11}};
    for (const Step& s : steps) {
        // The step function returns true as long as the menu stays open.
        EXPECT_TRUE(savestate_menu_nav_step(s.dir, false, false, false, false, s.t));
        EXPECT_EQ(savestate_menu_slot, s.slot) << "at " << s.t;
    }
}

TEST_F(HostEvents, SavestateMenuPadShortcutClosesOnlyAfterARelease)
{
    savestate_menu_open = true;
    // Set as if the pad shortcut had just opened the menu: the same held buttons must not close it
    // again on the next poll.
    savestate_menu_ignore_toggle_release = true;
    savestate_menu_nav_reset();
    EXPECT_TRUE(savestate_menu_nav_step(0, false, false, false, true, 0));   // still held from opening
    EXPECT_TRUE(savestate_menu_nav_step(0, false, false, false, false, 8));  // released
    EXPECT_FALSE(savestate_menu_ignore_toggle_release);
    EXPECT_FALSE(savestate_menu_nav_step(0, false, false, false, true, 16));  // pressed again
    EXPECT_FALSE(savestate_menu_open);
    // East cancels on its press edge.
    savestate_menu_open = true;
    // Clears the remembered button state, so that the cancel button is seen as newly pressed.
    savestate_menu_nav_reset();
    EXPECT_FALSE(savestate_menu_nav_step(0, false, false, true, false, 24));
}

TEST_F(HostEvents, InputGuardBounds)
{
    // Sixteen ticks before the wrap, so the 700 ms limit lands at 684, numerically below the
    // start. A plain comparison of the two times would end the guard at once.
    g_now = 0xFFFFFFF0u;  // across the 32-bit wrap
    savestate_input_guard_arm();
    EXPECT_EQ(savestate_input_guard_active(), 1);
    // 89 ms after arming, one short of the 90 ms minimum, the guard holds even with no input.
    g_now += 89;
    EXPECT_EQ(savestate_input_guard_active(), 1);
    g_now += 1;  // past the minimum with nothing held
    EXPECT_EQ(savestate_input_guard_active(), 0);
    // Zero marks the guard as disarmed.
    EXPECT_EQ(g_savestate_input_guard_max_until, 0u);
    savestate_input_guard_arm();
    // At the full 700 ms the guard ends, and asking once more shows that it stays ended.
    g_now += 700;
    EXPECT_EQ(savestate_input_guard_active(), 0);
    EXPECT_EQ(savestate_input_guard_active(), 0);
}

TEST_F(HostEvents, PauseLoopRunsUntilTheStackEmpties)
{
    ASSERT_EQ(psx_host_pause_push("test"), 1);
    // The sink ends the pause from inside the loop's own event handling. For other events it
    // returns 0, so the F9 press is not swallowed here and the latch check tests the loop itself.
    psx_host_set_input_sink(
        [](const void* e, void*) {
            if (static_cast<const SDL_Event*>(e)->type != SDL_USEREVENT)
                return 0;
            psx_host_pause_pop();
            return 1;
        },
        nullptr);
    SDL_Event e{};
    e.type = SDL_USEREVENT;
    SDL_PushEvent(&e);
    key(SDLK_F9, SDL_SCANCODE_F9);  // hotkeys do not act while paused
    host_pause_loop();
    EXPECT_EQ(psx_host_pause_depth(), 0);
    EXPECT_EQ(g_manual_turbo_latched, 0);
    // Leaving a pause arms the same input guard as leaving the savestate menu.
    EXPECT_EQ(g_savestate_input_guard_max_until, g_now + 700);
}

TEST_F(HostEvents, GamepadsComeAndGoAndAHeldButtonKeepsTheGuard)
{
    // Set before the drain that handles the attach, so that the first player gets the pad; it is
    // put back to 0 at the end because the player table outlives the test.
    g_players[0].device_kind = 2;
    input_test::VirtualPad pad;
    ASSERT_TRUE(pad.attach(0x1234, 0x0001, "Virtual Pad"));
    EXPECT_EQ(drain_host_events(), 1);
    ASSERT_NE(g_players[0].gamepad, nullptr);
    // A pad shortcut is 1000 plus a mask of SDL button bits: 2040 - 1000 = 1040 = 16 + 1024, which
    // is bit 4 (back) and bit 10 (right shoulder). Both must be down.
    EXPECT_FALSE(hotkey_shortcut_down(1, 2040));
    pad.button(SDL_CONTROLLER_BUTTON_BACK, true);
    pad.button(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, true);
    EXPECT_TRUE(hotkey_shortcut_down(1, 2040));  // back + right shoulder
    pad.button(SDL_CONTROLLER_BUTTON_BACK, false);
    pad.button(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, false);

    pad.button(SDL_CONTROLLER_BUTTON_A, true);
    savestate_input_guard_arm();
    // 200 ms lies between the 90 ms minimum and the 700 ms maximum, where only a held button keeps
    // the guard on; releasing it ends the guard with the clock unchanged.
    g_now += 200;
    EXPECT_EQ(savestate_input_guard_active(), 1);  // past the minimum, a button still held
    pad.button(SDL_CONTROLLER_BUTTON_A, false);
    EXPECT_EQ(savestate_input_guard_active(), 0);

    pad.detach();
    EXPECT_EQ(drain_host_events(), 1);
    // Draining the removal event must clear the pointer, or the player would keep a handle to a
    // pad that is gone.
    EXPECT_EQ(g_players[0].gamepad, nullptr);
    g_players[0].device_kind = 0;
}

}  // namespace
