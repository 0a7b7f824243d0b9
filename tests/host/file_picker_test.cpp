// The picker runs a real child program: a stand-in zenity script on PATH.
#include "host/file_picker.h"

#include "host/host_message.h"
#include "host/host_paths.h"
#include "host_fixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <csignal>

#include <pthread.h>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using host_fixtures::read_file;
using host_fixtures::write_file;

// Each test runs with PATH cut down to one private folder, so a picker exists only if the test
// installs a script there. The scripts get by on shell built-ins, since no other tool can be found
// by name, and they leave what they saw in files under root_ for the test to read once the call
// returns.
class FilePickerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Either flag set to nonzero makes the picker refuse to prompt, and TearDown leaves
        // g_headless at 1, so both are cleared before each test.
        g_headless = 0;
        g_hidden_window = 0;
        root_ = host_fixtures::make_temp_root();
        tools_ = root_ / "tools";
        fs::create_directories(tools_);
        const char* path = std::getenv("PATH");
        // Copied before setenv, which may invalidate the pointer from getenv. An unset PATH is
        // kept as an empty string and restored as such.
        saved_path_ = path ? path : "";
        ::setenv("PATH", tools_.c_str(), 1);
    }
    void TearDown() override
    {
        ::setenv("PATH", saved_path_.c_str(), 1);
        g_headless = 1;  // no other test may open a message box
        fs::remove_all(root_);
    }

    // A picker that records its arguments, one per line, prints out and exits with status.
    void install_picker(const char* name, const std::string& out, int status)
    {
        const fs::path script = tools_ / name;
        // The text in out sits inside single quotes in the script, so it must not contain one
        // itself. Printing through '%s' keeps percent signs and backslashes literal.
        write_file(script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + (root_ / "args").string() +
                               "'\nprintf '%s' '" + out + "'\nexit " + std::to_string(status) + "\n");
        ::chmod(script.c_str(), 0755);
    }
    std::string recorded_args() const { return read_file(root_ / "args"); }

    fs::path root_;
    fs::path tools_;
    std::string saved_path_;
};

TEST_F(FilePickerTest, ZenityChoiceIsReturnedWithTheTitleAndFilters)
{
    install_picker("zenity", "/media/discs/Game (Disc 1).cue\n", 0);
    fs::path chosen = "unchanged";
    ASSERT_TRUE(pick_runtime_file("Select Game disc image", HOST_PICKER_FILTERS_DISC, &chosen, "--disc"));
    // The script's output ends in a newline that must not reach the path, while its spaces and
    // parentheses must survive.
    EXPECT_EQ(chosen, "/media/discs/Game (Disc 1).cue");
    EXPECT_EQ(recorded_args(), "--file-selection\n"
                               "--title=Select Game disc image\n"
                               "--file-filter=Disc images (*.cue;*.bin;*.img;*.iso;*.car;*.chd) | "
                               "*.cue *.bin *.img *.iso *.car *.chd\n"
                               "--file-filter=All Files (*.*) | *\n");
}

TEST_F(FilePickerTest, KdialogIsUsedWhenZenityIsAbsent)
{
    install_picker("kdialog", "/roms/SCPH1001.BIN\n", 0);
    fs::path chosen;
    ASSERT_TRUE(pick_runtime_file("BIOS", HOST_PICKER_FILTERS_BIOS, &chosen, "--bios"));
    EXPECT_EQ(chosen, "/roms/SCPH1001.BIN");
    // Unlike zenity, kdialog gets a start folder, and its filters put the pattern before the
    // label.
    EXPECT_EQ(recorded_args(), "--title\nBIOS\n--getopenfilename\n.\n*.bin|BIOS file (*.bin)\n*|All Files (*.*)\n");
}

TEST_F(FilePickerTest, CancelLeavesThePathAndTheSidecarsAlone)
{
    // Points the sidecar lookup at this test's folder. The setting outlives the fixture, so the
    // last line clears it; the checks between are EXPECTs, which do not return early.
    host_paths_override_exe_dir(root_);
    write_file(root_ / "bios.cfg", "bios/old.bin\n");
    write_file(root_ / "disc.cfg", "discs/old.cue\n");
    install_picker("zenity", "", 1);
    fs::path chosen = "unchanged";
    EXPECT_FALSE(pick_runtime_file("BIOS", HOST_PICKER_FILTERS_BIOS, &chosen, "--bios"));
    EXPECT_EQ(chosen, "unchanged");
    EXPECT_EQ(read_file(root_ / "bios.cfg"), "bios/old.bin\n");
    EXPECT_EQ(read_file(root_ / "disc.cfg"), "discs/old.cue\n");
    host_paths_override_exe_dir({});
}

// The runtime blocks the termination signals in its threads for its signal thread; the picker must
// not inherit that, or it could not be closed.
TEST_F(FilePickerTest, PickerStartsWithTheTerminationSignalsUnblocked)
{
    const fs::path script = tools_ / "zenity";
    // The shell reads its own status entry, where the SigBlk line holds the blocked-signal mask in
    // hex, and then answers like a picker.
    write_file(script, "#!/bin/sh\nwhile read k v; do case $k in SigBlk:) printf '%s' \"$v\" > '" +
                           (root_ / "sigblk").string() + "';; esac; done < /proc/$$/status\nprintf '/x.cue\\n'\n");
    ::chmod(script.c_str(), 0755);
    sigset_t block, saved;
    sigemptyset(&block);
    sigaddset(&block, SIGINT);
    sigaddset(&block, SIGTERM);
    sigaddset(&block, SIGHUP);
    sigaddset(&block, SIGUSR2);
    pthread_sigmask(SIG_BLOCK, &block, &saved);
    fs::path chosen;
    const bool picked = pick_runtime_file("Disc", HOST_PICKER_FILTERS_DISC, &chosen, "--disc");
    // Restored before any ASSERT, because a failing ASSERT returns at once and would leave the
    // signals blocked for later tests.
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    ASSERT_TRUE(picked);
    EXPECT_EQ(chosen, "/x.cue");
    const unsigned long long blocked = std::stoull(read_file(root_ / "sigblk"), nullptr, 16);
    // Signal n is bit n - 1 of the mask: SIGHUP (1) gives 0x1, SIGINT (2) gives 0x2 and SIGTERM
    // (15) gives 0x4000.
    const auto bit = [](int sig) { return 1ull << (sig - 1); };
    EXPECT_EQ(blocked & (bit(SIGINT) | bit(SIGTERM) | bit(SIGHUP)), 0u);
    EXPECT_NE(blocked & bit(SIGUSR2), 0u) << "other blocked signals stay as the caller had them";
}

TEST_F(FilePickerTest, NoPickerOrNoWindowPrintsHowToGiveTheFile)
{
    // The space after \x94 also ends the hex escape; without it the c of "cannot" would be read as
    // another hex digit.
    const std::string how = " \xE2\x80\x94 cannot prompt for 'Select BIOS'.\n"
                            "  Supply it on the command line:  --bios <path>   (or set it in game.toml).\n";
    fs::path chosen = "unchanged";
    testing::internal::CaptureStderr();
    EXPECT_FALSE(pick_runtime_file("Select BIOS", HOST_PICKER_FILTERS_BIOS, &chosen, "--bios"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "velmora: no file picker (zenity or kdialog) installed" + how);

    // With a working zenity in place, the flag under test is the only reason left to refuse.
    install_picker("zenity", "/should/not/run\n", 0);
    const std::pair<int*, const char*> cases[] = {{&g_headless, "headless"}, {&g_hidden_window, "the window is hidden"}};
    for (const auto& [flag, why] : cases) {
        *flag = 1;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(pick_runtime_file("Select BIOS", HOST_PICKER_FILTERS_BIOS, &chosen, "--bios"));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string("velmora: ") + why + how);
        *flag = 0;
    }
    EXPECT_EQ(chosen, "unchanged");
    // The script writes this file whenever it runs, so its absence shows that no picker was
    // started.
    EXPECT_FALSE(fs::exists(root_ / "args"));
}

}  // namespace
