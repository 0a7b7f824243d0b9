// Display texts of the pad codes the binding tables store: a button, a stick or trigger direction,
// or a chord of buttons.
#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_ui.h"

// Splits a stored binding code by number range: 1 to 99 is one button, 100 to 999 an axis
// direction, 1000 and up a mask of buttons. settings_pad_label builds the text in a local buffer,
// taking button names from settings_pad_button_label, and then copies it out. Those names come
// from SDL with five renamed, and an index without an SDL name reads "button".
extern "C" const char* settings_pad_button_label(int button)
{
    const char* name = button >= 0 && button < SDL_CONTROLLER_BUTTON_MAX
                           ? SDL_GameControllerGetStringForButton(SDL_GameControllerButton(button))
                           : nullptr;
    if (!name || !name[0])
        return "button";
    static const struct {
        const char* sdl;
        const char* shown;
    } kRenamed[] = {{"back", "select"},
                    {"leftstick", "l3"},
                    {"rightstick", "r3"},
                    {"leftshoulder", "l1"},
                    {"rightshoulder", "r1"}};
    for (const auto& r : kRenamed)
        if (std::strcmp(name, r.sdl) == 0)
            return r.shown;
    return name;
}

extern "C" int settings_pad_label(int code, char* out, size_t size)
{
    char text[96] = "(unbound)";
    if (code >= 1 && code <= 99) {
        std::snprintf(text, sizeof text, "%s", settings_pad_button_label(code - 1));
    } else if (code >= 100 && code <= 999) {
        // Each axis has two codes, the odd one positive: 103 gives axis 1 and '+', so "lefty+".
        const int axis = (code - 100) / 2;
        const char* name = axis < SDL_CONTROLLER_AXIS_MAX
                               ? SDL_GameControllerGetStringForAxis(SDL_GameControllerAxis(axis))
                               : nullptr;
        std::snprintf(text, sizeof text, "%s%c", name && name[0] ? name : "axis", (code & 1) ? '+' : '-');
    } else if (code >= 1000) {
        // 1003 leaves bits 0 and 1, shown as "a + b"; 1000 leaves none and ends as "(unbound)".
        const unsigned bits = unsigned(code - 1000);
        size_t used = 0;
        text[0] = '\0';
        for (int b = 0; b < 31; ++b) {
            if (!(bits & (1u << b)) || used >= sizeof text - 1)
                continue;
            const int n = std::snprintf(text + used, sizeof text - used, "%s%s", used ? " + " : "",
                                        settings_pad_button_label(b));
            // snprintf returns the length it wanted, so without the clamp the remaining size would
            // wrap around.
            used = n < 0 ? used : std::min(used + size_t(n), sizeof text - 1);
        }
        if (!text[0])
            std::snprintf(text, sizeof text, "%s", "(unbound)");
    }
    if (!out || size == 0)
        return 0;
    return std::snprintf(out, size, "%s", text);
}
