// Disc changes as the guest sees them, the roster, and the instant budget's range.
#include "cdrom_harness.h"

#include "psx/savestate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora::test {
namespace {

constexpr uint64_t kLidOpen = 67'737'600;

std::vector<uint8_t> getstat()
{
    cd_ack();
    cd_command(0x01);
    g_cd.advance(100'000);
    return cd_response();
}

class CdDiscChangeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_cd.reset(test_disc().cooked.c_str());
        paths = {test_disc().cooked, test_disc().cue};
    }
    void TearDown() override { cdrom_disc_roster_set(nullptr, 0, 0); }
    void set_roster(size_t count, int initial)
    {
        std::vector<char*> p;
        for (size_t i = 0; i < count; ++i)
            p.push_back(paths[i].data());
        cdrom_disc_roster_set(p.data(), uint32_t(p.size()), initial);
    }
    std::vector<std::string> paths;
};

TEST_F(CdDiscChangeTest, SelectOpensTheLidAndTheGuestSeesTheSequence)
{
    set_roster(2, 1);
    EXPECT_EQ(cdrom_disc_selected(), 1);
    EXPECT_EQ(cdrom_mounted_track_count(), 1);
    savestate_set_disc_scope(0);
    // A stream is running when the disc changes.
    cd_command(0x06);
    g_cd.advance(3 * k1x);
    cd_ack();
    ASSERT_EQ(cdrom_disc_select(2), 1);
    EXPECT_EQ(cdrom_disc_selected(), 2);
    EXPECT_EQ(savestate_disc_scope(), 2);
    EXPECT_EQ(cdrom_mounted_track_count(), 2);
    EXPECT_EQ(cdrom_get_setloc_lba(), -1);
    EXPECT_EQ(cdrom_get_delivered_lba(), -1);
    // The lid interrupt at once (the guest had acknowledged), with the open status.
    EXPECT_EQ(cd_flag(), 5);
    EXPECT_EQ(cd_response(), (std::vector<uint8_t>{0x11, 0x08}));
    EXPECT_EQ(cdrom_has_disc(), 0);
    const uint64_t opened = g_cd.now();
    EXPECT_EQ(getstat(), std::vector<uint8_t>{0x11});
    g_cd.advance_to(opened + kLidOpen - 1);
    EXPECT_EQ(cdrom_has_disc(), 0);
    g_cd.advance(1);
    EXPECT_EQ(cdrom_has_disc(), 1);
    EXPECT_EQ(getstat(), std::vector<uint8_t>{0x12});
    EXPECT_EQ(getstat(), std::vector<uint8_t>{0x02});
    // The new disc reads.
    cd_ack();
    cd_setloc(16);
    g_cd.advance(100'000);
    cd_ack();
    cd_command(0x06);
    for (int i = 0; i < 40 && cd_flag() != 1; ++i) {
        if (cd_flag())
            cd_ack();
        g_cd.advance_to_next_event();
    }
    ASSERT_EQ(cd_flag(), 1);
    cd_request(0x80);
    EXPECT_EQ(cdrom_read(kCdPort2), 16u);  // the first user byte names the sector
}

TEST_F(CdDiscChangeTest, ScopeIsZeroForASingleDisc)
{
    set_roster(1, 0);
    savestate_set_disc_scope(7);
    ASSERT_EQ(cdrom_disc_select(1), 1);
    EXPECT_EQ(savestate_disc_scope(), 0);
}

TEST_F(CdDiscChangeTest, InvalidSelectionsAndRosterEntries)
{
    std::string too_long(1024, 'a');
    std::string missing = test_disc().cooked + ".missing";
    std::vector<char*> p = {paths[0].data(), nullptr, too_long.data(), missing.data()};
    cdrom_disc_roster_set(p.data(), uint32_t(p.size()), 3);
    EXPECT_EQ(cdrom_disc_roster_count(), 2);  // the null and the over-long entries use no slot
    EXPECT_STREQ(cdrom_disc_roster_path(2), missing.c_str());
    EXPECT_EQ(cdrom_disc_roster_path(0), nullptr);
    EXPECT_EQ(cdrom_disc_roster_path(3), nullptr);
    EXPECT_EQ(cdrom_disc_selected(), 0);  // initial 3 names no stored disc
    for (int n : {0, -1, 3}) {
        EXPECT_EQ(cdrom_disc_select(n), 0) << n;
        EXPECT_EQ(cdrom_has_disc(), 1) << n;  // no change at all
    }
    // A disc that fails to open leaves the drive empty; the lid still closes on time.
    EXPECT_EQ(cdrom_disc_select(2), 0);
    EXPECT_EQ(cdrom_disc_selected(), 0);
    EXPECT_EQ(cdrom_mounted_sector_count(), 0u);
    g_cd.advance(kLidOpen + 1);
    cd_ack();
    EXPECT_EQ(getstat(), std::vector<uint8_t>{0x10});
}

TEST_F(CdDiscChangeTest, ReinsertKeepsTheDisc)
{
    const uint32_t sectors = cdrom_mounted_sector_count();
    debug_force_cd_reinsert();
    EXPECT_EQ(cdrom_has_disc(), 0);
    g_cd.advance(kLidOpen + 1);
    EXPECT_EQ(cdrom_has_disc(), 1);
    EXPECT_EQ(cdrom_mounted_sector_count(), sectors);
}

// Which stream the drive runs, as the presenter and the loader ask it.
TEST_F(CdDiscChangeTest, StreamQueries)
{
    EXPECT_EQ(cdrom_data_read_active(), 0);
    EXPECT_EQ(cdrom_fmv_stream_pending(), 0);
    cd_command(0x06);
    g_cd.advance(10'000);
    EXPECT_EQ(cdrom_data_read_active(), 1);
    EXPECT_EQ(cdrom_fmv_stream_pending(), 0);
    cd_ack();
    cd_command(0x0E, {0x20});
    g_cd.advance(10'000);
    EXPECT_EQ(cdrom_fmv_stream_pending(), 1);
    EXPECT_EQ(cdrom_xa_stream_active(), 0);
    cd_ack();
    cd_command(0x09);
    g_cd.advance(5 * k1x);
    EXPECT_EQ(cdrom_data_read_active(), 0);
    EXPECT_EQ(cdrom_fmv_stream_pending(), 0);
}

TEST(CdInstantRate, ClampedToItsRange)
{
    const int before = cdrom_get_instant_rate();
    for (auto [in, out] : std::vector<std::pair<int, int>>{{0, 1}, {-5, 1}, {1, 1}, {2, 2}, {32, 32}, {4096, 4096}, {5000, 4096}}) {
        cdrom_set_instant_rate(in);
        EXPECT_EQ(cdrom_get_instant_rate(), out) << in;
    }
    cdrom_set_instant_rate(before);
}

}  // namespace
}  // namespace velmora::test
