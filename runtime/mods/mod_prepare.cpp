// Resource preparation: compiled-in preparers build a package's content on the user's machine from
// files the user chose, before the selection is resolved. The run is one transaction on the
// selection: every produced file is recorded in a working copy, which replaces the selection only
// when every preparer succeeded and declared exactly what it produced.
#include "host/launch_timing.h"
#include "psx/mod_package.h"
#include "psx/mod_registry.h"
#include "psx/mod_values.h"

#include <exception>
#include <stdexcept>

namespace fs = std::filesystem;

namespace VelmoraV4 {

namespace {

// A legacy feature has no switch of its own and follows the package's enabled flag. For the others
// a stored choice counts only when enabled_explicit is set. A stored entry with enabled false and
// enabled_explicit false is therefore ignored, and the feature is on if default_enabled is true.
bool feature_on(const ModFeature& feature, const ModSelection& selection)
{
    if (feature.legacy)
        return selection.enabled;
    const auto chosen = selection.features.find(feature.id);
    if (chosen != selection.features.end() && chosen->second.enabled_explicit)
        return chosen->second.enabled;
    return feature.default_enabled;
}

// A package with an empty target list matches no game, so prepare_resources skips it; a package
// meant for every game has to list "*".
bool targets_game(const ModPackage& package, const std::string& game_id)
{
    for (const ModTarget& target : package.targets)
        if (target.game_id == "*" || target.game_id == game_id)
            return true;
    return false;
}

// Cancellation travels as an exception, so it takes the same way out as a failed preparer:
// prepare_resources catches it, reports the text and returns false. With an empty progress
// function the step cannot be canceled here.
void ask_progress(const ModPrepareProgress& progress, const std::string& text)
{
    if (progress && !progress(-1.0f, text))
        throw std::runtime_error("Preparation canceled.");
}

}  // namespace

bool ModPackageManager::prepare_resources(const std::string& game_id, const fs::path& disc_path,
                                          const fs::path& output_folder, std::string* error, bool alternate,
                                          const ModPrepareProgress& progress)
{
    try {
        // Two views of the selection are in use. The effective one decides which features are on,
        // while the working copy starts from the stored selections, so a successful run adds
        // resource paths and does not write effective values back.
        const std::map<std::string, ModSelection> effective = effective_selections(nullptr, nullptr, nullptr);
        std::map<std::string, ModSelection> working = selections;
        for (const auto& [id, versions] : catalog) {
            const ModPackage* package = selected_package(id);
            if (!package || package->prepare.empty() || !targets_game(*package, game_id))
                continue;
            const auto found = effective.find(id);
            const ModSelection entry = found == effective.end() ? ModSelection{} : found->second;
            for (const ModFeature& feature : package->features) {
                if (!feature_on(feature, entry))
                    continue;
                // The lookup sits inside the feature loop, after the feature_on test, so a missing
                // preparer is an error only when the package has a feature that is switched on.
                const MediaPreparer* preparer = mod_media_preparer(package->prepare);
                if (!preparer)
                    throw std::runtime_error(package->name + ": media preparer is not installed");
                ask_progress(progress, "Preparing " + feature.name);

                ModPrepareContext context;
                context.package = package;
                context.feature = feature.id;
                context.disc_path = disc_path;
                context.output_folder = output_folder;
                context.base_folder = root.parent_path();
                context.progress = progress;
                for (const ModResource& resource : package->resources) {
                    if (resource.feature != feature.id || !resource.input_only)
                        continue;
                    // An optional input without a file still reaches the preparer, as an empty
                    // path under its resource id; a required one stops the whole run.
                    fs::path path = feature_resource_path(id, feature.id, resource.id);
                    if (path.empty() && resource.required)
                        throw std::runtime_error(package->name + ": select " + resource.label);
                    context.inputs[resource.id] = std::move(path);
                }

                // The registry accepts a preparer whose alternate function is empty. The test of
                // run below turns a request for it into an ordinary failure instead of a call
                // through an empty function.
                const ModPreparerFunction& run = alternate ? preparer->prepare_alternate : preparer->prepare;
                std::map<std::string, fs::path> outputs;
                std::string message;
                bool ok = false;
                {
                    // The inner block ends the timing span before the outputs are checked, so it
                    // covers the preparer alone. If the preparer throws, set_completed is not
                    // reached.
                    HostLaunchTimingScope span(kLaunchMediaProvider, id.c_str(), feature.id.c_str());
                    ok = run && run(context, outputs, message);
                    span.set_completed(ok);
                }
                if (!ok)
                    throw std::runtime_error(package->name + ": " + message);

                for (const auto& [name, path] : outputs) {
                    // The output's name must be the id of a resource of this feature that is not
                    // an input and has a hash on record. One stray name fails the run, because
                    // nothing in the manifest describes that file.
                    const ModResource* declared = find_resource(*package, feature.id, name);
                    if (!declared || declared->input_only || declared->sha256.empty())
                        throw std::runtime_error("preparer returned an undeclared or unverified output");
                    working[id].features[feature.id].resources[name] = path.string();
                }
                for (const ModResource& resource : package->resources)
                    if (resource.feature == feature.id && !resource.input_only && resource.required &&
                        outputs.count(resource.id) == 0)
                        throw std::runtime_error(package->name + ": preparer omitted " + resource.label);
            }
        }
        ask_progress(progress, "Verifying prepared content");
        selections = std::move(working);
        return true;
    } catch (const std::exception& e) {
        // The selections are untouched at this point, since all changes went to the working copy.
        // Files that earlier preparers wrote stay where they are.
        if (error)
            *error = e.what();
        return false;
    }
}

}  // namespace VelmoraV4
