// The package catalog: the bundled and installed roots under the mods root, scanned into one map
// of id -> version -> package, and the move of the older "packages" layout into the installed root.
#include "psx/mod_package.h"

#include <algorithm>
#include <set>
#include <system_error>
#include <utility>

namespace fs = std::filesystem;

namespace VelmoraV4 {

namespace {

bool is_dir(const fs::path& path)
{
    std::error_code ec;
    return fs::is_directory(path, ec);
}

bool path_exists(const fs::path& path)
{
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec)) || fs::exists(path, ec);
}

template <typename T>
void erase_owned(std::vector<T>& items, const std::set<std::string>& features)
{
    items.erase(std::remove_if(items.begin(), items.end(),
                               [&](const T& item) { return features.count(item.feature) != 0; }),
                items.end());
}

}  // namespace

ModPackageManager::ModPackageManager(fs::path mods_root) : root(std::move(mods_root)) {}

void ModPackageManager::set_root(fs::path mods_root)
{
    root = std::move(mods_root);
    catalog.clear();
    selections.clear();
    sources.clear();
    generated_resource_defaults.clear();
}

fs::path ModPackageManager::installed_root() const
{
    return root / "installed";
}

fs::path ModPackageManager::bundled_root() const
{
    return root / "bundled";
}

bool strip_developer_features(ModPackage& package)
{
    std::set<std::string> developer;
    for (const ModFeature& feature : package.features)
        if (feature.channel == ModChannel::developer)
            developer.insert(feature.id);
    if (developer.empty())
        return !package.features.empty();
    package.features.erase(std::remove_if(package.features.begin(), package.features.end(),
                                          [&](const ModFeature& f) { return developer.count(f.id) != 0; }),
                           package.features.end());
    erase_owned(package.options, developer);
    erase_owned(package.constraints, developer);
    erase_owned(package.requirements, developer);
    erase_owned(package.patches, developer);
    erase_owned(package.overlays, developer);
    erase_owned(package.plugins, developer);
    erase_owned(package.resources, developer);
    return !package.features.empty();
}

void ModPackageManager::migrate_legacy_root()
{
    const fs::path old_root = root / "packages";
    if (!is_dir(old_root))
        return;
    const fs::path installed = installed_root();
    const fs::path bundled = bundled_root();
    size_t failed = 0;
    bool listing_failed = false;
    std::error_code ec;
    // Collect first: the moves below change the folders being listed.
    std::vector<std::pair<std::string, std::string>> versions;
    for (fs::directory_iterator ids(old_root, ec), end; !ec && ids != end; ids.increment(ec)) {
        if (!is_dir(ids->path()))
            continue;
        std::error_code vec;
        for (fs::directory_iterator v(ids->path(), vec); !vec && v != end; v.increment(vec))
            if (is_dir(v->path()))
                versions.emplace_back(ids->path().filename().string(), v->path().filename().string());
        if (vec)
            listing_failed = true;
    }
    if (ec)
        listing_failed = true;

    for (const auto& [id, version] : versions) {
        const fs::path from = old_root / id / version;
        std::error_code ignored;
        if (path_exists(bundled / id / version) || path_exists(installed / id / version)) {
            fs::remove_all(from, ignored);
            continue;
        }
        const fs::path to = installed / id / version;
        std::error_code mk;
        fs::create_directories(to.parent_path(), mk);
        if (mk || !is_dir(to.parent_path())) {
            ++failed;
            continue;
        }
        std::error_code mv;
        fs::rename(from, to, mv);
        if (!mv)
            continue;
        std::error_code cp;
        fs::copy(from, to, fs::copy_options::recursive, cp);
        if (cp) {
            // A half copy would be scanned as an installed package next time.
            fs::remove_all(to, ignored);
            ++failed;
            continue;
        }
        fs::remove_all(from, ignored);
    }

    if (failed != 0 || listing_failed) {
        scan_messages.push_back(old_root.string() + ": could not migrate " + std::to_string(failed) +
                                " package version(s) to " + installed.string() + "; the old catalog was left in place");
        return;
    }
    std::error_code ignored;
    fs::remove_all(old_root, ignored);
}

bool ModPackageManager::scan_root(const fs::path& folder, ModPackageOrigin origin, std::string* error)
{
    std::error_code ec;
    const fs::file_status status = fs::status(folder, ec);
    if (!fs::exists(status))
        return true;
    auto fail = [&](const std::error_code& code) {
        if (error)
            *error = "cannot scan packages: " + code.message();
        return false;
    };
    fs::directory_iterator ids(folder, ec);
    if (ec)
        return fail(ec);
    for (const fs::directory_iterator end; ids != end; ids.increment(ec)) {
        if (ec)
            return fail(ec);
        const fs::path id_folder = ids->path();
        if (!is_dir(id_folder))
            continue;
        std::error_code vec;
        fs::directory_iterator versions(id_folder, vec);
        if (vec)
            return fail(vec);
        for (; versions != end; versions.increment(vec)) {
            if (vec)
                return fail(vec);
            const fs::path version_folder = versions->path();
            if (!is_dir(version_folder))
                continue;
            const fs::path manifest = version_folder / "manifest.toml";
            if (!path_exists(manifest))
                continue;
            ModPackage package;
            std::string message;
            if (!read_manifest(manifest, package, &message)) {
                scan_messages.push_back(message);
                continue;
            }
            if (package.id != id_folder.filename().string() || package.version != version_folder.filename().string()) {
                scan_messages.push_back(manifest.string() + ": package path does not match manifest id/version");
                continue;
            }
            if (!strip_developer_features(package))
                continue;
            package.origin = origin;
            std::string id = package.id, version = package.version;
            catalog[id][version] = std::move(package);
        }
        if (vec)
            return fail(vec);
    }
    if (ec)
        return fail(ec);
    return true;
}

bool ModPackageManager::scan(std::string* error)
{
    catalog.clear();
    scan_messages.clear();
    migrate_legacy_root();
    if (!scan_root(bundled_root(), ModPackageOrigin::bundled, error))
        return false;
    return scan_root(installed_root(), ModPackageOrigin::installed, error);
}

}  // namespace VelmoraV4
