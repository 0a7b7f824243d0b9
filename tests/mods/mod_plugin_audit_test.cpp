// The plug-in audit over temporary package folders: which manifests it reads, what it declares and
// what it reports as never able to run.
#include "mod_store_fixture.h"
#include "psx/mod_registry.h"
#include "psx/mod_runtime.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace VelmoraV4;

namespace {

// Each test starts with four activation plug-ins and one savestate-only plug-in registered, writes
// manifests under a temporary folder and hands folder paths to mod_audit_registered_plugins. The
// lists in the result are compared exactly, so every registered id matters. The registry outlives
// a single test, which is why the fixture clears it both before and after.
void nothing() {}

// Ids are pasted into the TOML text unescaped, so they must not contain quotes or backslashes.
// Every plug-in refers to feature f, which the body declares first.
std::string with_plugins(const std::string& id, const std::vector<std::string>& plugins)
{
    std::string body = "[[feature]]\nid = \"f\"\nname = \"F\"\n";
    for (const std::string& plugin : plugins)
        body += "[[plugin]]\nfeature = \"f\"\nid = \"" + plugin + "\"\n";
    return "format_version = 10\nid = \"" + id + "\"\nversion = \"1.0.0\"\nname = \"N\"\n[[target]]\n"
           "game_id = \"SLUS-00000\"\n" + body;
}

class PluginAudit : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Anything still registered from elsewhere in the process would show up in the exact
        // undeclared lists below.
        mod_clear_plugins_for_tests();
        for (const char* id : {"a.one", "b.two", "c.three", "d.four"})
            ASSERT_TRUE(mod_register_activation_plugin(id, nothing));
        // Only a savestate callback: never listed, so never reported.
        ASSERT_TRUE(mod_register_savestate_plugin("e.savestate-only", nothing));
    }
    void TearDown() override { mod_clear_plugins_for_tests(); }

    TempDir dir;
    std::string at(const std::string& relative) const { return (dir.path / relative).string(); }
};

TEST_F(PluginAudit, NoFoldersListsEveryRegisteredPlugin)
{
    const ModPluginAudit audit = mod_audit_registered_plugins({});
    EXPECT_EQ(audit.manifests_read, 0u);
    EXPECT_TRUE(audit.declared.empty());
    EXPECT_TRUE(audit.errors.empty());
    EXPECT_EQ(audit.undeclared, (std::vector<std::string>{"a.one", "b.two", "c.three", "d.four"}));
}

TEST_F(PluginAudit, WalksFoldersWithoutFollowingLinks)
{
    // Three folders deep counts; a name differing in case, a directory link and a linked-to folder
    // outside the walk do not.
    mods_test::write_file(dir.path / "mods/x/1.0.0/deep/manifest.toml", with_plugins("x", {"d.four", "b.two"}));
    // b.two is declared here a second time, and again under more/w, yet the declared list must
    // name it once.
    mods_test::write_file(dir.path / "mods/y/manifest.toml", with_plugins("y", {"b.two"}));
    mods_test::write_file(dir.path / "mods/z/Manifest.toml", with_plugins("z", {"a.one"}));
    // This is the only manifest naming c.three, so finding c.three undeclared proves that the link
    // to this folder was not followed.
    mods_test::write_file(dir.path / "outside/manifest.toml", with_plugins("o", {"c.three"}));
    fs::create_directory_symlink(dir.path / "outside", dir.path / "mods/link");
    // A plug-in no registry entry has is not reported here.
    mods_test::write_file(dir.path / "more/w/manifest.toml", with_plugins("w", {"b.two", "z.unknown"}));

    const ModPluginAudit audit = mod_audit_registered_plugins({at("mods"), at("more")});
    // The three are x, y and w.
    EXPECT_EQ(audit.manifests_read, 3u);
    EXPECT_EQ(audit.declared, (std::vector<std::string>{"b.two", "d.four", "z.unknown"}));
    EXPECT_EQ(audit.undeclared, (std::vector<std::string>{"a.one", "c.three"}));
    EXPECT_TRUE(audit.errors.empty()) << audit.errors.front();
}

TEST_F(PluginAudit, ProblemsBecomeLinesInOrderAndReadManifestsStillCount)
{
    mods_test::write_file(dir.path / "good/manifest.toml", with_plugins("g", {"a.one", "b.two", "c.three", "d.four"}));
    mods_test::write_file(dir.path / "bad/manifest.toml", "format_version = 10\nid = \n");
    // Twenty thousand nested arrays must come back as an error line, not exhaust the stack of a
    // recursive parser.
    mods_test::write_file(dir.path / "deep/manifest.toml",
                          "a = " + std::string(20000, '[') + std::string(20000, ']') + "\n");
    mods_test::write_file(dir.path / "plain.txt", "a file");

    const ModPluginAudit audit =
        mod_audit_registered_plugins({at("missing"), at("good"), at("bad"), at("plain.txt"), at("deep")});
    EXPECT_EQ(audit.manifests_read, 1u);
    // The good folder declares all four plug-ins and sits between failing ones, so one bad folder
    // must not stop the audit.
    EXPECT_TRUE(audit.undeclared.empty());
    ASSERT_EQ(audit.errors.size(), 4u);
    EXPECT_EQ(audit.errors[0], at("missing") + ": not a directory");
    // A search with rfind limited to position 0 is a starts-with test; the parser's own wording
    // after the path is left open.
    EXPECT_EQ(audit.errors[1].rfind(at("bad/manifest.toml") + ": ", 0), 0u) << audit.errors[1];
    EXPECT_EQ(audit.errors[2], at("plain.txt") + ": not a directory");
    EXPECT_EQ(audit.errors[3].rfind(at("deep/manifest.toml") + ": ", 0), 0u) << audit.errors[3];
}

}  // namespace
