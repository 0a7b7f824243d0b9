// state.toml: the damaged-file messages, the exact text a save writes, a randomized round trip,
// and the version choice (find_selected, compare_semver).
#include "mod_store_fixture.h"
#include "test_scale.h"

#include <fstream>
#include <random>
#include <sstream>

namespace fs = std::filesystem;
using namespace VelmoraV4;
using mods_test::write_file;

namespace {

// Binary mode keeps every byte as written, so the exact comparisons below see line endings
// unchanged. A file that cannot be opened gives an empty string, which then fails the caller's
// comparison.
std::string read_text(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

ModPackage package_with(const std::string& id, const std::string& version, std::vector<ModFeature> features)
{
    ModPackage package;
    package.id = id;
    package.version = version;
    package.features = std::move(features);
    return package;
}

// The legacy flag follows from the id alone: feature("legacy") sets it, while feature("on", true)
// leaves it false. Saving depends on that flag, because it decides whether the package's own
// enabled state and values are written.
ModFeature feature(const std::string& id, bool default_enabled = false)
{
    ModFeature f;
    f.id = id;
    f.default_enabled = default_enabled;
    f.legacy = id == "legacy";
    return f;
}

// Each test gets a new fixture object, so it starts with its own folder and a manager without
// choices. The member order matters: manager's initializer reads dir.path, so dir has to be
// declared first.
struct State : ::testing::Test {
    TempDir dir;
    ModPackageManager manager{dir.path / "mods"};
    // This must stay in step with the folder given to manager above, since the tests write and
    // read the file behind the manager's back.
    fs::path file() const { return dir.path / "mods" / "state.toml"; }

    // "" when the file loads, else the message after "<path>: ".
    std::string load(const std::string& text)
    {
        write_file(file(), text);
        std::string error;
        if (manager.load_state(&error))
            return {};
        // The folder differs from run to run, so the path is checked here and cut off, which lets
        // the callers compare with fixed text.
        const std::string prefix = file().string() + ": ";
        // With a start position of 0, rfind can match only at the very beginning, which makes this
        // a starts-with check.
        EXPECT_EQ(error.rfind(prefix, 0), 0u) << error;
        return error.substr(prefix.size());
    }
};

TEST_F(State, DamagedFilesGiveOneMessageAndStopThere)
{
    // A sound entry put in front of the damaged one shows that the fault is still found after a
    // successful read. In the float row it is also the table that [package.values] belongs to,
    // because TOML attaches such a header to the latest [[package]].
    const std::string ok_package = "[[package]]\nid = \"first\"\nenabled = true\n";
    // Most rows break one thing in an otherwise readable file. The last row is the opposite case:
    // its feature table has no id at all, yet the load succeeds because format 1 does not read
    // features.
    const std::vector<mods_test::Case> cases = {
        {"format 3", "format_version = 3\n", "unsupported state format_version"},
        {"format missing", "[[package]]\nid = \"a\"\n", "~\"format_version\" not found"},
        {"format a string", "format_version = \"2\"\n", "~bad_cast"},
        {"syntax", "format_version = 2\n[[package]\n", "~"},
        {"source key", "format_version = 2\n[sources]\n\"Bad\" = \"/x\"\n", "invalid shared source binding"},
        {"source value", "format_version = 2\n[sources]\ndisc = 3\n", "invalid shared source binding"},
        {"package id", "format_version = 2\n" + ok_package + "[[package]]\nid = \".a\"\n", "invalid state package id"},
        {"package id missing", "format_version = 2\n[[package]]\nversion = \"1.0.0\"\n", "~\"id\" not found"},
        {"package enabled type", "format_version = 2\n[[package]]\nid = \"a\"\nenabled = 1\n", "~bad_cast"},
        {"package float value", "format_version = 2\n" + ok_package + "[package.values]\nspeed = 1.5\n",
         "state option values must be scalar"},
        {"package array value", "format_version = 2\n[[package]]\nid = \"a\"\nvalues = { x = [1] }\n",
         "state option values must be scalar"},
        {"feature package id", "format_version = 2\n[[feature]]\npackage_id = \"A\"\nid = \"f\"\nenabled = true\n",
         "invalid state feature identity"},
        {"feature id", "format_version = 2\n[[feature]]\npackage_id = \"a\"\nid = \"\"\nenabled = true\n",
         "invalid state feature identity"},
        {"feature enabled missing", "format_version = 2\n[[feature]]\npackage_id = \"a\"\nid = \"f\"\n",
         "~\"enabled\" not found"},
        {"feature value", "format_version = 2\n[[feature]]\npackage_id = \"a\"\nid = \"f\"\nenabled = true\n"
                          "[feature.values]\nx = 2.0\n",
         "state feature option values must be scalar"},
        {"resource id", "format_version = 2\n[[feature]]\npackage_id = \"a\"\nid = \"f\"\nenabled = true\n"
                        "[feature.resources]\n\"Disc\" = \"/x\"\n",
         "invalid state feature resource id"},
        {"resource path", "format_version = 2\n[[feature]]\npackage_id = \"a\"\nid = \"f\"\nenabled = true\n"
                          "[feature.resources]\ndisc = 1\n",
         "state feature resource paths must be strings"},
        {"deep nesting", "format_version = 2\nx = " + std::string(5000, '[') + "\n", "~nest"},
        {"raw control byte", "format_version = 2\n[[package]]\nid = \"a\"\nversion = \"\x01\"\n", "~"},
        {"format 1 ignores features", "format_version = 1\n[[feature]]\nbogus = 1\n", ""},
    };
    for (const auto& row : cases) {
        // A failed load can leave entries behind, as the check after this loop shows, so each row
        // starts from an empty map.
        manager.selections.clear();
        mods_test::expect_message(load(row.text), row.message, row.name);
    }
    // What was read before the fault stays; nothing after it is read.
    load("format_version = 2\n" + ok_package + "[[package]]\nid = \"BAD\"\n[[package]]\nid = \"later\"\n");
    // Of the three entries "first" is kept, "BAD" is refused for its upper case and "later" is not
    // reached, which gives 1. The count has to come before the next line, because operator[] would
    // insert a missing "first".
    EXPECT_EQ(manager.selections.size(), 1u);
    EXPECT_TRUE(manager.selections["first"].enabled);
}

TEST_F(State, LoadReadsEveryKindOfChoice)
{
    // These stale entries show that a load replaces the choices in memory instead of merging into
    // them, even when there is no file to read.
    manager.sources["stale"] = "/old";
    manager.selections["stale"] = {};
    std::string error;
    ASSERT_TRUE(manager.load_state(&error)) << error;  // no file: no choices
    EXPECT_TRUE(manager.selections.empty() && manager.sources.empty());

    // Package "a" appears twice, and "b" appears only through a feature entry, so its selection
    // has to be created from that entry alone. The unknown top-level key must not stop the load.
    ASSERT_EQ(load("format_version = 2\nunknown = 1\n[sources]\ndisc = \"/media/d.bin\"\n"
                   "[[package]]\nid = \"a\"\nversion = \"1.0.0\"\n[package.values]\nn = 5\nb = true\ns = \"x\"\n"
                   "[[package]]\nid = \"a\"\nenabled = true\n"
                   "[[feature]]\npackage_id = \"a\"\nid = \"f\"\nenabled = false\n"
                   "[[feature]]\npackage_id = \"b\"\nid = \"g\"\nenabled = true\n[feature.values]\n\"x.y\" = -3\n"
                   "[feature.resources]\nrom = \"/r\"\n"),
              "");
    EXPECT_EQ(manager.sources.at("disc"), fs::path("/media/d.bin"));
    // The references a, b and g point into the manager's own map. They must not be used after the
    // next load, which fills that map again.
    const ModSelection& a = manager.selections.at("a");
    EXPECT_TRUE(a.enabled);
    EXPECT_TRUE(a.version.empty() && a.values.empty()) << "the later entry replaces the earlier one whole";
    ASSERT_EQ(a.features.count("f"), 1u);
    // A feature entry in the file counts as the user's own choice even when it says false. That
    // sets it apart from a feature that merely follows its default.
    EXPECT_TRUE(a.features.at("f").enabled_explicit);
    EXPECT_FALSE(a.features.at("f").enabled);
    const ModSelection& b = manager.selections.at("b");
    // Choosing a feature of "b" does not switch the package itself on.
    EXPECT_FALSE(b.enabled);
    const ModFeatureSelection& g = b.features.at("g");
    // Values are held as text whatever their TOML type, so the integer -3 comes back as "-3". The
    // quoted key "x.y" stays one key, where a bare x.y would mean a nested table.
    EXPECT_EQ(g.values, (std::map<std::string, std::string>{{"x.y", "-3"}}));
    EXPECT_EQ(g.resources.at("rom"), "/r");

    // The same kind of feature entry as above, now under format 1: the package's version and
    // values are read and the feature is passed over.
    ASSERT_EQ(load("format_version = 1\n[[package]]\nid = \"a\"\nversion = \"2.0.0\"\n[package.values]\nn = 5\n"
                   "[[feature]]\npackage_id = \"a\"\nid = \"f\"\nenabled = true\n"),
              "");
    EXPECT_EQ(manager.selections.at("a").values.at("n"), "5");
    EXPECT_TRUE(manager.selections.at("a").features.empty());
}

TEST_F(State, SaveWritesTheFormatExactly)
{
    // What is installed decides how much of a selection is written. "leg" has only the legacy
    // feature and keeps its package-level state, "feat" has ordinary features and gets feature
    // entries, and "gone" is left out of the catalog on purpose.
    manager.catalog["leg"]["1.0.0"] = package_with("leg", "1.0.0", {feature("legacy")});
    manager.catalog["feat"]["1.0.0"] = package_with("feat", "1.0.0", {feature("on", true), feature("off")});
    manager.sources["disc"] = "/media/a \"b\".bin";
    ModSelection leg;
    leg.enabled = true;
    // The dot forces a quoted key and the line feed forces an escape, so both show up in the
    // expected text.
    leg.values = {{"speed", "3"}, {"a.b", "line\nfeed"}};
    manager.selections["leg"] = leg;
    ModSelection gone;  // not installed: id and version only
    gone.version = "2.0.0";
    gone.enabled = true;
    gone.values = {{"x", "1"}};
    manager.selections["gone"] = gone;
    ModSelection feat;
    // This choice is not marked explicit, yet the file gets "enabled = true" for it. The value
    // comes from the catalog's default for "on", so after a reload the choice is an explicit one.
    feat.features["on"] = {};                   // follows its default: true
    feat.features["off"].enabled_explicit = true;
    feat.features["off"].enabled = true;
    feat.features["off"].values = {{"v", "w"}};
    feat.features["off"].resources = {{"rom", "/r\\x"}};
    manager.selections["feat"] = feat;
    std::string error;
    ASSERT_TRUE(manager.save_state(&error)) << error;
    // Entries are ordered by id and not by insertion: "leg" was added first and is written last,
    // and "off" comes before "on". All packages precede all features. "gone" loses its enabled
    // flag and its value x, and "feat" has no enabled line of its own.
    EXPECT_EQ(read_text(file()),
              "format_version = 2\n"
              "\n[sources]\n\"disc\" = \"/media/a \\\"b\\\".bin\"\n"
              "\n[[package]]\nid = \"feat\"\n"
              "\n[[package]]\nid = \"gone\"\nversion = \"2.0.0\"\n"
              "\n[[package]]\nid = \"leg\"\nenabled = true\n[package.values]\n\"a.b\" = \"line\\nfeed\"\n\"speed\" = \"3\"\n"
              "\n[[feature]]\npackage_id = \"feat\"\nid = \"off\"\nenabled = true\n[feature.values]\n\"v\" = \"w\"\n"
              "[feature.resources]\n\"rom\" = \"/r\\\\x\"\n"
              "\n[[feature]]\npackage_id = \"feat\"\nid = \"on\"\nenabled = true\n");
    // Only the publication's own file is left in the folder.
    size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path / "mods"))
        ++entries;
    EXPECT_EQ(entries, 1u);
}

TEST_F(State, QuoteEscapesEverythingTheReaderRefuses)
{
    EXPECT_EQ(quote_toml(""), "\"\"");
    // Quote, backslash, line feed and carriage return get short escapes, while a tab passes
    // through as it is.
    EXPECT_EQ(quote_toml("a\"b\\c\nd\re\tf"), "\"a\\\"b\\\\c\\nd\\re\tf\"");
    EXPECT_EQ(quote_toml(std::string("\x01\x1f\x7f", 3)), "\"\\u0001\\u001F\\u007F\"");
    EXPECT_EQ(quote_toml(std::string("\0", 1)), "\"\\u0000\"");
    // Bytes of a multi-byte UTF-8 character are copied unchanged and not escaped one by one.
    EXPECT_EQ(quote_toml("\xc3\xa9"), "\"\xc3\xa9\"");
}

// Text from pieces a save must carry: escapes, control bytes, DEL, multi-byte UTF-8 and dots.
std::string random_text(std::mt19937& rng, bool allow_empty = true)
{
    // Each piece is a complete character, so any sequence of them is still valid UTF-8. Splitting
    // a multi-byte piece would produce text that a TOML reader may refuse.
    static const char* const pieces[] = {"a", "Z", "0", " ", ".", "\"", "\\", "\n", "\r", "\t", "\x01", "\x1b",
                                         "\x7f", "\xc3\xa9", "\xe6\x97\xa5", "\xf0\x9f\x8e\xae", "=", "[", "#", "'"};
    std::string text;
    const size_t n = std::uniform_int_distribution<size_t>(allow_empty ? 0 : 1, 12)(rng);
    for (size_t i = 0; i < n; ++i)
        text += pieces[std::uniform_int_distribution<size_t>(0, std::size(pieces) - 1)(rng)];
    // NUL cannot be one of the pieces, because appending a const char* stops at the terminator. It
    // is added as a std::string instead, in about one text of ten.
    std::string nul(1, '\0');
    if (std::uniform_int_distribution<int>(0, 9)(rng) == 0)
        text += nul;
    return text;
}

// Gives at most four entries, fewer when a key is drawn twice and the later value replaces the
// earlier. Keys have at least one piece, while values may be empty.
std::map<std::string, std::string> random_map(std::mt19937& rng)
{
    std::map<std::string, std::string> map;
    for (int i = std::uniform_int_distribution<int>(0, 4)(rng); i > 0; --i)
        map[random_text(rng, false)] = random_text(rng);
    return map;
}

// Builds ids of one to seven characters that the loader accepts. The first is a letter, so no id
// starts with a dot.
std::string random_id(std::mt19937& rng)
{
    static const char chars[] = "abcxyz019-_.";
    std::string id(1, 'a' + char(rng() % 26));
    for (int i = std::uniform_int_distribution<int>(0, 6)(rng); i > 0; --i)
        id += chars[rng() % (sizeof chars - 1)];
    // An id may not end in a dot, so "ab." becomes "abq".
    if (id.back() == '.')
        id.back() = 'q';
    return id;
}

TEST_F(State, RandomizedRoundTripKeepsEveryChoiceTheFileCarries)
{
    // The fixed seed gives the same sequence of raw numbers on every run, so a failing round can
    // be repeated.
    std::mt19937 rng(20261219);
    const int rounds = velmora::test::sized(40, 15);
    for (int round = 0; round < rounds; ++round) {
        // All rounds share one manager and one file. A package left in the catalog could change
        // which fields the next save writes for the same id.
        manager.catalog.clear();
        manager.selections.clear();
        manager.sources.clear();
        for (int i = std::uniform_int_distribution<int>(0, 3)(rng); i > 0; --i)
            manager.sources[random_id(rng)] = fs::path(random_text(rng));
        for (int p = std::uniform_int_distribution<int>(0, 5)(rng); p > 0; --p) {
            const std::string id = random_id(rng);
            ModSelection selection;
            // Package-level state survives only for an installed legacy-only version.
            if (rng() % 2) {
                // Both forms lead to the one installed version: "1.0.0" names it, and an empty
                // version takes the newest.
                selection.version = rng() % 2 ? "1.0.0" : "";
                manager.catalog[id]["1.0.0"] = package_with(id, "1.0.0", {feature("legacy")});
                selection.enabled = rng() % 2;
                selection.values = random_map(rng);
            } else if (rng() % 2) {
                // Nothing is added to the catalog here, so enabled and values stay at their
                // defaults, since a save would drop them. The version is free text and must come
                // back unchanged, control bytes included.
                selection.version = random_text(rng);
            }
            for (int f = std::uniform_int_distribution<int>(0, 3)(rng); f > 0; --f) {
                ModFeatureSelection choice;
                choice.enabled = rng() % 2;
                // Loading marks each feature it reads as explicit, so a choice saved without the
                // flag could not come back equal.
                choice.enabled_explicit = true;
                choice.values = random_map(rng);
                // Resource keys have to be valid ids, because the loader refuses others, whereas
                // the keys in values may be any text.
                for (int r = std::uniform_int_distribution<int>(0, 2)(rng); r > 0; --r)
                    choice.resources[random_id(rng)] = random_text(rng);
                selection.features[random_id(rng)] = choice;
            }
            manager.selections[id] = selection;
        }
        // Loading refills the manager, so the expected state is copied out first.
        const auto selections = manager.selections;
        const auto sources = manager.sources;
        std::string error;
        ASSERT_TRUE(manager.save_state(&error)) << error;
        ASSERT_TRUE(manager.load_state(&error)) << error << "\n" << read_text(file());
        ASSERT_EQ(manager.sources, sources) << "round " << round;
        // Equal sizes, together with at() finding each wanted id below, prove that both maps hold
        // the same ids and nothing extra. This also covers a selection that carries nothing but
        // its id.
        ASSERT_EQ(manager.selections.size(), selections.size()) << "round " << round;
        for (const auto& [id, want] : selections) {
            const ModSelection& got = manager.selections.at(id);
            EXPECT_EQ(got.enabled, want.enabled) << id;
            EXPECT_EQ(got.version, want.version) << id;
            EXPECT_EQ(got.values, want.values) << id;
            ASSERT_EQ(got.features.size(), want.features.size()) << id;
            for (const auto& [fid, choice] : want.features) {
                const ModFeatureSelection& back = got.features.at(fid);
                EXPECT_EQ(back.enabled, choice.enabled);
                EXPECT_TRUE(back.enabled_explicit);
                EXPECT_EQ(back.values, choice.values);
                EXPECT_EQ(back.resources, choice.resources);
            }
        }
    }
}

TEST_F(State, FailedSavesKeepTheOldFile)
{
    {
        // "file" is a regular file, so no folder can be created beneath it and the save fails
        // before it has anywhere to write.
        write_file(dir.path / "file", "x");
        ModPackageManager blocked(dir.path / "file" / "mods");
        std::string error;
        EXPECT_FALSE(blocked.save_state(&error));
        EXPECT_EQ(error.rfind("cannot create mods directory: ", 0), 0u) << error;
    }
    // A folder in place of state.toml cannot be replaced: it and its content stay.
    write_file(file() / "keep", "old");
    manager.selections["a"] = {};
    std::string error;
    EXPECT_FALSE(manager.save_state(&error));
    // Only the start of the message is compared, so whatever follows it may vary.
    EXPECT_EQ(error.rfind("cannot publish state: ", 0), 0u) << error;
    EXPECT_EQ(read_text(file() / "keep"), "old");
    size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path / "mods"))
        ++entries;
    EXPECT_EQ(entries, 1u) << "no temporary left behind";
}

TEST(ModVersions, CompareSemver)
{
    struct Row {
        const char* a;
        const char* b;
        int sign;
    };
    // Numbers compare by value, so 1.2.0 is below 1.10.0, and a release is above its prereleases.
    // Prerelease parts order as text does, which puts rc.10 before rc.9. When one side is no
    // semantic version the result again matches text order: "junk" is above "1.0.0" and "1.0"
    // below it.
    const Row rows[] = {
        {"1.0.0", "1.0.0", 0},          {"1.0.0", "1.0.1", -1},         {"1.2.0", "1.10.0", -1},
        {"2.0.0", "1.99.99", 1},        {"1.0.0-alpha", "1.0.0", -1},   {"1.0.0", "1.0.0-beta", 1},
        {"1.0.0-rc.10", "1.0.0-rc.9", -1}, {"1.0.0-rc", "1.0.0-rc.1", -1}, {"1.0.0-b", "1.0.0-a", 1},
        {"junk", "1.0.0", 1},           {"1.0", "1.0.0", -1},           {"abc", "abc", 0},
    };
    for (const Row& row : rows) {
        const int got = compare_semver(row.a, row.b);
        // Only the sign is compared, so the function may return any positive or negative number.
        EXPECT_EQ((got > 0) - (got < 0), row.sign) << row.a << " vs " << row.b;
        // Swapping the arguments must flip the sign; an order without that property would make the
        // choice of the newest version depend on the sequence of comparisons.
        const int back = compare_semver(row.b, row.a);
        EXPECT_EQ((back > 0) - (back < 0), -row.sign) << row.b << " vs " << row.a;
    }
}

TEST(ModVersions, FindSelected)
{
    ModCatalog catalog;
    for (const char* v : {"1.0.0", "1.5.0", "1.0.0-beta"})
        catalog["p"][v] = package_with("p", v, {feature("legacy")});
    // For "q" the release has to win over both prereleases, although plain text order would place
    // "1.0.0-alpha" and "1.0.0-beta" after "1.0.0".
    for (const char* v : {"1.0.0-beta", "1.0.0", "1.0.0-alpha"})
        catalog["q"][v] = package_with("q", v, {feature("legacy")});
    // An empty version means that no particular one is wanted, so the newest installed version is
    // taken.
    ModSelection any;
    ModSelection named;
    named.version = "2.0.0";
    EXPECT_EQ(find_selected(catalog, "p", named), nullptr) << "no fallback to another version";
    named.version = "1.0.0-beta";
    ASSERT_NE(find_selected(catalog, "p", named), nullptr);
    EXPECT_EQ(find_selected(catalog, "p", named)->version, "1.0.0-beta");
    EXPECT_EQ(find_selected(catalog, "p", any)->version, "1.5.0");
    EXPECT_EQ(find_selected(catalog, "q", any)->version, "1.0.0");
    EXPECT_EQ(find_selected(catalog, "missing", any), nullptr);
    // The subscript alone creates an entry without versions, a different case from an id that the
    // catalog does not hold.
    catalog["empty"];
    EXPECT_EQ(find_selected(catalog, "empty", any), nullptr);
}

}  // namespace
