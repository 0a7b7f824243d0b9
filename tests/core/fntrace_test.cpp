// Dispatch diagnostics: arming, the function-entry trace and its freeze, stack switches, the
// segment-miss and bail ledgers, the event ring's JSON, and the game-started marker.
#include "support/core_harness.h"

#include "psx/event_ring.h"
#include "psx/fntrace.h"
#include "psx/interrupts.h"
#include "psx/state_upcalls.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

using namespace velmora::test;

namespace {
// Both counts are globals because the hooks that raise them are plain functions with no object to
// reach; a test that reads them zeroes them first.
int g_cdrom_notified = 0;
int g_boot_captures = 0;
}  // namespace

extern "C" {
// The __wrap_ name with C linkage is what the linker's --wrap option redirects calls of
// cdrom_notify_game_started to, so each one is counted here.
int __wrap_cdrom_notify_game_started(void) { return ++g_cdrom_notified; }
}

namespace {

class FnTraceTest : public CoreTest {
protected:
    void SetUp() override
    {
        CoreTest::SetUp();
        PsxStateUpcalls state{};
        state.boot_state_capture = [](CPUState*) { ++g_boot_captures; };
        psx_core_set_state_upcalls(&state);
        // Arms, trace and freeze flag are globals that outlive a test; clearing them lets a test
        // expect an exact g_fntrace_seq.
        fntrace_arm_clear();
        fntrace_clear();
        g_insn_log_frozen = 0;
        unsetenv("VELMORA_TEST_ARM");
    }
    void TearDown() override
    {
        fntrace_arm_clear();
        g_insn_log_frozen = 0;
        CoreTest::TearDown();
    }
    // The stack pointer goes into the CPU state before the call, since stack switches are detected
    // from it; the default keeps other tests on one stack.
    void dispatch_at(uint32_t pc, uint32_t sp = 0x801FFF00)
    {
        ctx->gpr[PSX_REG_SP] = sp;
        fntrace_record(ctx, pc);
    }
    // No test arms 0x80077770, so the sequence moves here only when everything is recorded. A true
    // answer also leaves one more record in the ring.
    bool records_unarmed()
    {
        const uint64_t before = g_fntrace_seq;
        dispatch_at(0x80077770);
        return g_fntrace_seq != before;
    }
};

TEST_F(FnTraceTest, ArmingFromTheEnvironment)
{
    // Commas, semicolons and spaces separate tokens. "all" in either case records everything
    // without taking a place in the list, but "allx" is skipped like any other non-number. Zero
    // arms nothing, -1 acts as all, and a leading 0 means octal, so 010 arms address 8.
    struct Case {
        const char* value;
        std::vector<uint32_t> armed;
        bool all;
    } cases[] = {
        {"all", {}, true},
        {"ALL", {}, true},
        {"0x80010000,0x80010100;all", {0x80010000, 0x80010100}, true},
        {"foo 0x80", {0x80}, false},
        {"allx 0x90", {0x90}, false},
        {"0x100 0 0x200", {0x200}, false},
        {"-1", {}, true},
        {"010", {8}, false},
    };
    for (const Case& c : cases) {
        // Without this the arm-all state of one case would carry into the next and "foo 0x80"
        // would seem to record everything.
        fntrace_arm_clear();
        setenv("VELMORA_TEST_ARM", c.value, 1);
        fntrace_arm_from_env("VELMORA_TEST_ARM");
        std::vector<uint32_t> got;
        for (uint32_t i = 0; i < fntrace_arm_count(); ++i)
            got.push_back(fntrace_arm_get(i));
        EXPECT_EQ(got, c.armed) << c.value;
        EXPECT_EQ(records_unarmed(), c.all) << c.value;
    }
    fntrace_arm_clear();
    // Arms 0x80010004 to 0x80010084, one address more than the table's 32 places. The 33rd is
    // dropped, arming the first again adds nothing, and reading index 32, just past the end, gives
    // 0.
    for (uint32_t i = 1; i <= 33; ++i)
        fntrace_arm(0x80010000 + 4 * i);
    fntrace_arm(0x80010004);
    EXPECT_EQ(fntrace_arm_count(), 32u);
    EXPECT_EQ(fntrace_arm_get(32), 0u);
}

TEST_F(FnTraceTest, DispatchOfTheLowVectorsFreezesTheTraceAfterItself)
{
    fntrace_arm(0x80000020);
    fntrace_arm(0x80010000);
    dispatch_at(0x80010000);
    dispatch_at(0x80000020);
    // This address is armed and would be recorded, but the vector dispatch before it froze the
    // trace, so the sequence stays at 2 with the vector as the last record.
    dispatch_at(0x80010000);
    ASSERT_EQ(g_fntrace_seq, 2u);
    EXPECT_EQ(g_fntrace_ring[1].pc, 0x80000020u);
    EXPECT_EQ(g_insn_log_frozen, 1u);
}

TEST_F(FnTraceTest, StackSwitchesAreRecordedBetweenRegions)
{
    const uint64_t before = g_spdom_seq;
    dispatch_at(0x80010000, 0x801FFF00);
    dispatch_at(0x80010000, 0x801FF000);  // same 64 KiB region
    dispatch_at(0x80010000, 0x1F8003F0);  // scratchpad stack
    // 0x801FFF00 and 0x801FF000 share the upper half 0x801F, so only the move to 0x1F80 counts.
    // The old value reported is the latest pointer, not the first one seen in that region.
    EXPECT_EQ(g_spdom_seq, before + 1);
    const SpDomainRecord& r = g_spdom_ring[before & (PSX_SPDOM_SIZE - 1)];
    EXPECT_EQ(r.old_sp, 0x801FF000u);
    EXPECT_EQ(r.new_sp, 0x1F8003F0u);
}

TEST_F(FnTraceTest, SegmentMissSummaryOrdersByCountThenAddress)
{
    psx_segment_miss_reset();
    EXPECT_EQ(psx_segment_miss_summary(nullptr, nullptr, nullptr, nullptr, 8), 0u);
    // Six misses: two addresses twice, one once, and address 0, which counts in the total but gets
    // no entry of its own, hence 6 against 3.
    for (uint32_t a : {0xA0001000u, 0xA0000500u, 0xA0001000u, 0xA0000900u, 0xA0000500u, 0u})
        psx_segment_miss_record_kind(a, a & 0x1FFFFFFF, 0, 0, 0, 1);
    uint32_t addrs[4] = {}, kinds[4] = {};
    uint64_t counts[4] = {};
    // The two addresses with count 2 come first, the lower one leading, then the single miss.
    // Output arrays that are not wanted may be null.
    ASSERT_EQ(psx_segment_miss_summary(addrs, nullptr, counts, kinds, 4), 3u);
    EXPECT_EQ(addrs[0], 0xA0000500u);
    EXPECT_EQ(addrs[1], 0xA0001000u);
    EXPECT_EQ(addrs[2], 0xA0000900u);
    EXPECT_EQ(counts[0], 2u);
    EXPECT_EQ(psx_segment_miss_total(), 6u);
    EXPECT_EQ(psx_segment_miss_unique(), 3u);
    EXPECT_STREQ(psx_segment_miss_kind_name(kinds[0]), "bios");

    // Stands for a lookup that finds code at 0x80001234 alone. The note answers with the same
    // physical address in another segment if code is there, and with 0 when the address itself
    // already has code or no segment does.
    auto probe = [](uint32_t a) -> int { return a == 0x80001234u; };
    EXPECT_EQ(psx_segment_miss_note(0xA0001234, probe, 0, 0, 0), 0x80001234u);
    EXPECT_EQ(psx_segment_miss_note(0x80001234, probe, 0, 0, 0), 0u);
    EXPECT_EQ(psx_segment_miss_note(0xA0005678, probe, 0, 0, 0), 0u);
    EXPECT_EQ(psx_segment_miss_unique(), 4u);
}

TEST_F(FnTraceTest, BailLedgerCountsKeysAndFallsBackWhenFull)
{
    psx_bail_record(0x80010000, 0x801FFF00, 0x80020000, 0x801FFE00);
    psx_bail_record(0x80010000, 0x801FFF00, 0x80020000, 0x801FFE00);
    // A return address differing by 4 is a separate key, so the top entry stays the pair recorded
    // twice.
    psx_bail_record(0x80010004, 0x801FFF00, 0x80020000, 0x801FFE00);
    uint32_t ra = 0, pc = 0, unique = 0;
    uint64_t count = 0;
    psx_bail_ledger_top(&ra, &pc, nullptr, nullptr, &count, &unique);
    EXPECT_EQ(ra, 0x80010000u);
    EXPECT_EQ(pc, 0x80020000u);
    // Lower bounds, because the test does not empty the ledger itself.
    EXPECT_GE(count, 2u);
    EXPECT_GE(unique, 2u);
    EXPECT_EQ(g_bail_first_site_ra, 0x80010000u);
}

TEST_F(FnTraceTest, EventRingJsonKeepsTheNewestAndStaysInItsBuffer)
{
    event_ring_clear();
    for (uint32_t i = 0; i < 300; ++i)
        event_ring_record_aux(EVENT_DMA_KICK, 2, i);
    // Room for 600 bytes per event, so that the ring's 256 places and not the buffer limit the
    // output.
    std::vector<char> big(256 * 600 + 1024);
    const int len = event_ring_dump_json(big.data(), int(big.size()), 0);
    const std::string text(big.data(), size_t(len));
    EXPECT_EQ(text.rfind("{\"total\":300,\"events\":[", 0), 0u);
    EXPECT_EQ(text.substr(text.size() - 2), "]}");
    size_t n = 0;
    for (size_t at = text.find("\"seq\":"); at != std::string::npos; at = text.find("\"seq\":", at + 1))
        ++n;
    EXPECT_EQ(n, 256u);
    // Of 300 events numbered from 0 the newest 256 remain, so the oldest one left is 300 - 256 =
    // 44.
    EXPECT_NE(text.find("\"seq\":44,"), std::string::npos);
    EXPECT_EQ(text.find("\"seq\":43,"), std::string::npos);
    EXPECT_NE(text.find("\"kind\":\"DMA_KICK\",\"mode\":\"STATIC\""), std::string::npos);

    char small[700];
    const int slen = event_ring_dump_json(small, sizeof small, 10);
    // However many of the ten events fit, the JSON must still be closed and its length stay below
    // the buffer size.
    EXPECT_LT(slen, int(sizeof small));
    EXPECT_EQ(std::string(small, size_t(slen)).substr(size_t(slen) - 2), "]}");
    EXPECT_EQ(event_ring_dump_json(small, 0, 10), 0);

    const auto path = std::filesystem::temp_directory_path() / "velmora_event_ring.json";
    // The result matches the 300 events recorded, not the 256 kept. The file is a bare array with
    // one object per line, without the total.
    EXPECT_EQ(event_ring_dump_file(path.c_str()), 300);
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string file = ss.str();
    EXPECT_EQ(file.front(), '[');
    EXPECT_EQ(file.substr(file.size() - 2), "]\n");
    EXPECT_NE(file.find("},\n{"), std::string::npos);
    std::filesystem::remove(path);
    EXPECT_EQ(event_ring_dump_file("/nonexistent-dir/x.json"), -1);
}

TEST_F(FnTraceTest, GameStartsOnceAtItsEntry)
{
    g_cdrom_notified = g_boot_captures = 0;
    fntrace_set_game_range(0x80010000, 0x1000);
    // A marker value in low RAM: starting the game must set this word to 0.
    ram_write32(0x80000004, 0x12345678);
    dispatch_at(0x80020000);
    EXPECT_FALSE(fntrace_is_game_started());
    dispatch_at(0xA0010000);  // the entry through another segment
    EXPECT_TRUE(fntrace_is_game_started());
    EXPECT_EQ(ram_read32(0x80000004), 0u);
    // Reaching the entry again, or marking the start directly, must not repeat the notification or
    // the capture.
    dispatch_at(0x80010000);
    fntrace_mark_game_started(ctx);
    EXPECT_EQ(g_cdrom_notified, 1);
    EXPECT_EQ(g_boot_captures, 1);
    // Range and started flag are process-wide, so they are put back for the tests that follow.
    fntrace_set_game_range(0, 0);
    fntrace_restore_game_started(0);
}

}  // namespace
