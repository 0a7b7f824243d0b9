// CHD images: chdman-made fixtures against the cue/bin they came from, images from the test-side
// writer (flat and compressed maps, the four CD codecs, copies, stripped ECC), track metadata, and
// damaged files.
#include "disc/chd_file.h"
#include "disc/iso_reader.h"

#include "chd_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;
using PS1::CDTrack;
using PS1::ISOReader;
using namespace velmora::test;

namespace {

constexpr uint32_t kFrame = 2448;

// A file that cannot be opened gives empty bytes, which then shows up as a hash mismatch.
Bytes read_file(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool same_tracks(const std::vector<CDTrack>& a, const std::vector<CDTrack>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].number != b[i].number || a[i].audio != b[i].audio || a[i].start_lba != b[i].start_lba ||
            a[i].pregap_lba != b[i].pregap_lba)
            return false;
    return true;
}

// Every LBA of two open images reads the same raw sector and Q frame.
void expect_same_disc(ISOReader& a, ISOReader& b)
{
    // Checked first because the loop below takes its bound from one image only. The assertions
    // leave just this helper; the calling test goes on.
    ASSERT_EQ(a.GetSectorCount(), b.GetSectorCount());
    EXPECT_TRUE(same_tracks(a.Tracks(), b.Tracks()));
    for (uint32_t lba = 0; lba < a.GetSectorCount(); ++lba) {
        uint8_t ra[2352], rb[2352], qa[12], qb[12];
        bool va = false, vb = false;
        ASSERT_TRUE(a.ReadRawSector(lba, ra)) << lba;
        ASSERT_TRUE(b.ReadRawSector(lba, rb)) << lba;
        ASSERT_EQ(std::memcmp(ra, rb, sizeof(ra)), 0) << "raw sector " << lba;
        ASSERT_TRUE(a.ReadSubChannelQ(lba, qa, &va) && b.ReadSubChannelQ(lba, qb, &vb));
        ASSERT_EQ(std::memcmp(qa, qb, sizeof(qa)), 0) << "Q frame " << lba;
    }
}

// One failed read makes the whole result empty, so its hash cannot pass for that of a real track.
Bytes raw_range(ISOReader& r, uint32_t first, uint32_t count)
{
    Bytes out;
    uint8_t s[2352];
    for (uint32_t lba = first; lba < first + count; ++lba) {
        if (!r.ReadRawSector(lba, s))
            return {};
        out.insert(out.end(), s, s + sizeof(s));
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Fixtures made by chdman from the synthetic discs.

TEST(ChdFixture, RebuiltSourcesMatchTheSumsTheFixturesWereMadeFrom)
{
    // The other fixture tests rely on this one: they compare images with discs rebuilt by the same
    // code, which means little unless those discs are the ones the fixtures came from.
    TempDir dir;
    write_synthetic_disc(dir.path(), "synth");
    write_synthetic_disc(dir.path(), "tiny");
    for (const char* name : {"synth_data.bin", "synth_a2.bin", "synth_a3.bin", "tiny_data.bin", "tiny_a2.bin"})
        EXPECT_EQ(sha256_hex(read_file(dir / name)), fixture_sha256(name)) << name;
}

TEST(ChdFixture, CompressedChdReadsLikeItsCueSheet)
{
    TempDir dir;
    ISOReader cue, chd;
    ASSERT_TRUE(cue.Open(write_synthetic_disc(dir.path(), "synth").string())) << cue.OpenError();
    ASSERT_TRUE(chd.Open(chd_fixture("synth.chd").string())) << chd.OpenError();
    // Data, an audio track with its pregap stored (INDEX 00), one with an unstored PREGAP.
    const std::vector<CDTrack> expected = {{1, false, 0, 0}, {2, true, 32, 24}, {3, true, 54, 48}};
    // Start and pregap LBAs come from the cue sheet. Track 2's file begins at LBA 24 with 8 pregap
    // frames, so it starts at 32. Track 3's gap begins at 24 + 24 = 48 and lasts 6 frames, so it
    // starts at 54.
    EXPECT_TRUE(same_tracks(chd.Tracks(), expected));
    // 24 data, 24 audio, 6 unstored pregap and 12 audio sectors.
    EXPECT_EQ(chd.GetSectorCount(), 66u);
    EXPECT_EQ(chd.GetBinPath(), chd_fixture("synth.chd").string());
    expect_same_disc(cue, chd);
    // Per track, the sectors are the source files byte for byte (audio little-endian again).
    EXPECT_EQ(sha256_hex(raw_range(chd, 0, 24)), fixture_sha256("synth_data.bin"));
    // Includes the 8 pregap sectors, because they are part of the track's file.
    EXPECT_EQ(sha256_hex(raw_range(chd, 24, 24)), fixture_sha256("synth_a2.bin"));
    // Starts after LBA 48 to 53, which no source file contains.
    EXPECT_EQ(sha256_hex(raw_range(chd, 54, 12)), fixture_sha256("synth_a3.bin"));
    // chdman dropped sync and ECC of the Mode 1 sectors; the reader rebuilt them.
    EXPECT_GT(chd.GetCHDState()->file.FramesRegenerated(), 0u);
}

TEST(ChdFixture, UncompressedChdReadsLikeItsCueSheet)
{
    TempDir dir;
    ISOReader cue, chd;
    ASSERT_TRUE(cue.Open(write_synthetic_disc(dir.path(), "tiny").string())) << cue.OpenError();
    ASSERT_TRUE(chd.Open(chd_fixture("tiny_none.chd").string())) << chd.OpenError();
    // Makes sure the fixture really exercises the path without compression; a compressed file
    // would read the same and hide the mix-up.
    EXPECT_EQ(chd.GetCHDState()->file.Header().compressors[0], 0u);
    expect_same_disc(cue, chd);
}

TEST(ChdFixture, CookedIsoChdMountsWithItsFileSystem)
{
    ISOReader chd;
    ASSERT_TRUE(chd.Open(chd_fixture("cooked.chd").string())) << chd.OpenError();
    EXPECT_EQ(chd.GetVolumeID(), "COOKED");
    PS1::ISOFileEntry entry;
    ASSERT_TRUE(chd.FindFile("SYSTEM.CNF", entry));
    std::string text(entry.size, '\0');
    // Reading must return the full directory size before the text is compared.
    ASSERT_EQ(chd.ReadFile("SYSTEM.CNF", reinterpret_cast<uint8_t*>(text.data()), text.size()), entry.size);
    EXPECT_EQ(text, "BOOT = cdrom:\\GAME.EXE;1\r\n");
    // The user data of every sector is the ISO image the CHD was made from.
    Bytes all;
    uint8_t s[2352];
    for (uint32_t lba = 0; lba < chd.GetSectorCount(); ++lba) {
        ASSERT_TRUE(chd.ReadSector(lba, s)) << lba;
        // Only 2048 bytes are user data; the buffer has raw sector size because the last check
        // also passes it to ReadRawSector.
        all.insert(all.end(), s, s + 2048);
    }
    EXPECT_EQ(sha256_hex(all), fixture_sha256("cooked.iso"));
    // No raw sector can be made from a cooked track.
    EXPECT_FALSE(chd.ReadRawSector(16, s));
}

// ---------------------------------------------------------------------------------------------
// Images from the test-side writer.

// Frames of a two-track disc as a CHD keeps them: track 1 Mode 2 raw sectors (LBA stamped), then
// padding to 4 frames, then an audio track whose samples are big-endian.
Bytes two_track_frames(uint32_t data_frames, uint32_t audio_frames, uint16_t sample)
{
    Bytes frames;
    for (uint32_t i = 0; i < data_frames; ++i) {
        Bytes user(2048, uint8_t(i * 13 + 1));
        // The first four user bytes carry the frame number, so a test can tell which frame a read
        // really came from.
        std::memcpy(user.data(), &i, 4);
        Bytes s = raw_sector(i, user.data());
        // Non-zero filler, so subchannel bytes that leak into a sector would differ from the
        // expected data.
        s.resize(kFrame, uint8_t(0xA0 | (i & 15)));  // subchannel bytes, never served
        frames.insert(frames.end(), s.begin(), s.end());
    }
    // The next track begins on a multiple of 4 frames: 1001 data frames are padded to 1004. The
    // padding takes room in the file but has no LBA.
    frames.resize(size_t((data_frames + 3) / 4 * 4) * kFrame, 0);
    for (uint32_t i = 0; i < audio_frames; ++i) {
        Bytes f(kFrame, 0);
        for (uint32_t k = 0; k < 2352; k += 2) {
            f[k] = uint8_t(sample >> 8);
            f[k + 1] = uint8_t(sample);
        }
        // The reader swaps each byte pair of audio, the stamp included, and the test has to undo
        // that before comparing.
        std::memcpy(f.data() + 4, &i, 4);  // stamp (order in the file as stored)
        frames.insert(frames.end(), f.begin(), f.end());
    }
    return frames;
}

TEST(ChdReader, TracksArePlacedByMetadataWithPaddedFramesAndPregaps)
{
    // Track 2 has a 150-frame pregap. With a V in front of the type, in either case, those frames
    // are among the 300 stored ones and the disc ends at 1301. Without it they are extra, read as
    // zeros, and the disc ends at 1451. The track starts at LBA 1151 either way.
    struct Case {
        const char* pregap_type;
        uint32_t start2;     // track 2's start LBA
        bool pregap_zeros;   // the 150 pregap sectors read as zeros
        uint32_t total;
    };
    const Case cases[] = {
        {"VAUDIO", 1001 + 150, false, 1001 + 300},
        {"vAUDIO", 1001 + 150, false, 1001 + 300},
        {"AUDIO", 1001 + 150, true, 1001 + 150 + 300},
    };
    const Bytes frames = two_track_frames(1001, 300, 0x1234);
    // Placement must not depend on how hunks are stored, so both map kinds run through the same
    // cases.
    for (bool compressed : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.pregap_type) + (compressed ? " compressed" : " flat"));
            TempDir dir;
            ChdSpec spec;
            spec.compressed_map = compressed;
            spec.metadata = {{"CHT2", cht2(1, "MODE2_RAW", 1001)}, {"CHT2", cht2(2, "AUDIO", 300, 150, c.pregap_type)}};
            write_bytes(dir / "d.chd", write_chd(frames, spec));
            ISOReader r;
            ASSERT_TRUE(r.Open((dir / "d.chd").string())) << r.OpenError();
            ASSERT_EQ(r.TrackCount(), 2);
            EXPECT_EQ(r.TrackStartLBA(2), c.start2);
            EXPECT_EQ(r.TrackPregapLBA(2), 1001u);
            EXPECT_TRUE(r.TrackIsAudio(2));
            EXPECT_EQ(r.GetSectorCount(), c.total);
            uint8_t s[2352];
            // The last data sector, just before the padding.
            ASSERT_TRUE(r.ReadSector(1000, s));
            uint32_t stamp = 0;
            std::memcpy(&stamp, s, 4);
            EXPECT_EQ(stamp, 1000u);
            // Audio frame k of the track (after the 1004-frame padded data track) at its LBA.
            const uint32_t first_audio_lba = c.pregap_zeros ? 1001 + 150 : 1001;
            // Audio frame 7 is file frame 1004 + 7 = 1011. A reader that ignored the padding would
            // take frame 1008 for LBA 1008 and find stamp 4.
            ASSERT_TRUE(r.ReadRawSector(first_audio_lba + 7, s));
            // The sample 0x1234 is stored as 12 34 and has to come out low byte first.
            EXPECT_EQ(s[0], 0x34);
            EXPECT_EQ(s[1], 0x12);
            std::memcpy(&stamp, s + 4, 4);
            // Swaps the bytes in each half back. Stamp 7 is stored as 07 00 00 00, reads as 00 07
            // 00 00, and this turns it into 7 again.
            EXPECT_EQ(((stamp & 0x00FF00FF) << 8) | ((stamp >> 8) & 0x00FF00FF), 7u)
                << "audio frame taken from the wrong place";
            if (c.pregap_zeros) {
                ASSERT_TRUE(r.ReadRawSector(1001 + 20, s));
                EXPECT_TRUE(std::all_of(s, s + 2352, [](uint8_t b) { return b == 0; }));
            }
            // The first LBA behind the disc must fail, although the file holds further padding
            // frames when it is rounded up to whole hunks.
            EXPECT_FALSE(r.ReadRawSector(c.total, s));
        }
    }
}

TEST(ChdReader, FlacAudioComesOutLittleEndian)
{
    // Two seconds of a stereo sweep, stored big-endian as a CHD keeps audio.
    const uint32_t count = 150;
    Bytes frames(size_t(count) * kFrame, 0), expected;
    for (uint32_t f = 0; f < count; ++f) {
        for (uint32_t k = 0; k < 588; ++k) {
            const uint32_t n = f * 588 + k;
            // Runs from -10000 to 9999, so the encoder sees both signs. The first value is 0xD8F0,
            // stored as D8 F0 and expected as F0 D8.
            const uint16_t left = uint16_t(int16_t((n * 37) % 20000) - 10000);
            // Wraps at 65536 and so covers the full 16-bit range, including the jump from the
            // highest to the lowest sample.
            const uint16_t right = uint16_t(n * 11);
            uint8_t* p = frames.data() + size_t(f) * kFrame + k * 4;
            p[0] = uint8_t(left >> 8);
            p[1] = uint8_t(left);
            p[2] = uint8_t(right >> 8);
            p[3] = uint8_t(right);
            for (uint16_t v : {left, right}) {
                expected.push_back(uint8_t(v));
                expected.push_back(uint8_t(v >> 8));
            }
        }
    }
    ChdSpec spec;
    // With no plan given, all hunks use slot 0, so replacing this one entry makes the whole image
    // FLAC.
    spec.compressors[0] = kCdfl;
    spec.metadata = {{"CHT2", cht2(1, "AUDIO", count)}};
    TempDir dir;
    write_bytes(dir / "a.chd", write_chd(frames, spec));
    ISOReader r;
    ASSERT_TRUE(r.Open((dir / "a.chd").string())) << r.OpenError();
    EXPECT_TRUE(r.TrackIsAudio(1));
    Bytes got;
    uint8_t s[2352];
    for (uint32_t lba = 0; lba < count; ++lba) {
        ASSERT_TRUE(r.ReadRawSector(lba, s)) << lba;
        got.insert(got.end(), s, s + sizeof(s));
    }
    // Compares 352800 bytes as one condition, so a mismatch prints no dump of both buffers.
    EXPECT_TRUE(got == expected);
}

// A disc of Mode 1 sectors (valid ECC, so the writer strips it) and stamped Mode 2 sectors.
Bytes mixed_data_frames(uint32_t count)
{
    Bytes frames;
    for (uint32_t i = 0; i < count; ++i) {
        Bytes user(2048);
        for (uint32_t k = 0; k < 2048; ++k)
            user[k] = uint8_t((i * 31 + k * (i % 7 + 1)) >> 1);
        // Every third sector, starting with the first, is Mode 2, so a hunk mixes both kinds and
        // its ECC bitmap has set and clear bits.
        Bytes s = (i % 3 == 0) ? raw_sector(i, user.data()) : mode1_sector(i, user.data());
        s.resize(kFrame, uint8_t(i));
        frames.insert(frames.end(), s.begin(), s.end());
    }
    return frames;
}

TEST(ChdReader, MixedCodecsCopiesAndStrippedEccReadBackExactly)
{
    struct Case {
        const char* what;
        uint32_t frames_per_hunk;
        bool runs;
    };
    // The two sizes lie on either side of the 65536-byte limit for the length field: 8 frames are
    // 19584 bytes with a 1-byte bitmap and 2-byte length, 32 frames are 78336 with 4 and 3 bytes.
    for (const Case& c : {Case{"8 frames per hunk", 8, true}, Case{"32 frames, 3-byte lengths", 32, false}}) {
        SCOPED_TRACE(c.what);
        const uint32_t hunks = 12;
        const uint32_t count = hunks * c.frames_per_hunk;
        Bytes frames = mixed_data_frames(count);
        // Hunk 9 repeats hunk 2, so it can be written as a copy.
        std::memcpy(frames.data() + size_t(9) * c.frames_per_hunk * kFrame,
                    frames.data() + size_t(2) * c.frames_per_hunk * kFrame, size_t(c.frames_per_hunk) * kFrame);
        ChdSpec spec;
        spec.frames_per_hunk = c.frames_per_hunk;
        spec.use_runs = c.runs;
        using K = HunkPlan;
        spec.compressors[3] = kCdfl;
        // One entry per hunk. The kinds change often, and the copy at index 9 names hunk 2 as its
        // source; its slot value of 0 is not used.
        spec.plan = {{K::Codec, 0}, {K::Codec, 1}, {K::Codec, 2}, {K::Stored}, {K::Codec, 3}, {K::Codec, 0},
                     {K::Codec, 0}, {K::Codec, 0}, {K::Codec, 1}, {K::Self, 0, 2}, {K::Codec, 2}, {K::Codec, 2}};
        spec.metadata = {{"CHT2", cht2(1, "MODE1_RAW", count)}};
        TempDir dir;
        write_bytes(dir / "m.chd", write_chd(frames, spec));
        ISOReader r;
        ASSERT_TRUE(r.Open((dir / "m.chd").string())) << r.OpenError();
        for (uint32_t lba = 0; lba < count; ++lba) {
            uint8_t s[2352], u[2048];
            ASSERT_TRUE(r.ReadRawSector(lba, s)) << lba;
            // Stripped sync and ECC have to come back exactly, so the whole raw sector is
            // compared. The subchannel bytes are left out.
            ASSERT_EQ(std::memcmp(s, frames.data() + size_t(lba) * kFrame, 2352), 0) << lba;
            ASSERT_TRUE(r.ReadSector(lba, u));
            // User data is expected at offset 16 even for the Mode 2 sectors in the mix, because
            // the track is declared MODE1_RAW: the declared type decides, not the sector's own
            // mode byte.
            ASSERT_EQ(std::memcmp(u, frames.data() + size_t(lba) * kFrame + 16, 2048), 0) << lba;
        }
        // Two thirds of the frames are Mode 1 (ECC rebuilt); stored hunks and the copy's source count once.
        EXPECT_GT(r.GetCHDState()->file.FramesRegenerated(), uint64_t(count) / 2);
    }
}

TEST(ChdReader, EightSectorsOfAHunkCostOneDecompression)
{
    const Bytes frames = mixed_data_frames(32);
    ChdSpec spec;
    spec.metadata = {{"CHT2", cht2(1, "MODE1_RAW", 32)}};
    TempDir dir;
    write_bytes(dir / "c.chd", write_chd(frames, spec));
    ISOReader r;
    ASSERT_TRUE(r.Open((dir / "c.chd").string()));
    const PS1::ChdFile& file = r.GetCHDState()->file;
    const uint64_t at_open = file.HunksDecoded();  // the volume descriptor's hunk
    uint8_t s[2352];
    // LBA 8 to 15 is exactly hunk 1, which opening the image did not leave in the cache: sector 16
    // belongs to hunk 2.
    for (uint32_t lba = 8; lba < 16; ++lba)
        ASSERT_TRUE(r.ReadRawSector(lba, s));
    EXPECT_EQ(file.HunksDecoded(), at_open + 1);
    // Sector 3 needs hunk 0 and sector 9 needs hunk 1 again. Both count as new decodes, which
    // fixes the expectation that just one decoded hunk is kept.
    ASSERT_TRUE(r.ReadSector(3, s));
    ASSERT_TRUE(r.ReadSector(9, s));
    EXPECT_EQ(file.HunksDecoded(), at_open + 3);
}

// Runs one small image through many metadata lists. A list is accepted as a whole or the open
// fails; the test allows no state in which only the good tracks are mounted.
TEST(ChdReader, TrackMetadataMustBeCompleteAndInOrder)
{
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> metadata;
        int tracks;  // -1: the open fails
    };
    // Together with a complete entry this makes a text that is still valid after its tail is cut
    // off.
    const std::string long_tail(300, 'X');
    const Case cases[] = {
        {"CHTR entries only", {{"CHTR", "TRACK:1 TYPE:MODE2_RAW SUBTYPE:NONE FRAMES:8"},
                               {"CHTR", "TRACK:2 TYPE:AUDIO SUBTYPE:RW FRAMES:8"}}, 2},
        {"CHT2 missing its last field", {{"CHT2", "TRACK:1 TYPE:MODE2_RAW SUBTYPE:NONE FRAMES:8 PREGAP:0 PGTYPE:MODE1 PGSUB:NONE"}}, -1},
        {"garbage", {{"CHT2", "hello"}}, -1},
        {"tracks 1 then 3", {{"CHT2", cht2(1, "MODE2_RAW", 8)}, {"CHT2", cht2(3, "AUDIO", 8)}}, -1},
        {"track number 0", {{"CHT2", cht2(0, "MODE2_RAW", 8)}}, -1},
        {"unknown type", {{"CHT2", cht2(1, "MODE3", 8)}}, -1},
        {"type in lower case", {{"CHT2", cht2(1, "audio", 8)}}, -1},
        {"no frames", {{"CHT2", cht2(1, "MODE2_RAW", 0)}}, -1},
        {"negative frames", {{"CHTR", "TRACK:1 TYPE:AUDIO SUBTYPE:NONE FRAMES:-5"}}, -1},
        {"number beyond int32", {{"CHTR", "TRACK:1 TYPE:AUDIO SUBTYPE:NONE FRAMES:99999999999"}}, -1},
        {"frames beyond the file", {{"CHT2", cht2(1, "MODE2_RAW", 100)}}, -1},
        {"no track metadata", {{"XYZW", "other"}}, -1},
        {"no metadata at all", {}, -1},
        {"entry longer than the buffer is cut", {{"CHT2", cht2(1, "MODE2_RAW", 8) + long_tail}}, 1},
        {"type word longer than 63 characters", {{"CHT2", cht2(1, "MODE2_RAW" + std::string(70, 'A'), 8)}}, -1},
        {"other tags between tracks", {{"CHT2", cht2(1, "MODE2_RAW", 4)}, {"XYZW", "x"}, {"CHT2", cht2(2, "AUDIO", 4)}}, 2},
    };
    // Sixteen frames, two hunks. That is enough for two 8-frame tracks, or for two 4-frame tracks
    // with room left, while a track of 100 frames goes beyond the data.
    const Bytes frames = mixed_data_frames(16);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ChdSpec spec;
        spec.metadata = c.metadata;
        TempDir dir;
        write_bytes(dir / "t.chd", write_chd(frames, spec));
        ISOReader r;
        const bool ok = r.Open((dir / "t.chd").string());
        // A case that should fail must also leave an error text, which the else branch below
        // checks.
        EXPECT_EQ(ok, c.tracks >= 0) << r.OpenError();
        if (ok)
            EXPECT_EQ(r.TrackCount(), c.tracks);
        else
            EXPECT_FALSE(r.OpenError().empty());
    }
}

TEST(ChdReader, TrackNinetyNineEndsTheList)
{
    std::vector<std::pair<std::string, std::string>> meta;
    // One track more than the 99 a CD can have. The extra one must be dropped without making the
    // open fail.
    for (int t = 1; t <= 100; ++t)
        meta.push_back({"CHT2", cht2(t, "AUDIO", 1)});
    ChdSpec spec;
    spec.metadata = meta;
    TempDir dir;
    // Each 1-frame track is padded to 4 frames, so 100 tracks need 400 frames.
    write_bytes(dir / "t.chd", write_chd(Bytes(size_t(400) * kFrame, 0), spec));
    ISOReader r;
    ASSERT_TRUE(r.Open((dir / "t.chd").string())) << r.OpenError();
    EXPECT_EQ(r.TrackCount(), 99);
    // LBAs leave out the padding: 98 earlier tracks of one frame each put track 99 at LBA 98,
    // while its data is at file frame 392.
    EXPECT_EQ(r.TrackStartLBA(99), 98u);
}

// ---------------------------------------------------------------------------------------------
// Damaged files.

struct Damage {
    const char* what;
    // A plain function pointer, so the lambdas in the tables cannot capture; whatever they need
    // comes in through the file bytes and the layout.
    void (*apply)(Bytes& file, const ChdLayout& layout);
};

// Overwrites in place and does not grow the buffer, so at + bytes has to lie within the file.
void be_put(Bytes& f, size_t at, uint64_t v, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i) {
        f[at + size_t(i)] = uint8_t(v);
        v >>= 8;
    }
}

TEST(ChdReader, DamagedFilesAreRefusedAtOpen)
{
    // Each case breaks one thing in a valid image. The fixed positions follow the writer: in the
    // header 8 is the length, 12 the version, 16 the compressors, 32 the logical size, 40 and 48
    // the map and metadata offsets, 56 the hunk size. From the map offset, 4 is the first hunk
    // offset, 10 the CRC, 12 and 13 the field widths and 16 the start of the code table. In a
    // metadata entry, 5 is the length and 8 the link.
    const Damage cases[] = {
        {"empty file", [](Bytes& f, const ChdLayout&) { f.clear(); }},
        {"cut inside the header", [](Bytes& f, const ChdLayout&) { f.resize(60); }},
        {"cut before the map ends", [](Bytes& f, const ChdLayout& l) { f.resize(l.map_offset + 10); }},
        {"wrong magic", [](Bytes& f, const ChdLayout&) { f[0] = 'X'; }},
        {"version 4", [](Bytes& f, const ChdLayout&) { be_put(f, 12, 4, 4); }},
        {"version 6", [](Bytes& f, const ChdLayout&) { be_put(f, 12, 6, 4); }},
        {"header length", [](Bytes& f, const ChdLayout&) { be_put(f, 8, 200, 4); }},
        {"parent SHA-1 set", [](Bytes& f, const ChdLayout&) { f[110] = 1; }},
        {"hunk bytes 0", [](Bytes& f, const ChdLayout&) { be_put(f, 56, 0, 4); }},
        {"hunk bytes not whole frames", [](Bytes& f, const ChdLayout&) { be_put(f, 56, 2048 * 8, 4); }},
        {"hunk bytes 1 GiB", [](Bytes& f, const ChdLayout&) { be_put(f, 56, 1u << 30, 4); }},
        {"logical size 2^62", [](Bytes& f, const ChdLayout&) { be_put(f, 32, uint64_t(1) << 62, 8); }},
        {"logical size beyond the map", [](Bytes& f, const ChdLayout&) { be_put(f, 32, uint64_t(64) * 8 * 2448, 8); }},
        {"unknown codec", [](Bytes& f, const ChdLayout&) { std::memcpy(f.data() + 16, "huff", 4); }},
        {"map offset past the end", [](Bytes& f, const ChdLayout&) { be_put(f, 40, f.size() + 100, 8); }},
        {"map offset near 2^64", [](Bytes& f, const ChdLayout&) { be_put(f, 40, ~uint64_t(0) - 3, 8); }},
        {"map length past the end", [](Bytes& f, const ChdLayout& l) { be_put(f, l.map_offset, 0x7FFFFFFF, 4); }},
        {"map CRC", [](Bytes& f, const ChdLayout& l) { f[l.map_offset + 10] ^= 0x40; }},
        {"first hunk offset past the end", [](Bytes& f, const ChdLayout& l) { be_put(f, l.map_offset + 4, f.size(), 6); }},
        {"map code table", [](Bytes& f, const ChdLayout& l) { f[l.map_offset + 16] = 0x11; f[l.map_offset + 17] = 0xF1; }},
        {"length field 0 bits", [](Bytes& f, const ChdLayout& l) { f[l.map_offset + 12] = 0; }},
        {"self field 60 bits", [](Bytes& f, const ChdLayout& l) { f[l.map_offset + 13] = 60; }},
        {"metadata offset past the end", [](Bytes& f, const ChdLayout&) { be_put(f, 48, f.size() + 1, 8); }},
        {"metadata length past the end", [](Bytes& f, const ChdLayout& l) { be_put(f, l.meta_offset + 5, 0xFFFFFF, 3); }},
        {"metadata chain loops", [](Bytes& f, const ChdLayout& l) { be_put(f, l.meta_offset + 8, l.meta_offset, 8); }},
    };
    const Bytes frames = mixed_data_frames(64);
    ChdSpec spec;
    // The track entry comes second on purpose. When the first entry is made to link to itself, a
    // reader that just follows links never gets to the track and never stops.
    spec.metadata = {{"XYZW", "first"}, {"CHT2", cht2(1, "MODE1_RAW", 64)}};
    ChdLayout layout;
    const Bytes good = write_chd(frames, spec, &layout);
    TempDir dir;
    for (const Damage& d : cases) {
        SCOPED_TRACE(d.what);
        // Start from a fresh copy each time so that damage does not add up over the cases.
        Bytes f = good;
        d.apply(f, layout);
        write_bytes(dir / "bad.chd", f);
        ISOReader r;
        EXPECT_FALSE(r.Open((dir / "bad.chd").string()));
        EXPECT_FALSE(r.IsOpen());
        EXPECT_FALSE(r.OpenError().empty());
    }
    // The undamaged image opens.
    write_bytes(dir / "good.chd", good);
    // Control for the loop above: if the plain image did not open either, the refusals would prove
    // nothing about the damage.
    ISOReader r;
    EXPECT_TRUE(r.Open((dir / "good.chd").string())) << r.OpenError();
}

TEST(ChdReader, DamagedFlatMapsAreRefusedAtOpen)
{
    const Damage cases[] = {
        {"cut inside the last hunk", [](Bytes& f, const ChdLayout& l) {
             // Move the map forward over the end of the hunks.
             const Bytes map(f.begin() + long(l.map_offset), f.end());
             // Drops the last 100 bytes of the last hunk while keeping the map whole, so the map
             // can be read and only the hunk it points to is incomplete.
             f.resize(l.map_offset - 100);
             const uint64_t at = f.size();
             f.insert(f.end(), map.begin(), map.end());
             // The header must follow the map to its new place, or the case would fail for a
             // different reason.
             be_put(f, 40, at, 8);
         }},
        {"entry past the end", [](Bytes& f, const ChdLayout& l) { be_put(f, l.map_offset + 4, 1000, 4); }},
        {"largest entry", [](Bytes& f, const ChdLayout& l) { be_put(f, l.map_offset, 0xFFFFFFFF, 4); }},
        {"map past the end", [](Bytes& f, const ChdLayout& l) { be_put(f, 32, uint64_t(100000) * 8 * 2448, 8); }},
    };
    // Three hunks of 19584 bytes with 4-byte entries. Entry 1000 points to byte 19584000 in a file
    // of under 80000 bytes, and a logical size of 100000 hunks asks for a map of 400000 bytes.
    ChdSpec spec;
    spec.compressed_map = false;
    spec.metadata = {{"CHT2", cht2(1, "MODE1_RAW", 24)}};
    ChdLayout layout;
    const Bytes good = write_chd(mixed_data_frames(24), spec, &layout);
    TempDir dir;
    for (const Damage& d : cases) {
        SCOPED_TRACE(d.what);
        Bytes f = good;
        d.apply(f, layout);
        write_bytes(dir / "bad.chd", f);
        ISOReader r;
        EXPECT_FALSE(r.Open((dir / "bad.chd").string()));
        EXPECT_FALSE(r.OpenError().empty());
    }
}

TEST(ChdReader, RefusalsSayWhy)
{
    const Bytes frames = mixed_data_frames(16);
    ChdSpec spec;
    spec.metadata = {{"CHT2", cht2(1, "MODE1_RAW", 16)}};
    ChdLayout layout;
    const Bytes good = write_chd(frames, spec, &layout);
    struct Case {
        const char* what;
        size_t at;
        uint64_t value;
        int bytes;
        const char* reason;
    };
    // Position 104 is the first byte of the parent hash and 20 the second compressor slot, so a
    // bad codec has to be noticed beyond the first slot and named in the message.
    const Case cases[] = {
        {"version", 12, 3, 4, "version 3 is not supported"},
        {"parent", 104, 0xFF, 1, "need a parent"},
        {"codec", 20, 0x61766875, 4, "compression 'avhu' is not supported"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        Bytes f = good;
        be_put(f, c.at, c.value, c.bytes);
        write_bytes(dir / "x.chd", f);
        ISOReader r;
        EXPECT_FALSE(r.Open((dir / "x.chd").string()));
        // Looks for a part of the message, so the words around it may change freely.
        EXPECT_NE(r.OpenError().find(c.reason), std::string::npos) << c.what << ": " << r.OpenError();
    }
}

TEST(ChdReader, ADamagedHunkFailsAloneAndIsRetried)
{
    struct Case {
        const char* what;
        HunkPlan plan;
        void (*apply)(Bytes& f, uint64_t at, uint32_t length);
    };
    using K = HunkPlan;
    // For codecs other than FLAC, an 8-frame hunk starts with 1 bitmap byte and a 2-byte length,
    // so at + 1 and at + 2 are the length; 0xFFFF is far more than a hunk holds. Flipping 0x04 in
    // the bitmap clears the bit of disc frame 10, a Mode 1 frame, which then stays without sync
    // and ECC. FLAC bodies start directly with a frame header and end with the subchannel data,
    // which n - 3 hits.
    const Case cases[] = {
        {"deflate data", {K::Codec, 0}, [](Bytes& f, uint64_t at, uint32_t n) { f[at + n / 2] ^= 0x5A; }},
        {"zstd data", {K::Codec, 1}, [](Bytes& f, uint64_t at, uint32_t n) { f[at + n / 2] ^= 0x5A; }},
        {"lzma data", {K::Codec, 2}, [](Bytes& f, uint64_t at, uint32_t n) { f[at + n / 2] ^= 0x5A; }},
        {"stored data", {K::Stored}, [](Bytes& f, uint64_t at, uint32_t n) { f[at + n / 2] ^= 0x5A; }},
        {"base length beyond the hunk", {K::Codec, 0}, [](Bytes& f, uint64_t at, uint32_t) { f[at + 1] = 0xFF; f[at + 2] = 0xFF; }},
        {"base length short", {K::Codec, 1}, [](Bytes& f, uint64_t at, uint32_t) { f[at + 2] = uint8_t(f[at + 2] - 9); }},
        {"ECC bitmap flipped", {K::Codec, 2}, [](Bytes& f, uint64_t at, uint32_t) { f[at] ^= 0x04; }},
        {"FLAC frame data", {K::Codec, 3}, [](Bytes& f, uint64_t at, uint32_t n) { f[at + n / 3] ^= 0x5A; }},
        {"FLAC frame header", {K::Codec, 3}, [](Bytes& f, uint64_t at, uint32_t) { f[at + 2] ^= 0xFF; }},
        {"FLAC stream cut short", {K::Codec, 3}, [](Bytes& f, uint64_t at, uint32_t n) {
             std::fill(f.begin() + long(at + n / 4), f.begin() + long(at + n), 0xFF); }},
        {"FLAC subchannel data", {K::Codec, 3}, [](Bytes& f, uint64_t at, uint32_t n) { f[at + n - 3] ^= 0x5A; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes frames = mixed_data_frames(32);
        ChdSpec spec;
        spec.compressors[3] = kCdfl;
        // The damaged kind is always hunk 1, LBA 8 to 15, with intact hunks on both sides.
        spec.plan = {{K::Codec, 0}, c.plan, {K::Codec, 1}, {K::Codec, 2}};
        spec.metadata = {{"CHT2", cht2(1, "MODE1_RAW", 32)}};
        ChdLayout layout;
        Bytes f = write_chd(frames, spec, &layout);
        c.apply(f, layout.hunk_offset[1], layout.hunk_length[1]);
        TempDir dir;
        write_bytes(dir / "h.chd", f);
        ISOReader r;
        // Opening has to succeed: the damage lies in hunk data, and the volume descriptor at LBA
        // 16 is in the intact hunk 2.
        ASSERT_TRUE(r.Open((dir / "h.chd").string())) << r.OpenError();
        uint8_t s[2352];
        // First and last sector of the hunk, one read raw and one as user data: both ways have to
        // report the error.
        EXPECT_FALSE(r.ReadRawSector(8, s));
        EXPECT_FALSE(r.ReadSector(15, s));
        // The next hunk must read correctly straight after the failure.
        ASSERT_TRUE(r.ReadRawSector(16, s));
        EXPECT_EQ(std::memcmp(s, frames.data() + size_t(16) * kFrame, 2352), 0);
        const uint64_t decoded = r.GetCHDState()->file.HunksDecoded();
        EXPECT_FALSE(r.ReadRawSector(9, s));  // not cached as good: read again, fails again
        // The failed attempt counts as a decode as well, which shows that the reader went back to
        // the file and did not serve what an earlier attempt left behind.
        EXPECT_EQ(r.GetCHDState()->file.HunksDecoded(), decoded + 1);
        // The hunk before the damaged one has to work after repeated failures too.
        ASSERT_TRUE(r.ReadRawSector(7, s));
    }
}

TEST(ChdReader, HunksThatDecompressShortAreReadErrors)
{
    const Bytes frames = mixed_data_frames(24);
    // Slots 0 to 2 hold deflate, Zstandard and LZMA by default. FLAC is not part of this test, as
    // its encoder ignores short_base.
    for (int slot = 0; slot < 3; ++slot) {
        SCOPED_TRACE(slot);
        ChdSpec spec;
        // Each hunk unpacks cleanly to 18816 - 100 = 18716 bytes of sector data, so the codec
        // itself reports no error and the size has to be checked.
        spec.short_base = 100;
        spec.plan.assign(3, HunkPlan{HunkPlan::Codec, slot});
        spec.metadata = {{"CHT2", cht2(1, "MODE1_RAW", 24)}};
        TempDir dir;
        write_bytes(dir / "s.chd", write_chd(frames, spec));
        ISOReader r;
        // Opening still succeeds, although the hunk with the volume descriptor is short as well.
        ASSERT_TRUE(r.Open((dir / "s.chd").string())) << r.OpenError();
        uint8_t s[2352];
        // One sector from each of the three hunks. LBA 0 lies far from the missing tail and has to
        // fail all the same: a short hunk is refused as a whole.
        for (uint32_t lba : {0u, 8u, 23u})
            EXPECT_FALSE(r.ReadRawSector(lba, s)) << lba;
    }
}

TEST(ChdReader, RegularFilesOnly)
{
    TempDir dir;
    // A directory with the right extension, so the name alone must not get it to the CHD parser.
    fs::create_directory(dir / "folder.chd");
    ISOReader r;
    EXPECT_FALSE(r.Open((dir / "folder.chd").string()));
    EXPECT_NE(r.OpenError().find("not a regular file"), std::string::npos) << r.OpenError();
}

}  // namespace
