/*
 * Checks the CRC32, SHA-1 and SHA-256 routines first against fixed answers for short and empty
 * input, then against zlib and OpenSSL over a range of lengths. The SHA results are compared as
 * lowercase hex, so a mismatch prints readable text.
 */
#include <gtest/gtest.h>

#include <openssl/sha.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "launcher/recompui_digest.h"

namespace {

std::string hex(const uint8_t* d, size_t n)
{
    static const char k[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += k[d[i] >> 4];
        s += k[d[i] & 15];
    }
    return s;
}

TEST(RecompuiDigests, StandardVectors)
{
    EXPECT_EQ(recompui_crc32_compute("abc", 3), 0x352441C2u);
    EXPECT_EQ(recompui_crc32_compute(nullptr, 0), 0u);
    EXPECT_EQ(recompui_crc32_compute("a", 1), 0xE8B7BE43u);

    uint8_t s256[32];
    recompui_sha256_compute("abc", 3, s256);
    EXPECT_EQ(hex(s256, 32), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    recompui_sha256_compute(nullptr, 0, s256);
    EXPECT_EQ(hex(s256, 32), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

    uint8_t s1[20];
    recompui_sha1_compute("abc", 3, s1);
    EXPECT_EQ(hex(s1, 20), "a9993e364706816aba3e25717850c26c9cd0d89d");
    recompui_sha1_compute(nullptr, 0, s1);
    EXPECT_EQ(hex(s1, 20), "da39a3ee5e6b4b0d3255bfef95601890afd80709");

    char text[42];
    std::memset(text, 'x', sizeof text);
    // s1 still holds the empty-input digest from above. The buffer is one byte longer than the 41
    // that should be written, so an overrun changes text[41].
    recompui_sha1_hex(s1, text);
    EXPECT_STREQ(text, "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(text[41], 'x');  // exactly 40 digits and the terminator
}

TEST(RecompuiDigests, MatchLibcryptoAcrossPaddingBoundaries)
{
    std::mt19937 rng(1234);
    std::vector<uint8_t> buf(200);
    for (auto& b : buf)
        b = static_cast<uint8_t>(rng());
    // SHA-1 and SHA-256 pad to 64-byte blocks and keep 8 bytes for the length, so padding spills
    // into a further block from 56, 120 and 184 bytes; this range crosses those points and the
    // block ends.
    for (size_t len = 0; len <= 200; ++len) {
        uint8_t ours[32];
        uint8_t theirs[32];
        recompui_sha256_compute(buf.data(), len, ours);
        SHA256(buf.data(), len, theirs);
        ASSERT_EQ(hex(ours, 32), hex(theirs, 32)) << len;
        recompui_sha1_compute(buf.data(), len, ours);
        SHA1(buf.data(), len, theirs);
        ASSERT_EQ(hex(ours, 20), hex(theirs, 20)) << len;
        ASSERT_EQ(recompui_crc32_compute(buf.data(), len), crc32(0, buf.data(), static_cast<uInt>(len))) << len;
    }
}

}  // namespace
