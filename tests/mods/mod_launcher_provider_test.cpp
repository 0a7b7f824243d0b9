// The launcher's mod table driven through its function pointers, in the order the launcher uses
// it, over a temporary mods root with installed and bundled packages and one installed archive.
#include "mod_runtime_state.h"
#include "mod_store_fixture.h"
#include "zip_writer.h"
#include "psx/launcher_mod_provider.h"
#include "psx/mod_registry.h"
#include "psx/mod_runtime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace VelmoraV4;

namespace {

// pkg() writes this id into each manifest's target and start() initializes the runtime with it, so
// the packages always match the running game.
const std::string kGame = "SLUS-00000";

// body lands after the [[target]] table, so it has to open with a table header of its own; a bare
// key there would be read as part of the target. An empty name falls back to the id, which is why
// the package_name of alpha's features reads "alpha". Nothing is escaped, so a quote or backslash
// in an argument would break the TOML.
std::string pkg(const std::string& id, const std::string& version, const std::string& body,
                const std::string& name = "")
{
    return "format_version = 10\nid = \"" + id + "\"\nversion = \"" + version + "\"\nname = \"" +
           (name.empty() ? id : name) + "\"\nauthor = \"Pat\"\n[[target]]\ngame_id = \"" + kGame + "\"\n" + body;
}

// extra follows directly on the feature's own keys, so a line such as hidden = true still belongs
// to this feature.
std::string feature(const std::string& id, bool on, const std::string& extra = "")
{
    return "[[feature]]\nid = \"" + id + "\"\nname = \"" + id + "\"\ndefault_enabled = " + (on ? "true" : "false") +
           "\n" + extra;
}

// def is inserted as it stands, so the caller decides on the quotes: "\"false\"" for the boolean
// option, a plain 2 for the integer one. extra can add keys such as min and max, or open
// [[option.choice]] tables; keys meant for the option must come before such a table.
std::string option(const std::string& feature_id, const std::string& id, const std::string& type,
                   const std::string& def, const std::string& extra = "")
{
    return "[[option]]\nfeature = \"" + feature_id + "\"\nid = \"" + id + "\"\nlabel = \"" + id + "\"\ntype = \"" +
           type + "\"\ndefault = " + def + "\n" + extra;
}

// Writes a claim by one feature on a plug-in id. Two enabled features that claim the same id are
// what produces the conflict in LauncherOrder.
std::string plugin(const std::string& feature_id, const std::string& id)
{
    return "[[plugin]]\nfeature = \"" + feature_id + "\"\nid = \"" + id + "\"\n";
}

void noop_plugin() {}

// A file that cannot be opened reads as an empty string. The before and after comparison of
// state.toml therefore also notices a file that was absent at first and then written with content.
std::string read_text(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// alpha: feature f (off) claims the same plug-in as beta's g (on), so enabling f makes a conflict;
// its integer option is greyed out by a boolean one; one file, one folder and one hidden resource.
// beta: two versions; g needs lib's core, which is therefore in use without being enabled.
// base: a bundled package without features.
struct Machine {
    // Declared before root, whose initializer reads dir.path; members are initialized in
    // declaration order.
    TempDir dir;
    fs::path root = dir.path / "mods";
    // Null until start() has run to its end. The helpers below dereference it unchecked, so
    // start() has to come first.
    const RecompLauncherCModProvider* p = nullptr;

    // The layout is where/id/version/manifest.toml, with where being "installed" or "bundled".
    // LauncherOrder checks that install() produces the same layout for an archive.
    void add(const std::string& where, const std::string& id, const std::string& version, const std::string& text)
    {
        mods_test::write_file(root / where / id / version / "manifest.toml", text);
    }

    // The packages must be on disk before mod_runtime_initialize scans the root, and the table is
    // fetched last. The indexes and counts in the tests follow from what is written here, so a new
    // package, feature or option shifts them.
    void start()
    {
        // A function-local static is initialized once per process, so the plug-in is registered a
        // single time although each test starts its own Machine.
        static const bool once = [] {
            mod_register_activation_plugin("test.shared", noop_plugin);
            return true;
        }();
        (void)once;
        // Manifest order gives the option indexes. In the package they are lock 0, speed 1,
        // quiet's mode 2 and f's mode 3; within f they are lock 0, speed 1 and mode 2. The id
        // "mode" occurs twice with different choices, so that a lookup by package and a lookup by
        // feature give different answers.
        add("installed", "alpha", "1.0.0",
            pkg("alpha", "1.0.0",
                feature("f", false) + feature("quiet", false, "hidden = true\n") +
                    option("f", "lock", "boolean", "\"false\"") +
                    option("f", "speed", "integer", "2", "min = 1\nmax = 4\ndisabled_by = \"lock\"\n") +
                    option("quiet", "mode", "choice", "\"b\"",
                           "[[option.choice]]\nvalue = \"q\"\nlabel = \"Q\"\n[[option.choice]]\nvalue = \"b\"\n"
                           "label = \"B\"\n") +
                    option("f", "mode", "choice", "\"x\"",
                           "[[option.choice]]\nvalue = \"x\"\nlabel = \"X\"\n") +
                    plugin("f", "test.shared") +
                    "[[resource]]\nfeature = \"f\"\nid = \"secret\"\nlabel = \"S\"\nhidden = true\n"
                    "[[resource]]\nfeature = \"f\"\nid = \"media\"\nlabel = \"M\"\nfile_patterns = \"*.bin\"\n"
                    "[[resource]]\nfeature = \"f\"\nid = \"pack\"\nlabel = \"P\"\nformat = \"folder\"\n"));
        // The versions differ in their number alone. The tests expect 2.0.0 to be selected without
        // a call to select().
        for (const char* version : {"1.0.0", "2.0.0"})
            add("installed", "beta", version,
                pkg("beta", version,
                    feature("g", true) + plugin("g", "test.shared") +
                        "[[requirement]]\nfeature = \"g\"\npackage = \"lib\"\nrequires_feature = \"core\"\n"));
        add("installed", "lib", "1.0.0", pkg("lib", "1.0.0", feature("core", false)));
        // The empty body declares no feature, yet the package takes a place in the feature list as
        // base/legacy. That makes five features after start(): two of alpha and one each of base,
        // beta and lib.
        add("bundled", "base", "1.0.0", pkg("base", "1.0.0", ""));
        std::string error;
        ASSERT_TRUE(mod_runtime_initialize(root, kGame, 0x80010000, "", error)) << error;
        // A message here means that the scan had something to say about a fixture manifest.
        // ADD_FAILURE does not return, so all messages are shown before the test goes on.
        for (const std::string& line : mod_runtime_state().manager.scan_messages)
            ADD_FAILURE() << line;
        // Text left by an earlier call must not pass for the result of the call under test.
        mod_runtime_state().last_error.clear();
        p = mod_runtime_launcher_provider();
        ASSERT_NE(p, nullptr);
    }

    // Reads the text through the table, as the launcher does, and copies it into a string, so a
    // test can keep it and compare it after later calls.
    std::string error() const { return p->error(p->context); }

    // The record is read only after package_get has succeeded. An index that is counted but
    // refused becomes "(none)", so the list keeps the length of package_count and shows where the
    // gap is.
    std::vector<std::string> package_ids() const
    {
        std::vector<std::string> ids;
        RecompLauncherCModPackage record;
        for (int i = 0; i < p->package_count(p->context); ++i)
            ids.push_back(p->package_get(p->context, i, &record) ? record.id : "(none)");
        return ids;
    }

    // Every listed feature as "package/feature", with " on" when enabled.
    std::vector<std::string> features() const
    {
        std::vector<std::string> list;
        RecompLauncherCModFeature record;
        for (int i = 0; i < p->feature_count(p->context); ++i) {
            // An ASSERT macro returns without a value and would not compile in a function that
            // returns a list.
            EXPECT_EQ(p->feature_get(p->context, i, &record), 1) << i;
            list.push_back(std::string(record.package_id) + "/" + record.id + (record.enabled ? " on" : ""));
        }
        return list;
    }

    // index counts the options of this feature, not of the package. The record starts zeroed, so a
    // refused call yields empty texts instead of leftover memory.
    RecompLauncherCModOption feature_option(const char* package, const char* feature_id, int index) const
    {
        RecompLauncherCModOption record{};
        EXPECT_EQ(p->feature_option_get(p->context, package, feature_id, index, &record), 1);
        return record;
    }
};

// Puts the text into a zip as manifest.toml at the archive root and does not look at it, so a test
// can also pack a manifest that install() must refuse.
std::string archive(const std::string& manifest)
{
    velmora::test::ZipArchive zip;
    velmora::test::ZipItem item;
    item.name = "manifest.toml";
    item.data = manifest;
    zip.items.push_back(item);
    return velmora::test::zip_bytes(zip);
}

// Needs no Machine: the table can be fetched without a mods root. The entries that are null here
// have to be tested by a host before use, while the null context is simply handed back as the
// first argument of each call.
TEST(LauncherModProvider, TableShape)
{
    const RecompLauncherCModProvider* p = mod_runtime_launcher_provider();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->context, nullptr);
    EXPECT_EQ(p->archive_extension, nullptr);
    EXPECT_EQ(p->archive_label, nullptr);
    EXPECT_EQ(p->conceal_hidden_features, 0);
    EXPECT_EQ(p->supports_preparation, 0);
    EXPECT_EQ(p->preparation_status, nullptr);
    EXPECT_EQ(p->selection_revision, nullptr);
    EXPECT_EQ(p->reserved_a, nullptr);
    EXPECT_EQ(p->reserved_b, nullptr);
    // The same constant table every time, as the menu host and the launcher both hand it on.
    EXPECT_EQ(mod_runtime_launcher_provider(), p);
}

// One long sequence in which the blocks build on each other: the install adds an index, enabling f
// creates the conflict, the first commit fails because of it, and the removals shift the list
// again. A moved block would meet other counts and states.
TEST(LauncherModProvider, LauncherOrder)
{
    Machine m;
    m.start();
    const RecompLauncherCModProvider* p = m.p;
    void* c = p->context;
    // The display plan needs a disc path. With this one set, enabling f shows a conflict; after
    // the commit without a disc, the same edit shows none. The file itself is never written.
    mod_runtime_state().disc_path = m.dir.path / "disc.bin";

    // Install an archive: the package joins the list with its version selected.
    const std::string long_name = std::string(126, 'n') + "\xC3\xA9" + std::string(72, 'z');
    // 126 + 2 + 72 bytes. The two-byte character starts at offset 126, so a cut after 127 bytes
    // keeps its first byte and drops its second.
    ASSERT_EQ(long_name.size(), 200u);
    // shiny is off by default, so gamma is not in use after the install and can be removed again
    // near the end.
    mods_test::write_file(m.dir.path / "gamma.zip",
                          archive(pkg("gamma", "3.1.0", feature("shiny", false), long_name)));
    ASSERT_EQ(p->install(c, (m.dir.path / "gamma.zip").c_str()), 1) << m.error();
    EXPECT_EQ(m.error(), "");
    EXPECT_TRUE(fs::is_regular_file(m.root / "installed/gamma/3.1.0/manifest.toml"));
    // The list is sorted by id across installed and bundled packages. gamma goes in before lib,
    // which moves from index 3 to index 4 until gamma is removed.
    EXPECT_EQ(m.package_ids(), (std::vector<std::string>{"alpha", "base", "beta", "gamma", "lib"}));

    // Packages: in use and origin decide removable; the long name is cut byte-wise to 127 bytes.
    struct Want {
        const char* id;
        const char* version;
        // removable is 0 for three different reasons: base is bundled, beta has g enabled, and lib
        // is needed by g. lib shows that enabled and removable are separate facts, as both are 0
        // there. The 4 options of alpha are those of f and quiet together.
        int enabled, removable, options;
    } packages[] = {{"alpha", "1.0.0", 0, 1, 4}, {"base", "1.0.0", 0, 0, 0}, {"beta", "2.0.0", 1, 0, 0},
                    {"gamma", "3.1.0", 0, 1, 0}, {"lib", "1.0.0", 0, 0, 0}};
    for (int i = 0; i < 5; ++i) {
        RecompLauncherCModPackage record;
        ASSERT_EQ(p->package_get(c, i, &record), 1);
        EXPECT_STREQ(record.id, packages[i].id);
        EXPECT_STREQ(record.version, packages[i].version) << record.id;
        EXPECT_STREQ(record.author, "Pat") << record.id;
        EXPECT_EQ(record.has_enabled_feature, packages[i].enabled) << record.id;
        EXPECT_EQ(record.removable, packages[i].removable) << record.id;
        EXPECT_EQ(record.option_count, packages[i].options) << record.id;
        EXPECT_EQ(record.reserved, 0);
        if (std::string(record.id) == "gamma") {
            EXPECT_EQ(std::strlen(record.name), 127u);
            // Compares the bytes too, so the name must end in the first half of the split
            // character and not at the last whole one.
            EXPECT_EQ(std::string(record.name), long_name.substr(0, 127));
        }
    }

    // Versions: the selected one in use is not removable; the other one is.
    ASSERT_EQ(p->version_count(c, "beta"), 2);
    RecompLauncherCModVersion version;
    // Versions are listed in ascending order, so index 0 is 1.0.0 and index 1 is the selected
    // 2.0.0.
    ASSERT_EQ(p->version_get(c, "beta", 0, &version), 1);
    EXPECT_STREQ(version.version, "1.0.0");
    EXPECT_EQ(version.selected, 0);
    EXPECT_EQ(version.removable, 1);
    ASSERT_EQ(p->version_get(c, "beta", 1, &version), 1);
    EXPECT_EQ(version.selected, 1);
    EXPECT_EQ(version.removable, 0);
    // Nothing uses base, so here the bundled origin alone rules out removal.
    ASSERT_EQ(p->version_get(c, "base", 0, &version), 1);
    EXPECT_EQ(version.removable, 0);

    // Features in package order then manifest order, hidden and legacy ones included.
    EXPECT_EQ(m.features(), (std::vector<std::string>{"alpha/f", "alpha/quiet", "base/legacy", "beta/g on",
                                                      "gamma/shiny", "lib/core"}));
    // Index 1 is alpha/quiet. Its hidden flag is reported in the record instead of taking it off
    // the list, and option_count covers its own single option, not the package's four.
    RecompLauncherCModFeature f;
    ASSERT_EQ(p->feature_get(c, 1, &f), 1);
    EXPECT_EQ(f.hidden, 1);
    EXPECT_EQ(f.option_count, 1);
    EXPECT_STREQ(f.author, "Pat");
    EXPECT_STREQ(f.package_name, "alpha");

    // The package view lists every option with package-level values; choices come from the first
    // option of that id whatever its feature.
    RecompLauncherCModOption o;
    ASSERT_EQ(p->option_get(c, "alpha", 1, &o), 1);
    EXPECT_STREQ(o.id, "speed");
    EXPECT_STREQ(o.value, "2");
    // The integer option reports type 2; that its default value is also 2 is a coincidence.
    EXPECT_EQ(o.type, 2);
    EXPECT_EQ(o.min, 1);
    EXPECT_EQ(o.max, 4);
    EXPECT_EQ(o.disabled, 0);
    RecompLauncherCModChoice choice;
    // The package lookup finds quiet's mode first, with the choices q and b, so index 2 is past
    // its end. Naming the feature f below finds the other mode, whose only choice is x, and there
    // index 1 is already refused.
    ASSERT_EQ(p->choice_get(c, "alpha", "mode", 0, &choice), 1);
    EXPECT_STREQ(choice.value, "q");
    EXPECT_EQ(p->choice_get(c, "alpha", "mode", 2, &choice), 0);
    ASSERT_EQ(p->feature_choice_get(c, "alpha", "f", "mode", 0, &choice), 1);
    EXPECT_STREQ(choice.value, "x");
    EXPECT_EQ(p->feature_choice_get(c, "alpha", "f", "mode", 1, &choice), 0);

    // Enabling f claims beta's plug-in a second time: both sides list the diagnostic, each with
    // the other as its related feature.
    ASSERT_EQ(p->feature_enable(c, "alpha", "f", 1), 1) << m.error();
    ASSERT_EQ(p->feature_get(c, 0, &f), 1);
    EXPECT_EQ(f.enabled, 1);
    EXPECT_EQ(f.has_diagnostic, 1);
    ASSERT_EQ(p->diagnostic_count(c, "alpha", "f"), 1);
    ASSERT_EQ(p->diagnostic_count(c, "beta", "g"), 1);
    // core is needed by g but claims no plug-in, so the conflict does not spread to it.
    EXPECT_EQ(p->diagnostic_count(c, "lib", "core"), 0);
    RecompLauncherCModDiagnostic d;
    ASSERT_EQ(p->diagnostic_get(c, "alpha", "f", 0, &d), 1);
    EXPECT_EQ(d.severity, 2);
    // The feature record carries the message of diagnostic 0, so a list can show it without a
    // second call.
    EXPECT_STREQ(d.message, f.diagnostic);
    EXPECT_STREQ(d.related_package, "beta");
    EXPECT_STREQ(d.related_feature, "g");
    ASSERT_EQ(p->diagnostic_get(c, "beta", "g", 0, &d), 1);
    EXPECT_STREQ(d.related_package, "alpha");
    EXPECT_STREQ(d.related_feature, "f");
    EXPECT_EQ(p->diagnostic_get(c, "beta", "g", 1, &d), 0);
    RecompLauncherCModPackage alpha;
    // Records are snapshots, so the package is fetched again. Before f was enabled, alpha had no
    // enabled feature and was removable; both values have now flipped.
    ASSERT_EQ(p->package_get(c, 0, &alpha), 1);
    EXPECT_EQ(alpha.removable, 0);
    EXPECT_EQ(alpha.has_enabled_feature, 1);

    // disabled_by: switching the boolean through the feature setter greys out the integer.
    EXPECT_EQ(m.feature_option(("alpha"), "f", 1).disabled, 0);
    // Option values travel as text, for booleans and integers too. Index 0 of f is lock and index
    // 1 is speed, which names lock in disabled_by.
    ASSERT_EQ(p->feature_set_option(c, "alpha", "f", "lock", "true"), 1) << m.error();
    EXPECT_STREQ(m.feature_option("alpha", "f", 0).value, "true");
    EXPECT_EQ(m.feature_option("alpha", "f", 1).disabled, 1);
    ASSERT_EQ(p->option_get(c, "alpha", 0, &o), 1);
    EXPECT_STREQ(o.value, "false");  // the feature's value is not a package-level one
    // 9 lies above the max of 4 in speed's manifest entry.
    EXPECT_EQ(p->feature_set_option(c, "alpha", "f", "speed", "9"), 0);
    EXPECT_NE(m.error(), "");

    // Resources: the hidden one is skipped by counts and indexes; a path's status follows the disk.
    ASSERT_EQ(p->feature_resource_count(c, "alpha", "f"), 2);
    RecompLauncherCModResource r;
    // secret comes first in the manifest but takes up no index: media is 0, pack is 1, and 2 is
    // past the end although three resources are declared.
    ASSERT_EQ(p->feature_resource_get(c, "alpha", "f", 0, &r), 1);
    EXPECT_STREQ(r.id, "media");
    EXPECT_STREQ(r.status, "Not selected");
    EXPECT_EQ(r.valid, 0);
    EXPECT_EQ(p->feature_resource_get(c, "alpha", "f", 2, &r), 0);
    // Both paths lie beside the mods root, not in it: a resource points to the user's own file or
    // folder.
    const fs::path media = m.dir.path / "media.bin";
    const fs::path folder = m.dir.path / "pack";
    mods_test::write_file(media, "bytes");
    fs::create_directories(folder);
    ASSERT_EQ(p->feature_resource_set_path(c, "alpha", "f", "media", media.c_str()), 1) << m.error();
    ASSERT_EQ(p->feature_resource_set_path(c, "alpha", "f", "pack", folder.c_str()), 1) << m.error();
    // Setting the path does not update r, so the record has to be read again to see the new
    // status.
    ASSERT_EQ(p->feature_resource_get(c, "alpha", "f", 0, &r), 1);
    EXPECT_STREQ(r.path, media.c_str());
    EXPECT_STREQ(r.status, "Selected");
    EXPECT_EQ(r.valid, 1);
    ASSERT_EQ(p->feature_resource_get(c, "alpha", "f", 1, &r), 1);
    EXPECT_STREQ(r.format, "folder");
    EXPECT_EQ(r.valid, 1);
    // A file where the folder was, and the file gone: both missing.
    fs::remove(folder);
    // The folder must be gone before a file can take its name. The path then exists but is of the
    // wrong kind, and for a resource of format "folder" that counts as missing.
    mods_test::write_file(folder, "now a file");
    fs::remove(media);
    ASSERT_EQ(p->feature_resource_get(c, "alpha", "f", 0, &r), 1);
    EXPECT_STREQ(r.status, "Selected path is missing");
    EXPECT_EQ(r.valid, 0);
    ASSERT_EQ(p->feature_resource_get(c, "alpha", "f", 1, &r), 1);
    EXPECT_STREQ(r.status, "Selected path is missing");
    EXPECT_EQ(r.valid, 0);
    fs::remove(folder);

    // Commit with the conflict fails with the commit's message; without it, it succeeds and the
    // error text is cleared.
    EXPECT_EQ(p->commit(c, nullptr), 0);
    EXPECT_NE(m.error(), "");
    // With f off, g is the only claimant of test.shared, so the plan has no conflict left.
    ASSERT_EQ(p->feature_enable(c, "alpha", "f", 0), 1) << m.error();
    EXPECT_EQ(m.error(), "");
    ASSERT_EQ(p->commit(c, ""), 1) << m.error();
    EXPECT_EQ(m.error(), "");
    // Success has to show both in memory and on disk, not only in the return value.
    EXPECT_TRUE(mod_runtime_state().plan_committed);
    EXPECT_TRUE(fs::is_regular_file(m.root / "state.toml"));

    // The commit recorded no disc, so the next edit's display plan is empty.
    ASSERT_EQ(p->feature_enable(c, "alpha", "f", 1), 1);
    // f and g claim the same plug-in again, as before the commit. A count of 0 here means only
    // that no display plan was made, not that the features fit together.
    EXPECT_EQ(p->diagnostic_count(c, "alpha", "f"), 0);
    ASSERT_EQ(p->feature_get(c, 0, &f), 1);
    EXPECT_EQ(f.has_diagnostic, 0);

    // Remove: a version in use is refused with the manager's message; free ones go.
    EXPECT_EQ(p->remove(c, "beta", "2.0.0"), 0);
    EXPECT_NE(m.error(), "");
    // beta is in use, but only through its selected 2.0.0, so the other version can go.
    ASSERT_EQ(p->remove(c, "beta", "1.0.0"), 1) << m.error();
    EXPECT_EQ(p->version_count(c, "beta"), 1);
    ASSERT_EQ(p->remove(c, "gamma", "3.1.0"), 1) << m.error();
    // The whole version folder has to disappear, not just its manifest.
    EXPECT_FALSE(fs::exists(m.root / "installed/gamma/3.1.0"));
    EXPECT_EQ(m.package_ids(), (std::vector<std::string>{"alpha", "base", "beta", "lib"}));
    // base is not in use either; it is refused because it is bundled.
    EXPECT_EQ(p->remove(c, "base", "1.0.0"), 0);

    // A stored selection naming a version no longer installed: counted, but not readable.
    ASSERT_EQ(p->select(c, "beta", "2.0.0"), 1);
    // Written straight into the manager, because select() refuses a version that is not installed
    // and so cannot bring about this state.
    mod_runtime_state().manager.selections["beta"].version = "9.9.9";
    EXPECT_EQ(p->package_count(c), 4);
    RecompLauncherCModPackage record;
    // Index 2 is beta. A caller that loops up to package_count must therefore check the result of
    // each package_get.
    EXPECT_EQ(p->package_get(c, 2, &record), 0);
    EXPECT_EQ(p->option_get(c, "beta", 0, &o), 0);
}

// Null arguments, bad indexes and lookups of unknown names are refused quietly: the call returns
// 0, leaves the record alone and keeps the previous error text. The next test covers the edits
// that fail with a message of their own.
TEST(LauncherModProvider, BadInputChangesNothing)
{
    Machine m;
    m.start();
    const RecompLauncherCModProvider* p = m.p;
    void* c = p->context;
    // A known error text, which none of the refused calls below may change.
    ASSERT_EQ(p->enable(c, "nobody", 1), 0);
    const std::string error = m.error();
    // The text must not be empty, or a call that clears it would go unnoticed.
    ASSERT_NE(error, "");

    // All members start at the same address, so one fill and one memcmp cover whichever record a
    // call is given.
    union Records {
        RecompLauncherCModPackage package;
        RecompLauncherCModVersion version;
        RecompLauncherCModOption option;
        RecompLauncherCModChoice choice;
        RecompLauncherCModFeature feature;
        RecompLauncherCModResource resource;
        RecompLauncherCModDiagnostic diagnostic;
    };
    static Records records, pristine;
    // The pattern is not zero, so a call that merely clears the record before it refuses is caught
    // as well.
    std::memset(&pristine, 0xA5, sizeof pristine);
    const auto pk = &records.package;
    const auto ve = &records.version;
    const auto op = &records.option;
    const auto ch = &records.choice;
    const auto fe = &records.feature;
    const auto re = &records.resource;
    const auto di = &records.diagnostic;
    // The first refused indexes follow from Machine: 4 packages, 4 options in alpha, 2 versions of
    // beta, 5 features, 3 options in f and 1 choice in f's mode.
    struct Case {
        const char* name;
        // Wrapped in a function so that the call runs inside the loop, after the records have been
        // reset, and not while the table is being built.
        std::function<int()> call;
    } cases[] = {
        {"package null record", [&] { return p->package_get(c, 0, nullptr); }},
        {"package -1", [&] { return p->package_get(c, -1, pk); }},
        {"package past end", [&] { return p->package_get(c, 4, pk); }},
        {"option null id", [&] { return p->option_get(c, nullptr, 0, op); }},
        {"option -1", [&] { return p->option_get(c, "alpha", -1, op); }},
        {"option past end", [&] { return p->option_get(c, "alpha", 4, op); }},
        {"option unknown package", [&] { return p->option_get(c, "nobody", 0, op); }},
        {"choice null option", [&] { return p->choice_get(c, "alpha", nullptr, 0, ch); }},
        {"choice unknown option", [&] { return p->choice_get(c, "alpha", "none", 0, ch); }},
        {"choice of an option without choices", [&] { return p->choice_get(c, "alpha", "speed", 0, ch); }},
        {"version null id", [&] { return p->version_count(c, nullptr); }},
        {"version unknown id", [&] { return p->version_count(c, "nobody"); }},
        {"version -1", [&] { return p->version_get(c, "beta", -1, ve); }},
        {"version past end", [&] { return p->version_get(c, "beta", 2, ve); }},
        {"feature -1", [&] { return p->feature_get(c, -1, fe); }},
        {"feature past end", [&] { return p->feature_get(c, 5, fe); }},
        {"feature option of an undeclared feature", [&] { return p->feature_option_get(c, "alpha", "g", 0, op); }},
        {"feature option null feature", [&] { return p->feature_option_get(c, "alpha", nullptr, 0, op); }},
        {"feature option past end", [&] { return p->feature_option_get(c, "alpha", "f", 3, op); }},
        {"feature choice of the other feature", [&] { return p->feature_choice_get(c, "alpha", "f", "mode", 1, ch); }},
        {"diagnostic null feature", [&] { return p->diagnostic_count(c, "alpha", nullptr); }},
        {"diagnostic -1", [&] { return p->diagnostic_get(c, "alpha", "f", -1, di); }},
        {"diagnostic none", [&] { return p->diagnostic_get(c, "alpha", "f", 0, di); }},
        {"resource null package", [&] { return p->feature_resource_count(c, nullptr, "f"); }},
        {"resource -1", [&] { return p->feature_resource_get(c, "alpha", "f", -1, re); }},
        {"resource null record", [&] { return p->feature_resource_get(c, "alpha", "f", 0, nullptr); }},
        {"install null", [&] { return p->install(c, nullptr); }},
        {"remove null version", [&] { return p->remove(c, "beta", nullptr); }},
        {"enable null", [&] { return p->enable(c, nullptr, 1); }},
        {"select null", [&] { return p->select(c, "beta", nullptr); }},
        {"set option null value", [&] { return p->set_option(c, "base", "x", nullptr); }},
        {"feature enable null", [&] { return p->feature_enable(c, "alpha", nullptr, 1); }},
        {"feature option null", [&] { return p->feature_set_option(c, "alpha", "f", nullptr, "1"); }},
        {"resource path null", [&] { return p->feature_resource_set_path(c, "alpha", "f", "media", nullptr); }},
        {"netplay commit null", [&] { return p->commit_netplay(c, nullptr); }},
    };
    const std::string state_before = read_text(m.root / "state.toml");
    for (const Case& k : cases) {
        records = pristine;
        EXPECT_EQ(k.call(), 0) << k.name;
        EXPECT_EQ(std::memcmp(&records, &pristine, sizeof records), 0) << k.name << ": record touched";
        EXPECT_EQ(m.error(), error) << k.name;
    }
    // None of the refused edits may have been saved.
    EXPECT_EQ(read_text(m.root / "state.toml"), state_before);
}

// Each of these calls is well formed but names something that does not exist, is not valid or may
// not be removed. Unlike the refusals above, it has to leave a message, and the files under the
// root must stay as they were.
TEST(LauncherModProvider, FailedEditsKeepTheirMessageAndChangeNothing)
{
    Machine m;
    m.start();
    const RecompLauncherCModProvider* p = m.p;
    void* c = p->context;
    // The bad archives fail at different points: none.zip is never created, garbage.zip is no zip,
    // and empty.zip opens well but its manifest has nothing except the format version.
    mods_test::write_file(m.dir.path / "garbage.zip", "not an archive at all");
    mods_test::write_file(m.dir.path / "empty.zip", archive("format_version = 10\n"));
    // Lists files and folders, so a version folder left empty by a failed install would show up
    // too.
    const auto installed = [&] {
        std::vector<std::string> names;
        // The empty staging root may stay; nothing may be left inside it.
        for (const auto& entry : fs::recursive_directory_iterator(m.root))
            if (entry.path() != m.root / ".staging")
                names.push_back(entry.path().lexically_relative(m.root).string());
        // Directory iteration has no fixed order, so the names are sorted before they are
        // compared.
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::vector<std::string> before = installed();
    struct Case {
        const char* name;
        std::function<int()> call;
    } cases[] = {
        {"missing archive", [&] { return p->install(c, (m.dir.path / "none.zip").c_str()); }},
        {"not an archive", [&] { return p->install(c, (m.dir.path / "garbage.zip").c_str()); }},
        {"invalid manifest", [&] { return p->install(c, (m.dir.path / "empty.zip").c_str()); }},
        {"enable unknown package", [&] { return p->enable(c, "nobody", 1); }},
        {"select missing version", [&] { return p->select(c, "beta", "7.0.0"); }},
        {"unknown option", [&] { return p->set_option(c, "base", "nothing", "1"); }},
        {"unknown feature", [&] { return p->feature_enable(c, "alpha", "nothing", 1); }},
        {"unknown resource", [&] { return p->feature_resource_set_path(c, "alpha", "f", "nothing", "/x"); }},
        {"remove bundled", [&] { return p->remove(c, "base", "1.0.0"); }},
    };
    // This number would grow if a refused call for an unknown package such as "nobody" created an
    // entry.
    const auto selections = mod_runtime_state().manager.selections.size();
    for (const Case& k : cases) {
        // Cleared before each call, so the text found afterwards must come from that call.
        mod_runtime_state().last_error.clear();
        EXPECT_EQ(k.call(), 0) << k.name;
        EXPECT_NE(m.error(), "") << k.name;
        EXPECT_EQ(installed(), before) << k.name;
    }
    EXPECT_EQ(mod_runtime_state().manager.selections.size(), selections);
    EXPECT_EQ(p->package_count(c), 4);
    // A later success clears the text.
    ASSERT_EQ(p->enable(c, "base", 1), 1);
    EXPECT_EQ(m.error(), "");
}

TEST(LauncherModProvider, NetplayCommitWithoutProfile)
{
    Machine m;
    m.start();
    const RecompLauncherCModProvider* p = m.p;
    // Content negotiation off: the vanilla plan, and success whatever the clear says.
    mod_runtime_set_netplay_content_negotiation(false);
    EXPECT_EQ(p->commit_netplay(p->context, ""), 1);
    EXPECT_EQ(m.error(), "");
    // beta's g is on by default, and still the committed plan is empty: the vanilla plan leaves
    // the selections out.
    EXPECT_TRUE(mod_runtime_state().committed.packages.empty());
    // The session is ended and negotiation switched on again, because the setting lives in the
    // runtime and not in Machine. The checks above are EXPECTs, which do not return, so a failed
    // one cannot skip these two lines.
    mod_runtime_end_netplay();
    mod_runtime_set_netplay_content_negotiation(true);
}

}  // namespace
