// Creation of the content-hashed pack: folders, the bounded scan of replacement images, config.yaml.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "duck_texture_pack_internal.h"

namespace fs = std::filesystem;

namespace {

// Builds a texture pack from a folder: it indexes the replacement images on disk, applies
// config.yaml and hands the result out through a C interface that turns exceptions into an error
// text. create() resolves the folders, then runs scan() before read_config(), so files on disk
// claim their names first and aliases fill what is left. Both routes end in add_entry(), which
// keeps the entry list, the name map and the hash indexes in step. Problems that stop the build
// are thrown, while a bad file name or setting becomes a note and the build goes on.
constexpr uint64_t kMaxScanEntries = 1048576;
constexpr size_t kMaxFiles = 262144;
constexpr size_t kMaxEntries = 262144;
constexpr int kMaxDepth = 16;
constexpr uintmax_t kMaxConfigBytes = 1048576;
constexpr size_t kMaxConfigLine = 4096;
constexpr uint32_t kMaxHashCacheEntries = 4096;
constexpr uint64_t kMiB = 1ull << 20;

// Thrown when the build cannot continue; its text reaches the caller's buffer through the
// std::exception handler in duck_texture_pack_create.
struct CreateError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Cuts the text to size - 1 bytes and ends it with a NUL: with size 5, "texture" becomes "text". A
// null buffer or a zero size writes nothing, so error output is optional for callers.
void set_text(char* buffer, size_t size, std::string_view text)
{
    if (!buffer || size == 0) return;
    size_t n = std::min(text.size(), size - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

std::string_view trim(std::string_view t)
{
    const char* ws = " \t\r\n";
    size_t b = t.find_first_not_of(ws);
    // Blank text ends here, so the search from the back is sure to find a character.
    if (b == std::string_view::npos) return {};
    return t.substr(b, t.find_last_not_of(ws) - b + 1);
}

// Text inside a matching pair of quotes comes back as written, so "a #b" keeps its #. Unquoted
// text ends before the first space followed by #: 16 # wide gives 16. The result is a view into
// the argument's characters, which must outlive it.
std::string_view unquote(std::string_view t)
{
    t = trim(t);
    if (t.size() >= 2 && ((t.front() == '"' && t.back() == '"') || (t.front() == '\'' && t.back() == '\'')))
        return t.substr(1, t.size() - 2);
    size_t comment = t.find(" #");
    if (comment != std::string_view::npos) t = trim(t.substr(0, comment));
    return t;
}

// Succeeds when the whole text is a decimal number in range: for uint16_t, 65535 passes, while
// 65536, 12px, +5 and an empty text fail. On failure out keeps its value, so the setting behind it
// stays as it was.
template <typename T>
bool number(std::string_view text, T& out)
{
    if (text.empty() || text.front() == '+' || text.front() == '-') return false;
    T value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return false;
    out = value;
    return true;
}

// Changes ASCII letters and leaves other bytes alone, so the result does not depend on the locale.
std::string lower(std::string_view t)
{
    std::string s(t);
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

bool starts_with_prefix(std::string_view name)
{
    return name.starts_with("texupload-") || name.starts_with("texpage-") || name.starts_with("vram-write-");
}

// Registers one image under the canonical name of its key. When two files share that name, the
// first stays and is flagged ambiguous, and later ones are dropped.
void add_entry(DuckTexturePack& pack, const DuckTextureKey& key, const fs::path& path)
{
    std::string name = duck::stem(key);
    auto found = pack.names.find(name);
    if (found != pack.names.end()) {
        duck::Entry& first = pack.entries[found->second];
        // The count rises on the second file of a name but not on the third, so it counts names,
        // not files.
        if (!first.ambiguous) {
            first.ambiguous = true;
            pack.ambiguous_count++;
        }
        return;
    }
    // Tested after the duplicate check, so a repeated name does not fail a full pack. The limit
    // also keeps the index well within 32 bits.
    if (pack.entries.size() >= kMaxEntries) throw CreateError("texture replacement entry limit (262144) exceeded");
    uint32_t index = static_cast<uint32_t>(pack.entries.size());
    pack.names.emplace(std::move(name), index);
    if (key.texpage) {
        // Packs the rectangle into one map key, 16 bits per field. Offset (64, 0) with size 128 x
        // 256 gives 64 << 48 | 128 << 16 | 256; fields must stay below 65536 or they would run
        // into each other.
        uint64_t region = (uint64_t(key.offset_x) << 48) | (uint64_t(key.offset_y) << 32) |
                          (uint64_t(key.width) << 16) | key.height;
        duck::PageGroup& group = pack.page_index[key.format][region];
        // by_hash is empty just after page_index created the group, since each pass adds a hash
        // further down; the rectangle is therefore stored once per region.
        if (group.by_hash.empty()) {
            group.by_hash.max_load_factor(1.0f);
            group.offset_x = key.offset_x;
            group.offset_y = key.offset_y;
            group.width = key.width;
            group.height = key.height;
        }
        group.by_hash[key.hash].push_back(index);
    } else {
        pack.upload_index[key.format][key.hash].push_back(index);
    }
    std::u8string utf8 = path.u8string();
    // The name map and the hash lists already hold index, so the entry has to land at exactly that
    // position.
    pack.entries.push_back(duck::Entry{key, std::string(utf8.begin(), utf8.end()), false});
}

// Collects the paths first and registers them afterwards in sorted order: directory iteration has
// no specified order, and add_entry keeps the first file of a name.
void scan(DuckTexturePack& pack, const fs::path& dir)
{
    std::error_code ec;
    fs::file_status st = fs::status(dir, ec);
    if (ec && st.type() != fs::file_type::not_found)
        throw CreateError("cannot inspect replacement directory: " + ec.message());
    // A missing directory is no error; the pack simply gets no scanned entries.
    if (!fs::is_directory(st)) return;

    std::vector<fs::path> files;
    fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
    if (ec) throw CreateError("cannot scan replacement directory: " + ec.message());
    uint64_t visited = 0;
    // A failed increment sets ec and turns the iterator into the end iterator, so the loop stops
    // by itself and the check after it reports the error.
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;
        // Folders and unrelated files count too, which bounds the work even when few images match.
        if (++visited > kMaxScanEntries) throw CreateError("texture replacement directory scan limit exceeded");
        const fs::directory_entry& entry = *it;
        // Entries directly in the directory have depth 0, so depths 0 to 15 are considered. Each
        // entry met at depth 16 adds a note and is not entered.
        if (it.depth() >= kMaxDepth) {
            pack.note("replacement nesting exceeds 16 levels");
            it.disable_recursion_pending();
            continue;
        }
        // Kept apart from ec, which the loop tests: an entry whose type cannot be read is skipped
        // instead of ending the scan.
        std::error_code sec;
        // Directory symlinks are not entered (the iterator does not follow them), so loops cannot form.
        if (!entry.is_regular_file(sec)) continue;
        std::string name = entry.path().filename().string();
        // Other files are passed over silently; notes are kept for files that carry a texture
        // prefix but fail a later test.
        if (!starts_with_prefix(name)) continue;
        if (!duck::image_extension(name)) {
            pack.note("unsupported replacement image format");
            continue;
        }
        if (files.size() >= kMaxFiles) throw CreateError("texture replacement file limit (262144) exceeded");
        files.push_back(entry.path());
    }
    if (ec) throw CreateError("cannot scan replacement directory: " + ec.message());

    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
        DuckTextureKey key{};
        if (duck_texture_parse_name(file.filename().c_str(), &key)) add_entry(pack, key, file);
        else pack.note("invalid or unsupported replacement filename");
    }
}

bool is_block_marker(std::string_view v)
{
    return v == "|" || v == "|-" || v == ">" || v == ">-";
}

// Tries the integer table, then the switches, then the cache limits; option names must match
// exactly, case included. A value that does not parse leaves the field unchanged and adds a note.
void apply_setting(DuckTexturePack& pack, const std::string& key, std::string_view value)
{
    struct Int {
        const char* name;
        uint16_t DuckTextureConfig::*field;
    };
    static constexpr Int kInts[] = {
        {"MaxVRAMWriteSplits", &DuckTextureConfig::max_vram_write_splits},
        {"MaxVRAMWriteCoalesceWidth", &DuckTextureConfig::max_vram_write_coalesce_width},
        {"MaxVRAMWriteCoalesceHeight", &DuckTextureConfig::max_vram_write_coalesce_height},
        {"DumpTextureWidthThreshold", &DuckTextureConfig::dump_texture_width_threshold},
        {"DumpTextureHeightThreshold", &DuckTextureConfig::dump_texture_height_threshold},
        {"DumpVRAMWriteWidthThreshold", &DuckTextureConfig::dump_vram_write_width_threshold},
        {"DumpVRAMWriteHeightThreshold", &DuckTextureConfig::dump_vram_write_height_threshold},
    };
    struct Switch {
        const char* name;
        uint8_t DuckTextureConfig::*field;
    };
    static constexpr Switch kSwitches[] = {
        {"DumpTexturePages", &DuckTextureConfig::dump_texture_pages},
        {"DumpFullTexturePages", &DuckTextureConfig::dump_full_texture_pages},
        {"DumpTextureForceAlphaChannel", &DuckTextureConfig::dump_texture_force_alpha_channel},
        {"DumpVRAMWriteForceAlphaChannel", &DuckTextureConfig::dump_vram_write_force_alpha_channel},
        {"DumpC16Textures", &DuckTextureConfig::dump_c16_textures},
        {"ReducePaletteRange", &DuckTextureConfig::reduce_palette_range},
        {"ConvertCopiesToWrites", &DuckTextureConfig::convert_copies_to_writes},
        {"ReplacementScaleLinearFilter", &DuckTextureConfig::replacement_scale_linear_filter},
    };
    for (const Int& i : kInts) {
        if (key != i.name) continue;
        uint16_t v = 0;
        if (number(value, v)) pack.config.*i.field = v;
        else pack.note("invalid config.yaml integer: " + key);
        return;
    }
    for (const Switch& s : kSwitches) {
        if (key != s.name) continue;
        std::string v = lower(value);
        if (v == "1" || v == "true" || v == "yes" || v == "on") pack.config.*s.field = 1;
        else if (v == "0" || v == "false" || v == "no" || v == "off") pack.config.*s.field = 0;
        else pack.note("invalid config.yaml boolean: " + key);
        return;
    }
    if (key == "MaxHashCacheEntries" || key == "MaxHashCacheVRAMUsageMB" || key == "MaxReplacementCacheVRAMUsage") {
        uint32_t n = 0;
        if (!number(value, n)) {
            pack.note("invalid config.yaml cache limit: " + key);
        } else if (key == "MaxHashCacheEntries") {
            pack.max_hash_cache_entries = std::min(n, kMaxHashCacheEntries);
        } else {
            // Both memory limits are given in MiB and capped at 64: 16 gives 16777216 bytes, 100
            // gives 67108864.
            uint64_t bytes = n < 64 ? n * kMiB : 64 * kMiB;
            (key == "MaxHashCacheVRAMUsageMB" ? pack.max_hash_cache_vram_usage
                                              : pack.max_replacement_cache_vram_usage) = bytes;
        }
        return;
    }
    pack.note("unsupported config.yaml option: " + key);
}

// Judges the text of the path without touching the disk. Parts are compared whole, so a/../b is
// refused while a folder named ..a is allowed.
bool alias_path_ok(const fs::path& p)
{
    if (p.empty() || p.is_absolute() || p.has_root_name() || p.has_root_directory()) return false;
    for (const fs::path& part : p)
        if (part == "..") return false;
    return duck::image_extension(p.filename().string());
}

void add_alias(DuckTexturePack& pack, const fs::path& replacements, const std::string& key_text,
               std::string_view value)
{
    DuckTextureKey key{};
    if (!duck_texture_parse_name(key_text.c_str(), &key)) {
        pack.note("invalid alias key");
        return;
    }
    // The bytes from config.yaml are taken as UTF-8, whatever the platform's narrow encoding is.
    fs::path rel{std::u8string(reinterpret_cast<const char8_t*>(value.data()), value.size())};
    if (!alias_path_ok(rel)) {
        pack.note("unsupported alias path");
        return;
    }
    fs::path target = replacements / rel;
    std::error_code ec;
    if (!fs::is_regular_file(target, ec)) {
        pack.note("alias target missing");
        return;
    }
    // A scanned file or an earlier alias of this name wins quietly; going on to add_entry would
    // flag that entry as ambiguous.
    if (pack.names.count(duck::stem(key))) return;
    add_entry(pack, key, target);
}

// Reads a small subset of YAML: unindented settings and one level of indented entries under
// Aliases. A line that cannot be used costs a note, not the pack, and a missing file leaves the
// defaults.
void read_config(DuckTexturePack& pack, const fs::path& file, const fs::path& replacements)
{
    std::error_code ec;
    fs::file_status st = fs::status(file, ec);
    if (st.type() == fs::file_type::not_found) return;
    uintmax_t size = fs::file_size(file, ec);
    if (ec || size > kMaxConfigBytes) {
        pack.note("config.yaml exceeds 1 MiB");
        return;
    }
    std::ifstream in(file, std::ios::binary);
    // Read one byte past the limit, whatever the file grew to since its size was taken.
    std::string text(static_cast<size_t>(std::min<uintmax_t>(size, kMaxConfigBytes)) + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    size_t got = static_cast<size_t>(in.gcount());
    if (got > kMaxConfigBytes) {
        pack.note("config.yaml exceeds 1 MiB");
        return;
    }
    text.resize(got);

    // These are views into text, which must not change while they are in use.
    std::vector<std::string_view> lines;
    for (size_t start = 0; start <= text.size();) {
        size_t lf = text.find('\n', start);
        if (lf == std::string::npos) {
            if (start < text.size()) lines.push_back(std::string_view(text).substr(start));
            break;
        }
        lines.push_back(std::string_view(text).substr(start, lf - start));
        start = lf + 1;
    }

    bool in_aliases = false;
    for (size_t i = 0; i < lines.size(); i++) {
        std::string_view raw = lines[i];
        std::string_view line = trim(raw);
        if (line.empty() || line.front() == '#') continue;
        if (raw.size() > kMaxConfigLine) {
            pack.note("oversized config.yaml line");
            continue;
        }
        size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            pack.note("unsupported config.yaml syntax");
            continue;
        }
        std::string key(unquote(line.substr(0, colon)));
        std::string_view value = unquote(line.substr(colon + 1));
        // Needs the raw line, since trimming has removed the indentation from line.
        bool nested = raw.front() == ' ' || raw.front() == '\t';
        if (nested) {
            if (!in_aliases) {
                pack.note("unsupported nested config.yaml option: " + key);
                continue;
            }
            // A block marker puts the path on the following line, which i++ then keeps from being
            // parsed a second time.
            if (is_block_marker(value)) {
                if (i + 1 >= lines.size()) {
                    pack.note("unsupported alias block");
                    continue;
                }
                std::string_view next = lines[i + 1];
                size_t indent = next.find_first_not_of(" \t");
                // A blank next line has no indent (npos) and passes this test; it is consumed and
                // yields an empty path, which add_alias refuses.
                if (indent != std::string_view::npos && indent < 4) {
                    // Not part of the block: the line is read in its own right.
                    pack.note("unsupported alias block");
                    continue;
                }
                value = trim(next);
                i++;
            }
            add_alias(pack, replacements, key, value);
            continue;
        }
        // Each unindented key opens or closes the alias section; text after Aliases: on the same
        // line is ignored.
        in_aliases = key == "Aliases";
        if (!in_aliases) apply_setting(pack, key, value);
    }
}

void create(const char* folder, DuckTexturePack& pack)
{
    std::error_code ec;
    fs::path root = fs::absolute(fs::path(folder), ec);
    if (ec) throw CreateError("texture pack root is not a directory");
    root = root.lexically_normal();
    // A trailing separator leaves an empty file name: packs/game/ becomes packs/game, so the name
    // test below sees game. A bare root directory has no relative part and is kept.
    if (!root.has_filename() && root.has_relative_path()) root = root.parent_path();
    fs::file_status st = fs::status(root, ec);
    // A root that does not exist passes and leads to an empty pack.
    if (fs::exists(st) && !fs::is_directory(st)) throw CreateError("texture pack root is not a directory");

    fs::path pack_dir = root;
    fs::path replacements = root / "replacements";
    // The replacements folder itself may be given: for packs/game/Replacements, config.yaml and
    // dumps are looked for in packs/game.
    if (lower(root.filename().string()) == "replacements") {
        replacements = root;
        pack_dir = root.parent_path();
    }
    pack.root = root.string();
    pack.replacements_dir = replacements.string();
    pack.dumps_dir = (pack_dir / "dumps").string();

    scan(pack, replacements);
    read_config(pack, pack_dir / "config.yaml", replacements);
}

}  // namespace

void DuckTexturePack::note(std::string_view text)
{
    note_count++;
    // The length is tested before appending, so the last note goes in whole and may pass the
    // limit. note_count goes on counting after that.
    if (notes.size() > duck::kNotesLimit) return;
    if (!notes.empty()) notes += "; ";
    notes += text;
}

// Returns 1 with a new pack in *out, which the caller releases through duck_texture_pack_destroy,
// or 0 with the reason in error and, if out was given, a null *out.
extern "C" int duck_texture_pack_create(const char* folder, DuckTexturePack** out, char* error, size_t error_size)
{
    set_text(error, error_size, "");
    if (out) *out = nullptr;
    if (!out || !folder || !*folder) {
        set_text(error, error_size, "texture pack root is unset");
        return 0;
    }
    DuckTexturePack* pack = nullptr;
    try {
        pack = new DuckTexturePack;
        // Defaults go in before create() runs so that config.yaml can override them.
        pack->config.dump_texture_width_threshold = 16;
        pack->config.dump_texture_height_threshold = 16;
        pack->config.dump_vram_write_width_threshold = 128;
        pack->config.dump_vram_write_height_threshold = 128;
        pack->config.dump_vram_write_force_alpha_channel = 1;
        pack->config.reduce_palette_range = 1;
        for (int f = 0; f < 3; f++) {
            pack->upload_index[f].max_load_factor(1.0f);
            pack->page_index[f].max_load_factor(1.0f);
        }
        pack->names.max_load_factor(1.0f);
        pack->next_checkpoint_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                       std::chrono::steady_clock::now().time_since_epoch() + std::chrono::seconds(1))
                                       .count();
        create(folder, *pack);
        // Copied once config.yaml has settled the limit. The worker's thread has not been started
        // yet, so its mutex is not needed.
        pack->worker.decode_budget = pack->max_replacement_cache_vram_usage;
        *out = pack;
        return 1;
    } catch (const std::bad_alloc&) {
        // Caught ahead of std::exception, its base, so that a fixed text replaces the library's
        // own wording.
        set_text(error, error_size, "texture pack allocation failed");
    } catch (const std::exception& e) {
        set_text(error, error_size, *e.what() ? e.what() : "texture pack allocation failed");
    } catch (...) {
        set_text(error, error_size, "texture pack allocation failed");
    }
    // Reached on failure alone; pack is null if new itself failed, which delete accepts.
    delete pack;
    return 0;
}

// Flushes while the tracked sources still exist. The result is ignored because the pack goes away
// either way.
extern "C" void duck_texture_pack_destroy(DuckTexturePack* pack)
{
    if (!pack) return;
    duck_texture_pack_flush_dumps(pack, nullptr, 0);
    delete pack;
}

extern "C" void duck_texture_pack_get_config(const DuckTexturePack* pack, DuckTextureConfig* out)
{
    if (!out) return;
    *out = pack ? pack->config : DuckTextureConfig{};
}

extern "C" uint64_t duck_texture_pack_revision(const DuckTexturePack* pack)
{
    // A pack starts at revision 1 and counts up, so 0 tells the caller that there is no pack.
    return pack ? pack->revision : 0;
}
