// A guest waiting on a DMA channel's busy bit: the walk from its poll over the ALU words and plain
// branches it runs until it polls again, and the last such path kept with what its outcome rests
// on, so that the next turn's walk is a few comparisons.
#include "psx/dma.h"

#include "psx/cpu_state.h"
#include "psx/memory.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

// The RAM the MDEC output transfer may still write, as words from `from` on in its direction.
struct PendingWrites {
    uint32_t from, bytes, mask;
    bool backward;

    PendingWrites()
    {
        int back;
        const uint32_t words = dma_out_pending(&from, &back);
        mask = g_psx_ram_mask & 0x7FFFFC;
        backward = back != 0;
        bytes = uint64_t(words) * 4 >= g_psx_ram_size ? 0xFFFFFFFFu : 4 * words;
    }
    // Whether the word at guest address addr may be written, or is not in RAM.
    [[gnu::always_inline]] bool hit(uint32_t addr) const
    {
        const uint32_t phys = addr & 0x1FFFFFFF;
        return phys >= PSX_RAM_MAX || (((backward ? from - phys : phys - from) & mask) < bytes);
    }
};

// One step of a wait loop's walk: the ALU words and plain branches a loop on a busy bit is made
// of; anything else ends the walk (false).
[[gnu::always_inline]] inline bool wait_alu(uint32_t* r, uint32_t w)
{
    const uint32_t op = w >> 26, rs = (w >> 21) & 31, rt = (w >> 16) & 31, rd = (w >> 11) & 31;
    const uint32_t sh = (w >> 6) & 31, imm = w & 0xFFFF, sim = uint32_t(int32_t(int16_t(imm)));
    uint32_t v;
    if (op == 0) {
        switch (w & 63) {
        case 0x00: v = r[rt] << sh; break;
        case 0x02: v = r[rt] >> sh; break;
        case 0x03: v = uint32_t(int32_t(r[rt]) >> sh); break;
        case 0x04: v = r[rt] << (r[rs] & 31); break;
        case 0x06: v = r[rt] >> (r[rs] & 31); break;
        case 0x07: v = uint32_t(int32_t(r[rt]) >> (r[rs] & 31)); break;
        case 0x21: v = r[rs] + r[rt]; break;
        case 0x23: v = r[rs] - r[rt]; break;
        case 0x24: v = r[rs] & r[rt]; break;
        case 0x25: v = r[rs] | r[rt]; break;
        case 0x26: v = r[rs] ^ r[rt]; break;
        case 0x27: v = ~(r[rs] | r[rt]); break;
        case 0x2A: v = int32_t(r[rs]) < int32_t(r[rt]); break;
        case 0x2B: v = r[rs] < r[rt]; break;
        default: return false;
        }
        r[rd] = v;
    } else {
        switch (op) {
        case 0x09: v = r[rs] + sim; break;
        case 0x0A: v = int32_t(r[rs]) < int32_t(sim); break;
        case 0x0B: v = r[rs] < sim; break;
        case 0x0C: v = r[rs] & imm; break;
        case 0x0D: v = r[rs] | imm; break;
        case 0x0E: v = r[rs] ^ imm; break;
        case 0x0F: v = imm << 16; break;
        default: return false;
        }
        r[rt] = v;
    }
    r[0] = 0;
    return true;
}

// A plain branch or jump at pc: 1 taken (*to set), 0 not taken, -1 not one.
[[gnu::always_inline]] inline int wait_branch(const uint32_t* r, uint32_t pc, uint32_t w, uint32_t* to)
{
    const uint32_t op = w >> 26, rs = (w >> 21) & 31, rt = (w >> 16) & 31;
    const int32_t a = int32_t(r[rs]);
    *to = pc + 4 + (uint32_t(int32_t(int16_t(w & 0xFFFF))) << 2);
    switch (op) {
    case 0x01:
        if (rt == 0)
            return a < 0;
        if (rt == 1)
            return a >= 0;
        return -1;
    case 0x02: *to = ((pc + 4) & 0xF0000000u) | ((w & 0x3FFFFFF) << 2); return 1;
    case 0x04: return r[rs] == r[rt];
    case 0x05: return r[rs] != r[rt];
    case 0x06: return a <= 0;
    case 0x07: return a > 0;
    default: return -1;
    }
}

// Whether w is a branch or jump (its next word a delay slot).
bool transfers(uint32_t w)
{
    const uint32_t op = w >> 26;
    return (op >= 0x01 && op <= 0x07) || (op == 0 && ((w & 63) == 0x08 || (w & 63) == 0x09)) ||
           ((op & 0x3C) == 0x10 && ((w >> 21) & 31) == 0x08);  // coprocessor branches
}

// The kernel's RAM, where the run loop hands calls to its vectors to the host.
constexpr uint32_t kKernelRamEnd = 0x10000;

[[gnu::always_inline]] inline bool wait_fetch(const PendingWrites& pending, uint32_t pc, uint32_t* w)
{
    if ((pc & 3) || pc >= 0xC0000000u || (pc & 0x1FFFFFFF) < kKernelRamEnd || pending.hit(pc))
        return false;
    std::memcpy(w, g_psx_ram + ((pc & 0x1FFFFFFF) & g_psx_ram_mask), 4);
    return true;
}

constexpr uint32_t kWaitWordsMax = 32;

// The words of the last walk that came back to its load, and what its outcome rests on: the
// registers it reads before writing them (their values), but for counters (registers it only
// steps by a constant and tests against zero: only the class of each tested value, negative,
// zero or positive).
struct WaitPath {
    uint32_t pc = 0, n = 0;  // n: 0 none kept
    uint32_t load = 0, before = 0;  // the load's word and the word before it
    uint32_t lo = 0, hi = 0;
    uint32_t words = 0;      // the walk's answer
    uint32_t at[kWaitWordsMax], word[kWaitWordsMax];
    uint32_t fixed_mask = 0, fixed[32];
    uint32_t counters = 0;   // the registers tested only by class
    bool answered = false;   // the path answered the last walk
    uint32_t tests = 0;
    uint8_t test_reg[kWaitWordsMax];
    uint32_t test_offset[kWaitWordsMax];
    int8_t test_class[kWaitWordsMax];
};
WaitPath s_wait_path;

int value_class(uint32_t v) { return int32_t(v) < 0 ? -1 : v != 0; }

// The registers word w reads (as wait_alu and wait_branch run it), and the one it writes (0: none).
uint32_t wait_reads(uint32_t w, uint32_t* writes)
{
    const uint32_t op = w >> 26, rs = 1u << ((w >> 21) & 31), rt = 1u << ((w >> 16) & 31);
    *writes = 0;
    if (op == 0) {
        const uint32_t fn = w & 63;
        *writes = (w >> 11) & 31;
        return fn <= 0x03 ? rt : rs | rt;
    }
    if (op >= 0x09 && op <= 0x0F) {
        *writes = (w >> 16) & 31;
        return op == 0x0F ? 0 : rs;
    }
    if (op == 0x02)
        return 0;
    return op == 0x04 || op == 0x05 ? rs | rt : rs;
}

// The register a zero test of word w tests (0: not one).
uint32_t zero_test(uint32_t w)
{
    const uint32_t op = w >> 26, rs = (w >> 21) & 31, rt = (w >> 16) & 31;
    if ((op == 0x04 || op == 0x05) && (rs == 0) != (rt == 0))
        return rs | rt;
    if (op == 0x06 || op == 0x07 || (op == 0x01 && rt <= 1))
        return rs;
    return 0;
}

bool self_step(uint32_t w, uint32_t r)
{
    return (w >> 26) == 0x09 && ((w >> 21) & 31) == r && ((w >> 16) & 31) == r;
}

// Keeps the path of a walk that came back to its load after `words` words.
void keep_path(const uint32_t* start, uint32_t pc, uint32_t load, uint32_t before, uint32_t words,
               const uint32_t* at, const uint32_t* word, uint32_t n)
{
    WaitPath& p = s_wait_path;
    p.n = 0;
    uint32_t read_first = 0, written = 0, counters = 0xFFFFFFFEu;
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t wr;
        const uint32_t reads = wait_reads(word[i], &wr) & ~1u;
        read_first |= reads & ~written;
        const uint32_t z = zero_test(word[i]);
        for (uint32_t r = 1; r < 32; ++r)
            if (((reads | (wr == r ? 1u << r : 0)) >> r & 1) && !self_step(word[i], r) && z != r)
                counters &= ~(1u << r);
        if (wr)
            written |= 1u << wr;
    }
    if (written >> ((load >> 21) & 31) & 1)
        return;  // the load's address rests on the path
    counters &= read_first;
    p.counters = counters;
    p.fixed_mask = read_first & ~counters;
    for (uint32_t r = 1; r < 32; ++r)
        if (p.fixed_mask >> r & 1)
            p.fixed[r] = start[r];
    // Each counter's value at each of its tests, as an offset from its value at the start.
    uint32_t offset[32] = {};
    p.tests = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t z = zero_test(word[i]);
        if (z && (counters >> z & 1)) {
            p.test_reg[p.tests] = uint8_t(z);
            p.test_offset[p.tests] = offset[z];
            p.test_class[p.tests] = int8_t(value_class(start[z] + offset[z]));
            ++p.tests;
        }
        const uint32_t r = (word[i] >> 16) & 31;
        if (counters >> r & 1 && self_step(word[i], r))
            offset[r] += uint32_t(int32_t(int16_t(word[i] & 0xFFFF)));
    }
    p.lo = p.hi = pc;
    for (uint32_t i = 0; i < n; ++i) {
        p.at[i] = at[i];
        p.word[i] = word[i];
        p.lo = std::min(p.lo, at[i]);
        p.hi = std::max(p.hi, at[i]);
    }
    p.pc = pc;
    p.load = load;
    p.before = before;
    p.words = words;
    p.n = n;
    p.answered = true;
}

// The kept path's answer for a walk from pc in this state, or 0 when it may not hold.
uint32_t kept_path(const PendingWrites& pending, const uint32_t* r, uint32_t pc, uint32_t stop)
{
    const WaitPath& p = s_wait_path;
    if (!p.n || p.pc != pc || (stop - p.lo) <= p.hi - p.lo || pending.hit(p.lo) || pending.hit(p.hi) ||
        (pending.bytes && (((pending.from - (p.lo & 0x1FFFFFFF)) & pending.mask) <= p.hi - p.lo)))
        return 0;
    uint32_t load, before;
    std::memcpy(&load, g_psx_ram + ((pc & 0x1FFFFFFF) & g_psx_ram_mask), 4);
    std::memcpy(&before, g_psx_ram + (((pc - 4) & 0x1FFFFFFF) & g_psx_ram_mask), 4);
    if (load != p.load || before != p.before)
        return 0;
    for (uint32_t i = 0; i < p.n; ++i) {
        uint32_t w;
        std::memcpy(&w, g_psx_ram + ((p.at[i] & 0x1FFFFFFF) & g_psx_ram_mask), 4);
        if (w != p.word[i])
            return 0;
    }
    for (uint32_t m = p.fixed_mask; m; m &= m - 1) {
        const uint32_t reg = uint32_t(__builtin_ctz(m));
        if (r[reg] != p.fixed[reg])
            return 0;
    }
    for (uint32_t t = 0; t < p.tests; ++t)
        if (value_class(r[p.test_reg[t]] + p.test_offset[t]) != p.test_class[t])
            return 0;
    return p.words;
}

}  // namespace

extern "C" uint32_t dma_wait_walk(const CPUState* ctx, uint32_t pc, uint32_t stop)
{
    constexpr uint32_t kMaxWords = 64;
    const PendingWrites pending;
    s_wait_path.answered = false;
    if (const uint32_t kept = kept_path(pending, ctx->gpr, pc, stop)) {
        s_wait_path.answered = true;
        return kept;
    }
    if (pc == stop)
        return 0;
    uint32_t load, before;
    if (!wait_fetch(pending, pc, &load) || (load >> 26) != 0x23 || !wait_fetch(pending, pc - 4, &before) ||
        transfers(before))
        return 0;
    const uint32_t base = (load >> 21) & 31, rt = (load >> 16) & 31;
    const uint32_t addr = ctx->gpr[base] + uint32_t(int32_t(int16_t(load & 0xFFFF)));
    uint32_t r[32];
    std::memcpy(r, ctx->gpr, sizeof r);
    uint32_t at = pc + 4, w;
    // The word after the load sees the loaded register as the engines have it only if it does not
    // read it.
    if (!wait_fetch(pending, at, &w) || (rt && (((w >> 21) & 31) == rt || ((w >> 16) & 31) == rt)))
        return 0;
    uint32_t path_at[kWaitWordsMax], path_word[kWaitWordsMax], m = 0;
    const auto note = [&](uint32_t a, uint32_t word) {
        if (m < kWaitWordsMax) {
            path_at[m] = a;
            path_word[m] = word;
        }
        ++m;
    };
    for (uint32_t n = 1; n < kMaxWords; ++n) {
        if (at == stop || !wait_fetch(pending, at, &w))
            return 0;
        if (w == load && at == pc) {
            if (r[base] + uint32_t(int32_t(int16_t(load & 0xFFFF))) != addr)
                return 0;
            if (m <= kWaitWordsMax)
                keep_path(ctx->gpr, pc, load, before, n, path_at, path_word, m);
            return n;
        }
        note(at, w);
        const uint32_t op = w >> 26;
        if (op == 0 || op > 7) {
            if (!wait_alu(r, w))
                return 0;
            at += 4;
            continue;
        }
        uint32_t to, slot;
        const int b = wait_branch(r, at, w, &to);
        if (b < 0 || at + 4 == stop || !wait_fetch(pending, at + 4, &slot) || ((slot >> 26) != 0 && (slot >> 26) <= 7))
            return 0;
        note(at + 4, slot);
        if (!wait_alu(r, slot))
            return 0;
        at = b ? to : at + 8;
        ++n;
    }
    return 0;
}


extern "C" uint32_t dma_wait_turns_ahead(const uint32_t* gpr, const uint32_t* step, uint32_t want)
{
    const WaitPath& p = s_wait_path;
    if (!p.answered)
        return 0;
    for (uint32_t r = 1; r < 32; ++r)
        if (step[r] && !(p.counters >> r & 1))
            return 0;
    // A counter moving by d a turn keeps the class of each value it is tested at for j turns while
    // the value stays on its side of zero: the values are linear in j.
    int64_t most = want;
    for (uint32_t t = 0; t < p.tests; ++t) {
        const int64_t d = int32_t(step[p.test_reg[t]]);
        if (d == 0)
            continue;
        const int64_t v = int32_t(gpr[p.test_reg[t]] + p.test_offset[t]);
        const int c = value_class(uint32_t(v));
        int64_t j;
        if (c > 0)
            j = d < 0 ? (v - 1) / -d : (INT32_MAX - v) / d;
        else if (c < 0)
            j = d > 0 ? (-1 - v) / d : (v - INT32_MIN) / -d;
        else
            return 0;
        most = std::min(most, j);
    }
    return uint32_t(std::max<int64_t>(most, 0));
}
