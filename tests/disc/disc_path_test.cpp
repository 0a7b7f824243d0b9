/*
 * Checks how a chosen disc path is turned into the path to mount, the data file behind it and a
 * note for the user. The main test walks a table: a row fills a fresh folder with real files,
 * names the chosen one and states the result, and one loop resolves the path and compares. Two
 * smaller tests cover empty and relative input and paths that may name one file. Note texts are
 * compared word for word, so a new wording must be copied here.
 */
#include "disc/disc_path.h"

#include "disc_fixture.h"

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace VelmoraV4;
using velmora::test::TempDir;
using velmora::test::write_text;

namespace {

// Track 1 is data in game.bin, track 2 is audio in audio.bin. A row that wants this sheet to be
// usable must write both files.
const char* const kTwoTrackCue = "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                                 "FILE \"audio.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n";

// Paths are plain names because the temporary folder isn't known until the row runs. The defaults
// describe the chosen path being mounted as it is, without a note.
struct Expect {
    std::string mount;  // relative to the folder; "" = the chosen path
    std::string data;
    bool is_cue = false;
    // True where an image was chosen and a cue listing it is mounted instead. A cue that was
    // chosen directly leaves it false.
    bool owning = false;
    // The reverse of owning: a cue was chosen but an image is mounted in its place. No row sets
    // both.
    bool fallback = false;
    std::string note;
};

struct ResolveCase {
    const char* what;
    std::function<void(const TempDir&)> setup;
    const char* chosen;
    Expect expect;
};

const ResolveCase kCases[] = {
    {"usable cue is mounted; data file is its first data track",
     [](const TempDir& d) {
         // The audio file comes first in the sheet, so taking the first FILE would give audio.bin.
         // The expected game.bin shows that the track mode decides.
         write_text(d / "audio.bin", "a");
         write_text(d / "game.bin", "d");
         write_text(d / "game.cue", "FILE \"audio.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n"
                                    "FILE \"game.bin\" BINARY\nTRACK 02 MODE2/2352\nINDEX 01 00:00:00\n");
     },
     "game.cue", {"game.cue", "game.bin", true, false, false, ""}},
    {"track image beside a same-stem cue of two tracks mounts the cue with the redirect note",
     [](const TempDir& d) {
         write_text(d / "game.bin", "d");
         write_text(d / "audio.bin", "a");
         write_text(d / "game.cue", kTwoTrackCue);
     },
     "game.bin",
     {"game.cue", "game.bin", true, true, false,
      "Mounting \"game.cue\" instead of \"game.bin\" so the disc's 2 tracks (including CD audio) are available."}},
    {"a one-track owning cue is mounted without a note",
     [](const TempDir& d) {
         // The mount still moves from the image to the sheet, so owning is true, but a single
         // track leaves the note empty.
         write_text(d / "game.bin", "d");
         write_text(d / "game.cue", "FILE game.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n");
     },
     "game.bin", {"game.cue", "game.bin", true, true, false, ""}},
    {"an owning cue of another stem is found by listing the folder",
     [](const TempDir& d) {
         write_text(d / "other.cue", "FILE \"elsewhere.bin\" BINARY\n");  // lists a missing file: owns nothing
         // Neither sheet shares the stem of audio.bin, so a lookup by name finds nothing. The
         // listing must pass over other.cue and reach Disc Set.cue, and the data path becomes
         // game.bin although audio.bin was chosen.
         write_text(d / "game.bin", "d");
         write_text(d / "audio.bin", "a");
         write_text(d / "Disc Set.cue", kTwoTrackCue);
     },
     "audio.bin",
     {"Disc Set.cue", "game.bin", true, true, false,
      "Mounting \"Disc Set.cue\" instead of \"audio.bin\" so the disc's 2 tracks (including CD audio) are available."}},
    {"a .car image takes part in the owning-cue search",
     [](const TempDir& d) {
         write_text(d / "game.car", "d");
         write_text(d / "game.cue", "FILE game.car BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n");
     },
     "game.car", {"game.cue", "game.car", true, true, false, ""}},
    {"an image listed by a cue whose other files are missing is mounted itself",
     [](const TempDir& d) {
         write_text(d / "game.bin", "d");
         // audio.bin is not written, so the sheet lists game.bin but can't be mounted as a whole.
         write_text(d / "game.cue", kTwoTrackCue);
     },
     "game.bin", {"", "", false, false, false, ""}},
    {"a WAVE track with a present BINARY data file falls back to the data file",
     [](const TempDir& d) {
         write_text(d / "game.bin", "d");
         // The WAVE file exists, so the fallback is caused by its type and not by a missing file.
         write_text(d / "t2.wav", "w");
         write_text(d / "game.cue", "FILE game.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n"
                                    "FILE t2.wav WAVE\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n");
     },
     "game.cue",
     {"game.bin", "game.bin", false, false, true,
      "The cue sheet \"game.cue\" does not resolve to a usable BINARY payload; falling back to \"game.bin\". CD audio "
      "tracks described by the cue will not be available."}},
    {"WAVE files only and no image beside: the non-BINARY note",
     [](const TempDir& d) {
         write_text(d / "t1.wav", "w");
         write_text(d / "game.cue", "FILE t1.wav WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n");
     },
     "game.cue",
     {"", "", false, false, false,
      "The cue sheet \"game.cue\" references a non-BINARY track payload (WAVE/MP3), which has no fixed sector "
      "geometry and cannot be mounted."}},
    {"WAVE files only with a same-stem .bin beside: falls back to it",
     [](const TempDir& d) {
         write_text(d / "t1.wav", "w");
         // The sheet doesn't name game.bin; it is found through the shared stem once the FILE
         // entries have given no BINARY file.
         write_text(d / "game.bin", "d");
         write_text(d / "game.cue", "FILE t1.wav WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n");
     },
     "game.cue",
     {"game.bin", "game.bin", false, false, true,
      "The cue sheet \"game.cue\" does not resolve to a usable BINARY payload; falling back to \"game.bin\". CD audio "
      "tracks described by the cue will not be available."}},
    {"a same-stem image in another extension case is found by listing the folder",
     [](const TempDir& d) {
         // On a case-sensitive file system a probe for game.img misses this file. The expected
         // path keeps the spelling on disk.
         write_text(d / "game.IMG", "d");
         write_text(d / "game.cue", "FILE gone.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n");
     },
     "game.cue",
     {"game.IMG", "game.IMG", false, false, true,
      "The cue sheet \"game.cue\" does not resolve to a usable BINARY payload; falling back to \"game.IMG\". CD audio "
      "tracks described by the cue will not be available."}},
    {"a cue that cannot be read", [](const TempDir&) {}, "gone.cue",
     {"", "", false, false, false, "The cue sheet \"gone.cue\" could not be read."}},
    {"a cue without FILE lines", [](const TempDir& d) { write_text(d / "game.cue", "REM nothing here\n"); },
     "game.cue", {"", "", false, false, false, "The cue sheet \"game.cue\" names no FILE."}},
    {"an unusable cue falls back to its first present BINARY file",
     [](const TempDir& d) {
         // The first and third entries are missing, so the list is walked in order past absent
         // files. The stem differs from the sheet's, so the name rule can't have found t2.bin.
         write_text(d / "t2.bin", "x");
         write_text(d / "game.cue", "FILE \"Track 1.bin\" BINARY\nFILE t2.bin BINARY\nFILE t3.bin BINARY\n");
     },
     "game.cue",
     {"t2.bin", "t2.bin", false, false, true,
      "The cue sheet \"game.cue\" does not resolve to a usable BINARY payload; falling back to \"t2.bin\". CD audio "
      "tracks described by the cue will not be available."}},
    {"every file missing and nothing beside: the missing-files note",
     [](const TempDir& d) { write_text(d / "game.cue", "FILE \"Track 1.bin\" BINARY\nFILE t2.bin BINARY\n"); },
     "game.cue",
     {"", "", false, false, false,
      "The cue sheet \"game.cue\" references files that are not next to it: \"Track 1.bin\", \"t2.bin\"."}},
    {"a FIFO named by a cue is not a track file (and never blocks)",
     [](const TempDir& d) {
         // Opening a FIFO for reading normally blocks until a writer comes, so the file type must
         // be checked first or the run would hang. A failed ASSERT leaves just this lambda; the
         // loop below would still resolve the path.
         ASSERT_EQ(::mkfifo((d / "pipe.bin").c_str(), 0600), 0);
         write_text(d / "game.cue", "FILE pipe.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n");
     },
     "game.cue",
     {"", "", false, false, false, "The cue sheet \"game.cue\" names files that are not regular files: \"pipe.bin\"."}},
    {"folders and devices are told apart from missing files",
     [](const TempDir& d) {
         fs::create_directory(d / "dir.bin");
         // One missing file, one folder and one device give a note of two groups, missing files
         // first. The absolute name is reported as written.
         write_text(d / "game.cue",
                    "FILE gone.bin BINARY\nFILE dir.bin BINARY\nFILE /dev/null BINARY\nTRACK 01 MODE2/2352\n");
     },
     "game.cue",
     {"", "", false, false, false,
      "The cue sheet \"game.cue\" references files that are not next to it: \"gone.bin\"; names files that are not "
      "regular files: \"dir.bin\", \"/dev/null\"."}},
    {".chd comes back unchanged", [](const TempDir& d) { write_text(d / "game.chd", "c"); }, "game.CHD",
     {"", "", false, false, false, ""}},
    {"an image without an owning cue is mounted itself", [](const TempDir& d) { write_text(d / "game.iso", "i"); },
     "game.iso", {"", "", false, false, false, ""}},
    {"any other extension comes back unchanged", [](const TempDir& d) { write_text(d / "game.toc", "t"); },
     "game.toc", {"", "", false, false, false, ""}},
};

// An empty expected name stands for the chosen path. The .chd row writes game.chd but chooses
// game.CHD, so the path must come back as typed and not as spelled on disk.
TEST(DiscPathResolve, DecidesWhatToMount)
{
    for (const ResolveCase& c : kCases) {
        SCOPED_TRACE(c.what);
        // Built inside the loop, so one row's cue sheets can't turn up in the folder search of the
        // next.
        TempDir dir;
        c.setup(dir);
        const fs::path chosen = dir / c.chosen;
        const DiscPathResolution r = resolve_disc_path(chosen);
        const fs::path mount = c.expect.mount.empty() ? chosen : dir / c.expect.mount;
        const fs::path data = c.expect.data.empty() ? chosen : dir / c.expect.data;
        EXPECT_EQ(r.source, chosen);
        EXPECT_EQ(r.mount_path, mount);
        EXPECT_EQ(r.data_path, data);
        EXPECT_EQ(r.is_cue, c.expect.is_cue);
        EXPECT_EQ(r.mounted_owning_cue, c.expect.owning);
        EXPECT_EQ(r.fell_back_to_image, c.expect.fallback);
        EXPECT_EQ(r.note, c.expect.note);
    }
}

TEST(DiscPathResolve, RelativeAndEmptyPaths)
{
    // Empty input must stay empty. Joining it to the current folder, as for other relative paths,
    // would name that folder.
    const DiscPathResolution empty = resolve_disc_path("");
    EXPECT_TRUE(empty.source.empty());
    EXPECT_TRUE(empty.mount_path.empty() && empty.data_path.empty());
    EXPECT_TRUE(empty.note.empty());

    // This file isn't created here: the absolute path comes from joining with the current folder,
    // not from finding the file.
    const DiscPathResolution rel = resolve_disc_path("some/game.chd");
    EXPECT_EQ(rel.source, fs::current_path() / "some/game.chd");
    EXPECT_EQ(rel.mount_path, rel.source);
}

TEST(DiscPathResolve, SameFilePathSeesThroughLinksAndDotSegments)
{
    TempDir dir;
    write_text(dir / "a.bin", "x");
    // The names differ, so a comparison of text alone would fail; the link has to be followed.
    fs::create_symlink(dir / "a.bin", dir / "link.bin");
    EXPECT_TRUE(same_file_path(dir / "a.bin", dir / "link.bin"));
    EXPECT_TRUE(same_file_path(dir / "a.bin", dir / "sub" / ".." / "a.bin"));  // lexical: sub does not exist
    // Neither side exists, yet they match once the dot segments are folded. A missing file is no
    // reason to answer false.
    EXPECT_TRUE(same_file_path(dir / "x" / ".." / "gone.bin", dir / "gone.bin"));
    EXPECT_FALSE(same_file_path(dir / "a.bin", dir / "b.bin"));
}

}  // namespace
