// The cache of compiled-in variant checks: whether guest RAM holds the code a compiled-in variant
// was built from, proven by page generations and a CRC-32, and the CRC of resident code.
#include "psx/overlay_loader.h"

#include "psx/dirty_ram.h"
#include "psx/hash.h"
#include "overlay_dispatch_internal.h"

#include <cstring>

using namespace ov_dispatch;

namespace ov_dispatch {

// Only sets flagged in s_static_sets_written are wiped, so the cost follows use, not cache size. A
// zeroed way has a null table, which the match takes as free and the resident lookup skips.
void static_cache_clear()
{
    for (uint32_t word = 0; word < kStaticSets / 64; ++word) {
        // Each turn drops the lowest set bit: bit 3 of word 1 is set 67.
        for (uint64_t bits = s_static_sets_written[word]; bits; bits &= bits - 1) {
            const uint32_t set = word * 64 + uint32_t(__builtin_ctzll(bits));
            std::memset(&s_static_match_cache[set * kStaticWays], 0, sizeof(StaticWay) * kStaticWays);
            s_static_match_victim[set] = 0;
        }
        s_static_sets_written[word] = 0;
    }
}

}  // namespace ov_dispatch

namespace {

// The mask reaches every set only while kStaticSets is a power of two. Keys that collide here are
// told apart by the full comparison in the match.
uint32_t static_set_of(const PsxOvRange* table, uint32_t count, uint32_t expected)
{
    const uintptr_t p = reinterpret_cast<uintptr_t>(table);
    return uint32_t((p >> 4) ^ (p >> 19) ^ expected ^ (count * 0x9B9u)) & (kStaticSets - 1);
}

}  // namespace

// The key is the table's address, its count and the expected hash. The way keeps the pointer, and
// psx_overlay_resident_crc_at reads through it later, so a table must stay alive until the cache
// is cleared.
extern "C" int psx_overlay_static_code_matches(const PsxOvRange* table, uint32_t count, uint32_t expected)
{
    const uint8_t* ram = memory_ram_view();
    // A variant that guards no code matches exactly when its hash is that of no bytes (callers
    // give guard-free variants so); there is nothing to cache or watch for it.
    if (count == 0 && ram && expected == 0)
        return 1;
    if (count == 0 || count > 4096 || !table || !ram) {
        ++s_counts.static_miss;
        return 0;
    }
    uint32_t sum = 0, lo = 0xFFFFFFFFu, hi = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t s = table[i].addr & kPhysMask;
        // Checked before any hashing, since the CRC loop reads ram + s directly.
        if (!range_in_ram(s, table[i].len)) {
            ++s_counts.static_miss;
            return 0;
        }
        sum += overlay_watch_pagegen_sum(s, table[i].len);
        lo = s < lo ? s : lo;
        // Inclusive bounds over all ranges, gaps included: 0x1000 for 0x10 bytes and 0x2000 for
        // 0x20 give 0x1000 to 0x201F.
        hi = s + table[i].len - 1 > hi ? s + table[i].len - 1 : hi;
    }
    const uint32_t set = static_set_of(table, count, expected);
    StaticWay* ways = &s_static_match_cache[set * kStaticWays];
    StaticWay* way = nullptr;
    for (int i = 0; i < kStaticWays && !way; ++i)
        if (ways[i].table == table && ways[i].count == count && ways[i].expected == expected) {
            // Failures are cached too: with an unchanged sum, a mismatch is answered again without
            // hashing.
            if (ways[i].val_gen == int32_t(sum)) {
                ++s_counts.static_fast;
                return ways[i].result;
            }
            // A stale way is refilled in place, so one key never holds two ways.
            way = &ways[i];
        }
    for (int i = 0; i < kStaticWays && !way; ++i)
        if (!ways[i].table)
            way = &ways[i];
    // No free way is left, so the set's own counter picks the victims in turn.
    if (!way)
        way = &ways[s_static_match_victim[set]++ % kStaticWays];
    // The register runs on across ranges and is complemented once at the end, so the ranges hash
    // as one stream and their order counts.
    uint32_t crc = 0xFFFFFFFFu;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t s = table[i].addr & kPhysMask;
        crc = crc32_update(crc, ram + s, table[i].len);
        overlay_watch_set_range(s, table[i].len);
    }
    ++s_counts.static_rehash;
    const uint8_t result = ~crc == expected ? 1 : 0;
    if (!result)
        ++s_counts.static_miss;
    *way = {table, count, expected, int32_t(sum), result, lo, hi};
    // Clearing and the resident lookup visit flagged sets only; a way filled without this bit
    // would outlive a clear.
    s_static_sets_written[set / 64] |= uint64_t(1) << (set % 64);
    return result;
}

// Sets valid to 1 only for a way that covers the address, matched, and still has its generation
// sum. Otherwise the return value is a fallback.
extern "C" uint32_t psx_overlay_resident_crc_at(uint32_t addr, uint8_t* valid)
{
    if (valid)
        *valid = 0;
    const uint32_t phys = addr & kPhysMask;
    if (phys >= memory_get_ram_bytes())
        return s_last_crc;
    // In cache order, over the sets written since the last clear: the others hold no way.
    const StaticWay* first_cover = nullptr;
    for (uint32_t word = 0; word < kStaticSets / 64; ++word) {
        for (uint64_t bits = s_static_sets_written[word]; bits; bits &= bits - 1) {
            const uint32_t set = word * 64 + uint32_t(__builtin_ctzll(bits));
            for (const StaticWay* w = &s_static_match_cache[set * kStaticWays];
                 w != &s_static_match_cache[(set + 1) * kStaticWays]; ++w) {
                if (!w->table || phys < w->lo || phys > w->hi)
                    continue;
                // Taken before the result is tested, so even a failed or stale way can supply the
                // fallback hash.
                if (!first_cover)
                    first_cover = w;
                if (!w->result)
                    continue;
                // Must be summed as in the match, or val_gen would never agree.
                uint32_t sum = 0;
                for (uint32_t i = 0; i < w->count; ++i)
                    sum += overlay_watch_pagegen_sum(w->table[i].addr & kPhysMask, w->table[i].len);
                if (int32_t(sum) == w->val_gen) {
                    if (valid)
                        *valid = 1;
                    return w->expected;
                }
            }
        }
    }
    return first_cover ? first_cover->expected : s_last_crc;
}

// Looks for one entry whose functions all pass the checksum and delay slot checks, computed afresh
// on each call.
extern "C" int overlay_loader_has_cached_crc(uint32_t region, uint32_t image_word)
{
    for (int ci = 0; ci < overlay_cache_count(); ++ci) {
        const OverlayCacheEntry* e = overlay_cache_entry(ci);
        // Without the funcs test, an entry with no functions and an empty list would pass below as
        // 0 == 0.
        if (e->region != region || e->image_word != image_word || !e->manifest_ok || e->load_failed ||
            e->funcs <= 0 || e->funcs != e->indexed)
            continue;
        int n = 0;
        bool all = true;
        for (int i = overlay_lazy_module_head(ci); i >= 0 && all;) {
            const OverlayLazyManifest* r = overlay_lazy_record(i);
            uint32_t starts[OVERLAY_MAN_MAX_RANGES];
            for (int k = 0; k < r->func.nranges; ++k)
                starts[k] = r->func.range_start[k] & kPhysMask;
            all = ranges_crc(starts, r->func.range_len, r->func.nranges) == r->func.crc &&
                  ranges_delay_slots_hashed(starts, r->func.range_len, r->func.nranges);
            ++n;
            i = r->next_same_module;
        }
        // The count also rejects a list that ends before all of the entry's functions were
        // checked.
        if (all && n == e->funcs)
            return 1;
    }
    return 0;
}

