// The debug server end to end: the runner with a looping guest program and --debug-port auto,
// talked to over real loopback sockets.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

#include "debug_client.h"

namespace {

using velmora::test::debug_request;
using velmora::test::debug_request_raw;

// The unsigned number after "key": in a reply; -1 when absent.
long long number_of(const std::string& reply, const std::string& key)
{
    // Takes the first place where the quoted key is directly followed by a colon and digits. A
    // missing key, a quoted value and a real -1 all come back as -1, so callers compare against 0
    // or more.
    std::smatch m;
    if (!std::regex_search(reply, m, std::regex("\"" + key + "\":(-?[0-9]+)")))
        return -1;
    return std::stoll(m[1].str());
}

// One runner process serves every test in this suite, so what one test arms or resets is still in
// force for the next. Tests that arm a trace therefore disarm it at their end, and frame checks
// compare two readings instead of expecting fixed values.
class DebugServerRun : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char tmpl[] = "/tmp/velmora_dbg_XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        s_dir = tmpl;
        s_child = new velmora::test::Child;
        ASSERT_TRUE(velmora::test::spawn_child(
            *s_child, s_dir,
            {PSX_CORE_RUN, "--exe", std::string(VELMORA_FIXTURE_DIR) + "/cpu_bound.exe", "--debug-port", "auto"}));
        // With "auto" the test does not know the port beforehand; this line is where it learns it.
        const std::string line = s_child->wait_line("debug server LISTENING", 60000);
        std::smatch m;
        ASSERT_TRUE(std::regex_search(line, m, std::regex("^velmora: debug server LISTENING on 127\\.0\\.0\\.1:([0-9]+)$")))
            << line;
        s_port = std::stoi(m[1].str());
    }
    static void TearDownTestSuite()
    {
        delete s_child;
        s_child = nullptr;
        std::string cmd = "rm -rf '" + s_dir + "'";
        (void)std::system(cmd.c_str());
    }

    // The emulator-side ping row (a bare value, so the IO thread does not take it).
    static long long frame_now()
    {
        return number_of(debug_request(s_port, "{\"cmd\":ping,\"id\":7}"), "frame");
    }

    // The frame counter once it has passed `frame` (waiting up to 15 s), or the last value seen.
    static long long frame_after(long long frame)
    {
        // At most 300 rounds of 50 ms. A timeout is not reported here: the caller sees it as a
        // result that is not greater than `frame`. A ping without a frame number reads as -1 and
        // just leads to another round.
        long long now = frame_now();
        for (int i = 0; i < 300 && now <= frame; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            now = frame_now();
        }
        return now;
    }

    // Static because SetUpTestSuite runs before any test object exists; inline so that no
    // definition outside the class is needed.
    static inline velmora::test::Child* s_child = nullptr;
    static inline std::string s_dir;
    static inline int s_port = 0;
};

TEST_F(DebugServerRun, IoThreadAnswersAnyLineHoldingTheQuotedPing)
{
    // The command is "frame" and the id is 5, yet a pong with id 0 is expected: the quoted word
    // alone decides, and the request's own id is not echoed.
    EXPECT_EQ(debug_request(s_port, "{\"cmd\":\"frame\",\"id\":5,\"note\":\"ping\"}"),
              "{\"id\":0,\"ok\":true,\"pong\":true,\"io_thread\":true}\n");
}

TEST_F(DebugServerRun, PingRowRunsOnTheEmulatorWithItsIdAndCounters)
{
    const std::string reply = debug_request(s_port, "{\"cmd\":ping,\"id\":7}");
    EXPECT_TRUE(std::regex_match(reply, std::regex("\\{\"id\":7,\"ok\":true,\"frame\":[0-9]+,\"dispatch_miss_total\":0,"
                                                   "\"dispatch_miss_unique\":0,\"segment_miss_total\":0\\}\n")))
        << reply;
    const long long first = number_of(reply, "frame");
    EXPECT_GT(frame_after(first), first);
    // The bare word names the command; a carriage return before the newline is dropped.
    EXPECT_NE(debug_request_raw(s_port, "ping\r\n").find("\"frame\":"), std::string::npos);
}

TEST_F(DebugServerRun, DeviceTraceListsVblanksWithRisingCycles)
{
    const std::string ctl = debug_request(s_port, "{\"cmd\":\"devtrace_ctl\",\"reset\":1,\"arm\":1,\"id\":3}");
    // rfind with position 0 can only match at the start, so this is a prefix test; the total after
    // it varies.
    EXPECT_EQ(ctl.rfind("{\"id\":3,\"ok\":true,\"armed\":1,\"total\":", 0), 0u) << ctl;
    EXPECT_EQ(ctl.substr(ctl.size() - 2), "\n\n");  // the format's own line break leaves an empty line
    // Slow builds (sanitizers, a loaded machine) may need a while for a few vblanks.
    std::string dump;
    // Two events are the least that can show an order. The wait ends after 300 tries of 50 ms, and
    // the checks below then fail with the dump printed.
    for (int i = 0; i < 300; ++i) {
        dump = debug_request(s_port, "{\"cmd\":\"devtrace_dump\",\"count\":64,\"src\":0}");
        if (number_of(dump, "emitted") >= 2)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::regex event("\\{\"seq\":[0-9]+,\"cycle\":([0-9]+),\"frame\":[0-9]+,\"srcn\":0,\"src\":\"vblank\"");
    // Starting at -1 lets the first event pass even at cycle 0. Equal neighbouring cycles are
    // accepted, falling ones are not.
    long long last = -1;
    int vblanks = 0;
    for (auto it = std::sregex_iterator(dump.begin(), dump.end(), event); it != std::sregex_iterator(); ++it) {
        const long long cycle = std::stoll((*it)[1].str());
        EXPECT_GE(cycle, last);
        last = cycle;
        ++vblanks;
    }
    EXPECT_GE(vblanks, 2) << dump.substr(0, 400);
    // Equal counts mean that the src filter let no other kind of event through and that the
    // pattern missed none.
    EXPECT_EQ(number_of(dump, "emitted"), vblanks);
    debug_request(s_port, "{\"cmd\":\"devtrace_ctl\",\"arm\":0}");
}

TEST_F(DebugServerRun, ParityControlAndDump)
{
    const std::string ctl = debug_request(s_port, "{\"cmd\":\"parity_ctl\",\"reset\":1,\"arm\":1}");
    EXPECT_TRUE(std::regex_match(ctl, std::regex("\\{\"id\":0,\"ok\":true,\"armed\":1,\"frozen\":[01],\"total\":[0-9]+\\}\n\n")))
        << ctl;
    const std::string dump = debug_request(s_port, "{\"cmd\":\"parity_dump\",\"count\":8}");
    // The request asks for 8 entries, so a single digit from 0 to 8 must stand before the comma.
    // The entries themselves vary, hence a search for the opening part only.
    EXPECT_TRUE(std::regex_search(dump, std::regex("^\\{\"id\":0,\"ok\":true,\"total\":[0-9]+,\"armed\":1,\"frozen\":[01],"
                                                   "\"count\":[0-8],\"entries\":\\[")))
        << dump.substr(0, 300);
    EXPECT_NE(dump.find("],\"emitted\":"), std::string::npos);
    // Disarming along with the reset keeps new entries from arriving before the total is read back
    // as 0.
    debug_request(s_port, "{\"cmd\":\"parity_ctl\",\"arm\":0,\"reset\":1}");
    EXPECT_EQ(number_of(debug_request(s_port, "{\"cmd\":\"parity_ctl\"}"), "total"), 0);
}

TEST_F(DebugServerRun, PhaseProfileSeesTheInterpreter)
{
    // Only complete seconds count: wait for one in which the guest ran.
    std::string reply;
    for (int i = 0; i < 150; ++i) {
        reply = debug_request(s_port, "{\"cmd\":\"phase_profile\",\"window\":100}");
        if (number_of(reply, "interp_samples") > 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // The request asks for a window of 100 but the reply must report 62, so the server limits the
    // value instead of echoing it.
    EXPECT_EQ(number_of(reply, "window_s"), 62);
    EXPECT_GT(number_of(reply, "interp_samples"), 0) << reply;
    EXPECT_GT(number_of(reply, "samples_total"), 0);
    // Compared as text because number_of stops at the decimal point and would read 0.9000 as 0.
    EXPECT_NE(reply.find("\"native_share\":0.0000"), std::string::npos);
}

TEST_F(DebugServerRun, CycleProfileWritesItsCsvAndRefusesAnUnwritablePath)
{
    const std::string reply = debug_request(s_port, "{\"cmd\":\"gcp_ring\",\"path\":\"gcp.csv\",\"frame_hi\":-1}");
    EXPECT_NE(reply.find("\"rows\":"), std::string::npos) << reply;
    struct stat st {};
    // The request gave a relative path, so finding the file here also shows that the runner
    // resolves it against s_dir.
    EXPECT_EQ(::stat((s_dir + "/gcp.csv").c_str(), &st), 0);
    EXPECT_EQ(debug_request(s_port, "{\"cmd\":\"gcp_ring\",\"path\":\"no/such/dir/x.csv\",\"id\":2}"),
              "{\"id\":2,\"ok\":false,\"error\":\"cannot open path\"}\n");
}

TEST_F(DebugServerRun, TranslatorStatsAndUnknownCommands)
{
    const std::string xlate = debug_request(s_port, "{\"cmd\":\"xlate\",\"id\":4}");
    EXPECT_EQ(xlate.rfind("{\"id\":4,\"ok\":true,\"xlate\":{", 0), 0u) << xlate;
    // An id may also be a quoted hexadecimal string: "0x10" comes back as the plain number 16.
    EXPECT_EQ(debug_request(s_port, "{\"cmd\":\"no_such\",\"id\":\"0x10\"}"),
              "{\"id\":16,\"ok\":false,\"error\":\"unknown command\"}\n");
    // A negative id is echoed as given.
    EXPECT_EQ(debug_request(s_port, "{\"cmd\":\"no_such\",\"id\":-3}"),
              "{\"id\":-3,\"ok\":false,\"error\":\"unknown command\"}\n");
}

// A web page can make a browser send an HTTP request line here; it holds no double quote, so it
// names no command and runs nothing.
TEST_F(DebugServerRun, HttpRequestLineRunsNothing)
{
    EXPECT_EQ(debug_request_raw(s_port, "GET /?cmd=idle_skip&enable=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"),
              "{\"id\":0,\"ok\":false,\"error\":\"unknown command\"}\n");
    // The body is a valid command on a line of its own, so it would take effect if the server went
    // on past the request line. Reading "enabled" back afterwards shows that it did not.
    EXPECT_EQ(debug_request_raw(s_port, "POST / HTTP/1.1\r\nContent-Type: text/plain\r\n\r\n{\"cmd\":\"idle_skip\",\"enable\":1}\n"),
              "{\"id\":0,\"ok\":false,\"error\":\"unknown command\"}\n");
    EXPECT_EQ(number_of(debug_request(s_port, "{\"cmd\":\"idle_skip\"}"), "enabled"), 0);
}

TEST_F(DebugServerRun, ClientClosingBeforeTheNewlineRunsNothing)
{
    // The same text with a newline would be a complete command; without one, no reply may come and
    // the setting must stay 0.
    EXPECT_EQ(debug_request_raw(s_port, "{\"cmd\":\"idle_skip\",\"enable\":1}", 5000), "");
    EXPECT_EQ(number_of(debug_request(s_port, "{\"cmd\":\"idle_skip\"}"), "enabled"), 0);
}

TEST_F(DebugServerRun, ClientThatNeverReadsDoesNotStallTheGuest)
{
    debug_request(s_port, "{\"cmd\":\"devtrace_ctl\",\"arm\":1}");
    // Gives the armed trace time to collect events, so that the dump requested below has something
    // to send.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const int stalled = velmora::test::debug_connect(s_port);
    ASSERT_GE(stalled, 0);
    // A small receive buffer fills early, so the server's sending side backs up sooner.
    const int small = 1024;
    ::setsockopt(stalled, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    const std::string line = "{\"cmd\":\"devtrace_dump\"}\n";
    // MSG_NOSIGNAL turns a closed connection into an error return; otherwise SIGPIPE could end the
    // whole test process.
    ASSERT_EQ(::send(stalled, line.data(), line.size(), MSG_NOSIGNAL), ssize_t(line.size()));
    // Both readings must be taken before the stalled socket is closed, while its reply is still
    // unread.
    const long long before = frame_now();
    const long long after = frame_after(before);
    ::close(stalled);
    debug_request(s_port, "{\"cmd\":\"devtrace_ctl\",\"arm\":0,\"reset\":1}");
    // Without this check a failed first ping would go unnoticed: with before at -1, even frame 0
    // would count as progress.
    EXPECT_GE(before, 0);
    EXPECT_GT(after, before);
}

// Other users' connections are closed unread (only checked where the test may change user).
TEST_F(DebugServerRun, ConnectionOfAnotherUserIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to connect as another user";
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The group has to change first, since after setuid has given up root the setgid call
        // would be refused.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            _exit(3);
        const std::string reply = debug_request(s_port, "{\"cmd\":ping,\"id\":9}", 10000);
        // _exit ends the forked copy without running the suite's teardown, which belongs to the
        // parent. Status 0 means no reply came, 1 that the server answered, 3 that the user could
        // not be changed.
        _exit(reply.empty() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // An empty reply could also come from a dead server; this ping rules that out.
    EXPECT_GE(frame_now(), 0);  // our own user is still served
}

TEST(DebugServerPortOption, PortOutsideTheRangeStartsNoServer)
{
    // 0 and 65536 lie just outside the range at either end, -1 tests the sign, and 80x starts with
    // a valid number but has trailing text.
    for (const char* bad : {"0", "65536", "-1", "80x"}) {
        velmora::test::Child child;
        const std::string cmd = std::string(PSX_CORE_RUN) + " --exe " + VELMORA_FIXTURE_DIR +
                                "/hello.exe --debug-port " + bad + " 2>&1";
        FILE* p = ::popen(cmd.c_str(), "r");
        ASSERT_NE(p, nullptr);
        std::string out;
        char buf[512];
        // Reads until the runner closes its output, so both searches below see everything it
        // printed, including stderr through 2>&1.
        while (size_t n = std::fread(buf, 1, sizeof buf, p))
            out.append(buf, n);
        ::pclose(p);
        EXPECT_NE(out.find("velmora: --debug-port needs a port number 1..65535\n"), std::string::npos) << bad;
        EXPECT_EQ(out.find("LISTENING"), std::string::npos) << bad;
    }
}

}  // namespace
