// Which of the mod provider's features and packages the launcher lists: a provider may conceal its
// hidden features, which then show nowhere; otherwise a hidden feature shows only while enabled.
#include <cstdio>
#include <cstring>

#include "launcher/launcher_model.h"
#include "psx/launcher_mod_provider.h"

namespace {

// each_feature calls both hooks without a test, so its callers must check this first.
bool can_walk(const RecompLauncherCModProvider* p) { return p && p->feature_count && p->feature_get; }

// Calls fn for every feature the provider returns, each read into a cleared record.
template <typename Fn>
void each_feature(const RecompLauncherCModProvider* p, Fn fn)
{
    const int count = p->feature_count(p->context);
    for (int i = 0; i < count; ++i) {
        RecompLauncherCModFeature f;
        // Fields that the provider leaves unset then read as zero or as empty strings, and nothing
        // carries over from the previous feature.
        std::memset(&f, 0, sizeof f);
        if (p->feature_get(p->context, i, &f))
            fn(f);
    }
}

}  // namespace

// Ignores whether the feature is enabled; that matters only to launcher_mod_feature_listed.
extern "C" int launcher_mod_feature_concealed(const RecompLauncherCModProvider* provider,
                                              const RecompLauncherCModFeature* feature)
{
    return provider && feature && feature->hidden && provider->conceal_hidden_features ? 1 : 0;
}

extern "C" int launcher_mod_feature_listed(const RecompLauncherCModProvider* provider,
                                           const RecompLauncherCModFeature* feature)
{
    if (!feature)
        return 0;
    if (!feature->hidden)
        return 1;
    // Concealment outranks the enabled state: a hidden, enabled feature gives 0 here, but 1 when
    // the provider does not conceal.
    if (provider && provider->conceal_hidden_features)
        return 0;
    return feature->enabled ? 1 : 0;
}

// Packages are listed by default. One drops out only when the provider conceals and the package
// owns features that are all hidden; a package without features stays, because owns remains false.
extern "C" int launcher_mod_package_listed(const RecompLauncherCModProvider* provider, const char* package_id)
{
    if (!can_walk(provider) || !package_id || !provider->conceal_hidden_features)
        return 1;
    bool owns = false, shown = false;
    each_feature(provider, [&](const RecompLauncherCModFeature& f) {
        // The limit is the size of the record's field, so the comparison never reads past it.
        if (std::strncmp(f.package_id, package_id, sizeof f.package_id) != 0)
            return;
        owns = true;
        shown = shown || !f.hidden;
    });
    return !owns || shown ? 1 : 0;
}

extern "C" int launcher_mod_listed_feature_count(const RecompLauncherCModProvider* provider)
{
    if (!can_walk(provider))
        return 0;
    int n = 0;
    each_feature(provider, [&](const RecompLauncherCModFeature& f) { n += launcher_mod_feature_listed(provider, &f); });
    return n;
}

extern "C" void launcher_mod_match_status(const RecompLauncherCModProvider* provider, char* out, size_t size)
{
    if (!out || size == 0)
        return;
    char first[128] = {};
    int enabled = 0;
    if (can_walk(provider)) {
        each_feature(provider, [&](const RecompLauncherCModFeature& f) {
            if (!f.enabled || !launcher_mod_feature_listed(provider, &f))
                return;
            // The post-increment makes only the first match copy its name. At most 127 bytes are
            // copied into a zero-filled array, so first always ends in a terminator.
            if (enabled++ == 0)
                std::memcpy(first, f.name, strnlen(f.name, sizeof first - 1));
        });
    }
    // Three listed and enabled features read "Mods: First +2 more". Concealed features are not
    // counted, so with only those enabled the text is the vanilla one.
    if (enabled == 0)
        std::snprintf(out, size, "%s", "Mods: vanilla match");
    else if (enabled == 1)
        std::snprintf(out, size, "Mods: %s", first);
    else
        std::snprintf(out, size, "Mods: %s +%d more", first, enabled - 1);
}
