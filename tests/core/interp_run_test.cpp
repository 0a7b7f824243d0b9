// Interpreted execution: guest programs with no generated code, the dispatch policy of the
// generated-code rules, hand-offs to native functions, span runs, precise slices, the sentinel,
// a differential run against a hand translation, and a boot from a test BIOS's reset vector.
#include "support/core_harness.h"

#include "core_session.h"
#include "psx/dirty_dispatch.h"
#include "psx/dirty_ram.h"
#include "psx/interp.h"

#include "../fixtures/mips/selftest_core.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace velmora::test;

namespace {

std::optional<Velmora::PS1Executable> fixture(const char* name)
{
    std::string error;
    auto exe = Velmora::PS1ExeParser::parse_file(std::string(VELMORA_FIXTURE_DIR) + "/" + name + ".exe", error);
    EXPECT_TRUE(exe) << error;
    return exe;
}

class GuestProgramTest : public ::testing::Test {
protected:
    void SetUp() override { ctx = &context; }
    bool run(const char* name, std::vector<uint8_t> bios = {})
    {
        const auto exe = fixture(name);
        if (!exe)
            return false;
        velmora::tools::core_session_reset(ctx, bios);
        std::string error;
        if (!velmora::tools::core_session_load_exe(ctx, *exe, error))
            return false;
        velmora::tools::core_session_run(ctx);
        return true;
    }
    uint32_t mailbox(uint32_t i) { return psx_read_word(0x80100000 + 4 * i); }

    static inline CPUState context;
    CPUState* ctx = nullptr;
};

TEST_F(GuestProgramTest, SelfTestAgreesWithTheNativeBuildOfTheSameSource)
{
    const uint64_t aborts = g_dirty_ram_aborts;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(run("selftest"));
    const std::string tty = testing::internal::GetCapturedStderr();
    u32 native[SELFTEST_WORDS] = {};
    selftest_run(native);
    for (uint32_t i = 0; i < SELFTEST_WORDS; ++i)
        EXPECT_EQ(mailbox(i), native[i]) << "word " << i;
    // Branches against zero for 0, 1, -1 and INT_MIN: BLEZ, BGTZ, BLTZ, BGEZ, BLTZAL, BGEZAL in bits 0-5.
    EXPECT_EQ(native[11], 0x29u | 0x2Au << 6 | 0x15u << 12 | 0x15u << 18);
    EXPECT_EQ(ctx->gpr[2], SELFTEST_DONE);
    EXPECT_NE(tty.find("tty: selftest: done\n"), std::string::npos) << tty;
    EXPECT_EQ(g_dirty_ram_aborts, aborts);
}

TEST_F(GuestProgramTest, ExceptionsReachTheGuestHandler)
{
    ASSERT_TRUE(run("exc"));
    EXPECT_EQ(mailbox(0), 1u);             // the software interrupt was taken once
    EXPECT_EQ(mailbox(1), 1u);             // one address error
    EXPECT_EQ(psx_read_word(mailbox(2)), 0x8DAC0000u);  // EPC names the faulting LW t4, 0(t5)
    EXPECT_EQ(mailbox(3), 0x80100041u);    // BadVAddr
    EXPECT_EQ(mailbox(4), 4u << 2);        // address error on load
    EXPECT_EQ(mailbox(5), 0x12345678u);    // the load did not happen
}

TEST_F(GuestProgramTest, ExceptionsInBranchDelaySlotsReturnToTheBranch)
{
    ASSERT_TRUE(run("delay_exc"));
    constexpr uint32_t kBd = 0x80000000, kCode = 0x7C;
    const uint32_t jump = mailbox(9), branch = mailbox(10);
    EXPECT_EQ(mailbox(0), 4u);                                   // two in slots, one outside, the interrupt
    EXPECT_EQ(mailbox(1) & (kBd | kCode), kBd | 4u << 2);        // address error on load, BD
    EXPECT_EQ(mailbox(2), jump);                                 // EPC names the jump
    EXPECT_EQ(mailbox(3) & (kBd | kCode), kBd | 8u << 2);        // SYSCALL, BD
    EXPECT_EQ(mailbox(4), branch);                               // EPC names the branch
    EXPECT_EQ(mailbox(12) & (kBd | kCode), 8u << 2);             // outside a slot: BD clear
    // Each branch went to its target exactly once and never past its slot.
    EXPECT_EQ(mailbox(5), 1u);
    EXPECT_EQ(mailbox(6), 0u);
    EXPECT_EQ(mailbox(7), 1u);
    EXPECT_EQ(mailbox(8), 0u);
    EXPECT_EQ(mailbox(11), 0x5A5A5A5Au);  // the load in the jump's slot ran again, repaired
    EXPECT_EQ(psx_read_word(jump), 0x08000000u | (((jump + 0x1C) >> 2) & 0x3FFFFFF));  // j 2f
    EXPECT_EQ(psx_read_word(branch) >> 16, 0x1000u);                                 // beq zero, zero
    // The interrupt an MTC0 in a jump's slot enabled is taken at the jump's target, after the MTC0
    // completed: EPC is the target, and the target runs once.
    EXPECT_EQ(mailbox(13), mailbox(16));
    EXPECT_EQ(mailbox(14), 1u);
    EXPECT_EQ(mailbox(15), 0u);
}

TEST_F(GuestProgramTest, BootsFromATestBiosResetVector)
{
    // LUI t0, 0x8001 / ORI t0, t0, 0 / JR t0 / NOP: the ROM jumps to the program in RAM.
    std::vector<uint8_t> rom(PSX_BIOS_ROM_SIZE);
    const uint32_t code[4] = {0x3C088001, 0x35080000, 0x01000008, 0};
    std::memcpy(rom.data(), code, sizeof code);
    const auto exe = fixture("hello");
    ASSERT_TRUE(exe);
    velmora::tools::core_session_reset(ctx, rom);
    std::string error;
    ASSERT_TRUE(velmora::tools::core_session_load_exe(ctx, *exe, error));
    ctx->pc = 0xBFC00000;
    velmora::tools::core_session_run(ctx);
    EXPECT_EQ(ctx->gpr[2], 0xF6Fu);
    EXPECT_EQ(memory_get_bios_checksum(), 0x3C088001u + 0x35080000u + 0x01000008u);
}

TEST_F(GuestProgramTest, CycleBudgetEndsARun)
{
    // An endless loop in RAM: b . / nop.
    velmora::tools::core_session_reset(ctx, {});
    psx_host_write_word(0x80010000, 0x1000FFFF);
    psx_host_write_word(0x80010004, 0);
    ctx->pc = 0x80010000;
    velmora::tools::core_session_set_cycle_budget(2000000);
    velmora::tools::core_session_run(ctx);
    velmora::tools::core_session_set_cycle_budget(0);
    EXPECT_GE(psx_get_cycle_count(), 2000000u);
    EXPECT_LT(psx_get_cycle_count(), 2100000u);
    EXPECT_TRUE(psx_return_to_lobby_requested());
    psx_clear_return_to_lobby();
}

// ---- the generated-code rules (a generated image present) ----

constexpr uint32_t kNative = 0x80030000;
int g_native_runs = 0;
uint32_t g_native_sp_change = 0;

// A native function standing in for generated code: counts, optionally breaks its stack contract.
void fn_native(CPUState* ctx)
{
    GEN_ENTER(kNative);
    ++g_native_runs;
    ctx->gpr[2] = 0x4E4E;
    if (g_native_sp_change) {
        // Ends the call with its stack moved: the caller's contract is broken.
        ctx->gpr[PSX_REG_SP] += g_native_sp_change;
        GEN_JUMP(0);
    }
    GEN_JUMP(ctx->gpr[PSX_REG_RA]);
}

class DirtyDispatchTest : public CoreTest {
protected:
    void SetUp() override
    {
        CoreTest::SetUp();
        saved_all_ = g_dirty_interp_all;
        g_dirty_interp_all = 0;
        g_native_runs = 0;
        g_native_sp_change = 0;
        tables.set_game({{kNative, {{nullptr, 0, ram_crc(0, 0), fn_native}}}});
    }
    void TearDown() override
    {
        g_dirty_interp_all = saved_all_;
        CoreTest::TearDown();
    }
    void code(uint32_t addr, std::initializer_list<uint32_t> words)
    {
        for (uint32_t w : words) {
            ram_write32(addr, w);
            addr += 4;
        }
    }
    int32_t saved_all_ = 1;
};

TEST_F(DirtyDispatchTest, CleanCodeIsInterpretedOnlyWhenItDecodes)
{
    g_text_image_lo = 0x40000;
    code(0x80020000, {0xFFFFFFFF});
    EXPECT_EQ(dirty_ram_dispatch(ctx, 0x80020000, 0), 0);
    // ADDIU v0, zero, 7 / JR ra / NOP, with ra = 0: the run ends with the call over.
    code(0x80021000, {0x24020007, 0x03E00008, 0});
    const auto page_bit = [] { return (dirty_ram_get_bitmap_word(0x21 >> 5) >> (0x21 & 31)) & 1; };
    EXPECT_EQ(page_bit(), 0u);
    ctx->gpr[PSX_REG_RA] = 0;
    EXPECT_EQ(dirty_ram_dispatch(ctx, 0x80021000, 0), 1);
    EXPECT_EQ(ctx->gpr[2], 7u);
    EXPECT_EQ(ctx->pc, 0u);
    EXPECT_EQ(page_bit(), 1u);  // the page is now marked
    // Clean code inside the text image (below the overlay floor) is left to generated code.
    code(0x80050000, {0x24020001});
    EXPECT_EQ(dirty_ram_dispatch(ctx, 0x80050000, 0), 0);
    g_text_image_lo = 0x10000;
}

// The marks a dispatch leaves on its entry (run and dispatched, in its segment's plane) go with
// the rest of its page's marks at a store into its code, and stay at a store of data beside it.
TEST_F(DirtyDispatchTest, ADispatchedEntrysMarksGoWithAStoreIntoItsCode)
{
    // ADDIU v0, zero, 7 / JR ra / NOP, with ra = 0.
    code(0x800A3000, {0x24020007, 0x03E00008, 0});
    ctx->gpr[PSX_REG_RA] = 0;
    ASSERT_EQ(dirty_ram_dispatch(ctx, 0x800A3000, 0), 1);
    constexpr uint32_t kByte = 0xA3000 >> 5;
    const auto marks = [] {
        return uint32_t(g_dirty_ram_exec_pc_bitmap[kByte]) << 24 | uint32_t(g_dirty_ram_dispatch_pc_bitmap[kByte]) << 16 |
               uint32_t(g_dirty_ram_dispatch_seg_bitmap[PSX_RAM_PAGES * 128 + kByte]) << 8 |
               g_dirty_ram_dispatch_seg_bitmap[kByte] | g_dirty_ram_dispatch_seg_bitmap[2 * PSX_RAM_PAGES * 128 + kByte];
    };
    EXPECT_EQ(marks() & 0x01FFFF00u, 0x01010100u) << "the entry ran, was dispatched, in KSEG0";
    const uint32_t gen = dirty_ram_exec_clear_gen(0xA3000), all = marks();
    psx_write_word(0x800A3800, 5);
    EXPECT_EQ(marks(), all) << "data beside the code";
    EXPECT_EQ(dirty_ram_exec_clear_gen(0xA3000), gen);
    psx_write_word(0x800A3000, 0x24020007);  // the entry, as it was
    EXPECT_EQ(marks(), 0u);
    EXPECT_NE(dirty_ram_exec_clear_gen(0xA3000), gen);
}

TEST_F(DirtyDispatchTest, LongLoopsYieldToTheDispatcherAndResume)
{
    // ADDIU t0, t0, 1 / B -1 / NOP on a marked page.
    code(0x800A0000, {0x25080001, 0x1000FFFE, 0});
    ctx->gpr[8] = 0;
    const uint64_t yields = g_dirty_ram_guard_yields;
    EXPECT_EQ(dirty_ram_dispatch(ctx, 0x800A0000, 0), 1);
    EXPECT_EQ(g_dirty_ram_guard_yields, yields + 1);
    EXPECT_EQ(ctx->gpr[8], 500000u);  // two instructions a pass (the delay slot runs with its branch)
    const uint32_t resume = ctx->pc;
    EXPECT_TRUE(resume == 0x800A0000 || resume == 0x800A0004);
    EXPECT_EQ(dirty_ram_dispatch(ctx, resume, 0), 1);
    EXPECT_EQ(g_dirty_ram_guard_yields, yields + 2);
    EXPECT_EQ(ctx->gpr[8], 1000000u);
}

TEST_F(DirtyDispatchTest, CallsToNativeFunctionsReturnIntoInterpretedCode)
{
    // JAL native / NOP / ADDIU v1, v0, 1 / JR ra / NOP
    code(0x800A0000, {0x0C000000u | ((kNative >> 2) & 0x3FFFFFF), 0, 0x24430001, 0x03E00008, 0});
    ctx->gpr[PSX_REG_RA] = 0;
    EXPECT_EQ(dirty_ram_dispatch(ctx, 0x800A0000, 0), 1);
    EXPECT_EQ(g_native_runs, 1);
    EXPECT_EQ(ctx->gpr[3], 0x4E4Fu);
    EXPECT_EQ(g_nl_exit_code, 13u);
}

TEST_F(DirtyDispatchTest, ANativeCalleeThatBreaksItsStackBails)
{
    // JAL native / NOP / ADDIU v1, v0, 1 / JR zero / NOP
    code(0x800A0000, {0x0C000000u | ((kNative >> 2) & 0x3FFFFFF), 0, 0x24430001, 0x00000008, 0});
    g_native_sp_change = 16;
    ctx->gpr[PSX_REG_RA] = 0;
    const uint64_t bails = g_psx_bail_first, flattened = g_psx_bail_flattened;
    psx_dispatch(ctx, 0x800A0000);
    EXPECT_EQ(g_native_runs, 1);
    EXPECT_EQ(g_nl_exit_code, 11u);
    EXPECT_EQ(g_psx_bail_first, bails + 1);
    // The interpreted run ended at the bail; the top of the dispatcher flattened it and the guest
    // went on from the return address.
    EXPECT_EQ(g_psx_call_bail, 0u);
    EXPECT_EQ(g_psx_bail_flattened, flattened + 1);
    EXPECT_EQ(ctx->gpr[3], 0x4E4Fu);
}

TEST_F(DirtyDispatchTest, SpanRunsCallOutAndRefuseJumpsOut)
{
    // Span [0x800A0000, 0x800A0010): JAL native / NOP / ADDIU v1, v0, 2 / NOP, end at +0x10.
    code(0x800A0000, {0x0C000000u | ((kNative >> 2) & 0x3FFFFFF), 0, 0x24430002, 0});
    EXPECT_TRUE(dirty_ram_run_span(ctx, 0x800A0000, 0x800A0010, 1000));
    EXPECT_EQ(ctx->gpr[3], 0x4E50u);
    EXPECT_EQ(g_native_runs, 1);

    // J 0x800B0000 / NOP: a jump out of the span.
    code(0x800A0100, {0x08000000u | ((0x800B0000u >> 2) & 0x3FFFFFF), 0, 0, 0});
    EXPECT_FALSE(dirty_ram_run_span(ctx, 0x800A0100, 0x800A0110, 1000));
    SpanFailure f{};
    dirty_ram_span_last_failure(&f);
    EXPECT_EQ(f.reason, 2u);
    EXPECT_EQ(f.pc, 0x800B0000u);

    EXPECT_FALSE(dirty_ram_run_span(ctx, 0x1FC00000, 0x1FC00010, 1000));  // not RAM
    dirty_ram_span_last_failure(&f);
    EXPECT_EQ(f.reason, 6u);
    EXPECT_FALSE(dirty_ram_run_span(ctx, 0x800A0010, 0x800A0000, 1000));
    dirty_ram_span_last_failure(&f);
    EXPECT_EQ(f.reason, 6u);
}

TEST_F(DirtyDispatchTest, PreciseSliceRunsOnlyWhenAnEventFallsInTheBlock)
{
    // ADDIU t0, zero, 5 / ADDIU t1, zero, 6 / B +4 / NOP
    code(0x800A0000, {0x24080005, 0x24090006, 0x10000004, 0});
    g_psx_precise_slice = 1;
    i_mask = 0;
    EXPECT_EQ(psx_slice_block_impl(ctx, 0x800A0000, 4, 0), 0);
    EXPECT_EQ(psx_slice_block_impl(ctx, 0x800A0000, 4, 1), 1);
    EXPECT_EQ(ctx->gpr[8], 5u);
    EXPECT_EQ(ctx->gpr[9], 6u);
    EXPECT_EQ(ctx->pc, 0x800A0008u + 4 + 16);
    EXPECT_EQ(g_slice_exit_reason, 1u);
    g_psx_precise_slice = 0;
}

TEST_F(DirtyDispatchTest, SentinelWithoutAHandlerEndsTheCall)
{
    g_async_rfe_resume_pc = 0;
    ctx->pc = 0x1234;
    EXPECT_EQ(dirty_ram_dispatch(ctx, PSX_EXCEPTION_SENTINEL, 0), 1);
    EXPECT_EQ(ctx->pc, 0u);
    g_async_rfe_resume_pc = 0x80010020;
    EXPECT_EQ(dirty_ram_dispatch(ctx, PSX_EXCEPTION_SENTINEL, 0), 1);
    EXPECT_EQ(ctx->pc, 0x80010020u);
    g_async_rfe_resume_pc = 0;
}

// ---- the same loop interpreted and hand-translated ----

constexpr uint32_t kLoop = 0x80040000;

// ADDIU t0, zero, 10 / ADDU v0, zero, zero / loop: ADDU v0, v0, t0 / ADDIU t0, t0, -1 /
// BNE t0, zero, loop / NOP / JR ra / NOP
const uint32_t kLoopCode[] = {0x2408000A, 0x00001021, 0x00481021, 0x2508FFFF, 0x1500FFFD, 0, 0x03E00008, 0};

#define INSN(pc, deps)                   \
    do {                                 \
        psx_icache_fetch(ctx, (pc));     \
        psx_cyc_step(ctx, (deps));       \
    } while (0)

// The translation a generator would emit, with the same charges per instruction.
void fn_loop(CPUState* ctx)
{
    GEN_ENTER(kLoop);
    INSN(kLoop + 0x00, 0);
    ctx->gpr[8] = 10;
    INSN(kLoop + 0x04, 1u << 2);
    ctx->gpr[2] = 0;
    for (;;) {
        INSN(kLoop + 0x08, (1u << 2) | (1u << 8));
        ctx->gpr[2] += ctx->gpr[8];
        INSN(kLoop + 0x0C, 1u << 8);
        ctx->gpr[8] -= 1;
        INSN(kLoop + 0x10, 1u << 8);
        const bool taken = ctx->gpr[8] != 0;
        INSN(kLoop + 0x14, 0);
        if (!taken)
            break;
        psx_cyc_batch_flush();
        psx_check_interrupts_at(ctx, kLoop + 0x08);
    }
    INSN(kLoop + 0x18, 1u << 31);
    INSN(kLoop + 0x1C, 0);
    GEN_JUMP(ctx->gpr[PSX_REG_RA]);
}

TEST_F(DirtyDispatchTest, InterpretedAndTranslatedRunsAgreeExactly)
{
    struct End {
        uint32_t regs[32];
        uint32_t hi, lo;
        uint64_t cycles;
        uint32_t ram;
    };
    auto one_run = [&](bool translated) {
        reset_machine(ctx);
        g_dirty_interp_all = translated ? 0 : 1;
        if (translated)
            tables.set_game({{kLoop, {{nullptr, 0, ram_crc(0, 0), fn_loop}}}});
        else
            tables.set_game({});
        for (uint32_t i = 0; i < 8; ++i)
            memory_get_ram_ptr()[0x40000 + 4 * i] = 0;
        std::memcpy(memory_get_ram_ptr() + 0x40000, kLoopCode, sizeof kLoopCode);
        ctx->gpr[PSX_REG_RA] = 0;
        ctx->gpr[PSX_REG_SP] = 0x801FFF00;
        const uint64_t start = psx_get_cycle_count();
        psx_dispatch(ctx, kLoop);
        End e{};
        std::memcpy(e.regs, ctx->gpr, sizeof e.regs);
        e.hi = ctx->hi;
        e.lo = ctx->lo;
        e.cycles = psx_get_cycle_count() - start;
        e.ram = ram_crc(0, memory_get_ram_bytes());
        return e;
    };
    const End interp = one_run(false);
    const End native = one_run(true);
    EXPECT_EQ(interp.regs[2], 55u);
    EXPECT_EQ(std::memcmp(interp.regs, native.regs, sizeof interp.regs), 0);
    EXPECT_EQ(interp.hi, native.hi);
    EXPECT_EQ(interp.lo, native.lo);
    EXPECT_EQ(interp.cycles, native.cycles);
    EXPECT_EQ(interp.ram, native.ram);
}

// ---- host stack per nested level ----

uintptr_t g_frames[64];
int g_depth = 0;

// Native code that calls back into interpreted code, a level deeper each time.
constexpr uint32_t kNest = 0x80050000, kNestGuest = 0x80060000;
void fn_nest(CPUState* ctx)
{
    GEN_ENTER(kNest);
    if (g_depth < 64)
        g_frames[g_depth] = uintptr_t(__builtin_frame_address(0));
    ++g_depth;
    const uint32_t ret = ctx->gpr[PSX_REG_RA];
    if (ctx->gpr[4]-- > 0) {
        ctx->gpr[PSX_REG_RA] = kNest + 8;
        psx_dispatch_call(ctx, kNestGuest, kNest + 8);
    }
    GEN_JUMP(ret);
}

TEST_F(DirtyDispatchTest, HostStackPerNestedLevelFitsTheSmallestFiberStack)
{
    // Guest: ADDIU sp, sp, -8 / SW ra, 4(sp) / JAL nest / NOP / LW ra, 4(sp) / ADDIU sp, sp, 8 / JR ra / NOP
    code(kNestGuest, {0x27BDFFF8, 0xAFBF0004, 0x0C000000u | ((kNest >> 2) & 0x3FFFFFF), 0, 0x8FBF0004, 0x27BD0008,
                      0x03E00008, 0});
    dirty_ram_mark_executable_range(kNestGuest & 0x1FFFFFFF, 32);
    tables.set_game({{kNest, {{nullptr, 0, ram_crc(0, 0), fn_nest}}}});
    g_depth = 0;
    ctx->gpr[4] = 20;
    ctx->gpr[PSX_REG_RA] = 0;
    psx_dispatch(ctx, kNestGuest);
    ASSERT_GE(g_depth, 21);
    const uintptr_t per_level = (g_frames[1] - g_frames[20]) / 19;
    RecordProperty("host_stack_bytes_per_level", std::to_string(per_level));
    std::printf("host stack per interpreted+native level: %zu bytes (x256 levels = %zu KiB)\n", size_t(per_level),
                size_t(per_level) * 256 / 1024);
    // The smallest fiber stack is 256 KiB and the recursion limit defaults to 256 levels. Sanitizer
    // builds spend several times more stack per frame, so only the normal build is held to it.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    EXPECT_LT(per_level * 256, 256u * 1024u);
#endif
}

// Switches are read once per process: each limit is tried in a fresh child, which reports the
// dispatch depth the guard stopped at.
TEST(DirtyDispatchSwitches, RecursionGuardTripsJustPastTheLimit)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        const char* value;  // null: unset
        const char* depth;
    } cases[] = {{nullptr, "257"}, {"10", "33"}, {"300", "301"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "unset");
        EXPECT_EXIT(
            {
                if (c.value)
                    setenv("PSX_RECURSION_LIMIT", c.value, 1);
                else
                    unsetenv("PSX_RECURSION_LIMIT");
                std::atexit([] { std::fprintf(stderr, "depth %d\n", int(g_psx_dispatch_depth)); });
                static CPUState context;
                CPUState* ctx = &context;
                reset_machine(ctx);
                g_dirty_interp_all = 0;
                // JAL self / NOP in the kernel area: every call goes back through the dispatcher.
                psx_host_write_word(0x80001000, 0x0C000000u | ((0x80001000u >> 2) & 0x3FFFFFF));
                psx_host_write_word(0x80001004, 0);
                psx_dispatch(ctx, 0x80001000);
                std::exit(0);
            },
            ::testing::ExitedWithCode(1), std::string("dispatch recursion guard tripped.*\ndepth ") + c.depth + "\n");
    }
}

}  // namespace
