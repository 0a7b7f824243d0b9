// The OpenGL renderer owning VRAM, on llvmpipe: GP0 scenes drawn by GL against the software
// rasteriser (dual raster), the coherence bookkeeping (upload list, read-back box, pack, ring),
// fills, copies, transfers and the 24-bit skip, the stencil rebuild, scale invariance of the CPU
// copy, and replacement images and texture banks through test doubles.
#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "gl_state.h"
#include "gl_window.h"
#include "gl_test_init.h"
#include "psx/core_upcalls.h"
#include "psx/gl_renderer.h"
#include "psx/gl_renderer_test.h"
#include "psx/gpu.h"
#include "psx/gr_backend.h"
#include "psx/hd_textures.h"
#include "psx/mod_runtime.h"
#include "psx/mod_upcalls.h"
#include "psx/sw_renderer.h"

// --- test doubles (the target links with --wrap for these; the texture banks are entries of the mod
// video table that each test fills) ----------------------------------------------------------------

namespace {
// When this is 0 the wrapped query passes the question on to the real function; a test sets it to
// 1 to pretend that a netplay session is running.
int g_netplay = 0;
// With 0 the replacement lookup refuses, and draws use their VRAM texture. With 1 it hands out
// g_hd_image for whatever texture is asked, so tests must fill that image first.
int g_hd_accept = 0;
GpuHdTextureImage g_hd_image = {};
int g_hd_inserted = 0, g_hd_evicted = 0;
std::vector<uint16_t> g_bank_pixels;
int g_bank_w = 0, g_bank_h = 0;
int g_bank_batching = 0;
}  // namespace

// The linker's wrap option sends calls of the plain name to the __wrap_ function and makes the
// original reachable as __real_. That does not change function pointers already stored in a table,
// so SetUp also places the wrapper in the upcall table.
extern "C" int __real_psx_netplay_active(void);
extern "C" int __wrap_psx_netplay_active(void) { return g_netplay ? 1 : __real_psx_netplay_active(); }
extern "C" int __wrap_gpu_hd_textures_acquire_gl_draw(uint16_t, uint16_t, uint16_t, int, int, int, int, uint32_t,
                                                      int, GpuHdTextureImage* image)
{
    *image = {};
    // The image has already been cleared at this point, so a refused caller sees zeros and not the
    // image of an earlier draw.
    if (!g_hd_accept)
        return 0;
    *image = g_hd_image;
    return 1;
}
// A zero kind counts as an insertion and a non-zero one as an eviction. Tests reset the insertion
// counter before a draw and read it afterwards.
extern "C" void __wrap_gpu_hd_textures_note_gl_cache(int kind) { ++(kind ? g_hd_evicted : g_hd_inserted); }

namespace {

// Sharing a batch needs a selected bank, no mask check, a blending mode from 0 up other than 2,
// and the test's own switch. A negative mode is refused.
int fake_bank_batchable(int bank_selected, int mask_check, int semi)
{
    return bank_selected && !mask_check && semi != 2 && semi >= 0 && g_bank_batching;
}
const uint16_t* fake_bank_pixels(uint32_t bank, int* width, int* height)
{
    // Only the low 16 bits name the bank, so flags above them do not matter: 0x10005 would still
    // find bank 5, while 0x10000 is bank 0 and has no pixels here. An empty pixel list makes bank
    // 5 refuse too.
    const bool has = (bank & 0xFFFF) == 5 && !g_bank_pixels.empty();
    *width = has ? g_bank_w : 0;
    *height = has ? g_bank_h : 0;
    return has ? g_bank_pixels.data() : nullptr;
}

}  // namespace

namespace {

using Vram = std::vector<uint16_t>;
using Words = std::vector<uint32_t>;

// The renderer works on this storage directly through the pointer it gets at set-up. Tests may
// change the elements but must not resize the vector while a renderer is alive. Set-up fills it
// with zeros, so a second init in one test starts from blank VRAM.
Vram g_cpu(1024 * 512);

int init_gl(int scale)
{
    const int ok = gl_test_init_renderer(scale, g_cpu);
    // The software draw area is opened to the whole of VRAM, so the direct draw calls in the tests
    // are not clipped by what an earlier test left. The flush after it empties the upload list,
    // which lets tests count pending rectangles from zero.
    sw_set_draw_area(0, 0, 1023, 511);
    gl_renderer_flush_cpu_uploads();
    return ok;
}

// Each test makes its own context through init_gl or run_gp0 at the scale it needs; the fixture
// only installs the doubles and puts shared state back.
class GlVram : public testing::Test {
protected:
    void SetUp() override
    {
        PsxModVideoUpcalls banks{};
        banks.texture_bank_pixels = fake_bank_pixels;
        banks.texture_bank_batchable = fake_bank_batchable;
        psx_set_mod_video_upcalls(&banks);
        netplay_was_ = g_psx_netplay_upcalls.active;
        g_psx_netplay_upcalls.active = __wrap_psx_netplay_active;
        // This check comes last because TearDown runs even after it fails. Were it first,
        // netplay_was_ would still be null then, and TearDown would write that null into the
        // upcall table.
        ASSERT_NE(gl_test_window(), nullptr) << "no display or GL visual for the GL tests";
    }
    void TearDown() override
    {
        g_psx_netplay_upcalls.active = netplay_was_;
        g_netplay = g_hd_accept = 0;
        // Renderer modes outlive a test that stops half-way, so they go back to neutral here: dual
        // raster off, no mask bits, no blending, no texture window, and a modulation of 128, which
        // leaves texture colours as they are. This happens before the shutdown.
        gl_renderer_set_cpu_auth_dual(0);
        gl_renderer_set_hd_texture_mode(0);
        glb_set_mask_bits(0, 0);
        glb_set_semi_transparency(0, 0);
        glb_set_texture_window(0);
        glb_set_color_modulation(128, 128, 128, 0);
        gr_set_backend(0);
        gl_renderer_shutdown();
        glb_set_scale(1);
    }
    int (*netplay_was_)(void) = nullptr;
};

// Coherence events recorded from index first on.
std::vector<GlCohEvent> events_since(uint64_t first, int kind)
{
    std::vector<GlCohEvent> out;
    for (uint64_t i = first; i < gl_renderer_coh_total(); ++i) {
        GlCohEvent e;
        // Indices count from the first event ever recorded, and an event already overwritten in
        // the ring makes the getter return 0. Such events are passed over, so a count can come out
        // short if more than 65536 events follow first.
        if (gl_renderer_coh_get(i, &e) && e.kind == kind)
            out.push_back(e);
    }
    return out;
}

// The first of the five upload figures is the number of rectangles waiting; null pointers skip the
// figures that are not wanted.
int pending_uploads()
{
    int up[5];
    gl_renderer_diag(nullptr, up, nullptr);
    return up[0];
}

// --- GP0 word scenes -----------------------------------------------------------------------------------

uint32_t xy(int x, int y) { return (uint32_t(y & 0xFFFF) << 16) | uint32_t(x & 0xFFFF); }

// A CPU-to-VRAM upload of w x h pixels produced by f(i, j).
template <typename F>
void upload(Words* w, int x, int y, int width, int height, F f)
{
    w->push_back(0xA0000000);
    w->push_back(xy(x, y));
    w->push_back(xy(width, height));
    std::vector<uint16_t> px;
    for (int j = 0; j < height; ++j)
        for (int i = 0; i < width; ++i)
            px.push_back(f(i, j));
    // Two pixels travel in one word, the first in the low half. An odd count gets a filler pixel,
    // or the loop below would read past the end: 3x3 makes 9 pixels, padded to 10, sent as 5
    // words.
    if (px.size() & 1)
        px.push_back(0);
    for (size_t k = 0; k < px.size(); k += 2)
        w->push_back(uint32_t(px[k]) | uint32_t(px[k + 1]) << 16);
}

// Whole-VRAM drawing environment, then textures: a 4-bit page at (512, 0) with its palette at
// (0, 480), an 8-bit one at (576, 0) with its palette at (0, 490), a 15-bit one at (640, 0), all
// with transparent texels and texels carrying STP; and a backdrop of varied colours.
Words base_scene()
{
    // These words set up draw mode, texture window, area, offset and mask bits. The area's last
    // corner packs y above x, so 511 << 10 | 1023 opens all of VRAM. A scene that builds its own
    // word list must send them itself.
    Words w = {0xE1000000, 0xE2000000, 0xE3000000, 0xE4000000 | (511u << 10) | 1023u, 0xE5000000, 0xE6000000};
    const auto colour = [](int i, int j) {
        // The three channels run at different rates so that neighbouring pixels differ. The next
        // line sets bit 15 on every fifth diagonal, which gives the blending scenes both opaque
        // and semi-transparent texels within one texture.
        const uint16_t c = uint16_t(((i * 7 + j * 3) & 31) | (((i * 5 + j * 11) & 31) << 5) | (((i ^ j) & 31) << 10));
        return uint16_t(c | (((i + j) % 5 == 0) ? 0x8000 : 0));
    };
    upload(&w, 0, 480, 16, 1, [&](int i, int) { return i == 0 ? uint16_t(0) : colour(i, 3); });
    // Entries at multiples of 17 are 0 and therefore transparent: 0, 17, 34 and so on to 255,
    // sixteen in total.
    upload(&w, 0, 490, 256, 1, [&](int i, int) { return i % 17 == 0 ? uint16_t(0) : colour(i, i >> 4); });
    // Widths are in 16-bit VRAM pixels. Sixteen of them hold 64 texels at 4 bits, the 32 of the
    // next page hold 64 at 8 bits, and the 64 of the last hold 64 at 15 bits, so the three pages
    // are equally wide in texels.
    upload(&w, 512, 0, 16, 64, [](int i, int j) { return uint16_t((i * 0x1357 + j * 0x2461) ^ (j << 3)); });
    upload(&w, 576, 0, 32, 64, [](int i, int j) { return uint16_t(i * 0x0BAD + j * 0x3779); });
    upload(&w, 640, 0, 64, 64, [&](int i, int j) { return (i + j) % 13 == 0 ? uint16_t(0) : colour(i, j); });
    // Backdrop: bands of colour the blending modes work against.
    for (int k = 0; k < 16; ++k) {
        // The fill colour has red in the low byte, then green, then blue. Sixteen bands of 16 rows
        // cover y 0 to 255 in the left 512 columns, clear of the texture pages and of the
        // palettes.
        w.push_back(0x02000000 | uint32_t(k * 16) << 16 | uint32_t(255 - k * 16) << 8 | uint32_t(k * 9));
        w.push_back(xy(0, k * 16));
        w.push_back(xy(512, 16));
    }
    return w;
}

// Textured rectangle: cmd 0x64 variable size (0x65 raw, 0x66 semi, 0x67 raw semi).
void sprite(Words* w, uint32_t cmd, uint32_t rgb, int x, int y, int u, int v, int cx, int cy, int width, int height)
{
    w->push_back(cmd << 24 | rgb);
    w->push_back(xy(x, y));
    // The palette position is packed as x in steps of 16 and y in rows, so cx loses its low four
    // bits. For (0, 480) the field is 480 << 6, or 0x7800. Both u and v must be at most 255 or
    // they spill into neighbouring fields.
    w->push_back(uint32_t((cy << 6) | (cx >> 4)) << 16 | uint32_t(v << 8 | u));
    w->push_back(xy(width, height));
}

// The page's x is in steps of 64 pixels, so 8, 9 and 10 select the pages at 512, 576 and 640.
// Depth 0, 1 and 2 mean 4, 8 and 15 bits. The vertical page bit stays 0, so textures must start at
// row 0.
uint32_t page_word(int px64, int depth, int semi) { return 0xE1000000 | uint32_t(px64) | uint32_t(semi) << 5 | uint32_t(depth) << 7; }

struct Pictures {
    Vram gl, sw;
};

// The words through gpu_write_gp0 with the OpenGL backend in dual raster: the software rasteriser
// draws the CPU copy, GL its own; both pictures are returned.
Pictures run_gp0(const Words& words)
{
    Pictures p;
    // A failed set-up returns two empty pictures. They compare equal, so the failure recorded here
    // is what makes the test fail.
    if (!init_gl(1)) {
        ADD_FAILURE() << "GL set-up failed";
        return p;
    }
    testing::internal::CaptureStdout();
    gr_set_backend(GR_KIND_OPENGL);
    const std::string line = testing::internal::GetCapturedStdout();
    EXPECT_EQ(line, "velmora: renderer = opengl (opengl)\n");
    gpu_init();
    // Dual raster must be on before the first word, or the two pictures would not come from the
    // same complete list of commands.
    gl_renderer_set_cpu_auth_dual(1);
    for (uint32_t word : words)
        gpu_write_gp0(word);
    p.gl.resize(1024 * 512);
    EXPECT_EQ(gl_renderer_fbo_peek(0, 0, 1024, 512, p.gl.data()), 1);
    // The software picture is read through the GPU's own VRAM pointer and not from g_cpu. It is
    // copied now because the clean-up that follows switches the backend and ends the context.
    p.sw.assign(gpu_get_vram_ptr(), gpu_get_vram_ptr() + 1024 * 512);
    int count = -1, bounds[4];
    // The renderer's own comparison must arrive at the same number as the plain pixel loop below.
    // This has to run while the context lives and before dual raster goes off.
    EXPECT_EQ(gl_renderer_vram_diff(&count, bounds, nullptr, nullptr) >= 1, true);
    int direct = 0;
    for (size_t i = 0; i < p.gl.size(); ++i)
        direct += p.gl[i] != p.sw[i];
    EXPECT_EQ(count, direct) << "vram_diff agrees with a direct comparison";
    gl_renderer_set_cpu_auth_dual(0);
    gr_set_backend(GR_KIND_SOFTWARE);
    gl_renderer_shutdown();
    return p;
}

// The class sets how far GL may stray from the software picture: not by a pixel, by at most 2 of
// 31 levels in a channel, or by a limited number of pixels with no bound on their values.
enum class Class { Exact, Modulation, EdgeBand };

struct Scene {
    const char* name;
    Class cls;
    Words (*words)();
};

int channel_gap(uint16_t a, uint16_t b)
{
    int worst = 0;
    for (int s = 0; s < 15; s += 5)
        worst = std::max(worst, std::abs(int((a >> s) & 31) - int((b >> s) & 31)));
    // A differing bit 15 counts as 99, far above the tolerance of 2, so a wrong mask bit cannot
    // pass as a rounding difference. Colour gaps alone reach at most 31.
    return (a & 0x8000) != (b & 0x8000) ? 99 : worst;
}

// The word lists are built only when a scene runs. Their lambdas capture nothing, which is what
// lets them convert to the plain function pointer in Scene.
const Scene kScenes[] = {
    {"fill wrapping at x 1000", Class::Exact,
     [] {
         Words w = base_scene();
         // The three fills cross the right edge, the bottom edge and both. Forty rows from y 500
         // would end at 539, which wraps to row 27; 100 columns from x 1000 pass 1023 and go on at
         // x 0.
         w.insert(w.end(), {0x02123456, xy(1000, 20), xy(100, 30), 0x02ABCDEF, xy(0, 500), xy(64, 40),
                            0x02FEDCBA, xy(1000, 500), xy(100, 40)});
         return w;
     }},
    {"a fill over uploaded mask bits, then a rectangle drawn with the mask checked", Class::Exact,
     [] {
         Words w = {0xE1000000, 0xE2000000, 0xE3000000, 0xE4000000 | (511u << 10) | 1023u, 0xE5000000, 0xE6000000};
         upload(&w, 0, 300, 64, 32, [](int i, int j) { return uint16_t(((i + j) & 1) ? 0x8000 | (i * 33 + j) : i); });
         // The upload marked the pixels whose i + j is odd. The fill clears those marks in its
         // box, so the rectangle, drawn with the mask checked, covers the box completely but only
         // the even pixels around it. A GL stencil not cleared by the fill would leave holes
         // there.
         w.insert(w.end(), {0x02203040, xy(16, 304), xy(32, 16), 0xE6000002, 0x60406080, xy(0, 296), xy(80, 40),
                            0xE6000000});
         return w;
     }},
    {"overlapping one-pixel copies", Class::Exact,
     [] {
         Words w = base_scene();
         // Shifts right and up by one pixel: the rows read are not yet written in either renderer.
         w.insert(w.end(), {0x80000000, xy(640, 0), xy(641, 0), xy(60, 40), 0x80000000, xy(10, 10), xy(11, 10),
                            xy(200, 100), 0x80000000, xy(300, 101), xy(300, 100), xy(100, 80)});
         return w;
     }},
    {"masked uploads and copies", Class::Exact,
     [] {
         Words w = base_scene();
         // The first upload marks its 20x20 pixels. The larger one and the copy after it cover
         // that block with checking on and must leave it alone. The last copy both checks and sets
         // the mask, so the two bits are also tried together.
         w.push_back(0xE6000001);
         upload(&w, 100, 300, 20, 20, [](int i, int j) { return uint16_t(i * 100 + j); });
         w.push_back(0xE6000002);
         upload(&w, 90, 290, 40, 40, [](int i, int j) { return uint16_t(0x7FFF - i * 3 - j); });
         w.insert(w.end(), {0x80000000, xy(640, 0), xy(80, 280), xy(60, 60)});
         w.push_back(0xE6000003);
         w.insert(w.end(), {0x80000000, xy(640, 0), xy(300, 300), xy(64, 64)});
         w.push_back(0xE6000000);
         return w;
     }},
    {"sprites of every depth with palettes and windows", Class::Exact,
     [] {
         Words w = base_scene();
         int y = 300;
         for (int depth = 0; depth < 3; ++depth) {
             w.push_back(page_word(8 + depth, depth, 0));
             // The 8-bit pass takes the 256-entry palette at row 490 and the 4-bit pass the one at
             // row 480. The 15-bit pass passes 480 too but has no use for a palette.
             const int cy = depth == 1 ? 490 : 480;
             sprite(&w, 0x65, 0, 10, y, 3, 5, 0, cy, 60, 40);
             sprite(&w, 0x64, 0x808080, 80, y, 250, 200, 0, cy, 40, 70);  // wraps in u
             // The window replaces coordinate bits in steps of 8 texels. In u the mask 3 covers
             // bits 3 and 4, and of the offset 5 only the part within the mask, 1, counts: u 20
             // becomes 4 + 8 = 12. In v the mask 2 clears bit 4, since the offset 1 lies outside
             // it.
             w.push_back(0xE2000000 | 3u | 2u << 5 | 5u << 10 | 1u << 15);
             sprite(&w, 0x65, 0, 130, y, 0, 0, 0, cy, 64, 64);
             w.push_back(0xE2000000);
             // Rows of 70 keep the passes apart. The last one reaches y 509 and draws over the
             // 8-bit palette at row 490, so the 15-bit pass, which reads no palette, has to stay
             // last.
             y += 70;
         }
         return w;
     }},
    {"semi-transparent sprites in every mode", Class::Exact,
     [] {
         Words w = base_scene();
         // The modes are average, add, subtract and add a quarter. Only texels with bit 15 blend,
         // and the others overwrite. Sprites 64 wide at a pitch of 70 do not touch, so each blends
         // with the backdrop alone.
         for (int mode = 0; mode < 4; ++mode) {
             w.push_back(page_word(10, 2, mode));
             sprite(&w, 0x67, 0, 20 + mode * 70, 20, 0, 0, 0, 0, 64, 64);
             w.push_back(page_word(8, 0, mode));
             sprite(&w, 0x67, 0, 20 + mode * 70, 100, 0, 0, 0, 480, 64, 64);
         }
         return w;
     }},
    {"sprites over masked pixels with the mask bits set and checked", Class::Exact,
     [] {
         Words w = base_scene();
         // Three stages build on each other: sprites that mark what they draw, then sprites that
         // check and mark, which must spare the first ones, then a wide opaque sprite that only
         // checks and fills what is still unmarked. Changing the order of the mask words would
         // change which stage wins.
         w.push_back(0xE6000001);
         for (int mode = 0; mode < 4; ++mode) {
             w.push_back(page_word(10, 2, mode));
             sprite(&w, 0x67, 0, 20 + mode * 70, 20, 0, 0, 0, 0, 40, 40);
         }
         w.push_back(0xE6000003);
         for (int mode = 0; mode < 4; ++mode) {
             w.push_back(page_word(8, 0, mode));
             sprite(&w, 0x67, 0, 30 + mode * 70, 30, 0, 0, 0, 480, 64, 64);
             sprite(&w, 0x65, 0, 10 + mode * 70, 300, 0, 0, 0, 480, 64, 64);
         }
         w.push_back(0xE6000002);
         w.push_back(page_word(10, 2, 0));
         sprite(&w, 0x65, 0, 0, 290, 5, 5, 0, 0, 300, 60);
         w.push_back(0xE6000000);
         return w;
     }},
    {"modulated sprites", Class::Modulation,
     [] {
         Words w = base_scene();
         w.push_back(page_word(10, 2, 0));
         // A factor of 0x80 leaves a channel unchanged, so 0x10 darkens to an eighth and 0xFF
         // almost doubles, which also brings in clamping at the top level. The two renderers may
         // round these products differently, hence the looser class.
         const uint32_t colours[] = {0x3080C8, 0xFF00FF, 0x101010, 0x80FF40};
         for (int k = 0; k < 4; ++k)
             sprite(&w, 0x64, colours[k], 20 + k * 70, 300, 0, 0, 0, 0, 64, 64);
         return w;
     }},
    {"textured triangles of a flat-colour texture", Class::EdgeBand,
     [] {
         Words w = base_scene();
         // One colour throughout means a slightly different texture coordinate cannot show, so the
         // differences counted are pixels covered by one renderer and not by the other.
         upload(&w, 704, 0, 64, 64, [](int, int) { return uint16_t(0x2A95); });
         w.push_back(page_word(11, 2, 0));
         const int tris[][6] = {{10, 300, 120, 310, 40, 420}, {300, 300, 200, 450, 390, 380}, {500, 20, 700, 60, 520, 200}};
         for (const auto& t : tris) {
             w.push_back(0x25000000);
             w.push_back(xy(t[0], t[1]));
             w.push_back(0x00000000);
             w.push_back(xy(t[2], t[3]));
             // The second vertex carries the texture page in its high half: 11 is the page at x
             // 704 and 2 << 7 is 15-bit colour. Its low half 0x003F is u 63, v 0, and the third
             // vertex's 0x3F00 is u 0, v 63.
             w.push_back(uint32_t(11 | 2 << 7) << 16 | 0x003F);
             w.push_back(xy(t[4], t[5]));
             w.push_back(0x3F00);
         }
         return w;
     }},
};

TEST_F(GlVram, GpuWordScenesMatchTheSoftwarePictureWithinTheirClass)
{
    for (const Scene& scene : kScenes) {
        SCOPED_TRACE(scene.name);
        const Pictures p = run_gp0(scene.words());
        ASSERT_EQ(p.gl.size(), p.sw.size());
        int diff = 0, worst = 0;
        for (size_t i = 0; i < p.gl.size(); ++i)
            if (p.gl[i] != p.sw[i]) {
                ++diff;
                worst = std::max(worst, channel_gap(p.gl[i], p.sw[i]));
            }
        switch (scene.cls) {
        case Class::Exact: EXPECT_EQ(diff, 0); break;
        case Class::Modulation: EXPECT_LE(worst, 2); break;
        case Class::EdgeBand:
            // Coverage differs only along edges: a few pixels per triangle, never colour.
            EXPECT_LE(diff, 3 * 600);
            break;
        }
    }
}

// --- coherence -------------------------------------------------------------------------------------------

TEST_F(GlVram, PixelWritesMergeOnARowAndFlushAtSixteen)
{
    ASSERT_TRUE(init_gl(1));
    glb_vram_write(10, 5, 1);
    glb_vram_write(11, 5, 2);
    EXPECT_EQ(pending_uploads(), 1) << "x 10 and 11 touch";
    glb_vram_write(13, 5, 3);
    EXPECT_EQ(pending_uploads(), 2) << "x 13 leaves a gap";
    gl_renderer_flush_cpu_uploads();

    const uint64_t first = gl_renderer_coh_total();
    // A step of 3 columns and 2 rows keeps the writes from merging. Sixteen fill the list, and the
    // seventeenth forces a flush and then waits alone, which gives sixteen events and one pending
    // rectangle.
    for (int i = 0; i < 17; ++i)
        glb_vram_write(i * 3, 100 + i * 2, uint16_t(0x100 + i));
    EXPECT_EQ(events_since(first, 1).size(), 16u) << "one flush of sixteen rectangles";
    EXPECT_EQ(pending_uploads(), 1);
    gl_renderer_flush_cpu_uploads();
    Vram gl(1024 * 512);
    ASSERT_EQ(gl_renderer_fbo_peek(0, 0, 1024, 512, gl.data()), 1);
    EXPECT_EQ(gl, g_cpu);
}

TEST_F(GlVram, TransferAcrossTheCornerQueuesFourRectanglesAndWrapsOnBothSides)
{
    ASSERT_TRUE(init_gl(1));
    std::vector<uint16_t> px(100 * 20);
    for (size_t i = 0; i < px.size(); ++i)
        px[i] = uint16_t(i * 37 + 1);
    const uint64_t first = gl_renderer_coh_total();
    // From (1000, 500) there is room for 24 columns and 12 rows. The other 76 columns go to x 0 to
    // 75 and the other 8 rows to y 0 to 7, which makes four rectangles. The transfer event itself
    // is logged once, with the unwrapped right edge 1099.
    glb_vram_transfer_in(1000, 500, 100, 20, px.data());
    EXPECT_EQ(pending_uploads(), 4);
    gl_renderer_flush_cpu_uploads();
    const auto flushes = events_since(first, 1);
    ASSERT_EQ(flushes.size(), 4u);
    const int want[4][4] = {{1000, 500, 1023, 511}, {0, 500, 75, 511}, {1000, 0, 1023, 7}, {0, 0, 75, 7}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(flushes[i].x0, want[i][0]);
        EXPECT_EQ(flushes[i].y0, want[i][1]);
        EXPECT_EQ(flushes[i].x1, want[i][2]);
        EXPECT_EQ(flushes[i].y1, want[i][3]);
    }
    const auto uploads = events_since(first, 9);
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].x1, 1099);
    EXPECT_EQ(g_cpu[0], px[24 + 12 * 100]) << "the corner wraps to (0, 0)";
    Vram gl(1024 * 512);
    ASSERT_EQ(gl_renderer_fbo_peek(0, 0, 1024, 512, gl.data()), 1);
    EXPECT_EQ(gl, g_cpu);
}

// The CPU copy is the guest's VRAM and the software rasteriser draws it: a read is served from it
// as it is, GL is never read back into it, with or without dual raster and during netplay.
TEST_F(GlVram, GpuReadsServeTheSoftwareDrawnCopyAndNeverReadGlBack)
{
    ASSERT_TRUE(init_gl(1));
    const uint64_t first = gl_renderer_coh_total();
    glb_draw_flat_rect(10, 20, 30, 5, 0x1234);
    EXPECT_EQ(glb_vram_read(15, 22), 0x1234);
    uint16_t out[4];
    // The drawn rectangle ends at (39, 24), so the 2x2 block from (38, 24) has its first row
    // inside and its second row outside: out[0] has the colour and out[2] is 0.
    glb_vram_transfer_out(38, 24, 2, 2, out);
    EXPECT_EQ(out[0], 0x1234);
    EXPECT_EQ(out[2], 0);
    gl_renderer_sync_cpu();

    gl_renderer_set_cpu_auth_dual(1);
    glb_draw_flat_rect(200, 100, 4, 4, 0x0421);
    EXPECT_EQ(glb_vram_read(201, 101), 0x0421);
    gl_renderer_set_cpu_auth_dual(0);

    g_netplay = 1;
    glb_draw_flat_rect(100, 100, 4, 4, 0x4321);
    EXPECT_EQ(glb_vram_read(101, 101), 0x4321);
    // Kind 7 records a read-back from GL. Since first was taken before the plain, dual and netplay
    // draws, one check covers the three cases.
    EXPECT_TRUE(events_since(first, 7).empty()) << "nothing was read back";
    int dirty = 1;
    gl_renderer_diag(&dirty, nullptr, nullptr);
    EXPECT_EQ(dirty, 0);
}

TEST_F(GlVram, UploadsIgnoreTheColourBasisAndARestageTakesTheWholeCpuCopy)
{
    for (int accurate = 0; accurate < 2; ++accurate) {
        SCOPED_TRACE(accurate);
        // The colour basis is chosen before the context is made. The picture read back must equal
        // the CPU copy in either basis, because uploads carry raw 16-bit values and not blended
        // colours.
        gl_renderer_set_accurate_blending(accurate);
        ASSERT_TRUE(init_gl(1));
        std::vector<uint16_t> px(256 * 128);
        for (size_t i = 0; i < px.size(); ++i)
            px[i] = uint16_t(i * 977);
        glb_vram_transfer_in(300, 200, 256, 128, px.data());
        Vram gl(1024 * 512);
        ASSERT_EQ(gl_renderer_fbo_peek(0, 0, 1024, 512, gl.data()), 1);
        EXPECT_EQ(gl, g_cpu);
        // A savestate load rewrites the CPU copy behind the renderer's back.
        for (size_t i = 0; i < g_cpu.size(); i += 3)
            g_cpu[i] = uint16_t(i);
        EXPECT_EQ(gl_renderer_restage_vram_after_savestate(), 1) << "the CPU copy is the truth";
        ASSERT_EQ(gl_renderer_fbo_peek(0, 0, 1024, 512, gl.data()), 1);
        EXPECT_EQ(gl, g_cpu);
        gl_renderer_shutdown();
    }
    // The fixture's TearDown does not touch this setting, so the test puts it back to 1 for those
    // that follow.
    gl_renderer_set_accurate_blending(1);
}

TEST_F(GlVram, ScratchRefusalIsLoggedOnceAndTheCopyIsDropped)
{
    ASSERT_TRUE(init_gl(1));
    int w = s_scratch_w, h = s_scratch_h;
    testing::internal::CaptureStdout();
    // One past the GPU limit must be refused without touching w and h. The shared flag remembers
    // that the refusal was logged, so the identical second call stays silent and the captured text
    // holds a single line.
    EXPECT_EQ(stage_tex_grow(s_scratch_tex, &w, &h, s_gl_max_dim + 1, 8, "copy/stencil scratch",
                             &s_scratch_refused_logged), 0);
    EXPECT_EQ(stage_tex_grow(s_scratch_tex, &w, &h, s_gl_max_dim + 1, 8, "copy/stencil scratch",
                             &s_scratch_refused_logged), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    // The expected line names the present scratch height and not the requested 8, as a texture is
    // grown to the larger of the old and the asked size in each direction.
    char want[160];
    std::snprintf(want, sizeof want, "velmora: GL copy/stencil scratch %dx%d refused (GPU limit %d); kept at %dx%d\n",
                  s_gl_max_dim + 1, s_scratch_h, s_gl_max_dim, s_scratch_w, s_scratch_h);
    EXPECT_EQ(out, want);
    EXPECT_EQ(w, s_scratch_w);
}

TEST_F(GlVram, CoherenceRingKeepsTheLast65536Events)
{
    ASSERT_TRUE(init_gl(1));
    const uint16_t px = 1;
    // The 70000 transfers exceed the ring's 65536 places, so the oldest events are lost. Indices
    // still count from the beginning: total - 65536 is the oldest one left, and total itself has
    // not been written yet.
    for (int i = 0; i < 70000; ++i)
        glb_vram_transfer_in(0, 0, 1, 1, &px);
    const uint64_t total = gl_renderer_coh_total();
    GlCohEvent e;
    EXPECT_EQ(gl_renderer_coh_get(total - 65536, &e), 1);
    EXPECT_EQ(e.kind, 9);
    EXPECT_EQ(gl_renderer_coh_get(total - 65537, &e), 0);
    EXPECT_EQ(gl_renderer_coh_get(total, &e), 0);
}

TEST_F(GlVram, PackAtFourTimesTakesTheFirstSubPixelOfEachBlock)
{
    ASSERT_TRUE(init_gl(4));
    p_glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
    glEnable(GL_SCISSOR_TEST);
    // A clear under a 1x1 scissor writes exactly one texel of the enlarged surface, without the
    // rounding or coverage rules a drawn primitive would bring.
    const auto paint = [](int hx, int hy, float r, float g, float b) {
        glScissor(hx, hy, 1, 1);
        glClearColor(r, g, b, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
    };
    paint(20, 20, 0, 0, 1);             // (4x, 4y) of VRAM pixel (5, 5)
    paint(21, 20, 1, 0, 0);
    paint(23, 23, 0, 1, 0);
    glDisable(GL_SCISSOR_TEST);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    uint16_t px = 0;
    ASSERT_EQ(gl_renderer_fbo_peek(5, 5, 1, 1, &px), 1);
    // Only the blue texel at (20, 20) may count. Red at (21, 20) or green at (23, 23) would show
    // if the block were averaged or sampled elsewhere. Bit 15 is set because the clear wrote alpha
    // 1.
    EXPECT_EQ(px, 0x8000 | (31 << 10));
}

TEST_F(GlVram, TexturedDrawSamplingADirtyPaletteRowPacksFirst)
{
    ASSERT_TRUE(init_gl(1));
    // An 8-bit page at (512, 0) whose texels all use palette entry 3; the palette row is GL-drawn.
    std::vector<uint16_t> page(8 * 8, 0x0303);
    // Eight 16-bit pixels hold sixteen 8-bit texels, which matches the width of the rectangle
    // drawn below. Both bytes of 0x0303 select entry 3.
    glb_vram_transfer_in(512, 0, 8, 8, page.data());
    gl_renderer_flush_cpu_uploads();
    // The palette row comes from a GL draw, so the texture source GL samples from is out of date
    // there. The textured draw has to notice this and pack row 400 first; with the old contents
    // its pixels would not be 0x03E0.
    glb_draw_flat_rect(0, 400, 16, 1, 0x03E0);
    const uint64_t first = gl_renderer_coh_total();
    glb_draw_textured_rect(200, 200, 16, 8, 0, 0, 0, 400, uint16_t(8 | 1 << 7));
    const auto packs = events_since(first, 6);
    ASSERT_EQ(packs.size(), 1u);
    EXPECT_EQ(packs[0].y0, 400);
    uint16_t out[16 * 8];
    ASSERT_EQ(gl_renderer_fbo_peek(200, 200, 16, 8, out), 1);
    for (uint16_t p : out)
        ASSERT_EQ(p, 0x03E0);
}

TEST_F(GlVram, FillAtTheRightEdgeWrapsAndMarksOnlyItsMainTiles)
{
    ASSERT_TRUE(init_gl(1));
    // Clearing the marks over the whole of VRAM first means that a dirty answer further down can
    // only come from the fill.
    present_dirty_rect(0, 0, 1023, 511, 0);
    const uint64_t first = gl_renderer_coh_total();
    glb_fill_rect(1000, 16, 100, 16, 0x7C00);
    const auto fills = events_since(first, 2);
    ASSERT_EQ(fills.size(), 1u);
    // The event keeps the requested right edge, 1000 + 100 - 1, although the fill itself wraps to
    // columns 0 to 75.
    EXPECT_EQ(fills[0].x1, 1099);
    EXPECT_EQ(gl_renderer_present_rect_dirty(1000, 16, 24, 16), 1);
    EXPECT_EQ(gl_renderer_present_rect_dirty(0, 16, 76, 16), 0) << "the wrapped part is not presented";
    gl_renderer_sync_cpu();
    EXPECT_EQ(g_cpu[16 * 1024 + 75], 0x7C00);
    EXPECT_EQ(g_cpu[16 * 1024 + 76], 0);
    EXPECT_EQ(g_cpu[16 * 1024 + 1023], 0x7C00);
    EXPECT_EQ(g_cpu[32 * 1024 + 1000], 0);
}

// The surface's own texels and stencil after fills of each 5-bit level per channel, at two scales,
// in both colour bases, over a stencil left at 0 and one marked by a mask-setting draw: every texel
// of the rectangle holds the level in 8 bits with alpha 0, its stencil is 0, and nothing outside
// changes.
TEST_F(GlVram, FillsWriteEveryLevelRoundedAndClearTheStencilOfTheirRectangleOnly)
{
    struct Case {
        int scale, accurate, marked;
    };
    // The setting is saved and restored because it stays in force after the context is shut down.
    const int accurate_was = gl_renderer_accurate_blending();
    for (const Case& c : {Case{1, 1, 1}, Case{2, 1, 1}, Case{1, 0, 1}, Case{2, 0, 0}, Case{1, 1, 0}}) {
        SCOPED_TRACE(testing::Message() << "scale " << c.scale << " accurate " << c.accurate << " marked "
                                        << c.marked);
        ASSERT_TRUE(init_gl(c.scale));
        gl_renderer_set_accurate_blending(c.accurate);
        ASSERT_EQ(s_accurate_blend, c.accurate);
        const int s = s_hr_scale;
        ASSERT_EQ(s, c.scale);
        // The area read spans the 32 blocks of 16 pixels and rows 7 to 12, while the fills cover
        // only rows 8 to 11. That leaves one untouched row above and one below to catch a fill
        // that writes too far.
        const int w = 16 * 32 * s, h = 6 * s;
        const auto read = [&](std::vector<uint8_t>* rgba, std::vector<uint8_t>* stencil) {
            rgba->resize(size_t(w) * h * 4);
            stencil->resize(size_t(w) * h);
            p_glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
            glPixelStorei(GL_PACK_ALIGNMENT, 1);
            glReadPixels(0, 7 * s, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rgba->data());
            glReadPixels(0, 7 * s, w, h, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, stencil->data());
            p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
        };
        std::vector<uint8_t> before, before_stencil, rgba, stencil;
        glb_set_mask_bits(c.marked, 0);
        glb_draw_flat_rect(0, 7, 512, 6, 0x1234);
        glb_set_mask_bits(0, 0);
        // The draw may still be waiting in a batch. Without this flush the first read would miss
        // it, and the later comparison would blame the fills for the change.
        flush_batches(kSiteFill);
        read(&before, &before_stencil);
        // Across the 32 fills each channel meets each of its levels once: red rises, green falls,
        // and blue steps by 7, which has no factor in common with 32.
        for (int k = 0; k < 32; ++k)
            glb_fill_rect(16 * k, 8, 16, 4, uint16_t(k | ((31 - k) << 5) | (((k * 7) & 31) << 10)));
        gl_renderer_flush_cpu_uploads();
        read(&rgba, &stencil);
        ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        // The accurate-blend basis is the console's 8-bit step; the other the full 0..255 range.
        const auto level = [](int v) { return uint8_t(s_accurate_blend ? v * 8 : std::lround(v * 255.0 / 31.0)); };
        int wrong = 0, marks = 0;
        for (int row = 0; row < h; ++row)
            for (int col = 0; col < w; ++col) {
                const size_t at = size_t(row) * w + col;
                const bool inside = row >= s && row < 5 * s;
                const int k = col / (16 * s);
                // At 5-bit level 16 the accurate basis expects 16 * 8 = 128, and the other expects
                // 16 * 255 / 31 = 131.6, rounded to 132. The trailing 0 is the alpha, meaning the
                // mask bit is clear.
                const uint8_t level_px[4] = {level(k), level(31 - k), level((k * 7) & 31), 0};
                const uint8_t* want = inside ? level_px : &before[at * 4];
                marks += before_stencil[at] & 1;
                wrong += std::memcmp(&rgba[at * 4], want, 4) != 0 ||
                         stencil[at] != (inside ? 0 : before_stencil[at]);
            }
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(marks, c.marked ? w * h : 0) << "the mask-setting draw marks every pixel, the other none";
        gr_set_backend(0);
        gl_renderer_shutdown();
    }
    gl_renderer_set_accurate_blending(accurate_was);
}

TEST_F(GlVram, HostileVramArgumentsClipOrWrapWithoutGlErrors)
{
    ASSERT_TRUE(init_gl(1));
    const uint16_t px[4] = {1, 2, 3, 4};
    glb_fill_rect(5, 5, 0, 10, 0x1F);
    glb_fill_rect(5, 5, -4, -4, 0x1F);
    glb_fill_rect(-3, -3, 4000, 4000, 0x1F);  // whole VRAM once
    glb_copy_rect(-50, -50, 1020, 508, 100, 100);  // truncated at both edges, never wrapped
    glb_copy_rect(1023, 511, 0, 0, 1 << 30, 1 << 30);
    glb_copy_rect(2000, 0, 0, 0, 10, 10);
    glb_copy_rect(0, 0, 0, 0, 0, 5);
    glb_vram_write(-1, -1, 0x7FFF);
    // The four pixels land in the four corners of VRAM: 1 at (1023, 511), 2 at (0, 511), 3 at
    // (1023, 0) and 4 at (0, 0). The first overwrites the 0x7FFF that the write to (-1, -1) had
    // put there.
    glb_vram_transfer_in(-1, 511, 2, 2, px);
    glb_vram_transfer_in(5, 5, 0, 7, px);
    glb_vram_transfer_in(5, 5, -2, 2, px);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    gl_renderer_sync_cpu();
    Vram gl(1024 * 512);
    ASSERT_EQ(gl_renderer_fbo_peek(0, 0, 1024, 512, gl.data()), 1);
    EXPECT_EQ(gl, g_cpu);
    EXPECT_EQ(g_cpu[511 * 1024 + 1023], 1) << "(-1, 511) wraps to the last pixel";
    EXPECT_EQ(g_cpu[0], 4);
    // Unlike the drawing calls, the peek neither clips nor wraps: 1000 + 25 passes the edge at
    // 1024 by one, and the whole request is refused with 0.
    EXPECT_EQ(gl_renderer_fbo_peek(1000, 0, 25, 1, gl.data()), 0);
    EXPECT_EQ(gl_renderer_fbo_peek(-1, 0, 2, 1, gl.data()), 0);
    EXPECT_EQ(gl_renderer_fbo_peek(0, 0, 0, 1, gl.data()), 0);
}

TEST_F(GlVram, TwentyFourBitDisplaySkipsOnlyVideoFramesInTheBand)
{
    ASSERT_TRUE(init_gl(1));
    gr_set_backend(GR_KIND_OPENGL);
    gpu_init();
    gpu_write_gp1(0x08000011);  // 320 wide, 24-bit
    gpu_write_gp1(0x05000000);
    GpuDisplayInfo di = {};
    gpu_get_display_info(&di);
    ASSERT_EQ(di.depth24, 1u);
    // A 24-bit pixel takes 3 bytes, or one and a half VRAM pixels, rounded up here: 320 wide gives
    // 961 / 2 = 480. The skip is tested with a transfer of exactly this size.
    const int bw = std::max(8, int(di.width * 3 + 1) / 2), bh = std::max(1, int(di.height));
    std::vector<uint16_t> px(size_t(std::max(bw, 256)) * size_t(std::max(bh, 256)), 0x1111);
    uint64_t first = gl_renderer_coh_total();
    glb_vram_transfer_in(0, 0, 256, 256, px.data());
    gl_renderer_flush_cpu_uploads();
    EXPECT_EQ(events_since(first, 1).size(), 1u) << "256x256 is a texture, uploaded";
    first = gl_renderer_coh_total();
    // The same address now receives the band's full size and no upload may follow. Comparing it
    // with the texture above shows that position alone must not trigger the skip.
    glb_vram_transfer_in(0, 0, bw, bh, px.data());
    gl_renderer_flush_cpu_uploads();
    EXPECT_TRUE(events_since(first, 1).empty()) << "the band's video frame is not uploaded";
    EXPECT_TRUE(s_d24_skip_fb.valid);
}

TEST_F(GlVram, StencilRebuildRunsInTilesAndOnlyOverTheStaleBox)
{
    ASSERT_TRUE(init_gl(6));
    // The return value counts the tiles used, and the box of 5000 by 3000 in the 6144 by 3072
    // surface takes six.
    EXPECT_EQ(rebuild_target_stencil_tiled(s_hr_fbo, 6144, 3072, 0, 0, 5000, 3000), 6);
    gl_renderer_shutdown();

    // At 2x, a textured draw writing mask bits without the stencil invalidates it; switching the
    // check on rebuilds it where the mask bit is set, once.
    ASSERT_TRUE(init_gl(2));
    std::vector<uint16_t> tex(16 * 16, 0x801F);
    glb_vram_transfer_in(640, 0, 16, 16, tex.data());
    glb_draw_textured_rect(30, 30, 16, 16, 0, 0, 0, 0, uint16_t(10 | 2 << 7));
    // Drawing is batched, so the batch has to finish before the stencil flags can show that the
    // sprite wrote mask bits the stencil does not know about.
    gl_test_finish();
    EXPECT_EQ(s_stencil_valid, 0);
    EXPECT_TRUE(s_stencil_stale.valid);
    // Switching the check on is the moment the stencil is needed, so the rebuild must happen
    // inside this call. Drawing with a stale stencil would let later primitives overwrite masked
    // pixels.
    glb_set_mask_bits(0, 1);
    EXPECT_EQ(s_stencil_valid, 1);
    EXPECT_FALSE(s_stencil_stale.valid);
    std::vector<uint8_t> st(1024 * 512);
    ASSERT_EQ(gl_test_read_stencil(st.data(), 1, 1), 1);
    EXPECT_EQ(st[35 * 1024 + 35] & 1, 1);
    EXPECT_EQ(st[29 * 1024 + 29] & 1, 0);
    // With the check on, a flat rectangle over the sprite leaves it alone.
    glb_draw_flat_rect(25, 25, 30, 30, 0x03E0);
    Vram gl(1024 * 512);
    ASSERT_EQ(gl_test_read_vram(gl.data(), 0, 0), 1);
    EXPECT_EQ(gl[35 * 1024 + 35], 0x801F);
    EXPECT_EQ(gl[26 * 1024 + 26], 0x03E0);
}

TEST_F(GlVram, CpuCopyAfterSyncIsTheSameAtOneTwoAndFourTimes)
{
    Words w = base_scene();
    w.push_back(page_word(8, 0, 0));
    for (int k = 0; k < 20; ++k) {
        // The low byte 0x40 is red 64, which becomes level 8 in 5 bits. The counting loop at the
        // end of the test looks for that value.
        w.push_back(0x20000000 | uint32_t(k * 12) << 8 | 0x40);
        w.push_back(xy(20 + k * 13, 300 + (k % 5) * 9));
        w.push_back(xy(60 + k * 11, 310 + (k * 7) % 40));
        w.push_back(xy(25 + k * 9, 380 - k));
    }
    sprite(&w, 0x65, 0, 400, 300, 0, 0, 0, 480, 64, 64);
    w.insert(w.end(), {0x02102030, xy(500, 300), xy(64, 32), 0x80000000, xy(400, 300), xy(480, 350), xy(64, 64)});
    upload(&w, 600, 400, 30, 30, [](int i, int j) { return uint16_t(i * 1000 + j); });

    Vram at[3];
    const int scales[3] = {1, 2, 4};
    for (int k = 0; k < 3; ++k) {
        ASSERT_TRUE(init_gl(scales[k]));
        gr_set_backend(GR_KIND_OPENGL);
        gpu_init();
        for (uint32_t word : w)
            gpu_write_gp0(word);
        gl_renderer_sync_cpu();
        at[k].assign(gpu_get_vram_ptr(), gpu_get_vram_ptr() + 1024 * 512);
        gr_set_backend(GR_KIND_SOFTWARE);
        gl_renderer_shutdown();
    }
    // Three blank pictures would also be equal, so the red level 8 left by the triangles is
    // counted to prove that something was drawn before the scales are compared.
    int drawn = 0;
    for (int y = 300; y < 400; ++y)
        for (int x = 20; x < 300; ++x)
            drawn += (at[0][size_t(y) * 1024 + size_t(x)] & 31) == 8;
    EXPECT_GT(drawn, 1000) << "the triangles drew";
    EXPECT_EQ(at[0], at[1]);
    EXPECT_EQ(at[0], at[2]);
}

// --- replacement images and texture banks -------------------------------------------------------------

TEST_F(GlVram, ReplacementImagesAreCachedOnlyWhenTheyMeetTheUploadConditions)
{
    ASSERT_TRUE(init_gl(1));
    gl_renderer_set_hd_texture_mode(1);
    // The replacement is opaque red and the VRAM texture placed under it is green, so the colour
    // of a drawn pixel tells which source was used.
    std::vector<uint8_t> red(32 * 32 * 4);
    for (size_t i = 0; i < red.size(); i += 4) {
        red[i] = 255;
        red[i + 3] = 255;
    }
    std::vector<uint16_t> tex(16 * 16, 0x03E0);
    glb_vram_transfer_in(640, 0, 16, 16, tex.data());
    const GpuHdTextureImage good = {red.data(), 32, 32, 128, 77, 1, 0, 0, 16, 16, 2, nullptr};
    // Each image has its own key, so an entry cached for one cannot answer for another. The last
    // is over the size limit by one row: 4096 rows of 32768 bytes are exactly 128 MiB. The
    // oversized images still point at a 32x32 buffer, so they must be refused before their pixels
    // are read.
    struct Case {
        const char* what;
        GpuHdTextureImage img;
        bool cached;
    } cases[] = {
        {"good", good, true},
        {"wrong stride", [&] { auto i = good; i.stride = 132; i.key = 2; return i; }(), false},
        {"zero width", [&] { auto i = good; i.width = 0; i.key = 3; return i; }(), false},
        {"zero extent", [&] { auto i = good; i.extent_h = 0; i.key = 4; return i; }(), false},
        {"no pixels", [&] { auto i = good; i.pixels = nullptr; i.key = 5; return i; }(), false},
        {"above the GPU limit", [&] { auto i = good; i.width = uint32_t(s_gl_max_dim) + 1; i.stride = i.width * 4; i.key = 6; return i; }(), false},
        {"above 128 MiB", [&] { auto i = good; i.width = 8192; i.height = 4097; i.stride = 32768; i.key = 7; return i; }(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_hd_accept = 1;
        g_hd_image = c.img;
        g_hd_inserted = 0;
        // A refused image must not lose the draw: it falls back to the green VRAM texture, and the
        // insertion counter stays at 0.
        glb_draw_textured_rect(100, 100, 16, 16, 0, 0, 0, 0, uint16_t(10 | 2 << 7));
        EXPECT_EQ(gl_renderer_hd_texture_cached(c.img.key, 1, nullptr, nullptr), c.cached ? 1 : 0);
        EXPECT_EQ(g_hd_inserted, c.cached ? 1 : 0);
        Vram gl(1024 * 512);
        ASSERT_EQ(gl_test_read_vram(gl.data(), 0, 0), 1);
        EXPECT_EQ(gl[108 * 1024 + 108], c.cached ? 0x001F : 0x03E0);
    }
    // A second draw of the cached image hits the cache.
    g_hd_image = good;
    g_hd_inserted = 0;
    glb_draw_textured_rect(100, 100, 16, 16, 0, 0, 0, 0, uint16_t(10 | 2 << 7));
    EXPECT_EQ(g_hd_inserted, 0);
    gl_renderer_clear_hd_texture_cache();
    EXPECT_EQ(gl_renderer_hd_texture_cached(77, 1, nullptr, nullptr), 0);
}

TEST_F(GlVram, TextureBanksReplaceTheVramSourceAndARefusedBankKeepsTheOld)
{
    ASSERT_TRUE(init_gl(1));
    g_bank_w = g_bank_h = 16;
    // Bank pixels are red while the same place in VRAM is green, so the sampled colour shows where
    // a sprite got its texels.
    g_bank_pixels.assign(16 * 16, 0x001F);
    std::vector<uint16_t> tex(16 * 16, 0x03E0);
    glb_vram_transfer_in(0, 0, 16, 16, tex.data());
    const auto sprite_at = [](int x) {
        glb_draw_textured_rect(x, 200, 16, 16, 0, 0, 0, 0, uint16_t(0 | 2 << 7));
        Vram gl(1024 * 512);
        EXPECT_EQ(gl_test_read_vram(gl.data(), 0, 0), 1);
        return gl[205 * 1024 + x + 5];
    };
    EXPECT_EQ(gl_renderer_select_texture_bank(5), 1);
    EXPECT_EQ(sprite_at(100), 0x001F);
    EXPECT_EQ(gl_renderer_select_texture_bank(6), 0) << "a bank without pixels is refused";
    EXPECT_EQ(sprite_at(130), 0x001F) << "the old bank stays selected";
    // The low 16 bits are 0, so this selects no bank in spite of the bit above them, and the next
    // sprite reads VRAM again.
    EXPECT_EQ(gl_renderer_select_texture_bank_live_clut(0x10000), 1);
    EXPECT_EQ(s_selected_bank_live_clut, 0) << "bank 0 clears the live-palette flag";
    EXPECT_EQ(sprite_at(160), 0x03E0);
    gl_renderer_set_cpu_auth_dual(1);
    EXPECT_EQ(gl_renderer_select_texture_bank(5), 0) << "refused under dual raster outside netplay";
    g_bank_pixels.clear();
}

// --- textured triangles and batches ------------------------------------------------------------------------

// Texture coordinates interpolated by GL equal the analytic model: the barycentric value at the
// sample point (x + 1/64, y + 1/64), floored.
TEST_F(GlVram, TexturedTriangleCoordinatesEqualTheAnalyticModel)
{
    ASSERT_TRUE(init_gl(1));
    std::vector<uint16_t> tex(64 * 64);
    // A texel stores its own address: u in bits 0 to 5 and v in bits 6 to 11. Bit 12 is set
    // throughout, which tells a drawn pixel from the cleared background.
    for (int v = 0; v < 64; ++v)
        for (int u = 0; u < 64; ++u)
            tex[size_t(v) * 64 + size_t(u)] = uint16_t(0x1000 | u | v << 6);
    glb_vram_transfer_in(640, 0, 64, 64, tex.data());
    glb_set_color_modulation(128, 128, 128, 1);
    const struct {
        int x[3], y[3], u[3], v[3];
    } tris[] = {{{10, 90, 30}, {10, 25, 100}, {0, 63, 10}, {0, 5, 63}},
                {{200, 150, 260}, {200, 300, 310}, {63, 0, 40}, {10, 30, 63}},
                {{400, 460, 410}, {50, 52, 58}, {0, 63, 3}, {0, 2, 60}},
                {{600, 640, 600}, {100, 100, 140}, {0, 40, 0}, {0, 0, 40}}};
    for (const auto& t : tris)
        glb_draw_textured_triangle(t.x[0], t.y[0], t.u[0], t.v[0], t.x[1], t.y[1], t.u[1], t.v[1], t.x[2], t.y[2],
                                   t.u[2], t.v[2], 0, 0, uint16_t(10 | 2 << 7));
    Vram gl(1024 * 512);
    ASSERT_EQ(gl_test_read_vram(gl.data(), 0, 0), 1);
    int checked = 0;
    for (const auto& t : tris) {
        const double x0 = t.x[0], y0 = t.y[0], x1 = t.x[1], y1 = t.y[1], x2 = t.x[2], y2 = t.y[2];
        // This is twice the signed area. Dividing by it cancels the sign, so both vertex orders
        // work. For the first triangle it is 80 * 90 - 20 * 15 = 6900; at pixel (30, 30) the
        // weights b1 and b2 are about 0.203 and 0.189, giving u 14.68 and v 12.89, so texel (14,
        // 12) is expected.
        const double a = (x1 - x0) * (y2 - y0) - (x2 - x0) * (y1 - y0);
        for (int y = *std::min_element(t.y, t.y + 3); y <= *std::max_element(t.y, t.y + 3); ++y)
            for (int x = *std::min_element(t.x, t.x + 3); x <= *std::max_element(t.x, t.x + 3); ++x) {
                // The loops run over the bounding box, and pixels without the marker bit were not
                // covered. This test judges coordinates only; the count at the end guards against
                // a triangle set that hardly drew.
                const uint16_t p = gl[size_t(y) * 1024 + size_t(x)];
                if (!(p & 0x1000))
                    continue;
                const double px = x + 1.0 / 64, py = y + 1.0 / 64;
                const double b1 = ((px - x0) * (y2 - y0) - (x2 - x0) * (py - y0)) / a;
                const double b2 = ((x1 - x0) * (py - y0) - (px - x0) * (y1 - y0)) / a;
                const double b0 = 1 - b1 - b2;
                const double u = b0 * t.u[0] + b1 * t.u[1] + b2 * t.u[2];
                const double v = b0 * t.v[0] + b1 * t.v[1] + b2 * t.v[2];
                if (std::abs(u - std::round(u)) < 1e-3 || std::abs(v - std::round(v)) < 1e-3)
                    continue;  // a rounding tie lands on either side
                ASSERT_EQ(p & 63, int(std::floor(u))) << x << "," << y;
                ASSERT_EQ((p >> 6) & 63, int(std::floor(v))) << x << "," << y;
                ++checked;
            }
    }
    EXPECT_GT(checked, 5000);
}

// A 16x16 texture (red above the anti-diagonal, blue below, one transparent column) magnified four
// times:
// nearest shows only texels; bilinear mixes the two colours but never a transparent texel in;
// sprites never take the stable filter; nothing else ever appears.
TEST_F(GlVram, TextureFiltersMixOnlyOpaqueTexelsAndSpritesStayStable)
{
    std::vector<uint16_t> tex(16 * 16);
    for (int v = 0; v < 16; ++v)
        for (int u = 0; u < 16; ++u)
            tex[size_t(v) * 16 + size_t(u)] = u == 13 ? 0 : (u + v < 16 ? 0x001F : 0x7C00);
    // Filter 2 must show no mixed colours here because the primitive is a sprite; filters 1 and 3
    // must produce some.
    const struct {
        int filter;
        bool mixes;
    } cases[] = {{0, false}, {1, true}, {2, false}, {3, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filter);
        ASSERT_TRUE(init_gl(1));
        glb_set_texture_filter(c.filter);
        glb_set_color_modulation(128, 128, 128, 1);
        glb_vram_transfer_in(640, 0, 16, 16, tex.data());
        glb_draw_textured_rect_scaled(100, 100, 64, 64, 0, 0, 16, 16, 0, 0, uint16_t(10 | 2 << 7));
        Vram gl(1024 * 512);
        ASSERT_EQ(gl_test_read_vram(gl.data(), 0, 0), 1);
        int mixed = 0, pure = 0;
        for (int y = 100; y < 164; ++y)
            for (int x = 100; x < 164; ++x) {
                const uint16_t p = gl[size_t(y) * 1024 + size_t(x)];
                // Neither texture colour contains green, so a green value could only come from
                // texels outside this texture.
                ASSERT_EQ((p >> 5) & 31, 0) << "no green anywhere: " << x << "," << y;
                if (p == 0 || p == 0x001F || p == 0x7C00)
                    ++pure;
                else
                    ++mixed;
            }
        EXPECT_GT(pure, 3000);
        EXPECT_EQ(mixed > 0, c.mixes);
        // The transparent column stays transparent whatever the filter.
        EXPECT_EQ(gl[size_t(120) * 1024 + 100 + 13 * 4 + 1], 0);
        // TearDown does not reset the filter, so it is put back here before the context ends.
        glb_set_texture_filter(0);
        gl_renderer_shutdown();
    }
}

TEST_F(GlVram, SemiTransparentTexturedPrimitivesEndTheirBatchUnlessABankAllowsIt)
{
    ASSERT_TRUE(init_gl(1));
    uint64_t before[9], after[9];
    const auto tri = [](int x) {
        glb_draw_textured_triangle(x, 10, 0, 0, x + 20, 10, 20, 0, x, 30, 0, 20, 0, 480, uint16_t(8));
    };
    // The finish closes the batch still open, so its draw is counted before the second reading.
    // The arrays live outside the lambda, which lets the caller look at the other counters in
    // after once it returns.
    const auto batches = [&](auto draw) {
        gl_renderer_batch_diag(before);
        draw();
        gl_test_finish();
        gl_renderer_batch_diag(after);
        return after[0] - before[0];
    };
    glb_set_semi_transparency(1, 1);
    EXPECT_EQ(batches([&] { tri(10); tri(40); }), 2u) << "each semi-transparent triangle alone";

    g_bank_w = g_bank_h = 16;
    g_bank_pixels.assign(16 * 16, 0x801F);
    g_bank_batching = 1;
    ASSERT_EQ(gl_renderer_select_texture_bank(5), 1);
    EXPECT_EQ(batches([&] { tri(10); tri(40); tri(70); }), 1u) << "a batchable bank shares one batch";
    // The bank is deselected before the texture window part, so that its batches are counted for
    // triangles that read VRAM.
    gl_renderer_select_texture_bank(0);
    g_bank_batching = 0;
    g_bank_pixels.clear();

    glb_set_semi_transparency(0, 0);
    gl_renderer_set_texture_window_batching(1);
    EXPECT_EQ(batches([&] { glb_set_texture_window(1); tri(10); glb_set_texture_window(2); tri(40); }), 1u);
    gl_renderer_set_texture_window_batching(0);
    const uint64_t reason5 = after[6];
    // The finish in the previous run left no batch open, so going from window 2 back to 1 cuts
    // nothing. Only the change between the two triangles does, which is why the counter rises by
    // exactly one.
    EXPECT_EQ(batches([&] { glb_set_texture_window(1); tri(10); glb_set_texture_window(2); tri(40); }), 2u);
    EXPECT_EQ(after[6], reason5 + 1) << "cut for the texture window";
    glb_set_texture_window(0);
}

// --- the guest program ----------------------------------------------------------------------------------

}  // namespace
