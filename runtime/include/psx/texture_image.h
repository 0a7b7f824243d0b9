// Replacement image files (PNG, JPEG, WebP) into RGBA8 pixels, with every limit checked before any
// pixel memory is requested.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Encoded input may be 1 byte to 64 MiB.
inline constexpr uint64_t kTextureImageMaxEncodedBytes = 67108864;
// Each side may be 1 to 8192 pixels.
inline constexpr uint32_t kTextureImageMaxSide = 8192;
// 16,777,216 pixels: 64 MiB of RGBA8, whatever the caller's budget.
inline constexpr uint64_t kTextureImageMaxPixels = 16777216;

enum : uint32_t {
    kTextureImagePng = 0,
    kTextureImageJpeg = 1,
    kTextureImageWebp = 2,
};

struct TextureImageProbe {
    uint32_t width;
    uint32_t height;
    uint32_t format;  // kTextureImagePng, kTextureImageJpeg or kTextureImageWebp
};

struct DecodedTextureImage {
    uint32_t width;
    uint32_t height;
    std::vector<uint8_t> rgba;  // width x height x 4 bytes, rows top to bottom, packed
};

// The whole file into data: false with data empty unless it is a regular file of 1 byte to 64 MiB
// that reads whole. Special files are refused, so a FIFO among the images cannot block a reader
// (and whoever waits for it) forever.
bool texture_image_read_file(const std::string& path, std::vector<uint8_t>& data);

// Size and format without decoding. False with `out` zeroed and `error` set when the data is not
// an image this module decodes within the limits and `rgba_budget` bytes of RGBA8.
bool texture_image_probe(const uint8_t* data, uint64_t size, uint64_t rgba_budget, TextureImageProbe& out,
                         std::string& error);
// The whole image as RGBA8. False with `out` empty and `error` set; never a partial image.
bool texture_image_decode(const uint8_t* data, uint64_t size, uint64_t rgba_budget, DecodedTextureImage& out,
                          std::string& error);

// False when a JPEG holds a Huffman table that would overrun stb_image's tables (more than 256
// codes in one table, which the packaged stb_image does not check), wherever stb_image may read
// it; true for every other input.
bool texture_image_jpeg_tables_fit(const uint8_t* data, uint64_t size);
