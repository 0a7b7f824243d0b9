// Native overlay dispatch: the candidate table that module loading fills, the proof that guest RAM
// still holds the code a candidate was built from (page generations first, CRC-32 and the
// delay-slot rule only after a write), demand loads, the native call with its cycle-flush
// hand-over, and the callbacks native code uses (the switches, the compiled-in variant checks and
// the reports are in files of their own).
// Everything runs on the guest thread; every table is a fixed array and nothing allocates here.
#include "psx/overlay_loader.h"

#include "psx/cycles.h"
#include "psx/dirty_dispatch.h"
#include "psx/dirty_ram.h"
#include "psx/guest_events.h"
#include "psx/hash.h"
#include "psx/host_span.h"
#include "psx/idle_skip.h"
#include "psx/interp.h"
#include "psx/interrupts.h"
#include "psx/ls_shadow.h"
#include "psx/pad_ext.h"
#include "psx/overlay_loader_upcalls.h"
#include "psx/rb_engine_upcalls.h"
#include "overlay_dispatch_internal.h"

#include <cstdlib>
#include <cstring>
#include <iterator>

using namespace ov_dispatch;

// Set by psx_native_bad_entry while native code runs. run_native clears it just before the call
// and reads it just after, to learn that the function could not be entered at the wanted pc.
uint32_t g_native_bad_entry_flag = 0;
uint32_t g_native_bad_entry_fn = 0;
uint32_t g_native_bad_entry_pc = 0;
uint64_t g_native_bad_entry_count = 0;

namespace ov_dispatch {

// Filled from the front by cand_register; other tables refer to a candidate by its index here, so
// entries must not move. A candidate's state is 0 when RAM was proven to match, 1 when it did not,
// and 2 when the candidate is blocked for good.
OverlayCandidate s_cand[OVERLAY_CAND_CAP];
int s_cand_n = 0;
// Open-addressed table from physical entry to the first candidate of its chain. An entry of 0
// marks a free slot, which is why first_cand_of refuses address 0 before it probes.
IdxSlot s_idx[kIdxSlots];
// Head and tail of each page's list in s_range_links. An empty list is a negative index, because 0
// is the index of a real link.
int32_t s_range_page_head[kPages];
int32_t s_range_page_tail[kPages];
RangeLink s_range_links[kRangeLinkCap];
int s_range_link_n = 0;
// Set once the link pool is full. The page lists are then incomplete, so overlay_find_by_range
// walks all candidates instead.
int s_range_index_overflow = 0;
RangeCacheSlot s_range_pc_cache[kRangeCacheSlots];
// Compared with the generation stored in each range cache slot. It starts at 1 and skips 0 on
// wrap, so a zero-filled slot does not look current.
uint32_t s_range_candidate_generation = 1;
MissSlot s_lazy_miss_cache[kMissSlots];
uint32_t s_lazy_watched_code_gen = 1;
uint32_t s_lazy_loader_gen = 1;
uint32_t s_native_block[OVERLAY_NATIVE_BLOCK_CAP];
int s_native_block_n = 0;
uint64_t s_native_block_hits = 0;
// Candidate indices of the native functions now running, innermost last. s_active_depth goes on
// counting past kActiveCap, so a reader must clamp it before using it as an index here.
int32_t s_active_stack[kActiveCap];
int s_active_depth = 0;
uint32_t s_checked[kCheckedCap];
int s_nchecked = 0;
int s_native_exec = 1;
uint32_t s_native_inprogress = 0;
// Number of candidates in state 0. Lazy records go through the same validation but are not counted
// here.
int s_valid_count = 0;
uint32_t s_last_crc = 0;
int s_last_file_found = 0;
int s_suppress_irq = 0;
// Works together with s_suppress_irq: 0 suppresses every check, N lets each Nth one through. With
// 4, calls 4, 8 and 12 pass and those between are skipped.
uint32_t s_irq_ratelimit = 0;
uint64_t s_irq_callcount = 0;
uint64_t s_irq_suppressed = 0;
uint32_t s_irq_budget_cycles = 0;
// All ones means no check has been made yet, so the cycle budget does not hold back the first one.
uint64_t s_irq_last_check_cycle = ~0ull;
int s_irq_suppress_cdrom_only = 0;
int s_irq_defer_cdrom = 0;
int s_irq_post_dispatch_pump = 0;
StaticWay s_static_match_cache[kStaticSets * kStaticWays];
uint8_t s_static_match_victim[kStaticSets];
// The sets written since the cache was last cleared: every snapshot load clears it, and most of
// its 512 KiB is never written.
uint64_t s_static_sets_written[kStaticSets / 64];
OverlayDispatchCounts s_counts;
// Interrupt checks from native code: unit, suppressed, none pending, status, delivery, entries.
uint64_t s_ci_unit, s_ci_suppressed, s_ci_none, s_ci_sr, s_ci_delivery, s_ci_entries;
// The last store that blocked a running native function.
uint32_t s_selfmod_store_pc, s_selfmod_addr, s_selfmod_size;

}  // namespace ov_dispatch

namespace {

uint32_t seg_of(uint32_t addr) { return addr & kSegMask; }
// KUSEG, KSEG0 and KSEG1 show the same physical memory. Candidates are found by physical address,
// so the segment is compared separately to keep the three views apart.
bool native_segment(uint32_t seg) { return seg == 0x00000000u || seg == 0x80000000u || seg == 0xA0000000u; }

// True for the low 64 KiB, for everything from the region floor up, and for any other address
// whose RAM is marked dirty. Demand loads and remembered misses apply to these addresses alone.
bool in_overlay_region(uint32_t addr)
{
    const uint32_t phys = addr & kPhysMask;
    return phys < 0x10000 || phys >= g_overlay_region_floor || dirty_ram_is_dirty(addr);
}

}  // namespace

namespace ov_dispatch {

// One number that stands for the write history of all the ranges; validate takes an unchanged sum
// to mean unchanged code. The sum may wrap, as it is compared for equality only. A range outside
// RAM adds nothing here and is turned down by ranges_crc.
uint32_t pagegen_sum(const uint32_t* starts, const uint32_t* lens, int n)
{
    uint32_t sum = 0;
    for (int i = 0; i < n; ++i) {
        const uint32_t s = starts[i] & kPhysMask;
        if (range_in_ram(s, lens[i]))
            sum += overlay_watch_pagegen_sum(s, lens[i]);
    }
    return sum;
}

// A single CRC runs on through all ranges, so their order is part of the result. One range outside
// RAM, or no RAM view, makes the whole result 0. The last result is also kept in s_last_crc.
uint32_t ranges_crc(const uint32_t* starts, const uint32_t* lens, int n)
{
    const uint8_t* ram = memory_ram_view();
    uint32_t crc = 0xFFFFFFFFu;
    for (int i = 0; i < n; ++i) {
        const uint32_t s = starts[i] & kPhysMask;
        if (!ram || !range_in_ram(s, lens[i])) {
            s_last_crc = 0;
            return 0;
        }
        crc = crc32_update(crc, ram + s, lens[i]);
    }
    s_last_crc = ~crc;
    return s_last_crc;
}

}  // namespace ov_dispatch

namespace {

// The caller must have checked that the RAM view exists and that four bytes at phys lie in RAM;
// ranges_delay_slots_hashed does so before its first read. The copy avoids an unaligned or wrongly
// typed access.
uint32_t ram_word(uint32_t phys)
{
    uint32_t w;
    std::memcpy(&w, memory_ram_view() + phys, 4);
    return w;
}

// Branch classes of the delay-slot rule: 0 not a branch, 1 branch, 2 the rule fails.
int branch_class(uint32_t w)
{
    const uint32_t op = w >> 26;
    // In the SPECIAL group, function codes 8 and 9 are JR and JALR. For example 0x03E00008, jr ra,
    // has op 0 and function 8 and gives class 1.
    if (op == 0)
        return ((w & 0x3F) == 8 || (w & 0x3F) == 9) ? 1 : 0;
    // In the REGIMM group rt selects the branch: 0, 1, 16 and 17 are BLTZ, BGEZ, BLTZAL and
    // BGEZAL. Another rt value fails the rule instead of being taken for a plain instruction.
    if (op == 1) {
        const uint32_t rt = (w >> 16) & 0x1F;
        return (rt == 0 || rt == 1 || rt == 16 || rt == 17) ? 1 : 2;
    }
    if (op >= 2 && op <= 7)
        return 1;
    // These are the branch-likely opcodes of later MIPS levels, which the R3000 does not have; a
    // range that holds one is refused.
    if (op >= 20 && op <= 23)
        return 2;
    // Coprocessor opcodes with rs equal to 8 are the branches on a coprocessor condition, refused
    // as well.
    if (op >= 16 && op <= 19 && ((w >> 21) & 0x1F) == 8)
        return 2;
    return 0;
}

// A delay slot may hold anything but another control transfer. This is wider than class 1 above:
// every op 1 word is refused here, whatever its rt.
bool delay_word_ok(uint32_t w)
{
    const uint32_t op = w >> 26;
    if (op == 0)
        return !((w & 0x3F) == 8 || (w & 0x3F) == 9);
    if ((op >= 1 && op <= 7) || (op >= 20 && op <= 23))
        return false;
    return !(op >= 16 && op <= 19 && ((w >> 21) & 0x1F) == 8);
}

// Validation shared by candidates and lazy records; state 255 counts as neither valid nor stale.
// exact marks the exact path, whose revalidations are counted.
template <typename State>
bool validate(const uint32_t* starts, const uint32_t* lens, int n, uint32_t crc, int32_t* val_gen, State* state,
              bool exact, bool count_valid)
{
    const int32_t val = int32_t(pagegen_sum(starts, lens, n));
    // A stale record whose pages have not been written since the failed check cannot have become
    // right again, so the hash is not repeated.
    if (*state == 1 && val == *val_gen)
        return false;
    // The common case: proven before and no page written since, so no RAM is read at all.
    if (*state == 0 && val == *val_gen) {
        ++s_counts.gen_fast;
        return true;
    }
    // Reached after a page generation moved or when the record was never checked. The new sum is
    // stored whether the proof holds or fails, so either answer is reused until the next write to
    // those pages.
    const uint32_t got = ranges_crc(starts, lens, n);
    *val_gen = val;
    ++s_counts.rehash;
    // A matching CRC alone is not enough: the delay slot of each branch must also lie in the
    // hashed bytes. The CRC is tested first, so the instruction walk is skipped on a mismatch.
    if (got == crc && ranges_delay_slots_hashed(starts, lens, n)) {
        // Count only a change into state 0. A valid record whose page was written without changing
        // its code also comes through here, and counting it again would make s_valid_count drift.
        if (*state != 0) {
            if (exact)
                ++s_counts.revalidations;
            if (count_valid)
                ++s_valid_count;
        }
        *state = 0;
        return true;
    }
    // Only a record that was valid leaves the valid count; one that was stale or unchecked was not
    // in it.
    if (*state == 0) {
        ++s_counts.invalidations;
        if (count_valid && s_valid_count > 0)
            --s_valid_count;
    }
    *state = 1;
    ++s_counts.stale_blocked;
    return false;
}

// State 2 is tested before validate because a blocked candidate may still match RAM, and validate
// would then put it back to state 0.
bool cand_usable(int ci, bool exact)
{
    OverlayCandidate& c = s_cand[ci];
    if (c.state == 2)
        return false;
    return validate(c.range_start, c.range_len, c.nranges, c.crc, &c.val_gen, &c.state, exact, true);
}

// Keeps the low 16 bits of the product, so addresses 0x10000 apart start at the same slot: 0x10
// and 0x10010 both give 0x9B10. idx_find settles the clash by stepping to the next slot.
uint32_t idx_start(uint32_t phys) { return (phys * 0x79B1u) & 0xFFFFu; }

// The entry index slot of phys, or of the first empty slot on its probe path when absent.
int idx_find(uint32_t phys, bool for_insert)
{
    uint32_t s = idx_start(phys);
    for (uint32_t i = 0; i < kIdxSlots; ++i, s = (s + 1) & 0xFFFFu) {
        if (s_idx[s].entry == phys)
            return int(s);
        // A free slot ends the probe path. That holds only as long as entries are not taken out of
        // the middle of a path, since later ones would then be lost to lookups.
        if (s_idx[s].entry == 0)
            return for_insert ? int(s) : -1;
    }
    return -1;
}

int first_cand_of(uint32_t phys)
{
    if (phys == 0)
        return -1;
    const int s = idx_find(phys, false);
    return s < 0 ? -1 : s_idx[s].first;
}

// Candidates of all segments share one chain per physical entry, hence the walk. Stale and blocked
// candidates count too, so their presence keeps dispatch_body on the exact path and away from the
// range lookup.
bool has_cand_of_segment(uint32_t phys, uint32_t seg)
{
    for (int c = first_cand_of(phys); c >= 0; c = s_cand[c].next)
        if (s_cand[c].segment == seg)
            return true;
    return false;
}

// Moving a generation drops all remembered misses at once without touching the slots. On wrap the
// cache is cleared, because old slots could otherwise match a reused number, and 0 is skipped.
void bump(uint32_t* gen)
{
    if (++*gen == 0) {
        miss_cache_clear();
        *gen = 1;
    }
}

// Direct mapped by word address, so kMissSlots must be a power of two. A new miss replaces
// whatever held the slot.
MissSlot& miss_slot(uint32_t addr) { return s_lazy_miss_cache[(addr >> 2) & (kMissSlots - 1)]; }

// A miss holds while the full address and all three generations agree: dirty code, watched code
// and loader. A change in any of them could make a candidate match, so the search is made afresh.
bool miss_cached(uint32_t addr)
{
    const MissSlot& m = miss_slot(addr);
    return m.addr == addr && m.dirty_gen == g_dirty_ram_code_gen && m.watched_gen == s_lazy_watched_code_gen &&
           m.loader_gen == s_lazy_loader_gen;
}

void miss_store(uint32_t addr)
{
    MissSlot& m = miss_slot(addr);
    m = {addr, g_dirty_ram_code_gen, s_lazy_watched_code_gen, s_lazy_loader_gen};
}

bool in_ranges(const OverlayCandidate& c, uint32_t phys)
{
    // The subtraction is unsigned, so one compare tests both ends. With start 0x10000 and length
    // 0x40, 0x1003C gives 0x3C and is inside, while 0xFFFC wraps to 0xFFFFFFFC and is outside.
    for (int i = 0; i < c.nranges; ++i)
        if (phys - c.range_start[i] < c.range_len[i])
            return true;
    return false;
}

// Lazy lookup of a record whose full entry equals addr.
bool lazy_record_with_entry(uint32_t addr)
{
    // The chain joins records that share a hash, so the full entry, segment included, has to be
    // compared. No RAM is checked here; the answer says that a record exists, not that its code is
    // present.
    for (int i = overlay_lazy_entry_chain(addr); i >= 0;) {
        const OverlayLazyManifest* r = overlay_lazy_record(i);
        if (!r)
            break;
        if (r->func.entry == addr)
            return true;
        i = r->next_same_hash;
    }
    return false;
}

bool range_candidate_matches(int ci, uint32_t seg, uint32_t phys)
{
    const OverlayCandidate& c = s_cand[ci];
    if (c.state == 2 || c.segment != seg || !in_ranges(c, phys))
        return false;
    // Entering in the middle is accepted only for a function whose entry is its lowest range
    // start. This is tested before cand_usable, which may have to hash RAM.
    uint32_t lowest = 0xFFFFFFFFu;
    for (int i = 0; i < c.nranges; ++i)
        lowest = c.range_start[i] < lowest ? c.range_start[i] : lowest;
    if (lowest != c.entry)
        return false;
    return cand_usable(ci, false);
}

// Native execution of candidate ci; pc_override sets ctx->pc first on the range path.
bool run_native(CPUState* ctx, int ci, bool set_pc, uint32_t addr)
{
    OverlayCandidate& c = s_cand[ci];
    const uint32_t ring = overlay_native_ring_begin(set_pc ? addr : c.entry, c.crc);
    // Native code can dispatch again, so run_native nests. What it replaces is kept in locals and
    // put back on return: the entry in progress, the flush hook and the execution phase.
    const uint32_t saved_inprogress = s_native_inprogress;
    s_native_inprogress = c.entry;
    overlay_hot_note(c.entry);
    // Beyond the cap the call still runs and the depth still counts, so the decrement below stays
    // balanced. Such a call is not in the stack and is not seen by
    // overlay_loader_active_write_check.
    const bool pushed = s_active_depth < kActiveCap;
    if (pushed)
        s_active_stack[s_active_depth] = ci;
    ++s_active_depth;
    ++s_counts.native;

    void (*const saved_flush)(void) = g_overlay_flush_pending_cycles;
    const int32_t saved_phase = g_exec_phase;
    // Cycles the calling module has gathered must be charged before the hook is switched to the
    // called module's, or the callee would start with a clock that lags behind.
    if (saved_flush)
        saved_flush();
    g_overlay_flush_pending_cycles = overlay_loader_owner_flush(c.owner);
    g_exec_phase = 2;
    if (set_pc)
        ctx->pc = addr;
    g_native_bad_entry_flag = 0;
    c.fn(ctx);
    // The called module's remaining cycles are charged before the caller's hook returns; after
    // that its hook could no longer be reached from here.
    if (g_overlay_flush_pending_cycles)
        g_overlay_flush_pending_cycles();
    g_overlay_flush_pending_cycles = saved_flush;
    g_exec_phase = saved_phase;

    // Optional interrupt check after the function has returned, left out during a shadow run. It
    // shares the cycle budget and the last-check time with ci_skipped, so checks made inside
    // native code also push this one back.
    if (s_irq_post_dispatch_pump && !overlay_shadow_running()) {
        if (s_irq_budget_cycles && s_irq_last_check_cycle != ~0ull &&
            psx_cycle_count - s_irq_last_check_cycle < s_irq_budget_cycles) {
            ++s_irq_suppressed;
        } else {
            s_irq_last_check_cycle = psx_cycle_count;
            if (ctx->pc)
                psx_check_interrupts_at(ctx, ctx->pc);
            else
                psx_check_interrupts(ctx);
        }
    }

    --s_active_depth;
    overlay_native_ring_end(ring);
    s_native_inprogress = saved_inprogress;
    // The native code reported that it has no entry at this pc. The native count is taken back and
    // the caller gets false, so that dispatch reports the address as not served.
    if (g_native_bad_entry_flag) {
        g_native_bad_entry_flag = 0;
        --s_counts.native;
        return false;
    }
    return true;
}

// better(a, b): the higher tier, then the later write time, then the path greater byte by byte.
int better(int a, int b)
{
    // A negative index means no choice yet, so callers can fold a list starting from -1.
    if (a < 0)
        return b;
    if (b < 0)
        return a;
    const OverlayCacheEntry* ea = overlay_cache_entry(a);
    const OverlayCacheEntry* eb = overlay_cache_entry(b);
    if (ea->tier != eb->tier)
        return ea->tier > eb->tier ? a : b;
    if (ea->write_time != eb->write_time)
        return ea->write_time > eb->write_time ? a : b;
    // The path settles a full tie, which makes the choice independent of the order in which the
    // records were chained.
    return std::strcmp(ea->path, eb->path) >= 0 ? a : b;
}

bool module_loaded(OverlayCacheEntry* e)
{
    const int n = overlay_loader_loaded_path_count();
    // The answer is remembered together with the number of loaded paths, and asked for again only
    // when that number differs.
    if (e->loaded_memo_count != n) {
        e->loaded_memo = overlay_loader_path_loaded(e->path);
        e->loaded_memo_count = n;
    }
    return e->loaded_memo != 0;
}

// A module that failed to load, is suppressed or is already loaded must not be picked again.
// try_load_region_body relies on this to move on to the next module after a failure.
bool module_eligible(int ci, uint32_t seg)
{
    OverlayCacheEntry* e = overlay_cache_entry(ci);
    return e && e->segment == seg && !e->load_failed && !e->suppressed && !module_loaded(e);
}

// Every record of the module chain passes the structural check and matches RAM, funcs of them.
bool module_fully_matches(int ci)
{
    const OverlayCacheEntry* e = overlay_cache_entry(ci);
    // If fewer records were indexed than the module has functions, the chain cannot prove the
    // whole module, so it does not count as a full match.
    if (!e || e->funcs <= 0 || e->funcs != e->indexed)
        return false;
    int n = 0;
    for (int i = overlay_lazy_module_head(ci); i >= 0;) {
        OverlayLazyManifest* r = overlay_lazy_record(i);
        if (!r)
            return false;
        if (!man_structurally_valid(&r->func) || !lazy_man_matches(r))
            return false;
        ++n;
        i = r->next_same_module;
    }
    // The count guards against a chain that ends early: each visited record matched, but all funcs
    // of them must have been visited.
    return n == e->funcs;
}

}  // namespace

namespace ov_dispatch {

uint32_t region_base_of(uint32_t phys)
{
    // Finds the start of the run of dirty pages that holds phys by walking down until the page
    // below is clean. If pages 70 and 69 are dirty and 68 is not, an address in page 70 gives the
    // start of page 69.
    uint32_t page = phys >> PSX_PAGE_SHIFT;
    // The walk stays inside its zone: the low 64 KiB, the part up to the region floor, or the part
    // above it. Without this a dirty run across a boundary would join two zones under one base.
    uint32_t floor_page;
    if (phys <= 0xFFFF)
        floor_page = 0;
    else if (page < (g_overlay_region_floor >> PSX_PAGE_SHIFT))
        floor_page = 0x10000 >> PSX_PAGE_SHIFT;
    else
        floor_page = g_overlay_region_floor >> PSX_PAGE_SHIFT;
    while (page > floor_page) {
        // The bitmap holds 32 pages per word; page 70 is bit 6 of word 2.
        const uint32_t below = page - 1;
        if (!((dirty_ram_get_bitmap_word(below >> 5) >> (below & 31)) & 1u))
            break;
        page = below;
    }
    return page << PSX_PAGE_SHIFT;
}

}  // namespace ov_dispatch

namespace {

// Keeps a list of distinct region bases that were asked for. When the list is full a new base is
// dropped, which does not affect loading.
void note_checked(uint32_t base)
{
    for (int i = 0; i < s_nchecked; ++i)
        if (s_checked[i] == base)
            return;
    if (s_nchecked < kCheckedCap)
        s_checked[s_nchecked++] = base;
}

// The same wrap-around test as in_ranges, but manifest addresses may carry segment bits, which are
// masked off first.
bool lazy_in_ranges(const OverlayManifestFunc& f, uint32_t phys)
{
    for (int i = 0; i < f.nranges; ++i)
        if (phys - (f.range_start[i] & kPhysMask) < f.range_len[i])
            return true;
    return false;
}

int try_load_region_body(uint32_t seg, uint32_t phys)
{
    // No module may come in while loading is frozen or while netplay runs frames again.
    if (overlay_loader_load_frozen() || psx_netplay_is_resimulating())
        return 0;
    const uint32_t base = region_base_of(phys);
    note_checked(base);
    // Each pass tries at most one module, and a failed one is marked so that the next pass skips
    // it. The number of cache files therefore bounds the loop.
    const int tries = overlay_cache_count();
    for (int attempt = 0; attempt < tries; ++attempt) {
        // W is the best module of this region with a matching record for the address, and w is the
        // best module whose every function matches RAM, whatever its region.
        int W = -1, w = -1;
        for (int i = overlay_lazy_entry_chain(phys); i >= 0;) {
            OverlayLazyManifest* r = overlay_lazy_record(i);
            if (!r)
                break;
            // The link is taken before the tests, so that the continue statements below still move
            // along the chain.
            i = r->next_same_hash;
            if ((r->func.entry & kPhysMask) != phys || seg_of(r->func.entry) != seg)
                continue;
            if (!module_eligible(r->cache_index, seg) || !lazy_man_matches(r))
                continue;
            if (overlay_cache_entry(r->cache_index)->region == base)
                W = better(W, r->cache_index);
            if (module_fully_matches(r->cache_index))
                w = better(w, r->cache_index);
        }
        // No module of this region has a matching function that starts here, so look for one that
        // covers the address from an earlier entry. Records that start at phys are skipped, as the
        // first walk has judged them.
        if (W < 0 && phys <= kRamTop) {
            const int head = overlay_lazy_page_head(phys >> PSX_PAGE_SHIFT);
            for (int l = head; l >= 0;) {
                const OverlayLazyLink* link = overlay_lazy_link(l);
                if (!link)
                    break;
                l = link->next;
                OverlayLazyManifest* r = overlay_lazy_record(link->lazy_index);
                if (!r || (r->func.entry & kPhysMask) == phys)
                    continue;
                if (!module_eligible(r->cache_index, seg) || overlay_cache_entry(r->cache_index)->region != base ||
                    !lazy_in_ranges(r->func, phys))
                    continue;
                if (lazy_man_matches(r))
                    W = better(W, r->cache_index);
                if (module_fully_matches(r->cache_index))
                    w = better(w, r->cache_index);
            }
            // Nothing covers this page and nothing matched in full, so further passes could not
            // find anything either.
            if (head < 0 && w < 0)
                return 0;
        }
        int chosen;
        if (w < 0) {
            if (W < 0)
                return 0;
            chosen = W;
        } else if (W >= 0 && overlay_cache_entry(W)->tier > overlay_cache_entry(w)->tier) {
            chosen = W;
        } else {
            chosen = w;
        }
        OverlayCacheEntry* e = overlay_cache_entry(chosen);
        if (e->load_failed || e->suppressed || module_loaded(e) || overlay_lazy_module_head(chosen) < 0)
            continue;
        // Background warming of this file is cancelled before the load and released after it, on
        // success and on failure alike.
        overlay_warm_cancel(chosen);
        s_last_file_found = 1;
        const int r = load_one_dll(e->path, nullptr);
        if (r < 1) {
            // The mark takes the module out of module_eligible, so the next pass chooses the next
            // best one.
            e->load_failed = 1;
            ++s_counts.load_failures;
        }
        overlay_warm_release(chosen);
        if (r > 0)
            return 1;
    }
    return 0;
}

// Returns nonzero when the address was served natively or by a shadow comparison that says so, and
// 0 when the interpreter has to run it. Exact entries are tried first, then ranges in CPS mode,
// then one demand load.
int dispatch_body(CPUState* ctx, uint32_t addr)
{
    const uint32_t phys = addr & kPhysMask;
    const uint32_t seg = seg_of(addr);
    if (!native_segment(seg)) {
        ++s_counts.interp_segment;
        return 0;
    }
    const bool region = in_overlay_region(addr);
    if (region && miss_cached(addr)) {
        ++s_counts.miss_hits;
        return 0;
    }
    // Allows one load per dispatch. After a successful load the lookup starts over with the new
    // candidates, and this flag keeps the loop from loading a second time.
    bool tried_load = false;
    for (;;) {
        // Exact path.
        if (has_cand_of_segment(phys, seg)) {
            int accepted = -1;
            // The chain is ordered by tier, newest first within a tier, so the first usable
            // candidate is the preferred one. If all are stale, control falls through to the
            // demand load at the end.
            for (int c = first_cand_of(phys); c >= 0; c = s_cand[c].next) {
                if (s_cand[c].segment != seg || s_cand[c].state == 2)
                    continue;
                if (cand_usable(c, true)) {
                    accepted = c;
                    break;
                }
            }
            if (accepted >= 0) {
                const OverlayCandidate& c = s_cand[accepted];
                if (c.device_touch)
                    return 0;
                // A candidate picked for comparison runs through the shadow code instead of
                // directly. Inside an exception the comparison is not made; it is noted and the
                // interpreter takes the address.
                if (!overlay_shadow_running() && overlay_shadow_wanted(accepted, phys)) {
                    if (psx_get_in_exception()) {
                        overlay_shadow_note_gated();
                        return 0;
                    }
                    return overlay_shadow_compare(ctx, accepted, addr);
                }
                if (!s_native_exec) {
                    ++s_counts.would_native;
                    return 0;
                }
                if (overlay_native_blocked(c.entry)) {
                    ++s_counts.would_native;
                    return 0;
                }
                return run_native(ctx, accepted, false, addr) ? 1 : 0;
            }
        } else {
            const bool lazy = region && lazy_record_with_entry(addr);
            int rc = -1;
            // Only CPS mode may enter a function at an address other than its entry, so the range
            // lookup is confined to it.
            if (g_psx_cps_mode)
                rc = overlay_find_by_range(seg, phys);
            // A load is worth trying when no range candidate covers the address, or when the one
            // that does touches devices, and so would be interpreted, while a lazy record starts
            // exactly here.
            if (region && !tried_load && (!g_psx_cps_mode || rc < 0 || (lazy && s_cand[rc].device_touch))) {
                tried_load = true;
                if (try_load_region(seg, phys))
                    continue;
            }
            if (g_psx_cps_mode && rc >= 0) {
                const OverlayCandidate& c = s_cand[rc];
                if (c.device_touch) {
                    overlay_dispatch_probe(phys, rc, 3);
                    return 0;
                }
                // The function under comparison has come back to dispatch in its own body. It
                // continues natively, ahead of the tests below that would send it to the
                // interpreter.
                if (overlay_shadow_running() && overlay_shadow_native_candidate() == rc)
                    return run_native(ctx, rc, true, addr) ? 1 : 0;
                // A comparison is not started in the middle of a function, so this entry is noted
                // as gated and interpreted.
                if (overlay_shadow_wanted(rc, phys)) {
                    overlay_shadow_note_gated();
                    overlay_dispatch_probe(phys, rc, 5);
                    return 0;
                }
                // Both addresses are tested, so a block on either the function's entry or this
                // inner address keeps the native code from running.
                if (!s_native_exec || overlay_native_blocked(c.entry) || overlay_native_blocked(addr)) {
                    ++s_counts.would_native;
                    overlay_dispatch_probe(phys, rc, 4);
                    return 0;
                }
                overlay_dispatch_probe(phys, rc, 2);
                return run_native(ctx, rc, true, addr) ? 1 : 0;
            }
            if (g_psx_cps_mode)
                overlay_dispatch_probe(phys, -1, 0);
        }
        // Fallback.
        if (!tried_load && region) {
            tried_load = true;
            if (try_load_region(seg, phys))
                continue;
        }
        // Remembered only when no usable candidate was found. The earlier returns for device
        // access, shadow runs and blocked entries store no miss, as there a candidate exists.
        if (region)
            miss_store(addr);
        return 0;
    }
}

void link_page(int ci, uint32_t page)
{
    if (s_range_index_overflow)
        return;
    // A partly filled index would hide candidates from the range lookup, so it is given up as a
    // whole and later calls return at once.
    if (s_range_link_n >= kRangeLinkCap) {
        s_range_index_overflow = 1;
        return;
    }
    // Links are appended, so each page's list stays in registration order. The first link becomes
    // the head, and the tail moves to the newest.
    const int l = s_range_link_n++;
    s_range_links[l] = {ci, -1};
    if (s_range_page_tail[page] >= 0)
        s_range_links[s_range_page_tail[page]].next = l;
    else
        s_range_page_head[page] = l;
    s_range_page_tail[page] = l;
}

void link_candidate_pages(int ci)
{
    const OverlayCandidate& c = s_cand[ci];
    for (int i = 0; i < c.nranges; ++i) {
        uint32_t first = c.range_start[i] >> PSX_PAGE_SHIFT;
        // The page of the last byte, not of the byte after it, so a range that ends on a page
        // boundary does not claim the next page. Pages past the table are folded into its last
        // one, here and in the duplicate test.
        uint32_t last = (c.range_start[i] + c.range_len[i] - 1) >> PSX_PAGE_SHIFT;
        if (first >= kPages)
            first = kPages - 1;
        if (last >= kPages)
            last = kPages - 1;
        for (uint32_t p = first; p <= last; ++p) {
            // A page already linked by an earlier range of this candidate is skipped.
            bool dup = false;
            for (int j = 0; j < i && !dup; ++j) {
                const uint32_t f = c.range_start[j] >> PSX_PAGE_SHIFT;
                const uint32_t l = (c.range_start[j] + c.range_len[j] - 1) >> PSX_PAGE_SHIFT;
                dup = p >= (f < kPages ? f : kPages - 1) && p <= (l < kPages ? l : kPages - 1);
            }
            if (!dup)
                link_page(ci, p);
        }
    }
}

// I_STAT bit 2 is the CD-ROM. With both bits 0 and 2 pending, a mask of 4 leaves 4 and gives true;
// a mask of 5 leaves 5 and gives false.
bool cd_only_pending() { return (i_stat & i_mask) == 0x4u; }

// Steps 1 to 3 of an interrupt check from native code: true when it is skipped.
bool ci_skipped()
{
    // Inside a call unit the check can be put off altogether. This needs
    // PSX_OVERLAY_UNIT_IRQ_DEFER to start with 1, y or Y; it is read once and is off by default.
    if (g_call_unit_depth > 0 && overlay_unit_defer_enabled()) {
        static int s_unit_irq_defer = -1;
        if (s_unit_irq_defer < 0) {
            const char* v = std::getenv("PSX_OVERLAY_UNIT_IRQ_DEFER");
            s_unit_irq_defer = v && (v[0] == '1' || v[0] == 'y' || v[0] == 'Y');
        }
        if (s_unit_irq_defer) {
            ++s_ci_unit;
            return true;
        }
    }
    // The order matters for the rate limit: its counter advances only when suppression is on with
    // a nonzero limit and no shadow comparison is active.
    if (psx_overlay_shadow_diff_active() ||
        (s_suppress_irq && (s_irq_ratelimit == 0 || (++s_irq_callcount % s_irq_ratelimit) != 0)) ||
        (s_irq_suppress_cdrom_only && cd_only_pending())) {
        ++s_ci_suppressed;
        ++s_irq_suppressed;
        return true;
    }
    // Sets a least distance in cycles between checks. With a budget of 512 and the last check at
    // 10000, one at 10400 is skipped and one at 10512 passes. The time moves even if nothing turns
    // out to be pending.
    if (s_irq_budget_cycles) {
        if (s_irq_last_check_cycle != ~0ull && psx_cycle_count - s_irq_last_check_cycle < s_irq_budget_cycles) {
            ++s_ci_suppressed;
            ++s_irq_suppressed;
            return true;
        }
        s_irq_last_check_cycle = psx_cycle_count;
    }
    return false;
}

bool ci_deliverable(CPUState* ctx)
{
    if (!(i_stat & i_mask)) {
        ++s_ci_none;
        return false;
    }
    const uint32_t sr = ctx->cop0[PSX_COP0_SR];
    // SR bit 0 is the current interrupt enable and bit 10 the mask for the hardware interrupt
    // line; an interrupt is taken only with both set.
    if (!(sr & 1u) || !(sr & 0x400u)) {
        ++s_ci_sr;
        return false;
    }
    if (!psx_interrupt_delivery_needed(ctx)) {
        ++s_ci_delivery;
        return false;
    }
    ++s_ci_entries;
    return true;
}

void ci_deliver(CPUState* ctx, bool at, uint32_t pc)
{
    // With deferral on, the CD-ROM bit is hidden for the length of the delivery and put back after
    // it, so other sources are served first and the CD-ROM request is not lost.
    const bool defer = s_irq_defer_cdrom && (i_stat & 0x4u);
    if (defer)
        i_stat &= ~0x4u;
    if (at)
        psx_check_interrupts_at(ctx, pc);
    else
        psx_check_interrupts(ctx);
    if (defer)
        i_stat |= 0x4u;
}

void advance_with_service(uint32_t cycles)
{
    psx_cycle_count += cycles;
    // A deadline of 0 means that none is set, and the devices are then serviced at once. The flag
    // test keeps a charge made from within device service from entering it again.
    if (!psx_in_device_service && (psx_next_service_cycle == 0 || psx_cycle_count >= psx_next_service_cycle))
        psx_devices_service_to_now();
}

}  // namespace

// ---- registration -----------------------------------------------------------------------------

extern "C" int cand_register(uint32_t entry, OverlayNativeFn fn, const OverlayManifestFunc* func, int owner, int tier)
{
    if (s_cand_n >= OVERLAY_CAND_CAP) {
        ++s_counts.cand_overflow;
        return 0;
    }
    // The structural check must come before the copy below, which trusts nranges as the bound of
    // the fixed range arrays.
    if (!func || !man_structurally_valid(func))
        return 0;
    const int ci = s_cand_n;
    OverlayCandidate& c = s_cand[ci];
    std::memset(&c, 0, sizeof c);
    // The entry is kept without its segment, which goes into a field of its own taken from the
    // manifest function.
    c.entry = entry & kPhysMask;
    c.segment = func->entry & kSegMask;
    c.fn = fn;
    c.owner = owner;
    c.tier = uint8_t(tier);
    c.nranges = func->nranges;
    for (int i = 0; i < c.nranges; ++i) {
        c.range_start[i] = func->range_start[i] & kPhysMask;
        c.range_len[i] = func->range_len[i];
        // The ranges are put under watch before their generation sum and CRC are taken, so the sum
        // stored below belongs to pages already being watched.
        if (range_in_ram(c.range_start[i], c.range_len[i]))
            overlay_watch_set_range(c.range_start[i], c.range_len[i]);
    }
    c.crc = func->crc;
    c.val_gen = int32_t(pagegen_sum(c.range_start, c.range_len, c.nranges));
    c.state = (ranges_crc(c.range_start, c.range_len, c.nranges) == c.crc &&
               ranges_delay_slots_hashed(c.range_start, c.range_len, c.nranges))
                  ? 0
                  : 1;
    c.next = -1;

    // The index slot is found before the count goes up, so a full index leaves the candidate
    // unregistered and its place free for reuse.
    const int slot = idx_find(c.entry, true);
    if (slot < 0)
        return 0;  // every index slot taken by other entries: cannot happen below 65536 entries
    ++s_cand_n;
    if (s_idx[slot].entry == 0) {
        s_idx[slot] = {c.entry, ci};
    } else {
        // In front of every candidate of the same or a lower tier.
        int* link = &s_idx[slot].first;
        // Passes higher tiers and stops at the first equal or lower one. Adding tier 2 to a chain
        // of 3, 2, 2, 1 gives 3, new, 2, 2, 1, so the newest module wins within its tier.
        while (*link >= 0 && s_cand[*link].tier > c.tier)
            link = &s_cand[*link].next;
        c.next = *link;
        *link = ci;
    }
    // The exact-entry map takes word-aligned entries below 8 MiB; overlay_loader_is_candidate
    // reads it as a quick filter.
    if (c.entry < 0x800000u && !(c.entry & 3u))
        overlay_exact_entry_set(c.entry);
    link_candidate_pages(ci);
    // A cached range lookup may now have a better answer, so all of them are dropped.
    if (++s_range_candidate_generation == 0)
        s_range_candidate_generation = 1;
    if (c.state == 0)
        ++s_valid_count;
    return 1;
}

extern "C" int overlay_cand_count(void) { return s_cand_n; }
// The pointer leads into the fixed table and shows later changes of state. An index out of range
// gives null.
extern "C" const OverlayCandidate* overlay_cand_get(int index)
{
    return index >= 0 && index < s_cand_n ? &s_cand[index] : nullptr;
}
extern "C" int overlay_cand_free_slots(void) { return OVERLAY_CAND_CAP - s_cand_n; }

// The CRC covers the listed ranges only, so a delay slot outside them could change unnoticed while
// the branch still matches. The rule asks that each branch has its slot inside some range and that
// the slot holds no branch.
extern "C" int ranges_delay_slots_hashed(const uint32_t* starts, const uint32_t* lens, int count)
{
    if (count <= 0 || count > OVERLAY_MAN_MAX_RANGES || !memory_ram_view())
        return 0;
    // All ranges are checked before any word is read, because the slot of a branch in one range
    // may lie in another.
    for (int i = 0; i < count; ++i) {
        const uint32_t s = starts[i] & kPhysMask;
        if ((s & 3u) || lens[i] < 4 || (lens[i] & 3u) || !range_in_ram(s, lens[i]))
            return 0;
    }
    for (int i = 0; i < count; ++i) {
        const uint32_t s = starts[i] & kPhysMask;
        for (uint32_t a = s; a < s + lens[i]; a += 4) {
            const int cls = branch_class(ram_word(a));
            if (cls == 2)
                return 0;
            if (cls == 0)
                continue;
            const uint32_t slot = a + 4;
            if (slot > 0x7FFFFCu)
                return 0;
            bool inside = false;
            // With one range of 0x20 bytes at 0x10000, a branch at 0x1001C has its slot at 0x10020
            // and fails, unless a further range contains that word.
            for (int j = 0; j < count && !inside; ++j) {
                const uint32_t rs = starts[j] & kPhysMask;
                inside = slot >= rs && slot + 4 <= rs + lens[j];
            }
            if (!inside || !delay_word_ok(ram_word(slot)))
                return 0;
        }
    }
    return 1;
}

extern "C" int lazy_man_matches(OverlayLazyManifest* r)
{
    // Must come first: nranges bounds the writes into the local array below. A malformed record is
    // marked stale.
    if (!man_structurally_valid(&r->func)) {
        r->state = 1;
        return 0;
    }
    uint32_t starts[OVERLAY_MAN_MAX_RANGES];
    for (int i = 0; i < r->func.nranges; ++i)
        starts[i] = r->func.range_start[i] & kPhysMask;
    return validate(starts, r->func.range_len, r->func.nranges, r->func.crc, &r->val_gen, &r->state, false, false)
               ? 1
               : 0;
}

extern "C" int overlay_find_by_range(uint32_t seg, uint32_t phys)
{
    if (!g_overlay_loader_active || phys > kRamTop)
        return -1;
    const uint32_t key = seg | phys;
    RangeCacheSlot& slot = s_range_pc_cache[(key * 14769u) & (kRangeCacheSlots - 1)];
    // A cached hit is proven again, since RAM may have been written after it was stored. A stored
    // -1 does not pass the index test, so a failed lookup is repeated in full.
    if (slot.gen == s_range_candidate_generation && slot.key == key && slot.cand >= 0 &&
        range_candidate_matches(slot.cand, seg, phys))
        return slot.cand;
    int best = -1;
    auto consider = [&](int ci) {
        if (!range_candidate_matches(ci, seg, phys))
            return;
        // The higher tier wins, then the later registration, which is the same preference as the
        // order of the exact chains.
        if (best < 0 || s_cand[ci].tier > s_cand[best].tier || (s_cand[ci].tier == s_cand[best].tier && ci > best))
            best = ci;
    };
    if (s_range_index_overflow) {
        for (int ci = 0; ci < s_cand_n; ++ci)
            consider(ci);
    } else {
        for (int l = s_range_page_head[phys >> PSX_PAGE_SHIFT]; l >= 0; l = s_range_links[l].next)
            consider(s_range_links[l].cand);
    }
    slot = {key, s_range_candidate_generation, best};
    return best;
}

extern "C" int try_load_region(uint32_t seg, uint32_t phys)
{
    // Times the whole search and load as one host span tagged with the physical address.
    const uint64_t t0 = host_span_begin();
    const int r = try_load_region_body(seg, phys);
    host_span_end(HOST_SPAN_LAZY_LOAD, t0, int(phys));
    return r;
}

// ---- dispatch ---------------------------------------------------------------------------------

extern "C" bool overlay_loader_dispatch(CPUState* ctx, uint32_t addr)
{
    if (!g_overlay_loader_active)
        return false;
    const int r = dispatch_body(ctx, addr);
    if (!r)
        ++s_counts.interpreted;
    // Outside KSEG0 the dispatch is also counted by its outcome, native or interpreted.
    if (seg_of(addr) != 0x80000000u)
        ++(r ? s_counts.segment_native : s_counts.segment_alias_interp);
    return r != 0;
}

// Says that a candidate was registered at this entry, not that its code still matches; dispatch
// proves that.
extern "C" bool overlay_loader_is_candidate(uint32_t addr)
{
    return g_overlay_loader_active && overlay_exact_entry_test(addr);
}

// On unless PSX_OVERLAY_UNIT_DEFER starts with 0, n or N. The variable is read once, so a later
// change has no effect.
extern "C" int overlay_unit_defer_enabled(void)
{
    static int s_on = -1;
    if (s_on < 0) {
        const char* v = std::getenv("PSX_OVERLAY_UNIT_DEFER");
        s_on = !(v && (v[0] == '0' || v[0] == 'n' || v[0] == 'N'));
    }
    return s_on;
}

extern "C" bool overlay_loader_call_native(CPUState* ctx, uint32_t addr)
{
    if (!g_overlay_loader_active || !s_native_exec)
        return false;
    const uint32_t seg = seg_of(addr);
    if (!native_segment(seg))
        return false;
    // Unlike plain dispatch, this path wants a registered candidate or a lazy record that starts
    // exactly at the address, so an address with neither costs no range search or load.
    if (!has_cand_of_segment(addr & kPhysMask, seg) && !lazy_record_with_entry(addr))
        return false;
    const bool fp = overlay_fp_enabled();
    OverlayRegsSnapshot snap;
    if (fp)
        overlay_regs_snap(&snap, ctx);
    // The old depth is stored and put back rather than decremented, so the caller sees its own
    // value whatever nested calls did to it.
    const int32_t depth = g_call_unit_depth;
    if (overlay_unit_defer_enabled())
        ++g_call_unit_depth;
    const bool r = overlay_loader_dispatch(ctx, addr);
    g_call_unit_depth = depth;
    if (fp && r)
        overlay_fp_log(addr, &snap, ctx, 1);
    return r;
}

// ---- the machine's guest-code events ------------------------------------------------------------

namespace {

// A dispatch into interpreted code asks for native code at any address (code may be loaded for
// it); with first-pass logging only for candidates in the overlay region, whose runs are logged.
bool serve_dispatch(CPUState* ctx, uint32_t addr)
{
    if (!overlay_fp_enabled())
        return overlay_loader_dispatch(ctx, addr);
    const uint32_t phys = addr & kPhysMask;
    // Addresses in the RAM window are folded onto the real RAM size, so a mirror of low RAM is
    // judged as low RAM.
    const uint32_t p = phys < PSX_RAM_MAX ? phys & g_psx_ram_mask : phys;
    if (!(p < 0x10000 || p >= g_overlay_region_floor || dirty_ram_is_dirty(addr)) || !overlay_loader_is_candidate(addr))
        return false;
    OverlayRegsSnapshot snap;
    // The registers are saved before the native run, because the log needs their state from before
    // as well as after.
    overlay_regs_snap(&snap, ctx);
    if (!overlay_loader_dispatch(ctx, addr))
        return false;
    overlay_fp_log(addr, &snap, ctx, 1);
    return true;
}

// The three kinds of request differ in how readily they search: a dispatch may load code, a call
// needs an exact candidate or lazy record, and anything else needs an exact candidate.
int serve(void*, CPUState* ctx, uint32_t addr, int how)
{
    switch (how) {
    case PSX_GUEST_SERVE_DISPATCH: return serve_dispatch(ctx, addr);
    case PSX_GUEST_SERVE_CALL: return overlay_loader_call_native(ctx, addr);
    default: return overlay_loader_is_candidate(addr) && overlay_loader_dispatch(ctx, addr);
    }
}

int serves(void*, uint32_t addr) { return overlay_loader_is_candidate(addr); }

// A guest store into the code of a candidate: remembered misses no longer hold, and a function
// running natively that the store hits is never run natively again.
void stored(void*, uint32_t offset, uint32_t width)
{
    overlay_loader_note_code_write();
    overlay_loader_active_write_check(offset, width);
}

// After a RAM restore: remembered misses no longer hold, and every candidate is proven again.
void resync_after_restore()
{
    overlay_loader_note_code_write();
    overlay_loader_resync_validation_after_restore();
}

int events_id()
{
    // The static local subscribes on first use, so both callers may come first and the
    // subscription is still made once.
    static const int id = psx_guest_subscribe("native overlays", PSX_GUEST_ORDER_SERVE, [](PsxGuestSubscriber& s) {
        s.stored = stored;
        s.serve = serve;
        s.serves = serves;
    });
    return id;
}

// Runs during static initialisation, so the callbacks are handed over before main starts.
[[maybe_unused]] const bool s_registered = [] {
    events_id();
    const PsxNativeCodeUpcalls upcalls = {overlay_loader_native_inprogress,
                                          overlay_loader_shadow_escape_fixup,
                                          overlay_loader_shadow_scheduler_escape_fixup,
                                          overlay_loader_shadow_native_thread_switch_bail,
                                          overlay_loader_rearm_after_reset,
                                          resync_after_restore,
                                          overlay_capture_before_dma,
                                          overlay_capture_on_dma,
                                          psx_overlay_resident_crc_at,
                                          psx_overlay_static_code_matches};
    psx_core_set_native_code_upcalls(&upcalls);
    const PsxRbNativeCodeUpcalls rb = {overlay_loader_clear_lazy_miss};
    psx_rb_set_native_code_upcalls(&rb);
    const PsxOverlayLoaderUpcalls loader = {overlay_loader_set_load_freeze, overlay_loader_load_frozen,
                                            overlay_loader_registered_count, overlay_loader_clear_lazy_miss};
    psx_state_set_overlay_loader_upcalls(&loader);
    return true;
}();

}  // namespace

extern "C" void overlay_dispatch_set_serving(int on) { psx_guest_events_serve_code(events_id(), on); }

// ---- callbacks of native code ------------------------------------------------------------------

extern "C" void overlay_dispatch_call_probed(CPUState* ctx, uint32_t target, uint32_t ret)
{
    dirty_ram_xprobe_call_note(ctx, target, ret, 0);
    // The phase is 3 for the length of the call and then goes back to the caller's value; the
    // probe is noted on both sides of it.
    const int32_t phase = g_exec_phase;
    g_exec_phase = 3;
    psx_dispatch_call(ctx, target, ret);
    g_exec_phase = phase;
    dirty_ram_xprobe_call_note(ctx, target, ret, 1);
}

extern "C" void overlay_ci_wrapper(CPUState* ctx)
{
    if (ci_skipped() || !ci_deliverable(ctx))
        return;
    ci_deliver(ctx, false, 0);
}

extern "C" void overlay_ci_at_wrapper(CPUState* ctx, uint32_t pc)
{
    if (ci_skipped() || !ci_deliverable(ctx))
        return;
    // Idle notes are held back when pc is the return address or lies in the running function's own
    // ranges. The count is raised and lowered around the delivery, so nested checks do not cancel
    // each other.
    bool idle_suppress = pc == ctx->gpr[PSX_REG_RA];
    // A depth above the cap means the innermost function was not stored in the stack, so there is
    // no entry to read.
    if (!idle_suppress && s_active_depth > 0 && s_active_depth <= kActiveCap) {
        const OverlayCandidate& c = s_cand[s_active_stack[s_active_depth - 1]];
        idle_suppress = c.segment == seg_of(pc) && in_ranges(c, pc & kPhysMask);
    }
    if (idle_suppress)
        ++g_idle_note_suppress;
    ci_deliver(ctx, true, pc);
    if (idle_suppress)
        --g_idle_note_suppress;
}

extern "C" void overlay_cpu_charge(uint32_t cycles)
{
    // The factor is 16.16 fixed point, and 0x10000 means unchanged. The remainder is carried: at
    // 0x8000, a charge of 3 gives 1 and keeps 0x8000, and a following charge of 1 then gives 1
    // with nothing left over.
    if (g_psx_gcs_recip_q16 != 0x10000u) {
        const uint64_t t = uint64_t(cycles) * g_psx_gcs_recip_q16 + g_psx_gcs_frac;
        g_psx_gcs_frac = uint32_t(t & 0xFFFFu);
        cycles = uint32_t(t >> 16);
        if (cycles == 0)
            return;
    }
    if (g_psx_cyc_batch) {
        // The batched cycles are taken and cleared before the clock moves, so that code reached
        // from device service does not count them twice.
        const uint32_t batch = g_psx_cyc_batch;
        g_psx_cyc_batch = 0;
        g_psx_cyc_batch_limit = 0;
        // If the sum does not fit in 32 bits, the batch is charged on its own first and the new
        // cycles follow below.
        if (uint64_t(cycles) + batch > 0xFFFFFFFFull)
            advance_with_service(batch);
        else
            cycles += batch;
    }
    if (g_event_step_conservative || g_ls_replay_active) {
        psx_advance_cycles_slow(cycles);
        return;
    }
    advance_with_service(cycles);
}

extern "C" void psx_native_bad_entry(CPUState*, uint32_t entry, uint32_t pc)
{
    // Records what failed for run_native and for reports. The count keeps rising, while the other
    // fields hold the latest case.
    g_native_bad_entry_flag = 1;
    g_native_bad_entry_fn = entry;
    g_native_bad_entry_pc = pc;
    ++g_native_bad_entry_count;
}

// ---- guest stores into code and restores -------------------------------------------------------

extern "C" void overlay_loader_note_code_write(void) { bump(&s_lazy_watched_code_gen); }

extern "C" int32_t overlay_loader_active_write_check(uint32_t addr, uint32_t size)
{
    const uint32_t lo = addr & kPhysMask;
    // Calls deeper than the cap are not in the stack, so the walk ends at the stored ones.
    const int depth = s_active_depth < kActiveCap ? s_active_depth : kActiveCap;
    for (int i = 0; i < depth; ++i) {
        OverlayCandidate& c = s_cand[s_active_stack[i]];
        // A recursive function is in the stack more than once; the test keeps it from being
        // blocked and counted twice.
        if (c.state == 2)
            continue;
        bool hit = false;
        // Both spans are half open, so touching is not a hit: a 4-byte store at 0xFFFC ends at
        // 0x10000 and misses a range that starts there.
        for (int r = 0; r < c.nranges && !hit; ++r)
            hit = lo < c.range_start[r] + c.range_len[r] && c.range_start[r] < lo + size;
        if (!hit)
            continue;
        if (c.state == 0 && s_valid_count > 0)
            --s_valid_count;
        // State 2 keeps the candidate from being chosen again, even if its bytes return. The call
        // already running is not stopped here.
        c.state = 2;
        ++s_counts.selfmod_blocks;
        s_selfmod_store_pc = g_debug_last_store_pc;
        s_selfmod_addr = addr;
        s_selfmod_size = size;
        loader_log("blacklist self-mod entry 0x%08X (write 0x%08X)", c.entry, addr);
    }
    return s_active_depth;
}

extern "C" void overlay_loader_resync_validation_after_restore(void)
{
    // Moves the remembered sum by half the 32-bit range, so a stored 5 becomes 0x80000005, differs
    // from a current sum of 5 and leads to a new hash. The subtraction is unsigned because it may
    // wrap.
    for (int i = 0; i < s_cand_n; ++i)
        s_cand[i].val_gen = int32_t(uint32_t(s_cand[i].val_gen) - 0x80000000u);
    // The cached static matches were made against the old RAM, so they go too.
    static_cache_clear();
}

extern "C" void overlay_loader_rearm_after_reset(void)
{
    // Sets the watches of all candidate ranges again before validation is forced, so that later
    // writes move the page generations once more.
    for (int i = 0; i < s_cand_n; ++i)
        for (int r = 0; r < s_cand[i].nranges; ++r)
            if (range_in_ram(s_cand[i].range_start[r], s_cand[i].range_len[r]))
                overlay_watch_set_range(s_cand[i].range_start[r], s_cand[i].range_len[r]);
    overlay_loader_resync_validation_after_restore();
}

extern "C" void overlay_loader_clear_lazy_miss(void)
{
    // Dropping the misses lets addresses search for modules again, and the list of checked regions
    // starts afresh with them.
    bump(&s_lazy_loader_gen);
    s_nchecked = 0;
}

// Drops the remembered misses as well, but keeps the list of checked regions.
extern "C" void overlay_loader_bump_generation(void) { bump(&s_lazy_loader_gen); }
extern "C" void overlay_dispatch_clear_checked(void) { s_nchecked = 0; }

// Compares physical addresses, so one listed address blocks all of its segment views. Each
// positive answer is counted.
extern "C" int overlay_native_blocked(uint32_t address)
{
    const uint32_t phys = address & kPhysMask;
    for (int i = 0; i < s_native_block_n; ++i)
        if (s_native_block[i] == phys) {
            ++s_native_block_hits;
            return 1;
        }
    return 0;
}

