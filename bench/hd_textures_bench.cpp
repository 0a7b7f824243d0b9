// The texture-pack session's per-draw costs: a draw answered by one decoded content-hashed part, a
// 64x64 composition built afresh and found again, and the tracking an active session adds to a
// guest program's run on the software GPU.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <array>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <xxhash.h>

#include "config/ps1_exe.h"
#include "core_session.h"
#include "gpu_hd_textures_internal.h"
#include "psx/gpu.h"
#include "psx/hd_textures.h"
#include "psx/png_write.h"

namespace fs = std::filesystem;

namespace {

constexpr uint16_t kPage15 = 2 << 7;  // page (0, 0), 15-bit

struct Pack {
    fs::path dir;
    std::vector<uint16_t> vram = std::vector<uint16_t>(1024 * 512);

    Pack()
    {
        char tmpl[] = "/tmp/velmora_bench_XXXXXX";
        dir = ::mkdtemp(tmpl);
        fs::create_directories(dir / "replacements");
    }
    ~Pack()
    {
        gpu_hd_textures_shutdown();
        gpu_hd_textures_set_vram(gpu_get_vram_ptr());
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // A 15-bit upload of w x h halfwords at (x, 0) replaced by an iw x ih image.
    void part(uint32_t x, uint32_t w, uint32_t h, uint16_t value, uint32_t iw, uint32_t ih)
    {
        std::vector<uint16_t> words(size_t(w) * h, value);
        for (uint32_t r = 0; r < h; r++)
            for (uint32_t c = 0; c < w; c++) vram[r * 1024 + x + c] = value;
        char name[160];
        std::snprintf(name, sizeof name, "texupload-C16-%016" PRIX64 "-%ux%u-0-0-%ux%u.png",
                      XXH3_64bits(words.data(), words.size() * 2), w, h, w, h);
        std::vector<uint8_t> rgba(size_t(iw) * ih * 4, 200);
        FILE* f = std::fopen((dir / "replacements" / name).c_str(), "wb");
        png_write_channels(f, rgba.data(), iw, ih, 4);
        std::fclose(f);
        uploads.push_back({x, w, h});
    }
    void open()
    {
        char error[256];
        gpu_hd_textures_configure(dir.c_str(), 1, 0, error, sizeof error);
        gpu_hd_textures_set_vram(vram.data());
        for (const auto& u : uploads) gpu_hd_textures_track_upload(int(u[0]), 0, int(u[1]), int(u[2]), nullptr);
    }
    // Asks until the decodes are done.
    void warm(int u1, int v1)
    {
        GpuHdTextureImage img{};
        for (int i = 0; i < 2000; i++) {
            if (gpu_hd_textures_acquire_draw(kPage15, 0, 0, 0, 0, u1, v1, 0, 0, &img)) {
                gpu_hd_textures_release_image(&img);
                if (hdsession::session->diag.composition_builds || hdsession::session->diag.ready_draws > 1) return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    std::vector<std::array<uint32_t, 3>> uploads;
};

void BM_AcquireDecodedPart(benchmark::State& state)
{
    Pack pack;
    pack.part(0, 16, 16, 0x1234, 32, 32);
    pack.open();
    pack.warm(15, 15);
    GpuHdTextureImage img{};
    for (auto _ : state) {
        benchmark::DoNotOptimize(gpu_hd_textures_acquire_draw(kPage15, 0, 0, 0, 0, 15, 15, 0, 0, &img));
        gpu_hd_textures_release_image(&img);
    }
}
BENCHMARK(BM_AcquireDecodedPart);

// Two parts over a 32 x 32 box at twice their spans: 64 x 64 composed pixels. Arg 1 drops the
// cached composition before every draw, so each draw builds it.
void BM_Composition64(benchmark::State& state)
{
    Pack pack;
    pack.part(0, 16, 32, 0x1111, 32, 64);
    pack.part(16, 8, 32, 0x2222, 16, 64);
    pack.open();
    pack.warm(31, 31);
    GpuHdTextureImage img{};
    for (auto _ : state) {
        if (state.range(0)) {
            hdsession::session->compositions.clear();
            hdsession::session->composition_bytes = 0;
        }
        benchmark::DoNotOptimize(gpu_hd_textures_acquire_draw(kPage15, 0, 0, 0, 0, 31, 31, 0, 0, &img));
        gpu_hd_textures_release_image(&img);
    }
}
BENCHMARK(BM_Composition64)->Arg(0)->Arg(1);

// The scene program run whole on the software GPU, without (0) and with (1) a session of an empty
// pack with replacements on: every upload, copy and draw change reaches both packs' tracking.
void BM_GpuSceneTracking(benchmark::State& state)
{
    std::string error;
    const auto exe = Velmora::PS1ExeParser::parse_file(std::string(VELMORA_FIXTURE_DIR) + "/gpu_scene.exe", error);
    if (!exe) {
        state.SkipWithError(error.c_str());
        return;
    }
    Pack pack;
    static CPUState ctx;
    if (state.range(0)) {
        char text[256];
        gpu_hd_textures_configure(pack.dir.c_str(), 1, 0, text, sizeof text);
    }
    for (auto _ : state) {
        velmora::tools::core_session_reset(&ctx, {});  // also resets the session's tracking
        velmora::tools::core_session_load_exe(&ctx, *exe, error);
        velmora::tools::core_session_set_cycle_budget(20'000'000);
        velmora::tools::core_session_run(&ctx);
        velmora::tools::core_session_set_cycle_budget(0);
    }
}
BENCHMARK(BM_GpuSceneTracking)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
