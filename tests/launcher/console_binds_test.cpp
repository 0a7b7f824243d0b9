// The binding files of the N64, NES, Genesis and Game Boy profiles, over real files in a
// temporary folder: their read rules, their writers (which keep every line they do not own) and
// the launcher's branches over them.
#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>

#include "launcher/launcher_binds.h"
#include "launcher/pad_binds.h"
#include "launcher_test_util.h"

namespace {

using launcher_test::TempTree;
using Model = std::unique_ptr<LauncherModel>;

// The id of the gamepad in these tests. The pad file is keyed by it, so two players given this id
// share one entry.
constexpr const char* kGuid = "030000005e040000e002000000007801";

// Sets just the fields the binding code is tested with and skips launcher_model_init. The player
// count is 4 for every system, also where the binding file has room for fewer, so refusals further
// down come from the binding code and not from this count.
Model model_for(const LauncherSystemProfile* profile)
{
    Model m = std::make_unique<LauncherModel>();
    m->profile = profile;
    m->player_count = 4;
    return m;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// ---- N64 ----

enum N64Input { kA = 0, kB = 1, kZ = 2, kStart = 3, kCLeft = 12 };

// Kinds as the cases below show them: 0 none, 1 key, 2 button, 3 axis+, 4 axis-, 5 raw joystick
// button, 6 raw axis+, 7 raw axis-. An empty binding reads as {0, -1}.
struct N64Binding {
    int kind, value;
    bool operator==(const N64Binding&) const = default;
};

// Device 0 is the keyboard and 1 the pad. The result starts as {0, 0}, which differs from the
// empty {0, -1}, so a getter that wrote nothing would not pass for an unbound input.
N64Binding n64(const std::string& path, int device, int input, int slot)
{
    N64Binding b{};
    rui_n64_binds_get(path.c_str(), device, input, slot, &b.kind, &b.value);
    return b;
}

// A line that does not parse leaves the default standing, so the ignored lines for A all expect
// {1, 27}, its default key. Defaults hold for an input as a whole: once the file names slot 0 of
// Z, the default in slot 1 is gone as well.
TEST(N64InputCfg, LinesThatReadAndLinesThatAreIgnored)
{
    struct Case {
        const char* what;
        const char* file;
        int device, input, slot;
        N64Binding want;
    } cases[] = {
        {"no line for Z keeps both defaults", "", 1, kZ, 1, {3, 5}},
        {"slot 0 alone drops the default slot 1", "pad.Z.0=axis+:4\n", 1, kZ, 1, {0, -1}},
        {"slot 0 alone keeps what it says", "pad.Z.0=button:7\n", 1, kZ, 0, {2, 7}},
        {"spaces around the equals sign", "kb.A.0 = key:5\n", 0, kA, 0, {1, 27}},
        {"none unbinds", "kb.A.0=none\n", 0, kA, 0, {0, -1}},
        {"a raw joystick axis", "kb.B.1=joyaxis-:3\n", 0, kB, 1, {7, 3}},
        {"CRLF lines", "kb.B.0=key:6\r\n", 0, kB, 0, {1, 6}},
        {"input names are exact", "kb.a.0=key:5\n", 0, kA, 0, {1, 27}},
        {"slots are 0 and 1", "kb.A.2=key:5\n", 0, kA, 0, {1, 27}},
        {"unknown device", "mouse.A.0=key:5\n", 0, kA, 0, {1, 27}},
        {"one dot only", "kb.A=key:5\n", 0, kA, 0, {1, 27}},
        {"a number that is not one", "kb.A.0=key:5x\n", 0, kA, 0, {1, 27}},
        {"unknown kind", "kb.A.0=keys:5\n", 0, kA, 0, {1, 27}},
        {"comment", "#kb.A.0=key:5\n", 0, kA, 0, {1, 27}},
    };
    for (const Case& c : cases) {
        TempTree tree;
        const std::string path = tree.write("input.cfg", c.file);
        // Reads this case's file before the getter is asked, so no case sees bindings from the one
        // before.
        rui_n64_binds_init(path.c_str());
        EXPECT_EQ(n64(path, c.device, c.input, c.slot), c.want) << c.what;
        EXPECT_EQ(TempTree::read(path), c.file) << "reading writes nothing: " << c.what;
    }
}

TEST(N64InputCfg, TheWholeFileIsWrittenAndReadsBackTheSame)
{
    TempTree tree;
    const std::string path = (tree.root() / "input.cfg").string();
    // A comment and a foreign line to start from. Unlike the writers for the other systems, this
    // one replaces the whole file, so neither may survive the first set.
    tree.write("input.cfg", "# mine\nother = line\n");
    rui_n64_binds_init(path.c_str());
    // Clearing is stored as an explicit none line. Leaving the line out would bring the default
    // key back at the next load, because an input the file does not name takes its defaults.
    rui_n64_binds_set(path.c_str(), 0, kA, 0, 0, 0);
    rui_n64_binds_set(path.c_str(), 1, kCLeft, 1, 6, 9);
    // Device 2 is neither keyboard nor pad, so this call must add nothing to the file.
    rui_n64_binds_set(path.c_str(), 2, kA, 0, 1, 5);
    const std::string text = TempTree::read(path);
    EXPECT_EQ(text.find("# Input bindings of the N64 runner"), 0u);
    EXPECT_TRUE(
        contains(text,
                 "\n#   field: key:<scancode> | button:<n> | axis+:<n> | axis-:<n> | none\nkb.A.0=none\nkb.A.1=none\n"
                 "kb.B.0=key:29\n"));
    EXPECT_TRUE(contains(text, "kb.Z.1=key:44\n"));
    EXPECT_TRUE(contains(text, "pad.Z.0=axis+:4\npad.Z.1=axis+:5\n"));
    EXPECT_TRUE(contains(text, "pad.C_LEFT.0=axis-:2\npad.C_LEFT.1=joyaxis+:9\n"));
    EXPECT_FALSE(contains(text, "other = line")) << "input.cfg is the store's alone";
    // Four comment lines, then one line per slot: 2 devices x 18 inputs x 2 slots = 72. Every slot
    // is written, bound or not.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4 + 72);

    // Loads again from disk, so the checks that follow test what was written and not what was
    // still in memory.
    rui_n64_binds_init(path.c_str());
    EXPECT_EQ(n64(path, 0, kA, 0), (N64Binding{0, -1})) << "a cleared key stays cleared";
    EXPECT_EQ(n64(path, 1, kCLeft, 1), (N64Binding{6, 9}));
    rui_n64_binds_reset_device(path.c_str(), 0);
    EXPECT_EQ(n64(path, 0, kA, 0), (N64Binding{1, 27}));
    EXPECT_EQ(n64(path, 1, kCLeft, 1), (N64Binding{6, 9})) << "the other device is kept";
}

TEST(N64InputCfg, LabelsOfEveryKind)
{
    // Known values get names; others fall back by kind. Keys without a name, such as 0 and 600,
    // show their number, while a button or axis past the named ones gets a bare "Button" or
    // "Axis+". The raw joystick kinds 5 to 7 show the number, and an empty binding shows a dash,
    // written here as its UTF-8 bytes.
    struct Case {
        int kind, value;
        const char* label;
    } cases[] = {{1, SDL_SCANCODE_X, "X"},    {1, 0, "Key 0"},         {1, 600, "Key 600"},
                 {2, 9, "LB"},                {2, 14, "D-Pad Right"},  {2, 15, "Button"},
                 {3, 0, "L-Stick Right"},     {3, 5, "RT"},            {3, 6, "Axis+"},
                 {4, 1, "L-Stick Up"},        {4, -1, "Axis-"},        {5, 3, "Btn 3"},
                 {6, 2, "Axis 2+"},           {7, 2, "Axis 2-"},       {0, -1, "\xE2\x80\x94"}};
    for (const Case& c : cases) {
        char buf[32];
        rui_n64_binds_label(c.kind, c.value, buf, sizeof buf);
        EXPECT_STREQ(buf, c.label) << c.kind << " " << c.value;
    }
}

TEST(N64Launcher, KeysGoToTheKeyboardAndPadInputsToBothFiles)
{
    TempTree tree;
    const std::string cfg = (tree.root() / "input.cfg").string();
    const std::string ini = (tree.root() / "input.ini").string();
    Model m = model_for(&kSystemProfileN64);
    // Just the path of input.cfg is passed. The pad file's path is derived from it: input.ini in
    // the same folder.
    launcher_binds_load(m.get(), nullptr, cfg.c_str());
    EXPECT_EQ(std::string(n64_input_ini_path()), ini);
    EXPECT_STREQ(m->key_labels[0][kA], "X");
    EXPECT_STREQ(m->key_labels[7][kA], "X") << "one keyboard for every player";
    EXPECT_STREQ(m->pad_bind_labels[0][kZ], "lefttrigger+");

    // Players are numbered from 1 in the launcher_binds calls but from 0 in the label arrays.
    // Player 2 sets the key here, yet the label at index 5 changes too, because the keyboard
    // bindings are shared.
    launcher_binds_set_button(m.get(), 2, kA, SDL_SCANCODE_K);
    EXPECT_EQ(n64(cfg, 0, kA, 0), (N64Binding{1, SDL_SCANCODE_K}));
    EXPECT_STREQ(m->key_labels[5][kA], "K");

    // Without a pad nothing is stored; with one, both files take the input.
    const std::string before = TempTree::read(cfg);
    launcher_binds_set_pad_button(m.get(), 1, kCLeft, 2, 2, -1);
    EXPECT_EQ(TempTree::read(cfg), before);
    // This call takes the player from 0, so it gives player 1 the pad. Source kind 2 is what makes
    // the calls below go to the pad device.
    launcher_model_set_source(m.get(), 0, 2, 3, "Pad", kGuid);
    struct Case {
        int kind, index, sign;
        N64Binding cfg;
        // The launcher describes a pad input as kind, index and sign, and input.cfg as kind and
        // value: axis 2 with sign -1 becomes {4, 2}, with sign 1 {3, 2}, and button Y becomes {2,
        // 3}. Clearing with kind 0 empties the slot in input.cfg, while the label goes back to the
        // default "rightx-".
        const char* label;
    } cases[] = {{2, 2, -1, {4, 2}, "rightx-"},
                 {2, 2, 1, {3, 2}, "rightx+"},
                 {1, SDL_CONTROLLER_BUTTON_Y, 0, {2, 3}, "y"},
                 {0, 0, 0, {0, -1}, "rightx-"}};
    for (const Case& c : cases) {
        launcher_binds_set_pad_button(m.get(), 1, kCLeft, c.kind, c.index, c.sign);
        EXPECT_EQ(n64(cfg, 1, kCLeft, 0), c.cfg) << c.kind << " " << c.sign;
        EXPECT_STREQ(m->pad_bind_labels[0][kCLeft], c.label) << c.kind << " " << c.sign;
    }
    EXPECT_TRUE(contains(TempTree::read(ini), std::string(kGuid) + " = Pad\n"));

    // A pad binding from the field setter goes to the pad device for a gamepad player.
    launcher_binds_set_field(m.get(), 1, kStart, 1, 5, 4);
    EXPECT_EQ(n64(cfg, 1, kStart, 1), (N64Binding{5, 4}));
    // The same call for player 2, who has no gamepad, lands on device 0 instead. The player's
    // source picks the device, not the kind of the binding.
    launcher_binds_set_field(m.get(), 2, kStart, 1, 5, 4);
    EXPECT_EQ(n64(cfg, 0, kStart, 1), (N64Binding{5, 4}));

    // A reset covers just the device the player uses: player 1's pad goes back to its defaults
    // while the K that player 2 put on the keyboard stays until player 2 resets.
    launcher_binds_reset_player(m.get(), 1);
    EXPECT_EQ(n64(cfg, 1, kCLeft, 0), (N64Binding{4, 2}));
    EXPECT_EQ(n64(cfg, 0, kA, 0), (N64Binding{1, SDL_SCANCODE_K})) << "the keyboard is another player's reset";
    launcher_binds_reset_player(m.get(), 2);
    EXPECT_EQ(n64(cfg, 0, kA, 0), (N64Binding{1, 27}));

    m->settings.deadzone_pct[0] = 40;
    // The dead zone is taken from the player's settings and stored under the pad's id, so it is
    // read back here by kGuid and without a player number.
    launcher_binds_save_n64_gamepad(m.get(), 1);
    EXPECT_EQ(rui_n64_pad_binds_deadzone(ini.c_str(), kGuid), 40);
    launcher_binds_rename_n64_gamepad(m.get(), 1, "Mine");
    EXPECT_EQ(rui_n64_pad_binds_name_is_custom(ini.c_str(), kGuid), 1);
    // Player 4 gets the same pad before it is deleted. Deleting has to move both players to source
    // 1, or one of them would go on pointing at a pad the file no longer knows.
    launcher_model_set_source(m.get(), 3, 2, 4, "Pad", kGuid);
    launcher_binds_delete_n64_gamepad(m.get(), 1);
    EXPECT_EQ(m->settings.player_source[0], 1);
    EXPECT_EQ(m->settings.player_source[3], 1);
    EXPECT_EQ(rui_n64_pad_binds_known_count(ini.c_str()), 0);
}

// ---- NES ----

TEST(NesKeybinds, AMissingFileIsWrittenWithTheDefaults)
{
    TempTree tree;
    const std::string path = (tree.root() / "keybinds.ini").string();
    // The model has four players, but the file written here has sections for two. The labels of a
    // player without a section read "(unbound)".
    Model m = model_for(&kSystemProfileNes);
    launcher_binds_load(m.get(), nullptr, path.c_str());
    const std::string text = TempTree::read(path);
    EXPECT_EQ(text.find("# NES Controller Keybinds\n# Edit key names to customize. Use SDL key names.\n"), 0u);
    EXPECT_TRUE(contains(text, "\n\n[player1]\na = Z\nb = X\nselect = \\\nstart = Return\nup = Up\ndown = Down\n"
                               "left = Left\nright = Right\n\n[player2]\na = K\n"));
    EXPECT_TRUE(contains(text, "[zapper]\n# Mouse as the Zapper"));
    EXPECT_TRUE(contains(text, "mouse = true\n# Show a crosshair at the aim point (and hide the OS cursor).\n"
                               "crosshair = true\n\n[camera]\n"));
    EXPECT_TRUE(contains(text, "look_up = Keypad 8\n"));
    EXPECT_TRUE(contains(text, "toggle = Keypad 0\n\n# Gamepad bindings"));
    EXPECT_TRUE(contains(text, "[gamepad2]\na = a,b\nb = x,y\nselect = back\nstart = start\nup = dpup\n"
                               "down = dpdown\nleft = dpleft\nright = dpright\ndeadzone = 16000\nanalog = true\n\n"));
    EXPECT_FALSE(contains(text, "[player3]"));
    // Labels are in the order up, down, left, right, A, B, start, select, which is not the order
    // of the file. Index 7 is therefore select, although the file lists it third.
    EXPECT_STREQ(m->key_labels[1][7], "Right Shift");
    EXPECT_STREQ(m->key_labels[4][0], "(unbound)");
    EXPECT_STREQ(m->camera_key_labels[6], "Keypad +");
    EXPECT_EQ(m->zapper_mouse, 1);
}

TEST(NesKeybinds, AFileGainsItsCameraSectionAndKeepsItsOtherLines)
{
    TempTree tree;
    // Each oddity tests a read rule: a capital "A" still names the a key, "Nope" is no key name,
    // "Yes" counts as true but "on" does not, and the camera section holds just one of its keys.
    const std::string original =
        "; mine\n[player1]\nA = None\nb = Nope\nup = W\n[zapper]\nmouse = Yes\ncrosshair = on\n"
        "[camera]\nlook_up = Q\n[gamepad1]\na = x\n";
    const std::string path = tree.write("keybinds.ini", original);
    Model m = model_for(&kSystemProfileNes);
    launcher_binds_load(m.get(), nullptr, path.c_str());
    EXPECT_STREQ(m->key_labels[0][4], "(unbound)") << "None";
    EXPECT_STREQ(m->key_labels[0][5], "(unbound)") << "an unknown name";
    EXPECT_STREQ(m->key_labels[0][0], "W");
    EXPECT_STREQ(m->key_labels[0][6], "Return") << "a key the file does not name keeps its default";
    EXPECT_EQ(m->zapper_mouse, 1);
    EXPECT_EQ(m->zapper_crosshair, 0) << "\"on\" is not a yes";
    EXPECT_STREQ(m->camera_key_labels[0], "Q");
    const std::string text = TempTree::read(path);
    // The missing camera keys go to the end of their own section, in front of [gamepad1], and the
    // user's lines come through byte for byte, bad values included.
    EXPECT_EQ(text.find("; mine\n[player1]\nA = None\nb = Nope\nup = W\n[zapper]\nmouse = Yes\ncrosshair = on\n"
                        "[camera]\nlook_up = Q\nlook_down = Keypad 2\n"),
              0u);
    EXPECT_TRUE(contains(text, "toggle = Keypad 0\n[gamepad1]\na = x\n"));

    // A second load adds nothing.
    launcher_binds_load(m.get(), nullptr, path.c_str());
    // The load writes to the file, so it has to settle after one pass; otherwise the file would
    // grow at every start.
    EXPECT_EQ(TempTree::read(path), text);

    // Index 6 is start, which [player1] does not have yet, so its line is added at the end of that
    // section. Player 5 has no section, and the same call for that player changes neither the file
    // nor the label.
    launcher_binds_set_button(m.get(), 1, 6, SDL_SCANCODE_SPACE);
    launcher_binds_set_button(m.get(), 5, 6, SDL_SCANCODE_SPACE);
    launcher_binds_set_camera(m.get(), 11, SDL_SCANCODE_T);
    m->zapper_offered = 1;
    // One toggle rewrites both zapper lines where they stand: "Yes" becomes the plain "true"
    // although the mouse setting did not change, and crosshair goes from off to on.
    launcher_model_toggle_zapper_crosshair(m.get());
    const std::string edited = TempTree::read(path);
    EXPECT_TRUE(contains(edited, "[player1]\nA = None\nb = Nope\nup = W\nstart = Space\n[zapper]\nmouse = true\n"
                                 "crosshair = true\n"));
    EXPECT_TRUE(contains(edited, "toggle = T\n[gamepad1]\na = x\n"));
    EXPECT_STREQ(m->camera_key_labels[11], "T");
    EXPECT_STREQ(m->key_labels[0][6], "Space");
    EXPECT_STREQ(m->key_labels[4][6], "(unbound)");

    launcher_binds_reset_player(m.get(), 1);
    // The order shows how a reset writes: a, b, up and start are replaced on the lines they
    // already had, then the missing down, left, right and select follow in label order.
    EXPECT_TRUE(contains(TempTree::read(path), "[player1]\na = Z\nb = X\nup = Up\nstart = Return\ndown = Down\n"
                                               "left = Left\nright = Right\nselect = \\\n[zapper]"));
    launcher_binds_reset_camera(m.get());
    EXPECT_STREQ(m->camera_key_labels[11], "Keypad 0");
}

TEST(NesKeybinds, HostOwnedBindingsNeverTouchTheFile)
{
    TempTree tree;
    const std::string path = (tree.root() / "keybinds.ini").string();
    Model m = model_for(&kSystemProfileNes);
    // This flag marks the bindings as the host's. Loading then does not even create the default
    // file, which a load without the flag does when the file is missing.
    m->binding_reset_offered = 1;
    // With a host in charge, the zapper switches come from the settings and not from the file.
    // Zero counts as on and a negative value as off, so 0 gives 1 and -1 gives 0.
    m->settings.zapper_mouse = 0;
    m->settings.zapper_crosshair = -1;
    launcher_binds_load(m.get(), nullptr, path.c_str());
    launcher_binds_set_button(m.get(), 1, 0, SDL_SCANCODE_K);
    launcher_binds_set_camera(m.get(), 0, SDL_SCANCODE_K);
    launcher_binds_reset_player(m.get(), 1);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(m->zapper_mouse, 1) << "0 or more is on";
    EXPECT_EQ(m->zapper_crosshair, 0);
}

// ---- Genesis ----

TEST(GenesisSettings, KeysAndPadInputsOfEachPlayersSection)
{
    TempTree tree;
    // Names are matched by case, so "key.a" is foreign and A keeps 44, the scancode of Space.
    // Blanks around a line and its equals sign are dropped.
    const std::string path = tree.write("settings.ini",
                                        "[video]\nscale = 2\n"
                                        "[input.p1]\n  key.A = 44  \npad.A = axis:3\npad.B = axis:3:-\n"
                                        "pad.C = button:5\npad.Start = none\npad.Mode = garbage\nkey.a = 9\n"
                                        "[input.p3\nkey.Up = 7\n");
    Model m = model_for(&kSystemProfileGenesis);
    launcher_binds_load(m.get(), nullptr, path.c_str());
    EXPECT_STREQ(m->key_labels[0][4], "Space");
    struct Case {
        // Buttons are numbered up, down, left, right, A, B, C and Start from 0 to 7, with Mode at
        // 11. "axis:3" reads as sign 1 and "axis:3:-" as -1. Both "none" and a value that cannot
        // be read give an unbound {0, 0, 0}, while inputs the file does not name, the last two
        // cases, keep their default buttons.
        int player, button, kind, index, sign;
    } cases[] = {{0, 4, 2, 3, 1}, {0, 5, 2, 3, -1}, {0, 6, 1, 5, 0}, {0, 7, 0, 0, 0}, {0, 11, 0, 0, 0},
                 {0, 0, 1, 11, 0}, {2, 4, 1, 1, 0}};
    for (const Case& c : cases) {
        // Zero is a valid answer for all three values, so they start at -9 to show any that the
        // getter leaves unwritten.
        int kind = -9, index = -9, sign = -9;
        rui_genesis_binds_get_pad(path.c_str(), c.player, c.button, &kind, &index, &sign);
        EXPECT_EQ(kind, c.kind) << c.player << " " << c.button;
        EXPECT_EQ(index, c.index) << c.player << " " << c.button;
        EXPECT_EQ(sign, c.sign) << c.player << " " << c.button;
    }
    EXPECT_EQ(rui_genesis_binds_get_key(path.c_str(), 0, 0), 7) << "[input.p3 without ] opens nothing: still player 1";
    EXPECT_STREQ(m->pad_bind_labels[0][5], "righty-");
    EXPECT_STREQ(m->pad_bind_labels[0][7], "(unbound)");
    EXPECT_STREQ(m->key_labels[5][0], "(unbound)");
}

TEST(GenesisSettings, OnlyThePlayersOwnLinesAreRewritten)
{
    TempTree tree;
    const std::string path = tree.write(
        "settings.ini", "[video]\nscale = 2\n[input.p1]\n# mine\npad.B=button:3\nkey.Up = 1\n\n[audio]\nrate = 1\n");
    Model m = model_for(&kSystemProfileGenesis);
    launcher_binds_load(m.get(), nullptr, path.c_str());
    // The file has no section for player 2, so a complete one is added at the end: the new key for
    // up and defaults for the rest. Player 1's section keeps even its spacing in "pad.B=button:3".
    launcher_binds_set_button(m.get(), 2, 0, SDL_SCANCODE_Q);
    std::string text = TempTree::read(path);
    EXPECT_EQ(text.find("[video]\nscale = 2\n[input.p1]\n# mine\npad.B=button:3\nkey.Up = 1\n\n[audio]\nrate = 1\n\n"
                        "[input.p2]\nkey.Up = 20\nkey.Down = 14\n"),
              0u);
    EXPECT_TRUE(contains(text, "key.Mode = 56\npad.Up = button:11\n"));
    // The expected line is 20 characters long with its newline, so this also shows that nothing
    // comes after it.
    EXPECT_EQ(text.substr(text.size() - 20), "pad.Mode = button:4\n");

    // Now player 1's section is the one rewritten. Lines it already has stay in place but take the
    // standard spacing, and missing ones are added after the last entry, ahead of the blank line,
    // so the gap before [audio] stays where it was.
    launcher_binds_set_pad_button(m.get(), 1, 1, 2, 1, -1);
    text = TempTree::read(path);
    EXPECT_TRUE(contains(text, "[input.p1]\n# mine\npad.B = button:3\nkey.Up = 1\nkey.Down = 81\n")) << text;
    EXPECT_TRUE(contains(text, "key.Mode = 42\npad.Up = button:11\npad.Down = axis:1:-\n"));
    EXPECT_TRUE(contains(text, "pad.Mode = button:4\n\n[audio]\nrate = 1\n"));
    EXPECT_STREQ(m->pad_bind_labels[0][1], "lefty-");

    const std::string kept = TempTree::read(path);
    // Key and pad changes for a third player are both refused, although the model has four
    // players, and the file stays as it was.
    launcher_binds_set_button(m.get(), 3, 0, SDL_SCANCODE_Q);
    launcher_binds_set_pad_button(m.get(), 3, 0, 1, 0, 0);
    EXPECT_EQ(TempTree::read(path), kept);
}

TEST(GenesisSettings, PadLabels)
{
    // The two fallbacks differ: an axis with no name still shows its direction as "axis+", while a
    // button with no name reads "(unbound)", just as an empty binding does.
    struct Case {
        int kind, index, sign;
        const char* label;
    } cases[] = {{2, SDL_CONTROLLER_AXIS_LEFTX, -1, "leftx-"},
                 {2, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 1, "righttrigger+"},
                 {2, 40, 1, "axis+"},
                 {1, SDL_CONTROLLER_BUTTON_A, 0, "a"},
                 {1, 40, 0, "(unbound)"},
                 {0, 0, 0, "(unbound)"}};
    for (const Case& c : cases) {
        char out[32];
        genesis_pad_label(c.kind, c.index, c.sign, out);
        EXPECT_STREQ(out, c.label) << c.kind << " " << c.index;
    }
}

// ---- Game Boy ----

TEST(GbRuntimePrefs, AKeyServesOnePositionAndForeignLinesStay)
{
    TempTree tree;
    // Scancode 29 is Z, which belongs to the first slot of A by default. Giving it to start's
    // second slot has to take it from A, since one key may serve one position. The remaining lines
    // are a scancode out of range, an explicit none, a comment and a mouse value; of these, just
    // the none changes a binding.
    const std::string path = tree.write("runtime_prefs.ini",
                                        "volume=3\n"
                                        "keyboard.start.1 = key:29\n"
                                        "  keyboard.b.0=key:600\n"
                                        "keyboard.select.0=none\n"
                                        "# keyboard.up.0=key:4\n"
                                        "keyboard.up.0=mouse:1\n");
    Model m = model_for(&kSystemProfileGbc);
    launcher_binds_load(m.get(), nullptr, path.c_str());
    // Positions run up, down, left, right, A, B, start, select, so 6 is start and 4 is A. A slot
    // without a key reads as 0.
    EXPECT_EQ(rui_gb_binds_get_slot(path.c_str(), 6, 1), SDL_SCANCODE_Z) << "where the user put it";
    EXPECT_EQ(rui_gb_binds_get_slot(path.c_str(), 4, 0), 0) << "taken from its default place";
    EXPECT_EQ(rui_gb_binds_get_slot(path.c_str(), 5, 0), SDL_SCANCODE_X) << "600 is no scancode";
    EXPECT_EQ(rui_gb_binds_get_slot(path.c_str(), 7, 0), 0);
    EXPECT_EQ(rui_gb_binds_get_slot(path.c_str(), 0, 0), SDL_SCANCODE_UP);
    EXPECT_STREQ(m->alt_key_labels[0][6], "Z");
    EXPECT_STREQ(m->key_labels[0][4], "(unbound)");

    // W is the default in up's second slot. Setting it on A has to clear it there, and both labels
    // have to be refreshed, not just the one that was set.
    launcher_binds_set_button_slot(m.get(), 1, 4, 0, SDL_SCANCODE_W);
    EXPECT_EQ(rui_gb_binds_get_slot(path.c_str(), 0, 1), 0) << "W left up's second slot";
    EXPECT_STREQ(m->alt_key_labels[0][0], "(unbound)");
    const std::string text = TempTree::read(path);
    // Lines with a known binding name are rewritten where they stand with the value now in force:
    // the unusable 600 becomes 27, the default X, and the mouse value becomes 82, the up arrow.
    // The volume line and the commented-out binding are foreign and stay as they are.
    EXPECT_EQ(text.find("volume=3\nkeyboard.start.1=key:29\nkeyboard.b.0=key:27\nkeyboard.select.0=none\n"
                        "# keyboard.up.0=key:4\nkeyboard.up.0=key:82\n"),
              0u);
    EXPECT_TRUE(contains(text, "keyboard.up.1=none\n"));
    EXPECT_TRUE(contains(text, "keyboard.a.0=key:26\n"));

    // Mouse codes, other players and other slots are refused.
    launcher_binds_set_button_slot(m.get(), 1, 4, 0, 513);
    launcher_binds_set_button_slot(m.get(), 1, 4, 2, SDL_SCANCODE_Q);
    launcher_binds_set_button(m.get(), 2, 4, SDL_SCANCODE_Q);
    EXPECT_EQ(TempTree::read(path), text);
    EXPECT_EQ(rui_gb_binds_get(path.c_str(), 4), SDL_SCANCODE_W);

    launcher_binds_reset_player(m.get(), 1);
    // The reset undoes moves as well as values: W is back in up's second slot, and A has its Z,
    // written as key:29, which start had taken from it.
    EXPECT_STREQ(m->alt_key_labels[0][0], "W");
    EXPECT_TRUE(contains(TempTree::read(path), "keyboard.a.0=key:29\n"));
}

}  // namespace
