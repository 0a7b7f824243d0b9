// Game Boy bindings in the runner's runtime_prefs.ini: two keyboard keys per button for the one
// player, as "keyboard.<button>.<slot>=key:<scancode>" lines among the runner's other settings.
// A key serves one position only.
#include <SDL.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "binds_common.h"
#include "launcher/launcher_binds.h"
#include "psx/host_fs.h"

using namespace launcher_binds;

namespace {

constexpr int kButtons = GB_BUTTON_COUNT;

// Indexed by button and used inside the file's keys, so renaming an entry would orphan the lines
// already saved under it.
const char* const kGbActionName[kButtons] = {"up", "down", "left", "right", "a", "b", "start", "select"};

// The column is the slot and 0 means unbound. No key occurs twice here, which is why a reset needs
// no duplicate check and remove_duplicates can rely on a default having one home.
constexpr int kGbDefaults[kButtons][2] = {
    {SDL_SCANCODE_UP, SDL_SCANCODE_W},        {SDL_SCANCODE_DOWN, SDL_SCANCODE_S},
    {SDL_SCANCODE_LEFT, SDL_SCANCODE_A},      {SDL_SCANCODE_RIGHT, SDL_SCANCODE_D},
    {SDL_SCANCODE_Z, SDL_SCANCODE_J},         {SDL_SCANCODE_X, SDL_SCANCODE_K},
    {SDL_SCANCODE_RETURN, 0},                 {SDL_SCANCODE_BACKSPACE, SDL_SCANCODE_RSHIFT}};

// Scancode per button and slot, 0 for unbound. After a load, a set or a reset, no nonzero code
// stands at two positions.
int s_gb[kButtons][2];
// Once set, the getters and setters work from s_gb and no longer read the file, even if they are
// given another path.
bool s_loaded = false;

std::string position_key(int button, int slot)
{
    return std::string("keyboard.") + kGbActionName[button] + "." + std::to_string(slot);
}

// Clears the key from each position except the given one, which the caller fills or keeps. Code 0
// is not a key, and many positions may hold it.
void gb_take_key(int scancode, int button, int slot)
{
    if (scancode == 0)
        return;
    for (int b = 0; b < kButtons; ++b)
        for (int s = 0; s < 2; ++s)
            if ((b != button || s != slot) && s_gb[b][s] == scancode)
                s_gb[b][s] = 0;
}

// Overlays the file on what s_gb already holds: a position without a usable line keeps its value.
// The runner's other settings match no position key and are passed over.
void read_file(const std::string& text)
{
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos)
            nl = text.size();
        std::string_view line = std::string_view(text).substr(start, nl - start);
        start = nl + 1;
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        const size_t eq = line.find('=');
        if (line.empty() || line[0] == '#' || line[0] == ';' || eq == std::string_view::npos)
            continue;
        std::string_view key = line.substr(0, eq);
        while (!key.empty() && std::isspace(static_cast<unsigned char>(key.back())))
            key.remove_suffix(1);
        // Copied into a std::string because strtol below needs a terminated string, which a view
        // into the text is not.
        const std::string value(trim(line.substr(eq + 1)));
        for (int b = 0; b < kButtons; ++b)
            for (int s = 0; s < 2; ++s) {
                if (key != position_key(b, s))
                    continue;
                if (value == "none") {
                    s_gb[b][s] = 0;
                } else if (value.compare(0, 4, "key:") == 0) {
                    char* end = nullptr;
                    // "key:29" gives 29. "key:" alone leaves end at the start and "key:29x" leaves
                    // it on the x, so both are refused. "key:0" unbinds, like "none".
                    const long code = std::strtol(value.c_str() + 4, &end, 10);
                    // Only keyboard scancodes; anything else keeps the position as it was.
                    if (end != value.c_str() + 4 && !*end && code >= 0 && code < 512)
                        s_gb[b][s] = int(code);
                }
            }
    }
}

// A key found at several positions stays where the user put it, rather than where it is a default.
void remove_duplicates()
{
    for (int b = 0; b < kButtons; ++b)
        for (int s = 0; s < 2; ++s) {
            // Say the file binds a.0 to W (26) and does not mention up.1, whose default is W. At
            // up.1 the code is a default, the search finds it at a.0 where it is not, and up.1 is
            // cleared.
            const int code = s_gb[b][s];
            if (!code)
                continue;
            int keep_b = b, keep_s = s;
            // A key that is not the default here stays here without a search, so of two such
            // positions the earlier in table order wins.
            bool keep_custom = kGbDefaults[b][s] != code;
            for (int ob = 0; ob < kButtons && !keep_custom; ++ob)
                for (int os = 0; os < 2 && !keep_custom; ++os)
                    if (s_gb[ob][os] == code && kGbDefaults[ob][os] != code) {
                        keep_b = ob;
                        keep_s = os;
                        keep_custom = true;
                    }
            // If no other position holds the code this clears nothing, so it can run for each
            // bound key.
            gb_take_key(code, keep_b, keep_s);
        }
}

// Rewrites the file with all positions brought up to date and the other lines kept in place. Needs
// s_gb loaded first, or the zeros in it would be written out as "none".
void gb_write_prefs(const char* path)
{
    if (!path)
        return;
    const std::optional<std::string> text = read_whole(path);
    // errno must still be the one left by the failed read, so no call may come between the two.
    if (!text && (errno != ENOENT || host_fs_is_regular(path)))
        return;  // there but unreadable: it is not replaced
    std::vector<std::string> lines = split_file_lines(text ? *text : std::string());
    for (int b = 0; b < kButtons; ++b)
        for (int s = 0; s < 2; ++s) {
            // Unbound positions get a line as well: without "none", the next load would bring the
            // default back.
            const std::string key = position_key(b, s);
            const std::string line =
                key + (s_gb[b][s] ? "=key:" + std::to_string(s_gb[b][s]) : std::string("=none"));
            bool replaced = false;
            for (std::string& l : lines) {
                size_t at = 0;
                while (at < l.size() && (l[at] == ' ' || l[at] == '\t'))
                    ++at;
                // Matches only the start of the line. The test for '=' further down rejects a
                // longer name that merely begins with this key.
                if (l.compare(at, key.size(), key) != 0)
                    continue;
                at += key.size();
                while (at < l.size() && (l[at] == ' ' || l[at] == '\t'))
                    ++at;
                if (at < l.size() && l[at] == '=') {
                    l = line;
                    replaced = true;
                    break;
                }
            }
            if (!replaced)
                lines.push_back(line);
        }
    std::string out;
    for (const std::string& l : lines)
        out += l + "\n";
    host_fs_publish(path, out.data(), out.size(), nullptr, 0);
}

void ensure_loaded(const char* path)
{
    if (!s_loaded)
        rui_gb_binds_init(path);
}

bool valid(int button, int slot) { return button >= 0 && button < kButtons && slot >= 0 && slot <= 1; }

const char* store_path() { return remembered_or("runtime_prefs.ini"); }

}  // namespace

extern "C" {

// Reads the file afresh at each call, dropping what is in memory; it does not write. A null path
// or a failed read leaves the defaults.
void rui_gb_binds_init(const char* path)
{
    // Defaults go in first because read_file changes only the positions it finds.
    std::memcpy(s_gb, kGbDefaults, sizeof s_gb);
    if (path)
        if (const std::optional<std::string> text = read_whole(path))
            read_file(*text);
    // Must follow the read: a line may bind a key that is still the default of a position the file
    // does not mention.
    remove_duplicates();
    s_loaded = true;
}

// Gives 0 for an unbound position and for a button or slot out of range.
int rui_gb_binds_get_slot(const char* path, int button, int slot)
{
    ensure_loaded(path);
    return valid(button, slot) ? s_gb[button][slot] : 0;
}

int rui_gb_binds_get(const char* path, int button) { return rui_gb_binds_get_slot(path, button, 0); }

// Code 0 unbinds the position. The limit of 511 is the one read_file applies, so what is saved
// here can be loaded again.
void rui_gb_binds_set_slot(const char* path, int button, int slot, int scancode)
{
    // Comes before the change, since a load afterwards would overwrite it.
    ensure_loaded(path);
    if (!valid(button, slot) || scancode < 0 || scancode > 511)
        return;
    // Giving W to a.0 takes it from up.1 if it is there, and the write below saves both changes.
    gb_take_key(scancode, button, slot);
    s_gb[button][slot] = scancode;
    gb_write_prefs(path);
}

void rui_gb_binds_set(const char* path, int button, int scancode) { rui_gb_binds_set_slot(path, button, 0, scancode); }

// Loads first so that s_loaded is set; otherwise the next getter would run the load again.
void rui_gb_binds_reset(const char* path)
{
    ensure_loaded(path);
    std::memcpy(s_gb, kGbDefaults, sizeof s_gb);
    gb_write_prefs(path);
}

}  // extern "C"

// ---- The launcher's Game Boy branch (player 1 only) ----

namespace launcher_binds {

// Calls the init directly rather than ensure_loaded, so the file is read even if bindings are
// already in memory.
void gb_load(LauncherModel*) { rui_gb_binds_init(store_path()); }

void gb_refresh_player(LauncherModel* m, int player)
{
    if (player != 1)
        return;
    for (int b = 0; b < kButtons; ++b) {
        // Labels are indexed from 0, so player 1 is entry 0. Slot 0 goes to the main labels and
        // slot 1 to the alternative ones.
        set_label(m->key_labels[0][b], scancode_label(rui_gb_binds_get_slot(store_path(), b, 0)));
        set_label(m->alt_key_labels[0][b], scancode_label(rui_gb_binds_get_slot(store_path(), b, 1)));
    }
}

void gb_set_button_slot(LauncherModel* m, int player, int row, int slot, int code)
{
    if (player != 1 || !valid(row, slot))
        return;
    rui_gb_binds_set_slot(store_path(), row, slot, code);
    // All rows are redrawn, because the set may have cleared the key from another one.
    gb_refresh_player(m, 1);
}

void gb_reset_player(LauncherModel* m, int player)
{
    if (player != 1)
        return;
    rui_gb_binds_reset(store_path());
    gb_refresh_player(m, 1);
}

}  // namespace launcher_binds
