// Manifest sections read after the features: options, resources, constraints and requirements.
#include "manifest_keys.h"

#include "psx/mod_values.h"

#include <algorithm>
#include <set>

namespace VelmoraV4 {

namespace {

// Owner of options and resources in a manifest without the top-level feature key. It goes through
// the same has_feature test as a written name, so it must be among index.features before these
// sections are read.
const char* const kLegacyFeature = "legacy";

// Without feature_style a feature key in the entry is not looked at.
std::string entry_feature(const toml::value& entry, bool feature_style)
{
    return feature_style ? required_string(entry, "feature") : kLegacyFeature;
}

// option.type must be set before the call, as it selects which keys are read. Whatever the type,
// the default ends up as a string in default_value.
void read_option_default(const toml::value& entry, ModOption& option)
{
    switch (option.type) {
    case ModOptionType::choice: {
        option.default_value = required_string(entry, "default");
        for (const toml::value& element : toml::find(entry, "choice").as_array()) {
            const toml::value& choice = entry_table(element);
            option.choices.push_back({required_string(choice, "value"), required_string(choice, "label")});
        }
        // An empty choice array fails here as well, because no choice can then match the default.
        const bool declared = std::any_of(option.choices.begin(), option.choices.end(),
                                          [&](const ModChoice& c) { return c.value == option.default_value; });
        if (!declared)
            manifest_fail("choice default is not declared");
        return;
    }
    case ModOptionType::boolean:
        // A default written as a TOML boolean is not a string, so it reads as the fallback.
        option.default_value = lenient_string(entry, "default", "false");
        // The comparison is exact, so "True" or "1" is refused.
        if (option.default_value != "true" && option.default_value != "false")
            manifest_fail("boolean default must be true or false");
        return;
    case ModOptionType::integer: {
        option.min = required_integer(entry, "min");
        option.max = required_integer(entry, "max");
        option.step = lenient_integer(entry, "step", 1);
        const int64_t value = required_integer(entry, "default");
        // The order matters: the bounds and the step are tested before integer_on_grid, which
        // needs a positive step and a value not below min. With min 0, max 10 and step 4, a
        // default of 8 passes and 6 fails; max itself need not lie on the grid.
        if (option.min > option.max || option.step <= 0 || value < option.min || value > option.max ||
            !integer_on_grid(value, option.min, option.step))
            manifest_fail("invalid integer bounds/default");
        option.default_value = std::to_string(value);
        return;
    }
    }
}

// On false, type keeps its earlier value, so the caller has to stop instead of using it.
bool parse_option_type(const std::string& text, ModOptionType& type)
{
    if (text == "boolean")
        type = ModOptionType::boolean;
    else if (text == "choice")
        type = ModOptionType::choice;
    else if (text == "integer")
        type = ModOptionType::integer;
    else
        return false;
    return true;
}

// Naming one of these formats is enough to make size and sha256 required in read_resources.
bool verified_media_format(const std::string& format)
{
    return format == "n64-rom" || format == "psx-disc";
}

// "folder" and "directory" are both accepted and stored as written, so code that tests the format
// has to allow for either.
bool known_resource_format(const std::string& format)
{
    return format == "file" || format == "folder" || format == "directory" || verified_media_format(format);
}

}  // namespace

// Needs index.features complete. The sections after it look options up in the index, so it has to
// run before constraints and requirements.
void read_options(const toml::value& root, ModPackage& package, ManifestIndex& index)
{
    if (const toml::array* options = section_array(root, "option")) {
        for (const toml::value& element : *options) {
            const toml::value& entry = entry_table(element);
            ModOption option;
            option.feature = entry_feature(entry, index.feature_style);
            option.id = required_string(entry, "id");
            option.label = required_string(entry, "label");
            option.description = optional_string(entry, "description", "");
            option.group = optional_string(entry, "group", "General");
            option.disabled_by = optional_string(entry, "disabled_by", "");
            const std::string type = required_string(entry, "type");
            if (!index.has_feature(option.feature))
                manifest_fail("option references unknown feature");
            // Duplicates are judged within a feature: two features may each have an option with
            // the same id.
            if (!valid_mod_id(option.id) || index.option(package, option.feature, option.id))
                manifest_fail("invalid or duplicate option id");
            // Comes before the default is read, because read_option_default switches on the type
            // set here.
            if (!parse_option_type(type, option.type))
                manifest_fail("unknown option type");
            read_option_default(entry, option);
            package.options.push_back(std::move(option));
            // Follows the append, since add_option indexes the last element of package.options. It
            // also lets the next entry's duplicate test see this one.
            index.add_option(package);
        }
    }
    // A disabled_by target may come later in the file, so this waits for the last option.
    for (const ModOption& option : package.options) {
        if (option.disabled_by.empty())
            continue;
        // Needs its own test: a boolean option naming itself would pass the one below.
        if (option.disabled_by == option.id)
            manifest_fail("option disabled_by references itself");
        // Searched under the option's own feature, so a boolean of the same name in another
        // feature does not count.
        const ModOption* target = index.option(package, option.feature, option.disabled_by);
        if (!target || target->type != ModOptionType::boolean)
            manifest_fail("option disabled_by must name a boolean option in the same feature");
    }
}

void read_resources(const toml::value& root, ModPackage& package, ManifestIndex& index)
{
    const toml::array* resources = section_array(root, "resource");
    if (!resources)
        return;
    // Tested only when the section is present, so older manifests without resources still load. An
    // empty resource array is enough to need version 5.
    if (package.format_version < 5)
        manifest_fail("resources require format_version 5");
    for (const toml::value& element : *resources) {
        const toml::value& entry = entry_table(element);
        ModResource resource;
        resource.feature = entry_feature(entry, index.feature_style);
        resource.id = required_string(entry, "id");
        resource.label = required_string(entry, "label");
        resource.description = lenient_string(entry, "description", "");
        resource.file_patterns = lenient_string(entry, "file_patterns", "");
        resource.file_description = lenient_string(entry, "file_description", "");
        resource.format = lenient_string(entry, "format", "file");
        // A lenient read: required = "yes" is not a TOML boolean and gives false, not an error.
        resource.required = lenient_bool(entry, "required", false);

        // Any one of the three signs is enough, and then both size and sha256 must be there. An
        // entry with only a size fails on the missing digest.
        const bool verified = entry.contains("size") || entry.contains("sha256") || verified_media_format(resource.format);
        if (verified) {
            if (package.format_version < 8)
                manifest_fail("verified media requires format_version 8");
            const int64_t size = required_integer(entry, "size");
            resource.sha256 = required_string(entry, "sha256");
            // size < 1 is tested before the cast, so a negative number never becomes a huge
            // unsigned one. A folder with a digest is refused here, since only "file" and the
            // verified media formats may carry one.
            if (size < 1 || uint64_t(size) > kModVerifiedMediaMaxBytes || !is_lowercase_digest(resource.sha256) ||
                !(resource.format == "file" || verified_media_format(resource.format)))
                manifest_fail("invalid verified media identity or format");
            // Set only for verified entries. For the others sha256 stays empty, which the default
            // path check below relies on.
            resource.size = uint64_t(size);
        }

        resource.shared_source = lenient_string(entry, "shared_source", "");
        resource.input_only = lenient_bool(entry, "input_only", false);
        resource.hidden = lenient_bool(entry, "hidden", false);
        resource.default_path = lenient_string(entry, "default", "");

        if (!resource.default_path.empty()) {
            const bool plain_format =
                resource.format == "file" || resource.format == "directory" || resource.format == "folder";
            // A default path is for unverified resources only: a digest, input_only or a shared
            // source rules it out. A "file" with a default of "data/base.bin" and none of these
            // meets the format and ownership conditions.
            if (!safe_archive_name(resource.default_path) || !resource.sha256.empty() || resource.input_only ||
                !resource.shared_source.empty() || !plain_format)
                manifest_fail("resource default must be a safe package-relative file or folder");
        }
        // Any one of the three keys needs version 9. Leaving them out, or writing them as false
        // and "", keeps an older format valid.
        if (resource.input_only || resource.hidden || !resource.shared_source.empty()) {
            if (package.format_version < 9)
                manifest_fail("source bindings require format_version 9");
            // A shared source implies input_only, so naming one without that flag fails even when
            // the id is well formed.
            if (!resource.shared_source.empty() && (!resource.input_only || !valid_mod_id(resource.shared_source)))
                manifest_fail("shared_source requires an input resource and valid id");
            // package.prepare has to be filled before this section is read, or input resources are
            // refused.
            if (resource.input_only && package.prepare.empty())
                manifest_fail("source inputs require a trusted preparer");
        }

        if (!index.has_feature(resource.feature))
            manifest_fail("resource references unknown feature");
        if (!valid_mod_id(resource.id) || index.resource(package, resource.feature, resource.id))
            manifest_fail("invalid or duplicate resource id");
        // required_string only guarantees that the key is there and is a string, so label = "" has
        // to be caught here.
        if (resource.label.empty())
            manifest_fail("resource label is empty");
        // An unknown format such as "zip" gets this far when the entry has no size, digest or
        // default; with one of those an earlier check reports it first.
        if (!known_resource_format(resource.format))
            manifest_fail("unsupported resource format");
        package.resources.push_back(std::move(resource));
        index.add_resource(package);
    }
}

// Options must be indexed by now, as both kinds look them up. Unlike options and resources, a
// constraint has to name its feature even when the manifest has no top-level feature key.
void read_constraints(const toml::value& root, ModPackage& package, const ManifestIndex& index)
{
    const toml::array* constraints = section_array(root, "constraint");
    if (!constraints)
        return;
    if (package.format_version < 3)
        manifest_fail("constraints require format_version 3");
    for (const toml::value& element : *constraints) {
        const toml::value& entry = entry_table(element);
        ModConstraint constraint;
        constraint.feature = required_string(entry, "feature");
        const std::string kind = required_string(entry, "kind");
        if (!index.has_feature(constraint.feature))
            manifest_fail("constraint references unknown feature");

        if (kind == "ordered_integer") {
            constraint.kind = ModConstraintKind::ordered_integer;
            const std::string direction = required_string(entry, "direction");
            // Throws when the key is missing, is not an array or holds anything but strings. The
            // order of the list is kept.
            constraint.options = toml::find<std::vector<std::string>>(entry, "options");
            if (direction == "nondecreasing")
                constraint.direction = ModConstraintDirection::nondecreasing;
            else if (direction == "nonincreasing")
                constraint.direction = ModConstraintDirection::nonincreasing;
            else
                manifest_fail("ordered_integer direction must be nondecreasing or nonincreasing");
            if (constraint.options.size() < 2)
                manifest_fail("ordered_integer requires at least two options");
            // Catches an id listed twice; insert reports false in second for a repeat.
            std::set<std::string> listed;
            for (const std::string& id : constraint.options) {
                const ModOption* option = index.option(package, constraint.feature, id);
                if (!option || option->type != ModOptionType::integer)
                    manifest_fail("ordered_integer must reference same-feature integer options");
                if (!listed.insert(id).second)
                    manifest_fail("ordered_integer contains a duplicate option");
            }
            std::string reason;
            // Dereferences the lookup without a null test. That holds only for ids the loop above
            // has already found, so the loop must stay ahead of it.
            const auto default_of = [&](const std::string& id) {
                return index.option(package, constraint.feature, id)->default_value;
            };
            // The declared defaults must meet the constraint themselves, so a package is not
            // accepted with a starting state that breaks its own rule.
            if (!constraint_satisfied(package, constraint, default_of, &reason))
                manifest_fail("constraint defaults are invalid: " + reason);
        } else if (kind == "requires_feature") {
            constraint.kind = ModConstraintKind::requires_feature;
            // The section opens at version 3 but this kind at 4, so a version 3 manifest can hold
            // ordered_integer constraints only.
            if (package.format_version < 4)
                manifest_fail("requires_feature constraints require format_version 4");
            constraint.requires_feature = required_string(entry, "requires_feature");
            if (!index.has_feature(constraint.requires_feature))
                manifest_fail("requires_feature references unknown feature");
            constraint.requires_option = lenient_string(entry, "requires_option", "");
            constraint.requires_value = lenient_string(entry, "requires_value", "");
            // Both or neither. With both empty the constraint asks for the feature alone, whatever
            // its options are set to.
            if (constraint.requires_option.empty() != constraint.requires_value.empty())
                manifest_fail("requires_feature option constraint requires both requires_option and requires_value");
            if (!constraint.requires_option.empty()) {
                // Looked up in the required feature, not in the one that owns the constraint.
                const ModOption* option = index.option(package, constraint.requires_feature, constraint.requires_option);
                if (!option)
                    manifest_fail("requires_feature references unknown option");
                if (!valid_option_value(*option, constraint.requires_value))
                    manifest_fail("requires_feature references invalid option value");
            }
        } else {
            // Does not return, so the append below is reached only with one of the two known
            // kinds.
            manifest_fail("unknown constraint kind");
        }
        package.constraints.push_back(std::move(constraint));
    }
}

// Runs after read_options, because the conditions of a requirement are checked against indexed
// options.
void read_requirements(const toml::value& root, ModPackage& package, const ManifestIndex& index)
{
    const toml::array* requirements = section_array(root, "requirement");
    if (!requirements)
        return;
    // A manifest without a top-level feature key is refused as soon as the section is present,
    // even if the array is empty.
    if (!index.feature_style)
        manifest_fail("requirements require explicit [[feature]] ownership");
    if (package.format_version < 7)
        manifest_fail("requirements require format_version 7");
    for (const toml::value& element : *requirements) {
        const toml::value& entry = entry_table(element);
        // Strict about keys because version is read leniently: a misspelt "verison" would
        // otherwise pass unnoticed and leave the requirement at "*".
        if (const auto key = first_unknown_key(entry, {"feature", "package", "requires_feature", "version",
                                                       "when_option", "when_value", "when"}))
            manifest_fail("requirement has unknown field: " + *key);
        ModFeatureRequirement requirement;
        requirement.feature = required_string(entry, "feature");
        if (!index.has_feature(requirement.feature))
            manifest_fail("requirement references unknown feature");
        requirement.package = required_string(entry, "package");
        requirement.requires_feature = required_string(entry, "requires_feature");
        // A missing version, or one that is not a string, becomes "*". An explicit "" stays empty
        // and is refused below.
        requirement.version = lenient_string(entry, "version", "*");
        // Only the form of the two ids is checked; they name things in another package, which this
        // reader does not look up.
        if (!valid_mod_id(requirement.package) || !valid_mod_id(requirement.requires_feature))
            manifest_fail("requirement references an invalid id");
        if (requirement.package == package.id)
            manifest_fail("requirement names its own package; use a requires_feature [[constraint]] instead");
        if (requirement.version.empty())
            manifest_fail("requirement version is empty");
        // The conditions refer to options of the feature that has the requirement, not of the
        // feature it asks for. The map is new for each entry, so nothing carries over from the one
        // before.
        read_conditions(entry, package, index, requirement.feature, requirement.conditions, "requirement");
        package.requirements.push_back(std::move(requirement));
    }
}

}  // namespace VelmoraV4
