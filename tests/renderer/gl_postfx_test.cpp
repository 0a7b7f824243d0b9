// Post effects over real presents: bloom from the 3D/additive mask only, FXAA on edges only, a
// user chain from a temporary folder, and a chain whose shader does not compile.
#include "gl_present_support.h"

#include <array>
#include <cstring>
#include <fstream>

#include "psx/postfx.h"

#include <GL/gl.h>

namespace {

// The test's VRAM, 1024 by 512 words of 16 bits. It is static because glb_init gets a bare pointer
// to it, and because it is shared by the tests, SetUp clears it each time.
std::vector<uint16_t> g_vram(1024 * 512);

// Packs 5-bit channels with red lowest and bit 15 clear. Nothing is masked, so each channel must
// be 0..31 or it spills into the next one. rgb(24, 24, 24) is 0x6318.
constexpr uint16_t rgb(int r, int g, int b) { return uint16_t(r | g << 5 | b << 10); }

// Gives each test a new renderer context on the shared test window and switches the effects off
// afterwards. A fatal failure in SetUp makes gtest skip the test body, while TearDown still runs.
class GlPostfx : public testing::Test {
protected:
    void SetUp() override
    {
        // 640x480 is exactly twice the 320x240 area that shot() presents; window_box and the pixel
        // loops below rely on this.
        ASSERT_TRUE(gl_test_window() && gl_test_resize(640, 480)) << "no display or GL visual for the GL tests";
        glb_set_scale(1);
        // Keeps what the context creation prints out of the test's output. The result is asserted
        // only after the capture has ended, so a failed start does not leave stdout captured.
        testing::internal::CaptureStdout();
        const int ok = gl_renderer_init_context(gl_test_window());
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(ok, 1);
        std::fill(g_vram.begin(), g_vram.end(), 0);
        glb_init(g_vram.data());
        // The corners name the last pixel, 1023 and 511, so drawing reaches the whole VRAM,
        // including the texture area right of the picture.
        glb_set_draw_area(0, 0, 1023, 511);
        gl_renderer_flush_cpu_uploads();
    }
    void TearDown() override
    {
        // SetUp does not set these, so they are put back here, before the shutdown takes the
        // context away.
        gl_renderer_set_bloom(0);
        gl_renderer_set_post_aa(0);
        gl_renderer_set_post_shader(nullptr);
        glb_set_semi_transparency(0, 0);
        gl_renderer_shutdown();
    }
    // Presents the 320x240 area at the VRAM origin. present_shot invalidates the last present
    // first, so a second shot of unchanged VRAM is really presented and not skipped.
    Image shot(const char* name)
    {
        return present_shot(dir.path / name, 0, 0, 320, 240, 1);
    }
    TempDir dir;
};

// Sorts window pixels into expected regions. Neighbouring boxes share no pixel, since x1 and y1
// lie just outside.
struct Box {
    int x0, y0, x1, y1;  // window pixels, inclusive-exclusive, top-left origin
    bool in(int x, int y, int margin = 0) const
    {
        // The margin widens the box on all four sides: with x0 = 16, x1 = 48 and a margin of 1,
        // columns 15..48 are inside.
        return x >= x0 - margin && x < x1 + margin && y >= y0 - margin && y < y1 + margin;
    }
};

// VRAM rectangle (x, y, w, h) at 1x in a 640x480 window: twice the size.
Box window_box(int x, int y, int w, int h) { return Box{2 * x, 2 * y, 2 * (x + w), 2 * (y + h)}; }

// Shoots the same VRAM with and without bloom, so a pixel that differs can only come from the
// glow. No spill is allowed, not even one pixel beside a marked box.
TEST_F(GlPostfx, BloomGlowsOnlyOn3DAndAdditivePixels)
{
    ASSERT_EQ(gl_renderer_set_bloom(1.0f), 1);
    const uint16_t bright = rgb(24, 24, 24);
    glb_fill_rect(0, 0, 320, 240, rgb(4, 4, 4));
    // 2D opaque and average-blended rectangles: no glow.
    glb_draw_flat_rect(20, 20, 60, 60, bright);
    // The first argument turns blending on and the second selects the mode: 0 averages with the
    // background, 1 adds to it. Only the second kind may mark the mask.
    glb_set_semi_transparency(1, 0);
    glb_draw_flat_rect(20, 140, 60, 60, bright);
    // Additive rectangle: glows.
    glb_set_semi_transparency(1, 1);
    glb_draw_flat_rect(120, 140, 60, 60, bright);
    // Blending goes off before the triangles, so a glow on them can only come from their positions
    // and depths.
    glb_set_semi_transparency(0, 0);
    // A 3D triangle pair with precise positions and depths: glows.
    const int xs[4] = {120, 180, 120, 180}, ys[4] = {20, 20, 80, 80};
    // The corners are numbered top left, top right, bottom left, bottom right; the two triangles
    // share the diagonal 1-2 and together fill the square.
    for (const auto& t : {std::array<int, 3>{0, 1, 2}, std::array<int, 3>{1, 3, 2}}) {
        // Precise positions are in 1/65536 of a pixel, so column 120 is passed as 7864320.
        // Position and depth are given anew before each triangle's draw.
        glb_set_precise_triangle(1, xs[t[0]] * 65536, ys[t[0]] * 65536, xs[t[1]] * 65536, ys[t[1]] * 65536,
                                 xs[t[2]] * 65536, ys[t[2]] * 65536);
        glb_set_depth_triangle(1, 2000.0f, 2000.0f, 2000.0f);
        glb_draw_flat_triangle(xs[t[0]], ys[t[0]], xs[t[1]], ys[t[1]], xs[t[2]], ys[t[2]], bright);
    }
    GlBloomDebug before{};
    // A strength of -1 leaves the setting alone, so the call serves to read the counters; the
    // strength still reads 1.0 after the shot.
    gl_renderer_bloom_debug(-1.0f, 0.0f, 0, &before);
    const Image glow = shot("glow.png");
    GlBloomDebug after{};
    gl_renderer_bloom_debug(-1.0f, 0.0f, 0, &after);
    EXPECT_EQ(after.passes, before.passes + 1);
    EXPECT_FLOAT_EQ(after.strength, 1.0f);

    // Nothing is drawn between the two shots, which makes the second one the reference for every
    // pixel.
    ASSERT_EQ(gl_renderer_set_bloom(0.0f), 1);
    const Image plain = shot("plain.png");
    ASSERT_EQ(glow.w, 640);
    ASSERT_EQ(plain.w, 640);
    const Box additive = window_box(120, 140, 60, 60), three_d = window_box(120, 20, 60, 60);
    int glowing_add = 0, glowing_3d = 0;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) {
            // Images hold three bytes per pixel, so this compares red, green and blue at once.
            const bool same = std::memcmp(glow.at(x, y), plain.at(x, y), 3) == 0;
            if (additive.in(x, y))
                glowing_add += !same;
            else if (three_d.in(x, y))
                glowing_3d += !same;
            else
                ASSERT_TRUE(same) << "glow outside the mask at " << x << "," << y;
        }
    // A 60x60 box covers 120x120 window pixels, so more than 7200 of 14400 must differ. Without
    // this lower bound, a bloom that does nothing would pass the test.
    EXPECT_GT(glowing_add, 120 * 120 / 2);
    EXPECT_GT(glowing_3d, 120 * 120 / 2);
    // Window pixel (300, 340) is the centre of the additive box, which spans columns 240..359 and
    // rows 280..399.
    EXPECT_GT(glow.at(300, 340)[0], plain.at(300, 340)[0]) << "the glow brightens";
}

// Here the mask has to be decided per texel: one additive rectangle must glow on its right half
// and stay untouched on its left half.
TEST_F(GlPostfx, TexturedPrimitivesMarkTheMaskBy3DAndAdditiveTexels)
{
    gl_renderer_set_bloom(1.0f);
    // A 16x16 15-bit texture at (640, 0): opaque texels on the left half, STP texels on the right.
    std::vector<uint16_t> texels(16 * 16);
    // Both halves have the same colour and differ only in bit 15: 0x6318 on columns 0..7 and
    // 0xE318 on columns 8..15.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            texels[size_t(y * 16 + x)] = uint16_t(rgb(24, 24, 24) | (x >= 8 ? 0x8000 : 0));
    // Column 640 lies outside the displayed 320 columns, so the texture itself never appears in a
    // shot.
    glb_vram_transfer_in(640, 0, 16, 16, texels.data());
    glb_fill_rect(0, 0, 320, 240, rgb(4, 4, 4));
    // 128 is the neutral modulation on the PlayStation GPU, so the texels keep their own
    // brightness.
    glb_set_color_modulation(128, 128, 128, 1);
    // The low bits give the page's column in steps of 64, 10 * 64 = 640, and the 2 in bits 7 and 8
    // selects 15-bit texels.
    const uint16_t page = uint16_t(10 | 2 << 7);
    // 2D opaque textured rectangle: no glow anywhere.
    glb_draw_textured_rect(20, 20, 16, 16, 0, 0, 0, 0, page);
    // Additive textured rectangle: only its STP half glows.
    glb_set_semi_transparency(1, 1);
    glb_draw_textured_rect(20, 120, 16, 16, 0, 0, 0, 0, page);
    glb_set_semi_transparency(0, 0);
    // 3D textured triangles with precise positions and depths: glow.
    const int xs[4] = {120, 136, 120, 136}, ys[4] = {20, 20, 36, 36}, us[4] = {0, 15, 0, 15}, vs[4] = {0, 0, 15, 15};
    // Blending is off, so the right half's STP texels are drawn opaque here. The whole square is
    // still expected to glow, because of its depth.
    for (const auto& t : {std::array<int, 3>{0, 1, 2}, std::array<int, 3>{1, 3, 2}}) {
        glb_set_precise_triangle(1, xs[t[0]] * 65536, ys[t[0]] * 65536, xs[t[1]] * 65536, ys[t[1]] * 65536,
                                 xs[t[2]] * 65536, ys[t[2]] * 65536);
        glb_set_depth_triangle(1, 1500.0f, 1500.0f, 1500.0f);
        glb_draw_textured_triangle(xs[t[0]], ys[t[0]], us[t[0]], vs[t[0]], xs[t[1]], ys[t[1]], us[t[1]], vs[t[1]],
                                   xs[t[2]], ys[t[2]], us[t[2]], vs[t[2]], 0, 0, page);
    }
    const Image glow = shot("glow.png");
    gl_renderer_set_bloom(0.0f);
    const Image plain = shot("plain.png");
    // The STP half starts at column 20 + 8 = 28, which is window columns 56..71. The rectangle's
    // left half falls to the last branch below and must be equal in both shots.
    const Box stp_half = window_box(28, 120, 8, 16), three_d = window_box(120, 20, 16, 16);
    int in_stp = 0, in_3d = 0;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) {
            const bool same = std::memcmp(glow.at(x, y), plain.at(x, y), 3) == 0;
            if (stp_half.in(x, y))
                in_stp += !same;
            else if (three_d.in(x, y))
                in_3d += !same;
            else
                ASSERT_TRUE(same) << "glow outside the mask at " << x << "," << y;
        }
    EXPECT_GT(in_stp, 16 * 32 / 2);
    EXPECT_GT(in_3d, 32 * 32 / 2);
}

// A native-wide present: the margins' marks come from the wide surface, the centre's (drawn on
// VRAM only under the fast path) from the VRAM surface through the centre note.
TEST_F(GlPostfx, WidePresentsTakeTheCentreMaskFromVram)
{
    gl_renderer_set_bloom(1.0f);
    gl_renderer_set_wide_fast(1);
    // 400 columns are the 320 of the picture plus a margin of 40 on each side.
    glb_wide_configure(400, 40);
    // The picture starts at VRAM column 100, so a local column is x - 100 + 40: the rectangle
    // drawn at 70 lands at 10, the one at 200 at 140.
    ASSERT_NE(glb_wide_set_target(100), nullptr);
    const uint16_t bright = rgb(24, 24, 24);
    glb_set_semi_transparency(1, 1);
    glb_draw_flat_rect(70, 20, 20, 40, bright);    // left margin: local 10..29
    glb_set_semi_transparency(0, 0);
    glb_draw_flat_rect(300, 20, 40, 40, bright);   // 2D centre: local 240..279
    // A batch of its own inside the centre: drawn on VRAM only under the fast path.
    glb_set_semi_transparency(1, 1);
    glb_draw_flat_rect(200, 100, 40, 40, bright);  // centre: local 140..179
    glb_set_semi_transparency(0, 0);
    // The request must come before the present that serves it. The lambda returns an image, so it
    // uses EXPECT; gtest's ASSERT only works in functions returning void.
    const auto wide_shot = [&](const char* name) {
        present_shot_request((dir.path / name).c_str());
        gl_renderer_invalidate_present();
        EXPECT_EQ(gl_renderer_present_wide_fbo(100, 0, 240, 0), 1);
        return load_png(dir.path / name);
    };
    const Image glow = wide_shot("glow.png");
    gl_renderer_set_bloom(0.0f);
    const Image plain = wide_shot("plain.png");
    // TearDown does not undo the wide surface, so it is switched off here, before an assertion can
    // end the test early.
    glb_wide_disable_target();
    glb_wide_configure(0, 0);
    ASSERT_EQ(glow.w, 640);
    // Local column c covers window columns 1.6c..1.6(c+1); rows are doubled.
    const auto box = [](int c, int y, int w, int h) {
        // 640 / 400 gives the factor 1.6. The left edge is rounded down and the right edge up:
        // columns 10..29 become 16..47, and an end at 17.6 becomes 18.
        return Box{int(1.6 * c), 2 * y, int(1.6 * (c + w) + 0.999), 2 * (y + h)};
    };
    const Box margin = box(10, 20, 20, 40), centre = box(140, 100, 40, 40);
    int in_margin = 0, in_centre = 0;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) {
            const bool same = std::memcmp(glow.at(x, y), plain.at(x, y), 3) == 0;
            // At 1.6 window pixels per column an edge can fall inside a pixel, so one pixel around
            // each box may change too.
            if (margin.in(x, y, 1))
                in_margin += !same;
            else if (centre.in(x, y, 1))
                in_centre += !same;
            else
                ASSERT_TRUE(same) << "glow outside the mask at " << x << "," << y;
        }
    EXPECT_GT(in_margin, 32 * 80 / 2);
    EXPECT_GT(in_centre, 64 * 80 / 2);
}

// Uses the pass counters to show what a generated frame costs after a real one. The calls build on
// each other, so their order matters.
TEST_F(GlPostfx, GeneratedFramesReuseTheGlowAndSkipAntiAliasing)
{
    gl_renderer_set_bloom(1.0f);
    gl_renderer_set_post_aa(1);
    glb_set_semi_transparency(1, 1);
    glb_draw_flat_rect(10, 10, 100, 100, rgb(28, 20, 8));
    glb_set_semi_transparency(0, 0);
    shot("real.png");
    GlBloomDebug a{};
    gl_renderer_bloom_debug(-1.0f, 0.0f, 0, &a);
    const uint64_t aa = gl_renderer_post_aa_passes();
    // The leading 0 makes this a generated frame; the anti-aliasing count must stay as the real
    // frame left it.
    postfx_present(0, 0, 0, 0, 640, 480);
    GlBloomDebug b{};
    gl_renderer_bloom_debug(-1.0f, 0.0f, 0, &b);
    EXPECT_EQ(b.reused, a.reused + 7) << "only the composite runs";
    EXPECT_EQ(b.passes, a.passes + 1);
    EXPECT_EQ(gl_renderer_post_aa_passes(), aa);
    // A new visible size drops the mask: generated frames skip bloom until a real frame rebuilds it.
    postfx_present(0, 0, 0, 0, 600, 480);
    GlBloomDebug c{};
    gl_renderer_bloom_debug(-1.0f, 0.0f, 0, &c);
    EXPECT_EQ(c.passes, b.passes);
    shot("real2.png");
    postfx_present(0, 0, 0, 0, 640, 480);
    gl_renderer_bloom_debug(-1.0f, 0.0f, 0, &c);
    // Two more passes since the last check: the real frame that rebuilt the mask and the generated
    // one after it. The 600-wide frame added none.
    EXPECT_EQ(c.passes, b.passes + 2);
}

// The scene has only flat colours, so in the plain shot a pixel is either inside a flat area or
// beside a different colour.
TEST_F(GlPostfx, FxaaChangesOnlyEdgePixels)
{
    glb_fill_rect(0, 0, 320, 240, rgb(2, 4, 6));
    glb_draw_flat_triangle(40, 30, 280, 60, 90, 210, rgb(31, 28, 10));
    glb_draw_flat_triangle(200, 120, 300, 220, 150, 200, rgb(4, 30, 12));
    const Image plain = shot("plain.png");
    const uint64_t passes = gl_renderer_post_aa_passes();
    for (const unsigned mode : {1u, 2u}) {
        ASSERT_EQ(gl_renderer_set_post_aa(mode), 1);
        EXPECT_EQ(gl_renderer_post_aa(), mode);
        const Image aa = shot("aa.png");
        int changed = 0;
        // The outermost ring is left out because the check reads all eight neighbours, at x - 1 to
        // x + 1 and y - 1 to y + 1.
        for (int y = 1; y < 479; ++y)
            for (int x = 1; x < 639; ++x) {
                if (std::memcmp(aa.at(x, y), plain.at(x, y), 3) == 0)
                    continue;
                ++changed;
                bool edge = false;
                for (int dy = -1; dy <= 1 && !edge; ++dy)
                    for (int dx = -1; dx <= 1; ++dx)
                        edge = edge || std::memcmp(plain.at(x + dx, y + dy), plain.at(x, y), 3) != 0;
                ASSERT_TRUE(edge) << "mode " << mode << ": a flat pixel changed at " << x << "," << y;
            }
        // Proves that the mode did something; an unchanged picture would pass the edge check
        // without testing anything.
        EXPECT_GT(changed, 200) << "mode " << mode;
    }
    EXPECT_EQ(gl_renderer_post_aa_passes(), passes + 2);
    // Mode 3 is accepted with 1 but reads back as 0, which means off.
    EXPECT_EQ(gl_renderer_set_post_aa(3), 1);
    EXPECT_EQ(gl_renderer_post_aa(), 0u);
}

// Binary mode keeps the line ends exactly as given, which the CRLF chain below needs. The
// temporary stream closes at the end of the statement, so the file is complete when the function
// returns.
void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

TEST_F(GlPostfx, TwoPassUserChainFromAFolderWithRelativeShaders)
{
    // An ofstream creates no folders, so they must exist before the first write.
    fs::create_directories(dir.path / "fx" / "shaders");
    // The half-size pass proves its size; the composite screens it over the picture.
    write(dir.path / "fx" / "shaders" / "half.glsl",
          "void main() { o = vec4(0.0, 0.0, u_size.x == 320.0 && u_size.y == 240.0 ? 0.5 : 0.0, 1.0); }\n");
    // The factor 0.0 makes u_pic add nothing to the colour, so the result is the half-size pass
    // alone, blended over the picture.
    write(dir.path / "fx" / "shaders" / "comp.glsl",
          "void main() { o = vec4(texture(u_half, v_uv).rgb + 0.0 * texture(u_pic, v_uv).rgb, 0.0); }\n");
    // The shader paths are relative to the chain file's folder, not to the working directory. CRLF
    // line ends and a comment line are part of what must parse.
    write(dir.path / "fx" / "chain.pfx", "pfx 1\r\n# blue screen\r\npass half\r\nshader shaders/half.glsl\r\n"
                                         "input u_tex source\r\nscale 0.5\r\npass comp\r\nshader shaders/comp.glsl\r\n"
                                         "input u_half previous\r\ninput u_pic source\r\nblend screen\r\n");
    // Red fills window columns 0..319, so the sample points below hit red at (10, 10) and black at
    // (600, 400) and (320, 240).
    glb_fill_rect(0, 0, 160, 240, rgb(31, 0, 0));
    const Image plain = shot("plain.png");
    const std::string path = (dir.path / "fx" / "chain.pfx").string();
    testing::internal::CaptureStdout();
    ASSERT_EQ(gl_renderer_set_post_shader(path.c_str()), 1);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(log, "velmora: post shader '" + path + "' (2 passes)\n");
    EXPECT_EQ(gl_renderer_post_shader_loaded(), 1);
    const Image fx = shot("fx.png");
    for (const auto& [x, y] : {std::pair{10, 10}, std::pair{600, 400}, std::pair{320, 240}}) {
        EXPECT_EQ(fx.at(x, y)[0], plain.at(x, y)[0]) << x << "," << y;
        EXPECT_EQ(fx.at(x, y)[1], plain.at(x, y)[1]);
        // Screen blending moves a channel towards 255 by the source's share: blue 0 with 0.5 gives
        // 127.5, and the tolerance of 1 accepts either rounding. Red and green have a source of 0
        // and stay equal.
        EXPECT_NEAR(fx.at(x, y)[2], plain.at(x, y)[2] + 0.5 * (255 - plain.at(x, y)[2]), 1.0) << x << "," << y;
    }
    gl_renderer_set_post_shader("");
    EXPECT_EQ(gl_renderer_post_shader_loaded(), 0);
}

TEST_F(GlPostfx, AShaderThatDoesNotCompileLogsOnceAndTheNextStageRuns)
{
    // The missing semicolon is the compile error this test needs.
    write(dir.path / "bad.glsl", "void main() { o = vec4(1.0) }\n");
    write(dir.path / "bad.pfx", "pfx 1\npass broken\nshader bad.glsl\ninput u_tex source\n");
    const std::string path = (dir.path / "bad.pfx").string();
    glb_fill_rect(0, 0, 320, 240, rgb(0, 31, 0));
    glb_draw_flat_triangle(40, 30, 280, 60, 90, 210, rgb(31, 0, 31));
    testing::internal::CaptureStdout();
    gl_renderer_set_post_shader(path.c_str());
    // Anti-aliasing is the stage after the user chain; its counter shows below that a broken chain
    // does not stop it.
    gl_renderer_set_post_aa(1);
    const uint64_t passes = gl_renderer_post_aa_passes();
    const Image a = shot("a.png");
    const Image b = shot("b.png");
    const std::string log = testing::internal::GetCapturedStdout();
    // The message carries only the first 31 characters of the path, so the expected line is cut
    // the same way.
    const std::string line = "velmora: post effect '" + path.substr(0, 31) + "' pass 'broken' did not compile; effect off\n";
    size_t count = 0;
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1))
        ++count;
    EXPECT_EQ(count, 1u) << log;
    EXPECT_EQ(gl_renderer_post_shader_loaded(), 0);
    // Both shots ran anti-aliasing, although the chain before it was dropped.
    EXPECT_EQ(gl_renderer_post_aa_passes(), passes + 2);
    EXPECT_EQ(a.rgb, b.rgb);
    EXPECT_GE(a.at(5, 5)[1], 248) << "the picture survives";
}

TEST_F(GlPostfx, SettingsClampAndMissingChainsStayOff)
{
    // The strength is kept within 0..2, and NaN becomes 0.
    const struct {
        float in, out;
    } strengths[] = {{0.5f, 0.5f}, {5.0f, 2.0f}, {-1.0f, 0.0f}, {std::nanf(""), 0.0f}};
    for (const auto& s : strengths) {
        gl_renderer_set_bloom(s.in);
        EXPECT_FLOAT_EQ(gl_renderer_get_bloom(), s.out) << s.in;
    }
    const struct {
        const char* env;
        float out;
    } envs[] = {{"3", 2.0f}, {"-0.5", 0.0f}, {"glow", 0.0f}, {"0.75", 0.75f}};
    for (const auto& e : envs) {
        // The variable wins over the argument and is read at each call: 0.1 is passed each time,
        // yet the value from the environment comes back. Text that is not a number gives 0, not
        // the argument.
        setenv("PSX_BLOOM", e.env, 1);
        gl_renderer_set_bloom(0.1f);
        EXPECT_FLOAT_EQ(gl_renderer_get_bloom(), e.out) << e.env;
    }
    // Left set, the variable would override the strengths in the rest of this test and in later
    // ones.
    unsetenv("PSX_BLOOM");
    GlBloomDebug d{};
    gl_renderer_bloom_debug(1.5f, 0.7f, 0, &d);
    EXPECT_FLOAT_EQ(d.strength, 1.5f);
    EXPECT_FLOAT_EQ(d.threshold, 0.7f);
    gl_renderer_bloom_debug(-1.0f, 0.55f, 0, nullptr);
    EXPECT_EQ(gl_renderer_pgxp_render_wanted(), 1) << "the 3D mark needs precise vertices";
    gl_renderer_set_bloom(0.0f);
    EXPECT_EQ(gl_renderer_pgxp_render_wanted(), 0);

    // Nothing configured: presents run no passes.
    const uint64_t before = gl_test_draw_calls();
    shot("none.png");
    const uint64_t plain_draws = gl_test_draw_calls() - before;
    testing::internal::CaptureStdout();
    gl_renderer_set_post_shader((dir.path / "nothere.pfx").c_str());
    // A folder must be refused with the same message as a missing file.
    gl_renderer_set_post_shader(dir.path.c_str());
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("not loaded: cannot open '" + (dir.path / "nothere.pfx").string() + "'"), std::string::npos);
    EXPECT_NE(log.find("not loaded: cannot open '" + dir.path.string() + "'"), std::string::npos) << log;
    EXPECT_EQ(gl_renderer_post_shader_loaded(), 0);
    const uint64_t mid = gl_test_draw_calls();
    const Image im = shot("failed.png");
    EXPECT_EQ(gl_test_draw_calls() - mid, plain_draws) << "a failed chain draws nothing";
    EXPECT_EQ(im.w, 640);
}

TEST_F(GlPostfx, PassesLeaveTheCallersStateAsTheyFoundIt)
{
    gl_renderer_set_bloom(1.0f);
    gl_renderer_set_post_aa(2);
    shot("first.png");
    // Each capability is tried both off and on, so a pass that merely sets a fixed state at its
    // end fails in one of the two rounds.
    for (const bool on : {false, true}) {
        const GLenum caps[] = {GL_BLEND, GL_DEPTH_TEST, GL_SCISSOR_TEST, GL_STENCIL_TEST};
        for (const GLenum cap : caps)
            on ? glEnable(cap) : glDisable(cap);
        // An unusual viewport that a pass over a 640x480 picture would not set by itself.
        glViewport(3, 5, 77, 99);
        const uint64_t before = gl_renderer_post_aa_passes();
        postfx_present(1, 1, 0, 0, 640, 480);
        EXPECT_EQ(gl_renderer_post_aa_passes(), before + 1);
        for (const GLenum cap : caps)
            EXPECT_EQ(glIsEnabled(cap), on ? GL_TRUE : GL_FALSE) << std::hex << cap;
        GLint vp[4] = {};
        glGetIntegerv(GL_VIEWPORT, vp);
        EXPECT_EQ(vp[0], 3);
        EXPECT_EQ(vp[1], 5);
        EXPECT_EQ(vp[2], 77);
        EXPECT_EQ(vp[3], 99);
        GLint unit = 0;
        glGetIntegerv(GL_ACTIVE_TEXTURE, &unit);
        EXPECT_EQ(unit, GL_TEXTURE0);
    }
    // The last round left all four on, which would disturb later drawing on this context.
    for (const GLenum cap : {GL_BLEND, GL_DEPTH_TEST, GL_SCISSOR_TEST, GL_STENCIL_TEST})
        glDisable(cap);
    // Pictures of 7 pixels or less in either direction are left alone.
    const uint64_t before = gl_renderer_post_aa_passes();
    // The size that counts is the visible part: 7 columns here, then 107 columns from -100 with 7
    // in the window, then 100 rows from 475 with 5 in the window.
    postfx_present(1, 1, 0, 0, 7, 480);
    postfx_present(1, 1, -100, 0, 107, 480);
    postfx_present(1, 1, 0, 475, 640, 100);
    EXPECT_EQ(gl_renderer_post_aa_passes(), before);
}

}  // namespace
