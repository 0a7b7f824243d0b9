// VRAM dirty-row mask. Plain memory: the GPU's writers and the snapshot code share one thread.
#include "psx/gpu_vram_dirty.h"

#include <bit>
#include <cstring>

#include "psx/env_switch.h"

namespace {

constexpr uint32_t kRows = 512;
constexpr int kWords = kRows / 64;

uint64_t s_mask[kWords];
// 1 when the mask is exact; 0 when every row must be taken as dirty whatever the bits say.
uint8_t s_all = 1;

void set_all_bits() { std::memset(s_mask, 0xFF, sizeof s_mask); }
void clear_all_bits() { std::memset(s_mask, 0, sizeof s_mask); }

}  // namespace

extern "C" {

int g_psx_vram_dirty_tracking = 0;

void gpu_vram_dirty_set_tracking(int on)
{
    if (on) {
        set_all_bits();
        g_psx_vram_dirty_tracking = 1;
        s_all = 0;
    } else {
        clear_all_bits();
        g_psx_vram_dirty_tracking = 0;
        s_all = 1;
    }
}

int gpu_vram_dirty_tracking(void) { return g_psx_vram_dirty_tracking ? 1 : 0; }

void gpu_vram_dirty_mark_row_impl(uint32_t row)
{
    row %= kRows;
    s_mask[row / 64] |= uint64_t(1) << (row % 64);
}

void gpu_vram_dirty_mark_rows(uint32_t first, uint32_t count)
{
    if (count == 0 || !g_psx_vram_dirty_tracking)
        return;
    if (count >= kRows) {
        set_all_bits();
        s_all = 0;
        return;
    }
    for (uint32_t i = 0; i < count; ++i)
        gpu_vram_dirty_mark_row_impl((first % kRows + i) % kRows);
}

void gpu_vram_dirty_mark_rect(int x, int y, int w, int h)
{
    if (w <= 0 || h <= 0 || !g_psx_vram_dirty_tracking)
        return;
    // y mod 512 as a row number, also for negative y.
    gpu_vram_dirty_mark_rows(uint32_t(y) & (kRows - 1), uint32_t(h));
}

void gpu_vram_dirty_mark_all(void)
{
    if (!g_psx_vram_dirty_tracking)
        return;
    set_all_bits();
    s_all = 0;
}

void gpu_vram_dirty_clear(void)
{
    if (!g_psx_vram_dirty_tracking)
        return;
    clear_all_bits();
    s_all = 1;
}

int gpu_vram_dirty_any(void)
{
    if (!g_psx_vram_dirty_tracking || !s_all)
        return 1;
    for (uint64_t w : s_mask)
        if (w)
            return 1;
    return 0;
}

uint32_t gpu_vram_dirty_row_count(void)
{
    if (!g_psx_vram_dirty_tracking || !s_all)
        return kRows;
    uint32_t n = 0;
    for (uint64_t w : s_mask)
        n += uint32_t(std::popcount(w));
    return n;
}

const uint64_t* gpu_vram_dirty_mask(void) { return s_mask; }

int gpu_vram_dirty_verify_enabled(void)
{
    static PsxEnvSwitch s_verify{"PSX_NET_VRAM_DIRTY_VERIFY", psx_env_rule_on_when_set};
    return psx_env_get(&s_verify) ? 1 : 0;
}

}  // extern "C"
