// Image files encoded by the tests themselves: PNG of any colour type through zlib, JPEG through
// stb_image_write, WebP (still and animated) through libwebp.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <webp/encode.h>
#include <webp/mux.h>
#include <zlib.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

namespace fixtures {

using Bytes = std::vector<uint8_t>;

inline void put_be32(Bytes& out, uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8)
        out.push_back(uint8_t(v >> s));
}

// Writes one PNG chunk as length, type, body and CRC. An empty body still takes 12 bytes, as IEND
// does. The type must supply at least four characters; a string literal's closing zero is not
// written.
inline void put_chunk(Bytes& out, const char type[4], const Bytes& body)
{
    // The length counts the body alone, not the type or the CRC.
    put_be32(out, uint32_t(body.size()));
    // The CRC begins at the type, so the position is taken after the length has been written.
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), body.begin(), body.end());
    put_be32(out, uint32_t(crc32(0, out.data() + start, uInt(out.size() - start))));
}

// A PNG with 8-bit samples. rows holds height rows of width * channels bytes (channels from the
// colour type: 0 grey 1, 2 RGB 3, 3 palette 1, 4 grey+alpha 2, 6 RGBA 4); palette holds RGB triples.
// With header_only the file ends after IHDR (enough for a size probe).
inline Bytes png(uint32_t width, uint32_t height, uint8_t color_type, const Bytes& rows, const Bytes& palette = {},
                 bool header_only = false)
{
    Bytes out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    Bytes ihdr;
    put_be32(ihdr, width);
    put_be32(ihdr, height);
    // Bit depth 8, the colour type, then compression, filter and interlace methods all zero, which
    // completes the 13 bytes of IHDR.
    ihdr.insert(ihdr.end(), {8, color_type, 0, 0, 0});
    put_chunk(out, "IHDR", ihdr);
    if (header_only)
        return out;
    if (color_type == 3)
        put_chunk(out, "PLTE", palette);
    const size_t channels = color_type == 0 || color_type == 3 ? 1 : color_type == 4 ? 2 : color_type == 2 ? 3 : 4;
    // Widened before multiplying so that a large width does not wrap in 32 bits.
    const size_t row_bytes = size_t(width) * channels;
    Bytes raw;
    // Each row carries one extra filter byte: 8192 x 2048 grey needs 8193 * 2048 = 16,779,264
    // bytes.
    raw.reserve((row_bytes + 1) * height);
    for (uint32_t y = 0; y < height; ++y) {
        raw.push_back(0);  // filter: none
        // Empty rows stand for an image of zero samples, so a test can ask for a large picture
        // without building its pixels.
        if (rows.empty())
            raw.insert(raw.end(), row_bytes, 0);
        else
            raw.insert(raw.end(), rows.begin() + long(y * row_bytes), rows.begin() + long((y + 1) * row_bytes));
    }
    // compressBound gives the worst case. compress2 then replaces packed_size with the length
    // really written, and the buffer is cut to that before it becomes the IDAT body.
    uLongf packed_size = compressBound(uLong(raw.size()));
    Bytes packed(packed_size);
    compress2(packed.data(), &packed_size, raw.data(), uLong(raw.size()), 1);
    packed.resize(packed_size);
    put_chunk(out, "IDAT", packed);
    put_chunk(out, "IEND", {});
    return out;
}

inline Bytes rgba_png(uint32_t width, uint32_t height, const Bytes& rgba)
{
    return png(width, height, 6, rgba);
}

// The JPEG writer may hand over its output in several pieces, so each call appends to the Bytes
// passed as context instead of replacing it.
inline void append_to(void* context, void* data, int size)
{
    auto* out = static_cast<Bytes*>(context);
    const auto* p = static_cast<const uint8_t*>(data);
    out->insert(out->end(), p, p + size);
}

inline Bytes jpeg(int width, int height, const Bytes& rgb, int quality = 95)
{
    Bytes out;
    stbi_write_jpg_to_func(append_to, &out, width, height, 3, rgb.data(), quality);
    return out;
}

inline Bytes webp(int width, int height, const Bytes& rgba, bool lossless)
{
    // libwebp allocates the output and reports its size. The bytes are copied into out before
    // WebPFree releases them. The default lossless settings may change the colour under fully
    // transparent pixels, so an exact round trip needs alpha above zero, as pattern_rgba gives.
    uint8_t* data = nullptr;
    const size_t size = lossless ? WebPEncodeLosslessRGBA(rgba.data(), width, height, width * 4, &data)
                                 : WebPEncodeRGBA(rgba.data(), width, height, width * 4, 90.0f, &data);
    Bytes out(data, data + size);
    WebPFree(data);
    return out;
}

// Two frames: the image, then the image inverted (identical frames would merge into a still).
inline Bytes animated_webp(int width, int height, const Bytes& rgba)
{
    WebPAnimEncoderOptions options;
    WebPAnimEncoderOptionsInit(&options);
    WebPAnimEncoder* encoder = WebPAnimEncoderNew(width, height, &options);
    WebPConfig config;
    WebPConfigInit(&config);
    config.lossless = 1;
    Bytes inverted = rgba;
    // Every fourth byte is alpha and stays as it is; colours flip, for example 0x10 becomes 0xEF.
    for (size_t i = 0; i < inverted.size(); ++i)
        if (i % 4 != 3)
            inverted[i] = uint8_t(~inverted[i]);
    int timestamp = 0;
    for (const Bytes* frame : std::initializer_list<const Bytes*>{&rgba, &inverted}) {
        WebPPicture picture;
        WebPPictureInit(&picture);
        // Must be set before the import so that the pixels are stored as ARGB, the form lossless
        // encoding works on, and not converted to YUV.
        picture.use_argb = 1;
        picture.width = width;
        picture.height = height;
        WebPPictureImportRGBA(&picture, frame->data(), width * 4);
        WebPAnimEncoderAdd(encoder, &picture, timestamp, &config);
        WebPPictureFree(&picture);
        timestamp += 100;
    }
    // A null frame ends the sequence, and its timestamp closes the last frame: the frames start at
    // 0 and 100 ms and the animation ends at 200 ms.
    WebPAnimEncoderAdd(encoder, nullptr, timestamp, nullptr);
    WebPData assembled;
    WebPDataInit(&assembled);
    WebPAnimEncoderAssemble(encoder, &assembled);
    // Copied out first, because WebPDataClear frees the assembled bytes.
    Bytes out(assembled.bytes, assembled.bytes + assembled.size);
    WebPDataClear(&assembled);
    WebPAnimEncoderDelete(encoder);
    return out;
}

// A lossless WebP header of the given size with no pixel data after it.
inline Bytes webp_lossless_header(uint32_t width, uint32_t height)
{
    // Each side is stored less one in 14 bits, so sides run from 1 to 16384. For 8193 x 1 the
    // value is 0x2000, written low byte first as 00 20 00 00.
    const uint32_t bits = (width - 1) | (height - 1) << 14;  // alpha 0, version 0
    Bytes chunk = {0x2F, uint8_t(bits), uint8_t(bits >> 8), uint8_t(bits >> 16), uint8_t(bits >> 24)};
    Bytes out = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'L'};
    const uint32_t n = uint32_t(chunk.size());
    out.insert(out.end(), {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)});
    out.insert(out.end(), chunk.begin(), chunk.end());
    out.push_back(0);  // pad to even
    // The chunk size n stays 5 without the pad byte, but the RIFF size counts it: 26 bytes in all
    // less the first 8 gives 18.
    const uint32_t riff = uint32_t(out.size() - 8);
    std::memcpy(out.data() + 4, &riff, 4);
    return out;
}

// Gradients in red, green and blue that differ along x and y, so swapped axes or channels show up.
// With alpha, the left half is 0x40 and the right half opaque. Red wraps to 0 at x = 16.
inline Bytes pattern_rgba(uint32_t width, uint32_t height, bool with_alpha)
{
    Bytes out(size_t(width) * height * 4);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t* p = &out[(size_t(y) * width + x) * 4];
            p[0] = uint8_t(x * 16);
            p[1] = uint8_t(y * 16);
            p[2] = uint8_t((x + y) * 8);
            p[3] = with_alpha ? uint8_t(x < width / 2 ? 0x40 : 0xFF) : 0xFF;
        }
    return out;
}

inline void write_file(const std::filesystem::path& path, const Bytes& bytes)
{
    // Binary mode keeps the bytes unaltered, and truncation leaves no tail from a longer file of
    // the same name.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

}  // namespace fixtures
