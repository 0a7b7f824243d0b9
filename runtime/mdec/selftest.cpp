// Start-up check of the fast IDCT and the SIMD row encoder against their plain forms. A build
// whose vector code disagrees with the reference would decode every movie wrongly, so it stops.
#include "mdec_state.h"

#include "psx/log.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kIdctBlocks = 512;
constexpr int kDcOnlyBlocks = 8;
constexpr int kRowsUnsigned = 256, kRowsSigned = 64;

// Deterministic 32-bit generator (xorshift).
struct Gen {
    uint32_t s = 0x2545F491u;
    uint32_t next()
    {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
    int32_t range(int32_t lo, int32_t hi) { return lo + int32_t(next() % uint32_t(hi - lo + 1)); }
};

// The usual cosine basis scaled by 2^15 (row 0 by 1/sqrt 2), stored the way command 3 stores it.
void standard_scale(int16_t out[64])
{
    const double pi = std::acos(-1.0);
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) {
            const double a = r == 0 ? std::sqrt(0.5) : 1.0;
            const int v = int(std::lround(32768.0 * a * std::cos((2 * c + 1) * r * pi / 16)));
            out[c * 8 + r] = int16_t(std::min(v, 32767) >> 3);
        }
}

[[noreturn]] void fail(const char* what, int index)
{
    psx_log("FATAL: MDEC self-test: %s differs from the reference (case %d)", what, index);
    std::abort();
}

void check_idct(Gen& gen)
{
    int16_t scale[64];
    standard_scale(scale);
    MdecIdctTables tables;
    idct_prepare(scale, &tables);
    for (int i = 0; i < kIdctBlocks; ++i) {
        // The stream's transposed layout for the reference, standard orientation for the rest.
        int16_t transposed[64] = {};
        if (i < kDcOnlyBlocks) {
            transposed[0] = int16_t(100 * i);
        } else {
            const int density = 1 + i % 24;
            for (int n = 0; n < density; ++n) {
                const int e = zigzag_to_linear[gen.next() % (n == 0 ? 1 : 64)];
                transposed[e] = int16_t(gen.range(-0x4000, 0x3FFF) >> (gen.next() % 8));
            }
        }
        MdecCoeffBlock b{};
        for (int e = 0; e < 64; ++e) {
            const int v = e % 8, u = e / 8;
            b.c[v * 8 + u] = transposed[e];
            if (transposed[e]) {
                b.row_mask |= uint8_t(1u << v);
                b.col_mask |= uint8_t(1u << u);
            }
        }
        b.row_mask |= 1;
        b.col_mask |= 1;
        b.dc_only = b.row_mask == 1 && b.col_mask == 1;
        int8_t want[64], fast[64], chosen[64];
        idct_block_reference(transposed, scale, want);
        idct_block_fast(b, tables, fast);
        idct_block(b, tables, chosen);
        if (std::memcmp(want, fast, sizeof want) != 0 || std::memcmp(want, chosen, sizeof want) != 0)
            fail("IDCT", i);
    }
}

void check_rows(Gen& gen)
{
    for (int i = 0; i < kRowsUnsigned + kRowsSigned; ++i) {
        int8_t y[8], cr[4], cb[4];
        for (int8_t& v : y)
            v = int8_t(gen.range(-128, 127));
        for (int k = 0; k < 4; ++k) {
            cr[k] = int8_t(gen.range(-128, 127));
            cb[k] = int8_t(gen.range(-128, 127));
        }
        const bool is_signed = i >= kRowsUnsigned;
        uint8_t want[24], got[24];
        encode_row24_reference(y, cr, cb, is_signed, want);
        encode_row24(y, cr, cb, is_signed, got);
        if (std::memcmp(want, got, sizeof want) != 0)
            fail("24-bit row encoder", i);
    }
}

}  // namespace

void mdec_self_test(void)
{
    Gen gen;
    check_idct(gen);
    check_rows(gen);
}
