// The native overlay dispatcher's reports: its state and counters for the run report and the
// host, and the loader diagnostics the debug server asks for.
#include "psx/overlay_loader.h"

#include "overlay_dispatch_internal.h"

#include <cstring>
#include <type_traits>

using namespace ov_dispatch;

// ---- state for reports -------------------------------------------------------------------------

extern "C" uint32_t overlay_loader_native_inprogress(void) { return s_native_inprogress; }
extern "C" uint32_t overlay_loader_get_inprogress(void) { return s_native_inprogress; }
extern "C" int overlay_loader_call_unit_depth(void) { return g_call_unit_depth; }

// Either pointer may be null, so a caller can ask for one figure alone.
// overlay_loader_set_native_nesting takes the same pair back by value.
extern "C" void overlay_loader_native_nesting(int* depth, uint32_t* inprogress)
{
    if (depth)
        *depth = s_active_depth;
    if (inprogress)
        *inprogress = s_native_inprogress;
}

// Overwrites both figures at once. It leaves the entries of s_active_stack as they are, so the
// depth given has to suit what the stack already holds.
extern "C" void overlay_loader_set_native_nesting(int depth, uint32_t inprogress)
{
    // A negative depth is stored as 0: -3 becomes 0, while 2 stays 2.
    s_active_depth = depth < 0 ? 0 : depth;
    s_native_inprogress = inprogress;
}

// Hands out a writable pointer into s_cand, or null for an index outside the registered
// candidates. A state changed through it does not adjust s_valid_count; overlay_cand_block does
// that for the move to state 2.
extern "C" OverlayCandidate* overlay_cand_mut(int index) { return index >= 0 && index < s_cand_n ? &s_cand[index] : nullptr; }

// Puts a candidate into state 2, which overlay_dispatch_probe leaves out of its containing count.
// A bad index or a candidate already in state 2 returns early, so a repeated call changes nothing.
extern "C" void overlay_cand_block(int index)
{
    if (index < 0 || index >= s_cand_n || s_cand[index].state == 2)
        return;
    // Only state 0 is counted in s_valid_count, so the count has to be adjusted before the state
    // is overwritten below. The test above zero keeps it from going negative.
    if (s_cand[index].state == 0 && s_valid_count > 0)
        --s_valid_count;
    s_cand[index].state = 2;
}

// Any non-zero argument is stored as 1.
extern "C" void overlay_dispatch_set_irq_suppress_flag(int on) { s_suppress_irq = on ? 1 : 0; }

// Both pointers must be valid: unlike the other getters here, this one writes through them without
// a null test.
extern "C" void overlay_dispatch_irq_counts(uint64_t* callcount, uint64_t* suppressed)
{
    *callcount = s_irq_callcount;
    *suppressed = s_irq_suppressed;
}

extern "C" void overlay_dispatch_set_irq_counts(uint64_t callcount, uint64_t suppressed)
{
    s_irq_callcount = callcount;
    s_irq_suppressed = suppressed;
}

extern "C" const OverlayDispatchCounts* overlay_dispatch_counts(void) { return &s_counts; }
// The same structure as the read-only accessor gives, so a change made through this pointer shows
// at once in overlay_loader_get_counters and the other reports.
extern "C" OverlayDispatchCounts* overlay_dispatch_counts_mut(void) { return &s_counts; }

extern "C" void overlay_loader_get_ci_skip_diag(uint64_t* unit, uint64_t* suppressed, uint64_t* none, uint64_t* sr,
                                                uint64_t* deliveries, uint64_t* entries)
{
    // The two arrays are paired by index, so a counter added or moved in one must be added or
    // moved in the other, and the loop bound of 6 must follow. A null output is skipped without
    // shifting the rest.
    const uint64_t v[] = {s_ci_unit, s_ci_suppressed, s_ci_none, s_ci_sr, s_ci_delivery, s_ci_entries};
    uint64_t* out[] = {unit, suppressed, none, sr, deliveries, entries};
    for (int i = 0; i < 6; ++i)
        if (out[i])
            *out[i] = v[i];
}

// Candidates in state 2 are still counted, since blocking one does not take it out of the table.
extern "C" int overlay_loader_registered_count(void) { return s_cand_n; }

extern "C" void overlay_loader_get_counters(int* loads, int* invalidations, int* no_manifest, uint64_t* disp_native,
                                            uint64_t* disp_interp, uint64_t* stale_blocked, int* last_write_pc,
                                            int* last_write_addr, int* last_write_size, uint32_t* loads_again,
                                            int* revalidations)
{
    // Skips a null output and converts the value to whatever type the output points to. An address
    // such as 0x80010000 therefore reaches an int output as a negative number, and the caller has
    // to cast it back to unsigned to read it.
    auto put = [](auto* p, auto v) {
        if (p)
            *p = static_cast<std::remove_pointer_t<decltype(p)>>(v);
    };
    put(loads, s_counts.loads);
    put(invalidations, s_counts.invalidations);
    put(no_manifest, s_counts.no_manifest);
    put(disp_native, s_counts.native);
    put(disp_interp, s_counts.interpreted);
    put(stale_blocked, s_counts.stale_blocked);
    put(last_write_pc, s_selfmod_store_pc);
    put(last_write_addr, s_selfmod_addr);
    put(last_write_size, s_selfmod_size);
    // No counter stands behind this output; it receives 0 whenever a pointer is given.
    put(loads_again, 0u);
    put(revalidations, s_counts.revalidations);
}

extern "C" void overlay_loader_get_status(int* active, int* valid_count, int* regions_checked, char* cache_dir,
                                          int cache_dir_size, char* game_id, int game_id_size, uint32_t* checked,
                                          int checked_max, int* checked_count, uint32_t* last_crc, int* last_file_found)
{
    if (active)
        *active = g_overlay_loader_active;
    if (valid_count)
        *valid_count = s_valid_count;
    if (regions_checked)
        *regions_checked = s_nchecked;
    overlay_loader_copy_identity(cache_dir, cache_dir_size, game_id, game_id_size);
    // Copies at most checked_max entries, and none if the array is null. The count written next is
    // the full one: with 10 regions checked and room for 4, four are copied and the count says 10,
    // so a caller must bound its own loop by checked_max too.
    for (int i = 0; checked && i < checked_max && i < s_nchecked; ++i)
        checked[i] = s_checked[i];
    if (checked_count)
        *checked_count = s_nchecked;
    if (last_crc)
        *last_crc = s_last_crc;
    if (last_file_found)
        *last_file_found = s_last_file_found;
}

// ---- loader diagnostics for the debug server ---------------------------------------------------

namespace {

// The CRC of the ranges as they are now, leaving the last-CRC figure alone; 0 for a bad range.
uint32_t live_crc(const uint32_t* starts, const uint32_t* lens, int n)
{
    // ranges_crc overwrites s_last_crc, so the value is saved and put back. Without this, asking
    // for a dump would change the last CRC that the status reports show.
    const uint32_t keep = s_last_crc;
    const uint32_t crc = ranges_crc(starts, lens, n);
    s_last_crc = keep;
    return crc;
}

// The dumps need this next to the CRC comparison: a range outside RAM makes the live CRC 0, which
// would otherwise count as a match for a record whose stored CRC is 0. An empty list also fails.
bool ranges_ok(const uint32_t* starts, const uint32_t* lens, int n)
{
    // Starts are reduced to physical addresses first, so 0x80010000 is tested as 0x00010000.
    for (int i = 0; i < n; ++i)
        if (!range_in_ram(starts[i] & kPhysMask, lens[i]))
            return false;
    return n > 0;
}

// The result of the latest probed dispatch, plus a running count of hits. It is filled by position
// both here and in overlay_loader_cps_probe_set, so the field order must not change alone.
struct ProbeState {
    // Kept as the caller gave it, segment bits included; it is masked only when compared.
    uint32_t pc;
    uint64_t count;
    uint32_t chosen_addr;
    // ci is -2 until the first hit, then the index passed to the probe, negative when no candidate
    // was chosen. crc_matched is 1 for a chosen candidate, 0 when candidates contain the address
    // but none was chosen, and -1 when none contains it.
    int32_t ci, chosen_nranges, cands_in_range, crc_matched, outcome;
    bool armed;
} s_probe = {0, 0, 0, -2, -1, 0, -1, -1, false};

}  // namespace

// Records one dispatch decision if it concerns the armed address. phys must already be free of
// segment bits, and a non-negative rc must be a valid index into s_cand, as it is used without an
// upper check.
extern "C" void overlay_dispatch_probe(uint32_t phys, int rc, int outcome)
{
    if (!s_probe.armed || phys != (s_probe.pc & kPhysMask))
        return;
    ++s_probe.count;
    s_probe.ci = rc;
    s_probe.chosen_addr = rc >= 0 ? s_cand[rc].entry : 0;
    s_probe.chosen_nranges = rc >= 0 ? s_cand[rc].nranges : -1;
    int containing = 0;
    for (int i = 0; i < s_cand_n; ++i) {
        const OverlayCandidate& c = s_cand[i];
        if (c.state == 2)
            continue;
        // Testing phys against the start first keeps the unsigned subtraction from wrapping. For
        // start 0x10000 and length 0x100, 0x100FF gives 0xFF and is inside, while 0x10100 gives
        // 0x100 and is not.
        for (int r = 0; r < c.nranges; ++r)
            if (phys >= c.range_start[r] && phys - c.range_start[r] < c.range_len[r]) {
                ++containing;
                // Stops at the first range that holds the address, so a candidate counts once even
                // if its ranges overlap.
                break;
            }
    }
    s_probe.cands_in_range = containing;
    // Inferred from the choice; no CRC is computed here. With rc -1 and two containing candidates,
    // crc_matched is 0 and the outcome below becomes 1, whatever was passed in.
    s_probe.crc_matched = rc >= 0 ? 1 : (containing ? 0 : -1);
    s_probe.outcome = rc < 0 && containing ? 1 : outcome;
}

extern "C" void overlay_loader_cps_probe_set(uint32_t address)
{
    // Arming again clears the count and the earlier result. Address 0 arms the probe like any
    // other.
    s_probe = {address, 0, 0, -2, -1, 0, -1, -1, true};
}

extern "C" void overlay_loader_cps_probe_get(OverlayCpsProbe* out)
{
    // Reading neither disarms the probe nor resets its count, so it can be polled.
    if (out)
        *out = {s_probe.pc, s_probe.count, s_probe.chosen_addr, s_probe.ci, s_probe.chosen_nranges,
                s_probe.cands_in_range, s_probe.crc_matched, s_probe.outcome};
}

extern "C" void overlay_loader_get_reload_debug(int* valid, uint32_t* self_mods, uint32_t* candidates,
                                                uint32_t* modules, uint32_t* last_crc, uint32_t* rehashes,
                                                uint32_t* rehash_misses, uint32_t* last_rehash_crc)
{
    if (valid)
        *valid = s_valid_count;
    // The counters here are narrowed to 32 bits, so a larger total would show only its low half.
    if (self_mods)
        *self_mods = uint32_t(s_counts.selfmod_blocks);
    if (candidates)
        *candidates = uint32_t(s_cand_n);
    if (modules)
        *modules = uint32_t(s_counts.loads);
    if (last_crc)
        *last_crc = s_last_crc;
    if (rehashes)
        *rehashes = uint32_t(s_counts.rehash);
    if (rehash_misses)
        *rehash_misses = uint32_t(s_counts.stale_blocked);
    // The same figure as last_crc above; no separate CRC is kept for rehashes.
    if (last_rehash_crc)
        *last_rehash_crc = s_last_crc;
}

extern "C" uint64_t overlay_loader_gen_fastpath(void) { return s_counts.gen_fast; }
extern "C" uint64_t overlay_loader_candidate_overflow(void) { return s_counts.cand_overflow; }
extern "C" uint64_t overlay_loader_pair_aliases(void) { return s_counts.pair_alias; }
extern "C" uint64_t overlay_loader_segment_alias_interp(void) { return s_counts.segment_alias_interp; }
extern "C" uint64_t overlay_loader_segment_native(void) { return s_counts.segment_native; }
extern "C" int overlay_loader_range_link_count(void) { return s_range_link_n; }
extern "C" int overlay_loader_range_index_overflow(void) { return s_range_index_overflow; }
extern "C" int overlay_loader_lazy_manifest_count(void) { return overlay_lazy_count(); }
extern "C" int overlay_loader_lazy_manifest_overflow(void) { return overlay_lazy_overflowed(); }

extern "C" void overlay_loader_static_match_stats(uint64_t* rehashes, uint64_t* crc_misses, uint64_t* gen_fastpath)
{
    if (rehashes)
        *rehashes = s_counts.static_rehash;
    if (crc_misses)
        *crc_misses = s_counts.static_miss;
    if (gen_fastpath)
        *gen_fastpath = s_counts.static_fast;
}

extern "C" void overlay_loader_bad_entry_stats(uint32_t* entry, uint32_t* pc, uint64_t* count)
{
    if (entry)
        *entry = g_native_bad_entry_fn;
    if (pc)
        *pc = g_native_bad_entry_pc;
    if (count)
        *count = g_native_bad_entry_count;
}

extern "C" int overlay_loader_dump_candidates(char* buf, int size)
{
    if (!buf || size <= 0)
        return 0;
    const size_t cap = size_t(size);
    size_t len = 0;
    overlay_json_put(buf, cap, &len, "[");
    for (int i = 0; i < s_cand_n; ++i) {
        const OverlayCandidate& c = s_cand[i];
        const uint32_t live = live_crc(c.range_start, c.range_len, c.nranges);
        // Compares memory as it is now with the CRC stored in the candidate, whatever its state,
        // so a blocked candidate can still show a match.
        const bool match = ranges_ok(c.range_start, c.range_len, c.nranges) && live == c.crc;
        // A record that cannot be put ends the loop, and the array is still closed afterwards. In
        // the record, val_gen is the candidate's stored figure and gen is the page-generation sum
        // worked out now, so the two can be compared.
        if (!overlay_json_put_record(buf, cap, &len, 160,
                         "%s{\"addr\":\"0x%08X\",\"state\":%d,\"nranges\":%d,\"crc\":\"0x%08X\",\"live\":\"0x%08X\","
                         "\"match\":%d,\"val_gen\":%d,\"gen\":%u,\"dll\":%d,\"diff_passes\":%u}",
                         i ? "," : "", c.entry, c.state, c.nranges, c.crc, live, match ? 1 : 0, c.val_gen,
                         pagegen_sum(c.range_start, c.range_len, c.nranges), c.owner, c.diff_passes))
            break;
    }
    return overlay_json_close(buf, cap, len, "]");
}

// Lists the candidates whose entry is exactly this address, not those that merely contain it.
// Several may share an entry, so each record carries its table index.
extern "C" int overlay_loader_dump_candidates_at(uint32_t address, char* buf, int size)
{
    if (!buf || size <= 0)
        return 0;
    const uint32_t phys = address & kPhysMask;
    const size_t cap = size_t(size);
    size_t len = 0;
    overlay_json_put(buf, cap, &len, "[");
    // The loop index cannot decide the comma here, because candidates are skipped: if the first
    // match is at index 5, it must still be written without one.
    bool first = true;
    for (int i = 0; i < s_cand_n; ++i) {
        const OverlayCandidate& c = s_cand[i];
        if (c.entry != phys)
            continue;
        const uint32_t live = live_crc(c.range_start, c.range_len, c.nranges);
        const bool match = ranges_ok(c.range_start, c.range_len, c.nranges) && live == c.crc;
        if (!overlay_json_put_record(buf, cap, &len, 180,
                         "%s{\"index\":%d,\"addr\":\"0x%08X\",\"seg\":\"0x%08X\",\"state\":%d,\"nranges\":%d,"
                         "\"crc\":\"0x%08X\",\"live\":\"0x%08X\",\"match\":%d,\"val_gen\":%d,\"gen\":%u,\"dll\":%d,"
                         "\"diff_passes\":%u,\"device_touch\":%d}",
                         first ? "" : ",", i, c.entry, c.segment, c.state, c.nranges, c.crc, live, match ? 1 : 0,
                         c.val_gen, pagegen_sum(c.range_start, c.range_len, c.nranges), c.owner, c.diff_passes,
                         c.device_touch))
            break;
        first = false;
    }
    return overlay_json_close(buf, cap, len, "]");
}

extern "C" int overlay_loader_dump_lazy_at(uint32_t address, char* buf, int size)
{
    if (!buf || size <= 0)
        return 0;
    const uint32_t phys = address & kPhysMask;
    const size_t cap = size_t(size);
    size_t len = 0;
    // Opens an object around the array, so the region base is reported even when no record
    // matches.
    overlay_json_put(buf, cap, &len, "{\"recovered_region\":\"0x%08X\",\"entries\":[", region_base_of(phys));
    bool first = true;
    const int n = overlay_lazy_count();
    for (int li = 0; li < n; ++li) {
        const OverlayLazyManifest* r = overlay_lazy_record(li);
        if ((r->func.entry & kPhysMask) != phys)
            continue;
        // May be null; the record then shows region 0, an empty file name and zero for the file's
        // other figures.
        const OverlayCacheEntry* e = overlay_cache_entry(r->cache_index);
        uint32_t starts[OVERLAY_MAN_MAX_RANGES];
        bool contains = false;
        // A range count outside 1 to OVERLAY_MAN_MAX_RANGES is treated as 0, which keeps the loop
        // within starts. Such a record is still listed, with a live CRC of 0 and no match.
        const int nr = r->func.nranges > 0 && r->func.nranges <= OVERLAY_MAN_MAX_RANGES ? r->func.nranges : 0;
        for (int i = 0; i < nr; ++i) {
            // Physical copies are made because the CRC and the range tests below work on these
            // starts, and the manifest's own record stays unchanged.
            starts[i] = r->func.range_start[i] & kPhysMask;
            contains = contains || (phys >= starts[i] && phys - starts[i] < r->func.range_len[i]);
        }
        const uint32_t live = nr ? live_crc(starts, r->func.range_len, nr) : 0;
        const bool match = nr && ranges_ok(starts, r->func.range_len, nr) && live == r->func.crc;
        // Keeps only what follows the last slash: "a/b.bin" gives "b.bin", and a path without a
        // slash is used whole.
        const char* file = e ? std::strrchr(e->path, '/') : nullptr;
        file = file ? file + 1 : (e ? e->path : "");
        if (!overlay_json_put_record(buf, cap, &len, 320,
                         "%s{\"li\":%d,\"ci\":%d,\"region\":\"0x%08X\",\"entry\":\"0x%08X\",\"file\":\"%s\",\"funcs\":%d,"
                         "\"indexed\":%d,\"loaded\":%d,\"crc\":\"0x%08X\",\"live\":\"0x%08X\",\"match\":%d,"
                         "\"contains\":%d}",
                         first ? "" : ",", li, r->cache_index, e ? e->region : 0u, r->func.entry, file,
                         e ? e->funcs : 0, e ? e->indexed : 0, e && overlay_loader_path_loaded(e->path) ? 1 : 0,
                         r->func.crc, live, match ? 1 : 0, contains || (r->func.entry & kPhysMask) == phys ? 1 : 0))
            break;
        first = false;
    }
    // Closes both the entries array and the object around it.
    return overlay_json_close(buf, cap, len, "]}");
}
