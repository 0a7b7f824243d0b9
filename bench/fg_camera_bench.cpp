// The camera fit and placement of frame generation on a frame of 2,000 triangles that share 1,500
// source vertices (a mesh), both run once per real or generated frame on the render thread.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "psx/fg_camera.h"

namespace {

struct Frames {
    FgPrimSet a{}, b{};
    Frames()
    {
        std::mt19937 rng(99);
        std::uniform_real_distribution<float> xy(-300, 300), z(400, 1600);
        std::vector<float> pts;
        for (int i = 0; i < 1500; ++i)
            pts.insert(pts.end(), {xy(rng), xy(rng), z(rng)});
        const double ang = 0.03, c = std::cos(ang), s = std::sin(ang);
        for (int frame = 0; frame < 2; ++frame)
            for (int t = 0; t < 2000; ++t) {
                FgPrim p{};
                p.view_key = 1;
                p.area[2] = 320, p.area[3] = 240;
                for (int v = 0; v < 3; ++v) {
                    const uint32_t k = uint32_t((t * 3 / 4 + v * 7) % 1500);
                    const float* q = &pts[3 * k];
                    const double x = frame ? c * q[0] + s * q[2] + 4 : q[0];
                    const double zz = frame ? -s * q[0] + c * q[2] + 10 : q[2];
                    p.src[v] = (t % 10 == 0 && v == 2) ? 0 : k + 1;  // a few source-less corners
                    p.pos[3 * v] = float(x), p.pos[3 * v + 1] = q[1], p.pos[3 * v + 2] = float(zz);
                    p.scale[v] = 256;
                    p.sx[v] = float(160 + 256 * x / zz);
                    p.sy[v] = float(120 + 256 * q[1] / zz);
                }
                fg_prims_add(frame ? &b : &a, &p);
            }
    }
    ~Frames()
    {
        fg_prims_free(&a);
        fg_prims_free(&b);
    }
};

void BM_FgCamFit(benchmark::State& state)
{
    Frames f;
    FgCamParams prm;
    fg_cam_defaults(&prm);
    FgCamFit fit;
    std::vector<FgVertexClass> cls(size_t(f.b.count) * 3);
    for (auto _ : state)
        benchmark::DoNotOptimize(fg_cam_fit(&f.a, &f.b, &prm, &fit, cls.data()));
    state.counters["ok"] = fit.ok;
    state.counters["pairs"] = fit.view[0].pairs;
}
BENCHMARK(BM_FgCamFit)->Unit(benchmark::kMicrosecond);

void BM_FgCamPlace(benchmark::State& state)
{
    Frames f;
    FgCamParams prm;
    fg_cam_defaults(&prm);
    FgCamFit fit;
    std::vector<FgVertexClass> cls(size_t(f.b.count) * 3);
    fg_cam_fit(&f.a, &f.b, &prm, &fit, cls.data());
    std::vector<float> px(cls.size()), py(cls.size()), margins(16);
    for (auto _ : state) {
        fg_cam_place(&f.b, &fit, cls.data(), 0.5, px.data(), py.data(), margins.data());
        benchmark::ClobberMemory();
    }
    state.counters["neighbours"] = fit.place_neighbour;
}
BENCHMARK(BM_FgCamPlace)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
