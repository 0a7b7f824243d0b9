// The generated image linked when no generator output exists: every table is empty, so every guest
// address runs in the interpreter.
#include "psx/bios_registry.h"
#include "psx/generated_image.h"

extern "C" {

// Zero-length arrays are not C++; one unused element keeps the symbols while the counts say 0.
const PsxDispatchEntry dispatch_table[1] = {};
const uint32_t dispatch_table_count = 0;

const PsxOvEntry psx_ov_entries[1] = {};
const uint32_t psx_ov_entry_count = 0;
const uint32_t psx_ov_hash_addr[PSX_OV_HASH_SLOTS] = {};
const uint32_t psx_ov_hash_idx[PSX_OV_HASH_SLOTS] = {};
const PsxOvVariant psx_ov_variants[1] = {};

// The BIOS image's static initialiser sets this at program start; the empty image does the same.
int32_t g_psx_cps_mode = 1;

const int32_t psx_generated_image_empty = 1;

// No built-in BIOS backend: start-up builds one from the user's BIOS image.
const PsxBiosBackend* const psx_bios_builtin_registry[1] = {nullptr};
const uint32_t psx_bios_builtin_registry_count = 0;
}
