// Exact NCLIP signs: the latched precise sign for culling branches, the native-wide sign of wide
// geometry saturated at the screen limit, the previous NCLIP's latch, invalidation, and the
// per-site statistics table.
#include "gte_test_util.h"

#include "psx/gpu_ws_config.h"
#include "psx/gte_nclip.h"
#include "psx/gte_neighbours.h"
#include "psx/memory.h"
#include "psx/pgxp.h"
#include "psx/ws_cull.h"
#include "psx/ws_sites.h"

#include <gtest/gtest.h>

using gte_test::Gte;
using gte_test::xy;

namespace {

struct Vertex {
    int32_t sx, sy;
    int32_t x, y;  // precise, 16.16
};

class GteNclip : public ::testing::Test {
protected:
    void SetUp() override
    {
        memory_reset();
        pgxp_set_enabled(1);
        pgxp_set_tolerance(-1.0f);
        gte_geometry_correction_set(0);
        pgxp_invalidate_all();
        gpu_ws_configure(16, 9, 0, 0, 0);
        gpu_ws_set_margin_override(53);
        gpu_ws_set_precise_nclip(1);
        gte_nclip_exact_set_enabled(1);
        gte_nclip_stats_reset();
        g.data({{17, 100}, {18, 100}, {19, 100}});
        g.ctrl({{26, 100}});
    }
    void TearDown() override
    {
        gpu_ws_set_precise_nclip(0);
        gpu_ws_set_margin_override(-1);
        gpu_ws_configure(4, 3, 0, 0, 0);
        pgxp_set_tolerance(0.5f);
    }
    // One NCLIP over three vertices, each with a current precise shadow when precise is set.
    int32_t nclip(const Vertex* v, bool precise = true)
    {
        g.data({{12, xy(v[0].sx, v[0].sy)}, {13, xy(v[1].sx, v[1].sy)}, {14, xy(v[2].sx, v[2].sy)}});
        for (uint32_t i = 0; i < 3; ++i)
            pgxp_test_seed_gte_sxy(i, xy(v[i].sx, v[i].sy), v[i].x, v[i].y, 100, precise ? 1 : 0);
        g.run(0x06);
        return g.mac(0);
    }
    Gte g;
};

constexpr int32_t P = 65536;

// Integer area -10 whose precise vertices wind the other way.
const Vertex flipped[3] = {{0, 0, 0, 0}, {10, 1, 10 * P + 0xE666, P}, {20, 1, 20 * P, P + 0xE666}};
// Integer area 17 with the last vertex clamped at the right limit; drawn wide it winds the other way.
const Vertex clamped[3] = {{1000, 0, 1000 * P, 0}, {1020, 1, 1020 * P, P}, {1023, 2, 1100 * P, 2 * P}};

TEST_F(GteNclip, SignTable)
{
    struct Case {
        const char* what;
        const Vertex* v;
        bool precise, exact_on, other_mac0;
        int exact;        // gte_nclip_exact_sign
        int wide_found;   // gte_nclip_native_wide_sign
        int wide_sign;
    };
    const Case cases[] = {
        {"precise sign differs", flipped, true, true, false, 1, 0, 0},
        {"exact answers off", flipped, true, false, false, -1, 0, 0},
        {"another MAC0", flipped, true, true, true, 1, 0, 0},
        {"no precise vertices", flipped, false, true, false, -1, 0, 0},
        {"saturated at the right limit", clamped, true, true, false, -1, 1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        gte_nclip_exact_set_enabled(c.exact_on);
        const int32_t mac0 = nclip(c.v, c.precise);
        const int32_t asked = c.other_mac0 ? mac0 + 1 : mac0;
        const int sign_of_asked = (asked > 0) - (asked < 0);
        EXPECT_EQ(gte_nclip_exact_sign(asked, 0x1234), c.other_mac0 ? sign_of_asked : c.exact);
        int s = 99;
        EXPECT_EQ(gte_nclip_native_wide_sign(asked, &s), c.other_mac0 ? 0 : c.wide_found);
        if (c.wide_found && !c.other_mac0) {
            EXPECT_EQ(s, c.wide_sign);
        }
    }
}

TEST_F(GteNclip, ClampedGeometryMatchesItsPreciseArea)
{
    // The integer area of the clamped triangle is positive; the precise one is negative.
    const int32_t mac0 = nclip(clamped);
    EXPECT_GT(mac0, 0);
    int s = 0;
    ASSERT_EQ(gte_nclip_native_wide_sign(mac0, &s), 1);
    EXPECT_EQ(s, -1);
    uint64_t hits = 0, fallbacks = 0, disagreements = 0;
    gte_nclip_precise_stats(&hits, &fallbacks, &disagreements);
    EXPECT_GE(hits, 1u);
    EXPECT_GE(disagreements, 1u);

    // The next NCLIP moves it to the previous latch; an invalidation clears both.
    const int32_t other = nclip(flipped);
    EXPECT_EQ(gte_nclip_native_wide_sign(other, &s), 0);  // not saturated
    ASSERT_EQ(gte_nclip_native_wide_previous_sign(mac0, &s), 1);
    EXPECT_EQ(s, -1);
    gte_precision_timeline_invalidate();
    EXPECT_EQ(gte_nclip_native_wide_previous_sign(mac0, &s), 0);
    EXPECT_EQ(gte_nclip_exact_sign(other, 1), -1);

    // Without widening nothing is latched.
    gpu_ws_set_margin_override(0);
    const int32_t again = nclip(clamped);
    EXPECT_EQ(gte_nclip_native_wide_sign(again, &s), 0);
    EXPECT_EQ(gte_nclip_exact_sign(again, 1), 1);
}

TEST_F(GteNclip, RescueSitesBranchOnThePreciseSign)
{
    // BLTZ v0 (cull when the area is negative) and BGTZ v0 marked to use the previous NCLIP.
    const uint32_t addr[] = {0x80040000, 0x80040100}, words[] = {0x04400003, 0x1C400003};
    psx_mod_set_native_wide_nclip_sites(addr, words, 2);
    psx_mod_set_native_wide_nclip_previous_site(0x80040100, 0x1C400003);
    const int32_t mac0 = nclip(clamped);  // integer area 17, precise negative
    EXPECT_EQ(psx_ws_nclip_branch(0x80040000, 0x04400003, uint32_t(mac0), 0), 1);
    EXPECT_EQ(gpu_ws_native_wide_nclip_rescues(), 1u);
    EXPECT_EQ(psx_ws_nclip_branch(0x80040000, 0x04400004, uint32_t(mac0), 0), 0);  // another word: no site
    nclip(flipped);
    EXPECT_EQ(psx_ws_nclip_branch(0x80040100, 0x1C400003, uint32_t(mac0), 1), 0);  // previous: BGTZ not taken
    EXPECT_EQ(gpu_ws_native_wide_nclip_rescues(), 2u);
    gpu_ws_set_margin_override(0);
    EXPECT_EQ(psx_ws_nclip_branch(0x80040100, 0x1C400003, uint32_t(mac0), 1), 1);
    psx_mod_set_native_wide_nclip_sites(nullptr, nullptr, 0);
}

TEST_F(GteNclip, SiteTableCountsAndDropsPastItsCapacity)
{
    const int32_t mac0 = nclip(flipped);
    for (uint32_t site = 1; site <= 256; ++site)
        gte_nclip_exact_sign(mac0, site * 4);
    gte_nclip_exact_sign(mac0 + 1, 4);  // a fallback at the first site
    EXPECT_EQ(gte_nclip_stats_dropped(1), 0u);
    gte_nclip_exact_sign(mac0, 0x10000);
    EXPECT_EQ(gte_nclip_stats_dropped(1), 1u);
    static uint32_t out[256][5];
    ASSERT_EQ(gte_nclip_site_stats(out, 256), 256);
    bool seen = false;
    for (auto& e : out)
        if (e[0] == 4) {
            seen = true;
            EXPECT_EQ(e[1], 2u);  // calls
            EXPECT_EQ(e[2], 1u);  // differed from sign(MAC0)
            EXPECT_EQ(e[3], 1u);  // fell back
        }
    EXPECT_TRUE(seen);
    uint32_t f[4][5];
    EXPECT_EQ(gte_nclip_func_stats(f, 4), 1);
    gte_nclip_stats_reset();
    EXPECT_EQ(gte_nclip_site_stats(out, 256), 0);
    EXPECT_EQ(gte_nclip_stats_dropped(1), 0u);
}

}  // namespace
