/*
 * Holds the picture settings while the game runs, applies those that can change at once, saves
 * them and reports which ones wait for a restart. psx_video_apply_live is the main path: it
 * compares a request with the current globals, acts on the differences that netplay permits,
 * writes the file and then compares the result with the snapshot taken at boot. That snapshot must
 * exist before the first change, so psx_video_current takes it if nobody has yet. Window modes go
 * through psx_window_fullscreen_set, which keeps the windowed geometry in s_window_fullscreen for
 * the way back.
 */
#include "host/video_settings.h"

#include <SDL.h>

#include <cmath>
#include <cstdio>
#include <exception>

#include "config/quality_host.h"
#include "host/dynres.h"
#include "host/host_frame.h"
#include "host/host_message.h"
#include "host/host_services.h"
#include "host/host_state.h"
#include "host/mod_present.h"
#include "host/session.h"
#include "psx/gl_renderer.h"
#include "psx/gr_backend.h"
#include "psx/host_osd.h"
#include "psx/host_shell.h"
#include "psx/mod_runtime.h"
#include "psx/netplay.h"

extern "C" {
int g_video_fmv_filter = 0;
int g_video_scanlines = 0;
// A fraction from 0 to 1 here, but a whole percentage in PsxHostVideoSettings; strength_percent
// and the divisions by 100 convert between them.
float g_video_scanline_strength = 0.5f;
PsxHostVideoSettings g_video_boot{};
int g_video_boot_valid = 0;
}

psxq::Decision g_quality;
// The pending edit and the picked preset wait here until quality_save_user_settings uses and
// clears them. The value -1 means no preset was picked.
psxq::Edit g_quality_edit = psxq::kNoEdit;
int g_quality_picked = -1;
std::vector<std::string> g_quality_keys;

namespace {

// Changes that netplay lets through at once: they touch only this machine's picture.
constexpr uint32_t kLiveFullscreen = 1, kLiveTextureFilter = 2, kLiveFmvFilter = 4, kLiveScanlines = 8,
                   kLiveAntialiasing = 16, kLiveDynres = 32, kLiveFrameGeneration = 64;
// Equals 1 + 8 + 16 = 25. The bits are tested against the result of psx_host_video_live_changes,
// so their values must stay in step with that function.
constexpr uint32_t kLiveUnderNetplay = kLiveFullscreen | kLiveScanlines | kLiveAntialiasing;
// How long a window manager gets to carry out a restore or a resize.
constexpr uint32_t kWindowSettleMs = 500;

// Mode 0 is windowed, 1 borderless and 2 exclusive fullscreen. The other members describe the
// window as it was when it last left mode 0.
PsxWindowFullscreen s_window_fullscreen;

// Adding 0.5 before the cut rounds to the nearest percent: 0.286 gives 28.6 + 0.5 = 29.1, so 29.
int32_t strength_percent(float strength) { return int32_t(strength * 100.0f + 0.5f); }

bool strength_valid(float s) { return std::isfinite(s) && s >= 0.0f && s <= 1.0f; }

// Switches are reduced to 0 or 1 so that two snapshots can be compared by value. The resolution is
// the stored setting, without the overrides that internal_resolution_in_effect considers.
void current_settings(PsxHostVideoSettings* s)
{
    s->fullscreen = s_window_fullscreen.mode;
    s->texture_filter = g_video_texfilter;
    s->fmv_filter = g_video_fmv_filter;
    s->scanlines = g_video_scanlines ? 1 : 0;
    s->scanline_strength = strength_percent(g_video_scanline_strength);
    s->antialiasing = g_video_aa ? 1 : 0;
    s->dynamic_resolution = g_video_dynres ? 1 : 0;
    s->frame_generation = g_frame_generation ? 1 : 0;
    s->renderer = g_video_renderer;
    s->internal_resolution = g_video_internal_res;
    s->supersampling = g_video_scale;
    s->render_thread = g_render_thread ? 1 : 0;
    s->present_thread = g_present_thread ? 1 : 0;
}

// Waits until the window reports the wanted flag state (set or clear), bounded.
void settle_window(SDL_Window* w, Uint32 flag, bool set)
{
    // The unsigned difference stays right even when the tick counter wraps around. Events are
    // pumped in the loop because SDL updates the window's flags as it handles them. Running out of
    // time is not reported, so a caller that depends on the result must check the window itself.
    const Uint32 start = SDL_GetTicks();
    for (;;) {
        SDL_PumpEvents();
        const bool now = (SDL_GetWindowFlags(w) & flag) != 0;
        if (now == set || SDL_GetTicks() - start >= kWindowSettleMs)
            return;
        SDL_Delay(1);
    }
}

// Waits until the window has taken the given size, bounded.
void settle_size(SDL_Window* w, int width, int height)
{
    const Uint32 start = SDL_GetTicks();
    for (;;) {
        SDL_PumpEvents();
        int cw = 0, ch = 0;
        SDL_GetWindowSize(w, &cw, &ch);
        if ((cw == width && ch == height) || SDL_GetTicks() - start >= kWindowSettleMs)
            return;
        SDL_Delay(1);
    }
}

// Called on leaving mode 0, while the window still has its own shape. The flags are read before
// the restore, which would clear the maximized one; position and size are read after it, so they
// are those of the normal window and not of the maximized one.
void save_windowed_state(SDL_Window* w)
{
    PsxWindowFullscreen& s = s_window_fullscreen;
    const Uint32 flags = SDL_GetWindowFlags(w);
    s.bordered = (flags & SDL_WINDOW_BORDERLESS) ? 0 : 1;
    s.maximized = (flags & SDL_WINDOW_MAXIMIZED) ? 1 : 0;
    s.resizable = (flags & SDL_WINDOW_RESIZABLE) ? 1 : 0;
    if (s.maximized) {
        SDL_RestoreWindow(w);
        settle_window(w, SDL_WINDOW_MAXIMIZED, false);
    }
    SDL_GetWindowPosition(w, &s.x, &s.y);
    SDL_GetWindowSize(w, &s.w, &s.h);
    s.cursor_visible = SDL_ShowCursor(SDL_QUERY) == SDL_ENABLE ? 1 : 0;
}

// The user's settings file with the thirteen values of r; values that wait for the next match
// or start are written too, so they apply then.
void save_video_settings(const PsxHostVideoSettings& r)
{
    if (g_overlay_settings_path.empty())
        return;
    try {
        // Loading first keeps the settings that have nothing to do with video, as the whole record
        // is written back.
        VelmoraV4::UserSettings s = VelmoraV4::load_user_settings(g_overlay_settings_path);
        if (s.syntax_error) {
            // Saving over a file we could not read would replace the player's settings with defaults.
            std::fprintf(stderr, "velmora: %s could not be read; video settings not saved\n",
                         g_overlay_settings_path.c_str());
            return;
        }
        // Each value goes with its has_ flag, since readers such as user_values_from ignore a
        // value whose flag is not set.
        s.has_fullscreen = true;
        s.fullscreen = r.fullscreen;
        s.has_texture_filtering = true;
        s.texture_filtering = r.texture_filter;
        s.has_fmv_filter = true;
        s.fmv_filter = r.fmv_filter;
        s.has_scanlines = true;
        s.scanlines = r.scanlines != 0;
        s.has_scanline_strength = true;
        s.scanline_strength = r.scanline_strength / 100.0;
        s.has_antialiasing = true;
        s.antialiasing = r.antialiasing != 0;
        s.has_dynamic_resolution = true;
        s.dynamic_resolution = r.dynamic_resolution != 0;
        s.has_frame_generation = true;
        s.frame_generation = r.frame_generation != 0;
        s.has_renderer = true;
        s.renderer = r.renderer;
        s.has_internal_resolution = true;
        s.internal_resolution = r.internal_resolution;
        s.has_supersampling = true;
        s.supersampling = r.supersampling;
        s.has_render_thread = true;
        s.render_thread = r.render_thread != 0;
        s.has_present_thread = true;
        s.present_thread = r.present_thread != 0;
        if (!quality_save_user_settings(g_overlay_settings_path, s))
            std::fprintf(stderr, "velmora: could not save video settings to %s\n", g_overlay_settings_path.c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "velmora: could not save video settings to %s: %s\n", g_overlay_settings_path.c_str(),
                     e.what());
    }
}

// The environment comes first, then a mod's request, then the user's setting, with 0 meaning no
// request in the first two. With 0 from the environment, 4 from a mod and 2 in the settings, the
// result is 4.
int internal_resolution_in_effect(void)
{
    if (g_video_internal_res_env)
        return g_video_internal_res_env;
    if (const int mod = psx_mod_internal_resolution_request())
        return mod;
    return g_video_internal_res;
}

}  // namespace

// Replaces any earlier snapshot, so a later call moves the baseline that restart bits are measured
// from.
extern "C" void psx_video_store_boot_snapshot(void)
{
    current_settings(&g_video_boot);
    g_video_boot_valid = 1;
}

extern "C" void psx_video_current(PsxHostVideoSettings* out)
{
    if (!g_video_boot_valid)
        psx_video_store_boot_snapshot();
    if (out)
        current_settings(out);
}

// Out-of-range values fall back to 0 and are not clamped: 3 stays 3, but 4 becomes 0.
extern "C" int psx_texture_filter_value(int value) { return (value >= 0 && value < 4) ? value : 0; }

// Returns the restart bits, plus a held bit when netplay postponed something. A null request does
// nothing and returns 0.
extern "C" uint32_t psx_video_apply_live(const PsxHostVideoSettings* requested)
{
    if (!requested)
        return 0;
    // A copy, because the fullscreen mode in it may be corrected below before it is saved.
    PsxHostVideoSettings r = *requested;
    PsxHostVideoSettings cur{};
    psx_video_current(&cur);

    const uint32_t flags = psx_host_video_live_changes(&cur, &r);
    // An edit that is already pending is kept, so several changes before one save do not overwrite
    // the first.
    if (g_quality_offered && g_quality_edit == psxq::kNoEdit)
        g_quality_edit = psxq::live_edit(cur, r, g_quality_keys);
    const bool netplay = psx_netplay_active() != 0;
    // If filter and scanlines change during netplay, flags is 2 + 8 = 10 and allowed is 8: the
    // scanlines change now and the filter is saved for later. Steps below that test flags directly
    // concern bits in the netplay mask, where both variables agree.
    const uint32_t allowed = netplay ? (flags & kLiveUnderNetplay) : flags;

    if ((flags & kLiveFullscreen) && psx_window_fullscreen_set(g_sw.window, r.fullscreen) != 0) {
        // The window kept (or fell back to) its mode; that is the mode to remember.
        r.fullscreen = s_window_fullscreen.mode;
        host_osd_push("Fullscreen change failed", 1500);
    }
    if (allowed & kLiveTextureFilter) {
        g_video_texfilter = psx_texture_filter_value(r.texture_filter);
        // A value of 0 or more is a mod's filter and stays on screen; the user's choice is just
        // remembered.
        if (g_mod_texfilter < 0)
            gr_set_texture_filter(g_video_texfilter);
    }
    if (allowed & kLiveFmvFilter) {
        g_video_fmv_filter = r.fmv_filter;
        if (g_gl_active)
            gl_renderer_set_fmv_filter(unsigned(r.fmv_filter));
    }
    if (flags & kLiveScanlines) {
        g_video_scanlines = r.scanlines != 0;
        const float s = float(r.scanline_strength) / 100.0f;
        // An invalid strength leaves the previous one in place, while the on/off switch is still
        // taken.
        if (strength_valid(s))
            g_video_scanline_strength = s;
        gl_renderer_set_scanlines(g_video_scanlines, g_video_scanline_strength);
    }
    if (flags & kLiveAntialiasing)
        g_video_aa = r.antialiasing != 0;
    if (allowed & kLiveDynres) {
        g_video_dynres = r.dynamic_resolution != 0;
        if (g_video_dynres) {
            dynres_setup();
            // If the setup left it inactive, a renderer ceiling above 1 is enough to switch it on.
            if (!g_dynres.active && gl_renderer_dynamic_resolution_ceiling() > 1)
                g_dynres.active = true;
        } else {
            g_dynres.active = false;
        }
    }
    if ((allowed & kLiveFrameGeneration) && g_gl_active) {
        g_frame_generation = r.frame_generation != 0;
        gl_renderer_set_frame_generation(g_frame_generation);
    }

    // Saved after the window step, so a failed fullscreen change stores the mode the window really
    // has. Held values are in r too and reach the file.
    save_video_settings(r);

    // Measured against the boot snapshot and not the previous settings, so a value put back to
    // what it was at boot no longer differs.
    uint32_t result = psx_host_video_restart_bits(&g_video_boot, &r);
    if (netplay && (flags & ~kLiveUnderNetplay))
        result |= PSX_VIDEO_HELD_FOR_NETPLAY;
    return result;
}

// Writes the settings after bringing the graphics preset in line with them. The parameter is a
// copy that settle_save can adjust by comparing it with the file on disk, so the caller's record
// stays as it was.
bool quality_save_user_settings(const std::filesystem::path& path, VelmoraV4::UserSettings settings)
{
    if (g_quality_offered) {
        const VelmoraV4::UserSettings on_disk = VelmoraV4::load_user_settings(path);
        if (!on_disk.syntax_error) {
            // Kept because settle_save works on g_quality, and the message below needs to know
            // whether the preset was forced beforehand.
            const psxq::Decision before = g_quality;
            if (psxq::settle_save(settings, on_disk, g_quality, g_quality_edit, g_quality_picked, g_quality_keys)) {
                const char* name = psx_quality_name(g_quality.preset);
                // Preset 4 is the custom one, and the message then also names the preset it was
                // based on.
                const bool custom = g_quality.preset == 4;
                const char* base = custom ? psx_quality_name(g_quality.base) : nullptr;
                std::printf("velmora: graphics preset %s%s%s%s\n", name ? name : "?", base ? " (from " : "",
                            base ? base : "", base ? ")" : "");
            } else if (before.forced && g_quality_edit != psxq::kNoEdit) {
                std::printf("velmora: graphics settings changed under PSX_QUALITY: this run only, not saved\n");
            }
        }
    }
    // Cleared on every call, before the write, so an edit is counted for one save.
    g_quality_edit = psxq::kNoEdit;
    g_quality_picked = -1;
    return VelmoraV4::save_user_settings(path, settings);
}

// Forgets the mode and the saved geometry but does not touch the window.
extern "C" void psx_window_fullscreen_reset(void) { s_window_fullscreen = PsxWindowFullscreen{}; }

extern "C" PsxWindowFullscreen psx_window_fullscreen_state(void) { return s_window_fullscreen; }

extern "C" int psx_window_fullscreen_mode(void) { return s_window_fullscreen.mode; }

// Returns 0 when the window is in the wanted mode, including when it already was, and -1
// otherwise. Every change passes through a plain window first, so borderless to exclusive takes
// the same road as windowed to exclusive.
extern "C" int psx_window_fullscreen_set(SDL_Window* w, int mode)
{
    if (mode < 0 || mode >= 3 || !w)
        return -1;
    PsxWindowFullscreen& s = s_window_fullscreen;
    if (mode == s.mode)
        return 0;
    // Saving just from mode 0 keeps the geometry of the real window; going from borderless to
    // exclusive must not replace it with the size of the display.
    if (s.mode == 0)
        save_windowed_state(w);

    // The display is queried before the mode changes, so a failed query leaves s.mode as it was.
    const int display = SDL_GetWindowDisplayIndex(w);
    SDL_Rect bounds{};
    SDL_DisplayMode exclusive{};
    if (display < 0)
        return -1;
    if (mode == 1 && SDL_GetDisplayBounds(display, &bounds) != 0)
        return -1;
    if (mode == 2) {
        SDL_DisplayMode desktop{};
        if (SDL_GetDesktopDisplayMode(display, &desktop) != 0 ||
            !SDL_GetClosestDisplayMode(display, &desktop, &exclusive))
            return -1;
    }

    // Leaves any exclusive mode, then sets the display mode for the next one; null drops an
    // earlier choice.
    if (SDL_SetWindowFullscreen(w, 0) != 0 || SDL_SetWindowDisplayMode(w, mode == 2 ? &exclusive : nullptr) != 0)
        return -1;
    SDL_RestoreWindow(w);
    settle_window(w, SDL_WINDOW_FULLSCREEN, false);

    if (mode == 1) {
        // Borderless is a plain window covering the display: no mode change, no focus trouble.
        SDL_SetWindowBordered(w, SDL_FALSE);
        SDL_SetWindowResizable(w, SDL_FALSE);
        SDL_SetWindowPosition(w, bounds.x, bounds.y);
        SDL_SetWindowSize(w, bounds.w, bounds.h);
        settle_size(w, bounds.w, bounds.h);
        s.mode = 1;
        SDL_ShowCursor(SDL_DISABLE);
        return 0;
    }

    // Reached for windowed and exclusive alike. Exclusive also gets the windowed shape back first,
    // which removes what borderless did to the border and the size.
    SDL_SetWindowBordered(w, s.bordered ? SDL_TRUE : SDL_FALSE);
    SDL_SetWindowResizable(w, s.resizable ? SDL_TRUE : SDL_FALSE);
    // Zero means no geometry was saved, and the window then keeps its present size and place.
    if (s.w > 0 && s.h > 0) {
        SDL_SetWindowSize(w, s.w, s.h);
        settle_size(w, s.w, s.h);
        SDL_SetWindowPosition(w, s.x, s.y);
    }
    if (mode == 2) {
        // A display that cannot switch modes may answer success and leave the window as it was
        // (a cropped picture): only a fullscreen window of the chosen size counts.
        const int before = s.mode;
        bool entered = SDL_SetWindowFullscreen(w, SDL_WINDOW_FULLSCREEN) == 0;
        if (entered) {
            settle_window(w, SDL_WINDOW_FULLSCREEN, true);
            settle_size(w, exclusive.w, exclusive.h);
            int cw = 0, ch = 0;
            SDL_GetWindowSize(w, &cw, &ch);
            entered = (SDL_GetWindowFlags(w) & SDL_WINDOW_FULLSCREEN) && cw == exclusive.w && ch == exclusive.h;
        }
        if (!entered) {
            SDL_SetWindowFullscreen(w, 0);
            SDL_SetWindowDisplayMode(w, nullptr);
            settle_window(w, SDL_WINDOW_FULLSCREEN, false);
            if (s.w > 0 && s.h > 0) {
                SDL_SetWindowSize(w, s.w, s.h);
                settle_size(w, s.w, s.h);
                SDL_SetWindowPosition(w, s.x, s.y);
            }
            // Back to the mode the window had: borderless is entered again, windowed is as saved.
            SDL_ShowCursor(s.cursor_visible ? SDL_ENABLE : SDL_DISABLE);
            // Must be 0 before the call below. With s.mode still at 1, that call would see the
            // wanted mode and return at once; with 0 it saves the restored window again and enters
            // borderless. The nested call asks for mode 1, which returns before this branch, so it
            // goes no deeper.
            s.mode = 0;
            if (before == 1)
                psx_window_fullscreen_set(w, 1);
            return -1;
        }
    } else if (s.maximized) {
        // Done after the normal size and position are back, so leaving the maximized state later
        // returns to them.
        SDL_MaximizeWindow(w);
    }
    s.mode = mode;
    SDL_ShowCursor((mode == 0 && s.cursor_visible) ? SDL_ENABLE : SDL_DISABLE);
    return 0;
}

extern "C" int psx_smooth_60fps_set(int on)
{
    g_smooth_60fps = on ? 1 : 0;
    return g_smooth_60fps;
}

// Changes the scanlines for this run without saving them. Here strength is a fraction, and a value
// outside 0 to 1, or one that is not a number, leaves the old strength in force.
extern "C" int psx_video_set_scanlines(int on, float strength)
{
    g_video_scanlines = on ? 1 : 0;
    if (strength_valid(strength))
        g_video_scanline_strength = strength;
    return gl_renderer_set_scanlines(g_video_scanlines, g_video_scanline_strength);
}

extern "C" int psx_video_get_scanlines(float* strength)
{
    if (strength)
        *strength = g_video_scanline_strength;
    return g_video_scanlines;
}

// Returns 1 once the resize has been requested, without waiting for the window to follow. Sizes
// outside 64 to 16384, or no window, give 0.
extern "C" int psx_debug_window_size(int w, int h)
{
    if (w < 64 || w > 16384 || h < 64 || h > 16384 || !g_sw.window)
        return 0;
    SDL_SetWindowSize(g_sw.window, w, h);
    return 1;
}

// Any pointer may be null and is then skipped. With no window, the four sizes are 0.
extern "C" void psx_video_resolution_info(int* preset, int* ref_lines, int* requested_scale, int* hidpi, int* win_w,
                                          int* win_h, int* px_w, int* px_h)
{
    int ww = 0, wh = 0, pw = 0, ph = 0;
    if (g_sw.window) {
        SDL_GetWindowSize(g_sw.window, &ww, &wh);
        // Window units and pixels can differ on a high-density display: a 1280x720 window at
        // double density has 2560x1440 pixels. OpenGL windows are asked for their drawable size.
        if (SDL_GetWindowFlags(g_sw.window) & SDL_WINDOW_OPENGL)
            SDL_GL_GetDrawableSize(g_sw.window, &pw, &ph);
        else
            SDL_GetWindowSizeInPixels(g_sw.window, &pw, &ph);
    }
    // This array and the one below must keep the same order, since they are matched by index.
    const int values[8] = {internal_resolution_in_effect(), g_video_ref_lines, g_video_requested_scale,
                           g_video_hidpi_window, ww, wh, pw, ph};
    int* const outs[8] = {preset, ref_lines, requested_scale, hidpi, win_w, win_h, px_w, px_h};
    for (int i = 0; i < 8; ++i)
        if (outs[i])
            *outs[i] = values[i];
}

extern "C" void psx_video_config_telemetry(PsxVideoConfigTelemetry* out)
{
    if (!out)
        return;
    // Vulkan is not built here, so the back end is OpenGL or another window.
    out->backend = g_gl_active ? 2 : (g_headless ? 0 : 1);
    out->internal_resolution = internal_resolution_in_effect();
    out->aspect_num = g_video_aspect_num;
    out->aspect_den = g_video_aspect_den;
    // Cross-multiplied so that equal ratios match without rounding: 8:6 gives 24 on both sides.
    // The 64-bit products cannot overflow.
    const bool four_three = int64_t(g_video_aspect_num) * 3 == int64_t(g_video_aspect_den) * 4;
    out->stretched = (!four_three && !g_ws_engaged) ? 1 : 0;
}

// Changes nothing and returns 0. The reason is written if there is room, cut to text_size and
// always terminated.
extern "C" int psx_debug_toggle_key(const char*, char* text, int text_size)
{
    if (text && text_size > 0)
        std::snprintf(text, size_t(text_size), "%s", "unavailable (debug tools not built)");
    return 0;
}
