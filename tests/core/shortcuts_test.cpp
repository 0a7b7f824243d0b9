// Native shortcuts: the BIOS tier plan, the B0 event functions on a synthetic event table, the
// kernel-call record, the boot skip, the vsync-query shortcut against a hand translation of its
// routine, and idle-loop skipping (single notes and whole guest programs run both ways).
#include "support/core_harness.h"

#include "core_session.h"
#include "debug_server_internal.h"
#include "psx/bios_hle.h"
#include "psx/core_upcalls.h"
#include "psx/cycle_costs.h"
#include "psx/dirty_dispatch.h"
#include "psx/dma.h"
#include "psx/fntrace.h"
#include "psx/host_shell.h"
#include "psx/idle_skip.h"
#include "psx/interp.h"
#include "psx/ls_shadow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Link-time wrappers (GNU ld --wrap): the real function unless a test sets a fake value; netplay
// through the core's netplay table.
namespace fakes {
int netplay = -1;
int loading = -1;
int64_t next_event = -1;
int64_t cdrom_irq = -1;
}  // namespace fakes

extern "C" {
int __real_cdrom_load_in_progress(void);
uint32_t __real_cycles_to_next_event(void);
uint32_t __real_cdrom_cycles_to_irq(uint32_t mask);
int __wrap_cdrom_load_in_progress(void) { return fakes::loading >= 0 ? fakes::loading : __real_cdrom_load_in_progress(); }
uint32_t __wrap_cycles_to_next_event(void)
{
    return fakes::next_event >= 0 ? uint32_t(fakes::next_event) : __real_cycles_to_next_event();
}
uint32_t __wrap_cdrom_cycles_to_irq(uint32_t mask)
{
    return fakes::cdrom_irq >= 0 ? uint32_t(fakes::cdrom_irq) : __real_cdrom_cycles_to_irq(mask);
}
}

using namespace velmora::test;

namespace {

// ---- tier plan ----

TEST(BiosHlePlan, AllRequestCombinationsMatchTheRules)
{
    for (uint32_t m = 0; m < 64; ++m) {
        const PsxBiosHleRequest req = {int32_t(m & 1), int32_t(m >> 1 & 1), int32_t(m >> 2 & 1),
                                       int32_t(m >> 3 & 1), int32_t(m >> 4 & 1), int32_t(m >> 5 & 1)};
        // Oracle, written from the rules independently of the code under test.
        const bool tier = req.call_hle && req.has_event_anchor;
        const bool tier_missing = req.call_hle && !req.has_event_anchor;
        const bool consider = ((req.call_hle && !req.keep_intro) || req.fast_boot) && req.entry_known;
        PsxBiosHlePlan plan;
        std::memset(&plan, 0x5A, sizeof plan);
        psx_bios_hle_plan(&plan, &req);
        EXPECT_EQ(plan.call_hle, tier ? 1 : 0) << m;
        EXPECT_EQ(plan.call_hle_unavailable, tier_missing ? 1 : 0) << m;
        EXPECT_EQ(plan.boot_skip, consider && req.has_shell_anchor ? 1 : 0) << m;
        EXPECT_EQ(plan.boot_skip_unavailable, consider && !req.has_shell_anchor ? 1 : 0) << m;
    }
}

// ---- the hook on a synthetic image ----

constexpr uint32_t kAnchor = 0x80001000;
constexpr uint32_t kShell = 0x30000;
constexpr uint32_t kTable = 0x80008000;
constexpr uint32_t kBlocks = 8;
constexpr uint32_t kCallback = 0x80002000;
constexpr uint32_t kMail = 0x80100000;

const PsxBiosBackend* anchored_backend()
{
    static const PsxBiosImage image = {0x500, 0x4BA0, 0x1E4D4, kShell, kAnchor, 0x80000, 0, 0, "", "HLETEST", 0};
    static const PsxBiosBackend backend = {&image, backend_dispatch, backend_dispatch_call, nullptr, 0, nullptr, 0};
    return &backend;
}

uint32_t ev(uint32_t i, uint32_t field) { return ram_read32(kTable + 28 * i + field); }
void set_ev(uint32_t i, uint32_t cls, uint32_t status, uint32_t spec, uint32_t mode, uint32_t fn)
{
    const uint32_t b = kTable + 28 * i;
    ram_write32(b, cls);
    ram_write32(b + 4, status);
    ram_write32(b + 8, spec);
    ram_write32(b + 12, mode);
    ram_write32(b + 16, fn);
}

class BiosHleTest : public CoreTest {
protected:
    void SetUp() override
    {
        CoreTest::SetUp();
        psx_bios_register(anchored_backend());
        psx_bios_activate(anchored_backend());
        psx_bios_hle_configure(1, 1);
        ram_write32(0xA0000120, kTable);
        ram_write32(0xA0000124, 28 * kBlocks);
        fntrace_restore_game_started(0);
    }
    void TearDown() override
    {
        psx_guest_cycle_scale_set(1);
        fntrace_restore_game_started(0);
        psx_bios_activate(test_backend());
        CoreTest::TearDown();
    }
    // One B0 call straight into the hook; returns the cycles it charged.
    uint64_t call(uint32_t fn, uint32_t a0, uint32_t a1 = 0, uint32_t a2 = 0, uint32_t a3 = 0, int* handled = nullptr)
    {
        ctx->gpr[9] = fn;
        ctx->gpr[4] = a0;
        ctx->gpr[5] = a1;
        ctx->gpr[6] = a2;
        ctx->gpr[7] = a3;
        psx_cyc_batch_flush();
        const uint64_t before = psx_get_cycle_count();
        const int h = bios_hle_dispatch(ctx, 0xB0);
        if (handled)
            *handled = h;
        psx_cyc_batch_flush();
        return psx_get_cycle_count() - before;
    }
    const HleCallRecord* newest() { return psx_hle_ring_entry(psx_hle_ring_seq() - 1); }
};

TEST_F(BiosHleTest, ConfigureNeedsTheImageAnchorsAndActivationTurnsBothOff)
{
    EXPECT_EQ(g_psx_bios_hle_hook, &bios_hle_dispatch);
    EXPECT_EQ(psx_bios_hle_enabled(), 1);
    EXPECT_EQ(psx_bios_hle_boot_skip_enabled(), 1);
    EXPECT_EQ(psx_bios_hle_boot_turbo_active(), 1);
    EXPECT_STREQ(psx_bios_hle_backend_name(), "HLE (LLE fallback)");
    psx_bios_hle_configure(0, 1);
    EXPECT_EQ(g_psx_bios_hle_hook, &bios_hle_dispatch);
    EXPECT_STREQ(psx_bios_hle_backend_name(), "LLE (recompiled BIOS)");
    // Without anchors both tiers stay off; the hook stays for the console output calls.
    psx_bios_activate(test_backend());
    EXPECT_EQ(g_psx_bios_hle_hook, &bios_hle_dispatch);
    psx_bios_hle_configure(1, 1);
    EXPECT_EQ(g_psx_bios_hle_hook, &bios_hle_dispatch);
    EXPECT_EQ(psx_bios_hle_enabled(), 0);
    EXPECT_EQ(psx_bios_hle_boot_skip_enabled(), 0);
    EXPECT_EQ(psx_bios_hle_boot_turbo_active(), 0);
}

// Console output calls reach the guest console and still go on to the BIOS (the hook answers none
// of them). A call the BIOS carries on through its own vectors prints once; characters the BIOS
// prints on its own, or the program prints again, are printed.
TEST_F(BiosHleTest, ConsoleOutputCallsReachTheGuestConsoleOnce)
{
    constexpr uint32_t kText = 0x80009000, kGuestRa = 0x80012344, kBiosRa = 0xBFC01234, kKernelRa = 0x80000F00;
    const char text[] = "hi\n";
    for (uint32_t i = 0; i < sizeof text; i += 4) {
        uint32_t w = 0;
        std::memcpy(&w, text + i, std::min<size_t>(4, sizeof text - i));
        ram_write32(kText + i, w);
    }
    struct Call {
        uint32_t vector, function, a0, ra;
    };
    struct Case {
        const char* name;
        std::vector<Call> calls;
        const char* printed;
    } cases[] = {
        {"putchar through A0 and B0", {{0xA0, 0x3C, 'a', kGuestRa}, {0xB0, 0x3D, 'b', kGuestRa}}, "ab"},
        {"puts through A0", {{0xA0, 0x3E, kText, kGuestRa}}, "hi\n"},
        {"puts carried on as putchar calls", {{0xB0, 0x3F, kText, kGuestRa}, {0xB0, 0x3D, 'h', kBiosRa},
          {0xB0, 0x3D, 'i', kKernelRa}, {0xB0, 0x3D, '\n', kBiosRa}}, "hi\n"},
        {"puts carried on to puts and then putchar", {{0xA0, 0x3E, kText, kGuestRa}, {0xB0, 0x3F, kText, kBiosRa},
          {0xB0, 0x3D, 'h', kBiosRa}, {0xB0, 0x3D, 'i', kBiosRa}}, "hi\n"},
        {"putchar carried on from A0 to B0", {{0xA0, 0x3C, 'x', kGuestRa}, {0xB0, 0x3D, 'x', kBiosRa},
          {0xA0, 0x3C, 'x', kGuestRa}}, "xx"},
        {"the program prints the same characters again", {{0xA0, 0x3E, kText, kGuestRa}, {0xB0, 0x3D, 'h', kGuestRa}},
         "hi\nh"},
        {"a BIOS putchar that differs ends the repeat", {{0xA0, 0x3E, kText, kGuestRa}, {0xB0, 0x3D, 'x', kBiosRa},
          {0xB0, 0x3D, 'i', kBiosRa}}, "hi\nxi"},
        {"another call of the program ends the repeat", {{0xA0, 0x3C, 'x', kGuestRa}, {0xA0, 0x3F, kText, kGuestRa},
          {0xB0, 0x3D, 'x', kBiosRa}}, "xx"},
        {"the BIOS's own output", {{0xB0, 0x3D, 'o', kBiosRa}, {0xB0, 0x3D, 'o', kBiosRa}}, "oo"},
        {"other functions print nothing", {{0xA0, 0x3F, kText, kGuestRa}, {0xB0, 0x35, 1, kGuestRa}, {0xC0, 0x3D, 'c', kGuestRa}}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        psx_bios_hle_configure(0, 0);
        psx_guest_tty_reset();
        testing::internal::CaptureStderr();
        for (const Call& k : c.calls) {
            ctx->gpr[9] = k.function;
            ctx->gpr[4] = k.a0;
            ctx->gpr[PSX_REG_RA] = k.ra;
            EXPECT_EQ(bios_hle_dispatch(ctx, k.vector), 0);
        }
        testing::internal::GetCapturedStderr();
        char buf[64] = {};
        uint64_t total = 0;
        const uint32_t n = psx_guest_tty_snapshot(buf, sizeof buf - 1, &total);
        EXPECT_EQ(std::string(buf, n), c.printed);
    }
}

TEST_F(BiosHleTest, EventFunctionsChangeTheTableAndChargeTheBiosCycles)
{
    set_ev(0, 1, 0x2000, 0, 0, 0);
    set_ev(1, 1, 0x1000, 0, 0, 0);
    // OpenEvent takes the first free block (2): 6 x 3 + 40 cycles.
    EXPECT_EQ(call(8, 0xF0000003, 0x20, 0x2000, 0x1234), 6u * 3 + 40);
    EXPECT_EQ(ctx->gpr[2], 0xF1000002u);
    EXPECT_EQ(ev(2, 0), 0xF0000003u);
    EXPECT_EQ(ev(2, 4), 0x1000u);
    EXPECT_EQ(ev(2, 8), 0x20u);
    EXPECT_EQ(ev(2, 12), 0x2000u);
    EXPECT_EQ(ev(2, 16), 0x1234u);
    EXPECT_EQ(newest()->mode, 1);
    EXPECT_EQ(newest()->v0, 0xF1000002u);

    // Enable, deliver (mark ready), test twice, disable, close.
    EXPECT_EQ(call(12, 0xF1000002), 40u);
    EXPECT_EQ(ev(2, 4), 0x2000u);
    EXPECT_EQ(call(7, 0xF0000003, 0x20), 12u * kBlocks + 36);
    EXPECT_EQ(ctx->gpr[2], 0u);
    EXPECT_EQ(ev(2, 4), 0x4000u);
    EXPECT_EQ(call(11, 0xF1000002), 40u);
    EXPECT_EQ(ctx->gpr[2], 1u);
    EXPECT_EQ(ev(2, 4), 0x2000u);
    EXPECT_EQ(call(11, 0xF1000002), 40u);
    EXPECT_EQ(ctx->gpr[2], 0u);
    EXPECT_EQ(call(13, 0xF1000002), 40u);
    EXPECT_EQ(ev(2, 4), 0x1000u);
    EXPECT_EQ(ctx->gpr[2], 1u);
    // Enable and disable leave a free block free.
    EXPECT_EQ(call(12, 0xF1000005), 40u);
    EXPECT_EQ(ev(5, 4), 0u);
    EXPECT_EQ(call(9, 0xF1000003 - 1), 36u);  // CloseEvent(0xF1000002)
    EXPECT_EQ(ev(2, 4), 0u);
    EXPECT_EQ(ctx->gpr[2], 1u);
    set_ev(3, 7, 0x2000, 0, 0, 0);
    call(9, 0xF1000003);
    EXPECT_EQ(ev(3, 4), 0u);

    // A full table: -1 after looking at every block.
    for (uint32_t i = 0; i < kBlocks; ++i)
        set_ev(i, 1, 0x1000, 0, 0, 0);
    EXPECT_EQ(call(8, 1, 2, 0x2000, 0), 6u * kBlocks + 40);
    EXPECT_EQ(ctx->gpr[2], 0xFFFFFFFFu);

    // Charges pass through the cycle scale.
    psx_guest_cycle_scale_set(2);
    EXPECT_EQ(call(11, 0xF1000000), 20u);
}

TEST_F(BiosHleTest, HandlesIndexByTheirLowBitsWithoutABound)
{
    // As the BIOS does: a handle past the table writes the block it names in guest RAM.
    const uint32_t far_status = kTable + 28 * 0x20 + 4;
    ram_write32(far_status, 0x4000);
    EXPECT_EQ(call(9, 0xF1000020), 36u);
    EXPECT_EQ(ram_read32(far_status), 0u);
}

TEST_F(BiosHleTest, DeliverEventRunsCallbacksReturningToTheAnchor)
{
    // Callback: lui t3, 0x8010 / sw ra, 0x10(t3) / jr ra / addiu t4, zero, 0x55
    const uint32_t code[4] = {0x3C0B8010, 0xAD7F0010, 0x03E00008, 0x240C0055};
    for (uint32_t i = 0; i < 4; ++i)
        ram_write32(kCallback + 4 * i, code[i]);
    set_ev(1, 0xF0000001, 0x2000, 0x10, 0x1000, kCallback);
    set_ev(4, 0xF0000001, 0x2000, 0x10, 0x2000, 0);
    set_ev(5, 0xF0000001, 0x1000, 0x10, 0x2000, 0);  // disabled: untouched
    set_ev(6, 0xF0000002, 0x2000, 0x10, 0x2000, 0);  // other class
    set_ev(7, 0xF0000001, 0x2000, 0x20, 0x2000, 0);  // other spec
    // A callback of another spec: addiu t5, zero, 0x66 / jr ra / nop. It must not run.
    const uint32_t other[3] = {0x240D0066, 0x03E00008, 0};
    for (uint32_t i = 0; i < 3; ++i)
        ram_write32(kCallback + 0x40 + 4 * i, other[i]);
    set_ev(0, 0xF0000001, 0x2000, 0x11, 0x1000, kCallback + 0x40);
    ctx->gpr[13] = 0;
    ctx->gpr[PSX_REG_RA] = 0x80047110;
    g_exec_phase = 1;
    int handled = 0;
    const uint64_t charged = call(7, 0xF0000001, 0x10, 0, 0, &handled);
    EXPECT_EQ(handled, 1);
    EXPECT_EQ(ram_read32(kMail + 0x10), kAnchor);  // the callback saw ra = anchor
    EXPECT_EQ(ctx->gpr[12], 0x55u);
    EXPECT_EQ(ctx->gpr[PSX_REG_RA], 0x80047110u);
    EXPECT_EQ(g_exec_phase, 1);
    EXPECT_EQ(ctx->gpr[2], 0u);
    EXPECT_EQ(ev(1, 4), 0x2000u);
    EXPECT_EQ(ev(4, 4), 0x4000u);
    EXPECT_EQ(ev(5, 4), 0x1000u);
    EXPECT_EQ(ev(6, 4), 0x2000u);
    EXPECT_EQ(ev(7, 4), 0x2000u);
    EXPECT_EQ(ctx->gpr[13], 0u);
    EXPECT_GT(charged, 12u * kBlocks + 36);  // the callback's own instructions come on top
    const HleCallRecord* r = newest();
    EXPECT_EQ(r->a0, 0xF0000001u);  // the arguments as the call arrived
    EXPECT_EQ(r->ra, 0x80047110u);
    g_exec_phase = 0;
}

TEST_F(BiosHleTest, UnansweredCallsRunInTheBiosAndAreRecorded)
{
    // "BIOS" at 0xB0: addiu v0, zero, 0x77 / jr ra / nop, interpreted.
    const uint32_t code[3] = {0x24020077, 0x03E00008, 0};
    for (uint32_t i = 0; i < 3; ++i)
        ram_write32(0x800000B0 + 4 * i, code[i]);
    const uint64_t seq = psx_hle_ring_seq();
    const auto through_dispatcher = [&](uint32_t fn) {
        ctx->gpr[9] = fn;
        ctx->gpr[4] = 3;
        ctx->gpr[2] = 0;
        ctx->gpr[PSX_REG_RA] = 0;
        psx_dispatch_impl(ctx, 0x800000B0, 0);
    };
    through_dispatcher(10);  // WaitEvent
    EXPECT_EQ(ctx->gpr[2], 0x77u);
    ASSERT_EQ(psx_hle_ring_seq(), seq + 1);
    EXPECT_EQ(newest()->vector, 0xB0u);
    EXPECT_EQ(newest()->function, 10u);
    EXPECT_EQ(newest()->mode, 0);
    // A table that is too small makes even the event functions run in the BIOS.
    ram_write32(0xA0000124, 27);
    through_dispatcher(11);
    EXPECT_EQ(ctx->gpr[2], 0x77u);
    EXPECT_EQ(newest()->mode, 0);
    ram_write32(0xA0000124, 114716);
    through_dispatcher(11);
    EXPECT_EQ(ctx->gpr[2], 0x77u);
    ram_write32(0xA0000124, 114715);
    through_dispatcher(11);
    EXPECT_EQ(ctx->gpr[2], 0u);
    EXPECT_EQ(newest()->mode, 1);
    // A0 and C0 calls are only recorded.
    EXPECT_EQ(bios_hle_dispatch(ctx, 0xA0), 0);
    EXPECT_EQ(newest()->vector, 0xA0u);
    EXPECT_EQ(bios_hle_dispatch(ctx, 0xC0), 0);
    EXPECT_EQ(newest()->vector, 0xC0u);
}

TEST_F(BiosHleTest, RepeatsFoldIntoOneRecordWithinTheNewestEight)
{
    ram_write32(0xA0000108, 0x80000200);
    ram_write32(0x80000200, 0x1234);
    ctx->gpr[9] = 0x3F;
    ctx->gpr[4] = 1;
    const uint64_t seq = psx_hle_ring_seq();
    for (int i = 0; i < 5; ++i)
        bios_hle_dispatch(ctx, 0xA0);
    ASSERT_EQ(psx_hle_ring_seq(), seq + 1);
    const HleCallRecord* r = newest();
    EXPECT_EQ(r->count, 5u);
    EXPECT_EQ(r->thread, 0x1234u);
    EXPECT_EQ(r->seq, seq);
    EXPECT_LE(r->first_cycle, r->last_cycle);
    // Eight others in between push it out of the window: a new record.
    for (uint32_t i = 0; i < 8; ++i) {
        ctx->gpr[4] = 100 + i;
        bios_hle_dispatch(ctx, 0xA0);
    }
    ctx->gpr[4] = 1;
    bios_hle_dispatch(ctx, 0xA0);
    EXPECT_EQ(psx_hle_ring_seq(), seq + 10);
    EXPECT_EQ(newest()->count, 1u);
    // Seven in between still fold.
    for (uint32_t i = 0; i < 7; ++i) {
        ctx->gpr[4] = 200 + i;
        bios_hle_dispatch(ctx, 0xA0);
    }
    ctx->gpr[4] = 1;
    bios_hle_dispatch(ctx, 0xA0);
    EXPECT_EQ(psx_hle_ring_seq(), seq + 17);
    EXPECT_EQ(psx_hle_ring_entry(seq + 9)->count, 2u);
    // A thread pointer outside RAM records 0; any field that differs makes a new record.
    ram_write32(0xA0000108, 0x1F800000);
    bios_hle_dispatch(ctx, 0xA0);
    EXPECT_EQ(newest()->thread, 0u);
    EXPECT_EQ(psx_hle_ring_seq(), seq + 18);
    // The record reads the thread from memory even while a replay serves bus reads from its log.
    ram_write32(0xA0000108, 0x80000200);
    g_ls_mode = 2;
    bios_hle_dispatch(ctx, 0xA0);
    g_ls_mode = 0;
    EXPECT_EQ(newest()->thread, 0x1234u);
}

TEST_F(BiosHleTest, RingEntriesAreValidOnlyWithinItsCapacity)
{
    EXPECT_EQ(psx_hle_ring_entry(psx_hle_ring_seq()), nullptr);
    for (uint32_t i = 0; i < PSX_HLE_RING_SIZE + 5; ++i) {
        ctx->gpr[4] = i;
        bios_hle_dispatch(ctx, 0xC0);
    }
    const uint64_t s = psx_hle_ring_seq();
    ASSERT_NE(psx_hle_ring_entry(s - PSX_HLE_RING_SIZE), nullptr);
    EXPECT_EQ(psx_hle_ring_entry(s - PSX_HLE_RING_SIZE)->seq, s - PSX_HLE_RING_SIZE);
    EXPECT_EQ(psx_hle_ring_entry(s - PSX_HLE_RING_SIZE - 1), nullptr);
    EXPECT_EQ(psx_hle_ring_entry(s - 1)->a0, PSX_HLE_RING_SIZE + 4);
    static_assert(sizeof(HleCallRecord) == 72);
}

TEST_F(BiosHleTest, TheShellIsSkippedOnceAndNeverAfterGameStart)
{
    // The shell: addiu v0, zero, 0x5E / jr ra / nop.
    const uint32_t code[3] = {0x2402005E, 0x03E00008, 0};
    for (uint32_t i = 0; i < 3; ++i)
        ram_write32(0x80000000 | (kShell + 4 * i), code[i]);
    const auto enter_shell = [&] {
        ctx->gpr[2] = 0xEEEE;
        ctx->gpr[PSX_REG_RA] = 0;
        psx_dispatch_impl(ctx, 0x80000000 | kShell, 0);
        return ctx->gpr[2];
    };
    EXPECT_EQ(enter_shell(), 0u);
    EXPECT_EQ(newest()->mode, 2);
    EXPECT_EQ(newest()->vector, kShell);
    EXPECT_EQ(enter_shell(), 0x5Eu);
    // A new configuration allows one more skip, but not once the game has started.
    psx_bios_hle_configure(1, 1);
    fntrace_restore_game_started(1);
    EXPECT_EQ(psx_bios_hle_boot_turbo_active(), 0);
    EXPECT_EQ(enter_shell(), 0x5Eu);
    fntrace_restore_game_started(0);
    EXPECT_EQ(enter_shell(), 0u);
}

// ---- vsync-query shortcut ----

constexpr uint32_t kRoutine = 0x80050000;
constexpr uint32_t kCounter = 0x80060000;
constexpr uint32_t kGpustatPtr = 0x80060004;
constexpr uint32_t kTimer1Ptr = 0x80060008;
constexpr uint32_t kTimer1Cache = 0x8006000C;

// Hand translation of the routine's common path in generated-code form: a fetch check before
// every instruction, timed loads that really read, a block-end check at each jump target.
void routine_by_hand(CPUState* ctx)
{
    uint32_t* r = ctx->gpr;
    const uint32_t R = kRoutine;
    auto f = [&](uint32_t off) { psx_icache_fetch(ctx, R + off); };
    f(0);   psx_cyc_step(ctx, 0);                               r[2] = kGpustatPtr & 0xFFFF0000;
    f(4);   r[2] = psx_cyc_load_word(ctx, r[2] + (kGpustatPtr & 0xFFFF), 2, 1u << 2);
    f(8);   psx_cyc_step(ctx, 0);                               r[3] = kTimer1Ptr & 0xFFFF0000;
    f(12);  r[3] = psx_cyc_load_word(ctx, r[3] + (kTimer1Ptr & 0xFFFF), 3, 1u << 3);
    f(16);  psx_cyc_step(ctx, 1u << 29);                        r[29] -= 32;
    f(20);  psx_cyc_step(ctx, 1u << 29 | 1u << 31);             g_debug_last_store_pc = R + 20; ctx->write_word(r[29] + 24, r[31]);
    f(24);  psx_cyc_step(ctx, 1u << 29 | 1u << 17);             g_debug_last_store_pc = R + 24; ctx->write_word(r[29] + 20, r[17]);
    f(28);  psx_cyc_step(ctx, 1u << 29 | 1u << 16);             g_debug_last_store_pc = R + 28; ctx->write_word(r[29] + 16, r[16]);
    f(32);  r[16] = psx_cyc_load_word(ctx, r[2], 16, 1u << 2);
    f(36);  r[2] = psx_cyc_load_word(ctx, r[3], 2, 1u << 3);
    f(40);  psx_cyc_step(ctx, 0);                               r[3] = kTimer1Cache & 0xFFFF0000;
    f(44);  r[3] = psx_cyc_load_word(ctx, r[3] + (kTimer1Cache & 0xFFFF), 3, 1u << 3);
    f(48);  psx_cyc_step(ctx, 1u << 2 | 1u << 3);               r[2] -= r[3];
    f(52);  psx_cyc_step(ctx, 1u << 2);                         r[17] = r[2] & 0xFFFF;
    f(56);  psx_cyc_step(ctx, 0);
    f(60);  psx_cyc_step(ctx, 0);
    psx_cyc_batch_flush();
    psx_check_interrupts_at(ctx, R + 64);
    f(64);  psx_cyc_step(ctx, 0);                               r[2] = kCounter & 0xFFFF0000;
    f(68);  r[2] = psx_cyc_load_word(ctx, r[2] + (kCounter & 0xFFFF), 2, 1u << 2);
    f(72);  psx_cyc_step(ctx, 0);
    f(76);  psx_cyc_step(ctx, 0);
    psx_cyc_batch_flush();
    psx_check_interrupts_at(ctx, R + 304);
    f(304); r[31] = psx_cyc_load_word(ctx, r[29] + 24, 31, 1u << 29);
    f(308); r[17] = psx_cyc_load_word(ctx, r[29] + 20, 17, 1u << 29);
    f(312); r[16] = psx_cyc_load_word(ctx, r[29] + 16, 16, 1u << 29);
    f(316); psx_cyc_step(ctx, 1u << 31);
    f(320); psx_cyc_step(ctx, 1u << 29);                        r[29] += 32;
    psx_cyc_batch_flush();
    psx_check_interrupts_at(ctx, r[31]);
    ctx->pc = r[31];
}

struct RoutineEnd {
    uint32_t gpr[32];
    uint32_t pc;
    uint32_t frame[3];
    uint32_t last_store_pc;
    uint64_t cycles;
};

class VsyncQueryTest : public CoreTest {
protected:
    void SetUp() override
    {
        CoreTest::SetUp();
        psx_vsync_query_hle_set_enabled(1);
        psx_vsync_query_hle_set_horizon_enabled(1);
        psx_vsync_query_hle_set_extra_horizon_enabled(1);
        psx_vsync_query_hle_set_horizon_any(0);
    }
    void TearDown() override
    {
        fakes::loading = -1;
        fakes::next_event = -1;
        fakes::cdrom_irq = -1;
        g_precise_mode = 0;
        CoreTest::TearDown();
    }
    // The state the routine is entered with.
    void prepare()
    {
        reset_machine(ctx);
        ram_write32(kCounter, 0x321);
        ram_write32(kGpustatPtr, 0x1F801814);
        ram_write32(kTimer1Ptr, 0x1F801110);
        ram_write32(kTimer1Cache, 0x1A2B3);
        for (uint32_t i = 1; i < 32; ++i)
            ctx->gpr[i] = 0x1000 * i + i;
        ctx->gpr[4] = 0xFFFFFFFF;
        ctx->gpr[PSX_REG_SP] = 0x801FFF00;
        ctx->gpr[PSX_REG_RA] = 0x80047110;
        psx_advance_cycles(1000);
    }
    RoutineEnd finish(uint64_t start)
    {
        RoutineEnd e{};
        std::memcpy(e.gpr, ctx->gpr, sizeof e.gpr);
        e.pc = ctx->pc;
        for (uint32_t i = 0; i < 3; ++i)
            e.frame[i] = ram_read32(0x801FFF00 - 32 + 16 + 4 * i);
        e.last_store_pc = g_debug_last_store_pc;
        e.cycles = psx_get_cycle_count() - start;
        return e;
    }
    int enter() { return psx_vsync_query_hle_enter(ctx, kRoutine, kCounter, kGpustatPtr, kTimer1Ptr, kTimer1Cache); }
    std::string stats()
    {
        char buf[1024];
        psx_vsync_query_hle_stats_json(buf, sizeof buf);
        return buf;
    }
};

TEST_F(VsyncQueryTest, TheShortcutEndsLikeTheRoutine)
{
    fakes::loading = 0;
    prepare();
    const uint64_t start = psx_get_cycle_count();
    routine_by_hand(ctx);
    const RoutineEnd by_hand = finish(start);

    prepare();
    const uint64_t start2 = psx_get_cycle_count();
    ASSERT_EQ(enter(), 1);
    const RoutineEnd shortcut = finish(start2);

    for (uint32_t i = 0; i < 32; ++i)
        EXPECT_EQ(shortcut.gpr[i], by_hand.gpr[i]) << "register " << i;
    EXPECT_EQ(shortcut.pc, 0x80047110u);
    EXPECT_EQ(shortcut.pc, by_hand.pc);
    EXPECT_EQ(shortcut.gpr[2], 0x321u);
    EXPECT_EQ(shortcut.gpr[3], 0x1A2B3u);
    for (uint32_t i = 0; i < 3; ++i)
        EXPECT_EQ(shortcut.frame[i], by_hand.frame[i]);
    EXPECT_EQ(shortcut.frame[2], 0x80047110u);  // ra at sp+24
    EXPECT_EQ(shortcut.last_store_pc, kRoutine + 28);
    EXPECT_EQ(shortcut.last_store_pc, by_hand.last_store_pc);
    EXPECT_EQ(shortcut.cycles, by_hand.cycles);
    EXPECT_GT(shortcut.cycles, 0u);
}

constexpr uint32_t kIrqHandler = 0x80000C80;
uint32_t g_vsync_handler_runs = 0;

// The guest's interrupt handler: acknowledges everything, clobbers v0 and returns by RFE.
void fn_vsync_irq_handler(CPUState* ctx)
{
    GEN_ENTER(kIrqHandler);
    ++g_vsync_handler_runs;
    psx_write_word(0x1F801070, 0);
    ctx->gpr[2] = 0xDEAD;
    uint32_t& sr = ctx->cop0[PSX_COP0_SR];
    sr = (sr & ~0xFu) | ((sr >> 2) & 0xF);
    psx_rfe_mark_escape();
    ctx->pc = ctx->cop0[PSX_COP0_EPC];
    GEN_EXIT();
}

TEST_F(VsyncQueryTest, APendingInterruptIsDeliveredOnTheWay)
{
    fakes::loading = 0;
    prepare();
    ram_write32(0x80000080, 0x3C1A8000);  // lui k0, 0x8000
    ram_write32(0x80000084, 0x275A0C80);  // addiu k0, k0, 0x0C80
    tables.set_game({{kIrqHandler, {{nullptr, 0, ram_crc(0, 0), fn_vsync_irq_handler}}}});
    interrupts_init();
    g_vsync_handler_runs = 0;
    i_mask = 1;
    i_stat = 1;
    ctx->cop0[PSX_COP0_SR] = 0x401;
    const uint64_t delivered = g_irq_deliver_count;
    ASSERT_EQ(enter(), 1);
    EXPECT_EQ(g_vsync_handler_runs, 1u);
    EXPECT_EQ(g_irq_deliver_count, delivered + 1);
    EXPECT_EQ(i_stat, 0u);
    EXPECT_EQ(ctx->cop0[PSX_COP0_SR], 0x401u);
    // The routine goes on with its own registers and returns to its caller.
    EXPECT_EQ(ctx->gpr[2], 0x321u);
    EXPECT_EQ(ctx->pc, 0x80047110u);
    EXPECT_FALSE(psx_get_in_exception());
    interrupts_init();
}

TEST_F(VsyncQueryTest, FallsBackWithoutChangingAnything)
{
    prepare();
    const std::string before = stats();
    ctx->gpr[4] = 0;
    EXPECT_EQ(enter(), 0);
    ctx->gpr[4] = 0xFFFFFFFF;
    psx_vsync_query_hle_set_enabled(0);
    EXPECT_EQ(enter(), 0);
    psx_vsync_query_hle_set_enabled(1);
    g_precise_mode = 1;
    EXPECT_EQ(enter(), 0);
    g_precise_mode = 0;
    ram_write32(kGpustatPtr, 0x1F801810);
    EXPECT_EQ(enter(), 0);
    ram_write32(kGpustatPtr, 0x1F801814);
    ram_write32(kTimer1Ptr, 0x1F801100);
    EXPECT_EQ(enter(), 0);
    EXPECT_EQ(ctx->gpr[PSX_REG_SP], 0x801FFF00u);
    EXPECT_EQ(ctx->gpr[2], 0x2002u);
    const std::string after = stats();
    auto counter = [](const std::string& s, const char* key) {
        const size_t at = s.find(std::string("\"") + key + "\":");
        return std::strtoull(s.c_str() + at + std::strlen(key) + 3, nullptr, 10);
    };
    EXPECT_EQ(counter(after, "calls") - counter(before, "calls"), 5u);
    EXPECT_EQ(counter(after, "fallback_mode") - counter(before, "fallback_mode"), 2u);
    EXPECT_EQ(counter(after, "fallback_diagnostic") - counter(before, "fallback_diagnostic"), 1u);
    EXPECT_EQ(counter(after, "fallback_layout") - counter(before, "fallback_layout"), 2u);
    EXPECT_EQ(counter(after, "handled"), counter(before, "handled"));
    // try: only the configured routine.
    psx_vsync_query_hle_configure(0, kCounter, kGpustatPtr, kTimer1Ptr, kTimer1Cache);
    EXPECT_EQ(psx_vsync_query_hle_try(ctx, kRoutine), 0);
    psx_vsync_query_hle_configure(kRoutine, kCounter, kGpustatPtr, kTimer1Ptr, kTimer1Cache);
    EXPECT_EQ(psx_vsync_query_hle_try(ctx, kRoutine + 4), 0);
    EXPECT_EQ(counter(stats(), "calls"), counter(after, "calls"));
}

TEST_F(VsyncQueryTest, EventHorizonJumpsOnlyWithinItsBounds)
{
    // Cycles of the routine alone, for reference.
    fakes::loading = 0;
    prepare();
    psx_icache_reset();
    uint64_t start = psx_get_cycle_count();
    ASSERT_EQ(enter(), 1);
    const uint64_t plain = psx_get_cycle_count() - start;

    fakes::loading = 1;
    psx_vsync_query_hle_add_event_horizon_site(0x80047110);
    struct Case {
        int64_t next_event;
        int64_t cdrom;
        uint64_t jump;
    };
    const Case cases[] = {
        {65, -1, 65},            {64, 0xFFFFFFFF, 0},   {64, 65, 65},       {10, 64, 0},
        {0, 100, 100},           {1200000, -1, 1200000}, {1200001, -1, 0},  {0xFFFFFFFF, -1, 0},
    };
    for (const Case& c : cases) {
        prepare();
        psx_icache_reset();
        fakes::next_event = c.next_event;
        fakes::cdrom_irq = c.cdrom;
        uint64_t hits0, cycles0, hits1, cycles1;
        psx_vsync_query_hle_horizon_totals(&hits0, &cycles0);
        start = psx_get_cycle_count();
        ASSERT_EQ(enter(), 1);
        const uint64_t spent = psx_get_cycle_count() - start;
        fakes::next_event = -1;
        fakes::cdrom_irq = -1;
        psx_vsync_query_hle_horizon_totals(&hits1, &cycles1);
        EXPECT_EQ(spent, plain + c.jump) << c.next_event;
        EXPECT_EQ(hits1 - hits0, c.jump ? 1u : 0u) << c.next_event;
        EXPECT_EQ(cycles1 - cycles0, c.jump) << c.next_event;
    }

    // No load, or a caller that is no site, or the switch off: no jump.
    fakes::next_event = 1000;
    prepare();
    uint64_t h0, h1, c0, c1;
    psx_vsync_query_hle_horizon_totals(&h0, &c0);
    ctx->gpr[PSX_REG_RA] = 0x80047200;
    enter();
    fakes::loading = 0;
    prepare();
    enter();
    fakes::loading = 1;
    psx_vsync_query_hle_set_horizon_enabled(0);
    prepare();
    enter();
    psx_vsync_query_hle_horizon_totals(&h1, &c1);
    EXPECT_EQ(h1, h0);
    // Any caller with horizon_any; an extra site counts on the extra counters.
    psx_vsync_query_hle_set_horizon_enabled(1);
    psx_vsync_query_hle_set_horizon_any(1);
    prepare();
    ctx->gpr[PSX_REG_RA] = 0x80047200;
    enter();
    psx_vsync_query_hle_set_horizon_any(0);
    psx_vsync_query_hle_add_extra_event_horizon_site(0x80047300);
    prepare();
    ctx->gpr[PSX_REG_RA] = 0x80047300;
    enter();
    psx_vsync_query_hle_horizon_totals(&h1, &c1);
    EXPECT_EQ(h1 - h0, 2u);
    EXPECT_EQ(c1 - c0, 2000u);
    EXPECT_NE(stats().find("\"extra_horizon_hits\":1,\"extra_horizon_cycles\":1000"), std::string::npos) << stats();
}

TEST(VsyncQuerySites, DuplicatesAndZeroAreIgnoredAndTheListHoldsFortyEight)
{
    auto sites = [] {
        char buf[1024];
        psx_vsync_query_hle_stats_json(buf, sizeof buf);
        const std::string s = buf;
        const size_t at = s.find("\"horizon_sites\":");
        return std::atoi(s.c_str() + at + 16);
    };
    const int base = sites();
    psx_vsync_query_hle_add_event_horizon_site(0x80090000);
    psx_vsync_query_hle_add_event_horizon_site(0x80090000);
    psx_vsync_query_hle_add_event_horizon_site(0);
    EXPECT_EQ(sites(), base + 1);
    for (uint32_t i = 1; i < 60; ++i)
        psx_vsync_query_hle_add_event_horizon_site(0x80090000 + 4 * i);
    EXPECT_EQ(sites(), 48);
}

TEST(VsyncQueryStats, JsonMembersAndTruncation)
{
    char buf[1024];
    const int n = psx_vsync_query_hle_stats_json(buf, sizeof buf);
    EXPECT_EQ(n, int(std::strlen(buf)));
    EXPECT_EQ(std::string(buf).rfind("\"enabled\":", 0), 0u);
    EXPECT_NE(std::string(buf).find("\"fallback_layout\":"), std::string::npos);
    EXPECT_NE(std::string(buf).back(), '}');
    char small[16];
    EXPECT_EQ(psx_vsync_query_hle_stats_json(small, sizeof small), 15);  // what was written, not what would be
    EXPECT_EQ(psx_vsync_query_hle_stats_json(nullptr, 0), 0);
    EXPECT_EQ(std::strlen(small), 15u);
    EXPECT_EQ(std::string(small), std::string(buf, 15));
}

// ---- idle-loop skipping: single notes ----

constexpr uint32_t kHead = 0x80030000;
constexpr uint32_t kInner = 0x80030010;
constexpr uint32_t kCounterWord = 0x80009000;

uint32_t g_host_writes = 0;
void counting_writer(uint32_t addr, uint32_t value)
{
    ++g_host_writes;
    psx_host_write_word(addr, value);
}

class IdleNoteTest : public CoreTest {
protected:
    void SetUp() override
    {
        CoreTest::SetUp();
        saved_ = g_idle_skip_enabled;
        saved_ext_ = g_idle_skip_ext;
        netplay_was_ = g_psx_netplay_upcalls.active;
        g_psx_netplay_upcalls.active = [] { return fakes::netplay > 0 ? 1 : 0; };
        g_idle_skip_enabled = 1;
        g_idle_skip_ext = 0;
        psx_idle_skip_forget(0);
        skips_ = g_idle_skip_count;
        // Watching starts at the head: the next report there takes the snapshot.
        psx_idle_note_check(ctx, kInner);
        psx_idle_note_check(ctx, kHead);
    }
    void TearDown() override
    {
        g_idle_skip_enabled = saved_;
        g_idle_skip_ext = saved_ext_;
        fakes::netplay = -1;
        g_psx_netplay_upcalls.active = netplay_was_;
        psx_idle_skip_set_host_writer(nullptr);
        psx_idle_skip_set_store_tracker(nullptr, nullptr, nullptr);
        psx_idle_skip_set_store_counter_sites(nullptr, 0);
        psx_idle_skip_forget(0);
        CoreTest::TearDown();
    }
    // One pass of a loop costing q cycles, then the report at its head.
    void pass(uint32_t q, void (*body)(CPUState*) = nullptr)
    {
        if (body)
            body(ctx);
        psx_advance_cycles(q);
        psx_idle_note_check(ctx, kHead);
    }
    uint64_t skips() const { return g_idle_skip_count - skips_; }
    int32_t saved_ = -1, saved_ext_ = -1;
    int (*netplay_was_)(void) = nullptr;
    uint64_t skips_ = 0;
};

// The skip ends with the last whole pass before the next device event, whatever the interrupt
// mask says: the pass the event falls in runs, so the loop sees what the event changes where it
// would (a transfer with its line masked writes RAM the loop may be reading).
TEST_F(IdleNoteTest, AnUnchangingLoopJumpsInWholePassesToThePassOfTheNextEvent)
{
    dma_init();
    struct Case {
        const char* name;
        bool masked_transfer;
    } cases[] = {{"the vblank", false}, {"a transfer whose line is masked", true}};
    const uint32_t q = 12;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.masked_transfer) {
            // Sound DMA of 64 words from RAM: its completion is an event some 3,000 cycles on.
            psx_write_word(0x1F801074, 0);
            psx_write_word(0x1F8010F0, psx_read_word(0x1F8010F0) | 0x00080000);
            psx_write_word(0x1F8010C0, 0x00010000);
            psx_write_word(0x1F8010C4, 0x00010040);
            psx_write_word(0x1F8010C8, 0x01000201);
        }
        psx_idle_skip_forget(psx_get_cycle_count());
        psx_idle_note_check(ctx, kInner);
        psx_idle_note_check(ctx, kHead);
        skips_ = g_idle_skip_count;
        for (int i = 0; i < 4; ++i)
            pass(q);
        EXPECT_EQ(skips(), 0u);
        const uint64_t at = psx_get_cycle_count();
        // The event as an absolute cycle: device distances count from the cycle they were stepped to.
        const uint64_t event = psx_devices_synced_cycle() + psx_idle_cycles_to_next_observable_event();
        if (c.masked_transfer) {
            EXPECT_LT(event, at + 4000);
        }
        pass(q);  // the fifth report skips
        ASSERT_EQ(skips(), 1u);
        const uint64_t end = psx_get_cycle_count();
        EXPECT_EQ((end - at) % q, 0u);  // whole passes
        EXPECT_LT(end, event);
        EXPECT_GE(end + q, event);
        EXPECT_GT(end - at, 200u * q);
        EXPECT_EQ(g_idle_skip_last_pc, kHead);
        EXPECT_EQ(g_idle_skip_last_quantum, q);
    }
    dma_init();
}

TEST_F(IdleNoteTest, ARegisterCountdownStopsOneShort)
{
    ctx->gpr[8] = 500;
    auto dec = [](CPUState* c) { --c->gpr[8]; };
    for (int i = 0; i < 5; ++i)
        pass(9, dec);
    ASSERT_EQ(skips(), 1u);
    EXPECT_EQ(ctx->gpr[8], 1u);
    // A register that changes otherwise is no pattern.
    psx_idle_skip_forget(psx_get_cycle_count());
    auto jump = [](CPUState* c) { c->gpr[9] += 2; };
    for (int i = 0; i < 8; ++i)
        pass(9, jump);
    EXPECT_EQ(skips(), 1u);
}

TEST_F(IdleNoteTest, IoStoresUnevenPassesAndSecondTargetsPreventSkips)
{
    auto io = [](CPUState*) { psx_read_word(0x1F801070); };
    for (int i = 0; i < 8; ++i)
        pass(10, io);
    auto store = [](CPUState*) { psx_write_word(0x80009100, 5); };
    for (int i = 0; i < 8; ++i)
        pass(10, store);
    for (uint32_t i = 0; i < 8; ++i)
        pass(10 + (i & 1));
    for (int i = 0; i < 8; ++i) {
        psx_advance_cycles(5);
        psx_idle_note_check(ctx, kInner);
        pass(5);
    }
    EXPECT_EQ(skips(), 0u);
}

TEST_F(IdleNoteTest, GatesStopAndForget)
{
    fakes::netplay = 1;
    EXPECT_EQ(psx_idle_skip_is_enabled(), 0);
    for (int i = 0; i < 8; ++i)
        pass(10);
    fakes::netplay = -1;
    EXPECT_EQ(psx_idle_skip_is_enabled(), 1);
    g_idle_note_suppress = 1;
    for (int i = 0; i < 8; ++i)
        pass(10);
    g_idle_note_suppress = 0;
    g_idle_skip_enabled = 0;
    for (int i = 0; i < 8; ++i)
        pass(10);
    g_idle_skip_enabled = 1;
    // A pc of 0 in between forgets the loop: four more passes are needed.
    for (int i = 0; i < 4; ++i)
        pass(10);
    psx_idle_note_check(ctx, 0);
    for (int i = 0; i < 4; ++i)
        pass(10);
    EXPECT_EQ(skips(), 0u);
    pass(10);
    EXPECT_EQ(skips(), 1u);
}

TEST_F(IdleNoteTest, ACounterSiteInExtendedModeWritesItsCounterBackNeverBelowOne)
{
    g_idle_skip_ext = 1;
    psx_idle_skip_set_host_writer(counting_writer);
    psx_idle_skip_set_store_tracker(&g_psx_track_last_store, &g_guest_last_store_addr, &g_guest_last_store_val);
    const uint32_t site = kHead;
    psx_idle_skip_set_store_counter_sites(&site, 1);
    g_host_writes = 0;
    ram_write32(kCounterWord, 300);
    // Body: an inner branch target, then the counter word goes down by one.
    auto body = [](CPUState* c) {
        psx_advance_cycles(4);
        psx_idle_note_check(c, kInner);
        psx_write_word(kCounterWord, psx_read_word(kCounterWord) - 1);
    };
    for (int i = 0; i < 6 && skips() == 0; ++i)
        pass(6, body);
    ASSERT_EQ(skips(), 1u);
    EXPECT_EQ(g_host_writes, 1u);
    EXPECT_EQ(ram_read32(kCounterWord), 1u);
    EXPECT_EQ(g_psx_track_last_store, 1);
    // Without the site the same loop stays unskipped.
    psx_idle_skip_set_store_counter_sites(nullptr, 0);
    psx_idle_skip_forget(psx_get_cycle_count());
    ram_write32(kCounterWord, 300);
    for (int i = 0; i < 8; ++i)
        pass(6, body);
    EXPECT_EQ(skips(), 1u);
}

// ---- idle-loop skipping: a whole guest program both ways ----

struct IdleRun {
    uint32_t state_crc;
    uint64_t cycles;
    uint32_t v0;
    uint32_t interrupts;
    uint64_t skips;
};

IdleRun run_idle_program()
{
    static CPUState context;
    CPUState* ctx = &context;
    std::string error;
    const auto exe = Velmora::PS1ExeParser::parse_file(std::string(VELMORA_FIXTURE_DIR) + "/idle_flag.exe", error);
    if (!exe)
        return {};
    psx_idle_skip_forget(0);
    const uint64_t skips = g_idle_skip_count;
    velmora::tools::core_session_reset(ctx, {});
    if (!velmora::tools::core_session_load_exe(ctx, *exe, error))
        return {};
    velmora::tools::core_session_run(ctx);
    return {velmora::tools::core_session_state_crc(ctx), psx_get_cycle_count(), ctx->gpr[2],
            psx_read_word(0x80100000), g_idle_skip_count - skips};
}

TEST(IdleProgram, SkippingChangesNothingTheGuestCanSee)
{
    const int32_t saved = g_idle_skip_enabled;
    g_idle_skip_enabled = 0;
    const IdleRun off = run_idle_program();
    g_idle_skip_enabled = 1;
    const IdleRun on = run_idle_program();
    g_idle_skip_enabled = saved;
    EXPECT_EQ(off.v0, 40u);
    EXPECT_EQ(off.interrupts, 40u);
    EXPECT_EQ(off.skips, 0u);
    EXPECT_GT(on.skips, 0u);
    EXPECT_EQ(on.v0, off.v0);
    EXPECT_EQ(on.state_crc, off.state_crc);
    EXPECT_EQ(on.cycles, off.cycles);
}

// A loop that loads a word the debug server watches is not idle: every pass's load is recorded
// with skipping on as with it off. A watch on a word only the interrupt handler reads leaves the
// loop skipped.
TEST(IdleProgram, ALoopWhoseLoadIsWatchedRunsEveryPass)
{
    struct Case {
        const char* name;
        uint32_t watched;  // RAM offset of the watched word
        bool skipped;
    };
    struct Watched {
        IdleRun run;
        uint32_t reads = 0, overflow = 0;
    };
    const auto run_watched = [](uint32_t word, int32_t skip) {
        Watched w;
        g_idle_skip_enabled = skip;
        debug_hooks_set_record_frame(int64_t(s_frame_count));
        debug_hooks_set_read_watch(word, word + 4);
        w.run = run_idle_program();
        int64_t frame = 0;
        debug_hooks_recording(&frame, &w.reads, &w.overflow);
        debug_hooks_set_read_watch(0, 0);
        debug_hooks_set_record_frame(-1);
        return w;
    };
    const int32_t saved = g_idle_skip_enabled;
    for (const Case& c : {Case{"the polled flag", 0x100004, false}, Case{"the handler's count", 0x100000, true}}) {
        SCOPED_TRACE(c.name);
        const Watched off = run_watched(c.watched, 0);
        const Watched on = run_watched(c.watched, 1);
        EXPECT_EQ(off.run.v0, 40u);
        EXPECT_EQ(off.overflow, 0u);
        EXPECT_GE(off.reads, 40u);
        EXPECT_EQ(on.reads, off.reads);
        EXPECT_EQ(on.overflow, off.overflow);
        EXPECT_EQ(on.run.skips > 0, c.skipped);
        EXPECT_EQ(on.run.state_crc, off.run.state_crc);
        EXPECT_EQ(on.run.cycles, off.run.cycles);
    }
    g_idle_skip_enabled = saved;
}

// The switch as the environment sets it, read once per process: checked in a child process.
TEST(IdleProgram, TheEnvironmentSwitchTurnsSkippingOn)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const int32_t saved = g_idle_skip_enabled;
    g_idle_skip_enabled = 0;
    const IdleRun off = run_idle_program();
    g_idle_skip_enabled = saved;
    EXPECT_EXIT(
        {
            setenv("PSX_IDLE_SKIP", "1", 1);
            g_idle_skip_enabled = -1;
            const IdleRun on = run_idle_program();
            const bool same = on.state_crc == off.state_crc && on.cycles == off.cycles && on.skips > 0;
            std::exit(same ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(
        {
            setenv("PSX_IDLE_SKIP", "yes", 1);
            g_idle_skip_enabled = -1;
            const IdleRun on = run_idle_program();
            std::exit(on.skips == 0 && psx_idle_skip_is_enabled() == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
