// One-shot digests of whole buffers, for identifying cartridge images and checking patches.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// CRC-32 as zlib and PNG compute it; 0 for an empty buffer.
uint32_t recompui_crc32_compute(const void* data, size_t len);
void recompui_sha256_compute(const void* data, size_t len, uint8_t out[32]);
void recompui_sha1_compute(const void* data, size_t len, uint8_t out[20]);
// 40 lower-case hexadecimal digits and a NUL.
void recompui_sha1_hex(const uint8_t digest[20], char out[41]);

#ifdef __cplusplus
}
#endif
