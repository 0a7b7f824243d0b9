// The catalog over real temporary trees: both roots, skipped manifests, developer features and the
// move of the older "packages" layout.
#include "mod_store_fixture.h"

#include <algorithm>

namespace fs = std::filesystem;
using namespace VelmoraV4;
using mods_test::package_manifest;
using mods_test::write_file;

namespace {

// Writes small mods trees to disk, runs ModPackageManager::scan over them and checks the catalog,
// the origins and the messages that result. The put() helper places one manifest at
// root/id/version below the mods folder, and a test then points a manager at that folder and scans
// it. Problems come back in two ways: a bad manifest adds a line to scan_messages while scan still
// returns true, whereas a root that cannot be listed makes scan return false with an error text.
// The scan also moves versions from the older "packages" folder into "installed", so it changes
// the disk as well as the catalog.
struct Catalog : ::testing::Test {
    TempDir dir;
    fs::path mods() const { return dir.path / "mods"; }
    void put(const std::string& root, const std::string& id, const std::string& version, const std::string& text)
    {
        write_file(mods() / root / id / version / "manifest.toml", text);
    }
};

TEST_F(Catalog, ScansBothRootsAndTheInstalledCopyWins)
{
    put("bundled", "alpha", "1.0.0", package_manifest("alpha", "1.0.0"));
    put("bundled", "shared", "2.0.0", package_manifest("shared", "2.0.0", "description = \"Bundled\""));
    put("installed", "shared", "2.0.0", package_manifest("shared", "2.0.0", "description = \"Installed\""));
    put("installed", "beta", "0.1.0-rc.1", package_manifest("beta", "0.1.0-rc.1"));
    ModPackageManager manager(mods());
    std::string error;
    ASSERT_TRUE(manager.scan(&error)) << error;
    EXPECT_TRUE(manager.scan_messages.empty());
    // Four manifests give three ids, because both copies of shared 2.0.0 fall on the same id and
    // version. The size is checked before the lookups below, since operator[] would insert a
    // missing key.
    ASSERT_EQ(manager.catalog.size(), 3u);
    EXPECT_EQ(manager.catalog["alpha"]["1.0.0"].origin, ModPackageOrigin::bundled);
    const ModPackage& shared = manager.catalog["shared"]["2.0.0"];
    EXPECT_EQ(shared.origin, ModPackageOrigin::installed);
    EXPECT_EQ(shared.description, "Installed");
    EXPECT_EQ(shared.directory, mods() / "installed" / "shared" / "2.0.0");
    EXPECT_EQ(manager.catalog["beta"].count("0.1.0-rc.1"), 1u);
}

TEST_F(Catalog, SkipsFoldersAndReportsBadManifests)
{
    fs::create_directories(mods() / "installed" / "empty" / "1.0.0");  // no manifest: silent
    // The folder says 1.0.0 and the manifest 1.0.1; in the next package the folder id differs from
    // the manifest id. Either mismatch alone drops the package.
    put("installed", "moved", "1.0.0", package_manifest("moved", "1.0.1"));
    put("installed", "renamed", "1.0.0", package_manifest("other", "1.0.0"));
    put("installed", "broken", "1.0.0", "format_version = [");
    put("installed", "good", "1.0.0", package_manifest("good", "1.0.0"));
    write_file(mods() / "installed" / "stray.txt", "x");        // a file among the id folders
    write_file(mods() / "installed" / "good" / "notes", "x");   // a file among the version folders
    ModPackageManager manager(mods());
    // This line must be gone afterwards: scan starts with an empty message list, so exactly three
    // lines are expected below.
    manager.scan_messages.push_back("from before");
    std::string error;
    ASSERT_TRUE(manager.scan(&error)) << error;
    ASSERT_EQ(manager.catalog.size(), 1u);
    EXPECT_EQ(manager.catalog.count("good"), 1u);
    std::vector<std::string> lines = manager.scan_messages;
    // Directory iteration has no fixed order, so the lines are sorted; that puts broken before
    // moved before renamed.
    std::sort(lines.begin(), lines.end());
    ASSERT_EQ(lines.size(), 3u);
    const std::string base = (mods() / "installed").string();
    // Only the prefix is compared, because the rest of this line is the parse error's own text.
    EXPECT_EQ(lines[0].rfind(base + "/broken/1.0.0/manifest.toml: ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1], base + "/moved/1.0.0/manifest.toml: package path does not match manifest id/version");
    EXPECT_EQ(lines[2], base + "/renamed/1.0.0/manifest.toml: package path does not match manifest id/version");
}

TEST_F(Catalog, MissingRootsAndFilesWhereFoldersBelong)
{
    {
        ModPackageManager manager(mods());  // no mods folder at all
        std::string error;
        EXPECT_TRUE(manager.scan(&error));
        EXPECT_TRUE(manager.catalog.empty());
    }
    {
        write_file(dir.path / "plain", "x");  // a file as the mods root counts as missing
        ModPackageManager manager(dir.path / "plain");
        // A caller that does not want the error text may pass a null pointer.
        EXPECT_TRUE(manager.scan(nullptr));
        EXPECT_TRUE(manager.catalog.empty());
    }
    // A file named "bundled" cannot be listed: the installed root is not scanned after it.
    put("installed", "good", "1.0.0", package_manifest("good", "1.0.0"));
    write_file(mods() / "bundled", "x");
    ModPackageManager manager(mods());
    std::string error;
    EXPECT_FALSE(manager.scan(&error));
    EXPECT_EQ(error, "cannot scan packages: Not a directory");
    EXPECT_TRUE(manager.catalog.empty());
    // The file has to go first, or no folder of the same name could be created. The fault then
    // moves to the second root, after a good bundled package.
    fs::remove(mods() / "bundled");
    write_file(mods() / "bundled" / "keep" / "1.0.0" / "manifest.toml", package_manifest("keep", "1.0.0"));
    fs::remove_all(mods() / "installed");
    write_file(mods() / "installed", "x");
    // Cleared so that the check below cannot pass on the text left by the first failure.
    error.clear();
    EXPECT_FALSE(manager.scan(&error));
    EXPECT_EQ(error, "cannot scan packages: Not a directory");
    EXPECT_EQ(manager.catalog.count("keep"), 1u) << "packages found before the fault stay";
}

TEST_F(Catalog, DeveloperFeaturesAreStripped)
{
    // Option x and the plugin belong to feature dev and must disappear with it, while option y of
    // pub stays.
    const std::string features =
        "[[feature]]\nid = \"dev\"\nname = \"D\"\nchannel = \"developer\"\n"
        "[[feature]]\nid = \"pub\"\nname = \"P\"\n"
        "[[option]]\nfeature = \"dev\"\nid = \"x\"\nlabel = \"X\"\ntype = \"boolean\"\ndefault = false\n"
        "[[option]]\nfeature = \"pub\"\nid = \"y\"\nlabel = \"Y\"\ntype = \"boolean\"\ndefault = false\n"
        "[[plugin]]\nfeature = \"dev\"\nid = \"camera.free\"\n";
    put("installed", "mixed", "1.0.0", package_manifest("mixed", "1.0.0", "", 6, features));
    // Here the channel stands on the package itself. Feature a declares none of its own, yet the
    // whole package is dropped.
    put("installed", "devonly", "1.0.0",
        package_manifest("devonly", "1.0.0", "channel = \"developer\"", 6, "[[feature]]\nid = \"a\"\nname = \"A\"\n"));
    put("installed", "legacydev", "1.0.0", package_manifest("legacydev", "1.0.0", "channel = \"developer\""));
    ModPackageManager manager(mods());
    std::string error;
    ASSERT_TRUE(manager.scan(&error)) << error;
    // The streamed front() is evaluated only when the check fails, and then the list is not empty.
    EXPECT_TRUE(manager.scan_messages.empty()) << manager.scan_messages.front();
    // Dropping the two developer packages is no error: they are absent from the catalog and leave
    // no message.
    ASSERT_EQ(manager.catalog.size(), 1u);
    const ModPackage& mixed = manager.catalog["mixed"]["1.0.0"];
    ASSERT_EQ(mixed.features.size(), 1u);
    EXPECT_EQ(mixed.features[0].id, "pub");
    ASSERT_EQ(mixed.options.size(), 1u);
    EXPECT_EQ(mixed.options[0].id, "y");
    EXPECT_TRUE(mixed.plugins.empty());
    EXPECT_EQ(mixed.targets.size(), 1u) << "targets are not owned by features";
}

TEST_F(Catalog, SetRootEmptiesEverythingButScanMessages)
{
    ModPackageManager manager(mods());
    // Each container gets one entry by hand, so no scan is needed to see what set_root clears.
    manager.catalog["a"]["1.0.0"] = {};
    manager.selections["a"] = {};
    manager.sources["s"] = "/x";
    manager.generated_resource_defaults[{"a", "f", "r"}] = "/y";
    manager.scan_messages = {"kept"};
    manager.set_root(dir.path / "other");
    EXPECT_EQ(manager.root, dir.path / "other");
    EXPECT_EQ(manager.installed_root(), dir.path / "other" / "installed");
    EXPECT_EQ(manager.bundled_root(), dir.path / "other" / "bundled");
    EXPECT_TRUE(manager.catalog.empty() && manager.selections.empty() && manager.sources.empty() &&
                manager.generated_resource_defaults.empty());
    // The messages outlive a change of root; it is the next scan that replaces them.
    EXPECT_EQ(manager.scan_messages, std::vector<std::string>{"kept"});
}

TEST_F(Catalog, LegacyFolderMovesIntoInstalled)
{
    // Three cases: old exists only here and moves, dup is also bundled, and inst is already
    // installed.
    put("packages", "old", "1.0.0", package_manifest("old", "1.0.0"));
    // A file besides the manifest shows that the version's whole folder moves, subfolders
    // included.
    write_file(mods() / "packages" / "old" / "1.0.0" / "data" / "payload.bin", "payload");
    put("packages", "dup", "1.0.0", package_manifest("dup", "1.0.0", "description = \"Legacy\""));
    put("bundled", "dup", "1.0.0", package_manifest("dup", "1.0.0", "description = \"Bundled\""));
    put("packages", "inst", "2.0.0", package_manifest("inst", "2.0.0", "description = \"Legacy\""));
    put("installed", "inst", "2.0.0", package_manifest("inst", "2.0.0", "description = \"Installed\""));
    ModPackageManager manager(mods());
    std::string error;
    ASSERT_TRUE(manager.scan(&error)) << error;
    EXPECT_TRUE(manager.scan_messages.empty());
    // The old folder goes away although dup and inst were not moved: a version present in either
    // new root counts as dealt with.
    EXPECT_FALSE(fs::exists(mods() / "packages"));
    EXPECT_TRUE(fs::exists(mods() / "installed" / "old" / "1.0.0" / "data" / "payload.bin"));
    EXPECT_FALSE(fs::exists(mods() / "installed" / "dup")) << "the bundled copy wins, nothing moves";
    EXPECT_EQ(manager.catalog["old"]["1.0.0"].origin, ModPackageOrigin::installed);
    EXPECT_EQ(manager.catalog["dup"]["1.0.0"].description, "Bundled");
    // The move never replaces an installed version; its description is still the installed one.
    EXPECT_EQ(manager.catalog["inst"]["2.0.0"].description, "Installed");
}

TEST_F(Catalog, IncompleteLegacyMoveKeepsTheOldFolder)
{
    put("packages", "old", "1.0.0", package_manifest("old", "1.0.0"));
    put("packages", "blocked", "1.0.0", package_manifest("blocked", "1.0.0"));
    // A file where installed/blocked should be a folder: its version cannot be placed.
    write_file(mods() / "installed" / "blocked", "x");
    ModPackageManager manager(mods());
    std::string error;
    // A version that cannot be moved is reported as a message and does not fail the scan.
    ASSERT_TRUE(manager.scan(&error)) << error;
    // The file installed/blocked is itself passed over in silence, as stray.txt is above, so the
    // one line comes from the move.
    ASSERT_EQ(manager.scan_messages.size(), 1u);
    // The count is 1 because only blocked failed; old was placed before or after it all the same.
    EXPECT_EQ(manager.scan_messages[0], (mods() / "packages").string() + ": could not migrate 1 package version(s) to " +
                                            (mods() / "installed").string() + "; the old catalog was left in place");
    EXPECT_TRUE(fs::exists(mods() / "packages" / "blocked" / "1.0.0" / "manifest.toml"));
    EXPECT_TRUE(fs::exists(mods() / "installed" / "old" / "1.0.0" / "manifest.toml"));
    EXPECT_EQ(manager.catalog.count("old"), 1u);
}

}  // namespace
