// PGXP through CPU instructions: each case seeds shadows, runs a few hooks as the interpreter
// calls them and checks the destination's precise halves and flags.
#include "pgxp_tables.h"
#include "pgxp_test_util.h"

#include "psx/memory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace pgxp_test;
namespace P = Velmora::Pgxp;

namespace {

constexpr uint32_t kWord = 0x80100000u;

class PgxpCpu : public ::testing::Test {
protected:
    void SetUp() override
    {
        memory_reset();
        pgxp_set_enabled(1);
        pgxp_set_cpu_mode(1);
    }
};

// A projected vertex word at kWord: 16.16 x and y with fractions, depth 300, flags 7.
constexpr uint32_t kSxy = 0x00500040u;  // y 80, x 64
constexpr int32_t kPx = 64 * 65536 + 0x4000, kPy = 80 * 65536 + 0xC000;

void seed_vertex(uint32_t addr = kWord, uint32_t value = kSxy, uint16_t flags = 7)
{
    PGXPValue& p = *P::pgxp_ptr(addr);
    p = {};
    p.x = kPx;
    p.y = kPy;
    p.z = 300;
    p.flags = flags;
    p.value = value;
    p.gen = P::s_gen;
}

// Gives register r the value with a real scalar (DIV, then MFLO).
void load_scalar(uint32_t r, int32_t num, int32_t den)
{
    const uint32_t q = uint32_t(num / den);
    load_packed(t2, uint32_t(num));
    load_packed(t3, uint32_t(den));
    psx_pgxp_muldiv(nullptr, DIV(t2, t3), uint32_t(num % den), q, uint32_t(num), uint32_t(den));
    psx_pgxp_alu(nullptr, MFLO(r), q, q, 0);
}

TEST_F(PgxpCpu, WordCopiesCarryEveryPreciseField)
{
    seed_vertex();
    psx_pgxp_load(nullptr, LW(t0, a0), kWord, kSxy);
    psx_pgxp_store(nullptr, SW(t0, a0, 8), kWord + 8, kSxy);
    psx_pgxp_load(nullptr, LW(t1, a0, 8), kWord + 8, kSxy);
    for (const Shadow& s : {gpr(t0), mem(kWord + 8), gpr(t1)}) {
        EXPECT_TRUE(s.current);
        EXPECT_EQ(s.x, kPx);
        EXPECT_EQ(s.y, kPy);
        EXPECT_EQ(s.z, 300);
        EXPECT_EQ(s.flags, 7u);
    }
    // Whole-word LWL at offset 3 and LWR at offset 0 copy too; LB, unaligned LWL, a store of r0 do not.
    psx_pgxp_load(nullptr, imm_op(0x22, a0, t2, 3), kWord + 3, kSxy);
    EXPECT_EQ(gpr(t2).flags, 7u);
    psx_pgxp_load(nullptr, imm_op(0x26, a0, t2, 0), kWord, kSxy);
    EXPECT_EQ(gpr(t2).flags, 7u);
    psx_pgxp_load(nullptr, imm_op(0x22, a0, t2, 1), kWord + 1, kSxy);
    EXPECT_EQ(gpr(t2).flags, 0u);
    psx_pgxp_load(nullptr, LB(t2, a0), kWord, 0x40);
    EXPECT_EQ(gpr(t2).flags, 0u);
    psx_pgxp_store(nullptr, SW(zero, a0, 8), kWord + 8, 0);
    EXPECT_EQ(mem(kWord + 8).flags, 0u);
    // A partial SWL makes the word stale.
    psx_pgxp_store(nullptr, imm_op(0x2A, a0, t0, 1), kWord + 1, kSxy);
    EXPECT_FALSE(mem(kWord).current);
}

TEST_F(PgxpCpu, HalfLoadsTakeThePreciseHalfOnlyWhileItsIntegerHalfMatches)
{
    seed_vertex();
    psx_pgxp_load(nullptr, LH(t0, a0, 2), kWord + 2, 0x50);
    EXPECT_EQ(gpr(t0).x, kPy);
    EXPECT_EQ(gpr(t0).flags, 3u);
    psx_pgxp_load(nullptr, LH(t0, a0, 0), kWord, 0x40);
    EXPECT_EQ(gpr(t0).x, kPx);
    // The high half in memory changed without a CPU store the shadow saw.
    psx_pgxp_load(nullptr, LH(t0, a0, 2), kWord + 2, 0x51);
    EXPECT_EQ(gpr(t0).flags, 2u);
    EXPECT_EQ(gpr(t0).x, 0);
    // A derived half stays marked derived.
    seed_vertex(kWord, kSxy, 7 | PGXP_Y_DERIVED);
    psx_pgxp_load(nullptr, LH(t0, a0, 2), kWord + 2, 0x50);
    EXPECT_EQ(gpr(t0).flags, 19u);
    // A word stored over with another value by the CPU: the load revalidates it.
    seed_vertex();
    psx_pgxp_load(nullptr, LW(t1, a0), kWord, 0x00500041u);
    EXPECT_EQ(gpr(t1).flags, uint32_t(PGXP_Y_VALID));
    EXPECT_EQ(mem(kWord).flags, uint32_t(PGXP_Y_VALID));
}

TEST_F(PgxpCpu, HalfAndByteStoresRebuildOneHalf)
{
    seed_vertex();
    psx_pgxp_load(nullptr, LH(t0, a0, 2), kWord + 2, 0x50);
    seed_vertex(kWord + 8, 0x00010002u, 3);
    psx_pgxp_store(nullptr, SH(t0, a0, 8), kWord + 8, 0x50);  // Y of the vertex into the low half
    Shadow s = mem(kWord + 8);
    EXPECT_EQ(s.value, 0x00010050u);
    EXPECT_EQ(s.x, kPy);
    EXPECT_EQ(s.y, kPy);  // the high half kept its own precise value
    EXPECT_EQ(s.flags, 3u);
    // A byte store drops the half it lands in and the depth.
    seed_vertex();
    psx_pgxp_store(nullptr, SB(t1, a0, 3), kWord + 3, 0x7F);
    s = mem(kWord);
    EXPECT_EQ(s.value, 0x7F500040u);
    EXPECT_EQ(s.flags, 1u);
    // In CPU mode an SH of a register with a real scalar stores that scalar.
    load_scalar(t2, 7, 2);  // 3.5
    psx_pgxp_store(nullptr, SH(t2, a0, 2), kWord + 2, 3);
    s = mem(kWord);
    EXPECT_EQ(s.y, 3 * 65536 + 0x8000);
    EXPECT_EQ(s.flags, 3u);
    // And SW of it: x = the scalar, y = 0, not derived because floor(3.5) = 3.
    psx_pgxp_store(nullptr, SW(t2, a0, 4), kWord + 4, 3);
    s = mem(kWord + 4);
    EXPECT_EQ(s.x, 3 * 65536 + 0x8000);
    EXPECT_EQ(s.flags, 3u);
}

struct AluCase {
    const char* name;
    int cpu_mode;
    uint32_t word, result, a, b;  // t0 holds the vertex word before
    uint32_t flags;
    int32_t x, y, z;
};

TEST_F(PgxpCpu, AluResultsFollowTheTable)
{
    const AluCase cases[] = {
        {"addiu 1", 1, ADDIU(t1, t0, 1), kSxy + 1, kSxy, 1, 7, kPx + 0x10000, kPy, 300},
        {"addiu borrow", 1, ADDIU(t1, t0, 0xFFBF), 0x004FFFFFu, kSxy, 0xFFFFFFBFu, 0, 0, 0, 0},
        {"addiu without cpu", 0, ADDIU(t1, t0, 1), kSxy + 1, kSxy, 1, 0, 0, 0, 0},
        {"addiu 0 copies", 0, ADDIU(t1, t0, 0), kSxy, kSxy, 0, 7, kPx, kPy, 300},
        {"sra 16", 1, SRA(t1, t0, 16), 0x50, kSxy, 16, 3, kPy, 0, 0},
        {"sll 16", 1, SLL(t1, t0, 16), 0x00400000u, kSxy, 16, 3, 0, kPx, 0},
        {"sra 16 without cpu", 0, SRA(t1, t0, 16), 0x50, kSxy, 16, 0, 0, 0, 0},
        {"sra 15", 1, SRA(t1, t0, 15), 0xA0, kSxy, 15, 0, 0, 0, 0},
        {"or with r0", 0, OR(t1, t0, zero), kSxy, kSxy, 0, 7, kPx, kPy, 300},
        {"addu with r0", 0, ADDU(t1, zero, t0), kSxy, 0, kSxy, 7, kPx, kPy, 300},
        {"ori on a zero low half", 0, ORI(t1, zero, 0x1234), 0x1234, 0, 0x1234, 3, 0x12340000, 0, 0},
        {"lui", 0, LUI(t1, 0x0102), 0x01020000u, 0, 0, 3, 0, 0x01020000, 0},
        {"slt", 0, special(0x2A, t0, t0, t1), 0, kSxy, kSxy, 0, 0, 0, 0},
        // ANDI keeping the low half's 11 bits carries its precise value; the high half became 0.
        {"andi mask", 0, imm_op(0x0C, t0, t1, 0x7FF), 0x40, kSxy, 0x7FF, 3, kPx, 0, 0},
    };
    for (const AluCase& c : cases) {
        pgxp_set_cpu_mode(c.cpu_mode);
        seed_vertex();
        psx_pgxp_load(nullptr, LW(t0, a0), kWord, kSxy);
        psx_pgxp_alu(nullptr, c.word, c.result, c.a, c.b);
        const Shadow s = gpr(t1);
        EXPECT_TRUE(s.current) << c.name;
        EXPECT_EQ(s.value, c.result) << c.name;
        EXPECT_EQ(s.flags, c.flags) << c.name;
        EXPECT_EQ(s.x, c.flags & 1 ? c.x : s.x) << c.name;
        EXPECT_EQ(s.y, c.flags & 2 ? c.y : s.y) << c.name;
        EXPECT_EQ(s.z, c.flags & 4 ? c.z : s.z) << c.name;
    }
}

TEST_F(PgxpCpu, AddAndSubtractCombinePreciseHalvesWithoutCarry)
{
    seed_vertex();
    psx_pgxp_load(nullptr, LW(t0, a0), kWord, kSxy);
    load_packed(t1, 0x00020003u);
    psx_pgxp_alu(nullptr, ADDU(t2, t0, t1), kSxy + 0x00020003u, kSxy, 0x00020003u);
    Shadow s = gpr(t2);
    EXPECT_EQ(s.x, kPx + 3 * 65536);
    EXPECT_EQ(s.y, kPy + 2 * 65536);
    EXPECT_EQ(s.flags, 7u);  // the depth of the only operand with one
    EXPECT_EQ(s.z, 300);
    psx_pgxp_alu(nullptr, SUBU(t2, t0, t1), kSxy - 0x00020003u, kSxy, 0x00020003u);
    s = gpr(t2);
    EXPECT_EQ(s.x, kPx - 3 * 65536);
    EXPECT_EQ(s.y, kPy - 2 * 65536);
    EXPECT_EQ(s.flags, 7u);
    // A carry out of the low half leaves the result integer-only.
    load_packed(t1, 0x0000FFF0u);
    psx_pgxp_alu(nullptr, ADDU(t2, t0, t1), kSxy + 0xFFF0u, kSxy, 0xFFF0u);
    EXPECT_EQ(gpr(t2).flags, 0u);
}

TEST_F(PgxpCpu, MulDivScalarsRefuseUnsignedNegativesAndTheOverflowingDivide)
{
    load_scalar(t0, 7, 2);
    load_packed(t1, 4);
    psx_pgxp_muldiv(nullptr, MULT(t0, t1), 0, 12, 3, 4);
    EXPECT_EQ(P::s_gpr_s[P::kLo].gen, P::s_gen);
    EXPECT_DOUBLE_EQ(P::s_gpr_s[P::kLo].value, 14.0);

    // -1 has a real value through its packed halves; as an unsigned operand it gives none.
    load_scalar(t0, 7, 2);
    load_packed(t1, 0xFFFFFFFFu);
    psx_pgxp_muldiv(nullptr, MULT(t0, t1), 0xFFFFFFFFu, 0xFFFFFFFDu, 3, 0xFFFFFFFFu);
    EXPECT_DOUBLE_EQ(P::s_gpr_s[P::kLo].value, -3.5);
    psx_pgxp_muldiv(nullptr, MULTU(t0, t1), 2, 0xFFFFFFFDu, 3, 0xFFFFFFFFu);
    EXPECT_NE(P::s_gpr_s[P::kLo].gen, P::s_gen);

    psx_pgxp_muldiv(nullptr, DIV(t0, t1), 0, 0x80000000u, 0x80000000u, 0xFFFFFFFFu);
    EXPECT_NE(P::s_gpr_s[P::kLo].gen, P::s_gen);
    EXPECT_EQ(gpr(P::kLo).flags, 0u);
    EXPECT_TRUE(gpr(P::kHi).current);
}

TEST_F(PgxpCpu, Cop2MovesKeepSxypAndSxy2Equal)
{
    seed_vertex();
    psx_pgxp_load(nullptr, LW(t0, a0), kWord, kSxy);
    psx_pgxp_cop2(nullptr, MTC2(t0, 15), kSxy, 0);
    EXPECT_EQ(gte(15).x, kPx);
    EXPECT_EQ(gte(14).x, kPx);
    psx_pgxp_cop2(nullptr, MFC2(t1, 14), kSxy, 0);
    EXPECT_EQ(gpr(t1).flags, 7u);
    // SWC2 and LWC2 through memory.
    psx_pgxp_cop2(nullptr, imm_op(0x3A, a0, 14, 8), kSxy, kWord + 8);
    EXPECT_EQ(mem(kWord + 8).y, kPy);
    psx_pgxp_cop2(nullptr, imm_op(0x32, a0, 12, 8), kSxy, kWord + 8);
    EXPECT_EQ(gte(12).flags, 7u);
    const PgxpStoreRecord* ring = nullptr;
    uint32_t cap = 0;
    const uint64_t total = pgxp_store_ring(&ring, &cap);
    ASSERT_GE(total, 1u);
    EXPECT_EQ(cap, 0x40000u);
    EXPECT_EQ(ring[(total - 1) & (cap - 1)].opcode, 0x3A);
    EXPECT_EQ(ring[(total - 1) & (cap - 1)].word_flags, 7u);
}

}  // namespace
