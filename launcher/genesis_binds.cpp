// Genesis bindings in the runner's settings.ini: per player a section [input.pN] with a keyboard
// key and a gamepad input per button. Only the player's own 24 lines are ever rewritten.
#include <SDL.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "binds_common.h"
#include "launcher/launcher_binds.h"
#include "psx/host_fs.h"

using namespace launcher_binds;

namespace {

// Keeps one static table of keyboard keys and gamepad inputs for four players, filled with
// defaults and then overlaid by the settings file, on first use or on an explicit init. Setters
// and reset change the table first and then write that player's section out from it. The launcher
// functions at the end sit on the C interface: they turn a one-based player into a zero-based one
// and fill the model's labels from what the table then holds. The table has no lock, so calls must
// not overlap between threads.
constexpr int kPlayers = 4;
constexpr int kButtons = GENESIS_BUTTON_COUNT;

// A value-initialised binding is all zeros and so means unbound; parsing and out-of-range reads
// rely on that. The index is an SDL game controller button or axis number, according to kind.
struct PadBinding {
    int32_t kind;  // 0 none, 1 gamepad button, 2 gamepad axis
    int32_t index;
    int32_t sign;  // -1 or +1 for an axis, else 0
};

// These names are also the file's key suffixes, as in "key.Up", so changing one orphans lines
// already saved. The order is the button index shared by the default tables and both binding
// tables.
const char* const kGenButtonName[kButtons] = {"Up", "Down", "Left", "Right", "A", "B",
                                              "C",  "Start", "X",   "Y",     "Z", "Mode"};

constexpr int kGenDefaultKeyP1[kButtons]
    = {SDL_SCANCODE_UP, SDL_SCANCODE_DOWN, SDL_SCANCODE_LEFT, SDL_SCANCODE_RIGHT,
       SDL_SCANCODE_Z,  SDL_SCANCODE_X,    SDL_SCANCODE_C,    SDL_SCANCODE_RETURN,
       SDL_SCANCODE_A,  SDL_SCANCODE_S,    SDL_SCANCODE_D,    SDL_SCANCODE_BACKSPACE};
constexpr int kGenDefaultKeyP2[kButtons] = {SDL_SCANCODE_I,     SDL_SCANCODE_K, SDL_SCANCODE_J, SDL_SCANCODE_L,
                                            SDL_SCANCODE_N,     SDL_SCANCODE_M, SDL_SCANCODE_COMMA, SDL_SCANCODE_RSHIFT,
                                            SDL_SCANCODE_U,     SDL_SCANCODE_O, SDL_SCANCODE_P, SDL_SCANCODE_SLASH};
// SDL gamepad buttons: the d-pad, then B A X for A B C, Start, Y for X, the shoulders for Y and Z, Back for Mode.
constexpr int kGenDefaultPad[kButtons] = {11, 12, 13, 14, 1, 0, 2, 6, 3, 9, 10, 4};

// SDL scancodes, zero-based by player and button; 0 means no key.
int s_key[kPlayers][kButtons];
PadBinding s_pad[kPlayers][kButtons];
// Set once defaults and file have been merged. From then on a path passed to a getter has no
// effect, and one passed to a setter only says where to write.
bool s_loaded = false;

const char* path_or_default(const char* path) { return path && path[0] ? path : "settings.ini"; }

// Players 3 and 4 start without keys, but all four get the same default pad buttons.
void player_defaults(int p)
{
    for (int b = 0; b < kButtons; ++b) {
        s_key[p][b] = p == 0 ? kGenDefaultKeyP1[b] : p == 1 ? kGenDefaultKeyP2[b] : 0;
        s_pad[p][b] = PadBinding{1, kGenDefaultPad[b], 0};
    }
}

// The match is exact and case-sensitive; -1 lets the reader skip a line with an unknown button
// name.
int gen_button_by_name(const std::string& name)
{
    for (int b = 0; b < kButtons; ++b)
        if (name == kGenButtonName[b])
            return b;
    return -1;
}

// Text with neither prefix, "none" included, gives the unbound binding.
PadBinding parse_pad(const std::string& value)
{
    if (value.compare(0, 7, "button:") == 0)
        return PadBinding{1, std::atoi(value.c_str() + 7), 0};
    if (value.compare(0, 5, "axis:") == 0) {
        // The sign follows the last colon: "axis:2:-" gives index 2, because atoi stops at the
        // second colon, and sign -1. In "axis:2" the last colon is the one before the number, so
        // the sign falls back to +1.
        const size_t last = value.rfind(':');
        const bool negative = last + 1 < value.size() && value[last + 1] == '-';
        return PadBinding{2, std::atoi(value.c_str() + 5), negative ? -1 : 1};
    }
    return PadBinding{};
}

// Overlays the file on values already in the tables, so a button without a line keeps its default.
void read_file(const std::string& text)
{
    // -1 means the current section is not a player's; lines there, or before any header, are
    // ignored.
    int player = -1;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        // A last line without a newline ends at the text's end; start then passes the size and the
        // loop stops.
        if (nl == std::string::npos)
            nl = text.size();
        const std::string line(trim(std::string_view(text).substr(start, nl - start)));
        start = nl + 1;
        if (line.empty() || line[0] == '#' || line[0] == ';')
            continue;
        if (line[0] == '[' && line.find(']') != std::string::npos) {
            const std::string name = line.substr(1, line.find(']') - 1);
            // "[input.p3]" yields the eight-character name "input.p3" and player 2. The '4' here
            // has to agree with kPlayers, since the result indexes the tables unchecked.
            player = name.size() == 8 && name.compare(0, 7, "input.p") == 0 && name[7] >= '1' && name[7] <= '4'
                         ? name[7] - '1'
                         : -1;
            continue;
        }
        const size_t eq = line.find('=');
        if (player < 0 || eq == std::string::npos)
            continue;
        const std::string key(trim(std::string_view(line).substr(0, eq)));
        const std::string value(trim(std::string_view(line).substr(eq + 1)));
        if (key.compare(0, 4, "key.") == 0) {
            const int b = gen_button_by_name(key.substr(4));
            // Text that is not a number reads as 0, which is no key.
            if (b >= 0)
                s_key[player][b] = std::atoi(value.c_str());
        } else if (key.compare(0, 4, "pad.") == 0) {
            const int b = gen_button_by_name(key.substr(4));
            if (b >= 0)
                s_pad[player][b] = parse_pad(value);
        }
    }
}

void load(const char* path)
{
    // Defaults go in first, which also clears earlier bindings when init loads again.
    for (int p = 0; p < kPlayers; ++p)
        player_defaults(p);
    if (const std::optional<std::string> text = read_whole(path_or_default(path)))
        read_file(*text);
    s_loaded = true;
}

void ensure_loaded(const char* path)
{
    if (!s_loaded)
        load(path);
}

// Returns the size for a blank line, which is still a valid start position for the compare calls
// that use it.
size_t after_blanks(const std::string& s)
{
    size_t at = 0;
    while (at < s.size() && (s[at] == ' ' || s[at] == '\t'))
        ++at;
    return at;
}

// The line's key, case-sensitive, followed by optional blanks and '='.
bool line_sets(const std::string& line, const std::string& key)
{
    const size_t b = after_blanks(line);
    if (line.compare(b, key.size(), key) != 0)
        return false;
    // Requiring '=' next keeps a longer name from matching: "key.Up2 = 5" does not set "key.Up".
    size_t at = b + key.size();
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t'))
        ++at;
    return at < line.size() && line[at] == '=';
}

// Writes the player's whole table, not just the changed button, editing the existing lines in
// place so that comments and other sections survive.
void gen_write_player(const char* path_in, int player)
{
    const char* path = path_or_default(path_in);
    const std::optional<std::string> text = read_whole(path);
    // errno comes from the failed read, so no other call may be placed between the two.
    if (!text && (errno != ENOENT || host_fs_is_regular(path)))
        return;  // there but unreadable: it is not replaced
    // A missing file counts as empty, and the publish below then creates it.
    std::vector<std::string> lines = split_file_lines(text ? *text : std::string());

    std::vector<std::pair<std::string, std::string>> mine;  // key, whole line
    char buf[64];
    for (int b = 0; b < kButtons; ++b) {
        const std::string key = std::string("key.") + kGenButtonName[b];
        mine.emplace_back(key, key + " = " + std::to_string(s_key[player][b]));
    }
    // Produces the forms parse_pad reads: kind 2, index 3, sign -1 becomes "axis:3:-".
    for (int b = 0; b < kButtons; ++b) {
        const PadBinding& pb = s_pad[player][b];
        if (pb.kind == 1)
            std::snprintf(buf, sizeof buf, "button:%d", int(pb.index));
        else if (pb.kind == 2)
            std::snprintf(buf, sizeof buf, "axis:%d:%c", int(pb.index), pb.sign < 0 ? '-' : '+');
        else
            std::snprintf(buf, sizeof buf, "none");
        const std::string key = std::string("pad.") + kGenButtonName[b];
        mine.emplace_back(key, key + " = " + buf);
    }

    const std::string header = "[input.p" + std::to_string(player + 1) + "]";
    // The line count stands for "no such section".
    size_t sec = lines.size();
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].compare(after_blanks(lines[i]), header.size(), header) == 0) {
            sec = i;
            break;
        }
    if (sec == lines.size()) {
        // Sets the new section off with one blank line, unless the file is new or already ends in
        // one.
        if (text && !lines.empty() && !lines.back().empty())
            lines.emplace_back();
        lines.push_back(header);
        for (const auto& kv : mine)
            lines.push_back(kv.second);
    } else {
        for (const auto& kv : mine) {
            // The section's end is searched again for each key, because an insertion moves it.
            size_t end = sec + 1;
            while (end < lines.size()
                   && !(after_blanks(lines[end]) < lines[end].size() && lines[end][after_blanks(lines[end])] == '['))
                ++end;
            size_t at = end;
            for (size_t i = sec + 1; i < end; ++i)
                if (line_sets(lines[i], kv.first)) {
                    at = i;
                    break;
                }
            if (at != end) {
                lines[at] = kv.second;
                continue;
            }
            // A missing key goes after the last non-blank line, keeping the gap before the next
            // section. With the header at 4, keys at 5 and 6 and a blank at 7, it is inserted at
            // 7. Starting from the header covers an empty section.
            size_t last = sec;
            for (size_t i = sec + 1; i < end; ++i)
                if (after_blanks(lines[i]) < lines[i].size())
                    last = i;
            lines.insert(lines.begin() + std::ptrdiff_t(last + 1), kv.second);
        }
    }
    std::string out;
    for (const std::string& l : lines)
        out += l + "\n";
    host_fs_publish(path, out.data(), out.size(), nullptr, 0);
}

// Guards the table lookups; the player is zero-based here.
bool valid(int player, int button) { return player >= 0 && player < kPlayers && button >= 0 && button < kButtons; }

const char* store_path() { return remembered_or("settings.ini"); }

}  // namespace

extern "C" {

void rui_genesis_binds_init(const char* path) { load(path); }

int rui_genesis_binds_get_key(const char* path, int player, int button)
{
    ensure_loaded(path);
    return valid(player, button) ? s_key[player][button] : 0;
}

// Each output pointer may be null. An invalid player or button reports zeros, the same as unbound.
void rui_genesis_binds_get_pad(const char* path, int player, int button, int* kind, int* index, int* sign)
{
    ensure_loaded(path);
    const PadBinding pb = valid(player, button) ? s_pad[player][button] : PadBinding{};
    if (kind)
        *kind = pb.kind;
    if (index)
        *index = pb.index;
    if (sign)
        *sign = pb.sign;
}

void rui_genesis_binds_set_key(const char* path, int player, int button, int scancode)
{
    ensure_loaded(path);
    if (!valid(player, button))
        return;
    s_key[player][button] = scancode;
    gen_write_player(path, player);
}

void rui_genesis_binds_set_pad(const char* path, int player, int button, int kind, int index, int sign)
{
    ensure_loaded(path);
    if (!valid(player, button))
        return;
    // Normalises before storing: an unknown kind becomes unbound with index 0, a button's sign
    // becomes 0, and an axis with sign 0 counts as positive.
    const int k = kind == 1 || kind == 2 ? kind : 0;
    s_pad[player][button] = PadBinding{k, k ? index : 0, k == 2 ? (sign < 0 ? -1 : 1) : 0};
    gen_write_player(path, player);
}

void rui_genesis_binds_reset(const char* path, int player)
{
    ensure_loaded(path);
    if (player < 0 || player >= kPlayers)
        return;
    player_defaults(player);
    gen_write_player(path, player);
}

// A button SDL has no name for stays "(unbound)", while an unnamed axis still shows as "axis+" or
// "axis-".
void genesis_pad_label(int kind, int index, int sign, char out[32])
{
    std::string text = "(unbound)";
    if (kind == 2) {
        const char* a = SDL_GameControllerGetStringForAxis(SDL_GameControllerAxis(index));
        text = std::string(a ? a : "axis") + (sign < 0 ? "-" : "+");
    } else if (kind == 1) {
        const char* b = SDL_GameControllerGetStringForButton(SDL_GameControllerButton(index));
        if (b)
            text = b;
    }
    lm_copy_text(out, 32, text.c_str());
}

}  // extern "C"

// ---- The launcher's Genesis branch ----

namespace launcher_binds {

void genesis_load(LauncherModel*) { rui_genesis_binds_init(store_path()); }

// The player counts from 1 and must have a row in the model's label arrays, as it is not checked
// here.
void genesis_refresh_player(LauncherModel* m, int player)
{
    const int p = player - 1;
    for (int b = 0; b < kButtons; ++b) {
        set_label(m->key_labels[p][b], scancode_label(rui_genesis_binds_get_key(store_path(), p, b)));
        int kind = 0, index = 0, sign = 0;
        rui_genesis_binds_get_pad(store_path(), p, b, &kind, &index, &sign);
        genesis_pad_label(kind, index, sign, m->pad_bind_labels[p][b]);
    }
}

// Only players 1 and 2 can be edited from the launcher, though the store holds four.
void genesis_set_button(LauncherModel* m, int player, int row, int code)
{
    if ((player != 1 && player != 2) || row < 0 || row >= kButtons)
        return;
    rui_genesis_binds_set_key(store_path(), player - 1, row, code);
    set_label(m->key_labels[player - 1][row], scancode_label(rui_genesis_binds_get_key(store_path(), player - 1, row)));
}

void genesis_set_pad_button(LauncherModel* m, int player, int row, int kind, int index, int sign)
{
    if ((player != 1 && player != 2) || row < 0 || row >= kButtons)
        return;
    rui_genesis_binds_set_pad(store_path(), player - 1, row, kind, index, sign);
    int k = 0, i = 0, s = 0;
    // Reads the binding back so the label shows the normalised values rather than the arguments.
    rui_genesis_binds_get_pad(store_path(), player - 1, row, &k, &i, &s);
    genesis_pad_label(k, i, s, m->pad_bind_labels[player - 1][row]);
}

void genesis_reset_player(LauncherModel* m, int player)
{
    if (player != 1 && player != 2)
        return;
    rui_genesis_binds_reset(store_path(), player - 1);
    // Reset changes every button, so all of the player's labels are rebuilt.
    genesis_refresh_player(m, player);
}

}  // namespace launcher_binds
