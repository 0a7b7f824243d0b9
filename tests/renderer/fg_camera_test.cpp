// Camera-motion fit and placement on synthetic frames: known rigid motions recovered, verdicts and
// their texts, vertex classes, placement identities and the neighbour rules, HUD pairing, affine
// maps, allocation failures and random (hostile) sets.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "psx/fg_camera.h"

namespace {

constexpr float kH = 300.0f;

struct Vec {
    double x, y, z;
};

// A rotation of angle a about the unit axis, as the fit's quaternion (w >= 0).
void axis_quat(Vec axis, double a, double q[4])
{
    const double n = std::sqrt(axis.x * axis.x + axis.y * axis.y + axis.z * axis.z);
    q[0] = std::cos(a / 2);
    q[1] = std::sin(a / 2) * axis.x / n;
    q[2] = std::sin(a / 2) * axis.y / n;
    q[3] = std::sin(a / 2) * axis.z / n;
}

Vec rotate(const double q[4], Vec p)
{
    const double w = q[0], x = q[1], y = q[2], z = q[3];
    return {(1 - 2 * (y * y + z * z)) * p.x + 2 * (x * y - w * z) * p.y + 2 * (x * z + w * y) * p.z,
            2 * (x * y + w * z) * p.x + (1 - 2 * (x * x + z * z)) * p.y + 2 * (y * z - w * x) * p.z,
            2 * (x * z - w * y) * p.x + 2 * (y * z + w * x) * p.y + (1 - 2 * (x * x + y * y)) * p.z};
}

// A set of view-space points; every triangle takes three of them (by key) in one view.
struct Scene {
    std::vector<Vec> pts;  // index = key - 1
};

Scene random_scene(int n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> xy(-200, 200), z(300, 900);
    Scene s;
    for (int i = 0; i < n; ++i)
        s.pts.push_back({xy(rng), xy(rng), z(rng)});
    return s;
}

void set_vertex(FgPrim& p, int v, uint32_t key, Vec q)
{
    p.src[v] = key;
    p.pos[3 * v] = float(q.x), p.pos[3 * v + 1] = float(q.y), p.pos[3 * v + 2] = float(q.z);
    p.scale[v] = kH;
    p.sx[v] = float(kH * q.x / q.z);
    p.sy[v] = float(kH * q.y / q.z);
    p.depth[v] = float(q.z);
}

FgPrim make_prim(uint32_t view_key)
{
    FgPrim p{};
    p.view_key = view_key;
    p.hash = 77;
    p.area[0] = -160, p.area[1] = -120, p.area[2] = 160, p.area[3] = 120;
    return p;
}

// Frame with one triangle per three consecutive keys (keys 1..n), points moved by (q, t).
void build_frame(FgPrimSet* set, const Scene& s, const double q[4], Vec t, uint32_t view_key = 1,
                 uint32_t key_base = 0)
{
    for (size_t i = 0; i + 2 < s.pts.size(); i += 3) {
        FgPrim p = make_prim(view_key);
        for (int v = 0; v < 3; ++v) {
            Vec r = rotate(q, s.pts[i + v]);
            set_vertex(p, v, uint32_t(key_base + i + v + 1), {r.x + t.x, r.y + t.y, r.z + t.z});
        }
        ASSERT_TRUE(fg_prims_add(set, &p));
    }
}

const double kIdentity[4] = {1, 0, 0, 0};

struct Fit {
    FgPrimSet a{}, b{};
    FgCamParams prm{};
    FgCamFit fit{};
    std::vector<FgVertexClass> cls;
    Fit() { fg_cam_defaults(&prm); }
    ~Fit()
    {
        fg_prims_free(&a);
        fg_prims_free(&b);
    }
    int run()
    {
        cls.assign(size_t(b.count) * 3 + 1, FgVertexClass{9, 9, 9, {}});
        return fg_cam_fit(&a, &b, &prm, &fit, cls.data());
    }
};

TEST(FgCamera, HashIsFnv1aOverWordsLowestByteFirst)
{
    const uint32_t words[2] = {0x64636261u, 0x00000065u};  // "abcde" and three zero bytes
    uint32_t want = 0x811C9DC5u;
    for (uint8_t byte : {0x61, 0x62, 0x63, 0x64, 0x65, 0, 0, 0}) {
        want ^= byte;
        want *= 16777619u;
    }
    EXPECT_EQ(fg_hash(0x811C9DC5u, words, 2), want);
    EXPECT_EQ(fg_hash(0x811C9DC5u, words, 0), 0x811C9DC5u);
    const uint32_t a = 0x61;
    EXPECT_EQ(fg_hash(0x811C9DC5u, &a, 1), 0xF5E1D3E4u);  // "a\0\0\0"
}

TEST(FgCamera, PrimSetGrowsFrom1024AndFailedGrowthLeavesItUnchanged)
{
    FgPrimSet s{};
    FgPrim p = make_prim(1);
    ASSERT_TRUE(fg_prims_add(&s, &p));
    EXPECT_EQ(s.capacity, 1024u);
    for (int i = 1; i < 1024; ++i)
        ASSERT_TRUE(fg_prims_add(&s, &p));
    const FgPrim* items = s.items;
    fg_test_fail_alloc(0, 1);
    p.cmd = 5;
    EXPECT_FALSE(fg_prims_add(&s, &p));
    EXPECT_EQ(s.count, 1024u);
    EXPECT_EQ(s.capacity, 1024u);
    EXPECT_EQ(s.items, items);
    EXPECT_TRUE(fg_prims_add(&s, &p));
    EXPECT_EQ(s.capacity, 2048u);
    EXPECT_EQ(s.items[1024].cmd, 5u);
    fg_prims_reset(&s);
    EXPECT_EQ(s.count, 0u);
    EXPECT_EQ(s.capacity, 2048u);
    fg_prims_free(&s);
    EXPECT_EQ(s.items, nullptr);
    EXPECT_EQ(s.capacity, 0u);
}

TEST(FgCamera, RecoversAKnownRotationAndTranslation)
{
    const Scene sc = random_scene(3 * 120, 1);
    double q[4];
    axis_quat({0.3, 1.0, -0.2}, 0.1, q);
    const Vec t{12.5, -7.25, 30.0};
    Fit f;
    build_frame(&f.a, sc, kIdentity, {0, 0, 0});
    build_frame(&f.b, sc, q, t);
    ASSERT_EQ(f.run(), 1) << (f.fit.reason ? f.fit.reason : "");
    const FgCamView& v = f.fit.view[0];
    EXPECT_EQ(f.fit.views, 1u);
    EXPECT_EQ(v.pairs, 360u);
    EXPECT_EQ(v.sources, 360u);
    EXPECT_EQ(v.inliers, 360u);
    // The angle between the fitted and the true rotation.
    const double dot = v.rotation[0] * q[0] + v.rotation[1] * q[1] + v.rotation[2] * q[2] + v.rotation[3] * q[3];
    EXPECT_LT(2 * std::acos(std::min(1.0, std::fabs(dot))), 1e-6);
    const double spread = 900;  // extent of the points
    EXPECT_NEAR(v.translation[0], t.x, 1e-6 * spread);
    EXPECT_NEAR(v.translation[1], t.y, 1e-6 * spread);
    EXPECT_NEAR(v.translation[2], t.z, 1e-6 * spread);
    EXPECT_EQ(f.fit.place_camera, 360u);
    EXPECT_EQ(f.fit.prims, 120u);

    // Deterministic: the same sets give the same fit.
    const FgCamFit first = f.fit;
    f.run();
    EXPECT_EQ(std::memcmp(&first.view[0].rotation, &f.fit.view[0].rotation, sizeof first.view[0].rotation), 0);
}

TEST(FgCamera, VerdictsOnRotationPairsAndInliers)
{
    const Scene sc = random_scene(3 * 40, 2);
    struct Case {
        double angle;
        int pairs_prims;  // triangles shared with frame A
        int moved;        // points of B moved far away (outliers)
        int ok;
        const char* reason;
    } const cases[] = {
        {0.34, 40, 0, 1, nullptr},
        {0.36, 40, 0, 0, "camera turned too far"},
        {0.05, 8, 0, 1, nullptr},   // 24 pairs
        {0.05, 7, 0, 0, nullptr},   // 21 pairs, but only 7 source triangles: the view fails alone
        {0.05, 40, 70, 0, "few inliers"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.angle << " rad, " << c.pairs_prims << " triangles");
        Fit f;
        double q[4];
        axis_quat({0, 1, 0}, c.angle, q);
        Scene part = sc;
        part.pts.resize(size_t(c.pairs_prims) * 3);
        build_frame(&f.a, part, kIdentity, {0, 0, 0});
        Scene moved = part;
        for (int i = 0; i < c.moved && i < int(moved.pts.size()); ++i)
            moved.pts[size_t(i)].x += 37.0 * (i + 1);
        build_frame(&f.b, moved, q, {0, 0, 0});
        const int r = f.run();
        if (c.pairs_prims == 7) {
            // Fewer source triangles than min_pairs: the fit stands, the view's vertices stay unchanged.
            EXPECT_EQ(r, 1);
            EXPECT_STREQ(f.fit.view[0].reason, "few pairs");
            EXPECT_EQ(f.fit.place_unchanged, 21u);
            continue;
        }
        EXPECT_EQ(r, c.ok);
        EXPECT_EQ(f.fit.ok, c.ok);
        if (c.reason) {
            EXPECT_STREQ(f.fit.reason, c.reason);
            EXPECT_STREQ(f.fit.view[0].reason, c.reason);
            for (size_t i = 0; i < size_t(f.fit.prims) * 3; ++i)
                ASSERT_EQ(f.cls[i].cls, 0);
        } else {
            EXPECT_EQ(f.fit.reason, nullptr);
        }
    }
}

TEST(FgCamera, PairCountAgainstMinPairs)
{
    const Scene sc = random_scene(3 * 30, 3);
    for (int pairs : {23, 24}) {
        SCOPED_TRACE(pairs);
        Fit f;
        build_frame(&f.a, sc, kIdentity, {0, 0, 0});
        // Frame B keeps every triangle, but only `pairs` of its keys exist in A.
        Scene b = sc;
        build_frame(&f.b, b, kIdentity, {1, 2, 3}, 1, 0);
        for (uint32_t i = 0; i < f.b.count; ++i)
            for (int v = 0; v < 3; ++v)
                if (f.b.items[i].src[v] > uint32_t(pairs))
                    f.b.items[i].src[v] += 1000;
        const int r = f.run();
        EXPECT_EQ(f.fit.view[0].pairs, uint32_t(pairs));
        if (pairs == 23) {
            EXPECT_EQ(r, 0);
            EXPECT_STREQ(f.fit.reason, "few pairs");
        } else {
            // 24 pairs, all inliers: the view passes; unmatched vertices are still camera vertices.
            EXPECT_EQ(r, 1);
            EXPECT_EQ(f.fit.view[0].inliers, 24u);
            EXPECT_EQ(f.fit.place_camera, 90u);
            int matched = 0;
            for (size_t i = 0; i < 90; ++i)
                matched += f.cls[i].matched;
            EXPECT_EQ(matched, 24);
        }
    }
    // 24 pairs with 12 inliers: the ratio test passes (12 >= 0.5 x 24), the count test does not.
    Fit f;
    Scene part = sc;
    part.pts.resize(24);
    build_frame(&f.a, part, kIdentity, {0, 0, 0});
    Scene moved = part;
    for (int i = 0; i < 12; ++i)
        moved.pts[size_t(2 * i)].y += 40.0 * (i + 1);
    build_frame(&f.b, moved, kIdentity, {0, 0, 0});
    f.prm.min_pairs = 24;
    EXPECT_EQ(f.run(), 1);  // 8 triangles: fewer than min_pairs, so the failing view leaves the fit
    EXPECT_EQ(f.fit.view[0].pairs, 24u);
    EXPECT_EQ(f.fit.view[0].inliers, 12u);
    EXPECT_STREQ(f.fit.view[0].reason, "few inliers");
}

// With one iteration the fit draws exactly one sample: the three pair indices of the first three
// states of the sequence that starts at pairs XOR 0x9E3779B9. Only those three pairs agree on a
// motion; every other pair moved on its own.
TEST(FgCamera, TheSampleIndicesFollowThePairCount)
{
    int tried = 0;
    for (uint32_t n = 30; n < 90 && tried < 4; n += 3) {
        SCOPED_TRACE(n);
        uint32_t st = n ^ 0x9E3779B9u, idx[3];
        for (uint32_t& i : idx) {
            st = 1664525u * st + 1013904223u;
            i = (st >> 8) % n;
        }
        if (idx[0] == idx[1] || idx[0] == idx[2] || idx[1] == idx[2])
            continue;  // that count's only sample draws a pair twice
        ++tried;
        const Scene sc = random_scene(int(n), 10 + n);
        Fit f;
        build_frame(&f.a, sc, kIdentity, {0, 0, 0});
        Scene moved = sc;
        std::mt19937 rng(n);
        std::uniform_real_distribution<double> off(20, 40);
        for (uint32_t i = 0; i < n; ++i)
            if (i != idx[0] && i != idx[1] && i != idx[2]) {
                moved.pts[i].x += (rng() % 2 ? 1 : -1) * off(rng);
                moved.pts[i].y += (rng() % 2 ? 1 : -1) * off(rng);
            }
        build_frame(&f.b, moved, kIdentity, {0, 0, 0});
        f.prm.iterations = 1;
        f.prm.min_pairs = 3;
        f.prm.min_inlier_ratio = 0;
        ASSERT_EQ(f.run(), 1) << (f.fit.reason ? f.fit.reason : "");
        EXPECT_EQ(f.fit.view[0].inliers, 3u);
        for (uint32_t i = 0; i < n; ++i)
            EXPECT_EQ(f.cls[i].cls, (i == idx[0] || i == idx[1] || i == idx[2]) ? FG_CLS_CAMERA : FG_CLS_OBJECT)
                << i;
    }
    EXPECT_EQ(tried, 4);
}

TEST(FgCamera, WholeFitFailures)
{
    {
        Fit f;
        EXPECT_EQ(f.run(), 0);
        EXPECT_STREQ(f.fit.reason, "no projections");
    }
    {
        Fit f;
        FgPrim p = make_prim(1);
        for (int i = 0; i < 5; ++i)
            ASSERT_TRUE(fg_prims_add(&f.b, &p));  // no source keys
        EXPECT_EQ(f.run(), 0);
        EXPECT_STREQ(f.fit.reason, "no projections");
        for (int i = 0; i < 15; ++i)
            EXPECT_EQ(f.cls[size_t(i)].cls, 0);
        EXPECT_EQ(f.cls[0].view, -1);
    }
    {
        Fit f;
        for (uint32_t k = 1; k <= 5; ++k) {
            FgPrim p = make_prim(k);
            set_vertex(p, 0, k, {1, 2, 300});
            ASSERT_TRUE(fg_prims_add(&f.b, &p));
        }
        EXPECT_EQ(f.run(), 0);
        EXPECT_STREQ(f.fit.reason, "too many views");
        EXPECT_EQ(f.fit.view[0].pairs, 0u);
    }
    {
        const Scene sc = random_scene(90, 4);
        Fit f;
        build_frame(&f.a, sc, kIdentity, {0, 0, 0});
        build_frame(&f.b, sc, kIdentity, {600, 0, 600});  // half the median depth is about 600
        EXPECT_EQ(f.run(), 0);
        EXPECT_STREQ(f.fit.reason, "camera moved too far");
        f.prm.iterations = 0;
        EXPECT_EQ(f.run(), 0);
        EXPECT_STREQ(f.fit.reason, "no consistent camera");
        f.prm.iterations = 64;
        fg_test_fail_alloc(0, 1);
        EXPECT_EQ(f.run(), 0);
        EXPECT_STREQ(f.fit.reason, "out of memory");
        fg_test_fail_alloc(0, 0);
    }
}

TEST(FgCamera, AmbiguousKeysPairOnlyWithAClearNearest)
{
    for (double d2 : {2.0, 1.9, 0.0}) {
        SCOPED_TRACE(d2);
        const Scene sc = random_scene(3 * 30, 5);
        Fit f;
        build_frame(&f.a, sc, kIdentity, {0, 0, 0});
        build_frame(&f.b, sc, kIdentity, {0, 0, 0});
        // Key 1 occurs a second time in A: at distance 1 (the true point) and d2.
        if (d2 > 0) {
            FgPrim extra = make_prim(1);
            const Vec p = sc.pts[0];
            set_vertex(extra, 0, 1, {p.x + 1, p.y, p.z});
            set_vertex(extra, 1, 1, {p.x + d2, p.y, p.z});
            ASSERT_TRUE(fg_prims_add(&f.a, &extra));
            f.a.items[0].pos[0] += 100;  // the original point of key 1 moves away from both
        }
        ASSERT_EQ(f.run(), 1);
        const uint32_t want = d2 == 0 ? 90 : (d2 >= 2.0 ? 90 : 89);
        EXPECT_EQ(f.fit.view[0].pairs, want);
    }
}

// Frames with objects, unmatched and source-less vertices, for the class rules.
TEST(FgCamera, ObjectsNeighboursAndUnchangedAreClassifiedAsStated)
{
    const Scene sc = random_scene(3 * 40, 6);
    Fit f;
    build_frame(&f.a, sc, kIdentity, {0, 0, 0});
    build_frame(&f.b, sc, kIdentity, {3, 0, 0});
    // Triangle 0: vertex 0 moved on its own by 20 units (an object: beyond the pixel tolerance,
    // within a quarter of its depth), vertex 1 has a key frame A never saw (unmatched).
    f.b.items[0].pos[0] += 20;
    f.b.items[0].src[1] = 5000;
    // Triangle 1: vertex 2 has no source; the other two are camera vertices.
    f.b.items[1].src[2] = 0;
    // Triangle 2: no sources at all (unchanged), but in the view.
    for (int v = 0; v < 3; ++v)
        f.b.items[2].src[v] = 0;
    ASSERT_EQ(f.run(), 1) << f.fit.reason;
    const FgVertexClass* c = f.cls.data();
    EXPECT_EQ(c[0].cls, FG_CLS_OBJECT);
    EXPECT_EQ(c[0].matched, 1);
    EXPECT_FLOAT_EQ(c[0].other[0], float(sc.pts[0].x));
    EXPECT_EQ(c[1].cls, FG_CLS_NEIGHBOUR);  // unmatched camera vertex of an object's triangle
    EXPECT_EQ(c[1].matched, 0);
    EXPECT_EQ(c[2].cls, FG_CLS_CAMERA);
    EXPECT_EQ(c[5].cls, FG_CLS_NEIGHBOUR);  // source-less corner
    EXPECT_EQ(c[5].view, 0);
    for (int v = 6; v < 9; ++v) {
        EXPECT_EQ(c[v].cls, FG_CLS_UNCHANGED);
        EXPECT_EQ(c[v].view, -1);
    }
    EXPECT_EQ(f.fit.place_object, 1u);
    EXPECT_EQ(f.fit.place_neighbour, 2u);
    EXPECT_EQ(f.fit.place_unchanged, 3u);
    EXPECT_EQ(f.fit.place_camera, 120u - 6u);
}

TEST(FgCamera, TwoViewsInPartialModeKeepThePassingOne)
{
    const Scene sc = random_scene(3 * 30, 7);
    Fit f;
    build_frame(&f.a, sc, kIdentity, {0, 0, 0}, 1);
    build_frame(&f.a, sc, kIdentity, {0, 0, 0}, 2, 1000);
    double q[4];
    axis_quat({1, 0, 0}, 0.6, q);
    build_frame(&f.b, sc, kIdentity, {2, 0, 0}, 1);
    build_frame(&f.b, sc, q, {0, 0, 0}, 2, 1000);  // turned too far
    EXPECT_EQ(f.run(), 0);
    EXPECT_STREQ(f.fit.reason, "camera turned too far");
    f.prm.partial = 1;
    EXPECT_EQ(f.run(), 1);
    EXPECT_EQ(f.fit.ok, 1);
    EXPECT_EQ(f.fit.view[0].ok, 1);
    EXPECT_EQ(f.fit.view[1].ok, 0);
    for (size_t i = 90; i < 180; ++i) {
        ASSERT_EQ(f.cls[i].cls, 0);
        ASSERT_EQ(f.cls[i].view, -1);
    }
    EXPECT_EQ(f.fit.place_camera, 90u);
}

// --- placement ---------------------------------------------------------------------------------

TEST(FgCamera, PlacementAtZeroAndOneGivesTheTwoFrames)
{
    const Scene sc = random_scene(3 * 60, 8);
    double q[4];
    axis_quat({0.2, 1, 0.1}, 0.2, q);
    Fit f;
    build_frame(&f.a, sc, kIdentity, {0, 0, 0});
    build_frame(&f.b, sc, q, {10, -5, 20});
    f.b.items[0].pos[1] += 15;  // one object vertex
    f.b.items[0].sy[0] = float(kH * f.b.items[0].pos[1] / f.b.items[0].pos[2]);
    ASSERT_EQ(f.run(), 1);
    ASSERT_EQ(f.cls[0].cls, FG_CLS_OBJECT);
    std::vector<float> px(180), py(180);
    for (double t : {1.0, 1.5}) {
        fg_cam_place(&f.b, &f.fit, f.cls.data(), t, px.data(), py.data(), nullptr);
        for (size_t j = 0; j < 180; ++j) {
            ASSERT_EQ(px[j], f.b.items[j / 3].sx[j % 3]);
            ASSERT_EQ(py[j], f.b.items[j / 3].sy[j % 3]);
        }
    }
    fg_cam_place(&f.b, &f.fit, f.cls.data(), 0, px.data(), py.data(), nullptr);
    for (size_t j = 0; j < 180; ++j) {
        ASSERT_NEAR(px[j], f.a.items[j / 3].sx[j % 3], 2e-3) << j;
        ASSERT_NEAR(py[j], f.a.items[j / 3].sy[j % 3], 2e-3) << j;
    }
    EXPECT_EQ(f.fit.clamped, 0u);
    // Half way, an object vertex sits between its own two positions.
    fg_cam_place(&f.b, &f.fit, f.cls.data(), 0.5, px.data(), py.data(), nullptr);
    const Vec a0 = sc.pts[0];
    const float z = f.b.items[0].pos[2];
    const float mid_y = float((a0.y + f.b.items[0].pos[1]) / 2), mid_z = float((a0.z + z) / 2);
    EXPECT_NEAR(py[0], kH * mid_y / mid_z, 1e-2);
    // A fit that is not ok leaves the recorded positions.
    f.fit.ok = 0;
    fg_cam_place(&f.b, &f.fit, f.cls.data(), 0.5, px.data(), py.data(), nullptr);
    EXPECT_EQ(px[4], f.b.items[1].sx[1]);
}

// A hand-made fit: one view, a pure translation along x.
struct Hand {
    FgPrimSet b{};
    FgCamFit fit{};
    std::vector<FgVertexClass> cls;
    std::vector<float> px, py;
    Hand(double tx, double tz = 0)
    {
        fit.ok = 1;
        fit.views = 1;
        fit.view[0].ok = 1;
        fit.view[0].rotation[0] = 1;
        fit.view[0].translation[0] = tx;
        fit.view[0].translation[2] = tz;
        fit.view[0].area[0] = -160, fit.view[0].area[1] = -120, fit.view[0].area[2] = 160, fit.view[0].area[3] = 120;
    }
    ~Hand() { fg_prims_free(&b); }
    // Adds a triangle of (screen x, screen y, depth, class) corners.
    void tri(const float v[3][4])
    {
        FgPrim p = make_prim(1);
        for (int i = 0; i < 3; ++i) {
            const double z = v[i][2];
            set_vertex(p, i, v[i][3] != 0 ? uint32_t(cls.size() + 1) : 0, {v[i][0] * z / kH, v[i][1] * z / kH, z});
            p.sx[i] = v[i][0];
            p.sy[i] = v[i][1];
            FgVertexClass c{uint8_t(v[i][3]), int8_t(v[i][3] != 0 ? 0 : -1), 1, {0, 0, 0}};
            cls.push_back(c);
        }
        fg_prims_add(&b, &p);
    }
    void place(double t)
    {
        px.assign(size_t(b.count) * 3, 0);
        py.assign(size_t(b.count) * 3, 0);
        fg_cam_place(&b, &fit, cls.data(), t, px.data(), py.data(), nullptr);
    }
    // Displacement of a camera vertex at screen x and depth z under the translation.
    double cam_dx(double x, double z, double t) const
    {
        return -kH * (1 - t) * fit.view[0].translation[0] / z + 0 * x;
    }
};

TEST(FgCamera, NearLimitClampsAndCounts)
{
    Hand h(0, 90);  // the camera moved back: at t = 0 a point at depth 100 was at 10
    const float t0[3][4] = {{10, 10, 100, 1}, {50, 10, 400, 1}, {10, 50, 400, 1}};
    h.tri(t0);
    h.place(0);
    EXPECT_EQ(h.fit.clamped, 1u);
    // Projected at max(0.25 * 100, 16) = 25 instead of 10.
    EXPECT_NEAR(h.px[0], 10 * 100 / 25.0, 1e-3);
    EXPECT_NEAR(h.px[1], 50 * 400 / 310.0, 1e-3);
}

TEST(FgCamera, NeighbourOnAnEdgeTakesTheInterpolatedDisplacement)
{
    Hand h(20);
    const float edge[3][4] = {{0, 0, 100, 1}, {100, 0, 200, 1}, {50, 80, 150, 1}};
    const float near[3][4] = {{25, 0.5f, 150, 3}, {-40, 60, 300, 0}, {-60, 70, 300, 0}};
    const float nearer[3][4] = {{25, 0.25f, 150, 3}, {-45, 60, 300, 0}, {-65, 70, 300, 0}};
    h.tri(edge);
    h.tri(near);
    h.tri(nearer);
    h.cls[3].view = h.cls[6].view = 0;
    h.place(0.5);
    const double ds = h.cam_dx(0, 100, 0.5), de = h.cam_dx(100, 200, 0.5);
    EXPECT_NEAR(h.px[0], 0 + ds, 1e-4);
    EXPECT_NEAR(h.px[3], 25 + ds + (de - ds) * 0.25, 1e-3);
    EXPECT_NEAR(h.px[6], 25 + ds + (de - ds) * 0.25, 1e-3);
    EXPECT_EQ(h.py[3], 0.5f);
    // Outside the 0.75-pixel band a neighbour takes its own triangle's mean instead (here nothing
    // is placed in its triangle, so it keeps its position).
    Hand far(20);
    far.tri(edge);
    const float away[3][4] = {{25, 0.8f, 150, 3}, {-40, 60, 300, 0}, {-60, 70, 300, 0}};
    far.tri(away);
    far.cls[3].view = 0;
    far.place(0.5);
    EXPECT_EQ(far.px[3], 25.0f);
}

TEST(FgCamera, EdgesCoveringMoreThan4096CellsAreNotSearched)
{
    // Both edges run diagonally through a neighbour at their midpoint; the long one spans
    // 189 x 189 grid cells (the grid is clamped to cells -64..128), the short one 60 x 60.
    for (float half : {1500.0f, 470.0f}) {
        SCOPED_TRACE(half);
        Hand h(20);
        const float edge[3][4] = {{500 - half, 500 - half, 100, 1}, {500 + half, 500 + half, 200, 1},
                                  {500 - half, 500 + half, 150, 1}};
        const float mid[3][4] = {{500, 500, 150, 3}, {5000, 5000, 300, 0}, {-5000, 5000, 300, 0}};
        h.tri(edge);
        h.tri(mid);
        h.place(0.5);
        const double ds = h.cam_dx(0, 100, 0.5), de = h.cam_dx(0, 200, 0.5);
        if (half < 1000)
            EXPECT_NEAR(h.px[3], 500 + (ds + de) / 2, 1e-3);
        else
            EXPECT_EQ(h.px[3], 500.0f);  // no edge searched, nothing placed in its own triangle
    }
}

TEST(FgCamera, SharedPositionsEndWithOneDisplacement)
{
    Hand h(20);
    const float a[3][4] = {{50, 50, 100, 1}, {90, 50, 100, 1}, {50, 90, 100, 1}};
    const float b[3][4] = {{50.02f, 50, 300, 1}, {10, 50, 300, 1}, {50, 10, 300, 1}};
    h.tri(a);
    h.tri(b);
    h.place(0.5);
    EXPECT_NEAR(h.px[0] - 50.0f, h.px[3] - 50.02f, 1e-5);
    const double want = (h.cam_dx(50, 100, 0.5) + h.cam_dx(50, 300, 0.5)) / 2;
    EXPECT_NEAR(h.px[0] - 50.0, want, 1e-4);
    EXPECT_NEAR(h.px[1] - 90.0, h.cam_dx(90, 100, 0.5), 1e-4);

    // A neighbour off every edge takes its triangle's mean displacement, pooled by position.
    Hand n(20);
    const float m[3][4] = {{0, 0, 100, 1}, {40, 0, 200, 1}, {300, 300, 150, 3}};
    n.tri(m);
    n.cls[2].view = 0;
    n.place(0.5);
    EXPECT_NEAR(n.px[2] - 300.0, (n.cam_dx(0, 100, 0.5) + n.cam_dx(40, 200, 0.5)) / 2, 1e-4);
    EXPECT_EQ(n.fit.guessed, 1u);  // its placed corners disagree by more than a pixel
}

TEST(FgCamera, ReprojectLeavesSmallViewsAndMarginsFollowTheEdges)
{
    Hand h(20);
    h.fit.views = 2;
    h.fit.view[1] = h.fit.view[0];
    h.fit.view[1].area[2] = -130;  // 30 x 240 against 320 x 240: below 15%
    h.fit.reproject = 1;
    const float a[3][4] = {{-150, 0, 100, 1}, {-140, 0, 100, 1}, {-150, 10, 100, 1}};
    h.tri(a);
    h.cls[0].view = h.cls[1].view = h.cls[2].view = 1;
    h.place(0.5);
    EXPECT_EQ(h.px[0], -150.0f);
    h.fit.reproject = 0;
    std::vector<float> margins(16, -1);
    h.px.assign(3, 0);
    h.py.assign(3, 0);
    fg_cam_place(&h.b, &h.fit, h.cls.data(), 0.5, h.px.data(), h.py.data(), margins.data());
    EXPECT_LT(h.px[0], -150.0f);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(margins[size_t(i)], 0.0f) << i;  // the left edge is at -160: no vertex within 1 px

    Hand e(20);
    const float left[3][4] = {{-160, 0, 100, 1}, {-100, 0, 100, 1}, {-160, 30, 100, 1}};
    e.tri(left);
    e.px.assign(3, 0);
    e.py.assign(3, 0);
    fg_cam_place(&e.b, &e.fit, e.cls.data(), 0.5, e.px.data(), e.py.data(), margins.data());
    // The camera moved +x, so at t = 0.5 the left edge's vertices move left: no strip on the left.
    EXPECT_EQ(margins[0], 0.0f);
    Hand r(-20);
    r.tri(left);
    r.px.assign(3, 0);
    r.py.assign(3, 0);
    fg_cam_place(&r.b, &r.fit, r.cls.data(), 0.5, r.px.data(), r.py.data(), margins.data());
    EXPECT_NEAR(margins[0], r.cam_dx(0, 100, 0.5), 1e-4);
}

TEST(FgCamera, PlacementKeepsPositionsWhenItsArraysCannotBeAllocated)
{
    Hand h(20);
    const float a[3][4] = {{50, 50, 100, 1}, {90, 50, 100, 1}, {50, 90, 100, 1}};
    h.tri(a);
    fg_test_fail_alloc(0, 1);
    h.place(0.5);
    fg_test_fail_alloc(0, 0);
    EXPECT_EQ(h.px[0], 50.0f);
    EXPECT_EQ(h.px[1], 90.0f);
}

TEST(FgCamera, AffineMapsAtTheEnds)
{
    FgCamFit fit{};
    fit.views = 1;
    axis_quat({0, 0, 1}, 0.3, fit.view[0].rotation);
    fit.view[0].translation[0] = 5, fit.view[0].translation[1] = -2, fit.view[0].translation[2] = 7;
    float m[9], v[3];
    ASSERT_EQ(fg_view_affine(&fit, 0, 1.0, m, v), 1);
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(m[i], i % 4 == 0 ? 1 : 0, 1e-6);
    for (float x : v)
        EXPECT_NEAR(x, 0, 1e-5);
    ASSERT_EQ(fg_view_affine_older(&fit, 0, 0.0, m, v), 1);
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(m[i], i % 4 == 0 ? 1 : 0, 1e-6);
    for (float x : v)
        EXPECT_EQ(x, 0);
    ASSERT_EQ(fg_view_affine_older(&fit, 0, 1.0, m, v), 1);
    EXPECT_NEAR(m[0], std::cos(0.3), 1e-6);
    EXPECT_NEAR(m[1], -std::sin(0.3), 1e-6);
    EXPECT_NEAR(m[3], std::sin(0.3), 1e-6);
    EXPECT_FLOAT_EQ(v[0], 5);
    EXPECT_FLOAT_EQ(v[2], 7);
    // Half way: half the angle.
    ASSERT_EQ(fg_view_affine_older(&fit, 0, 0.5, m, v), 1);
    EXPECT_NEAR(m[1], -std::sin(0.15), 1e-6);
    EXPECT_EQ(fg_view_affine(nullptr, 0, 0.5, m, v), 0);
    EXPECT_EQ(fg_view_affine(&fit, 1, 0.5, m, v), 0);
    EXPECT_EQ(fg_view_affine(&fit, -1, 0.5, m, v), 0);
}

// --- HUD pieces ----------------------------------------------------------------------------------

FgPrim hud(uint32_t hash, float x, float y, float w = 10)
{
    FgPrim p = make_prim(1);
    p.hash = hash;
    p.sx[0] = x, p.sy[0] = y, p.sx[1] = x + w, p.sy[1] = y, p.sx[2] = x, p.sy[2] = y + w;
    return p;
}

TEST(FgCamera, HudPiecesPairByHashAndInterpolateSmallMoves)
{
    FgPrimSet b{}, o{};
    const FgPrim bp[] = {hud(1, 10, 10), hud(2, 50, 50), hud(3, 100, 100), hud(4, 0, 0, 100), hud(9, 5, 5)};
    for (const FgPrim& p : bp)
        fg_prims_add(&b, &p);
    const FgPrim op[] = {hud(1, 14, 10), hud(2, 50, 50), hud(3, 120, 100), hud(4, 2, 0, 100)};
    for (const FgPrim& p : op)
        fg_prims_add(&o, &p);
    std::vector<float> px(15), py(15);
    for (size_t j = 0; j < 15; ++j)
        px[j] = b.items[j / 3].sx[j % 3], py[j] = b.items[j / 3].sy[j % 3];
    fg_hud_lerp(&b, &o, 0.25, px.data(), py.data(), 8);
    EXPECT_FLOAT_EQ(px[0], 11);     // moved by 4 within the tolerance
    EXPECT_FLOAT_EQ(px[3], 50);     // did not move
    EXPECT_FLOAT_EQ(px[6], 100);    // moved by 20: beyond the tolerance
    EXPECT_FLOAT_EQ(px[9], 0.5f);   // big, but lerp does not care
    EXPECT_FLOAT_EQ(px[12], 5);     // no partner
    std::vector<uint8_t> flags(5, 7);
    fg_hud_match(&b, &o, 8, flags.data());
    EXPECT_EQ(flags, (std::vector<uint8_t>{1, 0, 0, 0, 0}));  // the 100-pixel piece is never flagged
    fg_hud_match(&b, nullptr, 8, flags.data());
    EXPECT_EQ(flags, (std::vector<uint8_t>(5, 0)));

    // Never across more than eight source-less candidates; source-bearing ones do not count.
    FgPrimSet far{};
    for (int i = 0; i < 8; ++i) {
        FgPrim p = hud(100 + uint32_t(i), 0, 0);
        fg_prims_add(&far, &p);
        FgPrim s = hud(200, 0, 0);
        s.src[0] = 7;
        fg_prims_add(&far, &s);
    }
    FgPrim late = hud(1, 12, 10);
    fg_prims_add(&far, &late);
    px[0] = 10;
    fg_hud_lerp(&b, &far, 0.5, px.data(), py.data(), 8);
    EXPECT_FLOAT_EQ(px[0], 10);
    far.items[0].hash = 999;
    far.items[7] = late;  // now within the first eight
    fg_hud_lerp(&b, &far, 0.5, px.data(), py.data(), 8);
    EXPECT_FLOAT_EQ(px[0], 11);
    fg_prims_free(&b);
    fg_prims_free(&o);
    fg_prims_free(&far);
}

// --- hostile sets --------------------------------------------------------------------------------

TEST(FgCamera, RandomSetsEndInAKnownVerdictWithoutFaults)
{
    const std::set<std::string> texts = {"no projections",       "too many views",       "out of memory",
                                         "few pairs",            "no consistent camera", "few inliers",
                                         "camera turned too far", "camera moved too far"};
    std::mt19937 rng(12345);
    const float specials[] = {NAN, INFINITY, -INFINITY, 0.0f, -0.0f, 1e30f, -1e30f, 1e-30f, 0.5f};
    for (int round = 0; round < 300; ++round) {
        FgPrimSet a{}, b{};
        const int n = int(rng() % 200);
        const uint32_t keys = 1 + rng() % 60;
        const uint32_t views = 1 + rng() % 5;
        for (FgPrimSet* s : {&a, &b})
            for (int i = 0; i < n; ++i) {
                FgPrim p = make_prim(1 + rng() % views);
                for (int v = 0; v < 3; ++v) {
                    p.src[v] = rng() % 4 ? rng() % keys : 0;
                    for (int k = 0; k < 3; ++k)
                        p.pos[3 * v + k] = rng() % 16 ? float(int(rng() % 2000) - 1000) : specials[rng() % 9];
                    p.scale[v] = rng() % 16 ? 300.0f : specials[rng() % 9];
                    p.sx[v] = rng() % 16 ? float(int(rng() % 4000) - 2000) : specials[rng() % 9];
                    p.sy[v] = rng() % 16 ? float(int(rng() % 4000) - 2000) : specials[rng() % 9];
                }
                fg_prims_add(s, &p);
            }
        FgCamParams prm;
        fg_cam_defaults(&prm);
        prm.min_pairs = rng() % 30;
        prm.partial = int(rng() % 2);
        prm.reproject = int(rng() % 2);
        prm.tolerance = rng() % 4 ? 1.0f : 1e6f;
        if (rng() % 8 == 0)
            fg_test_fail_alloc(int(rng() % 12), 1 + int(rng() % 3));
        FgCamFit fit;
        std::vector<FgVertexClass> cls(size_t(b.count) * 3 + 1);
        const int r = fg_cam_fit(&a, &b, &prm, &fit, cls.data());
        EXPECT_EQ(r, fit.ok);
        if (fit.reason) {
            EXPECT_TRUE(texts.count(fit.reason)) << fit.reason;
        }
        for (uint32_t k = 0; k < fit.views && k < 4; ++k) {
            if (fit.view[k].reason) {
                EXPECT_TRUE(texts.count(fit.view[k].reason)) << fit.view[k].reason;
            }
        }
        EXPECT_LE(fit.views, 4u);
        EXPECT_EQ(fit.place_camera + fit.place_object + fit.place_neighbour + fit.place_unchanged,
                  r ? b.count * 3 : 0u);
        if (r)
            for (uint32_t j = 0; j < b.count * 3; ++j) {
                ASSERT_LE(cls[j].cls, 3);
                ASSERT_TRUE(cls[j].view >= -1 && cls[j].view < int(fit.views));
            }
        std::vector<float> px(size_t(b.count) * 3 + 1), py(px.size()), margins(16);
        const double t = (rng() % 5) / 4.0;
        fg_cam_place(&b, &fit, cls.data(), t, px.data(), py.data(), margins.data());
        std::vector<uint8_t> flags(b.count + 1);
        fg_hud_match(&b, &a, 8, flags.data());
        fg_test_fail_alloc(0, 0);
        fg_prims_free(&a);
        fg_prims_free(&b);
    }
}

}  // namespace
