// The pads' motors on the host: rumble on a virtual gamepad (SDL's dummy video driver), a mod's
// rumble request, and JogCon commands on a recording force-feedback back end.
#include <SDL.h>
#include <gtest/gtest.h>

#include <vector>

#include "host/host_rumble.h"
#include "host/host_state.h"
#include "host/mod_present.h"
#include "input/player_input.h"
#include "psx/host_shell.h"

namespace {

// The low motor stands for the pad's large, variable one and the high motor for its small on/off
// one, as the expected values in the tests show.
struct RumbleCall {
    Uint16 low, high;
    Uint32 ms;
};
std::vector<RumbleCall> s_rumble_calls;  // every request the host made
std::vector<RumbleCall> s_device_calls;  // what reached the virtual device

// Pad state for ports 0 and 1 that the wrapped sio getters below hand to the host. A test sets
// these instead of running a game, and SetUp zeroes them.
uint8_t s_small[2], s_large[2], s_cmd[2], s_strength[2];
int s_pad_type[2];

struct FfbCall {
    char what;  // 'p' play, 's' stop
    int16_t force, spring;
    uint32_t ms;
};
std::vector<FfbCall> s_ffb;

// The fields are copied out of c, so a test can look at earlier plays after the host has moved on
// to another command.
void record_play(void*, const PsxJogconFfb* c, uint32_t ms) { s_ffb.push_back({'p', c->force, c->spring, ms}); }
void record_stop(void*) { s_ffb.push_back({'s', 0, 0, 0}); }

}  // namespace

extern "C" {
int __real_SDL_GameControllerRumble(SDL_GameController*, Uint16, Uint16, Uint32);
// With the linker's --wrap option, calls to SDL_GameControllerRumble land here and __real_ names
// SDL's own function. The request is recorded and then passed on, so the virtual device's callback
// still runs.
int __wrap_SDL_GameControllerRumble(SDL_GameController* pad, Uint16 low, Uint16 high, Uint32 ms)
{
    s_rumble_calls.push_back({low, high, ms});
    return __real_SDL_GameControllerRumble(pad, low, high, ms);
}
// The port must be 0 or 1, as it indexes the arrays directly. The return value is 1 even when both
// motors are off.
uint8_t __wrap_sio_get_pad_rumble(int port, uint8_t* small, uint8_t* large)
{
    *small = s_small[port];
    *large = s_large[port];
    return 1;
}
uint8_t __wrap_sio_get_pad_jogcon_motor(int port, uint8_t* cmd, uint8_t* strength)
{
    *cmd = s_cmd[port];
    *strength = s_strength[port];
    return 1;
}
int __wrap_sio_get_pad_analog(int port) { return s_pad_type[port]; }
// Puts the recorders in place of the real haptic calls. The device is handed through without being
// used, as record_play and record_stop ignore their first argument.
JogconFfbBackend* __wrap_psx_jogcon_haptic_backend(JogconFfbBackend* out, void* device)
{
    out->device = static_cast<JogconHaptic*>(device);
    out->play = record_play;
    out->stop = record_stop;
    return out;
}
}

namespace {

// SDL calls this when it drives the virtual pad. The callback gets no duration, so ms is stored as
// 0, and returning 0 reports success.
int device_rumble(void*, Uint16 low, Uint16 high)
{
    s_device_calls.push_back({low, high, 0});
    return 0;
}

// Each test gets a freshly started SDL with one virtual pad, bound to player 0. The other players
// have no gamepad.
class HostRumble : public ::testing::Test {
protected:
    SDL_Joystick* js = nullptr;
    SDL_GameController* pad = nullptr;
    int index = -1;

    void SetUp() override
    {
        // SDL picks its video driver inside SDL_Init, so the variable must be set before that
        // call.
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
        SDL_VirtualJoystickDesc d;
        SDL_zero(d);
        d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        d.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        d.naxes = SDL_CONTROLLER_AXIS_MAX;
        d.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
        d.vendor_id = 0x045E;
        d.product_id = 0x028E;
        d.name = "Rumble pad";
        d.Rumble = device_rumble;
        index = SDL_JoystickAttachVirtualEx(&d);
        ASSERT_GE(index, 0) << SDL_GetError();
        pad = SDL_GameControllerOpen(index);
        ASSERT_NE(pad, nullptr) << SDL_GetError();
        // The players are globals that outlive a test. Without this reset, flags such as
        // rumble_active, ffb_active or haptic_tried would carry over from the test before.
        for (PlayerInput& p : g_players)
            p = PlayerInput{};
        g_players[0].gamepad = pad;
        for (int port = 0; port < 2; ++port)
            s_small[port] = s_large[port] = s_cmd[port] = s_strength[port] = 0, s_pad_type[port] = 0;
        g_mod_rumble[0] = g_mod_rumble[1] = ModRumble{};
        g_jogcon_ffb = 0;
        g_jogcon_ffb_invert = 0;
        s_rumble_calls.clear();
        s_device_calls.clear();
        s_ffb.clear();
    }
    // Googletest runs this even when an ASSERT in SetUp failed, hence the checks on pad and index.
    // The order matters: the player lets go of the pad, the pad is closed, its device detached,
    // and SDL quits last.
    void TearDown() override
    {
        g_players[0].gamepad = nullptr;
        if (pad)
            SDL_GameControllerClose(pad);
        if (index >= 0)
            SDL_JoystickDetachVirtual(index);
        SDL_Quit();
    }
};

TEST_F(HostRumble, MotorsRenewEveryFrameAndStopWithOneZeroRumble)
{
    // The small motor is on or off, so 1 becomes 0xFFFF. The large motor's byte is scaled by 257,
    // which maps 0 to 0 and 255 to 65535; 0x80 gives 0x8080.
    s_small[0] = 1;
    s_large[0] = 0x80;
    for (int f = 0; f < 3; ++f)
        update_controller_rumble();
    ASSERT_EQ(s_rumble_calls.size(), 3u) << "renewed every frame";
    for (const RumbleCall& c : s_rumble_calls) {
        EXPECT_EQ(c.low, 0x80 * 257);
        EXPECT_EQ(c.high, 0xFFFF);
        // A request runs out by itself after 100 ms, so a motor that stays on depends on the
        // renewal.
        EXPECT_EQ(c.ms, 100u);
    }
    // Only a lower bound: SDL may extend an unchanged rumble without calling the device again, so
    // three requests need not give three device calls.
    ASSERT_GE(s_device_calls.size(), 1u);
    EXPECT_EQ(s_device_calls[0].low, 0x80 * 257);
    EXPECT_EQ(s_device_calls[0].high, 0xFFFF);

    s_small[0] = s_large[0] = 0;
    for (int f = 0; f < 3; ++f)
        update_controller_rumble();
    ASSERT_EQ(s_rumble_calls.size(), 4u) << "one zero rumble, then nothing while the motors stay off";
    EXPECT_EQ(s_rumble_calls[3].low, 0);
    EXPECT_EQ(s_rumble_calls[3].high, 0);
    EXPECT_EQ(s_rumble_calls[3].ms, 0u);
    EXPECT_EQ(s_device_calls.back().low, 0);
    EXPECT_EQ(s_device_calls.back().high, 0);
    // The flag is still 1 after the zero rumble, so it doesn't tell whether the motors are turning
    // now.
    EXPECT_EQ(g_players[0].rumble_active, 1);
}

// A port that has never rumbled gets no zero rumble either; that one is sent only after the motors
// were on.
TEST_F(HostRumble, ASilentPortSendsNothing)
{
    for (int f = 0; f < 3; ++f)
        update_controller_rumble();
    EXPECT_TRUE(s_rumble_calls.empty());
}

TEST_F(HostRumble, ModRequestStopsActingEightFramesAfterItWasMade)
{
    // Port 0, small motor on, large motor at 128. The request is made once and the loop then only
    // runs frames, so what changes from frame to frame is its age.
    ASSERT_EQ(psx_mod_set_host_rumble(0, 1, 128), 1);
    for (int f = 1; f <= 10; ++f) {
        // Cleared each frame, so the size below counts this frame's requests alone.
        s_rumble_calls.clear();
        update_controller_rumble();
        if (f <= 7) {
            ASSERT_EQ(s_rumble_calls.size(), 1u) << "frame " << f;
            EXPECT_EQ(s_rumble_calls[0].low, 128 * 257);
            EXPECT_EQ(s_rumble_calls[0].high, 0xFFFF) << "its on flag turns the silent small motor on";
        } else if (f == 8) {
            ASSERT_EQ(s_rumble_calls.size(), 1u);
            EXPECT_EQ(s_rumble_calls[0].low, 0) << "expired: one zero rumble";
        } else {
            EXPECT_TRUE(s_rumble_calls.empty());
        }
    }
    // A request only raises the large motor; a stronger game motor wins.
    s_large[0] = 200;
    // The on flag is 0 here and the game's small motor is off, so high stays 0, while low takes
    // the larger of 200 and 100.
    ASSERT_EQ(psx_mod_set_host_rumble(0, 0, 100), 1);
    s_rumble_calls.clear();
    update_controller_rumble();
    ASSERT_EQ(s_rumble_calls.size(), 1u);
    EXPECT_EQ(s_rumble_calls[0].low, 200 * 257);
    EXPECT_EQ(s_rumble_calls[0].high, 0);
}

TEST(JogconFfb, CommandTable)
{
    struct Case {
        int type, on, invert;
        uint8_t cmd, strength;
        bool some;
        int16_t force, spring;
    };
    // Strength is a fifteenth of full force, rounded towards zero: 8 * 32767 / 15 gives 17475 and
    // 1 gives 2184. Command 1 pushes one way, 2 the other, and 3 sets a spring. Invert flips the
    // force but not the spring. The row with 0x21 and 0xF1 gives the same as 1 and 1, so those
    // high bits are ignored.
    const Case cases[] = {
        {2, 1, 0, 1, 15, true, 32767, 0},  {2, 1, 0, 2, 15, true, -32767, 0}, {2, 1, 1, 2, 15, true, 32767, 0},
        {2, 1, 1, 1, 15, true, -32767, 0}, {2, 1, 0, 3, 15, true, 0, 32767},  {2, 1, 1, 7, 8, true, 0, 17475},
        {2, 1, 0, 1, 1, true, 2184, 0},    {2, 1, 0, 0x21, 0xF1, true, 2184, 0}, {2, 1, 0, 1, 0, false, 0, 0},
        {2, 1, 0, 0, 15, false, 0, 0},     {2, 0, 0, 1, 15, false, 0, 0},     {1, 1, 0, 1, 15, false, 0, 0},
    };
    for (const Case& c : cases) {
        // Starts at 1, 1 so that the rows returning false also show that the function writes zeros
        // rather than leaving the output alone.
        PsxJogconFfb out{1, 1};
        EXPECT_EQ(jogcon_ffb_command(c.type, c.on, c.invert, c.cmd, c.strength, &out), c.some)
            << int(c.cmd) << "/" << int(c.strength);
        EXPECT_EQ(out.force, c.force) << int(c.cmd) << "/" << int(c.strength);
        EXPECT_EQ(out.spring, c.spring) << int(c.cmd) << "/" << int(c.strength);
    }
}

TEST_F(HostRumble, JogconCommandsPlayOnTheBackendAndStrengthZeroStops)
{
    g_jogcon_ffb = 1;
    s_pad_type[0] = 2;
    g_players[0].haptic_tried = 1;  // no wheel to open: the recording back end stands in
    s_cmd[0] = 2;
    s_strength[0] = 15;
    update_controller_rumble();
    update_controller_rumble();
    ASSERT_EQ(s_ffb.size(), 2u) << "a command is played every frame";
    EXPECT_EQ(s_ffb[0].what, 'p');
    EXPECT_EQ(s_ffb[0].force, -32767);
    EXPECT_EQ(s_ffb[0].ms, 120u);
    EXPECT_EQ(g_players[0].ffb_active, 1u);

    // The invert setting is read on each update, so it turns the command that is already playing:
    // -32767 becomes 32767 with no stop between.
    g_jogcon_ffb_invert = 1;
    update_controller_rumble();
    EXPECT_EQ(s_ffb.back().force, 32767);

    s_strength[0] = 0;
    update_controller_rumble();
    update_controller_rumble();
    // Two plays, one inverted play and one stop make four. The second update at strength 0 adds
    // nothing, because ffb_active is already 0.
    ASSERT_EQ(s_ffb.size(), 4u) << "one stop, then nothing";
    EXPECT_EQ(s_ffb[3].what, 's');
    EXPECT_EQ(g_players[0].ffb_active, 0u);
    EXPECT_EQ(g_players[0].ffb_last.force, 0);

    // Leaving JogCon mode stops a playing effect too.
    s_strength[0] = 15;
    update_controller_rumble();
    // The command and strength stay set; the pad type alone makes the command void and brings the
    // stop.
    s_pad_type[0] = 1;
    update_controller_rumble();
    EXPECT_EQ(s_ffb.back().what, 's');
}

}  // namespace
