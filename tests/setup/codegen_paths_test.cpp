// Path rules, one-line files, folder creation and the small helpers of the setup host.
#include "setup/setup_fixtures.h"

#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using SetupPaths = SetupHostTest;

// A separator goes in only when the first part is non-empty and does not already end in one, so ""
// with "b/c" stays "b/c". An empty second part still gets it: "/root" with "" gives "/root/".
TEST(SetupPathRules, JoinTable)
{
    struct Case {
        const char* first;
        const char* second;
        // Limit handed to join_path, terminator included: "abc/de" is 6 characters plus the
        // terminator, so 7 is enough, while "abc/def" needs 8. It must not exceed the 64 bytes of
        // out.
        size_t size;
        int ok;
        const char* want;
    };
    const Case cases[] = {
        {"a", "b", 64, 1, "a/b"},
        {"a/", "b", 64, 1, "a/b"},
        {"a\\", "b", 64, 1, "a\\b"},  // no doubled separator after a backslash
        {"", "b/c", 64, 1, "b/c"},
        {"/root", "", 64, 1, "/root/"},
        {"abc", "de", 7, 1, "abc/de"},  // exactly fills the buffer
        {"abc", "def", 7, 0, ""},       // one byte short: refused, not cut
        {"", "", 64, 0, ""},            // an empty result fails
    };
    for (const Case& c : cases) {
        char out[64];
        // Filling the whole buffer leaves no terminator in it, so the refused rows can compare
        // equal to "" only if join_path itself ends the string on failure.
        std::memset(out, 'x', sizeof out);
        EXPECT_EQ(codegen::join_path(out, c.size, c.first, c.second), c.ok) << c.first << " + " << c.second;
        EXPECT_STREQ(out, c.want) << c.first << " + " << c.second;
    }
}

// Trailing separators are dropped before the last name is cut off, so "a/b//" gives "a" and not
// "a/b". A run of separators counts as one, a path without a parent gives ".", and the root is its
// own parent.
TEST(SetupPathRules, ParentTable)
{
    struct Case {
        const char* path;
        size_t size;
        int ok;
        const char* want;
    };
    // In the last two rows the parent "/x/yy" has 5 characters: a size of 6 holds it with its
    // terminator, a size of 5 is refused.
    const Case cases[] = {
        {"a/b/c", 64, 1, "a/b"},   {"a/b//", 64, 1, "a"},  {"a//b", 64, 1, "a"},  {"a\\b", 64, 1, "a"},
        {"a", 64, 1, "."},         {"", 64, 1, "."},       {"/a", 64, 1, "/"},    {"/", 64, 1, "/"},
        {"/x/yy/z", 6, 1, "/x/yy"}, {"/x/yy/z", 5, 0, ""},  // the parent must fit the caller's buffer
    };
    for (const Case& c : cases) {
        // The preset text shows that a refused call empties the output instead of leaving old
        // content behind.
        char out[64] = "junk";
        EXPECT_EQ(codegen::path_parent(out, c.size, c.path), c.ok) << c.path;
        EXPECT_STREQ(out, c.want) << c.path;
    }
}

TEST_F(SetupPaths, MkdirPCreatesEveryLevelAndRefusesOverlongPaths)
{
    const fs::path deep = tmp.path / "one" / "two" / "three";
    EXPECT_EQ(codegen::mkdir_p(deep.c_str()), 1);
    EXPECT_TRUE(fs::is_directory(deep));
    EXPECT_EQ(codegen::mkdir_p(deep.c_str()), 1) << "an existing folder counts";
    // A trailing slash must not count as one more, empty level to create.
    EXPECT_EQ(codegen::mkdir_p((deep.string() + "/").c_str()), 1);

    write_file(tmp.path / "file", "x");
    // A regular file in the middle of the path blocks the levels below it, so the call has to
    // report failure.
    EXPECT_EQ(codegen::mkdir_p((tmp.path / "file" / "sub").c_str()), 0);
    EXPECT_EQ(codegen::mkdir_p((tmp.path / "file").c_str()), 0) << "a file is no folder";
    EXPECT_EQ(codegen::mkdir_p(""), 0);

    std::string longest = (tmp.path / "L").string() + "/";
    // Pads the path to exactly 1400 characters. The subtraction is unsigned, so the prefix has to
    // be shorter than that.
    longest += std::string(1400 - longest.size(), 'q');
    ASSERT_EQ(longest.size(), 1400u);
    EXPECT_EQ(codegen::mkdir_p(longest.c_str()), 0);
    // The long last name would also break the usual 255-byte limit for file names, so a result of
    // 0 alone proves little. The absent parent folder shows that the length was checked before the
    // first level was made.
    EXPECT_FALSE(fs::exists(tmp.path / "L")) << "nothing is created for a refused path";
}

// The return value tells a readable file from an unreadable one, not a filled line from an empty
// one: an empty file and an empty first line both give 1 with "".
TEST_F(SetupPaths, OneLineFiles)
{
    const fs::path f = tmp.path / "disc.cfg";
    struct Case {
        const char* content;
        const char* want;
    };
    const Case cases[] = {
        {"/games/disc.cue\n", "/games/disc.cue"},
        {"/games/disc.cue\r\nsecond\n", "/games/disc.cue"},
        {"/games/a b.cue \t \r\n", "/games/a b.cue"},  // trailing blanks and tabs go, inner ones stay
        {"no line end", "no line end"},
        {"\nsecond\n", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        write_file(f, c.content);
        char out[64] = "junk";
        EXPECT_EQ(codegen::read_line_file(f.c_str(), out, sizeof out), 1) << c.content;
        EXPECT_STREQ(out, c.want) << c.content;
    }
    // Unlike join_path, the reader cuts what does not fit and still succeeds: 5 bytes hold "abcd"
    // and the terminator.
    char small[5];
    write_file(f, "abcdefgh\n");
    EXPECT_EQ(codegen::read_line_file(f.c_str(), small, sizeof small), 1);
    EXPECT_STREQ(small, "abcd");

    char out[64] = "junk";
    EXPECT_EQ(codegen::read_line_file((tmp.path / "missing").c_str(), out, sizeof out), 0);
    EXPECT_STREQ(out, "");
    // On Linux a folder can be opened for reading and fails at the first read, so a successful
    // open is not enough to report 1.
    EXPECT_EQ(codegen::read_line_file(tmp.path.c_str(), out, sizeof out), 0) << "a folder is not read";

    codegen::write_line_file(f.c_str(), "/bios/scph1001.bin");
    EXPECT_EQ(read_file(f), "/bios/scph1001.bin\n");
    codegen::write_line_file(f.c_str(), "");
    EXPECT_FALSE(fs::exists(f)) << "an empty value deletes the file";
    // The file is already gone here, so this covers both a null value and the removal of a missing
    // file.
    codegen::write_line_file(f.c_str(), nullptr);
    EXPECT_FALSE(fs::exists(f));
}

TEST_F(SetupPaths, SidecarGoesBesideTheExecutable)
{
    const fs::path exe = tmp.path / "build" / "Game";
    // Just the folder is created, not the program: the sidecar's place comes from the path text,
    // and the executable need not exist.
    fs::create_directories(exe.parent_path());
    codegen::write_sidecar_near_exe(exe.c_str(), "stamp.txt", "v1");
    EXPECT_EQ(read_file(tmp.path / "build" / "stamp.txt"), "v1\n");
    codegen::write_sidecar_near_exe(exe.c_str(), "stamp.txt", "");
    EXPECT_FALSE(fs::exists(tmp.path / "build" / "stamp.txt"));
    // path_parent turns an empty path into ".", which would put the sidecar into the working
    // folder; the next check makes sure that this does not happen.
    codegen::write_sidecar_near_exe("", "stamp.txt", "v1");
    EXPECT_FALSE(fs::exists(fs::current_path() / "stamp.txt"));
}

TEST_F(SetupPaths, SameFileFollowsLinksAndNeedsBothFiles)
{
    const fs::path a = tmp.path / "a.bin", b = tmp.path / "b.bin";
    // Both files get the same content so that a comparison by bytes or size would wrongly call
    // them equal.
    write_file(a, "1");
    write_file(b, "1");
    fs::create_symlink(a, tmp.path / "link");
    fs::create_hard_link(a, tmp.path / "hard");
    EXPECT_EQ(codegen::host_paths_same_file(a.c_str(), (tmp.path / "link").c_str()), 1);
    EXPECT_EQ(codegen::host_paths_same_file(a.c_str(), (tmp.path / "hard").c_str()), 1);
    // The "." stays in the joined path, so the two texts differ although they name one file.
    EXPECT_EQ(codegen::host_paths_same_file(a.c_str(), (tmp.path / "." / "a.bin").c_str()), 1);
    EXPECT_EQ(codegen::host_paths_same_file(a.c_str(), b.c_str()), 0) << "equal content is not the same file";
    EXPECT_EQ(codegen::host_paths_same_file(a.c_str(), (tmp.path / "missing").c_str()), 0);
    EXPECT_EQ(codegen::host_paths_same_file(a.c_str(), ""), 0);
    EXPECT_EQ(codegen::host_paths_same_file(nullptr, a.c_str()), 0);
}

TEST(SetupPathRules, JsonStringEscapesQuoteBackslashAndControlCharacters)
{
    testing::internal::CaptureStdout();
    codegen::host_json_str("C:\\dir \"x\"\tend\x1f/\xc3\xa9");
    // Null prints as an empty string, quotes included, which accounts for the last two quotes of
    // the expected text.
    codegen::host_json_str(nullptr);
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\"C:\\\\dir \\\"x\\\"\\u0009end\\u001F/\xc3\xa9\"\"\"");
}

// Candidates are added from the least to the most preferred, so each new file must win over those
// already there: bin/python, then bin/python3, then python3.exe in the folder itself.
TEST_F(SetupPaths, PythonUnderAPythonFolder)
{
    const fs::path py = tmp.path / "python";
    char out[1400];
    EXPECT_EQ(codegen::python_exe_under_py_root(py.c_str(), out, sizeof out), 0) << "missing folder";
    write_file(py / "bin" / "python", "");
    EXPECT_EQ(codegen::python_exe_under_py_root(py.c_str(), out, sizeof out), 1);
    EXPECT_EQ(fs::path(out), py / "bin" / "python");
    write_file(py / "bin" / "python3", "");
    EXPECT_EQ(codegen::python_exe_under_py_root(py.c_str(), out, sizeof out), 1);
    EXPECT_EQ(fs::path(out), py / "bin" / "python3");
    write_file(py / "python3.exe", "");
    EXPECT_EQ(codegen::python_exe_under_py_root(py.c_str(), out, sizeof out), 1);
    EXPECT_EQ(fs::path(out), py / "python3.exe");
    char tiny[8];
    EXPECT_EQ(codegen::python_exe_under_py_root(py.c_str(), tiny, sizeof tiny), 0) << "a path that does not fit";

    // An empty file passes, so a result of 1 does not mean that the interpreter can start.
    EXPECT_EQ(codegen::python_env_usable((py / "python3.exe").c_str()), 1);
    EXPECT_EQ(codegen::python_env_usable(py.c_str()), 0) << "a folder is no interpreter";
    EXPECT_EQ(codegen::python_env_usable(""), 0);
    EXPECT_EQ(codegen::resolve_existing_dir(py.c_str(), out), 1);
    EXPECT_EQ(codegen::resolve_existing_dir((tmp.path / "nope").c_str(), out), 0);
}

}  // namespace
