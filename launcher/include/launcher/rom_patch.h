// IPS, IPS32 and BPS patches applied to a ROM image in memory. The functions are pure: they read
// the two buffers and return a new malloc'd image (the caller frees it). On false nothing is stored
// and nothing stays allocated. A patch may ask for any output size; none larger than
// ROM_PATCH_OUTPUT_CAP is ever allocated.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ROM_PATCH_OUTPUT_CAP ((size_t)256u << 20)

enum { ROM_PATCH_NONE = 0, ROM_PATCH_IPS = 1, ROM_PATCH_IPS32 = 2, ROM_PATCH_BPS = 3 };

// Picks the format from the patch's magic; anything but BPS goes to ips_apply, which rejects what it
// does not know. src may be null only with src_size 0.
bool rom_patch_apply(const uint8_t* src, size_t src_size, const uint8_t* patch, size_t patch_size, uint8_t** out,
                     size_t* out_size);
bool ips_apply(const uint8_t* src, size_t src_size, const uint8_t* patch, size_t patch_size, uint8_t** out,
               size_t* out_size);
// Checks the patch and source CRC-32s before reading any action, and the target's after.
bool bps_apply(const uint8_t* src, size_t src_size, const uint8_t* patch, size_t patch_size, uint8_t** out,
               size_t* out_size);
// One BPS number at *offset, never reading at or past limit; advances *offset on success.
bool bps_read_number(const uint8_t* data, size_t limit, size_t* offset, uint64_t* value);
int ips_detect_format(const uint8_t* data, size_t size);

#ifdef __cplusplus
}
#endif
