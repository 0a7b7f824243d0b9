// Wide-target records in the draw queue: a widescreen scene drawn with its wide passes queued
// gives the same wide surfaces, bit for bit, as the same scene drawn directly, through bands,
// mask-bit use, clears, copies, uploads, target switches and a refused entry; a flush leaves the
// programs canonical.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "gl_state.h"
#include "gl_window.h"
#include "gl_test_init.h"
#include "psx/gl_renderer.h"
#include "psx/gl_renderer_test.h"
#include "psx/sw_renderer.h"

namespace {

std::vector<uint16_t> g_cpu(1024 * 512);

int init_gl(int scale)
{
    const int ok = gl_test_init_renderer(scale, g_cpu);
    sw_set_draw_area(0, 0, 1023, 511);
    gl_renderer_flush_cpu_uploads();
    return ok;
}

class GlWideQueue : public testing::Test {
protected:
    void SetUp() override { ASSERT_NE(gl_test_window(), nullptr) << "no display or GL visual for the GL tests"; }
    void TearDown() override
    {
        s_hiw_test_wide_queue = -1;
        s_hiw_test_queue_cap = -1;
        glb_wide_configure(0, 0);
        gl_renderer_set_wide_fast(1);
        glb_set_semi_transparency(0, 0);
        glb_set_mask_bits(0, 0);
        glb_set_draw_area(0, 0, 1023, 511);
        gl_renderer_shutdown();
        glb_set_scale(1);
    }
};

std::vector<uint32_t> dump(int base)
{
    std::vector<uint32_t> px(size_t(400) * 2 * 512 * 2);
    int w = 0, h = 0;
    const int n = glb_wide_dump_full(px.data(), int(px.size()), &w, &h, base);
    px.resize(size_t(n > 0 ? n : 0));
    return px;
}

// A 64x64 15-bit texture at (512, 0) whose texels vary in colour and carry the mask bit on a
// diagonal band; seed changes the colours.
void upload_texture(int seed)
{
    std::vector<uint16_t> tex(64 * 64);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            tex[size_t(y) * 64 + size_t(x)] = uint16_t(((x + seed) & 31) | (((y * 3) & 31) << 5) |
                                                       (((x ^ y) & 31) << 10) | (((x + y) % 9 == 0) ? 0x8000 : 0));
    glb_vram_transfer_in(512, 0, 64, 64, tex.data());
}

constexpr uint16_t kPage = 0x108;  // 15-bit texels at column 512, row 0

struct Surfaces {
    std::vector<uint32_t> a, b;
};

// Margins, centre, semi-transparent modes, textured sprites, a full-width band, mask-bit set and
// checked draws, lines, a margin clear, a copy, an upload between textured draws and a switch
// between two wide targets. batches: extra key-changing flat and textured pairs to fill the queue,
// after lead single triangles (to shift which kind meets a full queue).
Surfaces scene(int batches, int lead = 0)
{
    EXPECT_TRUE(init_gl(2));
    gl_renderer_set_wide_fast(0);
    glb_wide_configure(400, 40);
    upload_texture(0);
    EXPECT_NE(glb_wide_set_target(0), nullptr);
    glb_draw_flat_triangle(-35, 5, -2, 20, -30, 60, 0x03E0);
    glb_draw_gouraud_triangle(-20, 70, 0x001F, 30, 90, 0x7C00, 10, 130, 0x03FF);
    for (int mode = 0; mode < 4; ++mode) {
        glb_set_semi_transparency(1, mode);
        glb_draw_flat_triangle(-40 + mode * 8, 40, 0 + mode * 8, 50, -30 + mode * 8, 100, uint16_t(0x1CE7 + mode * 0x421));
        glb_draw_textured_rect(300 + mode * 6, 20 + mode * 5, 40, 30, mode * 4, mode * 3, 0, 0, kPage);
    }
    glb_set_semi_transparency(0, 0);
    glb_draw_textured_rect(-36, 150, 48, 40, 0, 0, 0, 0, kPage);
    glb_draw_line(-38, 200, 350, 230, 0x7FFF);
    glb_draw_shaded_line(-10, 240, 0x001F, 345, 205, 0x7C00);
    glb_draw_flat_rect(0, 100, 320, 12, 0x5294);  // full-width band over queued draws
    glb_draw_flat_triangle(-25, 95, 30, 105, -20, 120, 0x7C1F);
    for (int i = 0; i < lead; ++i) {
        glb_set_semi_transparency(1, 2);
        glb_draw_flat_triangle(-40, 290, -20, 292, -30, 299, 0x1234);
        glb_set_semi_transparency(0, 0);
    }
    for (int i = 0; i < batches; ++i) {
        glb_set_semi_transparency(1, i & 1);
        glb_draw_flat_triangle(-40 + i % 50, 250 + i % 7, -10 + i % 50, 255, -30, 280 - i % 5, uint16_t(i * 97));
        glb_draw_textured_rect(330 + (i % 7) * 4, 250 + (i / 7) * 4, 4, 4, i % 32, i % 16, 0, 0, kPage);
    }
    glb_set_semi_transparency(0, 0);
    // The mask bit drawn with the check off, then honoured by checked draws (stencil rebuilt).
    glb_set_mask_bits(1, 0);
    glb_draw_flat_rect(-30, 160, 20, 20, 0x001F);
    glb_draw_textured_rect(330, 150, 30, 30, 8, 8, 0, 0, kPage);
    glb_set_mask_bits(0, 0);
    glb_draw_textured_rect(-38, 205, 30, 30, 0, 0, 0, 0, kPage);  // mask bits from texels only
    glb_set_mask_bits(0, 1);
    glb_draw_flat_rect(-40, 150, 60, 90, 0x03E0);
    glb_draw_textured_rect(320, 140, 40, 50, 16, 4, 0, 0, kPage);
    glb_set_mask_bits(0, 0);
    glb_wide_clear_margins(0, 300, 20, 0x4210, 1);
    glb_copy_rect(0, 0, 100, 300, 64, 32);
    // A new texture between textured draws: the queued ones keep sampling the old one.
    glb_draw_textured_rect(-30, 320, 40, 40, 0, 0, 0, 0, kPage);
    upload_texture(11);
    glb_draw_textured_rect(-20, 330, 40, 40, 4, 4, 0, 0, kPage);
    // A second target, then back to the first.
    EXPECT_NE(glb_wide_set_target(320), nullptr);
    glb_draw_flat_triangle(300, 10, 350, 40, 310, 90, 0x3DEF);
    glb_draw_textured_rect(280, 50, 40, 40, 0, 0, 0, 0, kPage);
    EXPECT_NE(glb_wide_set_target(0), nullptr);
    glb_draw_flat_triangle(-40, 400, 360, 410, -40, 470, 0x2108);
    Surfaces s{dump(0), dump(320)};
    EXPECT_EQ(hiw_queued(), 0) << "read-back drains the queue";
    return s;
}

void expect_identical(const std::vector<uint32_t>& want, const std::vector<uint32_t>& got, const char* what)
{
    ASSERT_EQ(want.size(), size_t(800) * 1024) << what;
    ASSERT_EQ(got.size(), want.size()) << what;
    size_t diff = 0, first = 0;
    for (size_t i = 0; i < want.size(); ++i)
        if (want[i] != got[i] && diff++ == 0)
            first = i;
    EXPECT_EQ(diff, 0u) << what << ": first at x " << first % 800 << " y " << first / 800;
}

TEST_F(GlWideQueue, QueuedWideDrawsMatchDirectDrawsBitForBit)
{
    s_hiw_test_wide_queue = 0;
    const uint64_t c0 = s_hq_cmds;
    const Surfaces direct = scene(0);
    EXPECT_EQ(s_hq_cmds, c0) << "queue off: nothing queued";
    gl_renderer_shutdown();

    s_hiw_test_wide_queue = 1;
    const uint64_t c1 = s_hq_cmds;
    const Surfaces queued = scene(0);
    EXPECT_GT(s_hq_cmds, c1 + 10) << "queue on: the wide passes were queued";
    expect_identical(direct.a, queued.a, "base 0");
    expect_identical(direct.b, queued.b, "base 320");
    // The scene really drew on both surfaces.
    EXPECT_NE(direct.a[size_t(2 * 150) * 800 + 2 * 10], 0u);
    EXPECT_NE(direct.b[size_t(2 * 30) * 800 + 2 * 30], 0u);
}

// Three hundred flat and textured batch pairs overflow a queue held at 256 records: the refused entry flushes the queue
// and is drawn directly, and the surfaces still match.
TEST_F(GlWideQueue, ARefusedEntryFlushesTheQueueAndDrawsDirectly)
{
    for (int lead = 0; lead < 2; ++lead) {
        SCOPED_TRACE(lead ? "one more record ahead" : "no lead");
        s_hiw_test_wide_queue = 0;
        s_hiw_test_queue_cap = -1;
        const Surfaces direct = scene(300, lead);
        gl_renderer_shutdown();

        s_hiw_test_wide_queue = 1;
        s_hiw_test_queue_cap = 256;
        const uint64_t f0 = s_hq_flushes;
        const Surfaces queued = scene(300, lead);
        EXPECT_GT(s_hq_flushes, f0);
        gl_renderer_shutdown();
        expect_identical(direct.a, queued.a, "base 0");
        expect_identical(direct.b, queued.b, "base 320");
    }
}

TEST_F(GlWideQueue, AFlushReplaysStretchedRecordsAndLeavesTheProgramsCanonical)
{
    ASSERT_TRUE(init_gl(2));
    s_hiw_test_wide_queue = 1;
    glb_wide_configure(400, 40);
    ASSERT_NE(glb_wide_set_target(0), nullptr);
    gl_renderer_set_wide_fast(0);
    upload_texture(0);
    gl_renderer_flush_cpu_uploads();
    glb_draw_flat_triangle(-35, 5, -2, 20, -30, 60, 0x03E0);
    flush_batches(kSiteReadBack);
    ASSERT_EQ(hiw_queued(), 1);
    // A second record with a backdrop stretch and a textured one: their uniforms must not linger.
    const GlFlatVertex v[3] = {{0, 0, 1, 0, 0, 0}, {10, 0, 1, 0, 0, 0}, {0, 10, 1, 0, 0, 0}};
    HiwRecord* r = hiw_enqueue(2, &v[0].x, 3, 6);
    ASSERT_NE(r, nullptr);
    r->blend = -1;
    ASSERT_EQ(hiw_wide_set(r, 0), 1);
    r->wide_xscale = 2.0f;
    r->wide_xcenter = 20.0f;
    glb_draw_textured_rect(-36, 150, 48, 40, 0, 0, 0, 0, kPage);
    flush_batches(kSiteReadBack);
    ASSERT_EQ(hiw_queued(), 3);
    hiw_flush_queue();
    EXPECT_EQ(hiw_queued(), 0);

    expect_canonical_after_flush(s_hr_fbo);
    GLint vp[4] = {};
    glGetIntegerv(GL_VIEWPORT, vp);
    EXPECT_NE(vp[2], 800) << "the wide viewport does not outlive the flush";
    // The stretched record landed on the wide surface: row 2 spans x 0..8, local (x - 20) * 2 + 60.
    const std::vector<uint32_t> px = dump(0);
    ASSERT_EQ(px.size(), size_t(800) * 1024);
    EXPECT_NE(px[size_t(2 * 2) * 800 + 2 * 22] & 0xFFFFFF, 0u);
    EXPECT_EQ(px[size_t(2 * 2) * 800 + 2 * 45] & 0xFFFFFF, 0u);
}

}  // namespace
