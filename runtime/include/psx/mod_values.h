// Rules for single values of mod manifests, shared by the manifest reader, the selection model and
// the resolver. Plain functions without state; they report faults by their result.
#pragma once

#include "psx/mod_package.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace VelmoraV4 {

// Largest file read_file accepts (256 MiB).
constexpr uint64_t kModReadFileMaxBytes = 268435456;
// Largest verified media resource (512 MiB).
constexpr uint64_t kModVerifiedMediaMaxBytes = 536870912;

struct ModSemver {
    int64_t major = 0;
    int64_t minor = 0;
    int64_t patch = 0;
    std::string prerelease;
    bool valid = false;
};

// 1 to 96 bytes of a-z, 0-9, '-', '.', '_', neither first nor last a dot.
bool valid_mod_id(std::string_view text);
// Begins with "https://" or "http://"; nothing after the prefix is examined.
bool valid_web_url(std::string_view text);
// MAJOR.MINOR.PATCH with an optional "-" and any pre-release text after it.
ModSemver parse_semver(std::string_view text);
// A package version: a valid semantic version that can also name a folder (packages are stored
// under <id>/<version>), so no '/' and no NUL anywhere in it.
bool valid_package_version(std::string_view text);
// Hex byte pairs; underscores and white space are dropped first. On failure bytes is unchanged
// for an odd digit count, and holds the pairs before the bad one otherwise.
bool parse_hex_bytes(std::string_view text, std::vector<uint8_t>& bytes);
// Exactly 64 characters of 0-9 and a-f.
bool is_lowercase_digest(std::string_view text);

bool parse_value_encoding(std::string_view text, ModValueEncoding& encoding);
// Bytes of the guard range the encoding spans, and the largest value it encodes.
uint64_t value_encoding_width(ModValueEncoding encoding);
uint64_t value_encoding_max(ModValueEncoding encoding);

// The first option (resource) of the package with that feature and id, or null.
const ModOption* find_option(const ModPackage& package, std::string_view feature, std::string_view id);
const ModResource* find_resource(const ModPackage& package, std::string_view feature, std::string_view id);

// A decimal int64 written exactly as the program prints it: optional '-', no '+', no leading
// zeros, no blanks, no "-0".
bool parse_canonical_int64(std::string_view text, int64_t& value);
// Whether the option can take the value text.
bool valid_option_value(const ModOption& option, std::string_view text);

// The ordered-integer check of an ordered_integer constraint over the texts value_of gives for
// its option ids; reason (when given) is written only on false.
bool constraint_satisfied(const ModPackage& package, const ModConstraint& constraint,
                          const std::function<std::string(const std::string&)>& value_of, std::string* reason);

// Reads the whole regular file at path, at most kModReadFileMaxBytes. Messages: "cannot open
// <path>", "archive is too large", "cannot read <path>".
bool read_file(const std::filesystem::path& path, std::vector<uint8_t>& bytes, std::string* error);

// A package-relative name that stays inside the package folder once joined to it.
bool safe_archive_name(std::string_view name);

// The file at path, with every link on the way resolved, lies inside folder (also resolved).
// False when either cannot be resolved.
bool resolves_inside(const std::filesystem::path& folder, const std::filesystem::path& path);

// SHA-256 of the bytes as 64 lowercase hex digits.
std::string fingerprint_text(std::string_view text);

}  // namespace VelmoraV4
