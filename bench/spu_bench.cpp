// SPU mixing cost: one guest second (44,100 frames) rendered by spu_catch_up, with 24 looping
// voices at assorted pitches, and with none (the reduced path).
#include "psx/cycles.h"
#include "psx/spu.h"

#include <benchmark/benchmark.h>

namespace {

constexpr uint32_t kFramesPerSecond = 44100;

void spu_w(uint32_t off, uint16_t v) { spu_write(0x1F801C00 + off, v); }

// Sixteen blocks of varied ADPCM data at 0x1000, the last ending with repeat to the first.
void load_sample()
{
    uint8_t* ram = spu_get_ram_ptr();
    for (uint32_t b = 0; b < 16; ++b) {
        uint8_t* blk = ram + 0x1000 + 16 * b;
        blk[0] = uint8_t(((b % 5) << 4) | (2 + b % 9));
        blk[1] = b == 15 ? 0x03 : (b == 0 ? 0x04 : 0x00);
        for (uint32_t i = 2; i < 16; ++i)
            blk[i] = uint8_t(b * 37 + i * 11);
    }
}

void setup(int voices)
{
    psx_cycles_reset_for_boot();
    psx_cycle_count = 1000;
    spu_init();
    spu_catch_up();
    load_sample();
    for (int v = 0; v < voices; ++v) {
        const uint32_t base = 16u * uint32_t(v);
        spu_w(base + 0, 0x1000);
        spu_w(base + 2, uint16_t(0x8000 | 0x7F));  // a held sweep: the sweep path runs too
        spu_w(base + 4, uint16_t(0x0400 + 0x0123 * uint32_t(v)));
        spu_w(base + 6, 0x1000 / 8);
        spu_w(base + 8, 0x00FF);
        spu_w(base + 10, 0x1FC0);
        spu_w(base + 14, 0x1000 / 8);
    }
    spu_w(0x180, 0x3FFF);
    spu_w(0x182, 0x3FFF);
    spu_w(0x198, 0xFFFF);  // all into the reverb input
    spu_w(0x1A2, 0xE000);  // reverb work area in the top 64 KiB, clear of the sample
    spu_w(0x1AA, 0x8080);
    if (voices > 0) {
        spu_w(0x188, 0xFFFF);
        spu_w(0x18A, 0x00FF);
    }
}

void BM_SpuGuestSecond(benchmark::State& state)
{
    const int voices = int(state.range(0));
    setup(voices);
    for (auto _ : state) {
        psx_cycle_count += uint64_t(kFramesPerSecond) * SPU_CYCLES_PER_FRAME;
        spu_catch_up();
        spu_output_flush();
    }
    SpuDebugInfo d;
    spu_debug_info(&d);
    if (voices > 0 && d.active_mask != 0xFFFFFFu)
        state.SkipWithError("voices stopped playing");
    state.SetItemsProcessed(int64_t(state.iterations()) * kFramesPerSecond);
    state.counters["guest_s"] = benchmark::Counter(double(state.iterations()));
}
BENCHMARK(BM_SpuGuestSecond)->Arg(0)->Arg(24)->Unit(benchmark::kMillisecond);

}  // namespace
