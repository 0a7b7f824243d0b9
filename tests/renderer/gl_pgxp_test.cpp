// Precise geometry on llvmpipe: the depth test between batches, which triangles it takes, the
// clears by reason, seam expansion, projected triangles with their clipping, and the triangle log.
#include <SDL.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "../temp_dir.h"
#include "gl_window.h"
#include "gl_test_init.h"
#include "psx/gl_renderer.h"
#include "psx/gl_renderer_test.h"
#include "psx/sw_renderer.h"

namespace {

// The log path and a negative seam width are read once, on first use: set them before any test.
TempDir g_log_dir;
// Runs while the statics of this translation unit are initialised, before main, because g_log_path
// below calls it. It needs g_log_dir constructed first, so the order of these definitions matters.
// With no temporary directory the log goes to /tmp.
std::string make_env(void)
{
    const std::string path = (g_log_dir.path.empty() ? std::filesystem::path("/tmp") : g_log_dir.path) / "tri.log";
    setenv("PSX_PGXP_TRI_LOG", path.c_str(), 1);
    setenv("PSX_PGXP_SEAM_PX", "-3", 1);
    return path;
}
const std::string g_log_path = make_env();

using Vram = std::vector<uint16_t>;
// All-zero VRAM image that every init_gl starts from. Its size also serves the tests as the mark
// of a successful read-back, since the drawing helpers return an empty vector when the renderer
// does not start.
Vram g_cpu(1024 * 512);

// Opens the draw area to the whole of VRAM so that no test triangle is cut by a leftover area,
// then flushes, so the test's first draw starts a batch of its own.
int init_gl(int scale)
{
    const int ok = gl_test_init_renderer(scale, g_cpu);
    glb_set_draw_area(0, 0, 1023, 511);
    gl_renderer_flush_cpu_uploads();
    return ok;
}

// The modes set here outlive a renderer, so TearDown puts them back for the next test. Most tests
// have already shut the renderer down by then, so the second shutdown must stay harmless.
class GlPgxp : public testing::Test {
protected:
    void SetUp() override { ASSERT_NE(gl_test_window(), nullptr) << "no display or GL visual for the GL tests"; }
    void TearDown() override
    {
        gl_renderer_set_pgxp_depth(0);
        gl_renderer_set_pgxp_seam(0);
        gl_renderer_set_pgxp_color_perspective(0);
        glb_wide_configure(0, 0);
        glb_wide_set_view(0, 0, 0, 0);
        glb_set_semi_transparency(0, 0);
        gl_renderer_shutdown();
        glb_set_scale(1);
    }
};

// Reads one sample per native pixel. Above 1x, sub_x and sub_y choose which host pixel inside the
// native one is taken, so a full picture at 4x needs several calls. The 0xDEAD fill keeps words
// that were not written from passing as black.
Vram read_vram(int sub_x = 0, int sub_y = 0)
{
    Vram v(1024 * 512, 0xDEAD);
    EXPECT_EQ(gl_test_read_vram(v.data(), sub_x, sub_y), 1);
    return v;
}

struct Tri {
    int x[3], y[3];
    float z[3];
};

// Precise positions are 16.16 fixed point: x = 20 becomes 1310720. Both set calls must come before
// the draw and apply to that one draw only; a later plain triangle is logged with depth 0.0.
void precise_flat(const Tri& t, uint16_t colour)
{
    glb_set_precise_triangle(1, t.x[0] * 65536, t.y[0] * 65536, t.x[1] * 65536, t.y[1] * 65536, t.x[2] * 65536,
                             t.y[2] * 65536);
    glb_set_depth_triangle(1, t.z[0], t.z[1], t.z[2]);
    glb_draw_flat_triangle(t.x[0], t.y[0], t.x[1], t.y[1], t.x[2], t.y[2], colour);
}

// Running totals by cause, so callers compare two readings. The index is 0 for enabling, 1 for a
// new draw area, 2 for a fill, 3 for a jump in depth and 4 for a present.
std::vector<uint64_t> reasons(void)
{
    std::vector<uint64_t> r(5);
    gl_renderer_pgxp_depth_clear_reasons(r.data());
    return r;
}

uint64_t depth_tris(void)
{
    uint64_t t = 0;
    gl_renderer_pgxp_render_stats(&t, nullptr, nullptr);
    return t;
}

uint64_t seam_tris(void)
{
    uint64_t s = 0;
    gl_renderer_pgxp_render_stats(nullptr, nullptr, &s);
    return s;
}

constexpr uint16_t kRed = 0x001F, kGreen = 0x03E0;
// Depth grows left to right in A and right to left in B; they cross at x = 120.
constexpr Tri kA = {{20, 220, 20}, {20, 20, 220}, {2000, 4000, 2000}};
// Depth varies with x alone: A is 2000 + 10 * (x - 20) and B is 4000 - 10 * (x - 20), both 3000 at
// x = 120. At x = 40 that is 2200 against 3800, at x = 160 it is 3400 against 2600.
constexpr Tri kB = {{20, 220, 20}, {20, 20, 220}, {4000, 2000, 4000}};

// Uses a fresh renderer for each picture, so neither pixels nor depth carry over from the previous
// one. The flush between the two triangles is what puts them in separate batches; without it they
// share one.
Vram draw_pair(const Tri& first, uint16_t c1, const Tri& second, uint16_t c2, bool separate)
{
    if (!init_gl(1))
        return {};
    gl_renderer_set_pgxp_depth(1);
    precise_flat(first, c1);
    if (separate)
        gl_renderer_flush_cpu_uploads();
    precise_flat(second, c2);
    Vram v = read_vram();
    gl_renderer_shutdown();
    return v;
}

TEST_F(GlPgxp, InterpenetratingTrianglesInSeparateBatchesGiveTheSamePictureInEitherOrder)
{
    const Vram ab = draw_pair(kA, kRed, kB, kGreen, true);
    const Vram ba = draw_pair(kB, kGreen, kA, kRed, true);
    ASSERT_EQ(ab.size(), g_cpu.size());
    ASSERT_EQ(ba.size(), g_cpu.size());
    int differing = 0;
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 1024; ++x)
            if (ab[size_t(y) * 1024 + size_t(x)] != ba[size_t(y) * 1024 + size_t(x)]) {
                ++differing;
                EXPECT_LE(std::abs(x - 120), 8) << "outside the intersection band at " << x << "," << y;
            }
    // The allowed band is 17 columns wide (112 to 128) and about 100 rows high there, some 1700
    // pixels, so this bound leaves little room beyond it.
    EXPECT_LT(differing, 2000);
    for (const Vram* v : {&ab, &ba}) {
        EXPECT_EQ((*v)[60 * 1024 + 40], kRed) << "A is nearer on the left";
        EXPECT_EQ((*v)[60 * 1024 + 160], kGreen) << "B is nearer on the right";
    }

    // Inside one batch they are not tested against each other: the later one covers the earlier.
    const Vram one_ab = draw_pair(kA, kRed, kB, kGreen, false);
    const Vram one_ba = draw_pair(kB, kGreen, kA, kRed, false);
    ASSERT_EQ(one_ab.size(), g_cpu.size());
    ASSERT_EQ(one_ba.size(), g_cpu.size());
    // Each probe is taken where the triangle drawn first is the nearer one. A depth test inside
    // the batch would keep the first colour, so seeing the second proves that draw order decides.
    EXPECT_EQ(one_ab[60 * 1024 + 40], kGreen);
    EXPECT_EQ(one_ba[60 * 1024 + 160], kRed);
}

TEST_F(GlPgxp, OnlyOpaqueTrianglesBeyondTheNearLimitAreDepthTested)
{
    const Tri near_red = {{20, 120, 20}, {20, 20, 120}, {2000, 2000, 2000}};
    // A tested far triangle loses to the red one at 2000, so red stays. An untested one is drawn
    // over it. Additive blending gives 0x001F + 0x03E0 = 0x03FF, the same as the OR because the
    // channels do not overlap. A single vertex at 1000 is enough to exclude the whole triangle.
    const struct {
        const char* name;
        int semi;
        Tri tri;
        bool tested;
        uint16_t expect;  // at (30, 30) after red (near) then green
    } cases[] = {
        {"far opaque", -1, {{20, 120, 20}, {20, 20, 120}, {8000, 8000, 8000}}, true, kRed},
        {"far additive", 1, {{20, 120, 20}, {20, 20, 120}, {8000, 8000, 8000}}, false, kRed | kGreen},
        {"one vertex at 1000", -1, {{20, 120, 20}, {20, 20, 120}, {1000, 8000, 8000}}, false, kGreen},
        {"without precise depth", -1, {{20, 120, 20}, {20, 20, 120}, {0, 0, 0}}, false, kGreen},
    };
    // No clear for the jump in depth between the two.
    gl_renderer_set_pgxp_depth_threshold(0.0f);
    for (const auto& c : cases) {
        ASSERT_TRUE(init_gl(1));
        gl_renderer_set_pgxp_depth(1);
        precise_flat(near_red, kRed);
        gl_renderer_flush_cpu_uploads();
        const uint64_t before = depth_tris();
        // A semi value of -1 stands for opaque; the blend mode passed with it is then just 0.
        glb_set_semi_transparency(c.semi >= 0, c.semi >= 0 ? c.semi : 0);
        precise_flat(c.tri, kGreen);
        glb_set_semi_transparency(0, 0);
        EXPECT_EQ(depth_tris() - before, c.tested ? 1u : 0u) << c.name;
        EXPECT_EQ(read_vram()[30 * 1024 + 30], c.expect) << c.name;
        gl_renderer_shutdown();
    }
    // TearDown does not restore the threshold, and the clear-reason test depends on 4096.
    gl_renderer_set_pgxp_depth_threshold(4096.0f);
}

// The steps form one sequence in one renderer: each relies on the depth, area and enable state
// left by the one before, so they cannot be reordered freely. From 2000 to 6100 is 4100, just over
// the threshold of 4096, while 6000 to 2000 changes by only 4000. Setting an identical area does
// not clear, but enabling again does, even when already on.
TEST_F(GlPgxp, DepthClearsAreCountedByReason)
{
    ASSERT_TRUE(init_gl(1));
    const Tri at2000 = {{20, 120, 20}, {20, 20, 120}, {2000, 2000, 2000}};
    const Tri at6100 = {{20, 120, 20}, {20, 20, 120}, {6100, 6100, 6100}};
    const Tri at6000 = {{20, 120, 20}, {20, 20, 120}, {6000, 6000, 6000}};
    const struct {
        const char* name;
        void (*event)(void);
        const Tri* tri;
        int reason;  // -1: no clear
    } steps[] = {
        {"enable", [] { gl_renderer_set_pgxp_depth(1); }, &at2000, 0},
        {"same scene", [] {}, &at2000, -1},
        {"jump of 4100", [] {}, &at6100, 3},
        {"after the jump", [] {}, &at6000, -1},
        {"drop", [] {}, &at2000, -1},
        {"fill", [] { glb_fill_rect(600, 0, 8, 8, 0); }, &at2000, 2},
        {"new area", [] { glb_set_draw_area(0, 0, 511, 511); }, &at2000, 1},
        {"same area", [] { glb_set_draw_area(0, 0, 511, 511); }, &at2000, -1},
        {"present", [] { gl_renderer_present_vram(0, 0, 320, 240, 0, 1); }, &at2000, 4},
        {"re-enable", [] { gl_renderer_set_pgxp_depth(1); }, &at2000, 0},
    };
    for (const auto& s : steps) {
        // Read before the event, so a clear counts whether it happens in the event itself or is
        // held back until the triangle is drawn.
        const std::vector<uint64_t> before = reasons();
        uint64_t clears0 = 0, clears1 = 0;
        gl_renderer_pgxp_render_stats(nullptr, &clears0, nullptr);
        s.event();
        precise_flat(*s.tri, kRed);
        const std::vector<uint64_t> after = reasons();
        gl_renderer_pgxp_render_stats(nullptr, &clears1, nullptr);
        for (int r = 0; r < 5; ++r)
            EXPECT_EQ(after[r] - before[r], r == s.reason ? 1u : 0u) << s.name << " reason " << r;
        EXPECT_EQ(clears1 - clears0, s.reason >= 0 ? 1u : 0u) << s.name;
    }
}

// Covered host pixels of native columns [15, 25) on native row 30, over the four sub-columns.
int left_edge_coverage(void)
{
    // Ten native columns at 4x are 40 host columns, sampled on one host row. Column 25 is still
    // inside the triangle on row 30, so only the left edge can change the count: an edge at 20
    // covers (25 - 20) * 4 = 20, and moving it out by half a VRAM pixel adds 2.
    int covered = 0;
    for (int sub = 0; sub < 4; ++sub) {
        const Vram v = read_vram(sub, 0);
        for (int x = 15; x < 25; ++x)
            covered += v[30 * 1024 + x] == kRed ? 1 : 0;
    }
    return covered;
}

TEST_F(GlPgxp, SeamModeTwoMovesEdgesHalfAVramPixelAboveOneTimes)
{
    const Tri tri = {{20, 60, 20}, {20, 20, 60}, {2000, 2000, 2000}};
    const Tri flat_line = {{20, 40, 60}, {20, 20, 20}, {2000, 2000, 2000}};
    // Three vertices on one row, a triangle without area, which has to be left unexpanded.
    const struct {
        int scale, mode;
        const Tri* tri;
        int extra_host_columns;
        bool expanded;
    } cases[] = {
        {4, 2, &tri, 2, true},
        {4, 0, &tri, 0, false},
        {4, 1, &tri, 0, false},  // PSX_PGXP_SEAM_PX is negative here: a width of 0
        {1, 2, &tri, 0, false},
        {4, 2, &flat_line, 0, false},
    };
    int plain = -1;
    for (const auto& c : cases) {
        ASSERT_TRUE(init_gl(c.scale));
        gl_renderer_set_pgxp_depth(1);
        gl_renderer_set_pgxp_seam(0);
        // The reference coverage is measured once, with expansion off. The renderer is then
        // restarted so that the reference pixels are not counted again as the case's own.
        if (plain < 0 && c.scale == 4) {
            precise_flat(tri, kRed);
            plain = left_edge_coverage();
            gl_renderer_shutdown();
            ASSERT_TRUE(init_gl(c.scale));
            gl_renderer_set_pgxp_depth(1);
        }
        EXPECT_EQ(gl_renderer_set_pgxp_seam(c.mode), 1);
        EXPECT_EQ(gl_renderer_get_pgxp_seam(), c.mode);
        const uint64_t before = seam_tris();
        precise_flat(*c.tri, kRed);
        EXPECT_EQ(seam_tris() - before, c.expanded ? 1u : 0u) << c.scale << "x mode " << c.mode;
        if (c.scale == 4 && c.tri == &tri) {
            EXPECT_EQ(left_edge_coverage() - plain, c.extra_host_columns) << "mode " << c.mode;
        }
        gl_renderer_shutdown();
    }
    // A mode above the range is clamped to 2 and still accepted, here without a running renderer.
    EXPECT_EQ(gl_renderer_set_pgxp_seam(7), 1);
    EXPECT_EQ(gl_renderer_get_pgxp_seam(), 2);
}

// A 64x64 15-bit texture at VRAM column 512 whose texels are all distinct and non-zero.
constexpr uint16_t kPage = 8 | 2 << 7;
// The low bits of x and y fill bits 0 to 9 and the quadrant, 1 to 4, sits above them. Texel (33,
// 2) is 1 + (2 << 5) + (2 << 10) = 2113. The quadrant is never 0, so no texel is zero, and the
// tests can count non-zero pixels as drawn.
void upload_texture(void)
{
    std::vector<uint16_t> px(64 * 64);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            px[size_t(y) * 64 + size_t(x)] = uint16_t((x & 31) | (y & 31) << 5 | (1 + (x >> 5) + 2 * (y >> 5)) << 10);
    glb_vram_transfer_in(512, 0, 64, 64, px.data());
}

// Projected drawing becomes available only once a wide target is set, hence the order of
// configure, set_target and the two support checks. A non-zero shift moves the clip planes, which
// lets a caller draw the same triangle with and without clipping.
Vram draw_projected(const double (*v)[8], int shift)
{
    if (!init_gl(1))
        return {};
    upload_texture();
    glb_wide_configure(400, 40);
    EXPECT_EQ(gl_renderer_projective_supported(), 0);
    EXPECT_NE(glb_wide_set_target(0), nullptr);
    EXPECT_EQ(gl_renderer_projective_supported(), 1);
    glb_wide_set_view(shift != 0, shift, 0, 0);
    gl_renderer_draw_projected_triangle(v, kPage, 0, 0, 1, -1, 0);
    Vram out = read_vram();
    gl_renderer_shutdown();
    return out;
}

TEST_F(GlPgxp, ProjectedTrianglesAreClippedAndFanned)
{
    const double across[3][8] = {{-100, 20, 1, 0, 0, 1, 1, 1}, {200, 20, 1, 63, 0, 1, 1, 1},
                                 {200, 120, 1, 63, 63, 1, 1, 1}};
    // Clipped at x = -41 (two triangles) against the same triangle with the clip plane far away.
    const Vram clipped = draw_projected(across, 0);
    const Vram whole = draw_projected(across, 1000);
    ASSERT_EQ(clipped.size(), g_cpu.size());
    ASSERT_EQ(whole.size(), g_cpu.size());
    int covered = 0, differing = 0;
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 1024; ++x) {
            const size_t i = size_t(y) * 1024 + size_t(x);
            if (x >= 512 && x < 576 && y < 64)
                continue;  // the texture itself
            covered += whole[i] != 0 ? 1 : 0;
            differing += clipped[i] != whole[i] ? 1 : 0;
        }
    // The part of the triangle at x >= 0 is about 33 rows high at x = 0 and 100 at x = 200,
    // roughly 13300 pixels. This check keeps two empty pictures from passing as equal.
    EXPECT_GT(covered, 10000);
    EXPECT_EQ(differing, 0);

    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    // Triangles that must leave no pixel: a third component of 0.5, too near where 1 is still
    // drawn; values at or below zero; a NaN position; an infinite texture coordinate; positions of
    // 1e300; and a triangle wholly to the right of the view.
    const double cases[][3][8] = {
        {{10, 10, 0.5, 0, 0, 1, 1, 1}, {100, 10, 0.5, 63, 0, 1, 1, 1}, {10, 50, 0.5, 0, 63, 1, 1, 1}},
        {{10, 10, -1, 0, 0, 1, 1, 1}, {100, 10, -2, 63, 0, 1, 1, 1}, {10, 50, 0, 0, 63, 1, 1, 1}},
        {{nan, 10, 1, 0, 0, 1, 1, 1}, {100, 10, 1, 63, 0, 1, 1, 1}, {10, 50, 1, 0, 63, 1, 1, 1}},
        {{10, 10, 1, inf, 0, 1, 1, 1}, {100, 10, 1, 63, 0, 1, 1, 1}, {10, 50, 1, 0, 63, 1, 1, 1}},
        {{1e300, 10, 1, 0, 0, 1, 1, 1}, {-1e300, 10, 1, 63, 0, 1, 1, 1}, {10, 1e300, 1, 0, 63, 1, 1, 1}},
        {{5000, 10, 1, 0, 0, 1, 1, 1}, {6000, 10, 1, 63, 0, 1, 1, 1}, {5000, 50, 1, 0, 63, 1, 1, 1}},
    };
    for (const auto& c : cases) {
        const Vram v = draw_projected(c, 0);
        ASSERT_EQ(v.size(), g_cpu.size());
        int drawn = 0;
        for (int y = 0; y < 512; ++y)
            for (int x = 0; x < 1024; ++x)
                if (!(x >= 512 && x < 576 && y < 64))
                    drawn += v[size_t(y) * 1024 + size_t(x)] != 0 ? 1 : 0;
        EXPECT_EQ(drawn, 0) << c[0][0] << " " << c[0][2];
    }

    // Huge but finite coordinates inside the clip volume are pulled in, not overflowed.
    const double huge[3][8] = {{-1e12, -1e12, 1, 0, 0, 1, 1, 1}, {1e12, 10, 1, 63, 0, 1, 1, 1},
                               {10, 1e12, 1, 0, 63, 1, 1, 1}};
    // Only completion and read-back are checked here, not the pixels.
    EXPECT_EQ(draw_projected(huge, 0).size(), g_cpu.size());
}

// A file that cannot be opened gives an empty string, so a missing log shows up as a text
// mismatch.
std::string slurp(const std::string& path)
{
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

TEST_F(GlPgxp, TriangleLogIsWrittenOnlyWhileTheOnFileExists)
{
    ASSERT_TRUE(init_gl(1));
    const Tri t = {{20, 120, 20}, {20, 20, 120}, {2000, 2000, 2000}};
    gl_renderer_set_pgxp_depth(1);
    precise_flat(t, kRed);
    struct stat st;
    EXPECT_NE(stat(g_log_path.c_str(), &st), 0) << "no log without the .on file";

    const std::string on = g_log_path + ".on";
    // An empty file is enough, as only its existence counts.
    std::fclose(std::fopen(on.c_str(), "w"));
    // Enabling again forces a depth clear, which is the C line at the head of the expected log.
    gl_renderer_set_pgxp_depth(1);
    precise_flat(t, kRed);
    glb_set_semi_transparency(1, 1);
    glb_draw_flat_triangle(1, 2, 3, 4, 5, 6, kRed);
    glb_set_semi_transparency(0, 0);
    std::remove(on.c_str());
    precise_flat(t, kRed);  // closes the log
    // The two G lines are the triangles drawn while the .on file existed. The second number is the
    // blend mode, -1 for opaque; then come x, y and depth for each vertex and the draw area set by
    // init_gl. The draws before and after leave no line.
    EXPECT_EQ(slurp(g_log_path),
              "C\n"
              "G 1 -1 1 20.000 20.000 2000.0 120.000 20.000 2000.0 20.000 120.000 2000.0 area 0 0 1023 511\n"
              "G 0 1 0 1.000 2.000 0.0 3.000 4.000 0.0 5.000 6.000 0.0 area 0 0 1023 511\n");
    std::remove(g_log_path.c_str());
}

}  // namespace
