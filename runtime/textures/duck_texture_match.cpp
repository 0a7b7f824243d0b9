// Draw matching of the content-hashed pack: which replacement images show part of what a draw
// samples, where they lie in its texel space, and in which order they are painted.
#include <algorithm>
#include <new>

#include "duck_texture_pack_internal.h"

namespace duck {

namespace {

// A 257th candidate part makes the whole call fail instead of being dropped, since a truncated
// list would paint an incomplete result.
constexpr size_t kMaxParts = 256;          // collected per call before merging
// Shared by the upload pass and the page pass, so many upload candidates leave fewer for pages.
constexpr uint32_t kMaxCandidates = 4096;  // entry indices examined per call
constexpr uint32_t kMaxPageGroups = 4096;  // overlapping page groups per call
// 4 MiB is four times the 1024x512 halfword VRAM, or 128 full 4-bit pages of 64 * 256 * 2 = 32768
// bytes. Hashes found in the cache are not charged.
constexpr uint64_t kMaxHashBytes = 4u << 20;  // fresh VRAM hashing per call
constexpr size_t kMaxResultParts = 64;
constexpr size_t kMatchCacheSize = 256;
// Page width in halfwords by mode; with 4, 2 or 1 texels per halfword each of them is 256 texels
// wide.
constexpr uint32_t kPageWidth[3] = {64, 128, 256};

// State of one search. The rectangle r is in VRAM halfwords, while the collected parts are in
// texels relative to the query's page; t converts between the two horizontally, and rows need no
// conversion. Once overflow is set the parts are incomplete and must not be used.
struct Search {
    DuckTexturePack& pack;
    const HdTextureDrawQuery& q;
    Rect r;
    uint32_t t;
    std::vector<DuckTextureMatch> parts;
    uint32_t candidates = 0;
    bool overflow = false;

    bool next_candidate()
    {
        // The count is raised before the test, so 4096 candidates pass and the next one sets
        // overflow, which then stays set for the rest of the search.
        if (++candidates > kMaxCandidates) overflow = true;
        return !overflow;
    }

    bool palette_matches(const DuckTextureKey& key) const
    {
        // Mode 2 texels are colours themselves, so a key with a palette hash cannot apply.
        if (q.mode == 2) return key.palette_hash == 0;
        const uint32_t full = q.mode == 0 ? 16 : 256;
        const uint32_t lo = key.palette_min, hi = key.palette_max;
        // Bounds the CLUT start before any VRAM is read: it must lie on a 16-halfword step and
        // inside the 1024x512 area. A 4-bit key must also keep its range within 0..15.
        if (lo > hi || hi >= full || q.clut_x > 1023 || q.clut_x % 16 != 0 || q.clut_y > 511) return false;
        uint32_t n;
        if (lo == 0 && hi == full - 1) {
            // A full-range palette near the right edge is cut at the end of the row. With clut_x
            // 896 and 256 entries, n is min(256, 128) = 128.
            n = std::min<uint32_t>(full, 1024 - q.clut_x);
        } else {
            // A partial range gets no such cut: if its highest entry would lie past column 1023,
            // the key does not match.
            if (q.clut_x + hi > 1023) return false;
            n = hi - lo + 1;
        }
        // The hash covers n entries from the CLUT's first one, whatever the range starts at.
        return key.palette_hash == duck_texture_hash_words_le(q.vram + size_t(q.clut_y) * 1024 + q.clut_x, n);
    }

    // Adds the part entry index shows over area (VRAM halfwords); false on overflow.
    bool evaluate(uint32_t index, int32_t ou, int32_t ov, const Rect& area)
    {
        // Tested before the palette, so with 256 parts already stored any further candidate
        // overflows, even one that would not have matched.
        if (parts.size() >= kMaxParts) {
            overflow = true;
            return false;
        }
        const Entry& e = pack.entries[index];
        // True here means "carry on with the next candidate"; a mismatch is no failure.
        if (!palette_matches(e.key)) return true;
        const int32_t t32 = int32_t(t), px = q.page_x, py = q.page_y;
        // Intersects three rectangles in page texels: the VRAM area, the whole image placed at ou,
        // ov, and the sampled range. Signed arithmetic matters because an area may start left of
        // the page: with t 4, page_x 64 and area.x 60 its left edge is -16. The right and bottom
        // edges are exclusive, hence the + 1 on the inclusive maxima.
        int32_t left = std::max({t32 * (int32_t(area.x) - px), ou, int32_t(q.u_min)});
        int32_t right = std::min({t32 * (int32_t(area.x + area.w) - px), ou + int32_t(e.key.width), q.u_max + 1});
        int32_t top = std::max({int32_t(area.y) - py, ov, int32_t(q.v_min)});
        int32_t bottom = std::min({int32_t(area.y + area.h) - py, ov + int32_t(e.key.height), q.v_max + 1});
        if (right <= left || bottom <= top) return true;
        // The key is the entry index plus one, so zero never denotes an entry; the ambiguity test
        // later subtracts it again. The path is borrowed from the entry, so it must not be used
        // after that entry's string changes or goes away.
        parts.push_back(DuckTextureMatch{e.key, uint64_t(index) + 1, e.path.c_str(), ou, ov, e.key.width,
                                         e.key.height, left, top, uint16_t(right - left), uint16_t(bottom - top)});
        return true;
    }

    void uploads()
    {
        const auto& index = pack.upload_index[q.mode];
        for (const Upload& u : pack.uploads) {
            if (!overlaps(u.rect, r)) continue;
            Source& s = *u.source;
            // Set before the index lookup, so a source that a draw samples is marked even when the
            // pack holds no replacement for it.
            s.used_by_draw = 1;
            auto found = index.find(s.hash);
            if (found == index.end()) continue;
            for (uint32_t i : found->second) {
                if (!next_candidate()) return;
                const DuckTextureKey& k = pack.entries[i].key;
                // The hash runs over the rows as one stream and does not include the shape, so
                // 64x32 and 32x64 sources with the same data hash alike. Comparing the dimensions
                // tells them apart.
                if (k.source_width != s.rect.w || k.source_height != s.rect.h) continue;
                // Key offsets and widths are texels and are divided down to halfwords. In 4-bit
                // mode, offset 32 and width 64 in a source at x 272 give x 280 and w 16.
                Rect key_rect{s.rect.x + k.offset_x / t, s.rect.y + k.offset_y, k.width / t, k.height};
                if (!overlaps(key_rect, r)) continue;
                // Image origin relative to the page, in texels. Continuing the example with page_x
                // 256: 32 + 4 * (272 - 256) = 96. It is negative when the image begins left of or
                // above the page.
                int32_t ou = int32_t(k.offset_x) + int32_t(t) * (int32_t(s.rect.x) - q.page_x);
                int32_t ov = int32_t(k.offset_y) + int32_t(s.rect.y) - q.page_y;
                // The source's rectangle decides the placement, but the upload's own rectangle
                // limits what is visible, so an upload record covering part of its source shows
                // just that part.
                if (!evaluate(i, ou, ov, u.rect)) return;
            }
        }
    }

    // Returns a cached hash or computes one and charges it to hashed. On an exhausted budget it
    // returns 0 with overflow set, so the caller has to test overflow before using the value.
    uint64_t page_hash(const Rect& p, uint64_t& hashed)
    {
        // A hit depends on the buffer pointer and rectangle, not on the contents. Entries must
        // therefore be gone from this list before the VRAM they describe changes.
        for (const RectHash& h : pack.rect_hashes)
            if (h.vram == q.vram && h.rect.x == p.x && h.rect.y == p.y && h.rect.w == p.w && h.rect.h == p.h)
                return h.hash;
        hashed += uint64_t(p.w) * p.h * 2;
        if (hashed > kMaxHashBytes) {
            overflow = true;
            return 0;
        }
        uint64_t hash = duck_texture_hash_rect(q.vram, q.vram_words, uint16_t(p.x), uint16_t(p.y), uint16_t(p.w),
                                               uint16_t(p.h));
        // A limit of zero turns caching off; otherwise the oldest entry makes room for the new
        // one.
        if (pack.max_hash_cache_entries != 0) {
            if (pack.rect_hashes.size() >= pack.max_hash_cache_entries) pack.rect_hashes.erase(pack.rect_hashes.begin());
            pack.rect_hashes.push_back(RectHash{p, hash, q.vram});
        }
        return hash;
    }

    void pages()
    {
        uint32_t groups = 0;
        uint64_t hashed = 0;
        for (const auto& [region, g] : pack.page_index[q.mode]) {
            // Each group stands for one region within a page, so a single hash of that region
            // serves all its candidate images.
            Rect p{q.page_x + g.offset_x / t, q.page_y + g.offset_y, g.width / t, g.height};
            // Tested before hashing, so regions the draw does not touch cost none of the group or
            // hash budget.
            if (!overlaps(p, r)) continue;
            if (++groups > kMaxPageGroups) {
                overflow = true;
                return;
            }
            uint64_t hash = page_hash(p, hashed);
            if (overflow) return;
            auto found = g.by_hash.find(hash);
            if (found == g.by_hash.end()) continue;
            for (uint32_t i : found->second) {
                if (!next_candidate()) return;
                // Page images are placed relative to the page itself, so the group's offsets
                // already are the origin in texel space.
                if (!evaluate(i, int32_t(g.offset_x), int32_t(g.offset_y), p)) return;
            }
        }
    }
};

bool same_part(const DuckTextureMatch& a, const DuckTextureMatch& b)
{
    // The semi flag, entry index and path are left out on purpose: entries differing in those
    // alone count as the same part, and the merge then picks one by semi.
    return a.key.texpage == b.key.texpage && a.key.format == b.key.format && a.key.hash == b.key.hash &&
           a.key.palette_hash == b.key.palette_hash && a.key.palette_min == b.key.palette_min &&
           a.key.palette_max == b.key.palette_max && a.origin_u == b.origin_u && a.origin_v == b.origin_v &&
           a.span_u == b.span_u && a.span_v == b.span_v && a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h;
}

// Painting order: page parts under upload parts, larger images under smaller ones.
bool paints_first(const DuckTextureMatch& a, const DuckTextureMatch& b)
{
    if (a.key.texpage != b.key.texpage) return a.key.texpage > b.key.texpage;
    uint32_t area_a = uint32_t(a.span_u) * a.span_v, area_b = uint32_t(b.span_u) * b.span_v;
    if (area_a != area_b) return area_a > area_b;
    // Equal areas fall back to entry index and then position, so the order does not depend on the
    // order of collection.
    if (a.decode_key != b.decode_key) return a.decode_key < b.decode_key;
    if (a.y != b.y) return a.y < b.y;
    return a.x < b.x;
}

bool same_query(const HdTextureDrawQuery& a, const HdTextureDrawQuery& b)
{
    // Compares the VRAM pointer, not its contents, so a cached answer holds only while the VRAM
    // and the pack state behind it are unchanged.
    return a.page_x == b.page_x && a.page_y == b.page_y && a.mode == b.mode && a.u_min == b.u_min &&
           a.u_max == b.u_max && a.v_min == b.v_min && a.v_max == b.v_max && a.clut_x == b.clut_x &&
           a.clut_y == b.clut_y && a.vram == b.vram && a.vram_words == b.vram_words;
}

int hand_out(const MatchCacheEntry& entry, DuckTextureMatch* out, uint64_t capacity, uint64_t* count)
{
    // The count stays at the caller's zero when the buffer is too small. The cached entry is kept,
    // so a retry with more room can succeed without a new search.
    if (entry.parts.size() > capacity) return -1;
    std::copy(entry.parts.begin(), entry.parts.end(), out);
    *count = entry.parts.size();
    return entry.result;
}

}  // namespace

bool query_rect(const HdTextureDrawQuery& q, Rect& out)
{
    if (!q.vram || q.vram_words < kVramWords || q.mode > 2 || q.u_max < q.u_min || q.v_max < q.v_min) return false;
    // Accepts page_x in steps of 64 from 0 to 960.
    if ((q.page_x & ~0x3C0u) != 0 || (q.page_y != 0 && q.page_y != 256)) return false;
    // Pages do not wrap round the right edge: in mode 2, page_x 768 still fits and 832 does not.
    if (q.page_x + kPageWidth[q.mode] > 1024) return false;
    const uint32_t s = 2 - q.mode;
    // Widens the sampled texels to whole halfwords. In mode 0, u 5 to 14 covers halfwords 1 to 3,
    // so w is 3.
    Rect r{q.page_x + (uint32_t(q.u_min) >> s), uint32_t(q.page_y) | q.v_min,
           (uint32_t(q.u_max) >> s) - (uint32_t(q.u_min) >> s) + 1, uint32_t(q.v_max) - q.v_min + 1};
    if (q.page_x + (uint32_t(q.u_max) >> s) >= 1024 || r.y + r.h > 512) return false;
    out = r;
    return true;
}

}  // namespace duck

// Returns 1 with parts in painting order, 0 for no match, 2 if a remaining part is ambiguous, and
// -1 on bad arguments, exceeded limits, a short buffer or lack of memory. The count is non-zero
// only with 1.
extern "C" int duck_texture_pack_match_parts(DuckTexturePack* pack, const HdTextureDrawQuery* query, int semi,
                                             DuckTextureMatch* parts, uint64_t capacity, uint64_t* count)
{
    if (!count) return -1;
    *count = 0;
    if (!pack || !query || (!parts && capacity > 0)) return -1;
    duck::Rect r;
    // A query outside the supported ranges counts as no match, not as an error, and is not cached.
    if (!duck::query_rect(*query, r)) return 0;
    const uint32_t want_semi = semi != 0;
    for (const duck::MatchCacheEntry& entry : pack->match_cache)
        if (entry.semi == want_semi && duck::same_query(entry.query, *query))
            return duck::hand_out(entry, parts, capacity, count);

    try {
        duck::Search search{*pack, *query, r, duck::kTexelsPerHalfword[query->mode], {}};
        // evaluate stops at this size, so the vector never reallocates during the search.
        search.parts.reserve(duck::kMaxParts);
        search.uploads();
        if (!search.overflow) search.pages();

        duck::MatchCacheEntry entry;
        entry.query = *query;
        entry.semi = want_semi;
        if (search.overflow) {
            // Noted once per pack, however many queries go over budget. The failure is cached too,
            // so repeating the query does not repeat the costly search.
            if (!pack->budget_noted) {
                pack->budget_noted = 1;
                pack->note("page candidate geometry/hash budget exceeded");
            }
            entry.result = -1;
        } else {
            for (const DuckTextureMatch& p : search.parts) {
                // Of equal parts the first one stays, unless a later one has the wanted semi flag
                // and the stored one does not.
                auto same = std::find_if(entry.parts.begin(), entry.parts.end(),
                                         [&](const DuckTextureMatch& q) { return duck::same_part(p, q); });
                if (same == entry.parts.end()) entry.parts.push_back(p);
                else if (p.key.semi == want_semi && same->key.semi != want_semi) *same = p;
            }
            // Checked after merging, so an ambiguous entry that lost to a better semi match no
            // longer counts.
            bool ambiguous = std::any_of(entry.parts.begin(), entry.parts.end(), [&](const DuckTextureMatch& p) {
                return pack->entries[p.decode_key - 1].ambiguous;
            });
            // The size limit comes before the ambiguity test: more than 64 parts give -1 even if
            // one of them is ambiguous.
            if (entry.parts.size() > duck::kMaxResultParts) {
                entry.result = -1;
                entry.parts.clear();
            } else if (entry.parts.empty()) {
                entry.result = 0;
            } else if (ambiguous) {
                entry.result = 2;
                entry.parts.clear();
            } else {
                entry.result = 1;
                std::sort(entry.parts.begin(), entry.parts.end(), duck::paints_first);
            }
        }
        if (pack->match_cache.size() >= duck::kMatchCacheSize) pack->match_cache.erase(pack->match_cache.begin());
        pack->match_cache.push_back(std::move(entry));
        return duck::hand_out(pack->match_cache.back(), parts, capacity, count);
    } catch (const std::bad_alloc&) {
        return -1;
    }
}

// Narrows the part list to a single image covering the entire sampled range. Returns 1 with that
// image, 0 if none covers it alone, 2 if more than one does or the parts are ambiguous, and -1 on
// failure.
extern "C" int duck_texture_pack_match_draw(DuckTexturePack* pack, const HdTextureDrawQuery* query, int semi,
                                            DuckTextureMatch* out)
{
    if (!out) return -1;
    *out = DuckTextureMatch{};
    if (!pack || !query) return -1;
    // As large as the biggest result the part matcher returns, so the capacity check cannot fail
    // here.
    DuckTextureMatch parts[duck::kMaxResultParts];
    uint64_t count = 0;
    int r = duck_texture_pack_match_parts(pack, query, semi, parts, duck::kMaxResultParts, &count);
    if (r != 1) return r;
    const DuckTextureMatch* whole = nullptr;
    for (uint64_t i = 0; i < count; i++) {
        const DuckTextureMatch& p = parts[i];
        // The query's maxima are inclusive and the part's ends exclusive: u 0 to 63 is covered by
        // x 0 with w 64, since 63 < 64.
        if (p.x <= query->u_min && p.y <= query->v_min && query->u_max < p.x + p.w && query->v_max < p.y + p.h) {
            if (whole) return 2;
            whole = &p;
        }
    }
    if (!whole) return 0;
    *out = *whole;
    return 1;
}

extern "C" int duck_texture_pack_match(DuckTexturePack* pack, const HdTextureDrawQuery* query, DuckTextureMatch* out)
{
    // With semi 0 the merge prefers entries without the semi flag, but one that has it still
    // matches when it has no equal.
    return duck_texture_pack_match_draw(pack, query, 0, out);
}
