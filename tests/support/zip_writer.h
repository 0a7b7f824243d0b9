// A ZIP writer for tests, compressing with zlib's raw deflate. Every header field can be
// overridden, so the same writer makes valid archives and archives that lie.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmora::test {

// zlib's raw DEFLATE of data (no header, no trailer).
inline std::string raw_deflate(const std::string& data, int level = 6, int strategy = Z_DEFAULT_STRATEGY,
                               int mem_level = 8)
{
    z_stream zs{};
    if (deflateInit2(&zs, level, Z_DEFLATED, -15, mem_level, strategy) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    std::string out(deflateBound(&zs, uLong(data.size())) + 16, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = uInt(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = uInt(out.size());
    const int rc = deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    if (rc != Z_STREAM_END)
        throw std::runtime_error("deflate did not finish");
    return out;
}

// zlib's raw inflate into exactly expected bytes; nullopt unless the stream ends there.
inline std::optional<std::string> zlib_inflate(const std::string& stream, size_t expected)
{
    z_stream zs{};
    if (inflateInit2(&zs, -15) != Z_OK)
        return std::nullopt;
    std::string out(expected + 1, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
    zs.avail_in = uInt(stream.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = uInt(out.size());
    const int rc = inflate(&zs, Z_FINISH);
    const size_t produced = zs.total_out;
    inflateEnd(&zs);
    if (rc != Z_STREAM_END || produced != expected)
        return std::nullopt;
    out.resize(expected);
    return out;
}

inline uint32_t zip_crc(const std::string& data)
{
    return uint32_t(crc32(0, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size())));
}

struct ZipItem {
    std::string name;
    std::string data;  // the uncompressed content
    uint16_t method = 8;
    int level = 6;
    int strategy = Z_DEFAULT_STRATEGY;
    bool descriptor = false;  // sizes and CRC after the data (flag bit 3), zeros in the local header
    uint16_t flags = 0;
    // What the headers claim, when it should differ from the truth.
    std::optional<uint32_t> crc, compressed_size, uncompressed_size, local_offset;
    std::optional<std::string> payload;  // bytes stored as the entry's data instead of compressing
    std::optional<std::string> local_name;  // the local header's name, when it should differ
    std::string local_extra;             // extra field of the local header
    std::string central_extra;           // extra field of the central header
};

struct ZipArchive {
    std::vector<ZipItem> items;
    std::string comment;
    std::string prefix;  // bytes before the first local header (a self-extractor stub, say)
    std::optional<uint16_t> count;
    std::optional<uint32_t> dir_offset, dir_size;
};

inline void zip_put16(std::string& out, uint32_t v)
{
    out.push_back(char(v & 0xFF));
    out.push_back(char((v >> 8) & 0xFF));
}
inline void zip_put32(std::string& out, uint32_t v)
{
    zip_put16(out, v & 0xFFFF);
    zip_put16(out, v >> 16);
}

inline std::string zip_bytes(const ZipArchive& archive)
{
    std::string out = archive.prefix;
    std::string central;
    for (const ZipItem& item : archive.items) {
        const std::string stored = item.payload ? *item.payload
                                   : item.method == 8 ? raw_deflate(item.data, item.level, item.strategy)
                                                      : item.data;
        const uint32_t crc = item.crc.value_or(zip_crc(item.data));
        const uint32_t csize = item.compressed_size.value_or(uint32_t(stored.size()));
        const uint32_t usize = item.uncompressed_size.value_or(uint32_t(item.data.size()));
        const uint16_t flags = uint16_t(item.flags | (item.descriptor ? 8 : 0));
        const uint32_t offset = uint32_t(out.size());
        zip_put32(out, 0x04034B50);
        zip_put16(out, 20);
        zip_put16(out, flags);
        zip_put16(out, item.method);
        zip_put16(out, 0);
        zip_put16(out, 0x21);
        zip_put32(out, item.descriptor ? 0 : crc);
        zip_put32(out, item.descriptor ? 0 : csize);
        zip_put32(out, item.descriptor ? 0 : usize);
        const std::string& local_name = item.local_name ? *item.local_name : item.name;
        zip_put16(out, uint32_t(local_name.size()));
        zip_put16(out, uint32_t(item.local_extra.size()));
        out += local_name;
        out += item.local_extra;
        out += stored;
        if (item.descriptor) {
            zip_put32(out, 0x08074B50);
            zip_put32(out, crc);
            zip_put32(out, csize);
            zip_put32(out, usize);
        }
        zip_put32(central, 0x02014B50);
        zip_put16(central, 0x031E);
        zip_put16(central, 20);
        zip_put16(central, flags);
        zip_put16(central, item.method);
        zip_put16(central, 0);
        zip_put16(central, 0x21);
        zip_put32(central, crc);
        zip_put32(central, csize);
        zip_put32(central, usize);
        zip_put16(central, uint32_t(item.name.size()));
        zip_put16(central, uint32_t(item.central_extra.size()));
        zip_put16(central, 0);
        zip_put16(central, 0);
        zip_put16(central, 0);
        // Unix mode bits a hostile archive might use to make a link or a set-uid file.
        zip_put32(central, 0120777u << 16);
        zip_put32(central, item.local_offset.value_or(offset));
        central += item.name;
        central += item.central_extra;
    }
    const uint32_t dir_offset = uint32_t(out.size());
    out += central;
    zip_put32(out, 0x06054B50);
    zip_put16(out, 0);
    zip_put16(out, 0);
    const uint16_t count = archive.count.value_or(uint16_t(archive.items.size()));
    zip_put16(out, count);
    zip_put16(out, count);
    zip_put32(out, archive.dir_size.value_or(uint32_t(central.size())));
    zip_put32(out, archive.dir_offset.value_or(dir_offset));
    zip_put16(out, uint32_t(archive.comment.size() & 0xFFFF));
    out += archive.comment;
    return out;
}

}  // namespace velmora::test
