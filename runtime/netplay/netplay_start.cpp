/*
 * Picks the transport path for a match and hashes the build identity with the content fingerprint;
 * psx_netplay_start uses both before it opens a session. No state is kept between calls, so equal
 * inputs give peers equal answers.
 */
#include "psx/netplay_start.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "psx/hash.h"

#ifndef VELMORA_BUILD_IDENTITY
#error "VELMORA_BUILD_IDENTITY is set when the build is configured"
#endif

extern "C" int32_t psx_transport_decide(int32_t transport, int32_t host_relay_ice, int32_t host_relay,
                                        int32_t force_input_relay, int32_t lobby_launch, int32_t has_peer,
                                        int32_t ice_built_in)
{
    // Earlier tests win: an ICE relay request with transport 2 is refused with -1, although
    // transport 2 alone gives 0.
    if (host_relay_ice)
        return transport == 2 || !ice_built_in ? -1 : 2;
    if (host_relay || transport == 2)
        return 0;
    if (force_input_relay || lobby_launch)
        return has_peer ? 0 : -1;
    return transport == 1 && ice_built_in ? 1 : 0;
}

extern "C" const char* psx_build_identity(void) { return VELMORA_BUILD_IDENTITY; }

extern "C" int32_t psx_netplay_execution_hash(const char* content_fp, char out[65])
{
    static constexpr char kTag[] = "psx-session-execution-v1:";
    char fp[65] = {};
    const std::size_t n = content_fp ? std::strlen(content_fp) : 0;
    if (n != 0 && n != 64)
        return -5;
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(content_fp[i]);
        if (!std::isxdigit(c))
            return -5;
        // Lower case throughout, so "AB" and "ab" hash alike.
        fp[i] = char(std::tolower(c));
    }
    Sha256Context ctx;
    psx_sha256_init(&ctx);
    psx_sha256_update(&ctx, kTag, sizeof kTag - 1);
    // Reads exactly 64 bytes, so the build identity must be at least that long.
    psx_sha256_update(&ctx, psx_build_identity(), 64);
    // An empty fingerprint adds nothing, leaving the tag and build.
    psx_sha256_update(&ctx, fp, n);
    uint8_t digest[32];
    psx_sha256_final(&ctx, digest);
    for (int i = 0; i < 32; ++i)
        std::snprintf(out + 2 * i, 3, "%02x", digest[i]);
    return 0;
}
