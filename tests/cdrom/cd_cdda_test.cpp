// CD-DA playback: a cue sheet of one data track and two audio tracks (with pregaps) whose samples
// tell their sector; sector pace, track crossing, auto-pause, reports, the 16-sector cap, the volume
// matrix, mute and short tracks.
#include "cdrom_harness.h"
#include "cdrom_state.h"

#include "psx/cycles.h"
#include "psx/spu.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace velmora::test;

namespace {

// Layout: data LBA 0-9; track 2 pregap 10-11, start 12, to 41; track 3 pregap 42-44, start 45, to 49.
constexpr uint32_t kT2Pregap = 10, kT2Start = 12, kT3Pregap = 42, kT3Start = 45, kEnd = 50;

// Sample of frame f of sector s of the file of track t: left t*1000+s, right its negation; frame 100
// holds a left spike of 20000+s; LBA 30 has -32768 at frame 0 right.
int16_t sample(int t, int s, int f, int ch, int)
{
    if (ch == 0)
        return int16_t(f == 100 ? 20'000 + s : t * 1000 + s);
    if (t == 2 && s == 20 && f == 0)
        return -32'768;
    return int16_t(-(t * 1000 + s));
}

struct Layout {
    int track;  // 2 or 3
    int s;      // sector within the file
};

Layout layout_of(uint32_t lba) { return lba < kT3Pregap ? Layout{2, int(lba - kT2Pregap)} : Layout{3, int(lba - kT3Pregap)}; }

Bytes audio_file(int t, int sectors)
{
    Bytes b;
    for (int s = 0; s < sectors; ++s)
        for (int f = 0; f < 588; ++f)
            for (int ch = 0; ch < 2; ++ch) {
                const uint16_t v = uint16_t(sample(t, s, f, ch, sectors));
                b.push_back(uint8_t(v));
                b.push_back(uint8_t(v >> 8));
            }
    return b;
}

struct CddaDisc {
    TempDir dir;
    std::string cue;
};

const CddaDisc& cdda_disc()
{
    static CddaDisc d;
    static const bool made = [] {
        Bytes data;
        for (uint32_t k = 0; k < kT2Pregap; ++k) {
            const Bytes s = raw_sector(k, sector_user_data(k).data());
            data.insert(data.end(), s.begin(), s.end());
        }
        write_bytes(d.dir / "data.bin", data);
        write_bytes(d.dir / "t2.bin", audio_file(2, int(kT3Pregap - kT2Pregap)));
        write_bytes(d.dir / "t3.bin", audio_file(3, int(kEnd - kT3Pregap)));
        write_text(d.dir / "disc.cue",
                   "FILE \"data.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                   "FILE \"t2.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:00:02\n"
                   "FILE \"t3.bin\" BINARY\n  TRACK 03 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:00:03\n");
        d.cue = (d.dir / "disc.cue").string();
        return true;
    }();
    (void)made;
    return d;
}

void expect_sector(const CdPush& p, uint32_t lba)
{
    ASSERT_EQ(p.frames.size(), 2u * 588) << lba;
    const Layout at = layout_of(lba);
    const int sectors = at.track == 2 ? int(kT3Pregap - kT2Pregap) : int(kEnd - kT3Pregap);
    for (int f = 0; f < 588; ++f)
        for (int ch = 0; ch < 2; ++ch)
            ASSERT_EQ(p.frames[size_t(2 * f + ch)], sample(at.track, at.s, f, ch, sectors)) << "lba " << lba << " frame " << f;
}

void mode(uint8_t m)
{
    cd_command(0x0E, {m});
    cd_ack();
}

void set_volumes(uint8_t ll, uint8_t lr, uint8_t rl, uint8_t rr)
{
    cd_write(kCdPort2, 2, ll);
    cd_write(kCdPort3, 2, lr);
    cd_write(kCdPort2, 3, rl);
    cd_write(kCdPort1, 3, rr);
    cd_write(kCdPort3, 3, 0x20);
}

class CdDaTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_cd.reset(cdda_disc().cue.c_str());
        g_cd.record_cd_audio = true;
        set_volumes(0x80, 0, 0, 0x80);  // the volumes outlive a drive reset
    }
    void TearDown() override { set_volumes(0x80, 0, 0, 0x80); }
};

TEST_F(CdDaTest, PlaysOneSectorPerSingleSpeedPeriodAcrossTracks)
{
    mode(0x80);  // double speed does not change the audio pace
    cd_command(0x03, {0x02});
    EXPECT_EQ(cd_response(), (std::vector<uint8_t>{0x82}));
    cd_ack();
    const uint64_t t0 = g_cd.now();
    g_cd.advance(k1x - 1);
    EXPECT_TRUE(g_cd.pushes.empty());
    g_cd.advance(1);
    ASSERT_EQ(g_cd.pushes.size(), 1u);
    EXPECT_EQ(g_cd.pushes[0].cycle, t0 + k1x);
    g_cd.advance(k1x);
    ASSERT_EQ(g_cd.pushes.size(), 2u);
    EXPECT_EQ(g_cd.pushes[1].cycle, t0 + 2 * k1x);

    // Through track 2, track 3's pregap and track 3 without a pause, then the end of the disc.
    g_cd.advance((kEnd - kT2Start) * k1x);
    ASSERT_EQ(g_cd.pushes.size(), size_t(kEnd - kT2Start));
    for (uint32_t lba = kT2Start; lba < kEnd; ++lba)
        expect_sector(g_cd.pushes[lba - kT2Start], lba);
    // The drive is serviced at least every PSX_CYC_DEADLINE_MAX cycles; audio sectors ride on that.
    EXPECT_LT(g_cd.pushes.back().cycle - (t0 + (kEnd - kT2Start) * k1x), uint64_t(PSX_CYC_DEADLINE_MAX));
    EXPECT_EQ(cd_flag(), 4);
    EXPECT_EQ(cd_response(), (std::vector<uint8_t>{0x02})) << "playing bit cleared";
    SpuDebugInfo info;
    spu_debug_info(&info);
    EXPECT_EQ(info.cd_pushed, uint64_t(kEnd - kT2Start) * 588);
}

TEST_F(CdDaTest, AutoPauseStopsAtTheNextPregapWithDataEnd)
{
    mode(0x02);
    cd_command(0x03, {0x02});
    cd_ack();
    g_cd.advance((kT3Pregap - kT2Start) * k1x - 1);
    EXPECT_EQ(cd_flag(), 0);
    g_cd.advance(1);
    ASSERT_EQ(g_cd.pushes.size(), size_t(kT3Pregap - kT2Start));
    expect_sector(g_cd.pushes.back(), kT3Pregap - 1);
    EXPECT_EQ(cd_flag(), 4);
    EXPECT_EQ(cd_response(), (std::vector<uint8_t>{0x02}));
    cd_ack();
    g_cd.advance(4 * k1x);
    EXPECT_EQ(g_cd.pushes.size(), size_t(kT3Pregap - kT2Start));
}

TEST_F(CdDaTest, DataEndWaitsForTheAcknowledge)
{
    mode(0x02);
    cd_command(0x03, {0x03});
    cd_ack();
    cd_command(0x01);  // left unacknowledged over the end of the track
    g_cd.advance((kEnd - kT3Start) * k1x);
    EXPECT_EQ(cd_flag(), 3);
    EXPECT_EQ(g_cd.pushes.size(), size_t(kEnd - kT3Start));
    cd_ack();
    g_cd.advance(1);
    EXPECT_EQ(cd_flag(), 4);
}

TEST_F(CdDaTest, ReportsPositionAndPeakEveryTenSectors)
{
    mode(0x04);
    cd_setloc(kT2Pregap);  // implicit Play from track 2's pregap
    cd_ack();
    cd_command(0x03);
    cd_ack();
    std::vector<std::vector<uint8_t>> reports;
    for (uint32_t lba = kT2Pregap; lba < 41; ++lba) {
        g_cd.advance(k1x);
        if (cd_flag() == 1) {
            reports.push_back(cd_response());
            cd_ack();
        }
    }
    // LBA 10 (in the pregap, odd tens: distance to the track start, second + 0x80), 20 (even:
    // absolute 00:02:20), 30 (odd, 18 sectors in; its -32768 caps the peak), 40 (absolute 00:02:40). Peak: the left spike.
    const std::vector<std::vector<uint8_t>> want = {
        {0x82, 0x02, 0x00, 0x00, 0x80, 0x02, uint8_t(20'000 & 0xFF), uint8_t(20'000 >> 8)},
        {0x82, 0x02, 0x01, 0x00, 0x02, 0x20, uint8_t(20'010 & 0xFF), uint8_t(20'010 >> 8)},
        {0x82, 0x02, 0x01, 0x00, 0x80, 0x18, 0xFF, 0x7F},  // -32768 counts as 0x7FFF
        {0x82, 0x02, 0x01, 0x00, 0x02, 0x40, uint8_t(20'030 & 0xFF), uint8_t(20'030 >> 8)},
    };
    EXPECT_EQ(reports, want);

    // GetlocP while playing: track 2, relative and absolute position of the next sector.
    cd_command(0x11);
    EXPECT_EQ(cd_response(), (std::vector<uint8_t>{0x02, 0x01, 0x00, 0x00, 0x29, 0x00, 0x02, 0x41}));
    cd_ack();
}

TEST_F(CdDaTest, AGapPlaysAtMostSixteenSectorsAndDropsTheRest)
{
    cd_command(0x03, {0x02});
    cd_ack();
    const uint64_t gap = 20 * k1x;
    psx_cycle_count += gap;
    cdrom_advance(uint32_t(gap));
    ASSERT_EQ(g_cd.pushes.size(), 16u);
    for (uint32_t i = 0; i < 16; ++i)
        expect_sector(g_cd.pushes[i], kT2Start + i);
    const uint64_t t = g_cd.now();
    g_cd.advance(k1x - 1);
    EXPECT_EQ(g_cd.pushes.size(), 16u);
    g_cd.advance(1);
    ASSERT_EQ(g_cd.pushes.size(), 17u);
    EXPECT_EQ(g_cd.pushes.back().cycle, t + k1x);
    expect_sector(g_cd.pushes.back(), kT2Start + 16);
}

TEST_F(CdDaTest, VolumeMatrixAndMute)
{
    struct Case {
        const char* what;
        uint8_t ll, lr, rl, rr;
        int16_t l, r, want_l, want_r;
    };
    const Case cases[] = {
        {"identity", 0x80, 0, 0, 0x80, 12'345, -23'456, 12'345, -23'456},
        {"all 0x80 saturates high", 0x80, 0x80, 0x80, 0x80, 30'000, 30'000, 32'767, 32'767},
        {"all 0x80 saturates low", 0x80, 0x80, 0x80, 0x80, -30'000, -30'000, -32'768, -32'768},
        {"swap", 0, 0x80, 0x80, 0, 111, -222, -222, 111},
        {"each product shifted alone", 0x40, 0x40, 0x40, 0x40, 1, 1, 0, 0},
        {"arithmetic shift of negatives", 0x40, 0, 0, 0x40, -1, -3, -1, -2},
        {"0xFF is nearly double", 0xFF, 0, 0, 0, 1'000, 5, 1'992, 0},
        {"silence", 0, 0, 0, 0, 32'767, -32'768, 0, 0},
    };
    for (const Case& c : cases) {
        set_volumes(c.ll, c.lr, c.rl, c.rr);
        int16_t f[4] = {c.l, c.r, c.l, c.r};
        cdrom::apply_volume_matrix(f, 2);
        EXPECT_EQ(f[0], c.want_l) << c.what;
        EXPECT_EQ(f[1], c.want_r) << c.what;
        EXPECT_EQ(f[2], c.want_l) << c.what;
    }
    // Pending volumes apply only with bit 0x20; CD-DA goes through the matrix.
    set_volumes(0, 0x80, 0x80, 0);
    cd_write(kCdPort2, 2, 0x80);  // pending only
    cd_command(0x03, {0x02});
    cd_ack();
    g_cd.advance(k1x);
    ASSERT_EQ(g_cd.pushes.size(), 1u);
    EXPECT_EQ(g_cd.pushes[0].frames[0], -2002);
    EXPECT_EQ(g_cd.pushes[0].frames[1], 2002);

    // Muted: silence reaches the ring, the reports still see the disc's peak.
    set_volumes(0x80, 0, 0, 0x80);
    cd_command(0x0B);
    cd_ack();
    g_cd.advance(k1x);
    ASSERT_EQ(g_cd.pushes.size(), 2u);
    EXPECT_TRUE(std::all_of(g_cd.pushes[1].frames.begin(), g_cd.pushes[1].frames.end(), [](int16_t v) { return v == 0; }));
    cd_command(0x0C);
    cd_ack();
    g_cd.advance(k1x);
    expect_sector(g_cd.pushes[2], kT2Start + 2);
}

TEST_F(CdDaTest, PauseAndStopEndPlaybackAndEmptyTheRing)
{
    for (const uint8_t cmd : {uint8_t(0x09), uint8_t(0x08), uint8_t(0x0A)}) {
        SCOPED_TRACE(int(cmd));
        g_cd.reset(cdda_disc().cue.c_str());
        g_cd.record_cd_audio = true;
        cd_command(0x03, {0x02});
        cd_ack();
        g_cd.advance(3 * k1x);
        SpuDebugInfo info;
        spu_debug_info(&info);
        EXPECT_EQ(info.cd_queued, 3u * 588);
        cd_command(cmd);
        EXPECT_EQ(cd_response()[0] & 0x80, 0);
        cd_ack();
        spu_debug_info(&info);
        EXPECT_EQ(info.cd_queued, 0u);
        g_cd.advance(4 * k1x);
        EXPECT_EQ(g_cd.pushes.size(), 3u);
    }
}

TEST(CdDaShortTrackTest, ATrackShorterThanASectorEndsCleanly)
{
    TempDir dir;
    Bytes data;
    for (uint32_t k = 0; k < 4; ++k) {
        const Bytes s = raw_sector(k, sector_user_data(k).data());
        data.insert(data.end(), s.begin(), s.end());
    }
    write_bytes(dir / "data.bin", data);
    write_bytes(dir / "short.bin", Bytes(1000, 0x11));
    write_text(dir / "disc.cue", "FILE \"data.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                                 "FILE \"short.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n");
    g_cd.reset((dir / "disc.cue").string().c_str());
    g_cd.record_cd_audio = true;
    if (!cdrom_has_disc())
        GTEST_SKIP() << "the reader refuses a track file shorter than a sector";
    cd_command(0x03, {0x02});
    const auto first = cd_response();
    cd_ack();
    g_cd.advance(4 * k1x);
    // Either refused as a missing track, or one sector of silence and the end of the disc.
    if (first.size() == 2) {
        EXPECT_TRUE(g_cd.pushes.empty());
    } else {
        ASSERT_EQ(g_cd.pushes.size(), 1u);
        EXPECT_TRUE(std::all_of(g_cd.pushes[0].frames.begin(), g_cd.pushes[0].frames.end(), [](int16_t v) { return v == 0; }));
        EXPECT_EQ(cd_flag(), 4);
    }
    EXPECT_EQ(cd_debug().reading, 0);
    g_cd.reset(nullptr);
}

}  // namespace
