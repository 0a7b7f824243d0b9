// The VRAM journal of a render pass: every VRAM write the renderer makes during a pass is checked
// against the pass rectangle, and what a write outside it would cover is saved first so that the
// rollback can put it back.
#include "psx/render_pass_plan.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

extern "C" int32_t render_pass_vram_policy(const RenderPassJournal* j, int32_t px, int32_t py, int32_t pw,
                                           int32_t ph, int32_t vram_w, int32_t vram_h, int32_t journal_allowed,
                                           int32_t* x, int32_t* y, int32_t* w, int32_t* h)
{
    if (!x || !y || !w || !h || *w <= 0 || *h <= 0)
        return 0;
    int64_t x0 = *x, y0 = *y, x1 = int64_t(*x) + *w, y1 = int64_t(*y) + *h;
    x0 = std::max<int64_t>(x0, 0);
    y0 = std::max<int64_t>(y0, 0);
    x1 = std::min<int64_t>(x1, vram_w);
    y1 = std::min<int64_t>(y1, vram_h);
    *x = int32_t(std::min<int64_t>(x0, vram_w));
    *y = int32_t(std::min<int64_t>(y0, vram_h));
    *w = int32_t(std::max<int64_t>(x1 - x0, 0));
    *h = int32_t(std::max<int64_t>(y1 - y0, 0));
    if (x1 <= x0 || y1 <= y0)
        return 0;
    const auto inside = [&](int64_t rx, int64_t ry, int64_t rw, int64_t rh) {
        return x0 >= rx && y0 >= ry && x1 <= rx + rw && y1 <= ry + rh;
    };
    if (inside(px, py, pw, ph))
        return 0;
    if (!journal_allowed)
        return 2;
    const int32_t n = j ? std::clamp(j->count, 0, RENDER_PASS_JOURNAL_MAX) : 0;
    if (n == 0)
        return 1;
    for (int32_t k = 0; k < n; ++k)
        if (inside(j->x[k], j->y[k], j->w[k], j->h[k]))
            return 0;
    if (n >= RENDER_PASS_JOURNAL_MAX)
        return 2;
    // The last free entry saves the whole surface, after which every write is covered.
    if (n == RENDER_PASS_JOURNAL_MAX - 1) {
        *x = *y = 0;
        *w = vram_w;
        *h = vram_h;
    }
    return 1;
}
extern "C" int32_t render_pass_journal_add(RenderPassJournal* j, const uint16_t* vram, int32_t stride, int32_t x,
                                           int32_t y, int32_t w, int32_t h)
{
    // The VRAM has 512 rows of stride pixels; a rectangle outside them is never read.
    if (!j || !vram || w <= 0 || h <= 0 || x < 0 || y < 0 || int64_t(x) + w > stride || int64_t(y) + h > 512 ||
        j->count < 0 || j->count >= RENDER_PASS_JOURNAL_MAX)
        return -1;
    const int32_t k = j->count;
    const uint64_t need = uint64_t(w) * uint64_t(h);
    if (j->capacity[k] < need) {
        auto* grown = static_cast<uint16_t*>(std::realloc(j->rows[k], size_t(need) * sizeof(uint16_t)));
        if (!grown)
            return -1;
        j->rows[k] = grown;
        j->capacity[k] = need;
    }
    for (int32_t r = 0; r < h; ++r)
        std::memcpy(j->rows[k] + size_t(r) * size_t(w), vram + size_t(y + r) * size_t(stride) + size_t(x),
                    size_t(w) * sizeof(uint16_t));
    j->x[k] = x;
    j->y[k] = y;
    j->w[k] = w;
    j->h[k] = h;
    j->count = k + 1;
    return k;
}

extern "C" void render_pass_journal_rollback(RenderPassJournal* j, uint16_t* vram, int32_t stride)
{
    if (!j)
        return;
    for (int32_t k = std::min(j->count, RENDER_PASS_JOURNAL_MAX) - 1; vram && k >= 0; --k)
        for (int32_t r = 0; r < j->h[k]; ++r)
            std::memcpy(vram + size_t(j->y[k] + r) * size_t(stride) + size_t(j->x[k]),
                        j->rows[k] + size_t(r) * size_t(j->w[k]), size_t(j->w[k]) * sizeof(uint16_t));
    j->count = 0;
}

extern "C" void render_pass_journal_free(RenderPassJournal* j)
{
    if (!j)
        return;
    for (int k = 0; k < RENDER_PASS_JOURNAL_MAX; ++k) {
        std::free(j->rows[k]);
        j->rows[k] = nullptr;
        j->capacity[k] = 0;
    }
    j->count = 0;
}

