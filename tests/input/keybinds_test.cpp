// keybinds.ini in the runtime: the file written byte for byte, the reader's rules (sections,
// alternates, aliases, defaults for an emptied player), pad words and stick bytes from synthetic
// keyboard states, suppression until release, and the at-most-once rule of the setters.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstring>
#include <string>

#include "input/keybinds.h"
#include "input_files.h"

namespace {

using input_test::read_file;
using input_test::write_file;

// Row numbers as the keybinds functions take them. The tests also use 7 for triangle, 8 for l1 and
// 9 for r1 as plain numbers.
enum Row { kUp = 0, kDown = 1, kCross = 4, kCircle = 5, kSquare = 6, kStart = 14, kLsUp = 16, kLsDown = 17 };

// The bindings are global and outlive both a test and its folder, so the fixture puts all five
// players back to their defaults before each test.
class KeybindsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = input_test::temp_dir();
        for (int p = 1; p <= 5; ++p)
            psx_keybinds_reset_player(p);
        // Session binds stand in front of a player's own, so resetting the players alone would
        // leave them in force.
        psx_keybinds_clear_session_players();
        std::memset(keys_, 0, sizeof keys_);
    }
    // The slash at the end marks the argument as a folder; without it the path could be taken for
    // the program file.
    void load(const std::string& text)
    {
        write_file(dir_ / "keybinds.ini", text);
        psx_keybinds_init((dir_.string() + "/").c_str());
    }
    input_test::fs::path dir_;
    uint8_t keys_[SDL_NUM_SCANCODES];
};

TEST_F(KeybindsTest, AMissingFileIsWrittenWithTheHeaderAndEveryPlayersDefaults)
{
    testing::internal::CaptureStdout();
    psx_keybinds_init((dir_.string() + "/").c_str());
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string path = (dir_ / "keybinds.ini").string();
    EXPECT_EQ(out, "[Keybinds] Wrote " + path + "\n");
    const std::string text = read_file(path);
    // The first section starts right where the header ends, so this offset fixes the length of the
    // header in bytes.
    ASSERT_EQ(text.find("[player1]\n"), 925u);
    EXPECT_EQ(text.substr(0, 46), "# Keyboard keybinds (keyboard -> controller).\n");
    // The 14 bytes before the section are the end of the header's last line and one blank line.
    EXPECT_EQ(text.substr(925 - 14, 14), "\"Keyboard\").\n\n");
    EXPECT_NE(text.find("[player1]\nup        = Up\ndown      = Down\n"), std::string::npos);
    EXPECT_NE(text.find("cross     = X\ncircle    = S\n"), std::string::npos);
    EXPECT_NE(text.find("select    = Right Shift\nls_up     = Up\n"), std::string::npos);
    // rs_right is the last row, so this text joins the end of one player's section to the start of
    // the next, with the blank line between them.
    EXPECT_NE(text.find("rs_right  = None\n\n[player5]\n"), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 2), "\n\n");
}

TEST_F(KeybindsTest, WrittenBindingsReadBackTheSame)
{
    psx_keybinds_init((dir_.string() + "/").c_str());
    // One binding of each sort: a key, a mouse button as the alternate (513 is written as Mouse1),
    // and an unbound row.
    psx_keybinds_set_button(2, kCross, SDL_SCANCODE_SPACE);
    psx_keybinds_set_button_alt(2, kCross, 513);
    psx_keybinds_set_button(4, kStart, 0);
    psx_keybinds_save();
    EXPECT_NE(read_file(dir_ / "keybinds.ini").find("cross     = Space, Mouse1\n"), std::string::npos);
    // Wipes the values in memory, so what is read below can only have come from the file.
    for (int p = 1; p <= 5; ++p)
        psx_keybinds_reset_player(p);
    psx_keybinds_init((dir_.string() + "/").c_str());
    EXPECT_EQ(psx_keybinds_get_button(2, kCross), SDL_SCANCODE_SPACE);
    EXPECT_EQ(psx_keybinds_get_button_alt(2, kCross), 513);
    // A single unbound row stays unbound after loading, unlike a player whose rows are all None.
    EXPECT_EQ(psx_keybinds_get_button(4, kStart), 0);
    EXPECT_EQ(psx_keybinds_get_button(1, kCross), SDL_SCANCODE_X);
}

TEST_F(KeybindsTest, TheReaderTakesSectionsAlternatesAndAliasesByItsRules)
{
    // Built from the function's own row names, so that all 24 rows are None; one row left out
    // would be a different case.
    std::string p3 = "[player3]\n";
    for (int r = 0; r < 24; ++r)
        p3 += std::string(psx_keybinds_button_name(r)) + " = None\n";
    // Each line tries one rule: names match in any case and with blanks around them, the part
    // after a comma is the alternate, an unknown row such as jump is skipped, and [player 2] and
    // [player02] both mean player 2.
    load("; comment\n# comment\ncross = Q\n"  // outside any player: ignored
         "[player1]\n  CROSS =  X , Mouse1  \ncircle=mouse left\nsquare = lmb\njump = X\nl1 =\n"
         "[player 2]\ncircle = Tab\n"
         "[player02]\nsquare = esc\n"
         "[player6]\ntriangle = Q\n"
         "[other]\ntriangle = Q\n" +
         p3 + "[player4]\nr1 = " + std::string(400, 'z') + "\n");
    EXPECT_EQ(psx_keybinds_get_button(1, kCross), SDL_SCANCODE_X);
    EXPECT_EQ(psx_keybinds_get_button_alt(1, kCross), 513);
    EXPECT_EQ(psx_keybinds_get_button(1, kCircle), 513) << "the runtime knows mouse left";
    EXPECT_EQ(psx_keybinds_get_button(1, kSquare), 513);
    EXPECT_EQ(psx_keybinds_get_button(1, 8), 0) << "an empty binding unbinds";
    EXPECT_EQ(psx_keybinds_get_button(2, kCircle), SDL_SCANCODE_TAB) << "player with a blank";
    EXPECT_EQ(psx_keybinds_get_button(2, kSquare), SDL_SCANCODE_ESCAPE) << "player02";
    // Q was given only under [player6] and [other]. If such a section left the one before it open,
    // player 2 would have Q here, so the loop looks at every player.
    for (int p = 1; p <= 5; ++p)
        EXPECT_EQ(psx_keybinds_get_button(p, 7), SDL_SCANCODE_A) << "triangle of player " << p;
    EXPECT_EQ(psx_keybinds_get_button(3, kCross), SDL_SCANCODE_X) << "an all-None player takes the defaults";
    EXPECT_EQ(psx_keybinds_get_button(4, 9), 0) << "an overlong name is no key";

    // A line without an alternate clears one loaded before.
    load("[player1]\ncross = X\n");
    // The first load had put Mouse1 here.
    EXPECT_EQ(psx_keybinds_get_button_alt(1, kCross), 0);
}

TEST_F(KeybindsTest, BindingTextsBecomeCodes)
{
    // Keys give SDL scancodes, and mouse buttons lie above them at 512 plus the button number, so
    // Mouse5 is 517. Unknown names give 0, the same as None, so a caller cannot tell the two
    // apart.
    const struct {
        const char* text;
        int code;
    } kCases[] = {{"Return", 40}, {"enter", 40}, {"LSHIFT", 225}, {"rctrl", 228}, {"Space", 44}, {"backslash", 49},
                  {"esc", 41},    {"Mouse5", 517}, {"mouse x2", 517}, {"rmb", 515}, {"None", 0}, {"", 0},
                  {"bogus", 0},   {"Keypad +", SDL_SCANCODE_KP_PLUS}};
    for (const auto& c : kCases)
        EXPECT_EQ(name_to_scancode(c.text), c.code) << c.text;
    EXPECT_EQ(name_to_scancode(nullptr), 0);
    EXPECT_STREQ(psx_keybinds_button_name(23), "rs_right");
    EXPECT_STREQ(psx_keybinds_button_label(4), "Cross (X)");
    // Rows run from 0 to 23. Outside that range the text is a question mark and not null, so it
    // can be printed without a check.
    EXPECT_STREQ(psx_keybinds_button_name(24), "?");
    EXPECT_STREQ(psx_keybinds_button_label(-1), "?");
    EXPECT_EQ(psx_keybinds_button_count(), 24);
}

TEST_F(KeybindsTest, PadWordsAndSticksFromAKeyboardState)
{
    keys_[SDL_SCANCODE_X] = 1;
    keys_[SDL_SCANCODE_LEFT] = 1;
    keys_[SDL_SCANCODE_RIGHT] = 1;
    keys_[SDL_SCANCODE_UP] = 1;
    // A pressed button clears its bit. X, left, right and up take 0x4000, 0x0080, 0x0020 and
    // 0x0010 from 0xFFFF, which leaves 0xBF4F. Left and right are both reported here, though the
    // stick has to choose one.
    EXPECT_EQ(psx_keybinds_pad_word(keys_, 1), uint16_t(0xFFFF & ~0x4000 & ~0x0080 & ~0x0020 & ~0x0010));
    // 0x80 is the centre. By default the arrow keys drive the left stick as well as the d-pad, so
    // the first two bytes move and the right stick keeps what the caller put in.
    uint8_t sticks[4] = {0x80, 0x80, 0x80, 0x80};
    psx_keybinds_sticks(keys_, 1, sticks);
    EXPECT_EQ(sticks[0], 255) << "right wins over left";
    EXPECT_EQ(sticks[1], 0);
    EXPECT_EQ(sticks[2], 0x80);
    EXPECT_TRUE(psx_keybinds_dpad_active(keys_, 1));
    // A player outside 1 to 5 or a missing key state reads as no button pressed.
    EXPECT_EQ(psx_keybinds_pad_word(keys_, 0), 0xFFFF);
    EXPECT_EQ(psx_keybinds_pad_word(keys_, 6), 0xFFFF);
    EXPECT_EQ(psx_keybinds_pad_word(nullptr, 1), 0xFFFF);
    uint8_t untouched[4] = {1, 2, 3, 4};
    // For a bad player the caller's bytes are left as they were, not set to the centre.
    psx_keybinds_sticks(keys_, 9, untouched);
    EXPECT_EQ(untouched[0], 1);

    // Session binds replace a player's own and have no alternates.
    int32_t session[24] = {};
    // The other rows stay 0, that is unbound, so X must now press start alone and no longer cross.
    session[kStart] = SDL_SCANCODE_X;
    ASSERT_EQ(psx_keybinds_set_session_player(2, session), 1);
    EXPECT_EQ(psx_keybinds_set_session_player(6, session), 0);
    // The refused call must leave the binds set above in force, which the next pad word shows.
    EXPECT_EQ(psx_keybinds_set_session_player(2, nullptr), 0);
    EXPECT_EQ(psx_keybinds_pad_word(keys_, 2), uint16_t(0xFFFF & ~0x0008));
    psx_keybinds_clear_session_players();
    // Player 2 has its own defaults again, and these are the same as player 1's.
    EXPECT_EQ(psx_keybinds_pad_word(keys_, 2), psx_keybinds_pad_word(keys_, 1));
}

TEST_F(KeybindsTest, ASuppressedKeyCountsAgainOnlyAfterOneRelease)
{
    // The key is already down when it is suppressed, as it is when a press was used for something
    // else and must not reach the pad too.
    keys_[SDL_SCANCODE_X] = 1;
    psx_keybinds_suppress_control(1, SDL_SCANCODE_X);
    psx_keybinds_suppress_control(1, 600);  // out of range: nothing
    EXPECT_TRUE(psx_keybinds_control_suppressed(1, SDL_SCANCODE_X));
    EXPECT_EQ(psx_keybinds_pad_word(keys_, 1), 0xFFFF);
    // One byte for each SDL scancode. The function takes no player, so a key that player 1 has
    // suppressed is hidden from the host as well.
    uint8_t host[512];
    psx_keybinds_host_keys(keys_, host);
    EXPECT_EQ(host[SDL_SCANCODE_X], 0);
    EXPECT_EQ(psx_keybinds_pad_word(keys_, 2), uint16_t(0xFFFF & ~0x4000)) << "other players are not affected";

    keys_[SDL_SCANCODE_X] = 0;
    // More than a check: this call shows the code the key in its released state, and that is what
    // ends the suppression. control_suppressed takes no key state and could not notice it.
    EXPECT_EQ(psx_keybinds_pad_word(keys_, 1), 0xFFFF);
    EXPECT_FALSE(psx_keybinds_control_suppressed(1, SDL_SCANCODE_X));
    keys_[SDL_SCANCODE_X] = 1;
    EXPECT_EQ(psx_keybinds_pad_word(keys_, 1), uint16_t(0xFFFF & ~0x4000));
    psx_keybinds_host_keys(keys_, host);
    EXPECT_EQ(host[SDL_SCANCODE_X], 1);
    // A missing key state clears the output, so no key from the call before stays pressed.
    psx_keybinds_host_keys(nullptr, host);
    EXPECT_EQ(host[SDL_SCANCODE_X], 0);
    // Only has to return; there is nowhere to write.
    psx_keybinds_host_keys(keys_, nullptr);
}

TEST_F(KeybindsTest, ACodeIsBoundAtMostOncePerPlayer)
{
    // Z belongs to square by default, so square has to give it up. The rule works within one
    // player, and player 2 keeps its own.
    psx_keybinds_set_button(1, kCircle, SDL_SCANCODE_Z);
    EXPECT_EQ(psx_keybinds_get_button(1, kSquare), 0);
    EXPECT_EQ(psx_keybinds_get_button(2, kSquare), SDL_SCANCODE_Z);
    // Down is on two rows by default, down and ls_down, and an alternate takes it from both. The
    // defaults may therefore share a key; the rule applies when a binding is set.
    psx_keybinds_set_button_alt(1, kUp, SDL_SCANCODE_DOWN);
    EXPECT_EQ(psx_keybinds_get_button(1, kDown), 0);
    EXPECT_EQ(psx_keybinds_get_button(1, kLsDown), 0);
    EXPECT_EQ(psx_keybinds_get_button(1, kLsUp), SDL_SCANCODE_UP);
    // The other direction: setting a first binding also removes the same code from an alternate.
    psx_keybinds_set_button(1, kDown, SDL_SCANCODE_DOWN);
    EXPECT_EQ(psx_keybinds_get_button_alt(1, kUp), 0);
    // Out-of-range rows and players.
    psx_keybinds_set_button(1, 24, 5);
    psx_keybinds_set_button(0, 0, 5);
    EXPECT_EQ(psx_keybinds_get_button(0, 0), 0);
    EXPECT_EQ(psx_keybinds_get_button(1, 24), 0);
    psx_keybinds_set_button_alt(9, kCross, 515);
    EXPECT_EQ(psx_keybinds_get_button_alt(1, kCross), 515) << "a bad player sets player 1's alternate";
    EXPECT_EQ(psx_keybinds_get_button_alt(7, kCross), 515);
    EXPECT_EQ(psx_keybinds_get_button_alt(1, 30), 0);
    psx_keybinds_reset_player(1);
    // A reset brings back the first bindings and, as the next line shows, clears the alternates,
    // which have no defaults.
    EXPECT_EQ(psx_keybinds_get_button(1, kSquare), SDL_SCANCODE_Z);
    EXPECT_EQ(psx_keybinds_get_button_alt(1, kCross), 0);
}

TEST_F(KeybindsTest, TheFileLiesInTheFolderOrBesideTheProgram)
{
    const std::string d = dir_.string();
    input_test::fs::create_directories(dir_ / "sub");
    // A real file without an extension, so that its path can be told from a folder. velmora.exe is
    // not created and has to be recognised without looking at the disk.
    write_file(dir_ / "velmora", "exe");
    // In order: a folder with a slash, an existing folder without one, a program path by its
    // extension, and a program path that is an existing file.
    const struct {
        std::string arg;
        std::string path;
    } kCases[] = {{d + "/", d + "/keybinds.ini"},
                  {d + "/sub", d + "/sub/keybinds.ini"},
                  {d + "/velmora.exe", d + "/keybinds.ini"},
                  {d + "/velmora", d + "/keybinds.ini"}};
    for (const auto& c : kCases) {
        psx_keybinds_init(c.arg.c_str());
        EXPECT_EQ(std::string(psx_keybinds_path()), c.path) << c.arg;
    }
    // A file that exists but cannot be read as a file is never replaced.
    input_test::fs::create_directories(dir_ / "blocked" / "keybinds.ini");
    // A folder stands where the file should be, so the name exists but can be neither read nor
    // written as a file.
    psx_keybinds_init((d + "/blocked/").c_str());
    EXPECT_TRUE(input_test::fs::is_directory(dir_ / "blocked" / "keybinds.ini"));
}

// A program folder of any depth keeps its bindings in that folder: no part of the path is cut.
TEST_F(KeybindsTest, ADeepProgramFolderKeepsItsWholePath)
{
    input_test::fs::path deep = dir_;
    // Twelve names of 100 letters with their separators add 1212 characters. Each name stays short
    // enough for common file systems; only the whole path is long.
    for (int i = 0; i < 12; ++i)
        deep /= std::string(100, char('a' + i));
    input_test::fs::create_directories(deep);
    write_file(deep / "velmora", "exe");
    // Guards the test itself: with a shorter path it would pass without proving anything.
    ASSERT_GT(deep.string().size(), 1200u);
    psx_keybinds_init((deep / "velmora").c_str());
    EXPECT_EQ(std::string(psx_keybinds_path()), (deep / "keybinds.ini").string());
    EXPECT_TRUE(input_test::fs::exists(deep / "keybinds.ini"));
    size_t files = 0;
    for (const auto& e : input_test::fs::recursive_directory_iterator(dir_))
        files += e.is_regular_file();
    // The two are the program and its bindings. A path cut short would have put a file in one of
    // the upper folders, where the walk from dir_ counts it.
    EXPECT_EQ(files, 2u) << "nothing written outside the folder";
}

// A huge file is not read (it would hold start-up): the defaults apply and the file stays.
TEST_F(KeybindsTest, AnOversizedFileIsLeftAloneWithTheDefaults)
{
    std::string text = "[Player1]\ncross = Q\n";
    // 2097153 bytes, one more than the limit. Blank lines fill the rest, so the text is valid and
    // only its size speaks against it.
    text.resize((2u << 20) + 1, '\n');
    testing::internal::CaptureStderr();
    load(text);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("keybinds.ini is 2097153 bytes, more than the 2 MiB a key binding file may have"),
              std::string::npos)
        << log;
    EXPECT_EQ(psx_keybinds_get_button(1, kCross), SDL_SCANCODE_X);
    EXPECT_EQ(read_file(dir_ / "keybinds.ini"), text);
}

}  // namespace
