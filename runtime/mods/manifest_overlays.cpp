// The last manifest sections: disc overlays (whose payload files are read and checked here),
// plug-ins and derived discs (whose delta files must exist).
#include "manifest_keys.h"

#include "psx/host_fs.h"
#include "psx/mod_values.h"

#include <limits>

namespace VelmoraV4 {

namespace {

// Fills the resource name, offset and size of an overlay whose bytes are a slice of a declared
// resource. No payload is opened here: the slice is checked against the resource's declared size
// alone. overlay.feature must already be set, because the lookup is made under that feature.
void read_resource_slice(const toml::value& entry, const ModPackage& package, const ManifestIndex& index,
                         ModOverlay& overlay)
{
    if (package.format_version < 10)
        manifest_fail("resource overlays require format_version 10");
    overlay.resource = required_string(entry, "resource");
    const ModResource* resource = index.resource(package, overlay.feature, overlay.resource);
    // A resource of another feature is not accepted, nor one marked as input only. The zero-size
    // test matters because the declared size is what the slice is measured against below.
    if (!resource || resource->input_only || resource->format != "file" || resource->size == 0 ||
        !is_lowercase_digest(resource->sha256))
        manifest_fail("overlay requires a verified same-feature file resource");
    const int64_t start = lenient_integer(entry, "resource_offset", 0);
    const int64_t size = required_integer(entry, "size");
    // The start is compared with the resource size before the subtraction, so the unsigned
    // difference cannot wrap. With a resource of 100 bytes, a start of 90 leaves 10, so size 10
    // passes and 11 fails. A start of 100 passes its own test but leaves 0, which no positive size
    // fits.
    if (start < 0 || uint64_t(start) > resource->size || size <= 0 || uint64_t(size) > resource->size - uint64_t(start))
        manifest_fail("overlay resource slice is out of bounds");
    overlay.resource_offset = uint64_t(start);
    overlay.size = uint64_t(size);
}

void check_payload(const ModOverlay& overlay, uint64_t& size)
{
    std::vector<uint8_t> payload;
    std::string error;
    if (!read_file(overlay.file, payload, &error))
        manifest_fail(error);
    if (payload.empty())
        manifest_fail("overlay payload is empty");
    // A view with an explicit length, so zero bytes inside the payload do not end it early and
    // nothing is copied.
    const std::string_view bytes(reinterpret_cast<const char*>(payload.data()), payload.size());
    if (fingerprint_text(bytes) != overlay.sha256)
        manifest_fail("overlay payload checksum failed");
    size = payload.size();
}

// Stores a condition on the state of a feature that may belong to another package. The two ids are
// therefore checked only for form and not looked up, unlike the overlay's own feature.
void read_when_feature(const toml::value& entry, const ModPackage& package, ModOverlay& overlay)
{
    if (package.format_version < 4)
        manifest_fail("overlay when_feature requires format_version 4");
    // The as_table call is there for its type check alone: its result is dropped, and a value that
    // is not a table ends the read before its keys are examined.
    const toml::value& table = toml::find(entry, "when_feature");
    (void)table.as_table();
    if (const auto key = first_unknown_key(table, {"package", "feature", "enabled"}))
        manifest_fail("overlay when_feature has unknown field: " + *key);
    overlay.has_when_feature = true;
    overlay.when_feature_package = required_string(table, "package");
    overlay.when_feature_feature = required_string(table, "feature");
    overlay.when_feature_enabled = required_bool(table, "enabled");
    if (!valid_mod_id(overlay.when_feature_package) || !valid_mod_id(overlay.when_feature_feature))
        manifest_fail("overlay when_feature references an invalid id");
}

}  // namespace

// Relies on targets, features and resources having been read into the package and the index. An
// overlay is appended only once its own checks have passed, but a failure in a later entry leaves
// the earlier ones in the package.
void read_overlays(const toml::value& root, ModPackage& package, const ManifestIndex& index)
{
    const toml::array* overlays = section_array(root, "overlay");
    if (!overlays)
        return;
    // Tested only when the section exists, so a package without overlays needs no [[feature]]
    // entries.
    if (!index.feature_style)
        manifest_fail("disc overlays require explicit [[feature]] ownership");
    for (size_t position = 0; position < overlays->size(); ++position) {
        const toml::value& entry = entry_table((*overlays)[position]);
        ModOverlay overlay;
        // Read first because the resource lookup and the conditions below are both resolved within
        // this feature.
        overlay.feature = required_string(entry, "feature");
        if (!index.has_feature(overlay.feature))
            manifest_fail("overlay references unknown feature");
        const std::string target = required_string(entry, "target");
        if (target == "disc_raw")
            overlay.target = ModPatchTarget::disc_raw;
        else if (target == "disc_user")
            overlay.target = ModPatchTarget::disc_user;
        else
            manifest_fail("overlay target must be disc_raw or disc_user");
        const int64_t offset = required_integer(entry, "offset");
        // Negative values must be refused before the cast, which would turn -1 into the largest
        // 64-bit offset.
        if (offset < 0)
            manifest_fail("overlay offset is negative");
        overlay.offset = uint64_t(offset);

        const bool from_resource = entry.contains("resource");
        // The two flags are equal when both keys are present or both are missing, so this one
        // comparison refuses both cases.
        if (from_resource == entry.contains("file"))
            manifest_fail("overlay requires exactly one file or resource");
        std::string file;
        if (from_resource) {
            read_resource_slice(entry, package, index, overlay);
        } else {
            file = required_string(entry, "file");
            // This looks only at the text of the name, before it is joined to the package
            // directory. Where the joined path really leads is tested further down, on the file
            // system.
            if (!safe_archive_name(file))
                manifest_fail("overlay file path is unsafe");
            overlay.file = package.directory / file;
        }

        // For a file, this digest is compared with the bytes during this read. For a resource
        // slice only its form is checked, as no bytes are read.
        overlay.sha256 = required_string(entry, "sha256");
        overlay.expected_sha256 = optional_string(entry, "expected_sha256", "");
        if (!is_lowercase_digest(overlay.sha256) ||
            (!overlay.expected_sha256.empty() && !is_lowercase_digest(overlay.expected_sha256)))
            manifest_fail("overlay hashes must be lowercase SHA-256");
        // A slice must state expected_sha256, while a file overlay may leave it empty.
        if (from_resource) {
            if (overlay.expected_sha256.empty())
                manifest_fail("resource overlay requires expected_sha256");
        } else {
            // A link is followed only where it stays inside the package.
            std::error_code ec;
            // The error_code overload keeps exists from throwing. A missing file skips the link
            // test and goes on to check_payload, whose failed read supplies the message.
            if (std::filesystem::exists(overlay.file, ec) && !resolves_inside(package.directory, overlay.file))
                manifest_fail("overlay file leads outside the package: " + file);
            check_payload(overlay, overlay.size);
        }
        // Both branches have set the size by now. Subtracting from the maximum, rather than adding
        // offset and size, keeps the test itself from wrapping.
        if (overlay.size > std::numeric_limits<uint64_t>::max() - overlay.offset)
            manifest_fail("overlay range overflows");

        // Without an explicit order the entry's place in the array is used, so the third overlay
        // gets 2.
        overlay.order = lenient_integer(entry, "order", int64_t(position));
        read_conditions(entry, package, index, overlay.feature, overlay.conditions, "overlay");
        if (entry.contains("when_feature"))
            read_when_feature(entry, package, overlay);
        package.overlays.push_back(std::move(overlay));
    }
    // read_targets accepts a target without a disc digest; it becomes compulsory here, once at
    // least one overlay exists. An empty overlay array does not trigger it.
    if (!package.overlays.empty()) {
        for (const ModTarget& target : package.targets)
            if (!is_lowercase_digest(target.disc_sha256))
                manifest_fail("feature disc overlays require an exact disc_sha256 on every [[target]]");
    }
}

// A plug-in is recorded by id, and no file is opened for it here. Its feature must already be in
// the index.
void read_plugins(const toml::value& root, ModPackage& package, const ManifestIndex& index)
{
    const toml::array* plugins = section_array(root, "plugin");
    if (!plugins)
        return;
    if (!index.feature_style)
        manifest_fail("plugins require explicit [[feature]] ownership");
    if (package.format_version < 5)
        manifest_fail("plugins require format_version 5");
    for (size_t position = 0; position < plugins->size(); ++position) {
        const toml::value& entry = entry_table((*plugins)[position]);
        ModPlugin plugin;
        plugin.feature = required_string(entry, "feature");
        if (!index.has_feature(plugin.feature))
            manifest_fail("plugin references unknown feature");
        plugin.id = required_string(entry, "id");
        if (!valid_mod_id(plugin.id))
            manifest_fail("invalid plugin id");
        plugin.order = lenient_integer(entry, "order", int64_t(position));
        // The three flags exclude one another: at most one is set, and an absent or empty key
        // leaves all of them as they were.
        const std::string netplay = lenient_string(entry, "netplay", "");
        if (netplay == "local_view")
            plugin.netplay_local_view = true;
        else if (netplay == "input")
            plugin.netplay_input = true;
        else if (netplay == "host_output")
            plugin.netplay_host_output = true;
        else if (!netplay.empty())
            manifest_fail("plugin netplay must be \"local_view\", \"input\" or \"host_output\"");
        read_conditions(entry, package, index, plugin.feature, plugin.conditions, "plugin");
        package.plugins.push_back(std::move(plugin));
    }
}

// Applies only to packages without a [[feature]] section, the reverse of overlays and plug-ins.
// The delta file must exist, but its bytes are not compared with patch_sha256 here.
void read_derived_discs(const toml::value& root, ModPackage& package, const ManifestIndex& index)
{
    const toml::array* discs = section_array(root, "derived_disc");
    if (!discs)
        return;
    if (index.feature_style)
        manifest_fail("derived_disc is a legacy conversion artifact and may not be used by feature-style packages");
    for (const toml::value& element : *discs) {
        const toml::value& entry = entry_table(element);
        ModDerivedDisc disc;
        disc.kind = lenient_string(entry, "kind", "vcdiff");
        const std::string patch = required_string(entry, "patch");
        disc.patch_sha256 = required_string(entry, "patch_sha256");
        const int64_t output_size = required_integer(entry, "output_size");
        disc.output_sha256 = required_string(entry, "output_sha256");
        // Every required key has been read by now, so a missing key is reported before a wrong
        // kind.
        if (disc.kind != "vcdiff")
            manifest_fail("derived_disc kind must be vcdiff");
        if (!safe_archive_name(patch))
            manifest_fail("derived_disc patch path is unsafe");
        if (!is_lowercase_digest(disc.patch_sha256) || !is_lowercase_digest(disc.output_sha256))
            manifest_fail("derived_disc hashes must be lowercase SHA-256");
        if (output_size <= 0)
            manifest_fail("derived_disc output_size must be positive");
        disc.output_size = uint64_t(output_size);
        // Such a package has the single feature "legacy", created by read_features, so the
        // conditions are resolved under that id.
        read_conditions(entry, package, index, "legacy", disc.conditions, "derived_disc");
        // The first condition is also copied into the single-condition fields. begin() may not be
        // read on an empty container, hence the test.
        if (!disc.conditions.empty()) {
            disc.when_option = disc.conditions.begin()->first;
            disc.when_value = disc.conditions.begin()->second;
        }
        disc.patch = package.directory / patch;
        // Existence is tested first, so an absent file is reported as missing and not as leading
        // outside the package.
        if (!host_fs_is_regular(disc.patch.c_str()))
            manifest_fail("derived_disc patch asset is missing: " + patch);
        if (!resolves_inside(package.directory, disc.patch))
            manifest_fail("derived_disc patch leads outside the package: " + patch);
        package.derived_discs.push_back(std::move(disc));
    }
}

}  // namespace VelmoraV4
