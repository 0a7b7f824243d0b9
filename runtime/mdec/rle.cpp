// Quantisation and scale tables, and the run-length coded blocks they dequantise.
#include "mdec_state.h"

#include <algorithm>
#include <cstring>

const uint8_t zigzag_to_linear[64] = {
    0,  8,  1,  2,  9,  16, 24, 17, 10, 3,  4,  11, 18, 25, 32, 40, 33, 26, 19, 12, 5,  6,
    13, 20, 27, 34, 41, 48, 56, 49, 42, 35, 28, 21, 14, 7,  15, 22, 29, 36, 43, 50, 57, 58,
    51, 44, 37, 30, 23, 31, 38, 45, 52, 59, 60, 53, 46, 39, 47, 54, 61, 62, 55, 63,
};

namespace {

constexpr uint16_t kEndOfBlock = 0xFE00;  // also the padding between blocks
constexpr int32_t kCoeffMin = -0x4000, kCoeffMax = 0x3FFF;

int32_t signed10(uint32_t h) { return int32_t(h << 22) >> 22; }

// Rounds a scaled coefficient towards zero by half a step.
int32_t round_bias(int32_t v) { return v < 0 ? 8 : v > 0 ? -8 : 0; }

}  // namespace

void mdec_load_quant_tables(const int16_t* params, bool with_chroma)
{
    std::memcpy(mdec.quant_luma, params, 64);
    std::memcpy(mdec.quant_chroma, with_chroma ? reinterpret_cast<const uint8_t*>(params) + 64 : mdec.quant_luma, 64);
}

void mdec_load_scale_table(const int16_t* params)
{
    for (int n = 0; n < 64; ++n)
        mdec.scale[(n % 8) * 8 + n / 8] = int16_t(params[n] >> 3);
}

bool decode_rle_block(const int16_t* in, uint32_t count, uint32_t* pos, const uint8_t q[64], MdecCoeffBlock* out)
{
    std::memset(out->c, 0, sizeof out->c);
    out->row_mask = 0;
    out->dc_only = true;
    uint32_t p = *pos;
    while (p < count && uint16_t(in[p]) == kEndOfBlock)
        ++p;
    if (p >= count) {
        *pos = p;
        return false;
    }
    const uint32_t dc_word = uint16_t(in[p++]);
    const int32_t scale = int32_t(dc_word >> 10);
    const int32_t v = signed10(dc_word);
    const int32_t d = q[0] ? v * q[0] * 16 + round_bias(v) : v * 32;
    out->c[0] = int16_t(std::clamp(d, kCoeffMin, kCoeffMax));
    if (out->c[0])
        out->row_mask = 1;

    uint32_t k = 0;
    while (p < count) {
        const uint32_t h = uint16_t(in[p++]);
        if (h == kEndOfBlock)
            break;
        k += (h >> 10) + 1;
        if (k > 63)
            break;
        const int32_t a = signed10(h);
        const int32_t l = int32_t(q[k]) * scale;
        int32_t m;
        if (l != 0) {
            m = ((a * l) & ~7) * 2 + round_bias(a);
            if (m < -16376)
                m = kCoeffMin;
        } else {
            m = (h & 0x3FF) == 0x200 ? kCoeffMin : a * 32;
        }
        m = std::min(m, kCoeffMax);
        if (m) {
            const uint8_t e = zigzag_to_linear[k];
            out->c[e] = int16_t(m);
            out->row_mask |= uint8_t(1u << (e >> 3));
            out->dc_only = false;
        }
    }
    *pos = p;
    return true;
}
