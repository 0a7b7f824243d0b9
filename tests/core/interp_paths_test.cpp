// The interpreter's fast path against its plain stepping path: every guest program runs both ways
// and must pass through the same states at the same guest cycles; and self-modifying code runs the
// code that is in RAM now.
#include "core_session.h"
#include "psx/cycle_costs.h"
#include "psx/cycles.h"
#include "psx/dirty_ram.h"
#include "psx/dispatch.h"
#include "psx/hash.h"
#include "psx/interp.h"
#include "psx/interrupts.h"
#include "psx/jit.h"
#include "psx/memory.h"
#include "psx/guest_events.h"
#include "psx/scheduler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

CPUState s_ctx;

// One point of a run: the guest cycle of a device service and a CRC of the CPU state there.
struct Point {
    uint64_t cycle;
    uint32_t crc;
    bool operator==(const Point&) const = default;
};

struct Trace {
    std::vector<Point> points;
    std::vector<Point> frames;  // at every vblank: the CPU state and all of RAM
    std::vector<Point> irqs;    // every interrupt delivery: where it was taken and what it found
    uint64_t irq_deliveries = 0;
    uint64_t end_cycle = 0, insns = 0, spun = 0;
    uint32_t end_crc = 0;
    uint32_t marks_crc = 0;  // the execution marks of every word and page
    uint64_t jit_words = 0;  // words run by translated bodies
    // The interrupt checks made (begun, found quiet, evaluated in full) and the transfers the line
    // went on from: every path makes them where the plain path makes them.
    uint64_t irq_entry = 0, irq_quiet = 0, irq_total = 0, irq_eval = 0, went_on = 0;
    uint64_t jit_turns = 0;  // blocks entered from translated code (the run's own go-on rule)
};

// How a run executes: word by word on the plain path, on the fast path's blocks, or with the
// blocks' bodies translated once they have run `jit_threshold` times.
struct Mode {
    bool plain;
    bool jit;
    uint32_t jit_threshold = 1;
};
constexpr Mode kPlain{true, false}, kFast{false, false};

Trace* s_run = nullptr;
uint64_t s_budget = 0;

uint32_t cpu_crc()
{
    // The load-overlap timing state too: a save stores it, and a difference there shows in
    // later cycle counts only by chance.
    struct {
        uint32_t gpr[32], hi, lo, sr, cause, epc, badv, i_stat, i_mask;
        uint8_t absorb[33], absorb_which, fudge, ld_which;
        uint32_t ld_absorb;
    } s;
    std::memset(&s, 0, sizeof s);
    std::memcpy(s.gpr, s_ctx.gpr, sizeof s.gpr);
    std::memcpy(s.absorb, s_ctx.read_absorb, sizeof s.absorb);
    s.absorb_which = s_ctx.read_absorb_which;
    s.fudge = s_ctx.read_fudge;
    s.ld_which = s_ctx.ld_which;
    s.ld_absorb = s_ctx.ld_absorb;
    s.hi = s_ctx.hi;
    s.lo = s_ctx.lo;
    s.sr = s_ctx.cop0[PSX_COP0_SR];
    s.cause = s_ctx.cop0[PSX_COP0_CAUSE];
    s.epc = s_ctx.cop0[PSX_COP0_EPC];
    s.badv = s_ctx.cop0[8];
    s.i_stat = i_stat;
    s.i_mask = i_mask;
    return crc32_compute(&s, sizeof s);
}

void sample(uint64_t cycle, uint32_t)
{
    s_run->points.push_back({cycle, cpu_crc()});
    if (s_budget && cycle >= s_budget)
        psx_request_return_to_lobby();
}

void frame()
{
    const uint32_t ram = crc32_compute(memory_get_ram_ptr(), memory_get_ram_bytes());
    const uint32_t cpu = cpu_crc();
    s_run->frames.push_back({psx_get_cycle_count(), ram ^ (cpu * 0x9E3779B1u)});
}

// Runs a fixture with samples every `period` cycles; the budget ends endless programs.
Trace run_fixture(const char* name, Mode mode, uint32_t period, uint64_t budget)
{
    Trace run;
    std::string error;
    const auto exe = Velmora::PS1ExeParser::parse_file(std::string(VELMORA_FIXTURE_DIR) + "/" + name + ".exe", error);
    EXPECT_TRUE(exe) << error;
    if (!exe)
        return run;
    g_interp_plain_stepping = mode.plain ? 1 : 0;
    const int32_t jit_was = g_psx_jit_enabled;
    const uint32_t threshold_was = g_psx_jit_threshold;
    g_psx_jit_enabled = mode.jit ? 1 : 0;
    g_psx_jit_threshold = mode.jit_threshold;
    g_psx_jit_adaptive = 0;  // every block translated, the ones the translator would leave too
    psx_jit_flush();
    const uint64_t jit_words = psx_jit_stats().words, jit_turns = psx_jit_stats().turns;
    velmora::tools::core_session_reset(&s_ctx, {});
    EXPECT_TRUE(velmora::tools::core_session_load_exe(&s_ctx, *exe, error)) << error;
    s_run = &run;
    s_budget = budget;
    psx_cycle_sample_period = period;
    psx_cycle_sample_hook = sample;
    velmora::tools::core_session_set_frame_hook(frame);
    const uint64_t insns = g_dirty_ram_insns_run, spun = interp_block_stats().spun;
    uint64_t entry0, sr0, quiet0, total0, eval0, deliveries0;
    psx_interrupt_check_path_diag(&entry0, &sr0, &quiet0, &total0, &eval0, &deliveries0);
    const uint64_t went_on0 = psx_ov_static_address_misses;
    const uint64_t irq_seq0 = g_irqctx_seq;
    testing::internal::CaptureStderr();
    velmora::tools::core_session_run(&s_ctx);
    testing::internal::GetCapturedStderr();
    velmora::tools::core_session_set_frame_hook(nullptr);
    psx_cycle_sample_period = 0;
    psx_cycle_sample_hook = nullptr;
    psx_clear_return_to_lobby();
    g_interp_plain_stepping = 0;
    g_psx_jit_enabled = jit_was;
    g_psx_jit_threshold = threshold_was;
    g_psx_jit_adaptive = 1;
    run.jit_words = psx_jit_stats().words - jit_words;
    run.jit_turns = psx_jit_stats().turns - jit_turns;
    run.end_cycle = psx_get_cycle_count();
    run.insns = g_dirty_ram_insns_run - insns;
    run.spun = interp_block_stats().spun - spun;
    uint64_t entry1, sr1, quiet1, total1, eval1, deliveries1;
    psx_interrupt_check_path_diag(&entry1, &sr1, &quiet1, &total1, &eval1, &deliveries1);
    run.irq_entry = entry1 - entry0;
    run.irq_quiet = quiet1 - quiet0;
    run.irq_total = total1 - total0;
    run.irq_eval = eval1 - eval0;
    run.went_on = psx_ov_static_address_misses - went_on0;
    run.irq_deliveries = g_irqctx_seq - irq_seq0;
    for (uint64_t seq = std::max(irq_seq0, g_irqctx_seq - std::min<uint64_t>(g_irqctx_seq, PSX_IRQCTX_RING_SIZE));
         seq < g_irqctx_seq; ++seq) {
        const IrqContextRecord& r = g_irqctx_ring[seq & (PSX_IRQCTX_RING_SIZE - 1)];
        const uint32_t where[] = {r.epc, r.exit_pc, r.istat, r.imask, r.sr, r.interp_site, uint32_t(r.exit_cycle)};
        run.irqs.push_back({r.cycle, crc32_compute(where, sizeof where)});
    }
    run.end_crc = velmora::tools::core_session_state_crc(&s_ctx);
    run.marks_crc = crc32_compute(g_dirty_ram_exec_pc_bitmap, sizeof g_dirty_ram_exec_pc_bitmap) ^
                    crc32_compute(g_dirty_ram_exec_page_bitmap, sizeof g_dirty_ram_exec_page_bitmap) * 3;
    return run;
}

struct Case {
    const char* fixture;
    uint64_t budget;
    size_t frames = 0;  // vblanks the run must reach
    bool spins = false;  // the fast path counts turns of a wait loop at once (at the host's period)
    bool translates = false;  // translated bodies run a good share of its words
    bool irqs = false;  // it takes interrupts
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.fixture; }

class InterpPathsTest : public ::testing::TestWithParam<Case> {};

// Every state a run passes through (device services, vblanks) against the plain path's.
void expect_same_run(const Trace& plain, const Trace& fast, const std::string& how)
{
    EXPECT_EQ(fast.end_cycle, plain.end_cycle) << how;
    EXPECT_EQ(fast.insns, plain.insns) << how;
    EXPECT_EQ(fast.end_crc, plain.end_crc) << how;
    EXPECT_EQ(fast.marks_crc, plain.marks_crc) << how;
    EXPECT_EQ(fast.irq_entry, plain.irq_entry) << how;
    EXPECT_EQ(fast.irq_quiet, plain.irq_quiet) << how;
    EXPECT_EQ(fast.irq_total, plain.irq_total) << how;
    EXPECT_EQ(fast.irq_eval, plain.irq_eval) << how;
    EXPECT_EQ(fast.went_on, plain.went_on) << how;
    ASSERT_EQ(fast.points.size(), plain.points.size()) << how;
    for (size_t i = 0; i < plain.points.size(); ++i) {
        ASSERT_EQ(fast.points[i].cycle, plain.points[i].cycle) << "sample " << i << ", " << how;
        ASSERT_EQ(fast.points[i].crc, plain.points[i].crc)
            << "sample " << i << " at cycle " << plain.points[i].cycle << ", " << how;
    }
    EXPECT_EQ(fast.irq_deliveries, plain.irq_deliveries) << how;
    ASSERT_EQ(fast.irqs.size(), plain.irqs.size()) << how;
    for (size_t i = 0; i < plain.irqs.size(); ++i)
        ASSERT_EQ(fast.irqs[i], plain.irqs[i])
            << "interrupt " << i << " at cycle " << plain.irqs[i].cycle << ", " << how;
    ASSERT_EQ(fast.frames.size(), plain.frames.size()) << how;
    for (size_t i = 0; i < plain.frames.size(); ++i) {
        ASSERT_EQ(fast.frames[i].cycle, plain.frames[i].cycle) << "vblank " << i << ", " << how;
        ASSERT_EQ(fast.frames[i].crc, plain.frames[i].crc)
            << "vblank " << i << " at cycle " << plain.frames[i].cycle << ", " << how;
    }
}

TEST_P(InterpPathsTest, FastAndPlainPathsPassThroughTheSameStates)
{
    const Case c = GetParam();
    // A short period samples between the batches of the cycle charges; the host's usual one leaves
    // the batching as it is in normal runs.
    for (const uint32_t period : {61u, 4096u}) {
        const Trace plain = run_fixture(c.fixture, kPlain, period, c.budget);
        const Trace fast = run_fixture(c.fixture, kFast, period, c.budget);
        if (period == 61) {
            ASSERT_FALSE(plain.points.empty());
        }
        ASSERT_GE(plain.frames.size(), c.frames) << "period " << period;
        EXPECT_EQ(plain.spun, 0u);
        if (c.irqs) {
            EXPECT_GT(plain.irq_deliveries, 0u);
        }
        if (c.spins && period == 4096) {
            EXPECT_GT(fast.spun, 0u) << "no wait-loop turns were counted at once";
        }
        EXPECT_EQ(fast.jit_words, 0u);
        expect_same_run(plain, fast, "fast path, period " + std::to_string(period));
        // Translated bodies: from their first run, and after a few (the counter's own path).
        if (!psx_jit_available())
            continue;
        for (const uint32_t threshold : {1u, 3u}) {
            const Trace jit = run_fixture(c.fixture, {false, true, threshold}, period, c.budget);
            const std::string how =
                "translated at run " + std::to_string(threshold) + ", period " + std::to_string(period);
            expect_same_run(plain, jit, how);
            if (c.translates) {
                EXPECT_GT(jit.jit_words, 0u) << "no translated body ran, threshold " << threshold << ", period " << period;
                EXPECT_GT(jit.jit_turns, 0u) << "no block was entered from translated code, threshold " << threshold
                                             << ", period " << period;
            }
        }
    }
}

// Not here: break_halt and refused end the process by design, and mod_hooks jumps to code only its
// plug-in serves (the mods tests run it with the plug-in).
INSTANTIATE_TEST_SUITE_P(EveryGuestFixture, InterpPathsTest,
                         ::testing::Values(Case{"hello", 0}, Case{"selftest", 0, 0, false, true}, Case{"exc", 0},
                                           Case{"delay_exc", 0}, Case{"overflow", 0}, Case{"icache_flush", 0}, Case{"pure_ops", 0}, Case{"smc", 0},
                                           Case{"code_writer", 3'000'000},
                                           Case{"gpu_ports", 3'000'000}, Case{"gpu_scene", 3'000'000, 1, true, true},
                                           Case{"gpu_scene_hold", 3'000'000, 0, true}, Case{"ws_ui_list", 3'000'000},
                                           Case{"idle_flag", 3'000'000, 0, true, false, true}, Case{"sio_pads", 3'000'000},
                                           Case{"sio_cards", 3'000'000}, Case{"spu_irq", 3'000'000, 0, true},
                                           Case{"mdec_dma", 3'000'000}, Case{"state_frames", 3'000'000, 4, true, true},
                                           Case{"pgxp_moves", 3'000'000}, Case{"pgxp_road", 3'000'000},
                                           Case{"ls_mix", 3'000'000}, Case{"backdrop", 3'000'000},
                                           Case{"ws_cull", 3'000'000}, Case{"poll_loop", 3'000'000, 4, true},
                                           Case{"cpu_bound", 3'000'000, 4, false, true},
                                           Case{"tight_irq", 3'000'000, 0, false, true, true},
                                           Case{"cd_audio", 3'000'000}, Case{"cd_overlay", 3'000'000},
                                           Case{"cd_read", 3'000'000}, Case{"cd_swap", 3'000'000},
                                           Case{"cd_xa_tail", 3'000'000}, Case{"dev_state", 3'000'000},
                                           Case{"gpu_list_time", 3'000'000}, Case{"hd_sprites", 3'000'000},
                                           Case{"irq_watch", 3'000'000}, Case{"kernel_pages", 3'000'000},
                                           Case{"machine_mix", 3'000'000}, Case{"mdec_frame", 3'000'000},
                                           Case{"mod_value", 3'000'000}, Case{"noise_fold", 3'000'000},
                                           Case{"overlay_loop", 3'000'000}, Case{"pad_fold", 3'000'000},
                                           Case{"pad_frames", 3'000'000}, Case{"pad_media", 3'000'000},
                                           Case{"ram_flag", 3'000'000}, Case{"render_scene", 3'000'000},
                                           Case{"sio_cards_hold", 3'000'000}, Case{"tty", 3'000'000},
                                           Case{"vram_edge", 3'000'000}, Case{"xlate_print", 3'000'000}),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.fixture); });

TEST(InterpSelfModifyingCode, RunsTheCodeThatIsInRamNow)
{
    const struct {
        const char* how;
        Mode mode;
    } modes[] = {{"plain", kPlain}, {"fast", kFast}, {"translated", {false, true, 1}}};
    for (const auto& m : modes) {
        if (m.mode.jit && !psx_jit_available())
            continue;
        run_fixture("smc", m.mode, 4096, 0);
        const auto mailbox = [](uint32_t i) { return psx_read_word(0x80100000 + 4 * i); };
        EXPECT_EQ(mailbox(0), 1u) << m.how;
        EXPECT_EQ(mailbox(1), 2u) << m.how;  // overwritten after it ran
        EXPECT_EQ(mailbox(2), 7u) << m.how;  // stored ahead of itself in its own line
        EXPECT_EQ(mailbox(3), 9u) << m.how;
        EXPECT_EQ(mailbox(4), 3u) << m.how;
        EXPECT_EQ(mailbox(5), 0x00FFFFFFu) << m.how;  // written by DMA
        EXPECT_EQ(mailbox(6), 1u) << m.how;
        EXPECT_EQ(mailbox(7), 9u) << m.how;  // the delay slot it stored ran
        EXPECT_EQ(mailbox(8), 11u) << m.how;
        EXPECT_EQ(mailbox(9), 2016u + 32u) << m.how;  // new code at one address, 64 times
    }
}

TEST(InterpArithmeticOverflow, TrapsWithTheDestinationUnwrittenOnEveryPath)
{
    const struct {
        const char* how;
        Mode mode;
    } modes[] = {{"plain", kPlain}, {"fast", kFast}, {"translated", {false, true, 1}},
                 {"translated when warm", {false, true, 3}}};
    constexpr uint32_t kBd = 0x80000000, kCode = 0x7C, kOv = 12u << 2, kTurns = 3;
    for (const auto& m : modes) {
        if (m.mode.jit && !psx_jit_available())
            continue;
        run_fixture("overflow", m.mode, 4096, 0);
        const auto mailbox = [](uint32_t i) { return psx_read_word(0x80100000 + 4 * i); };
        const auto record = [](uint32_t n, uint32_t i) { return psx_read_word(0x80100100 + 16 * n + 4 * i); };
        ASSERT_EQ(mailbox(0), 8 * kTurns) << m.how;
        // ADD, ADD, ADDI, ADDI, SUB, SUB: upwards then downwards; each left its destination alone.
        const uint32_t kept[6] = {0x7FFFFFFF, 0x80000000, 0x7FFFFFF0, 0x80000000, 0x7FFFFFFF, 0x80000000};
        const uint32_t ops[6] = {0x20, 0x20, 0x08 << 26, 0x08 << 26, 0x22, 0x22};
        for (uint32_t t = 0; t < kTurns; ++t) {
            for (uint32_t k = 0; k < 6; ++k) {
                const uint32_t n = 8 * t + k;
                EXPECT_EQ(record(n, 0) & (kBd | kCode), kOv) << m.how << ", exception " << n;
                const uint32_t w = psx_read_word(record(n, 1));
                EXPECT_EQ((w >> 26) ? w & 0xFC000000u : w & 0xFC00003Fu, ops[k]) << m.how << ", exception " << n;
                EXPECT_EQ(mailbox(1 + k), kept[k]) << m.how;
            }
            // In the slots: BD set, EPC the branch or jump, the destination still the old value.
            const uint32_t n = 8 * t + 6;
            EXPECT_EQ(record(n, 0) & (kBd | kCode), kBd | kOv) << m.how;
            EXPECT_EQ(record(n, 1), mailbox(10)) << m.how;
            EXPECT_EQ(record(n, 2), 0x7FFFFFFFu) << m.how;
            EXPECT_EQ(record(n + 1, 0) & (kBd | kCode), kBd | kOv) << m.how;
            EXPECT_EQ(record(n + 1, 1), mailbox(11)) << m.how;
            EXPECT_EQ(record(n + 1, 3), 0x80000000u) << m.how;
        }
        EXPECT_EQ(mailbox(7), 0x7FFFFFFFu) << m.how;  // at the edge: written, no exception
        EXPECT_EQ(mailbox(8), 0x80000000u) << m.how;
        EXPECT_EQ(mailbox(9), 0x80000001u) << m.how;
        // The branch and the jump went to their targets once a turn, after the repaired slot ran.
        EXPECT_EQ(mailbox(12), kTurns) << m.how;
        EXPECT_EQ(mailbox(13), 0u) << m.how;
        EXPECT_EQ(mailbox(14), kTurns) << m.how;
        EXPECT_EQ(mailbox(15), 0u) << m.how;
        EXPECT_EQ(mailbox(16), 0x7FFFFFFFu) << m.how;
        EXPECT_EQ(mailbox(17), 4u) << m.how;
    }
}

}  // namespace

namespace {

// Random words of every kind, one instruction at a time from the same machine state both ways.
// Loads and stores are pointed into a RAM window, so each pair of runs touches the same bytes.
constexpr uint32_t kCodeAt = 0x80010000, kDataLo = 0x80100000, kDataSpan = 0x1000;

struct Snapshot {
    CPUState ctx;
    uint64_t cycles;
    uint32_t batch, limit;
    std::vector<uint8_t> data;
    uint32_t icache[PSX_ICACHE_WORDS];
};

Snapshot take(const CPUState& ctx)
{
    Snapshot s{ctx, psx_cycle_count, g_psx_cyc_batch, g_psx_cyc_batch_limit, {}, {}};
    const uint8_t* ram = memory_get_ram_ptr();
    s.data.assign(ram + (kDataLo & 0x1FFFFF), ram + (kDataLo & 0x1FFFFF) + kDataSpan);
    std::memcpy(s.icache, g_psx_icache_tv, sizeof s.icache);
    return s;
}

void put(CPUState& ctx, const Snapshot& s)
{
    ctx = s.ctx;
    psx_cycle_count = s.cycles;
    g_psx_cyc_batch = s.batch;
    g_psx_cyc_batch_limit = s.limit;
    std::memcpy(memory_get_ram_ptr() + (kDataLo & 0x1FFFFF), s.data.data(), kDataSpan);
    std::memcpy(g_psx_icache_tv, s.icache, sizeof s.icache);
}

bool same(const Snapshot& a, const Snapshot& b)
{
    return std::memcmp(a.ctx.gpr, b.ctx.gpr, sizeof a.ctx.gpr) == 0 && a.ctx.hi == b.ctx.hi && a.ctx.lo == b.ctx.lo &&
           a.ctx.pc == b.ctx.pc && std::memcmp(a.ctx.cop0, b.ctx.cop0, sizeof a.ctx.cop0) == 0 &&
           std::memcmp(a.ctx.read_absorb, b.ctx.read_absorb, sizeof a.ctx.read_absorb) == 0 &&
           a.ctx.read_absorb_which == b.ctx.read_absorb_which && a.ctx.read_fudge == b.ctx.read_fudge &&
           a.ctx.ld_which == b.ctx.ld_which && a.ctx.ld_absorb == b.ctx.ld_absorb &&
           a.ctx.muldiv_ready == b.ctx.muldiv_ready && a.cycles == b.cycles && a.batch == b.batch &&
           a.limit == b.limit && a.data == b.data && std::memcmp(a.icache, b.icache, sizeof a.icache) == 0;
}

TEST(InterpFastPath, EveryInstructionKindMatchesThePlainPath)
{
    velmora::tools::core_session_reset(&s_ctx, {});
    std::mt19937 rng(7);
    const uint32_t slots[] = {0, 0x24420001u /* addiu v0, v0, 1 */, 0x8C830000u /* lw v1, 0(a0) */,
                              0x10000001u /* b: refused in a slot */};
    int compared = 0;
    for (int i = 0; i < 20000; ++i) {
        uint32_t w = rng();
        if (i % 3 == 0)
            w &= 0x07FFFFFFu;  // SPECIAL and REGIMM more often
        // Registers: small values, negatives, pointers into the data window, and the signed edges
        // (so that ADD, ADDI and SUB overflow often).
        for (uint32_t r = 1; r < 32; ++r) {
            const uint32_t pick = rng() % 5;
            s_ctx.gpr[r] = pick == 0   ? rng()
                           : pick == 1 ? (rng() % 64) - 32
                           : pick == 2 ? 0
                           : pick == 3 ? kDataLo + (rng() % kDataSpan & ~3u)
                                       : 0x7FFFFFFEu + rng() % 4;
        }
        s_ctx.hi = rng();
        s_ctx.lo = rng();
        s_ctx.read_absorb[rng() % 33] = uint8_t(rng() % 6);
        s_ctx.read_absorb_which = uint8_t(rng() % 32);
        s_ctx.ld_which = uint8_t(rng() % 2 ? 32 : rng() % 32);
        s_ctx.ld_absorb = rng() % 6;
        s_ctx.cop0[PSX_COP0_SR] = 0;
        // Calls, traps and GTE commands (both ways by the plain path) are left out; loads and stores
        // stay in the window.
        const uint32_t op = w >> 26, fn = w & 63;
        if (op == 0x03 || op == 0x12 || (op == 0 && (fn == 0x09 || fn == 0x0C || fn == 0x0D)))
            continue;
        const uint32_t addr = s_ctx.gpr[(w >> 21) & 31] + uint32_t(int32_t(int16_t(w & 0xFFFF)));
        if (op >= 0x20 && (addr < kDataLo + 8 || addr >= kDataLo + kDataSpan - 8))
            continue;
        psx_host_write_word(kCodeAt, w);
        psx_host_write_word(kCodeAt + 4, slots[rng() % 4]);
        const Snapshot start = take(s_ctx);

        g_interp_plain_stepping = 1;
        uint32_t next_plain = 0;
        g_unsupported_seen = 0;
        const int r_plain = exec_one_step(&s_ctx, kCodeAt, w, &next_plain);
        const bool refused_plain = g_unsupported_seen;
        const Snapshot plain = take(s_ctx);

        put(s_ctx, start);
        g_interp_plain_stepping = 0;
        uint32_t next_fast = 0;
        g_unsupported_seen = 0;
        const int r_fast = exec_one_step(&s_ctx, kCodeAt, w, &next_fast);
        const bool refused_fast = g_unsupported_seen;
        const Snapshot fast = take(s_ctx);

        ASSERT_EQ(r_fast, r_plain) << std::hex << "word 0x" << w;
        ASSERT_EQ(refused_fast, refused_plain) << std::hex << "word 0x" << w;
        if (r_plain == 0) {
            ASSERT_EQ(next_fast, next_plain) << std::hex << "word 0x" << w;
        }
        ASSERT_TRUE(same(fast, plain)) << std::hex << "word 0x" << w;
        ++compared;
        put(s_ctx, start);
    }
    EXPECT_GT(compared, 10000);
}

}  // namespace

namespace {

// A guest jump out of memory that holds code ends in the unknown-dispatch report, never a crash.
TEST(InterpFastPathDeathTest, JumpsIntoIoOrUnmappedSpaceAreRefused)
{
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    for (const uint32_t target : {0x1F801000u, 0x9F900000u}) {
        EXPECT_EXIT(
            {
                velmora::tools::core_session_reset(&s_ctx, {});
                // LUI t0, hi / ORI t0, t0, lo / JR t0 / NOP
                psx_host_write_word(kCodeAt, 0x3C080000u | (target >> 16));
                psx_host_write_word(kCodeAt + 4, 0x35080000u | (target & 0xFFFF));
                psx_host_write_word(kCodeAt + 8, 0x01000008u);
                psx_host_write_word(kCodeAt + 12, 0);
                s_ctx.pc = kCodeAt;
                velmora::tools::core_session_run(&s_ctx);
            },
            ::testing::ExitedWithCode(1), "FAIL-FAST unknown dispatch: addr=0x" + [&] {
                char buf[16];
                std::snprintf(buf, sizeof buf, "%08X", target);
                return std::string(buf);
            }());
    }
}

}  // namespace

namespace {

// Kernel RAM and ROM see a load one instruction late, on every path through the run loop; a load
// in the delay slot of a jump out of them lands after the first instruction at the target.
TEST(InterpLoadDelay, KernelAndRomLoadsLandOneInstructionLateOnEveryPath)
{
    constexpr uint32_t kUser = 0x80020000, kData = 0x80100000;
    const uint32_t code[] = {
        0x34085555u,  // ori t0, zero, 0x5555
        0x3C048010u,  // lui a0, 0x8010
        0x3C0C8002u,  // lui t4, 0x8002
        0x8C880000u,  // lw t0, 0(a0)
        0x01004821u,  // addu t1, t0, zero: still 0x5555
        0x01005021u,  // addu t2, t0, zero: the loaded word
        0x01800008u,  // jr t4
        0x8C880004u,  // lw t0, 4(a0), in the slot
    };
    const uint32_t user[] = {
        0x01005821u,  // addu t3, t0, zero: still the first word
        0x01006821u,  // addu t5, t0, zero: the second
        0x03E00008u,  // jr ra
        0,
    };
    const struct {
        const char* where;
        uint32_t at;
    } places[] = {{"kernel RAM", 0x80001000}, {"ROM", 0xBFC00100}};
    const struct {
        const char* how;
        Mode mode;
    } modes[] = {{"plain", kPlain}, {"fast", kFast}, {"translated", {false, true, 1}}};
    for (const auto& p : places) {
        for (const auto& m : modes) {
            if (m.mode.jit && !psx_jit_available())
                continue;
            const std::string how = std::string(p.where) + ", " + m.how;
            std::vector<uint8_t> rom(PSX_BIOS_ROM_SIZE);
            if (p.at >= 0xBFC00000u)
                std::memcpy(rom.data() + (p.at - 0xBFC00000u), code, sizeof code);
            g_interp_plain_stepping = m.mode.plain ? 1 : 0;
            const int32_t jit_was = g_psx_jit_enabled;
            const uint32_t threshold_was = g_psx_jit_threshold;
            g_psx_jit_enabled = m.mode.jit ? 1 : 0;
            g_psx_jit_threshold = m.mode.jit_threshold;
            psx_jit_flush();
            velmora::tools::core_session_reset(&s_ctx, rom);
            if (p.at < 0xBFC00000u)
                for (uint32_t i = 0; i < std::size(code); ++i)
                    psx_host_write_word(p.at + 4 * i, code[i]);
            for (uint32_t i = 0; i < std::size(user); ++i)
                psx_host_write_word(kUser + 4 * i, user[i]);
            psx_host_write_word(kData, 0x1111);
            psx_host_write_word(kData + 4, 0x2222);
            s_ctx.pc = p.at;
            s_ctx.gpr[PSX_REG_RA] = 0;
            velmora::tools::core_session_run(&s_ctx);
            g_interp_plain_stepping = 0;
            g_psx_jit_enabled = jit_was;
            g_psx_jit_threshold = threshold_was;
            EXPECT_EQ(s_ctx.gpr[9], 0x5555u) << how;
            EXPECT_EQ(s_ctx.gpr[10], 0x1111u) << how;
            EXPECT_EQ(s_ctx.gpr[11], 0x1111u) << how;
            EXPECT_EQ(s_ctx.gpr[13], 0x2222u) << how;
            EXPECT_EQ(s_ctx.gpr[8], 0x2222u) << how;
        }
    }
}

}  // namespace

namespace {

// A call on the fast path goes in line only when the plain path's call would do nothing but go to
// the target; with anything that could act on it, the line ends before the call and leaves it to
// the plain path whole.
TEST(InterpFastPathCalls, GoInLineOnlyWhenNothingCouldActOnTheCall)
{
    constexpr uint32_t kAt = 0x80030000, kTarget = kAt + 0x40;
    constexpr uint32_t kJal = (0x03u << 26) | ((kTarget >> 2) & 0x3FFFFFF);
    constexpr uint32_t kJalr = 0x0100F809u;  // jalr ra, t0
    const struct {
        const char* how;
        uint32_t call, t0, target_word;
        bool armed, overlays, in_line;
    } cases[] = {
        {"JAL, nothing armed", kJal, 0, 0x24420001u, false, false, true},
        {"JALR, nothing armed", kJalr, kTarget, 0x24420001u, false, false, true},
        {"JAL, call record armed", kJal, 0, 0x24420001u, true, false, false},
        {"JALR, call record armed", kJalr, kTarget, 0x24420001u, true, false, false},
        {"JAL, overlay loader active", kJal, 0, 0x24420001u, false, true, false},
        {"JALR to where no code can be fetched", kJalr, 0x1F801000u, 0x24420001u, false, false, false},
        {"JAL to a word the interpreter does not decode", kJal, 0, 0xFFFFFFFFu, false, false, false},
        {"JALR to a misaligned target", kJalr, kTarget + 2, 0x24420001u, false, false, false},
    };
    for (const auto& c : cases) {
        velmora::tools::core_session_reset(&s_ctx, {});
        g_interp_plain_stepping = 0;
        psx_host_write_word(kAt, 0x24420001u);       // addiu v0, v0, 1
        psx_host_write_word(kAt + 4, c.call);
        psx_host_write_word(kAt + 8, 0x24630001u);   // addiu v1, v1, 1: the delay slot
        psx_host_write_word(kTarget, c.target_word);
        const uint32_t lo = g_callret_lo, hi = g_callret_hi;
        const uint64_t seq = g_callret_seq;
        const int32_t overlays = g_psx_guest_serving;
        InterpLineEnd last{};
        // The first line builds the block afresh (one left at the address by earlier code is
        // dropped at its first word); the second is the one looked at.
        for (int run = 0; run < 2; ++run) {
            s_ctx.gpr[2] = s_ctx.gpr[3] = 0;
            s_ctx.gpr[8] = c.t0;
            s_ctx.gpr[31] = 0x1234u;
            s_ctx.pc = 0;
            g_callret_lo = c.armed ? kAt : 0;
            g_callret_hi = c.armed ? kAt + 0x1000 : 0;
            g_psx_guest_serving = c.overlays ? 1 : 0;
            last = {};
            g_unsupported_seen = 0;
            interp_run_line(&s_ctx, kAt, 64, 0, &last, nullptr);
            g_psx_guest_serving = overlays;
            if (run == 0) {
                g_callret_lo = lo;
                g_callret_hi = hi;
            }
        }
        EXPECT_EQ(s_ctx.gpr[2], 1u) << c.how;
        if (c.in_line) {
            EXPECT_TRUE(last.executed) << c.how;
            EXPECT_EQ(last.r, 1) << c.how;
            EXPECT_EQ(last.word, c.call) << c.how;
            EXPECT_EQ(s_ctx.pc, kTarget) << c.how;
            EXPECT_EQ(s_ctx.gpr[31], kAt + 12) << c.how;
            EXPECT_EQ(s_ctx.gpr[3], 1u) << c.how;
        } else {
            // Nothing of the call was done: the line stopped at it.
            EXPECT_FALSE(last.executed) << c.how;
            EXPECT_EQ(last.pc, kAt + 4) << c.how;
            EXPECT_EQ(s_ctx.gpr[31], 0x1234u) << c.how;
            EXPECT_EQ(s_ctx.gpr[3], 0u) << c.how;
        }
        if (c.armed) {
            // The plain path makes the call and records it.
            uint32_t next = 0;
            EXPECT_EQ(exec_one_step(&s_ctx, kAt + 4, c.call, &next), 1) << c.how;
            EXPECT_EQ(g_callret_seq, seq + 1) << c.how;
            const CallRetEntry& e = g_callret_ring[seq & (PSX_CALLRET_RING_SIZE - 1)];
            EXPECT_EQ(e.caller, kAt + 4) << c.how;
            EXPECT_EQ(e.target, kTarget) << c.how;
            EXPECT_EQ(e.outcome, 14u) << c.how;
            EXPECT_EQ(s_ctx.gpr[31], kAt + 12) << c.how;
            EXPECT_EQ(s_ctx.pc, kTarget) << c.how;
        }
        g_callret_lo = lo;
        g_callret_hi = hi;
        g_unsupported_seen = 0;
    }
}

}  // namespace
