// Data streaming: sector pace at both speeds and under the speed controls, the bytes of the data
// FIFO in 2048-, 2340- and 2060-byte delivery, DMA word counts, deferred and lost data-ready
// interrupts, ring overruns, refills during a running DMA, end-of-file data end, reads off the
// disc, and the service deadline.
#include "cdrom_harness.h"

#include <gtest/gtest.h>

using namespace velmora::test;
using Resp = std::vector<uint8_t>;

namespace {

Bytes read_port_bytes(size_t n)
{
    Bytes b;
    for (size_t i = 0; i < n; ++i)
        b.push_back(uint8_t(cdrom_read(kCdPort2)));
    return b;
}

Bytes read_dma_bytes(uint32_t words)
{
    Bytes b;
    for (uint32_t i = 0; i < words; ++i) {
        const uint32_t w = cdrom_dma_read();
        for (int k = 0; k < 4; ++k)
            b.push_back(uint8_t(w >> (8 * k)));
    }
    return b;
}

uint8_t bcd(uint32_t v) { return uint8_t((v / 10 % 10) << 4 | v % 10); }

// Setmode, Setloc and ReadN, each acknowledged at once; returns the cycle of the ReadN.
uint64_t start_reading(uint32_t lba, uint8_t mode)
{
    cd_command(0x0E, {mode});
    cd_ack();
    cd_setloc(lba);
    cd_ack();
    const uint64_t t0 = g_cd.now();
    cd_command(0x06);
    EXPECT_EQ(cd_response(), Resp{0x22});
    cd_ack();
    return t0;
}

struct PaceCase {
    const char* name;
    bool raw;
    uint8_t mode;
    int divisor;
    uint64_t first;
    uint64_t period;  // from one data ready to the next, with the guest taking 5,000 cycles
};

class CdStreamPace : public ::testing::TestWithParam<PaceCase> {
protected:
    void SetUp() override
    {
        const PaceCase& c = GetParam();
        g_cd.reset(c.raw ? test_disc().cue.c_str() : test_disc().cooked.c_str());
        cdrom_set_speed(c.divisor);
    }
    void TearDown() override { cdrom_set_speed(1); }
};

TEST_P(CdStreamPace, EverySectorOnItsCycleWithItsBytes)
{
    const PaceCase& c = GetParam();
    const uint64_t t0 = start_reading(10, c.mode);
    for (uint32_t k = 0; k < 4; ++k) {
        const uint64_t due = t0 + c.first + k * c.period;
        g_cd.advance_to(due - 1);
        EXPECT_EQ(cd_flag(), 0) << k;
        g_cd.advance(1);
        ASSERT_EQ(cd_flag(), 1) << k;
        g_cd.advance(kPresent);
        ASSERT_FALSE(g_cd.irqs.empty());
        EXPECT_EQ(g_cd.irqs.back().cycle, due + kPresent);
        EXPECT_EQ(g_cd.irqs.back().detail, 1u);
        EXPECT_EQ(cd_response(), Resp{0x22});
        EXPECT_EQ(cd_status() & 0x40, 0) << "no data before the request";
        cd_request(0x80);
        EXPECT_EQ(cd_status() & 0x40, 0x40);
        EXPECT_EQ(read_port_bytes(2048), sector_user_data(10 + k)) << k;
        EXPECT_EQ(cd_status() & 0x40, 0);
        EXPECT_EQ(cdrom_read(kCdPort2), 0u);
        cd_request(0x00);
        cd_ack();
    }
    EXPECT_EQ(g_cd.irqs.size(), 4u);
}

const PaceCase kPaces[] = {
    {"Cooked1x", false, 0x00, 1, 2 * k1x, k1x},
    {"Raw2x", true, 0x80, 1, 2 * k2x, k2x},
    // A faster drive holds its count while the guest has not taken the last sector.
    {"Divisor2", false, 0x00, 2, k1x, k1x / 2 + kPresent},
    {"InstantBudget", false, 0x80, 0, 17'640, 17'640 + kPresent},
    // XA-filtered and XA streams keep the console's pace.
    {"FilteredKeepsPace", false, 0x08, 4, 2 * k1x, k1x},
};
INSTANTIATE_TEST_SUITE_P(Paces, CdStreamPace, ::testing::ValuesIn(kPaces),
                         [](const auto& p) { return std::string(p.param.name); });

class CdStreamTest : public ::testing::Test {
protected:
    void SetUp() override { g_cd.reset(test_disc().cue.c_str()); }
    // Runs until the next data ready is set.
    static void until_int1()
    {
        for (int i = 0; i < 1000 && cd_flag() != 1; ++i)
            g_cd.advance(k2x / 100);
        ASSERT_EQ(cd_flag(), 1);
    }
};

TEST_F(CdStreamTest, WholeSectorDeliverySizesAndDmaWordCounts)
{
    EXPECT_EQ(cdrom_dma_sector_word_count(), 512u);
    cd_command(0x0E, {0x20});
    cd_ack();
    EXPECT_EQ(cdrom_dma_sector_word_count(), 585u);

    // A raw image: the sector from its header on.
    start_reading(20, 0xA0);
    until_int1();
    cd_request(0x80);
    EXPECT_EQ(cdrom_dma_sector_word_count(), 585u);
    const Bytes raw = raw_sector(20, sector_user_data(20).data());
    EXPECT_EQ(read_dma_bytes(585), Bytes(raw.begin() + 12, raw.end()));
    EXPECT_EQ(cdrom_dma_read(), 0u) << "nothing left";
    EXPECT_EQ(cdrom_dma_ready(), 0);

    // A cooked image: a made header of the read position with Mode 2, eight zeros, the data.
    g_cd.reset(test_disc().cooked.c_str());
    start_reading(4500 + 20, 0xA0);  // 01:02:20 is off this small disc: zeros after the header
    until_int1();
    cd_request(0x80);
    EXPECT_EQ(cdrom_dma_sector_word_count(), 515u);
    Bytes want = {bcd(1), bcd(2), bcd(20), 0x02, 0, 0, 0, 0, 0, 0, 0, 0};
    want.resize(2060, 0);
    EXPECT_EQ(read_dma_bytes(515), want);

    g_cd.reset(test_disc().cooked.c_str());
    start_reading(30, 0xA0);
    until_int1();
    cd_request(0x80);
    want = {0x00, bcd(2), bcd(30), 0x02, 0, 0, 0, 0, 0, 0, 0, 0};
    const Bytes user = sector_user_data(30);
    want.insert(want.end(), user.begin(), user.end());
    EXPECT_EQ(read_port_bytes(2060), want);
    // Request off empties the data FIFO; on again loads the same sector anew.
    cd_request(0x00);
    EXPECT_EQ(cd_debug().data_size, 0);
    cd_request(0x80);
    EXPECT_EQ(read_port_bytes(2060), want);
}

TEST_F(CdStreamTest, SectorDuringAnUnacknowledgedInterruptWaitsForTheAcknowledge)
{
    cd_setloc(10);
    cd_ack();
    cd_command(0x06);
    g_cd.advance(2 * k1x + 1'000);
    EXPECT_EQ(cd_flag(), 3);
    EXPECT_EQ(cd_debug().int1_pended, 1u);
    EXPECT_EQ(cd_debug().pending_dataready, 1);
    cd_command(0x01);  // queued behind the unacknowledged INT3
    const size_t raised = g_cd.irqs.size();
    const uint64_t ack_at = g_cd.now();
    cd_ack(0x07);
    EXPECT_EQ(cd_flag(), 3) << "the queued Getstat ran at the acknowledge";
    cd_ack(0x07);
    EXPECT_EQ(cdrom_cycles_to_irq(0xFFFFFFFFu), 500u);
    g_cd.advance(499);
    EXPECT_EQ(cd_flag(), 0);
    g_cd.advance(1);
    EXPECT_EQ(cd_flag(), 1);
    EXPECT_EQ(cd_response(), Resp{0x22});
    g_cd.advance(kPresent);
    ASSERT_EQ(g_cd.irqs.size(), raised + 1);
    EXPECT_EQ(g_cd.irqs.back().cycle, ack_at + 500 + kPresent);
    cd_request(0x80);
    EXPECT_EQ(read_port_bytes(2048), sector_user_data(10));
}

TEST_F(CdStreamTest, SecondWaitingSectorReplacesTheFirst)
{
    cd_setloc(10);
    cd_ack();
    cd_command(0x06);
    g_cd.advance(3 * k1x + 1'000);
    EXPECT_EQ(cd_debug().int1_pended, 2u);
    EXPECT_EQ(cd_debug().int1_lost, 1u);
    cd_ack();
    g_cd.advance(500);
    EXPECT_EQ(cd_flag(), 1);
    cd_request(0x80);
    EXPECT_EQ(read_port_bytes(2048), sector_user_data(11));
}

TEST_F(CdStreamTest, GuestThatNeverTakesDataOverrunsTheRing)
{
    start_reading(10, 0x80);
    for (int sectors = 0; sectors < 12;) {
        g_cd.advance(k2x / 4);
        if (cd_flag() == 1) {
            ++sectors;
            cd_ack();
        }
    }
    // Eight slots: the ninth sector onward overwrites sectors nobody took.
    EXPECT_EQ(cd_debug().ring_dropped, 12u - 8u);
    EXPECT_EQ(cd_debug().int1_pended, 0u);
}

TEST_F(CdStreamTest, RunningDmaTakesTheNextSectorWithoutAnInterrupt)
{
    start_reading(10, 0x80);
    until_int1();
    g_cd.advance(kPresent);
    cd_request(0x80);
    g_cd.dma_active = true;
    EXPECT_EQ(read_dma_bytes(512), sector_user_data(10));
    EXPECT_EQ(cdrom_dma_ready(), 0);
    const size_t raised = g_cd.irqs.size();
    g_cd.advance(k2x);  // INT1 still unacknowledged
    EXPECT_EQ(cd_flag(), 1);
    EXPECT_EQ(cd_debug().int1_pended, 0u);
    EXPECT_EQ(cdrom_dma_ready(), 1);
    EXPECT_EQ(read_dma_bytes(512), sector_user_data(11));
    EXPECT_EQ(g_cd.irqs.size(), raised);
    g_cd.dma_active = false;
}

// ReadN during a stream: a Setloc to where the stream already stands lets it go on; a Setloc elsewhere
// starts a new stream there, with its first-sector wait.
TEST_F(CdStreamTest, ReadNAfterASetlocRestartsOnlyAwayFromTheReadPosition)
{
    for (const int32_t offset : {0, 5}) {
        SCOPED_TRACE(offset);
        g_cd.reset(test_disc().cooked.c_str());
        start_reading(10, 0x80);
        g_cd.advance(2 * k2x + 3 * k2x + 1'000);  // three sectors in, the next one due later
        cd_ack();
        const CdromDebugRecord d = cd_debug();
        const uint32_t at = uint32_t(d.read_min * 4500 + d.read_sec * 75 + d.read_sect - 150);
        const uint64_t next_due = g_cd.now() + uint64_t(d.read_delay);
        cd_setloc(at + uint32_t(offset));
        cd_ack();
        cd_command(0x06);
        cd_ack();
        // A data ready held back while the commands were answered comes first: it is the sector before.
        uint8_t first = 0;
        for (int i = 0; i < 2; ++i) {
            while (cd_flag() != 1)
                ASSERT_TRUE(g_cd.advance_to_next_event());
            cd_request(0x80);
            first = uint8_t(cdrom_read(kCdPort2));
            if (first != uint8_t(at - 1))
                break;
            cd_request(0x00);
            cd_ack();
        }
        EXPECT_EQ(first, uint8_t(at + uint32_t(offset))) << "the sector read next";
        if (offset == 0)
            EXPECT_EQ(g_cd.now(), next_due) << "the stream went on";
        else
            EXPECT_GT(g_cd.now(), next_due + k2x) << "a new stream waits for its first sector";
        cd_ack();
    }
}

TEST_F(CdStreamTest, ReadsOffTheDiscDeliverZeros)
{
    const uint32_t off_disc[] = {uint32_t(-150), 400, 99 * 4500};
    for (uint32_t lba : off_disc) {
        g_cd.reset(test_disc().cue.c_str());
        cd_command(0x02, {bcd((lba + 150) / 4500), bcd((lba + 150) / 75 % 60), bcd((lba + 150) % 75)});
        cd_ack();
        cd_command(0x06);
        cd_ack();
        until_int1();
        cd_request(0x80);
        EXPECT_EQ(read_port_bytes(2048), Bytes(2048, 0)) << lba;
        EXPECT_EQ(cd_debug().last_sector_lba, int32_t(lba));
    }
}

TEST_F(CdStreamTest, ServiceDeadlineNamesTheNextEvent)
{
    start_reading(10, 0x80);
    const uint64_t t0 = g_cd.now();
    EXPECT_EQ(cdrom_cycles_to_irq(0xFFFFFFFFu), 2 * k2x);
    ASSERT_TRUE(g_cd.advance_to_next_event());
    EXPECT_EQ(g_cd.now(), t0 + 2 * k2x);
    EXPECT_EQ(cd_flag(), 1);
    EXPECT_EQ(cdrom_cycles_to_irq(0xFFFFFFFFu), kPresent);
    ASSERT_TRUE(g_cd.advance_to_next_event());
    ASSERT_EQ(g_cd.irqs.size(), 1u);
    EXPECT_EQ(g_cd.irqs[0].cycle, t0 + 2 * k2x + kPresent);
    EXPECT_EQ(cdrom_cycles_to_irq(0xFFFFFFFFu), k2x - kPresent);
    cd_command(0x1A);  // GetID waits behind INT1: its deadline is the next sector
    cd_ack();
    EXPECT_EQ(cd_flag(), 3);
    EXPECT_EQ(cdrom_cycles_to_irq(0xFFFFFFFFu), kPresent);
    cd_ack();
    EXPECT_EQ(cdrom_cycles_to_irq(0xFFFFFFFFu), 33'868u);
    cd_command(0x09);
    cd_ack();
    EXPECT_EQ(cdrom_cycles_to_irq(0xFFFFFFFFu), 1'124'584u + 11u * 42'596u / 4'500u);  // at LBA 11, 2x
    EXPECT_EQ(cdrom_cycles_to_irq(0u), 0xFFFFFFFFu);
}

TEST_F(CdStreamTest, EndOfFileSectorEndsTheDataWithInt4)
{
    TempDir dir;
    Bytes raw;
    for (uint32_t k = 0; k < 12; ++k) {
        Bytes s = raw_sector(k, sector_user_data(k).data());
        if (k == 5)
            s[18] = s[22] = 0x84;  // end of file, audio
        raw.insert(raw.end(), s.begin(), s.end());
    }
    write_bytes(dir / "eof.bin", raw);
    write_text(dir / "eof.cue", "FILE \"eof.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    g_cd.reset((dir / "eof.cue").string().c_str());
    start_reading(4, 0x82);  // auto-pause
    until_int1();
    cd_ack();
    for (int i = 0; i < 400 && cd_flag() == 0; ++i)
        g_cd.advance(k2x / 100);
    EXPECT_EQ(cd_flag(), 4);
    EXPECT_EQ(cd_response(), Resp{0x22});
    EXPECT_EQ(cd_debug().reading, 0);
    EXPECT_EQ(cd_debug().last_sector_lba, 5);
    cd_ack();
    g_cd.advance(10 * k2x);
    EXPECT_EQ(cd_flag(), 0);
}

TEST_F(CdStreamTest, GetlocReportsTheLastSector)
{
    start_reading(20, 0x80);
    until_int1();
    cd_ack();
    cd_command(0x10);
    // 20 + 150 = 00:02:20, raw Mode 2 with a data subheader (submode 0x08).
    EXPECT_EQ(cd_response(), (Resp{0x00, 0x02, 0x20, 0x02, 0x00, 0x00, 0x08, 0x00}));
    cd_ack();
    cd_command(0x11);
    // The read position has moved past it: 21 relative, 00:02:21 absolute.
    EXPECT_EQ(cd_response(), (Resp{0x01, 0x01, 0x00, 0x00, 0x21, 0x00, 0x02, 0x21}));
}

}  // namespace
