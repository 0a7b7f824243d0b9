// A textured draw whose content-hashed replacement the OpenGL renderer already holds: the session's
// GL lookup costs one match (cached) and one probe of the renderer's texture cache, no pixels.
#include <benchmark/benchmark.h>

#include <stdlib.h>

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
#include "gl_window.h"
#include "psx/gl_renderer.h"
#include "psx/gpu.h"
#include "psx/gr_backend.h"
#include "psx/hd_textures.h"
#include "psx/png_write.h"

namespace fs = std::filesystem;

namespace {

// Each call resets the session, loads the program again and runs it for a budget of 20 million
// cycles, so its uploads and draws are issued afresh for whichever backend is selected at that
// moment.
void run_sprites(const Velmora::PS1Executable& exe)
{
    static CPUState ctx;
    std::string error;
    velmora::tools::core_session_reset(&ctx, {});
    velmora::tools::core_session_load_exe(&ctx, exe, error);
    velmora::tools::core_session_set_cycle_budget(20'000'000);
    velmora::tools::core_session_run(&ctx);
    velmora::tools::core_session_set_cycle_budget(0);
}

// A software pass yields the texels and palette to hash, a replacement is written under the
// resulting name, and OpenGL passes repeat until the renderer holds it. Only the acquire and
// release pair is timed.
void BM_AcquireGlDrawCached(benchmark::State& state)
{
    std::string error;
    const auto exe = Velmora::PS1ExeParser::parse_file(std::string(VELMORA_FIXTURE_DIR) + "/hd_sprites.exe", error);
    if (!exe || !gl_test_window() || gl_renderer_init_context(gl_test_window()) != 1) {
        state.SkipWithError("no guest program or no GL window");
        return;
    }
    gr_set_backend(GR_KIND_SOFTWARE);
    run_sprites(*exe);
    const uint16_t* vram = gpu_get_vram_ptr();
    std::vector<uint16_t> tex;
    // Four 16-bit words from each of 16 rows, starting at column 512: at 4 bits per texel, 4 words
    // make 16 texels, hence both 4x16 and 16x16 in the name.
    for (int v = 0; v < 16; v++) tex.insert(tex.end(), vram + v * 1024 + 512, vram + v * 1024 + 516);
    char tmpl[] = "/tmp/velmora_bench_XXXXXX";
    const fs::path dir = ::mkdtemp(tmpl);
    fs::create_directories(dir / "replacements");
    char name[200];
    // The palette hash covers 32 bytes, the 16 colours at the start of row 480.
    std::snprintf(name, sizeof name, "texupload-P4-%016" PRIX64 "-%016" PRIX64 "-4x16-0-0-16x16-P0-15.png",
                  XXH3_64bits(tex.data(), tex.size() * 2), XXH3_64bits(vram + 480 * 1024, 32));
    std::vector<uint8_t> rgba(64 * 64 * 4, 180);
    FILE* f = std::fopen((dir / "replacements" / name).c_str(), "wb");
    png_write_channels(f, rgba.data(), 64, 64, 4);
    std::fclose(f);

    gr_set_backend(GR_KIND_OPENGL);
    char text[256];
    gpu_hd_textures_configure(dir.c_str(), 1, 0, text, sizeof text);
    GpuHdTextureImage img{};
    // An acquire that succeeds with null pixels ends the wait; breaking there skips the release in
    // the loop, leaving it to the one below.
    for (int i = 0; i < 100; i++) {
        run_sprites(*exe);
        if (gpu_hd_textures_acquire_gl_draw(8, 0, 480, 0, 0, 15, 15, 0, 0, &img) && !img.pixels) break;
        gpu_hd_textures_release_image(&img);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // No return here: a skipped state runs no iterations, and the clean-up below still happens.
    if (img.pixels || !img.key) state.SkipWithError("the replacement never reached the renderer's cache");
    gpu_hd_textures_release_image(&img);
    for (auto _ : state) {
        benchmark::DoNotOptimize(gpu_hd_textures_acquire_gl_draw(8, 0, 480, 0, 0, 15, 15, 0, 0, &img));
        gpu_hd_textures_release_image(&img);
    }
    gpu_hd_textures_shutdown();
    gr_set_backend(GR_KIND_SOFTWARE);
    std::error_code ec;
    fs::remove_all(dir, ec);
}
BENCHMARK(BM_AcquireGlDrawCached);

}  // namespace

int main(int argc, char** argv)
{
    // Set before any GL context exists; the final 0 keeps a value already in the environment.
    setenv("LP_NUM_THREADS", "2", 0);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    gl_renderer_shutdown();
    benchmark::Shutdown();
    return 0;
}
