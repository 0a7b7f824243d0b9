// CPU use of the host pause loop while the game is paused, and the cost of redrawing the
// on-screen text image.
#include <SDL.h>
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "host/host_services.h"
#include "host/pause_loops.h"
#include "psx/host_osd.h"

namespace {

// Adds user and system time for the whole process, so the work of SDL's own threads counts as well
// as the calling thread's. Whole seconds and microseconds are joined: 1 s and 250000 us give 1.25.
double cpu_seconds(void)
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + 1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

// SDL calls this on its timer thread, so it only queues an event, which SDL allows from other
// threads, and leaves the pop to the sink. Returning 0 keeps the timer from repeating.
Uint32 push_resume(Uint32, void*)
{
    SDL_Event e{};
    e.type = SDL_USEREVENT;
    SDL_PushEvent(&e);
    return 0;
}

// Undoes the one push of the current iteration; an event of another type is declined with 0 and
// leaves the pause in place.
int pop_on_resume(const void* ev, void*)
{
    if (static_cast<const SDL_Event*>(ev)->type != SDL_USEREVENT)
        return 0;
    psx_host_pause_pop();
    return 1;
}

// One second paused per iteration; the counter is the share of one core the loop used.
void BM_HostPauseLoopPaused(benchmark::State& state)
{
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_TIMER) != 0) {
        state.SkipWithError("SDL_Init failed");
        return;
    }
    psx_host_set_input_sink(pop_on_resume, nullptr);
    double cpu = 0.0, wall = 0.0;
    for (auto _ : state) {
        psx_host_pause_push("bench");
        SDL_AddTimer(1000, push_resume, nullptr);
        const double c0 = cpu_seconds();
        const auto t0 = std::chrono::steady_clock::now();
        host_pause_loop();
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        cpu += cpu_seconds() - c0;
    }
    psx_host_set_input_sink(nullptr, nullptr);
    // With 0.03 s of CPU over 3 s of wall time this gives 1.0.
    state.counters["cpu_pct"] = wall > 0 ? 100.0 * cpu / wall : 0.0;
    SDL_Quit();
}
BENCHMARK(BM_HostPauseLoopPaused)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OsdTextImageRedraw(benchmark::State& state)
{
    host_osd_set_status("60.0 FPS  1.00x");
    host_osd_set_diagnostics("diagnostic line one", "diagnostic line two");
    const std::string texts[2] = {"Fast forward: 4x (locked)", "Save states closed"};
    int i = 0;
    for (auto _ : state) {
        // The index goes 1, 0, 1 and so on, so no two pushes in a row carry the same text.
        host_osd_push(texts[i ^= 1].c_str(), 1000);
        const uint32_t* px = nullptr;
        int w = 0, h = 0;
        benchmark::DoNotOptimize(host_osd_image(&px, &w, &h));
    }
    host_osd_reset();
}
BENCHMARK(BM_OsdTextImageRedraw);

}  // namespace

BENCHMARK_MAIN();
