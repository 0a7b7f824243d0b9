/*
 * Turns the keys of a parsed TOML manifest into typed values and keeps the lookup through which
 * later entries name options and resources read earlier. A failed check leaves by exception, so
 * callers carry on without testing a result. read_conditions brings the two halves together: it
 * collects option/value pairs from an entry, then resolves them through ManifestIndex. The index
 * holds positions in the package's vectors, not copies, so an element has to be appended to the
 * package before it is indexed, and indexed elements must not be moved or removed afterwards.
 */
#include "manifest_keys.h"

#include "psx/mod_values.h"

#include <algorithm>
#include <stdexcept>
#include <tuple>

namespace VelmoraV4 {

// Must not return: callers go on to use the pointer or value they have just tested.
void manifest_fail(const std::string& message)
{
    throw std::runtime_error(message);
}

std::string required_string(const toml::value& table, const char* key)
{
    return toml::find<std::string>(table, key);
}

int64_t required_integer(const toml::value& table, const char* key)
{
    return toml::find<toml::integer>(table, key);
}

bool required_bool(const toml::value& table, const char* key)
{
    return toml::find<toml::boolean>(table, key);
}

std::string optional_string(const toml::value& table, const char* key, const std::string& fallback)
{
    // The presence test comes first so that only a missing key gives the fallback. A number under
    // a string key still reaches find and throws.
    return table.contains(key) ? toml::find<std::string>(table, key) : fallback;
}

// find_or gives the fallback for a value of another type as well as for an absent key.
std::string lenient_string(const toml::value& table, const char* key, const std::string& fallback)
{
    return toml::find_or<std::string>(table, key, fallback);
}

int64_t lenient_integer(const toml::value& table, const char* key, int64_t fallback)
{
    return toml::find_or<toml::integer>(table, key, fallback);
}

bool lenient_bool(const toml::value& table, const char* key, bool fallback)
{
    return toml::find_or<toml::boolean>(table, key, fallback);
}

// An empty array gives a non-null pointer, so callers can tell it from a missing section. The
// pointer refers into table and lasts no longer than it does.
const toml::array* section_array(const toml::value& table, const char* key)
{
    if (!table.contains(key))
        return nullptr;
    return &toml::find(table, key).as_array();
}

// as_table is called only for the exception it throws; the result is the same element, not a copy.
const toml::value& entry_table(const toml::value& element)
{
    (void)element.as_table();
    return element;
}

std::optional<std::string> first_unknown_key(const toml::value& table, std::initializer_list<std::string_view> allowed)
{
    std::vector<const std::pair<const std::string, toml::value>*> unknown;
    for (const auto& pair : table.as_table())
        if (std::find(allowed.begin(), allowed.end(), std::string_view(pair.first)) == allowed.end())
            unknown.push_back(&pair);
    // Also guards the dereference below, as min_element on an empty range returns the end.
    if (unknown.empty())
        return std::nullopt;
    // The library keeps tables unordered; name the key that comes first in the file.
    const auto position = [](const std::pair<const std::string, toml::value>* pair) {
        const toml::source_location where = pair->second.location();
        return std::make_tuple(where.line(), where.column(), pair->first);
    };
    const auto first = std::min_element(unknown.begin(), unknown.end(),
                                        [&](auto* a, auto* b) { return position(a) < position(b); });
    return (*first)->first;
}

// The options of feature must already be in index, otherwise a valid condition is reported as an
// unknown option. Pairs the caller left in conditions are checked along with the new ones.
void read_conditions(const toml::value& entry, const ModPackage& package, const ManifestIndex& index,
                     const std::string& feature, std::map<std::string, std::string>& conditions,
                     const std::string& kind)
{
    const std::string when_option = optional_string(entry, "when_option", "");
    const std::string when_value = optional_string(entry, "when_value", "");
    // An empty string counts as absent, so one half of the pair written as "" fails too.
    if (when_option.empty() != when_value.empty())
        manifest_fail(kind + " condition requires both when_option and when_value");
    if (!when_option.empty())
        conditions[when_option] = when_value;

    if (entry.contains("when")) {
        const toml::table& when = toml::find(entry, "when").as_table();
        std::vector<const std::pair<const std::string, toml::value>*> pairs;
        pairs.reserve(when.size());
        for (const auto& pair : when)
            pairs.push_back(&pair);
        // Sorted by key so that, with several faults, the one reported does not depend on the
        // table's iteration order.
        std::sort(pairs.begin(), pairs.end(), [](auto* a, auto* b) { return a->first < b->first; });
        for (const auto* pair : pairs) {
            const std::string value = toml::get<std::string>(pair->second);
            const auto it = conditions.find(pair->first);
            // The same option may appear in both forms if the values agree: when_value "fast"
            // beside "fast" in the table passes, beside "slow" it fails.
            if (it != conditions.end() && it->second != value)
                manifest_fail(kind + " has conflicting conditions for " + pair->first);
            conditions[pair->first] = value;
        }
    }

    for (const auto& [id, value] : conditions) {
        const ModOption* option = index.option(package, feature, id);
        if (!option)
            manifest_fail(kind + " references unknown option");
        if (!valid_option_value(*option, value))
            manifest_fail(kind + " condition has invalid option value");
    }
}

// package must be the one whose options were indexed, since the stored number is a position in its
// vector. Null means the feature has no such option.
const ModOption* ManifestIndex::option(const ModPackage& package, const std::string& feature,
                                       const std::string& id) const
{
    const auto it = options.find({feature, id});
    return it == options.end() ? nullptr : &package.options[it->second];
}

const ModResource* ManifestIndex::resource(const ModPackage& package, const std::string& feature,
                                           const std::string& id) const
{
    const auto it = resources.find({feature, id});
    return it == resources.end() ? nullptr : &package.resources[it->second];
}

void ManifestIndex::add_option(const ModPackage& package)
{
    const ModOption& o = package.options.back();
    // The position of the third option is 2. emplace leaves an existing key alone, so the first
    // entry with an id stays the one found.
    options.emplace(std::make_pair(o.feature, o.id), package.options.size() - 1);
}

void ManifestIndex::add_resource(const ModPackage& package)
{
    const ModResource& r = package.resources.back();
    resources.emplace(std::make_pair(r.feature, r.id), package.resources.size() - 1);
}

}  // namespace VelmoraV4
