// CRC-32 (reflected polynomial 0xEDB88320) and SHA-256 (FIPS 180-4), shared by the whole program.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Runs the raw CRC-32 register over len bytes. No initial or final inversion: seed with
// 0xFFFFFFFF and complement the result; pass a previous register value to continue.
uint32_t crc32_update(uint32_t crc, const void* data, size_t len);

// The complete standard CRC-32 (zlib convention): ~crc32_update(0xFFFFFFFF, data, len).
uint32_t crc32_compute(const void* data, size_t len);

typedef struct Sha256Context {
    uint32_t state[8];
    uint64_t total;        // bytes fed so far
    uint8_t buffer[64];
    uint64_t buffered;     // bytes waiting in buffer
} Sha256Context;

void psx_sha256_init(Sha256Context* ctx);
void psx_sha256_update(Sha256Context* ctx, const void* data, size_t len);
// Pads, writes the 32-byte big-endian digest to out. The context must be re-initialised before reuse.
void psx_sha256_final(Sha256Context* ctx, uint8_t out[32]);
void psx_sha256_compute(const void* data, size_t len, uint8_t out[32]);

#ifdef __cplusplus
}
#endif
