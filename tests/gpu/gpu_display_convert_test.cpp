// Displayed pixels as RGB: the screen colour tables, 24-bit unpacking and 24-bit frame staging.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "gpu_state.h"
#include "psx/color_lut.h"
#include "psx/gpu.h"

namespace {

// The channels are int, not uint8_t, so that failure messages print them as numbers and not as
// characters.
struct Rgb {
    int r, g, b;
    bool operator==(const Rgb&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Rgb& c) { return o << c.r << "," << c.g << "," << c.b; }

class DisplayConvertTest : public ::testing::Test {
protected:
    // Zeroed fields mean a 15-bit display with its origin at (0, 0); tests change only what they
    // need before calling pixel().
    GpuDisplayInfo info{};

    void SetUp() override
    {
        // The variable takes precedence over the setting when the colour tables are rebuilt, so it
        // has to go before gpu_set_screen_kind is called. TearDown keeps the same order.
        unsetenv("PSX_SCREEN");
        gpu_init();
        gpu_set_screen_kind(SCREEN_RAW);
        info = GpuDisplayInfo{};
        info.width = 320;
        info.height = info.frame_height = 240;
    }
    void TearDown() override
    {
        unsetenv("PSX_SCREEN");
        gpu_set_screen_kind(SCREEN_RAW);
        gpu_init();
    }

    static uint16_t* vram_ptr() { return gpu_get_vram_ptr(); }
    Rgb pixel(uint32_t x, uint32_t y)
    {
        uint8_t r, g, b;
        gpu_display_pixel_rgb(&info, x, y, &r, &g, &b);
        return {r, g, b};
    }
    // VRAM seen as 2048-byte little-endian rows.
    static void put_byte(int row, int k, uint8_t v)
    {
        // Even bytes are the low half of a VRAM word and odd bytes the high half, and the other
        // half is preserved. Byte 3 of row 10, for example, is the upper half of word 10 * 1024 +
        // 1.
        uint16_t& p = vram_ptr()[row * 1024 + k / 2];
        p = uint16_t((k & 1) ? (p & 0x00FF) | (v << 8) : (p & 0xFF00) | v);
    }
};

TEST_F(DisplayConvertTest, ScreenKindsGiveTheirWhiteAndBlack)
{
    info.display_x = 1000;
    info.display_y = 500;
    vram_ptr()[500 * 1024 + 1000] = 0x7FFF;
    // Row 520 becomes 8 and column 1030 becomes 6, the place where pixel (30, 20) of this display
    // is found.
    vram_ptr()[(500 + 20 - 512) * 1024 + (1000 + 30 - 1024)] = 0x0000;  // wraps in both directions
    vram_ptr()[500 * 1024 + 1001] = 0x801F;
    struct Case {
        uint32_t kind;
        Rgb white, black;
    };
    const Case cases[] = {
        {SCREEN_RAW, {248, 248, 248}, {0, 0, 0}},
        {SCREEN_CRT, {246, 246, 246}, {13, 13, 13}},
        {SCREEN_COMPOSITE, {244, 244, 244}, {29, 29, 29}},
        {SCREEN_TRINITRON, {249, 249, 249}, {7, 7, 7}},
        {7, {248, 248, 248}, {0, 0, 0}},  // unknown kinds are raw
    };
    for (const Case& c : cases) {
        gpu_set_screen_kind(c.kind);
        EXPECT_EQ(pixel(0, 0), c.white) << c.kind;
        EXPECT_EQ(pixel(30, 20), c.black) << c.kind;
    }
    gpu_set_screen_kind(SCREEN_RAW);
    // The stored 0x801F is full red with bit 15 set. That bit does not affect the colour, and 31
    // becomes 31 * 8 = 248.
    EXPECT_EQ(pixel(1, 0), (Rgb{248, 0, 0}));
    EXPECT_EQ(gpu_display_pixel_argb(&info, 1, 0), 0xFFF80000u);
    // A renderer's own VRAM copy is converted the same way.
    std::vector<uint16_t> copy(1024 * 512, 0x03E0);
    uint8_t r, g, b;
    // The whole copy has one colour, full green, so the result shows which memory was read and
    // does not depend on the display origin.
    gpu_display_pixel_rgb_in(copy.data(), &info, 5, 5, &r, &g, &b);
    EXPECT_EQ((Rgb{r, g, b}), (Rgb{0, 248, 0}));
}

TEST_F(DisplayConvertTest, ScreenVariableOverridesTheSettingWhenItNamesAKind)
{
    vram_ptr()[0] = 0x7FFF;
    setenv("PSX_SCREEN", "trinitron", 1);
    gpu_set_screen_kind(SCREEN_CRT);
    // 249 is the trinitron white; the requested CRT would have given 246.
    EXPECT_EQ(pixel(0, 0), (Rgb{249, 249, 249}));
    // Read again at the next rebuild only.
    setenv("PSX_SCREEN", "Trinitron", 1);
    EXPECT_EQ(pixel(0, 0), (Rgb{249, 249, 249}));
    // CRT was already the last kind requested. Passing through RAW makes the next call a real
    // change, so the tables are rebuilt. The capitalised name matches no kind, and the setting
    // applies again.
    gpu_set_screen_kind(SCREEN_RAW);
    gpu_set_screen_kind(SCREEN_CRT);
    EXPECT_EQ(pixel(0, 0), (Rgb{246, 246, 246}));
    setenv("PSX_SCREEN", "raw", 1);
    gpu_set_screen_kind(SCREEN_COMPOSITE);
    // "raw" is a valid name too and wins over composite, which would give 244.
    EXPECT_EQ(pixel(0, 0), (Rgb{248, 248, 248}));
}

// Matching is case-sensitive and trims nothing. On failure the output keeps its previous value,
// here -1.
TEST_F(DisplayConvertTest, ScreenKindNamesAreExact)
{
    struct Case {
        const char* name;
        int ok, kind;
    };
    const Case cases[] = {{"raw", 1, 0},       {"crt", 1, 1},  {"composite", 1, 2}, {"trinitron", 1, 3},
                          {"Trinitron", 0, -1}, {"crt ", 0, -1}, {"", 0, -1},        {nullptr, 0, -1}};
    for (const Case& c : cases) {
        int kind = -1;
        EXPECT_EQ(screen_kind_from_name(c.name, &kind), c.ok) << (c.name ? c.name : "null");
        EXPECT_EQ(kind, c.kind) << (c.name ? c.name : "null");
    }
    // A valid name still fails when there is nowhere to store the kind.
    EXPECT_EQ(screen_kind_from_name("crt", nullptr), 0);
}

// A table made without parameters reaches the full range: 31 gives 255, where the raw screen kind
// stops at 248. Intermediate values follow suit: 1 gives 8, 16 gives 132 and 30 gives 247.
TEST_F(DisplayConvertTest, PassThroughTableExpandsFiveBitsToEight)
{
    ColorLut* lut = color_lut_create(nullptr);
    ASSERT_NE(lut, nullptr);
    EXPECT_EQ(color_lut_is_passthrough(lut), 1);
    uint8_t r, g, b;
    color_lut_map555(lut, 0xFFFF, &r, &g, &b);
    EXPECT_EQ((Rgb{r, g, b}), (Rgb{255, 255, 255}));
    color_lut_map555(lut, 1 | 16 << 5 | 30 << 10, &r, &g, &b);
    EXPECT_EQ((Rgb{r, g, b}), (Rgb{8, 132, 247}));
    color_lut_destroy(lut);
    const ColorLutParams crt = {SCREEN_CRT, -1.0, 0};
    lut = color_lut_create(&crt);
    ASSERT_NE(lut, nullptr);
    EXPECT_EQ(color_lut_is_passthrough(lut), 0);
    // Saturated red loses some saturation to the narrower tube primaries but stays the strongest.
    color_lut_map555(lut, 0x001F, &r, &g, &b);
    EXPECT_GT(r, 230);
    // 13 is the CRT black level, so green above it means that part of the red has spread into the
    // green channel.
    EXPECT_GT(g, 13);
    EXPECT_LT(g, r);
    color_lut_destroy(lut);
    EXPECT_EQ(color_lut_is_passthrough(nullptr), 0);
    color_lut_destroy(nullptr);
}

TEST_F(DisplayConvertTest, TwentyFourBitPixelsComeFromTheByteStream)
{
    info.depth24 = 1;
    info.display_y = 10;
    // Neighbouring bytes differ by 7 modulo 256, so a read that is off by one byte gives a wrong
    // colour.
    for (int k = 0; k < 2048; ++k)
        put_byte(10, k, uint8_t(k * 7 + 1));
    // Takes the byte offset, not the pixel number: bytes k, k + 1 and k + 2 are red, green and
    // blue.
    auto expect = [](int k) { return Rgb{uint8_t(k * 7 + 1), uint8_t(k * 7 + 8), uint8_t(k * 7 + 15)}; };
    EXPECT_EQ(pixel(0, 0), expect(0));
    // Pixel 681 uses bytes 2043 to 2045. Pixel 682 would need 2046 to 2048, one past the row, and
    // is black: nothing wraps to the start of the row.
    EXPECT_EQ(pixel(681, 0), expect(2043));
    EXPECT_EQ(pixel(682, 0), (Rgb{0, 0, 0}));  // would pass the end of the row
    info.display_x = 1025;  // 1 modulo 1024: starts at byte 2
    EXPECT_EQ(pixel(0, 0), expect(2));
    EXPECT_EQ(pixel(681, 0), expect(2045));
    EXPECT_EQ(pixel(682, 0), (Rgb{0, 0, 0}));

    // The row is wider than the 682 whole pixels that fit, and the filler shows that the rest is
    // overwritten with opaque black.
    std::vector<uint32_t> row(700, 0x12345678);
    info.display_x = 0;
    // The return value is the byte at which the row starts, twice the display x: 0 here and 2046
    // for x = 1023 below.
    EXPECT_EQ(gpu_depth24_present_row(&info, 0, row.data(), 700), 0);
    EXPECT_EQ(row[0], 0xFF01080Fu);
    EXPECT_EQ(row[681], 0xFF000000u | uint32_t(uint8_t(2043 * 7 + 1)) << 16 | uint32_t(uint8_t(2044 * 7 + 1)) << 8 |
                            uint8_t(2045 * 7 + 1));
    EXPECT_EQ(row[682], 0xFF000000u);
    EXPECT_EQ(row[699], 0xFF000000u);
    info.display_x = 1023;  // starts at byte 2046: not one whole pixel
    row.assign(4, 0x12345678);
    EXPECT_EQ(gpu_depth24_present_row(&info, 0, row.data(), 4), 2046);
    EXPECT_EQ(row[0], 0xFF000000u);
}

TEST_F(DisplayConvertTest, StagingBlanksWhatNoUploadReachedAndTheMargin)
{
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 1024; ++x)
            vram_ptr()[y * 1024 + x] = 0x4141;
    // The info here is filled by hand, so the display mode register and info.depth24 have to be
    // brought to 24-bit separately.
    gpu_write_gp1(0x08000010);  // 24-bit display
    info.depth24 = 1;
    info.width = 640;
    info.frame_height = 240;
    info.frame_top = 16;
    info.height = 200;
    const uint32_t grey = 0xFF414141u;
    struct Case {
        int upload_x1, margin, blank_from;
    };
    // An upload ending at word 480 covers 960 bytes, or 320 pixels, and blanking starts there.
    // With 0, or with 1000 (666 pixels), only the 8-column margin goes: 640 - 8 = 632. A margin of
    // 0, or one as wide as the frame, turns off column blanking altogether, upload limit included.
    const Case cases[] = {{480, 8, 320}, {0, 8, 632}, {1000, 8, 632}, {480, 0, 640}, {480, 640, 640}};
    std::vector<uint32_t> out;
    for (const Case& c : cases) {
        s_d24_upload_x1 = c.upload_x1;
        out.assign(640 * 240, 0x12345678);
        // The result is the number of picture rows staged. They occupy rows 16 to 215, and the
        // rows above and below must come out black.
        EXPECT_EQ(gpu_depth24_stage_scanout(&info, out.data(), 640, c.margin), 200);
        for (int y : {0, 15, 216, 239})
            EXPECT_EQ(out[size_t(y) * 640 + 100], 0xFF000000u) << y;
        for (int y : {16, 215}) {
            EXPECT_EQ(out[size_t(y) * 640 + c.blank_from - 1], grey) << c.upload_x1 << "/" << c.margin;
            if (c.blank_from < 640) {
                EXPECT_EQ(out[size_t(y) * 640 + c.blank_from], 0xFF000000u) << c.upload_x1 << "/" << c.margin;
            }
        }
    }
    // The top beyond the frame shows nothing; bad arguments stage nothing.
    info.frame_top = 240;
    EXPECT_EQ(gpu_depth24_stage_scanout(&info, out.data(), 640, 8), 0);
    // No picture rows are left, yet the buffer is still blackened.
    EXPECT_EQ(out[0], 0xFF000000u);
    EXPECT_EQ(gpu_depth24_stage_scanout(nullptr, out.data(), 640, 8), 0);
    EXPECT_EQ(gpu_depth24_stage_scanout(&info, nullptr, 640, 8), 0);
    EXPECT_EQ(gpu_depth24_stage_scanout(&info, out.data(), 0, 8), 0);
}

TEST_F(DisplayConvertTest, UploadedSpanLimitsTwentyFourBitPixels)
{
    EXPECT_EQ(gpu_depth24_rgb_limit(0, 640), 640);  // 15-bit display: everything counts
    gpu_write_gp1(0x08000010);
    struct Case {
        int upload_x1;
        uint32_t x;
        int limit, pixels;
    };
    // Only whole pixels count: one word past x = 480 is 2 bytes and gives 0, two words are 4 bytes
    // and give 1. x = 1024 wraps to 0. An upload end of 0 leaves no pixels here, while the staging
    // test above treats it as no limit.
    const Case cases[] = {{480, 0, 640, 320}, {480, 0, 100, 100}, {480, 480, 640, 0}, {481, 480, 640, 0},
                          {482, 480, 640, 1}, {0, 0, 640, 0},     {480, 1024, 640, 320}, {480, 0, 0, 0}};
    for (const Case& c : cases) {
        s_d24_upload_x1 = c.upload_x1;
        EXPECT_EQ(gpu_depth24_rgb_limit(c.x, c.limit), c.pixels) << c.upload_x1 << " " << c.x;
    }
}

}  // namespace
