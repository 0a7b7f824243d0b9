// Decoded pixels against values worked out by hand from the decoder's integer rules, for
// monochrome and colour output in every depth, and the run-length stream's edges.
#include "mdec_test_util.h"

#include "mdec_state.h"
#include "psx/cycles.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <random>
#include <string>

using namespace mdec_test;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes repeat(const Bytes& unit, size_t times)
{
    Bytes out;
    for (size_t i = 0; i < times; ++i)
        out.insert(out.end(), unit.begin(), unit.end());
    return out;
}

// With the standard table and quantiser 2, a lone DC of 100 becomes 100*2*16 - 8 = 3192,
// pass 1 gives (3192*2896 + 0x4000) >> 15 = 282 and pass 2 (282*2896 + 0x4000) >> 15 = 25:
// every pixel is 25. DC 200 gives 50, DC -100 gives -25.
const std::vector<uint16_t> kSixGreyBlocks = {dc(0), kEnd, dc(0), kEnd, dc(0), kEnd,
                                              dc(0), kEnd, dc(0), kEnd, dc(0), kEnd};

std::vector<uint16_t> uniform_macroblock(int cr_dc, int cb_dc, int y_dc)
{
    return {dc(cr_dc), kEnd, dc(cb_dc, 1), kEnd, dc(y_dc, 2), kEnd,
            dc(y_dc, 3), kEnd, dc(y_dc), kEnd, dc(y_dc), kEnd};
}

// Identity scale, zero quantiser: a coefficient a becomes a*32 and its pixel
// ((a*32*4095 + 0x4000) >> 15) * 4095 + 0x4000 >> 15: 100 -> 50, 200 -> 100, -100 -> -50,
// 300 -> 127 (clamped); the special value 0x200 becomes -0x4000 -> -128.
Bytes identity_mono_expected()
{
    Bytes b(64, 0x80);
    b[0 * 8 + 0] = 0x80 ^ 50;
    b[0 * 8 + 1] = 0x80 ^ 100;
    b[1 * 8 + 1] = uint8_t(0x80 ^ uint8_t(-50));
    b[0 * 8 + 2] = 0x80 ^ 127;
    b[7 * 8 + 7] = 0x00;  // -128
    return b;
}

// The same block in 4-bit output: the top nibble of each 8-bit pixel, the left pixel of a pair in
// the low nibble: 0xB2 then 0xE4 give 0xEB, 0x80 then 0x4E give 0x48.
Bytes identity_mono4_expected()
{
    Bytes b(32, 0x88);
    b[0] = 0xEB;   // pixels 0 (0xB2) and 1 (0xE4)
    b[1] = 0x8F;   // pixel 2 (0xFF) and 3
    b[4] = 0x48;   // pixels 8 (0x80) and 9 (0x4E)
    b[31] = 0x08;  // pixel 62 (0x80) and 63 (0x00)
    return b;
}

// Identity scale, colour: Y1..Y4 quarters each hold one coefficient, Cr one at (0, 1).
Bytes identity_colour_expected()
{
    int luma[16][16] = {};
    luma[0][0] = 50;     // Y1 top-left
    luma[0][8] = 100;    // Y2 top-right
    luma[8][0] = -50;    // Y3 bottom-left
    luma[15][15] = 100;  // Y4 at its (7, 7)
    Bytes out;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const bool red = y / 2 == 0 && x / 2 == 1;  // chroma (0, 1)
            if (red) {
                // Y 0, Cr 100: R = 0 + (35900 + 128) >> 8 = 140 -> 127; G's 9-bit sum is -71.
                out.insert(out.end(), {0xFF, 0x39, 0x80});
            } else {
                const uint8_t g = uint8_t(luma[y][x] + 128);
                out.insert(out.end(), {g, g, g});
            }
        }
    return out;
}

struct DecodeCase {
    const char* name;
    uint32_t flags;
    bool identity;  // identity scale and zero quantiser, else the standard table and quantiser 2
    std::vector<uint16_t> stream;
    std::function<Bytes()> expected;
    uint32_t result = 1;  // the decode's stop reason
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class MdecDecodeTest : public ::testing::TestWithParam<DecodeCase> {
protected:
    void SetUp() override { mdec_init(); }
};

TEST_P(MdecDecodeTest, OutputMatchesHandComputedBytes)
{
    const DecodeCase& c = GetParam();
    if (c.identity) {
        int16_t t[64];
        identity_scale(t);
        load_scale(t);
        load_quant(0, 0);
    } else {
        load_standard_scale();
        load_quant(2, 2);
    }
    decode(c.flags, c.stream);
    EXPECT_EQ(state().decode_stop_reason, c.result);
    EXPECT_EQ(read_output(), c.expected());
}

const DecodeCase kDecodeCases[] = {
    {"Mono8Unsigned", kDepth8, false, {dc(100), kEnd}, [] { return Bytes(64, 0x99); }},
    {"Mono8Signed", kDepth8 | kSigned, false, {dc(100), kEnd}, [] { return Bytes(64, 0x19); }},
    {"Mono4Unsigned", kDepth4, false, {dc(100), kEnd}, [] { return Bytes(32, 0x99); }},
    {"Mono4Signed", kDepth4 | kSigned, false, {dc(-100), kEnd}, [] { return Bytes(32, 0xEE); }},
    {"Mono4TwoBlocks", kDepth4, false, {dc(100), kEnd, dc(200), kEnd},
     [] {
         Bytes b(32, 0x99);
         b.resize(64, 0xBB);
         return b;
     }},
    {"MonoNegativeDc", kDepth8, false, {dc(-100), kEnd}, [] { return Bytes(64, 0x67); }},
    {"MonoTwoBlocks", kDepth8, false, {dc(100), kEnd, dc(200), kEnd},
     [] {
         Bytes b(64, 0x99);
         b.resize(128, 0xB2);
         return b;
     }},
    {"Grey15Unsigned", kDepth15, false, kSixGreyBlocks, [] { return repeat({0x10, 0x42}, 256); }},
    {"Grey15Signed", kDepth15 | kSigned, false, kSixGreyBlocks, [] { return Bytes(512, 0); }},
    {"Grey15Bit15", kDepth15 | kBit15, false, kSixGreyBlocks, [] { return repeat({0x10, 0xC2}, 256); }},
    {"Grey24Unsigned", kDepth24, false, kSixGreyBlocks, [] { return Bytes(768, 0x80); }},
    {"Grey24Signed", kDepth24 | kSigned, false, kSixGreyBlocks, [] { return Bytes(768, 0x00); }},
    // Y 50, Cr 25, Cb -25: R = 50 + 35 = 85, G = 50 - 9 = 41, B = 50 - 44 = 6.
    {"Colour24", kDepth24, false, uniform_macroblock(100, -100, 200),
     [] { return repeat({0xD5, 0xA9, 0x86}, 256); }},
    {"Colour24Signed", kDepth24 | kSigned, false, uniform_macroblock(100, -100, 200),
     [] { return repeat({0x55, 0x29, 0x06}, 256); }},
    // 85 -> 27, 41 -> 21, 6 -> 17: 27 | 21 << 5 | 17 << 10.
    {"Colour15", kDepth15, false, uniform_macroblock(100, -100, 200), [] { return repeat({0xBB, 0x46}, 256); }},
    {"Colour15SignedBit15", kDepth15 | kSigned | kBit15, false, uniform_macroblock(100, -100, 200),
     [] { return repeat({0xAB, 0x84}, 256); }},
    // Cr comes first, Cb second: Cr 25 alone gives (35, -18, 0), Cb 25 alone (0, -9, 44).
    {"CrBeforeCb", kDepth24, false, uniform_macroblock(100, 0, 0), [] { return repeat({0xA3, 0x6E, 0x80}, 256); }},
    {"CbSecond", kDepth24, false, uniform_macroblock(0, 100, 0), [] { return repeat({0x80, 0x77, 0xAC}, 256); }},
    // The runs land on stream positions 1, 4, 5 and 63: (0, 1), (1, 1), (0, 2) and (7, 7). Writing
    // position 63 ends a block, so the end code after it is padding after the last unit, which
    // stops the decode as input that ran out before a block (mono) or a macroblock (colour).
    {"IdentityPlacesCoefficients", kDepth8, true,
     {dc(100), ac(0, 200), ac(2, -100), ac(0, 300), ac(57, -512), kEnd}, identity_mono_expected, 4},
    {"IdentityMono4PacksPairs", kDepth4, true,
     {dc(100), ac(0, 200), ac(2, -100), ac(0, 300), ac(57, -512), kEnd}, identity_mono4_expected, 4},
    {"IdentityColourLayout", kDepth24, true,
     {dc(0), ac(0, 200), kEnd, dc(0), kEnd, dc(100), kEnd, dc(200), kEnd, dc(-100), kEnd, dc(0), ac(62, 200), kEnd},
     identity_colour_expected, 2},
};

INSTANTIATE_TEST_SUITE_P(Macroblocks, MdecDecodeTest, ::testing::ValuesIn(kDecodeCases),
                         [](const auto& test) { return std::string(test.param.name); });

// Pixel (0, 1) of an identity-scale block shows the dequantised coefficient at stream position 1.
TEST(MdecDequantTest, AcCoefficientsFollowTheScaledQuantiser)
{
    struct Row {
        uint8_t q;
        int scale, a;
        int8_t pixel;
    } rows[] = {
        {2, 1, 100, 6},      // ((100*2) & ~7)*2 - 8 = 392
        {2, 1, -100, -6},    // -392
        {1, 1, 3, 0},        // (3 & ~7)*2 - 8 = -8: small positives round down to -8
        {2, 63, -511, -128}, // below -16376: -0x4000
        // 16383 after the clamp; pass 2's sum 0x802801 wraps in 24 bits and reads negative.
        {2, 63, 511, -128},
        {0, 5, 100, 50},     // quantiser 0: a*32
        {3, 0, -512, -128},  // scale 0 and 0x200: -0x4000
        // On a rounding boundary the bias's sign shows: a*l = 16 gives 32 - 8 = 24 (0 after the IDCT), where
        // a bias of the other sign would give 40 (1); -16 likewise.
        {8, 2, 1, 0},
        {8, 2, -1, 0},
    };
    for (const Row& r : rows) {
        mdec_init();
        int16_t t[64];
        identity_scale(t);
        load_scale(t);
        load_quant(r.q, r.q);
        decode(kDepth8 | kSigned, {dc(0, r.scale), ac(0, r.a), kEnd});
        const Bytes out = read_output();
        ASSERT_EQ(out.size(), 64u);
        EXPECT_EQ(int8_t(out[1]), r.pixel) << "q " << int(r.q) << " scale " << r.scale << " a " << r.a;
        EXPECT_EQ(out[0], 0);
    }
}

// The run-length stream's edges: padding, runs past the block, missing end codes, short input.
TEST(MdecStreamTest, StreamEdgesEndBlocksWithTheRightResultAndOutput)
{
    struct Row {
        const char* name;
        uint32_t flags;
        std::vector<uint16_t> stream;
        size_t out_bytes;
        uint32_t result, consumed;
        int fill;  // every output byte, or -1
    } rows[] = {
        {"padding before the DC word is skipped", kDepth8, {kEnd, kEnd, dc(100), kEnd}, 64, 1, 4, 0x99},
        // The dropped coefficient would show in the first block's pixels.
        {"a run past 63 ends the block and is consumed", kDepth8, {dc(100), ac(63, 50), dc(100), kEnd}, 128, 1, 4,
         0x99},
        // The halfword after position 63 is the next block's DC, not an end code of the first.
        {"writing position 63 ends the block", kDepth8, {dc(100), ac(62, 0), dc(200), kEnd}, 128, 1, 4, -1},
        {"input running out ends the last block", kDepth8, {dc(100), ac(0, 0)}, 64, 1, 2, 0x99},
        {"mono padding only after a block", kDepth8, {dc(100), kEnd, kEnd, kEnd}, 64, 4, 4, 0x99},
        {"colour input ends after Cb", kDepth15,
         {dc(0), kEnd, dc(0), kEnd, dc(0), kEnd, dc(0), kEnd, dc(0), kEnd, dc(0), kEnd, dc(0), kEnd, dc(0), kEnd}, 512,
         4, 16, -1},
        {"colour padding after the last macroblock", kDepth24,
         {dc(0), kEnd, dc(0), kEnd, dc(0), kEnd, dc(0), kEnd, dc(0), kEnd, dc(0), kEnd, kEnd, kEnd}, 768, 2, 14, 0x80},
        {"colour input ends inside Y4", kDepth24, {dc(0), kEnd, dc(0), kEnd, dc(0), kEnd, dc(0), kEnd, dc(0), kEnd}, 0,
         7, 10, -1},
    };
    for (const Row& r : rows) {
        mdec_init();
        load_standard_scale();
        load_quant(2, 2);
        decode(r.flags, r.stream);
        const MdecDebugState s = state();
        EXPECT_EQ(s.decode_stop_reason, r.result) << r.name;
        EXPECT_EQ(s.decode_input_pos, r.consumed) << r.name;
        EXPECT_EQ(s.decode_input_end, uint32_t(pack(r.stream).size() * 2)) << r.name;
        const Bytes out = read_output();
        EXPECT_EQ(out.size(), r.out_bytes) << r.name;
        if (r.fill >= 0) {
            EXPECT_EQ(out, Bytes(r.out_bytes, uint8_t(r.fill))) << r.name;
        }
        EXPECT_EQ(s.busy, 0u) << r.name;
    }
}

// The DC shortcut against the plain transform for every DC value, and the fast transform against
// it on random blocks with random scale tables (the start-up check covers only the usual table).
TEST(MdecIdctTest, ShortcutAndFastTransformMatchThePlainOne)
{
    int16_t guest[64], stored[64];
    standard_scale(guest);
    for (int n = 0; n < 64; ++n)
        stored[(n % 8) * 8 + n / 8] = int16_t(guest[n] >> 3);
    MdecIdctTables tables;
    idct_prepare(stored, &tables);
    for (int v = -0x4000; v <= 0x3FFF; ++v) {
        int16_t blk[64] = {int16_t(v)};
        int8_t want[64], got[64];
        idct_block_reference(blk, stored, want);
        idct_block_dc_only(int16_t(v), tables, got);
        ASSERT_EQ(0, memcmp(want, got, 64)) << v;
    }

    std::mt19937 rng(7);
    for (int i = 0; i < 20000; ++i) {
        for (int16_t& s : stored)
            s = int16_t(int16_t(rng()) >> 3);
        idct_prepare(stored, &tables);
        int16_t transposed[64] = {};
        MdecCoeffBlock b{};
        const int n = 1 + int(rng() % 64);
        for (int k = 0; k < n; ++k) {
            const int e = int(rng() % 64);
            // Extremes of the coefficient range are where saturating and wrapping forms differ.
            const int value = (rng() % 4 == 0) ? ((rng() & 1) ? 0x3FFF : -0x4000) : int(rng() % 0x8000) - 0x4000;
            transposed[e] = int16_t(value);
            b.c[(e % 8) * 8 + e / 8] = int16_t(value);
            b.row_mask |= uint8_t(1u << (e % 8));
            b.col_mask |= uint8_t(1u << (e / 8));
        }
        int8_t want[64], got[64];
        idct_block_reference(transposed, stored, want);
        idct_block_fast(b, tables, got);
        ASSERT_EQ(0, memcmp(want, got, 64)) << "block " << i;
    }
}

// The vector encoders against the scalar conversion: every row of random macroblocks in both
// depths and all output flags, and the 24-bit row encoder over the whole chroma plane.
TEST(MdecColourTest, EncodersMatchTheReferenceEverywhere)
{
    std::mt19937 rng(11);
    for (int i = 0; i < 2000; ++i) {
        alignas(16) int8_t px[6][64];
        for (auto& blk : px)
            for (int8_t& v : blk)
                v = int8_t(rng());
        const bool is_signed = i & 1;
        const uint16_t xor15 = uint16_t((is_signed ? 0x4210 : 0) | ((i & 2) ? 0x8000 : 0));
        uint8_t got24[768 + kMdecMacroblockSlack], got15[512], want[48];
        encode_macroblock24(px, is_signed, got24);
        encode_macroblock15(px, xor15, got15);
        for (int y = 0; y < 16; ++y)
            for (int half = 0; half < 2; ++half) {
                const int8_t* luma = px[2 + (y / 8) * 2 + half] + (y % 8) * 8;
                const int chroma = (y / 2) * 8 + half * 4;
                const int p = y * 16 + half * 8;
                encode_row24_reference(luma, px[0] + chroma, px[1] + chroma, is_signed, want);
                ASSERT_EQ(0, memcmp(want, got24 + p * 3, 24)) << i << " row " << y;
                encode_row15_reference(luma, px[0] + chroma, px[1] + chroma, xor15, want);
                ASSERT_EQ(0, memcmp(want, got15 + p * 2, 16)) << i << " row " << y;
            }
    }

    for (int cr = -128; cr < 128; ++cr)
        for (int cb = -128; cb < 128; cb += 5) {
            for (int base = -128; base < 128; base += 8) {
                int8_t y[8], crs[4], cbs[4];
                for (int i = 0; i < 8; ++i)
                    y[i] = int8_t(base + i);
                for (int i = 0; i < 4; ++i) {
                    crs[i] = int8_t(cr);
                    cbs[i] = int8_t(cb + i);
                }
                for (bool is_signed : {false, true}) {
                    uint8_t want[24], got[24];
                    encode_row24_reference(y, crs, cbs, is_signed, want);
                    encode_row24(y, crs, cbs, is_signed, got);
                    ASSERT_EQ(0, memcmp(want, got, 24)) << cr << "," << cb << "," << base;
                }
            }
        }
}

}  // namespace
