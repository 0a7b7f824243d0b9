// Drives the movie decoder through its ports the way a guest does, and builds the tables and
// run-length streams the decode tests share.
#pragma once

#include "psx/mdec.h"

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace mdec_test {

constexpr uint32_t kData = 0x1F801820, kCtrl = 0x1F801824;
constexpr uint16_t kEnd = 0xFE00;

// Command words: decode (depth, flags, parameter words), quantisation tables, scale table.
constexpr uint32_t kDepth4 = 0u << 27, kDepth8 = 1u << 27, kDepth24 = 2u << 27, kDepth15 = 3u << 27;
constexpr uint32_t kSigned = 1u << 26, kBit15 = 1u << 25;
inline uint32_t decode_cmd(uint32_t flags, uint32_t words) { return 0x20000000u | flags | words; }

// A DC word: AC scale in bits 10-15, a signed 10-bit value below.
inline uint16_t dc(int value, int scale = 0) { return uint16_t((scale << 10) | (value & 0x3FF)); }
// An AC word: zero run in bits 10-15, a signed 10-bit value below.
inline uint16_t ac(int run, int value) { return uint16_t((run << 10) | (value & 0x3FF)); }

inline void write_words(const std::vector<uint32_t>& words)
{
    for (uint32_t w : words)
        mdec_write(kData, w);
}

// Halfwords packed low first, padded with an end code to whole words.
inline std::vector<uint32_t> pack(const std::vector<uint16_t>& halfwords)
{
    std::vector<uint32_t> words;
    for (size_t i = 0; i < halfwords.size(); i += 2)
        words.push_back(halfwords[i] | uint32_t(i + 1 < halfwords.size() ? halfwords[i + 1] : kEnd) << 16);
    return words;
}

// Sends a decode command with its parameters through the data port.
inline void decode(uint32_t flags, const std::vector<uint16_t>& halfwords)
{
    const std::vector<uint32_t> words = pack(halfwords);
    mdec_write(kData, decode_cmd(flags, uint32_t(words.size())));
    write_words(words);
}

inline void load_quant(uint8_t luma, uint8_t chroma)
{
    mdec_write(kData, 0x40000001);
    for (int i = 0; i < 16; ++i)
        mdec_write(kData, luma * 0x01010101u);
    for (int i = 0; i < 16; ++i)
        mdec_write(kData, chroma * 0x01010101u);
}

// Guest-form scale table (row r, column c at r * 8 + c) through command 3.
inline void load_scale(const int16_t (&table)[64])
{
    mdec_write(kData, 0x60000000);
    for (int i = 0; i < 64; i += 2)
        mdec_write(kData, uint16_t(table[i]) | uint32_t(uint16_t(table[i + 1])) << 16);
}

// The cosine basis scaled by 2^15, row 0 by 1/sqrt 2.
inline void standard_scale(int16_t (&out)[64])
{
    const double pi = std::acos(-1.0);
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) {
            const double a = r == 0 ? std::sqrt(0.5) : 1.0;
            out[r * 8 + c] = int16_t(std::min(32767L, std::lround(32768.0 * a * std::cos((2 * c + 1) * r * pi / 16))));
        }
}

// 0x7FF8 on the diagonal (stored as 4095): each output pixel follows its own coefficient.
inline void identity_scale(int16_t (&out)[64])
{
    for (int i = 0; i < 64; ++i)
        out[i] = (i % 9 == 0) ? int16_t(0x7FF8) : int16_t(0);
}

inline void load_standard_scale()
{
    int16_t t[64];
    standard_scale(t);
    load_scale(t);
}

inline std::vector<uint8_t> read_output()
{
    std::vector<uint8_t> bytes;
    while (mdec_dma_read_ready()) {
        const uint32_t w = mdec_read(kData);
        for (int i = 0; i < 4; ++i)
            bytes.push_back(uint8_t(w >> (8 * i)));
    }
    return bytes;
}

inline MdecDebugState state()
{
    MdecDebugState s{};
    mdec_debug_get_state(&s);
    return s;
}

}  // namespace mdec_test
