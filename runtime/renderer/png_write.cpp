/*
 * Encodes 8-bit RGB or RGBA pixels as a PNG whose deflate data is stored, not compressed, so no
 * compressor is needed. png_write_channels fixes all sizes first, then builds the filtered rows
 * and the zlib stream in memory and hands the stream to png_chunk as one IDAT. png_publish_rgb
 * runs the same encoder into a memory stream and passes the bytes to host_fs_publish only when
 * both encoding and closing succeeded.
 */
#include "psx/png_write.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "psx/hash.h"
#include "psx/host_fs.h"

namespace {

constexpr uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
constexpr uint32_t kAdlerMod = 65521;
// The largest run whose sums cannot overflow 32 bits before the reduction.
constexpr size_t kAdlerRun = 5552;
// A stored block gives its length in 16 bits.
constexpr size_t kStoredMax = 65535;
// A chunk's length field is limited to 2^31 - 1.
constexpr uint64_t kChunkMax = 0x7FFFFFFFull;

void put_be32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

uint32_t adler32_of(const uint8_t* p, size_t len)
{
    uint32_t a = 1, b = 0;
    while (len > 0) {
        const size_t n = len < kAdlerRun ? len : kAdlerRun;
        for (size_t i = 0; i < n; ++i) {
            a += p[i];
            b += a;
        }
        a %= kAdlerMod;
        b %= kAdlerMod;
        p += n;
        len -= n;
    }
    return (b << 16) | a;
}

struct FreeDeleter {
    void operator()(uint8_t* p) const { std::free(p); }
};

}  // namespace

extern "C" void png_chunk(FILE* f, const char type[4], const uint8_t* data, uint64_t len)
{
    uint8_t head[8];
    put_be32(head, uint32_t(len));
    std::memcpy(head + 4, type, 4);
    std::fwrite(head, 1, 8, f);
    // The checksum covers the type and the data but not the length field.
    uint32_t crc = crc32_update(0xFFFFFFFFu, type, 4);
    if (len > 0) {
        std::fwrite(data, 1, size_t(len), f);
        crc = crc32_update(crc, data, size_t(len));
    }
    uint8_t tail[4];
    put_be32(tail, ~crc);
    std::fwrite(tail, 1, 4, f);
}

extern "C" int png_write_rgb(FILE* f, const uint8_t* rgb, uint32_t w, uint32_t h)
{
    return png_write_channels(f, rgb, w, h, 3);
}

extern "C" int png_write_channels(FILE* f, const uint8_t* pixels, uint32_t w, uint32_t h, uint32_t channels)
{
    if (!f || (!pixels && uint64_t(w) * h > 0) || (channels != 3 && channels != 4))
        return 0;
    // Sizes in 64 bits: a picture whose stream would not fit one chunk is refused, never
    // written with a wrapped length.
    const uint64_t row = uint64_t(channels) * w + 1;
    const uint64_t raw = row * h;
    // Rounds up, and counts one block for an empty picture because the loop below runs at least
    // once. A 2 x 2 RGB picture has row 7, raw 14, one block and a stream of 2 + 5 + 14 + 4 = 25
    // bytes.
    const uint64_t blocks = raw == 0 ? 1 : (raw + kStoredMax - 1) / kStoredMax;
    const uint64_t stream = 2 + blocks * 5 + raw + 4;
    if (stream > kChunkMax)
        return 0;
    std::fwrite(kSignature, 1, sizeof kSignature, f);
    uint8_t ihdr[13];
    put_be32(ihdr, w);
    put_be32(ihdr + 4, h);
    ihdr[8] = 8;   // bit depth
    ihdr[9] = channels == 4 ? 6 : 2;  // colour type RGBA or RGB
    ihdr[10] = 0;  // deflate
    ihdr[11] = 0;  // adaptive filtering, every row "none"
    ihdr[12] = 0;  // not interlaced
    png_chunk(f, "IHDR", ihdr, sizeof ihdr);

    std::unique_ptr<uint8_t, FreeDeleter> rows(static_cast<uint8_t*>(std::malloc(size_t(raw ? raw : 1))));
    std::unique_ptr<uint8_t, FreeDeleter> out(static_cast<uint8_t*>(std::malloc(size_t(stream))));
    if (!rows || !out)
        return 0;
    for (uint64_t y = 0; y < h; ++y) {
        uint8_t* r = rows.get() + y * row;
        // Filter byte 0 leads the row; the source rows must be packed, without padding.
        r[0] = 0;
        std::memcpy(r + 1, pixels + y * (row - 1), size_t(row - 1));
    }
    uint8_t* o = out.get();
    *o++ = 0x78;
    *o++ = 0x01;
    uint64_t left = raw;
    const uint8_t* src = rows.get();
    do {
        const uint32_t n = uint32_t(left < kStoredMax ? left : kStoredMax);
        left -= n;
        *o++ = left == 0 ? 1 : 0;
        // Length and its complement go low byte first, unlike the chunk fields: n = 14 gives 0E 00
        // F1 FF.
        o[0] = uint8_t(n);
        o[1] = uint8_t(n >> 8);
        o[2] = uint8_t(~n);
        o[3] = uint8_t(~n >> 8);
        o += 4;
        std::memcpy(o, src, n);
        o += n;
        src += n;
    } while (left > 0);
    // The sum is over the uncompressed rows, filter bytes included.
    put_be32(o, adler32_of(rows.get(), size_t(raw)));
    o += 4;
    png_chunk(f, "IDAT", out.get(), uint64_t(o - out.get()));
    png_chunk(f, "IEND", nullptr, 0);
    // Single writes go unchecked because the stream's error flag is sticky and shows any failure
    // here.
    return std::fflush(f) == 0 && !std::ferror(f) ? 1 : 0;
}

extern "C" int png_publish_rgb(const char* path, const uint8_t* rgb, int w, int h)
{
    if (!path || !*path || w <= 0 || h <= 0)
        return 0;
    char* buf = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&buf, &len);
    if (!f)
        return 0;
    const int ok = png_write_rgb(f, rgb, uint32_t(w), uint32_t(h));
    // buf and len are only valid once the memory stream has been flushed or closed.
    const int closed = std::fclose(f) == 0;
    int done = 0;
    if (ok && closed && buf)
        done = host_fs_publish(path, buf, len, nullptr, 0) == 1;
    std::free(buf);
    return done;
}
