// Which mod plan a peer commits for a netplay match, and the fingerprints that make the peers'
// plans comparable: the title profile's plan with its agreed settings, the host's offered plan,
// the own selection for a direct match, and the restore of the offline selection afterwards.
// The lobby's capabilities come from the peer: every text is read bounded by its field.
#include "mod_netplay.h"

#include "mod_runtime_state.h"
#include "psx/lobby.h"
#include "psx/mod_registry.h"
#include "psx/mod_runtime.h"
#include "psx/mod_values.h"

#include <cstdio>
#include <cstring>
#include <optional>

namespace VelmoraV4 {

namespace {

bool s_content_negotiation = false;
// Empty means there is nothing to compare, and mod_runtime_verify_session_plan_fp then passes. A
// plan offered by a host puts the host's fingerprint here, a direct match this machine's own.
std::string s_session_plan_fp;
// The catalog as it was before the first successful netplay commit. Its being set is what tells
// mod_runtime_end_netplay that there is a selection to bring back.
std::optional<ModPackageManager> s_offline_manager;

constexpr int kMaxOfferedPackages = PSX_LOBBY_MAX_MODS;
// Switching features off can cascade through requirements; the passes end at this many.
constexpr int kSwitchOffPasses = 8;

// Returns false so that callers can report and leave in one statement. The message goes into
// last_error even when the caller passes no error string.
bool fail(std::string* error, const std::string& message)
{
    mod_runtime_state().last_error = message;
    if (error)
        *error = message;
    return false;
}

template <size_t N>
std::string field_text(const char (&field)[N])
{
    // A field filled to its last byte has no terminator, so the length is bounded by the array and
    // not searched for beyond it.
    return std::string(field, strnlen(field, N));
}

std::vector<std::string> split(const std::string& text, char separator)
{
    // Keeps empty parts: "a,,b" gives three, and an empty text gives one empty part. A trailing
    // separator therefore yields an empty last part, which feat_csv_apply_options allows for.
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            return parts;
        start = end + 1;
    }
}

// Such a package has a single legacy feature and is switched as a whole with set_enabled; the
// feature list in the offer is not consulted for it.
bool legacy_only(const ModPackage& package) { return package.features.size() == 1 && package.features[0].legacy; }

// The offered packages of valid capabilities: false for more than the record can hold.
bool offered_packages(const PsxLobbyMatchCaps& caps, int& count, std::string* error)
{
    count = caps.mod_count;
    if (count > kMaxOfferedPackages)
        return fail(error, "Netplay mod plan lists " + std::to_string(count) + " packages; at most " +
                               std::to_string(kMaxOfferedPackages) + " are allowed");
    return true;
}

// Null and not-valid capabilities are treated alike, as no offer.
bool caps_valid(const PsxLobbyMatchCaps* caps) { return caps && caps->valid != 0; }

struct OfferedPackage {
    std::string id, version, features;
};

// count has to come from offered_packages, which keeps it within the mods array. Zero or less
// gives an empty list.
std::vector<OfferedPackage> read_offer(const PsxLobbyMatchCaps& caps, int count)
{
    std::vector<OfferedPackage> out;
    for (int i = 0; i < count; ++i)
        out.push_back({field_text(caps.mods[i].id), field_text(caps.mods[i].ver), field_text(caps.mods[i].feats)});
    return out;
}

// The pointer leads into offer and holds only while that vector is unchanged. Null means the host
// does not use the package.
const OfferedPackage* find_offered(const std::vector<OfferedPackage>& offer, const std::string& id)
{
    for (const OfferedPackage& p : offer)
        if (p.id == id)
            return &p;
    return nullptr;
}

// The settings of the profile's settings feature for the plan, agreed with the offer when it
// governs, and their fingerprint.
bool prepare_profile_settings(const VIDOdeNetplayProfile& profile, const PsxLobbyMatchCaps* caps, ModResolution& plan,
                              std::string& fingerprint, std::string* error)
{
    RuntimeMods& mods = mod_runtime_state();
    if (!mods.initialized)
        return fail(error, "Title netplay settings catalog is not initialized");
    fingerprint.clear();
    // A profile without a settings package succeeds with an empty fingerprint, which
    // mod_runtime_commit_netplay takes as having no settings to agree on.
    if (!profile.settings_package)
        return true;
    const std::string package_id = profile.settings_package;
    const std::string feature_id = profile.settings_feature;
    const ModPackage* package = mods.manager.selected_package(package_id);
    if (!package || !mods.manager.selected_feature(package_id, feature_id))
        return fail(error, "Title netplay settings feature is not installed");
    // All changes are made on a copy. The player's own catalog stays as it is, and only the plan
    // and the fingerprint carry the result out.
    ModPackageManager copy = mods.manager;
    std::string message;
    if (!copy.set_feature_enabled(package_id, feature_id, true, &message))
        return fail(error, message);

    int count = 0;
    if (caps_valid(caps) && !offered_packages(*caps, count, error))
        return false;
    // With a valid offer of at least one package the host's values rule; otherwise this machine's
    // own settings do.
    const bool governs = caps_valid(caps) && count > 0;
    std::string features;
    if (governs) {
        const std::vector<OfferedPackage> offer = read_offer(*caps, count);
        // Package id and version must both match, as option names and defaults belong to one
        // version and other ones would give another fingerprint.
        if (count != 1 || offer[0].id != package_id || offer[0].version != package->version)
            return fail(error, "Title netplay profile accepts only its declared settings package");
        features = offer[0].features;
        // Exactly one feature token is accepted, such as "view=size~2+side~left"; a comma would
        // mean a second one.
        if (features.find(',') != std::string::npos || feat_token_split(features).first != feature_id)
            return fail(error, "Title netplay profile accepts only its declared settings feature");
    }
    for (const ModOption& option : package->options) {
        if (option.feature != feature_id)
            continue;
        // Under an offer every option first goes to its default, so one the host left out does not
        // take on this machine's private choice and make the peers differ.
        const std::string value = governs ? option.default_value
                                          : mods.manager.feature_option_value(package_id, feature_id, option.id);
        if (!copy.set_feature_option(package_id, feature_id, option.id, value, &message))
            return fail(error, message);
    }
    // Comes after the loop above, since the offered values have to replace the defaults.
    if (governs && !feat_csv_apply_options(copy, package_id, feature_id, features, &message))
        return fail(error, message);

    ModSelection selection;
    selection.version = package->version;
    ModFeatureSelection& settings = selection.features[feature_id];
    settings.enabled = true;
    settings.enabled_explicit = true;
    // Read back from the copy, so the plan and the fingerprint hold the values as the catalog
    // reports them after all changes.
    for (const ModOption& option : package->options)
        if (option.feature == feature_id)
            settings.values[option.id] = copy.feature_option_value(package_id, feature_id, option.id);
    // Every peer has to build this text byte for byte the same; any change to its layout changes
    // all settings fingerprints and parts peers that have it from those that do not.
    std::string text = "psx-trusted-settings-v1\n" + package_id + "\n" + package->version + "\n" + feature_id + "\n";
    for (const auto& [option, value] : settings.values)
        text += option + "=" + value + "\n";
    plan.selections[package_id] = std::move(selection);
    fingerprint = fingerprint_text(text);
    return true;
}

// The catalog and session fingerprint as they were before a commit that may fail.
struct KeptCatalog {
    ModPackageManager manager;
    std::string session_plan_fp;

    // Puts back the catalog and the session fingerprint, not last_error, so the message of the
    // failure survives. It copies, leaving the kept state intact.
    void restore()
    {
        mod_runtime_state().manager = manager;
        s_session_plan_fp = session_plan_fp;
    }
};

// Switches off every feature the host does not use, until no enable state changes.
bool switch_off_unused(const std::vector<OfferedPackage>& offer, std::string* error)
{
    ModPackageManager& manager = mod_runtime_state().manager;
    // The ids are collected first so that no iterator into the catalog is held while the manager
    // is being changed.
    std::vector<std::string> ids;
    for (const auto& [id, versions] : manager.catalog)
        ids.push_back(id);
    // A switch-off that is refused is tried again in the next pass if something else changed. If A
    // cannot go while B is on, the first pass switches off only B and the second one A.
    for (int pass = 0; pass < kSwitchOffPasses; ++pass) {
        bool changed = false;
        for (const std::string& id : ids) {
            const ModPackage* package = manager.selected_package(id);
            if (!package)
                continue;
            const OfferedPackage* offered = find_offered(offer, id);
            std::string message;
            if (legacy_only(*package)) {
                // For a legacy package being in the offer is enough to be wanted, so this can also
                // switch one on.
                const bool want = offered != nullptr;
                if (manager.feature_enabled(id, package->features[0].id) == want)
                    continue;
                if (manager.set_enabled(id, want, &message))
                    changed = true;
                else if (want)
                    return fail(error, message);
                continue;
            }
            for (const ModFeature& feature : package->features) {
                const bool want = offered && feat_csv_wants(offered->features, feature.id);
                if (manager.feature_enabled(id, feature.id) == want)
                    continue;
                if (manager.set_feature_enabled(id, feature.id, want, &message))
                    changed = true;
                else if (want)
                    return fail(error, message);
            }
        }
        // Without any change another pass would meet the same refusals.
        if (!changed)
            break;
    }
    return true;
}

// Runs after switch_off_unused and makes sure that every offered package is present, has the named
// features on and carries the host's option values. It changes the live catalog as it goes; on
// false the caller restores it.
bool switch_on_offered(const std::vector<OfferedPackage>& offer, std::string* error)
{
    ModPackageManager& manager = mod_runtime_state().manager;
    for (const OfferedPackage& offered : offer) {
        if (offered.id.empty())
            continue;
        const ModPackage* package = manager.selected_package(offered.id);
        if (!package)
            return fail(error, offered.id + " is not installed");
        std::string message;
        if (legacy_only(*package)) {
            if (!manager.set_enabled(offered.id, true, &message))
                return fail(error, message);
            continue;
        }
        // An empty list names no features and stands for all of them, so there is nothing to
        // check. Otherwise each token must name a known feature: the loop below goes over the
        // installed features only and would pass over an unknown name without a word.
        if (!offered.features.empty())
            for (const std::string& token : split(offered.features, ',')) {
                const std::string feature = feat_token_split(token).first;
                if (!manager.selected_feature(offered.id, feature))
                    return fail(error, offered.id + ": unknown netplay feature " + feature);
            }
        for (const ModFeature& feature : package->features) {
            const bool want = feat_csv_wants(offered.features, feature.id);
            // Unwanted features are switched off here as well, and a refusal counts only for
            // wanted ones.
            if (!manager.set_feature_enabled(offered.id, feature.id, want, &message) && want)
                return fail(error, message);
            if (want && !feat_csv_apply_options(manager, offered.id, feature.id, offered.features, error))
                return false;
        }
    }
    return true;
}

// Keeps only the first catalog. On a second commit in the same session the kept one already
// carries the host's choices, and storing it would lose the player's own selection.
void keep_offline(KeptCatalog& kept)
{
    if (!s_offline_manager)
        s_offline_manager = std::move(kept.manager);
}

}  // namespace

std::pair<std::string, std::string> feat_token_split(const std::string& token)
{
    // Splits at the first '=': "hud=size~2+pos~left" becomes "hud" and "size~2+pos~left". A token
    // without one is a feature with no assignments.
    const size_t eq = token.find('=');
    if (eq == std::string::npos)
        return {token, {}};
    return {token.substr(0, eq), token.substr(eq + 1)};
}

// Applies the assignments of one feature from an offer such as "hud=size~2+pos~left,fx": for hud
// it sets size to 2 and pos to left, for fx nothing. The first token with assignments for the
// feature is used and later ones are not read. Options set before a failure stay set, so callers
// work on a copy or restore the catalog.
bool feat_csv_apply_options(ModPackageManager& catalog, const std::string& package_id, const std::string& feature_id,
                            const char* features, std::string* error)
{
    if (!features || !*features)
        return true;
    for (const std::string& token : split(features, ',')) {
        const auto [feature, assignments] = feat_token_split(token);
        if (feature != feature_id || assignments.empty())
            continue;
        const std::vector<std::string> parts = split(assignments, '+');
        for (size_t i = 0; i < parts.size(); ++i) {
            const std::string& part = parts[i];
            // Allows for one trailing '+'. An empty part elsewhere has no '~' and is reported as
            // malformed.
            if (part.empty() && i + 1 == parts.size())
                break;
            // The first '~' ends the option name, so the value may contain further ones but no ','
            // or '+', which are split off before.
            const size_t tilde = part.find('~');
            if (tilde == std::string::npos || tilde == 0)
                return fail(error, package_id + "/" + feature_id + ": malformed option in netplay mod plan");
            const std::string option = part.substr(0, tilde);
            std::string message;
            if (!catalog.set_feature_option(package_id, feature_id, option, part.substr(tilde + 1), &message))
                return fail(error, !message.empty() ? message
                                                    : package_id + "/" + feature_id +
                                                          ": unsupported netplay option " + option);
        }
        return true;
    }
    return true;
}

bool feat_csv_apply_options(ModPackageManager& catalog, const std::string& package_id, const std::string& feature_id,
                            const std::string& features, std::string* error)
{
    return feat_csv_apply_options(catalog, package_id, feature_id, features.c_str(), error);
}

bool feat_csv_wants(const std::string& features, const std::string& feature_id)
{
    // An empty list means every feature of the package, not none. Callers have to check separately
    // whether the package was offered at all.
    if (features.empty())
        return true;
    for (const std::string& token : split(features, ','))
        if (feat_token_split(token).first == feature_id)
            return true;
    return false;
}

void mod_runtime_set_netplay_content_negotiation(bool on) { s_content_negotiation = on; }
bool mod_runtime_netplay_content_negotiation() { return s_content_negotiation; }

void mod_runtime_set_session_plan_fp(const std::string& fingerprint) { s_session_plan_fp = fingerprint; }
const std::string& mod_runtime_session_plan_fp() { return s_session_plan_fp; }

// After this mod_runtime_end_netplay has no selection to bring back and leaves the catalog as it
// stands.
void mod_runtime_drop_offline_catalog() { s_offline_manager.reset(); }

bool netplay_resources_verified(const std::vector<ModResolution::Resource>& resources, std::string* error)
{
    // Goes by the recorded values: each resource needs a nonzero size and a hash of 64 characters.
    // An empty list passes. The message goes only to error, not to last_error.
    for (const ModResolution::Resource& r : resources)
        if (!r.bytes || r.sha256.size() != 64) {
            if (error)
                *error = r.package_id + "/" + r.feature_id +
                         ": netplay requires a verified size and SHA-256 for resource " + r.id;
            return false;
        }
    return true;
}

std::string mod_runtime_plan_fingerprint_portable()
{
    const RuntimeMods& mods = mod_runtime_state();
    if (!mods.initialized)
        return {};
    // Resolves anew on each call, so the result follows the catalog as it is now and not the
    // committed plan. An empty string means there is no fingerprint that could be compared with a
    // peer's.
    const ModResolution plan = mods.manager.resolve(mods.game_id, mods.exe_sha256, mods.disc_sha256, false);
    if (!plan.ok || !netplay_resources_verified(plan.resources, nullptr))
        return {};
    return plan.fingerprint;
}

bool mod_runtime_verify_session_plan_fp(std::string* error)
{
    if (s_session_plan_fp.empty())
        return true;
    const std::string here = mod_runtime_plan_fingerprint_portable();
    // An empty local fingerprint counts as a mismatch, since the session has one to meet.
    if (!here.empty() && here == s_session_plan_fp)
        return true;
    if (error) {
        *error = "this machine resolves the session's mods differently from the host";
        // The first 16 characters are enough to tell the two apart in a message.
        if (!here.empty())
            *error += " (host " + s_session_plan_fp.substr(0, 16) + ", here " + here.substr(0, 16) + ")";
    }
    return false;
}

bool mod_runtime_netplay_settings_fingerprint(const PsxLobbyMatchCaps* caps, std::string& fingerprint,
                                              std::string* error)
{
    fingerprint.clear();
    const VIDOdeNetplayProfile* profile = psx_mod_netplay_profile();
    // Stricter than the commit: here an offer with exactly one package is required, while
    // prepare_profile_settings would fall back to this machine's own settings without one.
    if (!profile || !profile->settings_package || !caps_valid(caps) || caps->mod_count != 1)
        return fail(error, "Title netplay settings offer is missing");
    try {
        // The scratch plan is thrown away; only the fingerprint is wanted, and nothing is
        // committed.
        ModResolution scratch;
        return prepare_profile_settings(*profile, caps, scratch, fingerprint, error);
    } catch (const std::exception& e) {
        fingerprint.clear();
        return fail(error, e.what());
    }
}

// Brings the runtime to a session without mods. The catalog and the session fingerprint are left
// alone, so the player's selection is still there, and the result is true on every return.
bool mod_runtime_clear_for_netplay(std::string* error)
{
    mod_reset_plugin_sessions();
    psx_mod_netplay_set_active(0);
    psx_mod_netplay_set_options_identity("");
    RuntimeMods& mods = mod_runtime_state();
    if (mods.initialized) {
        clear_committed_plan(mods);
        // The empty plan counts as committed.
        mods.plan_committed = true;
        mods.display_plan = ModResolution{};
        mods.effective_disc_path.clear();
        mods.main_writes_done = false;
        mod_main_writes_arm();
        mods.disc_patches_enabled = false;
        mods.disc_plan_rejected = false;
        mods.netplay_view = false;
        mods.last_error.clear();
        std::printf("velmora: mods cleared for netplay (vanilla session)\n");
        std::fflush(stdout);
    }
    if (error)
        error->clear();
    return true;
}

bool mod_runtime_commit_netplay(const std::string& disc_path, std::string& error)
{
    // Clearing first means that a failure further down leaves a session without mods and not the
    // previous plan.
    mod_runtime_clear_for_netplay(&error);
    const VIDOdeNetplayProfile* profile = psx_mod_netplay_profile();
    // Without a title profile the cleared session is the result.
    if (!profile)
        return true;
    RuntimeMods& mods = mod_runtime_state();
    try {
        if (!mods.initialized || !mod_plugin_registered(profile->simulation_plugin))
            return fail(&error, "Title netplay simulation plugin is not registered");
        ModResolution plan;
        const PsxLobbyMatchCaps* caps = psx_lobby_match_caps();
        std::string settings_fp;
        if (!prepare_profile_settings(*profile, caps, plan, settings_fp, &error))
            return false;
        int count = 0;
        if (caps_valid(caps) && !offered_packages(*caps, count, &error))
            return false;
        const bool offered = caps_valid(caps) && count > 0;
        // The fingerprint worked out here from the offered values must equal the one the host
        // sent, which shows that both sides read the same settings.
        if (profile->settings_package && offered && settings_fp != field_text(caps->mod_plan_fp))
            return fail(&error, "Title netplay settings fingerprint does not match the host offer");
        bool demanded = false;
        // Asks the new plan and not the catalog, so under an offer the host's value decides
        // whether the renderer is needed.
        if (profile->renderer_option)
            demanded = mods.manager.feature_option_value(plan, profile->settings_package, profile->settings_feature,
                                                         profile->renderer_option) == profile->renderer_option_value;
        // The renderer plugin joins the plan when a netplay aspect is set or the option asks for
        // it, and only if the profile names one.
        const bool renderer = (psx_mod_netplay_aspect() != 0 || demanded) && profile->renderer_plugin;
        if (renderer && !mod_plugin_registered(profile->renderer_plugin))
            return fail(&error, "Title netplay renderer plugin is not registered");
        if (!profile->settings_package && offered)
            return fail(&error, "Title netplay profile does not accept package mod plans");
        if (!psx_mod_netplay_set_options_identity(settings_fp.c_str()))
            return fail(&error, "Title netplay settings identity is invalid");
        plan.ok = true;
        // The profile's version serves as the plan's fingerprint unless there are settings, in
        // which case the content identity takes its place.
        plan.fingerprint = profile->version;
        if (!settings_fp.empty()) {
            char identity[65];
            if (!psx_mod_netplay_content_identity("", identity))
                return false;
            plan.fingerprint = identity;
        }
        ModResolution::Plugin simulation;
        simulation.id = profile->simulation_plugin;
        simulation.package_id = profile->settings_package ? profile->settings_package : "";
        simulation.feature_id = profile->settings_feature ? profile->settings_feature : "";
        // The simulation plugin goes in first and the renderer, if needed, after it.
        plan.plugins.push_back(simulation);
        if (renderer) {
            ModResolution::Plugin view;
            view.id = profile->renderer_plugin;
            plan.plugins.push_back(view);
        }
        // Up to here the plan was a local; it is handed over only once every check has passed, and
        // netplay is marked active last.
        mods.disc_path = disc_path;
        mods.committed = std::move(plan);
        mods.plan_committed = true;
        mods.live_option_values.clear();
        // A profile's settings were compared above, so the check against a session fingerprint is
        // left with nothing to do.
        s_session_plan_fp.clear();
        psx_mod_netplay_set_active(1);
        std::printf("velmora: title netplay profile %s (%s)\n", profile->version, profile->simulation_plugin);
        std::fflush(stdout);
        return true;
    } catch (const std::exception& e) {
        return fail(&error, e.what());
    }
}

bool mod_runtime_commit_for_direct_netplay(const std::string& disc_path, std::string& error)
{
    if (psx_mod_netplay_profile())
        return mod_runtime_commit_netplay(disc_path, error);
    error.clear();
    RuntimeMods& mods = mod_runtime_state();
    if (!mods.initialized) {
        s_session_plan_fp.clear();
        return true;
    }
    // Declared outside the try so that the handler can reach it. It stays empty if copying the
    // catalog is what throws, and then nothing has been changed yet.
    std::optional<KeptCatalog> kept;
    try {
        kept.emplace(KeptCatalog{mods.manager, s_session_plan_fp});
        // Cleared before the commit, so that no fingerprint of an earlier session is in place
        // while it runs.
        s_session_plan_fp.clear();
        if (!mod_runtime_commit(disc_path, error, false)) {
            kept->restore();
            return false;
        }
        // Taken after the commit and stored as the session fingerprint, for comparison with the
        // other peer. A length other than 64, the empty string among them, means the mods cannot
        // be compared, and the commit is given up.
        const std::string portable = mod_runtime_plan_fingerprint_portable();
        if (portable.size() != 64) {
            kept->restore();
            return fail(&error, "LAN mods did not produce a verified content fingerprint.");
        }
        s_session_plan_fp = portable;
        // The kept catalog is moved away here, so no restore may follow.
        keep_offline(*kept);
        return true;
    } catch (const std::exception& e) {
        if (kept)
            kept->restore();
        return fail(&error, e.what());
    }
}

bool mod_runtime_commit_for_netplay(const std::string& disc_path, std::string& error)
{
    // Chooses the route: a title profile goes first, no valid offer means a direct match with the
    // own selection, an offer of no packages means a session without mods, and otherwise the
    // host's plan is taken over.
    if (psx_mod_netplay_profile())
        return mod_runtime_commit_netplay(disc_path, error);
    const PsxLobbyMatchCaps* caps = psx_lobby_match_caps();
    if (!caps_valid(caps))
        return mod_runtime_commit_for_direct_netplay(disc_path, error);
    error.clear();
    int count = 0;
    if (!offered_packages(*caps, count, &error))
        return false;
    if (count <= 0) {
        s_session_plan_fp.clear();
        return mod_runtime_clear_for_netplay(&error);
    }
    const std::string host_fp = field_text(caps->mod_plan_fp);
    if (host_fp.empty())
        return fail(&error, "Netplay mod plan is missing its fingerprint.");
    RuntimeMods& mods = mod_runtime_state();
    std::optional<KeptCatalog> kept;
    try {
        const std::vector<OfferedPackage> offer = read_offer(*caps, count);
        // Taken before the first change, so that every failure below can go back to this state.
        kept.emplace(KeptCatalog{mods.manager, s_session_plan_fp});
        // The host's fingerprint is already in place while mod_runtime_commit runs.
        s_session_plan_fp = host_fp;
        if (mods.initialized) {
            // Versions come first because both switching steps look at the features of the
            // selected version. With the old version still selected they would handle the wrong
            // feature list.
            for (const OfferedPackage& p : offer) {
                if (p.id.empty() || p.version.empty())
                    continue;
                std::string message;
                if (!mods.manager.select_version(p.id, p.version, &message)) {
                    kept->restore();
                    return fail(&error, !message.empty() ? message : p.id + " " + p.version + " is not installed");
                }
            }
            // Unused features go off first, so what is left of the own selection is out of the way
            // before the host's features and options are set.
            if (!switch_off_unused(offer, &error) || !switch_on_offered(offer, &error)) {
                kept->restore();
                return false;
            }
        }
        if (!mod_runtime_commit(disc_path, error, false)) {
            kept->restore();
            return false;
        }
        // Only a successful commit hands over the offline selection; on failure it has been
        // restored and there is nothing to bring back later.
        keep_offline(*kept);
        return true;
    } catch (const std::exception& e) {
        if (kept)
            kept->restore();
        return fail(&error, e.what());
    }
}

void mod_runtime_end_netplay()
{
    // A title profile session changes no catalog, so clearing it can be all there is to do.
    if (psx_mod_netplay_is_active())
        mod_runtime_clear_for_netplay(nullptr);
    if (!s_offline_manager)
        return;
    // The plan is cleared before the catalog is exchanged, so the session's plan does not outlive
    // the catalog it came from.
    mod_runtime_clear_for_netplay(nullptr);
    RuntimeMods& mods = mod_runtime_state();
    mods.manager = std::move(*s_offline_manager);
    s_offline_manager.reset();
    s_session_plan_fp.clear();
    try {
        // By now the offline catalog is back, so an exception here costs only the displayed plan
        // and leaves its message in last_error.
        mods.display_plan = mods.manager.resolve(mods.game_id, mods.exe_sha256, mods.disc_sha256, true);
    } catch (const std::exception& e) {
        mods.display_plan = ModResolution{};
        mods.last_error = e.what();
    }
}

}  // namespace VelmoraV4
