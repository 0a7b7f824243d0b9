// Scripted answers of the renderer, the clock and the frame's conditions for the dynamic-resolution
// host tests. The governors run for real (the calls are recorded on the way through).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/dynres.h"
#include "psx/gpu.h"

struct DynresFakes {
    // Clock: one tick per microsecond.
    uint64_t counter = 1'000'000;
    uint64_t freq = 1'000'000;
    uint64_t step_cost_ticks = 0;  // added to the counter by each step

    // Renderer.
    int ceiling = 4;
    int level = 4;
    bool refuse_steps = false;
    std::vector<int> steps;  // levels asked for
    HostLedger ledger{};
    int rt_active = 0;
    std::vector<int> measure_calls;
    uint64_t rt_costs[6] = {};
    uint64_t bp_ns = 0, ring_full_ns = 0;
    uint64_t fg_generated = 0, fg_measured = 0, fg_cost_ns = 0;
    std::vector<std::pair<int, double>> fg_holds;

    // Session and display.
    int display_lines = 1080;
    int mod_internal_res = 0;
    int game_started = 1;
    int fast_forward = 0;
    GpuDisplayInfo display{};
    int mdec_recent = 0;
    int compiling = 0;
    int resim = 0;
    int drawable_w = 640, drawable_h = 480;

    // Governor traffic.
    std::vector<DynresSample> vblank_samples;
    std::vector<DynrtSample> rt_samples;
    std::vector<double> vblank_holds, rt_holds;
    int descents_armed = 0;
    bool close_rt_window = false;  // the next render-thread sample ends a window
    double up_blocked = 0;         // answer of both up-blocked queries when positive
};
extern DynresFakes fk;

// Advances the fake clock by milliseconds.
inline void advance_ms(double ms) { fk.counter += uint64_t(ms * 1000.0 + 0.5); }
