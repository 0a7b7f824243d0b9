// The own-view netplay plan: without agreed content each peer keeps only the features whose
// plug-ins draw its own view, read its own input or feed host-side output, and that change nothing
// of the game or the disc. Also the questions about the committed plan that sessions ask: its
// fingerprint and the savestate scope.
#include "mod_netplay.h"

#include "mod_runtime_state.h"
#include "psx/mod_api.h"
#include "psx/mod_runtime.h"
#include "psx/mod_values.h"

#include <algorithm>
#include <cstdio>
#include <map>

namespace VelmoraV4 {

namespace {

constexpr uint32_t kImmediateGroups = 64;

// The package is later recovered by cutting at the first slash, so a package id must not contain
// one.
std::string key_of(const std::string& package, const std::string& feature) { return package + "/" + feature; }

// Upper-case digits are refused too: a fingerprint has one spelling, and scopes are compared as
// text.
bool lower_hex64(const std::string& text)
{
    return text.size() == 64 &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The selection with every feature outside the list switched off (legacy features keep theirs).
std::map<std::string, ModSelection> view_selections(const ModPackageManager& manager,
                                                    const std::vector<std::string>& keep)
{
    // Works on a copy; the caller decides when it replaces the manager's selections.
    std::map<std::string, ModSelection> selections = manager.selections;
    for (const auto& [id, versions] : manager.catalog) {
        const ModPackage* package = manager.selected_package(id);
        if (!package)
            continue;
        for (const ModFeature& feature : package->features) {
            // The binary search needs keep in ascending order, which
            // mod_runtime_netplay_view_features provides by walking a std::map.
            if (feature.legacy || std::binary_search(keep.begin(), keep.end(), key_of(id, feature.id)))
                continue;
            // Indexing creates missing entries, so a feature the player never touched also gets an
            // explicit "off".
            ModFeatureSelection& choice = selections[id].features[feature.id];
            choice.enabled = false;
            choice.enabled_explicit = true;
        }
    }
    return selections;
}

// Failure here means playing without mods, not refusing the session: the plan is cleared and the
// caller still returns true.
void own_view_unavailable(const std::string& reason, std::string& error)
{
    std::fprintf(stderr, "velmora: netplay own-view mods unavailable (%s)\n", reason.c_str());
    mod_runtime_clear_for_netplay(&error);
}

}  // namespace

std::vector<std::string> mod_runtime_netplay_view_features(const ModResolution& plan)
{
    std::map<std::string, bool> verdicts;
    for (const ModResolution::Plugin& p : plan.plugins) {
        const bool own_view = p.netplay_local_view || p.netplay_input || p.netplay_host_output;
        // One plug-in that does not qualify spoils its feature: emplace leaves an existing verdict
        // alone, and the AND below can only turn it false.
        const auto [it, added] = verdicts.emplace(key_of(p.package_id, p.feature_id), own_view);
        if (!added)
            it->second = it->second && own_view;
    }
    // A write or an overlay disqualifies its feature even when all of its plug-ins are own-view.
    for (const ModResolution::Write& w : plan.writes)
        verdicts[key_of(w.package_id, w.feature_id)] = false;
    for (const ModResolution::Overlay& o : plan.overlays)
        verdicts[key_of(o.package_id, o.feature_id)] = false;
    for (const ModResolution::DerivedDisc& d : plan.derived_discs)
        verdicts[key_of(d.package_id, "*")] = false;
    std::vector<std::string> keys;
    for (const auto& [key, own_view] : verdicts) {
        if (!own_view)
            continue;
        const std::string package = key.substr(0, key.find('/'));
        if (!verdicts.count(key_of(package, "*")))
            keys.push_back(key);
    }
    return keys;
}

bool mod_runtime_commit_netplay_view(const std::string& disc_path, std::string& error)
{
    // A registered profile takes the ordinary netplay commit instead of the own-view subset.
    if (psx_mod_netplay_profile())
        return mod_runtime_commit_netplay(disc_path, error);
    std::string cleared;
    // Clearing comes first, so the early returns below leave no earlier plan in force. Its message
    // is dropped because this is the expected start.
    mod_runtime_clear_for_netplay(&cleared);
    RuntimeMods& mods = mod_runtime_state();
    if (!mods.initialized)
        return true;
    try {
        // The disc is measured again only when the path changes. A failed measurement stores an
        // empty hash, so the previous disc's hash is never paired with the new path.
        if (std::filesystem::path(disc_path) != mods.disc_path) {
            std::string hash;
            if (!measured_disc_digest(disc_path, hash, nullptr))
                hash.clear();
            mods.disc_path = disc_path;
            mods.disc_sha256 = hash;
        }
        // The plan is resolved twice: first with the player's own selection to learn which
        // features qualify, then with all other non-legacy features switched off.
        const ModResolution plan = mods.manager.resolve(mods.game_id, mods.exe_sha256, mods.disc_sha256, false);
        const std::vector<std::string> keep = plan.ok ? mod_runtime_netplay_view_features(plan)
                                                      : std::vector<std::string>{};
        if (keep.empty())
            return true;
        std::map<std::string, ModSelection> own = view_selections(mods.manager, keep);
        // The manager resolves from its own selections, so the reduced set is swapped in for one
        // call. Both the normal and the throwing path swap it back, or the player's choices would
        // be lost.
        std::swap(mods.manager.selections, own);
        ModResolution view;
        try {
            view = mods.manager.resolve(mods.game_id, mods.exe_sha256, mods.disc_sha256, false);
        } catch (...) {
            std::swap(mods.manager.selections, own);
            throw;
        }
        std::swap(mods.manager.selections, own);
        std::string reason;
        if (!install_plan(std::move(view), false, false, &reason)) {
            own_view_unavailable(reason, error);
            return true;
        }
        // Set only after the install succeeded; the two activity questions below rely on it
        // together with committed.ok.
        mods.netplay_view = true;
        for (const std::string& key : keep)
            std::printf("velmora: netplay keeps %s for this player's own view only\n", key.c_str());
        std::fflush(stdout);
        error.clear();
    } catch (const std::exception& e) {
        // Exceptions from measuring, resolving or installing end up here, after the selections
        // have been restored.
        own_view_unavailable(e.what(), error);
    }
    return true;
}

bool mod_runtime_netplay_view_active()
{
    const RuntimeMods& mods = mod_runtime_state();
    return mods.committed.ok && mods.netplay_view && !mods.committed.plugins.empty();
}

bool mod_runtime_netplay_input_active()
{
    const RuntimeMods& mods = mod_runtime_state();
    return mods.committed.ok && mods.netplay_view &&
           std::any_of(mods.committed.plugins.begin(), mods.committed.plugins.end(),
                       [](const ModResolution::Plugin& p) { return p.netplay_input; });
}

// The reference points into the shared state, so a caller that needs the value past the next
// commit must copy it.
const std::string& mod_runtime_fingerprint() { return mod_runtime_state().committed.fingerprint; }

// True with an empty scope means the state is tied to no particular content; false means it must
// not be saved or loaded now.
bool mod_runtime_savestate_scope(std::string& scope, std::string* error)
{
    scope.clear();
    if (error)
        error->clear();
    const RuntimeMods& mods = mod_runtime_state();
    const auto refuse = [&](const char* message) {
        if (error)
            *error = message;
        return false;
    };
    if (!mods.initialized) {
        // An empty root means no mod catalog was set up, which is fine; a root without
        // initialisation is refused.
        if (mods.manager.root.empty())
            return true;
        return refuse("Save-state mod catalog is unavailable");
    }
    if (!mods.plan_committed)
        return refuse("Save-state content plan has not been committed");
    // The flag recorded at install: committed.packages points into a catalog that a rescan or a
    // netplay restore may have replaced since.
    if (!mods.committed_isolated_packages.empty()) {
        const ModResolution& plan = mods.committed;
        if (!plan.ok || !lower_hex64(plan.fingerprint) || !netplay_resources_verified(plan.resources, nullptr))
            return refuse("Isolated save states require a verified content plan");
        // With isolated packages the scope is the fingerprint of the entire plan, not just of
        // those packages.
        scope = plan.fingerprint;
    }
    if (g_psx_mod_immediate_live) {
        std::string text = "velmora/fixed-immediates/v1\n" + scope + "\n";
        // The comma after each number keeps the list unambiguous: 1 then 12 gives "1,12,", while
        // 11 then 2 gives "11,2,". The hash then replaces the plain scope.
        for (uint32_t group = 0; group < kImmediateGroups; ++group)
            text += std::to_string(psx_mod_immediate_select(group)) + ",";
        scope = fingerprint_text(text);
    }
    return true;
}

}  // namespace VelmoraV4
