// The per-frame pad step end to end on SDL's virtual gamepads: reconciliation of the ports with the
// connected pads, the words and sticks that reach the serial port, digital sampling through the
// stick rows, held pads and developer input from the environment, and the two pad captures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/host_frame.h"
#include "host/host_paths.h"
#include "host/host_state.h"
#include "input/keybinds.h"
#include "input/player_input.h"
#include "input_files.h"
#include "psx/sio.h"
#include "virtual_pads.h"

namespace {

using input_test::VirtualPad;

// Pad words are active low: a pressed button clears its bit. Cross alone is therefore 0xFFFF &
// ~0x4000 = 0xBFFF, and 0xFFFF means nothing is pressed.
constexpr uint16_t kCross = 0x4000, kStart = 0x0008, kLeft = 0x0080, kSelect = 0x0001;

// The players, the serial port, SDL and the environment caches are shared by the whole process, so
// each test starts by resetting them. A test that changes a global not reset in SetUp has to put
// it back itself.
class PadSamplingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(input_test::sdl_up()) << SDL_GetError();
        dir_ = input_test::temp_dir();
        // The override surrounds just the config load, so load_input_config works from the test's
        // own directory.
        host_paths_override_exe_dir(dir_);
        load_input_config("velmora");
        host_paths_override_exe_dir({});
        sio_init();
        g_offline_pad_count = 2;
        for (PlayerInput& p : g_players)
            p = PlayerInput{};
        unsetenv("PSX_HOLD_PADS");
        unsetenv("PSX_DEV_INPUT");
        // The parsed environment settings are cached, so unsetenv alone would leave an earlier
        // test's value in force. Drop the cache after every change to these variables.
        player_input_reset_env_cache();
        std::memset(keys(), 0, SDL_NUM_SCANCODES);
    }
    void TearDown() override
    {
        std::memset(keys(), 0, SDL_NUM_SCANCODES);
        // Players hold open SDL controllers, so they are closed while the virtual pads and SDL
        // itself still exist; SDL_Quit has to come last.
        for (PlayerInput& p : g_players)
            close_player(p);
        a_.detach();
        b_.detach();
        SDL_Quit();
    }
    // SDL's own keyboard state, written directly: SDL has no way to fake a held key otherwise.
    static uint8_t* keys() { return const_cast<uint8_t*>(SDL_GetKeyboardState(nullptr)); }
    // Pad A is attached first and so comes first in SDL's device order, which the tests rely on
    // when a port takes the first free pad. A failed ASSERT returns from this helper alone, not
    // from the calling test.
    void two_pads()
    {
        ASSERT_TRUE(a_.attach(0x1001, 0x0001, "Pad A")) << SDL_GetError();
        ASSERT_TRUE(b_.attach(0x1002, 0x0002, "Pad B")) << SDL_GetError();
        ASSERT_TRUE(SDL_IsGameController(0) && SDL_IsGameController(1));
    }
    // Sets what a port wants: kind 0 is nothing, 1 the keyboard, 2 a gamepad; mode 1 is analog, 2
    // digital. No pad is opened or let go until refresh_player_devices runs.
    static void route(int port, uint32_t kind, int mode)
    {
        g_players[port].device_kind = kind;
        g_players[port].pad_mode = mode;
    }
    // The order matters. SDL must first pick up the virtual pads' new state, sampling then writes
    // the port words, and the held words go last because sampling would otherwise overwrite them.
    static void frame()
    {
        SDL_GameControllerUpdate();
        sample_pad_into_sio(0);
        env_pad_hold_apply();
    }
    static std::string guid_of(const VirtualPad& v)
    {
        // A GUID string takes 32 hex digits and a terminator, so 40 bytes leave room to spare.
        char buf[40];
        SDL_JoystickGetGUIDString(SDL_JoystickGetGUID(v.js), buf, sizeof buf);
        return buf;
    }

    input_test::fs::path dir_;
    VirtualPad a_, b_;
};

TEST_F(PadSamplingTest, TwoPadsFillTwoPortsInOrderAndTheirButtonsAndSticksReachTheSerialPort)
{
    two_pads();
    route(0, 2, 1);
    route(1, 2, 1);
    refresh_player_devices();
    EXPECT_EQ(g_players[0].instance_id, a_.instance);
    EXPECT_EQ(g_players[1].instance_id, b_.instance);
    EXPECT_EQ(std::string(g_players[0].guid), guid_of(a_));
    EXPECT_TRUE(sio_get_pad_connected(0) && sio_get_pad_connected(1));
    EXPECT_EQ(sio_get_pad_analog(0), SIO_PAD_ANALOG);

    a_.button(SDL_CONTROLLER_BUTTON_A, true);
    a_.axis(SDL_CONTROLLER_AXIS_LEFTX, 32767);
    b_.button(SDL_CONTROLLER_BUTTON_START, true);
    frame();
    // Port 0 reads 0xBFFF and port 1 reads 0xFFF7, which also shows that neither pad's button
    // leaks into the other port.
    EXPECT_EQ(sio_get_pad_buttons_slot(0), uint16_t(0xFFFF & ~kCross));
    EXPECT_EQ(sio_get_pad_buttons_slot(1), uint16_t(0xFFFF & ~kStart));
    uint8_t sticks[4];
    sio_get_pad_sticks(0, sticks);
    EXPECT_EQ(sticks[0], 255);  // analog: the stick is a stick, not the d-pad
    EXPECT_EQ(sticks[1], 128);

    // The word is built afresh on each sampled frame, so a released button comes back without any
    // explicit clearing.
    a_.button(SDL_CONTROLLER_BUTTON_A, false);
    frame();
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFF);
}

TEST_F(PadSamplingTest, PreferredInstancesGuidChangesAndRemovalReconcileThePorts)
{
    two_pads();
    route(0, 2, 1);
    route(1, 2, 1);
    // Port 1 remembers pad B: it takes B at once, and port 2 does not take port 1's pad.
    g_players[0].preferred_instance = b_.instance;
    refresh_player_devices();
    EXPECT_EQ(g_players[0].instance_id, b_.instance);
    EXPECT_EQ(g_players[1].instance_id, a_.instance);

    // Port 1 now wants pad A by GUID while port 2 holds it: B is let go, and B, the only free
    // pad, is taken again (and remembered). Once port 2 lets A go, port 1 finds A by its GUID.
    std::snprintf(g_players[0].guid, sizeof g_players[0].guid, "%s", guid_of(a_).c_str());
    refresh_player_devices();
    EXPECT_EQ(g_players[0].instance_id, b_.instance);
    EXPECT_EQ(std::string(g_players[0].guid), guid_of(b_));
    route(1, 0, 1);
    refresh_player_devices();
    EXPECT_EQ(g_players[1].gamepad, nullptr);
    EXPECT_FALSE(sio_get_pad_connected(1));
    // The GUID has to be written again because the refresh that took B back replaced it with B's
    // own.
    std::snprintf(g_players[0].guid, sizeof g_players[0].guid, "%s", guid_of(a_).c_str());
    refresh_player_devices();
    EXPECT_EQ(g_players[0].instance_id, a_.instance);

    // Removal: the port loses its pad, keeps what it wants, and reports nothing pressed.
    a_.button(SDL_CONTROLLER_BUTTON_A, true);
    frame();
    EXPECT_EQ(sio_get_pad_buttons_slot(0), uint16_t(0xFFFF & ~kCross));
    a_.detach();
    refresh_player_devices();
    EXPECT_EQ(g_players[0].instance_id, b_.instance) << "the remaining pad is taken";
    b_.detach();
    refresh_player_devices();
    EXPECT_EQ(g_players[0].gamepad, nullptr);
    EXPECT_EQ(g_players[0].instance_id, -1);
    // The last word sampled from pad A had cross pressed. With no pad left the port must go back
    // to 0xFFFF, or the game would see cross held for good.
    frame();
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFF);
}

TEST_F(PadSamplingTest, AnUnknownRememberedGuidTakesTheFirstFreePadAndRemembersItsGuid)
{
    two_pads();
    route(0, 2, 1);
    std::snprintf(g_players[0].guid, sizeof g_players[0].guid, "%s", "0300000000000000ffffffff00000000");
    refresh_player_devices();
    // A GUID that is not connected gives the first pad; its own GUID replaces the remembered one.
    ASSERT_NE(g_players[0].gamepad, nullptr);
    EXPECT_EQ(g_players[0].instance_id, a_.instance);
    EXPECT_EQ(std::string(g_players[0].guid), guid_of(a_));
    // The instance is remembered along with the GUID, so the port now prefers the pad it settled
    // for.
    EXPECT_EQ(g_players[0].preferred_instance, a_.instance);
}

TEST_F(PadSamplingTest, DigitalPadsTurnTheLeftStickIntoTheDpadAndAnalogPadsDoNot)
{
    ASSERT_TRUE(a_.attach(0x1001, 0x0001, "Pad A"));
    route(0, 2, 2);
    refresh_player_devices();
    EXPECT_EQ(sio_get_pad_analog(0), SIO_PAD_DIGITAL);
    // Full left clears the d-pad bit 0x0080, giving 0xFF7F, while the reported stick stays at 128.
    a_.axis(SDL_CONTROLLER_AXIS_LEFTX, -32768);
    frame();
    uint8_t sticks[4];
    EXPECT_EQ(sio_get_pad_buttons_slot(0), uint16_t(0xFFFF & ~kLeft));
    sio_get_pad_sticks(0, sticks);
    EXPECT_EQ(sticks[0], 128);

    // No refresh follows: sampling reads pad_mode on each frame, so the same stick position now
    // arrives as axis byte 0 and the d-pad bit is released.
    g_players[0].pad_mode = 1;
    frame();
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFF);
    sio_get_pad_sticks(0, sticks);
    EXPECT_EQ(sticks[0], 0);

    // A stick axis mapped to a button presses it only in digital sampling.
    apply_sources_to_map("cross", "leftx-");
    // The stick is still fully left, so it presses both its own d-pad direction and the newly
    // mapped cross: 0xFFFF & ~0x4000 & ~0x0080 = 0xBF7F. The third argument selects analog
    // sampling, where neither is pressed.
    EXPECT_EQ(controller_pad_buttons(controller_map, g_players[0].gamepad, false, 0, 0),
              uint16_t(0xFFFF & ~kCross & ~kLeft));
    EXPECT_EQ(controller_pad_buttons(controller_map, g_players[0].gamepad, true, 0, 0), 0xFFFF);
    EXPECT_EQ(controller_pad_buttons(controller_map, nullptr, false, 0, 0), 0xFFFF);
}

TEST_F(PadSamplingTest, ClaimedButtonsOfPortOneNeverReachTheGame)
{
    ASSERT_TRUE(a_.attach(0x1001, 0x0001, "Pad A"));
    route(0, 2, 1);
    refresh_player_devices();
    a_.button(SDL_CONTROLLER_BUTTON_BACK, true);
    // The mask has one bit per SDL button number, not per pad word bit. Back normally arrives as
    // select.
    g_p1_claimed_buttons = 1u << SDL_CONTROLLER_BUTTON_BACK;
    frame();
    g_p1_claimed_buttons = 0;
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFF);
    // The button is still held, so select showing up now proves that the claim, not a missing
    // press, kept it away before.
    frame();
    EXPECT_EQ(sio_get_pad_buttons_slot(0), uint16_t(0xFFFF & ~kSelect));
}

TEST_F(PadSamplingTest, OnlyPortOneIsSampledWithOneOfflinePad)
{
    ASSERT_TRUE(a_.attach(0x1001, 0x0001, "Pad A"));
    route(0, 1, 1);
    route(1, 2, 1);
    refresh_player_devices();
    // 0x1234 is a marker that no press in this test could produce. If it survives a frame, the
    // port was not written.
    sio_set_pad_state_slot(1, 0x1234);
    g_offline_pad_count = 1;
    a_.button(SDL_CONTROLLER_BUTTON_A, true);
    frame();
    EXPECT_EQ(sio_get_pad_buttons_slot(1), 0x1234);
    g_offline_pad_count = 2;
    frame();
    EXPECT_EQ(sio_get_pad_buttons_slot(1), uint16_t(0xFFFF & ~kCross));
}

TEST_F(PadSamplingTest, HeldPadsFromTheEnvironmentWinOverSampling)
{
    route(0, 1, 1);
    refresh_player_devices();
    sio_set_pad_state_slot(1, 0x1234);
    // One word holds port 0 alone: port 1 keeps its marker and stays disconnected.
    setenv("PSX_HOLD_PADS", "fffe", 1);
    frame();
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFE);
    EXPECT_EQ(sio_get_pad_buttons_slot(1), 0x1234);
    EXPECT_FALSE(sio_get_pad_connected(1));

    setenv("PSX_HOLD_PADS", "ffff,ffbf", 1);
    frame();
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFE) << "read once per process";
    player_input_reset_env_cache();
    frame();
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFF);
    // A second word after the comma goes to port 1, which is then also reported as connected.
    EXPECT_EQ(sio_get_pad_buttons_slot(1), 0xFFBF);
    EXPECT_TRUE(sio_get_pad_connected(1));

    for (const char* junk : {"", "zz", ","}) {
        setenv("PSX_HOLD_PADS", junk, 1);
        player_input_reset_env_cache();
        sio_set_pad_state_slot(0, 0x5555);
        // Called directly rather than through frame(), since sampling the keyboard on port 0 would
        // overwrite the 0x5555 marker.
        env_pad_hold_apply();
        EXPECT_EQ(sio_get_pad_buttons_slot(0), 0x5555) << "'" << junk << "' holds nothing";
    }
}

TEST_F(PadSamplingTest, DeveloperInputTakesEveryGamepadOnPortOne)
{
    ASSERT_TRUE(a_.attach(0x1001, 0x0001, "Pad A"));
    a_.button(SDL_CONTROLLER_BUTTON_A, true);
    // These values leave the setting off: a number other than 1, an empty value and an unknown
    // word.
    for (const char* off : {"2", "", "nope"}) {
        setenv("PSX_DEV_INPUT", off, 1);
        player_input_reset_env_cache();
        EXPECT_FALSE(dev_any_input_enabled()) << off;
    }
    refresh_player_devices();
    sio_set_pad_state_slot(0, 0x5555);
    frame();
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0x5555) << "a port without a device is not sampled";

    // Surrounding blanks and letter case do not matter to the setting.
    setenv("PSX_DEV_INPUT", "  Yes \t", 1);
    player_input_reset_env_cache();
    EXPECT_TRUE(dev_any_input_enabled());
    // Port 0 still has no device of its own; the press arrives because developer input reads the
    // attached pad directly.
    frame();
    EXPECT_EQ(sio_get_pad_buttons_slot(0), uint16_t(0xFFFF & ~kCross));
    a_.axis(SDL_CONTROLLER_AXIS_RIGHTY, 32767);
    // The bytes are ordered left X, left Y, right X, right Y. Pushing right Y moves the last one
    // and leaves the first centred.
    uint8_t sticks[4] = {0x80, 0x80, 0x80, 0x80};
    dev_any_controller_sticks(sticks);
    EXPECT_EQ(sticks[3], 255);
    EXPECT_EQ(sticks[0], 128);
}

TEST_F(PadSamplingTest, TheViewMergesThePlayersKeyboardAndTheExclusiveCaptureDoesNot)
{
    ASSERT_TRUE(a_.attach(0x1001, 0x0001, "Pad A"));
    route(0, 2, 1);
    refresh_player_devices();
    keys()[SDL_SCANCODE_X] = 1;  // player 1's cross
    PsxNetPad view, excl;
    ASSERT_TRUE(capture_pad_slot_view(0, &view, false, false));
    ASSERT_TRUE(capture_pad_slot_exclusive(0, &excl));
    // The port is routed to a gamepad, yet the view also takes the player's keys; the exclusive
    // capture reads the gamepad alone and sees nothing pressed.
    EXPECT_EQ(view.buttons, uint16_t(0xFFFF & ~kCross));
    EXPECT_EQ(excl.buttons, 0xFFFF);
    EXPECT_EQ(view.present, 1);
    EXPECT_EQ(view.mode, 1);

    // Neutral (the post-load guard) keeps the record present with nothing pressed.
    ASSERT_TRUE(capture_pad_slot_view(0, &view, true, false));
    EXPECT_EQ(view.buttons, 0xFFFF);

    // A port routed to nothing: no pad, a neutral record.
    PsxNetPad none;
    // A failed capture still fills in the record, so a caller that ignores the result reads a
    // neutral pad rather than uninitialised bytes.
    EXPECT_FALSE(capture_pad_slot_view(1, &none, false, false));
    EXPECT_EQ(none.buttons, 0xFFFF);
    EXPECT_EQ(none.present, 0);
    EXPECT_EQ(none.stick[0], 0x80);
    EXPECT_FALSE(capture_pad_slot_exclusive(1, &none));
    EXPECT_FALSE(capture_pad_slot_view(0, nullptr, false, false));
}

TEST_F(PadSamplingTest, ForcedSticksReportTheRealStickOfADigitalPad)
{
    ASSERT_TRUE(a_.attach(0x1001, 0x0001, "Pad A"));
    route(0, 2, 2);
    refresh_player_devices();
    a_.axis(SDL_CONTROLLER_AXIS_LEFTY, 32767);
    PsxNetPad pad;
    ASSERT_TRUE(capture_pad_slot_view(0, &pad, false, false));
    // Down is bit 0x0040, so the word is 0xFFBF. The stick became a d-pad press and its own byte
    // stays centred.
    EXPECT_EQ(pad.buttons, uint16_t(0xFFFF & ~0x0040));
    EXPECT_EQ(pad.stick[1], 0x80);
    // The record numbers modes differently from PlayerInput: digital is 0 here but pad_mode 2
    // there.
    EXPECT_EQ(pad.mode, 0);
    // The last argument forces real sticks: the d-pad press goes away and the axis reports its
    // full 255.
    ASSERT_TRUE(capture_pad_slot_view(0, &pad, false, true));
    EXPECT_EQ(pad.buttons, 0xFFFF);
    EXPECT_EQ(pad.stick[1], 255);

    // A remapped left stick is digital: half a push is full deflection.
    apply_sources_to_map("ls_up", "a");
    a_.axis(SDL_CONTROLLER_AXIS_LEFTY, 0);
    a_.axis(SDL_CONTROLLER_AXIS_LEFTX, 16000);
    uint8_t sticks[4];
    // Mapping one direction of the left stick makes the whole stick digital, so 16000 of 32767 on
    // X already gives 255.
    pad_sticks_for(g_players[0], 1, sticks);
    EXPECT_EQ(sticks[0], 255);
    EXPECT_EQ(sticks[1], 128);
    // Button A now stands for stick up, which is byte 0 on the Y axis.
    a_.button(SDL_CONTROLLER_BUTTON_A, true);
    pad_sticks_for(g_players[0], 1, sticks);
    EXPECT_EQ(sticks[1], 0);
}

// The policy is a plain function pointer and cannot capture anything, so the test passes it the
// answer through this variable. The initial 3 is outside the accepted modes.
uint32_t s_policy_reply = 3;
uint32_t policy_answer(const VIDOdeControllerPolicyQuery* q)
{
    // Pins the size of the query that policies receive, so a change to that structure shows up
    // here.
    EXPECT_EQ(q->struct_size, 48u);
    return s_policy_reply;
}

TEST_F(PadSamplingTest, AnInvalidPolicyAnswerIsLoggedAndTheModeStands)
{
    route(0, 1, 1);
    // The policy table is global and SetUp does not clear it, so the test removes its entry at the
    // end; otherwise later tests would still be asked for a mode by this function.
    g_mod_controller_policy[0].policy = policy_answer;
    const uint8_t sticks[4] = {0x80, 0x80, 0x80, 0x80};
    const PadSources sources{1, 1, 0};
    testing::internal::CaptureStderr();
    // The rejected answer leaves the requested mode 1 in place. The message counts players from
    // one, so port 0 is player 1.
    EXPECT_EQ(controller_policy_resolve_mode(0, 1, 1, sources, g_players[0], 0xFFFF, sticks), 1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "velmora: mod controller policy returned invalid mode 3 (player 1)"),
              std::string::npos);
    s_policy_reply = 2;
    EXPECT_EQ(controller_policy_resolve_mode(0, 1, 1, sources, g_players[0], 0xFFFF, sticks), 2);
    PsxNetPad pad;
    ASSERT_TRUE(capture_pad_slot_view(0, &pad, false, false));
    EXPECT_EQ(pad.mode, 0) << "the policy made the keyboard pad digital";
    g_mod_controller_policy[0].policy = nullptr;
}

TEST_F(PadSamplingTest, TriggerBytesAndClosingAPortWithoutAGamepad)
{
    // The values fit a division by 128 that rounds down: 16383 gives 127 and 32766 gives 255,
    // where scaling by 255/32767 and rounding down would give 254. Negative input gives 0.
    const struct {
        int in;
        uint32_t out;
    } kTriggers[] = {{16383, 127}, {1, 0}, {32766, 255}, {32767, 255}, {0, 0}, {-5, 0}};
    for (const auto& t : kTriggers)
        EXPECT_EQ(trigger_axis_byte(t.in), t.out) << t.in;

    // No gamepad was ever opened here. Closing must still clear rumble, force feedback and the
    // wheel flag, but keep the GUID and preferred instance so that the port can find its pad
    // again.
    PlayerInput p;
    p.rumble_small = 9;
    p.rumble_large = 7;
    p.rumble_active = 1;
    p.ffb_active = 1;
    p.ffb_last = {100, 200};
    p.is_wheel = 1;
    std::snprintf(p.guid, sizeof p.guid, "%s", "abc");
    p.preferred_instance = 4;
    close_player(p);
    EXPECT_EQ(p.rumble_small + p.rumble_large + p.rumble_active + p.ffb_active + p.is_wheel, 0);
    EXPECT_EQ(p.ffb_last.force, 0);
    EXPECT_EQ(std::string(p.guid), "abc");
    EXPECT_EQ(p.preferred_instance, 4);
}

TEST_F(PadSamplingTest, ForcedWordDrivesTheStickInAnalogMode)
{
    route(0, 1, 1);
    // The word is 0xFFCF. In analog mode its directions also move the left stick: right gives X
    // 255 and up gives Y 0.
    apply_input_override_to_sio(uint16_t(0xFFFF & ~0x0020 & ~0x0010));  // right and up
    uint8_t sticks[4];
    sio_get_pad_sticks(0, sticks);
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFCF);
    EXPECT_EQ(sticks[0], 255);
    EXPECT_EQ(sticks[1], 0);
    g_players[0].pad_mode = 2;
    // In digital mode the word with right pressed leaves the stick centred.
    apply_input_override_to_sio(0xFFDF);
    sio_get_pad_sticks(0, sticks);
    EXPECT_EQ(sticks[0], 128);
}

TEST_F(PadSamplingTest, DebugPushesQueueEventsForKnownNamesOnly)
{
    EXPECT_EQ(psx_debug_push_host_key("Nope", 1), 0);
    EXPECT_EQ(psx_debug_push_host_key(nullptr, 1), 0);
    EXPECT_EQ(psx_debug_push_host_button("nope", 1), 0);
    // Empties the queue first, since attached devices and SDL's start-up can leave events that
    // would upset the exact list compared below.
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    ASSERT_EQ(psx_debug_push_host_key("Return", 1), 1);
    ASSERT_EQ(psx_debug_push_host_button("a", 0), 1);
    // One mouse push queues a motion, a button down and a button up, which is why three calls give
    // five events.
    ASSERT_EQ(psx_debug_push_host_mouse(10.f, 20.f, 0), 1);
    SDL_Event e;
    std::vector<uint32_t> types;
    while (SDL_PollEvent(&e)) {
        types.push_back(e.type);
        if (e.type == SDL_KEYDOWN) {
            EXPECT_EQ(e.key.keysym.scancode, SDL_SCANCODE_RETURN);
            EXPECT_EQ(e.key.keysym.sym, SDLK_RETURN);
        }
        if (e.type == SDL_MOUSEBUTTONUP) {
            EXPECT_EQ(e.button.x, 10);
            EXPECT_EQ(e.button.clicks, 1);
        }
    }
    const std::vector<uint32_t> want = {SDL_KEYDOWN, SDL_CONTROLLERBUTTONUP, SDL_MOUSEMOTION, SDL_MOUSEBUTTONDOWN,
                                        SDL_MOUSEBUTTONUP};
    EXPECT_EQ(types, want);
}

}  // namespace
