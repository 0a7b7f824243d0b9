// Emoji sequences found in UTF-8, flag sheets made by the test, and the colour font backend.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "launcher/emoji.h"
#include "launcher/emoji_sprites.h"
#include "utf8_text.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

namespace {

namespace fs = std::filesystem;

using launcher_test::u8;

// Every sequence the scan reports, as (offset, length) pairs.
std::vector<std::pair<size_t, size_t>> sequences(const std::string& text)
{
    // Offsets and lengths count bytes, not characters. The next search starts at off + len, the
    // first byte after the reported sequence; starting at off again would report the same sequence
    // without end.
    std::vector<std::pair<size_t, size_t>> found;
    size_t at = 0, off = 0, len = 0;
    while (recomp_emoji_scan(text.data(), text.size(), at, &off, &len)) {
        found.emplace_back(off, len);
        at = off + len;
    }
    return found;
}

using Seqs = std::vector<std::pair<size_t, size_t>>;

// Each case compares the whole list of hits, so a sequence split in two or an extra hit inside one
// fails as surely as a missed one.
TEST(LauncherEmoji, ScanFindsWholeSequences)
{
    // Each of the seven code points takes four bytes in UTF-8, so the closed run is one sequence
    // of 28 bytes. It ends with U+E007F, the cancel tag. The open run lacks that end, and only the
    // four bytes of the flag in front are reported.
    const std::string flag_tags = u8({0x1F3F4, 0xE0067, 0xE0062, 0xE0073, 0xE0063, 0xE0074, 0xE007F});
    const std::string open_tags = u8({0x1F3F4, 0xE0067, 0xE0062});
    struct Case {
        const char* what;
        std::string text;
        Seqs want;
    };
    // A keycap is one byte for the digit plus three for U+20E3, so {0, 4}; the selector adds three
    // more, giving {0, 7}. In the broken bytes case two bad bytes precede the first emoji at 2..5,
    // then two bad bytes and "a" fill 6..8, so the thumb with its skin tone starts at 9 and is 8
    // long.
    const Case cases[] = {
        {"digit alone", "1", {}},
        {"keycap", u8({'1', 0x20E3}), {{0, 4}}},
        {"keycap with selector", u8({'1', 0xFE0F, 0x20E3}), {{0, 7}}},
        {"lone regional indicator", u8({0x1F1E6}), {{0, 4}}},
        {"three indicators: pair then single", u8({0x1F1E6, 0x1F1E7, 0x1F1E8}), {{0, 8}, {8, 4}}},
        {"heart alone is text", u8({0x2764}), {}},
        {"heart with selector", u8({0x2764, 0xFE0F}), {{0, 6}}},
        {"heart, selector, skin tone", u8({0x2764, 0xFE0F, 0x1F3FB}), {{0, 10}}},
        {"closed tag run", flag_tags, {{0, flag_tags.size()}}},
        {"open tag run left out", open_tags, {{0, 4}}},
        {"man, joiner, laptop", u8({0x1F468, 0x200D, 0x1F4BB}), {{0, 11}}},
        {"trailing joiner", u8({0x1F468, 0x200D}), {{0, 4}}},
        {"skin tone alone", u8({0x1F3FD}), {{0, 4}}},
        {"broken bytes between", "\xF0\x9F" + u8({0x1F600}) + "\x80\xFF" + "a" + u8({0x1F44D, 0x1F3FF}),
         {{2, 4}, {9, 8}}},
        {"truncated at the end", "x\xF0\x9F\x98", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sequences(c.text), c.want) << c.what;

    size_t off = 0, len = 0;
    EXPECT_EQ(recomp_emoji_scan(nullptr, 4, 0, &off, &len), 0);
    EXPECT_EQ(recomp_emoji_scan("a", 1, 0, nullptr, &len), 0);
    EXPECT_EQ(is_emoji_text_default(0x26CE), 1);
    // U+26CE takes three bytes, and a result of 3 means it is taken as an emoji without any
    // selector behind it.
    EXPECT_EQ(scan_element(reinterpret_cast<const unsigned char*>(u8({0x26CE}).c_str()), 3), 3u)
        << "in both lists: the presentation rule comes first";
    // The start value 7 is neither of the expected results, so a decode that left cp untouched
    // would show. A lead byte with nothing after it consumes one byte and gives U+FFFD, which lets
    // a caller move on; empty input consumes nothing and gives 0.
    uint32_t cp = 7;
    EXPECT_EQ(utf8_decode(reinterpret_cast<const unsigned char*>("\xC3"), 1, &cp), 1u);
    EXPECT_EQ(cp, 0xFFFDu);
    EXPECT_EQ(utf8_decode(reinterpret_cast<const unsigned char*>(""), 0, &cp), 0u);
    EXPECT_EQ(cp, 0u);
}

// Gives each test its own directory and paints flag sheets into it. The sprite list, its lookup,
// the byte total and the pixel size are globals shared by all tests in the program, so they are
// reset after each one. Each test loads the sheet it needs before anything else.
class FlagSheet : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the final name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/velmora-emoji-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override
    {
        fs::remove_all(dir_);
        // List, lookup and byte total describe the same sprites and are cleared together. A sprite
        // left behind would shift the code points the next test expects, since those count from
        // the start of the list.
        g_emoji_sprites.clear();
        g_emoji_lookup.clear();
        g_emoji_sprite_bytes = 0;
        g_emoji_px = 0;
    }
    // A sheet of 26 x 26 cells of cw x ch: only the cells listed are painted, each pixel in the
    // colour given with full alpha.
    std::string sheet(const char* name, int cw, int ch, std::vector<std::pair<int, int>> cells, uint32_t rgb)
    {
        const int w = cw * 26, h = ch * 26;
        // Zero fill leaves the cells that are not listed fully transparent, which is what makes a
        // flag count as absent.
        std::vector<uint8_t> px(size_t(w) * size_t(h) * 4, 0);
        for (auto [r, c] : cells)
            for (int y = 0; y < ch; ++y)
                for (int x = 0; x < cw; ++x) {
                    // The row is the first letter of the code and the column the second. With 20 x
                    // 15 cells "US" is row 20, column 18, so its top left pixel is x = 360, y =
                    // 300 in a sheet 520 wide: pixel 300 * 520 + 360 = 156360, byte 625440.
                    uint8_t* p = &px[(size_t(r * ch + y) * size_t(w) + size_t(c * cw + x)) * 4];
                    p[0] = uint8_t(rgb >> 16);
                    p[1] = uint8_t(rgb >> 8);
                    p[2] = uint8_t(rgb);
                    p[3] = 255;
                }
        const std::string path = (dir_ / name).string();
        // EXPECT and not ASSERT, because the fatal form returns without a value and this function
        // returns a string.
        EXPECT_NE(stbi_write_png(path.c_str(), w, h, 4, px.data(), w * 4), 0);
        return path;
    }
    fs::path dir_;
};

// The order matters: the refused loads come after a good one, so that the flag still being there
// proves a failed load leaves the current sheet alone.
TEST_F(FlagSheet, LoadsRendersAndKeepsTheLastGoodSheet)
{
    // 520 x 390: cells of 20 x 15; "US" painted.
    ASSERT_EQ(recomp_emoji_flags_load(sheet("flags.png", 20, 15, {{'U' - 'A', 'S' - 'A'}}, 0x2040C0).c_str()), 1);
    EXPECT_EQ(recomp_emoji_flags_available(), 1);
    EXPECT_EQ(recomp_emoji_flags_has('U', 'S'), 1);
    EXPECT_EQ(recomp_emoji_flags_has('u', 's'), 1);
    EXPECT_EQ(recomp_emoji_flags_has('S', 'U'), 0) << "an empty cell";
    EXPECT_EQ(recomp_emoji_flags_has('U', '1'), 0);

    // Regional indicators run from U+1F1E6 for A, so U is 1F1E6 + 20 = 1F1FA and S is 1F1E6 + 18 =
    // 1F1F8.
    const std::string us = u8({0x1F1FA, 0x1F1F8});
    char a = 0, b = 0;
    EXPECT_EQ(recomp_emoji_flags_code(us.data(), us.size(), &a, &b), 1);
    EXPECT_EQ(std::string() + a + b, "US");
    EXPECT_EQ(recomp_emoji_flags_code((us + "x").data(), 9, &a, &b), 0) << "nine bytes";
    // The length of eight bytes is right here, but the second code point is no regional indicator.
    // The letter outputs may be null when only the answer matters.
    EXPECT_EQ(recomp_emoji_flags_code(u8({0x1F1FA, 0x1F600}).data(), 8, nullptr, nullptr), 0);

    RecompEmojiImage img{};
    // The height is what the caller asks for and the width follows the cell's shape: 20 x 15 at
    // height 30 doubles to 40 x 30.
    ASSERT_EQ(recomp_emoji_flags_render('U', 'S', 30, &img), 1);
    EXPECT_EQ(img.width, 40);
    EXPECT_EQ(img.height, 30);
    // Row 15, column 20 is the middle of the picture, where scaling mixes in nothing from a
    // neighbouring cell.
    const uint8_t* mid = img.pixels + (size_t(15) * 40 + 20) * 4;
    EXPECT_EQ(mid[0], 0x20);
    EXPECT_EQ(mid[1], 0x40);
    EXPECT_EQ(mid[2], 0xC0);
    EXPECT_EQ(mid[3], 255);
    // Freeing also nulls the pointer, and the same struct is then reused for the next render.
    recomp_emoji_free(&img);
    EXPECT_EQ(img.pixels, nullptr);
    // A flag renders from the sheet whatever the font can do.
    ASSERT_EQ(recomp_emoji_render(us.data(), us.size(), 15, &img), 1);
    EXPECT_EQ(img.width, 20);
    recomp_emoji_free(&img);
    EXPECT_EQ(recomp_emoji_flags_render('S', 'U', 30, &img), 0);
    EXPECT_EQ(img.width, 0);
    EXPECT_EQ(recomp_emoji_flags_render('U', 'S', 0, &img), 0);

    // Refused: sides not multiples of 26, not a PNG, missing; the earlier sheet stays.
    const std::string odd = (dir_ / "odd.png").string();
    // The buffer is sized for the 27 x 26 sheet and also covers the 26 x 26 bitmap, which has
    // valid sides and so can only be refused for its format.
    std::vector<uint8_t> px(27 * 26 * 4, 255);
    ASSERT_NE(stbi_write_png(odd.c_str(), 27, 26, 4, px.data(), 27 * 4), 0);
    const std::string bmp = (dir_ / "sheet.bmp").string();
    ASSERT_NE(stbi_write_bmp(bmp.c_str(), 26, 26, 4, px.data()), 0);
    for (const std::string& bad : {odd, bmp, (dir_ / "none.png").string(), std::string()}) {
        EXPECT_EQ(recomp_emoji_flags_load(bad.c_str()), 0) << bad;
        EXPECT_EQ(recomp_emoji_flags_has('U', 'S'), 1) << bad;
    }
    EXPECT_EQ(recomp_emoji_flags_load(nullptr), 0);
    // A half-transparent edge averages colour by alpha: a 2 x 1 cell, one opaque red pixel and one
    // clear one, rendered 1 pixel high, gives red at half alpha.
    std::vector<uint8_t> two(size_t(52) * 26 * 4, 0);
    two[0] = 255;
    two[3] = 255;
    const std::string half = (dir_ / "half.png").string();
    ASSERT_NE(stbi_write_png(half.c_str(), 52, 26, 4, two.data(), 52 * 4), 0);
    ASSERT_EQ(recomp_emoji_flags_load(half.c_str()), 1);
    ASSERT_EQ(recomp_emoji_flags_render('A', 'A', 1, &img), 1);
    // At height 1 the 2 x 1 cell keeps its size, so the two pixels stay apart: alpha 255 at byte 3
    // for the red one, 0 at byte 7 for the clear one.
    ASSERT_EQ(img.width, 2);
    EXPECT_EQ(img.pixels[0], 255);
    EXPECT_EQ(img.pixels[3], 255);
    EXPECT_EQ(img.pixels[7], 0);
    recomp_emoji_free(&img);
    ASSERT_EQ(recomp_emoji_flags_render('a', 'a', 1, &img) && img.width == 2, true);
    recomp_emoji_free(&img);
}

TEST_F(FlagSheet, DisplayTextStandsSpritesInForEmojiAndRestoresThePlainBytes)
{
    // Flags from a sheet render without any font, so the sprites here never depend on one.
    ASSERT_EQ(recomp_emoji_flags_load(sheet("flags.png", 4, 3, {{'F' - 'A', 'R' - 'A'}, {'J' - 'A', 'P' - 'A'}}, 0xFF0000)
                                          .c_str()),
              1);
    const std::string fr = u8({0x1F1EB, 0x1F1F7}), jp = u8({0x1F1EF, 0x1F1F5});
    char out[64];
    // A pixel size of 0 turns pictures off: the text passes through unchanged and no sprite is
    // made.
    g_emoji_px = 0;
    emoji_display(("a" + fr).c_str(), out, sizeof out);
    EXPECT_EQ(std::string(out), "a" + fr) << "pictures off";
    EXPECT_TRUE(g_emoji_sprites.empty());

    g_emoji_px = 18;
    // Cleared first so that the check below sees the flag being raised by the new sprites.
    g_emoji_atlas_dirty = false;
    const std::string plain = "go " + fr + " " + jp + fr + "!";
    emoji_display(plain.c_str(), out, sizeof out);
    ASSERT_EQ(g_emoji_sprites.size(), 2u) << "one sprite per distinct sequence";
    const uint32_t base = kEmojiFirstCodePoint;
    // Sprite i is shown as the code point base + i, numbered in order of first use. The French
    // flag gets base, the Japanese one base + 1, and the second French flag reuses base.
    EXPECT_EQ(std::string(out), "go " + u8({base}) + " " + u8({base + 1, base}) + "!");
    EXPECT_TRUE(g_emoji_atlas_dirty);
    EXPECT_EQ(g_emoji_sprites[0].sequence, fr);
    EXPECT_EQ(g_emoji_sprites[0].height, 18);
    EXPECT_EQ(g_emoji_sprites[0].pixels.size(), size_t(g_emoji_sprites[0].width) * 18 * 4);
    EXPECT_EQ(g_emoji_sprite_bytes, g_emoji_sprites[0].pixels.size() + g_emoji_sprites[1].pixels.size());

    // emoji_restore is given no size, so the buffer has to hold the 1023 bytes and terminator it
    // may write.
    char back[1024];
    emoji_restore(out, back);
    EXPECT_EQ(std::string(back), plain);
    // A private character past the sprites stays as it is.
    emoji_restore(u8({base + 7, 'x'}).c_str(), back);
    EXPECT_EQ(std::string(back), u8({base + 7, 'x'}));

    // Small buffers: text is cut at a character, and a code point that does not fit ends the text.
    char tiny[6];
    emoji_display(("abc" + fr + "de").c_str(), tiny, sizeof tiny);
    EXPECT_EQ(std::string(tiny), "abc") << "three bytes of sprite do not fit after abc";
    emoji_display("\xC3\xA9\xC3\xA9\xC3\xA9", tiny, sizeof tiny);
    EXPECT_EQ(std::string(tiny), "\xC3\xA9\xC3\xA9");
    // The plain form stops before a piece that would pass 1023 bytes.
    std::string many;
    for (int i = 0; i < 200; ++i)
        many += u8({base});
    emoji_restore(many.c_str(), back);
    // Each three byte sprite grows back to an eight byte flag. 127 flags take 1016 bytes; one more
    // would make 1024 and pass the limit.
    EXPECT_EQ(std::strlen(back), 127u * 8u) << "whole flags only";

    g_emoji_sprites.clear();
    g_emoji_lookup.clear();
    g_emoji_sprite_bytes = 0;
    g_emoji_px = 0;
}

// Checks the round trip on random text. Sprites are kept from round to round, so later rounds also
// cover sequences that are already known.
TEST_F(FlagSheet, RestoreGivesBackWhatDisplayWasMadeFrom)
{
    ASSERT_EQ(recomp_emoji_flags_load(sheet("flags.png", 2, 2, {{'F' - 'A', 'R' - 'A'}, {'J' - 'A', 'P' - 'A'}}, 0x00FF00)
                                          .c_str()),
              1);
    g_emoji_px = 12;
    // Pieces that meet at random: sheet flags (sprites), emoji the font may or may not draw, lone
    // marks, text in several widths, and broken bytes, among them leads that a sprite may follow.
    const std::string pieces[] = {u8({0x1F1EB, 0x1F1F7}),
                                  u8({0x1F1EF, 0x1F1F5}),
                                  u8({0x1F1EB}),
                                  u8({0x1F600}),
                                  u8({0x1F468, 0x200D, 0x1F4BB}),
                                  u8({'3', 0xFE0F, 0x20E3}),
                                  u8({0x2764, 0xFE0F}),
                                  u8({0x200D}),
                                  u8({0xFE0F}),
                                  u8({0x1F3FB}),
                                  "a",
                                  " ",
                                  "1",
                                  u8({0xE9}),
                                  u8({0x4E16}),
                                  u8({0x1F000}),
                                  "\x80",
                                  "\xC3",
                                  "\xE2",
                                  "\xEE",
                                  "\xEE\x80",
                                  "\xF0\x9F",
                                  "\xF0\x9F\x87",
                                  "\xFF"};
    // The fixed seed repeats the same texts on each run with the same standard library, so a round
    // number in a failure can be found again.
    std::mt19937 rng(0x5eed);
    std::uniform_int_distribution<size_t> pick(0, std::size(pieces) - 1), count(0, 40);
    for (int round = 0; round < 2000; ++round) {
        std::string text;
        for (size_t n = count(rng); n > 0; --n) {
            const std::string& p = pieces[pick(rng)];
            if (text.size() + p.size() > 255)
                break;
            text += p;
        }
        // Text that already holds a character of the sprite range cannot be told from display text.
        bool holds_sprite_range = false;
        // Fragments can join into such a character: "\xEE\x80" followed by "\x80" is U+E000. The
        // mask matches EE 80..8F plus a continuation byte, U+E000 to U+E3FF, which is 1024 code
        // points. Writing i + 2 < size keeps texts shorter than three bytes from wrapping below
        // zero.
        for (size_t i = 0; i + 2 < text.size(); ++i)
            holds_sprite_range = holds_sprite_range ||
                                 (uint8_t(text[i]) == 0xEE && (uint8_t(text[i + 1]) & 0xF0) == 0x80 &&
                                  (uint8_t(text[i + 2]) & 0xC0) == 0x80);
        if (holds_sprite_range)
            continue;
        char shown[640], back[1024];
        emoji_display(text.c_str(), shown, sizeof shown);
        emoji_restore(shown, back);
        ASSERT_EQ(std::string(back), text) << "round " << round;
    }
    EXPECT_GE(g_emoji_sprites.size(), 2u);
}

TEST_F(FlagSheet, SpritesStopAtTheCountAndByteLimits)
{
    // Every cell painted, one pixel each: 676 flags that render without a font.
    std::vector<std::pair<int, int>> all;
    for (int r = 0; r < 26; ++r)
        for (int c = 0; c < 26; ++c)
            all.emplace_back(r, c);
    ASSERT_EQ(recomp_emoji_flags_load(sheet("flags.png", 1, 1, all, 0x808080).c_str()), 1);
    // At this height a one pixel cell becomes 4 x 4, just 64 bytes, so the count limit is met and
    // not the byte limit.
    g_emoji_px = 4;
    auto flag = [](int r, int c) { return u8({uint32_t(0x1F1E6 + r), uint32_t(0x1F1E6 + c)}); };
    char out[64];
    // 349 font emoji (rendered or not, each takes a sprite) and 675 flags make 1024 sprites.
    for (uint32_t cp = 0x1F400; cp < 0x1F400 + 349; ++cp)
        emoji_display(u8({cp}).c_str(), out, sizeof out);
    // i / 26 and i % 26 walk the sheet row by row. The last one, i = 674, is row 25, column 24,
    // which leaves row 25, column 25 as the one flag not yet seen.
    for (int i = 0; i < 675; ++i)
        emoji_display(flag(i / 26, i % 26).c_str(), out, sizeof out);
    ASSERT_EQ(g_emoji_sprites.size(), 1024u);
    emoji_display(("x" + flag(25, 25)).c_str(), out, sizeof out);
    EXPECT_EQ(std::string(out), "x" + flag(25, 25)) << "the 1025th distinct emoji keeps its bytes";
    EXPECT_EQ(g_emoji_sprites.size(), 1024u);
    // Row 0, column 0 was the first flag after the 349 font emoji, so its index is 349. A full
    // list refuses new sequences only.
    emoji_display(flag(0, 0).c_str(), out, sizeof out);
    EXPECT_EQ(std::string(out), u8({kEmojiFirstCodePoint + 349})) << "known sprites still show";
    char back[1024];
    // The last index, 1023, belongs to flag 1023 - 349 = 674, which is row 25, column 24.
    emoji_restore(u8({kEmojiFirstCodePoint + 1023}).c_str(), back);
    EXPECT_EQ(std::string(back), flag(25, 24));

    // A new sprite is made while the pixel bytes are at or below the limit.
    struct Case {
        size_t bytes;
        bool made;
    };
    for (const Case& c : {Case{kEmojiMaxBytes, true}, Case{kEmojiMaxBytes + 1, false}}) {
        g_emoji_sprites.clear();
        g_emoji_lookup.clear();
        // Only the counter is set, so the limit is reached without allocating that many pixels.
        // The lookup is emptied as well, otherwise the flag made in the first case would be found
        // as known in the second.
        g_emoji_sprite_bytes = c.bytes;
        emoji_display(flag(1, 2).c_str(), out, sizeof out);
        EXPECT_EQ(std::string(out), c.made ? u8({kEmojiFirstCodePoint}) : flag(1, 2)) << c.bytes;
    }
}

// The argument checks come before the backend check, so they hold with and without a font.
// Everything after the skip needs an installed colour font.
TEST(LauncherEmojiFont, RendersColourSequencesOrReportsNone)
{
    const std::string grin = u8({0x1F600});
    RecompEmojiImage img{};
    EXPECT_EQ(recomp_emoji_render(grin.data(), grin.size(), 0, &img), 0);
    EXPECT_EQ(recomp_emoji_render(nullptr, 4, 18, &img), 0);
    if (!recomp_emoji_backend_available()) {
        EXPECT_STREQ(recomp_emoji_backend_name(), "none");
        EXPECT_EQ(recomp_emoji_render(grin.data(), grin.size(), 18, &img), 0);
        GTEST_SKIP() << "no colour emoji font installed";
    }
    EXPECT_STREQ(recomp_emoji_backend_name(), "freetype");
    ASSERT_EQ(recomp_emoji_render(grin.data(), grin.size(), 18, &img), 1);
    EXPECT_EQ(img.height, 18);
    // The width depends on the shape of the font's glyph, so it is held to a range around the
    // height of 18 and not to one value.
    EXPECT_GE(img.width, 14);
    EXPECT_LE(img.width, 24);
    // A colour picture: some opaque pixel whose channels differ.
    bool coloured = false;
    for (int i = 0; i < img.width * img.height && !coloured; ++i) {
        const uint8_t* p = img.pixels + i * 4;
        // A single colour glyph drawn in black, white or grey has equal channels in every pixel;
        // the alpha bound leaves out faint edge pixels.
        coloured = p[3] > 200 && (p[0] != p[1] || p[1] != p[2]);
    }
    EXPECT_TRUE(coloured);
    const int single = img.width;
    recomp_emoji_free(&img);
    // A joined sequence is one picture, not three side by side.
    const std::string coder = u8({0x1F468, 0x200D, 0x1F4BB});
    ASSERT_EQ(recomp_emoji_render(coder.data(), coder.size(), 18, &img), 1);
    // Separate pictures for the man and the laptop would be about twice as wide as one emoji, so
    // staying below that shows the joiner was honoured.
    EXPECT_LT(img.width, 2 * single);
    recomp_emoji_free(&img);
    EXPECT_EQ(recomp_emoji_render(grin.data(), grin.size(), 1025, &img), 0) << "over 1024 pixels";
    EXPECT_EQ(recomp_emoji_render("a", 1, 18, &img), 0) << "a letter the font lacks stays text";
}

}  // namespace
