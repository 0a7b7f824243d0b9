// ICE agent operations for the library's own tests.
#pragma once

#include "psx/rnet_ice.h"

extern "C" {

// Withdraws this agent's consent to receive (RFC 7675): it refuses the peer's consent checks, so
// the peer's agent fails on its next check while this one stays as it is. 0, or -1 without a
// library agent.
int rnet_ice_agent_revoke_consent(RNetIceAgent* agent);

}
