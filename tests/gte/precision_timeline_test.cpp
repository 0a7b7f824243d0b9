// The precision timeline: the geometry-correction cache, checkpoints rolled back by render passes,
// canonicalisation after a state load, speculative spans, the replay sandbox and the
// frame-generation source map.
#include "gte_test_util.h"
#include "pgxp_test_util.h"

#include "psx/gte_neighbours.h"
#include "psx/gte_state.h"
#include "psx/host_shell.h"
#include "psx/memory.h"
#include "psx/pgxp.h"

#include <gtest/gtest.h>

#include <cstring>

using gte_test::Gte;
using gte_test::kSf;
using gte_test::xy;
using pgxp_test::gte;
using pgxp_test::mem;

namespace {

constexpr uint32_t kAddr = 0x80100000u;

// Records a projection of SXY2 = word at the 16.16 position (x, y).
void project(uint32_t word, int32_t x, int32_t y)
{
    GteProjectedVertex pv{};
    pv.x = x;
    pv.y = y;
    pv.sxy2 = word;
    pv.sz3 = 400;
    pv.factor_num = pv.factor_den = 1;
    gte_precision_note_projection(&pv);
}

int lookup(uint32_t word, int32_t* x = nullptr, int32_t* y = nullptr)
{
    int32_t ax, ay;
    return gte_geometry_correction_lookup(word, x ? x : &ax, y ? y : &ay);
}

struct CacheStats {
    uint32_t lookups, hits, unrecorded, ambiguous;
};
CacheStats cache_stats()
{
    CacheStats s{};
    gte_geometry_correction_stats(&s.lookups, &s.hits, &s.unrecorded, &s.ambiguous);
    return s;
}

class PrecisionTimeline : public ::testing::Test {
protected:
    void SetUp() override
    {
        memory_reset();
        pgxp_set_preserve_projection(0);
        pgxp_set_tolerance(0.5f);
        pgxp_set_position_fallback(1);
        gte_geometry_correction_set(1);  // PGXP follows through the GPU's rederivation
        ASSERT_TRUE(pgxp_enabled());
        pgxp_invalidate_all();
    }
    void TearDown() override
    {
        while (gte_replay_sandbox_active())
            gte_replay_side_effects_end();
        gte_fg_source_set(0);
        gte_geometry_correction_set(0);
    }
};

TEST_F(PrecisionTimeline, CacheAnswersOneSubPixelPositionPerIntegerPixel)
{
    const uint32_t w = xy(40, 30);
    project(w, 40 * 65536 + 0x3000, 30 * 65536 + 0x9000);
    int32_t x, y;
    ASSERT_EQ(lookup(w, &x, &y), 1);
    EXPECT_EQ(x, 40 * 65536 + 0x3000);
    EXPECT_EQ(y, 30 * 65536 + 0x9000);
    // The same position again keeps the cell; another fraction makes it ambiguous.
    project(w, 40 * 65536 + 0x3000, 30 * 65536 + 0x9000);
    EXPECT_EQ(lookup(w), 1);
    project(w, 40 * 65536 + 0x3100, 30 * 65536 + 0x9000);
    const CacheStats before = cache_stats();
    EXPECT_EQ(lookup(w), 0);
    EXPECT_EQ(cache_stats().ambiguous - before.ambiguous, 1u);

    // Clamped coordinates are never recorded; out-of-range lookups count nothing.
    project(xy(1023, 30), 1023 * 65536 + 0x8000, 30 * 65536);
    project(xy(50, -1024), 50 * 65536, -1024 * 65536);
    EXPECT_EQ(lookup(xy(1023, 30)), 0);
    EXPECT_EQ(lookup(xy(50, -1024)), 0);
    EXPECT_EQ(cache_stats().unrecorded - before.unrecorded, 2u);
    const CacheStats mid = cache_stats();
    EXPECT_EQ(lookup(xy(1024, 0)), 0);
    EXPECT_EQ(cache_stats().lookups, mid.lookups);

    // Without the position fallback nothing is recorded.
    pgxp_set_position_fallback(0);
    project(xy(41, 30), 41 * 65536 + 5, 30 * 65536);
    pgxp_set_position_fallback(1);
    EXPECT_EQ(lookup(xy(41, 30)), 0);
}

TEST_F(PrecisionTimeline, RollbackRestoresCellsAndShadowsExactly)
{
    const uint32_t a = xy(10, 10), b = xy(20, 20);
    project(a, 10 * 65536 + 0x1000, 10 * 65536 + 0x2000);
    gte_precision_store_word(kAddr, 14);
    const auto shadow_before = mem(kAddr);
    ASSERT_TRUE(shadow_before.current);

    gte_precision_checkpoint_begin();
    gte_precision_checkpoint_begin();  // nested: only the outer one restores
    project(a, 10 * 65536 + 0x5000, 10 * 65536 + 0x2000);  // ambiguous now
    project(b, 20 * 65536 + 0x1000, 20 * 65536 + 0x1000);
    gte_precision_store_word(kAddr, 14);
    EXPECT_EQ(lookup(a), 0);
    EXPECT_EQ(lookup(b), 1);
    EXPECT_EQ(mem(kAddr).value, b);
    gte_precision_checkpoint_rollback();
    EXPECT_EQ(lookup(b), 1);
    gte_precision_checkpoint_rollback();

    int32_t x, y;
    ASSERT_EQ(lookup(a, &x, &y), 1);
    EXPECT_EQ(x, 10 * 65536 + 0x1000);
    EXPECT_EQ(lookup(b), 0);
    const auto shadow_after = mem(kAddr);
    EXPECT_TRUE(shadow_after.current);
    EXPECT_EQ(shadow_after.value, a);
    EXPECT_EQ(shadow_after.x, shadow_before.x);
    EXPECT_EQ(gte(14).value, a);
    // A rollback with nothing open is harmless.
    gte_precision_checkpoint_rollback();
    EXPECT_EQ(lookup(a), 1);
}

TEST_F(PrecisionTimeline, LossyShadowCheckpointInvalidatesInsteadOfRestoring)
{
    const uint32_t a = xy(10, 10);
    project(a, 10 * 65536 + 0x1000, 10 * 65536);
    gte_precision_store_word(kAddr, 14);
    gte_precision_checkpoint_begin();
    // The shadow generation wraps inside the checkpoint: the tables are replaced.
    pgxp_test_set_generation(0xFFFFFFFFu);
    pgxp_invalidate_all();
    gte_precision_checkpoint_rollback();
    EXPECT_FALSE(mem(kAddr).current);
    EXPECT_FALSE(gte(14).current);
    EXPECT_EQ(lookup(a), 1);  // the cache's own checkpoint was exact
}

TEST_F(PrecisionTimeline, CanonicalisationAfterALoadDropsAllPrecisionData)
{
    Gte g;
    g.identity_rotation();
    g.ctrl({{24, 160u << 16}, {25, 120u << 16}, {26, 333}});
    g.data({{0, xy(-140, -110)}, {1, 1000}});  // fractions below half a pixel
    g.run(kSf | 0x01);
    const uint32_t w = g.d(14);
    gte_precision_store_word(kAddr, 14);
    ASSERT_EQ(lookup(w), 1);
    int32_t x, y;
    float z;
    ASSERT_EQ(pgxp_get_precise_vertex(kAddr, w, gte_test::sx(w), gte_test::sy(w), &x, &y, &z), 2);

    // A raw register image, as a state load leaves it: canonical form and no precision.
    g.ctx.gte_data[1] = 0x0000FFFFu;  // VZ0 stored unextended
    gte_canonicalize_cpu_state(&g.ctx);
    EXPECT_EQ(g.ctx.gte_data[1], 0xFFFFFFFFu);
    EXPECT_EQ(g.ctx.gte_data[15], g.ctx.gte_data[14]);
    EXPECT_EQ(lookup(w), 0);
    EXPECT_FALSE(gte(14).current);
    EXPECT_FALSE(mem(kAddr).current);
    EXPECT_EQ(pgxp_get_precise_vertex(kAddr, w, gte_test::sx(w), gte_test::sy(w), &x, &y, &z), 0);

    // Inside a speculative span the invalidation is owed to its end; the span reads nothing.
    g.run(kSf | 0x01);
    gte_precision_store_word(kAddr, 14);
    gte_precision_speculative_begin();
    GtePreciseWord rec;
    EXPECT_EQ(gte_precision_load_word(kAddr, w, &rec), 0);
    EXPECT_EQ(lookup(w), 0);
    gte_canonicalize_cpu_state(&g.ctx);
    gte_precision_speculative_end();
    EXPECT_EQ(lookup(w), 0);
    EXPECT_FALSE(mem(kAddr).current);
    gte_precision_speculative_end();  // unmatched end: nothing happens
}

TEST_F(PrecisionTimeline, ReplayInTheSandboxLeavesNoPrecisionTrace)
{
    Gte g;
    g.identity_rotation();
    g.ctrl({{24, 160u << 16}, {25, 120u << 16}, {26, 333}});
    g.data({{0, xy(-150, -100)}, {1, 1000}, {2, xy(150, -90)}, {3, 1000}, {4, xy(10, 200)}, {5, 1000}});
    Gte plain = g;
    plain.run(kSf | 0x30);
    const auto fifo = gte(14);
    PgxpStats before{};
    pgxp_get_stats(&before);
    const CacheStats cache_before = cache_stats();

    g.data({{0, xy(-50, 40)}, {2, xy(60, 70)}, {4, xy(-80, -90)}});
    Gte sandboxed = g, reference = g;
    ASSERT_EQ(gte_replay_side_effects_begin(), 1);
    EXPECT_EQ(gte_replay_side_effects_begin(), 0);
    sandboxed.run(kSf | 0x30);
    gte_precision_store_word(kAddr, 14);
    gte_replay_side_effects_end();
    EXPECT_EQ(gte_replay_sandbox_active(), 0);

    PgxpStats after{};
    pgxp_get_stats(&after);
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
    EXPECT_EQ(gte(14).value, fifo.value);
    EXPECT_EQ(gte(14).x, fifo.x);
    EXPECT_FALSE(mem(kAddr).current);
    EXPECT_EQ(lookup(sandboxed.d(14)), 0);
    EXPECT_EQ(cache_stats().unrecorded - cache_before.unrecorded, 1u);

    // The registers are the console's either way.
    reference.run(kSf | 0x30);
    EXPECT_EQ(std::memcmp(reference.ctx.gte_data, sandboxed.ctx.gte_data, sizeof reference.ctx.gte_data), 0);
    EXPECT_EQ(std::memcmp(reference.ctx.gte_ctrl, sandboxed.ctx.gte_ctrl, sizeof reference.ctx.gte_ctrl), 0);
}

TEST_F(PrecisionTimeline, SourceMapKeepsTwoSourcesPerPixelForFourFrames)
{
    gte_fg_source_set(1);
    ASSERT_EQ(gte_fg_source_enabled(), 1);
    s_frame_count = 100;
    Velmora::GTE::GTEState g{};
    g.RT[0][0] = g.RT[1][1] = g.RT[2][2] = 4096;
    g.H = 200;
    const int16_t va[3] = {10, 20, 300}, vb[3] = {11, 21, 301}, vc[3] = {500, 20, 300}, vd[3] = {-400, 0, 50};
    const uint32_t w = xy(64, 48);
    Velmora::GTE::fgsrc_note(g, w, 0x1000, va);
    Velmora::GTE::fgsrc_note(g, w, 0x1000, vb);  // within 2 units: the smaller hash is primary
    uint32_t out[2][6];
    ASSERT_EQ(gte_fg_source_lookup(w, out), 1);
    EXPECT_EQ(out[0][1], 0x1000u);
    EXPECT_TRUE(out[0][2] == 10u || out[0][2] == 11u);
    EXPECT_EQ(out[0][5], 200u);
    const uint32_t primary_hash = out[0][0];

    Velmora::GTE::fgsrc_note(g, w, 0x2000, vc);  // a second source
    ASSERT_EQ(gte_fg_source_lookup(w, out), 2);
    EXPECT_EQ(out[0][0], primary_hash);
    EXPECT_EQ(out[1][2], 500u);

    s_frame_count = 104;
    EXPECT_EQ(gte_fg_source_lookup(w, out), 2);
    s_frame_count = 105;
    EXPECT_EQ(gte_fg_source_lookup(w, out), 0);

    // A third distinct source in one frame puts the pixel in conflict.
    const uint32_t w2 = xy(-3, 7);
    Velmora::GTE::fgsrc_note(g, w2, 1, va);
    Velmora::GTE::fgsrc_note(g, w2, 2, vc);
    Velmora::GTE::fgsrc_note(g, w2, 3, vd);
    EXPECT_EQ(gte_fg_source_lookup(w2, out), 0);
    // A new frame starts the pixel afresh.
    s_frame_count = 106;
    Velmora::GTE::fgsrc_note(g, w2, 3, vd);
    ASSERT_EQ(gte_fg_source_lookup(w2, out), 1);
    EXPECT_EQ(int32_t(out[0][2]), -400);

    gte_fg_source_set(0);
    EXPECT_EQ(gte_fg_source_enabled(), 0);
    EXPECT_EQ(gte_fg_source_lookup(w2, out), 0);
}

}  // namespace
