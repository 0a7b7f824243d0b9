// PGXP shadow memory: addressing, generations, suppression, the memory bus dropping shadows of
// words the host or DMA overwrote, checkpoints and word-shadow capture and restore.
#include "pgxp_tables.h"
#include "pgxp_test_util.h"

#include "psx/dma.h"
#include "psx/memory.h"
#include "psx/mod_memory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

using namespace pgxp_test;
namespace P = Velmora::Pgxp;

namespace {

constexpr uint32_t kBase = 0x80100000u;

class PgxpShadow : public ::testing::Test {
protected:
    void SetUp() override
    {
        memory_reset();
        pgxp_set_enabled(1);
    }
};

// A word with both halves precise, stored by the CPU: flags 3.
void store_packed(uint32_t addr, uint32_t value, uint32_t reg = t0)
{
    load_packed(reg, value);
    psx_pgxp_store(nullptr, SW(reg, a0), addr, value);
}

TEST_F(PgxpShadow, AddressesMapToTheirTablesAndNothingElseHasAShadow)
{
    struct Case {
        uint32_t addr;
        bool mapped;
    };
    const Case cases[] = {
        {0x80000000u, true},  {0xA0001234u, true},  {0x001FFFFCu, true},  {0x00800000u, true},
        {0x00FFFFFCu, true},  {0x1F000000u, true},  {0x9F0FFFFCu, true},  {0x1F100000u, false},
        {0x1F800000u, true},  {0x1F8003FCu, true},  {0x1F800400u, false}, {0x1F801810u, false},
        {0x1F801070u, false}, {0xBFC00000u, false}, {0xFFFE0130u, false}, {0x01000000u, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mem(c.addr).exists, c.mapped) << std::hex << c.addr;

    // Mirrors of 2 MiB RAM share one entry; the scratchpad and the GPU port do not.
    store_packed(0x80000100u, 0x00120034u);
    EXPECT_EQ(mem(0x00600100u).value, 0x00120034u);
    store_packed(0x1F800010u, 0x00560078u);
    EXPECT_EQ(mem(0x9F800010u).value, 0x00560078u);
    EXPECT_EQ(P::entry_bit(0x1F801810u), P::kNoEntry);
}

TEST_F(PgxpShadow, InvalidationMakesEveryShadowStaleAndWrapZeroesTheTables)
{
    store_packed(kBase, 0x00120034u);
    ASSERT_TRUE(mem(kBase).current);
    pgxp_invalidate_all();
    EXPECT_FALSE(mem(kBase).current);

    store_packed(kBase, 0x00120034u);
    pgxp_test_set_generation(0xFFFFFFFFu);
    store_packed(kBase + 4, 0x00560078u, t1);
    ASSERT_TRUE(gpr(t1).current);
    pgxp_invalidate_all();
    EXPECT_EQ(pgxp_test_generation(), 1u);
    for (const Shadow& s : {mem(kBase), mem(kBase + 4), gpr(t0), gpr(t1)}) {
        EXPECT_EQ(s.value, 0u);
        EXPECT_EQ(s.flags, 0u);
        EXPECT_FALSE(s.current);
    }
}

TEST_F(PgxpShadow, InvalidationInsideSuppressionWaitsForTheOutermostEnd)
{
    const uint32_t gen = pgxp_test_generation();
    EXPECT_EQ(pgxp_test_active(), 1);
    pgxp_suppress_begin();
    pgxp_suppress_begin();
    EXPECT_EQ(pgxp_test_active(), 0);
    pgxp_invalidate_all();
    pgxp_suppress_end();
    EXPECT_EQ(pgxp_test_generation(), gen);
    EXPECT_EQ(pgxp_test_active(), 0);
    pgxp_suppress_end();
    EXPECT_EQ(pgxp_test_generation(), gen + 1);
    EXPECT_EQ(pgxp_test_active(), 1);
    pgxp_suppress_end();  // nothing open: no effect
    EXPECT_EQ(pgxp_test_suppress_depth(), 0);

    // Switching off and on again invalidates each time; hooks do nothing while off.
    pgxp_set_enabled(0);
    EXPECT_EQ(pgxp_test_generation(), gen + 2);
    store_packed(kBase, 0x00120034u);
    EXPECT_FALSE(mem(kBase).current);
    pgxp_set_enabled(1);
    EXPECT_EQ(pgxp_test_generation(), gen + 3);
    pgxp_set_enabled(1);
    EXPECT_EQ(pgxp_test_generation(), gen + 3);
}

TEST_F(PgxpShadow, HostAndDmaStoresOfAnotherValueDropTheShadowCpuStoresDoNot)
{
    CPUState ctx{};
    const uint32_t ram_word = 0x80100040u, pad_word = 0x1F800040u;
    for (const uint32_t addr : {ram_word, pad_word}) {
        store_packed(addr, 0x00200010u);
        psx_write_word(addr, 0x00200010u);  // the CPU's own store
        psx_pgxp_load(&ctx, LW(t1, a0), addr, psx_read_word(addr));
        EXPECT_EQ(gpr(t1).flags, 3u) << std::hex << addr;

        ++g_host_store_depth;
        psx_write_word(addr, 0x00200011u);
        --g_host_store_depth;
        psx_pgxp_load(&ctx, LW(t1, a0), addr, psx_read_word(addr));
        const Shadow s = gpr(t1);
        EXPECT_TRUE(s.current);
        EXPECT_EQ(s.flags, 0u) << std::hex << addr;
        EXPECT_EQ(s.value, 0x00200011u);
    }
    // The ordering-table clear (DMA channel 6) writes a link (0x0010007C) over a shadowed word
    // with the same high half: only the invalidation drops that half.
    const uint32_t ot = 0x80100080u;
    store_packed(ot, 0x00100010u);
    psx_write_word(ot, 0x00100010u);
    dma_init();
    dma_write(0x1F8010F0u, 0x08000000u);  // channel 6 on
    dma_write(0x1F8010E0u, ot & 0x1FFFFFu);
    dma_write(0x1F8010E4u, 2);
    dma_write(0x1F8010E8u, 0x11000002u);
    dma_advance(1000);
    const uint32_t link = psx_read_word(ot);
    ASSERT_EQ(link, 0x0010007Cu);
    psx_pgxp_load(&ctx, LW(t1, a0), ot, link);
    EXPECT_EQ(gpr(t1).flags, 0u);

    // A CPU store of another value leaves the shadow attached; the load revalidates it: the
    // changed half loses its precise value, the other keeps it.
    store_packed(ram_word, 0x00200010u);
    psx_write_word(ram_word, 0x00210010u);
    psx_pgxp_load(&ctx, LW(t1, a0), ram_word, psx_read_word(ram_word));
    EXPECT_EQ(gpr(t1).flags, uint32_t(PGXP_X_VALID));
}

// Every RAM, scratchpad and register entry the test may touch, as raw bytes.
std::vector<uint8_t> snapshot(const std::vector<uint32_t>& addrs)
{
    std::vector<uint8_t> out;
    auto add = [&](const void* p, size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        out.insert(out.end(), b, b + n);
    };
    for (uint32_t a : addrs)
        add(P::pgxp_ptr(a), sizeof(PGXPValue));
    add(P::s_gpr, sizeof(P::s_gpr));
    add(P::s_gte, sizeof(P::s_gte));
    add(P::s_gtc, sizeof(P::s_gtc));
    add(P::s_gpr_s, sizeof(P::s_gpr_s));
    add(P::s_gte_s, sizeof(P::s_gte_s));
    add(P::s_gtc_s, sizeof(P::s_gtc_s));
    const uint32_t gen = pgxp_test_generation();
    add(&gen, sizeof gen);
    return out;
}

void random_traffic(std::mt19937& rng, const std::vector<uint32_t>& addrs, int n)
{
    const uint32_t kinds[] = {SW(0, a0), SH(0, a0), SB(0, a0), LW(0, a0), LH(0, a0)};
    for (int i = 0; i < n; ++i) {
        const uint32_t reg = 1 + rng() % 31, addr = addrs[rng() % addrs.size()];
        const uint32_t value = rng() % 4 ? rng() : 0;
        const uint32_t w = kinds[rng() % 5] | (reg << 16);
        if (rng() % 3 == 0)
            load_packed(reg, value);
        if ((w >> 26) >= 0x28)
            psx_pgxp_store(nullptr, w, addr + (rng() % 4 & ((w >> 26) == 0x28 ? 3 : (w >> 26) == 0x29 ? 2 : 0)), value);
        else
            psx_pgxp_load(nullptr, w, addr, value);
        if (rng() % 50 == 0)
            pgxp_invalidate_all();
    }
}

TEST_F(PgxpShadow, RollbackRestoresEveryTouchedEntryByteForByte)
{
    std::mt19937 rng(7);
    std::vector<uint32_t> addrs;
    for (int i = 0; i < 200; ++i)
        addrs.push_back(i % 4 == 0 ? 0x1F800000u + 4 * (rng() % 256) : 0x80000000u + 4 * (rng() % 0x80000));
    addrs.push_back(0x80800000u);  // mod GPU-DMA arena
    addrs.push_back(0x9F000000u);  // mod arena
    random_traffic(rng, addrs, 500);
    const std::vector<uint8_t> before = snapshot(addrs);

    pgxp_checkpoint_begin();
    random_traffic(rng, addrs, 1000);
    pgxp_checkpoint_begin();  // nested: only the outermost logs and restores
    random_traffic(rng, addrs, 300);
    pgxp_checkpoint_rollback();
    EXPECT_NE(snapshot(addrs), before);
    random_traffic(rng, addrs, 200);
    pgxp_checkpoint_rollback();
    EXPECT_EQ(snapshot(addrs), before);
    EXPECT_EQ(pgxp_test_active(), 1);

    // The bitmap was cleared: a second round logs afresh.
    pgxp_checkpoint_begin();
    random_traffic(rng, addrs, 1000);
    pgxp_checkpoint_rollback();
    EXPECT_EQ(snapshot(addrs), before);
    pgxp_checkpoint_rollback();  // nothing open
    EXPECT_EQ(snapshot(addrs), before);
}

TEST_F(PgxpShadow, LossyRollbackInvalidatesEverything)
{
    store_packed(kBase, 0x00120034u);
    pgxp_checkpoint_begin();
    pgxp_test_set_generation(0xFFFFFFFFu);
    pgxp_invalidate_all();  // wraps inside the checkpoint
    store_packed(kBase + 4, 0x00560078u, t1);
    pgxp_checkpoint_rollback();
    EXPECT_FALSE(mem(kBase).current);
    EXPECT_FALSE(mem(kBase + 4).current);
    EXPECT_FALSE(gpr(t0).current);
    EXPECT_FALSE(gpr(t1).current);

    // While suppressed the invalidation is owed until the end.
    store_packed(kBase, 0x00120034u);
    pgxp_suppress_begin();
    pgxp_checkpoint_begin();
    pgxp_test_set_generation(0xFFFFFFFFu);
    pgxp_suppress_end();  // ends inside the checkpoint; its rollback brings the suppression back
    pgxp_invalidate_all();
    EXPECT_EQ(pgxp_test_generation(), 1u);
    pgxp_checkpoint_rollback();
    EXPECT_EQ(pgxp_test_suppress_depth(), 1);
    EXPECT_EQ(pgxp_test_generation(), 1u);
    pgxp_suppress_end();
    EXPECT_EQ(pgxp_test_generation(), 2u);
    EXPECT_FALSE(mem(kBase).current);
}

// Runs in a fresh process: the RAM table is allocated once per process, at the first enable.
[[noreturn]] void first_enable_inside_a_checkpoint()
{
    memory_reset();
    bool ok = !mem(kBase).exists;  // nothing allocated before the first enable
    store_packed(0x1F800000u, 0x00120034u);
    ok = ok && !mem(0x1F800000u).current;  // off: no tracking
    pgxp_checkpoint_begin();
    pgxp_set_enabled(1);
    const uint32_t gen = pgxp_test_generation();
    store_packed(0x1F800000u, 0x00120034u);
    store_packed(kBase, 0x00120034u);
    ok = ok && mem(kBase).current;
    pgxp_checkpoint_rollback();
    ok = ok && !mem(kBase).current && !mem(0x1F800000u).current && pgxp_test_generation() != gen;
    std::exit(ok ? 0 : 1);
}

TEST(PgxpShadowFirstEnable, ATableAllocatedInsideACheckpointMakesItsRollbackInvalidate)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(first_enable_inside_a_checkpoint(), ::testing::ExitedWithCode(0), "");
}

TEST_F(PgxpShadow, WordShadowsTravelOnlyInsideAnExactCheckpoint)
{
    store_packed(kBase, 0x00120034u);
    PGXPWordShadow rec;
    ASSERT_EQ(pgxp_capture_word_shadow(0xA0100000u, 0x00120034u, &rec), 1);
    EXPECT_EQ(rec.address, 0x00100000u);
    EXPECT_EQ(rec.has_shadow, 1u);
    EXPECT_EQ(rec.flags, 3u);
    EXPECT_EQ(pgxp_capture_word_shadow(0x1F801810u, 0, &rec), 0);
    EXPECT_EQ(pgxp_capture_word_shadow(kBase + 2, 0, &rec), 0);
    EXPECT_EQ(pgxp_capture_word_shadow(0x80800000u, 0, &rec), 0);  // arena not in use
    ASSERT_EQ(pgxp_capture_word_shadow(kBase, 0x00120035u, &rec), 1);
    EXPECT_EQ(rec.has_shadow, 0u);  // another value

    ASSERT_EQ(pgxp_capture_word_shadow(kBase, 0x00120034u, &rec), 1);
    EXPECT_EQ(pgxp_restore_relocated_word_shadow(kBase + 8, 0x00120034u, &rec), 0);  // no checkpoint
    pgxp_checkpoint_begin();
    EXPECT_EQ(pgxp_restore_word_shadow(kBase + 8, 0x00120034u, &rec), 0);  // not relocatable this way
    EXPECT_EQ(pgxp_restore_relocated_word_shadow(kBase + 8, 0x00120035u, &rec), 0);  // value differs
    EXPECT_EQ(pgxp_restore_relocated_word_shadow(0x1F801810u, 0x00120034u, &rec), 0);
    EXPECT_EQ(pgxp_restore_relocated_word_shadow(kBase + 8, 0x00120034u, &rec), 1);
    EXPECT_EQ(mem(kBase + 8).flags, 3u);
    EXPECT_TRUE(mem(kBase + 8).current);

    PGXPWordShadow none = rec;
    none.has_shadow = 0;
    EXPECT_EQ(pgxp_restore_word_shadow(kBase, 0x00120034u, &none), 1);
    EXPECT_EQ(mem(kBase).value, 0u);
    EXPECT_FALSE(mem(kBase).current);
    none.has_shadow = 2;
    EXPECT_EQ(pgxp_restore_word_shadow(kBase, 0x00120034u, &none), 0);
    pgxp_checkpoint_rollback();
    EXPECT_TRUE(mem(kBase).current);
    EXPECT_FALSE(mem(kBase + 8).current);

    // A record from before an invalidation no longer fits.
    pgxp_invalidate_all();
    pgxp_checkpoint_begin();
    EXPECT_EQ(pgxp_restore_word_shadow(kBase, 0x00120034u, &rec), 0);
    pgxp_checkpoint_rollback();
}

TEST_F(PgxpShadow, HostileAddressesValuesAndWordsStayInsideTheTables)
{
    CPUState ctx{};
    std::mt19937 rng(1234);
    pgxp_checkpoint_begin();
    for (int round = 0; round < 2; ++round) {
        pgxp_set_cpu_mode(round);
        pgxp_set_preserve_projection(round);
        for (int i = 0; i < 5'000'000; ++i) {
            const uint32_t w = rng(), a = rng(), b = rng(), c = rng();
            switch (i % 5) {
            case 0: psx_pgxp_load(&ctx, w, a, b); break;
            case 1: psx_pgxp_store(&ctx, w, a, b); break;
            case 2: psx_pgxp_alu(&ctx, w, a, b, c); break;
            case 3: psx_pgxp_muldiv(&ctx, w, a, b, c, rng()); break;
            default: psx_pgxp_cop2(&ctx, w, a, b); break;
            }
        }
    }
    pgxp_checkpoint_rollback();
    for (uint32_t addr : {0x1F801810u, 0x1F801070u, 0xBFC00000u, 0xFFFE0130u, 0x1F100000u})
        EXPECT_FALSE(mem(addr).exists);
}

}  // namespace
