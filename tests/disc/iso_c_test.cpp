// The drive's C interface over a real image, with the mod runtime's disc services (entries of the
// mod disc table) and the host span recorder (replaced at link time, --wrap) faked below.
#include "disc/iso_c.h"

#include "disc/iso_reader.h"
#include "disc_fixture.h"
#include "psx/host_span.h"
#include "psx/mod_upcalls.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

using namespace velmora::test;

namespace {

// State that the fake mod functions read and write. It sits in a global because those functions
// take no context argument. With the defaults there is no extent and no audio track, so the image
// is served alone, though still patched.
struct ModDiscFake {
    // Appended extent: [extent_start, extent_end), served with every byte = low byte of the LBA.
    uint32_t extent_start = 0;
    uint32_t extent_end = 0;
    // Counts just the reads that were served; refused ones leave it alone.
    int extent_reads = 0;
    std::vector<std::pair<int, int>> patches;  // (lba, raw) of every patch call
    // CD audio tracks: starts of tracks 2.. and the lead-out; sectors the mod fills or maps.
    std::vector<uint32_t> cdda_starts;
    uint32_t cdda_leadout = 0;
    std::map<uint32_t, uint32_t> cdda_mapped;  // mod LBA -> image LBA
    // Half-open range: with 5000 and 5010, sector 5009 is filled and 5010 is not. Equal values
    // fill nothing.
    uint32_t cdda_filled_from = 0, cdda_filled_to = 0;
};

// One finished span as the recorder got it. For disc reads arg is the requested LBA, even when
// that is out of range.
struct SpanRecord {
    int kind;
    int arg;
};

ModDiscFake g_mod;

uint32_t fake_disc_extent_start(void)
{
    return g_mod.extent_start;
}

uint32_t fake_disc_sector_count(uint32_t image_sectors)
{
    // The larger end wins: an image of 70 sectors with an extent up to 110 gives 110. An
    // extent_start of 0 leaves the image's own count.
    return g_mod.extent_start ? std::max(image_sectors, g_mod.extent_end) : image_sectors;
}

int fake_read_disc_extent(uint32_t lba, int raw, uint8_t* out, uint32_t len)
{
    // Refuses without touching out. The length needed depends on the form: 2352 bytes for raw,
    // 2048 otherwise.
    if (!g_mod.extent_start || lba < g_mod.extent_start || lba >= g_mod.extent_end || len < (raw ? 2352u : 2048u))
        return 0;
    ++g_mod.extent_reads;
    std::memset(out, uint8_t(lba), raw ? 2352 : 2048);
    return 1;
}

// Logs the call and flips one bit of the first byte. Because it flips and doesn't set, a second
// patch of the same buffer would restore the byte and show up as a mismatch.
void fake_patch_disc_sector(uint32_t lba, int raw, uint8_t* data, uint32_t)
{
    g_mod.patches.emplace_back(int(lba), raw);
    data[0] ^= 0x80;  // visible in the caller's buffer
}

int fake_cdda_track_count(void)
{
    // The list begins at track 2, so one is added for track 1: two starts give three tracks. Zero
    // means that the mods have no audio tracks.
    return g_mod.cdda_starts.empty() ? 0 : int(g_mod.cdda_starts.size()) + 1;
}

uint32_t fake_cdda_track_start(int n)
{
    if (g_mod.cdda_starts.empty())
        return 0;
    if (n == 0)
        return g_mod.cdda_leadout;
    // The test n >= 2 comes first because a negative n - 2 would become huge in the unsigned cast.
    // Track 3 reads index 1; track 1 and numbers past the list give 0.
    if (n >= 2 && size_t(n - 2) < g_mod.cdda_starts.size())
        return g_mod.cdda_starts[size_t(n - 2)];
    return 0;
}

// Answers 2 when target names an image sector to play and out is untouched, 1 when out was filled,
// and 0 when there is nothing. The map is asked first, so a mapped sector inside the filled range
// would be redirected.
int fake_read_cdda_sector(uint32_t lba, uint8_t* out, uint32_t len, uint32_t* target)
{
    if (g_mod.cdda_starts.empty() || !out || !target || len < 2352)
        return 0;
    if (auto it = g_mod.cdda_mapped.find(lba); it != g_mod.cdda_mapped.end()) {
        *target = it->second;
        return 2;
    }
    if (lba >= g_mod.cdda_filled_from && lba < g_mod.cdda_filled_to) {
        std::memset(out, 0x5A, 2352);
        return 1;
    }
    return 0;
}
std::vector<SpanRecord> g_spans;

}  // namespace

extern "C" {

// The linker sends calls of host_span_begin here, so the name must keep its prefix and C linkage.
// The fixed value lets the end function check that the start time was passed on unchanged.
uint64_t __wrap_host_span_begin(void)
{
    return 1000;
}

void __wrap_host_span_end(HostSpanKind kind, uint64_t start, int arg)
{
    EXPECT_EQ(start, 1000u);
    g_spans.push_back({int(kind), arg});
}

}  // extern "C"

namespace {

// A two-track disc: 40 data sectors with an ISO volume and 30 stamped audio sectors.
class IsoC : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Reset before iso_open, so an extent or audio tracks of the previous test can't be seen
        // while the image is opened.
        g_mod = ModDiscFake{};
        PsxModDiscUpcalls disc{};
        disc.extent_start = fake_disc_extent_start;
        disc.sector_count = fake_disc_sector_count;
        disc.read_extent = fake_read_disc_extent;
        disc.patch_sector = fake_patch_disc_sector;
        disc.cdda_track_count = fake_cdda_track_count;
        disc.cdda_track_start = fake_cdda_track_start;
        disc.read_cdda_sector = fake_read_cdda_sector;
        psx_set_mod_disc_upcalls(&disc);
        // Cleared before iso_open, so a span recorded by opening would be counted too; the tests
        // expect none.
        g_spans.clear();
        Bytes iso = make_iso({{"SYSTEM.CNF", "BOOT = cdrom:\\X;1\r\n"}}, "IMAGE");
        ASSERT_FALSE(iso.empty());
        // A length of 40 sectors puts track 2 at LBA 40 and, with 30 audio sectors, the end of the
        // disc at 70. The tests rely on these numbers.
        iso.resize(40 * 2048, 0);
        write_bytes(dir_ / "data.bin", wrap_raw(iso));
        write_bytes(dir_ / "audio.bin", stamped_file(2, 30, true));
        write_text(dir_ / "disc.cue", "FILE data.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n"
                                      "FILE audio.bin BINARY\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n");
        image_ = iso_open((dir_ / "disc.cue").c_str());
        ASSERT_NE(image_, nullptr);
        ASSERT_TRUE(reader_.Open((dir_ / "disc.cue").string()));
    }
    // GoogleTest calls this even after a failed ASSERT in SetUp, when image_ can still be null;
    // iso_close accepts that.
    void TearDown() override { iso_close(image_); }

    TempDir dir_;
    IsoImage* image_ = nullptr;
    PS1::ISOReader reader_;  // the same image, for expected bytes
};

TEST_F(IsoC, NullReaderAndShortBuffersGiveNeutralAnswersAndTouchNothing)
{
    // Without an image the track count is still 1, while positions and lengths are 0.
    EXPECT_EQ(iso_track_count(nullptr), 1);
    EXPECT_EQ(iso_sector_count(nullptr), 0u);
    EXPECT_EQ(iso_track_start_lba(nullptr, 1), 0u);
    EXPECT_EQ(iso_track_pregap_lba(nullptr, 1), 0u);
    EXPECT_EQ(iso_track_is_audio(nullptr, 2), 0);
    EXPECT_EQ(iso_cdda_track_count(nullptr), 1);
    EXPECT_EQ(iso_cdda_sector_count(nullptr), 0u);
    EXPECT_EQ(iso_open(nullptr), nullptr);
    EXPECT_EQ(iso_open((dir_ / "missing.cue").c_str()), nullptr);
    EXPECT_EQ(iso_open((dir_ / "disc.chd").c_str()), nullptr);
    iso_close(nullptr);

    char buf[2352];
    int valid = 7;
    struct Short {
        const char* what;
        int result;
    };
    // The fill must come before the array below, since the reads run while that array is being
    // initialised.
    std::memset(buf, 0xAA, sizeof(buf));
    // In each row a length is one byte short or a pointer is null. LBA 16 itself is readable, so
    // the refusal must come from the arguments.
    const Short cases[] = {
        {"sector 2047", iso_read_sector(image_, 16, buf, 2047)},
        {"raw 2351", iso_read_raw_sector(image_, 16, buf, 2351)},
        {"cdda 2351", iso_read_cdda_sector(image_, 16, buf, 2351)},
        {"subq 11", iso_read_subq(image_, 16, buf, 11, &valid)},
        {"subq null valid", iso_read_subq(image_, 16, buf, 12, nullptr)},
        {"null reader", iso_read_sector(nullptr, 16, buf, 2048)},
        {"null buffer", iso_read_sector(image_, 16, nullptr, 2048)},
        {"null reader raw", iso_read_raw_sector(nullptr, 16, buf, 2352)},
        {"null reader cdda", iso_read_cdda_sector(nullptr, 16, buf, 2352)},
        {"null reader subq", iso_read_subq(nullptr, 16, buf, 12, &valid)},
    };
    for (const Short& c : cases)
        EXPECT_EQ(c.result, 0) << c.what;
    for (char c : buf)
        ASSERT_EQ(uint8_t(c), 0xAA);
    EXPECT_EQ(valid, 7);
    // A refused call leaves no span. A bad LBA with good arguments does leave one, as the next
    // test shows.
    EXPECT_TRUE(g_spans.empty());
}

TEST_F(IsoC, WithoutModsItForwardsToTheReaderTimingAndOfferingEveryRead)
{
    EXPECT_EQ(iso_sector_count(image_), 70u);
    EXPECT_EQ(iso_track_count(image_), 2);
    EXPECT_EQ(iso_track_start_lba(image_, 2), 40u);
    EXPECT_EQ(iso_track_pregap_lba(image_, 2), 40u);
    EXPECT_EQ(iso_track_is_audio(image_, 1), 0);
    EXPECT_EQ(iso_track_is_audio(image_, 2), 1);
    // The CD audio view is the data view.
    EXPECT_EQ(iso_cdda_track_count(image_), 2);
    EXPECT_EQ(iso_cdda_track_start_lba(image_, 2), 40u);
    EXPECT_EQ(iso_cdda_track_pregap_lba(image_, 2), 40u);
    EXPECT_EQ(iso_cdda_track_is_audio(image_, 2), 1);
    EXPECT_EQ(iso_cdda_sector_count(image_), 70u);

    uint8_t want[2352];
    char got[2352];
    // The reader gives the sector without mods; flipping its first byte as the fake does gives
    // what the C interface must return.
    ASSERT_TRUE(reader_.ReadSector(16, want));
    ASSERT_EQ(iso_read_sector(image_, 16, got, 2048), 1);
    want[0] ^= 0x80;  // the fake patch
    EXPECT_EQ(std::memcmp(got, want, 2048), 0);

    ASSERT_TRUE(reader_.ReadRawSector(45, want));
    ASSERT_EQ(iso_read_raw_sector(image_, 45, got, 2352), 1);
    want[0] ^= 0x80;
    EXPECT_EQ(std::memcmp(got, want, 2352), 0);

    ASSERT_TRUE(reader_.ReadRawSector(50, want));
    ASSERT_EQ(iso_read_cdda_sector(image_, 50, got, 4000), 1);
    want[0] ^= 0x80;
    EXPECT_EQ(std::memcmp(got, want, 2352), 0);

    EXPECT_EQ(iso_read_sector(image_, 70, got, 2048), 0);  // past the end: timed, not patched
    EXPECT_EQ(iso_read_sector(image_, -1, got, 2048), 0);

    // Three good reads and the two failed ones, in call order.
    ASSERT_EQ(g_spans.size(), 5u);
    const int lbas[] = {16, 45, 50, 70, -1};
    for (size_t i = 0; i < g_spans.size(); ++i) {
        EXPECT_EQ(g_spans[i].kind, HOST_SPAN_DISC_READ);
        EXPECT_EQ(g_spans[i].arg, lbas[i]);
    }
    // The second number is the raw flag: 0 for the 2048-byte read, 1 for the raw and CD audio
    // reads. LBAs 70 and -1 are absent because there was no data to patch.
    EXPECT_EQ(g_mod.patches, (std::vector<std::pair<int, int>>{{16, 0}, {45, 1}, {50, 1}}));

    char q[12];
    uint8_t wq[12];
    bool wvalid = false;
    int valid = 0;
    ASSERT_EQ(iso_read_subq(image_, 45, q, 12, &valid), 1);
    ASSERT_TRUE(reader_.ReadSubChannelQ(45, wq, &wvalid));
    EXPECT_EQ(valid, 1);
    EXPECT_EQ(std::memcmp(q, wq, 12), 0);
}

TEST_F(IsoC, AnAppendedExtentIsOneMoreDataTrackServedByTheMods)
{
    // The image ends at 70, so a hole lies before the extent. The extra track starts at 100, not
    // at 70.
    g_mod.extent_start = 100;
    g_mod.extent_end = 110;
    EXPECT_EQ(iso_track_count(image_), 3);
    EXPECT_EQ(iso_track_start_lba(image_, 3), 100u);
    EXPECT_EQ(iso_track_pregap_lba(image_, 3), 100u);
    EXPECT_EQ(iso_track_is_audio(image_, 3), 0);
    EXPECT_EQ(iso_track_start_lba(image_, 2), 40u);
    EXPECT_EQ(iso_sector_count(image_), 110u);

    char buf[2352];
    ASSERT_EQ(iso_read_sector(image_, 105, buf, 2048), 1);
    EXPECT_EQ(g_mod.extent_reads, 1);
    EXPECT_EQ(uint8_t(buf[0]), 105 ^ 0x80);  // patched after the extent read
    EXPECT_EQ(uint8_t(buf[2047]), 105);
    // 109 is the last sector of the extent; the end value 110 is already outside.
    ASSERT_EQ(iso_read_raw_sector(image_, 109, buf, 2352), 1);
    EXPECT_EQ(uint8_t(buf[2351]), 109);
    EXPECT_EQ(iso_read_sector(image_, 110, buf, 2048), 0);  // past the extent and the image

    // Q frame inside the extent: track 3 (BCD), data, relative time from the extent start.
    char q[12];
    int valid = 0;
    ASSERT_EQ(iso_read_subq(image_, 105, q, 12, &valid), 1);
    EXPECT_EQ(valid, 1);
    // For LBA 105 the relative time is 105 - 100 = 5 frames, 00:00:05. Absolute time adds 150
    // frames, and 255 frames at 75 a second give 00:03:30. The digits are BCD, so 0x30 means 30.
    const uint8_t want[10] = {0x41, 0x03, 0x01, 0x00, 0x00, 0x05, 0x00, 0x03, 0x30, 0x00};
    EXPECT_EQ(std::memcmp(q, want, 10), 0);
    // The CRC covers the first ten bytes and is stored inverted, low byte first.
    const uint16_t crc = uint16_t(~crc16_xmodem(reinterpret_cast<const uint8_t*>(q), 10));
    EXPECT_EQ(uint8_t(q[10]), crc & 0xFF);
    EXPECT_EQ(uint8_t(q[11]), crc >> 8);
}

TEST_F(IsoC, ModAudioTracksReplaceTheAudioView)
{
    g_mod.cdda_starts = {5000, 6000};
    g_mod.cdda_leadout = 7000;
    g_mod.cdda_filled_from = 5000;
    g_mod.cdda_filled_to = 5010;
    g_mod.cdda_mapped[6000] = 45;  // plays image sector 45

    EXPECT_EQ(iso_cdda_track_count(image_), 3);
    EXPECT_EQ(iso_cdda_track_start_lba(image_, 0), 7000u);
    EXPECT_EQ(iso_cdda_track_start_lba(image_, 2), 5000u);
    EXPECT_EQ(iso_cdda_track_pregap_lba(image_, 3), 6000u);
    EXPECT_EQ(iso_cdda_sector_count(image_), 7000u);
    // Track 1 counts as data in the mod's view too. Numbers outside 1 to 3 answer 0.
    const std::pair<int, int> audio[] = {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 0}};
    for (const auto& [track, is_audio] : audio)
        EXPECT_EQ(iso_cdda_track_is_audio(image_, track), is_audio) << track;
    // The data view is unchanged.
    EXPECT_EQ(iso_track_count(image_), 2);
    EXPECT_EQ(iso_sector_count(image_), 70u);

    char buf[2352];
    // LBA 5003 is far past the 70 image sectors, so the bytes can only come from the mod's fill.
    ASSERT_EQ(iso_read_cdda_sector(image_, 5003, buf, 2352), 1);
    EXPECT_EQ(uint8_t(buf[100]), 0x5A);
    uint8_t want[2352];
    ASSERT_TRUE(reader_.ReadRawSector(45, want));
    // The fake answers 2 with target 45 and writes no bytes, so the interface has to read that
    // image sector itself.
    ASSERT_EQ(iso_read_cdda_sector(image_, 6000, buf, 2352), 1);
    EXPECT_EQ(std::memcmp(buf, want, 2352), 0);  // unpatched
    // LBA 6500 lies in track 3 but is neither mapped nor filled, so the read fails.
    EXPECT_EQ(iso_read_cdda_sector(image_, 6500, buf, 2352), 0);
    // Reads through the mod's audio tracks are neither timed nor patched, unlike CD audio reads
    // without such tracks.
    EXPECT_TRUE(g_spans.empty());
    EXPECT_TRUE(g_mod.patches.empty());
}

}  // namespace
