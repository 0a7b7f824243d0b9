// The savestate menu's image: a full redraw after a change (every slot with a thumbnail and a date,
// served from memory here so only the drawing is measured), and the cached image of an unchanged
// menu that the presenters ask for every frame.
#include <benchmark/benchmark.h>

#include "input/savestate_menu.h"

extern "C" {
int __wrap_savestate_slot_mtime(int, int64_t* out)
{
    *out = 1700000000;
    return 1;
}
int __wrap_savestate_read_thumb(int slot, uint32_t* buf, int w, int h)
{
    for (int i = 0; i < w * h; ++i)
        buf[i] = uint32_t(slot * 0x111111 + i);
    return 1;
}
}

namespace {

void BM_SavestateMenuRedraw(benchmark::State& state)
{
    psx_savestate_menu_set_state(1, 5);
    const uint32_t* px = nullptr;
    int w = 0, h = 0;
    for (auto _ : state) {
        psx_savestate_menu_note_slots_changed();
        psx_savestate_menu_overlay_image(&px, &w, &h);
        benchmark::DoNotOptimize(px);
    }
    psx_savestate_menu_set_state(0, 5);
}
BENCHMARK(BM_SavestateMenuRedraw)->Unit(benchmark::kMicrosecond);

void BM_SavestateMenuCached(benchmark::State& state)
{
    psx_savestate_menu_set_state(1, 5);
    const uint32_t* px = nullptr;
    int w = 0, h = 0;
    psx_savestate_menu_overlay_image(&px, &w, &h);
    for (auto _ : state) {
        psx_savestate_menu_overlay_image(&px, &w, &h);
        benchmark::DoNotOptimize(px);
    }
    psx_savestate_menu_set_state(0, 5);
}
BENCHMARK(BM_SavestateMenuCached);

}  // namespace

BENCHMARK_MAIN();
