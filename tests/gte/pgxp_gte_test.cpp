// Precise vertices: the FIFO shadow the GTE fills, SWC2 carrying it into memory, the GPU's lookup
// with its wrap adjustment and acceptance, the floating projection and MVMVA scalars.
#include "gte_test_util.h"
#include "pgxp_tables.h"
#include "pgxp_test_util.h"

#include "psx/gte_neighbours.h"
#include "psx/memory.h"
#include "psx/pgxp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using gte_test::Gte;
using gte_test::kSf;
using gte_test::xy;
using pgxp_test::gte;
using pgxp_test::mem;

namespace {

// A word-aligned KSEG0 address in main RAM; the tests use kAddr + 4 when they need a second word
// with its own shadow.
constexpr uint32_t kAddr = 0x80100000u;

// Default precision settings, PGXP on, the geometry-correction cache off and empty.
void reset_precision()
{
    // These settings are global to the process, so a test may change any of them without putting
    // it back. A setting missing from this list has to be restored by the test that changes it.
    memory_reset();
    pgxp_set_enabled(1);
    pgxp_set_cpu_mode(0);
    pgxp_set_preserve_projection(0);
    pgxp_set_projection_tracking(0);
    pgxp_set_tolerance(0.5f);
    pgxp_set_position_fallback(1);
    gte_geometry_correction_set(0);
    pgxp_set_enabled(1);
    pgxp_invalidate_all();
}

// A memory word at addr with a precise shadow, as SWC2 of FIFO entry 2 leaves it.
void seed_word(uint32_t addr, uint32_t word, int32_t x, int32_t y, int32_t z)
{
    // Entry 2 is data register 14 (12 + entry), so the store on the next line picks up exactly
    // what is seeded here. The final 1 marks the entry current. The FIFO's entry 2 stays
    // overwritten afterwards.
    pgxp_test_seed_gte_sxy(2, word, x, y, z, 1);
    pgxp_store_gte_reg(addr, 14);
}

PgxpStats stats()
{
    // The tests compare two of these copies instead of absolute counts, so it doesn't matter what
    // was counted earlier.
    PgxpStats s{};
    pgxp_get_stats(&s);
    return s;
}

class PgxpGte : public ::testing::Test {
protected:
    void SetUp() override { reset_precision(); }
};

TEST_F(PgxpGte, AcceptanceWindowTable)
{
    constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        int preserve;
        float tolerance;
        // In 16.16 form 0x8000 is half a pixel, 0xB333 about 0.7 and 0x9000 is 0.5625.
        int32_t precise;  // 16.16 x; y is always exact
        int32_t sx;
        uint32_t half;  // the word's low half
        // Bits 0 and 1 mark x and y valid; 0x10 marks x as derived, so 0x13 is a valid pair with a
        // derived x.
        uint32_t flags;
        // 0 accepts the candidate, 1 refuses it because its integer position doesn't fit the word,
        // 2 refuses it for lying beyond the tolerance.
        int expected;
    };
    // The tolerance is inclusive (0.5 passes at 0.5), and a negative or NaN value turns it off. A
    // derived half may leave its pixel: 1.5 above and 0.5 below pass, 2 above does not. The
    // preserved window allows integer parts up to 4 apart: +0x4FFFF floors to +4 and -0x3FFFF to
    // -4, while +0x50000 is +5. In 0x0805 bit 11 is set and bit 12 clear, so 7 against 5 fails
    // although only 2 apart.
    const Case cases[] = {
        {"plain x + 0.5", 0, 0.5f, 100 * 65536 + 0x8000, 100, 100, 3, 0},
        {"plain x + 0.7 beyond the tolerance", 0, 0.5f, 100 * 65536 + 0xB333, 100, 100, 3, 2},
        {"plain x + 0.7 with the tolerance off", 0, -1.0f, 100 * 65536 + 0xB333, 100, 100, 3, 0},
        {"plain x + 0.7 with a NaN tolerance", 0, kNan, 100 * 65536 + 0xB333, 100, 100, 3, 0},
        {"plain, another integer part", 0, 0.5f, 101 * 65536 + 0x1000, 100, 100, 3, 1},
        {"plain, just below the integer", 0, 0.5f, 100 * 65536 - 1, 100, 100, 3, 1},
        {"derived 1.5 pixels above", 0, 0.5f, 100 * 65536 + 0x18000, 100, 100, 0x13, 0},
        {"derived 0.5 pixels below", 0, 0.5f, 100 * 65536 - 0x8000, 100, 100, 0x13, 0},
        {"derived 0.5625 pixels below", 0, 0.5f, 100 * 65536 - 0x9000, 100, 100, 0x13, 2},
        {"derived beyond two pixels", 0, 0.5f, 100 * 65536 + 0x20000, 100, 100, 0x13, 1},
        {"preserved, two pixels inside the window", 1, -1.0f, 102 * 65536, 100, 100, 3, 0},
        {"preserved, same but no window without the setting", 0, -1.0f, 102 * 65536, 100, 100, 3, 1},
        {"preserved, window edge above", 1, -1.0f, 100 * 65536 + 0x4FFFF, 100, 100, 3, 0},
        {"preserved, past the window", 1, -1.0f, 100 * 65536 + 0x50000, 100, 100, 3, 1},
        {"preserved, window edge below", 1, -1.0f, 100 * 65536 - 0x3FFFF, 100, 100, 3, 0},
        {"preserved, negative x with its sign in bits 11 and 12", 1, -1.0f, -3 * 65536, -5, 0xFFFB, 3, 0},
        {"preserved, bits 11 and 12 not the sign", 1, -1.0f, 7 * 65536, 5, 0x0805, 3, 1},
        {"preserved, clamped at 1023", 1, -1.0f, 1024 * 65536, 1023, 1023, 3, 1},
        {"preserved, within the window but beyond the tolerance", 1, 0.5f, 102 * 65536, 100, 100, 3, 2},
    };
    for (const Case& c : cases) {
        pgxp_set_preserve_projection(c.preserve);
        pgxp_set_tolerance(c.tolerance);
        // The other coordinate is exactly 50 in the candidate, the integer and the word, so the
        // answer depends on the tested half alone.
        const uint32_t word = (50u << 16) | c.half;
        EXPECT_EQ(pgxp_accept(c.precise, 50 * 65536, c.sx, 50, word, c.flags), c.expected) << c.what;
        // The same rules apply to y, with the derived bit 5 and the high half.
        const uint32_t yword = (c.half << 16) | 50u;
        // Validity bits stay in place and only the derived bit moves, so 0x13 becomes 0x23.
        const uint32_t yflags = (c.flags & 3) | ((c.flags & 0x10) << 1);
        EXPECT_EQ(pgxp_accept(50 * 65536, c.precise, 50, c.sx, yword, yflags), c.expected) << c.what << " (y)";
    }
}

TEST_F(PgxpGte, VertexWordTakesItsOwnShadowThenTheCacheThenTheInteger)
{
    const uint32_t word = xy(100, 60);
    const int32_t px = 100 * 65536 + 0x4000, py = 60 * 65536 + 0x2000;
    seed_word(kAddr, word, px, py, 700);

    int32_t x = 0, y = 0;
    float z = 0;
    const PgxpStats before = stats();
    // The return value names the source: 2 for the word's own shadow, 1 for the
    // geometry-correction cache, 0 for the integer position. The depth of 700 comes along with the
    // shadow.
    EXPECT_EQ(pgxp_get_precise_vertex(kAddr, word, 100, 60, &x, &y, &z), 2);
    EXPECT_EQ(x, px);
    EXPECT_EQ(y, py);
    EXPECT_EQ(z, 700.0f);
    EXPECT_EQ(pgxp_probe_precise_vertex(kAddr, word, 100, 60), 2);

    // The game moved the vertex one pixel: the shadow no longer describes the word.
    const uint32_t moved = xy(101, 60);
    // The shadow was recorded for (100, 60), so its word differs from the one passed in. The cache
    // is still off here, which leaves the integer position and a depth of 0.
    EXPECT_EQ(pgxp_get_precise_vertex(kAddr, moved, 101, 60, &x, &y, &z), 0);
    EXPECT_EQ(x, 101 * 65536);
    EXPECT_EQ(y, 60 * 65536);
    EXPECT_EQ(z, 0.0f);
    // No source address: the integer answer.
    EXPECT_EQ(pgxp_get_precise_vertex(0xFFFFFFFFu, word, 100, 60, &x, &y, &z), 0);

    const PgxpStats after = stats();
    EXPECT_EQ(after.lookups - before.lookups, 3u);  // the probe counts nothing
    EXPECT_EQ(after.dataflow_hit - before.dataflow_hit, 1u);
    EXPECT_EQ(after.w_valid - before.w_valid, 1u);
    // Two lookups ended in the integer answer, but only the moved word counts as a mismatch; the
    // one without an address had no shadow to compare.
    EXPECT_EQ(after.value_mismatch - before.value_mismatch, 1u);
    EXPECT_EQ(after.native - before.native, 2u);

    // With the cache on, a projection recorded at (101, 60) answers for the moved word.
    gte_geometry_correction_set(1);
    GteProjectedVertex pv{};
    pv.x = 101 * 65536 + 0x7000;
    pv.y = 60 * 65536 + 0x1000;
    // The record carries the packed word of the position it belongs to, here the same (101, 60)
    // the lookup asks for.
    pv.sxy2 = moved;
    pv.sz3 = 500;
    pv.factor_num = pv.factor_den = 1;
    gte_precision_note_projection(&pv);
    EXPECT_EQ(pgxp_get_precise_vertex(kAddr, moved, 101, 60, &x, &y, &z), 1);
    EXPECT_EQ(x, 101 * 65536 + 0x7000);
    EXPECT_EQ(y, 60 * 65536 + 0x1000);
    // A cache answer brings no depth, even though the record was given sz3 = 500.
    EXPECT_EQ(z, 0.0f);
    EXPECT_EQ(stats().fallback_hit - before.fallback_hit, 1u);
    // Without the fallback the cache is not asked.
    pgxp_set_position_fallback(0);
    EXPECT_EQ(pgxp_get_precise_vertex(kAddr, moved, 101, 60, &x, &y, &z), 0);
}

TEST_F(PgxpGte, ToleranceRejectKeepsTheDepthAndTruncationRejectDropsIt)
{
    const uint32_t word = xy(100, 60);
    // 0xB333 puts x about 0.7 above 100: the integer part still fits the word, but the fraction is
    // over the 0.5 tolerance.
    seed_word(kAddr, word, 100 * 65536 + 0xB333, 60 * 65536, 300);
    int32_t x, y;
    float z;
    const PgxpStats before = stats();
    EXPECT_EQ(pgxp_get_precise_vertex(kAddr, word, 100, 60, &x, &y, &z), 0);
    EXPECT_EQ(x, 100 * 65536);
    // The position falls back to the integer while the depth survives. The return value is 0 as
    // for any integer answer, so a caller can only see this from z.
    EXPECT_EQ(z, 300.0f);
    EXPECT_EQ(stats().tolerance_reject - before.tolerance_reject, 1u);
    EXPECT_EQ(stats().depth_only - before.depth_only, 1u);

    // An integer part of 103 against 100 means the shadow doesn't describe this position at all,
    // so its depth is dropped as well.
    seed_word(kAddr, word, 103 * 65536, 60 * 65536, 300);
    EXPECT_EQ(pgxp_get_precise_vertex(kAddr, word, 100, 60, &x, &y, &z), 0);
    EXPECT_EQ(z, 0.0f);
    EXPECT_EQ(stats().trunc_reject - before.trunc_reject, 1u);
}

TEST_F(PgxpGte, ElevenBitReadsMoveTheCandidateByWholePeriods)
{
    // Low half 0x0800: the GPU reads x 0, the GTE meant 2048.
    const uint32_t wrapped = 0x00140800u;
    // The GPU sign-extends the low 11 bits, so positions repeat every 2048. The candidate 2048.25
    // moves down one period to 0.25, which is 0x4000 and fits the integer x of 0.
    seed_word(kAddr, wrapped, 2048 * 65536 + 0x4000, 20 * 65536, 100);
    int32_t x, y;
    float z;
    EXPECT_EQ(pgxp_get_precise_vertex(kAddr, wrapped, 0, 20, &x, &y, &z), 2);
    EXPECT_EQ(x, 0x4000);
    EXPECT_EQ(y, 20 * 65536);

    // Low half 0x07FF reads as -1 with bits 11..15 all like bit 15: not moved, and refused.
    const uint32_t plain = 0x001407FFu;
    // Moved by one period, 2047.25 would become -0.75, whose floor is -1 and would be accepted.
    // The refusal therefore shows that the candidate stayed where it was.
    seed_word(kAddr + 4, plain, 2047 * 65536 + 0x4000, 20 * 65536, 100);
    EXPECT_EQ(pgxp_get_precise_vertex(kAddr + 4, plain, -1, 20, &x, &y, &z), 0);
    EXPECT_EQ(x, -65536);
}

TEST_F(PgxpGte, RtptFillsTheFifoShadowAndSwc2CarriesItToMemory)
{
    Gte g;
    g.identity_rotation();
    // Control words 24 and 25 are the screen offsets in 16.16 and 26 is the projection distance H.
    // With H = 333 and a depth of 1000 the first vertex lands near x = -150 * 0.333 + 160 =
    // 110.05, so there is a fraction to carry.
    g.ctrl({{24, 160u << 16}, {25, 120u << 16}, {26, 333}});
    g.data({{0, xy(-150, -100)}, {1, 1000}, {2, xy(150, -90)}, {3, 1000}, {4, xy(10, 200)}, {5, 1000}});
    const PgxpStats before = stats();
    g.run(kSf | 0x30);
    // RTPT projects three vertices and counts each one.
    EXPECT_EQ(stats().produced - before.produced, 3u);

    for (uint32_t i = 0; i < 3; ++i) {
        const auto s = gte(12 + i);
        const uint32_t word = g.d(12 + i);
        EXPECT_TRUE(s.current);
        EXPECT_EQ(s.value, word);
        EXPECT_EQ(s.flags, 7u);
        EXPECT_EQ(s.z, 1000);
        // The FIFO keeps the unrounded position: its integer part is the stored SX, SY.
        EXPECT_EQ(s.x >> 16, gte_test::sx(word)) << i;
        EXPECT_EQ(s.y >> 16, gte_test::sy(word)) << i;
    }
    EXPECT_NE(gte(12).x & 0xFFFF, 0);
    // Register 15 mirrors entry 2, so its shadow must match that of register 14. The copy e is
    // also needed further down, after the push has moved the entry.
    const auto p = gte(15), e = gte(14);
    EXPECT_EQ(p.value, e.value);
    EXPECT_EQ(p.x, e.x);
    EXPECT_EQ(p.y, e.y);

    gte_precision_store_word(kAddr, 13);
    const auto m = mem(kAddr);
    EXPECT_TRUE(m.current);
    EXPECT_EQ(m.x, gte(13).x);
    EXPECT_EQ(m.y, gte(13).y);
    // Registers outside the FIFO carry nothing.
    gte_precision_store_word(kAddr + 4, 9);
    EXPECT_FALSE(mem(kAddr + 4).current);

    // A write to SXYP pushes the FIFO; the new entry is integer-only.
    const auto second = gte(13);
    gte_write_data(&g.ctx, 15, xy(5, 6));
    EXPECT_EQ(gte(12).x, second.x);
    EXPECT_EQ(gte(13).x, e.x);
    EXPECT_EQ(gte(13).value, e.value);
    EXPECT_EQ(gte(14).value, xy(5, 6));
    EXPECT_EQ(gte(14).flags, 0u);
    EXPECT_EQ(gte(15).value, xy(5, 6));
}

TEST_F(PgxpGte, PreservedProjectionPushesTheFloatingPositionInsideItsWindow)
{
    pgxp_set_preserve_projection(1);
    Gte g;
    g.identity_rotation();
    g.ctrl({{24, 160u << 16}, {25, 120u << 16}, {26, 333}});
    g.data({{0, xy(-150, -100)}, {1, 1000}});
    const PgxpStats before = stats();
    g.run(kSf | 0x01);  // RTPS
    EXPECT_EQ(stats().ppp_produced - before.ppp_produced, 1u);
    // X = floor(MAC1 sum * H * 65536 / MAC3 sum + OFX), the same for Y.
    const double sx = -150.0 * 4096 * (333.0 * 65536 / (1000.0 * 4096)) + 160.0 * 65536;
    const double sy = -100.0 * 4096 * (333.0 * 65536 / (1000.0 * 4096)) + 120.0 * 65536;
    EXPECT_EQ(gte(14).x, int32_t(std::floor(sx)));
    EXPECT_EQ(gte(14).y, int32_t(std::floor(sy)));

    // Saturated IR1: no floating projection, the divider's position stands.
    g.ctrl({{5, 100000}});
    g.run(kSf | 0x01);
    EXPECT_EQ(stats().ppp_produced - before.ppp_produced, 1u);
}

TEST_F(PgxpGte, ProjectionRecordFollowsTheVertexWithTrackingOn)
{
    pgxp_set_projection_tracking(1);
    Gte g;
    g.identity_rotation();
    g.ctrl({{24, 160u << 16}, {25, 120u << 16}, {26, 400}});
    g.data({{0, xy(100, 50)}, {1, 800}});
    g.run(kSf | 0x01);
    const uint32_t word = g.d(14);
    float rec[4];
    ASSERT_EQ(pgxp_get_gte_projection(2, word, rec), 1);
    // The first two values are the screen position multiplied by the depth in rec[2], which is why
    // the checks below divide. With H / Z = 400 / 800 the vertex lands at (210, 145).
    EXPECT_FLOAT_EQ(rec[2], 800.0f);
    EXPECT_FLOAT_EQ(rec[3], 200.0f);
    EXPECT_NEAR(rec[0] / rec[2], 160.0 + 100.0 * 400 / 800, 1e-3);
    EXPECT_NEAR(rec[1] / rec[2], 120.0 + 50.0 * 400 / 800, 1e-3);
    // The record is tied to the packed word, so asking for the same entry with another word finds
    // nothing.
    EXPECT_EQ(pgxp_get_gte_projection(2, word + 1, rec), 0);

    gte_precision_store_word(kAddr, 14);
    float loaded[4];
    ASSERT_EQ(pgxp_load_projection(kAddr, word, loaded), 1);
    EXPECT_EQ(loaded[0], rec[0]);
    // lm = 1: no record.
    g.run(kSf | (1u << 10) | 0x01);
    EXPECT_EQ(pgxp_get_gte_projection(2, g.d(14), rec), 0);
}

TEST_F(PgxpGte, MvmvaScalarsFollowFractionalInputsInCpuMode)
{
    pgxp_set_cpu_mode(1);
    Gte g;
    g.identity_rotation();
    g.data({{9, 10}, {10, 20}, {11, 30}});
    // IR1 carries 10.5 as a scalar, the way a CPU-mode MTC2 of a fractional register leaves it.
    Velmora::Pgxp::s_gte_s[9] = {10.5, 10, Velmora::Pgxp::s_gen};
    g.run(gte_test::mvmva(0, 3, 3, kSf));  // rotation x IR, no translation
    // The integer result knows nothing of the fraction; only the scalar beside MAC1 (register 25)
    // keeps the 10.5.
    EXPECT_EQ(g.mac(1), 10);
    PgxpScalar s = Velmora::Pgxp::s_gte_s[25];
    EXPECT_EQ(s.gen, Velmora::Pgxp::s_gen);
    EXPECT_DOUBLE_EQ(s.value, 10.5);
    EXPECT_DOUBLE_EQ(Velmora::Pgxp::s_gte_s[9].value, 10.5);
    // IR2 was written as a plain 20, and such a whole number takes part in the product at its own
    // value.
    EXPECT_DOUBLE_EQ(Velmora::Pgxp::s_gte_s[26].value, 20.0);

    // Far colour as translation, or the garbage matrix: no scalars.
    Velmora::Pgxp::s_gte_s[9] = {10.5, 10, Velmora::Pgxp::s_gen};
    g.run(gte_test::mvmva(0, 3, 2, kSf));
    EXPECT_NE(Velmora::Pgxp::s_gte_s[25].gen, Velmora::Pgxp::s_gen);
    Velmora::Pgxp::s_gte_s[9] = {10.5, 10, Velmora::Pgxp::s_gen};
    g.run(gte_test::mvmva(3, 3, 3, kSf));
    EXPECT_NE(Velmora::Pgxp::s_gte_s[25].gen, Velmora::Pgxp::s_gen);
}

TEST_F(PgxpGte, PreciseWordLoadsNameWhyTheyMissed)
{
    const PgxpWordMiss* ring;
    uint32_t cap;
    // The return value is a running total, so first marks where this test's entries begin. The
    // mask with cap - 1 below turns totals into slots and needs a power of two.
    const uint64_t first = pgxp_word_miss_ring(&ring, &cap);
    ASSERT_EQ(cap, 8192u);
    int32_t x, y, z;
    EXPECT_EQ(pgxp_load_precise_word(kAddr, 1, &x, &y, &z), 0);  // untracked
    seed_word(kAddr, xy(3, 4), 3 * 65536, 4 * 65536, 0);
    EXPECT_EQ(pgxp_load_precise_word(kAddr, xy(3, 5), &x, &y, &z), 0);  // mismatch
    // The word matches this time, but the shadow was seeded with a depth of 0, which counts as
    // having none.
    EXPECT_EQ(pgxp_load_precise_word(kAddr, xy(3, 4), &x, &y, &z), 0);  // no depth
    seed_word(kAddr, xy(3, 4), 3 * 65536 + 5, 4 * 65536, 90);
    EXPECT_EQ(pgxp_load_precise_word(kAddr, xy(3, 4), &x, &y, &z), 1);
    EXPECT_EQ(x, 3 * 65536 + 5);
    EXPECT_EQ(z, 90);
    // Three misses were added and the successful load left no entry. The slots read below depend
    // on this count.
    ASSERT_EQ(pgxp_word_miss_ring(&ring, &cap), first + 3);
    EXPECT_EQ(ring[first & (cap - 1)].reason, 1);
    EXPECT_EQ(ring[(first + 1) & (cap - 1)].reason, 2);
    EXPECT_EQ(ring[(first + 1) & (cap - 1)].shadow_word, xy(3, 4));
    EXPECT_EQ(ring[(first + 2) & (cap - 1)].reason, 4);

    GtePreciseWord rec;
    EXPECT_EQ(gte_precision_load_word(kAddr, xy(3, 4), &rec), 1);
    EXPECT_EQ(rec.x, 3 * 65536 + 5);
    // The record is a packed word with y in its high half, here the integer 4.
    EXPECT_EQ(int16_t(rec.record >> 16), 4);
    EXPECT_EQ(rec.depth, 90);
}

TEST_F(PgxpGte, NclipTakesThePreciseSignWhenCullingIsOn)
{
    gte_geometry_correction_set(1);
    // The seeded fractions are 0.9 of a pixel, beyond the default tolerance of 0.5, so the limit
    // is switched off.
    pgxp_set_tolerance(-1.0f);
    Gte g;
    // Integer area -10; the precise vertices wind the other way.
    const uint32_t w0 = xy(0, 0), w1 = xy(10, 1), w2 = xy(20, 1);
    g.data({{12, w0}, {13, w1}, {14, w2}});
    // The words equal the FIFO registers while the fractions turn the triangle: integer 10 * 1 -
    // 20 * 1 = -10, precise 10.9 * 1.9 - 20 * 1 = 0.71.
    auto seed = [&] {
        pgxp_test_seed_gte_sxy(0, w0, 0, 0, 100, 1);
        pgxp_test_seed_gte_sxy(1, w1, 10 * 65536 + 0xE666, 65536, 100, 1);
        pgxp_test_seed_gte_sxy(2, w2, 20 * 65536, 65536 + 0xE666, 100, 1);
    };
    const PgxpStats before = stats();
    for (int culling : {0, 1}) {
        pgxp_set_culling(culling);
        seed();
        g.run(0x06);
        // The corrected MAC0 is 1 and not the precise area, since 0.71 would truncate to 0 and
        // lose the sign.
        EXPECT_EQ(g.mac(0), culling ? 1 : -10) << culling;
    }
    // The disagreement is counted in both passes, the correction only in the one with culling on.
    EXPECT_EQ(stats().nclip_disagree - before.nclip_disagree, 2u);
    EXPECT_EQ(stats().nclip_corrected - before.nclip_corrected, 1u);
    // A stale entry: the integer answer.
    seed();
    // The final 0 marks entry 2 as not current. Culling is still on from the loop's last pass, so
    // one stale vertex is enough to bring back the integer area.
    pgxp_test_seed_gte_sxy(2, w2, 20 * 65536, 65536 + 0xE666, 100, 0);
    g.run(0x06);
    EXPECT_EQ(g.mac(0), -10);
    // reset_precision doesn't touch culling, so it has to be turned off here or it would stay on
    // for later tests.
    pgxp_set_culling(0);
}

TEST_F(PgxpGte, OrderingTableHintsKeepOnlyTheirWindow)
{
    // 0x7FFC is the last word below the window's end at 0x8000. The two refused notes, one past
    // the end and one not word-aligned, leave the earlier hint standing and don't clear it.
    psx_tq_note_wood_batch_ot(0x800F0000u + 0x7FFC);
    EXPECT_EQ(psx_tq_wood_batch_ot(), 0x800F7FFCu);
    psx_tq_note_wood_batch_ot(0x800F0000u + 0x8000);
    psx_tq_note_wood_batch_ot(0x800F0002u);
    EXPECT_EQ(psx_tq_wood_batch_ot(), 0x800F7FFCu);
    psx_tq_note_wood_batch_ot_tagged(0x800F0100u, 0x5F584F42u);  // "BOX_"
    psx_tq_note_wood_batch_ot_tagged(0x800F0200u, 0x45444F43u);  // "CODE"
    EXPECT_EQ(psx_tq_wood_batch_ot(), 0x800F0200u);
    psx_tq_note_sibling_ot_hint(0x800F0010u);
    EXPECT_EQ(psx_tq_sibling_ot_hint(), 0x800F0010u);
}

}  // namespace
