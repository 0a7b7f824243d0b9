// The renderer's context for a test on the test window, with a CPU copy of VRAM.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "gl_window.h"
#include "psx/gl_renderer.h"

// Creates the context at this internal scale (its log printed only when that fails), clears cpu and
// hands it to the renderer as its CPU copy of VRAM; 1 on success.
inline int gl_test_init_renderer(int scale, std::vector<uint16_t>& cpu)
{
    glb_set_scale(scale);
    testing::internal::CaptureStdout();
    const int ok = gl_renderer_init_context(gl_test_window());
    std::fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    if (!ok)
        std::fprintf(stderr, "%s", out.c_str());
    std::fill(cpu.begin(), cpu.end(), 0);
    glb_init(cpu.data());
    return ok;
}
