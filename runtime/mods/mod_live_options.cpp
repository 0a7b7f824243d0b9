// Options and features changed while the game runs: the selection in the catalog (effective at the
// next commit, saved to state.toml), the values that plug-ins take at once through their
// option-changed callbacks, and the option queries that plug-ins make.
#include "mod_runtime_state.h"

#include "psx/mod_runtime.h"
#include "psx/netplay.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

using namespace VelmoraV4;

namespace {

// Two routes change an option here. The live route writes an override into live_option_values,
// runs the callbacks registered for the matching committed plug-ins, and keeps the override only
// if one of them accepts. The selection route goes through the manager and then rebuilds
// display_plan, not the committed plan. Option queries look at the override first and the
// committed plan second, so a live change needs a usable committed plan and a callback registered
// beforehand under the plug-in's id.
std::map<std::string, PsxModOptionChangedFn>& option_changed_plugins()
{
    // Built on the first call, so a registration made during static initialisation finds a
    // constructed table whatever the order of translation units.
    static std::map<std::string, PsxModOptionChangedFn> table;
    return table;
}

bool plan_usable(const RuntimeMods& mods) { return mods.initialized && mods.committed.ok; }

// One committed plug-in of the feature with a registered callback is enough; others of the same
// feature may have none.
bool live_capable(const RuntimeMods& mods, const char* package, const char* feature)
{
    if (!plan_usable(mods))
        return false;
    for (const ModResolution::Plugin& plugin : mods.committed.plugins)
        if (plugin.package_id == package && plugin.feature_id == feature && option_changed_plugins().count(plugin.id))
            return true;
    return false;
}

// Copies text with its terminator when it fits; buffer's first byte is already cleared.
int copy_out(const std::string& text, char* buffer, unsigned size)
{
    // Nothing is ever truncated: "on" needs size 3, and with size 2 the result is 0. An empty
    // value also gives 0, so callers cannot tell it from one that does not fit.
    if (text.empty() || size < text.size() + 1)
        return 0;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return 1;
}

// Callers run this before checking their other arguments, so a failed query still leaves an empty
// string in a usable buffer.
void clear_buffer(char* buffer, unsigned size)
{
    if (buffer && size != 0)
        buffer[0] = '\0';
}

// A feature the manager does not find counts as not legacy, so the per-feature setters handle it
// and report the outcome.
bool is_legacy_feature(const RuntimeMods& mods, const char* package, const char* feature)
{
    const ModFeature* f = mods.manager.selected_feature(package, feature);
    return f && f->legacy;
}

// After an accepted selection change the launcher's view of the plan follows it.
int selection_changed(RuntimeMods& mods, bool ok, const std::string& error)
{
    // A refused change keeps the previous display_plan and only records the error.
    if (!ok) {
        mods.last_error = error;
        return 0;
    }
    mods.display_plan =
        mods.disc_path.empty() ? ModResolution{}
                               : mods.manager.resolve(mods.game_id, mods.exe_sha256, mods.disc_sha256, true);
    mods.last_error.clear();
    return 1;
}

}  // namespace

namespace VelmoraV4 {

// The separator keeps the parts distinct: without it, "ab" + "c" and "a" + "bc" would share one
// key.
std::string live_option_key(const std::string& package, const std::string& feature, const std::string& option)
{
    return package + '\x1F' + feature + '\x1F' + option;
}

}  // namespace VelmoraV4

extern "C" int psx_mod_register_option_changed_plugin(const char* id, PsxModOptionChangedFn callback)
{
    if (!id || !*id || !callback) {
        mod_call_rejected("psx_mod_register_option_changed_plugin", "missing id or callback");
        return 0;
    }
    // Registering the same id again replaces the earlier callback.
    option_changed_plugins()[id] = callback;
    return 1;
}

extern "C" int psx_mod_option_live_capable(const char* package, const char* feature)
{
    return package && feature && live_capable(mod_runtime_state(), package, feature) ? 1 : 0;
}

extern "C" int psx_mod_set_option_live(const char* package, const char* feature, const char* option,
                                       const char* value)
{
    if (!package || !feature || !option || !value)
        return 0;
    // Checked before any state is touched; -1 lets the caller tell an active netplay session from
    // a plain refusal, which is 0.
    if (psx_netplay_active())
        return -1;
    RuntimeMods& mods = mod_runtime_state();
    if (!live_capable(mods, package, feature))
        return 0;
    const std::string key = live_option_key(package, feature, option);
    const auto old = mods.live_option_values.find(key);
    const bool had_old = old != mods.live_option_values.end();
    // This must be a copy taken now, because the assignment below overwrites the string the
    // iterator refers to.
    const std::string old_value = had_old ? old->second : std::string();
    // Stored before the callbacks run, so a callback that queries the option already reads the new
    // value.
    mods.live_option_values[key] = value;

    bool accepted = false;
    for (const ModResolution::Plugin& plugin : mods.committed.plugins) {
        if (plugin.package_id != package || plugin.feature_id != feature)
            continue;
        const auto callback = option_changed_plugins().find(plugin.id);
        if (callback == option_changed_plugins().end())
            continue;
        const ModHookContext saved = mod_hook_enter(&plugin, nullptr);
        // The call stands left of || so that every matching callback runs, even after an earlier
        // one accepted: results 1 then 0 still give true.
        accepted = callback->second(option, value) != 0 || accepted;
        mod_hook_leave(saved);
    }
    if (accepted)
        return 1;
    // With no earlier override the entry is erased rather than set to an empty string, since any
    // entry, even an empty one, would hide the committed value from queries.
    if (had_old)
        mods.live_option_values[key] = old_value;
    else
        mods.live_option_values.erase(key);
    return 0;
}

extern "C" int psx_mod_option_value(const char* package, const char* feature, const char* option, char* buffer,
                                    unsigned size)
{
    clear_buffer(buffer, size);
    if (!package || !feature || !option || !buffer || size == 0) {
        mod_call_rejected("psx_mod_option_value", "null argument or empty buffer");
        return 0;
    }
    const RuntimeMods& mods = mod_runtime_state();
    if (!plan_usable(mods))
        return 0;
    const auto live = mods.live_option_values.find(live_option_key(package, feature, option));
    // A found override ends the lookup, even when it is empty or too long for the buffer; the
    // committed value is not tried then.
    if (live != mods.live_option_values.end())
        return copy_out(live->second, buffer, size);
    return copy_out(mods.manager.feature_option_value(mods.committed, package, feature, option), buffer, size);
}

extern "C" int psx_mod_current_option_value(const char* option, char* buffer, unsigned size)
{
    // Cleared here too, because the return without a current plug-in never reaches the clearing in
    // psx_mod_option_value.
    clear_buffer(buffer, size);
    const ModResolution::Plugin* plugin = mod_runtime_state().current_plugin;
    if (!plugin)
        return 0;
    return psx_mod_option_value(plugin->package_id.c_str(), plugin->feature_id.c_str(), option, buffer, size);
}

extern "C" int psx_mod_current_resource_path(const char* resource, char* buffer, unsigned size)
{
    clear_buffer(buffer, size);
    if (!resource || !*resource || !buffer || size == 0) {
        mod_call_rejected("psx_mod_current_resource_path", "null argument or empty buffer");
        return 0;
    }
    const RuntimeMods& mods = mod_runtime_state();
    const ModResolution::Plugin* plugin = mods.current_plugin;
    if (!plugin || !plan_usable(mods))
        return 0;
    // Both package and feature must match the current plug-in, so an equal resource id in another
    // feature is not returned.
    for (const ModResolution::Resource& r : mods.committed.resources)
        if (r.package_id == plugin->package_id && r.feature_id == plugin->feature_id && r.id == resource)
            return copy_out(r.path.string(), buffer, size);
    return 0;
}

extern "C" int psx_mod_feature_enable(const char* package, const char* feature, int enabled)
{
    if (!package || !feature)
        return 0;
    RuntimeMods& mods = mod_runtime_state();
    std::string error;
    // A legacy feature is switched through its package alone, without the feature name.
    const bool ok = is_legacy_feature(mods, package, feature)
                        ? mods.manager.set_enabled(package, enabled != 0, &error)
                        : mods.manager.set_feature_enabled(package, feature, enabled != 0, &error);
    return selection_changed(mods, ok, error);
}

extern "C" int psx_mod_feature_set_option(const char* package, const char* feature, const char* option,
                                          const char* value)
{
    if (!package || !feature || !option || !value)
        return 0;
    RuntimeMods& mods = mod_runtime_state();
    std::string error;
    const bool ok = is_legacy_feature(mods, package, feature)
                        ? mods.manager.set_option(package, option, value, &error)
                        : mods.manager.set_feature_option(package, feature, option, value, &error);
    return selection_changed(mods, ok, error);
}

extern "C" int psx_mod_save_selection(void)
{
    const RuntimeMods& mods = mod_runtime_state();
    if (!mods.initialized)
        return 0;
    std::string error;
    // A failure goes to stderr and the return value; last_error stays unchanged.
    if (!mods.manager.save_state(&error)) {
        std::fprintf(stderr, "velmora: mods: could not save state.toml: %s\n", error.c_str());
        return 0;
    }
    return 1;
}
