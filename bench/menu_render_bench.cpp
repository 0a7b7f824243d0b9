// One full software menu render at 640x480 (dim pass, panel, eleven rows, footer), as the modal
// menu loop redraws it every pass.
#include "input/runtime_ui.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

// Builds one runtime UI with sixteen range items, opens their section and times repeated renders
// into a single pixel buffer. This getter gives 5 for whichever item is asked about.
int get_value(void*, const RecompRuntimeUiItem*, int* out)
{
    *out = 5;
    return 1;
}

void BM_MenuRender640x480(benchmark::State& state)
{
    std::vector<std::string> names;
    std::vector<RecompRuntimeUiItem> items;
    names.reserve(16);
    for (int i = 0; i < 16; ++i) names.push_back("Setting number " + std::to_string(i));
    // id and title point into the strings held by names, so names must not grow or shrink from
    // here on: a reallocation could leave them dangling.
    for (const std::string& n : names) {
        RecompRuntimeUiItem it{};
        it.id = n.c_str();
        it.path = "Display";
        it.title = n.c_str();
        it.help = "Help line of the selected row.";
        it.kind = RECOMP_RUNTIME_UI_RANGE;
        it.max = 10;
        items.push_back(it);
    }
    RecompRuntimeUiDesc d{};
    d.title = "Game menu";
    d.subtitle = "Mounted: Disc 1";
    d.items = items.data();
    d.item_count = items.size();
    d.get = get_value;
    d.system = "psx";
    RecompRuntimeUi* ui = recomp_runtime_ui_create(&d);
    recomp_runtime_ui_open_section(ui, "Display");
    // Filled once, outside the timed loop, so each later render draws over the previous one's
    // output.
    std::vector<uint32_t> px(640 * 480, 0xFF10151Cu);
    for (auto _ : state) {
        recomp_runtime_ui_render_argb8888(ui, px.data(), 640, 480, 640 * 4);
        benchmark::DoNotOptimize(px.data());
    }
    recomp_runtime_ui_destroy(ui);
}
BENCHMARK(BM_MenuRender640x480)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
