// Internals of the manifest reader shared by its section files: the three ways a key is read,
// the condition keys, and the section readers in the order the reader calls them.
//
// Every check fails by throwing std::runtime_error with its message; faults the TOML library
// finds (missing required keys, wrong types, arrays or tables expected) arrive as its own
// exceptions. The reader turns both into "<path>: <message>".
#pragma once

#include "psx/mod_package.h"
#include "psx/toml_document.h"

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

namespace VelmoraV4 {

[[noreturn]] void manifest_fail(const std::string& message);

// Required: the library's error when absent or of another type.
std::string required_string(const toml::value& table, const char* key);
int64_t required_integer(const toml::value& table, const char* key);
bool required_bool(const toml::value& table, const char* key);
// Optional: the fallback when absent, the library's error when of another type.
std::string optional_string(const toml::value& table, const char* key, const std::string& fallback);
// Lenient: the fallback when absent or of another type.
std::string lenient_string(const toml::value& table, const char* key, const std::string& fallback);
int64_t lenient_integer(const toml::value& table, const char* key, int64_t fallback);
bool lenient_bool(const toml::value& table, const char* key, bool fallback);

// The array under key (null when the table has no such key); the library's error when it is not
// an array. Its elements are checked to be tables by entry_table as they are reached.
const toml::array* section_array(const toml::value& table, const char* key);
// The element itself, or the library's error when it is not a table.
const toml::value& entry_table(const toml::value& element);
// The first key of table, in file order, that is not in allowed.
std::optional<std::string> first_unknown_key(const toml::value& table, std::initializer_list<std::string_view> allowed);

// Ids read so far, so that a large manifest is checked in n log n rather than by a scan per entry.
struct ManifestIndex {
    bool feature_style = false;  // the manifest has a top-level feature key
    std::set<std::string> features;
    std::set<std::string> author_links;
    std::map<std::pair<std::string, std::string>, size_t> options;    // (feature, id) -> first in options
    std::map<std::pair<std::string, std::string>, size_t> resources;  // (feature, id) -> first in resources

    bool has_feature(const std::string& id) const { return features.count(id) != 0; }
    // As find_option and find_resource, over what the index holds.
    const ModOption* option(const ModPackage& package, const std::string& feature, const std::string& id) const;
    const ModResource* resource(const ModPackage& package, const std::string& feature, const std::string& id) const;
    void add_option(const ModPackage& package);    // the last of package.options
    void add_resource(const ModPackage& package);  // the last of package.resources
};

// Reads when_option/when_value and the when table of entry into conditions and checks them
// against the options of feature; kind names the entry in messages.
void read_conditions(const toml::value& entry, const ModPackage& package, const ManifestIndex& index,
                     const std::string& feature, std::map<std::string, std::string>& conditions,
                     const std::string& kind);
// value - min is a multiple of a positive step; value must not be below min.
bool integer_on_grid(int64_t value, int64_t min, int64_t step);

enum class RegularFileRead { ok, cannot_open, too_large, cannot_read };
// Reads the whole regular file at path when it holds at most max_bytes.
RegularFileRead read_regular_file(const std::filesystem::path& path, uint64_t max_bytes, std::vector<uint8_t>& bytes);

// Sections after the features, in the order the reader calls them.
void read_options(const toml::value& root, ModPackage& package, ManifestIndex& index);
void read_resources(const toml::value& root, ModPackage& package, ManifestIndex& index);
void read_constraints(const toml::value& root, ModPackage& package, const ManifestIndex& index);
void read_requirements(const toml::value& root, ModPackage& package, const ManifestIndex& index);
void read_patches(const toml::value& root, ModPackage& package, const ManifestIndex& index);
void read_overlays(const toml::value& root, ModPackage& package, const ManifestIndex& index);
void read_plugins(const toml::value& root, ModPackage& package, const ManifestIndex& index);
void read_derived_discs(const toml::value& root, ModPackage& package, const ManifestIndex& index);

}  // namespace VelmoraV4
