/*
 * Reads option definitions from TOML and, separately, carries option values between runs through a
 * small text file. load_game_options yields the definitions, while the C functions share
 * g_options. game_options_configure must run first: it fills the table and loads saved values,
 * which psx_game_option_store then substitutes for values about to be stored.
 * game_options_save_now later reads the options out of emulated memory and writes the file again.
 */
#include "config/game_options.h"

#include "config/config_values.h"
#include "psx/host_fs.h"
#include "psx/memory.h"
#include "psx/toml_document.h"

#include <fmt/format.h>

#include <array>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>

#include <unistd.h>

namespace fs = std::filesystem;

namespace VelmoraV4 {

GameOptions load_game_options(const fs::path& path)
{
    GameOptions options;
    // With the error code, a path that cannot be examined counts as absent rather than throwing. A
    // missing file or missing option array means no options, not an error.
    std::error_code ec;
    if (path.empty() || !fs::exists(path, ec))
        return options;
    const toml::value root = toml_parse_file(path);
    if (!root.contains("option"))
        return options;
    for (const toml::value& entry : toml::find<toml::array>(root, "option")) {
        GameOption o;
        o.name = toml::find<std::string>(entry, "name");
        o.addr = parse_hex(toml::find<std::string>(entry, "addr"), fmt::format("game_options [[option]] '{}' addr", o.name));
        const toml::integer size = toml::find<toml::integer>(entry, "size");
        // Checked as a 64-bit integer before narrowing; the two sizes are the ones current_value
        // can read.
        if (size != 1 && size != 2)
            throw std::runtime_error(fmt::format("game_options [[option]] '{}' size must be 1 or 2: {}", o.name, size));
        o.size = int32_t(size);
        if (entry.contains("init_store_pc"))
            o.init_store_pc = parse_hex(toml::find<std::string>(entry, "init_store_pc"),
                                        fmt::format("game_options '{}' init_store_pc", o.name));
        // A range needs its maximum; a lone "min" is not read.
        if (entry.contains("max")) {
            o.has_range = true;
            o.max = toml::find<toml::integer>(entry, "max");
            if (entry.contains("min"))
                o.min = toml::find<toml::integer>(entry, "min");
            // Equal limits are allowed and permit a single value.
            if (o.max < o.min)
                throw std::runtime_error(fmt::format("game_options '{}' max ({}) < min ({})", o.name, o.max, o.min));
        }
        options.push_back(std::move(o));
    }
    return options;
}

}  // namespace VelmoraV4

namespace {

// Excludes the terminator. Longer names are cut to this length on configuration, and the cut form
// is what the values file uses.
constexpr size_t kNameChars = 31;
constexpr int kFormatVersion = 1;
constexpr uint32_t kSegmentFreeMask = 0x1FFFFFFF;  // KUSEG, KSEG0 and KSEG1 forms of one address agree here

struct OptionField {
    uint32_t addr = 0;
    int32_t size = 1;
    char name[kNameChars + 1] = {};
    int32_t min = INT32_MIN;
    int32_t max = INT32_MAX;
    // Meaningful only while valid is true; zero is also a legitimate saved value.
    int32_t loaded = 0;
    bool valid = false;
};

struct OptionTable {
    int count = 0;
    std::string path;
    std::array<OptionField, GAME_OPTIONS_MAX_FIELDS> fields{};
    bool have_file = false;  // at least one value was taken from the values file
    bool fopened = false;
    int matched = 0;
    int rejected = 0;
    bool version_rejected = false;
};

// Shared by the C functions below and replaced as a whole by each call to game_options_configure.
OptionTable g_options;

void load_values_file(OptionTable& t)
{
    // Clears results of an earlier load first, so that a file that cannot be opened leaves no
    // field marked valid.
    for (OptionField& f : t.fields)
        f.valid = false;
    t.have_file = t.fopened = t.version_rejected = false;
    t.matched = t.rejected = 0;

    // Only a regular file: a FIFO or device at the values path must not block or be read.
    const int fd = host_fs_open_regular(t.path.c_str());
    if (fd < 0)
        return;
    // On success the stream owns the descriptor and fclose closes both; on failure it is still
    // ours to close.
    FILE* in = fdopen(fd, "r");
    if (!in) {
        close(fd);
        return;
    }
    t.fopened = true;
    char line[256];
    while (std::fgets(line, sizeof line, in)) {
        if (line[0] == '\n' || line[0] == '\r' || line[0] == '#')
            continue;
        // Splits the line in place at the first '='. Spaces are not trimmed, so "vol = 3" has the
        // name "vol " and does not match "vol".
        char* eq = std::strchr(line, '=');
        if (!eq)
            continue;
        *eq = '\0';
        // Base 0 picks the radix from the prefix: "10" is 10, "0x10" is 16 and "010" is 8. Text
        // without digits gives 0.
        const long value = std::strtol(eq + 1, nullptr, 0);
        if (std::strcmp(line, "format_version") == 0) {
            // Leaving here skips the last line of the function, so have_file stays false and
            // psx_game_option_store ignores fields already marked valid.
            if (value > kFormatVersion) {
                t.version_rejected = true;
                std::fclose(in);
                return;  // nothing of a newer format is used, not even values read before this line
            }
            continue;
        }
        for (int i = 0; i < t.count; ++i) {
            OptionField& f = t.fields[size_t(i)];
            if (std::strcmp(line, f.name) != 0)
                continue;
            // The range is tested on the long before narrowing. A later line for the same name
            // replaces the value if it is in range; otherwise the earlier one stands.
            if (value >= f.min && value <= f.max) {
                f.loaded = int32_t(value);
                f.valid = true;
                ++t.matched;
            } else {
                ++t.rejected;
            }
            break;
        }
    }
    std::fclose(in);
    t.have_file = t.matched > 0;
}

// Assembles two-byte options low byte first: 0x34 followed by 0x12 reads as 0x1234. The result is
// unsigned, so a byte holding -1 reads as 255.
uint32_t current_value(const OptionField& f)
{
    uint32_t v = psx_read_byte(f.addr) & 0xFF;
    if (f.size == 2)
        v |= (psx_read_byte(f.addr + 1) & 0xFF) << 8;
    return v;
}

}  // namespace

extern "C" void game_options_configure(const char* values_path, const uint32_t* addrs, const int32_t* sizes,
                                       const char* const* names, const int32_t* mins, const int32_t* maxs, int count)
{
    // Resetting before the argument check means a call with a null path, null addresses or no
    // entries switches the feature off.
    g_options = OptionTable{};
    if (!values_path || !addrs || count <= 0)
        return;
    OptionTable& t = g_options;
    t.count = count < GAME_OPTIONS_MAX_FIELDS ? count : GAME_OPTIONS_MAX_FIELDS;
    t.path = values_path;
    for (int i = 0; i < t.count; ++i) {
        OptionField& f = t.fields[size_t(i)];
        f.addr = addrs[i];
        // Sizes other than 2, or a missing size array, mean one byte.
        f.size = (sizes && sizes[i] == 2) ? 2 : 1;
        const char* name = (names && names[i]) ? names[i] : "f";
        std::snprintf(f.name, sizeof f.name, "%s", name);
        f.min = mins ? mins[i] : INT32_MIN;
        f.max = maxs ? maxs[i] : INT32_MAX;
    }
    // Comes last because the loader matches against the names and limits filled in above.
    load_values_file(t);
}

// Writes nothing itself; it returns the value that should be stored. That is the saved value when
// the address belongs to a field with a valid one, and the caller's value otherwise.
extern "C" uint32_t psx_game_option_store(uint32_t addr, uint32_t value)
{
    const OptionTable& t = g_options;
    if (!t.have_file)
        return value;
    for (int i = 0; i < t.count; ++i) {
        const OptionField& f = t.fields[size_t(i)];
        if ((f.addr & kSegmentFreeMask) == (addr & kSegmentFreeMask))
            return f.valid ? uint32_t(f.loaded) : value;
    }
    return value;
}

extern "C" void game_options_save_now(void)
{
    const OptionTable& t = g_options;
    if (t.count == 0)
        return;
    std::array<uint32_t, GAME_OPTIONS_MAX_FIELDS> values{};
    bool any = false;
    for (int i = 0; i < t.count; ++i) {
        // Takes the values from emulated memory, not from the loaded ones, so changes made during
        // play are what gets saved.
        values[size_t(i)] = current_value(t.fields[size_t(i)]);
        any = any || values[size_t(i)] != 0;
    }
    // A game that never touched its options leaves no file behind.
    if (!any && !t.have_file)
        return;
    std::string text = "# Persistent game options (issue #5). Written by the runtime on exit.\n";
    text += fmt::format("format_version={}\n", kFormatVersion);
    // Plain decimal without leading zeros, which the loader's base 0 reads back as the same
    // number.
    for (int i = 0; i < t.count; ++i)
        text += fmt::format("{}={}\n", t.fields[size_t(i)].name, values[size_t(i)]);
    // Runs from the exit handlers: a file that cannot be written is skipped quietly.
    host_fs_publish(t.path.c_str(), text.data(), text.size(), nullptr, 0);
}

// Returns the length of the text it built, even when buf is null and nothing is written.
extern "C" int game_options_debug_json(char* buf, size_t capacity)
{
    const OptionTable& t = g_options;
    std::string path = t.path;
    // A backslash would begin an escape inside the JSON string.
    for (char& c : path)
        if (c == '\\')
            c = '/';
    std::string text = fmt::format(
        "{{\"count\":{},\"have_file\":{},\"fopen\":{},\"matched\":{},\"rejected\":{},\"version_rejected\":{},"
        "\"format_version\":{},\"path\":\"{}\",\"fields\":[",
        t.count, int(t.have_file), int(t.fopened), t.matched, t.rejected, int(t.version_rejected), kFormatVersion, path);
    const std::string close = "]}";
    // "count" reports the full number of options even when a small buffer cuts the list short.
    for (int i = 0; i < t.count; ++i) {
        const OptionField& f = t.fields[size_t(i)];
        const std::string element = fmt::format(
            "{}{{\"name\":\"{}\",\"addr\":\"0x{:08X}\",\"size\":{},\"min\":{},\"max\":{},\"loaded\":{},\"valid\":{},"
            "\"cur\":{}}}",
            i ? "," : "", f.name, f.addr, f.size, f.min, f.max, uint32_t(f.loaded), int(f.valid), current_value(f));
        // An element goes in only when it and the closing brackets still fit with the terminator.
        if (text.size() + element.size() + close.size() >= capacity)
            break;
        text += element;
    }
    text += close;
    // If even the header and closing brackets do not fit, the copy is truncated but terminated,
    // and the returned length is then at least the capacity.
    if (buf && capacity > 0)
        std::snprintf(buf, capacity, "%s", text.c_str());
    return int(text.size());
}
