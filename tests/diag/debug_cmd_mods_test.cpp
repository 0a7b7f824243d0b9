// The mod, resident-pack and netplay debug commands over the real loopback server, with a test
// thread standing in for the emulator.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "debug_client.h"
#include "debug_server_internal.h"
#include "disc/resident.h"
#include "host/launch_timing.h"
#include "psx/debug_server.h"
#include "psx/host_shell.h"
#include "psx/mod_runtime.h"

namespace {

using velmora::test::debug_request;

TEST(DebugModReplyEscape, EscapesDropsAndCuts)
{
    struct Case {
        std::string in, out;
    };
    // Quote, backslash and newline gain a backslash, while tab, carriage return and other control
    // characters vanish, so the result may be shorter than the input.
    const Case cases[] = {
        {"plain", "plain"},
        {"line one\nline two", "line one\\nline two"},
        {"say \"hi\" \\ back", "say \\\"hi\\\" \\\\ back"},
        {"tab\there\r\x01", "tabhere"},
        {"", ""},
    };
    char out[2048];
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        // The return value is the length written, without the terminator.
        EXPECT_EQ(debug_mod_reply_escape(c.in.c_str(), out, sizeof out), c.out.size());
        EXPECT_EQ(std::string(out), c.out);
    }
    // At most 2045 characters; an escape that would pass the room is left out whole.
    const std::string many(3000, 'a');
    EXPECT_EQ(debug_mod_reply_escape(many.c_str(), out, sizeof out), 2045u);
    // Six bytes hold five characters and a terminator. After "abcd" the escaped quote would need
    // two more, 4 + 2 = 6, so writing stops there. The e would have fitted by itself but is not
    // written either.
    char small[6];
    EXPECT_EQ(debug_mod_reply_escape("abcd\"e", small, sizeof small), 4u);
    EXPECT_STREQ(small, "abcd");
}

// One polling thread runs for the whole test here, so requests can be sent at any time between
// SetUp and TearDown.
class DebugModsResident : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (int attempt = 0; attempt < 16 && !port_; ++attempt) {
            const int port = velmora::test::free_loopback_port();
            debug_server_init(port);
            int listening = 0;
            debug_server_get_status(&listening, nullptr, nullptr);
            if (listening)
                port_ = port;
        }
        ASSERT_NE(port_, 0);
        // Started after the port assertion, so a failed SetUp leaves no thread running.
        emulator_ = std::thread([this] {
            while (!stop_.load()) {
                debug_server_poll();
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    }
    void TearDown() override
    {
        // The thread is stopped and joined before the shutdown so that no poll can run while the
        // server is being taken down.
        stop_.store(1);
        // If SetUp failed before the thread was started there is nothing to join, and join on such
        // a thread would throw.
        if (emulator_.joinable())
            emulator_.join();
        debug_server_shutdown();
    }
    std::string ask(const std::string& line) { return debug_request(port_, line); }

    int port_ = 0;
    std::atomic<int> stop_{0};
    // Must be joined before the fixture is destroyed: destroying a thread that is still joinable
    // ends the process.
    std::thread emulator_;
};

TEST_F(DebugModsResident, CountersEventsAndErrors)
{
    // The literal is split because a hex escape takes in every hex digit after it; without the
    // break, the c and a of "cam" would become part of the \x01.
    static const char kName[] = "hits\"\\\x01" "cam";
    const uint64_t saved = s_frame_count;
    // Counters are stamped with the mod runtime's vblank count of their last add.
    psx_mod_counter_add(kName, 3);
    mod_runtime_on_vblank();
    // Read between the vblank and the second add, so it is the count that this add is stamped
    // with. The total is 3 + 2 = 5, and the stamp of the first add is replaced.
    const uint64_t stamp = mod_runtime_vblank_count();
    psx_mod_counter_add(kName, 2);
    psx_resident_record("read", 7, 1234, 2048, 1);
    // The read event is recorded at the old frame and the miss at 50, which lets the frame_hi of
    // 45 below separate them.
    s_frame_count = 50;
    psx_resident_record("miss", -1, 99, 0, 0);

    const std::string counters = ask("{\"cmd\":\"mod_counters\",\"id\":4}");
    // Quotes, backslashes and control characters are dropped from the name.
    EXPECT_NE(counters.find("{\"name\":\"hitscam\",\"count\":5,\"last_frame\":" + std::to_string(stamp) + "}"),
              std::string::npos)
        << counters;
    EXPECT_EQ(counters.rfind("{\"id\":4,\"ok\":true,\"frame\":50,\"counters\":[", 0), 0u) << counters;

    struct Case {
        const char* request;
        std::string reply;
    };
    const Case cases[] = {
        {"{\"cmd\":\"mod_cmd\",\"id\":4}", "{\"id\":4,\"ok\":false,\"error\":\"name required\"}\n"},
        {"{\"cmd\":\"mod_cmd\",\"id\":4,\"name\":\"nope\",\"args\":\"1 2\"}",
         "{\"id\":4,\"ok\":false,\"error\":\"unknown mod command\"}\n"},
        {"{\"cmd\":\"resident_events\",\"id\":4,\"count\":0}", "{\"id\":4,\"ok\":false,\"error\":\"count must be positive\"}\n"},
        {"{\"cmd\":\"resident_events\",\"id\":4,\"count\":-3}", "{\"id\":4,\"ok\":false,\"error\":\"count must be positive\"}\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        EXPECT_EQ(ask(c.request), c.reply);
    }
    // The events text's members join the reply; frame bounds and the count select the newest.
    const std::string all = ask("{\"cmd\":\"resident_events\",\"id\":4,\"count\":\"abc\"}");
    // A count that is not a number is not refused as 0 and -3 are; the reply holds both events.
    EXPECT_EQ(all.rfind("{\"id\":4,\"ok\":true,\"total\":", 0), 0u) << all;
    EXPECT_NE(all.find("\"op\":\"read\",\"file\":7,\"lba\":1234"), std::string::npos) << all;
    EXPECT_NE(all.find("\"op\":\"miss\""), std::string::npos);
    // The negative frame_lo shuts nothing out, so the read event still appears.
    const std::string early = ask("{\"cmd\":\"resident_events\",\"id\":4,\"frame_lo\":-5,\"frame_hi\":45}");
    EXPECT_NE(early.find("\"op\":\"read\""), std::string::npos) << early;
    EXPECT_EQ(early.find("\"op\":\"miss\""), std::string::npos) << early;
    const std::string newest = ask("{\"cmd\":\"resident_events\",\"id\":4,\"count\":1}");
    EXPECT_EQ(newest.find("\"op\":\"read\""), std::string::npos) << newest;
    EXPECT_NE(newest.find("\"op\":\"miss\""), std::string::npos) << newest;

    EXPECT_EQ(ask("{\"cmd\":\"resident_status\",\"id\":4}").rfind("{\"id\":4,\"ok\":true,\"packs\":[", 0), 0u);
    const std::string np = ask("{\"cmd\":\"netplay_status\",\"id\":4}");
    EXPECT_EQ(np.rfind("{\"id\":4,\"ok\":true,\"active\":0,\"host\":0,\"rollback\":", 0), 0u) << np;
    EXPECT_NE(np.find("\"remote_lead\":"), std::string::npos);
    // This fixture does not restore the counter itself. The checks above are non-fatal, so this
    // line is reached even when one fails; a fatal assertion would skip it.
    s_frame_count = saved;
}

TEST(DebugLaunchLabelEscape, EscapesAndCutsAt384)
{
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"pkg.core", "pkg.core"},
        {"a\"b\\c", "a\\\"b\\\\c"},
        {"tab\tnl\n\x1f", "tab\\u0009nl\\u000A\\u001F"},
    };
    // Larger than 384, so the cuts tested below come from the function's own limit and not from
    // the buffer size.
    char out[400];
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        debug_launch_label_escape(c.in.c_str(), out, sizeof out);
        EXPECT_EQ(std::string(out), c.out);
    }
    // 382 characters then a control character: its six-character escape would pass 384.
    const std::string near = std::string(382, 'x') + "\x01" + "y";
    EXPECT_EQ(debug_launch_label_escape(near.c_str(), out, sizeof out), 382u);
    // 378 + 6 = 384 fits exactly, and then nothing is left for "yz".
    const std::string at = std::string(378, 'x') + "\x01" + "yz";
    EXPECT_EQ(debug_launch_label_escape(at.c_str(), out, sizeof out), 384u);
    EXPECT_EQ(std::string(out).substr(378), "\\u0001");
}

TEST_F(DebugModsResident, LaunchTimingsNewestOldestFirst)
{
    uint64_t before = 0;
    // The total runs for the whole process, so the test measures from where it stands now. A null
    // buffer with room for 0 fetches just that number.
    VelmoraV4::host_launch_timing_snapshot(nullptr, 0, &before, nullptr);
    {
        // A record is stored when its scope is destroyed, so the enclosing block has to end before
        // the timings are requested.
        VelmoraV4::HostLaunchTimingScope outer(VelmoraV4::kLaunchCommit, "pkg\"one", "feat\x01");
        outer.set_completed(true);
        VelmoraV4::HostLaunchTimingScope inner(VelmoraV4::kLaunchDiscHash, "pkg", "");
    }
    const std::string all = ask("{\"cmd\":\"host_launch_timings\",\"id\":6}");
    // The exact total is before + 2. overwritten stays 0 only while the process has stored no more
    // than the 256 records that fit.
    EXPECT_EQ(all.rfind("{\"id\":6,\"ok\":true,\"clock\":\"steady_us\",\"nested_durations_overlap\":true,\"capacity\":256,"
                        "\"total\":" + std::to_string(before + 2) + ",\"overwritten\":0,\"entries\":[",
                        0),
              0u)
        << all;
    // The inner scope closes first, so it is stored first; labels are escaped.
    const size_t inner = all.find("\"stage\":\"disc_hash\"");
    const size_t outer = all.find("\"stage\":\"commit\"");
    ASSERT_NE(inner, std::string::npos) << all;
    ASSERT_NE(outer, std::string::npos) << all;
    EXPECT_LT(inner, outer);
    EXPECT_NE(all.find("\"ok\":1,\"package\":\"pkg\\\"one\",\"feature\":\"feat\\u0001\",\"labels_truncated\":0}"),
              std::string::npos)
        << all;
    // count 1 keeps the newest record; a count below 1 is raised to 1.
    for (const char* req : {"{\"cmd\":\"host_launch_timings\",\"count\":1}", "{\"cmd\":\"host_launch_timings\",\"count\":-9}"}) {
        // The newest record is the outer commit scope, because it closed after the inner one.
        const std::string one = ask(req);
        EXPECT_NE(one.find("\"stage\":\"commit\""), std::string::npos) << one;
        EXPECT_EQ(one.find("\"stage\":\"disc_hash\""), std::string::npos) << one;
    }
}

}  // namespace
