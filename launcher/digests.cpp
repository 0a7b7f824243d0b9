// The launcher's digests over the program's shared CRC-32 and SHA-256, and libcrypto's SHA-1.
#include "launcher/recompui_digest.h"

#include <openssl/sha.h>

#include "psx/hash.h"

// Null data is fine when len is 0, since it is then left unread.
extern "C" uint32_t recompui_crc32_compute(const void* data, size_t len)
{
    return len ? crc32_compute(data, len) : 0u;
}

extern "C" void recompui_sha256_compute(const void* data, size_t len, uint8_t out[32])
{
    psx_sha256_compute(len ? data : "", len, out);
}

extern "C" void recompui_sha1_compute(const void* data, size_t len, uint8_t out[20])
{
    // Gives SHA1 a readable address for empty input, when data may be null.
    static const unsigned char kEmpty = 0;
    SHA1(len ? static_cast<const unsigned char*>(data) : &kEmpty, len, out);
}

extern "C" void recompui_sha1_hex(const uint8_t digest[20], char out[41])
{
    static const char kHex[] = "0123456789abcdef";
    for (int i = 0; i < 20; ++i) {
        // High nibble first: 0xA5 becomes "a5", so 20 bytes fill 40 characters plus the
        // terminator.
        out[2 * i] = kHex[digest[i] >> 4];
        out[2 * i + 1] = kHex[digest[i] & 15];
    }
    out[40] = '\0';
}
