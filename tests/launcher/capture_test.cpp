// The model's capture state: which capture is armed, where captured codes land, the map-all walk.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "launcher/launcher_model.h"

namespace {

// launcher_model_init is not run here. Apart from profile, the fields hold what make_unique's
// value-initialization gives them, so each test sets by hand the offers, counts and sources it
// depends on.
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
    // The arguments are button 6 and slot 1. The hotkey capture armed one line earlier is there to
    // be ended by this call.
    launcher_model_begin_capture_slot(m.get(), 6, 1);
    EXPECT_TRUE(m->capture_active && m->capture_fresh);
    EXPECT_EQ(m->capture_slot, 1);
    EXPECT_FALSE(m->hotkey_capture_active) << "arming a key capture ends the hotkey capture";
    EXPECT_EQ(launcher_model_capture_armed(m.get()), 1);

    // A key capture takes no pad code, and the key stays armed after storing.
    launcher_model_set_captured_pad(m.get(), 5);
    // Had the pad code been taken, it would have landed here: row config_player, which is 0,
    // column capture_button, which is 6.
    EXPECT_EQ(m->settings.pad_binds[0][6], 0);
    // Slot 1 is armed, yet the code is looked for in key_binds, under the armed button.
    launcher_model_set_captured_key(m.get(), 44);
    EXPECT_EQ(m->settings.key_binds[0][6], 44);
    EXPECT_TRUE(m->capture_active);

    // A pad capture ignores keys; out-of-range buttons arm nothing but turn an armed capture to pad.
    launcher_model_begin_pad_capture(m.get(), 24);
    EXPECT_TRUE(m->capture_is_pad);
    // Button 24 is refused but 6 stays armed, so a pad code that follows is stored for button 6.
    EXPECT_EQ(m->capture_button, 6);
    // The player is changed while button 6 is still armed. The setters read config_player when a
    // code arrives, not when the capture was armed, so 12 goes to row 3 and row 0 keeps its 44.
    m->config_player = 3;
    launcher_model_set_captured_key(m.get(), 45);
    EXPECT_EQ(m->settings.key_binds[3][6], 0);
    launcher_model_set_captured_pad(m.get(), 12);
    EXPECT_EQ(m->settings.pad_binds[3][6], 12);
    // The cancel comes first so that the next call finds nothing armed. In that state a refused
    // button must leave capture_is_pad clear, unlike the refused 24 above, which found an armed
    // capture to turn.
    launcher_model_cancel_capture(m.get());
    launcher_model_begin_pad_capture(m.get(), -1);
    EXPECT_FALSE(m->capture_active || m->capture_is_pad);

    launcher_model_begin_capture(m.get(), 2);
    // Button, camera and hotkey captures have separate flags, and arming one has to clear the
    // others, or a single press could be claimed by two of them.
    launcher_model_begin_camera_capture(m.get(), 11);
    EXPECT_FALSE(m->capture_active);
    EXPECT_TRUE(m->camera_capture_active);
    launcher_model_begin_hk_capture(m.get(), 18);
    EXPECT_FALSE(m->hotkey_capture_active) << "hotkeys run 0..17";
    // The camera flag is checked after this accepted index, so the test does not settle what the
    // refused 18 did to the camera capture.
    launcher_model_begin_hk_capture(m.get(), 17);
    EXPECT_FALSE(m->camera_capture_active);
    EXPECT_EQ(m->hotkey_capture_index, 17);
    // A hotkey capture has its own cancel call. The armed query covers both kinds: it gave 1 for
    // the key capture at the start and gives 0 now.
    launcher_model_cancel_hk_capture(m.get());
    EXPECT_EQ(launcher_model_capture_armed(m.get()), 0);
}

TEST(LauncherCapture, AssistActionsAndButtonLimits)
{
    auto m = model_for(nullptr);
    m->assist_count = 3;
    // Action 1 becomes the direct one. For the same button 3 it yields 1008 while action 0 yields
    // 4, so a binding code depends on the action as well as on the button.
    m->assist_direct_index = 1;
    EXPECT_EQ(launcher_model_assist_pad_button_capture_binding(m.get(), 1, 3), 1008);
    EXPECT_EQ(launcher_model_assist_pad_button_capture_binding(m.get(), 0, 3), 4);
    // Button 32 is out of range and gives 0 even for the direct action.
    EXPECT_EQ(launcher_model_assist_pad_button_capture_binding(m.get(), 1, 32), 0);

    launcher_model_begin_hk_capture(m.get(), 0);
    // With a count of 3 the actions run 0..2. Index 3 is refused, and index 2 in the next call is
    // the last one that arms.
    launcher_model_begin_assist_capture(m.get(), 3, 1);
    EXPECT_FALSE(m->capture_active) << "only actions below the count";
    launcher_model_begin_assist_capture(m.get(), 2, 1);
    EXPECT_TRUE(m->capture_active && m->capture_is_shortcut && m->capture_is_pad);
    EXPECT_FALSE(m->hotkey_capture_active);
    launcher_model_set_captured_pad(m.get(), 1003);
    // capture_is_shortcut sends the code to the shortcut table. The check on pad_binds[0][2] uses
    // the same index in the ordinary table, so a code stored in the wrong place would show.
    EXPECT_EQ(m->settings.shortcut_pad_binds[2], 1003);
    EXPECT_EQ(m->settings.pad_binds[0][2], 0);

    // Without a profile 12 buttons; a profile with pad modes counts the mode player 1 (for player 0)
    // or player 2 (for anyone else) has chosen.
    launcher_model_cancel_capture(m.get());
    launcher_model_begin_capture(m.get(), 12);
    EXPECT_FALSE(m->capture_active);
    m->profile = &kSystemProfileGenesis;
    // pad_kind[0] serves player 0 and pad_kind[1] everyone else. Giving them different modes makes
    // the two counts differ, 8 against 12, which the storing steps below rely on.
    m->settings.pad_kind[0] = 0;
    m->settings.pad_kind[1] = 1;
    EXPECT_EQ(launcher_model_active_button_count(m.get(), 0), 8);
    EXPECT_EQ(launcher_model_active_button_count(m.get(), 5), 12);
    m->config_player = 0;
    // Arming and storing apply different limits. Button 10 passes here because 10 < 12. On
    // storing, player 0's mode has 8 buttons and the key is dropped, while player 2 reads
    // pad_kind[1] with 12 buttons and the key is kept. The capture stays armed through both
    // attempts.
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
    // A stored key leaves its button armed, so the walk moves on only through
    // launcher_model_map_all_advance. The name is added before that call, because advancing
    // changes capture_button.
    for (int i = 0; i < 24; ++i) {
        // A walk that ended early must stop the test here, before capture_button is used as an
        // index into button_names.
        ASSERT_TRUE(m->capture_active) << i;
        order += m->profile->button_names[m->capture_button].name;
        order += ',';
        // The code is 100 plus the step, so a stored value later tells at which step its button
        // was asked for. Button 6 holding 108 means step 8 counted from 0, and button 13 holding
        // 123 means step 23, the last.
        launcher_model_set_captured_key(m.get(), 100 + i);
        launcher_model_map_all_advance(m.get());
    }
    EXPECT_TRUE(order.starts_with("Up,Down,Left,Right,L-Stick Up,L-Stick Down,L-Stick Left,L-Stick Right,Cross,"
                                  "Circle,Square,Triangle,"))
        << order;
    // The advance after the 24th step clears the flags and puts the step back to 0, so the next
    // walk starts from the first button again.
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
    // map_all_is_pad is still clear at the first step and is set by the first advance. Until then
    // capture_is_pad is what marks the step as a pad capture.
    EXPECT_FALSE(m->map_all_is_pad);
    launcher_model_map_all_advance(m.get());
    EXPECT_TRUE(m->capture_is_pad && m->map_all_is_pad);
    // No code was stored for button 0, yet the walk has gone on to button 1: advancing does not
    // depend on a capture having succeeded.
    EXPECT_EQ(m->capture_button, 1);
    // The ordinary cancel ends the whole walk, not just the step it is at.
    launcher_model_cancel_capture(m.get());
    EXPECT_FALSE(m->map_all_active || m->map_all_is_pad || m->capture_active);
}

}  // namespace

namespace {

TEST(LauncherInputSources, SourceCyclePadModesAndMouseSource)
{
    auto m = model_for(&kSystemProfilePsx);
    m->input_source_choice = m->multitap_offered = 1;
    // Starting from 2 shows the wrap: the source goes 2, 0, 1. The steps also rewrite pad_kind,
    // which becomes 2 on the keyboard and 1 after the step that follows it.
    m->settings.player_source[3] = 2;
    launcher_model_cycle_player_src(m.get(), 3);
    EXPECT_EQ(m->settings.player_source[3], 0);
    launcher_model_cycle_player_src(m.get(), 3);
    EXPECT_EQ(m->settings.player_source[3], 1);
    EXPECT_EQ(m->settings.pad_kind[3], 2) << "a keyboard player plays the digital pad";
    launcher_model_cycle_player_src(m.get(), 3);
    EXPECT_EQ(m->settings.pad_kind[3], 1);

    // Player 0 sets port 1; every other player sets port 2. A keyboard port takes only the d-pad.
    struct Case {
        // source1 is given to both ports. want1 and want2 are the resulting pad_kind[0] and
        // pad_kind[1].
        int player, kind, source1, want1, want2;
    };
    // Player 5 is not player 0, so kind 1 lands in port 2 and port 1 keeps 0. For a gamepad, kinds
    // are clamped to 1..2: 7 becomes 2 and -3 becomes 1. With source 1, the keyboard, kind 1 is
    // refused and the port keeps 0, while kind 2 is taken.
    const Case cases[] = {
        {5, 1, 2, 0, 1}, {0, 1, 2, 1, 0}, {0, 7, 2, 2, 0}, {0, 1, 1, 0, 0}, {0, 2, 1, 2, 0}, {0, -3, 2, 1, 0},
    };
    for (const Case& c : cases) {
        // Both ports go back to 0, which no accepted kind in the table produces, so a 0 afterwards
        // means the port was left alone.
        m->settings.pad_kind[0] = m->settings.pad_kind[1] = 0;
        m->settings.player_source[0] = m->settings.player_source[1] = c.source1;
        launcher_model_set_pad_mode(m.get(), c.player, c.kind);
        EXPECT_EQ(m->settings.pad_kind[0], c.want1) << c.player << " " << c.kind;
        EXPECT_EQ(m->settings.pad_kind[1], c.want2) << c.player << " " << c.kind;
    }
    m->multitap_offered = 0;
    launcher_model_set_pad_mode(m.get(), 0, 1);
    EXPECT_EQ(m->settings.pad_kind[0], 1) << "without the per-player choice nothing changes";

    // A profile with modes takes only its mode ids.
    auto g = model_for(&kSystemProfileGenesis);
    g->input_source_choice = g->multitap_offered = 1;
    // The next line indexes pad_modes with the count minus one, which an empty table would turn
    // into -1.
    ASSERT_GT(kSystemProfileGenesis.pad_mode_count, 0);
    const int id = kSystemProfileGenesis.pad_modes[kSystemProfileGenesis.pad_mode_count - 1].id;
    // Player 2 writes port 2's entry, as in the table above. The unknown 999 must then leave this
    // id in place instead of being clamped to a neighbour.
    launcher_model_set_pad_mode(g.get(), 2, id);
    EXPECT_EQ(g->settings.pad_kind[1], id);
    launcher_model_set_pad_mode(g.get(), 2, 999);
    EXPECT_EQ(g->settings.pad_kind[1], id);

    // The mouse makes player 1 a keyboard player, only when the game offers it.
    launcher_model_set_source(m.get(), 0, 2, 4, "Pad", "0300aa");
    // mouse_offered is still 0, so the request is dropped and player 0 remains on the gamepad.
    launcher_model_set_mouse_source(m.get(), 1);
    EXPECT_EQ(m->settings.player_source[0], 2);
    m->mouse_offered = 1;
    m->multitap_offered = 1;
    // Any switch from the pad has to drop its device index and GUID too. The argument counts as on
    // or off: 5 is stored as 1.
    launcher_model_set_mouse_source(m.get(), 5);
    EXPECT_EQ(m->settings.player_source[0], 1);
    EXPECT_EQ(m->settings.mouse_enabled, 1);
    EXPECT_EQ(m->pad_device_index[0], 0);
    EXPECT_STREQ(m->settings.pad_guid[0], "");
    EXPECT_EQ(m->settings.pad_kind[0], 2);
    EXPECT_STREQ(launcher_model_player_src_label(m.get(), 0), "Keyboard + Mouse");
    // Turning the mouse off does not bring the gamepad back. The player stays on the keyboard.
    launcher_model_set_mouse_source(m.get(), 0);
    EXPECT_STREQ(launcher_model_player_src_label(m.get(), 0), "Keyboard");
}

TEST(LauncherInputSources, SourceLabelsAndClampedSetters)
{
    auto m = model_for(&kSystemProfilePsx);
    struct Label {
        int source;
        const char* name;
        const char* guid;
        const char* want;
    };
    // For a gamepad, a specific name wins. The generic "Gamepad" or an empty name gives way to the
    // GUID, and with no GUID either, the generic name is shown.
    const Label labels[] = {
        {0, nullptr, nullptr, "None"},          {1, nullptr, nullptr, "Keyboard"},
        {2, "Arcade Stick", "03ab", "Arcade Stick"}, {2, "Gamepad", "03ab", "03ab"},
        {2, "", "03ab", "03ab"},                {2, "Gamepad", "", "Gamepad"},
    };
    for (const Label& l : labels) {
        launcher_model_set_source(m.get(), 2, l.source, 3, l.name, l.guid);
        // The stored name is emptied by hand, so this case tests the label for an empty name
        // whatever the setter made of "".
        if (l.name && !l.name[0])
            m->pad_names[2][0] = '\0';
        EXPECT_STREQ(launcher_model_player_src_label(m.get(), 2), l.want) << l.want;
    }
    // Written straight into the settings, because this is about the label coping with a stored
    // value outside 0..2.
    m->settings.player_source[6] = 9;
    EXPECT_STREQ(launcher_model_player_src_label(m.get(), 6), "Gamepad") << "an out-of-range source clamps to 2";
    m->mouse_offered = 1;
    m->settings.mouse_enabled = 1;
    m->settings.player_source[1] = 1;
    EXPECT_STREQ(launcher_model_player_src_label(m.get(), 1), "Keyboard") << "the mouse is player 1's only";

    // Both arguments are clamped: player 9 to row 7 and 140 to 100 percent.
    launcher_model_set_deadzone(m.get(), 9, 140);
    EXPECT_EQ(m->settings.deadzone_pct[7], 100);
    launcher_model_deadzone_delta(m.get(), 7, -30);
    EXPECT_EQ(m->settings.deadzone_pct[7], 70);
    launcher_model_deadzone_delta(m.get(), 7, -1000);
    EXPECT_EQ(m->settings.deadzone_pct[7], 0);
    launcher_model_deadzone_delta(m.get(), 7, 2147483647);
    EXPECT_EQ(m->settings.deadzone_pct[7], 100) << "no overflow";

    // The sensitivity is held within 0.01..0.5, so a request for 0 still leaves the mouse moving.
    launcher_model_set_mouse_sensitivity(m.get(), 3.0f);
    EXPECT_FLOAT_EQ(m->settings.mouse_sensitivity, 0.5f);
    launcher_model_set_mouse_sensitivity(m.get(), 0.0f);
    EXPECT_FLOAT_EQ(m->settings.mouse_sensitivity, 0.01f);
    launcher_model_toggle_mouse_invert_x(m.get());
    // Y is toggled twice and X once. Ending at 0 and 1 shows that a toggle flips its own axis and
    // leaves the other.
    launcher_model_toggle_mouse_invert_y(m.get());
    launcher_model_toggle_mouse_invert_y(m.get());
    EXPECT_EQ(m->settings.mouse_invert_x, 1);
    EXPECT_EQ(m->settings.mouse_invert_y, 0);
    // The code -7 is stored as -1. The checks come after the call for index 3 and so also show
    // that it left entries 1 and 2 as they were.
    launcher_model_set_mouse_bind(m.get(), 1, -7);
    launcher_model_set_mouse_bind(m.get(), 2, 5);
    launcher_model_set_mouse_bind(m.get(), 3, 9);
    EXPECT_EQ(m->settings.mouse_binds[1], -1);
    EXPECT_EQ(m->settings.mouse_binds[2], 5);

    launcher_model_set_gyro_sensitivity(m.get(), 9.0f);
    EXPECT_FLOAT_EQ(m->settings.gyro_sensitivity, 0.0f) << "gyro not offered";
    // Until this flag is set the setter ignores the request. After that it clamps to 0.25..4, so 9
    // becomes 4 and 0.1 becomes 0.25.
    m->gyro_offered = 1;
    launcher_model_set_gyro_sensitivity(m.get(), 9.0f);
    EXPECT_FLOAT_EQ(m->settings.gyro_sensitivity, 4.0f);
    launcher_model_set_gyro_sensitivity(m.get(), 0.1f);
    EXPECT_FLOAT_EQ(m->settings.gyro_sensitivity, 0.25f);
}

TEST(LauncherCapture, ResetsNamesAndRelayTexts)
{
    auto m = model_for(&kSystemProfileSnes);
    m->settings.key_binds[2][5] = 77;
    m->settings.pad_binds[2][23] = 9;
    m->defaults.key_binds[2][5] = 11;
    // A default for another player acts as a marker: if the reset copied more than row 2,
    // key_binds[3][5] would turn from 0 into 12.
    m->defaults.key_binds[3][5] = 12;
    launcher_model_reset_player_bindings(m.get(), 2);
    EXPECT_EQ(m->settings.key_binds[2][5], 77) << "no reset without defaults and the host's offer";
    m->binding_reset_offered = m->has_defaults = 1;
    launcher_model_reset_player_bindings(m.get(), 2);
    EXPECT_EQ(m->settings.key_binds[2][5], 11);
    // No default was set for this pad button, so the reset writes the 0 from the defaults over the
    // 9. Column 23 shows that the copy reaches past the twelve ordinary buttons.
    EXPECT_EQ(m->settings.pad_binds[2][23], 0);
    EXPECT_EQ(m->settings.key_binds[3][5], 0) << "only the player's rows";

    // Entries 0 and 7 are used, and assist_count was never set on this model, so the reset is not
    // limited by the count. The two flags that allow a player's reset are still on from above.
    m->assist_key_defaults[7] = 58;
    m->assist_pad_defaults[0] = 1008;
    m->settings.shortcut_key_binds[7] = 3;
    m->settings.shortcut_pad_binds[0] = 4;
    launcher_model_reset_assist_bindings(m.get());
    EXPECT_EQ(m->settings.shortcut_key_binds[7], 58);
    EXPECT_EQ(m->settings.shortcut_pad_binds[0], 1008);

    EXPECT_STREQ(launcher_button_name(0), "Up");
    EXPECT_STREQ(launcher_button_name(11), "Select");
    // This name table ends at 11, while the PlayStation profile walked above has 24 names of its
    // own. Indexes outside the table give "?" and not null.
    EXPECT_STREQ(launcher_button_name(12), "?");
    EXPECT_STREQ(launcher_button_name(-1), "?");
    EXPECT_STREQ(launcher_hotkey_name(17), "Fast-forward toggle");
    EXPECT_STREQ(launcher_hotkey_name(3), "Pause (dimmed)");
    // The hotkey names end at 17, the same limit that arming a hotkey capture has.
    EXPECT_STREQ(launcher_hotkey_name(18), "?");

    // Null is the answer for no error and also for an unknown code, so a caller must test the
    // result before using it as a string.
    EXPECT_EQ(launcher_model_relay_error_text(nullptr, 1), nullptr);
    EXPECT_EQ(launcher_model_relay_error_text("", 1), nullptr);
    EXPECT_EQ(launcher_model_relay_error_text("relay_unknown", 1), nullptr);
    EXPECT_STREQ(launcher_model_relay_error_text("host_relay_spectators", 0),
                 "A match carried by the host can't include spectators. Remove them and press Play again.");
    // The second argument chooses between two texts for the same code: 1 speaks of the missing
    // connection, 0 of port forwarding. Building a std::string from the result requires a known
    // code, since null would be undefined behaviour.
    const std::string ice = launcher_model_relay_error_text("relay_unavailable", 1);
    const std::string port = launcher_model_relay_error_text("relay_unavailable", 0);
    EXPECT_NE(ice.find("no connection to you yet"), std::string::npos);
    EXPECT_NE(port.find("Check port forwarding/UPnP"), std::string::npos);
    EXPECT_NE(std::string(launcher_model_relay_error_text("ice_not_connected", 0)).find("Spectators can't join"),
              std::string::npos);
    EXPECT_NE(launcher_model_relay_error_text("host_relay_unproven", 1), nullptr);
}

}  // namespace
