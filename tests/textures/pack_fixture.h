// A pack over a temporary folder of numeric PNG files, and VRAM filled by the test.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "psx/hd_texture_pack.h"
#include "image_fixtures.h"
#include "temp_dir.h"

struct PackDeleter {
    void operator()(HdTexturePack* p) const { hd_texture_pack_destroy(p); }
};
using PackPtr = std::unique_ptr<HdTexturePack, PackDeleter>;

inline std::string key_name(uint32_t upload_crc, uint32_t clut_crc)
{
    char name[32];
    std::snprintf(name, sizeof name, "%08x-%x.png", upload_crc, clut_crc);
    return name;
}

// Files given by name and content; an empty content writes a one-pixel PNG.
struct PackFile {
    std::string name;
    fixtures::Bytes content;
};

inline PackPtr make_pack(const TempDir& dir, const std::vector<PackFile>& files)
{
    for (const PackFile& f : files)
        fixtures::write_file(dir.path / f.name,
                             f.content.empty() ? fixtures::rgba_png(1, 1, {1, 2, 3, 4}) : f.content);
    HdTexturePack* pack = nullptr;
    char error[256] = {};
    EXPECT_EQ(hd_texture_pack_create(dir.path.c_str(), &pack, error, sizeof error), 1) << error;
    return PackPtr(pack);
}

// The CRC-32 of 16-bit words as the pack defines it, computed with zlib.
inline uint32_t words_crc(const std::vector<uint16_t>& words)
{
    std::vector<uint8_t> bytes;
    for (uint16_t w : words) {
        bytes.push_back(uint8_t(w));
        bytes.push_back(uint8_t(w >> 8));
    }
    return uint32_t(crc32(0, bytes.data(), uInt(bytes.size())));
}
