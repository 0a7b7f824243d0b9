// The datagram seal against OpenSSL's one-shot HMAC-SHA256: the tag is its first eight bytes, and
// any change to the datagram or the tag, a short datagram or a short buffer is refused.
#include "psx/rnet_seal.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>
#include <vector>

namespace {

TEST(NetSeal, TagIsTheTruncatedHmacAndEveryChangeBreaksIt)
{
    uint8_t key[RNET_SEAL_KEY_BYTES];
    for (int i = 0; i < RNET_SEAL_KEY_BYTES; ++i)
        key[i] = uint8_t(i * 7 + 1);
    RNetSealKey k;
    rnet_seal_key_init(&k, key);
    for (int length : {0, 14, 55, 56, 64, 119, 1150}) {
        SCOPED_TRACE(length);
        std::vector<uint8_t> d(size_t(length) + RNET_SEAL_TAG_BYTES);
        for (int i = 0; i < length; ++i)
            d[size_t(i)] = uint8_t(i ^ 0x5A);
        ASSERT_EQ(rnet_seal_append(&k, d.data(), length, int(d.size())), length + RNET_SEAL_TAG_BYTES);
        uint8_t mac[EVP_MAX_MD_SIZE];
        unsigned mac_len = 0;
        HMAC(EVP_sha256(), key, sizeof key, d.data(), size_t(length), mac, &mac_len);
        EXPECT_EQ(std::memcmp(d.data() + length, mac, RNET_SEAL_TAG_BYTES), 0);
        EXPECT_EQ(rnet_seal_open(&k, d.data(), int(d.size())), length);
        for (size_t at : {size_t(0), d.size() / 2, d.size() - 1}) {
            d[at] ^= 0x01;
            EXPECT_EQ(rnet_seal_open(&k, d.data(), int(d.size())), -1) << at;
            d[at] ^= 0x01;
        }
    }
    uint8_t small[RNET_SEAL_TAG_BYTES + 3] = {};
    EXPECT_EQ(rnet_seal_append(&k, small, 4, int(sizeof small)), -1);
    EXPECT_EQ(rnet_seal_open(&k, small, RNET_SEAL_TAG_BYTES - 1), -1);
    // Another key, or none, opens nothing.
    uint8_t d[32] = {};
    ASSERT_EQ(rnet_seal_append(&k, d, 24, int(sizeof d)), 32);
    RNetSealKey other, none;
    key[0] ^= 1;
    rnet_seal_key_init(&other, key);
    rnet_seal_key_init(&none, nullptr);
    EXPECT_EQ(rnet_seal_open(&other, d, 32), -1);
    EXPECT_EQ(rnet_seal_open(&none, d, 32), -1);
    EXPECT_EQ(rnet_seal_append(&none, d, 24, int(sizeof d)), -1);
}

}  // namespace
