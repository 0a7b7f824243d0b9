#include "host/sidecar_files.h"

#include "host/host_paths.h"
#include "host_fixtures.h"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using host_fixtures::read_file;
using host_fixtures::write_file;

class SidecarTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_ = host_fixtures::make_temp_root();
        exe_dir_ = root_ / "velmora";
        fs::create_directories(exe_dir_);
        host_paths_override_exe_dir(exe_dir_);
    }
    void TearDown() override
    {
        host_paths_override_exe_dir({});
        fs::remove_all(root_);
    }

    fs::path root_;
    fs::path exe_dir_;
};

TEST_F(SidecarTest, RoundTripsInsideAndOutsideTheExecutableFolder)
{
    EXPECT_EQ(sidecar_cfg_path(nullptr, "bios.cfg"), exe_dir_ / "bios.cfg");

    const struct {
        fs::path chosen;
        std::string stored;
    } cases[] = {
        {exe_dir_ / "bios" / "SCPH1001.BIN", "bios/SCPH1001.BIN\n"},
        {exe_dir_ / "discs" / ".." / "discs" / "Game (Disc 1).cue", "discs/Game (Disc 1).cue\n"},
        {root_ / "elsewhere" / "game.cue", (root_ / "elsewhere" / "game.cue").string() + "\n"},
        // A backslash is part of a POSIX file name and is kept.
        {exe_dir_ / "odd\\name.bin", "odd\\name.bin\n"},
    };
    for (const auto& c : cases) {
        write_cached_path(nullptr, "disc.cfg", c.chosen);
        EXPECT_EQ(read_file(exe_dir_ / "disc.cfg"), c.stored);
        EXPECT_EQ(read_cached_path(nullptr, "disc.cfg"), fs::weakly_canonical(c.chosen));
    }

    // Only the sidecar remains: it was published, not left half-written beside a temporary.
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(exe_dir_))
        ++entries;
    EXPECT_EQ(entries, 1u);

    write_cached_path(nullptr, "bios.cfg", fs::path());
    EXPECT_EQ(read_file(exe_dir_ / "bios.cfg"), "\n");
    EXPECT_EQ(read_cached_path(nullptr, "bios.cfg"), fs::path());
}

TEST_F(SidecarTest, ReadTakesTheFirstLineAsTextWhateverItHolds)
{
    const std::string long_name(4000, 'x');
    const struct {
        std::string content;
        fs::path expected;
    } cases[] = {
        {"bios/SCPH1001.BIN\r\n", exe_dir_ / "bios" / "SCPH1001.BIN"},
        {"discs/game.cue\r\r\nsecond line\n", exe_dir_ / "discs" / "game.cue"},
        {"/abs/game.cue", "/abs/game.cue"},
        {"\nbios/SCPH1001.BIN\n", fs::path()},  // an empty first line
        {"", fs::path()},
        {std::string("\x01\xff garbage \x7f", 13) + "\n", exe_dir_ / std::string("\x01\xff garbage \x7f", 13)},
        {long_name + "\n", exe_dir_ / long_name},
    };
    for (const auto& c : cases) {
        write_file(exe_dir_ / "disc.cfg", c.content);
        EXPECT_EQ(read_cached_path(nullptr, "disc.cfg"), c.expected);
    }
    fs::remove(exe_dir_ / "disc.cfg");
    EXPECT_EQ(read_cached_path(nullptr, "disc.cfg"), fs::path());
    fs::create_directories(exe_dir_ / "disc.cfg");
    EXPECT_EQ(read_cached_path(nullptr, "disc.cfg"), fs::path());
}

}  // namespace
