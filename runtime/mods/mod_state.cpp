// state.toml: the user's package and feature choices and shared source bindings, read in format
// 1 or 2 and always written in format 2; and which installed version a choice means.
#include "psx/host_fs.h"
#include "psx/mod_package.h"
#include "psx/mod_values.h"
#include "psx/toml_document.h"

#include <cstdio>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace VelmoraV4 {

namespace {

// Reports bad state by throwing; load_state catches it and puts the file path in front of the
// message.
[[noreturn]] void state_fail(const char* message)
{
    throw std::runtime_error(message);
}

// An absent key gives null, but a key of another type makes as_table throw, so a line such as
// values = 3 is an error and is not ignored.
const toml::table* optional_table(const toml::value& table, const char* key)
{
    if (!table.contains(key))
        return nullptr;
    return &toml::find(table, key).as_table();
}

// A boolean, integer or string value as the selection keeps it.
bool scalar_text(const toml::value& value, std::string& text)
{
    if (value.is_boolean())
        text = value.as_boolean() ? "true" : "false";
    else if (value.is_integer())
        text = std::to_string(value.as_integer());
    else if (value.is_string())
        text = value.as_string().str;
    else
        return false;
    return true;
}

// Option values are kept as text, so true becomes "true" and 5 becomes "5". Floats, dates, arrays
// and tables are refused with the caller's message. A missing values table leaves the map as it
// was.
void read_values(const toml::value& entry, std::map<std::string, std::string>& values, const char* fault)
{
    const toml::table* table = optional_table(entry, "values");
    if (!table)
        return;
    for (const auto& [key, value] : *table) {
        std::string text;
        if (!scalar_text(value, text))
            state_fail(fault);
        values[key] = std::move(text);
    }
}

const ModFeature* find_feature(const ModPackage& package, const std::string& id)
{
    for (const ModFeature& feature : package.features)
        if (feature.id == id)
            return &feature;
    return nullptr;
}

// Accepts null, which find_selected returns when the package or its chosen version is not
// installed.
bool only_legacy_feature(const ModPackage* package)
{
    return package && package->features.size() == 1 && package->features[0].id == "legacy";
}

// In TOML, keys after a header belong to that table, so callers must write the entry's own keys
// first. An empty map writes no header.
void write_table(std::string& out, const char* header, const std::map<std::string, std::string>& entries)
{
    if (entries.empty())
        return;
    out += header;
    out += '\n';
    for (const auto& [key, value] : entries)
        out += quote_toml(key) + " = " + quote_toml(value) + "\n";
}

}  // namespace

// Builds a TOML basic string, used for keys as well as values, so ids and paths with quotes or
// backslashes can be read back.
std::string quote_toml(const std::string& text)
{
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        default:
            // The TOML reader refuses raw control bytes other than tab, and DEL.
            if ((byte < 0x20 && c != '\t') || byte == 0x7F) {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04X", byte);
                out += escape;
            } else {
                out += c;
            }
        }
    }
    out += '"';
    return out;
}

// Returns -1, 0 or 1. Major, minor and patch are compared as numbers, so 1.10.0 ranks above 1.9.0.
int compare_semver(const std::string& a, const std::string& b)
{
    auto bytewise = [](const std::string& x, const std::string& y) {
        const int c = x.compare(y);
        return c < 0 ? -1 : c > 0 ? 1 : 0;
    };
    const ModSemver x = parse_semver(a), y = parse_semver(b);
    // If either side does not parse, both are compared as plain text, so the function still gives
    // an answer.
    if (!x.valid || !y.valid)
        return bytewise(a, b);
    if (x.major != y.major)
        return x.major < y.major ? -1 : 1;
    if (x.minor != y.minor)
        return x.minor < y.minor ? -1 : 1;
    if (x.patch != y.patch)
        return x.patch < y.patch ? -1 : 1;
    // With equal numbers, a prerelease ranks below the release: 1.0.0-rc is less than 1.0.0.
    if (x.prerelease.empty() != y.prerelease.empty())
        return x.prerelease.empty() ? 1 : -1;
    return bytewise(x.prerelease, y.prerelease);
}

// Maps a choice to an installed package. A named version must match exactly, and null is returned
// if it is gone, with no switch to another version. An empty version means the highest installed
// one.
const ModPackage* find_selected(const ModCatalog& catalog, const std::string& package_id, const ModSelection& selection)
{
    const auto it = catalog.find(package_id);
    if (it == catalog.end() || it->second.empty())
        return nullptr;
    const auto& versions = it->second;
    if (!selection.version.empty()) {
        const auto v = versions.find(selection.version);
        return v == versions.end() ? nullptr : &v->second;
    }
    const ModPackage* best = nullptr;
    // The strict comparison keeps the earlier entry when two versions rank equal.
    for (const auto& [version, package] : versions)
        if (!best || compare_semver(version, best->version) > 0)
            best = &package;
    return best;
}

// Replaces the selections and shared bindings in memory with those in state.toml. A missing file
// is a normal first start: the maps stay empty and the call succeeds.
bool ModPackageManager::load_state(std::string* error)
{
    selections.clear();
    sources.clear();
    const fs::path path = root / "state.toml";
    std::error_code ec;
    // symlink_status looks at the link itself, so a dangling link counts as present and goes on to
    // the parser instead of passing for a missing file.
    if (!fs::exists(fs::symlink_status(path, ec)))
        return true;
    try {
        const toml::value doc = toml_parse_file(path);
        const int64_t format = toml::find<toml::integer>(doc, "format_version");
        if (format != 1 && format != 2)
            state_fail("unsupported state format_version");
        if (const toml::table* bound = optional_table(doc, "sources")) {
            for (const auto& [key, value] : *bound) {
                if (!valid_mod_id(key) || !value.is_string())
                    state_fail("invalid shared source binding");
                sources[key] = fs::path(value.as_string().str);
            }
        }
        if (doc.contains("package")) {
            for (const toml::value& entry : toml::find(doc, "package").as_array()) {
                ModSelection selection;
                const std::string id = toml::find<std::string>(entry, "id");
                if (!valid_mod_id(id))
                    state_fail("invalid state package id");
                if (entry.contains("enabled"))
                    selection.enabled = toml::find<bool>(entry, "enabled");
                if (entry.contains("version"))
                    selection.version = toml::find<std::string>(entry, "version");
                read_values(entry, selection.values, "state option values must be scalar");
                // Assigns a whole new selection, so packages must be read before features; the
                // other way round, this line would wipe the features already stored. A repeated id
                // keeps the last entry.
                selections[id] = std::move(selection);
            }
        }
        // Feature entries are read in format 2; in a format 1 file they are ignored.
        if (format == 2 && doc.contains("feature")) {
            for (const toml::value& entry : toml::find(doc, "feature").as_array()) {
                const std::string package_id = toml::find<std::string>(entry, "package_id");
                const std::string id = toml::find<std::string>(entry, "id");
                if (!valid_mod_id(package_id) || !valid_mod_id(id))
                    state_fail("invalid state feature identity");
                ModFeatureSelection feature;
                feature.enabled = toml::find<bool>(entry, "enabled");
                // The enabled key is mandatory in a feature entry, so a loaded entry counts as an
                // explicit choice.
                feature.enabled_explicit = true;
                read_values(entry, feature.values, "state feature option values must be scalar");
                if (const toml::table* chosen = optional_table(entry, "resources")) {
                    for (const auto& [key, value] : *chosen) {
                        if (!valid_mod_id(key))
                            state_fail("invalid state feature resource id");
                        if (!value.is_string())
                            state_fail("state feature resource paths must be strings");
                        feature.resources[key] = value.as_string().str;
                    }
                }
                // Creates the package selection if the file has no package entry for it; that
                // selection names no version.
                selections[package_id].features[id] = std::move(feature);
            }
        }
    } catch (const std::exception& e) {
        if (error)
            *error = path.string() + ": " + e.what();
        return false;
    }
    return true;
}

// Builds the complete text in memory first, then hands it to host_fs_publish in one call. The
// error pointer may be null.
bool ModPackageManager::save_state(std::string* error) const
{
    auto fail = [&](const std::string& message) {
        if (error)
            *error = message;
        return false;
    };
    std::error_code ec;
    fs::create_directories(root, ec);
    if (ec)
        return fail("cannot create mods directory: " + ec.message());

    std::string out = "format_version = 2\n";
    if (!sources.empty()) {
        out += "\n[sources]\n";
        for (const auto& [id, path] : sources)
            out += quote_toml(id) + " = " + quote_toml(path.string()) + "\n";
    }
    for (const auto& [id, selection] : selections) {
        out += "\n[[package]]\nid = " + quote_toml(id) + "\n";
        if (!selection.version.empty())
            out += "version = " + quote_toml(selection.version) + "\n";
        // Enabled and values at package level have meaning for legacy packages; for feature-style
        // packages the feature entries carry these choices.
        if (only_legacy_feature(find_selected(catalog, id, selection))) {
            out += selection.enabled ? "enabled = true\n" : "enabled = false\n";
            write_table(out, "[package.values]", selection.values);
        }
    }
    for (const auto& [id, selection] : selections) {
        const ModPackage* package = nullptr;
        // Separate from the pointer because null is a valid lookup result. The lookup runs at most
        // once per package, and only if an entry lacks an explicit choice.
        bool looked_up = false;
        for (const auto& [feature_id, choice] : selection.features) {
            bool enabled = choice.enabled;
            // Loading marks a feature entry as explicit, so the unset flag cannot be written as it
            // stands. An entry made just by setting an option on a default-on feature would
            // otherwise come back as disabled.
            if (!choice.enabled_explicit) {
                if (!looked_up) {
                    package = find_selected(catalog, id, selection);
                    looked_up = true;
                }
                if (const ModFeature* feature = package ? find_feature(*package, feature_id) : nullptr)
                    enabled = feature->default_enabled;
            }
            out += "\n[[feature]]\npackage_id = " + quote_toml(id) + "\nid = " + quote_toml(feature_id) + "\n";
            out += enabled ? "enabled = true\n" : "enabled = false\n";
            write_table(out, "[feature.values]", choice.values);
            write_table(out, "[feature.resources]", choice.resources);
        }
    }

    // The publication writes a temporary beside the file, syncs it and renames it over state.toml,
    // so the old choices survive any failure.
    const std::string path = (root / "state.toml").string();
    // Zeroed so that the text is a valid empty string if the call fails without giving a reason.
    char why[512] = {};
    if (host_fs_publish(path.c_str(), out.data(), out.size(), why, sizeof why))
        return true;
    const std::string reason = why;
    auto after = [&](const std::string& prefix) { return reason.compare(0, prefix.size(), prefix) == 0; };
    // Rewords the reason by its prefix; the substr offsets are the prefix lengths, 14, 13 and 15,
    // and must change with the text. "cannot create X" becomes "cannot write X", and an unknown
    // reason is passed on whole.
    if (after("cannot create "))
        return fail("cannot write " + reason.substr(14));
    if (after("cannot write "))
        return fail("cannot finish " + reason.substr(13));
    if (after("cannot replace "))
        return fail("cannot publish state: " + reason.substr(15));
    return fail("cannot publish state: " + reason);
}

}  // namespace VelmoraV4
