// Manifest patches: guarded byte changes of the main executable or the disc image, literal,
// option-encoded (replace_from) or sparse (fields), with their placement rules.
#include "manifest_keys.h"

#include "psx/mod_values.h"

#include <iterator>
#include <map>

namespace VelmoraV4 {

namespace {

constexpr uint64_t kRawSectorBytes = 2352;   // disc_raw: whole raw sectors
constexpr uint64_t kUserSectorBytes = 2048;  // disc_user: user data only
// One past the last 32-bit address, so a range may end exactly here.
constexpr uint64_t kGuestAddressSpan = uint64_t(1) << 32;
constexpr uint64_t kMaxSectorIndex = 0xFFFFFFFF;

// MIPS primary opcodes, compared with the top six bits of an instruction word.
constexpr uint32_t kOpLui = 0x0F;
constexpr uint32_t kOpOri = 0x0D;

// Assembles the word byte by byte, so neither the host's byte order nor the alignment of p
// matters. Four bytes must be readable. The bytes 34 12 08 3C give 0x3C081234.
uint32_t le_word(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// A LUI loading register r (not $zero) followed by an ORI of r into r: the pair whose two
// immediates carry one 32-bit value.
bool linked_lui_ori_pair(const uint8_t* guard)
{
    // Eight bytes are read without a length check, so callers must establish that length first.
    // Bits 16 to 20 name the register an immediate instruction writes. For 0x3C081234 followed by
    // 0x35085678, r is 8, and the second word both reads and writes register 8, so the pair is
    // linked.
    const uint32_t lui = le_word(guard);
    const uint32_t ori = le_word(guard + 4);
    const uint32_t r = (lui >> 16) & 31;
    // The source register bits of a LUI must be zero. The immediates are not examined, so the
    // guard may hold any value.
    return (lui >> 26) == kOpLui && ((lui >> 21) & 31) == 0 && r != 0 && (ori >> 26) == kOpOri &&
           ((ori >> 21) & 31) == r && ((ori >> 16) & 31) == r;
}

// The option's range plus the addend stays within what the encoding can hold.
bool range_fits_encoding(const ModOption& option, int64_t addend, ModValueEncoding encoding)
{
    // An addition that overflows counts as not fitting. Only the low end is tested for a negative
    // sum; with min not above max, the high end cannot be negative either. If the encoding holds
    // at most 255, a range of 0 to 250 fits with addend 5 but not with 6, which reaches 256.
    int64_t low = 0;
    int64_t high = 0;
    if (__builtin_add_overflow(option.min, addend, &low) || __builtin_add_overflow(option.max, addend, &high))
        return false;
    return low >= 0 && uint64_t(high) <= value_encoding_max(encoding);
}

// Gives null both for an unknown option and for one that is not an integer, so callers need a
// single check and a single message. Looking up by feature is what enforces their same-feature
// rule.
const ModOption* integer_option(const ModPackage& package, const ManifestIndex& index, const std::string& feature,
                                const std::string& id)
{
    const ModOption* option = index.option(package, feature, id);
    return option && option->type == ModOptionType::integer ? option : nullptr;
}

// Half-open: end is the first byte after the range. Offsets count from the start of the guard, not
// from the patch address.
struct ByteRange {
    uint64_t begin;
    uint64_t end;
};

// Records how an option's value is to be encoded into the guard; no replacement bytes are
// produced, and patch.replace stays empty. The feature, target, address and expected bytes must
// already be in the patch, as they are all consulted here.
void read_replace_from(const toml::value& entry, const ModPackage& package, const ManifestIndex& index,
                       ModPatch& patch)
{
    if (package.format_version < 2)
        manifest_fail("replace_from requires format_version 2");
    const toml::value& table = toml::find(entry, "replace_from");
    (void)table.as_table();
    if (const auto key = first_unknown_key(table, {"option", "encoding", "offset", "addend", "omit_when_default"}))
        manifest_fail("replace_from has unknown field: " + *key);
    patch.replace_from_option = required_string(table, "option");
    const std::string encoding = required_string(table, "encoding");
    const int64_t offset = lenient_integer(table, "offset", 0);
    patch.replace_from_addend = lenient_integer(table, "addend", 0);
    patch.replace_from_omit_when_default = lenient_bool(table, "omit_when_default", false);
    if (offset < 0)
        manifest_fail("replace_from offset must not be negative");
    patch.replace_from_offset = uint64_t(offset);
    if (!parse_value_encoding(encoding, patch.replace_from_encoding))
        manifest_fail("replace_from encoding is unsupported");
    // The table itself needs format version 2, but this encoding and omit_when_default each raise
    // that to 3.
    const bool typed_mips = patch.replace_from_encoding == ModValueEncoding::mips_lui_ori_u32;
    if ((typed_mips || patch.replace_from_omit_when_default) && package.format_version < 3)
        manifest_fail("typed MIPS encodings and omit_when_default require format_version 3");
    const ModOption* option = integer_option(package, index, patch.feature, patch.replace_from_option);
    if (!option)
        manifest_fail("replace_from must reference a same-feature integer option");
    const uint64_t guard = patch.expected.size();
    const uint64_t width = value_encoding_width(patch.replace_from_encoding);
    // The offset is compared first so that the subtraction cannot wrap. In an 8-byte guard, a
    // 4-byte value fits at offset 4, while at offset 5 only 3 bytes remain.
    if (patch.replace_from_offset > guard || guard - patch.replace_from_offset < width)
        manifest_fail("replace_from value exceeds expected byte range");
    if (!range_fits_encoding(*option, patch.replace_from_addend, patch.replace_from_encoding))
        manifest_fail("replace_from option range/addend does not fit encoding");
    if (typed_mips) {
        // In this form the guard must be exactly the two instructions. The length test also has to
        // precede linked_lui_ori_pair, which reads eight bytes unconditionally.
        if (patch.target != ModPatchTarget::main_exe || guard != 8 || patch.replace_from_addend != 0 ||
            patch.replace_from_offset != 0 || patch.address % 4 != 0)
            manifest_fail("typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction pair at "
                          "offset zero without an addend");
        if (!linked_lui_ori_pair(patch.expected.data()))
            manifest_fail("typed MIPS encoding guard is not a linked LUI/ORI register pair");
    }
}

// Reads one entry of a sparse patch. A literal field comes back with non-empty replace bytes; a
// dynamic one has them empty and names an option. field_ranges tells the two kinds apart by that
// alone.
ModPatchField read_field(const toml::value& entry, const ModPackage& package, const ManifestIndex& index,
                         const ModPatch& patch)
{
    if (const auto key = first_unknown_key(entry, {"offset", "replace", "option", "encoding", "addend"}))
        manifest_fail("sparse patch field has unknown field: " + *key);
    ModPatchField field;
    const int64_t offset = lenient_integer(entry, "offset", 0);
    if (offset < 0)
        manifest_fail("sparse patch field offset must not be negative");
    field.offset = uint64_t(offset);

    const bool has_replace = entry.contains("replace");
    const bool has_option = entry.contains("option");
    const bool has_encoding = entry.contains("encoding");
    const bool has_addend = entry.contains("addend");
    const char* const kOneKind = "sparse patch field requires exactly one of literal replace or option encoding";
    if (has_replace && has_option)
        manifest_fail(kOneKind);
    // Without an option, a replace that also has an encoding or addend is refused, and so is an
    // entry with none of these keys. An encoding or addend standing alone gets the more specific
    // message. An option lacking its encoding is caught further down.
    if (!has_option) {
        if ((has_replace && (has_encoding || has_addend)) || (!has_replace && !has_encoding && !has_addend))
            manifest_fail(kOneKind);
        if (!has_replace)
            manifest_fail("sparse dynamic field requires option and encoding");
    }

    const uint64_t guard = patch.expected.size();
    uint64_t width = 0;
    if (has_replace) {
        if (!parse_hex_bytes(toml::find<std::string>(entry, "replace"), field.replace) || field.replace.empty())
            manifest_fail("sparse patch literal field must be non-empty hex");
        width = field.replace.size();
    } else {
        if (!has_encoding)
            manifest_fail("sparse dynamic field requires option and encoding");
        field.option = toml::find<std::string>(entry, "option");
        if (!parse_value_encoding(toml::find<std::string>(entry, "encoding"), field.encoding))
            manifest_fail("sparse dynamic field encoding is unsupported");
        field.addend = lenient_integer(entry, "addend", 0);
        const ModOption* option = integer_option(package, index, patch.feature, field.option);
        if (!option)
            manifest_fail("sparse dynamic field must reference a same-feature integer option");
        if (!range_fits_encoding(*option, field.addend, field.encoding))
            manifest_fail("sparse dynamic field option range/addend does not fit encoding");
        if (field.encoding == ModValueEncoding::mips_lui_ori_u32) {
            // Unlike replace_from, the pair may lie anywhere in a longer guard, and alignment is
            // judged on address plus offset: address 0x80010002 with offset 2 is acceptable. The
            // fits test must stay ahead of the pair test, because short-circuiting is what keeps
            // the latter from reading past the guard.
            const bool fits = field.offset <= guard && guard - field.offset >= 8;
            if (field.addend != 0 || patch.target != ModPatchTarget::main_exe ||
                (patch.address + field.offset) % 4 != 0 || !fits ||
                !linked_lui_ori_pair(patch.expected.data() + field.offset))
                manifest_fail("sparse typed MIPS field requires an aligned linked main_exe LUI/ORI guard without an "
                              "addend");
        }
        width = value_encoding_width(field.encoding);
    }
    // Literal and dynamic fields share this bound, which has to wait until either branch has set
    // the width. Testing the offset first keeps the subtraction from wrapping.
    if (field.offset > guard || width > guard - field.offset)
        manifest_fail("sparse patch field exceeds expected guard");
    return field;
}

// The guard bytes a field writes; a typed MIPS field writes only the two immediates.
std::vector<ByteRange> field_ranges(const ModPatchField& field)
{
    if (!field.replace.empty())
        return {{field.offset, field.offset + field.replace.size()}};
    // In a little-endian instruction the immediate occupies the first two bytes of the word. At
    // offset 8 the ranges are 8 to 10 and 12 to 14, leaving out the bytes that hold opcodes and
    // registers.
    if (field.encoding == ModValueEncoding::mips_lui_ori_u32)
        return {{field.offset, field.offset + 2}, {field.offset + 4, field.offset + 6}};
    return {{field.offset, field.offset + value_encoding_width(field.encoding)}};
}

// Fields may be listed in any order, since overlap is judged against a sorted map and not against
// the previous entry.
void read_fields(const toml::value& entry, const ModPackage& package, const ManifestIndex& index, ModPatch& patch)
{
    if (package.format_version < 4)
        manifest_fail("sparse patch fields require format_version 4");
    const toml::array& fields = toml::find(entry, "fields").as_array();
    if (fields.empty())
        manifest_fail("sparse patch fields must not be empty");
    // Ranges written so far, begin -> end; they never overlap, so only the neighbours of a new
    // range need looking at.
    std::map<uint64_t, uint64_t> written;
    const auto overlaps = [&](const ByteRange& r) {
        // lower_bound finds the first range starting at or after r. It collides if it starts
        // before r ends, and the range before it collides if it ends after r starts. With 4 to 8
        // written, 8 to 10 and 2 to 4 are free because they only touch it, while 6 to 10 collides.
        const auto next = written.lower_bound(r.begin);
        if (next != written.end() && next->first < r.end)
            return true;
        return next != written.begin() && std::prev(next)->second > r.begin;
    };
    for (const toml::value& element : fields) {
        ModPatchField field = read_field(entry_table(element), package, index, patch);
        const std::vector<ByteRange> ranges = field_ranges(field);
        for (const ByteRange& r : ranges)
            if (overlaps(r))
                manifest_fail("sparse patch fields overlap");
        // emplace would silently keep an existing entry with the same begin, so insertion must
        // follow the overlap test, which refuses such a range.
        for (const ByteRange& r : ranges)
            written.emplace(r.begin, r.end);
        patch.fields.push_back(std::move(field));
    }
}

// Judging the guard alone is enough: a literal replacement has the same length, and encoded values
// and sparse fields were already confined to the guard.
void check_placement(const ModPatch& patch)
{
    const uint64_t guard = patch.expected.size();
    if (patch.target == ModPatchTarget::main_exe) {
        // The first test keeps the subtraction from wrapping. At address 0xFFFFFFFC four bytes
        // remain, so a 4-byte guard passes and a 5-byte one fails.
        if (patch.address > kGuestAddressSpan - 1 || guard > kGuestAddressSpan - patch.address)
            manifest_fail("main_exe patch exceeds 32-bit guest address space");
        return;
    }
    const uint64_t sector = patch.target == ModPatchTarget::disc_raw ? kRawSectorBytes : kUserSectorBytes;
    // The remainder is the position inside the sector. For disc_user, offset 4090 is position 2042
    // of its sector, so a 6-byte guard ends exactly at 2048 and passes, while 7 bytes would cross
    // over.
    if (patch.address % sector + guard > sector)
        manifest_fail("disc patch may not cross a sector boundary");
    // The quotient is the zero-based sector number.
    if (patch.address / sector > kMaxSectorIndex)
        manifest_fail("disc patch LBA exceeds runtime index range");
}

// Names must match exactly, including case. On false, op is left untouched, so the caller has to
// check the result.
bool parse_predicate_op(const std::string& text, ModIntegerPredicateOp& op)
{
    static constexpr std::pair<std::string_view, ModIntegerPredicateOp> kOps[] = {
        {"eq", ModIntegerPredicateOp::eq}, {"ne", ModIntegerPredicateOp::ne}, {"lt", ModIntegerPredicateOp::lt},
        {"le", ModIntegerPredicateOp::le}, {"gt", ModIntegerPredicateOp::gt}, {"ge", ModIntegerPredicateOp::ge},
    };
    for (const auto& [name, value] : kOps) {
        if (text == name) {
            op = value;
            return true;
        }
    }
    return false;
}

// Stores a comparison between an integer option and a constant. It is only validated here, not
// evaluated.
void read_when_integer(const toml::value& entry, const ModPackage& package, const ManifestIndex& index,
                       ModPatch& patch)
{
    if (package.format_version < 4)
        manifest_fail("when_integer requires format_version 4");
    const toml::value& table = toml::find(entry, "when_integer");
    (void)table.as_table();
    if (const auto key = first_unknown_key(table, {"option", "op", "value"}))
        manifest_fail("when_integer has unknown field: " + *key);
    patch.has_when_integer = true;
    patch.when_integer_option = required_string(table, "option");
    if (!parse_predicate_op(required_string(table, "op"), patch.when_integer_op))
        manifest_fail("when_integer op must be eq, ne, lt, le, gt, or ge");
    patch.when_integer_value = required_integer(table, "value");
    const ModOption* option = integer_option(package, index, patch.feature, patch.when_integer_option);
    if (!option)
        manifest_fail("when_integer must reference a same-feature integer option");
    // The bounds are inclusive and apply to every operator.
    if (patch.when_integer_value < option->min || patch.when_integer_value > option->max)
        manifest_fail("when_integer value is outside option bounds");
    const bool equality =
        patch.when_integer_op == ModIntegerPredicateOp::eq || patch.when_integer_op == ModIntegerPredicateOp::ne;
    // Equality is held to the option's steps as well. For an option from 0 to 20 in steps of 5, eq
    // 12 is refused, whereas lt 12 is allowed because it still separates 10 from 15.
    if (equality && !integer_on_grid(patch.when_integer_value, option->min, option->step))
        manifest_fail("when_integer equality value is not selectable");
}

}  // namespace

// Features and options must have been read before this. Within an entry, the feature, target,
// address and expected bytes come first because the readers for replace_from and fields depend on
// them.
void read_patches(const toml::value& root, ModPackage& package, const ManifestIndex& index)
{
    const toml::array* patches = section_array(root, "patch");
    if (!patches)
        return;
    for (size_t position = 0; position < patches->size(); ++position) {
        const toml::value& entry = entry_table((*patches)[position]);
        ModPatch patch;
        // Without a [[feature]] section, patches belong to the "legacy" id that read_features put
        // in the index, and a feature key in the entry is not consulted.
        patch.feature = index.feature_style ? required_string(entry, "feature") : "legacy";
        if (!index.has_feature(patch.feature))
            manifest_fail("patch references unknown feature");

        const std::string target = required_string(entry, "target");
        if (target == "main_exe") {
            patch.target = ModPatchTarget::main_exe;
            const int64_t address = required_integer(entry, "address");
            if (address < 0)
                manifest_fail("patch address is negative");
            patch.address = uint64_t(address);
        } else if (target == "disc_raw" || target == "disc" || target == "disc_user") {
            // "disc" is accepted as another spelling of disc_raw. For both disc targets the
            // address field holds a byte offset into the image, not a guest address.
            patch.target = target == "disc_user" ? ModPatchTarget::disc_user : ModPatchTarget::disc_raw;
            const int64_t offset = required_integer(entry, "offset");
            if (offset < 0)
                manifest_fail("patch offset is negative");
            patch.address = uint64_t(offset);
        } else {
            manifest_fail("patch target must be main_exe, disc_raw, or disc_user");
        }

        // These bytes are the guard: their length bounds everything the patch may write.
        if (!parse_hex_bytes(required_string(entry, "expected"), patch.expected) || patch.expected.empty())
            manifest_fail("patch expected must be non-empty hex");

        const bool has_replace = entry.contains("replace");
        const bool has_replace_from = entry.contains("replace_from");
        const bool has_fields = entry.contains("fields");
        // Adding the flags refuses a patch with none of the forms as well as one that mixes them.
        if (int(has_replace) + int(has_replace_from) + int(has_fields) != 1)
            manifest_fail("patch requires exactly one of replace, replace_from, or fields");
        if (has_replace) {
            // Since expected is known to be non-empty, equal length also rules out an empty
            // replacement.
            if (!parse_hex_bytes(toml::find<std::string>(entry, "replace"), patch.replace) ||
                patch.replace.size() != patch.expected.size())
                manifest_fail("patch expected/replace must be equal-length non-empty hex");
        } else if (has_replace_from) {
            read_replace_from(entry, package, index, patch);
        } else {
            read_fields(entry, package, index, patch);
        }

        check_placement(patch);
        patch.order = lenient_integer(entry, "order", int64_t(position));
        read_conditions(entry, package, index, patch.feature, patch.conditions, "patch");
        // The first condition is mirrored into the single-condition fields; without conditions
        // these keep their defaults.
        if (!patch.conditions.empty()) {
            patch.when_option = patch.conditions.begin()->first;
            patch.when_value = patch.conditions.begin()->second;
        }
        // May accompany the ordinary conditions in the same entry.
        if (entry.contains("when_integer"))
            read_when_integer(entry, package, index, patch);
        package.patches.push_back(std::move(patch));
    }
}

}  // namespace VelmoraV4
