// Widescreen sites in interpreted code, recognised by pattern: screen-cull tests and their BLTZ
// branches, clip-edge loads, and the two column bounds of the 2D backdrop (a camera x divided by
// 80, then offset twice). Results are cached per instruction address and reused only while the
// code generation and the instruction word are unchanged.
#include "psx/ws_sites.h"

#include "psx/cpu_state.h"
#include "psx/dirty_ram.h"
#include "psx/memory.h"

#include <algorithm>
#include <cstring>

// Each query masks a guest address to a RAM offset, looks in a direct-mapped cache, and on a miss
// copies the words round the instruction and classifies them. For the backdrop, the copied window
// is shared state: it must be filled before the register walkers run. They go backwards from a
// MULT to prove its operands, and a forward scan then picks the two offsets. The rewrite entry
// point uses that verdict to compute the instruction's result itself and write the guest register.
// Cull queries pass their window to pattern matchers declared elsewhere.
int32_t g_ws_bd_from_interp = 0;
uint32_t g_ws_backdrop_lo = 0;
uint32_t g_ws_backdrop_hi = 0;

namespace {

// Must stay a power of two, because slot_of masks with this value minus one.
constexpr uint32_t kCacheSlots = 8192;
// 128 words before p, p itself and 128 after it: 257.
constexpr uint32_t kCullWords = 257;      // p - 512 .. p + 512
constexpr uint32_t kBackdropWords = 258;  // p - 512 .. p + 516
constexpr uint32_t kPhysMask = 0x1FFFFFFF;
// The high half of x * 0x66666667 is about x * 2 / 5, and a further shift by 5 divides by 32,
// giving x / 80. For x = 800 the high half is 320, and 320 >> 5 is 10.
constexpr int32_t kDivideBy80 = 0x66666667;      // reciprocal the game multiplies by before SRA 5
constexpr uint32_t kCameraXAddr = 0x1F800176;    // scratchpad halfword holding the camera x
constexpr int kMaxBackdropSites = 32;

struct CullSiteCacheEntry {
    uint32_t address, code_gen, word;
    uint8_t result;
};
// Kind is 0 for an instruction that is no bound, 1 for the bound with the smaller offset and 2 for
// the larger. Delta is the distance between the two offsets.
struct BackdropSiteCacheEntry {
    uint32_t address, code_gen, word;
    int8_t kind;
    int16_t delta;
};

inline uint32_t op_of(uint32_t w) { return w >> 26; }
inline uint32_t rs_of(uint32_t w) { return (w >> 21) & 31; }
inline uint32_t rt_of(uint32_t w) { return (w >> 16) & 31; }
inline uint32_t rd_of(uint32_t w) { return (w >> 11) & 31; }
inline uint32_t sa_of(uint32_t w) { return (w >> 6) & 31; }
inline uint32_t fn_of(uint32_t w) { return w & 63; }
inline int32_t simm(uint32_t w) { return int16_t(w & 0xFFFF); }

// Addresses 32 KiB apart, such as 0x80010000 and 0x80018000, share a slot and evict each other.
// Entries therefore keep the full address for comparison.
inline uint32_t slot_of(uint32_t pc) { return (pc >> 2) & (kCacheSlots - 1); }

// The physical RAM offset of a guest address, or -1 outside RAM and its mirrors.
inline int64_t ram_offset(uint32_t pc)
{
    // Dropping the top three bits makes 0x80010000 and 0xA0010000 the same physical address,
    // 0x00010000.
    const uint32_t phys = pc & kPhysMask;
    return phys < PSX_RAM_MAX ? int64_t(phys & g_psx_ram_mask) : -1;
}

inline uint32_t ram_word(uint32_t off)
{
    uint32_t w;
    std::memcpy(&w, memory_ram_view() + (off & g_psx_ram_mask & ~3u), 4);
    return w;
}

// Copies RAM words [max(0, p - 512), min(p + reach, RAM size)] into words; returns the count and
// the index of p.
int copy_window(uint32_t p, uint32_t reach, uint32_t cap, uint32_t* words, int* index, uint32_t* lo_out)
{
    // Near the start of RAM the window is cut short and p is no longer at word 128: p = 0x100
    // gives lo = 0 and index 64.
    const uint32_t lo = p >= 512 ? p - 512 : 0;
    // The upper end is inclusive, so it stops at the last whole word of RAM.
    const uint32_t hi = std::min(p + reach, g_psx_ram_size - 4);
    int n = 0;
    for (uint32_t a = lo; a <= hi && uint32_t(n) < cap; a += 4)
        words[n++] = ram_word(a);
    *index = int((p - lo) / 4);
    if (lo_out)
        *lo_out = lo;
    return n;
}

// The generation and the word are both compared: the word alone would miss a change in the
// neighbouring code that the verdict also depends on.
bool cache_valid(uint32_t address, uint32_t code_gen, uint32_t word, uint32_t pc, uint32_t now)
{
    return address == pc && code_gen == g_dirty_ram_code_gen && word == now;
}

int classify_cull(uint32_t pc, bool bltz)
{
    // The two questions can have different answers for one address, so each has its own cache.
    static CullSiteCacheEntry cull_cache[kCacheSlots], bltz_cache[kCacheSlots];
    static uint32_t cull_words[kCullWords], bltz_words[kCullWords];
    const int64_t off = ram_offset(pc);
    if (off < 0)
        return 0;
    const uint32_t p = uint32_t(off) & ~3u;
    const uint32_t now = ram_word(p);
    CullSiteCacheEntry& e = (bltz ? bltz_cache : cull_cache)[slot_of(pc)];
    if (cache_valid(e.address, e.code_gen, e.word, pc, now))
        return e.result;
    uint32_t* words = bltz ? bltz_words : cull_words;
    int index = 0;
    const int n = copy_window(p, 512, kCullWords, words, &index, nullptr);
    // The window as a whole must contain a screen-cull test first. Only the BLTZ query goes on to
    // ask about the single instruction at index.
    int result = psx_ws_func_has_screen_cull(words, n) != 0;
    if (result && bltz)
        result = psx_ws_cull_bltz_at(words, n, index) != 0;
    e = {pc, g_dirty_ram_code_gen, now, uint8_t(result)};
    return result;
}

// ---- backdrop classification ----

uint32_t s_bd_words[kBackdropWords];
// Number of valid words in s_bd_words. Both walkers refuse an index above it.
int s_bd_count = 0;

// The address is a physical RAM offset, not the guest pc, so it is compared with the masked p.
struct BackdropSite {
    uint32_t address;
    int8_t kind;
    int16_t delta;
};

bool is_j(uint32_t w) { return op_of(w) == 0x02; }
bool is_jal(uint32_t w) { return op_of(w) == 0x03; }
bool is_jr(uint32_t w) { return op_of(w) == 0 && fn_of(w) == 0x08; }
bool is_jalr(uint32_t w) { return op_of(w) == 0 && fn_of(w) == 0x09; }
// BEQ, BNE, BLEZ, BGTZ and the REGIMM branches.
bool is_cond_branch(uint32_t w)
{
    const uint32_t op = op_of(w);
    return op == 0x01 || (op >= 0x04 && op <= 0x07);
}
bool is_imm_alu(uint32_t w) { return op_of(w) >= 0x08 && op_of(w) <= 0x0F; }

// The general register w writes, or -1.
int written_reg(uint32_t w)
{
    const uint32_t op = op_of(w);
    if (op == 0) {
        const uint32_t f = fn_of(w);
        // Shifts, JALR, MFHI, MFLO and the three-register ALU group write rd. A NOP thus reports
        // register 0, which is harmless because the walkers settle register 0 before they look for
        // writers.
        if (f <= 0x07 || f == 0x09 || f == 0x10 || f == 0x12 || (f >= 0x20 && f <= 0x2B))
            return int(rd_of(w));
        return -1;
    }
    if (op >= 0x08 && op <= 0x0F)
        return int(rt_of(w));
    if (op >= 0x20 && op <= 0x26)
        return int(rt_of(w));
    // MFC and CFC moves from coprocessors 0 and 2 write rt; the other forms go the opposite way or
    // write no general register.
    if ((op == 0x10 || op == 0x12) && (rs_of(w) == 0 || rs_of(w) == 2))
        return int(rt_of(w));
    if (op == 0x03)
        return 31;
    return -1;
}

// The walk has reached word i from above. When the word before it is a J, i is that jump's delay
// slot and the code after i is entered only by a branch: the one conditional branch above floor
// that lands there, else none. Returns -2 when i falls through normally, -1 when there is no
// single such branch, or the branch's index.
int merge_branch(int i, int floor)
{
    if (i < 1 || !is_j(s_bd_words[i - 1]))
        return -2;
    // Example: with a J at word 9 and i = 10, the merge point is word 11. A branch at word 4 with
    // offset 6 lands there, since 4 + 1 + 6 = 11.
    const int point = i + 1;
    int found = -1;
    for (int b = floor + 1; b < i - 1; ++b) {
        const uint32_t w = s_bd_words[b];
        if (is_cond_branch(w) && b + 1 + simm(w) == point) {
            // With two branches to the same point the register could come from either path, so no
            // single answer exists.
            if (found >= 0)
                return -1;
            found = b;
        }
    }
    return found;
}

// s0 to s7, which the MIPS calling convention obliges a callee to restore. Other registers are
// treated as lost at a call.
bool preserved_across_calls(int reg) { return reg >= 16 && reg <= 23; }

bool bd_camera(int index, int floor, int reg, int depth);

}  // namespace

// Finds the nearest earlier write to reg between floor and index, both excluded, and evaluates it
// recursively. LUI 0x6666 followed by ORI 0x6667 yields 0x66666667. False means the value could
// not be proved, not that it varies. Depth limits the recursion, and out may be null.
extern "C" bool psx_ws_bd_constant(int index, int floor, int reg, int depth, int32_t* out)
{
    if (reg == 0) {
        if (out)
            *out = 0;
        return true;
    }
    if (depth <= 0 || index <= floor || index > s_bd_count)
        return false;
    for (int i = index - 1; i > floor; --i) {
        const int branch = merge_branch(i, floor);
        if (branch == -1)
            return false;
        // Starting at branch + 2 makes the branch's delay slot, branch + 1, the first word
        // examined; it runs before the target is reached.
        if (branch >= 0)
            return psx_ws_bd_constant(branch + 2, floor, reg, depth - 1, out);
        const uint32_t w = s_bd_words[i];
        if ((is_jal(w) || is_jalr(w)) && !preserved_across_calls(reg))
            return false;
        if (written_reg(w) != reg)
            continue;
        int32_t c = 0;
        switch (op_of(w)) {
        case 0x0F:
            if (out)
                *out = int32_t((w & 0xFFFF) << 16);
            return true;
        case 0x0D:
            if (!psx_ws_bd_constant(i, floor, int(rs_of(w)), depth - 1, &c))
                return false;
            if (out)
                *out = int32_t(uint32_t(c) | (w & 0xFFFF));
            return true;
        case 0x09:
            if (!psx_ws_bd_constant(i, floor, int(rs_of(w)), depth - 1, &c))
                return false;
            // The immediate is sign-extended, so LUI 1 then ADDIU -1 gives 0x0000FFFF. Unsigned
            // arithmetic lets the sum wrap without signed overflow.
            if (out)
                *out = int32_t(uint32_t(c) + uint32_t(simm(w)));
            return true;
        case 0x00:
            // ADDU or OR with register 0 is a register move, so the walk continues with the other
            // operand.
            if ((fn_of(w) == 0x21 || fn_of(w) == 0x25) && (rs_of(w) == 0 || rt_of(w) == 0))
                return psx_ws_bd_constant(i, floor, int(rs_of(w) ? rs_of(w) : rt_of(w)), depth - 1, out);
            return false;
        default:
            return false;
        }
    }
    return false;
}

extern "C" bool psx_ws_bd_camera(int index, int floor, int reg, int depth) { return bd_camera(index, floor, reg, depth); }

namespace {

// True when reg can be traced back to a halfword load from the camera address, through moves,
// added constants and sums. The amounts added are ignored: this proves where the value comes from,
// not what it is.
bool bd_camera(int index, int floor, int reg, int depth)
{
    if (reg == 0 || depth <= 0 || index <= floor || index > s_bd_count)
        return false;
    // Counts the add-immediate steps followed inside this loop, so that they use up depth just as
    // recursive calls would.
    int chain = 0;
    for (int i = index - 1; i > floor; --i) {
        const int branch = merge_branch(i, floor);
        if (branch == -1)
            return false;
        if (branch >= 0)
            return bd_camera(branch + 2, floor, reg, depth - chain - 1);
        const uint32_t w = s_bd_words[i];
        if ((is_jal(w) || is_jalr(w)) && !preserved_across_calls(reg))
            return false;
        if (written_reg(w) != reg)
            continue;
        const uint32_t op = op_of(w);
        if (op == 0x08 || op == 0x09) {
            reg = int(rs_of(w));
            if (reg == 0 || ++chain >= depth)
                return false;
            continue;
        }
        if (op == 0x21 || op == 0x25) {
            int32_t base = 0;
            // The base register must be a provable constant: LUI 0x1F80 with a load offset of
            // 0x176 gives 0x1F800176.
            return psx_ws_bd_constant(i, floor, int(rs_of(w)), 4, &base) &&
                   uint32_t(base) + uint32_t(simm(w)) == kCameraXAddr;
        }
        if (op != 0)
            return false;
        const uint32_t f = fn_of(w);
        const bool move_or = f == 0x25 && (rs_of(w) == 0 || rt_of(w) == 0);
        if (f != 0x21 && f != 0x23 && !move_or)
            return false;
        const int left = depth - chain;
        // Depth is not reduced here, but the recursion still ends because i is below the index
        // this call began with.
        if (bd_camera(i, floor, int(rs_of(w)), left))
            return true;
        // For SUBU only the left operand counts, so a value with the camera subtracted from it is
        // not accepted.
        return f != 0x23 && bd_camera(i, floor, int(rt_of(w)), left);
    }
    return false;
}

// One candidate bound: the offset it adds to the column (0 for a plain move) and the register that
// receives it.
struct ScanSite {
    bool known;
    uint32_t address;
    int32_t imm;
    int reg;
};

// The column bounds after the SRA at `sra` (its result in t): up to two offsets of t, A and B.
void scan_sites(int sra, int t, uint32_t lo, BackdropSite* list, int* listed)
{
    ScanSite a = {}, b = {};
    int limit = std::min(sra + 9, s_bd_count);
    for (int k = sra + 1; k < limit && !(a.known && b.known); ++k) {
        const uint32_t w = s_bd_words[k], op = op_of(w), f = fn_of(w);
        const uint32_t addr = lo + 4 * uint32_t(k);
        if (is_j(w)) {
            // Only the delay slot at k + 1 still runs after a jump, so the scan ends behind it.
            limit = std::min(limit, k + 2);
            continue;
        }
        if (is_jal(w) || is_cond_branch(w) || is_jr(w) || is_jalr(w))
            break;
        const int rs = int(rs_of(w)), rt = int(rt_of(w)), rd = int(rd_of(w));
        if (op == 0 && (f == 0x21 || f == 0x25) && ((rs == 0 && rt == t) || (rt == 0 && rs == t)) && rd != t) {
            // A move of t guarded by a 16-bit sign clamp: the clamp is skipped, the bounds come later.
            const uint32_t ut = uint32_t(t), urd = uint32_t(rd);
            // The index is capped to keep this read inside the window; the test below separately
            // requires enough words for the full pattern.
            const uint32_t addiu = s_bd_words[std::min(k + 3, s_bd_count - 1)];
            // The pattern is SLL t by 16, BGEZ over three words, ADDIU t from rd in the delay
            // slot, a clear of rd, and the same ADDIU again. A column of -2 therefore becomes 0
            // before the offset is added, while 5 stays 5.
            if (!a.known && s_bd_count - 1 - k > 6 && s_bd_words[k + 1] == ((ut << 16) | (ut << 11) | (16u << 6)) &&
                s_bd_words[k + 2] == (0x04010003u | (ut << 21)) &&
                (addiu & 0xFFFF0000u) == ((0x09u << 26) | (urd << 21) | (ut << 16)) &&
                s_bd_words[k + 4] == ((urd << 11) | 0x21u) && s_bd_words[k + 5] == addiu) {
                // The limit is taken from k before it moves, leaving words k + 6 to k + 14 to be
                // scanned after the clamp.
                limit = std::min(k + 15, s_bd_count);
                k += 5;
                continue;
            }
            if (!a.known)
                a = {true, addr, 0, rd};
            else if (rd != a.reg)
                b = {true, addr, 0, rd};
            continue;
        }
        if (op == 0 && (f == 0x23 || (f == 0x21 && rs != 0 && rt != 0)) && (rs == t || rt == t)) {
            if (a.known)
                break;
            // Before the first bound is found, adding or subtracting another register only shifts
            // the column, so tracking moves to the result. Once A is known, such a step would give
            // the two bounds different bases.
            t = rd;
            continue;
        }
        if ((op == 0x08 || op == 0x09) && rs == t && !(a.known && rt == a.reg)) {
            if (!a.known) {
                // The column itself is overwritten by this offset, so a second offset of the same
                // value cannot follow.
                if (rt == t)
                    return;
                a = {true, addr, simm(w), rt};
            } else {
                b = {true, addr, simm(w), rt};
            }
            continue;
        }
        // Overwriting the column or bound A's register ends the pattern, because later uses would
        // refer to another value.
        if (op == 0 && (rd == t || (a.known && rd == a.reg)))
            break;
        if (is_imm_alu(w) && (rt == t || (a.known && rt == a.reg)))
            break;
    }
    if (!a.known || !b.known || a.imm == b.imm)
        return;
    // Offsets 21 and -1 give a delta of 22; the site adding 21 becomes kind 2 and the one adding
    // -1 kind 1.
    const int16_t delta = int16_t(a.imm > b.imm ? a.imm - b.imm : b.imm - a.imm);
    const ScanSite* sites[2] = {&a, &b};
    for (const ScanSite* s : sites) {
        const int8_t kind = s->imm == std::max(a.imm, b.imm) ? 2 : 1;
        // Two matches can lead to the same instruction. The first entry stands, and further sites
        // are dropped once the list is full.
        bool listed_already = false;
        for (int i = 0; i < *listed; ++i)
            listed_already |= list[i].address == s->address;
        if (!listed_already && *listed < kMaxBackdropSites)
            list[(*listed)++] = {s->address, kind, delta};
    }
}

// Searches the window for MULT by 0x66666667 of the camera x, then MFHI and SRA by 5, and lists
// the bound sites that follow.
int find_backdrop_sites(uint32_t lo, BackdropSite* list)
{
    int listed = 0;
    for (int m = 0; m < s_bd_count; ++m) {
        const uint32_t w = s_bd_words[m];
        if (op_of(w) != 0 || fn_of(w) != 0x18 || rs_of(w) == rt_of(w))
            continue;
        // Limits the backward walks to the 47 words before the MULT: m = 100 gives floor 52, and
        // words 53 to 99 are examined.
        const int floor = std::max(m, 48) - 48;
        // MULT is commutative, so the reciprocal may be in either operand.
        for (int swap = 0; swap < 2; ++swap) {
            const int cr = int(swap ? rt_of(w) : rs_of(w)), camr = int(swap ? rs_of(w) : rt_of(w));
            int32_t v = 0;
            if (!psx_ws_bd_constant(m, floor, cr, 4, &v) || v != kDivideBy80 || !bd_camera(m, floor, camr, 8))
                continue;
            // Until an MFHI is seen no SRA can match, since -1 equals no register number.
            int hi_reg = -1;
            for (int j = m + 1; j <= m + 16 && j < s_bd_count; ++j) {
                const uint32_t x = s_bd_words[j];
                if (op_of(x) == 0 && fn_of(x) == 0x10) {
                    hi_reg = int(rd_of(x));
                    continue;
                }
                if (is_j(x) || is_jal(x) || is_cond_branch(x) || is_jr(x) || is_jalr(x))
                    break;
                if (op_of(x) == 0 && fn_of(x) == 0x03 && sa_of(x) == 5 && int(rt_of(x)) == hi_reg && hi_reg > 0) {
                    scan_sites(j, int(rd_of(x)), lo, list, &listed);
                    break;
                }
            }
        }
    }
    return listed;
}

}  // namespace

// Returns 0 with a delta of 0 for an address outside RAM or an instruction that is no bound. A
// miss classifies the whole window but caches only the entry for this pc.
extern "C" int ws_backdrop_site_kind(uint32_t pc, int16_t* delta)
{
    static BackdropSiteCacheEntry cache[kCacheSlots];
    if (delta)
        *delta = 0;
    const int64_t off = ram_offset(pc);
    if (off < 0)
        return 0;
    const uint32_t p = uint32_t(off) & ~3u;
    const uint32_t now = ram_word(p);
    BackdropSiteCacheEntry& e = cache[slot_of(pc)];
    if (!cache_valid(e.address, e.code_gen, e.word, pc, now)) {
        uint32_t lo = 0;
        int index = 0;
        s_bd_count = copy_window(p, 516, kBackdropWords, s_bd_words, &index, &lo);
        BackdropSite list[kMaxBackdropSites];
        const int listed = find_backdrop_sites(lo, list);
        // Stored as kind 0 first, so a negative result is cached too and the search is not
        // repeated while the entry remains valid.
        e = {pc, g_dirty_ram_code_gen, now, 0, 0};
        for (int i = 0; i < listed; ++i)
            if (list[i].address == p) {
                e.kind = list[i].kind;
                e.delta = list[i].delta;
                break;
            }
    }
    if (delta)
        *delta = e.delta;
    return e.kind;
}

extern "C" int ws_cull_bltz_site(uint32_t pc) { return classify_cull(pc, true); }
extern "C" int ws_cull_site(uint32_t pc) { return classify_cull(pc, false); }

extern "C" int32_t ws_clip_edge_load(uint32_t pc, int32_t value)
{
    // The site check takes a physical address, so mirrored addresses match alike. At other
    // addresses the loaded value passes through unchanged.
    if (!psx_ws_is_cull_clip_edge_x_load_site(pc & kPhysMask))
        return value;
    return psx_ws_clip_edge_x(value, psx_ws_clip_edge_width());
}

// Carries out the bound instruction in place of its normal execution. On 1 the destination
// register is already written and the instruction must not be run again; on 0 no guest register
// was touched. The word passed in must be the one at pc, as the operands are decoded from it.
extern "C" int ws_backdrop_rewrite(CPUState* ctx, uint32_t pc, uint32_t word)
{
    int16_t delta = 0;
    const int kind = ws_backdrop_site_kind(pc, &delta);
    if (kind == 0)
        return 0;
    const uint32_t op = op_of(word), rs = rs_of(word), rt = rt_of(word);
    const bool imm_form = op == 0x08 || op == 0x09;
    const uint32_t dest = imm_form ? rt : rd_of(word);
    // For the move form the source is whichever operand is not register 0, matching the moves
    // scan_sites accepts.
    const uint32_t source = imm_form ? ctx->gpr[rs] + uint32_t(simm(word)) : ctx->gpr[rt != 0 ? rt : rs];
    g_ws_bd_from_interp = 1;
    const int32_t value = psx_ws_backdrop_value(int32_t(source), kind == 2, delta);
    ctx->gpr[dest] = uint32_t(value);
    // Register 0 must read as zero even if the instruction named it as destination.
    ctx->gpr[0] = 0;
    // Diagnostic reads: side-effect free and unrecorded, whatever the guest's registers hold.
    const uint32_t s0 = ctx->gpr[16], s4 = ctx->gpr[20];
    // Read after the result is stored, so if the destination is s0, s4 or s7 the new value is the
    // one reported.
    const int16_t s7 = int16_t(ctx->gpr[23]);
    uint32_t cam_word = 0, flags = 0, table_end = 0;
    // The camera halfword is the upper half of the aligned word two bytes below its address, hence
    // the shift by 16 further down.
    psx_peek_word(kCameraXAddr - 2, &cam_word);
    psx_peek_word((s0 + 3) & ~3u, &flags);
    const int32_t camera = int16_t(cam_word >> 16);
    // Picks the byte at s0 + 3 out of its aligned word. For a word-aligned s0 the shift is 8 * 3 =
    // 24, which selects the top byte.
    const int32_t byte = int32_t((flags >> (8 * ((s0 + 3) & 3))) & 0xFF);
    psx_ws_backdrop_ring_note(pc, kind, delta, int32_t(source), value, s7, camera, byte, s4, s0);
    // The bounds on s7 keep the table index in range: 1 reads at s4 + 0x404 and 256 at s4 + 0x800.
    // Outside them the previously published range is left as it was.
    if (s7 >= 1 && s7 <= 256) {
        psx_peek_word(s4 + 4 * uint32_t(s7) + 0x400, &table_end);
        g_ws_backdrop_lo = s4;
        // The word read from the table is an offset from s4, so it is added to the base to form
        // the end address.
        g_ws_backdrop_hi = s4 + table_end;
    }
    return 1;
}
