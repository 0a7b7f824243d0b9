// Options, resources, constraints, requirements and the condition keys they share.
#include "manifest_fixture.h"

#include <gtest/gtest.h>

using namespace VelmoraV4;
using mods_test::feature_manifest;
using mods_test::manifest;
using mods_test::Package;

namespace {

// Keys go in verbatim under an [[option]] header. The closing newline matters because callers join
// several entries with +: without it the next header would land on the last key's line, which TOML
// does not allow. TOML gathers the repeated headers into one array, so the entries arrive in the
// order they were joined.
std::string option(const std::string& keys)
{
    return "[[option]]\n" + keys + "\n";
}

// Bounds, default and step are written as given, with no check here, so a case can ask for a
// broken entry such as min 5 with max 4. The label is a parameter because constraint messages
// quote labels, as in "Low must be less than or equal to High".
std::string int_option(const std::string& feature, const std::string& id, const std::string& label, int min, int max,
                       int def, int step = 1)
{
    // The feature key is written even when the argument is empty. The legacy manifests further
    // down pass "" for it, which works because a legacy package does not read that key from its
    // options. The numbers stay unquoted, as a quoted default is refused for an integer option.
    return option("feature = \"" + feature + "\"\nid = \"" + id + "\"\nlabel = \"" + label +
                  "\"\ntype = \"integer\"\nmin = " + std::to_string(min) + "\nmax = " + std::to_string(max) +
                  "\ndefault = " + std::to_string(def) + "\nstep = " + std::to_string(step));
}

// No default key is written, and manifests built from these entries are accepted, so a boolean
// option may leave it out.
std::string bool_option(const std::string& feature, const std::string& id)
{
    return option("feature = \"" + feature + "\"\nid = \"" + id + "\"\nlabel = \"B\"\ntype = \"boolean\"");
}

// Entries built here can be joined with + in the same way as options; the duplicate id case joins
// two identical ones.
std::string resource(const std::string& keys)
{
    return "[[resource]]\n" + keys + "\n";
}

// A SHA-256 takes 64 hex digits and 'a' is a lower-case one, so this has the form the digest check
// wants. The parentheses matter: with braces, std::string would take 64 and 'a' as two characters
// and hold "@a".
const std::string kDigest(64, 'a');

}  // namespace

// Where an entry has several faults, the expected message shows which check comes first. Feature
// "h" with id "X" and type "x" reports the feature; with the feature corrected, a bad id is
// reported before the bad type. A missing type beats even the unknown feature, because the key is
// read before the feature is looked up. Reordering the checks in the reader breaks these cases
// even if every fault is still caught.
TEST(ManifestOptions, OptionChecksInOrder)
{
    const auto fm = [](const std::string& body) { return feature_manifest(1, body); };
    // Each row is a name, a manifest and the expected message; an empty message means the manifest
    // is accepted. An integer default must lie on the grid min + k * step: for 0 to 10 in steps of
    // 3 that is 0, 3, 6 and 9, so 9 passes and 10 fails although it equals max. disabled_by is
    // resolved after the whole list has been read, so it may name a later boolean, and a bad id in
    // a later entry is reported before an earlier self-reference.
    mods_test::run_cases({
        {"unknown feature before a bad id", fm(option("feature = \"h\"\nid = \"X\"\nlabel = \"L\"\ntype = \"x\"")),
         "option references unknown feature"},
        {"feature required in a feature-style package", fm(option("id = \"o\"\nlabel = \"L\"\ntype = \"boolean\"")),
         "~\"feature\" not found"},
        {"label required", fm(option("feature = \"f\"\nid = \"o\"\ntype = \"boolean\"")), "~\"label\" not found"},
        {"type is read before the feature check", fm(option("feature = \"h\"\nid = \"o\"\nlabel = \"L\"")),
         "~\"type\" not found"},
        {"invalid id before the type", fm(option("feature = \"f\"\nid = \"O\"\nlabel = \"L\"\ntype = \"x\"")),
         "invalid or duplicate option id"},
        {"same id in two features", fm(bool_option("f", "o") + bool_option("g", "o")), ""},
        {"same id in one feature", fm(bool_option("f", "o") + bool_option("f", "o")), "invalid or duplicate option id"},
        {"unknown type", fm(option("feature = \"f\"\nid = \"o\"\nlabel = \"L\"\ntype = \"float\"")),
         "unknown option type"},
        {"boolean default as text", fm(option("feature = \"f\"\nid = \"o\"\nlabel = \"L\"\ntype = \"boolean\"\ndefault = \"on\"")),
         "boolean default must be true or false"},
        {"choice with no choices",
         fm(option("feature = \"f\"\nid = \"o\"\nlabel = \"L\"\ntype = \"choice\"\ndefault = \"a\"\nchoice = []")),
         "choice default is not declared"},
        {"choice without default", fm(option("feature = \"f\"\nid = \"o\"\nlabel = \"L\"\ntype = \"choice\"")),
         "~\"default\" not found"},
        {"choice array missing",
         fm(option("feature = \"f\"\nid = \"o\"\nlabel = \"L\"\ntype = \"choice\"\ndefault = \"a\"")),
         "~\"choice\" not found"},
        {"choice default not among the values",
         fm(option("feature = \"f\"\nid = \"o\"\nlabel = \"L\"\ntype = \"choice\"\ndefault = \"b\"\n"
                   "[[option.choice]]\nvalue = \"a\"\nlabel = \"A\"")),
         "choice default is not declared"},
        {"choice entry without label",
         fm(option("feature = \"f\"\nid = \"o\"\nlabel = \"L\"\ntype = \"choice\"\ndefault = \"a\"\n"
                   "[[option.choice]]\nvalue = \"a\"")),
         "~\"label\" not found"},
        {"integer on the step grid", fm(int_option("f", "o", "L", 0, 10, 9, 3)), ""},
        {"integer off the step grid", fm(int_option("f", "o", "L", 0, 10, 10, 3)), "invalid integer bounds/default"},
        {"integer step 0", fm(int_option("f", "o", "L", 0, 10, 0, 0)), "invalid integer bounds/default"},
        {"integer min above max", fm(int_option("f", "o", "L", 5, 4, 5)), "invalid integer bounds/default"},
        {"integer default above max", fm(int_option("f", "o", "L", 0, 4, 5)), "invalid integer bounds/default"},
        {"integer default as text",
         fm(option("feature = \"f\"\nid = \"o\"\nlabel = \"L\"\ntype = \"integer\"\nmin = 0\nmax = 1\ndefault = \"0\"")),
         "~bad_cast"},
        {"integer without max", fm(option("feature = \"f\"\nid = \"o\"\nlabel = \"L\"\ntype = \"integer\"\nmin = 0")),
         "~\"max\" not found"},
        {"disabled_by naming itself",
         fm(option("feature = \"f\"\nid = \"o\"\nlabel = \"L\"\ntype = \"boolean\"\ndisabled_by = \"o\"")),
         "option disabled_by references itself"},
        {"disabled_by naming a later boolean",
         fm(option("feature = \"f\"\nid = \"o\"\nlabel = \"L\"\ntype = \"boolean\"\ndisabled_by = \"p\"") +
            bool_option("f", "p")),
         ""},
        {"disabled_by naming an integer",
         fm(option("feature = \"f\"\nid = \"o\"\nlabel = \"L\"\ntype = \"boolean\"\ndisabled_by = \"p\"") +
            int_option("f", "p", "P", 0, 1, 0)),
         "option disabled_by must name a boolean option in the same feature"},
        {"disabled_by naming another feature's boolean",
         fm(option("feature = \"f\"\nid = \"o\"\nlabel = \"L\"\ntype = \"boolean\"\ndisabled_by = \"p\"") +
            bool_option("g", "p")),
         "option disabled_by must name a boolean option in the same feature"},
        {"options are checked before disabled_by",
         fm(option("feature = \"f\"\nid = \"o\"\nlabel = \"L\"\ntype = \"boolean\"\ndisabled_by = \"o\"") +
            option("feature = \"f\"\nid = \"O\"\nlabel = \"L\"\ntype = \"boolean\"")),
         "invalid or duplicate option id"},
    });

    // An empty message does not tell what was stored, so one accepted manifest is read into p and
    // its fields are compared.
    ModPackage p;
    Package pkg;
    // This is an ASSERT because the checks below index into p and mean nothing after a failed
    // read. The integer default is on its grid: -4 lies 6 above the min of -10, which is three
    // steps of 2.
    ASSERT_EQ(pkg.read(feature_manifest(1, option("feature = \"f\"\nid = \"a\"\nlabel = \"A\"\ntype = \"boolean\"\ndefault = true") +
                                               option("feature = \"f\"\nid = \"b\"\nlabel = \"B\"\ntype = \"boolean\"\ndefault = \"true\"") +
                                               int_option("f", "n", "N", -10, 10, -4, 2)),
                       &p),
              "");
    ASSERT_EQ(p.options.size(), 3u);
    // A default of the wrong TOML type falls back to "false" without an error, while text other
    // than true or false is refused, as the "on" case above shows. Writing default = true without
    // quotes therefore gives an option that starts switched off.
    EXPECT_EQ(p.options[0].default_value, "false") << "a TOML boolean is not the text the key wants";
    EXPECT_EQ(p.options[1].default_value, "true");
    // Defaults are held as text whatever the option's type, so the TOML integer -4 comes back as
    // "-4".
    EXPECT_EQ(p.options[2].default_value, "-4");
    EXPECT_EQ(p.options[2].step, 2);
    // None of the three entries sets a group, so this is the fallback name.
    EXPECT_EQ(p.options[0].group, "General");
}

// An integer stands where a feature id would be text, so the value could not serve as an id if it
// were used. The option is filed under a fixed id instead.
TEST(ManifestOptions, LegacyOptionsBelongToTheLegacyFeature)
{
    ModPackage p;
    Package pkg;
    // The feature key is not read in a legacy package, whatever it holds.
    ASSERT_EQ(pkg.read(manifest(1, "", option("feature = 5\nid = \"o\"\nlabel = \"L\"\ntype = \"boolean\"")), &p), "");
    ASSERT_EQ(p.options.size(), 1u);
    // A constraint in a legacy package has to spell out this same id; ConstraintChecksInOrder has
    // a case for it.
    EXPECT_EQ(p.options[0].feature, "legacy");
}

// The format version an entry needs depends on its keys: a plain one needs 5, one with size and
// sha256 needs 8, and one with hidden needs 9. Among the checks on an entry, a bad id is reported
// before an empty label, and an empty label before an unsupported format.
TEST(ManifestOptions, ResourceChecksInOrder)
{
    // In TOML a bare key belongs to the nearest header above it, so package-level keys such as
    // prepare cannot simply follow an entry in body. They go through top.
    const auto fm = [](int version, const std::string& body, const std::string& top = "") {
        return feature_manifest(version, body, top);
    };
    // There is no format key here, so cases can append one. Cases that need another feature, id or
    // label write the whole entry out, because TOML refuses a key given twice in one table.
    const std::string basic = "feature = \"f\"\nid = \"r\"\nlabel = \"R\"\n";
    // Size and digest together turn the plain entry into verified media. Both have to be well
    // formed: a size of 0 or an upper-case digest gives the identity error.
    const std::string verified = basic + "size = 1000\nsha256 = \"" + kDigest + "\"\n";
    // The size limit is inclusive: 536870912 bytes, which is 512 * 1024 * 1024, passes and one
    // byte more fails. A default has to be a relative path inside the package, and it is refused
    // altogether on verified, rom-format and input_only resources, all with the same message. The
    // input_only rows pass prepare through top, since without a preparer that key is refused
    // before the rule under test is reached.
    mods_test::run_cases({
        {"version 4, even empty", fm(4, "", "resource = []"), "resources require format_version 5"},
        {"plain resource", fm(5, resource(basic)), ""},
        {"verified media before version 8", fm(7, resource(verified)), "verified media requires format_version 8"},
        {"n64-rom without size", fm(8, resource(basic + "format = \"n64-rom\"")), "~\"size\" not found"},
        {"verified size at the limit", fm(8, resource(basic + "size = 536870912\nsha256 = \"" + kDigest + "\"")), ""},
        {"verified size over the limit", fm(8, resource(basic + "size = 536870913\nsha256 = \"" + kDigest + "\"")),
         "invalid verified media identity or format"},
        {"verified size 0", fm(8, resource(basic + "size = 0\nsha256 = \"" + kDigest + "\"")),
         "invalid verified media identity or format"},
        {"verified upper-case digest", fm(8, resource(basic + "size = 1\nsha256 = \"" + std::string(64, 'A') + "\"")),
         "invalid verified media identity or format"},
        {"verified folder", fm(8, resource(verified + "format = \"folder\"")), "invalid verified media identity or format"},
        {"verified with a default", fm(8, resource(verified + "default = \"a.bin\"")),
         "resource default must be a safe package-relative file or folder"},
        {"default climbing out", fm(5, resource(basic + "default = \"../a.bin\"")),
         "resource default must be a safe package-relative file or folder"},
        {"default of a rom-format resource", fm(5, resource(basic + "format = \"rom\"\ndefault = \"a\"")),
         "resource default must be a safe package-relative file or folder"},
        {"default folder", fm(5, resource(basic + "format = \"folder\"\ndefault = \"textures\"")), ""},
        {"hidden before version 9", fm(8, resource(basic + "hidden = true")), "source bindings require format_version 9"},
        {"input_only without a preparer", fm(9, resource(basic + "input_only = true")),
         "source inputs require a trusted preparer"},
        {"input_only with a preparer", fm(9, resource(basic + "input_only = true"), "prepare = \"prep\""), ""},
        {"shared_source without input_only", fm(9, resource(basic + "shared_source = \"bios\"")),
         "shared_source requires an input resource and valid id"},
        {"shared_source with an invalid id", fm(9, resource(basic + "input_only = true\nshared_source = \"Bios\""),
                                                "prepare = \"prep\""),
         "shared_source requires an input resource and valid id"},
        {"input_only with a default", fm(9, resource(basic + "input_only = true\ndefault = \"a\""), "prepare = \"prep\""),
         "resource default must be a safe package-relative file or folder"},
        {"unknown feature", fm(5, resource("feature = \"h\"\nid = \"r\"\nlabel = \"R\"")),
         "resource references unknown feature"},
        {"invalid id", fm(5, resource("feature = \"f\"\nid = \"R\"\nlabel = \"\"\nformat = \"rom\"")),
         "invalid or duplicate resource id"},
        {"duplicate id", fm(5, resource(basic) + resource(basic)), "invalid or duplicate resource id"},
        {"empty label", fm(5, resource("feature = \"f\"\nid = \"r\"\nlabel = \"\"\nformat = \"rom\"")),
         "resource label is empty"},
        {"format is examined last", fm(5, resource(basic + "format = \"rom\"")), "unsupported resource format"},
        {"file_patterns as an array reads as empty", fm(5, resource(basic + "file_patterns = [\"*.bin\"]")), ""},
    });

    ModPackage p;
    Package pkg;
    // The entry satisfies the verified media rules, as n64-rom demands a size. That leaves
    // file_patterns as the one odd key: it is given as an array, which must not stop the read.
    ASSERT_EQ(pkg.read(fm(8, resource(basic + "file_patterns = [\"*.z64\"]\nformat = \"n64-rom\"\nsize = 8\nsha256 = \"" +
                                      kDigest + "\"")),
                       &p),
              "");
    ASSERT_EQ(p.resources.size(), 1u);
    // The array is dropped whole, not joined into text, so its pattern is lost without a message.
    EXPECT_EQ(p.resources[0].file_patterns, "");
    EXPECT_EQ(p.resources[0].size, 8u);
    EXPECT_EQ(p.resources[0].format, "n64-rom");
}

// The option defaults decide which rows pass. The ids can mislead here: "lo" defaults to 5 while
// "hi" and "mid" default to 3.
TEST(ManifestOptions, ConstraintChecksInOrder)
{
    // The integer options of "f" have step 1, so any whole number from 0 to 10 is on their grid.
    // "speed" belongs to "g" and has step 2, which makes 4 a valid value and 3 an invalid one.
    // "flag" is there to be the wrong type.
    const std::string opts = int_option("f", "lo", "Low", 0, 10, 5) + int_option("f", "hi", "High", 0, 10, 3) +
                             int_option("f", "mid", "Mid", 0, 10, 3) + bool_option("f", "flag") +
                             int_option("g", "speed", "Speed", 0, 10, 2, 2);
    // The options are the same in each case, so a different result comes from the version or the
    // constraint text alone.
    const auto fm = [&](int version, const std::string& constraint) {
        return feature_manifest(version, opts + "[[constraint]]\n" + constraint + "\n");
    };
    // Direction and options are left out on purpose, so that single cases can omit or spoil either
    // of them.
    const std::string ordered = "feature = \"f\"\nkind = \"ordered_integer\"\n";
    // This is a complete constraint in itself. The cases add requires_option and requires_value to
    // narrow it to one option value of "g".
    const std::string requires_g = "feature = \"f\"\nkind = \"requires_feature\"\nrequires_feature = \"g\"\n";
    // Nondecreasing allows equal neighbours: hi, mid, lo has the defaults 3, 3, 5 and passes,
    // while lo, hi has 5, 3 and fails. Nonincreasing fails for hi, lo, as 3 is below 5.
    // requires_option is looked up in the required feature, so "lo" is unknown although "f"
    // declares it. When both requires_ keys have the wrong type they count as absent, and what
    // remains is a plain feature requirement, which passes.
    mods_test::run_cases({
        {"version 2", fm(2, ordered + "direction = \"nondecreasing\"\noptions = [\"hi\", \"mid\"]"),
         "constraints require format_version 3"},
        {"passes", fm(3, ordered + "direction = \"nondecreasing\"\noptions = [\"hi\", \"mid\", \"lo\"]"), ""},
        {"unknown feature before the kind", fm(3, "feature = \"h\"\nkind = \"x\""), "constraint references unknown feature"},
        {"unknown kind", fm(3, "feature = \"f\"\nkind = \"x\""), "unknown constraint kind"},
        {"direction missing", fm(3, ordered + "options = [\"hi\", \"mid\"]"), "~\"direction\" not found"},
        {"options read before the direction check", fm(3, ordered + "direction = \"up\""), "~\"options\" not found"},
        {"bad direction", fm(3, ordered + "direction = \"up\"\noptions = [\"hi\"]"),
         "ordered_integer direction must be nondecreasing or nonincreasing"},
        {"one option", fm(3, ordered + "direction = \"nondecreasing\"\noptions = [\"hi\"]"),
         "ordered_integer requires at least two options"},
        {"a boolean option", fm(3, ordered + "direction = \"nondecreasing\"\noptions = [\"hi\", \"flag\"]"),
         "ordered_integer must reference same-feature integer options"},
        {"another feature's option", fm(3, ordered + "direction = \"nondecreasing\"\noptions = [\"hi\", \"speed\"]"),
         "ordered_integer must reference same-feature integer options"},
        {"a repeated option", fm(3, ordered + "direction = \"nondecreasing\"\noptions = [\"hi\", \"mid\", \"hi\"]"),
         "ordered_integer contains a duplicate option"},
        {"defaults out of order", fm(3, ordered + "direction = \"nondecreasing\"\noptions = [\"lo\", \"hi\"]"),
         "constraint defaults are invalid: Low must be less than or equal to High"},
        {"defaults out of order downwards", fm(3, ordered + "direction = \"nonincreasing\"\noptions = [\"hi\", \"lo\"]"),
         "constraint defaults are invalid: High must be greater than or equal to Low"},
        {"requires_feature before version 4", fm(3, requires_g), "requires_feature constraints require format_version 4"},
        {"requires_feature", fm(4, requires_g), ""},
        {"requires an unknown feature", fm(4, "feature = \"f\"\nkind = \"requires_feature\"\nrequires_feature = \"h\""),
         "requires_feature references unknown feature"},
        {"option without value", fm(4, requires_g + "requires_option = \"speed\""),
         "requires_feature option constraint requires both requires_option and requires_value"},
        {"unknown option", fm(4, requires_g + "requires_option = \"lo\"\nrequires_value = \"2\""),
         "requires_feature references unknown option"},
        {"off-grid value", fm(4, requires_g + "requires_option = \"speed\"\nrequires_value = \"3\""),
         "requires_feature references invalid option value"},
        {"on-grid value", fm(4, requires_g + "requires_option = \"speed\"\nrequires_value = \"4\""), ""},
        {"requires_option of the wrong type is absent", fm(4, requires_g + "requires_option = 1\nrequires_value = 2"), ""},
    });

    Package pkg;
    // Unlike an option, a constraint in a legacy package does have its feature key read. The entry
    // lacks direction and options, yet the feature is reported, so that check comes before those
    // keys are needed.
    EXPECT_EQ(pkg.read(manifest(3, "",
                                int_option("", "a", "A", 0, 5, 1) + "[[constraint]]\nfeature = \"other\"\nkind = "
                                                                    "\"ordered_integer\"\n")),
              "constraint references unknown feature")
        << "a legacy package's constraints name the legacy feature";
    // The defaults 1 and 2 are in nondecreasing order, so with the fixed feature id the constraint
    // is accepted. The empty feature arguments do no harm, as the options ignore that key.
    EXPECT_EQ(pkg.read(manifest(3, "",
                                int_option("", "a", "A", 0, 5, 1) + int_option("", "b", "B", 0, 5, 2) +
                                    "[[constraint]]\nfeature = \"legacy\"\nkind = \"ordered_integer\"\ndirection = "
                                    "\"nondecreasing\"\noptions = [\"a\", \"b\"]\n")),
              "");
}

// Ownership is checked before the version: a legacy package at version 1 gets the ownership
// message, even for an empty array. Within an entry the unknown key check runs first, so
// "optional" is reported although feature "h" does not exist either.
TEST(ManifestOptions, RequirementChecksInOrder)
{
    // Step 2 puts the condition value "4" used below on the grid.
    const std::string opts = int_option("f", "speed", "Speed", 0, 10, 2, 2);
    const auto fm = [&](int version, const std::string& requirement) {
        return feature_manifest(version, opts + "[[requirement]]\n" + requirement + "\n");
    };
    // The package name has to differ from this manifest's own id, "pkg", because a requirement on
    // the own package is refused.
    const std::string basic = "feature = \"f\"\npackage = \"other\"\nrequires_feature = \"x\"\n";
    // The own package row also has an empty version, which shows that the package check comes
    // before the version check. The condition rows follow the rules pinned down in
    // ConditionChecksInOrder.
    mods_test::run_cases({
        {"legacy package", manifest(7, "", "[[requirement]]\n" + basic),
         "requirements require explicit [[feature]] ownership"},
        {"legacy package with version 1", manifest(1, "requirement = []"),
         "requirements require explicit [[feature]] ownership"},
        {"version 6", fm(6, basic), "requirements require format_version 7"},
        {"passes", fm(7, basic), ""},
        {"unknown key first", fm(7, "feature = \"h\"\noptional = true"), "requirement has unknown field: optional"},
        {"unknown feature", fm(7, "feature = \"h\""), "requirement references unknown feature"},
        {"package missing", fm(7, "feature = \"f\"\nrequires_feature = \"x\""), "~\"package\" not found"},
        {"invalid package id", fm(7, "feature = \"f\"\npackage = \"Other\"\nrequires_feature = \"x\""),
         "requirement references an invalid id"},
        {"invalid required feature", fm(7, "feature = \"f\"\npackage = \"other\"\nrequires_feature = \"X\""),
         "requirement references an invalid id"},
        {"own package", fm(7, "feature = \"f\"\npackage = \"pkg\"\nrequires_feature = \"x\"\nversion = \"\""),
         "requirement names its own package; use a requires_feature [[constraint]] instead"},
        {"empty version", fm(7, basic + "version = \"\""), "requirement version is empty"},
        {"condition", fm(7, basic + "when_option = \"speed\"\nwhen_value = \"4\""), ""},
        {"condition on an unknown option", fm(7, basic + "when_option = \"rate\"\nwhen_value = \"4\""),
         "requirement references unknown option"},
    });

    ModPackage p;
    Package pkg;
    ASSERT_EQ(pkg.read(fm(7, basic + "version = 3"), &p), "");
    ASSERT_EQ(p.requirements.size(), 1u);
    // Text is judged more strictly than a wrong type: version = "" is an error, while the integer
    // 3 quietly becomes "*", the same as leaving the key out would be expected to give a default.
    EXPECT_EQ(p.requirements[0].version, "*") << "lenient: another type is the default";
}

TEST(ManifestOptions, ConditionChecksInOrder)
{
    // Conditions through a requirement entry; every entry kind shares the same reader.
    const std::string opts = int_option("f", "speed", "Speed", 0, 10, 2, 1) + bool_option("f", "turbo") +
                             bool_option("g", "other");
    // The condition text follows the requirement's own keys, so it stays inside that entry. The
    // owner is "f", which is why the option "other" of feature "g" counts as unknown.
    const auto fm = [&](const std::string& conditions) {
        return feature_manifest(7, opts + "[[requirement]]\nfeature = \"f\"\npackage = \"o\"\nrequires_feature = "
                                          "\"x\"\n" +
                                          conditions + "\n");
    };
    // when_option with when_value and the when table feed one set of conditions. The same pair in
    // both is accepted, and two values for one option conflict. An empty when_value counts as
    // missing. Values are compared as text in canonical form, so "01" is refused although it reads
    // as 1. Conditions are checked in key order, not in written order: turbo = "yes" comes first
    // in the text, but aaa sorts before it, and so the unknown option is reported.
    mods_test::run_cases({
        {"option without value", fm("when_option = \"speed\"\nwhen_value = \"\""),
         "requirement condition requires both when_option and when_value"},
        {"value without option", fm("when_value = \"1\""), "requirement condition requires both when_option and when_value"},
        {"when_option of the wrong type", fm("when_option = 1\nwhen_value = \"1\""), "~bad_cast"},
        {"conflicting when table", fm("when_option = \"speed\"\nwhen_value = \"1\"\nwhen = { speed = \"2\" }"),
         "requirement has conflicting conditions for speed"},
        {"the same pair twice", fm("when_option = \"speed\"\nwhen_value = \"1\"\nwhen = { speed = \"1\" }"), ""},
        {"when not a table", fm("when = \"speed\""), "~bad_cast"},
        {"when value not a string", fm("when = { speed = 1 }"), "~bad_cast"},
        {"unknown option", fm("when = { turbo = \"true\", zzz = \"1\" }"), "requirement references unknown option"},
        {"another feature's option", fm("when = { other = \"true\" }"), "requirement references unknown option"},
        {"invalid value", fm("when = { turbo = \"yes\" }"), "requirement condition has invalid option value"},
        {"non-canonical integer", fm("when = { speed = \"01\" }"), "requirement condition has invalid option value"},
        {"unknown option named before a bad value in key order",
         fm("when = { turbo = \"yes\", speed = \"1\", aaa = \"1\" }"), "requirement references unknown option"},
    });

    ModPackage p;
    Package pkg;
    // One condition comes from each form, and both must end up in the same map.
    ASSERT_EQ(pkg.read(fm("when_option = \"turbo\"\nwhen_value = \"true\"\nwhen = { speed = \"3\" }"), &p), "");
    // Comparing whole maps also catches an extra condition, and at(0) throws if no requirement was
    // stored, where an index would be undefined behaviour.
    EXPECT_EQ(p.requirements.at(0).conditions,
              (std::map<std::string, std::string>{{"speed", "3"}, {"turbo", "true"}}));
}
