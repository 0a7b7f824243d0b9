/*
 * Checks the CRC-32 and SHA-256 routines against known answers and against independent
 * implementations: zlib, OpenSSL and a bitwise CRC loop. The random input comes from fixed seeds,
 * so a failure repeats with the same bytes. crc32_update carries a raw register that the caller
 * starts at 0xFFFFFFFF and inverts at the end, while crc32_compute returns the finished value. The
 * chunked tests feed one message in pieces and expect the result of a single pass.
 */
#include "psx/hash.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> random_bytes(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v)
        b = uint8_t(rng());
    return v;
}

// Digests are compared as lower-case text, high nibble first, so a failure prints them readably
// and they match the literals in the table.
std::string hex(const uint8_t* p, size_t n)
{
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

std::array<uint8_t, 32> openssl_sha256(const uint8_t* p, size_t n)
{
    std::array<uint8_t, 32> out{};
    unsigned len = 0;
    EVP_Digest(p, n, out.data(), &len, EVP_sha256(), nullptr);
    return out;
}

TEST(Crc32, KnownAnswers)
{
    EXPECT_EQ(crc32_compute("abc", 3), 0x352441C2u);
    // With no bytes the start register 0xFFFFFFFF is only inverted, giving 0. A null pointer is
    // accepted when the length is 0.
    EXPECT_EQ(crc32_compute(nullptr, 0), 0u);
    EXPECT_EQ(crc32_compute("123456789", 9), 0xCBF43926u);  // the standard check value
    EXPECT_EQ(crc32_update(0xFFFFFFFFu, nullptr, 0), 0xFFFFFFFFu);
}

// Every length through the byte tail and several eight-byte steps, from every start alignment.
TEST(Crc32, MatchesZlibForEveryLengthAndAlignment)
{
    // Eight spare bytes let the longest run, 200 bytes from offset 7, end inside the buffer.
    const std::vector<uint8_t> buf = random_bytes(200 + 8, 1);
    for (size_t align = 0; align < 8; ++align)
        for (size_t len = 0; len <= 200; ++len) {
            const uint8_t* p = buf.data() + align;
            ASSERT_EQ(crc32_compute(p, len), uint32_t(crc32(0, p, uInt(len)))) << "align " << align << " len " << len;
        }
}

// The register by the polynomial's definition, one bit at a time: independent of any table.
uint32_t crc_register_bitwise(uint32_t reg, const uint8_t* p, size_t n)
{
    while (n--) {
        reg ^= *p++;
        // 0 - (reg & 1) is all ones when the low bit is set and zero otherwise, so the polynomial
        // is mixed in without a branch: a register of 1 becomes 0xEDB88320.
        for (int b = 0; b < 8; ++b)
            reg = (reg >> 1) ^ (0xEDB88320u & (0u - (reg & 1u)));
    }
    return reg;
}

// Random registers over random data on both sides of the length where buffers leave the tables
// for the folding library, and over long runs of it.
TEST(Crc32, RegisterMatchesTheBitwiseDefinitionOnRandomData)
{
    const std::vector<uint8_t> buf = random_bytes(3 << 16, 5);
    std::mt19937 rng(6);
    for (const size_t len : {size_t(1), size_t(7), size_t(31), size_t(32), size_t(33), size_t(4095), size_t(4096),
                             size_t(4097), size_t(65536), size_t(3 << 16) - 3}) {
        // The + 1 makes the last possible start reachable; the longest length, three bytes short
        // of the buffer, starts at 0 to 3.
        const size_t start = rng() % (buf.size() - len + 1);
        const uint32_t reg = rng();
        ASSERT_EQ(crc32_update(reg, buf.data() + start, len), crc_register_bitwise(reg, buf.data() + start, len))
            << "len " << len;
    }
}

TEST(Crc32, ContinuationAtEverySplitPoint)
{
    const std::vector<uint8_t> buf = random_bytes(100, 2);
    const uint32_t whole = crc32_compute(buf.data(), buf.size());
    // Splits 0 and 100 leave one side empty, which must pass the register through unchanged.
    for (size_t split = 0; split <= buf.size(); ++split) {
        uint32_t reg = crc32_update(0xFFFFFFFFu, buf.data(), split);
        reg = crc32_update(reg, buf.data() + split, buf.size() - split);
        ASSERT_EQ(~reg, whole) << "split " << split;
    }
}

TEST(Crc32, RandomChunkingOfLargeBuffer)
{
    const std::vector<uint8_t> buf = random_bytes(1 << 16, 3);
    std::mt19937 rng(4);
    uint32_t reg = 0xFFFFFFFFu;
    for (size_t pos = 0; pos < buf.size();) {
        // Chunks are 0 to 96 bytes, cut to what is left; an empty one just goes round the loop
        // again.
        size_t n = std::min<size_t>(rng() % 97, buf.size() - pos);
        reg = crc32_update(reg, buf.data() + pos, n);
        pos += n;
    }
    EXPECT_EQ(~reg, uint32_t(crc32(0, buf.data(), uInt(buf.size()))));
}

TEST(Sha256, FipsVectors)
{
    struct Case {
        std::string msg;
        const char* digest;
    };
    // The 56-byte message leaves no room for the padding byte and the 8-byte length in its 64-byte
    // block, so a second block is needed. A million bytes are exactly 15625 blocks, so the padding
    // fills a block of its own.
    const Case cases[] = {
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) {
        uint8_t out[32];
        psx_sha256_compute(c.msg.data(), c.msg.size(), out);
        EXPECT_EQ(hex(out, 32), c.digest) << "message length " << c.msg.size();
    }
}

// Lengths 0-200 cover the one- and two-block endings (55, 56, 63, 64, 65 ...); each is fed once whole
// and once in random chunks.
TEST(Sha256, MatchesOpenSslWholeAndChunked)
{
    const std::vector<uint8_t> buf = random_bytes(200, 5);
    std::mt19937 rng(6);
    for (size_t len = 0; len <= 200; ++len) {
        const auto expect = openssl_sha256(buf.data(), len);
        uint8_t whole[32];
        psx_sha256_compute(buf.data(), len, whole);
        ASSERT_EQ(hex(whole, 32), hex(expect.data(), 32)) << "len " << len;

        Sha256Context ctx;
        psx_sha256_init(&ctx);
        // Chunks of up to 79 bytes both stop inside a 64-byte block and cross its end. At length 0
        // the loop is skipped and the digest is finished straight after init.
        for (size_t pos = 0; pos < len;) {
            size_t n = std::min<size_t>(rng() % 80, len - pos);
            psx_sha256_update(&ctx, buf.data() + pos, n);
            pos += n;
        }
        uint8_t chunked[32];
        psx_sha256_final(&ctx, chunked);
        ASSERT_EQ(hex(chunked, 32), hex(expect.data(), 32)) << "chunked len " << len;
    }
}

}  // namespace
