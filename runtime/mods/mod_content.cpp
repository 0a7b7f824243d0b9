// Disc overlays, plug-ins and resources of one active package. Overlay payloads are read again and
// checked against the digest taken at install time, so a file changed since then never reaches the
// disc; verified media are loaded once per package and shared by every slice and resource of it.
#include "mod_plan.h"
#include "psx/mod_archive.h"
#include "psx/mod_registry.h"
#include "psx/mod_selection.h"
#include "psx/mod_values.h"

#include <algorithm>

namespace VelmoraV4 {

namespace {

using Media = std::shared_ptr<const std::vector<uint8_t>>;

std::string owner(const ModPackage& package, const std::string& feature) { return package.id + "/" + feature; }

// The verified media of one package by (feature id, resource id), loaded on first use.
class MediaCache {
public:
    // Keeps references, so the cache must not outlive the package or the selection;
    // append_package_content holds it on its stack for one call.
    MediaCache(const ModPackage& package, const ModSelection& selection) : package_(package), selection_(selection) {}

    bool load(const ModResource& resource, Media& bytes, std::string& error)
    {
        const auto key = std::make_pair(resource.feature, resource.id);
        if (const auto found = loaded_.find(key); found != loaded_.end()) {
            bytes = found->second;
            return true;
        }
        const std::filesystem::path path = effective_resource_path(package_, selection_, resource.feature, resource.id, {});
        // A failed load is not stored, so a later use of the resource tries again and reports its
        // own error.
        if (!load_mod_media(path, resource.format, resource.size, resource.sha256, bytes, &error))
            return false;
        loaded_.emplace(key, bytes);
        return true;
    }

private:
    const ModPackage& package_;
    const ModSelection& selection_;
    std::map<std::pair<std::string, std::string>, Media> loaded_;
};

// A package that is not active counts as having the feature off.
bool named_feature_on(const ModContentScope& scope, const std::string& package_id, const std::string& feature_id)
{
    const auto active = scope.active.find(package_id);
    if (active == scope.active.end())
        return false;
    return feature_enabled_in(*active->second, selection_of(scope.selections, package_id), feature_id);
}

bool overlay_applies(const ModPackage& package, const ModSelection& selection, const ModContentScope& scope,
                     const ModOverlay& overlay)
{
    // With omit_prepared, a package whose prepare is not empty loses its resource-backed overlays,
    // while overlays with their own file still go through the tests below.
    if (!overlay.resource.empty() && scope.omit_prepared && !package.prepare.empty())
        return false;
    if (!feature_enabled_in(package, selection, overlay.feature) ||
        !conditions_match(package, selection, overlay.feature, overlay.conditions))
        return false;
    // The named feature's state must equal the wanted one, so a condition with
    // when_feature_enabled false also holds when the named package is not active.
    return !overlay.has_when_feature ||
           named_feature_on(scope, overlay.when_feature_package, overlay.when_feature_feature) ==
               overlay.when_feature_enabled;
}

bool overlay_payload(const ModPackage& package, const ModOverlay& overlay, MediaCache& media,
                     std::vector<uint8_t>& payload, std::string& error)
{
    if (overlay.resource.empty())
        return read_file(overlay.file, payload, &error);
    const ModResource* resource = find_resource(package, overlay.feature, overlay.resource);
    Media bytes;
    // The offset is tested before it is subtracted, so the difference cannot wrap: in a 100-byte
    // medium, offset 90 and size 20 fail because only 10 bytes are left.
    if (resource && media.load(*resource, bytes, error) && overlay.resource_offset <= bytes->size() &&
        overlay.size <= bytes->size() - overlay.resource_offset) {
        const auto from = bytes->begin() + std::ptrdiff_t(overlay.resource_offset);
        payload.assign(from, from + std::ptrdiff_t(overlay.size));
        return true;
    }
    // A message from load is kept; the general text covers an unknown resource and a slice outside
    // the medium.
    if (error.empty())
        error = "overlay resource is unavailable or out of bounds";
    return false;
}

void overlays(const ModPackage& package, const ModSelection& selection, const ModContentScope& scope,
              MediaCache& media, ModResolution& plan)
{
    std::vector<const ModOverlay*> applying;
    for (const ModOverlay& overlay : package.overlays)
        if (overlay_applies(package, selection, scope, overlay))
            applying.push_back(&overlay);
    // A stable sort keeps overlays of equal order as the package lists them. Plan order has
    // meaning later: check_overlays keeps the earlier of two that collide.
    std::stable_sort(applying.begin(), applying.end(),
                     [](const ModOverlay* a, const ModOverlay* b) { return a->order < b->order; });
    for (const ModOverlay* overlay : applying) {
        std::vector<uint8_t> payload;
        std::string error;
        // A failing overlay adds an error and is skipped, so one pass gathers the errors of the
        // others as well.
        if (!overlay_payload(package, *overlay, media, payload, error)) {
            plan.errors.push_back(owner(package, overlay->feature) + ": " + error);
            continue;
        }
        // Covers both payload sources: the digest belongs to the slice that goes on the disc, not
        // to the whole resource it was cut from.
        if (payload.size() != overlay->size ||
            fingerprint_text({reinterpret_cast<const char*>(payload.data()), payload.size()}) != overlay->sha256) {
            plan.errors.push_back(owner(package, overlay->feature) + ": overlay payload changed after installation");
            continue;
        }
        plan.overlays.push_back({overlay->target, overlay->offset, std::move(payload), overlay->sha256,
                                 overlay->expected_sha256, package.id, overlay->feature});
    }
}

void plugins(const ModPackage& package, const ModSelection& selection, ModResolution& plan)
{
    std::vector<const ModPlugin*> applying;
    for (const ModPlugin& plugin : package.plugins)
        if (feature_enabled_in(package, selection, plugin.feature) &&
            conditions_match(package, selection, plugin.feature, plugin.conditions))
            applying.push_back(&plugin);
    // The order decides who wins a shared id, because check_plugins keeps the first claim it
    // meets.
    std::stable_sort(applying.begin(), applying.end(),
                     [](const ModPlugin* a, const ModPlugin* b) { return a->order < b->order; });
    for (const ModPlugin* plugin : applying) {
        // An id that is not registered becomes an error in the plan instead of an entry.
        if (mod_plugin_registered(plugin->id))
            plan.plugins.push_back({plugin->id, package.id, plugin->feature, plugin->netplay_local_view,
                                    plugin->netplay_input, plugin->netplay_host_output});
        else
            plan.errors.push_back(owner(package, plugin->feature) + ": trusted plugin is unavailable: " + plugin->id);
    }
}

void resources(const ModPackage& package, const ModSelection& selection, const ModContentScope& scope,
               MediaCache& media, ModResolution& plan)
{
    if (scope.omit_prepared && !package.prepare.empty())
        return;
    for (const ModResource& resource : package.resources) {
        // input_only resources stay out of the plan, but overlay_payload does not test that flag,
        // so an overlay can still take its slice from one.
        if (resource.input_only || !feature_enabled_in(package, selection, resource.feature))
            continue;
        const std::filesystem::path fallback =
            scope.manager.generated_resource_default(package.id, resource.feature, resource.id);
        std::filesystem::path path = effective_resource_path(package, selection, resource.feature, resource.id, fallback);
        // An optional resource without a path is left out quietly; a required one becomes an
        // error.
        if (path.empty()) {
            if (resource.required)
                plan.errors.push_back(owner(package, resource.feature) + ": required resource not selected: " +
                                      resource.id);
            continue;
        }
        ModResolution::Resource chosen{package.id, resource.feature, resource.id, std::move(path),
                                       resource.format, resource.sha256, nullptr};
        // A resource without a digest enters the plan with null bytes, so code that reads the plan
        // must expect that and has the path to go by. With a digest, bytes is the shared medium
        // from the cache.
        if (!resource.sha256.empty()) {
            std::string error;
            if (!media.load(resource, chosen.bytes, error)) {
                plan.errors.push_back(owner(package, resource.feature) + ": " + resource.id + ": " + error);
                continue;
            }
        }
        plan.resources.push_back(std::move(chosen));
    }
}

}  // namespace

void append_package_content(const ModPackage& package, const ModSelection& selection, const ModContentScope& scope,
                            ModResolution& plan)
{
    // One cache serves both overlays and resources. Overlays copy their slice, while a planned
    // resource holds a shared pointer, so its bytes stay available after the cache is gone.
    MediaCache media(package, selection);
    overlays(package, selection, scope, media, plan);
    plugins(package, selection, plan);
    resources(package, selection, scope, media, plan);
}

}  // namespace VelmoraV4
