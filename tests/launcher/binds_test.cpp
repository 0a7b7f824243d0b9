// The launcher's binding back end on the PlayStation profile, over real files in a temporary
// folder: the line writer, labels, hotkeys, pad assignment and the pad profiles.
#include <gtest/gtest.h>

#include <SDL.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "launcher/launcher_binds.h"
#include "launcher/pad_binds.h"
#include "launcher_test_util.h"

namespace {

using launcher_test::TempTree;
namespace fs = std::filesystem;

using Model = std::unique_ptr<LauncherModel>;

// Runs the launcher's binding functions on a bare model over ini files in a temporary tree, then
// compares labels, model settings and the text on disk. A test usually writes its starting files,
// calls launcher_binds_load, changes bindings through the model and reads the files again. The pad
// file is not passed in: loading derives it from the folder of the key bindings. Player numbers
// need care: label and settings arrays, launcher_model_set_source and
// launcher_binds_apply_psx_pad_profile count from 0, while the calls that set, reset, save, rename
// or delete bindings count from 1.
Model model_for(const LauncherSystemProfile* profile, int players = 2)
{
    Model m = std::make_unique<LauncherModel>();
    m->profile = profile;
    m->player_count = players;
    return m;
}

// Stands in for one entry of a pad poll. Fields not named here stay zero, and both texts are
// copied with the size of their array as the limit.
LauncherPadEntry pad(uint32_t id, const char* name, const char* guid)
{
    LauncherPadEntry e{};
    e.id = id;
    lm_copy_text(e.name, sizeof e.name, name);
    lm_copy_text(e.guid, sizeof e.guid, guid);
    return e;
}

// Bare names in sorted order, since a directory iterator promises no order and the tests compare
// the whole list.
std::vector<std::string> folder_entries(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The last eight characters of the two GUIDs, 00007801 and 01000000, come back in the generated
// pad names expected further down.
constexpr const char* kGuidA = "030000005e040000e002000000007801";
constexpr const char* kGuidB = "03000000de280000ff11000001000000";

// ---- The line writer ----

TEST(LauncherIniKvWrite, ReplacesUncommentsOrInsertsOneLineAndKeepsTheRest)
{
    // The after text is the whole file, so a case also fails when a neighbouring line, a blank
    // line or the order changes.
    struct Case {
        const char* what;
        const char* before;  // null: no file
        const char* section;
        const char* key;
        const char* value;
        const char* after;
    } cases[] = {
        {"no file", nullptr, "KeyMap", "Turbo", "Tab", "[KeyMap]\nTurbo = Tab\n"},
        {"live line replaced, case ignored", "[other]\nTurbo = x\n[keymap]\n  turbo  = F1\nReset = R\n", "KeyMap",
         "Turbo", "Tab", "[other]\nTurbo = x\n[keymap]\nTurbo = Tab\nReset = R\n"},
        {"a longer key is another key", "[KeyMap]\nTurboToggle = F9\n", "KeyMap", "Turbo", "Tab",
         "[KeyMap]\nTurboToggle = F9\nTurbo = Tab\n"},
        {"commented entry becomes the live one", "[KeyMap]\n# Turbo = F1\nReset = R\n", "KeyMap", "Turbo", "Tab",
         "[KeyMap]\nTurbo = Tab\nReset = R\n"},
        {"the live line wins over a comment", "[KeyMap]\n#Turbo = F1\nTurbo = F2\n", "KeyMap", "Turbo", "Tab",
         "[KeyMap]\n#Turbo = F1\nTurbo = Tab\n"},
        {"inserted after the last filled body line", "[KeyMap]\nReset = R\n\n\n[Video]\nx = 1\n", "KeyMap", "Turbo",
         "Tab", "[KeyMap]\nReset = R\nTurbo = Tab\n\n\n[Video]\nx = 1\n"},
        {"empty body: right after the section line", "[KeyMap]\n\n[Video]\n", "KeyMap", "Turbo", "Tab",
         "[KeyMap]\nTurbo = Tab\n\n[Video]\n"},
        {"missing section after a filled last line", "[Video]\nx = 1", "KeyMap", "Turbo", "Tab",
         "[Video]\nx = 1\n\n[KeyMap]\nTurbo = Tab\n"},
        {"missing section after an empty last line", "[Video]\nx = 1\n\n", "KeyMap", "Turbo", "Tab",
         "[Video]\nx = 1\n\n[KeyMap]\nTurbo = Tab\n"},
        {"CRLF file becomes LF", "[KeyMap]\r\nReset = R\r\n", "KeyMap", "Turbo", "Tab",
         "[KeyMap]\nReset = R\nTurbo = Tab\n"},
        {"section line without a bracket", "  [KeyMap\nTurbo = 1\n", "keymap", "Turbo", "Tab",
         "  [KeyMap\nTurbo = Tab\n"},
        {"only the first section of the name", "[KeyMap]\nA = 1\n[KeyMap]\nTurbo = 2\n", "KeyMap", "Turbo", "Tab",
         "[KeyMap]\nA = 1\nTurbo = Tab\n[KeyMap]\nTurbo = 2\n"},
        {"null value writes an empty one", "[KeyMap]\nTurbo = 1\n", "KeyMap", "Turbo", nullptr, "[KeyMap]\nTurbo = \n"},
        {"a value's line break cannot start a line", "[KeyMap]\n", "KeyMap", "Name", "Pad\n[evil]\nx = 1",
         "[KeyMap]\nName = Pad\n"},
    };
    for (const Case& c : cases) {
        // A new tree for each case, so the one without a starting file really begins with none.
        TempTree tree;
        const fs::path path = tree.root() / "config.ini";
        if (c.before)
            tree.write("config.ini", c.before);
        launcher_ini_kv_write(path.c_str(), c.section, c.key, c.value);
        EXPECT_EQ(TempTree::read(path), c.after) << c.what;
        // The folder may hold only the file and the tree's own cwd and exe folders; a working copy
        // left behind by the writer would show up here.
        EXPECT_EQ(folder_entries(tree.root()), (std::vector<std::string>{"config.ini", "cwd", "exe"})) << c.what;
    }
}

// The limit covers the whole line without its newline: "key = " takes 6 of the 767 characters,
// which leaves 761 of the 2000 in the value.
TEST(LauncherIniKvWrite, AValueIsCutTo767Characters)
{
    TempTree tree;
    const fs::path path = tree.root() / "c.ini";
    const std::string value(2000, 'v');
    launcher_ini_kv_write(path.c_str(), "S", "key", value.c_str());
    EXPECT_EQ(TempTree::read(path), "[S]\nkey = " + std::string(767 - 6, 'v') + "\n");
}

TEST(LauncherIniKvWrite, LeavesWhatItCannotReadOrReplaceAsItWas)
{
    TempTree tree;
    // A folder in the file's place.
    fs::create_directories(tree.root() / "dir.ini");
    // The call returns nothing, so the only sign of a refused write is that the folder is still a
    // folder.
    launcher_ini_kv_write((tree.root() / "dir.ini").c_str(), "S", "k", "v");
    EXPECT_TRUE(fs::is_directory(tree.root() / "dir.ini"));

    // A file larger than any configuration file is not rewritten from a part of it.
    const std::string big = "[S]\nk = 1\n" + std::string(3u << 20, '#');
    // Ten bytes of real entries and 3 MiB of filler. The entry to change stands at the very start,
    // so a writer that read only the first part would find it and lose the rest.
    const std::string big_path = tree.write("big.ini", big);
    launcher_ini_kv_write(big_path.c_str(), "S", "k", "2");
    // Compared inside EXPECT_TRUE so that a failure does not print megabytes of text.
    EXPECT_TRUE(TempTree::read(big_path) == big) << "the large file changed";

    // A file the user may not read.
    if (geteuid() != 0) {
        // Left out for root, who can read a file whatever its mode says.
        const std::string locked = tree.write("locked.ini", "[S]\nk = 1\nother = 3\n");
        // Mode 0200 allows writing but not reading. A writer that took the failed read for a
        // missing file would replace all three lines with a new section.
        chmod(locked.c_str(), 0200);
        launcher_ini_kv_write(locked.c_str(), "S", "k", "2");
        // Readable again before the check, as the test itself has to read the file.
        chmod(locked.c_str(), 0600);
        EXPECT_EQ(TempTree::read(locked), "[S]\nk = 1\nother = 3\n");
    }
}

// ---- PlayStation labels and keyboard bindings ----

class PsxBinds : public ::testing::Test {
protected:
    // Only builds the paths; no file exists until a test or the launcher writes one. ini_ is where
    // the pad file is expected, beside the key bindings.
    void SetUp() override
    {
        kb_ = (tree_.root() / "keybinds.ini").string();
        ini_ = (tree_.root() / "input.ini").string();
        cfg_ = (tree_.root() / "config.ini").string();
    }
    void load() { launcher_binds_load(m_.get(), cfg_.c_str(), kb_.c_str()); }
    // Gives player i, counted from 0, source 2, a gamepad, with the GUID that selects its mapping.
    // Source 1 is the keyboard.
    void gamepad(int i, const char* guid, const char* name = "Pad", uint32_t id = 7)
    {
        launcher_model_set_source(m_.get(), i, 2, int(id), name, guid);
    }

    TempTree tree_;
    std::string kb_, ini_, cfg_;
    Model m_ = model_for(&kSystemProfilePsx);
};

TEST_F(PsxBinds, LoadFillsKeyPadAndHotkeyLabels)
{
    // In the label arrays row 4 is triangle, 5 is circle and 6 is cross. A comma separates the
    // main key from the alternative one, and None leaves a slot unbound.
    tree_.write("keybinds.ini", "[player1]\ncross = Space, Mouse2\ncircle = None\n[player2]\ntriangle = B\n");
    tree_.write("input.ini",
                std::string("[mapping]\ncross = b\n[mapping.") + kGuidA + "]\ncross = x\n");
    // Set before loading, so that the labels of the second player are built from the section of
    // this GUID. The first player has no pad and shows the general mapping.
    gamepad(1, kGuidA);
    load();
    EXPECT_EQ(ini_, psx_input_ini_path());
    EXPECT_STREQ(m_->key_labels[0][6], "Space");
    EXPECT_STREQ(m_->alt_key_labels[0][6], "Mouse2");
    EXPECT_STREQ(m_->key_labels[0][5], "(unbound)");
    EXPECT_STREQ(m_->key_labels[1][4], "B");
    EXPECT_STREQ(m_->pad_bind_labels[0][6], "b") << "no pad: the default mapping";
    EXPECT_STREQ(m_->pad_bind_labels[1][6], "x") << "the pad's own mapping";
    // The key file keeps five players, so the label rows from index 5 on have nothing behind them
    // and must still read as unbound, not as empty text.
    for (int p = 5; p < 8; ++p) {
        EXPECT_STREQ(m_->key_labels[p][0], "(unbound)");
        EXPECT_STREQ(m_->alt_key_labels[p][0], "(unbound)");
    }
    // There is no config.ini here, so these are the defaults. An action without a default has an
    // empty label, which differs from the (unbound) of a hotkey set to none.
    EXPECT_STREQ(m_->hotkey_labels[0], "Alt+Return");
    EXPECT_STREQ(m_->hotkey_labels[5], "");
    EXPECT_STREQ(m_->hotkey_labels[7], "Keypad +");
    EXPECT_STREQ(m_->hotkey_labels[17], "F9");
}

TEST_F(PsxBinds, KeySlotsAreWrittenThroughAndReadBack)
{
    load();
    // The arguments after the model are player, row, slot and key: player 1, cross, alternative
    // slot.
    launcher_binds_set_button_slot(m_.get(), 1, 6, 1, SDL_SCANCODE_K);
    EXPECT_STREQ(m_->alt_key_labels[0][6], "K");
    // The same key in the other slot moves there.
    launcher_binds_set_button_slot(m_.get(), 1, 6, 0, SDL_SCANCODE_K);
    EXPECT_STREQ(m_->key_labels[0][6], "K");
    EXPECT_STREQ(m_->alt_key_labels[0][6], "(unbound)");
    // Mouse buttons travel in the same integer as keyboard scancodes; 514 comes back as Mouse2.
    launcher_binds_set_button(m_.get(), 2, 0, 514);
    EXPECT_STREQ(m_->key_labels[1][0], "Mouse2");

    // Taken before the second model loads, to show that loading a complete file does not rewrite
    // it.
    const std::string written = TempTree::read(kb_);
    Model other = model_for(&kSystemProfilePsx);
    launcher_binds_load(other.get(), cfg_.c_str(), kb_.c_str());
    EXPECT_STREQ(other->key_labels[0][6], "K");
    EXPECT_STREQ(other->key_labels[1][0], "Mouse2");
    EXPECT_EQ(TempTree::read(kb_), written);

    // Out of range: player 7 (the file keeps five), rows, slots and other profiles.
    launcher_binds_set_button_slot(m_.get(), 7, 0, 0, SDL_SCANCODE_J);
    launcher_binds_set_button_slot(m_.get(), 9, 0, 0, SDL_SCANCODE_J);
    launcher_binds_set_button_slot(m_.get(), 1, 24, 0, SDL_SCANCODE_J);
    launcher_binds_set_button_slot(m_.get(), 1, 0, 2, SDL_SCANCODE_J);
    Model snes = model_for(&kSystemProfileSnes);
    launcher_binds_set_button_slot(snes.get(), 1, 0, 0, SDL_SCANCODE_J);
    launcher_binds_set_button_slot(nullptr, 1, 0, 0, SDL_SCANCODE_J);
    // One comparison covers all the refused calls above, the null model included.
    EXPECT_EQ(TempTree::read(kb_), written);
    EXPECT_STREQ(m_->key_labels[6][0], "(unbound)");
}

TEST_F(PsxBinds, ResetTakesThePadMappingWithAGuidElseTheKeyboard)
{
    gamepad(0, kGuidA);
    load();
    // Cross gets a new pad button and a new key for player 1, so the reset can be seen to restore
    // the first and spare the second.
    launcher_binds_set_pad_button(m_.get(), 1, 6, 1, SDL_CONTROLLER_BUTTON_Y, 0);
    launcher_binds_set_button(m_.get(), 1, 6, SDL_SCANCODE_K);
    launcher_binds_set_button(m_.get(), 2, 6, SDL_SCANCODE_K);
    EXPECT_STREQ(m_->pad_bind_labels[0][6], "y");
    launcher_binds_reset_player(m_.get(), 1);
    EXPECT_STREQ(m_->pad_bind_labels[0][6], "a");
    EXPECT_STREQ(m_->key_labels[0][6], "K") << "a pad player's keys stay";
    launcher_binds_reset_player(m_.get(), 2);
    EXPECT_STREQ(m_->key_labels[1][6], "X");
}

// ---- Hotkeys ----

TEST_F(PsxBinds, HotkeyLabelsComeFromTheKeyMapSection)
{
    // Lines before any section, in [Video] or in [KeyMapExtra] do not count, nor do comments,
    // unknown actions or a line without an equals sign. Section and action names match in any
    // case, CRLF endings may be mixed in, and the text from # on is dropped, so Pause reads as
    // Ctrl+P.
    tree_.write("config.ini",
                "Turbo = F1\n"
                "[Video]\nReset = F2\n"
                "[keymap]\r\n"
                "  turbo = none\r\n"
                "Pause = Ctrl+P   # held\n"
                "Rewind =\n"
                "SaveStateMenu = (UNBOUND)\n"
                "Fullscreen = F11\nFullscreen = F12\n"
                "NoSuchAction = F3\n"
                "DisplayPerf\n"
                "# Reset = F4\n"
                "[KeyMapExtra]\nOpenLauncher = F5\n");
    load();
    EXPECT_STREQ(m_->hotkey_labels[4], "(unbound)");
    EXPECT_STREQ(m_->hotkey_labels[2], "Ctrl+P");
    EXPECT_STREQ(m_->hotkey_labels[14], "(unbound)");
    EXPECT_STREQ(m_->hotkey_labels[15], "(unbound)");
    EXPECT_STREQ(m_->hotkey_labels[0], "F12") << "the later line wins";
    // Reset stays at its default, because its two lines sit in another section and in a comment.
    EXPECT_STREQ(m_->hotkey_labels[1], "Ctrl+R");
    EXPECT_STREQ(m_->hotkey_labels[9], "F");
    EXPECT_STREQ(m_->hotkey_labels[16], "Ctrl+L");
}

TEST_F(PsxBinds, HotkeyTextPutsCtrlAltShiftInThatOrder)
{
    // Reset starts as a comment and Turbo as a live line, so the cases below go through both ways
    // of replacing a line as well as inserting one.
    tree_.write("config.ini", "[KeyMap]\n# Reset = Ctrl+R\nTurbo = Tab\n");
    load();
    struct Case {
        int action, keycode, mods;
        const char* text;
        const char* label;
    } cases[] = {
        {1, SDLK_r, KMOD_RSHIFT | KMOD_LCTRL, "Ctrl+Shift+R", "Ctrl+Shift+R"},
        {0, SDLK_RETURN, KMOD_LSHIFT | KMOD_RALT | KMOD_RCTRL, "Ctrl+Alt+Shift+Return", "Ctrl+Alt+Shift+Return"},
        {4, 0, KMOD_LCTRL, "None", "(unbound)"},
        {17, SDLK_F9, 0, "F9", "F9"},
    };
    // The cases share one file and build on each other. Left and right modifiers count alike, and
    // key code 0 clears the hotkey even with Ctrl held: the file gets None, the label (unbound).
    for (const Case& c : cases) {
        launcher_binds_set_hotkey(m_.get(), c.action, c.keycode, c.mods);
        EXPECT_STREQ(m_->hotkey_labels[c.action], c.label) << c.text;
    }
    // Reset and Turbo keep their places. Fullscreen and TurboToggle had no line, so each went in
    // after the last filled one, in the order of the calls.
    EXPECT_EQ(TempTree::read(cfg_),
              "[KeyMap]\nReset = Ctrl+Shift+R\nTurbo = None\nFullscreen = Ctrl+Alt+Shift+Return\nTurboToggle = F9\n");
    // Action numbers on either side of the valid range, 18 and -1, must leave the file as it is.
    launcher_binds_set_hotkey(m_.get(), 18, SDLK_a, 0);
    launcher_binds_set_hotkey(m_.get(), -1, SDLK_a, 0);
    EXPECT_EQ(TempTree::read(cfg_),
              "[KeyMap]\nReset = Ctrl+Shift+R\nTurbo = None\nFullscreen = Ctrl+Alt+Shift+Return\nTurboToggle = F9\n");
}

// ---- Pads: names, assignment and profiles ----

TEST(LauncherGeneratedPadName, UsesTheWholeShortGuidOrItsLastEightCharacters)
{
    // Below eight characters the GUID is shown whole; from eight on, an ellipsis stands before the
    // last eight. The expected literals are split after the ellipsis because a hex escape would
    // otherwise swallow the digits that follow.
    struct Case {
        const char* guid;
        const char* name;
    } cases[] = {{"", "Controller"},
                 {nullptr, "Controller"},
                 {"abc", "Controller abc"},
                 {"1234567", "Controller 1234567"},
                 {"12345678", "Controller \xE2\x80\xA6" "12345678"},
                 {kGuidA, "Controller \xE2\x80\xA6" "00007801"}};
    for (const Case& c : cases) {
        char out[64];
        launcher_generated_pad_name(c.guid, out, sizeof out);
        EXPECT_STREQ(out, c.name) << (c.guid ? c.guid : "null");
    }
}

TEST_F(PsxBinds, ThreeGamepadPlayersShareTwoPadsFirstPadTwice)
{
    // Replaces the fixture's two-player model, and so has to come before load.
    m_ = model_for(&kSystemProfilePsx, 4);
    m_->settings.multitap = 1;
    load();
    for (int i = 0; i < 3; ++i)
        launcher_model_set_source(m_.get(), i, 2, 0, nullptr, nullptr);
    // Players without a GUID are served in order: the first gets Pad A, the second Pad B, and the
    // third starts again at Pad A because none is free.
    const LauncherPadEntry pads[2] = {pad(11, "Pad A", kGuidA), pad(12, "Pad B", kGuidB)};
    launcher_binds_sync_psx_pad_sources(m_.get(), pads, 2);
    EXPECT_STREQ(m_->settings.pad_guid[0], kGuidA);
    EXPECT_STREQ(m_->settings.pad_guid[1], kGuidB);
    EXPECT_STREQ(m_->settings.pad_guid[2], kGuidA);
    // The field holds the id of the pad, 11 or 12, not its place in the array.
    EXPECT_EQ(m_->pad_device_index[0], 11);
    EXPECT_EQ(m_->pad_device_index[1], 12);
    EXPECT_EQ(m_->pad_device_index[2], 11);
    EXPECT_STREQ(m_->pad_names[1], "Pad B");

    // Without the multitap only two players are visible; the third is left alone.
    launcher_model_set_source(m_.get(), 2, 2, 0, nullptr, nullptr);
    m_->settings.multitap = 0;
    launcher_binds_sync_psx_pad_sources(m_.get(), pads, 2);
    EXPECT_STREQ(m_->settings.pad_guid[2], "");
}

TEST_F(PsxBinds, WithNoPadConnectedAPlayerTakesAKnownPadOrStaysWithout)
{
    load();
    launcher_model_set_source(m_.get(), 0, 2, 0, nullptr, nullptr);
    launcher_binds_sync_psx_pad_sources(m_.get(), nullptr, 0);
    EXPECT_STREQ(m_->settings.pad_guid[0], "") << "nothing connected, nothing known";
    // The player has a gamepad source but no GUID, so the three edits below have no profile to
    // write to.
    const std::string before = TempTree::read(ini_);
    launcher_binds_set_pad_button(m_.get(), 1, 6, 1, 0, 0);
    launcher_binds_save_psx_gamepad(m_.get(), 1);
    launcher_binds_rename_psx_gamepad(m_.get(), 1, "Mine");
    EXPECT_EQ(TempTree::read(ini_), before);

    // Two pads known from the file but not plugged in, handed out in file order. The stored name
    // Gamepad counts as a placeholder and gives way to a generated one, while Stick is kept.
    tree_.write("input.ini", std::string("[gamepads]\n") + kGuidA + " = Gamepad\n" + kGuidB + " = Stick\n");
    load();
    launcher_model_set_source(m_.get(), 1, 2, 0, nullptr, nullptr);
    launcher_binds_sync_psx_pad_sources(m_.get(), nullptr, 0);
    EXPECT_STREQ(m_->settings.pad_guid[0], kGuidA);
    EXPECT_STREQ(m_->pad_names[0], "Controller \xE2\x80\xA6" "00007801");
    // Zero means that no connected device stands behind the chosen profile.
    EXPECT_EQ(m_->pad_device_index[0], 0);
    EXPECT_STREQ(m_->settings.pad_guid[1], kGuidB);
    EXPECT_STREQ(m_->pad_names[1], "Stick");
}

TEST_F(PsxBinds, AConnectedPadRecordsItsNameOnceAndACustomNameWins)
{
    // Starts with the placeholder name and id 0, a pad that is chosen but not connected.
    gamepad(0, kGuidA, "Gamepad", 0);
    load();
    const LauncherPadEntry pads[1] = {pad(21, "Arcade Stick", kGuidA)};
    launcher_binds_sync_psx_pad_sources(m_.get(), pads, 1);
    EXPECT_STREQ(m_->pad_names[0], "Arcade Stick");
    EXPECT_EQ(m_->pad_device_index[0], 21);
    EXPECT_NE(TempTree::read(ini_).find(std::string(kGuidA) + " = Arcade Stick\n"), std::string::npos);

    // Later frames with the same device name write nothing.
    fs::remove(ini_);
    // With the file removed, even one write in these frames would bring it back. The sync is meant
    // to run each frame, so it must not touch the disk when nothing has changed.
    for (int frame = 0; frame < 3; ++frame)
        launcher_binds_sync_psx_pad_sources(m_.get(), pads, 1);
    EXPECT_FALSE(fs::exists(ini_));

    // Renaming also marks the name as the user's own, which is why the next sync does not put
    // Arcade Stick back.
    launcher_binds_rename_psx_gamepad(m_.get(), 1, "Mine");
    EXPECT_TRUE(launcher_binds_psx_name_is_custom(kGuidA));
    EXPECT_FALSE(launcher_binds_psx_name_is_custom(""));
    launcher_binds_sync_psx_pad_sources(m_.get(), pads, 1);
    EXPECT_STREQ(m_->pad_names[0], "Mine");

    // Unplugged: the stored name stays, the device id goes.
    launcher_binds_sync_psx_pad_sources(m_.get(), nullptr, 0);
    EXPECT_STREQ(m_->pad_names[0], "Mine");
    EXPECT_EQ(m_->pad_device_index[0], 0);
}

TEST_F(PsxBinds, DeletingAProfileSwitchesEveryHolderToTheKeyboard)
{
    tree_.write("input.ini", std::string("[mapping.") + kGuidA + "]\ncross = x\n[mapping." + kGuidB + "]\ncross = y\n");
    // The first and third players hold the same pad. The model has only two players, so the check
    // on index 2 shows that deletion also reaches holders beyond the player count.
    gamepad(0, kGuidA);
    gamepad(2, kGuidA);
    gamepad(1, kGuidB);
    load();
    // The profile is named through a player: number 3 is index 2, whose GUID picks what is
    // deleted.
    launcher_binds_delete_psx_gamepad(m_.get(), 3);
    for (int i : {0, 2}) {
        EXPECT_EQ(m_->settings.player_source[i], 1) << i;
        EXPECT_STREQ(m_->settings.pad_guid[i], "") << i;
        EXPECT_STREQ(m_->pad_names[i], "") << i;
    }
    EXPECT_EQ(m_->settings.player_source[1], 2);
    EXPECT_STREQ(m_->pad_bind_labels[0][6], "a") << "labels rebuilt without the pad";
    const std::string text = TempTree::read(ini_);
    EXPECT_EQ(text.find(kGuidA), std::string::npos);
    EXPECT_NE(text.find(std::string("[mapping.") + kGuidB + "]"), std::string::npos);
    // Only the profile of the other pad is left.
    EXPECT_EQ(launcher_binds_psx_known_count(), 1);
}

TEST_F(PsxBinds, PadProfilesKeepNameCustomMarkAndDeadzone)
{
    gamepad(0, kGuidA, "Gamepad");
    load();
    EXPECT_STREQ(m_->pad_names[0], "Controller \xE2\x80\xA6" "00007801") << "hydrated at load";
    // Out of range on purpose: saving limits the percentage, so 140 is stored as 100.
    m_->settings.deadzone_pct[0] = 140;
    launcher_binds_save_psx_gamepad(m_.get(), 1);
    EXPECT_EQ(rui_psx_pad_binds_deadzone(ini_.c_str(), kGuidA), 100);

    launcher_binds_rename_psx_gamepad(m_.get(), 1, "Left hand");
    m_->settings.deadzone_pct[0] = 25;
    launcher_binds_save_psx_gamepad(m_.get(), 1);
    EXPECT_TRUE(launcher_binds_psx_name_is_custom(kGuidA)) << "saving keeps the user's mark";

    // Another visit: the profile brings name and deadzone back to a player given the pad.
    Model next = model_for(&kSystemProfilePsx);
    launcher_binds_load(next.get(), cfg_.c_str(), kb_.c_str());
    // The source is set with the placeholder name, so both the name and the deadzone seen
    // afterwards must come from the profile.
    launcher_model_set_source(next.get(), 1, 2, 3, "Gamepad", kGuidA);
    launcher_binds_apply_psx_pad_profile(next.get(), 1);
    EXPECT_STREQ(next->pad_names[1], "Left hand");
    EXPECT_EQ(next->settings.deadzone_pct[1], 25);
    char guid[40], name[64];
    // Returns 1 and fills both buffers for a known pad, and 0 once the index is past the last one.
    ASSERT_EQ(launcher_binds_psx_known_at(0, guid, sizeof guid, name, sizeof name), 1);
    EXPECT_STREQ(guid, kGuidA);
    EXPECT_STREQ(name, "Left hand");
    EXPECT_EQ(launcher_binds_psx_known_at(1, guid, sizeof guid, name, sizeof name), 0);
}

TEST_F(PsxBinds, LaunchSavesAProfileForEveryGamepadPlayer)
{
    m_ = model_for(&kSystemProfilePsx, 4);
    load();
    launcher_model_set_source(m_.get(), 0, 2, 0, nullptr, nullptr);
    launcher_model_set_source(m_.get(), 1, 2, 0, nullptr, nullptr);
    // Below the range, to be stored as 0.
    m_->settings.deadzone_pct[1] = -5;
    const LauncherPadEntry pads[2] = {pad(31, "Pad A", kGuidA), pad(32, "", kGuidB)};
    // Assigns the connected pads itself before saving, so no sync is needed first. The two
    // keyboard players of the four are left out.
    launcher_binds_prepare_psx_launch(m_.get(), pads, 2);
    EXPECT_STREQ(m_->settings.pad_guid[0], kGuidA);
    EXPECT_STREQ(m_->settings.pad_guid[1], kGuidB);
    EXPECT_STREQ(m_->pad_names[0], "Pad A");
    char name[64];
    rui_psx_pad_binds_name(ini_.c_str(), kGuidB, name, sizeof name);
    EXPECT_STREQ(name, "Controller \xE2\x80\xA6" "01000000") << "a pad without a device name";
    EXPECT_EQ(rui_psx_pad_binds_deadzone(ini_.c_str(), kGuidB), 0);
    rui_psx_pad_binds_name(ini_.c_str(), kGuidA, name, sizeof name);
    EXPECT_STREQ(name, "Pad A");
    const std::string text = TempTree::read(ini_);
    // Both mapping sections exist although no button was ever bound, so a profile is written in
    // full and not only when it differs.
    EXPECT_NE(text.find(std::string("[mapping.") + kGuidA + "]"), std::string::npos);
    EXPECT_NE(text.find(std::string("[mapping.") + kGuidB + "]"), std::string::npos);
}

// A program in a folder whose path is longer than 1,023 bytes keeps its pad profiles beside its
// key bindings, in that folder.
TEST(LauncherBindsProfile, PadProfilesOfADeepFolderAreWrittenBesideTheKeyBindings)
{
    TempTree tree;
    std::filesystem::path deep = tree.root();
    // Each round adds a folder name of 120 characters, within the usual limit for one name, until
    // the whole path has at least 1500.
    while (deep.string().size() < 1500)
        deep /= std::string(120, 'd');
    std::filesystem::create_directories(deep);
    const std::string kb = (deep / "keybinds.ini").string(), cfg = (deep / "config.ini").string();
    Model m = model_for(&kSystemProfilePsx, 4);
    launcher_binds_load(m.get(), cfg.c_str(), kb.c_str());
    EXPECT_EQ(std::string(psx_input_ini_path()), (deep / "input.ini").string());
    launcher_model_set_source(m.get(), 0, 2, 0, nullptr, nullptr);
    const LauncherPadEntry pads[1] = {pad(31, "Pad A", kGuidA)};
    launcher_binds_prepare_psx_launch(m.get(), pads, 1);
    EXPECT_NE(TempTree::read((deep / "input.ini").string()).find(std::string("[mapping.") + kGuidA + "]"),
              std::string::npos);
    // A path cut short could put a file in a folder further up, so the whole tree is searched and
    // each regular file must lie in the deepest folder.
    for (const auto& e : std::filesystem::recursive_directory_iterator(tree.root())) {
        if (e.is_regular_file()) {
            EXPECT_EQ(e.path().parent_path(), deep) << e.path();
        }
    }
}

TEST(LauncherBindsProfile, OperationsOfAnotherProfileOrNoModelDoNothing)
{
    TempTree tree;
    Model snes = model_for(&kSystemProfileSnes);
    // This model has a gamepad and a GUID, so only its profile can be the reason why nothing
    // happens.
    launcher_model_set_source(snes.get(), 0, 2, 1, "Pad", kGuidA);
    Model none = model_for(nullptr);
    // Three ways to have no PlayStation profile: another console, a null profile and a null model.
    for (LauncherModel* m : {snes.get(), none.get(), static_cast<LauncherModel*>(nullptr)}) {
        const LauncherPadEntry pads[1] = {pad(1, "Pad", kGuidB)};
        launcher_binds_sync_psx_pad_sources(m, pads, 1);
        launcher_binds_prepare_psx_launch(m, pads, 1);
        launcher_binds_save_psx_gamepad(m, 1);
        launcher_binds_delete_psx_gamepad(m, 1);
        launcher_binds_save_psx_keyboard(m, 1);
        launcher_binds_apply_psx_pad_profile(m, 0);
    }
    // The sync was offered a different pad, kGuidB, and must not have swapped it in.
    EXPECT_STREQ(snes->settings.pad_guid[0], kGuidA);
    // No file may have appeared in the working folder either.
    EXPECT_EQ(folder_entries(tree.cwd()), std::vector<std::string>{});
}

}  // namespace
