// The launcher's own settings file for hosts that keep one (config.ini of the Super Nintendo host):
// stored values are read over the host's settings before the model starts, and only the values
// changed while the launcher was open are written back, key by key, so the rest of the file stays.
#include "launcher/launcher_binds.h"
#include "launcher/launcher_model.h"
#include "psx/host_fs.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

// Integer and Boolean text is parsed as a number, the next three kinds go through word tables, and
// Text is copied as bytes. Apart from Text, a row's field is read and written as an int.
enum class Kind { Integer, Boolean, OutputMethod, Vsync, Aspect, Text };

// Ties a section and key to one field by byte offset, so that loading and saving walk the same
// table. Nothing checks the field's type at run time: the offset of a Text row must name a char
// array, that of another row an int.
struct SettingRow {
    const char* section;
    const char* key;
    size_t offset;    // of the field in RecompLauncherCSettings
    size_t capacity;  // text rows: bytes including the NUL
    // The flag in the game info that must be nonzero for the row to count; a null pointer means
    // the row applies without a condition.
    int32_t RecompLauncherCGameInfo::*gate;
    Kind kind;
    // Inclusive bounds, unused by Text rows. Integer rows are checked against them on loading and
    // saving, the word kinds only on saving.
    int lo, hi;
};

#define LS_FIELD(f) offsetof(RecompLauncherCSettings, f)
#define LS_CAP(f) sizeof(RecompLauncherCSettings::f)

// A new setting needs just one row here, because both directions loop over this table. Section and
// key together identify a row, as "Enabled" alone would say nothing about rewind.
const SettingRow kSettings[] = {
    {"Graphics", "WindowScale", LS_FIELD(scale), 0, nullptr, Kind::Integer, 1, 8},
    {"Graphics", "Fullscreen", LS_FIELD(fullscreen), 0, nullptr, Kind::Integer, 0, 2},
    {"Graphics", "IgnoreAspectRatio", LS_FIELD(ignore_aspect_ratio), 0, nullptr, Kind::Boolean, 0, 1},
    {"Graphics", "LinearFiltering", LS_FIELD(linear_filter), 0, nullptr, Kind::Boolean, 0, 1},
    {"Graphics", "OutputMethod", LS_FIELD(output_method), 0, nullptr, Kind::OutputMethod, 0, 2},
    {"Graphics", "Shader", LS_FIELD(shader_path), LS_CAP(shader_path), &RecompLauncherCGameInfo::shader_presets_offered,
     Kind::Text, 0, 0},
    {"Graphics", "DisplayAspect", LS_FIELD(aspect_index), 0, &RecompLauncherCGameInfo::display_aspect_offered,
     Kind::Aspect, 0, 2},
    {"Graphics", "FrameBlend", LS_FIELD(frame_blend), 0, &RecompLauncherCGameInfo::frame_blend_offered, Kind::Boolean,
     0, 1},
    {"Graphics", "VSync", LS_FIELD(vsync), 0, &RecompLauncherCGameInfo::vsync_offered, Kind::Vsync, 1, 3},
    {"Graphics", "Renderer", LS_FIELD(renderer_id), LS_CAP(renderer_id), &RecompLauncherCGameInfo::renderer_offered,
     Kind::Text, 0, 0},
    {"Sound", "EnableAudio", LS_FIELD(audio_enabled), 0, nullptr, Kind::Boolean, 0, 1},
    {"Sound", "AudioFreq", LS_FIELD(audio_rate), 0, nullptr, Kind::Integer, 8000, 96000},
    {"Sound", "Volume", LS_FIELD(volume), 0, nullptr, Kind::Integer, 0, 100},
    {"Sound", "Msu1Enabled", LS_FIELD(msu1_enabled), 0, &RecompLauncherCGameInfo::msu1_offered, Kind::Boolean, 0, 1},
    {"Sound", "Msu1Dir", LS_FIELD(msu1_dir), LS_CAP(msu1_dir), &RecompLauncherCGameInfo::msu1_offered, Kind::Text, 0,
     0},
    {"General", "SkipLauncher", LS_FIELD(skip_launcher), 0, nullptr, Kind::Boolean, 0, 1},
    {"General", "RunAhead", LS_FIELD(run_ahead), 0, &RecompLauncherCGameInfo::run_ahead_offered, Kind::Integer, 0, 4},
    {"Rewind", "Enabled", LS_FIELD(rewind_enabled), 0, &RecompLauncherCGameInfo::rewind_offered, Kind::Boolean, 0, 1},
    {"Rewind", "Depth", LS_FIELD(rewind_depth), 0, &RecompLauncherCGameInfo::rewind_offered, Kind::Integer, 1, 600},
    {"Rewind", "Interval", LS_FIELD(rewind_interval), 0, &RecompLauncherCGameInfo::rewind_offered, Kind::Integer, 1,
     60},
    {"Controller", "SourceP1", LS_FIELD(player_source[0]), 0, nullptr, Kind::Integer, 0, 2},
    {"Controller", "SourceP2", LS_FIELD(player_source[1]), 0, nullptr, Kind::Integer, 0, 2},
    {"GamepadMap", "Deadzone", LS_FIELD(deadzone_pct[0]), 0, nullptr, Kind::Integer, 0, 100},
    {"GamepadMap", "DeadzoneP2", LS_FIELD(deadzone_pct[1]), 0, nullptr, Kind::Integer, 0, 100},
    {"Controller", "GuidP1", LS_FIELD(pad_guid[0]), sizeof(RecompLauncherCSettings::pad_guid[0]), nullptr, Kind::Text,
     0, 0},
    {"Controller", "GuidP2", LS_FIELD(pad_guid[1]), sizeof(RecompLauncherCSettings::pad_guid[1]), nullptr, Kind::Text,
     0, 0},
};

#undef LS_FIELD
#undef LS_CAP

// Words of the enumerated kinds, by value; the first of each is the one written.
struct Word {
    const char* text;
    int value;
};
const Word kOutputWords[] = {{"SDL", 0}, {"SDL-Software", 1}, {"OpenGL", 2}};
// The file's numbers differ from the stored ones: "0" loads as 2, and 2 is written back as "0".
// The plain spellings must stay ahead of "true" and "false" to remain the written form.
const Word kVsyncWords[] = {{"1", 1}, {"0", 2}, {"adaptive", 3}, {"true", 1}, {"false", 2}};
// Several spellings share a value: "CRT" and "0" both load as 0, which is saved as "4:3".
const Word kAspectWords[] = {{"4:3", 0},          {"8:7", 1}, {"1:1", 2}, {"CRT", 0}, {"0", 0}, {"SquarePixels", 1},
                             {"1", 1},            {"SquareFrame", 2}, {"2", 2}};

// Ignoring case over the whole text: a NUL byte inside it (a damaged or binary file) never matches.
bool eq_ci(const char* name, const std::string& text)
{
    // The lengths are compared first because c_str() would end the comparison at an inner NUL:
    // "true" followed by a NUL and "x" has size 6, not 4, and is refused.
    return std::strlen(name) == text.size() && lps_streq_ci(name, text.c_str());
}

// Returns null for an unknown word, which convert() turns into a failure, so the setting keeps its
// earlier value.
template <size_t N>
const Word* find_word(const Word (&words)[N], const std::string& text)
{
    for (const Word& w : words)
        if (eq_ci(w.text, text))
            return &w;
    return nullptr;
}

// Depends on the array order: for value 2 in kVsyncWords it meets "0" before "false" and returns
// "0".
template <size_t N>
const char* first_word(const Word (&words)[N], int value)
{
    for (const Word& w : words)
        if (w.value == value)
            return w.text;
    return nullptr;
}

// A gated row does not apply when there is no game info. Loading and saving both ask here, so a
// setting that is not offered is neither read nor written.
bool applies(const SettingRow& row, const RecompLauncherCGameInfo* game)
{
    return !row.gate || (game && game->*row.gate != 0);
}

// Only for rows whose kind is not Text; the cast relies on the offset naming an int member.
int* int_field(RecompLauncherCSettings* s, const SettingRow& row)
{
    return reinterpret_cast<int*>(reinterpret_cast<unsigned char*>(s) + row.offset);
}
const int* int_field(const RecompLauncherCSettings* s, const SettingRow& row)
{
    return reinterpret_cast<const int*>(reinterpret_cast<const unsigned char*>(s) + row.offset);
}
char* text_field(RecompLauncherCSettings* s, const SettingRow& row)
{
    return reinterpret_cast<char*>(s) + row.offset;
}
const char* text_field(const RecompLauncherCSettings* s, const SettingRow& row)
{
    return reinterpret_cast<const char*>(s) + row.offset;
}

// Also removes the line feed that read_line() leaves on. The cast to unsigned char is needed
// because isspace() is undefined for negative char values, which bytes above 127 can become.
std::string trim(const std::string& s)
{
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1])))
        --e;
    return s.substr(b, e - b);
}

// Accepts the text only as a whole and leaves *out alone on failure.
bool parse_int(const std::string& text, int lo, int hi, int* out)
{
    if (text.empty())
        return false;
    // strtol() sets errno on overflow but does not clear it, so an old ERANGE would otherwise
    // reject a good number.
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    // The end pointer must reach the end of the string, which refuses "12x" and an inner NUL. The
    // range is tested while the value is still a long, so the cast to int cannot cut it.
    if (errno == ERANGE || end != text.c_str() + text.size() || v < lo || v > hi)
        return false;
    *out = int(v);
    return true;
}

// Writes *out only when it returns true, so the caller can drop bad text and keep the present
// setting.
bool convert(const SettingRow& row, const std::string& value, int* out)
{
    switch (row.kind) {
    case Kind::Integer:
        return parse_int(value, row.lo, row.hi, out);
    // Takes "true" and "false" in any letter case, or the numbers 0 and 1; "yes" and "2" fail.
    case Kind::Boolean:
        if (eq_ci("true", value)) {
            *out = 1;
            return true;
        }
        if (eq_ci("false", value)) {
            *out = 0;
            return true;
        }
        return parse_int(value, 0, 1, out);
    case Kind::OutputMethod:
    case Kind::Vsync:
    case Kind::Aspect: {
        const Word* w = row.kind == Kind::OutputMethod ? find_word(kOutputWords, value)
                        : row.kind == Kind::Vsync      ? find_word(kVsyncWords, value)
                                                       : find_word(kAspectWords, value);
        if (!w)
            return false;
        *out = w->value;
        return true;
    }
    case Kind::Text:
        break;
    }
    return false;
}

// Applies one key line. Lines without '=', unknown keys and bad values change nothing, and a
// repeated key overwrites the earlier one because lines are applied in file order.
void apply_line(RecompLauncherCSettings* settings, const RecompLauncherCGameInfo* game, const std::string& section,
                const std::string& line)
{
    // Splitting at the first '=' lets a text value contain further ones.
    const size_t eq = line.find('=');
    if (eq == std::string::npos)
        return;
    const std::string key = trim(line.substr(0, eq));
    std::string value = trim(line.substr(eq + 1));
    const SettingRow* row = nullptr;
    for (const SettingRow& r : kSettings)
        if (eq_ci(r.section, section) && eq_ci(r.key, key) && applies(r, game)) {
            row = &r;
            break;
        }
    if (!row)
        return;
    if (row->kind == Kind::Text) {
        // An overlong text is dropped whole rather than cut, since half a path would name
        // something else. The strict comparison leaves room for the NUL: a capacity of 8 takes
        // seven characters. An empty value clears the field.
        if (value.size() < row->capacity && value.find('\0') == std::string::npos)
            std::memcpy(text_field(settings, *row), value.c_str(), value.size() + 1);
        return;
    }
    // Trailing comments are cut only for values that are not text, so "3 ; large" gives 3 while a
    // path may contain '#' or ';'. This has to come after the Text branch.
    if (const size_t cut = value.find_first_of("#;"); cut != std::string::npos)
        value = trim(value.substr(0, cut));
    int v = 0;
    if (convert(*row, value, &v))
        *int_field(settings, *row) = v;
}

// One line, line feed included, into line; false at the end of the file. A line longer than the
// 2,048-byte read buffer holds (2,047 characters with its line feed) comes back empty, so it is
// skipped whole. Lines are counted in bytes whatever they hold: a NUL byte does not end one.
bool read_line(std::FILE* f, std::string& line)
{
    constexpr size_t kLineMax = 2047;
    line.clear();
    bool too_long = false, any = false;
    int c;
    while ((c = std::getc(f)) != EOF) {
        any = true;
        // Bytes past the limit are still consumed up to the line feed, so the next call starts on
        // a fresh line and not in the middle of this one.
        if (line.size() < kLineMax)
            line.push_back(char(c));
        else
            too_long = true;
        if (c == '\n')
            break;
    }
    if (too_long)
        line.clear();
    // Reports whether a byte was read, not whether line has text: an overlong line returns true
    // with an empty string, and a last line without a line feed is still delivered.
    return any;
}

// A missing or empty path falls back to config.ini in the working directory. The result may point
// into the game info, so it must not outlive it.
const char* file_path(const RecompLauncherCGameInfo* game)
{
    return game && game->config_ini_path && game->config_ini_path[0] ? game->config_ini_path : "config.ini";
}

}  // namespace

extern "C" int launcher_settings_supported(const RecompLauncherCGameInfo* game)
{
    return game && game->system_name && lps_streq_ci(game->system_name, "SUPER NINTENDO") ? 1 : 0;
}

// On any early return the settings keep the values the caller passed in.
extern "C" void launcher_settings_load(RecompLauncherCSettings* settings, const RecompLauncherCGameInfo* game)
{
    if (!settings || !launcher_settings_supported(game))
        return;
    // Regular files only: a FIFO or device in the file's place must not hold the launcher up.
    const int fd = host_fs_open_regular(file_path(game));
    if (fd < 0)
        return;
    // A nonzero answer leaves the file unread. The descriptor still belongs to this function here,
    // so it is closed by hand.
    if (host_fs_config_excess(fd)) {
        ::close(fd);
        return;
    }
    // From a successful fdopen() on, the stream owns the descriptor and fclose() closes both;
    // after a failed one the descriptor still has to be closed separately.
    std::FILE* f = ::fdopen(fd, "rb");
    if (!f) {
        ::close(fd);
        return;
    }
    std::string section;
    std::string raw;
    while (read_line(f, raw)) {
        const std::string line = trim(raw);
        if (line.empty() || line[0] == '#' || line[0] == ';')
            continue;
        if (line[0] == '[') {
            const size_t close = line.find(']');
            // Text behind the bracket is ignored, so "[Sound] ; x" gives "Sound". A header without
            // ']' empties the section, which matches no row, and its keys are skipped until the
            // next header.
            section = close == std::string::npos ? std::string() : trim(line.substr(1, close - 1));
            if (section.size() > 63)
                section.resize(63);
            continue;
        }
        apply_line(settings, game, section, line);
    }
    std::fclose(f);
}

// Compares each row with the baseline and makes one write call per changed value.
extern "C" void launcher_settings_save(const RecompLauncherCSettings* now, const RecompLauncherCSettings* baseline,
                                       const RecompLauncherCGameInfo* game)
{
    if (!now || !baseline || !launcher_settings_supported(game))
        return;
    const char* path = file_path(game);
    for (const SettingRow& row : kSettings) {
        if (!applies(row, game))
            continue;
        if (row.kind == Kind::Text) {
            const char* a = text_field(now, row);
            const char* b = text_field(baseline, row);
            // Both texts must have a NUL within their capacity before strcmp() may run. Text with
            // a line break is not written, because the rest would be read back as a line of its
            // own.
            if (!std::memchr(a, '\0', row.capacity) || !std::memchr(b, '\0', row.capacity) || std::strcmp(a, b) == 0 ||
                std::strpbrk(a, "\r\n"))
                continue;
            launcher_ini_kv_write(path, row.section, row.key, a);
            continue;
        }
        const int v = *int_field(now, row);
        // Values outside the row's range stay out of the file; for the word kinds this also
        // ensures that first_word() finds a word.
        if (v == *int_field(baseline, row) || v < row.lo || v > row.hi)
            continue;
        // Integer and Boolean rows get no word and are written in decimal, so a Boolean becomes
        // "1" or "0", which convert() reads back.
        const char* word = row.kind == Kind::OutputMethod ? first_word(kOutputWords, v)
                           : row.kind == Kind::Vsync      ? first_word(kVsyncWords, v)
                           : row.kind == Kind::Aspect     ? first_word(kAspectWords, v)
                                                          : nullptr;
        const std::string text = word ? std::string(word) : std::to_string(v);
        launcher_ini_kv_write(path, row.section, row.key, text.c_str());
    }
    // These keys accompany SourceP1 and SourceP2 and have no row in kSettings. Changing player one
    // from 1 to 2 writes SourceP1 as 2 and EnableGamepad1 as "true"; a source other than 2 gives
    // "false".
    static const char* const kEnableKeys[2] = {"EnableGamepad1", "EnableGamepad2"};
    for (int p = 0; p < 2; ++p)
        if (now->player_source[p] != baseline->player_source[p])
            launcher_ini_kv_write(path, "GamepadMap", kEnableKeys[p], now->player_source[p] == 2 ? "true" : "false");
}
