// SPU mixing cost: one guest second (44,100 frames) rendered by spu_catch_up, with 24 looping
// voices at assorted pitches, and with none (the reduced path); the reverb alone over one guest
// second (22,050 steps); and snapshot images written and read back.
#include "psx/cycles.h"
#include "psx/spu.h"
#include "spu_internal.h"

#include <benchmark/benchmark.h>

#include <vector>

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
    // Reverb taps spread over the work area, volumes between a quarter and a half.
    for (uint32_t off = 0x1C0; off < 0x200; off += 2) {
        const bool address = off == 0x1C0 || off == 0x1C2 || off >= 0x1D4;
        spu_w(off, uint16_t(address ? 0x0100 + (off - 0x1C0) * 0x3B : 0x2000 + (off - 0x1C0) * 0x100));
    }
    spu_w(0x184, 0x3000);
    spu_w(0x186, 0x3000);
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

// The same guest second with the float shadow mix and its verifier on (24 voices).
void BM_SpuGuestSecondShadow(benchmark::State& state)
{
    spu_shadow_set_enabled(1);
    setup(24);
    for (auto _ : state) {
        psx_cycle_count += uint64_t(kFramesPerSecond) * SPU_CYCLES_PER_FRAME;
        spu_catch_up();
        spu_output_flush();
    }
    spu_shadow_set_enabled(0);
    spu_init();
    state.counters["guest_s"] = benchmark::Counter(double(state.iterations()));
}
BENCHMARK(BM_SpuGuestSecondShadow)->Unit(benchmark::kMillisecond);

void BM_SpuReverbGuestSecond(benchmark::State& state)
{
    setup(0);
    int32_t in = 0;
    for (auto _ : state) {
        for (int i = 0; i < 22050; ++i) {
            in = (in * 1103515245 + 12345) & 0x7FFF;
            velmora::spu::reverb_step(in - 0x4000, 0x4000 - in, 1);
        }
        benchmark::DoNotOptimize(velmora::spu::g_spu.rev_out_l);
    }
    state.counters["guest_s"] = benchmark::Counter(double(state.iterations()));
}
BENCHMARK(BM_SpuReverbGuestSecond)->Unit(benchmark::kMillisecond);

// One SPU image written and read back in a busy state (24 voices mid-note).
void BM_SpuSnapshotWriteRead(benchmark::State& state)
{
    setup(24);
    psx_cycle_count += 3000 * SPU_CYCLES_PER_FRAME;
    spu_catch_up();
    std::vector<uint8_t> img(spu_snapshot_bytes());
    for (auto _ : state) {
        spu_snapshot_write(img.data());
        if (!spu_snapshot_read(img.data(), uint32_t(img.size())))
            state.SkipWithError("image refused");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(img.size()));
}
BENCHMARK(BM_SpuSnapshotWriteRead)->Unit(benchmark::kMicrosecond);

// The CD-audio ring image with one second of audio queued.
void BM_SpuCdSnapshotWriteRead(benchmark::State& state)
{
    setup(0);
    std::vector<int16_t> cd(2 * 44100, 1234);
    spu_cd_audio_push(cd.data(), 44100);
    std::vector<uint8_t> img(spu_cd_snapshot_bytes());
    for (auto _ : state) {
        spu_cd_snapshot_write(img.data());
        if (!spu_cd_snapshot_read(img.data(), uint32_t(img.size())))
            state.SkipWithError("image refused");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(img.size()));
}
BENCHMARK(BM_SpuCdSnapshotWriteRead)->Unit(benchmark::kMicrosecond);

}  // namespace
