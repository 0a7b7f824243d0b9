// The selection model: what a stored choice means for the selected version of a package, and the
// setters that edit choices. Every setter validates against the manifest, edits a copy and stores
// it only when all checks passed.
#include "psx/mod_selection.h"
#include "psx/mod_values.h"

#include <system_error>

namespace fs = std::filesystem;

namespace VelmoraV4 {

namespace {

// Writes the message when the caller gave a place for it and returns false, so a failed check can
// report and leave in one return statement. A null error pointer is accepted and the text is
// dropped.
bool fail(std::string* error, const std::string& message)
{
    if (error)
        *error = message;
    return false;
}

// Linear search in manifest order; null means the package does not declare the id. The result
// points into package.features, so it holds only while that list is left unchanged.
const ModFeature* declared_feature(const ModPackage& package, const std::string& id)
{
    for (const ModFeature& feature : package.features)
        if (feature.id == id)
            return &feature;
    return nullptr;
}

// True when the sole feature carries the legacy flag. Such a package keeps its choices in
// ModSelection::enabled and ModSelection::values instead of in the per-feature map.
bool is_legacy_package(const ModPackage& package)
{
    return package.features.size() == 1 && package.features[0].legacy;
}

// Falls back to the raw id when the feature is undeclared or has an empty name, so a constraint
// message still names something.
std::string display_name(const ModPackage& package, const std::string& feature_id)
{
    const ModFeature* feature = declared_feature(package, feature_id);
    return feature && !feature->name.empty() ? feature->name : feature_id;
}

bool folder_format(const std::string& format)
{
    return format == "folder" || format == "directory";
}

// fs::status follows symbolic links, so a link to a folder counts as a folder. The error_code
// overload keeps a missing or unreadable path from throwing; its status matches neither kind, and
// the result is false. A format other than the two folder words needs a regular file.
bool right_kind(const fs::path& path, const std::string& format)
{
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    return folder_format(format) ? fs::is_directory(status) : fs::is_regular_file(status);
}

// Walks the text one sequence at a time: the lead byte gives the length and the top bits, and the
// following bytes add six bits each. Empty text is valid.
bool valid_utf8(const std::string& text)
{
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(text[i]);
        size_t len = 0;
        uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            len = 2, cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3, cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4, cp = c & 0x07;
        } else {
            // Reached by a stray continuation byte (0x80 to 0xBF) and by 0xF8 and above, neither
            // of which can start a sequence.
            return false;
        }
        // Must come before the inner loop, which indexes up to i + len - 1. Text ending in E2 82
        // asks for three bytes with two left and is refused here.
        if (i + len > n)
            return false;
        for (size_t k = 1; k < len; ++k) {
            const auto d = static_cast<unsigned char>(text[i + k]);
            if ((d & 0xC0) != 0x80)
                return false;
            // For E2 82 AC, cp starts as 0x2, becomes 0x82 after the second byte and 0x20AC after
            // the third.
            cp = (cp << 6) | (d & 0x3F);
        }
        // Smallest code point that needs this length. C0 80 decodes to 0, below 0x80, and is
        // refused as an overlong form.
        const uint32_t least = len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
        // The upper limit also catches lead bytes the masks let through: F5 80 80 80 decodes to
        // 0x140000. The last range is the UTF-16 surrogates, which UTF-8 may not encode.
        if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

}  // namespace

// Tests one version against one requirement: empty or "*" accepts everything, a leading operator
// compares by compare_semver, and text without an operator must be equal. There is no support for
// several conditions in one string.
bool version_satisfies(const std::string& version, const std::string& requirement)
{
    if (requirement.empty() || requirement == "*")
        return true;
    auto starts = [&](const char* prefix) { return requirement.rfind(prefix, 0) == 0; };
    // The two-character operators must be tested before ">" and "<". Otherwise ">=1.2.0" would
    // match ">" and leave "=1.2.0" as the operand.
    if (starts(">="))
        return compare_semver(version, requirement.substr(2)) >= 0;
    if (starts("<="))
        return compare_semver(version, requirement.substr(2)) <= 0;
    if (starts(">"))
        return compare_semver(version, requirement.substr(1)) > 0;
    if (starts("<"))
        return compare_semver(version, requirement.substr(1)) < 0;
    // Same major number and not older: "^1.2.0" takes 1.4.0 but refuses 1.1.9 and 2.0.0. Both
    // sides must parse, because the major numbers are compared directly.
    if (starts("^")) {
        const std::string operand = requirement.substr(1);
        const ModSemver want = parse_semver(operand), have = parse_semver(version);
        return want.valid && have.valid && want.major == have.major && compare_semver(version, operand) >= 0;
    }
    // Plain string equality, so two spellings of one version do not match.
    return version == requirement;
}

// An undeclared feature counts as disabled, even if an old choice for it is still stored. A legacy
// feature follows the package switch; others follow an explicit choice and then the manifest
// default.
bool feature_enabled_in(const ModPackage& package, const ModSelection& selection, const std::string& feature_id)
{
    const ModFeature* feature = declared_feature(package, feature_id);
    if (!feature)
        return false;
    if (feature->legacy)
        return selection.enabled;
    const auto it = selection.features.find(feature_id);
    // An entry can exist just because an option or resource was set, so its enabled field counts
    // only with enabled_explicit.
    if (it != selection.features.end() && it->second.enabled_explicit)
        return it->second.enabled;
    return feature->default_enabled;
}

// Null for undeclared and legacy features as well as for a missing entry, so callers can go
// straight on to the manifest default. The pointer refers into the given selection.
const ModFeatureSelection* find_feature_selection(const ModPackage& package, const ModSelection& selection,
                                                  const std::string& feature_id)
{
    const ModFeature* feature = declared_feature(package, feature_id);
    if (!feature || feature->legacy)
        return nullptr;
    const auto it = selection.features.find(feature_id);
    return it == selection.features.end() ? nullptr : &it->second;
}

// The stored value wins over the manifest default. Legacy options are looked up in
// selection.values, others in the entry of their feature. An option that is neither stored nor
// declared gives an empty string.
std::string effective_option_value(const ModPackage& package, const ModSelection& selection,
                                   const std::string& feature_id, const std::string& option_id)
{
    const ModFeature* feature = declared_feature(package, feature_id);
    if (feature && feature->legacy) {
        if (const auto it = selection.values.find(option_id); it != selection.values.end())
            return it->second;
    } else if (const ModFeatureSelection* choice = find_feature_selection(package, selection, feature_id)) {
        if (const auto it = choice->values.find(option_id); it != choice->values.end())
            return it->second;
    }
    const ModOption* option = find_option(package, feature_id, option_id);
    return option ? option->default_value : std::string();
}

// Tries the user's choice, then the manifest's default_path, then generated_default. An empty path
// means nothing usable. Undeclared and legacy features get an empty path whatever default is
// passed in.
fs::path effective_resource_path(const ModPackage& package, const ModSelection& selection,
                                 const std::string& feature_id, const std::string& resource_id,
                                 const fs::path& generated_default)
{
    const ModFeature* feature = declared_feature(package, feature_id);
    if (!feature || feature->legacy)
        return {};
    if (const ModFeatureSelection* choice = find_feature_selection(package, selection, feature_id)) {
        // An empty stored path counts as no choice and falls through to the defaults.
        if (const auto it = choice->resources.find(resource_id); it != choice->resources.end() && !it->second.empty())
            return fs::path(it->second);
    }
    const ModResource* resource = find_resource(package, feature_id, resource_id);
    // Once a default_path applies, the answer is that path or nothing: a file of the wrong kind,
    // or one that resolves outside the package directory, does not fall back to generated_default.
    if (resource && !resource->default_path.empty() && !package.directory.empty()) {
        const fs::path candidate = package.directory / resource->default_path;
        if (!right_kind(candidate, resource->format))
            return {};
        return resolves_inside(package.directory, candidate) ? candidate : fs::path{};
    }
    return generated_default;
}

// The conditions are joined by "and", and an empty map matches. Values are the effective ones, so
// an option left at its default can satisfy a condition.
bool conditions_match(const ModPackage& package, const ModSelection& selection, const std::string& feature_id,
                      const std::map<std::string, std::string>& conditions)
{
    for (const auto& [option, value] : conditions)
        if (effective_option_value(package, selection, feature_id, option) != value)
            return false;
    return true;
}

// Evaluates one constraint against effective choices. The message may be null; in the branches
// handled here it is written only on failure.
bool runtime_constraint_satisfied(const ModPackage& package, const ModSelection& selection,
                                  const ModConstraint& constraint, std::string* message)
{
    // A constraint binds only while the feature that owns it is enabled, so a disabled feature
    // cannot block an edit elsewhere in the package.
    if (!feature_enabled_in(package, selection, constraint.feature))
        return true;
    switch (constraint.kind) {
    case ModConstraintKind::ordered_integer:
        // The callback reads option values from the given selection, so an edited copy can be
        // tested before it is stored.
        return constraint_satisfied(
            package, constraint,
            [&](const std::string& id) { return effective_option_value(package, selection, constraint.feature, id); },
            message);
    case ModConstraintKind::requires_feature: {
        const std::string& required = constraint.requires_feature;
        if (!feature_enabled_in(package, selection, required))
            return fail(message, "requires " + display_name(package, required) + " to be enabled");
        // An empty requires_option means that the other feature being enabled is enough. Otherwise
        // its effective value must equal requires_value as text.
        if (!constraint.requires_option.empty() &&
            effective_option_value(package, selection, required, constraint.requires_option) !=
                constraint.requires_value) {
            const ModOption* option = find_option(package, required, constraint.requires_option);
            const std::string label = option && !option->label.empty() ? option->label : constraint.requires_option;
            return fail(message, "requires " + display_name(package, required) + " " + label + " = " +
                                     constraint.requires_value);
        }
        return true;
    }
    }
    // Reached only when kind holds a value outside the listed cases; such a constraint counts as
    // unsatisfied.
    return fail(message, "unsupported constraint kind");
}

// Stops at the first unsatisfied constraint in manifest order, so message and failing_feature
// describe that one. Both outputs may be null.
bool package_constraints_satisfied(const ModPackage& package, const ModSelection& selection,
                                   std::string* failing_feature, std::string* message)
{
    for (const ModConstraint& constraint : package.constraints) {
        if (!runtime_constraint_satisfied(package, selection, constraint, message)) {
            if (failing_feature)
                *failing_feature = constraint.feature;
            return false;
        }
    }
    return true;
}

// Depth-first: switches on what feature_id requires, then what those features require in turn. It
// edits the selection as it goes and may fail halfway, so callers pass a copy. The feature itself
// is left for the caller to enable.
bool apply_feature_requirements(const ModPackage& package, ModSelection& selection, const std::string& feature_id,
                                std::set<std::string>& visiting, std::string* error)
{
    // The set holds the features on the current path. Meeting one again means a cycle, as when A
    // requires B and B requires A; it counts as handled, which ends the recursion.
    if (!visiting.insert(feature_id).second)
        return true;
    bool ok = true;
    for (const ModConstraint& constraint : package.constraints) {
        if (constraint.kind != ModConstraintKind::requires_feature || constraint.feature != feature_id)
            continue;
        const ModFeature* required = declared_feature(package, constraint.requires_feature);
        if (!required || required->legacy) {
            ok = fail(error, feature_id + ": has an invalid feature requirement");
            break;
        }
        ModFeatureSelection& choice = selection.features[required->id];
        choice.enabled = true;
        choice.enabled_explicit = true;
        // Replaces a value the user may have chosen before. If two constraints demand different
        // values, the later one stays and the caller's constraint check then rejects the copy.
        if (!constraint.requires_option.empty())
            choice.values[constraint.requires_option] = constraint.requires_value;
        if (!apply_feature_requirements(package, selection, required->id, visiting, error)) {
            ok = false;
            break;
        }
    }
    // Leaving the path lets a feature reached by two routes be processed on both, so the option
    // values demanded there are applied again.
    visiting.erase(feature_id);
    return ok;
}

// Switches off features whose requirements no longer hold, so that turning off a feature takes its
// dependents with it instead of being refused.
void cascade_unsatisfied_feature_requirements(const ModPackage& package, ModSelection& selection)
{
    // Repeats until a pass changes nothing, since one switch-off can break another requirement. If
    // A requires B is listed before B requires C and C is off, the first pass disables B, the
    // second A, and the third ends the loop. Features are only turned off here, so it must end.
    for (bool changed = true; changed;) {
        changed = false;
        for (const ModConstraint& constraint : package.constraints) {
            if (constraint.kind != ModConstraintKind::requires_feature)
                continue;
            const ModFeature* owner = declared_feature(package, constraint.feature);
            if (!owner || owner->legacy || !feature_enabled_in(package, selection, owner->id) ||
                runtime_constraint_satisfied(package, selection, constraint, nullptr))
                continue;
            ModFeatureSelection& choice = selection.features[owner->id];
            choice.enabled = false;
            choice.enabled_explicit = true;
            changed = true;
        }
    }
}

// Without a stored selection a default one is used, which names no version and so picks the
// highest installed. The result points into catalog, not into the temporary selection, and is null
// when the package or the chosen version is not installed.
const ModPackage* ModPackageManager::selected_package(const std::string& package_id) const
{
    const auto it = selections.find(package_id);
    return find_selected(catalog, package_id, it == selections.end() ? ModSelection{} : it->second);
}

const ModFeature* ModPackageManager::selected_feature(const std::string& package_id,
                                                      const std::string& feature_id) const
{
    const ModPackage* package = selected_package(package_id);
    return package ? declared_feature(*package, feature_id) : nullptr;
}

// Package and choices are looked up separately: an installed package with no stored selection
// still answers, from its manifest defaults.
bool ModPackageManager::feature_enabled(const std::string& package_id, const std::string& feature_id) const
{
    const ModPackage* package = selected_package(package_id);
    if (!package)
        return false;
    const auto it = selections.find(package_id);
    return feature_enabled_in(*package, it == selections.end() ? ModSelection{} : it->second, feature_id);
}

std::string ModPackageManager::feature_option_value(const std::string& package_id, const std::string& feature_id,
                                                    const std::string& option_id) const
{
    const ModPackage* package = selected_package(package_id);
    if (!package)
        return {};
    const auto it = selections.find(package_id);
    return effective_option_value(*package, it == selections.end() ? ModSelection{} : it->second, feature_id,
                                  option_id);
}

// Same lookup as above, except that the option choices come from the given resolution rather than
// from the manager's own selections.
std::string ModPackageManager::feature_option_value(const ModResolution& resolution, const std::string& package_id,
                                                    const std::string& feature_id,
                                                    const std::string& option_id) const
{
    const ModPackage* package = selected_package(package_id);
    if (!package)
        return {};
    const auto it = resolution.selections.find(package_id);
    return effective_option_value(*package, it == resolution.selections.end() ? ModSelection{} : it->second,
                                  feature_id, option_id);
}

fs::path ModPackageManager::generated_resource_default(const std::string& package_id, const std::string& feature_id,
                                                       const std::string& resource_id) const
{
    const auto it = generated_resource_defaults.find({package_id, feature_id, resource_id});
    return it == generated_resource_defaults.end() ? fs::path() : it->second;
}

// For a resource with a shared_source, an explicit binding wins, then the first usable path that a
// selected package offers for the same source. Other resources use their own choice and defaults.
fs::path ModPackageManager::feature_resource_path(const std::string& package_id, const std::string& feature_id,
                                                  const std::string& resource_id) const
{
    const ModPackage* package = selected_package(package_id);
    if (!package)
        return {};
    const ModResource* resource = find_resource(*package, feature_id, resource_id);
    if (resource && !resource->shared_source.empty()) {
        if (const auto bound = sources.find(resource->shared_source); bound != sources.end())
            return bound->second;
        for (const auto& [id, versions] : catalog) {
            // A package without a stored selection is skipped and offers no path.
            const auto chosen = selections.find(id);
            if (chosen == selections.end())
                continue;
            const ModPackage* other = find_selected(catalog, id, chosen->second);
            if (!other)
                continue;
            for (const ModResource& candidate : other->resources) {
                if (candidate.shared_source != resource->shared_source)
                    continue;
                // The path is worked out with the other package's selection and ids, because its
                // choice and defaults are what is being borrowed.
                fs::path path = effective_resource_path(*other, chosen->second, candidate.feature, candidate.id,
                                                        generated_resource_default(id, candidate.feature, candidate.id));
                if (!path.empty())
                    return path;
            }
        }
        return {};
    }
    const auto it = selections.find(package_id);
    return effective_resource_path(*package, it == selections.end() ? ModSelection{} : it->second, feature_id,
                                   resource_id, generated_resource_default(package_id, feature_id, resource_id));
}

// The package-wide switch exists for legacy packages alone; feature-style packages go through
// set_feature_enabled.
bool ModPackageManager::set_enabled(const std::string& package_id, bool enabled, std::string* error)
{
    // Tested apart from the next lookup so that an absent package and an absent selected version
    // give different messages.
    if (!catalog.count(package_id))
        return fail(error, "package is not installed");
    const ModPackage* package = selected_package(package_id);
    if (!package)
        return fail(error, "package/version is not installed");
    if (!is_legacy_package(*package))
        return fail(error, "feature-style packages must be enabled per feature");
    selections[package_id].enabled = enabled;
    return true;
}

// Replaces the version and leaves stored feature and option choices as they are. They are read
// against the newly selected manifest from then on.
bool ModPackageManager::select_version(const std::string& package_id, const std::string& version,
                                       std::string* error)
{
    const auto it = catalog.find(package_id);
    if (it == catalog.end() || !it->second.count(version))
        return fail(error, "package version is not installed");
    selections[package_id].version = version;
    return true;
}

bool ModPackageManager::set_option(const std::string& package_id, const std::string& option_id,
                                   const std::string& value, std::string* error)
{
    const ModPackage* package = selected_package(package_id);
    if (!package)
        return fail(error, "package/version is not installed");
    if (!is_legacy_package(*package))
        return fail(error, "feature-style package options must name a feature");
    // The options of a legacy package are looked up under the feature id "legacy", while their
    // values are stored in the package-level map.
    const ModOption* option = find_option(*package, "legacy", option_id);
    if (!option)
        return fail(error, "unknown package option");
    if (!valid_option_value(*option, value))
        return fail(error, "invalid option value");
    selections[package_id].values[option_id] = value;
    return true;
}

// Enabling pulls in required features, disabling drops dependents, and the result must pass the
// package's constraints. The work is done on a copy, so a failed call leaves the stored selection
// unchanged.
bool ModPackageManager::set_feature_enabled(const std::string& package_id, const std::string& feature_id,
                                            bool enabled, std::string* error)
{
    const ModPackage* package = selected_package(package_id);
    const ModFeature* feature = package ? declared_feature(*package, feature_id) : nullptr;
    if (!feature || feature->legacy)
        return fail(error, "unknown package feature");
    const auto stored = selections.find(package_id);
    ModSelection copy = stored == selections.end() ? ModSelection{} : stored->second;
    if (enabled) {
        std::set<std::string> visiting;
        if (!apply_feature_requirements(*package, copy, feature_id, visiting, error))
            return false;
    }
    // Set after the requirements, so the caller's request decides the final state of this feature.
    ModFeatureSelection& choice = copy.features[feature_id];
    choice.enabled = enabled;
    choice.enabled_explicit = true;
    if (!enabled)
        cascade_unsatisfied_feature_requirements(*package, copy);
    std::string failing, message;
    // Covers the whole package, because the edit may have changed several features. The error
    // names the failing feature, which need not be the one passed in.
    if (!package_constraints_satisfied(*package, copy, &failing, &message))
        return fail(error, package_id + "/" + failing + ": " + message);
    selections[package_id] = std::move(copy);
    return true;
}

// Stores an option value for a feature that may itself be disabled. An unknown package, feature or
// option and a legacy feature share one error, since the lookups pass null along.
bool ModPackageManager::set_feature_option(const std::string& package_id, const std::string& feature_id,
                                           const std::string& option_id, const std::string& value,
                                           std::string* error)
{
    const ModPackage* package = selected_package(package_id);
    const ModFeature* feature = package ? declared_feature(*package, feature_id) : nullptr;
    const ModOption* option = feature && !feature->legacy ? find_option(*package, feature_id, option_id) : nullptr;
    if (!option)
        return fail(error, "unknown feature option");
    if (!valid_option_value(*option, value))
        return fail(error, "invalid feature option value");
    const auto stored = selections.find(package_id);
    ModSelection copy = stored == selections.end() ? ModSelection{} : stored->second;
    // The enabled flags are not touched, so setting an option does not count as an explicit choice
    // to enable the feature.
    copy.features[feature_id].values[option_id] = value;
    // A dependent may require the old value of this option; it is switched off rather than the
    // edit refused. Constraints still broken after that make the call fail.
    cascade_unsatisfied_feature_requirements(*package, copy);
    std::string failing, message;
    if (!package_constraints_satisfied(*package, copy, &failing, &message))
        return fail(error, package_id + "/" + failing + ": " + message);
    selections[package_id] = std::move(copy);
    return true;
}

// Takes an existing file or folder of the kind the manifest names. No constraint check follows,
// since constraints read enabled flags and option values, not paths.
bool ModPackageManager::set_feature_resource_path(const std::string& package_id, const std::string& feature_id,
                                                  const std::string& resource_id, const fs::path& path,
                                                  std::string* error)
{
    const ModPackage* package = selected_package(package_id);
    const ModFeature* feature = package ? declared_feature(*package, feature_id) : nullptr;
    const ModResource* resource =
        feature && !feature->legacy ? find_resource(*package, feature_id, resource_id) : nullptr;
    if (!resource)
        return fail(error, "unknown feature resource");
    if (path.empty())
        return fail(error, "resource path is empty");
    // The choice is stored as UTF-8 text in state.toml, which cannot hold other bytes.
    if (!valid_utf8(path.string()))
        return fail(error, "selected resource path is not valid UTF-8");
    if (!right_kind(path, resource->format))
        return fail(error, folder_format(resource->format) ? "selected resource path is not a directory"
                                                           : "selected resource path is not a file");
    // A shared source is bound by its own name, so one edit changes the path for the resources of
    // other packages that name the same source.
    if (!resource->shared_source.empty())
        sources[resource->shared_source] = path;
    else
        selections[package_id].features[feature_id].resources[resource_id] = path.string();
    return true;
}

// Records a fallback path under the mods root for effective_resource_path. Whether it exists is
// not checked, and it is kept apart from the user's choices: save_state does not write it.
bool ModPackageManager::set_generated_feature_resource_default(const std::string& package_id,
                                                               const std::string& feature_id,
                                                               const std::string& resource_id,
                                                               const fs::path& relative, std::string* error)
{
    const ModPackage* package = selected_package(package_id);
    const ModResource* resource = package ? find_resource(*package, feature_id, resource_id) : nullptr;
    // A rooted path must be refused before the join below, because root / relative drops root when
    // the right side is absolute. A shared resource takes its path from the binding instead.
    if (!resource || !resource->shared_source.empty() || relative.empty() || relative.has_root_name() ||
        relative.has_root_directory())
        return fail(error, "invalid generated resource default");
    // Refuses "a/../b" and also "a/", whose trailing separator yields an empty last element.
    for (const fs::path& element : relative)
        if (element.empty() || element == "." || element == "..")
            return fail(error, "generated resource default must stay relative to mods root");
    std::error_code ec;
    // Made absolute now, so a later change of the working directory does not move the default.
    fs::path absolute = fs::absolute(root / relative, ec);
    if (ec)
        return fail(error, ec.message());
    generated_resource_defaults[{package_id, feature_id, resource_id}] = std::move(absolute);
    return true;
}

}  // namespace VelmoraV4
