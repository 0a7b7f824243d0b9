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

// Multiplies each byte of a word by alpha.
inline uint64_t times_alpha8(uint64_t x)
{
    return ((x & 0x7F7F7F7F7F7F7F7Full) << 1) ^ (((x >> 7) & 0x0101010101010101ull) * 0x1D);
}

// Each parity vector of n bytes d_0..d_(n-1) gets two bytes p, q with sum(d) + p + q = 0 and
// sum(alpha^(n+1-i) d_i) + alpha p + q = 0: p = (S0 + S1) / (1 + alpha), q = S0 + p, where S1 is the
// Horner sum below multiplied once more by alpha. All vectors advance together, eight per word:
// row(i, bytes) gathers element i of every vector.
template <uint32_t Vectors, uint32_t Length, typename Row>
void parity(Row row, uint8_t* out)
{
    constexpr uint32_t kWords = (Vectors + 7) / 8;
    uint64_t weighted[kWords] = {};
    uint64_t plain[kWords] = {};
    uint8_t bytes[kWords * 8] = {};
    for (uint32_t i = 0; i < Length; ++i) {
        row(i, bytes);
        for (uint32_t w = 0; w < kWords; ++w) {
            uint64_t d;
            std::memcpy(&d, bytes + 8 * w, 8);
            plain[w] ^= d;
            weighted[w] = times_alpha8(weighted[w] ^ d);
        }
    }
    uint8_t wb[kWords * 8], pb[kWords * 8];
    std::memcpy(wb, weighted, sizeof(wb));
    std::memcpy(pb, plain, sizeof(pb));
    for (uint32_t v = 0; v < Vectors; ++v) {
        const uint8_t p = kOverOnePlusAlpha[uint8_t(times_alpha(wb[v]) ^ pb[v])];
        out[v] = p;
        out[v + Vectors] = uint8_t(p ^ pb[v]);
    }
}

// The bytes from offset 12 form two interleaved planes (even and odd bytes). P vectors are the 43
// columns of each plane's 24-row matrix: element i of vector v is byte v + 86 i. Q vectors are its
// 26 diagonals, which also cover the P parity: element i of vectors 2k and 2k + 1 are the byte pair
// at (86 k + 88 i) modulo the 2236 bytes.
struct QIndex {
    uint16_t start[43][26];
};

constexpr QIndex make_q_index()
{
    QIndex x{};
    for (uint32_t i = 0; i < 43; ++i)
        for (uint32_t k = 0; k < 26; ++k)
            x.start[i][k] = uint16_t((86 * k + 88 * i) % (52 * 43));
    return x;
}

constexpr QIndex kQIndex = make_q_index();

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
    const uint8_t* data = sector + 12;
    parity<86, 24>([data](uint32_t i, uint8_t* bytes) { std::memcpy(bytes, data + 86 * i, 86); },
                   sector + kCdEccPOffset);
    parity<52, 43>(
        [data](uint32_t i, uint8_t* bytes) {
            for (uint32_t k = 0; k < 26; ++k)
                std::memcpy(bytes + 2 * k, data + kQIndex.start[i][k], 2);
        },
        sector + kCdEccQOffset);
    if (mode2)
        std::memcpy(sector + 12, header, 4);
}

}  // namespace PS1
