// The keyed trailer of netplay datagrams: a session handed a key by its lobby seals every datagram
// it sends with the first 8 bytes of HMAC-SHA256(key, datagram), appended after the datagram's own
// trailer, and takes in only datagrams whose seal checks. A datagram without the key's seal is
// dropped before anything reads it, so no one outside the session can speak for a seat.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RNET_SEAL_KEY_BYTES 32
#define RNET_SEAL_TAG_BYTES 8

// The HMAC's inner and outer hash states after the key's block, kept so that each datagram costs
// only its own blocks.
typedef struct RNetSealKey {
    int32_t set;
    uint8_t inner[128];
    uint8_t outer[128];
} RNetSealKey;

// Prepares key (RNET_SEAL_KEY_BYTES bytes); a null key leaves k unset (datagrams go unsealed).
void rnet_seal_key_init(RNetSealKey* k, const uint8_t* key);
// Appends the seal to the length bytes at buf: the new length, or -1 when capacity is short.
int rnet_seal_append(const RNetSealKey* k, uint8_t* buf, int length, int capacity);
// The length without the seal when the datagram's seal checks, else -1.
int rnet_seal_open(const RNetSealKey* k, const uint8_t* buf, int length);
// 1 and the key when hex is exactly 2 * RNET_SEAL_KEY_BYTES hexadecimal digits; else 0, key unset.
int rnet_seal_key_from_hex(const char* hex, uint8_t* key);

#ifdef __cplusplus
}
#endif
