// The watch, trace-range, ring and overlay-switch commands end to end: the runner with a guest that
// takes vertical-blank interrupts and writes the watched word, asked over real loopback sockets.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "debug_client.h"

namespace {

using velmora::test::debug_request;

long long number_of(const std::string& reply, const std::string& key)
{
    std::smatch m;
    if (!std::regex_search(reply, m, std::regex("\"" + key + "\":(-?[0-9]+)")))
        return -1;
    return std::stoll(m[1].str());
}

size_t count_of(const std::string& text, const std::string& needle)
{
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

std::vector<long long> numbers_of(const std::string& text, const std::string& key)
{
    std::vector<long long> out;
    const std::regex re("\"" + key + "\":(-?[0-9]+)");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
        out.push_back(std::stoll((*it)[1].str()));
    return out;
}

std::string error_of(int id, const std::string& text)
{
    return "{\"id\":" + std::to_string(id) + ",\"ok\":false,\"error\":\"" + text + "\"}\n";
}

std::string ok_of(int id) { return "{\"id\":" + std::to_string(id) + ",\"ok\":true}\n"; }

struct Runner : velmora::test::DebugRunner {
    explicit Runner(const std::string& exe)
    {
        start({PSX_CORE_RUN, "--exe", std::string(VELMORA_FIXTURE_DIR) + "/" + exe, "--debug-port", "auto"});
    }
};

class DebugWatchRun : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_runner = new Runner("irq_watch.exe");
        ASSERT_NE(s_runner->port, 0);
        // Wait until the guest has taken more than 64 vertical-blank interrupts.
        for (int i = 0; i < 300 && number_of(ask("{\"cmd\":\"irq_exc_stats\"}"), "deliveries") < 64; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    static void TearDownTestSuite()
    {
        delete s_runner;
        s_runner = nullptr;
    }
    static std::string ask(const std::string& line) { return s_runner->ask(line); }
    static inline Runner* s_runner = nullptr;
};

TEST_F(DebugWatchRun, WatchpointTableTakesTheLowestFreeSlot)
{
    for (int i = 0; i < 8; ++i) {
        char req[96], want[96];
        // Slots 0 and 1 watch the same address.
        std::snprintf(req, sizeof req, "{\"cmd\":\"watch\",\"id\":1,\"addr\":\"8012%04X\"}", i < 2 ? 0 : i * 16);
        std::snprintf(want, sizeof want, "{\"id\":1,\"ok\":true,\"slot\":%d,\"addr\":\"0x8012%04X\"}\n", i,
                      i < 2 ? 0 : i * 16);
        EXPECT_EQ(ask(req), want);
    }
    EXPECT_EQ(ask("{\"cmd\":\"watch\",\"id\":2,\"addr\":\"80130000\"}"),
              error_of(2, "all watchpoint slots full (max 8)"));
    EXPECT_EQ(ask("{\"cmd\":\"unwatch\",\"id\":3,\"addr\":\"80120030\"}"), ok_of(3));
    EXPECT_EQ(ask("{\"cmd\":\"watch\",\"id\":4,\"addr\":\"80140000\"}"),
              "{\"id\":4,\"ok\":true,\"slot\":3,\"addr\":\"0x80140000\"}\n");
    // The duplicate frees its lower slot first: the next watch lands in slot 0, then nothing is free.
    EXPECT_EQ(ask("{\"cmd\":\"unwatch\",\"id\":5,\"addr\":\"80120000\"}"), ok_of(5));
    EXPECT_EQ(ask("{\"cmd\":\"watch\",\"id\":6,\"addr\":\"80150000\"}"),
              "{\"id\":6,\"ok\":true,\"slot\":0,\"addr\":\"0x80150000\"}\n");
    EXPECT_EQ(ask("{\"cmd\":\"watch\",\"id\":7,\"addr\":\"80150004\"}"),
              error_of(7, "all watchpoint slots full (max 8)"));

    EXPECT_EQ(ask("{\"cmd\":\"unwatch\",\"id\":8,\"addr\":\"80199990\"}"), error_of(8, "watchpoint not found"));
    EXPECT_EQ(ask("{\"cmd\":\"watch\",\"id\":9}"), error_of(9, "missing addr"));
    EXPECT_EQ(ask("{\"cmd\":\"unwatch\",\"id\":9,\"addr\":\"\"}"), error_of(9, "missing addr"));
    for (int i = 0; i < 8; ++i)
        (void)ask("{\"cmd\":\"unwatch\",\"addr\":\"80120000\"}");
}

TEST_F(DebugWatchRun, WriteTraceRangeTable)
{
    // The 22 default ranges, the first two as installed.
    std::string ranges = ask("{\"cmd\":\"wtrace_ranges\",\"id\":1}");
    EXPECT_EQ(number_of(ranges, "count"), 22);
    EXPECT_EQ(count_of(ranges, "\"slot\":"), 22u);
    EXPECT_EQ(ranges.rfind("{\"id\":1,\"ok\":true,\"count\":22,\"ranges\":[{\"slot\":0,\"lo\":\"0x00079EB0\",\"hi\":"
                           "\"0x00079EC0\"},{\"slot\":1,\"lo\":\"0x00079DF0\",",
                           0),
              0u)
        << ranges;

    // Deleting slot 0 moves slot 1 down; a slot at the count is refused.
    EXPECT_EQ(ask("{\"cmd\":\"wtrace_disarm\",\"id\":2,\"slot\":0}"), ok_of(2));
    ranges = ask("{\"cmd\":\"wtrace_ranges\",\"id\":1}");
    EXPECT_EQ(number_of(ranges, "count"), 21);
    EXPECT_NE(ranges.find("{\"slot\":0,\"lo\":\"0x00079DF0\",\"hi\":\"0x00079E04\"}"), std::string::npos);
    struct Bad {
        const char* request;
        const char* error;
    };
    const Bad bad[] = {
        {"{\"cmd\":\"wtrace_del\",\"id\":3,\"slot\":21}", "invalid slot"},
        {"{\"cmd\":\"wtrace_del\",\"id\":3,\"slot\":-1}", "invalid slot"},
        {"{\"cmd\":\"wtrace_del\",\"id\":3,\"slot\":\"x\"}", "invalid slot"},
        {"{\"cmd\":\"wtrace_del\",\"id\":3}", "invalid slot"},
        {"{\"cmd\":\"wtrace_add\",\"id\":3,\"hi\":\"100\"}", "missing lo"},
        {"{\"cmd\":\"wtrace_arm\",\"id\":3,\"lo\":\"100\"}", "missing hi"},
        {"{\"cmd\":\"wtrace_range\",\"id\":3}", "missing lo"},
        {"{\"cmd\":\"wtrace_range\",\"id\":3,\"lo\":\"5\"}", "missing hi"},
    };
    for (const Bad& b : bad)
        EXPECT_EQ(ask(b.request), error_of(3, b.error)) << b.request;
    EXPECT_EQ(number_of(ask("{\"cmd\":\"wtrace_stats\"}"), "ranges"), 21);

    // Appending: ends masked to 29 bits, no order checked; up to 64, then the kept text.
    EXPECT_EQ(ask("{\"cmd\":\"wtrace_add\",\"id\":4,\"lo\":\"0x80120200\",\"hi\":\"A0120100\"}"),
              "{\"id\":4,\"ok\":true,\"slot\":21,\"lo\":\"0x00120200\",\"hi\":\"0x00120100\"}\n");
    for (int slot = 22; slot < 64; ++slot) {
        const std::string r = ask("{\"cmd\":\"wtrace_arm\",\"id\":4,\"lo\":\"80100000\",\"hi\":\"80100010\"}");
        ASSERT_EQ(number_of(r, "slot"), slot) << r;
    }
    EXPECT_EQ(ask("{\"cmd\":\"wtrace_add\",\"id\":5,\"lo\":\"1\",\"hi\":\"2\"}"), error_of(5, "max ranges reached (8)"));
    EXPECT_EQ(ask("{\"cmd\":\"wtrace_add\",\"id\":5}"), error_of(5, "max ranges reached (8)"));
    // All 64 are listed and the reply stays whole.
    ranges = ask("{\"cmd\":\"wtrace_ranges\",\"id\":6}");
    EXPECT_EQ(number_of(ranges, "count"), 64);
    EXPECT_EQ(count_of(ranges, "\"slot\":"), 64u);
    EXPECT_EQ(ranges.substr(ranges.size() - 5), "\"}]}\n") << ranges;

    // One range replaces them; lo equal to hi leaves none.
    EXPECT_EQ(ask("{\"cmd\":\"wtrace_range\",\"id\":7,\"lo\":\"80010000\",\"hi\":\"80010100\"}"),
              "{\"id\":7,\"ok\":true,\"lo\":\"0x00010000\",\"hi\":\"0x00010100\"}\n");
    EXPECT_EQ(number_of(ask("{\"cmd\":\"wtrace_ranges\"}"), "count"), 1);
    EXPECT_EQ(ask("{\"cmd\":\"wtrace_range\",\"id\":7,\"lo\":\"80010000\",\"hi\":\"00010000\"}"),
              "{\"id\":7,\"ok\":true,\"lo\":\"0x00010000\",\"hi\":\"0x00010000\"}\n");
    EXPECT_EQ(ask("{\"cmd\":\"wtrace_ranges\",\"id\":8}"), "{\"id\":8,\"ok\":true,\"count\":0,\"ranges\":[]}\n");
    (void)ask("{\"cmd\":\"wtrace_add\",\"lo\":\"1\",\"hi\":\"2\"}");
    EXPECT_EQ(ask("{\"cmd\":\"wtrace_disarm_all\",\"id\":9}"), ok_of(9));
    EXPECT_EQ(number_of(ask("{\"cmd\":\"wtrace_stats\"}"), "ranges"), 0);
}

TEST_F(DebugWatchRun, UnfilledTraceRingsAnswerEmpty)
{
    struct Case {
        const char* request;
        const char* reply;  // after {"id":5,"ok":true
    };
    const Case cases[] = {
        {"{\"cmd\":\"wtrace_dump\",\"id\":5,\"pc_lo\":\"80010000\",\"count\":99999}",
         ",\"total\":0,\"available\":0,\"pc_lo\":\"0x80010000\",\"pc_hi\":\"0xFFFFFFFF\",\"entries\":[],\"emitted\":0}"},
        {"{\"cmd\":\"wtrace_boot_dump\",\"id\":5}", ",\"total\":0,\"stored\":0,\"entries\":[],\"emitted\":0}"},
        {"{\"cmd\":\"wtrace_boot_summary\",\"id\":5}",
         ",\"total\":0,\"stored\":0,\"distinct\":0,\"overflow\":false,\"entries\":[]}"},
        {"{\"cmd\":\"wtrace_boot_stats\",\"id\":5}",
         ",\"total\":0,\"stored\":0,\"capacity\":262144,\"newest_seq\":0,\"ranges\":1,\"full\":false,\"env_ranges\":0,"
         "\"env_error\":\"\"}"},
        {"{\"cmd\":\"wtrace_all_dump\",\"id\":5}", ",\"total\":0,\"available\":0,\"entries\":[],\"emitted\":0}"},
        {"{\"cmd\":\"wtrace_all_stats\",\"id\":5}",
         ",\"total\":0,\"capacity\":4194304,\"oldest_seq\":0,\"newest_seq\":0}"},
        {"{\"cmd\":\"wtrace_trans_dump\",\"id\":5}", ",\"total\":0,\"available\":0,\"entries\":[],\"emitted\":0}"},
        {"{\"cmd\":\"wtrace_trans_stats\",\"id\":5}",
         ",\"total\":0,\"capacity\":1048576,\"oldest_seq\":0,\"newest_seq\":0,\"ranges\":1,\"env_ranges\":0,"
         "\"env_error\":\"\"}"},
        {"{\"cmd\":\"call_focus_dump\",\"id\":5,\"func\":\"80010000\"}",
         ",\"total\":0,\"available\":0,\"oldest\":0,\"seq_lo\":0,\"seq_hi\":0,\"entries\":[],\"emitted\":0}"},
        {"{\"cmd\":\"call_focus_stats\",\"id\":5}",
         ",\"total\":0,\"capacity\":1048576,\"oldest_seq\":0,\"newest_seq\":0}"},
        {"{\"cmd\":\"mmio_dump\",\"id\":5,\"count\":0}", ",\"total\":0,\"available\":0,\"entries\":[],\"emitted\":0}"},
        {"{\"cmd\":\"rtrace_dump\",\"id\":5,\"count\":99999999}",
         ",\"total\":0,\"available\":0,\"entries\":[],\"emitted\":0}"},
        {"{\"cmd\":\"gp1_dump\",\"id\":5}", ",\"total\":0,\"available\":0,\"entries\":[],\"emitted\":0}"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ask(c.request), std::string("{\"id\":5,\"ok\":true") + c.reply + "\n") << c.request;
    for (const char* reset : {"wtrace_reset", "wtrace_clear", "wtrace_boot_reset", "wtrace_all_reset",
                              "wtrace_trans_reset", "call_focus_reset", "mmio_clear", "rtrace_clear"})
        EXPECT_EQ(ask(std::string("{\"cmd\":\"") + reset + "\",\"id\":6}"), ok_of(6)) << reset;
    // The rings are still there after their reset.
    EXPECT_EQ(ask("{\"cmd\":\"wtrace_all_dump\",\"id\":5}"),
              "{\"id\":5,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[],\"emitted\":0}\n");
}

TEST_F(DebugWatchRun, ReadTraceRangesOnlyGrowToEight)
{
    std::string r = ask("{\"cmd\":\"rtrace_ranges\",\"id\":1}");
    EXPECT_EQ(r.rfind("{\"id\":1,\"ok\":true,\"count\":2,\"ranges\":[\n{\"slot\":0,\"lo\":\"0x1F801800\",\"hi\":"
                      "\"0x1F801804\"}\n,\n{\"slot\":1,\"lo\":\"0x1F801070\",\"hi\":\"0x1F801078\"}\n",
                      0),
              0u)
        << r;
    // hi not above lo is stored as given.
    EXPECT_EQ(ask("{\"cmd\":\"rtrace_arm\",\"id\":2,\"lo\":\"9F801820\",\"hi\":\"1F801810\"}"),
              "{\"id\":2,\"ok\":true,\"slot\":2,\"lo\":\"0x1F801820\",\"hi\":\"0x1F801810\"}\n");
    EXPECT_EQ(ask("{\"cmd\":\"rtrace_arm\",\"id\":2,\"hi\":\"1\"}"), error_of(2, "missing lo"));
    EXPECT_EQ(ask("{\"cmd\":\"rtrace_arm\",\"id\":2,\"lo\":\"1\"}"), error_of(2, "missing hi"));
    for (int slot = 3; slot < 8; ++slot)
        EXPECT_EQ(number_of(ask("{\"cmd\":\"rtrace_arm\",\"lo\":\"1F801100\",\"hi\":\"1F801110\"}"), "slot"), slot);
    EXPECT_EQ(ask("{\"cmd\":\"rtrace_arm\",\"id\":3}"), error_of(3, "max ranges reached"));
    r = ask("{\"cmd\":\"rtrace_ranges\",\"id\":1}");
    EXPECT_EQ(count_of(r, "\"slot\":"), 8u);
    EXPECT_EQ(count_of(r, "\n,\n"), 7u);
    EXPECT_EQ(r.substr(r.size() - 4), "\n]}\n");
    EXPECT_EQ(number_of(ask("{\"cmd\":\"rtrace_stats\"}"), "ranges"), 8);
}

TEST_F(DebugWatchRun, CycleWatchArmAndClear)
{
    EXPECT_EQ(ask("{\"cmd\":\"cyc_watch\",\"id\":1,\"pc\":\"80010000\"}"),
              "{\"id\":1,\"ok\":true,\"anchor\":\"0x80010000\",\"anchor_phys\":\"0x00010000\",\"end\":\"0x00000000\","
              "\"end_phys\":\"0x00000000\",\"region\":0,\"max_hits\":16}\n");
    EXPECT_EQ(ask("{\"cmd\":\"cyc_watch\",\"id\":2,\"pc\":\"80010000\",\"end\":\"A0010040\",\"n\":5000}"),
              "{\"id\":2,\"ok\":true,\"anchor\":\"0x80010000\",\"anchor_phys\":\"0x00010000\",\"end\":\"0xA0010040\","
              "\"end_phys\":\"0x00010040\",\"region\":1,\"max_hits\":1024}\n");
    EXPECT_EQ(number_of(ask("{\"cmd\":\"cyc_watch\",\"pc\":\"1\",\"n\":0}"), "max_hits"), 1);
    EXPECT_EQ(ask("{\"cmd\":\"cyc_watch\",\"id\":3,\"end\":\"1\"}"), error_of(3, "cyc_watch requires pc"));
    const std::string armed = ask("{\"cmd\":\"cyc_watch_dump\",\"id\":4}");
    EXPECT_EQ(number_of(armed, "armed"), 1) << armed;
    EXPECT_EQ(ask("{\"cmd\":\"cyc_watch_clear\",\"id\":5}"), ok_of(5));
    EXPECT_EQ(ask("{\"cmd\":\"cyc_watch_dump\",\"id\":6}"),
              "{\"id\":6,\"ok\":true,\"anchor\":\"0x00000000\",\"anchor_phys\":\"0x00000000\",\"end\":\"0x00000000\","
              "\"end_phys\":\"0x00000000\",\"region\":0,\"armed\":0,\"max_hits\":1,\"hits\":0,\"entries\":[\n]}\n");
}

TEST_F(DebugWatchRun, PcProbePresetsAndLists)
{
    struct Case {
        const char* keys;
        int n_pcs, sample_max, echo;
    };
    // Preset sizes: 1 nine, 2 eight, 3 eight, 4 nine, 5 eight; any other value applies preset 1.
    const Case cases[] = {
        {"\"tq_intro\":1", 9, 32, 1},
        {"\"tq_intro\":2,\"n\":0", 8, 1, 2},
        {"\"tq_intro\":3,\"n\":100", 8, 64, 3},
        {"\"tq_intro\":4", 9, 32, 4},
        {"\"tq_intro\":5", 8, 32, 5},
        {"\"tq_intro\":7", 9, 32, 7},
        {"\"tq_intro\":-2", 9, 32, -2},
        {"\"pcs\":\"0x80010000,0x80010010\"", 2, 32, 0},
        // The list adds to the preset; an address already present is not added twice.
        {"\"tq_intro\":2,\"pcs\":\"0x80044580,0x80010000\"", 9, 32, 2},
    };
    for (const Case& c : cases) {
        char want[160];
        std::snprintf(want, sizeof want, "{\"id\":1,\"ok\":true,\"armed\":1,\"n_pcs\":%d,\"sample_max\":%d,\"tq_intro\":%d}\n",
                      c.n_pcs, c.sample_max, c.echo);
        EXPECT_EQ(ask(std::string("{\"cmd\":\"pc_probe_arm\",\"id\":1,") + c.keys + "}"), want) << c.keys;
    }
    const std::string dump = ask("{\"cmd\":\"pc_probe_dump\",\"id\":2}");
    EXPECT_EQ(dump.rfind("{\"id\":2,\"ok\":true,\"armed\":1,\"n_pcs\":9,\"sample_max\":32,\"samples_n\":0,\"slots\":[\n", 0),
              0u)
        << dump;
    EXPECT_NE(dump.find("{\"pc\":\"0x00010000\",\"count\":0,"), std::string::npos);
    EXPECT_EQ(count_of(dump, "\"pc\":"), 9u);
    EXPECT_EQ(dump.substr(dump.size() - 18), "\n],\"samples\":[\n]}\n");

    // Neither key: the error, and the table left empty and disarmed.
    EXPECT_EQ(ask("{\"cmd\":\"pc_probe_arm\",\"id\":3,\"tq_intro\":0}"),
              error_of(3, "pc_probe_arm needs pcs=... and/or tq_intro=1..5"));
    EXPECT_EQ(ask("{\"cmd\":\"pc_probe_dump\",\"id\":4}"),
              "{\"id\":4,\"ok\":true,\"armed\":0,\"n_pcs\":0,\"sample_max\":32,\"samples_n\":0,\"slots\":[\n],"
              "\"samples\":[\n]}\n");
    (void)ask("{\"cmd\":\"pc_probe_arm\",\"tq_intro\":1}");
    EXPECT_EQ(ask("{\"cmd\":\"pc_probe_clear\",\"id\":5}"), ok_of(5));
    EXPECT_EQ(number_of(ask("{\"cmd\":\"pc_probe_dump\"}"), "n_pcs"), 0);
}

TEST_F(DebugWatchRun, CallReturnWatchRules)
{
    struct Case {
        const char* keys;
        std::string reply;  // after {"id":1,
    };
    const Case cases[] = {
        {"\"lo\":\"80010000\",\"hi\":\"80020000\"",
         "\"ok\":true,\"lo\":\"0x80010000\",\"hi\":\"0x80020000\",\"armed\":true}\n\n"},
        {"\"lo\":\"80010000\"",
         "\"ok\":false,\"error\":\"lo without hi\",\"armed\":true,\"lo\":\"0x80010000\",\"hi\":\"0x80020000\",\"note\":"
         "\"pass BOTH lo and hi (hi > lo) to arm, or disarm=true to stop; window left unchanged\"}\n\n"},
        {"\"lo\":\"0x200\",\"hi\":\"0x100\"",
         "\"ok\":true,\"lo\":\"0x00000200\",\"hi\":\"0x00000100\",\"armed\":false,\"note\":\"empty window (hi <= lo) - "
         "NOT recording\"}\n\n"},
        {"\"lo\":\"0\"",
         "\"ok\":true,\"armed\":false,\"lo\":\"0x00000000\",\"hi\":\"0x00000000\",\"note\":\"disarmed (legacy lo=0 "
         "spelling; prefer disarm=true)\"}\n\n"},
        {"\"disarm\":1,\"lo\":\"80010000\",\"hi\":\"80020000\"",
         "\"ok\":true,\"armed\":false,\"lo\":\"0x00000000\",\"hi\":\"0x00000000\"}\n\n"},
        {"", "\"ok\":true,\"armed\":false,\"lo\":\"0x00000000\",\"hi\":\"0x00000000\",\"total\":0,\"entries\":[]}\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ask(std::string("{\"cmd\":\"callret_watch\",\"id\":1") + (*c.keys ? "," : "") + c.keys + "}"),
                  "{\"id\":1," + c.reply)
            << c.keys;
}

TEST_F(DebugWatchRun, FreezeCheckCarriesEveryKeyAndTheClockRuns)
{
    static const char* const kKeys[] = {
        "current_func", "last_store_pc", "total_checks", "dispatch_count", "in_exception", "post_exception_cooldown",
        "exception_entries", "exception_reentry_blocks", "sio_irq_pending", "sio_irq_countdown", "sio_stat",
        "sio_ctrl", "sio_card_active", "i_stat", "i_mask", "async_rfe_resume_pc", "dirty_safe_resume_pc",
        "async_rfe_set", "async_rfe_fire", "reach_dirty", "reach_traps", "reach_async", "dirty_ram_blocks",
        "dirty_ram_insns", "dirty_ram_aborts", "dirty_ram_guard_yields", "slice_fired", "slice_irq_taken",
        "slice_block", "slice_first_pc", "slice_first_insn", "slice_committed", "slice_istat", "slice_imask",
        "slice_sr", "slice_entry_deliverable", "fn_entry_total", "sio_irq_total", "sio_byte_seq", "mc_max_state",
        "mc_aborts", "mc_read_done", "tx_writes", "psx_cycle_count", "frame_count", "paused", "step_count", "run_to",
        "client_connected", "window", "recent_func_min", "recent_func_max", "recent_total", "pczero_count",
        "pczero_addr", "pczero_ra", "pczero_in_exc", "pczero_async_rfe", "pczero_dirty_safe", "nestgate_depth",
        "nestgate_rfepend", "nestgate_escreason", "nestgate_iec", "hist"};
    const std::string a = ask("{\"cmd\":\"freeze_check\",\"id\":1,\"window\":0}");
    ASSERT_EQ(a.rfind("{\"id\":1,\"ok\":true,", 0), 0u) << a;
    size_t at = 0;
    for (const char* k : kKeys) {
        const size_t next = a.find(std::string("\"") + k + "\":", at);
        ASSERT_NE(next, std::string::npos) << k << " missing or out of order";
        at = next;
    }
    EXPECT_EQ(a.substr(a.size() - 11), "\"hist\":[]}\n");
    EXPECT_EQ(number_of(a, "window"), 1);
    EXPECT_EQ(number_of(ask("{\"cmd\":\"freeze_check\",\"window\":999999}"), "window"), 65536);
    // The guest enabled the vertical-blank interrupt only.
    EXPECT_NE(a.find("\"i_mask\":\"0x00000001\""), std::string::npos);
    const std::string b = ask("{\"cmd\":\"freeze_check\",\"id\":2}");
    EXPECT_GT(number_of(b, "psx_cycle_count"), number_of(a, "psx_cycle_count"));
    EXPECT_GE(number_of(b, "frame_count"), number_of(a, "frame_count"));
}

TEST_F(DebugWatchRun, InterruptContextRingAfterVblankDeliveries)
{
    const std::string stats = ask("{\"cmd\":\"irq_exc_stats\",\"id\":1}");
    EXPECT_GE(number_of(stats, "deliveries"), 64);
    EXPECT_NE(stats.find("\"src\":{\"vblank\":{\"n\":"), std::string::npos);
    EXPECT_GT(number_of(stats.substr(stats.find("\"vblank\"")), "n"), 0);

    const std::string r = ask("{\"cmd\":\"irqctx_ring\",\"id\":2,\"count\":16}");
    const std::vector<long long> seqs = numbers_of(r, "seq");
    ASSERT_EQ(seqs.size(), 16u) << r;
    for (size_t i = 1; i < seqs.size(); ++i)
        EXPECT_EQ(seqs[i], seqs[i - 1] + 1);
    EXPECT_LT(seqs.back(), number_of(r, "total"));
    EXPECT_EQ(count_of(r, "\"vblank\":1,"), 16u);
    EXPECT_EQ(count_of(r, "\"imask\":\"0x00000001\""), 16u);
    EXPECT_EQ(number_of(r, "emitted"), 16);

    struct Case {
        const char* keys;
        long long max_emitted;
        long long min_emitted;
    };
    const Case cases[] = {
        {"\"count\":0", 1, 1},
        {"\"count\":99999", 4096, 64},
        {"\"frame_lo\":10,\"frame_hi\":5", 0, 0},
        {"\"count\":64,\"frame_hi\":0", 0, 0},  // every recent delivery is after frame 0
    };
    for (const Case& c : cases) {
        const std::string reply = ask(std::string("{\"cmd\":\"irqctx_ring\",\"id\":3,") + c.keys + "}");
        const long long emitted = number_of(reply, "emitted");
        EXPECT_LE(emitted, c.max_emitted) << c.keys;
        EXPECT_GE(emitted, c.min_emitted) << c.keys;
        EXPECT_EQ(count_of(reply, "\"seq\":"), size_t(emitted)) << c.keys;
        EXPECT_GE(number_of(reply, "total"), 64) << c.keys;
    }
    // Unfiltered, every kept delivery is in the reply: none is dropped for the reply's size.
    const std::string all = ask("{\"cmd\":\"irqctx_ring\",\"count\":99999}");
    const long long kept = std::min(number_of(all, "total"), 4096LL);
    EXPECT_EQ(number_of(all, "emitted"), kept);
    EXPECT_EQ(count_of(all, "\"seq\":"), size_t(kept));
    // A window around a recent frame keeps only deliveries of those frames.
    const long long f = numbers_of(r, "frame").back();
    const std::string window = ask("{\"cmd\":\"irqctx_ring\",\"count\":4096,\"frame_lo\":" + std::to_string(f - 3) +
                                   ",\"frame_hi\":" + std::to_string(f) + "}");
    for (long long frame : numbers_of(window, "frame")) {
        EXPECT_GE(frame, f - 3);
        EXPECT_LE(frame, f);
    }
    EXPECT_GE(number_of(window, "emitted"), 1);
}

TEST_F(DebugWatchRun, WatchedWordRingHoldsTheGuestsWrites)
{
    const std::string r = ask("{\"cmd\":\"d44_ring\",\"id\":1}");
    const long long total = number_of(r, "total");
    ASSERT_GE(total, 32) << r;
    const std::vector<long long> seqs = numbers_of(r, "seq");
    ASSERT_EQ(seqs.size(), 32u);
    // The newest 32, oldest first; a snapshot: the last is the total.
    EXPECT_EQ(seqs.back(), total);
    EXPECT_EQ(seqs.front(), total - 31);
    // The guest writes each new interrupt count: every record's new value is its old value + 1.
    const std::regex rec("\"old\":\"0x([0-9A-F]{8})\",\"new\":\"0x([0-9A-F]{8})\",\"store_pc\":\"0x8001[0-9A-F]{4}\"");
    int n = 0;
    for (auto it = std::sregex_iterator(r.begin(), r.end(), rec); it != std::sregex_iterator(); ++it, ++n)
        EXPECT_EQ(std::stoul((*it)[2].str(), nullptr, 16), std::stoul((*it)[1].str(), nullptr, 16) + 1);
    EXPECT_EQ(n, 32);
    EXPECT_EQ(r.substr(r.size() - 3), "]}\n");
}

TEST_F(DebugWatchRun, EventRingDumpWritesTheFileItCounts)
{
    // The request's escaped backslash names a file with one, and comes back escaped.
    const std::string r = ask("{\"cmd\":\"event_ring_dump\",\"id\":1,\"path\":\"ev\\\\x.json\"}");
    ASSERT_EQ(r.rfind("{\"id\":1,\"ok\":true,\"file\":\"ev\\\\x.json\",\"entries\":", 0), 0u) << r;
    const long long entries = number_of(r, "entries");
    EXPECT_GT(entries, 0);
    std::ifstream in(s_runner->dir + "/ev\\x.json");
    ASSERT_TRUE(in.good());
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string text = ss.str();
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.front(), '[');
    // One object per record, one record per line.
    EXPECT_EQ((long long)count_of(text, "{"), entries);

    EXPECT_EQ(ask("{\"cmd\":\"event_ring_dump\",\"id\":2,\"path\":\"no/such/folder/e.json\"}"),
              error_of(2, "event_ring file open failed"));
    // 255 characters are taken; a longer path is refused, not cut to another file's name (here the
    // first 255 characters name a writable file).
    std::string dots;
    for (int i = 0; i < 124; ++i)
        dots += "./";
    struct stat st{};
    EXPECT_GE(number_of(ask("{\"cmd\":\"event_ring_dump\",\"path\":\"" + dots + "e7.json\"}"), "entries"), 0);
    EXPECT_EQ(::stat((s_runner->dir + "/e7.json").c_str(), &st), 0);
    EXPECT_EQ(ask("{\"cmd\":\"event_ring_dump\",\"id\":2,\"path\":\"" + dots + "e9.jsonx\"}"),
              error_of(2, "event_ring file open failed"));
    EXPECT_NE(::stat((s_runner->dir + "/e9.json").c_str(), &st), 0);
    EXPECT_EQ(number_of(ask("{\"cmd\":\"overlay_fp_dump\",\"path\":\"" + dots + dots + "./././././fp.jsonxx\"}"),
                        "entries"),
              -1);
    EXPECT_NE(::stat((s_runner->dir + "/fp.json").c_str(), &st), 0);
    EXPECT_EQ(ask("{\"cmd\":\"event_ring_clear\",\"id\":3}"), "{\"id\":3,\"ok\":true,\"cleared\":true}\n\n");
    const std::string tail = ask("{\"cmd\":\"event_ring_tail\",\"id\":4,\"n\":0}");
    EXPECT_EQ(tail.rfind("{\"id\":4,\"ok\":true,\"ring\":{\"total\":", 0), 0u) << tail;
    EXPECT_EQ(tail.substr(tail.size() - 3), "}}\n");
}

TEST_F(DebugWatchRun, SwitchesAndWatchValues)
{
    struct Case {
        const char* request;
        std::string reply;  // after {"id":1,"ok":true
    };
    const Case cases[] = {
        {"{\"cmd\":\"overlay_irq_suppress_on\",\"id\":1}", ",\"irq_suppress\":1}\n\n"},
        {"{\"cmd\":\"overlay_irq_ratelimit\",\"id\":1,\"n\":0}", ",\"irq_suppress\":1,\"ratelimit\":1}\n\n"},
        {"{\"cmd\":\"overlay_irq_ratelimit\",\"id\":1,\"n\":9}", ",\"irq_suppress\":1,\"ratelimit\":9}\n\n"},
        {"{\"cmd\":\"overlay_irq_suppress_off\",\"id\":1}", ",\"irq_suppress\":0,\"was_suppressed\":0}\n\n"},
        {"{\"cmd\":\"overlay_native_event_granularity\",\"id\":1,\"mode\":\"conservative\"}",
         ",\"event_granularity\":\"conservative\"}\n\n"},
        {"{\"cmd\":\"overlay_native_event_granularity\",\"id\":1,\"mode\":\"Conservative\"}",
         ",\"event_granularity\":\"normal\"}\n\n"},
        {"{\"cmd\":\"overlay_diff_on\",\"id\":1}", ",\"diff_mode\":1}\n\n"},
        {"{\"cmd\":\"overlay_native_off\",\"id\":1}", ",\"native_exec\":0}\n\n"},
        {"{\"cmd\":\"overlay_native_on\",\"id\":1}", ",\"native_exec\":1}\n\n"},
        {"{\"cmd\":\"dirty_insn_gate\",\"id\":1,\"lo\":\"80010000\"}",
         ",\"gate_lo\":\"0x80010000\",\"gate_hi\":\"0x00000000\"}\n\n"},
        {"{\"cmd\":\"dirty_insn_gate\",\"id\":1,\"hi\":\"80020000\"}",
         ",\"gate_lo\":\"0x80010000\",\"gate_hi\":\"0x80020000\"}\n\n"},
        {"{\"cmd\":\"insn_freeze\",\"id\":1,\"addr\":\"80012340\",\"nth\":3}",
         ",\"freeze_addr\":\"0x00012340\",\"nth\":3}\n\n"},
        {"{\"cmd\":\"insn_freeze\",\"id\":1,\"nth\":5}", ",\"freeze_addr\":\"0x00012340\",\"nth\":5}\n\n"},
        {"{\"cmd\":\"insn_freeze_target\",\"id\":1,\"target\":\"80030000\"}",
         ",\"freeze_on_target\":\"0x80030000\"}\n\n"},
        {"{\"cmd\":\"s3_smear_watch\",\"id\":1,\"lo\":\"80010000\"}",
         ",\"armed\":false,\"lo\":\"0x80010000\",\"hi\":\"0x00000000\",\"excl\":\"0x00000000\",\"valid\":0,\"pc\":"
         "\"0x00000000\",\"insn\":\"0x00000000\",\"s3_old\":\"0x00000000\",\"s3_new\":\"0x00000000\",\"call_target\":"
         "\"0x00000000\",\"frame\":0}\n\n"},
        {"{\"cmd\":\"overlay_native_block\",\"id\":1,\"clear\":1,\"addr\":\"80040000\"}",
         ",\"count\":1,\"hits\":0,\"blocked\":[\"0x00040000\"]}\n\n"},
        {"{\"cmd\":\"overlay_native_block\",\"id\":1,\"clear\":1}", ",\"count\":0,\"hits\":0,\"blocked\":[]}\n\n"},
        {"{\"cmd\":\"cd_overwrite\",\"id\":1}",
         ",\"overwrites\":0,\"first\":{\"prev_int\":0,\"new_int\":0,\"frame\":0},\"last\":{\"prev_int\":0,\"new_int\":0,"
         "\"frame\":0}}\n\n"},
        // The runner has no host shell: the turbo switches read 0 and cannot be set.
        {"{\"cmd\":\"turbo_loads\",\"id\":1,\"n\":1}",
         ",\"enabled\":0,\"load_active\":0,\"game_started\":0,\"turbo_frames\":0}\n\n"},
        {"{\"cmd\":\"turbo_audio_sink\",\"id\":1,\"n\":1}", ",\"enabled\":0,\"active\":0,\"discarded_spu_frames\":0}\n\n"},
        {"{\"cmd\":\"overlay_rescan\",\"id\":1}", "}\n\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ask(c.request), "{\"id\":1,\"ok\":true" + c.reply) << c.request;

    EXPECT_EQ(ask("{\"cmd\":\"overlay_native_event_granularity\",\"id\":2}"),
              error_of(2, "missing mode (conservative|normal)"));
    const std::string status = ask("{\"cmd\":\"insn_freeze_status\",\"id\":3}");
    EXPECT_EQ(status.rfind("{\"id\":3,\"ok\":true,\"freeze_addr\":\"0x00012340\",\"nth\":5,\"count\":0,\"frozen\":0,"
                           "\"insn_log_seq\":",
                           0),
              0u)
        << status;
    const std::string snap = ask("{\"cmd\":\"insn_freeze_snapshot\",\"id\":4}");
    EXPECT_NE(snap.find("\"target\":\"0x80030000\",\"regs\":{\"zero\":\"0x00000000\",\"at\":"), std::string::npos);
    EXPECT_EQ(count_of(snap, "\":\"0x"), 4u + 32u);
    EXPECT_NE(snap.find("\"ra\":\"0x00000000\"}}"), std::string::npos);
    const std::string ra = ask("{\"cmd\":\"ra_load_watch\",\"id\":5,\"value\":\"80011000\"}");
    EXPECT_EQ(ra.rfind("{\"id\":5,\"ok\":true,\"watch\":\"0x80011000\",\"valid\":0,", 0), 0u) << ra;

    // The instant rate changes only with a positive n.
    const long long rate = number_of(ask("{\"cmd\":\"cdrom_instant_rate\"}"), "instant_max_per_frame");
    EXPECT_EQ(number_of(ask("{\"cmd\":\"cdrom_instant_rate\",\"n\":0}"), "instant_max_per_frame"), rate);
    EXPECT_EQ(number_of(ask("{\"cmd\":\"cdrom_instant_rate\",\"n\":-4}"), "instant_max_per_frame"), rate);
    EXPECT_EQ(number_of(ask("{\"cmd\":\"cdrom_instant_rate\",\"n\":7}"), "instant_max_per_frame"), 7);
    EXPECT_EQ(number_of(ask("{\"cmd\":\"cdrom_instant_rate\",\"n\":99999}"), "instant_max_per_frame"), 4096);
    (void)ask("{\"cmd\":\"cdrom_instant_rate\",\"n\":" + std::to_string(rate) + "}");

    // No movie configuration, no disc: quiet readings in their full shape.
    const std::string fmv = ask("{\"cmd\":\"fmv_state\",\"id\":6}");
    EXPECT_EQ(fmv.rfind("{\"id\":6,\"ok\":true,\"config_path\":\"(null)\",\"auto_skip_fmv\":0,", 0), 0u) << fmv;
    EXPECT_NE(fmv.find("\"pad1\":\"0x"), std::string::npos);
    EXPECT_EQ(ask("{\"cmd\":\"cdrom_bursts\",\"id\":7}").rfind("{\"id\":7,\"ok\":true,\"total\":0,", 0), 0u);
    EXPECT_EQ(ask("{\"cmd\":\"load_transitions\",\"id\":8}"), "{\"id\":8,\"ok\":true,\"total\":0,\"edges\":[\n]}\n\n");
    EXPECT_EQ(ask("{\"cmd\":\"cdrom_timing_dump\",\"id\":9,\"lba_lo\":100,\"lba_hi\":50}"),
              "{\"id\":9,\"ok\":true,\"total\":0,\"entries\":[\n]}\n\n");
    const std::string timing = ask("{\"cmd\":\"cdrom_timing\",\"id\":10,\"reset\":1}");
    EXPECT_EQ(timing.rfind("{\"id\":10,\"ok\":true,\"", 0), 0u) << timing;
    EXPECT_EQ(timing.substr(timing.size() - 3), "}\n\n");
    const std::string ac = ask("{\"cmd\":\"autocompile_status\",\"id\":11}");
    EXPECT_EQ(ac.rfind("{\"id\":11,\"ok\":true,\"autocapture_enabled\":", 0), 0u) << ac;
    EXPECT_NE(ac.find("\"autocapture\":{\"wedged\":0,\"gate\":\""), std::string::npos);
    EXPECT_NE(ac.find(",\"compile\":{"), std::string::npos);
    const std::string md = ask("{\"cmd\":\"mdec_trace\",\"id\":12}");
    EXPECT_EQ(md, "{\"id\":12,\"ok\":true,\"total\":0,\"oldest\":0,\"seq_lo\":0,\"seq_hi\":0,\"entries\":[],\"emitted\":0}\n");
    EXPECT_NE(ask("{\"cmd\":\"mdec_state\",\"id\":13}").find("\"trace_total\":0}"), std::string::npos);
    EXPECT_EQ(ask("{\"cmd\":\"mdec_trace_clear\",\"id\":14}"), ok_of(14));
    const std::string fp = ask("{\"cmd\":\"overlay_fp_dump\",\"id\":15,\"path\":\"none/fp.json\"}");
    EXPECT_EQ(fp, "{\"id\":15,\"ok\":true,\"file\":\"none/fp.json\",\"entries\":-1}\n\n");
}

TEST_F(DebugWatchRun, CaptureFreezeFrame)
{
    EXPECT_EQ(number_of(ask("{\"cmd\":\"capture_freeze\",\"id\":1}"), "frozen"), 0);
    std::string r = ask("{\"cmd\":\"capture_freeze\",\"id\":1,\"frame\":5}");
    EXPECT_EQ(number_of(r, "freeze_frame"), 5);
    EXPECT_EQ(number_of(r, "frozen"), 1) << r;
    r = ask("{\"cmd\":\"capture_freeze\",\"id\":1,\"frame\":-3}");
    EXPECT_EQ(number_of(r, "freeze_frame"), 5);
    r = ask("{\"cmd\":\"capture_freeze\",\"id\":1,\"frame\":2000000000}");
    EXPECT_EQ(number_of(r, "frozen"), 0);
    r = ask("{\"cmd\":\"capture_freeze\",\"id\":1,\"frame\":0}");
    EXPECT_EQ(number_of(r, "frozen"), 0);
}

}  // namespace
