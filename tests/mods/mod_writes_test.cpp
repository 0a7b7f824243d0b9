// Guarded writes of a declarative package built in memory: which patches apply, their order, and
// option values encoded into bytes, including the values no encoding can take.
#include "mod_plan.h"

#include <gtest/gtest.h>

#include <functional>

using namespace VelmoraV4;
using Bytes = std::vector<uint8_t>;

namespace {

// Package p, feature f (on), integer options n and w, and the choice option c, whose values the
// manifest reader would never let an encoding see.
ModPackage package_with(std::vector<ModPatch> patches)
{
    // An empty patch list still gives a valid base: the options and the feature are the same for
    // every row, so a row differs only in its patches and chosen values.
    ModPackage p;
    p.id = "p";
    p.version = "1.0.0";
    ModFeature f;
    f.id = "f";
    // The rows choose values but make no on/off choice, so their patches apply through this
    // default.
    f.default_enabled = true;
    p.features.push_back(f);
    for (const char* id : {"n", "w"}) {
        ModOption o;
        o.feature = "f";
        o.id = id;
        o.type = ModOptionType::integer;
        // The default shows through in the "default value omitted" row: n stays at 1, which
        // differs from the guard byte 0, and yet omit_when_default leaves no write.
        o.default_value = "1";
        // The range has to reach past the signed 32-bit limit, because the LUI/ORI rows choose
        // 2148676694 (0x80123456).
        o.max = 0xFFFFFFFF;
        p.options.push_back(o);
    }
    ModOption c;
    c.feature = "f";
    c.id = "c";
    c.type = ModOptionType::choice;
    c.default_value = "0";
    p.options.push_back(c);
    p.patches = std::move(patches);
    return p;
}

// The expected bytes are the guard that a write carries along with its replacement. They are
// printed before the ">" in the plan text, as in "0001>0203".
ModPatch literal(uint64_t address, Bytes expected, Bytes replace, int64_t order = 0)
{
    ModPatch patch;
    patch.feature = "f";
    patch.address = address;
    patch.expected = std::move(expected);
    patch.replace = std::move(replace);
    patch.order = order;
    return patch;
}

// The encoded value lands at the offset and the other bytes repeat the guard. With six guard bytes
// of 9, offset 2, value 1 and addend 3, the sum 4 as u32le gives 09 09 04 00 00 00.
ModPatch from_option(const std::string& option, ModValueEncoding encoding, Bytes expected, uint64_t offset = 0,
                     int64_t addend = 0, bool omit = false)
{
    ModPatch patch = literal(0x100, std::move(expected), {});
    patch.replace_from_option = option;
    patch.replace_from_encoding = encoding;
    patch.replace_from_offset = offset;
    patch.replace_from_addend = addend;
    patch.replace_from_omit_when_default = omit;
    return patch;
}

ModPatchField literal_field(uint64_t offset, Bytes bytes)
{
    ModPatchField field;
    field.offset = offset;
    field.replace = std::move(bytes);
    return field;
}

// The addend joins the option's value before the range check: 255 fits a u8 field, but 255 with
// addend 1 makes 256 and the entire patch is dropped, including its literal field.
ModPatchField option_field(uint64_t offset, const std::string& option, ModValueEncoding encoding, int64_t addend = 0)
{
    ModPatchField field;
    field.offset = offset;
    field.option = option;
    field.encoding = encoding;
    field.addend = addend;
    return field;
}

// The guard spans the full range while the fields own just the bytes they name, printed as
// "owned=offset=bytes,". Guard 00 00 with a u8 field at offset 1 and value 255 gives
// "owned=1=ff,".
ModPatch sparse(Bytes expected, std::vector<ModPatchField> fields)
{
    ModPatch patch = literal(0x200, std::move(expected), {});
    patch.fields = std::move(fields);
    return patch;
}

// Takes the patch by value and hands it back, so it can wrap another builder inside a table row.
ModPatch when_integer(ModPatch patch, const std::string& option, ModIntegerPredicateOp op, int64_t value)
{
    patch.has_when_integer = true;
    patch.when_integer_option = option;
    patch.when_integer_op = op;
    patch.when_integer_value = value;
    return patch;
}

constexpr auto u8 = ModValueEncoding::u8;
constexpr auto u16 = ModValueEncoding::u16le;
constexpr auto u32 = ModValueEncoding::u32le;
// Splits a 32-bit value over the immediates of an instruction pair. 0x80123456 puts 0x8012 into
// the LUI as bytes 12 80 and 0x3456 into the ORI as 56 34. The opcode halves keep their guard
// bytes.
constexpr auto mips = ModValueEncoding::mips_lui_ori_u32;

}  // namespace

TEST(ModWrites, PatchesBecomeGuardedWrites)
{
    struct Row {
        const char* name;
        std::vector<ModPatch> patches;
        std::map<std::string, std::string> values;  // feature f's chosen values
        std::string writes;                          // the plan-text lines of the writes
        // Messages have the form "package/feature: text". A patch can yield no write without an
        // error, so a row states both results.
        std::vector<std::string> errors;
    };
    // Little-endian words 0x3c040000 and 0x34840000: a LUI and an ORI on the same register, with
    // both immediates zero.
    const Bytes lui_ori = {0x00, 0x00, 0x04, 0x3c, 0x00, 0x00, 0x84, 0x34};
    const std::vector<Row> rows = {
        {"literal", {literal(0x80010000, {0, 1}, {2, 3})}, {}, "main_exe@80010000:0001>0203:p:f\n", {}},
        {"u16le value", {from_option("n", u16, {0, 0, 0})}, {{"n", "4660"}}, "main_exe@100:000000>341200:p:f\n", {}},
        {"u32le at an offset with addend", {from_option("n", u32, {9, 9, 9, 9, 9, 9}, 2, 3)}, {{"n", "1"}},
         "main_exe@100:090909090909>090904000000:p:f\n", {}},
        {"LUI/ORI halves of a replace_from", {from_option("n", mips, lui_ori)}, {{"n", "2148676694"}},
         "main_exe@100:0000043c00008434>1280043c56348434:p:f\n", {}},
        {"not canonical", {from_option("c", u8, {0})}, {{"c", "0100"}}, "",
         {"p/f: could not encode replace_from option c"}},
        {"sum overflows", {from_option("c", u32, {0, 0, 0, 0}, 0, 1)}, {{"c", "9223372036854775807"}}, "",
         {"p/f: could not encode replace_from option c"}},
        {"sum below zero", {from_option("n", u8, {0}, 0, -2)}, {{"n", "1"}}, "",
         {"p/f: could not encode replace_from option n"}},
        {"value equal to the guard", {from_option("n", u8, {7})}, {{"n", "7"}}, "", {}},
        {"equal to the guard but kept with omit_when_default", {from_option("n", u8, {7}, 0, 0, true)}, {{"n", "7"}},
         "main_exe@100:07>07:p:f\n", {}},
        {"default value omitted", {from_option("n", u8, {0}, 0, 0, true)}, {}, "", {}},
        {"u8 field at its limit", {sparse({0, 0}, {option_field(1, "n", u8)})}, {{"n", "255"}},
         "sparse_main_exe@200:guard=0000:owned=1=ff,:p:f\n", {}},
        {"u8 field past its limit drops the patch",
         {sparse({0, 0}, {literal_field(0, {5}), option_field(1, "n", u8, 1)}), literal(0x300, {1}, {2})}, {{"n", "255"}},
         "main_exe@300:01>02:p:f\n", {"p/f: could not encode sparse field option n"}},
        {"LUI/ORI field", {sparse(lui_ori, {option_field(0, "n", mips)})}, {{"n", "2148676694"}},
         "sparse_main_exe@200:guard=0000043c00008434:owned=0=1280,4=5634,:p:f\n", {}},
        {"pieces equal to the guard vanish, the rest sorted",
         {sparse({0, 0x11, 0, 0}, {literal_field(3, {4}), literal_field(1, {0x11}), option_field(0, "n", u8)})},
         {{"n", "9"}}, "sparse_main_exe@200:guard=00110000:owned=0=09,3=04,:p:f\n", {}},
        {"every piece equal to the guard", {sparse({0, 1}, {literal_field(1, {1}), option_field(0, "n", u8)})},
         {{"n", "0"}}, "", {}},
        {"order, then manifest order",
         {literal(1, {1}, {2}, 0), literal(2, {1}, {2}, -1), literal(3, {1}, {2}, 0), literal(4, {1}, {2}, -1)}, {},
         "main_exe@2:01>02:p:f\nmain_exe@4:01>02:p:f\nmain_exe@1:01>02:p:f\nmain_exe@3:01>02:p:f\n", {}},
        {"when_integer holds", {when_integer(literal(1, {1}, {2}), "n", ModIntegerPredicateOp::ge, 5)}, {{"n", "5"}},
         "main_exe@1:01>02:p:f\n", {}},
        {"when_integer fails", {when_integer(literal(1, {1}, {2}), "n", ModIntegerPredicateOp::lt, 5)}, {{"n", "5"}}, "",
         {}},
        {"when_integer on a value that is not canonical never applies",
         {when_integer(literal(1, {1}, {2}), "c", ModIntegerPredicateOp::ne, 7)}, {{"c", "07"}}, "", {}},
        {"conditions", {[] {
              // Conditions have no builder of their own, so a lambda makes the patch. It asks for
              // n equal to "3" while the row chooses "4", which skips the patch silently.
              ModPatch a = literal(1, {1}, {2});
              a.conditions["n"] = "3";
              return a;
          }()},
         {{"n", "4"}}, "", {}},
    };
    for (const Row& row : rows) {
        // Package, selection and plan are made anew for each row, since the call appends to the
        // plan and would otherwise carry over writes and errors.
        const ModPackage package = package_with(row.patches);
        ModSelection selection;
        selection.features["f"].values = row.values;
        ModResolution plan;
        append_declarative_content(package, selection, plan);
        const std::string text = mod_plan_text(plan, {}, "");
        // Comparing the full text checks the order of the writes as well as their bytes, and an
        // extra write fails the row too. With no disc given, the text opens with an empty
        // source_disc line.
        EXPECT_EQ(text, "source_disc=\n" + row.writes) << row.name;
        EXPECT_EQ(plan.errors, row.errors) << row.name;
    }
}

TEST(ModWrites, FeatureOffContributesNothing)
{
    ModPackage package = package_with({literal(1, {1}, {2})});
    ModSelection selection;
    // f is on by default. Marking the choice as explicit, with nothing else set, is expected to
    // outweigh that default and leave the plan without writes.
    selection.features["f"].enabled_explicit = true;
    ModResolution plan;
    append_declarative_content(package, selection, plan);
    EXPECT_TRUE(plan.writes.empty());
}
