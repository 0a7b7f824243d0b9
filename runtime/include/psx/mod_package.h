// Mod packages as their manifests declare them, the user's choices, and the manager that keeps
// the catalog. Every record is a plain value: copies share nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace VelmoraV4 {

enum class ModChannel : int32_t { stable = 0, experimental = 1, developer = 2 };
enum class ModPackageOrigin : int32_t { bundled = 0, installed = 1 };
enum class ModPatchTarget : int32_t { main_exe = 0, disc_raw = 1, disc_user = 2 };
enum class ModValueEncoding : int32_t { u8 = 0, u16le = 1, u32le = 2, mips_lui_ori_u32 = 3 };
enum class ModIntegerPredicateOp : int32_t { eq = 0, ne = 1, lt = 2, le = 3, gt = 4, ge = 5 };
enum class ModOptionType : int32_t { boolean = 0, choice = 1, integer = 2 };
enum class ModConstraintKind : int32_t { ordered_integer = 0, requires_feature = 1 };
enum class ModConstraintDirection : int32_t { nondecreasing = 0, nonincreasing = 1 };

struct ModAuthorLink {
    std::string name;
    std::string url;
};

struct ModTarget {
    std::string game_id;      // "*" for any game
    std::string exe_sha256;   // empty for any executable
    std::string disc_sha256;  // empty for any disc
};

// A dependency on another package.
struct ModRequirement {
    std::string id;
    std::string version = "*";
};

struct ModFeature {
    std::string id;
    std::string name;
    std::string author;
    std::string description;
    std::string group;
    ModChannel channel = ModChannel::stable;
    bool default_enabled = false;
    bool hidden = false;
    // Set only on the feature "legacy" that stands for a package declaring no features.
    bool legacy = false;
};

struct ModChoice {
    std::string value;
    std::string label;
};

struct ModOption {
    std::string feature;
    std::string id;
    std::string label;
    std::string description;
    std::string group;
    ModOptionType type = ModOptionType::boolean;
    std::string default_value;  // "true"/"false", a choice value, or canonical decimal text
    int64_t min = 0;
    int64_t max = 0;
    int64_t step = 1;
    std::vector<ModChoice> choices;
    std::string disabled_by;  // boolean option of the same feature that greys this one out
};

struct ModConstraint {
    std::string feature;
    ModConstraintKind kind = ModConstraintKind::ordered_integer;
    ModConstraintDirection direction = ModConstraintDirection::nondecreasing;
    std::vector<std::string> options;
    std::string requires_feature;
    std::string requires_option;
    std::string requires_value;
};

// A feature that needs a feature of another package.
struct ModFeatureRequirement {
    std::string feature;
    std::string package;
    std::string version = "*";
    std::string requires_feature;
    std::map<std::string, std::string> conditions;  // option id -> value of the owning feature
};

struct ModPatchField {
    uint64_t offset = 0;           // into the guarded bytes
    std::vector<uint8_t> replace;  // literal field
    std::string option;            // integer option of a dynamic field
    ModValueEncoding encoding = ModValueEncoding::u8;
    int64_t addend = 0;
};

// One guarded byte patch. Exactly one of replace, the replace_from fields and fields is in use.
struct ModPatch {
    std::string feature;
    ModPatchTarget target = ModPatchTarget::main_exe;
    uint64_t address = 0;  // guest address (main_exe) or byte offset into the disc image
    std::vector<uint8_t> expected;
    std::vector<uint8_t> replace;
    std::string replace_from_option;
    ModValueEncoding replace_from_encoding = ModValueEncoding::u8;
    uint64_t replace_from_offset = 0;
    int64_t replace_from_addend = 0;
    bool replace_from_omit_when_default = false;
    std::string when_option;  // smallest key of conditions, kept for display
    std::string when_value;
    std::map<std::string, std::string> conditions;
    bool has_when_integer = false;
    std::string when_integer_option;
    ModIntegerPredicateOp when_integer_op = ModIntegerPredicateOp::eq;
    int64_t when_integer_value = 0;
    std::vector<ModPatchField> fields;
    int64_t order = 0;
};

// A run of bytes of the disc image replaced by a payload file or a slice of a verified resource.
struct ModOverlay {
    std::string feature;
    ModPatchTarget target = ModPatchTarget::disc_raw;
    uint64_t offset = 0;
    std::filesystem::path file;  // empty when resource is used
    std::string resource;
    uint64_t resource_offset = 0;
    std::string sha256;           // of the payload
    std::string expected_sha256;  // of the stock bytes replaced; may be empty for file overlays
    uint64_t size = 0;
    std::map<std::string, std::string> conditions;
    bool has_when_feature = false;
    std::string when_feature_package;
    std::string when_feature_feature;
    bool when_feature_enabled = false;
    int64_t order = 0;
};

// A plug-in compiled into the program that a feature switches on. At most one netplay flag is set.
struct ModPlugin {
    std::string feature;
    std::string id;
    std::map<std::string, std::string> conditions;
    int64_t order = 0;
    bool netplay_local_view = false;
    bool netplay_input = false;
    bool netplay_host_output = false;
};

struct ModResource {
    std::string feature;
    std::string id;
    std::string label;
    std::string description;
    std::string file_patterns;
    std::string file_description;
    std::string format = "file";
    bool required = false;
    uint64_t size = 0;   // exact size of verified media, 0 when not verified
    std::string sha256;  // of verified media, empty when not verified
    std::string shared_source;
    bool input_only = false;
    bool hidden = false;
    std::string default_path;  // package-relative
};

// A disc image derived from the stock image by a VCDIFF delta (packages without features only).
struct ModDerivedDisc {
    std::string kind = "vcdiff";
    std::filesystem::path patch;
    std::string patch_sha256;
    uint64_t output_size = 0;
    std::string output_sha256;
    std::string when_option;  // smallest key of conditions
    std::string when_value;
    std::map<std::string, std::string> conditions;
};

// One validated manifest.
struct ModPackage {
    int32_t format_version = 0;
    std::string id;
    std::string version;
    std::string name;
    std::string author;
    std::vector<ModAuthorLink> author_links;
    std::string description;
    std::string license;
    std::string source_name;
    std::string source_url;
    std::string resolver = "declarative";
    std::string prepare;
    std::string save_compatibility = "shared";
    ModChannel channel = ModChannel::stable;
    ModPackageOrigin origin = ModPackageOrigin::installed;
    std::filesystem::path directory;  // holds manifest.toml; package-relative files resolve here
    std::vector<ModTarget> targets;
    std::vector<ModRequirement> dependencies;
    std::vector<std::string> conflicts;
    std::vector<ModFeature> features;  // never empty once validated
    std::vector<ModOption> options;
    std::vector<ModConstraint> constraints;
    std::vector<ModFeatureRequirement> requirements;
    std::vector<ModPatch> patches;
    std::vector<ModOverlay> overlays;
    std::vector<ModPlugin> plugins;
    std::vector<ModResource> resources;
    std::vector<ModDerivedDisc> derived_discs;
};

struct ModFeatureSelection {
    bool enabled = false;
    bool enabled_explicit = false;  // while false the feature follows its default_enabled
    std::map<std::string, std::string> values;
    std::map<std::string, std::string> resources;  // resource id -> chosen path (UTF-8)
};

// The user's choice for one package id.
struct ModSelection {
    bool enabled = false;  // used only for a package whose single feature is "legacy"
    std::string version;   // empty: the highest installed version
    std::map<std::string, std::string> values;  // options of the "legacy" feature
    std::map<std::string, ModFeatureSelection> features;
};

// Progress of a long operation: a fraction (-1 when none is known) and a text; false asks to stop.
using ModPrepareProgress = std::function<bool(float fraction, const std::string& text)>;

// The plan resolution builds from the selection for one game and disc. Package pointers belong to
// the manager's catalog and stay valid only while it is unchanged.
struct ModResolution {
    struct Write {
        struct Field {
            uint64_t offset = 0;  // from the write's address
            std::vector<uint8_t> bytes;
        };
        ModPatchTarget target = ModPatchTarget::main_exe;
        uint64_t address = 0;
        std::vector<uint8_t> expected;  // the guard, never empty
        std::vector<uint8_t> replace;   // empty for a sparse write
        std::vector<Field> fields;      // empty for a full write
        std::string package_id;
        std::string feature_id;
    };
    struct Overlay {
        ModPatchTarget target = ModPatchTarget::disc_raw;
        uint64_t offset = 0;
        std::vector<uint8_t> payload;
        std::string sha256;
        std::string expected_sha256;
        std::string package_id;
        std::string feature_id;
    };
    struct DerivedDisc {
        std::string kind;
        std::filesystem::path patch;
        std::string patch_sha256;
        uint64_t output_size = 0;
        std::string output_sha256;
        std::string package_id;
    };
    struct Plugin {
        std::string id;
        std::string package_id;
        std::string feature_id;
        bool netplay_local_view = false;
        bool netplay_input = false;
        bool netplay_host_output = false;
    };
    struct Resource {
        std::string package_id;
        std::string feature_id;
        std::string id;
        std::filesystem::path path;
        std::string format;
        std::string sha256;
        std::shared_ptr<const std::vector<uint8_t>> bytes;  // verified media only; copies share it
    };
    struct Diagnostic {
        std::string message;
        std::string subject;
        std::string package_id;
        std::string feature_id;
        std::string other_package_id;
        std::string other_feature_id;
    };
    struct ImplicitFeature {
        std::string package_id;
        std::string feature_id;
        std::string required_by_package_id;
        std::string required_by_feature_id;
    };

    bool ok = false;
    std::string fingerprint;
    std::vector<const ModPackage*> packages;
    std::vector<Write> writes;
    std::vector<Overlay> overlays;
    std::vector<DerivedDisc> derived_discs;
    std::vector<Plugin> plugins;
    std::vector<Resource> resources;
    std::vector<Diagnostic> diagnostics;
    std::vector<ImplicitFeature> implicit_features;
    std::map<std::string, ModSelection> selections;
    std::vector<std::string> errors;
};

// The catalog of package versions under one mods root, the user's choices and their state file.
// The manager takes no lock; one thread at a time uses it.
struct ModPackageManager {
    ModPackageManager() = default;
    explicit ModPackageManager(std::filesystem::path mods_root);

    // (package id, feature id, resource id) -> default location media preparation generated.
    std::map<std::tuple<std::string, std::string, std::string>, std::filesystem::path> generated_resource_defaults;
    std::filesystem::path root;
    std::vector<std::string> scan_messages;
    std::map<std::string, std::map<std::string, ModPackage>> catalog;  // id -> version -> package
    std::map<std::string, ModSelection> selections;
    std::map<std::string, std::filesystem::path> sources;  // shared source bindings

    // Reads and validates the manifest file at path into package. On failure error (when given)
    // receives "<path>: <reason>" and package holds what was filled before the fault. Reads only
    // the manifest, the payloads of file overlays and the existence of derived-disc deltas.
    static bool read_manifest(const std::filesystem::path& path, ModPackage& package, std::string* error);

    // Re-roots the manager: catalog, choices, sources and generated defaults are emptied;
    // scan_messages stay.
    void set_root(std::filesystem::path mods_root);
    std::filesystem::path installed_root() const;
    std::filesystem::path bundled_root() const;

    // Moves the older "packages" catalog into the installed root; a copy that already exists in
    // either root wins. An incomplete move leaves one line in scan_messages and the old folder.
    void migrate_legacy_root();
    // Adds the <id>/<version> packages under folder. A missing folder adds nothing; one that
    // cannot be listed fails with "cannot scan packages: <reason>" and keeps what was added.
    bool scan_root(const std::filesystem::path& folder, ModPackageOrigin origin, std::string* error);
    // Rebuilds the catalog: legacy migration, then the bundled root, then the installed root,
    // whose copy of a version wins.
    bool scan(std::string* error);

    // Runs the media preparer of every enabled feature of each package selected for game_id whose
    // manifest names one, and records the files they produced as the features' resource paths.
    // One transaction: on failure error gets one message and the selections are unchanged.
    bool prepare_resources(const std::string& game_id, const std::filesystem::path& disc_path,
                           const std::filesystem::path& output_folder, std::string* error, bool alternate,
                           const ModPrepareProgress& progress);

    // Installs the package in the ZIP archive at archive_path as <installed root>/<id>/<version>:
    // it is extracted into a staging folder of its own under <root>/.staging (named after the
    // archive's CRC-32, the process and the attempt),
    // its manifest is validated there, and the folder is published with one rename. On success the
    // package joins the catalog and id and version (when given) receive its identity; on failure
    // error gets one message, the staging folder is gone and nothing else changed. Neither saves
    // the state file nor rescans.
    bool install_archive(const std::filesystem::path& archive_path, std::string* id, std::string* version,
                         std::string* error);
    // Removes the staging folders that installs stopped mid-way left behind (their process is gone);
    // those of installs still running stay. Returns the count.
    int remove_stale_staging();

    // Reads <root>/state.toml into selections and sources (a missing file means no choices). On
    // failure error gets "<path>: <reason>" and what was read before the fault stays.
    bool load_state(std::string* error);
    // Publishes selections and sources as <root>/state.toml in format 2; the old file stays intact
    // until the new one replaces it.
    bool save_state(std::string* error) const;

    // Choice editing. Each setter checks against the selected version's manifest, works on a copy
    // and stores it only when every check passed; otherwise error gets one message and nothing
    // changes.
    bool set_enabled(const std::string& package_id, bool enabled, std::string* error);
    bool select_version(const std::string& package_id, const std::string& version, std::string* error);
    bool set_option(const std::string& package_id, const std::string& option_id, const std::string& value,
                    std::string* error);
    bool set_feature_enabled(const std::string& package_id, const std::string& feature_id, bool enabled,
                             std::string* error);
    bool set_feature_option(const std::string& package_id, const std::string& feature_id,
                            const std::string& option_id, const std::string& value, std::string* error);
    bool set_feature_resource_path(const std::string& package_id, const std::string& feature_id,
                                   const std::string& resource_id, const std::filesystem::path& path,
                                   std::string* error);
    bool set_generated_feature_resource_default(const std::string& package_id, const std::string& feature_id,
                                                const std::string& resource_id, const std::filesystem::path& relative,
                                                std::string* error);

    // Readers; they never fail and answer null, false or empty when there is nothing.
    std::filesystem::path generated_resource_default(const std::string& package_id, const std::string& feature_id,
                                                     const std::string& resource_id) const;
    std::filesystem::path feature_resource_path(const std::string& package_id, const std::string& feature_id,
                                                const std::string& resource_id) const;
    const ModPackage* selected_package(const std::string& package_id) const;
    const ModFeature* selected_feature(const std::string& package_id, const std::string& feature_id) const;
    bool feature_enabled(const std::string& package_id, const std::string& feature_id) const;
    std::string feature_option_value(const std::string& package_id, const std::string& feature_id,
                                     const std::string& option_id) const;
    std::string feature_option_value(const ModResolution& resolution, const std::string& package_id,
                                     const std::string& feature_id, const std::string& option_id) const;

    // The stored selections with every feature that another enabled feature requires switched on.
    // Each list given is appended to; the manager is not changed.
    std::map<std::string, ModSelection> effective_selections(std::vector<ModResolution::ImplicitFeature>* implicit,
                                                             std::vector<ModResolution::Diagnostic>* diagnostics,
                                                             std::vector<std::string>* messages) const;
    // The plan for one game, executable and disc under the current choices (see ModResolution).
    // Bad input never throws: every problem is a message in errors, and the plan is usable only
    // when there is none. omit_prepared leaves out what media preparers produce: resource overlays
    // and the resources of packages that name a preparer. Reads the catalog and the choices and
    // changes neither.
    ModResolution resolve(const std::string& game_id, const std::string& exe_sha256, const std::string& disc_sha256,
                          bool omit_prepared) const;

    // On only because another package requires it (not by its own choice or default).
    bool feature_implicitly_enabled(const std::string& package_id, const std::string& feature_id) const;
    // Ids of stored choices whose package is no longer installed, ascending.
    std::vector<std::string> dormant_selections() const;

    // Deletes one installed version that nothing uses. False with one message and nothing changed
    // when it is in use, bundled or absent.
    bool remove_version(const std::string& package_id, const std::string& version, std::string* error);
};

using ModCatalog = std::map<std::string, std::map<std::string, ModPackage>>;

// Removes developer-channel features and everything that belongs to them. False when no feature
// is left, so the package is not offered at all.
bool strip_developer_features(ModPackage& package);

// The installed version a choice means: exactly its named version, else the highest by
// compare_semver (the first in byte order among equals). Null when there is none.
const ModPackage* find_selected(const ModCatalog& catalog, const std::string& package_id, const ModSelection& selection);

// Semantic-version order (sign only). Pre-release texts compare byte-wise as a whole, so
// "rc.10" sorts before "rc.9"; texts that are not versions compare byte-wise.
int compare_semver(const std::string& a, const std::string& b);

// A TOML basic string for text: quote, backslash, line feed and carriage return escaped, every
// other control byte and DEL as a four-digit unicode escape, so the file always parses again.
std::string quote_toml(const std::string& text);

// "experimental", "developer", or "stable" for every other value.
const char* mod_channel_name(ModChannel channel);
// Exact, case-sensitive channel words; false leaves channel unchanged.
bool mod_channel_from_name(const std::string& name, ModChannel& channel);

}  // namespace VelmoraV4
