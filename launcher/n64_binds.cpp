// N64 bindings: the runner's input.cfg (keyboard and one pad device shared by all gamepads, two
// bindings per input), the N64 instance of the per-GUID pad store in input.ini beside it, and the
// launcher's branch over both.
#include <SDL.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "binds_common.h"
#include "launcher/launcher_binds.h"
#include "launcher/pad_binds.h"
#include "psx/host_fs.h"

using namespace launcher_binds;

namespace {

// The tables below are indexed by the same input number, so a new input needs a row at the same
// place in each of them.
constexpr int kInputs = N64_INPUT_COUNT;

// One source for an input. kind is an index into kKindName and value is the number written after
// the colon, so {3, 4} is saved as axis+:4.
struct Binding {
    int32_t kind;
    int32_t value;
};

const char* const kN64InputKey[kInputs] = {"A",      "B",        "Z",         "START",      "DPAD_UP", "DPAD_DOWN",
                                           "DPAD_LEFT", "DPAD_RIGHT", "L",       "R",          "C_UP",    "C_DOWN",
                                           "C_LEFT", "C_RIGHT",  "STICK_UP", "STICK_DOWN", "STICK_LEFT",
                                           "STICK_RIGHT"};

// File texts of the binding kinds, by kind.
const char* const kKindName[8] = {"none", "key", "button", "axis+", "axis-", "joybtn", "joyaxis+", "joyaxis-"};

// The one form an empty slot takes. Values outside kinds 1 to 7 are turned into it when set.
constexpr Binding kNone = {0, -1};

// Slot 0 then slot 1 of each input.
constexpr Binding kN64DefaultsKb[kInputs][2] = {
    {{1, 27}, kNone},  {{1, 29}, kNone},  {{1, 225}, {1, 44}}, {{1, 40}, {1, 88}}, {{1, 82}, kNone},
    {{1, 81}, kNone},  {{1, 80}, kNone},  {{1, 79}, kNone},    {{1, 20}, kNone},   {{1, 8}, kNone},
    {{1, 12}, kNone},  {{1, 14}, kNone},  {{1, 13}, kNone},    {{1, 15}, kNone},   {{1, 26}, kNone},
    {{1, 22}, kNone},  {{1, 4}, kNone},   {{1, 7}, kNone}};
// Row 2, Z, is the one with two default sources, axis+:4 and axis+:5, so either trigger works. Row
// 10, C_UP, is {4, 3}, which rui_n64_binds_label shows as "R-Stick Up".
constexpr Binding kN64DefaultsPad[kInputs][2] = {
    {{2, 0}, kNone},  {{2, 1}, kNone},  {{3, 4}, {3, 5}}, {{2, 6}, kNone},  {{2, 11}, kNone}, {{2, 12}, kNone},
    {{2, 13}, kNone}, {{2, 14}, kNone}, {{2, 9}, kNone},  {{2, 10}, kNone}, {{4, 3}, kNone},  {{3, 3}, kNone},
    {{4, 2}, kNone},  {{3, 2}, kNone},  {{4, 1}, kNone},  {{3, 1}, kNone},  {{4, 0}, kNone},  {{3, 0}, kNone}};

// Indexed by device (0 keyboard, 1 pad), then input, then slot. Callers from outside go through
// valid before they index it.
Binding s_binds[2][kInputs][2];
bool s_loaded = false;
// Fixed by load. write_file saves here, whatever path a later call passes.
std::string s_path;

const char* path_or_default(const char* path) { return path && path[0] ? path : "input.cfg"; }

// Does no range check, so device must already be 0 or 1.
void set_device_defaults(int device)
{
    std::memcpy(s_binds[device], device == 0 ? kN64DefaultsKb : kN64DefaultsPad, sizeof s_binds[device]);
}

// A whole decimal number, nothing before or after it.
bool whole_int(const std::string& text, int32_t* out)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    // strtol reports overflow through errno but doesn't clear it on success, so an old error would
    // otherwise reject a good number.
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    // *end catches trailing text such as "12x", and the two limits matter where long is wider than
    // 32 bits.
    if (errno || *end || end == text.c_str() || v < INT32_MIN || v > INT32_MAX)
        return false;
    *out = int32_t(v);
    return true;
}

// Takes one <dev>.<input>.<idx>=<field> line. pad.Z.1=axis+:5 gives device 1, the row of Z, slot
// 1, kind 3 and value 5. A line that fails a test is ignored as a whole, so that slot keeps what
// it had before.
void read_line(const std::string& line)
{
    const size_t eq = line.find('=');
    if (eq == std::string::npos)
        return;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    // The first and last dots must be different ones, which leaves the input name as the text
    // between them.
    const size_t first = key.find('.'), last = key.rfind('.');
    if (first == std::string::npos || first == last)
        return;
    const std::string dev = key.substr(0, first), input = key.substr(first + 1, last - first - 1);
    int32_t slot = -1;
    const int device = dev == "kb" ? 0 : dev == "pad" ? 1 : -1;
    const char* const* name
        = std::find_if(kN64InputKey, kN64InputKey + kInputs, [&](const char* n) { return input == n; });
    // Nothing is trimmed, so in "kb.A.0 = key:4" the slot text is "0 " with a space, and the line
    // is refused.
    if (device < 0 || name == kN64InputKey + kInputs || !whole_int(key.substr(last + 1), &slot) || slot < 0 || slot > 1)
        return;
    Binding b = kNone;
    if (value != "none") {
        const size_t colon = value.find(':');
        if (colon == std::string::npos)
            return;
        const std::string kind = value.substr(0, colon);
        // Starts at 1 because "none" was handled above as a complete value; "none:3" finds no kind
        // and is refused.
        int k = 1;
        while (k < 8 && kind != kKindName[k])
            ++k;
        if (k == 8 || !whole_int(value.substr(colon + 1), &b.value))
            return;
        b.kind = k;
    }
    const int input_index = int(name - kN64InputKey);
    // Because slot 0 also clears slot 1 below, the line for slot 1 must come after the one for
    // slot 0, which is the order write_file uses.
    s_binds[device][input_index][slot] = b;
    // A file listing only slot 0 of an input means its second binding is gone.
    if (slot == 0)
        s_binds[device][input_index][1] = kNone;
}

void load(const char* path)
{
    s_path = path_or_default(path);
    // Defaults go in first and the file is laid over them, so inputs it doesn't mention keep their
    // defaults and a missing file leaves the full default set.
    set_device_defaults(0);
    set_device_defaults(1);
    if (const std::optional<std::string> text = read_whole(s_path.c_str())) {
        size_t start = 0;
        while (start < text->size()) {
            size_t nl = text->find('\n', start);
            if (nl == std::string::npos)
                nl = text->size();
            std::string line = text->substr(start, nl - start);
            start = nl + 1;
            // Removes the carriage return of a file with Windows line ends, which would otherwise
            // become part of the value and make it unreadable.
            while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
                line.pop_back();
            if (line.empty() || line[0] == '#')
                continue;
            read_line(line);
        }
    }
    // Set even when there was no file, so later calls work on the table in memory instead of
    // trying the disk again.
    s_loaded = true;
}

// path counts on the first load alone; once a table is loaded it is ignored.
void ensure_loaded(const char* path)
{
    if (!s_loaded)
        load(path);
}

// Writes every slot of both devices, empty ones included. An input missing from the file would get
// its default back on the next load, so a cleared binding has to be stated as none.
void write_file()
{
    std::string out =
        "# Input bindings of the N64 runner, written by the launcher's\n"
        "# per-controller rebinding menu. Format: <dev>.<input>.<idx>=<field>\n"
        "#   dev:   kb (keyboard) | pad (controller, shared by all gamepads)\n"
        "#   field: key:<scancode> | button:<n> | axis+:<n> | axis-:<n> | none\n";
    static const char* const kDevice[2] = {"kb", "pad"};
    char line[96];
    for (int d = 0; d < 2; ++d)
        for (int i = 0; i < kInputs; ++i)
            for (int s = 0; s < 2; ++s) {
                const Binding& b = s_binds[d][i][s];
                // Also keeps kKindName from being read outside its eight entries.
                if (b.kind <= 0 || b.kind >= 8)
                    std::snprintf(line, sizeof line, "%s.%s.%d=none\n", kDevice[d], kN64InputKey[i], s);
                else
                    std::snprintf(line, sizeof line, "%s.%s.%d=%s:%d\n", kDevice[d], kN64InputKey[i], s,
                                  kKindName[b.kind], int(b.value));
                out += line;
            }
    host_fs_publish(s_path.c_str(), out.data(), out.size(), nullptr, 0);
}

bool valid(int device, int input, int slot)
{
    return device >= 0 && device <= 1 && input >= 0 && input < kInputs && slot >= 0 && slot <= 1;
}

const char* cfg_path() { return remembered_or("input.cfg"); }

}  // namespace

// ---- N64 pad bindings: key names, defaults and the store's table ----

namespace {
const char* const kN64PadKeyName[kInputs]
    = {"a", "b",    "z",      "start",  "dpad_up", "dpad_down", "dpad_left",  "dpad_right", "l",
       "r", "c_up", "c_down", "c_left", "c_right", "stick_up",  "stick_down", "stick_left", "stick_right"};
// These are source names as text for the pad store, separate from the numeric kN64DefaultsPad used
// for input.cfg. A changed default has to be considered in both.
const char* const kN64PadDefaults[kInputs]
    = {"a",       "b",       "lefttrigger+", "start",         "dpup",    "dpdown",
       "dpleft",  "dpright", "leftshoulder", "rightshoulder", "righty-", "righty+",
       "rightx-", "rightx+", "lefty-",       "lefty+",        "leftx-",  "leftx+"};
const char kN64Seed[] =
    "; N64 controller input mapping.\n"
    "; An N64 input is active when its listed source is pressed.\n"
    "; Per-device overrides live in one [mapping.<guid>] section per SDL joystick GUID.\n"
    "; [gamepads] lists previously used pads (guid = display name).\n"
    "; Keyboard binds stay in the runner's own input.cfg.\n"
    "\n";
}  // namespace

extern "C" {

// The rui_n64_pad_binds wrappers hand this table to the general pad store, which is how the same
// store code comes to work with N64 names, defaults and seed text.
const PadBindSpec kN64PadSpec = {kN64PadKeyName, kN64PadDefaults, kInputs, 0, 15, 0, kN64Seed, nullptr, 0};

// Reads the file again even if a table is already loaded, replacing what is in memory.
void rui_n64_binds_init(const char* path) { load(path); }

// An index out of range reads as an empty slot, kind 0 and value -1. Either output pointer may be
// null.
void rui_n64_binds_get(const char* path, int device, int input, int slot, int* kind, int* value)
{
    ensure_loaded(path);
    const Binding b = valid(device, input, slot) ? s_binds[device][input][slot] : kNone;
    if (kind)
        *kind = b.kind;
    if (value)
        *value = b.value;
}

void rui_n64_binds_set(const char* path, int device, int input, int slot, int kind, int value)
{
    ensure_loaded(path);
    if (!valid(device, input, slot))
        return;
    // A kind outside 1 to 7 clears the slot and its value is dropped, so callers can pass 0 to
    // unbind.
    s_binds[device][input][slot] = kind <= 0 || kind >= 8 ? kNone : Binding{kind, value};
    write_file();
}

void rui_n64_binds_reset_device(const char* path, int device)
{
    ensure_loaded(path);
    if (device < 0 || device > 1)
        return;
    // Both slots of each input on this device go back to default; the other device is left alone
    // but is written out again with it.
    set_device_defaults(device);
    write_file();
}

void rui_n64_binds_label(int kind, int value, char* buf, size_t size)
{
    if (!buf || size == 0)
        return;
    // In the order of SDL's game controller buttons, so the stored number is the index.
    static const char* const kButtons[15]
        = {"A",  "B",  "X",  "Y",        "Back",       "Guide",      "Start",      "L3",
           "R3", "LB", "RB", "D-Pad Up", "D-Pad Down", "D-Pad Left", "D-Pad Right"};
    // In SDL's axis order: left x, left y, right x, right y, then the triggers. SDL's y axes grow
    // downwards, so plus on axis 1 is "L-Stick Down".
    static const char* const kAxisPlus[6]
        = {"L-Stick Right", "L-Stick Down", "R-Stick Right", "R-Stick Down", "LT", "RT"};
    static const char* const kAxisMinus[6] = {"L-Stick Left", "L-Stick Up", "R-Stick Left", "R-Stick Up", "LT", "RT"};
    const bool axis = value >= 0 && value < 6;
    switch (kind) {
    case 1: {
        // Scancode 0 and numbers beyond SDL's table are not looked up. These, and codes SDL has no
        // name for, are shown by number, such as "Key 600".
        const char* name = value > 0 && value < SDL_NUM_SCANCODES ? SDL_GetScancodeName(SDL_Scancode(value)) : "";
        if (name && name[0])
            std::snprintf(buf, size, "%s", name);
        else
            std::snprintf(buf, size, "Key %d", value);
        break;
    }
    case 2: std::snprintf(buf, size, "%s", value >= 0 && value < 15 ? kButtons[value] : "Button"); break;
    case 3: std::snprintf(buf, size, "%s", axis ? kAxisPlus[value] : "Axis+"); break;
    case 4: std::snprintf(buf, size, "%s", axis ? kAxisMinus[value] : "Axis-"); break;
    // Kinds 5 to 7 are raw joystick inputs, whose numbering differs between devices, so they are
    // shown as numbers instead of names.
    case 5: std::snprintf(buf, size, "Btn %d", value); break;
    case 6: std::snprintf(buf, size, "Axis %d+", value); break;
    case 7: std::snprintf(buf, size, "Axis %d-", value); break;
    default: std::snprintf(buf, size, "\xE2\x80\x94"); break;
    }
}

void rui_n64_pad_binds_path(const char* cfg, char* out, int capacity)
{
    rui_pad_binds_sibling_path(path_or_default(cfg), "input.ini", out, capacity);
}

const char* n64_input_ini_path(void)
{
    // Static so the storage outlives the call. The next call works on the same string, so a caller
    // that must keep the path should copy it.
    static std::string path;
    return sibling_file_path(path, path_or_default(cfg_path()), "input.ini");
}

// This and the wrappers after it add nothing but the N64 table; the arguments go to the general
// pad store unchanged.
void rui_n64_pad_binds_init(const char* path) { rui_pad_binds_init(&kN64PadSpec, path); }
void rui_n64_pad_binds_source(const char* path, const char* guid, int row, char* dst, int dst_len)
{
    rui_pad_binds_label(&kN64PadSpec, path, guid, row, dst, dst_len);
}
void rui_n64_pad_binds_set(const char* path, const char* guid, int row, int type, int index, int sign)
{
    rui_pad_binds_set(&kN64PadSpec, path, guid, row, type, index, sign);
}
void rui_n64_pad_binds_reset(const char* path, const char* guid) { rui_pad_binds_reset(&kN64PadSpec, path, guid); }
void rui_n64_pad_binds_remember(const char* path, const char* guid, const char* name, int deadzone)
{
    rui_pad_binds_remember(&kN64PadSpec, path, guid, name, deadzone);
}
void rui_n64_pad_binds_save_profile(const char* path, const char* guid, const char* name, int custom, int deadzone)
{
    rui_pad_binds_save_profile(&kN64PadSpec, path, guid, name, custom, deadzone);
}
void rui_n64_pad_binds_rename(const char* path, const char* guid, const char* name)
{
    rui_pad_binds_rename(&kN64PadSpec, path, guid, name);
}
void rui_n64_pad_binds_delete(const char* path, const char* guid) { rui_pad_binds_delete(&kN64PadSpec, path, guid); }
int rui_n64_pad_binds_known_count(const char* path) { return rui_pad_binds_known_count(&kN64PadSpec, path); }
int rui_n64_pad_binds_known_at(const char* path, int i, char* guid_out, int guid_cap, char* name_out, int name_cap)
{
    return rui_pad_binds_known_at(&kN64PadSpec, path, i, guid_out, guid_cap, name_out, name_cap);
}
void rui_n64_pad_binds_name(const char* path, const char* guid, char* dst, int len)
{
    rui_pad_binds_name(&kN64PadSpec, path, guid, dst, len);
}
int rui_n64_pad_binds_name_is_custom(const char* path, const char* guid)
{
    return rui_pad_binds_name_is_custom(&kN64PadSpec, path, guid);
}
int rui_n64_pad_binds_deadzone(const char* path, const char* guid)
{
    return rui_pad_binds_deadzone(&kN64PadSpec, path, guid);
}

}  // extern "C"

// ---- The launcher's N64 branch ----

namespace launcher_binds {

void n64_load(LauncherModel*)
{
    rui_n64_binds_init(cfg_path());
    rui_n64_pad_binds_init(n64_input_ini_path());
}

// player counts from 1 and is not checked here, so the caller must pass 1 to LAUNCHER_MAX_PLAYERS.
// Key labels come from slot 0 of the shared keyboard table and are therefore the same for each
// player, while pad labels depend on the player's own GUID.
void n64_refresh_player(LauncherModel* m, int player)
{
    const int p = player - 1;
    for (int row = 0; row < kInputs; ++row) {
        int kind = 0, value = -1;
        rui_n64_binds_get(cfg_path(), 0, row, 0, &kind, &value);
        rui_n64_binds_label(kind, value, m->key_labels[p][row], sizeof m->key_labels[p][row]);
        rui_n64_pad_binds_source(n64_input_ini_path(), m->settings.pad_guid[p], row, m->pad_bind_labels[p][row], 32);
    }
}

// Stores a captured pad input twice: under the pad's GUID in input.ini, and in slot 0 of the
// shared pad device in input.cfg. As input.cfg has one pad device, the pad bound last decides what
// it holds for that row.
void n64_set_pad_button(LauncherModel* m, int player, int row, int kind, int index, int sign)
{
    if (player < 1 || player > LAUNCHER_MAX_PLAYERS || row < 0 || row >= kInputs)
        return;
    const int p = player - 1;
    const char* guid = m->settings.pad_guid[p];
    // Without a GUID there is no section to store the binding under.
    if (!guid[0])
        return;
    const char* ini = n64_input_ini_path();
    rui_n64_pad_binds_set(ini, guid, row, kind, index, sign);
    rui_n64_pad_binds_remember(ini, guid, m->pad_names[p], -1);
    // The capture kinds differ from the file kinds: 1 is a button, stored as 2; 2 is an axis,
    // stored as 3 or 4 by its sign; 0 clears. Kind 2, index 3, sign -1 becomes {4, 3} and is saved
    // as axis-:3. Another kind leaves input.cfg as it was.
    if (kind == 1)
        rui_n64_binds_set(cfg_path(), 1, row, 0, 2, index);
    else if (kind == 2)
        rui_n64_binds_set(cfg_path(), 1, row, 0, sign < 0 ? 4 : 3, index);
    else if (kind == 0)
        rui_n64_binds_set(cfg_path(), 1, row, 0, 0, -1);
    rui_n64_pad_binds_source(ini, guid, row, m->pad_bind_labels[p][row], 32);
}

// Labels in the model are not updated here, so the caller has to refresh them.
void n64_reset_player(LauncherModel* m, int player)
{
    const int p = player - 1;
    if (m->settings.player_source[p] == 2 && m->settings.pad_guid[p][0]) {
        rui_n64_pad_binds_reset(n64_input_ini_path(), m->settings.pad_guid[p]);
        // The pad device in input.cfg is shared, so this reaches the other gamepads as well, while
        // the line above resets just this GUID.
        rui_n64_binds_reset_device(cfg_path(), 1);
    } else {
        rui_n64_binds_reset_device(cfg_path(), 0);
    }
}

}  // namespace launcher_binds

extern "C" {

void launcher_binds_set_field(LauncherModel* m, int player, int row, int slot, int kind, int value)
{
    if (!profile_is(m, "n64") || player < 1 || player > LAUNCHER_MAX_PLAYERS || row < 0 || row >= kInputs)
        return;
    // A key goes to the keyboard table even while the player uses a pad. Other kinds, including
    // the 0 that clears, go to the device the player has selected. slot is not tested here because
    // rui_n64_binds_set ignores a bad one.
    const int device = kind != 1 && m->settings.player_source[player - 1] == 2 ? 1 : 0;
    rui_n64_binds_set(cfg_path(), device, row, slot, kind, value);
    // The tables are shared between players, so one change can alter the labels of several.
    launcher_binds_refresh(m);
}

void launcher_binds_save_n64_gamepad(LauncherModel* m, int player)
{
    if (!profile_is(m, "n64") || player < 1 || player > LAUNCHER_MAX_PLAYERS)
        return;
    const int p = player - 1;
    const std::string guid = m->settings.pad_guid[p];
    if (m->settings.player_source[p] != 2 || guid.empty())
        return;
    char generated[64];
    launcher_generated_pad_name(guid.c_str(), generated, sizeof generated);
    // A pad without a name gets one generated from its GUID. The copy also keeps the text apart
    // from pad_names, which is written from it below.
    const std::string name = unnamed(m->pad_names[p]) ? std::string(generated) : std::string(m->pad_names[p]);
    const char* ini = n64_input_ini_path();
    // The custom-name mark is read back from the store and passed in again, so saving the profile
    // doesn't change it. The deadzone is held to 0 to 100, so 130 is saved as 100.
    rui_n64_pad_binds_save_profile(ini, guid.c_str(), name.c_str(), rui_n64_pad_binds_name_is_custom(ini, guid.c_str()),
                                   std::clamp(m->settings.deadzone_pct[p], 0, 100));
    lm_copy_text(m->pad_names[p], sizeof m->pad_names[p], name.c_str());
    launcher_binds_refresh(m);
}

void launcher_binds_rename_n64_gamepad(LauncherModel* m, int player, const char* name)
{
    if (!profile_is(m, "n64") || player < 1 || player > LAUNCHER_MAX_PLAYERS || !name || !name[0] ||
        !m->settings.pad_guid[player - 1][0])
        return;
    // Renames in the store first, then in the model for this player alone.
    rui_n64_pad_binds_rename(n64_input_ini_path(), m->settings.pad_guid[player - 1], name);
    lm_copy_text(m->pad_names[player - 1], sizeof m->pad_names[player - 1], name);
}

void launcher_binds_delete_n64_gamepad(LauncherModel* m, int player)
{
    if (!profile_is(m, "n64") || player < 1 || player > LAUNCHER_MAX_PLAYERS || !m->settings.pad_guid[player - 1][0])
        return;
    // A copy, because the loop below still compares with it after launcher_model_set_source has
    // been called for this or another player.
    const std::string guid = m->settings.pad_guid[player - 1];
    rui_n64_pad_binds_delete(n64_input_ini_path(), guid.c_str());
    // Several players can have the same pad selected, so each one that uses the deleted GUID is
    // moved to source 1, not just the player who asked.
    for (int i = 0; i < LAUNCHER_MAX_PLAYERS; ++i)
        if (m->settings.player_source[i] == 2 && guid == m->settings.pad_guid[i])
            launcher_model_set_source(m, i, 1, 0, nullptr, nullptr);
    launcher_binds_refresh(m);
}

}  // extern "C"
