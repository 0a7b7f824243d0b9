// Sector-level CD maths shared by the disc readers: the CRC-16 of subchannel Q frames and CHD data,
// and the Reed-Solomon product code (P and Q parity) of Mode 1 sectors.
#pragma once

#include <cstddef>
#include <cstdint>

namespace PS1 {

// 00, ten FF, 00: the first 12 bytes of every data sector.
inline constexpr uint8_t kCdSyncPattern[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
// P parity (2 x 86 bytes) then Q parity (2 x 52 bytes) end the 2352-byte sector.
inline constexpr uint32_t kCdEccPOffset = 0x81C;
inline constexpr uint32_t kCdEccQOffset = 0x8C8;

// CRC-16 with polynomial 0x1021, no reflection and no final XOR, continuing from crc: start at 0 for
// the Q subchannel, at 0xFFFF for CHD hunks and maps.
uint16_t crc16_ccitt(uint16_t crc, const uint8_t* p, size_t n);

// Computes the P and Q parity of a raw sector over bytes 12..0x81B and stores them at 0x81C..0x92F.
// The header takes part for Mode 1; a sector whose mode byte is 2 is computed with it taken as zero.
void cd_generate_ecc(uint8_t sector[2352]);

}  // namespace PS1
