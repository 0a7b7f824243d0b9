// The console, interpreter and quit commands end to end: the runner with a guest program that
// prints through the BIOS and --debug-port auto, asked over real loopback sockets.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>

#include "debug_client.h"
#include "psx/hash.h"

namespace {

using velmora::test::debug_request;

// Searches the reply for the key and a bare integer after it, and gives the first match. A missing
// key and a quoted value both give -1, so callers compare against values that -1 can't satisfy.
long long number_of(const std::string& reply, const std::string& key)
{
    std::smatch m;
    if (!std::regex_search(reply, m, std::regex("\"" + key + "\":(-?[0-9]+)")))
        return -1;
    return std::stoll(m[1].str());
}

// Two lowercase digits per byte, as the server prints memory: "is" becomes "6973". The loop
// variable is unsigned char because a byte of 0x80 or more would otherwise be sign-extended and
// print more than two digits.
std::string hex_of(const std::string& text)
{
    std::string out;
    char b[3];
    for (unsigned char c : text) {
        std::snprintf(b, sizeof b, "%02x", c);
        out += b;
    }
    return out;
}

// What the fixture prints: two lines and an unfinished one.
const std::string kPrinted = "tty fixture: 42 answers\nthrough puts\nunfinished";

struct Runner : velmora::test::DebugRunner {
    explicit Runner(const std::string& exe)
    {
        start({PSX_CORE_RUN, "--exe", std::string(VELMORA_FIXTURE_DIR) + "/" + exe, "--debug-port", "auto"});
    }

    // Waits (up to 15 s) until the guest has printed all its text.
    std::string tty_when_printed()
    {
        std::string r;
        for (int i = 0; i < 300; ++i) {
            r = ask("{\"cmd\":\"guest_tty_dump\",\"id\":1}");
            // The cast keeps the comparison signed. With an unsigned size on the right, the -1 of
            // a reply without a total would turn into a huge number and end the wait at once.
            if (number_of(r, "total") >= (long long)kPrinted.size())
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // After a timeout this is the last reply as it came, so the caller's own comparison fails
        // and shows what was printed so far.
        return r;
    }
};

TEST(DebugExecRun, ConsoleDumpIsThePrintedText)
{
    Runner r("tty.exe");
    ASSERT_NE(r.port, 0);
    EXPECT_EQ(r.tty_when_printed(), "{\"id\":1,\"ok\":true,\"total\":47,\"tail\":47,\"hex\":\"" + hex_of(kPrinted) +
                                        "\"}\n\n");
    struct Case {
        const char* tail;
        std::string text;
    };
    // The tail text is pasted into the request as it stands, so the quoted 12 brings its own
    // quotes. It selects 12 characters: "s", the newline and the ten of "unfinished". Zero and
    // negative tails give nothing, and a tail beyond the 47 held gives all of them.
    const Case cases[] = {
        {"5", "ished"},
        {"0", ""},
        {"-3", ""},
        {"\"12\"", "s\nunfinished"},
        {"99999999", kPrinted},
    };
    for (const Case& c : cases) {
        const std::string reply = r.ask(std::string("{\"cmd\":\"guest_tty_dump\",\"id\":2,\"tail\":") + c.tail + "}");
        EXPECT_EQ(reply, "{\"id\":2,\"ok\":true,\"total\":47,\"tail\":" + std::to_string(c.text.size()) +
                             ",\"hex\":\"" + hex_of(c.text) + "\"}\n\n")
            << c.tail;
    }
}

// The BIOS calls the program made are counted and kept in order: puts at A0 3Eh once, putchar at
// B0 3Dh for each character it printed alone.
TEST(DebugExecRun, BiosCallDumpListsTheProgramsKernelCalls)
{
    Runner r("tty.exe");
    ASSERT_NE(r.port, 0);
    // Only the wait matters here. Asked earlier, the dump could miss calls the program has yet to
    // make.
    r.tty_when_printed();
    const std::string counts = r.ask("{\"cmd\":\"bioscall_dump\",\"id\":5}");
    // The index is printed in decimal: 62 is 3Eh.
    EXPECT_NE(counts.find("{\"table\":\"0x000000A0\",\"index\":62,\"count\":1}"), std::string::npos) << counts;
    EXPECT_GT(number_of(counts, "unique"), 1) << counts;
    const std::string tail = r.ask("{\"cmd\":\"bioscall_dump\",\"id\":6,\"tail\":100,\"table\":\"0xA0\"}");
    EXPECT_NE(tail.find("\"table\":\"0x000000A0\",\"index\":62,\"func\":\"0x000000A0\""), std::string::npos) << tail;
}

TEST(DebugExecRun, InterpretedRunFillsThePerPcTable)
{
    Runner r("tty.exe");
    ASSERT_NE(r.port, 0);
    r.tty_when_printed();
    const std::string stats = r.ask("{\"cmd\":\"dirty_ram_stats\",\"id\":3}");
    // The program's entry block (0x80010000) was interpreted once; its spin loop many times.
    EXPECT_NE(stats.find("{\"pc\":\"0x00010000\",\"hits\":1,"), std::string::npos) << stats.substr(0, 800);
    EXPECT_GT(number_of(stats, "per_pc_matching"), 3);
    // Equal counts mean that no matching row was left out of the reply, so the search for the
    // entry block above looked through the whole table.
    EXPECT_EQ(number_of(stats, "per_pc_matching"), number_of(stats, "per_pc_emitted"));
    EXPECT_GT(number_of(stats, "insns_run"), 0);
    EXPECT_EQ(stats.substr(stats.size() - 3), "}\n\n");
    // Only the entry block lies below 0x10004 (compared on 29 bits).
    const std::string low = r.ask("{\"cmd\":\"dirty_ram_stats\",\"lo\":\"0x80010000\",\"hi\":\"0xA0010004\"}");
    // The two bounds name different segments, yet on 29 bits they become 0x00010000 and
    // 0x00010004, which leaves room for a single block start.
    EXPECT_EQ(number_of(low, "per_pc_matching"), 1) << low.substr(0, 800);
    EXPECT_EQ(r.ask("{\"cmd\":\"disc_select\",\"id\":4}"),
              "{\"id\":4,\"ok\":false,\"error\":\"no multi-disc roster registered\"}\n");
}

TEST(DebugExecRun, OverlayDumpFilesHoldThePagesTheGuestWrote)
{
    Runner r("kernel_pages.exe");
    ASSERT_NE(r.port, 0);
    // The pass counter moves once both patterns are written.
    for (int i = 0; i < 300; ++i) {
        if (r.ask("{\"cmd\":\"read_ram\",\"addr\":\"80120000\",\"len\":4}").find("\"hex\":\"00000000\"") ==
            std::string::npos)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The expected contents are rebuilt here from the guest's two formulas: 8 KiB for the run at
    // 0x2000 and 4 KiB for the one at 0x6000. The size, checksum, file name and file bytes below
    // are all compared with these two strings.
    std::string a(0x2000, '\0'), b(0x1000, '\0');
    for (size_t i = 0; i < a.size(); ++i)
        a[i] = char((i * 11 + 5) & 0xFF);
    // The cast keeps the low byte, so the pattern repeats every 256 bytes: offsets 0 and 0x100
    // both hold 0x5A.
    for (size_t i = 0; i < b.size(); ++i)
        b[i] = char(i ^ 0x5A);
    char name_a[16], name_b[16], crc_a[16], crc_b[16];
    // A dump file is named after the CRC-32 of its contents, in eight uppercase digits with
    // leading zeros. The reply gives the same number with a 0x prefix, hence the second pair of
    // strings.
    std::snprintf(name_a, sizeof name_a, "%08X.bin", crc32_compute(a.data(), a.size()));
    std::snprintf(name_b, sizeof name_b, "%08X.bin", crc32_compute(b.data(), b.size()));
    std::snprintf(crc_a, sizeof crc_a, "0x%08X", crc32_compute(a.data(), a.size()));
    std::snprintf(crc_b, sizeof crc_b, "0x%08X", crc32_compute(b.data(), b.size()));
    EXPECT_EQ(r.ask("{\"cmd\":\"overlay_dump\",\"id\":9,\"lo\":0,\"dir\":\"dumps/ram\"}"),
              std::string("{\"id\":9,\"ok\":true,\"regions\":[{\"addr\":\"0x00002000\",\"size\":8192,\"crc32\":\"") +
                  crc_a + "\",\"file\":\"" + name_a + "\"},{\"addr\":\"0x00006000\",\"size\":4096,\"crc32\":\"" + crc_b +
                  "\",\"file\":\"" + name_b + "\"}]}\n\n");
    for (const auto& [name, bytes] : {std::pair{std::string(name_a), a}, std::pair{std::string(name_b), b}}) {
        // The relative dir of the request ends up below the runner's own folder. A file that can't
        // be opened reads as an empty string and fails the comparison.
        std::ifstream f(r.dir + "/dumps/ram/" + name, std::ios::binary);
        EXPECT_EQ(std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>()), bytes) << name;
    }
    // The default start, 0x98000, lies above both runs.
    EXPECT_EQ(r.ask("{\"cmd\":\"overlay_dump\",\"id\":10}"), "{\"id\":10,\"ok\":true,\"regions\":[]}\n\n");
}

TEST(DebugExecRun, QuitAnswersThenEndsTheProcessCleanly)
{
    Runner r("tty.exe");
    ASSERT_NE(r.port, 0);
    EXPECT_EQ(r.ask("{\"cmd\":\"quit\",\"id\":77}"), "{\"id\":77,\"ok\":true}\n");
    int status = -1;
    pid_t done = 0;
    // WNOHANG makes waitpid return 0 while the child still runs, so a runner that ignores quit
    // costs about 15 seconds and not a hung test. Both the child's pid and an error (-1) end the
    // loop; the assertion after it tells them apart.
    for (int i = 0; i < 300 && done == 0; ++i) {
        done = ::waitpid(r.child.pid, &status, WNOHANG);
        if (done == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(done, r.child.pid);
    // The child has been reaped, so its number may by now belong to another process. Clearing it
    // keeps later code from using it.
    r.child.pid = -1;
    // The exit code has a meaning only after a normal exit, so a death by signal has to stop the
    // test here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Read only after the process has ended, when nothing can still be writing the report.
    std::ifstream f(r.dir + "/psx_last_run_report.json");
    const std::string report((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_NE(report.find("\"exit_origin\": \"tcp_quit\""), std::string::npos) << report.substr(0, 400);
}

}  // namespace
