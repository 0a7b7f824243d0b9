/*
 * Checks which mod features and packages the launcher lists, how it counts them, and how it words
 * the match status line. The launcher functions walk a C provider table whose callbacks, count and
 * get, read the global g_features, so a test fills that list before it asks anything. The
 * provider's conceal flag and each feature's hidden and enabled values decide the outcome, while a
 * feature that get refuses is skipped.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "launcher/launcher_model.h"
#include "psx/launcher_mod_provider.h"

namespace {

struct Feature {
    const char* package;
    int hidden;
    int enabled;
    bool fails;  // feature_get refuses it
};

// Shared by the callbacks, which ignore their context argument. Each test that walks features
// assigns its own list first.
std::vector<Feature> g_features;

int count(void*) { return int(g_features.size()); }
int get(void*, int i, RecompLauncherCModFeature* out)
{
    const Feature& f = g_features[size_t(i)];
    if (f.fails)
        return 0;
    // The package text serves as the display name too, so the status test can expect it in the
    // line.
    std::strcpy(out->package_id, f.package);
    std::strcpy(out->name, f.package);
    out->hidden = f.hidden;
    out->enabled = f.enabled;
    return 1;
}

RecompLauncherCModProvider provider(int conceal)
{
    RecompLauncherCModProvider p{};
    p.feature_count = count;
    p.feature_get = get;
    p.conceal_hidden_features = conceal;
    return p;
}

TEST(LauncherModListing, HiddenFeaturesShowOnlyWhileEnabledUnlessConcealed)
{
    struct Case {
        int hidden, enabled, conceal;
        int listed, concealed;
    };
    // A hidden feature that is off, with no concealing, is neither listed nor concealed: {1, 0, 0}
    // gives 0 and 0. Concealed means held back by the provider's flag, not merely absent from the
    // list.
    const Case cases[] = {
        {0, 0, 0, 1, 0}, {0, 0, 1, 1, 0}, {1, 0, 0, 0, 0}, {1, 1, 0, 1, 0}, {1, 1, 1, 0, 1}, {1, 0, 1, 0, 1},
    };
    for (const Case& c : cases) {
        const RecompLauncherCModProvider p = provider(c.conceal);
        RecompLauncherCModFeature f{};
        f.hidden = c.hidden;
        f.enabled = c.enabled;
        EXPECT_EQ(launcher_mod_feature_listed(&p, &f), c.listed) << c.hidden << c.enabled << c.conceal;
        EXPECT_EQ(launcher_mod_feature_concealed(&p, &f), c.concealed) << c.hidden << c.enabled << c.conceal;
    }
    RecompLauncherCModFeature hidden_on{};
    hidden_on.hidden = 1;
    hidden_on.enabled = 1;
    // Without a provider there is no conceal flag, so the enabled hidden feature is listed.
    EXPECT_EQ(launcher_mod_feature_listed(nullptr, &hidden_on), 1);
    EXPECT_EQ(launcher_mod_feature_concealed(nullptr, &hidden_on), 0);
    EXPECT_EQ(launcher_mod_feature_listed(nullptr, nullptr), 0);
}

TEST(LauncherModListing, PackagesAndCountsWalkTheFeatures)
{
    g_features = {{"all_hidden", 1, 1, false}, {"all_hidden", 1, 0, false}, {"mixed", 1, 0, false},
                  {"mixed", 0, 0, false},      {"refused", 0, 1, true},     {"refused", 1, 0, false}};
    RecompLauncherCModProvider open = provider(0);
    RecompLauncherCModProvider conceal = provider(1);
    EXPECT_EQ(launcher_mod_package_listed(&open, "all_hidden"), 1);
    EXPECT_EQ(launcher_mod_package_listed(&conceal, "all_hidden"), 0);
    EXPECT_EQ(launcher_mod_package_listed(&conceal, "mixed"), 1);
    // A package is dropped only when it has readable features and all of them are concealed, so
    // one with no features stays listed.
    EXPECT_EQ(launcher_mod_package_listed(&conceal, "unknown"), 1);
    // Its only visible feature cannot be read, so what is left of it is hidden.
    EXPECT_EQ(launcher_mod_package_listed(&conceal, "refused"), 0);
    EXPECT_EQ(launcher_mod_package_listed(&conceal, nullptr), 1);
    EXPECT_EQ(launcher_mod_package_listed(nullptr, "mixed"), 1);

    // The two are the enabled "all_hidden" feature and the visible "mixed" one. Concealing removes
    // the first and leaves one.
    EXPECT_EQ(launcher_mod_listed_feature_count(&open), 2);
    EXPECT_EQ(launcher_mod_listed_feature_count(&conceal), 1);
    EXPECT_EQ(launcher_mod_listed_feature_count(nullptr), 0);
    // With no way to read features the count is 0, yet the package stays listed because nothing
    // shows it to be concealed.
    conceal.feature_get = nullptr;
    EXPECT_EQ(launcher_mod_listed_feature_count(&conceal), 0);
    EXPECT_EQ(launcher_mod_package_listed(&conceal, "all_hidden"), 1);
    g_features.clear();
}

// The lobby room's mod line names the first enabled feature the launcher lists and counts the others.
TEST(LauncherModListing, MatchStatusNamesTheFirstEnabledFeature)
{
    struct Case {
        std::vector<Feature> features;
        int conceal;
        const char* status;
    } cases[] = {
        {{}, 0, "Mods: vanilla match"},
        {{{"off", 0, 0, false}, {"hidden off", 1, 0, false}}, 0, "Mods: vanilla match"},
        {{{"off", 0, 0, false}, {"Big Heads", 0, 1, false}}, 0, "Mods: Big Heads"},
        {{{"unread", 0, 1, true}, {"Secret", 1, 1, false}, {"Turbo", 0, 1, false}, {"Fog", 0, 1, false}}, 0,
         "Mods: Secret +2 more"},
        {{{"Secret", 1, 1, false}, {"Turbo", 0, 1, false}}, 1, "Mods: Turbo"},
    };
    char out[192];
    // In the fourth case the unreadable feature is skipped though enabled, so Secret is named and
    // Turbo and Fog make "+2 more". With concealing on, Secret is passed over and Turbo comes
    // first.
    for (const Case& c : cases) {
        g_features = c.features;
        const RecompLauncherCModProvider p = provider(c.conceal);
        launcher_mod_match_status(&p, out, sizeof out);
        EXPECT_STREQ(out, c.status);
    }
    RecompLauncherCModProvider no_walk{};
    // A count without feature_get gives nothing to read, so the line falls back to the vanilla
    // text.
    no_walk.feature_count = count;
    launcher_mod_match_status(&no_walk, out, sizeof out);
    EXPECT_STREQ(out, "Mods: vanilla match");

    // A name that fills its field without an end is cut at 127 characters.
    RecompLauncherCModProvider unterminated{};
    unterminated.feature_count = [](void*) { return 1; };
    unterminated.feature_get = [](void*, int, RecompLauncherCModFeature* f) {
        // Fills the whole field and leaves no terminator, so the reader has to stop at the field's
        // size by itself.
        std::memset(f->name, 'n', sizeof f->name);
        f->enabled = 1;
        return 1;
    };
    launcher_mod_match_status(&unterminated, out, sizeof out);
    EXPECT_EQ(std::string(out), "Mods: " + std::string(127, 'n'));
}

}  // namespace
