// The plan text: one line per package, feature state, option value and piece of content, in plan
// order. Two machines with the same packages, choices and disc build the same bytes, so its digest
// identifies the plan; the text itself is never stored.
#include "mod_plan.h"

#include <cinttypes>
#include <cstdio>

namespace VelmoraV4 {

namespace {

// The default branch names every target other than the two above it disc_user, so a new target
// needs its own case to stay distinct in the text.
const char* target_name(ModPatchTarget target)
{
    switch (target) {
    case ModPatchTarget::main_exe: return "main_exe";
    case ModPatchTarget::disc_raw: return "disc_raw";
    default: return "disc_user";
    }
}

// Writes lowercase digits without prefix or leading zeros: 0x1A0 becomes "1a0". The buffer holds
// the 16 digits of the largest 64-bit value and the terminator.
void append_hex(std::string& text, uint64_t value)
{
    char digits[17];
    std::snprintf(digits, sizeof digits, "%" PRIx64, value);
    text += digits;
}

// Two digits per byte, leading zero included, so 0x0A gives "0a" and byte strings need no
// separators.
void append_hex_bytes(std::string& text, const std::vector<uint8_t>& bytes)
{
    static constexpr char kHex[] = "0123456789abcdef";
    for (uint8_t byte : bytes) {
        text += kHex[byte >> 4];
        text += kHex[byte & 15];
    }
}

// "<package>:<feature>" with the colon that leads it.
void append_owner(std::string& text, const std::string& package, const std::string& feature)
{
    text += ':';
    text += package;
    text += ':';
    text += feature;
}

// Writes the state that results from defaults and choices, not the choices themselves. Disabled
// features and their options are written as well, so changing an option of a disabled feature
// still changes the text.
void append_package(std::string& text, const ModPackage& package, const std::map<std::string, ModSelection>& selections)
{
    text += package.id + "@" + package.version + "\n";
    const auto found = selections.find(package.id);
    // Null means nothing is stored for the package, and defaults are written throughout.
    const ModSelection* selection = found == selections.end() ? nullptr : &found->second;
    for (const ModFeature& feature : package.features) {
        bool enabled = feature.default_enabled;
        const std::map<std::string, std::string>* values = nullptr;
        // A legacy feature has its switch and values directly in the selection; other features
        // have an entry of their own.
        if (selection && feature.legacy) {
            enabled = selection->enabled;
            values = &selection->values;
        } else if (selection) {
            if (const auto entry = selection->features.find(feature.id); entry != selection->features.end()) {
                // The stored switch counts only when it was set explicitly, while stored option
                // values count either way.
                if (entry->second.enabled_explicit)
                    enabled = entry->second.enabled;
                values = &entry->second.values;
            }
        }
        text += "feature:" + feature.id + (enabled ? "=enabled\n" : "=disabled\n");
        for (const ModOption& option : package.options) {
            if (option.feature != feature.id)
                continue;
            // Falling back to the default makes an untouched option and one explicitly set to its
            // default give the same line. With default "1", both read "=1".
            const std::string* value = &option.default_value;
            if (values)
                if (const auto chosen = values->find(option.id); chosen != values->end())
                    value = &chosen->second;
            text += "feature:" + feature.id + ":" + option.id + "=" + *value + "\n";
        }
    }
}

// Two forms. A whole write of 0c0d over 0a0b at 0x1A0 reads "main_exe@1a0:0a0b>0c0d" followed by
// its owner.
void append_write(std::string& text, const ModResolution::Write& write)
{
    if (write.fields.empty()) {
        text += target_name(write.target);
        text += '@';
        append_hex(text, write.address);
        text += ':';
        append_hex_bytes(text, write.expected);
        text += '>';
        append_hex_bytes(text, write.replace);
    } else {
        // The sparse form lists the expected bytes as guard and then just the owned fields, each
        // as offset, bytes and a closing comma. One byte 0c at offset 1 reads "owned=1=0c,".
        text += "sparse_";
        text += target_name(write.target);
        text += '@';
        append_hex(text, write.address);
        text += ":guard=";
        append_hex_bytes(text, write.expected);
        text += ":owned=";
        for (const ModResolution::Write::Field& field : write.fields) {
            append_hex(text, field.offset);
            text += '=';
            append_hex_bytes(text, field.bytes);
            text += ',';
        }
    }
    append_owner(text, write.package_id, write.feature_id);
    text += '\n';
}

}  // namespace

// Nothing is sorted here: the order of the plan's lists is part of the text, so reordering them
// changes the digest. So does any change to a separator or number format, even for an unchanged
// plan.
std::string mod_plan_text(const ModResolution& plan, const std::map<std::string, ModSelection>& selections,
                          const std::string& disc_sha256)
{
    std::string text = "source_disc=" + disc_sha256 + "\n";
    for (const ModPackage* package : plan.packages)
        append_package(text, *package, selections);
    for (const ModResolution::Write& write : plan.writes)
        append_write(text, write);
    // Overlays, derived discs and in-memory resources are described by digests rather than
    // contents, which keeps the text small.
    for (const ModResolution::Overlay& overlay : plan.overlays) {
        text += overlay.target == ModPatchTarget::disc_raw ? "disc_raw_overlay@" : "disc_user_overlay@";
        append_hex(text, overlay.offset);
        text += ":" + overlay.sha256 + ":" + overlay.expected_sha256;
        append_owner(text, overlay.package_id, overlay.feature_id);
        text += '\n';
    }
    for (const ModResolution::DerivedDisc& disc : plan.derived_discs)
        text += "derived_disc:" + disc.kind + ":" + disc.patch_sha256 + ":" + std::to_string(disc.output_size) + ":" +
                disc.output_sha256 + ":" + disc.package_id + "\n";
    for (const ModResolution::Plugin& plugin : plan.plugins) {
        text += "plugin:" + plugin.id;
        append_owner(text, plugin.package_id, plugin.feature_id);
        text += '\n';
    }
    for (const ModResolution::Resource& resource : plan.resources) {
        text += "resource:" + resource.package_id + ":" + resource.feature_id + ":" + resource.id + "=";
        // A resource with bytes is described by format, decimal size and digest; one without
        // contributes its path as text.
        if (resource.bytes)
            text += resource.format + ":" + std::to_string(resource.bytes->size()) + ":" + resource.sha256;
        else
            text += resource.path.string();
        text += '\n';
    }
    return text;
}

}  // namespace VelmoraV4
