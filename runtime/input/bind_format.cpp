/*
 * Turns binding text into one integer code and back, with SDL scancodes and mouse buttons sharing
 * the number space. Text is tried against SDL's scancode names first, then against the alias
 * tables; 0 stands for unbound and for unrecognised text alike. No state is kept between calls.
 */
#include "input/bind_format.h"

#include <SDL.h>

#include <cctype>
#include <cstring>
#include <string>

namespace {

struct Alias {
    const char* name;
    int code;
};

constexpr Alias kAliases[] = {
    {"enter", SDL_SCANCODE_RETURN}, {"return", SDL_SCANCODE_RETURN}, {"tab", SDL_SCANCODE_TAB},
    {"space", SDL_SCANCODE_SPACE},  {"lshift", SDL_SCANCODE_LSHIFT}, {"rshift", SDL_SCANCODE_RSHIFT},
    {"lctrl", SDL_SCANCODE_LCTRL},  {"rctrl", SDL_SCANCODE_RCTRL},   {"lalt", SDL_SCANCODE_LALT},
    {"ralt", SDL_SCANCODE_RALT},    {"backslash", SDL_SCANCODE_BACKSLASH}, {"esc", SDL_SCANCODE_ESCAPE},
    {"escape", SDL_SCANCODE_ESCAPE}, {"backspace", SDL_SCANCODE_BACKSPACE}, {"none", 0},
    {"mouse1", 513}, {"mouse2", 514}, {"mouse3", 515}, {"mouse4", 516}, {"mouse5", 517},
    {"lmb", 513},   {"mmb", 514},   {"rmb", 515},
};

constexpr Alias kRuntimeMouseAliases[] = {
    {"mouse left", 513}, {"mouse middle", 514}, {"mouse right", 515}, {"mouse x1", 516}, {"mouse x2", 517},
};

}  // namespace

int bind_text_to_code(const char* text, bool runtime_aliases)
{
    if (!text || !*text)
        return 0;
    const SDL_Scancode sc = SDL_GetScancodeFromName(text);
    if (sc != SDL_SCANCODE_UNKNOWN)
        return int(sc);
    // Only the first 31 characters take part in the alias match.
    std::string low(text, strnlen(text, 31));
    for (char& c : low)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    for (const Alias& a : kAliases)
        if (low == a.name)
            return a.code;
    // These longer mouse names count only on request: "Mouse Left" gives 513 with runtime_aliases
    // set and 0 without it.
    if (runtime_aliases)
        for (const Alias& a : kRuntimeMouseAliases)
            if (low == a.name)
                return a.code;
    return 0;
}

const char* bind_code_name(int code)
{
    static const char* const kMouse[] = {"Mouse1", "Mouse2", "Mouse3", "Mouse4", "Mouse5"};
    if (code == 0)
        return "None";
    // Mouse codes lie above the scancode range, which ends below SDL_NUM_SCANCODES (512), so they
    // cannot collide with a key: 514 gives "Mouse2", which the alias table reads back as 514.
    if (code >= 513 && code <= 517)
        return kMouse[code - 513];
    const char* name = (code > 0 && code < SDL_NUM_SCANCODES) ? SDL_GetScancodeName(SDL_Scancode(code)) : "";
    return (name && *name) ? name : "None";
}
