// Widescreen verdict and tag lookup costs: the native 4:3 decision (asked for every primitive and
// hooked instruction) and a HUD anchor lookup with every slot of the table live.
#include <benchmark/benchmark.h>

#include <cstring>

#include "gpu_state.h"
#include "psx/gpu.h"
#include "psx/gpu_ws_config.h"
#include "psx/host_shell.h"
#include "psx/memory.h"

namespace {

void BM_WsPresentNative43(benchmark::State& state)
{
    gpu_init();
    gpu_ws_configure(16, 9, 0, 0, int(state.range(0)));
    gpu_ws_set_full_2d(0);
    s_frame_count = 100;
    ws_last_tag_stamp = 100;
    ws_sust_ovh_stamp = 99;
    for (auto _ : state)
        benchmark::DoNotOptimize(gpu_ws_present_native_43());
    state.SetItemsProcessed(state.iterations());
    gpu_ws_configure(4, 3, 0, 0, 0);
}
BENCHMARK(BM_WsPresentNative43)->Arg(0)->Arg(1)->Arg(2);

void BM_WsHudAnchorLookupFullTable(benchmark::State& state)
{
    gpu_init();
    gpu_ws_configure(16, 9, 0, 0, 2);
    s_frame_count = 200;
    const uint32_t packet[] = {0x28FF0000, 0x00100010, 0x00100020, 0x00200010, 0x00200020};
    for (uint32_t i = 0; i < 4096; ++i) {
        const uint32_t node = 0x10000 + i * 0x20;
        std::memcpy(g_psx_ram + node + 4, packet, sizeof packet);
        gpu_ws_tag_hud_prim(0x80000000 | node, 1);
    }
    std::memcpy(gp0_cmd_buf, packet, sizeof packet);
    gp0_words_needed = 5;
    gp0_cmd_source_addr = 0x80000000 | (0x10000 + 2048 * 0x20 + 4);
    int sign = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(ws_explicit_hud_anchor(&sign));
    state.SetItemsProcessed(state.iterations());
    std::memset(g_psx_ram + 0x10000, 0, 4096 * 0x20 + 0x20);
    gpu_ws_configure(4, 3, 0, 0, 0);
}
BENCHMARK(BM_WsHudAnchorLookupFullTable);

}  // namespace
