// disc_info on a generated three-track disc: the cue and its data track print the same table.
#include "chd_fixture.h"
#include "disc_fixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

// Runs the disc_info program as a child process on small discs built in a temporary directory and
// checks its exit status and output text. Each test writes its images first, then calls run_tool,
// which returns the status with both captured streams. Expected tables are spelled out by hand
// from the track layout, except in the last test, which compares a CHD's output with that of a cue
// sheet.
extern char** environ;

namespace fs = std::filesystem;
using namespace velmora::test;

namespace {

// A status of -1 means the tool was not started or did not exit normally, for example because a
// signal ended it, so it can't be mistaken for exit codes 0, 1 or 2.
struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
};

RunResult run_tool(const TempDir& dir, std::vector<std::string> args)
{
    // The program path becomes argv[0]. It has to go in before the pointers are collected, because
    // inserting moves the strings and would leave earlier pointers dangling.
    args.insert(args.begin(), DISC_INFO_PATH);
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    // posix_spawn finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    const std::string out_path = (dir / "tool.out").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Output goes to files, not pipes, so the child can't block on a full pipe while the parent
    // waits for it. O_TRUNC matters because tests call this repeatedly with the same directory,
    // and a shorter output would otherwise keep the tail of a longer one.
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const std::string err_path = (dir / "tool.err").string();
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    RunResult r;
    // posix_spawn returns an error number directly, with 0 for success. The child gets this
    // process's environment.
    if (posix_spawn(&pid, DISC_INFO_PATH, &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    // Read only after waitpid, when the child has finished writing. Binary mode keeps the CR LF
    // pairs that the file content checks compare.
    std::ifstream in(out_path, std::ios::binary);
    r.out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    std::ifstream err(err_path, std::ios::binary);
    r.err.assign(std::istreambuf_iterator<char>(err), std::istreambuf_iterator<char>());
    return r;
}

TEST(DiscInfoTool, CueAndItsDataTrackPrintTheSameTable)
{
    TempDir dir;
    Bytes iso = make_iso({{"SYSTEM.CNF", "BOOT = cdrom:\\GAME.EXE;1\r\n"}}, "MY DISC");
    ASSERT_FALSE(iso.empty());
    // Zero padding makes the data track exactly 300 sectors, the base for the start positions in
    // the table below.
    iso.resize(300 * 2048, 0);
    write_bytes(dir / "data.bin", wrap_raw(iso));
    write_bytes(dir / "a2.bin", stamped_file(2, 400, true));
    write_bytes(dir / "a3.bin", stamped_file(3, 200, true));
    write_text(dir / "disc.cue",
               "FILE \"data.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
               "FILE \"a2.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:02:00\n"
               "FILE \"a3.bin\" BINARY\n  TRACK 03 AUDIO\n    PREGAP 00:02:00\n    INDEX 01 00:00:00\n"
               "    POSTGAP 00:01:00\n");

    const RunResult cue = run_tool(dir, {(dir / "disc.cue").string()});
    ASSERT_EQ(cue.status, 0) << cue.out;
    // Positions are in sectors, 75 to a second. Track 2's file begins at 300 and its INDEX 01 is
    // 150 sectors in, giving 450. Its 400 sectors end at 700, where track 3's PREGAP adds 150 that
    // no file holds, giving 850. Then 200 sectors of audio and a 75-sector POSTGAP end the disc at
    // 1125.
    const std::string table = "mount: " + (dir / "disc.cue").string() + "\n" +
                              "data: " + (dir / "data.bin").string() + "\n" +
                              "tracks: 3\n"
                              "track 01 data  start 0 pregap 0\n"
                              "track 02 audio start 450 pregap 300\n"
                              "track 03 audio start 850 pregap 700\n"
                              "sectors: 1125\n"
                              "volume: MYDISC\n";
    EXPECT_EQ(cue.out, table);

    const RunResult bin = run_tool(dir, {(dir / "data.bin").string()});
    ASSERT_EQ(bin.status, 0) << bin.out;
    // Given only the data track, the tool mounts the cue beside it and says so on stdout ahead of
    // the same table.
    EXPECT_EQ(bin.out, "note: Mounting \"disc.cue\" instead of \"data.bin\" so the disc's 3 tracks (including CD audio) "
                       "are available.\n" + table);

    const RunResult file = run_tool(dir, {(dir / "data.bin").string(), "system.cnf"});
    EXPECT_EQ(file.status, 0);
    // With a file name as second argument, stdout carries the file's bytes alone, without the note
    // or the table.
    EXPECT_EQ(file.out, "BOOT = cdrom:\\GAME.EXE;1\r\n");

    // The name as a boot line gives it, with its version suffix and a leading separator.
    for (const char* name : {"SYSTEM.CNF;1", "\\system.cnf;1"}) {
        const RunResult versioned = run_tool(dir, {(dir / "data.bin").string(), name});
        EXPECT_EQ(versioned.status, 0) << name;
        EXPECT_EQ(versioned.out, file.out) << name;
    }

    EXPECT_EQ(run_tool(dir, {(dir / "data.bin").string(), "NOPE"}).status, 1);
    // One extra letter before the version suffix must fail, so a name that merely begins with a
    // real file's name is no match.
    EXPECT_EQ(run_tool(dir, {(dir / "data.bin").string(), "SYSTEM.CNFX;1"}).status, 1);
    // No disc.chd was written to this directory, so the image itself can't be opened. That gives
    // 1, while a call without arguments gives 2.
    EXPECT_EQ(run_tool(dir, {(dir / "disc.chd").string()}).status, 1);
    EXPECT_EQ(run_tool(dir, {}).status, 2);
}

// A file at any depth, named with slashes or backslashes, in either case, with or without a version.
TEST(DiscInfoTool, FilesAreFoundAtAnyDepth)
{
    TempDir dir;
    const Bytes iso = make_iso({{"TOP.TXT", "top"}, {"A/B/F.TXT", "two deep"}, {"A/B/C/D/E.TXT", "four deep"}}, "DEEP");
    ASSERT_FALSE(iso.empty());
    write_bytes(dir / "disc.iso", iso);
    const std::string disc = (dir / "disc.iso").string();
    // The null entries cover a directory, a missing directory in mid-path, a path that continues
    // through a file, and a bare separator.
    const struct {
        const char* name;
        const char* content;  // nullptr: not a file on the disc
    } cases[] = {
        {"A\\B\\F.TXT", "two deep"}, {"a/b/f.txt;1", "two deep"}, {"\\A\\B\\C\\D\\E.TXT", "four deep"},
        {"A/B/C/D/E.TXT;1", "four deep"}, {"/TOP.TXT", "top"}, {"A\\B", nullptr}, {"A\\X\\F.TXT", nullptr},
        {"A\\B\\F.TXT\\G", nullptr}, {"TOP.TXT\\F.TXT", nullptr}, {"\\", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult r = run_tool(dir, {disc, c.name});
        if (c.content) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out, c.content);
        } else {
            EXPECT_EQ(r.status, 1);
            // The message repeats the name as typed, with its own separators and case.
            EXPECT_EQ(r.err, std::string("disc_info: ") + c.name + ": no such file on the disc\n");
        }
    }
}

// A directory record claiming 4 GiB is checked against the sectors the image holds: a clear
// refusal, nothing written, no allocation of the claimed size.
TEST(DiscInfoTool, FileSizesFromTheDiscAreBoundedByTheImage)
{
    TempDir dir;
    Bytes iso = make_iso({{"SYSTEM.CNF", "BOOT = cdrom:\\GAME.EXE;1\r\n"}, {"BIG.DAT", std::string(5000, 'b')}},
                         "MY DISC");
    ASSERT_FALSE(iso.empty());
    // Fixes the image at 40 sectors, the count that the refusal message quotes.
    iso.resize(40 * 2048, 0);
    const std::string name = "SYSTEM.CNF;1";
    const auto at = std::search(iso.begin(), iso.end(), name.begin(), name.end());
    ASSERT_NE(at, iso.end());
    // In an ISO 9660 directory record the name starts at byte 33, so stepping back 33 bytes from
    // the match reaches the record's start.
    const size_t record = size_t(at - iso.begin()) - 33;
    // The size is stored twice, little-endian at byte 10 and big-endian at byte 14. Setting all
    // eight bytes to 0xFF makes both copies read 4294967295.
    for (int i = 0; i < 4; ++i)
        iso[record + 10 + i] = iso[record + 14 + i] = 0xFF;
    write_bytes(dir / "disc.iso", iso);

    const RunResult big = run_tool(dir, {(dir / "disc.iso").string(), "SYSTEM.CNF"});
    EXPECT_EQ(big.status, 1);
    EXPECT_EQ(big.out, "");
    EXPECT_EQ(big.err, "disc_info: SYSTEM.CNF: the disc records 4294967295 bytes at sector 36, past the end of the "
                       "disc (40 sectors)\n");
    // The neighbouring file still reads normally, and its output stops at 5000 bytes instead of
    // running on to the end of its third sector at 6144.
    const RunResult fine = run_tool(dir, {(dir / "disc.iso").string(), "BIG.DAT"});
    EXPECT_EQ(fine.status, 0);
    EXPECT_EQ(fine.out, std::string(5000, 'b'));
}

// Everything but the mount and data paths.
std::string without_paths(const std::string& out)
{
    std::string kept, line;
    std::istringstream in(out);
    // rfind with position 0 can match only at the start of the line, so this drops lines with
    // either prefix and keeps those that merely contain it.
    while (std::getline(in, line))
        if (line.rfind("mount: ", 0) != 0 && line.rfind("data: ", 0) != 0)
            kept += line + "\n";
    return kept;
}

TEST(DiscInfoTool, ChdPrintsTheTableAndRawDigestOfItsCueSheet)
{
    TempDir dir;
    const fs::path cue_path = write_synthetic_disc(dir.path(), "synth");
    const RunResult cue = run_tool(dir, {"--sha256", cue_path.string()});
    const RunResult chd = run_tool(dir, {"--sha256", chd_fixture("synth.chd").string()});
    ASSERT_EQ(cue.status, 0) << cue.out;
    ASSERT_EQ(chd.status, 0) << chd.out;
    // These two checks make sure the table and digest are really present, since the comparison
    // below would also pass if both outputs lacked them.
    EXPECT_NE(cue.out.find("track 03 audio start 54 pregap 48\n"), std::string::npos) << cue.out;
    EXPECT_NE(cue.out.find("raw sha256: "), std::string::npos) << cue.out;
    // The digest line survives the filter, so equality here covers the raw sha256 as well as the
    // track table.
    EXPECT_EQ(without_paths(chd.out), without_paths(cue.out));
}

}  // namespace
