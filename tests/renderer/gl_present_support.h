// Helpers of the present tests: a window at a given size with a fresh pipeline, screenshots
// decoded with stb_image, temporary folders and the present's nearest-texel mapping.
#pragma once

#include "../temp_dir.h"
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "config/ps1_exe.h"
#include "core_session.h"
#include "gl_window.h"
#include "psx/gl_renderer.h"
#include "psx/gl_renderer_test.h"
#include "psx/gpu.h"
#include "psx/gr_backend.h"
#include "psx/host_shell.h"
#include "psx/present_shot.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wsign-conversion"
#pragma GCC diagnostic ignored "-Wold-style-cast"
#pragma GCC diagnostic ignored "-Wuseless-cast"
#pragma GCC diagnostic ignored "-Wdouble-promotion"
#pragma GCC diagnostic ignored "-Wcast-qual"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace fs = std::filesystem;

// One test executable includes this once.
namespace present_test {

struct Image {
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
    const uint8_t* at(int x, int y) const { return &rgb[(size_t(y) * size_t(w) + size_t(x)) * 3]; }
    bool black(int x, int y) const { return at(x, y)[0] == 0 && at(x, y)[1] == 0 && at(x, y)[2] == 0; }
};

inline Image load_png(const fs::path& p)
{
    Image im;
    int n = 0;
    stbi_uc* px = stbi_load(p.c_str(), &im.w, &im.h, &n, 3);
    if (!px) {
        ADD_FAILURE() << p << ": " << stbi_failure_reason();
        return im;
    }
    im.rgb.assign(px, px + size_t(im.w) * size_t(im.h) * 3);
    stbi_image_free(px);
    return im;
}

inline bool start(int scale, int w, int h)
{
    if (!gl_test_window() || !gl_test_resize(w, h))
        return false;
    glb_set_scale(scale);
    testing::internal::CaptureStdout();
    const int ok = gl_renderer_init_context(gl_test_window());
    testing::internal::GetCapturedStdout();
    gl_renderer_present_probe_reset();
    return ok == 1;
}

inline uint64_t shots_done(int* last)
{
    *last = present_shot_ok();
    return present_shot_seq();
}

// Presents the area with a screenshot request and decodes the file.
inline Image present_shot(const fs::path& file, int x, int y, int w, int h, int fit_4_3)
{
    present_shot_request(file.c_str());
    gl_renderer_invalidate_present();
    gl_renderer_present_vram(x, y, w, h, 0, fit_4_3);
    int last = -1;
    shots_done(&last);
    EXPECT_EQ(last, 1);
    return load_png(file);
}

inline void run_guest_scene(void)
{
    std::string error;
    const auto exe = Velmora::PS1ExeParser::parse_file(std::string(VELMORA_FIXTURE_DIR) + "/gpu_scene.exe", error);
    ASSERT_TRUE(exe) << error;
    gr_set_backend(GR_KIND_OPENGL);
    static CPUState ctx;
    velmora::tools::core_session_reset(&ctx, {});
    ASSERT_TRUE(velmora::tools::core_session_load_exe(&ctx, *exe, error)) << error;
    velmora::tools::core_session_set_cycle_budget(20'000'000);
    velmora::tools::core_session_run(&ctx);
    velmora::tools::core_session_set_cycle_budget(0);
}

// Texel index that nearest sampling picks for window pixel i of n across src source units, with
// the present's inset; -1 when the sample lies too close to a texel edge to tell.
inline int mapped_texel(int i, int n, int src, int scale)
{
    const double c = scale >= 2 ? 0.5 / scale : 0.5;
    const double t = scale * (c + (i + 0.5) / n * (src - 2 * c));
    const double f = t - std::floor(t);
    if (f < 1e-3 || f > 1 - 1e-3)
        return -1;
    return int(std::floor(t));
}

}  // namespace present_test

using namespace present_test;
