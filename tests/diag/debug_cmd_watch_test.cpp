// Ring windows of the load-transition and call/return commands with more records than a reply
// shows, through the in-process server.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "debug_client.h"
#include "debug_server_internal.h"
#include "psx/debug_server.h"
#include "psx/interp.h"
#include "psx/present_telemetry.h"

namespace {

// Collects, in order of appearance, the integers that directly follow the quoted key and a colon.
// The closing quote is part of the pattern, so "seq" does not match a longer key that begins with
// it. The key goes into the pattern unescaped and must hold no regex characters; a quoted number
// is not picked up.
std::vector<long long> numbers_of(const std::string& text, const std::string& key)
{
    std::vector<long long> out;
    const std::regex re("\"" + key + "\":(-?[0-9]+)");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
        out.push_back(std::stoll((*it)[1].str()));
    return out;
}

class DebugRingWindows : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A port counts only once the server reports that it is listening. After 16 failures port_
        // is still 0 and the assertion below ends the test before a thread exists, which is why
        // TearDown asks joinable() first.
        for (int attempt = 0; attempt < 16 && !port_; ++attempt) {
            const int port = velmora::test::free_loopback_port();
            debug_server_init(port);
            int listening = 0;
            debug_server_get_status(&listening, nullptr, nullptr);
            if (listening)
                port_ = port;
        }
        ASSERT_NE(port_, 0);
        emulator_ = std::thread([this] {
            while (!stop_.load()) {
                debug_server_poll();
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    }
    void TearDown() override
    {
        // The polling thread has to end before the shutdown, so that no poll runs while the server
        // is taken down.
        stop_.store(1);
        if (emulator_.joinable())
            emulator_.join();
        debug_server_shutdown();
    }
    std::string ask(const std::string& line) { return velmora::test::debug_request(port_, line); }

    int port_ = 0;
    std::atomic<int> stop_{0};
    std::thread emulator_;
};

TEST_F(DebugRingWindows, LoadTransitionsListTheNewestOldestFirst)
{
    const uint64_t before = load_transition_total();
    // Each note differs from the one before, so each is recorded.
    for (int i = 0; i < 1000; ++i)
        load_transition_note(i & 1, 0, 0, i);
    const uint64_t total = before + 1000;
    struct Case {
        int count;
        size_t listed;
    };
    // The count is held between 1 and 512: 9999 lists 512 records and 0 still lists one.
    const Case cases[] = {{512, 512}, {9999, 512}, {0, 1}, {3, 3}};
    for (const Case& c : cases) {
        const std::string r = ask("{\"cmd\":\"load_transitions\",\"id\":1,\"count\":" + std::to_string(c.count) + "}");
        // Finding the prefix at position 0 makes this a starts-with check. The total covers every
        // note taken so far, not just the listed records.
        ASSERT_EQ(r.rfind("{\"id\":1,\"ok\":true,\"total\":" + std::to_string(total) + ",\"edges\":[\n", 0), 0u) << r;
        const std::vector<long long> seqs = numbers_of(r, "seq");
        ASSERT_EQ(seqs.size(), c.listed) << c.count;
        // Running numbers start at 0, so the newest is total - 1. With the loop below, a count of
        // 3 must list total - 3, total - 2 and total - 1.
        EXPECT_EQ(seqs.back(), (long long)total - 1);
        for (size_t i = 1; i < seqs.size(); ++i)
            EXPECT_EQ(seqs[i], seqs[i - 1] + 1);
        // The record of running number s was noted with load_run s - before.
        EXPECT_EQ(numbers_of(r, "load_run").back(), 999);
        EXPECT_EQ(r.substr(r.size() - 4), "]}\n\n");
    }
}

TEST_F(DebugRingWindows, CallReturnDumpShowsTheNewest64)
{
    // These globals outlive the test, so their values are put back at its end.
    const uint32_t lo = g_callret_lo, hi = g_callret_hi;
    const uint64_t seq = g_callret_seq;
    g_callret_lo = 0x80010000;
    g_callret_hi = 0x80020000;
    g_callret_seq = 100;
    for (uint64_t k = 0; k < 100; ++k) {
        CallRetEntry& e = g_callret_ring[k % PSX_CALLRET_RING_SIZE];
        e = {};
        e.cycle = 1000 + k;
        e.target = 0x80010000u + uint32_t(k) * 4;
    }
    const std::string r = ask("{\"cmd\":\"callret_watch\",\"id\":2}");
    // With 100 entries noted and 64 shown, the oldest one listed is k = 36, hence cycle 1036; the
    // last is k = 99, cycle 1099.
    EXPECT_EQ(r.rfind("{\"id\":2,\"ok\":true,\"armed\":true,\"lo\":\"0x80010000\",\"hi\":\"0x80020000\",\"total\":100,"
                      "\"entries\":[{\"cyc\":1036,",
                      0),
              0u)
        << r.substr(0, 200);
    const std::vector<long long> cycles = numbers_of(r, "cyc");
    ASSERT_EQ(cycles.size(), 64u);
    EXPECT_EQ(cycles.front(), 1036);
    EXPECT_EQ(cycles.back(), 1099);
    EXPECT_EQ(r.substr(r.size() - 4), "}]}\n");
    g_callret_lo = lo;
    g_callret_hi = hi;
    g_callret_seq = seq;
}

}  // namespace
