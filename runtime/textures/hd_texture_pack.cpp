// Where a pack is found, how its files name keys, the scan into entries and the pack's identity.
#include <algorithm>
#include <bit>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "hd_texture_pack_internal.h"
#include "psx/hash.h"

namespace fs = std::filesystem;

namespace {

// "-texture-replacements", the suffix that names the replacement folder beside Hashes.ini.
constexpr std::string_view kReplacementSuffix = "-texture-replacements";

// The two numbers read from a file name or an ini key. Both callers of the parser hand them to
// hdpack::make_key, which puts upload_crc in the high 32 bits and clut_crc in the low ones.
struct KeyText {
    uint32_t upload_crc;
    uint32_t clut_crc;
};

bool parse_hex_part(std::string_view text, uint32_t& value)
{
    // Eight digits fill 32 bits; a ninth would push the first one out of v, so longer text is
    // refused instead of being cut. Empty text is refused too, which rejects "-5" and "5-".
    if (text.empty() || text.size() > 8)
        return false;
    uint32_t v = 0;
    for (char c : text) {
        uint32_t digit;
        if (c >= '0' && c <= '9')
            digit = uint32_t(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = uint32_t(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = uint32_t(c - 'A' + 10);
        else
            return false;
        // Each digit moves the earlier ones up by four bits: "1aF" goes 0x1, 0x1A, 0x1AF. Leading
        // zeros change nothing, so "1" and "00000001" give the same number.
        v = (v << 4) | digit;
    }
    // Written after the last digit has passed, so the caller's value stays as it was when the text
    // is refused.
    value = v;
    return true;
}

// "<upload crc>-<clut crc>", each 1 to 8 hexadecimal digits of either case.
std::optional<KeyText> parse_key_text(std::string_view text)
{
    const size_t dash = text.find('-');
    // Exactly one dash is accepted: "12ab-34" passes, while "12ab" and "1-2-3" do not.
    if (dash == std::string_view::npos || text.find('-', dash + 1) != std::string_view::npos)
        return std::nullopt;
    KeyText key{};
    if (!parse_hex_part(text.substr(0, dash), key.upload_crc) || !parse_hex_part(text.substr(dash + 1), key.clut_crc))
        return std::nullopt;
    return key;
}

std::string lower_ascii(std::string text)
{
    // tolower takes an int that must fit unsigned char; without the cast a byte above 0x7F could
    // arrive negative, which is undefined.
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Only the name decides: a ".png" extension of any case and a stem that is key text.
std::optional<KeyText> parse_png_filename(const fs::path& name)
{
    if (lower_ascii(name.extension().string()) != ".png")
        return std::nullopt;
    // stem() drops just the last extension, so "1-2.x.png" leaves "1-2.x" and fails on the dot.
    // The file type is not looked at here; the scans in build_pack test that separately.
    return parse_key_text(name.stem().string());
}

bool is_space(char c)
{
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

std::string_view trim(std::string_view text)
{
    // The view is narrowed in place and nothing is copied, so the result is valid only while the
    // text behind it lives. Text of nothing but spaces becomes empty.
    while (!text.empty() && is_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_space(text.back()))
        text.remove_suffix(1);
    return text;
}

// Key to value over all sections; later lines replace earlier ones. Unreadable files give nothing.
std::unordered_map<uint64_t, std::string> read_hashes_ini(const fs::path& path)
{
    std::unordered_map<uint64_t, std::string> table;
    std::ifstream in(path);
    // A missing ini is no error: the table stays empty and the pack is built with empty values.
    if (!in)
        return table;
    std::string line;
    while (std::getline(in, line)) {
        // getline strips the newline but leaves the carriage return of a CRLF file when no
        // conversion takes place.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const std::string_view text = trim(line);
        if (text.empty() || text.front() == '#' || text.front() == '[')
            continue;
        // The first '=' splits the line, so a value may hold further ones: "1-2=a=b" gives the
        // value "a=b".
        const size_t eq = text.find('=');
        if (eq == std::string_view::npos)
            continue;
        const std::optional<KeyText> key = parse_key_text(trim(text.substr(0, eq)));
        const std::string_view value = trim(text.substr(eq + 1));
        // A line with a bad key or no value is skipped, and it does not remove a value that an
        // earlier line gave for the same key.
        if (!key || value.empty())
            continue;
        table[hdpack::make_key(key->upload_crc, key->clut_crc)] = std::string(value);
    }
    return table;
}

bool regular_file_at(const fs::path& path)
{
    // The error_code overload reports failure as false instead of throwing, so a path that can't
    // be examined counts as not being a file.
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

void write_error(char* error, size_t error_size, const char* message)
{
    if (!error || error_size == 0)
        return;
    // Keeps one byte for the terminator. With error_size 8 and a 14-character message, 7
    // characters are copied and error[7] becomes the end.
    const size_t n = std::min(std::strlen(message), error_size - 1);
    std::memcpy(error, message, n);
    error[n] = '\0';
}

// 32-bit FNV-1a over the sorted keys, each as 8 bytes low byte first; never 0.
uint32_t compute_identity(const HdTexturePack& pack)
{
    // An unordered_map has no fixed order, so the keys are sorted first; otherwise the same pack
    // could hash differently from run to run. Ambiguous keys take part because they stay in
    // entries, while paths and ini values do not.
    std::vector<uint64_t> keys;
    keys.reserve(pack.entries.size());
    for (const auto& [key, entry] : pack.entries)
        keys.push_back(key);
    std::sort(keys.begin(), keys.end());
    uint32_t hash = 0x811C9DC5u;
    for (uint64_t key : keys) {
        for (int i = 0; i < 8; ++i) {
            hash ^= uint32_t((key >> (8 * i)) & 0xFF);
            hash *= 0x01000193u;
        }
    }
    // hd_texture_pack_identity returns 0 for a null pack, so a hash that happens to be 0 is moved
    // to 1 to keep the two apart.
    return hash == 0 ? 1 : hash;
}

// Builds the pack or returns the reason; exceptions are the caller's.
const char* build_pack(const char* root_arg, std::unique_ptr<HdTexturePack>& out)
{
    std::string root_text = root_arg ? root_arg : "";
    // A null or empty argument falls back to the environment variable; a non-empty argument takes
    // precedence over it.
    if (root_text.empty()) {
        const char* env = std::getenv("VELMORA_HD_TEXTURE_ROOT");
        if (!env || !*env)
            return "HD asset root is unset (VELMORA_HD_TEXTURE_ROOT)";
        root_text = env;
    }

    std::error_code ec;
    fs::path root = fs::absolute(fs::path(root_text), ec);
    if (ec)
        return "HD asset root is not a directory";
    root = root.lexically_normal();
    // "/a/b/" normalises to "/a/b/": drop the empty last element so that the parent is "/a".
    if (!root.has_filename() && root.has_relative_path())
        root = root.parent_path();
    if (!fs::is_directory(root, ec))
        return "HD asset root is not a directory";

    // Chooses between two layouts. One PNG named by a key directly in root makes root itself the
    // replacement folder; otherwise root must hold Hashes.ini and a suffixed subfolder. One match
    // settles it, so the loop stops there.
    bool root_has_png = false;
    {
        fs::directory_iterator it(root, ec);
        for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
            std::error_code type_ec;
            const bool regular = it->is_regular_file(type_ec);
            if (type_ec)
                break;
            if (regular && parse_png_filename(it->path().filename())) {
                root_has_png = true;
                break;
            }
        }
    }

    fs::path replacement_dir;
    fs::path hashes_ini;
    if (root_has_png) {
        replacement_dir = root;
        hashes_ini = root / "Hashes.ini";
        // In this layout the ini may lie beside the PNGs or one level up, with the nearer one
        // preferred. If neither exists, read_hashes_ini returns an empty table.
        if (!regular_file_at(hashes_ini))
            hashes_ini = root.parent_path() / "Hashes.ini";
    } else {
        hashes_ini = root / "Hashes.ini";
        if (!regular_file_at(hashes_ini))
            return "no numeric PNGs or Hashes.ini + replacement directory found";
        std::vector<fs::path> matches;
        std::error_code dir_ec;
        fs::directory_iterator it(root, dir_ec);
        for (; !dir_ec && it != fs::directory_iterator(); it.increment(dir_ec)) {
            std::error_code type_ec;
            if (!it->is_directory(type_ec) || type_ec)
                continue;
            const std::string name = lower_ascii(it->path().filename().string());
            // The name was lowered first, so the suffix matches in any case. The length test keeps
            // the subtraction in compare from wrapping for names shorter than the suffix.
            if (name.size() >= kReplacementSuffix.size() &&
                name.compare(name.size() - kReplacementSuffix.size(), kReplacementSuffix.size(), kReplacementSuffix) == 0)
                matches.push_back(it->path());
        }
        std::sort(matches.begin(), matches.end());
        // With two candidates there is no rule to prefer one, so the pack is refused rather than
        // picked by directory order.
        if (matches.size() != 1)
            return "pack root must contain exactly one *-texture-replacements directory";
        replacement_dir = matches.front();
    }

    auto pack = std::make_unique<HdTexturePack>();
    pack->root = root.string();
    pack->replacement_dir = replacement_dir.lexically_normal().string();

    const std::unordered_map<uint64_t, std::string> values = read_hashes_ini(hashes_ini);
    pack->hashes_ini_keys = values.size();

    std::vector<fs::path> files;
    {
        std::error_code scan_ec;
        fs::directory_iterator it(replacement_dir, scan_ec);
        for (; !scan_ec && it != fs::directory_iterator(); it.increment(scan_ec)) {
            std::error_code type_ec;
            const bool regular = it->is_regular_file(type_ec);
            if (!type_ec && regular && parse_png_filename(it->path().filename()))
                files.push_back(it->path());
        }
        // A listing that broke off would give a pack with missing keys and a different identity,
        // so the whole build fails.
        if (scan_ec)
            return "failed to scan replacement directory";
    }
    if (files.empty())
        return "replacement directory has no numeric PNGs";
    // Directory order is unspecified. Sorting makes the first file of each key, whose path the
    // entry keeps, the same on each run.
    std::sort(files.begin(), files.end());

    for (const fs::path& file : files) {
        ++pack->png_files;
        // The dereference relies on the scan above, which kept just those names that parse.
        const KeyText key = *parse_png_filename(file.filename());
        const uint64_t full = hdpack::make_key(key.upload_crc, key.clut_crc);
        auto found = pack->entries.find(full);
        // Different names can give one key: "1-2.png" and "00000001-2.png" both do. The entry is
        // then marked, and the flag test counts the key once however many files share it, whereas
        // png_files counts each file.
        if (found != pack->entries.end()) {
            if (!found->second.ambiguous) {
                found->second.ambiguous = true;
                ++pack->ambiguous_keys;
            }
            continue;
        }
        hdpack::EntryRecord entry{key.upload_crc, key.clut_crc, file.lexically_normal().string(), {}, false};
        if (auto value = values.find(full); value != values.end())
            entry.value = value->second;
        pack->entries.emplace(full, std::move(entry));
        // Entered for a key's first file and not taken back when the key turns ambiguous, so
        // hd_texture_pack_has_texture can say 1 where a lookup says 2.
        pack->upload_crcs.insert(key.upload_crc);
    }
    pack->identity = compute_identity(*pack);
    out = std::move(pack);
    return nullptr;
}

}  // namespace

extern "C" {

int hd_texture_pack_create(const char* root, HdTexturePack** out_pack, char* error, size_t error_size)
{
    // Both outputs are cleared before anything can fail, so a caller that ignores the result finds
    // a null pack and not an old pointer.
    if (out_pack)
        *out_pack = nullptr;
    if (error && error_size)
        error[0] = '\0';
    if (!out_pack) {
        write_error(error, error_size, "out_pack is null");
        return 0;
    }
    // Filesystem calls without an error_code and allocations can throw. The exception must not
    // cross the C interface, so its text becomes the error message.
    try {
        std::unique_ptr<HdTexturePack> pack;
        if (const char* reason = build_pack(root, pack)) {
            write_error(error, error_size, reason);
            return 0;
        }
        *out_pack = pack.release();
        return 1;
    } catch (const std::exception& e) {
        write_error(error, error_size, e.what());
        return 0;
    }
}

void hd_texture_pack_destroy(HdTexturePack* pack)
{
    // Deleting null does nothing. The strings handed out by hd_texture_pack_get_info and
    // hd_texture_pack_lookup belong to the pack and end with it.
    delete pack;
}

void hd_texture_pack_get_info(const HdTexturePack* pack, HdTexturePackInfo* info)
{
    if (!info)
        return;
    *info = {};
    if (!pack)
        return;
    info->root = pack->root.c_str();
    info->replacement_dir = pack->replacement_dir.c_str();
    info->png_files = pack->png_files;
    // entries holds ambiguous keys as well, so they are subtracted: three files with keys A, A and
    // B give png_files 3, unique_keys 1 and ambiguous_keys 1.
    info->unique_keys = pack->entries.size() - pack->ambiguous_keys;
    info->ambiguous_keys = pack->ambiguous_keys;
    info->hashes_ini_keys = pack->hashes_ini_keys;
}

uint32_t hd_texture_pack_identity(const HdTexturePack* pack)
{
    return pack ? pack->identity : 0;
}

int hd_texture_pack_lookup(const HdTexturePack* pack, uint32_t upload_crc, uint32_t clut_crc, HdTexturePackEntry* entry)
{
    // Cleared up front, so the entry carries no stale pointers when the result is -1 (null pack),
    // 0 (no such key) or 2 (ambiguous key).
    if (entry)
        *entry = {};
    if (!pack)
        return -1;
    const auto found = pack->entries.find(hdpack::make_key(upload_crc, clut_crc));
    if (found == pack->entries.end())
        return 0;
    if (found->second.ambiguous)
        return 2;
    // A null entry turns the call into a plain test for the key.
    if (!entry)
        return 1;
    entry->upload_crc = found->second.upload_crc;
    entry->clut_crc = found->second.clut_crc;
    entry->path = found->second.path.c_str();
    entry->value = found->second.value.c_str();
    return 1;
}

int hd_texture_pack_has_texture(const HdTexturePack* pack, uint32_t upload_crc)
{
    return pack && pack->upload_crcs.count(upload_crc) ? 1 : 0;
}

uint32_t hd_texture_crc32_words_le(const uint16_t* words, size_t count)
{
    if (!words || count == 0)
        return 0;
    // Here the words already lie in memory low byte first and can be hashed as they are. The other
    // branch splits them by hand: 0x1234 is fed as 0x34, 0x12.
    if constexpr (std::endian::native == std::endian::little) {
        return crc32_compute(words, count * 2);
    } else {
        uint32_t crc = 0xFFFFFFFFu;
        for (size_t i = 0; i < count; ++i) {
            const uint8_t bytes[2] = {uint8_t(words[i] & 0xFF), uint8_t(words[i] >> 8)};
            crc = crc32_update(crc, bytes, 2);
        }
        return ~crc;
    }
}

uint32_t hd_texture_hash_clut(const uint16_t* vram, size_t vram_words, uint16_t clut_x, uint16_t clut_y, uint8_t mode)
{
    // The buffer must cover the whole VRAM because any row may be selected. Modes other than 0 and
    // 1 give 0.
    if ((mode != 0 && mode != 1) || !vram || vram_words < hdpack::kVramWords)
        return 0;
    const uint32_t count = mode == 0 ? 16 : 256;
    // Masking works because the sizes are powers of two; clut_y 513 selects row 1.
    const uint16_t* row = vram + size_t(clut_y & (hdpack::kVramHeight - 1)) * hdpack::kVramWidth;
    const uint32_t x = clut_x & (hdpack::kVramWidth - 1);
    // A CLUT running past the right edge continues at column 0 of the same row.
    uint16_t entries[256];
    // With clut_x 1020 and 16 entries, i = 0 to 3 reads columns 1020 to 1023 and i = 4 to 15 reads
    // columns 0 to 11. The copy makes them contiguous for the hash.
    for (uint32_t i = 0; i < count; ++i)
        entries[i] = row[(x + i) & (hdpack::kVramWidth - 1)];
    return hd_texture_crc32_words_le(entries, count);
}

}  // extern "C"
