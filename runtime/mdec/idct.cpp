// Inverse DCT: two passes of dot products with the stored scale table S, each rounded and shifted
// by 15. Over the stream's transposed block B: T[j][r] = sum_k B[r][k] * S[j][k], then
// out[r][j] = sum_k T[r][k] * S[j][k]. With C = B transposed (standard orientation) the first
// pass is T row j = sum_k S[j][k] * (row k of C), so both passes become sums of whole rows scaled
// by broadcast pairs of coefficients, which is what the vector form computes.
//
// Bounds that make the vector form exact: coefficients lie in -0x4000..0x3FFF and stored scale
// entries in -4096..4095, so pass-1 sums stay below 2^29 and their results fit 16 bits; pass-2
// sums stay below 2^30, inside 32 bits before the 24-bit sign extension.
#include "mdec_state.h"

#include <algorithm>
#include <cstring>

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

uint32_t pair(const int16_t* p) { return uint32_t(uint16_t(p[0])) | uint32_t(uint16_t(p[1])) << 16; }

}  // namespace

void idct_prepare(const int16_t scale[64], MdecIdctTables* t)
{
    std::memcpy(t->scale, scale, sizeof t->scale);
    for (int j = 0; j < 8; ++j)
        for (int m = 0; m < 4; ++m) {
            const uint32_t w = pair(scale + j * 8 + 2 * m);
            for (int l = 0; l < 4; ++l)
                t->pair_bcast[j][m][l] = w;
            t->pair_cols[m][j / 4][j % 4] = w;
        }
}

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

#if defined(__SSE2__)

namespace {

inline __m128i load(const void* p) { return _mm_load_si128(static_cast<const __m128i*>(p)); }

template <int M>
inline __m128i bcast_pair(__m128i v)
{
    return _mm_shuffle_epi32(v, M * 0x55);
}

// Pass 2 for two rows of T, over the first N column pairs (the rest are zero): out rows r and
// r + 1 as 16 clamped bytes.
template <int N>
inline __m128i pass2_rows(__m128i t0, __m128i t1, const MdecIdctTables& tb)
{
    const __m128i round = _mm_set1_epi32(0x4000);
    __m128i a0 = round, b0 = round, a1 = round, b1 = round;
    auto step = [&](const uint32_t (*cols)[4], __m128i p0, __m128i p1) {
        const __m128i lo = load(cols[0]), hi = load(cols[1]);
        a0 = _mm_add_epi32(a0, _mm_madd_epi16(p0, lo));
        b0 = _mm_add_epi32(b0, _mm_madd_epi16(p0, hi));
        a1 = _mm_add_epi32(a1, _mm_madd_epi16(p1, lo));
        b1 = _mm_add_epi32(b1, _mm_madd_epi16(p1, hi));
    };
    step(tb.pair_cols[0], bcast_pair<0>(t0), bcast_pair<0>(t1));
    if constexpr (N > 1)
        step(tb.pair_cols[1], bcast_pair<1>(t0), bcast_pair<1>(t1));
    if constexpr (N > 2)
        step(tb.pair_cols[2], bcast_pair<2>(t0), bcast_pair<2>(t1));
    if constexpr (N > 3)
        step(tb.pair_cols[3], bcast_pair<3>(t0), bcast_pair<3>(t1));
    // Sign-extend 24 bits, then shift by 15: one left shift by 8 and one arithmetic shift by 23.
    auto fin = [](__m128i v) { return _mm_srai_epi32(_mm_slli_epi32(v, 8), 23); };
    return _mm_packs_epi16(_mm_packs_epi32(fin(a0), fin(b0)), _mm_packs_epi32(fin(a1), fin(b1)));
}

// Pairs of rows (or columns) up to the last one that may be nonzero.
int used_pairs(uint8_t mask)
{
    return mask & 0xC0 ? 4 : mask & 0x30 ? 3 : mask & 0x0C ? 2 : 1;
}

// Pass 1 over the first N row pairs of C, then pass 2 over the first P column pairs of T.
template <int N>
void idct_rows(const MdecCoeffBlock& b, const MdecIdctTables& tb, int8_t out[64])
{
    __m128i lo[N], hi[N];
    for (int m = 0; m < N; ++m) {
        const __m128i c0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b.c + 16 * m));
        const __m128i c1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b.c + 16 * m + 8));
        lo[m] = _mm_unpacklo_epi16(c0, c1);
        hi[m] = _mm_unpackhi_epi16(c0, c1);
    }
    const __m128i round = _mm_set1_epi32(0x4000);
    __m128i t[8];
    for (int j = 0; j < 8; ++j) {
        __m128i a = round, c = round;
        for (int m = 0; m < N; ++m) {
            const __m128i s = load(tb.pair_bcast[j][m]);
            a = _mm_add_epi32(a, _mm_madd_epi16(lo[m], s));
            c = _mm_add_epi32(c, _mm_madd_epi16(hi[m], s));
        }
        t[j] = _mm_packs_epi32(_mm_srai_epi32(a, 15), _mm_srai_epi32(c, 15));
    }
    __m128i* dst = reinterpret_cast<__m128i*>(out);
    switch (used_pairs(b.col_mask)) {
    case 1:
        for (int r = 0; r < 8; r += 2)
            _mm_storeu_si128(dst + r / 2, pass2_rows<1>(t[r], t[r + 1], tb));
        break;
    case 2:
        for (int r = 0; r < 8; r += 2)
            _mm_storeu_si128(dst + r / 2, pass2_rows<2>(t[r], t[r + 1], tb));
        break;
    case 3:
        for (int r = 0; r < 8; r += 2)
            _mm_storeu_si128(dst + r / 2, pass2_rows<3>(t[r], t[r + 1], tb));
        break;
    default:
        for (int r = 0; r < 8; r += 2)
            _mm_storeu_si128(dst + r / 2, pass2_rows<4>(t[r], t[r + 1], tb));
        break;
    }
}

}  // namespace

void idct_block_fast(const MdecCoeffBlock& b, const MdecIdctTables& tb, int8_t out[64])
{
    switch (used_pairs(b.row_mask)) {
    case 1:
        return idct_rows<1>(b, tb, out);
    case 2:
        return idct_rows<2>(b, tb, out);
    case 3:
        return idct_rows<3>(b, tb, out);
    default:
        return idct_rows<4>(b, tb, out);
    }
}

void idct_block_dc_only(int16_t dc, const MdecIdctTables& tb, int8_t out[64])
{
    // T has one nonzero column: T[j][0] = pass 1 of dc * S[j][0].
    for (int r = 0; r < 8; r += 2) {
        const __m128i t0 = _mm_cvtsi32_si128(uint16_t(pass1_value(int32_t(dc) * tb.scale[r * 8])));
        const __m128i t1 = _mm_cvtsi32_si128(uint16_t(pass1_value(int32_t(dc) * tb.scale[(r + 1) * 8])));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + r * 8), pass2_rows<1>(t0, t1, tb));
    }
}

#else

void idct_block_fast(const MdecCoeffBlock& b, const MdecIdctTables& tb, int8_t out[64])
{
    const int16_t* s = tb.scale;
    int16_t t[64] = {};
    for (int j = 0; j < 8; ++j)
        for (int r = 0; r < 8; ++r) {
            if (!(b.col_mask & (1u << r)))
                continue;
            int32_t sum = 0;
            for (int k = 0; k < 8; ++k)
                if (b.row_mask & (1u << k))
                    sum += int32_t(b.c[k * 8 + r]) * s[j * 8 + k];
            t[j * 8 + r] = pass1_value(sum);
        }
    for (int r = 0; r < 8; ++r)
        for (int j = 0; j < 8; ++j) {
            int32_t sum = 0;
            for (int k = 0; k < 8; ++k)
                if (b.col_mask & (1u << k))
                    sum += int32_t(t[r * 8 + k]) * s[j * 8 + k];
            out[r * 8 + j] = pass2_value(sum);
        }
}

void idct_block_dc_only(int16_t dc, const MdecIdctTables& tb, int8_t out[64])
{
    const int16_t* s = tb.scale;
    int16_t col[8];
    for (int j = 0; j < 8; ++j)
        col[j] = pass1_value(int32_t(dc) * s[j * 8]);
    for (int r = 0; r < 8; ++r)
        for (int j = 0; j < 8; ++j)
            out[r * 8 + j] = pass2_value(int32_t(col[r]) * s[j * 8]);
}

#endif

void idct_block(const MdecCoeffBlock& b, const MdecIdctTables& t, int8_t out[64])
{
    if (b.dc_only)
        idct_block_dc_only(b.c[0], t, out);
    else
        idct_block_fast(b, t, out);
}
