// HMAC-SHA256 over the low-level SHA-256 of OpenSSL: the keyed states are copied per datagram,
// which keeps a seal well under a microsecond (the EVP layer's per-message set-up costs more than
// the hashing of a short datagram).
#define OPENSSL_SUPPRESS_DEPRECATED
#include "psx/rnet_seal.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <cstring>

// Appends a tag, the leading bytes of an HMAC-SHA256, to a datagram and checks it on arrival. Key
// set-up must come first, because append and open refuse a record whose set flag is zero;
// afterwards they only read the record. The hex helper just produces the raw bytes that set-up
// takes.
static_assert(sizeof(SHA256_CTX) <= sizeof(RNetSealKey::inner), "the hash state fits the key record");

namespace {

constexpr int kBlock = 64;

void tag_of(const RNetSealKey* k, const uint8_t* data, size_t length, uint8_t tag[RNET_SEAL_TAG_BYTES])
{
    SHA256_CTX c;
    uint8_t inner[SHA256_DIGEST_LENGTH], full[SHA256_DIGEST_LENGTH];
    std::memcpy(&c, k->inner, sizeof c);
    SHA256_Update(&c, data, length);
    SHA256_Final(inner, &c);
    std::memcpy(&c, k->outer, sizeof c);
    SHA256_Update(&c, inner, sizeof inner);
    SHA256_Final(full, &c);
    std::memcpy(tag, full, RNET_SEAL_TAG_BYTES);
}

}  // namespace

extern "C" {

void rnet_seal_key_init(RNetSealKey* k, const uint8_t* key)
{
    if (!k)
        return;
    // Cleared before the key is looked at, so a null key leaves an unset record instead of the
    // previous key.
    std::memset(k, 0, sizeof *k);
    if (!key)
        return;
    uint8_t ipad[kBlock], opad[kBlock];
    for (int i = 0; i < kBlock; ++i) {
        // HMAC pads a key shorter than the hash block with zeros.
        const uint8_t b = i < RNET_SEAL_KEY_BYTES ? key[i] : 0;
        ipad[i] = b ^ 0x36;
        opad[i] = b ^ 0x5C;
    }
    SHA256_CTX c;
    SHA256_Init(&c);
    SHA256_Update(&c, ipad, sizeof ipad);
    std::memcpy(k->inner, &c, sizeof c);
    SHA256_Init(&c);
    SHA256_Update(&c, opad, sizeof opad);
    std::memcpy(k->outer, &c, sizeof c);
    OPENSSL_cleanse(ipad, sizeof ipad);
    OPENSSL_cleanse(opad, sizeof opad);
    OPENSSL_cleanse(&c, sizeof c);
    k->set = 1;
}

int rnet_seal_append(const RNetSealKey* k, uint8_t* buf, int length, int capacity)
{
    if (!k || !k->set || !buf || length < 0 || capacity - length < RNET_SEAL_TAG_BYTES)
        return -1;
    // The tag goes directly behind the data in the same buffer, hence the capacity check above.
    tag_of(k, buf, size_t(length), buf + length);
    return length + RNET_SEAL_TAG_BYTES;
}

int rnet_seal_open(const RNetSealKey* k, const uint8_t* buf, int length)
{
    if (!k || !k->set || !buf || length < RNET_SEAL_TAG_BYTES)
        return -1;
    const int body = length - RNET_SEAL_TAG_BYTES;
    uint8_t tag[RNET_SEAL_TAG_BYTES];
    tag_of(k, buf, size_t(body), tag);
    // The comparison takes the same time wherever the bytes differ. The result is the length
    // without the tag, so 0 is a valid empty body.
    return CRYPTO_memcmp(tag, buf + body, sizeof tag) == 0 ? body : -1;
}

int rnet_seal_key_from_hex(const char* hex, uint8_t* key)
{
    if (!hex || !key || std::strlen(hex) != 2 * RNET_SEAL_KEY_BYTES)
        return 0;
    uint8_t out[RNET_SEAL_KEY_BYTES];
    for (int i = 0; i < 2 * RNET_SEAL_KEY_BYTES; ++i) {
        const char c = hex[i];
        const int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (v < 0)
            return 0;
        // The even digit sets the high half and the odd one joins it: "a7" gives 0xA0, then 0xA7.
        // Decoding into a local array leaves the caller's key untouched when a later digit is bad.
        out[i / 2] = uint8_t(i % 2 ? out[i / 2] | v : v << 4);
    }
    std::memcpy(key, out, sizeof out);
    return 1;
}

}  // extern "C"
