// The debug server's hand-off between its IO thread and the emulator thread, over real loopback
// sockets, with a test thread standing in for the emulator and short reply waits.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>

#include "debug_client.h"
#include "debug_server_internal.h"
#include "psx/debug_server.h"

namespace {

using velmora::test::debug_request;
using velmora::test::debug_request_raw;

const std::string kBusy = "{\"ok\":false,\"err\":\"emu busy or frozen\"}\n";

std::atomic<int> s_release{0};
std::atomic<uint64_t> s_hook_runs{0};

// Requests holding "hold" keep the emulator thread until a later request has been posted.
void hold_until_next_post(const char* line)
{
    s_hook_runs.fetch_add(1);
    if (!std::strstr(line, "hold"))
        return;
    const uint64_t mine = debug_server_posted_seq();
    while (!s_release.load() && debug_server_posted_seq() == mine)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Requests holding "big" add one-mebibyte lines until the reply buffer refuses them.
void append_big_lines(const char* line)
{
    if (!std::strstr(line, "big"))
        return;
    const std::string mib(1 << 20, 'x');
    for (int i = 0; i < 70; ++i)
        debug_server_send_line(mib.c_str());
}

class DebugHandoff : public ::testing::Test {
protected:
    void start(void (*hook)(const char*), int wait_ms, bool emulate = true)
    {
        debug_server_set_reply_wait_step_ms(wait_ms);
        debug_server_set_pre_dispatch_hook(hook);
        for (int attempt = 0; attempt < 16 && !port_; ++attempt) {
            const int port = velmora::test::free_loopback_port();
            debug_server_init(port);
            int listening = 0;
            debug_server_get_status(&listening, nullptr, nullptr);
            if (listening)
                port_ = port;
        }
        ASSERT_NE(port_, 0);
        if (emulate)
            emulator_ = std::thread([this] {
                while (!stop_.load()) {
                    debug_server_poll();
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                }
            });
    }
    void TearDown() override
    {
        s_release.store(1);
        stop_.store(1);
        if (emulator_.joinable())
            emulator_.join();
        debug_server_shutdown();
        debug_server_set_pre_dispatch_hook(nullptr);
        debug_server_set_reply_wait_step_ms(1000);
        s_release.store(0);
    }

    int port_ = 0;
    std::atomic<int> stop_{0};
    std::thread emulator_;
};

TEST_F(DebugHandoff, EmulatorThatNeverPollsGetsTheBusyReply)
{
    start(nullptr, 10, false);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(debug_request(port_, "{\"cmd\":\"idle_skip\",\"id\":1}"), kBusy);
    // 31 timed-out waits of 10 ms.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(300));
    // The IO thread's own ping needs no emulator.
    EXPECT_EQ(debug_request(port_, "{\"cmd\":\"ping\"}"), "{\"id\":0,\"ok\":true,\"pong\":true,\"io_thread\":true}\n");
}

// The listening socket is bound to the loopback address only: the kernel's socket table shows it at
// 127.0.0.1, never at the wildcard address.
TEST_F(DebugHandoff, ListensOnLoopbackOnly)
{
    start(nullptr, 10, false);
    std::ifstream table("/proc/self/net/tcp");
    ASSERT_TRUE(table.good());
    char want_port[8];
    std::snprintf(want_port, sizeof want_port, ":%04X", port_);
    std::string line, listening_at;
    std::getline(table, line);  // header
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        if (state == "0A" && local.size() > 5 && local.compare(local.size() - 5, 5, want_port) == 0)
            listening_at = local;
    }
    EXPECT_EQ(listening_at, std::string("0100007F") + want_port) << "the server's listening address";
}

TEST_F(DebugHandoff, ReplyOfAnAbandonedRequestNeverReachesTheNextClient)
{
    start(hold_until_next_post, 10);
    EXPECT_EQ(debug_request(port_, "{\"cmd\":\"hold\",\"id\":1}"), kBusy);
    // The held request finishes once this one is posted; its reply (id 1) must not be sent here.
    EXPECT_EQ(debug_request(port_, "{\"cmd\":\"next\",\"id\":2}"), "{\"id\":2,\"ok\":false,\"error\":\"unknown command\"}\n");
    EXPECT_EQ(debug_request(port_, "{\"cmd\":\"third\",\"id\":3}"), "{\"id\":3,\"ok\":false,\"error\":\"unknown command\"}\n");
}

TEST_F(DebugHandoff, LineFraming)
{
    start(hold_until_next_post, 1000);
    // Exactly 8191 bytes without a newline form the line.
    std::string full = "{\"cmd\":\"x\",\"id\":5}";
    full.resize(8191, ' ');
    EXPECT_EQ(debug_request_raw(port_, full), "{\"id\":5,\"ok\":false,\"error\":\"unknown command\"}\n");
    // Bytes after the first newline are ignored; a NUL ends the line's text.
    EXPECT_EQ(debug_request_raw(port_, "{\"cmd\":\"a\",\"id\":6}\n{\"cmd\":\"b\",\"id\":7}\n"),
              "{\"id\":6,\"ok\":false,\"error\":\"unknown command\"}\n");
    EXPECT_EQ(debug_request_raw(port_, std::string("{\"cmd\":\"a\",\"id\":8}\0junk\n", 24)),
              "{\"id\":8,\"ok\":false,\"error\":\"unknown command\"}\n");
    // Without a cmd key the line names the command; garbage gets the error line.
    EXPECT_EQ(debug_request_raw(port_, "\x01\xff\x7f garbage\r\n"), "{\"id\":0,\"ok\":false,\"error\":\"unknown command\"}\n");
    // An empty line runs nothing and sends nothing.
    const uint64_t runs = s_hook_runs.load();
    EXPECT_EQ(debug_request_raw(port_, "\r\n"), "");
    EXPECT_EQ(debug_request_raw(port_, "{\"cmd\":\"idle_skip\"", 2000), "");  // closed before the newline
    EXPECT_EQ(s_hook_runs.load(), runs);
}

TEST_F(DebugHandoff, ReplyStopsGrowingAtSixtyFourMebibytes)
{
    start(append_big_lines, 1000);
    const int fd = velmora::test::debug_connect(port_);
    ASSERT_GE(fd, 0);
    const std::string line = "{\"cmd\":\"big\",\"id\":1}\n";
    ASSERT_EQ(::send(fd, line.data(), line.size(), MSG_NOSIGNAL), ssize_t(line.size()));
    // Counted as it arrives (the server gives a slow reader 15 s for the whole reply).
    static char chunk[1 << 20];
    size_t total = 0;
    std::string last;
    for (;;) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            break;
        total += size_t(n);
        last.append(chunk, size_t(n));
        if (last.size() > 4096)
            last.erase(0, last.size() - 4096);
    }
    ::close(fd);
    // 63 lines of 1 MiB fit; the rest are dropped, and the error line after them still fits.
    const std::string tail = "{\"id\":1,\"ok\":false,\"error\":\"unknown command\"}\n";
    EXPECT_EQ(total, 63u * ((1u << 20) + 1) + tail.size());
    ASSERT_GE(last.size(), tail.size());
    EXPECT_EQ(last.substr(last.size() - tail.size()), tail);
}

TEST_F(DebugHandoff, IdleClientIsDroppedAndTheNextOneServed)
{
    start(nullptr, 1000);
    const int idle = velmora::test::debug_connect(port_);
    ASSERT_GE(idle, 0);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(debug_request(port_, "{\"cmd\":\"x\",\"id\":4}", 30000), "{\"id\":4,\"ok\":false,\"error\":\"unknown command\"}\n");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(25));
    EXPECT_EQ(velmora::test::debug_read_all(idle, 1000), "");  // closed without a reply
    ::close(idle);
}

// Clients that connect and send nothing wait side by side: none holds the next one out, and when
// all places are taken the oldest gives way.
TEST_F(DebugHandoff, IdleClientsDoNotHoldOthersOut)
{
    start(nullptr, 1000);
    std::vector<int> idle;
    for (int i = 0; i < 40; ++i) {
        idle.push_back(velmora::test::debug_connect(port_));
        ASSERT_GE(idle.back(), 0);
    }
    const std::string unknown = "{\"id\":9,\"ok\":false,\"error\":\"unknown command\"}\n";
    EXPECT_EQ(debug_request(port_, "{\"cmd\":\"x\",\"id\":9}", 5000), unknown);
    // A recent idle client is still waiting and is served when its line comes.
    const std::string line = "{\"cmd\":\"x\",\"id\":9}\n";
    ASSERT_EQ(::send(idle.back(), line.data(), line.size(), MSG_NOSIGNAL), ssize_t(line.size()));
    EXPECT_EQ(velmora::test::debug_read_all(idle.back(), 5000), unknown);
    // The oldest was dropped to make room: closed without a reply.
    EXPECT_EQ(velmora::test::debug_read_all(idle.front(), 100), "");
    char byte = 0;
    EXPECT_EQ(::recv(idle.front(), &byte, 1, MSG_DONTWAIT), 0);
    for (int fd : idle)
        ::close(fd);
}

// Only connections of the server's own user are served; the check asks the kernel for the owner of
// the peer's socket. Needs root to act as a second user.
TEST_F(DebugHandoff, AnotherUsersConnectionIsClosedUnanswered)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as a second user";
    start(nullptr, 1000);
    EXPECT_EQ(debug_request(port_, "{\"cmd\":\"ping\"}", 5000), "{\"id\":0,\"ok\":true,\"pong\":true,\"io_thread\":true}\n");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(3);
        const int fd = velmora::test::debug_connect(port_);
        if (fd < 0)
            ::_exit(4);
        const char ping[] = "{\"cmd\":\"ping\"}\n";
        if (::send(fd, ping, sizeof ping - 1, MSG_NOSIGNAL) != ssize_t(sizeof ping - 1))
            ::_exit(5);
        pollfd p{fd, POLLIN, 0};
        char buf[256];
        const bool closed_empty = ::poll(&p, 1, 5000) == 1 && ::recv(fd, buf, sizeof buf, 0) <= 0;
        ::_exit(closed_empty ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(DebugHandoff, ShutdownFromACommandAnswersBusy)
{
    start([](const char* line) {
        if (std::strstr(line, "stop"))
            debug_server_shutdown();
    }, 1000);
    EXPECT_EQ(debug_request(port_, "{\"cmd\":\"stop\",\"id\":1}"), kBusy);
    // The listener closes once the IO thread has ended.
    int listening = 1;
    for (int i = 0; i < 500 && listening; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        debug_server_get_status(&listening, nullptr, nullptr);
    }
    EXPECT_EQ(listening, 0);
}

}  // namespace
