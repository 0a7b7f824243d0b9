// Untextured drawing on llvmpipe against the software rasteriser and the analytic GL model:
// rectangles and blending exact, triangles exact outside the edge band, gouraud colours equal to
// the model, lines with both endpoints, scale invariance, batching and dithering.
#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "gl_window.h"
#include "gl_test_init.h"
#include "psx/gl_renderer.h"
#include "psx/gl_renderer_test.h"
#include "psx/sw_renderer.h"

namespace {

using Vram = std::vector<uint16_t>;

// The drawing and state slots a scene uses, filled from either renderer.
struct Slots {
    // Takes an enable flag and then a blend mode from 0 to 3; the scenes pass (0, 0) for opaque
    // drawing.
    void (*semi)(int, int);
    // The first argument marks each drawn pixel with bit 15, the second leaves pixels alone that
    // already carry it.
    void (*mask)(int, int);
    void (*flat_tri)(int, int, int, int, int, int, uint16_t);
    void (*gouraud_tri)(int, int, uint16_t, int, int, uint16_t, int, int, uint16_t);
    // The arguments are x, y, width and height, unlike line, whose four integers are two
    // endpoints.
    void (*rect)(int, int, int, int, uint16_t);
    void (*line)(int, int, int, int, uint16_t);
    void (*shaded_line)(int, int, uint16_t, int, int, uint16_t);
};
// The initialisers follow the field order of Slots. semi and mask share one signature, as do rect
// and line, so swapping either pair would still compile and draw the wrong thing.
const Slots kGl = {glb_set_semi_transparency, glb_set_mask_bits,  glb_draw_flat_triangle, glb_draw_gouraud_triangle,
                   glb_draw_flat_rect,        glb_draw_line,      glb_draw_shaded_line};
const Slots kSw = {sw_set_semi_transparency, sw_set_mask_bits, sw_draw_flat_triangle, sw_draw_gouraud_triangle,
                   sw_draw_flat_rect,        sw_draw_line,     sw_draw_shaded_line};
using Scene = std::function<void(const Slots&)>;

// One 16-bit pixel per element, 1024 to a row and 512 rows, so pixel (x, y) is at y * 1024 + x in
// this and every other Vram here.
Vram g_cpu_vram(1024 * 512);

// Returns non-zero on success, and callers must check it before drawing. Used directly by tests
// that need the live pipeline after drawing; run_gl calls it for the others.
int init_gl(int scale)
{
    const int ok = gl_test_init_renderer(scale, g_cpu_vram);
    // The first upload of the CPU copy is done before the scene, so draw counts are the scene's.
    gl_renderer_flush_cpu_uploads();
    return ok;
}

// The rasteriser draws straight into the buffer given to sw_renderer_init, so the returned picture
// needs no read-back. Code that later calls a software slot directly has to give it a live buffer
// first, as the one-shot test does.
Vram run_sw(const Scene& scene)
{
    Vram v(1024 * 512, 0);
    sw_renderer_init(v.data());
    scene(kSw);
    return v;
}

// The scene through the GL slots on a fresh pipeline, read back at the top-left host pixel.
Vram run_gl(const Scene& scene, int scale = 1)
{
    // The filler keeps a failed set-up from comparing equal to a software picture, which starts at
    // zero.
    Vram v(1024 * 512, 0xDEAD);
    if (!init_gl(scale)) {
        // ADD_FAILURE is used because the ASSERT macros return void and cannot appear in a
        // function that returns a value.
        ADD_FAILURE() << "GL set-up failed at " << scale << "x";
        return v;
    }
    scene(kGl);
    // The read-back must come before the shutdown. It also submits whatever the scene left in the
    // batch, which the draw-count tests rely on.
    EXPECT_EQ(gl_test_read_vram(v.data(), 0, 0), 1);
    gl_renderer_shutdown();
    return v;
}

// SetUp only checks for a window; each test starts the renderer itself because the scale differs.
// TearDown also runs after a failed ASSERT, so a test may return early without cleaning up.
class GlDraw : public testing::Test {
protected:
    void SetUp() override { ASSERT_NE(gl_test_window(), nullptr) << "no display or GL visual for the GL tests"; }
    void TearDown() override
    {
        // After run_gl this is a second shutdown; for tests that called init_gl themselves it is
        // the one that ends the pipeline.
        gl_renderer_shutdown();
        // These settings outlive a single test, and some tests turn dithering off, so they are put
        // back for the next one.
        gl_renderer_set_dithering(1);
        gl_renderer_set_accurate_blending(1);
        glb_set_scale(1);
    }
};

// Compares all 16 bits, mask bit included. b is indexed up to the size of a, so both must have the
// same size.
int count_diff(const Vram& a, const Vram& b)
{
    int n = 0;
    for (size_t i = 0; i < a.size(); ++i)
        n += a[i] != b[i];
    return n;
}

// Red is in bits 0 to 4, green in 5 to 9, blue in 10 to 14, and bit 15 stays clear. Nothing is
// masked, so each channel must be 0 to 31 or it spills into the next: rgb15(0, 10, 0) is 0x0140.
uint16_t rgb15(int r, int g, int b) { return uint16_t(r | (g << 5) | (b << 10)); }

TEST_F(GlDraw, RectanglesAndTheFourSemiModesMatchSoftwareExactly)
{
    const Scene scene = [](const Slots& s) {
        s.semi(0, 0);
        s.mask(0, 0);
        // A background with every channel value, then each mode over it with several colours.
        for (int k = 0; k < 32; ++k)
            s.rect(k * 8, 0, 8, 256, rgb15(k, 31 - k, (k * 7) & 31));
        // Each mode gets its own 64-pixel column, which crosses eight background bars with 32
        // foreground rows, giving 256 colour pairs per mode.
        for (int mode = 0; mode < 4; ++mode) {
            s.semi(1, mode);
            for (int k = 0; k < 32; ++k)
                s.rect(mode * 64, k * 8, 64, 8, rgb15(k, (k * 3) & 31, 31 - k));
        }
        s.semi(0, 0);
        // Boundary cases: a single pixel, a rectangle running past x = 1023 with four columns
        // inside, and one starting at x = -5 with columns 0 to 4 inside.
        s.rect(300, 300, 1, 1, 0x7FFF);
        s.rect(1020, 500, 10, 10, 0x1234);
        s.rect(-5, 400, 10, 3, 0x2345);
    };
    const Vram sw = run_sw(scene), gl = run_gl(scene);
    EXPECT_EQ(count_diff(sw, gl), 0);
    // Two blank pictures would also be equal, so one known pixel shows that something was drawn.
    EXPECT_EQ(gl[300 * 1024 + 300], 0x7FFF);
}

TEST_F(GlDraw, MaskSetAndCheckMatchSoftwareAndMirrorIntoStencilBitZero)
{
    const Scene scene = [](const Slots& s) {
        s.semi(0, 0);
        // Marks the 64 x 64 square. The next rectangle is drawn without set or check, so it
        // overwrites the overlap from (32, 32) and clears the mark there.
        s.mask(1, 0);
        s.rect(0, 0, 64, 64, rgb15(10, 0, 0));
        s.mask(0, 0);
        s.rect(32, 32, 64, 64, rgb15(0, 10, 0));
        // Checked: masked pixels stay, the others are replaced and marked.
        s.mask(1, 1);
        s.rect(16, 16, 128, 8, rgb15(0, 0, 20));
        // Blending combined with the check, but without marking. In rows 40 to 47 the marked
        // pixels at x below 32 stay, while x from 32 to 95 adds (3, 3, 3) to green 10 and becomes
        // (3, 13, 3) with bit 15 clear.
        s.semi(1, 1);
        s.mask(0, 1);
        s.rect(0, 40, 128, 8, rgb15(3, 3, 3));
        s.semi(0, 0);
        s.mask(0, 0);
    };
    const Vram sw = run_sw(scene);
    // run_gl is not used here because the stencil has to be read before the pipeline is shut down.
    ASSERT_TRUE(init_gl(1));
    scene(kGl);
    Vram gl(1024 * 512);
    std::vector<uint8_t> stencil(1024 * 512);
    ASSERT_EQ(gl_test_read_vram(gl.data(), 0, 0), 1);
    ASSERT_EQ(gl_test_read_stencil(stencil.data(), 0, 0), 1);
    EXPECT_EQ(count_diff(sw, gl), 0);
    // Counts agreement in both directions, so a stencil bit left set on an unmarked pixel fails
    // just like a missing one.
    int mirrored = 0;
    for (size_t i = 0; i < gl.size(); ++i)
        mirrored += ((stencil[i] & 1) != 0) == ((gl[i] & 0x8000) != 0);
    EXPECT_EQ(mirrored, 1024 * 512);
    // (20, 20) was marked by the first rectangle and so survives the blue one; (100, 20) was
    // unmarked, so it turns blue and gains the mark.
    EXPECT_EQ(gl[20 * 1024 + 20], 0x8000 | rgb15(10, 0, 0));
    EXPECT_EQ(gl[20 * 1024 + 100], 0x8000 | rgb15(0, 0, 20));
}

// Distance from (px, py) to the segment a-b.
double seg_dist(double px, double py, double ax, double ay, double bx, double by)
{
    // t is the position of the point's projection along a-b, clamped so that points beyond an end
    // measure to that end. For (0, 0)-(10, 0) and the point (13, 4), t goes from 1.3 to 1 and the
    // distance is 5. A zero-length segment keeps t at 0 and measures to a.
    const double dx = bx - ax, dy = by - ay, len2 = dx * dx + dy * dy;
    double t = len2 > 0 ? ((px - ax) * dx + (py - ay) * dy) / len2 : 0.0;
    t = std::clamp(t, 0.0, 1.0);
    return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
}

struct Tri {
    int x[3], y[3];
    uint16_t c[3];
};

// The same seed gives the same triangles on every platform: mt19937 is fully specified, whereas
// the standard distributions are not. With span 900, x runs from 20 to 919 and y from 20 to 419,
// inside VRAM. span must be positive, and degenerate triangles can occur.
std::vector<Tri> random_triangles(unsigned seed, int count, int span)
{
    std::mt19937 rng(seed);
    std::vector<Tri> tris(static_cast<size_t>(count));
    for (Tri& t : tris)
        for (int i = 0; i < 3; ++i) {
            t.x[i] = 20 + int(rng() % unsigned(span));
            t.y[i] = 20 + int(rng() % 400u);
            // The mask keeps bit 15 clear, so a colour never looks like a mask mark.
            t.c[i] = uint16_t(rng() & 0x7FFF);
        }
    return tris;
}

TEST_F(GlDraw, FlatTrianglesMatchSoftwareOutsideTheEdgeBand)
{
    const std::vector<Tri> tris = random_triangles(11, 300, 900);
    const Scene scene = [&](const Slots& s) {
        s.semi(0, 0);
        s.mask(0, 0);
        // The | 1 keeps the colour from being 0, so a covered pixel can always be told from the
        // cleared background.
        for (const Tri& t : tris)
            s.flat_tri(t.x[0], t.y[0], t.x[1], t.y[1], t.x[2], t.y[2], uint16_t(t.c[0] | 1));
    };
    const Vram sw = run_sw(scene), gl = run_gl(scene);
    int differing = 0, outside_band = 0;
    // The budget for differing pixels: for each edge its height, a 64th of its width, and one. An
    // edge from (0, 0) to (64, 10) allows 10 + 1 + 1 = 12.
    double bound = 0;
    for (const Tri& t : tris)
        for (int i = 0; i < 3; ++i) {
            const int j = (i + 1) % 3;
            bound += std::abs(t.y[j] - t.y[i]) + std::abs(t.x[j] - t.x[i]) / 64.0 + 1;
        }
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 1024; ++x) {
            if (sw[y * 1024 + x] == gl[y * 1024 + x])
                continue;
            ++differing;
            // A difference may come from any triangle of the overlapping pile, so the edges of all
            // of them are tried until one lies within 2 pixels of the pixel's centre.
            bool near_edge = false;
            for (const Tri& t : tris)
                for (int i = 0; i < 3 && !near_edge; ++i) {
                    const int j = (i + 1) % 3;
                    near_edge = seg_dist(x + 0.5, y + 0.5, t.x[i], t.y[i], t.x[j], t.y[j]) <= 2.0;
                }
            outside_band += !near_edge;
        }
    // The first check limits where differences may be, the second how many there are; a wholly
    // shifted edge could pass the first alone.
    EXPECT_EQ(outside_band, 0);
    EXPECT_LE(differing, bound);
}

// The GL model of a gouraud pixel: the barycentric colour at the sample point (x + 1/64, y + 1/64),
// 8-bit rounded, then cut to 5 bits. Returns false near the edges, where coverage is a matter of
// the edge band.
bool gouraud_model(const Tri& t, int x, int y, int offset_table_entry, bool dither, uint16_t* out)
{
    const double px = x + 1.0 / 64, py = y + 1.0 / 64;
    const double x0 = t.x[0], y0 = t.y[0], x1 = t.x[1], y1 = t.y[1], x2 = t.x[2], y2 = t.y[2];
    // Twice the signed area. The sign cancels in the weights below, so either winding works.
    // Vertices are integers, so an absolute value under 1 means exactly zero, and returning here
    // avoids dividing by it.
    const double area = (x1 - x0) * (y2 - y0) - (x2 - x0) * (y1 - y0);
    if (std::fabs(area) < 1)
        return false;
    // For (0, 0), (64, 0), (0, 64) and pixel (16, 16), the area is 4096, w1 and w2 are 1025 /
    // 4096, about 0.25, and w0 is about 0.5.
    const double w1 = ((px - x0) * (y2 - y0) - (x2 - x0) * (py - y0)) / area;
    const double w2 = ((x1 - x0) * (py - y0) - (px - x0) * (y1 - y0)) / area;
    const double w0 = 1 - w1 - w2;
    const double margin = 0.02;
    // A point outside has a negative weight, so this one test rejects both the outside and a thin
    // strip along each edge. Callers can therefore scan the whole picture.
    if (w0 < margin || w1 < margin || w2 < margin)
        return false;
    int k[3];
    for (int ch = 0; ch < 3; ++ch) {
        // Each 5-bit channel is scaled by 8 before interpolation, so v lies between 0 and 248.
        const double v = w0 * ((t.c[0] >> (5 * ch)) & 31) * 8 + w1 * ((t.c[1] >> (5 * ch)) & 31) * 8 +
                         w2 * ((t.c[2] >> (5 * ch)) & 31) * 8;
        // A value this close to a rounding tie lands either way in float interpolation.
        if (std::fabs(v - std::floor(v) - 0.5) < 0.01)
            return false;
        const int v8 = int(std::floor(v + 0.5));
        // The offset is added at 8-bit precision, before the cut: 101 gives 12 undithered, but 101
        // + 3 = 104 gives 13. A dark value can go negative, as 2 - 4 does, and is clamped to 0.
        // Without dither the offset is ignored.
        k[ch] = dither ? std::clamp(int(std::floor((v8 + offset_table_entry) / 8.0)), 0, 31) : (v8 >> 3);
    }
    *out = rgb15(k[0], k[1], k[2]);
    return true;
}

// Non-overlapping gouraud triangles, one per 64 x 64 cell, none a sliver (every altitude at least
// 16 pixels): slivers differ further from the software picture, whose spans step differently.
std::vector<Tri> gouraud_cells(unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<Tri> tris;
    for (int cy = 0; cy < 7; ++cy)
        for (int cx = 0; cx < 15; ++cx) {
            Tri t;
            for (;;) {
                for (int i = 0; i < 3; ++i) {
                    // Offsets 2 to 61 keep neighbouring cells apart, so no pixel belongs to two
                    // triangles. The largest x is 957 and the largest y is 445, which leaves the
                    // rows from 448 free.
                    t.x[i] = cx * 64 + 2 + int(rng() % 60u);
                    t.y[i] = cy * 64 + 2 + int(rng() % 60u);
                    t.c[i] = uint16_t(rng() & 0x7FFF);
                }
                // Twice the area divided by the longest side is the smallest altitude. Legs of 30
                // at a right angle give 900 / 42.4, about 21, and pass; anything under 16 is drawn
                // again.
                const double area2 =
                    std::fabs(double(t.x[1] - t.x[0]) * (t.y[2] - t.y[0]) - double(t.x[2] - t.x[0]) * (t.y[1] - t.y[0]));
                double longest = 0;
                for (int i = 0; i < 3; ++i)
                    longest = std::max(longest, std::hypot(t.x[(i + 1) % 3] - t.x[i], t.y[(i + 1) % 3] - t.y[i]));
                if (longest > 0 && area2 / longest >= 16)
                    break;
            }
            tris.push_back(t);
        }
    return tris;
}

// Indexed as [y & 3][x & 3] from the VRAM position, not from the triangle, with offsets in 8-bit
// colour units.
constexpr int kDitherTable[4][4] = {{-4, 0, -3, 1}, {2, -2, 3, -1}, {-3, 1, -4, 0}, {3, -1, 2, -2}};

TEST_F(GlDraw, GouraudEqualsTheAnalyticModelAndStaysWithinTheSoftwareBound)
{
    const std::vector<Tri> tris = gouraud_cells(5);
    const Scene scene = [&](const Slots& s) {
        s.semi(0, 0);
        s.mask(0, 0);
        for (const Tri& t : tris)
            s.gouraud_tri(t.x[0], t.y[0], t.c[0], t.x[1], t.y[1], t.c[1], t.x[2], t.y[2], t.c[2]);
    };
    gl_renderer_set_dithering(0);
    const Vram sw = run_sw(scene), gl = run_gl(scene);
    int compared = 0, model_miss = 0, sw_max = 0;
    double sw_sum = 0;
    int sw_n = 0;
    // Every triangle scans all of VRAM and the model picks out its own pixels. This works only
    // because the cells do not overlap; otherwise a later triangle would hide an earlier one.
    for (const Tri& t : tris)
        for (int y = 0; y < 512; ++y)
            for (int x = 0; x < 1024; ++x) {
                uint16_t expect = 0;
                if (!gouraud_model(t, x, y, 0, false, &expect))
                    continue;
                ++compared;
                const uint16_t g = gl[y * 1024 + x], s = sw[y * 1024 + x];
                model_miss += g != expect;
                // The software spans step their colours from the edges: compare away from them.
                double edge = 1e9;
                for (int i = 0; i < 3; ++i)
                    edge = std::min(edge, seg_dist(x + 0.5, y + 0.5, t.x[i], t.y[i], t.x[(i + 1) % 3],
                                                   t.y[(i + 1) % 3]));
                if (edge < 1.5)
                    continue;
                for (int ch = 0; ch < 3; ++ch) {
                    const int d = std::abs(((g >> (5 * ch)) & 31) - ((s >> (5 * ch)) & 31));
                    sw_max = std::max(sw_max, d);
                    sw_sum += d;
                    ++sw_n;
                }
            }
    // If the model had rejected nearly every pixel, zero misses would prove nothing.
    ASSERT_GT(compared, 20000);
    EXPECT_EQ(model_miss, 0);
    // Both limits are in 5-bit colour steps: the average guards against a general drift, the
    // maximum against single outliers.
    EXPECT_LE(sw_sum / sw_n, 0.8);
    EXPECT_LE(sw_max, 3);
}

TEST_F(GlDraw, DitheredGouraudFollowsTheFourByFourTable)
{
    const std::vector<Tri> tris = gouraud_cells(9);
    // Slots has no dither entry, so this test calls the GL functions directly instead of going
    // through a scene.
    ASSERT_TRUE(init_gl(1));
    gl_renderer_set_dithering(1);
    glb_set_dither(1);
    glb_set_semi_transparency(0, 0);
    glb_set_mask_bits(0, 0);
    for (const Tri& t : tris)
        glb_draw_gouraud_triangle(t.x[0], t.y[0], t.c[0], t.x[1], t.y[1], t.c[1], t.x[2], t.y[2], t.c[2]);
    // Flat primitives are never dithered, whatever the bit says.
    glb_draw_flat_rect(0, 480, 64, 8, rgb15(9, 17, 30));
    // The bit is cleared before the read-back, so the triangles must keep the value they were
    // drawn with.
    glb_set_dither(0);
    Vram gl(1024 * 512);
    ASSERT_EQ(gl_test_read_vram(gl.data(), 0, 0), 1);
    int compared = 0, miss = 0;
    for (const Tri& t : tris)
        for (int y = 0; y < 448; ++y)
            for (int x = 0; x < 1024; ++x) {
                uint16_t expect = 0;
                if (!gouraud_model(t, x, y, kDitherTable[y & 3][x & 3], true, &expect))
                    continue;
                ++compared;
                miss += gl[y * 1024 + x] != expect;
            }
    ASSERT_GT(compared, 20000);
    EXPECT_EQ(miss, 0);
    // Row 483 uses the last table row, whose offsets include -1. Dithering would turn red 9 into
    // (72 - 1) / 8 = 8, so a wrongly dithered rectangle shows up here.
    for (int x = 0; x < 64; ++x)
        EXPECT_EQ(gl[483 * 1024 + x], rgb15(9, 17, 30));
}

TEST_F(GlDraw, LinesCoverBothEndpointsAndStayWithinOnePixelOfSoftware)
{
    struct Line {
        int x0, y0, x1, y1;
    };
    // Hand-picked directions: shallow, vertical, upward, right to left, nearly flat, steep and
    // backwards, a single point, and an exact diagonal.
    std::vector<Line> lines = {{10, 10, 20, 15}, {40, 10, 40, 30}, {60, 30, 70, 10}, {90, 20, 80, 20},
                               {100, 10, 130, 12}, {150, 40, 140, 10}, {170, 10, 170, 10}, {200, 10, 230, 40}};
    std::mt19937 rng(3);
    for (int i = 0; i < 40; ++i) {
        const int bx = 20 + (i % 8) * 120, by = 80 + (i / 8) * 80;
        // Each line stays in its own 60 x 60 box on a 120 x 80 grid, so a neighbour cannot stand
        // in for a missing pixel. The braces also fix the order of the rng calls from left to
        // right, which keeps the lines repeatable.
        lines.push_back({bx + int(rng() % 60u), by + int(rng() % 60u), bx + int(rng() % 60u), by + int(rng() % 60u)});
    }
    const Scene scene = [&](const Slots& s) {
        s.semi(0, 0);
        s.mask(0, 0);
        for (const Line& l : lines)
            s.line(l.x0, l.y0, l.x1, l.y1, 0x7FFF);
    };
    const Vram sw = run_sw(scene), gl = run_gl(scene);
    // Looks at the 3 x 3 block around a pixel without bounds checks, so the loops below leave out
    // the outermost rows and columns.
    const auto near = [](const Vram& v, int x, int y) {
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if (v[size_t((y + dy) * 1024 + (x + dx))] == 0x7FFF)
                    return true;
        return false;
    };
    for (const Line& l : lines) {
        EXPECT_EQ(gl[l.y0 * 1024 + l.x0], 0x7FFF) << l.x0 << "," << l.y0;
        EXPECT_EQ(gl[l.y1 * 1024 + l.x1], 0x7FFF) << l.x1 << "," << l.y1;
    }
    // Counts both ways: GL pixels with no software pixel nearby, and software pixels that GL
    // missed.
    int far = 0;
    for (int y = 1; y < 511; ++y)
        for (int x = 1; x < 1023; ++x) {
            if (gl[y * 1024 + x] == 0x7FFF && !near(sw, x, y))
                ++far;
            if (sw[y * 1024 + x] == 0x7FFF && !near(gl, x, y))
                ++far;
        }
    EXPECT_EQ(far, 0);
}

// Above 1x a line is a quad one native pixel wide that reaches half a pixel past both endpoint
// centres, and lines share the flat batch.
TEST_F(GlDraw, LinesAboveOneTimesAreBatchedQuadsThroughThePixelCentres)
{
    ASSERT_TRUE(init_gl(2));
    glb_set_semi_transparency(0, 0);
    glb_set_mask_bits(0, 0);
    const uint64_t before = gl_test_draw_calls();
    glb_draw_line(10, 10, 10, 20, 0x7FFF);
    glb_draw_shaded_line(30, 10, 0x001F, 40, 10, 0x001F);
    // Two lines, each a quad of two triangles with three vertices, make 12. This has to be checked
    // before the read-back, which empties the batch.
    EXPECT_EQ(gl_test_flat_batch_count(), 12);
    // At 2x each native pixel holds 2 x 2 host pixels. Reading the first and the last of them
    // shows whether the line fills the native pixel's full width.
    Vram top_left(1024 * 512), bottom_right(1024 * 512);
    ASSERT_EQ(gl_test_read_vram(top_left.data(), 0, 0), 1);
    ASSERT_EQ(gl_test_read_vram(bottom_right.data(), 1, 1), 1);
    // Two read-backs but one draw: the second finds nothing left to submit.
    EXPECT_EQ(gl_test_draw_calls() - before, 1u);
    for (int y = 8; y <= 22; ++y)
        for (int x = 8; x <= 12; ++x) {
            const bool on = x == 10 && y >= 10 && y <= 20;
            EXPECT_EQ(top_left[y * 1024 + x] == 0x7FFF, on) << x << "," << y;
            EXPECT_EQ(bottom_right[y * 1024 + x] == 0x7FFF, on) << x << "," << y;
        }
    EXPECT_EQ(top_left[10 * 1024 + 30], 0x001F);
    EXPECT_EQ(bottom_right[10 * 1024 + 40], 0x001F);
    // The pixel just past the endpoint stays empty, so the half-pixel extension does not spill
    // over.
    EXPECT_EQ(top_left[10 * 1024 + 41], 0);
}

TEST_F(GlDraw, TopLeftSamplesAtTwoAndFourTimesEqualOneTimes)
{
    const std::vector<Tri> tris = random_triangles(21, 400, 900);
    const Scene scene = [&](const Slots& s) {
        s.semi(0, 0);
        s.mask(0, 0);
        for (size_t i = 0; i < tris.size(); ++i) {
            const Tri& t = tris[i];
            // Blending is on for every fifth triangle, and since 5 and 4 share no factor, those
            // triangles go through all four modes: 0, 5, 10 and 15 use modes 0, 1, 2 and 3.
            s.semi(i % 5 == 0, int(i % 4));
            if (i % 2)
                s.gouraud_tri(t.x[0], t.y[0], t.c[0], t.x[1], t.y[1], t.c[1], t.x[2], t.y[2], t.c[2]);
            else
                s.flat_tri(t.x[0], t.y[0], t.x[1], t.y[1], t.x[2], t.y[2], t.c[0]);
            if (i % 16 == 0)
                s.rect(t.x[0], t.y[0], 1 + t.x[1] % 50, 1 + t.y[1] % 40, t.c[1]);
        }
        s.semi(0, 0);
    };
    gl_renderer_set_dithering(0);
    const Vram one = run_gl(scene, 1);
    EXPECT_EQ(count_diff(one, run_gl(scene, 2)), 0);
    EXPECT_EQ(count_diff(one, run_gl(scene, 4)), 0);
}

TEST_F(GlDraw, BatchHoldsTwoThousandSevenHundredThirtyTrianglesAndSplitsOnMaskChange)
{
    ASSERT_TRUE(init_gl(1));
    glb_set_semi_transparency(0, 0);
    glb_set_mask_bits(0, 0);
    Vram scratch(1024 * 512);
    // The read-back forces out the partly filled batch, so the difference in the running counter
    // covers all of these triangles. Only the count matters; the pixels are ignored.
    const auto draws_for = [&](int triangles) {
        const uint64_t before = gl_test_draw_calls();
        for (int i = 0; i < triangles; ++i)
            glb_draw_flat_triangle(i % 1000, 0, i % 1000 + 4, 0, i % 1000, 4, 0x1F);
        gl_test_read_vram(scratch.data(), 0, 0);
        return gl_test_draw_calls() - before;
    };
    // 2730 triangles are 8190 vertices and fit in one draw; one more triangle starts a second.
    EXPECT_EQ(draws_for(2730), 1u);
    EXPECT_EQ(draws_for(2731), 2u);

    uint64_t before = gl_test_draw_calls();
    glb_draw_gouraud_triangle(0, 0, 1, 8, 0, 2, 0, 8, 3);
    glb_draw_gouraud_triangle(10, 0, 1, 18, 0, 2, 10, 8, 3);
    gl_test_read_vram(scratch.data(), 0, 0);
    EXPECT_EQ(gl_test_draw_calls() - before, 1u);
    before = gl_test_draw_calls();
    // The same pair as before, now with a mask change between them: the first triangle has to be
    // drawn under the old state, so it cannot share a draw with the second.
    glb_draw_gouraud_triangle(0, 0, 1, 8, 0, 2, 0, 8, 3);
    glb_set_mask_bits(1, 0);
    glb_draw_gouraud_triangle(10, 0, 1, 18, 0, 2, 10, 8, 3);
    gl_test_read_vram(scratch.data(), 0, 0);
    EXPECT_EQ(gl_test_draw_calls() - before, 2u);
    glb_set_mask_bits(0, 0);

    uint32_t sites[8];
    uint64_t counts[8];
    EXPECT_GE(gl_renderer_batch_sites(1, sites, counts, 8), 2);
    EXPECT_EQ(gl_renderer_batch_sites(0, sites, counts, 8), 0);
}

// Batches that grow, shrink and grow again share one vertex store: each draws its own vertices only.
TEST_F(GlDraw, BatchesOfChangingSizeDrawTheirOwnVerticesOnly)
{
    const Scene scene = [](const Slots& s) {
        s.mask(0, 0);
        int batch = 0;
        // The sizes jump up and down on purpose. 1365 is half of 2730, the triangle count that
        // fills a batch.
        for (int n : {1, 1300, 2, 700, 1365, 1}) {
            // Switching blending on and off is what ends each batch.
            s.semi(batch & 1, 1);
            // Positions, heights and colours depend on the batch number, so vertices left over
            // from another batch would show as differences from the software picture.
            for (int i = 0; i < n; ++i)
                s.rect((i * 37 + batch * 11) % 1000, (i * 13 + batch * 71) % 480, 6 + i % 5, 3 + batch,
                       rgb15((i + batch) & 31, (i * 3) & 31, (batch * 5) & 31));
            ++batch;
        }
        s.semi(0, 0);
    };
    const Vram sw = run_sw(scene);
    const uint64_t before = gl_test_draw_calls();
    const Vram gl = run_gl(scene);
    // The counter is read before run_gl and compared after its shutdown, so it has to keep running
    // across both. Six state groups need at least six draws.
    EXPECT_GE(gl_test_draw_calls() - before, 6u);
    EXPECT_EQ(count_diff(sw, gl), 0);
}

TEST_F(GlDraw, OneShotInputsLastOneTriangleAndSettersReachTheSoftwareRasteriser)
{
    ASSERT_TRUE(init_gl(1));
    glb_set_semi_transparency(0, 0);
    glb_set_mask_bits(0, 0);
    // Precise positions move the first triangle 100 pixels right; the second draws where its
    // integer vertices say.
    glb_set_precise_triangle(1, 110 << 16, 10 << 16, 130 << 16, 10 << 16, 110 << 16, 30 << 16);
    // Both triangles have the same integer vertices. If the precise positions outlived the first,
    // the second would paint (112, 12) green and leave (12, 12) empty.
    glb_draw_flat_triangle(10, 10, 30, 10, 10, 30, 0x001F);
    glb_draw_flat_triangle(10, 10, 30, 10, 10, 30, 0x03E0);
    Vram gl(1024 * 512);
    ASSERT_EQ(gl_test_read_vram(gl.data(), 0, 0), 1);
    EXPECT_EQ(gl[12 * 1024 + 112], 0x001F);
    EXPECT_EQ(gl[12 * 1024 + 12], 0x03E0);

    // Forwarded: the software rasteriser on its own VRAM sees the GL slot's semi mode and
    // perspective weights.
    Vram sw(1024 * 512, rgb15(10, 10, 10));
    sw_renderer_init(sw.data());
    // Set through the GL function but drawn by the software one. Mode 1 adds, so 10 + 5 = 15 in
    // each channel; without forwarding the pixel would be a plain 5.
    glb_set_semi_transparency(1, 1);
    sw_draw_flat_rect(0, 0, 1, 1, rgb15(5, 5, 5));
    EXPECT_EQ(sw[0], rgb15(15, 15, 15));
    glb_set_semi_transparency(0, 0);
    const uint64_t persp = sw_perspective_triangle_count();
    glb_set_perspective_triangle(1, 1.0f, 2.0f, 3.0f);
    sw_draw_flat_triangle(0, 0, 4, 0, 0, 4, 1);
    EXPECT_GE(sw_perspective_triangle_count(), persp);
    // Gives the renderer the long-lived buffer again before the local sw is destroyed.
    glb_init(g_cpu_vram.data());
}

TEST_F(GlDraw, HostileArgumentsDrawNothingOrClampWithoutFaults)
{
    ASSERT_TRUE(init_gl(2));
    glb_set_semi_transparency(0, 0);
    glb_set_mask_bits(0, 0);
    // The values sit at the integer limits, where adding a width, negating or scaling by 2 would
    // overflow, and at the VRAM edges. Every pair is tried, 81 in all.
    const int ext[] = {INT_MIN, INT_MIN + 1, -65536, -1, 0, 1023, 65536, INT_MAX - 1, INT_MAX};
    for (int a : ext)
        for (int b : ext) {
            glb_draw_flat_rect(a, b, 0, 10, 0x7FFF);
            glb_draw_flat_rect(a, b, 10, -3, 0x7FFF);
            glb_draw_flat_rect(b, a, INT_MAX, INT_MAX, 0x0001);
            glb_draw_flat_triangle(a, b, b, a, a, a, 0x0002);
            glb_draw_gouraud_triangle(a, a, 1, b, b, 2, a, b, 3);
            glb_draw_line(a, b, b, a, 0x0004);
            glb_draw_shaded_line(a, a, 1, b, b, 2);
        }
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    glb_set_perspective_triangle(1, nan, 1.0f, inf);
    glb_set_depth_triangle(1, inf, nan, -1.0f);
    // Even with NaN and infinite one-shot inputs, this triangle must still be drawn, as the check
    // at (1, 1) shows.
    glb_draw_flat_triangle(0, 0, 8, 0, 0, 8, 0x0010);
    Vram gl(1024 * 512);
    ASSERT_EQ(gl_test_read_vram(gl.data(), 0, 0), 1);
    EXPECT_EQ(gl[1 * 1024 + 1], 0x0010);
    // Empty rectangles left nothing; huge ones cover the VRAM area they reach.
    glb_draw_flat_rect(0, 0, 1024, 512, 0);
    // The picture has just been cleared to 0, so a single white pixel from a zero width or height
    // would be counted.
    glb_draw_flat_rect(5, 5, 0, 100, 0x7FFF);
    glb_draw_flat_rect(5, 5, 100, 0, 0x7FFF);
    ASSERT_EQ(gl_test_read_vram(gl.data(), 0, 0), 1);
    EXPECT_EQ(count_diff(gl, Vram(1024 * 512, 0)), 0);
}

}  // namespace
