// Hunk decompressors for the CHD CD codecs. One instance per open file keeps the library contexts
// (zlib, liblzma, libzstd, libFLAC) alive between hunks.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace PS1::detail {

inline constexpr uint32_t kCodecCdLzma = 0x63646C7A;   // "cdlz"
inline constexpr uint32_t kCodecCdZlib = 0x63647A6C;   // "cdzl"
inline constexpr uint32_t kCodecCdZstd = 0x63647A73;   // "cdzs"
inline constexpr uint32_t kCodecCdFlac = 0x6364666C;   // "cdfl"

bool chd_codec_supported(uint32_t tag);

class ChdCodecs {
public:
    ChdCodecs();
    ~ChdCodecs();
    ChdCodecs(const ChdCodecs&) = delete;
    ChdCodecs& operator=(const ChdCodecs&) = delete;

    // Decompresses length bytes of src into one hunk of hunk_bytes (a multiple of the frame size).
    // false unless every part decompresses to exactly its expected size. Adds the frames whose
    // sync and ECC were rebuilt to *regenerated.
    bool Decode(uint32_t tag, const uint8_t* src, uint32_t length, uint8_t* out, uint32_t hunk_bytes,
                uint64_t* regenerated);

    struct Contexts;

private:
    bool DecodeWithEccMap(uint32_t tag, const uint8_t* src, uint32_t length, uint8_t* out, uint32_t frames,
                          uint64_t* regenerated);
    bool DecodeFlac(const uint8_t* src, uint32_t length, uint8_t* out, uint32_t frames);

    std::unique_ptr<Contexts> ctx_;
    std::vector<uint8_t> scratch_;  // sector data of all frames, then their subchannel data
};

}  // namespace PS1::detail
