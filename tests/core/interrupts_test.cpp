// Interrupt controller, scheduled events, the interrupt check and exception delivery. Hand-written
// functions in the static game table stand in for the guest's main code and its handler; host
// services are observed through link-time wrappers and, where the core calls through a table
// (diagnostics, host, savestates), a spy filled into it.
#include "support/core_harness.h"

#include "psx/diag_upcalls.h"
#include "psx/event_ring.h"
#include "psx/host_upcalls.h"
#include "psx/interrupts.h"
#include "psx/ls_shadow.h"
#include "psx/scheduler.h"
#include "psx/state_upcalls.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>

using namespace velmora::test;

namespace {

std::string g_polls;
int g_card_active = 0;
uint32_t g_vblank_ticks = 0;

void rewind_poll_spy(CPUState*, uint32_t) { g_polls += "rewind;"; }

}  // namespace

extern "C" {
int __wrap_sio_card_protocol_active(void) { return g_card_active; }
void __wrap_gpu_vblank_tick(void) { ++g_vblank_ticks; }
void __wrap_psx_netplay_poll_snap(CPUState*, uint32_t) { g_polls += "snap;"; }
}

namespace {

// The debug server's safe-point poll, as the core calls it through its diagnostics table.
void spy_debug_poll() { g_polls += "debug;"; }

}  // namespace

namespace {

constexpr uint32_t kMain = 0x80010000, kResume = 0x80010010, kHandler = 0x80000C80;
constexpr uint32_t kSrEnabled = 0x401;

struct HandlerSeen {
    uint32_t epc, cause_code, sr, entries;
};
HandlerSeen g_seen;
uint32_t g_ack_mask = 1;  // I_STAT bits the handler acknowledges
uint32_t g_reraise = 0;   // lines a device raises again while the handler runs, after its acknowledgement
std::vector<uint32_t> g_log;

// What a handler's closing "jr k0; rfe" does: pop the mode stack and return to EPC.
void guest_rfe(CPUState* ctx)
{
    uint32_t& sr = ctx->cop0[PSX_COP0_SR];
    sr = (sr & ~0xFu) | ((sr >> 2) & 0xF);
    psx_rfe_mark_escape();
    ctx->pc = ctx->cop0[PSX_COP0_EPC];
}

// The guest's handler: notes what the CPU handed it, clobbers v0, acknowledges, returns by RFE.
void fn_handler(CPUState* ctx)
{
    GEN_ENTER(kHandler);
    g_seen = {ctx->cop0[PSX_COP0_EPC], ctx->cop0[PSX_COP0_CAUSE] & 0x7C, ctx->cop0[PSX_COP0_SR], g_seen.entries + 1};
    ctx->gpr[2] = 0xDEAD;
    psx_write_word(0x1F801070, ~g_ack_mask);
    for (uint32_t line = 0; line < PSX_IRQ_LINES; ++line)
        if (g_reraise & (1u << line))
            psx_irq_raise(line, 0);
    guest_rfe(ctx);
    GEN_EXIT();
}

void fn_main(CPUState* ctx)
{
    GEN_ENTER(kMain);
    ctx->gpr[2] = 0x1111;
    psx_irq_raise(PSX_IRQ_VBLANK, 0);
    GEN_JUMP(kResume);
}

void fn_resume(CPUState* ctx)
{
    GEN_ENTER(kResume);
    g_log.push_back(ctx->gpr[2]);
    g_log.push_back(ctx->cop0[PSX_COP0_SR]);
    GEN_JUMP(0);
}

class IrqTest : public CoreTest {
protected:
    void SetUp() override
    {
        CoreTest::SetUp();
        PsxStateUpcalls state{};
        state.savestate_poll = [](CPUState*, uint32_t) { g_polls += "save;"; };
        state.selfcheck_poll = [](CPUState*, uint32_t) {
            g_polls += "selfcheck;";
            return 0;
        };
        psx_core_set_state_upcalls(&state);
        psx_irq_set_cause_ptr(&ctx->cop0[PSX_COP0_CAUSE]);
        interrupts_init();
        psx_video_timing_set_pal(0);
        event_ring_clear();
        g_polls.clear();
        g_psx_diag_upcalls.poll = spy_debug_poll;
        PsxRewindUpcalls rewind = {};
        rewind.poll = rewind_poll_spy;
        psx_host_set_rewind_upcalls(&rewind);
        g_card_active = 0;
        g_vblank_ticks = 0;
        g_seen = {};
        g_ack_mask = 1;
        g_reraise = 0;
        g_log.clear();
        // The usual vector: LUI k0,0x8000 / ADDIU k0,k0,0x0C80.
        ram_write32(0x80000080, 0x3C1A8000);
        ram_write32(0x80000084, 0x275A0C80);
        game({{kMain, fn_main}, {kResume, fn_resume}, {kHandler, fn_handler}});
    }
    void TearDown() override
    {
        psx_irq_set_cause_ptr(nullptr);
        interrupts_init();
        CoreTest::TearDown();
    }

    void game(std::vector<std::pair<uint32_t, PsxGeneratedFn>> fns)
    {
        std::vector<GameFn> v;
        for (auto& [addr, fn] : fns)
            v.push_back({addr, {{nullptr, 0, ram_crc(0, 0), fn}}});
        tables.set_game(v);
    }

    uint64_t cooldown_left()
    {
        uint64_t left = 0;
        psx_get_freeze_diag(nullptr, nullptr, nullptr, &left, nullptr, nullptr);
        return left;
    }
};

TEST_F(IrqTest, StatusMaskAndCauseFollowEachOther)
{
    struct Step {
        const char* what;
        void (*act)();
        uint32_t istat, cause_ip2;
    } steps[] = {
        {"raise vblank, masked", [] { psx_irq_raise(0, 0); }, 0x001, 0},
        {"unmask it", [] { psx_write_word(0x1F801074, 0x001); }, 0x001, 0x400},
        {"raise the DMA line", [] { psx_irq_raise(3, 0); }, 0x009, 0x400},
        {"acknowledge vblank", [] { psx_write_word(0x1F801070, ~1u); }, 0x008, 0},
        {"unmask DMA by half-word", [] { psx_write_half(0x1F801074, 0x009); }, 0x008, 0x400},
        {"lines above 10 do not exist", [] { psx_irq_raise(20, 0); }, 0x008, 0x400},
        {"mask everything", [] { psx_write_word(0x1F801074, 0); }, 0x008, 0},
    };
    for (const Step& s : steps) {
        s.act();
        EXPECT_EQ(i_stat, s.istat) << s.what;
        EXPECT_EQ(ctx->cop0[PSX_COP0_CAUSE] & 0x400, s.cause_ip2) << s.what;
    }
}

TEST_F(IrqTest, VblankFallsEveryFrameWithItsRecords)
{
    for (int i = 0; i < 10 * 564480 / 4000 + 1; ++i)
        interrupts_advance_cycles(4000);
    EXPECT_EQ(g_vblank_raise_count, 10u);
    EXPECT_EQ(g_vblank_ticks, 10u);
    EXPECT_EQ(i_stat & 1, 1u);
    ASSERT_EQ(event_ring_total(), 30u);
    const uint16_t order[3] = {EVENT_DEQ, EVENT_ENQ, EVENT_ISTAT_RAISE};
    for (uint64_t i = 0; i < 30; ++i)
        EXPECT_EQ(event_ring_get(i)->kind, order[i % 3]) << i;
    EXPECT_EQ(event_ring_get(1)->detail, 16);
    EXPECT_EQ(interrupts_cycles_to_vblank(), 564480u - interrupts_get_cycles_since_vblank());

    EXPECT_EQ(psx_video_timing_set_pal(1), 1);
    EXPECT_EQ(psx_video_timing_set_pal(1), 0);
    EXPECT_EQ(g_psx_vblank_cycles, 677376u);
    EXPECT_EQ(g_psx_hblank_cycles, 2157u);
    EXPECT_EQ(g_psx_lines_per_frame, 314u);
    interrupts_set_cycles_since_vblank(0);
    interrupts_advance_cycles(564480);
    EXPECT_EQ(g_vblank_raise_count, 10u);
    interrupts_advance_cycles(677376 - 564480);
    EXPECT_EQ(g_vblank_raise_count, 11u);
}

TEST_F(IrqTest, CardTransferInProgressHoldsTheVblank)
{
    g_card_active = 1;
    interrupts_advance_cycles(564480 * 2);
    EXPECT_EQ(g_vblank_raise_count, 0u);
    g_card_active = 0;
    interrupts_advance_cycles(0);
    EXPECT_EQ(g_vblank_raise_count, 2u);
}

TEST_F(IrqTest, DeliveryRunsTheHandlerAndRfeRestoresTheContext)
{
    i_mask = 1;
    ctx->cop0[PSX_COP0_SR] = kSrEnabled;
    ctx->cop0[PSX_COP0_CAUSE] = 0x7C;  // a stale exception code
    ctx->pc = kMain;
    psx_scheduler_run(ctx);
    EXPECT_EQ(g_seen.entries, 1u);
    EXPECT_EQ(g_seen.epc, kResume);
    EXPECT_EQ(g_seen.cause_code, 0u);
    EXPECT_EQ(g_seen.sr, 0x404u);  // the mode stack pushed: interrupts off, kernel mode
    EXPECT_EQ(g_log, (std::vector<uint32_t>{0x1111, kSrEnabled}));
    EXPECT_EQ(g_irq_deliver_count, 1u);
    EXPECT_EQ(g_vblank_deliver_count, 1u);
    EXPECT_FALSE(psx_get_in_exception());
    EXPECT_EQ(cooldown_left(), 128u);
    const EventRingRecord* deliver = nullptr;
    for (uint64_t s = 0; s < event_ring_total(); ++s)
        if (event_ring_get(s)->kind == EVENT_IRQ_DELIVER)
            deliver = event_ring_get(s);
    ASSERT_NE(deliver, nullptr);
    EXPECT_EQ(deliver->aux, kResume);
    const IrqContextRecord& rec = g_irqctx_ring[(g_irqctx_seq - 1) & (PSX_IRQCTX_RING_SIZE - 1)];
    EXPECT_EQ(rec.epc, kResume);
    EXPECT_EQ(rec.escape_reason, 1u);
    EXPECT_EQ(rec.restored, 1u);
    EXPECT_EQ(rec.v0_exit, 0xDEADu);
}

void fn_handler_without_rfe(CPUState* ctx)
{
    GEN_ENTER(kHandler);
    g_log.push_back(ctx->cop0[PSX_COP0_SR]);
    psx_write_word(0x1F801070, 0);
    GEN_EXIT();
}

TEST_F(IrqTest, HandlerReturningWithoutRfeGetsTheWholeModeStackBack)
{
    game({{kHandler, fn_handler_without_rfe}});
    // Interrupts on in every case; the other three mode bits and the old pair vary.
    for (uint32_t low : {0x01u, 0x03u, 0x05u, 0x07u, 0x09u, 0x0Bu, 0x0Du, 0x0Fu, 0x35u}) {
        SCOPED_TRACE(testing::Message() << "SR low bits 0x" << std::hex << low);
        interrupts_init();
        g_log.clear();
        i_mask = 1;
        i_stat = 1;
        ctx->cop0[PSX_COP0_SR] = 0x400 | low;
        psx_check_interrupts_at(ctx, kResume);
        ASSERT_EQ(g_log.size(), 1u);
        EXPECT_EQ(g_log[0], 0x400 | (low & 0xF) << 2);  // pushed: interrupts off, kernel mode
        // Popped: the current and previous pairs come back (the old pair, lost by the push, is 0).
        EXPECT_EQ(ctx->cop0[PSX_COP0_SR], 0x400 | (low & 0xF));
    }
}

TEST_F(IrqTest, CooldownDependsOnWhatTheHandlerAcknowledged)
{
    struct Case {
        uint32_t raised, acked, reraised;
        uint64_t cooldown;
    } cases[] = {
        {0x001, 0x001, 0, 128},       // acknowledged
        {0x001, 0x000, 0, 8192},      // left pending
        {0x080, 0x080, 0, 0},         // the controller line acknowledged
        {0x081, 0x001, 0, 0},         // the controller line still pending
        {0x008, 0x008, 0x008, 128},   // acknowledged, then raised again by a transfer the handler started
        {0x009, 0x000, 0x008, 8192},  // nothing acknowledged: raising a raised line changes nothing
    };
    for (const Case& c : cases) {
        interrupts_init();
        i_mask = 0x7FF;
        i_stat = c.raised;
        g_ack_mask = c.acked;
        g_reraise = c.reraised;
        ctx->cop0[PSX_COP0_SR] = kSrEnabled;
        psx_check_interrupts_at(ctx, kResume);
        EXPECT_EQ(cooldown_left(), c.cooldown) << c.raised << " " << c.acked;
        // A running cooldown holds the next delivery back.
        const uint64_t before = g_irq_deliver_count;
        i_stat |= 1;
        psx_check_interrupts_at(ctx, kResume);
        EXPECT_EQ(g_irq_deliver_count, before + (c.cooldown ? 0 : 1));
    }
}

TEST_F(IrqTest, NoResumePcRunsTheHandlerAtTheSentinelAndRestoresEverything)
{
    ram_write32(PSX_EXCEPTION_SENTINEL, 0xFFFFFFFF);
    i_mask = 1;
    i_stat = 1;
    ctx->cop0[PSX_COP0_SR] = kSrEnabled;
    ctx->gpr[2] = 0x2222;
    psx_check_interrupts(ctx);
    EXPECT_EQ(g_seen.epc, PSX_EXCEPTION_SENTINEL);
    EXPECT_EQ(ram_read32(PSX_EXCEPTION_SENTINEL), 0u);
    EXPECT_EQ(ctx->gpr[2], 0x2222u);
    const IrqContextRecord& rec = g_irqctx_ring[(g_irqctx_seq - 1) & (PSX_IRQCTX_RING_SIZE - 1)];
    EXPECT_EQ(rec.escape_reason, 3u);
    EXPECT_EQ(rec.restored, 1u);
}

void fn_vector_code(CPUState* ctx)
{
    GEN_ENTER(0x80000080);
    g_log.push_back(0x80);
    psx_write_word(0x1F801070, 0);
    guest_rfe(ctx);
    GEN_EXIT();
}

void fn_boot_vector(CPUState* ctx)
{
    GEN_ENTER(0xBFC00180);
    g_log.push_back(0x180);
    psx_write_word(0x1F801070, 0);
    guest_rfe(ctx);
    GEN_EXIT();
}

TEST_F(IrqTest, HandlerComesFromBevOrTheVectorAsItStands)
{
    game({{kHandler, fn_handler}, {0x80000080, fn_vector_code}});
    tables.set_bios({{0x1FC00180, 0, fn_boot_vector}});
    struct Case {
        uint32_t sr, w0, w1, ran;
    } cases[] = {
        {kSrEnabled, 0x3C1A8000, 0x275A0C80, 0},               // LUI/ADDIU pair: decoded
        {kSrEnabled | 0x400000, 0x3C1A8000, 0x275A0C80, 0x180},  // BEV: the boot vector
        {kSrEnabled, 0x00000000, 0x00000000, 0x80},              // empty vector: run as code
        {kSrEnabled, 0x3C1A8000, 0x277A0C80, 0x80},              // ADDIU from another register
    };
    for (const Case& c : cases) {
        interrupts_init();
        g_log.clear();
        g_seen = {};
        ram_write32(0x80000080, c.w0);
        ram_write32(0x80000084, c.w1);
        i_mask = 1;
        i_stat = 1;
        ctx->gpr[26] = 0x55;
        ctx->cop0[PSX_COP0_SR] = c.sr;
        g_ack_mask = 1;
        psx_check_interrupts_at(ctx, kResume);
        if (c.ran) {
            EXPECT_EQ(g_log, std::vector<uint32_t>{c.ran}) << c.w1;
        } else {
            EXPECT_EQ(g_seen.entries, 1u);
        }
    }
}

// A handler that re-enables interrupts and checks again: the first nesting is allowed, the
// second is blocked by depth.
void fn_nesting_handler(CPUState* ctx)
{
    GEN_ENTER(kHandler);
    const uint32_t entry = ++g_seen.entries;
    ctx->cop0[PSX_COP0_SR] |= 1;
    psx_irq_raise(PSX_IRQ_GPU, 0);
    if (entry <= 2)
        psx_check_interrupts_at(ctx, kResume + 4 * entry);
    psx_write_word(0x1F801070, 0);
    guest_rfe(ctx);
    GEN_EXIT();
}

TEST_F(IrqTest, NestedDeliveryIsLimitedToOneLevel)
{
    game({{kHandler, fn_nesting_handler}});
    i_mask = 0x7FF;
    i_stat = 1;
    ctx->cop0[PSX_COP0_SR] = kSrEnabled;
    psx_check_interrupts_at(ctx, kResume);
    EXPECT_EQ(g_seen.entries, 2u);
    EXPECT_EQ(exception_entries_total, 2u);
    EXPECT_EQ(g_nestgate_depth, 1u);
    EXPECT_EQ(exception_reentry_blocks, 1u);
    EXPECT_FALSE(psx_get_in_exception());
}

TEST_F(IrqTest, HostPollsRunInOrderOnTheirCadence)
{
    // The checks begun and those of them that found nothing to do, since the start.
    uint64_t entry0, sr0, none0, total0, eval0, deliveries0;
    psx_interrupt_check_path_diag(&entry0, &sr0, &none0, &total0, &eval0, &deliveries0);
    const auto begun_and_quiet = [&] {
        uint64_t entry, sr, none, total, eval, deliveries;
        psx_interrupt_check_path_diag(&entry, &sr, &none, &total, &eval, &deliveries);
        return std::pair{entry - entry0, none - none0};
    };
    for (int i = 0; i < 16383; ++i)
        psx_check_interrupts_at(ctx, kResume);
    EXPECT_EQ(g_polls, "");
    psx_check_interrupts_at(ctx, kResume);
    EXPECT_EQ(g_polls, "save;snap;selfcheck;rewind;debug;");
    EXPECT_EQ(psx_interrupt_fast_maintenance(), 16384u);
    // The quiet checks and the full one that polled all found nothing to do.
    EXPECT_EQ(begun_and_quiet(), std::pair(uint64_t{16384}, uint64_t{16384}));

    // A software interrupt pending (and not enabled) takes the service path: polls every check,
    // without the debug server.
    g_polls.clear();
    ctx->cop0[PSX_COP0_CAUSE] |= 0x100;
    ctx->cop0[PSX_COP0_SR] = 0x100;
    psx_check_interrupts_at(ctx, kResume);
    psx_check_interrupts_at(ctx, kResume);
    EXPECT_EQ(g_polls, "save;snap;selfcheck;rewind;save;snap;selfcheck;rewind;");
    EXPECT_EQ(begun_and_quiet(), std::pair(uint64_t{16386}, uint64_t{16384}));
    EXPECT_EQ(psx_last_irq_check_pc(), kResume);
    EXPECT_TRUE(psx_interrupts_checked_at_current_cycle(kResume | 0xA0000000u));
}

// A state restore inside the handler runs its new PC inside the same exception frame.
void fn_restoring_handler(CPUState* ctx)
{
    GEN_ENTER(kHandler);
    ++g_seen.entries;
    ctx->pc = 0x80010100;
    psx_restore_state_escape();
    g_log.push_back(0xBAD);
    GEN_EXIT();
}

void fn_after_restore(CPUState* ctx)
{
    GEN_ENTER(0x80010100);
    g_log.push_back(uint32_t(psx_get_in_exception()));
    g_log.push_back(uint32_t(g_psx_cyc_bb_defer));
    psx_write_word(0x1F801070, 0);
    guest_rfe(ctx);
    GEN_EXIT();
}

TEST_F(IrqTest, StateRestoreEscapeRedispatchesInsideTheFrame)
{
    game({{kHandler, fn_restoring_handler}, {0x80010100, fn_after_restore}});
    i_mask = 1;
    i_stat = 1;
    ctx->cop0[PSX_COP0_SR] = kSrEnabled;
    psx_check_interrupts_at(ctx, kResume);
    EXPECT_EQ(g_seen.entries, 1u);
    EXPECT_EQ(g_log, (std::vector<uint32_t>{1, 1}));
    const IrqContextRecord& rec = g_irqctx_ring[(g_irqctx_seq - 1) & (PSX_IRQCTX_RING_SIZE - 1)];
    EXPECT_EQ(rec.state_restore_escapes, 1u);
    EXPECT_EQ(g_psx_cyc_bb_defer, 0);
    EXPECT_FALSE(psx_get_in_exception());
}

// The handler makes another thread current while compiled code is nested in the dispatcher: the
// switch is deferred to the next check with a usable PC, which saves the thread there and restarts
// the scheduler on the other one.
constexpr uint32_t kTcbA = 0x3000, kTcbB = 0x30C0, kThreadB = 0x80012000;

void fn_switching_handler(CPUState* ctx)
{
    GEN_ENTER(kHandler);
    ++g_seen.entries;
    psx_sched_set_current_tcb(ctx, kTcbB);
    psx_write_word(0x1F801070, 0);
    guest_rfe(ctx);
    GEN_EXIT();
}

void fn_resume_then_jump(CPUState* ctx)
{
    GEN_ENTER(kResume);
    g_log.push_back(ctx->gpr[2]);
    GEN_JUMP(0x80010020);
}

void fn_thread_b(CPUState* ctx)
{
    GEN_ENTER(kThreadB);
    g_log.push_back(psx_sched_current_tcb(ctx));
    GEN_JUMP(0);
}

TEST_F(IrqTest, HandlerThreadSwitchRestartsTheScheduler)
{
    game({{kMain, fn_main}, {kResume, fn_resume_then_jump}, {kHandler, fn_switching_handler}, {kThreadB, fn_thread_b}});
    ram_write32(0x108, 0x2000);
    ram_write32(0x2000, kTcbA);
    ram_write32(0x110, kTcbA);
    ram_write32(0x114, 2 * PSX_TCB_SIZE);
    for (uint32_t t : {kTcbA, kTcbB}) {
        ram_write32(t, PSX_TCB_IN_USE);
        ram_write32(t + 136, t == kTcbA ? kMain : kThreadB);
        ram_write32(t + 148, 0x404);  // the SR a thread was saved with
    }
    i_mask = 1;
    ctx->cop0[PSX_COP0_SR] = kSrEnabled;
    ctx->pc = kMain;
    psx_scheduler_run(ctx);
    EXPECT_EQ(g_seen.entries, 1u);
    EXPECT_EQ(g_log, (std::vector<uint32_t>{0x1111, kTcbB}));
    EXPECT_EQ(ram_read32(kTcbA + 136), 0x80010020u);  // thread A resumes where the switch happened
    EXPECT_FALSE(psx_get_in_exception());
    EXPECT_EQ(g_ls_suppress_record, 0);  // the check that switched ended its load/store suppression
}

// Switches are read once per process: each mode runs in a fresh child.
TEST(IrqSwitches, SameThreadRestoreModes)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* value;
        bool restored;
    } cases[] = {{"7", true}, {"1", true}, {"0", false}};
    for (const Case& c : cases) {
        EXPECT_EXIT(
            {
                setenv("PSX_SAME_THREAD_RESTORE", c.value, 1);
                static CPUState context;
                CPUState* ctx = &context;
                reset_machine(ctx);
                Tables tables;
                tables.set_game({{kHandler, {{nullptr, 0, ram_crc(0, 0), fn_handler}}}});
                ram_write32(0x80000080, 0x3C1A8000);
                ram_write32(0x80000084, 0x275A0C80);
                interrupts_init();
                i_mask = 1;
                i_stat = 1;
                ctx->cop0[PSX_COP0_SR] = kSrEnabled;
                ctx->gpr[2] = 0x3333;
                psx_check_interrupts_at(ctx, kResume);
                std::exit((ctx->gpr[2] == 0x3333) == c.restored ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "")
            << c.value;
    }
}

}  // namespace
