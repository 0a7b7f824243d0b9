// The GTE's unsigned Newton-Raphson divider for perspective projection.
#include <algorithm>
#include <bit>

#include "psx/gte_state.h"

namespace Velmora::GTE {

uint8_t s_gte_div_table[257];
bool s_gte_div_table_init = false;

// Entry i approximates 0x20000 / (i + 0x100) - 0x101. Three Newton-Raphson steps on the
// reciprocal 0x40000 / (i + 0x100), started from the chord 0x300 - i, land on the same integers
// as the closed form max(0, (0x40000 / (i + 0x100) + 1) / 2 - 0x101).
void gte_div_table_build()
{
    constexpr int64_t kScale = 0x40000;
    for (int i = 0; i < 256; ++i) {
        const int64_t x = i + 0x100;
        int64_t y = 0x300 - i;
        for (int step = 0; step < 3; ++step)
            y = y * (2 * kScale - x * y) / kScale;
        s_gte_div_table[i] = uint8_t(std::max<int64_t>(0, (y + 1) / 2 - 0x101));
    }
    s_gte_div_table[256] = s_gte_div_table[255];
    s_gte_div_table_init = true;
}

uint32_t gte_divide(uint32_t h, uint16_t sz3, uint32_t& flag)
{
    if (h >= 2u * sz3) {
        flag |= kFlagDivide;
        return 0x1FFFF;
    }
    if (!s_gte_div_table_init) [[unlikely]]
        gte_div_table_build();
    const int z = std::countl_zero(sz3);  // as a 16-bit value: sz3 is non-zero here
    const int64_t d0 = int64_t(sz3) << z;  // 0x8000..0xFFFF
    const int64_t u = s_gte_div_table[(d0 - 0x7FC0) >> 7] + 0x101;
    int64_t d = (0x2000080 - d0 * u) >> 8;
    d = (0x80 + d * u) >> 8;
    const int64_t n = ((int64_t(h) << z) * d + 0x8000) >> 16;
    return uint32_t(std::min<int64_t>(0x1FFFF, n));
}

}  // namespace Velmora::GTE
