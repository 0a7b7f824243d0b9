// The renderer switch commands over the real loopback server, with a test thread standing in for
// the emulator: every switch reads back what the linked renderer reports, before and after a set.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <regex>
#include <string>
#include <thread>

#include "debug_client.h"
#include "debug_server_internal.h"
#include "psx/debug_server.h"
#include "psx/gl_renderer.h"
#include "psx/gr_backend.h"
#include "psx/mod_runtime.h"
#include "psx/postfx.h"
#include "psx/present_telemetry.h"
#include "psx/render_pass.h"

namespace {

using velmora::test::debug_request;

// Runs a debug server on a loopback port, sends it JSON command lines and compares the reply text
// with what the renderer's own getters return in the same process. The fixture's second thread
// polls the server for the whole test, because the test thread blocks in ask() until an answer
// arrives. Renderer state and the present ring belong to the process, not the fixture, so tests
// restore what they set or count from a starting total. The DebugRendererReplies tests need no
// server: they fill records by hand, pass them to a reply builder with a stack buffer and check
// the text.
class DebugRendererSwitches : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A port reported free can be taken before the server binds it, so up to 16 ports are
        // tried. port_ stays 0 until one works, and a nonzero port_ ends the loop.
        for (int attempt = 0; attempt < 16 && !port_; ++attempt) {
            const int port = velmora::test::free_loopback_port();
            debug_server_init(port);
            int listening = 0;
            // The listening flag is how a failed start shows here; the init call gives the loop
            // nothing to test.
            debug_server_get_status(&listening, nullptr, nullptr);
            if (listening)
                port_ = port;
        }
        // A fatal failure here leaves SetUp before the thread starts. GoogleTest then skips the
        // test body but still runs TearDown.
        ASSERT_NE(port_, 0);
        emulator_ = std::thread([this] {
            while (!stop_.load()) {
                debug_server_poll();
                // The pause keeps the loop from spinning on a core, at the cost of a short delay
                // before a command is picked up.
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    }
    void TearDown() override
    {
        // The order matters: stop the loop, join the thread, then shut the server down, so that no
        // poll can run during or after the shutdown.
        stop_.store(1);
        // The thread is not joinable if SetUp gave up early. If it did start it must be joined,
        // since destroying a joinable std::thread ends the program.
        if (emulator_.joinable())
            emulator_.join();
        debug_server_shutdown();
    }
    // Returns the reply with its closing line break, which the expected texts therefore include.
    std::string ask(const std::string& line) { return debug_request(port_, line); }

    int port_ = 0;
    // Written by the test thread and read by the polling thread, hence atomic.
    std::atomic<int> stop_{0};
    std::thread emulator_;
};

TEST_F(DebugRendererSwitches, RepliesReadTheRenderersGetters)
{
    // One row per switch. Getters are widened to long long so that signed and unsigned ones share
    // a type and print the same way through std::to_string.
    struct Switch {
        const char* cmd;
        const char* key;
        std::function<long long()> get;
        std::function<void(int)> set;
        int probe;  // a value to set, then restored
    };
    // In a new row, key must be the member name used in both request and reply, and probe should
    // differ from the value at start, or the set proves little.
    const Switch switches[] = {
        {"accurate_blending", "on", [] { return gl_renderer_accurate_blending(); },
         [](int v) { gl_renderer_set_accurate_blending(v); }, 1},
        {"texture_filter", "mode", [] { return gr_texture_filter(); }, [](int v) { gr_set_texture_filter(v); }, 1},
        {"dithering", "mode", [] { return gl_renderer_dithering(); }, [](int v) { gl_renderer_set_dithering(v); }, 2},
        {"gl_ws_ablate", "mode", [] { return (long long)gl_renderer_get_ws_ablate(); },
         [](int v) { gl_renderer_set_ws_ablate(unsigned(v)); }, 3},
        {"gl_wide_fast", "on", [] { return gl_renderer_get_wide_fast(); }, [](int v) { gl_renderer_set_wide_fast(v); },
         0},
        {"gl_texwin_batch", "on", [] { return gl_renderer_get_texture_window_batching(); },
         [](int v) { gl_renderer_set_texture_window_batching(v); }, 0},
    };
    for (const Switch& s : switches) {
        SCOPED_TRACE(s.cmd);
        const std::string head = "{\"cmd\":\"" + std::string(s.cmd) + "\",\"id\":9";
        // A lambda and not a string, so that each call reads the getter afresh, after the command
        // has run. With dithering at 2 it gives {"id":9,"ok":true,"mode":2} and a line break.
        const auto expect = [&s] {
            return "{\"id\":9,\"ok\":true,\"" + std::string(s.key) + "\":" + std::to_string(s.get()) + "}\n";
        };
        const long long before = s.get();
        // A query, and a negative value, change nothing.
        std::string reply = ask(head + "}");
        EXPECT_EQ(reply, expect());
        reply = ask(head + ",\"" + s.key + "\":-1}");
        EXPECT_EQ(reply, expect());
        // The text comparison alone would miss a changed value, because the expected text follows
        // the getter. Comparing with the saved value catches it.
        EXPECT_EQ(s.get(), before);
        // A set (here as quoted text) reaches the renderer and the reply shows its read-back.
        reply = ask(head + ",\"" + s.key + "\":\"" + std::to_string(s.probe) + "\"}");
        EXPECT_EQ(reply, expect());
        // Checks the value itself: a command that ignored the set would still pass the text
        // comparison above.
        EXPECT_EQ(s.get(), s.probe);
        // The setting outlives this test, so it is put back for whatever runs next in the process.
        s.set(int(before));
    }

    // The getters are read before the request, so the exact match relies on no pass or frame being
    // counted in between.
    const unsigned aa = gl_renderer_post_aa();
    char want[160];
    std::snprintf(want, sizeof want, "{\"id\":9,\"ok\":true,\"mode\":%u,\"passes\":%llu,\"gpu_us\":%.1f}\n", aa,
                  (unsigned long long)gl_renderer_post_aa_passes(), gl_renderer_post_aa_gpu_us());
    EXPECT_EQ(ask("{\"cmd\":\"post_aa\",\"id\":9}"), want);
    std::snprintf(want, sizeof want, "{\"id\":9,\"ok\":true,\"on\":%d,\"frames\":%llu}\n",
                  gl_renderer_fmv_chroma_smoothing(), (unsigned long long)gl_renderer_fmv_chroma_frames());
    EXPECT_EQ(ask("{\"cmd\":\"fmv_chroma\",\"id\":9}"), want);
}

TEST_F(DebugRendererSwitches, PresentRingWindowIsTheNewestOldestFirst)
{
    // The total keeps running across tests, so sequence numbers are expected relative to it: the
    // five commits below become rows base to base + 4.
    const uint64_t base = present_ring_total();
    const uint8_t kinds[] = {0, 1, 2, 3, 9};
    // The index is worked into both widths to make every row recognisable: i = 2 commits source
    // 322x240 and output 402, which the reply lists as 402,322,240.
    for (int i = 0; i < 5; ++i)
        present_ring_commit(kinds[i], uint16_t(320 + i), 240, uint16_t(400 + i));
    const std::string reply = ask("{\"cmd\":\"present_ring\",\"id\":2,\"n\":3}");
    const std::string head = "{\"id\":2,\"ok\":true,\"total\":" + std::to_string(base + 5) + ",\"events\":[";
    // rfind with position 0 is a prefix test. It is an ASSERT because the substr further down
    // needs a reply of at least four characters.
    ASSERT_EQ(reply.rfind(head, 0), 0u) << reply;
    // Rows seq, frame, path, output width, source width and height, ...; an unknown kind is "?".
    const std::string s2 = std::to_string(base + 2), s4 = std::to_string(base + 4);
    EXPECT_NE(reply.find("[" + s2 + ","), std::string::npos) << reply;
    EXPECT_NE(reply.find(",\"wide\",402,322,240,"), std::string::npos) << reply;
    EXPECT_NE(reply.find(",\"canonical\",403,323,240,"), std::string::npos) << reply;
    EXPECT_NE(reply.find("[" + s4 + ",") , std::string::npos);
    EXPECT_NE(reply.find(",\"?\",404,324,240,"), std::string::npos) << reply;
    // Row base + 1 lies just outside the window of three, so its name and output width must not
    // appear.
    EXPECT_EQ(reply.find("\"native43\",401"), std::string::npos) << reply;
    // Kind 2 was committed before kind 3, so the older row has to come first in the text.
    EXPECT_LT(reply.find("\"wide\""), reply.find("\"canonical\""));
    EXPECT_EQ(reply.substr(reply.size() - 4), "]]}\n");

    // n is clamped to 1..4096: 0 gives the newest row only.
    const std::string one = ask("{\"cmd\":\"present_ring\",\"id\":2,\"n\":0}");
    // The double bracket ties the newest row to the start of the list; the next check shows that
    // the row before it was left out.
    EXPECT_NE(one.find("\"events\":[[" + s4 + ","), std::string::npos) << one;
    EXPECT_EQ(one.find("\"canonical\""), std::string::npos) << one;

    // Without a GL pipeline the renderer rings are empty windows.
    EXPECT_EQ(ask("{\"cmd\":\"gl_coh_ring\",\"id\":2,\"frame_min\":999999}"),
              "{\"id\":2,\"ok\":true,\"total\":" + std::to_string(gl_renderer_coh_total()) + ",\"events\":[]}\n");
}

TEST_F(DebugRendererSwitches, InterpolationAndBatchSitesFollowTheRenderer)
{
    uint32_t enabled = 0, suspended = 0;
    int32_t valid = 0, source = 0, cadence = 0;
    double host_hz = 0, target_hz = 0;
    uint64_t swaps = 0, captures = 0, duplicates = 0;
    // Both diagnostics are read before the request, so the counters must stand still until the
    // server has answered.
    gl_renderer_interpolation_diag(&enabled, &suspended, &valid, &host_hz, &target_hz, &swaps);
    gl_renderer_interpolation_source_diag(&source, &cadence, &captures, &duplicates);
    char want[512];
    // Source 1 is reported as "flip" and any other value as "vblank". The frequencies carry three
    // decimals.
    std::snprintf(want, sizeof want,
                  "{\"id\":3,\"ok\":true,\"enabled\":%u,\"suspended\":%u,\"history\":%d,\"host_hz\":%.3f,"
                  "\"target_hz\":%.3f,\"swaps\":%llu,\"source\":\"%s\",\"flip_period\":%d,\"captures\":%llu,"
                  "\"duplicates\":%llu}\n",
                  enabled, suspended, valid, host_hz, target_hz, (unsigned long long)swaps,
                  source == 1 ? "flip" : "vblank", cadence, (unsigned long long)captures,
                  (unsigned long long)duplicates);
    EXPECT_EQ(ask("{\"cmd\":\"gl_interp\",\"id\":3}"), want);
    const std::string sites = ask("{\"cmd\":\"batch_sites\",\"id\":3}");
    // Only the shape is fixed, as the array contents depend on the renderer. regex_match must
    // cover the whole reply, and the dot does not match a line break, so the rows have to stay on
    // one line.
    EXPECT_TRUE(std::regex_match(sites, std::regex(R"(\{"id":3,"ok":true,"tex":\[.*\],"flat":\[.*\]\}\n)"))) << sites;
}

// The reply builders fed records the headless renderer never produces.
std::string frame_perf_text(const GlPerfAggregate& all, const GlPerfAggregate& wide, const GlPerfAggregate& narrow)
{
    char buf[4096];
    DebugText t{buf, sizeof buf, 0};
    // The values are distinct and start with 9, so a shifted or reordered batch_diag list would
    // show.
    const uint64_t batch[9] = {9, 1, 2, 3, 4, 5, 6, 7, 8};
    debug_frame_perf_reply(t, 4, int(all.samples), all, wide, narrow, 0.25, 2, batch);
    // The conversion to std::string stops at the terminator, so the builder has to leave one in
    // the buffer.
    return buf;
}

// The derived figures of the wide record: 2.0 ms over 500 primitives is 4.000 us each, 3.0 ms over
// 4 mirror passes is 750 us each, and 2.0 - 3.0 ms of canonical time is raised to 0.
TEST(DebugRendererReplies, FramePerfComputedMembers)
{
    GlPerfAggregate all{}, wide{}, narrow{};
    all.samples = 30;
    all.prims_avg = 1234.6;
    wide.samples = 20.9;  // sample counts are truncated
    wide.scene_gpu_ms_avg = 2.0;
    wide.prims_avg = 500;
    wide.mirror_gpu_ms_avg = 3.0;  // above the scene time: the canonical share is 0, not negative
    wide.mirror_passes_avg = 4;
    narrow.samples = 9;
    narrow.scene_gpu_ms_avg = 1.5;  // no primitives: no per-primitive cost
    const std::string r = frame_perf_text(all, wide, narrow);
    EXPECT_EQ(r.rfind(R"({"id":4,"ok":true,"samples":30,"wide_frames":20,"frames_4_3":9,"tex_frac":0.250,)"
                      R"("ws_ablate":2,"batch_diag":[9,1,2,3,4,5,6,7,8],"all":{)", 0), 0u) << r;
    // Averages of primitives are rounded, 1234.6 to 1235, unlike the sample counts, where 20.9
    // becomes 20.
    EXPECT_NE(r.find(R"("prims_avg":1235})"), std::string::npos) << r;
    EXPECT_NE(r.find(R"("wide_16_9":{"n":20,)"), std::string::npos) << r;
    EXPECT_NE(r.find(R"("per_prim_us":4.000,"mirror_gpu_ms_avg":3.000,"mirror_gpu_ms_max":0.000,)"
                     R"("canon_gpu_ms_avg":0.000,"mirror_passes_avg":4.0,"mirror_pass_us":750.000,)"),
              std::string::npos) << r;
    EXPECT_NE(r.find(R"("a4_3":{"n":9,)"), std::string::npos) << r;
    // A zero divisor gives 0.000 instead of infinity. The two closing braces also show that the
    // 4:3 section ends the reply.
    EXPECT_NE(r.find(R"("prims_avg":0,"per_prim_us":0.000,"cpu_flush_ms_avg":0.000,"batches_avg":0.0}})"),
              std::string::npos) << r;
    // Now the mirror time is below the scene time, so the canonical share is 2.0 - 0.5 = 1.500 ms,
    // and with no passes the cost per pass is 0.
    wide.mirror_gpu_ms_avg = 0.5;
    wide.mirror_passes_avg = 0;
    const std::string r2 = frame_perf_text(all, wide, narrow);
    EXPECT_NE(r2.find(R"("canon_gpu_ms_avg":1.500,"mirror_passes_avg":0.0,"mirror_pass_us":0.000,)"),
              std::string::npos) << r2;
}

std::string pass_stats_text(const RenderPassStats& s)
{
    // Has to hold the whole reply, including an abort detail that escaping can stretch to 1152
    // bytes.
    char buf[8192];
    DebugText t{buf, sizeof buf, 0};
    debug_render_pass_stats_reply(t, 7, s);
    return buf;
}

TEST(DebugRendererReplies, RenderPassStatsEscapesTextsAndKeepsShape)
{
    RenderPassStats s{};
    s.last_device_read = 0x1F801810;
    // The first and last of the six counters are set, which pins the order of the names: index 0
    // is "spu" and index 5 is "other".
    s.dropped[0] = 3;
    s.dropped[5] = 4;
    std::string r = pass_stats_text(s);
    EXPECT_EQ(r.rfind(R"({"id":7,"ok":true,"plans":0,)", 0), 0u) << r;
    EXPECT_NE(r.find(R"("last_device_read":"1f801810",)"), std::string::npos) << r;
    EXPECT_NE(r.find(R"("dropped":{"spu":3,"cd":0,"timer":0,"dma":0,"gpu":0,"other":4},)"), std::string::npos) << r;
    // Both status values come from the running module and not from the record, so the expected
    // numbers are asked for in the same way.
    EXPECT_NE(r.find(R"("status":)" + std::to_string(psx_mod_render_pass_status()) + ","), std::string::npos);
    EXPECT_NE(r.find(R"("local_status":)" + std::to_string(psx_mod_render_local_view_status()) + ","),
              std::string::npos);
    // With a zeroed record the failure is the literal null; once a reason is set below, the same
    // member becomes an object.
    EXPECT_NE(r.find(R"(,"last_failure":null,"last_abort_detail":"","span_fail":{"reason":)"), std::string::npos) << r;
    // The builder itself adds no line break after the closing braces.
    EXPECT_EQ(r.substr(r.size() - 2), "}}");

    // A detail that fills its whole field without a terminator: every byte escaped, nothing read
    // beyond the field (the counter after it holds no zero byte).
    s.verify_checks = 0x2121212121212121ull;
    // A brace list has no terminator, so sizeof is 5 and the pattern repeats evenly across the
    // field.
    const char pattern[] = {'"', '\\', '\n', '\x1f', 'a'};
    for (size_t i = 0; i < sizeof s.last_abort_detail; ++i)
        s.last_abort_detail[i] = pattern[i % sizeof pattern];
    s.last_failure.reason = "begin \"refused\"";
    s.last_failure.gl_resource = "fbo\\1";
    s.last_failure.rect[2] = 320;
    r = pass_stats_text(s);
    std::string want;
    for (size_t i = 0; i < sizeof s.last_abort_detail; ++i) {
        const char* esc[] = {"\\\"", "\\\\", "\\u000A", "\\u001F", "a"};
        want += esc[i % sizeof pattern];
    }
    EXPECT_NE(r.find(",\"last_abort_detail\":\"" + want + "\",\"span_fail\":"), std::string::npos) << r;
    EXPECT_NE(r.find(R"("last_failure":{"reason":"begin \"refused\"","attempt":0,)"), std::string::npos) << r;
    EXPECT_NE(r.find(R"("rect":{"x":0,"y":0,"w":320,"h":0},"gl":{"reason":"","resource":"fbo\\1","status":0,)"),
              std::string::npos) << r;
    EXPECT_NE(r.find(R"("generation_rect":{"x":0,"y":0,"w":0,"h":0},"fbo_status":0,"gl_error_before":0,)"
                     R"("gl_error":0}},"last_abort_detail")"),
              std::string::npos) << r;
    // Control bytes only: the longest escape, 1152 bytes, is kept whole.
    std::memset(s.last_abort_detail, 1, sizeof s.last_abort_detail);
    std::string controls;
    for (size_t i = 0; i < sizeof s.last_abort_detail; ++i)
        controls += "\\u0001";
    r = pass_stats_text(s);
    EXPECT_NE(r.find(",\"last_abort_detail\":\"" + controls + "\",\"span_fail\":"), std::string::npos) << r;
}

TEST(DebugRendererReplies, StereoCaptureArrayAndItsOverflow)
{
    StereoCaptureRecord rec[2] = {};
    rec[0].serial = 5;
    rec[0].cycle = 1000;
    rec[0].eye_w = 640;
    rec[0].eye_h = 480;
    // Five of the six offsets are given: three for the first eye and two for the second. The last
    // stays 0 from the zeroed record.
    const int32_t view[5] = {1, -2, 3, 40, -50};
    // The offsets are split over two fields, the first four values (16 bytes) in view and the
    // fifth in view_tail, and the reply has to join them again.
    std::memcpy(rec[0].view, view, 16);
    std::memcpy(rec[0].view_tail, view + 4, 4);
    rec[1] = rec[0];
    rec[1].serial = 6;
    char buf[1024];
    // No records is a success with an empty array, not a refusal.
    ASSERT_TRUE(debug_stereo_capture_array(rec, 0, buf, sizeof buf));
    EXPECT_STREQ(buf, "[]");
    ASSERT_TRUE(debug_stereo_capture_array(rec, 2, buf, sizeof buf));
    const std::string one = R"({"pair_id":5,"guest_cycle":1000,"width":640,"height":480,"left_eye":0,)"
                            R"("right_eye":1,"view_offset":[[1,-2,3],[40,-50,0]]})";
    std::string two = one;
    // The first ":5," is the one after pair_id, so only the serial number changes.
    two.replace(two.find(":5,"), 3, ":6,");
    EXPECT_EQ(std::string(buf), "[" + one + "," + two + "]");

    // The array, its terminator and one spare byte must fit: one byte less refuses the whole array.
    const size_t exact = one.size() + 4;
    ASSERT_TRUE(debug_stereo_capture_array(rec, 1, buf, exact));
    EXPECT_EQ(std::string(buf), "[" + one + "]");
    EXPECT_FALSE(debug_stereo_capture_array(rec, 1, buf, exact - 1));
    // A second record adds its own length and one comma.
    const size_t both = exact + two.size() + 1;
    EXPECT_TRUE(debug_stereo_capture_array(rec, 2, buf, both));
    EXPECT_FALSE(debug_stereo_capture_array(rec, 2, buf, both - 1));
}

}  // namespace
