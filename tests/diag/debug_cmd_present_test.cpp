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
#include "psx/postfx.h"
#include "psx/present_telemetry.h"

namespace {

using velmora::test::debug_request;

class DebugRendererSwitches : public ::testing::Test {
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
        emulator_ = std::thread([this] {
            while (!stop_.load()) {
                debug_server_poll();
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    }
    void TearDown() override
    {
        stop_.store(1);
        if (emulator_.joinable())
            emulator_.join();
        debug_server_shutdown();
    }
    std::string ask(const std::string& line) { return debug_request(port_, line); }

    int port_ = 0;
    std::atomic<int> stop_{0};
    std::thread emulator_;
};

TEST_F(DebugRendererSwitches, RepliesReadTheRenderersGetters)
{
    struct Switch {
        const char* cmd;
        const char* key;
        std::function<long long()> get;
        std::function<void(int)> set;
        int probe;  // a value to set, then restored
    };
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
        const auto expect = [&s] {
            return "{\"id\":9,\"ok\":true,\"" + std::string(s.key) + "\":" + std::to_string(s.get()) + "}\n";
        };
        const long long before = s.get();
        // A query, and a negative value, change nothing.
        std::string reply = ask(head + "}");
        EXPECT_EQ(reply, expect());
        reply = ask(head + ",\"" + s.key + "\":-1}");
        EXPECT_EQ(reply, expect());
        EXPECT_EQ(s.get(), before);
        // A set (here as quoted text) reaches the renderer and the reply shows its read-back.
        reply = ask(head + ",\"" + s.key + "\":\"" + std::to_string(s.probe) + "\"}");
        EXPECT_EQ(reply, expect());
        EXPECT_EQ(s.get(), s.probe);
        s.set(int(before));
    }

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
    const uint64_t base = present_ring_total();
    const uint8_t kinds[] = {0, 1, 2, 3, 9};
    for (int i = 0; i < 5; ++i)
        present_ring_commit(kinds[i], uint16_t(320 + i), 240, uint16_t(400 + i));
    const std::string reply = ask("{\"cmd\":\"present_ring\",\"id\":2,\"n\":3}");
    const std::string head = "{\"id\":2,\"ok\":true,\"total\":" + std::to_string(base + 5) + ",\"events\":[";
    ASSERT_EQ(reply.rfind(head, 0), 0u) << reply;
    // Rows seq, frame, path, output width, source width and height, ...; an unknown kind is "?".
    const std::string s2 = std::to_string(base + 2), s4 = std::to_string(base + 4);
    EXPECT_NE(reply.find("[" + s2 + ","), std::string::npos) << reply;
    EXPECT_NE(reply.find(",\"wide\",402,322,240,"), std::string::npos) << reply;
    EXPECT_NE(reply.find(",\"canonical\",403,323,240,"), std::string::npos) << reply;
    EXPECT_NE(reply.find("[" + s4 + ",") , std::string::npos);
    EXPECT_NE(reply.find(",\"?\",404,324,240,"), std::string::npos) << reply;
    EXPECT_EQ(reply.find("\"native43\",401"), std::string::npos) << reply;
    EXPECT_LT(reply.find("\"wide\""), reply.find("\"canonical\""));
    EXPECT_EQ(reply.substr(reply.size() - 4), "]]}\n");

    // n is clamped to 1..4096: 0 gives the newest row only.
    const std::string one = ask("{\"cmd\":\"present_ring\",\"id\":2,\"n\":0}");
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
    gl_renderer_interpolation_diag(&enabled, &suspended, &valid, &host_hz, &target_hz, &swaps);
    gl_renderer_interpolation_source_diag(&source, &cadence, &captures, &duplicates);
    char want[512];
    std::snprintf(want, sizeof want,
                  "{\"id\":3,\"ok\":true,\"enabled\":%u,\"suspended\":%u,\"history\":%d,\"host_hz\":%.3f,"
                  "\"target_hz\":%.3f,\"swaps\":%llu,\"source\":\"%s\",\"flip_period\":%d,\"captures\":%llu,"
                  "\"duplicates\":%llu}\n",
                  enabled, suspended, valid, host_hz, target_hz, (unsigned long long)swaps,
                  source == 1 ? "flip" : "vblank", cadence, (unsigned long long)captures,
                  (unsigned long long)duplicates);
    EXPECT_EQ(ask("{\"cmd\":\"gl_interp\",\"id\":3}"), want);
    const std::string sites = ask("{\"cmd\":\"batch_sites\",\"id\":3}");
    EXPECT_TRUE(std::regex_match(sites, std::regex(R"(\{"id":3,"ok":true,"tex":\[.*\],"flat":\[.*\]\}\n)"))) << sites;
}

}  // namespace
