// YCbCr to RGB with the decoder's fixed-point factors, and the 24- and 15-bit row encoders.
//
// Each chroma term is rounded and shifted by 8 and added to luma; only the low 9 bits of that sum
// count (sign-extended) before the clamp. The green term's odd constants are 17-bit two's
// complement forms of its negative factors; the 17th bit drops out in the 9-bit extension.
#include "mdec_state.h"

#include <algorithm>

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

#if defined(__SSE2__)

void encode_row24(const int8_t* y, const int8_t* cr, const int8_t* cb, bool is_signed, uint8_t* out)
{
    alignas(16) int16_t dr[8], dg[8], db[8];
    for (int i = 0; i < 4; ++i) {
        const ChromaTerms t = chroma_terms(cr[i], cb[i]);
        dr[2 * i] = dr[2 * i + 1] = t.r;
        dg[2 * i] = dg[2 * i + 1] = t.g;
        db[2 * i] = db[2 * i + 1] = t.b;
    }
    const __m128i y8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(y));
    const __m128i y16 = _mm_srai_epi16(_mm_unpacklo_epi8(y8, y8), 8);
    auto channel = [&](const int16_t* d) {
        const __m128i v = _mm_add_epi16(y16, _mm_load_si128(reinterpret_cast<const __m128i*>(d)));
        return _mm_srai_epi16(_mm_slli_epi16(v, 7), 7);  // low 9 bits, sign-extended
    };
    // Bytes r0..r7 g0..g7, then b0..b7 with zeros; clamped to -128..127 by the signed pack.
    const __m128i flip = _mm_set1_epi8(is_signed ? 0 : int8_t(0x80));
    const __m128i rg = _mm_xor_si128(_mm_packs_epi16(channel(dr), channel(dg)), flip);
    const __m128i b = _mm_xor_si128(_mm_packs_epi16(channel(db), _mm_setzero_si128()), flip);
    // r g pairs, then (r g b x) quads: four pixels per register.
    const __m128i rg_pairs = _mm_unpacklo_epi8(rg, _mm_srli_si128(rg, 8));
    const __m128i bx = _mm_unpacklo_epi8(b, _mm_setzero_si128());
    alignas(16) uint8_t px[32];
    _mm_store_si128(reinterpret_cast<__m128i*>(px), _mm_unpacklo_epi16(rg_pairs, bx));
    _mm_store_si128(reinterpret_cast<__m128i*>(px + 16), _mm_unpackhi_epi16(rg_pairs, bx));
    for (int x = 0; x < 8; ++x) {
        out[3 * x + 0] = px[4 * x + 0];
        out[3 * x + 1] = px[4 * x + 1];
        out[3 * x + 2] = px[4 * x + 2];
    }
}

#else

void encode_row24(const int8_t* y, const int8_t* cr, const int8_t* cb, bool is_signed, uint8_t* out)
{
    encode_row24_reference(y, cr, cb, is_signed, out);
}

#endif

void encode_row15(const int8_t* y, const int8_t* cr, const int8_t* cb, uint16_t xor_mask, uint8_t* out)
{
    for (int i = 0; i < 4; ++i) {
        const ChromaTerms t = chroma_terms(cr[i], cb[i]);
        for (int x = 2 * i; x < 2 * i + 2; ++x) {
            const uint32_t p = five_bits(saturate(y[x], t.r)) | five_bits(saturate(y[x], t.g)) << 5 |
                               five_bits(saturate(y[x], t.b)) << 10;
            const uint16_t h = uint16_t(p ^ xor_mask);
            out[2 * x] = uint8_t(h);
            out[2 * x + 1] = uint8_t(h >> 8);
        }
    }
}
