// IPS, IPS32 and BPS patching. Every size a patch names is checked against the patch, the source
// and ROM_PATCH_OUTPUT_CAP before anything is allocated or copied.
#include "launcher/rom_patch.h"

#include <cstdlib>
#include <cstring>
#include <limits>

#include "launcher/recompui_digest.h"

namespace {

// Recognises a patch by its leading magic and rebuilds the target image in a malloc'd buffer.
// rom_patch_apply sends BPS data to bps_apply and everything else to ips_apply, which rejects
// input without one of its two magics. IPS records are written over a growing copy of the source,
// while BPS commands fill a buffer of fixed size from front to back, between checksum tests of the
// inputs and of the result. On success the buffer passes to the caller through out; on failure it
// is freed and neither out nor out_size is written.
bool has_magic(const uint8_t* data, size_t size, const char* magic)
{
    const size_t n = std::strlen(magic);
    return data && size >= n && std::memcmp(data, magic, n) == 0;
}

uint32_t read_le32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// Reads width bytes, most significant first, so 01 02 with width 2 gives 0x0102. The caller must
// have checked that the bytes exist.
uint32_t read_be(const uint8_t* p, size_t width)
{
    uint32_t v = 0;
    for (size_t i = 0; i < width; ++i)
        v = v << 8 | p[i];
    return v;
}

// Grows buf to hold end bytes: doubling, never past the cap (end itself is within it).
bool ensure_capacity(uint8_t** buf, size_t* capacity, size_t end)
{
    if (end <= *capacity)
        return true;
    size_t want = *capacity;
    // The capacity must start above zero or doubling would never advance. From 4096, an end of
    // 10000 gives 8192, then 16384. Once doubling would pass the cap, want becomes exactly end.
    while (want < end)
        want = want > ROM_PATCH_OUTPUT_CAP / 2 ? end : want * 2;
    // The result goes to a separate pointer because a failed realloc leaves the old block
    // allocated, and the caller still has to free it.
    auto* grown = static_cast<uint8_t*>(std::realloc(*buf, want));
    if (!grown)
        return false;
    *buf = grown;
    *capacity = want;
    return true;
}

}  // namespace

extern "C" int ips_detect_format(const uint8_t* data, size_t size)
{
    if (!data || size < 4)
        return ROM_PATCH_NONE;
    if (size >= 5 && has_magic(data, size, "PATCH"))
        return ROM_PATCH_IPS;
    if (size >= 5 && has_magic(data, size, "IPS32"))
        return ROM_PATCH_IPS32;
    if (has_magic(data, size, "BPS1"))
        return ROM_PATCH_BPS;
    return ROM_PATCH_NONE;
}

extern "C" bool ips_apply(const uint8_t* src, size_t src_size, const uint8_t* patch, size_t patch_size, uint8_t** out,
                          size_t* out_size)
{
    if (!out || !out_size || !patch || (!src && src_size) || patch_size < 5)
        return false;
    size_t width = 0;
    const char* marker = nullptr;
    if (has_magic(patch, patch_size, "PATCH")) {
        // Width is the byte count of a record's address. The end marker has the same length and
        // sits where the next address would be.
        width = 3;
        marker = "EOF";
    } else if (has_magic(patch, patch_size, "IPS32")) {
        width = 4;
        marker = "EEOF";
    } else {
        return false;
    }
    const size_t marker_len = std::strlen(marker);
    // Guarantees that the first pass of the loop can read a whole address; the test at the bottom
    // of the loop does the same for later passes.
    if (patch_size < 5 + width)
        return false;

    // An empty source still gets a non-zero capacity, which the doubling in ensure_capacity relies
    // on.
    size_t capacity = src_size ? src_size : 4096;
    auto* buf = static_cast<uint8_t*>(std::malloc(capacity));
    if (!buf)
        return false;
    if (src_size)
        std::memcpy(buf, src, src_size);
    size_t size = src_size;
    size_t pos = 5;
    for (;;) {
        // The marker is tested before the address is decoded, so a record whose address bytes
        // spell the marker ends the patch. Bytes after it are not read.
        if (patch_size - pos >= marker_len && std::memcmp(patch + pos, marker, marker_len) == 0)
            break;
        const size_t address = read_be(patch + pos, width);
        pos += width;
        if (patch_size - pos < 2)
            goto fail;
        size_t count = read_be(patch + pos, 2);
        pos += 2;
        const uint8_t* payload = nullptr;
        int fill = -1;
        // A non-zero count is followed by that many literal bytes. Zero announces a run: a
        // two-byte length and one fill byte, so 00 00 00 10 FF writes sixteen bytes of FF.
        if (count) {
            if (patch_size - pos < count)
                goto fail;
            payload = patch + pos;
            pos += count;
        } else {
            if (patch_size - pos < 3)
                goto fail;
            count = read_be(patch + pos, 2);
            fill = patch[pos + 2];
            pos += 3;
        }
        const size_t end = address + count;
        if (end > size) {
            if (end > ROM_PATCH_OUTPUT_CAP || !ensure_capacity(&buf, &capacity, end))
                goto fail;
            // A record may start beyond the current end. Zeroing from the old size keeps
            // uninitialised heap bytes out of the gap.
            std::memset(buf + size, 0, end - size);
            size = end;
        }
        if (payload)
            std::memcpy(buf + address, payload, count);
        else
            std::memset(buf + address, fill, count);
        // Too few bytes for another address also ends the patch successfully, so the marker is not
        // required.
        if (patch_size - pos < width)
            break;
    }
    *out = buf;
    *out_size = size;
    return true;
fail:
    std::free(buf);
    return false;
}

// Decodes a variable-length number, low seven bits first, with the high bit marking the last byte.
// Each continuation also adds the next place value, so no two encodings share a value: 80 is 0, 00
// 80 is 128 and 00 81 is 256. The offset moves only on success.
extern "C" bool bps_read_number(const uint8_t* data, size_t limit, size_t* offset, uint64_t* value)
{
    if (!data || !offset || !value)
        return false;
    size_t at = *offset;
    uint64_t v = 0;
    uint64_t shift = 1;
    for (int i = 0;; ++i) {
        if (at >= limit)
            return false;
        const uint8_t b = data[at++];
        if (i == 9) {
            // Ten bytes reach 2^63 only through this one encoding.
            if (v >= (uint64_t{1} << 63) || b != 0x80)
                return false;
            v += uint64_t{1} << 63;
            break;
        }
        v += (b & 0x7fu) * shift;
        if (b & 0x80)
            break;
        // After the ninth byte the next place value is 2^63. Adding it here could wrap v, so it is
        // left to the tenth byte, which first checks that there is room.
        if (i == 8)
            continue;
        shift <<= 7;
        v += shift;
    }
    *offset = at;
    *value = v;
    return true;
}

extern "C" bool bps_apply(const uint8_t* src, size_t src_size, const uint8_t* patch, size_t patch_size, uint8_t** out,
                          size_t* out_size)
{
    // Nineteen bytes is the smallest possible layout: four of magic, three one-byte numbers and
    // the twelve-byte footer.
    if (!out || !out_size || !patch || patch_size < 19 || (!src && src_size) || !has_magic(patch, patch_size, "BPS1"))
        return false;
    const size_t footer = patch_size - 12;
    const uint32_t source_crc = read_le32(patch + footer);
    const uint32_t target_crc = read_le32(patch + footer + 4);
    const uint32_t patch_crc = read_le32(patch + footer + 8);
    // The patch checksum covers everything except its own last four bytes, including the other two
    // checksums.
    if (recompui_crc32_compute(patch, patch_size - 4) != patch_crc || recompui_crc32_compute(src, src_size) != source_crc)
        return false;

    size_t off = 4;
    uint64_t source_size = 0, target_size = 0, meta_size = 0;
    if (!bps_read_number(patch, footer, &off, &source_size) || !bps_read_number(patch, footer, &off, &target_size) ||
        !bps_read_number(patch, footer, &off, &meta_size))
        return false;
    if (source_size != src_size || meta_size > footer - off || target_size > ROM_PATCH_OUTPUT_CAP)
        return false;
    off += static_cast<size_t>(meta_size);

    const size_t total = static_cast<size_t>(target_size);
    // Asking for at least one byte keeps a null result meaning failure even when the target is
    // empty.
    auto* buf = static_cast<uint8_t*>(std::malloc(total ? total : 1));
    if (!buf)
        return false;
    size_t pos = 0;
    // Each copy kind keeps its own cursor, which carries over from one command to the next because
    // offsets are stored as relative moves.
    int64_t rel[2] = {0, 0};  // source copy, target copy
    while (pos < total) {
        uint64_t action = 0;
        if (!bps_read_number(patch, footer, &off, &action))
            goto fail;
        // The low two bits select the command and the rest is length minus one: 13 is command 1
        // with length 4.
        const unsigned command = static_cast<unsigned>(action & 3);
        const uint64_t length64 = (action >> 2) + 1;
        if (length64 > total - pos)
            goto fail;
        const size_t length = static_cast<size_t>(length64);
        // Command 0 copies from the source at the same position as the output, so it needs no
        // stored offset.
        if (command == 0) {
            if (pos + length > src_size)
                goto fail;
            std::memcpy(buf + pos, src + pos, length);
        } else if (command == 1) {
            if (length > footer - off)
                goto fail;
            std::memcpy(buf + pos, patch + off, length);
            off += length;
        } else {
            uint64_t d = 0;
            if (!bps_read_number(patch, footer, &off, &d))
                goto fail;
            // The lowest bit is the sign and the rest the distance: 4 moves forward by 2, 5 moves
            // back by 2.
            const int64_t delta = static_cast<int64_t>(d >> 1);
            int64_t& r = rel[command - 2];
            if (d & 1) {
                if (r < std::numeric_limits<int64_t>::min() + delta)
                    goto fail;
                r -= delta;
            } else {
                if (r > std::numeric_limits<int64_t>::max() - delta)
                    goto fail;
                r += delta;
            }
            if (r < 0)
                goto fail;
            const auto at = static_cast<uint64_t>(r);
            if (command == 2) {
                if (at > src_size || length > src_size - at)
                    goto fail;
                std::memcpy(buf + pos, src + at, length);
            } else {
                // Reads stay behind the write position, so an overlapping copy repeats what it wrote.
                if (at >= pos)
                    goto fail;
                // The copy must run forward one byte at a time. With pos 4, at 3 and length 5,
                // byte 3 is repeated five times; memcpy does not allow such overlap, and memmove
                // would copy bytes not yet written.
                for (size_t i = 0; i < length; ++i)
                    buf[pos + i] = buf[at + i];
            }
            // The cursor ends just past the copied bytes, and the next delta counts from there.
            r += static_cast<int64_t>(length);
        }
        pos += length;
    }
    // The commands must use up the patch exactly to the footer, so leftover bytes fail even when
    // the output is complete.
    if (off != footer || recompui_crc32_compute(buf, total) != target_crc)
        goto fail;
    *out = buf;
    *out_size = total;
    return true;
fail:
    std::free(buf);
    return false;
}

extern "C" bool rom_patch_apply(const uint8_t* src, size_t src_size, const uint8_t* patch, size_t patch_size,
                                uint8_t** out, size_t* out_size)
{
    if (has_magic(patch, patch_size, "BPS1"))
        return bps_apply(src, src_size, patch, patch_size, out, out_size);
    return ips_apply(src, src_size, patch, patch_size, out, out_size);
}
