/*
 * Runs the texture image probe and decode over files built in memory, and checks pixels, sizes,
 * format codes and the exact refusal texts. Most tests are tables of cases: each file goes through
 * both calls, since the probe judges the header alone while the decode must also accept the
 * payload. The local decode helper starts from an image that already holds data, so a refusal that
 * leaves old contents behind is caught. Further helpers assemble JPEG segments and PNG chunks by
 * hand, for files a normal encoder would not write. The last test cuts files short and flips
 * single bits, using a fixed seed so that each run damages the same places.
 */
#include "psx/texture_image.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "image_fixtures.h"
#include "support/test_scale.h"

using fixtures::Bytes;

namespace {

// 64 MiB is 67,108,864 bytes, exactly 8192 x 2048 pixels of four bytes, which the largest-image
// test relies on.
constexpr uint64_t kBudget = 64ull << 20;

// The outcome of one decode: the error is empty after success and holds the refusal text
// otherwise, with the image then empty.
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

// Lossless files must come back byte for byte as RGBA, whatever their own layout; lossy ones must
// come close.
TEST(TextureImage, DecodesEveryFormatToRgba)
{
    const Bytes rgba = fixtures::pattern_rgba(8, 6, true);
    const Bytes opaque = fixtures::pattern_rgba(8, 6, false);
    Bytes grey(8 * 6), palette_rows(8 * 6), rgb(8 * 6 * 3);
    for (size_t i = 0; i < grey.size(); ++i) {
        // The largest value is 47 * 5 = 235, so no two pixels share a grey level and a misplaced
        // pixel is noticed.
        grey[i] = uint8_t(i * 5);
        palette_rows[i] = uint8_t(i % 3);
        // JPEG input has no alpha, so only the three colour bytes of each opaque pixel are taken.
        rgb[i * 3] = opaque[i * 4];
        rgb[i * 3 + 1] = opaque[i * 4 + 1];
        rgb[i * 3 + 2] = opaque[i * 4 + 2];
    }
    // Three entries, red, green and blue, picked in turn by the index i % 3.
    const Bytes palette = {255, 0, 0, 0, 255, 0, 0, 0, 255};

    struct Case {
        const char* name;
        Bytes file;
        uint32_t format;
        Bytes expected;  // empty: compare within a tolerance to `approx`
        Bytes approx;
    };
    // What the decoder should produce: grey repeated in three channels, palette indices replaced
    // by their colours, and alpha 255 in both, as neither file carries transparency.
    Bytes grey_rgba, palette_rgba;
    for (size_t i = 0; i < grey.size(); ++i) {
        grey_rgba.insert(grey_rgba.end(), {grey[i], grey[i], grey[i], 255});
        // Entries are three bytes long, so index 2 starts at byte 6 and gives 0, 0, 255.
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
        // Starts non-empty to prove that a successful probe clears the error text.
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
        // Asserted, not just expected, because the loop below indexes approx by the positions of
        // the decoded image.
        ASSERT_EQ(d.image.rgba.size(), 8u * 6 * 4);
        if (!c.expected.empty()) {
            EXPECT_EQ(d.image.rgba, c.expected);
        } else {
            // Lossy codecs: colours near the source, alpha kept exactly.
            int worst = 0;
            for (size_t i = 0; i < d.image.rgba.size(); ++i) {
                // Subtracted as int; in unsigned bytes a small negative difference would wrap to a
                // large one.
                const int diff = std::abs(int(d.image.rgba[i]) - int(c.approx[i]));
                // Lossy WebP compresses only colour at these settings and keeps its alpha plane
                // lossless, and JPEG decodes to alpha 255, so alpha can be compared exactly in
                // both.
                if (i % 4 == 3) {
                    EXPECT_EQ(d.image.rgba[i], c.approx[i]) << "alpha at " << i / 4;
                }
                worst = std::max(worst, diff);
            }
            EXPECT_LT(worst, 64);
        }
    }
}

// Ties each kind of refusal to its full text. Where a file breaks several rules, the expected text
// also fixes which check comes first.
TEST(TextureImage, RefusesWithTheExactTexts)
{
    const Bytes small = fixtures::rgba_png(16, 16, fixtures::pattern_rgba(16, 16, false));
    Bytes truncated = small;
    // The last 20 bytes are the 12-byte IEND chunk, the IDAT CRC and the final 4 bytes of
    // compressed data. IHDR is untouched, so the probe passes and only the decode fails.
    truncated.resize(small.size() - 20);
    Bytes zero_width = fixtures::png(0, 4, 6, {}, {}, true);
    Bytes riff_not_webp = {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'A', 'V', 'I', ' ', 0};
    // The RIFF and WEBP tags are right but the chunk inside is unknown, so the file is recognised
    // as WebP and then refused for its header.
    Bytes bad_webp = {'R', 'I', 'F', 'F', 8, 0, 0, 0, 'W', 'E', 'B', 'P', 'J', 'U', 'N', 'K', 0, 0, 0, 0};
    // The zeros match no format, yet the size text is expected: the encoded limit is checked
    // before the signature.
    Bytes over_limit(kTextureImageMaxEncodedBytes + 1, 0);
    // A Huffman table segment declaring 16 x 255 codes, ahead of the frame header or after it.
    Bytes rgb(16 * 16 * 3, 0x80);
    const Bytes jpeg = fixtures::jpeg(16, 16, rgb);
    // The length 0x0013 is 19: two for itself, one for class and index, and 16 counts. Those
    // counts promise 16 * 255 = 4,080 values, and none follow.
    const Bytes bad_table = {0xFF, 0xC4, 0x00, 0x13, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                             0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    Bytes table_before_frame = jpeg;
    // Offset 2 is just after the start marker, ahead of the frame header.
    table_before_frame.insert(table_before_frame.begin() + 2, bad_table.begin(), bad_table.end());
    Bytes table_after_frame = jpeg;
    // Looks for FF DA, the start of scan. Inserting there puts the table behind the frame header
    // but before the pixel data.
    for (size_t i = 2; i + 1 < table_after_frame.size(); ++i)
        if (table_after_frame[i] == 0xFF && table_after_frame[i + 1] == 0xDA) {
            table_after_frame.insert(table_after_frame.begin() + long(i), bad_table.begin(), bad_table.end());
            // The vector has just grown, and the same scan marker, now further along, would match
            // again without this exit.
            break;
        }

    struct Case {
        const char* name;
        Bytes file;
        uint64_t budget;
        const char* error;
    };
    // The numbers sit on the edges of the limits. 8192 x 2049 needs 67,141,632 bytes, 32,768 over
    // the budget, though each side is allowed. 16384 x 16 needs only 1 MiB, so it must fail on its
    // side. The 16 x 16 image needs 1,024 bytes and is offered 1,023. A budget of ~0 shows that a
    // caller cannot raise the 64 MiB ceiling.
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
        {"oversized jpeg table after the frame", table_after_frame, kBudget, "malformed JPEG texture image header"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Decoded d = decode(c.file, c.budget);
        EXPECT_FALSE(d.ok);
        EXPECT_EQ(d.error, c.error);
        // decode() filled these fields beforehand, so zeros and an empty buffer prove that a
        // refusal resets the image.
        EXPECT_EQ(d.image.width, 0u);
        EXPECT_EQ(d.image.height, 0u);
        EXPECT_TRUE(d.image.rgba.empty());

        // Non-zero start values, so the zeros expected after a refusal must come from the probe
        // itself.
        TextureImageProbe probe{1, 2, 3};
        std::string error;
        const bool probed = texture_image_probe(c.file.data(), c.file.size(), c.budget, probe, error);
        // A payload fault lies beyond what the probe reads, so only these cases may pass it; the
        // others must give the same text as the decode.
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
    // A null pointer counts as empty even with a length of 10, so the pointer must be tested
    // before any byte is read.
    EXPECT_FALSE(texture_image_decode(nullptr, 10, kBudget, image, error));
    EXPECT_EQ(error, "texture image is empty");
}

namespace {

// A segment: its marker, then its length (counting itself) and its payload.
Bytes segment(uint8_t marker, const Bytes& payload)
{
    // Big-endian, and two larger than the payload: 65 bytes give 67, written 00 43. The field
    // holds at most 65,535, so a payload may not exceed 65,533 bytes.
    Bytes out = {0xFF, marker, uint8_t((payload.size() + 2) >> 8), uint8_t(payload.size() + 2)};
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// One Huffman table: class and index, the counts of codes per length 1..16, then as many values.
Bytes huffman_table(uint8_t class_index, const std::vector<uint8_t>& counts)
{
    Bytes out = {class_index};
    size_t codes = 0;
    for (size_t i = 0; i < 16; ++i) {
        // Counts left out of the list are zero, so a short list still yields the 16 bytes the
        // format requires.
        out.push_back(i < counts.size() ? counts[i] : 0);
        codes += i < counts.size() ? counts[i] : 0;
    }
    // Values are all zero but as many as the counts promise, which keeps the segment length
    // consistent. One code gives 1 + 16 + 1 = 18 bytes.
    out.resize(out.size() + codes, 0);
    return out;
}

Bytes join(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A sound JPEG with extra bytes put in after its start marker, or before its end marker.
Bytes jpeg_with(const Bytes& jpeg, const Bytes& after_start, const Bytes& before_end = {})
{
    // Relies on the two-byte start and end markers sitting at the very ends of the file, so the
    // input must be a complete JPEG.
    Bytes out(jpeg.begin(), jpeg.begin() + 2);
    out.insert(out.end(), after_start.begin(), after_start.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end() - 2);
    out.insert(out.end(), before_end.begin(), before_end.end());
    out.insert(out.end(), jpeg.end() - 2, jpeg.end());
    return out;
}

// Writes any chunks in the given order, with correct lengths and CRCs from put_chunk. A refusal is
// then due to a chunk's content or its place, not to a checksum.
Bytes png_chunks(std::initializer_list<std::pair<const char*, Bytes>> chunks)
{
    Bytes out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    for (const auto& [type, body] : chunks)
        fixtures::put_chunk(out, type, body);
    return out;
}

// The 13-byte IHDR body with free bit depth and interlace method, which fixtures::png fixes at 8
// and 0.
Bytes png_header(uint32_t width, uint32_t height, uint8_t depth, uint8_t colour, uint8_t interlace = 0)
{
    Bytes out;
    fixtures::put_be32(out, width);
    fixtures::put_be32(out, height);
    out.insert(out.end(), {depth, colour, 0, 0, interlace});
    return out;
}

// Compresses raw rows, filter bytes included, into a stream fit for IDAT; the buffer shrinks from
// the worst-case bound to the real size.
Bytes zlib(const Bytes& raw)
{
    uLongf size = compressBound(uLong(raw.size()));
    Bytes out(size);
    compress2(out.data(), &size, raw.data(), uLong(raw.size()), 9);
    out.resize(size);
    return out;
}

// Overwrites four existing bytes, low byte first as RIFF sizes are stored; at + 3 must lie inside
// the buffer.
void put_le32(Bytes& out, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out[at + size_t(i)] = uint8_t(v >> (8 * i));
}

}  // namespace

// Hostile segments inside files that otherwise look sound: each is refused with its text by the
// probe and the decode alike (or, where the bytes are only data, decodes whole), and none reaches
// a library with a table it would overrun.
TEST(TextureImage, HostileSegmentsAreRefusedByProbeAndDecodeAlike)
{
    Bytes rgb(16 * 16 * 3);
    for (size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = uint8_t(i * 7);
    const Bytes jpeg = fixtures::jpeg(16, 16, rgb);
    // The undamaged picture is the reference for the cases where added segments must not alter any
    // pixel.
    const Decoded plain = decode(jpeg);
    ASSERT_TRUE(plain.ok) << plain.error;

    // A quantisation table whose values hold the bytes of a frame marker.
    Bytes quant(65, 1);
    // Byte 0 selects 8-bit values and table 0. The first two values then read FF C0, which a plain
    // search for marker bytes would take for a frame header; only walking by segment lengths steps
    // over them.
    quant[0] = 0x00;
    quant[1] = 0xFF;
    quant[2] = 0xC0;
    const Bytes dqt = segment(0xDB, quant);
    // 2,040 codes of lengths 9 to 16, a complete code that stb_image builds past its 257 entries.
    const Bytes codes_2040 = segment(0xC4, huffman_table(0x00, {0, 0, 0, 0, 0, 0, 0, 0, 255, 255, 255, 255, 255, 255, 255, 255}));
    // 1,056 codes, the segment cut short by the end of the file: 107 bytes in all.
    Bytes cut = join({{0xFF, 0xD8}, dqt, {0xFF, 0xC4, 0x04, 0x33, 0x00, 1, 0, 0, 0, 0, 0, 33, 0, 111, 117, 116, 111, 102, 109, 101, 255}});
    // The start marker, the 69-byte quantisation segment and 21 bytes of table header make 92, so
    // only 15 of the 1,056 declared values are present.
    cut.resize(107, 0);
    // A sound table of one code placed first, so the check has to step over its 18 bytes to meet
    // the oversized one in the same segment.
    const Bytes one_code = huffman_table(0x10, {1});
    // 255 + 2 = 257 codes, one more than the 256 that a table of byte values may hold.
    const Bytes codes_257 = huffman_table(0x01, {0, 0, 0, 0, 0, 0, 0, 0, 255, 2});
    // Bytes of an oversized table carried as data in a comment and an application segment.
    Bytes table_as_data = {0xFF, 0xC4, 0x00, 0x13, 0x00};
    // The same 21 bytes as an oversized table segment, but carried where a reader must skip them.
    table_as_data.resize(table_as_data.size() + 16, 0xFF);

    const char* const kJpegHeader = "malformed JPEG texture image header";
    const char* const kPngHeader = "malformed PNG texture image header";
    const char* const kPayload = "malformed PNG/JPEG texture image payload";
    const char* const kWebpHeader = "malformed WebP texture image header";

    // PNG: a 4x4 RGBA image whose chunks are damaged one at a time.
    const Bytes rows = zlib(Bytes(4 * (1 + 16), 0));
    Bytes bad_zlib = rows;
    // Byte 2 follows the two-byte zlib header, and its bits 1 and 2 give the block type. The chunk
    // CRC is computed after this change, so it still matches.
    bad_zlib[2] |= 0x06;  // first block of the reserved type 3
    // One entry beyond the 256 that an 8-bit index can reach.
    Bytes palette_257(257 * 3, 9);
    // Five alpha values, used with a palette of four colours.
    Bytes long_trns(5, 0xFF);
    Bytes huge_chunk;
    // Built by hand because put_chunk writes the true length: this chunk claims nearly 2 GiB and
    // carries two bytes, with no CRC.
    fixtures::put_be32(huge_chunk, 0x7FFFFFF0);
    huge_chunk.insert(huge_chunk.end(), {'t', 'E', 'X', 't', 'a', 'b'});
    Bytes png_huge_chunk = png_chunks({{"IHDR", png_header(4, 4, 8, 6)}});
    png_huge_chunk.insert(png_huge_chunk.end(), huge_chunk.begin(), huge_chunk.end());

    // WebP: a sound lossless file with its sizes damaged.
    const Bytes webp = fixtures::webp(8, 8, fixtures::pattern_rgba(8, 8, true), true);
    Bytes webp_riff_past_end = webp;
    // Offset 4 holds the RIFF size, here four times the file's own length.
    put_le32(webp_riff_past_end, 4, uint32_t(webp.size() * 4));
    Bytes webp_chunk_past_end = webp;
    // Offset 16 holds the size of the first chunk. A value this near 2^32 would wrap if a reader
    // added the header length to it in 32 bits.
    put_le32(webp_chunk_past_end, 16, 0xFFFFFFF0u);
    Bytes webp_cut = webp;
    webp_cut.resize(webp.size() / 2);
    // Both sizes are rewritten to fit the shortened file, less 8 for the RIFF header and less 20
    // up to the chunk data. The container then agrees with itself and only the bitstream is short.
    put_le32(webp_cut, 4, uint32_t(webp_cut.size() - 8));
    put_le32(webp_cut, 16, uint32_t(webp_cut.size() - 20));

    // Two expected texts per file, since damage behind the header passes the probe and stops only
    // the decode.
    struct Case {
        const char* name;
        Bytes file;
        const char* probe_error;   // nullptr: the probe passes
        const char* decode_error;  // nullptr: the image decodes
    };
    // The JPEG table faults fail in both calls, even after the scan, so the probe has to walk the
    // whole file. The 256-code case uses table 2 and marks the largest size still allowed.
    const std::vector<Case> cases = {
        {"jpeg: 2,040 codes behind a frame marker in a quantisation table", jpeg_with(jpeg, join({dqt, codes_2040})),
         kJpegHeader, kJpegHeader},
        {"jpeg: 1,056 codes behind a frame marker, cut short", cut, kJpegHeader, kJpegHeader},
        {"jpeg: 257 codes in the second table of a segment", jpeg_with(jpeg, segment(0xC4, join({one_code, codes_257}))),
         kJpegHeader, kJpegHeader},
        {"jpeg: fill bytes before an oversized table", jpeg_with(jpeg, join({{0xFF, 0xFF}, codes_2040})), kJpegHeader,
         kJpegHeader},
        {"jpeg: oversized table after the scan", jpeg_with(jpeg, {}, codes_2040), kJpegHeader, kJpegHeader},
        {"jpeg: oversized table bytes inside an application segment", jpeg_with(jpeg, segment(0xE1, table_as_data)),
         nullptr, nullptr},
        {"jpeg: oversized table bytes inside a comment", jpeg_with(jpeg, segment(0xFE, table_as_data)), nullptr,
         nullptr},
        {"jpeg: 256 codes fill a table exactly", jpeg_with(jpeg, segment(0xC4, huffman_table(0x02, {0, 0, 0, 0, 0, 0, 0, 0, 255, 1}))),
         nullptr, nullptr},
        {"jpeg: segment length past the end", {0xFF, 0xD8, 0xFF, 0xE1, 0xFF, 0xFF, 0x00}, kJpegHeader, kJpegHeader},
        {"png: chunk length past the end", png_huge_chunk, nullptr, kPayload},
        {"png: reserved deflate block type", png_chunks({{"IHDR", png_header(4, 4, 8, 6)}, {"IDAT", bad_zlib}, {"IEND", {}}}),
         nullptr, kPayload},
        {"png: bit depth 3", png_chunks({{"IHDR", png_header(4, 4, 3, 0)}, {"IDAT", rows}, {"IEND", {}}}), kPngHeader,
         kPngHeader},
        {"png: interlace method 2", png_chunks({{"IHDR", png_header(4, 4, 8, 6, 2)}, {"IDAT", rows}, {"IEND", {}}}),
         kPngHeader, kPngHeader},
        {"png: 257 palette entries", png_chunks({{"IHDR", png_header(4, 4, 8, 3)}, {"PLTE", palette_257}, {"IDAT", rows}, {"IEND", {}}}),
         kPngHeader, kPngHeader},
        {"png: transparency longer than the palette",
         png_chunks({{"IHDR", png_header(4, 4, 8, 3)}, {"PLTE", Bytes(4 * 3, 9)}, {"tRNS", long_trns}, {"IDAT", rows}, {"IEND", {}}}),
         nullptr, kPayload},
        {"png: short header chunk", png_chunks({{"IHDR", Bytes(12, 1)}, {"IEND", {}}}), kPngHeader, kPngHeader},
        {"webp: container size past the end", webp_riff_past_end, nullptr, "malformed WebP texture image payload"},
        {"webp: chunk size past the end", webp_chunk_past_end, kWebpHeader, kWebpHeader},
        {"webp: bitstream cut in half", webp_cut, nullptr, "malformed WebP texture image payload"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextureImageProbe probe{};
        std::string error;
        const bool probed = texture_image_probe(c.file.data(), c.file.size(), kBudget, probe, error);
        // A null expected text means success, so a wrong pass and a wrong refusal both fail here.
        EXPECT_EQ(probed, c.probe_error == nullptr) << error;
        if (c.probe_error) {
            EXPECT_EQ(error, c.probe_error);
        }
        const Decoded d = decode(c.file);
        EXPECT_EQ(d.ok, c.decode_error == nullptr) << d.error;
        if (c.decode_error) {
            EXPECT_EQ(d.error, c.decode_error);
            EXPECT_TRUE(d.image.rgba.empty());
        } else if (c.file.size() > 2 && c.file[0] == 0xFF) {
            EXPECT_EQ(d.image.rgba, plain.image.rgba) << "data inside segments changes no pixel";
        }
    }
}

// Both limits are met at once: the longest side allowed and exactly 64 MiB of RGBA.
TEST(TextureImage, LargestImageWithinTheLimitsDecodes)
{
    // No rows are given, so the image is all zero grey and the encoded file stays small.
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
    // Grey 0 decodes to black with alpha 255. The last byte is the alpha of the final pixel, which
    // shows that the buffer was filled to its end.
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
    // One sound file for PNG, JPEG, lossless WebP and lossy WebP, so each decoding path meets
    // damage.
    const std::vector<Bytes> sources = {fixtures::rgba_png(24, 20, rgba), fixtures::jpeg(24, 20, rgb),
                                        fixtures::webp(24, 20, rgba, true), fixtures::webp(24, 20, rgba, false)};
    // The texts allowed here. Those for empty and oversized input are left out, because cuts start
    // at one byte and the sources are tiny.
    const std::set<std::string> texts = {
        "texture image must be PNG, JPEG, or WebP", "malformed PNG texture image header",
        "malformed JPEG texture image header", "malformed WebP texture image header",
        "animated WebP texture images are unsupported", "texture image dimensions exceed 8192 pixels per side",
        "texture image exceeds decoded RGBA budget (maximum 64 MiB)", "malformed WebP texture image payload",
        "malformed PNG/JPEG texture image payload", "texture dimensions changed during decode"};
    const size_t stride = velmora::test::sized<size_t>(1, 7);
    uint32_t seed = 12345;
    for (const Bytes& source : sources) {
        // Stops before the full length, so each part lacks at least its last byte.
        for (size_t cut = 1; cut < source.size(); cut += stride) {
            const Bytes part(source.begin(), source.begin() + long(cut));
            const Decoded d = decode(part);
            if (!d.ok) {
                EXPECT_TRUE(texts.count(d.error)) << "cut " << cut << ": " << d.error;
            } else {
                // Damage may go unnoticed by a format, so success is accepted, but the buffer must
                // then match the reported size exactly.
                EXPECT_EQ(d.image.rgba.size(), size_t(d.image.width) * d.image.height * 4);
            }
        }
        for (int flip = 0; flip < velmora::test::sized(400, 100); ++flip) {
            // A fresh copy each time, so the file differs from its source in exactly one bit.
            Bytes damaged = source;
            // A linear step that wraps modulo 2^32; the seed carries on from one source to the
            // next. The first step turns 12345 into 87,628,868.
            seed = seed * 1664525u + 1013904223u;
            // The low three bits choose the bit and those from bit 8 up choose the byte.
            // 87,628,868 gives bit 4, mask 0x10, in byte 342,300 modulo the file size.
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
