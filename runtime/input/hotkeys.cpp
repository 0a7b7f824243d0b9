// Keyboard hotkeys: eleven actions, up to four keys each, read from the KeyMap section of
// config.ini; and the gamepad codes of the four pad hotkeys.
#include "input/hotkeys.h"

#include <SDL.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "host/host_frame.h"
#include "input/player_input.h"
#include "psx/rewind.h"

namespace {

constexpr int kMaxBindings = 4;
constexpr int kLineMax = 512;  // lines of up to 511 characters
constexpr int kBackButton = 4;
// About half of the 32767 that a fully deflected SDL axis reports.
constexpr int kAxisThreshold = 16000;
constexpr int kPadButtons = 26;

const char* const kActionNames[HOTKEY_ACTION_COUNT] = {
    "Fullscreen", "Turbo", "VolumeUp", "VolumeDown", "DisplayPerf", "Rewind",
    "SaveStateMenu", "Scanlines", "TurboToggle", "CaptureMark", "OpenLauncher",
};

struct DefaultKey {
    int action;
    SDL_Keycode key;
    int scancode;
    int mods;
};
// One row per binding, so an action may appear more than once. Rewind has no row and stays without
// a key unless the file gives it one.
const DefaultKey kDefaults[] = {
    {HOTKEY_FULLSCREEN, SDLK_RETURN, SDL_SCANCODE_RETURN, kHotkeyModAlt},
    {HOTKEY_FULLSCREEN, SDLK_f, SDL_SCANCODE_F, kHotkeyModCtrl},
    {HOTKEY_TURBO, SDLK_TAB, SDL_SCANCODE_TAB, 0},
    {HOTKEY_VOLUME_UP, SDLK_KP_PLUS, SDL_SCANCODE_KP_PLUS, 0},
    {HOTKEY_VOLUME_DOWN, SDLK_KP_MINUS, SDL_SCANCODE_KP_MINUS, 0},
    {HOTKEY_DISPLAY_PERF, SDLK_f, SDL_SCANCODE_F, 0},
    {HOTKEY_SAVE_STATE_MENU, SDLK_F7, SDL_SCANCODE_F7, 0},
    {HOTKEY_SCANLINES, SDLK_F6, SDL_SCANCODE_F6, 0},
    {HOTKEY_TURBO_TOGGLE, SDLK_F9, SDL_SCANCODE_F9, 0},
    {HOTKEY_CAPTURE_MARK, SDLK_m, SDL_SCANCODE_M, kHotkeyModCtrl},
    {HOTKEY_OPEN_LAUNCHER, SDLK_l, SDL_SCANCODE_L, kHotkeyModCtrl},
    {HOTKEY_OPEN_LAUNCHER, SDLK_F10, SDL_SCANCODE_F10, 0},
};

HotkeyAction s_actions[HOTKEY_ACTION_COUNT];

bool valid_action(int a) { return a >= 0 && a < HOTKEY_ACTION_COUNT; }

// Reduces a modifier mask to its Ctrl, Alt and Shift classes. Any bit of a class sets that class's
// whole constant and other bits drop out, so two results are equal exactly when the same classes
// are held.
int mod_classes(int mods)
{
    int c = 0;
    if (mods & kHotkeyModCtrl)
        c |= kHotkeyModCtrl;
    if (mods & kHotkeyModAlt)
        c |= kHotkeyModAlt;
    if (mods & kHotkeyModShift)
        c |= kHotkeyModShift;
    return c;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Trims s[0..n) in place and returns the start.
char* trim(char* s)
{
    while (is_blank(*s))
        ++s;
    size_t n = std::strlen(s);
    while (n > 0 && is_blank(s[n - 1]))
        s[--n] = '\0';
    return s;
}

// A text shorter than the prefix fails at its terminator, so nothing is read past its end.
bool starts_with_ci(const char* s, const char* prefix)
{
    for (; *prefix; ++s, ++prefix)
        if (std::tolower(static_cast<unsigned char>(*s)) != std::tolower(static_cast<unsigned char>(*prefix)))
            return false;
    return true;
}

// One key text: adds its binding to out (a fifth and later are dropped).
void parse_key(char* text, HotkeyAction& out)
{
    text = trim(text);
    if (!*text || ieq("None", text) || ieq("(unbound)", text))
        return;
    int mods = 0;
    // Prefixes combine in any order: "Shift+Ctrl+F5" loses 6 and then 5 characters, leaving "F5"
    // with both classes set.
    for (;;) {
        if (starts_with_ci(text, "Shift+")) {
            mods |= kHotkeyModShift;
            text += 6;
        } else if (starts_with_ci(text, "Ctrl+")) {
            mods |= kHotkeyModCtrl;
            text += 5;
        } else if (starts_with_ci(text, "Alt+")) {
            mods |= kHotkeyModAlt;
            text += 4;
        } else {
            break;
        }
    }
    text = trim(text);
    if (!*text)
        return;
    const SDL_Keycode key = SDL_GetKeyFromName(text);
    const SDL_Scancode sc = SDL_GetScancodeFromName(text);
    // Only an unknown keycode rejects the text. An unknown scancode is stored as 0, and
    // host_keymap_down then passes over that binding.
    if (key == SDLK_UNKNOWN) {
        std::fprintf(stderr, "host_keymap: unknown key '%s'\n", text);
        return;
    }
    if (out.count < kMaxBindings)
        out.bindings[out.count++] = HotkeyBinding{int32_t(key), int32_t(sc), mods};
}

// Splits the value at commas into a fresh record that replaces the action's earlier one whole, so
// the last line for an action wins. Lines without '=' or with an unknown action name are ignored.
void parse_binding_line(char* line)
{
    char* eq = std::strchr(line, '=');
    if (!eq)
        return;
    *eq = '\0';
    const char* name = trim(line);
    int action = -1;
    for (int a = 0; a < HOTKEY_ACTION_COUNT; ++a)
        if (ieq(kActionNames[a], name))
            action = a;
    if (action < 0)
        return;
    HotkeyAction parsed{};
    char* rest = eq + 1;
    for (char* tok = rest;;) {
        char* comma = std::strchr(tok, ',');
        if (comma)
            *comma = '\0';
        parse_key(tok, parsed);
        if (!comma)
            break;
        tok = comma + 1;
    }
    // A value that yields no binding, whether empty, "None" or made only of unknown names, marks
    // the action unbound, which keeps apply_defaults from filling it.
    parsed.unbound = parsed.count == 0 ? 1 : 0;
    s_actions[action] = parsed;
}

void read_keymap(std::FILE* f)
{
    char line[kLineMax];
    bool in_section = false;
    bool continued = false;  // the rest of an over-long line
    while (std::fgets(line, sizeof line, f)) {
        const size_t n = std::strlen(line);
        // fgets delivers at most 511 characters, so a chunk may be only part of a line. The later
        // chunks of a skipped line must be dropped too, or its tail could be parsed as a binding.
        const bool complete = (n > 0 && line[n - 1] == '\n') || std::feof(f);
        if (continued) {
            continued = !complete;
            continue;
        }
        // A line of 512 or more characters is not a line of the format: skip it whole.
        if (!complete && n == sizeof line - 1) {
            continued = true;
            continue;
        }
        char* s = line;
        while (*s == ' ' || *s == '\t')
            ++s;
        if (*s == '#' || *s == ';')
            continue;
        if (*s == '[') {
            char* end = std::strchr(s + 1, ']');
            if (end)
                *end = '\0';
            // Any other section header ends the KeyMap section; a later [KeyMap] header, in any
            // letter case, resumes it.
            in_section = ieq("KeyMap", s + 1);
            continue;
        }
        if (in_section)
            parse_binding_line(s);
    }
}

// Modifier classes must be equal, not merely included: with the defaults, F alone matches
// DisplayPerf and Ctrl+F matches Fullscreen, never both.
bool binding_matches(const HotkeyBinding& b, int keycode, int scancode, int mods)
{
    if (mod_classes(b.mods) != mod_classes(mods))
        return false;
    // Zero or less means the caller has no scancode. Comparing it anyway would match every binding
    // stored with scancode 0.
    if (scancode <= 0)
        return b.keycode == keycode;
    return b.keycode == keycode || b.scancode == scancode;
}

const char* label_replacement(char c)
{
    switch (c) {
    case '\'': case '"': return "APOS";
    case '+': return "PLUS";
    case ',': case '<': return "COMMA";
    case '-': case '_': return "MINUS";
    case '.': case '>': return "DOT";
    case '/': case '?': return "SLASH";
    case ':': case ';': return "SEMI";
    case '=': return "EQUAL";
    case '[': case '{': return "LBRK";
    case '\\': case '|': return "BSLH";
    case ']': case '}': return "RBRK";
    case '`': case '~': return "GRAVE";
    default: return nullptr;
    }
}

// Requires size of at least 1 and at below size. Text that does not fit is cut, and the last byte
// is kept for the terminator.
void append(char* buf, size_t size, size_t& at, const char* text)
{
    for (; *text && at + 1 < size; ++text)
        buf[at++] = *text;
    buf[at] = '\0';
}

}  // namespace

// Null equals nothing, not even another null. The final comparison is true only when both strings
// ended together.
bool ieq(const char* a, const char* b)
{
    if (!a || !b)
        return false;
    for (; *a && *b; ++a, ++b)
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b)))
            return false;
    return *a == *b;
}

void apply_defaults(void)
{
    // Defaults go only to actions the file left without any binding and did not mark unbound.
    bool fill[HOTKEY_ACTION_COUNT];
    // Decided for all actions before any default is added. Testing the count inside the loop below
    // would let Alt+Return block Ctrl+F, the second default of Fullscreen.
    for (int i = 0; i < HOTKEY_ACTION_COUNT; ++i)
        fill[i] = s_actions[i].count == 0 && !s_actions[i].unbound;
    for (const DefaultKey& d : kDefaults) {
        HotkeyAction& a = s_actions[d.action];
        if (fill[d.action] && a.count < kMaxBindings)
            a.bindings[a.count++] = HotkeyBinding{int32_t(d.key), d.scancode, d.mods};
    }
}

// Clears every action first, so a reload keeps nothing from the previous file. A null, empty or
// unreadable path leaves just the defaults.
void host_keymap_load(const char* path)
{
    for (HotkeyAction& a : s_actions)
        a = HotkeyAction{};
    if (path && *path) {
        if (std::FILE* f = std::fopen(path, "r")) {
            read_keymap(f);
            std::fclose(f);
        }
    }
    apply_defaults();
}

const HotkeyAction* host_keymap_action(int action) { return valid_action(action) ? &s_actions[action] : nullptr; }

bool host_keymap_match_event(int action, int keycode, int scancode, int mods)
{
    if (!valid_action(action))
        return false;
    const HotkeyAction& a = s_actions[action];
    for (int i = 0; i < a.count; ++i)
        if (binding_matches(a.bindings[i], keycode, scancode, mods))
            return true;
    return false;
}

// Scancode 0 restricts the match to keycodes.
bool host_keymap_match(int action, int keycode, int mods) { return host_keymap_match_event(action, keycode, 0, mods); }

bool host_keymap_down(int action, const uint8_t* keys, int mods)
{
    if (!valid_action(action) || !keys)
        return false;
    const HotkeyAction& a = s_actions[action];
    for (int i = 0; i < a.count; ++i) {
        const HotkeyBinding& b = a.bindings[i];
        // The keys array is indexed by scancode, so the range check keeps the index within SDL's
        // 512 entries and skips the unknown scancode 0. Modifiers must match exactly here as well.
        if (b.scancode >= 1 && b.scancode <= 511 && keys[b.scancode] && mod_classes(b.mods) == mod_classes(mods))
            return true;
    }
    return false;
}

const char* host_keymap_key(int action)
{
    return action >= 0 && action < HOTKEY_ACTION_COUNT ? kActionNames[action] : "";
}

// Describes the first binding only, with modifiers in the order Ctrl, Alt, Shift; the default
// CaptureMark gives "Ctrl+M". An action without a binding normally gives an empty text.
const char* host_keymap_label(int action, char* buf, size_t size)
{
    if (!buf || size == 0)
        return "";
    buf[0] = '\0';
    if (!valid_action(action))
        return buf;
    const HotkeyAction& a = s_actions[action];
    size_t at = 0;
    if (a.count == 0) {
        // Reached only while the defaults have not been applied yet, since afterwards this action
        // either has a binding or is marked unbound.
        if (action == HOTKEY_SAVE_STATE_MENU && !a.unbound)
            append(buf, size, at, "F7");
        return buf;
    }
    const HotkeyBinding& b = a.bindings[0];
    const int c = mod_classes(b.mods);
    if (c & kHotkeyModCtrl)
        append(buf, size, at, "Ctrl+");
    if (c & kHotkeyModAlt)
        append(buf, size, at, "Alt+");
    if (c & kHotkeyModShift)
        append(buf, size, at, "Shift+");
    const char* name = SDL_GetKeyName(SDL_Keycode(b.keycode));
    if (!name || !*name)
        name = "?";
    // Only one-character names are replaced, so "F7" or "Return" passes through untouched.
    if (name[0] && !name[1]) {
        if (const char* r = label_replacement(name[0]))
            name = r;
    }
    const size_t start = at;
    append(buf, size, at, name);
    // The label is drawn with a font covering blank..'Z' only.
    for (size_t i = start; i < at; ++i) {
        const char u = char(std::toupper(static_cast<unsigned char>(buf[i])));
        buf[i] = (u >= ' ' && u <= 'Z') ? u : '?';
    }
    return buf;
}

// Codes 1 to 26 are buttons and 100 to 111 are axis directions, both needing Back held too. Two
// codes share an axis, even for negative and odd for positive: 103 is axis 1 above 16000. From
// 1001 on, code - 1000 is a mask of buttons that must all be down.
bool hotkey_code_held(int action, int code, uint32_t buttons, const int16_t axes[6])
{
    // 1000 would be an empty chord, which the mask test below would accept with no button pressed.
    if (code <= 0 || code == 1000)
        return false;
    const bool back = (buttons >> kBackButton) & 1u;
    if (code >= 1 && code <= 26)
        return back && ((buttons >> (code - 1)) & 1u);
    if (code >= 100 && code <= 111) {
        const int axis = (code - 100) / 2;
        const int v = axes ? axes[axis] : 0;
        const bool held = (code & 1) ? v > kAxisThreshold : v < -kAxisThreshold;
        return back && held;
    }
    if (code < 1001)
        return false;
    const uint32_t chord = uint32_t(code - 1000);
    if (chord >> kPadButtons)
        return false;
    if ((buttons & chord) != chord)
        return false;
    // Clearing the lowest set bit leaves something only if two or more are set: 1768 gives 768,
    // and 768 & 767 = 512, so that chord needs no Back. 1001 gives 1 and 1 & 0 = 0, so a single
    // button goes on to the tests below.
    if (chord & (chord - 1))
        return true;
    // A single button works without Back only if its action, 0 to 3, has its bit set in
    // g_direct_shortcut_allowed. Action 0 also needs rewind enabled and not blocked for the title;
    // otherwise Back is still required.
    bool direct = action >= 0 && action < 4 && ((g_direct_shortcut_allowed >> action) & 1u);
    if (direct && action == 0)
        direct = g_rewind_enabled && !psx_rewind_title_blocked();
    return direct || back;
}

// Reads the first player's pad only and answers false when there is none.
bool hotkey_shortcut_down(int action, int code)
{
    SDL_GameController* pad = g_players[0].gamepad;
    if (code <= 0 || code == 1000 || !pad)
        return false;
    uint32_t buttons = 0;
    // Bounded by both the mask width and SDL's own button count; bits for buttons SDL does not
    // have stay 0, so a chord naming one is never held.
    for (int b = 0; b < kPadButtons && b < SDL_CONTROLLER_BUTTON_MAX; ++b)
        if (SDL_GameControllerGetButton(pad, SDL_GameControllerButton(b)))
            buttons |= 1u << b;
    int16_t axes[6];
    for (int i = 0; i < 6; ++i)
        axes[i] = SDL_GameControllerGetAxis(pad, SDL_GameControllerAxis(i));
    return hotkey_code_held(action, code, buttons, axes);
}
