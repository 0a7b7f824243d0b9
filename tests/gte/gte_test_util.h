// Helpers shared by the GTE tests: a guest context and register set-up through the entry points.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <utility>

#include "psx/cpu_state.h"
#include "psx/gte.h"

namespace gte_test {

constexpr uint32_t kSf = 1u << 19;
constexpr uint32_t kLm = 1u << 10;
constexpr uint32_t kCop2 = 0x4A000000u;  // COP2 with the command bit, as the guest encodes it

inline uint32_t xy(int32_t x, int32_t y) { return uint32_t(uint16_t(x)) | uint32_t(uint16_t(y)) << 16; }
inline int32_t sx(uint32_t v) { return int16_t(v); }
inline int32_t sy(uint32_t v) { return int16_t(v >> 16); }
inline uint32_t rgb(uint32_t r, uint32_t g, uint32_t b, uint32_t code = 0) { return r | g << 8 | b << 16 | code << 24; }

inline uint32_t mvmva(uint32_t matrix, uint32_t vector, uint32_t translation, uint32_t flags)
{
    return 0x12 | matrix << 17 | vector << 15 | translation << 13 | flags;
}

struct Gte {
    CPUState ctx{};

    void data(std::initializer_list<std::pair<uint32_t, uint32_t>> regs)
    {
        for (auto [r, v] : regs)
            gte_write_data(&ctx, r, v);
    }
    void ctrl(std::initializer_list<std::pair<uint32_t, uint32_t>> regs)
    {
        for (auto [r, v] : regs)
            gte_write_ctrl(&ctx, r, v);
    }
    // Rotation (or any) matrix at control words base..base+4, row by row.
    void matrix(uint32_t base, std::initializer_list<int32_t> m)
    {
        int32_t e[9];
        int k = 0;
        for (int32_t v : m)
            e[k++] = v;
        for (int w = 0; w < 4; ++w)
            gte_write_ctrl(&ctx, base + w, xy(e[2 * w], e[2 * w + 1]));
        gte_write_ctrl(&ctx, base + 4, uint32_t(e[8]));
    }
    void identity_rotation() { matrix(0, {4096, 0, 0, 0, 4096, 0, 0, 0, 4096}); }
    void run(uint32_t cmd) { gte_execute(&ctx, kCop2 | cmd); }
    uint32_t d(uint32_t r) const { return gte_read_data(&ctx, r); }
    uint32_t c(uint32_t r) const { return gte_read_ctrl(&ctx, r); }
    int32_t mac(int i) const { return int32_t(d(24 + i)); }
    int32_t ir(int i) const { return int32_t(d(8 + i)); }
    uint32_t flag() const { return c(31); }
};

}  // namespace gte_test
