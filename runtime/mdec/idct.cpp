// Inverse DCT of one transposed coefficient block: two passes of dot products with the stored
// scale table, each rounded and shifted by 15. Pass 1 writes its result transposed, so pass 2
// reads rows again and the block comes out in raster order.
//
// Bounds that make the fast path exact: coefficients lie in -0x4000..0x3FFF and stored scale
// entries in -4096..4095, so a pass-1 sum stays below 2^29 and its result fits 16 bits; pass-2
// sums stay below 2^30, inside 32 bits before the 24-bit sign extension.
#include "mdec_state.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

int16_t pass1_value(int32_t sum) { return int16_t(uint32_t((sum + 0x4000) >> 15) & 0xFFFF); }

int8_t pass2_value(int32_t sum)
{
    const int32_t s24 = int32_t(uint32_t(sum + 0x4000) << 8) >> 8;
    return int8_t(std::clamp(s24 >> 15, -128, 127));
}

}  // namespace

void idct_block_reference(const int16_t blk[64], const int16_t scale[64], int8_t out[64])
{
    int16_t t[64];
    for (int r = 0; r < 8; ++r)
        for (int j = 0; j < 8; ++j) {
            int32_t sum = 0;
            for (int k = 0; k < 8; ++k)
                sum += int32_t(blk[r * 8 + k]) * scale[j * 8 + k];
            t[j * 8 + r] = pass1_value(sum);
        }
    for (int r = 0; r < 8; ++r)
        for (int j = 0; j < 8; ++j) {
            int32_t sum = 0;
            for (int k = 0; k < 8; ++k)
                sum += int32_t(t[r * 8 + k]) * scale[j * 8 + k];
            out[r * 8 + j] = pass2_value(sum);
        }
}

void idct_block_dc_only(int16_t dc, const int16_t scale[64], int8_t out[64])
{
    int16_t col[8];
    for (int j = 0; j < 8; ++j)
        col[j] = pass1_value(int32_t(dc) * scale[j * 8]);
    for (int r = 0; r < 8; ++r)
        for (int j = 0; j < 8; ++j)
            out[r * 8 + j] = pass2_value(int32_t(col[r]) * scale[j * 8]);
}

#if defined(__SSE2__)

namespace {

// The eight dot products of one row with the eight scale rows.
inline void dot8(__m128i row, const __m128i srow[8], __m128i* lo, __m128i* hi)
{
    __m128i p[8];
    for (int j = 0; j < 8; ++j)
        p[j] = _mm_madd_epi16(row, srow[j]);
    const __m128i s01 = _mm_add_epi32(_mm_unpacklo_epi32(p[0], p[1]), _mm_unpackhi_epi32(p[0], p[1]));
    const __m128i s23 = _mm_add_epi32(_mm_unpacklo_epi32(p[2], p[3]), _mm_unpackhi_epi32(p[2], p[3]));
    const __m128i s45 = _mm_add_epi32(_mm_unpacklo_epi32(p[4], p[5]), _mm_unpackhi_epi32(p[4], p[5]));
    const __m128i s67 = _mm_add_epi32(_mm_unpacklo_epi32(p[6], p[7]), _mm_unpackhi_epi32(p[6], p[7]));
    *lo = _mm_add_epi32(_mm_unpacklo_epi64(s01, s23), _mm_unpackhi_epi64(s01, s23));
    *hi = _mm_add_epi32(_mm_unpacklo_epi64(s45, s67), _mm_unpackhi_epi64(s45, s67));
}

}  // namespace

void idct_block_fast(const int16_t blk[64], uint8_t row_mask, const int16_t scale[64], int8_t out[64])
{
    __m128i srow[8];
    for (int j = 0; j < 8; ++j)
        srow[j] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(scale + j * 8));
    const __m128i round = _mm_set1_epi32(0x4000);

    alignas(16) int16_t t[64] = {};
    for (int r = 0; r < 8; ++r) {
        if (!(row_mask & (1u << r)))
            continue;
        __m128i lo, hi;
        dot8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blk + r * 8)), srow, &lo, &hi);
        lo = _mm_srai_epi32(_mm_add_epi32(lo, round), 15);
        hi = _mm_srai_epi32(_mm_add_epi32(hi, round), 15);
        alignas(16) int16_t col[8];
        _mm_store_si128(reinterpret_cast<__m128i*>(col), _mm_packs_epi32(lo, hi));
        for (int j = 0; j < 8; ++j)
            t[j * 8 + r] = col[j];
    }
    for (int r = 0; r < 8; r += 2) {
        __m128i v[2];
        for (int i = 0; i < 2; ++i) {
            __m128i lo, hi;
            dot8(_mm_load_si128(reinterpret_cast<const __m128i*>(t + (r + i) * 8)), srow, &lo, &hi);
            lo = _mm_srai_epi32(_mm_slli_epi32(_mm_add_epi32(lo, round), 8), 23);
            hi = _mm_srai_epi32(_mm_slli_epi32(_mm_add_epi32(hi, round), 8), 23);
            v[i] = _mm_packs_epi32(lo, hi);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + r * 8), _mm_packs_epi16(v[0], v[1]));
    }
}

#else

void idct_block_fast(const int16_t blk[64], uint8_t row_mask, const int16_t scale[64], int8_t out[64])
{
    int16_t t[64] = {};
    for (int r = 0; r < 8; ++r) {
        if (!(row_mask & (1u << r)))
            continue;
        for (int j = 0; j < 8; ++j) {
            int32_t sum = 0;
            for (int k = 0; k < 8; ++k)
                sum += int32_t(blk[r * 8 + k]) * scale[j * 8 + k];
            t[j * 8 + r] = pass1_value(sum);
        }
    }
    // Only the columns of t that pass 1 filled contribute.
    for (int r = 0; r < 8; ++r)
        for (int j = 0; j < 8; ++j) {
            int32_t sum = 0;
            for (int k = 0; k < 8; ++k)
                if (row_mask & (1u << k))
                    sum += int32_t(t[r * 8 + k]) * scale[j * 8 + k];
            out[r * 8 + j] = pass2_value(sum);
        }
}

#endif

void idct_block(const MdecCoeffBlock& b, const int16_t scale[64], int8_t out[64])
{
    if (b.dc_only)
        idct_block_dc_only(b.c[0], scale, out);
    else
        idct_block_fast(b.c, b.row_mask, scale, out);
}
