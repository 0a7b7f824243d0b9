// The launcher's mod table: readers copy catalog, selection and display-plan data into the caller's
// record; editors change the selection and refresh the display plan; the commit entries hand over
// to the runtime's commits. Nothing thrown inside crosses the table: it becomes the last error.
#include "host/launch_timing.h"
#include "mod_runtime_state.h"
#include "psx/launcher_mod_provider.h"
#include "psx/mod_runtime.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <iterator>
#include <string>
#include <system_error>
#include <type_traits>

namespace fs = std::filesystem;
using namespace VelmoraV4;

namespace {

template <size_t N>
void put(char (&field)[N], const std::string& text)
{
    const size_t n = std::min(text.size(), N - 1);
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

template <typename Record>
void clear(Record* out)
{
    static_assert(std::is_trivially_copyable_v<Record>);
    std::memset(out, 0, sizeof(Record));
}

template <typename Record>
int put_links(Record* out, const std::vector<ModAuthorLink>& links)
{
    const size_t count = std::min<size_t>(links.size(), std::size(out->author_links));
    for (size_t i = 0; i < count; ++i) {
        put(out->author_links[i].name, links[i].name);
        put(out->author_links[i].url, links[i].url);
    }
    return int(count);
}

// Readers never throw out of the table; a failure to read is a plain 0.
template <typename Fn>
int guarded_read(Fn&& fn)
{
    try {
        return fn();
    } catch (...) {
        return 0;
    }
}

// Runs an editor's operation; on success the display plan follows the selection.
template <typename Fn>
int edit(Fn&& operation)
{
    RuntimeMods& mods = mod_runtime_state();
    try {
        std::string error;
        if (!operation(mods, error)) {
            mods.last_error = error;
            return 0;
        }
        mods.display_plan = mods.disc_path.empty()
                                ? ModResolution{}
                                : mods.manager.resolve(mods.game_id, mods.exe_sha256, mods.disc_sha256, true);
        mods.last_error.clear();
        return 1;
    } catch (const std::exception& e) {
        mods.last_error = e.what();
    } catch (...) {
        mods.last_error = "The mod operation failed.";
    }
    return 0;
}

ModPackageManager& manager() { return mod_runtime_state().manager; }

const ModPackage* package_at(int index)
{
    const ModCatalog& catalog = manager().catalog;
    if (index < 0 || size_t(index) >= catalog.size())
        return nullptr;
    return manager().selected_package(std::next(catalog.begin(), index)->first);
}

// Enabled by choice, by default or because another enabled feature needs it.
bool package_in_use(const ModPackage& package)
{
    const ModPackageManager& m = manager();
    return std::any_of(package.features.begin(), package.features.end(), [&](const ModFeature& feature) {
        return m.feature_enabled(package.id, feature.id) || m.feature_implicitly_enabled(package.id, feature.id);
    });
}

const ModOption* nth_option(const ModPackage& package, const std::string* feature, int index)
{
    for (const ModOption& option : package.options)
        if (!feature || option.feature == *feature)
            if (index-- == 0)
                return &option;
    return nullptr;
}

const ModOption* find_option(const ModPackage& package, const std::string* feature, const std::string& id)
{
    for (const ModOption& option : package.options)
        if ((!feature || option.feature == *feature) && option.id == id)
            return &option;
    return nullptr;
}

// The package-level value of an option: the stored selection's, else the default.
std::string package_value(const ModPackage& package, const ModOption& option)
{
    const auto selection = manager().selections.find(package.id);
    if (selection != manager().selections.end()) {
        const auto value = selection->second.values.find(option.id);
        if (value != selection->second.values.end())
            return value->second;
    }
    return option.default_value;
}

void fill_option(const ModPackage& package, const ModOption& option, bool feature_level, RecompLauncherCModOption* out)
{
    const auto value_of = [&](const ModOption& o) {
        return feature_level ? manager().feature_option_value(package.id, o.feature, o.id) : package_value(package, o);
    };
    bool disabled = false;
    if (!option.disabled_by.empty()) {
        const std::string feature = option.feature;
        if (const ModOption* by = find_option(package, &feature, option.disabled_by))
            disabled = value_of(*by) == "true";
    }
    const std::string value = value_of(option);
    clear(out);
    put(out->id, option.id);
    put(out->label, option.label);
    put(out->description, option.description);
    put(out->group, option.group);
    put(out->value, value);
    put(out->default_value, option.default_value);
    out->type = int32_t(option.type);
    out->min = option.min;
    out->max = option.max;
    out->step = option.step;
    out->choice_count = int32_t(option.choices.size());
    out->disabled = disabled ? 1 : 0;
}

int fill_choice(const ModOption* option, int index, RecompLauncherCModChoice* out)
{
    if (!option || size_t(index) >= option->choices.size())
        return 0;
    clear(out);
    put(out->value, option->choices[size_t(index)].value);
    put(out->label, option->choices[size_t(index)].label);
    return 1;
}

bool diagnostic_matches(const ModResolution::Diagnostic& d, const char* package, const char* feature)
{
    return (d.package_id == package && d.feature_id == feature) ||
           (d.other_package_id == package && d.other_feature_id == feature);
}

const ModResource* nth_resource(const ModPackage& package, const std::string& feature, int index)
{
    for (const ModResource& resource : package.resources)
        if (resource.feature == feature && !resource.hidden)
            if (index-- == 0)
                return &resource;
    return nullptr;
}

// ---- readers

int provider_package_count(void*)
{
    return guarded_read([] { return int(std::min<size_t>(manager().catalog.size(), INT32_MAX)); });
}

int provider_package_get(void*, int index, RecompLauncherCModPackage* out)
{
    if (!out || index < 0)
        return 0;
    return guarded_read([&] {
        const ModPackage* p = package_at(index);
        if (!p)
            return 0;
        const ModPackageManager& m = manager();
        const bool enabled = std::any_of(p->features.begin(), p->features.end(),
                                         [&](const ModFeature& f) { return m.feature_enabled(p->id, f.id); });
        const bool removable = p->origin == ModPackageOrigin::installed && !package_in_use(*p);
        clear(out);
        put(out->id, p->id);
        put(out->version, p->version);
        put(out->name, p->name);
        put(out->author, p->author);
        out->author_link_count = put_links(out, p->author_links);
        put(out->description, p->description);
        put(out->license, p->license);
        put(out->source_name, p->source_name);
        put(out->source_url, p->source_url);
        out->has_enabled_feature = enabled ? 1 : 0;
        out->option_count = int32_t(p->options.size());
        out->removable = removable ? 1 : 0;
        return 1;
    });
}

int provider_option_get(void*, const char* package_id, int index, RecompLauncherCModOption* out)
{
    if (!package_id || !out || index < 0)
        return 0;
    return guarded_read([&] {
        const ModPackage* p = manager().selected_package(package_id);
        const ModOption* option = p ? nth_option(*p, nullptr, index) : nullptr;
        if (!option)
            return 0;
        fill_option(*p, *option, false, out);
        return 1;
    });
}

int provider_choice_get(void*, const char* package_id, const char* option_id, int index, RecompLauncherCModChoice* out)
{
    if (!package_id || !option_id || !out || index < 0)
        return 0;
    return guarded_read([&] {
        const ModPackage* p = manager().selected_package(package_id);
        return fill_choice(p ? find_option(*p, nullptr, option_id) : nullptr, index, out);
    });
}

int provider_version_count(void*, const char* package_id)
{
    if (!package_id)
        return 0;
    return guarded_read([&] {
        const auto it = manager().catalog.find(package_id);
        return it == manager().catalog.end() ? 0 : int(it->second.size());
    });
}

int provider_version_get(void*, const char* package_id, int index, RecompLauncherCModVersion* out)
{
    if (!package_id || !out || index < 0)
        return 0;
    return guarded_read([&] {
        const auto it = manager().catalog.find(package_id);
        if (it == manager().catalog.end() || size_t(index) >= it->second.size())
            return 0;
        const ModPackage& version = std::next(it->second.begin(), index)->second;
        const ModPackage* selected = manager().selected_package(package_id);
        const bool is_selected = selected && selected->version == version.version;
        const bool removable =
            !(is_selected && package_in_use(*selected)) && version.origin == ModPackageOrigin::installed;
        clear(out);
        put(out->version, version.version);
        out->selected = is_selected ? 1 : 0;
        out->removable = removable ? 1 : 0;
        return 1;
    });
}

int provider_feature_count(void*)
{
    return guarded_read([] {
        size_t count = 0;
        for (const auto& [id, versions] : manager().catalog)
            if (const ModPackage* p = manager().selected_package(id))
                count += p->features.size();
        return int(std::min<size_t>(count, INT32_MAX));
    });
}

int provider_feature_get(void*, int index, RecompLauncherCModFeature* out)
{
    if (!out || index < 0)
        return 0;
    return guarded_read([&] {
        const ModPackageManager& m = manager();
        size_t left = size_t(index);
        const ModPackage* p = nullptr;
        for (const auto& [id, versions] : m.catalog) {
            const ModPackage* candidate = m.selected_package(id);
            if (!candidate)
                continue;
            if (left < candidate->features.size()) {
                p = candidate;
                break;
            }
            left -= candidate->features.size();
        }
        if (!p)
            return 0;
        const ModFeature& f = p->features[left];
        const std::vector<ModResolution::Diagnostic>& diagnostics = mod_runtime_state().display_plan.diagnostics;
        const auto diagnostic = std::find_if(diagnostics.begin(), diagnostics.end(), [&](const auto& d) {
            return diagnostic_matches(d, p->id.c_str(), f.id.c_str());
        });
        const int options = int(std::count_if(p->options.begin(), p->options.end(),
                                               [&](const ModOption& o) { return o.feature == f.id; }));
        const bool enabled = m.feature_enabled(p->id, f.id);
        clear(out);
        put(out->id, f.id);
        put(out->package_id, p->id);
        put(out->package_version, p->version);
        put(out->package_name, p->name);
        put(out->name, f.name);
        put(out->author, f.author.empty() ? p->author : f.author);
        out->author_link_count = put_links(out, p->author_links);
        put(out->description, f.description);
        put(out->source_name, p->source_name);
        put(out->source_url, p->source_url);
        put(out->group, f.group);
        if (diagnostic != diagnostics.end()) {
            put(out->diagnostic, diagnostic->message);
            out->has_diagnostic = 1;
        }
        out->enabled = enabled ? 1 : 0;
        out->option_count = options;
        out->hidden = f.hidden ? 1 : 0;
        out->channel = int32_t(f.channel);
        return 1;
    });
}

int provider_feature_option_get(void*, const char* package_id, const char* feature_id, int index,
                                RecompLauncherCModOption* out)
{
    if (!package_id || !feature_id || !out || index < 0)
        return 0;
    return guarded_read([&] {
        const ModPackage* p = manager().selected_package(package_id);
        if (!p || !manager().selected_feature(package_id, feature_id))
            return 0;
        const std::string feature = feature_id;
        const ModOption* option = nth_option(*p, &feature, index);
        if (!option)
            return 0;
        fill_option(*p, *option, true, out);
        return 1;
    });
}

int provider_feature_choice_get(void*, const char* package_id, const char* feature_id, const char* option_id,
                                int index, RecompLauncherCModChoice* out)
{
    if (!package_id || !feature_id || !option_id || !out || index < 0)
        return 0;
    return guarded_read([&] {
        const ModPackage* p = manager().selected_package(package_id);
        const std::string feature = feature_id;
        return fill_choice(p ? find_option(*p, &feature, option_id) : nullptr, index, out);
    });
}

int provider_diagnostic_count(void*, const char* package_id, const char* feature_id)
{
    if (!package_id || !feature_id)
        return 0;
    return guarded_read([&] {
        const auto& diagnostics = mod_runtime_state().display_plan.diagnostics;
        return int(std::count_if(diagnostics.begin(), diagnostics.end(),
                                 [&](const auto& d) { return diagnostic_matches(d, package_id, feature_id); }));
    });
}

int provider_diagnostic_get(void*, const char* package_id, const char* feature_id, int index,
                            RecompLauncherCModDiagnostic* out)
{
    if (!package_id || !feature_id || !out || index < 0)
        return 0;
    return guarded_read([&] {
        int left = index;
        for (const ModResolution::Diagnostic& d : mod_runtime_state().display_plan.diagnostics) {
            if (!diagnostic_matches(d, package_id, feature_id) || left-- != 0)
                continue;
            const bool own = d.package_id == package_id && d.feature_id == feature_id;
            clear(out);
            out->severity = 2;
            put(out->subject, d.subject);
            put(out->message, d.message);
            put(out->related_package, own ? d.other_package_id : d.package_id);
            put(out->related_feature, own ? d.other_feature_id : d.feature_id);
            return 1;
        }
        return 0;
    });
}

int provider_feature_resource_count(void*, const char* package_id, const char* feature_id)
{
    if (!package_id || !feature_id)
        return 0;
    return guarded_read([&] {
        const ModPackage* p = manager().selected_package(package_id);
        if (!p)
            return 0;
        return int(std::count_if(p->resources.begin(), p->resources.end(),
                                 [&](const ModResource& r) { return r.feature == feature_id && !r.hidden; }));
    });
}

int provider_feature_resource_get(void*, const char* package_id, const char* feature_id, int index,
                                  RecompLauncherCModResource* out)
{
    if (!package_id || !feature_id || !out || index < 0)
        return 0;
    return guarded_read([&] {
        const ModPackage* p = manager().selected_package(package_id);
        const ModResource* r = p ? nth_resource(*p, feature_id, index) : nullptr;
        if (!r)
            return 0;
        const fs::path path = manager().feature_resource_path(package_id, feature_id, r->id);
        const std::u8string utf8 = path.u8string();
        const std::string text(utf8.begin(), utf8.end());
        std::error_code ec;
        const bool folder = r->format == "folder" || r->format == "directory";
        const bool valid = !text.empty() && (folder ? fs::is_directory(path, ec) : fs::is_regular_file(path, ec));
        clear(out);
        put(out->id, r->id);
        put(out->label, r->label);
        put(out->description, r->description);
        put(out->path, text);
        put(out->status, text.empty() ? "Not selected" : valid ? "Selected" : "Selected path is missing");
        put(out->file_patterns, r->file_patterns);
        put(out->file_description, r->file_description);
        out->required = r->required ? 1 : 0;
        out->valid = valid ? 1 : 0;
        put(out->format, r->format);
        return 1;
    });
}

const char* provider_error(void*) { return mod_runtime_state().last_error.c_str(); }

// ---- editors

int provider_install(void*, const char* archive_path)
{
    if (!archive_path)
        return 0;
    return edit([&](RuntimeMods& mods, std::string& error) {
        std::string id, version;
        return mods.manager.install_archive(archive_path, &id, &version, &error) && mods.manager.scan(&error) &&
               mods.manager.select_version(id, version, &error);
    });
}

int provider_remove(void*, const char* package_id, const char* version)
{
    if (!package_id || !version)
        return 0;
    return edit([&](RuntimeMods& mods, std::string& error) {
        return mods.manager.remove_version(package_id, version, &error);
    });
}

int provider_enable(void*, const char* package_id, int enabled)
{
    if (!package_id)
        return 0;
    return edit([&](RuntimeMods& mods, std::string& error) {
        return mods.manager.set_enabled(package_id, enabled != 0, &error);
    });
}

int provider_select(void*, const char* package_id, const char* version)
{
    if (!package_id || !version)
        return 0;
    return edit([&](RuntimeMods& mods, std::string& error) {
        return mods.manager.select_version(package_id, version, &error);
    });
}

int provider_set_option(void*, const char* package_id, const char* option_id, const char* value)
{
    if (!package_id || !option_id || !value)
        return 0;
    return edit([&](RuntimeMods& mods, std::string& error) {
        return mods.manager.set_option(package_id, option_id, value, &error);
    });
}

int provider_feature_resource_set_path(void*, const char* package_id, const char* feature_id,
                                       const char* resource_id, const char* path)
{
    if (!package_id || !feature_id || !resource_id || !path)
        return 0;
    return edit([&](RuntimeMods& mods, std::string& error) {
        const std::string text = path;
        const fs::path chosen(std::u8string(text.begin(), text.end()));
        return mods.manager.set_feature_resource_path(package_id, feature_id, resource_id, chosen, &error);
    });
}

// The live switches refresh the display plan and keep the last error themselves.
template <typename Fn>
int live_edit(Fn&& change)
{
    try {
        return change() ? 1 : 0;
    } catch (const std::exception& e) {
        mod_runtime_state().last_error = e.what();
    } catch (...) {
        mod_runtime_state().last_error = "The mod operation failed.";
    }
    return 0;
}

int provider_feature_enable(void*, const char* package_id, const char* feature_id, int enabled)
{
    if (!package_id || !feature_id)
        return 0;
    return live_edit([&] { return psx_mod_feature_enable(package_id, feature_id, enabled) == 1; });
}

int provider_feature_set_option(void*, const char* package_id, const char* feature_id, const char* option_id,
                                const char* value)
{
    if (!package_id || !feature_id || !option_id || !value)
        return 0;
    return live_edit([&] { return psx_mod_feature_set_option(package_id, feature_id, option_id, value) == 1; });
}

// ---- commits

template <typename Fn>
int commit_entry(int stage, Fn&& commit)
{
    RuntimeMods& mods = mod_runtime_state();
    HostLaunchTimingScope span(stage, nullptr, nullptr);
    std::string error;
    bool ok = false;
    try {
        ok = commit(error);
    } catch (const std::exception& e) {
        error = e.what();
    } catch (...) {
        error = "The mod operation failed.";
    }
    if (ok)
        mods.last_error.clear();
    else
        mods.last_error = error;
    span.set_completed(ok);
    return ok ? 1 : 0;
}

int provider_commit(void*, const char* disc_path)
{
    const std::string disc = disc_path ? disc_path : "";
    return commit_entry(kLaunchProviderCommit, [&](std::string& error) {
        return mod_runtime_prepare_for_launcher(disc, error, ModPrepareProgress{});
    });
}

int provider_commit_netplay(void*, const char* disc_path)
{
    if (!disc_path)
        return 0;
    const std::string disc = disc_path;
    return commit_entry(kLaunchProviderNetplayCommit, [&](std::string& error) {
        if (psx_mod_netplay_profile())
            return mod_runtime_commit_netplay(disc, error);
        if (!mod_runtime_netplay_content_negotiation()) {
            std::string ignored;
            (void)mod_runtime_clear_for_netplay(&ignored);
            return true;
        }
        return mod_runtime_commit_for_netplay(disc, error);
    });
}

const RecompLauncherCModProvider provider = {
    nullptr,
    provider_package_count,
    provider_package_get,
    provider_option_get,
    provider_choice_get,
    provider_version_count,
    provider_version_get,
    provider_install,
    provider_remove,
    provider_enable,
    provider_select,
    provider_set_option,
    provider_commit,
    provider_error,
    provider_feature_count,
    provider_feature_get,
    provider_feature_option_get,
    provider_feature_choice_get,
    provider_feature_enable,
    provider_feature_set_option,
    provider_diagnostic_count,
    provider_diagnostic_get,
    nullptr,
    nullptr,
    provider_commit_netplay,
    provider_feature_resource_count,
    provider_feature_resource_get,
    provider_feature_resource_set_path,
    nullptr,
    nullptr,
    0,
    0,
    nullptr,
    nullptr,
};

}  // namespace

namespace VelmoraV4 {
const RecompLauncherCModProvider* mod_runtime_launcher_provider() { return &provider; }
}  // namespace VelmoraV4
