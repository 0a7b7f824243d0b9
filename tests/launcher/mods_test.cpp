// The mods screens over C test providers on a headless ImGui context: the decisions as plain
// functions (search, integer editing, author links, list order and selection repair, Disable all,
// the resource prompt chain through a stand-in dialog program), and smoke draws of both modes over a
// hostile provider.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <imgui.h>

#include "input/runtime_ui.h"
#include "launcher/file_pick.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_ui.h"
#include "launcher/mod_screens.h"
#include "launcher_test_util.h"
#include "headless_imgui.h"

namespace {

namespace fs = std::filesystem;

// A provider over plain vectors; every call is logged as one line.
struct Fake {
    // The provider ignores the package and feature ids it is asked about when reading options,
    // choices and resources, so one list serves all owners.
    std::vector<RecompLauncherCModPackage> packages;
    std::vector<RecompLauncherCModFeature> features;
    std::vector<RecompLauncherCModResource> resources;  // of every feature
    std::vector<RecompLauncherCModOption> options;      // of every feature and package
    std::vector<RecompLauncherCModChoice> choices;
    std::vector<std::string> calls;
    std::string error = "the provider says no";
    int fail_enable_at = -1;  // the n-th feature_enable call (0-based) fails
    int enable_calls = 0;
    bool refuse_paths = false;
    // INT_MIN stands for "no override", which leaves other negative counts such as -9 free to be
    // tested.
    int feature_count_override = INT_MIN;
    int option_count = -1;
    bool hostile = false;  // readers fill every byte and answer odd counts
};
// The callbacks ignore their context argument and reach the current test's data through this
// pointer. The fixture must set it before any callback runs.
Fake* g_fake = nullptr;

// Takes the size from the array type, cuts text that is too long and terminates it. It works on
// arrays only, not on pointers.
template <size_t N>
void put(char (&dst)[N], const std::string& s)
{
    std::snprintf(dst, N, "%s", s.c_str());
}

int f_package_count(void*) { return static_cast<int>(g_fake->packages.size()); }
int f_package_get(void*, int i, RecompLauncherCModPackage* out)
{
    if (i < 0 || i >= static_cast<int>(g_fake->packages.size()))
        return 0;
    *out = g_fake->packages[i];
    return 1;
}
int f_feature_count(void*)
{
    return g_fake->feature_count_override != INT_MIN ? g_fake->feature_count_override
                                                     : static_cast<int>(g_fake->features.size());
}
int f_feature_get(void*, int i, RecompLauncherCModFeature* out)
{
    // Each index succeeds and no text has a terminator, so readers must stay within each array.
    // The odd counts are written after the fill, which would otherwise overwrite them.
    if (g_fake->hostile) {
        std::memset(out, 'A', sizeof *out);
        out->author_link_count = 1000;
        out->option_count = 1 << 30;
        out->channel = 1;
        return 1;
    }
    if (i < 0 || i >= static_cast<int>(g_fake->features.size()))
        return 0;
    *out = g_fake->features[i];
    return 1;
}
int f_option_get(void*, const char*, int i, RecompLauncherCModOption* out)
{
    if (g_fake->hostile) {
        std::memset(out, 'B', sizeof *out);
        // Gives types 0 to 4, one more than the ordinary draw test uses. The range is reversed,
        // the step negative and the choice count below zero.
        out->type = i % 5;
        out->min = 10;
        out->max = -10;
        out->step = -3;
        out->choice_count = -7;
        return 1;
    }
    if (i < 0 || i >= static_cast<int>(g_fake->options.size()))
        return 0;
    *out = g_fake->options[i];
    return 1;
}
int f_feature_option_get(void* c, const char* pkg, const char*, int i, RecompLauncherCModOption* out)
{
    return f_option_get(c, pkg, i, out);
}
int f_choice_get(void*, const char*, const char*, int i, RecompLauncherCModChoice* out)
{
    if (g_fake->hostile) {
        std::memset(out, 'C', sizeof *out);
        return 1;
    }
    if (i < 0 || i >= static_cast<int>(g_fake->choices.size()))
        return 0;
    *out = g_fake->choices[i];
    return 1;
}
int f_feature_choice_get(void* c, const char* p, const char*, const char* o, int i, RecompLauncherCModChoice* out)
{
    return f_choice_get(c, p, o, i, out);
}
// In hostile mode the count and the getter disagree: INT_MAX versions are announced, but the
// getter gives up at index 3.
int f_version_count(void*, const char*) { return g_fake->hostile ? INT_MAX : 2; }
int f_version_get(void*, const char*, int i, RecompLauncherCModVersion* out)
{
    if (g_fake->hostile) {
        std::memset(out, 'D', sizeof *out);
        return i < 3;
    }
    // Two versions exist, index 0 as "1.0" and index 1 as "2.0", and the second is the selected
    // one.
    if (i > 1)
        return 0;
    put(out->version, i ? "2.0" : "1.0");
    out->selected = i == 1;
    return 1;
}
// The call is counted and logged before it may fail, so a refused call still appears in the log. A
// refusal leaves the feature's state as it was.
int f_feature_enable(void*, const char* pkg, const char* feat, int on)
{
    const int n = g_fake->enable_calls++;
    g_fake->calls.push_back(std::string(on ? "on " : "off ") + pkg + "/" + feat);
    if (n == g_fake->fail_enable_at)
        return 0;
    for (RecompLauncherCModFeature& f : g_fake->features)
        if (std::strcmp(f.package_id, pkg) == 0 && std::strcmp(f.id, feat) == 0)
            f.enabled = on;
    return 1;
}
int f_set_option(void*, const char*, const char*, const char*) { return 0; }
// Only logs the new value and does not store it in the options, so a test that wants another
// starting value must change the option itself.
int f_feature_set_option(void*, const char*, const char*, const char* option, const char* value)
{
    g_fake->calls.push_back(std::string("set ") + option + "=" + value);
    return 1;
}
int f_enable(void*, const char*, int) { return 0; }
int f_select(void*, const char*, const char*) { return 0; }
int f_install(void*, const char* path)
{
    g_fake->calls.push_back(std::string("install ") + path);
    return 1;
}
// The text stays owned by the test data, and the pointer holds only until that string changes.
const char* f_error(void*) { return g_fake->error.c_str(); }
int f_diag_count(void*, const char*, const char*) { return g_fake->hostile ? -4 : 1; }
// Fills the texts without a terminator even in ordinary mode, so the plain drawing test also
// covers unterminated diagnostics.
int f_diag_get(void*, const char*, const char*, int, RecompLauncherCModDiagnostic* out)
{
    std::memset(out, 'E', sizeof *out);
    out->severity = 2;
    return 1;
}
// Hostile mode announces 2^30 resources, while the getter answers for the first four only.
int f_resource_count(void*, const char*, const char*)
{
    return g_fake->hostile ? 1 << 30 : static_cast<int>(g_fake->resources.size());
}
int f_resource_get(void*, const char*, const char*, int i, RecompLauncherCModResource* out)
{
    if (g_fake->hostile) {
        std::memset(out, 'F', sizeof *out);
        return i < 4;
    }
    if (i < 0 || i >= static_cast<int>(g_fake->resources.size()))
        return 0;
    *out = g_fake->resources[i];
    return 1;
}
// Logs first, then refuses or stores. A stored path makes the resource count as chosen the next
// time it is read, which the prompt test relies on in its second round.
int f_resource_set_path(void*, const char*, const char*, const char* id, const char* path)
{
    g_fake->calls.push_back(std::string("path ") + id + "=" + path);
    if (g_fake->refuse_paths)
        return 0;
    for (RecompLauncherCModResource& r : g_fake->resources)
        if (std::strcmp(r.id, id) == 0)
            put(r.path, path);
    return 1;
}
int f_invalid_count(void*) { return g_fake->hostile ? 3 : 1; }
// Answers for any index. The ordinary answer is zeroed before its message is set; the hostile one
// has no terminators.
int f_invalid_get(void*, int, RecompLauncherCModDiagnostic* out)
{
    std::memset(out, g_fake->hostile ? 'G' : 0, sizeof *out);
    if (!g_fake->hostile)
        put(out->message, "broken.vidode: manifest.toml is missing");
    return 1;
}

// Entries not set here stay zero, including the switch that conceals hidden features, which single
// tests turn on. Tests also remove entries to imitate a provider with fewer abilities.
RecompLauncherCModProvider full_table()
{
    RecompLauncherCModProvider p{};
    p.package_count = f_package_count;
    p.package_get = f_package_get;
    p.option_get = f_option_get;
    p.choice_get = f_choice_get;
    p.version_count = f_version_count;
    p.version_get = f_version_get;
    p.install = f_install;
    p.enable = f_enable;
    p.select = f_select;
    p.set_option = f_set_option;
    p.error = f_error;
    p.feature_count = f_feature_count;
    p.feature_get = f_feature_get;
    p.feature_option_get = f_feature_option_get;
    p.feature_choice_get = f_feature_choice_get;
    p.feature_enable = f_feature_enable;
    p.feature_set_option = f_feature_set_option;
    p.diagnostic_count = f_diag_count;
    p.diagnostic_get = f_diag_get;
    p.feature_resource_count = f_resource_count;
    p.feature_resource_get = f_resource_get;
    p.feature_resource_set_path = f_resource_set_path;
    // These two slots carry function pointers as plain pointers, so the reader must cast them back
    // to exactly these signatures.
    p.reserved_a = reinterpret_cast<void*>(f_invalid_count);
    p.reserved_b = reinterpret_cast<void*>(f_invalid_get);
    return p;
}

// The package name is built from the id, so "a.pkg" becomes "a.pkg pack". Everything not passed
// in, such as the hidden mark and the option count, is zero.
RecompLauncherCModFeature feature(const char* pkg, const char* id, const char* name, const char* group,
                                  bool enabled = false, int channel = 0)
{
    RecompLauncherCModFeature f{};
    put(f.package_id, pkg);
    put(f.package_name, std::string(pkg) + " pack");
    put(f.id, id);
    put(f.name, name);
    put(f.group, group);
    f.enabled = enabled;
    f.channel = channel;
    return f;
}

RecompLauncherCModResource resource(const char* id, const char* label, bool required, const char* path)
{
    RecompLauncherCModResource r{};
    put(r.id, id);
    put(r.label, label);
    put(r.path, path);
    // The trailing comma leaves an empty entry, which must not reach the file dialog as a pattern.
    put(r.file_patterns, "*.bin,*.iso,");
    r.required = required;
    return r;
}

class ModScreens : public ::testing::Test {
protected:
    // The model is zeroed before the provider is attached, or the pointer would be wiped again.
    // The model points at the fixture's own table, so a test's later change to that table takes
    // effect at once.
    void SetUp() override
    {
        g_fake = &fake_;
        table_ = full_table();
        std::memset(m_.get(), 0, sizeof *m_);
        m_->mod_provider = &table_;
        launcher_theme_by_name(&theme_, "psx");
    }
    // The data lives in the fixture, so the pointer is cleared before the fixture goes away.
    void TearDown() override { g_fake = nullptr; }

    Fake fake_;
    RecompLauncherCModProvider table_{};
    LauncherTheme theme_{};
    std::unique_ptr<LauncherModel> m_ = std::make_unique<LauncherModel>();
};

TEST(ModSearch, MatchesAcrossFieldsIgnoringCase)
{
    RecompLauncherCModPackage p{};
    put(p.name, "Widescreen");
    put(p.id, "hack.wide");
    put(p.author, "Ann");
    put(p.description, "Renders the full sixteen by nine view");
    // The fields are joined by single spaces in the order name, id, author, description, and the
    // query is sought as one piece. So "screen hack" matches across the end of "Widescreen" and
    // the start of "hack.wide", while "nine view " fails because no space follows the last word. A
    // null or empty query matches everything.
    struct Case {
        const char* query;
        bool match;
    } cases[] = {{"", true},          {nullptr, true},      {"SIXTEEN", true}, {"screen hack", true},
                 {"ann renders", true}, {"wide.hack", false}, {"nine view ", false}, {"Widescreen hack.wide Ann", true}};
    for (const Case& c : cases)
        EXPECT_EQ(mod_text_matches(c.query, &p), c.match) << (c.query ? c.query : "(null)");
}

TEST(ModIntegerOption, ParseClampAndSnap)
{
    // Allowed values are min plus whole steps, rounded down: from -5 in steps of 4 they are -5,
    // -1, 3 and 7, so 6 gives 3, and 50 is first limited to 10 and then gives 7. A step of zero or
    // less leaves a value in range as it is. Over the full 64-bit range the distance from min
    // exceeds a signed 64-bit integer; 0 with step INT64_MAX must still give -1.
    struct Snap {
        int64_t value, min, max, step, want;
    } snaps[] = {
        {7, -5, 10, 4, 7},   {9, -5, 10, 4, 7},   {6, -5, 10, 4, 3},  {50, -5, 10, 4, 7},  {-50, -5, 10, 4, -5},
        {5, 0, 10, 1, 5},    {5, 0, 10, 0, 5},    {5, 0, 10, -9, 5},  {3, 10, 0, 4, 10},  // min wins over max
        {INT64_MAX, INT64_MIN, INT64_MAX, 2, INT64_MAX - 1},          {INT64_MAX, INT64_MIN, INT64_MAX, 3, INT64_MAX},
        {INT64_MIN, INT64_MIN, INT64_MAX, 7, INT64_MIN},              {-1, INT64_MIN, INT64_MAX, INT64_MAX, -1},
        {0, INT64_MIN, INT64_MAX, INT64_MAX, -1},
    };
    for (const Snap& s : snaps)
        EXPECT_EQ(mod_integer_snap(s.value, s.min, s.max, s.step), s.want)
            << s.value << " in [" << s.min << "," << s.max << "] step " << s.step;
    // The second argument, -5, is the answer for text that is not a number. Empty and null text
    // give 0 instead. Leading spaces are accepted, but anything after the digits, even a space,
    // refuses the whole text, as does a number beyond 64 bits.
    struct Parse {
        const char* text;
        int64_t want;
    } parses[] = {{"", 0},        {nullptr, 0},  {"42", 42},  {"  -7", -7},        {"12abc", -5},
                  {"12 ", -5},    {"abc", -5},   {" ", -5},   {"99999999999999999999", -5},
                  {"-9223372036854775808", INT64_MIN}};
    for (const Parse& p : parses)
        EXPECT_EQ(mod_integer_parse(p.text, -5), p.want) << (p.text ? p.text : "(null)");
}

TEST(ModAuthorLine, LinksInTextOrderAndOnlyWebAddresses)
{
    RecompLauncherCModAuthorLink links[4] = {};
    put(links[0].name, "Bob");
    put(links[0].url, "https://bob.example");
    put(links[1].name, "Ann");
    put(links[1].url, "http://ann.example");
    // Writes each segment followed by "|" and a link as "[text->address]", so one string shows
    // where the segments split and which of them are links.
    auto text = [](const std::vector<ModAuthorSegment>& s) {
        std::string out;
        for (const ModAuthorSegment& x : s)
            out += (x.url ? "[" + x.text + "->" + x.url + "]" : x.text) + "|";
        return out;
    };
    // Ann is the second link but comes first in the text, so the segments follow the text and not
    // the array.
    EXPECT_EQ(text(mod_author_segments("Ann and Bob", links, 2)),
              "[Ann->http://ann.example]| and |[Bob->https://bob.example]|");
    EXPECT_EQ(text(mod_author_segments("Bob, Ann", links, 2)), "[Bob->https://bob.example]|, |[Ann->http://ann.example]|");
    EXPECT_EQ(text(mod_author_segments("Ann and Bob", links, 0)), "Ann and Bob|");
    // A negative link count is treated like none.
    EXPECT_EQ(text(mod_author_segments("Ann and Bob", links, -3)), "Ann and Bob|");
    EXPECT_TRUE(mod_author_segments("", links, 2).empty());
    // Empty addresses and other schemes leave the name as plain text.
    put(links[0].url, "");
    put(links[1].url, "file:///usr/bin/xterm");
    EXPECT_EQ(text(mod_author_segments("Ann and Bob", links, 2)), "Ann and Bob|");
    // Unterminated link names are read within their array.
    std::memset(links[2].name, 'Z', sizeof links[2].name);
    put(links[2].url, "https://z.example");
    EXPECT_EQ(text(mod_author_segments("Ann", links, 3)), "Ann|");

    struct Url {
        const char* url;
        bool ok;
    } urls[] = {{"https://a.example/x", true}, {"HTTP://A.EXAMPLE", true}, {"http://", false},
                {"file:///etc/passwd", false}, {"javascript:alert(1)", false}, {"httpx://a", false},
                {"", false},                  {nullptr, false},           {"steam://run/1", false}};
    for (const Url& u : urls)
        EXPECT_EQ(mod_url_openable(u.url), u.ok) << (u.url ? u.url : "(null)");
}

TEST_F(ModScreens, FeatureListOrderSearchAndSelectionRepair)
{
    fake_.features = {
        feature("b.pkg", "f1", "Same", "Video"),
        feature("a.pkg", "f2", "Same", "Video"),
        feature("a.pkg", "f0", "Alpha", "Audio", false, 1),
        feature("c.pkg", "h", "Hidden", "Audio"),
        feature("a.pkg", "f3", "Zed", ""),
    };
    fake_.features[3].hidden = 1;  // off: not listed
    ModFeatureList list;
    // The selection is an index into the provider's features, not a row of the sorted list.
    int32_t selected = 3;
    mod_feature_list_build(&table_, "", &selected, &list);
    std::vector<int> order;
    for (const ModFeatureListItem& i : list.items)
        order.push_back(i.index);
    // Groups sort by name with the empty group first. The two features called "Same" fall back to
    // the package id, so a.pkg (index 1) precedes b.pkg (index 0).
    EXPECT_EQ(order, (std::vector<int>{4, 2, 1, 0}));  // "", Audio, then Video by package id
    EXPECT_EQ(list.listed, 4);
    EXPECT_EQ(selected, 4) << "a hidden selection moves to the first item";

    // The long channel name is searched; a selection hidden by the search stays while listed.
    selected = 0;
    // Only index 2 has channel 1, whose long name matches here whatever the case. Feature 0 is
    // filtered out but still listed, so it stays selected and clearing the search brings it back.
    mod_feature_list_build(&table_, "EXPERIMENTAL", &selected, &list);
    ASSERT_EQ(list.items.size(), 1u);
    EXPECT_EQ(list.items[0].index, 2);
    EXPECT_EQ(selected, 0);
    mod_feature_list_build(&table_, "nothing like this", &selected, &list);
    EXPECT_TRUE(list.items.empty());
    EXPECT_EQ(selected, 0);

    // Past the end: clamped to the last index, which is listed.
    selected = 40;
    mod_feature_list_build(&table_, "", &selected, &list);
    EXPECT_EQ(selected, 4);
    // No features: selection 0.
    fake_.features.clear();
    selected = 3;
    mod_feature_list_build(&table_, "", &selected, &list);
    EXPECT_EQ(selected, 0);
    EXPECT_EQ(list.listed, 0);
    // A negative or huge count does not walk past the cap.
    fake_.feature_count_override = -9;
    mod_feature_list_build(&table_, "", &selected, &list);
    EXPECT_EQ(selected, 0);
    // The getter refuses every index because the list is empty, so the walk must end without
    // results despite the announced count.
    fake_.feature_count_override = INT_MAX;
    mod_feature_list_build(&table_, "", &selected, &list);
    EXPECT_EQ(list.listed, 0);
}

TEST_F(ModScreens, DisableAllRestoresOnFailureAndLeavesConcealedFeatures)
{
    for (int i = 0; i < 5; ++i) {
        const std::string id = "f" + std::to_string(i);
        fake_.features.push_back(feature("p", id.c_str(), id.c_str(), "", true));
    }
    // The third call fails. The two features already turned off are turned on again in reverse
    // order, f1 then f0; f2 is left out since its call changed nothing.
    fake_.fail_enable_at = 2;
    EXPECT_FALSE(mod_features_disable_all(m_.get()));
    EXPECT_EQ(fake_.calls, (std::vector<std::string>{"off p/f0", "off p/f1", "off p/f2", "on p/f1", "on p/f0"}));
    EXPECT_STREQ(m_->mod_status, "the provider says no");
    for (const RecompLauncherCModFeature& f : fake_.features)
        EXPECT_TRUE(f.enabled) << f.id;

    // An empty provider text gives the fallback.
    fake_.error.clear();
    // The failure is found by counting calls, and the earlier run's two restoring calls counted
    // too. The reset makes the third call fail once more.
    fake_.enable_calls = 0;
    EXPECT_FALSE(mod_features_disable_all(m_.get()));
    EXPECT_STREQ(m_->mod_status, "The mod operation failed.");

    // A concealed hidden feature stays on.
    table_.conceal_hidden_features = 1;
    fake_.features[4].hidden = 1;
    fake_.fail_enable_at = -1;
    fake_.calls.clear();
    EXPECT_TRUE(mod_features_disable_all(m_.get()));
    EXPECT_STREQ(m_->mod_status, "All mod features disabled. Changes apply on PLAY.");
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE(fake_.features[i].enabled);
    EXPECT_TRUE(fake_.features[4].enabled);
}

TEST_F(ModScreens, PackageListSearchAndSelectionRepair)
{
    RecompLauncherCModPackage a{}, b{}, c{};
    put(a.id, "a");
    put(a.name, "Alpha");
    put(b.id, "b");
    put(b.name, "Beta");
    put(c.id, "c");
    put(c.name, "Gamma");
    fake_.packages = {a, b, c};
    // Package b only owns a hidden feature: concealed, it is not listed.
    fake_.features = {feature("b", "x", "X", "")};
    fake_.features[0].hidden = 1;
    table_.conceal_hidden_features = 1;
    ModPackageList list;
    int32_t selected = 1;
    mod_package_list_build(&table_, "", &selected, &list);
    // The list holds provider indexes, so the gap at 1 remains. The selection pointed at that gap
    // and moves to the first listed package.
    EXPECT_EQ(list.listed, (std::vector<int32_t>{0, 2}));
    EXPECT_EQ(selected, 0);
    selected = 2;
    mod_package_list_build(&table_, "zzz", &selected, &list);
    EXPECT_TRUE(list.shown.empty());
    EXPECT_EQ(selected, 2) << "a search that shows nothing keeps the selection";
}

TEST(ModResources, FolderKindsAndPatterns)
{
    RecompLauncherCModResource r{};
    // Only the two lower-case words mean a folder; the comparison is exact, so "Folder" and
    // "folders" mean a file.
    struct Kind {
        const char* kind;
        bool folder;
    } kinds[] = {{"directory", true}, {"folder", true}, {"Folder", false}, {"", false}, {"folders", false}};
    for (const Kind& k : kinds) {
        put(r.format, k.kind);
        EXPECT_EQ(mod_resource_is_folder(&r), k.folder) << k.kind;
    }
    EXPECT_EQ(mod_resource_patterns("*.bin,*.iso,"), (std::vector<std::string>{"*.bin", "*.iso"}));
    // Empty entries are dropped but spaces are kept, so " *.a " comes back untrimmed.
    EXPECT_EQ(mod_resource_patterns(",, *.a ,"), (std::vector<std::string>{" *.a "}));
    EXPECT_TRUE(mod_resource_patterns("").empty());

}

TEST(ModRomPatch, SetToggleAndClear)
{
    auto m = std::make_unique<LauncherModel>();
    std::memset(m.get(), 0, sizeof *m);
    // While patches are not offered, setting one has no effect.
    launcher_model_set_rom_patch(m.get(), "/p/hack.ips");
    EXPECT_STREQ(m->settings.rom_patch_path, "") << "not offered";
    m->rom_patch_offered = 1;
    // With no path set there is nothing to turn on, so the toggle leaves the patch off and says
    // why.
    launcher_model_toggle_rom_patch(m.get());
    EXPECT_EQ(m->settings.rom_patch_enabled, 0);
    EXPECT_STREQ(m->rom_patch_message, "Select a patch file first.");
    // The prepared ROM belongs to the earlier choice. Setting a patch empties this path, clears
    // the message and turns the patch on, so no stale file is used.
    put(m->effective_rom_path, "/cache/patched.sfc");
    launcher_model_set_rom_patch(m.get(), "/p/hack.ips");
    EXPECT_EQ(m->settings.rom_patch_enabled, 1);
    EXPECT_STREQ(m->rom_patch_message, "");
    EXPECT_STREQ(m->effective_rom_path, "");
    launcher_model_toggle_rom_patch(m.get());
    EXPECT_EQ(m->settings.rom_patch_enabled, 0);
    launcher_model_toggle_rom_patch(m.get());
    EXPECT_EQ(m->settings.rom_patch_enabled, 1);
    put(m->settings.rom_patch_sha1, "abc");
    // Clearing works even when patches are not offered, unlike setting, and removes the checksum
    // together with the path.
    m->rom_patch_offered = 0;
    launcher_model_clear_rom_patch(m.get());
    EXPECT_EQ(m->settings.rom_patch_enabled, 0);
    EXPECT_STREQ(m->settings.rom_patch_path, "");
    EXPECT_STREQ(m->settings.rom_patch_sha1, "");
}

// The prompt chain runs real pickers: a stand-in zenity on PATH answers each call from its list.
class ModPrompt : public ModScreens {
protected:
    void SetUp() override
    {
        ModScreens::SetUp();
        tools_ = tree_.root() / "tools";
        fs::create_directories(tools_);
        const char* path = std::getenv("PATH");
        // Copied into a string because the pointer may no longer be valid once the variable is set
        // below.
        saved_path_ = path ? path : "";
        // The search path now holds the tools folder alone, so no real dialog program can be found
        // there. This is why the script calls cat by its full path and otherwise uses what the
        // shell has built in.
        setenv("PATH", tools_.c_str(), 1);
    }
    void TearDown() override
    {
        setenv("PATH", saved_path_.c_str(), 1);
        ModScreens::TearDown();
    }
    // Call n prints answers[n] and exits 0, or exits 1 (cancel) for an empty answer.
    void answers(const std::vector<std::string>& list)
    {
        // The script keeps its call number in the file "count" and appends each argument as a line
        // to "log". Writing a new script does not reset either file, so a test that starts a
        // second list must remove "count" first. Answers stand between single quotes and must not
        // contain one. A call past the end of the list prints nothing and exits with 0.
        const fs::path script = tools_ / "zenity";
        std::ofstream f(script);
        f << "#!/bin/sh\nn=$(/bin/cat '" << (tree_.root() / "count").string() << "' 2>/dev/null || echo 0)\n"
          << "echo $((n+1)) > '" << (tree_.root() / "count").string() << "'\n"
          << "for a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" << (tree_.root() / "log").string() << "'\n"
          << "case $n in\n";
        for (size_t i = 0; i < list.size(); ++i)
            f << i << ") " << (list[i].empty() ? "exit 1" : "printf '%s\\n' '" + list[i] + "'") << ";;\n";
        f << "esac\n";
        // The text must be on disk and the file closed before it runs: Linux refuses to execute a
        // file that is still open for writing.
        f.close();
        chmod(script.c_str(), 0755);
    }
    launcher_test::TempTree tree_;
    fs::path tools_;
    std::string saved_path_;
};

TEST_F(ModPrompt, AsksForEachMissingRequiredResourceInTurn)
{
    // Resource a and c are required and empty, b already has a path and d is optional, so exactly
    // two dialogs are due.
    fake_.resources = {resource("a", "Music folder", true, ""), resource("b", "Voice pack", true, "/have/it.bin"),
                       resource("c", "Movie disc", true, ""), resource("d", "Extras", false, "")};
    // The first dialog picks a file for a; the second is cancelled, which ends the chain with a
    // message naming c.
    answers({"/picked/music.bin", ""});
    prompt_missing_mod_resources(m_.get(), "p", "f", 0);
    EXPECT_EQ(fake_.calls, (std::vector<std::string>{"path a=/picked/music.bin"}));
    EXPECT_STREQ(m_->mod_status, "Movie disc not selected. Select it under Files before PLAY.");
    const std::string log = launcher_test::TempTree::read(tree_.root() / "log");
    EXPECT_NE(log.find("--title=Music folder"), std::string::npos);
    EXPECT_NE(log.find("--title=Movie disc"), std::string::npos);
    // The patterns arrive joined by spaces at the end of one argument, without a trace of the
    // trailing comma.
    EXPECT_NE(log.find("*.bin *.iso\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("Voice pack"), std::string::npos);

    // Every required resource set: no picker, no message.
    fs::remove(tree_.root() / "count");
    fs::remove(tree_.root() / "log");
    fake_.calls.clear();
    std::snprintf(m_->mod_status, sizeof m_->mod_status, "%s", "kept");
    // Resource a kept its path from the first round, so filling c leaves nothing required open.
    put(fake_.resources[2].path, "/x.bin");
    prompt_missing_mod_resources(m_.get(), "p", "f", 0);
    EXPECT_TRUE(fake_.calls.empty());
    EXPECT_STREQ(m_->mod_status, "kept");
    EXPECT_FALSE(fs::exists(tree_.root() / "log"));

    // A refused path stops the chain with the provider's error.
    put(fake_.resources[0].path, "");
    put(fake_.resources[2].path, "");
    fake_.refuse_paths = true;
    // The second answer is there to be left unused: after the provider refuses the first path, no
    // dialog for c may follow.
    answers({"/picked/wrong.bin", "/never.bin"});
    prompt_missing_mod_resources(m_.get(), "p", "f", 0);
    EXPECT_EQ(fake_.calls, (std::vector<std::string>{"path a=/picked/wrong.bin"}));
    EXPECT_STREQ(m_->mod_status, "the provider says no");
}

TEST_F(ModPrompt, InstallPicksAnArchiveAndACancelChangesNothing)
{
    answers({"/downloads/pack.vidode", ""});
    mod_install_action(m_.get());
    EXPECT_EQ(fake_.calls, (std::vector<std::string>{"install /downloads/pack.vidode"}));
    EXPECT_STREQ(m_->mod_status, "Package installed. Changes apply when you press PLAY.");
    EXPECT_NE(launcher_test::TempTree::read(tree_.root() / "log")
                  .find("--file-filter=Mod package (.vidode .zip) | *.vidode *.zip"),
              std::string::npos);
    // A marker text shows that the cancelled second dialog neither installs nor touches the status
    // line.
    std::snprintf(m_->mod_status, sizeof m_->mod_status, "%s", "kept");
    mod_install_action(m_.get());
    EXPECT_EQ(fake_.calls.size(), 1u);
    EXPECT_STREQ(m_->mod_status, "kept");
}

// Both modes drawn over providers that are empty, ordinary, hostile (unterminated texts, absurd
// counts, min above max) or failing, at two widths, with and without a search.
class ModDraws : public ModScreens {
protected:
    void SetUp() override
    {
        ModScreens::SetUp();
        launcher_test::start_headless_imgui();
    }
    // The ImGui context goes first, then the provider data behind it.
    void TearDown() override
    {
        ImGui::DestroyContext();
        ModScreens::TearDown();
    }
    // Runs one whole ImGui frame without a window or renderer. The size and a positive time step
    // must be set before the frame starts.
    void frame(float width)
    {
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(width, 700.0f);
        io.DeltaTime = 1.0f / 60.0f;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(io.DisplaySize);
        ImGui::Begin("mods");
        draw_mods_view(m_.get(), &theme_);
        ImGui::End();
        ImGui::Render();
    }
    // Two searches, two tabs, two widths and two frames each make 16 frames. The second frame of a
    // pair is laid out with the sizes ImGui measured in the first.
    void all_modes()
    {
        for (const char* search : {"", "a"})
            for (int tab : {0, 1})
                for (float width : {400.0f, 1100.0f}) {
                    std::snprintf(m_->mod_search, sizeof m_->mod_search, "%s", search);
                    m_->mods_tab = tab;
                    frame(width);
                    frame(width);
                }
    }
};

TEST_F(ModDraws, EveryModeOverOrdinaryHostileAndMissingProviders)
{
    RecompLauncherCModPackage pkg{};
    put(pkg.id, "p");
    put(pkg.name, std::string(127, 'N'));
    put(pkg.author, "Ann and Bob");
    pkg.author_link_count = 2;
    put(pkg.author_links[0].name, "Bob");
    put(pkg.author_links[0].url, "https://b.example");
    put(pkg.source_url, "ftp://nope");
    pkg.option_count = 4;
    pkg.removable = 1;
    fake_.packages = {pkg};
    fake_.features = {feature("p", "f", std::string(127, 'F').c_str(), "Video", true, 2)};
    fake_.features[0].has_diagnostic = 1;
    fake_.features[0].option_count = 4;
    fake_.features[0].reserved = 1;
    RecompLauncherCModOption o{};
    // One option of each type from 0 to 3. Type 2 gets "12abc", which the integer parser refuses,
    // so its fallback is drawn; the others get "TRUE", which is not the exact word "true".
    for (int type = 0; type < 4; ++type) {
        put(o.id, "o" + std::to_string(type));
        put(o.label, "Option");
        put(o.value, type == 2 ? "12abc" : "TRUE");
        o.type = type;
        o.choice_count = 2;
        o.min = -5;
        o.max = 10;
        o.step = 4;
        fake_.options.push_back(o);
    }
    fake_.choices.resize(2);
    put(fake_.choices[0].value, "x");
    // The path names a folder that is not expected to exist, so the row is drawn for a resource
    // that is set but cannot be found.
    fake_.resources = {resource("r", "Folder", true, "/gone/away")};
    put(fake_.resources[0].format, "folder");
    all_modes();
    // Nothing was clicked, so no edit ran that could have left a status text.
    EXPECT_EQ(m_->mod_status[0], '\0') << "drawing alone calls no editor";
    m_->rom_patch_offered = 1;
    // Fills all but the last byte, which is still zero from the fixture, so this is the longest
    // path that is still terminated.
    std::memset(m_->settings.rom_patch_path, 'P', sizeof m_->settings.rom_patch_path - 1);
    put(m_->rom_patch_message, "Patch does not apply");
    all_modes();

    // The same callbacks now give their hostile answers; the patch row stays on for these frames
    // too.
    fake_.hostile = true;
    all_modes();

    // Without feature slots the packages page is forced.
    table_.feature_set_option = nullptr;
    m_->mods_tab = 0;
    frame(900.0f);
    EXPECT_EQ(m_->mods_tab, 1);

    // Only readers that fail, then no provider at all.
    RecompLauncherCModProvider bare{};
    bare.package_count = f_package_count;
    bare.package_get = [](void*, int, RecompLauncherCModPackage*) { return 0; };
    m_->mod_provider = &bare;
    all_modes();
    m_->mod_provider = nullptr;
    all_modes();
    // With neither a provider nor a patch row, the view has to cope with nothing to show.
    m_->rom_patch_offered = 0;
    all_modes();
}

// A click on a boolean option's box: the value is compared with "true" exactly, so "TRUE" shows
// unticked and the click stores "true"; a disabled option takes no click and calls nothing.
TEST_F(ModDraws, BooleanOptionClicksAndDisabledOptions)
{
    RecompLauncherCModFeature f = feature("p", "f", "F", "");
    RecompLauncherCModOption o{};
    put(o.id, "flag");
    put(o.label, "Flag");
    put(o.value, "TRUE");
    o.type = 0;
    // One click takes four frames: the first draws the option and finds its place, the second
    // presses, the third holds and the fourth releases. A checkbox acts on the release, so exactly
    // one call is expected.
    auto click_once = [&](const RecompLauncherCModOption& opt) {
        ImGuiIO& io = ImGui::GetIO();
        ImVec2 at;
        for (int step = 0; step < 4; ++step) {
            io.DisplaySize = ImVec2(800.0f, 600.0f);
            io.DeltaTime = 1.0f / 60.0f;
            io.MouseDown[0] = step == 1 || step == 2;
            ImGui::NewFrame();
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(io.DisplaySize);
            ImGui::Begin("option");
            // The option is drawn at the cursor, so this is the upper left corner of its box.
            at = ImGui::GetCursorScreenPos();
            draw_mod_feature_option(m_.get(), &f, &opt);
            ImGui::End();
            ImGui::Render();
            // The position is known only after drawing, so it is set for the next frame. Six
            // pixels in from the corner lies inside the box.
            io.MousePos = ImVec2(at.x + 6.0f, at.y + 6.0f);
        }
    };
    click_once(o);
    EXPECT_EQ(fake_.calls, (std::vector<std::string>{"set flag=true"}));
    // The provider only logged the first click, so the value is changed by hand before the second
    // one, which must store "false".
    put(o.value, "true");
    click_once(o);
    EXPECT_EQ(fake_.calls.back(), "set flag=false");
    fake_.calls.clear();
    // The same four frames run on a disabled option, and the emptied log shows whether anything
    // was called.
    o.disabled = 1;
    click_once(o);
    EXPECT_TRUE(fake_.calls.empty());
}

}  // namespace
