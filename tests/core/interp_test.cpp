// The interpreter one instruction at a time: the ALU, multiply/divide edges, unaligned loads and
// stores against a byte-wise model, branches and jumps with their delay slots, address errors,
// COP0 moves and the kernel load-delay slot.
#include "support/core_harness.h"

#include "psx/interp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace velmora::test;

namespace {

// The lowest address that KernelLoadsArriveOneInstructionLate treats as user RAM. Code run here
// gets a load's result at once, so tests that use run() may check the register straight after a
// single load.
constexpr uint32_t kPc = 0x80010000;
constexpr uint32_t T0 = 8, T1 = 9, T2 = 10, T3 = 11;

// Packs a register-format word under primary opcode 0. The fields are not masked, so an argument
// wider than its field would spill into the next one. R(0x21, T0, T1, T2) gives 0x01095021, ADDU
// t2, t0, t1.
constexpr uint32_t R(uint32_t fn, uint32_t rs, uint32_t rt, uint32_t rd, uint32_t sa = 0)
{
    return (rs << 21) | (rt << 16) | (rd << 11) | (sa << 6) | fn;
}
// Packs an immediate-format word and cuts imm to 16 bits, so a negative immediate is passed as its
// low half: I(0x09, T0, T2, 0xFFFF) gives 0x250AFFFF, ADDIU t2, t0, -1. With op 1 the rt field is
// not a register but selects the branch condition.
constexpr uint32_t I(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm)
{
    return (op << 26) | (rs << 21) | (rt << 16) | (imm & 0xFFFF);
}
// The all-zero word decodes as SLL r0, r0, 0, which writes nothing because r0 is hardwired to
// zero.
constexpr uint32_t kNop = 0;

class InterpTest : public CoreTest {
protected:
    void SetUp() override
    {
        CoreTest::SetUp();
        // The load-delay slot lives outside ctx, so a load left pending by an earlier test could
        // land in a register of this one. Dropping it gives the test an empty slot.
        dirty_ram_ld_delay_discard();
    }

    // Places words at pc and runs the first one.
    int run(std::initializer_list<uint32_t> words, uint32_t pc = kPc, uint32_t* next = nullptr)
    {
        // The words go to consecutive addresses, so the second one is the delay slot of a branch
        // placed first. The list must not be empty, since its first word is read unconditionally.
        uint32_t a = pc;
        for (uint32_t w : words) {
            ram_write32(a, w);
            a += 4;
        }
        uint32_t n = 0;
        // Clearing the flag ties whatever it holds afterwards to this one instruction.
        g_unsupported_seen = 0;
        // The first word is handed over directly, while a delay slot has to come from RAM at pc +
        // 4. A result of 0 means execution goes on at n; 1 means that a branch or exception has
        // set ctx->pc, or that the instruction was refused and ctx->pc is unchanged.
        const int r = exec_one_fetched(ctx, pc, *words.begin(), &n);
        if (next)
            *next = n;
        return r;
    }
};

// One row of the ALU table. When check_hilo is set, hi and lo are compared and reg and expect are
// ignored; otherwise just the named register is compared.
struct AluCase {
    const char* name;
    uint32_t word;
    uint32_t t0, t1;
    uint32_t reg;  // register checked
    uint32_t expect;
    bool check_hilo = false;
    uint32_t hi = 0, lo = 0;
};

TEST_F(InterpTest, AluShiftMultiplyDivideTable)
{
    // The trapping forms ADD, ADDI and SUB stop one step short of overflow here, as going past it
    // enters the exception vector. DIV puts the quotient in lo and the remainder in hi, truncating
    // toward zero: -7 / 2 gives lo -3 and hi -1. Division by zero does not trap: hi keeps the
    // dividend and lo becomes -1, or +1 for a negative dividend. 0x80000000 / -1 gives lo
    // 0x80000000 and hi 0.
    const AluCase cases[] = {
        {"ADD up to the edge", R(0x20, T0, T1, T2), 0x7FFFFFFE, 1, T2, 0x7FFFFFFF},
        {"ADDU", R(0x21, T0, T1, T2), 0xFFFFFFFF, 2, T2, 1},
        {"SUB down to the edge", R(0x22, T0, T1, T2), 0x80000001, 1, T2, 0x80000000},
        {"SUBU", R(0x23, T0, T1, T2), 0, 1, T2, 0xFFFFFFFF},
        {"AND", R(0x24, T0, T1, T2), 0xF0F0F0F0, 0xFF00FF00, T2, 0xF000F000},
        {"OR", R(0x25, T0, T1, T2), 0xF0F0F0F0, 0x0F000000, T2, 0xFFF0F0F0},
        {"XOR", R(0x26, T0, T1, T2), 0xFFFF0000, 0xFF00FF00, T2, 0x00FFFF00},
        {"NOR", R(0x27, T0, T1, T2), 0xFFFF0000, 0x000000FF, T2, 0x0000FF00},
        {"SLT signed", R(0x2A, T0, T1, T2), 0xFFFFFFFF, 1, T2, 1},
        {"SLTU unsigned", R(0x2B, T0, T1, T2), 0xFFFFFFFF, 1, T2, 0},
        {"SLL", R(0x00, 0, T1, T2, 4), 0, 0x80000011, T2, 0x00000110},
        {"SRL", R(0x02, 0, T1, T2, 4), 0, 0x80000010, T2, 0x08000001},
        {"SRA", R(0x03, 0, T1, T2, 4), 0, 0x80000010, T2, 0xF8000001},
        {"SLLV uses rs & 31", R(0x04, T0, T1, T2), 36, 1, T2, 16},
        {"SRLV", R(0x06, T0, T1, T2), 33, 0x80000000, T2, 0x40000000},
        {"SRAV", R(0x07, T0, T1, T2), 31, 0x80000000, T2, 0xFFFFFFFF},
        {"ADDI negative to the edge", I(0x08, T0, T2, 0xFFFF), 0x80000001, 0, T2, 0x80000000},
        {"ADDU wraps", R(0x21, T0, T1, T2), 0x7FFFFFFF, 1, T2, 0x80000000},
        {"SUBU wraps", R(0x23, T0, T1, T2), 0x80000000, 1, T2, 0x7FFFFFFF},
        {"ADDIU wraps", I(0x09, T0, T2, 1), 0x7FFFFFFF, 0, T2, 0x80000000},
        {"ADDIU negative", I(0x09, T0, T2, 0xFFFF), 5, 0, T2, 4},
        {"SLTI", I(0x0A, T0, T2, 0xFFFC), 0xFFFFFFFB, 0, T2, 1},
        {"SLTIU sign-extends", I(0x0B, T0, T2, 0xFFFF), 5, 0, T2, 1},
        {"ANDI zero-extends", I(0x0C, T0, T2, 0x8001), 0xFFFFFFFF, 0, T2, 0x8001},
        {"ORI", I(0x0D, T0, T2, 0x8000), 0x00010000, 0, T2, 0x00018000},
        {"XORI", I(0x0E, T0, T2, 0xFFFF), 0x0000FF00, 0, T2, 0x000000FF},
        {"LUI", I(0x0F, 0, T2, 0x8001), 0, 0, T2, 0x80010000},
        {"r0 stays zero", R(0x21, T0, T1, 0), 1, 2, 0, 0},
        {"MULT", R(0x18, T0, T1, 0), 0xFFFFFFFE, 3, T2, 0, true, 0xFFFFFFFF, 0xFFFFFFFA},
        {"MULTU", R(0x19, T0, T1, 0), 0xFFFFFFFF, 2, T2, 0, true, 1, 0xFFFFFFFE},
        {"DIV", R(0x1A, T0, T1, 0), 0xFFFFFFF9, 2, T2, 0, true, 0xFFFFFFFF, 0xFFFFFFFD},
        {"DIV by zero, positive", R(0x1A, T0, T1, 0), 5, 0, T2, 0, true, 5, 0xFFFFFFFF},
        {"DIV by zero, negative", R(0x1A, T0, T1, 0), 0xFFFFFFFB, 0, T2, 0, true, 0xFFFFFFFB, 1},
        {"DIV overflow", R(0x1A, T0, T1, 0), 0x80000000, 0xFFFFFFFF, T2, 0, true, 0, 0x80000000},
        {"DIVU", R(0x1B, T0, T1, 0), 0xFFFFFFFF, 16, T2, 0, true, 15, 0x0FFFFFFF},
        {"DIVU by zero", R(0x1B, T0, T1, 0), 5, 0, T2, 0, true, 5, 0xFFFFFFFF},
        {"unknown SPECIAL changes nothing", R(0x05, T0, T1, T2), 1, 2, T2, 0x5A5A5A5A},
    };
    for (const AluCase& c : cases) {
        ctx->gpr[T0] = c.t0;
        ctx->gpr[T1] = c.t1;
        // A filler value in the destination makes a missing write visible. The unknown SPECIAL row
        // expects exactly this value back.
        ctx->gpr[T2] = 0x5A5A5A5A;
        // The filler differs from every hi and lo expected in the table, so a multiply or divide
        // that fails to write them is caught.
        ctx->hi = ctx->lo = 0x33333333;
        uint32_t next = 0;
        EXPECT_EQ(run({c.word, kNop}, kPc, &next), 0) << c.name;
        EXPECT_EQ(next, kPc + 4) << c.name;
        // This holds for the unknown SPECIAL row too: function 0x05 runs as a no-op and is not
        // reported as unsupported, unlike the words in RefusedInstructionsChangeNothing.
        EXPECT_FALSE(g_unsupported_seen) << c.name;
        if (c.check_hilo) {
            EXPECT_EQ(ctx->hi, c.hi) << c.name;
            EXPECT_EQ(ctx->lo, c.lo) << c.name;
        } else {
            EXPECT_EQ(ctx->gpr[c.reg], c.expect) << c.name;
        }
    }
    // Different values in hi and lo expose an MFHI (0x10) and MFLO (0x12) that read each other's
    // register.
    ctx->hi = 0x1234;
    ctx->lo = 0x5678;
    run({R(0x10, 0, 0, T2)});
    EXPECT_EQ(ctx->gpr[T2], 0x1234u);
    run({R(0x12, 0, 0, T2)});
    EXPECT_EQ(ctx->gpr[T2], 0x5678u);
    ctx->gpr[T0] = 0xABCD;
    // MTHI (0x11) and MTLO (0x13) copy t0 the other way.
    run({R(0x11, T0, 0, 0)});
    run({R(0x13, T0, 0, 0)});
    EXPECT_EQ(ctx->hi, 0xABCDu);
    EXPECT_EQ(ctx->lo, 0xABCDu);
}

// Little-endian partial-word access, one byte at a time.
void model_lwl(uint8_t* r, const uint8_t* mem, uint32_t a)
{
    // Fills the register from its top byte down, walking from address a back to the start of its
    // aligned word, so (a & 3) + 1 bytes change. With a = 1 and memory 11 22 33 44, 0xAABBCCDD
    // becomes 0x2211CCDD. The index a - i cannot go below the word start.
    for (uint32_t i = 0; i <= (a & 3); ++i)
        r[3 - i] = mem[a - i];
}
void model_lwr(uint8_t* r, const uint8_t* mem, uint32_t a)
{
    // The complement of model_lwl: fills from the low byte up, from address a to the end of its
    // word, so 4 - (a & 3) bytes change. With a = 1 and the same memory, 0xAABBCCDD becomes
    // 0xAA443322.
    for (uint32_t i = 0; i <= 3 - (a & 3); ++i)
        r[i] = mem[a + i];
}
void model_swl(const uint8_t* r, uint8_t* mem, uint32_t a)
{
    // Stores the register's top bytes at a and below. For a = 1 and 0xAABBCCDD, mem[1] becomes AA
    // and mem[0] becomes BB.
    for (uint32_t i = 0; i <= (a & 3); ++i)
        mem[a - i] = r[3 - i];
}
void model_swr(const uint8_t* r, uint8_t* mem, uint32_t a)
{
    // Stores the register's low bytes from a up to the word's end. For a = 1 and 0xAABBCCDD,
    // mem[1..3] become DD CC BB and mem[0] stays.
    for (uint32_t i = 0; i <= 3 - (a & 3); ++i)
        mem[a + i] = r[i];
}

TEST_F(InterpTest, PartialWordLoadsAndStoresMatchAByteModel)
{
    // The same bytes as offset 0x20000 from memory_get_ram_ptr(), which lets the test fill and
    // compare RAM directly while the instruction goes through the guest address.
    constexpr uint32_t kBase = 0x80020000;
    // Two words long, so an access that strays past its own aligned word shows up in the
    // comparison. All bytes differ, so a swapped pair shows too.
    const uint8_t pattern[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    // LWL, LWR, SWL and SWR, in that order.
    for (uint32_t op : {0x22u, 0x26u, 0x2Au, 0x2Eu}) {
        for (uint32_t off = 0; off < 4; ++off) {
            // The store opcodes change these bytes, so RAM and the model copy both start afresh
            // for each offset.
            std::memcpy(memory_get_ram_ptr() + 0x20000, pattern, 8);
            uint8_t mem[8];
            std::memcpy(mem, pattern, 8);
            const uint32_t reg = 0xAABBCCDD;
            uint8_t r[4];
            // Makes r[0] the low byte of the register, as the models assume; this relies on a
            // little-endian host.
            std::memcpy(r, &reg, 4);
            ctx->gpr[T0] = kBase;
            ctx->gpr[T1] = reg;
            run({I(op, T0, T1, off), kNop});
            switch (op) {
            case 0x22: model_lwl(r, mem, off); break;
            case 0x26: model_lwr(r, mem, off); break;
            case 0x2A: model_swl(r, mem, off); break;
            case 0x2E: model_swr(r, mem, off); break;
            }
            uint32_t expect_reg;
            std::memcpy(&expect_reg, r, 4);
            // Register and memory are both compared for all four opcodes, so a store that alters
            // its source register or a load that writes memory fails as well.
            EXPECT_EQ(ctx->gpr[T1], expect_reg) << std::hex << op << " " << off;
            EXPECT_EQ(std::memcmp(memory_get_ram_ptr() + 0x20000, mem, 8), 0) << std::hex << op << " " << off;
        }
    }
    // The usual pair reads an unaligned word.
    std::memcpy(memory_get_ram_ptr() + 0x20000, pattern, 8);
    // LWL at kBase + 4 supplies just the top byte, 55. LWR at kBase + 1 supplies the low three, 22
    // 33 44, and together they read the word that starts at kBase + 1.
    ctx->gpr[T0] = kBase + 1;
    run({I(0x22, T0, T1, 3), kNop});
    run({I(0x26, T0, T1, 0), kNop});
    EXPECT_EQ(ctx->gpr[T1], 0x55443322u);
}

TEST_F(InterpTest, BranchesRunTheirDelaySlotAndLink)
{
    ctx->gpr[T0] = 5;
    ctx->gpr[T1] = 5;
    ctx->gpr[T3] = 0;
    // The offset counts words from the delay slot, so 3 means kPc + 4 + 12. T3 rises to 1 because
    // the slot at kPc + 4 runs within the same call.
    EXPECT_EQ(run({I(0x04, T0, T1, 3), I(0x09, T3, T3, 1)}), 1);  // BEQ, delay slot ADDIU
    EXPECT_EQ(ctx->pc, kPc + 4 + 12);
    EXPECT_EQ(ctx->gpr[T3], 1u);

    // An untaken branch also returns 1: its delay slot has already run, so execution resumes at
    // kPc + 8 and not at the next word.
    EXPECT_EQ(run({I(0x05, T0, T1, 3), kNop}), 1);  // BNE not taken
    EXPECT_EQ(ctx->pc, kPc + 8);

    ctx->gpr[T0] = 1;
    ctx->gpr[31] = 0;
    // The link address is kPc + 8, past the delay slot, and is written whatever the condition
    // says.
    EXPECT_EQ(run({I(0x01, T0, 16, 8), kNop}), 1);  // BLTZAL not taken still links
    EXPECT_EQ(ctx->pc, kPc + 8);
    EXPECT_EQ(ctx->gpr[31], kPc + 8);

    ctx->gpr[T0] = 0xFFFFFFFF;
    EXPECT_EQ(run({I(0x01, T0, 1, 8), kNop}), 1);  // BGEZ of -1 not taken
    EXPECT_EQ(ctx->pc, kPc + 8);
    EXPECT_EQ(run({I(0x07, T0, 0, 8), kNop}), 1);  // BGTZ not taken
    EXPECT_EQ(ctx->pc, kPc + 8);
    EXPECT_EQ(run({I(0x06, T0, 0, 8), kNop}), 1);  // BLEZ taken
    EXPECT_EQ(ctx->pc, kPc + 4 + 32);

    // The word holds bits 2 to 27 of the target; the top four bits come from the address of the
    // delay slot. Here the field is 0x48D0, which shifts back to 0x12340 and joins the 0x8
    // segment.
    EXPECT_EQ(run({0x08000000u | ((0x80012340u >> 2) & 0x3FFFFFF), kNop}), 1);  // J
    EXPECT_EQ(ctx->pc, 0x80012340u);
    ctx->gpr[T0] = 0x80020000;
    EXPECT_EQ(run({R(0x08, T0, 0, 0), kNop}), 1);  // JR
    EXPECT_EQ(ctx->pc, 0x80020000u);
}

TEST_F(InterpTest, BranchesAgainstZeroTable)
{
    // Zero separates the strict tests from the others, and 0x80000000 is the most negative value,
    // so a comparison done by negating the operand would go wrong on it.
    const uint32_t operands[] = {0, 1, 0xFFFFFFFF, 0x80000000};
    const struct {
        const char* name;
        uint32_t word;
        bool taken[4];  // for each operand above
        bool links;
    } cases[] = {
        {"BLEZ", I(0x06, T0, 0, 8), {true, false, true, true}, false},
        {"BGTZ", I(0x07, T0, 0, 8), {false, true, false, false}, false},
        {"BLTZ", I(0x01, T0, 0, 8), {false, false, true, true}, false},
        {"BGEZ", I(0x01, T0, 1, 8), {true, true, false, false}, false},
        {"BLTZAL", I(0x01, T0, 16, 8), {false, false, true, true}, true},
        {"BGEZAL", I(0x01, T0, 17, 8), {true, true, false, false}, true},
    };
    for (const auto& c : cases) {
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE(testing::Message() << c.name << " of 0x" << std::hex << operands[i]);
            ctx->gpr[T0] = operands[i];
            // A marker in r31 shows that the four branches without a link leave the register
            // alone.
            ctx->gpr[31] = 0x77;
            ASSERT_EQ(run({c.word, kNop}), 1);
            EXPECT_EQ(ctx->pc, c.taken[i] ? kPc + 4 + 32 : kPc + 8);
            EXPECT_EQ(ctx->gpr[31], c.links ? kPc + 8 : 0x77u);
        }
    }
}

TEST_F(InterpTest, NarrowLoadsExtendBySign)
{
    // Words are stored low byte first, so LB at offset 2 reads 80 and extends to 0xFFFFFF80, while
    // LBU gives 0x80.
    ram_write32(0x80020000, 0x7F80FF01);  // bytes 01 FF 80 7F
    ram_write32(0x80020004, 0x80017FFF);  // halves 7FFF 8001
    const struct {
        const char* name;
        uint32_t word;
        uint32_t expect;
    } cases[] = {
        {"LB 0x80", I(0x20, T0, T1, 2), 0xFFFFFF80}, {"LB 0x7F", I(0x20, T0, T1, 3), 0x7F},
        {"LB 0xFF", I(0x20, T0, T1, 1), 0xFFFFFFFF}, {"LBU 0x80", I(0x24, T0, T1, 2), 0x80},
        {"LBU 0xFF", I(0x24, T0, T1, 1), 0xFF},       {"LH 0x8001", I(0x21, T0, T1, 6), 0xFFFF8001},
        {"LH 0x7FFF", I(0x21, T0, T1, 4), 0x7FFF},    {"LHU 0x8001", I(0x25, T0, T1, 6), 0x8001},
    };
    for (const auto& c : cases) {
        ctx->gpr[T0] = 0x80020000;
        // Nonzero upper bits in the old value prove that a narrow load replaces the whole register
        // and does not merge into it.
        ctx->gpr[T1] = 0x5A5A5A5A;
        run({c.word, kNop});
        EXPECT_EQ(ctx->gpr[T1], c.expect) << c.name;
    }
}

TEST_F(InterpTest, RefusedInstructionsChangeNothing)
{
    // w0 is the instruction under test and w1 its delay slot, which matters for the last two rows.
    // There the refusal comes from the slot, and the branch before it must be left without effect
    // as well.
    struct Case {
        const char* name;
        uint32_t w0, w1;
        const char* reason;
    } cases[] = {
        {"REGIMM rt 2", I(0x01, T0, 2, 4), kNop, "REGIMM rt"},
        {"COP0 TLB op", 0x42000001, kNop, "COP0 op"},
        {"COP2 rs 8", 0x49000000, kNop, "COP2 op"},
        {"primary 0x3F", 0xFC000000, kNop, "primary opcode"},
        {"branch in a branch's delay slot", I(0x04, 0, 0, 4), I(0x04, 0, 0, 8), "control-transfer in delay slot"},
        {"jump in JAL's delay slot", 0x0C000000u | ((0x80012340u >> 2) & 0x3FFFFFF), 0x08000000, "control-transfer in delay slot"},
    };
    for (const Case& c : cases) {
        ctx->gpr[31] = 0x77;
        ctx->pc = 0x1234;
        // A refusal returns 1 just as a taken branch does, but leaves ctx->pc as it was. A caller
        // therefore has to look at g_unsupported_seen before it follows ctx->pc.
        EXPECT_EQ(run({c.w0, c.w1}), 1) << c.name;
        EXPECT_TRUE(g_unsupported_seen) << c.name;
        EXPECT_STREQ(g_unsupported_reason, c.reason) << c.name;
        // In the JAL row this requires the slot to be checked before the link is written; linking
        // first would leave kPc + 8 here.
        EXPECT_EQ(ctx->gpr[31], 0x77u) << c.name;
        EXPECT_EQ(ctx->pc, 0x1234u) << c.name;
    }
}

TEST_F(InterpTest, SignedOverflowEntersTheVectorAndLeavesTheDestination)
{
    // The destination is t0, also a source in all rows but the last, so an unchanged t0 proves the
    // result was dropped. ADDI up adds 0x7FFF to 0x7FFF8001 and reaches 0x80000000; ADDI down
    // takes 0x8000 from 0x80007FFF and reaches 0x7FFFFFFF.
    const struct {
        const char* name;
        uint32_t word;
        uint32_t t0, t1;
    } cases[] = {
        {"ADD up", R(0x20, T0, T1, T0), 0x7FFFFFFF, 1},
        {"ADD down", R(0x20, T0, T1, T0), 0x80000000, 0xFFFFFFFF},
        {"ADDI up", I(0x08, T0, T0, 0x7FFF), 0x7FFF8001, 0},
        {"ADDI down", I(0x08, T0, T0, 0x8000), 0x80007FFF, 0},
        {"SUB up", R(0x22, T0, T1, T0), 0x7FFFFFFF, 0xFFFFFFFF},
        {"SUB down", R(0x22, T0, T1, T0), 0x80000000, 1},
        {"SUB from zero", R(0x22, 0, T1, T0), 0x1234, 0x80000000},
    };
    for (const auto& c : cases) {
        ctx->gpr[T0] = c.t0;
        ctx->gpr[T1] = c.t1;
        ctx->gpr[T3] = 0;
        // Register 8 holds the bad address of an address error. The marker must survive, since
        // overflow has no address to report.
        ctx->cop0[8] = 0xBADBAD;
        ctx->cop0[PSX_COP0_SR] = 0x401;
        ctx->cop0[PSX_COP0_CAUSE] = 0x80000000u;  // a stale branch-delay bit
        EXPECT_EQ(run({c.word, I(0x09, T3, T3, 1)}), 1) << c.name;
        EXPECT_EQ(ctx->pc, 0x80000080u) << c.name;
        EXPECT_EQ(ctx->cop0[PSX_COP0_EPC], kPc) << c.name;
        // Code 12 is arithmetic overflow, held from bit 2 up. Comparing the whole register also
        // proves that the stale bit 31 was cleared.
        EXPECT_EQ(ctx->cop0[PSX_COP0_CAUSE], 12u << 2) << c.name;
        // Exception entry shifts the low six mode and interrupt-enable bits left by two: 0x01
        // becomes 0x04, which turns interrupts off, while the mask bit 0x400 stays.
        EXPECT_EQ(ctx->cop0[PSX_COP0_SR], 0x404u) << c.name;
        EXPECT_EQ(ctx->cop0[8], 0xBADBADu) << c.name;  // not an address error
        EXPECT_EQ(ctx->gpr[T0], c.t0) << c.name;
        EXPECT_EQ(ctx->gpr[T3], 0u) << c.name;
    }
}

TEST_F(InterpTest, AddressErrorsEnterTheVectorWithoutTheDelaySlot)
{
    // Code 4 is an address error on a load or fetch, 5 on a store. The jump rows raise it at the
    // jump itself, so EPC is kPc and not the bad target.
    struct Case {
        const char* name;
        uint32_t word;
        uint32_t base;
        uint32_t bad, code;
    } cases[] = {
        {"LW misaligned", I(0x23, T0, T1, 2), 0x80020000, 0x80020002, 4},
        {"LH odd", I(0x21, T0, T1, 1), 0x80020000, 0x80020001, 4},
        {"SW misaligned", I(0x2B, T0, T1, 1), 0x80020000, 0x80020001, 5},
        {"SH odd", I(0x29, T0, T1, 3), 0x80020000, 0x80020003, 5},
        {"JR odd target", R(0x08, T0, 0, 0), 0x80020001, 0x80020001, 4},
        {"JALR odd target", R(0x09, T0, 0, 31), 0x80020002, 0x80020002, 4},
    };
    for (const Case& c : cases) {
        ctx->gpr[T0] = c.base;
        ctx->gpr[T1] = 0xCAFE;
        ctx->gpr[T3] = 0;
        ctx->cop0[PSX_COP0_SR] = 0x401;
        ctx->cop0[PSX_COP0_CAUSE] = 0x80000000u;  // a stale branch-delay bit
        EXPECT_EQ(run({c.word, I(0x09, T3, T3, 1)}), 1) << c.name;
        EXPECT_EQ(ctx->pc, 0x80000080u) << c.name;
        EXPECT_EQ(ctx->cop0[PSX_COP0_EPC], kPc) << c.name;
        EXPECT_EQ(ctx->cop0[8], c.bad) << c.name;
        EXPECT_EQ(ctx->cop0[PSX_COP0_CAUSE], c.code << 2) << c.name;
        EXPECT_EQ(ctx->cop0[PSX_COP0_SR], 0x404u) << c.name;
        EXPECT_EQ(ctx->gpr[T3], 0u) << c.name;  // the delay slot did not run
        // For the load rows this shows that a failing load leaves its destination alone.
        EXPECT_EQ(ctx->gpr[T1], 0xCAFEu) << c.name;
    }
    // Bit 22 of SR selects the boot vectors, which moves the exception entry from 0x80000080 to
    // 0xBFC00180.
    ctx->cop0[PSX_COP0_SR] = 0x400000;
    ctx->gpr[T0] = 0x80020001;
    run({R(0x08, T0, 0, 0), kNop});
    EXPECT_EQ(ctx->pc, 0xBFC00180u);
}

TEST_F(InterpTest, AddressErrorsInADelaySlotNameTheBranch)
{
    const uint32_t j = 0x08000000u | ((0x80012340u >> 2) & 0x3FFFFFF);
    // The four branches are all taken and the JR target in t2 is aligned, so the error can come
    // just from the slot.
    const struct {
        const char* name;
        uint32_t branch, slot;
        uint32_t bad, code;
    } cases[] = {
        {"LW in a BEQ's slot", I(0x04, 0, 0, 8), I(0x23, T0, T1, 2), 0x80020002, 4},
        {"SH in a J's slot", j, I(0x29, T0, T1, 1), 0x80020001, 5},
        {"LH in a BGEZAL's slot", I(0x01, 0, 17, 8), I(0x21, T0, T1, 3), 0x80020003, 4},
        {"SW in a JR's slot", R(0x08, T2, 0, 0), I(0x2B, T0, T1, 2), 0x80020002, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ctx->gpr[T0] = 0x80020000;
        ctx->gpr[T1] = 0xCAFE;
        ctx->gpr[T2] = 0x80030000;
        ctx->cop0[PSX_COP0_SR] = 0x401;
        // Cleared beforehand, so bit 31 in the result must have been set by this exception.
        ctx->cop0[PSX_COP0_CAUSE] = 0;
        EXPECT_EQ(run({c.branch, c.slot}), 1);
        EXPECT_EQ(ctx->pc, 0x80000080u);  // the branch did not complete
        // EPC names the branch and not the slot at kPc + 4, so returning there runs the branch
        // again and the jump is not lost.
        EXPECT_EQ(ctx->cop0[PSX_COP0_EPC], kPc);
        EXPECT_EQ(ctx->cop0[PSX_COP0_CAUSE], 0x80000000u | c.code << 2);
        EXPECT_EQ(ctx->cop0[8], c.bad);
        EXPECT_EQ(ctx->gpr[T1], 0xCAFEu);
    }
    // The next exception outside a slot clears BD.
    ctx->gpr[T0] = 0x80020001;
    run({R(0x08, T0, 0, 0), kNop});
    EXPECT_EQ(ctx->cop0[PSX_COP0_CAUSE], 4u << 2);
    EXPECT_EQ(ctx->cop0[PSX_COP0_EPC], kPc);
}

TEST_F(InterpTest, Cop0MovesAndRfe)
{
    ctx->gpr[T0] = 0xFFFFFFFF;
    ctx->cop0[PSX_COP0_CAUSE] = 0x1C;
    // The mask lets through bits 8 and 9, so writing all ones over 0x1C gives 0x31C.
    run({0x40886800});  // MTC0 t0, CAUSE: only the software bits take the value
    EXPECT_EQ(ctx->cop0[PSX_COP0_CAUSE], 0x31Cu);
    run({0x40096800});  // MFC0 t1, CAUSE
    EXPECT_EQ(ctx->gpr[T1], 0x31Cu);
    // RFE copies bits 2 to 5 down to bits 0 to 3 and leaves bits 4 and 5 in place: binary 111100
    // becomes 111111.
    ctx->cop0[PSX_COP0_SR] = 0x0000003C;
    run({0x42000010});  // RFE
    EXPECT_EQ(ctx->cop0[PSX_COP0_SR], 0x3Fu);
}

TEST_F(InterpTest, KernelLoadsArriveOneInstructionLate)
{
    // One base on each side of 0x80010000, the address from which the delay is no longer modelled.
    for (uint32_t base : {0x80001000u, 0x80010000u}) {
        dirty_ram_ld_delay_discard();
        ram_write32(0x80020000, 0x12345678);
        ctx->gpr[T0] = 0x80020000;
        ctx->gpr[T1] = 0xAAAA;
        ram_write32(base, I(0x23, T0, T1, 0));     // LW t1, 0(t0)
        ram_write32(base + 4, R(0x21, T1, 0, T2));  // ADDU t2, t1, zero
        ram_write32(base + 8, R(0x21, T1, 0, T3));  // ADDU t3, t1, zero
        uint32_t next;
        for (uint32_t pc = base; pc < base + 12; pc += 4)
            exec_one_fetched(ctx, pc, ram_read32(pc), &next);
        const bool kernel = base < 0x80010000;
        // The first ADDU sits in the load's delay slot, so in the kernel it copies the old 0xAAAA;
        // the second one already sees the loaded word.
        EXPECT_EQ(ctx->gpr[T2], kernel ? 0xAAAAu : 0x12345678u) << std::hex << base;
        EXPECT_EQ(ctx->gpr[T3], 0x12345678u) << std::hex << base;
    }

    // LWL then LWR of the same register in the kernel merge with the first load's value.
    dirty_ram_ld_delay_discard();
    const uint8_t pattern[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    std::memcpy(memory_get_ram_ptr() + 0x20000, pattern, 8);
    ctx->gpr[T0] = 0x80020001;
    ram_write32(0x80001000, I(0x22, T0, T1, 3));
    ram_write32(0x80001004, I(0x26, T0, T1, 0));
    ram_write32(0x80001008, kNop);
    uint32_t next;
    for (uint32_t pc = 0x80001000; pc < 0x8000100C; pc += 4)
        exec_one_fetched(ctx, pc, ram_read32(pc), &next);
    // The NOP is the delay slot of the LWR, so the merged value is still pending after the third
    // word. Flushing writes it to t1.
    dirty_ram_ld_delay_flush(ctx);
    EXPECT_EQ(ctx->gpr[T1], 0x55443322u);

    // A pending load survives a save and restore of the slot.
    dirty_ram_ld_delay_discard();
    // T0 - 8 is register 0, so the load address is plain 0x100, which reaches the same RAM as
    // 0x80000100.
    ram_write32(0x80001000, I(0x23, T0 - 8, T1, 0x100));  // LW t1, 0x100(zero)
    ram_write32(0x80000100, 0xBEEF);
    exec_one_fetched(ctx, 0x80001000, ram_read32(0x80001000), &next);
    LoadDelayRecord rec;
    dirty_ram_ld_delay_save(&rec);
    EXPECT_EQ(rec.armed, 1u);
    EXPECT_EQ(rec.value, 0xBEEFu);
    // Emptying the slot first means that the value flushed below can have come just from the
    // record.
    dirty_ram_ld_delay_discard();
    dirty_ram_ld_delay_restore(&rec);
    dirty_ram_ld_delay_flush(ctx);
    EXPECT_EQ(ctx->gpr[T1], 0xBEEFu);
}

// Short sequences around a load, run one instruction at a time in kernel RAM (the load arrives one
// instruction late, written when the instruction after its delay slot starts) and in user RAM (at
// once); the register is checked after every step. An instruction in the load's delay slot that
// writes the same register keeps its own result.
TEST_F(InterpTest, LoadDelaySlotWritesAndMerges)
{
    constexpr uint32_t RA = 31;
    constexpr uint32_t kData = 0x80020000;
    constexpr uint32_t kCallee = 0x80030000;  // jr ra / nop
    const uint32_t jal_callee = 0x0C000000u | ((kCallee >> 2) & 0x3FFFFFF);
    struct Case {
        const char* name;
        std::vector<uint32_t> words;
        uint32_t reg;                        // register checked
        std::vector<uint32_t> kernel, user;  // its value after each step
    };
    // The rows are shared by both bases, so an absolute return address cannot be written in them.
    // The call sits at base + 4 and links 8 bytes further on.
    const uint32_t link = 0xFFFFFFFF;  // stands for "base + 12", the return address of the call at base + 4
    // In the kernel column a load in the slot cancels the first one and then waits out its own
    // delay: with two loads the register stays 0xAAAA through step 3 and becomes 0x01020304 at
    // step 4. In the LWR row the kernel address is 0x80020006, whose upper half 0x0102 replaces
    // the low half of the loaded 0x80020010, giving 0x80020102; user code computes 0x80020016 and
    // gets 0x8002AABB.
    const Case cases[] = {
        {"ALU result in the slot wins",
         {I(0x23, T0, T1, 0), I(0x09, 0, T1, 5), kNop, kNop}, T1,
         {0xAAAA, 5, 5, 5}, {0x80020010, 5, 5, 5}},
        {"the slot reads the old value and its result wins",
         {I(0x23, T0, T1, 0), I(0x09, T1, T1, 1), kNop}, T1,
         {0xAAAA, 0xAAAB, 0xAAAB}, {0x80020010, 0x80020011, 0x80020011}},
        {"a slot writing another register lets the load land",
         {I(0x23, T0, T1, 0), I(0x09, T1, T2, 1), kNop}, T1,
         {0xAAAA, 0xAAAA, 0x80020010}, {0x80020010, 0x80020010, 0x80020010}},
        {"JAL's link in the slot wins",
         {I(0x23, T0, RA, 0), jal_callee, kNop, kNop}, RA,
         {0x77, link, link}, {0x80020010, link, link}},
        {"JALR's link in the slot wins",
         {I(0x23, T0, T1, 0), R(0x09, T3, 0, T1), kNop, kNop}, T1,
         {0xAAAA, link, link}, {0x80020010, link, link}},
        {"a second load replaces the first",
         {I(0x23, T0, T1, 0), I(0x23, T0, T1, 4), kNop, kNop}, T1,
         {0xAAAA, 0xAAAA, 0xAAAA, 0x01020304}, {0x80020010, 0x01020304, 0x01020304, 0x01020304}},
        {"a second load of the register's old value still replaces the first",
         {I(0x23, T0, T1, 0), I(0x23, T0, T1, 8), kNop, kNop}, T1,
         {0xAAAA, 0xAAAA, 0xAAAA, 0xAAAA}, {0x80020010, 0xAAAA, 0xAAAA, 0xAAAA}},
        // LWL t1, 5(t1): the address comes from t1 before the load (kernel: 0x80020000 + 5, the
        // word at +4, 0x01020304) and the merge keeps the low half of the loaded 0x80020010.
        {"LWL addresses with the old value and merges into the loaded one",
         {I(0x23, T0, T1, 0), I(0x22, T1, T1, 5), kNop, kNop}, T1,
         {0x80020000, 0x80020000, 0x80020000, 0x03040010}, {0x80020010, 0xCCDD0010, 0xCCDD0010, 0xCCDD0010}},
        {"LWR addresses with the old value and merges into the loaded one",
         {I(0x23, T0, T1, 0), I(0x26, T1, T1, 6), kNop, kNop}, T1,
         {0x80020000, 0x80020000, 0x80020000, 0x80020102}, {0x80020010, 0x8002AABB, 0x8002AABB, 0x8002AABB}},
    };
    for (const uint32_t base : {0x80001000u, 0x80010000u}) {
        const bool kernel = base < 0x80010000u;
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << (kernel ? " (kernel)" : " (user)"));
            dirty_ram_ld_delay_discard();
            ram_write32(kData, 0x80020010);
            ram_write32(kData + 4, 0x01020304);
            // Equal to the marker in t1, so an interpreter that detects a slot write by comparing
            // register values would miss this second load and let the first one land.
            ram_write32(kData + 8, 0xAAAA);
            ram_write32(kData + 0x14, 0xAABBCCDD);
            ram_write32(kCallee, 0x03E00008);
            ram_write32(kCallee + 4, kNop);
            ctx->gpr[T0] = kData;
            // The rows whose names start with 'L' use t1 as an address and need its old value to
            // point at kData. Renaming a case to or from a leading 'L' therefore changes its
            // setup.
            ctx->gpr[T1] = c.name[0] == 'L' ? kData : 0xAAAA;
            ctx->gpr[T2] = 0;
            ctx->gpr[T3] = kCallee;
            ctx->gpr[RA] = 0x77;
            for (size_t i = 0; i < c.words.size(); ++i)
                ram_write32(base + 4 * uint32_t(i), c.words[i]);
            const std::vector<uint32_t>& expect = kernel ? c.kernel : c.user;
            uint32_t pc = base;
            // The number of steps comes from the expected values, not from the words: a call runs
            // its own delay slot in the same step, so those rows have four words but three checks.
            for (size_t step = 0; step < expect.size(); ++step) {
                uint32_t next = pc + 4;
                g_unsupported_seen = 0;
                const int r = exec_one_fetched(ctx, pc, ram_read32(pc), &next);
                // Tested before ctx->pc is used, because a refused instruction also returns 1 and
                // would send the loop to a stale address.
                ASSERT_FALSE(g_unsupported_seen) << g_unsupported_reason;
                pc = r ? ctx->pc : next;
                const uint32_t want = expect[step] == link ? base + 12 : expect[step];
                EXPECT_EQ(ctx->gpr[c.reg], want) << "after step " << step + 1;
            }
        }
    }
    // Some rows end with a load close behind, so the slot is emptied and nothing pending outlives
    // the test.
    dirty_ram_ld_delay_discard();
}

TEST_F(InterpTest, DecodabilityTest)
{
    // The check looks at a word without running it, and is stricter than execution: SPECIAL
    // function 0x05 is rejected here although the interpreter passes over it as a no-op.
    struct Case {
        uint32_t word;
        bool ok;
    } cases[] = {{0xFFFFFFFF, false}, {0xFFFFFFFD, false}, {0x00000000, true},  {R(0x05, 0, 0, 0), false},
                 {R(0x21, 1, 2, 3), true}, {I(0x01, 1, 2, 0), false},  {I(0x01, 1, 17, 0), true}, {0xC8000000, true},
                 {0xEC000000, false}};
    for (const Case& c : cases)
        EXPECT_EQ(dirty_ram_word_looks_decodable(c.word), c.ok) << std::hex << c.word;
}

}  // namespace
