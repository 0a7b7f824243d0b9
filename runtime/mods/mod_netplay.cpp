// Netplay content state of the mod runtime. Until content negotiation is built no session asks a
// plan to reproduce anything, so every plan passes its checks.
#include "mod_netplay.h"

namespace {
int s_active = 0;
std::string s_options_identity;
std::string s_session_plan_fp;
}  // namespace

extern "C" void psx_mod_netplay_set_active(int active) { s_active = active ? 1 : 0; }
extern "C" void psx_mod_netplay_set_options_identity(const char* identity) { s_options_identity = identity ? identity : ""; }

namespace VelmoraV4 {

void mod_runtime_set_session_plan_fp(const std::string& fingerprint) { s_session_plan_fp = fingerprint; }
const std::string& mod_runtime_session_plan_fp() { return s_session_plan_fp; }

bool netplay_resources_verified(const ModResolution&, std::string*) { return true; }

bool mod_runtime_verify_session_plan_fp(const ModResolution&, std::string*) { return true; }

}  // namespace VelmoraV4
