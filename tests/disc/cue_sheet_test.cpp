/*
 * Writes small cue sheets into a temporary folder, parses them with parse_cue_sheet and compares
 * what comes back. The grammar cases share one table: describe flattens each parsed sheet to text,
 * so a whole result is checked with one string comparison. The other tests look at sheets that
 * cannot be read, at the questions a parsed sheet answers about its files, and at how file names
 * are matched to files on disk. Tests that touch the disk have their own TempDir, so the order in
 * which they run does not matter.
 */
#include "disc/cue_sheet.h"

#include "disc_fixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace VelmoraV4;
using velmora::test::TempDir;
using velmora::test::write_text;

namespace {

// The sheet as one line of text: files as name:B (BINARY) or name:- , then tracks.
std::string describe(const CueSheet& s)
{
    std::string out;
    for (const CueFileRef& f : s.files)
        out += "[" + f.name + (f.binary_payload ? ":B] " : ":-] ");
    for (const CueTrackRef& t : s.tracks) {
        // Positions are printed as frame counts, 75 to the second, so 00:02:00 appears as i1=150.
        // The number after f is an index into the files list, so T2a f1 means an audio track in
        // the second file.
        out += "T" + std::to_string(t.number) + (t.audio ? "a" : "d") + " f" + std::to_string(t.file_index) +
               " i1=" + std::to_string(t.index1);
        // INDEX 00 needs its own flag because 0 is a valid position: the table expects i0=0 for a
        // track with INDEX 00 at 00:00:00 and no i0 at all for one without it.
        if (t.has_index0)
            out += " i0=" + std::to_string(t.index0);
        if (t.pregap)
            out += " pg=" + std::to_string(t.pregap);
        if (t.postgap)
            out += " po=" + std::to_string(t.postgap);
        // Files and tracks alike end in a space, so a non-empty expected string must end in one
        // too.
        out += " s" + std::to_string(t.sector_size) + "; ";
    }
    return out;
}

struct GrammarCase {
    const char* what;
    const char* text;
    const char* expected;
};

// Positions convert as (minutes * 60 + seconds) * 75 + frames: 01:00:00 is 4500, 00:10:00 is 750,
// and the highest accepted one, 99:59:74, is 5999 * 75 + 74 = 449999. A track shows up in the
// result only once its INDEX 01 has been accepted. That is why several cases place an INDEX 01
// after the line under test: if that line wrongly left a track pending, the INDEX would complete
// it.
const GrammarCase kGrammar[] = {
    {"lower case keywords and CR LF line ends",
     "file \"Game.bin\" binary\r\n  track 01 mode2/2352\r\n    index 01 00:00:00\r\n",
     "[Game.bin:B] T1d f0 i1=0 s2352; "},
    {"quoted name with spaces keeps them", "FILE \"My Game (Track 1).bin\" BINARY\n", "[My Game (Track 1).bin:B] "},
    {"unquoted name is the first token; the type is the next",
     "FILE game.bin BINARY\nFILE track2.wav WAVE\nFILE notype.bin\n", "[game.bin:B] [track2.wav:-] [notype.bin:-] "},
    {"empty quoted name adds no file but closes the pending track",
     "FILE \"a.bin\" BINARY\nTRACK 01 MODE2/2352\nFILE \"\" BINARY\nINDEX 01 00:00:00\n", "[a.bin:B] "},
    {"unclosed quote adds no file but closes the pending track",
     "FILE \"a.bin\" BINARY\nTRACK 01 MODE2/2352\nFILE \"a.bin BINARY\nINDEX 01 00:00:00\n", "[a.bin:B] "},
    {"FILE anywhere in a line, in any case, is a FILE line",
     "FILE \"a.bin\" BINARY\nREM made with a file tool\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n",
     "[a.bin:B] [tool:-] T1d f1 i1=0 s2352; "},
    {"sector sizes of the track types",
     "FILE \"a.bin\" BINARY\n"
     "TRACK 01 MODE1/2048\nINDEX 01 00:00:00\nTRACK 02 MODE2/2336\nINDEX 01 00:00:01\n"
     "TRACK 03 MODE2/2352\nINDEX 01 00:00:02\nTRACK 04 MODE1/2352\nINDEX 01 00:00:03\n"
     "TRACK 05 AUDIO\nINDEX 01 00:00:04\nTRACK 06 MODE2/2340\nINDEX 01 00:00:05\n"
     "TRACK 07 CDG\nINDEX 01 00:00:06\n",
     "[a.bin:B] T1d f0 i1=0 s2048; T2d f0 i1=1 s2336; T3d f0 i1=2 s2352; T4d f0 i1=3 s2352; "
     "T5a f0 i1=4 s2352; T6d f0 i1=5 s0; T7d f0 i1=6 s0; "},
    {"INDEX 00 then INDEX 01", "FILE a.bin BINARY\nTRACK 02 AUDIO\nINDEX 00 00:00:00\nINDEX 01 00:02:00\n",
     "[a.bin:B] T2a f0 i1=150 i0=0 s2352; "},
    {"PREGAP counts before INDEX 01 only",
     "FILE a.bin BINARY\nTRACK 01 AUDIO\nPREGAP 00:02:00\nINDEX 01 00:00:00\n"
     "TRACK 02 AUDIO\nINDEX 01 01:00:00\nPREGAP 00:02:00\n",
     "[a.bin:B] T1a f0 i1=0 pg=150 s2352; T2a f0 i1=4500 s2352; "},
    {"POSTGAP counts after INDEX 01 only",
     "FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nPOSTGAP 00:01:00\n"
     "TRACK 02 AUDIO\nPOSTGAP 00:01:00\nINDEX 01 00:10:00\n",
     "[a.bin:B] T1a f0 i1=0 po=75 s2352; T2a f0 i1=750 s2352; "},
    {"INDEX 02 and a second INDEX 01 change nothing",
     "FILE a.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:10\nINDEX 02 00:00:20\nINDEX 01 00:00:30\n",
     "[a.bin:B] T1d f0 i1=10 s2352; "},
    {"INDEX before any FILE, TRACK 0 and TRACK without a type make no track",
     "TRACK 01 MODE2/2352\nINDEX 01 00:00:00\nFILE a.bin BINARY\nTRACK 00 AUDIO\nINDEX 01 00:00:00\n"
     "TRACK 02\nINDEX 01 00:00:00\n",
     "[a.bin:B] "},
    {"REM, CATALOG, TITLE, PERFORMER, FLAGS, ISRC and blank lines are ignored",
     "REM GENRE Game\nCATALOG 0000000000000\nTITLE \"X\"\nPERFORMER \"Y\"\n\nFILE a.bin BINARY\n"
     "TRACK 01 AUDIO\nFLAGS DCP\nISRC ABCDE1234567\nINDEX 01 00:00:00\n",
     "[a.bin:B] T1a f0 i1=0 s2352; "},
    {"tracks point at the last FILE before their INDEX 01",
     "FILE a.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\nFILE b.bin BINARY\nTRACK 02 AUDIO\n"
     "INDEX 00 00:00:00\nINDEX 01 00:02:00\n",
     "[a.bin:B] [b.bin:B] T1d f0 i1=0 s2352; T2a f1 i1=150 i0=0 s2352; "},
    // Positions outside 99:59:74 or with a negative field are ignored, never overflowed.
    {"out-of-range positions and gaps are ignored",
     "FILE a.bin BINARY\nTRACK 01 AUDIO\nPREGAP -1:00:00\nPREGAP 00:00:75\nINDEX 01 -5:00:00\n"
     "INDEX 01 99999999:00:00\nINDEX 01 99999999999999999999:00:00\nINDEX 01 00:60:00\nINDEX 01 99:59:74\n"
     "POSTGAP 100:00:00\nPOSTGAP 00:-1:00\n",
     "[a.bin:B] T1a f0 i1=449999 s2352; "},
};

TEST(CueSheetGrammar, ParsesEachCase)
{
    TempDir dir;
    for (const GrammarCase& c : kGrammar) {
        // The same file is rewritten for every case, which works because write_text truncates it
        // first.
        write_text(dir / "t.cue", c.text);
        const CueSheet s = parse_cue_sheet(dir / "t.cue");
        EXPECT_TRUE(s.opened) << c.what;
        EXPECT_EQ(describe(s), c.expected) << c.what;
    }
}

TEST(CueSheetGrammar, UnreadableSheetsGiveAnEmptyUnopenedSheet)
{
    TempDir dir;
    fs::create_directory(dir / "folder.cue");
    // Opening a FIFO for reading normally blocks until a writer comes, and none does here, so a
    // parser that opened it the plain way would hang. The assertion stops the test if the FIFO was
    // not made, because the case would then merely repeat missing.cue.
    ASSERT_EQ(::mkfifo((dir / "fifo.cue").c_str(), 0600), 0);
    // One byte over the cap, without a single line end.
    write_text(dir / "huge.cue", std::string(kCueSheetMaxBytes + 1, 'A'));
    for (const char* name : {"missing.cue", "folder.cue", "fifo.cue", "huge.cue"}) {
        const CueSheet s = parse_cue_sheet(dir / name);
        EXPECT_FALSE(s.opened) << name;
        EXPECT_TRUE(s.files.empty() && s.tracks.empty()) << name;
    }
    // An empty file was read successfully, so opened is true; the flag reports reading, not
    // content.
    write_text(dir / "empty.cue", "");
    EXPECT_TRUE(parse_cue_sheet(dir / "empty.cue").opened);
}

TEST(CueSheetModel, UsableNonBinaryAndDataFile)
{
    TempDir dir;
    write_text(dir / "d.bin", "x");
    write_text(dir / "a.bin", "x");
    write_text(dir / "t.cue", "FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n"
                              "FILE d.bin BINARY\nTRACK 02 MODE2/2352\nINDEX 01 00:00:00\n");
    CueSheet s = parse_cue_sheet(dir / "t.cue");
    EXPECT_TRUE(s.usable());
    EXPECT_FALSE(s.has_non_binary_file());
    EXPECT_EQ(s.data_file_index(), 1u);  // the first data track is track 2

    write_text(dir / "t.cue", "FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n"
                              "FILE d.bin WAVE\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n");
    s = parse_cue_sheet(dir / "t.cue");
    EXPECT_FALSE(s.usable());
    EXPECT_TRUE(s.has_non_binary_file());
    // With no data track the answer is 0, which is also a valid index, so the result alone does
    // not tell that the disc has one.
    EXPECT_EQ(s.data_file_index(), 0u);  // audio only

    // A missing file stays in the list with present false, so the positions in the list do not
    // shift.
    write_text(dir / "t.cue", "FILE a.bin BINARY\nFILE gone.bin BINARY\n");
    s = parse_cue_sheet(dir / "t.cue");
    EXPECT_TRUE(s.files[0].present);
    EXPECT_FALSE(s.files[1].present);
    EXPECT_FALSE(s.usable());
}

TEST(CueSheetFiles, NamesResolveAgainstTheSheetsFolder)
{
    TempDir dir;
    write_text(dir / "sub" / "Track 01.BIN", "x");
    const fs::path folder = dir.path();
    // A name in another letter case finds the file on disk; backslashes are separators.
    EXPECT_EQ(resolve_cue_relative_file(folder, "sub/track 01.bin"), dir / "sub" / "Track 01.BIN");
    EXPECT_EQ(resolve_cue_relative_file(folder, "sub\\TRACK 01.bin"), dir / "sub" / "Track 01.BIN");
    EXPECT_EQ(resolve_cue_relative_file(folder, "sub\\Track 01.BIN"), dir / "sub" / "Track 01.BIN");
    // Rooted names are kept by the path-append rule; drive paths are absolute and do not exist here.
    const fs::path abs = dir / "sub" / "Track 01.BIN";
    // Appending an absolute path to a std::filesystem::path replaces the left side, so /elsewhere
    // plays no part.
    EXPECT_EQ(resolve_cue_relative_file("/elsewhere", abs.string()), abs);
    EXPECT_EQ(resolve_cue_relative_file(folder, "C:\\Games\\x.bin"), fs::path("C:/Games/x.bin"));
    // Nothing matches: the candidate comes back.
    EXPECT_EQ(resolve_cue_relative_file(folder, "sub/other.bin"), dir / "sub" / "other.bin");
    EXPECT_EQ(resolve_cue_relative_file(folder, "nofolder/x.bin"), dir / "nofolder" / "x.bin");
}

TEST(CueSheetFiles, ExtensionComparisonIgnoresCase)
{
    // The whole extension has to match: .cue2 is longer and .cu shorter than .cue, and a file
    // named just cue has no extension.
    EXPECT_TRUE(path_has_extension_ci("a/b.CuE", ".cue"));
    EXPECT_TRUE(path_has_extension_ci("b.bin", ".BIN"));
    EXPECT_FALSE(path_has_extension_ci("b.cue2", ".cue"));
    EXPECT_FALSE(path_has_extension_ci("cue", ".cue"));
    EXPECT_FALSE(path_has_extension_ci("b.cu", ".cue"));
}

}  // namespace
