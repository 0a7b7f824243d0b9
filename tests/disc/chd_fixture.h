// Test-side CHD version 5 writer (flat or compressed maps, the four CD codecs, stored
// and copied hunks, ECC stripping) and the synthetic discs behind the chdman fixtures in
// tests/disc/fixtures.
#pragma once

#include "disc_fixture.h"

#include <filesystem>
#include <string>
#include <vector>

namespace velmora::test {

inline constexpr uint32_t kCdlz = 0x63646C7A;
inline constexpr uint32_t kCdzl = 0x63647A6C;
inline constexpr uint32_t kCdzs = 0x63647A73;
inline constexpr uint32_t kCdfl = 0x6364666C;

// How one hunk is written: compressed with the codec of a header slot, stored, or a copy.
struct HunkPlan {
    enum Kind { Codec, Stored, Self } kind = Codec;
    int slot = 0;           // Codec: compressor slot 0..3
    uint32_t source = 0;    // Self: the earlier hunk it copies
};

struct ChdLayout {
    uint64_t meta_offset = 0;
    uint64_t map_offset = 0;
    std::vector<uint64_t> hunk_offset;  // file offset of each written hunk (0 for copies)
    std::vector<uint32_t> hunk_length;
};

struct ChdSpec {
    uint32_t frames_per_hunk = 8;
    bool compressed_map = true;  // false: flat map, no compressors
    uint32_t compressors[4] = {kCdzl, kCdzs, kCdlz, 0};
    std::vector<HunkPlan> plan;  // per hunk; missing entries compress with slot 0
    bool strip_ecc = true;       // frames with valid Mode 1 ECC go without sync and ECC
    bool use_runs = true;        // run-length codes in the compressed map
    uint32_t short_base = 0;     // compress this many bytes less sector data (a wrong-size hunk)
    // Metadata entries (tag, text without the terminating NUL, which is added).
    std::vector<std::pair<std::string, std::string>> metadata;
};

// frames: 2448 bytes each (sector then subchannel), padded with zero frames to whole hunks.
Bytes write_chd(const Bytes& frames, const ChdSpec& spec, ChdLayout* layout = nullptr);

// A CHT2 entry text.
std::string cht2(int track, const std::string& type, uint32_t frames, uint32_t pregap = 0,
                 const std::string& pregap_type = "MODE1");

// Raw sectors of the kinds the fixtures use, with valid EDC and ECC.
Bytes mode1_sector(uint32_t lba, const uint8_t* user);
Bytes mode2_form1_sector(uint32_t lba, const uint8_t* user);

// The synthetic discs of tests/disc/fixtures/make_chd_fixtures.py, rebuilt byte for byte: writes the
// cue sheet and its track files into dir and returns the cue path. name: "synth" or "tiny".
std::filesystem::path write_synthetic_disc(const std::filesystem::path& dir, const std::string& name);

std::filesystem::path chd_fixture(const std::string& name);
// SHA-256 sums of the fixture sources, by file name.
std::string fixture_sha256(const std::string& file);
std::string sha256_hex(const Bytes& bytes);

}  // namespace velmora::test
