// The launcher driving itself from LNG_SCRIPT: views, players, captures, injected input, window size,
// waits, screenshots, the status line, play and quit, one command per frame after the frame is drawn and before it is
// presented, so a screenshot shows exactly the frame that was drawn.
#include <SDL.h>
#include <SDL_opengl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "launcher/launcher_model.h"
#include "launcher/launcher_ui.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb_image_write.h>
#pragma GCC diagnostic pop

namespace {

// Splits the script into commands once and then carries out at most one per step, with the
// position kept in file-level state between frames. launcher_debug_init must come first;
// launcher_debug_step then runs commands against the model, while launcher_debug_step_pending
// serves the time before a model exists. Input commands push SDL events, so they take effect when
// the event loop next reads them and not within the step. A click also leaves a position that
// launcher_debug_scripted_mouse hands out for two calls.
constexpr int kMaxCommands = 64;
// Button and axis events carry the same id, so they appear to come from one controller.
constexpr Sint32 kSynthPadId = 42;

bool g_active = false;
// Cut into pieces in place, and g_cmds points into it, so it must stay unchanged while the script
// runs.
char g_script[2048];
char* g_cmds[kMaxCommands];
int g_cmd_count = 0;
int g_cmd_index = 0;
// Steps still to be skipped before the next command.
int g_wait_frames = 0;
char s_text[256];
// Where a scripted click lands, held for its press and release frames: the backend's own position
// follows the window system's pointer and focus, which may lag behind the pushed events.
float g_click_x = 0, g_click_y = 0;
int g_click_frames = 0;

// On a match arg points at the rest of cmd, without a copy; otherwise arg keeps its value.
bool starts(const char* cmd, const char* prefix, const char** arg)
{
    const size_t n = std::strlen(prefix);
    if (std::strncmp(cmd, prefix, n) != 0)
        return false;
    *arg = cmd + n;
    return true;
}

Uint32 window_id(const LauncherPlatform* p) { return p && p->window ? SDL_GetWindowID(p->window) : 0; }

// Sends motion first, so the pointer is already in place when the press arrives, and then press
// and release.
void synth_click(LauncherPlatform* p, float x, float y)
{
    if (p && p->window)
        SDL_WarpMouseInWindow(p->window, int(x), int(y));
    // Events carry window coordinates, while the held position is divided by the event scale.
    // Truncating before dividing keeps the two in agreement: x 301.7 at scale 2 gives 301 in the
    // event and 150.5 here.
    const float scale = p && p->event_scale > 0 ? p->event_scale : 1.0f;
    g_click_x = float(int(x)) / scale;
    g_click_y = float(int(y)) / scale;
    g_click_frames = 2;
    SDL_Event e{};
    e.motion.type = SDL_MOUSEMOTION;
    e.motion.windowID = window_id(p);
    e.motion.x = int(x);
    e.motion.y = int(y);
    SDL_PushEvent(&e);
    for (const bool down : {true, false}) {
        SDL_Event b{};
        b.button.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        b.button.windowID = window_id(p);
        b.button.button = SDL_BUTTON_LEFT;
        b.button.state = down ? SDL_PRESSED : SDL_RELEASED;
        b.button.clicks = 1;
        b.button.x = int(x);
        b.button.y = int(y);
        SDL_PushEvent(&b);
    }
}

void synth_key(LauncherPlatform* p, SDL_Keycode key)
{
    // The release follows at once, so the key does not stay held.
    for (const bool down : {true, false}) {
        SDL_Event e{};
        e.key.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.windowID = window_id(p);
        e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
        e.key.keysym.scancode = SDL_GetScancodeFromKey(key);
        e.key.keysym.sym = key;
        SDL_PushEvent(&e);
    }
}

void synth_pad_button(int button)
{
    // Checked before the cast to Uint8, which would otherwise fold a large number onto a valid
    // button.
    if (button < 0 || button >= 32)
        return;
    for (const bool down : {true, false}) {
        SDL_Event e{};
        e.cbutton.type = down ? SDL_CONTROLLERBUTTONDOWN : SDL_CONTROLLERBUTTONUP;
        e.cbutton.which = kSynthPadId;
        e.cbutton.button = Uint8(button);
        e.cbutton.state = down ? SDL_PRESSED : SDL_RELEASED;
        SDL_PushEvent(&e);
    }
}

void synth_pad_axis(int axis, int value)
{
    // The value must fit Sint16 before the cast: 40000 would wrap to -25536 and push the stick the
    // other way.
    if (axis < 0 || axis >= 6 || value < -32768 || value > 32767)
        return;
    SDL_Event e{};
    e.caxis.type = SDL_CONTROLLERAXISMOTION;
    e.caxis.which = kSynthPadId;
    e.caxis.axis = Uint8(axis);
    e.caxis.value = Sint16(value);
    SDL_PushEvent(&e);
}

// SDL2's text event holds 31 bytes: a longer text goes as several events cut at character starts.
void synth_text(LauncherPlatform* p, const char* text)
{
    // The buffer limits one text command to 255 bytes.
    lm_copy_text(s_text, sizeof s_text, text);
    const size_t len = std::strlen(s_text);
    constexpr size_t kChunk = sizeof(SDL_TextInputEvent::text) - 1;
    size_t at = 0;
    while (at < len) {
        size_t n = len - at < kChunk ? len - at : kChunk;
        // Steps back while the cut would land inside a UTF-8 character. After 30 plain letters and
        // a two-byte letter, byte 31 is a continuation byte, so n drops to 30 and the letter opens
        // the next event.
        while (n > 0 && at + n < len && (static_cast<unsigned char>(s_text[at + n]) & 0xC0) == 0x80)
            --n;
        // A run of continuation bytes with no character start would bring n down to 0. Taking a
        // full chunk then keeps the loop moving; otherwise it would never end.
        if (n == 0)
            n = len - at < kChunk ? len - at : kChunk;
        SDL_Event e{};
        e.text.type = SDL_TEXTINPUT;
        e.text.windowID = window_id(p);
        std::memcpy(e.text.text, s_text + at, n);
        e.text.text[n] = '\0';
        SDL_PushEvent(&e);
        at += n;
    }
}

// Names must match exactly, including case; an unknown one gives -1, which the caller ignores.
int view_by_name(const char* name)
{
    static const struct {
        const char* name;
        int view;
    } kViews[] = {{"dashboard", 0},    {"settings", 1},      {"controller", 2}, {"assist_tools", 5},
                  {"credits", 6},      {"netplay_mode", 8},  {"netplay", 3},    {"lobby", 7},
                  {"mods", 4}};
    for (const auto& v : kViews)
        if (std::strcmp(name, v.name) == 0)
            return v.view;
    return -1;
}

// Lists commands that may run with a null model. A command may be added only if its branch in
// launcher_debug_step_impl does not touch m.
bool needs_no_model(const char* cmd)
{
    const char* arg = nullptr;
    return starts(cmd, "size:", &arg) || starts(cmd, "click:", &arg) || starts(cmd, "key:", &arg) ||
           starts(cmd, "text:", &arg) || starts(cmd, "wait:", &arg) || starts(cmd, "shot:", &arg) ||
           std::strcmp(cmd, "quit") == 0;
}

}  // namespace

// Resets the progress first, so calling it again starts the script from the beginning, or switches
// it off when the variable is unset or empty.
extern "C" void launcher_debug_init(void)
{
    g_active = false;
    g_cmd_count = 0;
    g_cmd_index = 0;
    g_wait_frames = 0;
    const char* v = SDL_getenv("LNG_SCRIPT");
    if (!v || !v[0])
        return;
    lm_copy_text(g_script, sizeof g_script, v);
    char* save = nullptr;
    // Empty pieces vanish and leading spaces are dropped, while trailing ones stay part of the
    // command. "view:mods; wait:10;;quit" gives three commands. Commands beyond the 64th are
    // ignored.
    for (char* piece = strtok_r(g_script, ";", &save); piece && g_cmd_count < kMaxCommands;
         piece = strtok_r(nullptr, ";", &save)) {
        while (*piece == ' ')
            ++piece;
        if (*piece)
            g_cmds[g_cmd_count++] = piece;
    }
    g_active = g_cmd_count > 0;
    if (g_active)
        std::fprintf(stderr, "[dbg] script: %d commands\n", g_cmd_count);
}

extern "C" int launcher_debug_active(void) { return g_active; }

extern "C" int launcher_debug_command_count(void) { return g_cmd_count; }

extern "C" const char* launcher_debug_command(int index)
{
    return index >= 0 && index < g_cmd_count ? g_cmds[index] : nullptr;
}

// Returns 1 when the script is over, through quit or by running out of commands, and 0 while it
// goes on. Once the model has an action set, no further command runs.
extern "C" int launcher_debug_step_impl(LauncherPlatform* p, LauncherModel* m)
{
    if (!g_active || (m && m->action != 0))
        return 0;
    // "wait:3" skips the next three steps, and the command after it runs on the fourth. As this
    // comes before the end test, a wait at the end of the script is still served in full.
    if (g_wait_frames > 0) {
        --g_wait_frames;
        return 0;
    }
    if (g_cmd_index >= g_cmd_count)
        return 1;
    const char* cmd = g_cmds[g_cmd_index];
    // The command is not consumed: the index stays, and it runs at the first step that has a
    // model.
    if (!m && !needs_no_model(cmd))
        return 0;
    // Advanced before the command runs, so one that fails or is unknown is not tried again.
    ++g_cmd_index;
    const char* arg = nullptr;
    if (starts(cmd, "view:", &arg)) {
        const int view = view_by_name(arg);
        if (view >= 0) {
            if (view == LAUNCHER_VIEW_NETPLAY)
                m->lobby_refresh_pending = 0;
            launcher_model_set_view(m, view);
        }
    } else if (starts(cmd, "player:", &arg)) {
        const int n = std::atoi(arg);
        // Kept within 0 to 7: "player:9" selects 7, and text that is not a number selects 0.
        m->config_player = n < 0 ? 0 : (n > 7 ? 7 : n);
    } else if (starts(cmd, "capbtn:", &arg)) {
        launcher_model_begin_capture(m, std::atoi(arg));
    } else if (starts(cmd, "cappad:", &arg)) {
        launcher_model_begin_pad_capture(m, std::atoi(arg));
    } else if (starts(cmd, "padbutton:", &arg)) {
        synth_pad_button(std::atoi(arg));
    } else if (starts(cmd, "padaxis:", &arg)) {
        int axis = 0, value = 0;
        if (std::sscanf(arg, "%d,%d", &axis, &value) == 2)
            synth_pad_axis(axis, value);
    } else if (starts(cmd, "caphk:", &arg)) {
        launcher_model_begin_hk_capture(m, std::atoi(arg));
    } else if (starts(cmd, "size:", &arg)) {
        int w = 0, h = 0;
        // A size is applied only if both numbers parse and are positive. The metrics are refreshed
        // straight afterwards, because the shot command takes its dimensions from p.
        if (std::sscanf(arg, "%dx%d", &w, &h) == 2 && w > 0 && h > 0 && p && p->window) {
            SDL_SetWindowSize(p->window, w, h);
            launcher_platform_refresh_metrics(p);
        }
    } else if (starts(cmd, "click:", &arg)) {
        float x = 0, y = 0;
        if (std::sscanf(arg, "%f,%f", &x, &y) == 2)
            synth_click(p, x, y);
    } else if (starts(cmd, "key:", &arg)) {
        // Apart from "escape", names are those SDL knows, such as "Return" or "A".
        const SDL_Keycode key = std::strcmp(arg, "escape") == 0 ? SDLK_ESCAPE : SDL_GetKeyFromName(arg);
        if (key != SDLK_UNKNOWN)
            synth_key(p, key);
        else
            std::fprintf(stderr, "[dbg] unknown key: %s\n", arg);
    } else if (starts(cmd, "text:", &arg)) {
        synth_text(p, arg);
    } else if (starts(cmd, "wait:", &arg)) {
        // Zero, a negative number or unreadable text means no wait, since only a positive count is
        // counted down.
        g_wait_frames = std::atoi(arg);
    } else if (starts(cmd, "shot:", &arg)) {
        launcher_capture_png(arg, p ? p->pixel_width : 0, p ? p->pixel_height : 0);
    } else if (std::strcmp(cmd, "play") == 0) {
        // As the play button: the window closes with the player's choices.
        m->action = 1;
    } else if (std::strcmp(cmd, "status") == 0) {
        // The netplay status line the window shows, for runs that check what the player was told.
        std::fprintf(stderr, "[dbg] status: %s\n", m->netplay_status);
    } else if (std::strcmp(cmd, "quit") == 0) {
        return 1;
    } else {
        std::fprintf(stderr, "[dbg] unknown command: %s\n", cmd);
    }
    return 0;
}

// Turns the end of the script into action 2 on the model, which also stops later steps from
// running commands.
extern "C" int launcher_debug_step(LauncherPlatform* p, LauncherModel* m)
{
    if (!launcher_debug_step_impl(p, m))
        return 0;
    if (m)
        m->action = 2;
    return 1;
}

// With no model, only the commands listed in needs_no_model proceed; another one holds the script
// at its place.
extern "C" int launcher_debug_step_pending(LauncherPlatform* p) { return launcher_debug_step_impl(p, nullptr); }

// Each successful call uses up one of the two frames, so it should be called once per frame. When
// it returns 0, x and y are left untouched.
extern "C" int launcher_debug_scripted_mouse(float* x, float* y)
{
    if (g_click_frames <= 0)
        return 0;
    --g_click_frames;
    *x = g_click_x;
    *y = g_click_y;
    return 1;
}

// Reads the current framebuffer, so it needs a current GL context and must run before the frame is
// presented. Returns 1 only when the whole file was written and closed without error.
extern "C" int launcher_capture_png(const char* path, int width, int height)
{
    if (width <= 0 || height <= 0)
        return 0;
    // Computed in size_t, so a large window does not overflow int.
    const size_t row = size_t(width) * 4;
    std::unique_ptr<uint8_t[]> pixels(new (std::nothrow) uint8_t[row * size_t(height)]);
    if (!pixels)
        return 0;
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.get());
    const size_t count = size_t(width) * size_t(height);
    // Drops the alpha byte in place. Pixel 1 moves from bytes 4-6 to 3-5, which overlap, hence
    // memmove. Going forward is essential: each target lies at or before its source, so pixels not
    // yet moved are not overwritten.
    for (size_t i = 0; i < count; ++i)
        std::memmove(pixels.get() + i * 3, pixels.get() + i * 4, 3);
    const size_t rgb_row = size_t(width) * 3;
    if (std::unique_ptr<uint8_t[]> tmp(new (std::nothrow) uint8_t[rgb_row]); tmp) {
        // GL delivers the bottom row first and PNG wants the top row first, so rows are swapped in
        // pairs. With height 5, rows 0 and 4 and rows 1 and 3 change places, and row 2 stays.
        for (int y = 0; y < height / 2; ++y) {
            uint8_t* a = pixels.get() + size_t(y) * rgb_row;
            uint8_t* b = pixels.get() + size_t(height - 1 - y) * rgb_row;
            std::memcpy(tmp.get(), a, rgb_row);
            std::memcpy(a, b, rgb_row);
            std::memcpy(b, tmp.get(), rgb_row);
        }
    }
    int len = 0;
    unsigned char* png = stbi_write_png_to_mem(pixels.get(), int(rgb_row), width, height, 3, &len);
    bool ok = false;
    if (png && path && path[0]) {
        if (FILE* f = std::fopen(path, "wb")) {
            ok = std::fwrite(png, 1, size_t(len), f) == size_t(len);
            // fclose stands first in the condition, so the file is closed even after a short
            // write, and an error while flushing also counts as failure.
            ok = std::fclose(f) == 0 && ok;
        }
    }
    STBIW_FREE(png);
    if (ok)
        std::fprintf(stderr, "[dbg] shot -> %s (%dx%d)\n", path, width, height);
    else
        std::fprintf(stderr, "[dbg] shot FAILED -> %s\n", path ? path : "");
    return ok;
}
