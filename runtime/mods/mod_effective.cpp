// Effective selections: the stored choices with every feature that an enabled feature of another
// package requires switched on; the dormant choices; and the removal of one installed version,
// which refuses anything that is in use.
#include "psx/mod_selection.h"

#include <system_error>
#include <tuple>

namespace fs = std::filesystem;

namespace VelmoraV4 {

namespace {

// A missing id yields one shared empty selection, so callers can hold a reference without a null
// test and without operator[] inserting an entry into the map. For a found id the reference is
// into the map itself and shows later changes to that entry.
const ModSelection& selection_in(const std::map<std::string, ModSelection>& map, const std::string& id)
{
    static const ModSelection none;
    const auto it = map.find(id);
    return it == map.end() ? none : it->second;
}

// The pointer refers into package.features and lasts as long as the package's list stays
// unchanged; null means the package has no feature with that id.
const ModFeature* declared(const ModPackage& package, const std::string& id)
{
    for (const ModFeature& feature : package.features)
        if (feature.id == id)
            return &feature;
    return nullptr;
}

bool any_feature_enabled(const ModPackage& package, const ModSelection& selection)
{
    for (const ModFeature& feature : package.features)
        if (feature_enabled_in(package, selection, feature.id))
            return true;
    return false;
}

}  // namespace

// Works towards a fixed point on a copy, so the stored selections stay untouched. Suppose c
// requires a feature of b, and b's feature requires one of a. Pass one visits b while it is still
// off, then c switches b on; pass two lets b switch a on; pass three changes nothing and ends the
// loop. Each output pointer may be null when the caller does not want that list.
std::map<std::string, ModSelection> ModPackageManager::effective_selections(
    std::vector<ModResolution::ImplicitFeature>* implicit, std::vector<ModResolution::Diagnostic>* diagnostics,
    std::vector<std::string>* messages) const
{
    std::map<std::string, ModSelection> result = selections;
    if (catalog.empty())
        return result;
    // Ends the loop: a requirement is acted on once at most, and the catalog that supplies the
    // requirements does not change here. It also keeps a failing requirement from being reported
    // again on every pass.
    std::set<std::tuple<std::string, std::string, std::string, std::string>> handled;
    for (bool changed = true; changed;) {
        changed = false;
        for (const auto& [id, versions] : catalog) {
            const ModPackage* package = find_selected(catalog, id, selection_in(result, id));
            if (!package || package->requirements.empty())
                continue;
            for (const ModFeatureRequirement& requirement : package->requirements) {
                // Looked up afresh for each requirement, because an earlier one may have replaced
                // or created the entry in result.
                const ModSelection& own = selection_in(result, id);
                // Requirements that do not apply yet are skipped before they reach handled.
                // Marking them first would lose them when a later step switches their feature on.
                if (!declared(*package, requirement.feature) || !feature_enabled_in(*package, own, requirement.feature) ||
                    !conditions_match(*package, own, requirement.feature, requirement.conditions))
                    continue;
                if (!handled.emplace(id, requirement.feature, requirement.package, requirement.requires_feature).second)
                    continue;
                // Builds one sentence for both lists, such as "a/x requires b/y, but ...", with
                // the diagnostic key "requirement:b/y". Reporting does not stop the pass; the
                // requiring feature stays on and the caller decides what the problem means.
                const auto report = [&](const std::string& reason) {
                    const std::string text = id + "/" + requirement.feature + " requires " + requirement.package +
                                             "/" + requirement.requires_feature + ", but " + reason;
                    if (messages)
                        messages->push_back(text);
                    if (diagnostics)
                        diagnostics->push_back({text, "requirement:" + requirement.package + "/" +
                                                          requirement.requires_feature,
                                                id, requirement.feature, requirement.package,
                                                requirement.requires_feature});
                };
                const auto entry = catalog.find(requirement.package);
                if (entry == catalog.end() || entry->second.empty()) {
                    report("package " + requirement.package + " is not in this build's mod catalog");
                    continue;
                }
                const ModSelection& theirs = selection_in(result, requirement.package);
                const ModPackage* required = find_selected(catalog, requirement.package, theirs);
                if (!required) {
                    report("the selected version of " + requirement.package + " is not installed");
                    continue;
                }
                const std::string named = requirement.package + " " + required->version;
                // The version is tested before the enabled state, so an unsuitable version is
                // reported even when the required feature is already on.
                if (!version_satisfies(required->version, requirement.version)) {
                    report(named + " does not satisfy " + requirement.version);
                    continue;
                }
                const ModFeature* target = declared(*required, requirement.requires_feature);
                // A legacy feature counts as missing here: its state is kept in the selection
                // itself, as append_package reads it, not under features, where the entry below is
                // written.
                if (!target || target->legacy) {
                    report(named + " has no feature " + requirement.requires_feature);
                    continue;
                }
                // Already on, by choice, by default or through an earlier requirement, so there is
                // nothing to change and no implicit entry to record.
                if (feature_enabled_in(*required, theirs, target->id))
                    continue;
                // Edited as a copy, so that a failure in apply_feature_requirements leaves result
                // as it was.
                ModSelection copy = theirs;
                ModFeatureSelection& choice = copy.features[target->id];
                choice.enabled = true;
                // Without this flag the stored enabled value can be passed over in favour of the
                // feature's default, as append_package does. Option values already stored for the
                // feature are kept.
                choice.enabled_explicit = true;
                std::set<std::string> visiting;
                std::string why;
                if (!apply_feature_requirements(*required, copy, target->id, visiting, &why)) {
                    report(why);
                    continue;
                }
                result[requirement.package] = std::move(copy);
                // Asks for another pass, since packages with smaller ids have already been visited
                // and may have requirements that apply only now.
                changed = true;
                if (implicit)
                    implicit->push_back({requirement.package, target->id, id, requirement.feature});
            }
        }
    }
    return result;
}

// Tells a feature that is on only because another package needs it from one that feature_enabled
// already reports, for which the answer is false. It works out the effective selections anew on
// each call that gets past that test.
bool ModPackageManager::feature_implicitly_enabled(const std::string& package_id,
                                                   const std::string& feature_id) const
{
    if (feature_enabled(package_id, feature_id))
        return false;
    std::vector<ModResolution::ImplicitFeature> implicit;
    effective_selections(&implicit, nullptr, nullptr);
    for (const auto& entry : implicit)
        if (entry.package_id == package_id && entry.feature_id == feature_id)
            return true;
    return false;
}

// Lists ids, in map order, whose choices are stored while the catalog holds no version of them.
// Nothing is dropped, so the choices are still there if the package returns.
std::vector<std::string> ModPackageManager::dormant_selections() const
{
    std::vector<std::string> ids;
    for (const auto& [id, selection] : selections) {
        const auto it = catalog.find(id);
        if (it == catalog.end() || it->second.empty())
            ids.push_back(id);
    }
    return ids;
}

// All refusals come before the first change to disk or catalog, so a refused call leaves both as
// they were. On failure the reason goes to error, if one was given.
bool ModPackageManager::remove_version(const std::string& package_id, const std::string& version,
                                       std::string* error)
{
    const auto fail = [&](const std::string& message) {
        if (error)
            *error = message;
        return false;
    };
    std::vector<ModResolution::ImplicitFeature> implicit;
    // Effective rather than stored selections, so that a version switched on merely by another
    // package's requirement also counts as in use.
    const std::map<std::string, ModSelection> effective = effective_selections(&implicit, nullptr, nullptr);
    const ModSelection& own = selection_in(effective, package_id);
    const ModPackage* selected = find_selected(catalog, package_id, own);
    // Only the selected version can be active: with 2.0 selected and enabled, removing 1.0 passes
    // this test and goes on to the dependency check.
    if (selected && selected->version == version && any_feature_enabled(*selected, own)) {
        // Names the requiring feature where there is one, since switching off this package's own
        // choice would not release it.
        for (const auto& entry : implicit)
            if (entry.package_id == package_id)
                return fail("cannot remove a version required by " + entry.required_by_package_id + "/" +
                            entry.required_by_feature_id);
        return fail("cannot remove an active package version");
    }
    for (const auto& [id, versions] : catalog) {
        if (id == package_id)
            continue;
        const ModSelection& theirs = selection_in(effective, id);
        const ModPackage* other = find_selected(catalog, id, theirs);
        if (!other || !any_feature_enabled(*other, theirs))
            continue;
        // The version being removed is tested by itself; it is refused even if another installed
        // version would satisfy the same dependency.
        for (const ModRequirement& dependency : other->dependencies)
            if (dependency.id == package_id && version_satisfies(version, dependency.version))
                return fail("cannot remove a version required by " + id);
    }
    const auto entry = catalog.find(package_id);
    if (entry == catalog.end() || !entry->second.count(version))
        return fail("package version is not installed");
    const ModPackage& package = entry->second.at(version);
    if (package.origin == ModPackageOrigin::bundled)
        return fail("cannot remove a bundled package; it ships with the game");
    const fs::path directory = package.directory;
    // The error_code form reports a file system failure instead of throwing. Returning on it
    // before the erase keeps the version in the catalog, so the removal can be tried again.
    std::error_code ec;
    fs::remove_all(directory, ec);
    if (ec)
        return fail("cannot remove package version: " + ec.message());
    // The id's folder goes with its last version; one still holding anything stays.
    if (directory.has_parent_path())
        fs::remove(directory.parent_path(), ec);
    // Destroys the object that package refers to, so package must not be read after this. Dropping
    // an entry left empty keeps ids without versions out of the catalog; a stored selection for
    // the id stays and then shows up in dormant_selections.
    entry->second.erase(version);
    if (entry->second.empty())
        catalog.erase(entry);
    return true;
}

}  // namespace VelmoraV4
