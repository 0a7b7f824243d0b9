// The tables that the generator's output provides: the BIOS image's function table and the static
// table of game functions. Without generator output the build links an empty image (generated/).
#pragma once

#include <stdint.h>

struct CPUState;

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*PsxGeneratedFn)(struct CPUState* ctx);

// BIOS function table, sorted by ascending canonical address.
typedef struct PsxDispatchEntry {
    uint32_t addr;
    uint32_t zero;
    PsxGeneratedFn fn;
} PsxDispatchEntry;

// Static game table: an entry per kseg0 function address, each with one or more variants that are
// valid while guest RAM still holds the code they were generated from.
typedef struct PsxOvEntry {
    uint32_t addr;
    uint32_t first_variant;
    uint32_t variant_count;
} PsxOvEntry;

typedef struct PsxOvRange {
    uint32_t addr;
    uint32_t len;
} PsxOvRange;

typedef struct PsxOvVariant {
    const PsxOvRange* ranges;
    uint32_t range_count;
    uint32_t hash;
    PsxGeneratedFn fn;
} PsxOvVariant;

#define PSX_OV_HASH_SLOTS 32768u

// The static game table as one record.
typedef struct PsxStaticGameTable {
    const PsxOvEntry* entries;
    uint32_t entry_count;
    const uint32_t* hash_addr;  // PSX_OV_HASH_SLOTS addresses, 0 = empty
    const uint32_t* hash_idx;   // PSX_OV_HASH_SLOTS entry indices
    const PsxOvVariant* variants;
} PsxStaticGameTable;

extern const PsxDispatchEntry dispatch_table[];
extern const uint32_t dispatch_table_count;

extern const PsxOvEntry psx_ov_entries[];
extern const uint32_t psx_ov_entry_count;
extern const uint32_t psx_ov_hash_addr[PSX_OV_HASH_SLOTS];  // 0 = empty slot
extern const uint32_t psx_ov_hash_idx[PSX_OV_HASH_SLOTS];
extern const PsxOvVariant psx_ov_variants[];

// 1 once the BIOS image's static initialiser has run (it sets it at program start).
extern int32_t g_psx_cps_mode;

// 1 when the linked image holds no generated code at all.
extern const int32_t psx_generated_image_empty;

#ifdef __cplusplus
}
#endif
