// The program's own ZIP reader and DEFLATE decoder for mod package archives, donor media loading
// and whole-file SHA-256.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace PS1 {
class ISOReader;
}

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

// Loads donor media ("file", "n64-rom" or "psx-disc") of exactly size bytes of canonical content
// whose SHA-256 is sha256 (64 lower-case hex digits). The result is reset first and set only on
// success; error (when given) gets one message on failure.
bool load_mod_media(const std::filesystem::path& path, const std::string& format, uint64_t size,
                    const std::string& sha256, std::shared_ptr<const std::vector<uint8_t>>& result,
                    std::string* error);

// The 2048 user bytes of one data sector of an open disc; throws std::runtime_error with
// "donor volume contains a non-data sector" or "cannot read donor volume sector".
void read_disc_sector(PS1::ISOReader& reader, uint32_t sector, uint8_t* out);

}  // namespace VelmoraV4

extern "C" {
// SHA-256 of the whole regular file at path into out: 0 success, 1 the file cannot be opened (or
// is not a regular file), 2 reading or hashing failed.
int psx_sha256_file(const char* path, uint8_t out[32]);
}
