// Render-pass transactions on llvmpipe at 2x: opening and closing a 320x240 pass (fresh backup, and
// reusing it), and journaling writes outside the pass (the GL entry and the CPU rows alone). Each
// timed step waits for the GPU, so the figures are the whole cost.
#include <benchmark/benchmark.h>

#include <SDL.h>

#include <vector>

#include "gl_window.h"
#include "psx/gl_renderer.h"
#include "psx/gl_renderer_test.h"
#include "psx/mod_runtime.h"
#include "psx/render_pass.h"

namespace {

std::vector<uint16_t> g_vram(1024 * 512);

bool ready(void)
{
    static int s_ready = -1;
    if (s_ready >= 0)
        return s_ready == 1;
    s_ready = 0;
    if (!gl_test_window() || !gl_test_resize(640, 480))
        return false;
    glb_set_scale(2);
    if (gl_renderer_init_context(gl_test_window()) != 1)
        return false;
    glb_init(g_vram.data());
    gl_renderer_set_interpolation(1, 60, 120, 60, 0);
    gl_renderer_set_interpolation_source(1);
    glb_fill_rect(0, 0, 1024, 512, 0x2108);
    glb_draw_flat_rect(40, 40, 200, 120, 0x4210);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    s_ready = gl_renderer_pass_unavailable() == 0 ? 1 : 0;
    return s_ready == 1;
}

// One pass opened and closed without a picture (arg: reuse the backup); the generation was opened
// once before.
void BM_PassBeginRestore(benchmark::State& state)
{
    if (!ready()) {
        state.SkipWithError("no GL window or passes unavailable");
        return;
    }
    const int reuse = int(state.range(0));
    if (!gl_renderer_pass_begin(0, 0, 320, 240, 1, 1, 0)) {
        state.SkipWithError("pass refused");
        return;
    }
    gl_renderer_pass_end(0, 0);
    for (auto _ : state) {
        gl_renderer_pass_begin(0, 0, 320, 240, 0, 1, reuse);
        gl_renderer_pass_end(0, 0);
        gl_test_finish();
    }
    state.counters["reused"] = double(gl_renderer_pass_backups_reused());
}
BENCHMARK(BM_PassBeginRestore)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// 32 fills outside the pass rectangle, each into a new journal entry (objects kept from the first
// round); arg 0 runs the same fills with no pass open, the cost the journal adds to.
void BM_JournalAddGl(benchmark::State& state)
{
    if (!ready()) {
        state.SkipWithError("no GL window or passes unavailable");
        return;
    }
    const bool pass = state.range(0) != 0;
    constexpr int kWrites = 32;
    int64_t adds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (pass)
            gl_renderer_pass_begin(0, 0, 320, 240, 1, 1, 1);
        gl_test_finish();
        state.ResumeTiming();
        for (int k = 0; k < kWrites; ++k)
            glb_fill_rect(400 + (k % 8) * 64, 256 + (k / 8) * 64, 32, 32, 0x03E0);
        gl_test_finish();
        state.PauseTiming();
        if (pass)
            gl_renderer_pass_end(0, 0);
        gl_test_finish();
        state.ResumeTiming();
        adds += kWrites;
    }
    state.counters["journaled"] = double(gl_renderer_pass_journaled());
    state.counters["refused"] = double(gl_renderer_pass_leaks());
    state.counters["per_write"] = benchmark::Counter(double(adds), benchmark::Counter::kIsRate |
                                                                       benchmark::Counter::kInvert);
}
BENCHMARK(BM_JournalAddGl)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The CPU rows of one 64x64 entry saved and put back.
void BM_JournalAddCpu(benchmark::State& state)
{
    RenderPassJournal j = {};
    for (auto _ : state) {
        benchmark::DoNotOptimize(render_pass_journal_add(&j, g_vram.data(), 1024, 512, 256, 64, 64));
        render_pass_journal_rollback(&j, g_vram.data(), 1024);
    }
    render_pass_journal_free(&j);
}
BENCHMARK(BM_JournalAddCpu)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
