// Replacement names of the content-hashed pack and its XXH3-64 hashes.
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <xxhash.h>

#include "psx/duck_texture_pack.h"

namespace {

// canonical is null in invalid rows and is not read there, because the loop moves on before
// comparing.
struct NameCase {
    const char* name;
    bool valid;
    const char* canonical;  // expected canonical name when valid
};

// Kept without an extension so it can serve as the expected canonical name and, with ".png" added,
// as input. It lives at namespace scope, so the c_str() pointer in the table stays valid.
const std::string kLongP4 = "texupload-P4-0123456789ABCDEF-FEDCBA9876543210-64x64-0-0-256x64-P0-15";

// Valid names must survive a round trip: parse, format to the canonical form, parse again and get
// the same key. Invalid names must leave the output key alone.
TEST(DuckTextureNames, ParseTable)
{
    // Offsets and widths must cover whole source halfwords: 4 texels in P4, 2 in P8, 1 in C16. So
    // 255 fails for P4, and x 1 fails for P8. The image must also fit its source: P8 with 16
    // halfwords has 32 texels, and 2 + 30 just fits. A page source is 256 rows high and 64, 128 or
    // 256 halfwords wide for P4, P8 and C16, which is 256 texels each time.
    const NameCase cases[] = {
        {"texupload-P4-0123456789ABCDEF-FEDCBA9876543210-64x64-0-0-256x64-P0-15.png", true, kLongP4.c_str()},
        {"texupload-P4-0123456789ABCDEF-FEDCBA9876543210-64x64-0-0-256x64-P0-16.png", false, nullptr},
        {"texupload-P4-0123456789ABCDEF-FEDCBA9876543210-64x64-0-0-255x64-P0-15.png", false, nullptr},
        {"texpage-STC16-0123456789ABCDEF-256x256-0-0-256x256.webp", true,
         "texpage-STC16-0123456789ABCDEF-256x256-0-0-256x256"},
        {"texpage-STC16-0123456789ABCDEF-128x256-0-0-128x256.webp", false, nullptr},
        {"texupload-P8-0123456789abcdef-00000000000000ff-16x16-2-0-30x16-P3-200.PNG", true,
         "texupload-P8-0123456789ABCDEF-00000000000000FF-16x16-2-0-30x16-P3-200"},
        // Without extension (alias keys), and extensions are case-insensitive.
        {"texupload-C16-0123456789ABCDEF-16x16-0-0-16x16", true, "texupload-C16-0123456789ABCDEF-16x16-0-0-16x16"},
        {"texupload-C16-0123456789ABCDEF-16x16-0-0-16x16.JpEg", true,
         "texupload-C16-0123456789ABCDEF-16x16-0-0-16x16"},
        {"texupload-C16-0123456789ABCDEF-16x16-0-0-16x16.bmp", false, nullptr},
        // Leading zeros in decimals collapse in the canonical name.
        {"texupload-C16-0123456789ABCDEF-016x16-00-0-16x016.png", true,
         "texupload-C16-0123456789ABCDEF-16x16-0-0-16x16"},
        {"TexUpload-C16-0123456789ABCDEF-16x16-0-0-16x16.png", false, nullptr},
        {"texupload-ST-0123456789ABCDEF-16x16-0-0-16x16.png", false, nullptr},
        {"texupload-C16-0123456789ABCDE-16x16-0-0-16x16.png", false, nullptr},     // 15 digits
        {"texupload-C16-0x23456789ABCDEF-16x16-0-0-16x16.png", false, nullptr},    // prefix
        {"texupload-C16-0123456789ABCDEG-16x16-0-0-16x16.png", false, nullptr},
        {"texupload-C16-0123456789ABCDEF-16x16-0-0-17x16.png", false, nullptr},    // past the source
        {"texupload-C16-0123456789ABCDEF-1025x1-0-0-1x1.png", false, nullptr},
        {"texupload-C16-0123456789ABCDEF-16x513-0-0-1x1.png", false, nullptr},
        {"texupload-C16-0123456789ABCDEF-0x16-0-0-1x1.png", false, nullptr},
        {"texupload-C16-0123456789ABCDEF-16x16-+0-0-1x1.png", false, nullptr},
        {"texupload-C16-0123456789ABCDEF-16x16-0-0-1x1-P0-0.png", false, nullptr},  // C16 has 7 fields
        {"texupload-P8-0123456789ABCDEF-0000000000000000-16x16-0-0-2x1-P5-4.png", false, nullptr},
        {"texupload-P8-0123456789ABCDEF-0000000000000000-16x16-0-0-2x1-5-5.png", false, nullptr},
        {"texupload-P8-0123456789ABCDEF-0000000000000000-16x16-0-0-2x1-P5-256.png", false, nullptr},
        {"texupload-P8-0123456789ABCDEF-0000000000000000-16x16-1-0-2x1-P5-5.png", false, nullptr},  // odd x
        {"texpage-P4-0123456789ABCDEF-0000000000000000-64x256-252-0-4x256-P0-15.png", true,
         "texpage-P4-0123456789ABCDEF-0000000000000000-64x256-252-0-4x256-P0-15"},
        {"texpage-P4-0123456789ABCDEF-0000000000000000-64x255-0-0-4x4-P0-15.png", false, nullptr},
        {"texpage-P8-0123456789ABCDEF-0000000000000000-128x256-0-0-256x256-P0-255.png", true,
         "texpage-P8-0123456789ABCDEF-0000000000000000-128x256-0-0-256x256-P0-255"},
        {"sub/texupload-C16-0123456789ABCDEF-16x16-0-0-16x16.png", false, nullptr},
        {"sub\\texupload-C16-0123456789ABCDEF-16x16-0-0-16x16.png", false, nullptr},
        {"", false, nullptr},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.name);
        DuckTextureKey key;
        // The pattern exposes bytes the parser does not write. On failure the key must still hold
        // it. On success the key is compared bytewise with one parsed into zeroed memory, so a
        // skipped field or padding byte would differ.
        std::memset(&key, 0xAB, sizeof key);
        DuckTextureKey untouched = key;
        ASSERT_EQ(duck_texture_parse_name(c.name, &key), c.valid ? 1 : 0);
        if (!c.valid) {
            EXPECT_EQ(std::memcmp(&key, &untouched, sizeof key), 0);
            continue;
        }
        char buffer[200];
        ASSERT_EQ(duck_texture_format_name(&key, buffer, sizeof buffer), 1);
        EXPECT_STREQ(buffer, c.canonical);
        DuckTextureKey again{};
        // The canonical name has no extension, so this also relies on the parser accepting names
        // without one.
        ASSERT_EQ(duck_texture_parse_name(buffer, &again), 1);
        EXPECT_EQ(std::memcmp(&key, &again, sizeof key), 0);
    }
}

TEST(DuckTextureNames, FieldsOfTheExamples)
{
    DuckTextureKey k{};
    ASSERT_EQ(duck_texture_parse_name((kLongP4 + ".png").c_str(), &k), 1);
    EXPECT_EQ(k.hash, 0x0123456789ABCDEFull);
    EXPECT_EQ(k.palette_hash, 0xFEDCBA9876543210ull);
    EXPECT_EQ(k.source_width, 64);
    EXPECT_EQ(k.source_height, 64);
    EXPECT_EQ(k.offset_x, 0);
    EXPECT_EQ(k.width, 256);
    EXPECT_EQ(k.height, 64);
    EXPECT_EQ(k.palette_min, 0);
    EXPECT_EQ(k.palette_max, 15);
    EXPECT_EQ(k.texpage, 0);
    EXPECT_EQ(k.format, DUCK_TEXTURE_P4);
    EXPECT_EQ(k.semi, 0);

    // k still holds the P4 key, so the zero palette hash checked below shows that parsing a C16
    // name overwrites fields the name does not contain.
    ASSERT_EQ(duck_texture_parse_name("texpage-STC16-0123456789ABCDEF-256x256-0-0-256x256.webp", &k), 1);
    EXPECT_EQ(k.texpage, 1);
    EXPECT_EQ(k.semi, 1);
    EXPECT_EQ(k.format, DUCK_TEXTURE_C16);
    EXPECT_EQ(k.palette_hash, 0u);
}

TEST(DuckTextureNames, LengthLimitAndNullArguments)
{
    // 192 characters are allowed, 193 are not: pad the hash field's neighbour with leading zeros.
    std::string base = "texupload-C16-0123456789ABCDEF-16x16-0-0-16x16";
    // The base has 46 characters, so 146 zeros bring it to 192. They extend the x offset, whose
    // value remains 0, which leaves length as the only thing that changes.
    std::string pad(192 - base.size(), '0');
    std::string at_limit = "texupload-C16-0123456789ABCDEF-16x16-" + pad + "0-0-16x16";
    ASSERT_EQ(at_limit.size(), 192u);
    DuckTextureKey k{};
    EXPECT_EQ(duck_texture_parse_name(at_limit.c_str(), &k), 1);
    // One more zero gives 193 characters with the same field values, so only the length limit can
    // reject it.
    std::string over = "texupload-C16-0123456789ABCDEF-16x16-0" + pad + "0-0-16x16";
    ASSERT_EQ(over.size(), 193u);
    EXPECT_EQ(duck_texture_parse_name(over.c_str(), &k), 0);
    EXPECT_EQ(duck_texture_parse_name(nullptr, &k), 0);
    EXPECT_EQ(duck_texture_parse_name(at_limit.c_str(), nullptr), 0);

    char small[10];
    // k is still the key parsed from the name at the limit, since failed parses do not touch it.
    // Its canonical form drops the padding and is 46 characters long again.
    EXPECT_EQ(duck_texture_format_name(&k, small, sizeof small), 0);
    char exact[47];  // the name is 46 characters: it needs one more for the terminator
    EXPECT_EQ(duck_texture_format_name(&k, exact, 46), 0);
    EXPECT_EQ(duck_texture_format_name(&k, exact, sizeof exact), 1);
    // The buffer is large enough here, so the refusal comes from the key itself: the formatter
    // checks that the fields agree instead of printing a name the parser would reject.
    DuckTextureKey bad = k;
    bad.palette_max = 1;  // C16 carries no palette bounds
    EXPECT_EQ(duck_texture_format_name(&bad, exact, sizeof exact), 0);
    EXPECT_EQ(duck_texture_format_name(nullptr, exact, sizeof exact), 0);
}

// A whole VRAM of 1024 x 512 words from a fixed seed, so a failing hash comparison can be
// repeated.
std::vector<uint16_t> random_vram()
{
    std::vector<uint16_t> vram(1024 * 512);
    std::mt19937 rng(7);
    for (uint16_t& w : vram) w = static_cast<uint16_t>(rng());
    return vram;
}

// The reference value: the library's hash over an explicit byte list, independent of how the
// tested functions walk through VRAM.
uint64_t oneshot(const std::vector<uint8_t>& bytes) { return XXH3_64bits(bytes.data(), bytes.size()); }

TEST(DuckTextureHash, ChunkedEqualsOneShotOfLittleEndianBytes)
{
    std::vector<uint16_t> vram = random_vram();
    // The counts include the empty input, both sides of 1024, a length that is no multiple of it,
    // and 524288, which is all of VRAM.
    for (uint64_t count : {0ull, 1ull, 1023ull, 1024ull, 1025ull, 5000ull, 524288ull}) {
        std::vector<uint8_t> bytes;
        for (uint64_t i = 0; i < count; i++) {
            // The low byte goes first whatever the host's byte order, so the expected hash is that
            // of little-endian data on each platform.
            bytes.push_back(static_cast<uint8_t>(vram[i]));
            bytes.push_back(static_cast<uint8_t>(vram[i] >> 8));
        }
        EXPECT_EQ(duck_texture_hash_words_le(vram.data(), count), oneshot(bytes)) << count;
    }
    // One word more than VRAM holds is refused with 0. A null pointer is refused too when words
    // are asked for, but with a count of 0 it yields the ordinary hash of empty input.
    EXPECT_EQ(duck_texture_hash_words_le(vram.data(), 524289), 0u);
    EXPECT_EQ(duck_texture_hash_words_le(nullptr, 1), 0u);
    EXPECT_EQ(duck_texture_hash_words_le(nullptr, 0), XXH3_64bits(nullptr, 0));
}

TEST(DuckTextureHash, RectRowsConcatenated)
{
    std::vector<uint16_t> vram = random_vram();
    struct R {
        uint16_t x, y, w, h;
    };
    // The second rectangle ends exactly at the right and bottom edges, 1000 + 24 = 1024 and 500 +
    // 12 = 512. The third starts at an odd position, and the last is the whole VRAM.
    for (R r : {R{0, 0, 1, 1}, R{1000, 500, 24, 12}, R{3, 7, 64, 64}, R{0, 0, 1024, 512}}) {
        std::vector<uint8_t> bytes;
        for (uint32_t row = r.y; row < uint32_t(r.y) + r.h; row++)
            for (uint32_t col = r.x; col < uint32_t(r.x) + r.w; col++) {
                uint16_t v = vram[row * 1024 + col];
                bytes.push_back(static_cast<uint8_t>(v));
                bytes.push_back(static_cast<uint8_t>(v >> 8));
            }
        EXPECT_EQ(duck_texture_hash_rect(vram.data(), vram.size(), r.x, r.y, r.w, r.h), oneshot(bytes));
    }
    // One step past those edges, to 1025 columns or 513 rows, gives 0 instead of wrapping around.
    // An empty rectangle does the same.
    EXPECT_EQ(duck_texture_hash_rect(vram.data(), vram.size(), 1000, 0, 25, 1), 0u);
    EXPECT_EQ(duck_texture_hash_rect(vram.data(), vram.size(), 0, 500, 1, 13), 0u);
    EXPECT_EQ(duck_texture_hash_rect(vram.data(), vram.size(), 0, 0, 0, 1), 0u);
    // The 1x1 rectangle itself would fit, but a buffer one word short of full VRAM is refused
    // whatever part of it is asked for.
    EXPECT_EQ(duck_texture_hash_rect(vram.data(), vram.size() - 1, 0, 0, 1, 1), 0u);
    EXPECT_EQ(duck_texture_hash_rect(nullptr, vram.size(), 0, 0, 1, 1), 0u);
}

}  // namespace
