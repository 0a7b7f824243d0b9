// GP0 drawing commands fed word by word: pixel-exact scenes through the software rasteriser, the
// calls the draw path makes on a recording backend, the pre-dispatch's counters and evidence, and
// the triangle preparation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "gp0_fakes.h"
#include "gpu_state.h"
#include "gr_mock.h"
#include "psx/gpu.h"
#include "psx/gpu_widescreen.h"
#include "psx/gte_neighbours.h"
#include "psx/host_shell.h"
#include "psx/ls_shadow.h"
#include "psx/memory.h"

// Precise vertex records the tests hand to the texture preparation (linked with --wrap).
namespace {
struct PreciseRecord {
    uint32_t addr;
    uint16_t depth;
};
// Shared by the tests that fill it and the wrapped loader below; the fixture clears it before and
// after each test.
std::vector<PreciseRecord>& precise_records()
{
    static std::vector<PreciseRecord> r;
    return r;
}
}  // namespace

// The linker's --wrap option sends calls of gte_precision_load_word here. The match is on the
// address alone, the word's value is ignored, and an address without a record returns 0 with out
// untouched.
extern "C" int __wrap_gte_precision_load_word(uint32_t addr, uint32_t, GtePreciseWord* out)
{
    for (const PreciseRecord& r : precise_records())
        if (r.addr == addr) {
            *out = {0, 0, r.depth};
            return 1;
        }
    return 0;
}

namespace {

using grmock::joined;
using grmock::log;
using grmock::rec;
using grmock::service;

// Packs a vertex or a size as the commands take it, y in the upper half and x in the lower.
// Negative values keep their low 16 bits: xy(-30, 5) is 0x0005FFE2.
constexpr uint32_t xy(int x, int y) { return (uint32_t(y) & 0xFFFF) << 16 | (uint32_t(x) & 0xFFFF); }

// A 64-bit FNV-1a hash over all 1024 x 512 pixels, low byte first. It depends on position as well
// as value, so equal hashes stand for identical pictures, uploads included.
uint64_t vram_hash()
{
    uint64_t h = 0xCBF29CE484222325ull;
    const uint16_t* v = gpu_get_vram_ptr();
    for (int i = 0; i < 1024 * 512; ++i) {
        h = (h ^ (v[i] & 0xFF)) * 0x100000001B3ull;
        h = (h ^ (v[i] >> 8)) * 0x100000001B3ull;
    }
    return h;
}

// Every drawing slot logs its arguments.
GrBackend draw_table()
{
    // Starts from a table with every slot filled and replaces the drawing slots. The lambdas
    // capture nothing because the slots are plain function pointers.
    GrBackend t = grmock::full_table("mock");
    t.draw_flat_triangle = [](int x0, int y0, int x1, int y1, int x2, int y2, uint16_t c) {
        rec("flat_tri(%d,%d %d,%d %d,%d 0x%X)", x0, y0, x1, y1, x2, y2, c);
    };
    t.draw_gouraud_triangle = [](int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2,
                                 uint16_t c2) {
        rec("gouraud_tri(%d,%d,0x%X %d,%d,0x%X %d,%d,0x%X)", x0, y0, c0, x1, y1, c1, x2, y2, c2);
    };
    t.draw_textured_triangle = [](int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2,
                                  int u2, int v2, uint16_t cx, uint16_t cy, uint16_t page) {
        rec("tex_tri(%d,%d,%d,%d %d,%d,%d,%d %d,%d,%d,%d clut %d,%d page 0x%X)", x0, y0, u0, v0, x1, y1, u1, v1, x2,
            y2, u2, v2, cx, cy, page);
    };
    // Leaves the texture coordinates and palette position out of the log, so a test using this
    // slot does not check them.
    t.draw_shaded_textured_triangle = [](int x0, int y0, int, int, uint32_t c0, int x1, int y1, int, int,
                                         uint32_t c1, int x2, int y2, int, int, uint32_t c2, uint16_t, uint16_t,
                                         uint16_t page, int raw) {
        rec("shaded_tex_tri(%d,%d,0x%X %d,%d,0x%X %d,%d,0x%X page 0x%X raw %d)", x0, y0, c0, x1, y1, c1, x2, y2, c2,
            page, raw);
    };
    t.draw_flat_rect = [](int x, int y, int w, int h, uint16_t c) { rec("flat_rect(%d,%d,%d,%d,0x%X)", x, y, w, h, c); };
    t.draw_textured_rect = [](int x, int y, int w, int h, int u, int v, uint16_t cx, uint16_t cy, uint16_t page) {
        rec("tex_rect(%d,%d,%d,%d uv %d,%d clut %d,%d page 0x%X)", x, y, w, h, u, v, cx, cy, page);
    };
    t.draw_textured_rect_scaled = [](int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t, uint16_t,
                                     uint16_t) {
        rec("tex_rect_scaled(%d,%d,%d,%d uv %d,%d-%d,%d)", x, y, w, h, u0, v0, u1, v1);
    };
    t.draw_line = [](int x0, int y0, int x1, int y1, uint16_t c) { rec("line(%d,%d %d,%d 0x%X)", x0, y0, x1, y1, c); };
    t.draw_shaded_line = [](int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1) {
        rec("shaded_line(%d,%d,0x%X %d,%d,0x%X)", x0, y0, c0, x1, y1, c1);
    };
    // Three significant digits are enough to compare weights such as 0.5 and 0.25 as text.
    t.set_perspective_triangle = [](int v, float a, float b, float c) {
        rec("persp(%d,%.3g,%.3g,%.3g)", v, double(a), double(b), double(c));
    };
    return t;
}

class Gp0DrawTest : public ::testing::Test {
protected:
    GrBackend mock = draw_table();

    void SetUp() override
    {
        // The fakes are global and keep their values between tests, so they are reset before the
        // backend and the GPU start from them.
        service() = {};
        gp0fake::neighbours() = {};
        precise_records().clear();
        gr_set_backend(GR_KIND_SOFTWARE);
        gpu_init();
        ws_mode = 0;
        open_area();
        // Comes last, because the set-up above may itself log calls that no test expects.
        log().clear();
    }
    void TearDown() override
    {
        // The switch is global, so a test that stops early must not leave it on for the next one.
        s_texture_correction_enabled = 0;
        precise_records().clear();
        // Drops the pointer to this fixture's mock, which dies with the fixture, before the
        // software backend is selected again.
        service() = {};
        gr_set_backend(GR_KIND_SOFTWARE);
        gpu_init();
    }

    // The recording table in place of the rasteriser; only the draw path's own calls stay logged.
    void use_mock()
    {
        // The table must be in place before the switch to the OpenGL kind, which takes it from the
        // service. Standard output is captured around the switch to keep its messages out of the
        // test's output.
        service().gl = &mock;
        ::testing::internal::CaptureStdout();
        gr_set_backend(GR_KIND_OPENGL);
        (void)::testing::internal::GetCapturedStdout();
        // Starts the GPU afresh on the new backend, so offsets and areas set before use_mock are
        // gone; tests set them afterwards.
        gpu_init();
        open_area();
        log().clear();
    }
    // Only the draw calls of the log.
    static std::string draws()
    {
        std::string s;
        // Drops state setters, perspective weights and notes, and ends each remaining call with a
        // semicolon, so one string compares both the calls and their order.
        for (const std::string& e : log())
            if (e.find("set_") != 0 && e.find("persp") != 0 && e.find("note(") != 0)
                s += e + ";";
        return s;
    }

    // Opens the whole VRAM, 0,0 to 1023,511, and sets a zero offset, so that neither clipping nor
    // translation affects a test that does not ask for it.
    static void open_area() { gp0({0xE3000000, 0xE4000000 | (511u << 10) | 1023u, 0xE5000000}); }
    static void gp0(std::initializer_list<uint32_t> words)
    {
        for (uint32_t w : words)
            gpu_write_gp0(w);
    }
    // Reads VRAM directly, so it shows drawing only while the software rasteriser is active; the
    // recording backend paints nothing.
    static uint16_t px(int x, int y) { return gpu_get_vram_ptr()[y * 1024 + x]; }
    static void fill(int x, int y, int w, int h, uint32_t rgb) { gp0({0x02000000 | rgb, xy(x, y), xy(w, h)}); }
    // Offsets are signed 11-bit fields with y from bit 11, so -10 is sent as 0x7F6. The area
    // commands below place y from bit 10.
    static void offset(int x, int y) { gp0({0xE5000000 | ((uint32_t(y) & 0x7FF) << 11) | (uint32_t(x) & 0x7FF)}); }
    // All four edges are inclusive. The values are not masked, so they must be non-negative and
    // fit their 10-bit fields.
    static void area(int l, int t, int r, int b)
    {
        gp0({0xE3000000 | (uint32_t(t) << 10) | uint32_t(l), 0xE4000000 | (uint32_t(b) << 10) | uint32_t(r)});
    }
    // Pixels of the rectangle that equal colour, and whether every other pixel of the window is 0.
    static std::vector<std::string> painted(int x0, int y0, int x1, int y1)
    {
        std::vector<std::string> rows;
        for (int y = y0; y <= y1; ++y) {
            std::string row;
            // Any non-zero pixel counts as painted, whatever its colour, and both corners belong
            // to the window. Black on black would not show.
            for (int x = x0; x <= x1; ++x)
                row += px(x, y) ? '#' : '.';
            rows.push_back(row);
        }
        return rows;
    }

    // 4-bit texture at VRAM (512, 0), 16 x 16 texels, texel (u, v) = palette index (u + v) % 4;
    // palette at (0, 480): 0 transparent, 1 red, 2 green with the semi-transparency bit, 3 grey.
    static constexpr uint16_t kClut[4] = {0x0000, 0x001F, 0x83E0, 0x4210};
    // The palette row goes in from bit 6 and the column, in steps of 16 pixels, below it; column 0
    // adds nothing.
    static constexpr uint32_t kClutField = (480u << 6) << 16;  // upper half of a texture word
    static int texel(int u, int v) { return (u + v) % 4; }
    static void upload_texture()
    {
        // A 16 x 1 upload takes two pixels in each word, the left one in the low half. The four
        // colours repeat, so all 16 palette entries are defined.
        gp0({0xA0000000, xy(0, 480), xy(16, 1)});
        for (int i = 0; i < 16; i += 2)
            gpu_write_gp0(uint32_t(kClut[(i + 1) % 4]) << 16 | kClut[i % 4]);
        // Four VRAM pixels hold 16 texels of 4 bits each, so the 16 x 16 texture is only 4 pixels
        // wide.
        gp0({0xA0000000, xy(512, 0), xy(4, 16)});
        for (int v = 0; v < 16; ++v)
            for (int p = 0; p < 4; p += 2) {
                uint32_t word = 0;
                // The leftmost texel sits in the lowest four bits: row 0 begins with texels 0, 1,
                // 2, 3 and gives the word 0x32103210.
                for (int k = 0; k < 8; ++k)
                    word |= uint32_t(texel(p * 4 + k, v)) << (4 * k);
                gpu_write_gp0(word);
            }
        gp0({0xE1000008});  // page x 512, 4-bit, blend mode 0
    }
};

// --- flat primitives -------------------------------------------------------------------------------

TEST_F(Gp0DrawTest, FlatTriangleLandsAtTheDrawOffset)
{
    offset(100, 100);
    gp0({0x200000FF, xy(0, 0), xy(4, 0), xy(0, 4)});
    // The rows hold 4, 3, 2 and 1 pixels: the top and left edges are drawn, while x 104 and y 104
    // are not.
    EXPECT_EQ(painted(99, 99, 105, 105), (std::vector<std::string>{".......", ".####..", ".###...", ".##....",
                                                                   ".#.....", ".......", "......."}));
    EXPECT_EQ(px(100, 100), 0x001F);
    // A negative offset: the same triangle lands up and left of its vertices.
    gp0({0x02000000, xy(0, 0), xy(1024, 511)});
    // The vertex at 110,120 moves by -10,-20 to 100,100, so the picture must equal the first one.
    offset(-10, -20);
    gp0({0x200000FF, xy(110, 120), xy(114, 120), xy(110, 124)});
    EXPECT_EQ(painted(99, 99, 105, 105), (std::vector<std::string>{".......", ".####..", ".###...", ".##....",
                                                                   ".#.....", ".......", "......."}));
}

TEST_F(Gp0DrawTest, DrawAreaClipsAtItsInclusiveEdges)
{
    area(100, 100, 103, 101);
    // Covers 96 to 111 in both directions; only columns 100 to 103 and rows 100 and 101 lie inside
    // the area.
    gp0({0x780000FF, xy(96, 96)});  // 16x16 flat
    EXPECT_EQ(painted(99, 99, 104, 102), (std::vector<std::string>{"......", ".####.", ".####.", "......"}));
    // A primitive wholly outside the area is not drawn at all.
    use_mock();
    area(100, 100, 103, 101);
    log().clear();
    // Starts at x 104, one past the right edge, and is dropped before it reaches the backend.
    gp0({0x200000FF, xy(104, 100), xy(110, 100), xy(104, 101)});
    // Touches the left edge at x 100 only, which is enough to be passed on. The test looks at the
    // bounding box and leaves the clipping to the backend.
    gp0({0x200000FF, xy(90, 100), xy(100, 100), xy(90, 101)});
    EXPECT_EQ(draws(), "flat_tri(90,100 100,100 90,101 0x1F);");
}

TEST_F(Gp0DrawTest, RectangleSizesFollowTheirOpcodes)
{
    use_mock();
    offset(5, 6);
    log().clear();
    // The size word has the height in its upper half: 0x00030004 is 4 wide and 3 high. The offset
    // moves 1,2 to 6,8.
    gp0({0x600000FF, xy(1, 2), 0x00030004});      // variable
    gp0({0x600000FF, xy(0, 0), 0xFFFFFFFF});      // negative height: dropped
    // 0x400 by 0x200 is 1024 by 512, one more than each limit, and is cut to 1023 by 511 instead
    // of wrapping to zero.
    gp0({0x600000FF, xy(0, 0), 0x02000400});      // limited to 1023 x 511
    gp0({0x600000FF, xy(0, 0), 0x00050000});      // zero width: dropped
    gp0({0x680000FF, xy(1, 2)});                  // dot
    gp0({0x700000FF, xy(1, 2)});                  // 8x8
    gp0({0x780000FF, xy(1, 2)});                  // 16x16
    EXPECT_EQ(draws(), "flat_rect(6,8,4,3,0x1F);flat_rect(5,6,1023,511,0x1F);flat_rect(6,8,1,1,0x1F);"
                       "flat_rect(6,8,8,8,0x1F);flat_rect(6,8,16,16,0x1F);");
}

TEST_F(Gp0DrawTest, FlatRectanglesPaintTheirWholeSize)
{
    // Three complete commands in a row: a fixed-size rectangle takes two words, so each colour
    // word follows directly on the last position. Red is in the low byte of the colour.
    gp0({0x680000FF, xy(0, 0), 0x7000FF00, xy(2, 0), 0x78FF0000, xy(12, 0)});
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 30; ++x) {
            uint16_t want = 0;
            if (x == 0 && y == 0)
                want = 0x001F;
            else if (x >= 2 && x < 10 && y < 8)
                want = 0x03E0;
            else if (x >= 12 && x < 28 && y < 16)
                want = 0x7C00;
            // Checks the pixels between and around the rectangles as well, so an extra row or
            // column fails.
            ASSERT_EQ(px(x, y), want) << x << "," << y;
        }
}

// --- textures ---------------------------------------------------------------------------------------

TEST_F(Gp0DrawTest, TexturedSpriteReproducesTexelsAndSkipsTransparentOnes)
{
    upload_texture();
    fill(0, 0, 64, 32, 0x7F7F7F);
    const uint16_t bg = px(0, 0);
    // The colour 0x808080 leaves texels unchanged. The first texel is (1 + 2) % 4 = 3, the grey
    // one; those with index 0 must show the background.
    gp0({0x74808080, xy(10, 10), kClutField | (2u << 8) | 1u});  // 8x8 from u 1, v 2
    for (int j = 0; j < 8; ++j)
        for (int i = 0; i < 8; ++i) {
            const int t = texel(1 + i, 2 + j);
            ASSERT_EQ(px(10 + i, 10 + j), t ? kClut[t] : bg) << i << "," << j;
        }
    // One pixel past the right and one past the bottom edge: the 8 x 8 size is exclusive at its
    // end.
    EXPECT_EQ(px(18, 10), bg);
    EXPECT_EQ(px(10, 18), bg);
}

TEST_F(Gp0DrawTest, SemiTransparentSpriteBlendsOnlyMarkedTexels)
{
    upload_texture();
    fill(0, 0, 64, 32, 0xF80000);  // blue 31
    gp0({0x7E808080, xy(0, 0), kClutField});  // 16x16, semi, blend mode 0 (average)
    for (int j = 0; j < 16; ++j)
        for (int i = 0; i < 16; ++i) {
            // Bit 15 of the palette colour decides, not the opcode alone. Red and grey lack it and
            // replace the blue background, green has it and is averaged, and index 0 leaves the
            // background alone.
            const int t = texel(i, j);
            uint16_t want = 0x7C00;
            if (t == 1)
                want = 0x001F;
            else if (t == 3)
                want = 0x4210;
            else if (t == 2)
                want = uint16_t(0x8000 | (15 << 10) | (15 << 5));  // (31 + 0) / 2 in green and blue
            ASSERT_EQ(px(i, j), want) << i << "," << j;
        }
}

TEST_F(Gp0DrawTest, RectangularTexturedQuadDrawsExactlyLikeTheSprite)
{
    upload_texture();
    gp0({0x7C808080, xy(40, 40), kClutField});
    const uint64_t sprite = vram_hash();
    // The hash covers all of VRAM, so the second drawing has to begin from the same reset and
    // upload as the first.
    gpu_init();
    open_area();
    upload_texture();
    // Texture coordinates run from 0 to 16 over 16 pixels, one texel for each pixel, which makes
    // the quad equal to a sprite. The upper half of the second texture word carries the page, 8.
    gp0({0x2C808080, xy(40, 40), kClutField | 0, xy(56, 40), (0x08u << 16) | 16, xy(40, 56), 16u << 8, xy(56, 56),
         (16u << 8) | 16});
    EXPECT_EQ(vram_hash(), sprite);

    use_mock();
    gp0({0x2C808080, xy(40, 40), kClutField | 0, xy(56, 40), (0x08u << 16) | 16, xy(40, 56), 16u << 8, xy(56, 56),
         (16u << 8) | 16});
    // Only 15 texel steps over 16 pixels, so the quad no longer matches a sprite and goes to the
    // scaled rectangle.
    gp0({0x2C808080, xy(40, 40), kClutField | 0, xy(56, 40), (0x08u << 16) | 15, xy(40, 56), 15u << 8, xy(56, 56),
         (15u << 8) | 15});
    // Mirrored screen coordinates read the texture from the other side.
    gp0({0x2C808080, xy(56, 40), kClutField | 0, xy(40, 40), (0x08u << 16) | 16, xy(56, 56), 16u << 8, xy(40, 56),
         (16u << 8) | 16});
    // Not rectangular: two triangles.
    gp0({0x2C808080, xy(40, 40), kClutField | 0, xy(56, 40), (0x08u << 16) | 16, xy(40, 56), 16u << 8, xy(57, 56),
         (16u << 8) | 16});
    // Exact quads become plain rectangles, stretched and mirrored ones scaled rectangles. Moving
    // one corner by a pixel to x 57 breaks the rectangle and gives the halves P0, P1, P2 and P2,
    // P1, P3.
    EXPECT_EQ(draws(), "tex_rect(40,40,16,16 uv 0,0 clut 0,480 page 0x8);"
                       "tex_rect_scaled(40,40,16,16 uv 0,0-15,15);"
                       "tex_rect_scaled(40,40,16,16 uv 16,0-0,16);"
                       "tex_tri(40,40,0,0 56,40,16,0 40,56,0,16 clut 0,480 page 0x8);"
                       "tex_tri(40,56,0,16 56,40,16,0 57,56,16,16 clut 0,480 page 0x8);");
}

TEST_F(Gp0DrawTest, ModulationRawAndSaturation)
{
    upload_texture();
    gp0({0x74808080, xy(0, 0), kClutField});
    const uint64_t neutral = vram_hash();
    gpu_init();
    open_area();
    upload_texture();
    // The lowest opcode bit selects raw texels, so this arbitrary colour must give the same
    // picture as the neutral 0x808080.
    gp0({0x75123456, xy(0, 0), kClutField});  // raw: the colour is ignored
    EXPECT_EQ(vram_hash(), neutral);
    gp0({0x74FFFFFF, xy(0, 0), kClutField});
    EXPECT_EQ(px(3, 0), 0x7FFF);  // grey 16 doubled saturates at 31
    EXPECT_EQ(px(1, 0), 0x001F);  // red 31 stays 31
    EXPECT_EQ(px(0, 0), 0x0000);  // transparent
}

// --- quads and blending -------------------------------------------------------------------------------

TEST_F(Gp0DrawTest, SemiTransparentAxisAlignedFlatQuadBlendsEachPixelOnce)
{
    fill(0, 0, 64, 64, 0x404040);  // 8 in every channel
    gp0({0xE1000020});            // blend mode 1: add
    // Adding 8 to 8 gives 16 in each channel, 0x4210. A pixel on the shared diagonal that was
    // blended twice would hold 24, 0x6318, and fail.
    gp0({0x2A404040, xy(10, 10), xy(30, 10), xy(10, 25), xy(30, 25)});
    for (int y = 8; y < 28; ++y)
        for (int x = 8; x < 32; ++x) {
            // The right and bottom edges are exclusive: the quad covers x 10 to 29 and y 10 to 24.
            const bool in = x >= 10 && x < 30 && y >= 10 && y < 25;
            ASSERT_EQ(px(x, y), in ? 0x4210 : 0x2108) << x << "," << y;
        }
    // The same quad opaque paints the same pixel set as two triangles.
    fill(0, 0, 64, 64, 0);
    gp0({0x28404040, xy(10, 10), xy(30, 10), xy(10, 25), xy(30, 25)});
    for (int y = 8; y < 28; ++y)
        for (int x = 8; x < 32; ++x)
            ASSERT_EQ(px(x, y) != 0, x >= 10 && x < 30 && y >= 10 && y < 25) << x << "," << y;

    use_mock();
    // A semi-transparent axis-aligned quad goes out as one rectangle. The opaque one stays two
    // triangles, since drawing a pixel twice does not change it.
    gp0({0x2A404040, xy(10, 10), xy(30, 10), xy(10, 25), xy(30, 25)});
    gp0({0x28404040, xy(10, 10), xy(30, 10), xy(10, 25), xy(30, 25)});
    gp0({0x2A404040, xy(10, 10), xy(30, 10), xy(12, 25), xy(30, 25)});  // not axis-aligned
    EXPECT_EQ(draws(), "flat_rect(10,10,20,15,0x2108);"
                       "flat_tri(10,10 30,10 10,25 0x2108);flat_tri(10,25 30,10 30,25 0x2108);"
                       "flat_tri(10,10 30,10 12,25 0x2108);flat_tri(12,25 30,10 30,25 0x2108);");
}

TEST_F(Gp0DrawTest, SemiTransparentGouraudQuadNeverBlendsTheDiagonalTwice)
{
    fill(0, 0, 64, 64, 0x404040);
    gp0({0xE1000020});
    // No side is axis-aligned, so the quad cannot become a rectangle, and its two triangles must
    // divide the diagonal's pixels between them. The equal corner colours leave just two legal
    // pixel values.
    gp0({0x3A404040, xy(5, 5), 0x404040, xy(40, 7), 0x404040, xy(3, 30), 0x404040, xy(42, 33)});
    int blended = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 50; ++x) {
            ASSERT_TRUE(px(x, y) == 0x2108 || px(x, y) == 0x4210) << x << "," << y << " " << px(x, y);
            blended += px(x, y) == 0x4210;
        }
    // The quad covers about 940 pixels; without this bound the loop above would also pass if
    // nothing had been drawn.
    EXPECT_GT(blended, 800);
}

// --- reject, clip and lines ------------------------------------------------------------------------

TEST_F(Gp0DrawTest, RejectAndLineLimits)
{
    use_mock();
    // The cases sit on both sides of the limits: extents of 1023 across and 511 down are drawn,
    // 1024 and 512 are dropped whole. A quad is judged by halves, so one can survive without the
    // other.
    struct Case {
        std::vector<uint32_t> words;
        const char* want;
    } cases[] = {
        {{0x200000FF, xy(0, 0), xy(1023, 0), xy(0, 10)}, "flat_tri(0,0 1023,0 0,10 0x1F);"},
        {{0x200000FF, xy(-512, 0), xy(512, 0), xy(0, 10)}, ""},
        {{0x200000FF, xy(0, 0), xy(10, 511), xy(0, 10)}, "flat_tri(0,0 10,511 0,10 0x1F);"},
        {{0x200000FF, xy(0, -256), xy(10, 256), xy(0, 10)}, ""},
        // First half (P0, P1, P2) too wide: only (P2, P1, P3) is drawn.
        {{0x280000FF, xy(-600, 0), xy(500, 0), xy(0, 10), xy(10, 10)}, "flat_tri(0,10 500,0 10,10 0x1F);"},
        {{0x280000FF, xy(-600, 0), xy(500, 0), xy(-600, 10), xy(500, 10)}, ""},
        {{0x400000FF, xy(0, 0), xy(1023, 0)}, "line(0,0 1023,0 0x1F);"},
        {{0x400000FF, xy(-512, 0), xy(512, 0)}, ""},
        {{0x400000FF, xy(0, 0), xy(0, 511)}, "line(0,0 0,511 0x1F);"},
        {{0x400000FF, xy(0, -256), xy(0, 256)}, ""},
        {{0x500000FF, xy(1, 2), 0x00FF00, xy(3, 4)}, "shaded_line(1,2,0x1F 3,4,0x3E0);"},
        // 11-bit vertices: x field 0x7FF is -1, bits above 10 are ignored.
        {{0x200000FF, 0xF7FFF7FF, xy(4, 0), 0x0000F803}, "flat_tri(-1,-1 4,0 3,0 0x1F);"},
    };
    for (const Case& c : cases) {
        // The log is emptied for each case, so an empty expectation means that this command drew
        // nothing.
        log().clear();
        for (uint32_t w : c.words)
            gpu_write_gp0(w);
        EXPECT_EQ(draws(), c.want) << std::hex << c.words[0] << " " << c.words[1];
    }
}

TEST_F(Gp0DrawTest, PolygonsHandTheBackendTheirWordLayouts)
{
    use_mock();
    offset(1, 2);
    log().clear();
    // After the first vertex, a colour word precedes each position. 24-bit colours are reduced to
    // 5 bits a channel: 0x10 in red gives 0x2, in green 0x40 and in blue 0x800.
    gp0({0x30000010, xy(0, 0), 0x00001000, xy(8, 0), 0x00100000, xy(0, 8)});
    // The top bytes of the later colour words, 0xFF and 0xAB, must be ignored. The backend gets
    // 24-bit colours here, and the page 0x1A5 from the upper half of the second texture word.
    gp0({0x34001020, xy(0, 0), kClutField | 0x0201, 0xFF203040, xy(8, 0), 0x01A50403, 0xAB506070, xy(0, 8), 0x0605});
    gp0({0x35001020, xy(0, 0), kClutField | 0x0201, 0x00203040, xy(8, 0), 0x01A50403, 0x00506070, xy(0, 8), 0x0605});
    EXPECT_EQ(draws(), "gouraud_tri(1,2,0x2 9,2,0x40 1,10,0x800);"
                       "shaded_tex_tri(1,2,0x1020 9,2,0x203040 1,10,0x506070 page 0x1A5 raw 0);"
                       "shaded_tex_tri(1,2,0x1020 9,2,0x203040 1,10,0x506070 page 0x1A5 raw 1);");
    // The page attribute is kept: GPUSTAT shows it.
    EXPECT_EQ(gpu_read_gpustat() & 0x1FF, 0x1A5u);
}

TEST_F(Gp0DrawTest, TexturedPolygonPageIsUsedByTheFollowingRectangle)
{
    upload_texture();
    // Clears the page that upload_texture set; otherwise the rectangle would find page 8 without
    // any help from the triangle.
    gp0({0xE1000000});  // page 0
    // A textured triangle naming page 8 (x 512) through its second texture word, drawn off-screen.
    gp0({0x24808080, xy(0, 500), kClutField, xy(4, 500), 0x00080000, xy(0, 504), 0});
    EXPECT_EQ(gpu_read_gpustat() & 0x1FF, 0x008u);
    // A rectangle has no page field of its own and uses the current one.
    gp0({0x64808080, xy(100, 100), kClutField, xy(16, 16)});
    for (int j = 0; j < 16; ++j)
        for (int i = 0; i < 16; ++i)
            ASSERT_EQ(px(100 + i, 100 + j), kClut[texel(i, j)]) << i << "," << j;
}

TEST_F(Gp0DrawTest, TiledStripEndsTheRectangleOrContinuesAsOneTile)
{
    use_mock();
    offset(1, 2);
    const struct {
        const char* name;
        int done;
        int32_t tile_x, tile_w, tile_u;
        const char* draws;
    } cases[] = {
        {"no strip", 0, 0, 0, 0, "tex_rect(101,102,200,16 uv 24,8 clut 0,0 page 0x0);"},
        {"tiles drawn", 1, 0, 0, 0, ""},
        // Too many tiles: one tile's width and texture span, x moved left by u and u = 0.
        {"fallback", 0, 76, 8, 0, "tex_rect(77,102,8,16 uv 0,8 clut 0,0 page 0x0);"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The faked strip code answers in one of three ways: nothing to tile, everything already
        // drawn, or a single tile given by its position, width and texture start.
        gp0fake::neighbours().tiled_done = c.done;
        gp0fake::neighbours().tile_x = c.tile_x;
        gp0fake::neighbours().tile_w = c.tile_w;
        gp0fake::neighbours().tile_u = c.tile_u;
        log().clear();
        // The texture word 0x0818 means u 24 and v 8. In the fallback case tile x 76 is 100 - 24,
        // and the draw offset of 1 makes it the 77 in the log.
        gp0({0xE1000000, 0x64808080, xy(100, 100), 0x00000818, xy(200, 16)});
        EXPECT_EQ(draws(), c.draws);
    }
}

TEST_F(Gp0DrawTest, NoCommandOpcodesAreSilent)
{
    use_mock();
    gp0({0xE0000000, 0xFF000000, 0x03000000, 0x1E000000});
    EXPECT_EQ(draws(), "");
}

TEST(Gp0DrawDeathTest, PolylineOpcodeReachingDispatchStopsTheMachine)
{
    // Fills the command buffer directly, since the test is about a polyline opcode that gets as
    // far as the dispatch. The exit happens in a child process, so the test run goes on.
    gp0_cmd_buf[0] = 0x48000001;
    EXPECT_EXIT(gp0_dispatch_command(0x48), ::testing::ExitedWithCode(1),
                "FATAL: GPU GP0 unimplemented command 0x48 \\(word 0x48000001\\)");
}

// --- pre-dispatch ------------------------------------------------------------------------------------

TEST_F(Gp0DrawTest, PreDispatchKeepsCountersPhaseCensusAndOverhang)
{
    gp0_draw_count = gp0_env_count = gp0_fill_count = 0;
    // The census sequence is not reset here, so the test notes its start; that number modulo the
    // ring size is also the slot of the next record.
    const uint64_t seq = ws_census_seq;
    const uint64_t saved_frame = s_frame_count;
    s_frame_count = 500;
    gpu_set_gp0_source(0x80012340);
    uint8_t* scratch = memory_get_scratchpad_ptr();
    // 0xFFF4 is -12 as a signed 16-bit value, which shows that the census extends the sign.
    const uint16_t cam_x = 0xFFF4, cam_y = 34;
    std::memcpy(scratch + 0x176, &cam_x, 2);
    std::memcpy(scratch + 0x186, &cam_y, 2);
    g_ls_mode = 2;  // a replay serves bus reads from its log: the census must read memory itself
    // The census should hold the first vertex as x and y and the smallest and largest x of all
    // three, -30 and 4. The draw is also the first overhang of frame 500.
    gp0({0x200000FF, xy(-30, 5), xy(4, 0), xy(0, 4)});  // overhangs the left edge
    g_ls_mode = 0;
    EXPECT_EQ(gp0_draw_count, 1u);
    EXPECT_EQ(s_bg_phase_frame, 500);
    EXPECT_EQ(s_bg_phase_over, 0);
    ASSERT_EQ(ws_census_seq, seq + 1);
    const WsCensusRecord& r = ws_census[seq % WS_CENSUS_RECORDS];
    EXPECT_EQ(r.frame, 500u);
    EXPECT_EQ(r.source, 0x80012340u);
    EXPECT_EQ(r.x, -30);
    EXPECT_EQ(r.y, 5);
    EXPECT_EQ(r.xmin, -30);
    EXPECT_EQ(r.xmax, 4);
    EXPECT_EQ(r.opcode, 0x20);
    EXPECT_EQ(r.cam_x, -12);
    EXPECT_EQ(r.cam_y, 34);
    EXPECT_EQ(ws_ovh_frame, 500);
    EXPECT_EQ(ws_ovh_count, 1);
    // The right end at 400 lies beyond 344, so this is the second overhang of the frame. Being
    // shaded, it also sets the 3D stamp.
    gp0({0x30000000, xy(0, 0), 0, xy(400, 0), 0, xy(0, 4)});  // shaded, past 320 + 24
    EXPECT_EQ(s_bg_phase_over, 1);
    EXPECT_EQ(ws_last_3d_stamp, 500);
    gp0({0x200000FF, xy(0, 0), xy(4, 0), xy(0, 4)});  // inside: not counted
    gp0({0x200000FF, xy(-25, 0), xy(4, 0), xy(0, 4)});
    // Only the overhangs at -30, 400 and -25 have counted, one short of four, so the stamp still
    // has its start value: the frame of the reset minus 1000.
    EXPECT_EQ(ws_last_ovh_stamp, int32_t(uint32_t(saved_frame)) - 1000);  // from the reset; three so far
    gp0({0x200000FF, xy(-25, 0), xy(4, 0), xy(0, 4)});
    EXPECT_EQ(ws_ovh_count, 4);
    EXPECT_EQ(ws_last_ovh_stamp, 500);
    // One frame with four overhangs sets the last stamp only; the sustained stamp needs the frame
    // before it to have reached four too.
    EXPECT_EQ(ws_sust_ovh_stamp, int32_t(uint32_t(saved_frame)) - 1000);
    // The next frame reaches four again: a sustained run.
    s_frame_count = 501;
    for (int i = 0; i < 4; ++i)
        gp0({0x200000FF, xy(-25, 0), xy(4, 0), xy(0, 4)});
    // The count of frame 500 moved here when frame 501 began, and the fourth overhang of the new
    // frame then sets both stamps.
    EXPECT_EQ(ws_ovh_prev, 4);
    EXPECT_EQ(ws_last_ovh_stamp, 501);
    EXPECT_EQ(ws_sust_ovh_stamp, 501);
    EXPECT_EQ(s_bg_phase_over, 0);
    gp0({0xE1000000, 0x02000000, 0, 0});
    EXPECT_EQ(gp0_env_count, 1u);
    // The fill counts although its size is zero.
    EXPECT_EQ(gp0_fill_count, 1u);
    // Five triangles in frame 500 and four in frame 501; the environment and fill commands have
    // their own counters.
    EXPECT_EQ(gp0_draw_count, 9u);
    // The frame counter is global and the reset derives its stamps from it, so the old value goes
    // back.
    s_frame_count = saved_frame;
}

// --- triangle preparation ----------------------------------------------------------------------------

TEST_F(Gp0DrawTest, PerspectiveWeightsComeFromTheVertexDepths)
{
    use_mock();
    s_texture_correction_enabled = 1;
    uint64_t before[5];
    // The statistics are running totals, so the checks below use differences.
    gpu_texture_correction_stats(&before[0], &before[1], &before[2], &before[3], &before[4]);
    // With the command word at 0x12340, the positions are at +4, +12 and +20, with texture words
    // between them. The records hold addresses without the 0x80000000 segment bit of the source.
    precise_records() = {{0x00012344, 100}, {0x0001234C, 200}, {0x00012354, 400}};
    gpu_set_gp0_source(0x80012340);
    gp0({0x24808080, xy(0, 0), 0, xy(8, 0), 0, xy(0, 8), 0});
    precise_records().pop_back();  // the third vertex lacks a record
    // Set again so that the words of the second triangle have the same addresses as those of the
    // first.
    gpu_set_gp0_source(0x80012340);
    gp0({0x24808080, xy(0, 0), 0, xy(8, 0), 0, xy(0, 8), 0});
    // No source address, so the lookup has nothing to go by and the vertices get no depths.
    gpu_set_gp0_source(0xFFFFFFFF);
    gp0({0x24808080, xy(0, 0), 0, xy(8, 0), 0, xy(0, 8), 0});
    std::string persp;
    for (const std::string& e : log())
        if (e.find("persp(1") == 0)
            persp += e + ";";
    // Each weight is the nearest depth divided by the vertex's own: 100 / 100, 100 / 200 and 100 /
    // 400. The two triangles with incomplete depths must not set any.
    EXPECT_EQ(persp, "persp(1,1,0.5,0.25);");
    uint64_t after[5];
    gpu_texture_correction_stats(&after[0], &after[1], &after[2], &after[3], &after[4]);
    // Three triangles were seen, one was corrected, and the two remaining outcomes were counted
    // once each.
    EXPECT_EQ(after[0] - before[0], 3u);
    EXPECT_EQ(after[1] - before[1], 1u);
    EXPECT_EQ(after[3] - before[3], 1u);
    EXPECT_EQ(after[4] - before[4], 1u);
    s_texture_correction_enabled = 0;
    gp0({0x24808080, xy(0, 0), 0, xy(8, 0), 0, xy(0, 8), 0});
    gpu_texture_correction_stats(nullptr, nullptr, &after[2], nullptr, nullptr);
    // Compared with the value from before the first triangle, so the three drawn with correction
    // on did not count here; only the one drawn with it off did.
    EXPECT_EQ(after[2] - before[2], 1u);
}

TEST_F(Gp0DrawTest, TriangleRejectionAndOutsideTest)
{
    const int32_t xs[3] = {0, 1023, 0}, ys[3] = {0, 0, 511};
    EXPECT_EQ(gpu_triangle_rejected(xs, ys, 0, 2), 0);
    const int32_t wide[3] = {0, 1024, 0};
    EXPECT_EQ(gpu_triangle_rejected(wide, ys, 0, 2), 1);
    area(10, 20, 30, 40);
    // The box meets the area at the single point 10,20. The edges are inclusive, so that is not
    // outside.
    const int32_t bx[2] = {0, 10}, by[2] = {0, 20};
    EXPECT_EQ(draw_area_out_bbox(bx, by, 2), 0);
    // Ends at x 9, one short of the left edge; the next case starts at y 41, one past the bottom
    // edge.
    const int32_t lx[2] = {0, 9};
    EXPECT_EQ(draw_area_out_bbox(lx, by, 2), 1);
    const int32_t ty[2] = {41, 50};
    EXPECT_EQ(draw_area_out_bbox(bx, ty, 2), 1);
    EXPECT_EQ(draw_area_wide_x_margin(), 0);
}

TEST(WsGeometryTest, AxisAlignedQuadNeedsAllFourCorners)
{
    const int32_t xs[4] = {0, 5, 0, 5}, ys[4] = {0, 0, 7, 7};
    EXPECT_EQ(ws_axis_aligned_quad(xs, ys), 1);
    // The last point repeats the corner 0,7. Every coordinate still lies on the bounding box, but
    // the corner 5,7 is missing, so testing the coordinates alone would not be enough.
    const int32_t twice[4] = {0, 5, 0, 0};
    EXPECT_EQ(ws_axis_aligned_quad(twice, ys), 0);
    // The third point has x 1, inside the box, so it is no corner at all.
    const int32_t inner[4] = {0, 5, 1, 5};
    EXPECT_EQ(ws_axis_aligned_quad(inner, ys), 0);
}

}  // namespace
