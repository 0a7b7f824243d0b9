/*
 * Turns configuration text and numbers into checked values: a resolution word or line count, a W:H
 * aspect ratio, and a TOML number written as integer or float. The two text parsers return false
 * on bad input and write their outputs only on success, so a caller's earlier values survive a
 * failure. Resolution words are looked up in the preset table before the text is tried as digits.
 */
#include "config/video_values.h"

#include <cerrno>
#include <cstdlib>

// Keys must be lower case, since the comparison folds only the caller's text.
const PsxIrPreset k_psx_ir_presets[kPsxIrPresetCount] = {
    {"native", "Native", 1},   {"720p", "720p", 720}, {"1080p", "1080p", 1080}, {"1440p", "1440p", 1440},
    {"4k", "4K", 2160},        {"5k", "5K", 2880},    {"8k", "8K", 4320},       {"display", "Match display", -1},
};

namespace {

constexpr int kMaxIrLines = 8640;

bool equals_ascii_nocase(const char* text, const char* key)
{
    for (; *text && *key; ++text, ++key) {
        char c = *text;
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
        if (c != *key)
            return false;
    }
    // True only when both strings end together, so "4" does not match "4k".
    return *text == *key;
}

// The standard conversion must use up the whole side; it may start with blanks and a sign.
bool whole_int(const std::string& side, int& out)
{
    if (side.empty())
        return false;
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(side.c_str(), &end, 10);
    if (errno != 0 || end == side.c_str() || *end != '\0' || v < -2147483648L || v > 2147483647L)
        return false;
    out = int(v);
    return true;
}

}  // namespace

extern "C" bool psx_ir_parse(const char* text, int* out)
{
    if (!text || !*text)
        return false;
    for (const PsxIrPreset& p : k_psx_ir_presets)
        if (equals_ascii_nocase(text, p.key)) {
            *out = p.lines;
            return true;
        }
    int lines = 0;
    const char* s = text;
    for (; *s >= '0' && *s <= '9'; ++s) {
        // The limit is tested after each digit, so this never computes more than 8640 * 10 + 9 and
        // cannot overflow, however long the text.
        lines = lines * 10 + (*s - '0');
        if (lines > kMaxIrLines)
            return false;
    }
    if (s == text || *s != '\0' || lines < 2)
        return false;
    *out = lines;
    return true;
}

namespace VelmoraV4 {

bool parse_aspect_ratio(const std::string& text, int& width, int& height)
{
    const size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size())
        return false;
    int w = 0, h = 0;
    if (!whole_int(text.substr(0, colon), w) || !whole_int(text.substr(colon + 1), h))
        return false;
    // The cap of 99 also keeps the products below small. 5:4 then fails because 15 < 16, while
    // 32:9 passes because both products are 288.
    if (w < 1 || w > 99 || h < 1 || h > 99)
        return false;
    // Between 4:3 and 32:9 inclusive, compared without division.
    if (w * 3 < h * 4 || h * 32 < w * 9)
        return false;
    width = w;
    height = h;
    return true;
}

double toml_number(const toml::value& table, const std::string& key)
{
    const toml::value& v = toml::find(table, key);
    if (v.is_integer())
        return double(v.as_integer());
    return v.as_floating();
}

}  // namespace VelmoraV4
