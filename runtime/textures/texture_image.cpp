#include "psx/texture_image.h"

#include <cerrno>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <webp/decode.h>

// The program's one copy of stb_image (the window icon reads PNG through it as well).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow=local"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wunused-function"
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_NO_STDIO
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace {

constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

const char* const kNotAnImage = "texture image must be PNG, JPEG, or WebP";

uint8_t byte_at(const uint8_t* data, uint64_t size, uint64_t at)
{
    return at < size ? data[at] : 0;
}

}  // namespace

// stb_image reads past the end of the data as zeros; the walk over each table segment does the same,
// so that it sees the tables exactly as stb_image will. Any 0xFF 0xC4 pair is taken for a table
// marker: entropy-coded data never holds one, and a false hit only refuses a file that is damaged.
JpegTableCheck texture_image_check_jpeg_tables(const uint8_t* data, uint64_t size)
{
    if (!data || size < 2 || data[0] != 0xFF || data[1] != 0xD8)
        return kJpegTablesSound;
    bool frame_seen = false;
    for (uint64_t at = 2; at + 1 < size; ++at) {
        if (data[at] != 0xFF)
            continue;
        const uint8_t marker = data[at + 1];
        if (marker >= 0xC0 && marker <= 0xC2)
            frame_seen = true;
        if (marker != 0xC4)
            continue;
        uint64_t p = at + 2;
        int64_t left = int64_t(uint32_t(byte_at(data, size, p)) << 8 | byte_at(data, size, p + 1)) - 2;
        p += 2;
        while (left > 0) {
            const uint8_t q = byte_at(data, size, p++);
            if ((q >> 4) > 1 || (q & 15) > 3)
                break;  // stb_image refuses the segment itself
            uint32_t codes = 0;
            for (int i = 0; i < 16; ++i)
                codes += byte_at(data, size, p++);
            if (codes > 256)
                return frame_seen ? kJpegTablesBadAfterFrame : kJpegTablesBadBeforeFrame;
            p += codes;
            left -= 17 + int64_t(codes);
        }
    }
    return kJpegTablesSound;
}

namespace {

// The one header check behind both entry points: container by leading bytes, then the dimensions
// from the container's header, then every limit. Nothing is allocated for pixels here.
bool probe_impl(const uint8_t* data, uint64_t size, uint64_t rgba_budget, TextureImageProbe& out,
                std::string& error)
{
    if (!data || size == 0) {
        error = "texture image is empty";
        return false;
    }
    if (size > kTextureImageMaxEncodedBytes) {
        error = "texture image exceeds 64 MiB encoded limit";
        return false;
    }
    uint32_t format;
    if (size >= 8 && std::memcmp(data, kPngSignature, 8) == 0) {
        format = kTextureImagePng;
    } else if (size < 2) {
        error = kNotAnImage;
        return false;
    } else if (data[0] == 0xFF && data[1] == 0xD8) {
        format = kTextureImageJpeg;
    } else if (size > 11 && std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "WEBP", 4) == 0) {
        format = kTextureImageWebp;
    } else {
        error = kNotAnImage;
        return false;
    }

    uint64_t width = 0;
    uint64_t height = 0;
    if (format == kTextureImageWebp) {
        WebPBitstreamFeatures features;
        if (WebPGetFeatures(data, size_t(size), &features) != VP8_STATUS_OK) {
            error = "malformed WebP texture image header";
            return false;
        }
        if (features.has_animation) {
            error = "animated WebP texture images are unsupported";
            return false;
        }
        width = uint64_t(uint32_t(features.width));
        height = uint64_t(uint32_t(features.height));
    } else {
        int w = 0, h = 0, channels = 0;
        // The 64 MiB limit above keeps the length within int.
        if ((format == kTextureImageJpeg && texture_image_check_jpeg_tables(data, size) == kJpegTablesBadBeforeFrame) ||
            !stbi_info_from_memory(data, int(size), &w, &h, &channels)) {
            error = format == kTextureImagePng ? "malformed PNG texture image header"
                                               : "malformed JPEG texture image header";
            return false;
        }
        width = uint64_t(uint32_t(w));
        height = uint64_t(uint32_t(h));
    }

    if (width < 1 || width > kTextureImageMaxSide || height < 1 || height > kTextureImageMaxSide) {
        error = "texture image dimensions exceed 8192 pixels per side";
        return false;
    }
    const uint64_t pixels = width * height;
    if (pixels > kTextureImageMaxPixels || pixels * 4 > rgba_budget) {
        error = "texture image exceeds decoded RGBA budget (maximum 64 MiB)";
        return false;
    }
    out.width = uint32_t(width);
    out.height = uint32_t(height);
    out.format = format;
    return true;
}

}  // namespace

bool texture_image_probe(const uint8_t* data, uint64_t size, uint64_t rgba_budget, TextureImageProbe& out,
                         std::string& error)
{
    error.clear();
    out = {};
    TextureImageProbe found{};
    if (!probe_impl(data, size, rgba_budget, found, error))
        return false;
    out = found;
    return true;
}

bool texture_image_decode(const uint8_t* data, uint64_t size, uint64_t rgba_budget, DecodedTextureImage& out,
                          std::string& error)
{
    error.clear();
    out.width = 0;
    out.height = 0;
    out.rgba = {};
    TextureImageProbe probe{};
    if (!probe_impl(data, size, rgba_budget, probe, error))
        return false;

    const size_t n = size_t(probe.width) * probe.height * 4;
    std::vector<uint8_t> rgba;
    try {
        if (probe.format == kTextureImageWebp) {
            rgba.assign(n, 0);
            if (!WebPDecodeRGBAInto(data, size_t(size), rgba.data(), n, int(probe.width * 4))) {
                error = "malformed WebP texture image payload";
                return false;
            }
        } else {
            int w = 0, h = 0, channels = 0;
            if (probe.format == kTextureImageJpeg && texture_image_check_jpeg_tables(data, size) != kJpegTablesSound) {
                error = "malformed PNG/JPEG texture image payload";
                return false;
            }
            stbi_uc* pixels = stbi_load_from_memory(data, int(size), &w, &h, &channels, 4);
            if (!pixels) {
                error = std::strcmp(stbi_failure_reason(), "outofmem") == 0 ? "texture image allocation failed"
                                                                             : "malformed PNG/JPEG texture image payload";
                return false;
            }
            if (uint32_t(w) != probe.width || uint32_t(h) != probe.height) {
                stbi_image_free(pixels);
                error = "texture dimensions changed during decode";
                return false;
            }
            try {
                rgba.assign(pixels, pixels + n);
            } catch (...) {
                stbi_image_free(pixels);
                throw;
            }
            stbi_image_free(pixels);
        }
    } catch (const std::bad_alloc&) {
        error = "texture image allocation failed";
        return false;
    }
    out.width = probe.width;
    out.height = probe.height;
    out.rgba = std::move(rgba);
    return true;
}

bool texture_image_read_file(const std::string& path, std::vector<uint8_t>& data)
{
    data.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 1 &&
              uint64_t(st.st_size) <= kTextureImageMaxEncodedBytes;
    if (ok) {
        try {
            data.resize(size_t(st.st_size));
        } catch (const std::bad_alloc&) {
            ok = false;
        }
    }
    size_t got = 0;
    while (ok && got < data.size()) {
        const ssize_t n = ::read(fd, data.data() + got, data.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            ok = false;
        else
            got += size_t(n);
    }
    ::close(fd);
    if (!ok)
        data.clear();
    return ok;
}
