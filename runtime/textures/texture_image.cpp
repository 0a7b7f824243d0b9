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

uint32_t be16_at(const uint8_t* data, uint64_t size, uint64_t at)
{
    return uint32_t(byte_at(data, size, at)) << 8 | byte_at(data, size, at + 1);
}

// One table segment (p at its length field) read the way stb_image reads it: table by table until
// the declared length is used up, past the end of the data as zeros. False when a table declares
// more than 256 codes.
bool table_segment_fits(const uint8_t* data, uint64_t size, uint64_t p)
{
    int64_t left = int64_t(be16_at(data, size, p)) - 2;
    p += 2;
    while (left > 0) {
        const uint8_t q = byte_at(data, size, p++);
        if ((q >> 4) > 1 || (q & 15) > 3)
            return true;  // stb_image refuses the segment itself
        uint32_t codes = 0;
        for (int i = 0; i < 16; ++i)
            codes += byte_at(data, size, p++);
        if (codes > 256)
            return false;
        p += codes;
        left -= 17 + int64_t(codes);
    }
    return true;
}

constexpr uint8_t kMarkerDht = 0xC4;

// Markers that carry no length, and the start of a scan, after which entropy-coded data follows.
bool ends_segment_walk(uint8_t marker)
{
    return marker == 0xDA || marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD9);
}

}  // namespace

// Up to the first scan the segments are walked by their declared lengths, as stb_image walks
// them, so that bytes inside another segment's payload are never taken for a marker. From there on
// stb_image finds markers wherever its entropy decoder stops, which depends on the data: every
// 0xFF 0xC4 pair is taken for a table (entropy-coded data never holds one, so a false hit only
// refuses a damaged file).
bool texture_image_jpeg_tables_fit(const uint8_t* data, uint64_t size)
{
    if (!data || size < 2 || data[0] != 0xFF || data[1] != 0xD8)
        return true;
    uint64_t at = 2;
    while (at < size) {
        if (data[at] != 0xFF) {
            ++at;  // stb_image passes over padding between segments
            continue;
        }
        while (at < size && data[at] == 0xFF)
            ++at;
        if (at >= size)
            return true;
        const uint8_t marker = data[at++];
        if (ends_segment_walk(marker))
            break;
        if (marker == kMarkerDht && !table_segment_fits(data, size, at))
            return false;
        const uint32_t length = be16_at(data, size, at);
        if (length < 2)
            break;
        at += length;
    }
    for (; at + 1 < size; ++at)
        if (data[at] == 0xFF && data[at + 1] == kMarkerDht && !table_segment_fits(data, size, at + 2))
            return false;
    return true;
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
        if ((format == kTextureImageJpeg && !texture_image_jpeg_tables_fit(data, size)) ||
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
