#include "support/core_harness.h"

#include "psx/fntrace.h"
#include "psx/scheduler.h"

#include <gtest/gtest.h>

using namespace velmora::test;

namespace {

std::vector<uint32_t> g_log;

class DispatchTest : public CoreTest {
protected:
    void SetUp() override
    {
        CoreTest::SetUp();
        g_log.clear();
    }
};

// A (0x80010000) calls B (0x80020000), which returns to A's continuation C (0x80010010).
void fn_a(CPUState* ctx)
{
    GEN_ENTER(0x80010000);
    g_log.push_back(0xA);
    ctx->gpr[PSX_REG_RA] = 0x80010010;
    GEN_JUMP(0x80020000);
}
void fn_b(CPUState* ctx)
{
    GEN_ENTER(0x80020000);
    g_log.push_back(0xB);
    g_log.push_back(uint32_t(g_psx_dispatch_depth));
    GEN_JUMP(ctx->gpr[PSX_REG_RA]);
}
void fn_c(CPUState* ctx)
{
    GEN_ENTER(0x80010010);
    g_log.push_back(0xC);
    GEN_JUMP(0);
}

TEST_F(DispatchTest, FlatLoopRunsJumpsAndCallsInOrder)
{
    tables.set_game({{0x80010000, {{nullptr, 0, ram_crc(0x10000, 0), fn_a}}},
                     {0x80020000, {{nullptr, 0, ram_crc(0x20000, 0), fn_b}}},
                     {0x80010010, {{nullptr, 0, ram_crc(0x10010, 0), fn_c}}}});
    psx_dispatch_impl(ctx, 0x80010000, 0);
    EXPECT_EQ(g_log, (std::vector<uint32_t>{0xA, 0xB, 1, 0xC}));
    EXPECT_EQ(g_psx_dispatch_depth, 0);
    EXPECT_EQ(ctx->pc, 0u);
    EXPECT_EQ(g_psx_cyc_bb_defer, 0);
}

// A nested call: the callee runs at depth 2 and the call ends when it returns to ret.
void fn_caller(CPUState* ctx)
{
    GEN_ENTER(0x80011000);
    ctx->gpr[PSX_REG_RA] = 0x80011008;
    psx_dispatch_call(ctx, 0x80020000, 0x80011008);
    g_log.push_back(0xD);
    g_log.push_back(ctx->pc);
    GEN_JUMP(0);
}

TEST_F(DispatchTest, DispatchCallReturnsToCaller)
{
    tables.set_game({{0x80011000, {{nullptr, 0, ram_crc(0, 0), fn_caller}}},
                     {0x80020000, {{nullptr, 0, ram_crc(0, 0), fn_b}}}});
    psx_dispatch_impl(ctx, 0x80011000, 0);
    EXPECT_EQ(g_log, (std::vector<uint32_t>{0xB, 2, 0xD, 0}));
    EXPECT_EQ(g_psx_dispatch_depth, 0);
}

// Return rules at ret: a changed sp still counts as a return when ra names ret and the stack
// moved into or out of the scratchpad; otherwise the address is only passed through.
uint32_t g_callee_sp;
void fn_moves_sp(CPUState* ctx)
{
    GEN_ENTER(0x80030100);
    g_log.push_back(0xB);
    ctx->gpr[PSX_REG_SP] = g_callee_sp;
    GEN_JUMP(ctx->gpr[PSX_REG_RA]);
}
void fn_at_ret(CPUState* ctx)
{
    GEN_ENTER(0x80011008);
    g_log.push_back(0xE);
    ctx->gpr[PSX_REG_SP] = 0x801FFF00;
    GEN_JUMP(0x80011008);
}

TEST_F(DispatchTest, CallReturnRulesForStackMoves)
{
    tables.set_game({{0x80030100, {{nullptr, 0, ram_crc(0, 0), fn_moves_sp}}},
                     {0x80011008, {{nullptr, 0, ram_crc(0, 0), fn_at_ret}}}});
    struct Row {
        uint32_t callee_sp;
        std::vector<uint32_t> log;
    };
    const Row rows[] = {
        {0x801FFF00, {0xB}},       // same sp: returned
        {0x1F8003F0, {0xB}},       // into the scratchpad with ra == ret: returned
        {0x801FFE00, {0xB, 0xE}},  // elsewhere: passes through ret, which runs
    };
    for (const Row& r : rows) {
        g_log.clear();
        g_callee_sp = r.callee_sp;
        ctx->gpr[PSX_REG_SP] = 0x801FFF00;
        ctx->gpr[PSX_REG_RA] = 0x80011008;
        psx_dispatch_impl(ctx, 0x80030100, 0x80011008);
        EXPECT_EQ(g_log, r.log) << std::hex << r.callee_sp;
        EXPECT_EQ(ctx->pc, 0u);
        EXPECT_EQ(g_psx_dispatch_depth, 0);
    }
}

// A callee that ends with pc 0 and a foreign stack starts a bail: the nested level returns at once
// with the flag set, the outermost level flattens it and continues at ra.
void fn_bails(CPUState* ctx)
{
    GEN_ENTER(0x80040000);
    g_log.push_back(0xBA);
    ctx->gpr[PSX_REG_SP] -= 0x40;
    ctx->gpr[PSX_REG_RA] = 0x80040100;
    GEN_JUMP(0);
}
void fn_bail_caller(CPUState* ctx)
{
    GEN_ENTER(0x80041000);
    psx_dispatch_call(ctx, 0x80040000, 0x80041008);
    g_log.push_back(g_psx_call_bail);
    GEN_EXIT();
}
void fn_bail_target(CPUState* ctx)
{
    GEN_ENTER(0x80040100);
    g_log.push_back(0xF0);
    GEN_JUMP(0);
}

TEST_F(DispatchTest, NestedBailIsFlattenedOnlyAtTheOuterLevel)
{
    tables.set_game({{0x80040000, {{nullptr, 0, ram_crc(0, 0), fn_bails}}},
                     {0x80041000, {{nullptr, 0, ram_crc(0, 0), fn_bail_caller}}},
                     {0x80040100, {{nullptr, 0, ram_crc(0, 0), fn_bail_target}}}});
    const uint64_t first = g_psx_bail_first, flattened = g_psx_bail_flattened;
    psx_dispatch_impl(ctx, 0x80041000, 0);
    EXPECT_EQ(g_log, (std::vector<uint32_t>{0xBA, 1, 0xF0}));
    EXPECT_EQ(g_psx_bail_first, first + 1);
    EXPECT_EQ(g_psx_bail_flattened, flattened + 1);
    EXPECT_EQ(g_psx_call_bail, 0u);
    EXPECT_EQ(g_psx_dispatch_depth, 0);
}

void fn_rom(CPUState* ctx)
{
    ++g_psx_cyc_bb_defer;
    ctx->pc = 0;
    g_log.push_back(0x1FC00100);
    GEN_EXIT();
}
void fn_shell(CPUState* ctx)
{
    ++g_psx_cyc_bb_defer;
    ctx->pc = 0;
    g_log.push_back(0x1FC0A510);
    GEN_EXIT();
}
void fn_game_at_shell_address(CPUState* ctx)
{
    GEN_ENTER(0x80030010);
    g_log.push_back(0x80030010);
    GEN_EXIT();
}

// Aliases of a BIOS-table function run it; an alias outside the function's home segment is noted.
TEST_F(DispatchTest, BiosTableAliasesAndShellCopy)
{
    tables.set_bios({{0x1FC00100, 0, fn_rom}, {0x1FC0A510, 0, fn_shell}});
    tables.set_game({{0x80030010, {{nullptr, 0, ram_crc(0, 0), fn_game_at_shell_address}}}});
    struct Row {
        uint32_t pc;
        uint32_t ran;
        uint64_t misses;
    };
    const Row rows[] = {
        {0xBFC00100, 0x1FC00100, 0},  // home segment
        {0x1FC00100, 0x1FC00100, 1},  // physical alias
        {0x9FC00100, 0x1FC00100, 1},  // kseg0 alias
        {0x80030010, 0x1FC0A510, 0},  // the shell's RAM copy is its home
    };
    for (const Row& r : rows) {
        g_log.clear();
        const uint64_t before = psx_segment_miss_total();
        psx_dispatch_impl(ctx, r.pc, 0);
        EXPECT_EQ(g_log, std::vector<uint32_t>{r.ran}) << std::hex << r.pc;
        EXPECT_EQ(psx_segment_miss_total() - before, r.misses) << std::hex << r.pc;
        EXPECT_EQ(g_debug_current_func_addr, r.ran);
    }
    // Once the game runs, that RAM is game code.
    fntrace_mark_game_started(ctx);
    g_log.clear();
    psx_dispatch_impl(ctx, 0x80030010, 0);
    EXPECT_EQ(g_log, std::vector<uint32_t>{0x80030010});
}

void fn_kernel_target(CPUState* ctx)
{
    GEN_ENTER(0x80054320);
    g_log.push_back(ctx->gpr[8]);
    GEN_EXIT();
}
void fn_low(CPUState* ctx)
{
    ++g_psx_cyc_bb_defer;
    ctx->pc = 0;
    g_log.push_back(ctx->gpr[8]);
    GEN_EXIT();
}
void fn_table_at_b0(CPUState* ctx)
{
    ++g_psx_cyc_bb_defer;
    ctx->pc = 0;
    g_log.push_back(0xB0);
    GEN_EXIT();
}

// Calls through 0xA0/0xB0/0xC0 follow the stub found in RAM, whatever the table says, and charge
// its instructions.
TEST_F(DispatchTest, KernelCallStubsAreFollowed)
{
    tables.set_bios({{0xB0, 0, fn_table_at_b0}, {0x400, 0, fn_low}});
    tables.set_game({{0x80054320, {{nullptr, 0, ram_crc(0, 0), fn_kernel_target}}},
                     {0x8005C320, {{nullptr, 0, ram_crc(0, 0), fn_kernel_target}}}});
    struct Row {
        uint32_t words[4];
        uint32_t logged;
        uint64_t stub_cycles;
    };
    const Row rows[] = {
        {{0x3C088005, 0x25084320, 0x01000008, 0}, 0x80054320, 11},    // LUI/ADDIU/JR/NOP
        {{0x3C088006, 0x2508C320, 0x01000008, 0}, 0x8005C320, 4},     // negative low half
        {{0x24080400, 0x01000008, 0, 0}, 0x400, 3},                   // ADDIU/JR/NOP
        {{0x3C088005, 0x25084320, 0x01000008, 0x12345678}, 0xB0, 0},  // not a stub: the table
    };
    for (const Row& r : rows) {
        for (int i = 0; i < 4; ++i)
            ram_write32(0xB0 + 4 * i, r.words[i]);
        g_log.clear();
        ctx->gpr[8] = 0;
        const uint64_t before = psx_get_cycle_count();
        psx_dispatch_impl(ctx, 0xB0, 0);
        EXPECT_EQ(g_log, std::vector<uint32_t>{r.logged}) << std::hex << r.words[0];
        EXPECT_EQ(psx_get_cycle_count() - before, r.stub_cycles) << std::hex << r.words[0];
    }
}

// Static game table: colliding slots, content-checked variants with last-hit preference, kseg0 only.
uint32_t g_variant_ran;
void fn_v0(CPUState* ctx) { ++g_psx_cyc_bb_defer; ctx->pc = 0; g_variant_ran = 0; GEN_EXIT(); }
void fn_v1(CPUState* ctx) { ++g_psx_cyc_bb_defer; ctx->pc = 0; g_variant_ran = 1; GEN_EXIT(); }

TEST_F(DispatchTest, StaticTableCollisionsVariantsAndCounters)
{
    // Two addresses that share a hash slot.
    const uint32_t a = 0x80060000;
    uint32_t b = a + 4;
    while (Tables::slot_of(b) != Tables::slot_of(a))
        b += 4;
    static const PsxOvRange code_a[] = {{0x80060000, 16}};
    static const PsxOvRange code_b[] = {{0x80070000, 16}};
    ram_write32(0x80060000, 0x11111111);
    ram_write32(0x80070000, 0x22222222);
    const uint32_t hash_a = ram_crc(0x60000, 16), hash_b = ram_crc(0x70000, 16);
    tables.set_game({{a, {{code_a, 1, hash_a, fn_v0}, {code_b, 1, hash_b, fn_v1}}},
                     {b, {{code_b, 1, hash_b, fn_v1}}}});

    uint64_t checks, hits, vmiss, amiss;
    psx_overlay_static_get_stats(&checks, &hits, &vmiss, &amiss);

    ASSERT_NE(psx_overlay_static_find_variant(b), nullptr);
    EXPECT_EQ(psx_overlay_static_find_variant(b)->fn, fn_v1);

    // Variant 0 matches first; after its code changes, variant 1 matches and becomes preferred.
    EXPECT_EQ(psx_overlay_dispatch(ctx, a), 1);
    EXPECT_EQ(g_variant_ran, 0u);
    ram_write32(0x80060000, 0x33333333);
    EXPECT_EQ(psx_overlay_dispatch(ctx, a), 1);
    EXPECT_EQ(g_variant_ran, 1u);
    uint64_t c2, h2, v2, a2;
    psx_overlay_static_get_stats(&c2, &h2, &v2, &a2);
    EXPECT_EQ(c2 - checks, 5u);  // b found twice (1 each), then a: 1, then 2 after the change
    EXPECT_EQ(h2 - hits, 2u);
    EXPECT_EQ(v2 - vmiss, 1u);
    // The preferred variant is checked first: one check, no miss.
    EXPECT_EQ(psx_overlay_dispatch(ctx, a), 1);
    uint64_t c3, h3, v3, a3;
    psx_overlay_static_get_stats(&c3, &h3, &v3, &a3);
    EXPECT_EQ(c3 - c2, 1u);
    EXPECT_EQ(v3 - v2, 0u);
    // Neither variant matches.
    ram_write32(0x80070000, 0);
    EXPECT_EQ(psx_overlay_dispatch(ctx, a), 0);
    // kuseg and kseg1 aliases are never looked up.
    EXPECT_EQ(psx_overlay_static_find_variant(a & 0x1FFFFFFF), nullptr);
    EXPECT_EQ(psx_overlay_static_find_variant(a | 0xA0000000), nullptr);
    EXPECT_EQ(psx_overlay_static_find_variant(0x80090000), nullptr);
    psx_overlay_static_get_stats(nullptr, nullptr, nullptr, &a3);
    EXPECT_EQ(a3 - a2, 3u);

    uint32_t addr = 0, count = 0;
    uint64_t entry_hits = 0;
    EXPECT_EQ(psx_overlay_static_entry_stats(0, &addr, &count, &entry_hits), 1);
    EXPECT_EQ(addr, a);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(entry_hits, 3u);
    EXPECT_EQ(psx_overlay_static_entry_stats(2, &addr, &count, &entry_hits), 0);
}

// A function entered with a resume PC it does not contain runs nothing and reports it.
TEST_F(DispatchTest, BadResumePcIsReportedAndNothingRuns)
{
    const uint64_t before = g_native_bad_entry_count;
    ctx->pc = 0x80010004;
    fn_a(ctx);
    EXPECT_TRUE(g_log.empty());
    EXPECT_EQ(ctx->pc, 0x80010004u);
    EXPECT_EQ(g_native_bad_entry_count, before + 1);
    EXPECT_EQ(g_native_bad_entry_fn, 0x80010000u);
    EXPECT_EQ(g_psx_cyc_bb_defer, 0);
    // Entered at its own address it runs from the top.
    ctx->pc = 0x80010000;
    fn_a(ctx);
    EXPECT_EQ(g_log, std::vector<uint32_t>{0xA});
}

}  // namespace
