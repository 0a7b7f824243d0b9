// What the content-hashed pack knows of VRAM: snapshots of uploads, the rectangles still showing
// them, their splitting by later writes, VRAM-to-VRAM copies, and carry-over to a reloaded pack.
#include <algorithm>
#include <new>
#include <unordered_map>

#include "duck_texture_pack_internal.h"

namespace duck {

namespace {

// Follows writes and copies in VRAM and keeps, for each tracked upload, a snapshot of its pixels
// and the rectangles where they are still intact. A change first goes through invalidate(), which
// cuts or drops what it overwrites; capture_source() then takes the new snapshot. Snapshots sit in
// a FIFO with a byte budget, and uploads and page sources share their ownership. A snapshot held
// by the FIFO alone is retired once its dumps are finalized. A VRAM copy needs
// duck_texture_pack_begin_copy before it and duck_texture_pack_end_copy after it.
constexpr size_t kFragmentRoom = 8188;  // a split appends up to four fragments: keep the list within 8192
constexpr uint32_t kVramWidth = 1024;
constexpr uint32_t kVramHeight = 512;

bool vram_ok(const uint16_t* vram, uint64_t vram_words) { return vram && vram_words >= kVramWords; }

void remove_uploads_of(DuckTexturePack& pack, const Source* source)
{
    std::erase_if(pack.uploads, [&](const Upload& u) { return u.source.get() == source; });
    std::erase_if(pack.page_sources, [&](const PageSource& p) { return p.source.get() == source; });
}

// A palette is one row of count halfwords starting at clut_x. Ranges are half-open: 16 entries
// from x 16 end at 31, so a write starting at x 32 does not touch them.
bool palette_touches(uint16_t clut_x, uint16_t clut_y, uint32_t count, const Rect& p)
{
    return clut_y >= p.y && clut_y < p.y + p.h && clut_x < p.x + p.w && p.x < clut_x + count;
}

// Applies one write that does not wrap: it rebuilds the upload list in its old order, then drops
// the page sources, hashes and draw answers that rest on the written area.
void invalidate_piece(DuckTexturePack& pack, const Rect& p)
{
    const uint32_t max_splits = pack.config.max_vram_write_splits;
    std::vector<Upload> kept;
    kept.reserve(pack.uploads.size() + 4);
    for (Upload& u : pack.uploads) {
        if (!overlaps(u.rect, p)) {
            if (kept.size() < kMaxUploads) kept.push_back(std::move(u));
            continue;
        }
        // With a split limit of 0, any overlap drops the whole upload.
        if (u.splits >= max_splits || contains(p, u.rect) || kept.size() > kFragmentRoom) continue;
        const Rect& r = u.rect;
        uint32_t ix1 = std::min(r.x + r.w, p.x + p.w);
        uint32_t iy0 = std::max(r.y, p.y), iy1 = std::min(r.y + r.h, p.y + p.h);
        // Top and bottom strips span the full width, left and right ones just the rows between.
        // Writing {16,16,16,16} into {0,0,64,64} leaves {0,0,64,16}, {0,32,64,32}, {0,16,16,16}
        // and {32,16,32,16}. The subtractions are unsigned, hence the guards on the top and left
        // strips; sides without a remainder come out with a zero size and are skipped.
        Rect pieces[4] = {
            r.y < p.y ? Rect{r.x, r.y, r.w, p.y - r.y} : Rect{},
            Rect{r.x, iy1, r.w, r.y + r.h - iy1},
            r.x < p.x ? Rect{r.x, iy0, p.x - r.x, iy1 - iy0} : Rect{},
            Rect{ix1, iy0, r.x + r.w - ix1, iy1 - iy0},
        };
        for (const Rect& f : pieces)
            if (f.w && f.h) kept.push_back(Upload{u.source, f, u.splits + 1});
    }
    pack.uploads = std::move(kept);

    std::erase_if(pack.page_sources, [&](const PageSource& ps) {
        if (overlaps(ps.source->rect, p)) return true;
        // A page's dump also depends on its palettes, so writing over a palette drops the page
        // even if its pixels are untouched. 15-bit observations have none.
        for (const Observation& o : ps.source->observations)
            if (o.mode <= 1 && palette_touches(o.clut_x, o.clut_y, o.palette_count, p)) return true;
        return false;
    });
    std::erase_if(pack.rect_hashes, [&](const RectHash& h) { return overlaps(h.rect, p); });
    std::erase_if(pack.match_cache, [&](const MatchCacheEntry& entry) {
        static constexpr uint32_t kPageWidth[3] = {64, 128, 256};
        const HdTextureDrawQuery& q = entry.query;
        // Tests the whole 256-line page, not just the part the draw sampled, so an answer may be
        // dropped needlessly but not kept wrongly.
        if (overlaps(Rect{q.page_x, q.page_y, kPageWidth[q.mode > 2 ? 2 : q.mode], 256}, p)) return true;
        if (q.mode > 1) return false;
        // Palette entries stop at the right edge of VRAM: a 4-bit palette at x 1016 counts 8
        // entries, not 16.
        uint32_t count = std::min<uint32_t>(kVramWidth - std::min<uint32_t>(q.clut_x, kVramWidth),
                                            q.mode == 0 ? 16 : 256);
        return palette_touches(q.clut_x, q.clut_y, count, p);
    });
}

// Handles writes that wrap around the edges of VRAM by cutting them into up to four pieces.
void invalidate(DuckTexturePack& pack, uint32_t x, uint32_t y, uint32_t w, uint32_t h)
{
    w &= 0xFFFF;
    h &= 0xFFFF;
    if (w == 0 || h == 0) return;
    // A size beyond VRAM itself cannot be cut into such pieces, so all tracking is dropped
    // instead.
    if (w > kVramWidth || h > kVramHeight) {
        duck_texture_pack_reset_tracking(&pack);
        return;
    }
    // At x 1000 a width of 40 gives aw = 24, and the remaining 16 columns continue at x 0. Rows
    // wrap at 512 in the same way.
    uint32_t x0 = x & (kVramWidth - 1), y0 = y & (kVramHeight - 1);
    uint32_t aw = std::min(w, kVramWidth - x0), ah = std::min(h, kVramHeight - y0);
    const Rect pieces[4] = {{x0, y0, aw, ah}, {0, y0, w - aw, ah}, {x0, 0, aw, h - ah}, {0, 0, w - aw, h - ah}};
    pack.revision++;
    try {
        for (const Rect& piece : pieces)
            if (piece.w && piece.h) invalidate_piece(pack, piece);
        // Runs after the last piece, when the list shows which snapshots have lost their final
        // rectangle.
        retire_unused(pack);
    } catch (const std::bad_alloc&) {
        pack.match_cache.clear();
    }
}

bool evict_oldest(DuckTexturePack& pack)
{
    // This copy keeps the source alive while its uploads and its FIFO slot go, as its size is
    // still read afterwards.
    std::shared_ptr<Source> oldest = pack.sources.front();
    // On failure nothing has been removed yet, so the snapshot stays tracked and capture_source
    // gives up.
    if (!finalize_source(pack, *oldest, false)) return false;
    remove_uploads_of(pack, oldest.get());
    pack.snapshot_bytes -= oldest->pixels.size() * 2;
    pack.sources.pop_front();
    pack.match_cache.clear();
    return true;
}

}  // namespace

// Copies rect out of VRAM into a new source at the end of the FIFO, evicting old ones until it
// fits. rect must lie inside VRAM, as the row copies do not check it. Returns null if no room can
// be made.
std::shared_ptr<Source> capture_source(DuckTexturePack& pack, const Rect& rect, const uint16_t* vram, uint8_t kind)
{
    const uint64_t bytes = uint64_t(rect.w) * rect.h * 2;
    // Refused at once, since evicting everything would still not make room.
    if (bytes > pack.max_hash_cache_vram_usage) {
        pack.error = "upload snapshot exceeds bounded authoring budget";
        return nullptr;
    }
    for (;;) {
        // The upload count is tested here too, because callers append one upload after a
        // successful capture.
        if (pack.snapshot_bytes + bytes <= pack.max_hash_cache_vram_usage && pack.uploads.size() < kMaxUploads &&
            pack.sources.size() < kMaxSources) {
            auto source = std::make_shared<Source>();
            source->rect = rect;
            source->kind = kind;
            source->owner = &pack;
            source->pixels.resize(size_t(rect.w) * rect.h);
            for (uint32_t row = 0; row < rect.h; row++)
                std::copy_n(vram + (rect.y + row) * kVramWidth + rect.x, rect.w,
                            source->pixels.begin() + ptrdiff_t(row) * rect.w);
            source->hash = duck_texture_hash_words_le(source->pixels.data(), source->pixels.size());
            pack.sources.push_back(source);
            pack.snapshot_bytes += bytes;
            return source;
        }
        if (pack.sources.empty() || !evict_oldest(pack)) return nullptr;
    }
}

// References to a source are held by the FIFO and by the uploads and page sources that name it, so a
// source whose only owner is the FIFO is unused; no walk over the uploads is needed.
void retire_unused(DuckTexturePack& pack)
{
    for (auto it = pack.sources.begin(); it != pack.sources.end();) {
        // A reference, not a shared_ptr copy: a copy would raise use_count and make the source
        // look used.
        Source& s = **it;
        if (it->use_count() > 1) {
            ++it;
        } else if (finalize_source(pack, s, false)) {
            pack.snapshot_bytes -= s.pixels.size() * 2;
            it = pack.sources.erase(it);
        } else {
            // The source stays in the FIFO with its bytes still counted, so a later call tries
            // again. An earlier error text is kept.
            if (pack.error.empty()) pack.error = "texture dump could not be finalized";
            ++it;
        }
    }
}

}  // namespace duck

using duck::Rect;

extern "C" void duck_texture_pack_invalidate(DuckTexturePack* pack, uint32_t x, uint32_t y, uint32_t w, uint32_t h)
{
    if (pack) duck::invalidate(*pack, x, y, w, h);
}

// Call it once the pixels are in vram, because the snapshot is read from there.
extern "C" int duck_texture_pack_track_upload(DuckTexturePack* pack, uint32_t x, uint32_t y, uint32_t w, uint32_t h,
                                              const uint16_t* vram, uint64_t vram_words)
{
    if (!pack) return 0;
    duck::invalidate(*pack, x, y, w, h);
    x &= 0xFFFF;
    y &= 0xFFFF;
    w &= 0xFFFF;
    h &= 0xFFFF;
    // The write has already been invalidated, so one that wraps or runs past an edge still clears
    // what it hit but is not tracked itself.
    if (!duck::vram_ok(vram, vram_words) || w == 0 || h == 0 || x + w > duck::kVramWidth || y + h > duck::kVramHeight)
        return 0;
    try {
        const Rect r{x, y, w, h};
        const DuckTextureConfig& c = pack->config;
        if (!pack->uploads.empty()) {
            const duck::Upload& last = pack->uploads.back();
            // Taken by value because pop_back below ends the life of last.
            const Rect s = last.source->rect;
            // The limit applies to the new strip, not to the merged width. After {0,0,32,256}, a
            // write of {32,0,32,256} gives one snapshot of {0,0,64,256} if the limit is at least
            // 32.
            bool right = r.y == s.y && r.h == s.h && r.x == s.x + s.w && r.w <= c.max_vram_write_coalesce_width;
            bool below = r.x == s.x && r.w == s.w && r.y == s.y + s.h && r.h <= c.max_vram_write_coalesce_height;
            // Merging needs the previous upload whole and not yet sampled by a draw; otherwise the
            // new one gets a snapshot of its own.
            if (last.splits == 0 && !last.source->used_by_draw && (right || below)) {
                // The FIFO keeps the old source alive; it is retired (its dumps queued) before the
                // wider snapshot is taken.
                pack->uploads.pop_back();
                duck::retire_unused(*pack);
                Rect u = right ? Rect{s.x, s.y, s.w + r.w, s.h} : Rect{s.x, s.y, s.w, s.h + r.h};
                std::shared_ptr<duck::Source> merged = duck::capture_source(*pack, u, vram, 0);
                if (!merged) return 0;
                pack->uploads.push_back(duck::Upload{std::move(merged), u, 0});
                pack->match_cache.clear();
                return 1;
            }
        }
        std::shared_ptr<duck::Source> source = duck::capture_source(*pack, r, vram, 0);
        if (!source) return 0;
        pack->uploads.push_back(duck::Upload{std::move(source), r, 0});
        pack->match_cache.clear();
        return 1;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

// Runs before the pixels move. It notes which uploads survive the copy with changed content, then
// invalidates the destination; end_copy takes the new snapshots.
extern "C" int duck_texture_pack_begin_copy(DuckTexturePack* pack, uint32_t src_x, uint32_t src_y, uint32_t dst_x,
                                            uint32_t dst_y, uint32_t w, uint32_t h, const uint16_t* vram,
                                            uint64_t vram_words)
{
    if (!pack || !duck::vram_ok(vram, vram_words)) return 0;
    pack->copies.clear();
    pack->copy_pending = 0;
    const Rect d{dst_x, dst_y, w, h};
    // The sums are 64-bit so that large arguments cannot wrap past the test. Such a copy is
    // treated as a plain overwrite of the destination.
    if (uint64_t(src_x) + w > duck::kVramWidth || uint64_t(src_y) + h > duck::kVramHeight ||
        uint64_t(dst_x) + w > duck::kVramWidth || uint64_t(dst_y) + h > duck::kVramHeight || (w & 0xFFFF) == 0 ||
        (h & 0xFFFF) == 0) {
        duck::invalidate(*pack, dst_x, dst_y, w, h);
        return 0;
    }
    try {
        if (pack->config.convert_copies_to_writes) {
            for (const duck::Upload& u : pack->uploads) {
                if (!duck::overlaps(u.rect, d)) continue;
                // The dumps describe the pixels from before the copy, so they are finalized before
                // anything changes.
                if (!duck::finalize_source(*pack, *u.source, false)) return 0;
                // An upload that encloses the whole destination is noted for a fresh snapshot:
                // copying into {64,64,16,16} inside {0,0,256,256} keeps the upload in one piece.
                // Partial overlaps are left to invalidate.
                if (duck::contains(u.rect, d)) pack->copies.push_back({u.source->rect, u.rect, u.splits});
            }
            // Must come before invalidate, which would otherwise split these uploads.
            std::erase_if(pack->uploads, [&](const duck::Upload& u) { return duck::contains(u.rect, d); });
        }
    } catch (const std::bad_alloc&) {
        pack->copies.clear();
        return 0;
    }
    duck::invalidate(*pack, dst_x, dst_y, w, h);
    pack->copy_pending = 1;
    return 1;
}

// Needs vram as it is after the copy. Without a successful begin_copy it returns 0 and changes
// nothing.
extern "C" int duck_texture_pack_end_copy(DuckTexturePack* pack, const uint16_t* vram, uint64_t vram_words)
{
    if (!pack || !duck::vram_ok(vram, vram_words) || !pack->copy_pending) return 0;
    pack->copy_pending = 0;
    try {
        for (const duck::CopyUpdate& c : pack->copies) {
            std::shared_ptr<duck::Source> source = duck::capture_source(*pack, c.capture_rect, vram, 0);
            if (!source) {
                pack->copies.clear();
                return 0;
            }
            // The snapshot covers the full original rectangle, while the upload keeps its visible
            // part and its split count.
            pack->uploads.push_back(duck::Upload{std::move(source), c.upload_rect, c.splits});
        }
    } catch (const std::bad_alloc&) {
        pack->copies.clear();
        return 0;
    }
    pack->copies.clear();
    pack->match_cache.clear();
    pack->revision++;
    return 1;
}

// Forgets what is known of VRAM, after flushing the dumps that still need the snapshots.
extern "C" void duck_texture_pack_reset_tracking(DuckTexturePack* pack)
{
    if (!pack) return;
    int r = duck_texture_pack_flush_dumps(pack, nullptr, 0);
    pack->uploads.clear();
    pack->page_sources.clear();
    pack->copies.clear();
    pack->copy_pending = 0;
    // If the flush failed, the snapshots and their counters stay together. The FIFO is then their
    // only holder among the pack's lists, so retire_unused can try them again.
    if (r >= 0) {
        pack->sources.clear();
        pack->snapshot_bytes = 0;
        pack->pending_observations = 0;
    }
    pack->rect_hashes.clear();
    pack->match_cache.clear();
    pack->revision++;
}

// Gives to its own copies of the snapshots that from still shows and leaves from unchanged.
// Returns 0 when they exceed the budget of to, when its flush fails or when memory runs out.
extern "C" int duck_texture_pack_copy_tracking(DuckTexturePack* to, const DuckTexturePack* from)
{
    if (!to || !from) return 0;
    if (to == from) return 1;
    try {
        std::vector<duck::Upload> uploads = from->uploads;
        std::vector<duck::PageSource> pages = from->page_sources;
        std::unordered_map<const duck::Source*, std::shared_ptr<duck::Source>> clones;
        std::deque<std::shared_ptr<duck::Source>> fifo;
        uint64_t bytes = 0, observations = 0;
        const bool other_root = to->root != from->root;
        auto clone = [&](std::shared_ptr<duck::Source>& slot) {
            // Uploads split from one source share a single clone: three fragments add one FIFO
            // entry, and their bytes are counted once.
            auto [it, fresh] = clones.try_emplace(slot.get());
            if (fresh) {
                auto copy = std::make_shared<duck::Source>(*slot);
                copy->owner = to;
                // Another root has its own dump folder, so observations already made are marked
                // for dumping there.
                if (other_root && !copy->observations.empty()) copy->pending_dump = 1;
                bytes += copy->pixels.size() * 2;
                observations += copy->observations.size();
                fifo.push_back(copy);
                it->second = std::move(copy);
            }
            slot = it->second;
        };
        for (duck::Upload& u : uploads) clone(u.source);
        for (duck::PageSource& p : pages) clone(p.source);
        // The budget is tested first, so a carry-over that is too large does not flush to. Its
        // tracking is replaced only after both tests pass.
        if (bytes > to->max_hash_cache_vram_usage || duck_texture_pack_flush_dumps(to, nullptr, 0) < 0) return 0;
        to->uploads = std::move(uploads);
        to->page_sources = std::move(pages);
        to->sources = std::move(fifo);
        to->snapshot_bytes = bytes;
        to->pending_observations = observations;
        // With the same root both packs share one history, so names already dumped are known to
        // each.
        if (!other_root) to->dump_history = from->dump_history;
        to->copies.clear();
        to->copy_pending = 0;
        to->rect_hashes.clear();
        to->match_cache.clear();
        to->revision++;
        return 1;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

extern "C" int duck_texture_pack_linear_filter(const DuckTexturePack* pack)
{
    return pack && pack->config.replacement_scale_linear_filter ? 1 : 0;
}
