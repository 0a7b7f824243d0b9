// Which compiled-in plug-ins no mod package declares, so that none of them can ever run: every
// manifest.toml below the given package folders is read and its [[plugin]] ids collected.
#include "psx/mod_package.h"
#include "psx/mod_registry.h"
#include "psx/mod_runtime.h"

#include <exception>
#include <filesystem>
#include <set>
#include <system_error>

namespace fs = std::filesystem;

namespace VelmoraV4 {

namespace {

void read_one(const fs::path& path, std::set<std::string>& declared, ModPluginAudit& audit)
{
    ModPackage package;
    std::string error;
    if (!ModPackageManager::read_manifest(path, package, &error)) {
        // The reader's message already begins with the manifest's path.
        audit.errors.push_back(error.empty() ? path.string() + ": cannot read manifest" : error);
        return;
    }
    ++audit.manifests_read;
    for (const ModPlugin& plugin : package.plugins)
        declared.insert(plugin.id);
}

// Directory links are not followed (the walk's default options).
void walk(const std::string& folder, std::set<std::string>& declared, ModPluginAudit& audit)
{
    std::error_code ec;
    if (!fs::is_directory(fs::status(folder, ec))) {
        audit.errors.push_back(folder + ": not a directory");
        return;
    }
    fs::recursive_directory_iterator it(folder, ec);
    const fs::recursive_directory_iterator end;
    for (; !ec && it != end; it.increment(ec)) {
        if (it->path().filename() != "manifest.toml")
            continue;
        const bool regular = it->is_regular_file(ec);
        if (ec)
            break;
        if (regular)
            read_one(it->path(), declared, audit);
    }
    if (ec)
        audit.errors.push_back(folder + ": " + ec.message());
}

}  // namespace

ModPluginAudit mod_audit_registered_plugins(const std::vector<std::string>& folders)
{
    ModPluginAudit audit;
    std::set<std::string> declared;
    for (const std::string& folder : folders) {
        try {
            walk(folder, declared, audit);
        } catch (const std::exception& e) {
            audit.errors.push_back(folder + ": " + e.what());
        }
    }
    audit.declared.assign(declared.begin(), declared.end());
    for (const std::string& id : mod_registered_plugin_ids())
        if (!declared.count(id))
            audit.undeclared.push_back(id);
    return audit;
}

}  // namespace VelmoraV4
