#include "psx/texture_image.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "image_fixtures.h"
#include "support/test_scale.h"

using fixtures::Bytes;

namespace {

constexpr uint64_t kBudget = 64ull << 20;

struct Decoded {
    bool ok;
    DecodedTextureImage image;
    std::string error;
};

Decoded decode(const Bytes& bytes, uint64_t budget = kBudget)
{
    Decoded d{};
    d.image.width = 77;  // decode must empty what was there
    d.image.rgba.assign(3, 1);
    d.ok = texture_image_decode(bytes.data(), bytes.size(), budget, d.image, d.error);
    return d;
}

TEST(TextureImage, DecodesEveryFormatToRgba)
{
    const Bytes rgba = fixtures::pattern_rgba(8, 6, true);
    const Bytes opaque = fixtures::pattern_rgba(8, 6, false);
    Bytes grey(8 * 6), palette_rows(8 * 6), rgb(8 * 6 * 3);
    for (size_t i = 0; i < grey.size(); ++i) {
        grey[i] = uint8_t(i * 5);
        palette_rows[i] = uint8_t(i % 3);
        rgb[i * 3] = opaque[i * 4];
        rgb[i * 3 + 1] = opaque[i * 4 + 1];
        rgb[i * 3 + 2] = opaque[i * 4 + 2];
    }
    const Bytes palette = {255, 0, 0, 0, 255, 0, 0, 0, 255};

    struct Case {
        const char* name;
        Bytes file;
        uint32_t format;
        Bytes expected;  // empty: compare within a tolerance to `approx`
        Bytes approx;
    };
    Bytes grey_rgba, palette_rgba;
    for (size_t i = 0; i < grey.size(); ++i) {
        grey_rgba.insert(grey_rgba.end(), {grey[i], grey[i], grey[i], 255});
        const uint8_t* c = &palette[palette_rows[i] * 3];
        palette_rgba.insert(palette_rgba.end(), {c[0], c[1], c[2], 255});
    }
    const std::vector<Case> cases = {
        {"grey png", fixtures::png(8, 6, 0, grey), kTextureImagePng, grey_rgba, {}},
        {"palette png", fixtures::png(8, 6, 3, palette_rows, palette), kTextureImagePng, palette_rgba, {}},
        {"rgba png", fixtures::rgba_png(8, 6, rgba), kTextureImagePng, rgba, {}},
        {"jpeg", fixtures::jpeg(8, 6, rgb, 100), kTextureImageJpeg, {}, opaque},
        {"lossless webp with alpha", fixtures::webp(8, 6, rgba, true), kTextureImageWebp, rgba, {}},
        {"lossy webp with alpha", fixtures::webp(8, 6, rgba, false), kTextureImageWebp, {}, rgba},
        {"lossy opaque webp", fixtures::webp(8, 6, opaque, false), kTextureImageWebp, {}, opaque},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextureImageProbe probe{};
        std::string error = "stale";
        ASSERT_TRUE(texture_image_probe(c.file.data(), c.file.size(), kBudget, probe, error)) << error;
        EXPECT_EQ(error, "");
        EXPECT_EQ(probe.width, 8u);
        EXPECT_EQ(probe.height, 6u);
        EXPECT_EQ(probe.format, c.format);

        const Decoded d = decode(c.file);
        ASSERT_TRUE(d.ok) << d.error;
        EXPECT_EQ(d.error, "");
        EXPECT_EQ(d.image.width, 8u);
        EXPECT_EQ(d.image.height, 6u);
        ASSERT_EQ(d.image.rgba.size(), 8u * 6 * 4);
        if (!c.expected.empty()) {
            EXPECT_EQ(d.image.rgba, c.expected);
        } else {
            // Lossy codecs: colours near the source, alpha kept exactly.
            int worst = 0;
            for (size_t i = 0; i < d.image.rgba.size(); ++i) {
                const int diff = std::abs(int(d.image.rgba[i]) - int(c.approx[i]));
                if (i % 4 == 3) {
                    EXPECT_EQ(d.image.rgba[i], c.approx[i]) << "alpha at " << i / 4;
                }
                worst = std::max(worst, diff);
            }
            EXPECT_LT(worst, 64);
        }
    }
}

TEST(TextureImage, RefusesWithTheExactTexts)
{
    const Bytes small = fixtures::rgba_png(16, 16, fixtures::pattern_rgba(16, 16, false));
    Bytes truncated = small;
    truncated.resize(small.size() - 20);
    Bytes zero_width = fixtures::png(0, 4, 6, {}, {}, true);
    Bytes riff_not_webp = {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'A', 'V', 'I', ' ', 0};
    Bytes bad_webp = {'R', 'I', 'F', 'F', 8, 0, 0, 0, 'W', 'E', 'B', 'P', 'J', 'U', 'N', 'K', 0, 0, 0, 0};
    Bytes over_limit(kTextureImageMaxEncodedBytes + 1, 0);
    // A Huffman table segment declaring 16 x 255 codes, ahead of the frame header or after it.
    Bytes rgb(16 * 16 * 3, 0x80);
    const Bytes jpeg = fixtures::jpeg(16, 16, rgb);
    const Bytes bad_table = {0xFF, 0xC4, 0x00, 0x13, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                             0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    Bytes table_before_frame = jpeg;
    table_before_frame.insert(table_before_frame.begin() + 2, bad_table.begin(), bad_table.end());
    Bytes table_after_frame = jpeg;
    for (size_t i = 2; i + 1 < table_after_frame.size(); ++i)
        if (table_after_frame[i] == 0xFF && table_after_frame[i + 1] == 0xDA) {
            table_after_frame.insert(table_after_frame.begin() + long(i), bad_table.begin(), bad_table.end());
            break;
        }

    struct Case {
        const char* name;
        Bytes file;
        uint64_t budget;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"empty", {}, kBudget, "texture image is empty"},
        {"64 MiB + 1", over_limit, kBudget, "texture image exceeds 64 MiB encoded limit"},
        {"one byte", {0xFF}, kBudget, "texture image must be PNG, JPEG, or WebP"},
        {"jpeg marker only", {0xFF, 0xD8}, kBudget, "malformed JPEG texture image header"},
        {"seven PNG signature bytes", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A}, kBudget,
         "texture image must be PNG, JPEG, or WebP"},
        {"riff but not webp", riff_not_webp, kBudget, "texture image must be PNG, JPEG, or WebP"},
        {"malformed webp", bad_webp, kBudget, "malformed WebP texture image header"},
        {"zero width png", zero_width, kBudget, "malformed PNG texture image header"},
        {"png 8192x2049", fixtures::png(8192, 2049, 0, {}, {}, true), kBudget,
         "texture image exceeds decoded RGBA budget (maximum 64 MiB)"},
        {"png 8193x1", fixtures::png(8193, 1, 0, {}, {}, true), kBudget,
         "texture image dimensions exceed 8192 pixels per side"},
        {"png 1x8193", fixtures::png(1, 8193, 0, {}, {}, true), kBudget,
         "texture image dimensions exceed 8192 pixels per side"},
        {"png 16384x16", fixtures::png(16384, 16, 0, {}, {}, true), ~0ull,
         "texture image dimensions exceed 8192 pixels per side"},
        {"huge png header", fixtures::png(0x7FFFFFFF, 0x7FFFFFFF, 6, {}, {}, true), ~0ull,
         "malformed PNG texture image header"},
        {"webp 8193x1", fixtures::webp_lossless_header(8193, 1), kBudget,
         "texture image dimensions exceed 8192 pixels per side"},
        {"budget below the size", small, 16 * 16 * 4 - 1, "texture image exceeds decoded RGBA budget (maximum 64 MiB)"},
        {"budget beyond 64 MiB", fixtures::png(8192, 2049, 0, {}, {}, true), ~0ull,
         "texture image exceeds decoded RGBA budget (maximum 64 MiB)"},
        {"animated webp", fixtures::animated_webp(4, 4, fixtures::pattern_rgba(4, 4, true)), kBudget,
         "animated WebP texture images are unsupported"},
        {"truncated png payload", truncated, kBudget, "malformed PNG/JPEG texture image payload"},
        {"oversized jpeg table ahead of the frame", table_before_frame, kBudget, "malformed JPEG texture image header"},
        {"oversized jpeg table after the frame", table_after_frame, kBudget, "malformed PNG/JPEG texture image payload"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Decoded d = decode(c.file, c.budget);
        EXPECT_FALSE(d.ok);
        EXPECT_EQ(d.error, c.error);
        EXPECT_EQ(d.image.width, 0u);
        EXPECT_EQ(d.image.height, 0u);
        EXPECT_TRUE(d.image.rgba.empty());

        TextureImageProbe probe{1, 2, 3};
        std::string error;
        const bool probed = texture_image_probe(c.file.data(), c.file.size(), c.budget, probe, error);
        if (std::string(c.error).find("payload") != std::string::npos) {
            EXPECT_TRUE(probed) << "the header alone is sound";
        } else {
            EXPECT_FALSE(probed);
            EXPECT_EQ(error, c.error);
            EXPECT_EQ(probe.width, 0u);
            EXPECT_EQ(probe.height, 0u);
            EXPECT_EQ(probe.format, 0u);
        }
    }
    std::string error;
    DecodedTextureImage image{};
    EXPECT_FALSE(texture_image_decode(nullptr, 10, kBudget, image, error));
    EXPECT_EQ(error, "texture image is empty");
}

TEST(TextureImage, LargestImageWithinTheLimitsDecodes)
{
    const Bytes file = fixtures::png(8192, 2048, 0, {});
    TextureImageProbe probe{};
    std::string error;
    ASSERT_TRUE(texture_image_probe(file.data(), file.size(), kBudget, probe, error)) << error;
    EXPECT_EQ(probe.width, 8192u);
    EXPECT_EQ(probe.height, 2048u);
    // Exactly the budget is enough; one byte less is not.
    EXPECT_FALSE(texture_image_probe(file.data(), file.size(), kBudget - 1, probe, error));
    const Decoded d = decode(file);
    ASSERT_TRUE(d.ok) << d.error;
    ASSERT_EQ(d.image.rgba.size(), size_t(8192) * 2048 * 4);
    EXPECT_EQ(d.image.rgba[0], 0);
    EXPECT_EQ(d.image.rgba[3], 255);
    EXPECT_EQ(d.image.rgba.back(), 255);
}

// Cut and damaged files: a refusal with one of the module's texts or a whole image, never a fault.
TEST(TextureImage, DamagedFilesFailCleanly)
{
    const Bytes rgba = fixtures::pattern_rgba(24, 20, true);
    Bytes rgb(24 * 20 * 3);
    for (size_t i = 0; i < 24 * 20; ++i)
        std::copy_n(&rgba[i * 4], 3, &rgb[i * 3]);
    const std::vector<Bytes> sources = {fixtures::rgba_png(24, 20, rgba), fixtures::jpeg(24, 20, rgb),
                                        fixtures::webp(24, 20, rgba, true), fixtures::webp(24, 20, rgba, false)};
    const std::set<std::string> texts = {
        "texture image must be PNG, JPEG, or WebP", "malformed PNG texture image header",
        "malformed JPEG texture image header", "malformed WebP texture image header",
        "animated WebP texture images are unsupported", "texture image dimensions exceed 8192 pixels per side",
        "texture image exceeds decoded RGBA budget (maximum 64 MiB)", "malformed WebP texture image payload",
        "malformed PNG/JPEG texture image payload", "texture dimensions changed during decode"};
    const size_t stride = velmora::test::sized<size_t>(1, 7);
    uint32_t seed = 12345;
    for (const Bytes& source : sources) {
        for (size_t cut = 1; cut < source.size(); cut += stride) {
            const Bytes part(source.begin(), source.begin() + long(cut));
            const Decoded d = decode(part);
            if (!d.ok) {
                EXPECT_TRUE(texts.count(d.error)) << "cut " << cut << ": " << d.error;
            } else {
                EXPECT_EQ(d.image.rgba.size(), size_t(d.image.width) * d.image.height * 4);
            }
        }
        for (int flip = 0; flip < velmora::test::sized(400, 100); ++flip) {
            Bytes damaged = source;
            seed = seed * 1664525u + 1013904223u;
            damaged[(seed >> 8) % damaged.size()] ^= uint8_t(1u << (seed & 7));
            const Decoded d = decode(damaged);
            if (!d.ok) {
                EXPECT_TRUE(texts.count(d.error)) << d.error;
            } else {
                EXPECT_EQ(d.image.rgba.size(), size_t(d.image.width) * d.image.height * 4);
            }
        }
    }
}

}  // namespace
