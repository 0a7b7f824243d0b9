// Shared fixture of the software rasteriser tests: a private VRAM and a reset drawing state.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "psx/gpu_vram_dirty.h"
#include "psx/sw_renderer.h"
#include "sw_state.h"

// The renderer keeps its state in globals, so every test starts from the reset in SetUp, and
// TearDown undoes scale, wide view and dirty tracking for the next one.
class SwRasterTest : public ::testing::Test {
protected:
    std::vector<uint16_t> vram = std::vector<uint16_t>(1024 * 512, 0);

    void SetUp() override
    {
        gpu_vram_dirty_set_tracking(0);
        sw_wide_configure(0, 0);
        sw_wide_set_view(0, 0, 0, 0);
        sw_renderer_set_scale(1);
        sw_set_faithful_authority(0);
        // From here on the renderer draws into this test's own vram.
        sw_renderer_init(vram.data());
        sw_set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
        sw_set_perspective_triangle(0, 0.0f, 0.0f, 0.0f);
        // Minimum u and v become 0, maximum u and v 255, so no texture range is cut.
        for (int i = 0; i < 4; ++i)
            sw::g_uv_lim[i] = i < 2 ? 0 : 255;
    }
    void TearDown() override
    {
        sw_wide_configure(0, 0);
        sw_wide_set_view(0, 0, 0, 0);
        sw_renderer_set_scale(1);
        gpu_vram_dirty_set_tracking(0);
    }

    // Direct access without wrapping, mask bits, dirty marks or mirror update; x must be 0..1023
    // and y 0..511.
    uint16_t& px(int x, int y) { return vram[size_t(y) * 1024 + size_t(x)]; }
    // Channels must be 0..31, since nothing is clamped; bit 15 stays clear.
    static uint16_t rgb(int r, int g, int b) { return uint16_t(r | (g << 5) | (b << 10)); }

    // Coverage of rows 0..h-1, columns 0..w-1 as text: '#' for pixels != bg, '.' otherwise.
    std::string coverage(int w, int h, uint16_t bg = 0)
    {
        std::string s;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x)
                s += px(x, y) != bg ? '#' : '.';
            s += '\n';
        }
        return s;
    }
};
