// Triangle coverage, attribute interpolation, the high-resolution pass, dirty rows and a golden
// scene.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>

#include "psx/hash.h"
#include "sw_test_util.h"

namespace {

using Triangles = SwRasterTest;

TEST_F(Triangles, CoverageIsTopLeftInclusiveBottomRightExclusive)
{
    sw_draw_flat_triangle(0, 0, 4, 0, 0, 4, 1);
    EXPECT_EQ(coverage(6, 6), "####..\n"
                              "###...\n"
                              "##....\n"
                              "#.....\n"
                              "......\n"
                              "......\n");
    std::fill(vram.begin(), vram.end(), 0);
    // Same triangle, vertices in another order and mirrored: right edges stay exclusive.
    sw_draw_flat_triangle(4, 4, 0, 4, 4, 0, 1);
    EXPECT_EQ(coverage(6, 6), "......\n"
                              "...#..\n"
                              "..##..\n"
                              ".###..\n"
                              "......\n"
                              "......\n");
    std::fill(vram.begin(), vram.end(), 0);
    // A thin sliver: edge x is truncated after the bias, never rounded up.
    sw_draw_flat_triangle(1, 0, 3, 5, 1, 5, 1);
    EXPECT_EQ(coverage(6, 6), "......\n"
                              ".#....\n"
                              ".#....\n"
                              ".##...\n"
                              ".##...\n"
                              "......\n");
}

TEST_F(Triangles, DegenerateTrianglesDrawNothing)
{
    sw_draw_flat_triangle(0, 3, 9, 3, 4, 3, 1);  // all on one row
    sw_draw_gouraud_triangle(0, 0, 1, 0, 9, 1, 0, 4, 1);  // zero width
    sw_draw_flat_triangle(2, 2, 2, 2, 2, 2, 1);
    EXPECT_EQ(std::count(vram.begin(), vram.end(), 0), long(vram.size()));
}

// Pixel sets of two triangulations of the same convex quad must be equal, and no pixel may be
// drawn twice: with additive blending of colour 1 on black every covered pixel reads exactly 1.
class SharedEdges : public SwRasterTest {
protected:
    static constexpr int kSize = 64;
    std::vector<uint16_t> snapshot() const
    {
        std::vector<uint16_t> s;
        for (int y = 0; y < kSize; ++y)
            s.insert(s.end(), vram.begin() + y * 1024, vram.begin() + y * 1024 + kSize);
        return s;
    }
    // The draw area keeps every triangle inside the kSize x kSize corner.
    void clear()
    {
        for (int y = 0; y < kSize; ++y)
            std::fill(vram.begin() + y * 1024, vram.begin() + y * 1024 + kSize, 0);
    }
    bool no_double_draw() const
    {
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x)
                if (vram[size_t(y) * 1024 + size_t(x)] > 1)
                    return false;
        return true;
    }
};

int64_t cross(const int* o, const int* a, const int* b)
{
    return int64_t(a[0] - o[0]) * (b[1] - o[1]) - int64_t(a[1] - o[1]) * (b[0] - o[0]);
}

TEST_F(SharedEdges, NeitherDoubleDrawNorGap)
{
    std::mt19937 rng(1234);
    auto coord = [&] { return int(rng() % 80) - 8; };  // some vertices outside the clip
    sw_set_semi_transparency(1, 1);
    sw_set_draw_area(0, 0, kSize - 1, kSize - 1);
    int cases = 0, nonempty = 0;
    while (cases < 10000) {
        int p[4][2];
        for (auto& v : p) {
            v[0] = coord();
            v[1] = coord();
        }
        // Convex position in this order, no three points collinear.
        const int64_t c0 = cross(p[0], p[1], p[2]), c1 = cross(p[1], p[2], p[3]),
                      c2 = cross(p[2], p[3], p[0]), c3 = cross(p[3], p[0], p[1]);
        if (!((c0 > 0 && c1 > 0 && c2 > 0 && c3 > 0) || (c0 < 0 && c1 < 0 && c2 < 0 && c3 < 0)))
            continue;
        ++cases;
        auto tri = [&](int a, int b, int c) {
            sw_draw_flat_triangle(p[a][0], p[a][1], p[b][0], p[b][1], p[c][0], p[c][1], 1);
        };
        clear();
        tri(0, 1, 2);
        tri(0, 2, 3);
        ASSERT_TRUE(no_double_draw()) << "case " << cases;
        const auto split_ac = snapshot();
        clear();
        tri(0, 1, 3);
        tri(1, 2, 3);
        ASSERT_TRUE(no_double_draw()) << "case " << cases;
        ASSERT_EQ(split_ac, snapshot()) << "case " << cases;
        nonempty += std::count(split_ac.begin(), split_ac.end(), 1) > 0;

        // A fan around an inner point covers exactly its outer triangle.
        const int q[2] = {(p[0][0] + p[1][0] + p[2][0]) / 3, (p[0][1] + p[1][1] + p[2][1]) / 3};
        const int64_t f0 = cross(p[0], p[1], q), f1 = cross(p[1], p[2], q), f2 = cross(p[2], p[0], q);
        if (!((f0 > 0 && f1 > 0 && f2 > 0) || (f0 < 0 && f1 < 0 && f2 < 0)))
            continue;  // the truncated centroid of a sliver can leave it
        clear();
        tri(0, 1, 2);
        const auto whole = snapshot();
        clear();
        sw_draw_flat_triangle(q[0], q[1], p[0][0], p[0][1], p[1][0], p[1][1], 1);
        sw_draw_flat_triangle(q[0], q[1], p[1][0], p[1][1], p[2][0], p[2][1], 1);
        sw_draw_flat_triangle(q[0], q[1], p[2][0], p[2][1], p[0][0], p[0][1], 1);
        ASSERT_TRUE(no_double_draw()) << "fan case " << cases;
        ASSERT_EQ(whole, snapshot()) << "fan case " << cases;
    }
    EXPECT_GT(nonempty, 9000);
}

TEST_F(Triangles, GouraudWithEqualColoursPaintsThatColourOnFlatCoverage)
{
    const uint16_t c = rgb(9, 21, 30);
    sw_draw_gouraud_triangle(3, 1, c, 57, 20, c, 11, 44, c);
    const auto gouraud = vram;
    std::fill(vram.begin(), vram.end(), 0);
    sw_draw_flat_triangle(3, 1, 57, 20, 11, 44, c);
    EXPECT_EQ(gouraud, vram);
}

TEST_F(Triangles, GouraudTruncatesOnEdgesAndAcrossSpans)
{
    // Red runs 0 -> 31 across a 4-pixel span: 0 + (int)(s * 31) for s = 0, 1/4, 2/4, 3/4.
    sw_draw_gouraud_triangle(0, 0, rgb(0, 0, 0), 4, 0, rgb(31, 0, 0), 0, 2, rgb(0, 0, 0));
    EXPECT_EQ(px(0, 0), rgb(0, 0, 0));
    EXPECT_EQ(px(1, 0), rgb(7, 0, 0));
    EXPECT_EQ(px(2, 0), rgb(15, 0, 0));
    EXPECT_EQ(px(3, 0), rgb(23, 0, 0));
    // Row 1: the right edge runs from (4,0) to (0,2); at t = 1/2 it is x 2 with red
    // 31 + (int)(0.5 * -31) = 16. The span [0, 2): s = 0, 1/2 -> 0, 8.
    EXPECT_EQ(px(0, 1), rgb(0, 0, 0));
    EXPECT_EQ(px(1, 1), rgb(8, 0, 0));
    EXPECT_EQ(px(2, 1), 0);
}

class Textured : public SwRasterTest {
protected:
    void SetUp() override
    {
        SwRasterTest::SetUp();
        // A 64x64 15-bit texture at page x 8 with no transparent texel.
        std::mt19937 rng(77);
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
                px(512 + x, y) = uint16_t((rng() & 0x7FFF) | 1);
    }
    void draw() { sw_draw_textured_triangle(2, 3, 0, 0, 60, 10, 63, 5, 14, 50, 8, 63, 0, 0, 0x108); }
    // The drawing region left of the texture.
    std::vector<uint16_t> target() const
    {
        std::vector<uint16_t> t;
        for (int y = 0; y < 64; ++y)
            t.insert(t.end(), vram.begin() + y * 1024, vram.begin() + y * 1024 + 64);
        return t;
    }
    void clear_target()
    {
        for (int y = 0; y < 64; ++y)
            std::fill(vram.begin() + y * 1024, vram.begin() + y * 1024 + 64, 0);
    }
};

TEST_F(Textured, NearestSamplingTruncatesTheFloatInterpolation)
{
    // u = x and v = y on the edges of this triangle; across a span of n pixels u is
    // (x / n) * n in single precision, truncated, which falls just short of x for some x and n.
    sw_draw_textured_triangle(0, 0, 0, 0, 32, 0, 32, 0, 0, 32, 0, 32, 0, 0, 0x108);
    int short_of_x = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x + y < 32; ++x) {
            const float n = float(32 - y);
            const int u = int(float(x) / n * n);
            short_of_x += u != x;
            ASSERT_EQ(px(x, y), px(512 + u, y)) << x << "," << y;
        }
    EXPECT_GT(short_of_x, 0);
}

TEST_F(Textured, UnitPerspectiveWeightsMatchAffine)
{
    draw();
    const auto affine = target();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Weights { float q0, q1, q2; };
    for (const Weights w : {Weights{1, 1, 1}, Weights{0, 2, 3}, Weights{2, nan, 1}}) {
        clear_target();
        sw_set_perspective_triangle(1, w.q0, w.q1, w.q2);
        draw();
        EXPECT_EQ(affine, target()) << w.q0 << " " << w.q1 << " " << w.q2;
    }
    // Real weights bend the mapping, and are consumed by the triangle.
    clear_target();
    sw_set_perspective_triangle(1, 1.0f, 4.0f, 0.5f);
    draw();
    EXPECT_NE(affine, target());
    EXPECT_EQ(sw::g_perspective_valid, 0);
    clear_target();
    draw();
    EXPECT_EQ(affine, target());
}

TEST_F(Textured, CollinearTriangleDrawsNothingAndDropsPendingInputs)
{
    sw_renderer_set_scale(2);
    sw_set_precise_triangle(1, 100 << 16, 0, 200 << 16, 0, 100 << 16, 90 << 16);
    sw_set_perspective_triangle(1, 1.0f, 2.0f, 3.0f);
    const auto before = vram;
    sw_draw_textured_triangle(0, 0, 0, 0, 5, 5, 9, 9, 10, 10, 20, 20, 0, 0, 0x108);
    EXPECT_EQ(before, vram);
    EXPECT_EQ(sw::g_precise_valid, 0);
    EXPECT_EQ(sw::g_perspective_valid, 0);
    for (size_t i = 0; i < size_t(sw::g_hr_w) * size_t(sw::g_hr_h); ++i)
        ASSERT_EQ(sw::g_hr[i], 0) << i;
}

// One triangle worked out by hand: top (0,0), middle (8,2), bottom (0,4). The long edge stays at
// x 0; the upper short edge reaches x 4 on row 1, the lower one x 8 on row 2 and x 4 on row 3, so
// rows 1-3 span [0,4), [0,8), [0,4) with s = x / 4, x / 8, x / 4; row 0 is empty.
TEST_F(Triangles, GouraudPixelsWorkedOutByHand)
{
    sw_draw_gouraud_triangle(0, 0, rgb(0, 31, 10), 8, 2, rgb(16, 0, 10), 0, 4, rgb(8, 8, 30));
    // Edge colours: row 1 long (2,26,15) short (8,16,10); row 2 long (4,20,20) short (16,0,10);
    // row 3 long (6,14,25) short (12,4,20). Each channel is left + (int)(s * (right - left)).
    const struct {
        int x, y;
        uint16_t colour;
    } cases[] = {
        {0, 1, rgb(2, 26, 15)},  {1, 1, rgb(3, 24, 14)},  {2, 1, rgb(5, 21, 13)}, {3, 1, rgb(6, 19, 12)},
        {0, 2, rgb(4, 20, 20)},  {1, 2, rgb(5, 18, 19)},  {4, 2, rgb(10, 10, 15)}, {7, 2, rgb(14, 3, 12)},
        {0, 3, rgb(6, 14, 25)},  {2, 3, rgb(9, 9, 23)},   {3, 3, rgb(10, 7, 22)},
        {0, 0, 0},               {4, 1, 0},               {8, 2, 0},              {4, 3, 0},
        {0, 4, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(px(c.x, c.y), c.colour) << c.x << "," << c.y;
}

TEST_F(Triangles, TexturedPixelsWorkedOutByHand)
{
    // A 4-bit page at x 512 whose index is (u + 5v) & 15, and a palette on row 500 with no
    // transparent entry.
    for (int v = 0; v < 16; ++v)
        for (int w = 0; w < 8; ++w) {
            uint16_t word = 0;
            for (int k = 0; k < 4; ++k)
                word = uint16_t(word | ((4 * w + k + 5 * v) & 15) << (4 * k));
            px(512 + w, v) = word;
        }
    auto entry = [](int i) { return rgb(i + 1, 31 - 2 * i, (7 * i) & 31); };
    for (int i = 0; i < 16; ++i)
        px(i, 500) = entry(i);
    sw_set_color_modulation(64, 128, 200, 0);  // 8, 16, 25 of 16: red halves, green stays, blue x 25/16
    // The geometry of the Gouraud case with (u, v) = (3,1), (19,5), (3,9): the edges give
    // u = 3 + 2x on every row and v = 3, 5, 7 on rows 1, 2, 3.
    sw_draw_textured_triangle(0, 0, 3, 1, 8, 2, 19, 5, 0, 4, 3, 9, 0, 500, 0x008);
    const struct {
        int y, v, width;
    } rows[] = {{1, 3, 4}, {2, 5, 8}, {3, 7, 4}};
    for (const auto& r : rows) {
        for (int x = 0; x < r.width; ++x) {
            const int u = 3 + 2 * x;
            const uint16_t t = entry((u + 5 * r.v) & 15);
            const int red = t & 31, green = (t >> 5) & 31, blue = (t >> 10) & 31;
            const uint16_t expected = rgb(red * 8 >> 4, green, std::min(blue * 25 >> 4, 31));
            EXPECT_EQ(px(x, r.y), expected) << x << "," << r.y;
        }
        EXPECT_EQ(px(r.width, r.y), 0) << r.y;
    }
    for (int x = 0; x < 8; ++x) {
        EXPECT_EQ(px(x, 0), 0);
        EXPECT_EQ(px(x, 4), 0);
    }
}

// Hi-res pixel (x, y) at scale s.
uint16_t hr(int x, int y) { return sw::g_hr[size_t(y) * size_t(sw::g_hr_w) + size_t(x)]; }

TEST_F(Triangles, HighResolutionPassCoversTheScaledBlocksOfAxisAlignedEdges)
{
    sw_renderer_set_scale(2);
    ASSERT_NE(sw::g_hr, nullptr);
    sw_draw_flat_triangle(2, 3, 10, 3, 2, 9, 0x1234);
    sw_draw_flat_triangle(10, 3, 10, 9, 2, 9, 0x1234);
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 24; ++x)
            ASSERT_EQ(hr(x, y), px(x / 2, y / 2)) << x << "," << y;
    EXPECT_EQ(px(2, 3), 0x1234);
    EXPECT_EQ(px(9, 8), 0x1234);
    EXPECT_EQ(px(10, 8), 0);
}

TEST_F(Triangles, SubPixelVerticesMoveOnlyTheHighResolutionPass)
{
    sw_renderer_set_scale(2);
    sw_draw_flat_triangle(4, 2, 30, 9, 7, 25, 1);
    const auto native = vram;
    std::vector<uint16_t> plain(sw::g_hr, sw::g_hr + 64 * sw::g_hr_w);
    sw_renderer_set_scale(2);
    std::fill(vram.begin(), vram.end(), 0);
    // Half a native pixel to the right is one high-resolution pixel at scale 2.
    sw_set_precise_triangle(1, (4 << 16) + 0x8000, 2 << 16, (30 << 16) + 0x8000, 9 << 16,
                            (7 << 16) + 0x8000, 25 << 16);
    sw_draw_flat_triangle(4, 2, 30, 9, 7, 25, 1);
    EXPECT_EQ(native, vram);
    for (int y = 0; y < 64; ++y)
        for (int x = 1; x < 100; ++x)
            ASSERT_EQ(hr(x, y), plain[size_t(y) * sw::g_hr_w + x - 1]) << x << "," << y;
    EXPECT_EQ(sw::g_precise_valid, 0);
}

TEST_F(Triangles, DirtyRowsAreExactlyTheRowsWritten)
{
    auto marked = [] {
        std::vector<int> rows;
        for (int r = 0; r < 512; ++r)
            if ((gpu_vram_dirty_mask()[r / 64] >> (r % 64)) & 1)
                rows.push_back(r);
        return rows;
    };
    gpu_vram_dirty_set_tracking(1);
    sw_renderer_set_scale(2);
    gpu_vram_dirty_clear();
    sw_draw_flat_triangle(5, 10, 40, 10, 5, 14, 7);
    EXPECT_EQ(marked(), (std::vector<int>{10, 11, 12, 13}));

    // Rows whose pixels are all transparent or protected are not reported.
    gpu_vram_dirty_clear();
    for (int x = 0; x < 64; ++x) {
        px(512 + x, 1) = 0x0421;  // only texture row 1 is opaque
        px(x, 103) = 0x8000;      // row 103 protected
    }
    sw_set_mask_bits(0, 1);
    sw_draw_textured_triangle(0, 100, 0, 0, 64, 100, 64, 0, 0, 104, 0, 4, 0, 0, 0x108);
    EXPECT_EQ(marked(), (std::vector<int>{101}));

    // Drawing a rebound VRAM reports its rows too; tracking off reports nothing.
    gpu_vram_dirty_clear();
    std::vector<uint16_t> other(1024 * 512, 0);
    sw_renderer_rebind_vram(other.data());
    sw_set_mask_bits(0, 0);
    sw_draw_flat_triangle(0, 200, 8, 200, 0, 201, 7);
    EXPECT_EQ(marked(), (std::vector<int>{200}));
    sw_renderer_rebind_vram(vram.data());
    gpu_vram_dirty_set_tracking(0);
    sw_draw_flat_triangle(0, 300, 8, 300, 0, 301, 7);
    EXPECT_TRUE(marked().empty());
}

// Minimal PNG (stored deflate blocks) of a VRAM rectangle, for looking at a failed golden.
void write_png(const char* path, const std::vector<uint16_t>& v, int w, int h)
{
    std::vector<uint8_t> raw;
    for (int y = 0; y < h; ++y) {
        raw.push_back(0);
        for (int x = 0; x < w; ++x) {
            const uint16_t p = v[size_t(y) * 1024 + size_t(x)];
            for (int sh : {0, 5, 10}) {
                const int c = (p >> sh) & 31;
                raw.push_back(uint8_t((c << 3) | (c >> 2)));
            }
        }
    }
    std::vector<uint8_t> z = {0x78, 0x01};
    uint32_t s1 = 1, s2 = 0;
    for (uint8_t b : raw) {
        s1 = (s1 + b) % 65521;
        s2 = (s2 + s1) % 65521;
    }
    for (size_t off = 0; off < raw.size(); off += 65535) {
        const size_t n = std::min<size_t>(65535, raw.size() - off);
        z.push_back(off + n == raw.size() ? 1 : 0);
        z.push_back(uint8_t(n));
        z.push_back(uint8_t(n >> 8));
        z.push_back(uint8_t(~n));
        z.push_back(uint8_t(~n >> 8));
        z.insert(z.end(), raw.begin() + long(off), raw.begin() + long(off + n));
    }
    const uint32_t adler = (s2 << 16) | s1;
    for (int sh : {24, 16, 8, 0})
        z.push_back(uint8_t(adler >> sh));
    FILE* f = std::fopen(path, "wb");
    if (!f)
        return;
    auto be32 = [&](uint32_t x) {
        const uint8_t b[4] = {uint8_t(x >> 24), uint8_t(x >> 16), uint8_t(x >> 8), uint8_t(x)};
        std::fwrite(b, 1, 4, f);
    };
    auto chunk = [&](const char* type, const std::vector<uint8_t>& data) {
        be32(uint32_t(data.size()));
        std::vector<uint8_t> td(type, type + 4);
        td.insert(td.end(), data.begin(), data.end());
        std::fwrite(td.data(), 1, td.size(), f);
        be32(crc32_compute(td.data(), td.size()));
    };
    std::fwrite("\x89PNG\r\n\x1a\n", 1, 8, f);
    chunk("IHDR", {uint8_t(w >> 24), uint8_t(w >> 16), uint8_t(w >> 8), uint8_t(w),
                   uint8_t(h >> 24), uint8_t(h >> 16), uint8_t(h >> 8), uint8_t(h), 8, 2, 0, 0, 0});
    chunk("IDAT", z);
    chunk("IEND", {});
    std::fclose(f);
}

// 50 Gouraud and textured triangles (4-, 8- and 15-bit pages, palettes, window, semi-transparency,
// perspective weights, filtering) in a 320x240 frame. Reviewed visually when recorded.
TEST_F(Triangles, GoldenScene)
{
    std::mt19937 rng(2026);
    auto r = [&](int n) { return int(rng() % uint32_t(n)); };
    // Textures below the frame: a 4-bit page at x 640, an 8-bit page at x 704, a 15-bit page at
    // x 768 (overlapping the 8-bit page's right half), palettes on rows 480 and 481.
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 64; ++x) {
            const int cx = x * 4, cy = y;
            px(640 + x, y) = uint16_t(((cx / 8 + cy / 8) % 16) | ((((cx + 1) / 8 + cy / 8) % 16) << 4) |
                                      ((((cx + 2) / 8 + cy / 16) % 16) << 8) |
                                      ((((cx + 3) / 16 + cy / 8) % 16) << 12));
            px(704 + x, y) = uint16_t(((x * 4 + y) & 0xFF) | (((x * 4 + 2 + y * 3) & 0xFF) << 8));
        }
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            px(768 + x, y) = uint16_t(rgb(x / 8, y / 8, (x ^ y) & 31) |
                                      ((x / 16 + y / 16) % 5 == 0 ? 0x8000 : 0));
    for (int x = 0; x < 256; ++x) {
        px(x, 480) = x % 16 == 0 ? 0 : uint16_t(rgb(31 - x % 16 * 2, x % 16 * 2, 16) | (x % 3 ? 0 : 0x8000));
        px(x, 481) = x == 0 ? 0 : rgb((x * 7) & 31, (x * 3) & 31, (x * 5) & 31);
    }
    sw_set_draw_area(0, 0, 319, 239);
    for (int i = 0; i < 50; ++i) {
        const int x0 = r(360) - 20, y0 = r(280) - 20, x1 = r(360) - 20, y1 = r(280) - 20,
                  x2 = r(360) - 20, y2 = r(280) - 20;
        sw_set_semi_transparency(r(4) == 0, r(4));
        sw_set_texture_window(r(6) == 0 ? (3 | (3 << 5) | (1 << 10) | (2 << 15)) : 0);
        sw_set_texture_filter(r(5) == 0);
        if (r(4) == 0)
            sw_set_perspective_triangle(1, 0.5f + float(r(100)) / 40.0f, 0.5f + float(r(100)) / 40.0f,
                                        0.5f + float(r(100)) / 40.0f);
        const int kind = r(4);
        const uint16_t pages[3] = {0x000 | 10, 0x080 | 11, 0x100 | 12};
        const uint16_t page = pages[r(3)];
        const uint16_t clut_y = uint16_t(480 + r(2));
        if (kind == 0) {
            sw_draw_gouraud_triangle(x0, y0, uint16_t(rng() & 0x7FFF), x1, y1, uint16_t(rng() & 0x7FFF),
                                     x2, y2, uint16_t(rng() & 0x7FFF));
        } else if (kind == 1) {
            sw_set_color_modulation(r(256), r(256), r(256), r(3) == 0);
            sw_draw_textured_triangle(x0, y0, r(256), r(256), x1, y1, r(256), r(256), x2, y2, r(256),
                                      r(256), 0, clut_y, page);
        } else {
            sw_draw_shaded_textured_triangle(x0, y0, r(256), r(256), rng() & 0xFFFFFF, x1, y1, r(256),
                                             r(256), rng() & 0xFFFFFF, x2, y2, r(256), r(256),
                                             rng() & 0xFFFFFF, 0, clut_y, page, r(4) == 0);
        }
    }
    uint8_t digest[32];
    psx_sha256_compute(vram.data(), vram.size() * 2, digest);
    char hex[65];
    for (int i = 0; i < 32; ++i)
        std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    const std::string expected = "79ee2ce583764faf20704b6ed23e1c47a1a67f11c30d724dfabda2aaf4f90230";
    if (expected != hex)
        write_png("sw_golden_scene.png", vram, 320, 240);
    EXPECT_EQ(expected, hex) << "picture written to sw_golden_scene.png";
}

}  // namespace
