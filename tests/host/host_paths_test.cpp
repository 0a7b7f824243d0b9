/*
 * Checks how the host finds files, rebuilds option values that were split at blanks, trims text
 * and decides on game mode. The path tests work in a temporary tree and override the executable's
 * folder, so lookups start from a known place two levels below the root. The joiner tests build an
 * argv from strings they own, since the joiner receives plain pointers. The game-mode and trimming
 * tests are tables of inputs and expected results.
 */
#include "host/host_paths.h"

#include "host_fixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

namespace fs = std::filesystem;
using host_fixtures::write_file;

// Creates root_/install/bin and makes it the executable's folder. Tests put files at different
// heights of this tree to see which one a lookup picks.
class HostPathsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_ = host_fixtures::make_temp_root();
        exe_dir_ = root_ / "install" / "bin";
        fs::create_directories(exe_dir_);
        host_paths_override_exe_dir(exe_dir_);
    }
    void TearDown() override
    {
        // The override applies to the whole process; an empty path lifts it, so tests without this
        // fixture get the real folder again.
        host_paths_override_exe_dir({});
        fs::remove_all(root_);
    }

    fs::path root_;
    fs::path exe_dir_;
};

// Runs without the path fixture, so no override is in force. The expected folder comes from
// Linux's link to the running binary, and a misleading argv[0] must not change the result.
TEST(HostExeDir, IsTheFolderOfTheRunningProgram)
{
    const fs::path self = fs::read_symlink("/proc/self/exe");
    EXPECT_EQ(exe_dir_from_argv(nullptr), self.parent_path());
    EXPECT_EQ(exe_dir_from_argv("/elsewhere/velmora"), self.parent_path());
}

TEST_F(HostPathsTest, FindUpwardLooksFromNestedFoldersAndFilesAndStopsAtTheRoot)
{
    write_file(root_ / "game.toml", "x");
    write_file(root_ / "install" / "assets" / "velmora.png", "x");
    const fs::path deep = root_ / "install" / "bin" / "a" / "b";
    fs::create_directories(deep);
    write_file(deep / "note.txt", "x");

    // The result is the folder that holds the name, not the path of the file itself.
    EXPECT_EQ(find_upward(deep, "game.toml"), root_);
    EXPECT_EQ(find_upward(deep / "note.txt", "game.toml"), root_);  // a file starts at its folder
    EXPECT_EQ(find_upward(deep / "note.txt", "note.txt"), deep);
    // The name may have several parts. The whole of assets/velmora.png is looked for at each
    // level, so the answer is install and not assets.
    EXPECT_EQ(find_upward(deep, fs::path("assets") / "velmora.png"), root_ / "install");
    // The search goes on above the temporary tree, so the name has to be one that exists in no
    // parent folder.
    EXPECT_EQ(find_upward(deep, "no-such-file-anywhere.velmora"), fs::path());
}

TEST_F(HostPathsTest, RuntimePathIsFoundAsGivenBesideTheExecutableOrAbove)
{
    write_file(root_ / "game.toml", "above");
    // Nothing lies beside the executable yet, so the search climbs from install/bin to the root.
    EXPECT_EQ(resolve_existing_runtime_path("game.toml", nullptr), root_ / "game.toml");

    write_file(exe_dir_ / "game.toml", "beside");
    // Both copies exist now, and the nearer one wins.
    EXPECT_EQ(resolve_existing_runtime_path("game.toml", nullptr), exe_dir_ / "game.toml");

    const fs::path absolute = root_ / "game.toml";
    // An absolute name is taken as it is, even with a file of the same name beside the executable.
    EXPECT_EQ(resolve_existing_runtime_path(absolute.c_str(), nullptr), absolute);
    // A missing absolute name is not searched for upward.
    EXPECT_EQ(resolve_existing_runtime_path((root_ / "x" / "game.toml").c_str(), nullptr), fs::path());
    EXPECT_EQ(resolve_existing_runtime_path("missing.toml", nullptr), fs::path());
    EXPECT_EQ(resolve_existing_runtime_path("", nullptr), fs::path());
    EXPECT_EQ(resolve_existing_runtime_path(nullptr, nullptr), fs::path());
}

TEST_F(HostPathsTest, AnchorOnExeDirJoinsRelativePathsOnly)
{
    // An empty path stays empty instead of turning into the executable's folder, so "not set"
    // remains recognisable.
    EXPECT_EQ(anchor_on_exe_dir(nullptr, fs::path()), fs::path());
    // The file is never created here: anchoring only joins paths and does not require the target
    // to exist.
    EXPECT_EQ(anchor_on_exe_dir(nullptr, "discs/game.cue"), exe_dir_ / "discs" / "game.cue");
    EXPECT_EQ(anchor_on_exe_dir(nullptr, "/media/game.cue"), fs::path("/media/game.cue"));
}

TEST(HostText, TrimCopyRemovesOuterWhiteSpaceOnly)
{
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"", ""}, {" \t \t ", ""}, {"abc", "abc"}, {"\r\n abc def\t\v\f", "abc def"}, {"a\tb", "a\tb"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(trim_copy(c.in), c.out) << '"' << c.in << '"';
}

// The joiner glues words together with single blanks and keeps the longest join that exists. In
// the first case words 2 to 5 form the disc path, although words 2 and 3 alone already name an
// existing file.
TEST_F(HostPathsTest, JoinerRejoinsAPathTheShellSplitAtBlanks)
{
    const fs::path disc = root_ / "My Games" / "Game (Disc 1).cue";
    write_file(disc, "x");
    write_file(root_ / "My Games" / "Game", "x");  // a shorter join exists too: the longest wins
    const std::string dir_part = (root_ / "My").string();
    const struct {
        std::vector<std::string> args;
        int option;
        std::string value;
        // Index of the last word used up, so that a caller's loop increment lands on the next
        // option.
        int last;
    } cases[] = {
        // Split into three words and followed by another option: the joined path, resumed at --netplay.
        {{"velmora", "--disc", dir_part, "Games/Game", "(Disc", "1).cue", "--netplay"}, 1, disc.string(), 5},
        // Nothing joined exists: the first word alone, the index advances by one.
        {{"velmora", "--disc", "nothing", "here", "at all"}, 1, "nothing", 2},
        // An existing first word stays when the words after it make no existing path.
        {{"velmora", "--bios", disc.string(), "extra"}, 1, disc.string(), 2},
    };
    for (const auto& c : cases) {
        std::vector<char*> argv;
        // The loop must bind by reference: argv keeps pointers into these strings, and a copy
        // would be gone after each pass.
        for (const std::string& a : c.args)
            argv.push_back(const_cast<char*>(a.c_str()));
        HostOptionJoiner joiner{int(argv.size()), argv.data(), {}};
        int index = c.option;
        const char* value = join_option_value(joiner, index);
        EXPECT_EQ(std::string(value), c.value);
        EXPECT_EQ(index, c.last);
    }
}

// Collects all 40 pointers before reading any of them. If the joiner's storage moved while
// growing, the early ones would dangle.
TEST_F(HostPathsTest, JoinedValuesStayAtTheirAddressForTheWholeRun)
{
    std::vector<std::string> args{"velmora"};
    for (int i = 0; i < 40; ++i) {
        args.push_back("--opt");
        args.push_back("v" + std::to_string(i));
    }
    // Built only after args is complete, because adding to args can move its strings and
    // invalidate the pointers.
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    HostOptionJoiner joiner{int(argv.size()), argv.data(), {}};
    std::vector<const char*> values;
    // The call moves i from the option to its value, and the increment then reaches the next
    // option. The bound guarantees that a value follows: 81 words give 40 pairs.
    for (int i = 1; i + 1 < joiner.argc; ++i)
        values.push_back(join_option_value(joiner, i));
    ASSERT_EQ(values.size(), 40u);
    for (size_t i = 0; i < values.size(); ++i)
        EXPECT_STREQ(values[i], ("v" + std::to_string(i)).c_str());
}

// The rows set contradictory signals to pin down the priority: command line, then the
// PSX_GAME_MODE value, then gamescope, then Steam, and desktop if none decides.
TEST(HostGameMode, SignalsDecideInOrder)
{
    const struct {
        const char* psx;
        const char* xdg;
        const char* gamescope;
        const char* steam;
        // 1 forces the mode on, 0 forces it off, and -1 leaves the decision to the environment.
        int cli;
        int on;
        const char* reason;
    } cases[] = {
        {"0", "gamescope", "wayland-1", "1", 1, 1, "--game-mode"},
        {"1", nullptr, nullptr, nullptr, 0, 0, "--no-game-mode"},
        {"0", "gamescope", nullptr, nullptr, -1, 0, "PSX_GAME_MODE"},
        {"00", nullptr, nullptr, nullptr, -1, 1, "PSX_GAME_MODE"},  // only the single digit zero is off
        {"yes", nullptr, nullptr, nullptr, -1, 1, "PSX_GAME_MODE"},
        {"", "KDE:gamescope", nullptr, nullptr, -1, 1, "gamescope session"},
        {nullptr, "GNOME", "gamescope-0", nullptr, -1, 1, "gamescope session"},
        {nullptr, "GNOME", "", "1", -1, 1, "Steam gamepad session"},
        {nullptr, "GNOME", "", "11", -1, 0, "desktop"},
        {nullptr, nullptr, nullptr, nullptr, -1, 0, "desktop"},
    };
    for (const auto& c : cases) {
        // The values are matched by position, so their order must follow the struct's fields.
        const PsxGameModeSignals signals{c.psx, c.xdg, c.gamescope, c.steam, c.cli};
        const char* reason = nullptr;
        EXPECT_EQ(psx_game_mode_detect(&signals, &reason), c.on) << c.reason;
        EXPECT_STREQ(reason, c.reason);
        // The reason is optional; leaving it out must not change the decision.
        EXPECT_EQ(psx_game_mode_detect(&signals, nullptr), c.on);
    }
    const char* reason = nullptr;
    // Null signals mean off, with a reason of their own that differs from an ordinary desktop.
    EXPECT_EQ(psx_game_mode_detect(nullptr, &reason), 0);
    EXPECT_STREQ(reason, "no environment");
}

}  // namespace
