// The two-player keyboard store of consoles without a binding store of their own (keybinds.ini in
// the source path's folder), and the launcher's branch over it.
#include <SDL.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "binds_common.h"
#include "launcher/launcher_binds.h"
#include "psx/host_fs.h"

namespace {

// Length of each player's record. The name table and the defaults follow the same button order, so
// a change to one must be made in all.
constexpr int kButtons = RECOMPUI_KEYBINDS_BUTTONS;

// These are the keys in the file, matched after lowercasing, so they must stay in lower case.
const char* const kButtonName[kButtons] = {"a",  "b",    "x",    "y",     "l",  "r",  "start", "select",
                                           "up", "down", "left", "right", "l2", "r2", "l3",    "r3"};

// X Z S A C V, Return, Right Shift, the arrows, Q E; l3 and r3 unbound.
constexpr int32_t kDefaults[kButtons] = {27, 29, 22, 4, 6, 25, 40, 229, 82, 81, 80, 79, 20, 8, 0, 0};

// Launcher rows to store buttons: Up Down Left Right A B X Y L R Start Select, and the GBA's ten.
constexpr int kKbIndexSnes[12] = {8, 9, 10, 11, 0, 1, 2, 3, 4, 5, 6, 7};
// Leaves out store buttons 2 and 3 (x and y): row 6 is l (4) here, where the SNES table has x (2).
constexpr int kGbaKbIndex[10] = {8, 9, 10, 11, 0, 1, 4, 5, 6, 7};

// Starts with the same values as kDefaults, so lookups before recompui_keybinds_init already find
// usable keys.
RecompuiKeybinds s_binds = {{{27, 29, 22, 4, 6, 25, 40, 229, 82, 81, 80, 79, 20, 8, 0, 0},
                             {27, 29, 22, 4, 6, 25, 40, 229, 82, 81, 80, 79, 20, 8, 0, 0}}};
// Set by recompui_keybinds_init; until then a save goes to the working directory.
char s_path[512] = "keybinds.ini";

// Player 2 gets the second record and any other number the first, so the index stays in range
// without a check by the caller.
int32_t* record_of(int player) { return s_binds.player[player == 2 ? 1 : 0]; }

void read_file(const std::string& text)
{
    // The record of the current section. It is null before the first header and under an unknown
    // one, and key lines are then skipped.
    int32_t* rec = nullptr;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos)
            nl = text.size();
        const std::string line(launcher_binds::trim(std::string_view(text).substr(start, nl - start)));
        start = nl + 1;
        if (line.empty() || line[0] == '#' || line[0] == ';')
            continue;
        if (line[0] == '[') {
            const size_t close = line.find(']');
            // For "[player1]" the bracket is at 8, so 7 characters from position 1 give "player1".
            // Without a closing bracket the rest of the line is the name.
            const std::string name = line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
            rec = name == "player1" ? s_binds.player[0] : name == "player2" ? s_binds.player[1] : nullptr;
            continue;
        }
        const size_t eq = line.find('=');
        if (!rec || eq == std::string::npos)
            continue;
        std::string key(launcher_binds::trim(std::string_view(line).substr(0, eq)));
        for (char& c : key)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        const std::string value(launcher_binds::trim(std::string_view(line).substr(eq + 1)));
        // A name that cannot be resolved gives 0 and so unbinds the button, while a button with no
        // line keeps what it had.
        for (int b = 0; b < kButtons; ++b)
            if (key == kButtonName[b])
                rec[b] = launcher_binds::key_name_to_scancode(value);
    }
}

// Builds the whole file from s_binds, so a save does not keep comments or extra lines added by
// hand.
std::string file_text()
{
    std::string out =
        "# Controller Keybinds\n"
        "# Edit values to customize. Restart the game to apply.\n"
        "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,\n"
        "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,\n"
        "# Backspace, Escape, Backslash. Use \"None\" to leave a button unbound.\n"
        "#\n"
        "# l2/r2/l3/r3 are only used by systems with a deeper button set than\n"
        "# SNES (e.g. L2/R2 shoulders, L3/R3 stick clicks); harmless if unused.\n"
        "#\n"
        "# Both players default to the same keys. Only a player whose Input\n"
        "# source is Keyboard reads them, so this is not a conflict unless you\n"
        "# put BOTH players on the keyboard -- rebind one if you do.\n"
        "\n";
    char line[96];
    for (int p = 0; p < 2; ++p) {
        std::snprintf(line, sizeof line, "[player%d]\n", p + 1);
        out += line;
        for (int b = 0; b < kButtons; ++b) {
            // Keys are written under SDL's own names, which key_name_to_scancode looks up first
            // when reading. A code without a name is written as "None" and comes back as 0.
            std::snprintf(line, sizeof line, "%-7s = %s\n", kButtonName[b],
                          launcher_binds::scancode_name_or_none(s_binds.player[p][b]));
            out += line;
        }
        out += '\n';
    }
    return out;
}

void write_file()
{
    const std::string out = file_text();
    if (host_fs_publish(s_path, out.data(), out.size(), nullptr, 0))
        std::printf("[Keybinds] Wrote %s\n", s_path);
}

// The profile's launcher rows as store buttons.
const int* rows_of(const LauncherModel* m, int* count)
{
    // Any profile other than "gba" gets the twelve SNES rows. The count goes out with the table,
    // and callers must check rows against it.
    if (launcher_binds::profile_is(m, "gba")) {
        *count = 10;
        return kGbaKbIndex;
    }
    *count = 12;
    return kKbIndexSnes;
}

}  // namespace

namespace launcher_binds {

const char* scancode_name_or_none(int code)
{
    // The range test comes first, because stored codes are not checked when they are set.
    const char* name = code > 0 && code < SDL_NUM_SCANCODES ? SDL_GetScancodeName(SDL_Scancode(code)) : "";
    return name && name[0] ? name : "None";
}

// Tries SDL's names, then the short aliases. "LShift" is not an SDL name, so it is lowercased and
// found as 225. "None" is in neither list and ends as 0, unbound.
int key_name_to_scancode(const std::string& value)
{
    if (value.empty())
        return 0;
    const SDL_Scancode sc = SDL_GetScancodeFromName(value.c_str());
    if (sc != SDL_SCANCODE_UNKNOWN)
        return int(sc);
    // Every alias is far shorter than 31 characters, so the cut cannot turn a longer text into a
    // match.
    std::string v = value.substr(0, 31);
    for (char& c : v)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    static const struct {
        const char* name;
        int code;
    } kAliases[] = {{"enter", 40},     {"return", 40}, {"tab", 43},       {"space", 44},
                    {"lshift", 225},   {"rshift", 229}, {"lctrl", 224},    {"rctrl", 228},
                    {"backslash", 49}, {"esc", 41},    {"escape", 41},    {"backspace", 42}};
    for (const auto& a : kAliases)
        if (v == a.name)
            return a.code;
    return 0;
}

// Fills only the rows the profile uses, turning each row into a store button through rows_of.
void generic_refresh_player(LauncherModel* m, int player)
{
    if (player != 1 && player != 2)
        return;
    int count = 0;
    const int* rows = rows_of(m, &count);
    for (int row = 0; row < count; ++row)
        set_label(m->key_labels[player - 1][row], scancode_label(recompui_keybinds_get_button(player, rows[row])));
}

// Changes the store, saves it and then relabels. Two buttons may share a key here, so no other row
// changes and one label is enough.
void generic_set_button(LauncherModel* m, int player, int row, int code)
{
    int count = 0;
    const int* rows = rows_of(m, &count);
    // Checked against the profile's count before rows is indexed: row 10 is valid for SNES but
    // past the end of the GBA table.
    if ((player != 1 && player != 2) || row < 0 || row >= count)
        return;
    recompui_keybinds_set_button(player, rows[row], code);
    recompui_keybinds_save();
    set_label(m->key_labels[player - 1][row], scancode_label(recompui_keybinds_get_button(player, rows[row])));
}

void generic_reset_player(LauncherModel* m, int player)
{
    if (player != 1 && player != 2)
        return;
    // The resets come before the refreshes, because the labels are read back from the stores.
    recompui_keybinds_reset_player(player);
    recompui_keybinds_save();
    // For SNES the pad bindings are reset too. That call counts players from 0, while the label
    // refresh below counts from 1.
    if (profile_is(m, "snes"))
        snes_gamepad_reset_player(player - 1);
    generic_refresh_player(m, player);
    if (profile_is(m, "snes"))
        snes_refresh_pad_labels(m, player);
}

}  // namespace launcher_binds

extern "C" {

// Must run before the bindings are used in earnest: it picks the file, restores the defaults and
// lays the file's values over them.
void recompui_keybinds_init(const char* source_path)
{
    const std::string src = source_path ? source_path : "";
    const size_t sep = src.find_last_of("/\\");
    // "/games/rom.sfc" gives "/games/keybinds.ini". A separator at 497 makes a path of 498 + 12 =
    // 510 characters, which fits s_path with its terminator; from 498 on the plain name is used
    // instead.
    const std::string path
        = sep == std::string::npos || sep >= 498 ? "keybinds.ini" : src.substr(0, sep + 1) + "keybinds.ini";
    std::snprintf(s_path, sizeof s_path, "%s", path.c_str());
    // The defaults are restored before the read, so a second init does not carry over keys from an
    // earlier file.
    for (int p = 0; p < 2; ++p)
        std::memcpy(s_binds.player[p], kDefaults, sizeof kDefaults);
    if (const std::optional<std::string> text = launcher_binds::read_whole(s_path)) {
        read_file(*text);
        std::printf("[Keybinds] Loaded %s\n", s_path);
    } else if (errno == ENOENT && !host_fs_is_regular(s_path)) {
        write_file();
    }
}

// Hands out the live store, not a copy, so later changes show through the pointer.
const RecompuiKeybinds* recompui_keybinds_get(void) { return &s_binds; }

int recompui_keybinds_button_count(void) { return kButtons; }

const char* recompui_keybinds_button_name(int row) { return row >= 0 && row < kButtons ? kButtonName[row] : "?"; }

// Takes a store button, not a launcher row; callers translate through rows_of first. Out of range
// gives 0, the same as unbound.
int recompui_keybinds_get_button(int player, int row)
{
    return row >= 0 && row < kButtons ? record_of(player)[row] : 0;
}

// Changes memory only, and recompui_keybinds_save must follow for the key to last. The code is
// stored unchecked, so readers test its range.
void recompui_keybinds_set_button(int player, int row, int scancode)
{
    if (row >= 0 && row < kButtons)
        record_of(player)[row] = scancode;
}

void recompui_keybinds_reset_player(int player) { std::memcpy(record_of(player), kDefaults, sizeof kDefaults); }

void recompui_keybinds_save(void) { write_file(); }

// Packs one player's held keys into a 12-bit word. With the defaults, Return is start (store
// button 6), fourth in the table, so it sets bit 11 - 3 = 8, or 0x100. l2, r2, l3 and r3 have no
// bit.
uint16_t recompui_keybinds_read_player(const uint8_t* keyboard_state, int player)
{
    if (!keyboard_state)
        return 0;
    // Store buttons in the order of the word's bits 11 down to 0.
    static const int kBitButton[12] = {1, 3, 7, 6, 8, 9, 10, 11, 0, 2, 4, 5};
    const int32_t* rec = record_of(player);
    uint16_t word = 0;
    for (int i = 0; i < 12; ++i) {
        const int code = rec[kBitButton[i]];
        // Code 0 is unbound and must not read an entry. The upper test keeps the index inside an
        // array of SDL_NUM_SCANCODES entries, which keyboard_state has to be.
        if (code > 0 && code < SDL_NUM_SCANCODES && keyboard_state[code])
            word |= uint16_t(1u << (11 - i));
    }
    return word;
}

}  // extern "C"
