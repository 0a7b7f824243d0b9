// The program's own ZIP reader and DEFLATE decoder for mod package archives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace VelmoraV4 {

// Limits of an archive install.
constexpr uint32_t kZipMaxEntries = 4096;
constexpr uint64_t kZipMaxExpandedBytes = 268435456;

// One central-directory record, in directory order.
struct ZipEntry {
    std::string name;  // backslashes turned into slashes; a trailing slash kept
    uint16_t method = 0;
    uint32_t crc32 = 0;
    uint32_t compressed_size = 0;
    uint32_t uncompressed_size = 0;
    uint32_t local_header_offset = 0;
    bool directory = false;
};

// A canonical Huffman code: count[n] symbols have code length n (count[0] have none), and the
// used symbols ordered by length and, within one length, by value.
struct DeflateHuffman {
    uint16_t count[16] = {};
    std::vector<uint16_t> symbol;
};

// Fails for a length above 15, for all lengths 0, and for an over-subscribed code; an incomplete
// code is accepted.
bool build_huffman(const std::vector<uint8_t>& lengths, DeflateHuffman& huffman);

// Decodes one raw DEFLATE stream into exactly expected_size bytes. The output is sized once and
// never grows; false when the stream is damaged, runs out, or produces any other size.
bool inflate_deflate(const uint8_t* data, size_t size, size_t expected_size, std::vector<uint8_t>& out);

}  // namespace VelmoraV4
