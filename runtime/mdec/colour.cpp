// YCbCr to RGB with the decoder's fixed-point factors, and the 24- and 15-bit encoders.
//
// Each chroma term is rounded and shifted by 8 and added to luma; only the low 9 bits of that sum
// count (sign-extended) before the clamp. The green term's odd constants are 17-bit two's
// complement forms of its negative factors (0x1FFA8 = 2^17 - 88, 0x1FF49 = 2^17 - 183); the 2^17
// parts only move the term by multiples of 512, so the vector form uses -88 and -183 directly.
#include "mdec_state.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

struct ChromaTerms {
    int16_t r, g, b;
};

ChromaTerms chroma_terms(int cr, int cb)
{
    const int32_t tr = cr * 359;
    const int32_t tg = ((cb * 0x1FFA8) & 0x1FFE0) + cr * 0x1FF49;
    const int32_t tb = cb * 454;
    return {int16_t((tr + 128) >> 8), int16_t((tg + 128) >> 8), int16_t((tb + 128) >> 8)};
}

int8_t saturate(int y, int term)
{
    const int32_t v = int32_t(uint32_t(y + term) << 23) >> 23;
    return int8_t(std::clamp(v, -128, 127));
}

uint32_t five_bits(int c) { return c >= 116 ? 31u : uint32_t(((c & ~3) + 132) >> 3); }

}  // namespace

MdecRgb mdec_ycc_to_rgb(int y, int cr, int cb)
{
    const ChromaTerms t = chroma_terms(cr, cb);
    return {saturate(y, t.r), saturate(y, t.g), saturate(y, t.b)};
}

void encode_row24_reference(const int8_t* y, const int8_t* cr, const int8_t* cb, bool is_signed, uint8_t* out)
{
    const uint8_t flip = is_signed ? 0x80 : 0;
    for (int x = 0; x < 8; ++x) {
        const MdecRgb c = mdec_ycc_to_rgb(y[x], cr[x / 2], cb[x / 2]);
        out[3 * x + 0] = uint8_t((c.r + 128) ^ flip);
        out[3 * x + 1] = uint8_t((c.g + 128) ^ flip);
        out[3 * x + 2] = uint8_t((c.b + 128) ^ flip);
    }
}

void encode_row15_reference(const int8_t* y, const int8_t* cr, const int8_t* cb, uint16_t xor_mask, uint8_t* out)
{
    for (int x = 0; x < 8; ++x) {
        const MdecRgb c = mdec_ycc_to_rgb(y[x], cr[x / 2], cb[x / 2]);
        const uint16_t h = uint16_t((five_bits(c.r) | five_bits(c.g) << 5 | five_bits(c.b) << 10) ^ xor_mask);
        out[2 * x] = uint8_t(h);
        out[2 * x + 1] = uint8_t(h >> 8);
    }
}

#if defined(__SSE2__)

namespace {

// Chroma terms of one 8-sample chroma row, as 16-bit lanes (only their low 9 bits matter).
struct TermRow {
    __m128i r, g, b;
};

__m128i widen8(const int8_t* p)
{
    const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    return _mm_srai_epi16(_mm_unpacklo_epi8(v, v), 8);
}

TermRow chroma_row_terms(const int8_t* cr, const int8_t* cb)
{
    const __m128i cr16 = widen8(cr), cb16 = widen8(cb);
    const __m128i one = _mm_set1_epi16(1);
    // (c, 1) pairs against (factor, 128): the product and the rounding in one multiply-add.
    auto term = [&](__m128i c, int16_t factor) {
        const __m128i k = _mm_set1_epi32(int32_t(uint16_t(factor)) | 128 << 16);
        const __m128i lo = _mm_srai_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(c, one), k), 8);
        const __m128i hi = _mm_srai_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(c, one), k), 8);
        return _mm_packs_epi32(lo, hi);
    };
    // Green: ((-88 * cb) & 0x1FFE0) - 183 * cr + 128, over (cb, cr) pairs.
    const __m128i mask = _mm_set1_epi32(0x1FFE0);
    const __m128i kb = _mm_set1_epi32(int32_t(uint16_t(int16_t(-88))));
    const __m128i kr = _mm_set1_epi32(int32_t(uint32_t(uint16_t(int16_t(-183))) << 16));
    const __m128i round = _mm_set1_epi32(128);
    auto green = [&](__m128i pairs) {
        const __m128i t = _mm_add_epi32(_mm_and_si128(_mm_madd_epi16(pairs, kb), mask), _mm_madd_epi16(pairs, kr));
        return _mm_srai_epi32(_mm_add_epi32(t, round), 8);
    };
    const __m128i g = _mm_packs_epi32(green(_mm_unpacklo_epi16(cb16, cr16)), green(_mm_unpackhi_epi16(cb16, cr16)));
    return {term(cr16, 359), g, term(cb16, 454)};
}

// One chroma sample per two pixels: chroma lanes 0-3 (half 0) or 4-7 (half 1) doubled.
__m128i spread(__m128i t, int half) { return half ? _mm_unpackhi_epi16(t, t) : _mm_unpacklo_epi16(t, t); }

// Luma plus term, low 9 bits sign-extended (16-bit lanes; clamped by the caller's pack).
__m128i channel(__m128i y16, __m128i term) { return _mm_srai_epi16(_mm_slli_epi16(_mm_add_epi16(y16, term), 7), 7); }

// Eight 24-bit pixels: 24 bytes, plus up to 2 bytes of scratch written past them.
void store_pixels24(__m128i y16, __m128i tr, __m128i tg, __m128i tb, __m128i flip, uint8_t* out)
{
    const __m128i rg = _mm_xor_si128(_mm_packs_epi16(channel(y16, tr), channel(y16, tg)), flip);
    const __m128i b = _mm_xor_si128(_mm_packs_epi16(channel(y16, tb), _mm_setzero_si128()), flip);
    const __m128i rg_pairs = _mm_unpacklo_epi8(rg, _mm_srli_si128(rg, 8));
    const __m128i bx = _mm_unpacklo_epi8(b, _mm_setzero_si128());
    // (r g b x) quads, then each 64-bit lane squeezed to two 3-byte pixels in its low 6 bytes.
    const __m128i low3 = _mm_set_epi32(0, 0x00FFFFFF, 0, 0x00FFFFFF);
    const __m128i high3 = _mm_set_epi32(0x0000FFFF, 0xFF000000, 0x0000FFFF, 0xFF000000);
    auto squeeze = [&](__m128i q) {
        return _mm_or_si128(_mm_and_si128(q, low3), _mm_and_si128(_mm_srli_epi64(q, 8), high3));
    };
    const __m128i p03 = squeeze(_mm_unpacklo_epi16(rg_pairs, bx));
    const __m128i p47 = squeeze(_mm_unpackhi_epi16(rg_pairs, bx));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), p03);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 6), _mm_srli_si128(p03, 8));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 12), p47);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 18), _mm_srli_si128(p47, 8));
}

__m128i five_bits_vec(__m128i v)
{
    const __m128i c = _mm_max_epi16(_mm_min_epi16(v, _mm_set1_epi16(127)), _mm_set1_epi16(-128));
    const __m128i f = _mm_srai_epi16(_mm_add_epi16(_mm_and_si128(c, _mm_set1_epi16(~3)), _mm_set1_epi16(132)), 3);
    return _mm_min_epi16(f, _mm_set1_epi16(31));
}

void store_pixels15(__m128i y16, __m128i tr, __m128i tg, __m128i tb, __m128i xor_mask, uint8_t* out)
{
    const __m128i r = five_bits_vec(channel(y16, tr));
    const __m128i g = five_bits_vec(channel(y16, tg));
    const __m128i b = five_bits_vec(channel(y16, tb));
    const __m128i p = _mm_or_si128(r, _mm_or_si128(_mm_slli_epi16(g, 5), _mm_slli_epi16(b, 10)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_xor_si128(p, xor_mask));
}

}  // namespace

void encode_row24(const int8_t* y, const int8_t* cr, const int8_t* cb, bool is_signed, uint8_t* out)
{
    int8_t cr8[8] = {cr[0], cr[1], cr[2], cr[3]}, cb8[8] = {cb[0], cb[1], cb[2], cb[3]};
    const TermRow t = chroma_row_terms(cr8, cb8);
    uint8_t tmp[24 + kMdecMacroblockSlack];
    store_pixels24(widen8(y), spread(t.r, 0), spread(t.g, 0), spread(t.b, 0),
                   _mm_set1_epi8(is_signed ? 0 : int8_t(0x80)), tmp);
    std::memcpy(out, tmp, 24);
}

// Pixels go out in address order: each row's scratch bytes are overwritten by the next store.
void encode_macroblock24(const int8_t px[6][64], bool is_signed, uint8_t* out)
{
    const __m128i flip = _mm_set1_epi8(is_signed ? 0 : int8_t(0x80));
    for (int cy = 0; cy < 8; ++cy) {
        const TermRow t = chroma_row_terms(px[0] + cy * 8, px[1] + cy * 8);
        const __m128i tr[2] = {spread(t.r, 0), spread(t.r, 1)};
        const __m128i tg[2] = {spread(t.g, 0), spread(t.g, 1)};
        const __m128i tb[2] = {spread(t.b, 0), spread(t.b, 1)};
        for (int y = cy * 2; y < cy * 2 + 2; ++y)
            for (int half = 0; half < 2; ++half) {
                const int8_t* luma = px[2 + (y / 8) * 2 + half] + (y % 8) * 8;
                store_pixels24(widen8(luma), tr[half], tg[half], tb[half], flip, out + (y * 16 + half * 8) * 3);
            }
    }
}

void encode_macroblock15(const int8_t px[6][64], uint16_t xor_mask, uint8_t* out)
{
    const __m128i x = _mm_set1_epi16(int16_t(xor_mask));
    for (int cy = 0; cy < 8; ++cy) {
        const TermRow t = chroma_row_terms(px[0] + cy * 8, px[1] + cy * 8);
        const __m128i tr[2] = {spread(t.r, 0), spread(t.r, 1)};
        const __m128i tg[2] = {spread(t.g, 0), spread(t.g, 1)};
        const __m128i tb[2] = {spread(t.b, 0), spread(t.b, 1)};
        for (int y = cy * 2; y < cy * 2 + 2; ++y)
            for (int half = 0; half < 2; ++half) {
                const int8_t* luma = px[2 + (y / 8) * 2 + half] + (y % 8) * 8;
                store_pixels15(widen8(luma), tr[half], tg[half], tb[half], x, out + (y * 16 + half * 8) * 2);
            }
    }
}

#else

void encode_row24(const int8_t* y, const int8_t* cr, const int8_t* cb, bool is_signed, uint8_t* out)
{
    encode_row24_reference(y, cr, cb, is_signed, out);
}

void encode_macroblock24(const int8_t px[6][64], bool is_signed, uint8_t* out)
{
    for (int y = 0; y < 16; ++y)
        for (int half = 0; half < 2; ++half) {
            const int chroma = (y / 2) * 8 + half * 4;
            encode_row24_reference(px[2 + (y / 8) * 2 + half] + (y % 8) * 8, px[0] + chroma, px[1] + chroma, is_signed,
                                   out + (y * 16 + half * 8) * 3);
        }
}

void encode_macroblock15(const int8_t px[6][64], uint16_t xor_mask, uint8_t* out)
{
    for (int y = 0; y < 16; ++y)
        for (int half = 0; half < 2; ++half) {
            const int chroma = (y / 2) * 8 + half * 4;
            encode_row15_reference(px[2 + (y / 8) * 2 + half] + (y % 8) * 8, px[0] + chroma, px[1] + chroma, xor_mask,
                                   out + (y * 16 + half * 8) * 2);
        }
}

#endif
