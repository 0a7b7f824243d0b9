// Resolution over temporary mods roots: which packages take part and in which order, the checks
// before any content, the content of declarative and built-in packages, conflicts between
// packages, and the plan text, whose digest is recomputed here with OpenSSL.
#include "mod_plan.h"
#include "mod_store_fixture.h"
#include "psx/mod_registry.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <cstdio>
#include <functional>

namespace fs = std::filesystem;
using namespace VelmoraV4;

namespace {

const std::string kGame = "SLUS-00000";
// The executable and disc digests are plain 64-character hex strings, the length of a SHA-256 in
// hex. Tests need only that the manifest and the resolve call use the same disc value.
const std::string kExe(64, 'e');
const std::string kDisc(64, 'd');

std::string openssl_sha256(const std::string& text)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    std::string hex;
    // Two hex digits and the terminator. The %02x format keeps the leading zero, so byte 10
    // becomes "0a" and a digest comes out as 64 characters.
    char pair[3];
    for (unsigned char byte : digest) {
        std::snprintf(pair, sizeof pair, "%02x", byte);
        hex += pair;
    }
    return hex;
}

// A format-10 manifest: top-level keys, one target for the test game and disc, then the body.
std::string pkg(const std::string& id, const std::string& body, const std::string& top = "",
                const std::string& version = "1.0.0", const std::string& game = kGame)
{
    // The extra keys in top must come before [[target]], because in TOML a key that follows a
    // table header belongs to that table. Keys such as conflicts, resolver or prepare would
    // otherwise land in the target.
    return "format_version = 10\nid = \"" + id + "\"\nversion = \"" + version + "\"\nname = \"" + id + "\"\n" + top +
           "\n[[target]]\ngame_id = \"" + game + "\"\ndisc_sha256 = \"" + kDisc + "\"\n" + body;
}

std::string feature(const std::string& id, bool on)
{
    // With on set, the package takes part as soon as it is scanned, with no stored selection. Most
    // tests rely on this to activate their packages.
    return "[[feature]]\nid = \"" + id + "\"\nname = \"" + id + "\"\ndefault_enabled = " + (on ? "true" : "false") + "\n";
}

std::string integer_option(const std::string& feature_id, const std::string& id, int def = 1)
{
    // The range is 0 to 10, so a stored "11" is the first value past it, and an option nobody sets
    // resolves to 1 unless def says otherwise.
    return "[[option]]\nfeature = \"" + feature_id + "\"\nid = \"" + id + "\"\nlabel = \"" + id +
           "\"\ntype = \"integer\"\nmin = 0\nmax = 10\ndefault = " + std::to_string(def) + "\n";
}

std::string literal_patch(const std::string& feature_id, const std::string& address, const std::string& expected,
                          const std::string& replace)
{
    // The address is spliced in without quotes and so must be a valid TOML integer. The byte
    // strings hold two digits per byte: "0011" guards two bytes and "2233" replaces the same two.
    return "[[patch]]\nfeature = \"" + feature_id + "\"\ntarget = \"main_exe\"\naddress = " + address +
           "\nexpected = \"" + expected + "\"\nreplace = \"" + replace + "\"\n";
}

std::string plugin(const std::string& feature_id, const std::string& id)
{
    return "[[plugin]]\nfeature = \"" + feature_id + "\"\nid = \"" + id + "\"\n";
}

// Resolution checks only that a plug-in is registered and lists it in the plan, so an empty
// function is enough here.
void note_plugin() {}

// An isolated mods root with its own manager. The directory is declared first because the
// manager's initializer uses its path, and members are destroyed in reverse, so the manager goes
// before its files do.
struct Bed {
    TempDir dir;
    ModPackageManager manager{dir.path / "mods"};

    // The version is part of the path. A package that is not 1.0.0 needs its version given both to
    // pkg and to add, as package z does below, so that the folder and the manifest agree.
    fs::path folder(const std::string& id, const std::string& version = "1.0.0") const
    {
        return dir.path / "mods/installed" / id / version;
    }

    void add(const std::string& id, const std::string& manifest, const std::string& version = "1.0.0")
    {
        mods_test::write_file(folder(id, version) / "manifest.toml", manifest);
    }

    // Any scan message is turned into a test failure, so a mistake in a test manifest is reported
    // here and does not show up later as a package missing from a plan.
    void scan()
    {
        std::string error;
        ASSERT_TRUE(manager.scan(&error)) << error;
        for (const std::string& line : manager.scan_messages)
            ADD_FAILURE() << line;
    }

    ModResolution resolve(bool omit_prepared = false) const { return manager.resolve(kGame, kExe, kDisc, omit_prepared); }
};

// Keeps the plan's own order and does not sort, because the tests compare that order with the
// expected dependency order.
std::vector<std::string> ids_of(const ModResolution& plan)
{
    std::vector<std::string> ids;
    for (const ModPackage* package : plan.packages)
        ids.push_back(package->id);
    return ids;
}

// A failed plan must carry neither content nor a fingerprint, so a caller that overlooked ok would
// have nothing partial to apply. Errors and diagnostics are not looked at here; the callers check
// those.
void expect_unusable(const ModResolution& plan, const std::string& name)
{
    EXPECT_FALSE(plan.ok) << name;
    EXPECT_TRUE(plan.fingerprint.empty()) << name;
    EXPECT_TRUE(plan.packages.empty() && plan.writes.empty() && plan.overlays.empty() && plan.derived_discs.empty() &&
                plan.plugins.empty() && plan.resources.empty() && plan.selections.empty())
        << name;
}

void register_test_plugin()
{
    // The static local makes the registration happen once per process, although several tests call
    // this helper and may run in any order or alone.
    static const bool registered = mod_register_activation_plugin("test.golden", note_plugin);
    (void)registered;
    ASSERT_TRUE(mod_plugin_registered("test.golden"));
}

}  // namespace

// The package walk, the checks before content and the dependency order: the errors each
// selection gives (in order), and the packages of a usable plan.
TEST(ModResolve, PackageWalkChecksAndOrder)
{
    // One selection and its expected outcome. An empty errors list means that the plan must be
    // usable, and only then is order compared. choose changes the manager after the scan and may
    // be null.
    struct Row {
        const char* name;
        std::vector<std::pair<std::string, std::string>> packages;  // id, manifest (version 1.0.0)
        std::function<void(ModPackageManager&)> choose;
        std::vector<std::string> errors;
        std::vector<std::string> order;
    };
    const std::string on = feature("f", true);
    // An empty version leaves the key out altogether, which is how the rows reach the default
    // requirement.
    const auto dep = [](const std::string& id, const std::string& version = "") {
        return "[[dependency]]\nid = \"" + id + "\"\n" + (version.empty() ? "" : "version = \"" + version + "\"\n");
    };
    // In the "roots by id" row the walk starts at a, places its dependency c first, then a, then
    // b, although the row lists c, b, a. In the next row a names d before c, yet c comes out
    // first. The last row has three faults of different kinds, and its expected errors follow the
    // order of the checks: target of b, dependency of a, resolver of c.
    const std::vector<Row> rows = {
        {"no package", {}, nullptr, {}, {}},
        {"selected version missing",
         {{"p", pkg("p", on)}},
         [](ModPackageManager& m) { m.selections["p"].version = "9.9.9"; },
         {"selected package/version is not installed: p"},
         {}},
        {"all features off take no part, even without a target", {{"p", pkg("p", feature("f", false), "", "1.0.0", "SLUS-99999")}},
         nullptr, {}, {}},
        {"target mismatch", {{"p", pkg("p", on, "", "1.0.0", "SLUS-99999")}}, nullptr,
         {"package does not target this game/image: p"}, {}},
        {"wildcard target",
         {{"p", "format_version = 10\nid = \"p\"\nversion = \"1.0.0\"\nname = \"p\"\n[[target]]\ngame_id = \"*\"\n" + on}},
         nullptr, {}, {"p"}},
        {"default feature on without a stored selection", {{"p", pkg("p", on)}}, nullptr, {}, {"p"}},
        {"explicit off beats the default",
         {{"p", pkg("p", on)}},
         [](ModPackageManager& m) {
             std::string e;
             EXPECT_TRUE(m.set_feature_enabled("p", "f", false, &e)) << e;
         },
         {}, {}},
        {"dependencies first, roots by id",
         {{"c", pkg("c", on)}, {"b", pkg("b", on)}, {"a", pkg("a", on + dep("c"))}}, nullptr, {}, {"c", "a", "b"}},
        {"dependencies visited in id order, not manifest order",
         {{"a", pkg("a", on + dep("d") + dep("c"))}, {"c", pkg("c", on)}, {"d", pkg("d", on)}}, nullptr, {},
         {"c", "d", "a"}},
        {"content waits until the checks pass",
         {{"a", pkg("a", on + plugin("f", "no.such.plugin"), "conflicts = [\"b\"]")}, {"b", pkg("b", on)}}, nullptr,
         {"a conflicts with b"}, {}},
        {"cycle names the first root",
         {{"a", pkg("a", on + dep("b"))}, {"b", pkg("b", on + dep("a"))}}, nullptr, {"dependency cycle includes a"}, {}},
        {"version requirement not met",
         {{"a", pkg("a", on + dep("b", ">=2.0.0"))}, {"b", pkg("b", on)}}, nullptr, {"a requires b >=2.0.0"}, {}},
        {"default requirement accepts any version", {{"a", pkg("a", on + dep("b"))}, {"b", pkg("b", on)}}, nullptr, {},
         {"b", "a"}},
        {"dependency not active",
         {{"a", pkg("a", on + dep("b"))}, {"b", pkg("b", feature("f", false))}}, nullptr,
         {"a requires enabled package b"}, {}},
        {"conflicting packages", {{"a", pkg("a", on, "conflicts = [\"b\"]")}, {"b", pkg("b", on)}}, nullptr,
         {"a conflicts with b"}, {}},
        {"invalid stored value",
         {{"p", pkg("p", on + integer_option("f", "n"))}},
         [](ModPackageManager& m) { m.selections["p"].features["f"].values["n"] = "11"; },
         {"p/f: invalid value for n"}, {}},
        {"stored value of a feature that is off is not checked",
         {{"p", pkg("p", on + feature("g", false) + integer_option("g", "n"))}},
         [](ModPackageManager& m) { m.selections["p"].features["g"].values["n"] = "011"; },
         {}, {"p"}},
        {"built-in resolver not compiled in", {{"p", pkg("p", on, "resolver = \"builtin:nope\"")}}, nullptr,
         {"p: built-in resolver is unavailable: nope"}, {}},
        {"requirement of another package cannot be met",
         {{"p", pkg("p", on + "[[requirement]]\nfeature = \"f\"\npackage = \"q\"\nrequires_feature = \"g\"\n")}},
         nullptr, {"p/f requires q/g, but package q is not in this build's mod catalog"}, {}},
        {"every problem is reported",
         {{"a", pkg("a", on + dep("z"), "conflicts = [\"b\"]")}, {"b", pkg("b", on, "", "1.0.0", "SLUS-99999")},
          {"c", pkg("c", on, "resolver = \"builtin:nope\"")}},
         nullptr,
         {"package does not target this game/image: b", "a requires enabled package z",
          "c: built-in resolver is unavailable: nope"},
         {}},
    };
    for (const Row& row : rows) {
        // Each row gets a fresh root, so neither packages nor stored choices pass from one row to
        // the next.
        Bed bed;
        for (const auto& [id, manifest] : row.packages)
            bed.add(id, manifest);
        bed.scan();
        if (row.choose)
            row.choose(bed.manager);
        // Copied before resolving to check that resolution adds no entry for a package that only
        // runs on its defaults. The comparison covers the number of entries, not their contents.
        const auto stored = bed.manager.selections;
        const ModResolution plan = bed.resolve();
        // Comparing whole vectors makes the wording, the number and the order of the errors part
        // of the expectation.
        EXPECT_EQ(plan.errors, row.errors) << row.name;
        EXPECT_EQ(bed.manager.selections.size(), stored.size()) << row.name;
        if (row.errors.empty()) {
            EXPECT_TRUE(plan.ok) << row.name;
            EXPECT_EQ(ids_of(plan), row.order) << row.name;
            EXPECT_EQ(plan.fingerprint.size(), 64u) << row.name;
        } else {
            expect_unusable(plan, row.name);
        }
    }
}

// The plan texts of the documented examples, byte for byte, and their digests.
TEST(ModResolve, GoldenPlanTexts)
{
    {
        Bed bed;
        bed.add("p", pkg("p", feature("f", false)));
        bed.scan();
        const ModResolution plan = bed.resolve();
        ASSERT_TRUE(plan.ok);
        // A package whose only feature is off leaves no line at all, so the digest covers just the
        // source disc line.
        EXPECT_EQ(plan.fingerprint, openssl_sha256("source_disc=" + kDisc + "\n"));
    }
    {
        Bed bed;
        // A sparse patch guards two bytes at offset 16 but writes only the second. In the plan
        // text the offset is hexadecimal, so 16 appears as @10, and owned=1=ab, says that the byte
        // at position 1 within the guard becomes ab.
        bed.add("a", pkg("a", feature("f", true) + integer_option("f", "n") +
                                  "[[patch]]\nfeature = \"f\"\ntarget = \"disc_user\"\noffset = 16\nexpected = \"0000\"\n"
                                  "[[patch.fields]]\noffset = 1\nreplace = \"ab\"\n"));
        bed.scan();
        std::string error;
        // The option starts at its default of 1. Setting 3 shows that the plan text carries the
        // chosen value.
        ASSERT_TRUE(bed.manager.set_feature_option("a", "f", "n", "3", &error)) << error;
        const ModResolution plan = bed.resolve();
        ASSERT_TRUE(plan.ok) << plan.errors[0];
        const std::string text = "source_disc=" + kDisc + "\na@1.0.0\nfeature:f=enabled\nfeature:f:n=3\n"
                                 "sparse_disc_user@10:guard=0000:owned=1=ab,:a:f\n";
        // The text is compared before its digest, so when the format changes the failure shows the
        // differing line and not just two unequal hashes.
        EXPECT_EQ(mod_plan_text(plan, plan.selections, kDisc), text);
        EXPECT_EQ(plan.fingerprint, openssl_sha256(text));
    }
}

// Every kind of line: a dependency ordered first, a disabled feature with its options, a full
// write, a file overlay, a plug-in, a verified and an unverified resource.
TEST(ModResolve, GoldenPlanTextOfEveryLineKind)
{
    // Has to come before the resolve, since a plug-in id that is not registered makes the whole
    // plan fail.
    register_test_plugin();
    Bed bed;
    const std::string payload = "overlay!";
    const std::string media = "MEDIA";
    // The overlay payload lies inside the installed package, while the media and notes files lie
    // outside it and are reached only through the resource paths set below.
    mods_test::write_file(bed.folder("b") / "data/o.bin", payload);
    mods_test::write_file(bed.dir.path / "media.bin", media);
    mods_test::write_file(bed.dir.path / "notes.txt", "n");
    // By id alone b would come before z, so z standing first in the plan can only come from b's
    // dependency on it. Version 2.0.0 just meets the >=2.0.0 requirement.
    bed.add("z", pkg("z", feature("base", true), "", "2.0.0"), "2.0.0");
    // The feature extra is off, yet its line and the default of its option still enter the plan.
    // The resource "unused" is optional and gets no path, so it leaves neither a line nor an
    // error.
    bed.add("b", pkg("b", feature("main", true) + feature("extra", false) + integer_option("main", "speed") +
                              "[[option]]\nfeature = \"extra\"\nid = \"mode\"\nlabel = \"M\"\ntype = \"choice\"\n"
                              "default = \"slow\"\nchoice = [{ value = \"slow\", label = \"S\" }, { value = \"fast\", label = \"F\" }]\n" +
                              "[[dependency]]\nid = \"z\"\nversion = \">=2.0.0\"\n" +
                              literal_patch("main", "0x80010000", "0011", "2233") +
                              "[[overlay]]\nfeature = \"main\"\ntarget = \"disc_user\"\noffset = 4096\nfile = \"data/o.bin\"\n"
                              "sha256 = \"" + openssl_sha256(payload) + "\"\n" + plugin("main", "test.golden") +
                              "[[resource]]\nfeature = \"main\"\nid = \"media\"\nlabel = \"M\"\nsize = 5\nsha256 = \"" +
                              openssl_sha256(media) + "\"\n"
                              "[[resource]]\nfeature = \"main\"\nid = \"notes\"\nlabel = \"N\"\n"
                              "[[resource]]\nfeature = \"main\"\nid = \"unused\"\nlabel = \"U\"\n"));
    bed.scan();
    std::string error;
    ASSERT_TRUE(bed.manager.set_feature_option("b", "main", "speed", "4", &error)) << error;
    ASSERT_TRUE(bed.manager.set_feature_resource_path("b", "main", "media", bed.dir.path / "media.bin", &error)) << error;
    ASSERT_TRUE(bed.manager.set_feature_resource_path("b", "main", "notes", bed.dir.path / "notes.txt", &error)) << error;
    const ModResolution plan = bed.resolve();
    ASSERT_TRUE(plan.ok) << plan.errors[0];
    // Lines are grouped by kind: packages with their features and options, then writes, overlays,
    // plug-ins and resources. Offset 4096 is printed as hex 1000. The media resource shows its
    // size and digest, while notes, which declares neither, shows the path as text.
    const std::string text = "source_disc=" + kDisc +
                             "\n"
                             "z@2.0.0\nfeature:base=enabled\n"
                             "b@1.0.0\nfeature:main=enabled\nfeature:main:speed=4\nfeature:extra=disabled\nfeature:extra:mode=slow\n"
                             "main_exe@80010000:0011>2233:b:main\n"
                             "disc_user_overlay@1000:" + openssl_sha256(payload) + "::b:main\n"
                             "plugin:test.golden:b:main\n"
                             "resource:b:main:media=file:5:" + openssl_sha256(media) + "\n"
                             "resource:b:main:notes=" + (bed.dir.path / "notes.txt").string() + "\n";
    EXPECT_EQ(mod_plan_text(plan, plan.selections, kDisc), text);
    EXPECT_EQ(plan.fingerprint, openssl_sha256(text));
    ASSERT_EQ(plan.overlays.size(), 1u);
    // The plan holds the payload bytes themselves, so applying the overlay does not depend on the
    // package file still being there.
    EXPECT_EQ(std::string(plan.overlays[0].payload.begin(), plan.overlays[0].payload.end()), payload);
    ASSERT_EQ(plan.resources.size(), 2u);
    // Media declares a size and digest, so its bytes are loaded and kept in the plan. Notes
    // declares neither, and its bytes pointer stays null, which code that uses resources has to
    // check.
    ASSERT_TRUE(plan.resources[0].bytes);
    EXPECT_EQ(std::string(plan.resources[0].bytes->begin(), plan.resources[0].bytes->end()), media);
    EXPECT_FALSE(plan.resources[1].bytes);
    EXPECT_EQ(plan.selections.count("b"), 1u);

    // Copies share the media bytes.
    const ModResolution copy = plan;
    // The pointers are compared, not the contents, so a deep copy with equal bytes would fail
    // here.
    EXPECT_EQ(copy.resources[0].bytes.get(), plan.resources[0].bytes.get());
}

// What changes the fingerprint: any option value (also of a disabled feature), the feature
// order of the manifest, the path text of an unverified resource.
TEST(ModResolve, FingerprintFollowsEveryChoice)
{
    // Both variants declare the same features and options and differ only in which feature table
    // comes first. A change in the fingerprint can therefore come only from the order.
    const auto body = [](bool g_first) {
        const std::string f = feature("f", true), g = feature("g", false);
        return (g_first ? g + f : f + g) + integer_option("f", "n") + integer_option("g", "m") +
               "[[resource]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"R\"\n";
    };
    const auto fingerprint = [&](bool g_first, const std::function<void(Bed&)>& choose) {
        // Every call builds and scans its own package root, so a choice made for one fingerprint
        // cannot leak into the next.
        Bed bed;
        bed.add("p", pkg("p", body(g_first)));
        mods_test::write_file(bed.dir.path / "dir/file.bin", "x");
        bed.scan();
        if (choose)
            choose(bed);
        const ModResolution plan = bed.resolve();
        EXPECT_TRUE(plan.ok) << (plan.errors.empty() ? "" : plan.errors[0]);
        return plan.fingerprint;
    };
    const auto set = [](const std::string& feature_id, const std::string& option, const std::string& value) {
        // The returned lambda captures by value because it runs later, inside fingerprint, when
        // the parameters of set no longer exist.
        return [=](Bed& bed) {
            std::string error;
            EXPECT_TRUE(bed.manager.set_feature_option("p", feature_id, option, value, &error)) << error;
        };
    };
    const auto path = [](const std::string& relative) {
        return [=](Bed& bed) {
            std::string error;
            EXPECT_TRUE(bed.manager.set_feature_resource_path("p", "f", "r", bed.dir.path / relative, &error)) << error;
        };
    };
    const std::string base = fingerprint(false, nullptr);
    // Resolving the same input twice must give the same value, or the inequality checks below
    // would prove nothing.
    EXPECT_EQ(fingerprint(false, nullptr), base);
    EXPECT_EQ(fingerprint(false, set("f", "n", "1")), base);  // the default written out
    EXPECT_NE(fingerprint(false, set("f", "n", "2")), base);
    // Feature g is off by default, and its option still counts because options of disabled
    // features are written into the plan text too.
    EXPECT_NE(fingerprint(false, set("g", "m", "2")), base);
    EXPECT_NE(fingerprint(true, nullptr), base);
    EXPECT_NE(fingerprint(false, path("dir/file.bin")), fingerprint(false, path("dir/./file.bin")));
}

// Overlays read again at resolution, slices of verified media, plug-ins and resources.
TEST(ModResolve, OverlaysPluginsAndResources)
{
    register_test_plugin();
    // Registered once per process under the name that the second bed's manifest gives in its
    // prepare key. The callback reports success and adds no files.
    static const bool prep = mod_register_media_preparer(
        "test.resolve-prep", [](const ModPrepareContext&, std::map<std::string, fs::path>&, std::string&) { return true; },
        {});
    (void)prep;
    const std::string media = "0123456789";
    const std::string resource = "[[resource]]\nfeature = \"f\"\nid = \"m\"\nlabel = \"M\"\nsize = 10\nsha256 = \"" +
                                 openssl_sha256(media) + "\"\n";
    // Cuts a range out of the media string and declares the digest of just that range. The target
    // offset is 1000 * (order + 1), so order 0 lands at 1000 and order 1 at 2000 and the slices do
    // not overlap on the disc.
    const auto slice = [&](int start, int size, int order) {
        const std::string bytes = media.substr(size_t(start), size_t(size));
        return "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_raw\"\noffset = " + std::to_string(1000 * (order + 1)) +
               "\nresource = \"m\"\nresource_offset = " + std::to_string(start) + "\nsize = " + std::to_string(size) +
               "\nsha256 = \"" + openssl_sha256(bytes) + "\"\nexpected_sha256 = \"" + kDisc + "\"\norder = " +
               std::to_string(order) + "\n";
    };
    const std::string file_overlay = "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_user\"\noffset = 0\nfile = \"o.bin\"\n"
                                     "sha256 = \"" + openssl_sha256("abc") + "\"\n";

    const auto make = [&](Bed& bed, const std::string& top) {
        mods_test::write_file(bed.folder("p") / "o.bin", "abc");
        mods_test::write_file(bed.dir.path / "media.bin", media);
        // The slice with order 1 is listed before the one with order 0, so a plan that kept the
        // manifest order would fail the checks on the overlays.
        bed.add("p", pkg("p", feature("f", true) + resource + slice(6, 4, 1) + slice(0, 3, 0) + file_overlay +
                                  plugin("f", "test.golden"),
                         top));
        bed.scan();
        std::string error;
        ASSERT_TRUE(bed.manager.set_feature_resource_path("p", "f", "m", bed.dir.path / "media.bin", &error)) << error;
    };

    {
        // Two slices of one resource, ordered by order; the slice that ends at the last byte fits.
        Bed bed;
        make(bed, "");
        const ModResolution plan = bed.resolve();
        ASSERT_TRUE(plan.ok) << plan.errors[0];
        ASSERT_EQ(plan.overlays.size(), 3u);
        // Order 0 takes bytes 0 to 2 and order 1 takes bytes 6 to 9, the last byte of the ten. The
        // file overlay targets the other disc view and comes after both.
        EXPECT_EQ(std::string(plan.overlays[0].payload.begin(), plan.overlays[0].payload.end()), "012");
        EXPECT_EQ(std::string(plan.overlays[1].payload.begin(), plan.overlays[1].payload.end()), "6789");
        EXPECT_EQ(plan.overlays[1].expected_sha256, kDisc);
        EXPECT_EQ(std::string(plan.overlays[2].payload.begin(), plan.overlays[2].payload.end()), "abc");
        ASSERT_EQ(plan.resources.size(), 1u);
        EXPECT_EQ(plan.plugins.size(), 1u);

        // One byte past the media end.
        bed.manager.catalog["p"]["1.0.0"].overlays[0].resource_offset = 7;
        // The edited entry is the manifest's first overlay, the four-byte slice: the catalog keeps
        // manifest order and only the plan is sorted. Starting at 7 it would need 7 + 4 = 11 bytes
        // of a ten-byte file, whereas 6 + 4 = 10 fits exactly.
        const ModResolution past = bed.resolve();
        EXPECT_EQ(past.errors, std::vector<std::string>{"p/f: overlay resource is unavailable or out of bounds"});
        expect_unusable(past, "past the end");

        // The payload file changed after installation.
        bed.manager.catalog["p"]["1.0.0"].overlays[0].resource_offset = 6;
        // The new text is also three bytes long, so a check of the length alone would miss it.
        mods_test::write_file(bed.folder("p") / "o.bin", "abd");
        const ModResolution changed = bed.resolve();
        EXPECT_EQ(changed.errors, std::vector<std::string>{"p/f: overlay payload changed after installation"});
        // The first three bytes are right again but the file is one byte longer, which must count
        // as a change and must not be cut to the old length.
        mods_test::write_file(bed.folder("p") / "o.bin", "abcd");
        EXPECT_EQ(bed.resolve().errors, std::vector<std::string>{"p/f: overlay payload changed after installation"});
        // A missing payload is told apart from a changed one: the message names the path that
        // could not be opened.
        fs::remove(bed.folder("p") / "o.bin");
        EXPECT_EQ(bed.resolve().errors, std::vector<std::string>{"p/f: cannot open " + (bed.folder("p") / "o.bin").string()});

        // The verified media changed: the resource and both slices fail with the loader's message.
        mods_test::write_file(bed.folder("p") / "o.bin", "abc");
        // Only the last digit differs and the size stays ten. The slice "012" still has its old
        // bytes but fails as well, because the media is verified as a whole before any range is
        // taken from it.
        mods_test::write_file(bed.dir.path / "media.bin", "0123456780");
        const ModResolution media_changed = bed.resolve();
        ASSERT_EQ(media_changed.errors.size(), 3u);
        // rfind with position 0 can match only at the start of the string, so a result of 0 means
        // that the message begins with this prefix.
        EXPECT_EQ(media_changed.errors[0].rfind("p/f: ", 0), 0u);
        EXPECT_EQ(media_changed.errors[2].rfind("p/f: m: ", 0), 0u);
    }
    {
        // With a preparer named, omitting prepared content keeps file overlays and plug-ins only.
        Bed bed;
        make(bed, "prepare = \"test.resolve-prep\"");
        // Both resolutions use the same bed and the same choices, so the omit flag alone accounts
        // for the differences between the two plans.
        const ModResolution full = bed.resolve(false);
        ASSERT_TRUE(full.ok) << full.errors[0];
        EXPECT_EQ(full.overlays.size(), 3u);
        EXPECT_EQ(full.resources.size(), 1u);
        const ModResolution omitted = bed.resolve(true);
        ASSERT_TRUE(omitted.ok) << omitted.errors[0];
        ASSERT_EQ(omitted.overlays.size(), 1u);
        // The slices target disc_raw, so disc_user identifies the one remaining overlay as the
        // file overlay.
        EXPECT_EQ(omitted.overlays[0].target, ModPatchTarget::disc_user);
        EXPECT_TRUE(omitted.resources.empty());
        EXPECT_EQ(omitted.plugins.size(), 1u);
        // Leaving out content must change the fingerprint, otherwise a reduced plan could be taken
        // for the full one.
        EXPECT_NE(omitted.fingerprint, full.fingerprint);
    }
    {
        Bed bed;
        bed.add("p", pkg("p", feature("f", true) + plugin("f", "test.not-compiled-in") +
                                  "[[resource]]\nfeature = \"f\"\nid = \"opt\"\nlabel = \"O\"\n"
                                  "[[resource]]\nfeature = \"f\"\nid = \"req\"\nlabel = \"R\"\nrequired = true\n"));
        bed.scan();
        // Both faults are reported, so a failed plug-in lookup does not stop the resource check.
        // The optional resource without a path adds no error.
        EXPECT_EQ(bed.resolve().errors, (std::vector<std::string>{"p/f: trusted plugin is unavailable: test.not-compiled-in",
                                                                  "p/f: required resource not selected: req"}));
    }
}

// Content of two packages that meet: duplicates merge into the first owner, real conflicts are
// diagnostics and errors; a second derived disc is refused.
TEST(ModResolve, ConflictsBetweenPackages)
{
    register_test_plugin();
    // The two bodies are resolved together in one root. subject is the place that the diagnostic
    // must name, and it stays empty for the row without a conflict.
    struct Row {
        const char* name;
        std::string a, b;  // bodies of packages a and b, both with feature f on
        std::vector<std::string> errors;
        std::string subject;
    };
    const std::string on = feature("f", true);
    // Ranges are reported with an exclusive end and cover only the bytes that disagree. In the
    // second row a guards 00 11 from 0x80010000 and b guards 12 22 from 0x80010001, so they share
    // one byte, where 11 meets 12. In the third row the guards agree and the replacements differ
    // only in the second byte, 33 against 34, so again just 0x80010001 is named.
    const std::vector<Row> rows = {
        {"same patch twice", literal_patch("f", "0x80010000", "0011", "2233"),
         literal_patch("f", "0x80010000", "0011", "2233"), {}, ""},
        {"guards differ in one overlapping byte", literal_patch("f", "0x80010000", "0011", "2233"),
         literal_patch("f", "0x80010001", "1222", "3344"),
         {"b/f has an incompatible guard at main_exe:0x80010001-0x80010002 with a/f"},
         "main_exe:0x80010001-0x80010002"},
        {"same guard, different bytes written", literal_patch("f", "0x80010000", "0011", "2233"),
         literal_patch("f", "0x80010000", "0011", "2234"),
         {"b/f collides at main_exe:0x80010001-0x80010002 with a/f"}, "main_exe:0x80010001-0x80010002"},
        {"one plug-in, two owners", plugin("f", "test.golden"), plugin("f", "test.golden"),
         {"b/f collides at plugin:test.golden with a/f"}, "plugin:test.golden"},
    };
    for (const Row& row : rows) {
        Bed bed;
        bed.add("a", pkg("a", on + row.a));
        bed.add("b", pkg("b", on + row.b));
        bed.scan();
        const ModResolution plan = bed.resolve();
        EXPECT_EQ(plan.errors, row.errors) << row.name;
        if (row.errors.empty()) {
            ASSERT_TRUE(plan.ok) << row.name;
            // The two identical patches become one write. It belongs to a, which comes first in
            // package order, and b is not recorded as its owner.
            ASSERT_EQ(plan.writes.size(), 1u) << row.name;
            EXPECT_EQ(plan.writes[0].package_id, "a") << row.name;
            continue;
        }
        expect_unusable(plan, row.name);
        ASSERT_EQ(plan.diagnostics.size(), 1u) << row.name;
        const ModResolution::Diagnostic& d = plan.diagnostics[0];
        EXPECT_EQ(d.message, row.errors[0]);
        EXPECT_EQ(d.subject, row.subject);
        // The four ids are joined to check them in one go: b/f is the reporting side because it is
        // processed second, and a/f is the earlier owner it ran into.
        EXPECT_EQ(d.package_id + d.feature_id + d.other_package_id + d.other_feature_id, "bfaf") << row.name;
    }

    Bed bed;
    // The quotes are part of the string because it is pasted straight into the TOML text. One
    // digest serves for both the patch and the output, which is why the plan line below shows the
    // same 64 characters twice.
    const std::string digest = "\"" + std::string(64, 'c') + "\"";
    for (const std::string id : {"a", "b"}) {
        mods_test::write_file(bed.folder(id) / "delta.vcdiff", "delta");
        // These manifests declare no feature table. The plan shows such a package with a feature
        // called legacy, and it has to be switched on with set_enabled because no default turns it
        // on.
        bed.add(id, pkg(id, "[[derived_disc]]\npatch = \"delta.vcdiff\"\npatch_sha256 = " + digest +
                                "\noutput_size = 100\noutput_sha256 = " + digest + "\n"));
    }
    bed.scan();
    std::string error;
    ASSERT_TRUE(bed.manager.set_enabled("a", true, &error)) << error;
    // Package b is installed as well but not enabled yet, so only a's derived disc counts and the
    // plan is usable.
    const ModResolution one = bed.resolve();
    ASSERT_TRUE(one.ok) << one.errors[0];
    ASSERT_EQ(one.derived_discs.size(), 1u);
    EXPECT_EQ(one.derived_discs[0].patch, bed.folder("a") / "delta.vcdiff");
    // The derived disc line holds the patch digest, the output size of 100, the output digest and
    // the package id, without a feature name.
    EXPECT_EQ(mod_plan_text(one, one.selections, kDisc),
              "source_disc=" + kDisc + "\na@1.0.0\nfeature:legacy=enabled\nderived_disc:vcdiff:" + std::string(64, 'c') +
                  ":100:" + std::string(64, 'c') + ":a\n");
    ASSERT_TRUE(bed.manager.set_enabled("b", true, &error)) << error;
    // Enabling b as well brings a second provider into the same selection. The single error lists
    // both packages instead of letting one of them win.
    EXPECT_EQ(bed.resolve().errors, std::vector<std::string>{"more than one derived-disc provider is active: a, b"});
}

// A built-in resolver registered by the test: what it sees, its writes checked like declarative
// ones, and its failures reported.
TEST(ModResolve, BuiltinResolvers)
{
    // A resolver is registered once for the whole process, so the registered function just
    // forwards to this variable and each row swaps in its own behaviour. It must be set before
    // resolving, since calling an empty std::function throws.
    static std::function<bool(const ModPackage&, const ModBuiltinResolverContext&, std::vector<ModResolution::Write>&,
                              std::vector<std::string>&)>
        behaviour;
    static const bool registered = mod_register_builtin_resolver(
        "test.writer", [](const ModPackage& package, const ModSelection&, const ModBuiltinResolverContext& context,
                          std::vector<ModResolution::Write>& writes, std::vector<std::string>& errors) {
            return behaviour(package, context, writes, errors);
        });
    ASSERT_TRUE(registered);
    // The resolver itself fills in the package and feature ids of a write, and the error texts
    // expected below are built from them as p/f.
    const auto write = [](uint32_t address, std::vector<uint8_t> expected, std::vector<uint8_t> replace) {
        ModResolution::Write w;
        w.address = address;
        w.expected = std::move(expected);
        w.replace = std::move(replace);
        w.package_id = "p";
        w.feature_id = "f";
        return w;
    };
    struct Row {
        const char* name;
        std::function<bool(std::vector<ModResolution::Write>&, std::vector<std::string>&)> act;
        std::vector<std::string> errors;
    };
    // The valid write at 0x80020004 stays clear of the byte that package a patches at 0x80020000,
    // while the colliding one guards 11 where a guards 00. The empty guard is refused even though
    // guard and replacement have equal lengths. A resolver that returns false without a message
    // and one that throws end in the same general error.
    const std::vector<Row> rows = {
        {"valid write", [&](auto& w, auto&) { w.push_back(write(0x80020004, {1}, {2})); return true; }, {}},
        {"empty guard", [&](auto& w, auto&) { w.push_back(write(0x80020004, {}, {})); return true; },
         {"p/f: resolver emitted invalid write"}},
        {"replacement of another length", [&](auto& w, auto&) { w.push_back(write(0x80020004, {1, 2}, {3})); return true; },
         {"p/f: resolver emitted invalid write"}},
        {"collides with the declarative package", [&](auto& w, auto&) { w.push_back(write(0x80020000, {0x11}, {0x99})); return true; },
         {"p/f has an incompatible guard at main_exe:0x80020000-0x80020001 with a/f"}},
        {"fails silently", [](auto&, auto&) { return false; }, {"p: built-in resolver failed"}},
        {"fails with its message", [](auto&, auto& e) { e.push_back("p: no table"); return false; }, {"p: no table"}},
        {"throws", [](auto&, auto&) -> bool { throw std::runtime_error("broken"); }, {"p: built-in resolver failed"}},
    };
    for (const Row& row : rows) {
        Bed bed;
        bed.add("a", pkg("a", feature("f", true) + literal_patch("f", "0x80020000", "00", "01")));
        // The dependency puts a ahead of p, so a's declarative write is already in place as the
        // earlier owner when the two collide.
        bed.add("p", pkg("p", feature("f", true) + "[[dependency]]\nid = \"a\"\n", "resolver = \"builtin:test.writer\""));
        bed.scan();
        std::vector<std::string> seen;
        // The lambda refers to seen and row by reference, so it is usable only within this
        // iteration. The next one replaces it before it resolves again.
        behaviour = [&](const ModPackage& package, const ModBuiltinResolverContext& context,
                        std::vector<ModResolution::Write>& writes, std::vector<std::string>& errors) {
            seen.push_back(package.id);
            for (const auto& [id, active] : context.packages)
                seen.push_back(id + "@" + active->version);
            return row.act(writes, errors);
        };
        const ModResolution plan = bed.resolve();
        // The list begins with the package being resolved, followed by the active packages from
        // the context, p itself among them. An exact match also shows that the resolver ran once,
        // as a second call would append more entries.
        EXPECT_EQ(seen, (std::vector<std::string>{"p", "a@1.0.0", "p@1.0.0"})) << row.name;
        EXPECT_EQ(plan.errors, row.errors) << row.name;
        // A usable plan holds two writes, the literal patch of a and the one pushed by the
        // resolver. In each other row even a's valid write must be gone from the plan.
        if (row.errors.empty())
            EXPECT_EQ(plan.writes.size(), 2u) << row.name;
        else
            expect_unusable(plan, row.name);
    }
}
