// Pieces of the netplay start that stand on their own: the transport rule, the build identity and
// the execution hash peers compare before a match.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The transport a start takes: -1 refused, 0 UDP, 1 one ICE agent, 2 the ICE hub.
// transport is the configured one (0 automatic, 1 ICE, 2 LAN); the rest are flags.
int32_t psx_transport_decide(int32_t transport, int32_t host_relay_ice, int32_t host_relay, int32_t force_input_relay,
                             int32_t lobby_launch, int32_t has_peer, int32_t ice_built_in);

// This build's identity: 64 lower-case hex digits fixed when the build is configured.
const char* psx_build_identity(void);

// The session execution hash over the execution tag, the build identity and the content
// fingerprint (empty, or 64 hex digits in either case), as 64 lower-case hex digits into out[65].
// Answers 0, or -5 for a fingerprint that is neither.
int32_t psx_netplay_execution_hash(const char* content_fp, char out[65]);

#ifdef __cplusplus
}
#endif
