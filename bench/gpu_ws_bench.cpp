// Widescreen verdict and tag lookup costs: the native 4:3 decision (asked for every primitive and
// hooked instruction), a HUD anchor lookup with every slot of the table live, and a 16 x 16 sprite
// through the GP0 port with the transform chain off, in projection mode and in native wide.
#include <benchmark/benchmark.h>

#include <cstring>
#include <initializer_list>

#include "gpu_state.h"
#include "psx/gpu.h"
#include "psx/gpu_linked_list.h"
#include "psx/gpu_widescreen.h"
#include "psx/gpu_ws_config.h"
#include "psx/host_shell.h"
#include "psx/memory.h"
#include "psx/ws_cull.h"
#include "psx/ws_sites.h"
#include "psx/ws_bg2d.h"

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

// Arg: widescreen mode (0 off, 1 projection with HUD sprites anchored, 2 native wide with HUD corners).
void BM_WsSprite16ThroughPort(benchmark::State& state)
{
    const int mode = int(state.range(0));
    gpu_init();
    gpu_write_gp1(0x08000001);
    gpu_write_gp1(0x03000000);
    gpu_ws_configure(16, 9, 0, mode == 1, mode);
    gpu_ws_set_full_2d(1);
    gpu_ws_set_nw_hud_corners(mode == 2);
    s_frame_count = 300;
    for (uint32_t w : {0xE3000000u, 0xE4000000u | (239u << 10) | 319u, 0xE5000000u, 0xE1000108u}) {
        gpu_set_gp0_source(0xFFFFFFFFu);
        gpu_write_gp0(w);
    }
    const uint32_t node = 0x80020000;
    uint32_t x = 0;
    for (auto _ : state) {
        const uint32_t words[3] = {0x7D808080, (100u << 16) | (x & 0xFF), 0};
        for (uint32_t i = 0; i < 3; ++i) {
            gpu_set_gp0_source(node + 4 + 4 * i);
            gpu_write_gp0(words[i]);
        }
        x += 7;
    }
    state.SetItemsProcessed(state.iterations());
    gpu_ws_set_nw_hud_corners(0);
    gpu_ws_set_full_2d(0);
    gpu_ws_configure(4, 3, 0, 0, 0);
}
BENCHMARK(BM_WsSprite16ThroughPort)->Arg(0)->Arg(1)->Arg(2);

// The ordering-table pre-pass over a frame's table: 4,096 slots, 2,000 scenery triangles spread
// over them and 16 HUD rectangles in the last slot; plus the census cost of one recorded sprite.
void BM_WsUiPrepass4096Slots2000Prims(benchmark::State& state)
{
    gpu_init();
    gpu_write_gp1(0x08000001);
    gpu_ws_configure(16, 9, 0, 0, 1);
    gpu_ws_set_full_2d(1);
    gpu_ws_set_auto_ui_squash(1);
    s_frame_count = 300;
    uint32_t at = 0x40000, last = 0;
    auto put = [](uint32_t a, uint32_t v) { std::memcpy(g_psx_ram + a, &v, 4); };
    auto node = [&](std::initializer_list<uint32_t> w) {
        put(at, uint32_t(w.size()) << 24 | 0xFFFFFF);
        uint32_t i = 0;
        for (uint32_t v : w)
            put(at + 4 + 4 * i++, v);
        if (last)
            put(last, uint32_t(g_psx_ram[last + 3]) << 24 | at);
        last = at;
        at += 4 * (uint32_t(w.size()) + 1);
    };
    for (uint32_t s = 0; s < 4096; ++s) {
        node({});
        if (s % 2 == 0 && s < 4000)
            node({0x20808080, (s % 200) << 16 | (s % 300), (s % 200 + 20) << 16 | (s % 300), (s % 200 + 20) << 16 | (s % 300 + 10)});
    }
    for (uint32_t i = 0; i < 16; ++i)
        node({0x60FF0000, (10 + (i / 8) * 200) << 16 | (10 + (i % 8) * 38), 8u << 16 | 30u});
    for (auto _ : state) {
        gpu_ws_prepass_linked_list(0x40000);
        benchmark::DoNotOptimize(ws_ui_prepass_count);
    }
    state.counters["items"] = ws_ui_prepass_count;
    state.counters["nodes"] = ws_ui_prepass_node_count;
    gpu_ws_set_auto_ui_squash(0);
    gpu_ws_set_full_2d(0);
    gpu_ws_configure(4, 3, 0, 0, 0);
    std::memset(g_psx_ram + 0x40000, 0, at - 0x40000);
}
BENCHMARK(BM_WsUiPrepass4096Slots2000Prims)->Unit(benchmark::kMicrosecond);

// Census on (1) or off (0): a 8 x 8 sprite through the port.
void BM_WsCensusSprite(benchmark::State& state)
{
    gpu_init();
    gpu_write_gp1(0x08000001);
    gpu_ws_census_set(int(state.range(0)));
    uint32_t x = 0;
    for (auto _ : state) {
        gpu_set_gp0_source(0x80020004);
        gpu_write_gp0(0x70808080);
        gpu_set_gp0_source(0x80020008);
        gpu_write_gp0((100u << 16) | (x & 0xFF));
        x += 7;
    }
    state.SetItemsProcessed(state.iterations());
    gpu_ws_census_set(1);
}
BENCHMARK(BM_WsCensusSprite)->Arg(0)->Arg(1);

// One refill pass of the widened 2D background: three layers mid-stage at 16:9, each 21 columns
// plus four on either side, 18 tile entries per column, read from the map and written to the ring.
void BM_WsBg2dRefill(benchmark::State& state)
{
    gpu_init();
    gpu_write_gp1(0x08000001);
    gpu_ws_configure(16, 9, 0, 0, 2);
    gpu_ws_set_full_2d(1);
    constexpr uint32_t kCam = 0x80074000, kMap = 0x80071000, kTiles = 0x80080000;
    gpu_ws_set_view_anchor(kCam, kCam + 2, kCam + 4, kCam + 6);
    const uint16_t cam[4] = {500, 0, 1728, 1};
    std::memcpy(g_psx_ram + (kCam & 0x1FFFFF), cam, sizeof cam);
    g_psx_ram[0xCD338] = 8;                         // map width in blocks
    std::memcpy(memory_get_scratchpad_ptr() + 4, &kMap, 4);
    std::memcpy(memory_get_scratchpad_ptr() + 8, &kTiles, 4);
    for (uint32_t layer = 0; layer < 3; ++layer) {
        uint8_t* rec = g_psx_ram + 0x971F8 + layer * 84;
        const int16_t sx = 500, sy = 40;
        std::memcpy(rec + 10, &sx, 2);
        std::memcpy(rec + 14, &sy, 2);
        rec[77] = 0;
        rec[78] = 7;
        rec[82] = 0x80;
    }
    for (uint32_t i = 0; i < 64; ++i)
        g_psx_ram[(kMap & 0x1FFFFF) + i] = uint8_t(1 + i);
    s_frame_count = 300;
    ws_view_sample();
    for (auto _ : state) {
        psx_ws_tarn_bg_refill_all();
        benchmark::DoNotOptimize(gpu_ws_tarn_refill_cols());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(gpu_ws_tarn_refill_cols()) * 18);
    state.counters["columns"] = gpu_ws_tarn_refill_cols();
    gpu_ws_set_view_anchor(0, 0, 0, 0);
    gpu_ws_set_full_2d(0);
    gpu_ws_configure(4, 3, 0, 0, 0);
    std::memset(g_psx_ram, 0, 0x200000);
    std::memset(memory_get_scratchpad_ptr(), 0, PSX_SCRATCHPAD_SIZE);
}
BENCHMARK(BM_WsBg2dRefill)->Unit(benchmark::kMicrosecond);

// A cull-site lookup in a full 256-entry table, as the interpreter asks on every hooked kind.
void BM_WsCullSiteLookup(benchmark::State& state)
{
    uint32_t sites[256];
    for (uint32_t i = 0; i < 256; ++i)
        sites[i] = 0x80010000u + i * 64;
    gpu_ws_set_cull_screen_x_sites(sites, 256);
    uint32_t pc = 0x80010000u;
    for (auto _ : state) {
        benchmark::DoNotOptimize(psx_ws_is_cull_screen_x_site(pc));
        pc += 32;  // alternately a site and not
        if (pc >= 0x80014000u)
            pc = 0x80010000u;
    }
    state.SetItemsProcessed(state.iterations());
    gpu_ws_set_cull_screen_x_sites(nullptr, 0);
}
BENCHMARK(BM_WsCullSiteLookup);

// The aspect-cone hook with a margin for an object in the guard band (three cone tests, one queue read).
void BM_WsAspectConeResult(benchmark::State& state)
{
    memory_reset();
    const uint16_t forward[3] = {0, 4096, 0};
    std::memcpy(memory_get_ram_ptr() + 0x110000, forward, sizeof forward);
    const uint32_t addr[] = {0x80060000}, expected[] = {0x28420333}, threshold[] = {819};
    const uint32_t counts[] = {0x80130000, 0, 0}, caps[] = {10, 0, 0}, masks[] = {1u << 3, 0, 0};
    gpu_ws_set_aspect_cone(addr, expected, threshold, nullptr, nullptr, nullptr, nullptr, nullptr, 1, 0x80110000, 4,
                           16, 2, counts, caps, masks);
    gpu_ws_set_margin_override(53);
    gpu_ws_set_cull_guard_pixels(8);
    uint32_t object = 0x80120000;
    for (auto _ : state) {
        benchmark::DoNotOptimize(psx_ws_aspect_cone_result(0x80060000, 1, object, 990, 1000, 0));
        object = object == 0x80120400 ? 0x80120000 : object + 16;
    }
    state.SetItemsProcessed(state.iterations());
    gpu_ws_set_margin_override(-1);
    gpu_ws_set_cull_guard_pixels(0);
    gpu_ws_set_aspect_cone(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0, 0,
                           nullptr, nullptr, nullptr);
}
BENCHMARK(BM_WsAspectConeResult);

}  // namespace
