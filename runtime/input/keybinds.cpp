// Keyboard and mouse-button bindings of five players (keybinds.ini): loading, writing, pad words and
// stick bytes from the keyboard state, and suppression of keys that the local mouse policy took over.
#include "input/keybinds.h"

#include <SDL.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "input/bind_format.h"
#include "psx/host_fs.h"
#include "psx/log.h"

namespace {

constexpr int kPlayers = PSX_KEYBINDS_PLAYERS;
constexpr int kButtons = PSX_KEYBINDS_BUTTONS;
constexpr int kCodes = PSX_KEYBINDS_CODE_MAX + 1;

struct ButtonRow {
    const char* name;
    const char* label;
    uint16_t bits;
};

constexpr ButtonRow s_buttons[kButtons] = {
    {"up", "Up", 0x0010},           {"down", "Down", 0x0040},
    {"left", "Left", 0x0080},       {"right", "Right", 0x0020},
    {"cross", "Cross (X)", 0x4000}, {"circle", "Circle (O)", 0x2000},
    {"square", "Square", 0x8000},   {"triangle", "Triangle", 0x1000},
    {"l1", "L1", 0x0400},           {"r1", "R1", 0x0800},
    {"l2", "L2", 0x0100},           {"r2", "R2", 0x0200},
    {"l3", "L3 (stick)", 0x0002},   {"r3", "R3 (stick)", 0x0004},
    {"start", "Start", 0x0008},     {"select", "Select", 0x0001},
    {"ls_up", "L-Stick Up", 0},     {"ls_down", "L-Stick Down", 0},
    {"ls_left", "L-Stick Left", 0}, {"ls_right", "L-Stick Right", 0},
    {"rs_up", "R-Stick Up", 0},     {"rs_down", "R-Stick Down", 0},
    {"rs_left", "R-Stick Left", 0}, {"rs_right", "R-Stick Right", 0},
};

// Up Down Left Right, X S Z A, Q W E R, T Y, Return, Right Shift; the arrows also push the left stick.
constexpr int32_t s_default_binds[kButtons] = {82, 81, 80, 79, 27, 22, 29, 4,  20, 26, 8, 21,
                                               23, 28, 40, 229, 82, 81, 80, 79, 0,  0,  0, 0};

enum StickRow { kLsUp = 16, kLsDown, kLsLeft, kLsRight, kRsUp, kRsDown, kRsLeft, kRsRight };

int32_t s_binds[kPlayers][kButtons];
int32_t s_alt_binds[kPlayers][kButtons];
int32_t s_session_binds[kPlayers][kButtons];
bool s_session_active[kPlayers];
bool s_suppressed[kPlayers][kCodes];
std::string s_ini_path = "keybinds.ini";
bool s_tables_ready = false;

void ensure_tables(void)
{
    if (s_tables_ready)
        return;
    for (auto& row : s_binds)
        std::memcpy(row, s_default_binds, sizeof row);
    s_tables_ready = true;
}

bool valid_player(int player) { return player >= 1 && player <= kPlayers; }

std::string trim(const std::string& s)
{
    const size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return {};
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

bool is_regular_file(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The file beside argv0, or inside a directory given with or without its trailing separator.
std::string keybinds_path_for(const char* t)
{
    if (!t || !*t)
        return "keybinds.ini";
    const std::string text(t);
    const size_t sep = text.find_last_of("/\\");
    std::string dir;
    const std::string last = sep == std::string::npos ? text : text.substr(sep + 1);
    if (!text.empty() && (text.back() == '/' || text.back() == '\\'))
        dir = text;
    else if (last.find('.') == std::string::npos && !is_regular_file(text))
        // A name without an extension is a folder, unless it is the executable itself (Linux
        // executables have none).
        dir = text + '/';
    else if (sep != std::string::npos)
        dir = text.substr(0, sep + 1);
    return dir + "keybinds.ini";
}

int control_index(const std::string& name)
{
    for (int i = 0; i < kButtons; ++i)
        if (strcasecmp(name.c_str(), s_buttons[i].name) == 0)
            return i;
    return -1;
}

bool code_held(const uint8_t* keys, uint32_t mouse, int player, int code)
{
    if (code <= 0 || code > PSX_KEYBINDS_CODE_MAX)
        return false;
    bool pressed = false;
    if (code >= PSX_KEYBINDS_MOUSE_FIRST)
        pressed = (mouse & SDL_BUTTON(uint32_t(code - 512))) != 0;
    else if (code <= 511)
        pressed = keys && keys[code];
    bool& suppressed = s_suppressed[player - 1][code];
    if (suppressed) {
        // A suppressed code stops counting until it has been released once.
        if (!pressed)
            suppressed = false;
        return false;
    }
    return pressed;
}

bool held(const uint8_t* keys, uint32_t mouse, int player, int row)
{
    const int p = player - 1;
    const bool session = s_session_active[p];
    const int primary = session ? s_session_binds[p][row] : s_binds[p][row];
    const int alt = session ? 0 : s_alt_binds[p][row];
    const bool a = code_held(keys, mouse, player, primary);
    const bool b = code_held(keys, mouse, player, alt);
    return a || b;
}

uint32_t mouse_buttons(void) { return SDL_GetMouseState(nullptr, nullptr); }

std::string render_file(void)
{
    static const char kHeader[] =
        "# Keyboard keybinds (keyboard -> controller).\n"
        "# Edit values and restart, or rebind live in the launcher's Controls page.\n"
        "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,\n"
        "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,\n"
        "# Backspace, Escape, Backslash. Use \"None\" to leave an input unbound.\n"
        "# Mouse buttons also bind: Mouse1 (left), Mouse2 (middle), Mouse3 (right),\n"
        "# Mouse4/Mouse5 (side); aliases LMB, MMB, RMB.\n"
        "# Each input accepts an optional SECOND binding after a comma - both\n"
        "# assert the input:  cross = X, Mouse1\n"
        "#\n"
        "# Buttons: up/down/left/right, cross/circle/square/triangle, l1/r1/l2/r2,\n"
        "# l3/r3 (stick clicks), start/select. ls_* / rs_* are the left/right\n"
        "# analog-stick DIRECTIONS driven from the keyboard (analog pad modes).\n"
        "#\n"
        "# Every player slot defaults to the same keyboard map. Rebind per slot\n"
        "# for simultaneous multi-keyboard play (route a port to \"Keyboard\").\n"
        "\n";
    std::string out(kHeader);
    char line[160];
    for (int p = 0; p < kPlayers; ++p) {
        std::snprintf(line, sizeof line, "[player%d]\n", p + 1);
        out += line;
        for (int r = 0; r < kButtons; ++r) {
            if (s_alt_binds[p][r])
                std::snprintf(line, sizeof line, "%-9s = %s, %s\n", s_buttons[r].name, bind_code_name(s_binds[p][r]),
                              bind_code_name(s_alt_binds[p][r]));
            else
                std::snprintf(line, sizeof line, "%-9s = %s\n", s_buttons[r].name, bind_code_name(s_binds[p][r]));
            out += line;
        }
        out += '\n';
    }
    return out;
}

void parse_line(const char* raw, int& player)
{
    const std::string line = trim(raw);
    if (line.empty() || line[0] == '#' || line[0] == ';')
        return;
    if (line[0] == '[') {
        const size_t close = line.find(']');
        const std::string name = line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
        player = 0;
        if (name.compare(0, 6, "player") == 0) {
            const int n = std::atoi(name.c_str() + 6);
            if (valid_player(n))
                player = n;
        }
        return;
    }
    const size_t eq = line.find('=');
    if (player == 0 || eq == std::string::npos)
        return;
    const int row = control_index(trim(line.substr(0, eq)));
    if (row < 0)
        return;
    const std::string value = line.substr(eq + 1);
    const size_t comma = value.find(',');
    const std::string primary = trim(value.substr(0, comma));
    const std::string alt = comma == std::string::npos ? std::string() : trim(value.substr(comma + 1));
    s_binds[player - 1][row] = bind_text_to_code(primary.c_str(), true);
    s_alt_binds[player - 1][row] = bind_text_to_code(alt.c_str(), true);
}

}  // namespace

int name_to_scancode(const char* text) { return bind_text_to_code(text, true); }
const char* keybinds_code_name(int code) { return bind_code_name(code); }

extern "C" const char* psx_keybinds_path(void) { return s_ini_path.c_str(); }

extern "C" void psx_keybinds_save(void)
{
    ensure_tables();
    const std::string text = render_file();
    char err[256];
    if (!host_fs_publish(s_ini_path.c_str(), text.data(), text.size(), err, sizeof err))
        return;
    std::printf("[Keybinds] Wrote %s\n", s_ini_path.c_str());
}

extern "C" void psx_keybinds_init(const char* argv0_or_dir)
{
    ensure_tables();
    s_ini_path = keybinds_path_for(argv0_or_dir);
    const int fd = host_fs_open_regular(s_ini_path.c_str());
    if (const long long excess = fd >= 0 ? host_fs_config_excess(fd) : 0) {
        psx_log("%s is %lld bytes, more than the %u MiB a key binding file may have; the default keys are used "
                "and the file is left as it is",
                s_ini_path.c_str(), excess, HOST_FS_CONFIG_MAX_BYTES >> 20);
        ::close(fd);
        return;
    }
    FILE* f = fd >= 0 ? fdopen(fd, "r") : nullptr;
    if (!f) {
        // Only a missing file is created; one that exists but cannot be read is left alone.
        if (errno == ENOENT)
            psx_keybinds_save();
        if (fd >= 0)
            ::close(fd);
        return;
    }
    char buf[256];
    int player = 0;
    while (std::fgets(buf, sizeof buf, f))
        parse_line(buf, player);
    std::fclose(f);
    for (int p = 0; p < kPlayers; ++p) {
        bool any = false;
        for (int r = 0; r < kButtons; ++r)
            any = any || s_binds[p][r] != 0;
        if (!any)
            std::memcpy(s_binds[p], s_default_binds, sizeof s_binds[p]);
    }
    std::printf("[Keybinds] Loaded %s\n", s_ini_path.c_str());
}

extern "C" const int32_t* psx_keybinds_get(void)
{
    ensure_tables();
    return &s_binds[0][0];
}

extern "C" uint16_t psx_keybinds_pad_word(const uint8_t* keys, int player)
{
    if (!keys || !valid_player(player))
        return 0xFFFF;
    ensure_tables();
    const uint32_t mouse = mouse_buttons();
    uint16_t word = 0xFFFF;
    for (int r = 0; r < 16; ++r)
        if (held(keys, mouse, player, r))
            word &= uint16_t(~s_buttons[r].bits);
    return word;
}

extern "C" void psx_keybinds_sticks(const uint8_t* keys, int player, uint8_t out[4])
{
    if (!keys || !out || !valid_player(player))
        return;
    ensure_tables();
    const uint32_t mouse = mouse_buttons();
    // Each pair in order, so right and down win over left and up.
    const struct {
        int row;
        int axis;
        uint8_t value;
    } kStickKeys[] = {{kLsLeft, 0, 0},   {kLsRight, 0, 255}, {kLsUp, 1, 0},   {kLsDown, 1, 255},
                      {kRsLeft, 2, 0},   {kRsRight, 2, 255}, {kRsUp, 3, 0},   {kRsDown, 3, 255}};
    for (const auto& k : kStickKeys)
        if (held(keys, mouse, player, k.row))
            out[k.axis] = k.value;
}

extern "C" int psx_keybinds_dpad_active(const uint8_t* keys, int player)
{
    if (!keys || !valid_player(player))
        return 0;
    ensure_tables();
    const uint32_t mouse = mouse_buttons();
    bool any = false;
    for (int r = 0; r < 4; ++r)
        any = held(keys, mouse, player, r) || any;
    return any ? 1 : 0;
}

extern "C" void psx_keybinds_host_keys(const uint8_t* src, uint8_t* dst)
{
    if (!dst)
        return;
    if (!src) {
        std::memset(dst, 0, 512);
        return;
    }
    std::memcpy(dst, src, 512);
    for (int code = 1; code <= 511; ++code)
        if (s_suppressed[0][code])
            dst[code] = 0;
}

extern "C" void psx_keybinds_suppress_control(int player, int code)
{
    if (valid_player(player) && code >= 1 && code <= PSX_KEYBINDS_CODE_MAX)
        s_suppressed[player - 1][code] = true;
}

extern "C" void psx_keybinds_release_control(int player, int code)
{
    if (valid_player(player) && code >= 1 && code <= PSX_KEYBINDS_CODE_MAX)
        s_suppressed[player - 1][code] = false;
}

extern "C" int psx_keybinds_control_suppressed(int player, int code)
{
    return valid_player(player) && code >= 1 && code <= PSX_KEYBINDS_CODE_MAX && s_suppressed[player - 1][code];
}

extern "C" int psx_keybinds_button_count(void) { return kButtons; }

extern "C" const char* psx_keybinds_button_name(int index)
{
    return index >= 0 && index < kButtons ? s_buttons[index].name : "?";
}

extern "C" const char* psx_keybinds_button_label(int index)
{
    return index >= 0 && index < kButtons ? s_buttons[index].label : "?";
}

extern "C" int psx_keybinds_get_button(int player, int row)
{
    ensure_tables();
    if (!valid_player(player) || row < 0 || row >= kButtons)
        return 0;
    return s_binds[player - 1][row];
}

extern "C" void psx_keybinds_set_button(int player, int row, int code)
{
    ensure_tables();
    if (!valid_player(player) || row < 0 || row >= kButtons)
        return;
    const int p = player - 1;
    // A code is bound at most once per player.
    if (code != 0)
        for (int r = 0; r < kButtons; ++r) {
            if (r != row && s_binds[p][r] == code)
                s_binds[p][r] = 0;
            if (s_alt_binds[p][r] == code)
                s_alt_binds[p][r] = 0;
        }
    s_binds[p][row] = code;
}

extern "C" int psx_keybinds_get_button_alt(int player, int row)
{
    if (row < 0 || row >= kButtons)
        return 0;
    return s_alt_binds[valid_player(player) ? player - 1 : 0][row];
}

extern "C" void psx_keybinds_set_button_alt(int player, int row, int code)
{
    ensure_tables();
    if (row < 0 || row >= kButtons)
        return;
    if (!valid_player(player)) {
        s_alt_binds[0][row] = code;
        return;
    }
    const int p = player - 1;
    if (code != 0)
        for (int r = 0; r < kButtons; ++r) {
            if (s_binds[p][r] == code)
                s_binds[p][r] = 0;
            if (r != row && s_alt_binds[p][r] == code)
                s_alt_binds[p][r] = 0;
        }
    s_alt_binds[p][row] = code;
}

extern "C" void psx_keybinds_reset_player(int player)
{
    ensure_tables();
    if (!valid_player(player))
        return;
    std::memcpy(s_binds[player - 1], s_default_binds, sizeof s_binds[0]);
    std::memset(s_alt_binds[player - 1], 0, sizeof s_alt_binds[0]);
}

extern "C" int psx_keybinds_set_session_player(int player, const int32_t binds[24])
{
    if (!valid_player(player) || !binds)
        return 0;
    std::memcpy(s_session_binds[player - 1], binds, sizeof s_session_binds[0]);
    s_session_active[player - 1] = true;
    return 1;
}

extern "C" void psx_keybinds_clear_session_players(void)
{
    for (bool& a : s_session_active)
        a = false;
}
