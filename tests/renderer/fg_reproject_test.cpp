// Depth reprojection on a real window: two frames of a static scene (a textured wall and a nearer
// textured box, both with view-space sources, and a fixed 2D panel) are recorded through the render
// thread under a pure camera translation, fitted, captured and reprojected; the in-between picture
// is compared with a real render at the half-way camera.
#include "gl_present_support.h"

#include <array>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "fg_history.h"
#include "fg_reproject.h"
#include "gl_state.h"
#include "psx/fg_camera.h"
#include "psx/render_thread.h"

extern "C" const GrBackend GL_BACKEND;
extern "C" const GrBackend GL_RT_BACKEND;

namespace {

constexpr int kH = 256;            // projection scale
constexpr int kWallZ = 1024, kBoxZ = 512;
constexpr uint16_t kPanel = 0x7FE0, kHud = 0x3DEF;
constexpr uint16_t kTexPage = 0x108;  // 15-bit texels at (512, 0)
// Camera of the older and newer frame: the wall moves 4 x 2 px, the box 8 x 4 px; half-way is
// half of that, so every position stays whole.
constexpr int kCamNew[2] = {16, 8};

struct Plane {
    int x0, y0, cols, rows, step, z;
    uint32_t key_base;
};
// Screen rectangles as seen from camera (0, 0), relative to the displayed rectangle.
constexpr Plane kWall{-40, -40, 10, 8, 40, kWallZ, 1};
constexpr Plane kBox{100, 80, 4, 4, 20, kBoxZ, 1000};

// Extra pieces of the id tests, drawn after the scene.
struct Extras {
    bool on = false;
    int hud_x = -1;  // a small source-less HUD triangle that moves between the frames
    bool depth_tris = false;  // two large source-less triangles with recorded depths, valid and NaN
    int object_x = -1;  // a small textured square at the box's depth, moved by this many view units
};

constexpr int kObjX = 200, kObjY = 60, kObjSize = 12;

// Draws the scene from camera (cx, cy) into the buffer starting at row base; with sources, each
// triangle is preceded by its view-space source record.
void draw_scene(const GrBackend& be, int cx, int cy, int base, bool sources, Extras extras = {})
{
    for (const Plane& pl : {kWall, kBox}) {
        const int div = pl.z / kH;  // screen px per view unit: 1 / div
        const auto sx = [&](int i) { return pl.x0 + i * pl.step - cx / div; };
        const auto sy = [&](int j) { return pl.y0 + j * pl.step - cy / div; };
        for (int j = 0; j < pl.rows; ++j)
            for (int i = 0; i < pl.cols; ++i) {
                const int u0 = (i * 7 + j * 3) % 24, v0 = (j * 5 + i) % 24;
                const int ci[4] = {i, i + 1, i, i + 1}, cj[4] = {j, j, j + 1, j + 1};
                for (const auto& tri : {std::array<int, 3>{0, 1, 2}, std::array<int, 3>{1, 3, 2}}) {
                    int first[3], blocks[3][3], sixth[3], xs[3], ys[3], us[3], vs[3];
                    for (int k = 0; k < 3; ++k) {
                        const int c = tri[size_t(k)];
                        first[k] = int(pl.key_base + uint32_t(cj[c] * (pl.cols + 1) + ci[c]));
                        xs[k] = sx(ci[c]);
                        ys[k] = base + sy(cj[c]);
                        blocks[k][0] = (sx(ci[c]) - 160) * div;
                        blocks[k][1] = (sy(cj[c]) - 120) * div;
                        blocks[k][2] = pl.z;
                        sixth[k] = kH;
                        us[k] = u0 + (ci[c] - i) * pl.step;
                        vs[k] = v0 + (cj[c] - j) * pl.step;
                    }
                    if (sources)
                        gl_renderer_fg_source(first, blocks, sixth, xs, ys);
                    be.draw_textured_triangle(xs[0], ys[0], us[0], vs[0], xs[1], ys[1], us[1], vs[1], xs[2], ys[2],
                                              us[2], vs[2], 0, 0, kTexPage);
                }
            }
    }
    be.draw_flat_rect(10, base + 10, 24, 16, kPanel);  // a HUD panel that stays put
    if (!extras.on)
        return;
    if (extras.depth_tris) {
        be.set_depth_triangle(1, 300.0f, 300.0f, 300.0f);
        be.draw_flat_triangle(150, base + 239, 319, base + 239, 319, base + 100, 0x03E0);
        const float nan = std::nanf("");
        be.set_depth_triangle(1, nan, nan, nan);
        be.draw_flat_triangle(0, base + 239, 140, base + 239, 0, base + 90, 0x001F);
    }
    if (extras.hud_x >= 0)
        be.draw_flat_triangle(extras.hud_x, base + 190, extras.hud_x + 30, base + 190, extras.hud_x, base + 215,
                              kHud);
    if (extras.object_x < 0)
        return;
    const int div = kBoxZ / kH;
    const int ox = kObjX + (extras.object_x - cx) / div, oy = kObjY - cy / div;
    const int cxs[4] = {0, kObjSize, 0, kObjSize}, cys[4] = {0, 0, kObjSize, kObjSize};
    for (const auto& tri : {std::array<int, 3>{0, 1, 2}, std::array<int, 3>{1, 3, 2}}) {
        int first[3], blocks[3][3], sixth[3], xs[3], ys[3];
        for (int k = 0; k < 3; ++k) {
            const int c = tri[size_t(k)];
            first[k] = 5000 + c;
            xs[k] = ox + cxs[c];
            ys[k] = base + oy + cys[c];
            blocks[k][0] = (xs[k] - 160) * div;
            blocks[k][1] = (ys[k] - base - 120) * div;
            blocks[k][2] = kBoxZ;
            sixth[k] = kH;
        }
        if (sources)
            gl_renderer_fg_source(first, blocks, sixth, xs, ys);
        be.draw_textured_triangle(xs[0], ys[0], 40 + cxs[tri[0]], cys[tri[0]], xs[1], ys[1], 40 + cxs[tri[1]],
                                  cys[tri[1]], xs[2], ys[2], 40 + cxs[tri[2]], cys[tri[2]], 0, 0, kTexPage);
    }
}

std::vector<uint16_t> texture(void)
{
    std::vector<uint16_t> tex(64 * 64);
    uint32_t seed = 99;
    for (uint16_t& t : tex) {
        seed = seed * 1103515245u + 12345u;
        t = uint16_t(0x8000 | ((seed >> 9) & 0x7FFF));
    }
    return tex;
}

struct Recorded {
    int older = -1, newer = -1;
    std::vector<FgVertexClass> classes;
};

// Records the older frame into rows 0..239 and the newer one into rows 240..479, completes both
// slots, fits the older frame to the newer one and captures both pictures.
bool record(int scale, Recorded* r, Extras older_extras = {}, Extras newer_extras = {})
{
    if (!start(scale, 640, 480))
        return false;
    gr_set_backend(GR_KIND_OPENGL);
    gpu_init();
    const int32_t display[3][4] = {{0, 0, 320, 240}, {0, 240, 320, 240}, {320, 0, 320, 240}};
    std::memcpy(s_fg_buf, display, sizeof display);
    s_fg_nbuf = 3;
    s_fg_on.store(1);
    testing::internal::CaptureStdout();
    const int ok = gl_renderer_render_thread_start(2);
    testing::internal::GetCapturedStdout();
    if (ok != 1)
        return false;
    const std::vector<uint16_t> tex = texture();
    GL_RT_BACKEND.vram_transfer_in(512, 0, 64, 64, tex.data());
    GL_RT_BACKEND.set_draw_offset(0, 0);
    GL_RT_BACKEND.set_draw_area(0, 0, 319, 239);
    draw_scene(GL_RT_BACKEND, 0, 0, 0, true, older_extras);
    GL_RT_BACKEND.set_draw_area(0, 240, 319, 479);
    draw_scene(GL_RT_BACKEND, kCamNew[0], kCamNew[1], 240, true, newer_extras);
    GL_RT_BACKEND.set_draw_area(320, 0, 639, 239);  // a third buffer: the newer frame completes
    GL_RT_BACKEND.fill_rect(320, 0, 16, 16, 0);
    gl_renderer_render_thread_sync("test_fg_reproject");
    gl_renderer_render_thread_stop();
    if (gl_backend_get() != &GL_BACKEND || s_fg_newer < 0 || s_fg_older < 0)
        return false;
    r->older = s_fg_older;
    r->newer = s_fg_newer;
    FgHistorySlot& T = s_fg_l[r->older];
    const FgHistorySlot& S = s_fg_l[r->newer];
    if (!T.valid || !S.valid || S.prims.count == 0 || T.prims.count != S.prims.count)
        return false;
    // The two buffers have different drawing areas, which the fit takes for different views and
    // the HUD match for different pieces: the older frame's primitives are relabelled as if drawn
    // in the newer frame's area (both frames draw the same primitives in the same order).
    for (uint32_t i = 0; i < T.prims.count; ++i) {
        T.prims.items[i].view_key = S.prims.items[i].view_key;
        T.prims.items[i].hash = S.prims.items[i].hash;
    }
    r->classes.assign(size_t(S.prims.count) * 3, FgVertexClass{});
    s_fg_verts = r->classes.data();
    s_fg_verts_cap = int(S.prims.count);
    FgCamParams prm;
    fg_cam_defaults(&prm);
    prm.partial = prm.reproject = 1;
    prm.min_inlier_ratio = 0.3f;
    if (fg_cam_fit(&T.prims, &S.prims, &prm, &s_fg_fit, s_fg_verts) != 1)
        return false;
    s_fg_reproject = 1;
    rp_capture_last_scene(r->older);
    rp_capture_last_scene(r->newer);
    return true;
}

void finish(void)
{
    s_fg_on.store(0);
    s_fg_nbuf = 0;
    s_fg_reproject = 0;
    s_fg_verts = nullptr;
    s_fg_verts_cap = 0;
    fg_test_fail_alloc(0, 0);
    fg_history_free();
    gr_set_backend(GR_KIND_SOFTWARE);
    gl_renderer_shutdown();
}

std::vector<uint16_t> read_vram(int sub)
{
    std::vector<uint16_t> v(1024 * 512);
    gl_test_read_vram(v.data(), sub, sub);
    return v;
}

uint16_t at(const std::vector<uint16_t>& v, int x, int y) { return v[size_t(y) * 1024 + size_t(x)]; }

// Into rows 0..239 (over the older frame) or, at x 320, beside both frames.
int reproject(const Recorded& r, double t, bool with_older, int scale, int x = 0)
{
    return fg_reproject(&s_fg_l[r.newer], with_older ? &s_fg_l[r.older] : nullptr, t, s_hr_fbo, x, 0, 320, 240, 0,
                        scale);
}

bool in_box(int x, int y, int cx, int cy)
{
    const int div = kBoxZ / kH;
    const int x0 = kBox.x0 - cx / div, y0 = kBox.y0 - cy / div;
    return x >= x0 && x < x0 + kBox.cols * kBox.step && y >= y0 && y < y0 + kBox.rows * kBox.step;
}

// Pixels of the half-way picture that cannot be expected to match: within 1 px of the box's edge,
// and wall points that neither real frame shows (behind the box or off the picture in both).
bool excluded(int x, int y)
{
    const int hx = kCamNew[0] / 2, hy = kCamNew[1] / 2;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            if (in_box(x + dx, y + dy, hx, hy) != in_box(x, y, hx, hy))
                return true;
    if (in_box(x, y, hx, hy))
        return false;
    const int wx = kCamNew[0] / 8, wy = kCamNew[1] / 8;  // the wall's half-way shift
    const auto hidden = [](int px, int py, int cx, int cy) {
        return px < 0 || py < 0 || px >= 320 || py >= 240 || in_box(px, py, cx, cy);
    };
    return hidden(x - wx, y - wy, kCamNew[0], kCamNew[1]) && hidden(x + wx, y + wy, 0, 0);
}

// The in-between picture at t = 0.5 equals a real render from the half-way camera except next to
// the box's edges and where neither frame saw the wall; the HUD panel stays where it was.
TEST(FgReproject, HalfWayPictureMatchesARealRenderAtTheHalfWayCamera)
{
    for (int scale : {1, 2}) {
        SCOPED_TRACE(scale);
        Recorded r;
        ASSERT_TRUE(record(scale, &r));
        EXPECT_EQ(s_fg_fit.view[0].ok, 1);
        const uint64_t frames = s_rp_frames, older = s_rp_older_frames;
        ASSERT_EQ(reproject(r, 0.5, true, scale), 1);
        EXPECT_EQ(s_rp_frames, frames + 1);
        EXPECT_EQ(s_rp_older_frames, older + 1);
        EXPECT_GT(s_rp_zn, 0u);
        GL_BACKEND.set_draw_area(0, 240, 319, 479);
        draw_scene(GL_BACKEND, kCamNew[0] / 2, kCamNew[1] / 2, 240, false);
        for (int sub = 0; sub < scale; ++sub) {
            const std::vector<uint16_t> v = read_vram(sub);
            int wrong = 0, skipped = 0, wrong_near = 0;
            for (int y = 0; y < 240; ++y)
                for (int x = 0; x < 320; ++x) {
                    const bool differs = at(v, x, y) != at(v, x, 240 + y);
                    if (excluded(x, y)) {
                        ++skipped;
                        wrong_near += differs;
                    } else {
                        wrong += differs;
                    }
                }
            std::printf("scale %d sub %d: %.2f%% of the picture excluded (%d px, %d of them differ)\n", scale, sub,
                        100.0 * skipped / (320 * 240), skipped, wrong_near);
            EXPECT_EQ(wrong, 0);
            EXPECT_LT(skipped, 320 * 240 / 50);
            EXPECT_EQ(at(v, 20, 20), kPanel);
        }
        finish();
    }
}

// Which passes run: t >= 0.999 leaves the older buffer out, t <= 0.001 with it runs no warp (only
// the resolve), without it the newer frame is still warped.
TEST(FgReproject, PassesFollowThePhase)
{
    Recorded r;
    ASSERT_TRUE(record(1, &r));
    ASSERT_EQ(reproject(r, 0.5, true, 1), 1);  // builds both depth-ID buffers
    constexpr uint64_t kCountedPerWarp = 2;     // the grid-point and cell steps; the mesh is indexed
    struct Case {
        double t;
        bool with_older;
        uint64_t warps, older_used;
    } cases[] = {{0.4, true, 2, 1}, {0.9995, true, 1, 0}, {0.0005, true, 0, 1}, {0.0005, false, 1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.t);
        const uint64_t draws = gl_test_draw_calls(), older = s_rp_older_frames;
        ASSERT_EQ(reproject(r, c.t, c.with_older, 1), 1);
        EXPECT_EQ(gl_test_draw_calls() - draws, 1 + kCountedPerWarp * c.warps);
        EXPECT_EQ(s_rp_older_frames - older, c.older_used);
    }
    // The depth-ID buffer is kept while the newer frame's capture is the same and rebuilt after a
    // new one (the next flip): its runs are drawn again.
    const auto draws_of = [&](double t) {
        const uint64_t before = gl_test_draw_calls();
        EXPECT_EQ(reproject(r, t, false, 1), 1);
        return gl_test_draw_calls() - before;
    };
    EXPECT_EQ(draws_of(0.6), 1 + kCountedPerWarp);
    rp_capture_last_scene(r.newer);
    EXPECT_GT(draws_of(0.6), 1 + kCountedPerWarp);
    EXPECT_EQ(draws_of(0.7), 1 + kCountedPerWarp);
    finish();
}

// Failures fall back and are counted: no capture at the asked scale, and allocation failures while
// the depth-ID buffer is built; the GL switches are as they were.
TEST(FgReproject, FailuresFallBackAndAreCounted)
{
    Recorded r;
    ASSERT_TRUE(record(1, &r));
    glEnable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    const uint64_t fallback = s_rp_fallback;
    EXPECT_EQ(reproject(r, 0.5, true, 2), 0);  // the captures are at scale 1
    EXPECT_EQ(s_rp_fallback, fallback + 1);
    EXPECT_TRUE(glIsEnabled(GL_SCISSOR_TEST));
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    glDisable(GL_SCISSOR_TEST);

    // The first allocation of a fresh build is the HUD flag array, later ones the vertex list.
    int failed = 0;
    for (int after = 0; after < 6; ++after) {
        SCOPED_TRACE(after);
        rp_free();
        rp_capture_last_scene(r.older);
        rp_capture_last_scene(r.newer);
        const uint64_t before = s_rp_fallback;
        fg_test_fail_alloc(after, 1000);
        const int ok = reproject(r, 0.5, true, 1);
        fg_test_fail_alloc(0, 0);
        EXPECT_EQ(s_rp_fallback, before + (ok ? 0 : 1));
        failed += ok == 0;
    }
    EXPECT_GE(failed, 2);
    rp_free();
    rp_capture_last_scene(r.older);
    rp_capture_last_scene(r.newer);
    EXPECT_EQ(reproject(r, 0.5, true, 1), 1);
    finish();
}

// The ids as PSX_RP_DEBUG=2 paints them, and what the resolve shows for them: warped geometry and a
// source-less triangle with recorded depths are id 1 (black), the fixed panel and a triangle with
// NaN depths id 0 (red, half blue), a moving HUD triangle id 3 (red, blue) where the older frame did not
// have it. Under a moving HUD piece the resolve shows the older frame, or with PSX_RP_NOPREV=1 the
// newer one.
TEST(FgReproject, IdsAndTheirResolve)
{
    Extras older_x{true, 240, true}, newer_x{true, 250, true};
    Recorded r;
    ASSERT_TRUE(record(1, &r, older_x, newer_x));
    struct Case {
        const char* debug;
        const char* noprev;
    } cases[] = {{"2", nullptr}, {nullptr, nullptr}, {nullptr, "1"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.debug ? "debug" : c.noprev ? "noprev" : "plain");
        for (const auto& [name, value] : {std::pair{"PSX_RP_DEBUG", c.debug}, {"PSX_RP_NOPREV", c.noprev}})
            value ? setenv(name, value, 1) : unsetenv(name);
        rp_free();  // the switches are read when the programs are built
        rp_capture_last_scene(r.older);
        rp_capture_last_scene(r.newer);
        ASSERT_EQ(reproject(r, 0.5, true, 1, 320), 1);
        const std::vector<uint16_t> v = read_vram(0);
        const auto out = [&](int x, int y) { return at(v, 320 + x, y) & 0x7FFF; };
        const auto older = [&](int x, int y) { return at(v, x, y) & 0x7FFF; };
        const auto newer = [&](int x, int y) { return at(v, x, 240 + y) & 0x7FFF; };
        constexpr uint16_t kId0 = 31 | (16 << 10), kId3 = 31 | (31 << 10);
        const int hud_x = 272, hud_y = 192;  // under the newer HUD only
        ASSERT_EQ(newer(hud_x, hud_y), kHud);
        ASSERT_NE(older(hud_x, hud_y), kHud);
        if (c.debug) {
            EXPECT_EQ(out(100, 30), 0);      // wall
            EXPECT_EQ(out(130, 110), 0);     // box
            EXPECT_EQ(out(300, 200), 0);     // recorded depths
            EXPECT_EQ(out(20, 20), kId0);    // panel
            EXPECT_EQ(out(10, 230), kId0);   // NaN depths
            EXPECT_EQ(out(hud_x, hud_y), kId3);
            EXPECT_EQ(out(245, 195), kId0);  // the older HUD's place
        } else {
            EXPECT_EQ(out(20, 20), kPanel);
            EXPECT_EQ(out(10, 230), newer(10, 230));
            EXPECT_EQ(out(hud_x, hud_y), c.noprev ? newer(hud_x, hud_y) : older(hud_x, hud_y));
        }
    }
    unsetenv("PSX_RP_DEBUG");
    unsetenv("PSX_RP_NOPREV");
    rp_free();
    finish();
}

// An object moving on its own is left out of the warp and drawn afterwards by the objects-only
// replay at its half-way place, where it matches a real render of the half-way scene.
TEST(FgReproject, ObjectsOnlyReplayDrawsAMovingObjectAtItsHalfWayPlace)
{
    Recorded r;
    ASSERT_TRUE(record(1, &r, Extras{true, -1, false, 0}, Extras{true, -1, false, 24}));
    const FgHistorySlot& S = s_fg_l[r.newer];
    int cars = 0;
    for (uint32_t i = 0; i < S.prims.count; ++i)
        cars += rp_is_car(&S.prims, int(i));
    EXPECT_EQ(cars, 2);
    ASSERT_EQ(fg_reproject(&S, &s_fg_l[r.older], 0.5, s_hr_fbo, 0, 240, 320, 240, 0, 1), 1);
    // The half-way place of the object (view x moved by 12 of 24, camera half-way).
    const int hx = kObjX + (12 - kCamNew[0] / 2) / 2, hy = kObjY - kCamNew[1] / 4;
    GL_BACKEND.set_draw_area(0, 0, 319, 239);
    draw_scene(GL_BACKEND, kCamNew[0] / 2, kCamNew[1] / 2, 0, false, Extras{true, -1, false, 12});
    const auto interior_diff = [&] {
        const std::vector<uint16_t> v = read_vram(0);
        int diff = 0;
        for (int y = hy + 1; y < hy + kObjSize - 1; ++y)
            for (int x = hx + 1; x < hx + kObjSize - 1; ++x)
                diff += at(v, x, y) != at(v, x, 240 + y);
        return diff;
    };
    EXPECT_GT(interior_diff(), 0);
    s_fg_replay_objects_only = 1;
    fg_replay(&s_fg_l[r.older], &S, 0.5, 0);
    s_fg_replay_objects_only = 0;
    EXPECT_EQ(interior_diff(), 0);
    finish();
}

// When the programs cannot be built the method turns to replay and nothing is counted as a
// fallback; selecting reprojection again builds them.
TEST(FgReproject, ProgramFailureSwitchesToReplay)
{
    Recorded r;
    ASSERT_TRUE(record(1, &r));
    rp_free();
    rp_test_fail_programs(1);
    const uint64_t fallback = s_rp_fallback;
    testing::internal::CaptureStdout();
    EXPECT_EQ(rp_resources(), 0);
    EXPECT_EQ(reproject(r, 0.5, true, 1), 0);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("velmora: GL shader compile failed"), std::string::npos) << log;
    EXPECT_EQ(s_fg_reproject, 0);
    EXPECT_EQ(s_rp_fallback, fallback);
    rp_test_fail_programs(0);
    s_fg_reproject = 1;
    rp_capture_last_scene(r.older);
    rp_capture_last_scene(r.newer);
    EXPECT_EQ(reproject(r, 0.5, true, 1), 1);
    finish();
}

// The depth scale is the median ratio of view depth to recorded depth, 1.0 below 16 usable ratios.
TEST(FgReprojectScale, MedianOfDepthRatios)
{
    struct Case {
        int keyed;       // vertices with a source, a view depth and a recorded depth
        int unusable;    // vertices with NaN or sub-1 depths
        float expected;
    } cases[] = {{15, 30, 1.0f}, {16, 0, 2.0f}, {30, 9, 2.0f}, {0, 60, 1.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keyed);
        FgHistorySlot slot{};
        std::vector<FgPrim> prims(size_t((c.keyed + c.unusable + 2) / 3));
        int n = 0;
        for (FgPrim& p : prims)
            for (int k = 0; k < 3; ++k, ++n) {
                p.src[k] = uint32_t(n + 1);
                if (n < c.keyed) {
                    p.depth[k] = 100.0f + float(n);
                    p.pos[3 * k + 2] = 2.0f * p.depth[k];
                } else {
                    p.depth[k] = n % 2 ? std::nanf("") : 0.5f;
                    p.pos[3 * k + 2] = 50.0f;
                }
            }
        slot.prims = FgPrimSet{prims.data(), uint32_t(prims.size()), uint32_t(prims.size())};
        EXPECT_FLOAT_EQ(rp_pz_scale(&slot), c.expected);
    }
    rp_free();
}

// A primitive is an object moving on its own when a vertex of it lies, in the older frame, farther
// than 4 % of its depth (plus 1) from where the camera motion alone would have carried it.
TEST(FgReprojectCar, ObjectsAgainstTheCameraMotion)
{
    FgCamFit fit{};
    fit.ok = 1;
    fit.views = 1;
    fit.view[0].ok = 1;
    fit.view[0].rotation[0] = 1;
    fit.view[0].translation[0] = 10;  // older point P is at P + (10, 0, 0) in the newer frame
    const FgCamFit saved = s_fg_fit;
    s_fg_fit = fit;
    struct Case {
        uint8_t cls;
        float own_move;  // x movement of vertex 1 beyond the camera's, view units at depth 100
        int car;
    } cases[] = {{FG_CLS_OBJECT, 0.0f, 0}, {FG_CLS_OBJECT, 3.9f, 0}, {FG_CLS_OBJECT, 4.1f, 1},
                 {FG_CLS_OBJECT, -30.0f, 1}, {FG_CLS_CAMERA, 30.0f, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.own_move);
        FgPrim p{};
        std::vector<FgVertexClass> cls(3);
        for (int k = 0; k < 3; ++k) {
            p.pos[3 * k] = float(10 * k);
            p.pos[3 * k + 1] = 5.0f;
            p.pos[3 * k + 2] = 99.0f;
            cls[size_t(k)] = FgVertexClass{c.cls, 0, 1, {p.pos[3 * k] - 10.0f, 5.0f, 99.0f}};
        }
        cls[1].other[0] += c.own_move;
        FgPrimSet set{&p, 1, 1};
        s_fg_verts = cls.data();
        s_fg_verts_cap = 1;
        EXPECT_EQ(rp_is_car(&set, 0), c.car);
        EXPECT_EQ(rp_is_car(&set, 1), 0);  // no such primitive
    }
    s_fg_verts = nullptr;
    s_fg_verts_cap = 0;
    s_fg_fit = saved;
}

}  // namespace
