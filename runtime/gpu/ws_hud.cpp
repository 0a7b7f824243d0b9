// HUD and UI geometry shared by the draw path and the ordering-table pre-pass.
#include <algorithm>

#include "psx/gpu_widescreen.h"

// Corners 1 (min x, min y), 2 (max x, min y), 4 (min x, max y), 8 (max x, max y), tested in that order.
extern "C" int ws_axis_aligned_quad(const int32_t* xs, const int32_t* ys)
{
    const int32_t x0 = *std::min_element(xs, xs + 4), x1 = *std::max_element(xs, xs + 4);
    const int32_t y0 = *std::min_element(ys, ys + 4), y1 = *std::max_element(ys, ys + 4);
    int corners = 0;
    for (int i = 0; i < 4; ++i) {
        if (xs[i] == x0 && ys[i] == y0)
            corners |= 1;
        else if (xs[i] == x1 && ys[i] == y0)
            corners |= 2;
        else if (xs[i] == x0 && ys[i] == y1)
            corners |= 4;
        else if (xs[i] == x1 && ys[i] == y1)
            corners |= 8;
        else
            return 0;
    }
    return corners == 15;
}
