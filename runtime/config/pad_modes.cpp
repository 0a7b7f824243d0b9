/*
 * Converts pad modes between words and constants, and sets one boolean under [controller] in a
 * TOML file by editing its text. The edit works line by line without a TOML parser: it reads the
 * whole file, splits it into lines and looks for the first [controller] header. It then replaces
 * or inserts the assignment within that section, or appends a new section, and hands the complete
 * text to host_fs_publish. Refusals return false before anything is published.
 */
#include "config/pad_modes.h"

#include "psx/host_fs.h"

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace VelmoraV4 {

namespace {

std::string ascii_lower(std::string_view text)
{
    std::string s(text);
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return s;
}

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

std::string_view trim(std::string_view s)
{
    while (!s.empty() && is_blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back()))
        s.remove_suffix(1);
    return s;
}

std::string_view after_blanks(std::string_view s)
{
    while (!s.empty() && is_blank(s.front()))
        s.remove_prefix(1);
    return s;
}

bool is_header(std::string_view line)
{
    return after_blanks(line).substr(0, 1) == "[";
}

// "[controller]" with any blanks inside the brackets; "[[controller]]" is another thing.
bool is_controller_header(std::string_view line)
{
    // For "[[controller]]" the first '[' and the first ']' enclose "[controller", which does not
    // equal the name, so an array of tables is not taken for the section.
    const size_t open = line.find('[');
    const size_t close = line.find(']');
    return is_header(line) && close != std::string_view::npos && close > open &&
           trim(line.substr(open + 1, close - open - 1)) == "controller";
}

// The key's name, then blanks, then what follows ('=' for an assignment, '.' for a dotted key).
bool line_assigns(std::string_view line, std::string_view key, std::string_view follow)
{
    std::string_view s = after_blanks(line);
    if (s.substr(0, key.size()) != key)
        return false;
    // The character after the name decides: for key "rumble", "rumble = true" leaves '=' in front,
    // while "rumble_left = true" leaves '_' and does not match.
    s = after_blanks(s.substr(key.size()));
    return !s.empty() && follow.find(s.front()) != std::string_view::npos;
}

// The flag separates the two callers: a stored setting of "hybrid" becomes analog, while the same
// word from game.toml ends in an exception. Other unknown words, the empty one included, give the
// caller's fallback.
int pad_mode_word(std::string_view text, int fallback, bool hybrid_is_analog)
{
    const std::string word = ascii_lower(text);
    if (word == "digital")
        return kPadModeDigital;
    if (word == "analog")
        return kPadModeAnalog;
    if (word == "hybrid") {
        if (hybrid_is_analog)
            return kPadModeAnalog;
        throw std::runtime_error(
            "[controller] pad mode \"hybrid\" is not selectable. Hybrid is a game-owned mod policy, not a game.toml "
            "value. Use \"analog\" or \"digital\" here.");
    }
    return fallback;
}

}  // namespace

int pad_mode_from_string(std::string_view text, int fallback)
{
    return pad_mode_word(text, fallback, false);
}

int pad_mode_from_settings_string(std::string_view text, int fallback)
{
    return pad_mode_word(text, fallback, true);
}

const char* pad_mode_to_string(int mode)
{
    // A mode other than kPadModeDigital is written as "analog".
    return mode == kPadModeDigital ? "digital" : "analog";
}

bool upsert_game_toml_controller_bool(const fs::path& path, const char* key, bool value)
{
    if (!key || !*key)
        return false;
    const std::string_view name(key);

    // Only a missing file counts as empty: replacing a file we could not read would lose it.
    std::string text;
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (fs::exists(status)) {
        if (!fs::is_regular_file(status))
            return false;
        std::ifstream in(path, std::ios::binary);
        if (!in)
            return false;
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (in.bad())
            return false;
    } else if (status.type() != fs::file_type::not_found) {
        return false;
    }

    const std::string new_line = std::string(name) + " = " + (value ? "true" : "false");
    // Text with and without a final newline splits into the same lines below, so the difference is
    // remembered here for the rebuild.
    const bool ended_with_lf = !text.empty() && text.back() == '\n';

    std::vector<std::string> lines;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }

    // An index of lines.size() stands for no section found.
    size_t header = lines.size();
    for (size_t i = 0; i < lines.size(); ++i)
        if (is_controller_header(lines[i])) {
            header = i;
            break;
        }

    std::string out;
    if (header == lines.size()) {
        // A root-level "controller = {...}" or "controller.x = ..." already defines the table; a
        // second [controller] would make the file invalid.
        for (const std::string& line : lines) {
            if (is_header(line))
                break;
            if (line_assigns(line, "controller", "=."))
                return false;
        }
        out = text;
        if (!out.empty() && out.back() != '\n')
            out += '\n';
        out += "\n[controller]\n" + new_line + "\n";
    } else {
        size_t end = header + 1;
        while (end < lines.size() && !is_header(lines[end]))
            ++end;
        // end doubles as the mark for a key not found; the scan stops before it, so it cannot be a
        // real hit.
        size_t found = end;
        size_t last_filled = header;
        // last_filled ends on the last non-blank line, comments included, so a new key goes above
        // the blank lines that separate the section from the next header. With the header at 0, a
        // key at 1, a blank at 2 and the next header at 3, the insertion is at 2. An empty section
        // gets the key right below its header.
        for (size_t i = header + 1; i < end; ++i) {
            const std::string_view s = after_blanks(lines[i]);
            if (!s.empty())
                last_filled = i;
            if (found == end && !s.empty() && s.front() != '#' && line_assigns(lines[i], name, "="))
                found = i;
        }
        if (found != end)
            lines[found] = new_line;
        else
            lines.insert(lines.begin() + std::ptrdiff_t(last_filled + 1), new_line);
        for (size_t i = 0; i < lines.size(); ++i) {
            out += lines[i];
            if (i + 1 < lines.size() || ended_with_lf)
                out += '\n';
        }
    }
    return host_fs_publish(path.c_str(), out.data(), out.size(), nullptr, 0) == 1;
}

}  // namespace VelmoraV4
