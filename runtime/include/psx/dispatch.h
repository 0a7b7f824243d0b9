// Guest-address dispatch: runs generated functions, hooks, kernel stubs and the fallbacks.
#pragma once

#include <stdint.h>

#include "psx/cpu_state.h"
#include "psx/generated_image.h"

#ifdef __cplusplus
extern "C" {
#endif

// Runs guest code from pc. ret = 0: until nothing is left to dispatch; otherwise until the guest
// call returns to ret.
void psx_dispatch_impl(CPUState* ctx, uint32_t pc, uint32_t ret);

// Static game table.
const PsxOvVariant* psx_overlay_static_find_variant(uint32_t address);
int psx_overlay_static_can_dispatch(uint32_t address);
// Whether the static game table has entries. With none, every search is an address miss, which
// psx_overlay_static_can_dispatch_quick counts and answers in line.
extern int32_t g_psx_ov_static_present;
extern uint64_t psx_ov_static_address_misses;
static inline int psx_overlay_static_can_dispatch_quick(uint32_t address)
{
    if (!g_psx_ov_static_present) {
        ++psx_ov_static_address_misses;
        return 0;
    }
    return psx_overlay_static_can_dispatch(address);
}
int psx_overlay_dispatch(CPUState* ctx, uint32_t address);
void psx_overlay_static_get_stats(uint64_t* checks, uint64_t* hits, uint64_t* variant_misses, uint64_t* address_misses);
uint32_t psx_overlay_static_entry_count(void);
int psx_overlay_static_entry_stats(uint32_t index, uint32_t* address, uint32_t* variant_count, uint64_t* hits);

// The BIOS call hook: (ctx, physical address) -> 1 when the call was handled natively.
extern int (*g_psx_bios_hle_hook)(CPUState* ctx, uint32_t phys);

// Call bails: a guest call came back to the dispatcher in an unexpected way.
extern uint32_t g_psx_call_bail;
extern uint64_t g_psx_bail_first;
extern uint64_t g_psx_bail_resolved;
extern uint64_t g_psx_bail_flattened;
extern uint64_t g_psx_bail_anomaly;
extern uint64_t g_dispatch_static_hits;

// Replaces the tables of the generated image (tests and alternative images). Null restores the
// linked image's tables.
void psx_dispatch_set_tables(const PsxDispatchEntry* bios_table, uint32_t bios_count,
                             const PsxStaticGameTable* game_table);

#ifdef __cplusplus
}
#endif
