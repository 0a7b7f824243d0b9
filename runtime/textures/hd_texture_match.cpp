// Which replacement entry fits a textured draw: the one tracked upload whose intact fragments cover
// every halfword the draw can sample, keyed with the CLUT the draw uses.
#include <new>
#include <vector>

#include "hd_texture_pack_internal.h"

using namespace hdpack;

namespace {

// Decides whether exactly one tracked upload can supply a replacement for all the VRAM a draw may
// sample. The draw's texel ranges become halfword rectangles, the index turns those into candidate
// uploads, and each candidate with an entry for the current CLUT must cover every rectangle with
// its fragments. More than one fitting upload is reported as ambiguous instead of choosing by
// order. Both entry points end in the same checked call, which leaves the match record empty
// unless the result is 1.
struct TexelRange {
    uint32_t low, high;
};

// A minimum above the maximum means the range wraps: 250..5 becomes 250..255 and 0..5. Returns the
// number of ranges written.
size_t texel_ranges(uint8_t min, uint8_t max, TexelRange out[2])
{
    if (min > max) {
        out[0] = {min, 255};
        out[1] = {0, max};
        return 2;
    }
    out[0] = {min, max};
    return 1;
}

// Cuts the upload's fragments out of the query one after another; the query is covered once
// nothing remains. The two vectors belong to the caller so that their storage is reused between
// candidates.
bool upload_covers(const Upload& upload, const Rect& query, std::vector<Fragment>& remaining,
                   std::vector<Fragment>& scratch)
{
    remaining.assign(1, Fragment{query.x, query.y, query.w, query.h, 0, 0});
    for (const Fragment& f : upload.fragments) {
        const Rect cut{f.x, f.y, f.w, f.h};
        scratch.clear();
        for (const Fragment& piece : remaining)
            subtract_fragment(piece, cut, scratch);
        remaining.swap(scratch);
        if (remaining.empty())
            return true;
    }
    return remaining.empty();
}

// Returns 1 for a unique match, 0 for none, 2 for an ambiguous one and -1 if the draw gives no
// rectangles.
int match_impl(const HdTexturePack& pack, const HdTextureDrawQuery& q, HdTexturePackMatch* match)
{
    const uint32_t shift = q.mode == 0 ? 2 : q.mode == 1 ? 1 : 0;
    TexelRange us[2], vs[2];
    const size_t nu = texel_ranges(q.u_min, q.u_max, us);
    const size_t nv = texel_ranges(q.v_min, q.v_max, vs);
    Rect rects[16];
    size_t nrects = 0;
    for (size_t iv = 0; iv < nv; ++iv)
        for (size_t iu = 0; iu < nu; ++iu) {
            const uint32_t column = q.page_x + (us[iu].low >> shift);
            // Counts the halfwords touched, not texels divided by density: in mode 1, u 3..8
            // touches columns 1 to 4, so the width is 4.
            const uint32_t width = (us[iu].high >> shift) - (us[iu].low >> shift) + 1;
            nrects += physical_rects(column, q.page_y + vs[iv].low, width, vs[iv].high - vs[iv].low + 1,
                                     rects + nrects);
        }
    if (nrects == 0)
        return -1;

    // Mode 2 samples colours directly, so its entries are looked up with a CLUT value of 0.
    const uint32_t clut_crc = q.mode == 2 ? 0 : hd_texture_hash_clut(q.vram, q.vram_words, q.clut_x, q.clut_y, q.mode);

    std::vector<uint64_t> ids;
    upload_index_collect(pack, rects, nrects, ids);
    if (ids.empty())
        return 0;

    const Upload* found_upload = nullptr;
    const EntryRecord* found_entry = nullptr;
    std::vector<Fragment> remaining, scratch;
    for (uint64_t id : ids) {
        const Upload* tracked = upload_lookup(pack, id);
        if (!tracked)
            continue;
        const Upload& upload = *tracked;
        const auto entry = pack.entries.find(make_key(upload.upload_crc, clut_crc));
        if (entry == pack.entries.end())
            continue;
        bool covered = true;
        // All rectangles must be covered by this same upload; coverage pieced together from
        // several uploads does not count.
        for (size_t i = 0; i < nrects && covered; ++i)
            covered = upload_covers(upload, rects[i], remaining, scratch);
        if (!covered)
            continue;
        if (entry->second.ambiguous || found_upload)
            return 2;
        found_upload = &upload;
        found_entry = &entry->second;
    }
    if (!found_upload)
        return 0;

    if (match) {
        // The path and value pointers refer to strings inside the pack's entry, so they are valid
        // only as long as that entry is unchanged.
        match->upload_crc = found_entry->upload_crc;
        match->clut_crc = found_entry->clut_crc;
        match->path = found_entry->path.c_str();
        match->value = found_entry->value.c_str();
        match->upload_id = found_upload->id;
        match->upload_width = found_upload->width;
        match->upload_height = found_upload->height;
        const uint32_t column = (q.page_x + (uint32_t(q.u_min) >> shift)) & (kVramWidth - 1);
        const uint32_t row = (q.page_y + uint32_t(q.v_min)) & (kVramHeight - 1);
        // Finds where in the original upload the draw's first texel came from. A fragment at x 320
        // with source_x 16 puts column 325 at source column 21.
        for (const Fragment& f : found_upload->fragments) {
            if (column >= f.x && column < f.x + f.w && row >= f.y && row < f.y + f.h) {
                match->source_x = uint16_t(column - f.x + f.source_x);
                match->source_y = uint16_t(row - f.y + f.source_y);
                break;
            }
        }
    }
    return 1;
}

}  // namespace

extern "C" {

int hd_texture_pack_match(const HdTexturePack* pack, const HdTextureDrawQuery* query, HdTexturePackMatch* match)
{
    if (match)
        *match = {};
    if (!pack || !query || query->mode > 2 || !query->vram || query->vram_words < kVramWords)
        return -1;
    try {
        const int result = match_impl(*pack, *query, match);
        if (result != 1 && match)
            *match = {};
        return result;
    } catch (const std::bad_alloc&) {
        if (match)
            *match = {};
        return -1;
    }
}

// Unlike a query built from ordered bounds, this accepts a minimum above the maximum, which the
// matcher treats as a range wrapping past 255.
int hd_texture_pack_match_draw(const HdTexturePack* pack, uint16_t texpage, uint16_t clut_x, uint16_t clut_y,
                               uint8_t u_min, uint8_t u_max, uint8_t v_min, uint8_t v_max, const uint16_t* vram,
                               size_t vram_words, HdTexturePackMatch* match)
{
    const uint8_t mode = uint8_t((texpage >> 7) & 3);
    if (mode == 3) {
        if (match)
            *match = {};
        return -1;
    }
    HdTextureDrawQuery query{};
    query.page_x = uint16_t((texpage & 15) * 64);
    query.page_y = (texpage & 0x10) ? 256 : 0;
    query.mode = mode;
    query.u_min = u_min;
    query.u_max = u_max;
    query.v_min = v_min;
    query.v_max = v_max;
    query.clut_x = clut_x;
    query.clut_y = clut_y;
    query.vram = vram;
    query.vram_words = vram_words;
    return hd_texture_pack_match(pack, &query, match);
}

}  // extern "C"
