/*
 * Checks the image reader against files built on the spot, many of them with a file id and sector
 * number stamped into each sector so that a wrong mapping is noticed. The groups build on each
 * other: placing cue tracks on LBAs, choosing between 2352-byte and 2048-byte sectors, making Q
 * frames, then walking ISO9660 directories on top of the sector reads. The last group damages
 * single fields of a good image, or feeds extreme cue sheets, and expects a bounded answer. The
 * layout table also feeds the Q test, so a change to its first row affects both.
 */
#include "disc/iso_reader.h"

#include "disc_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include <sys/stat.h>

namespace fs = std::filesystem;
using PS1::ISOFileEntry;
using PS1::ISOReader;
using namespace velmora::test;

namespace {

// ---------------------------------------------------------------------------------------------
// Track layout of cue sheets: files end to end, INDEX 00 stored, PREGAP and POSTGAP unstored.

struct FileSpec {
    const char* name;
    // Stamped into the sectors of the file. Keep it above 0, since SectorRun uses 0 for gaps.
    uint8_t id;
    uint32_t sectors;
};

// A run of LBAs and where its sectors come from: file id and first sector, or id 0 for zeros.
struct SectorRun {
    uint32_t start, count;
    uint8_t file_id;
    uint32_t first;
};

// One cue sheet with the whole LBA map it must give. The runs should cover 0 to total without a
// hole, because just the sectors named in them are read.
struct LayoutCase {
    const char* what;
    std::vector<FileSpec> files;
    const char* cue;
    // Given as number, audio, start LBA, pregap LBA. The start is where INDEX 01 lands; the pregap
    // LBA is where the gap before it begins, or the start itself when there is none.
    std::vector<PS1::CDTrack> tracks;
    uint32_t total;
    std::vector<SectorRun> runs;
};

const LayoutCase kLayouts[] = {
    {"three files: INDEX 00 in the file, PREGAP and POSTGAP as zero runs",
     {{"data.bin", 1, 300}, {"a2.bin", 2, 400}, {"a3.bin", 3, 200}},
     "FILE \"data.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
     "FILE \"a2.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:02:00\n"
     "FILE \"a3.bin\" BINARY\n  TRACK 03 AUDIO\n    PREGAP 00:02:00\n    INDEX 01 00:00:00\n    POSTGAP 00:01:00\n",
     {{1, false, 0, 0}, {2, true, 450, 300}, {3, true, 850, 700}},
     1125,
     {{0, 300, 1, 0}, {300, 400, 2, 0}, {700, 150, 0, 0}, {850, 200, 3, 0}, {1050, 75, 0, 0}}},
    {"one file of two tracks: a POSTGAP ends where the next track's INDEX 00 begins",
     {{"all.bin", 7, 500}},
     "FILE \"all.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n    POSTGAP 00:00:10\n"
     "  TRACK 02 AUDIO\n    INDEX 00 00:04:00\n    INDEX 01 00:04:10\n",
     {{1, false, 0, 0}, {2, true, 320, 310}},
     510,
     {{0, 300, 7, 0}, {300, 10, 0, 0}, {310, 200, 7, 300}}},
    // The file's sectors before INDEX 01 come first, then the unstored PREGAP, then the track.
    {"a PREGAP on track 1 and INDEX 01 later in its file",
     {{"a.bin", 4, 100}},
     "FILE a.bin BINARY\n  TRACK 01 AUDIO\n    PREGAP 00:00:20\n    INDEX 01 00:00:05\n",
     {{1, true, 25, 5}},
     120,
     {{0, 5, 4, 0}, {5, 20, 0, 0}, {25, 95, 4, 5}}},
};

// Reads the whole disc of each row sector by sector. In the second row INDEX 00 at frame 300
// closes track 1 and 10 unstored sectors follow, so file sector 300 sits at LBA 310 and INDEX 01,
// frame 310, at LBA 320.
TEST(IsoReaderLayout, EverySectorLandsWhereTheCueSaysWithStampedFiles)
{
    for (const LayoutCase& c : kLayouts) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        for (const FileSpec& f : c.files)
            write_bytes(dir / f.name, stamped_file(f.id, f.sectors, true));
        write_text(dir / "disc.cue", c.cue);

        ISOReader r;
        ASSERT_TRUE(r.Open((dir / "disc.cue").string())) << r.OpenError();
        // With several files the reader reports the first FILE of the sheet.
        EXPECT_EQ(r.GetBinPath(), (dir / c.files[0].name).string());
        EXPECT_EQ(r.GetSectorCount(), c.total);
        ASSERT_EQ(r.TrackCount(), int(c.tracks.size()));
        for (const PS1::CDTrack& t : c.tracks) {
            EXPECT_EQ(r.TrackStartLBA(t.number), t.start_lba) << "track " << t.number;
            EXPECT_EQ(r.TrackPregapLBA(t.number), t.pregap_lba) << "track " << t.number;
            EXPECT_EQ(r.TrackIsAudio(t.number), t.audio) << "track " << t.number;
        }
        // Stamped sectors hold no volume descriptor. Such an image must open all the same, with an
        // empty label and a root of 0.
        EXPECT_EQ(r.GetVolumeID(), "");
        EXPECT_EQ(r.GetRootDirectory(), 0u);

        uint8_t raw[2352], user[2048];
        const uint8_t zeros[2352] = {};
        for (const SectorRun& run : c.runs) {
            for (uint32_t i = 0; i < run.count; ++i) {
                // LBA start + i must hold file sector first + i: in the second row LBA 315 carries
                // stamp 305 of file 7.
                const uint32_t lba = run.start + i;
                ASSERT_TRUE(r.ReadRawSector(lba, raw)) << lba;
                ASSERT_TRUE(r.ReadSector(lba, user)) << lba;
                // Gap sectors have no bytes on disk. Even the raw read gives plain zeros, without
                // a sync pattern.
                if (run.file_id == 0) {
                    ASSERT_EQ(std::memcmp(raw, zeros, 2352), 0) << lba;
                    ASSERT_EQ(std::memcmp(user, zeros, 2048), 0) << lba;
                } else {
                    // A raw Mode 2 sector has 24 bytes before its user data: 12 sync, 4 header and
                    // 8 subheader. ReadSector must begin at that same place, here for audio tracks
                    // too.
                    ASSERT_TRUE(has_stamp(raw + 24, run.file_id, run.first + i)) << lba;
                    ASSERT_TRUE(has_stamp(user, run.file_id, run.first + i)) << lba;
                }
            }
        }
        EXPECT_FALSE(r.ReadRawSector(c.total, raw));
        EXPECT_FALSE(r.ReadSector(c.total, user));
        EXPECT_EQ(r.SpanForLBA(c.total), nullptr);
        // An unknown track number gives 0 and false, so a start of 0 alone doesn't prove that a
        // track exists.
        EXPECT_EQ(r.TrackStartLBA(99), 0u);
        EXPECT_FALSE(r.TrackIsAudio(99));
    }
}

// ---------------------------------------------------------------------------------------------
// Raw or cooked: a declaration in the cue decides, else the sync pattern, never the size alone.

struct StorageCase {
    const char* what;
    Bytes image;
    const char* cue;  // null: open the image itself
    bool opens;
    // Not compared when opens is false.
    bool raw;
    uint32_t sectors;
};

Bytes bytes_of(size_t n, uint8_t v)
{
    return Bytes(n, v);
}

// Sizes are rounded down to whole sectors: 9408 zero bytes hold 4 sectors of 2048, with 1216 bytes
// left over. A five-byte file opens with no sectors, while an empty one is refused. MODE1/2048 and
// AUDIO ask for different sector sizes in one file, so that sheet fails.
TEST(IsoReaderStorage, RawOrCookedAndWhatCannotBeMounted)
{
    const StorageCase cases[] = {
        {"sync pattern: raw", stamped_file(5, 10, true), nullptr, true, true, 10},
        {"2352 x N bytes without sync: cooked", stamped_file(5, 7, false), nullptr, true, false, 7},
        {"2352 x 4 bytes of zeros: cooked, rounded down", bytes_of(2352 * 4, 0), nullptr, true, false, 4},
        {"fewer than 12 bytes: cooked with no sector", bytes_of(5, 0), nullptr, true, false, 0},
        {"a trailing partial sector is never read", [] {
             Bytes b = stamped_file(5, 3, true);
             // Three raw sectors and 100 more bytes make 7156; divided by 2352 that gives 3, so
             // LBA 3 must fail though some of its bytes exist.
             b.resize(b.size() + 100, 0xEE);
             return b;
         }(), nullptr, true, true, 3},
        {"an empty file does not open", Bytes{}, nullptr, false, false, 0},
        {"MODE1/2048 declared on a file with sync: cooked", stamped_file(5, 4, true),
         "FILE img.bin BINARY\nTRACK 01 MODE1/2048\nINDEX 01 00:00:00\n", true, false, 4},
        {"2336-byte sectors do not open", stamped_file(5, 4, true),
         "FILE img.bin BINARY\nTRACK 01 MODE2/2336\nINDEX 01 00:00:00\n", false, false, 0},
        {"conflicting declarations do not open", stamped_file(5, 4, true),
         "FILE img.bin BINARY\nTRACK 01 MODE1/2048\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 01 00:00:02\n", false,
         false, 0},
        {"a cue naming a WAVE file does not open", stamped_file(5, 4, true),
         "FILE img.bin WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n", false, false, 0},
    };
    for (const StorageCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        // The name is fixed because the sheets in the table refer to img.bin.
        write_bytes(dir / "img.bin", c.image);
        std::string path = (dir / "img.bin").string();
        if (c.cue) {
            write_text(dir / "img.cue", c.cue);
            path = (dir / "img.cue").string();
        }
        ISOReader r;
        ASSERT_EQ(r.Open(path), c.opens) << r.OpenError();
        // Starting from the opposite value catches a probe that reports success without setting
        // its output.
        bool raw = !c.raw;
        // Called for rows that don't open as well, but the answer is checked just for those that
        // do.
        const bool probed = ISOReader::FirstFileIsRaw(path, &raw);
        if (!c.opens) {
            EXPECT_FALSE(r.IsOpen());
            EXPECT_FALSE(r.OpenError().empty());
            EXPECT_EQ(r.GetSectorCount(), 0u);
            continue;
        }
        EXPECT_TRUE(probed);
        EXPECT_EQ(raw, c.raw);
        EXPECT_EQ(r.GetSectorCount(), c.sectors);
        ASSERT_GE(r.TrackCount(), 1);
        EXPECT_EQ(r.Tracks()[0].number, 1);
        uint8_t buf[2352];
        for (uint32_t lba = 0; lba < c.sectors; ++lba) {
            EXPECT_TRUE(r.ReadSector(lba, buf)) << lba;
            // User data can be read from both forms, but a cooked image has no 2352-byte sectors
            // to give, so the raw read must succeed exactly when the image is raw.
            EXPECT_EQ(r.ReadRawSector(lba, buf), c.raw) << lba;
        }
        EXPECT_FALSE(r.ReadSector(c.sectors, buf));
        EXPECT_FALSE(r.ReadSector(0, nullptr));
    }
}

TEST(IsoReaderStorage, RawSingleFileServesUserDataFromByte24)
{
    TempDir dir;
    // The .iso ending doesn't settle the sector size; the sync pattern in the data makes this
    // image raw.
    write_bytes(dir / "img.iso", stamped_file(9, 40, true));
    ISOReader r;
    ASSERT_TRUE(r.Open((dir / "img.iso").string()));
    ASSERT_EQ(r.TrackCount(), 1);
    EXPECT_EQ(r.TrackStartLBA(1), 0u);
    EXPECT_EQ(r.TrackPregapLBA(1), 0u);
    EXPECT_FALSE(r.TrackIsAudio(1));
    // Backwards, so every read misses the read-ahead of the one before.
    uint8_t user[2048];
    // The decrement follows the comparison, so the body sees 39 down to 0 and the unsigned counter
    // doesn't wrap inside the loop.
    for (uint32_t lba = 40; lba-- > 0;) {
        ASSERT_TRUE(r.ReadSector(lba, user));
        ASSERT_TRUE(has_stamp(user, 9, lba)) << lba;
    }
    r.Close();
    EXPECT_FALSE(r.IsOpen());
    // After Close reads fail and the track list is empty, and no crash may come from using the
    // reader again.
    EXPECT_FALSE(r.ReadSector(0, user));
    EXPECT_EQ(r.TrackCount(), 0);
}

TEST(IsoReaderStorage, PathsThatAreNotImagesFailWithAReason)
{
    TempDir dir;
    // A plain open of a FIFO without a writer would hang, so the file type must be checked first.
    // The FIFO is tried both directly and through fifo.cue.
    ASSERT_EQ(::mkfifo((dir / "pipe.bin").c_str(), 0600), 0);
    fs::create_directory(dir / "folder.bin");
    write_bytes(dir / "game.chd", bytes_of(4096, 1));
    write_text(dir / "fifo.cue", "FILE pipe.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n");
    write_text(dir / "dir.cue", "FILE folder.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n");
    write_text(dir / "gone.cue", "FILE gone.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n");
    write_text(dir / "nofile.cue", "REM nothing\n");
    // The second string is a fragment of the error text. For gone.cue it is the missing track
    // file, so the message must name that file and not just the sheet.
    const std::pair<const char*, const char*> cases[] = {
        {"missing.bin", "no such file"}, {"pipe.bin", "not a regular file"}, {"folder.bin", "not a regular file"},
        {"game.chd", "CHD"},             {"fifo.cue", "not a regular file"}, {"dir.cue", "not a regular file"},
        {"gone.cue", "gone.bin"},        {"nofile.cue", "names no FILE"},
    };
    for (const auto& [name, reason] : cases) {
        // A new reader for each path, so an error left by the previous one can't satisfy the
        // search.
        ISOReader r;
        EXPECT_FALSE(r.Open((dir / name).string())) << name;
        EXPECT_NE(r.OpenError().find(reason), std::string::npos) << name << ": " << r.OpenError();
    }
}

TEST(IsoReaderStorage, AFailedOpenClosesWhatWasOpen)
{
    TempDir dir;
    write_bytes(dir / "a.bin", stamped_file(1, 20, true));
    ISOReader r;
    ASSERT_TRUE(r.Open((dir / "a.bin").string()));
    // The old image isn't kept when the new one fails: its sector count and path are dropped too.
    EXPECT_FALSE(r.Open((dir / "missing.bin").string()));
    EXPECT_FALSE(r.IsOpen());
    EXPECT_EQ(r.GetSectorCount(), 0u);
    EXPECT_EQ(r.GetBinPath(), "");
}

// ---------------------------------------------------------------------------------------------
// Q subchannel frames.

TEST(IsoReaderSubQ, FramesOfDataAudioAndPregapSectors)
{
    TempDir dir;
    const LayoutCase& c = kLayouts[0];
    for (const FileSpec& f : c.files)
        write_bytes(dir / f.name, stamped_file(f.id, f.sectors, true));
    write_text(dir / "disc.cue", c.cue);
    write_bytes(dir / "lead.bin", stamped_file(1, 50, true));
    // The unstored pregap moves the start of track 1 to LBA 20, which leaves sectors 0 to 19 in
    // front of the first track.
    write_text(dir / "lead.cue", "FILE lead.bin BINARY\nTRACK 01 AUDIO\nPREGAP 00:00:20\nINDEX 01 00:00:00\n");
    ISOReader disc, lead;
    ASSERT_TRUE(disc.Open((dir / "disc.cue").string()));
    ASSERT_TRUE(lead.Open((dir / "lead.cue").string()));

    // Holds ten of the twelve bytes; the last two are a checksum that the loop works out.
    struct QCase {
        ISOReader* reader;
        uint32_t lba;
        std::vector<uint8_t> first10;
    };
    // The bytes are control, track, index, relative time, a zero and absolute time, with BCD
    // numbers. The control byte is 0x41 for data and 0x01 for audio. For LBA 1124 the relative
    // time is 1124 - 850 = 274 frames, 00:03:49; the absolute time is 1124 + 150 = 1274 frames,
    // 00:16:74.
    const QCase cases[] = {
        {&disc, 0, {0x41, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00}},
        // Track 2's INDEX 00 area still reports track 1, counting up.
        {&disc, 300, {0x41, 0x01, 0x01, 0x00, 0x04, 0x00, 0x00, 0x06, 0x00, 0x00}},
        {&disc, 460, {0x01, 0x02, 0x01, 0x00, 0x00, 0x10, 0x00, 0x08, 0x10, 0x00}},
        {&disc, 1124, {0x01, 0x03, 0x01, 0x00, 0x03, 0x49, 0x00, 0x16, 0x74, 0x00}},
        // Before the first track's start the relative time stays at zero.
        {&lead, 10, {0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x02, 0x10, 0x00}},
    };
    for (const QCase& q : cases) {
        uint8_t out[12];
        bool valid = false;
        ASSERT_TRUE(q.reader->ReadSubChannelQ(q.lba, out, &valid)) << q.lba;
        EXPECT_TRUE(valid);
        EXPECT_EQ(std::vector<uint8_t>(out, out + 10), q.first10) << "lba " << q.lba;
        const uint16_t inverted = uint16_t(~crc16_xmodem(out, 10));
        EXPECT_EQ(out[10], inverted & 0xFF) << "lba " << q.lba;
        EXPECT_EQ(out[11], inverted >> 8) << "lba " << q.lba;
    }
    uint8_t out[12];
    bool valid = false;
    // This checksum is a fixed value and not computed by crc16_xmodem, so an error shared by that
    // helper and the reader would be noticed.
    ASSERT_TRUE(disc.ReadSubChannelQ(0, out, &valid));
    EXPECT_EQ(out[10], 0x30);  // the inverted CRC 0x2030, low byte first
    EXPECT_EQ(out[11], 0x20);
    // Both outputs are required: a null frame or a null flag is refused even for a good LBA.
    EXPECT_FALSE(disc.ReadSubChannelQ(0, nullptr, &valid));
    EXPECT_FALSE(disc.ReadSubChannelQ(0, out, nullptr));
    ISOReader closed;
    EXPECT_FALSE(closed.ReadSubChannelQ(0, out, &valid));
}

// ---------------------------------------------------------------------------------------------
// ISO9660 on an image made by xorriso, as 2048-byte sectors and as raw Mode 2 sectors.

const std::map<std::string, std::string>& disc_files()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. The map is both the input of make_iso and the expected content.
    static const std::map<std::string, std::string> files = [] {
        std::map<std::string, std::string> f;
        f["SYSTEM.CNF"] = "BOOT = cdrom:\\SLUS_000.00;1\r\nTCB = 4\r\n";
        f["DIR1/INNER.TXT"] = "inner file";
        // 5000 bytes fill two 2048-byte sectors and 904 bytes of a third, so a whole read ends
        // inside a sector.
        std::string big(5000, 0);
        for (size_t i = 0; i < big.size(); ++i)
            big[i] = char(i * 7 + 3);
        f["BIG.BIN"] = big;
        // Enough entries that the root directory spans several sectors with zero padding.
        for (int i = 10; i < 90; ++i)
            f["F" + std::to_string(i) + ".DAT"] = std::to_string(i);
        // 83 files: SYSTEM.CNF, INNER.TXT, BIG.BIN and the eighty from F10 to F89.
        return f;
    }();
    return files;
}

// Runs the same checks on one file system stored in three ways, so that cooked, raw and cue access
// must give equal answers.
class IsoReaderFileSystem : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        // Made once and shared by the tests of this class, which write it out but don't change it.
        static const Bytes iso = make_iso(disc_files(), "MY DISC");
        ASSERT_FALSE(iso.empty());
        const std::string kind = GetParam();
        if (kind == "cooked") {
            write_bytes(dir_ / "disc.iso", iso);
            path_ = (dir_ / "disc.iso").string();
        } else if (kind == "raw") {
            // Wrapping changes file offsets but not LBAs, so directory entries stay correct in the
            // raw form.
            write_bytes(dir_ / "disc.bin", wrap_raw(iso));
            path_ = (dir_ / "disc.bin").string();
        } else {
            write_bytes(dir_ / "disc.bin", wrap_raw(iso));
            write_text(dir_ / "disc.cue", "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
            path_ = (dir_ / "disc.cue").string();
        }
        ASSERT_TRUE(reader_.Open(path_)) << reader_.OpenError();
    }

    TempDir dir_;
    std::string path_;
    ISOReader reader_;
};

TEST_P(IsoReaderFileSystem, VolumeAndRoot)
{
    EXPECT_EQ(reader_.GetVolumeID(), "MYDISC");  // inner blanks are dropped too
    // Two values in one: the LBA in the low 32 bits and the size in bytes in the high 32.
    const uint64_t root = reader_.GetRootDirectory();
    EXPECT_NE(uint32_t(root), 0u);
    EXPECT_GT(root >> 32, 2048u);  // several sectors

    const std::vector<ISOFileEntry> entries = reader_.ListFiles("");
    // Every file but INNER.TXT is at the root, and DIR1 stands in its place.
    ASSERT_EQ(entries.size(), disc_files().size());
    std::map<std::string, bool> seen;
    for (const ISOFileEntry& e : entries) {
        // ISO9660 directories hold records for the folder itself and its parent; these must not
        // reach the caller.
        EXPECT_NE(e.name, ".");
        EXPECT_NE(e.name, "..");
        seen[e.name] = e.is_directory;
    }
    EXPECT_TRUE(seen.at("DIR1"));
    EXPECT_FALSE(seen.at("F89.DAT"));  // in a later sector of the root
    // Folder names match without regard to case.
    const std::vector<ISOFileEntry> inner = reader_.ListFiles("dir1");
    ASSERT_EQ(inner.size(), 1u);
    EXPECT_EQ(inner[0].name, "INNER.TXT");
    EXPECT_TRUE(reader_.ListFiles("F10.DAT").empty());  // not a directory
    EXPECT_TRUE(reader_.ListFiles("NODIR").empty());
}

TEST_P(IsoReaderFileSystem, FindFileForms)
{
    // Letter case, slash direction and a ;1 suffix are tolerated. A leading slash is accepted for
    // a root file, but /DIR1/INNER.TXT isn't found. Names must match in full, so SYSTEM.CN and
    // DIR1/INNER find nothing.
    const std::pair<const char*, bool> cases[] = {
        {"SYSTEM.CNF", true},    {"system.cnf", true},  {"/SYSTEM.CNF", true},     {"\\SYSTEM.CNF", true},
        {"SYSTEM.CNF;1", true},  {"DIR1", true},        {"DIR1/INNER.TXT", true},  {"dir1\\inner.txt", true},
        {"A/B/C", false},        {"DIR1/INNER", false}, {"/DIR1/INNER.TXT", false}, {"", false},
        {"dir1/inner.txt;1", true}, {"SYSTEM.CN;1", false},
    };
    for (const auto& [path, found] : cases) {
        ISOFileEntry e;
        EXPECT_EQ(reader_.FindFile(path, e), found) << path;
    }
    ISOFileEntry e;
    ASSERT_TRUE(reader_.FindFile("system.cnf", e));
    // The entry carries the disc's spelling, without the version suffix, and not the spelling
    // asked for.
    EXPECT_EQ(e.name, "SYSTEM.CNF");
    EXPECT_EQ(e.size, disc_files().at("SYSTEM.CNF").size());
    EXPECT_FALSE(e.is_directory);
    ASSERT_TRUE(reader_.FindFile("DIR1", e));
    EXPECT_TRUE(e.is_directory);
}

TEST_P(IsoReaderFileSystem, ReadFileWholeAndShort)
{
    for (const char* name : {"SYSTEM.CNF", "BIG.BIN", "DIR1/INNER.TXT"}) {
        const std::string& want = disc_files().at(name);
        // The 100 spare bytes and the 0xCC fill reveal a read that copies the rest of the last
        // sector.
        std::vector<uint8_t> buf(want.size() + 100, 0xCC);
        EXPECT_EQ(reader_.ReadFile(name, buf.data(), buf.size()), want.size()) << name;
        EXPECT_EQ(std::string(buf.begin(), buf.begin() + long(want.size())), want) << name;
        EXPECT_EQ(buf[want.size()], 0xCC) << name;  // nothing past the file
        EXPECT_EQ(reader_.GetFileSize(name), want.size()) << name;
    }
    std::vector<uint8_t> buf(3000, 0xCC);
    // 2100 is 2048 + 52, so the limit falls inside the second sector. A read that copied whole
    // sectors would overwrite buf[2100].
    EXPECT_EQ(reader_.ReadFile("BIG.BIN", buf.data(), 2100), 2100u);
    EXPECT_EQ(std::memcmp(buf.data(), disc_files().at("BIG.BIN").data(), 2100), 0);
    EXPECT_EQ(buf[2100], 0xCC);
    // A missing file and a null buffer both give 0, with no separate error value.
    EXPECT_EQ(reader_.ReadFile("NOPE.BIN", buf.data(), buf.size()), 0u);
    EXPECT_EQ(reader_.ReadFile("SYSTEM.CNF", nullptr, 10), 0u);
    EXPECT_EQ(reader_.GetFileSize("NOPE.BIN"), 0u);
}

// These strings must match the branches in SetUp. A value it doesn't know takes the last branch
// and runs as a cue.
INSTANTIATE_TEST_SUITE_P(Images, IsoReaderFileSystem, ::testing::Values("cooked", "raw", "cue"));

// ---------------------------------------------------------------------------------------------
// Damaged and hostile images: a clear failure, never a crash, hang or huge allocation.

size_t find_bytes(const Bytes& hay, const std::string& needle, size_t from = 0)
{
    // Adding on the left avoids hay.size() - needle.size(), which would wrap for a needle longer
    // than the data.
    for (size_t i = from; i + needle.size() <= hay.size(); ++i)
        if (std::memcmp(hay.data() + i, needle.data(), needle.size()) == 0)
            return i;
    return std::string::npos;
}

// Writes little-endian: 0x7FFFFFF0 becomes F0 FF FF 7F. ISO9660 stores these numbers in both byte
// orders; the tests change just the little-endian copy, so the reader must be using that one.
void put32(Bytes& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

TEST(IsoReaderHostile, DamagedFileSystemsAreRejectedEntryByEntry)
{
    const Bytes iso = make_iso(disc_files(), "MY DISC");
    ASSERT_FALSE(iso.empty());
    // The primary volume descriptor is in sector 16. Its root directory record begins at offset
    // 156, which puts the root's LBA at 158 and its size at 166.
    constexpr size_t kPvd = 16 * 2048;
    // Two bytes are enough while the root lies below sector 65536.
    const uint32_t root_lba = uint32_t(iso[kPvd + 158]) | uint32_t(iso[kPvd + 159]) << 8;
    const size_t root = size_t(root_lba) * 2048;
    // Directory records are found by their names; the record starts 33 bytes before the name.
    const size_t sys = find_bytes(iso, "SYSTEM.CNF;1", root) - 33;
    // Offsets below count from the start of a record: length at 0, LBA at 2, size at 10, name
    // length at 32, name at 33.
    const size_t dir1 = find_bytes(iso, "DIR1", root) - 33;
    const size_t f10 = find_bytes(iso, "F10.DAT;1", root) - 33;

    struct Hostile {
        const char* what;
        // Works on the 2048-byte form before it is wrapped, so one offset serves both storage
        // forms.
        std::function<void(Bytes&)> damage;
        std::function<void(ISOReader&)> check;
    };
    // The third row sets the root's size one byte above what is left of the image, the smallest
    // excess that must be refused.
    const Hostile cases[] = {
        {"root size 0xFFFFFFFF", [](Bytes& b) { put32(b, kPvd + 166, 0xFFFFFFFFu); },
         [](ISOReader& r) {
             ISOFileEntry e;
             EXPECT_TRUE(r.ListFiles("").empty());
             EXPECT_FALSE(r.FindFile("SYSTEM.CNF", e));
         }},
        {"root beyond the image", [](Bytes& b) { put32(b, kPvd + 158, 0x7FFFFFF0u); },
         [](ISOReader& r) { EXPECT_TRUE(r.ListFiles("").empty()); }},
        {"root that runs past the image's end", [&](Bytes& b) { put32(b, kPvd + 166, uint32_t(b.size() - root) + 1); },
         [](ISOReader& r) { EXPECT_TRUE(r.ListFiles("").empty()); }},
        {"a name length that runs past its record", [&](Bytes& b) { b[sys + 32] = 200; },
         [](ISOReader& r) {
             ISOFileEntry e;
             EXPECT_FALSE(r.FindFile("SYSTEM.CNF", e));
             EXPECT_TRUE(r.FindFile("F11.DAT", e));  // the walk goes on
         }},
        {"a zero name length", [&](Bytes& b) { b[sys + 32] = 0; },
         [](ISOReader& r) {
             ISOFileEntry e;
             EXPECT_FALSE(r.FindFile("SYSTEM.CNF", e));
             // Just the damaged entry is lost; the search goes on to the others.
             EXPECT_TRUE(r.FindFile("DIR1", e));
         }},
        {"a record length below the fixed part", [&](Bytes& b) { b[f10] = 20; },
         [](ISOReader& r) {
             // 20 bytes can't hold the 33-byte fixed part of a record. What becomes of the entries
             // behind it isn't checked.
             ISOFileEntry e;
             EXPECT_FALSE(r.FindFile("F10.DAT", e));
         }},
        {"a subdirectory of size 0xFFFFFFFF", [&](Bytes& b) { put32(b, dir1 + 10, 0xFFFFFFFFu); },
         [](ISOReader& r) {
             ISOFileEntry e;
             EXPECT_TRUE(r.ListFiles("DIR1").empty());
             EXPECT_FALSE(r.FindFile("DIR1/INNER.TXT", e));
         }},
        {"a file of size 0xFFFFFFFF reads up to the image's end", [&](Bytes& b) { put32(b, sys + 10, 0xFFFFFFFFu); },
         [&](ISOReader& r) {
             // As large as the whole image, and the file doesn't start at sector 0, so the read
             // meets the image's end before the buffer's.
             std::vector<uint8_t> buf(iso.size());
             const uint64_t got = r.ReadFile("SYSTEM.CNF", buf.data(), buf.size());
             EXPECT_GT(got, 0u);
             EXPECT_LE(got, iso.size());
         }},
        {"a file beyond the image", [&](Bytes& b) { put32(b, sys + 2, 0xFFFFFFF0u); },
         [](ISOReader& r) {
             // The LBA is set to 0xFFFFFFF0, where adding 16 sectors in 32 bits would wrap round
             // to 0.
             uint8_t buf[64];
             EXPECT_EQ(r.ReadFile("SYSTEM.CNF", buf, sizeof(buf)), 0u);
         }},
        {"no volume descriptor: opens without a file system", [](Bytes& b) { b[kPvd + 1] = 'X'; },
         [](ISOReader& r) {
             // One wrong letter in the descriptor's identifier switches the file system off, while
             // Open still succeeds.
             EXPECT_EQ(r.GetVolumeID(), "");
             EXPECT_EQ(r.GetRootDirectory(), 0u);
             EXPECT_TRUE(r.ListFiles("").empty());
         }},
        {"truncated inside the volume descriptor", [](Bytes& b) { b.resize(16 * 2048 + 100); },
         [](ISOReader& r) {
             // The cut leaves 100 bytes of LBA 16, which is no whole sector, so the last readable
             // LBA is 15.
             EXPECT_EQ(r.GetSectorCount(), 16u);
             EXPECT_EQ(r.GetVolumeID(), "");
         }},
    };
    for (const Hostile& h : cases) {
        SCOPED_TRACE(h.what);
        for (bool raw : {false, true}) {
            // A fresh copy for each pass keeps damage from adding up.
            Bytes damaged = iso;
            h.damage(damaged);
            TempDir dir;
            write_bytes(dir / "disc.img", raw ? wrap_raw(damaged) : damaged);
            ISOReader r;
            // A broken file system must not stop the image from opening; it shows later, in the
            // lookups.
            ASSERT_TRUE(r.Open((dir / "disc.img").string()));
            h.check(r);
        }
    }
}

TEST(IsoReaderHostile, HostileCueSheetsOpenCleanlyOrFail)
{
    TempDir dir;
    write_bytes(dir / "data.bin", stamped_file(1, 30, true));
    // Cut off in the middle of a line: the track never got its INDEX 01.
    write_text(dir / "cut.cue", "FILE \"data.bin\" BINARY\n  TRACK 01 MODE2/2352\n    IND");
    // One reader serves the three sheets in turn, so each Open also has to replace the state of
    // the one before.
    ISOReader r;
    ASSERT_TRUE(r.Open((dir / "cut.cue").string()));
    EXPECT_EQ(r.TrackCount(), 1);
    EXPECT_EQ(r.GetSectorCount(), 30u);

    // INDEX far past the end of its file: the track starts beyond the data, reads there fail.
    write_text(dir / "far.cue", "FILE data.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 99:59:74\n");
    ASSERT_TRUE(r.Open((dir / "far.cue").string()));
    // 99:59:74 is frame 449999, yet the count follows the 30 sectors in the file and not the
    // index.
    EXPECT_EQ(r.GetSectorCount(), 30u);
    uint8_t buf[2352];
    EXPECT_FALSE(r.ReadSector(r.TrackStartLBA(1), buf));

    // Thousands of maximal pregaps would pass the largest LBA the drive can address.
    std::string many = "FILE data.bin BINARY\n";
    // 5000 pregaps of 449999 sectors make 2,249,995,000, above the signed 32-bit limit of
    // 2,147,483,647. The sum still fits in 32 unsigned bits, so no wrap would give it away; it has
    // to be compared with a limit.
    for (int i = 1; i <= 5000; ++i)
        many += "TRACK " + std::to_string(i) + " AUDIO\nPREGAP 99:59:74\nINDEX 01 00:00:00\n";
    write_text(dir / "many.cue", many);
    EXPECT_FALSE(r.Open((dir / "many.cue").string()));
    EXPECT_NE(r.OpenError().find("too large"), std::string::npos) << r.OpenError();
}

}  // namespace
