// The capture routing over real binding stores in a temporary tree and SDL's virtual pads: which
// events complete, clear or end a capture, and what reaches the settings record or the stores.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstring>
#include <memory>
#include <string>

#include "../input/virtual_pads.h"
#include "launcher/launcher_binds.h"
#include "launcher/launcher_ui.h"
#include "launcher_test_util.h"

namespace {

using input_test::VirtualPad;
using launcher_test::TempTree;

SDL_Event key(SDL_Keycode sym, Uint16 mod = 0, bool repeat = false)
{
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.sym = sym;
    e.key.keysym.scancode = SDL_GetScancodeFromKey(sym);
    e.key.keysym.mod = mod;
    e.key.repeat = repeat ? 1 : 0;
    return e;
}
SDL_Event pad_button(SDL_JoystickID which, int button, bool down = true)
{
    SDL_Event e{};
    e.type = down ? SDL_CONTROLLERBUTTONDOWN : SDL_CONTROLLERBUTTONUP;
    e.cbutton.which = which;
    e.cbutton.button = Uint8(button);
    return e;
}
SDL_Event pad_axis(SDL_JoystickID which, int axis, int value)
{
    SDL_Event e{};
    e.type = SDL_CONTROLLERAXISMOTION;
    e.caxis.which = which;
    e.caxis.axis = Uint8(axis);
    e.caxis.value = Sint16(value);
    return e;
}
SDL_Event click(int button)
{
    SDL_Event e{};
    e.type = SDL_MOUSEBUTTONDOWN;
    e.button.button = Uint8(button);
    return e;
}

// Player 1 on one virtual gamepad (SDL instance 0 in a fresh process, launcher id 1) over the
// binding stores of a temporary working folder.
class CaptureRouting : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(input_test::sdl_up()) << SDL_GetError();
        ASSERT_TRUE(pad_.attach(0x054c, 0x0268, "Routing Pad"));
        count_ = launcher_input_poll(pads_, 8, 0);
        ASSERT_EQ(count_, 1);
        m_ = std::make_unique<LauncherModel>();
    }
    void TearDown() override
    {
        launcher_input_shutdown();
        pad_.detach();
        SDL_Quit();
    }
    void use(const LauncherSystemProfile* profile, bool on_pad)
    {
        m_->profile = profile;
        launcher_binds_load(m_.get(), nullptr, nullptr);
        if (on_pad)
            launcher_model_set_source(m_.get(), 0, 2, int(pads_[0].id), pads_[0].name, pads_[0].guid);
    }
    void route(const SDL_Event& e) { launcher_capture_route_event(m_.get(), &e, pads_, count_); }
    std::string pad_label(int row) const { return m_->pad_bind_labels[0][row]; }
    // Binds a pad row to the touchpad first, so that storing a default shows as a change.
    void mark(int row) { launcher_binds_set_pad_button(m_.get(), 1, row, 1, SDL_CONTROLLER_BUTTON_TOUCHPAD, 0); }
    std::string key_label(int row) const { return m_->key_labels[0][row]; }
    SDL_JoystickID which() const { return pad_.instance; }

    TempTree tree_;
    VirtualPad pad_;
    LauncherPadEntry pads_[8]{};
    int count_ = 0;
    std::unique_ptr<LauncherModel> m_;
};

enum PsxRow { kUp = 0, kCross = 6, kL1 = 8, kStickUp = 16 };

TEST_F(CaptureRouting, PlayStationPadInputsReachOnlyTheButtonsTheyMayBind)
{
    use(&kSystemProfilePsx, true);
    struct Case {
        const char* what;
        int row;
        SDL_Event event;
        bool binds;
    };
    const Case cases[] = {
        {"d-pad during Cross", kCross, pad_button(which(), SDL_CONTROLLER_BUTTON_DPAD_DOWN), false},
        {"face button during Cross", kCross, pad_button(which(), SDL_CONTROLLER_BUTTON_X), true},
        {"d-pad down during Up", kUp, pad_button(which(), SDL_CONTROLLER_BUTTON_DPAD_DOWN), false},
        {"face button during Up", kUp, pad_button(which(), SDL_CONTROLLER_BUTTON_A), false},
        {"d-pad up during Up", kUp, pad_button(which(), SDL_CONTROLLER_BUTTON_DPAD_UP), true},
        {"stick to Cross", kCross, pad_axis(which(), SDL_CONTROLLER_AXIS_LEFTY, 30000), false},
        {"weak trigger to Cross", kCross, pad_axis(which(), SDL_CONTROLLER_AXIS_TRIGGERLEFT, 19999), false},
        {"trigger to Cross", kCross, pad_axis(which(), SDL_CONTROLLER_AXIS_TRIGGERLEFT, 20000), true},
        {"stick to stick up", kStickUp, pad_axis(which(), SDL_CONTROLLER_AXIS_LEFTY, -20000), true},
        {"another pad", kL1, pad_button(which() + 5, SDL_CONTROLLER_BUTTON_A), false},
        {"key during a pad capture", kL1, key(SDLK_q), false},
        {"pad button release", kL1, pad_button(which(), SDL_CONTROLLER_BUTTON_A, false), false},
    };
    for (const Case& c : cases) {
        mark(c.row);
        launcher_model_begin_pad_capture(m_.get(), c.row);
        const std::string before = pad_label(c.row) + "|" + key_label(c.row);
        route(c.event);
        EXPECT_EQ(!m_->capture_active, c.binds) << c.what;
        EXPECT_EQ(pad_label(c.row) + "|" + key_label(c.row) != before, c.binds) << c.what << ": " << pad_label(c.row);
        launcher_model_cancel_capture(m_.get());
    }
    // Without a chosen pad the strict profile takes no pad input at all.
    launcher_model_set_source(m_.get(), 0, 1, 0, nullptr, nullptr);
    launcher_model_begin_pad_capture(m_.get(), kL1);
    route(pad_button(which(), SDL_CONTROLLER_BUTTON_A));
    EXPECT_TRUE(m_->capture_active);
}

TEST_F(CaptureRouting, MapAllWaitsForRestAndEscapeEndsIt)
{
    use(&kSystemProfilePsx, true);
    // Walk to the left stick's Left step (the seventh), then push the stick left and hold it.
    launcher_model_begin_map_all(m_.get());
    for (int i = 0; i < 6; ++i)
        launcher_model_map_all_advance(m_.get());
    ASSERT_EQ(m_->capture_button, 18);
    m_->map_all_is_pad = 0;
    pad_.axis(SDL_CONTROLLER_AXIS_LEFTX, -30000);
    route(pad_axis(which(), SDL_CONTROLLER_AXIS_LEFTX, -30000));
    ASSERT_EQ(m_->capture_button, 19) << "Left stored, on to Right";
    mark(19);
    const std::string right = pad_label(19);
    // The held stick keeps moving: nothing counts for Right until the pad has been at rest.
    route(pad_axis(which(), SDL_CONTROLLER_AXIS_LEFTX, -31000));
    route(pad_axis(which(), SDL_CONTROLLER_AXIS_LEFTX, 30000));
    launcher_capture_frame_checks(m_.get());
    EXPECT_EQ(m_->capture_button, 19);
    EXPECT_EQ(pad_label(19), right);
    pad_.axis(SDL_CONTROLLER_AXIS_LEFTX, 0);
    route(pad_axis(which(), SDL_CONTROLLER_AXIS_LEFTX, 0));
    EXPECT_FALSE(m_->map_all_is_pad);
    pad_.axis(SDL_CONTROLLER_AXIS_LEFTX, 30000);
    route(pad_axis(which(), SDL_CONTROLLER_AXIS_LEFTX, 30000));
    EXPECT_EQ(m_->capture_button, kCross);
    EXPECT_NE(pad_label(19), right);
    pad_.axis(SDL_CONTROLLER_AXIS_LEFTX, 0);

    // Escape ends the walk; the next input stores nothing.
    launcher_capture_frame_checks(m_.get());
    const std::string cross = pad_label(kCross);
    route(key(SDLK_ESCAPE));
    EXPECT_FALSE(m_->map_all_active || m_->capture_active || m_->map_all_is_pad);
    route(pad_button(which(), SDL_CONTROLLER_BUTTON_A));
    EXPECT_EQ(pad_label(kCross), cross);

    // A d-pad direction already held when its step comes is taken by the frame check.
    mark(kUp);
    const std::string up = pad_label(kUp);
    pad_.button(SDL_CONTROLLER_BUTTON_DPAD_UP, true);
    launcher_model_begin_pad_capture(m_.get(), kUp);
    launcher_capture_frame_checks(m_.get());
    pad_.button(SDL_CONTROLLER_BUTTON_DPAD_UP, false);
    EXPECT_FALSE(m_->capture_active);
    EXPECT_NE(pad_label(kUp), up);
}

TEST_F(CaptureRouting, SettingsRecordCodesAndClearing)
{
    // A host keeping bindings in the settings record, on a one-slot console.
    use(&kSystemProfileSnes, true);
    m_->binding_reset_offered = 1;
    struct Case {
        const char* what;
        bool pad;
        SDL_Event event;
        int code;  // -1: nothing stored, capture still armed
    };
    const Case cases[] = {
        {"key", false, key(SDLK_z), SDL_SCANCODE_Z},
        {"repeated backspace is a key", false, key(SDLK_BACKSPACE, 0, true), SDL_SCANCODE_BACKSPACE},
        {"backspace clears", false, key(SDLK_BACKSPACE), 0},
        {"click on a one-slot console", false, click(1), -1},
        {"pad button", true, pad_button(which(), SDL_CONTROLLER_BUTTON_B), SDL_CONTROLLER_BUTTON_B + 1},
        {"axis positive", true, pad_axis(which(), SDL_CONTROLLER_AXIS_RIGHTX, 25000), 100 + 2 * 2 + 1},
        {"axis negative", true, pad_axis(which(), SDL_CONTROLLER_AXIS_RIGHTX, -25000), 100 + 2 * 2},
        {"pad backspace clears", true, key(SDLK_BACKSPACE), 0},
    };
    for (const Case& c : cases) {
        m_->settings.key_binds[0][4] = m_->settings.pad_binds[0][4] = 77;
        if (c.pad)
            launcher_model_begin_pad_capture(m_.get(), 4);
        else
            launcher_model_begin_capture(m_.get(), 4);
        route(c.event);
        const int got = c.pad ? m_->settings.pad_binds[0][4] : m_->settings.key_binds[0][4];
        EXPECT_EQ(got, c.code < 0 ? 77 : c.code) << c.what;
        EXPECT_EQ(m_->capture_active != 0, c.code < 0) << c.what;
        launcher_model_cancel_capture(m_.get());
    }

    // Assist actions: a chord of held buttons, Select alone ignored, one button by the action's rule.
    m_->assist_count = 2;
    m_->assist_direct_index = 0;
    launcher_model_begin_assist_capture(m_.get(), 1, 1);
    route(pad_button(which(), SDL_CONTROLLER_BUTTON_BACK));
    EXPECT_TRUE(m_->capture_active);
    EXPECT_EQ(m_->settings.shortcut_pad_binds[1], 0);
    route(pad_button(which(), SDL_CONTROLLER_BUTTON_Y));
    EXPECT_EQ(m_->settings.shortcut_pad_binds[1], SDL_CONTROLLER_BUTTON_Y + 1);
    pad_.button(SDL_CONTROLLER_BUTTON_LEFTSHOULDER, true);
    launcher_model_begin_assist_capture(m_.get(), 1, 1);
    route(pad_button(which(), SDL_CONTROLLER_BUTTON_BACK));
    pad_.button(SDL_CONTROLLER_BUTTON_LEFTSHOULDER, false);
    EXPECT_EQ(m_->settings.shortcut_pad_binds[1],
              1000 + (1 << SDL_CONTROLLER_BUTTON_LEFTSHOULDER) + (1 << SDL_CONTROLLER_BUTTON_BACK));
    EXPECT_FALSE(m_->capture_active);
}

TEST_F(CaptureRouting, KeysMouseAndHotkeysIntoTheStores)
{
    use(&kSystemProfilePsx, false);
    // The PlayStation keyboard has two slots and takes mouse buttons, but not before the frame checks
    // after arming: until then a click may be the one that armed the capture.
    launcher_model_begin_capture_slot(m_.get(), kCross, 1);
    route(click(1));
    EXPECT_TRUE(m_->capture_active) << "the arming click binds nothing";
    EXPECT_STREQ(m_->alt_key_labels[0][kCross], "(unbound)");
    launcher_capture_frame_checks(m_.get());
    route(click(3));
    EXPECT_FALSE(m_->capture_active);
    EXPECT_NE(std::string(m_->alt_key_labels[0][kCross]).find("Mouse3"), std::string::npos)
        << m_->alt_key_labels[0][kCross];
    // A capture armed again is fresh again.
    launcher_model_begin_capture_slot(m_.get(), kCross, 0);
    route(click(2));
    EXPECT_TRUE(m_->capture_active);
    launcher_capture_frame_checks(m_.get());
    route(click(2));
    EXPECT_FALSE(m_->capture_active);
    EXPECT_EQ(key_label(kCross), "Mouse2");
    launcher_model_begin_capture(m_.get(), kCross);
    route(key(SDLK_k));
    EXPECT_FALSE(m_->capture_active);
    EXPECT_EQ(key_label(kCross), "K");
    launcher_model_begin_capture(m_.get(), kCross);
    route(key(SDLK_BACKSPACE));
    EXPECT_EQ(key_label(kCross), "(unbound)");

    // A hotkey capture waits past lone modifiers and stores the key with them.
    launcher_model_begin_hk_capture(m_.get(), 2);
    route(key(SDLK_LSHIFT, KMOD_LSHIFT));
    route(key(SDLK_LCTRL, KMOD_LSHIFT | KMOD_LCTRL));
    EXPECT_TRUE(m_->hotkey_capture_active);
    route(key(SDLK_p, KMOD_LSHIFT | KMOD_LCTRL));
    EXPECT_FALSE(m_->hotkey_capture_active);
    const std::string hk = m_->hotkey_labels[2];
    EXPECT_NE(hk.find("Shift"), std::string::npos) << hk;
    EXPECT_NE(hk.find("P"), std::string::npos) << hk;

    // One-slot consoles ignore clicks in a key capture.
    use(&kSystemProfileSnes, false);
    launcher_model_begin_capture(m_.get(), 4);
    route(click(1));
    EXPECT_TRUE(m_->capture_active);
}

}  // namespace
