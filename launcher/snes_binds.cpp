// SNES gamepads: each player's order of twelve SDL gamepad tokens in the GamepadMap section of
// config.ini, the per-pad sections "Controller.<guid>" that carry a pad's layout, deadzone and name,
// and the SNES instance of the per-GUID pad store.
#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "binds_common.h"
#include "launcher/launcher_binds.h"
#include "launcher/pad_binds.h"

using namespace launcher_binds;

namespace {

// This is the order of the tokens in config.ini. The tokens name SDL buttons, not SNES ones:
// position 6 belongs to the launcher's A row and defaults to "B".
const char* const kSnesDefaultOrder[SNES_ORDER_COUNT] = {"DpadUp", "DpadDown", "DpadLeft", "DpadRight",
                                                          "Back",   "Start",    "B",        "A",
                                                          "Y",      "X",        "Lb",       "Rb"};

// Launcher rows Up Down Left Right A B X Y L R Start Select to positions of the order.
constexpr int kSnesUiToGamepadConfig[SNES_ORDER_COUNT] = {0, 1, 2, 3, 6, 7, 8, 9, 10, 11, 5, 4};

// Tokens of SDL gamepad buttons 0..14.
const char* const kSnesButtonToken[15] = {"A",  "B",  "X",  "Y",      "Back",     "Guide",    "Start",    "L3",
                                          "R3", "Lb", "Rb", "DpadUp", "DpadDown", "DpadLeft", "DpadRight"};

using Order = char[SNES_ORDER_COUNT][SNES_TOKEN_SIZE];

// Text longer than the cell is cut, and the cell is terminated in either case. An empty text gives
// an empty token, which means unbound.
void set_token(char (&cell)[SNES_TOKEN_SIZE], std::string_view text)
{
    const size_t n = std::min(text.size(), size_t(SNES_TOKEN_SIZE - 1));
    std::memcpy(cell, text.data(), n);
    cell[n] = '\0';
}

const char* order_key(int player_index) { return player_index == 0 ? "Controls" : "ControlsP2"; }

std::string pad_section(const char* guid)
{
    char name[96];
    std::snprintf(name, sizeof name, "Controller.%s", guid);
    return name;
}

// Unbound tokens stay as empty places between commas, so later tokens keep their positions. The
// cut at 767 characters lets the text and its terminator fit the 768-byte buffer used when a pad
// profile is applied.
std::string joined(const char (*order)[SNES_TOKEN_SIZE])
{
    std::string text;
    for (int i = 0; i < SNES_ORDER_COUNT; ++i) {
        if (i)
            text += ", ";
        text += order[i];
    }
    return text.substr(0, 767);
}

// Calls fn(section, key, value) for each key line of config.ini, with the section's name and
// trimmed texts; comment lines start with one of the given characters.
template <class Fn>
void each_entry(const char* comment_chars, Fn&& fn)
{
    // The file is read anew on each call, so a value written just before is seen. If it cannot be
    // read, fn is not called and the callers keep what they set beforehand: the default order or
    // an empty string.
    const std::optional<std::string> text = read_whole(config_path());
    if (!text)
        return;
    std::string section;
    size_t start = 0;
    while (start < text->size()) {
        size_t nl = text->find('\n', start);
        // A last line without a newline ends at the end of the text; start then moves past the
        // size and the loop stops.
        if (nl == std::string::npos)
            nl = text->size();
        const std::string_view line = trim(std::string_view(*text).substr(start, nl - start));
        start = nl + 1;
        if (line.empty() || std::strchr(comment_chars, line[0]))
            continue;
        if (line[0] == '[') {
            const size_t close = line.find(']');
            // For "[GamepadMap]" the bracket is at 11, so 10 characters are taken from position 1.
            // Without a closing bracket the rest of the line is the name. Keys ahead of any header
            // are reported with an empty section.
            section = std::string(line.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos)
            continue;
        // Returning true from fn ends the walk, so the first matching key wins over later
        // duplicates. The value still has any blanks that follow the equals sign, and it points
        // into the local text, so fn must copy what it wants to keep.
        if (fn(section, std::string(trim(line.substr(0, eq))), line.substr(eq + 1)))
            return;
    }
}

// Players count from 1 here and in the functions taking a player; those taking a player_index
// count from 0. The range check is what makes player - 1 a valid index into the model's arrays.
bool snes_player(const LauncherModel* m, int player) { return profile_is(m, "snes") && (player == 1 || player == 2); }

void set_pad_name(LauncherModel* m, int p, const char* name)
{
    lm_copy_text(m->pad_names[p], sizeof m->pad_names[p], name);
}

}  // namespace

namespace launcher_binds {

// Labels are built from config.ini and not from the model, so any change to the order must be
// written before this is called.
void snes_refresh_pad_labels(LauncherModel* m, int player)
{
    if (player != 1 && player != 2)
        return;
    Order controls;
    snes_gamepad_read_controls(player - 1, controls);
    for (int row = 0; row < SNES_ORDER_COUNT; ++row)
        snes_gamepad_label(controls[row], m->pad_bind_labels[player - 1][row]);
}

void snes_set_pad_button(LauncherModel* m, int player, int row, int kind, int index, int sign)
{
    if (!snes_player(m, player) || row < 0 || row >= SNES_ORDER_COUNT)
        return;
    // Null means the input cannot be bound and nothing is written, while the empty string unbinds
    // the row. Of the axes only the two triggers have a token, and only in the positive direction.
    const char* token = nullptr;
    if (kind == 0)
        token = "";
    else if (kind == 1 && index >= 0 && index <= 14)
        token = kSnesButtonToken[index];
    else if (kind == 2 && sign >= 0 && index == SDL_CONTROLLER_AXIS_TRIGGERLEFT)
        token = "L2";
    else if (kind == 2 && sign >= 0 && index == SDL_CONTROLLER_AXIS_TRIGGERRIGHT)
        token = "R2";
    if (!token)
        return;
    Order order;
    // The order is stored as one line, so the whole of it is read, one cell is changed and all
    // twelve are written back. Row 4 with button index 0 puts "A" at position 6 and leaves the
    // other eleven as they were.
    snes_gamepad_read_config_order(player - 1, order);
    set_token(order[kSnesUiToGamepadConfig[row]], token);
    snes_gamepad_write_config_order(player - 1, order);
    snes_gamepad_label(token, m->pad_bind_labels[player - 1][row]);
}

}  // namespace launcher_binds

extern "C" {

void snes_gamepad_read_config_order(int player_index, Order order)
{
    // Defaults go in first, so a missing key gives the full default order and a list of five
    // tokens leaves positions 5 to 11 at their defaults.
    for (int i = 0; i < SNES_ORDER_COUNT; ++i)
        set_token(order[i], kSnesDefaultOrder[i]);
    const char* want = order_key(player_index);
    each_entry("#", [&](const std::string& section, const std::string& key, std::string_view value) {
        if (!token_eq(section.c_str(), "GamepadMap") || !token_eq(key.c_str(), want))
            return false;
        // Cuts off a comment at the end of the line, which would otherwise become part of the last
        // token.
        value = value.substr(0, value.find('#'));
        int pos = 0;
        // Tokens after the twelfth are ignored. An empty place between two commas still takes up a
        // position, so "DpadUp, , DpadLeft" unbinds position 1 and puts DpadLeft at position 2.
        while (pos < SNES_ORDER_COUNT) {
            const size_t comma = value.find(',');
            std::string_view tok = value.substr(0, comma);
            while (!tok.empty() && (tok.front() == ' ' || tok.front() == '\t'))
                tok.remove_prefix(1);
            while (!tok.empty() && (tok.back() == ' ' || tok.back() == '\t'))
                tok.remove_suffix(1);
            set_token(order[pos++], tok);
            if (comma == std::string_view::npos)
                break;
            value.remove_prefix(comma + 1);
        }
        return true;
    });
}

void snes_gamepad_write_config_order(int player_index, const Order order)
{
    launcher_ini_kv_write(config_path(), "GamepadMap", order_key(player_index), joined(order).c_str());
}

// Writes the defaults out in full instead of removing the key. The labels in the model are not
// touched; snes_refresh_pad_labels() rebuilds them.
void snes_gamepad_reset_player(int player_index)
{
    Order order;
    for (int i = 0; i < SNES_ORDER_COUNT; ++i)
        set_token(order[i], kSnesDefaultOrder[i]);
    snes_gamepad_write_config_order(player_index, order);
}

void snes_gamepad_read_controls(int player_index, Order out)
{
    Order order;
    snes_gamepad_read_config_order(player_index, order);
    // Turns file order into launcher row order: row 4 takes position 6 and row 11 takes position
    // 4. snes_set_pad_button() uses the same table for writing, so the two stay in step.
    for (int row = 0; row < SNES_ORDER_COUNT; ++row)
        set_token(out[row], order[kSnesUiToGamepadConfig[row]]);
}

// Lb and L1 are two spellings of one button and share a label. Tokens outside the table, such as A
// or X, are shown as they are, and a null or empty token reads "(unbound)".
void snes_gamepad_label(const char* token, char out[32])
{
    static const struct {
        const char* token;
        const char* label;
    } kLabels[] = {{"DpadUp", "D-Pad Up"},     {"DpadDown", "D-Pad Down"}, {"DpadLeft", "D-Pad Left"},
                   {"DpadRight", "D-Pad Right"}, {"Back", "Back"},          {"Guide", "Guide"},
                   {"Start", "Start"},          {"L1", "L1"},              {"Lb", "L1"},
                   {"R1", "R1"},                {"Rb", "R1"},              {"L2", "L2"},
                   {"R2", "R2"},                {"L3", "L3"},              {"R3", "R3"}};
    const char* text = token ? token : "";
    if (!text[0])
        text = "(unbound)";
    for (const auto& l : kLabels)
        if (token_eq(text, l.token)) {
            text = l.label;
            break;
        }
    lm_copy_text(out, 32, text);
}

int snes_profile_get(const char* guid, const char* key, char* out, size_t capacity)
{
    // Cleared before the arguments are checked, so out holds a valid string even when the lookup
    // fails.
    if (out && capacity)
        out[0] = '\0';
    if (!guid || !guid[0] || !key || !out || capacity == 0)
        return 0;
    const std::string section = pad_section(guid);
    int found = 0;
    each_entry("#;", [&](const std::string& sec, const std::string& k, std::string_view value) {
        if (!token_eq(sec.c_str(), section.c_str()) || !token_eq(k.c_str(), key))
            return false;
        const std::string v(trim(value));
        lm_copy_text(out, capacity, v.c_str());
        // An empty value counts as not found. launcher_binds_delete_snes_gamepad() relies on this,
        // since it blanks the keys and leaves the section in place.
        found = out[0] ? 1 : 0;
        return true;
    });
    return found;
}

int launcher_binds_snes_profile_exists(const LauncherModel* m, int player)
{
    if (!snes_player(m, player) || !m->settings.pad_guid[player - 1][0])
        return 0;
    // Only whether the value is empty matters here, so a few bytes are enough.
    char value[8];
    const char* guid = m->settings.pad_guid[player - 1];
    return snes_profile_get(guid, "Controls", value, sizeof value)
        || snes_profile_get(guid, "Name", value, sizeof value);
}

// Copies the layout saved for the pad into the player's GamepadMap line. A pad without a saved
// layout or name leaves the player's current one standing, but a missing deadzone is set to 10.
void launcher_binds_apply_snes_pad_profile(LauncherModel* m, int player)
{
    if (!snes_player(m, player) || !m->settings.pad_guid[player - 1][0])
        return;
    const int p = player - 1;
    const char* guid = m->settings.pad_guid[p];
    char value[768];
    if (snes_profile_get(guid, "Controls", value, sizeof value))
        launcher_ini_kv_write(config_path(), "GamepadMap", order_key(p), value);
    // A stored "150" becomes 100, and text that is not a number becomes 0 because std::atoi
    // returns 0 for it.
    m->settings.deadzone_pct[p] =
        snes_profile_get(guid, "Deadzone", value, sizeof value) ? std::clamp(std::atoi(value), 0, 100) : 10;
    if (snes_profile_get(guid, "Name", value, sizeof value))
        set_pad_name(m, p, value);
    generic_refresh_player(m, player);
    // Comes after the write above, since the labels are read back from config.ini.
    snes_refresh_pad_labels(m, player);
}

// The reverse of applying a profile: the layout is taken from config.ini, while deadzone and name
// come from the model. An empty name in the model does not overwrite the stored one.
void launcher_binds_save_snes_gamepad(LauncherModel* m, int player)
{
    if (!snes_player(m, player) || !m->settings.pad_guid[player - 1][0])
        return;
    const int p = player - 1;
    const std::string section = pad_section(m->settings.pad_guid[p]);
    Order order;
    snes_gamepad_read_config_order(p, order);
    launcher_ini_kv_write(config_path(), section.c_str(), "Controls", joined(order).c_str());
    launcher_ini_kv_write(config_path(), section.c_str(), "Deadzone",
                          std::to_string(std::clamp(m->settings.deadzone_pct[p], 0, 100)).c_str());
    if (m->pad_names[p][0])
        launcher_ini_kv_write(config_path(), section.c_str(), "Name", m->pad_names[p]);
}

void launcher_binds_rename_snes_gamepad(LauncherModel* m, int player, const char* name)
{
    if (!snes_player(m, player) || !m->settings.pad_guid[player - 1][0] || !name || !name[0])
        return;
    const std::string section = pad_section(m->settings.pad_guid[player - 1]);
    launcher_ini_kv_write(config_path(), section.c_str(), "Name", name);
    // Set to 1 together with the new name; deleting the profile puts it back to 0.
    launcher_ini_kv_write(config_path(), section.c_str(), "NameCustom", "1");
    set_pad_name(m, player - 1, name);
}

// The player's GamepadMap line and the model are left alone, so the current layout stays in use
// after the pad's profile is gone.
void launcher_binds_delete_snes_gamepad(LauncherModel* m, int player)
{
    if (!snes_player(m, player) || !m->settings.pad_guid[player - 1][0])
        return;
    const std::string section = pad_section(m->settings.pad_guid[player - 1]);
    for (const char* key : {"Controls", "Name", "Deadzone"})
        launcher_ini_kv_write(config_path(), section.c_str(), key, "");
    launcher_ini_kv_write(config_path(), section.c_str(), "NameCustom", "0");
}

void launcher_binds_hydrate_snes_pad_names(LauncherModel* m, const LauncherPadEntry* pads, int count)
{
    if (!profile_is(m, "snes"))
        return;
    // Without a pad list no pad is assigned, but the second loop still fills in saved names.
    if (!pads || count < 0)
        count = 0;
    for (int p = 0; p < 2 && count > 0; ++p) {
        const int other = 1 - p;
        // Only a player whose source is 2 and who has no pad yet is given one, so an earlier
        // choice is kept.
        if (m->settings.player_source[p] != 2 || m->settings.pad_guid[p][0])
            continue;
        // Pads are told apart by GUID alone, so a pad with the same GUID as the other player's is
        // passed over.
        const char* taken = m->settings.player_source[other] == 2 ? m->settings.pad_guid[other] : "";
        for (int k = 0; k < count; ++k)
            if (pads[k].guid[0] && std::strcmp(pads[k].guid, taken) != 0) {
                launcher_model_set_source(m, p, 2, int(pads[k].id), pads[k].name, pads[k].guid);
                // Needs the source set first, because applying a profile returns at once while the
                // player's pad_guid is empty. The + 1 turns the index into a player number.
                launcher_binds_apply_snes_pad_profile(m, p + 1);
                break;
            }
    }
    for (int p = 0; p < 2; ++p) {
        const char* guid = m->settings.pad_guid[p];
        if (m->settings.player_source[p] != 2 || !guid[0])
            continue;
        char name[64];
        // A name saved in config.ini takes precedence over the one the pad list gives.
        if (snes_profile_get(guid, "Name", name, sizeof name)) {
            set_pad_name(m, p, name);
            continue;
        }
        for (int k = 0; k < count; ++k)
            if (std::strcmp(pads[k].guid, guid) == 0) {
                set_pad_name(m, p, pads[k].name);
                m->pad_device_index[p] = int32_t(pads[k].id);
                break;
            }
    }
}

}  // extern "C"

// ---- The SNES instance of the per-GUID pad store ----

namespace {
const char* const kSnesPadKeyName[12] = {"up", "down", "left", "right", "select", "start",
                                         "a",  "b",    "x",    "y",     "l",      "r"};
// Runs parallel to kSnesPadKeyName, so both must be changed together. Index 6 pairs "a" with "b",
// the same pairing as in kSnesDefaultOrder but in the token spelling of this store.
const char* const kSnesPadDefaults[12] = {"dpup", "dpdown", "dpleft", "dpright", "back",         "start",
                                          "b",    "a",      "y",      "x",       "leftshoulder", "rightshoulder"};
const char kSnesSeed[] =
    "; SNES controller input mapping.\n"
    "; A SNES button is active when any listed source is pressed.\n"
    "; Per-device overrides live in one [mapping.<guid>] section per SDL joystick GUID.\n"
    "; [gamepads] lists previously used pads (guid = display name).\n"
    "\n";
}  // namespace

extern "C" {

// Refers to the arrays and text above by pointer. The wrappers from rui_snes_pad_binds_init() down
// all pass this one spec.
const PadBindSpec kSnesPadSpec = {kSnesPadKeyName, kSnesPadDefaults, 12, 4, 10, 0, kSnesSeed, nullptr, 0};

int rui_snes_pad_binds_index_from_ui(int row)
{
    // Holds the same numbers as kSnesUiToGamepadConfig, as both stores keep select and start ahead
    // of the face buttons: row 10 gives 5, which is "start". A row outside 0 to 11 gives -1.
    static const int kUiToStore[12] = {0, 1, 2, 3, 6, 7, 8, 9, 10, 11, 5, 4};
    return row >= 0 && row < 12 ? kUiToStore[row] : -1;
}

// Translates the tokens used in config.ini to those of the pad store; "lb" and "l1" both give
// "leftshoulder". Null is returned for empty, unknown or overlong tokens. The result is a string
// constant that the caller must not free.
const char* rui_snes_pad_binds_legacy_token(const char* token)
{
    if (!token || !token[0] || std::strlen(token) >= 24)
        return nullptr;
    static const struct {
        const char* from;
        const char* to;
    } kLegacyToken[] = {{"dpadup", "dpup"},  {"dpaddown", "dpdown"}, {"dpadleft", "dpleft"},
                        {"dpadright", "dpright"}, {"a", "a"},        {"b", "b"},
                        {"x", "x"},          {"y", "y"},             {"back", "back"},
                        {"start", "start"},  {"guide", "guide"},     {"l1", "leftshoulder"},
                        {"lb", "leftshoulder"}, {"r1", "rightshoulder"}, {"rb", "rightshoulder"},
                        {"l2", "lefttrigger"}, {"r2", "righttrigger"}, {"l3", "leftstick"},
                        {"r3", "rightstick"}};
    for (const auto& t : kLegacyToken)
        if (token_eq(token, t.from))
            return t.to;
    return nullptr;
}

void rui_snes_pad_binds_init(const char* path) { rui_pad_binds_init(&kSnesPadSpec, path); }
// Passes row on unchanged, without going through rui_snes_pad_binds_index_from_ui(), so any
// translation is up to the caller.
void rui_snes_pad_binds_label(const char* path, const char* guid, int row, char* dst, int dst_len)
{
    rui_pad_binds_label(&kSnesPadSpec, path, guid, row, dst, dst_len);
}
void rui_snes_pad_binds_set(const char* path, const char* guid, int row, int type, int index, int sign)
{
    rui_pad_binds_set(&kSnesPadSpec, path, guid, row, type, index, sign);
}
void rui_snes_pad_binds_reset(const char* path, const char* guid) { rui_pad_binds_reset(&kSnesPadSpec, path, guid); }
void rui_snes_pad_binds_remember(const char* path, const char* guid, const char* name, int deadzone)
{
    rui_pad_binds_remember(&kSnesPadSpec, path, guid, name, deadzone);
}
// custom comes before deadzone and both are int, so swapping them would compile without complaint.
void rui_snes_pad_binds_save_profile(const char* path, const char* guid, const char* name, int custom, int deadzone)
{
    rui_pad_binds_save_profile(&kSnesPadSpec, path, guid, name, custom, deadzone);
}
void rui_snes_pad_binds_rename(const char* path, const char* guid, const char* name)
{
    rui_pad_binds_rename(&kSnesPadSpec, path, guid, name);
}
void rui_snes_pad_binds_delete(const char* path, const char* guid) { rui_pad_binds_delete(&kSnesPadSpec, path, guid); }
int rui_snes_pad_binds_known_count(const char* path) { return rui_pad_binds_known_count(&kSnesPadSpec, path); }
int rui_snes_pad_binds_known_at(const char* path, int i, char* guid_out, int guid_cap, char* name_out, int name_cap)
{
    return rui_pad_binds_known_at(&kSnesPadSpec, path, i, guid_out, guid_cap, name_out, name_cap);
}
void rui_snes_pad_binds_name(const char* path, const char* guid, char* dst, int len)
{
    rui_pad_binds_name(&kSnesPadSpec, path, guid, dst, len);
}
int rui_snes_pad_binds_name_is_custom(const char* path, const char* guid)
{
    return rui_pad_binds_name_is_custom(&kSnesPadSpec, path, guid);
}
int rui_snes_pad_binds_deadzone(const char* path, const char* guid)
{
    return rui_pad_binds_deadzone(&kSnesPadSpec, path, guid);
}

}  // extern "C"
