// The model's capture state: which capture is armed, where captured codes land, the map-all walk.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "launcher/launcher_model.h"

namespace {

std::unique_ptr<LauncherModel> model_for(const LauncherSystemProfile* profile)
{
    auto m = std::make_unique<LauncherModel>();
    m->profile = profile;
    return m;
}

TEST(LauncherCapture, CapturesEndEachOtherAndStoreOnlyWhatTheyWant)
{
    auto m = model_for(&kSystemProfilePsx);
    launcher_model_begin_hk_capture(m.get(), 3);
    launcher_model_begin_capture_slot(m.get(), 6, 1);
    EXPECT_TRUE(m->capture_active && m->capture_fresh);
    EXPECT_EQ(m->capture_slot, 1);
    EXPECT_FALSE(m->hotkey_capture_active) << "arming a key capture ends the hotkey capture";
    EXPECT_EQ(launcher_model_capture_armed(m.get()), 1);

    // A key capture takes no pad code, and the key stays armed after storing.
    launcher_model_set_captured_pad(m.get(), 5);
    EXPECT_EQ(m->settings.pad_binds[0][6], 0);
    launcher_model_set_captured_key(m.get(), 44);
    EXPECT_EQ(m->settings.key_binds[0][6], 44);
    EXPECT_TRUE(m->capture_active);

    // A pad capture ignores keys; out-of-range buttons arm nothing but turn an armed capture to pad.
    launcher_model_begin_pad_capture(m.get(), 24);
    EXPECT_TRUE(m->capture_is_pad);
    EXPECT_EQ(m->capture_button, 6);
    m->config_player = 3;
    launcher_model_set_captured_key(m.get(), 45);
    EXPECT_EQ(m->settings.key_binds[3][6], 0);
    launcher_model_set_captured_pad(m.get(), 12);
    EXPECT_EQ(m->settings.pad_binds[3][6], 12);
    launcher_model_cancel_capture(m.get());
    launcher_model_begin_pad_capture(m.get(), -1);
    EXPECT_FALSE(m->capture_active || m->capture_is_pad);

    launcher_model_begin_capture(m.get(), 2);
    launcher_model_begin_camera_capture(m.get(), 11);
    EXPECT_FALSE(m->capture_active);
    EXPECT_TRUE(m->camera_capture_active);
    launcher_model_begin_hk_capture(m.get(), 18);
    EXPECT_FALSE(m->hotkey_capture_active) << "hotkeys run 0..17";
    launcher_model_begin_hk_capture(m.get(), 17);
    EXPECT_FALSE(m->camera_capture_active);
    EXPECT_EQ(m->hotkey_capture_index, 17);
    launcher_model_cancel_hk_capture(m.get());
    EXPECT_EQ(launcher_model_capture_armed(m.get()), 0);
}

TEST(LauncherCapture, AssistActionsAndButtonLimits)
{
    auto m = model_for(nullptr);
    m->assist_count = 3;
    m->assist_direct_index = 1;
    EXPECT_EQ(launcher_model_assist_pad_button_capture_binding(m.get(), 1, 3), 1008);
    EXPECT_EQ(launcher_model_assist_pad_button_capture_binding(m.get(), 0, 3), 4);
    EXPECT_EQ(launcher_model_assist_pad_button_capture_binding(m.get(), 1, 32), 0);

    launcher_model_begin_hk_capture(m.get(), 0);
    launcher_model_begin_assist_capture(m.get(), 3, 1);
    EXPECT_FALSE(m->capture_active) << "only actions below the count";
    launcher_model_begin_assist_capture(m.get(), 2, 1);
    EXPECT_TRUE(m->capture_active && m->capture_is_shortcut && m->capture_is_pad);
    EXPECT_FALSE(m->hotkey_capture_active);
    launcher_model_set_captured_pad(m.get(), 1003);
    EXPECT_EQ(m->settings.shortcut_pad_binds[2], 1003);
    EXPECT_EQ(m->settings.pad_binds[0][2], 0);

    // Without a profile 12 buttons; a profile with pad modes counts the mode player 1 (for player 0)
    // or player 2 (for anyone else) has chosen.
    launcher_model_cancel_capture(m.get());
    launcher_model_begin_capture(m.get(), 12);
    EXPECT_FALSE(m->capture_active);
    m->profile = &kSystemProfileGenesis;
    m->settings.pad_kind[0] = 0;
    m->settings.pad_kind[1] = 1;
    EXPECT_EQ(launcher_model_active_button_count(m.get(), 0), 8);
    EXPECT_EQ(launcher_model_active_button_count(m.get(), 5), 12);
    m->config_player = 0;
    launcher_model_begin_capture(m.get(), 10);
    ASSERT_TRUE(m->capture_active) << "armed below the profile's 12";
    launcher_model_set_captured_key(m.get(), 30);
    EXPECT_EQ(m->settings.key_binds[0][10], 0) << "player 1's 3-button pad has no button 10";
    m->config_player = 2;
    launcher_model_set_captured_key(m.get(), 30);
    EXPECT_EQ(m->settings.key_binds[2][10], 30);
}

TEST(LauncherCapture, MapAllWalksThePlayStationOrderOnce)
{
    auto m = model_for(&kSystemProfileSnes);
    launcher_model_begin_map_all(m.get());
    EXPECT_FALSE(m->map_all_active || m->capture_active) << "PlayStation profile only";

    m->profile = &kSystemProfilePsx;
    launcher_model_begin_map_all(m.get());
    ASSERT_TRUE(m->map_all_active && m->capture_active);
    EXPECT_FALSE(m->capture_is_pad) << "a keyboard player maps keys";
    std::string order;
    for (int i = 0; i < 24; ++i) {
        ASSERT_TRUE(m->capture_active) << i;
        order += m->profile->button_names[m->capture_button].name;
        order += ',';
        launcher_model_set_captured_key(m.get(), 100 + i);
        launcher_model_map_all_advance(m.get());
    }
    EXPECT_TRUE(order.starts_with("Up,Down,Left,Right,L-Stick Up,L-Stick Down,L-Stick Left,L-Stick Right,Cross,"
                                  "Circle,Square,Triangle,"))
        << order;
    EXPECT_FALSE(m->map_all_active || m->capture_active || m->capture_is_pad || m->map_all_is_pad);
    EXPECT_EQ(m->map_all_step, 0);
    EXPECT_EQ(m->settings.key_binds[0][0], 100);
    EXPECT_EQ(m->settings.key_binds[0][6], 108) << "Cross is the ninth step";
    EXPECT_EQ(m->settings.key_binds[0][13], 123) << "R3 is the last";

    // A gamepad player is walked in pad captures, each step waiting for the pad to rest.
    m->settings.player_source[0] = 2;
    std::strcpy(m->settings.pad_guid[0], "0300aaaa");
    launcher_model_begin_map_all(m.get());
    EXPECT_TRUE(m->capture_is_pad);
    EXPECT_FALSE(m->map_all_is_pad);
    launcher_model_map_all_advance(m.get());
    EXPECT_TRUE(m->capture_is_pad && m->map_all_is_pad);
    EXPECT_EQ(m->capture_button, 1);
    launcher_model_cancel_capture(m.get());
    EXPECT_FALSE(m->map_all_active || m->map_all_is_pad || m->capture_active);
}

}  // namespace
