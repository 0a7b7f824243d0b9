// Steps of resolution: the content one package contributes, the whole-plan conflict checks and the
// plan text the fingerprint hashes.
#pragma once

#include "psx/mod_package.h"

#include <map>
#include <string>

namespace VelmoraV4 {

// What the content steps of one package see of the resolution in progress.
struct ModContentScope {
    const ModPackageManager& manager;
    const std::map<std::string, const ModPackage*>& active;  // the active packages by id
    const std::map<std::string, ModSelection>& selections;   // the effective selections
    bool omit_prepared = false;
};

// The selection a package resolves under: its effective one, or the empty selection.
const ModSelection& selection_of(const std::map<std::string, ModSelection>& selections, const std::string& id);

// Derived discs, then guarded writes, of a declarative package; encoding failures go to errors.
void append_declarative_content(const ModPackage& package, const ModSelection& selection, ModResolution& plan);

// Disc overlays, plug-ins and resources of one package. Verified media are loaded at most once
// per call and shared between the overlays sliced from them and the resource that names them.
void append_package_content(const ModPackage& package, const ModSelection& selection, const ModContentScope& scope,
                            ModResolution& plan);

// Merges exact duplicates among the plan's plug-ins, writes and overlays and drops every later
// item that conflicts with an earlier survivor, recording each conflict as a diagnostic and as
// the same text in errors; a write that is malformed is dropped with an error of its own.
// Survivors keep their order.
void check_plan_conflicts(ModResolution& plan);

// The line-per-item text that identifies a plan: the disc, every package with its feature states
// and option values, then every write, overlay, derived disc, plug-in and resource.
std::string mod_plan_text(const ModResolution& plan, const std::map<std::string, ModSelection>& selections,
                          const std::string& disc_sha256);

}  // namespace VelmoraV4
