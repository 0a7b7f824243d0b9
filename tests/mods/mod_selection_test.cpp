// The selection model over hand-built catalogs: setters (refusals change nothing), same-package
// requirement chains and cascades, cross-package requirements, resource paths and removal.
#include "mod_store_fixture.h"

#include "psx/mod_selection.h"
#include "mod_byte_key.h"

namespace fs = std::filesystem;
using namespace VelmoraV4;

namespace {

// The id "legacy" is special: it sets the legacy flag and leaves the display name empty, while
// other ids are named from the id, as in "Feature a".
ModFeature feat(const std::string& id, bool default_enabled = false)
{
    ModFeature f;
    f.id = id;
    f.name = id == "legacy" ? "" : "Feature " + id;
    f.default_enabled = default_enabled;
    f.legacy = id == "legacy";
    return f;
}

// The default is text, as are the values the setters take and the getters return, so tests compare
// against "7" and not 7. The label matters too: constraint messages quote it instead of the id.
ModOption int_option(const std::string& feature, const std::string& id, int64_t min, int64_t max,
                     const std::string& def)
{
    ModOption o;
    o.feature = feature;
    o.id = id;
    o.label = "Label " + id;
    o.type = ModOptionType::integer;
    o.min = min;
    o.max = max;
    o.default_value = def;
    return o;
}

// Builds a requirement inside one package. With option and value given, the required feature must
// also hold that value; calls that leave them out ask just for the feature to be on.
ModConstraint requires_of(const std::string& feature, const std::string& required, const std::string& option = "",
                       const std::string& value = "")
{
    ModConstraint c;
    c.feature = feature;
    c.kind = ModConstraintKind::requires_feature;
    c.requires_feature = required;
    c.requires_option = option;
    c.requires_value = value;
    return c;
}

ModPackage package(const std::string& id, const std::string& version, std::vector<ModFeature> features)
{
    ModPackage p;
    p.id = id;
    p.version = version;
    p.features = std::move(features);
    return p;
}

// Every test gets a fresh temporary directory and manager, so stored selections cannot leak from
// one test to the next.
struct Selection : ::testing::Test {
    TempDir dir;
    // Must stay declared after dir: members are initialised in declaration order and this
    // initialiser reads dir.path. Destruction runs in reverse, so the manager goes before the
    // directory does.
    ModPackageManager m{dir.path / "mods"};
    // Takes its own copy, so options or constraints pushed onto a test's local package after add()
    // do not reach the catalog. The id and version keys are read before the assignment moves p's
    // contents out. Adding the same id and version again replaces the earlier entry.
    void add(ModPackage p) { m.catalog[p.id][p.version] = std::move(p); }
};

TEST_F(Selection, SetterRefusalsTable)
{
    ModPackage legacy = package("leg", "1.0.0", {feat("legacy")});
    legacy.options.push_back(int_option("legacy", "n", 0, 10, "0"));
    add(legacy);
    ModPackage style = package("sty", "1.0.0", {feat("a"), feat("b")});
    style.options.push_back(int_option("a", "n", 0, 10, "0"));
    add(style);
    // The choice names 9.9.9 while the catalog holds 1.0.0, so the package id is known but its
    // selected version is not. That separates "package/version is not installed" from the "package
    // is not installed" given for an unknown id.
    m.selections["gone"].version = "9.9.9";
    m.catalog["gone"]["1.0.0"] = package("gone", "1.0.0", {feat("legacy")});
    struct Row {
        const char* name;
        // Wrapping each call in a function of the error pointer lets setters with different
        // parameters share one table.
        std::function<bool(std::string*)> call;
        const char* message;
    };
    // Some rows differ from a valid call in one detail. "01" is the number 1, inside 0 to 10, but
    // is refused for its spelling with the same message as the out-of-range "11". Option n of sty
    // belongs to feature a, so naming it under b makes it unknown.
    const Row rows[] = {
        {"enable unknown", [&](std::string* e) { return m.set_enabled("nope", true, e); }, "package is not installed"},
        {"enable missing version", [&](std::string* e) { return m.set_enabled("gone", true, e); },
         "package/version is not installed"},
        {"enable feature-style", [&](std::string* e) { return m.set_enabled("sty", true, e); },
         "feature-style packages must be enabled per feature"},
        {"select absent version", [&](std::string* e) { return m.select_version("leg", "2.0.0", e); },
         "package version is not installed"},
        {"option missing version", [&](std::string* e) { return m.set_option("gone", "n", "1", e); },
         "package/version is not installed"},
        {"option feature-style", [&](std::string* e) { return m.set_option("sty", "n", "1", e); },
         "feature-style package options must name a feature"},
        {"option unknown", [&](std::string* e) { return m.set_option("leg", "x", "1", e); }, "unknown package option"},
        {"option out of range", [&](std::string* e) { return m.set_option("leg", "n", "11", e); },
         "invalid option value"},
        {"option not canonical", [&](std::string* e) { return m.set_option("leg", "n", "01", e); },
         "invalid option value"},
        {"feature legacy", [&](std::string* e) { return m.set_feature_enabled("leg", "legacy", true, e); },
         "unknown package feature"},
        {"feature undeclared", [&](std::string* e) { return m.set_feature_enabled("sty", "zz", true, e); },
         "unknown package feature"},
        {"feature option unknown", [&](std::string* e) { return m.set_feature_option("sty", "b", "n", "1", e); },
         "unknown feature option"},
        {"feature option invalid", [&](std::string* e) { return m.set_feature_option("sty", "a", "n", "x", e); },
         "invalid feature option value"},
        {"resource unknown", [&](std::string* e) { return m.set_feature_resource_path("sty", "a", "r", "/x", e); },
         "unknown feature resource"},
        {"generated unknown",
         [&](std::string* e) { return m.set_generated_feature_resource_default("sty", "a", "r", "x", e); },
         "invalid generated resource default"},
    };
    // The test has stored a choice for gone alone, so a refused call that created an entry for
    // nope, leg or sty would show up as a changed size.
    const auto before = m.selections;
    for (const Row& row : rows) {
        // Declared inside the loop so that a message left by one row cannot satisfy the next.
        std::string error;
        EXPECT_FALSE(row.call(&error)) << row.name;
        EXPECT_EQ(error, row.message) << row.name;
        EXPECT_EQ(m.selections.size(), before.size()) << row.name;
    }
    std::string error;
    ASSERT_TRUE(m.set_enabled("leg", true, &error)) << error;
    ASSERT_TRUE(m.set_option("leg", "n", "7", &error)) << error;
    // Selecting the version already in use keeps the choices made just before: the feature is
    // still on and n still reads 7. Package-level setters on a legacy package are read back
    // through its feature named legacy.
    ASSERT_TRUE(m.select_version("leg", "1.0.0", &error)) << error;
    EXPECT_TRUE(m.feature_enabled("leg", "legacy"));
    EXPECT_EQ(m.feature_option_value("leg", "legacy", "n"), "7");
    EXPECT_EQ(m.feature_option_value("sty", "a", "n"), "0") << "the declared default";
}

TEST_F(Selection, RequirementChainsCyclesAndCascades)
{
    ModPackage p = package("p", "1.0.0", {feat("a"), feat("b"), feat("c"), feat("d")});
    // Mode has three distinct values in play: default 0, the user's 1 and the required 3. Reading
    // back 3 therefore proves that the requirement wrote it.
    p.options.push_back(int_option("b", "mode", 0, 5, "0"));
    p.constraints.push_back(requires_of("a", "b", "mode", "3"));
    p.constraints.push_back(requires_of("b", "c"));
    // Closes the loop a, b, c, a, so enabling a must stop at features that are already on instead
    // of following the chain for ever.
    p.constraints.push_back(requires_of("c", "a"));  // back to the start
    add(p);
    std::string error;
    m.selections["p"].features["b"].values["mode"] = "1";
    ASSERT_TRUE(m.set_feature_enabled("p", "a", true, &error)) << error;
    for (const char* f : {"a", "b", "c"})
        EXPECT_TRUE(m.feature_enabled("p", f)) << f;
    // d is in no constraint, which shows that the chain turns on what it needs and not the whole
    // package.
    EXPECT_FALSE(m.feature_enabled("p", "d"));
    EXPECT_EQ(m.feature_option_value("p", "b", "mode"), "3") << "the requirement overwrites the user's value";

    // Changing the option a needs turns a off, then c (which needs a), then b (which needs c).
    ASSERT_TRUE(m.set_feature_option("p", "b", "mode", "2", &error)) << error;
    EXPECT_FALSE(m.feature_enabled("p", "a"));
    EXPECT_FALSE(m.feature_enabled("p", "c"));
    EXPECT_FALSE(m.feature_enabled("p", "b")) << "b needs c, which is off now";
}

TEST_F(Selection, DisablingCascadesAndConstraintsRefuseWithoutChange)
{
    // range is on by default, so its ordering rule applies without any setter call.
    ModPackage p = package("p", "1.0.0", {feat("base"), feat("top"), feat("range", true)});
    p.constraints.push_back(requires_of("top", "base"));
    ModConstraint order;
    order.feature = "range";
    order.kind = ModConstraintKind::ordered_integer;
    // List order carries the rule: each value may not exceed the one after it. The defaults
    // satisfy it, 2 being no more than 5.
    order.options = {"lo", "hi"};
    p.constraints.push_back(order);
    p.options.push_back(int_option("range", "lo", 0, 9, "2"));
    p.options.push_back(int_option("range", "hi", 0, 9, "5"));
    ModPackage broken = package("q", "1.0.0", {feat("x"), feat("legacy")});
    // The package declares no feature called missing, so x can't be enabled at all.
    broken.constraints.push_back(requires_of("x", "missing"));
    add(p);
    add(broken);
    std::string error;
    ASSERT_TRUE(m.set_feature_enabled("p", "top", true, &error)) << error;
    EXPECT_TRUE(m.feature_enabled("p", "base"));
    ASSERT_TRUE(m.set_feature_enabled("p", "base", false, &error)) << error;
    EXPECT_FALSE(m.feature_enabled("p", "top")) << "the feature needing base follows it off";

    const ModSelection before = m.selections["p"];
    // 7 passes lo's own range of 0 to 9 but exceeds hi, which is 5, so the refusal comes from the
    // ordering constraint. The stored value must still read 2 afterwards.
    EXPECT_FALSE(m.set_feature_option("p", "range", "lo", "7", &error));
    EXPECT_EQ(error, "p/range: Label lo must be less than or equal to Label hi");
    EXPECT_EQ(m.feature_option_value("p", "range", "lo"), "2");
    EXPECT_EQ(m.selections["p"].features.size(), before.features.size());

    EXPECT_FALSE(m.set_feature_enabled("q", "x", true, &error));
    EXPECT_EQ(error, "x: has an invalid feature requirement");
    // Uses count because operator[] would insert the very entry whose absence is being checked.
    EXPECT_EQ(m.selections.count("q"), 0u);
}

TEST_F(Selection, ResourcePathsAndGeneratedDefaults)
{
    const fs::path folder = dir.path / "pkg";
    mods_test::write_file(folder / "data" / "inside.bin", "x");
    mods_test::write_file(dir.path / "outside.bin", "x");
    // The link's own path lies inside the package but its target does not, so a check on the path
    // text alone would let it through. This overload throws if the platform refuses to create the
    // link.
    fs::create_symlink(dir.path / "outside.bin", folder / "data" / "escape.bin");
    ModPackage p = package("p", "1.0.0", {feat("f")});
    p.directory = folder;
    // Four cases: in has a declared default that is a real file, out has one that leads outside,
    // and gen and dir have none. dir alone expects a folder.
    for (const char* r : {"in", "out", "gen", "dir"}) {
        ModResource res;
        res.feature = "f";
        res.id = r;
        res.format = std::string(r) == "dir" ? "folder" : "file";
        res.default_path = std::string(r) == "in" ? "data/inside.bin" : std::string(r) == "out" ? "data/escape.bin" : "";
        p.resources.push_back(res);
    }
    ModResource shared;
    shared.feature = "f";
    shared.id = "disc";
    // A resource with a shared source keeps its chosen path in the manager's sources under that
    // name, here donor, as the end of the test checks.
    shared.shared_source = "donor";
    p.resources.push_back(shared);
    add(p);
    std::string error;
    EXPECT_EQ(m.feature_resource_path("p", "f", "in"), folder / "data/inside.bin");
    EXPECT_TRUE(m.feature_resource_path("p", "f", "out").empty()) << "a link out of the package gives nothing";
    // Storing the generated default succeeds, yet the lookup still gives nothing: a declared
    // default that fails is not replaced by the generated one.
    ASSERT_TRUE(m.set_generated_feature_resource_default("p", "f", "out", "cache/x.bin", &error)) << error;
    EXPECT_TRUE(m.feature_resource_path("p", "f", "out").empty()) << "no fall-back to the generated default";
    ASSERT_TRUE(m.set_generated_feature_resource_default("p", "f", "gen", "cache/gen.bin", &error)) << error;
    // A generated default is resolved against the mods root, not the package folder. The test
    // never writes cache/gen.bin, so the lookup does not depend on the file being there.
    EXPECT_EQ(m.feature_resource_path("p", "f", "gen"), fs::absolute(dir.path / "mods" / "cache/gen.bin"));

    // The rule is about the spelling of the path, not where it ends up: "a/../b" would normalise
    // to a path inside the root and is still refused, as is a trailing slash.
    for (const char* bad : {"a/../b", "./a", "a/", ".."}) {
        EXPECT_FALSE(m.set_generated_feature_resource_default("p", "f", "gen", bad, &error)) << bad;
        EXPECT_EQ(error, "generated resource default must stay relative to mods root") << bad;
    }
    for (const char* bad : {"", "/abs"}) {
        EXPECT_FALSE(m.set_generated_feature_resource_default("p", "f", "gen", bad, &error)) << bad;
        EXPECT_EQ(error, "invalid generated resource default") << bad;
    }
    // "x" is an acceptable relative path, so what is refused here is giving a generated default to
    // a shared resource.
    EXPECT_FALSE(m.set_generated_feature_resource_default("p", "f", "disc", "x", &error));

    EXPECT_FALSE(m.set_feature_resource_path("p", "f", "gen", "", &error));
    EXPECT_EQ(error, "resource path is empty");
    // The resource's format decides what may be selected: gen is a file and rejects a directory,
    // dir is a folder and rejects a file.
    EXPECT_FALSE(m.set_feature_resource_path("p", "f", "gen", folder, &error));
    EXPECT_EQ(error, "selected resource path is not a file");
    EXPECT_FALSE(m.set_feature_resource_path("p", "f", "dir", folder / "data" / "inside.bin", &error));
    EXPECT_EQ(error, "selected resource path is not a directory");
    // The byte 0xFF cannot occur in valid UTF-8.
    EXPECT_FALSE(m.set_feature_resource_path("p", "f", "gen", std::string("/tmp/\xff"), &error));
    EXPECT_EQ(error, "selected resource path is not valid UTF-8");
    ASSERT_TRUE(m.set_feature_resource_path("p", "f", "dir", folder, &error)) << error;
    EXPECT_EQ(m.feature_resource_path("p", "f", "dir"), folder);
    // A path the user selects may lie outside the package, unlike a declared default.
    ASSERT_TRUE(m.set_feature_resource_path("p", "f", "disc", dir.path / "outside.bin", &error)) << error;
    EXPECT_EQ(m.sources.at("donor"), dir.path / "outside.bin");
    EXPECT_EQ(m.feature_resource_path("p", "f", "disc"), dir.path / "outside.bin");
}

TEST(ModSelectionRules, VersionSatisfies)
{
    struct Row {
        const char* version;
        const char* requirement;
        bool ok;
    };
    // A caret accepts from the given version up to the next major: ^1.2.0 takes 1.9.0 but not
    // 2.0.0, and needs all three parts, so ^1.2 fails even for 1.2.0. Parts compare as numbers,
    // putting 1.9.0 below 1.10.0, and a pre-release sorts below its release. Text that is not a
    // version compares as text, so abd is above abc. " *" with a leading space is no wildcard and
    // matches just itself.
    const Row rows[] = {
        {"1.0.0", "", true},          {"0.0.1", "*", true},          {"1.0.0", " *", false},
        {" *", " *", true},           {"1.9.0", "^1.2.0", true},     {"1.2.0", "^1.2.0", true},
        {"2.0.0", "^1.2.0", false},   {"1.1.9", "^1.2.0", false},    {"1.2.0", "^1.2", false},
        {"1.9.0", ">=1.10.0", false}, {"1.2.3-beta", "<1.2.3", true}, {"abd", ">=abc", true},
        {"1.0.0", "<=1.0.0", true},   {"1.0.1", ">1.0.0", true},     {"1.0.0", "1.0.0", true},
        {"1.0.0", "1.0", false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(version_satisfies(row.version, row.requirement), row.ok) << row.version << " / " << row.requirement;
}

// The cross-package counterpart of requires_of; its result goes into a package's requirements, not
// its constraints. The default version "*" accepts any version.
ModFeatureRequirement needs(const std::string& feature, const std::string& pkg, const std::string& required,
                            const std::string& version = "*")
{
    ModFeatureRequirement r;
    r.feature = feature;
    r.package = pkg;
    r.requires_feature = required;
    r.version = version;
    return r;
}

TEST_F(Selection, CrossPackageRequirements)
{
    ModPackage a = package("a", "1.0.0", {feat("x", true), feat("y")});
    // x is on by default and y is off, so y's need for b/z must add nothing: the single implicit
    // entry names a/x as its cause.
    a.requirements = {needs("x", "b", "z"), needs("x", "absent", "q"), needs("y", "b", "z")};
    ModPackage b = package("b", "2.0.0", {feat("z"), feat("w", true)});
    // z is off until a/x pulls it in, and its own requirements are then followed in turn. The one
    // back to a/x forms a loop between packages. c does declare legacy, but a legacy feature
    // cannot be the target of a requirement.
    b.requirements = {needs("z", "a", "x"), needs("z", "c", "legacy")};
    // Both the version and the feature are wrong here; the message reports the version, so that is
    // checked first.
    b.requirements.push_back(needs("z", "c", "nothing", ">=2.0.0"));
    ModPackage c = package("c", "1.0.0", {feat("legacy")});
    add(a);
    add(b);
    add(c);
    // operator[] creates an empty selection for an id that has no catalog entry.
    m.selections["old"];  // dormant
    std::vector<ModResolution::ImplicitFeature> implicit;
    std::vector<ModResolution::Diagnostic> diagnostics;
    std::vector<std::string> messages;
    const auto result = m.effective_selections(&implicit, &diagnostics, &messages);
    ASSERT_EQ(implicit.size(), 1u);
    EXPECT_EQ(implicit[0].package_id, "b");
    EXPECT_EQ(implicit[0].feature_id, "z");
    EXPECT_EQ(implicit[0].required_by_package_id, "a");
    EXPECT_EQ(implicit[0].required_by_feature_id, "x");
    EXPECT_TRUE(result.at("b").features.at("z").enabled);
    EXPECT_EQ(result.count("old"), 1u);
    EXPECT_TRUE(m.selections.count("b") == 0) << "the stored choices do not change";
    const std::vector<std::string> want = {
        "a/x requires absent/q, but package absent is not in this build's mod catalog",
        "b/z requires c/legacy, but c 1.0.0 has no feature legacy",
        "b/z requires c/nothing, but c 1.0.0 does not satisfy >=2.0.0",
    };
    EXPECT_EQ(messages, want);
    ASSERT_EQ(diagnostics.size(), 3u);
    // Diagnostics run parallel to the messages, so index 1 is the c/legacy failure. The package id
    // is that of the requiring side, the other feature id that of the required side.
    EXPECT_EQ(diagnostics[1].subject, "requirement:c/legacy");
    EXPECT_EQ(diagnostics[1].package_id, "b");
    EXPECT_EQ(diagnostics[1].other_feature_id, "legacy");
    // Implicit means on solely because another feature needs it. a/x does not count although b/z
    // requires it, since its default already turns it on.
    EXPECT_TRUE(m.feature_implicitly_enabled("b", "z"));
    EXPECT_FALSE(m.feature_implicitly_enabled("b", "w")) << "on by default";
    EXPECT_FALSE(m.feature_implicitly_enabled("a", "x")) << "on by its own default";
    EXPECT_EQ(m.dormant_selections(), std::vector<std::string>{"old"});
}

TEST_F(Selection, RemovalRefusalsAndRemoval)
{
    const fs::path installed = dir.path / "mods" / "installed";
    // Writes a file into the package folder so that removal has something real to delete. The
    // package comes in by value, leaving the caller's object without the origin and directory set
    // here.
    auto on_disk = [&](ModPackage p, ModPackageOrigin origin) {
        p.origin = origin;
        p.directory = installed / p.id / p.version;
        mods_test::write_file(p.directory / "manifest.toml", "x");
        add(p);
    };
    ModPackage lib = package("lib", "1.0.0", {feat("core")});
    on_disk(lib, ModPackageOrigin::installed);
    ModPackage lib2 = package("lib", "2.0.0", {feat("core")});
    on_disk(lib2, ModPackageOrigin::installed);
    ModPackage user = package("user", "1.0.0", {feat("u", true)});
    // Each lib version is held by a different rule: the feature requirement ^2.0.0 blocks removing
    // 2.0.0 and is reported as user/u, while the package dependency ^1.0.0 blocks 1.0.0 and is
    // reported as user.
    user.requirements = {needs("u", "lib", "core", "^2.0.0")};
    user.dependencies = {{"lib", "^1.0.0"}};
    on_disk(user, ModPackageOrigin::installed);
    // ship is not enabled and nothing requires it, so its refusal rests on the bundled origin
    // alone.
    on_disk(package("ship", "1.0.0", {feat("legacy")}), ModPackageOrigin::bundled);
    on_disk(package("solo", "1.0.0", {feat("legacy")}), ModPackageOrigin::installed);
    m.selections["solo"].enabled = true;

    struct Row {
        const char* id;
        const char* version;
        const char* message;
    };
    const Row rows[] = {
        {"lib", "2.0.0", "cannot remove a version required by user/u"},
        {"lib", "1.0.0", "cannot remove a version required by user"},
        {"solo", "1.0.0", "cannot remove an active package version"},
        {"ship", "1.0.0", "cannot remove a bundled package; it ships with the game"},
        {"none", "1.0.0", "package version is not installed"},
    };
    for (const Row& row : rows) {
        std::string error;
        EXPECT_FALSE(m.remove_version(row.id, row.version, &error)) << row.id;
        EXPECT_EQ(error, row.message) << row.id;
    }
    EXPECT_TRUE(fs::exists(installed / "ship" / "1.0.0"));
    EXPECT_EQ(m.catalog["lib"].size(), 2u);

    // A stored choice now overrides u's default of on, which releases the hold user had on lib
    // 1.0.0. The initialiser is positional and depends on the order of the fields in the struct.
    m.selections["user"].features["u"] = {false, true, {}, {}};
    m.selections["solo"].enabled = false;
    std::string error;
    ASSERT_TRUE(m.remove_version("lib", "1.0.0", &error)) << error;
    EXPECT_FALSE(fs::exists(installed / "lib" / "1.0.0"));
    ASSERT_TRUE(m.remove_version("solo", "1.0.0", &error)) << error;
    EXPECT_EQ(m.catalog.count("solo"), 0u) << "the last version takes the id with it";
    EXPECT_EQ(m.selections.count("solo"), 1u) << "choices stay";
}

}  // namespace

namespace {

TEST(ModResolutionRecord, ByteKeysAndSharedMedia)
{
    EXPECT_EQ(byte_resource(ModPatchTarget::disc_user, 0), "disc_user:0x0-0x1");
    EXPECT_EQ(byte_resource(ModPatchTarget::disc_raw, 0x9300), "disc_raw:0x9300-0x9301");
    // The end of the one-byte range is exclusive and must be computed in more than 32 bits:
    // 0xFFFFFFFF plus 1 gives 0x100000000, where a 32-bit sum would wrap to 0.
    EXPECT_EQ(byte_resource(ModPatchTarget::main_exe, 0xFFFFFFFFu), "main_exe:0xffffffff-0x100000000");
    EXPECT_EQ(byte_resource(static_cast<ModPatchTarget>(7), 1), "disc_user:0x1-0x2");

    ModResolution plan;
    ModResolution::Resource media;
    // The bytes sit behind a shared pointer to const, so copying a plan copies the pointer and
    // neither copy can alter the media through it.
    media.bytes = std::make_shared<const std::vector<uint8_t>>(std::vector<uint8_t>(16, 0xAB));
    plan.resources.push_back(media);
    const ModResolution copy = plan;
    EXPECT_EQ(copy.resources[0].bytes.get(), plan.resources[0].bytes.get()) << "copies share media bytes";
    // A plan that nothing has resolved starts as not ok and without a fingerprint, so it can't be
    // taken for a successful one.
    EXPECT_FALSE(copy.ok);
    EXPECT_TRUE(copy.fingerprint.empty());
}

}  // namespace
