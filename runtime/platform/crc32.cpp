// CRC-32: buffers from a few dozen bytes up (guest RAM, VRAM, device sections) through libdeflate,
// which folds with carry-less multiplies where the CPU has them (about 6x zlib's rate on RAM-sized
// runs); the shortest by slicing by eight, where its dispatch costs more than the bytes. The tables
// are built at compile time, so no caller can race on them.
#include "psx/hash.h"

#include <libdeflate.h>

#include <array>
#include <cstring>

namespace {

constexpr uint32_t kPolynomial = 0xEDB88320u;  // reflected form of 0x04C11DB7
constexpr size_t kLibdeflateFrom = 32;         // measured: libdeflate is ahead from about here

using Table8 = std::array<std::array<uint32_t, 256>, 8>;

constexpr Table8 build_tables()
{
    Table8 t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? (c >> 1) ^ kPolynomial : c >> 1;
        t[0][i] = c;
    }
    // t[k][i] is the register after byte i followed by k zero bytes.
    for (uint32_t i = 0; i < 256; ++i)
        for (int k = 1; k < 8; ++k)
            t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    return t;
}

// s_table8[0] is the classic byte-at-a-time table.
constexpr Table8 s_table8 = build_tables();

inline uint32_t load_le32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap32(v);
#endif
    return v;
}

}  // namespace

extern "C" uint32_t crc32_update(uint32_t crc, const void* data, size_t len)
{
    const uint8_t* p = static_cast<const uint8_t*>(data);
    // libdeflate takes and returns the complemented register; it walks any length itself.
    if (len >= kLibdeflateFrom)
        return ~libdeflate_crc32(~crc, p, len);
    const auto& t = s_table8;
    while (len >= 8) {
        uint32_t lo = load_le32(p) ^ crc;
        uint32_t hi = load_le32(p + 4);
        crc = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
              t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
        p += 8;
        len -= 8;
    }
    while (len--)
        crc = (crc >> 8) ^ t[0][(crc ^ *p++) & 0xFF];
    return crc;
}

extern "C" uint32_t crc32_compute(const void* data, size_t len)
{
    return ~crc32_update(0xFFFFFFFFu, data, len);
}
