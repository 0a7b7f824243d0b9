// The launcher's gamepad list over SDL's virtual pads: slots, closing, rest and held buttons.
#include <gtest/gtest.h>

#include <cstring>

#include "../input/virtual_pads.h"
#include "launcher/launcher_ui.h"

namespace {

using input_test::VirtualPad;

TEST(LauncherGamepads, ListsOpensAndClosesPadsUnderTheirLauncherIds)
{
    ASSERT_TRUE(input_test::sdl_up()) << SDL_GetError();
    LauncherPadEntry pads[9];
    EXPECT_EQ(launcher_input_poll(nullptr, 8, 0), 0);
    EXPECT_EQ(launcher_input_poll(pads, 0, 0), 0);

    VirtualPad one;
    ASSERT_TRUE(one.attach(0x054c, 0x09cc, "Virtual Pad"));
    ASSERT_EQ(launcher_input_poll(pads, 8, 0), 1);
    // SDL numbers the first pad 0; the launcher's id is one more, so 0 still means "no pad".
    EXPECT_EQ(pads[0].id, uint32_t(one.instance) + 1);
    EXPECT_STREQ(pads[0].name, "Virtual Pad");
    EXPECT_EQ(std::strlen(pads[0].guid), 32u);
    EXPECT_EQ(pads[0].has_gyro, 0);
    const uint32_t id = pads[0].id;

    // At rest up to 7999 on any axis, not at 8000; buttons show in the mask by SDL's numbering.
    EXPECT_EQ(launcher_input_gamepad_at_rest(id), 1);
    one.axis(SDL_CONTROLLER_AXIS_LEFTX, 7999);
    EXPECT_EQ(launcher_input_gamepad_at_rest(id), 1);
    one.axis(SDL_CONTROLLER_AXIS_LEFTX, 8000);
    EXPECT_EQ(launcher_input_gamepad_at_rest(id), 0);
    one.axis(SDL_CONTROLLER_AXIS_LEFTX, -8000);
    EXPECT_EQ(launcher_input_gamepad_at_rest(id), 0);
    one.axis(SDL_CONTROLLER_AXIS_LEFTX, 0);
    one.button(SDL_CONTROLLER_BUTTON_A, true);
    one.button(SDL_CONTROLLER_BUTTON_DPAD_UP, true);
    EXPECT_EQ(launcher_input_gamepad_at_rest(id), 0);
    EXPECT_EQ(launcher_input_gamepad_button_mask(id), (1u << SDL_CONTROLLER_BUTTON_A) | (1u << SDL_CONTROLLER_BUTTON_DPAD_UP));
    one.button(SDL_CONTROLLER_BUTTON_A, false);
    one.button(SDL_CONTROLLER_BUTTON_DPAD_UP, false);
    EXPECT_EQ(launcher_input_gamepad_button_mask(id), 0u);
    // Ids that are not open: at rest, nothing held (0 is never a pad).
    EXPECT_EQ(launcher_input_gamepad_at_rest(0), 1);
    EXPECT_EQ(launcher_input_gamepad_button_mask(0), 0u);
    EXPECT_EQ(launcher_input_gamepad_button_mask(id + 100), 0u);

    // Nine attached: a list of nine shows eight, all of them opened; the ninth has no slot.
    VirtualPad more[8];
    for (VirtualPad& p : more)
        ASSERT_TRUE(p.attach(0x045e, 0x028e, "Extra Pad"));
    EXPECT_EQ(launcher_input_poll(pads, 9, 0), 8);
    for (int i = 0; i < 8; ++i)
        EXPECT_NE(pads[i].id, 0u) << i;
    more[7].button(SDL_CONTROLLER_BUTTON_B, true);
    EXPECT_EQ(launcher_input_gamepad_button_mask(uint32_t(more[7].instance) + 1), 0u) << "never opened";
    EXPECT_EQ(launcher_input_poll(pads, 3, 0), 3);
    more[3].button(SDL_CONTROLLER_BUTTON_B, true);
    EXPECT_EQ(launcher_input_gamepad_button_mask(uint32_t(more[3].instance) + 1), 0u)
        << "a pad left off the list is closed";

    // A detached pad's slot is closed on the next poll.
    one.button(SDL_CONTROLLER_BUTTON_X, true);
    EXPECT_EQ(launcher_input_poll(pads, 8, 1), 8);
    EXPECT_NE(launcher_input_gamepad_button_mask(id), 0u);
    one.detach();
    EXPECT_EQ(launcher_input_poll(pads, 8, 1), 8);
    for (int i = 0; i < 8; ++i)
        EXPECT_NE(pads[i].id, id);
    EXPECT_EQ(launcher_input_gamepad_button_mask(id), 0u);

    launcher_input_shutdown();
    for (VirtualPad& p : more)
        p.detach();
    EXPECT_EQ(launcher_input_poll(pads, 8, 0), 0);
    SDL_Quit();
}

}  // namespace
