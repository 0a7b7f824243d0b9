// The standalone rules of the netplay start: transport choice and the execution hash.
#include <gtest/gtest.h>

#include <openssl/sha.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>

#include "psx/netplay_start.h"

namespace {

TEST(NetplayStart, TransportRule)
{
    struct Case {
        int t, h, l, f, b, p, c, want;
    };
    const Case cases[] = {
        // Host relay over ICE: the hub, unless LAN is forced or there is no ICE.
        {0, 1, 0, 0, 0, 0, 1, 2},
        {1, 1, 1, 1, 1, 1, 1, 2},
        {2, 1, 0, 0, 0, 0, 1, -1},
        {0, 1, 0, 0, 0, 0, 0, -1},
        // Host relay on LAN or LAN forced: UDP whatever else is asked.
        {1, 0, 1, 1, 1, 0, 1, 0},
        {2, 0, 0, 1, 0, 0, 1, 0},
        // A server relay or a lobby launch needs a peer.
        {0, 0, 0, 1, 0, 1, 1, 0},
        {0, 0, 0, 1, 0, 0, 1, -1},
        {1, 0, 0, 0, 1, 0, 1, -1},
        {1, 0, 0, 0, 1, 1, 1, 0},
        // Otherwise ICE only when asked and built in.
        {1, 0, 0, 0, 0, 0, 1, 1},
        {1, 0, 0, 0, 0, 0, 0, 0},
        {0, 0, 0, 0, 0, 1, 1, 0},
        {7, 0, 0, 0, 0, 0, 1, 0},
    };
    for (const Case& k : cases)
        EXPECT_EQ(psx_transport_decide(k.t, k.h, k.l, k.f, k.b, k.p, k.c), k.want)
            << "t=" << k.t << " h=" << k.h << " l=" << k.l << " f=" << k.f << " b=" << k.b << " p=" << k.p
            << " c=" << k.c;
}

std::string independent_hash(const std::string& fp_lower)
{
    const std::string input = "psx-session-execution-v1:" + std::string(psx_build_identity()) + fp_lower;
    unsigned char d[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(input.data()), input.size(), d);
    char hex[65];
    for (int i = 0; i < 32; ++i)
        std::snprintf(hex + 2 * i, 3, "%02x", d[i]);
    return hex;
}

TEST(NetplayStart, BuildIdentityIsSixtyFourLowerHexDigits)
{
    const std::string id = psx_build_identity();
    ASSERT_EQ(id.size(), 64u);
    EXPECT_TRUE(std::all_of(id.begin(), id.end(), [](char c) { return std::isdigit(c) || (c >= 'a' && c <= 'f'); }));
}

TEST(NetplayStart, ExecutionHash)
{
    const std::string lower = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    std::string upper = lower;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    char out[65];
    ASSERT_EQ(psx_netplay_execution_hash(lower.c_str(), out), 0);
    EXPECT_EQ(std::string(out), independent_hash(lower));
    char out_upper[65];
    ASSERT_EQ(psx_netplay_execution_hash(upper.c_str(), out_upper), 0);
    EXPECT_STREQ(out_upper, out);
    ASSERT_EQ(psx_netplay_execution_hash("", out), 0);
    EXPECT_EQ(std::string(out), independent_hash(""));
    ASSERT_EQ(psx_netplay_execution_hash(nullptr, out), 0);
    EXPECT_EQ(std::string(out), independent_hash(""));

    std::string bad = lower;
    bad[10] = 'g';
    for (const std::string& refused : {lower.substr(0, 63), lower + "0", bad, std::string("xyz")})
        EXPECT_EQ(psx_netplay_execution_hash(refused.c_str(), out), -5) << refused;
}

}  // namespace
