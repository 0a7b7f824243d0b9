// Replacement textures on the OpenGL renderer: a guest program uploads a texture that a
// content-hashed pack replaces and draws it; once the image is decoded the renderer draws it and
// keeps it in its texture cache, from which the session then answers without pixels.
#include <gtest/gtest.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

void run_sprites()
{
    std::string error;
    const auto exe = Velmora::PS1ExeParser::parse_file(std::string(VELMORA_FIXTURE_DIR) + "/hd_sprites.exe", error);
    ASSERT_TRUE(exe) << error;
    static CPUState ctx;
    velmora::tools::core_session_reset(&ctx, {});
    ASSERT_TRUE(velmora::tools::core_session_load_exe(&ctx, *exe, error)) << error;
    velmora::tools::core_session_set_cycle_budget(20'000'000);
    velmora::tools::core_session_run(&ctx);
    velmora::tools::core_session_set_cycle_budget(0);
}

// The first texture's name in the pack, hashed from VRAM as the guest left it.
std::string texture_name()
{
    const uint16_t* vram = gpu_get_vram_ptr();
    std::vector<uint16_t> tex;
    for (int v = 0; v < 16; v++) tex.insert(tex.end(), vram + v * 1024 + 512, vram + v * 1024 + 516);
    char name[200];
    std::snprintf(name, sizeof name, "texupload-P4-%016" PRIX64 "-%016" PRIX64 "-4x16-0-0-16x16-P0-15.png",
                  XXH3_64bits(tex.data(), tex.size() * 2), XXH3_64bits(vram + 480 * 1024, 32));
    return name;
}

void write_solid_png(const fs::path& path, uint32_t w, uint32_t h, const uint8_t rgba[4])
{
    std::vector<uint8_t> pixels;
    for (uint32_t i = 0; i < w * h; i++) pixels.insert(pixels.end(), rgba, rgba + 4);
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(png_write_channels(f, pixels.data(), w, h, 4), 1);
    std::fclose(f);
}

TEST(GlHdTextures, ADecodedReplacementIsDrawnAndThenAnsweredFromTheRenderersCache)
{
    ASSERT_NE(gl_test_window(), nullptr) << "no display or GL visual for the GL tests";
    testing::internal::CaptureStdout();
    ASSERT_EQ(gl_renderer_init_context(gl_test_window()), 1);
    testing::internal::GetCapturedStdout();

    // The software run gives the texture's name.
    gr_set_backend(GR_KIND_SOFTWARE);
    run_sprites();
    TempDir dir;
    fs::create_directories(dir.path / "replacements");
    const uint8_t colour[4] = {200, 104, 48, 255};
    write_solid_png(dir.path / "replacements" / texture_name(), 32, 32, colour);

    testing::internal::CaptureStdout();
    gr_set_backend(GR_KIND_OPENGL);
    char error[256];
    ASSERT_EQ(gpu_hd_textures_configure(dir.path.c_str(), 1, 0, error, sizeof error), 1) << error;
    // The first run queues the decode and draws natively; once decoded, a run draws the image.
    GpuHdTextureImage img{};
    for (int i = 0; i < 50 && !img.pixels; i++) {
        run_sprites();
        gpu_hd_textures_release_image(&img);
        gpu_hd_textures_acquire_draw(8 << 0, 0, 480, 0, 0, 15, 15, 0, 0, &img);
        if (!img.pixels) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_NE(img.pixels, nullptr);
    gpu_hd_textures_release_image(&img);
    run_sprites();
    testing::internal::GetCapturedStdout();
    // The sprite at (10, 10) shows the replacement's colour in the picture; the 1x copy stays native.
    std::vector<uint32_t> picture(320 * 240 * 16);
    int w = 0, h = 0;
    ASSERT_GT(gl_renderer_read_display_hires(0, 0, 320, 240, picture.data(), int(picture.size()), &w, &h), 0);
    ASSERT_GE(w, 320);
    const int scale = w / 320;
    const uint32_t argb = picture[size_t(18 * scale) * size_t(w) + size_t(19 * scale)];
    EXPECT_NEAR(int((argb >> 16) & 255), 200, 8) << std::hex << argb;
    EXPECT_NEAR(int((argb >> 8) & 255), 104, 8) << std::hex << argb;
    EXPECT_NEAR(int(argb & 255), 48, 8) << std::hex << argb;
    gl_renderer_sync_cpu();
    EXPECT_EQ(gpu_get_vram_ptr()[18 * 1024 + 19], 0x8020);

    GpuHdTextureImage cached{};
    ASSERT_EQ(gpu_hd_textures_acquire_gl_draw(8, 0, 480, 0, 0, 15, 15, 0, 0, &cached), 1);
    EXPECT_EQ(cached.pixels, nullptr);
    EXPECT_EQ(cached.mode, 2u);
    EXPECT_EQ(cached.width, 32u);
    EXPECT_EQ(cached.stride, 32u * 4);
    EXPECT_EQ(cached.key, 1u);
    gpu_hd_textures_release_image(&cached);
    GpuHdTextureDiag diag;
    gpu_hd_textures_get_diag(&diag);
    EXPECT_GE(diag.gl_uploads, 1u);
    EXPECT_GE(diag.applied_draws, 1u);

    gpu_hd_textures_shutdown();
    gr_set_backend(GR_KIND_SOFTWARE);
    gl_renderer_shutdown();
}

}  // namespace
