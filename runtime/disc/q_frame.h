// The computed Q subchannel frame, shared by the image reader and the C interface's appended extent.
#pragma once

#include <cstddef>
#include <cstdint>

#include "disc/cd_sector.h"

namespace PS1::detail {

inline uint8_t to_bcd(uint64_t v)
{
    v %= 100;
    return uint8_t(((v / 10) << 4) | (v % 10));
}

inline uint16_t q_crc16(const uint8_t* p, size_t n)
{
    return crc16_ccitt(0, p, n);
}

// Writes a mode-1 Q frame: control/ADR, track, index 01, relative then absolute minute, second and
// frame in BCD, a zero byte and the inverted CRC-16 of bytes 0..9 stored low byte first.
inline void fill_q_frame(uint8_t out[12], uint8_t control, uint64_t track, uint64_t relative, uint64_t absolute)
{
    constexpr uint64_t kPerSecond = 75;
    constexpr uint64_t kPerMinute = 60 * kPerSecond;
    out[0] = control;
    out[1] = to_bcd(track);
    out[2] = 0x01;
    out[3] = to_bcd(relative / kPerMinute);
    out[4] = to_bcd((relative / kPerSecond) % 60);
    out[5] = to_bcd(relative % kPerSecond);
    out[6] = to_bcd(absolute / kPerMinute);
    out[7] = to_bcd((absolute / kPerSecond) % 60);
    out[8] = to_bcd(absolute % kPerSecond);
    out[9] = 0;
    const uint16_t crc = uint16_t(~q_crc16(out, 10));
    out[10] = uint8_t(crc & 0xFF);
    out[11] = uint8_t(crc >> 8);
}

// Control/ADR bytes: ADR 1 (position), with the data bit for data tracks.
inline constexpr uint8_t kQControlAudio = 0x01;
inline constexpr uint8_t kQControlData = 0x41;

}  // namespace PS1::detail
