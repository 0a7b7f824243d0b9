// The record of every upload into VRAM since the last reset: the parts no later write has touched,
// a 32 x 32-halfword grid to find them, and the "HDT1" blob that carries the record across
// savestates and pack reloads.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "hd_texture_pack_internal.h"

namespace hdpack {

namespace {

constexpr uint32_t kBlobMagic = 0x31544448;  // "HDT1"
constexpr uint32_t kBlobVersion = 1;
// Magic 4, version 4, next upload id 8, upload count 4 and a word that must be zero 4. The
// parser's offsets and the save routine's appends both follow this layout.
constexpr size_t kBlobHeaderBytes = 24;
// Id 8, CRC 4, width 2, height 2 and fragment count 4; the fragments of that upload follow
// directly.
constexpr size_t kBlobUploadBytes = 20;
// Six 16-bit numbers: x, y, w, h, source_x, source_y.
constexpr size_t kBlobFragmentBytes = 12;
constexpr uint32_t kBlobMaxUploads = 8192;
constexpr uint64_t kBlobMaxFragments = 0x40000;
// The count limits alone allow 24 + 8192 * 20 + 262144 * 12 = 3309592 bytes, which is below this
// cap.
constexpr size_t kBlobMaxBytes = 0x800000;

bool rect_empty(const Rect& r)
{
    return r.w == 0 || r.h == 0;
}

bool intersects(const Rect& a, const Rect& b)
{
    return rects_intersect(a.x, a.y, a.w, a.h, b.x, b.y, b.w, b.h);
}

bool intersects(const Fragment& f, const Rect& r)
{
    return rects_intersect(f.x, f.y, f.w, f.h, r.x, r.y, r.w, r.h);
}

// Smallest rectangle around both, gaps included. An empty a yields b itself; otherwise the zero
// rectangle that unions start from would stretch the result to the origin. b is not tested, so it
// must not be empty.
Rect widen(const Rect& a, const Rect& b)
{
    if (rect_empty(a))
        return b;
    const uint32_t x0 = std::min(a.x, b.x);
    const uint32_t y0 = std::min(a.y, b.y);
    const uint32_t x1 = std::max(a.x + a.w, b.x + b.w);
    const uint32_t y1 = std::max(a.y + a.h, b.y + b.h);
    return {x0, y0, x1 - x0, y1 - y0};
}

Rect fragments_union(const std::vector<Fragment>& fragments)
{
    Rect r{};
    for (const Fragment& f : fragments)
        r = widen(r, Rect{f.x, f.y, f.w, f.h});
    return r;
}

// Row-major cell number; the last cell is 31 + 32 * 15 = 511, which fits 16 bits.
uint16_t upload_index_cell(uint32_t column, uint32_t row)
{
    return uint16_t(column + kGridColumns * row);
}

// Binary search, so upload_by_id must be ascending. A missing id yields the place where it would
// be inserted, possibly end(), so callers must compare the id before using the slot.
std::vector<IdSlot>::iterator id_slot(HdTexturePack& pack, uint64_t id)
{
    return std::lower_bound(pack.upload_by_id.begin(), pack.upload_by_id.end(), id,
                            [](const IdSlot& slot, uint64_t key) { return slot.id < key; });
}

// Maps the id to its place, replacing an older mapping.
void upload_index_map(HdTexturePack& pack, uint64_t id, size_t index)
{
    const auto slot = id_slot(pack, id);
    if (slot != pack.upload_by_id.end() && slot->id == id)
        slot->index = index;
    else
        pack.upload_by_id.insert(slot, IdSlot{id, index});
}

// Needs a non-empty rect, since w = 0 at x = 0 would wrap in r.x + r.w - 1. It also does not look
// for an earlier registration: the upload's cells must have been cleared first, or the id is
// entered twice.
void upload_index_register(HdTexturePack& pack, size_t index)
{
    Upload& upload = pack.uploads[index];
    const Rect& r = upload.rect;
    // First and last column touched. x = 30, w = 10 ends at halfword 39 and so covers columns 0
    // and 1; the -1 keeps a rectangle ending at 32 out of column 1.
    const uint32_t c0 = r.x / kCellSize, c1 = std::min((r.x + r.w - 1) / kCellSize, kGridColumns - 1);
    const uint32_t r0 = r.y / kCellSize, r1 = std::min((r.y + r.h - 1) / kCellSize, kGridRows - 1);
    for (uint32_t row = r0; row <= r1; ++row) {
        for (uint32_t column = c0; column <= c1; ++column) {
            const uint16_t cell = upload_index_cell(column, row);
            pack.cells[cell].push_back(upload.id);
            upload.cells.push_back(cell);
        }
    }
}

// Puts one upload back after its fragments were cut. It leaves pack.bounds alone, which is enough
// there because a cut can't make the bounds grow.
void upload_index_add(HdTexturePack& pack, size_t index)
{
    Upload& upload = pack.uploads[index];
    if (upload.fragments.empty() || rect_empty(upload.rect))
        return;
    upload_index_map(pack, upload.id, index);
    upload_index_register(pack, index);
}

void upload_index_remove(HdTexturePack& pack, Upload& upload)
{
    // Works from the cell list noted at registration and not from rect, so it stays right when the
    // fragments have already changed.
    for (uint16_t cell : upload.cells) {
        std::vector<uint64_t>& ids = pack.cells[cell];
        ids.erase(std::remove(ids.begin(), ids.end(), upload.id), ids.end());
    }
    upload.cells.clear();
    const auto slot = id_slot(pack, upload.id);
    // The slot is kept so that the ids behind it need not move, and upload_index_add can fill it
    // again for the same id.
    if (slot != pack.upload_by_id.end() && slot->id == upload.id)
        slot->index = kNoUpload;
}

// Builds cells, id slots and bounds anew from pack.uploads. It must run after the list gains,
// loses or reorders elements, because the slots hold positions in that list. This is also where
// bounds shrink to fit after cuts.
void upload_index_rebuild(HdTexturePack& pack)
{
    for (std::vector<uint64_t>& cell : pack.cells)
        cell.clear();
    pack.upload_by_id.clear();
    pack.bounds = {};
    bool ascending = true;
    for (size_t i = 0; i < pack.uploads.size(); ++i) {
        Upload& upload = pack.uploads[i];
        upload.cells.clear();
        if (upload.fragments.empty() || rect_empty(upload.rect))
            continue;
        // Tracking keeps ids ascending; only a loaded record may list them otherwise.
        ascending = ascending && (pack.upload_by_id.empty() || pack.upload_by_id.back().id < upload.id);
        pack.upload_by_id.push_back(IdSlot{upload.id, i});
        upload_index_register(pack, i);
        pack.bounds = widen(pack.bounds, upload.rect);
    }
    // id_slot and upload_lookup search by halves, so a list loaded out of order has to be sorted
    // before either is used.
    if (!ascending)
        std::sort(pack.upload_by_id.begin(), pack.upload_by_id.end(),
                  [](const IdSlot& a, const IdSlot& b) { return a.id < b.id; });
}

void append_u32_le(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v >> 16));
    out.push_back(uint8_t(v >> 24));
}

// Keeps the low 16 bits; the save path has checked beforehand that its values fit.
void append_u16_le(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

uint32_t read_u32_le(const uint8_t* p)
{
    // The cast comes before the shift because a byte would otherwise be promoted to int, and 0x80
    // << 24 does not fit there.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint16_t read_u16_le(const uint8_t* p)
{
    return uint16_t(p[0] | p[1] << 8);
}

// Low half first, as the save routine writes its 64-bit ids.
uint64_t read_u64_halves(const uint8_t* p)
{
    return uint64_t(read_u32_le(p)) | uint64_t(read_u32_le(p + 4)) << 32;
}

// One fragment against the rules both the saver and the loader apply.
bool fragment_valid(const Fragment& f, uint32_t width, uint32_t height)
{
    // The tests on x and y precede the sums, and w and h come from 16-bit fields or were checked
    // against 0xFFFF, so x + w and y + h can't wrap. The last four keep the fragment inside the
    // upload it was cut from.
    return f.w >= 1 && f.h >= 1 && f.x <= kVramWidth - 1 && f.y <= kVramHeight - 1 && f.x + f.w <= kVramWidth &&
           f.y + f.h <= kVramHeight && f.source_x < width && f.source_y < height && f.source_x + f.w <= width &&
           f.source_y + f.h <= height;
}

// Fragments of one upload marked into a VRAM-sized bit map, row by row, so that the overlap test
// of a hostile blob with many fragments stays linear in the area instead of quadratic in the count.
class CoverageBits {
public:
    // One bit per halfword: 512 rows of 16 words, 64 KB in all. The parser allocates it once and
    // reuses it for each upload.
    CoverageBits() : bits_(size_t(kVramHeight) * kWordsPerRow, 0) {}

    // False when some halfword of f was marked before; marks it otherwise.
    bool mark(const Fragment& f)
    {
        // Tests all rows before setting any. A refused fragment thus leaves no bits behind, which
        // matters because the parser clears just the fragments it accepted.
        for (uint32_t y = f.y; y < f.y + f.h; ++y)
            if (!row_span(y, f.x, f.w, false))
                return false;
        for (uint32_t y = f.y; y < f.y + f.h; ++y)
            row_span(y, f.x, f.w, true);
        return true;
    }
    // Zeroes whole words and so may wipe bits of neighbouring fragments. That is fine only because
    // the parser clears all fragments of an upload together before the next one is marked.
    void clear(const Fragment& f)
    {
        for (uint32_t y = f.y; y < f.y + f.h; ++y) {
            uint64_t* row = &bits_[size_t(y) * kWordsPerRow];
            for (uint32_t w = f.x / 64; w <= (f.x + f.w - 1) / 64; ++w)
                row[w] = 0;
        }
    }

private:
    static constexpr uint32_t kWordsPerRow = kVramWidth / 64;

    // Tests (set = false) that the span is clear, or sets it.
    bool row_span(uint32_t y, uint32_t x, uint32_t w, bool set)
    {
        uint64_t* row = &bits_[size_t(y) * kWordsPerRow];
        const uint32_t end = x + w;
        // Goes word by word. x = 60, w = 10 takes 4 bits at bit 60 of word 0, then 6 bits at bit 0
        // of word 1.
        while (x < end) {
            const uint32_t word = x / 64, bit = x % 64;
            const uint32_t n = std::min(64 - bit, end - x);
            // A full word is handled apart because shifting a 64-bit value by 64 is undefined. n
            // is 64 only when bit is 0.
            const uint64_t mask = (n == 64 ? ~uint64_t(0) : ((uint64_t(1) << n) - 1)) << bit;
            if (set)
                row[word] |= mask;
            else if (row[word] & mask)
                return false;
            x += n;
        }
        return true;
    }
    std::vector<uint64_t> bits_;
};

struct ParsedState {
    uint64_t next_upload_id = 0;
    std::vector<Upload> uploads;
};

// Reads the blob front to back and refuses it at the first broken rule. Results are collected
// locally and moved to out at the very end, so a refused blob changes nothing; a null out makes it
// a pure check.
bool parse_tracking_state(const void* data, size_t size, ParsedState* out)
{
    if (!data || size < kBlobHeaderBytes || size > kBlobMaxBytes)
        return false;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    const uint64_t next_id = read_u64_halves(p + 8);
    const uint32_t count = read_u32_le(p + 16);
    // Next id 0 is refused because ids start at 1 and each must lie below it.
    if (read_u32_le(p) != kBlobMagic || read_u32_le(p + 4) != kBlobVersion || next_id == 0 ||
        count > kBlobMaxUploads || read_u32_le(p + 20) != 0)
        return false;

    std::vector<Upload> uploads;
    uploads.reserve(count);
    std::unordered_set<uint64_t> ids;
    ids.reserve(count);
    CoverageBits coverage;
    size_t at = kBlobHeaderBytes;
    uint64_t fragment_total = 0;
    uint64_t largest_id = 0;
    for (uint32_t u = 0; u < count; ++u) {
        // at does not pass size, as each advance follows a test of the bytes left, so the
        // subtraction can't wrap.
        if (size - at < kBlobUploadBytes)
            return false;
        Upload upload{};
        upload.id = read_u64_halves(p + at);
        upload.upload_crc = read_u32_le(p + at + 8);
        const uint32_t width = read_u16_le(p + at + 12);
        const uint32_t height = read_u16_le(p + at + 14);
        const uint32_t fragment_count = read_u32_le(p + at + 16);
        at += kBlobUploadBytes;
        // Summed in 64 bits and tested per upload, before the reserve below. A huge count is
        // therefore refused without allocating for it.
        fragment_total += fragment_count;
        if (upload.id == 0 || width < 1 || width > kVramWidth || height < 1 || height > kVramHeight ||
            fragment_count < 1 || fragment_total > kBlobMaxFragments)
            return false;
        upload.width = uint16_t(width);
        upload.height = uint16_t(height);
        upload.fragments.reserve(fragment_count);
        bool overlap = false;
        // A short blob or a bad fragment just leaves the loop; the count comparison after it turns
        // that into a refusal.
        for (uint32_t i = 0; i < fragment_count && !overlap; ++i) {
            if (size - at < kBlobFragmentBytes)
                break;
            Fragment f{read_u16_le(p + at),     read_u16_le(p + at + 2), read_u16_le(p + at + 4),
                       read_u16_le(p + at + 6), read_u16_le(p + at + 8), read_u16_le(p + at + 10)};
            at += kBlobFragmentBytes;
            if (!fragment_valid(f, width, height))
                break;
            overlap = !coverage.mark(f);
            if (!overlap)
                upload.fragments.push_back(f);
        }
        // Overlap is judged within one upload, so the map is emptied here. Fragments of different
        // uploads are not compared with each other.
        for (const Fragment& f : upload.fragments)
            coverage.clear(f);
        if (overlap || upload.fragments.size() != fragment_count)
            return false;
        // Ids must be unique, because upload_by_id has one slot per id and a second upload with
        // the same id could not be looked up.
        if (!ids.insert(upload.id).second)
            return false;
        largest_id = std::max(largest_id, upload.id);
        upload.rect = fragments_union(upload.fragments);
        uploads.push_back(std::move(upload));
    }
    // Bytes left over are refused as well as missing ones. Ids below next_id ensure that uploads
    // tracked after a load get numbers not yet in use.
    if (at != size || largest_id >= next_id)
        return false;
    if (out) {
        out->next_upload_id = next_id;
        out->uploads = std::move(uploads);
    }
    return true;
}

// The whole tracking against the loader's rules, so that a save never writes a blob it would refuse.
bool tracking_state_savable(const HdTexturePack& pack)
{
    if (pack.next_upload_id == 0 || pack.uploads.size() > kBlobMaxUploads)
        return false;
    uint64_t fragment_total = 0;
    for (const Upload& upload : pack.uploads) {
        if (upload.id == 0 || upload.id >= pack.next_upload_id || upload.width == 0 || upload.width > kVramWidth ||
            upload.height == 0 || upload.height > kVramHeight || upload.fragments.empty())
            return false;
        fragment_total += upload.fragments.size();
        if (fragment_total > kBlobMaxFragments)
            return false;
        // The 0xFFFF tests match the 16-bit fields of the blob and run first, so the sums in
        // fragment_valid work on small numbers.
        for (const Fragment& f : upload.fragments)
            if (f.x > 0xFFFF || f.y > 0xFFFF || f.w > 0xFFFF || f.h > 0xFFFF ||
                !fragment_valid(f, upload.width, upload.height))
                return false;
    }
    return true;
}

}  // namespace

size_t physical_fragments(uint32_t x, uint32_t y, uint32_t w, uint32_t h, Fragment out[4])
{
    if (w < 1 || w > kVramWidth || h < 1 || h > kVramHeight)
        return 0;
    // The start wraps to VRAM size, and w0 and h0 are what fits before the edges. x = 1000, y =
    // 500, w = 100, h = 20 gives w0 = 24 and h0 = 12.
    const uint32_t x0 = x & (kVramWidth - 1), y0 = y & (kVramHeight - 1);
    const uint32_t w0 = std::min(w, kVramWidth - x0), h0 = std::min(h, kVramHeight - y0);
    size_t n = 0;
    // With those numbers the pieces are 24x12 at (1000, 500), 76x12 at (0, 500), 24x8 at (1000, 0)
    // and 76x8 at (0, 0). The source offsets (0, 0), (24, 0), (0, 12) and (24, 12) say where each
    // lies in the upload.
    out[n++] = {x0, y0, w0, h0, 0, 0};
    if (w > w0)
        out[n++] = {0, y0, w - w0, h0, w0, 0};
    if (h > h0)
        out[n++] = {x0, 0, w0, h - h0, 0, h0};
    if (w > w0 && h > h0)
        out[n++] = {0, 0, w - w0, h - h0, w0, h0};
    return n;
}

// The same split without the source offsets, for callers that need just the places in VRAM.
size_t physical_rects(uint32_t x, uint32_t y, uint32_t w, uint32_t h, Rect out[4])
{
    Fragment fragments[4];
    const size_t n = physical_fragments(x, y, w, h, fragments);
    for (size_t i = 0; i < n; ++i)
        out[i] = {fragments[i].x, fragments[i].y, fragments[i].w, fragments[i].h};
    return n;
}

void subtract_fragment(const Fragment& f, const Rect& r, std::vector<Fragment>& out)
{
    // This test also guarantees a non-empty intersection below, so the pieces' widths and heights
    // can't wrap.
    if (!intersects(f, r)) {
        out.push_back(f);
        return;
    }
    const uint32_t ix0 = std::max(f.x, r.x), ix1 = std::min(f.x + f.w, r.x + r.w);
    const uint32_t iy0 = std::max(f.y, r.y), iy1 = std::min(f.y + f.h, r.y + r.h);
    // Top and bottom take the full width; left and right span just the cut rows, so no two pieces
    // overlap. Cutting {2, 3, 4, 5} from a 10x10 fragment at (0, 0) leaves 10x3, 10x2, 2x5 and
    // 4x5: 80 of 100 halfwords. Source offsets move along with each piece's corner.
    if (iy0 > f.y)
        out.push_back({f.x, f.y, f.w, iy0 - f.y, f.source_x, f.source_y});
    if (f.y + f.h > iy1)
        out.push_back({f.x, iy1, f.w, f.y + f.h - iy1, f.source_x, f.source_y + iy1 - f.y});
    if (ix0 > f.x)
        out.push_back({f.x, iy0, ix0 - f.x, iy1 - iy0, f.source_x, f.source_y + iy0 - f.y});
    if (f.x + f.w > ix1)
        out.push_back({ix1, iy0, f.x + f.w - ix1, iy1 - iy0, f.source_x + ix1 - f.x, f.source_y + iy0 - f.y});
}

const Upload* upload_lookup(const HdTexturePack& pack, uint64_t id)
{
    const auto slot = std::lower_bound(pack.upload_by_id.begin(), pack.upload_by_id.end(), id,
                                       [](const IdSlot& s, uint64_t key) { return s.id < key; });
    if (slot == pack.upload_by_id.end() || slot->id != id || slot->index == kNoUpload)
        return nullptr;
    // Points into pack.uploads, so it is valid only until that list is changed.
    return &pack.uploads[slot->index];
}

// Gives candidates, not hits: an upload sharing a cell with a rectangle need not touch it, so
// callers must still compare rectangles. The rectangles must already be split at the VRAM edges,
// since the cells are clamped here and not wrapped.
void upload_index_collect(const HdTexturePack& pack, const Rect* rects, size_t count, std::vector<uint64_t>& ids)
{
    ids.clear();
    for (size_t i = 0; i < count; ++i) {
        const Rect& r = rects[i];
        if (r.w < 1 || r.h < 1)
            continue;
        const uint32_t c0 = r.x / kCellSize, c1 = std::min((r.x + r.w - 1) / kCellSize, kGridColumns - 1);
        const uint32_t r0 = r.y / kCellSize, r1 = std::min((r.y + r.h - 1) / kCellSize, kGridRows - 1);
        for (uint32_t row = r0; row <= r1; ++row)
            for (uint32_t column = c0; column <= c1; ++column) {
                const std::vector<uint64_t>& cell = pack.cells[upload_index_cell(column, row)];
                ids.insert(ids.end(), cell.begin(), cell.end());
            }
    }
    // An upload is registered in each cell it covers and would otherwise appear once per cell.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
}

}  // namespace hdpack

using namespace hdpack;

namespace {

// Cuts the written area out of each tracked upload it touches and drops those with nothing left.
// Coordinates past the edges wrap; a size outside VRAM's is ignored.
void invalidate_rect(HdTexturePack& pack, uint32_t x, uint32_t y, uint32_t w, uint32_t h)
{
    if (w < 1 || w > kVramWidth || h < 1 || h > kVramHeight || rect_empty(pack.bounds))
        return;
    // Quick way out for writes clear of all tracked uploads. Bounds may be larger than the
    // remaining fragments but not smaller, so nothing is missed. A rectangle crossing an edge
    // skips this test, as its unsplit form does not show where it lands.
    if (x + w <= kVramWidth && y + h <= kVramHeight && !intersects(Rect{x, y, w, h}, pack.bounds))
        return;
    Rect rects[4];
    const size_t n = physical_rects(x, y, w, h, rects);
    std::vector<uint64_t> ids;
    // The ids are copied out first because the loop edits the cell lists they come from.
    upload_index_collect(pack, rects, n, ids);
    bool emptied = false;
    std::vector<Fragment> pieces;
    for (uint64_t id : ids) {
        const Upload* found = upload_lookup(pack, id);
        if (!found)
            continue;
        const size_t index = size_t(found - pack.uploads.data());
        Upload& upload = pack.uploads[index];
        for (size_t i = 0; i < n; ++i) {
            const Rect& r = rects[i];
            // upload.rect is renewed after each cut, so the next piece is tested against what
            // remains; an emptied upload has a zero rect and matches no further piece.
            if (!intersects(upload.rect, r))
                continue;
            pieces.clear();
            for (const Fragment& f : upload.fragments)
                subtract_fragment(f, r, pieces);
            upload.fragments.swap(pieces);
            // Taken out of the index and, if anything is left, put back with the smaller rect, so
            // that cells it no longer reaches stop listing it.
            upload_index_remove(pack, upload);
            if (upload.fragments.empty()) {
                upload.rect = {};
                emptied = true;
            } else {
                upload.rect = fragments_union(upload.fragments);
                upload_index_add(pack, index);
            }
        }
    }
    // Erasing is put off until the loop is done because it shifts the positions stored in the id
    // slots; the rebuild then renews them.
    if (emptied) {
        pack.uploads.erase(std::remove_if(pack.uploads.begin(), pack.uploads.end(),
                                          [](const Upload& u) { return u.fragments.empty(); }),
                           pack.uploads.end());
        upload_index_rebuild(pack);
    }
}

}  // namespace

extern "C" {

// Records one upload as the newest content of its area. Returns 1 on success and 0 for bad
// arguments or lack of memory; more words than w * h are accepted and the surplus is not hashed.
int hd_texture_pack_track_upload(HdTexturePack* pack, uint16_t x, uint16_t y, uint16_t w, uint16_t h,
                                 const uint16_t* words, size_t word_count, uint32_t* out_crc)
{
    if (out_crc)
        *out_crc = 0;
    if (!pack || !words || w < 1 || w > kVramWidth || h < 1 || h > kVramHeight || word_count < size_t(w) * h)
        return 0;
    try {
        // Taken over the words as passed in, before any split, so the CRC does not depend on where
        // in VRAM the upload lands or whether it wraps.
        const uint32_t crc = hd_texture_crc32_words_le(words, size_t(w) * h);
        Upload upload{};
        upload.id = pack->next_upload_id;
        upload.upload_crc = crc;
        upload.width = w;
        upload.height = h;
        Fragment fragments[4];
        const size_t n = physical_fragments(x, y, w, h, fragments);
        upload.fragments.assign(fragments, fragments + n);
        upload.rect = fragments_union(upload.fragments);
        // Reserve before touching the record, so that a failed allocation changes nothing.
        pack->uploads.reserve(pack->uploads.size() + 1);
        // Older uploads lose this area before the new one joins the list; in the other order the
        // new upload would cut itself away.
        invalidate_rect(*pack, x, y, w, h);
        ++pack->next_upload_id;
        pack->uploads.push_back(std::move(upload));
        // The new upload needs its cells, its id slot and its share of the bounds before it can be
        // found.
        upload_index_rebuild(*pack);
        if (out_crc)
            *out_crc = crc;
        return 1;
    } catch (const std::bad_alloc&) {
        // Out of memory part-way: the record can no longer be trusted to follow VRAM.
        hd_texture_pack_reset_tracking(pack);
        return 0;
    }
}

// For writes that are not to be tracked themselves: older uploads lose the area and nothing takes
// its place.
void hd_texture_pack_invalidate(HdTexturePack* pack, uint16_t x, uint16_t y, uint16_t w, uint16_t h)
{
    if (!pack)
        return;
    try {
        invalidate_rect(*pack, x, y, w, h);
    } catch (const std::bad_alloc&) {
        // Out of memory mid-way: the record can no longer be trusted to follow VRAM.
        hd_texture_pack_reset_tracking(pack);
    }
}

// next_upload_id is left as it is, so ids from before the reset are not given out again. Clearing
// vectors allocates nothing, which lets the out-of-memory handlers call this.
void hd_texture_pack_reset_tracking(HdTexturePack* pack)
{
    if (!pack)
        return;
    pack->uploads.clear();
    for (std::vector<uint64_t>& cell : pack->cells)
        cell.clear();
    pack->upload_by_id.clear();
    pack->bounds = {};
}

size_t hd_texture_pack_tracking_upload_count(const HdTexturePack* pack)
{
    // Uploads that were overwritten completely have been erased from the list and do not count.
    return pack ? pack->uploads.size() : 0;
}

int hd_texture_pack_tracking_state_save(const HdTexturePack* pack, void** out_data, size_t* out_size)
{
    if (out_data)
        *out_data = nullptr;
    if (out_size)
        *out_size = 0;
    if (!out_data || !out_size)
        return 0;
    // A null pack is saved as an empty record: next id 1, no uploads, 24 bytes, which the loader
    // accepts.
    const uint64_t next_id = pack ? pack->next_upload_id : 1;
    if (pack && !tracking_state_savable(*pack))
        return 0;
    try {
        std::vector<uint8_t> bytes;
        size_t fragments = 0;
        if (pack)
            for (const Upload& upload : pack->uploads)
                fragments += upload.fragments.size();
        const size_t uploads = pack ? pack->uploads.size() : 0;
        // Exact size of the blob, so the reserve below lets the appends run without growing the
        // vector.
        const size_t total = kBlobHeaderBytes + kBlobUploadBytes * uploads + kBlobFragmentBytes * fragments;
        if (total > kBlobMaxBytes)
            return 0;
        bytes.reserve(total);
        append_u32_le(bytes, kBlobMagic);
        append_u32_le(bytes, kBlobVersion);
        append_u32_le(bytes, uint32_t(next_id));
        append_u32_le(bytes, uint32_t(next_id >> 32));
        append_u32_le(bytes, uint32_t(uploads));
        append_u32_le(bytes, 0);
        if (pack) {
            for (const Upload& upload : pack->uploads) {
                append_u32_le(bytes, uint32_t(upload.id));
                append_u32_le(bytes, uint32_t(upload.id >> 32));
                append_u32_le(bytes, upload.upload_crc);
                append_u16_le(bytes, upload.width);
                append_u16_le(bytes, upload.height);
                append_u32_le(bytes, uint32_t(upload.fragments.size()));
                for (const Fragment& f : upload.fragments) {
                    append_u16_le(bytes, f.x);
                    append_u16_le(bytes, f.y);
                    append_u16_le(bytes, f.w);
                    append_u16_le(bytes, f.h);
                    append_u16_le(bytes, f.source_x);
                    append_u16_le(bytes, f.source_y);
                }
            }
        }
        // The caller owns this buffer, and as it comes from malloc it must be released with free,
        // not delete. The outputs are set once it is filled, so they stay null and 0 on failure.
        void* buffer = std::malloc(bytes.size());
        if (!buffer)
            return 0;
        std::memcpy(buffer, bytes.data(), bytes.size());
        *out_data = buffer;
        *out_size = bytes.size();
        return 1;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

int hd_texture_pack_tracking_state_check(const void* data, size_t size)
{
    try {
        // Runs the same parser as the load, so both accept the same blobs; running out of memory
        // also counts as a refusal.
        return parse_tracking_state(data, size, nullptr) ? 1 : 0;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

int hd_texture_pack_tracking_state_load(HdTexturePack* pack, const void* data, size_t size)
{
    try {
        ParsedState state;
        if (!parse_tracking_state(data, size, &state))
            return 0;
        // Without a pack the blob is still checked in full, and 1 means that it is valid.
        if (!pack)
            return 1;
        // Indexing allocates: keep the old record until the new one is in place.
        HdTexturePack& p = *pack;
        std::vector<Upload> old_uploads = std::move(p.uploads);
        const uint64_t old_next = p.next_upload_id;
        try {
            p.uploads = std::move(state.uploads);
            p.next_upload_id = state.next_upload_id;
            // The blob holds neither cells nor id slots nor bounds, so they are derived here;
            // until then the loaded uploads can't be found.
            upload_index_rebuild(p);
        } catch (const std::bad_alloc&) {
            p.uploads = std::move(old_uploads);
            p.next_upload_id = old_next;
            upload_index_rebuild(p);
            return 0;
        }
        return 1;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

}  // extern "C"
