/*
 * Runs a fixture program under a cycle budget, then checks three records of that run against each
 * other: the frame counter, the host stamps and the device trace.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/ps1_exe.h"
#include "core_session.h"
#include "psx/cycles.h"
#include "psx/debug_server.h"
#include "psx/host_shell.h"
#include "psx/host_span.h"

namespace {

// The runner's vblank keeps the host frame's books: one frame count and one stamp per vblank, and
// the device trace sees every vblank raise with guest time moving on.
TEST(RunnerFramesTest, EveryVblankAdvancesTheFrameAndStampsIt)
{
    // Static because the machine keeps the context it was reset with, which must outlive the test
    // body.
    static CPUState context;
    std::string error;
    const auto exe =
        Velmora::PS1ExeParser::parse_file(std::string(VELMORA_FIXTURE_DIR) + "/cpu_bound.exe", error);
    ASSERT_TRUE(exe) << error;
    velmora::tools::core_session_reset(&context, {});
    ASSERT_TRUE(velmora::tools::core_session_load_exe(&context, *exe, error)) << error;
    device_trace_reset();
    device_trace_arm(1);
    const uint64_t stamps_before = host_frame_stamp_total();
    // At the PS1's 33.87 MHz this is about 0.24 s, some 14 frames at 60 Hz, which leaves room
    // above the floor of 10.
    velmora::tools::core_session_set_cycle_budget(8'000'000);
    velmora::tools::core_session_run(&context);
    device_trace_arm(0);

    const uint64_t frames = s_frame_count;
    ASSERT_GE(frames, 10u);
    ASSERT_EQ(host_frame_stamp_total() - stamps_before, frames);
    uint32_t last_frame = 0;
    uint64_t last_time = 0;
    for (uint64_t n = stamps_before; n < stamps_before + frames; ++n) {
        uint32_t frame = 0;
        uint64_t time_us = 0;
        ASSERT_EQ(host_frame_stamp_get(n, &frame, &time_us, nullptr, nullptr, nullptr, nullptr), 1);
        // Starting from 0, the first stamp must carry frame 1; a gap or repeat fails, while equal
        // times pass below.
        EXPECT_EQ(frame, last_frame + 1);
        EXPECT_GE(time_us, last_time);
        last_frame = frame;
        last_time = time_us;
    }

    std::vector<DeviceTraceRecord> dev(1024);
    const unsigned got = device_trace_get(dev.data(), unsigned(dev.size()));
    unsigned vblanks = 0;
    for (unsigned i = 0; i < got; ++i) {
        if (dev[i].source == 0)
            ++vblanks;
        if (i > 0) {
            EXPECT_GE(dev[i].cycle, dev[i - 1].cycle);
        }
    }
    // A lower bound only: extra vblank raises pass, fewer than the counted frames fail.
    EXPECT_GE(vblanks, frames);
    velmora::tools::core_session_set_cycle_budget(0);
}

}  // namespace
