/*
 * Checks that a draw finds its replacement texture when exactly one tracked upload still holds
 * everything the draw samples. Scene names files after CRCs of generated upload words and CLUTs,
 * has a pack made from them, then puts the uploads into its own VRAM and reports them to the pack.
 * query() points at that same VRAM, so build() has to run first. The table test compares result
 * codes and match fields; the other tests cover ambiguous records and refused queries.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pack_fixture.h"

namespace {

constexpr uint16_t kClut4X = 0, kClut4Y = 480;   // 16 entries
constexpr uint16_t kClut8X = 0, kClut8Y = 481;   // 256 entries
constexpr uint16_t kOtherClutX = 16;             // different entries, same row as the 4-bit CLUT

// kAmbiguous gives an upload two files whose names differ in letter case alone, so both spell the
// same key.
enum EntryKind { kNoEntry, kEntry, kAmbiguous };

struct Up {
    // In halfwords. x + w may pass 1024 and y + h may pass 512; build() then wraps the rest round
    // to column or row 0.
    uint16_t x, y, w, h;
    EntryKind entry;
};
struct Write {
    uint16_t x, y, w, h;
};
struct Draw {
    uint16_t page_x, page_y;
    // u and v are texels within the page: four per halfword across in mode 0, two in mode 1, one
    // in mode 2. A u_min above u_max wraps, so 250..5 means 250..255 and 0..5.
    uint8_t mode, u_min, u_max, v_min, v_max;
    uint16_t clut_x = 0xFFFF;  // 0xFFFF: the CLUT of the mode
};

// The words depend on size and seed alone, so build() can ask twice and get the same data. The
// upload's index is the seed and keeps equal sizes apart: seed 0 changes nothing, seed 1 flips
// each word with 0x79B1.
std::vector<uint16_t> words_for(const Up& u, uint32_t seed)
{
    std::vector<uint16_t> words(size_t(u.w) * u.h);
    for (size_t i = 0; i < words.size(); ++i)
        words[i] = uint16_t((i + 1) * 40503u ^ seed * 2654435761u);
    return words;
}

// build() may run once per Scene, because crcs grows by appending and its index must stay the
// upload's index. pack is declared after dir and so is destroyed before it.
struct Scene {
    TempDir dir;
    std::vector<uint16_t> vram = std::vector<uint16_t>(1024 * 512);
    PackPtr pack;
    std::vector<uint32_t> crcs;

    // Hashes the palette as vram holds it at the time of the call; mode 2 has none and gives 0.
    // The slice does not wrap, so x + n must stay within 1024.
    uint32_t clut_crc(uint8_t mode, uint16_t clut_x) const
    {
        if (mode == 2)
            return 0;
        const uint16_t x = clut_x != 0xFFFF ? clut_x : mode == 0 ? kClut4X : kClut8X;
        const uint16_t y = mode == 0 ? kClut4Y : kClut8Y;
        const uint32_t n = mode == 0 ? 16 : 256;
        return words_crc(std::vector<uint16_t>(vram.begin() + y * 1024 + x, vram.begin() + y * 1024 + x + n));
    }

    // Names a file for every upload that has an entry under the draw's mode, builds the pack, then
    // writes and tracks the uploads in order and applies the writes.
    void build(const std::vector<Up>& uploads, const std::vector<Write>& writes, uint8_t mode)
    {
        // The background has to vary, or both CLUTs on row 480 would hash alike and the case with
        // another CLUT could match.
        for (size_t i = 0; i < vram.size(); ++i)
            vram[i] = uint16_t(i * 2246822519u >> 9);
        std::vector<PackFile> files = {{"ffffffff-ffffffff.png", {}}};
        for (size_t i = 0; i < uploads.size(); ++i) {
            crcs.push_back(words_crc(words_for(uploads[i], uint32_t(i))));
            // The CLUT is hashed before any upload reaches vram. An upload that overlapped the
            // palette of its own draw would leave the file named after a CLUT that is gone.
            const std::string name = key_name(crcs[i], clut_crc(mode, 0xFFFF));
            if (uploads[i].entry != kNoEntry)
                files.push_back({name, {}});
            if (uploads[i].entry == kAmbiguous) {
                std::string upper = name;
                for (char& c : upper)
                    c = char(std::toupper(static_cast<unsigned char>(c)));
                files.push_back({upper, {}});
            }
        }
        pack = make_pack(dir, files);
        // Order matters: a new pack numbers the uploads from 1 in this order, and a later one
        // takes over halfwords it shares with an earlier one.
        for (size_t i = 0; i < uploads.size(); ++i) {
            const Up& u = uploads[i];
            const std::vector<uint16_t> words = words_for(u, uint32_t(i));
            for (uint32_t r = 0; r < u.h; ++r)
                for (uint32_t c = 0; c < u.w; ++c)
                    vram[((u.y + r) & 511) * 1024 + ((u.x + c) & 1023)] = words[r * u.w + c];
            uint32_t crc = 0;
            // A failed assertion returns from build() alone, so the table test asks
            // HasFatalFailure() before it goes on.
            ASSERT_EQ(hd_texture_pack_track_upload(pack.get(), u.x, u.y, u.w, u.h, words.data(), words.size(), &crc), 1);
            ASSERT_EQ(crc, crcs[i]);
        }
        // These writes reach the pack's record but not vram, so a draw that fails afterwards fails
        // by the record and not by changed pixels.
        for (const Write& w : writes)
            hd_texture_pack_invalidate(pack.get(), w.x, w.y, w.w, w.h);
    }

    HdTextureDrawQuery query(const Draw& d) const
    {
        HdTextureDrawQuery q{};
        q.page_x = d.page_x;
        q.page_y = d.page_y;
        q.mode = d.mode;
        q.u_min = d.u_min;
        q.u_max = d.u_max;
        q.v_min = d.v_min;
        q.v_max = d.v_max;
        q.clut_x = d.clut_x != 0xFFFF ? d.clut_x : d.mode == 0 ? kClut4X : kClut8X;
        q.clut_y = d.mode == 0 ? kClut4Y : kClut8Y;
        q.vram = vram.data();
        q.vram_words = vram.size();
        return q;
    }
};

TEST(HdTextureMatch, DrawsFindTheUploadThatCoversThem)
{
    struct Case {
        const char* name;
        std::vector<Up> uploads;
        std::vector<Write> writes;
        Draw draw;
        int expected;
        size_t upload = 0;  // index of the matched upload
        uint16_t source_x = 0, source_y = 0;
    };
    // The source is the draw's first halfword measured inside the upload. At the right edge, the
    // upload at 1000 has 24 columns before the wrap, so column 2 is source 24 + 2 = 26; at the
    // bottom, 12 rows plus row 4 give 16. In the 8-bit case u 3 lies in halfword 3 / 2 = 1. Page
    // 960 with u up to 255 ends at 1215, which is column 191, so a 255 wide upload misses by one.
    const std::vector<Case> cases = {
        {"4-bit page 64,256 reads 64..127 x 256..511", {{64, 256, 64, 256, kEntry}}, {},
         {64, 256, 0, 0, 255, 0, 255}, 1, 0, 0, 0},
        {"one halfword column short", {{64, 256, 63, 256, kEntry}}, {}, {64, 256, 0, 0, 255, 0, 255}, 0},
        {"one row short", {{64, 257, 64, 255, kEntry}}, {}, {64, 256, 0, 0, 255, 0, 255}, 0},
        {"u wraps 250..5", {{0, 0, 256, 16, kEntry}}, {}, {0, 0, 2, 250, 5, 0, 15}, 1, 0, 250, 0},
        {"u wraps, the middle is not needed", {{0, 0, 6, 16, kEntry}, {250, 0, 6, 16, kNoEntry}}, {},
         {0, 0, 2, 250, 5, 0, 15}, 0},
        {"v wraps 250..5", {{0, 256, 16, 256, kEntry}}, {}, {0, 256, 2, 0, 15, 250, 5}, 1, 0, 0, 250},
        {"15-bit page 960 runs on at column 0", {{960, 0, 256, 16, kEntry}}, {}, {960, 0, 2, 0, 255, 0, 15}, 1, 0,
         0, 0},
        {"15-bit page 960 needs columns 0..191", {{960, 0, 255, 16, kEntry}}, {}, {960, 0, 2, 0, 255, 0, 15}, 0},
        {"8-bit texels are two per halfword", {{128, 0, 128, 8, kEntry}}, {}, {128, 0, 1, 3, 255, 2, 7}, 1, 0, 1, 2},
        {"adjacent uploads cover only together", {{0, 0, 32, 16, kEntry}, {32, 0, 32, 16, kEntry}}, {},
         {0, 0, 2, 0, 63, 0, 15}, 0},
        {"a halfword written over", {{0, 0, 64, 64, kEntry}}, {{10, 10, 1, 1}}, {0, 0, 2, 0, 63, 0, 63}, 0},
        {"elsewhere on the written upload", {{0, 0, 64, 64, kEntry}}, {{10, 10, 1, 1}}, {0, 0, 2, 32, 63, 32, 63}, 1,
         0, 32, 32},
        {"cut in two pieces that still cover", {{0, 0, 64, 64, kEntry}}, {{0, 20, 64, 1}},
         {0, 0, 2, 0, 63, 21, 63}, 1, 0, 0, 21},
        {"the matched entry is ambiguous", {{0, 0, 64, 64, kAmbiguous}}, {}, {0, 0, 2, 0, 63, 0, 63}, 2},
        {"an upload without entry beside the covering one", {{0, 0, 16, 64, kNoEntry}, {16, 0, 64, 64, kEntry}}, {},
         {16, 0, 2, 0, 63, 0, 63}, 1, 1, 0, 0},
        {"another CLUT is another key", {{0, 0, 64, 64, kEntry}}, {}, {0, 0, 0, 0, 255, 0, 63, kOtherClutX}, 0},
        {"a draw where nothing was uploaded", {{0, 0, 64, 64, kEntry}}, {}, {512, 0, 2, 0, 63, 0, 63}, 0},
        {"source after a wrap at the right edge", {{1000, 0, 64, 16, kEntry}}, {}, {0, 0, 2, 2, 10, 3, 15}, 1, 0,
         26, 3},
        {"source after a wrap at the bottom edge", {{0, 500, 16, 64, kEntry}}, {}, {0, 0, 2, 0, 15, 4, 40}, 1, 0, 0,
         16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene;
        scene.build(c.uploads, c.writes, c.draw.mode);
        if (HasFatalFailure())
            return;
        const HdTextureDrawQuery q = scene.query(c.draw);
        HdTexturePackMatch match;
        // Junk in the output shows that a failed match really writes the null path and zero id.
        std::memset(&match, 0xAB, sizeof match);
        const int result = hd_texture_pack_match(scene.pack.get(), &q, &match);
        ASSERT_EQ(result, c.expected);
        EXPECT_EQ(hd_texture_pack_match(scene.pack.get(), &q, nullptr), c.expected);
        if (result != 1) {
            EXPECT_EQ(match.path, nullptr);
            EXPECT_EQ(match.upload_id, 0u);
            continue;
        }
        const Up& u = c.uploads[c.upload];
        EXPECT_EQ(match.upload_crc, scene.crcs[c.upload]);
        EXPECT_EQ(match.clut_crc, scene.clut_crc(c.draw.mode, c.draw.clut_x));
        EXPECT_EQ(std::string(match.path), (scene.dir.path / key_name(match.upload_crc, match.clut_crc)).string());
        EXPECT_STREQ(match.value, "");
        EXPECT_EQ(match.upload_id, c.upload + 1);
        EXPECT_EQ(match.upload_width, u.w);
        EXPECT_EQ(match.upload_height, u.h);
        EXPECT_EQ(match.source_x, c.source_x);
        EXPECT_EQ(match.source_y, c.source_y);
    }
}

// Uploads may overlap each other only through a loaded record: two that cover one draw are ambiguous.
TEST(HdTextureMatch, TwoCoveringUploadsAreAmbiguous)
{
    Scene scene;
    scene.build({{0, 0, 8, 8, kEntry}}, {}, 2);
    const uint32_t crc = scene.crcs[0];
    std::vector<uint8_t> blob;
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            blob.push_back(uint8_t(v >> (8 * i)));
    };
    auto u16s = [&](std::initializer_list<uint32_t> values) {
        for (uint32_t v : values) {
            blob.push_back(uint8_t(v));
            blob.push_back(uint8_t(v >> 8));
        }
    };
    blob = {'H', 'D', 'T', '1'};
    // Version 1, next id 3 as low and high word, two uploads, reserved 0. With 20 bytes per upload
    // and 12 per fragment the blob has 24 + 2 * 32 = 88 bytes.
    u32(1), u32(3), u32(0), u32(2), u32(0);
    for (uint32_t id : {1u, 2u}) {
        // Both uploads have one CRC and so one replacement file, yet the result still has to be 2.
        u32(id), u32(0), u32(crc);
        u16s({8, 8});
        u32(1);
        u16s({0, 0, 8, 8, 0, 0});
    }
    ASSERT_EQ(hd_texture_pack_tracking_state_load(scene.pack.get(), blob.data(), blob.size()), 1);
    const HdTextureDrawQuery q = scene.query({0, 0, 2, 0, 7, 0, 7});
    EXPECT_EQ(hd_texture_pack_match(scene.pack.get(), &q, nullptr), 2);
}

// Each refused query starts again from the good one, so the changed field alone can cause the -1.
TEST(HdTextureMatch, BadQueriesAreRefused)
{
    Scene scene;
    scene.build({{0, 0, 64, 64, kEntry}}, {}, 2);
    const HdTextureDrawQuery good = scene.query({0, 0, 2, 0, 63, 0, 63});
    ASSERT_EQ(hd_texture_pack_match(scene.pack.get(), &good, nullptr), 1);
    HdTextureDrawQuery q = good;
    q.mode = 3;
    EXPECT_EQ(hd_texture_pack_match(scene.pack.get(), &q, nullptr), -1);
    q = good;
    q.vram = nullptr;
    EXPECT_EQ(hd_texture_pack_match(scene.pack.get(), &q, nullptr), -1);
    q = good;
    q.vram_words = 1024 * 512 - 1;
    EXPECT_EQ(hd_texture_pack_match(scene.pack.get(), &q, nullptr), -1);
    HdTexturePackMatch match;
    std::memset(&match, 0xAB, sizeof match);
    EXPECT_EQ(hd_texture_pack_match(nullptr, &good, &match), -1);
    EXPECT_EQ(match.path, nullptr);
    EXPECT_EQ(hd_texture_pack_match(scene.pack.get(), nullptr, nullptr), -1);

    // The draw form decodes the texture-page attribute: page 0, 15-bit, then colour mode 3.
    const uint16_t tpage_15bit = 2 << 7;
    // The colour mode sits in bits 7 and 8 of the attribute. The 0x11 used further down selects
    // page column 1, which is halfword 64, and y 256.
    EXPECT_EQ(hd_texture_pack_match_draw(scene.pack.get(), tpage_15bit, 0, 0, 0, 63, 0, 63, scene.vram.data(),
                                         scene.vram.size(), &match),
              1);
    EXPECT_EQ(match.upload_id, 1u);
    std::memset(&match, 0xAB, sizeof match);
    EXPECT_EQ(hd_texture_pack_match_draw(scene.pack.get(), 3 << 7, 0, 0, 0, 63, 0, 63, scene.vram.data(),
                                         scene.vram.size(), &match),
              -1);
    EXPECT_EQ(match.path, nullptr);
    // Page 1 at y 256 has no upload.
    EXPECT_EQ(hd_texture_pack_match_draw(scene.pack.get(), tpage_15bit | 0x11, 0, 0, 0, 63, 0, 63, scene.vram.data(),
                                         scene.vram.size(), nullptr),
              0);
}

}  // namespace
