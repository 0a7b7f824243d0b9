// GTE command throughput through the full command frame (unpack, command, write-back, hooks).
#include <benchmark/benchmark.h>

#include "psx/gte.h"
#include "psx/gte_neighbours.h"
#include "psx/memory.h"
#include "psx/pgxp.h"

namespace {

constexpr uint32_t kRtpt = 0x4A280030;  // sf = 1
constexpr uint32_t kNcct = 0x4A28043F;  // sf = 1, lm = 1

void setup(CPUState& ctx)
{
    // A rotated camera, three vertices in front of it, one light and a far colour.
    const uint32_t ctrl[][2] = {
        {0, 0x00000F80}, {1, 0x00000100}, {2, 0x00000F00}, {3, 0xFF000000}, {4, 0x0FF0},
        {5, 20}, {6, -30u}, {7, 3000}, {8, 0x08000800}, {9, 0x0800}, {12, 0x0400},
        {13, 200}, {14, 200}, {15, 200}, {16, 0x00001000}, {18, 0x1000}, {20, 0x1000},
        {24, 160u << 16}, {25, 120u << 16}, {26, 600}, {27, -0x100u}, {28, 0x1400000},
    };
    for (const auto& r : ctrl)
        gte_write_ctrl(&ctx, r[0], r[1]);
    const uint32_t data[][2] = {
        {0, 0x00640032}, {1, 0xFF38}, {2, 0xFF9C0190}, {3, 0x012C}, {4, 0x00C8FE70}, {5, 0x0050},
        {6, 0x30804020},
    };
    for (const auto& r : data)
        gte_write_data(&ctx, r[0], r[1]);
}

void BM_GteRtpt(benchmark::State& state)
{
    CPUState ctx{};
    setup(ctx);
    for (auto _ : state) {
        gte_execute(&ctx, kRtpt);
        benchmark::DoNotOptimize(ctx.gte_data[14]);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_GteRtpt);

void BM_GteNcct(benchmark::State& state)
{
    CPUState ctx{};
    setup(ctx);
    for (auto _ : state) {
        gte_execute(&ctx, kNcct);
        benchmark::DoNotOptimize(ctx.gte_data[22]);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_GteNcct);

// Precision on: every projected vertex enters the FIFO shadow through the floating projection,
// gets a projection record and a geometry-correction cell. Items are projected vertices.
void BM_GteRtptPrecise(benchmark::State& state)
{
    memory_reset();
    pgxp_set_preserve_projection(1);
    pgxp_set_projection_tracking(1);
    gte_geometry_correction_set(1);
    pgxp_set_enabled(1);
    CPUState ctx{};
    setup(ctx);
    for (auto _ : state) {
        gte_execute(&ctx, kRtpt);
        benchmark::DoNotOptimize(ctx.gte_data[14]);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 3);
    gte_geometry_correction_set(0);
    pgxp_set_projection_tracking(0);
    pgxp_set_preserve_projection(0);
    pgxp_set_enabled(0);
}
BENCHMARK(BM_GteRtptPrecise);

void BM_GteRtptPlainPerVertex(benchmark::State& state)
{
    CPUState ctx{};
    setup(ctx);
    for (auto _ : state) {
        gte_execute(&ctx, kRtpt);
        benchmark::DoNotOptimize(ctx.gte_data[14]);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 3);
}
BENCHMARK(BM_GteRtptPlainPerVertex);

// The GPU's question for one vertex word whose shadow SWC2 left in memory.
void BM_PgxpPreciseVertex(benchmark::State& state)
{
    memory_reset();
    gte_geometry_correction_set(1);
    pgxp_set_enabled(1);
    CPUState ctx{};
    setup(ctx);
    gte_execute(&ctx, kRtpt);
    constexpr uint32_t kAddr = 0x80100000u;
    gte_precision_store_word(kAddr, 14);
    const uint32_t word = ctx.gte_data[14];
    int32_t x, y;
    float z;
    for (auto _ : state) {
        benchmark::DoNotOptimize(pgxp_get_precise_vertex(kAddr, word, int16_t(word), int16_t(word >> 16), &x, &y, &z));
        benchmark::DoNotOptimize(x);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
    gte_geometry_correction_set(0);
    pgxp_set_enabled(0);
}
BENCHMARK(BM_PgxpPreciseVertex);

}  // namespace
