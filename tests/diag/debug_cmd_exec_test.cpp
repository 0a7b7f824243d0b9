// The execution-path and ledger commands over the real loopback server, with a test thread as the
// emulator: function traces of dispatched hand-written functions, the unknown-dispatch ledger and
// its summary, the BIOS-call ring, segment misses, dirty-RAM dumps, the function-ring stand-ins,
// the disc and menu commands without a disc set, and the overlay loader's neutral answers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "../temp_dir.h"
#include "debug_client.h"
#include "debug_server_internal.h"
#include "psx/cdrom.h"
#include "psx/crash_report.h"
#include "psx/debug_server.h"
#include "psx/dirty_dispatch.h"
#include "psx/dirty_ram.h"
#include "psx/fntrace.h"
#include "support/core_harness.h"

namespace {

using velmora::test::debug_request;

// Reads the first match in the reply. The opening quote is part of the pattern, so "total" does
// not match inside "miss_total". A missing key gives -1, as does a value that is quoted text.
long long number_of(const std::string& reply, const std::string& key)
{
    std::smatch m;
    if (!std::regex_search(reply, m, std::regex("\"" + key + "\":(-?[0-9]+)")))
        return -1;
    return std::stoll(m[1].str());
}

// Returns the whole matches in the order they stand in the text, which lets a test compare the
// order of entries as well as their number.
std::vector<std::string> all_of(const std::string& text, const char* pattern)
{
    // The iterators refer to this object, so it has to be a named variable that lives as long as
    // they do.
    const std::regex re(pattern);
    std::vector<std::string> out;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
        out.push_back(it->str());
    return out;
}

// Pads to eight upper-case digits as the replies do: 0x1234 becomes "0x00001234".
std::string hex8(uint32_t v)
{
    char b[16];
    std::snprintf(b, sizeof b, "0x%08X", v);
    return b;
}

// The emulator thread both polls the server and owns the machine state while it runs. A test
// therefore sends requests between resume() and pause(), when someone is polling, and touches RAM,
// rings or globals directly only between pause() and resume().
class DebugExecCommands : public velmora::test::CoreTest {
protected:
    void SetUp() override
    {
        CoreTest::SetUp();
        // Another process can take a free port between finding it and listening on it, so the
        // start is tried on up to 16 ports. port_ stays 0 until the server reports that it is
        // listening, and a nonzero value ends the loop.
        for (int attempt = 0; attempt < 16 && !port_; ++attempt) {
            const int port = velmora::test::free_loopback_port();
            debug_server_init(port);
            int listening = 0;
            debug_server_get_status(&listening, nullptr, nullptr);
            if (listening)
                port_ = port;
        }
        // A failure here returns before the thread is started. TearDown still runs, and the
        // joinable() check in pause() lets it cope with that.
        ASSERT_NE(port_, 0);
        // The armed targets and the trace ring are globals shared by all tests in the process, so
        // they are emptied here and again in TearDown.
        fntrace_arm_clear();
        fntrace_clear();
        resume();
    }
    void TearDown() override
    {
        // The thread is joined before the server and the core are taken down, since it would
        // otherwise poll them meanwhile. Destroying a std::thread that is still joinable would
        // also end the program.
        pause();
        debug_server_shutdown();
        fntrace_arm_clear();
        fntrace_clear();
        CoreTest::TearDown();
    }
    // Blocks the test thread while the emulator thread answers, so it has to be called while that
    // thread is running.
    std::string ask(const std::string& line) { return debug_request(port_, line); }
    // The emulator thread stops while the test stands in for the machine.
    void pause()
    {
        // Once join() returns, the emulator thread's writes are visible here and plain access to
        // the shared state is free of races.
        stop_.store(1);
        if (emulator_.joinable())
            emulator_.join();
        // Without this reset the thread started by the next resume() would see the flag and finish
        // at once.
        stop_.store(0);
    }
    // Call it only when no thread is running: assigning to a std::thread that is still joinable
    // terminates the program.
    void resume()
    {
        emulator_ = std::thread([this] {
            while (!stop_.load()) {
                debug_server_poll();
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    }

    int port_ = 0;
    // Written by the test thread and read by the emulator thread, so it has to be atomic.
    std::atomic<int> stop_{0};
    std::thread emulator_;
};

// Three hand-written functions: A calls B with arguments, B returns, A ends the run.
void fn_a(CPUState* ctx)
{
    // Registers 4, 5 and 19 are a0, a1 and s3, which the trace entry of the next function must
    // show. The return address 0x80010010 is where fn_c is registered, so B's return leads there.
    GEN_ENTER(0x80010000);
    ctx->gpr[4] = 0x11;
    ctx->gpr[5] = 0x22;
    ctx->gpr[19] = 0x33;
    ctx->gpr[PSX_REG_RA] = 0x80010010;
    GEN_JUMP(0x80020000);
}
void fn_b(CPUState* ctx)
{
    GEN_ENTER(0x80020000);
    // Jumps through the register, so the destination is whatever fn_a stored.
    GEN_JUMP(ctx->gpr[PSX_REG_RA]);
}
void fn_c(CPUState* ctx)
{
    GEN_ENTER(0x80010010);
    // Address 0 ends the dispatch run.
    GEN_JUMP(0);
}

TEST_F(DebugExecCommands, FunctionTraceOfDispatchedNativeFunctions)
{
    using velmora::test::ram_crc;
    tables.set_game({{0x80010000, {{nullptr, 0, ram_crc(0x10000, 0), fn_a}}},
                     {0x80020000, {{nullptr, 0, ram_crc(0x20000, 0), fn_b}}},
                     {0x80010010, {{nullptr, 0, ram_crc(0x10010, 0), fn_c}}}});
    EXPECT_EQ(ask("{\"cmd\":\"fntrace_arm\",\"id\":1}"), "{\"id\":1,\"ok\":false,\"error\":\"missing target\"}\n");
    // The text is read as hexadecimal with or without the 0x prefix, and the reply gives it back
    // in full form together with the number of armed targets.
    EXPECT_EQ(ask("{\"cmd\":\"fntrace_arm\",\"id\":2,\"target\":\"80020000\"}"),
              "{\"id\":2,\"ok\":true,\"target\":\"0x80020000\",\"armed\":1}\n");
    EXPECT_EQ(ask("{\"cmd\":\"fntrace_arm\",\"id\":3,\"target\":\"0x80010010\"}"),
              "{\"id\":3,\"ok\":true,\"target\":\"0x80010010\",\"armed\":2}\n");
    EXPECT_EQ(ask("{\"cmd\":\"fntrace_armed\",\"id\":4}"),
              "{\"id\":4,\"ok\":true,\"count\":2,\"targets\":[\"0x80020000\",\"0x80010010\"]}\n");

    // Dispatch on the emulator thread's behalf while it is stopped.
    pause();
    // Each run enters A, B and C, but only B and C are armed, so three runs give six records. Even
    // sequence numbers belong to 0x80020000 and odd ones to 0x80010010, which the filter cases
    // below build on.
    for (int i = 0; i < 3; ++i)
        psx_dispatch_impl(ctx, 0x80010000, 0);
    resume();
    ASSERT_EQ(g_fntrace_seq, 6u);

    // Newest mode: newest first, seq bounds shown as 0.
    const std::string all = ask("{\"cmd\":\"fntrace_dump\",\"id\":5}");
    EXPECT_EQ(all.rfind("{\"id\":5,\"ok\":true,\"total\":6,\"available\":6,\"seq_lo\":0,\"seq_hi\":0,"
                        "\"target_lo\":\"0x00000000\",\"target_hi\":\"0xFFFFFFFF\",\"armed\":2,\"entries\":[",
                        0),
              0u)
        << all;
    EXPECT_EQ(all_of(all, "\"seq\":[0-9]+"),
              (std::vector<std::string>{"\"seq\":5", "\"seq\":4", "\"seq\":3", "\"seq\":2", "\"seq\":1", "\"seq\":0"}));
    EXPECT_NE(all.find("{\"seq\":0,\"target\":\"0x80020000\",\"ra\":\"0x80010010\",\"a0\":\"0x00000011\","
                       "\"a1\":\"0x00000022\",\"a2\":\"0x00000000\",\"a3\":\"0x00000000\",\"s3\":\"0x00000033\""),
              std::string::npos)
        << all;
    // The 14 characters are the final field, the closing brace and two newlines, so nothing may
    // follow the count.
    EXPECT_EQ(all.substr(all.size() - 14), "\"emitted\":6}\n\n");

    struct Case {
        const char* request;
        std::vector<std::string> seqs;
        const char* header;  // a piece of the header, or ""
    };
    // Giving either sequence bound selects range mode. A lower bound of 9 is cut to the total of
    // 6, leaving an empty range. A target_hi of 80020000 shuts out that address itself, so only
    // the odd records remain. A negative count still lists one entry. Numbers are taken both bare
    // and quoted.
    const Case cases[] = {
        // Range mode visits in increasing order; seq_hi above the total becomes the total.
        {"\"seq_lo\":\"2\",\"seq_hi\":100", {"\"seq\":2", "\"seq\":3", "\"seq\":4", "\"seq\":5"}, "\"seq_lo\":2,\"seq_hi\":6"},
        {"\"seq_hi\":3", {"\"seq\":0", "\"seq\":1", "\"seq\":2"}, "\"seq_lo\":0,\"seq_hi\":3"},
        {"\"seq_lo\":9", {}, "\"seq_lo\":6,\"seq_hi\":6"},
        // The target window is half-open; count limits the listing.
        {"\"target_lo\":\"80020000\",\"target_hi\":\"80020004\"", {"\"seq\":4", "\"seq\":2", "\"seq\":0"}, ""},
        {"\"target_hi\":\"80020000\"", {"\"seq\":5", "\"seq\":3", "\"seq\":1"}, ""},
        {"\"count\":2", {"\"seq\":5", "\"seq\":4"}, ""},
        {"\"count\":-5", {"\"seq\":5"}, ""},
    };
    for (const Case& c : cases) {
        const std::string r = ask(std::string("{\"cmd\":\"fntrace_dump\",") + c.request + "}");
        EXPECT_EQ(all_of(r, "\"seq\":[0-9]+"), c.seqs) << c.request << "\n" << r;
        // An empty header piece is found at position 0, so those cases check only the sequence
        // list.
        EXPECT_NE(r.find(c.header), std::string::npos) << c.request << "\n" << r;
    }

    // Target 0 disarms everything instead of arming an address, and its reply carries no target or
    // count.
    EXPECT_EQ(ask("{\"cmd\":\"fntrace_arm\",\"id\":6,\"target\":0}"), "{\"id\":6,\"ok\":true}\n");
    EXPECT_EQ(fntrace_arm_count(), 0u);
    EXPECT_EQ(ask("{\"cmd\":\"fntrace_clear\",\"id\":7}"), "{\"id\":7,\"ok\":true}\n");
    EXPECT_EQ(number_of(ask("{\"cmd\":\"fntrace_dump\"}"), "total"), 0);
}

TEST_F(DebugExecCommands, ArmingTableHoldsThirtyTwoTargetsAndAll)
{
    // The targets run from 0x80040004 to 0x80040084. The 33rd finds the table full, and the reply
    // keeps saying 32.
    for (uint32_t i = 1; i <= 33; ++i) {
        const std::string r = ask("{\"cmd\":\"fntrace_arm\",\"target\":\"" + hex8(0x80040000u + i * 4) + "\"}");
        EXPECT_EQ(number_of(r, "armed"), i <= 32 ? (long long)i : 32) << i;
    }
    // A target armed already is not added twice; all-ones records every function besides.
    EXPECT_EQ(number_of(ask("{\"cmd\":\"fntrace_arm\",\"target\":\"80040004\"}"), "armed"), 32);
    // The all-ones value takes no slot, so it is accepted although the table is full and the count
    // stays at 32.
    EXPECT_EQ(ask("{\"cmd\":\"fntrace_arm\",\"id\":1,\"target\":\"0xFFFFFFFF\"}"),
              "{\"id\":1,\"ok\":true,\"target\":\"0xFFFFFFFF\",\"armed\":32}\n");
    pause();
    // The address recorded next is none of the 32 armed ones, so its entry can only come from the
    // record-all setting. Recording from a copy leaves the machine's own registers alone.
    CPUState probe = *ctx;
    fntrace_record(&probe, 0x80123450);
    resume();
    const std::string dump = ask("{\"cmd\":\"fntrace_dump\",\"target_lo\":\"80123450\",\"target_hi\":\"80123454\"}");
    EXPECT_EQ(number_of(dump, "emitted"), 1) << dump;
    EXPECT_EQ(ask("{\"cmd\":\"fntrace_arm_clear\",\"id\":2}"), "{\"id\":2,\"ok\":true}\n");
    EXPECT_EQ(ask("{\"cmd\":\"fntrace_armed\",\"id\":3}"), "{\"id\":3,\"ok\":true,\"count\":0,\"targets\":[]}\n");
}

TEST_F(DebugExecCommands, UnknownDispatchTailAndSummaryRebuild)
{
    // The sequence counter belongs to the whole process, so expected totals are built on its
    // starting value and not on 0.
    const uint64_t before = crash_trace_unknown_seq_get();
    crash_trace_unknown_rebuild();  // a known table: only what the ring holds
    const uint32_t base_unique = crash_trace_unknown_unique_count();
    ASSERT_EQ(base_unique, 0u) << "earlier tests of this binary book no unknown dispatches";
    pause();
    // Three dispatches to 0x1000, two to 0x2000, one to 0x3000.
    const uint32_t targets[] = {0x1000, 0x2000, 0x1000, 0x3000, 0x2000, 0x1000};
    // Every argument follows from i, so an entry can be traced back: i = 4 gives ra 0x80010004, a0
    // 4 and a1 8, and i = 5 gives a1 10, shown as 0x0000000A.
    for (uint32_t i = 0; i < 6; ++i)
        psx_unknown_dispatch_record(0x80000000u | targets[i], targets[i], 0x80010000u + i, i, i * 2);
    resume();
    const uint64_t total = before + 6;

    // A positive tail lists the last records, oldest first, here i = 4 and i = 5. It lists repeats
    // one by one, while "unique" counts the distinct physical addresses.
    const std::string tail = ask("{\"cmd\":\"unknown_dispatch_log\",\"id\":3,\"tail\":2}");
    EXPECT_EQ(tail, "{\"id\":3,\"ok\":true,\"total\":" + std::to_string(total) +
                        ",\"unique\":3,\"tail\":2,\"entries\":[{\"seq\":" + std::to_string(total - 2) +
                        ",\"addr\":\"0x80002000\",\"phys\":\"0x00002000\",\"ra\":\"0x80010004\",\"a0\":\"0x00000004\","
                        "\"a1\":\"0x00000008\",\"frame\":0},{\"seq\":" +
                        std::to_string(total - 1) +
                        ",\"addr\":\"0x80001000\",\"phys\":\"0x00001000\",\"ra\":\"0x80010005\",\"a0\":\"0x00000005\","
                        "\"a1\":\"0x0000000A\",\"frame\":0}]}\n\n");
    // A tail longer than the history is cut to the number of records.
    EXPECT_EQ(number_of(ask("{\"cmd\":\"unknown_dispatch_log\",\"tail\":100000}"), "tail"), (long long)total);

    // The summary is ordered by count, highest first: three hits, then two, then one.
    const std::string summary = "\"summary\":[{\"phys\":\"0x00001000\",\"count\":3},{\"phys\":\"0x00002000\","
                                "\"count\":2},{\"phys\":\"0x00003000\",\"count\":1}]}\n\n";
    const std::string first = ask("{\"cmd\":\"unknown_dispatch_log\",\"id\":4}");
    EXPECT_EQ(first, "{\"id\":4,\"ok\":true,\"total\":" + std::to_string(total) + ",\"unique\":3," + summary);
    // The table was rebuilt from the ring: the same counts again, and a negative tail is a summary.
    EXPECT_EQ(ask("{\"cmd\":\"unknown_dispatch_log\",\"id\":5,\"tail\":-1}"),
              "{\"id\":5,\"ok\":true,\"total\":" + std::to_string(total) + ",\"unique\":3," + summary);
    // The rebuild starts from zero instead of adding to the old counts; two summaries that added
    // up would leave more than 3 here.
    EXPECT_EQ(crash_trace_unknown_hits(0x1000), 3u);

    // The statistics command has to agree with the ledger on both the total and the distinct
    // count.
    const std::string stats = ask("{\"cmd\":\"dispatch_stats\",\"id\":6}");
    EXPECT_NE(stats.find("\"miss_total\":" + std::to_string(total) + ",\"miss_unique\":3,"), std::string::npos) << stats;
}

TEST_F(DebugExecCommands, BiosCallRingAndCounts)
{
    // With an empty ring the requested tail of 1 is cut to 0.
    EXPECT_EQ(ask("{\"cmd\":\"bioscall_dump\",\"id\":1,\"tail\":1}"),
              "{\"id\":1,\"ok\":true,\"total\":0,\"tail\":0,\"entries\":[]}\n\n");
    pause();
    // Each record takes the current function's address at the moment of the call. The first two
    // are made under this value and the third after it is cleared, which shows in their
    // current_func fields.
    g_debug_current_func_addr = 0x80012340;
    psx_bioscall_record(0xA0, 0x3C, 0xBFC00000, 1, 2, 3, 4, 0x80010100);
    psx_bioscall_record(0xB0, 0x3D, 0xBFC00010, 5, 6, 7, 8, 0x80010200);
    g_debug_current_func_addr = 0;
    psx_bioscall_record(0xA0, 0x3C, 0xBFC00000, 9, 10, 11, 12, 0x80010300);
    resume();
    struct Case {
        const char* request;
        std::string reply;
    };
    // With a tail, the index filter works inside the window: 10 is cut to the 3 records held, only
    // the one with index 61 (0x3D) is listed, and "tail" still says 3. With a table instead, the
    // reply holds counts for each pair of table and index, and "unique" goes on counting the pairs
    // of all tables.
    const Case cases[] = {
        {"\"tail\":1",
         "{\"id\":2,\"ok\":true,\"total\":3,\"tail\":1,\"entries\":[{\"seq\":2,\"table\":\"0x000000A0\",\"index\":60,"
         "\"func\":\"0xBFC00000\",\"a0\":\"0x00000009\",\"a1\":\"0x0000000A\",\"a2\":\"0x0000000B\","
         "\"a3\":\"0x0000000C\",\"ra\":\"0x80010300\",\"current_func\":\"0x00000000\",\"in_exc\":0,\"frame\":0}]}\n\n"},
        {"\"tail\":10,\"index\":61",
         "{\"id\":2,\"ok\":true,\"total\":3,\"tail\":3,\"entries\":[{\"seq\":1,\"table\":\"0x000000B0\",\"index\":61,"
         "\"func\":\"0xBFC00010\",\"a0\":\"0x00000005\",\"a1\":\"0x00000006\",\"a2\":\"0x00000007\","
         "\"a3\":\"0x00000008\",\"ra\":\"0x80010200\",\"current_func\":\"0x80012340\",\"in_exc\":0,\"frame\":0}]}\n\n"},
        {"\"table\":\"0xB0\"",
         "{\"id\":2,\"ok\":true,\"total\":3,\"unique\":2,\"counts\":[{\"table\":\"0x000000B0\",\"index\":61,"
         "\"count\":1}]}\n\n"},
        // A bare 160 is the table 0xA0 (base-prefix text); the pair was counted twice.
        {"\"table\":160",
         "{\"id\":2,\"ok\":true,\"total\":3,\"unique\":2,\"counts\":[{\"table\":\"0x000000A0\",\"index\":60,"
         "\"count\":2}]}\n\n"},
        {"\"table\":\"0xC0\"", "{\"id\":2,\"ok\":true,\"total\":3,\"unique\":2,\"counts\":[]}\n\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ask(std::string("{\"cmd\":\"bioscall_dump\",\"id\":2,") + c.request + "}"), c.reply) << c.request;
}

TEST_F(DebugExecCommands, SegmentMissSummaryAndTail)
{
    pause();
    // The counters are process-wide, so they are cleared before the test as well as after it.
    psx_segment_miss_reset();
    // Three addresses missed 2501, 1666 and 833 times; the first is a BIOS one.
    for (uint32_t i = 0; i < 5000; ++i) {
        // Each round of six gives three misses to address 0, two to address 1 and one to address
        // 2. 5000 is 833 * 6 + 2, and the two left over go to address 0: 833 * 3 + 2 = 2501.
        const uint32_t k = i % 6 < 3 ? 0 : i % 6 < 5 ? 1 : 2;
        psx_segment_miss_record_kind(0x80030000u + k * 4, 0xA0030000u + k * 4, i, 0x801FFF00, 7, k == 0);
    }
    resume();
    const std::string summary = ask("{\"cmd\":\"segment_misses\",\"id\":1,\"tail\":0}");
    EXPECT_EQ(summary.rfind("{\"id\":1,\"ok\":true,\"total\":5000,\"unique\":3,\"summary\":[{\"pc\":\"0x80030000\","
                            "\"home\":\"0xA0030000\",\"count\":2501,\"kind\":\"bios\"},",
                            0),
              0u)
        << summary;
    EXPECT_EQ(summary.substr(summary.size() - 4), "]}\n\n");
    // The ring keeps 4096 records, so the oldest one left is 5000 - 4096 = 904. 904 % 6 is 4,
    // which selects address 1, hence pc 0x80030004 and kind "game". The ra field holds i itself,
    // 904 or 0x388.
    const std::string tail = ask("{\"cmd\":\"segment_misses\",\"id\":2,\"tail\":10000}");
    EXPECT_NE(tail.find("\"tail\":4096,\"entries\":[{\"seq\":904,\"pc\":\"0x80030004\",\"home\":\"0xA0030004\","
                        "\"ra\":\"0x00000388\",\"sp\":\"0x801FFF00\",\"frame\":7,\"kind\":\"game\"}"),
              std::string::npos)
        << tail.substr(0, 300);
    EXPECT_EQ(all_of(tail, "\"seq\":").size(), 4096u);
    const std::string stats = ask("{\"cmd\":\"dispatch_stats\",\"id\":3}");
    EXPECT_NE(stats.find("\"segment_miss_total\":5000,\"segment_miss_unique\":3}"), std::string::npos) << stats;
    psx_segment_miss_reset();
}

TEST_F(DebugExecCommands, OverlayDumpWritesEachDirtyRun)
{
    TempDir dir;
    // Pages 0x10 and 0x11 form one run, page 0x20 another; the guest wrote a pattern into them.
    uint8_t* ram = memory_get_ram_ptr();
    // Both areas are filled for 0x3000 bytes, more than is marked below, so the sizes in the reply
    // have to come from the marks and not from where the data ends.
    for (uint32_t i = 0; i < 0x3000; ++i) {
        ram[0x10000 + i] = uint8_t(i * 13 + 1);
        ram[0x20000 + i] = uint8_t(i * 5 + 2);
    }
    // Marking two pages in one call makes them neighbours, and they must come out as a single
    // region of 8192 bytes.
    dirty_ram_mark_executable_range(0x10000, 0x2000);
    dirty_ram_mark_executable_range(0x20000, 0x1000);
    const uint32_t crc_a = crc32_compute(ram + 0x10000, 0x2000), crc_b = crc32_compute(ram + 0x20000, 0x1000);
    // Neither of these two folder levels exists yet, so the command has to create both.
    const std::string out = dir.path.string() + "/made/here";
    const std::string reply = ask("{\"cmd\":\"overlay_dump\",\"id\":1,\"lo\":\"0x8000\",\"dir\":\"" + out + "\"}");
    char file_a[16], file_b[16];
    // A file is named after the checksum of its contents without the 0x prefix that the crc32
    // field carries.
    std::snprintf(file_a, sizeof file_a, "%08X.bin", crc_a);
    std::snprintf(file_b, sizeof file_b, "%08X.bin", crc_b);
    EXPECT_EQ(reply, "{\"id\":1,\"ok\":true,\"regions\":[{\"addr\":\"0x00010000\",\"size\":8192,\"crc32\":\"" +
                         hex8(crc_a) + "\",\"file\":\"" + file_a + "\"},{\"addr\":\"0x00020000\",\"size\":4096,"
                         "\"crc32\":\"" + hex8(crc_b) + "\",\"file\":\"" + file_b + "\"}]}\n\n");
    // Reads each file back and checks both its length and its checksum, so that a correct reply
    // with a short or wrong file does not pass.
    for (const auto& [name, crc, size] : {std::tuple{file_a, crc_a, 0x2000u}, std::tuple{file_b, crc_b, 0x1000u}}) {
        std::ifstream f(out + "/" + name, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        ASSERT_EQ(bytes.size(), size) << name;
        EXPECT_EQ(crc32_compute(bytes.data(), bytes.size()), crc);
    }
    // A start inside the first run lists its rest; one beyond RAM lists nothing; an unwritable
    // folder still lists the regions.
    EXPECT_NE(ask("{\"cmd\":\"overlay_dump\",\"lo\":\"0x11000\",\"dir\":\"" + out + "\"}")
                  .find("{\"addr\":\"0x00011000\",\"size\":4096,"),
              std::string::npos);
    EXPECT_EQ(ask("{\"cmd\":\"overlay_dump\",\"id\":2,\"lo\":\"0x800000\",\"dir\":\"" + out + "\"}"),
              "{\"id\":2,\"ok\":true,\"regions\":[]}\n\n");
    // The largest possible start must not wrap round to 0 when it is turned into a page, because
    // both runs would then be listed.
    EXPECT_EQ(ask("{\"cmd\":\"overlay_dump\",\"id\":3,\"lo\":\"0xFFFFFFFF\",\"dir\":\"" + out + "\"}"),
              "{\"id\":3,\"ok\":true,\"regions\":[]}\n\n");
    EXPECT_NE(ask("{\"cmd\":\"overlay_dump\",\"lo\":\"0x8000\",\"dir\":\"/proc/none\"}").find(file_b), std::string::npos);
    // Clears the dirty marks so that later tests do not find these pages.
    dirty_ram_reset_for_boot();
}

TEST_F(DebugExecCommands, FixedAnswersOfTheRingsAndLedgersNothingFills)
{
    struct Case {
        const char* request;
        const char* reply;
    };
    // Replies are compared whole, including whether they end in one newline or two. A bare "10" in
    // quotes is read as hexadecimal 0x10, while an unquoted 12 stays decimal. 4294967295 has to
    // come through as 0xFFFFFFFF without being cut to a signed range. Address 0 counts as found
    // even with nothing recorded, and a "since" beyond the end is given back as the start.
    const Case cases[] = {
        {"{\"cmd\":\"dirty_block_log\",\"id\":1}",
         "{\"id\":1,\"ok\":true,\"total\":0,\"available\":0,\"target_lo\":\"0x00000000\",\"target_hi\":\"0xFFFFFFFF\","
         "\"entries\":[],\"emitted\":0}\n\n"},
        {"{\"cmd\":\"dirty_flow_log\",\"id\":2,\"target_lo\":\"10\",\"target_hi\":\"0x20\"}",
         "{\"id\":2,\"ok\":true,\"total\":0,\"available\":0,\"target_lo\":\"0x00000010\",\"target_hi\":\"0x00000020\","
         "\"entries\":[],\"emitted\":0}\n\n"},
        {"{\"cmd\":\"dispatch_check\",\"id\":3,\"addr\":0}",
         "{\"id\":3,\"ok\":true,\"addr\":\"0x00000000\",\"found\":true,\"total\":0}\n\n"},
        {"{\"cmd\":\"dispatch_check\",\"id\":4,\"addr\":\"0x80010000\"}",
         "{\"id\":4,\"ok\":true,\"addr\":\"0x80010000\",\"found\":false,\"total\":0}\n\n"},
        {"{\"cmd\":\"dispatch_check\",\"id\":5,\"addr\":4294967295}",
         "{\"id\":5,\"ok\":true,\"addr\":\"0xFFFFFFFF\",\"found\":false,\"total\":0}\n\n"},
        {"{\"cmd\":\"dispatch_tail\",\"id\":6}", "{\"id\":6,\"ok\":true,\"total\":0,\"count\":0,\"addrs\":[\n]}\n\n"},
        {"{\"cmd\":\"card_mgr_trace\",\"id\":7}", "{\"id\":7,\"ok\":true,\"total\":0,\"oldest\":0,\"entries\":[]}\n"},
        {"{\"cmd\":\"card_mgr_clear\",\"id\":8}", "{\"id\":8,\"ok\":true}\n"},
        {"{\"cmd\":\"fn_entry_dump\",\"id\":9,\"seq_lo\":\"0x10\",\"count\":5000}",
         "{\"id\":9,\"ok\":true,\"total\":0,\"oldest\":0,\"seq_lo\":16,\"seq_hi\":0,\"entries\":[],\"emitted\":0}\n\n"},
        {"{\"cmd\":\"fn_exit_dump\",\"id\":10,\"seq_lo\":12}",
         "{\"id\":10,\"ok\":true,\"total\":0,\"oldest\":0,\"seq_lo\":12,\"seq_hi\":0,\"entries\":[],\"emitted\":0}\n\n"},
        {"{\"cmd\":\"fn_entry_tail\",\"id\":11,\"count\":999}", "{\"id\":11,\"ok\":true,\"total\":0,\"entries\":[],\"emitted\":0}\n"},
        {"{\"cmd\":\"fn_clear\",\"id\":12}", "{\"id\":12,\"ok\":true}\n"},
        {"{\"cmd\":\"disc_select\",\"id\":13,\"n\":2}",
         "{\"id\":13,\"ok\":false,\"error\":\"no multi-disc roster registered\"}\n"},
        {"{\"cmd\":\"disc_tray_log\",\"id\":14}", "{\"id\":14,\"ok\":true,\"total\":0,\"events\":[]}\n"},
        {"{\"cmd\":\"runtime_menu\",\"id\":15,\"op\":\"Open\"}",
         "{\"id\":15,\"ok\":false,\"open\":false,\"selected\":0,\"mounted\":0,\"tray_events\":0,\"last_result\":0}\n"},
        {"{\"cmd\":\"runtime_menu\",\"id\":16}",
         "{\"id\":16,\"ok\":true,\"open\":false,\"selected\":0,\"mounted\":0,\"tray_events\":0,\"last_result\":0}\n"},
        {"{\"cmd\":\"overlay_native_ring\",\"id\":17}",
         "{\"id\":17,\"ok\":true,\"ring\":{\"native_exec\":1,\"calls_total\":0,\"would_run\":0,"
         "\"in_progress\":\"0x00000000\",\"recent\":[]}}\n"},
        {"{\"cmd\":\"overlay_candidates\",\"id\":18,\"pc\":\"80010000\"}", "{\"id\":18,\"ok\":true,\"candidates\":[]}\n\n"},
        {"{\"cmd\":\"overlay_static_entries\",\"id\":19,\"limit\":0}",
         "{\"id\":19,\"ok\":true,\"entries\":0,\"total_hits\":0,\"range_lo\":\"0x00000000\",\"range_hi\":\"0x20000000\","
         "\"range_entries\":0,\"range_variants\":0,\"range_hits\":0,\"range_hit_entries\":0,\"top\":[]}\n"},
        {"{\"cmd\":\"hle_dump\",\"id\":20,\"tail\":5,\"since\":1000000}",
         "{\"id\":20,\"ok\":true,\"total\":0,\"start\":1000000,\"entries\":[],\"truncated\":0}\n\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ask(c.request), c.reply) << c.request;
}

TEST_F(DebugExecCommands, DiscSelectListsTheRosterWithoutChangingDiscs)
{
    pause();
    // The quotes in the first path check that names are escaped in the JSON reply. The arrays are
    // writable because the roster takes plain char pointers.
    char first[] = "/games/disc \"one\".cue", second[] = "/games/disc2.cue";
    char* paths[] = {first, second};
    cdrom_disc_roster_set(paths, 2, 1);
    resume();
    // Disc number 0 asks only for the list. The selection stays at 1 and no disc is mounted.
    EXPECT_EQ(ask("{\"cmd\":\"disc_select\",\"id\":1,\"n\":0}"),
              "{\"id\":1,\"ok\":true,\"count\":2,\"selected\":1,\"discs\":[\"/games/disc \\\"one\\\".cue\","
              "\"/games/disc2.cue\"],\"has_disc\":false,\"sectors\":0,\"tracks\":0}\n");
    // A disc change would have left tray events, so an empty log confirms that listing had no such
    // effect.
    EXPECT_EQ(ask("{\"cmd\":\"disc_tray_log\",\"id\":2}"), "{\"id\":2,\"ok\":true,\"total\":0,\"events\":[]}\n");
    pause();
    // Empties the roster before the local path arrays go out of scope, and so that later tests
    // again see no disc set.
    cdrom_disc_roster_set(nullptr, 0, 0);
    resume();
}

TEST_F(DebugExecCommands, FunctionFilterKeepsBoundsNotGiven)
{
    EXPECT_EQ(ask("{\"cmd\":\"fn_filter\",\"id\":1,\"lo\":\"0x80010000\",\"hi\":\"80020000\"}"),
              "{\"id\":1,\"ok\":true,\"lo\":\"0x80010000\",\"hi\":\"0x80020000\",\"active\":1}\n\n");
    // Disabling turns the filter off but leaves its bounds stored, and the next request relies on
    // that.
    EXPECT_EQ(ask("{\"cmd\":\"fn_disable\",\"id\":2}"), "{\"id\":2,\"ok\":true,\"active\":0}\n\n");
    // With only the upper bound given, the lower one stays at 0x80010000, and the filter becomes
    // active again.
    EXPECT_EQ(ask("{\"cmd\":\"fn_filter\",\"id\":3,\"hi\":\"0x80030000\"}"),
              "{\"id\":3,\"ok\":true,\"lo\":\"0x80010000\",\"hi\":\"0x80030000\",\"active\":1}\n\n");
    EXPECT_EQ(ask("{\"cmd\":\"fn_stats\",\"id\":4}"),
              "{\"id\":4,\"ok\":true,\"entry_total\":0,\"exit_total\":0,\"stack_top\":0,\"unmatched_returns\":0,"
              "\"stack_overflows\":0,\"tail_calls\":0,\"entry_capacity\":262144,\"exit_capacity\":262144,"
              "\"filter_lo\":\"0x80010000\",\"filter_hi\":\"0x80030000\",\"active\":1,\"direct_seen\":0,"
              "\"direct_no_cpu\":0,\"direct_filtered\":0}\n\n");
    // Leaves the filter inactive for later tests, though its bounds remain.
    ask("{\"cmd\":\"fn_disable\"}");
}

TEST_F(DebugExecCommands, DirtyRamStatsFiltersAndSkips)
{
    pause();
    // The table is a global of the running program, so the three slots used here are kept and put
    // back at the end.
    DirtyPcEntry saved[3] = {g_dirty_ram_pc_table[1], g_dirty_ram_pc_table[2], g_dirty_ram_pc_table[3]};
    // The values follow the order of the reply's fields: pc, hits, insns, entries, occ_crc, occ_ok
    // and ext_ra.
    g_dirty_ram_pc_table[1] = {0x80100000, 5, 50, 1, 0x1234, 1, 0x80010008};
    g_dirty_ram_pc_table[2] = {0x80200000, 2, 20, 2, 0, 0, 0};
    g_dirty_ram_pc_table[3] = {0x80300000, 0, 0, 0, 0, 0, 0};  // no hits: not listed
    resume();
    const std::string all = ask("{\"cmd\":\"dirty_ram_stats\"}");
    EXPECT_NE(all.find("\"per_pc\":[{\"pc\":\"0x80100000\",\"hits\":5,\"insns\":50,\"entries\":1,\"occ_crc\":\"0x00001234\","
                       "\"occ_ok\":1,\"ext_ra\":\"0x80010008\"},{\"pc\":\"0x80200000\""),
              std::string::npos)
        << all.substr(0, 600);
    EXPECT_NE(all.find("\"per_pc_matching\":2,\"per_pc_skipped\":0,\"per_pc_emitted\":2,\"dirty_bitmap_words\":[\""),
              std::string::npos);
    EXPECT_EQ(all.substr(all.size() - 3), "}\n\n");
    struct Case {
        const char* keys;
        const char* counts;
    };
    // The upper bound is exclusive, so 0x80200000 masks to 0x200000 and leaves only the entry at
    // 0x100000. The lower bound 0x150000 leaves only the other one. A skip of 7 is cut to the 2
    // matches, so skipped plus emitted equals matching in each case.
    const Case cases[] = {
        // hi is compared on its low 29 bits: 0x80200000 ends below 0x200000.
        {"\"hi\":\"0x80200000\"", "\"per_pc_matching\":1,\"per_pc_skipped\":0,\"per_pc_emitted\":1"},
        {"\"lo\":\"0x00150000\"", "\"per_pc_matching\":1,\"per_pc_skipped\":0,\"per_pc_emitted\":1"},
        {"\"skip\":1", "\"per_pc_matching\":2,\"per_pc_skipped\":1,\"per_pc_emitted\":1"},
        {"\"skip\":7", "\"per_pc_matching\":2,\"per_pc_skipped\":2,\"per_pc_emitted\":0"},
    };
    for (const Case& c : cases) {
        const std::string r = ask(std::string("{\"cmd\":\"dirty_ram_stats\",") + c.keys + "}");
        EXPECT_NE(r.find(c.counts), std::string::npos) << c.keys << "\n" << r.substr(0, 600);
    }
    // The slots are put back with the thread stopped, since a stats request reads the same table
    // from that thread.
    pause();
    g_dirty_ram_pc_table[1] = saved[0];
    g_dirty_ram_pc_table[2] = saved[1];
    g_dirty_ram_pc_table[3] = saved[2];
    resume();
}

TEST_F(DebugExecCommands, LogFilesAreWrittenOrRefused)
{
    TempDir dir;
    const std::string path = dir.path.string() + "/block.json";
    EXPECT_EQ(ask("{\"cmd\":\"dirty_block_dump_file\",\"id\":1,\"path\":\"" + path + "\"}"),
              "{\"id\":1,\"ok\":true,\"file\":\"" + path + "\",\"entries\":0}\n\n");
    std::ifstream f(path);
    // An empty log is still written as a complete JSON array, so a reader can parse the file.
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>()), "[]\n");
    // The folders in this path do not exist and are not created for it, unlike those of
    // overlay_dump, so opening the file fails and the reply says so.
    EXPECT_EQ(ask("{\"cmd\":\"dirty_insn_dump_file\",\"id\":2,\"path\":\"" + dir.path.string() + "/no/such/x.json\"}"),
              "{\"id\":2,\"ok\":false,\"error\":\"open failed\"}\n\n");
}

}  // namespace
