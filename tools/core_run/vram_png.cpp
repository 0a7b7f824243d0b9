/*
 * Turns the emulated VRAM into a PNG: each 16-bit pixel is unpacked to three bytes, the encoder
 * writes into memory, and the finished bytes go to host_fs_publish in one call, so an encoding
 * failure leaves path untouched.
 */
#include "vram_png.h"

#include <cstdint>
#include <vector>

#include "psx/gpu.h"
#include "psx/host_fs.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wsign-conversion"
#pragma GCC diagnostic ignored "-Wold-style-cast"
#pragma GCC diagnostic ignored "-Wuseless-cast"
#pragma GCC diagnostic ignored "-Wdouble-promotion"
#pragma GCC diagnostic ignored "-Wcast-qual"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

namespace velmora::tools {

namespace {

// Write callback for stb: context is the png vector, and each call adds its bytes at the end, so
// the picture may come in several pieces.
void append(void* context, void* data, int size)
{
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    const auto* bytes = static_cast<const uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
}

// Repeats the top three bits below the five so that the full range is reached: 31 gives 248 | 7 =
// 255, 16 gives 132, 0 stays 0.
inline uint8_t widen(unsigned c) { return uint8_t((c << 3) | (c >> 2)); }

}  // namespace

bool vram_png_write(const char* path, std::string& error)
{
    constexpr int kWidth = 1024, kHeight = 512;
    const uint16_t* vram = gpu_get_vram_ptr();
    std::vector<uint8_t> rgb(size_t(kWidth) * kHeight * 3);
    for (int i = 0; i < kWidth * kHeight; ++i) {
        const uint16_t p = vram[i];
        // Red sits in the low five bits; bit 15 is dropped.
        rgb[size_t(i) * 3 + 0] = widen(p & 0x1F);
        rgb[size_t(i) * 3 + 1] = widen((p >> 5) & 0x1F);
        rgb[size_t(i) * 3 + 2] = widen((p >> 10) & 0x1F);
    }
    std::vector<uint8_t> png;
    if (!stbi_write_png_to_func(append, &png, kWidth, kHeight, 3, rgb.data(), kWidth * 3)) {
        error = "cannot encode the VRAM picture";
        return false;
    }
    char err[256] = "";
    if (!host_fs_publish(path, png.data(), png.size(), err, sizeof err)) {
        error = err;
        return false;
    }
    return true;
}

}  // namespace velmora::tools
