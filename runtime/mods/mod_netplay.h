// What the mod runtime keeps for netplay content negotiation (the plan fingerprint a session must
// reproduce, the offline catalog kept during a match) and the features text of offered packages.
#pragma once

#include "psx/lobby.h"
#include "psx/mod_package.h"
#include "psx/mod_runtime.h"

#include <string>
#include <utility>
#include <vector>

namespace VelmoraV4 {

// Start-up forgets an offline catalog kept by a match.
void mod_runtime_drop_offline_catalog();
// Every resource has verified bytes and a 64-digit SHA-256; false with the first one named in error.
bool netplay_resources_verified(const std::vector<ModResolution::Resource>& resources, std::string* error);
// The committed content may run in this session: nothing to reproduce, or this machine's portable
// fingerprint equals the session's.
bool mod_runtime_verify_session_plan_fp(std::string* error);

// Features text: tokens "feature[=option~value+option~value...]" joined by ",". A token splits at
// its first "=" into the feature id and its assignment list.
std::pair<std::string, std::string> feat_token_split(const std::string& token);
// Applies the assignments of the first token of feature_id that has any; assignments applied
// before a failure stay applied.
bool feat_csv_apply_options(ModPackageManager& catalog, const std::string& package_id, const std::string& feature_id,
                            const char* features, std::string* error);
bool feat_csv_apply_options(ModPackageManager& catalog, const std::string& package_id, const std::string& feature_id,
                            const std::string& features, std::string* error);
// The empty text wants every feature; otherwise a token must name it.
bool feat_csv_wants(const std::string& features, const std::string& feature_id);

// The own-view subset of a plan: "package/feature" keys, ascending.
std::vector<std::string> mod_runtime_netplay_view_features(const ModResolution& plan);

}  // namespace VelmoraV4

// Forgets the registered netplay profile (test support: a process registers at most one).
extern "C" void psx_mod_netplay_clear_profile_for_tests(void);
