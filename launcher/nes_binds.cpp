// NES bindings: the runner's keybinds file with the keys of four players, the Zapper options and
// twelve camera keys. Every change goes to the file line by line, so the runner's own sections
// (its gamepads) and the user's edits stay as they are.
#include <SDL.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "binds_common.h"
#include "launcher/launcher_binds.h"
#include "psx/host_fs.h"

using namespace launcher_binds;

namespace {

// Keeps the NES keys, Zapper options and camera keys in memory as SDL scancodes and mirrors each
// change to an ini file. Loading puts the defaults in the shared arrays first and then lets the
// file override them; a missing file is created from those same defaults. The rui_ functions load
// on first use, change the arrays, then write the affected lines. Below them, the launcher
// functions do the same for the LauncherModel and refresh its labels, but only while file_owned
// holds. They count players from 1, the rui_ functions from 0.
constexpr int kPlayers = 4;
constexpr int kKeys = NES_KEY_COUNT;
constexpr int kCamera = LAUNCHER_CAMERA_KEYS;

// Indexed by the NES key number, so the order must match the columns of kNesDefaults and the
// indices in kFileOrder. These are also the key names looked for in the file, in lower case
// because read_file lowers what it reads.
const char* const kNesKeyName[kKeys] = {"up", "down", "left", "right", "a", "b", "start", "select"};
const char* const kNesCameraName[kCamera] = {"look_up",  "look_down",  "look_left",      "look_right",
                                             "roll_left", "roll_right", "zoom_in",        "zoom_out",
                                             "sprite_smaller", "sprite_larger", "reset", "toggle"};

constexpr int kNesDefaults[2][kKeys] = {
    {SDL_SCANCODE_UP, SDL_SCANCODE_DOWN, SDL_SCANCODE_LEFT, SDL_SCANCODE_RIGHT, SDL_SCANCODE_Z, SDL_SCANCODE_X,
     SDL_SCANCODE_RETURN, SDL_SCANCODE_BACKSLASH},
    {SDL_SCANCODE_W, SDL_SCANCODE_S, SDL_SCANCODE_A, SDL_SCANCODE_D, SDL_SCANCODE_K, SDL_SCANCODE_L,
     SDL_SCANCODE_BACKSLASH, SDL_SCANCODE_RSHIFT}};
// Same order as kNesCameraName: index 0 is look_up on keypad 8, index 11 is toggle on keypad 0.
constexpr int kCameraDefaults[kCamera] = {SDL_SCANCODE_KP_8, SDL_SCANCODE_KP_2,    SDL_SCANCODE_KP_4,
                                          SDL_SCANCODE_KP_6, SDL_SCANCODE_KP_7,    SDL_SCANCODE_KP_9,
                                          SDL_SCANCODE_KP_PLUS, SDL_SCANCODE_KP_MINUS, SDL_SCANCODE_KP_1,
                                          SDL_SCANCODE_KP_3, SDL_SCANCODE_KP_5,    SDL_SCANCODE_KP_0};

// Scancodes by zero-based player and key; 0 means unbound.
int s_nes_binds[kPlayers][kKeys];
int s_camera[kCamera];
// Marks the camera keys that the file named, so that rui_nes_binds_init can write out just the
// others.
bool s_camera_present[kCamera];
bool s_zapper_mouse = true;
bool s_zapper_crosshair = true;
// Set once a load was tried, even if it failed, so ensure_loaded does not go back to the disk on
// every call.
bool s_nes_binds_init = false;

const char* path_or_default(const char* path) { return path && path[0] ? path : "keybinds.ini"; }

// Only the first two players have default keys. Players 3 and 4 get 0 for each key, so resetting
// them unbinds them.
void player_defaults(int p)
{
    for (int k = 0; k < kKeys; ++k)
        s_nes_binds[p][k] = p < 2 ? kNesDefaults[p][k] : 0;
}

void set_defaults()
{
    for (int p = 0; p < kPlayers; ++p)
        player_defaults(p);
    std::memcpy(s_camera, kCameraDefaults, sizeof s_camera);
    std::memset(s_camera_present, 0, sizeof s_camera_present);
    s_zapper_mouse = s_zapper_crosshair = true;
}

// The cast matters: std::tolower is undefined for a negative char, which a byte above 127 can be.
std::string lower(std::string s)
{
    for (char& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Anything but 1, yes or true in any letter case counts as false, so "on" and an empty value
// switch an option off.
bool truthy(const std::string& v)
{
    const std::string l = lower(v);
    return l == "1" || l == "yes" || l == "true";
}

// Overrides the current values with what the text holds and leaves everything it doesn't name
// alone, so the defaults must be set before. If a key occurs twice, the later line wins.
void read_file(const std::string& text)
{
    enum { kOff, kPlayer, kZapper, kCameraSection } part = kOff;
    int player = 0;
    size_t start = 0;
    while (start < text.size()) {
        // A last line without a newline ends at the end of the text; start then lands one past it
        // and the loop stops.
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos)
            nl = text.size();
        const std::string line(trim(std::string_view(text).substr(start, nl - start)));
        start = nl + 1;
        if (line.empty() || line[0] == '#' || line[0] == ';')
            continue;
        if (line[0] == '[') {
            const size_t close = line.find(']');
            // For "[player1]" close is 8, so 7 characters are taken. Without a closing bracket the
            // rest of the line is the name.
            const std::string name = line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
            // Any unknown section switches reading off. Without this, the "a = a,b" line of
            // [gamepad1] would overwrite a key of the player section before it. Section names are
            // compared with case, unlike key names.
            part = kOff;
            if (name.size() == 7 && name.compare(0, 6, "player") == 0 && name[6] >= '1' && name[6] <= '4') {
                part = kPlayer;
                // "[player3]" gives '3' - '1' = 2, the zero-based row in s_nes_binds.
                player = name[6] - '1';
            } else if (name == "zapper") {
                part = kZapper;
            } else if (name == "camera") {
                part = kCameraSection;
            }
            continue;
        }
        // Only the first equals sign splits the line, so "a = =" binds a to the key named "=".
        const size_t eq = line.find('=');
        if (part == kOff || eq == std::string::npos)
            continue;
        const std::string key = lower(std::string(trim(std::string_view(line).substr(0, eq))));
        const std::string value(trim(std::string_view(line).substr(eq + 1)));
        if (part == kPlayer) {
            for (int k = 0; k < kKeys; ++k)
                if (key == kNesKeyName[k])
                    s_nes_binds[player][k] = nes_kb_name_to_scancode(value.c_str());
        } else if (part == kZapper) {
            if (key == "mouse")
                s_zapper_mouse = truthy(value);
            else if (key == "crosshair")
                s_zapper_crosshair = truthy(value);
        } else {
            for (int c = 0; c < kCamera; ++c)
                if (key == kNesCameraName[c]) {
                    s_camera[c] = nes_kb_name_to_scancode(value.c_str());
                    // Set even if the key name was not recognised, so the user's line is not
                    // replaced by the load.
                    s_camera_present[c] = true;
                }
        }
    }
}

std::string key_line(const char* key, int code)
{
    return std::string(key) + " = " + scancode_name_or_none(code) + "\n";
}

// Builds the text from the current arrays, so set_defaults has to run first. Players 3 and 4 get
// no section, and the gamepad sections are fixed text that read_file skips.
std::string default_file()
{
    std::string out =
        "# NES Controller Keybinds\n"
        "# Edit key names to customize. Use SDL key names.\n"
        "# Common keys: Z, X, Tab, Return, Up, Down, Left, Right\n"
        "# A, B, C, ..., W, S, D, K, L, Space, Left Shift, Right Shift\n"
        "\n";
    // Indices into kNesKeyName; this affects only the order of the lines, not their meaning.
    static const int kFileOrder[kKeys] = {4, 5, 7, 6, 0, 1, 2, 3};  // a b select start up down left right
    for (int p = 0; p < 2; ++p) {
        out += "[player" + std::to_string(p + 1) + "]\n";
        for (int k : kFileOrder)
            out += key_line(kNesKeyName[k], s_nes_binds[p][k]);
        out += '\n';
    }
    out += "[zapper]\n"
           "# Mouse as the Zapper light gun (default on for Zapper games):\n"
           "# left click = trigger, mouse position = aim.  Set false to disable.\n";
    out += std::string("mouse = ") + (s_zapper_mouse ? "true" : "false") + "\n";
    out += "# Show a crosshair at the aim point (and hide the OS cursor).\n";
    out += std::string("crosshair = ") + (s_zapper_crosshair ? "true" : "false") + "\n\n";
    out += "[camera]\n# Optional Voxel/3D camera keys. Gamepad look defaults to the right stick.\n";
    for (int c = 0; c < kCamera; ++c)
        out += key_line(kNesCameraName[c], s_camera[c]);
    out += "\n"
           "# Gamepad bindings (SDL game-controller button names).\n"
           "# A value may list several buttons separated by commas, e.g. \"a,b\".\n"
           "# Valid names: a b x y back start guide leftshoulder rightshoulder\n"
           "# leftstick rightstick dpup dpdown dpleft dpright; \"none\" unbinds.\n"
           "# deadzone: left-stick threshold 0-32767.  analog: stick also moves the d-pad.\n"
           "# Names are positional (a=bottom, b=right, x=left, y=top on an Xbox pad).\n"
           "\n";
    for (int g = 1; g <= 2; ++g)
        out += "[gamepad" + std::to_string(g) +
               "]\na = a,b\nb = x,y\nselect = back\nstart = start\nup = dpup\ndown = dpdown\nleft = dpleft\n"
               "right = dpright\ndeadzone = 16000\nanalog = true\n\n";
    return out;
}

// Writes what the array holds now, so callers store the new scancode first. Player 0 goes to
// section "player1".
void write_key(const char* path, int player, int key)
{
    const std::string section = "player" + std::to_string(player + 1);
    launcher_ini_kv_write(path_or_default(path), section.c_str(), kNesKeyName[key],
                          scancode_name_or_none(s_nes_binds[player][key]));
}

void write_camera(const char* path, int c)
{
    launcher_ini_kv_write(path_or_default(path), "camera", kNesCameraName[c], scancode_name_or_none(s_camera[c]));
}

// The path counts only for the first load. Later calls keep the values in memory, whatever path
// they pass.
void ensure_loaded(const char* path)
{
    if (!s_nes_binds_init)
        rui_nes_binds_init(path);
}

}  // namespace

extern "C" {

int nes_kb_name_to_scancode(const char* name) { return key_name_to_scancode(name ? name : ""); }

// Starts again from the defaults on every call, so values in memory that never reached the file
// are lost.
void rui_nes_binds_init(const char* path_in)
{
    const char* path = path_or_default(path_in);
    set_defaults();
    if (const std::optional<std::string> text = read_whole(path)) {
        read_file(*text);
        // Camera keys the file lacks are written with their defaults. A file that names only
        // "reset" gets the other eleven this way; missing player keys just keep their defaults in
        // memory.
        for (int c = 0; c < kCamera; ++c)
            if (!s_camera_present[c])
                write_camera(path, c);
    } else if (errno == ENOENT && !host_fs_is_regular(path)) {
        // Only a file that does not exist is created. If reading failed for another reason, such
        // as missing permission, the file stays untouched and the defaults serve in memory.
        const std::string out = default_file();
        host_fs_publish(path, out.data(), out.size(), nullptr, 0);
    }
    s_nes_binds_init = true;
}

int rui_nes_binds_get(const char* path, int player, int key)
{
    ensure_loaded(path);
    // An index out of range reads as 0, the same as an unbound key.
    return player >= 0 && player < kPlayers && key >= 0 && key < kKeys ? s_nes_binds[player][key] : 0;
}

void rui_nes_binds_set(const char* path, int player, int key, int scancode)
{
    ensure_loaded(path);
    if (player < 0 || player >= kPlayers || key < 0 || key >= kKeys)
        return;
    s_nes_binds[player][key] = scancode;
    write_key(path, player, key);
}

void rui_nes_binds_reset(const char* path, int player)
{
    ensure_loaded(path);
    if (player < 0 || player >= kPlayers)
        return;
    player_defaults(player);
    // Writes all eight lines, including those whose key did not change.
    for (int k = 0; k < kKeys; ++k)
        write_key(path, player, k);
}

void rui_nes_zapper_get(const char* path, int* mouse, int* crosshair)
{
    ensure_loaded(path);
    // Either pointer may be null if the caller wants just the other value.
    if (mouse)
        *mouse = s_zapper_mouse;
    if (crosshair)
        *crosshair = s_zapper_crosshair;
}

void rui_nes_zapper_set(const char* path, int mouse, int crosshair)
{
    ensure_loaded(path);
    s_zapper_mouse = mouse != 0;
    s_zapper_crosshair = crosshair != 0;
    launcher_ini_kv_write(path_or_default(path), "zapper", "mouse", s_zapper_mouse ? "true" : "false");
    launcher_ini_kv_write(path_or_default(path), "zapper", "crosshair", s_zapper_crosshair ? "true" : "false");
}

int rui_nes_camera_bind_get(const char* path, int index)
{
    ensure_loaded(path);
    return index >= 0 && index < kCamera ? s_camera[index] : 0;
}

void rui_nes_camera_bind_set(const char* path, int index, int scancode)
{
    ensure_loaded(path);
    if (index < 0 || index >= kCamera)
        return;
    s_camera[index] = scancode;
    write_camera(path, index);
}

void rui_nes_camera_bind_reset(const char* path)
{
    ensure_loaded(path);
    std::memcpy(s_camera, kCameraDefaults, sizeof s_camera);
    for (int c = 0; c < kCamera; ++c)
        write_camera(path, c);
}

}  // extern "C"

// ---- The launcher's NES branch ----

namespace launcher_binds {

namespace {
// With the bindings kept by the host, the NES branch leaves the file alone.
bool file_owned(const LauncherModel* m) { return profile_is(m, "nes") && !m->binding_reset_offered; }
}  // namespace

void nes_load(LauncherModel* m)
{
    if (m->binding_reset_offered) {
        // Here the options come from the settings: a negative value means off, while 0 and above
        // mean on.
        m->zapper_mouse = m->settings.zapper_mouse >= 0;
        m->zapper_crosshair = m->settings.zapper_crosshair >= 0;
        return;
    }
    // Calls the init function and not ensure_loaded, so edits made to the file since the last load
    // are picked up.
    rui_nes_binds_init(keybinds_path());
    int mouse = 1, crosshair = 1;
    rui_nes_zapper_get(keybinds_path(), &mouse, &crosshair);
    m->zapper_mouse = uint8_t(mouse != 0);
    m->zapper_crosshair = uint8_t(crosshair != 0);
}

void nes_refresh_player(LauncherModel* m, int player)
{
    if (!file_owned(m))
        return;
    for (int k = 0; k < kKeys; ++k)
        set_label(m->key_labels[player - 1][k], scancode_label(rui_nes_binds_get(keybinds_path(), player - 1, k)));
}

void nes_set_button(LauncherModel* m, int player, int row, int code)
{
    if (!file_owned(m) || player < 1 || player > LAUNCHER_MAX_PLAYERS || row < 0 || row >= kKeys)
        return;
    rui_nes_binds_set(keybinds_path(), player - 1, row, code);
    // The label is read back from the stored binding, so it shows what was kept and not what was
    // asked for.
    set_label(m->key_labels[player - 1][row], scancode_label(rui_nes_binds_get(keybinds_path(), player - 1, row)));
}

void nes_reset_player(LauncherModel* m, int player)
{
    if (!file_owned(m))
        return;
    rui_nes_binds_reset(keybinds_path(), player - 1);
    nes_refresh_player(m, player);
}

}  // namespace launcher_binds

extern "C" {

void launcher_binds_set_zapper(int mouse, int crosshair) { rui_nes_zapper_set(keybinds_path(), mouse, crosshair); }

void launcher_binds_set_camera(LauncherModel* m, int index, int scancode)
{
    if (!file_owned(m) || index < 0 || index >= kCamera)
        return;
    rui_nes_camera_bind_set(keybinds_path(), index, scancode);
    set_label(m->camera_key_labels[index], scancode_label(rui_nes_camera_bind_get(keybinds_path(), index)));
}

// The reset changes all twelve keys, so every label is redrawn from the stored values afterwards.
void launcher_binds_reset_camera(LauncherModel* m)
{
    if (!file_owned(m))
        return;
    rui_nes_camera_bind_reset(keybinds_path());
    launcher_binds_refresh_camera(m);
}

void launcher_binds_refresh_camera(LauncherModel* m)
{
    if (!file_owned(m))
        return;
    for (int c = 0; c < kCamera; ++c)
        set_label(m->camera_key_labels[c], scancode_label(rui_nes_camera_bind_get(keybinds_path(), c)));
}

}  // extern "C"
