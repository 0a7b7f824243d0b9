// What the native overlay dispatcher's files share: the candidate table and its indexes, the
// caches, switches and counters, and the steps more than one of them takes. Only
// runtime/overlay/overlay_dispatch*.cpp and overlay_static_match.cpp include it.
#pragma once

#include "psx/memory.h"
#include "psx/overlay_loader.h"
#include "psx/overlays.h"

#include <cstring>
#include <stdint.h>

namespace ov_dispatch {

constexpr uint32_t kPhysMask = 0x1FFFFFFFu;
constexpr uint32_t kSegMask = 0xE0000000u;
constexpr uint32_t kRamTop = 0x7FFFFFu;  // highest physical RAM address a range may name
constexpr uint32_t kIdxSlots = 65536;
constexpr uint32_t kPages = 2048;
constexpr int kRangeLinkCap = 262144;
constexpr uint32_t kRangeCacheSlots = 16384;
constexpr uint32_t kMissSlots = 16384;
constexpr int kActiveCap = 64;
constexpr int kCheckedCap = 256;
constexpr uint32_t kStaticSets = 4096;
constexpr int kStaticWays = 4;

struct IdxSlot {
    uint32_t entry;  // 0 = empty
    int32_t first;
};
struct RangeLink {
    int32_t cand, next;
};
struct RangeCacheSlot {
    uint32_t key, gen;
    int32_t cand;
};
struct MissSlot {
    uint32_t addr, dirty_gen, watched_gen, loader_gen;
};
struct StaticWay {
    const PsxOvRange* table;
    uint32_t count, expected;
    int32_t val_gen;
    uint8_t result;
    uint32_t lo, hi;
};

// Defined in overlay_dispatch.cpp, beside the code that fills them.
extern OverlayCandidate s_cand[OVERLAY_CAND_CAP];
extern int s_cand_n;
extern IdxSlot s_idx[kIdxSlots];
extern int32_t s_range_page_head[kPages];
extern int32_t s_range_page_tail[kPages];
extern RangeLink s_range_links[kRangeLinkCap];
extern int s_range_link_n;
extern int s_range_index_overflow;
extern RangeCacheSlot s_range_pc_cache[kRangeCacheSlots];
extern uint32_t s_range_candidate_generation;
extern MissSlot s_lazy_miss_cache[kMissSlots];
extern uint32_t s_lazy_watched_code_gen;
extern uint32_t s_lazy_loader_gen;
extern uint32_t s_native_block[OVERLAY_NATIVE_BLOCK_CAP];
extern int s_native_block_n;
extern uint64_t s_native_block_hits;
extern int32_t s_active_stack[kActiveCap];
extern int s_active_depth;
extern uint32_t s_checked[kCheckedCap];
extern int s_nchecked;
extern int s_native_exec;
extern uint32_t s_native_inprogress;
extern int s_valid_count;
extern uint32_t s_last_crc;
extern int s_last_file_found;
extern int s_suppress_irq;
extern uint32_t s_irq_ratelimit;
extern uint64_t s_irq_callcount;
extern uint64_t s_irq_suppressed;
extern uint32_t s_irq_budget_cycles;
extern uint64_t s_irq_last_check_cycle;
extern int s_irq_suppress_cdrom_only;
extern int s_irq_defer_cdrom;
extern int s_irq_post_dispatch_pump;
extern StaticWay s_static_match_cache[kStaticSets * kStaticWays];
extern uint8_t s_static_match_victim[kStaticSets];
extern uint64_t s_static_sets_written[kStaticSets / 64];
extern OverlayDispatchCounts s_counts;
extern uint64_t s_ci_unit, s_ci_suppressed, s_ci_none, s_ci_sr, s_ci_delivery, s_ci_entries;
extern uint32_t s_selfmod_store_pc, s_selfmod_addr, s_selfmod_size;

// The page-generation sum and the CRC-32 (also kept in s_last_crc; 0 when a range leaves RAM)
// of a candidate's ranges.
uint32_t pagegen_sum(const uint32_t* starts, const uint32_t* lens, int n);
uint32_t ranges_crc(const uint32_t* starts, const uint32_t* lens, int n);
// The first page of the run of dirty pages that holds phys, not below the overlay region's floor.
uint32_t region_base_of(uint32_t phys);
// Empties the compiled-in variant cache (overlay_static_match.cpp).
void static_cache_clear();

// Each file's own copies (internal linkage), weighed for inlining as when one file held them.
namespace {

// A range inside RAM: start at most the top, non-empty, not leaving the RAM size.
[[maybe_unused]] bool range_in_ram(uint32_t start, uint32_t len)
{
    const uint32_t ram = memory_get_ram_bytes();
    return start <= kRamTop && len != 0 && start < ram && len <= ram - start;
}

[[maybe_unused]] void miss_cache_clear() { std::memset(s_lazy_miss_cache, 0, sizeof s_lazy_miss_cache); }

}  // namespace

}  // namespace ov_dispatch
