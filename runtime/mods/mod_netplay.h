// What the mod runtime keeps for netplay content negotiation: whether a netplay profile is active,
// its options identity, and the plan fingerprint a session must reproduce.
#pragma once

#include "psx/mod_package.h"

#include <string>

extern "C" void psx_mod_netplay_set_active(int active);
extern "C" void psx_mod_netplay_set_options_identity(const char* identity);

namespace VelmoraV4 {

// The plan fingerprint the session must reproduce; empty outside netplay.
void mod_runtime_set_session_plan_fp(const std::string& fingerprint);
const std::string& mod_runtime_session_plan_fp();
// The plan's resources may be used in a netplay session; false with the reason in error.
bool netplay_resources_verified(const ModResolution& plan, std::string* error);
// The plan reproduces the session's fingerprint (always, while there is none to reproduce).
bool mod_runtime_verify_session_plan_fp(const ModResolution& plan, std::string* error);

}  // namespace VelmoraV4
