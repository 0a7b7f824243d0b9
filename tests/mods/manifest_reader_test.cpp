// The manifest file, the top-level keys, author links, targets, dependencies, conflicts and features.
#include "manifest_fixture.h"

#include "psx/mod_values.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace VelmoraV4;
using mods_test::Case;
using mods_test::feature_manifest;
using mods_test::manifest;
using mods_test::Package;

namespace {

// The leading newline ends whatever top-level key comes before it. In TOML, keys that follow a
// [[target]] header belong to that target, so this block has to come last.
const std::string kTarget = "\n[[target]]\ngame_id = \"SLUS-00000\"\n";

// The arguments go into the text as they are, so a caller writes the TOML quotes itself. That lets
// a row pass a wrong type: an id argument of 3 becomes an integer, while one with escaped quotes
// becomes a string. Extra keys in top are placed ahead of kTarget so that they stay at the top
// level.
std::string with_header(const std::string& format_version, const std::string& id, const std::string& version,
                        const std::string& name, const std::string& top = "")
{
    return "format_version = " + format_version + "\nid = " + id + "\nversion = " + version + "\nname = " + name +
           "\n" + top + kTarget;
}

}  // namespace

// A row is a label, the manifest text and the expected error. An empty error means the manifest is
// accepted, and a leading ~ marks text that is just a fragment of the message.
TEST(ManifestReader, TopLevelChecksInOrder)
{
    // Rows with two faults pin the order, since the reported error shows which check ran first:
    // version 11 with channel beta must fail on the channel, version 0 with a bad id on the
    // version. 4294967297 is 2^32 + 1, which would become 1 in a 32-bit integer, so the range has
    // to be checked before any narrowing. Wrong types are not treated alike: author = 5 is a
    // bad_cast, but prepare = 5 counts as absent and passes even at version 8.
    mods_test::run_cases({
        {"passes", manifest(1), ""},
        {"syntax error", "format_version = 1\nid = \"pkg\nversion", "~[error]"},
        {"missing id", "format_version = 1\nversion = \"1.0.0\"\nname = \"P\"\n" + kTarget, "~\"id\" not found"},
        {"id of the wrong type", with_header("1", "3", "\"1.0.0\"", "\"P\""), "~bad_cast"},
        {"format_version as text", with_header("\"1\"", "\"pkg\"", "\"1.0.0\"", "\"P\""), "~bad_cast"},
        {"channel is read before the version is checked",
         with_header("11", "\"pkg\"", "\"1.0.0\"", "\"P\"", "channel = \"beta\""),
         "channel must be stable, experimental or developer"},
        {"author links are read before the version is checked",
         with_header("0", "\"pkg\"", "\"1.0.0\"", "\"P\"",
                     "[[author_link]]\nname = \"a\"\nurl = \"https://a\"\n[[author_link]]\nname = \"a\"\nurl = "
                     "\"https://b\""),
         "empty or duplicate author link name"},
        {"source URL is checked before the version",
         with_header("0", "\"pkg\"", "\"1.0.0\"", "\"P\"", "source_url = \"ftp://x\""),
         "source URL must use http or https"},
        {"version 0 before an invalid id", with_header("0", "\"Bad Id\"", "\"x\"", "\"\""), "unsupported format_version"},
        {"version 11", with_header("11", "\"pkg\"", "\"1.0.0\"", "\"P\""), "unsupported format_version"},
        {"version that narrows to 1", with_header("4294967297", "\"pkg\"", "\"1.0.0\"", "\"P\""),
         "unsupported format_version"},
        {"invalid id before an invalid version", with_header("1", "\"Pkg\"", "\"x\"", "\"\""), "invalid package id"},
        {"two-part version", with_header("1", "\"pkg\"", "\"1.0\"", "\"P\""), "invalid semantic version"},
        {"version that climbs out of its folder",
         with_header("1", "\"pkg\"", "\"1.0.0-x/../../../../escaped\"", "\"P\""), "invalid semantic version"},
        {"version with NUL", with_header("1", "\"pkg\"", "\"1.0.0-a\\u0000b\"", "\"P\""), "invalid semantic version"},
        {"empty name", with_header("1", "\"pkg\"", "\"1.0.0\"", "\"\""), "package name is empty"},
        {"unknown resolver", manifest(1, "resolver = \"custom\""), "resolver must be declarative or builtin:<id>"},
        {"bare builtin resolver", manifest(1, "resolver = \"builtin:\""), ""},
        {"resolver before save_compatibility", manifest(1, "resolver = \"x\"\nsave_compatibility = \"x\""),
         "resolver must be declarative or builtin:<id>"},
        {"unknown save_compatibility", manifest(1, "save_compatibility = \"none\""),
         "save_compatibility must be shared or isolated"},
        {"capitalised channel", manifest(1, "channel = \"Stable\""),
         "channel must be stable, experimental or developer"},
        {"channel of the wrong type", manifest(1, "channel = 1"), "~bad_cast"},
        {"optional key of the wrong type", manifest(1, "author = 5"), "~bad_cast"},
        {"integer prepare is absent", manifest(8, "prepare = 5"), ""},
        {"prepare before version 9", manifest(8, "prepare = \"prep\""),
         "media preparation requires format_version 9 and a valid provider id"},
        {"prepare with an invalid id", manifest(9, "prepare = \"Prep\""),
         "media preparation requires format_version 9 and a valid provider id"},
        {"prepare", manifest(9, "prepare = \"prep\""), ""},
    });
}

// Names alone decide what counts as a duplicate, so a repeated name is refused even when the two
// URLs differ.
TEST(ManifestReader, AuthorLinksInOrder)
{
    const auto links = [](const std::string& body) { return manifest(1, body); };
    mods_test::run_cases({
        {"two links", links("[[author_link]]\nname = \"a\"\nurl = \"https://a\"\n[[author_link]]\nname = \"b\"\nurl = "
                            "\"http://\""),
         ""},
        {"missing url", links("[[author_link]]\nname = \"a\""), "~\"url\" not found"},
        {"empty name before a bad url", links("[[author_link]]\nname = \"\"\nurl = \"ftp://a\""),
         "empty or duplicate author link name"},
        {"same name, other url",
         links("[[author_link]]\nname = \"a\"\nurl = \"https://a\"\n[[author_link]]\nname = \"a\"\nurl = "
               "\"https://b\""),
         "empty or duplicate author link name"},
        {"other scheme", links("[[author_link]]\nname = \"a\"\nurl = \"mailto:a@b\""),
         "author link URL must use http or https"},
        {"not an array", links("author_link = 3"), "~bad_cast"},
        {"element not a table", links("author_link = [1]"), "~bad_cast"},
    });
}

// One ModPackage is reused for the three reads, so each read also has to replace what the one
// before it left.
TEST(ManifestReader, SourceNameFollowsTheUrl)
{
    ModPackage p;
    Package pkg;
    ASSERT_EQ(pkg.read(manifest(1, "source_url = \"https://example.invalid\""), &p), "");
    EXPECT_EQ(p.source_name, "Project page");
    ASSERT_EQ(pkg.read(manifest(1, "source_url = \"https://e\"\nsource_name = \"Home\""), &p), "");
    EXPECT_EQ(p.source_name, "Home");
    // p still holds "Home" here. An empty URL is accepted and gets no default label, so the empty
    // source_name shows both that the old value was cleared and that the default depends on a URL
    // being given.
    ASSERT_EQ(pkg.read(manifest(1, "source_url = \"\""), &p), "");
    EXPECT_EQ(p.source_name, "");
}

TEST(ManifestReader, TargetsDependenciesAndConflictsInOrder)
{
    // Built by hand because manifest() already supplies a target, which would hide the cases where
    // it is missing or malformed.
    const std::string head = "format_version = 1\nid = \"pkg\"\nversion = \"1.0.0\"\nname = \"P\"\n";
    // Two rows carry a pair of faults, target with dependency and dependency with conflict, and so
    // fix the order targets, dependencies, conflicts. The conflict arrays that begin with a valid
    // "ok" fail on their second element, which shows that checking goes on past the first.
    mods_test::run_cases({
        {"no targets", head, "package has no [[target]] entries"},
        {"empty target array", head + "target = []", "package has no [[target]] entries"},
        {"target not an array", head + "target = 1", "~bad_cast"},
        {"target without game_id", head + "[[target]]\nexe_sha256 = \"x\"", "~\"game_id\" not found"},
        {"empty game_id", head + "[[target]]\ngame_id = \"\"", "target game_id is empty"},
        {"target checks come before dependencies",
         head + "[[target]]\ngame_id = \"\"\n[[dependency]]\nid = \"Bad\"", "target game_id is empty"},
        {"invalid dependency id", manifest(1, "", "[[dependency]]\nid = \"Bad\""), "invalid dependency id"},
        {"dependency without id", manifest(1, "", "[[dependency]]\nversion = \"1\""), "~\"id\" not found"},
        {"dependencies before conflicts", manifest(1, "conflicts = [\"Bad\"]", "[[dependency]]\nid = \"Bad\""),
         "invalid dependency id"},
        {"invalid conflict id", manifest(1, "conflicts = [\"ok\", \"Bad\"]"), "invalid conflict id"},
        {"conflict of the wrong type", manifest(1, "conflicts = [\"ok\", 1]"), "~bad_cast"},
        {"conflicts not an array", manifest(1, "conflicts = \"ok\""), "~bad_cast"},
    });

    ModPackage p;
    Package pkg;
    // conflicts is a top-level key and goes in the second argument. The tables go in the third,
    // after it, because a key written below a table header would belong to that table.
    ASSERT_EQ(pkg.read(manifest(1, "conflicts = [\"b\", \"a\"]",
                                "[[target]]\ngame_id = \"*\"\n[[dependency]]\nid = \"lib\"\n[[dependency]]\nid = "
                                "\"other\"\nversion = \">=1.0.0\""),
                       &p),
              "");
    // One target comes from manifest() itself and the other is the "*" entry added above.
    ASSERT_EQ(p.targets.size(), 2u);
    EXPECT_EQ(p.targets[1].game_id, "*");
    ASSERT_EQ(p.dependencies.size(), 2u);
    // A dependency that gives no version is stored with "*".
    EXPECT_EQ(p.dependencies[0].version, "*");
    EXPECT_EQ(p.dependencies[1].version, ">=1.0.0");
    // The list keeps the order of the manifest, b before a, and is not sorted.
    EXPECT_EQ(p.conflicts, (std::vector<std::string>{"b", "a"}));
}

TEST(ManifestReader, FeaturesInOrder)
{
    const auto features = [](int version, const std::string& body) { return manifest(version, "", body); };
    // An empty feature array is an error, unlike a manifest with no feature key, which gets a
    // synthesized feature. The double faults show the order within a feature: the version gate on
    // channel, then the channel's value, then the id, then whether the name is empty. At version 5
    // "bogus" is therefore never judged as a channel, and at version 6 it is reported ahead of the
    // bad id "F".
    mods_test::run_cases({
        {"empty feature array", manifest(1, "feature = []"), "package has no [[feature]] entries"},
        {"feature not an array", manifest(1, "feature = 1"), "~bad_cast"},
        {"feature without name", features(1, "[[feature]]\nid = \"f\""), "~\"name\" not found"},
        {"invalid feature id", features(1, "[[feature]]\nid = \"F\"\nname = \"\""), "invalid or duplicate feature id"},
        {"duplicate feature id", features(1, "[[feature]]\nid = \"f\"\nname = \"A\"\n[[feature]]\nid = \"f\"\nname = \"B\""),
         "invalid or duplicate feature id"},
        {"empty feature name", features(1, "[[feature]]\nid = \"f\"\nname = \"\""), "feature name is empty"},
        {"channel gate before its value", features(5, "[[feature]]\nid = \"f\"\nname = \"F\"\nchannel = \"bogus\""),
         "per-feature channel requires format_version 6"},
        {"channel before the id check", features(6, "[[feature]]\nid = \"F\"\nname = \"F\"\nchannel = \"bogus\""),
         "channel must be stable, experimental or developer"},
        {"group of the wrong type", features(1, "[[feature]]\nid = \"f\"\nname = \"F\"\ngroup = 2"), "~bad_cast"},
    });

    ModPackage p;
    Package pkg;
    // Feature a has wrong types for both booleans and leaves out channel and group, while feature
    // b sets all four properly. Version 6 is needed because b has a channel of its own. Booleans
    // of the wrong type are accepted and read as false, whereas a wrong type for group is a
    // bad_cast.
    ASSERT_EQ(pkg.read(manifest(6, "channel = \"experimental\"",
                                "[[feature]]\nid = \"a\"\nname = \"A\"\ndefault_enabled = \"yes\"\nhidden = 1\n"
                                "[[feature]]\nid = \"b\"\nname = \"B\"\ndefault_enabled = true\nhidden = true\n"
                                "channel = \"developer\"\ngroup = \"Looks\""),
                       &p),
              "");
    ASSERT_EQ(p.features.size(), 2u);
    EXPECT_FALSE(p.features[0].default_enabled) << "a string reads as false";
    EXPECT_FALSE(p.features[0].hidden);
    EXPECT_EQ(p.features[0].group, "General");
    EXPECT_EQ(p.features[0].channel, ModChannel::experimental) << "the package channel";
    EXPECT_FALSE(p.features[0].legacy);
    EXPECT_TRUE(p.features[1].default_enabled);
    EXPECT_TRUE(p.features[1].hidden);
    EXPECT_EQ(p.features[1].channel, ModChannel::developer);
    EXPECT_EQ(p.features[1].group, "Looks");
}

// A manifest with no feature tables still yields one feature, so code that walks the features
// needs no special case. It takes its name, author, description and channel from the package,
// starts disabled, and is marked by the legacy flag.
TEST(ManifestReader, LegacyPackageGetsOneSynthesizedFeature)
{
    ModPackage p;
    Package pkg;
    ASSERT_EQ(pkg.read(manifest(6, "author = \"Me\"\ndescription = \"Does\"\nchannel = \"developer\""), &p), "");
    ASSERT_EQ(p.features.size(), 1u);
    const ModFeature& f = p.features[0];
    EXPECT_EQ(f.id, "legacy");
    EXPECT_EQ(f.name, "Pkg");
    EXPECT_EQ(f.author, "Me");
    EXPECT_EQ(f.description, "Does");
    EXPECT_EQ(f.group, "General");
    EXPECT_EQ(f.channel, ModChannel::developer);
    EXPECT_FALSE(f.default_enabled);
    EXPECT_FALSE(f.hidden);
    EXPECT_TRUE(f.legacy);
    // The remaining checks cover values the manifest did not set: the folder it was read from, the
    // origin, and the defaults for resolver and save_compatibility.
    EXPECT_EQ(p.directory, pkg.dir.path);
    EXPECT_EQ(p.origin, ModPackageOrigin::installed);
    EXPECT_EQ(p.resolver, "declarative");
    EXPECT_EQ(p.save_compatibility, "shared");
}

TEST(ManifestReader, FileFaultsAreRefusedBeforeParsing)
{
    Package pkg;
    EXPECT_EQ(pkg.read_existing(), "cannot open manifest") << "missing";

    // This makes a folder at the manifest's own path. It has to be removed again before the next
    // step, since mkfifo fails if the path exists.
    std::filesystem::create_directories(pkg.path());
    EXPECT_EQ(pkg.read_existing(), "cannot open manifest") << "a folder";
    std::filesystem::remove(pkg.path());

    // Opening a FIFO for reading normally waits until a writer opens it. No writer exists here, so
    // a reader that did a plain blocking open would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo(pkg.path().c_str(), 0600), 0);
    EXPECT_EQ(pkg.read_existing(), "cannot open manifest") << "a FIFO must not block the reader";
    std::filesystem::remove(pkg.path());

    // Over the cap: refused by size, whatever the bytes are.
    std::string big = manifest(1) + "description = \"\"\"\n";
    // 4u << 20 is 4194304, so this is one byte over the limit. The padding also leaves the
    // multi-line string unclosed, so getting the size message rather than a syntax error shows
    // that the size is checked before parsing.
    big.resize((4u << 20) + 1, 'x');
    EXPECT_EQ(pkg.read(big), "manifest is larger than 4194304 bytes");

    // 20 KB of nested brackets would overflow the parser's recursion.
    const std::string deep = manifest(1, "x = " + std::string(10000, '[') + std::string(10000, ']'));
    const std::string message = pkg.read(deep);
    EXPECT_NE(message.find("nesting deeper than"), std::string::npos) << message;
    EXPECT_EQ(message.find(pkg.path().string()), std::string::npos) << "the path is given once: " << message;

    // Brackets inside strings and comments are not nesting.
    EXPECT_EQ(pkg.read(manifest(1, "description = \"" + std::string(500, '[') + "\"\n# " + std::string(500, '['))),
              "");

    // Invalid UTF-8 is the library's syntax error.
    EXPECT_NE(pkg.read(manifest(1, "description = \"\xff\xfe\"")), "");
}

// Calls read_manifest directly, because a null error pointer has to be accepted. A false result
// does not mean the package is untouched: what was read before the failing check stays in it.
TEST(ManifestReader, ErrorTextIsOptionalAndFailuresKeepWhatWasRead)
{
    Package pkg;
    // The option id "X" is the fault. Options are checked after the id and the features, so those
    // are already stored when the read fails.
    mods_test::write_file(pkg.path(), feature_manifest(1, "[[option]]\nfeature = \"f\"\nid = \"X\"\nlabel = \"L\"\ntype = \"boolean\""));
    ModPackage p;
    // A value the manifest does not contain, so that the check below can tell a refilled package
    // from an untouched one.
    p.id = "stale";
    EXPECT_FALSE(ModPackageManager::read_manifest(pkg.path(), p, nullptr));
    EXPECT_EQ(p.id, "pkg") << "reset and refilled before the failing check";
    EXPECT_EQ(p.features.size(), 2u);
    // The option that failed its check was not added to the list.
    EXPECT_TRUE(p.options.empty());
}
