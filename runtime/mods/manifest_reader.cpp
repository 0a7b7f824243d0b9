// The manifest reader: the file itself, the top-level keys, author links, targets, dependencies,
// conflicts and features, then the later sections in their fixed order. The first failing check
// ends the read, so the order of the steps decides which message a manifest with several faults
// gets.
#include "manifest_keys.h"

#include "psx/mod_values.h"

#include <limits>

namespace fs = std::filesystem;

namespace VelmoraV4 {

namespace {

// Largest manifest read. The TOML library holds about twenty times a document's size while it
// parses, and a scan reads every package at start-up; real manifests stay well below 1 MiB.
constexpr uint64_t kManifestMaxBytes = 4u << 20;
// The range accepted by check_top_level. Section readers apply their own minimum versions on top,
// so raising the maximum alone adds no feature.
constexpr int64_t kFormatVersionMin = 1;
constexpr int64_t kFormatVersionMax = 10;

// The size limit is applied while reading and the nesting test before parsing, so an oversized or
// too deeply nested document never reaches the TOML parser.
toml::value parse_manifest_file(const fs::path& path)
{
    std::vector<uint8_t> bytes;
    // The failing cases need no break because manifest_fail does not return.
    switch (read_regular_file(path, kManifestMaxBytes, bytes)) {
    case RegularFileRead::ok: break;
    case RegularFileRead::cannot_open: manifest_fail("cannot open manifest");
    case RegularFileRead::too_large:
        manifest_fail("manifest is larger than " + std::to_string(kManifestMaxBytes) + " bytes");
    case RegularFileRead::cannot_read: manifest_fail("cannot read manifest");
    }
    const std::string text(bytes.begin(), bytes.end());
    bytes = {};
    // The shared reader prefixes its nesting fault with the document name, which the caller's
    // message already begins with.
    if (const std::string fault = toml_nesting_fault(text); !fault.empty())
        manifest_fail(fault);
    return toml_parse_text(text, path.string());
}

// The index keeps the link names only to detect duplicates. Two links may share a URL, but not a
// name.
void read_author_links(const toml::value& root, ModPackage& package, ManifestIndex& index)
{
    const toml::array* links = section_array(root, "author_link");
    if (!links)
        return;
    for (const toml::value& element : *links) {
        const toml::value& entry = entry_table(element);
        ModAuthorLink link;
        link.name = required_string(entry, "name");
        link.url = required_string(entry, "url");
        // Must precede the insert below, or every link would be found as its own duplicate.
        if (link.name.empty() || index.author_links.count(link.name))
            manifest_fail("empty or duplicate author link name");
        if (!valid_web_url(link.url))
            manifest_fail("author link URL must use http or https");
        index.author_links.insert(link.name);
        package.author_links.push_back(std::move(link));
    }
}

// Takes the version as written besides the package, whose own copy is already narrowed to 32 bits.
// A manifest stating 4294967297 is refused here, whereas plain narrowing would have turned it into
// 1.
void check_top_level(const ModPackage& package, int64_t format_version)
{
    if (format_version < kFormatVersionMin || format_version > kFormatVersionMax)
        manifest_fail("unsupported format_version");
    if (!valid_mod_id(package.id))
        manifest_fail("invalid package id");
    // The version also names the package's folder, so it must not be able to climb out of it.
    if (!valid_package_version(package.version))
        manifest_fail("invalid semantic version");
    if (package.name.empty())
        manifest_fail("package name is empty");
    // Only the "builtin:" prefix is checked; whatever follows it is accepted at this point.
    if (package.resolver != "declarative" && !package.resolver.starts_with("builtin:"))
        manifest_fail("resolver must be declarative or builtin:<id>");
    if (package.save_compatibility != "shared" && package.save_compatibility != "isolated")
        manifest_fail("save_compatibility must be shared or isolated");
}

// The digests are optional and stored unchecked. read_overlays later insists on a well-formed disc
// digest if the package has overlays.
void read_targets(const toml::value& root, ModPackage& package)
{
    if (const toml::array* targets = section_array(root, "target")) {
        for (const toml::value& element : *targets) {
            const toml::value& entry = entry_table(element);
            ModTarget target;
            target.game_id = required_string(entry, "game_id");
            target.exe_sha256 = optional_string(entry, "exe_sha256", "");
            target.disc_sha256 = optional_string(entry, "disc_sha256", "");
            if (target.game_id.empty())
                manifest_fail("target game_id is empty");
            package.targets.push_back(std::move(target));
        }
    }
    // Covers both a missing section and an empty one.
    if (package.targets.empty())
        manifest_fail("package has no [[target]] entries");
}

// Dependencies are tables whose version falls back to "*"; its text is not validated here.
// Conflicts are plain strings, without a version.
void read_dependencies(const toml::value& root, ModPackage& package)
{
    if (const toml::array* dependencies = section_array(root, "dependency")) {
        for (const toml::value& element : *dependencies) {
            const toml::value& entry = entry_table(element);
            ModRequirement dependency;
            dependency.id = required_string(entry, "id");
            dependency.version = optional_string(entry, "version", "*");
            if (!valid_mod_id(dependency.id))
                manifest_fail("invalid dependency id");
            package.dependencies.push_back(std::move(dependency));
        }
    }
    if (const toml::array* conflicts = section_array(root, "conflicts")) {
        for (const toml::value& element : *conflicts) {
            std::string id = toml::get<std::string>(element);
            if (!valid_mod_id(id))
                manifest_fail("invalid conflict id");
            package.conflicts.push_back(std::move(id));
        }
    }
}

// Fills the package's feature list and the index's id set together; later sections check ownership
// through the set. A manifest without the section gets one feature made from the package's own
// fields, so the rest always has an owner.
void read_features(const toml::value& root, ModPackage& package, ManifestIndex& index)
{
    const toml::array* features = section_array(root, "feature");
    if (!features) {
        ModFeature legacy;
        legacy.id = "legacy";
        legacy.name = package.name;
        legacy.author = package.author;
        legacy.description = package.description;
        legacy.group = "General";
        legacy.channel = package.channel;
        legacy.legacy = true;
        // The id is copied into the set before the move, which leaves the moved-from string with
        // unspecified contents.
        index.features.insert(legacy.id);
        package.features.push_back(std::move(legacy));
        return;
    }
    for (const toml::value& element : *features) {
        const toml::value& entry = entry_table(element);
        ModFeature feature;
        feature.id = required_string(entry, "id");
        feature.name = required_string(entry, "name");
        feature.author = optional_string(entry, "author", "");
        feature.description = optional_string(entry, "description", "");
        feature.group = optional_string(entry, "group", "General");
        feature.default_enabled = lenient_bool(entry, "default_enabled", false);
        feature.hidden = lenient_bool(entry, "hidden", false);
        // Starts from the package's channel, which must have been read already; a channel key in
        // the entry replaces it.
        feature.channel = package.channel;
        if (entry.contains("channel")) {
            // The gate comes before the value: an old manifest is told about the version first.
            if (package.format_version < 6)
                manifest_fail("per-feature channel requires format_version 6");
            if (!mod_channel_from_name(toml::find<std::string>(entry, "channel"), feature.channel))
                manifest_fail("channel must be stable, experimental or developer");
        }
        // The set holds only earlier features at this point, so a hit means a repeated id.
        if (!valid_mod_id(feature.id) || index.has_feature(feature.id))
            manifest_fail("invalid or duplicate feature id");
        if (feature.name.empty())
            manifest_fail("feature name is empty");
        index.features.insert(feature.id);
        package.features.push_back(std::move(feature));
    }
    // Reached without features only when the section is present but empty, as an absent one has
    // returned above.
    if (package.features.empty())
        manifest_fail("package has no [[feature]] entries");
}

// The caller's package is reset only after the file has parsed. A read or syntax failure therefore
// leaves it as it was, while any later failure leaves it partly filled.
void read_manifest_steps(const fs::path& path, ModPackage& package)
{
    const toml::value root = parse_manifest_file(path);
    package = ModPackage{};

    const int64_t format_version = required_integer(root, "format_version");
    // Stored narrowed only once it is known to fit; the range check is made on the value as written.
    const bool fits = format_version >= std::numeric_limits<int32_t>::min() &&
                      format_version <= std::numeric_limits<int32_t>::max();
    package.format_version = fits ? int32_t(format_version) : 0;
    package.id = required_string(root, "id");
    package.version = required_string(root, "version");
    package.name = required_string(root, "name");

    // Lives for this one read and carries names and ids from the earlier sections to the later
    // ones.
    ManifestIndex index;
    package.author = optional_string(root, "author", "");
    read_author_links(root, package, index);

    package.description = optional_string(root, "description", "");
    package.license = optional_string(root, "license", "");
    package.source_name = optional_string(root, "source_name", "");
    package.source_url = optional_string(root, "source_url", "");
    // The fallback name is given only when there is a URL; a source name without one is kept as it
    // is.
    if (!package.source_url.empty()) {
        if (!valid_web_url(package.source_url))
            manifest_fail("source URL must use http or https");
        if (package.source_name.empty())
            package.source_name = "Project page";
    }

    package.resolver = optional_string(root, "resolver", "declarative");
    package.save_compatibility = optional_string(root, "save_compatibility", "shared");
    // When the key is absent, the channel keeps the default that ModPackage gives it.
    if (root.contains("channel") && !mod_channel_from_name(toml::find<std::string>(root, "channel"), package.channel))
        manifest_fail("channel must be stable, experimental or developer");

    package.directory = path.parent_path();
    // Has to run before anything that compares format_version, since until now it may hold the 0
    // that stands for a value too large to store.
    check_top_level(package, format_version);

    package.prepare = lenient_string(root, "prepare", "");
    // An empty string counts as no preparation and is accepted in every format version.
    if (!package.prepare.empty() && (package.format_version < 9 || !valid_mod_id(package.prepare)))
        manifest_fail("media preparation requires format_version 9 and a valid provider id");

    read_targets(root, package);
    read_dependencies(root, package);

    // Decided by the presence of the key alone. It must be set before the later readers run:
    // patches choose their owner by it, overlays and plug-ins require it, and derived discs refuse
    // it.
    index.feature_style = root.contains("feature");
    read_features(root, package, index);

    // Options come before patches, which check their ranges and steps, and resources before
    // overlays, which take slices of them. Moving a reader ahead of what it looks up would make
    // valid manifests fail.
    read_options(root, package, index);
    read_resources(root, package, index);
    read_constraints(root, package, index);
    read_requirements(root, package, index);
    read_patches(root, package, index);
    read_overlays(root, package, index);
    read_plugins(root, package, index);
    read_derived_discs(root, package, index);
}

}  // namespace

// The boundary where exceptions become a return value: the checks here and errors from the TOML
// library arrive alike as std::exception. The message is prefixed with the path, error may be
// null, and on success it is not touched. After false, the package contents must not be used.
bool ModPackageManager::read_manifest(const fs::path& path, ModPackage& package, std::string* error)
{
    try {
        read_manifest_steps(path, package);
        return true;
    } catch (const std::exception& e) {
        if (error)
            *error = path.string() + ": " + e.what();
        return false;
    }
}

}  // namespace VelmoraV4
