// PS-X EXE reader: the 2048-byte header and the code image that follows it.
// Problems are reported through the caller's error string (replaced, never appended to); nothing
// here throws on bad input.
#pragma once

#include <bit>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace Velmora {

static_assert(std::endian::native == std::endian::little, "the header is read in place as little-endian");

// The first 2048 bytes of the file, verbatim.
struct PS1ExeHeader {
    char magic[8];             // "PS-X EXE", no terminator
    uint8_t zero[8];
    uint32_t pc0;              // entry point
    uint32_t gp0;
    uint32_t t_addr;           // load address of the code image
    uint32_t t_size;           // bytes of code image after the header
    uint32_t d_addr;
    uint32_t d_size;
    uint32_t b_addr;           // zero-filled BSS region
    uint32_t b_size;
    uint32_t s_addr;           // initial stack base, 0 when the loader chooses
    uint32_t s_size;
    uint8_t reserved[1960];
    char guard_marker[8];      // "VLMRGRD1" when the header announces analysis guard bytes
    uint32_t guard_byte_count;
    uint8_t tail[20];
};
static_assert(sizeof(PS1ExeHeader) == 2048);

constexpr uint32_t kPS1ExeHeaderSize = 2048;

struct PS1Executable {
    PS1ExeHeader header{};
    std::vector<uint8_t> code;           // exactly header.t_size bytes
    uint32_t analysis_guard_bytes = 0;   // 0 when none

    // The header checks, then the code size and the BSS region against the code image.
    bool validate(std::string& error) const;
};

class PS1ExeParser {
public:
    // Reads the header first and the code image only once the header and the file size agree, so
    // a huge or foreign file is never read whole.
    static std::optional<PS1Executable> parse_file(const std::filesystem::path& path, std::string& error);
    static std::optional<PS1Executable> parse_buffer(const std::vector<uint8_t>& data, std::string& error);
    // May return true with a warning left in error (entry point outside the loaded range).
    static bool validate_header(const PS1ExeHeader& header, std::string& error);
};

// Guard bytes announced in the header, 0 when none or when the count is unusable for this code size.
uint32_t decode_analysis_guard_bytes(const PS1ExeHeader& header, uint32_t code_size);

// Bounds static analysis to text_size bytes; may shorten the executable (a page-aligned truncation).
bool apply_static_analysis_bound(PS1Executable& exe, uint32_t text_size, std::string& error);

}  // namespace Velmora
