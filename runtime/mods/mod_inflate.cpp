// Raw DEFLATE decoding (RFC 1951) for mod archives. The output buffer is sized once from the
// size the archive declares, so a stream can never make it grow; every literal, copy and stored
// run is checked against that size before it is written.
#include "psx/mod_archive.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace VelmoraV4 {

namespace {

constexpr int kMaxCodeBits = 15;
// Codes up to this length are resolved by one table lookup; longer ones bit by bit.
constexpr int kFastBits = 10;

constexpr uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t kDistanceBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                        193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// LSB-first bit reader. The buffer holds exactly `count` valid bits; nothing above them is set.
struct BitReader {
    const uint8_t* next;
    const uint8_t* end;
    uint64_t bits = 0;
    unsigned count = 0;

    void refill()
    {
        if (end - next >= 8) {
            uint64_t word;
            std::memcpy(&word, next, 8);
            const unsigned take = (63 - count) >> 3;
            bits |= (word & ((uint64_t(1) << (take * 8)) - 1)) << count;
            next += take;
            count += take * 8;
            return;
        }
        while (count < 56 && next < end) {
            bits |= uint64_t(*next++) << count;
            count += 8;
        }
    }
    bool need(unsigned n)
    {
        if (count < n)
            refill();
        return count >= n;
    }
    uint32_t peek(unsigned n) const { return uint32_t(bits & ((uint64_t(1) << n) - 1)); }
    void drop(unsigned n)
    {
        bits >>= n;
        count -= n;
    }
    bool take(unsigned n, uint32_t& value)
    {
        if (!need(n))
            return false;
        value = peek(n);
        drop(n);
        return true;
    }
};

// A canonical code with a lookup table for its short codes. A table entry is symbol << 4 | length,
// or 0 for a code longer than kFastBits or one the code leaves unassigned.
struct Decoder {
    DeflateHuffman code;
    std::array<uint16_t, 1u << kFastBits> fast{};

    bool build(const std::vector<uint8_t>& lengths)
    {
        if (!build_huffman(lengths, code))
            return false;
        fast.fill(0);
        uint32_t next_code = 0;
        size_t index = 0;
        for (int len = 1; len <= kFastBits; ++len) {
            for (uint32_t k = 0; k < code.count[len]; ++k, ++index, ++next_code) {
                // Codes are sent most significant bit first; the reader sees them reversed.
                uint32_t reversed = 0;
                for (int b = 0; b < len; ++b)
                    reversed |= ((next_code >> b) & 1u) << (len - 1 - b);
                for (uint32_t fill = reversed; fill < (1u << kFastBits); fill += 1u << len)
                    fast[fill] = uint16_t(code.symbol[index] << 4 | unsigned(len));
            }
            next_code <<= 1;
        }
        return true;
    }

    // -1 when the bits form no code or run out.
    int decode(BitReader& in) const
    {
        in.refill();
        const uint16_t entry = fast[in.peek(kFastBits)];
        if (entry != 0 && (entry & 15u) <= in.count) {
            in.drop(entry & 15u);
            return entry >> 4;
        }
        return decode_slow(in);
    }

    int decode_slow(BitReader& in) const
    {
        int bits_code = 0, first = 0, index = 0;
        for (int len = 1; len <= kMaxCodeBits; ++len) {
            uint32_t bit;
            if (!in.take(1, bit))
                return -1;
            bits_code |= int(bit);
            const int n = code.count[len];
            if (bits_code - n < first) {
                const size_t position = size_t(index + (bits_code - first));
                return position < code.symbol.size() ? code.symbol[position] : -1;
            }
            index += n;
            first += n;
            first <<= 1;
            bits_code <<= 1;
        }
        return -1;
    }
};

struct Inflater {
    BitReader in;
    uint8_t* out;
    size_t size;
    size_t pos = 0;

    bool stored()
    {
        in.drop(in.count & 7);
        uint32_t len, nlen;
        if (!in.take(16, len) || !in.take(16, nlen) || (len ^ 0xFFFFu) != nlen)
            return false;
        if (len > size - pos)
            return false;
        while (len != 0 && in.count >= 8) {
            out[pos++] = uint8_t(in.peek(8));
            in.drop(8);
            --len;
        }
        if (len == 0)
            return true;
        if (size_t(in.end - in.next) < len)
            return false;
        std::memcpy(out + pos, in.next, len);
        in.next += len;
        pos += len;
        return true;
    }

    bool codes(const Decoder& lit, const Decoder& dist)
    {
        for (;;) {
            const int symbol = lit.decode(in);
            if (symbol < 0)
                return false;
            if (symbol < 256) {
                if (pos == size)
                    return false;
                out[pos++] = uint8_t(symbol);
                continue;
            }
            if (symbol == 256)
                return true;
            const int li = symbol - 257;
            if (li >= 29)
                return false;
            uint32_t extra;
            if (!in.take(kLengthExtra[li], extra))
                return false;
            const size_t length = kLengthBase[li] + extra;
            const int ds = dist.decode(in);
            if (ds < 0 || ds >= 30)
                return false;
            if (!in.take(kDistanceExtra[ds], extra))
                return false;
            const size_t distance = kDistanceBase[ds] + extra;
            if (distance > pos || length > size - pos)
                return false;
            uint8_t* dst = out + pos;
            const uint8_t* src = dst - distance;
            if (distance >= length) {
                std::memcpy(dst, src, length);
            } else {
                // Overlapping copies repeat the bytes just written.
                for (size_t i = 0; i < length; ++i)
                    dst[i] = src[i];
            }
            pos += length;
        }
    }

    bool fixed()
    {
        static const auto tables = [] {
            std::vector<uint8_t> lengths(288);
            std::fill(lengths.begin(), lengths.begin() + 144, uint8_t(8));
            std::fill(lengths.begin() + 144, lengths.begin() + 256, uint8_t(9));
            std::fill(lengths.begin() + 256, lengths.begin() + 280, uint8_t(7));
            std::fill(lengths.begin() + 280, lengths.end(), uint8_t(8));
            auto pair = std::make_unique<std::pair<Decoder, Decoder>>();
            pair->first.build(lengths);
            pair->second.build(std::vector<uint8_t>(32, 5));
            return pair;
        }();
        return codes(tables->first, tables->second);
    }

    bool dynamic()
    {
        uint32_t hlit, hdist, hclen;
        if (!in.take(5, hlit) || !in.take(5, hdist) || !in.take(4, hclen))
            return false;
        hlit += 257;
        hdist += 1;
        hclen += 4;
        std::vector<uint8_t> lengths(19, 0);
        for (uint32_t i = 0; i < hclen; ++i) {
            uint32_t v;
            if (!in.take(3, v))
                return false;
            lengths[kOrder[i]] = uint8_t(v);
        }
        Decoder length_code;
        if (!length_code.build(lengths))
            return false;
        const size_t total = hlit + hdist;
        lengths.assign(total, 0);
        size_t index = 0;
        while (index < total) {
            const int symbol = length_code.decode(in);
            if (symbol < 0)
                return false;
            if (symbol < 16) {
                lengths[index++] = uint8_t(symbol);
                continue;
            }
            uint8_t value = 0;
            uint32_t repeat;
            if (symbol == 16) {
                if (index == 0)
                    return false;
                value = lengths[index - 1];
                if (!in.take(2, repeat))
                    return false;
                repeat += 3;
            } else if (symbol == 17) {
                if (!in.take(3, repeat))
                    return false;
                repeat += 3;
            } else {
                if (!in.take(7, repeat))
                    return false;
                repeat += 11;
            }
            if (index + repeat > total)
                return false;
            std::fill_n(lengths.begin() + std::ptrdiff_t(index), repeat, value);
            index += repeat;
        }
        Decoder lit, dist;
        if (!lit.build(std::vector<uint8_t>(lengths.begin(), lengths.begin() + hlit)) ||
            !dist.build(std::vector<uint8_t>(lengths.begin() + hlit, lengths.end())))
            return false;
        return codes(lit, dist);
    }
};

}  // namespace

bool build_huffman(const std::vector<uint8_t>& lengths, DeflateHuffman& huffman)
{
    std::fill(std::begin(huffman.count), std::end(huffman.count), uint16_t(0));
    huffman.symbol.clear();
    // Symbols are 16-bit; DEFLATE never has more than 320 lengths in one code.
    if (lengths.size() > 0xFFFF)
        return false;
    for (uint8_t len : lengths) {
        if (len > kMaxCodeBits)
            return false;
        ++huffman.count[len];
    }
    if (huffman.count[0] == lengths.size())
        return false;
    int left = 1;
    for (int len = 1; len <= kMaxCodeBits; ++len) {
        left <<= 1;
        left -= huffman.count[len];
        if (left < 0)
            return false;
    }
    uint16_t offsets[kMaxCodeBits + 2] = {};
    for (int len = 1; len <= kMaxCodeBits; ++len)
        offsets[len + 1] = uint16_t(offsets[len] + huffman.count[len]);
    huffman.symbol.assign(offsets[kMaxCodeBits + 1], 0);
    for (size_t symbol = 0; symbol < lengths.size(); ++symbol)
        if (lengths[symbol] != 0)
            huffman.symbol[offsets[lengths[symbol]]++] = uint16_t(symbol);
    return true;
}

bool inflate_deflate(const uint8_t* data, size_t size, size_t expected_size, std::vector<uint8_t>& out)
{
    out.clear();
    out.resize(expected_size);
    Inflater inflater{BitReader{data, data + size}, out.data(), expected_size};
    for (;;) {
        uint32_t final_block, type;
        if (!inflater.in.take(1, final_block) || !inflater.in.take(2, type))
            return false;
        bool ok = false;
        switch (type) {
        case 0: ok = inflater.stored(); break;
        case 1: ok = inflater.fixed(); break;
        case 2: ok = inflater.dynamic(); break;
        default: ok = false; break;
        }
        if (!ok)
            return false;
        if (final_block)
            return inflater.pos == expected_size;
    }
}

}  // namespace VelmoraV4
