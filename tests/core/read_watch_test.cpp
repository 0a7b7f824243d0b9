// The debug server's RAM read watch on every way guest code runs: plain steps, the fast path's
// blocks and translated bodies. Each word load of the watched range reports once, with its RAM
// offset and value, and a watched run keeps the timing of an unwatched one.
#include "core_session.h"
#include "debug_server_internal.h"
#include "psx/cycle_costs.h"
#include "psx/cycles.h"
#include "psx/debug_server.h"
#include "psx/dirty_dispatch.h"
#include "psx/host_shell.h"
#include "psx/interp.h"
#include "psx/jit.h"
#include "psx/memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

CPUState s_ctx;

constexpr uint32_t kCodeAt = 0x80030000, kData = 0x80100040, kDataPhys = 0x100040;
constexpr uint32_t kTurns = 20;

uint32_t i_type(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm) { return op << 26 | rs << 21 | rt << 16 | (imm & 0xFFFF); }

// t7 and s0 point at the data (s0 through the uncached segment); t0 counts the turns.
const std::vector<uint32_t> kLoop = {
    i_type(0x23, 15, 9, 0),        // lw t1, 0(t7): watched
    i_type(0x21, 15, 10, 4),       // lh t2, 4(t7): halfwords are not reported
    i_type(0x23, 15, 11, 8),       // lw t3, 8(t7): watched, the last word of the range
    i_type(0x23, 15, 12, 12),      // lw t4, 12(t7): past the range
    i_type(0x26, 15, 13, 1),       // lwr t5, 1(t7): reads the word at 0(t7)
    i_type(0x23, 16, 14, 8),       // lw t6, 8(s0): the word at 8(t7)
    i_type(0x09, 8, 8, 0xFFFF),    // addiu t0, t0, -1
    i_type(0x05, 8, 0, 0xFFF8),    // bne t0, zero, loop
    0,                             // nop
    0x0000000Cu,                   // syscall: not reached
};
constexpr uint32_t kExit = kCodeAt + 4 * 9;  // the lines stop short of it
constexpr uint32_t kWord0 = 0x11223344u, kWord4 = 0x55667788u, kWord8 = 0x8899AABBu, kWord12 = 0xCCDDEEFFu;

struct Mode {
    const char* name;
    bool plain, jit;
};

struct Outcome {
    std::vector<DebugAccessRecord> reads;
    uint64_t cycles = 0, jit_words = 0;
    uint32_t gpr[32] = {};
    uint8_t absorb[33] = {}, absorb_which = 0, fudge = 0, ld_which = 0;
};

// Runs the loop to its exit as the interpretation loop would, lines first and single steps for
// what a line hands back.
void run_to_exit()
{
    uint32_t pc = kCodeAt;
    for (uint32_t guard = 0; pc != kExit && guard < 10000; ++guard) {
        g_unsupported_seen = 0;
        InterpLineEnd line{};
        InterpChain chain = {dirty_chain_go_on, 0, 0, false, 0};
        interp_run_line(&s_ctx, pc, 100000, kExit, &line, &chain);
        pc = line.pc;
        if (!line.executed && pc == kExit)
            break;
        uint32_t next = pc + 4;
        int r;
        if (line.executed) {
            next = line.next;
            r = line.r;
        } else {
            uint32_t w;
            std::memcpy(&w, memory_ram_view() + (pc & 0x1FFFFF), 4);
            r = exec_one_step(&s_ctx, pc, w, &next);
        }
        ASSERT_GE(r, 0);
        ASSERT_LE(r, 1) << "the loop raised an exception at " << std::hex << pc;
        pc = r == 1 ? s_ctx.pc : next;
    }
    ASSERT_EQ(pc, kExit);
}

Outcome run_loop(Mode mode, bool watched)
{
    Outcome out;
    velmora::tools::core_session_reset(&s_ctx, {});
    // No block an earlier test left at these addresses.
    for (uint32_t i = 0; i < kLoop.size(); ++i) {
        psx_host_write_word(kCodeAt + 4 * i, 0x0000000Cu);
        InterpLineEnd last{};
        interp_run_line(&s_ctx, kCodeAt + 4 * i, 1, 0, &last, nullptr);
    }
    for (uint32_t i = 0; i < kLoop.size(); ++i)
        psx_host_write_word(kCodeAt + 4 * i, kLoop[i]);
    for (const auto& [at, v] : {std::pair{0u, kWord0}, {4u, kWord4}, {8u, kWord8}, {12u, kWord12}})
        psx_host_write_word(kData + at, v);
    const int32_t enabled_was = g_psx_jit_enabled;
    const uint32_t threshold_was = g_psx_jit_threshold;
    g_interp_plain_stepping = mode.plain ? 1 : 0;
    g_psx_jit_enabled = mode.jit ? 1 : 0;
    g_psx_jit_threshold = 1;
    g_psx_jit_adaptive = 0;
    psx_jit_flush();
    s_ctx.gpr[8] = kTurns;
    s_ctx.gpr[15] = kData;
    s_ctx.gpr[16] = (kData & 0x1FFFFFFF) | 0xA0000000u;
    if (watched) {
        debug_hooks_set_record_frame(int64_t(s_frame_count));
        debug_hooks_set_read_watch(kDataPhys, kDataPhys + 12);
    }
    const uint64_t cycles0 = psx_get_cycle_count(), words0 = psx_jit_stats().words;
    run_to_exit();
    out.cycles = psx_get_cycle_count() - cycles0;
    out.jit_words = psx_jit_stats().words - words0;
    std::memcpy(out.gpr, s_ctx.gpr, sizeof out.gpr);
    std::memcpy(out.absorb, s_ctx.read_absorb, sizeof out.absorb);
    out.absorb_which = s_ctx.read_absorb_which;
    out.fudge = s_ctx.read_fudge;
    out.ld_which = s_ctx.ld_which;
    int64_t frame = 0;
    uint32_t count = 0, overflow = 0;
    const DebugAccessRecord* recs = debug_hooks_recording(&frame, &count, &overflow);
    if (watched && recs)
        out.reads.assign(recs, recs + count);
    debug_hooks_set_read_watch(0, 0);
    debug_hooks_set_record_frame(-1);
    g_interp_plain_stepping = 0;
    g_psx_jit_enabled = enabled_was;
    g_psx_jit_threshold = threshold_was;
    g_psx_jit_adaptive = 1;
    return out;
}

TEST(RamReadWatch, EveryWatchedWordLoadReportsOnceOnEveryPath)
{
    static const Mode modes[] = {{"plain steps", true, false}, {"fast blocks", false, false}, {"translated", false, true}};
    const int32_t poll_proof_was = g_psx_poll_proof;
    // With a poll-proof cost the bus's load timing differs from the RAM path's.
    for (const int32_t poll_proof : {0, 4})
    for (const Mode& m : modes) {
        SCOPED_TRACE(std::string(m.name) + ", poll-proof cost " + std::to_string(poll_proof));
        if (m.jit && !psx_jit_available())
            continue;
        g_psx_poll_proof = poll_proof;
        const Outcome quiet = run_loop(m, false);
        const Outcome watched = run_loop(m, true);
        g_psx_poll_proof = poll_proof_was;
        if (m.jit) {
            EXPECT_GT(watched.jit_words, 0u) << "no translated body ran";
        }
        // Per turn: lw 0, lw 8, lwr's word at 0, lw 8 through the mirror, in program order.
        const std::pair<uint32_t, uint32_t> turn[] = {
            {kDataPhys, kWord0}, {kDataPhys + 8, kWord8}, {kDataPhys, kWord0}, {kDataPhys + 8, kWord8}};
        EXPECT_EQ(watched.reads.size(), kTurns * 4);
        if (watched.reads.size() != kTurns * 4)
            continue;
        uint64_t cyc = 0;
        for (size_t i = 0; i < watched.reads.size(); ++i) {
            const DebugAccessRecord& r = watched.reads[i];
            EXPECT_EQ(r.kind, 4) << "read " << i;
            EXPECT_EQ(r.addr, turn[i % 4].first) << "read " << i;
            EXPECT_EQ(r.val, turn[i % 4].second) << "read " << i;
            EXPECT_GE(r.cyc, cyc) << "read " << i;
            cyc = r.cyc;
        }
        // Watching changes nothing the guest sees, its timing included.
        EXPECT_EQ(watched.cycles, quiet.cycles);
        EXPECT_EQ(std::memcmp(watched.gpr, quiet.gpr, sizeof quiet.gpr), 0);
        EXPECT_EQ(std::memcmp(watched.absorb, quiet.absorb, sizeof quiet.absorb), 0);
        EXPECT_EQ(watched.absorb_which, quiet.absorb_which);
        EXPECT_EQ(watched.fudge, quiet.fudge);
        EXPECT_EQ(watched.ld_which, quiet.ld_which);
        EXPECT_EQ(watched.gpr[12], kWord12);
        EXPECT_EQ(watched.gpr[10], kWord4 & 0xFFFF) << "the halfword read, sign-extended, is positive";
    }
}

// The interpreter and translated code test the flag before every load: a cleared watch must clear
// it, or every load keeps the slow path.
TEST(RamReadWatch, OnlyANonEmptyRangeKeepsTheWatchOn)
{
    struct Case {
        uint32_t lo, hi;
        int32_t active;
    };
    for (const Case c : {Case{0, 0, 0}, Case{kDataPhys, kDataPhys, 0}, Case{kDataPhys + 4, kDataPhys, 0},
                         Case{kDataPhys, kDataPhys + 4, 1}}) {
        SCOPED_TRACE(std::to_string(c.lo) + ".." + std::to_string(c.hi));
        debug_hooks_set_read_watch(kDataPhys, kDataPhys + 12);
        ASSERT_EQ(g_ram_read_watch_active, 1);
        debug_hooks_set_read_watch(c.lo, c.hi);
        EXPECT_EQ(g_ram_read_watch_active, c.active);
    }
    debug_hooks_set_read_watch(0, 0);
}

}  // namespace
