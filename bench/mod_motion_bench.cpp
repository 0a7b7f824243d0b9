// Frame-generation helpers on a running machine: a motion set of 4,096 matrices sampled, paired
// and blended back into guest RAM, and the GTE projection hook while a frame is captured.
#include "core_session.h"
#include "psx/cpu_state.h"
#include "psx/gte.h"
#include "psx/mod_api.h"
#include "psx/mod_runtime.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

constexpr uint32_t kEntries = 4096, kBase = 0x80100000u;

CPUState s_ctx;

void write_matrices(double degrees, int32_t shift)
{
    for (uint32_t i = 0; i < kEntries; ++i) {
        const double r = (degrees + i % 90) * 3.14159265358979323846 / 180.0;
        PSXMotionMatrix m{};
        m.m[0][0] = int16_t(std::lround(std::cos(r) * 4096));
        m.m[0][1] = int16_t(std::lround(-std::sin(r) * 4096));
        m.m[1][0] = int16_t(std::lround(std::sin(r) * 4096));
        m.m[1][1] = m.m[0][0];
        m.m[2][2] = 4096;
        m.t[0] = int32_t(i) + shift;
        m.t[1] = -int32_t(i);
        m.t[2] = 1000;
        psx_motion_write_matrix(kBase + 32 * i, &m, 1);
    }
}

void track_frame(MotionSet* set, uint32_t frame)
{
    psx_motion_begin(set, frame);
    for (uint32_t i = 0; i < kEntries; ++i)
        psx_motion_track(set, PSX_MOTION_MATRIX, kBase + 32 * i, i);
}

// Prepare (sort both frames, pair by merge, continuity tests) and apply at the half.
void BM_MotionPrepareApply4096(benchmark::State& state)
{
    velmora::tools::core_session_reset(&s_ctx, {});
    MotionSet* set = psx_motion_set_create(kEntries);
    write_matrices(0, 0);
    track_frame(set, 1);
    psx_motion_prepare(set, nullptr, nullptr);
    uint32_t frame = 2, pairs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        write_matrices(frame % 2 ? 3 : 0, frame % 2 ? 4 : 0);
        track_frame(set, frame++);
        state.ResumeTiming();
        pairs = psx_motion_prepare(set, nullptr, nullptr);
        psx_motion_apply(set, 0.5);
    }
    if (pairs != kEntries)
        state.SkipWithError("not every entry paired");
    psx_motion_set_destroy(set);
}
BENCHMARK(BM_MotionPrepareApply4096)->Unit(benchmark::kMicrosecond);

// One RTPT while a history captures: the hook's record and append plus the command itself, against
// the command alone.
void BM_RtptCapturing(benchmark::State& state)
{
    velmora::tools::core_session_reset(&s_ctx, {});
    ProjectionHistory* h = psx_projection_create(262144);
    const bool capture = state.range(0) != 0;
    gte_write_ctrl(&s_ctx, 0, 4096);
    gte_write_ctrl(&s_ctx, 2, 4096);
    gte_write_ctrl(&s_ctx, 4, 4096);
    gte_write_ctrl(&s_ctx, 7, 1000);
    gte_write_ctrl(&s_ctx, 26, 300);
    s_ctx.gpr[31] = 0x80012340u;
    uint32_t n = 0;
    for (auto _ : state) {
        if ((n++ & 0x3FFF) == 0 && capture) {
            state.PauseTiming();
            psx_projection_capture_end(h, 1, 100);
            psx_projection_capture_begin(h);
            state.ResumeTiming();
        }
        gte_write_data(&s_ctx, 0, n & 0xFF);
        gte_execute(&s_ctx, 0x4A000000u | (1u << 19) | 0x30);
    }
    psx_projection_capture_end(h, 1, 100);
    psx_projection_destroy(h);
}
BENCHMARK(BM_RtptCapturing)->Arg(0)->Arg(1)->ArgName("capturing");

}  // namespace
