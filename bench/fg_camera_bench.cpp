// The camera fit and placement of frame generation on a frame of 2,000 triangles that share 1,500
// source vertices (a mesh), both run once per real or generated frame on the render thread.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "psx/fg_camera.h"

namespace {

// One mesh in two frames: a holds it as built, b after a small rigid move. Triangle order and
// source numbers match, so the fit has true pairs to find.
struct Frames {
    FgPrimSet a{}, b{};
    Frames()
    {
        // A 50 x 30 vertex grid on a gently curved surface; 2,000 of its triangles.
        constexpr int kW = 50, kH = 30;
        std::vector<float> pts;
        for (int j = 0; j < kH; ++j)
            for (int i = 0; i < kW; ++i)
                pts.insert(pts.end(), {float(-300 + 12 * i), float(-180 + 12.4 * j),
                                       float(800 + 150 * std::sin(i * 0.2) * std::cos(j * 0.3))});
        const double ang = 0.03, c = std::cos(ang), s = std::sin(ang);
        for (int frame = 0; frame < 2; ++frame)
            for (int t = 0; t < 2000; ++t) {
                // Spreads the triangles over 49 x 29 = 1,421 cells: t = 0 and 1 fall in cell 0, t
                // = 2 in cell 1, t = 1999 in cell 1420. A cell gets at most two successive t, one
                // even and one odd, so no triangle repeats.
                const int cell = t * (kW - 1) * (kH - 1) / 2000, ci = cell % (kW - 1), cj = cell / (kW - 1);
                const int v00 = cj * kW + ci, v10 = v00 + 1, v01 = v00 + kW, v11 = v01 + 1;
                const int corners[2][3] = {{v00, v10, v01}, {v10, v11, v01}};
                FgPrim p{};
                p.view_key = 1;
                p.area[2] = 320, p.area[3] = 240;
                for (int v = 0; v < 3; ++v) {
                    const uint32_t k = uint32_t(corners[t & 1][v]);
                    const float* q = &pts[3 * k];
                    // Frame 1 turns the mesh by 0.03 rad about the y axis, then adds 4 to x and 10
                    // to z. Vertex 0 at (-300, -180, 800) lands at sx 64 in frame 0 and about 75
                    // in frame 1. Depth stays above 600, so the divisions below never meet zero.
                    const double x = frame ? c * q[0] + s * q[2] + 4 : q[0];
                    const double zz = frame ? -s * q[0] + c * q[2] + 10 : q[2];
                    // The + 1 keeps vertex 0 distinct from the 0 that marks a corner without a
                    // source.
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
    // One slot per corner, three for each primitive of b, not one per shared vertex.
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
    // Placement takes both the fit and the classes, so they are made once, before the timed loop.
    fg_cam_fit(&f.a, &f.b, &prm, &fit, cls.data());
    std::vector<float> px(cls.size()), py(cls.size()), margins(16);
    for (auto _ : state) {
        fg_cam_place(&f.b, &fit, cls.data(), 0.5, px.data(), py.data(), margins.data());
        // Makes the compiler assume the output arrays are read, so their writes count as needed
        // work.
        benchmark::ClobberMemory();
    }
    state.counters["neighbours"] = fit.place_neighbour;
}
BENCHMARK(BM_FgCamPlace)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
