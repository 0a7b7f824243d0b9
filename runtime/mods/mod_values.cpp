/*
 * Checks and converts the text that packages and users supply: ids, versions, hex bytes, option
 * values, archive names and file contents. Most functions are independent and report failure
 * through their result. Integer options share one path, in which parse_canonical_int64 admits a
 * single spelling per number and valid_option_value then applies range and step. Constraints use
 * the same parser on values fetched through a callback. File reads go through one bounded reader,
 * and names are checked as text while resolves_inside checks what is really on disk.
 */
#include "psx/mod_values.h"

#include "manifest_keys.h"
#include "psx/hash.h"
#include "psx/host_fs.h"

#include <openssl/evp.h>

#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace VelmoraV4 {

namespace {

constexpr size_t kModIdMaxBytes = 96;
constexpr size_t kArchiveNameMaxBytes = 512;

// The digit test comes first because from_chars alone would accept a minus sign. Leading zeros
// pass, so "007" gives 7; empty or overflowing text fails.
bool ascii_digits_to_int64(std::string_view digits, int64_t& value)
{
    if (digits.empty())
        return false;
    for (char c : digits)
        if (c < '0' || c > '9')
            return false;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return ec == std::errc() && end == digits.data() + digits.size();
}

int hex_nibble(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

// Only lowercase letters, digits and three signs pass, so an id holds no slash and can be joined
// to a feature name with one. The dot rule also shuts out "." and "..", while "a..b" is accepted.
bool valid_mod_id(std::string_view text)
{
    if (text.empty() || text.size() > kModIdMaxBytes || text.front() == '.' || text.back() == '.')
        return false;
    for (char c : text) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
        if (!ok)
            return false;
    }
    return true;
}

bool valid_web_url(std::string_view text)
{
    // Looks at the scheme alone, in lowercase; the rest of the address is not examined.
    return text.starts_with("https://") || text.starts_with("http://");
}

// Every failure returns v, whose fields were never filled, so no half-parsed numbers get out with
// an invalid version.
ModSemver parse_semver(std::string_view text)
{
    ModSemver v;
    std::string_view core = text;
    std::string prerelease;
    // The first hyphen ends the core: "1.2.3-rc-1.2" gives 1, 2, 3 and the prerelease "rc-1.2",
    // whose own dots and hyphens are not looked at.
    if (const size_t hyphen = text.find('-'); hyphen != std::string_view::npos) {
        core = text.substr(0, hyphen);
        prerelease = std::string(text.substr(hyphen + 1));
    }
    const size_t dot1 = core.find('.');
    if (dot1 == std::string_view::npos)
        return v;
    const size_t dot2 = core.find('.', dot1 + 1);
    if (dot2 == std::string_view::npos)
        return v;
    // Anything after PATCH, a lone trailing dot included, makes the version invalid.
    if (core.find('.', dot2 + 1) != std::string_view::npos)
        return v;
    ModSemver parsed;
    if (!ascii_digits_to_int64(core.substr(0, dot1), parsed.major) ||
        !ascii_digits_to_int64(core.substr(dot1 + 1, dot2 - dot1 - 1), parsed.minor) ||
        !ascii_digits_to_int64(core.substr(dot2 + 1), parsed.patch))
        return v;
    parsed.prerelease = std::move(prerelease);
    parsed.valid = true;
    return parsed;
}

bool valid_package_version(std::string_view text)
{
    // parse_semver takes any characters in a prerelease, so a slash or a NUL has to be ruled out
    // here.
    return parse_semver(text).valid && text.find('/') == std::string_view::npos &&
           text.find('\0') == std::string_view::npos;
}

bool parse_hex_bytes(std::string_view text, std::vector<uint8_t>& bytes)
{
    // Separators are dropped before pairing, so they may stand anywhere: "1_2 3F" gives 0x12 and
    // 0x3F. Text without digits succeeds with no bytes.
    std::string digits;
    digits.reserve(text.size());
    for (char c : text) {
        if (c == '_' || c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r')
            continue;
        digits.push_back(c);
    }
    // An odd count fails with the caller's bytes untouched; a bad digit further down leaves them
    // partly filled.
    if (digits.size() % 2 != 0)
        return false;
    bytes.clear();
    bytes.reserve(digits.size() / 2);
    for (size_t i = 0; i < digits.size(); i += 2) {
        const int hi = hex_nibble(digits[i]);
        const int lo = hex_nibble(digits[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        bytes.push_back(uint8_t(hi << 4 | lo));
    }
    return true;
}

// Accepts the form fingerprint_text produces, so digests can be compared as plain strings;
// uppercase digits would never match and are refused.
bool is_lowercase_digest(std::string_view text)
{
    if (text.size() != 64)
        return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

// Names match exactly, and an unknown one leaves encoding as it was.
bool parse_value_encoding(std::string_view text, ModValueEncoding& encoding)
{
    static constexpr std::pair<std::string_view, ModValueEncoding> kNames[] = {
        {"u8", ModValueEncoding::u8},
        {"u16le", ModValueEncoding::u16le},
        {"u32le", ModValueEncoding::u32le},
        {"mips_lui_ori_u32", ModValueEncoding::mips_lui_ori_u32},
    };
    for (const auto& [name, value] : kNames) {
        if (text == name) {
            encoding = value;
            return true;
        }
    }
    return false;
}

uint64_t value_encoding_width(ModValueEncoding encoding)
{
    switch (encoding) {
    case ModValueEncoding::u8: return 1;
    case ModValueEncoding::u16le: return 2;
    case ModValueEncoding::u32le: return 4;
    // The width spans both instructions, although encode_value writes only two bytes in each.
    case ModValueEncoding::mips_lui_ori_u32: return 8;  // a LUI word and an ORI word
    }
    return 0;
}

uint64_t value_encoding_max(ModValueEncoding encoding)
{
    switch (encoding) {
    case ModValueEncoding::u8: return 0xFF;
    case ModValueEncoding::u16le: return 0xFFFF;
    case ModValueEncoding::u32le:
    // The instruction pair carries a full 32-bit value in two halves, hence the same limit as
    // u32le.
    case ModValueEncoding::mips_lui_ori_u32: return 0xFFFFFFFF;
    }
    return 0;
}

// An id is unique only together with its feature. The first match wins, and the pointer leads into
// the package, so it lasts no longer than the package's option list.
const ModOption* find_option(const ModPackage& package, std::string_view feature, std::string_view id)
{
    for (const ModOption& option : package.options)
        if (option.feature == feature && option.id == id)
            return &option;
    return nullptr;
}

const ModResource* find_resource(const ModPackage& package, std::string_view feature, std::string_view id)
{
    for (const ModResource& resource : package.resources)
        if (resource.feature == feature && resource.id == id)
            return &resource;
    return nullptr;
}

bool parse_canonical_int64(std::string_view text, int64_t& value)
{
    int64_t parsed = 0;
    // from_chars stops at the first character it cannot use, so the end is compared as well: "12x"
    // fails.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (ec != std::errc() || end != text.data() + text.size())
        return false;
    // Printing the number again and comparing rejects other spellings such as "007" and "-0". The
    // longest result, the smallest int64, has 20 characters and fits.
    char printed[24];
    const auto out = std::to_chars(printed, printed + sizeof printed, parsed);
    if (std::string_view(printed, size_t(out.ptr - printed)) != text)
        return false;
    value = parsed;
    return true;
}

bool integer_on_grid(int64_t value, int64_t min, int64_t step)
{
    // value >= min here, so the difference is exact in unsigned arithmetic.
    return step > 0 && (uint64_t(value) - uint64_t(min)) % uint64_t(step) == 0;
}

bool valid_option_value(const ModOption& option, std::string_view text)
{
    switch (option.type) {
    case ModOptionType::boolean: return text == "true" || text == "false";
    case ModOptionType::choice:
        for (const ModChoice& choice : option.choices)
            if (choice.value == text)
                return true;
        return false;
    case ModOptionType::integer: {
        int64_t value = 0;
        // The comparison with min has to precede integer_on_grid, which relies on it.
        return parse_canonical_int64(text, value) && value >= option.min && value <= option.max &&
               integer_on_grid(value, option.min, option.step);
    }
    }
    return false;
}

// Comparing neighbours is enough to order the whole list: for nondecreasing, 3, 3, 5 holds and 3,
// 5, 4 fails at its last pair. Fewer than two options hold trivially. An unknown kind fails
// without a reason.
bool constraint_satisfied(const ModPackage& package, const ModConstraint& constraint,
                          const std::function<std::string(const std::string&)>& value_of, std::string* reason)
{
    if (constraint.kind != ModConstraintKind::ordered_integer)
        return false;
    const auto label_of = [&](const std::string& id) {
        const ModOption* option = find_option(package, constraint.feature, id);
        // Falls back to the id, so a message can still name an option that the feature lacks.
        return option ? option->label : id;
    };
    for (size_t i = 1; i < constraint.options.size(); ++i) {
        const std::string& first = constraint.options[i - 1];
        const std::string& second = constraint.options[i];
        int64_t a = 0;
        int64_t b = 0;
        if (!parse_canonical_int64(value_of(first), a) || !parse_canonical_int64(value_of(second), b)) {
            if (reason)
                *reason = "constraint references a non-integer value";
            return false;
        }
        const bool nondecreasing = constraint.direction == ModConstraintDirection::nondecreasing;
        if (nondecreasing ? a > b : a < b) {
            if (reason)
                *reason = label_of(first) +
                          (nondecreasing ? " must be less than or equal to " : " must be greater than or equal to ") +
                          label_of(second);
            return false;
        }
    }
    return true;
}

RegularFileRead read_regular_file(const fs::path& path, uint64_t max_bytes, std::vector<uint8_t>& bytes)
{
    // Only regular files are opened: a FIFO or device named by a package would block or never end.
    const int fd = host_fs_open_regular(path.c_str());
    if (fd < 0)
        return RegularFileRead::cannot_open;
    struct stat st;
    // The size comes from the open descriptor, so it belongs to the file being read even if the
    // path changes meanwhile. Testing it before the resize bounds the memory taken.
    if (::fstat(fd, &st) != 0 || st.st_size < 0 || uint64_t(st.st_size) > max_bytes) {
        ::close(fd);
        return RegularFileRead::too_large;
    }
    bytes.resize(size_t(st.st_size));
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        // A read broken off by a signal is repeated; a real error or an early end leaves the loop.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += size_t(n);
    }
    ::close(fd);
    // A file that shrank after the size was taken counts as unreadable, and what it gained since
    // is not read. An empty file is ok.
    return done == bytes.size() ? RegularFileRead::ok : RegularFileRead::cannot_read;
}

bool read_file(const fs::path& path, std::vector<uint8_t>& bytes, std::string* error)
{
    const RegularFileRead result = read_regular_file(path, kModReadFileMaxBytes, bytes);
    // The message is written only on failure, so a caller's error text survives a successful read.
    if (result != RegularFileRead::ok && error) {
        switch (result) {
        case RegularFileRead::cannot_open: *error = "cannot open " + path.string(); break;
        case RegularFileRead::too_large: *error = "archive is too large"; break;
        default: *error = "cannot read " + path.string(); break;
        }
    }
    return result == RegularFileRead::ok;
}

bool safe_archive_name(std::string_view name)
{
    if (name.empty() || name.size() > kArchiveNameMaxBytes)
        return false;
    // The file system would see only the part before a NUL, not the name that was checked.
    if (name.find('\0') != std::string_view::npos)
        return false;
    if (name.front() == '/' || name.front() == '\\')
        return false;
    const bool letter = (name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z');
    if (name.size() >= 2 && letter && name[1] == ':')
        return false;
    // Normalising first lets "a/../b" through as "b", while "a/../../b" becomes "../b" and is
    // refused. A trailing slash leaves an empty last element, which is refused too.
    const fs::path normal = fs::path(std::string(name)).lexically_normal();
    for (const fs::path& element : normal) {
        const std::string& part = element.native();
        if (part.empty() || part == "." || part == "..")
            return false;
    }
    return true;
}

bool resolves_inside(const fs::path& folder, const fs::path& path)
{
    // Two codes are needed because a successful second call would clear the error of the first.
    std::error_code ec, ec2;
    const fs::path inside = fs::canonical(path, ec);
    const fs::path root = fs::canonical(folder, ec2);
    if (ec || ec2)
        return false;
    // Both paths have to exist and have their links resolved by now. Comparing elements, not
    // characters, keeps /m/ab out of /m/a, since it comes out as "../ab". The folder itself gives
    // "." and counts as inside.
    const fs::path relative = inside.lexically_relative(root);
    return !relative.empty() && !relative.is_absolute() && *relative.begin() != "..";
}

std::string fingerprint_text(std::string_view text)
{
    // OpenSSL's SHA-256 is several times faster than the built-in one, which stands in wherever
    // OpenSSL cannot give a digest. Resolution hashes every overlay payload with it.
    uint8_t digest[32];
    unsigned int length = 0;
    if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1 || length != 32)
        psx_sha256_compute(text.data(), text.size(), digest);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out(64, '0');
    for (size_t i = 0; i < 32; ++i) {
        // High nibble first, so byte 0x0F is written as "0f".
        out[2 * i] = kHex[digest[i] >> 4];
        out[2 * i + 1] = kHex[digest[i] & 15];
    }
    return out;
}

}  // namespace VelmoraV4
