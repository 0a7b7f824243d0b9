// The SNES gamepad order and pad sections of config.ini, the SNES pad store, and the two-player
// keyboard store of the consoles without one of their own, over real files in a temporary folder.
#include <gtest/gtest.h>

#include <SDL.h>

#include <memory>
#include <string>

#include "launcher/launcher_binds.h"
#include "launcher/pad_binds.h"
#include "launcher_test_util.h"

namespace {

using launcher_test::TempTree;
using Model = std::unique_ptr<LauncherModel>;

// Pad GUIDs as text. They form the section name [Controller.<guid>] in config.ini and are the key
// by which a pad's stored layout, deadzone and name are found.
constexpr const char* kGuidA = "030000005e040000e002000000007801";
constexpr const char* kGuidB = "03000000de280000ff11000001000000";
// Twelve tokens in file order, which differs from the launcher's row order: Back and Start sit at
// 4 and 5, and the A row's token is the "B" at 6.
constexpr const char* kDefaultControls =
    "DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, B, A, Y, X, Lb, Rb";

// Launcher row numbers. Rows 0 to 3 match the file positions, rows 4 to 9 lie at positions 6 to
// 11, and Start (10) and Select (11) lie at 5 and 4.
enum SnesRow { kUp = 0, kA = 4, kB = 5, kX = 6, kL = 8, kR = 9, kStart = 10, kSelect = 11 };

// Sets just the profile and player count by hand instead of running the model's init. A test that
// needs existing content writes config.ini before load(), which also tells the calls without a
// path argument, such as snes_profile_get, which file to use.
class SnesBinds : public ::testing::Test {
protected:
    void SetUp() override
    {
        cfg_ = (tree_.root() / "config.ini").string();
        m_->profile = &kSystemProfileSnes;
        m_->player_count = 2;
    }
    void load() { launcher_binds_load(m_.get(), cfg_.c_str(), nullptr); }
    std::string config() const { return TempTree::read(cfg_); }

    TempTree tree_;
    std::string cfg_;
    Model m_ = std::make_unique<LauncherModel>();
};

TEST(SnesGamepadLabel, NamesTheKnownTokensAndShowsOthersAsTheyAre)
{
    // Tokens match in any letter case and "rb" and "R1" share a label. An unknown token is shown
    // as written, cut to 31 characters so that it fits the 32-byte buffer with its terminator.
    struct Case {
        const char* token;
        const char* label;
    } cases[] = {{"", "(unbound)"},         {nullptr, "(unbound)"},   {"DpadUp", "D-Pad Up"},
                 {"dpaddown", "D-Pad Down"}, {"DPADLEFT", "D-Pad Left"}, {"DpadRight", "D-Pad Right"},
                 {"back", "Back"},           {"Guide", "Guide"},       {"START", "Start"},
                 {"rb", "R1"},               {"R1", "R1"},             {"lb", "L1"},
                 {"l2", "L2"},               {"R3", "R3"},             {"Paddle1", "Paddle1"},
                 {"AVeryLongTokenThatIsNotAnyNameAtAll", "AVeryLongTokenThatIsNotAnyNameA"}};
    for (const Case& c : cases) {
        char out[32];
        snes_gamepad_label(c.token, out);
        EXPECT_STREQ(out, c.label) << (c.token ? c.token : "null");
    }
}

TEST_F(SnesBinds, ControlsLinesFillTheOrderFromTheFront)
{
    // The line before any section and the one under [Other] must be ignored, while the section and
    // key match in any case. Carriage returns, tabs, spaces around commas and the trailing "#"
    // text must not end up in a token.
    tree_.write("config.ini",
                "Controls = X, X, X\n"
                "[gamepadmap]\r\n"
                "controls = A, B ,\tX, Y, Lb  # five only\r\n"
                "Controls = Start\n"
                "ControlsP2 = , Guide,,Rb\n"
                "[Other]\nControlsP2 = Start\n");
    load();
    char order[SNES_ORDER_COUNT][SNES_TOKEN_SIZE];
    // Players count from 0 here, but from 1 in the launcher_binds calls.
    snes_gamepad_read_config_order(0, order);
    // The first line fills positions 0 to 4. The second does not start over at 0, or "A" would be
    // gone, and the positions no line reaches keep their defaults.
    const char* p1[SNES_ORDER_COUNT] = {"A", "B", "X", "Y", "Lb", "Start", "B", "A", "Y", "X", "Lb", "Rb"};
    for (int i = 0; i < SNES_ORDER_COUNT; ++i)
        EXPECT_STREQ(order[i], p1[i]) << i;
    snes_gamepad_read_config_order(1, order);
    // An empty item between commas counts as a position and leaves it unbound; it does not fall
    // back to the default. The four items fill 0 to 3 and the defaults go on from "Back".
    const char* p2[SNES_ORDER_COUNT] = {"", "Guide", "", "Rb", "Back", "Start", "B", "A", "Y", "X", "Lb", "Rb"};
    for (int i = 0; i < SNES_ORDER_COUNT; ++i)
        EXPECT_STREQ(order[i], p2[i]) << i;

    // The labels come from the same order through the row mapping: Select is row 11, position 4,
    // whose "Lb" reads "L1".
    EXPECT_STREQ(m_->pad_bind_labels[0][kUp], "A");
    EXPECT_STREQ(m_->pad_bind_labels[0][kStart], "Start");
    EXPECT_STREQ(m_->pad_bind_labels[0][kSelect], "L1");
    EXPECT_STREQ(m_->pad_bind_labels[1][kUp], "(unbound)");
    EXPECT_STREQ(m_->pad_bind_labels[1][kR], "R1");
}

TEST_F(SnesBinds, PadInputsBecomeTokensAndOnlyPositiveTriggersCount)
{
    load();
    // Kind 1 is a button, kind 2 an axis and kind 0 clears the row. Button 15 has no token and a
    // stick axis is no trigger, so both are ignored; a trigger with sign 0 is accepted like a
    // positive one.
    struct Case {
        int row, kind, index, sign;
        const char* label;  // null: ignored, the row keeps its label
    } cases[] = {
        {kA, 1, SDL_CONTROLLER_BUTTON_X, 0, "X"},
        {kB, 1, SDL_CONTROLLER_BUTTON_DPAD_RIGHT, 0, "D-Pad Right"},
        {kX, 1, 15, 0, nullptr},
        {kR, 2, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, -1, nullptr},
        {kR, 2, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 1, "R2"},
        {kL, 2, SDL_CONTROLLER_AXIS_TRIGGERLEFT, 0, "L2"},
        {kL, 2, SDL_CONTROLLER_AXIS_LEFTX, 1, nullptr},
        {kStart, 0, 0, 0, "(unbound)"},
    };
    for (const Case& c : cases) {
        // The cases build on one another in one model, so the label to keep is the current one,
        // not the default.
        const std::string before = m_->pad_bind_labels[0][c.row];
        launcher_binds_set_pad_button(m_.get(), 1, c.row, c.kind, c.index, c.sign);
        EXPECT_EQ(m_->pad_bind_labels[0][c.row], std::string(c.label ? c.label : before.c_str()))
            << c.row << " " << c.kind << " " << c.index << " " << c.sign;
    }
    // The file holds the sum of the accepted cases. The cleared Start leaves an empty item at
    // position 5, A and B changed 6 and 7, and the triggers took the last two.
    EXPECT_EQ(config(),
              "[GamepadMap]\nControls = DpadUp, DpadDown, DpadLeft, DpadRight, Back, , X, DpadRight, Y, X, L2, R2\n");
    // Player 3 and row 12 are out of range and must leave the file as it was.
    launcher_binds_set_pad_button(m_.get(), 3, kA, 1, 0, 0);
    launcher_binds_set_pad_button(m_.get(), 1, 12, 1, 0, 0);
    EXPECT_EQ(config(),
              "[GamepadMap]\nControls = DpadUp, DpadDown, DpadLeft, DpadRight, Back, , X, DpadRight, Y, X, L2, R2\n");

    // Resetting player 1 brings the default keys and order back.
    launcher_binds_reset_player(m_.get(), 1);
    // The A row reads "B" because it maps to position 6 of the default order.
    EXPECT_STREQ(m_->pad_bind_labels[0][kA], "B");
    EXPECT_EQ(config(), std::string("[GamepadMap]\nControls = ") + kDefaultControls + "\n");
}

TEST_F(SnesBinds, PadSectionsCarryLayoutDeadzoneAndName)
{
    // The comment and the foreign section must survive the writes; new sections go after them,
    // each set off by a blank line.
    tree_.write("config.ini", "; mine\n[Video]\nscale = 3\n");
    load();
    // The player is an index from 0 here, whereas the launcher_binds calls below take 1 for the
    // same player.
    launcher_model_set_source(m_.get(), 0, 2, 4, "Pad A", kGuidA);
    // Out of range on purpose: saving limits it to 100, which is also the value player 2 receives
    // later.
    m_->settings.deadzone_pct[0] = 130;
    launcher_binds_set_pad_button(m_.get(), 1, kA, 1, SDL_CONTROLLER_BUTTON_A, 0);
    launcher_binds_save_snes_gamepad(m_.get(), 1);
    const std::string section = std::string("[Controller.") + kGuidA + "]\n";
    const std::string layout = "DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, A, A, Y, X, Lb, Rb";
    EXPECT_EQ(config(), "; mine\n[Video]\nscale = 3\n\n[GamepadMap]\nControls = " + layout + "\n\n" + section +
                            "Controls = " + layout + "\nDeadzone = 100\nName = Pad A\n");
    EXPECT_EQ(launcher_binds_snes_profile_exists(m_.get(), 1), 1);

    // Besides the name, a rename stores NameCustom = 1. The lookup below spells the key in lower
    // case, so keys match in any case.
    launcher_binds_rename_snes_gamepad(m_.get(), 1, "Left");
    EXPECT_STREQ(m_->pad_names[0], "Left");
    char value[64];
    ASSERT_EQ(snes_profile_get(kGuidA, "namecustom", value, sizeof value), 1);
    EXPECT_STREQ(value, "1");

    // Player 2 picks up the pad: its layout, deadzone and name come along.
    launcher_model_set_source(m_.get(), 1, 2, 5, "Gamepad", kGuidA);
    launcher_binds_apply_snes_pad_profile(m_.get(), 2);
    EXPECT_EQ(m_->settings.deadzone_pct[1], 100);
    EXPECT_STREQ(m_->pad_names[1], "Left");
    EXPECT_STREQ(m_->pad_bind_labels[1][kA], "A");
    // Applying a profile also writes the layout to player 2's line in [GamepadMap], not just to
    // the model.
    EXPECT_NE(config().find("ControlsP2 = " + layout + "\n"), std::string::npos);

    // Deleting blanks the values and keeps the section header, so the existence check cannot go by
    // the header alone.
    launcher_binds_delete_snes_gamepad(m_.get(), 1);
    EXPECT_NE(config().find(section + "Controls = \nDeadzone = \nName = \nNameCustom = 0\n"), std::string::npos);
    EXPECT_EQ(launcher_binds_snes_profile_exists(m_.get(), 1), 0);
    EXPECT_EQ(m_->settings.player_source[0], 2) << "the players' sources are not changed";

    // Without a deadzone the profile gives 10.
    launcher_binds_apply_snes_pad_profile(m_.get(), 2);
    EXPECT_EQ(m_->settings.deadzone_pct[1], 10);
    EXPECT_EQ(snes_profile_get("", "Name", value, sizeof value), 0);
}

TEST_F(SnesBinds, TwoPadsGoToTheTwoGamepadPlayersInOrder)
{
    // Just the second pad has a stored section, so one player shows the fallback to the device's
    // own name and the other the stored values.
    tree_.write("config.ini", std::string("[Controller.") + kGuidB + "]\nName = Stick\nDeadzone = 35\n");
    load();
    // Both players are set to a gamepad without naming one; that leaves them free to be given the
    // connected pads.
    launcher_model_set_source(m_.get(), 0, 2, 0, nullptr, nullptr);
    launcher_model_set_source(m_.get(), 1, 2, 0, nullptr, nullptr);
    LauncherPadEntry pads[2] = {};
    pads[0].id = 8;
    lm_copy_text(pads[0].name, sizeof pads[0].name, "Pad A");
    lm_copy_text(pads[0].guid, sizeof pads[0].guid, kGuidA);
    pads[1].id = 9;
    lm_copy_text(pads[1].name, sizeof pads[1].name, "Pad B");
    lm_copy_text(pads[1].guid, sizeof pads[1].guid, kGuidB);
    // Pads are handed out in list order: id 8 goes to player 1 and id 9 to player 2, whose stored
    // section supplies "Stick" and 35.
    launcher_binds_hydrate_snes_pad_names(m_.get(), pads, 2);
    EXPECT_STREQ(m_->settings.pad_guid[0], kGuidA);
    EXPECT_STREQ(m_->settings.pad_guid[1], kGuidB);
    EXPECT_STREQ(m_->pad_names[0], "Pad A");
    EXPECT_EQ(m_->pad_device_index[0], 8);
    EXPECT_STREQ(m_->pad_names[1], "Stick") << "the stored name wins";
    EXPECT_EQ(m_->settings.deadzone_pct[1], 35);
}

// ---- The SNES pad store ----

TEST(SnesPadStore, RowsTokensAndANewFile)
{
    // The same reordering as in config.ini: row 10 (Start) is entry 5 and row 11 (Select) is entry
    // 4. Rows outside 0 to 11 give -1.
    const int ui_to_store[12] = {0, 1, 2, 3, 6, 7, 8, 9, 10, 11, 5, 4};
    for (int row = 0; row < 12; ++row)
        EXPECT_EQ(rui_snes_pad_binds_index_from_ui(row), ui_to_store[row]) << row;
    EXPECT_EQ(rui_snes_pad_binds_index_from_ui(12), -1);
    EXPECT_EQ(rui_snes_pad_binds_index_from_ui(-1), -1);

    struct Case {
        const char* token;
        const char* name;
    } cases[] = {{"DpadUp", "dpup"},      {"dpadright", "dpright"}, {"A", "a"},
                 {"Guide", "guide"},      {"L1", "leftshoulder"},   {"rb", "rightshoulder"},
                 {"L2", "lefttrigger"},   {"r3", "rightstick"},     {"Paddle", nullptr},
                 {"", nullptr},           {nullptr, nullptr},       {"dpadupdpadupdpadupdpadup", nullptr}};
    for (const Case& c : cases) {
        const char* got = rui_snes_pad_binds_legacy_token(c.token);
        // EXPECT_STREQ takes two nulls as equal, so the unknown tokens need no branch of their
        // own.
        EXPECT_STREQ(got, c.name) << (c.token ? c.token : "null");
    }

    TempTree tree;
    const std::string path = (tree.root() / "snes_input.ini").string();
    // Creates the file with its defaults when there is none.
    rui_snes_pad_binds_init(path.c_str());
    const std::string text = TempTree::read(path);
    EXPECT_EQ(text.find("; SNES"), 0u);
    EXPECT_NE(text.find("[mapping]\nup          = dpup\n"), std::string::npos);
    EXPECT_NE(text.find("r           = rightshoulder\n"), std::string::npos);
    char label[32];
    // The store counts in its own order, so the row is translated first: the A row, 4, becomes
    // entry 6, which defaults to "b". No settings were saved for this pad, so it gets the
    // defaults, including a deadzone of 10.
    rui_snes_pad_binds_label(path.c_str(), kGuidA, rui_snes_pad_binds_index_from_ui(kA), label, sizeof label);
    EXPECT_STREQ(label, "b");
    EXPECT_EQ(rui_snes_pad_binds_deadzone(path.c_str(), kGuidA), 10);
}

// ---- The generic keyboard store ----

TEST(GenericKeybinds, ANewFileHoldsBothPlayersDefaults)
{
    TempTree tree;
    // With no path the store is keybinds.ini in the working directory.
    recompui_keybinds_init(nullptr);
    const std::string text = TempTree::read(tree.cwd() / "keybinds.ini");
    EXPECT_EQ(text.find("# Controller Keybinds\n"), 0u);
    EXPECT_NE(text.find("# Backspace, Escape, Backslash. Use \"None\" to leave a button unbound.\n"),
              std::string::npos);
    // The lines stand in button-index order, a = 0 to r3 = 15, which recompui_keybinds_get_button
    // uses.
    EXPECT_NE(text.find("# put BOTH players on the keyboard -- rebind one if you do.\n\n[player1]\n"
                        "a       = X\nb       = Z\nx       = S\ny       = A\nl       = C\nr       = V\n"
                        "start   = Return\nselect  = Right Shift\nup      = Up\ndown    = Down\n"
                        "left    = Left\nright   = Right\nl2      = Q\nr2      = E\nl3      = None\n"
                        "r3      = None\n\n[player2]\na       = X\n"),
              std::string::npos);
    // Sixteen characters are the 14 of the last line plus two newlines, so the file must end in a
    // blank line.
    EXPECT_EQ(text.substr(text.size() - 16), "r3      = None\n\n");

    // This is the path of a file, not a folder; the store is created beside it.
    const std::string folder = tree.write("game/data.bin", "");
    recompui_keybinds_init(folder.c_str());
    EXPECT_TRUE(std::filesystem::exists(tree.root() / "game" / "keybinds.ini"));
}

TEST(GenericKeybinds, ReadsOnlyLowerCasePlayerSectionsAndKnowsTheAliases)
{
    TempTree tree;
    // Keys may be indented and in any case, "rshift", "enter" and "esc" are aliases, and the
    // unknown key zz is passed over.
    tree.write("cwd/keybinds.ini",
               "; note\n[player1]\n  A = rshift \nB = enter\nX=\nY = Nope\nL = Left Shift\nzz = Q\n"
               "[Player2]\na = Space\n[player2]\nstart = esc\n");
    recompui_keybinds_init(nullptr);
    EXPECT_EQ(recompui_keybinds_get_button(1, 0), 229);
    EXPECT_EQ(recompui_keybinds_get_button(1, 1), 40);
    // An empty or unknown key name unbinds the button instead of restoring its default: X and Y
    // give 0, not S and A.
    EXPECT_EQ(recompui_keybinds_get_button(1, 2), 0);
    EXPECT_EQ(recompui_keybinds_get_button(1, 3), 0);
    EXPECT_EQ(recompui_keybinds_get_button(1, 4), SDL_SCANCODE_LSHIFT);
    EXPECT_EQ(recompui_keybinds_get_button(2, 0), SDL_SCANCODE_X) << "[Player2] is not a player's section";
    EXPECT_EQ(recompui_keybinds_get_button(2, 6), 41);
    EXPECT_EQ(recompui_keybinds_get_button(1, 16), 0);
    EXPECT_STREQ(recompui_keybinds_button_name(15), "r3");
    EXPECT_STREQ(recompui_keybinds_button_name(16), "?");

    uint8_t keys[SDL_NUM_SCANCODES] = {};
    // Three keys held down; the array is indexed by scancode, like SDL's keyboard state.
    keys[229] = keys[40] = keys[SDL_SCANCODE_UP] = 1;
    // a (Right Shift) and b (enter); select and start keep those keys by default; up.
    EXPECT_EQ(recompui_keybinds_read_player(keys, 1), (1u << 3) | (1u << 11) | (1u << 9) | (1u << 8) | (1u << 7));
    EXPECT_EQ(recompui_keybinds_read_player(nullptr, 1), 0);
}

TEST(GenericKeybinds, LauncherRowsMapOntoTheProfilesButtons)
{
    TempTree tree;
    for (const auto* profile : {&kSystemProfileSnes, &kSystemProfileGba}) {
        // Both profiles run over the same keybinds.ini, so the second pass starts from what the
        // first one left there.
        Model m = std::make_unique<LauncherModel>();
        m->profile = profile;
        launcher_binds_load(m.get(), nullptr, nullptr);
        launcher_binds_set_button(m.get(), 1, 6, SDL_SCANCODE_K);
        // The same row is a different button per profile: row 6 is x, index 2, on the SNES and l,
        // index 4, on the GBA.
        const int button = profile == &kSystemProfileGba ? 4 : 2;  // l, x
        EXPECT_EQ(recompui_keybinds_get_button(1, button), SDL_SCANCODE_K) << profile->system_id;
        EXPECT_STREQ(m->key_labels[0][6], "K");
        // Snapshot for the two calls that follow: player 3, and the first row past the profile's
        // last one (10 on the GBA, 12 on the SNES), must not alter the file.
        const std::string text = TempTree::read(tree.cwd() / "keybinds.ini");
        launcher_binds_set_button(m.get(), 3, 6, SDL_SCANCODE_J);
        launcher_binds_set_button(m.get(), 1, profile == &kSystemProfileGba ? 10 : 12, SDL_SCANCODE_J);
        EXPECT_EQ(TempTree::read(tree.cwd() / "keybinds.ini"), text);
        launcher_binds_reset_player(m.get(), 1);
        // After the reset the row shows the button's default key again, C for l and S for x.
        EXPECT_STREQ(m->key_labels[0][6], profile == &kSystemProfileGba ? "C" : "S");
    }
}

}  // namespace
