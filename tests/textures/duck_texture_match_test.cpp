// Draw matching of the content-hashed pack, on VRAM filled by the test and names whose hashes the
// test computes itself.
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <xxhash.h>

#include "duck_texture_pack_internal.h"
#include "psx/duck_texture_pack.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Lets unique_ptr release the pack through the C API's destroy call. unique_ptr skips its deleter
// for null, so a fixture whose open() was never reached tears down without calling it.
struct DuckDeleter {
    void operator()(DuckTexturePack* p) const { duck_texture_pack_destroy(p); }
};
using DuckPtr = std::unique_ptr<DuckTexturePack, DuckDeleter>;

// clut_hash() and query() both read row kClutY, so a palette hash put into a name belongs to the
// same words the draw refers to. The tests write VRAM well above row 480, which keeps those
// palette words stable.
constexpr uint16_t kClutX = 0, kClutY = 480;

// Each test hashes rectangles of its own VRAM, writes files named after those hashes, opens the
// pack on them, tracks uploads and then asks for matches. The order matters: a name carries the
// hash of the words present when it was built, and track() and match() need the pack that open()
// creates.
class DuckMatch : public ::testing::Test {
protected:
    void SetUp() override
    {
        vram.resize(1024 * 512);
        // The fixed seed gives the same VRAM in every run. Random words also keep different
        // rectangles from sharing a hash, which a flat fill would cause.
        std::mt19937 rng(5);
        for (uint16_t& w : vram) w = static_cast<uint16_t>(rng());
    }
    // Joins the rows without the rest of each 1024-word line, so equal images hash alike wherever
    // they lie. There is no bounds check: x + w must stay within 1024 and y + h within 512.
    uint64_t rect_hash(uint32_t x, uint32_t y, uint32_t w, uint32_t h) const
    {
        std::vector<uint16_t> words;
        for (uint32_t row = y; row < y + h; row++)
            for (uint32_t col = x; col < x + w; col++) words.push_back(vram[row * 1024 + col]);
        return XXH3_64bits(words.data(), words.size() * 2);  // little-endian host
    }
    uint64_t clut_hash(uint32_t clut_x, uint32_t n) const { return rect_hash(clut_x, kClutY, n, 1); }
    static std::string p4(const char* kind, uint64_t hash, uint64_t pal, uint32_t sw, uint32_t sh, uint32_t ox,
                          uint32_t oy, uint32_t w, uint32_t h, uint32_t lo = 0, uint32_t hi = 15)
    {
        return palettized(kind, "P4", hash, pal, sw, sh, ox, oy, w, h, lo, hi);
    }
    // sw and sh give the source in halfwords, while ox and w count texels: a P4 source of 16
    // halfwords is 64 texels wide, and a P8 source of 4 is 8 wide. Hashes are printed in upper
    // case here and in lower case by c16(), so both spellings reach the parser.
    static std::string palettized(const char* kind, const char* format, uint64_t hash, uint64_t pal, uint32_t sw, uint32_t sh, uint32_t ox,
                          uint32_t oy, uint32_t w, uint32_t h, uint32_t lo, uint32_t hi)
    {
        char name[200];
        std::snprintf(name, sizeof name, "%s-%s-%016" PRIX64 "-%016" PRIX64 "-%ux%u-%u-%u-%ux%u-P%u-%u.png", kind,
                      format, hash, pal, sw, sh, ox, oy, w, h, lo, hi);
        return name;
    }
    // semi goes directly before the format, so "ST" yields STC16. Direct-colour names have neither
    // a palette hash nor a palette range.
    static std::string c16(const char* kind, uint64_t hash, uint32_t sw, uint32_t sh, uint32_t ox, uint32_t oy,
                           uint32_t w, uint32_t h, const char* semi = "")
    {
        char name[200];
        std::snprintf(name, sizeof name, "%s-%sC16-%016" PRIx64 "-%ux%u-%u-%u-%ux%u.png", kind, semi, hash, sw, sh, ox, oy,
                      w, h);
        return name;
    }
    // The files hold a single "x" rather than an image, so these tests depend on file names alone.
    // The function returns void because ASSERT_EQ can only be used in such functions.
    void open(const std::vector<std::string>& names)
    {
        for (const std::string& n : names) {
            fs::create_directories(dir.path / "replacements");
            std::ofstream(dir.path / "replacements" / n) << "x";
        }
        DuckTexturePack* p = nullptr;
        char error[128];
        ASSERT_EQ(duck_texture_pack_create(dir.path.c_str(), &p, error, sizeof error), 1) << error;
        pack.reset(p);
    }
    int track(uint32_t x, uint32_t y, uint32_t w, uint32_t h)
    {
        return duck_texture_pack_track_upload(pack.get(), x, y, w, h, vram.data(), vram.size());
    }
    // page_x is in VRAM halfwords, and modes 0, 1 and 2 are 4-bit, 8-bit and 15-bit texels. The u
    // and v bounds are inclusive, so 40 to 47 is 8 texels. The query points into vram and must not
    // outlive it or a resize.
    HdTextureDrawQuery query(uint16_t page_x, uint8_t mode, uint8_t u0 = 0, uint8_t u1 = 255, uint8_t v0 = 0,
                             uint8_t v1 = 255, uint16_t clut_x = kClutX) const
    {
        return HdTextureDrawQuery{page_x, 0, mode, u0, u1, v0, v1, clut_x, kClutY, vram.data(), vram.size()};
    }
    int match(const HdTextureDrawQuery& q, int semi = 0, uint64_t capacity = 64)
    {
        // Parts are cleared and count is set to 99 before the call, so a count of 0 afterwards was
        // written by the callee and is not left over. capacity may be lowered for a test but must
        // not exceed these 64 elements.
        parts.assign(64, DuckTextureMatch{});
        count = 99;
        return duck_texture_pack_match_parts(pack.get(), &q, semi, parts.data(), capacity, &count);
    }

    // Members are destroyed in reverse order, so the pack goes before the VRAM and the directory
    // it was opened on.
    TempDir dir;
    std::vector<uint16_t> vram;
    DuckPtr pack;
    std::vector<DuckTextureMatch> parts;
    uint64_t count = 0;
};

TEST_F(DuckMatch, UploadEntryPlacedInPageTexels)
{
    uint64_t h = rect_hash(648, 8, 16, 64);
    uint64_t pal = clut_hash(kClutX, 16);
    // The second name differs from the first only in its source width, 17 instead of 16. The third
    // replaces a 16x8 piece at offset (8, 4) of the same upload.
    open({p4("texupload", h, pal, 16, 64, 0, 0, 64, 64), p4("texupload", h, pal, 17, 64, 0, 0, 64, 64),
          p4("texupload", h, pal, 16, 64, 8, 4, 16, 8)});
    ASSERT_EQ(track(648, 8, 16, 64), 1);
    ASSERT_EQ(match(query(640, 0)), 1);
    ASSERT_EQ(count, 2u);  // the 17-halfword entry never matches
    // The upload starts 648 - 640 = 8 halfwords into the page, and a halfword holds four 4-bit
    // texels: 8 * 4 = 32. Rows need no scaling, so v stays 8.
    EXPECT_EQ(parts[0].origin_u, 32);
    EXPECT_EQ(parts[0].origin_v, 8);
    EXPECT_EQ(parts[0].span_u, 64);
    EXPECT_EQ(parts[0].span_v, 64);
    EXPECT_EQ(parts[0].x, 32);
    EXPECT_EQ(parts[0].w, 64);
    EXPECT_EQ(parts[0].h, 64);
    EXPECT_STREQ(fs::path(parts[0].path).filename().c_str(), p4("texupload", h, pal, 16, 64, 0, 0, 64, 64).c_str());
    EXPECT_EQ(parts[1].origin_u, 40);  // smaller image painted later
    EXPECT_EQ(parts[1].origin_v, 12);
    EXPECT_EQ(parts[1].w, 16);
    EXPECT_TRUE(pack->uploads[0].source->used_by_draw);

    // A draw reading only part of the image: clipped to it. A draw beside the sub-image misses it.
    ASSERT_EQ(match(query(640, 0, 40, 47, 14, 15)), 1);
    ASSERT_EQ(count, 2u);
    // x, w and h describe the overlap with the draw, here u 40 to 47 and v 14 to 15, hence 8x2. In
    // the full-page draw above x equalled origin_u because nothing was cut off.
    EXPECT_EQ(parts[0].x, 40);
    EXPECT_EQ(parts[0].w, 8);
    EXPECT_EQ(parts[0].h, 2);
    DuckTextureMatch whole{};
    HdTextureDrawQuery inner = query(640, 0, 40, 47, 14, 15), corner = query(640, 0, 32, 39, 8, 9);
    // The single-match call gives 2 where both images cover the draw. The corner draw ends at u
    // 39, just before the sub-image starts at 40, so one image remains and the result is 1.
    EXPECT_EQ(duck_texture_pack_match(pack.get(), &inner, &whole), 2);
    EXPECT_EQ(duck_texture_pack_match(pack.get(), &corner, &whole), 1);
    EXPECT_EQ(whole.span_u, 64);
    ASSERT_EQ(match(query(640, 0, 32, 35, 8, 8)), 1);
    EXPECT_EQ(count, 1u);
    // Another CLUT: no palette match.
    EXPECT_EQ(match(query(640, 0, 0, 255, 0, 255, 16)), 0);
    EXPECT_EQ(count, 0u);
}

TEST_F(DuckMatch, PaletteRanges)
{
    uint64_t h = rect_hash(0, 0, 4, 4);
    // The source is 4 halfwords wide: 16 texels as P4, 8 as P8. The two P8 names share the upload
    // hash and differ only in how many palette entries were hashed.
    open({p4("texupload", h, clut_hash(1008, 8), 4, 4, 0, 0, 16, 4, 4, 11),
          palettized("texupload", "P8", h, clut_hash(1008, 16), 4, 4, 0, 0, 8, 4, 0, 255),
          palettized("texupload", "P8", h, clut_hash(992, 32), 4, 4, 0, 0, 8, 4, 0, 255)});
    ASSERT_EQ(track(0, 0, 4, 4), 1);
    // 4..11 hashes 8 entries from the CLUT's start, not from entry 4.
    ASSERT_EQ(match(query(0, 0, 0, 15, 0, 3, 1008)), 1);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(parts[0].key.palette_min, 4);
    // The full 8-bit range is cut at the VRAM edge: 16 entries from 1008, 32 from 992.
    ASSERT_EQ(match(query(0, 1, 0, 7, 0, 3, 1008)), 1);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(parts[0].key.palette_max, 255);
    EXPECT_EQ(parts[0].key.palette_hash, clut_hash(1008, 16));
    ASSERT_EQ(match(query(0, 1, 0, 7, 0, 3, 992)), 1);
    EXPECT_EQ(parts[0].key.palette_hash, clut_hash(992, 32));
    EXPECT_EQ(match(query(0, 0, 0, 15, 0, 3, 1000)), 0);  // CLUT not on a 16-halfword boundary
}

TEST_F(DuckMatch, PagePartsComeFirstThenLargerImagesThenPositions)
{
    // The upload covers u 8 to 39 and v 0 to 31, so it overlaps the page group. The group has 256
    // texels against 1024 but still comes first: being a page part outranks size.
    uint64_t up = rect_hash(8, 0, 32, 32);
    uint64_t page = rect_hash(0, 16, 16, 16);  // page group at texels (0, 16), 16x16, mode 2
    open({c16("texupload", up, 32, 32, 0, 0, 32, 32), c16("texpage", page, 256, 256, 0, 16, 16, 16)});
    ASSERT_EQ(track(8, 0, 32, 32), 1);
    ASSERT_EQ(match(query(0, 2)), 1);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(parts[0].key.texpage, 1);
    EXPECT_EQ(parts[0].origin_u, 0);
    EXPECT_EQ(parts[0].origin_v, 16);
    EXPECT_EQ(parts[1].key.texpage, 0);
    EXPECT_EQ(parts[1].origin_u, 8);
    // Just the page group's rectangle is in this cache after the match.
    ASSERT_EQ(pack->rect_hashes.size(), 1u);
    EXPECT_EQ(pack->rect_hashes[0].hash, page);

    // The same entry at three places sorts by y, then x.
    for (auto [x, y] : {std::pair{600, 40}, {500, 90}, {700, 40}})
        for (uint32_t r = 0; r < 32; r++)
            std::copy_n(&vram[r * 1024 + 8], 32, &vram[(y + r) * 1024 + x]);
    ASSERT_EQ(track(600, 40, 32, 32), 1);
    ASSERT_EQ(track(500, 90, 32, 32), 1);
    ASSERT_EQ(track(700, 40, 32, 32), 1);
    // The page spans 512 to 767. The copies at y 40 come first, at 600 - 512 = 88 and 700 - 512 =
    // 188. The one at (500, 90) is last because of its y, although it starts 12 texels left of the
    // page.
    ASSERT_EQ(match(query(512, 2)), 1);
    ASSERT_EQ(count, 3u);
    EXPECT_EQ(parts[0].origin_u, 600 - 512);
    EXPECT_EQ(parts[1].origin_u, 700 - 512);
    EXPECT_EQ(parts[2].origin_v, 90);
    EXPECT_EQ(match(query(256, 2)), 1);  // 500..531 reaches into the page at 256
    EXPECT_EQ(count, 1u);
}

TEST_F(DuckMatch, AmbiguousSemiAndMerging)
{
    uint64_t h = rect_hash(0, 0, 8, 8);
    open({c16("texupload", h, 8, 8, 0, 0, 8, 8), c16("texupload", h, 8, 8, 0, 0, 8, 8, "ST")});
    ASSERT_EQ(track(0, 0, 8, 8), 1);
    // An ST entry and a plain one at the same place are one part: the draw's own kind wins.
    ASSERT_EQ(match(query(0, 2)), 1);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(parts[0].key.semi, 0);
    ASSERT_EQ(match(query(0, 2), 1), 1);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(parts[0].key.semi, 1);
    // The flags are set directly on the loaded entries, so the cache has to be emptied by hand.
    // Otherwise the result stored before the change could still answer the same draw.
    pack->entries[0].ambiguous = true;
    pack->entries[1].ambiguous = true;
    pack->match_cache.clear();
    // 2 reports an ambiguous match and comes with no parts, unlike a miss, which returns 0.
    EXPECT_EQ(match(query(0, 2)), 2);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(match(query(0, 2)), 2);  // cached
    EXPECT_EQ(pack->match_cache.size(), 1u);
}

TEST_F(DuckMatch, LimitsCapacityAndBadQueries)
{
    // Fills row 0 up to column 255 and row 1 up to column 43 with one value, so each 1x1 upload
    // there has the same hash and matches the single entry.
    for (uint32_t i = 0; i < 300; i++) vram[(i / 256) * 1024 + i % 256] = 0x1234;
    uint64_t h = rect_hash(0, 0, 1, 1);
    open({c16("texupload", h, 1, 1, 0, 0, 1, 1)});
    for (uint32_t x = 0; x < 65; x++) ASSERT_EQ(track(x, 0, 1, 1), 1);
    EXPECT_EQ(match(query(0, 2)), -1);  // 65 distinct parts
    // Running out of room for parts leaves no note, in contrast to the budget failure further
    // down.
    EXPECT_EQ(pack->note_count, 0u);
    ASSERT_EQ(match(query(0, 2, 0, 1, 0, 0)), 1);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(match(query(0, 2, 0, 1, 0, 0), 0, 1), -1);  // capacity 1, two parts
    EXPECT_EQ(match(query(0, 2, 1, 2, 0, 0), 0, 1), -1);  // a miss over capacity: cached all the same
    size_t cached = pack->match_cache.size();
    EXPECT_EQ(match(query(0, 2, 1, 2, 0, 0), 0, 1), -1);  // hit
    EXPECT_EQ(pack->match_cache.size(), cached);
    // The same draw succeeds once there is room for two parts, so the earlier -1 depended on the
    // caller's capacity and not on the draw.
    EXPECT_EQ(match(query(0, 2, 1, 2, 0, 0), 0, 2), 1);

    for (uint32_t i = 65; i < 300; i++) ASSERT_EQ(track(i % 256, i / 256, 1, 1), 1);
    EXPECT_EQ(match(query(0, 2)), -1);  // past 256 collected parts: budget
    EXPECT_EQ(match(query(0, 2, 0, 255, 0, 1)), -1);
    // Two draws have failed on the budget by now, yet the note is recorded once.
    EXPECT_EQ(pack->note_count, 1u);
    EXPECT_EQ(pack->notes, "page candidate geometry/hash budget exceeded");

    cached = pack->match_cache.size();
    // Malformed draws are plain misses with 0 and must not add cache entries. The cases are a page
    // x off the 64-halfword grid, a page y that is neither 0 nor 256, u bounds in reverse, and a
    // page running past the right edge.
    HdTextureDrawQuery bad = query(32, 2);
    EXPECT_EQ(match(bad), 0);
    bad = query(0, 2);
    bad.page_y = 128;
    EXPECT_EQ(match(bad), 0);
    bad = query(0, 2, 5, 4);
    EXPECT_EQ(match(bad), 0);
    bad = query(960, 1);  // 128 halfwords from 960 pass the edge
    EXPECT_EQ(match(bad), 0);
    EXPECT_EQ(pack->match_cache.size(), cached);
    HdTextureDrawQuery q = query(0, 2);
    // Null arguments give -1, which keeps a wrong call apart from a draw without a match.
    EXPECT_EQ(duck_texture_pack_match_parts(pack.get(), &q, 0, nullptr, 1, &count), -1);
    EXPECT_EQ(duck_texture_pack_match_parts(pack.get(), &q, 0, parts.data(), 1, nullptr), -1);
    EXPECT_EQ(duck_texture_pack_match_parts(nullptr, &q, 0, parts.data(), 1, &count), -1);
    EXPECT_EQ(duck_texture_pack_match(pack.get(), &q, nullptr), -1);
}

TEST_F(DuckMatch, CandidateAndHashingBudgets)
{
    // 4097 entries under one upload hash, none with this CLUT's palette: the candidate budget.
    uint64_t h = rect_hash(0, 0, 4, 4);
    std::vector<std::string> names;
    for (uint64_t pal = 1; pal <= 4097; pal++) names.push_back(p4("texupload", h, pal, 4, 4, 0, 0, 16, 4));
    // Page groups of one 15-bit page: 40 of nearly a whole page pass 4 MiB of fresh hashing.
    for (uint32_t i = 0; i < 40; i++) names.push_back(c16("texpage", i + 1, 256, 256, 0, 0, 256, 256 - i));
    open(names);
    ASSERT_EQ(track(0, 0, 4, 4), 1);
    EXPECT_EQ(match(query(0, 0, 0, 15, 0, 3)), -1);
    EXPECT_EQ(pack->notes, "page candidate geometry/hash budget exceeded");
    EXPECT_EQ(match(query(256, 2)), -1);
    // The two draws exceed different budgets but share one note.
    EXPECT_EQ(pack->note_count, 1u);
    // Hashes cached by the failed call count no more: a second miss gets further.
    pack->match_cache.clear();
    size_t cached_hashes = pack->rect_hashes.size();
    EXPECT_GT(cached_hashes, 20u);
    // About 34 of the 40 rectangles fit into 4 MiB, so the second call has only a few left to
    // hash. It finishes and reports a true miss, 0 instead of -1.
    EXPECT_EQ(match(query(256, 2)), 0);
}

TEST_F(DuckMatch, InvalidationPrunesOnlyTouchedResults)
{
    uint64_t h = rect_hash(0, 0, 8, 8);
    open({c16("texupload", h, 8, 8, 0, 0, 8, 8)});
    ASSERT_EQ(track(0, 0, 8, 8), 1);
    ASSERT_EQ(match(query(0, 2)), 1);
    // The entry is C16, so a 4-bit draw misses it. The miss is cached as well and depends on both
    // its page and its 16 palette words.
    ASSERT_EQ(match(query(0, 0)), 0);    // 4-bit draw, CLUT at (0, 480)
    ASSERT_EQ(match(query(512, 2)), 0);
    ASSERT_EQ(pack->match_cache.size(), 3u);
    // Column 700 lies within the page at 512, but row 300 is below its 256 rows. No VRAM word
    // changes in these calls: pruning goes by the rectangle alone.
    duck_texture_pack_invalidate(pack.get(), 700, 300, 4, 4);  // nothing of theirs
    EXPECT_EQ(pack->match_cache.size(), 3u);
    // Column 10 of row 480 is inside the palette's columns 0 to 15. The two 15-bit draws use no
    // CLUT, so their results stay.
    duck_texture_pack_invalidate(pack.get(), 10, 480, 1, 1);  // the 4-bit draw's palette
    EXPECT_EQ(pack->match_cache.size(), 2u);
    duck_texture_pack_invalidate(pack.get(), 600, 100, 1, 1);  // the page at 512
    ASSERT_EQ(pack->match_cache.size(), 1u);
    ASSERT_EQ(track(0, 0, 8, 8), 1);  // an upload clears the cache
    EXPECT_TRUE(pack->match_cache.empty());
    EXPECT_EQ(match(query(0, 2)), 1);
}

}  // namespace
