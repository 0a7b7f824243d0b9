// The launcher's native dialogs run a real child program: a stand-in zenity script on PATH that
// records its arguments and answers as the case asks.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "launcher/launcher_ui.h"

namespace {

namespace fs = std::filesystem;

class LauncherPickers : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp rewrites the X characters in place, so this has to be a writable array and not a
        // string literal.
        char tmpl[] = "/tmp/velmora-launcher-pickers-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        tools_ = root_ / "tools";
        fs::create_directories(tools_);
        const char* path = std::getenv("PATH");
        // Copied before setenv runs, because the pointer from getenv need not stay valid once the
        // variable changes.
        saved_path_ = path ? path : "";
        setenv("PATH", tools_.c_str(), 1);
    }
    void TearDown() override
    {
        setenv("PATH", saved_path_.c_str(), 1);
        // The environment belongs to the whole process, so a value left here would carry over into
        // the next test.
        unsetenv("RECOMP_UI_PICKER_SELFTEST");
        fs::remove_all(root_);
    }

    // Each call appends its arguments (one per line, then "--") to the log; a warning call answers 0,
    // a selection prints out and exits with status.
    void install(const std::string& out, int status)
    {
        const fs::path script = tools_ / "zenity";
        // The temporary stream closes at the end of this statement, so the script is complete
        // before anything runs it. The answer is printed with '%s' and gains no line feed of its
        // own: each case decides whether its output ends in one.
        std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" << (root_ / "log").string()
                              << "'\necho -- >> '" << (root_ / "log").string() << "'\n"
                              << "case \"$1\" in --warning) exit 0;; esac\n"
                              << "printf '%s' '" << out << "'\nexit " << status << "\n";
        chmod(script.c_str(), 0755);
        // Dropping the old log lets a test compare the whole text with the calls made since this
        // install.
        fs::remove(root_ / "log");
    }
    // A log that was never written reads as an empty string, which a search for "--warning" simply
    // does not match.
    std::string log() const
    {
        std::ifstream f(root_ / "log");
        return std::string(std::istreambuf_iterator<char>(f), {});
    }

    fs::path root_, tools_;
    std::string saved_path_;
};

TEST_F(LauncherPickers, PatternsCancelsAndMissingPrograms)
{
    static const char* const kDisc[] = {"*.cue", "*.chd"};
    // The empty and null entries have to be passed over for the catch-all in the third place to be
    // reached.
    static const char* const kAny[] = {"", nullptr, "*.*"};
    struct Case {
        const char* what;
        const char* answer;
        int status;
        const char* const* patterns;
        int count;
        int want;
        const char* want_path;
        bool warned;
    };
    // The wanted results are 1 for a path, 0 for a cancelled or refused choice, and -1 when the
    // dialog gave no usable answer. Exit status 1 is a cancel, but status 5 gives -1 even though a
    // path was printed. Status 0 with no line, or with two, also gives -1.
    const Case cases[] = {
        {"upper-case extension accepted", "/d/Game.CUE\n", 0, kDisc, 2, 1, "/d/Game.CUE", false},
        {"other extension warned and refused", "/d/Game.bin\n", 0, kDisc, 2, 0, "", true},
        {"no extension needs a catch-all", "/d/README\n", 0, kDisc, 2, 0, "", true},
        {"catch-all takes anything", "/d/README\n", 0, kAny, 3, 1, "/d/README", false},
        {"a dot in the folder is no extension", "/d.cue/README\n", 0, kDisc, 2, 0, "", true},
        {"cancel", "", 1, kDisc, 2, 0, "", false},
        {"failing program", "/d/Game.cue\n", 5, kDisc, 2, -1, "", false},
        {"nothing printed", "", 0, kDisc, 2, -1, "", false},
        {"several lines", "/a.cue\n/b.cue\n", 0, kDisc, 2, -1, "", false},
        {"no patterns", "/d/any.bin\n", 0, nullptr, 0, 1, "/d/any.bin", false},
    };
    for (const Case& c : cases) {
        install(c.answer, c.status);
        // Old text in the buffer shows that a 0 or -1 result also empties it.
        char buf[256] = "stale";
        EXPECT_EQ(launcher_try_pick_file("Pick a disc", c.patterns, c.count, "Disc images", buf, sizeof buf), c.want)
            << c.what;
        EXPECT_STREQ(buf, c.want_path) << c.what;
        // The warning is a second run of the same script, so both calls land in one log.
        EXPECT_EQ(log().find("--warning") != std::string::npos, c.warned) << c.what << "\n" << log();
        if (c.warned) {
            EXPECT_NE(log().find("--title=Pick a disc\n--text=That file type is not allowed"), std::string::npos);
        }
    }
    // The single "--" in the log checked below proves that an accepted file starts the program
    // just once, with no warning after it.
    install("/d/Game.cue\n", 0);
    char buf[256];
    EXPECT_EQ(launcher_try_pick_file("Pick a disc", kDisc, 2, "Disc images", buf, sizeof buf), 1);
    EXPECT_EQ(log(), "--file-selection\n--title=Pick a disc\n--file-filter=Disc images | *.cue *.chd\n--\n");
    EXPECT_EQ(launcher_pick_file(nullptr, kDisc, 2, nullptr, buf, sizeof buf), 1);
    // A null buffer or a zero size counts as a failure (-1), not as a cancel (0).
    EXPECT_EQ(launcher_try_pick_file("t", kDisc, 2, nullptr, nullptr, 10), -1);
    EXPECT_EQ(launcher_try_pick_file("t", kDisc, 2, nullptr, buf, 0), -1);

    // A path longer than the buffer is refused, never cut.
    install("/" + std::string(10000, 'p') + ".cue\n", 0);
    // The answer is 1 + 10000 + 4 = 10005 characters against 256 bytes. The buffer still holds the
    // last path, so the empty string below shows it was cleared.
    EXPECT_EQ(launcher_try_pick_file("t", kDisc, 2, nullptr, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "");

    install("/saves/\n", 0);
    EXPECT_EQ(launcher_try_pick_folder(nullptr, buf, sizeof buf), 1);
    EXPECT_EQ(log(), "--file-selection\n--directory\n--title=Select folder\n--\n");
    install("/saves/a.mcd\n", 0);
    static const char* const kCard[] = {"*.mcd"};
    EXPECT_EQ(launcher_pick_save_file(nullptr, kCard, 1, "Memory card", buf, sizeof buf), 1);
    EXPECT_EQ(log(), "--file-selection\n--save\n--confirm-overwrite\n--title=Save file\n--file-filter=Memory card | *.mcd\n--\n");
    EXPECT_EQ(launcher_native_file_picker_available(), 1);

    // Without a dialog program every picker answers -1, so the caller falls back to its own.
    fs::remove(tools_ / "zenity");
    EXPECT_EQ(launcher_native_file_picker_available(), 0);
    EXPECT_EQ(launcher_try_pick_file("t", kDisc, 2, nullptr, buf, sizeof buf), -1);
    EXPECT_EQ(launcher_try_pick_folder("t", buf, sizeof buf), -1);
    EXPECT_EQ(launcher_try_pick_save_file("t", nullptr, 0, nullptr, buf, sizeof buf), -1);
    // This one answers 0 without a dialog program, where the launcher_try_ functions answer -1.
    EXPECT_EQ(launcher_pick_rom(buf, sizeof buf), 0);
}

TEST_F(LauncherPickers, SelfTestRunsOnlyWhenAsked)
{
    // A variable that is set but empty, "0" or "false" counts as not asked.
    for (const char* off : {"", "0", "false"}) {
        setenv("RECOMP_UI_PICKER_SELFTEST", off, 1);
        EXPECT_EQ(launcher_file_picker_selftest(), 0) << off;
    }
    install("/d/Game.cue\n", 0);
    setenv("RECOMP_UI_PICKER_SELFTEST", "1", 1);
    // Capture has to start before the call, and GetCapturedStdout both ends it and returns the
    // text.
    testing::internal::CaptureStdout();
    EXPECT_EQ(launcher_file_picker_selftest(), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[picker-selftest] native_available=1\n[picker-selftest] result=1 path=[/d/Game.cue]\n"
              "[picker-selftest] builtin_fallback=no\n");
    EXPECT_NE(log().find("--title=Select game file"), std::string::npos);
}

}  // namespace
