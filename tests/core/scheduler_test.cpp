/*
 * Drives the guest scheduler, its syscalls, thread switches and traps with small host functions
 * registered at guest addresses in place of translated code. A test fills registers, guest RAM and
 * the function tables, enters through psx_scheduler_run, psx_syscall or a trap function, and then
 * checks the CPU state, RAM and the globals that tell why control came back. The host functions
 * report their progress through g_log or through counters in guest RAM. Tables and RAM have to be
 * set before the run starts, as dispatch looks functions up by address. Paths that end the process
 * are run in death-test children.
 */
#include "support/core_harness.h"

#include "psx/crash_file.h"
#include "psx/crash_report.h"
#include "psx/scheduler.h"
#include "psx/traps.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

using namespace velmora::test;

namespace {

// Trace of what the host functions did, in order. The value 0xBAD marks a point after a call that
// must not return, so its presence in the log is a failure.
std::vector<uint32_t> g_log;

class SchedulerTest : public CoreTest {
protected:
    void SetUp() override
    {
        CoreTest::SetUp();
        g_log.clear();
    }

    // Registers one variant for each address, with a null range list and the checksum of an empty
    // range, so the tests need not place guest code in RAM at these addresses.
    void game(std::vector<std::pair<uint32_t, PsxGeneratedFn>> fns)
    {
        std::vector<GameFn> v;
        for (auto& [addr, fn] : fns)
            v.push_back({addr, {{nullptr, 0, ram_crc(0, 0), fn}}});
        tables.set_game(v);
    }
};

// --- Restart point ---------------------------------------------------------------------------

void fn_depth3(CPUState* ctx)
{
    // Third level of the nested calls. Restarting from here abandons the host frames of all three
    // functions, so no exit macro follows the resume call.
    GEN_ENTER(0x80010200);
    g_log.push_back(uint32_t(g_psx_dispatch_depth));
    psx_scheduler_resume_at(0x80010300);
}
void fn_depth2(CPUState* ctx)
{
    GEN_ENTER(0x80010100);
    psx_dispatch_call(ctx, 0x80010200, 0x80010108);
    g_log.push_back(0xBAD);
    GEN_EXIT();
}
void fn_depth1(CPUState* ctx)
{
    GEN_ENTER(0x80010000);
    psx_cyc_step(ctx, 0);  // batched, then dropped by the restart
    psx_dispatch_call(ctx, 0x80010100, 0x80010008);
    g_log.push_back(0xBAD);
    GEN_EXIT();
}
// Entered after the restart. It logs the depth, the cycle-batching count and the resume flag,
// which show whether anything from the abandoned calls is left over; jumping to 0 then ends the
// run.
void fn_resumed(CPUState* ctx)
{
    GEN_ENTER(0x80010300);
    g_log.push_back(0x300);
    g_log.push_back(uint32_t(g_psx_dispatch_depth));
    g_log.push_back(uint32_t(g_psx_cyc_bb_defer));
    g_log.push_back(uint32_t(psx_scheduler_top_level_resume_active()));
    GEN_JUMP(0);
}

TEST_F(SchedulerTest, ResumeAtFromDepthThreeRestartsCleanly)
{
    game({{0x80010000, fn_depth1}, {0x80010100, fn_depth2}, {0x80010200, fn_depth3}, {0x80010300, fn_resumed}});
    ctx->pc = 0x80010000;
    psx_scheduler_run(ctx);
    // 3 comes from the deepest call. 0x300 marks the resumed function, which sees depth 1 and a
    // batching count of 1, as if called straight from the scheduler, with the top-level resume
    // still active.
    EXPECT_EQ(g_log, (std::vector<uint32_t>{3, 0x300, 1, 1, 1}));
    EXPECT_EQ(g_sched_escape.kind, uint32_t(SCHED_ESCAPE_STOP));
    EXPECT_FALSE(g_in_scheduler_run);
    // With nothing left to run, no resume address qualifies and the top-level resume ends.
    EXPECT_FALSE(psx_scheduler_top_level_resume_active());
    EXPECT_FALSE(g_sched_restore_edge_check);
    EXPECT_EQ(g_psx_dispatch_depth, 0);
}

TEST_F(SchedulerTest, ResumeAtNonDispatchablePcHalts)
{
    // A refused address ends the process with code 1, so each check runs in a child. Address 0 and
    // the exception sentinel are markers for the dispatcher, with no function to resume.
    EXPECT_EXIT(psx_scheduler_resume_at(0), ::testing::ExitedWithCode(1),
                "FATAL: savestate restore: non-dispatchable resume PC 0x00000000");
    EXPECT_EXIT(psx_scheduler_resume_at(PSX_EXCEPTION_SENTINEL), ::testing::ExitedWithCode(1),
                "non-dispatchable resume PC 0x80000048");
}

void fn_lobby(CPUState* ctx)
{
    GEN_ENTER(0x80010400);
    g_log.push_back(0x400);
    // Inside a run this call does not come back, so the 0xBAD entry below stays out of the log.
    psx_request_return_to_lobby();
    g_log.push_back(0xBAD);
}

TEST_F(SchedulerTest, ReturnToLobbyLeavesTheRunOnlyInsideIt)
{
    // Outside a run there is nothing to leave: the call sets the flag and returns normally.
    psx_request_return_to_lobby();
    EXPECT_TRUE(psx_return_to_lobby_requested());
    // Cleared so that the flag checked after the run can only come from the request made inside
    // it.
    psx_clear_return_to_lobby();

    game({{0x80010400, fn_lobby}});
    ctx->pc = 0x80010400;
    psx_scheduler_run(ctx);
    EXPECT_EQ(g_log, std::vector<uint32_t>{0x400});
    EXPECT_EQ(g_sched_escape.kind, uint32_t(SCHED_ESCAPE_LOBBY));
    EXPECT_TRUE(psx_return_to_lobby_requested());
    EXPECT_FALSE(g_in_scheduler_run);
}

// --- SYSCALL ---------------------------------------------------------------------------------

void fn_handler(CPUState* ctx)
{
    // The same function serves two vector addresses, so it enters without GEN_ENTER, which takes
    // one fixed address, and raises the batching count itself. The address it logs is the one it
    // was dispatched under.
    ++g_psx_cyc_bb_defer;
    ctx->pc = 0;
    g_log.push_back(g_debug_current_func_addr);
    GEN_EXIT();
}

TEST_F(SchedulerTest, SyscallCriticalSectionsAndHandlerEntry)
{
    uint32_t& sr = ctx->cop0[PSX_COP0_SR];
    struct Row {
        uint32_t a0, sr_in, sr_out, v0;
    };
    // Selector 1 clears bit 0 of SR and returns whether interrupts had been on: 0x401 gives 1,
    // while 0x400 gives 0. Selector 2 sets both bits of 0x401 and leaves v0 alone, so the 0xDEAD
    // put there beforehand survives.
    const Row rows[] = {{1, 0x401, 0x400, 1}, {1, 0x400, 0x400, 0}, {2, 0x0, 0x401, 0xDEAD}};
    for (const Row& r : rows) {
        sr = r.sr_in;
        ctx->gpr[2] = 0xDEAD;
        ctx->gpr[4] = r.a0;
        ctx->pc = 0x80010010;
        EXPECT_EQ(psx_syscall(ctx, 0), 0);
        EXPECT_EQ(sr, r.sr_out);
        EXPECT_EQ(ctx->gpr[2], r.v0);
        EXPECT_EQ(ctx->pc, 0u);
        // The syscall is finished without a handler. PC 0 hands control back to the dispatcher,
        // and the reason code tells this zero from the other kinds.
        EXPECT_EQ(g_pc0_reason, uint32_t(PSX_PC0_CRITICAL_SECTION));
    }

    // Any other selector enters the exception vector (the ROM one while BEV is set).
    tables.set_bios({{0x80, 0, fn_handler}, {0x1FC00180, 0, fn_handler}});
    ram_write32(0x80000080, 0x3C1A8001);
    for (uint32_t bev : {0u, 1u << 22}) {
        g_log.clear();
        sr = bev | 0x5;  // IEc and KUc set
        // The exception code field starts with all its bits set, and the pending bit 0x400 has to
        // be kept. Syscall is code 8, so the field becomes 8 << 2 = 0x20 and CAUSE ends as 0x420.
        ctx->cop0[PSX_COP0_CAUSE] = 0x7C | 0x400;
        ctx->gpr[4] = 5;
        ctx->pc = 0x80010020;
        EXPECT_EQ(psx_syscall(ctx, 0), 1);
        EXPECT_EQ(ctx->cop0[PSX_COP0_EPC], 0x80010020u);
        EXPECT_EQ(ctx->cop0[PSX_COP0_CAUSE], 0x420u);
        // The low mode bits move up by two, 0x5 << 2 = 0x14, while BEV keeps its place.
        EXPECT_EQ(sr, bev | 0x14);  // mode stack pushed
        EXPECT_EQ(g_log, std::vector<uint32_t>{bev ? 0x1FC00180u : 0x80u});
    }
}

TEST_F(SchedulerTest, SyscallWithoutHandlerHalts)
{
    // Selector 5 goes to the exception vector, as in the test above, but here no handler has been
    // registered there.
    ctx->gpr[4] = 5;
    ctx->pc = 0x80010030;
    EXPECT_EXIT(psx_syscall(ctx, 0), ::testing::ExitedWithCode(1),
                "FATAL: SYSCALL 5 with no handler @ PC=0x80010030");
}

// --- Guest threads ---------------------------------------------------------------------------

// TCBs: [0x108] -> 0x2000 holds the current TCB; the array at 0x3000 has four entries.
constexpr uint32_t kTcbBase = 0x3000, kTcbA = 0x3000, kTcbB = 0x30C0, kTcbC = 0x3180;
// Two words: passes made by thread a at +0 and by thread b at +4.
constexpr uint32_t kCounters = 0x80006000;
constexpr uint32_t kWorker = 0x80012000;
constexpr uint32_t kRounds = 1000;

// Makes a the current thread and prepares both TCBs to start in kWorker. Saved registers begin at
// offset 8, so register 29, the stack pointer, lies at 8 + 4 * 29. The stacks are set apart by TCB
// address: 0x3000 gives 0x801F0000 and 0x30C0 gives 0x801F0C00.
void setup_threads(uint32_t a, uint32_t b)
{
    ram_write32(0x108, 0x2000);
    ram_write32(0x2000, a);
    ram_write32(0x110, kTcbBase);
    ram_write32(0x114, 4 * PSX_TCB_SIZE);
    for (uint32_t t : {a, b}) {
        ram_write32(t, PSX_TCB_IN_USE);
        ram_write32(t + 136, kWorker);  // resume PC
        ram_write32(t + 8 + 4 * 29, 0x801F0000 + (t & 0xFFF) * 16);
    }
}

// Each pass counts for the running thread and switches to the other one until both have run
// kRounds times; the thread that finishes last asks for the lobby.
void fn_worker(CPUState* ctx)
{
    GEN_ENTER(kWorker);
    for (;;) {
        const uint32_t me = psx_sched_current_tcb(ctx);
        // Despite its name this is a fixed value, the TCB of thread b, whichever thread is
        // running. Comparing it with the current TCB picks the counter slot.
        const uint32_t other = ctx->read_word(0x80006100);
        const uint32_t slot = kCounters + (me == other ? 4 : 0);
        const uint32_t n = ctx->read_word(slot) + 1;
        ctx->write_word(slot, n);
        ctx->gpr[16] += me;  // a register that must survive switches
        // The last thread to finish stores its register sum in RAM before the request, because the
        // request leaves the run and nothing after it is executed.
        if (ctx->read_word(kCounters) >= kRounds && ctx->read_word(kCounters + 4) >= kRounds) {
            ctx->write_word(0x80006200, ctx->gpr[16]);
            psx_request_return_to_lobby();
        }
        // Selector 3 with a TCB address in a1 asks for a thread switch. The target is whichever of
        // the two stored TCBs is not the current one.
        ctx->gpr[4] = 3;
        ctx->gpr[5] = me == ctx->read_word(0x80006104) ? ctx->read_word(0x80006100) : ctx->read_word(0x80006104);
        // kWorker is the one registered function, so RA has to name it for a restarted thread to
        // find code; kWorker + 0x40 merely stands for the address of the syscall.
        ctx->gpr[PSX_REG_RA] = kWorker;
        ctx->pc = kWorker + 0x40;
        // Nonzero means the registers in ctx now belong to another thread, so this host frame must
        // return at once without touching them.
        if (psx_syscall(ctx, 0)) {
            GEN_EXIT();
            return;
        }
        // Fiber mode comes back here when switched to again.
    }
}

// sum is register 16 of the thread that finished last; escape is the reason the run ended.
struct PingPongResult {
    uint32_t a, b, sum;
    uint32_t escape;
};

// Counts on zeroed guest RAM, because the workers add to whatever the counters hold. The words at
// 0x80006100 and 0x80006104 tell the workers which TCB is b and which is a.
PingPongResult run_ping_pong(CPUState* ctx, Tables& tables, uint32_t a, uint32_t b)
{
    tables.set_game({{kWorker, {{nullptr, 0, ram_crc(0, 0), fn_worker}}}});
    setup_threads(a, b);
    ram_write32(0x80006100, b);
    ram_write32(0x80006104, a);
    ctx->pc = kWorker;
    psx_scheduler_run(ctx);
    return {ram_read32(kCounters), ram_read32(kCounters + 4), ram_read32(0x80006200), g_sched_escape.kind};
}

TEST_F(SchedulerTest, ThousandSwitchPingPongAgreesInBothModes)
{
    psx_hle_scheduler_set_default(1);
    const PingPongResult det = run_ping_pong(ctx, tables, kTcbA, kTcbB);
    // Read before the second run, which shares the same global counter.
    const uint64_t switches = g_sched_escape_seq;
    EXPECT_EQ(det.escape, uint32_t(SCHED_ESCAPE_LOBBY));
    EXPECT_EQ(det.a, kRounds);
    EXPECT_EQ(det.b, kRounds);
    // The threads make 2000 passes in turn, and the last one leaves for the lobby instead of
    // switching, which leaves 1999 switches.
    EXPECT_GE(switches, 2 * kRounds - 1);

    // Guest RAM still holds both counters at 1000. Without the reset the second run would begin
    // from there and its totals could not match.
    reset_machine(ctx);
    ctx->gpr[PSX_REG_SP] = 0x801FFF00;
    psx_clear_return_to_lobby();
    psx_hle_scheduler_set_default(0);
    const PingPongResult fib = run_ping_pong(ctx, tables, kTcbA, kTcbC);
    // The mode is global, so it goes back to 1 before the checks and later tests start from the
    // same setting.
    psx_hle_scheduler_set_default(1);
    EXPECT_EQ(fib.escape, uint32_t(SCHED_ESCAPE_LOBBY));
    EXPECT_EQ(fib.a, det.a);
    EXPECT_EQ(fib.b, det.b);
    // r16 of each thread survived every switch: the thread that finished last added its own TCB
    // address once per pass.
    EXPECT_EQ(det.sum, kRounds * kTcbB);
    // The second run uses a different TCB, so a value left from the first cannot pass: 1000 *
    // 0x3180 here against 1000 * 0x30C0 above.
    EXPECT_EQ(fib.sum, kRounds * kTcbC);
}

// Switching to the current thread changes nothing; a switch to a free TCB reloads the current
// thread; an invalid TCB writes nothing at all.
uint32_t g_writes = 0;
// Takes the place of the context's word-write callback to count the writes made through it, and
// still carries them out.
void counting_write(uint32_t a, uint32_t v)
{
    ++g_writes;
    psx_write_word(a, v);
}

TEST_F(SchedulerTest, ChangeThreadRefusalsAndSelfSwitch)
{
    setup_threads(kTcbA, kTcbB);
    ram_write32(kTcbA + 136, 0x80015550);
    ram_write32(kTcbA + 8 + 4 * 16, 0x16161616);
    ram_write32(kTcbA + 148, 0x4 | 0x10);  // saved SR: the stack pops to 0x5
    ctx->write_word = counting_write;

    // Self switch.
    ctx->gpr[4] = 3;
    // The target is already running: the call returns 0 with PC 0, and A's saved registers must
    // not be loaded over the live ones.
    ctx->gpr[5] = kTcbA;
    ctx->pc = 0x80010040;
    g_writes = 0;
    EXPECT_EQ(psx_syscall(ctx, 0), 0);
    EXPECT_EQ(ctx->pc, 0u);
    EXPECT_EQ(g_writes, 0u);

    // Free target: reload A.
    ram_write32(kTcbB, PSX_TCB_FREE);
    // Three kinds of bad target: a free entry, an address 4 bytes into an entry, and one beyond
    // the array, which ends at 0x3300. Each returns 1 with thread A reloaded from its own TCB.
    for (uint32_t target : {kTcbB, kTcbB + 4, 0x9000u}) {
        // Cleared each time, so finding 0x16161616 afterwards proves that the registers were
        // loaded again.
        ctx->gpr[16] = 0;
        ctx->gpr[4] = 3;
        ctx->gpr[5] = target;
        g_writes = 0;
        EXPECT_EQ(psx_syscall(ctx, 0), 1) << std::hex << target;
        EXPECT_EQ(g_writes, 0u) << std::hex << target;
        EXPECT_EQ(ctx->pc, 0x80015550u);
        EXPECT_EQ(ctx->gpr[16], 0x16161616u);
        EXPECT_EQ(ctx->cop0[PSX_COP0_SR], 0x5u);
    }
}

TEST_F(SchedulerTest, TcbSaveAndRestoreFormat)
{
    setup_threads(kTcbA, kTcbB);
    // Every register holds 0x1000 plus its own number, so a value stored in the wrong slot shows
    // where it came from: slot 31 must hold 0x101F.
    for (int i = 1; i < 32; ++i)
        ctx->gpr[i] = 0x1000 + i;
    ctx->hi = 0x4141;
    ctx->lo = 0x4242;
    ctx->cop0[PSX_COP0_SR] = 0x40000401;
    ctx->cop0[PSX_COP0_CAUSE] = 0x400;
    psx_save_context_to_tcb(ctx, kTcbB, 0x80017770);
    EXPECT_EQ(ram_read32(kTcbB + 8 + 4 * 26), 0u) << "k0 is never saved";
    EXPECT_EQ(ram_read32(kTcbB + 8 + 4 * 31), 0x101Fu);
    EXPECT_EQ(ram_read32(kTcbB + 136), 0x80017770u);
    EXPECT_EQ(ram_read32(kTcbB + 140), 0x4141u);
    // SR is stored with its mode bits pushed by two, so 0x40000401 becomes 0x40000404. Restoring
    // pops them back to the first value.
    EXPECT_EQ(ram_read32(kTcbB + 148), 0x40000404u);
    EXPECT_EQ(ram_read32(kTcbB + 152), 0x400u);

    psx_cpu_reset(ctx);
    reset_machine(ctx);
    setup_threads(kTcbA, kTcbB);
    // The TCB is filled in by hand, not by the save function, so an error shared by save and
    // restore cannot cancel itself out.
    ram_write32(kTcbB + 8 + 4 * 31, 0x101F);
    ram_write32(kTcbB + 136, 0x80017770);
    ram_write32(kTcbB + 148, 0x40000404);
    EXPECT_EQ(psx_restore_context_from_tcb(ctx, kTcbB), 0x80017770u);
    // The resume PC is also left in k0, which is why that register's old value has no place in the
    // saved set.
    EXPECT_EQ(ctx->gpr[26], 0x80017770u);
    EXPECT_EQ(ctx->gpr[31], 0x101Fu);
    EXPECT_EQ(ctx->cop0[PSX_COP0_SR], 0x40000401u);

    // A thread saved with the sentinel as its resume PC could not be resumed, so the save halts
    // instead of storing it. The brackets are escaped because the expected text is a regular
    // expression.
    EXPECT_EXIT(psx_save_context_to_tcb(ctx, kTcbB, PSX_EXCEPTION_SENTINEL), ::testing::ExitedWithCode(1),
                "fatal: exception sentinel 0x80000048 persisted in TCB 0x000030C0 resume PC \\(save_context_to_tcb\\)");
}

TEST(FiberStack, SizeFromEnvironment)
{
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    struct Row {
        const char* value;
        size_t bytes;
    };
    // Unset and empty give the default of 1024 KB. "100" is raised to the 256 KB minimum, and so
    // is "x", which holds no number; "2048" is taken as it stands.
    const Row rows[] = {{nullptr, 1024 * 1024}, {"", 1024 * 1024}, {"100", 256 * 1024}, {"x", 256 * 1024},
                        {"2048", 2048 * 1024}};
    // Each row runs in its own child, so the environment change ends with that process, and the
    // exit code carries the result back.
    for (const Row& r : rows)
        EXPECT_EXIT(
            {
                if (r.value)
                    setenv("PSX_FIBER_STACK_KB", r.value, 1);
                else
                    unsetenv("PSX_FIBER_STACK_KB");
                std::exit(psx_fiber_stack_bytes() == r.bytes ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "")
            << (r.value ? r.value : "(unset)");
}

// --- Traps -----------------------------------------------------------------------------------

class TrapDeathTest : public SchedulerTest {
protected:
    void SetUp() override
    {
        SchedulerTest::SetUp();
        // The crash file has a relative name, so the test works in a directory of its own; the
        // process ID keeps concurrent runs apart.
        dir_ = std::filesystem::temp_directory_path() / ("velmora_traps_" + std::to_string(getpid()));
        std::filesystem::create_directories(dir_);
        old_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_);
    }
    void TearDown() override
    {
        // Leave the directory before deleting it, so the process is not left with a working
        // directory that no longer exists.
        std::filesystem::current_path(old_);
        std::filesystem::remove_all(dir_);
        SchedulerTest::TearDown();
    }
    std::filesystem::path dir_, old_;
};

// Each trap's report reaches standard error and psx_crash.txt.
TEST_F(TrapDeathTest, TrapReports)
{
    // Runs one trap in a child and matches the text against its standard error as a regular
    // expression. An old crash file is removed first.
    auto exits_with = [&](auto&& fn, const std::string& text) {
        EXPECT_EXIT(
            {
                std::filesystem::remove(PSX_CRASH_FILE);
                fn();
            },
            ::testing::ExitedWithCode(1), text);
    };
    exits_with([&] { psx_break(ctx, 7, 0x80010010); }, "FATAL: BREAK @ PC=0x80010010, code=0x00007");
    exits_with(
        [&] {
            // This trap takes no PC argument; the address in its report comes from the context.
            ctx->pc = 0x80010014;
            psx_arith_overflow(ctx);
        },
        "FATAL: OVERFLOW @ PC=0x80010014");
    exits_with(
        [&] {
            ram_write32(0x800DFEE0, 0xCAFE0000);
            ctx->gpr[PSX_REG_RA] = 0x80012345;
            psx_unaligned_access(ctx, 0x80100001, 0x80010018);
        },
        "ADEL: addr=0x80100001 PC=0x80010018 ra=0x80012345 .* \\(hit #1\\)\n  Callback table at 0x800DFEE0: "
        "\\[0\\]=0xCAFE0000 \\[1\\]=0x00000000");
    exits_with([&] { psx_unknown_dispatch(ctx, 0x80099000, 0x99000); },
               "FAIL-FAST unknown dispatch: addr=0x80099000 phys=0x00099000");
    exits_with(
        [&] {
            // Plants the misaligned target in RAM so the scan has one place to report. The aligned
            // form 0x80099000 is stored nowhere, so the second scan must come up empty.
            ram_write32(0x80005000, 0x80099002);
            psx_unknown_dispatch(ctx, 0x80099002, 0x99002);
        },
        "DISPATCH FATAL: misaligned target 0x80099002(.|\n)*RAM\\[0x80005000\\] = 0x80099002(.|\n)*"
        "RAM scan for 0x80099000:\n    \\(not found in live PSX RAM\\)");

    // The file holds the report.
    ASSERT_EXIT(
        {
            psx_break(ctx, 0x12, 0x80010020);
        },
        ::testing::ExitedWithCode(1), "");
    // The child shares the working directory, so its file can be read here after it has exited.
    std::ifstream in(PSX_CRASH_FILE);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The comparison covers the whole file. The last trap above left its report there and this
    // child did not remove it, so equality also shows that a new report replaces the old one.
    EXPECT_EQ(text, "BREAK @ PC=0x80010020, code=0x00012\n");
}

// Code without a function is often a jump stub: its target is recovered without a report.
TEST_F(SchedulerTest, UnknownDispatchRecoversJumpStubs)
{
    constexpr uint32_t pc = 0x80070000;
    struct Row {
        std::vector<uint32_t> words;
        uint32_t expect_pc;
        int reg;
        uint32_t reg_value;
    };
    ctx->gpr[9] = 0x80071234;
    ctx->gpr[10] = 2;  // jump-table index
    // The stub loads from 0x80070000 + 0x2000 + (2 << 2) + 0x10 = 0x80072018.
    ram_write32(0x80072000 + 2 * 4 + 0x10, 0x80073333);  // slot 2 of the table, plus the load's offset
    // The words are run as instructions to find the target, delay slot included: in the third row
    // the ADDIU after the JR still sets v1 to 0x77. A reg of 0 means there is no register to
    // check.
    const Row rows[] = {
        {{0x01200008, 0}, 0x80071234, 0, 0},                                   // JR t1
        {{0x0801C400, 0}, 0x80071000, 0, 0},                                   // J 0x80071000
        {{0x24021234, 0x00400008, 0x24030077}, 0x1234, 3, 0x77},               // ADDIU v0 / JR v0 / ADDIU v1
        {{0x3C028007, 0x34421111, 0x00400008}, 0x80071111, 0, 0},              // LUI / ORI / JR
        {{0x3C028007, 0x24422000, 0x000A1880, 0x00431021, 0x8C420010, 0, 0x00400008},
         0x80073333, 0, 0},                                                    // jump table, NOP before JR
    };
    for (const Row& r : rows) {
        // Seven words is the longest row. Shorter rows are padded with zeros, which are NOPs, so
        // nothing from an earlier row is left behind the stub.
        for (size_t i = 0; i < 7; ++i)
            ram_write32(pc + 4 * uint32_t(i), i < r.words.size() ? r.words[i] : 0);
        ctx->pc = 0;
        psx_unknown_dispatch(ctx, pc, pc & 0x1FFFFFFF);
        EXPECT_EQ(ctx->pc, r.expect_pc) << std::hex << r.words[0];
        if (r.reg) {
            EXPECT_EQ(ctx->gpr[r.reg], r.reg_value);
        }
    }
    // pc 0 and the sentinel without an asynchronous RFE end the dispatch.
    ctx->pc = 5;
    // PC starts at 5 so that the zero found afterwards must have been written by the call.
    psx_unknown_dispatch(ctx, 0, 0);
    EXPECT_EQ(ctx->pc, 0u);
    EXPECT_EQ(g_pc0_reason, uint32_t(PSX_PC0_UNKNOWN_DISPATCH));
}

// The same address halts the process in TrapReports. With the variable set to 0 the call returns,
// leaves PC 0 with its reason code and counts one hit for the physical address; the child exits
// with 0 if all three hold.
TEST(UnknownDispatchDeathTest, SurvivesWhenFailFastIsOff)
{
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(
        {
            setenv("PSX_FAIL_FAST_UNKNOWN_DISPATCH", "0", 1);
            CPUState c;
            reset_machine(&c);
            c.pc = 7;
            psx_unknown_dispatch(&c, 0x80099000, 0x99000);
            std::exit(c.pc == 0 && g_pc0_reason == PSX_PC0_UNKNOWN_DISPATCH && crash_trace_unknown_hits(0x99000) == 1
                          ? 0
                          : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
