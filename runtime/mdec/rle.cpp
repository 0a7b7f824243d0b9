// Quantisation and scale tables, and the run-length coded blocks they dequantise.
#include "mdec_state.h"

#include <algorithm>
#include <cstring>

namespace {

// As a coefficient word this would be a run of 63, which passes position 63 from any k.
constexpr uint16_t kEndOfBlock = 0xFE00;  // also the padding between blocks
constexpr int32_t kCoeffMin = -0x4000, kCoeffMax = 0x3FFF;

// Stream position to standard orientation: zigzag_to_linear with rows and columns exchanged back.
struct StandardOrder {
    // Position 1 has linear index 8, giving (8 % 8) * 8 + 8 / 8 = 1: row 0, column 1.
    uint8_t index[64];
    constexpr StandardOrder() : index()
    {
        for (int k = 0; k < 64; ++k)
            index[k] = uint8_t((zigzag_to_linear[k] % 8) * 8 + zigzag_to_linear[k] / 8);
    }
};
constexpr StandardOrder kStandard;

// The left shift drops the six run or scale bits, and the arithmetic shift back copies bit 9:
// 0x3FF becomes -1, 0x200 becomes -512.
int32_t signed10(uint32_t h) { return int32_t(h << 22) >> 22; }

// Rounds a scaled coefficient towards zero by half a step: +8 below zero, -8 above.
int32_t round_bias(int32_t v) { return 8 * (int32_t(v < 0) - int32_t(v > 0)); }

}  // namespace

// Luma must be loaded first, because without a chroma table chroma is copied from it.
void mdec_load_quant_tables(const int16_t* params, bool with_chroma)
{
    std::memcpy(mdec.quant_luma, params, 64);
    std::memcpy(mdec.quant_chroma, with_chroma ? reinterpret_cast<const uint8_t*>(params) + 64 : mdec.quant_luma, 64);
}

void mdec_load_scale_table(const int16_t* params)
{
    // Entry 1 lands at index 8. The shift brings 32767 to 4095 and -32768 to -4096.
    for (int n = 0; n < 64; ++n)
        mdec.scale[(n % 8) * 8 + n / 8] = int16_t(params[n] >> 3);
}

bool decode_rle_block(const int16_t* in, uint32_t count, uint32_t* pos, const uint8_t q[64], MdecCoeffBlock* out,
                      bool* ended)
{
    std::memset(out->c, 0, sizeof out->c);
    if (ended)
        *ended = false;
    uint32_t p = *pos;
    while (p < count && uint16_t(in[p]) == kEndOfBlock)
        ++p;
    // Only padding was left: the block is all zero and the position stands at the end.
    if (p >= count) {
        *pos = p;
        out->row_mask = out->col_mask = 0;
        out->dc_only = true;
        return false;
    }
    const uint32_t dc_word = uint16_t(in[p++]);
    const int32_t scale = int32_t(dc_word >> 10);
    const int32_t v = signed10(dc_word);
    // DC ignores the block's scale. With v = 100 and q[0] = 2 this is 3200 - 8 = 3192; with q[0] =
    // 0 it is 3200.
    const int32_t d = q[0] ? v * q[0] * 16 + round_bias(v) : v * 32;
    out->c[0] = int16_t(std::clamp(d, kCoeffMin, kCoeffMax));
    unsigned rows = 1, cols = 1;

    uint32_t k = 0;
    bool closed = false;
    while (p < count) {
        const uint32_t h = uint16_t(in[p++]);
        if (h == kEndOfBlock) {
            closed = true;
            break;
        }
        // The run counts skipped zeros: from k = 0, a run of 2 lands on 3.
        k += (h >> 10) + 1;
        if (k > 63) {
            closed = true;
            break;
        }
        const int32_t a = signed10(h);
        const int32_t l = int32_t(q[k]) * scale;
        int32_t m;
        if (l != 0) {
            // The mask rounds down, so signs differ: a = 3, l = 5 gives 16 - 8 = 8, while a = -3
            // gives -32 + 8 = -24.
            m = ((a * l) & ~7) * 2 + round_bias(a);
            m = m < -16376 ? kCoeffMin : m;
        } else {
            m = (h & 0x3FF) == 0x200 ? kCoeffMin : a * 32;
        }
        const uint8_t e = kStandard.index[k];
        out->c[e] = int16_t(std::min(m, kCoeffMax));
        rows |= 1u << (e >> 3);
        cols |= 1u << (e & 7);
        // The last coefficient ends the block: the next halfword is the next block's DC.
        if (k == 63) {
            closed = true;
            break;
        }
    }
    *pos = p;
    // Input ending inside a block still returns true with the coefficients so far; only `ended`
    // tells.
    if (ended)
        *ended = closed;
    out->row_mask = uint8_t(rows);
    out->col_mask = uint8_t(cols);
    // Masks record positions, not values, so a zero-valued AC word also rules out the shortcut.
    out->dc_only = rows == 1 && cols == 1;
    return true;
}
