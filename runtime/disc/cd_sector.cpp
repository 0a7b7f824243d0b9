#include "disc/cd_sector.h"

#include <array>
#include <cstring>

namespace PS1 {

namespace {

// Slice-by-8 tables: entry k of byte x is the CRC register after x and k zero bytes.
using Crc16Tables = std::array<std::array<uint16_t, 256>, 8>;

constexpr Crc16Tables make_crc16_tables()
{
    Crc16Tables t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t crc = i << 8;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1;
        t[0][i] = uint16_t(crc);
    }
    for (size_t k = 1; k < 8; ++k)
        for (uint32_t i = 0; i < 256; ++i)
            t[k][i] = uint16_t((t[k - 1][i] << 8) ^ t[0][t[k - 1][i] >> 8]);
    return t;
}

constexpr Crc16Tables kCrc16 = make_crc16_tables();

// GF(2^8) over x^8 + x^4 + x^3 + x^2 + 1.
constexpr uint8_t times_alpha(uint8_t x)
{
    return uint8_t((x << 1) ^ ((x & 0x80) ? 0x1D : 0));
}

// Division by (1 + alpha): the inverse of x -> x ^ times_alpha(x).
constexpr std::array<uint8_t, 256> make_over_one_plus_alpha()
{
    std::array<uint8_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i)
        t[uint8_t(i ^ times_alpha(uint8_t(i)))] = uint8_t(i);
    return t;
}

constexpr std::array<uint8_t, 256> kOverOnePlusAlpha = make_over_one_plus_alpha();

// Sixteen GF(2^8) lanes (GCC/Clang vector extension; SSE2 on x86-64).
typedef uint8_t Lanes __attribute__((vector_size(16)));
typedef uint64_t Words __attribute__((vector_size(16)));

// Multiplies each lane by alpha.
inline Lanes times_alpha16(Lanes x)
{
    const Lanes carry = x >> 7;
    return Lanes(x << 1) ^ Lanes((Lanes{} - carry) & 0x1D);
}

inline Lanes load_lanes(const uint8_t* p)
{
    Lanes v;
    std::memcpy(&v, p, 16);
    return v;
}

inline uint16_t load16(const uint8_t* p)
{
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

// Each parity vector of n bytes d_0..d_(n-1) gets two bytes p, q with sum(d) + p + q = 0 and
// sum(alpha^(n+1-i) d_i) + alpha p + q = 0: p = (S0 + S1) / (1 + alpha), q = S0 + p, where S1 is
// alpha times the Horner sum `weighted`. Sixteen vectors advance together.
void finish_parity(Lanes weighted, Lanes plain, uint32_t count, uint8_t* p, uint8_t* q)
{
    uint8_t wb[16], pb[16];
    std::memcpy(wb, &weighted, 16);
    std::memcpy(pb, &plain, 16);
    for (uint32_t v = 0; v < count; ++v) {
        const uint8_t pv = kOverOnePlusAlpha[uint8_t(times_alpha(wb[v]) ^ pb[v])];
        p[v] = pv;
        q[v] = uint8_t(pv ^ pb[v]);
    }
}

// The bytes from offset 12 form two interleaved planes (even and odd bytes). P vectors are the 43
// columns of each plane's 24-row matrix: element i of vector v is byte v + 86 i.
void p_parity(const uint8_t* data, uint8_t* out)
{
    uint8_t tail[16] = {};
    for (uint32_t v = 0; v < 86; v += 16) {
        const bool whole = v + 16 <= 86;
        Lanes weighted{}, plain{};
        for (uint32_t i = 0; i < 24; ++i) {
            const uint8_t* at = data + 86 * i + v;
            Lanes d;
            if (whole) {
                d = load_lanes(at);
            } else {
                std::memcpy(tail, at, 86 - v);
                d = load_lanes(tail);
            }
            plain ^= d;
            weighted = times_alpha16(weighted ^ d);
        }
        finish_parity(weighted, plain, whole ? 16 : 86 - v, out + v, out + 86 + v);
    }
}

// Q vectors are the planes' 26 diagonals, which also cover the P parity: element i of vectors 2k
// and 2k + 1 is the byte pair at 86 k + 88 i, modulo the 2236 bytes.
template <uint32_t Pairs>
void q_parity_group(const uint8_t* data, uint32_t k0, uint8_t* out)
{
    constexpr uint32_t kArea = 52 * 43;
    uint32_t at[Pairs];
    for (uint32_t j = 0; j < Pairs; ++j)
        at[j] = (86 * (k0 + j)) % kArea;
    Lanes weighted{}, plain{};
    for (uint32_t i = 0; i < 43; ++i) {
        // Assembled in registers: a store-and-reload of the pairs stalls on store forwarding.
        uint64_t half[2] = {0, 0};
#pragma GCC unroll 8
        for (uint32_t j = 0; j < Pairs; ++j) {
            half[j / 4] |= uint64_t(load16(data + at[j])) << (16 * (j % 4));
            at[j] += 88;
            at[j] = at[j] >= kArea ? at[j] - kArea : at[j];
        }
        const Lanes d = Lanes(Words{half[0], half[1]});
        plain ^= d;
        weighted = times_alpha16(weighted ^ d);
    }
    finish_parity(weighted, plain, 2 * Pairs, out + 2 * k0, out + 52 + 2 * k0);
}

void q_parity(const uint8_t* data, uint8_t* out)
{
    for (uint32_t k0 = 0; k0 < 24; k0 += 8)
        q_parity_group<8>(data, k0, out);
    q_parity_group<2>(data, 24, out);
}

}  // namespace

uint16_t crc16_ccitt(uint16_t crc, const uint8_t* p, size_t n)
{
    for (; n >= 8; n -= 8, p += 8) {
        crc = uint16_t(kCrc16[7][(crc >> 8) ^ p[0]] ^ kCrc16[6][(crc & 0xFF) ^ p[1]] ^ kCrc16[5][p[2]] ^
                       kCrc16[4][p[3]] ^ kCrc16[3][p[4]] ^ kCrc16[2][p[5]] ^ kCrc16[1][p[6]] ^ kCrc16[0][p[7]]);
    }
    for (; n > 0; --n, ++p)
        crc = uint16_t((crc << 8) ^ kCrc16[0][((crc >> 8) ^ *p) & 0xFF]);
    return crc;
}

void cd_generate_ecc(uint8_t sector[2352])
{
    // Mode 2 (Form 1) parity treats the header as zeros, so a sector keeps its parity when relocated.
    uint8_t header[4] = {};
    const bool mode2 = sector[15] == 2;
    if (mode2) {
        std::memcpy(header, sector + 12, 4);
        std::memset(sector + 12, 0, 4);
    }
    // P over the 2064 bytes from the header to the end of the EDC area, then Q over those and P.
    p_parity(sector + 12, sector + kCdEccPOffset);
    q_parity(sector + 12, sector + kCdEccQOffset);
    if (mode2)
        std::memcpy(sector + 12, header, 4);
}

}  // namespace PS1
