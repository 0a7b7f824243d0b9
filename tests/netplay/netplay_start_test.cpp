// The standalone rules of the netplay start: transport choice, the execution hash and the seating of
// an ICE hub's agents.
#include <gtest/gtest.h>

#include <openssl/sha.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>

#include "psx/netplay_ice.h"
#include "psx/netplay_start.h"
#include "psx/netplay_texts.h"
#include <vector>

namespace {

// The wanted value names the transport: 2 is the hub, 1 is ICE, 0 is UDP and -1 means the request
// can't be met. The rules overlap, so their order matters as much as their content.
TEST(NetplayStart, TransportRule)
{
    struct Case {
        int t, h, l, f, b, p, c, want;
    };
    // The second row sets every flag and still wants the hub, so that rule goes before the peer
    // and lobby rules. The last row differs from the first "Otherwise" row only in its first
    // column: 7 in place of 1 falls back to UDP.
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

// Computes the expected hash with OpenSSL, apart from the function under test, so a change of
// prefix, field order or digit case there shows up. The argument must already be lower case, since
// nothing here folds it.
std::string independent_hash(const std::string& fp_lower)
{
    const std::string input = "psx-session-execution-v1:" + std::string(psx_build_identity()) + fp_lower;
    unsigned char d[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(input.data()), input.size(), d);
    char hex[65];
    // Each call writes two digits and a terminator that the next call overwrites. The last one, i
    // = 31, fills 62 and 63 and leaves the terminator at 64, the end of hex.
    for (int i = 0; i < 32; ++i)
        std::snprintf(hex + 2 * i, 3, "%02x", d[i]);
    return hex;
}

TEST(NetplayStart, BuildIdentityIsSixtyFourLowerHexDigits)
{
    const std::string id = psx_build_identity();
    // Checked apart from the digits, because all_of is also true for an empty string.
    ASSERT_EQ(id.size(), 64u);
    EXPECT_TRUE(std::all_of(id.begin(), id.end(), [](char c) { return std::isdigit(c) || (c >= 'a' && c <= 'f'); }));
}

// A fingerprint is 64 hex digits in either case, or nothing at all: null and "" give the same
// hash. Other input answers -5.
TEST(NetplayStart, ExecutionHash)
{
    const std::string lower = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    std::string upper = lower;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    char out[65];
    ASSERT_EQ(psx_netplay_execution_hash(lower.c_str(), out), 0);
    EXPECT_EQ(std::string(out), independent_hash(lower));
    // A second buffer, so that the lower-case result in out is still there to compare with.
    char out_upper[65];
    ASSERT_EQ(psx_netplay_execution_hash(upper.c_str(), out_upper), 0);
    EXPECT_STREQ(out_upper, out);
    ASSERT_EQ(psx_netplay_execution_hash("", out), 0);
    EXPECT_EQ(std::string(out), independent_hash(""));
    ASSERT_EQ(psx_netplay_execution_hash(nullptr, out), 0);
    EXPECT_EQ(std::string(out), independent_hash(""));

    std::string bad = lower;
    bad[10] = 'g';
    // One digit short, one too many, the right length with a non-hex digit, and wrong in both
    // ways.
    for (const std::string& refused : {lower.substr(0, 63), lower + "0", bad, std::string("xyz")})
        EXPECT_EQ(psx_netplay_execution_hash(refused.c_str(), out), -5) << refused;
}

// The function answers 0 or -1 and puts the reason in error: 1 for unusable arguments, 2 for a
// lobby seat with no guest slot, 3 for a slot claimed twice, 4 for a slot left empty.
TEST(NetplayStart, IceHubSeatMapping)
{
    struct Case {
        const char* name;
        std::vector<int32_t> map;  // empty: no valid map
        int32_t seats, host_spectates;
        std::vector<int32_t> lobby;
        int32_t want_error;
        std::vector<int32_t> want_slots;
    };
    // With the map {0, 5, 3}, lobby seat 3 is found at index 2 and seat 5 at index 1, hence {2,
    // 1}. Two agents on seat 1 of three also leave slot 2 empty, yet the double claim is what gets
    // reported. Nine agents would exactly fill the guest slots of ten seats, so that row is
    // refused for the number of agents alone.
    const Case cases[] = {
        {"two guests in their own seats", {}, 3, 0, {2, 1}, 0, {2, 1}},
        {"host spectates: seats move up one", {}, 3, 1, {0, 1}, 0, {1, 2}},
        {"slot map", {0, 5, 3}, 3, 0, {3, 5}, 0, {2, 1}},
        {"two agents claim one seat", {}, 3, 0, {1, 1}, 3, {}},
        {"a slot without an agent", {}, 3, 1, {0}, 4, {}},
        {"negative lobby seat", {}, 2, 0, {-1}, 2, {}},
        {"lobby seat 0 is the host's", {}, 2, 0, {0}, 2, {}},
        {"seat beyond the match", {}, 2, 0, {2}, 2, {}},
        {"seat missing from the map", {0, 4}, 2, 0, {3}, 2, {}},
        {"the map's host entry is not a guest slot", {7, 4}, 2, 0, {7}, 2, {}},
        {"one seat", {}, 1, 0, {1}, 1, {}},
        {"33 seats", {}, 33, 0, {1}, 1, {}},
        {"nine agents", {}, 10, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9}, 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // -9 is no slot and -1 no error code, so a value the function fails to write shows up in
        // the comparisons.
        std::vector<int32_t> slots(c.lobby.size(), -9);
        int32_t error = -1;
        // The map goes in without a length of its own, so each map row holds as many entries as it
        // has seats.
        const int rc = psx_ice_hub_map_seats(c.map.empty() ? nullptr : c.map.data(), !c.map.empty(), c.seats,
                                             c.host_spectates, c.lobby.data(), int32_t(c.lobby.size()), slots.data(),
                                             &error);
        EXPECT_EQ(rc, c.want_error ? -1 : 0);
        EXPECT_EQ(error, c.want_error);
        if (!c.want_error) {
            EXPECT_EQ(slots, c.want_slots);
        }
    }
    // Seat 1 of a two-seat match is a good request; each call below spoils one argument of it.
    int32_t seat = 1, slot = 0, error = 0;
    EXPECT_EQ(psx_ice_hub_map_seats(nullptr, 1, 2, 0, &seat, 1, &slot, &error), -1);  // a valid flag, no map
    EXPECT_EQ(error, 1);
    EXPECT_EQ(psx_ice_hub_map_seats(nullptr, 0, 2, 0, nullptr, 1, &slot, &error), -1);
    EXPECT_EQ(error, 1);
    EXPECT_EQ(psx_ice_hub_map_seats(nullptr, 0, 2, 0, &seat, 1, nullptr, &error), -1);
    EXPECT_EQ(error, 1);
    EXPECT_EQ(psx_ice_hub_map_seats(nullptr, 0, 2, 0, &seat, 0, &slot, &error), -1);
    EXPECT_EQ(error, 1);
    EXPECT_STREQ(psx_ice_hub_map_error_text(3), "two connections for one seat");
}

}  // namespace
