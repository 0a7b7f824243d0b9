// Translated block bodies against the interpreter's blocks: seeded random blocks (every fast-path
// kind, misaligned and I/O accesses, stores into the block itself, branches and calls with their
// delay slots) run as lines from the same machine state with translation off and on, and every line
// must end in the same registers, timing state, memory, counters and notes of the pages stored to.
#include "core_session.h"
#include "psx/boot_state.h"
#include "psx/cycle_costs.h"
#include "psx/cycle_scale.h"
#include "psx/cycles.h"
#include "psx/dirty_dispatch.h"
#include "psx/dirty_ram.h"
#include "psx/dispatch.h"
#include "psx/dma.h"
#include "psx/hash.h"
#include "psx/interp.h"
#include "psx/interrupts.h"
#include "psx/jit.h"
#include "psx/jit_code.h"
#include "psx/memory.h"
#include "psx/pgxp.h"
#include "psx/core_upcalls.h"
#include "psx/guest_events.h"
#include "psx/ram_pages.h"
#include "psx/rbe_snap_ring.h"
#include "psx/timers.h"
#include "../../runtime/core/interp_chain.h"
#include "../../runtime/core/irq_quiet.h"
#include "../../runtime/gte/pgxp_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <random>
#include <vector>

namespace {

CPUState s_ctx;

constexpr uint32_t kCodeAt = 0x80010000, kDataLo = 0x80100000, kDataSpan = 0x1000;
constexpr uint32_t kMaxWords = 24;
constexpr uint32_t kTimer0Mode = 0x1F801104, kTimer0Target = 0x1F801108, kTimer0Irq = 0x10;

// Timer 0 on the system clock raises the only enabled interrupt at target, and again each time round;
// timer0_off stops it and clears the interrupt.
void timer0_irq_at(uint32_t target)
{
    i_stat = 0;
    i_mask = kTimer0Irq;
    timers_write(kTimer0Mode, 0x58);  // system clock, reset and interrupt at target, repeat
    timers_write(kTimer0Target, target);
}
void timer0_off()
{
    timers_write(kTimer0Mode, 0);
    i_mask = 0;
    i_stat = 0;
}

// One generated block: its words, written at kCodeAt before each case.
struct Block {
    std::vector<uint32_t> words;
};

uint32_t r_type(uint32_t rs, uint32_t rt, uint32_t rd, uint32_t sa, uint32_t fn)
{
    return (rs << 21) | (rt << 16) | (rd << 11) | (sa << 6) | fn;
}
uint32_t i_type(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm)
{
    return (op << 26) | (rs << 21) | (rt << 16) | (imm & 0xFFFF);
}

// Registers 16-19 are bases (data window, scratchpad, interrupt controller, the code itself) and
// 20 holds an instruction word for stores into the code; nothing else writes them.
uint32_t any_reg(std::mt19937& rng) { return rng() % 32; }
uint32_t dst_reg(std::mt19937& rng)
{
    const uint32_t r = rng() % 28;
    return r >= 16 ? r + 5 : r;  // 0-15, 21-31 (with r0: writes that change nothing)
}

uint32_t pure_word(std::mt19937& rng)
{
    static constexpr uint32_t kFns[] = {0x00, 0x02, 0x03, 0x04, 0x06, 0x07, 0x11, 0x13, 0x20, 0x21, 0x22,
                                        0x23, 0x24, 0x25, 0x26, 0x27, 0x2A, 0x2B};
    if (rng() % 2) {
        const uint32_t fn = kFns[rng() % std::size(kFns)];
        return r_type(any_reg(rng), any_reg(rng), dst_reg(rng), rng() % 32, fn);
    }
    const uint32_t op = 0x08 + rng() % 8;
    return i_type(op, any_reg(rng), dst_reg(rng), rng());
}

uint32_t memory_word(std::mt19937& rng, uint32_t at)
{
    static constexpr uint32_t kLoads[] = {0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26};
    static constexpr uint32_t kStores[] = {0x28, 0x29, 0x2A, 0x2B, 0x2E};
    const uint32_t pick = rng() % 16;
    if (pick == 0 && at + 1 < kMaxWords) {
        // A store of an ALU word over a later word of the block.
        const uint32_t k = at + 1 + rng() % (kMaxWords - at - 1);
        return i_type(0x2B, 19, 20, 4 * k);
    }
    if (pick == 1)  // the interrupt controller's registers: a load through the bus
        return i_type(kLoads[rng() % std::size(kLoads)], 18, dst_reg(rng), rng() % 8);
    const uint32_t base = pick < 5 ? 17 : 16;  // scratchpad or the RAM window
    const uint32_t off = rng() % 0x400;        // any alignment: misaligned ones raise address errors
    if (rng() % 2)
        return i_type(kStores[rng() % std::size(kStores)], base, any_reg(rng), off);
    return i_type(kLoads[rng() % std::size(kLoads)], base, dst_reg(rng), off);
}

uint32_t muldiv_word(std::mt19937& rng)
{
    static constexpr uint32_t kFns[] = {0x10, 0x12, 0x18, 0x19, 0x1A, 0x1B};
    const uint32_t fn = kFns[rng() % std::size(kFns)];
    return r_type(any_reg(rng), any_reg(rng), fn == 0x10 || fn == 0x12 ? dst_reg(rng) : 0, 0, fn);
}

uint32_t line_word(std::mt19937& rng, uint32_t at)
{
    const uint32_t pick = rng() % 10;
    if (pick < 6)
        return pure_word(rng);
    if (pick < 9)
        return memory_word(rng, at);
    return muldiv_word(rng);
}

Block random_block(std::mt19937& rng)
{
    Block b;
    // Now and then nothing but the closing word: a block of a branch and its slot alone.
    const uint32_t n = rng() % 8 == 0 ? 0 : 1 + rng() % (kMaxWords - 3);
    for (uint32_t i = 0; i < n; ++i)
        b.words.push_back(line_word(rng, i));
    switch (rng() % 5) {
    case 0:  // a word the fast path does not run ends the line before it
        b.words.push_back(0x0000000Cu);
        break;
    case 1: {  // JR to r31, its slot any line word
        b.words.push_back(r_type(31, 0, 0, 0, 0x08));
        b.words.push_back(line_word(rng, n + 1));
        break;
    }
    case 2: {  // a call: JAL into the code, or JALR through r31 (which the block may have changed)
        if (rng() % 2)
            b.words.push_back((0x03u << 26) | (((kCodeAt + 4 * (rng() % kMaxWords)) >> 2) & 0x3FFFFFF));
        else
            b.words.push_back(r_type(31, 0, rng() % 3 == 0 ? 0 : rng() % 2 ? 31 : dst_reg(rng), 0, 0x09));
        b.words.push_back(line_word(rng, n + 1));
        break;
    }
    default: {  // a branch or jump with its delay slot
        static constexpr uint32_t kOps[] = {0x01, 0x02, 0x04, 0x05, 0x06, 0x07};
        const uint32_t op = kOps[rng() % std::size(kOps)];
        // Half of the branches go back to the block's start: loops.
        const uint32_t off = rng() % 2 ? uint32_t(-int32_t(n + 1)) : rng() % 64 - 32;
        uint32_t w;
        if (op == 0x02)
            w = (op << 26) | ((kCodeAt >> 2) & 0x3FFFFFF);
        else if (op == 0x01)
            w = i_type(op, any_reg(rng), (rng() % 2) | (rng() % 2 ? 0x10 : 0), off);
        else
            w = i_type(op, any_reg(rng), any_reg(rng), off);
        b.words.push_back(w);
        if (n + 2 < kMaxWords && rng() % 4 == 0) {
            // A slot storing into the code's page past the block: its marks are cleared.
            b.words.push_back(i_type(0x2B, 19, 20, 4 * (n + 2 + rng() % (kMaxWords - n - 2))));
        } else {
            b.words.push_back(line_word(rng, n + 1));
        }
        break;
    }
    }
    return b;
}

// The RAM pages a line can store to (the data window's two, the code's), whose written notes a
// line's stores must leave (rollback snapshots copy only the pages noted).
constexpr uint32_t kNotedPages[] = {(kDataLo & 0x1FFFFF) >> PSX_RAM_PAGE_SHIFT, ((kDataLo & 0x1FFFFF) >> PSX_RAM_PAGE_SHIFT) + 1,
                                    (kCodeAt & 0x1FFFFF) >> PSX_RAM_PAGE_SHIFT};

// Runs a line with those notes cleared, and gives them back afterwards together with what were
// there before (nothing noted is lost for a later reader).
struct NotedStores {
    uint8_t before[std::size(kNotedPages)], after[std::size(kNotedPages)];
    uint64_t stores0;
    NotedStores() : stores0(g_guest_store_count)
    {
        for (size_t k = 0; k < std::size(kNotedPages); ++k) {
            before[k] = g_psx_ram_page_written[kNotedPages[k]];
            g_psx_ram_page_written[kNotedPages[k]] = 0;
        }
    }
    // The line's notes, its store count and the last store's address.
    uint32_t finish()
    {
        for (size_t k = 0; k < std::size(kNotedPages); ++k) {
            after[k] = g_psx_ram_page_written[kNotedPages[k]];
            g_psx_ram_page_written[kNotedPages[k]] |= before[k];
        }
        const uint64_t stores = g_guest_store_count - stores0;
        return crc32_compute(after, sizeof after) ^ uint32_t(stores) * 11 ^ g_debug_last_store_pc * 13;
    }
};

// What a line leaves: everything of the CPU but the accessors, guest time, the batch, the data the
// block can reach, the code, the counters and how the line ended.
uint32_t state_crc(uint32_t done, const InterpLineEnd& last, uint64_t insns)
{
    struct {
        uint32_t gpr[32], pc, hi, lo, cop0[32];
        uint64_t muldiv_ready, cycles, insns;
        uint8_t absorb[33], which, fudge, ld_which;
        uint32_t ld_absorb, batch, limit, done, last_pc, last_word, last_next;
        int32_t last_r;
        uint32_t executed, unsupported;
    } s;
    std::memset(&s, 0, sizeof s);
    std::memcpy(s.gpr, s_ctx.gpr, sizeof s.gpr);
    std::memcpy(s.cop0, s_ctx.cop0, sizeof s.cop0);
    std::memcpy(s.absorb, s_ctx.read_absorb, sizeof s.absorb);
    s.pc = s_ctx.pc;
    s.hi = s_ctx.hi;
    s.lo = s_ctx.lo;
    s.muldiv_ready = s_ctx.muldiv_ready;
    s.cycles = psx_cycle_count;
    s.insns = insns;
    s.which = s_ctx.read_absorb_which;
    s.fudge = s_ctx.read_fudge;
    s.ld_which = s_ctx.ld_which;
    s.ld_absorb = s_ctx.ld_absorb;
    s.batch = g_psx_cyc_batch;
    s.limit = g_psx_cyc_batch_limit;
    s.done = done;
    s.last_pc = last.pc;
    s.last_word = last.word;
    s.last_next = last.next;
    s.last_r = last.r;
    s.executed = last.executed;
    s.unsupported = g_unsupported_seen;
    const uint8_t* ram = memory_ram_view();
    // The code's execution marks: one bit per word.
    const uint8_t* marks = g_dirty_ram_exec_pc_bitmap + ((kCodeAt & 0x1FFFFF) >> 5);
    return crc32_compute(&s, sizeof s) ^ crc32_compute(ram + (kDataLo & 0x1FFFFF), kDataSpan) * 3 ^
           crc32_compute(ram + (kCodeAt & 0x1FFFFF), 4 * kMaxWords) * 5 ^ crc32_compute(marks, kMaxWords / 8) * 7;
}

// Precision shadows followed through the lines (0 off, 1 on, 2 on in CPU mode): each block starts
// with precise shadows on some registers and data words, and every line's state takes in the
// register shadows and scalars, the shadows of the words the block can reach and the store ring.
int s_pgxp = 0;
uint64_t s_ring_at = 0;  // the store ring's count as the trace began
// The records taken into s_ring_hash so far (each line's state takes in those made since).
uint64_t s_ring_seen = 0, s_ring_hash = 0;
// The frame the records take, moved as the lines go; their pc is the last store's.
uint32_t s_ring_frame = 0;

void ring_trace_begin()
{
    pgxp_set_trace_sources(&g_debug_last_store_pc, &s_ring_frame);
    s_ring_at = s_ring_seen = pgxp_store_ring(nullptr, nullptr);
    s_ring_hash = 0;
}

uint64_t shadow_mix(uint64_t h, const PGXPValue& p)
{
    using namespace Velmora::Pgxp;
    if (!current(p))
        return h * 31 + 7;
    for (const uint64_t v : {uint64_t(uint32_t(p.x)), uint64_t(uint32_t(p.y)), uint64_t(uint16_t(p.z)), uint64_t(p.flags),
                             uint64_t(p.value)})
        h = (h ^ v) * 0x100000001B3ull;
    return h;
}

uint32_t shadow_crc()
{
    using namespace Velmora::Pgxp;
    uint64_t h = 0xCBF29CE484222325ull;
    for (uint32_t r = 0; r < 34; ++r) {
        h = shadow_mix(h, s_gpr[r]);
        const PgxpScalar& sc = s_gpr_s[r];
        uint64_t bits = 0;
        if (sc.gen == s_gen) {
            std::memcpy(&bits, &sc.value, sizeof bits);
            bits ^= uint64_t(uint32_t(sc.integer)) << 1;
        }
        h = (h ^ bits) * 0x100000001B3ull;
    }
    for (uint32_t a = kDataLo; a < kDataLo + kDataSpan; a += 4)
        h = shadow_mix(h, *pgxp_ptr(a));
    for (uint32_t a = 0x1F800000u; a < 0x1F800400u; a += 4)
        h = shadow_mix(h, *pgxp_ptr(a));
    for (uint32_t a = kCodeAt; a < kCodeAt + 4 * kMaxWords; a += 4)
        h = shadow_mix(h, *pgxp_ptr(a));
    // The store records made since the trace began, each in full but its count (the compared runs
    // follow one another).
    const PgxpStoreRecord* ring = nullptr;
    uint32_t capacity = 0;
    const uint64_t made = pgxp_store_ring(&ring, &capacity);
    for (uint64_t k = made - std::min<uint64_t>(made - s_ring_seen, capacity); k < made; ++k)
        s_ring_hash = (s_ring_hash ^ crc32_compute(&ring[k % capacity].frame,
                                                   sizeof *ring - offsetof(PgxpStoreRecord, frame))) *
                      0x100000001B3ull;
    s_ring_seen = made;
    h ^= made - s_ring_at;
    h = (h ^ s_ring_hash) * 0x100000001B3ull;
    return uint32_t(h ^ (h >> 32));
}

// A precise shadow for a word holding v: both halves or one valid, near their integer halves (now
// and then not) or exactly on v's, derived or not, with a depth; now and then for a word other than
// v (one bit apart, often a half's lowest or highest), now and then stale.
PGXPValue precise_shadow(std::mt19937& rng, uint32_t v)
{
    PGXPValue p{};
    static constexpr uint32_t kEdges[] = {0, 15, 16, 31};
    p.value = rng() % 6 == 0 ? v ^ 1u << (rng() % 2 ? kEdges[rng() % 4] : rng() % 32) : v;
    if (rng() % 4 == 0) {
        p.x = int32_t((v & 0xFFFF) << 16);
        p.y = int32_t(v & 0xFFFF0000u);
    } else {
        // Near the top of the range the offset wraps, as the machine's own 32-bit arithmetic does.
        p.x = int32_t(((p.value & 0xFFFF) << 16) + uint32_t(rng() % 0x18000) - 0x4000u);
        p.y = int32_t((p.value & 0xFFFF0000u) + uint32_t(rng() % 0x18000) - 0x4000u);
    }
    p.z = int16_t(rng() % 4 ? rng() % 0x1000 : 0);
    p.flags = uint16_t(rng() % 0x40);
    p.gen = rng() % 8 ? Velmora::Pgxp::s_gen : Velmora::Pgxp::s_gen - 1;
    return p;
}

void seed_shadows(std::mt19937& rng)
{
    using namespace Velmora::Pgxp;
    for (uint32_t r = 1; r < 34; ++r) {
        const uint32_t v = r == kHi ? s_ctx.hi : r == kLo ? s_ctx.lo : s_ctx.gpr[r];
        if (rng() % 3 == 0)
            s_gpr[r] = precise_shadow(rng, v);
        if (s_pgxp == 2 && rng() % 3 == 0)
            s_gpr_s[r] = {double(int32_t(v)) + double(rng() % 100) / 64.0 - 0.5, int32_t(v), s_gen};
    }
    const uint8_t* ram = memory_ram_view();
    for (uint32_t k = 0; k < 48; ++k) {
        const uint32_t a = kDataLo + 4 * (rng() % (kDataSpan / 4));
        uint32_t v;
        std::memcpy(&v, ram + (a & 0x1FFFFF), 4);
        *pgxp_ptr(a) = precise_shadow(rng, v);
    }
}

// With s_pgxp, line n of chained lines begins with precise shadows (from fresh tables at line 0).
void shadows_for_line(uint32_t n)
{
    if (!s_pgxp)
        return;
    if (n == 0) {
        pgxp_set_enabled(1);
        pgxp_set_cpu_mode(s_pgxp > 1);
        pgxp_test_set_generation(~0u);
        pgxp_invalidate_all();
        ring_trace_begin();
    }
    s_ring_frame = n;
    std::mt19937 rng(7 * n + 1);
    seed_shadows(rng);
}

struct Trace {
    std::vector<uint32_t> crcs;
    std::vector<Block> blocks;
    uint64_t translated_words = 0;
    uint64_t turns = 0;  // blocks entered from translated code
    uint64_t refused = 0;  // bodies whose code could not be made
};

constexpr uint32_t kRunsPerBlock = 3;  // the first marks and caches it, the later ones translate

// The caller's handling of a transfer, as a run's loop would make it: the line goes on at a target
// in the code (the block's start or a block from inside it) except now and then, and some of the
// transfers bring a device deadline (time moves, the batch is flushed).
bool go_on_in_code(CPUState*, uint32_t t, uint32_t insns, InterpChain* chain)
{
    if (t - kCodeAt >= 4 * kMaxWords || insns % 7 == 0)
        return false;
    if (insns % 5 == 0)
        psx_cyc_charge(3);
    ++g_dirty_ram_insns_run;
    chain->target = t;
    return true;
}

// Block c of a trace.
using MakeBlock = Block (*)(std::mt19937& rng, uint32_t c);

// Every block from a fresh machine, three lines each; one CRC per line. With `chained`, the
// lines go on when their transfer leads into the code; with `settled`, every block starts with no
// load pending and no load overlap left (its first steps can be the quiet ones).
Trace run_blocks(uint32_t seed, uint32_t count, bool jit, bool chained = false,
                 MakeBlock make = [](std::mt19937& rng, uint32_t) { return random_block(rng); }, bool settled = false)
{
    Trace t;
    velmora::tools::core_session_reset(&s_ctx, {});
    // A block the cache still holds for one of the code's addresses from an earlier run is
    // dropped at its first word, and the line then runs word by word (ending at the first
    // transfer): both compared runs start with none there.
    for (uint32_t i = 0; i < kMaxWords; ++i)
        psx_host_write_word(kCodeAt + 4 * i, 0x0000000Cu);
    for (uint32_t i = 0; i < kMaxWords; ++i) {
        InterpLineEnd last{};
        interp_run_line(&s_ctx, kCodeAt + 4 * i, 1, 0, &last, nullptr);
    }
    g_unsupported_seen = 0;
    const int32_t enabled_was = g_psx_jit_enabled;
    const uint32_t threshold_was = g_psx_jit_threshold;
    g_psx_jit_enabled = jit ? 1 : 0;
    g_psx_jit_threshold = 1;
    g_psx_jit_adaptive = 0;  // every block here is rewritten after three runs
    psx_jit_flush();
    pgxp_set_enabled(s_pgxp > 0);
    pgxp_set_cpu_mode(s_pgxp > 1);
    // Both runs start from the same shadows: the generation wraps, which zeroes every table.
    pgxp_test_set_generation(~0u);
    pgxp_invalidate_all();
    ring_trace_begin();
    const uint64_t words = psx_jit_stats().words, turns = psx_jit_stats().turns, insns = g_dirty_ram_insns_run;
    const uint64_t refused = psx_jit_stats().refused;
    std::mt19937 rng(seed);
    for (uint32_t c = 0; c < count; ++c) {
        const Block b = make(rng, c);
        t.blocks.push_back(b);
        for (uint32_t i = 0; i < kMaxWords; ++i)
            psx_host_write_word(kCodeAt + 4 * i, i < b.words.size() ? b.words[i] : 0x0000000Cu);
        for (uint32_t r = 1; r < 32; ++r) {
            // The signed edges make ADD, ADDI and SUB overflow often.
            const uint32_t pick = rng() % 5;
            s_ctx.gpr[r] = pick == 0 ? rng() : pick == 1 ? (rng() % 64) - 32 : pick == 2 ? 0 : pick == 3 ? rng() % 4096
                                                                                              : 0x7FFFFFFEu + rng() % 4;
        }
        s_ctx.gpr[16] = kDataLo + (rng() % 0x800);
        s_ctx.gpr[17] = 0x1F800000u + (rng() % 0x200);
        s_ctx.gpr[18] = 0xBF801070u;
        s_ctx.gpr[19] = kCodeAt;
        s_ctx.gpr[20] = 0x24420001u;  // addiu v0, v0, 1
        s_ctx.gpr[31] = kCodeAt;
        s_ctx.hi = rng();
        s_ctx.lo = rng();
        s_ctx.read_absorb[rng() % 33] = uint8_t(rng() % 6);
        s_ctx.read_absorb_which = uint8_t(rng() % 32);
        s_ctx.ld_which = uint8_t(rng() % 2 ? 32 : rng() % 32);
        s_ctx.ld_absorb = rng() % 6;
        s_ctx.cop0[PSX_COP0_SR] = 0;
        if (settled) {
            std::memset(s_ctx.read_absorb, 0, sizeof s_ctx.read_absorb);
            s_ctx.read_absorb_which = 0;
            s_ctx.ld_which = s_ctx.read_fudge = PSX_LD_NONE;
            s_ctx.ld_absorb = 0;
        }
        if (s_pgxp)
            seed_shadows(rng);
        s_ring_frame = c;
        // Now and then the guest's cycles are scaled: no charge is then a plain batch add.
        g_psx_gcs_recip_q16 = rng() % 8 == 0 ? 0xAAABu : PSX_GCS_ONE_Q16;
        g_psx_gcs_frac = 0;
        for (uint32_t run = 0; run < kRunsPerBlock; ++run) {
            InterpLineEnd last{};
            g_unsupported_seen = 0;
            const uint32_t budget = rng() % 8 == 0 ? 1 + rng() % 8 : 64;
            InterpChain chain = {go_on_in_code, uint32_t(rng() % 64), 0, false, 0};
            NotedStores noted;
            const uint32_t done = interp_run_line(&s_ctx, kCodeAt, budget, 0, &last, chained ? &chain : nullptr);
            const uint32_t notes = noted.finish();
            t.crcs.push_back(state_crc(done, last, g_dirty_ram_insns_run - insns) ^ notes ^ (s_pgxp ? shadow_crc() * 17 : 0));
        }
    }
    g_unsupported_seen = 0;
    g_psx_gcs_recip_q16 = PSX_GCS_ONE_Q16;
    t.translated_words = psx_jit_stats().words - words;
    t.turns = psx_jit_stats().turns - turns;
    t.refused = psx_jit_stats().refused - refused;
    g_psx_jit_enabled = enabled_was;
    g_psx_jit_threshold = threshold_was;
    g_psx_jit_adaptive = 1;
    pgxp_set_enabled(0);
    pgxp_set_cpu_mode(0);
    return t;
}

void expect_same_lines(const Trace& plain, const Trace& jit)
{
    ASSERT_EQ(plain.crcs.size(), jit.crcs.size());
    for (size_t i = 0; i < plain.crcs.size(); ++i) {
        if (plain.crcs[i] != jit.crcs[i]) {
            std::string words;
            for (uint32_t w : plain.blocks[i / kRunsPerBlock].words) {
                char buf[12];
                std::snprintf(buf, sizeof buf, " %08x", w);
                words += buf;
            }
            FAIL() << "block " << i / kRunsPerBlock << ", run " << i % kRunsPerBlock
                   << ": the line ended differently; block" << words;
        }
    }
}

// 10^6 blocks in all (each run both ways), a share per seed so that the seeds run side by side;
// odd seeds end the line at every transfer, even ones go on into the code.
class JitRandomBlocks : public testing::TestWithParam<uint32_t> {};

TEST_P(JitRandomBlocks, EndEveryLineAsTheInterpreterDoes)
{
    if (!psx_jit_available())
        GTEST_SKIP() << "no translator on this host";
    constexpr uint32_t kBlocks = 125000;
    const uint32_t seed = GetParam();
    const bool chained = seed % 2 == 0;
    const Trace plain = run_blocks(seed, kBlocks, false, chained);
    const Trace jit = run_blocks(seed, kBlocks, true, chained);
    EXPECT_EQ(plain.translated_words, 0u);
    EXPECT_GT(jit.translated_words, uint64_t(kBlocks / 2)) << "translated bodies ran too little to compare";
    EXPECT_EQ(jit.refused, 0u) << "the code of every body should assemble";
    if (chained) {
        EXPECT_GT(jit.turns, uint64_t(kBlocks / 32)) << "too few blocks were entered from translated code";
    }
    expect_same_lines(plain, jit);
}

INSTANTIATE_TEST_SUITE_P(Seeds, JitRandomBlocks, testing::Range(1u, 9u));

// The same with the precision shadows followed, outside and in CPU mode: translated code leaves
// every shadow, scalar and store record the block loop leaves.
class JitRandomBlocksPgxp : public testing::TestWithParam<uint32_t> {};

TEST_P(JitRandomBlocksPgxp, LeaveTheShadowsTheInterpreterLeaves)
{
    if (!psx_jit_available())
        GTEST_SKIP() << "no translator on this host";
    constexpr uint32_t kBlocks = 20000;
    const uint32_t seed = GetParam();
    const bool chained = seed % 2 == 0;
    s_pgxp = seed % 4 < 2 ? 1 : 2;
    const Trace plain = run_blocks(seed, kBlocks, false, chained);
    const Trace jit = run_blocks(seed, kBlocks, true, chained);
    s_pgxp = 0;
    EXPECT_GT(jit.translated_words, uint64_t(kBlocks / 2)) << "translated bodies ran too little to compare";
    EXPECT_EQ(jit.refused, 0u) << "the code of every body should assemble";
    expect_same_lines(plain, jit);
}

INSTANTIATE_TEST_SUITE_P(Seeds, JitRandomBlocksPgxp, testing::Range(1u, 5u));

// Runs of word stores off one base, of registers whose shadows and scalars are random: outside CPU
// mode and in it (where a register's scalar makes the word's shadow), every shadow and store
// record as the block loop leaves them.
TEST(JitBlocks, RunsOfWordStoresWithPrecisionShadowsLeaveTheShadowsAndRecordsTheBlockLoopLeaves)
{
    if (!psx_jit_available())
        GTEST_SKIP() << "no translator on this host";
    const MakeBlock make = [](std::mt19937& rng, uint32_t) {
        Block b;
        for (uint32_t k = 0, n = 2 + rng() % 5; k < n; ++k)
            b.words.push_back(i_type(0x2B, 16, rng() % 3 ? 4 + rng() % 8 : 0, 4 * k));  // sw a0-t3 or zero
        b.words.push_back(0x0000000Cu);  // syscall
        return b;
    };
    for (const int mode : {1, 2}) {
        SCOPED_TRACE(mode == 2 ? "in CPU mode" : "outside CPU mode");
        s_pgxp = mode;
        const Trace plain = run_blocks(5, 4000, false, false, make, true);
        const Trace jit = run_blocks(5, 4000, true, false, make, true);
        s_pgxp = 0;
        EXPECT_GT(jit.translated_words, 4000u);
        expect_same_lines(plain, jit);
    }
}

// The whole machine a guest program leaves after a span with the precision shadows followed: CPU,
// guest time and RAM, and every register, GTE and RAM word shadow and the store records.
struct ProgramEnd {
    uint32_t machine = 0, shadows = 0;
    uint64_t translated_words = 0;
};

// The machine and, with the shadows followed (mode 1 or 2), every shadow as a span left them; the
// shadows are switched off after.
void program_end(ProgramEnd& end, int mode)
{
    using namespace Velmora::Pgxp;
    struct {
        uint32_t gpr[32], pc, hi, lo;
        uint64_t cycles;
    } cpu{};
    std::memcpy(cpu.gpr, s_ctx.gpr, sizeof cpu.gpr);
    cpu.pc = s_ctx.pc;
    cpu.hi = s_ctx.hi;
    cpu.lo = s_ctx.lo;
    cpu.cycles = psx_get_cycle_count();
    end.machine = crc32_compute(&cpu, sizeof cpu) ^ crc32_compute(memory_ram_view(), g_psx_ram_size) * 3;
    if (mode == 0)
        return;
    uint64_t h = shadow_crc();
    for (const PGXPValue& p : s_gte)
        h = shadow_mix(h, p);
    for (const PGXPValue& p : s_gtc)
        h = shadow_mix(h, p);
    for (uint32_t a = 0; a < g_psx_ram_size; a += 4)
        h = shadow_mix(h, *pgxp_ptr(0x80000000u + a));
    end.shadows = uint32_t(h ^ (h >> 32));
    pgxp_set_enabled(0);
    pgxp_set_cpu_mode(0);
}

ProgramEnd run_program_pgxp(const char* name, bool jit, int mode, uint64_t budget)
{
    using namespace Velmora::Pgxp;
    ProgramEnd end;
    std::string error;
    const auto exe = Velmora::PS1ExeParser::parse_file(std::string(VELMORA_FIXTURE_DIR) + "/" + name, error);
    EXPECT_TRUE(exe) << name << ": " << error;
    if (!exe)
        return end;
    const int32_t enabled_was = g_psx_jit_enabled;
    g_psx_jit_enabled = jit ? 1 : 0;
    psx_jit_flush();
    velmora::tools::core_session_reset(&s_ctx, {});
    EXPECT_TRUE(velmora::tools::core_session_load_exe(&s_ctx, *exe, error)) << error;
    pgxp_set_enabled(mode > 0);
    pgxp_set_cpu_mode(mode > 1);
    pgxp_test_set_generation(~0u);
    pgxp_invalidate_all();  // the generation wraps: every table zeroed
    ring_trace_begin();
    const uint64_t words0 = psx_jit_stats().words;
    velmora::tools::core_session_set_cycle_budget(budget);
    velmora::tools::core_session_run(&s_ctx);
    velmora::tools::core_session_set_cycle_budget(0);
    end.translated_words = psx_jit_stats().words - words0;
    program_end(end, mode);
    g_psx_jit_enabled = enabled_was;
    psx_jit_flush();
    return end;
}

// The caller's handling of a loop's transfers goes on into the code; at its third call it switches
// the precision hooks on and runs a line of the loop itself (which, translated, translates the loop
// for the hooks).
uint32_t s_switch_calls = 0;
bool go_on_switching(CPUState* ctx, uint32_t t, uint32_t, InterpChain* chain)
{
    if (t - kCodeAt >= 4 * kMaxWords)
        return false;
    if (++s_switch_calls == 3) {
        pgxp_set_enabled(1);
        const uint32_t pc = ctx->pc;
        InterpLineEnd inner{};
        interp_run_line(ctx, kCodeAt, 12, 0, &inner, nullptr);
        ctx->pc = pc;
    }
    ++g_dirty_ram_insns_run;
    chain->target = t;
    return true;
}

// Runs lines of `loop` (block loop, then translated) until their transfers were handled three
// times, the last line going on through `go_on`, and expects both to end alike: the words done, the
// pc, the registers and the shadows. With `hooks_on` the hooks are on from the start (else
// `go_on` switches them on); a suppression `go_on` began ends with the line.
void expect_switching_line_as_block_loop(const std::vector<uint32_t>& loop, decltype(InterpChain::go_on) go_on,
                                         bool hooks_on)
{
    struct End {
        uint32_t done, pc, regs, shadows;
    };
    End ends[2];
    for (const bool jit : {false, true}) {
        velmora::tools::core_session_reset(&s_ctx, {});
        pgxp_set_enabled(hooks_on ? 1 : 0);
        pgxp_test_set_generation(~0u);
        pgxp_invalidate_all();
        ring_trace_begin();
        for (uint32_t i = 0; i < kMaxWords; ++i)
            psx_host_write_word(kCodeAt + 4 * i, i < loop.size() ? loop[i] : 0x0000000Cu);
        const int32_t enabled_was = g_psx_jit_enabled;
        const uint32_t threshold_was = g_psx_jit_threshold;
        g_psx_jit_enabled = jit ? 1 : 0;
        g_psx_jit_threshold = 1;
        g_psx_jit_adaptive = 0;
        psx_jit_flush();
        s_ctx.gpr[14] = 1000;
        // Lines ending at the transfer: the loop is decoded, marked and, translated, made code.
        for (int k = 0; k < 3; ++k) {
            InterpLineEnd last{};
            interp_run_line(&s_ctx, kCodeAt, 64, 0, &last, nullptr);
        }
        s_switch_calls = 0;
        InterpLineEnd last{};
        InterpChain chain = {go_on, 0, 0, false, 0};
        const uint32_t done = interp_run_line(&s_ctx, kCodeAt, 400, 0, &last, &chain);
        ends[jit] = {done, last.pc, crc32_compute(s_ctx.gpr, sizeof s_ctx.gpr), shadow_crc()};
        if (hooks_on)
            pgxp_suppress_end();
        pgxp_set_enabled(0);
        g_psx_jit_enabled = enabled_was;
        g_psx_jit_threshold = threshold_was;
        g_psx_jit_adaptive = 1;
        psx_jit_flush();
    }
    EXPECT_GE(s_switch_calls, 3u);
    EXPECT_EQ(ends[0].done, ends[1].done);
    EXPECT_EQ(ends[0].pc, ends[1].pc);
    EXPECT_EQ(ends[0].regs, ends[1].regs);
    EXPECT_EQ(ends[0].shadows, ends[1].shadows);
}

// A line going on from a loop's transfer whose handling switched the hooks on ends where the block
// loop ends it (at the next transfer, the hooks no longer the line's choice), with the same
// registers and shadows, though translated code for the hooks was there to go on into.
TEST(JitBlocks, ALineWhoseTransferSwitchesThePrecisionHooksOnEndsWhereTheBlockLoopDoes)
{
    if (!psx_jit_available())
        GTEST_SKIP() << "no translator on this host";
    const std::vector<uint32_t> loop = {
        i_type(0x09, 8, 8, 1),          // addiu t0, t0, 1
        r_type(9, 8, 9, 0, 0x26),       // xor t1, t1, t0
        r_type(0, 9, 10, 3, 0x00),      // sll t2, t1, 3
        r_type(11, 10, 11, 0, 0x21),    // addu t3, t3, t2
        r_type(11, 8, 12, 0, 0x25),     // or t4, t3, t0
        i_type(0x0C, 12, 13, 0xFF),     // andi t5, t4, 0xff
        r_type(13, 0, 15, 0, 0x25),     // move t7, t5
        i_type(0x09, 14, 14, 0xFFFF),   // addiu t6, t6, -1
        i_type(0x05, 14, 0, uint32_t(-9)),  // bne t6, zero, the top
        i_type(0x09, 24, 24, 1),        // addiu t8, t8, 1
    };
    pgxp_set_enabled(1);  // the shadow tables exist from here on
    expect_switching_line_as_block_loop(loop, go_on_switching, false);
}

// The same handling, but at its third call it suppresses the hooks for the rest of the line.
bool go_on_suppressing(CPUState*, uint32_t t, uint32_t, InterpChain* chain)
{
    if (t - kCodeAt >= 4 * kMaxWords)
        return false;
    if (++s_switch_calls == 3)
        pgxp_suppress_begin();
    ++g_dirty_ram_insns_run;
    chain->target = t;
    return true;
}

// A line of a loop whose transfer's handling suppressed the hooks goes on in the loop's code made
// for them, which then leaves every shadow as it was, as the block loop does.
TEST(JitBlocks, ALoopWhoseTransferSuppressesThePrecisionHooksLeavesTheShadowsAsTheBlockLoopDoes)
{
    if (!psx_jit_available())
        GTEST_SKIP() << "no translator on this host";
    const std::vector<uint32_t> loop = {
        i_type(0x09, 8, 8, 1),              // addiu t0, t0, 1
        r_type(9, 8, 9, 0, 0x26),           // xor t1, t1, t0
        r_type(0, 9, 10, 3, 0x00),          // sll t2, t1, 3
        i_type(0x0C, 10, 13, 0xFF),         // andi t5, t2, 0xff
        r_type(13, 0, 15, 0, 0x25),         // move t7, t5
        i_type(0x09, 14, 14, 0xFFFF),       // addiu t6, t6, -1
        i_type(0x05, 14, 0, uint32_t(-7)),  // bne t6, zero, the top
        r_type(15, 8, 12, 0, 0x25),         // or t4, t7, t0
    };
    expect_switching_line_as_block_loop(loop, go_on_suppressing, true);
}

// A run with the shadows followed after one without them: the translations made for the other
// choice of the hooks give way, and the program runs translated again.
TEST(JitPrograms, ARunWithPrecisionShadowsAfterOneWithoutThemIsTranslated)
{
    if (!psx_jit_available())
        GTEST_SKIP() << "no translator on this host";
    for (const int mode : {0, 1, 0, 2}) {
        SCOPED_TRACE(mode);
        EXPECT_GE(run_program_pgxp("cpu_bound.exe", true, mode, 6'000'000).translated_words, 100000u);
    }
}

// A program run in three spans of guest time, the shadows followed in the first and the last (as
// a rollback's replays run without them between live ticks): the translations each span made, and
// the machine and shadows at the end.
struct SwitchedEnd {
    ProgramEnd end;
    uint64_t translated[3] = {};
    uint64_t flushes = 0;  // translations dropped after the first span began
};

SwitchedEnd run_program_switching_hooks(const char* name, bool jit, uint64_t span)
{
    SwitchedEnd out;
    std::string error;
    const auto exe = Velmora::PS1ExeParser::parse_file(std::string(VELMORA_FIXTURE_DIR) + "/" + name, error);
    EXPECT_TRUE(exe) << name << ": " << error;
    if (!exe)
        return out;
    const int32_t enabled_was = g_psx_jit_enabled;
    g_psx_jit_enabled = jit ? 1 : 0;
    psx_jit_flush();
    velmora::tools::core_session_reset(&s_ctx, {});
    EXPECT_TRUE(velmora::tools::core_session_load_exe(&s_ctx, *exe, error)) << error;
    pgxp_set_enabled(1);
    pgxp_test_set_generation(~0u);
    pgxp_invalidate_all();
    ring_trace_begin();
    const uint64_t flushes = psx_jit_stats().flushes;
    for (uint32_t k = 0; k < 3; ++k) {
        pgxp_set_enabled(k != 1);
        const uint64_t before = psx_jit_stats().translated;
        velmora::tools::core_session_set_cycle_budget((k + 1) * span);
        velmora::tools::core_session_run(&s_ctx);
        out.translated[k] = psx_jit_stats().translated - before;
    }
    out.flushes = psx_jit_stats().flushes - flushes;
    velmora::tools::core_session_set_cycle_budget(0);
    program_end(out.end, 1);
    g_psx_jit_enabled = enabled_was;
    psx_jit_flush();
    return out;
}

// The translations made for one choice of the hooks stay while lines make the other: none is
// dropped at the switches, the span with the shadows followed again translates only blocks the
// first one did not, and the run ends as interpreted.
TEST(JitPrograms, TranslationsForEachChoiceOfTheHooksOutlastASwitch)
{
    if (!psx_jit_available())
        GTEST_SKIP() << "no translator on this host";
    const SwitchedEnd plain = run_program_switching_hooks("cpu_bound.exe", false, 3'000'000);
    const SwitchedEnd jit = run_program_switching_hooks("cpu_bound.exe", true, 3'000'000);
    EXPECT_GE(jit.translated[0], 20u);
    EXPECT_GE(jit.translated[1], 20u);  // the span without the hooks translates for its choice
    EXPECT_EQ(jit.flushes, 0u);
    EXPECT_LT(jit.translated[2], jit.translated[0]);
    EXPECT_EQ(plain.end.machine, jit.end.machine);
    EXPECT_EQ(plain.end.shadows, jit.end.shadows);
}

// A run the cycle budget ends leaves the bodies it was in by a jump to the scheduler's restart
// point: none stays listed as one that may be returned into, so that the code memory can still be
// cleared when it fills, even from a frame further down the stack than those bodies were.
TEST(JitPrograms, ARunEndedByItsBudgetLeavesNoBodyToKeepTheCodeMemory)
{
    if (!psx_jit_available())
        GTEST_SKIP() << "no translator on this host";
    EXPECT_GE(run_program_pgxp("cpu_bound.exe", true, 1, 6'000'000).translated_words, 100000u);
    s_pgxp = 1;
    const Trace jit = run_blocks(1, 20000, true);
    s_pgxp = 0;
    EXPECT_EQ(jit.refused, 0u) << "the code memory filled and was never cleared";
}

// Guest programs (ALU loops, loads and stores of every kind, GTE vertices through SWC2 and DMA, a
// GPU scene, code written and run) end a span translated as they end it interpreted, outside and
// in CPU mode: the same machine and the same shadows.
TEST(JitPrograms, WithPrecisionShadowsEndAsInterpreted)
{
    if (!psx_jit_available())
        GTEST_SKIP() << "no translator on this host";
    // With the translated words the span must run at least (short programs end before much of
    // them grows hot; they end the same all the same).
    static constexpr struct {
        const char* name;
        uint64_t translated;
    } kPrograms[] = {{"cpu_bound.exe", 100000}, {"selftest.exe", 100000}, {"code_writer.exe", 10000},
                     {"gpu_scene.exe", 1000},   {"machine_mix.exe", 100},  {"pgxp_road.exe", 0},
                     {"pgxp_moves.exe", 0}};
    for (const auto& p : kPrograms) {
        for (const int mode : {1, 2}) {
            SCOPED_TRACE(std::string(p.name) + (mode > 1 ? " in CPU mode" : ""));
            const ProgramEnd plain = run_program_pgxp(p.name, false, mode, 6'000'000);
            const ProgramEnd jit = run_program_pgxp(p.name, true, mode, 6'000'000);
            EXPECT_EQ(plain.translated_words, 0u);
            EXPECT_GE(jit.translated_words, p.translated) << "translated code ran too little to compare";
            EXPECT_EQ(plain.machine, jit.machine);
            EXPECT_EQ(plain.shadows, jit.shadows);
        }
    }
}

// A span run under a shadow checkpoint and rolled back leaves the shadows the checkpoint found,
// translated as interpreted: translated code logs what it changes under one (or leaves it to the
// hooks that do).
TEST(JitPrograms, ASpanRolledBackToAShadowCheckpointLeavesTheShadowsAsInterpreted)
{
    if (!psx_jit_available())
        GTEST_SKIP() << "no translator on this host";
    std::string error;
    const auto exe = Velmora::PS1ExeParser::parse_file(std::string(VELMORA_FIXTURE_DIR) + "/cpu_bound.exe", error);
    ASSERT_TRUE(exe) << error;
    ProgramEnd ends[2];
    for (const bool jit : {false, true}) {
        const int32_t enabled_was = g_psx_jit_enabled;
        g_psx_jit_enabled = jit ? 1 : 0;
        psx_jit_flush();
        velmora::tools::core_session_reset(&s_ctx, {});
        ASSERT_TRUE(velmora::tools::core_session_load_exe(&s_ctx, *exe, error)) << error;
        pgxp_set_enabled(1);
        pgxp_test_set_generation(~0u);
        pgxp_invalidate_all();
        ring_trace_begin();
        // Hot code translated first; then a span short enough for the checkpoint's log to hold.
        for (const uint64_t at : {3'000'000u, 3'200'000u}) {
            if (at > 3'000'000u)
                pgxp_checkpoint_begin();
            velmora::tools::core_session_set_cycle_budget(at);
            velmora::tools::core_session_run(&s_ctx);
        }
        velmora::tools::core_session_set_cycle_budget(0);
        pgxp_checkpoint_rollback();
        program_end(ends[jit], 1);
        g_psx_jit_enabled = enabled_was;
        psx_jit_flush();
    }
    EXPECT_EQ(ends[0].machine, ends[1].machine);
    EXPECT_EQ(ends[0].shadows, ends[1].shadows);
}

// Pure words writing more registers than translated code keeps in host registers at a time, each
// read again soon (the code reads a register once and writes it back late).
std::vector<uint32_t> long_pure_run()
{
    return {
        i_type(0x09, 2, 1, 1),          // addiu at, v0, 1
        i_type(0x09, 4, 3, 3),          // addiu v1, a0, 3
        r_type(1, 3, 5, 0, 0x26),       // xor a1, at, v1
        r_type(5, 7, 6, 0, 0x21),       // addu a2, a1, a3
        r_type(6, 9, 8, 0, 0x23),       // subu t0, a2, t1
        r_type(8, 11, 10, 0, 0x25),     // or t2, t0, t3
        r_type(10, 13, 12, 0, 0x24),    // and t4, t2, t5
        r_type(0, 12, 14, 3, 0x00),     // sll t6, t4, 3
        r_type(0, 14, 15, 1, 0x02),     // srl t7, t6, 1
        r_type(15, 22, 21, 0, 0x27),    // nor s5, t7, s6
        r_type(21, 1, 23, 0, 0x21),     // addu s7, s5, at
        r_type(1, 23, 24, 0, 0x2B),     // sltu t8, at, s7
        r_type(24, 23, 1, 0, 0x06),     // srlv at, s7, t8
    };
}

// The run, then `tail`: its closing words.
Block held_block(std::vector<uint32_t> tail)
{
    Block b{long_pure_run()};
    b.words.insert(b.words.end(), tail.begin(), tail.end());
    return b;
}

// Blocks whose registers written in such a run are read next by something that looks at the
// context: a word the interpreter runs, an address error, the closing branch and, after a linking
// branch, its slot.
const std::vector<Block> kHeldRunReaders = {
    held_block({r_type(1, 23, 0, 0, 0x18), i_type(0x2B, 19, 21, 4 * 23), 0x0000000Cu}),  // mult, sw
    held_block({i_type(0x23, 19, 2, 1), r_type(5, 6, 7, 0, 0x21), 0x0000000Cu}),          // lw 1(s3)
    held_block({i_type(0x29, 19, 3, 3), 0x0000000Cu}),                                    // sh 3(s3)
    held_block({i_type(0x05, 1, 0, uint32_t(-14)), r_type(3, 1, 3, 0, 0x21)}),            // bne at, zero
    // addu a3, ra, s5 (ra held before the link), then bgezal t9 or bgezal zero
    held_block({r_type(31, 21, 7, 0, 0x21), i_type(0x01, 25, 0x11, uint32_t(-15)), r_type(31, 5, 6, 0, 0x21)}),
    held_block({r_type(31, 21, 7, 0, 0x21), i_type(0x01, 0, 0x11, uint32_t(-15)), r_type(31, 1, 31, 0, 0x21)}),
    held_block({r_type(31, 0, 0, 0, 0x08), r_type(21, 1, 31, 0, 0x21)}),                  // jr ra
};

// Whatever reads those registers next finds them as the block loop leaves them.
TEST(JitBlocks, RegistersWrittenInARunReachTheNextReaderOfTheContext)
{
    if (!psx_jit_available())
        GTEST_SKIP() << "no translator on this host";
    const MakeBlock make = [](std::mt19937&, uint32_t c) { return kHeldRunReaders[c % kHeldRunReaders.size()]; };
    const uint32_t count = 64 * uint32_t(kHeldRunReaders.size());
    for (const bool chained : {false, true}) {
        const Trace plain = run_blocks(3, count, false, chained, make, true);
        const Trace jit = run_blocks(3, count, true, chained, make, true);
        EXPECT_GT(jit.translated_words, uint64_t(count) * 13);
        expect_same_lines(plain, jit);
    }
}

// Code rewritten soon after it was translated: translations dropped before they pay for
// themselves make blocks wait longer before they are translated, so that rewriting code does not
// turn into translating it; the code memory stays bounded.
TEST(JitBlocks, CodeRewrittenSoonAfterTranslationIsTranslatedLessOften)
{
    if (!psx_jit_available())
        GTEST_SKIP() << "no translator on this host";
    const auto translations = [](bool adaptive) {
        velmora::tools::core_session_reset(&s_ctx, {});
        const int32_t enabled_was = g_psx_jit_enabled;
        g_psx_jit_enabled = 1;
        g_psx_jit_adaptive = adaptive ? 1 : 0;
        psx_jit_flush();
        const JitStats before = psx_jit_stats();
        std::mt19937 rng(5);
        // Each version of the block runs a little past the threshold, then is rewritten.
        for (uint32_t version = 0; version < 2000; ++version) {
            for (uint32_t i = 0; i < 13; ++i)
                psx_host_write_word(kCodeAt + 4 * i, i < 12 ? pure_word(rng) : 0x0000000Cu);
            for (uint32_t run = 0; run < g_psx_jit_threshold + 8; ++run) {
                InterpLineEnd last{};
                interp_run_line(&s_ctx, kCodeAt, 64, 0, &last, nullptr);
            }
        }
        g_psx_jit_enabled = enabled_was;
        g_psx_jit_adaptive = 1;
        const JitStats after = psx_jit_stats();
        EXPECT_LE(after.code_bytes, JitCodeCache().capacity()) << "the code memory is bounded";
        return after.translated - before.translated;
    };
    const uint64_t fixed = translations(false), adaptive = translations(true);
    EXPECT_GT(fixed, 1900u) << "every version should be translated at a fixed threshold";
    EXPECT_GT(adaptive, 0u) << "these blocks are worth translating while they last";
    EXPECT_LT(adaptive * 8, fixed);
}

// Guest code at an address.
struct Placed {
    uint32_t at;
    std::vector<uint32_t> words;
};

// The execution marks of the pages holding `code`, with their pages' bits.
uint64_t code_marks(const std::vector<Placed>& code)
{
    uint64_t crc = 0;
    for (const Placed& p : code) {
        const uint32_t page = (p.at & 0x1FFFFF) >> PSX_PAGE_SHIFT;
        crc = crc * 31 + crc32_compute(g_dirty_ram_exec_pc_bitmap + page * 128, 128);
        crc = crc * 31 + ((g_dirty_ram_exec_page_bitmap[page >> 5] >> (page & 31)) & 1);
    }
    return crc;
}

// The load-delay model's fields of the CPU: the credits, the slot the fetch draws on, the fudge,
// the pending load.
uint64_t load_timing_crc()
{
    const uint8_t fields[] = {s_ctx.read_absorb_which, s_ctx.read_fudge, s_ctx.ld_which};
    return crc32_compute(s_ctx.read_absorb, sizeof s_ctx.read_absorb) ^
           uint64_t(crc32_compute(fields, sizeof fields)) << 32 ^ uint64_t(s_ctx.ld_absorb) << 8;
}

// The RAM window and the scratchpad that stores through the data bases reach.
uint64_t data_crc()
{
    return crc32_compute(memory_ram_view() + (kDataLo & 0x1FFFFF), 0xC08) ^
           uint64_t(crc32_compute(memory_get_scratchpad_ptr(), 0x608)) << 32;
}

// A machine reset with `code` written, and no block an earlier run left at its addresses (see
// run_blocks), no refusal seen.
void place_code(const std::vector<Placed>& code)
{
    velmora::tools::core_session_reset(&s_ctx, {});
    for (const Placed& p : code) {
        for (uint32_t i = 0; i < p.words.size(); ++i) {
            psx_host_write_word(p.at + 4 * i, 0x0000000Cu);
            InterpLineEnd last{};
            interp_run_line(&s_ctx, p.at + 4 * i, 1, 0, &last, nullptr);
        }
    }
    g_unsupported_seen = 0;
    for (const Placed& p : code)
        for (uint32_t i = 0; i < p.words.size(); ++i)
            psx_host_write_word(p.at + 4 * i, p.words[i]);
}

// The values chained_lines keeps of each line.
constexpr uint32_t kLineValues = 24;
constexpr uint32_t kBadVaddr = 8;  // the coprocessor register an address error writes

// Every general register, HI and LO.
uint64_t registers_crc()
{
    return crc32_compute(s_ctx.gpr, sizeof s_ctx.gpr) ^ uint64_t(s_ctx.hi) << 32 ^ uint64_t(s_ctx.lo) << 16;
}

// Lines from the first word of `code` under the run loop's own chain rule, line n begun after
// `before_line(chain, n)` (which may also change the line's chain): what every line ended with,
// and the blocks entered from translated code.
using BeforeLine = void (*)(InterpChain&, uint32_t);
using Budgets = std::vector<uint32_t>;
const Budgets kLineBudgets = {1, 2, 3, 4, 5, 8, 13, 64, 999, 5000, 20000};
std::vector<uint64_t> chained_lines(bool jit, const std::vector<Placed>& code, BeforeLine before_line, uint64_t* turns,
                                    const Budgets& budgets = kLineBudgets)
{
    place_code(code);
    const int32_t enabled_was = g_psx_jit_enabled;
    const uint32_t threshold_was = g_psx_jit_threshold;
    g_psx_jit_enabled = jit ? 1 : 0;
    g_psx_jit_threshold = 1;
    g_psx_jit_adaptive = 0;
    psx_jit_flush();
    const uint64_t turns0 = psx_jit_stats().turns, insns0 = g_dirty_ram_insns_run;
    const uint64_t entered0 = psx_jit_stats().entered;
    const uint64_t checks0 = irq_quiet_path_entry(), quiet0 = g_irq_quiet.path_fast_none;
    g_guest_last_store_addr = g_guest_last_store_val = 0;
    s_ctx.gpr[8] = 1000000;
    s_ctx.gpr[14] = kDataLo;
    std::vector<uint64_t> out;
    uint32_t line = 0;
    for (uint32_t pass = 0; pass < 4; ++pass) {
        for (const uint32_t budget : budgets) {
            InterpChain chain = {dirty_chain_go_on, uint32_t(budget * 7), 0, false, 0};
            before_line(chain, line++);
            InterpLineEnd last{};
            const uint32_t done = interp_run_line(&s_ctx, code[0].at, budget, 0, &last, &chain);
            uint32_t stored;
            std::memcpy(&stored, memory_ram_view() + (kDataLo & 0x1FFFFF), 4);
            out.insert(out.end(), {done, last.pc, uint64_t(last.r), s_ctx.gpr[8], s_ctx.gpr[12], s_ctx.gpr[13],
                                   psx_get_cycle_count(), g_dirty_ram_insns_run - insns0, chain.target, stored,
                                   irq_quiet_path_entry() - checks0, g_irq_quiet.path_fast_none - quiet0,
                                   g_guest_last_store_addr, g_guest_last_store_val, code_marks(code),
                                   load_timing_crc(),
                                   uint64_t(s_ctx.cop0[PSX_COP0_CAUSE]) << 32 | s_ctx.cop0[PSX_COP0_EPC],
                                   s_ctx.cop0[kBadVaddr], g_irq_quiet.fast_maintenance,
                                   g_dirty_last_irq_pump_insns - insns0, registers_crc(),
                                   uint64_t(g_psx_cyc_batch) << 32 | g_psx_cyc_batch_limit, data_crc(),
                                   s_pgxp ? shadow_crc() : 0u});
        }
    }
    *turns = psx_jit_stats().turns - turns0;
    // A body entered from other code is a body entered, as one the block loop entered is.
    EXPECT_GE(psx_jit_stats().entered - entered0, *turns);
    g_psx_track_last_store = 0;
    g_psx_jit_enabled = enabled_was;
    g_psx_jit_threshold = threshold_was;
    g_psx_jit_adaptive = 1;
    return out;
}

// The same lines run by the block loop and translated must end alike; `min_turns` blocks at
// least entered from translated code.
void compare_chained_lines(const std::vector<Placed>& code, BeforeLine before_line, uint64_t min_turns,
                           const Budgets& budgets = kLineBudgets)
{
    uint64_t turns = 0;
    const std::vector<uint64_t> blocks = chained_lines(false, code, before_line, &turns, budgets);
    EXPECT_EQ(turns, 0u);
    const std::vector<uint64_t> translated = chained_lines(true, code, before_line, &turns, budgets);
    EXPECT_GE(turns, min_turns) << "the code should run its turns in translated code";
    ASSERT_EQ(blocks.size(), translated.size());
    for (size_t i = 0; i < blocks.size(); ++i)
        ASSERT_EQ(blocks[i], translated[i]) << "line " << i / kLineValues << ", value " << i % kLineValues;
}

// A loop of pure words and a RAM store into itself (the translated code then repeats only the
// rule's per-turn tests).
const std::vector<Placed> kSelfLoop = {{kCodeAt,
                                        {
                                            i_type(0x09, 8, 8, 0xFFFF),  // addiu t0, t0, -1
                                            r_type(12, 8, 12, 0, 0x26),  // xor t4, t4, t0
                                            i_type(0x2B, 14, 12, 0),     // sw t4, 0(t6): a RAM store made in line
                                            i_type(0x05, 8, 0, 0xFFFC),  // bne t0, zero, loop
                                            r_type(13, 12, 13, 0, 0x21), // addu t5, t5, t4
                                            0x0000000Cu,                 // syscall
                                        }}};

// The same loop of pure words alone (its turns go straight on to the steps made as one with the
// branch's).
const std::vector<Placed> kPureSelfLoop = {{kCodeAt,
                                            {
                                                i_type(0x09, 8, 8, 0xFFFF),  // addiu t0, t0, -1
                                                r_type(12, 8, 12, 0, 0x26),  // xor t4, t4, t0
                                                i_type(0x05, 8, 0, 0xFFFD),  // bne t0, zero, loop
                                                r_type(13, 12, 13, 0, 0x21), // addu t5, t5, t4
                                                0x0000000Cu,                 // syscall
                                            }}};

// A loop closing with a JR to its start, misaligned one turn in 1024 (the JR's address error),
// whose slot changes the target register after the JR read it.
const std::vector<Placed> kJrSelfLoop = {{kCodeAt,
                                          {
                                              i_type(0x09, 8, 8, 0xFFFF),      // addiu t0, t0, -1
                                              i_type(0x0C, 8, 11, 0x3FF),      // andi t3, t0, 0x3ff
                                              i_type(0x0B, 11, 10, 1),         // sltiu t2, t3, 1
                                              i_type(0x0F, 0, 9, kCodeAt >> 16),  // lui t1, %hi(start)
                                              r_type(9, 10, 9, 0, 0x25),       // or t1, t1, t2
                                              r_type(12, 8, 12, 0, 0x26),      // xor t4, t4, t0
                                              r_type(9, 0, 0, 0, 0x08),        // jr t1
                                              i_type(0x09, 9, 9, 4),           // addiu t1, t1, 4
                                          }}};

// Whatever the budget, translated the loop's lines end after the same words in the same state as
// in the block loop.
TEST(JitBlocks, ALoopIntoItselfEndsItsLinesWhereTheBlockLoopDoes)
{
    if (!psx_jit_available())
        GTEST_SKIP() << "no translator on this host";
    for (const auto* loop : {&kSelfLoop, &kPureSelfLoop, &kJrSelfLoop}) {
        SCOPED_TRACE(loop == &kSelfLoop ? "with a store" : loop == &kPureSelfLoop ? "pure words alone" : "a JR");
        compare_chained_lines(*loop, [](InterpChain&, uint32_t) {}, 1000);
    }
}

// Starts the movie decoder on one 15-bit macroblock of DC 0 and end codes (128 words of output:
// zero words signed, mid grey unsigned) and channel 1 reading it into RAM at madr, 32 words a block;
// with irq, the channel's interrupt is taken when the transfer ends.
void start_decoder_transfer(uint32_t command, uint32_t madr, uint32_t chcr, bool irq)
{
    psx_write_word(0x1F801824, 0x80000000);  // decoder reset
    psx_write_word(0x1F801824, 0x20000000);  // DMA-out requests on
    psx_write_word(0x1F801820, command);
    for (int i = 0; i < 6; ++i)
        psx_write_word(0x1F801820, 0xFE000000);
    if (irq) {
        psx_write_word(0x1F8010F4, 0x00820000);  // channel 1's interrupt, master enable
        psx_write_word(0x1F801074, 0x8);         // the DMA line unmasked
        s_ctx.cop0[PSX_COP0_SR] = 0x401;         // interrupts on, that line's bit set
    }
    psx_write_word(0x1F8010F0, psx_read_word(0x1F8010F0) | 0x80);  // channel 1 on
    psx_write_word(0x1F801090, madr & 0xFFFFFF);
    psx_write_word(0x1F801094, (4u << 16) | 32);
    psx_write_word(0x1F801098, chcr);
}

// A loop polling channel 1's CHCR through the bus while the channel writes the movie decoder's
// output (zero words) downwards over the loop's own words, one every 14 cycles: each lands in the
// charge of some load or step, and the words run after it are those the block loop runs then.
TEST(JitBlocks, ALoopThatADmaTransferOverwritesEndsItsLinesWhereTheBlockLoopDoes)
{
    if (!psx_jit_available())
        GTEST_SKIP() << "no translator on this host";
    const std::vector<Placed> code = {{kCodeAt,
                                       {
                                           i_type(0x23, 19, 9, 0x1098),  // lw t1, 0x1098(s3): channel 1's CHCR
                                           i_type(0x09, 8, 8, 0xFFFF),   // addiu t0, t0, -1
                                           r_type(12, 8, 12, 0, 0x26),   // xor t4, t4, t0
                                           r_type(13, 9, 13, 0, 0x21),   // addu t5, t5, t1
                                           i_type(0x05, 8, 0, 0xFFFB),   // bne t0, zero, loop
                                           r_type(13, 12, 13, 0, 0x21),  // addu t5, t5, t4
                                           0x0000000Cu,                  // syscall
                                       }}};
    compare_chained_lines(
        code,
        [](InterpChain&, uint32_t n) {
            if (n != 0)
                return;
            s_ctx.gpr[19] = 0x1F800000;
            start_decoder_transfer(0x3C000006, kCodeAt + 4 * 100, 0x01000202, false);  // to RAM, backwards
        },
        50);
    // The transfer reached the loop's first word.
    EXPECT_EQ(psx_read_word(kCodeAt), 0u);
}

// A guest's wait for channel 1: two blocks polling its CHCR with a count of turns left (and a RAM
// load after the poll), while the channel reads the movie decoder's output into RAM and then
// raises the DMA interrupt. Most CHCR loads find the devices with nothing due; those that step them
// may raise the interrupt or have the transfer write over the loop's own words: the lines end
// where the block loop ends them either way.
TEST(JitBlocks, AWaitOnADmaChannelEndsItsLinesWhereTheBlockLoopDoes)
{
    if (!psx_jit_available())
        GTEST_SKIP() << "no translator on this host";
    const std::vector<Placed> code = {{kCodeAt,
                                       {
                                           i_type(0x04, 8, 0, 8),        // again: beq t0, zero, gone
                                           0,                            // nop
                                           i_type(0x23, 19, 9, 0x1098),  // lw t1, 0x1098(s3): channel 1's CHCR
                                           i_type(0x23, 14, 10, 0),      // lw t2, 0(t6): a RAM load made in line
                                           r_type(9, 20, 9, 0, 0x24),    // and t1, t1, s4
                                           r_type(13, 10, 13, 0, 0x21),  // addu t5, t5, t2
                                           i_type(0x05, 9, 0, 0xFFF9),   // bne t1, zero, again
                                           i_type(0x09, 8, 8, 0xFFFF),   // addiu t0, t0, -1
                                           0x0000000Cu,                  // syscall: the transfer ended
                                           0x0000000Cu,                  // gone: syscall
                                       }}};
    struct Case {
        const char* name;
        uint32_t madr, chcr;
    };
    static const Case kCases[] = {
        {"into other RAM, raising the interrupt", kDataLo + 0x800, 0x01000200},
        {"backwards over the loop's words", kCodeAt + 4 * 100, 0x01000202},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        static const Case* s_case;
        s_case = &c;
        compare_chained_lines(
            code,
            [](InterpChain&, uint32_t n) {
                if (n != 0)
                    return;
                s_ctx.gpr[19] = 0x1F800000;
                s_ctx.gpr[20] = 0x01000000;  // the busy bit
                start_decoder_transfer(0x3C000006, s_case->madr, s_case->chcr, true);
            },
            50);
        // The transfer ended and raised its interrupt.
        EXPECT_FALSE(psx_read_word(0x1F801098) & 0x01000000);
        EXPECT_TRUE(psx_read_word(0x1F801070) & 0x8);
    }
}

// A guest's wait for channel 1 shaped as compilers make it: a test of the turns left, then the
// CHCR poll whose branch back takes the count down in its slot; on leaving (the transfer over, or
// the count run out while it still writes) a load of a word the transfer writes. While it polls,
// the words due are left to the next service or access: the lines, the RAM the transfer writes and
// the word the guest reads end as in the block loop, whether the count runs out first or the
// transfer ends first; a transfer that may write the loop's own words, the interrupt check's host
// poll falling due or a line stopping within the loop leaves none owed.
TEST(JitBlocks, AWaitOnAChannelLeavingItsWordsOwedEndsItsLinesWhereTheBlockLoopDoes)
{
    if (!psx_jit_available())
        GTEST_SKIP() << "no translator on this host";
    const std::vector<Placed> code = {{kCodeAt,
                                       {
                                           i_type(0x04, 8, 0, 9),        // turn: beq t0, zero, gone
                                           0,                            // nop
                                           i_type(0x23, 19, 9, 0x1098),  // lw t1, 0x1098(s3): channel 1's CHCR
                                           0,                            // nop
                                           r_type(9, 20, 9, 0, 0x24),    // and t1, t1, s4
                                           i_type(0x05, 9, 0, 0xFFFA),   // bne t1, zero, turn
                                           i_type(0x09, 8, 8, 0xFFFF),   // addiu t0, t0, -1
                                           i_type(0x23, 14, 10, 0x9F0),  // lw t2, 0x9F0(t6): the transfer's last word
                                           r_type(13, 10, 13, 0, 0x21),  // addu t5, t5, t2
                                           0x0000000Cu,                  // syscall: the transfer ended
                                           i_type(0x23, 14, 10, 0x8F0),  // gone: lw t2, 0x8F0(t6): a word mid-way
                                           r_type(13, 10, 13, 0, 0x21),  // addu t5, t5, t2
                                           0x0000000Cu,                  // syscall
                                       }}};
    struct Case {
        const char* name;
        uint32_t turns, madr, chcr;
        bool host_poll;  // the interrupt check's host poll falls due a few turns into each line
        uint32_t stop;   // the lines' stop address
        bool owes, ends;  // words are left owed; the transfer ends
    };
    static const Case kCases[] = {
        {"the count runs out while the transfer writes", 60, kDataLo + 0x800, 0x01000200, false, 0, true, false},
        {"the transfer ends first, raising the interrupt", 1000000, kDataLo + 0x800, 0x01000200, false, 0, true, true},
        {"the host poll falling due within every line", 1000000, kDataLo + 0x800, 0x01000200, true, 0, false, false},
        {"the lines stopping at the test of the turns left", 1000000, kDataLo + 0x800, 0x01000200, false, kCodeAt, false,
         false},
        {"backwards towards the loop's words, the count running out first", 60, kCodeAt + 4 * 100, 0x01000202,
         false, 0, false, false},
        {"backwards over the loop's words", 1000000, kCodeAt + 4 * 100, 0x01000202, false, 0, false, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        static const Case* s_case;
        s_case = &c;
        const uint64_t grants = psx_devices_dma_wait_grants();
        compare_chained_lines(
            code,
            [](InterpChain& chain, uint32_t n) {
                if (s_case->host_poll)
                    g_irq_quiet.fast_maintenance = kIrqPollEvery - 2 - n % 13;
                chain.stop = s_case->stop;
                if (n != 0)
                    return;
                s_ctx.gpr[8] = s_case->turns;
                s_ctx.gpr[19] = 0x1F800000;
                s_ctx.gpr[20] = 0x01000000;  // the busy bit
                start_decoder_transfer(0x38000006, s_case->madr, s_case->chcr, true);
            },
            s_case->stop ? 20 : 50);  // a line stopping in the loop makes one turn
        EXPECT_EQ((psx_read_word(0x1F801098) & 0x01000000) == 0, c.ends);
        // Polls of code the transfer may write, or with the host poll near, leave none owed.
        if (c.owes)
            EXPECT_GT(psx_devices_dma_wait_grants() - grants, 20u);
        else
            EXPECT_EQ(psx_devices_dma_wait_grants(), grants);
    }
}

// The same wait counting its turns up towards a limit held in another register, not down to zero:
// the count is then part of what the turn's outcome rests on, so no turns are counted at once past
// the limit. The lines end as in the block loop whether the limit comes first or the transfer ends.
TEST(JitBlocks, AWaitCountingUpToALimitInARegisterEndsItsLinesWhereTheBlockLoopDoes)
{
    if (!psx_jit_available())
        GTEST_SKIP() << "no translator on this host";
    const std::vector<Placed> code = {{kCodeAt,
                                       {
                                           i_type(0x04, 8, 15, 9),       // turn: beq t0, t7, gone
                                           0,                            // nop
                                           i_type(0x23, 19, 9, 0x1098),  // lw t1, 0x1098(s3)
                                           0,                            // nop
                                           r_type(9, 20, 9, 0, 0x24),    // and t1, t1, s4
                                           i_type(0x05, 9, 0, 0xFFFA),   // bne t1, zero, turn
                                           i_type(0x09, 8, 8, 1),        // addiu t0, t0, 1
                                           i_type(0x23, 14, 10, 0x9F0),  // lw t2, 0x9F0(t6): the transfer's last word
                                           r_type(13, 10, 13, 0, 0x21),  // addu t5, t5, t2
                                           0x0000000Cu,                  // syscall: the transfer ended
                                           i_type(0x23, 14, 10, 0x8F0),  // gone: lw t2, 0x8F0(t6): a word mid-way
                                           r_type(13, 10, 13, 0, 0x21),  // addu t5, t5, t2
                                           0x0000000Cu,                  // syscall: the limit reached
                                       }}};
    for (const uint32_t limit : {40u, 1000000u}) {
        SCOPED_TRACE(limit);
        static uint32_t s_limit;
        s_limit = limit;
        const uint64_t grants = psx_devices_dma_wait_grants();
        compare_chained_lines(
            code,
            [](InterpChain&, uint32_t n) {
                if (n != 0)
                    return;
                s_ctx.gpr[8] = 0;
                s_ctx.gpr[15] = s_limit;
                s_ctx.gpr[19] = 0x1F800000;
                s_ctx.gpr[20] = 0x01000000;  // the busy bit
                start_decoder_transfer(0x38000006, kDataLo + 0x800, 0x01000200, true);
            },
            50);
        EXPECT_EQ((psx_read_word(0x1F801098) & 0x01000000) == 0, limit > 40);
        EXPECT_GT(psx_devices_dma_wait_grants() - grants, 20u);
    }
}

// The same lines with the next device deadline a few dozen cycles past each line's start: the
// turn that reaches it ends the line for the full interrupt check, translated as in the block loop.
TEST(JitBlocks, ALoopIntoItselfStopsAtTheDeviceDeadline)
{
    if (!psx_jit_available())
        GTEST_SKIP() << "no translator on this host";
    compare_chained_lines(
        kSelfLoop, [](InterpChain&, uint32_t) { psx_next_service_cycle = psx_get_cycle_count() + 40; }, 100);
}

// The same lines with the interrupt check's host poll falling due a few turns into each line:
// the turn whose check makes it ends the line there, translated as in the block loop.
TEST(JitBlocks, ALoopIntoItselfMakesTheHostPollWhenItFallsDue)
{
    if (!psx_jit_available())
        GTEST_SKIP() << "no translator on this host";
    compare_chained_lines(
        kSelfLoop, [](InterpChain&, uint32_t n) { g_irq_quiet.fast_maintenance = kIrqPollEvery - 2 - n % 13; }, 100);
}

// The same lines with guest time frozen for every other line (which only a call can change): a
// loop the chain rule enters then takes its turns as the block loop does, from the first one on.
TEST(JitBlocks, ALoopIntoItselfEnteredWithGuestTimeFrozenTurnsAsTheBlockLoopDoes)
{
    if (!psx_jit_available())
        GTEST_SKIP() << "no translator on this host";
    for (const auto* loop : {&kSelfLoop, &kPureSelfLoop}) {
        SCOPED_TRACE(loop == &kSelfLoop ? "with a store" : "pure words alone");
        compare_chained_lines(*loop, [](InterpChain&, uint32_t n) { g_psx_guest_time_frozen = n % 2; }, 100);
        g_psx_guest_time_frozen = 0;
    }
}

// Under a match a loop with nothing pending takes its turns without the full interrupt check, as
// offline; a host frame the GPU holds for that check is served by the next turn, and the turns
// after it are quiet again. Translated, the lines end as in the block loop, a frame held every
// third line.
TEST(JitBlocks, UnderAMatchALoopMakesTheFullCheckOnlyForAHeldHostFrame)
{
    const PsxNetplayUpcalls neutral = g_psx_netplay_upcalls;
    static const PsxNetplayUpcalls match = {[] { return 1; }, [] {}, [](CPUState*, uint32_t) {}, nullptr,
                                            nullptr,          nullptr, nullptr,                    nullptr};
    psx_core_set_netplay_upcalls(&match);
    g_psx_netplay_live = 1;
    auto full_checks = [] {
        uint64_t none = 0;
        psx_interrupt_delivery_diag(nullptr, nullptr, &none, nullptr, nullptr, nullptr);
        return none;
    };
    for (const bool jit : {false, true}) {
        if (jit && !psx_jit_available())
            continue;
        for (const int32_t held : {0, 1}) {
            SCOPED_TRACE(std::string(jit ? "translated" : "block loop") + (held ? ", frame held" : ""));
            g_psx_present_deferred = held;
            const uint64_t full0 = full_checks();
            uint64_t turns = 0;
            const std::vector<uint64_t> lines = chained_lines(jit, kPureSelfLoop, [](InterpChain&, uint32_t) {}, &turns);
            // Three words a turn, each turn a check; the poll that falls due every kIrqPollEvery
            // checks is a full one too.
            const uint64_t turns_run = lines[lines.size() - kLineValues + 7] / 3;
            ASSERT_GT(turns_run, 10000u);
            EXPECT_LE(full_checks() - full0, uint64_t(held) + turns_run / kIrqPollEvery + 1);
            EXPECT_EQ(g_psx_present_deferred, 0);
        }
    }
    if (psx_jit_available())
        for (const auto* loop : {&kSelfLoop, &kPureSelfLoop})
            compare_chained_lines(*loop, [](InterpChain&, uint32_t n) { g_psx_present_deferred = n % 3 == 0; }, 100);
    g_psx_present_deferred = 0;
    g_psx_netplay_live = 0;
    g_psx_netplay_upcalls = neutral;
}

// The same lines with the run's instruction count a few dozen words short of the count at which it
// yields to the dispatcher: the turn that reaches it ends the line there, translated as in the
// block loop, however many turns in line came before.
TEST(JitBlocks, ALoopIntoItselfYieldsAtTheRunsInstructionBound)
{
    if (!psx_jit_available())
        GTEST_SKIP() << "no translator on this host";
    for (const auto* loop : {&kSelfLoop, &kPureSelfLoop}) {
        SCOPED_TRACE(loop == &kSelfLoop ? "with a store" : "pure words alone");
        compare_chained_lines(
            *loop, [](InterpChain& chain, uint32_t n) { chain.insns = kDirtyGuardInsns - 30 - 7 * (n % 13); }, 100);
    }
}

// The same lines with the first root counter raising its interrupt a few hundred cycles into each
// line: the charge that services it is made inside a step the code calls out for (the batch at its
// limit), and the turn after it ends the line for the interrupt as in the block loop.
// Lines seen to begin with the timer's interrupt raised in the line before.
uint32_t s_timer_raised = 0;
TEST(JitBlocks, ALoopIntoItselfEndsAtAnInterruptRaisedInsideACall)
{
    if (!psx_jit_available())
        GTEST_SKIP() << "no translator on this host";
    s_timer_raised = 0;
    compare_chained_lines(
        kSelfLoop,
        [](InterpChain&, uint32_t n) {
            s_timer_raised += (i_stat & kTimer0Irq) ? 1 : 0;
            timer0_irq_at(200 + 37 * (n % 11));
        },
        100);
    EXPECT_GT(s_timer_raised, 20u) << "the timer should raise its interrupt inside the lines";
    timer0_off();
}

// The same lines with device services every few hundred cycles, each inside a step the code calls
// out for, folding the interrupt check's and the dispatch's counters into a register the loop
// reads: the counts of the turns made in line before the call must be there when it runs.
uint64_t s_counts_at[3] = {};
TEST(JitBlocks, ALoopIntoItselfHasItsTurnsCountedBeforeItCallsOut)
{
    if (!psx_jit_available())
        GTEST_SKIP() << "no translator on this host";
    for (const auto* loop : {&kSelfLoop, &kPureSelfLoop}) {
        SCOPED_TRACE(loop == &kSelfLoop ? "with a store" : "pure words alone");
        compare_chained_lines(
            *loop,
            [](InterpChain&, uint32_t n) {
                if (n == 0) {
                    s_counts_at[0] = irq_quiet_path_entry();
                    s_counts_at[1] = g_irq_quiet.path_fast_none;
                    s_counts_at[2] = psx_ov_static_address_misses;
                }
                psx_cycle_sample_hook = [](uint64_t, uint32_t) {
                    s_ctx.gpr[12] ^= uint32_t((irq_quiet_path_entry() - s_counts_at[0]) * 3 +
                                              (g_irq_quiet.path_fast_none - s_counts_at[1]) * 5 +
                                              (psx_ov_static_address_misses - s_counts_at[2]) * 7);
                };
                psx_cycle_sample_period = 300 + 37 * (n % 11);
                psx_next_service_cycle = psx_get_cycle_count() + 1;
            },
            100);
        psx_cycle_sample_period = 0;
        psx_cycle_sample_hook = nullptr;
    }
}

// A loop into itself of 1-6 random pure words (no overflow traps) and a pure slot, closed by a
// branch back to its start; s1, which no random word writes, counts most of them down. The words
// name few registers, as loops that keep them in host registers do. `nested`: the loop inside an
// outer one counted down by s2 that sets s1 to 1-8 before each entry, so that the loop is entered
// from translated code, and left into it, again and again. `stores`: one or two byte, halfword or
// word stores of a random register as well, off s4 (which the loop moves on by a positive stride)
// or now and then off r0, misaligned now and then.
std::vector<Placed> pure_loop(std::mt19937& rng, bool nested, bool stores = false)
{
    static constexpr uint32_t kRegs[] = {0, 2, 3, 4, 8, 31};
    const auto reg = [&rng] { return kRegs[rng() % std::size(kRegs)]; };
    const auto word = [&] {
        for (;;) {
            const uint32_t w = pure_word(rng), op = w >> 26, fn = w & 63;
            if (op != 0x08 && !(op == 0 && (fn == 0x20 || fn == 0x22)))
                return (w & ~0x03FFF800u) | reg() << 21 | reg() << 16 | (op == 0 ? reg() << 11 : w & 0xF800);
        }
    };
    constexpr uint32_t kS1 = 17;
    std::vector<uint32_t> words;
    const uint32_t n = 1 + rng() % 6, count_at = rng() % (n + 1);
    for (uint32_t i = 0; i <= n; ++i) {
        if (i == count_at)
            words.push_back(i_type(0x09, kS1, kS1, 0xFFFF));  // addiu s1, s1, -1
        if (i < n)
            words.push_back(word());
    }
    if (stores) {
        constexpr uint32_t kS4 = 20;
        for (uint32_t k = 1 + rng() % 2; k > 0; --k) {
            static constexpr uint32_t kOps[] = {0x28, 0x29, 0x2B};
            const uint32_t op = kOps[rng() % 3], size = op == 0x2B ? 4 : op == 0x29 ? 2 : 1;
            const uint32_t base = rng() % 8 ? kS4 : 0;
            const uint32_t imm = base ? (rng() % 16) * size + (rng() % 8 ? 0 : 1) : 0x7F00 + 4 * (rng() % 16);
            words.insert(words.begin() + rng() % (words.size() + 1), i_type(op, base, reg(), imm));
        }
        static constexpr uint16_t kStrides[] = {1, 2, 4, 8, 0x40, 0x1000};
        words.insert(words.begin() + rng() % (words.size() + 1), i_type(0x09, kS4, kS4, kStrides[rng() % 6]));
    }
    const uint32_t back = uint32_t(-int32_t(words.size() + 1));
    switch (rng() % 6) {
    case 0: words.push_back(i_type(0x07, kS1, 0, back)); break;              // bgtz s1
    case 1: words.push_back(i_type(0x01, kS1, 1, back)); break;              // bgez s1
    case 2: words.push_back(i_type(0x04, reg(), reg(), back)); break;        // beq
    case 3: words.push_back(i_type(0x01, reg(), 0, back)); break;            // bltz
    default: words.push_back(i_type(0x05, kS1, 0, back)); break;             // bne s1, zero
    }
    words.push_back(word());
    if (nested) {
        constexpr uint32_t kS2 = 18, kS3 = 19;
        const std::vector<uint32_t> outer = {
            i_type(0x0C, kS2, kS1, 7),       // andi s1, s2, 7
            i_type(0x09, kS1, kS1, 1),       // addiu s1, s1, 1
            i_type(0x09, kS2, kS2, 0xFFFF),  // addiu s2, s2, -1
            i_type(0x04, 0, 0, 1),           // beq zero, zero, loop
            0,                               // nop
        };
        words.insert(words.begin(), outer.begin(), outer.end());
        words.push_back(i_type(0x09, kS3, kS3, 1));  // addiu s3, s3, 1
        words.push_back(i_type(0x07, kS2, 0, uint32_t(-int32_t(words.size() + 1))));  // bgtz s2, outer
        words.push_back(0);  // nop
    }
    words.push_back(0x0000000Cu);  // syscall
    return {{kCodeAt, words}};
}

// Whichever stops its turns (the budget, the branch falling through, a device deadline, the run's
// instruction count yielding, the host poll falling due, the batch filling up), a random pure loop
// ends its lines translated as in the block loop, every register and count in place, whether the
// block loop enters it or an outer loop's translated code does.
uint32_t s_loop_seed = 0;
TEST(JitBlocks, RandomPureLoopsIntoThemselvesEndTheirLinesWhereTheBlockLoopDoes)
{
    if (!psx_jit_available())
        GTEST_SKIP() << "no translator on this host";
    std::mt19937 rng(11);
    for (uint32_t c = 0; c < 300; ++c) {
        const std::vector<Placed> code = pure_loop(rng, c % 2 == 1);
        s_loop_seed = rng();
        SCOPED_TRACE("loop " + std::to_string(c) + (c % 2 ? ", inside an outer loop" : ""));
        compare_chained_lines(
            code,
            [](InterpChain& chain, uint32_t n) {
                if (n == 0) {
                    std::mt19937 regs(s_loop_seed);
                    for (uint32_t r = 1; r < 32; ++r)
                        s_ctx.gpr[r] = regs() % 3 ? regs() : regs() % 64;
                }
                s_ctx.gpr[17] = n % 3 == 0 ? 1 + n % 11 : 1000000;
                s_ctx.gpr[18] = n % 4 == 0 ? 1 + n % 5 : 1000000;
                // The host poll falls due in its own lines only.
                g_irq_quiet.fast_maintenance = 0;
                switch (n % 5) {
                case 1: psx_next_service_cycle = psx_get_cycle_count() + 3 + (s_loop_seed + 7 * n) % 90; break;
                case 2: chain.insns = kDirtyGuardInsns - 30 - 7 * (n % 13); break;
                case 3: chain.insns = 4096 * (1 + n % 3) - 20 - 5 * (n % 7); break;
                case 4: g_irq_quiet.fast_maintenance = kIrqPollEvery - 2 - n % 13; break;
                default: break;
                }
            },
            0);
        if (HasFatalFailure())
            return;
    }
}

// The loop's short body while each line ends at its closing branch (the block loop enters it every
// time, so its code gains nothing): it runs interpreted again, translated anew after waits that
// grow, up to a bound. Once lines go round it in translated code its code stays, and when that
// ends the wait starts short again.
TEST(JitBlocks, AShortBodyOnlyTheBlockLoopEntersWaitsLongerEachTimeBeforeItIsTranslatedAgain)
{
    if (!psx_jit_available())
        GTEST_SKIP() << "no translator on this host";
    place_code(kSelfLoop);
    const int32_t enabled_was = g_psx_jit_enabled;
    g_psx_jit_enabled = 1;
    psx_jit_flush();
    s_ctx.gpr[8] = 1000000;
    s_ctx.gpr[14] = kDataLo;
    struct Counts {
        uint64_t translated, entered, turns;
    };
    const auto lines = [](uint32_t n, bool chained) {
        const JitStats before = psx_jit_stats();
        for (uint32_t k = 0; k < n; ++k) {
            InterpChain chain = {dirty_chain_go_on, 0, 0, false, 0};
            InterpLineEnd last{};
            interp_run_line(&s_ctx, kCodeAt, chained ? 5000 : 64, 0, &last, chained ? &chain : nullptr);
        }
        const JitStats after = psx_jit_stats();
        return Counts{after.translated - before.translated, after.entered - before.entered, after.turns - before.turns};
    };
    const Counts alone = lines(3000, false);
    EXPECT_GE(alone.translated, 3u) << "the body should be translated again after each wait";
    EXPECT_LE(alone.translated, 8u) << "the waits should grow";
    EXPECT_LT(alone.entered, 3000u / 4) << "the body should mostly run interpreted";
    const Counts going_round = lines(6, true);
    EXPECT_EQ(going_round.translated, 1u) << "a body going round into itself should be translated and kept";
    EXPECT_GT(lines(1, true).turns, 500u) << "the line should go round in translated code";
    EXPECT_GE(lines(300, false).translated, 1u) << "the wait should have started short again";
    g_psx_jit_enabled = enabled_was;
}

// A loop storing twice per turn, with every other line run while the last word store is tracked
// (a switch that makes every store the bus's): no store is made in line on the strength of
// another line's or an earlier store's look at the switches, and the last store tracked is the
// block loop's.
TEST(JitBlocks, ALoopStoringTwiceLeavesTrackedStoresToTheBus)
{
    if (!psx_jit_available())
        GTEST_SKIP() << "no translator on this host";
    const std::vector<Placed> code = {{kCodeAt,
                                       {
                                           i_type(0x09, 8, 8, 0xFFFF),   // addiu t0, t0, -1
                                           i_type(0x2B, 14, 8, 8),       // sw t0, 8(t6)
                                           r_type(12, 8, 12, 0, 0x26),   // xor t4, t4, t0
                                           i_type(0x2B, 14, 12, 0),      // sw t4, 0(t6)
                                           i_type(0x05, 8, 0, 0xFFFB),   // bne t0, zero, loop
                                           r_type(13, 12, 13, 0, 0x21),  // addu t5, t5, t4
                                           0x0000000Cu,                  // syscall
                                       }}};
    compare_chained_lines(code, [](InterpChain&, uint32_t n) { g_psx_track_last_store = n % 2; }, 1000);
}

// What the stores of the last line left, folded into registers every line's values take in (s5,
// s6, s7): the RAM of 64 KiB from `base` and from kDataLo on (clipped at the end of RAM) and the
// pages noted written there (then cleared), the stores counted, the last store's pc, the watched
// word's notes and the kernel pages' writes.
void fold_stores(uint32_t n, uint32_t base)
{
    static uint64_t s_stores0, s_watched0;
    static uint32_t s_kernel0;
    if (n == 0) {
        s_stores0 = g_guest_store_count;
        s_watched0 = g_d44_seq;
        s_kernel0 = g_dirty_ram_code_gen;
        g_debug_last_store_pc = 0;
    }
    uint32_t crc = 0, noted = 0;
    for (uint32_t from : {base, kDataLo}) {
        const uint32_t off = from & 0x1FFFFC & g_psx_ram_mask, len = std::min(0x10000u, g_psx_ram_mask + 1 - off);
        crc = crc * 31 + crc32_compute(memory_ram_view() + off, len);
        for (uint32_t page = off >> PSX_RAM_PAGE_SHIFT; page <= (off + len - 1) >> PSX_RAM_PAGE_SHIFT; ++page) {
            noted = noted * 3 + g_psx_ram_page_written[page];
            g_psx_ram_page_written[page] = 0;
        }
    }
    s_ctx.gpr[21] = crc;
    s_ctx.gpr[22] = uint32_t(g_guest_store_count - s_stores0) * 0x9E3779B9u ^ g_debug_last_store_pc ^
                    uint32_t(g_d44_seq - s_watched0) << 24 ^ (g_dirty_ram_code_gen - s_kernel0) << 16;
    s_ctx.gpr[23] = noted;
}

// A loop into itself storing through a base (t7) that moves on by a stride (t3) every turn, which the
// translated code runs in host registers while its stores find RAM they may write: its lines end
// alike, with the same RAM, store counts, last store pc and page notes, wherever the stores go
// (across pages, into the code's own page, whose marks each store drops, into kernel RAM, which is
// watched, onto the watched word, out of RAM or misaligned part way), with deadlines a few cycles
// apart or the timer's interrupt, and inside an outer loop that enters it again and again.
TEST(JitBlocks, LoopsStoringThroughAMovingBaseEndTheirLinesWhereTheBlockLoopDoes)
{
    if (!psx_jit_available())
        GTEST_SKIP() << "no translator on this host";
    struct Case {
        const char* what;
        uint32_t store;  // the store's opcode and value register
        uint32_t value;
        int32_t stride;
        uint32_t base;
        BeforeLine before_line;
        bool nested;
    };
    static const PsxRamStoreGuards s_guards = psx_ram_store_guards();
    const auto none = [](InterpChain&, uint32_t) {};
    const Case cases[] = {
        {"bytes into RAM", 0x28, 12, 1, kDataLo + 0x100, none, false},
        {"words across pages", 0x2B, 12, 4, kDataLo + 0x1000 - 0x40, none, false},
        {"words a page apart", 0x2B, 12, 0x1000, kDataLo, none, false},
        {"halfwords into the code's own page", 0x29, 12, 2, kCodeAt + 0x100, none, false},
        {"words from the code's page on into the next", 0x2B, 12, 4, kCodeAt + 0x1000 - 0x40, none, false},
        {"words into kernel RAM", 0x2B, 12, 4, 0x80008000u, none, false},
        {"words onto the watched word", 0x2B, 12, 4, 0x80000000u | (s_guards.traced_word - 0x40), none, false},
        {"the watched value now and then", 0x2B, 9, 4, kDataLo + 0x100,
         [](InterpChain&, uint32_t n) { s_ctx.gpr[9] = n % 3 ? n : s_guards.traced_value; }, false},
        {"words out of RAM part way", 0x2B, 12, 0x10, 0x807FFF00u, none, false},
        {"words a megabyte apart, out of RAM and on", 0x2B, 12, 0x100000, 0x80680000u, none, false},
        {"halfwords a byte apart: misaligned every other turn", 0x29, 12, 1, kDataLo + 0x100, none, false},
        {"bytes with deadlines a few cycles apart", 0x28, 12, 1, kDataLo + 0x100,
         [](InterpChain&, uint32_t n) { psx_next_service_cycle = psx_get_cycle_count() + 1 + n % 23; }, false},
        {"words with the timer's interrupt raised inside the lines", 0x2B, 12, 4, kDataLo + 0x100,
         [](InterpChain&, uint32_t n) { timer0_irq_at(200 + 37 * (n % 11)); },
         false},
        {"bytes inside an outer loop", 0x28, 12, 1, kDataLo + 0x100, none, true},
        {"halfwords into the code's own page inside an outer loop", 0x29, 12, 2, kCodeAt + 0x100, none, true},
        {"words from the code's page on inside an outer loop", 0x2B, 12, 4, kCodeAt + 0x1000 - 0x40, none, true},
    };
    static const Case* s_case;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        s_case = &c;
        std::vector<uint32_t> words = {
            i_type(0x09, 8, 8, 0xFFFF),              // addiu t0, t0, -1
            r_type(12, 8, 12, 0, 0x26),              // xor t4, t4, t0
            i_type(c.store, 15, c.value, 0),         // sb/sh/sw value, 0(t7)
            r_type(15, 11, 15, 0, 0x21),             // addu t7, t7, t3
            i_type(0x05, 8, 0, 0xFFFB),              // bne t0, zero, loop
            r_type(13, 12, 13, 0, 0x21),             // addu t5, t5, t4
        };
        if (c.nested) {
            // Before each entry t0 is 1-8, counted down by s2.
            constexpr uint32_t kS2 = 18;
            words.insert(words.begin(), {
                                            i_type(0x0C, kS2, 8, 7),          // andi t0, s2, 7
                                            i_type(0x09, 8, 8, 1),            // addiu t0, t0, 1
                                            i_type(0x09, kS2, kS2, 0xFFFF),   // addiu s2, s2, -1
                                        });
            words.push_back(i_type(0x07, kS2, 0, uint16_t(-int16_t(words.size() + 1))));  // bgtz s2, outer
            words.push_back(0);                                                           // nop
        }
        words.push_back(0x0000000Cu);  // syscall
        compare_chained_lines({{kCodeAt, words}},
                              [](InterpChain& chain, uint32_t n) {
                                  fold_stores(n, s_case->base - 0x40);
                                  s_ctx.gpr[15] = s_case->base;
                                  s_ctx.gpr[11] = uint32_t(s_case->stride);
                                  s_ctx.gpr[18] = 1000000;
                                  s_case->before_line(chain, n);
                              },
                              c.nested ? 100 : 20);
    }
    timer0_off();
}

// The random pure loops above with stores as well, through a base that starts each line in
// RAM, beside the code in its page, short of a page's end, short of the watched word or short of
// the end of RAM: the same lines, RAM, store counts, last store pc and page notes as the block
// loop's.
TEST(JitBlocks, RandomStoringLoopsIntoThemselvesEndTheirLinesWhereTheBlockLoopDoes)
{
    if (!psx_jit_available())
        GTEST_SKIP() << "no translator on this host";
    static const PsxRamStoreGuards s_guards = psx_ram_store_guards();
    static const uint32_t kBases[] = {kDataLo + 0x800, kCodeAt + 0x800, kDataLo + 0x1000 - 0x20,
                                      0x80000000u | (s_guards.traced_word - 0x20), 0x807FFFF0u};
    static uint32_t s_base;
    std::mt19937 rng(23);
    for (uint32_t c = 0; c < 200; ++c) {
        const std::vector<Placed> code = pure_loop(rng, c % 2 == 1, true);
        s_loop_seed = rng();
        s_base = kBases[c / 2 % std::size(kBases)];
        SCOPED_TRACE("loop " + std::to_string(c) + (c % 2 ? ", inside an outer loop" : ""));
        compare_chained_lines(
            code,
            [](InterpChain& chain, uint32_t n) {
                if (n == 0) {
                    std::mt19937 regs(s_loop_seed);
                    for (uint32_t r = 1; r < 32; ++r)
                        s_ctx.gpr[r] = regs() % 3 ? regs() : regs() % 64;
                }
                fold_stores(n, s_base - 0x40);
                s_ctx.gpr[20] = s_base + (n % 7 == 6 ? 1 : 0);
                s_ctx.gpr[17] = n % 3 == 0 ? 1 + n % 11 : 1000000;
                s_ctx.gpr[18] = n % 4 == 0 ? 1 + n % 5 : 1000000;
                g_irq_quiet.fast_maintenance = 0;
                switch (n % 5) {
                case 1: psx_next_service_cycle = psx_get_cycle_count() + 3 + (s_loop_seed + 7 * n) % 90; break;
                case 2: chain.insns = kDirtyGuardInsns - 30 - 7 * (n % 13); break;
                case 4: g_irq_quiet.fast_maintenance = kIrqPollEvery - 2 - n % 13; break;
                default: break;
                }
            },
            0);
        if (HasFatalFailure())
            return;
    }
}

// Loops storing into their own page (t7 its start): every store clears the page's marks, so each
// turn runs with the marks its words set set ahead; a store into a word of the loop itself must
// still be seen, and a turn that stops early (an address error, a misaligned JR) must leave the
// marks of the words it did not run as they were. Lines, marks and counts as the block loop's.
TEST(JitBlocks, LoopsStoringBesideTheirCodeEndTheirLinesAndMarksWhereTheBlockLoopDoes)
{
    if (!psx_jit_available())
        GTEST_SKIP() << "no translator on this host";
    const uint32_t addu_t5 = r_type(13, 12, 13, 0, 0x21), or_t4 = r_type(12, 8, 12, 0, 0x25);
    struct Case {
        const char* what;
        std::vector<uint32_t> words;
        uint32_t t2;  // a word the loop stores into itself
        uint64_t min_turns;
    };
    const Case cases[] = {
        {"data stored beside the loop",
         {
             i_type(0x09, 8, 8, 0xFFFF),    // addiu t0, t0, -1
             i_type(0x2B, 15, 8, 0x800),    // sw t0, 0x800(t7)
             r_type(12, 8, 12, 0, 0x26),    // xor t4, t4, t0
             i_type(0x28, 15, 12, 0x901),   // sb t4, 0x901(t7)
             i_type(0x05, 8, 0, 0xFFFB),    // bne t0, zero, loop
             addu_t5,                       // addu t5, t5, t4
             0x0000000Cu,                   // syscall
         },
         0, 1000},
        {"every other turn's store into another page",
         {
             i_type(0x09, 8, 8, 0xFFFF),    // addiu t0, t0, -1
             i_type(0x0C, 8, 9, 1),         // andi t1, t0, 1
             r_type(0, 9, 9, 0, 0x23),      // subu t1, zero, t1
             r_type(14, 15, 11, 0, 0x26),   // xor t3, t6, t7
             r_type(11, 9, 11, 0, 0x24),    // and t3, t3, t1
             r_type(11, 14, 11, 0, 0x26),   // xor t3, t3, t6: t7 or t6
             i_type(0x2B, 11, 8, 0x800),    // sw t0, 0x800(t3)
             r_type(12, 8, 12, 0, 0x26),    // xor t4, t4, t0
             i_type(0x05, 8, 0, 0xFFF7),    // bne t0, zero, loop
             addu_t5,
             0x0000000Cu,
         },
         0, 1000},
        {"a later body word rewritten every other turn",
         {
             i_type(0x09, 8, 8, 0xFFFF),    // addiu t0, t0, -1
             i_type(0x0C, 8, 9, 1),         // andi t1, t0, 1
             r_type(9, 10, 9, 0, 0x21),     // addu t1, t1, t2: or t4 or xor t4
             i_type(0x2B, 15, 9, 16),       // sw t1, 16(t7): the next word
             or_t4,                         // or t4, t4, t0 / xor t4, t4, t0
             i_type(0x2B, 15, 12, 0x800),   // sw t4, 0x800(t7)
             i_type(0x05, 8, 0, 0xFFF9),    // bne t0, zero, loop
             addu_t5,
             0x0000000Cu,
         },
         or_t4, 0},
        // In a turn after the marks were dropped, the later word is not yet run: storing into it
        // is storing beside the code, which the turn after, with all words run, is not.
        {"a later body word stored as it was",
         {
             i_type(0x2B, 15, 10, 12),      // sw t2, 12(t7): the word at 12, as it is
             i_type(0x09, 8, 8, 0xFFFF),    // addiu t0, t0, -1
             r_type(12, 8, 12, 0, 0x26),    // xor t4, t4, t0
             r_type(12, 8, 12, 0, 0x21),    // addu t4, t4, t0
             i_type(0x05, 8, 0, 0xFFFB),    // bne t0, zero, loop
             addu_t5,
             0x0000000Cu,
         },
         r_type(12, 8, 12, 0, 0x21), 20},
        {"the delay slot rewritten every other turn",
         {
             i_type(0x09, 8, 8, 0xFFFF),    // addiu t0, t0, -1
             i_type(0x0C, 8, 9, 1),         // andi t1, t0, 1
             r_type(0, 9, 9, 1, 0x00),      // sll t1, t1, 1
             r_type(9, 10, 9, 0, 0x21),     // addu t1, t1, t2: addu t5 or subu t5
             i_type(0x2B, 15, 9, 24),       // sw t1, 24(t7): the slot
             i_type(0x05, 8, 0, 0xFFFA),    // bne t0, zero, loop
             addu_t5,                       // addu t5, t5, t4 / subu t5, t5, t4
             0x0000000Cu,
         },
         addu_t5, 0},
        {"an address error after the store now and then",
         {
             i_type(0x09, 8, 8, 0xFFFF),    // addiu t0, t0, -1
             i_type(0x2B, 15, 8, 0x800),    // sw t0, 0x800(t7)
             i_type(0x0C, 8, 9, 0x40),      // andi t1, t0, 0x40
             r_type(0, 9, 9, 6, 0x02),      // srl t1, t1, 6
             r_type(9, 14, 9, 0, 0x21),     // addu t1, t1, t6
             i_type(0x23, 9, 12, 0),        // lw t4, 0(t1)
             r_type(12, 8, 12, 0, 0x26),    // xor t4, t4, t0
             i_type(0x05, 8, 0, 0xFFF8),    // bne t0, zero, loop
             addu_t5,
             0x0000000Cu,
         },
         0, 20},
        {"a JR back to the start, misaligned now and then",
         {
             i_type(0x09, 8, 8, 0xFFFF),    // addiu t0, t0, -1
             i_type(0x2B, 15, 8, 0x800),    // sw t0, 0x800(t7)
             i_type(0x0C, 8, 9, 0x100),     // andi t1, t0, 0x100
             r_type(0, 9, 9, 8, 0x02),      // srl t1, t1, 8
             r_type(9, 15, 9, 0, 0x21),     // addu t1, t1, t7
             r_type(9, 0, 0, 0, 0x08),      // jr t1
             addu_t5,
         },
         0, 20},
    };
    static uint32_t s_t2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        s_t2 = c.t2;
        compare_chained_lines({{kCodeAt, c.words}},
                              [](InterpChain&, uint32_t) {
                                  s_ctx.gpr[15] = kCodeAt;
                                  s_ctx.gpr[10] = s_t2;
                              },
                              c.min_turns);
    }
}

// Loops whose branch has a store in its delay slot (a plain RAM store is made in line): into
// another page, beside the loop in its own page (which leaves the page's marks), over a word of the
// loop itself every other turn, and misaligned now and then (the address error is raised in the
// delay slot): the lines end where the block loop ends them, with the same exception state.
TEST(JitBlocks, AStoreInABranchDelaySlotEndsItsLinesWhereTheBlockLoopDoes)
{
    if (!psx_jit_available())
        GTEST_SKIP() << "no translator on this host";
    const uint32_t or_t4 = r_type(12, 8, 12, 0, 0x25);
    struct Case {
        const char* what;
        std::vector<uint32_t> words;
        uint64_t min_turns;
    };
    const Case cases[] = {
        {"a halfword into another page",
         {
             i_type(0x09, 8, 8, 0xFFFF),   // addiu t0, t0, -1
             r_type(12, 8, 12, 0, 0x26),   // xor t4, t4, t0
             i_type(0x05, 8, 0, 0xFFFD),   // bne t0, zero, loop
             i_type(0x29, 14, 12, 0x802),  // sh t4, 0x802(t6)
             0x0000000Cu,                  // syscall
         },
         1000},
        {"a byte beside the loop",
         {
             i_type(0x09, 8, 8, 0xFFFF),   // addiu t0, t0, -1
             r_type(12, 8, 12, 0, 0x26),   // xor t4, t4, t0
             i_type(0x05, 8, 0, 0xFFFD),   // bne t0, zero, loop
             i_type(0x28, 15, 12, 0x901),  // sb t4, 0x901(t7)
             0x0000000Cu,
         },
         1000},
        {"a word over the loop's own fourth word every other turn",
         {
             i_type(0x09, 8, 8, 0xFFFF),  // addiu t0, t0, -1
             i_type(0x0C, 8, 9, 1),       // andi t1, t0, 1
             r_type(9, 10, 9, 0, 0x21),   // addu t1, t1, t2: or t4 or xor t4
             or_t4,                       // or t4, t4, t0 / xor t4, t4, t0
             i_type(0x05, 8, 0, 0xFFFB),  // bne t0, zero, loop
             i_type(0x2B, 15, 9, 12),     // sw t1, 12(t7)
             0x0000000Cu,
         },
         0},
        {"a word misaligned now and then",
         {
             i_type(0x09, 8, 8, 0xFFFF),  // addiu t0, t0, -1
             i_type(0x0C, 8, 9, 0x40),    // andi t1, t0, 0x40
             r_type(0, 9, 9, 6, 0x02),    // srl t1, t1, 6
             r_type(9, 14, 9, 0, 0x21),   // addu t1, t1, t6
             r_type(12, 8, 12, 0, 0x26),  // xor t4, t4, t0
             i_type(0x05, 8, 0, 0xFFFA),  // bne t0, zero, loop
             i_type(0x2B, 9, 12, 0),      // sw t4, 0(t1)
             0x0000000Cu,
         },
         20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        compare_chained_lines({{kCodeAt, c.words}},
                              [](InterpChain&, uint32_t) {
                                  s_ctx.gpr[15] = kCodeAt;
                                  s_ctx.gpr[10] = r_type(12, 8, 12, 0, 0x25);
                              },
                              c.min_turns);
    }
}

// Two blocks on two pages going into each other (translated code goes on into the other block's
// code with the rule's tests and the block link's made in line), every other line under one of
// the rule's target tests that end it, or with guest time frozen (the interrupt check then makes
// none of its tests): the lines end where the block loop ends them, with the same counts.
TEST(JitBlocks, TwoBlocksGoingIntoEachOtherEndTheirLinesWhereTheBlockLoopDoes)
{
    if (!psx_jit_available())
        GTEST_SKIP() << "no translator on this host";
    constexpr uint32_t kOther = kCodeAt + 0x1100;  // apart in the instruction cache too
    const std::vector<Placed> code = {
        {kCodeAt,
         {
             i_type(0x09, 8, 8, 0xFFFF),                        // addiu t0, t0, -1
             r_type(12, 8, 12, 0, 0x26),                        // xor t4, t4, t0
             r_type(13, 12, 13, 0, 0x21),                       // addu t5, t5, t4
             i_type(0x05, 8, 0, (kOther - kCodeAt - 16) >> 2),  // bne t0, zero, other
             i_type(0x09, 12, 12, 3),                           // addiu t4, t4, 3
             0x0000000Cu,                                       // syscall
         }},
        {kOther,
         {
             r_type(12, 13, 12, 0, 0x26),               // xor t4, t4, t5
             i_type(0x09, 13, 13, 5),                   // addiu t5, t5, 5
             (0x02u << 26) | ((kCodeAt >> 2) & 0x3FFFFFF),  // j start
             r_type(13, 12, 13, 0, 0x21),               // addu t5, t5, t4
         }},
    };
    struct Case {
        const char* what;
        BeforeLine before_line;
        uint64_t min_turns = 1000;  // fewer where the line ends a few steps in
    };
    static const auto mark_pages = [](bool other) {
        g_dirty_interp_all = 0;
        dirty_ram_set_bitmap_words(nullptr, 0);
        dirty_ram_mark_executable_range(kCodeAt & 0x1FFFFF, 0x1000);
        if (other)
            dirty_ram_mark_executable_range(kOther & 0x1FF000, 0x1000);
    };
    const Case cases[] = {
        {"every page interpreted", [](InterpChain&, uint32_t) { g_dirty_interp_all = 1; }},
        {"the other page not marked", [](InterpChain&, uint32_t n) { mark_pages(n % 2 == 0); }},
        {"the chain's stop there", [](InterpChain& c, uint32_t n) { c.stop = n % 2 ? kOther : 0; }},
        {"no hand-offs", [](InterpChain& c, uint32_t n) { c.no_handoff = n % 2 != 0; }},
        {"a call bail pending", [](InterpChain&, uint32_t n) { g_psx_call_bail = n % 2; }},
        {"guest time frozen", [](InterpChain&, uint32_t n) { g_psx_guest_time_frozen = n % 2; }},
        {"the host poll falling due a few steps in",
         [](InterpChain&, uint32_t n) { g_irq_quiet.fast_maintenance = kIrqPollEvery - 2 - n % 13; }, 50},
        {"the device deadline a few steps in",
         [](InterpChain&, uint32_t n) { psx_next_service_cycle = psx_get_cycle_count() + 20 + n % 37; }, 50},
        {"the code dropped", [](InterpChain&, uint32_t n) {
             if (n % 3 == 1)
                 psx_jit_flush();
         }},
    };
    const int32_t all_was = g_dirty_interp_all;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        compare_chained_lines(code, c.before_line, c.min_turns);
        g_dirty_interp_all = all_was;
        g_psx_call_bail = 0;
        g_psx_guest_time_frozen = 0;
    }
}

// A loop calling a routine on another page with JAL (the routine returns with JR), every other line
// with the call one the block loop does not make in line (the callee's page not marked, an overlay
// loader to hand callees to): the lines end where the block loop ends them.
TEST(JitBlocks, ACallTheBlockLoopMakesInLineOrNotEndsItsLinesWhereTheBlockLoopDoes)
{
    if (!psx_jit_available())
        GTEST_SKIP() << "no translator on this host";
    constexpr uint32_t kCallee = kCodeAt + 0x1100;
    const std::vector<Placed> code = {
        {kCodeAt,
         {
             i_type(0x09, 8, 8, 0xFFFF),                     // addiu t0, t0, -1
             r_type(12, 8, 12, 0, 0x26),                     // xor t4, t4, t0
             (0x03u << 26) | ((kCallee >> 2) & 0x3FFFFFF),   // jal callee
             r_type(13, 12, 13, 0, 0x21),                    // addu t5, t5, t4
             (0x02u << 26) | ((kCodeAt >> 2) & 0x3FFFFFF),   // j start
             i_type(0x09, 12, 12, 3),                        // addiu t4, t4, 3
         }},
        {kCallee,
         {
             r_type(12, 13, 12, 0, 0x26),  // xor t4, t4, t5
             r_type(31, 0, 0, 0, 0x08),    // jr ra
             r_type(13, 31, 13, 0, 0x21),  // addu t5, t5, ra
         }},
    };
    struct Case {
        const char* what;
        BeforeLine before_line;
    };
    const Case cases[] = {
        {"every page interpreted", [](InterpChain&, uint32_t) { g_dirty_interp_all = 1; }},
        {"the callee's page not marked",
         [](InterpChain&, uint32_t n) {
             g_dirty_interp_all = 0;
             dirty_ram_set_bitmap_words(nullptr, 0);
             dirty_ram_mark_executable_range(kCodeAt & 0x1FF000, n % 2 ? 0x1000 : 0x2000);
         }},
        {"an overlay loader",
         [](InterpChain&, uint32_t n) {
             g_dirty_interp_all = 1;
             g_psx_guest_serving = n % 2;
         }},
    };
    const int32_t all_was = g_dirty_interp_all, overlays_was = g_psx_guest_serving;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        compare_chained_lines(code, c.before_line, 100);
        g_dirty_interp_all = all_was;
        g_psx_guest_serving = overlays_was;
    }
}

// Three blocks on three pages going round, every other round by way of a fourth block decoded into
// the second one's block slot, all of them pure words and jumps: the exit going on into the second
// block again while nothing was called must find its slot decoded anew (and not run the block
// that took the slot over), as the block loop does.
TEST(JitBlocks, AnExitGoingOnIntoABlockWhoseSlotWasDecodedAnewEndsItsLinesWhereTheBlockLoopDoes)
{
    if (!psx_jit_available())
        GTEST_SKIP() << "no translator on this host";
    constexpr uint32_t kSecond = kCodeAt + 0x1100, kThird = kCodeAt + 0x2200;
    constexpr uint32_t kSecondsSlot = 0x80017198;  // another page, another cache line, kSecond's block slot
    const auto j = [](uint32_t to) { return (0x02u << 26) | ((to >> 2) & 0x3FFFFFF); };
    const std::vector<Placed> code = {
        {kCodeAt,
         {
             i_type(0x09, 8, 8, 0xFFFF),   // addiu t0, t0, -1
             r_type(12, 8, 12, 0, 0x26),   // xor t4, t4, t0
             j(kSecond),                   // j second
             r_type(13, 12, 13, 0, 0x21),  // addu t5, t5, t4
         }},
        {kSecond,
         {
             r_type(12, 13, 12, 0, 0x26),  // xor t4, t4, t5
             i_type(0x09, 13, 13, 5),      // addiu t5, t5, 5
             j(kThird),                    // j third
             r_type(13, 12, 13, 0, 0x21),  // addu t5, t5, t4
         }},
        {kThird,
         {
             i_type(0x0C, 8, 9, 1),                                    // andi t1, t0, 1
             i_type(0x05, 9, 0, ((kSecondsSlot - kThird - 8) >> 2)),  // bne t1, zero, fourth
             r_type(13, 12, 13, 0, 0x21),                              // addu t5, t5, t4
             j(kCodeAt),                                               // j start
             i_type(0x09, 12, 12, 7),                                  // addiu t4, t4, 7
         }},
        {kSecondsSlot,
         {
             i_type(0x09, 12, 12, 3),      // addiu t4, t4, 3
             j(kCodeAt),                   // j start
             r_type(13, 13, 12, 0, 0x26),  // xor t5, t5, t4
         }},
    };
    compare_chained_lines(code, [](InterpChain&, uint32_t) {}, 1000);
}

// Three blocks on three pages going round, the third one changed before every other line (after the
// line before went on into it from the second): its translation taken over by a fourth block holding
// its words (their addresses hashed alike), which runs a short line first, or its page's marks
// dropped. The exit going on into the third block while nothing was called must find it no longer
// translated, not run the fourth block's code for it, or enter it with its marks set ahead.
TEST(JitBlocks, AnExitGoingOnIntoABlockChangedSinceEndsItsLinesWhereTheBlockLoopDoes)
{
    if (!psx_jit_available())
        GTEST_SKIP() << "no translator on this host";
    static constexpr uint32_t kSecond = kCodeAt + 0x1100, kThird = kCodeAt + 0x2200;
    static constexpr uint32_t kFourth = kThird ^ 0x40040;  // another page, block slot and cache line
    const auto j = [](uint32_t to) { return (0x02u << 26) | ((to >> 2) & 0x3FFFFFF); };
    // The fourth block's code passes the test of the third one's words, but branches elsewhere.
    const std::vector<uint32_t> third = {
        r_type(12, 13, 12, 0, 0x23),                                           // subu t4, t4, t5
        i_type(0x04, 0, 0, uint32_t(int32_t(kCodeAt - kThird - 8) >> 2)),  // beq zero, zero, start
        i_type(0x09, 13, 13, 9),                                               // addiu t5, t5, 9
    };
    const std::vector<Placed> code = {
        {kCodeAt,
         {
             i_type(0x09, 8, 8, 0xFFFF),   // addiu t0, t0, -1
             r_type(12, 8, 12, 0, 0x26),   // xor t4, t4, t0
             j(kSecond),                   // j second
             r_type(13, 12, 13, 0, 0x21),  // addu t5, t5, t4
         }},
        {kSecond,
         {
             r_type(12, 13, 12, 0, 0x26),  // xor t4, t4, t5
             i_type(0x09, 13, 13, 5),      // addiu t5, t5, 5
             j(kThird),                    // j third
             r_type(13, 12, 13, 0, 0x21),  // addu t5, t5, t4
         }},
        {kThird, third},
        {kFourth, third},
    };
    struct Case {
        const char* what;
        BeforeLine before_line;
    };
    static const Case cases[] = {
        {"its translation taken over",
         [](InterpChain&, uint32_t n) {
             InterpLineEnd last{};
             if (n % 2)
                 interp_run_line(&s_ctx, kFourth, 4, 0, &last, nullptr);
         }},
        {"its page's marks dropped",
         [](InterpChain&, uint32_t n) {
             if (n % 2)
                 dirty_ram_drop_exec_marks((kThird & 0x1FFFFF) >> PSX_PAGE_SHIFT);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        compare_chained_lines(code, c.before_line, 1000);
    }
}

// The first words of a round of the ring and calls fixtures: the round's counter counted down
// (t0) and folded into t4, with `store_beside` t4 stored at code + `beside` in four rounds of
// eight and a page 64 KiB on in the others, then the counter's low bits in t1.
std::vector<uint32_t> round_head(bool store_beside, uint32_t beside)
{
    std::vector<uint32_t> w = {
        i_type(0x09, 8, 8, 0xFFFF),  // addiu t0, t0, -1
        r_type(12, 8, 12, 0, 0x26),  // xor t4, t4, t0
    };
    if (store_beside) {
        w.push_back(i_type(0x0C, 8, 11, 4));                             // andi t3, t0, 4
        w.push_back(r_type(0, 11, 11, 14, 0x00));                        // sll t3, t3, 14
        w.push_back(i_type(0x0F, 0, 15, kCodeAt >> 16));                 // lui t7, %hi(code)
        w.push_back(r_type(15, 11, 15, 0, 0x21));                        // addu t7, t7, t3
        w.push_back(i_type(0x2B, 15, 12, (kCodeAt & 0xFFFF) + beside));  // sw t4, beside(t7)
    }
    w.push_back(i_type(0x0C, 8, 9, 3));  // andi t1, t0, 3
    return w;
}

// A ring of four blocks on one page going round one after another: the first (with a RAM store
// beside the code every other four rounds when `store_beside`) branches to the second, a loop into itself, or on to the
// fourth; the second falls through to the third, a jump to the fourth, which branches back to the
// first or falls through to a syscall.
std::vector<Placed> ring_code(bool store_beside)
{
    const auto j = [](uint32_t to) { return (0x02u << 26) | ((to >> 2) & 0x3FFFFFF); };
    const auto branch = [](uint32_t at, uint32_t to) { return uint32_t(int32_t(to - at - 4) >> 2) & 0xFFFF; };
    std::vector<uint32_t> w = round_head(store_beside, 0x800);  // beside: in the code's page
    const uint32_t at_branch = kCodeAt + 4 * uint32_t(w.size());
    const uint32_t fourth = at_branch + 8, second = fourth + 16;
    w.insert(w.end(), {
                          i_type(0x05, 9, 0, branch(at_branch, second)),   // bne t1, zero, second
                          r_type(13, 12, 13, 0, 0x21),                    // addu t5, t5, t4
                          // fourth:
                          i_type(0x09, 12, 12, 7),                        // addiu t4, t4, 7
                          i_type(0x05, 8, 0, branch(fourth + 4, kCodeAt)),  // bne t0, zero, first
                          r_type(13, 12, 13, 0, 0x26),                    // xor t5, t5, t4
                          0x0000000Cu,                                    // syscall
                          // second:
                          i_type(0x09, 9, 9, 0xFFFF),                     // addiu t1, t1, -1
                          r_type(13, 9, 13, 0, 0x26),                     // xor t5, t5, t1
                          i_type(0x05, 9, 0, 0xFFFD),                     // bne t1, zero, second
                          r_type(12, 13, 12, 0, 0x21),                    // addu t4, t4, t5
                          // third:
                          j(fourth),                                      // j fourth
                          r_type(12, 9, 12, 0, 0x26),                     // xor t4, t4, t1
                      });
    return {{kCodeAt, w}};
}

// What may end a line inside code that goes on from block to block while it calls nothing: a
// device deadline, the host poll, the instruction count's yield, the chain's stop at the first
// block, the timer's interrupt, device services inside calls that read the counts or rewrite the
// word at s_rewrite_at (dropping its page's marks), and stores beside the code, which keep them.
// `code(store_beside)` is the fixture; the lines end where the block loop ends them, with the same
// counts.
uint64_t s_ring_counts_at[3] = {};
uint32_t s_rewrite_at = 0;
void compare_lines_ended_inside(std::vector<Placed> (*code)(bool store_beside), uint32_t rewrite_at)
{
    s_rewrite_at = rewrite_at;
    struct Case {
        const char* what;
        bool store_beside;
        uint64_t min_turns;
        BeforeLine before_line;
    };
    static const Case cases[] = {
        {"nothing else", false, 1000, [](InterpChain&, uint32_t) {}},
        {"stores beside the code", true, 1000, [](InterpChain&, uint32_t) {}},
        {"a device deadline", false, 100,
         [](InterpChain&, uint32_t n) { psx_next_service_cycle = psx_get_cycle_count() + 40 + 13 * (n % 7); }},
        {"the host poll due", false, 100,
         [](InterpChain&, uint32_t n) { g_irq_quiet.fast_maintenance = kIrqPollEvery - 2 - n % 13; }},
        {"the instruction count's yield", false, 100,
         [](InterpChain& chain, uint32_t n) { chain.insns = kDirtyGuardInsns - 30 - 7 * (n % 13); }},
        {"the chain's stop at the first block", false, 100,
         [](InterpChain& chain, uint32_t n) { chain.stop = n % 2 ? kCodeAt : 0; }},
        {"the timer's interrupt", false, 100,
         [](InterpChain&, uint32_t n) { timer0_irq_at(200 + 37 * (n % 11)); }},
        {"services reading the counts", false, 100,
         [](InterpChain&, uint32_t n) {
             if (n == 0) {
                 s_ring_counts_at[0] = irq_quiet_path_entry();
                 s_ring_counts_at[1] = g_irq_quiet.path_fast_none;
                 s_ring_counts_at[2] = psx_ov_static_address_misses;
             }
             psx_cycle_sample_hook = [](uint64_t, uint32_t) {
                 s_ctx.gpr[12] ^= uint32_t((irq_quiet_path_entry() - s_ring_counts_at[0]) * 3 +
                                           (g_irq_quiet.path_fast_none - s_ring_counts_at[1]) * 5 +
                                           (psx_ov_static_address_misses - s_ring_counts_at[2]) * 7);
             };
             psx_cycle_sample_period = 300 + 37 * (n % 11);
             psx_next_service_cycle = psx_get_cycle_count() + 1;
         }},
        {"services rewriting a word of the code", false, 100,
         [](InterpChain&, uint32_t n) {
             psx_cycle_sample_hook = [](uint64_t, uint32_t) {
                 uint32_t w;
                 std::memcpy(&w, memory_ram_view() + (s_rewrite_at & 0x1FFFFF), 4);
                 psx_host_write_word(s_rewrite_at, w ^ (1u << 16));
             };
             psx_cycle_sample_period = 500 + 41 * (n % 7);
             psx_next_service_cycle = psx_get_cycle_count() + 1;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        compare_chained_lines(code(c.store_beside), c.before_line, c.min_turns);
        psx_cycle_sample_period = 0;
        psx_cycle_sample_hook = nullptr;
        timer0_off();
    }
}

// The ring's lines: its blocks go on into one another while they call nothing with only the tests
// that move with every step made. The rewritten word is the third block's slot, by turns xor t4
// with t1 or with t0 (rt 9 or 8).
TEST(JitBlocks, ARingOfBlocksOnOnePageEndsItsLinesWhereTheBlockLoopDoes)
{
    if (!psx_jit_available())
        GTEST_SKIP() << "no translator on this host";
    compare_lines_ended_inside(ring_code, kCodeAt + 0x38);
}

// A CRC-32 over the code's first 64 bytes, bit by bit, as compiled code makes it: the inner loop's
// branch goes back into the middle of the block decoded at the byte's load (which holds the inner
// loop's first turn), so the inner loop's own block begins inside that one. The CRC is stored at
// the data's first word and the round begins again.
const std::vector<Placed> kBitwiseCrc = {{kCodeAt,
                                          {
                                              i_type(0x0F, 0, 4, 0xEDB8),          // lui a0, 0xedb8
                                              i_type(0x0D, 4, 4, 0x8320),          // ori a0, a0, 0x8320
                                              i_type(0x0F, 0, 7, kCodeAt >> 16),   // lui a3, %hi(code)
                                              i_type(0x09, 7, 5, 64),              // addiu a1, a3, 64
                                              i_type(0x09, 0, 3, 0xFFFF),          // addiu v1, zero, -1
                                              i_type(0x24, 7, 2, 0),               // byte: lbu v0, 0(a3)
                                              i_type(0x09, 0, 16, 8),              // addiu s0, zero, 8
                                              r_type(3, 2, 3, 0, 0x26),            // xor v1, v1, v0
                                              i_type(0x0C, 3, 2, 1),               // bit: andi v0, v1, 1
                                              r_type(0, 2, 2, 0, 0x23),            // subu v0, zero, v0
                                              r_type(0, 3, 3, 1, 0x02),            // srl v1, v1, 1
                                              r_type(2, 4, 2, 0, 0x24),            // and v0, v0, a0
                                              i_type(0x09, 16, 16, 0xFFFF),        // addiu s0, s0, -1
                                              i_type(0x05, 16, 0, 0xFFFA),         // bne s0, zero, bit
                                              r_type(3, 2, 3, 0, 0x26),            // xor v1, v1, v0
                                              i_type(0x09, 7, 7, 1),               // addiu a3, a3, 1
                                              i_type(0x05, 5, 7, 0xFFF4),          // bne a1, a3, byte
                                              0,                                   // nop
                                              r_type(0, 3, 12, 0, 0x27),           // nor t4, zero, v1
                                              i_type(0x0F, 0, 14, kDataLo >> 16),  // lui t6, %hi(data)
                                              i_type(0x2B, 14, 12, 0),             // sw t4, 0(t6)
                                              (0x02u << 26) | ((kCodeAt >> 2) & 0x3FFFFFF),  // j code
                                              r_type(13, 12, 13, 0, 0x21),         // addu t5, t5, t4
                                          }}};

// Its lines end where the block loop ends them, and the inner loop's block runs as translated code:
// the lines' ~1,700 bytes enter ~16,000 blocks from translated code, the inner loop's turns among
// them (~1,800 with the inner loop's block left to the block loop).
TEST(JitBlocks, ALoopBranchingIntoTheMiddleOfItsBlockRunsAsTranslatedCode)
{
    if (!psx_jit_available())
        GTEST_SKIP() << "no translator on this host";
    compare_chained_lines(kBitwiseCrc, [](InterpChain&, uint32_t) {}, 8000);
    uint32_t stored;
    std::memcpy(&stored, memory_ram_view() + (kDataLo & 0x1FFFFF), 4);
    EXPECT_EQ(stored, crc32_compute(memory_ram_view() + (kCodeAt & 0x1FFFFF), 64));
}

// Blocks on three pages going on into one another with branches, jumps, calls and returns: the
// first (with a RAM store beside the third page's code every other four rounds when
// `store_beside`) branches to the third page's block three times in four, else falls through to
// the second; both call a routine on the second page, whose return goes back to each caller in
// turn, and go back to the first. None of it is a ring: every step is the chain step's.
std::vector<Placed> calls_code(bool store_beside)
{
    constexpr uint32_t kRoutine = kCodeAt + 0x1100, kOther = kCodeAt + 0x2200;
    const auto j = [](uint32_t op, uint32_t to) { return (op << 26) | ((to >> 2) & 0x3FFFFFF); };
    const auto branch = [](uint32_t at, uint32_t to) { return uint32_t(int32_t(to - at - 4) >> 2) & 0xFFFF; };
    std::vector<uint32_t> w = round_head(store_beside, 0x2800);  // beside: in the third page
    const uint32_t at_branch = kCodeAt + 4 * uint32_t(w.size());
    w.insert(w.end(), {
                          i_type(0x05, 9, 0, branch(at_branch, kOther)),  // bne t1, zero, other
                          r_type(13, 12, 13, 0, 0x21),                   // addu t5, t5, t4
                          // second:
                          i_type(0x09, 12, 12, 7),                       // addiu t4, t4, 7
                          j(0x03, kRoutine),                             // jal routine
                          r_type(13, 12, 13, 0, 0x26),                   // xor t5, t5, t4
                          i_type(0x09, 13, 13, 3),                       // addiu t5, t5, 3
                          i_type(0x05, 8, 0, branch(at_branch + 24, kCodeAt)),  // bne t0, zero, first
                          r_type(13, 12, 13, 0, 0x26),                   // xor t5, t5, t4
                          0x0000000Cu,                                   // syscall
                      });
    return {
        {kCodeAt, w},
        {kRoutine,
         {
             r_type(12, 13, 12, 0, 0x26),  // xor t4, t4, t5
             r_type(31, 0, 0, 0, 0x08),    // jr ra
             i_type(0x09, 13, 13, 1),      // addiu t5, t5, 1
         }},
        {kOther,
         {
             i_type(0x09, 9, 9, 0xFFFF),   // addiu t1, t1, -1
             j(0x03, kRoutine),            // jal routine
             r_type(13, 13, 9, 0, 0x26),   // xor t5, t5, t1
             j(0x02, kCodeAt),             // j first
             r_type(12, 12, 13, 0, 0x21),  // addu t4, t4, t5
         }},
    };
}

// The same for blocks going on into one another by every kind of exit but a ring's. The rewritten
// word is the routine's slot (addiu t5 or t4).
TEST(JitBlocks, BlocksCallingAndReturningAcrossPagesEndTheirLinesWhereTheBlockLoopDoes)
{
    if (!psx_jit_available())
        GTEST_SKIP() << "no translator on this host";
    compare_lines_ended_inside(calls_code, kCodeAt + 0x1108);
}

// A block closing with a jump through a register to one of two blocks on other pages by turns (JR,
// and JALR as a call the line makes in line), the first jumping back, the second by way of a third
// block: the exit's link holds for one target at a time, so every other turn it must be found
// wanting and the block at the target run. Lines also run with the third block's page not marked
// every other line (the exit into it found its link in the line before), with a device deadline
// inside them, and with the timer raising its interrupt inside them (at times within the jump's own
// step): the lines end where the block loop ends them.
TEST(JitBlocks, AJumpThroughARegisterGoesOnOnlyIntoTheBlockAtItsTarget)
{
    if (!psx_jit_available())
        GTEST_SKIP() << "no translator on this host";
    // Other pages and cache lines, other block slots.
    constexpr uint32_t kFirst = kCodeAt + 0x1100, kSecond = kFirst + 0x1200, kThird = kSecond + 0x1200;
    const auto j = [](uint32_t to) { return (0x02u << 26) | ((to >> 2) & 0x3FFFFFF); };
    const auto code_with = [&](uint32_t jump) {
        return std::vector<Placed>{
            {kCodeAt,
             {
                 i_type(0x09, 8, 8, 0xFFFF),           // addiu t0, t0, -1
                 i_type(0x0C, 8, 9, 1),                // andi t1, t0, 1
                 r_type(0, 9, 9, 0, 0x23),             // subu t1, zero, t1
                 i_type(0x0D, 0, 11, 0x1200),          // ori t3, zero, 0x1200
                 r_type(9, 11, 9, 0, 0x24),            // and t1, t1, t3: 0 or 0x1200
                 i_type(0x0F, 0, 10, kFirst >> 16),    // lui t2, %hi(first)
                 i_type(0x0D, 10, 10, kFirst),         // ori t2, t2, %lo(first)
                 r_type(10, 9, 10, 0, 0x21),           // addu t2, t2, t1: first or second
                 r_type(12, 8, 12, 0, 0x26),           // xor t4, t4, t0
                 jump,                                 // jr t2 / jalr t2
                 r_type(13, 12, 13, 0, 0x21),          // addu t5, t5, t4
                 0x0000000Cu,                          // syscall
             }},
            {kFirst,
             {
                 r_type(12, 13, 12, 0, 0x26),  // xor t4, t4, t5
                 i_type(0x09, 13, 13, 5),      // addiu t5, t5, 5
                 j(kCodeAt),                   // j start
                 r_type(13, 12, 13, 0, 0x21),  // addu t5, t5, t4
             }},
            {kSecond,
             {
                 i_type(0x09, 12, 12, 3),      // addiu t4, t4, 3
                 r_type(13, 13, 12, 0, 0x26),  // xor t5, t5, t4
                 j(kThird),                    // j third
                 i_type(0x09, 13, 13, 1),      // addiu t5, t5, 1
             }},
            {kThird,
             {
                 r_type(12, 13, 12, 0, 0x23),  // subu t4, t4, t5
                 j(kCodeAt),                   // j start
                 i_type(0x09, 13, 13, 9),      // addiu t5, t5, 9
             }},
        };
    };
    static const auto mark_pages = [](bool third) {
        g_dirty_interp_all = 0;
        dirty_ram_set_bitmap_words(nullptr, 0);
        dirty_ram_mark_executable_range(kCodeAt & 0x1FF000, 0x3000);
        if (third)
            dirty_ram_mark_executable_range(kThird & 0x1FF000, 0x1000);
    };
    struct Case {
        const char* what;
        BeforeLine before_line;
        uint64_t min_turns;  // lines ended by the interrupt are short
    };
    const Case cases[] = {
        {"every page interpreted", [](InterpChain&, uint32_t) { g_dirty_interp_all = 1; }, 1000},
        {"the third block's page not marked", [](InterpChain&, uint32_t n) { mark_pages(n % 2 == 0); }, 1000},
        {"every page interpreted every third line",
         [](InterpChain&, uint32_t n) {
             mark_pages(n % 6 != 5);
             g_dirty_interp_all = n % 3 == 0;
         },
         1000},
        {"a device deadline",
         [](InterpChain&, uint32_t n) {
             g_dirty_interp_all = 1;
             psx_next_service_cycle = psx_get_cycle_count() + 30 + 7 * (n % 9);
         },
         1000},
        {"the timer's interrupt",
         [](InterpChain&, uint32_t n) {
             g_dirty_interp_all = 1;
             timer0_irq_at(150 + 23 * (n % 13));
         },
         100},
    };
    const int32_t all_was = g_dirty_interp_all;
    const uint32_t jr = r_type(10, 0, 0, 0, 0x08), jalr = r_type(10, 0, 31, 0, 0x09);
    for (const uint32_t jump : {jr, jalr}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (jump == jr ? ", JR" : ", JALR"));
            compare_chained_lines(code_with(jump), c.before_line, c.min_turns);
            g_dirty_interp_all = all_was;
            timer0_off();
        }
    }
}

// Byte and halfword loads in a loop, from a base in t7: each loaded register is read by the next
// word, and one load goes into the register of the load just before it (the pending load is then
// overridden, its credit moved). From RAM and the scratchpad the loads run in line; from a root
// counter they go through the bus, whose value shows the exact time of the read.
TEST(JitBlocks, ByteAndHalfwordLoadsEndTheirLinesWhereTheBlockLoopDoes)
{
    if (!psx_jit_available())
        GTEST_SKIP() << "no translator on this host";
    const std::vector<Placed> code = {{kCodeAt,
                                       {
                                           i_type(0x09, 8, 8, 0xFFFF),   // addiu t0, t0, -1
                                           i_type(0x24, 15, 9, 1),       // lbu t1, 1(t7)
                                           r_type(12, 9, 12, 0, 0x21),   // addu t4, t4, t1
                                           i_type(0x20, 15, 10, 3),      // lb t2, 3(t7)
                                           i_type(0x20, 15, 10, 0),      // lb t2, 0(t7)
                                           r_type(13, 10, 13, 0, 0x26),  // xor t5, t5, t2
                                           i_type(0x21, 15, 11, 2),      // lh t3, 2(t7)
                                           i_type(0x25, 15, 9, 0),       // lhu t1, 0(t7)
                                           r_type(12, 11, 12, 0, 0x21),  // addu t4, t4, t3
                                           r_type(13, 9, 13, 0, 0x26),   // xor t5, t5, t1
                                           i_type(0x05, 8, 0, 0xFFF5),   // bne t0, zero, loop
                                           r_type(13, 12, 13, 0, 0x21),  // addu t5, t5, t4
                                           0x0000000Cu,                  // syscall
                                       }}};
    struct Case {
        const char* what;
        uint32_t base;
        bool words;  // the base holds the test words (RAM, scratchpad)
    };
    static const Case cases[] = {
        {"RAM", kDataLo + 0x40, true},
        {"RAM through the uncached segment", (kDataLo & 0x1FFFFFFF) + 0xA0000044u, true},
        {"the scratchpad", 0x1F800100u, true},
        {"a root counter", 0xBF801100u, false},
    };
    static const Case* s_case;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        s_case = &c;
        compare_chained_lines(
            code,
            [](InterpChain&, uint32_t n) {
                if (n != 0)
                    return;
                s_ctx.gpr[15] = s_case->base;
                // Both signs in every byte and halfword read.
                if (s_case->words)
                    psx_host_write_word(s_case->base, 0x817FFF80u);
            },
            100);
    }
}

// Loops whose load comes shortly before the closing branch: the load is still pending at the
// branch, or its credit is drawn by the words between, so the branch's step is looked at anew;
// the loads' charges fill the batch again and again, and now and then reach the device deadline.
// Every line ends where the block loop ends it, with the same guest time, and the devices are
// serviced at the same times.
TEST(JitBlocks, ALoopBranchingSoonAfterALoadEndsItsLinesWhereTheBlockLoopDoes)
{
    if (!psx_jit_available())
        GTEST_SKIP() << "no translator on this host";
    const uint32_t load = i_type(0x23, 14, 9, 4);  // lw t1, 4(t6)
    const uint32_t pure[] = {
        r_type(12, 9, 12, 0, 0x21),  // addu t4, t4, t1: reads the loaded register
        i_type(0x0D, 13, 13, 0x10),  // ori t5, t5, 0x10
        r_type(13, 12, 13, 0, 0x26), // xor t5, t5, t4
    };
    struct Case {
        const char* what;
        uint32_t after;  // pure words between the load and the branch
        BeforeLine before_line;
    };
    const Case cases[] = {
        {"the load last in the body", 0, [](InterpChain&, uint32_t) {}},
        {"one word after the load", 1, [](InterpChain&, uint32_t) {}},
        {"three words after the load", 3, [](InterpChain&, uint32_t) {}},
        {"three words after, a deadline near", 3,
         [](InterpChain&, uint32_t n) { psx_next_service_cycle = psx_get_cycle_count() + 30 + 7 * (n % 5); }},
        {"the load last, deadlines a few cycles apart", 0,
         [](InterpChain&, uint32_t n) {
             // The time each service ran at shows in a register the loop reads.
             psx_cycle_sample_hook = [](uint64_t, uint32_t) { s_ctx.gpr[12] ^= uint32_t(psx_cycle_count); };
             psx_cycle_sample_period = 2 + n % 9;
             psx_next_service_cycle = psx_get_cycle_count() + 1;
         }},
        {"three words after, the loop's cache line refilled at each service", 3,
         [](InterpChain&, uint32_t n) {
             // Fetches elsewhere take the loop's cache line inside the charges: the look after the
             // load must find the tags changed.
             psx_cycle_sample_hook = [](uint64_t at, uint32_t) {
                 psx_icache_fetch_miss(&s_ctx, kCodeAt + (at & 1 ? 0x2000 : 0x3000));
             };
             psx_cycle_sample_period = 40 + 7 * (n % 5);
             psx_next_service_cycle = psx_get_cycle_count() + 1;
         }},
        {"one word after, cycles scaled", 1,
         [](InterpChain&, uint32_t n) {
             if (n == 0)
                 g_psx_gcs_frac = 0;
             g_psx_gcs_recip_q16 = n % 2 ? 0xAAABu : PSX_GCS_ONE_Q16;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint32_t> words = {i_type(0x09, 8, 8, 0xFFFF), load};  // addiu t0, t0, -1
        words.insert(words.end(), pure, pure + c.after);
        const int16_t back = int16_t(-int32_t(words.size() + 1));
        words.insert(words.end(), {
                                      i_type(0x05, 8, 0, uint16_t(back)),  // bne t0, zero, loop
                                      r_type(13, 12, 13, 0, 0x21),         // addu t5, t5, t4
                                      0x0000000Cu,                         // syscall
                                  });
        compare_chained_lines({{kCodeAt, words}}, c.before_line, 100);
        g_psx_gcs_recip_q16 = PSX_GCS_ONE_Q16;
        psx_cycle_sample_period = 0;
        psx_cycle_sample_hook = nullptr;
    }
}

// Lines begun with the running batch 1 to 8 cycles short of a short limit (one the next deadline
// allows): the words before a run leave the batch part full, full or rolled at the run's first word.
void batch_short_of_its_limit(uint32_t n)
{
    const uint32_t limit = 20 + n % 5;
    if (psx_next_service_cycle > psx_cycle_count + limit) {
        g_psx_cyc_batch_limit = limit;
        g_psx_cyc_batch = limit - 1 - n % 8;
    }
}

// A loop into itself polling memory: 1-3 byte, halfword or word loads off t6 (RAM) or t7 (the
// scratchpad or a root counter) into v0-a1, now and then a nop after one, 0-3 words deriving registers from
// what was loaded (a move, a mask, a shift, a comparison, now and then any pure word of those
// registers, which may never settle), closed by a branch on a loaded or derived register: against
// t3, which the slot sets to it (waiting for a change), against zero, or on its sign. `ring`: the
// loop falls through into a block that folds the value into s5 and goes back into the loop while
// s2 counts down, so that the loop is entered from translated code and left into it again and
// again.
std::vector<Placed> poll_loop(std::mt19937& rng, bool ring)
{
    static constexpr uint32_t kLoaded[] = {2, 3, 4, 5};
    static constexpr uint32_t kLoads[] = {0x23, 0x21, 0x25, 0x20, 0x24};
    constexpr uint32_t kT3 = 11, kT6 = 14, kT7 = 15, kS2 = 18, kS5 = 21;
    std::vector<uint32_t> words;
    std::vector<uint32_t> named;  // registers the loop has written so far
    for (uint32_t k = 1 + rng() % 3; k > 0; --k) {
        const uint32_t op = kLoads[rng() % std::size(kLoads)], size = op == 0x23 ? 4 : (op & 3) == 1 ? 2 : 1;
        const uint32_t rt = kLoaded[rng() % std::size(kLoaded)];
        words.push_back(i_type(op, rng() % 4 ? kT6 : kT7, rt, size * (rng() % 8)));
        named.push_back(rt);
        if (rng() % 3 == 0)
            words.push_back(0);  // nop
    }
    const auto some = [&] { return named[rng() % named.size()]; };
    for (uint32_t k = rng() % 4; k > 0; --k) {
        const uint32_t rd = 9 + rng() % 2;  // t1, t2
        switch (rng() % 6) {
        case 0: words.push_back(r_type(some(), 0, rd, 0, 0x25)); break;               // or rd, x, zero
        case 1: words.push_back(i_type(0x0C, some(), rd, 0x00FF << (rng() % 2 * 4))); break;  // andi
        case 2: words.push_back(r_type(0, some(), rd, 1 + rng() % 31, 0x02)); break;  // srl
        case 3: words.push_back(r_type(some(), some(), rd, 0, 0x2B)); break;          // sltu
        case 4: words.push_back(r_type(some(), some(), rd, 0, 0x26)); break;          // xor
        default: {
            // Any pure word of these registers (no overflow traps).
            for (;;) {
                const uint32_t w = pure_word(rng), op = w >> 26, fn = w & 63;
                if (op == 0x08 || (op == 0 && (fn == 0x20 || fn == 0x22)))
                    continue;
                words.push_back((w & ~0x03FFF800u) | some() << 21 | some() << 16 | (op == 0 ? rd << 11 : rd << 16));
                break;
            }
            break;
        }
        }
        named.push_back(rd);
    }
    const uint32_t x = some(), back = uint32_t(-int32_t(words.size() + 1));
    switch (rng() % 5) {
    case 0:
    case 1:
        words.push_back(i_type(0x04, x, kT3, back));  // beq x, t3, loop
        words.push_back(r_type(x, 0, kT3, 0, 0x25));  // or t3, x, zero
        break;
    case 2:
        words.push_back(i_type(0x05, x, 0, back));    // bne x, zero, loop
        words.push_back(rng() % 2 ? 0 : r_type(x, 0, kT3, 0, 0x25));
        break;
    case 3:
        words.push_back(i_type(0x04, x, 0, back));    // beq x, zero, loop
        words.push_back(0);
        break;
    default:
        words.push_back(i_type(0x01, x, rng() % 2, back));  // bltz / bgez x, loop
        words.push_back(r_type(x, 0, kT3, 0, 0x25));
        break;
    }
    if (ring) {
        const uint32_t to_loop = uint32_t(-int32_t(words.size() + 4));
        words.insert(words.end(), {
                                      r_type(kS5, x, kS5, 0, 0x21),     // addu s5, s5, x
                                      i_type(0x09, kS2, kS2, 0xFFFF),   // addiu s2, s2, -1
                                      i_type(0x07, kS2, 0, to_loop),    // bgtz s2, loop
                                      r_type(x, 0, kT3, 0, 0x25),       // or t3, x, zero
                                  });
    }
    words.push_back(0x0000000Cu);  // syscall
    return {{kCodeAt, words}};
}

// The words polling loops read: 32 bytes at kDataLo and at the scratchpad's 0x100.
constexpr uint32_t kPolledRam = kDataLo, kPolledScratch = 0x1F800100u;
void write_polled(uint32_t k, uint32_t v)
{
    psx_host_write_word(k & 8 ? kPolledScratch + 4 * (k & 7) : kPolledRam + 4 * (k & 7), v);
}

// Random polling loops whose turns settle (their registers and the load timing the same after a
// turn as before it) run those turns as counts alone; whatever stops them (the polled words
// changed between lines or by a device serviced inside a line, the budget, a device deadline, the
// batch filling up at any point of a turn, the run's instruction count yielding, the host poll
// falling due, the timer's interrupt, the clock scaled), their lines end translated as in the
// block loop, every register, count and timing field in place, whether the block loop enters the
// loop or a ring's other block does.
TEST(JitBlocks, RandomPollingLoopsEndTheirLinesWhereTheBlockLoopDoes)
{
    // Long lines as well: a settled loop's turns run as counts until something stops them.
    static const Budgets kPollBudgets = {1, 2, 3, 5, 8, 13, 64, 999, 5000, 20000, 60000, 200000};
    if (!psx_jit_available())
        GTEST_SKIP() << "no translator on this host";
    const JitStats before = psx_jit_stats();
    std::mt19937 rng(31);
    const uint32_t loops = 2600;
    for (uint32_t c = 0; c < loops; ++c) {
        const std::vector<Placed> code = poll_loop(rng, c % 3 == 2);
        s_loop_seed = rng();
        SCOPED_TRACE("loop " + std::to_string(c) + (c % 3 == 2 ? ", in a ring" : ""));
        compare_chained_lines(
            code,
            [](InterpChain& chain, uint32_t n) {
                if (n == 0) {
                    std::mt19937 regs(s_loop_seed);
                    for (uint32_t r = 1; r < 32; ++r)
                        s_ctx.gpr[r] = regs() % 2 ? regs() % 4 : regs();
                    // RAM through the cached or the uncached segment; the scratchpad, or now and
                    // then a root counter (loads through the bus, which leave the turns to the
                    // body's code).
                    s_ctx.gpr[14] = s_loop_seed % 4 ? kPolledRam : (kPolledRam & 0x1FFFFFFF) | 0xA0000000u;
                    s_ctx.gpr[15] = s_loop_seed / 4 % 6 ? kPolledScratch : 0xBF801100u;
                    for (uint32_t k = 0; k < 16; ++k)
                        write_polled(k, regs() % 2 ? 0 : regs());
                    g_psx_gcs_frac = 0;
                }
                s_ctx.gpr[18] = n % 4 == 0 ? 1 + n % 5 : 1000000;
                // Every other line begins with the words changed: the loop goes on until a turn
                // finds them as it left them.
                if (n % 2)
                    write_polled(n, n % 3 ? 0 : s_loop_seed * n);
                g_irq_quiet.fast_maintenance = 0;
                g_psx_gcs_recip_q16 = PSX_GCS_ONE_Q16;
                psx_cycle_sample_period = 0;
                psx_cycle_sample_hook = nullptr;
                switch (n % 8) {
                case 1: psx_next_service_cycle = psx_get_cycle_count() + 3 + (s_loop_seed + 7 * n) % 900; break;
                case 2: chain.insns = kDirtyGuardInsns - 30 - 7 * (n % 13); break;
                case 3: chain.insns = 4096 * (1 + n % 3) - 20 - 5 * (n % 7); break;
                case 4: g_irq_quiet.fast_maintenance = kIrqPollEvery - 2 - n % 13; break;
                case 5:
                    // A device writes a polled word at some of its services.
                    psx_cycle_sample_hook = [](uint64_t at, uint32_t) {
                        if (at % 5 == 0)
                            write_polled(uint32_t(at >> 3), uint32_t(at));
                    };
                    psx_cycle_sample_period = 40 + (s_loop_seed + n) % 300;
                    psx_next_service_cycle = psx_get_cycle_count() + 1;
                    break;
                case 6: batch_short_of_its_limit(n); break;
                case 7:
                    if (n % 16 == 7)
                        g_psx_gcs_recip_q16 = 0xAAABu;
                    else
                        timer0_irq_at(300 + 37 * (n % 11));
                    break;
                default: break;
                }
            },
            0, kPollBudgets);
        timer0_off();
        if (HasFatalFailure())
            break;
    }
    g_psx_gcs_recip_q16 = PSX_GCS_ONE_Q16;
    psx_cycle_sample_period = 0;
    psx_cycle_sample_hook = nullptr;
    const JitStats after = psx_jit_stats();
    std::printf("polling loops: %llu runs of %llu turns made as counts\n", (unsigned long long)(after.polls - before.polls),
                (unsigned long long)(after.poll_turns - before.poll_turns));
    EXPECT_GE(after.poll_turns - before.poll_turns, 1000000u) << "the loops' settled turns should run as counts";
}

// The wait of a guest for a word the host or a device writes (lw a1, 0(t6); nop; beq v1, a1;
// move v1, a1), under a match: the interrupt check keeps its resume address at the loop, with no
// check made since its latches were cleared. The loop's settled turns still run as counts, and
// its lines end as in the block loop, the word changed by a device at some of its services.
TEST(JitBlocks, APollingLoopAtTheArmedResumeAddressRunsItsSettledTurnsAsCounts)
{
    if (!psx_jit_available())
        GTEST_SKIP() << "no translator on this host";
    const std::vector<Placed> code = {{kCodeAt,
                                       {
                                           i_type(0x23, 14, 5, 0),      // lw a1, 0(t6)
                                           0,                           // nop
                                           i_type(0x04, 3, 5, 0xFFFD),  // beq v1, a1, loop
                                           r_type(5, 0, 3, 0, 0x25),    // or v1, a1, zero
                                           0x0000000Cu,                 // syscall
                                       }}};
    const PsxNetplayUpcalls neutral = g_psx_netplay_upcalls;
    static const PsxNetplayUpcalls match = {[] { return 1; }, [] {}, [](CPUState*, uint32_t) {}, nullptr,
                                            nullptr,          nullptr, nullptr,                    nullptr};
    psx_core_set_netplay_upcalls(&match);
    g_psx_netplay_live = 1;
    const JitStats before = psx_jit_stats();
    compare_chained_lines(
        code,
        [](InterpChain&, uint32_t n) {
            psx_irq_clear_resume_latches();
            psx_irq_arm_compiled_resume_pc(kCodeAt);
            psx_cycle_sample_hook = nullptr;
            psx_cycle_sample_period = 0;
            if (n % 3 == 1) {
                psx_cycle_sample_hook = [](uint64_t at, uint32_t) {
                    if (at % 7 == 0)
                        psx_host_write_word(kDataLo, uint32_t(at));
                };
                psx_cycle_sample_period = 500 + 37 * (n % 5);
                psx_next_service_cycle = psx_get_cycle_count() + 1;
            }
        },
        100);
    psx_cycle_sample_hook = nullptr;
    psx_cycle_sample_period = 0;
    psx_irq_clear_resume_latches();
    g_psx_netplay_live = 0;
    g_psx_netplay_upcalls = neutral;
    const JitStats after = psx_jit_stats();
    EXPECT_GT(after.poll_turns - before.poll_turns, 2000u) << "the settled turns should run as counts";
}

// A random region: 2-7 blocks one after another on the code's page (now and then the last on the
// next page), each of 0-7 random words (pure words, loads and stores through the bases, now and
// then a store over the code, a multiply or divide) closed by a branch or jump into the start of
// any of them, a JAL into one or a JR back through r31, its slot a random word; a syscall after
// them. A quarter of the blocks are loops into themselves of pure words and now and then a RAM
// store, counted down by s6 (which nothing else writes), that fall through into the next block.
// With `inside`, blocks overlap: a loop's branch goes back past 1-3 words that run once before its
// first turn (the block decoded at the loop's first word holds them and its whole first turn, the
// loop's own block begins inside it), and half the other transfers go to a word inside a block.
// The lines go from block to block under the run loop's own chain rule. With `loads`, a loop's
// memory word may also be a RAM load.
std::vector<Placed> random_region(std::mt19937& rng, bool inside = false, bool loads = false)
{
    const uint32_t blocks = 2 + rng() % 6, next_page = rng() % 6 == 0;
    constexpr uint32_t kS6 = 22;
    // r31 only from the JALs (a JR goes back into the code), s6 only from the loops' count.
    const auto keep_out = [](uint32_t w) {
        const uint32_t op = w >> 26, at = op == 0 ? 11 : 16, d = (w >> at) & 31;
        if (op < 0x28 && (d == 31 || d == kS6))
            w = (w & ~(31u << at)) | 2u << at;
        return w;
    };
    const auto word = [&](uint32_t at) {
        const uint32_t pick = rng() % 16;
        return keep_out(pick < 9 ? pure_word(rng) : pick < 15 ? memory_word(rng, at) : muldiv_word(rng));
    };
    const auto pure = [&] {
        for (;;) {
            const uint32_t w = pure_word(rng), op = w >> 26, fn = w & 63;
            if (op != 0x08 && !(op == 0 && (fn == 0x20 || fn == 0x22)))  // no overflow traps
                return keep_out(w);
        }
    };
    std::vector<std::vector<uint32_t>> bodies(blocks);
    std::vector<bool> loops(blocks);
    std::vector<uint32_t> heads(blocks);  // the words before a loop's first word (`inside`)
    for (uint32_t k = 0; k < blocks; ++k) {
        loops[k] = rng() % 4 == 0;
        const uint32_t n = loops[k] ? 1 + rng() % 4 : rng() % 8;
        for (uint32_t i = 0; i < n; ++i)
            bodies[k].push_back(loops[k] ? pure() : word(i));
        if (loops[k]) {
            if (rng() % 3 == 0) {
                static constexpr uint32_t kOps[] = {0x28, 0x29, 0x2B, 0x20, 0x24, 0x23};
                const uint32_t op = kOps[rng() % (loads ? 6 : 3)];
                const uint32_t size = op == 0x2B || op == 0x23 ? 4 : op == 0x29 ? 2 : 1;
                bodies[k].insert(bodies[k].begin() + rng() % (n + 1),
                                 keep_out(i_type(op, 16, any_reg(rng), size * (rng() % 64))));
            }
            bodies[k].insert(bodies[k].begin() + rng() % (bodies[k].size() + 1), i_type(0x09, kS6, kS6, 0xFFFF));
            if (inside) {
                heads[k] = 1 + rng() % 3;
                for (uint32_t i = 0; i < heads[k]; ++i)
                    bodies[k].insert(bodies[k].begin(), word(i));
            }
        }
    }
    // Where each block starts: one after another, the last now and then on the next page.
    std::vector<uint32_t> at(blocks + 1);
    at[0] = kCodeAt;
    for (uint32_t k = 0; k < blocks; ++k) {
        at[k + 1] = at[k] + 4 * uint32_t(bodies[k].size() + 2);
        if (next_page && k + 2 == blocks)
            at[k + 1] = kCodeAt + 0x1000;
    }
    std::vector<Placed> code;
    for (uint32_t k = 0; k < blocks; ++k) {
        std::vector<uint32_t> w = bodies[k];
        const uint32_t pc = at[k] + 4 * uint32_t(w.size());
        uint32_t to = at[rng() % blocks];
        if (inside && rng() % 2) {
            const uint32_t j = rng() % blocks;
            to = at[j] + 4 * (rng() % uint32_t(bodies[j].size() + 1));  // a body word or the transfer
        }
        const uint32_t off = uint32_t(int32_t(to - pc - 4) >> 2) & 0xFFFF;
        const uint32_t back = uint32_t(-int32_t(w.size() + 1 - heads[k])) & 0xFFFF;
        switch (loops[k] ? 8 + rng() % 2 : rng() % 8) {
        case 8: w.push_back(i_type(0x05, kS6, 0, back)); break;  // bne s6, zero, itself
        case 9: w.push_back(i_type(0x07, kS6, 0, back)); break;  // bgtz s6, itself
        case 0: w.push_back((0x02u << 26) | ((to >> 2) & 0x3FFFFFF)); break;  // j
        case 1: w.push_back((0x03u << 26) | ((to >> 2) & 0x3FFFFFF)); break;  // jal
        case 2: w.push_back(r_type(31, 0, 0, 0, 0x08)); break;                // jr ra
        case 3: w.push_back(i_type(0x01, any_reg(rng), rng() % 2, off)); break;  // bltz, bgez
        default: {
            static constexpr uint32_t kOps[] = {0x04, 0x05, 0x06, 0x07};
            w.push_back(i_type(kOps[rng() % 4], any_reg(rng), any_reg(rng), off));
            break;
        }
        }
        w.push_back(loops[k] ? pure() : rng() % 4 == 0 ? 0u : word(uint32_t(w.size())));
        if (k + 1 == blocks || at[k + 1] != at[k] + 4 * uint32_t(w.size()))
            w.push_back(0x0000000Cu);  // syscall: where the last block falls through
        code.push_back({at[k], w});
    }
    return code;
}

// Random regions end every line as the block loop ends it, whatever stops them (the budget, a
// device deadline, the instruction count's yields, the host poll, the timer's interrupt, a batch
// short of its limit, a scaled clock, address errors, code stored over, services taking the code's
// cache lines), with the registers, the load-delay fields, guest time, the counts and the data
// alike. 10^6 blocks at least are entered from translated code.
// `regions` random regions made by `make` from seed `seed`: the blocks entered from translated code.
// With `pgxp` the precision shadows are followed too, outside CPU mode in even regions and in it in
// odd ones, from random precise shadows.
uint64_t compare_random_regions(uint32_t seed, uint32_t regions,
                                const std::function<std::vector<Placed>(std::mt19937&)>& make, bool pgxp = false)
{
    std::mt19937 rng(seed);
    uint64_t turns = 0;
    for (uint32_t c = 0; c < regions; ++c) {
        const std::vector<Placed> code = make(rng);
        s_loop_seed = rng();
        s_pgxp = pgxp ? 1 + int(c % 2) : 0;
        SCOPED_TRACE("region " + std::to_string(c));
        uint64_t t = 0;
        std::vector<uint64_t> lines[2];
        for (const bool jit : {false, true}) {
            lines[jit] = chained_lines(
                jit, code,
                [](InterpChain& chain, uint32_t n) {
                    if (n == 0) {
                        std::mt19937 regs(s_loop_seed);
                        for (uint32_t r = 1; r < 32; ++r)
                            s_ctx.gpr[r] = regs() % 3 ? regs() % 64 : regs();
                        s_ctx.gpr[16] = kDataLo + (regs() % 0x800);
                        s_ctx.gpr[17] = 0x1F800000u + (regs() % 0x200);
                        s_ctx.gpr[18] = 0xBF801070u;
                        s_ctx.gpr[19] = kCodeAt;
                        s_ctx.gpr[20] = 0x24420001u;  // addiu v0, v0, 1
                        s_ctx.gpr[31] = kCodeAt;
                        std::memset(s_ctx.read_absorb, 0, sizeof s_ctx.read_absorb);
                        s_ctx.read_absorb[regs() % 33] = uint8_t(regs() % 6);
                        s_ctx.read_absorb_which = 0;
                        s_ctx.ld_which = PSX_LD_NONE;
                        s_ctx.cop0[PSX_COP0_SR] = 0;
                        g_psx_gcs_frac = 0;
                        if (s_pgxp) {
                            pgxp_set_enabled(1);
                            pgxp_set_cpu_mode(s_pgxp > 1);
                            pgxp_test_set_generation(~0u);
                            pgxp_invalidate_all();
                            ring_trace_begin();
                            seed_shadows(regs);
                        }
                    }
                    s_ctx.gpr[22] = n % 3 == 0 ? 1 + n % 11 : 1000;
                    s_ring_frame = n;
                    if (s_pgxp && n > 0) {
                        // Precise shadows again, for the registers as the last line left them.
                        std::mt19937 again(s_loop_seed + n);
                        seed_shadows(again);
                    }
                    g_irq_quiet.fast_maintenance = 0;
                    g_psx_gcs_recip_q16 = PSX_GCS_ONE_Q16;
                    g_psx_track_last_store = 0;
                    psx_cycle_sample_hook = nullptr;
                    psx_cycle_sample_period = 0;
                    if (n % 16 == 13) {
                        // Services now and then turn the clock's scale or the last store's tracking
                        // on or off within the line: code going on past a call out must find the
                        // charge, load and store switches anew, in the block it is in and the next.
                        psx_cycle_sample_hook = [](uint64_t at, uint32_t) {
                            if (at % 2)
                                g_psx_gcs_recip_q16 = g_psx_gcs_recip_q16 == PSX_GCS_ONE_Q16 ? 0xAAABu : PSX_GCS_ONE_Q16;
                            else
                                g_psx_track_last_store ^= 1;
                        };
                        psx_cycle_sample_period = 50 + 11 * (n % 7);
                        psx_next_service_cycle = psx_get_cycle_count() + 1;
                    }
                    if (n % 16 == 9) {
                        // Services now and then take the code's cache lines: the blocks' exits
                        // must find the tags changed.
                        psx_cycle_sample_hook = [](uint64_t at, uint32_t) {
                            if (at % 3 == 0)
                                psx_icache_fetch_miss(&s_ctx, kCodeAt + (at & 1 ? 0x2000 : 0x3000));
                        };
                        psx_cycle_sample_period = 60 + 7 * (n % 5);
                        psx_next_service_cycle = psx_get_cycle_count() + 1;
                    }
                    switch (n % 8) {
                    case 1: psx_next_service_cycle = psx_get_cycle_count() + 3 + (s_loop_seed + 7 * n) % 600; break;
                    case 2: chain.insns = kDirtyGuardInsns - 30 - 7 * (n % 13); break;
                    case 3: chain.insns = 4096 * (1 + n % 3) - 20 - 5 * (n % 7); break;
                    case 4: g_irq_quiet.fast_maintenance = kIrqPollEvery - 2 - n % 13; break;
                    case 5: batch_short_of_its_limit(n); break;
                    case 6: timer0_irq_at(200 + 37 * (n % 11)); break;
                    case 7:
                        if (n % 16 == 7)
                            g_psx_gcs_recip_q16 = 0xAAABu;
                        break;
                    default: break;
                    }
                },
                &t);
            timer0_off();
            g_psx_gcs_recip_q16 = PSX_GCS_ONE_Q16;
            g_psx_track_last_store = 0;
            pgxp_set_enabled(0);
            pgxp_set_cpu_mode(0);
            psx_cycle_sample_hook = nullptr;
            psx_cycle_sample_period = 0;
            if (!jit) {
                EXPECT_EQ(t, 0u);
            }
        }
        s_pgxp = 0;
        turns += t;
        EXPECT_EQ(lines[0].size(), lines[1].size());
        for (size_t i = 0; i < std::min(lines[0].size(), lines[1].size()); ++i) {
            if (lines[0][i] != lines[1][i]) {
                ADD_FAILURE() << "line " << i / kLineValues << ", value " << i % kLineValues << ": " << lines[0][i]
                              << " in the block loop, " << lines[1][i] << " translated";
                return turns;
            }
        }
    }
    return turns;
}

TEST(JitBlocks, RandomRegionsOfBlocksEndTheirLinesWhereTheBlockLoopDoes)
{
    if (!psx_jit_available())
        GTEST_SKIP() << "no translator on this host";
    const uint64_t kept = psx_jit_stats().epochs_kept;
    const uint64_t turns = compare_random_regions(47, 360, [](std::mt19937& rng) { return random_region(rng); });
    std::printf("regions: %llu blocks entered from translated code, %llu frames in the last epoch\n",
                (unsigned long long)turns, (unsigned long long)(psx_jit_stats().epochs_kept - kept));
    EXPECT_GE(turns, 1000000u) << "the regions' blocks should go on into one another in translated code";
    EXPECT_GE(psx_jit_stats().epochs_kept - kept, 10000u)
        << "bodies entered anew should go on in the last epoch while nothing its exits were found by moved";
}

// The same with the precision shadows followed, the loops loading as well: the loops' turns, the
// steps made as one, the loads and the stores leave every shadow, scalar and store record the block loop leaves.
TEST(JitBlocks, RandomRegionsWithPrecisionShadowsLeaveTheShadowsTheBlockLoopLeaves)
{
    if (!psx_jit_available())
        GTEST_SKIP() << "no translator on this host";
    const uint64_t turns = compare_random_regions(
        61, 200, [](std::mt19937& rng) { return random_region(rng, false, true); }, true);
    std::printf("regions with shadows: %llu blocks entered from translated code\n", (unsigned long long)turns);
    EXPECT_GE(turns, 300000u) << "the regions' blocks should go on into one another in translated code";
}

// A loop of 2-6 pure words from `few` (now and then a store) and a pure slot, counted down by s6.
std::vector<Placed> few_register_loop_of(std::mt19937& rng, const std::function<uint32_t()>& few)
{
    constexpr uint32_t kS6 = 22;
    std::vector<uint32_t> w;
    for (uint32_t i = 0, n = 2 + rng() % 5; i < n; ++i)
        w.push_back(few());
    // Half of them store a register too: the store ring records its shadow every turn.
    if (rng() % 2)
        w.insert(w.begin() + rng() % (w.size() + 1), i_type(0x2B, 16, 2 + rng() % 4, 4 * (rng() % 16)));
    w.insert(w.begin() + rng() % (w.size() + 1), i_type(0x09, kS6, kS6, 0xFFFF));
    w.push_back(i_type(0x05, kS6, 0, uint32_t(-int32_t(w.size() + 1)) & 0xFFFF));  // bne s6, zero, loop
    w.push_back(few());
    w.push_back(0x0000000Cu);  // syscall
    return {{kCodeAt, w}};
}

// A loop of 2-6 pure words (now and then a store) and a pure slot on r0 and four registers,
// counted down by s6: its words read and overwrite one another's results and shadows closely.
std::vector<Placed> few_register_loop(std::mt19937& rng)
{
    const auto few = [&rng] {
        for (;;) {
            static constexpr uint32_t kRegs[] = {0, 2, 3, 4, 5};
            // A shift by 0 gives a register its value again with an integer shadow.
            const uint32_t r = 2 + rng() % 4;
            uint32_t w = rng() % 4 ? pure_word(rng) : r_type(0, r, r, 0, rng() % 2 ? 0x00 : 0x02);
            const uint32_t op = w >> 26, fn = w & 63;
            if (op == 0x08 || (op == 0 && (fn == 0x20 || fn == 0x22)))
                continue;  // no overflow traps
            for (const uint32_t at : {21u, 16u, 11u})
                if (at != 11 || op == 0)
                    w = (w & ~(31u << at)) | kRegs[(w >> at & 31) % 5] << at;
            return w;
        }
    };
    return few_register_loop_of(rng, few);
}

// Such a loop of the words that move shadows about: LUIs, moves, words leaving integer shadows and
// bitwise words on masks that keep or clear whole halves, so that halves carry from word to word.
std::vector<Placed> shadow_moving_loop(std::mt19937& rng)
{
    const auto reg = [&rng] { return 2 + rng() % 3; };
    const auto mask = [&rng] {
        static constexpr uint32_t kMasks[] = {0, 0xFFFF, 0x00FF, 0xF800, 0x8000, 1};
        return rng() % 4 ? kMasks[rng() % std::size(kMasks)] : rng() & 0xFFFF;
    };
    const auto word = [&] {
        const uint32_t a = reg(), b = reg(), d = reg();
        switch (rng() % 9) {
        case 0:
        case 8: return i_type(0x0F, 0, d, rng() % 2 ? 0x1234 : mask());  // lui
        case 1: {
            static constexpr uint32_t kMoves[] = {0x21, 0x25, 0x23};  // addu, or, subu with zero
            return rng() % 4 == 0 ? i_type(0x09, a, d, 0) : r_type(a, 0, d, 0, kMoves[rng() % 3]);
        }
        case 2: return rng() % 2 ? r_type(0, a, d, 0, 0x00) : i_type(0x09, a, d, 1 + rng() % 8);  // integer
        case 3: {
            const uint32_t op = 0x0C + rng() % 3;  // andi, ori, xori
            return i_type(op, a, d, mask());
        }
        default: {
            const uint32_t fn = 0x24 + rng() % 4;  // and, or, xor, nor
            return r_type(a, rng() % 3 ? b : 0, d, 0, fn);
        }
        }
    };
    return few_register_loop_of(rng, word);
}

TEST(JitBlocks, LoopsMovingShadowsAboutLeaveTheShadowsTheBlockLoopLeaves)
{
    if (!psx_jit_available())
        GTEST_SKIP() << "no translator on this host";
    const uint64_t turns = compare_random_regions(71, 400, shadow_moving_loop, true);
    EXPECT_GE(turns, 100000u) << "the loops should be entered from translated code";
}

// A loop of `body` counted down in s6, an XORI from a0 into a1 after it, then a syscall.
std::vector<Placed> counted_shadow_loop(const std::vector<uint32_t>& body)
{
    constexpr uint32_t kS6 = 22;
    std::vector<uint32_t> w = body;
    w.push_back(i_type(0x09, kS6, kS6, 0xFFFF));
    w.push_back(i_type(0x05, kS6, 0, uint32_t(-int32_t(w.size() + 1)) & 0xFFFF));  // bne s6, zero, loop
    w.push_back(i_type(0x0E, 4, 5, 3));
    w.push_back(0x0000000Cu);  // syscall
    return {{kCodeAt, w}};
}

// Loops whose word carries a high half from v0's shadow (an XORI keeps it) after v0's shadow was
// made integer and then given that half again: by a LUI, by a move of a LUI's shadow, or by a LUI
// after a word read the integer one; and one whose integer shadow an AND reads through the rule.
TEST(JitBlocks, LoopsCarryingAHalfIntoARegisterWhoseShadowWasIntegerLeaveTheShadowsTheBlockLoopLeaves)
{
    if (!psx_jit_available())
        GTEST_SKIP() << "no translator on this host";
    const uint32_t integer = r_type(0, 3, 2, 0, 0x00), lui = i_type(0x0F, 0, 2, 0x1234), carry = i_type(0x0E, 2, 4, 5);
    const std::vector<std::vector<uint32_t>> bodies = {
        {integer, lui, carry},
        {integer, i_type(0x0F, 0, 5, 0x1234), r_type(5, 0, 2, 0, 0x21), carry},
        {integer, i_type(0x0E, 2, 5, 5), lui, carry},
        // v0's integer shadow read by the rule (a0's shadow not plain) in a bitwise word writing v0.
        {r_type(0, 2, 2, 0, 0x00), r_type(2, 4, 2, 0, 0x24), carry},
    };
    for (const std::vector<uint32_t>& body : bodies) {
        SCOPED_TRACE(testing::Message() << "loop of " << body.size() << " words, the last " << std::hex << body.back());
        const auto loop = [&body](std::mt19937&) { return counted_shadow_loop(body); };
        EXPECT_GE(compare_random_regions(73, 40, loop, true), 10000u) << "the loop should be entered from translated code";
    }
}

// Loops whose turns read a shadow the turn before made (a LUI's, carried by an XORI or moved)
// next to loops whose turns read only shadows made earlier in the turn, or none made in the loop,
// and one whose word reading the last turn's shadow has its own shadow overwritten: the latter
// run their turns held, with the shadows made again by the last one, and all of them leave the
// shadows the block loop leaves.
TEST(JitBlocks, LoopsReadingTheShadowsOfTheirLastTurnOrOfTheirOwnLeaveTheShadowsTheBlockLoopLeaves)
{
    if (!psx_jit_available())
        GTEST_SKIP() << "no translator on this host";
    constexpr uint32_t kS6 = 22;
    const uint32_t lui = i_type(0x0F, 0, 2, 0x1234), carry = i_type(0x0E, 2, 4, 5);
    const std::vector<std::vector<uint32_t>> bodies = {
        {carry, lui},
        {r_type(4, 0, 5, 0, 0x25), carry, lui},
        // a0 takes v0's low half, exact as the last turn's XOR left it; the value moves each turn.
        {i_type(0x0C, 2, 4, 0xFFFF), r_type(0, kS6, 8, 11, 0x00), lui, r_type(2, 8, 2, 0, 0x26)},
        {lui, carry},
        {i_type(0x0C, 3, 2, 0xFF), lui, r_type(2, 4, 3, 0, 0x26)},
        {r_type(4, 5, 5, 0, 0x24)},
    };
    for (const std::vector<uint32_t>& body : bodies) {
        SCOPED_TRACE(testing::Message() << "loop of " << body.size() << " words, the first " << std::hex << body.front());
        const auto loop = [&body](std::mt19937&) { return counted_shadow_loop(body); };
        EXPECT_GE(compare_random_regions(79, 40, loop, true), 10000u) << "the loop should be entered from translated code";
    }
}

TEST(JitBlocks, LoopsOnAFewRegistersLeaveTheShadowsTheBlockLoopLeaves)
{
    if (!psx_jit_available())
        GTEST_SKIP() << "no translator on this host";
    const uint64_t turns = compare_random_regions(67, 400, few_register_loop, true);
    EXPECT_GE(turns, 100000u) << "the loops should be entered from translated code";
}

// The same for regions whose blocks overlap: loops whose branch goes back into the middle of the
// block decoded where the line reaches them, and transfers into the middle of blocks.
TEST(JitBlocks, RandomRegionsBranchingIntoTheirBlocksEndTheirLinesWhereTheBlockLoopDoes)
{
    if (!psx_jit_available())
        GTEST_SKIP() << "no translator on this host";
    const uint64_t turns = compare_random_regions(53, 240, [](std::mt19937& rng) { return random_region(rng, true); });
    std::printf("overlapping regions: %llu blocks entered from translated code\n", (unsigned long long)turns);
    EXPECT_GE(turns, 500000u) << "the regions' blocks should go on into one another in translated code";
}

// A random ring: 2-4 blocks one after another of 0-6 pure words (mostly on a few registers), one of
// them counting s6 down, each closed by a branch or jump and a pure slot, the last back to the
// first; a syscall after them. The ring is left by the last block's branch falling through while
// s6 counts, by an earlier block's branch out to the syscall, or not at all (the line ends it).
// Each block's other branches go on into the next one: a jump, an always-taken branch, or a
// branch to the word after its slot. With `loads`, the bodies also load (one at least): bytes
// through s0 or s3 (the code), halfwords and words through s3, now and then through the
// scratchpad's s1, the bus's s2 or at an odd offset, into registers the words after them read
// soon, late or never; now and then s0 or s3 steps on each turn.
// With `inner`, a block of the ring other than the first and the last loops on itself while s7,
// which the block before it sets (1-12 times, now and then hundreds), counts down; that block
// closes with its own branch, or runs on into the inner block's words (a block decoded through
// them, whose branch is the inner one's: taken into the inner block, else past it). Only blocks
// before the inner one load then.
std::vector<Placed> random_ring(std::mt19937& rng, bool loads, bool inner = false)
{
    constexpr uint32_t kS6 = 22, kS7 = 23;
    const uint32_t blocks = inner ? 3 + rng() % 2 : 2 + rng() % 3, leave = rng() % 8, counter = rng() % blocks;
    const uint32_t self = inner ? 1 + rng() % (blocks - 2) : blocks;
    const bool fused = inner && rng() % 2;
    // Leaving by the last block's fall-through (0-3), by an earlier block's branch (4-6), or not.
    uint32_t out_at = leave < 4 ? blocks - 1 : leave < 7 ? rng() % (blocks - 1) : blocks;
    if (out_at == self || (fused && out_at + 1 == self))
        out_at = blocks;
    const bool few = rng() % 4 != 0;
    static constexpr uint32_t kFew[] = {0, 2, 3, 8, 9};
    const auto reg = [&] { return few ? kFew[rng() % std::size(kFew)] : 1 + rng() % 21; };
    const auto pure = [&] {
        for (;;) {
            uint32_t w = pure_word(rng);
            const uint32_t op = w >> 26, fn = w & 63;
            if (op == 0x08 || (op == 0 && (fn == 0x20 || fn == 0x22)))
                continue;  // no overflow traps
            w = (w & ~(31u << 21 | 31u << 16)) | reg() << 21 | reg() << 16;
            if (op == 0)
                w = (w & ~(31u << 11)) | reg() << 11;
            return w;
        }
    };
    const auto load = [&] {
        static constexpr uint32_t kOps[] = {0x24, 0x20, 0x24, 0x25, 0x21, 0x23};
        static constexpr uint32_t kInto[] = {2, 3, 8, 9, 4, 10, 11, 12};
        const uint32_t op = kOps[rng() % std::size(kOps)], size = op == 0x23 ? 4 : (op & 3) == 1 ? 2 : 1;
        const uint32_t odd = rng() % 16, base = odd == 0 ? 17 : odd == 1 ? 18 : size == 1 && odd % 2 ? 16 : 19;
        // Through s3 the words of the ring itself, which differ as s3 steps.
        const uint32_t offset = (rng() % (base == 19 ? 24 : 0x200)) * size + (odd == 2 && size > 1 ? 1 : 0);
        return i_type(op, base, kInto[rng() % std::size(kInto)], offset);
    };
    std::vector<std::vector<uint32_t>> bodies(blocks);
    const uint32_t loading = loads ? rng() % std::min(blocks, self) : blocks;
    for (uint32_t k = 0; k < blocks; ++k) {
        const uint32_t n = rng() % 7;
        for (uint32_t i = 0; i < n; ++i)
            bodies[k].push_back(loads && k < self && rng() % 3 == 0 ? load() : pure());
        if (inner && k + 1 == self)
            bodies[k].insert(bodies[k].begin() + rng() % (bodies[k].size() + 1),
                             i_type(0x09, 0, kS7, rng() % 8 ? 1 + rng() % 12 : 100 + rng() % 400));
        if (k == self)
            bodies[k].insert(bodies[k].begin() + rng() % (bodies[k].size() + 1), i_type(0x09, kS7, kS7, 0xFFFF));
        if (loads && k == loading) {
            bodies[k].insert(bodies[k].begin() + rng() % (bodies[k].size() + 1), load());
            // A pointer stepping through the data, as a loop over bytes or words has.
            if (rng() % 4)
                bodies[k].insert(bodies[k].begin() + rng() % (bodies[k].size() + 1),
                                 rng() % 4 == 0 ? i_type(0x09, 16, 16, 1) : i_type(0x09, 19, 19, 4));
        }
        if (k == counter)
            bodies[k].insert(bodies[k].begin() + rng() % (bodies[k].size() + 1), i_type(0x09, kS6, kS6, 0xFFFF));
    }
    std::vector<uint32_t> at(blocks + 1);
    at[0] = kCodeAt;
    for (uint32_t k = 0; k < blocks; ++k)
        at[k + 1] = at[k] + 4 * uint32_t(bodies[k].size() + (fused && k + 1 == self ? 0 : 2));
    const uint32_t out = at[blocks];
    std::vector<uint32_t> words;
    for (uint32_t k = 0; k < blocks; ++k) {
        std::vector<uint32_t> w = bodies[k];
        const uint32_t pc = at[k] + 4 * uint32_t(w.size());
        const auto off = [pc](uint32_t to) { return uint32_t(int32_t(to - pc - 4) >> 2) & 0xFFFF; };
        const uint32_t next = at[(k + 1) % blocks];
        if (fused && k + 1 == self) {
            words.insert(words.end(), w.begin(), w.end());
            continue;
        }
        if (k == self) {
            w.push_back(i_type(0x05, kS7, 0, off(at[k])));  // bnez s7, its own start
        } else if (k == out_at && k + 1 == blocks) {
            w.push_back(i_type(rng() % 2 ? 0x05 : 0x07, kS6, 0, off(next)));  // bne or bgtz s6, the first
        } else if (k == out_at) {
            static constexpr uint32_t kOut[] = {0x06, 0x04, 0x01};
            const uint32_t op = kOut[rng() % 3];
            if (rng() % 4 == 0)
                w.push_back(i_type(0x04 + rng() % 4, reg(), reg(), off(out)));  // on the data
            else
                w.push_back(i_type(op, kS6, 0, off(out)));  // blez s6, beq s6 zero, bltz s6: out
        } else {
            switch (rng() % 4) {
            case 0: w.push_back((0x02u << 26) | ((next >> 2) & 0x3FFFFFF)); break;  // j
            case 1: w.push_back(i_type(0x04, 0, 0, off(next))); break;               // b
            case 2: w.push_back(i_type(0x01, 0, 1, off(next))); break;               // bgez zero
            default:
                if (k + 1 < blocks)  // to the word after the slot, taken or not
                    w.push_back(i_type(0x04 + rng() % 4, reg(), reg(), 1));
                else
                    w.push_back(i_type(0x04, 0, 0, off(next)));
                break;
            }
        }
        w.push_back(rng() % 4 == 0 ? 0u : pure());
        words.insert(words.end(), w.begin(), w.end());
    }
    words.push_back(0x0000000Cu);  // syscall
    return {{kCodeAt, words}};
}

// Rings of blocks of pure words run with their registers held across the blocks, their turns
// ending where the block loop ends the line (the budget, a device deadline, the count's yields, the
// host poll, the timer's interrupt, a batch short of its limit, a scaled clock) and leaving the
// ring where its branches do, with everything the block loop leaves alike.
TEST(JitBlocks, RandomRingsOfPureBlocksHeldAcrossTheirBlocksEndTheirLinesWhereTheBlockLoopDoes)
{
    if (!psx_jit_available())
        GTEST_SKIP() << "no translator on this host";
    const JitStats before = psx_jit_stats();
    const uint64_t turns = compare_random_regions(61, 300, [](std::mt19937& rng) { return random_ring(rng, false); });
    const JitStats after = psx_jit_stats();
    std::printf("rings: %llu blocks entered from translated code, %llu held turns\n", (unsigned long long)turns,
                (unsigned long long)(after.ring_turns - before.ring_turns));
    EXPECT_GE(after.ring_turns - before.ring_turns, 50000u) << "the rings' turns should run held";
}

// The same for rings whose blocks load: each load's timing, the load-delay state and the batch a
// byte load's charge ends as the block loop leaves them, and a load the turns do not make (the
// scratchpad, the bus, an address error) left to the blocks' own code.
TEST(JitBlocks, RandomRingsOfLoadingBlocksHeldAcrossTheirBlocksEndTheirLinesWhereTheBlockLoopDoes)
{
    if (!psx_jit_available())
        GTEST_SKIP() << "no translator on this host";
    const JitStats before = psx_jit_stats();
    const uint64_t turns = compare_random_regions(67, 300, [](std::mt19937& rng) { return random_ring(rng, true); });
    const JitStats after = psx_jit_stats();
    std::printf("loading rings: %llu blocks entered from translated code, %llu held turns\n",
                (unsigned long long)turns, (unsigned long long)(after.ring_turns - before.ring_turns));
    EXPECT_GE(after.ring_turns - before.ring_turns, 10000u) << "the rings' turns should run held";
}

// A ring summing bytes through a pointer stepping over random data (a checksum's byte loop), left
// at a byte whose low bits are clear: the loaded register is written by its load alone, and differs
// from turn to turn.
TEST(JitBlocks, ARingSummingBytesThroughAPointerLeavesTheRegistersAndTimingTheBlockLoopDoes)
{
    if (!psx_jit_available())
        GTEST_SKIP() << "no translator on this host";
    std::mt19937 fill(5);
    std::vector<uint32_t> data(kDataSpan / 4);
    for (uint32_t& w : data)
        w = fill();
    const uint32_t b = kCodeAt + 4 * 8;
    const std::vector<uint32_t> words = {
        i_type(0x0C, 16, 16, 0x0FFF),           // andi s0, s0, 0xfff
        i_type(0x0F, 0, 11, kDataLo >> 16),      // lui t3, the data
        r_type(11, 16, 12, 0, 0x21),             // addu t4, t3, s0
        i_type(0x24, 12, 10, 0),                 // lbu t2, 0(t4)
        i_type(0x09, 16, 16, 1),                 // addiu s0, s0, 1
        r_type(2, 10, 2, 0, 0x21),               // addu v0, v0, t2
        (0x02u << 26) | ((b >> 2) & 0x3FFFFFF),  // j b
        0,
        i_type(0x0C, 10, 13, 0x1F),  // b: andi t5, t2, 31
        i_type(0x05, 13, 0, 0xFFF6),  // bnez t5, the first
        0,
        0x0000000Cu,  // syscall
    };
    const JitStats before = psx_jit_stats();
    const std::vector<Placed> ring = {{kCodeAt, words}, {kDataLo, data}};
    compare_random_regions(71, 40, [&ring](std::mt19937&) { return ring; });
    const uint64_t held = psx_jit_stats().ring_turns - before.ring_turns;
    std::printf("summing ring: %llu held turns\n", (unsigned long long)held);
    EXPECT_GE(held, 2000u) << "the ring's turns should run held";
}

// A body entered anew goes on in the last epoch only while nothing its exits were found by moved.
// Lines round a ring over two pages (on distinct cache lines), whose branch takes each of its two
// exits every other turn, end as the block loop ends them with, before a line, its stop at the
// first block, a word of the second page's code stored as it was (its marks dropped), the code's
// cache lines taken, or every translation dropped: an exit that went on in the epoch before the
// change and was not taken since must not go on untested.
TEST(JitBlocks, LinesGoingOnInTheLastEpochEndWhereTheBlockLoopDoes)
{
    if (!psx_jit_available())
        GTEST_SKIP() << "no translator on this host";
    constexpr uint32_t kB = kCodeAt + 0x10, kC = kCodeAt + 0x1100, kD = kC + 0x10;
    const auto j = [](uint32_t to) { return (0x02u << 26) | ((to >> 2) & 0x3FFFFFF); };
    const std::vector<Placed> ring = {
        {kCodeAt, {i_type(0x09, 8, 8, 0xFFFF), r_type(12, 8, 12, 0, 0x26), j(kB), r_type(13, 12, 13, 0, 0x21)}},
        {kB, {i_type(0x09, 12, 12, 3), i_type(0x2B, 14, 12, 0), j(kC), r_type(13, 8, 13, 0, 0x26)}},
        {kC,
         {i_type(0x0C, 8, 9, 1), r_type(13, 12, 13, 0, 0x21), i_type(0x05, 9, 0, (kCodeAt - (kC + 12)) >> 2),
          i_type(0x09, 12, 12, 1)}},
        {kD, {r_type(13, 12, 13, 0, 0x26), j(kCodeAt), i_type(0x09, 12, 12, 5)}},
    };
    const uint64_t kept = psx_jit_stats().epochs_kept;
    compare_chained_lines(
        ring,
        [](InterpChain& chain, uint32_t n) {
            switch (n % 5) {
            case 1: chain.stop = kCodeAt; break;
            case 2: psx_write_word(kCodeAt + 0x1110, r_type(13, 12, 13, 0, 0x26)); break;
            case 3:
                psx_icache_fetch_miss(&s_ctx, kCodeAt + 0x2000);
                psx_icache_fetch_miss(&s_ctx, kCodeAt + 0x3110);
                break;
            case 4:
                if (n % 3 == 0)
                    psx_jit_flush();
                break;
            default: break;
            }
        },
        1000);
    EXPECT_GE(psx_jit_stats().epochs_kept - kept, 10u) << "lines should go on in the last epoch";
}

// Rings with a block looping on itself, of pure blocks and of blocks loading before it: the inner
// block's turns run held with the tests of each of its ways, a turn left within them, at a side of
// the block before it that goes past it, or where the ring's other branches leave, with everything
// the block loop leaves alike.
TEST(JitBlocks, RandomRingsWithAnInnerLoopHeldThroughItsTurnsEndTheirLinesWhereTheBlockLoopDoes)
{
    if (!psx_jit_available())
        GTEST_SKIP() << "no translator on this host";
    for (const bool loads : {false, true}) {
        SCOPED_TRACE(loads ? "loading" : "pure");
        const JitStats before = psx_jit_stats();
        const uint64_t turns = compare_random_regions(
            loads ? 79 : 73, 300, [loads](std::mt19937& rng) { return random_ring(rng, loads, true); });
        const JitStats after = psx_jit_stats();
        const uint64_t held = after.ring_turns - before.ring_turns;
        const uint64_t inner = after.ring_inner_turns - before.ring_inner_turns;
        std::printf("%s rings with an inner loop: %llu blocks entered from translated code, %llu held turns, %llu "
                    "inner\n",
                    loads ? "loading" : "pure", (unsigned long long)turns, (unsigned long long)held,
                    (unsigned long long)inner);
        EXPECT_GE(held, loads ? 500u : 5000u) << "the rings' turns should run held";
        EXPECT_GE(inner, loads ? 1000u : 30000u) << "the inner blocks' turns should run held";
    }
}

// A checksum's byte loop over random data with its bit loop inside, as a compiler lays it out: the
// block with the byte load runs on into the bit loop's words, whose own turns then follow, so that
// a batch rolls onto the count within them; the registers, the load-delay state and the clock as
// the block loop leaves them.
TEST(JitBlocks, AChecksumsByteLoopWithItsBitLoopHeldLeavesTheRegistersAndTimingTheBlockLoopDoes)
{
    if (!psx_jit_available())
        GTEST_SKIP() << "no translator on this host";
    std::mt19937 fill(9);
    std::vector<uint32_t> data(kDataSpan / 4);
    for (uint32_t& w : data)
        w = fill();
    // The data low in RAM, where a load's offset reaches it from the index alone.
    constexpr uint32_t kBytes = 0x80001000;
    const uint32_t bits = kCodeAt + 4 * 5;
    const std::vector<uint32_t> words = {
        i_type(0x0C, 7, 7, 0x0FFF),                                      // andi a3, a3, 0xfff
        i_type(0x24, 7, 2, kBytes & 0xFFFF),                             // lbu v0, the data(a3)
        i_type(0x09, 0, 16, 8),                                          // li s0, 8
        r_type(3, 2, 3, 0, 0x26),                                        // xor v1, v1, v0
        r_type(0, 0, 0, 0, 0x25),                                        // nop
        i_type(0x0C, 3, 2, 1),                                           // bits: andi v0, v1, 1
        r_type(0, 2, 2, 0, 0x23),                                        // negu v0, v0
        r_type(0, 3, 3, 1, 0x02),                                        // srl v1, v1, 1
        r_type(2, 4, 2, 0, 0x24),                                        // and v0, v0, a0
        i_type(0x09, 16, 16, 0xFFFF),                                    // addiu s0, s0, -1
        i_type(0x05, 16, 0, uint32_t(int32_t(bits - kCodeAt - 44) >> 2) & 0xFFFF),  // bnez s0, bits
        r_type(3, 2, 3, 0, 0x26),                                        // xor v1, v1, v0
        i_type(0x09, 7, 7, 1),                                           // addiu a3, a3, 1
        i_type(0x05, 5, 7, 0xFFF2),                                      // bne a1, a3, the first
        0,
        0x0000000Cu,  // syscall
    };
    const JitStats before = psx_jit_stats();
    const std::vector<Placed> ring = {{kCodeAt, words}, {kBytes, data}};
    compare_random_regions(83, 40, [&ring](std::mt19937&) { return ring; });
    const JitStats after = psx_jit_stats();
    const uint64_t held = after.ring_turns - before.ring_turns, inner = after.ring_inner_turns - before.ring_inner_turns;
    std::printf("checksum ring: %llu held turns, %llu inner\n", (unsigned long long)held, (unsigned long long)inner);
    EXPECT_GE(held, 2000u) << "the ring's turns should run held";
    EXPECT_GE(inner, 6 * held) << "the bit loop's turns should run held";
}

// Loads one right after another in a loop: into distinct registers, into the register of the load
// just before, into r0 and after one into r0, words and halfwords, the fourth through t7 from RAM,
// the scratchpad or a root counter (the bus), the last read only after its credit ran out. Each
// load finds the load before it pending, and so do the next words' steps; lines begin with credit
// left in slot 0 now and then, with deadlines that fill the batch, with the clock scaled or load
// timing off. Every
// line ends in the block loop's state, its guest time and timing fields alike.
TEST(JitBlocks, LoadsOneAfterAnotherEndTheirLinesWhereTheBlockLoopDoes)
{
    if (!psx_jit_available())
        GTEST_SKIP() << "no translator on this host";
    const std::vector<uint32_t> words = {
        i_type(0x23, 14, 9, 0),       // lw t1, 0(t6)
        i_type(0x23, 14, 10, 4),      // lw t2, 4(t6)
        i_type(0x23, 14, 10, 8),      // lw t2, 8(t6)
        i_type(0x21, 15, 11, 2),      // lh t3, 2(t7)
        i_type(0x25, 14, 0, 6),       // lhu zero, 6(t6)
        i_type(0x23, 14, 9, 12),      // lw t1, 12(t6)
        i_type(0x23, 9, 11, 0),       // lw t3, 0(t1): the base just loaded
        r_type(13, 9, 13, 0, 0x21),   // addu t5, t5, t1
        r_type(13, 10, 13, 0, 0x26),  // xor t5, t5, t2
        r_type(12, 13, 12, 0, 0x26),  // xor t4, t4, t5
        i_type(0x09, 8, 8, 0xFFFF),   // addiu t0, t0, -1
        r_type(0, 13, 13, 1, 0x00),   // sll t5, t5, 1
        r_type(12, 8, 12, 0, 0x21),   // addu t4, t4, t0
        r_type(13, 11, 13, 0, 0x21),  // addu t5, t5, t3: the last load's credit used up first
        i_type(0x05, 8, 0, 0xFFF1),   // bne t0, zero, loop
        r_type(12, 14, 12, 0, 0x21),  // addu t4, t4, t6
        0x0000000Cu,                  // syscall
    };
    struct Case {
        const char* what;
        uint32_t base;  // t7
        BeforeLine before_line;
    };
    static const Case cases[] = {
        {"RAM", kDataLo + 0x80, [](InterpChain&, uint32_t) {}},
        {"the scratchpad", 0x1F800040u, [](InterpChain&, uint32_t) {}},
        {"a root counter", 0xBF801100u, [](InterpChain&, uint32_t) {}},
        {"credit in slot 0", kDataLo + 0x80,
         [](InterpChain&, uint32_t n) {
             s_ctx.read_absorb[0] = uint8_t(n % 4);
             s_ctx.ld_which = uint8_t(n % 3 == 0 ? 0 : PSX_LD_NONE);
             s_ctx.ld_absorb = 5;
         }},
        {"deadlines a few cycles apart", kDataLo + 0x80,
         [](InterpChain&, uint32_t n) { psx_next_service_cycle = psx_get_cycle_count() + 1 + n % 23; }},
        {"the batch part full, full or rolled at a run's first word", kDataLo + 0x80,
         [](InterpChain&, uint32_t n) { batch_short_of_its_limit(n); }},
        {"cycles scaled", kDataLo + 0x80,
         [](InterpChain&, uint32_t n) {
             if (n == 0)
                 g_psx_gcs_frac = 0;
             g_psx_gcs_recip_q16 = n % 3 ? 0xAAABu : PSX_GCS_ONE_Q16;
         }},
        {"load timing off now and then, a load pending as it is turned off", kDataLo + 0x80,
         [](InterpChain&, uint32_t n) {
             g_psx_load_delay = n % 3 ? 1 : 0;
             s_ctx.read_absorb[9] = uint8_t(n % 4);
             s_ctx.ld_which = uint8_t(n % 2 ? 9 : PSX_LD_NONE);
             s_ctx.ld_absorb = 5;
         }},
    };
    static const Case* s_case;
    const int32_t load_delay_was = g_psx_load_delay, poll_proof_was = g_psx_poll_proof;
    // The byte loads' cost undecided (each load then tests its switches) and decided off (a load
    // finding them all off lets the loads after it skip them).
    for (const int32_t poll_proof : {-1, 0}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            SCOPED_TRACE(poll_proof < 0 ? "the byte loads' cost undecided" : "the byte loads' cost decided");
            s_case = &c;
            g_psx_poll_proof = poll_proof;
            compare_chained_lines(
                {{kCodeAt, words}},
                [](InterpChain& chain, uint32_t n) {
                    if (n == 0) {
                        s_ctx.gpr[15] = s_case->base;
                        for (uint32_t k = 0; k < 4; ++k)
                            psx_host_write_word(kDataLo + 4 * k, 0x80F00000u + 0x1235u * k);
                        psx_host_write_word(kDataLo + 12, kDataLo + 0x40);  // t1's load: a base in RAM
                        if (s_case->base < 0xBF800000u)  // not the root counter
                            psx_host_write_word(s_case->base, 0x8001FFFEu);
                    }
                    s_case->before_line(chain, n);
                },
                100);
            g_psx_gcs_recip_q16 = PSX_GCS_ONE_Q16;
            g_psx_load_delay = load_delay_was;
        }
    }
    g_psx_poll_proof = poll_proof_was;
}

// A loop with a run of loads off one base (t7) after a first load: its lines end alike wherever
// the base points, whether the run's words fit the cycle batch or fill it part way, and with the
// load timing's state or switches as the run's words would not find them; with the precision
// shadows off, on and on in CPU mode, the shadows and store records alike.
TEST(JitBlocks, ARunOfLoadsOffOneBaseEndsItsLinesWhereTheBlockLoopDoes)
{
    if (!psx_jit_available())
        GTEST_SKIP() << "no translator on this host";
    const std::vector<uint32_t> words = {
        i_type(0x23, 14, 9, 0),       // lw t1, 0(t6)
        i_type(0x25, 15, 4, 4),       // lhu a0, 4(t7)
        i_type(0x23, 15, 10, 8),      // lw t2, 8(t7)
        i_type(0x21, 15, 6, 14),      // lh a2, 14(t7)
        i_type(0x23, 15, 11, 16),     // lw t3, 16(t7)
        i_type(0x23, 15, 5, 20),      // lw a1, 20(t7)
        i_type(0x23, 15, 10, 24),     // lw t2, 24(t7): a register loaded earlier in the run
        i_type(0x23, 15, 10, 28),     // lw t2, 28(t7): and by the word before
        i_type(0x23, 15, 7, 32),      // lw a3, 32(t7)
        i_type(0x23, 15, 25, 36),     // lw t9, 36(t7)
        i_type(0x23, 15, 0, 44),      // lw zero, 44(t7): its credit lands in slot 0
        i_type(0x23, 15, 15, 40),     // lw t7, 40(t7): the base itself, which ends the run
        r_type(13, 9, 13, 0, 0x21),   // addu t5, t5, t1
        r_type(13, 10, 13, 0, 0x26),  // xor t5, t5, t2
        r_type(12, 11, 12, 0, 0x21),  // addu t4, t4, t3
        r_type(12, 5, 12, 0, 0x26),   // xor t4, t4, a1
        r_type(13, 4, 13, 0, 0x21),   // addu t5, t5, a0
        r_type(12, 6, 12, 0, 0x26),   // xor t4, t4, a2
        r_type(13, 25, 13, 0, 0x21),  // addu t5, t5, t9
        i_type(0x09, 8, 8, 0xFFFF),   // addiu t0, t0, -1
        i_type(0x05, 8, 0, 0xFFEB),   // bne t0, zero, loop
        r_type(12, 7, 12, 0, 0x21),   // addu t4, t4, a3
        0x0000000Cu,                  // syscall
    };
    struct Case {
        const char* what;
        uint32_t base;  // t7
        BeforeLine before_line;
        uint64_t min_turns = 100;  // fewer where the lines end early
    };
    static const Case cases[] = {
        {"RAM", kDataLo + 0x200, [](InterpChain&, uint32_t) {}},
        {"across a page", kDataLo + 0x1000 - 0x10, [](InterpChain&, uint32_t) {}},
        {"across the end of RAM into its first mirror", 0x801FFFF0u, [](InterpChain&, uint32_t) {}},
        {"out of RAM part way", 0x807FFFF0u, [](InterpChain&, uint32_t) {}},
        {"misaligned for words now and then, not for the first halfword", kDataLo + 0x200,
         [](InterpChain&, uint32_t n) { s_ctx.gpr[15] = kDataLo + 0x200 + (n % 3 ? 0 : 2); }},
        {"the scratchpad", 0x1F800100u, [](InterpChain&, uint32_t) {}},
        {"deadlines a few cycles apart", kDataLo + 0x200,
         [](InterpChain&, uint32_t n) { psx_next_service_cycle = psx_get_cycle_count() + 1 + n % 37; }},
        // The run's twelve loads outgrow a batch: where it rolls, a deadline, a short batch after
        // it, the timer's interrupt raised by the service there, the instruction count's yield.
        {"deadlines about where the batch rolls", kDataLo + 0x200,
         [](InterpChain&, uint32_t n) { psx_next_service_cycle = psx_get_cycle_count() + 40 + n % 53; }},
        {"the timer's interrupt about where the batch rolls", kDataLo + 0x200,
         [](InterpChain&, uint32_t n) { timer0_irq_at(150 + 11 * (n % 29)); },
         30},
        {"the instruction count's yield", kDataLo + 0x200,
         [](InterpChain& chain, uint32_t n) { chain.insns = kDirtyGuardInsns - 30 - 7 * (n % 13); }, 30},
        {"the batch part full, full or rolled at the run's first word", kDataLo + 0x200,
         [](InterpChain&, uint32_t n) { batch_short_of_its_limit(n); }},
        {"credit in slot 0", kDataLo + 0x200,
         [](InterpChain&, uint32_t n) {
             s_ctx.read_absorb[0] = uint8_t(n % 4);
             s_ctx.ld_which = uint8_t(n % 3 == 0 ? 0 : PSX_LD_NONE);
             s_ctx.ld_absorb = 5;
         }},
        {"load timing off now and then", kDataLo + 0x200,
         [](InterpChain&, uint32_t n) { g_psx_load_delay = n % 3 ? 1 : 0; }},
        {"cycles scaled now and then", kDataLo + 0x200,
         [](InterpChain&, uint32_t n) {
             if (n == 0)
                 g_psx_gcs_frac = 0;
             g_psx_gcs_recip_q16 = n % 3 ? 0xAAABu : PSX_GCS_ONE_Q16;
         }},
    };
    static const Case* s_case;
    // Timing on and the byte loads' cost decided (off): else every word is the interpreter's or
    // tests its switches.
    const int32_t load_delay_was = g_psx_load_delay, poll_proof_was = g_psx_poll_proof;
    g_psx_poll_proof = 0;
    for (const int pgxp : {0, 1, 2}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            SCOPED_TRACE(pgxp == 0 ? "no shadows" : pgxp == 1 ? "shadows" : "shadows in CPU mode");
            s_case = &c;
            s_pgxp = pgxp;
            g_psx_load_delay = 1;
            compare_chained_lines(
                {{kCodeAt, words}},
                [](InterpChain& chain, uint32_t n) {
                    if (n == 0) {
                        const uint32_t base = s_case->base;
                        s_ctx.gpr[15] = base;
                        psx_host_write_word(kDataLo, 0x13572468u);
                        // The words in RAM, wrapped round to its start past its end.
                        const auto ram_at = [](uint32_t at) { return 0x80000000u | (at & 0x1FFFFC); };
                        if ((base & 0x1FFFFFFF) < 0x200000) {
                            for (uint32_t k = 1; k < 10; ++k)
                                psx_host_write_word(ram_at(base + 4 * k), 0x80F00000u + 0x1235u * k);
                            psx_host_write_word(ram_at(base + 40), base);  // t7 stays the base
                        }
                    }
                    shadows_for_line(n);
                    s_case->before_line(chain, n);
                },
                c.min_turns);
            g_psx_gcs_recip_q16 = PSX_GCS_ONE_Q16;
            g_psx_load_delay = load_delay_was;
            timer0_off();
            pgxp_set_enabled(0);
            pgxp_set_cpu_mode(0);
        }
    }
    s_pgxp = 0;
    g_psx_poll_proof = poll_proof_was;
}

// A loop with a run of byte, halfword and word stores off one base (t7): its lines end alike, with
// the same RAM, store counts and page notes, wherever the base points (across a page, beside the
// code, misaligned for words), with the watched value stored part way, or the batch too short or
// rolled within the run.
TEST(JitBlocks, ARunOfStoresOffOneBaseEndsItsLinesWhereTheBlockLoopDoes)
{
    if (!psx_jit_available())
        GTEST_SKIP() << "no translator on this host";
    const std::vector<uint32_t> words = {
        i_type(0x09, 8, 8, 0xFFFF),   // addiu t0, t0, -1
        i_type(0x29, 15, 13, 2),      // sh t5, 2(t7)
        i_type(0x2B, 15, 8, 6),       // sw t0, 6(t7)
        i_type(0x2B, 15, 12, 10),     // sw t4, 10(t7)
        i_type(0x28, 15, 8, 15),      // sb t0, 15(t7)
        i_type(0x2B, 15, 9, 18),      // sw t1, 18(t7)
        i_type(0x2B, 15, 10, 22),     // sw t2, 22(t7)
        i_type(0x29, 15, 11, 26),     // sh t3, 26(t7)
        i_type(0x2B, 15, 25, 30),     // sw t9, 30(t7)
        r_type(12, 8, 12, 0, 0x26),   // xor t4, t4, t0
        r_type(13, 12, 13, 0, 0x21),  // addu t5, t5, t4
        i_type(0x05, 8, 0, 0xFFF4),   // bne t0, zero, loop
        r_type(12, 8, 12, 0, 0x21),   // addu t4, t4, t0
        0x0000000Cu,                  // syscall
    };
    struct Case {
        const char* what;
        uint32_t base;  // t7, 2 past a word's start
        BeforeLine before_line;
        uint64_t min_turns = 100;  // fewer where the lines end early
    };
    static const PsxRamStoreGuards s_guards = psx_ram_store_guards();
    static const Case cases[] = {
        {"RAM", kDataLo + 0x102, [](InterpChain&, uint32_t) {}},
        {"across a page", kDataLo + 0x1000 - 10, [](InterpChain&, uint32_t) {}},
        {"across the end of RAM into its first mirror", 0x801FFFF2u, [](InterpChain&, uint32_t) {}},
        {"beside the code", kCodeAt + 0x102, [](InterpChain&, uint32_t) {}},
        {"the watched word among them", 0x80000000u | ((s_guards.traced_word - 8) & ~3u) | 2u,
         [](InterpChain&, uint32_t) {}},
        {"misaligned for words now and then, not for the first halfword", kDataLo + 0x102,
         [](InterpChain&, uint32_t n) { s_ctx.gpr[15] = kDataLo + 0x102 + (n % 3 ? 0 : 2); }},
        {"the watched value stored part way now and then", kDataLo + 0x102,
         [](InterpChain&, uint32_t n) { s_ctx.gpr[10] = n % 3 ? n : s_guards.traced_value; }},
        {"deadlines a few cycles apart", kDataLo + 0x102,
         [](InterpChain&, uint32_t n) { psx_next_service_cycle = psx_get_cycle_count() + 1 + n % 23; }},
        // The run's eight steps roll a batch now and then: a deadline, a short batch after the
        // roll, the timer's interrupt raised by the service there, the instruction count's yield.
        {"deadlines about where the batch rolls", kDataLo + 0x102,
         [](InterpChain&, uint32_t n) { psx_next_service_cycle = psx_get_cycle_count() + 40 + n % 53; }},
        {"the timer's interrupt about where the batch rolls", kDataLo + 0x102,
         [](InterpChain&, uint32_t n) { timer0_irq_at(60 + 7 * (n % 29)); },
         30},
        {"the instruction count's yield", kDataLo + 0x102,
         [](InterpChain& chain, uint32_t n) { chain.insns = kDirtyGuardInsns - 30 - 7 * (n % 13); }, 30},
        {"the batch part full, full or rolled at the run's first word", kDataLo + 0x102,
         [](InterpChain&, uint32_t n) { batch_short_of_its_limit(n); }},
    };
    static const Case* s_case;
    // With the precision shadows off, on and on in CPU mode: the shadows and store records alike.
    for (const int pgxp : {0, 1, 2}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            SCOPED_TRACE(pgxp == 0 ? "no shadows" : pgxp == 1 ? "shadows" : "shadows in CPU mode");
            s_case = &c;
            s_pgxp = pgxp;
            compare_chained_lines(
                {{kCodeAt, words}},
                [](InterpChain& chain, uint32_t n) {
                    const uint32_t base = s_case->base, off = base & 0x1FFFFC & g_psx_ram_mask;
                    static uint64_t s_stores0, s_watched0;
                    if (n == 0) {
                        s_stores0 = g_guest_store_count;
                        s_watched0 = g_d44_seq;
                        g_debug_last_store_pc = 0;
                        s_ctx.gpr[15] = base;
                        s_ctx.gpr[9] = 0x11112222u, s_ctx.gpr[10] = 0x33334444u, s_ctx.gpr[11] = 0x5555u;
                        s_ctx.gpr[25] = 0x66667777u;
                    }
                    // What the last line stored, into registers every line's values take in: the words,
                    // the stores counted, the last store's pc, the watched word's notes, the pages noted
                    // written (then cleared).
                    const uint32_t mirrored = off + 36 > 0x200000 ? off + 36 - 0x200000 : 0;
                    s_ctx.gpr[21] = crc32_compute(memory_ram_view() + off, 36 - mirrored) ^
                                    crc32_compute(memory_ram_view(), mirrored);
                    s_ctx.gpr[22] = uint32_t(g_guest_store_count - s_stores0) ^ g_debug_last_store_pc ^
                                    uint32_t(g_d44_seq - s_watched0) << 24;
                    uint32_t noted = 0;
                    for (uint32_t page : {off >> PSX_RAM_PAGE_SHIFT, ((off + 34) & 0x1FFFFF) >> PSX_RAM_PAGE_SHIFT}) {
                        noted = noted << 1 | g_psx_ram_page_written[page];
                        g_psx_ram_page_written[page] = 0;
                    }
                    s_ctx.gpr[23] = noted;
                    shadows_for_line(n);
                    s_case->before_line(chain, n);
                },
                c.min_turns);
            timer0_off();
            pgxp_set_enabled(0);
            pgxp_set_cpu_mode(0);
        }
    }
    s_pgxp = 0;
}

// A loop of loads whose charges reach the device deadline now and then, where the sampling hook
// (called as the devices are serviced) flips a later word of the body between two forms: after
// the load whose charge ran the hook, the rest of the line is the block loop's, which drops the
// block at the changed word. The hook reads the word it flips, so both runs write the same values.
// `loads` open the body; the flipped word follows them.
void compare_loads_rewriting_the_body(const std::vector<uint32_t>& loads)
{
    static const uint32_t kSlow = i_type(0x09, 12, 12, 1), kFast = i_type(0x09, 12, 12, 3);  // addiu t4, t4, 1 or 3
    static uint32_t s_rewritten;
    s_rewritten = kCodeAt + 4 * uint32_t(loads.size());
    std::vector<uint32_t> words = loads;
    const int16_t back = int16_t(-int32_t(loads.size() + 4));
    words.insert(words.end(), {
                                  kSlow,                                   // the word the hook flips
                                  r_type(13, 9, 13, 0, 0x21),              // addu t5, t5, t1
                                  i_type(0x09, 8, 8, 0xFFFF),              // addiu t0, t0, -1
                                  i_type(0x05, 8, 0, uint16_t(back)),      // bne t0, zero, loop
                                  r_type(13, 12, 13, 0, 0x21),             // addu t5, t5, t4
                                  0x0000000Cu,                             // syscall
                              });
    static uint32_t s_rewrites;
    compare_chained_lines(
        {{kCodeAt, words}},
        [](InterpChain&, uint32_t n) {
            if (n == 0)
                s_rewrites = 0;  // counted for the run under way
            psx_host_write_word(s_rewritten, kSlow);
            psx_cycle_sample_hook = [](uint64_t, uint32_t) {
                uint32_t now;
                std::memcpy(&now, memory_ram_view() + (s_rewritten & 0x1FFFFF), 4);
                // Straight into RAM past every store path, noted as any writer notes its pages.
                const uint32_t next = now == kSlow ? kFast : kSlow;
                std::memcpy(g_psx_ram + (s_rewritten & g_psx_ram_mask), &next, 4);
                psx_ram_note_range(s_rewritten & g_psx_ram_mask, 4);
                ++s_rewrites;
            };
            psx_cycle_sample_period = 150 + 41 * (n % 7);
            psx_next_service_cycle = psx_get_cycle_count() + 20;  // the first service sets the samples
        },
        20);
    psx_cycle_sample_period = 0;
    psx_cycle_sample_hook = nullptr;
    EXPECT_GT(s_rewrites, 5u) << "the hook should rewrite the body inside the translated lines";
}

TEST(JitBlocks, ALoadWhoseChargeRewritesTheBodyHandsTheRestToTheInterpreter)
{
    if (!psx_jit_available())
        GTEST_SKIP() << "no translator on this host";
    compare_loads_rewriting_the_body({
        i_type(0x23, 14, 9, 0),   // lw t1, 0(t6)
        i_type(0x23, 14, 10, 4),  // lw t2, 4(t6)
        i_type(0x24, 14, 11, 1),  // lbu t3, 1(t6)
        i_type(0x23, 14, 9, 8),   // lw t1, 8(t6)
        i_type(0x25, 14, 10, 2),  // lhu t2, 2(t6)
        i_type(0x20, 14, 11, 3),  // lb t3, 3(t6)
    });
}

// Each load kind charges its own way (words and halfwords onto the batch, bytes through the bus's
// charge): a service inside any of them must be seen, whichever load it was.
TEST(JitBlocks, EachLoadKindsChargeThatRewritesTheBodyIsSeen)
{
    if (!psx_jit_available())
        GTEST_SKIP() << "no translator on this host";
    for (const uint32_t op : {0x23u, 0x21u, 0x25u, 0x20u, 0x24u}) {
        SCOPED_TRACE(op);
        std::vector<uint32_t> loads;
        for (uint32_t k = 0; k < 6; ++k)
            loads.push_back(i_type(op, 14, 9 + k % 3, uint16_t(op == 0x23u ? 4 * k : op & 1 ? 2 * k : k)));
        compare_loads_rewriting_the_body(loads);
    }
}

// A loop of loads of every kind whose charges reach the device deadline now and then, where the
// sampling hook (called as the devices are serviced) turns a switch on or off that sends loads or
// their charges elsewhere: the loads after the one whose charge ran the hook must see it, in a
// body whose earlier loads found the switch as it was.
TEST(JitBlocks, ASwitchTurnedInALoadsChargeReachesTheLaterLoads)
{
    if (!psx_jit_available())
        GTEST_SKIP() << "no translator on this host";
    struct Case {
        const char* what;
        int32_t* flag;
        int32_t off, on;
    };
    static int32_t s_scale = int32_t(PSX_GCS_ONE_Q16);
    static const Case cases[] = {
        {"a scaled clock", &s_scale, int32_t(PSX_GCS_ONE_Q16), int32_t(PSX_GCS_ONE_Q16 / 2)},
    };
    static const Case* s_case;
    static uint32_t s_flips;
    const int32_t poll_proof_was = g_psx_poll_proof;
    const std::vector<uint32_t> words = {
        i_type(0x23, 14, 9, 0),       // lw t1, 0(t6)
        i_type(0x21, 14, 10, 6),      // lh t2, 6(t6)
        i_type(0x24, 14, 11, 1),      // lbu t3, 1(t6)
        r_type(13, 9, 13, 0, 0x21),   // addu t5, t5, t1
        i_type(0x23, 14, 9, 8),       // lw t1, 8(t6)
        i_type(0x25, 14, 10, 2),      // lhu t2, 2(t6)
        i_type(0x20, 14, 11, 3),      // lb t3, 3(t6)
        r_type(13, 10, 13, 0, 0x26),  // xor t5, t5, t2
        r_type(13, 11, 13, 0, 0x21),  // addu t5, t5, t3
        i_type(0x09, 8, 8, 0xFFFF),   // addiu t0, t0, -1
        i_type(0x05, 8, 0, 0xFFF5),   // bne t0, zero, loop
        r_type(12, 9, 12, 0, 0x21),   // addu t4, t4, t1
        0x0000000Cu,                  // syscall
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        s_case = &c;
        s_flips = 0;
        compare_chained_lines(
            {{kCodeAt, words}},
            [](InterpChain&, uint32_t n) {
                *s_case->flag = s_case->off;
                g_psx_gcs_recip_q16 = uint32_t(s_scale);
                if (n == 0)
                    g_psx_gcs_frac = 0;  // what the other run's scaled charges left over
                psx_cycle_sample_hook = [](uint64_t, uint32_t) {
                    *s_case->flag = *s_case->flag == s_case->off ? s_case->on : s_case->off;
                    g_psx_gcs_recip_q16 = uint32_t(s_scale);
                    ++s_flips;
                };
                psx_cycle_sample_period = 130 + 37 * (n % 5);
                psx_next_service_cycle = psx_get_cycle_count() + 20;
            },
            20);
        psx_cycle_sample_period = 0;
        psx_cycle_sample_hook = nullptr;
        s_scale = int32_t(PSX_GCS_ONE_Q16);
        g_psx_gcs_recip_q16 = PSX_GCS_ONE_Q16;
        g_psx_poll_proof = poll_proof_was;
        EXPECT_GT(s_flips, 5u) << "the hook should turn the switch inside the translated lines";
    }
}

sigjmp_buf s_jump_out;
[[noreturn]] void store_jumping_out(uint32_t, uint32_t) { siglongjmp(s_jump_out, 1); }

// A translated body left by a long jump out of a call it made (as an exception's delivery leaves
// it) never returns; entering bodies from the same place again and again must not leave them
// counted as running, or translated code stops running for good once enough have piled up.
TEST(JitBlocks, BodiesLeftByALongJumpDoNotStopTranslatedCode)
{
    if (!psx_jit_available())
        GTEST_SKIP() << "no translator on this host";
    const uint32_t code[] = {
        i_type(0x09, 8, 8, 1),   // addiu t0, t0, 1
        i_type(0x2B, 14, 8, 0),  // sw t0, 0(t6): through the context's bus while it is replaced
        i_type(0x09, 9, 9, 1),   // addiu t1, t1, 1
        0x0000000Cu,             // syscall: ends the line
    };
    velmora::tools::core_session_reset(&s_ctx, {});
    for (uint32_t i = 0; i < std::size(code); ++i) {
        psx_host_write_word(kCodeAt + 4 * i, 0x0000000Cu);
        InterpLineEnd last{};
        interp_run_line(&s_ctx, kCodeAt + 4 * i, 1, 0, &last, nullptr);
    }
    g_unsupported_seen = 0;
    for (uint32_t i = 0; i < std::size(code); ++i)
        psx_host_write_word(kCodeAt + 4 * i, code[i]);
    const int32_t enabled_was = g_psx_jit_enabled;
    const uint32_t threshold_was = g_psx_jit_threshold;
    g_psx_jit_enabled = 1;
    g_psx_jit_threshold = 1;
    g_psx_jit_adaptive = 0;
    psx_jit_flush();
    s_ctx.gpr[14] = kDataLo;
    const auto entered_by = [](uint32_t lines) {
        const uint64_t before = psx_jit_stats().entered;
        for (uint32_t n = 0; n < lines; ++n) {
            InterpLineEnd last{};
            interp_run_line(&s_ctx, kCodeAt, 64, 0, &last, nullptr);
        }
        return psx_jit_stats().entered - before;
    };
    EXPECT_GE(entered_by(4), 2u) << "the block should run translated";
    const PsxWriteFn bus = s_ctx.write_word;
    s_ctx.write_word = store_jumping_out;
    static uint32_t left, n;  // kept in memory across the jumps
    left = 0;
    for (n = 0; n < 40; ++n) {
        if (sigsetjmp(s_jump_out, 0) == 0) {
            InterpLineEnd last{};
            interp_run_line(&s_ctx, kCodeAt, 64, 0, &last, nullptr);
        } else {
            ++left;
        }
    }
    s_ctx.write_word = bus;
    EXPECT_EQ(left, 40u);
    EXPECT_EQ(entered_by(4), 4u) << "translated code should still run after bodies were left by long jumps";
    g_psx_jit_enabled = enabled_was;
    g_psx_jit_threshold = threshold_was;
    g_psx_jit_adaptive = 1;
}

// Translations of fresh 40-word blocks at kCodeAt, from a frame deeper than the caller's, until the
// code memory was cleared to make room for one or a translation was refused.
[[gnu::noinline]] void translate_until_the_code_memory_is_reused()
{
    volatile char deeper[8192];
    deeper[sizeof deeper - 1] = 0;
    std::mt19937 rng(9);
    const JitStats before = psx_jit_stats();
    for (uint32_t version = 0; version < 20000; ++version) {
        const JitStats now = psx_jit_stats();
        if (now.flushes != before.flushes || now.refused != before.refused)
            break;
        for (uint32_t i = 0; i < 41; ++i)
            psx_host_write_word(kCodeAt + 4 * i, i < 40 ? pure_word(rng) : 0x0000000Cu);
        for (uint32_t run = 0; run < 2; ++run) {
            InterpLineEnd last{};
            interp_run_line(&s_ctx, kCodeAt, 64, 0, &last, nullptr);
        }
    }
}

// A body left by a long jump where the code runs from deeper frames afterwards stays counted as
// running while its code may be returned into; once every translation is dropped with the code
// memory's contents, none can be, and the memory is reused when it fills up again.
TEST(JitBlocks, ABodyLeftByALongJumpBeforeAFlushDoesNotKeepTheCodeMemoryFromBeingReused)
{
    if (!psx_jit_available())
        GTEST_SKIP() << "no translator on this host";
    const uint32_t code[] = {
        i_type(0x09, 8, 8, 1),   // addiu t0, t0, 1
        i_type(0x2B, 14, 8, 0),  // sw t0, 0(t6): through the context's bus while it is replaced
        i_type(0x09, 9, 9, 1),   // addiu t1, t1, 1
        0x0000000Cu,             // syscall: ends the line
    };
    velmora::tools::core_session_reset(&s_ctx, {});
    const int32_t enabled_was = g_psx_jit_enabled;
    const uint32_t threshold_was = g_psx_jit_threshold;
    g_psx_jit_enabled = 1;
    g_psx_jit_threshold = 1;
    g_psx_jit_adaptive = 0;
    psx_jit_flush();
    for (uint32_t i = 0; i < std::size(code); ++i)
        psx_host_write_word(kCodeAt + 4 * i, code[i]);
    s_ctx.gpr[14] = kDataLo;
    const PsxWriteFn bus = s_ctx.write_word;
    s_ctx.write_word = store_jumping_out;
    static uint32_t left;  // kept in memory across the jump
    left = 0;
    for (uint32_t n = 0; n < 4; ++n) {
        if (sigsetjmp(s_jump_out, 0) == 0) {
            InterpLineEnd last{};
            interp_run_line(&s_ctx, kCodeAt, 64, 0, &last, nullptr);
        } else {
            ++left;
        }
    }
    s_ctx.write_word = bus;
    EXPECT_GE(left, 1u) << "a translated body should have been left by the long jump";
    psx_jit_flush();
    const JitStats before = psx_jit_stats();
    translate_until_the_code_memory_is_reused();
    const JitStats after = psx_jit_stats();
    EXPECT_EQ(after.refused, before.refused) << "no translation should be refused for want of room";
    EXPECT_GT(after.flushes, before.flushes) << "the code memory should have been reused";
    g_psx_jit_enabled = enabled_was;
    g_psx_jit_threshold = threshold_was;
    g_psx_jit_adaptive = 1;
}

// A link to a block entered from translated code stands for interp_block_enter's own tests: after
// each change that can alter their outcome it must answer as they do.
TEST(JitBlocks, ABlockLinkAnswersAsTheFullEntryTestAfterEveryChange)
{
    constexpr uint32_t kAt = kCodeAt;
    constexpr uint32_t kSameSlot = 0xA00203C0u;    // uncached, decoded into kAt's block slot
    const auto write_block = [](uint32_t at) {
        for (uint32_t i = 0; i < 4; ++i)
            psx_host_write_word(at + 4 * i, 0x24420001u);  // addiu v0, v0, 1
        psx_host_write_word(at + 16, 0x03E00008u);         // jr ra
        psx_host_write_word(at + 20, 0);
    };
    const auto run_at = [](uint32_t at) {
        for (uint32_t run = 0; run < 3; ++run) {
            InterpLineEnd last{};
            s_ctx.gpr[31] = at;
            interp_run_line(&s_ctx, at, 64, 0, &last, nullptr);
        }
    };
    struct Case {
        const char* change;
        void (*apply)();
        bool entered;  // the block is still entered with its whole budget
    };
    static uint32_t s_other;
    const Case cases[] = {
        {"nothing", [] {}, true},
        {"another block decoded into the slot", [] { s_other = kSameSlot; }, false},
        {"a fetch refilling the block's cache line", [] { psx_icache_fetch_miss(&s_ctx, kAt + 0x2000); }, false},
        // Code fetched fresh elsewhere (a guest calling code it has just written) moves the tags on.
        {"a fetch refilling another cache line", [] { psx_icache_fetch_miss(&s_ctx, kAt + 0x2800); }, true},
        {"the execution marks cleared", [] { dirty_ram_reset_for_boot(); }, false},
        {"the word loop forced", [] { g_interp_plain_stepping = 1; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        velmora::tools::core_session_reset(&s_ctx, {});
        for (uint32_t at : {kAt, kSameSlot})
            write_block(at);
        run_at(kAt);
        InterpBlockLink link{};
        uint32_t slot = 0, full_slot = 0;
        const InterpBlock* const b = interp_block_link(&link, kAt, 0, 64, &slot);
        ASSERT_NE(b, nullptr) << "the block should be entered";
        ASSERT_EQ(b, interp_block_enter(kAt, 0, 64, &full_slot));
        EXPECT_EQ(interp_block_link(&link, kAt, 0, 3, &slot), nullptr) << "its body does not fit 3 words";
        s_other = 0;
        c.apply();
        if (s_other)
            run_at(s_other);
        for (uint32_t left : {64u, 4u}) {
            const InterpBlock* const full = interp_block_enter(kAt, 0, left, &full_slot);
            EXPECT_EQ(interp_block_link(&link, kAt, 0, left, &slot), full) << left << " words left";
            if (full) {
                EXPECT_EQ(slot, full_slot);
            }
            if (left == 64) {
                EXPECT_EQ(full != nullptr, c.entered);
            }
        }
        g_interp_plain_stepping = 0;
    }
}

// `times` lines from `at` to its closing JR back to `at`.
void run_returning_times(uint32_t at, uint32_t times)
{
    for (uint32_t run = 0; run < times; ++run) {
        InterpLineEnd last{};
        s_ctx.gpr[31] = at;
        interp_run_line(&s_ctx, at, 64, 0, &last, nullptr);
    }
}

// A link whose block had its marks cleared since (a word of its code stored as it was) answers as
// a lookup without a link: the block again when its words still hold (unmarked unless a run marked
// them again), none when one of its words was rewritten. Data stored beside the block leaves the
// link as it was.
TEST(JitBlocks, ABlockLinkAfterItsMarksWereClearedAnswersAsAFreshLookup)
{
    constexpr uint32_t kAt = kCodeAt;
    struct Case {
        const char* change;
        void (*apply)();
        bool found;
        uint8_t unmarked;
    };
    const Case cases[] = {
        {"data stored beside the block", [] { psx_write_word(kAt + 0x800, 0x1234); }, true, 0},
        {"a word of the block stored as it was", [] { psx_write_word(kAt + 4, 0x24420001u); }, true, 1},
        {"a word of the block rewritten", [] { psx_write_word(kAt + 4, 0x24420002u); }, false, 0},
        {"a word stored as it was, then the block run",
         [] {
             psx_write_word(kAt + 4, 0x24420001u);
             run_returning_times(kAt, 3);
         },
         true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        velmora::tools::core_session_reset(&s_ctx, {});
        for (uint32_t i = 0; i < 4; ++i)
            psx_host_write_word(kAt + 4 * i, 0x24420001u);  // addiu v0, v0, 1
        psx_host_write_word(kAt + 16, 0x03E00008u);         // jr ra
        psx_host_write_word(kAt + 20, 0);
        run_returning_times(kAt, 3);
        InterpBlockLink link{};
        uint32_t slot = 0;
        uint8_t unmarked = 0;
        ASSERT_NE(interp_block_link_unmarked(&link, kAt, 0, 64, &slot, &unmarked), nullptr);
        ASSERT_EQ(unmarked, 0) << "covered after its runs";
        c.apply();
        for (uint32_t ask = 0; ask < 2; ++ask) {  // the second asks the link the first left
            InterpBlockLink fresh{};
            uint32_t fresh_slot = 0;
            uint8_t fresh_unmarked = 0;
            unmarked = 0;
            const InterpBlock* const b = interp_block_link_unmarked(&link, kAt, 0, 64, &slot, &unmarked);
            const InterpBlock* const full =
                interp_block_link_unmarked(&fresh, kAt, 0, 64, &fresh_slot, &fresh_unmarked);
            EXPECT_EQ(b, full) << "ask " << ask;
            EXPECT_EQ(b != nullptr, c.found) << "ask " << ask;
            EXPECT_EQ(unmarked, fresh_unmarked) << "ask " << ask;
            EXPECT_EQ(unmarked, c.unmarked) << "ask " << ask;
            if (b) {
                EXPECT_EQ(slot, fresh_slot);
            }
        }
    }
}

// A translated block whose slot another block took over runs its code again on its first run
// after it is decoded anew.
TEST(JitBlocks, ABlockDecodedAnewRunsItsCodeAtOnce)
{
    if (!psx_jit_available())
        GTEST_SKIP() << "no translator on this host";
    constexpr uint32_t kSameSlot = 0xA00203C0u;  // uncached, decoded into kCodeAt's block slot
    std::vector<uint32_t> words(4, 0x24420001u);  // addiu v0, v0, 1
    words.insert(words.end(), {0x03E00008u, 0});  // jr ra
    place_code({{kCodeAt, words}, {kSameSlot, words}});
    const int32_t enabled_was = g_psx_jit_enabled;
    g_psx_jit_enabled = 1;
    psx_jit_flush();
    const auto run_at = [](uint32_t at) {
        InterpLineEnd last{};
        s_ctx.gpr[31] = at;
        interp_run_line(&s_ctx, at, 64, 0, &last, nullptr);
    };
    const uint64_t translated = psx_jit_stats().translated;
    for (uint32_t run = 0; run < g_psx_jit_threshold + 2; ++run)
        run_at(kCodeAt);
    ASSERT_EQ(psx_jit_stats().translated, translated + 1);
    run_at(kSameSlot);
    const uint64_t entered = psx_jit_stats().entered;
    run_at(kCodeAt);
    EXPECT_EQ(psx_jit_stats().entered, entered + 1);
    g_psx_jit_enabled = enabled_was;
}

// A store into a page with run code drops the coverage of the blocks in that page only: the blocks
// of other pages stay entered, and so do links to them.
TEST(JitBlocks, AStoreIntoCodeDropsTheCoverageOfTheBlocksInItsPageOnly)
{
    const auto write_block = [](uint32_t at, uint32_t words) {
        for (uint32_t i = 0; i < words; ++i)
            psx_host_write_word(at + 4 * i, 0x24420001u);  // addiu v0, v0, 1
        psx_host_write_word(at + 4 * words, 0x03E00008u);  // jr ra
        psx_host_write_word(at + 4 * words + 4, 0);
    };
    const auto run_at = [](uint32_t at) {
        for (uint32_t run = 0; run < 3; ++run) {
            InterpLineEnd last{};
            s_ctx.gpr[31] = at;
            interp_run_line(&s_ctx, at, 64, 0, &last, nullptr);
        }
    };
    const auto entered = [](uint32_t at) {
        uint32_t slot = 0;
        return interp_block_enter(at, 0, 64, &slot) != nullptr;
    };
    // Each block on its own cache lines, so that all of them hit at once.
    constexpr uint32_t kPageA = kCodeAt, kPageB = kCodeAt + 0x1100, kFar = kCodeAt + 0x30600;
    struct Case {
        const char* what;
        uint32_t at;
        bool in_a;
    };
    const Case blocks[] = {
        {"a block at the start of the written page", kPageA, true},
        {"a block ending at the written page's end", kPageA + 0x1000 - 24, true},
        {"a block in the next page", kPageB, false},
        {"a block further on in the next page", kPageB + 0x300, false},
        {"a block in a page far off", kFar, false},
    };
    velmora::tools::core_session_reset(&s_ctx, {});
    for (const Case& c : blocks)
        write_block(c.at, 4);
    for (uint32_t round = 0; round < 2; ++round)  // the second finds every cache line filled
        for (const Case& c : blocks)
            run_at(c.at);
    InterpBlockLink link_a{}, link_b{};
    uint32_t slot = 0;
    ASSERT_NE(interp_block_link(&link_a, kPageA, 0, 64, &slot), nullptr);
    ASSERT_NE(interp_block_link(&link_b, kPageB, 0, 64, &slot), nullptr);
    for (const Case& c : blocks)
        ASSERT_TRUE(entered(c.at)) << c.what << ": covered after its runs";

    psx_write_word(kPageA + 0x800, 0x1234);  // data beside the code of page A
    for (const Case& c : blocks)
        EXPECT_TRUE(entered(c.at)) << c.what << ", after data stored beside the code";
    EXPECT_NE(interp_block_link(&link_a, kPageA, 0, 64, &slot), nullptr) << "the link, after data beside its code";
    psx_write_word(kPageA + 4, 0x24420001u);  // a word of page A's code, as it was
    for (const Case& c : blocks)
        EXPECT_EQ(entered(c.at), !c.in_a) << c.what;
    EXPECT_EQ(interp_block_link(&link_a, kPageA, 0, 64, &slot), nullptr) << "the link into the written page";
    EXPECT_NE(interp_block_link(&link_b, kPageB, 0, 64, &slot), nullptr) << "the link into the other page";

    // Run again, the written page's blocks are covered again; a store into page B then leaves them.
    for (const Case& c : blocks)
        if (c.in_a)
            run_at(c.at);
    psx_write_byte(kPageB + 2, 0x42);  // a byte of page B's code, as it was
    for (const Case& c : blocks)
        EXPECT_EQ(entered(c.at), c.in_a || c.at == kFar) << c.what << ", after a store into page B";
}

// A line from `at` to its closing JR back to `at`.
void run_returning(uint32_t at, InterpLineEnd* last)
{
    s_ctx.gpr[31] = at;
    interp_run_line(&s_ctx, at, 64, 0, last, nullptr);
}

// The guest's store of `word` at `at`, by the routine at kCodeAt + 0x2100 (sw a1, 0(a0) ... jr ra), on
// cache lines of its own.
void rewriting_store(uint32_t at, uint32_t word)
{
    s_ctx.gpr[4] = at;
    s_ctx.gpr[5] = word;
    InterpLineEnd last{};
    run_returning(kCodeAt + 0x2100, &last);
}

// Code the translator has run is rewritten by each kind of writer of RAM: the next entry of the
// block runs the words now in RAM, as the interpreter does, and not the code made for the old ones.
TEST(JitBlocks, CodeRewrittenByAnyWriterRunsAsWrittenAtTheNextEntry)
{
    if (!psx_jit_available())
        GTEST_SKIP() << "no translator on this host";
    constexpr uint32_t kAdd1 = 0x24420001u, kAdd2 = 0x24420002u;  // addiu v0, v0, 1 / 2
    constexpr uint32_t kTarget = kCodeAt + 8;                    // the block's third word
    constexpr uint32_t kWriter = kCodeAt + 0x2100, kData = kDataLo + 0x100;
    static const std::vector<uint32_t> kBlock = {kAdd1, kAdd1, kAdd1, kAdd1, kAdd1, 0x03E00008u, 0};  // ..., jr ra
    // sw a1, 0(a0); addiu v1, v1, 1 (x3); jr ra
    static const std::vector<uint32_t> kStore = {i_type(0x2B, 4, 5, 0), 0x24630001u, 0x24630001u, 0x24630001u,
                                                 0x03E00008u, 0};
    static uint8_t* s_snap;
    static uint64_t s_snap_len;
    struct Case {
        const char* what;
        void (*prepare)(uint32_t at, uint32_t word);  // before the block runs (null: nothing)
        void (*write)(uint32_t at, uint32_t word);
        bool translated_writer;  // the store is made by translated code
    };
    static const Case cases[] = {
        {"an interpreted store", nullptr,
         [](uint32_t at, uint32_t word) {
             const int32_t was = g_psx_jit_enabled;
             g_psx_jit_enabled = 0;
             rewriting_store(at, word);
             g_psx_jit_enabled = was;
         },
         false},
        {"a store from translated code",
         [](uint32_t, uint32_t) {
             for (int i = 0; i < 4; ++i)
                 rewriting_store(kData, 0);
         },
         [](uint32_t at, uint32_t word) { rewriting_store(at, word); }, true},
        {"a debugger's or mod's write", nullptr, [](uint32_t at, uint32_t word) { psx_host_write_word(at, word); },
         false},
        {"an ordering table clear by DMA", nullptr,
         [](uint32_t at, uint32_t) {
             psx_write_word(0x1F8010F0, psx_read_word(0x1F8010F0) | 0x08000000u);
             psx_write_word(0x1F8010E0, at);
             psx_write_word(0x1F8010E4, 1);
             psx_write_word(0x1F8010E8, 0x11000002u);  // one word: the list's end marker
         },
         false},
        {"a CD-ROM read into RAM",
         nullptr,
         [](uint32_t at, uint32_t word) {
             uint8_t bytes[4];
             std::memcpy(bytes, &word, 4);
             ASSERT_TRUE(dma_host_cdrom_write(at, bytes, 4, 16));
         },
         false},
        {"a state load restoring pages written since its save",
         [](uint32_t at, uint32_t word) {
             // Saved with the block's cache lines filled, so that the load leaves them hitting.
             const uint32_t was = psx_read_word(at);
             psx_host_write_word(at, word);
             for (int run = 0; run < 2; ++run) {
                 InterpLineEnd last{};
                 run_returning(kCodeAt, &last);
             }
             ASSERT_EQ(boot_state_save_buffer_snap(&s_ctx, memory_get_bios_checksum(), kCodeAt, &s_snap, &s_snap_len), 1);
             psx_host_write_word(at, was);
         },
         [](uint32_t, uint32_t) {
             ASSERT_EQ(boot_state_load_buffer(s_snap, s_snap_len, memory_get_bios_checksum(), kCodeAt, &s_ctx), 1);
             rbe_snap_buffer_give(s_snap);
             s_snap = nullptr;
         },
         false},
        {"a render pass's store", nullptr, [](uint32_t at, uint32_t word) { render_pass_store(at, word, 4); }, false},
        {"a write through the writable RAM", nullptr,
         [](uint32_t at, uint32_t word) { std::memcpy(memory_get_ram_ptr() + (at & 0x1FFFFF), &word, 4); }, false},
        {"a write that notes its range", nullptr,
         [](uint32_t at, uint32_t word) {
             std::memcpy(memory_ram_untracked() + (at & 0x1FFFFF), &word, 4);
             psx_ram_note_range(at & 0x1FFFFF, 4);
         },
         false},
    };
    const int32_t enabled_was = g_psx_jit_enabled;
    const uint32_t threshold_was = g_psx_jit_threshold;
    const int32_t adaptive_was = g_psx_jit_adaptive;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint32_t v0[2] = {}, end_pc[2] = {};
        int32_t end_r[2] = {};
        for (const int jit : {0, 1}) {
            place_code({{kCodeAt, kBlock}, {kWriter, kStore}});
            g_psx_jit_enabled = jit;
            g_psx_jit_threshold = 1;
            g_psx_jit_adaptive = 0;
            psx_jit_flush();
            if (c.prepare)
                c.prepare(kTarget, kAdd2);
            InterpLineEnd last{};
            for (int run = 0; run < 6; ++run)  // translated, then entered with its words found
                run_returning(kCodeAt, &last);
            const uint64_t entered = psx_jit_stats().entered;
            c.write(kTarget, kAdd2);
            if (jit && c.translated_writer) {
                ASSERT_GT(psx_jit_stats().entered, entered) << "the store should be made by translated code";
            }
            s_ctx.gpr[2] = 0;
            last = {};
            run_returning(kCodeAt, &last);
            v0[jit] = s_ctx.gpr[2];
            end_pc[jit] = last.pc;
            end_r[jit] = last.r;
        }
        EXPECT_EQ(v0[1], v0[0]);
        EXPECT_EQ(end_pc[1], end_pc[0]);
        EXPECT_EQ(end_r[1], end_r[0]);
        EXPECT_NE(v0[0], 5u) << "the interpreter should run the rewritten word";
    }
    g_psx_jit_enabled = enabled_was;
    g_psx_jit_threshold = threshold_was;
    g_psx_jit_adaptive = adaptive_was;
}

// The permissions of the mapping holding p, as /proc/self/maps shows them.
std::string mapping_of(const void* p)
{
    std::FILE* f = std::fopen("/proc/self/maps", "r");
    if (!f)
        return "";
    char line[512];
    std::string perms;
    const uintptr_t a = reinterpret_cast<uintptr_t>(p);
    while (std::fgets(line, sizeof line, f)) {
        unsigned long lo = 0, hi = 0;
        char pr[8] = {};
        if (std::sscanf(line, "%lx-%lx %7s", &lo, &hi, pr) == 3 && a >= lo && a < hi) {
            perms = pr;
            break;
        }
    }
    std::fclose(f);
    return perms;
}

// The code memory: filled only while not executable, bounded, and cleared as a whole.
TEST(JitCodeMemory, CopiesCodeInRunsItAndRefusesWhatDoesNotFit)
{
    JitCodeCache cache(4096);
    static const uint8_t kRet42[] = {0xB8, 42, 0, 0, 0, 0xC3};  // mov eax, 42; ret
    void* a = cache.install(kRet42, sizeof kRet42);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(reinterpret_cast<int (*)()>(a)(), 42);
    EXPECT_EQ(mapping_of(a), "r-xp") << "code memory must not stay writable";
    void* b = cache.install(kRet42, sizeof kRet42);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 16, 0u);
    EXPECT_NE(a, b);
    EXPECT_EQ(reinterpret_cast<int (*)()>(a)(), 42) << "adding code changed code already there";
    std::vector<uint8_t> big(4096, 0xC3);
    EXPECT_EQ(cache.install(big.data(), big.size()), nullptr) << "over the capacity";
    EXPECT_EQ(cache.install(kRet42, 0), nullptr);
    const uint32_t gen = cache.generation();
    cache.clear();
    EXPECT_NE(cache.generation(), gen);
    EXPECT_EQ(cache.used(), 0u);
    void* c = cache.install(big.data(), big.size());
    ASSERT_NE(c, nullptr) << "a cleared cache takes its whole capacity again";
}

}  // namespace
