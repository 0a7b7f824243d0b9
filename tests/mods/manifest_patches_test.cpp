// Patches: targets and placement, literal replacements, replace_from, sparse fields, when_integer.
#include "manifest_fixture.h"

#include <gtest/gtest.h>

using namespace VelmoraV4;
using mods_test::feature_manifest;
using mods_test::manifest;
using mods_test::Package;

namespace {

// Option "n" (0..255, step 1, default 0), "w" (0..65535), "g" (0..100 step 10) and the boolean "b"
// in feature "f"; "other" in feature "g".
const std::string kOptions =
    "[[option]]\nfeature = \"f\"\nid = \"n\"\nlabel = \"N\"\ntype = \"integer\"\nmin = 0\nmax = 255\ndefault = 0\n"
    "[[option]]\nfeature = \"f\"\nid = \"w\"\nlabel = \"W\"\ntype = \"integer\"\nmin = 0\nmax = 65535\ndefault = 0\n"
    "[[option]]\nfeature = \"f\"\nid = \"g\"\nlabel = \"G\"\ntype = \"integer\"\nmin = 0\nmax = 100\ndefault = "
    "0\nstep = 10\n"
    "[[option]]\nfeature = \"f\"\nid = \"b\"\nlabel = \"B\"\ntype = \"boolean\"\n"
    "[[option]]\nfeature = \"g\"\nid = \"other\"\nlabel = \"O\"\ntype = \"integer\"\nmin = 0\nmax = 1\ndefault = 0\n";

// lui $8, 0x0180; ori $8, $8, 0x0010
const std::string kLuiOri = "8001083c10000835";

// Puts the shared options in front of the given entries, so each case can refer to "n", "w", "g",
// "b" and "other" without declaring them. The version is a parameter because several keys are
// accepted only from a certain format version on.
std::string patches(int version, const std::string& entries)
{
    return feature_manifest(version, kOptions + entries);
}

// Opens a new patch in feature "f". In TOML a key belongs to the last header above it, so plain
// patch keys have to be passed here and not after a subtable such as [patch.replace_from].
std::string patch(const std::string& keys)
{
    return "[[patch]]\nfeature = \"f\"\n" + keys + "\n";
}

// Builds a main_exe patch with its guard bytes. The address is 64 bits wide so that a case can
// write 4294967296, one past the 32-bit range. rest carries the replacement and further keys; with
// an empty rest the patch has no replacement until a subtable is appended.
std::string exe(uint64_t address, const std::string& expected, const std::string& rest)
{
    return patch("target = \"main_exe\"\naddress = " + std::to_string(address) + "\nexpected = \"" + expected + "\"\n" +
                 rest);
}

// Builds a disc patch whose replacement is all zero digits, as many as expected has. Lengths and
// hex digits therefore agree by construction, and a case can fail only on its target or offset.
std::string disc(const std::string& target, uint64_t offset, const std::string& expected)
{
    return patch("target = \"" + target + "\"\noffset = " + std::to_string(offset) + "\nexpected = \"" + expected +
                 "\"\nreplace = \"" + std::string(expected.size(), '0') + "\"");
}

// The subtable attaches to the latest [[patch]] in the text, so this has to follow directly after
// the patch it belongs to.
std::string replace_from(const std::string& keys)
{
    return "[patch.replace_from]\n" + keys + "\n";
}

}  // namespace

// Fixes which error is reported when a patch breaks several rules: feature first, then target,
// address or offset, the expected bytes, and last the replacement. Moving a check in the reader
// changes the message for such manifests and fails a case here.
TEST(ManifestPatches, TargetGuardAndReplacementInOrder)
{
    // Each case holds a name, a manifest and the expected error, where an empty text means
    // success. Feature "h" comes with the bad target "x", yet the feature is reported. "replace
    // and fields" uses version 4 because fields are refused before it, and the version error could
    // otherwise hide the one wanted. "abc" fails for its odd digit count, as two digits make one
    // byte.
    mods_test::run_cases({
        {"literal", patches(1, exe(0x80010000, "00112233", "replace = \"44556677\"")), ""},
        {"unknown feature", patches(1, "[[patch]]\nfeature = \"h\"\ntarget = \"x\""), "patch references unknown feature"},
        {"feature missing", patches(1, "[[patch]]\ntarget = \"main_exe\""), "~\"feature\" not found"},
        {"unknown target before its address", patches(1, patch("target = \"ram\"")),
         "patch target must be main_exe, disc_raw, or disc_user"},
        {"main_exe needs address", patches(1, patch("target = \"main_exe\"\noffset = 4")), "~\"address\" not found"},
        {"disc needs offset", patches(1, patch("target = \"disc_user\"\naddress = 4")), "~\"offset\" not found"},
        {"negative address", patches(1, patch("target = \"main_exe\"\naddress = -4")), "patch address is negative"},
        {"negative offset", patches(1, patch("target = \"disc_raw\"\noffset = -1")), "patch offset is negative"},
        {"expected missing", patches(1, patch("target = \"main_exe\"\naddress = 0")), "~\"expected\" not found"},
        {"expected empty", patches(1, exe(0, "", "replace = \"\"")), "patch expected must be non-empty hex"},
        {"expected odd", patches(1, exe(0, "abc", "replace = \"00\"")), "patch expected must be non-empty hex"},
        {"no replacement", patches(1, exe(0, "00", "")),
         "patch requires exactly one of replace, replace_from, or fields"},
        {"replace and fields", patches(4, exe(0, "00", "replace = \"11\"\nfields = []")),
         "patch requires exactly one of replace, replace_from, or fields"},
        {"replace of another length", patches(1, exe(0, "0011", "replace = \"22\"")),
         "patch expected/replace must be equal-length non-empty hex"},
        {"replace not hex", patches(1, exe(0, "00", "replace = \"zz\"")),
         "patch expected/replace must be equal-length non-empty hex"},
        {"replace of the wrong type", patches(1, exe(0, "00", "replace = 1")), "~bad_cast"},
    });
}

// A disc patch must stay inside one sector, and an executable patch inside the 32-bit address
// space. The cases come in pairs, with the last position that fits next to the first that does
// not, so an off-by-one in either direction is caught.
TEST(ManifestPatches, PlacementRules)
{
    // Raw sectors have 2352 bytes: four bytes at 2348 end at 2352 and pass, at 2350 they end at
    // 2354 and cross. User sectors have 2048: two bytes at 2046 fit, three do not. At 4294967292
    // four bytes end exactly at 2^32 and pass, a fifth is too much. Sector 4294967295 is the
    // highest index allowed; the ull suffix keeps the product in 64 bits. The last case also names
    // the unknown option "zz", but placement is checked first.
    mods_test::run_cases({
        {"raw sector end", patches(1, disc("disc_raw", 2348, "00112233")), ""},
        {"raw sector crossed", patches(1, disc("disc_raw", 2350, "00112233")), "disc patch may not cross a sector boundary"},
        {"disc is raw", patches(1, disc("disc", 2350, "00112233")), "disc patch may not cross a sector boundary"},
        {"disc is raw, second sector", patches(1, disc("disc", 2352 + 2348, "00112233")), ""},
        {"user sector end", patches(1, disc("disc_user", 2046, "0011")), ""},
        {"user sector crossed", patches(1, disc("disc_user", 2046, "001122")), "disc patch may not cross a sector boundary"},
        {"exe at the top", patches(1, exe(4294967292, "00112233", "replace = \"00000000\"")), ""},
        {"exe past the top", patches(1, exe(4294967292, "0011223344", "replace = \"0000000000\"")),
         "main_exe patch exceeds 32-bit guest address space"},
        {"exe above 32 bits", patches(1, exe(4294967296, "00", "replace = \"00\"")),
         "main_exe patch exceeds 32-bit guest address space"},
        {"user LBA limit", patches(1, disc("disc_user", 4294967295ull * 2048, "00")), ""},
        {"user LBA too large", patches(1, disc("disc_user", 4294967296ull * 2048, "00")),
         "disc patch LBA exceeds runtime index range"},
        {"placement before order and conditions",
         patches(1, exe(4294967296, "00", "replace = \"00\"\nwhen_option = \"zz\"\nwhen_value = \"1\"")),
         "main_exe patch exceeds 32-bit guest address space"},
    });

    ModPackage p;
    Package pkg;
    // Three targets in one manifest show how the names map and how order is filled in. The first
    // two patches leave order out, and the third sets it.
    ASSERT_EQ(pkg.read(patches(1, disc("disc", 10, "aa") + disc("disc_user", 20, "bb") +
                                      exe(8, "cc", "replace = \"dd\"\norder = -3")),
                       &p),
              "");
    ASSERT_EQ(p.patches.size(), 3u);
    EXPECT_EQ(p.patches[0].target, ModPatchTarget::disc_raw);
    EXPECT_EQ(p.patches[0].address, 10u);
    // Without an order key a patch gets its zero-based index, so the first gets 0 and the second
    // 1.
    EXPECT_EQ(p.patches[0].order, 0);
    EXPECT_EQ(p.patches[1].target, ModPatchTarget::disc_user);
    EXPECT_EQ(p.patches[1].order, 1) << "its position among the patches";
    // An explicit order may be negative. The patch still stays third in the vector, so reading
    // does not sort by it.
    EXPECT_EQ(p.patches[2].order, -3);
    EXPECT_EQ(p.patches[2].replace, std::vector<uint8_t>{0xDD});
}

// Walks through the checks on a replacement taken from an option: version and keys, offset sign,
// encoding, the option it names, its place in the guard, the value range, and finally the extra
// rules for an instruction pair.
TEST(ManifestPatches, ReplaceFromChecksInOrder)
{
    // The patch is built with an empty rest, so replace_from is its only source of bytes and the
    // rule of exactly one source is met.
    const auto rf = [](int version, uint64_t address, const std::string& expected, const std::string& keys) {
        return patches(version, exe(address, expected, "") + replace_from(keys));
    };
    // "n" spans 0 to 255 and just fills a u8: addend 1 would reach 256 and addend -1 would reach
    // -1, so both are refused. With addend 9223372036854775807 the sum no longer fits 64 signed
    // bits, so it must be refused and not wrapped. "u9" with offset -1 reports the offset, and the
    // option "missing" with a version 2 MIPS encoding reports the version. In a four-byte guard
    // offset 3 is the last place for a u8.
    mods_test::run_cases({
        {"version 1", rf(1, 0, "00", "option = \"n\"\nencoding = \"u8\""), "replace_from requires format_version 2"},
        {"passes", rf(2, 0, "00000000", "option = \"n\"\nencoding = \"u8\"\noffset = 3"), ""},
        {"not a table", patches(2, exe(0, "00", "replace_from = 1")), "~bad_cast"},
        {"unknown key", rf(2, 0, "00", "option = \"n\"\nencoding = \"u8\"\nscale = 2"),
         "replace_from has unknown field: scale"},
        {"option missing", rf(2, 0, "00", "encoding = \"u8\""), "~\"option\" not found"},
        {"negative offset", rf(2, 0, "00", "option = \"n\"\nencoding = \"u9\"\noffset = -1"),
         "replace_from offset must not be negative"},
        {"unknown encoding", rf(2, 0, "00", "option = \"n\"\nencoding = \"u9\""), "replace_from encoding is unsupported"},
        {"typed MIPS in version 2, before the option",
         rf(2, 0, kLuiOri, "option = \"missing\"\nencoding = \"mips_lui_ori_u32\""),
         "typed MIPS encodings and omit_when_default require format_version 3"},
        {"omit_when_default in version 2", rf(2, 0, "00", "option = \"n\"\nencoding = \"u8\"\nomit_when_default = true"),
         "typed MIPS encodings and omit_when_default require format_version 3"},
        {"omit_when_default of the wrong type is false",
         rf(2, 0, "00", "option = \"n\"\nencoding = \"u8\"\nomit_when_default = 1"), ""},
        {"boolean option", rf(2, 0, "00", "option = \"b\"\nencoding = \"u8\""),
         "replace_from must reference a same-feature integer option"},
        {"other feature's option", rf(2, 0, "00", "option = \"other\"\nencoding = \"u8\""),
         "replace_from must reference a same-feature integer option"},
        {"offset at the end", rf(2, 0, "00000000", "option = \"n\"\nencoding = \"u8\"\noffset = 4"),
         "replace_from value exceeds expected byte range"},
        {"wider than the guard", rf(2, 0, "00", "option = \"w\"\nencoding = \"u16le\""),
         "replace_from value exceeds expected byte range"},
        {"addend past the top", rf(2, 0, "00", "option = \"n\"\nencoding = \"u8\"\naddend = 1"),
         "replace_from option range/addend does not fit encoding"},
        {"addend below zero", rf(2, 0, "00", "option = \"n\"\nencoding = \"u8\"\naddend = -1"),
         "replace_from option range/addend does not fit encoding"},
        {"addend that overflows", rf(2, 0, "00000000", "option = \"n\"\nencoding = \"u32le\"\naddend = 9223372036854775807"),
         "replace_from option range/addend does not fit encoding"},
        {"u16le fits", rf(2, 0, "0000", "option = \"w\"\nencoding = \"u16le\""), ""},
        {"linked LUI/ORI pair", rf(3, 0x80010000, kLuiOri, "option = \"w\"\nencoding = \"mips_lui_ori_u32\""), ""},
        {"pair on disc", patches(3, "[[patch]]\nfeature = \"f\"\ntarget = \"disc_raw\"\noffset = 0\nexpected = \"" +
                                        kLuiOri + "\"\n" + replace_from("option = \"w\"\nencoding = \"mips_lui_ori_u32\"")),
         "typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction pair at offset zero without an "
         "addend"},
        {"pair unaligned", rf(3, 0x80010002, kLuiOri, "option = \"w\"\nencoding = \"mips_lui_ori_u32\""),
         "typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction pair at offset zero without an "
         "addend"},
        {"pair in a longer guard", rf(3, 0, kLuiOri + "00000000", "option = \"w\"\nencoding = \"mips_lui_ori_u32\""),
         "typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction pair at offset zero without an "
         "addend"},
        {"pair in a shorter guard", rf(3, 0, "8001083c", "option = \"w\"\nencoding = \"mips_lui_ori_u32\""),
         "replace_from value exceeds expected byte range"},
        {"ORI into another register", rf(3, 0, "8001083c10000935", "option = \"w\"\nencoding = \"mips_lui_ori_u32\""),
         "typed MIPS encoding guard is not a linked LUI/ORI register pair"},
        {"LUI into $zero", rf(3, 0, "8001003c10000034", "option = \"w\"\nencoding = \"mips_lui_ori_u32\""),
         "typed MIPS encoding guard is not a linked LUI/ORI register pair"},
        {"ADDIU instead of ORI", rf(3, 0, "8001083c10000825", "option = \"w\"\nencoding = \"mips_lui_ori_u32\""),
         "typed MIPS encoding guard is not a linked LUI/ORI register pair"},
    });

    ModPackage p;
    Package pkg;
    // Every optional key is set to a value other than its default. The u16le value takes bytes 2
    // and 3 of the four guard bytes, and "n" plus 5 runs from 5 to 260, which would be too much
    // for a u8.
    ASSERT_EQ(pkg.read(rf(3, 0, "00000000", "option = \"n\"\nencoding = \"u16le\"\noffset = 2\naddend = 5\n"
                                            "omit_when_default = true"),
                       &p),
              "");
    // This local name hides the helper function patch for the rest of the test, so a further
    // manifest has to be built above this line or through another helper.
    const ModPatch& patch = p.patches.at(0);
    EXPECT_EQ(patch.replace_from_option, "n");
    EXPECT_EQ(patch.replace_from_encoding, ModValueEncoding::u16le);
    EXPECT_EQ(patch.replace_from_offset, 2u);
    EXPECT_EQ(patch.replace_from_addend, 5);
    EXPECT_TRUE(patch.replace_from_omit_when_default);
    // The replacement depends on the option's value, so reading stores only the recipe and leaves
    // the literal bytes empty.
    EXPECT_TRUE(patch.replace.empty());
    EXPECT_TRUE(patch.fields.empty());
}

// Does the same for sparse fields, where one guard covers several small replacements. Each field
// is either a literal or an option with an encoding, and on top of the single-value rules the
// fields must not overlap.
TEST(ManifestPatches, SparseFieldChecksInOrder)
{
    // The patch itself gets no replacement here; the fields text appended to it supplies one.
    const auto sparse = [](int version, uint64_t address, const std::string& expected, const std::string& fields) {
        return patches(version, exe(address, expected, "") + fields);
    };
    // Each [[patch.fields]] header adds one element to the latest patch, so joining several
    // results gives one patch with several fields in that order.
    const auto field = [](const std::string& keys) { return "[[patch.fields]]\n" + keys + "\n"; };
    // Sixteen hex digits, so a guard of eight bytes.
    const std::string guard(16, '0');
    // A MIPS field writes only the two immediates, bytes 0-1 and 4-5 of the pair. A u8 at offset 2
    // therefore passes, while a literal at offset 5 overlaps. At offset 4 the pair needs bytes 4
    // to 11, too many for an eight-byte guard, and offset 1000 must be refused before an
    // instruction is read there. Two u16le fields at 0 and 1 share byte 1; at 0 and 2 they only
    // touch. Offset 3 in a two-byte guard must also fail, although an unsigned 2 - 3 would wrap to
    // a huge remainder.
    mods_test::run_cases({
        {"version 3", sparse(3, 0, guard, field("replace = \"11\"")), "sparse patch fields require format_version 4"},
        {"passes", sparse(4, 0, guard, field("replace = \"11\"") + field("offset = 1\noption = \"n\"\nencoding = \"u8\"")),
         ""},
        {"not an array", patches(4, exe(0, guard, "fields = 1")), "~bad_cast"},
        {"element not a table", patches(4, exe(0, guard, "fields = [1]")), "~bad_cast"},
        {"empty", patches(4, exe(0, guard, "fields = []")), "sparse patch fields must not be empty"},
        {"unknown key", sparse(4, 0, guard, field("replace = \"11\"\nmask = \"ff\"")),
         "sparse patch field has unknown field: mask"},
        {"negative offset", sparse(4, 0, guard, field("offset = -1")), "sparse patch field offset must not be negative"},
        {"option and replace", sparse(4, 0, guard, field("option = \"n\"\nreplace = \"11\"")),
         "sparse patch field requires exactly one of literal replace or option encoding"},
        {"replace with encoding", sparse(4, 0, guard, field("replace = \"11\"\nencoding = \"u8\"")),
         "sparse patch field requires exactly one of literal replace or option encoding"},
        {"nothing", sparse(4, 0, guard, field("offset = 1")),
         "sparse patch field requires exactly one of literal replace or option encoding"},
        {"only addend", sparse(4, 0, guard, field("addend = 1")), "sparse dynamic field requires option and encoding"},
        {"only encoding", sparse(4, 0, guard, field("encoding = \"u8\"")), "sparse dynamic field requires option and encoding"},
        {"option without encoding", sparse(4, 0, guard, field("option = \"n\"")),
         "sparse dynamic field requires option and encoding"},
        {"empty literal", sparse(4, 0, guard, field("replace = \"\"")), "sparse patch literal field must be non-empty hex"},
        {"unknown encoding", sparse(4, 0, guard, field("option = \"n\"\nencoding = \"s8\"")),
         "sparse dynamic field encoding is unsupported"},
        {"boolean option", sparse(4, 0, guard, field("option = \"b\"\nencoding = \"u8\"")),
         "sparse dynamic field must reference a same-feature integer option"},
        {"addend past the top", sparse(4, 0, guard, field("option = \"n\"\nencoding = \"u8\"\naddend = 1")),
         "sparse dynamic field option range/addend does not fit encoding"},
        {"MIPS field with addend", sparse(4, 0, kLuiOri, field("option = \"w\"\nencoding = \"mips_lui_ori_u32\"\naddend = 1")),
         "sparse typed MIPS field requires an aligned linked main_exe LUI/ORI guard without an addend"},
        {"MIPS field and a u8 between the immediates",
         sparse(4, 0, kLuiOri, field("option = \"w\"\nencoding = \"mips_lui_ori_u32\"") +
                                   field("offset = 2\noption = \"n\"\nencoding = \"u8\"")),
         ""},
        {"MIPS field and a byte of the ORI immediate",
         sparse(4, 0, kLuiOri, field("option = \"w\"\nencoding = \"mips_lui_ori_u32\"") + field("offset = 5\nreplace = \"00\"")),
         "sparse patch fields overlap"},
        {"MIPS field at a later word", sparse(4, 0, "00000000" + kLuiOri, field("offset = 4\noption = \"w\"\nencoding = \"mips_lui_ori_u32\"")),
         ""},
        {"MIPS field misaligned", sparse(4, 2, kLuiOri, field("option = \"w\"\nencoding = \"mips_lui_ori_u32\"")),
         "sparse typed MIPS field requires an aligned linked main_exe LUI/ORI guard without an addend"},
        {"MIPS field past the guard", sparse(4, 0, kLuiOri, field("offset = 4\noption = \"w\"\nencoding = \"mips_lui_ori_u32\"")),
         "sparse typed MIPS field requires an aligned linked main_exe LUI/ORI guard without an addend"},
        {"MIPS field far past the guard",
         sparse(4, 0, kLuiOri, field("offset = 1000\noption = \"w\"\nencoding = \"mips_lui_ori_u32\"")),
         "sparse typed MIPS field requires an aligned linked main_exe LUI/ORI guard without an addend"},
        {"MIPS field over an unlinked pair", sparse(4, 0, "8001083c10000935", field("option = \"w\"\nencoding = \"mips_lui_ori_u32\"")),
         "sparse typed MIPS field requires an aligned linked main_exe LUI/ORI guard without an addend"},
        {"literal past the guard", sparse(4, 0, "0000", field("offset = 1\nreplace = \"1122\"")),
         "sparse patch field exceeds expected guard"},
        {"dynamic past the guard", sparse(4, 0, "0000", field("offset = 1\noption = \"w\"\nencoding = \"u16le\"")),
         "sparse patch field exceeds expected guard"},
        {"offset far past the guard", sparse(4, 0, "0000", field("offset = 3\nreplace = \"11\"")),
         "sparse patch field exceeds expected guard"},
        {"two u16 fields overlapping", sparse(4, 0, guard, field("option = \"w\"\nencoding = \"u16le\"") +
                                                             field("offset = 1\noption = \"w\"\nencoding = \"u16le\"")),
         "sparse patch fields overlap"},
        {"adjacent fields", sparse(4, 0, guard, field("option = \"w\"\nencoding = \"u16le\"") +
                                                  field("offset = 2\noption = \"w\"\nencoding = \"u16le\"")),
         ""},
    });

    ModPackage p;
    Package pkg;
    // The fields are given with the higher offset first: the literal takes bytes 4 and 5, the
    // u32le value bytes 0 to 3. They touch without overlapping, and nothing requires ascending
    // offsets.
    ASSERT_EQ(pkg.read(sparse(4, 0, guard, field("offset = 4\nreplace = \"aabb\"") +
                                               field("offset = 0\noption = \"g\"\nencoding = \"u32le\"\naddend = 7")),
                       &p),
              "");
    const ModPatch& patch = p.patches.at(0);
    ASSERT_EQ(patch.fields.size(), 2u);
    // Offset 4 is still first, so fields keep their order in the manifest and are not sorted by
    // offset.
    EXPECT_EQ(patch.fields[0].offset, 4u);
    EXPECT_EQ(patch.fields[0].replace, (std::vector<uint8_t>{0xAA, 0xBB}));
    EXPECT_EQ(patch.fields[1].option, "g");
    EXPECT_EQ(patch.fields[1].encoding, ModValueEncoding::u32le);
    EXPECT_EQ(patch.fields[1].addend, 7);
}

// Covers the numeric condition and its place after the plain ones. It compares an integer option
// with a constant, and the reader refuses constants that could never match or lie outside the
// option's range.
TEST(ManifestPatches, ConditionsAndWhenIntegerInOrder)
{
    // extra goes in front of the [patch.when_integer] header, because behind it TOML would count
    // the keys as part of that table and not of the patch.
    const auto wi = [](int version, const std::string& keys, const std::string& extra = "") {
        return patches(version, exe(0, "00", "replace = \"01\"\n" + extra) + "[patch.when_integer]\n" + keys + "\n");
    };
    // "g" takes 0, 10, 20 and so on up to 100. Comparing it with 15 by eq would never hold and by
    // ne would always hold, so both are refused, while lt 15 still separates 10 from 20 and
    // passes. 256 lies outside the 0 to 255 of "n" and is refused even for lt. The invalid "maybe"
    // is reported ahead of the version error, so plain conditions are checked first.
    mods_test::run_cases({
        {"version 3", wi(3, "option = \"n\"\nop = \"eq\"\nvalue = 1"), "when_integer requires format_version 4"},
        {"passes", wi(4, "option = \"g\"\nop = \"eq\"\nvalue = 20"), ""},
        {"conditions before when_integer",
         wi(3, "option = \"n\"\nop = \"eq\"\nvalue = 1", "when_option = \"b\"\nwhen_value = \"maybe\""),
         "patch condition has invalid option value"},
        {"not a table", patches(4, exe(0, "00", "replace = \"01\"\nwhen_integer = 3")), "~bad_cast"},
        {"unknown key", wi(4, "option = \"n\"\nop = \"eq\"\nvalue = 1\nunit = \"x\""), "when_integer has unknown field: unit"},
        {"unknown op", wi(4, "option = \"n\"\nop = \"==\"\nvalue = 1"), "when_integer op must be eq, ne, lt, le, gt, or ge"},
        {"value missing", wi(4, "option = \"n\"\nop = \"eq\""), "~\"value\" not found"},
        {"boolean option", wi(4, "option = \"b\"\nop = \"eq\"\nvalue = 1"),
         "when_integer must reference a same-feature integer option"},
        {"outside the bounds", wi(4, "option = \"n\"\nop = \"lt\"\nvalue = 256"), "when_integer value is outside option bounds"},
        {"equality off the grid", wi(4, "option = \"g\"\nop = \"eq\"\nvalue = 15"),
         "when_integer equality value is not selectable"},
        {"inequality off the grid", wi(4, "option = \"g\"\nop = \"ne\"\nvalue = 15"),
         "when_integer equality value is not selectable"},
        {"ordering off the grid", wi(4, "option = \"g\"\nop = \"lt\"\nvalue = 15"), ""},
    });

    ModPackage p;
    Package pkg;
    // "n" is written before "b", so the expectation below can tell the smallest id from the first
    // one written. A plain condition gives its value as text even for an integer option, while
    // when_integer takes a number.
    ASSERT_EQ(pkg.read(wi(4, "option = \"g\"\nop = \"ge\"\nvalue = 30", "when = { n = \"4\", b = \"true\" }"), &p), "");
    const ModPatch& patch = p.patches.at(0);
    EXPECT_EQ(patch.when_option, "b") << "the smallest option id";
    EXPECT_EQ(patch.when_value, "true");
    // The pair above holds just one of the two conditions. Code that reads only when_option and
    // when_value would miss that "n" has to be 4.
    EXPECT_EQ(patch.conditions.size(), 2u);
    EXPECT_TRUE(patch.has_when_integer);
    EXPECT_EQ(patch.when_integer_option, "g");
    EXPECT_EQ(patch.when_integer_op, ModIntegerPredicateOp::ge);
    EXPECT_EQ(patch.when_integer_value, 30);
}

// In a manifest without feature tables the patches go to the feature "legacy", whether or not they
// carry a feature key.
TEST(ManifestPatches, LegacyPatchesBelongToTheLegacyFeature)
{
    ModPackage p;
    Package pkg;
    // The feature key names nothing that exists, which is an error once features are declared, but
    // here the read must succeed. No package is passed, as only the returned text matters.
    ASSERT_EQ(pkg.read(manifest(1, "",
                                "[[patch]]\nfeature = \"ignored\"\ntarget = \"main_exe\"\naddress = 16\nexpected = "
                                "\"00\"\nreplace = \"ff\"\n")),
              "");
    // The same patch without the key, read through the same fixture, this time into p so that the
    // assigned feature can be checked.
    ASSERT_EQ(pkg.read(manifest(1, "", "[[patch]]\ntarget = \"main_exe\"\naddress = 16\nexpected = \"00\"\nreplace = \"ff\"\n"),
                       &p),
              "");
    EXPECT_EQ(p.patches.at(0).feature, "legacy");
}
