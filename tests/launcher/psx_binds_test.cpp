// The launcher's keyboard store: defaults written when a file proves incomplete, its stricter
// section rule and conversion, the set rules for primary and alternate, and the runtime reading
// what it writes.
#include <gtest/gtest.h>

#include <SDL.h>

#include <string>

#include "../input/input_files.h"
#include "launcher/psx_binds.h"

namespace {

using input_test::read_file;
using input_test::write_file;

// Row numbers as the binding functions take them; the gaps are rows that these tests do not name.
enum Row { kUp = 0, kTriangle = 4, kCircle = 5, kCross = 6, kSquare = 7, kR1 = 10, kStart = 14 };

class PsxBindsTest : public ::testing::Test {
protected:
    // Only the path is made here. The file itself does not exist until a test writes it or init
    // does.
    void SetUp() override { path_ = (input_test::temp_dir() / "keybinds.ini").string(); }
    std::string path_;
};

TEST_F(PsxBindsTest, AMissingOrIncompleteFileIsReplacedByTheDefaults)
{
    rui_psx_binds_init(path_.c_str());
    const std::string fresh = read_file(path_);
    // The offset pins the text ahead of the first section to 292 bytes, so any change to that
    // header fails here.
    ASSERT_EQ(fresh.find("[player1]\n"), 292u);
    EXPECT_NE(fresh.find("up        = Up\ndown      = Down\nleft      = Left\nright     = Right\ntriangle  = A\n"),
              std::string::npos);
    EXPECT_EQ(rui_psx_binds_get(path_.c_str(), 0, kTriangle), SDL_SCANCODE_A);

    // Four bindings are too few for the file to count as complete. It is replaced whole, so "up =
    // W" is lost and the row reads Up again below.
    write_file(path_, "[player1]\nup = W\ndown = S\nstart = Space\nselect = Tab\n");
    rui_psx_binds_init(path_.c_str());
    EXPECT_EQ(read_file(path_), fresh);
    EXPECT_EQ(rui_psx_binds_get(path_.c_str(), 0, kUp), SDL_SCANCODE_UP);
}

TEST_F(PsxBindsTest, SectionsAndTextsFollowTheLaunchersRules)
{
    // Valid and invalid sections are mixed on purpose: Q under "[player 2]" must not reach player
    // 2, whose proper section is "[player2]". A row absent from that section reads its default,
    // while one with an unknown name reads 0.
    const std::string text = "[player 2]\ncross = Q\n[player6]\ncross = Q\n[player2]\ncircle = mouse left\n"
                             "square = rmb, X\ntriangle = Mouse4\n[player3]\nr1 = F1\n";
    write_file(path_, text);
    rui_psx_binds_init(path_.c_str());
    EXPECT_EQ(read_file(path_), text) << "a file with counted lines is left untouched";
    EXPECT_EQ(rui_psx_binds_get(path_.c_str(), 1, kCross), SDL_SCANCODE_X) << "[player 2] is no player here";
    EXPECT_EQ(rui_psx_binds_get(path_.c_str(), 1, kCircle), 0) << "mouse left is no launcher name";
    // Mouse buttons share the number space of keys but lie above SDL's 512 scancodes: LMB is 513,
    // rmb 515 and Mouse4 516, so they cannot be mistaken for a key.
    EXPECT_EQ(rui_psx_binds_get(path_.c_str(), 1, kSquare), 515);
    EXPECT_EQ(rui_psx_binds_get_slot(path_.c_str(), 1, kSquare, 1), SDL_SCANCODE_X);
    EXPECT_EQ(rui_psx_binds_get(path_.c_str(), 1, kTriangle), 516);
    EXPECT_EQ(rui_psx_binds_get(path_.c_str(), 2, kR1), SDL_SCANCODE_F1);
    // Player index 5 and row 24 both read as 0, the same answer as an unbound row.
    EXPECT_EQ(rui_psx_binds_get(path_.c_str(), 5, kR1), 0);
    EXPECT_EQ(rui_psx_binds_get(path_.c_str(), 0, 24), 0);
    EXPECT_EQ(psx_kb_name_to_scancode("mouse left"), 0);
    EXPECT_EQ(psx_kb_name_to_scancode("LMB"), 513);
}

TEST_F(PsxBindsTest, PrimaryAndAlternateNeverHoldTheSameCode)
{
    rui_psx_binds_init(path_.c_str());
    rui_psx_binds_set_slot(path_.c_str(), 0, kCross, 1, SDL_SCANCODE_SPACE);
    EXPECT_EQ(rui_psx_binds_get_slot(path_.c_str(), 0, kCross, 1), SDL_SCANCODE_SPACE);
    EXPECT_NE(read_file(path_).find("cross     = X, Space\n"), std::string::npos);
    // The slot written last wins: Space moves to the primary and the alternate becomes 0. The next
    // step does the reverse, and the primary X is lost.
    rui_psx_binds_set(path_.c_str(), 0, kCross, SDL_SCANCODE_SPACE);
    EXPECT_EQ(rui_psx_binds_get_slot(path_.c_str(), 0, kCross, 1), 0);
    rui_psx_binds_set_slot(path_.c_str(), 0, kCross, 1, SDL_SCANCODE_SPACE);
    EXPECT_EQ(rui_psx_binds_get(path_.c_str(), 0, kCross), 0);
    rui_psx_binds_set_slot(path_.c_str(), 0, kCross, 0, SDL_SCANCODE_SPACE);
    EXPECT_EQ(rui_psx_binds_get_slot(path_.c_str(), 0, kCross, 1), 0);
    // Code 0 unbinds the row. It is stored as the word None, so the row stays in the file.
    rui_psx_binds_set(path_.c_str(), 0, kStart, 0);
    EXPECT_NE(read_file(path_).find("start     = None\n"), std::string::npos);
    rui_psx_binds_reset(path_.c_str(), 0);
    EXPECT_EQ(rui_psx_binds_get(path_.c_str(), 0, kCross), SDL_SCANCODE_X);
    EXPECT_EQ(rui_psx_binds_get(path_.c_str(), 0, kStart), SDL_SCANCODE_RETURN);
    // Player 7 and player -1 do not exist; these two calls only have to return.
    rui_psx_binds_set(path_.c_str(), 7, kStart, 4);
    rui_psx_binds_reset(path_.c_str(), -1);
}

}  // namespace
