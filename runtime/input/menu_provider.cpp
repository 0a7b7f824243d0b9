// The console's built-in in-game menu provider "recomp-ui": the standard settings menu with the
// console's items, keyboard and gamepad events mapped onto the model's input codes, drawing in a
// private ImGui context over the finished GL frame, and every item connected to the host table.
#include "input/menu_provider.h"

#include <SDL.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>

#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <cstring>

#include "input/menu_host.h"

namespace rui_psx {
namespace {

enum : uint32_t {
    kInToggle = RECOMP_RUNTIME_UI_INPUT_TOGGLE,
    kInBack = RECOMP_RUNTIME_UI_INPUT_BACK,
    kInUp = RECOMP_RUNTIME_UI_INPUT_UP,
    kInDown = RECOMP_RUNTIME_UI_INPUT_DOWN,
    kInLeft = RECOMP_RUNTIME_UI_INPUT_LEFT,
    kInRight = RECOMP_RUNTIME_UI_INPUT_RIGHT,
    kInConfirm = RECOMP_RUNTIME_UI_INPUT_CONFIRM,
};

// Fullscreen, linear filter, FMV filtering, resume, pause in menu, return to launcher, quit.
constexpr uint64_t kStandardItems = 0x171021;

// Fallback when the host supplies no filter list. Labels and values pair up by index, and p_attach
// relies on there being two of each.
const char* const kLegacyFilters[] = {"Nearest", "Bilinear"};
const int kLegacyFilterValues[] = {0, 1};

// Owned here: created by p_attach, destroyed by p_detach or by the next attach that is accepted.
// Null means there is no menu, and the entry points test for it after taking lock().
RecompRuntimeUi* g_ui = nullptr;
const PsxMenuHost* g_host = nullptr;
PsxHostVideoSettings g_video{};
// Disc chosen in the menu, counted from 1; choosing does not mount it, that is left to
// media.insert.
int g_disc = 1;
bool g_pause_in_menu = true;
// True just when the host accepted the pause, so a refused request is not followed by a release.
bool g_paused = false;
// Nonzero while an applied video change waits for the menu to close and the game to restart.
int g_restart = 0;
char g_status[160];
// A message of a value change, shown again after the model's own "Saved" for that change.
bool g_status_after_set = false;
char g_subtitle[96];
RecompRuntimeUiItem g_extra[4];
uint32_t g_pad_held = 0;
ImGuiContext* g_ctx = nullptr;
bool g_gl_ready = false;
// Holds SDL performance-counter ticks, not nanoseconds; 0 makes the next frame take the default
// step.
uint64_t g_last_ns = 0;

void show_status(const char* text)
{
    std::snprintf(g_status, sizeof g_status, "%s", text);
    recomp_runtime_ui_set_status(g_ui, g_status);
}

// The model reports every successful change as "Saved"; a change that waits for the match or a
// restart says so instead.
void show_status_after_set(const char* text)
{
    show_status(text);
    g_status_after_set = true;
}

void cb_changed(void*)
{
    if (g_status_after_set)
        recomp_runtime_ui_set_status(g_ui, g_status);
    g_status_after_set = false;
}

bool is(const RecompRuntimeUiItem* item, const char* id) { return item && item->id && std::strcmp(item->id, id) == 0; }

int host_discs(void) { return (g_host && g_host->disc_count) ? g_host->disc_count() : 0; }

// Maps an item to its place in g_video, so cb_get and cb_set share one list of ids. Null means the
// item is not a video setting, and the caller goes on to its other ids.
int* video_field(const RecompRuntimeUiItem* item)
{
    if (is(item, "display.fullscreen"))
        return &g_video.fullscreen;
    if (is(item, "graphics.linear_filter"))
        return &g_video.antialiasing;
    if (is(item, "graphics.fmv_filter"))
        return &g_video.fmv_filter;
    if (is(item, "graphics.texture_filter"))
        return &g_video.texture_filter;
    if (is(item, "graphics.render_thread"))
        return &g_video.render_thread;
    return nullptr;
}

void hold_game(bool hold)
{
    if (!g_host || !g_host->set_paused)
        return;
    if (hold) {
        g_paused = g_host->set_paused(1) != 0;
    } else if (g_paused) {
        g_host->set_paused(0);
        g_paused = false;
    }
}

// Opening resets the menu to its first section, reloads the host's settings, drops a stale restart
// request and holds the game if wanted. Closing releases the hold before it asks for a pending
// restart.
void cb_visibility(void*, int open)
{
    if (!g_host)
        return;
    if (open) {
        if (g_ui) {
            g_ui->section = 0;
            recomp_runtime_ui_leave_section(g_ui);
        }
        if (g_host->video_get)
            g_host->video_get(&g_video);
        g_restart = 0;
        const int mounted = g_host->disc_mounted ? g_host->disc_mounted() : 0;
        g_disc = std::max(mounted, 1);
        if (host_discs() >= 2)
            std::snprintf(g_subtitle, sizeof g_subtitle, "Mounted: Disc %d", mounted);
        else
            g_subtitle[0] = 0;
        if (g_pause_in_menu && g_host->set_paused) {
            hold_game(true);
            if (!g_paused)
                show_status("Online: the game keeps running");
        }
        return;
    }
    hold_game(false);
    if (g_restart) {
        g_restart = 0;
        if (g_host->request_exit)
            g_host->request_exit(2);
    }
}

int cb_get(void*, const RecompRuntimeUiItem* item, int* out)
{
    if (int* f = video_field(item)) {
        *out = *f;
        return 1;
    }
    if (is(item, "system.pause_in_menu")) {
        *out = g_pause_in_menu ? 1 : 0;
        return 1;
    }
    if (is(item, "media.disc")) {
        *out = g_disc;
        return 1;
    }
    return 0;
}

int cb_set(void*, const RecompRuntimeUiItem* item, int value)
{
    if (int* f = video_field(item)) {
        // These two are stored strictly as 0 or 1, so a value of 5 becomes 1; the other fields
        // take the value as given.
        const bool flag = is(item, "graphics.linear_filter") || is(item, "graphics.render_thread");
        *f = flag ? (value != 0) : value;
        if (g_host && g_host->video_apply) {
            const int r = g_host->video_apply(&g_video);
            if (r < 0) {
                // A negative result means the change has to wait, and an earlier g_restart stays
                // as it was.
                show_status_after_set("Applies after the match");
            } else {
                // Only the three low bits count: 8 gives 0, 5 gives 5. Each result replaces the
                // last, so a later change that reports 0 cancels a pending restart.
                g_restart = r & 7;
                if (g_restart)
                    show_status_after_set("Applies with a quick restart when you close the menu");
            }
        }
        return 1;
    }
    if (is(item, "system.pause_in_menu")) {
        g_pause_in_menu = value != 0;
        if (g_host && g_host->set_paused) {
            const bool open = g_ui && g_ui->open;
            if (g_pause_in_menu && open && !g_paused)
                hold_game(true);
            else if (!g_pause_in_menu || !open)
                hold_game(false);
        }
        return 1;
    }
    if (is(item, "media.disc")) {
        // With 3 discs, 1 to 3 are accepted; 0 and 4 return 0 and leave the selection alone.
        if (!g_host || !g_host->disc_count || value < 1 || value > g_host->disc_count())
            return 0;
        g_disc = value;
        return 1;
    }
    return 0;
}

// Outcomes show as a closed menu or a status line; the return value is 0 on every path.
// request_exit gets 0 to quit and 1 for the launcher, while cb_visibility uses 2 for the restart.
int cb_action(void*, const RecompRuntimeUiItem* item)
{
    if (!g_host)
        return 0;
    if (is(item, "system.resume")) {
        recomp_runtime_ui_close(g_ui);
    } else if (is(item, "system.return_to_launcher")) {
        recomp_runtime_ui_close(g_ui);
        if (g_host->request_exit)
            g_host->request_exit(1);
    } else if (is(item, "system.quit")) {
        recomp_runtime_ui_close(g_ui);
        if (g_host->request_exit)
            g_host->request_exit(0);
    } else if (is(item, "media.insert")) {
        // A missing callback counts as -1 and ends in the general failure message. On failure the
        // menu is not closed, so the message can be read.
        const int r = g_host->disc_insert ? g_host->disc_insert(g_disc) : -1;
        if (r == 0)
            recomp_runtime_ui_close(g_ui);
        else if (r == 3)
            show_status("Disc changes are unavailable in this game mode.");
        else
            show_status("That disc could not be inserted.");
    }
    return 0;
}

// Gates just the ids that start with "media.", which need at least two discs and no active
// netplay. The host is asked on each call, so the rows follow a session that starts or ends.
int cb_enabled(void*, const RecompRuntimeUiItem* item)
{
    if (!item || !item->id || std::strncmp(item->id, "media.", 6) != 0)
        return 1;
    if (!g_host || host_discs() < 2)
        return 0;
    return !(g_host->netplay_active && g_host->netplay_active());
}

void pass(uint32_t code, uint32_t repeat) { recomp_runtime_ui_handle_input(g_ui, code, 1, repeat); }

void toggle(void)
{
    if (recomp_runtime_ui_is_open(g_ui))
        recomp_runtime_ui_close(g_ui);
    else
        recomp_runtime_ui_open(g_ui);
}

// Returns 1 when the event is taken. While the menu is open that covers releases and unmapped
// buttons as well; while it is closed, just the press that completes the chord.
int pad_event(const SDL_ControllerButtonEvent& b, bool down)
{
    // Shifting by 32 or more would be undefined, so such buttons get no bit.
    const uint32_t bit = b.button < 32 ? 1u << b.button : 0u;
    const uint32_t chord = (1u << SDL_CONTROLLER_BUTTON_BACK) | (1u << SDL_CONTROLLER_BUTTON_LEFTSTICK);
    // Comparing before and after catches the moment the chord completes. With Back held, pressing
    // the left stick toggles; a third button pressed meanwhile finds chord_before true and does
    // not toggle again.
    const bool chord_before = (g_pad_held & chord) == chord;
    g_pad_held = down ? (g_pad_held | bit) : (g_pad_held & ~bit);
    if (down && !chord_before && (g_pad_held & chord) == chord) {
        toggle();
        return 1;
    }
    if (!g_ui->open)
        return 0;
    if (down) {
        switch (b.button) {
        case SDL_CONTROLLER_BUTTON_A: pass(kInConfirm, 0); break;
        case SDL_CONTROLLER_BUTTON_B: pass(kInBack, 0); break;
        case SDL_CONTROLLER_BUTTON_DPAD_UP: pass(kInUp, 0); break;
        case SDL_CONTROLLER_BUTTON_DPAD_DOWN: pass(kInDown, 0); break;
        case SDL_CONTROLLER_BUTTON_DPAD_LEFT: pass(kInLeft, 0); break;
        case SDL_CONTROLLER_BUTTON_DPAD_RIGHT: pass(kInRight, 0); break;
        default: break;
        }
    }
    return 1;
}

int key_event(const SDL_KeyboardEvent& k)
{
    const SDL_Keycode key = k.keysym.sym;
    const bool ctrl = (k.keysym.mod & KMOD_CTRL) != 0;
    if (key == SDLK_F10 || (key == SDLK_l && ctrl)) {
        // Auto-repeat is taken without toggling, or a held key would open and close the menu over
        // and over.
        if (!k.repeat)
            toggle();
        return 1;
    }
    if (!g_ui->open)
        return 0;
    const uint32_t repeat = k.repeat ? 1 : 0;
    switch (key) {
    case SDLK_ESCAPE:
    case SDLK_BACKSPACE: pass(kInBack, repeat); break;
    case SDLK_RETURN:
    case SDLK_SPACE:
    case SDLK_KP_ENTER: pass(kInConfirm, repeat); break;
    case SDLK_UP: pass(kInUp, repeat); break;
    case SDLK_DOWN: pass(kInDown, repeat); break;
    case SDLK_LEFT: pass(kInLeft, repeat); break;
    case SDLK_RIGHT: pass(kInRight, repeat); break;
    default: break;
    }
    return 1;
}

double frame_seconds(void)
{
    const uint64_t now = SDL_GetPerformanceCounter();
    const uint64_t freq = SDL_GetPerformanceFrequency();
    double dt = 1.0 / 60.0;
    // With a 10 MHz counter, 166667 ticks give about 0.0167 s. The first frame, or a counter that
    // has not advanced, uses 1/60, because ImGui needs a step above zero.
    if (g_last_ns && now > g_last_ns && freq)
        dt = double(now - g_last_ns) / double(freq);
    g_last_ns = now;
    return dt;
}

int p_attach(void*, void*, void*, const PsxMenuHost* host)
{
    std::lock_guard<std::mutex> guard(lock());
    if (!host || host->version != 1)
        return 0;
    // With default_selection set, the menu attaches only if the host reports two or more discs. No
    // state has been changed at this point, so declining leaves an earlier attachment as it was.
    if (host->default_selection && !(host->disc_count && host->disc_count() >= 2))
        return 0;
    g_host = host;
    if (g_ui) {
        recomp_runtime_ui_destroy(g_ui);
        g_ui = nullptr;
    }
    const int discs = host->disc_count ? host->disc_count() : 0;

    const char* const* labels = kLegacyFilters;
    const int* values = kLegacyFilterValues;
    int count = 2;
    if (host->launcher_game_info) {
        RecompLauncherCGameInfo info{};
        host->launcher_game_info(&info);
        // The arrays are used together or not at all. Their pointers go into g_extra, so they must
        // outlive info and stay valid as long as the model.
        if (info.texture_filter_labels && info.texture_filter_values && info.texture_filter_count > 0) {
            labels = info.texture_filter_labels;
            values = info.texture_filter_values;
            count = info.texture_filter_count;
        }
    }
    g_extra[0] = {"graphics.texture_filter", "Graphics", "Texture filtering",
                  "Nearest, bilinear, or xBR sampling of game textures.", RECOMP_RUNTIME_UI_CHOICE, 0, count - 1, 1,
                  labels, size_t(count), values};
    g_extra[1] = {"graphics.render_thread", "Graphics", "Render thread",
                  "Use a second CPU thread; restarts when this menu closes.", RECOMP_RUNTIME_UI_TOGGLE, 0, 1, 1,
                  nullptr, 0, nullptr};
    g_extra[2] = {"media.disc", "Disc", "Selected disc", "Choose a disc, then Insert disc and resume.",
                  RECOMP_RUNTIME_UI_RANGE, 1, std::max(discs, 1), 1, nullptr, 0, nullptr};
    g_extra[3] = {"media.insert", "Disc", "Insert disc and resume", "Change the disc while the game keeps running.",
                  RECOMP_RUNTIME_UI_ACTION, 0, 0, 0, nullptr, 0, nullptr};

    RecompRuntimeUiStandardDesc desc{};
    desc.base.title = "Game menu";
    desc.base.subtitle = g_subtitle;
    desc.base.get = cb_get;
    desc.base.set = cb_set;
    desc.base.action = cb_action;
    desc.base.enabled = cb_enabled;
    desc.base.visibility = cb_visibility;
    desc.base.changed = cb_changed;
    desc.base.system = "psx";
    desc.base.confirm_hint = "Enter / Cross";
    desc.base.back_hint = "Esc / Circle";
    desc.standard = kStandardItems;
    desc.extra_items = g_extra;
    // With fewer than two discs the last two entries are cut off, so the disc rows must stay at
    // the end of g_extra.
    desc.extra_count = discs >= 2 ? 4 : 2;
    g_ui = recomp_runtime_ui_create_standard(&desc);
    if (!g_ui) {
        g_host = nullptr;
        return 0;
    }
    return 1;
}

int p_event(void*, const void* event) { return sdl_event(event); }

int p_is_open(void*)
{
    std::lock_guard<std::mutex> guard(lock());
    return g_ui && g_ui->open ? 1 : 0;
}

void p_set_open(void*, int open)
{
    std::lock_guard<std::mutex> guard(lock());
    if (!g_ui)
        return;
    if (open)
        recomp_runtime_ui_open(g_ui);
    else
        recomp_runtime_ui_close(g_ui);
}

void p_draw(void*, int width, int height) { draw(width, height); }

// release_gl takes lock() itself and std::mutex is not recursive, so it has to run before the
// guard here. g_host is cleared last because cb_visibility, which ends the pause, does nothing
// without it.
void p_detach(void*)
{
    release_gl();
    std::lock_guard<std::mutex> guard(lock());
    if (g_ui) {
        recomp_runtime_ui_close(g_ui);
        recomp_runtime_ui_destroy(g_ui);
    }
    g_ui = nullptr;
    g_host = nullptr;
}

const PsxMenuProvider kProvider = {1, "recomp-ui", nullptr, p_attach, p_event, p_is_open, p_set_open, p_draw, p_detach};

}  // namespace

// Guards the model and the state above. It is held while input runs through the model and while
// host functions are called, so neither callbacks nor the host may call back into a function that
// locks, such as p_set_open or draw; that would deadlock.
std::mutex& lock()
{
    static std::mutex m;
    return m;
}

// Takes no lock. The pointer can be null and is valid until the next attach or detach, so hold
// lock() while using it.
RecompRuntimeUi* model() { return g_ui; }

// Expects the caller to hold lock(). Code 0 toggles the menu, other codes go to the model as they
// are.
void input(int code)
{
    if (!g_ui)
        return;
    if (code == 0)
        toggle();
    else
        recomp_runtime_ui_handle_input(g_ui, uint32_t(code), 1, 0);
}

int sdl_event(const void* event)
{
    std::lock_guard<std::mutex> guard(lock());
    if (!g_ui || !event)
        return 0;
    const SDL_Event& e = *static_cast<const SDL_Event*>(event);
    switch (e.type) {
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP:
        return pad_event(e.cbutton, e.type == SDL_CONTROLLERBUTTONDOWN);
    case SDL_KEYDOWN:
        return key_event(e.key);
    case SDL_KEYUP:
    case SDL_TEXTINPUT:
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
    case SDL_MOUSEWHEEL:
    case SDL_CONTROLLERAXISMOTION:
        // Nothing is done with these events, but they are reported as taken while the menu is
        // open.
        return g_ui->open ? 1 : 0;
    default:
        return 0;
    }
}

void draw(int width, int height)
{
    std::lock_guard<std::mutex> guard(lock());
    if (!g_ui || !g_ui->open || width <= 0 || height <= 0)
        return;
    // Read before CreateContext, which makes the new context current if there was none; each way
    // out below puts this one back.
    ImGuiContext* previous = ImGui::GetCurrentContext();
    if (!g_ctx) {
        g_ctx = ImGui::CreateContext();
        ImGui::SetCurrentContext(g_ctx);
        ImGui::GetIO().IniFilename = nullptr;
    }
    ImGui::SetCurrentContext(g_ctx);
    if (!g_gl_ready) {
        g_gl_ready = ImGui_ImplOpenGL3_Init(nullptr);
        if (!g_gl_ready) {
            ImGui::SetCurrentContext(previous);
            return;
        }
    }
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(float(width), float(height));
    io.DisplayFramebufferScale = ImVec2(1.f, 1.f);
    // The pointer never acts on the in-game menu.
    io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
    io.DeltaTime = float(frame_seconds());
    ImGui_ImplOpenGL3_NewFrame();
    ImGui::NewFrame();
    recomp_runtime_ui_render_imgui(g_ui);
    ImGui::Render();
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    ImGui::SetCurrentContext(previous);
}

// Shuts the backend down before destroying the context, which the backend still needs. The GL
// context its objects were made in has to be current.
void release_gl()
{
    std::lock_guard<std::mutex> guard(lock());
    if (!g_ctx)
        return;
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(g_ctx);
    if (g_gl_ready)
        ImGui_ImplOpenGL3_Shutdown();
    ImGui::DestroyContext(g_ctx);
    // If the private context was the current one it no longer exists, so null is set instead of a
    // dangling pointer.
    ImGui::SetCurrentContext(previous == g_ctx ? nullptr : previous);
    g_ctx = nullptr;
    g_gl_ready = false;
    g_last_ns = 0;
}

}  // namespace rui_psx

extern "C" const PsxMenuProvider* recomp_ui_psx_menu_provider(void) { return &rui_psx::kProvider; }

extern "C" void recomp_ui_psx_menu_input(int code)
{
    std::lock_guard<std::mutex> guard(rui_psx::lock());
    rui_psx::input(code);
}
