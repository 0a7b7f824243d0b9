// Depth reprojection on llvmpipe (two rasteriser threads) at 2x: two reference frames are recorded
// through the render thread into the frame-generation history and given view-space data (every
// triangle a fronto-parallel piece at its own depth, one view moving by (4, 2, 0)); then one
// generated frame is made by replay (background copy and full replay) or by reprojection (warp of
// both frames with cached depth-ID buffers, then the objects-only replay), and the newer frame's
// depth-ID build is timed on its own. Every iteration waits for the GPU.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fg_history.h"
#include "gl_reference_scene.h"
#include "gl_state.h"
#include "gl_window.h"
#include "psx/fg_camera.h"
#include "psx/gl_renderer.h"
#include "psx/gl_renderer_test.h"
#include "psx/gpu.h"
#include "psx/gr_backend.h"

namespace {

using namespace reference_scene;

constexpr int kScale = 2;
std::vector<FgVertexClass> g_classes;
std::vector<uint16_t> g_vram(1024 * 512);
bool g_ready = false;

// Gives every primitive of the slot view-space vertices on a plane of its own depth.
void add_depth(FgHistorySlot& s, uint32_t view_key)
{
    for (uint32_t i = 0; i < s.prims.count; ++i) {
        FgPrim& p = s.prims.items[i];
        const float z = 600.0f + 60.0f * float(i % 7);
        p.view_key = view_key;
        for (int k = 0; k < 3; ++k) {
            p.src[k] = 3 * i + uint32_t(k) + 1;
            p.pos[3 * k] = (p.sx[k] - 160.0f) * z / 256.0f;
            p.pos[3 * k + 1] = (p.sy[k] - 120.0f) * z / 256.0f;
            p.pos[3 * k + 2] = z;
            p.scale[k] = 256.0f;
        }
    }
}

bool ready(void)
{
    if (g_ready)
        return true;
    if (!gl_test_window() || !gl_test_resize(640, 480))
        return false;
    glb_set_scale(kScale);
    std::fflush(stdout);
    if (gl_renderer_init_context(gl_test_window()) != 1)
        return false;
    glb_init(g_vram.data());
    gr_set_backend(GR_KIND_OPENGL);
    gpu_init();
    const int32_t display[3][4] = {{0, 0, 320, 240}, {0, 240, 320, 240}, {320, 0, 320, 240}};
    std::memcpy(s_fg_buf, display, sizeof display);
    s_fg_nbuf = 3;
    s_fg_on.store(1);
    if (gl_renderer_render_thread_start(2) != 1)
        return false;
    for (uint32_t word : reference_setup())
        gpu_write_gp0(word);
    std::vector<uint32_t> frame = reference_frame();
    for (uint32_t word : frame)
        gpu_write_gp0(word);
    // The same frame again in the second buffer, then a touch of the third completes it.
    for (uint32_t word : {0xE3000000u | (240u << 10), 0xE4000000u | (479u << 10) | 319u, 0xE5000000u | (240u << 11)})
        gpu_write_gp0(word);
    frame[1] = xy(0, 240);
    for (uint32_t word : frame)
        gpu_write_gp0(word);
    for (uint32_t word : {0xE3000000u | 320u, 0xE4000000u | (239u << 10) | 639u, 0xE5000000u, 0x02000000u,
                          xy(320, 0), xy(16, 16)})
        gpu_write_gp0(word);
    gl_renderer_render_thread_sync("fg_reproject_bench");
    gl_renderer_render_thread_stop();
    s_fg_on.store(0);
    if (s_fg_newer < 0 || s_fg_older < 0 || !s_fg_l[s_fg_newer].valid || !s_fg_l[s_fg_older].valid)
        return false;
    FgHistorySlot& S = s_fg_l[s_fg_newer];
    FgHistorySlot& T = s_fg_l[s_fg_older];
    const uint32_t key = S.prims.items[0].view_key;
    add_depth(S, key);
    add_depth(T, key);
    g_classes.assign(size_t(S.prims.count) * 3, FgVertexClass{FG_CLS_CAMERA, 0, 1, {0, 0, 0}});
    s_fg_verts = g_classes.data();
    s_fg_verts_cap = int(S.prims.count);
    s_fg_fit = FgCamFit{};
    s_fg_fit.ok = 1;
    s_fg_fit.reproject = 1;
    s_fg_fit.views = 1;
    s_fg_fit.prims = S.prims.count;
    FgCamView& v = s_fg_fit.view[0];
    v.key = key;
    v.ok = 1;
    v.area[2] = 319, v.area[3] = 239;
    v.rotation[0] = 1;
    v.translation[0] = 4, v.translation[1] = 2;
    s_fg_reproject = 1;
    s_fg_on.store(1);
    rp_capture_last_scene(s_fg_older);
    rp_capture_last_scene(s_fg_newer);
    s_fg_on.store(0);
    // Warm-up: the driver compiles its shader variants at their first draws.
    for (int i = 0; i < 2; ++i) {
        fg_reproject(&S, &T, 0.5, s_hr_fbo, 0, 0, 320, 240, 0, kScale);
        fg_reproject(&S, nullptr, 1.0, s_hr_fbo, 0, 0, 320, 240, 0, kScale);
        s_fg_replay_objects_only = i;
        fg_replay(&T, &S, 0.5, 0);
        s_fg_replay_objects_only = 0;
    }
    gl_test_finish();
    std::printf("reference frame: %u primitives per slot\n", S.prims.count);
    g_ready = true;
    return true;
}

// Replay: the real frame copied as background, then the whole recorded frame at t = 0.5.
void BM_GeneratedFrameReplay(benchmark::State& state)
{
    if (!ready()) {
        state.SkipWithError("no GL pipeline");
        return;
    }
    const FgHistorySlot* S = &s_fg_l[s_fg_newer];
    const FgHistorySlot* T = &s_fg_l[s_fg_older];
    for (auto _ : state) {
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
        p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_hr_fbo);
        p_glBlitFramebuffer(0, 240 * kScale, 320 * kScale, 480 * kScale, 0, 0, 320 * kScale, 240 * kScale,
                            GL_COLOR_BUFFER_BIT, GL_NEAREST);
        p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
        s_fg_replay_objects_only = 0;
        fg_replay(T, S, 0.5, 0);
        gl_test_finish();
    }
}

// Reprojection: warp and resolve with both depth-ID buffers cached (every generated frame of a
// flip after the first), then the objects-only replay.
void BM_GeneratedFrameReproject(benchmark::State& state)
{
    if (!ready()) {
        state.SkipWithError("no GL pipeline");
        return;
    }
    const FgHistorySlot* S = &s_fg_l[s_fg_newer];
    const FgHistorySlot* T = &s_fg_l[s_fg_older];
    const uint64_t fallback = s_rp_fallback;
    for (auto _ : state) {
        if (!fg_reproject(S, T, 0.5, s_hr_fbo, 0, 0, 320, 240, 0, kScale)) {
            state.SkipWithError("reprojection failed");
            return;
        }
        s_fg_replay_objects_only = 1;
        fg_replay(T, S, 0.5, 0);
        s_fg_replay_objects_only = 0;
        gl_test_finish();
    }
    state.counters["warp_cpu_ms"] = s_rp_t_w;
    state.counters["fallbacks"] = double(s_rp_fallback - fallback);
}

// A frame warped from the newer buffer alone (t = 1), with its depth-ID buffer rebuilt (1: a new
// capture of the same frame invalidates the cache, as at the first generated frame of a flip) or
// cached (0); the difference of the two is the build's cost including the GPU's part.
void BM_NewerDepthIdBuild(benchmark::State& state)
{
    const bool rebuild = state.range(0) != 0;
    if (!ready()) {
        state.SkipWithError("no GL pipeline");
        return;
    }
    const FgHistorySlot* S = &s_fg_l[s_fg_newer];
    double build_ms = 0;
    for (auto _ : state) {
        if (rebuild) {
            state.PauseTiming();
            s_fg_on.store(1);
            rp_capture_last_scene(s_fg_newer);
            s_fg_on.store(0);
            gl_test_finish();
            state.ResumeTiming();
        }
        if (!fg_reproject(S, nullptr, 1.0, s_hr_fbo, 0, 0, 320, 240, 0, kScale)) {
            state.SkipWithError("reprojection failed");
            return;
        }
        gl_test_finish();
        build_ms += rebuild ? s_rp_t_z : 0.0;
    }
    state.counters["build_cpu_ms"] = build_ms / double(state.iterations());
    state.counters["vertices"] = double(s_rp_zn);
}

BENCHMARK(BM_GeneratedFrameReplay)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GeneratedFrameReproject)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NewerDepthIdBuild)->ArgName("rebuild")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    setenv("LP_NUM_THREADS", "2", 0);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    rp_free();
    s_fg_verts = nullptr;
    s_fg_verts_cap = 0;
    fg_history_free();
    gl_renderer_shutdown();
    benchmark::Shutdown();
    return 0;
}
