// Session set-up binds each port to the gamepad the launcher picked for it, among two pads of the
// same model (one GUID), so only the picked pad's instance can tell them apart.
#include <SDL.h>
#include <gtest/gtest.h>

#include "host/session.h"
#include "host/startup_config.h"
#include "input/player_input.h"
#include "../input/virtual_pads.h"

namespace {

using input_test::VirtualPad;

TEST(SessionPads, EachPortOpensTheGamepadTheLauncherPicked)
{
    ASSERT_TRUE(input_test::sdl_up()) << SDL_GetError();
    VirtualPad a, b;
    ASSERT_TRUE(a.attach(0x045e, 0x028e, "pad"));
    ASSERT_TRUE(b.attach(0x045e, 0x028e, "pad"));

    // Gamepad numbers are the launcher's, from 1; 0 leaves the port any free pad.
    struct Case {
        const char* what;
        int p1_gamepad, p2_gamepad;
        SDL_JoystickID p1, p2;
    };
    const Case cases[] = {
        {"no pick: pads in order", 0, 0, a.instance, b.instance},
        {"port 1 picked the second pad", b.instance + 1, 0, b.instance, a.instance},
        {"port 2's pick is kept from port 1", 0, a.instance + 1, b.instance, a.instance},
        {"both picked, crossed", b.instance + 1, a.instance + 1, b.instance, a.instance},
    };
    for (const Case& c : cases) {
        StartupState st;
        st.p1_device = st.p2_device = "gamepad";
        st.p1_gamepad = c.p1_gamepad;
        st.p2_gamepad = c.p2_gamepad;
        set_up_players(st);
        refresh_player_devices();
        EXPECT_EQ(g_players[0].instance_id, c.p1) << c.what;
        EXPECT_EQ(g_players[1].instance_id, c.p2) << c.what;
        close_player(g_players[0]);
        close_player(g_players[1]);
    }
    a.detach();
    b.detach();
    SDL_Quit();
}

}  // namespace
