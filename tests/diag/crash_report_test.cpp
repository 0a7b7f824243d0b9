/*
 * Drives the halt, crash and exit paths to their end and then reads what they left on disk. Each
 * death-test statement runs in a child process, which usually moves into its own temporary folder
 * first, so the report and freeze dump, written under relative names, land where the parent can
 * parse them. Changes the child makes to globals, exit handlers or emulated RAM do not reach the
 * parent. The peek-clipping test alone runs in the test process and parses the report text
 * straight from memory.
 */
#include "psx/crash_report.h"

#include "psx/cpu_state.h"
#include "psx/debug_server.h"
#include "psx/memory.h"
#include "report_files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

using nlohmann::json;
using velmora::test::files_with_prefix;
using velmora::test::read_json;
using velmora::test::TempDir;

TEST(FatalHaltDeathTest, PrintsReasonAndExitsWithStatusOne)
{
    // The expected text is a regular expression searched for in the child's stderr, not compared
    // with all of it.
    EXPECT_EXIT(psx_fatal_halt("BREAK @ PC=0x80010020, code=0x00000"), ::testing::ExitedWithCode(1),
                "FATAL: BREAK @ PC=0x80010020, code=0x00000");
    // A null message is replaced by the text "(fatal)"; the parentheses are escaped because the
    // pattern would otherwise treat them as a group.
    EXPECT_EXIT(psx_fatal_halt(nullptr), ::testing::ExitedWithCode(1), "FATAL: \\(fatal\\)");
}

// A halt raised while the first one is exiting keeps the first reason and still exits 1.
void second_halt_at_exit() { psx_fatal_halt("second"); }

TEST(FatalHaltDeathTest, SecondHaltKeepsFirstReason)
{
    // The pattern ends in \n$, so a further "FATAL: second" line after the first would fail the
    // match.
    EXPECT_EXIT(
        {
            std::atexit(second_halt_at_exit);
            psx_fatal_halt("first");
        },
        ::testing::ExitedWithCode(1), "FATAL: first\n$");
}

// Runs in the child only, since changing folder in the parent would affect later tests. _exit
// skips the exit handlers, and 99 differs from the codes the ExitedWithCode checks expect.
void enter(const TempDir& dir)
{
    if (::chdir(dir.path.c_str()) != 0)
        _exit(99);
}

json the_fatal_dump(const TempDir& dir)
{
    // Gives a null value unless exactly one dump exists, so a caller's is_object() check catches
    // both a missing dump and a duplicate one.
    const auto dumps = files_with_prefix(dir.path, "psx_freeze_dump_psx-runtime_");
    if (dumps.size() != 1)
        return json();
    return read_json(dir.file(dumps[0]));
}

TEST(FatalHaltDeathTest, ReportHoldsTheEscapedReasonAndAFatalDumpIsWritten)
{
    const std::string long_reason(2000, 'x');
    // Null reads "(fatal)" in both places, while an empty message prints as it is and is reported
    // as "(unknown)". Quotes and backslashes survive in the JSON, but the newline and the 0x01
    // byte are dropped, which joins "now" and "next". The 2000-character reason is cut to 382 in
    // the report. long_reason has to outlive the loop, because the table keeps only its c_str()
    // pointer.
    const struct {
        const char* message;
        const char* stderr_pattern;
        std::string reason;
    } cases[] = {
        {nullptr, "FATAL: \\(fatal\\)\n", "(fatal)"},
        {"", "FATAL: \n", "(unknown)"},
        {"say \"hi\" \\ now\nnext\x01!", "FATAL: say \"hi\" \\\\ now", "say \"hi\" \\ nownext!"},
        {long_reason.c_str(), "FATAL: xxxx", std::string(382, 'x')},
    };
    for (const auto& c : cases) {
        TempDir dir;
        EXPECT_EXIT(
            {
                enter(dir);
                psx_fatal_halt(c.message);
            },
            ::testing::ExitedWithCode(1), c.stderr_pattern);
        const json report = read_json(dir.file("psx_last_run_report.json"));
        // Looking up a key in a const json that is not an object throws, so this assertion has to
        // come before the field checks.
        ASSERT_TRUE(report.is_object()) << c.reason;
        EXPECT_EQ(report["reason"], c.reason);
        EXPECT_EQ(report["exit_origin"], "unknown");
        // No CPU is registered in this test, so the section is null instead of holding made-up
        // registers.
        EXPECT_TRUE(report["cpu"].is_null());
        EXPECT_TRUE(report["native_stack"]["frames"].is_array());
        EXPECT_EQ(report["unknown_dispatch_tail"]["count"], 0);
        const json dump = the_fatal_dump(dir);
        ASSERT_TRUE(dump.is_object()) << c.reason;
        EXPECT_EQ(dump["wedge_kind"], 4);
        EXPECT_EQ(dump["wedge_kind_name"], "fatal");
        EXPECT_EQ(dump["main_stack"], json::array());
        EXPECT_EQ(dump["main_stack_samples"], json::array());
        EXPECT_EQ(dump["backend"], "psx-runtime");
    }
}

TEST(FatalHaltDeathTest, SecondHaltLeavesTheFirstReportAndDump)
{
    TempDir dir;
    EXPECT_EXIT(
        {
            enter(dir);
            std::atexit(second_halt_at_exit);
            psx_fatal_halt("first");
        },
        ::testing::ExitedWithCode(1), "FATAL: first\n$");
    EXPECT_EQ(read_json(dir.file("psx_last_run_report.json"))["reason"], "first");
    // The shorter prefix counts dumps whatever follows it in the name, so a second one under
    // another name would be noticed too.
    EXPECT_EQ(files_with_prefix(dir.path, "psx_freeze_dump_").size(), 1u);
}

TEST(FatalHaltDeathTest, UnwritableFolderStillEndsWithTheFatalLine)
{
    TempDir dir;
    const std::string gone = dir.file("gone");
    // The child makes a folder, enters it and removes it, in that order, so its working directory
    // no longer exists and no file can be created there. The halt must still print its line and
    // exit 1.
    EXPECT_EXIT(
        {
            if (::mkdir(gone.c_str(), 0700) != 0 || ::chdir(gone.c_str()) != 0 || ::rmdir(gone.c_str()) != 0)
                _exit(99);
            psx_fatal_halt("no folder");
        },
        ::testing::ExitedWithCode(1), "FATAL: no folder\n");
}

// The mask turns a segment address into an offset within 2 MiB of RAM, for example 0x80020000 into
// 0x20000. The word is stored in host byte order.
void put_word(uint32_t addr, uint32_t value) { std::memcpy(memory_get_ram_ptr() + (addr & 0x1FFFFF), &value, 4); }

TEST(CrashReportDeathTest, RamPeeksFollowTheReturnAddress)
{
    // Opcode 3 sits in the top six bits and the word index in the low 26: 0x80020000 >> 2 masks to
    // 0x8000, giving 0x0C008000.
    const uint32_t jal_80020000 = 0x0C000000u | ((0x80020000u >> 2) & 0x03FFFFFFu);
    // The ra peek starts 0x20 bytes before the register and the s0 peek 0x10 before, so 0x80010010
    // gives 0x8000FFF0 and 0x80010008 gives 0x8000FFF8. Values too small for that, such as 0x10
    // and 8, are used unchanged. A jal target is reported only when the word before ra decodes as
    // one; with ra = 4 there is no such word.
    const struct {
        uint32_t ra, s0, word_before_ra;
        const char *ra_addr, *s0_addr, *jal_addr;
        int jal_len;
    } cases[] = {
        {0x80010010, 0x80010008, jal_80020000, "0x8000FFF0", "0x8000FFF8", "0x80020000", 64},
        {0x00000010, 0x00000008, 0, "0x00000010", "0x00000008", "0x00000000", 0},
        {0x80010010, 0x80010008, 0x00000000, "0x8000FFF0", "0x8000FFF8", "0x00000000", 0},
        {0x00000004, 0, jal_80020000, "0x00000004", "0x00000000", "0x00000000", 0},
    };
    for (const auto& c : cases) {
        TempDir dir;
        // A MIPS call returns to the jal's address plus 8, past the delay slot, so the word goes
        // at ra - 8. The guard on ra keeps 4 - 8 from wrapping and landing at the end of RAM. The
        // dump function returns to its caller, so the child has to leave by itself with status 0.
        EXPECT_EXIT(
            {
                enter(dir);
                static CPUState cpu;
                cpu.gpr[PSX_REG_RA] = c.ra;
                cpu.gpr[16] = c.s0;
                debug_server_set_cpu(&cpu);
                if (c.ra >= 8)
                    put_word((c.ra & ~3u) - 8, c.word_before_ra);
                put_word(0x80020000, 0x000000AB);
                psx_crash_trace_dump("peeks", nullptr);
                std::fflush(nullptr);
                _exit(0);
            },
            ::testing::ExitedWithCode(0), "");
        const json report = read_json(dir.file("psx_last_run_report.json"));
        ASSERT_TRUE(report.is_object());
        const json& peeks = report["ram_peeks"];
        EXPECT_EQ(peeks["ra"]["addr"], c.ra_addr) << std::hex << c.ra;
        EXPECT_EQ(peeks["ra"]["len"], 64);
        EXPECT_EQ(peeks["s0"]["addr"], c.s0_addr);
        EXPECT_EQ(peeks["s0"]["len"], 48);
        EXPECT_EQ(peeks["jal_target"]["addr"], c.jal_addr) << std::hex << c.ra;
        EXPECT_EQ(peeks["jal_target"]["len"], c.jal_len);
        if (c.jal_len) {
            // The word 0xAB was stored at the target, and its lowest byte comes first in memory.
            EXPECT_EQ(peeks["jal_target"]["hex"].get<std::string>().substr(0, 8), "ab000000");
        }
        EXPECT_EQ(peeks["scratchpad"]["len"], 1024);
        EXPECT_EQ(peeks["scratchpad"]["hex"].get<std::string>().size(), 2048u);
        EXPECT_EQ(report["cpu"]["gpr"][31], json(c.ra == 0x10 ? "0x00000010" : c.ra == 4 ? "0x00000004" : "0x80010010"));
    }
}

TEST(CrashReportTest, PeeksAreCutAtTheEndsOfScratchpadAndRam)
{
    // The scratchpad is 0x400 bytes long, so a peek from offset 0x3F0 has 0x400 - 0x3F0 = 16 bytes
    // left.
    const struct {
        uint32_t addr;
        unsigned len;
        int want;
    } cases[] = {
        {0x1F8003F0, 64, 16},  // the scratchpad's last 16 bytes
        {0x1F800000, 64, 64},
        {0x1F000000, 64, 0},   // expansion region: nothing
        {0x801FFFF0, 64, 16},  // the end of 2 MiB of RAM
        {0x80010000, 200, 64}, // at most 64 bytes
    };
    for (const auto& c : cases) {
        // Starting from position 0 in each round makes the report text hold this one peek only.
        uint64_t pos = 0;
        append_ram_peek(&pos, "p", c.addr, c.len, 0);
        // The peek is a bare "p": {...} member, so braces make it a document. With exceptions off,
        // bad text yields a value that fails is_object() and gets printed.
        const json peek = json::parse("{" + std::string(psx_crash_report_text()) + "}", nullptr, false);
        ASSERT_TRUE(peek.is_object()) << psx_crash_report_text();
        EXPECT_EQ(peek["p"]["len"], c.want) << std::hex << c.addr;
        EXPECT_EQ(peek["p"]["hex"].get<std::string>().size(), size_t(2 * c.want));
    }
}

TEST(CrashReportDeathTest, CrashRingKeepsTheNewestRecordsAndCountsDistinctTargets)
{
    TempDir dir;
    // 70000 is 63 * 1100 + 700, so the first 700 targets are hit 64 times and the others 63. The
    // table holds 1024 targets, and index 1099 arrives after it is full, so its count stays 0.
    // Each failed check sets its own bit in the exit status, which tells the parent which one it
    // was.
    EXPECT_EXIT(
        {
            enter(dir);
            // 1,100 distinct targets (address 0 among them), 70,000 records.
            for (uint32_t i = 0; i < 70000; ++i)
                psx_unknown_dispatch_record(0x80000000u | ((i % 1100) * 4), (i % 1100) * 4, i, 0, 0);
            int bad = 0;
            if (crash_trace_unknown_seq_get() != 70000)
                bad |= 1;
            if (crash_trace_unknown_unique_count() != 1024)
                bad |= 2;
            if (crash_trace_unknown_hits(0) != 64 || crash_trace_unknown_hits(4) != 64)
                bad |= 4;
            if (crash_trace_unknown_hits(1099 * 4) != 0)
                bad |= 8;
            psx_crash_trace_dump("ring", nullptr);
            _exit(bad);
        },
        ::testing::ExitedWithCode(0), "");
    const json tail = read_json(dir.file("psx_last_run_report.json"))["unknown_dispatch_tail"];
    EXPECT_EQ(tail["total"], 70000);
    ASSERT_EQ(tail["count"], 50);
    for (int k = 0; k < 50; ++k) {
        // The tail holds sequence numbers 69950 to 69999, oldest first. For k = 0, 69950 % 1100 =
        // 650, so phys is 2600, or 0x00000A28.
        const uint32_t seq = 69950u + uint32_t(k);
        EXPECT_EQ(tail["entries"][k]["seq"], seq);
        char phys[16];
        std::snprintf(phys, sizeof phys, "0x%08X", (seq % 1100) * 4);
        EXPECT_EQ(tail["entries"][k]["phys"], phys);
    }
}

bool died_of_the_fault(int status)
{
    // Without a sanitizer the signal kills the process; a sanitizer's own handler reports and exits.
    return WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) != 0);
}

TEST(CrashReportDeathTest, SegfaultLeavesAFaultReportAndAFatalDump)
{
    TempDir dir;
    // Below the lowest address a process may map: never mapped.
    volatile uintptr_t unmapped = 0x1008;
    // The volatile read hides the constant from the compiler, so the store in the child is really
    // carried out.
    void* page = reinterpret_cast<void*>(uintptr_t(unmapped));
    EXPECT_EXIT(
        {
            enter(dir);
            psx_crash_trace_install_handlers();
            *static_cast<volatile int*>(page) = 1;
        },
        died_of_the_fault, "");
    const json report = read_json(dir.file("psx_last_run_report.json"));
    ASSERT_TRUE(report.is_object());
    EXPECT_EQ(report["reason"], "seh");
    const json& seh = report["seh"];
    char want[32];
    std::snprintf(want, sizeof want, "0x%016llX", (unsigned long long)(uintptr_t)page);
    EXPECT_EQ(seh["fault_addr"], want);
    EXPECT_EQ(seh["access"], "write");
    // 0x0B is 11, the number of SIGSEGV.
    EXPECT_EQ(seh["code"], "0x0000000B");
    EXPECT_TRUE(seh["stack_scan"].is_array());
    EXPECT_GT(report["native_stack"]["total_frames"].get<int>(), 0);
    EXPECT_FALSE(report["native_stack"]["frames"].empty());
    const json dump = the_fatal_dump(dir);
    ASSERT_TRUE(dump.is_object());
    EXPECT_EQ(dump["wedge_kind_name"], "fatal");
}

TEST(CrashReportDeathTest, AbortWritesSignalSixReport)
{
    TempDir dir;
    EXPECT_EXIT(
        {
            enter(dir);
            psx_crash_trace_install_handlers();
            std::abort();
        },
        died_of_the_fault, "");
    const json report = read_json(dir.file("psx_last_run_report.json"));
    EXPECT_EQ(report["reason"], "signal_6");
    // An abort has no faulting address, so the report leaves the section out altogether.
    EXPECT_FALSE(report.contains("seh"));
    EXPECT_TRUE(the_fatal_dump(dir).is_object());
}

TEST(CrashReportDeathTest, NormalExitWritesTheAtexitReportWithTheOrigin)
{
    TempDir dir;
    // std::exit runs the exit handlers, unlike _exit, and the report is written from there. An
    // orderly exit leaves no freeze dump.
    EXPECT_EXIT(
        {
            enter(dir);
            psx_crash_trace_install_handlers();
            psx_crash_trace_set_exit_origin("menu_quit");
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    const json report = read_json(dir.file("psx_last_run_report.json"));
    EXPECT_EQ(report["reason"], "atexit");
    EXPECT_EQ(report["exit_origin"], "menu_quit");
    EXPECT_TRUE(files_with_prefix(dir.path, "psx_freeze_dump_").empty());
}

}  // namespace
