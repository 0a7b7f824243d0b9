// The pad-input, route, savestate, turbo and dirty-break commands over the real loopback server,
// with a test thread standing in for the emulator; what they set is read back through the
// getters the emulator uses.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "debug_client.h"
#include "debug_server_internal.h"
#include "psx/cpu_state.h"
#include "psx/debug_server.h"
#include "psx/host_shell.h"

namespace {

using velmora::test::debug_request;

// The text goes into the JSON as it stands, without escaping, so an expected message holding a
// quote or backslash would have to be passed already escaped. The result ends in one newline, and
// because whole replies are compared, that newline counts.
std::string error_of(int id, const std::string& text)
{
    return "{\"id\":" + std::to_string(id) + ",\"ok\":false,\"error\":\"" + text + "\"}\n";
}

// Holds id 1, so a request compared with it must carry "id":1 as well.
const std::string kOk = "{\"id\":1,\"ok\":true}\n";

// Each test gets its own server on its own port, but the overrides, the route and the frame
// counter are globals that outlive it. SetUp and TearDown therefore both reset them.
class DebugInputCommands : public ::testing::Test {
protected:
    uint64_t saved_frame_ = 0;
    CPUState cpu_{};

    void SetUp() override
    {
        // The counter is fixed at 100 so that replies naming a frame, such as a route's
        // start_frame or the dirty-break record, can be compared exactly. TearDown puts the old
        // value back.
        saved_frame_ = s_frame_count;
        s_frame_count = 100;
        // A port found free can be taken by another process before the server binds it, so up to
        // 16 ports are tried. port_ stays 0 until the server itself reports that it is listening,
        // which also ends the loop.
        for (int attempt = 0; attempt < 16 && !port_; ++attempt) {
            const int port = velmora::test::free_loopback_port();
            debug_server_init(port);
            int listening = 0;
            debug_server_get_status(&listening, nullptr, nullptr);
            if (listening)
                port_ = port;
        }
        // A fatal failure here makes gtest skip the test body, so no test runs its requests
        // against port 0.
        ASSERT_NE(port_, 0);
        debug_server_set_cpu(&cpu_);
        ask("{\"cmd\":\"clear_input\",\"id\":1}");
        ask("{\"cmd\":\"input_route_clear\",\"id\":1}");
    }
    void TearDown() override
    {
        // These resets are requests themselves, so they have to be sent before the shutdown below.
        ask("{\"cmd\":\"clear_input\",\"id\":1}");
        ask("{\"cmd\":\"input_route_clear\",\"id\":1}");
        ask("{\"cmd\":\"turbo\",\"id\":1,\"enabled\":0}");
        ask("{\"cmd\":\"dirty_break_clear\",\"id\":1}");
        debug_server_shutdown();
        // cpu_ is a member of the fixture and dies with it, so the server must not keep its
        // address past this point.
        debug_server_set_cpu(nullptr);
        s_frame_count = saved_frame_;
    }
    // The emulator thread runs only while a request is answered, so the test reads the getters
    // after it has been joined.
    std::string ask(const std::string& line)
    {
        // Starts a polling thread for one request and joins it before returning. The join also
        // orders memory: what the command handler wrote is visible to the test, and the test can
        // write s_frame_count or cpu_ between calls without a race.
        std::atomic<int> stop{0};
        std::thread emulator([&stop] {
            while (!stop.load()) {
                debug_server_poll();
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
        // Commands are answered from debug_server_poll, so the polling thread has to exist before
        // this call waits for its reply.
        std::string reply = debug_request(port_, line);
        stop.store(1);
        emulator.join();
        return reply;
    }

    // 0 means that no server is listening yet; the loop and the assertion in SetUp both rely on
    // it.
    int port_ = 0;
};

TEST_F(DebugInputCommands, RefusalsComeInTheirOrderAndChangeNothing)
{
    struct Case {
        const char* request;
        const char* error;
    };
    // Several rows hold two faults to pin which check wins: press with pad_type 3 and no buttons
    // reports the buttons, and a route step with 0 frames and buttons 65536 reports the frames. A
    // negative number often counts as absent, as with slot -1 or enabled -1, yet buttons -1 is
    // "missing" for press and a bad pad word for a route step. Equal lo and hi, written with and
    // without 0x, make an invalid range.
    const Case cases[] = {
        // connected is checked first, even for the host layer and without buttons
        {"{\"cmd\":\"set_input\",\"id\":1,\"layer\":\"host\",\"connected\":2}",
         "connected must be -1 (automatic), 0, or 1"},
        {"{\"cmd\":\"set_input\",\"id\":1,\"connected\":-2,\"pad_type\":3}", "connected must be -1 (automatic), 0, or 1"},
        {"{\"cmd\":\"set_input\",\"id\":1,\"pad_type\":3}", "missing buttons"},
        {"{\"cmd\":\"set_input\",\"id\":1,\"buttons\":\"FFFE\",\"pad_type\":3}",
         "pad_type must be -1 (automatic), 0, 1, or 2"},
        {"{\"cmd\":\"press\",\"id\":1,\"connected\":2,\"buttons\":1}", "connected must be -1 (automatic), 0, or 1"},
        {"{\"cmd\":\"press\",\"id\":1,\"pad_type\":3}", "missing buttons"},
        {"{\"cmd\":\"press\",\"id\":1,\"buttons\":-1}", "missing buttons"},
        {"{\"cmd\":\"press\",\"id\":1,\"buttons\":\"0xFFFE\",\"pad_type\":-2}",
         "pad_type must be -1 (automatic), 0, 1, or 2"},
        {"{\"cmd\":\"input_route_append\",\"id\":1,\"frames\":0,\"buttons\":65536}", "frames must be positive"},
        {"{\"cmd\":\"input_route_append\",\"id\":1,\"buttons\":1}", "frames must be positive"},
        {"{\"cmd\":\"input_route_append\",\"id\":1,\"frames\":1,\"buttons\":\"0x10000\"}",
         "buttons must be a 16-bit pad word"},
        {"{\"cmd\":\"input_route_append\",\"id\":1,\"frames\":1,\"buttons\":-1}", "buttons must be a 16-bit pad word"},
        {"{\"cmd\":\"input_route_append\",\"id\":1,\"frames\":1}", "buttons must be a 16-bit pad word"},
        {"{\"cmd\":\"input_route_start\",\"id\":1}", "input route is empty"},
        {"{\"cmd\":\"savestate\",\"id\":1,\"op\":\"save\"}", "missing slot"},
        {"{\"cmd\":\"savestate\",\"id\":1,\"slot\":-1,\"op\":\"save\"}", "missing slot"},
        {"{\"cmd\":\"savestate\",\"id\":1,\"slot\":12,\"op\":\"save\"}", "slot 12 out of range (0..11)"},
        {"{\"cmd\":\"savestate\",\"id\":1,\"slot\":3}", "missing op"},
        {"{\"cmd\":\"savestate\",\"id\":1,\"slot\":3,\"op\":\"Save\"}", "op must be save|load"},
        {"{\"cmd\":\"turbo\",\"id\":1}", "missing enabled"},
        {"{\"cmd\":\"turbo\",\"id\":1,\"enabled\":-1,\"on\":-3}", "missing enabled"},
        {"{\"cmd\":\"dirty_break_range\",\"id\":1,\"hi\":\"80010000\"}", "missing lo"},
        {"{\"cmd\":\"dirty_break_range\",\"id\":1,\"lo\":\"80010000\"}", "missing hi"},
        {"{\"cmd\":\"dirty_break_range\",\"id\":1,\"lo\":\"80010000\",\"hi\":\"0x80010000\"}", "invalid range"},
        {"{\"cmd\":\"pause\",\"id\":1}",
         "pause is removed; query a ring buffer (fn_entry_tail, wtrace_dump, gpu_frame_dump, etc.) instead of "
         "synthesizing a snapshot"},
        {"{\"cmd\":\"continue\",\"id\":1}", "continue is removed (pause is removed; nothing to resume)"},
        {"{\"cmd\":\"step\",\"id\":1}",
         "step is removed; query a ring buffer over the window of interest instead of advancing N frames "
         "synchronously"},
        {"{\"cmd\":\"run_to_frame\",\"id\":1}",
         "run_to_frame is removed; use frame_range / read_frame_ram against the live frame ring buffer instead"},
    };
    // The rows share one server and run in order. input_route_start is refused as empty only
    // because the append rows before it stored nothing.
    for (const Case& c : cases)
        EXPECT_EQ(ask(c.request), error_of(1, c.error)) << c.request;

    // Nothing above took effect.
    EXPECT_EQ(debug_server_get_input_override(), 0xFFFFFFFFu);
    // With null pointers the getter tells just whether the host layer is set.
    EXPECT_EQ(debug_server_get_host_pad(nullptr, nullptr, nullptr, nullptr), 0);
    // The getter counts ports from 0 while the requests count from 1, so 0 here is the requests'
    // port 1. -1 means automatic.
    EXPECT_EQ(debug_server_get_pad_connected_override(0), -1);
    EXPECT_EQ(debug_server_get_pad_type_override(), -1);
    EXPECT_EQ(debug_server_turbo_enabled(), 0);
    // This reply ends in two newlines where others end in one. The exact comparisons in these
    // tests keep that difference, so a handler cannot change its line ending unnoticed.
    EXPECT_EQ(ask("{\"cmd\":\"input_route_status\",\"id\":1}"),
              "{\"id\":1,\"ok\":true,\"active\":false,\"steps\":0,\"index\":0,\"remaining\":0}\n\n");
    EXPECT_NE(ask("{\"cmd\":\"dirty_break_state\",\"id\":1}").find("\"active\":false"), std::string::npos);
}

TEST_F(DebugInputCommands, OverridesReachTheGettersAndClearPerPort)
{
    // lx 300 and rt 999 lie above a byte and are clamped to 255, not wrapped (300 would wrap to
    // 44). The axes and the trigger left out get their resting values, 0x80 and 0.
    EXPECT_EQ(ask("{\"cmd\":\"set_input\",\"id\":1,\"buttons\":\"0xFFBF\",\"pad_type\":1,\"connected\":1,\"lx\":300,"
                  "\"ry\":5,\"rt\":999}"),
              kOk);
    // Buttons above 16 bits are masked here, not refused as in a route step: 0x1FFEF becomes
    // 0xFFEF. The hex string needs no 0x prefix.
    EXPECT_EQ(ask("{\"cmd\":\"set_input\",\"id\":1,\"port\":2,\"buttons\":\"1FFEF\",\"connected\":0}"), kOk);
    for (int i = 0; i < 3; ++i) {  // held until changed
        EXPECT_EQ(debug_server_get_input_override(), 0xFFBFu);
        EXPECT_EQ(debug_server_get_input_override_port2(), 0xFFEFu);
    }
    uint8_t axes[4] = {};
    // Element 0 is lx and element 3 is ry. The assertion is fatal because the array means nothing
    // unless the getter returns 1.
    ASSERT_EQ(debug_server_get_axis_override(axes), 1);
    EXPECT_EQ(axes[0], 255);
    EXPECT_EQ(axes[1], 0x80);
    EXPECT_EQ(axes[2], 0x80);
    EXPECT_EQ(axes[3], 5);
    // Starting from -1 shows that the getter writes both values, including the 0 for the trigger
    // the request did not name.
    int lt = -1, rt = -1;
    ASSERT_EQ(debug_server_get_trigger_override(&lt, &rt), 1);
    EXPECT_EQ(lt, 0);
    EXPECT_EQ(rt, 255);
    EXPECT_EQ(debug_server_get_pad_type_override(), 1);
    EXPECT_EQ(debug_server_get_pad_connected_override(0), 1);
    EXPECT_EQ(debug_server_get_pad_connected_override(1), 0);

    // The override words appear in decimal: 65471 is 0xFFBF and 65519 is 0xFFEF. A frame count of
    // 0 stands for a held override. The host fields show their resting values, since the host
    // layer is off.
    const std::string status = ask("{\"cmd\":\"pad_status\",\"id\":1}");
    EXPECT_NE(status.find("\"override\":65471,\"override_frames\":0,\"override_pad_type\":1,\"override_p2\":65519,"
                          "\"override_p2_frames\":0,\"override_axes\":[255,128,128,5],\"override_axes_valid\":true,"
                          "\"host_layer\":false,\"host_buttons\":\"0xFFFF\",\"host_axes\":[128,128,128,128],"
                          "\"host_lt\":0,\"host_rt\":0}\n\n"),
              std::string::npos)
        << status;
    EXPECT_NE(status.find("\"slot0\":{\"buttons\":\"0x"), std::string::npos) << status;

    // port 1 clears only port 1 (the trigger override stays); port 2 only port 2.
    EXPECT_EQ(ask("{\"cmd\":\"clear_input\",\"id\":1,\"port\":1}"), kOk);
    // No override is the 32-bit value 0xFFFFFFFF. It cannot collide with a real pad word, because
    // those have 16 bits and "nothing pressed" is 0xFFFF.
    EXPECT_EQ(debug_server_get_input_override(), 0xFFFFFFFFu);
    EXPECT_EQ(debug_server_get_axis_override(nullptr), 0);
    EXPECT_EQ(debug_server_get_pad_type_override(), -1);
    EXPECT_EQ(debug_server_get_pad_connected_override(0), -1);
    EXPECT_EQ(debug_server_get_trigger_override(nullptr, nullptr), 1);
    EXPECT_EQ(debug_server_get_input_override_port2(), 0xFFEFu);
    EXPECT_EQ(debug_server_get_pad_connected_override(1), 0);

    // Port 1 is set again so that the next clear has something on the other port to leave alone.
    EXPECT_EQ(ask("{\"cmd\":\"set_input\",\"id\":1,\"buttons\":\"FFFE\"}"), kOk);
    EXPECT_EQ(ask("{\"cmd\":\"clear_input\",\"id\":1,\"port\":2}"), kOk);
    EXPECT_EQ(debug_server_get_input_override_port2(), 0xFFFFFFFFu);
    EXPECT_EQ(debug_server_get_pad_connected_override(1), -1);
    EXPECT_EQ(debug_server_get_input_override(), 0xFFFEu);

    // The host layer: buttons default to none pressed, the port and pad type are not applied.
    EXPECT_EQ(ask("{\"cmd\":\"set_input\",\"id\":1,\"layer\":\"host\",\"pad_type\":3,\"port\":2,\"lx\":7,\"lt\":400}"),
              kOk);
    uint16_t hb = 0;
    // The triggers start at 9, a value the request cannot produce here, so the 0 read back for hrt
    // must have been written by the getter.
    uint8_t ha[4] = {}, hlt = 9, hrt = 9;
    ASSERT_EQ(debug_server_get_host_pad(&hb, ha, &hlt, &hrt), 1);
    EXPECT_EQ(hb, 0xFFFF);
    EXPECT_EQ(ha[0], 7);
    EXPECT_EQ(ha[1], 0x80);
    EXPECT_EQ(hlt, 255);
    EXPECT_EQ(hrt, 0);
    // The request named port 2 and pad type 3. Neither override changed, and the pad type was not
    // even refused, though the normal layer rejects 3.
    EXPECT_EQ(debug_server_get_input_override_port2(), 0xFFFFFFFFu);
    EXPECT_EQ(debug_server_get_pad_type_override(), -1);
    // A port that is not a number clears everything: the host layer goes, and so does the 0xFFFE
    // still held on port 1.
    EXPECT_EQ(ask("{\"cmd\":\"clear_input\",\"id\":1,\"port\":\"x\"}"), kOk);
    EXPECT_EQ(debug_server_get_host_pad(nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(debug_server_get_input_override(), 0xFFFFFFFFu);
}

// Reading the button getter is what uses up a press, one frame per call. An extra read anywhere in
// this test would shift the counts.
TEST_F(DebugInputCommands, PressCountsFramesAndZeroHolds)
{
    struct Case {
        const char* request;
        int frames;  // getter calls that still see the buttons; -1 held
    };
    // Leaving out frames gives 2.
    const Case cases[] = {
        {"{\"cmd\":\"press\",\"id\":1,\"buttons\":\"0xBFFF\"}", 2},
        {"{\"cmd\":\"press\",\"id\":1,\"buttons\":\"0xBFFF\",\"frames\":5}", 5},
        {"{\"cmd\":\"press\",\"id\":1,\"buttons\":\"0xBFFF\",\"frames\":0}", -1},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(ask(c.request), kOk) << c.request;
        // A held press has no end to reach, so ten reads stand in for it, more than the longest
        // counted press here.
        const int seen = c.frames < 0 ? 10 : c.frames;
        for (int i = 0; i < seen; ++i)
            EXPECT_EQ(debug_server_get_input_override(), 0xBFFFu) << c.request << " call " << i;
        // The read after the last counted frame must find the override gone. The held row skips
        // this and leaves port 1 pressed when the loop ends.
        if (c.frames >= 0) {
            EXPECT_EQ(debug_server_get_input_override(), 0xFFFFFFFFu) << c.request;
        }
    }
    // Port 2 masks to 16 bits too, so 0x1BFFF reads as 0xBFFF for one call and is then gone.
    EXPECT_EQ(ask("{\"cmd\":\"press\",\"id\":1,\"port\":2,\"buttons\":\"0x1BFFF\",\"frames\":1,\"lx\":1}"), kOk);
    EXPECT_EQ(debug_server_get_input_override_port2(), 0xBFFFu);
    EXPECT_EQ(debug_server_get_input_override_port2(), 0xFFFFFFFFu);
    EXPECT_EQ(debug_server_get_axis_override(nullptr), 0);  // axes belong to port 1
}

TEST_F(DebugInputCommands, RouteStepsPlayFromTheirStartFrame)
{
    EXPECT_EQ(ask("{\"cmd\":\"input_route_append\",\"id\":1,\"frames\":2,\"buttons\":\"0xFFFE\"}"),
              "{\"id\":1,\"ok\":true,\"steps\":1}\n\n");
    EXPECT_EQ(ask("{\"cmd\":\"input_route_append\",\"id\":1,\"frames\":1,\"buttons\":0}"),
              "{\"id\":1,\"ok\":true,\"steps\":2}\n\n");
    // Gives port 1 a held press and an axis, so that the start below has something to clear.
    ASSERT_EQ(ask("{\"cmd\":\"press\",\"id\":1,\"buttons\":1,\"frames\":0,\"lx\":3}"), kOk);
    // A start frame already passed (or 0) starts at once and reports the current frame.
    EXPECT_EQ(ask("{\"cmd\":\"input_route_start\",\"id\":1,\"at_frame\":50}"),
              "{\"id\":1,\"ok\":true,\"steps\":2,\"start_frame\":100}\n\n");
    EXPECT_EQ(debug_server_get_axis_override(nullptr), 0);  // start clears the port-1 overrides
    // Steps cannot be added while a route is active, so a route has to be complete before it
    // starts.
    EXPECT_EQ(ask("{\"cmd\":\"input_route_append\",\"id\":1,\"frames\":1,\"buttons\":0}"),
              error_of(1, "input route is active"));
    EXPECT_EQ(ask("{\"cmd\":\"input_route_status\",\"id\":1}"),
              "{\"id\":1,\"ok\":true,\"active\":true,\"steps\":2,\"index\":0,\"remaining\":2}\n\n");
    // s_frame_count stays at 100 here; the reads themselves move the route on. Two reads give the
    // first step, one the second, and the fourth finds no override. The status request before them
    // used up nothing.
    EXPECT_EQ(debug_server_get_input_override(), 0xFFFEu);
    EXPECT_EQ(debug_server_get_input_override(), 0xFFFEu);
    EXPECT_EQ(debug_server_get_input_override(), 0x0000u);
    EXPECT_EQ(debug_server_get_input_override(), 0xFFFFFFFFu);  // the route ended by itself
    // The finished route keeps its two steps with the index past the last one, which is why it can
    // be started again below without new appends.
    EXPECT_EQ(ask("{\"cmd\":\"input_route_status\",\"id\":1}"),
              "{\"id\":1,\"ok\":true,\"active\":false,\"steps\":2,\"index\":2,\"remaining\":0}\n\n");

    // A later start frame is reported and waited for.
    EXPECT_EQ(ask("{\"cmd\":\"input_route_start\",\"id\":1,\"at_frame\":102}"),
              "{\"id\":1,\"ok\":true,\"steps\":2,\"start_frame\":102}\n\n");
    // At frame 100 the route is still waiting. This read gives no override and uses up no step,
    // since the first step is still there at frame 102.
    EXPECT_EQ(debug_server_get_input_override(), 0xFFFFFFFFu);
    s_frame_count = 102;
    EXPECT_EQ(debug_server_get_input_override(), 0xFFFEu);
    // Stopping in the middle of a step ends the route and sets the index back to 0 but keeps the
    // steps; input_route_clear is what removes them.
    EXPECT_EQ(ask("{\"cmd\":\"input_route_stop\",\"id\":1}"), kOk);
    EXPECT_EQ(ask("{\"cmd\":\"input_route_status\",\"id\":1}"),
              "{\"id\":1,\"ok\":true,\"active\":false,\"steps\":2,\"index\":0,\"remaining\":0}\n\n");

    // The route holds 4096 steps.
    ask("{\"cmd\":\"input_route_clear\",\"id\":1}");
    // Fills the table directly in place of sending 4095 requests. This relies on the route being
    // inactive, as append would otherwise be refused for that reason.
    for (unsigned i = 0; i < debug_overrides::kRouteSteps; ++i)
        debug_overrides::s_input_route[i] = {1, 0};
    // One short of full: the next append takes the last place and reports 4096, and the one after
    // it is refused.
    debug_overrides::s_input_route_count = debug_overrides::kRouteSteps - 1;
    EXPECT_EQ(ask("{\"cmd\":\"input_route_append\",\"id\":1,\"frames\":1,\"buttons\":0}"),
              "{\"id\":1,\"ok\":true,\"steps\":4096}\n\n");
    EXPECT_EQ(ask("{\"cmd\":\"input_route_append\",\"id\":1,\"frames\":1,\"buttons\":0}"),
              error_of(1, "input route is full"));
}

TEST_F(DebugInputCommands, TurboDirtyBreakAndSnapshotState)
{
    // A negative enabled counts as absent, so on is used in its place. When enabled is 0 or more
    // it wins, as the request with enabled 0 and on 1 shows.
    EXPECT_EQ(ask("{\"cmd\":\"turbo\",\"id\":1,\"enabled\":-1,\"on\":1}"), "{\"id\":1,\"ok\":true,\"enabled\":1}\n");
    EXPECT_EQ(debug_server_turbo_enabled(), 1);
    EXPECT_EQ(ask("{\"cmd\":\"turbo_state\",\"id\":1}"), "{\"id\":1,\"ok\":true,\"enabled\":1}\n");
    EXPECT_EQ(ask("{\"cmd\":\"turbo\",\"id\":1,\"enabled\":0,\"on\":1}"), "{\"id\":1,\"ok\":true,\"enabled\":0}\n");
    EXPECT_EQ(debug_server_turbo_enabled(), 0);

    // The bounds are read as hex with or without 0x, and the reply writes both with the prefix and
    // eight digits.
    EXPECT_EQ(ask("{\"cmd\":\"dirty_break_range\",\"id\":1,\"lo\":\"80010000\",\"hi\":\"0x80020000\"}"),
              "{\"id\":1,\"ok\":true,\"active\":true,\"lo\":\"0x80010000\",\"hi\":\"0x80020000\"}\n");
    // Registers 31, 4 and 29 are ra, a0 and sp in the MIPS convention. They are set before the hit
    // because the record takes its values from the state passed with it.
    cpu_.gpr[31] = 0x80011111;
    cpu_.gpr[4] = 4;
    cpu_.gpr[29] = 0x801FFF00;
    // 0x8000FFFC is one word below lo, so it returns 0 and leaves no trace: the count reads 1
    // after the real hit that follows.
    EXPECT_EQ(debug_server_dirty_break_maybe_pause(0x8000FFFC, &cpu_), 0);
    EXPECT_EQ(debug_server_dirty_break_maybe_pause(0x80010004, &cpu_), 1);
    // A hit disarms the range, so active is false while the bounds stay. paused is false even
    // though the call returned 1. The expected count of 1 also requires that nothing hit a range
    // earlier in this process.
    EXPECT_EQ(ask("{\"cmd\":\"dirty_break_state\",\"id\":1}"),
              "{\"id\":1,\"ok\":true,\"active\":false,\"lo\":\"0x80010000\",\"hi\":\"0x80020000\",\"hits\":1,"
              "\"target\":\"0x80010004\",\"ra\":\"0x80011111\",\"a0\":\"0x00000004\",\"a1\":\"0x00000000\","
              "\"a2\":\"0x00000000\",\"a3\":\"0x00000000\",\"sp\":\"0x801FFF00\",\"frame\":100,\"paused\":false}\n");
    // Re-arming zeroes the record but keeps the hit count.
    ask("{\"cmd\":\"dirty_break_range\",\"id\":1,\"lo\":\"0\",\"hi\":\"10\"}");
    EXPECT_EQ(ask("{\"cmd\":\"dirty_break_state\",\"id\":1}"),
              "{\"id\":1,\"ok\":true,\"active\":true,\"lo\":\"0x00000000\",\"hi\":\"0x00000010\",\"hits\":1,"
              "\"target\":\"0x00000000\",\"ra\":\"0x00000000\",\"a0\":\"0x00000000\",\"a1\":\"0x00000000\","
              "\"a2\":\"0x00000000\",\"a3\":\"0x00000000\",\"sp\":\"0x00000000\",\"frame\":0,\"paused\":false}\n");
    EXPECT_EQ(ask("{\"cmd\":\"dirty_break_clear\",\"id\":1}"), kOk);
    // 0x4 lies inside the range 0 to 0x10 armed above, so the 0 returned here comes from the clear
    // and not from the address.
    EXPECT_EQ(debug_server_dirty_break_maybe_pause(0x4, &cpu_), 0);

    const std::string snap = ask("{\"cmd\":\"snapshot_status\",\"id\":1}");
    // rfind with position 0 can match only at the start, so this tests a prefix; the value of site
    // is left open.
    EXPECT_EQ(snap.rfind("{\"id\":1,\"ok\":true,\"callback_active\":false,\"host_call_depth\":0,\"site\":", 0), 0u)
        << snap;
    const std::string rewind = ask("{\"cmd\":\"rewind_status\",\"id\":1}");
    EXPECT_EQ(rewind.rfind("{\"id\":1,\"ok\":true,\"enabled\":", 0), 0u) << rewind;
    EXPECT_NE(rewind.find("\"snaps\":"), std::string::npos);
    EXPECT_EQ(rewind.substr(rewind.size() - 3), "}\n\n");
    const std::string ss = ask("{\"cmd\":\"savestate_status\",\"id\":1}");
    EXPECT_EQ(ss.rfind("{\"id\":1,\"ok\":true,\"generation\":", 0), 0u) << ss;
    EXPECT_NE(ss.find("\"last_slot\":"), std::string::npos) << ss;
}

}  // namespace
