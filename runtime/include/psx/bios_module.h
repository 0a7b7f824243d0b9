// BIOS modules: a loadable library holding the translation of a user's own retail BIOS image,
// built once with the overlay toolchain beside the executable, cached, validated and registered
// as a BIOS backend.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "psx/bios_registry.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PSX_BIOS_MODULE_ABI 2
#define PSX_BIOS_MODULE_FLAVOR 0
#define PSX_BIOS_MODULE_HOST_SLOTS 24
// The longest builder command line, measured on its printed rendering.
#define PSX_BIOS_MODULE_CMD_MAX 6142

// The host entry points and globals handed to a BIOS module, in fixed order; slot 0 holds the
// table's size in bytes.
typedef struct BiosModuleHostTable {
    const void* slot[PSX_BIOS_MODULE_HOST_SLOTS];
} BiosModuleHostTable;

typedef void (*PsxBiosModuleProgressFn)(void* ctx, float fraction, const char* text);

// The builder's progress: fraction in 0..1, or -1 for a line that moves nothing. Null removes it.
void psx_bios_module_set_progress(PsxBiosModuleProgressFn fn, void* ctx);
const char* psx_bios_module_last_message(void);
// Non-zero when a built-in backend exists and the toolchain beside dir can build modules.
int psx_bios_module_supported(const char* dir);
// Label of the known 524288-byte retail image with that CRC and size, else null.
const char* psx_bios_module_known_id(uint32_t crc32, uint64_t size);
// The module file of an image below dir; 0 when it does not fit the buffer.
int psx_bios_module_cache_path(const char* dir, const char* stem, uint32_t crc32, char* out, size_t out_size);
// Non-zero when the file at bios_path is a known image and its module is in the cache under dir.
int psx_bios_module_is_cached(const char* bios_path, const char* dir);
// A registered backend for the image, loaded from the cache or (build_allowed) built now, which
// blocks. Null on failure, with the reason in err.
const PsxBiosBackend* psx_bios_module_acquire(const char* bios_path, const char* dir, int build_allowed, char* err,
                                              size_t err_size);
// Loads, validates and registers one module file; null with the reason in err.
const PsxBiosBackend* psx_bios_module_load(const char* path, char* err, size_t err_size);
void psx_bios_module_fill_callbacks(BiosModuleHostTable* table);

#ifdef __cplusplus
}
#endif
