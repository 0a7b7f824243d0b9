// The launcher's binding back end: the PlayStation branch over keybinds.ini and input.ini, the
// hotkey labels and writer over config.ini, the line writer every profile's files go through, and
// the dispatch of the shared operations onto each profile's branch.
#include "launcher/launcher_binds.h"

#include <SDL.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "binds_common.h"
#include "input/hotkeys.h"
#include "launcher/pad_binds.h"
#include "launcher/psx_binds.h"
#include "psx/host_fs.h"

namespace launcher_binds {

namespace {

// Both paths are set together by launcher_binds_load and are empty before it runs. The accessors
// below turn an empty one into a bare file name, which is then relative to the working directory.
std::string g_launcher_config_path;
std::string g_launcher_keybinds_path;

}  // namespace

const char* config_path() { return g_launcher_config_path.empty() ? "config.ini" : g_launcher_config_path.c_str(); }

const char* remembered_or(const char* fallback)
{
    // The pointer refers to the global string, so it holds only until the next launcher_binds_load
    // assigns a new path.
    return g_launcher_keybinds_path.empty() ? fallback : g_launcher_keybinds_path.c_str();
}

const char* keybinds_path() { return remembered_or("keybinds.ini"); }

const char* sibling_file_path(std::string& keep, const char* base, const char* name)
{
    // The joined path needs no more than the directory part of base plus name, so both lengths and
    // a terminator are enough room. A null base counts as empty.
    std::string buf(std::strlen(base ? base : "") + std::strlen(name) + 1, '\0');
    rui_pad_binds_sibling_path(base, name, buf.data(), int(buf.size()));
    // Assigning from the C string stops at the first NUL and drops the unused tail of the buffer.
    // The returned pointer belongs to keep and lasts as long as keep is left unchanged.
    keep.assign(buf.c_str());
    return keep.c_str();
}

std::vector<std::string> split_file_lines(const std::string& text)
{
    // "a\r\n\nb" gives "a", "" and "b"; an empty text gives no lines. Text after the last LF is
    // taken as it stands.
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos) {
            out.push_back(text.substr(start));
            break;
        }
        size_t end = nl;
        // The end > start test keeps an empty line from looking at the byte before it, which would
        // be out of range at the start of the text.
        if (end > start && text[end - 1] == '\r')
            --end;
        out.push_back(text.substr(start, end - start));
        start = nl + 1;
    }
    return out;
}

void release_guid(LauncherModel* m, const std::string& guid)
{
    // Source 2 is a gamepad and 1 the keyboard. As the switch clears the model's GUID, the caller
    // hands in a string of its own, which still compares equal for later players.
    for (int i = 0; i < LAUNCHER_MAX_PLAYERS; ++i)
        if (m->settings.player_source[i] == 2 && guid == m->settings.pad_guid[i])
            launcher_model_set_source(m, i, 1, 0, nullptr, nullptr);
}

std::string save_name(const LauncherModel* m, int index)
{
    if (!unnamed(m->pad_names[index]))
        return m->pad_names[index];
    char name[64];
    launcher_generated_pad_name(m->settings.pad_guid[index], name, sizeof name);
    return name;
}

std::optional<std::string> read_whole(const char* path)
{
    const int fd = host_fs_open_regular(path);
    if (fd < 0)
        return std::nullopt;
    // An empty file gives an empty string, which is a different answer from nothing. Callers rely
    // on that difference.
    std::optional<std::string> out;
    if (!host_fs_config_excess(fd)) {
        std::string text;
        char buf[8192];
        ssize_t n;
        while ((n = ::read(fd, buf, sizeof buf)) > 0)
            text.append(buf, size_t(n));
        // Only a read that ends with 0, the end of the file, yields a result. After a read error
        // the partial text is dropped, as launcher_ini_kv_write would otherwise write the
        // shortened text back over the file.
        if (n == 0)
            out = std::move(text);
    }
    ::close(fd);
    return out;
}

bool token_eq(const char* a, const char* b) { return a && b && strcasecmp(a, b) == 0; }

std::string_view trim(std::string_view s)
{
    // The result is a view into the caller's text and must not outlive it. For "  ab " the first
    // kept character is at 2 and the last at 3, so the length is 3 - 2 + 1 = 2.
    const size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string_view::npos)
        return {};
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

bool profile_is(const LauncherModel* m, const char* id)
{
    return m && m->profile && m->profile->system_id && lps_streq_ci(m->profile->system_id, id);
}

bool unnamed(const char* name) { return !name || !name[0] || std::strcmp(name, "Gamepad") == 0; }

void set_label(char (&cell)[32], const char* text) { lm_copy_text(cell, sizeof cell, text); }

}  // namespace launcher_binds

using namespace launcher_binds;

namespace {

// The number of PlayStation binding rows, the same for keyboard and pad. The setters check row
// against it, and the model's label arrays must hold at least this many rows.
constexpr int kPsxRows = 24;

// Launcher default labels of the 18 hotkey actions, in the order of kHotkeyKey.
const char* const kHotkeyDefaultLabel[LAUNCHER_HOTKEYS] = {
    "Alt+Return", "Ctrl+R", "Shift+P", "P", "Tab", "", "", "Keypad +", "Keypad -",
    "F", "R", "", "", "", "F8", "F7", "Ctrl+L", "F9"};

bool has_system(const LauncherModel* m) { return m && m->profile && m->profile->system_id; }

// Players count from 1 at the interface, while the model's arrays and the helpers taking i or
// index count from 0. Check with this before subtracting 1.
bool valid_player(int player) { return player >= 1 && player <= LAUNCHER_MAX_PLAYERS; }

int source_of(const LauncherModel* m, int i) { return m->settings.player_source[i]; }
const char* guid_of(const LauncherModel* m, int i) { return m->settings.pad_guid[i]; }

void set_pad_name(LauncherModel* m, int i, const char* name)
{
    lm_copy_text(m->pad_names[i], sizeof m->pad_names[i], name);
}

std::string stored_pad_name(const char* guid)
{
    char name[64];
    rui_psx_pad_binds_name(psx_input_ini_path(), guid, name, sizeof name);
    return name;
}

std::string generated_name(const char* guid)
{
    char name[64];
    launcher_generated_pad_name(guid, name, sizeof name);
    return name;
}

// ---- PlayStation labels ----

void psx_refresh_player(LauncherModel* m, int player)
{
    const int p = player - 1;
    const char* kb = keybinds_path();
    const char* ini = psx_input_ini_path();
    // Each row has two keyboard slots, 0 for key_labels and 1 for alt_key_labels, and one pad
    // label. The pad label is looked up by the player's GUID, so a changed GUID calls for this
    // refresh.
    for (int row = 0; row < kPsxRows; ++row) {
        set_label(m->key_labels[p][row], scancode_label(rui_psx_binds_get_slot(kb, p, row, 0)));
        set_label(m->alt_key_labels[p][row], scancode_label(rui_psx_binds_get_slot(kb, p, row, 1)));
        rui_psx_pad_binds_label(ini, guid_of(m, p), row, m->pad_bind_labels[p][row], 32);
    }
}

void psx_refresh_key_labels(LauncherModel* m, int player)
{
    // The keyboard half of psx_refresh_player, for a changed key: pad labels come from another
    // store and need no new lookup.
    const int p = player - 1;
    for (int row = 0; row < kPsxRows; ++row) {
        set_label(m->key_labels[p][row], scancode_label(rui_psx_binds_get_slot(keybinds_path(), p, row, 0)));
        set_label(m->alt_key_labels[p][row], scancode_label(rui_psx_binds_get_slot(keybinds_path(), p, row, 1)));
    }
}

// Both system ids share one branch, so test with this rather than with either id alone.
bool is_gb(const LauncherModel* m) { return profile_is(m, "gb") || profile_is(m, "gbc"); }

void refresh_player(LauncherModel* m, int player)
{
    if (profile_is(m, "psx")) {
        psx_refresh_player(m, player);
    } else if (profile_is(m, "n64")) {
        n64_refresh_player(m, player);
    } else if (profile_is(m, "nes")) {
        nes_refresh_player(m, player);
    } else if (profile_is(m, "genesis")) {
        genesis_refresh_player(m, player);
    } else if (is_gb(m)) {
        gb_refresh_player(m, player);
    } else {
        // Systems without a branch of their own land here. SNES takes its keyboard labels from the
        // generic branch and only adds its pad labels.
        generic_refresh_player(m, player);
        if (profile_is(m, "snes"))
            snes_refresh_pad_labels(m, player);
    }
}

void refresh_all(LauncherModel* m)
{
    for (int player = 1; player <= LAUNCHER_MAX_PLAYERS; ++player)
        refresh_player(m, player);
}

// ---- Hotkeys ----

// Overwrites hotkey labels from the KeyMap section of config.ini; a later line wins.
void load_hotkey_labels(LauncherModel* m)
{
    // With no readable file the labels stay as they are, which is why launcher_binds_load fills in
    // the defaults before calling this.
    const std::optional<std::string> text = read_whole(config_path());
    if (!text)
        return;
    bool in_keymap = false;
    size_t start = 0;
    while (start < text->size()) {
        size_t nl = text->find('\n', start);
        // A last line without LF ends at the end of the text; start then moves past the size and
        // the loop stops.
        if (nl == std::string::npos)
            nl = text->size();
        std::string_view line(text->data() + start, nl - start);
        start = nl + 1;
        line = trim(line);
        if (line.empty() || line[0] == '#')
            continue;
        if (line[0] == '[') {
            // For "[KeyMap]" the bracket is at 7, so 6 characters are taken. Without a closing
            // bracket the rest of the line is the name, as in is_section.
            const size_t close = line.find(']');
            const std::string name(
                line.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
            in_keymap = token_eq(name.c_str(), "KeyMap");
            continue;
        }
        const size_t eq = line.find('=');
        if (!in_keymap || eq == std::string_view::npos)
            continue;
        const std::string key(trim(line.substr(0, eq)));
        std::string_view value = line.substr(eq + 1);
        // A '#' ends the value, so "F8 # menu" gives "F8". Without one, find returns npos and the
        // whole value is kept.
        value = trim(value.substr(0, value.find('#')));
        const std::string v(value);
        for (int a = 0; a < LAUNCHER_HOTKEYS; ++a) {
            if (!token_eq(key.c_str(), kHotkeyKey[a]))
                continue;
            // An empty value also unbinds, so a line "Rewind =" replaces the default label F8 with
            // "(unbound)".
            const bool none = v.empty() || token_eq(v.c_str(), "None") || token_eq(v.c_str(), "(unbound)");
            set_label(m->hotkey_labels[a], none ? "(unbound)" : v.c_str());
        }
    }
}

// ---- Pad assignment ----

int first_pad_for(const LauncherModel* m, int i, const LauncherPadEntry* pads, int count)
{
    // Prefers the first listed pad that has a GUID and is not held by another gamepad player.
    for (int k = 0; k < count; ++k)
        if (pads[k].guid[0] && !psx_guid_claimed_by_other(m, i, pads[k].guid))
            return k;
    // When no pad is free, entry 0 is the answer even though somebody holds it. The caller indexes
    // the list with the result, so count must be above 0.
    return 0;
}

const LauncherPadEntry* connected_with(const char* guid, const LauncherPadEntry* pads, int count)
{
    for (int k = 0; k < count; ++k)
        if (std::strcmp(pads[k].guid, guid) == 0)
            return &pads[k];
    return nullptr;
}

// A player with a gamepad source but no GUID takes a connected pad, else a known pad nobody holds.
void assign_free_pad(LauncherModel* m, int i, const LauncherPadEntry* pads, int count)
{
    // Connected pads come first; the ini's known pads are tried only when none is connected. If
    // those are all taken too, the player stays without a GUID.
    if (count > 0) {
        const LauncherPadEntry& pad = pads[first_pad_for(m, i, pads, count)];
        launcher_model_set_source(m, i, 2, int(pad.id), pad.name, pad.guid);
        return;
    }
    const char* ini = psx_input_ini_path();
    const int known = rui_psx_pad_binds_known_count(ini);
    for (int k = 0; k < known; ++k) {
        char guid[40], name[64];
        if (!rui_psx_pad_binds_known_at(ini, k, guid, sizeof guid, nullptr, 0) || !guid[0] ||
            psx_guid_claimed_by_other(m, i, guid))
            continue;
        rui_psx_pad_binds_name(ini, guid, name, sizeof name);
        const std::string shown = unnamed(name) ? generated_name(guid) : std::string(name);
        // The device id is 0 because this pad is known from the ini but not connected.
        launcher_model_set_source(m, i, 2, 0, shown.c_str(), guid);
        return;
    }
}

void sync_player(LauncherModel* m, int i, const LauncherPadEntry* pads, int count)
{
    // Assignment has to come before the GUID is read below, since it may fill the GUID in.
    if (!guid_of(m, i)[0])
        assign_free_pad(m, i, pads, count);
    const char* guid = guid_of(m, i);
    if (!guid[0])
        return;
    const char* ini = psx_input_ini_path();
    const LauncherPadEntry* pad = connected_with(guid, pads, count);
    // An unplugged pad keeps its GUID and so its bindings. Its name is the stored one if that says
    // something, else the name already in the model, else one made from the GUID.
    if (!pad) {
        const std::string stored = stored_pad_name(guid);
        if (!unnamed(stored.c_str()))
            set_pad_name(m, i, stored.c_str());
        else if (unnamed(m->pad_names[i]))
            set_pad_name(m, i, generated_name(guid).c_str());
        m->pad_device_index[i] = 0;
        return;
    }
    m->pad_device_index[i] = int32_t(pad->id);
    // A custom name wins over what the device reports. Otherwise the device name is shown, unless
    // it is empty or "Gamepad".
    if (rui_psx_pad_binds_name_is_custom(ini, guid)) {
        const std::string stored = stored_pad_name(guid);
        if (!stored.empty())
            set_pad_name(m, i, stored.c_str());
    } else if (!unnamed(pad->name)) {
        // The model keeps at most size - 1 characters, so only that many are compared. Comparing
        // in full would make a longer device name look changed at each sync and have it remembered
        // again every time.
        const bool changed = std::strncmp(m->pad_names[i], pad->name, sizeof m->pad_names[i] - 1) != 0;
        set_pad_name(m, i, pad->name);
        if (changed)
            rui_psx_pad_binds_remember(ini, guid, pad->name, -1);
    }
}

bool held_before(const LauncherModel* m, int i, const char* guid)
{
    // Only lower-numbered players count here, unlike psx_guid_claimed_by_other, which looks at
    // everyone but the player itself.
    for (int j = 0; j < i; ++j)
        if (source_of(m, j) == 2 && guid_of(m, j)[0] && std::strcmp(guid_of(m, j), guid) == 0)
            return true;
    return false;
}

void prepare_player(LauncherModel* m, int i, const LauncherPadEntry* pads, int count)
{
    if (!guid_of(m, i)[0] && count > 0) {
        // Player 0 takes the first pad, later ones the first pad no lower player holds. With pads
        // A and B and three players lacking a GUID, 0 gets A, 1 gets B, and 2 finds both held and
        // falls back to A.
        int pick = 0;
        if (i > 0)
            for (int k = 0; k < count; ++k)
                if (!held_before(m, i, pads[k].guid)) {
                    pick = k;
                    break;
                }
        launcher_model_set_source(m, i, 2, int(pads[pick].id), pads[pick].name, pads[pick].guid);
    }
    const std::string guid = guid_of(m, i);
    if (guid.empty())
        return;
    const char* ini = psx_input_ini_path();
    // The flag is read first and handed back to the save below, so saving a profile does not by
    // itself turn a device or generated name into a custom one.
    const int custom = rui_psx_pad_binds_name_is_custom(ini, guid.c_str());
    std::string name;
    if (custom) {
        name = stored_pad_name(guid.c_str());
        if (name.empty())
            name = generated_name(guid.c_str());
    } else {
        name = unnamed(m->pad_names[i]) ? generated_name(guid.c_str()) : std::string(m->pad_names[i]);
        // For a name that is not custom, a connected pad with the same GUID overrides the model's
        // name and also renews the device index.
        for (int k = 0; k < count; ++k)
            if (guid == pads[k].guid && pads[k].name[0]) {
                name = pads[k].name;
                set_pad_name(m, i, pads[k].name);
                m->pad_device_index[i] = int32_t(pads[k].id);
                break;
            }
    }
    rui_psx_pad_binds_save_profile(ini, guid.c_str(), name.c_str(), custom,
                                   std::clamp(m->settings.deadzone_pct[i], 0, 100));
}

// ---- The line writer ----

size_t skip_blanks(const std::string& s, size_t at)
{
    // A position at or past the end comes back unchanged, so callers compare the result with the
    // size before reading a character.
    while (at < s.size() && (s[at] == ' ' || s[at] == '\t'))
        ++at;
    return at;
}

bool opens_section(const std::string& line)
{
    return skip_blanks(line, 0) < line.size() && line[skip_blanks(line, 0)] == '[';
}

bool is_section(const std::string& line, const char* section)
{
    const size_t b = skip_blanks(line, 0);
    if (b >= line.size() || line[b] != '[')
        return false;
    // In "  [KeyMap] x" the brackets are at 2 and 9, giving a name of 9 - 2 - 1 = 6 characters.
    // Text after the bracket is ignored, but blanks inside the brackets count as part of the name.
    const size_t close = line.find(']', b + 1);
    const std::string name = line.substr(b + 1, close == std::string::npos ? std::string::npos : close - b - 1);
    return token_eq(name.c_str(), section);
}

// The key, then only blanks, then '=' from position at.
bool key_at(const std::string& line, size_t at, const std::string& key)
{
    // The std::min keeps the unsigned subtraction from wrapping when at lies past the end of the
    // line.
    if (line.size() - std::min(at, line.size()) < key.size()
        || strncasecmp(line.c_str() + at, key.c_str(), key.size()) != 0)
        return false;
    // Requiring '=' right after the blanks keeps a key from matching a longer one: "Pause" does
    // not match "PauseDimmed = P", because a 'D' follows it.
    const size_t after = skip_blanks(line, at + key.size());
    return after < line.size() && line[after] == '=';
}

bool live_entry(const std::string& line, const std::string& key)
{
    const size_t b = skip_blanks(line, 0);
    return !(b < line.size() && line[b] == '#') && key_at(line, b, key);
}

bool commented_entry(const std::string& line, const std::string& key)
{
    // Matches "#Turbo = Tab" as well as "  # Turbo=Tab". Just one '#' is skipped, so "##Turbo =
    // Tab" does not match.
    const size_t b = skip_blanks(line, 0);
    return b < line.size() && line[b] == '#' && key_at(line, skip_blanks(line, b + 1), key);
}

bool has_text(const std::string& line) { return skip_blanks(line, 0) < line.size(); }

// One line of the file: a value holding a line break would start a line of its own.
std::string single_line(const char* text)
{
    // Null becomes an empty string. Without a line break find_first_of returns npos and the text
    // is kept whole.
    std::string s = text ? text : "";
    return s.substr(0, s.find_first_of("\r\n"));
}

}  // namespace

extern "C" {

// The index is the action number, and kHotkeyDefaultLabel is read with the same index, so an
// action must be added at the same place in both tables. The strings are the keys in config.ini;
// changing one cuts off entries already saved under it.
const char* const kHotkeyKey[LAUNCHER_HOTKEYS] = {
    "Fullscreen", "Reset", "Pause", "PauseDimmed", "Turbo", "WindowBigger", "WindowSmaller",
    "VolumeUp", "VolumeDown", "DisplayPerf", "ToggleRenderer", "SolarBrighter", "SolarDimmer",
    "SolarLive", "Rewind", "SaveStateMenu", "OpenLauncher", "TurboToggle"};

const char* scancode_label(int code)
{
    static const char* const kMouse[5] = {"Mouse1", "Mouse2", "Mouse3", "Mouse4", "Mouse5"};
    if (code == 0)
        return "(unbound)";
    // Mouse buttons use codes above SDL's scancode range: 513 is "Mouse1" and 515 is "Mouse3".
    // Other codes outside the range, negative ones included, read as "(unbound)", and so do
    // scancodes SDL has no name for.
    if (code >= 513 && code <= 517)
        return kMouse[code - 513];
    const char* name = code > 0 && code < SDL_NUM_SCANCODES ? SDL_GetScancodeName(SDL_Scancode(code)) : "";
    return name && name[0] ? name : "(unbound)";
}

void launcher_generated_pad_name(const char* guid, char* out, size_t size)
{
    if (!out || size == 0)
        return;
    // Long GUIDs are shown by their last 8 characters after an ellipsis in UTF-8: "0123456789ab"
    // gives "Controller …456789ab". A GUID under 8 characters is shown whole, and none at all
    // leaves just "Controller".
    const size_t n = guid ? std::strlen(guid) : 0;
    if (n == 0)
        std::snprintf(out, size, "Controller");
    else if (n < 8)
        std::snprintf(out, size, "Controller %s", guid);
    else
        std::snprintf(out, size, "Controller \xE2\x80\xA6%s", guid + n - 8);
}

const char* psx_input_ini_path(void)
{
    // One buffer serves all callers and is rebuilt on each call, so the path follows the keybinds
    // path as soon as launcher_binds_load changes it.
    static std::string path;
    return sibling_file_path(path, keybinds_path(), "input.ini");
}

// Changes one entry by reading the whole file, editing its lines in memory and publishing the full
// text again. The entry replaces a live line of that key, else a commented one, else goes at the
// end of the section's text; a missing section is added at the end of the file. Other lines keep
// their text, but CRLF endings become LF.
void launcher_ini_kv_write(const char* path, const char* section, const char* key, const char* value)
{
    if (!path || !path[0] || !section || !key)
        return;
    std::string text;
    // Only a file that does not exist may start from empty text. read_whole can also fail after a
    // successful open, when errno need not tell the reason, so the path is tested as well.
    if (const std::optional<std::string> got = read_whole(path))
        text = *got;
    else if (errno != ENOENT || host_fs_is_regular(path))
        return;  // there but unreadable: replacing it would lose it
    std::vector<std::string> v = split_file_lines(text);
    std::string entry = single_line(key) + " = " + single_line(value);
    // The limit covers the whole line, key and " = " included, so an overlong value loses its end.
    if (entry.size() > 767)
        entry.resize(767);
    const std::string k = single_line(key);

    // sec == v.size() stands for "not found". If the section appears twice, only the first one is
    // edited.
    size_t sec = v.size();
    for (size_t i = 0; i < v.size(); ++i)
        if (is_section(v[i], section)) {
            sec = i;
            break;
        }
    if (sec == v.size()) {
        // A blank line sets the new section apart, unless the file is empty or already ends in a
        // blank line.
        if (!v.empty() && !v.back().empty())
            v.emplace_back();
        v.push_back("[" + single_line(section) + "]");
        v.push_back(entry);
    } else {
        // The section runs up to the next line that opens with '[', whatever name that line holds,
        // or to the end of the file.
        size_t end = sec + 1;
        while (end < v.size() && !opens_section(v[end]))
            ++end;
        size_t at = end;
        // at == end means nothing found yet: it stops each loop at its first hit and skips the
        // second loop after a live hit. A live line therefore wins even when a commented one
        // stands above it.
        for (size_t i = sec + 1; i < end && at == end; ++i)
            if (live_entry(v[i], k))
                at = i;
        for (size_t i = sec + 1; i < end && at == end; ++i)
            if (commented_entry(v[i], k))
                at = i;
        if (at != end) {
            v[at] = entry;
        } else {
            // Inserting after the last line with text keeps the blank lines before the next header
            // in place. With "[KeyMap]", "Reset = F5", "" and "[Other]", after is 1 and the entry
            // goes in at 2. In an empty section it lands right below the header.
            size_t after = sec;
            for (size_t i = sec + 1; i < end; ++i)
                if (has_text(v[i]))
                    after = i;
            v.insert(v.begin() + std::ptrdiff_t(after + 1), entry);
        }
    }
    std::string out;
    for (const std::string& line : v) {
        out += line;
        out += '\n';
    }
    host_fs_publish(path, out.data(), out.size(), nullptr, 0);
}

void launcher_binds_load(LauncherModel* m, const char* config_path_in, const char* keybinds_path_in)
{
    if (!has_system(m))
        return;
    // The paths must be set before any branch runs, because the stores and label refreshes ask for
    // them through keybinds_path and its relatives. A null path selects the default name.
    g_launcher_config_path = config_path_in ? config_path_in : "";
    g_launcher_keybinds_path = keybinds_path_in ? keybinds_path_in : "";
    if (profile_is(m, "psx")) {
        rui_psx_binds_init(keybinds_path());
        rui_psx_pad_binds_init(psx_input_ini_path());
        launcher_binds_hydrate_psx_pad_names(m);
    } else if (profile_is(m, "n64")) {
        n64_load(m);
    } else if (profile_is(m, "nes")) {
        nes_load(m);
    } else if (profile_is(m, "genesis")) {
        genesis_load(m);
    } else if (is_gb(m)) {
        gb_load(m);
    } else {
        recompui_keybinds_init(nullptr);
    }
    refresh_all(m);
    launcher_binds_refresh_camera(m);
    // Defaults first, then config.ini on top: an action the file does not mention keeps its
    // default label. In the other order the defaults would wipe out the user's settings.
    for (int a = 0; a < LAUNCHER_HOTKEYS; ++a)
        set_label(m->hotkey_labels[a], kHotkeyDefaultLabel[a]);
    load_hotkey_labels(m);
}

void launcher_binds_refresh(LauncherModel* m)
{
    if (has_system(m))
        refresh_all(m);
}

void launcher_binds_hydrate_psx_pad_names(LauncherModel* m)
{
    if (!profile_is(m, "psx"))
        return;
    for (int i = 0; i < LAUNCHER_MAX_PLAYERS; ++i) {
        // Only gamepad players with a GUID and no telling name are filled in; a name already in
        // the model is left alone.
        if (source_of(m, i) != 2 || !guid_of(m, i)[0] || !unnamed(m->pad_names[i]))
            continue;
        const std::string stored = stored_pad_name(guid_of(m, i));
        set_pad_name(m, i, unnamed(stored.c_str()) ? generated_name(guid_of(m, i)).c_str() : stored.c_str());
    }
}

void launcher_binds_set_button_slot(LauncherModel* m, int player, int row, int slot, int code)
{
    if (is_gb(m)) {
        gb_set_button_slot(m, player, row, slot, code);
        return;
    }
    // Slot 0 is the main key and 1 the alternate. Bad arguments are ignored without a sign to the
    // caller.
    if (!profile_is(m, "psx") || !valid_player(player) || row < 0 || row >= kPsxRows || (slot != 0 && slot != 1))
        return;
    rui_psx_binds_set_slot(keybinds_path(), player - 1, row, slot, code);
    psx_refresh_key_labels(m, player);
}

void launcher_binds_set_button(LauncherModel* m, int player, int row, int code)
{
    if (!has_system(m))
        return;
    // These two systems have several slots per row; a plain set goes to slot 0.
    if (profile_is(m, "psx") || is_gb(m))
        launcher_binds_set_button_slot(m, player, row, 0, code);
    else if (profile_is(m, "n64"))
        launcher_binds_set_field(m, player, row, 0, 1, code);
    else if (profile_is(m, "nes"))
        nes_set_button(m, player, row, code);
    else if (profile_is(m, "genesis"))
        genesis_set_button(m, player, row, code);
    else
        generic_set_button(m, player, row, code);
}

void launcher_binds_save_psx_keyboard(LauncherModel* m, int player)
{
    if (!profile_is(m, "psx") || !valid_player(player))
        return;
    rui_psx_binds_save(keybinds_path());
    psx_refresh_player(m, player);
}

void launcher_binds_set_pad_button(LauncherModel* m, int player, int row, int kind, int index, int sign)
{
    if (profile_is(m, "snes")) {
        snes_set_pad_button(m, player, row, kind, index, sign);
        return;
    }
    if (profile_is(m, "n64")) {
        n64_set_pad_button(m, player, row, kind, index, sign);
        return;
    }
    if (profile_is(m, "genesis")) {
        genesis_set_pad_button(m, player, row, kind, index, sign);
        return;
    }
    if (!profile_is(m, "psx") || !valid_player(player) || row < 0 || row >= kPsxRows)
        return;
    const int p = player - 1;
    const char* guid = guid_of(m, p);
    // Pad bindings are kept per GUID, not per player, so without one there is nothing to store
    // them under.
    if (!guid[0])
        return;
    const char* ini = psx_input_ini_path();
    rui_psx_pad_binds_set(ini, guid, row, kind, index, sign);
    rui_psx_pad_binds_remember(ini, guid, m->pad_names[p], -1);
    rui_psx_pad_binds_label(ini, guid, row, m->pad_bind_labels[p][row], 32);
}

void launcher_binds_apply_psx_pad_profile(LauncherModel* m, int index)
{
    if (!profile_is(m, "psx"))
        return;
    const int i = std::clamp(index, 0, LAUNCHER_MAX_PLAYERS - 1);
    const char* guid = guid_of(m, i);
    if (source_of(m, i) != 2 || !guid[0])
        return;
    const std::string stored = stored_pad_name(guid);
    if (!unnamed(stored.c_str()))
        set_pad_name(m, i, stored.c_str());
    // The deadzone travels from the ini into the model here; launcher_binds_save_psx_gamepad
    // carries it the other way.
    m->settings.deadzone_pct[i] = rui_psx_pad_binds_deadzone(psx_input_ini_path(), guid);
    psx_refresh_player(m, i + 1);
}

void launcher_binds_save_psx_gamepad(LauncherModel* m, int player)
{
    if (!profile_is(m, "psx") || !valid_player(player))
        return;
    const int p = player - 1;
    const std::string guid = guid_of(m, p);
    if (source_of(m, p) != 2 || guid.empty())
        return;
    const std::string name = save_name(m, p);
    const char* ini = psx_input_ini_path();
    rui_psx_pad_binds_save_profile(ini, guid.c_str(), name.c_str(), rui_psx_pad_binds_name_is_custom(ini, guid.c_str()),
                                   std::clamp(m->settings.deadzone_pct[p], 0, 100));
    // The saved name goes back into the model, so a player shown as "Gamepad" now shows the
    // generated name the profile was saved under.
    set_pad_name(m, p, name.c_str());
    psx_refresh_player(m, player);
}

void launcher_binds_rename_psx_gamepad(LauncherModel* m, int player, const char* name)
{
    if (!profile_is(m, "psx") || !valid_player(player) || !name || !name[0] || !guid_of(m, player - 1)[0])
        return;
    rui_psx_pad_binds_rename(psx_input_ini_path(), guid_of(m, player - 1), name);
    set_pad_name(m, player - 1, name);
}

void launcher_binds_delete_psx_gamepad(LauncherModel* m, int player)
{
    if (!profile_is(m, "psx") || !valid_player(player) || !guid_of(m, player - 1)[0])
        return;
    // Switching a holder to the keyboard clears its GUID, this player's included.
    const std::string guid = guid_of(m, player - 1);
    rui_psx_pad_binds_delete(psx_input_ini_path(), guid.c_str());
    release_guid(m, guid);
    // The deleted pad may have been held by several players, and each of them has just lost its
    // GUID, so refreshing one player would leave old pad labels on the others.
    refresh_all(m);
}

void launcher_binds_reset_player(LauncherModel* m, int player)
{
    if (!has_system(m) || !valid_player(player))
        return;
    if (profile_is(m, "n64")) {
        n64_reset_player(m, player);
        refresh_all(m);
        return;
    }
    if (!profile_is(m, "psx")) {
        if (profile_is(m, "nes"))
            nes_reset_player(m, player);
        else if (profile_is(m, "genesis"))
            genesis_reset_player(m, player);
        else if (is_gb(m))
            gb_reset_player(m, player);
        else
            generic_reset_player(m, player);
        return;
    }
    const int p = player - 1;
    // A PlayStation reset covers one device: the pad's bindings if the player has a GUID,
    // otherwise the player's keyboard bindings.
    if (guid_of(m, p)[0])
        rui_psx_pad_binds_reset(psx_input_ini_path(), guid_of(m, p));
    else
        rui_psx_binds_reset(keybinds_path(), p);
    psx_refresh_player(m, player);
}

int launcher_binds_psx_known_count(void) { return rui_psx_pad_binds_known_count(psx_input_ini_path()); }

int launcher_binds_psx_known_at(int i, char* guid_out, int guid_cap, char* name_out, int name_cap)
{
    return rui_psx_pad_binds_known_at(psx_input_ini_path(), i, guid_out, guid_cap, name_out, name_cap);
}

int launcher_binds_psx_name_is_custom(const char* guid)
{
    if (!guid || !guid[0])
        return 0;
    return rui_psx_pad_binds_name_is_custom(psx_input_ini_path(), guid);
}

int psx_guid_claimed_by_other(const LauncherModel* m, int index, const char* guid)
{
    if (!m || !guid || !guid[0])
        return 0;
    // The player at index is left out so that its own pad does not count as taken. An index
    // outside the range, such as -1, leaves nobody out.
    for (int j = 0; j < LAUNCHER_MAX_PLAYERS; ++j)
        if (j != index && source_of(m, j) == 2 && guid_of(m, j)[0] && std::strcmp(guid_of(m, j), guid) == 0)
            return 1;
    return 0;
}

void launcher_binds_sync_psx_pad_sources(LauncherModel* m, const LauncherPadEntry* pads, int count)
{
    if (!profile_is(m, "psx"))
        return;
    // A null list or negative count is treated as no pads connected, so players keep their GUIDs
    // and get device index 0.
    if (!pads || count < 0)
        count = 0;
    const int n = launcher_model_visible_player_count(m);
    for (int i = 0; i < n; ++i)
        if (source_of(m, i) == 2)
            sync_player(m, i, pads, count);
}

void launcher_binds_prepare_psx_launch(LauncherModel* m, const LauncherPadEntry* pads, int count)
{
    if (!profile_is(m, "psx"))
        return;
    if (!pads || count < 0)
        count = 0;
    // Covers hidden players too, unlike the sync above. The order must stay ascending, because
    // held_before looks at the pads lower players have already been given.
    for (int i = 0; i < LAUNCHER_MAX_PLAYERS; ++i)
        if (source_of(m, i) == 2)
            prepare_player(m, i, pads, count);
}

void launcher_binds_set_hotkey(LauncherModel* m, int action, int keycode, int modifiers)
{
    if (!has_system(m) || action < 0 || action >= LAUNCHER_HOTKEYS)
        return;
    // Keycode 0, or a key SDL cannot name, unbinds the action.
    const char* key = keycode ? SDL_GetKeyName(SDL_Keycode(keycode)) : "";
    std::string text;
    if (!key || !key[0]) {
        text = "None";
    } else {
        // Modifiers are written in a fixed order whatever order they were pressed in: Ctrl and
        // Shift with P give "Ctrl+Shift+P".
        if (modifiers & kHotkeyModCtrl)
            text += "Ctrl+";
        if (modifiers & kHotkeyModAlt)
            text += "Alt+";
        if (modifiers & kHotkeyModShift)
            text += "Shift+";
        text += key;
        if (text.size() > 63)
            text.resize(63);
    }
    launcher_ini_kv_write(config_path(), "KeyMap", kHotkeyKey[action], text.c_str());
    // The file says "None" while the label says "(unbound)"; load_hotkey_labels makes the same
    // translation at the next load.
    set_label(m->hotkey_labels[action], text == "None" ? "(unbound)" : text.c_str());
}

}  // extern "C"
