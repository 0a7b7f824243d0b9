// The widescreen debug commands over the real loopback server, with a test thread standing in for
// the emulator: the UI-group dump, the census switch and dump, and the background refill switch.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "debug_client.h"
#include "debug_server_internal.h"
#include "psx/debug_server.h"
#include "psx/gl_renderer.h"
#include "psx/gpu.h"
#include "psx/gpu_widescreen.h"
#include "psx/gpu_ws_config.h"
#include "psx/gr_backend.h"
#include "psx/host_shell.h"
#include "psx/ws_bg2d.h"
#include "psx/ws_sites.h"
#include "../temp_dir.h"

namespace {

using velmora::test::debug_request;

// The emulator thread is not started by SetUp. Each test first prepares the GPU state and globals
// on its own thread, then calls start_emulator, sends its requests, and stops the thread again
// before it reads shared state directly.
class DebugWidescreen : public ::testing::Test {
protected:
    uint64_t saved_frame_ = 0;
    void SetUp() override
    {
        // The frame counter is a global that the census test overwrites; TearDown restores it from
        // here.
        saved_frame_ = s_frame_count;
        gr_set_backend(GR_KIND_SOFTWARE);
        gpu_init();
        for (int attempt = 0; attempt < 16 && !port_; ++attempt) {
            const int port = velmora::test::free_loopback_port();
            debug_server_init(port);
            int listening = 0;
            debug_server_get_status(&listening, nullptr, nullptr);
            if (listening)
                port_ = port;
        }
        ASSERT_NE(port_, 0);
    }
    void TearDown() override
    {
        // Runs even when a test has already stopped the thread: the second call finds nothing to
        // join. The census and refill switches go back to 1 because tests turn them off.
        stop_emulator();
        debug_server_shutdown();
        gpu_ws_census_set(1);
        gpu_ws_tarn_set_freshfix(1);
        s_frame_count = saved_frame_;
        gpu_init();
    }
    void start_emulator()
    {
        emulator_ = std::thread([this] {
            while (!stop_.load()) {
                debug_server_poll();
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    }
    void stop_emulator()
    {
        stop_.store(1);
        if (emulator_.joinable())
            emulator_.join();
        // Cleared only after the join, so the loop cannot miss the stop request, and a later
        // start_emulator would get a thread that keeps polling.
        stop_.store(0);
    }
    std::string ask(const std::string& line) { return debug_request(port_, line); }

    int port_ = 0;
    std::atomic<int> stop_{0};
    std::thread emulator_;
};

// The census counter as text. It is taken before the emulator starts, and the replies must carry
// the same value, since the requests draw nothing.
std::string seq_now() { return std::to_string(gpu_ws_census_seq()); }

TEST_F(DebugWidescreen, CensusSwitchDumpAndErrors)
{
    // One rectangle drawn in frame 77 while the emulator thread is not running.
    s_frame_count = 77;
    gpu_ws_census_set(1);
    // The three words make up one GP0 rectangle: command 0x60 with its colour, then y = 16 in the
    // high half and x = 32 in the low half, then a size of 8 by 8. The source address set before
    // each word is what the dumped row shows as src_addr.
    for (const uint32_t w : {0x60FF0000u, 0x00100020u, 0x00080008u}) {
        gpu_set_gp0_source(0x80010004);
        gpu_write_gp0(w);
    }
    const std::string seq = seq_now();
    // Must live until the dump has been read back below. The path is put into the request and the
    // expected reply without escaping, so it may not hold quotes or backslashes.
    TempDir dir;
    const std::string out = (dir.path / "census.csv").string();

    start_emulator();
    EXPECT_EQ(ask("{\"cmd\":\"ws_census\",\"id\":3,\"action\":\"off\"}"), "{\"id\":3,\"ok\":true,\"on\":0,\"seq\":" + seq + "}\n");
    // A valid action wins over the range keys: the lone start is ignored here, while without an
    // action it is an error in the next request.
    EXPECT_EQ(ask("{\"cmd\":\"ws_census\",\"id\":4,\"action\":\"on\",\"start\":1}"),
              "{\"id\":4,\"ok\":true,\"on\":1,\"seq\":" + seq + "}\n");
    EXPECT_EQ(ask("{\"cmd\":\"ws_census\",\"id\":5,\"start\":5}"), "{\"id\":5,\"ok\":false,\"error\":\"missing start/end (or action on|off)\"}\n");
    // An unknown action is treated like a missing one and ends in the same error text.
    EXPECT_EQ(ask("{\"cmd\":\"ws_census\",\"id\":6,\"action\":\"flip\"}"),
              "{\"id\":6,\"ok\":false,\"error\":\"missing start/end (or action on|off)\"}\n");
    // Both ends of the range are included, so 77 to 77 finds the one row drawn in frame 77.
    EXPECT_EQ(ask("{\"cmd\":\"ws_census\",\"id\":7,\"start\":77,\"end\":77,\"out\":\"" + out + "\"}"),
              "{\"id\":7,\"ok\":true,\"rows\":1,\"path\":\"" + out + "\",\"seq\":" + seq + "}\n");
    EXPECT_EQ(ask("{\"cmd\":\"ws_census\",\"id\":8,\"start\":0,\"end\":5,\"out\":\"/nonexistent-dir/c.csv\"}"),
              "{\"id\":8,\"ok\":false,\"error\":\"census dump: cannot open file\"}\n");
    stop_emulator();

    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "frame,src_addr,cam_x,cam_y,x,y,xmin,xmax,base_x,opcode,tagged\n"
                          "77,0x80010004,0,0,32,16,32,32,0,0x60,0\n");
}

TEST_F(DebugWidescreen, UiGroupsReplyIsOneObject)
{
    start_emulator();
    const std::string reply = ask("{\"cmd\":\"ws_ui_groups\",\"id\":9}");
    stop_emulator();
    char members[4096];
    // Builds the expected text from the same state once the emulator thread has stopped. The
    // function yields only the members, without outer braces, so they can follow id and ok inside
    // a single object.
    psx_ws_ui_groups_json(members, sizeof members);
    EXPECT_EQ(reply, "{\"id\":9,\"ok\":true," + std::string(members) + "}\n");
    EXPECT_NE(reply.find("\"items\":[]"), std::string::npos);
}

TEST_F(DebugWidescreen, TarnFreshfixSwitchAndValidation)
{
    start_emulator();
    EXPECT_EQ(ask("{\"cmd\":\"tarn_freshfix\",\"id\":2,\"on\":0}"),
              "{\"id\":2,\"ok\":true,\"freshfix\":0,\"last_refill_cols\":0,\"validate_total\":0,\"validate_bad\":-1}\n");
    // Without "on" the switch keeps its value, here the 0 from the request before. A validate_bad
    // of -1 means that no comparison was asked for, as opposed to 0 for one that found nothing
    // wrong.
    EXPECT_EQ(ask("{\"cmd\":\"tarn_freshfix\",\"id\":3}"),
              "{\"id\":3,\"ok\":true,\"freshfix\":0,\"last_refill_cols\":0,\"validate_total\":0,\"validate_bad\":-1}\n");
    // No stage in memory: nothing to compare, nothing bad.
    EXPECT_EQ(ask("{\"cmd\":\"tarn_freshfix\",\"id\":4,\"on\":1,\"validate\":1}"),
              "{\"id\":4,\"ok\":true,\"freshfix\":1,\"last_refill_cols\":0,\"validate_total\":0,\"validate_bad\":0}\n");
    stop_emulator();
}

// The stretch switches and matcher settings the two stretch rows change, put back afterwards.
struct StretchState {
    // The initialisers copy the globals when the object is created, so a test has to declare it
    // before its first change. The destructor restores them however the test body ends.
    int on = g_ws_bd_stretch_on, pct = g_ws_bd_stretch_pct, thresh = g_ws_bd_phase_thresh,
        mode = g_ws_bd_phase_mode, dbg_mode = g_dbg_mode;
    uint32_t lo = g_dbg_lo, hi = g_dbg_hi, clut = g_dbg_clut;
    uint32_t bd_lo = g_ws_backdrop_lo, bd_hi = g_ws_backdrop_hi, src_lo = g_bdg_src_lo, src_hi = g_bdg_src_hi;
    ~StretchState()
    {
        g_ws_bd_stretch_on = on;
        g_ws_bd_stretch_pct = pct;
        g_ws_bd_phase_thresh = thresh;
        g_ws_bd_phase_mode = mode;
        g_dbg_mode = dbg_mode;
        g_dbg_lo = lo;
        g_dbg_hi = hi;
        g_dbg_clut = clut;
        g_ws_backdrop_lo = bd_lo;
        g_ws_backdrop_hi = bd_hi;
        g_bdg_src_lo = src_lo;
        g_bdg_src_hi = src_hi;
        // The published present values are not saved like the rest; they simply return to zero.
        for (auto* g : {&g_bdg_applied, &g_bdg_prims, &g_bdg_cur, &g_bdg_base, &g_bdg_w, &g_bdg_off})
            g->store(0);
    }
};

TEST_F(DebugWidescreen, BackdropStretchStoresKnobsAndReportsLastPresent)
{
    StretchState keep;
    g_ws_bd_stretch_on = 0;
    g_ws_bd_stretch_pct = 0;
    g_ws_bd_phase_thresh = 0;
    g_ws_bd_phase_mode = 0;
    // What the last present published, a negative offset among it.
    g_bdg_applied = 3;
    g_bdg_prims = 41;
    g_bdg_cur = 1;
    g_bdg_base = 1024;
    g_bdg_w = 426;
    g_bdg_off = -5;
    g_ws_backdrop_lo = 0x8001A2B0;
    g_ws_backdrop_hi = 0x800FFFFF;
    g_bdg_src_lo = 0x10;
    g_bdg_src_hi = 0xABCDEF01;
    // Every reply must end in this same text, because no present happens between the requests.
    // Addresses are printed as eight lower-case hex digits without a prefix, so 0x10 becomes
    // 00000010, while the offset keeps its sign.
    const std::string dbg = ",\"dbg\":{\"applied\":3,\"prims\":41,\"wide_cur\":1,\"base\":1024,\"wide_w\":426,\"off\":-5,"
                            "\"bd_lo\":\"8001a2b0\",\"bd_hi\":\"800fffff\",\"src_lo\":\"00000010\",\"src_hi\":\"abcdef01\"}}\n";
    // The rows depend on their order, since each starts from the knobs the row before left behind.
    // In the third, pct stays 130 because -40 is ignored, while thresh drops from 8 to 0.
    const struct {
        const char* args;
        const char* knobs;  // on, pct, thresh, mode after the request
    } cases[] = {
        {"", "\"on\":0,\"pct\":0,\"thresh\":0,\"mode\":0"},
        {",\"on\":1,\"pct\":130,\"thresh\":8,\"mode\":2", "\"on\":1,\"pct\":130,\"thresh\":8,\"mode\":2"},
        // -1 and other negatives leave a knob alone; 0 is stored; a quoted number counts.
        {",\"on\":-1,\"pct\":-40,\"thresh\":0,\"mode\":-1", "\"on\":1,\"pct\":130,\"thresh\":0,\"mode\":2"},
        {",\"pct\":\"125\",\"on\":0", "\"on\":0,\"pct\":125,\"thresh\":0,\"mode\":2"},
        {",\"mode\":\"x\"", "\"on\":0,\"pct\":125,\"thresh\":0,\"mode\":2"},
    };
    start_emulator();
    int id = 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        ++id;
        EXPECT_EQ(ask("{\"cmd\":\"ws_backdrop_stretch\",\"id\":" + std::to_string(id) + c.args + "}"),
                  "{\"id\":" + std::to_string(id) + ",\"ok\":true," + c.knobs + dbg);
    }
    stop_emulator();
    // Checks the variable itself and not just the reply, after the thread has been joined.
    EXPECT_EQ(g_ws_bd_stretch_pct, 125);
}

TEST_F(DebugWidescreen, DbgStretchArmsMatcherAndMasksBounds)
{
    StretchState keep;
    g_dbg_mode = 0;
    g_ws_bd_stretch_on = 0;
    g_ws_bd_phase_mode = 0;
    g_ws_bd_stretch_pct = 0;
    g_dbg_lo = g_dbg_hi = g_dbg_clut = 0;
    g_bdg_applied = 7;
    // The match counters are not reset, so the expected text is built from whatever value they
    // have now. The requests draw nothing and leave them unchanged.
    const uint32_t matched = g_dbg_match_n, tagged = g_dbg_match_tagged;
    const std::string tail =
        ",\"matched\":" + std::to_string(matched) + ",\"matched_tagged\":" + std::to_string(tagged) + ",\"applied\":7}\n";
    // Again each row builds on the one before. 0xA0012340 loses its top three bits and becomes
    // 00012340, and clut 0x12345 keeps 2345. In the last row the overlong bound first saturates to
    // ffffffff and is then masked to 1fffffff.
    const struct {
        const char* args;
        const char* reply;  // mode, on, pct, lo, hi, clut
    } cases[] = {
        // Bounds alone change nothing else; the top three address bits and the CLUT's high half go.
        {",\"lo\":\"0xA0012340\",\"hi\":\"ffffffff\",\"clut\":\"0x12345\"",
         "\"mode\":0,\"on\":0,\"pct\":0,\"lo\":\"00012340\",\"hi\":\"1fffffff\",\"clut\":\"2345\""},
        // A mode switches the stretch and the phase gate on.
        {",\"mode\":2,\"pct\":150", "\"mode\":2,\"on\":1,\"pct\":150,\"lo\":\"00012340\",\"hi\":\"1fffffff\",\"clut\":\"2345\""},
        // Negative numbers and bounds that are not hex leave everything as it was.
        {",\"mode\":-1,\"pct\":-1,\"lo\":\"zz\",\"hi\":\"-5\",\"clut\":\"\"",
         "\"mode\":2,\"on\":1,\"pct\":150,\"lo\":\"00012340\",\"hi\":\"1fffffff\",\"clut\":\"2345\""},
        // Mode 0 is stored yet still arms the stretch; a bound longer than 32 bits saturates.
        {",\"mode\":0,\"lo\":\"123456789abcdef\"", "\"mode\":0,\"on\":1,\"pct\":150,\"lo\":\"1fffffff\",\"hi\":\"1fffffff\",\"clut\":\"2345\""},
    };
    start_emulator();
    int id = 20;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        ++id;
        EXPECT_EQ(ask("{\"cmd\":\"ws_dbg_stretch\",\"id\":" + std::to_string(id) + c.args + "}"),
                  "{\"id\":" + std::to_string(id) + ",\"ok\":true," + c.reply + tail);
    }
    stop_emulator();
    // The phase mode does not appear in the reply, so it is read directly; it was 0 at the start
    // and a request with a mode has set it to 1.
    EXPECT_EQ(g_ws_bd_phase_mode, 1);
}

}  // namespace
