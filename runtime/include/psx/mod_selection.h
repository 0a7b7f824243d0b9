// Rules of the selection model shared by the manager, the resolver and the runtime: what a choice
// means for one package version.
#pragma once

#include "psx/mod_package.h"

#include <filesystem>
#include <set>
#include <string>

namespace VelmoraV4 {

// A version requirement: "", "*", ">=", "<=", ">", "<", "^" or an exact text.
bool version_satisfies(const std::string& version, const std::string& requirement);

bool feature_enabled_in(const ModPackage& package, const ModSelection& selection, const std::string& feature_id);
std::string effective_option_value(const ModPackage& package, const ModSelection& selection,
                                   const std::string& feature_id, const std::string& option_id);
// The chosen path, else the package's default when it is of the right kind and stays inside the
// package folder (links resolved), else the generated default. Empty when none applies.
std::filesystem::path effective_resource_path(const ModPackage& package, const ModSelection& selection,
                                              const std::string& feature_id, const std::string& resource_id,
                                              const std::filesystem::path& generated_default);
bool conditions_match(const ModPackage& package, const ModSelection& selection, const std::string& feature_id,
                      const std::map<std::string, std::string>& conditions);
const ModFeatureSelection* find_feature_selection(const ModPackage& package, const ModSelection& selection,
                                                  const std::string& feature_id);

bool runtime_constraint_satisfied(const ModPackage& package, const ModSelection& selection,
                                  const ModConstraint& constraint, std::string* message);
// The first failing constraint in manifest order: its feature and message.
bool package_constraints_satisfied(const ModPackage& package, const ModSelection& selection,
                                   std::string* failing_feature, std::string* message);

// Switches on what the feature requires within its package, recursively (cycles end).
bool apply_feature_requirements(const ModPackage& package, ModSelection& selection, const std::string& feature_id,
                                std::set<std::string>& visiting, std::string* error);
// Switches off every enabled feature whose same-package requirement no longer holds, until stable.
void cascade_unsatisfied_feature_requirements(const ModPackage& package, ModSelection& selection);

}  // namespace VelmoraV4
