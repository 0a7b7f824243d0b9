/*
 * Opens a version 5 CHD image, expands its hunk map into memory and then serves hunks and metadata
 * entries from the file. Open reads the header, then the flat or the compressed map, and finally
 * checks the map; reading a hunk relies on those checks and does not repeat them. A failed Open
 * leaves an Impl that holds just the error text and no descriptor, so the message outlives the
 * attempt. File reads carry their own offset, but hunk reads share one input buffer, one set of
 * codecs and the counters, so they must not overlap on one object.
 */
#include "disc/chd_file.h"

#include "chd_codec.h"
#include "disc/cd_sector.h"
#include "psx/host_fs.h"

#include <cerrno>
#include <cstring>
#include <unordered_set>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace PS1 {

namespace {

constexpr uint32_t kHeaderBytes = 124;
constexpr uint32_t kMapHeaderBytes = 16;
constexpr uint32_t kMetaHeaderBytes = 16;
// A metadata list longer than this is treated as damaged.
constexpr uint32_t kMaxMetadataEntries = 65536;

// Hunk kinds of a v5 map entry.
enum : uint8_t {
    kCodec0 = 0,  // 0..3: compressed with the header's compressor of that slot
    kStored = 4,  // uncompressed in the file
    kSelf = 5,    // the same data as an earlier hunk
    kParent = 6,  // in the parent file
    // The two run codes exist only in the bit stream; read_compressed_map replaces them with the
    // kind they repeat.
    kRleSmall = 7,
    kRleLarge = 8,
    kSelf0 = 9,   // the same hunk as the last kSelf
    kSelf1 = 10,  // the hunk after the last kSelf
    kParentSelf = 11,
    kParent0 = 12,
    kParent1 = 13,
    // Lies outside the 16 symbols of the compressed map's code, so such a map cannot produce it.
    kZero = 0xFF,  // flat map: not stored, reads as zeros
};

// Big-endian read of up to 8 bytes: 12 34 gives 0x1234.
uint64_t be(const uint8_t* p, int bytes)
{
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v = (v << 8) | p[i];
    return v;
}

// Keeps the low bytes of v and drops whatever does not fit the width.
void put_be(uint8_t* p, uint64_t v, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i) {
        p[i] = uint8_t(v);
        v >>= 8;
    }
}

// Spells a tag for an error message, so 0x63646C7A gives cdlz. Unprintable bytes become question
// marks, as the tag comes straight from the file.
std::string tag_text(uint32_t tag)
{
    std::string s;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = char((tag >> shift) & 0xFF);
        s += (c >= 0x20 && c < 0x7F) ? c : '?';
    }
    return s;
}

// Carries on after short reads and interrupted calls. Reaching the end of the file early counts as
// failure, so true means that all length bytes were filled.
bool pread_all(int fd, uint8_t* out, size_t length, uint64_t offset)
{
    size_t got = 0;
    while (got < length) {
        const ssize_t n = ::pread(fd, out + got, length - got, off_t(offset + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        got += size_t(n);
    }
    return true;
}

// Most significant bit first; reading past the end yields zeros and marks the reader overrun.
class BitReader {
public:
    BitReader(const uint8_t* data, size_t bytes) : data_(data), bits_(uint64_t(bytes) * 8) {}
    // Does not move the position. count may be at most 32, the width of the result.
    uint32_t peek(int count) const
    {
        uint32_t v = 0;
        for (int i = 0; i < count; ++i) {
            const uint64_t at = pos_ + uint64_t(i);
            const uint32_t bit = at < bits_ ? (data_[at >> 3] >> (7 - (at & 7))) & 1 : 0;
            v = (v << 1) | bit;
        }
        return v;
    }
    void skip(int count)
    {
        // May move past the end; overrun reports it later, so callers can check once after several
        // reads.
        pos_ += uint64_t(count);
    }
    uint64_t read(int count)
    {
        uint64_t v = 0;
        while (count > 0) {
            // Taken in pieces that fit peek: 32 bits are read as 24 and then 8. A width of 0
            // returns 0 and consumes nothing, which the map header's field widths allow.
            const int chunk = count > 24 ? 24 : count;
            v = (v << chunk) | peek(chunk);
            skip(chunk);
            count -= chunk;
        }
        return v;
    }
    // Ending exactly on the last bit is not an overrun.
    bool overrun() const { return pos_ > bits_; }

private:
    const uint8_t* data_;
    uint64_t bits_;
    uint64_t pos_ = 0;
};

// The map's hunk-kind code: 16 symbols of at most 8 bits, canonical codes assigned from the longest
// length down, the code lengths themselves sent with a small run-length scheme.
class KindDecoder {
public:
    // Reads the 16 code lengths, gives each length its first code, then fills a table indexed by
    // the next 8 bits of the stream. Returns false for lengths that form no usable code.
    bool import(BitReader& bits)
    {
        uint8_t lengths[16] = {};
        int node = 0;
        while (node < 16) {
            const uint32_t first = uint32_t(bits.read(4));
            // A 1 is the escape. Followed by another 1 it means a single length of 1; followed by
            // any other value and a count, it repeats that value count + 3 times. The nibbles 1,
            // 0, 5 thus mark eight symbols as unused.
            if (first != 1) {
                lengths[node++] = uint8_t(first);
                continue;
            }
            const uint32_t value = uint32_t(bits.read(4));
            if (value == 1) {
                lengths[node++] = 1;
                continue;
            }
            const int repeat = int(bits.read(4)) + 3;
            if (node + repeat > 16)
                return false;
            for (int i = 0; i < repeat; ++i)
                lengths[node++] = uint8_t(value);
        }
        if (bits.overrun())
            return false;
        // First holds the number of codes of each length, then the next code to hand out for that
        // length.
        uint32_t start[33] = {};
        for (uint8_t l : lengths) {
            if (l > 8)
                return false;
            ++start[l];
        }
        // Length 0 means the symbol is unused and gets no code.
        start[0] = 0;
        uint32_t next = 0;
        // Each pair of codes at one length takes up one prefix at the next shorter length. Lengths
        // 1, 2, 2 give the two long symbols 00 and 01, and the short one starts at 1. An odd sum
        // leaves half a prefix over and is refused, except at length 1, where a lone symbol is
        // allowed.
        for (int len = 32; len > 0; --len) {
            const uint32_t sum = next + start[len];
            const uint32_t half = sum >> 1;
            if (len != 1 && half * 2 != sum)
                return false;
            start[len] = next;
            next = half;
        }
        // 0xFFFF marks slots no code reaches. A real entry is at most 0x0F08, so the two cannot be
        // confused.
        std::memset(table_, 0xFF, sizeof(table_));
        for (int sym = 0; sym < 16; ++sym) {
            const int len = lengths[sym];
            if (len == 0)
                continue;
            const uint32_t code = start[len]++;
            const int shift = 8 - len;
            // A short code owns every slot that begins with its bits: code 01 of length 2 fills
            // slots 64 to 127. A code that would need slots past 255 means too many codes for the
            // lengths given.
            const uint32_t first_slot = code << shift;
            const uint32_t last_slot = first_slot | ((1u << shift) - 1);
            if (last_slot >= 256)
                return false;
            for (uint32_t slot = first_slot; slot <= last_slot; ++slot)
                table_[slot] = uint16_t((sym << 8) | len);
        }
        return true;
    }
    // -1 for a bit pattern that is no code.
    int decode(BitReader& bits) const
    {
        // Near the end of the data peek pads with zeros, so a final code shorter than 8 bits still
        // decodes.
        const uint16_t entry = table_[bits.peek(8)];
        if (entry == 0xFFFF)
            return -1;
        bits.skip(entry & 0xFF);
        return entry >> 8;
    }

private:
    uint16_t table_[256];
};

}  // namespace

struct ChdFile::Impl {
    // One hunk's place in the file. Copies keep just the source hunk number, as ReadHunk takes
    // length and CRC from the source's entry.
    struct Entry {
        uint64_t offset = 0;  // file offset, or the source hunk of kSelf
        uint32_t length = 0;
        uint16_t crc = 0;
        uint8_t kind = kZero;
    };

    int fd = -1;
    uint64_t file_size = 0;
    bool has_crc = false;  // compressed maps carry a CRC-16 per hunk
    ChdHeader header;
    std::vector<Entry> map;
    // Input buffer of one hunk, sized in Open once the map has passed its checks.
    std::vector<uint8_t> compressed;
    detail::ChdCodecs codecs;
    uint64_t decoded = 0;
    uint64_t regenerated = 0;
    std::string error;

    ~Impl()
    {
        if (fd >= 0)
            ::close(fd);
    }

    bool in_file(uint64_t offset, uint64_t length) const
    {
        // Compares by subtraction so that a huge offset or length from the file cannot wrap the
        // sum.
        return offset <= file_size && length <= file_size - offset;
    }

    // Returns false so that a check can store its message and leave in one statement.
    bool fail(std::string why)
    {
        error = std::move(why);
        return false;
    }

    bool read_header();
    bool read_flat_map();
    bool read_compressed_map();
    bool check_map();
};

bool ChdFile::Impl::read_header()
{
    uint8_t h[kHeaderBytes];
    // The first 16 bytes hold the magic, header length and version, so an older version gets its
    // own message before the full header is demanded.
    if (file_size < 16 || !pread_all(fd, h, 16, 0) || std::memcmp(h, "MComprHD", 8) != 0)
        return fail("not a CHD file");
    header.version = uint32_t(be(h + 12, 4));
    if (header.version != 5)
        return fail("CHD version " + std::to_string(header.version) + " is not supported (only version 5)");
    if (be(h + 8, 4) != kHeaderBytes || !in_file(0, kHeaderBytes) || !pread_all(fd, h, kHeaderBytes, 0))
        return fail("the CHD header is truncated or damaged");
    for (int i = 0; i < 4; ++i)
        header.compressors[i] = uint32_t(be(h + 16 + 4 * i, 4));
    header.logical_bytes = be(h + 32, 8);
    header.map_offset = be(h + 40, 8);
    header.meta_offset = be(h + 48, 8);
    header.hunk_bytes = uint32_t(be(h + 56, 4));
    header.unit_bytes = uint32_t(be(h + 60, 4));
    const uint8_t* parent_sha1 = h + 104;
    // An all-zero parent hash means that the image stands alone.
    for (int i = 0; i < 20; ++i)
        if (parent_sha1[i] != 0)
            return fail("CHD images that need a parent image are not supported");
    if (header.hunk_bytes == 0 || header.hunk_bytes > kChdMaxHunkBytes)
        return fail("unsupported CHD hunk size " + std::to_string(header.hunk_bytes));
    if (header.logical_bytes > kChdMaxFrames * kChdFrameBytes)
        return fail("the CHD image is too large");
    // Rounds up, so a partly filled last hunk counts: 100 bytes in hunks of 40 make 3.
    header.hunk_count = uint32_t((header.logical_bytes + header.hunk_bytes - 1) / header.hunk_bytes);
    for (uint32_t c : header.compressors) {
        // An empty slot is fine here; check_map refuses a hunk that names one.
        if (c == 0)
            continue;
        if (!detail::chd_codec_supported(c))
            return fail("CHD compression '" + tag_text(c) + "' is not supported");
        if (header.hunk_bytes % kChdFrameBytes != 0)
            return fail("the CHD hunk size is not a whole number of CD frames");
    }
    return true;
}

// Without compression the map is one big-endian 32-bit entry per hunk, counted in hunks; 0 means
// the hunk is not stored.
bool ChdFile::Impl::read_flat_map()
{
    const uint64_t bytes = uint64_t(header.hunk_count) * 4;
    // Tested before the allocation, so a damaged header cannot ask for a map larger than the file.
    if (!in_file(header.map_offset, bytes))
        return fail("the CHD map lies outside the file");
    std::vector<uint8_t> raw(bytes);
    if (!pread_all(fd, raw.data(), raw.size(), header.map_offset))
        return fail("cannot read the CHD map");
    map.resize(header.hunk_count);
    for (uint32_t i = 0; i < header.hunk_count; ++i) {
        const uint64_t entry = be(raw.data() + 4 * size_t(i), 4);
        Entry& e = map[i];
        if (entry == 0) {
            e.kind = kZero;
        } else {
            e.kind = kStored;
            // With hunks of 19584 bytes, an entry of 3 is offset 58752.
            e.offset = entry * header.hunk_bytes;
            e.length = header.hunk_bytes;
        }
    }
    // Flat entries have no CRC, so ReadHunk returns their data unchecked.
    has_crc = false;
    return true;
}

// A 16-byte map header (compressed size, first hunk's offset, CRC-16 of the expanded map, field
// widths), then a bit stream: the hunk kinds (with runs), then per hunk its length, source or CRC.
bool ChdFile::Impl::read_compressed_map()
{
    uint8_t mh[kMapHeaderBytes];
    if (!in_file(header.map_offset, kMapHeaderBytes) || !pread_all(fd, mh, sizeof(mh), header.map_offset))
        return fail("the CHD map lies outside the file");
    const uint64_t packed_bytes = be(mh, 4);
    const uint64_t first_offset = be(mh + 4, 6);
    const uint16_t map_crc = uint16_t(be(mh + 10, 2));
    const int length_bits = mh[12];
    const int self_bits = mh[13];
    const int parent_bits = mh[14];
    // Bounds the widths passed to the bit reader.
    if (length_bits > 32 || self_bits > 32 || parent_bits > 48)
        return fail("the CHD map header is damaged");
    if (!in_file(header.map_offset + kMapHeaderBytes, packed_bytes))
        return fail("the CHD map lies outside the file");
    std::vector<uint8_t> packed(packed_bytes);
    if (!pread_all(fd, packed.data(), packed.size(), header.map_offset + kMapHeaderBytes))
        return fail("cannot read the CHD map");

    BitReader bits(packed.data(), packed.size());
    KindDecoder kinds;
    if (!kinds.import(bits))
        return fail("the CHD map's code table is damaged");
    map.resize(header.hunk_count);
    // A run that comes before any plain kind repeats this one.
    uint8_t last = kCodec0;
    uint32_t repeat = 0;
    for (uint32_t i = 0; i < header.hunk_count; ++i) {
        if (repeat > 0) {
            map[i].kind = last;
            --repeat;
            continue;
        }
        const int sym = kinds.decode(bits);
        if (sym < 0 || bits.overrun())
            return fail("the CHD map is damaged");
        if (sym == kRleSmall || sym == kRleLarge) {
            // The hunk at the run code takes the kind too, and repeat counts those after it. A
            // small run with low 0 covers 3 hunks; a large one with high 1 and low 5 sets repeat
            // to 39 and covers 40. A run past the last hunk is cut off by the loop.
            map[i].kind = last;
            const int high = sym == kRleLarge ? kinds.decode(bits) : 0;
            const int low = kinds.decode(bits);
            if (high < 0 || low < 0)
                return fail("the CHD map is damaged");
            repeat = 2 + uint32_t(low) + (sym == kRleLarge ? 16 + (uint32_t(high) << 4) : 0);
        } else {
            map[i].kind = last = uint8_t(sym);
        }
    }

    // The same bit reader now stands at the per-hunk fields. Compressed and stored hunks lie back
    // to back in hunk order, so the offsets are not in the stream and are summed up from
    // first_offset.
    uint64_t offset = first_offset;
    uint64_t last_self = 0;
    uint16_t crc = 0xFFFF;
    for (uint32_t i = 0; i < header.hunk_count; ++i) {
        Entry& e = map[i];
        if (bits.overrun())
            return fail("the CHD map is truncated");
        switch (e.kind) {
        case kCodec0:
        case kCodec0 + 1:
        case kCodec0 + 2:
        case kCodec0 + 3:
            e.length = uint32_t(bits.read(length_bits));
            e.offset = offset;
            offset += e.length;
            e.crc = uint16_t(bits.read(16));
            break;
        // The length is known, so the stream carries only the CRC.
        case kStored:
            e.length = header.hunk_bytes;
            e.offset = offset;
            offset += e.length;
            e.crc = uint16_t(bits.read(16));
            break;
        case kSelf:
            e.offset = last_self = bits.read(self_bits);
            break;
        // After a copy of hunk 40, this kind means 41, and a kSelf0 after it means 41 again.
        case kSelf1:
            ++last_self;
            [[fallthrough]];
        case kSelf0:
            // Rewritten to the plain kind before the record below is built, since the map CRC
            // covers the expanded form. Later code then has one copy kind to handle.
            e.kind = kSelf;
            e.offset = last_self;
            break;
        case kParent:
        case kParentSelf:
        case kParent0:
        case kParent1:
            return fail("CHD images that need a parent image are not supported");
        default:
            return fail("the CHD map is damaged");
        }
        // The 12-byte form the map CRC is taken over: kind, 24-bit length, 48-bit offset, CRC.
        uint8_t expanded[12];
        expanded[0] = e.kind;
        put_be(expanded + 1, e.length, 3);
        put_be(expanded + 4, e.offset, 6);
        put_be(expanded + 10, e.crc, 2);
        crc = crc16_ccitt(crc, expanded, sizeof(expanded));
    }
    // The test at the top of the loop does not see the last hunk's own fields.
    if (bits.overrun())
        return fail("the CHD map is truncated");
    if (crc != map_crc)
        return fail("the CHD map fails its CRC check");
    has_crc = true;
    return true;
}

// Every stored hunk lies inside the file and every copy refers to an earlier hunk, so a read never
// leaves the file and copies never loop.
bool ChdFile::Impl::check_map()
{
    for (uint32_t i = 0; i < header.hunk_count; ++i) {
        const Entry& e = map[i];
        if (e.kind <= kCodec0 + 3) {
            if (header.compressors[e.kind] == 0)
                return fail("the CHD map uses an unset compressor");
            // The upper bound keeps ReadHunk's read inside the compressed buffer, which is one
            // hunk long.
            if (e.length == 0 || e.length > header.hunk_bytes)
                return fail("a CHD hunk has an impossible compressed length");
        }
        if ((e.kind <= kStored) && !in_file(e.offset, e.length))
            return fail("the CHD file is truncated (hunk " + std::to_string(i) + " lies outside it)");
        if (e.kind == kSelf && e.offset >= i)
            return fail("the CHD map is damaged (hunk " + std::to_string(i) + " copies a later hunk)");
    }
    return true;
}

ChdFile::ChdFile() = default;

// Impl is complete here, as unique_ptr requires to destroy it; destroying it closes the file.
ChdFile::~ChdFile() = default;

bool ChdFile::Open(const std::string& path)
{
    // The previous image is gone even if the new one fails to open.
    Close();
    impl_ = std::make_unique<Impl>();
    Impl& f = *impl_;
    f.fd = host_fs_open_regular(path.c_str());
    if (f.fd < 0) {
        // Saved first, because building the message could change errno.
        const int err = errno;
        f.error = "cannot open " + path + ": " + (err == EINVAL ? std::string("not a regular file") : std::strerror(err));
    } else {
        struct stat st;
        // If fstat fails the size becomes 0, and read_header then refuses the file.
        f.file_size = ::fstat(f.fd, &st) == 0 ? uint64_t(st.st_size) : 0;
        const bool ok = f.read_header() &&
                        (f.header.compressors[0] == 0 ? f.read_flat_map() : f.read_compressed_map()) && f.check_map();
        if (ok) {
            f.compressed.resize(f.header.hunk_bytes);
            return true;
        }
    }
    // Taken out before the reset, which destroys the old Impl and closes its descriptor. The fresh
    // one carries nothing over but the message.
    std::string why = std::move(f.error);
    impl_.reset();
    impl_ = std::make_unique<Impl>();
    impl_->error = std::move(why);
    impl_->fd = -1;
    return false;
}

void ChdFile::Close()
{
    // Also clears the error text and both counters, and ends the life of references returned by
    // Error and Header.
    impl_.reset();
}

bool ChdFile::IsOpen() const
{
    return impl_ && impl_->fd >= 0;
}

const std::string& ChdFile::Error() const
{
    static const std::string none;
    return impl_ ? impl_->error : none;
}

const ChdHeader& ChdFile::Header() const
{
    static const ChdHeader none;
    // After a failed Open this is the default header, even if some fields had been read.
    return IsOpen() ? impl_->header : none;
}

uint64_t ChdFile::HunksDecoded() const
{
    return impl_ ? impl_->decoded : 0;
}

uint64_t ChdFile::FramesRegenerated() const
{
    return impl_ ? impl_->regenerated : 0;
}

// Entries: 4-byte tag, 1 byte of flags, 24-bit length, 8-byte offset of the next entry (0 ends the
// list), then the data.
ChdStatus ChdFile::ReadMetadata(uint32_t tag, uint32_t index, uint8_t* out, uint32_t max, uint32_t* length)
{
    // A null out with max 0 is valid and asks just for the length.
    if (!IsOpen() || (!out && max > 0))
        return ChdStatus::Error;
    Impl& f = *impl_;
    std::unordered_set<uint64_t> seen;
    uint64_t offset = f.header.meta_offset;
    while (offset != 0) {
        // Each offset may be visited once, so a list that links back to itself ends in an error.
        if (!seen.insert(offset).second || seen.size() > kMaxMetadataEntries)
            return ChdStatus::Error;  // a loop, or a list too long to be real
        uint8_t h[kMetaHeaderBytes];
        if (!f.in_file(offset, sizeof(h)) || !pread_all(f.fd, h, sizeof(h), offset))
            return ChdStatus::Error;
        const uint32_t entry_tag = uint32_t(be(h, 4));
        const uint32_t entry_length = uint32_t(be(h + 5, 3));
        if (!f.in_file(offset + sizeof(h), entry_length))
            return ChdStatus::Error;
        // index drops only on entries with a matching tag: index 2 finds the third of them.
        if (entry_tag == tag && index-- == 0) {
            const uint32_t n = entry_length < max ? entry_length : max;
            if (n > 0 && !pread_all(f.fd, out, n, offset + sizeof(h)))
                return ChdStatus::Error;
            // Reports the full size even when less was copied: an entry of 200 bytes with max 64
            // copies 64 and reports 200. It is left alone when the result is not Ok.
            if (length)
                *length = entry_length;
            return ChdStatus::Ok;
        }
        offset = be(h + 8, 8);
    }
    return ChdStatus::NotFound;
}

// out must have room for hunk_bytes. Its contents are meaningful only when this returns true,
// since a failed read or CRC test can leave data in it.
bool ChdFile::ReadHunk(uint32_t n, uint8_t* out)
{
    if (!IsOpen() || !out)
        return false;
    Impl& f = *impl_;
    if (n >= f.header.hunk_count)
        return false;
    // Counts requests for valid hunks, including ones that fail later.
    ++f.decoded;
    const Impl::Entry* e = &f.map[n];
    while (e->kind == kSelf)  // sources are earlier hunks: this ends
        e = &f.map[size_t(e->offset)];
    const uint32_t bytes = f.header.hunk_bytes;
    switch (e->kind) {
    case kZero:
        std::memset(out, 0, bytes);
        return true;
    case kStored:
        if (!pread_all(f.fd, out, bytes, e->offset))
            return false;
        break;
    // Only kinds 0 to 3 get here, and check_map has made sure that their compressor slot is set.
    default:
        if (!pread_all(f.fd, f.compressed.data(), e->length, e->offset) ||
            !f.codecs.Decode(f.header.compressors[e->kind], f.compressed.data(), e->length, out, bytes, &f.regenerated))
            return false;
        break;
    }
    // The CRC covers the finished hunk, including any sync and ECC that were rebuilt, so a wrong
    // rebuild fails here. For a copy, e is the source entry by now and supplies the CRC.
    return !f.has_crc || crc16_ccitt(0xFFFF, out, bytes) == e->crc;
}

}  // namespace PS1
