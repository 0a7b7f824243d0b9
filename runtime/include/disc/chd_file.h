// A reader for CHD version 5 files holding CD images: header, hunk map (flat or compressed), hunk
// decompression with the four CD codecs (LZMA, deflate, zstd and FLAC for sector data; deflate or
// zstd for subchannel data), sync and ECC regeneration for frames stored without them, and the
// metadata list. Files that need a parent, older versions and other codecs are refused at Open.
//
// Every offset and length in the file is checked against the file's size before use; the hunk size
// and the hunk count are capped, so a damaged file never drives a large allocation. A damaged hunk
// (bad compressed data, wrong decompressed size, CRC mismatch) fails that one read only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace PS1 {

// One CD frame as a CHD stores it: a 2352-byte sector then 96 bytes of subchannel data.
inline constexpr uint32_t kChdFrameBytes = 2448;
inline constexpr uint32_t kChdSectorBytes = 2352;
inline constexpr uint32_t kChdSubcodeBytes = 96;
// Larger hunks are refused (chdman writes 8 frames per hunk for CDs).
inline constexpr uint32_t kChdMaxHunkBytes = 1u << 20;
// More than ~9 times a full CD of frames is refused.
inline constexpr uint64_t kChdMaxFrames = uint64_t(1) << 22;

constexpr uint32_t chd_tag(char a, char b, char c, char d)
{
    return (uint32_t(uint8_t(a)) << 24) | (uint32_t(uint8_t(b)) << 16) | (uint32_t(uint8_t(c)) << 8) | uint8_t(d);
}

enum class ChdStatus { Ok, NotFound, Error };

struct ChdHeader {
    uint32_t version = 0;
    uint32_t compressors[4] = {};  // codec tags by slot; 0 = unused
    uint64_t logical_bytes = 0;
    uint64_t map_offset = 0;
    uint64_t meta_offset = 0;
    uint32_t hunk_bytes = 0;
    uint32_t unit_bytes = 0;
    uint32_t hunk_count = 0;
};

class ChdFile {
public:
    ChdFile();
    ~ChdFile();
    ChdFile(const ChdFile&) = delete;
    ChdFile& operator=(const ChdFile&) = delete;

    // Read-only, without a parent. On failure the file is closed and Error() says why.
    bool Open(const std::string& path);
    void Close();
    bool IsOpen() const;
    const std::string& Error() const;
    const ChdHeader& Header() const;

    // The index-th metadata entry carrying tag: up to max bytes into out, its full length in
    // *length. NotFound when there are fewer such entries; Error for a damaged list.
    ChdStatus ReadMetadata(uint32_t tag, uint32_t index, uint8_t* out, uint32_t max, uint32_t* length);
    // Hunk n, Header().hunk_bytes bytes. false for a hunk beyond the map or a damaged one.
    bool ReadHunk(uint32_t n, uint8_t* out);

    // Hunks read and decompressed since Open (copies of other hunks included).
    uint64_t HunksDecoded() const;
    // Frames whose sync pattern and ECC were rebuilt after decompression.
    uint64_t FramesRegenerated() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace PS1
