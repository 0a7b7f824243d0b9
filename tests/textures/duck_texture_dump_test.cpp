// Texture dumps and the decode cache of the content-hashed pack: observations of draws, the names
// and pictures written (read back through the program's decoder), the PNG bytes, publication rules,
// sticky errors, back-pressure and destruction with dumps queued, and decode leases and budgets.
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <xxhash.h>

#include "duck_texture_pack_internal.h"
#include "psx/duck_texture_pack.h"
#include "psx/png_write.h"
#include "psx/texture_image.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Lets DuckPtr end a pack through duck_texture_pack_destroy instead of plain delete. unique_ptr
// does not call this when it holds null, so a released or never opened pack needs no check here.
struct DuckDeleter {
    void operator()(DuckTexturePack* p) const { duck_texture_pack_destroy(p); }
};
using DuckPtr = std::unique_ptr<DuckTexturePack, DuckDeleter>;

// Page 8 starts at halfword 8 * 64 = 512 of a 1024-halfword VRAM row. The CLUT row 480 lies far
// below the rows the tests fill with texels, so changing a palette never changes a texture hash.
constexpr uint32_t kTexX = 512, kTexY = 0;  // texture page 8
constexpr uint16_t kClutX = 0, kClutY = 480;

using Bytes = std::vector<uint8_t>;

// A file that cannot be opened gives an empty vector, not an error, so a missing file shows up as
// a failed comparison or decode in the caller.
Bytes read_bytes(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The stream is a temporary and closes at the end of the statement, so the bytes can be read back
// as soon as this returns. The folder must exist already: a failed open is silent.
void write_bytes(const fs::path& p, const Bytes& bytes)
{
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Repeats the given bytes w * h times, so rgba must hold exactly four of them for the result to be
// a tightly packed image.
Bytes solid_rgba(uint32_t w, uint32_t h, const Bytes& rgba)
{
    Bytes pixels;
    for (uint32_t i = 0; i < w * h; i++) pixels.insert(pixels.end(), rgba.begin(), rgba.end());
    return pixels;
}

// A w x h PNG of one RGBA colour, through the program's writer.
Bytes solid_png(uint32_t w, uint32_t h, const Bytes& rgba)
{
    Bytes pixels = solid_rgba(w, h, rgba);
    char* buf = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&buf, &len);
    EXPECT_EQ(png_write_channels(f, pixels.data(), w, h, 4), 1);
    // The memory stream sets buf and len for good only on close, so the copy must come after this.
    // The buffer then belongs to the caller, hence the free.
    std::fclose(f);
    Bytes out(buf, buf + len);
    std::free(buf);
    return out;
}

// Widens 5 bits to 8 with rounding to the nearest: 31 gives (7905 + 15) / 31 = 255 and 16 gives
// 4095 / 31 = 132. A plain shift by 3 would stop at 248.
uint8_t widen5(uint32_t v) { return uint8_t((v * 255 + 15) / 31); }

// Gives each test its own folder, a zeroed VRAM image and a pack opened on that folder. A test
// writes texels and palettes into vram, offers draws that point at it, flushes, then compares the
// files in dumps/ with names and pixels it works out itself from the same vram.
class DuckDump : public ::testing::Test {
protected:
    void SetUp() override
    {
        // 1024 x 512 halfwords; the halfword at (x, y) is vram[y * 1024 + x] throughout the tests.
        vram.assign(1024 * 512, 0);
        pack = open();
    }
    DuckPtr open()
    {
        DuckTexturePack* p = nullptr;
        char error[128];
        // EXPECT rather than ASSERT, because ASSERT needs a function that returns void.
        EXPECT_EQ(duck_texture_pack_create(dir.path.c_str(), &p, error, sizeof error), 1) << error;
        return DuckPtr(p);
    }
    // A 4-bit texture of w halfwords x h rows at the texture position, texel (c, r) = index(c, r).
    template <typename F>
    void upload_4bit(uint32_t w, uint32_t h, F index)
    {
        for (uint32_t r = 0; r < h; r++)
            for (uint32_t hw = 0; hw < w; hw++) {
                // The leftmost texel goes into the lowest four bits: indices 0, 1, 2, 3 pack to
                // 0x3210. The mask lets callers return a plain column number, which wraps at 16.
                uint16_t word = 0;
                for (uint32_t k = 0; k < 4; k++) word |= uint16_t((index(hw * 4 + k, r) & 15) << (4 * k));
                vram[(kTexY + r) * 1024 + kTexX + hw] = word;
            }
        // Comes after the loop because the pack is handed the finished VRAM contents. A failed
        // ASSERT leaves only this helper; the test itself goes on.
        ASSERT_EQ(duck_texture_pack_track_upload(pack.get(), kTexX, kTexY, w, h, vram.data(), vram.size()), 1);
    }
    // Writes VRAM only and tells the pack nothing: palettes reach it through the vram pointer of
    // the next draw query. The colours must fit in the row, since nothing wraps at x = 1024.
    void set_clut(uint16_t x, uint16_t y, const std::vector<uint16_t>& colours)
    {
        for (size_t i = 0; i < colours.size(); i++) vram[y * 1024 + x + i] = colours[i];
    }
    // Texel bounds are inclusive, so 0 to 15 means 16 texels. The query borrows the fixture's
    // vram, which must not be resized while the query is in use.
    HdTextureDrawQuery query(int u0, int u1, int v0, int v1, uint16_t clut_x = kClutX, uint8_t mode = 0) const
    {
        HdTextureDrawQuery q{};
        q.page_x = uint16_t(kTexX);
        q.page_y = uint16_t(kTexY);
        q.mode = mode;
        q.u_min = uint8_t(u0);
        q.u_max = uint8_t(u1);
        q.v_min = uint8_t(v0);
        q.v_max = uint8_t(v1);
        q.clut_x = clut_x;
        q.clut_y = kClutY;
        q.vram = vram.data();
        q.vram_words = vram.size();
        return q;
    }
    // Offers one draw to the fixture's pack: 1 when it adds something to the observations, 0 when
    // it is already covered or not accepted, -1 when an earlier write failed, with the reason in
    // text.
    int draw(int u0, int u1, int v0, int v1, uint16_t clut_x = kClutX, int semi = 0)
    {
        HdTextureDrawQuery q = query(u0, u1, v0, v1, clut_x);
        return duck_texture_pack_dump_draw(pack.get(), &q, semi, text, sizeof text);
    }
    // Returns 1 on success and -1 with the reason in text. draw() uses the same buffer, so a
    // reason needed later has to be copied first.
    int flush() { return duck_texture_pack_flush_dumps(pack.get(), text, sizeof text); }
    // Collects the rectangle row by row without gaps before hashing, because its rows lie 1024
    // halfwords apart in VRAM. A 4 x 16 area hashes 64 halfwords, 128 bytes.
    uint64_t words_hash(uint32_t x, uint32_t y, uint32_t w, uint32_t h) const
    {
        std::vector<uint16_t> words;
        for (uint32_t r = y; r < y + h; r++)
            for (uint32_t c = x; c < x + w; c++) words.push_back(vram[r * 1024 + c]);
        return XXH3_64bits(words.data(), words.size() * 2);  // little-endian host
    }
    // Builds the expected file name independently of the pack. The source size sw x sh is in
    // halfwords while the area w x h is in texels, so a 4x16 upload drawn whole reads
    // 4x16-0-0-16x16-P0-15. The vertical offset is fixed at 0, and semi must bring its own
    // trailing dash.
    std::string p4_name(const char* semi, uint64_t hash, uint64_t pal, uint32_t sw, uint32_t sh, uint32_t ox,
                        uint32_t w, uint32_t h, uint32_t lo, uint32_t hi, const char* kind = "texupload") const
    {
        char name[220];
        std::snprintf(name, sizeof name, "%s-%sP4-%016" PRIX64 "-%016" PRIX64 "-%ux%u-%u-0-%ux%u-P%u-%u.png", kind, semi,
                      hash, pal, sw, sh, ox, w, h, lo, hi);
        return name;
    }
    std::set<std::string> dumped() const
    {
        std::set<std::string> names;
        std::error_code ec;
        // With an error code a missing folder yields the end iterator, so no dumps folder means an
        // empty set. Every entry is listed, so a leftover temporary file would break the exact
        // comparisons.
        for (const auto& e : fs::directory_iterator(dir.path / "dumps", ec)) names.insert(e.path().filename().string());
        return names;
    }
    DecodedTextureImage decode(const std::string& name) const
    {
        Bytes data = read_bytes(dir.path / "dumps" / name);
        DecodedTextureImage image{};
        std::string error;
        EXPECT_TRUE(texture_image_decode(data.data(), data.size(), 1 << 24, image, error)) << name << ": " << error;
        return image;
    }

    // Declared before pack on purpose: members are destroyed in reverse order, so the pack
    // finishes its writes before the folder is removed.
    TempDir dir;
    std::vector<uint16_t> vram;
    DuckPtr pack;
    char text[256] = {};
};

TEST_F(DuckDump, A16x16DrawIsDumpedWithItsNameAndPixels)
{
    // Every index once per row, shifted by row; colours cover black, the semi bit and full channels.
    std::vector<uint16_t> clut(16);
    clut[0] = 0x0000;
    clut[1] = 0x8000;
    clut[2] = 0x7FFF;
    // Red rises with i, green twice as fast and blue falls, so swapped channels would show: index
    // 3 gives 0x70C3. Green peaks at 30 for i = 15 and stays within its 5 bits.
    for (uint16_t i = 3; i < 16; i++) clut[i] = uint16_t(i | (i * 2) << 5 | (31 - i) << 10);
    set_clut(kClutX, kClutY, clut);
    upload_4bit(4, 16, [](uint32_t c, uint32_t r) { return (c + r) & 15; });

    EXPECT_EQ(draw(0, 15, 0, 15), 1);
    EXPECT_EQ(draw(0, 15, 0, 15), 0);  // nothing new
    EXPECT_EQ(pack->pending_observations, 1u);
    ASSERT_EQ(flush(), 1) << text;
    // Flushing drops the observations as well as writing them, so the same draw would count as new
    // afterwards.
    EXPECT_EQ(pack->pending_observations, 0u);

    const std::string name = p4_name("", words_hash(kTexX, kTexY, 4, 16), words_hash(kClutX, kClutY, 16, 1), 4, 16,
                                     0, 16, 16, 0, 15);
    EXPECT_EQ(dumped(), std::set<std::string>{name});  // no temporary left behind
    DecodedTextureImage image = decode(name);
    // ASSERT here and on the height, since the loop below indexes rgba by these sizes and would
    // run past a smaller image.
    ASSERT_EQ(image.width, 16u);
    ASSERT_EQ(image.height, 16u);
    for (uint32_t r = 0; r < 16; r++)
        for (uint32_t c = 0; c < 16; c++) {
            const uint16_t colour = clut[(c + r) & 15];
            const uint8_t* px = &image.rgba[(r * 16 + c) * 4];
            // In an opaque draw only 0x0000 is transparent; 0x8000, black with the semi bit, stays
            // opaque.
            const uint8_t alpha = colour == 0 ? 0 : 255;
            EXPECT_EQ(px[0], widen5(colour & 31)) << c << "," << r;
            EXPECT_EQ(px[1], widen5((colour >> 5) & 31));
            EXPECT_EQ(px[2], widen5((colour >> 10) & 31));
            EXPECT_EQ(px[3], alpha);
        }
    // 0x7FFF is white, not 248.
    EXPECT_EQ(image.rgba[(0 * 16 + 2) * 4], 255);

    DuckTexturePackInfo info;
    duck_texture_pack_get_info(pack.get(), &info);
    // A running total, not the current queue length: it stays 1 after the flush has emptied the
    // queue.
    EXPECT_EQ(info.dumps_queued, 1u);
    EXPECT_STREQ(info.root, pack->root.c_str());
    EXPECT_EQ(info.pending_sources, 0u);
    EXPECT_EQ(info.snapshot_bytes, 4u * 16 * 2);
}

TEST_F(DuckDump, ObservationsWidenAndThresholdsSkipNarrowAreas)
{
    set_clut(kClutX, kClutY, std::vector<uint16_t>(16, 0x1234));
    // 8 halfwords hold 32 texels, so the two 16-texel draws below cover the left and right halves.
    upload_4bit(8, 16, [](uint32_t c, uint32_t) { return c; });

    // A draw over no tracked upload records nothing.
    EXPECT_EQ(draw(64, 79, 100, 115), 0);
    EXPECT_TRUE(pack->sources[0]->observations.empty());

    // Halfwords (0, 0, 4, 16) and (4, 0, 4, 16): one observation of (0, 0, 8, 16).
    EXPECT_EQ(draw(0, 15, 0, 15), 1);
    EXPECT_EQ(draw(16, 31, 0, 15), 1);
    // Both repeats lie inside the joined rectangle, so neither is news any more.
    EXPECT_EQ(draw(0, 15, 0, 15), 0);
    EXPECT_EQ(draw(16, 31, 0, 15), 0);
    ASSERT_EQ(pack->sources[0]->observations.size(), 1u);
    const duck::Rect r = pack->sources[0]->observations[0].rect;
    EXPECT_EQ((std::vector<uint32_t>{r.x, r.y, r.w, r.h}), (std::vector<uint32_t>{0, 0, 8, 16}));
    // A semi-transparent draw of the same texels is news.
    EXPECT_EQ(draw(0, 15, 0, 15, kClutX, 1), 1);
    EXPECT_EQ(draw(0, 15, 0, 15, kClutX, 1), 0);
    ASSERT_EQ(flush(), 1) << text;
    ASSERT_EQ(dumped().size(), 1u);
    // The semi-transparent draw covered only the left 16 texels, yet the one file is 32 wide and
    // marked ST: the flag belongs to the whole joined observation.
    EXPECT_EQ(decode(*dumped().begin()).width, 32u);
    EXPECT_NE(dumped().begin()->find("-ST"), std::string::npos);

    // 12 texels wide is under the width threshold of 16: observed, never dumped.
    upload_4bit(3, 16, [](uint32_t c, uint32_t) { return c; });
    EXPECT_EQ(draw(0, 11, 0, 15), 1);
    // Skipping a narrow area is not an error, so the flush still returns 1. The single file left
    // is the earlier one.
    ASSERT_EQ(flush(), 1) << text;
    EXPECT_EQ(dumped().size(), 1u);
}

TEST_F(DuckDump, EachPaletteGivesItsOwnDump)
{
    set_clut(0, kClutY, std::vector<uint16_t>(16, 0x001F));
    set_clut(16, kClutY, std::vector<uint16_t>(16, 0x03E0));
    upload_4bit(4, 16, [](uint32_t c, uint32_t) { return c; });
    EXPECT_EQ(draw(0, 15, 0, 15, 0), 1);
    // The same texels under another CLUT are a separate observation, not a widening of the first.
    EXPECT_EQ(draw(0, 15, 0, 15, 16), 1);
    EXPECT_EQ(draw(0, 15, 0, 15, 8), 0);  // a CLUT off the 16-halfword grid is refused
    EXPECT_EQ(pack->sources[0]->observations.size(), 2u);
    ASSERT_EQ(flush(), 1) << text;
    const uint64_t hash = words_hash(kTexX, kTexY, 4, 16);
    EXPECT_EQ(dumped(), (std::set<std::string>{p4_name("", hash, words_hash(0, kClutY, 16, 1), 4, 16, 0, 16, 16, 0, 15),
                                               p4_name("", hash, words_hash(16, kClutY, 16, 1), 4, 16, 0, 16, 16, 0, 15)}));
    // 0x03E0 has green at 31, which widens to 255; the red palette would give 0 here.
    EXPECT_EQ(decode(p4_name("", hash, words_hash(16, kClutY, 16, 1), 4, 16, 0, 16, 16, 0, 15)).rgba[1], 255);
}

TEST_F(DuckDump, PaletteRangeIsReducedToTheIndicesUsed)
{
    std::vector<uint16_t> clut(16);
    // All entries differ, so a hash taken from entry 3 (0x103 to 0x109) could not pass for the
    // expected one over entries 0 to 6 (0x100 to 0x106).
    for (uint16_t i = 0; i < 16; i++) clut[i] = uint16_t(0x100 + i);
    set_clut(kClutX, kClutY, clut);
    upload_4bit(4, 16, [](uint32_t c, uint32_t r) { return 3 + (c + r) % 7; });  // indices 3..9
    EXPECT_EQ(draw(0, 15, 0, 15), 1);
    ASSERT_EQ(flush(), 1) << text;
    // The palette hash covers 7 entries starting at the CLUT's first one.
    const uint64_t hash = words_hash(kTexX, kTexY, 4, 16);
    const std::string reduced = p4_name("", hash, words_hash(kClutX, kClutY, 7, 1), 4, 16, 0, 16, 16, 3, 9);
    EXPECT_EQ(dumped(), std::set<std::string>{reduced});

    // With the setting off the whole palette is named.
    pack->config.reduce_palette_range = 0;
    duck_texture_pack_reset_dump(pack.get());
    EXPECT_EQ(draw(0, 15, 0, 15), 1);
    ASSERT_EQ(flush(), 1) << text;
    EXPECT_TRUE(dumped().count(p4_name("", hash, words_hash(kClutX, kClutY, 16, 1), 4, 16, 0, 16, 16, 0, 15)));

    // The dump matches the lookup: a pack holding the dumped name finds it for the same draw.
    fs::create_directories(dir.path / "replacements");
    fs::copy_file(dir.path / "dumps" / reduced, dir.path / "replacements" / reduced);
    DuckPtr reader = open();
    ASSERT_EQ(duck_texture_pack_track_upload(reader.get(), kTexX, kTexY, 4, 16, vram.data(), vram.size()), 1);
    HdTextureDrawQuery q = query(0, 15, 0, 15);
    DuckTextureMatch match{};
    EXPECT_EQ(duck_texture_pack_match(reader.get(), &q, &match), 1);
}

TEST_F(DuckDump, AlphaFollowsBlackTheSemiBitAndTheForceSetting)
{
    set_clut(kClutX, kClutY, {0x0000, 0x8000, 0x0421, 0x8421});
    // Cycles through the four colours, so the first four pixels of row 0 show one each. The CLUT
    // entries left at zero are never indexed.
    upload_4bit(4, 16, [](uint32_t c, uint32_t) { return c % 4; });
    struct Case {
        int semi;
        uint8_t force;
        uint8_t alpha[4];
        bool st;
    };
    // Without force, 0x0000 is transparent, and a semi-transparent draw gives colours with bit 15
    // an alpha of 143 while 0x0421 stays 255. With force every alpha is 255 and the name loses its
    // ST mark even for a semi-transparent draw.
    const Case cases[] = {
        {0, 0, {0, 255, 255, 255}, false},
        {1, 0, {0, 143, 255, 143}, true},
        {1, 1, {255, 255, 255, 255}, false},
        {0, 1, {255, 255, 255, 255}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "semi " << c.semi << " force " << int(c.force));
        // The forced cases produce the same name as the first one. Without the reset the name
        // history would skip them, and without removing the files the old picture would be kept
        // and decoded.
        duck_texture_pack_reset_dump(pack.get());
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dir.path / "dumps", ec)) fs::remove(e.path());
        pack->config.dump_texture_force_alpha_channel = c.force;
        EXPECT_EQ(draw(0, 15, 0, 15, kClutX, c.semi), 1);
        ASSERT_EQ(flush(), 1) << text;
        ASSERT_EQ(dumped().size(), 1u);
        const std::string name = *dumped().begin();
        EXPECT_EQ(name.find("-ST") != std::string::npos, c.st) << name;
        DecodedTextureImage image = decode(name);
        for (int i = 0; i < 4; i++) EXPECT_EQ(image.rgba[i * 4 + 3], c.alpha[i]) << i;
    }
}

TEST_F(DuckDump, PngBytesMatchTheGolden)
{
    // 2 x 1 RGBA: opaque red, transparent black; stored block, Adler-32 and CRCs computed elsewhere.
    const Bytes golden = {
        0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00,
        0x02, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0xF4, 0x22, 0x7F, 0x8A, 0x00, 0x00, 0x00, 0x14, 0x49,
        0x44, 0x41, 0x54, 0x78, 0x01, 0x01, 0x09, 0x00, 0xF6, 0xFF, 0x00, 0xFF, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00, 0x00,
        0x0C, 0xFC, 0x01, 0xFF, 0x40, 0xC8, 0x72, 0xBA, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60,
        0x82};
    auto image = std::make_shared<duck::Image>();
    image->rgba = {255, 0, 0, 255, 0, 0, 0, 0};
    image->width = 2;
    image->height = 1;
    // The folder "sub" does not exist yet; write_dump has to create it.
    const std::string target = (dir.path / "sub" / "t.png").string();
    EXPECT_EQ(duck::write_dump(duck::Dump{target, image}), "");
    EXPECT_EQ(read_bytes(target), golden);

    // An existing target is success and stays as it was; the folder holds no temporary.
    auto other = std::make_shared<duck::Image>(*image);
    other->rgba[0] = 1;
    EXPECT_EQ(duck::write_dump(duck::Dump{target, other}), "");
    EXPECT_EQ(read_bytes(target), golden);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path / "sub"), fs::directory_iterator()), 1);
    // A target under a regular file cannot get its folder.
    EXPECT_EQ(duck::write_dump(duck::Dump{target + "/x.png", image}).rfind("cannot create texture dump directory: ", 0),
              0u);
}

TEST_F(DuckDump, NamesAreDumpedOnceAndExistingFilesAreKept)
{
    set_clut(kClutX, kClutY, std::vector<uint16_t>(16, 0x7C00));
    upload_4bit(4, 16, [](uint32_t c, uint32_t) { return c; });
    const std::string name = p4_name("", words_hash(kTexX, kTexY, 4, 16), words_hash(kClutX, kClutY, 16, 1), 4, 16, 0,
                                     16, 16, 0, 15);
    fs::create_directories(dir.path / "dumps");
    std::ofstream(dir.path / "dumps" / name) << "mine";
    EXPECT_EQ(draw(0, 15, 0, 15), 1);
    ASSERT_EQ(flush(), 1) << text;
    EXPECT_EQ(read_bytes(dir.path / "dumps" / name), (Bytes{'m', 'i', 'n', 'e'}));
    // The dump counts as queued although the existing file won: that choice is made at writing,
    // not at queueing.
    EXPECT_EQ(pack->dumps_queued, 1u);

    // Drawn again after the flush dropped the observation: the name is in the history, nothing queued.
    EXPECT_EQ(draw(0, 15, 0, 15), 1);
    ASSERT_EQ(flush(), 1) << text;
    EXPECT_EQ(pack->dumps_queued, 1u);
    // The history stores names without ".png", hence the four characters cut off.
    EXPECT_EQ(pack->dump_history->names.count(name.substr(0, name.size() - 4)), 1u);

    // A fresh history that is full forgets its oldest name for the new one; the file is still kept.
    duck_texture_pack_reset_dump(pack.get());
    for (int i = 0; i < 8192; i++) {
        // The set answers whether a name was dumped and order tells which is oldest, so both must
        // be filled together. 8192 entries fill the history, with n0 first to go.
        pack->dump_history->names.insert("n" + std::to_string(i));
        pack->dump_history->order.push_back("n" + std::to_string(i));
    }
    EXPECT_EQ(draw(0, 15, 0, 15), 1);
    ASSERT_EQ(flush(), 1) << text;
    EXPECT_EQ(pack->dumps_queued, 2u);
    EXPECT_EQ(pack->dump_history->order.size(), 8192u);
    EXPECT_EQ(pack->dump_history->names.count("n0"), 0u);
    // n1 still being there shows that exactly one name was dropped.
    EXPECT_EQ(pack->dump_history->names.count("n1"), 1u);
    EXPECT_EQ(pack->dump_history->order.back() + ".png", name);
    EXPECT_EQ(read_bytes(dir.path / "dumps" / name), (Bytes{'m', 'i', 'n', 'e'}));
}

TEST_F(DuckDump, AFailedWriteSticksUntilReset)
{
    set_clut(kClutX, kClutY, std::vector<uint16_t>(16, 0x7C00));
    upload_4bit(4, 16, [](uint32_t c, uint32_t) { return c; });
    std::ofstream(dir.path / "dumps") << "a file where the folder goes";
    // The draw itself succeeds because nothing is written yet; the blocked folder is noticed only
    // when the flush writes.
    EXPECT_EQ(draw(0, 15, 0, 15), 1);
    EXPECT_EQ(flush(), -1);
    const std::string reason = text;
    EXPECT_EQ(reason.rfind("cannot create texture dump directory: ", 0), 0u) << reason;
    // Every later offer fails with the same text, whatever it draws.
    for (int u : {0, 4, 8}) {
        // Cleared each time so that the comparison proves this draw filled in the reason, not an
        // earlier call.
        text[0] = 0;
        EXPECT_EQ(draw(u, 15, 0, 15), -1);
        EXPECT_EQ(reason, text);
    }
    DuckTexturePackInfo info;
    duck_texture_pack_get_info(pack.get(), &info);
    EXPECT_NE(std::string(info.text).find(reason), std::string::npos);

    // The obstacle goes first, then the reset clears the stored error; the same draw is accepted
    // and written again.
    fs::remove(dir.path / "dumps");
    duck_texture_pack_reset_dump(pack.get());
    EXPECT_EQ(draw(0, 15, 0, 15), 1);
    EXPECT_EQ(flush(), 1) << text;
    EXPECT_EQ(dumped().size(), 1u);
}

TEST_F(DuckDump, PageSourcesAndCheckpoints)
{
    pack->config.dump_texture_pages = 1;
    set_clut(kClutX, kClutY, std::vector<uint16_t>(16, 0x0001));
    // Multiplying by 0x1111 puts one index, 1 to 15, into all four texels of a halfword. Index 0
    // never occurs in the drawn area, so the expected name has P1-15 and a palette hash over 15
    // entries.
    for (uint32_t r = 0; r < 32; r++)
        for (uint32_t c = 0; c < 8; c++) vram[(kTexY + r) * 1024 + kTexX + c] = uint16_t(0x1111 * ((c + r) % 15 + 1));
    // No upload is tracked: the page itself becomes the source, and a second palette a second one.
    EXPECT_EQ(draw(0, 31, 0, 31), 1);
    EXPECT_EQ(draw(0, 31, 0, 31, 16), 1);
    ASSERT_EQ(pack->page_sources.size(), 2u);
    EXPECT_EQ(pack->page_sources[0].source->kind, 1);

    // The 256th offer after the checkpoint time queues the pending dumps, keeping the observations.
    pack->next_checkpoint_ns = 0;
    // 253 offers here plus the two above make 255, so nothing may be queued until the next one.
    for (uint32_t i = 2; i < 255; i++) EXPECT_EQ(draw(0, 31, 0, 31), 0);
    EXPECT_EQ(pack->dumps_queued, 0u);
    EXPECT_EQ(draw(0, 31, 0, 31), 0);
    EXPECT_EQ(pack->dumps_queued, 2u);
    EXPECT_EQ(pack->pending_observations, 2u);
    ASSERT_EQ(flush(), 1) << text;
    const uint64_t area = words_hash(kTexX, kTexY, 8, 32);
    // The source size is the whole page, 64x256 halfwords, but the hash covers only the 8 x 32
    // halfwords drawn.
    EXPECT_EQ(dumped().count(p4_name("", area, words_hash(0, kClutY, 15, 1), 64, 256, 0, 32, 32, 1, 15, "texpage")), 1u);
}

TEST_F(DuckDump, DestroyWritesEveryQueuedDump)
{
    set_clut(kClutX, kClutY, std::vector<uint16_t>(16, 0x7C00));
    // 24 palettes of one texture: more dumps than the queue holds, so the draw side waits for room.
    upload_4bit(4, 16, [](uint32_t c, uint32_t) { return c; });
    for (uint16_t p = 0; p < 24; p++) {
        // Colours run from 1 to 384 without a repeat, so each palette hashes differently and gives
        // its own file name. The CLUT positions stay on the 16-halfword grid.
        for (uint16_t i = 0; i < 16; i++) vram[kClutY * 1024 + p * 16 + i] = uint16_t(p * 16 + i + 1);
        EXPECT_EQ(draw(0, 15, 0, 15, uint16_t(p * 16)), 1);
    }
    ASSERT_EQ(duck_texture_pack_checkpoint_dumps(pack.get(), text, sizeof text), 1) << text;
    EXPECT_EQ(pack->dumps_queued, 24u);
    // The destructor itself, without the flush of duck_texture_pack_destroy.
    delete pack.release();
    // All 24 files must be there at once, so the destructor has to wait for the writes. release()
    // left pack null, which keeps the fixture from destroying it a second time.
    EXPECT_EQ(dumped().size(), 24u);
}

TEST_F(DuckDump, DecodeCacheLeasesBudgetsAndFailures)
{
    fs::create_directories(dir.path / "replacements");
    const uint64_t h = 0x0123456789ABCDEFull;
    auto name = [&](int i) {
        char n[128];
        std::snprintf(n, sizeof n, "texupload-C16-%016" PRIX64 "-4x4-0-0-4x4", h + uint64_t(i));
        return std::string(n);
    };
    write_bytes(dir.path / "replacements" / (name(0) + ".png"), solid_png(4, 4, {9, 8, 7, 6}));
    write_bytes(dir.path / "replacements" / (name(1) + ".png"), Bytes{1, 2, 3});  // garbage
    write_bytes(dir.path / "replacements" / (name(2) + ".png"), solid_png(64, 64, {1, 1, 1, 1}));
    write_bytes(dir.path / "replacements" / (name(3) + ".png"), solid_png(1, 1, {1, 1, 1, 1}));
    // Same stem as the PNG before it: two files for one name make a single, ambiguous entry, so
    // five files give four entries.
    write_bytes(dir.path / "replacements" / (name(3) + ".webp"), solid_png(1, 1, {1, 1, 1, 1}));
    pack = open();
    ASSERT_EQ(pack->entries.size(), 4u);
    // Keys count from 1: key k is entries[k - 1]. That makes 0 and 5 invalid below.
    const uint64_t good = 1, garbage = 2, big = 3, ambiguous = 4;
    ASSERT_TRUE(pack->entries[ambiguous - 1].ambiguous);

    // Asks again until the answer is no longer 0, which means still decoding. It gives up after
    // 2000 tries about a millisecond apart and returns 0, failing the caller's check instead of
    // hanging.
    auto settle = [&](uint64_t key) {
        int r = 0;
        for (int i = 0; i < 2000 && (r = duck_texture_pack_request_decode(pack.get(), key)) == 0; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return r;
    };
    for (uint64_t bad : {uint64_t(0), uint64_t(5), ambiguous}) EXPECT_EQ(duck_texture_pack_request_decode(pack.get(), bad), -1);
    EXPECT_EQ(duck_texture_pack_request_decode(nullptr, good), -1);
    EXPECT_EQ(settle(good), 1);
    EXPECT_EQ(settle(garbage), -1);
    EXPECT_EQ(duck_texture_pack_request_decode(pack.get(), garbage), -1);  // failures stay

    DuckTexturePixels px;
    ASSERT_EQ(duck_texture_pack_acquire_decoded(pack.get(), good, &px), 1);
    EXPECT_EQ(px.width, 4u);
    EXPECT_EQ(px.stride, 16u);
    EXPECT_EQ((Bytes(px.pixels, px.pixels + 4)), (Bytes{9, 8, 7, 6}));
    duck_texture_pixels_release(&px);
    EXPECT_EQ(px.lease, nullptr);
    EXPECT_EQ(duck_texture_pack_acquire_decoded(pack.get(), garbage, &px), -1);
    EXPECT_EQ(px.pixels, nullptr);
    // Acquiring does not start a decode; only a request does.
    EXPECT_EQ(duck_texture_pack_acquire_decoded(pack.get(), big, &px), 0);  // never requested
    EXPECT_EQ(duck_texture_pack_acquire_decoded(pack.get(), good, nullptr), -1);

    // An image over the budget fails; lowering the budget evicts the ready one.
    duck_texture_pack_set_decode_budget(pack.get(), 1024);
    EXPECT_EQ(settle(big), -1);  // 16 KiB of pixels over a 1 KiB budget
    // The good image takes 4 * 4 * 4 = 64 bytes, which fitted in 1024 but not in 8.
    duck_texture_pack_set_decode_budget(pack.get(), 8);
    DuckTexturePackInfo info;
    duck_texture_pack_get_info(pack.get(), &info);
    EXPECT_EQ(info.decoded_bytes, 0u);
    EXPECT_EQ(info.decode_evictions, 1u);
    // Counts successful decodes so far, so the eviction does not lower it and the two failures do
    // not raise it.
    EXPECT_EQ(info.decoded_images, 1u);
    EXPECT_EQ(info.replacements, 4u);
    EXPECT_EQ(info.ambiguous_count, 1u);
    // An evicted image answers 0, like one never requested, so it can be decoded again; -1 is for
    // failures.
    EXPECT_EQ(duck_texture_pack_acquire_decoded(pack.get(), good, &px), 0);

    // A leased image outlives its eviction.
    DuckTexturePixels held;
    duck_texture_pack_set_decode_budget(pack.get(), 1 << 20);
    ASSERT_EQ(settle(good), 1);
    ASSERT_EQ(duck_texture_pack_acquire_decoded(pack.get(), good, &held), 1);
    // Evicts the image while it is leased. The lease keeps its 64 bytes of pixels alive until the
    // release below.
    duck_texture_pack_set_decode_budget(pack.get(), 0);
    EXPECT_EQ((Bytes(held.pixels, held.pixels + 64)), solid_rgba(4, 4, {9, 8, 7, 6}));
    duck_texture_pixels_release(&held);
    EXPECT_EQ(held.lease, nullptr);
    // Releasing an already released lease, or null, must do nothing.
    duck_texture_pixels_release(&held);
    duck_texture_pixels_release(nullptr);
    // With no budget every new key is refused.
    EXPECT_EQ(duck_texture_pack_request_decode(pack.get(), good), -1);
}

}  // namespace
