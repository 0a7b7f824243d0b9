// Motion sets over guest RAM: the rotation blend against a double-precision reference, pairing
// limits (frame distance, translation, rotation, mirrored and non-orthonormal matrices), the
// 12-bit angle wrap, de-duplication and what apply writes back for every entry type.
#include "core_session.h"
#include "psx/cpu_state.h"
#include "psx/mod_api.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <utility>

namespace {

constexpr double kPi = std::numbers::pi;
// Guest addresses used here start one MiB into main RAM, in the cached 0x80000000 mapping. The
// single-entry helper tracks exactly this address; the larger tests place their slots at offsets
// from it.
constexpr uint32_t kBase = 0x80100000u;

// Row-major rotation in doubles, the reference that the 4096-scaled guest matrices are compared
// with.
struct M3 {
    double a[3][3];
};

// Rodrigues' formula, right-handed, for column vectors. The axis is normalised first, so callers
// may pass any non-zero vector such as (1, 2, 3); a zero axis would divide by zero. For z and 90
// degrees, c = 0, s = 1 and t = 1 give the rows 0 -1 0, 1 0 0, 0 0 1.
M3 axis_angle(double x, double y, double z, double deg)
{
    const double n = std::sqrt(x * x + y * y + z * z);
    x /= n, y /= n, z /= n;
    const double r = deg * kPi / 180.0, c = std::cos(r), s = std::sin(r), t = 1 - c;
    return {{{t * x * x + c, t * x * y - s * z, t * x * z + s * y},
             {t * x * y + s * z, t * y * y + c, t * y * z - s * x},
             {t * x * z - s * y, t * y * z + s * x, t * z * z + c}}};
}

M3 mul(const M3& p, const M3& q)
{
    // Zeroed because the loop accumulates into the entries.
    M3 r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k)
                r.a[i][j] += p.a[i][k] * q.a[k][j];
    return r;
}

// Turns a reference matrix into guest form, where 1.0 is 4096: cos 45 degrees becomes 2896.3 and
// is stored as 2896. Mirroring negates the third row, which makes the determinant -1 while the
// matrix stays orthonormal. The translation is taken over unscaled.
PSXMotionMatrix fixed(const M3& m, bool mirrored = false, int32_t tx = 0, int32_t ty = 0, int32_t tz = 0)
{
    PSXMotionMatrix f{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            f.m[i][j] = int16_t(std::lround(m.a[i][j] * 4096.0 * (mirrored && i == 2 ? -1 : 1)));
    f.t[0] = tx, f.t[1] = ty, f.t[2] = tz;
    return f;
}

// The machine keeps the context it was reset with: one for the whole binary.
CPUState g_motion_ctx;

// A fresh set for each test, with room for eight samples; the duplicates test counts on that
// number.
struct Motion : ::testing::Test {
    CPUState& ctx = g_motion_ctx;
    MotionSet* set = nullptr;

    void SetUp() override
    {
        velmora::tools::core_session_reset(&ctx, {});
        set = psx_motion_set_create(8);
        // A fatal failure here skips the test body, but TearDown still runs and passes the null
        // pointer on to destroy.
        ASSERT_NE(set, nullptr);
    }
    void TearDown() override { psx_motion_set_destroy(set); }

    static void put(uint32_t address, const PSXMotionMatrix& m) { psx_motion_write_matrix(address, &m, 1); }
    // Writes consecutive 16-bit values. The mask keeps the low half of a negative number, so -8 is
    // stored as 0xFFF8.
    static void put_halves(uint32_t address, std::initializer_list<int> v)
    {
        for (int x : v) {
            psx_mod_write_half(address, uint32_t(x) & 0xFFFF);
            address += 2;
        }
    }
    static void put_words(uint32_t address, std::initializer_list<int32_t> v)
    {
        for (int32_t x : v) {
            psx_mod_write_word(address, uint32_t(x));
            address += 4;
        }
    }
    // The cast brings the sign back: 0xFFFC reads as -4.
    static int16_t half(uint32_t address) { return int16_t(psx_mod_read_half(address)); }
    static int32_t word(uint32_t address) { return int32_t(psx_mod_read_word(address)); }

    // One frame tracking a single entry; the guest value is written by fill before sampling.
    template <typename Fill>
    uint32_t frame(uint32_t number, uint32_t type, Fill fill, const PSXMotionLimits* limits = nullptr,
                   PSXMotionStats* stats = nullptr, uint32_t key = 7)
    {
        // The order matters: begin opens the frame, fill puts the value in guest RAM, track
        // records the entry, and prepare pairs it with the frame before. The result is the number
        // of pairs. Limits may be null, which leaves the defaults in force.
        psx_motion_begin(set, number);
        fill();
        EXPECT_EQ(psx_motion_track(set, type, kBase, key), 1);
        return psx_motion_prepare(set, limits, stats);
    }
};

// Pairs (Ra, Ra * R(v, beta)) blend to Ra * R(v, f * beta), mirrored pairs mirrored back.
TEST_F(Motion, RotationBlendMatchesDoublePrecisionReference)
{
    // u and alpha give the first rotation, v and beta the turn from the first to the second, and f
    // the blend weight.
    struct Case {
        double ux, uy, uz, alpha, vx, vy, vz, beta, f;
        bool mirrored;
    };
    const Case cases[] = {
        {0, 0, 1, 0, 0, 0, 1, 90, 0.5, false},  // 90 degrees apart: 45 at the half
        {1, 0, 0, 30, 0, 1, 0, 60, 0.25, false},
        {1, 2, 3, 75, -2, 1, 0.5, 170, 0.3, false},
        {0, 1, 0, -120, 1, 1, 1, 45, 0.9, false},
        {3, -1, 2, 200, 0, 0, 1, 100, 0.5, true},
        {1, 0, 0, 0, 0, 1, 0, 0, 0.5, false},  // equal rotations: the linear weights
        {0, 0, 1, 10, 1, 0, 0, 179, 0.5, false},
    };
    for (const Case& c : cases) {
        const M3 ra = axis_angle(c.ux, c.uy, c.uz, c.alpha);
        // Multiplying on the right makes beta a turn within the first rotation's own frame.
        const M3 rb = mul(ra, axis_angle(c.vx, c.vy, c.vz, c.beta));
        // Turns about one axis add up, so scaling the angle gives the exact point on the shortest
        // path: 60 degrees at f = 0.25 is a turn of 15 degrees from the first matrix.
        const M3 want = mul(ra, axis_angle(c.vx, c.vy, c.vz, c.beta * c.f));
        // The translations are chosen so that halves appear at f = 0.5: 100 to 301 gives 200.5 and
        // rounds to 201, and 7 to -8 gives -0.5 and rounds to -1, since lround rounds away from
        // zero.
        const PSXMotionMatrix a = fixed(ra, c.mirrored, 100, -50, 7), b = fixed(rb, c.mirrored, 301, 50, -8);
        PSXMotionMatrix out{};
        // No relative rotation is larger than pi, so a limit of 2 pi refuses none of these cases,
        // not even the one of 179 degrees.
        ASSERT_EQ(psx_motion_blend_matrix(&a, &b, c.f, 2 * kPi, &out), 1) << c.beta;
        const PSXMotionMatrix ref = fixed(want, c.mirrored);
        // Both inputs are already rounded to 4096ths, so the blend may differ from the rounded
        // reference by a few units.
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                EXPECT_NEAR(out.m[i][j], ref.m[i][j], 3) << "beta " << c.beta << " entry " << i << j;
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(out.t[i], std::lround(a.t[i] + (b.t[i] - a.t[i]) * c.f)) << c.beta;
    }
}

// On a refusal the function returns 0 and the output is a copy of the second matrix, which the
// memcmp checks confirm byte for byte. A matrix that is not a rotation may still be blended entry
// by entry if its entries are near enough.
TEST_F(Motion, RotationBlendRefusalsTakeTheSecondMatrix)
{
    const PSXMotionMatrix a = fixed(axis_angle(0, 0, 1, 0), false, 0, 0, 0);
    const PSXMotionMatrix b = fixed(axis_angle(0, 0, 1, 90), false, 100, 0, 0);
    const PSXMotionMatrix mirrored = fixed(axis_angle(0, 0, 1, 10), true, 100, 0, 0);
    PSXMotionMatrix skew = a, skew_far = a;
    skew.m[0][0] = 2000;  // not orthonormal, every entry within 4096 of a
    skew_far.m[0][1] = 8000;
    PSXMotionMatrix out;
    // 90 degrees is about 1.571 rad.
    EXPECT_EQ(psx_motion_blend_matrix(&a, &b, 0.5, 1.2, &out), 0);  // 90 degrees above 1.2 rad
    EXPECT_EQ(std::memcmp(&out, &b, sizeof out), 0);
    EXPECT_EQ(psx_motion_blend_matrix(&a, &b, 0.5, 0, &out), 1);  // 0: pi
    // The two are only 10 degrees apart and the limit is 2 pi, so it is the change of handedness
    // that refuses this pair.
    EXPECT_EQ(psx_motion_blend_matrix(&a, &mirrored, 0.5, 2 * kPi, &out), 0);
    EXPECT_EQ(std::memcmp(&out, &mirrored, sizeof out), 0);
    EXPECT_EQ(psx_motion_blend_matrix(&a, &skew, 0.5, 0, &out), 1);
    // The plain mean of the entries: (4096 + 2000) / 2.
    EXPECT_EQ(out.m[0][0], 3048);
    // Here one entry goes from 0 to 8000, more than 4096 apart, so the linear blend is refused as
    // well.
    EXPECT_EQ(psx_motion_blend_matrix(&a, &skew_far, 0.5, 0, &out), 0);
    EXPECT_EQ(psx_motion_blend_matrix(&a, &b, NAN, 0, &out), 0);
    EXPECT_EQ(psx_motion_blend_matrix(nullptr, &b, 0.5, 0, &out), 0);
}

TEST_F(Motion, PairingLimitsTable)
{
    const PSXMotionMatrix id = fixed(axis_angle(0, 0, 1, 0));
    const PSXMotionMatrix turned = fixed(axis_angle(0, 0, 1, 90));
    const PSXMotionMatrix mirrored = fixed(axis_angle(0, 0, 1, 5), true);
    struct Case {
        const char* name;
        uint32_t type, frame0, frame1;
        PSXMotionMatrix m0, m1;
        // The translation limit is per frame of distance: 5 over 8 frames admits a move of 40 and
        // rejects one of 41. A rotation limit of 0 stands for the default, which lets 90 degrees
        // through.
        double max_translation, max_rotation;
        uint32_t key1;
        // Expected statistics. The single entry ends up as exactly one of paired, rejected or
        // unmatched. The distance is 0 when the two frames cannot be compared at all, but stays 1
        // when merely the key differs.
        uint32_t pairs, rejected, unmatched, distance;
    };
    // Takes the matrix by value, so the shared ones stay as they are.
    auto moved = [](PSXMotionMatrix m, int32_t x) {
        m.t[0] = x;
        return m;
    };
    const Case cases[] = {
        {"distance 8, within 8 x limit", 1, 10, 18, id, moved(id, 40), 5, 0, 7, 1, 0, 0, 8},
        {"distance 8, beyond 8 x limit", 1, 10, 18, id, moved(id, 41), 5, 0, 7, 0, 1, 0, 8},
        {"distance 9", 1, 10, 19, id, id, 0, 0, 7, 0, 0, 1, 0},
        {"same frame", 1, 10, 10, id, id, 0, 0, 7, 0, 0, 1, 0},
        {"key changed", 1, 10, 11, id, id, 0, 0, 8, 0, 0, 1, 1},
        {"90 degrees, default limit", 7, 1, 2, id, turned, 0, 0, 7, 1, 0, 0, 1},
        {"90 degrees, limit 1 rad", 7, 1, 2, id, turned, 0, 1, 7, 0, 1, 0, 1},
        {"mirrored against proper", 1, 1, 2, id, mirrored, 0, 0, 7, 0, 1, 0, 1},
        {"both mirrored", 1, 1, 2, mirrored, mirrored, 0, 0, 7, 1, 0, 0, 1},
        {"translation only type", 2, 1, 2, id, moved(turned, 3), 2, 0, 7, 0, 1, 0, 1},
    };
    for (const Case& c : cases) {
        // Forgets the samples of the row before, so that each row pairs nothing but its own two
        // frames.
        psx_motion_invalidate(set);
        const PSXMotionLimits limits{c.max_translation, c.max_rotation};
        // The first frame is tracked with key 7, the helper's default; a row can therefore pair
        // only if its second key is 7 too.
        frame(c.frame0, c.type, [&] { put(kBase, c.m0); });
        PSXMotionStats s{};
        psx_motion_begin(set, c.frame1);
        put(kBase, c.m1);
        psx_motion_track(set, c.type, kBase, c.key1);
        EXPECT_EQ(psx_motion_prepare(set, &limits, &s), c.pairs) << c.name;
        EXPECT_EQ(s.entries, 1u) << c.name;
        EXPECT_EQ(s.pairs, c.pairs) << c.name;
        EXPECT_EQ(s.rejected, c.rejected) << c.name;
        EXPECT_EQ(s.unmatched, c.unmatched) << c.name;
        EXPECT_EQ(s.frame_distance, c.distance) << c.name;
    }
}

// What apply writes for each type at the half (rounded to nearest), the angle wrap, and the
// values blend_at hands out.
TEST_F(Motion, ApplyWritesEveryTypeBackAndBlendAtHandsOut)
{
    // One slot for each entry type, 0x40 bytes apart so that the entries do not overlap, and a
    // last one that is tracked in the second frame alone.
    const uint32_t a1 = kBase, a2 = kBase + 0x40, a3 = kBase + 0x80, a4 = kBase + 0xC0, a5 = kBase + 0x100,
                   a6 = kBase + 0x140, a7 = kBase + 0x180, fresh = kBase + 0x1C0;
    const PSXMotionMatrix id = fixed(axis_angle(0, 0, 1, 0));
    const PSXMotionMatrix turned = fixed(axis_angle(0, 0, 1, 90), false, 100, -10, 3);
    const PSXMotionMatrix half_turn = fixed(axis_angle(0, 0, 1, 45));
    // The address doubles as the key, so the keys agree between the two frames. A failed ASSERT
    // inside the lambda leaves the lambda, not the test.
    auto track_all = [&] {
        for (auto [type, address] : {std::pair{1u, a1}, {2u, a2}, {3u, a3}, {4u, a4}, {5u, a5}, {6u, a6}, {7u, a7}})
            ASSERT_EQ(psx_motion_track(set, type, address, address), 1);
    };
    psx_motion_begin(set, 1);
    put(a1, id);
    put(a2, id);
    put_words(a3, {0, 10, -10});
    put_halves(a4, {0, 0, 0});
    put_halves(a5, {4090, 10, 2000});
    put_words(a6, {1000});
    put_halves(a7, {4096, 0, 0, 0, 4096, 0, 0, 0, 4096});
    track_all();
    psx_motion_prepare(set, nullptr, nullptr);

    psx_motion_begin(set, 2);
    put(a1, turned);
    PSXMotionMatrix moved = turned;
    moved.t[0] = 8;
    put(a2, moved);
    put_words(a3, {4, 13, -30});
    put_halves(a4, {-8, 3, -3});
    put_halves(a5, {6, 4000, 2100});
    put_words(a6, {1003});
    put_halves(a7, {0, -4096, 0, 4096, 0, 0, 0, 0, 4096});
    track_all();
    // This address has no sample in frame 1, so it counts as unmatched and the pairs stay at
    // seven.
    put_words(fresh, {77});
    ASSERT_EQ(psx_motion_track(set, 6, fresh, 1), 1);
    PSXMotionStats s{};
    ASSERT_EQ(psx_motion_prepare(set, nullptr, &s), 7u);
    EXPECT_EQ(s.unmatched, 1u);
    put_halves(a2, {1, 2, 3, 4, 5, 6, 7, 8, 9});  // type 2 never writes the rotation

    int32_t v[3];
    // blend_at returns 1 for a paired entry, 0 for an unpaired one, whose current value it hands
    // out, and -1 if that type is not tracked at the address or there is no output array. Here
    // 1000 to 1003 gives 1001.5, rounded to 1002.
    EXPECT_EQ(psx_motion_blend_at(set, 6, a6, 0.5, v), 1);
    EXPECT_EQ(v[0], 1002);
    EXPECT_EQ(psx_motion_blend_at(set, 5, a5, 0.5, v), 1);
    EXPECT_EQ(v[0], 0);
    EXPECT_EQ(psx_motion_blend_at(set, 6, fresh, 0.5, v), 0);
    EXPECT_EQ(v[0], 77);
    EXPECT_EQ(psx_motion_blend_at(set, 4, a6, 0.5, v), -1);
    EXPECT_EQ(psx_motion_blend_at(set, 6, a6, 0.5, nullptr), -1);

    psx_motion_apply(set, 0.5);
    PSXMotionMatrix m;
    psx_motion_read_matrix(a1, &m);
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(m.m[i / 3][i % 3], half_turn.m[i / 3][i % 3], 1) << i;
    // Halves of 100, -10 and 3; the last is 1.5 and rounds to 2.
    EXPECT_EQ(m.t[0], 50);
    EXPECT_EQ(m.t[1], -5);
    EXPECT_EQ(m.t[2], 2);
    psx_motion_read_matrix(a2, &m);
    EXPECT_EQ(m.m[0][0], 1);
    EXPECT_EQ(m.m[2][2], 9);
    EXPECT_EQ(m.t[0], 4);
    EXPECT_EQ(word(a3), 2);
    EXPECT_EQ(word(a3 + 4), 12);
    EXPECT_EQ(word(a3 + 8), -20);
    EXPECT_EQ(half(a4), -4);
    // 1.5 and -1.5 round away from zero, to 2 and -2.
    EXPECT_EQ(half(a4 + 2), 2);
    EXPECT_EQ(half(a4 + 4), -2);
    EXPECT_EQ(half(a5), 0);  // 4090 to 6 the short way, through 0
    // From 10 to 4000 the short way is -106, not +3990. Half of it is -53, and 10 - 53 = -43 wraps
    // to 4053.
    EXPECT_EQ(half(a5 + 2), 4053);
    EXPECT_EQ(half(a5 + 4), 2050);
    EXPECT_EQ(word(a6), 1002);
    // Type 7 is nine consecutive halves in row order, with no translation behind them.
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(half(a7 + 2 * uint32_t(i)), half_turn.m[i / 3][i % 3], 1) << i;
    // An unmatched entry keeps the value the guest wrote.
    EXPECT_EQ(word(fresh), 77);
}

TEST_F(Motion, DuplicatesKeepTheLastSampleAndBadInputIsRefused)
{
    psx_motion_begin(set, 1);
    put_words(kBase, {5});
    psx_motion_track(set, 6, kBase, 1);
    put_words(kBase, {9});
    psx_motion_track(set, 6, kBase, 1);
    psx_motion_track(set, 3, kBase, 1);  // another type at the same address is its own entry
    PSXMotionStats s{};
    psx_motion_prepare(set, nullptr, &s);
    EXPECT_EQ(s.entries, 2u);
    int32_t v[3];
    // There is no earlier frame to pair with, hence 0, and the value is that of the second sample.
    EXPECT_EQ(psx_motion_blend_at(set, 6, kBase, 0.5, v), 0);
    EXPECT_EQ(v[0], 9);

    EXPECT_EQ(psx_motion_set_create(0), nullptr);
    // Types run from 1 to 7.
    EXPECT_EQ(psx_motion_track(set, 0, kBase, 1), 0);
    EXPECT_EQ(psx_motion_track(set, 8, kBase, 1), 0);
    // Prepare left two entries, and these six samples bring the set to its capacity of eight. The
    // first of them repeats an entry already there, yet it still takes up a place.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(psx_motion_track(set, 6, kBase + 4 * uint32_t(i), 1), 1);
    EXPECT_EQ(psx_motion_track(set, 6, kBase + 64, 1), 0);  // the ninth sample of eight

    MotionSet* idle = psx_motion_set_create(4);
    EXPECT_EQ(psx_motion_track(idle, 6, kBase, 1), 0);  // no frame begun
    // Filled with ones to show that prepare clears the statistics even when no frame was begun.
    s = PSXMotionStats{1, 1, 1, 1, 1};
    EXPECT_EQ(psx_motion_prepare(idle, nullptr, &s), 0u);
    EXPECT_EQ(s.entries + s.pairs + s.rejected + s.unmatched + s.frame_distance, 0u);
    psx_motion_set_destroy(idle);
    EXPECT_EQ(psx_motion_track(nullptr, 6, kBase, 1), 0);
    EXPECT_EQ(psx_motion_prepare(nullptr, nullptr, nullptr), 0u);
    psx_motion_apply(nullptr, 0.5);
    psx_motion_set_destroy(nullptr);

    // After an invalidation the next frame pairs with nothing.
    psx_motion_begin(set, 2);
    // Without the invalidation this sample would be the partner of the one in frame 3, one frame
    // away.
    psx_motion_track(set, 6, kBase, 1);
    psx_motion_invalidate(set);
    psx_motion_begin(set, 3);
    psx_motion_track(set, 6, kBase, 1);
    psx_motion_prepare(set, nullptr, &s);
    EXPECT_EQ(s.unmatched, 1u);
    EXPECT_EQ(s.pairs, 0u);
}

// The second vector hashes 01 00 00 00 02 00 00 00 00 10 00 80, so a swapped argument or another
// byte order changes its result.
TEST(MotionIdentity, HashesTheTwelveLittleEndianBytes)
{
    EXPECT_EQ(psx_motion_identity(0, 0, 0), 0xE23C62B5u);
    EXPECT_EQ(psx_motion_identity(1, 2, 0x80001000u), 0x5B084596u);
}

}  // namespace
