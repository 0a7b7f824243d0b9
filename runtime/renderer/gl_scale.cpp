/*
 * Picks the internal scale by trying candidates downward from at most 32 and keeping the first
 * that passes a texture limit and a byte budget. The two text readers supply that limit and
 * budget. A full surface needs 1024 pixels of width per step and a window 512, so the window can
 * go higher. No state is kept between calls.
 */
#include "gl_scale.h"

#include <algorithm>
#include <cstdlib>

namespace {

constexpr uint64_t kMiB = 1ull << 20;
constexpr uint64_t kDefaultBudget = 2048 * kMiB;
// Colour plus depth-stencil of a 1024n x 512n surface, per n^2.
constexpr uint64_t kSurfaceBytes = 4 * kMiB;
// A 640w x 512w RGBA8 displayed area, per w^2.
constexpr uint64_t kWindowBytes = 1310720;
constexpr uint64_t kBudgetStop = 16777216;

// A limit of 0 or less, or a budget of 0, switches that test off.
bool fits(int64_t extent, int limit, uint64_t bytes, uint64_t budget, bool* over_limit, bool* over_budget)
{
    *over_limit = limit > 0 && extent > limit;
    *over_budget = budget != 0 && bytes > budget;
    return !*over_limit && !*over_budget;
}

}  // namespace

uint64_t gl_parse_vram_budget(const char* text)
{
    if (!text || !*text)
        return kDefaultBudget;
    uint64_t v = 0;
    const char* p = text;
    while (*p >= '0' && *p <= '9') {
        v = v * 10 + uint64_t(*p - '0');
        ++p;
        // Stopping here keeps v * kMiB from overflowing; digits still left count as trailing text
        // and give the default.
        if (v > kBudgetStop)
            break;
    }
    if (*p)
        return kDefaultBudget;
    return v * kMiB;
}

int gl_apply_max_dim(int gpu_limit, const char* text)
{
    if (!text)
        return gpu_limit;
    const int v = std::atoi(text);
    // Text without a leading number reads as 0 and leaves the limit alone.
    if (v > 0 && (gpu_limit <= 0 || v <= gpu_limit))
        return v;
    return gpu_limit;
}

GlScaleDecision gl_decide_scale(int request, int limit, uint64_t budget, const char* hires_env)
{
    GlScaleDecision d{1, 0, 0, 0};
    const int nmax = std::min(std::max(request, 1), 32);
    if (request > 32)
        d.reason |= 4;
    bool over_limit = false, over_budget = false;
    if (request >= 2) {
        d.n = 1;
        for (int n = nmax; n >= 2; --n) {
            if (fits(1024ll * n, limit, kSurfaceBytes * uint64_t(n) * uint64_t(n), budget, &over_limit,
                     &over_budget)) {
                d.n = n;
                break;
            }
            // Reasons add up over every rejected scale.
            d.reason |= (over_limit ? 1 : 0) | (over_budget ? 2 : 0);
        }
        for (int w = nmax; w >= 2; --w) {
            if (fits(512ll * w, limit, kWindowBytes * uint64_t(w) * uint64_t(w), budget, &over_limit,
                     &over_budget)) {
                d.window = w;
                break;
            }
        }
    }
    const bool allowed = !(hires_env && hires_env[0] == '0');
    const bool forced = hires_env && hires_env[0] == '1';
    // With request 20, limit 16384 and 2 GiB, n is 16 and the window 20, so the window wins.
    if (allowed && d.window && (forced || d.window > d.n)) {
        d.use_window = 1;
        d.reason = d.window < request ? 1 : 0;
    }
    return d;
}

int gl_max_scale_for(int limit, uint64_t budget)
{
    int m = 1;
    bool a = false, b = false;
    for (int s = 32; s >= 1; --s)
        if (fits(1024ll * s, limit, kSurfaceBytes * uint64_t(s) * uint64_t(s), budget, &a, &b)) {
            m = s;
            break;
        }
    // Limit 8192 allows m = 8 at most, but 16 through the window.
    if (limit > 0 && m < limit / 512)
        return limit < 16384 ? limit / 512 : 32;
    return m;
}
