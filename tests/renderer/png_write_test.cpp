// The PNG writer's bytes: signature, header, stored deflate blocks with their lengths and the
// Adler-32, chunk CRCs, and pictures that decode back to the same pixels.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <random>
#include <vector>

#include "psx/png_write.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wsign-conversion"
#pragma GCC diagnostic ignored "-Wold-style-cast"
#pragma GCC diagnostic ignored "-Wuseless-cast"
#pragma GCC diagnostic ignored "-Wdouble-promotion"
#pragma GCC diagnostic ignored "-Wcast-qual"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace {

using Bytes = std::vector<uint8_t>;

// Runs the writer on a memory stream and returns what it wrote, with the writer's own result in
// ok. The picture tests take their bytes from here, so they need no file on disk.
Bytes encode(const uint8_t* rgb, uint32_t w, uint32_t h, int* ok)
{
    char* buf = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&buf, &len);
    *ok = png_write_rgb(f, rgb, w, h);
    // The close comes before the copy because buf and len are only brought up to date by a flush
    // or close. The buffer then belongs to the caller and is freed below.
    std::fclose(f);
    Bytes out(buf, buf + len);
    std::free(buf);
    return out;
}

uint32_t be32(const Bytes& b, size_t at)
{
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

struct Chunk {
    std::string type;
    Bytes data;
    uint32_t crc;
};

// Splits a PNG into its chunks, starting after the 8 signature bytes. Each chunk takes 12 bytes
// besides its data: length, type and CRC of 4 bytes each.
std::vector<Chunk> chunks(const Bytes& png)
{
    std::vector<Chunk> out;
    size_t at = 8;
    while (at + 12 <= png.size()) {
        const uint32_t len = be32(png, at);
        Chunk c{std::string(png.begin() + long(at) + 4, png.begin() + long(at) + 8),
                Bytes(png.begin() + long(at) + 8, png.begin() + long(at) + 8 + long(len)), be32(png, at + 8 + len)};
        out.push_back(c);
        at += 12 + len;
    }
    // Ending exactly at the size shows that the lengths add up and nothing trails the last chunk.
    EXPECT_EQ(at, png.size());
    return out;
}

TEST(PngWrite, OneBlackPixelByteForByte)
{
    const uint8_t black[3] = {0, 0, 0};
    int ok = 0;
    const Bytes png = encode(black, 1, 1, &ok);
    ASSERT_EQ(ok, 1);
    const uint8_t sig[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    ASSERT_TRUE(std::equal(sig, sig + 8, png.begin()));
    const auto c = chunks(png);
    ASSERT_EQ(c.size(), 3u);
    EXPECT_EQ(c[0].type, "IHDR");
    // Width 1 and height 1, both big-endian, then 8 bits per channel, colour type 2 for RGB, and
    // zeros for compression, filter and interlace.
    EXPECT_EQ(c[0].data, (Bytes{0, 0, 0, 1, 0, 0, 0, 1, 8, 2, 0, 0, 0}));
    EXPECT_EQ(c[1].type, "IDAT");
    // zlib header, one final stored block of 4 bytes (filter byte + RGB), Adler-32 0x00040001.
    EXPECT_EQ(c[1].data, (Bytes{0x78, 0x01, 1, 4, 0, 0xFB, 0xFF, 0, 0, 0, 0, 0x00, 0x04, 0x00, 0x01}));
    EXPECT_EQ(c[2].type, "IEND");
    EXPECT_TRUE(c[2].data.empty());
    // Signature 8, IHDR 12 + 13, IDAT 12 + 15 and IEND 12 with no data.
    EXPECT_EQ(png.size(), 8u + 25u + 27u + 12u);
}

TEST(PngWrite, RowDataOfOneBlockPlusOneByteSplitsIntoTwoStoredBlocks)
{
    // One row of 21845 pixels is 65536 bytes with its filter byte.
    std::vector<uint8_t> rgb(21845 * 3);
    for (size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = uint8_t(i * 7);
    int ok = 0;
    const Bytes png = encode(rgb.data(), 21845, 1, &ok);
    ASSERT_EQ(ok, 1);
    const auto c = chunks(png);
    ASSERT_EQ(c.size(), 3u);
    const Bytes& z = c[1].data;
    // The zlib header, a block header with 65535 bytes, a block header with the one byte left
    // over, and the Adler-32.
    ASSERT_EQ(z.size(), 2u + 5 + 65535 + 5 + 1 + 4);
    EXPECT_EQ(z[2], 0) << "the first block is not the last";
    // A stored block gives its length low byte first and then the complement: 65535 pairs with 0,
    // and the 1 of the second block with 0xFFFE.
    EXPECT_EQ(z[3] | z[4] << 8, 65535);
    EXPECT_EQ(z[5] | z[6] << 8, 0);
    const size_t second = 2 + 5 + 65535;
    EXPECT_EQ(z[second], 1);
    EXPECT_EQ(z[second + 1] | z[second + 2] << 8, 1);
    EXPECT_EQ(z[second + 3] | z[second + 4] << 8, 0xFFFE);
}

TEST(PngWrite, ChecksumsAgreeWithZlibAndPicturesDecodeBack)
{
    std::mt19937 rng(42);
    // From 4 bytes of row data for 1x1 up to 480 rows of 1921 bytes, 922080 in all, which needs
    // many stored blocks.
    const uint32_t sizes[][2] = {{1, 1}, {3, 7}, {17, 300}, {640, 480}, {1500, 40}, {1, 5000}};
    for (const auto& s : sizes) {
        const uint32_t w = s[0], h = s[1];
        std::vector<uint8_t> rgb(size_t(w) * h * 3);
        for (auto& b : rgb)
            b = uint8_t(rng());
        int ok = 0;
        const Bytes png = encode(rgb.data(), w, h, &ok);
        ASSERT_EQ(ok, 1) << w << "x" << h;
        const auto parts = chunks(png);
        ASSERT_EQ(parts.size(), 3u);
        for (const Chunk& c : parts) {
            // A chunk's CRC covers its type and data but not its length.
            uLong crc = crc32(0, reinterpret_cast<const Bytef*>(c.type.data()), 4);
            // IEND has no data, and its data pointer may be null; crc32 answers a null buffer with
            // its start value, which would throw away the CRC of the type.
            if (!c.data.empty())
                crc = crc32(crc, c.data.data(), uInt(c.data.size()));
            EXPECT_EQ(c.crc, uint32_t(crc)) << c.type << " " << w << "x" << h;
        }
        // The Adler-32 covers the rows with their filter bytes.
        Bytes rows;
        for (uint32_t y = 0; y < h; ++y) {
            rows.push_back(0);
            rows.insert(rows.end(), rgb.begin() + long(y) * w * 3, rgb.begin() + long(y + 1) * w * 3);
        }
        const Bytes& z = parts[1].data;
        // The Adler-32 starts from 1 and fills the last four bytes of the zlib stream, high byte
        // first.
        EXPECT_EQ(be32(z, z.size() - 4), uint32_t(adler32(1, rows.data(), uInt(rows.size())))) << w << "x" << h;
        int dw = 0, dh = 0, n = 0;
        stbi_uc* back = stbi_load_from_memory(png.data(), int(png.size()), &dw, &dh, &n, 3);
        ASSERT_NE(back, nullptr) << stbi_failure_reason();
        EXPECT_EQ(uint32_t(dw), w);
        EXPECT_EQ(uint32_t(dh), h);
        EXPECT_TRUE(std::equal(rgb.begin(), rgb.end(), back)) << w << "x" << h;
        stbi_image_free(back);
    }
}

TEST(PngWrite, StreamAboveTheChunkLimitIsRefusedBeforeWriting)
{
    const uint8_t px[3] = {1, 2, 3};
    // 2^29 x 2 pixels: over 3 GiB of rows, so the pixel data is never touched.
    int ok = 1;
    // Each row is 3 * 2^29 + 1 bytes, so two rows make 3221225474, above the 2^31 - 1 that a PNG
    // chunk length may hold.
    const Bytes png = encode(px, 1u << 29, 2, &ok);
    EXPECT_EQ(ok, 0);
    EXPECT_TRUE(png.empty());
    // Products that wrap 32 bits are refused too.
    EXPECT_EQ((encode(px, 0x55555556u, 3, &ok), ok), 0);
}

}  // namespace
