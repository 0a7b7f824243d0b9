#include "disc/cd_sector.h"

#include <array>
#include <cstring>

namespace PS1 {

namespace {

constexpr std::array<uint16_t, 256> make_crc16_table()
{
    std::array<uint16_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t crc = i << 8;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1;
        t[i] = uint16_t(crc);
    }
    return t;
}

constexpr std::array<uint16_t, 256> kCrc16Table = make_crc16_table();

// GF(2^8) over x^8 + x^4 + x^3 + x^2 + 1: multiplication by alpha, and division by (1 + alpha).
struct GaloisTables {
    uint8_t times_alpha[256];
    uint8_t over_one_plus_alpha[256];
};

constexpr GaloisTables make_galois()
{
    GaloisTables g{};
    for (uint32_t i = 0; i < 256; ++i) {
        const uint32_t a = (i << 1) ^ ((i & 0x80) ? 0x11D : 0);
        g.times_alpha[i] = uint8_t(a);
        g.over_one_plus_alpha[uint8_t(i ^ a)] = uint8_t(i);
    }
    return g;
}

constexpr GaloisTables kGalois = make_galois();

// One family of parity vectors. The sector's bytes from offset 12 form two interleaved planes (even
// and odd bytes); vector v of a plane starts at byte (v / 2) * start_step + (v & 1) and steps by
// step (modulo the covered area). Each vector gets two parity bytes p, q with sum(d) + p + q = 0 and
// sum(alpha^(n-1-i) d_i) = 0: p = (S0 + S1) / (1 + alpha), q = S0 + p.
void parity(const uint8_t* data, uint32_t vectors, uint32_t length, uint32_t start_step, uint32_t step, uint8_t* out)
{
    const uint32_t area = vectors * length;
    for (uint32_t v = 0; v < vectors; ++v) {
        uint32_t index = (v >> 1) * start_step + (v & 1);
        uint8_t weighted = 0;  // Horner sum: sum(alpha^(length - i) d_i)
        uint8_t plain = 0;
        for (uint32_t i = 0; i < length; ++i) {
            const uint8_t d = data[index];
            index += step;
            if (index >= area)
                index -= area;
            plain ^= d;
            weighted = kGalois.times_alpha[weighted ^ d];
        }
        const uint8_t p = kGalois.over_one_plus_alpha[kGalois.times_alpha[weighted] ^ plain];
        out[v] = p;
        out[v + vectors] = uint8_t(p ^ plain);
    }
}

}  // namespace

uint16_t crc16_ccitt(uint16_t crc, const uint8_t* p, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        crc = uint16_t((crc << 8) ^ kCrc16Table[((crc >> 8) ^ p[i]) & 0xFF]);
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
    // P: 86 columns of 24 bytes over the 2064 bytes from the header to the end of the EDC area.
    parity(sector + 12, 86, 24, 2, 86, sector + kCdEccPOffset);
    // Q: 52 diagonals of 43 bytes over those bytes and the P parity.
    parity(sector + 12, 52, 43, 86, 88, sector + kCdEccQOffset);
    if (mode2)
        std::memcpy(sector + 12, header, 4);
}

}  // namespace PS1
