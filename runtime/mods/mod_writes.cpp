// Guarded writes and derived discs of a declarative package: which patches apply under the user's
// choices, in which order, and how integer option values become the bytes they write.
#include "mod_plan.h"
#include "psx/mod_selection.h"
#include "psx/mod_values.h"

#include <algorithm>

namespace VelmoraV4 {

namespace {

using Write = ModResolution::Write;

// Names the package and feature at the front of an error message.
std::string owner(const ModPackage& package, const std::string& feature) { return package.id + "/" + feature; }

// One run of bytes an option value encodes into, relative to the guard.
struct Piece {
    uint64_t offset;
    std::vector<uint8_t> bytes;
};

void put_le(std::vector<uint8_t>& bytes, uint64_t value, uint64_t width)
{
    // Lowest byte first: 0x1234 in two bytes becomes 34 12.
    for (uint64_t i = 0; i < width; ++i)
        bytes.push_back(uint8_t(value >> (8 * i)));
}

// The option's text plus addend as the encoding's pieces at offset; false when the text is not
// canonical, the sum overflows or it lies outside the encoding's range.
bool encode_value(const std::string& text, int64_t addend, ModValueEncoding encoding, uint64_t offset,
                  std::vector<Piece>& pieces)
{
    int64_t value = 0;
    int64_t sum = 0;
    // The sum is tested for sign before the cast, as a negative one would look like a huge
    // unsigned value. "-1" with addend 1 gives 0 and fits, while "300" does not fit u8.
    if (!parse_canonical_int64(text, value) || __builtin_add_overflow(value, addend, &sum) || sum < 0 ||
        uint64_t(sum) > value_encoding_max(encoding))
        return false;
    const uint64_t v = uint64_t(sum);
    // In a little-endian MIPS instruction the immediate is the low two bytes, so the halves go to
    // offset and offset + 4 and the opcode bytes stay. ORI does not sign-extend, so no carry
    // correction is needed: 0x80018000 splits into 0x8001 and 0x8000.
    if (encoding == ModValueEncoding::mips_lui_ori_u32) {
        Piece upper{offset, {}};
        Piece lower{offset + 4, {}};
        put_le(upper.bytes, v >> 16, 2);
        put_le(lower.bytes, v & 0xFFFF, 2);
        pieces.push_back(std::move(upper));
        pieces.push_back(std::move(lower));
    } else {
        Piece piece{offset, {}};
        put_le(piece.bytes, v, value_encoding_width(encoding));
        pieces.push_back(std::move(piece));
    }
    return true;
}

bool same_as_guard(const Piece& piece, const std::vector<uint8_t>& guard)
{
    // The offset is tested first so that the subtraction cannot wrap below zero. A piece that does
    // not lie wholly inside the guard counts as different.
    return piece.offset <= guard.size() && piece.bytes.size() <= guard.size() - piece.offset &&
           std::equal(piece.bytes.begin(), piece.bytes.end(), guard.begin() + std::ptrdiff_t(piece.offset));
}

bool integer_holds(int64_t left, ModIntegerPredicateOp op, int64_t right)
{
    switch (op) {
    case ModIntegerPredicateOp::eq: return left == right;
    case ModIntegerPredicateOp::ne: return left != right;
    case ModIntegerPredicateOp::lt: return left < right;
    case ModIntegerPredicateOp::le: return left <= right;
    case ModIntegerPredicateOp::gt: return left > right;
    case ModIntegerPredicateOp::ge: return left >= right;
    }
    return false;
}

// The feature must be enabled and the conditions must match before the optional integer test is
// looked at. An option value that is not a canonical integer makes the patch not apply and reports
// no error.
bool patch_applies(const ModPackage& package, const ModSelection& selection, const ModPatch& patch)
{
    if (!feature_enabled_in(package, selection, patch.feature) ||
        !conditions_match(package, selection, patch.feature, patch.conditions))
        return false;
    if (!patch.has_when_integer)
        return true;
    int64_t value = 0;
    return parse_canonical_int64(effective_option_value(package, selection, patch.feature, patch.when_integer_option),
                                 value) &&
           integer_holds(value, patch.when_integer_op, patch.when_integer_value);
}

// A sparse patch: each field's pieces, minus those the guard already holds.
void sparse_write(const ModPackage& package, const ModSelection& selection, const ModPatch& patch, Write write,
                  ModResolution& plan)
{
    std::vector<Piece> pieces;
    for (const ModPatchField& field : patch.fields) {
        // A field without an option carries literal bytes; the others encode the option's current
        // value.
        if (field.option.empty()) {
            pieces.push_back({field.offset, field.replace});
            continue;
        }
        const std::string value = effective_option_value(package, selection, patch.feature, field.option);
        // One field that cannot be encoded drops the whole patch with an error, so a partial set
        // of fields never reaches the plan.
        if (!encode_value(value, field.addend, field.encoding, field.offset, pieces)) {
            plan.errors.push_back(owner(package, patch.feature) + ": could not encode sparse field option " +
                                  field.option);
            return;
        }
    }
    for (Piece& piece : pieces)
        if (!same_as_guard(piece, write.expected))
            write.fields.push_back({piece.offset, std::move(piece.bytes)});
    // With every field equal to the guard there is nothing left to write, which is not an error.
    if (write.fields.empty())
        return;
    // Fields go into the plan by rising offset; those with equal offsets keep the order of the
    // manifest.
    std::stable_sort(write.fields.begin(), write.fields.end(),
                     [](const Write::Field& a, const Write::Field& b) { return a.offset < b.offset; });
    plan.writes.push_back(std::move(write));
}

// A replacement computed from one option: the guard with the encoded value laid over it.
void replace_from_write(const ModPackage& package, const ModSelection& selection, const ModPatch& patch, Write write,
                        ModResolution& plan)
{
    const std::string value = effective_option_value(package, selection, patch.feature, patch.replace_from_option);
    const ModOption* option = find_option(package, patch.feature, patch.replace_from_option);
    // Compares the text with the declared default, so this case ends before anything is encoded
    // and a default that could not be encoded raises no error.
    if (option && patch.replace_from_omit_when_default && value == option->default_value)
        return;
    const bool mips = patch.replace_from_encoding == ModValueEncoding::mips_lui_ori_u32;
    std::vector<Piece> pieces;
    // For the instruction pair the guard itself starts at the LUI, so the pieces always begin at 0
    // and replace_from_offset is not used.
    bool fits = encode_value(value, patch.replace_from_addend, patch.replace_from_encoding,
                             mips ? 0 : patch.replace_from_offset, pieces);
    // Starts from the guard, so bytes the value does not cover keep their expected contents. A
    // guard of 8 bytes with a u16le value at offset 2 changes bytes 2 and 3 only.
    std::vector<uint8_t> replacement = write.expected;
    for (const Piece& piece : pieces) {
        // The manifest reader keeps the value inside the guard; a record built otherwise cannot
        // take it.
        fits = fits && piece.offset <= replacement.size() && piece.bytes.size() <= replacement.size() - piece.offset;
        if (fits)
            std::copy(piece.bytes.begin(), piece.bytes.end(), replacement.begin() + std::ptrdiff_t(piece.offset));
    }
    if (!fits) {
        plan.errors.push_back(owner(package, patch.feature) + ": could not encode replace_from option " +
                              patch.replace_from_option);
        return;
    }
    // With the omit flag set, only the default is left out: another value that happens to equal
    // the guard still becomes a write.
    if (replacement == write.expected && !patch.replace_from_omit_when_default)
        return;
    write.replace = std::move(replacement);
    plan.writes.push_back(std::move(write));
}

void derived_discs(const ModPackage& package, const ModSelection& selection, ModResolution& plan)
{
    // Discs apply only when the package's first feature is marked legacy and the package is
    // enabled. The empty test has to come before front().
    if (package.features.empty() || !package.features.front().legacy || !selection.enabled)
        return;
    for (const ModDerivedDisc& disc : package.derived_discs)
        if (conditions_match(package, selection, "legacy", disc.conditions))
            plan.derived_discs.push_back(
                {disc.kind, disc.patch, disc.patch_sha256, disc.output_size, disc.output_sha256, package.id});
}

void patch_writes(const ModPackage& package, const ModSelection& selection, ModResolution& plan)
{
    // Pointers into package.patches avoid copying the patches and are good only while the package
    // stays unchanged.
    std::vector<const ModPatch*> applying;
    for (const ModPatch& patch : package.patches)
        if (patch_applies(package, selection, patch))
            applying.push_back(&patch);
    // Lower order comes first and equal orders keep their manifest sequence, so the plan comes out
    // the same each time.
    std::stable_sort(applying.begin(), applying.end(),
                     [](const ModPatch* a, const ModPatch* b) { return a->order < b->order; });
    for (const ModPatch* patch : applying) {
        Write write;
        write.target = patch->target;
        write.address = patch->address;
        write.expected = patch->expected;
        write.package_id = package.id;
        write.feature_id = patch->feature;
        // The three forms exclude one another in this order: sparse fields, then a value taken
        // from an option, then literal bytes. The first two may add nothing to the plan; a literal
        // replacement is added even when it equals the guard.
        if (!patch->fields.empty()) {
            sparse_write(package, selection, *patch, std::move(write), plan);
        } else if (!patch->replace_from_option.empty()) {
            replace_from_write(package, selection, *patch, std::move(write), plan);
        } else {
            write.replace = patch->replace;
            plan.writes.push_back(std::move(write));
        }
    }
}

}  // namespace

// Adds to the plan without clearing it, so several packages can be appended in turn and their
// writes follow the order of the calls. Encoding failures end up in plan.errors, and the remaining
// patches are still handled.
void append_declarative_content(const ModPackage& package, const ModSelection& selection, ModResolution& plan)
{
    derived_discs(package, selection, plan);
    patch_writes(package, selection, plan);
}

}  // namespace VelmoraV4
