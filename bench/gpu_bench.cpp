// Software rasteriser throughput: fill rate per triangle kind (20-60 pixel triangles, fixed seed)
// at scale 1 (native only) and scale 4 (native plus the 4096x2048 mirror), 16x16 sprites, whole-VRAM
// uploads and VRAM copies.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "psx/sw_renderer.h"

namespace {

// Flat triangles read only c[0]; the textured kinds that are not shaded read no colour at all.
struct Tri {
    int x[3], y[3], u[3], v[3];
    uint16_t c[3];
};

// The enumerators travel as plain integers through the benchmark arguments and are cast back in
// BM_Triangles, so reordering them changes which kind a run name such as kind:2 means.
enum Kind { kFlat, kGouraud, kTex4, kTex15Semi, kShadedTex };

// One buffer shared by the benchmarks, so each leaves its pixels behind for whichever runs next.
std::vector<uint16_t>& vram()
{
    static std::vector<uint16_t> v(1024 * 512);
    return v;
}

std::vector<Tri> make_triangles()
{
    std::mt19937 rng(42);
    std::vector<Tri> tris(1024);
    for (Tri& t : tris) {
        // Centres span 30..289 by 30..209 and corners move at most 30 either way, so vertices stay
        // within 0..319 by 0..239 and none is negative.
        const int cx = 30 + int(rng() % 260), cy = 30 + int(rng() % 180);
        for (int i = 0; i < 3; ++i) {
            t.x[i] = cx + int(rng() % 61) - 30;
            t.y[i] = cy + int(rng() % 61) - 30;
            t.u[i] = int(rng() % 256);
            t.v[i] = int(rng() % 256);
            t.c[i] = uint16_t(rng() & 0x7FFF);
        }
    }
    return tris;
}

void draw(const Tri& t, Kind kind)
{
    switch (kind) {
    case kFlat: sw_draw_flat_triangle(t.x[0], t.y[0], t.x[1], t.y[1], t.x[2], t.y[2], t.c[0]); break;
    case kGouraud:
        sw_draw_gouraud_triangle(t.x[0], t.y[0], t.c[0], t.x[1], t.y[1], t.c[1], t.x[2], t.y[2], t.c[2]);
        break;
    case kTex4:
        sw_draw_textured_triangle(t.x[0], t.y[0], t.u[0], t.v[0], t.x[1], t.y[1], t.u[1], t.v[1],
                                  t.x[2], t.y[2], t.u[2], t.v[2], 0, 480, 0x000 | 10);
        break;
    case kTex15Semi:
        sw_draw_textured_triangle(t.x[0], t.y[0], t.u[0], t.v[0], t.x[1], t.y[1], t.u[1], t.v[1],
                                  t.x[2], t.y[2], t.u[2], t.v[2], 0, 0, 0x100 | 12);
        break;
    case kShadedTex:
        // c never exceeds 0x7FFF, so the XOR varies only the low 15 bits of the tint: 0x7FFF gives
        // 0x80FF7F.
        sw_draw_shaded_textured_triangle(t.x[0], t.y[0], t.u[0], t.v[0], 0x808080u ^ t.c[0], t.x[1],
                                         t.y[1], t.u[1], t.v[1], 0x808080u ^ t.c[1], t.x[2], t.y[2],
                                         t.u[2], t.v[2], 0x808080u ^ t.c[2], 0, 480, 0x000 | 10, 0);
        break;
    }
}

// Native pixels the set covers, counted once with the mask bit as a marker.
int64_t covered_pixels(const std::vector<Tri>& tris)
{
    std::vector<uint16_t> scratch(1024 * 512, 0);
    sw_renderer_init(scratch.data());
    int64_t n = 0;
    for (const Tri& t : tris) {
        sw_draw_flat_triangle(t.x[0], t.y[0], t.x[1], t.y[1], t.x[2], t.y[2], 0x8000);
        // Scanning and clearing after each triangle counts a pixel once per triangle that covers
        // it, so overlaps add up just as the fill work does.
        for (uint16_t& p : scratch)
            if (p) {
                ++n;
                p = 0;
            }
    }
    return n;
}

void BM_Triangles(benchmark::State& state)
{
    const Kind kind = Kind(state.range(0));
    const int scale = int(state.range(1));
    static const std::vector<Tri> tris = make_triangles();
    // Computed on the first run only. It points the renderer at a scratch buffer, so it has to
    // come before the sw_renderer_init below, which points it back at the shared VRAM.
    static const int64_t pixels = covered_pixels(tris);
    auto& v = vram();
    std::mt19937 rng(7);
    // Setting bit 0 keeps every halfword non-zero, since the console treats a texel of 0x0000 as
    // transparent and would skip it.
    for (auto& p : v)
        p = uint16_t(rng() | 1);
    sw_renderer_init(v.data());
    sw_renderer_set_scale(scale);
    // Set for every kind, so a semi-transparent run does not carry over into the next one.
    sw_set_semi_transparency(kind == kTex15Semi, 0);
    for (auto _ : state) {
        for (const Tri& t : tris)
            draw(t, kind);
        benchmark::ClobberMemory();
    }
    sw_renderer_set_scale(1);
    // Scale 4 draws each native pixel plus 16 mirror pixels, 17 in all; scale 1 has no mirror and
    // counts 1.
    const int64_t per_pass = pixels * (1 + (scale > 1 ? scale * scale : 0));
    state.counters["Mpix/s"] = benchmark::Counter(double(per_pass) * double(state.iterations()) / 1e6,
                                                  benchmark::Counter::kIsRate);
}

void BM_Sprites16(benchmark::State& state)
{
    const int scale = int(state.range(0));
    auto& v = vram();
    sw_renderer_init(v.data());
    sw_renderer_set_scale(scale);
    std::mt19937 rng(5);
    int pos[256][4];
    for (auto& p : pos) {
        // A 16-pixel sprite ends at 315 by 235 at most, and its texture coordinates at 255, so
        // none wraps past 8 bits.
        p[0] = int(rng() % 300);
        p[1] = int(rng() % 220);
        p[2] = int(rng() % 240);
        p[3] = int(rng() % 240);
    }
    for (auto _ : state) {
        for (const auto& p : pos)
            sw_draw_textured_rect(p[0], p[1], 16, 16, p[2], p[3], 0, 480, 0x000 | 10);
        benchmark::ClobberMemory();
    }
    sw_renderer_set_scale(1);
    // 256 sprites of 256 pixels: 65,536 per pass at scale 1, 1,114,112 at scale 4.
    const double per_pass = 256.0 * 256.0 * (1 + (scale > 1 ? scale * scale : 0));
    state.counters["Mpix/s"] =
        benchmark::Counter(per_pass * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

void BM_TransferInWholeVram(benchmark::State& state)
{
    std::vector<uint16_t> src(1024 * 512, 0x1234);
    sw_renderer_init(vram().data());
    for (auto _ : state) {
        sw_vram_transfer_in(0, 0, 1024, 512, src.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 1024 * 512 * 2);
}

void BM_Copy256(benchmark::State& state)
{
    sw_renderer_init(vram().data());
    for (auto _ : state) {
        // The two 256x256 blocks do not overlap, so repeated passes do the same work.
        sw_copy_rect(0, 0, 512, 256, 256, 256);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 256 * 256 * 2);
}

}  // namespace

BENCHMARK(BM_Sprites16)->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TransferInWholeVram)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Copy256)->Unit(benchmark::kMicrosecond);
// Five kinds by two scales give ten runs; range(0) is the kind and range(1) the scale.
BENCHMARK(BM_Triangles)
    ->ArgNames({"kind", "scale"})
    ->ArgsProduct({{kFlat, kGouraud, kTex4, kTex15Semi, kShadedTex}, {1, 4}})
    ->Unit(benchmark::kMicrosecond);
