// GP0 word throughput: a CPU-to-VRAM upload of the whole of VRAM (262144 data words), the heaviest
// stream a guest sends word by word; and primitives per second end to end through the port (word
// machine, pre-dispatch, draw path, software rasteriser).
#include <benchmark/benchmark.h>

#include "psx/gpu.h"

namespace {

void BM_Gp0CpuToVramWholeVram(benchmark::State& state)
{
    gpu_init();
    constexpr uint32_t kWords = 1024 * 512 / 2;
    uint32_t pixel = 0;
    for (auto _ : state) {
        gpu_set_gp0_source(0xFFFFFFFFu);
        gpu_write_gp0(0xA0000000);
        gpu_write_gp0(0);
        gpu_write_gp0(0);  // 1024 x 512
        for (uint32_t i = 0; i < kWords; ++i, pixel += 0x00010001) {
            gpu_set_gp0_source(0xFFFFFFFFu);
            gpu_write_gp0(pixel & 0x7FFF7FFF);
        }
    }
    benchmark::DoNotOptimize(gpu_vram_peek(1023, 511));
    state.SetItemsProcessed(int64_t(state.iterations()) * (kWords + 3));
}
BENCHMARK(BM_Gp0CpuToVramWholeVram)->Unit(benchmark::kMillisecond);

void draw_setup()
{
    gpu_init();
    gpu_write_gp0(0xE1000008);  // page x 512, 4-bit
    gpu_write_gp0(0xE3000000);
    gpu_write_gp0(0xE4000000 | (511u << 10) | 1023u);
    gpu_write_gp0(0xE5000000);
    // A 16 x 16 4-bit texture of indices 1..15 and a palette of opaque colours.
    gpu_write_gp0(0xA0000000);
    gpu_write_gp0(480u << 16);
    gpu_write_gp0(0x00010010);
    for (uint32_t i = 0; i < 8; ++i)
        gpu_write_gp0(((0x0421u * (2 * i + 1)) << 16) | (0x0421u * 2 * i + 1));
    gpu_write_gp0(0xA0000000);
    gpu_write_gp0(512);
    gpu_write_gp0(0x00100004);
    for (uint32_t i = 0; i < 32; ++i)
        gpu_write_gp0(0x89ABCDEF + i);
}

inline uint32_t vertex(uint32_t x, uint32_t y) { return (y << 16) | x; }

// Pixels a primitive changed, drawn once on cleared VRAM.
int64_t pixels_of(void (*draw)(uint32_t, uint32_t))
{
    draw_setup();
    draw(600, 300);
    int64_t n = 0;
    for (uint32_t y = 290; y < 340; ++y)
        for (uint32_t x = 590; x < 640; ++x)
            n += gpu_vram_peek(x, y) != 0;
    return n;
}

void sprite16(uint32_t x, uint32_t y)
{
    gpu_set_gp0_source(0xFFFFFFFFu);
    gpu_write_gp0(0x7C808080);
    gpu_write_gp0(vertex(x, y));
    gpu_write_gp0((480u << 6) << 16);
}

void gouraud30(uint32_t x, uint32_t y)
{
    gpu_set_gp0_source(0xFFFFFFFFu);
    gpu_write_gp0(0x300000FF);
    gpu_write_gp0(vertex(x, y));
    gpu_write_gp0(0x0000FF00);
    gpu_write_gp0(vertex(x + 8, y));
    gpu_write_gp0(0x00FF0000);
    gpu_write_gp0(vertex(x, y + 6));
}

void run_primitives(benchmark::State& state, void (*draw)(uint32_t, uint32_t))
{
    const int64_t pixels = pixels_of(draw);
    draw_setup();
    uint32_t k = 0;
    for (auto _ : state) {
        for (int i = 0; i < 1024; ++i, ++k)
            draw((k * 37) & 1007, (k * 11) & 495);
    }
    benchmark::DoNotOptimize(gpu_vram_peek(0, 0));
    state.SetItemsProcessed(int64_t(state.iterations()) * 1024);
    state.counters["pixels"] = double(pixels);
}

void BM_Gp0TexturedSprite16(benchmark::State& state) { run_primitives(state, sprite16); }
BENCHMARK(BM_Gp0TexturedSprite16);

void BM_Gp0GouraudTriangle30(benchmark::State& state) { run_primitives(state, gouraud30); }
BENCHMARK(BM_Gp0GouraudTriangle30);

}  // namespace
