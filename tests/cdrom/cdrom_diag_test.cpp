// The drive's diagnostic views over a scripted read session: trace, command and sector histories,
// timing records with their statistics, the warm-route statistics, the netplay investigation lines
// and the DMA word trace; ring wrap and the bounds of every view. This program switches the DMA word
// trace and the stream-start log on before anything runs (both are read once).
#include "cdrom_harness.h"
#include "cdrom_state.h"

#include "../host/json_reader.h"
#include "psx/core_upcalls.h"
#include "psx/cycles.h"
#include "psx/host_shell.h"
#include "psx/interrupts.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

using namespace velmora::test;

namespace {

// The lambda runs during static initialization, before main and so before the first test; setting
// the variables inside a test body could come after the single read. The final 1 replaces a value
// inherited from the environment.
const bool kSwitchesOn = [] {
    setenv("PSX_RB_CD_BISECT", "1", 1);
    setenv("PSX_CD_DMA_TRACE", "yes", 1);
    return true;
}();

// Answer given by the hook below. The fixture lowers it around every test, and a test raises it
// only once it wants the investigation lines.
bool g_bisect_active = false;

}  // namespace

// Defined outside the unnamed namespaces, since inside one it would lose its external linkage.
extern "C" int __wrap_psx_netplay_cd_bisect_active(void) { return g_bisect_active ? 1 : 0; }

namespace {

// The writer emits the members without enclosing braces, so they are added here to form a
// parseable object. The buffer must hold the full text, as a cut one would not parse.
std::string timing_json()
{
    std::vector<char> buf(4096);
    cdrom_timing_stats_json(buf.data(), int(buf.size()));
    return "{" + std::string(buf.data()) + "}";
}

std::string warm_json()
{
    std::vector<char> buf(1024);
    cdrom_warm_route_stats_json(buf.data(), uint32_t(buf.size()));
    return "{" + std::string(buf.data()) + "}";
}

// A failed parse is recorded with the offending text but does not stop the caller, which still
// gets the object back.
json_reader::Object parsed(const std::string& text)
{
    json_reader::Object o;
    EXPECT_TRUE(json_reader::parse_object(text, o)) << text;
    return o;
}

// Packs two decimal digits, tens in the high nibble: 20 gives 0x20. Hundreds are dropped, so 123
// gives 0x23.
uint8_t bcd(uint32_t v) { return uint8_t((v / 10 % 10) << 4 | v % 10); }

// Gives each test a freshly reset drive, an empty timing window and a known frame number, and puts
// the shared upcall table back afterwards.
class CdDiagTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(kSwitchesOn);
        g_cd.reset(test_disc().cooked.c_str());
        g_bisect_active = false;
        // The table is global to the program, so the previous hook is kept for TearDown to
        // restore.
        bisect_was_ = g_psx_netplay_upcalls.cd_bisect_active;
        g_psx_netplay_upcalls.cd_bisect_active = __wrap_psx_netplay_cd_bisect_active;
        // An arbitrary but recognisable frame number; the tests look for 77 in the records to see
        // that the frame was stamped.
        s_frame_count = 77;
        // Comes after the drive reset so that record numbers start at 0 and nothing from the setup
        // is counted.
        cdrom_timing_reset();
    }
    void TearDown() override
    {
        // Lowered before cdrom_init so that the hook, still installed at that point, answers 0 if
        // it is asked.
        g_bisect_active = false;
        cdrom_init(nullptr);
        g_psx_netplay_upcalls.cd_bisect_active = bisect_was_;
    }
    int (*bisect_was_)(void) = nullptr;
};

// A stream of three sectors at single speed: the first on time, the second arriving while the
// guest has not acknowledged the first (deferred, then presented after the acknowledge), the third
// read 99 cycles late because the drive was serviced late.
TEST_F(CdDiagTest, ReadSessionThroughTheViews)
{
    cd_setloc(20);
    cd_ack();
    // ReadN is issued at this cycle, and every expected time below is counted from it.
    const uint64_t t0 = g_cd.now();
    testing::internal::CaptureStderr();
    cd_command(0x06);
    const std::string arm = testing::internal::GetCapturedStderr();
    // The csv field is matched loosely because this test does not set it. The seek time 00:02:20
    // is sector 20 plus the 150 sectors (two seconds) that precede sector 0.
    EXPECT_TRUE(std::regex_match(arm, std::regex("velmora: rb cd-bisect ReadN-arm cyc=" + std::to_string(t0) +
                                                 " csv=[0-9]+ rd0=903168 mode=00 div=1 cmd=06 lba=20 seek=00:02:20 "
                                                 "irq_f=00 present_d=5000\n")))
        << arm;
    cd_ack();

    // The first sector is due two sector times after ReadN, not one.
    g_cd.advance_to(t0 + 2 * k1x);
    ASSERT_EQ(cd_flag(), 1);
    g_cd.advance(kPresent);
    g_cd.advance_to(t0 + 3 * k1x + 1'000);  // the second sector waits behind the first's interrupt
    // Acknowledged 1,000 cycles after the second sector arrived; its own interrupt is set 500
    // cycles later, which makes the 1,500 cycle arm delay checked below.
    cd_ack();
    g_cd.advance(500);
    ASSERT_EQ(cd_flag(), 1);
    g_cd.advance(kPresent);
    cd_ack();
    // Stops one cycle short of the third sector, then moves the clock by 100 in a single jump
    // before the drive is told. The drive therefore handles the sector at s3 + 99, which stepping
    // through the harness would not produce.
    g_cd.advance_to(t0 + 4 * k1x - 1);
    psx_cycle_count += 100;
    cdrom_advance(100);
    ASSERT_EQ(cd_flag(), 1);
    g_cd.advance(kPresent);
    cd_ack();
    cd_command(0x09);
    cd_ack();

    // Timing records.
    ASSERT_EQ(cdrom_timing_total(), 3u);
    CdromTimingRecord r[3];
    for (uint64_t i = 0; i < 3; ++i)
        ASSERT_EQ(cdrom_timing_record(i, &r[i]), 1);
    // Index 3 is one past the last record. The call must fail and leave r[0] as it was, since r[0]
    // is checked next.
    EXPECT_EQ(cdrom_timing_record(3, &r[0] + 0), 0);
    const uint64_t s1 = t0 + 2 * k1x, s2 = t0 + 3 * k1x, s3 = t0 + 4 * k1x;
    EXPECT_EQ(r[0].due, s1);
    EXPECT_EQ(r[0].buffer, s1);
    EXPECT_EQ(r[0].irq_arm, s1);
    EXPECT_EQ(r[0].intc, s1 + kPresent);
    EXPECT_EQ(r[0].flags, 0x01 | 0x10 | 0x20);
    EXPECT_EQ(r[0].lba, 20);
    EXPECT_EQ(r[0].frame, 77u);
    EXPECT_EQ(r[1].buffer, s2);
    EXPECT_EQ(r[1].irq_arm, s2 + 1'500);
    EXPECT_EQ(r[1].intc, s2 + 6'500);
    // Compared with the first record, 0x04 is the added bit, on the sector that had to wait; the
    // statistics count one such sector as pended.
    EXPECT_EQ(r[1].flags, 0x01 | 0x04 | 0x10 | 0x20);
    EXPECT_EQ(r[2].due, s3);
    EXPECT_EQ(r[2].buffer, s3 + 99);
    EXPECT_EQ(r[2].intc, s3 + 99 + kPresent);
    EXPECT_EQ(r[2].lba, 22);

    const json_reader::Object t = parsed(timing_json());
    // Both the names and their order are compared, so adding, removing or moving a member of the
    // JSON text means changing this list.
    const std::vector<std::string> keys = {
        "stream_starts", "records", "dropped", "data_sectors", "schedule_exact", "schedule_early", "schedule_late",
        "late_cycles_avg", "late_cycles_max", "late_bins", "irq_armed", "arm_delay_avg", "arm_delay_max", "intc_exposed",
        "exposure_delay_avg", "exposure_delay_max", "exposure_over_1x_sector", "pended", "lost", "dma_refills",
        "data_span_cycles", "window_cycles", "read_start_count", "read_start_cycles", "pause_count", "pause_cycles",
        "seek_count", "seek_cycles", "motor_count", "motor_cycles", "stop_count", "stop_cycles", "latency_upper_cycles"};
    EXPECT_EQ(t.keys, keys);
    // Worked from the records: the late average covers late sectors only, 99 / 1. The arm delay is
    // (0 + 1500 + 0) / 3 = 500 and the exposure delay (5000 + 6500 + 5000) / 3 = 5500. The data
    // span runs from s1 to s3 + 99.
    const std::vector<std::pair<const char*, double>> want = {
        {"stream_starts", 1}, {"records", 3}, {"dropped", 0}, {"data_sectors", 3}, {"schedule_exact", 2},
        {"schedule_early", 0}, {"schedule_late", 1}, {"late_cycles_avg", 99}, {"late_cycles_max", 99},
        {"irq_armed", 3}, {"arm_delay_avg", 500}, {"arm_delay_max", 1500}, {"intc_exposed", 3},
        {"exposure_delay_avg", 5500}, {"exposure_delay_max", 6500}, {"exposure_over_1x_sector", 0}, {"pended", 1},
        {"lost", 0}, {"dma_refills", 0}, {"data_span_cycles", double(2 * k1x + 99)},
        {"window_cycles", double(g_cd.now())}, {"read_start_count", 1}, {"read_start_cycles", double(2 * k1x)},
        {"pause_count", 1}, {"seek_count", 0}, {"motor_count", 0}, {"stop_count", 0}};
    for (const auto& [key, value] : want)
        EXPECT_EQ(t.numbers.at(key), value) << key;
    // Seek, motor and stop counts are zero in this session, so only the read start and the pause
    // contribute to the sum.
    EXPECT_EQ(t.numbers.at("latency_upper_cycles"), t.numbers.at("read_start_cycles") + t.numbers.at("pause_cycles"));
    // An array has no single number to look up, so the raw text is searched: two sectors on time
    // and the one 99 cycles late in the third bin.
    EXPECT_NE(timing_json().find("\"late_bins\":[2,0,1,0,0]"), std::string::npos);

    // Sector history: one record per sector read, with its first bytes.
    const CdromSectorRecord* sectors = nullptr;
    ASSERT_EQ(cdrom_debug_get_sector_history(&sectors), 3u);
    for (uint32_t k = 0; k < 3; ++k) {
        const CdromSectorRecord& s = sectors[k];
        EXPECT_EQ(s.seq, k);
        EXPECT_EQ(s.lba, int32_t(20 + k));
        EXPECT_EQ(s.size, 2048);
        EXPECT_EQ(s.delivered, 1);
        EXPECT_EQ(s.skip_reason, 0);
        // Only the first 128 of the 2048 bytes are kept in a record, which is also the length
        // compared next.
        EXPECT_EQ(s.byte_count, 128);
        EXPECT_EQ(std::memcmp(s.bytes, sector_user_data(20 + k).data(), 128), 0) << k;
    }

    // Command history: Setloc, ReadN and Pause as executed, each after its first response.
    const CdromCommandRecord* cmds = nullptr;
    ASSERT_EQ(cdrom_debug_get_command_history(&cmds), 3u);
    EXPECT_EQ(cmds[0].kind, 'C');
    EXPECT_EQ(cmds[0].cmd, 0x02);
    EXPECT_EQ(cmds[0].param_count, 3);
    // The parameters stay in BCD as the guest wrote them, while seek_sec and seek_sect hold
    // decoded values: 0x20 becomes 20.
    EXPECT_EQ(std::vector<uint8_t>(cmds[0].params, cmds[0].params + 3), (std::vector<uint8_t>{0x00, 0x02, bcd(20)}));
    EXPECT_EQ(cmds[0].seek_sec, 2);
    EXPECT_EQ(cmds[0].seek_sect, 20);
    EXPECT_EQ(cmds[0].response_count, 1);
    EXPECT_EQ(cmds[0].response[0], 0x02);
    EXPECT_EQ(cmds[0].irq_flag, 3);
    EXPECT_EQ(cmds[1].cmd, 0x06);
    EXPECT_EQ(cmds[1].reading, 1);
    EXPECT_EQ(cmds[1].read_cmd, 0x06);
    // The command runs in the same cycle as its write, with no delay before execution.
    EXPECT_EQ(cmds[1].cycle, t0);
    EXPECT_EQ(cmds[2].cmd, 0x09);
    EXPECT_EQ(cmds[2].reading, 0);
    // Pause is recorded after its first response, while its second one is still outstanding.
    EXPECT_EQ(cmds[2].pending_active, 1);
    EXPECT_EQ(cmds[2].pending_cmd, 0x09);

    // The trace, in order: Setloc and ReadN executed with their interrupts set (acknowledged before
    // the CPU saw them); each sector with its data ready reaching the CPU, the deferred one set only
    // after the acknowledge and no 'P' (nothing was lost); the Pause.
    const CdromTraceRecord* tr = nullptr;
    const uint64_t n = cdrom_debug_get_trace(&tr);
    std::string kinds;
    // Keeps only the event kinds of interest; register accesses and other records would otherwise
    // clutter the sequence.
    for (uint64_t i = 0; i < n; ++i)
        if (std::strchr("CISFP", tr[i].kind))
            kinds += tr[i].kind;
    // Reads as CI for Setloc, CI for ReadN, SIF for each of the three sectors and CI for Pause.
    EXPECT_EQ(kinds, "CICISIFSIFSIFCI");
    EXPECT_EQ(tr[0].kind, 'N');
    EXPECT_EQ(tr[0].val, 1);
    CdromDebugRecord d;
    cdrom_debug_snapshot(&d);
    EXPECT_EQ(d.trace_seq, n);
    EXPECT_EQ(cdrom_get_dataready_fires(), 3u);
}

TEST_F(CdDiagTest, TraceRecordsCarryTheDriveState)
{
    // Drops the records left by SetUp so that the indices below start at this command.
    cdrom_debug_clear_trace();
    cd_command(0x0E, {0x80});
    const CdromTraceRecord* tr = nullptr;
    ASSERT_EQ(cdrom_debug_get_trace(&tr), 6u);  // index, parameter, index, command; executed; set
    EXPECT_EQ(tr[1].kind, 'W');
    EXPECT_EQ(tr[1].addr, int32_t(kCdPort2));
    EXPECT_EQ(tr[1].val, 0x80);
    EXPECT_EQ(tr[1].w, 1);
    EXPECT_EQ(tr[1].param_count, 0) << "recorded before the write takes effect";
    EXPECT_EQ(tr[3].param_count, 1);
    EXPECT_EQ(tr[4].kind, 'C');
    EXPECT_EQ(tr[4].val, 0x0E);
    EXPECT_EQ(tr[5].kind, 'I');
    EXPECT_EQ(tr[5].val, 3);
    EXPECT_EQ(tr[5].irq_flag, 3);
    // The interrupt record already shows the new mode, so Setmode takes effect before its
    // interrupt is set.
    EXPECT_EQ(tr[5].mode, 0x80);
    EXPECT_EQ(tr[5].frame, 77u);
    cd_flag();
    // Reading the flag adds two records, the last being the port read itself.
    EXPECT_EQ(cdrom_debug_get_trace(&tr), 8u);
    EXPECT_EQ(tr[7].kind, 'R');
    EXPECT_EQ(tr[7].addr, int32_t(kCdPort3));
    // The raw register value is traced: interrupt 3 in the low bits, with the top three bits
    // reading as ones.
    EXPECT_EQ(tr[7].val, 0xE3);
}

TEST_F(CdDiagTest, DmaWordsAreTracedWhenSwitchedOn)
{
    cd_setloc(20);
    cd_ack();
    cd_command(0x06);
    cd_ack();
    while (cd_flag() != 1)
        g_cd.advance_to_next_event();
    cd_request(0x80);
    // Cleared after the request so that its register writes do not come before the DMA words.
    cdrom_debug_clear_trace();
    std::vector<uint32_t> words;
    for (int i = 0; i < 4; ++i)
        words.push_back(cdrom_dma_read());
    const CdromTraceRecord* tr = nullptr;
    ASSERT_EQ(cdrom_debug_get_trace(&tr), 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(tr[i].kind, 'D');
        EXPECT_EQ(tr[i].w, 4);
        EXPECT_EQ(uint32_t(tr[i].val), words[size_t(i)]);
        // The position is recorded after the word is taken, giving 4, 8, 12 and 16.
        EXPECT_EQ(tr[i].data_pos, 4 * (i + 1));
    }
    // The test disc's sectors begin with their own number.
    EXPECT_EQ(words[0], 20u);
}

TEST_F(CdDiagTest, InvestigationLinesOnlyWhileTheSessionAsks)
{
    // Fixes the csv field, so the lines below can be compared whole instead of by pattern.
    interrupts_set_cycles_since_vblank(1234);
    testing::internal::CaptureStderr();
    cd_command(0x01);
    // The environment switch is on in this program, yet nothing is printed: these lines depend on
    // the session hook alone.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    cd_ack();

    g_bisect_active = true;
    // The cycle is read when the lambda is called, after the command. The comparison holds because
    // issuing and acknowledging do not move the clock.
    auto line = [](const char* tag, const std::string& rest) {
        return "velmora: rb cd-cmd " + std::string(tag) + " sim=0 cyc=" + std::to_string(g_cd.now()) + " csv=1234 " + rest;
    };
    testing::internal::CaptureStderr();
    cd_command(0x02, {0x00, 0x02, 0x00});
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              line("ISSUE", "cmd=02 n=3 params=00,02,00 stat=02 rn=1 resp=02 irq_f=03 mode=00 reading=0 pend=0/0 "
                            "pend_cmd=00 seek=00:02:00 lba=0 rMSF=00:00:00 tracks=0 td_lba=-1 resim=0\n"));
    // Written while the interrupt is unacknowledged: taken at once, its answer held (and shown)
    // until the acknowledge.
    testing::internal::CaptureStderr();
    cd_command(0x13);
    cd_ack();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              line("HOLD", "cmd=13 n=0 params=- stat=02 rn=3 resp=02,01,01 irq_f=03 mode=00 reading=0 pend=0/0 "
                           "pend_cmd=00 seek=00:02:00 lba=0 rMSF=00:00:00 tracks=1 td_lba=-1 resim=0\n"));
    cd_ack();
    testing::internal::CaptureStderr();
    // Track 0 asks for the end of the disc, reported here as sector 200.
    cd_command(0x14, {0x00});
    const std::string td = testing::internal::GetCapturedStderr();
    EXPECT_NE(td.find(" cmd=14 n=1 params=00 "), std::string::npos) << td;
    EXPECT_NE(td.find(" td_lba=200 "), std::string::npos) << td;
    cd_ack();
    // A second response: its line once delivered.
    cd_command(0x1A);
    // The first response has to be acknowledged before the second can be delivered within the
    // cycles advanced below.
    cd_ack();
    testing::internal::CaptureStderr();
    g_cd.advance(40'000);
    const std::string done = testing::internal::GetCapturedStderr();
    EXPECT_NE(done.find("velmora: rb cd-cmd DONE "), std::string::npos) << done;
    EXPECT_NE(done.find(" cmd=1a n=0 params=- stat=02 rn=8 resp=02,00,20,00,53,43,45,41 irq_f=02 "), std::string::npos)
        << done;
}

TEST_F(CdDiagTest, RingsWrapAndOldRecordsLeave)
{
    cdrom_debug_clear_trace();
    // Three more than fit, so records land at seq modulo capacity: slots 0 to 2 are overwritten
    // and slot 3 holds the oldest survivor, seq 3. The returned count is the running total, not
    // the number still stored, so a reader must wrap its index.
    const uint64_t traces = CDROM_TRACE_CAPACITY + 3;
    for (uint64_t i = 0; i < traces; ++i)
        cdrom_read(kCdIndex);
    const CdromTraceRecord* tr = nullptr;
    ASSERT_EQ(cdrom_debug_get_trace(&tr), traces);
    EXPECT_EQ(tr[0].seq, uint64_t(CDROM_TRACE_CAPACITY));
    EXPECT_EQ(tr[2].seq, traces - 1);
    EXPECT_EQ(tr[3].seq, 3u);
    EXPECT_EQ(tr[3].kind, 'R');

    cdrom_debug_clear_command_history();
    for (int i = 0; i < CDROM_HISTORY_CAPACITY + 3; ++i)
        cdrom::record_command_history('C', i & 0xFF, nullptr, 0);
    const CdromCommandRecord* cmds = nullptr;
    ASSERT_EQ(cdrom_debug_get_command_history(&cmds), uint64_t(CDROM_HISTORY_CAPACITY + 3));
    EXPECT_EQ(cmds[1].seq, uint64_t(CDROM_HISTORY_CAPACITY + 1));
    EXPECT_EQ(cmds[1].cmd, (CDROM_HISTORY_CAPACITY + 1) & 0xFF);

    const uint64_t base = cdrom_timing_total();
    for (int i = 0; i < CDROM_TIMING_CAPACITY + 5; ++i)
        cdrom::timing_record_open();
    const uint64_t total = cdrom_timing_total();
    ASSERT_EQ(total, base + CDROM_TIMING_CAPACITY + 5);
    CdromTimingRecord r;
    // The readable range is the last CDROM_TIMING_CAPACITY records: the one just before it is
    // gone, the first one in it is readable, and the total itself names a record not yet opened.
    EXPECT_EQ(cdrom_timing_record(total - CDROM_TIMING_CAPACITY - 1, &r), 0);
    EXPECT_EQ(cdrom_timing_record(total - CDROM_TIMING_CAPACITY, &r), 1);
    EXPECT_EQ(r.seq, total - CDROM_TIMING_CAPACITY);
    EXPECT_EQ(cdrom_timing_record(total, &r), 0);
    const json_reader::Object t = parsed(timing_json());
    EXPECT_EQ(t.numbers.at("records"), CDROM_TIMING_CAPACITY + 5);
    // Records pushed out of the ring still count in the total and are reported as dropped, five
    // here.
    EXPECT_EQ(t.numbers.at("dropped"), 5);
    EXPECT_EQ(t.numbers.at("data_sectors"), 0) << "opened records of undelivered sectors are not counted";

    cdrom_debug_clear_trace();
    EXPECT_EQ(cdrom_debug_get_trace(&tr), 0u);
    // Slot 1 held a wrapped record before; clearing wipes the slots as well as the count.
    EXPECT_EQ(tr[1].seq, 0u);
}

TEST_F(CdDiagTest, EmptyWindowAndTinyBuffers)
{
    const json_reader::Object t = parsed(timing_json());
    for (const std::string& key : t.keys) {
        // Exempt because it measures elapsed time rather than events, so it need not be zero.
        if (key != "window_cycles") {
            // A member without a numeric value, such as the late_bins array, is treated as zero
            // here.
            EXPECT_EQ(t.numbers.count(key) ? t.numbers.at(key) : 0, 0) << key;
        }
    }

    for (int size : {1, 2, 17}) {
        // Eight guard bytes follow the size handed over, to catch a write past the end. A size of
        // 17 must give 16 characters and the terminator, and a size of 1 the terminator alone.
        std::vector<char> buf(size_t(size) + 8, '#');
        cdrom_timing_stats_json(buf.data(), size);
        EXPECT_EQ(std::strlen(buf.data()), size_t(size - 1));
        EXPECT_EQ(std::string(buf.data() + size, 8), "########");
        std::fill(buf.begin(), buf.end(), '#');
        cdrom_warm_route_stats_json(buf.data(), uint32_t(size));
        EXPECT_EQ(std::strlen(buf.data()), size_t(size - 1));
        EXPECT_EQ(std::string(buf.data() + size, 8), "########");
    }
    char untouched[4] = {'#', '#', '#', '#'};
    cdrom_timing_stats_json(untouched, 0);
    cdrom_timing_stats_json(untouched, -5);
    cdrom_warm_route_stats_json(untouched, 0);
    // As a signed int this size would be negative; it must be refused like zero.
    cdrom_warm_route_stats_json(untouched, 0x80000000u);
    EXPECT_EQ(std::string(untouched, 4), "####");
    // A null buffer with a usable size must return without writing.
    cdrom_timing_stats_json(nullptr, 100);
    cdrom_warm_route_stats_json(nullptr, 100);
}

TEST_F(CdDiagTest, WarmRouteStatistics)
{
    EXPECT_EQ(warm_json(), "{\"configured\":0,\"enabled\":0,\"armed\":0,\"active\":0,\"routes\":0,\"active_route\":-1,"
                           "\"arm_lba\":-1,\"route_entries\":0,\"next_entry\":0,\"rate\":0,\"matches\":0,\"mismatches\":0,"
                           "\"sectors\":0,\"consumer_waits\":0,\"consumer_wait_cycles\":0}");
    // Each route has the sector that arms it, its list of expected sectors, the list length and a
    // rate. Route 1 is armed by sector 19 and expects 20 first.
    const int32_t a[] = {5, 6}, b[] = {20, 21, 22};
    cdrom_register_warm_route(4, a, 2, 10);
    cdrom_register_warm_route(19, b, 3, 600);
    // Seeking to 19 arms route 1, and the read at 20 then matches its first entry. That leaves
    // next_entry at 1 even after two sectors, because sectors streamed on do not consume entries.
    cd_setloc(19);
    cd_ack();
    cd_setloc(20);
    cd_ack();
    cd_command(0x06);
    cd_ack();
    for (int i = 0; i < 2; ++i) {
        while (cd_flag() != 1)
            g_cd.advance_to_next_event();
        cd_ack();
    }
    const json_reader::Object w = parsed(warm_json());
    const std::vector<std::pair<const char*, double>> want = {
        {"configured", 1}, {"enabled", 1}, {"armed", 0}, {"active", 1}, {"routes", 2}, {"active_route", 1},
        {"arm_lba", 19}, {"route_entries", 3}, {"next_entry", 1}, {"rate", 600}, {"matches", 1}, {"mismatches", 0},
        {"sectors", 2}};
    for (const auto& [key, value] : want)
        EXPECT_EQ(w.numbers.at(key), value) << key;
    // Disabling ends the active route but keeps those registered, so the view falls back to route
    // 0 and its arming sector 4.
    cdrom_warm_route_set_enabled(0);
    const json_reader::Object off = parsed(warm_json());
    EXPECT_EQ(off.numbers.at("active_route"), -1);
    EXPECT_EQ(off.numbers.at("arm_lba"), 4) << "route 0 is shown when none is active";
    EXPECT_EQ(off.numbers.at("enabled"), 0);
}

TEST_F(CdDiagTest, LastSectorCopyStaysInBounds)
{
    // The filler value shows where copying stopped: out[48] must still hold it.
    std::vector<uint8_t> out(4096, 0xEE);
    CdromLastSectorInfo info;
    EXPECT_EQ(cdrom_debug_copy_last_sector(0, 100, out.data(), &info), 0u) << "nothing read yet";
    EXPECT_EQ(info.lba, -1);
    cd_setloc(20);
    cd_ack();
    cd_command(0x06);
    cd_ack();
    while (cd_flag() != 1)
        g_cd.advance_to_next_event();
    // 4096 bytes are requested from offset 2000, but only 2048 - 2000 = 48 remain in the sector.
    EXPECT_EQ(cdrom_debug_copy_last_sector(2000, 4096, out.data(), &info), 48u);
    EXPECT_EQ(std::memcmp(out.data(), sector_user_data(20).data() + 2000, 48), 0);
    EXPECT_EQ(out[48], 0xEE);
    EXPECT_EQ(info.lba, 20);
    EXPECT_EQ(info.size, 2048);
    EXPECT_EQ(info.sector_available, 0) << "not yet requested";
    // An offset exactly at the end copies nothing, and the info pointer may be null.
    EXPECT_EQ(cdrom_debug_copy_last_sector(2048, 10, out.data(), nullptr), 0u);
    EXPECT_EQ(cdrom_debug_copy_last_sector(0, 10, nullptr, &info), 0u);
    EXPECT_EQ(info.frame, 77);
}

}  // namespace
