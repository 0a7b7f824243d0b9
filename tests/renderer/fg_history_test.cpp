// Frame-generation history: the capture step over a recorded op stream (kept and dropped ops, the
// store format, buffer switches, precise coordinates, depth notes, source matching), slot
// completion, growth failures, the renderer state record, and a camera fit from captured frames.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "fg_history.h"
#include "gl_rth.h"
#include "gl_state.h"
#include "psx/fg_camera.h"
#include "psx/gl_renderer.h"
#include "psx/sw_renderer.h"

namespace {

uint32_t fbits(float f)
{
    uint32_t w;
    std::memcpy(&w, &f, 4);
    return w;
}

class FgHistory : public testing::Test {
protected:
    void SetUp() override
    {
        fg_history_free();
        s_fg_cur = 2, s_fg_newer = 1, s_fg_older = 0, s_fg_pa = s_fg_pb = -1;
        s_fg_nbuf = 0;
        s_fg_src_seen = 0;
        sw_set_draw_area(0, 0, 319, 239);
        fg_history_reset();
        fg_test_fail_alloc(0, 0);
    }
    void TearDown() override
    {
        fg_test_fail_alloc(0, 0);
        fg_history_free();
    }

    // Hands one record to the capture step, then does what executing it does to the state the
    // capture reads (the drawing area).
    void feed(uint16_t op, std::vector<uint32_t> words, uint16_t arg = 0, int bytes = -1)
    {
        RtRecordHeader h{};
        h.op = op;
        h.arg = arg;
        h.payload = bytes >= 0 ? uint32_t(bytes) : uint32_t(words.size() * 4);
        words.resize((h.payload + 3) / 4 + 1);
        fg_capture(&h, words.data());
        if (op == 20)
            sw_set_draw_area(int(words[0]), int(words[1]), int(words[2]), int(words[3]));
    }
    void feed_sized(uint16_t op, uint32_t bytes) { feed(op, std::vector<uint32_t>(bytes / 4, 0), 0, int(bytes)); }

    void flat(int x0, int y0, int x1, int y1, int x2, int y2, uint32_t colour = 0x1F)
    {
        feed(9, {uint32_t(x0), uint32_t(y0), uint32_t(x1), uint32_t(y1), uint32_t(x2), uint32_t(y2), colour});
    }
    // An op 38 source: keys, integer screen positions, view positions and scales.
    void source(const uint32_t keys[3], const int sx[3], const int sy[3], const int pos[9], const int scale[3])
    {
        std::vector<uint32_t> w(21);
        for (int v = 0; v < 3; ++v) {
            w[size_t(v)] = keys[v];
            w[size_t(3 + 2 * v)] = uint32_t(sx[v]);
            w[size_t(4 + 2 * v)] = uint32_t(sy[v]);
            w[size_t(18 + v)] = uint32_t(scale[v]);
        }
        for (int i = 0; i < 9; ++i)
            w[size_t(9 + i)] = uint32_t(pos[i]);
        feed(38, w);
    }
    const FgHistorySlot& cur() const { return s_fg_l[s_fg_cur]; }
    std::vector<int> stored_ops(const FgHistorySlot& s) const
    {
        std::vector<int> ops;
        for (int i = 0; i < s.count; ++i) {
            uint16_t op;
            std::memcpy(&op, s.store + s.offsets[i], 2);
            ops.push_back(op);
        }
        return ops;
    }
};

TEST_F(FgHistory, KeepsDrawingRecordsAndDropsCopiesUploadsAndPresents)
{
    static const uint32_t kSizes[43] = {0,  8,  8,  4,  16, 28, 16, 20, 24, 28, 36, 60,  76, 20, 36,
                                        44, 20, 24, 12, 18, 16, 8,  8,  16, 4,  4,  16,  20, 216, 4,
                                        4,  80, 80, 12, 24, 0,  24, 4,  84, 16, 28, 4,   48};
    for (uint16_t op = 1; op <= 42; ++op)
        feed_sized(op, kSizes[op]);
    const std::vector<int> want = {1,  2,  3,  4,  5,  6,  7,  9,  10, 11, 12, 13, 14, 15, 16,
                                   17, 20, 21, 23, 24, 25, 26, 27, 28, 33, 39, 41};
    EXPECT_EQ(stored_ops(cur()), want);
    EXPECT_EQ(s_fg_src_seen, 1u);
    EXPECT_EQ(s_fg_nraw, 5);  // ops 9, 10, 11, 12 and 28
    EXPECT_EQ(s_fg_raw[0].cmd, 7);

    // Store format: 8-byte header, payload as recorded, padded to 4 bytes.
    fg_history_reset();
    feed(9, {1, 2, 3, 4, 5, 6, 0x7FFF}, 0x5, 30);
    feed(2, {1, 0});
    const FgHistorySlot& s = cur();
    ASSERT_EQ(s.count, 2);
    uint16_t op, arg;
    uint32_t len;
    std::memcpy(&op, s.store, 2);
    std::memcpy(&arg, s.store + 2, 2);
    std::memcpy(&len, s.store + 4, 4);
    EXPECT_EQ(op, 9);
    EXPECT_EQ(arg, 5);
    EXPECT_EQ(len, 30u);
    EXPECT_EQ(s.offsets[1], 8u + 32u);
    EXPECT_EQ(s.used, 40u + 16u);
    EXPECT_EQ(s.capacity, uint64_t(1) << 20);
    EXPECT_EQ(s.offsets_capacity, 8192);

    // Records shorter than their op's payload are not captured.
    fg_history_reset();
    feed_sized(9, 24);
    feed_sized(5, 20);
    feed_sized(38, 80);
    EXPECT_EQ(cur().count, 0);
    EXPECT_EQ(s_fg_nraw, 0);
    EXPECT_EQ(s_fg_src_seen, 1u);
}

TEST_F(FgHistory, DrawingIntoAnotherDisplayBufferCompletesTheSlot)
{
    const int32_t bufs[2][4] = {{0, 0, 320, 240}, {320, 0, 320, 240}};
    std::memcpy(s_fg_buf, bufs, sizeof bufs);
    s_fg_nbuf = 2;
    s_fg_partial = 1;
    feed(2, {0, 0});             // not a drawing op: no buffer decision
    flat(10, 10, 20, 10, 10, 20);  // first buffer: the slot restarts in place
    EXPECT_EQ(s_fg_cur_buf, 0);
    EXPECT_EQ(s_fg_partial, 0);
    EXPECT_EQ(cur().count, 1);
    feed(20, {320, 0, 639, 239});
    feed(20, {700, 300, 800, 400});
    flat(1, 1, 2, 2, 3, 3);  // area outside every buffer: recording continues
    EXPECT_EQ(s_fg_cur_buf, 0);
    EXPECT_EQ(s_fg_cur, 2);
    feed(20, {320, 0, 639, 239});
    feed(13, {330, 10, 5, 5, 0});  // second buffer
    EXPECT_EQ(s_fg_cur_buf, 1);
    EXPECT_EQ(s_fg_newer, 2);
    EXPECT_EQ(s_fg_older, 1);
    EXPECT_EQ(s_fg_cur, 0);
    const FgHistorySlot& done = s_fg_l[2];
    EXPECT_EQ(done.valid, 1);
    EXPECT_EQ(stored_ops(done), (std::vector<int>{9, 20, 20, 9, 20}));
    // Only the first triangle's draw area overlaps the displayed rectangle.
    ASSERT_EQ(done.prims.count, 1u);
    EXPECT_EQ(done.prim_of_cmd[0], 0);
    EXPECT_EQ(done.prim_of_cmd[3], -1);
    EXPECT_EQ(done.display[2], 320);
    EXPECT_EQ(stored_ops(cur()), (std::vector<int>{13}));
    // A fill takes its own position.
    feed(7, {5, 5, 10, 10, 0});
    EXPECT_EQ(s_fg_cur_buf, 0);
    EXPECT_EQ(s_fg_newer, 0);
    EXPECT_EQ(s_fg_older, 2);
    EXPECT_EQ(s_fg_cur, 1);
    // While a generation holds two slots the ring picks what is left.
    s_fg_pa = 3;
    s_fg_pb = 1;
    fg_rotate();
    EXPECT_EQ(s_fg_newer, 1);
    EXPECT_EQ(s_fg_cur, 2);
}

TEST_F(FgHistory, CapturesTakePreciseCoordinatesDepthsAndMatchingSources)
{
    feed(5, {1, 10u << 16 | 0x8000, 20u << 16, 30u << 16, 20u << 16, 10u << 16, 40u << 16});
    feed(39, {1, fbits(100.0f), fbits(0.5f), fbits(300.0f)});
    flat(11, 20, 30, 20, 10, 40);
    flat(11, 20, 30, 20, 10, 40);
    ASSERT_EQ(s_fg_nraw, 2);
    EXPECT_FLOAT_EQ(s_fg_raw[0].sx[0], 10.5f);
    EXPECT_FLOAT_EQ(s_fg_raw[0].sy[2], 40.0f);
    EXPECT_EQ(s_fg_raw[0].depth[0], 100.0f);
    EXPECT_EQ(s_fg_raw[0].depth[1], 0.0f);  // below 1
    EXPECT_EQ(s_fg_raw[0].depth[2], 300.0f);
    EXPECT_EQ(s_fg_raw[1].sx[0], 11.0f);     // the one-shots went with the first triangle
    EXPECT_EQ(s_fg_raw[1].depth[0], 0.0f);
    EXPECT_EQ(s_fg_raw[0].area[2], 319);
    // The identity hash covers the attributes, not the positions.
    EXPECT_EQ(s_fg_raw[0].hash, s_fg_raw[1].hash);
    const uint32_t keys[2] = {9, 0x1F};
    EXPECT_EQ(s_fg_raw[0].hash, fg_hash(0x811C9DC5u, keys, 2));

    const uint32_t src[3] = {11, 22, 33};
    const int pos[9] = {1, 2, 300, 4, 5, 600, 7, 8, 900}, scale[3] = {256, 256, 257};
    struct Case {
        double off;
        bool matched;
    } const cases[] = {{0.0, true}, {1.5, true}, {-1.5, true}, {1.6, false}, {-2.0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.off);
        const int sx[3] = {50, 60, 50}, sy[3] = {50, 50, 60};
        feed(5, {1, uint32_t(int(std::lround((50 + c.off) * 65536))), 50u << 16, 60u << 16, 50u << 16, 50u << 16,
                 60u << 16});
        source(src, sx, sy, pos, scale);
        const int before = s_fg_nraw;
        flat(50, 50, 60, 50, 50, 60);
        const FgCapture& cap = s_fg_raw[before];
        EXPECT_EQ(cap.src[2], c.matched ? 33u : 0u);
        EXPECT_EQ(cap.pos[5], c.matched ? 600.0f : 0.0f);
        EXPECT_EQ(cap.scale[2], c.matched ? 257.0f : 0.0f);
        flat(50, 50, 60, 50, 50, 60);  // no source pending any more
        EXPECT_EQ(s_fg_raw[before + 1].src[0], 0u);
    }
}

TEST_F(FgHistory, CompletedSlotsHoldRelativePrimitivesOrBecomeInvalid)
{
    const int32_t buf[4] = {0, 256, 320, 240};
    std::memcpy(s_fg_buf[0], buf, sizeof buf);
    s_fg_nbuf = 1;
    feed(20, {0, 256, 319, 495});
    flat(10, 266, 20, 266, 10, 276);
    fg_rotate();
    const FgHistorySlot& s = s_fg_l[s_fg_newer];
    ASSERT_EQ(s.valid, 1);
    ASSERT_EQ(s.prims.count, 1u);
    const FgPrim& p = s.prims.items[0];
    EXPECT_EQ(p.sy[0], 10.0f);
    EXPECT_EQ(p.area[1], 0.0f);
    EXPECT_EQ(p.area[3], 239.0f);
    // Keyed by the relative area: the same view in the other buffer gets the same key.
    const uint32_t area[4] = {0, 0, 319, 239};
    EXPECT_EQ(p.view_key, fg_hash(0x811C9DC5u, area, 4));
    EXPECT_EQ(p.hash, fg_hash(s_fg_raw[0].hash, area, 4));  // the capture's storage outlives the slot change
    EXPECT_EQ(s_fg_nraw, 0);

    // A slot that began in the middle of a frame never becomes valid.
    feed(20, {0, 256, 319, 495});
    flat(10, 266, 20, 266, 10, 276);
    s_fg_partial = 1;
    fg_rotate();
    EXPECT_EQ(s_fg_l[s_fg_newer].valid, 0);
    EXPECT_EQ(s_fg_partial, 0);

    // Growth failures: the primitive map, then the primitive set (the first allocation of a fresh
    // slot's set), each leave the slot invalid.
    for (int after : {0, 1}) {
        SCOPED_TRACE(after);
        fg_history_free();
        fg_history_reset();
        s_fg_cur_buf = 0;
        flat(10, 266, 20, 266, 10, 276);  // store, offsets, capture: three allocations
        fg_test_fail_alloc(after, 1);
        fg_rotate();
        fg_test_fail_alloc(0, 0);
        EXPECT_EQ(s_fg_l[s_fg_newer].valid, 0);
    }
    // A record whose store cannot grow is executed but not kept; its triangle is not captured.
    fg_history_free();
    fg_history_reset();
    fg_test_fail_alloc(0, 1);
    flat(10, 266, 20, 266, 10, 276);
    EXPECT_EQ(cur().count, 0);
    EXPECT_EQ(s_fg_nraw, 0);
    flat(10, 266, 20, 266, 10, 276);
    EXPECT_EQ(cur().count, 1);
    EXPECT_EQ(s_fg_nraw, 1);
    // A capture that cannot grow is dropped; the record stays.
    fg_history_free();
    fg_history_reset();
    fg_test_fail_alloc(2, 1);
    flat(10, 266, 20, 266, 10, 276);
    EXPECT_EQ(cur().count, 1);
    EXPECT_EQ(s_fg_nraw, 0);
}

TEST_F(FgHistory, StateRecordRoundTripsAndClearsTheOneShots)
{
    glb_set_semi_transparency(1, 2);
    glb_set_texture_window(3 | 4 << 5 | 5 << 10 | 6 << 15);
    glb_set_color_modulation(10, 20, 30, 1);
    sw_set_draw_area(5, 6, 300, 200);
    s_draw_off_x = -7;
    s_draw_off_y = 9;
    s_wide_view_enabled = 1;
    s_wide_view_shift = 12;
    s_rths_vp_w = 99;
    int32_t a[kFgStateWords];
    fg_state_read(a);
    const int32_t want[12] = {1, 2, 0, 0, 3, 4, 5, 6, 10, 20, 30, 1};
    EXPECT_EQ(std::memcmp(a, want, sizeof want), 0);
    EXPECT_EQ(a[12], 5);
    EXPECT_EQ(a[15], 200);
    EXPECT_EQ(a[16], -7);
    EXPECT_EQ(a[20], 1);
    EXPECT_EQ(a[25], 99);

    glb_set_semi_transparency(0, 0);
    glb_set_texture_window(0);
    glb_set_color_modulation(0, 0, 0, 0);
    sw_set_draw_area(0, 0, 10, 10);
    s_draw_off_x = s_draw_off_y = 0;
    s_wide_view_enabled = s_wide_view_shift = s_rths_vp_w = 0;
    s_pc_valid = s_pq_valid = s_pz_valid = s_projected_uv_valid = 1;
    fg_state_apply(a, 0);
    int32_t b[kFgStateWords];
    fg_state_read(b);
    EXPECT_EQ(std::memcmp(a, b, sizeof a), 0);
    EXPECT_EQ(s_pc_valid + s_pq_valid + s_pz_valid + s_projected_uv_valid, 0);
    EXPECT_EQ(g_wide_cur, nullptr);
    s_wide_view_enabled = s_wide_view_shift = s_rths_vp_w = 0;
    glb_set_semi_transparency(0, 0);
    glb_set_texture_window(0);
    glb_set_color_modulation(0, 0, 0, 0);
    s_draw_off_x = s_draw_off_y = 0;
}

// Two frames of a rotating mesh captured from op 38 sources and flat triangles with integer screen
// positions: the fit of the two completed slots recovers the rotation to about 1e-3.
TEST_F(FgHistory, CapturedFramesFitTheCameraMotion)
{
    const int32_t bufs[2][4] = {{0, 0, 320, 240}, {0, 240, 320, 240}};
    std::memcpy(s_fg_buf, bufs, sizeof bufs);
    s_fg_nbuf = 2;
    const double angle = 0.05;
    std::vector<double> pts;
    uint32_t seed = 7;
    const auto rnd = [&] {
        seed = seed * 1103515245u + 12345u;
        return double((seed >> 8) & 0xFFFF) / 65535.0;
    };
    for (int i = 0; i < 3 * 100; ++i) {
        pts.push_back(rnd() * 600 - 300);
        pts.push_back(rnd() * 400 - 200);
        pts.push_back(800 + rnd() * 800);
    }
    const int h = 256;
    for (int frame = 0; frame < 2; ++frame) {
        const int base = frame * 240;
        feed(20, {0, uint32_t(base), 319, uint32_t(base + 239)});
        const double a = frame * angle, c = std::cos(a), s = std::sin(a);
        for (int t = 0; t < 100; ++t) {
            uint32_t keys[3];
            int sx[3], sy[3], pos[9], scale[3];
            for (int v = 0; v < 3; ++v) {
                const double* p = &pts[size_t(3 * (3 * t + v))];
                const double x = c * p[0] + s * p[2], y = p[1], z = -s * p[0] + c * p[2];
                keys[v] = uint32_t(3 * t + v + 1);
                pos[3 * v] = int(std::lround(x)), pos[3 * v + 1] = int(std::lround(y)),
                pos[3 * v + 2] = int(std::lround(z));
                scale[v] = h;
                sx[v] = 160 + int(std::lround(h * x / z));
                sy[v] = base + 120 + int(std::lround(h * y / z));
            }
            source(keys, sx, sy, pos, scale);
            flat(sx[0], sy[0], sx[1], sy[1], sx[2], sy[2]);
        }
    }
    feed(20, {0, 0, 319, 239});
    flat(1, 1, 2, 1, 1, 2);  // back to the first buffer: the second frame completes
    const FgHistorySlot& older = s_fg_l[s_fg_older];
    const FgHistorySlot& newer = s_fg_l[s_fg_newer];
    ASSERT_EQ(older.valid, 1);
    ASSERT_EQ(newer.valid, 1);
    ASSERT_EQ(newer.prims.count, 100u);
    EXPECT_EQ(older.prims.items[0].view_key, fg_hash(0x811C9DC5u, std::vector<uint32_t>{0, 0, 319, 239}.data(), 4));
    // The two frames' draw areas differ, so their views differ: compare them as one view.
    FgPrimSet a = older.prims, b = newer.prims;
    std::vector<FgPrim> av(a.items, a.items + a.count), bv(b.items, b.items + b.count);
    for (FgPrim& p : bv)
        p.view_key = av[0].view_key;
    FgPrimSet sa{av.data(), uint32_t(av.size()), uint32_t(av.size())};
    FgPrimSet sb{bv.data(), uint32_t(bv.size()), uint32_t(bv.size())};
    FgCamParams prm;
    fg_cam_defaults(&prm);
    prm.tolerance = 4;
    FgCamFit fit;
    std::vector<FgVertexClass> cls(300);
    ASSERT_EQ(fg_cam_fit(&sa, &sb, &prm, &fit, cls.data()), 1) << fit.reason;
    const double w = fit.view[0].rotation[0], qy = fit.view[0].rotation[2];
    EXPECT_NEAR(2 * std::acos(std::min(1.0, w)), angle, 1e-3);
    EXPECT_GT(qy, 0);
    EXPECT_NEAR(fit.view[0].translation[0], 0, 1.0);  // about 1e-3 of the point spread
}

}  // namespace
