// The per-frame drain of SDL's event queue with the keyboard hotkeys, and the host frame's
// events-and-menus step around it.
#include <SDL.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "host/host_frame.h"
#include "host/host_message.h"
#include "host/host_services.h"
#include "host/host_state.h"
#include "host/pause_loops.h"
#include "input/disc_tray.h"
#include "input/hotkeys.h"
#include "input/input_services.h"
#include "input/local_mouse.h"
#include "input/player_input.h"
#include "psx/crash_report.h"
#include "psx/host_osd.h"
#include "psx/host_shell.h"
#include "psx/host_volume.h"
#include "psx/netplay.h"
#include "psx/rewind.h"

extern "C" void shutdown_runtime(void);

namespace {

constexpr int kDiscOriginHotkeyReinsert = 2;

// Whether each pad shortcut was down on the last frame. edge() needs them to fire once per press,
// since a polled pad button has no repeat flag as a key event has.
int s_savestate_toggle_was = 0;
int s_rewind_toggle_was = 0;
int s_ff_toggle_was = 0;

// Opening only records the state; the menu itself runs when run_pause_loops gets to it later in
// the frame. opening_key is the keycode that opened it, or 0 when a pad shortcut did. The slot is
// left as it was in both directions.
void toggle_savestate_menu(int opening_key)
{
    if (savestate_menu_open) {
        savestate_menu_open = false;
        psx_savestate_menu_set_state(0, savestate_menu_slot);
        host_osd_push("Save states closed", 800);
        return;
    }
    savestate_menu_open = true;
    savestate_menu_ignore_toggle_release = true;
    savestate_menu_open_key = opening_key;
    psx_savestate_menu_set_state(1, savestate_menu_slot);
}

void toggle_fullscreen(void)
{
    const int current = psx_window_fullscreen_mode();
    // Leaving fullscreen gives 0; entering uses the configured mode, or 1 when none is set. With
    // g_fullscreen at 2, a window goes to 2 and then back to 0.
    const int target = current ? 0 : (g_fullscreen ? g_fullscreen : 1);
    if (psx_window_fullscreen_set(g_sw.window, target) != 0)
        host_osd_push("Fullscreen change failed", 1500);
    else
        host_osd_push(current ? "Windowed" : "Fullscreen", 1500);
}

// One key-down; false when it ended a netplay session.
bool handle_key(const SDL_KeyboardEvent& k)
{
    const int key = k.keysym.sym, sc = k.keysym.scancode, mods = k.keysym.mod;
    const bool repeat = k.repeat != 0;
    auto is = [&](int action) { return host_keymap_match_event(action, key, sc, mods); };
    if (!repeat && is(HOTKEY_OPEN_LAUNCHER) && !savestate_menu_open && !psx_rewind_is_open()) {
        if (psx_runtime_menu_open())
            return true;
        // The game menu exists only to change discs; say why the key did nothing.
        if (psx_disc_tray_disc_count() < 2)
            host_osd_push("This game has only one disc: there is no disc to change.", 2000);
    }
    // Escape acts here only in a match. The false travels through drain_host_events up to the
    // frame body, which then abandons the rest of the frame.
    if (key == SDLK_ESCAPE && psx_netplay_active()) {
        netplay_soft_exit("netplay_escape");
        return false;
    }
    if (!repeat && is(HOTKEY_REWIND)) {
        psx_local_mouse_reset();
        psx_rewind_toggle();
    } else if (!repeat && is(HOTKEY_SAVE_STATE_MENU)) {
        psx_local_mouse_reset();
        psx_local_mouse_reset();
        if (!psx_rewind_is_open())
            toggle_savestate_menu(key);
    } else if (key == SDLK_c && (mods & kHotkeyModCtrl)) {
        const int r = psx_disc_tray_cycle(0, kDiscOriginHotkeyReinsert);
        host_osd_push(r ? "Disc changes are unavailable in this game mode." : "CD reinsert", 1500);
    } else if (!repeat && is(HOTKEY_TURBO_TOGGLE)) {
        fast_forward_toggle_flip();
    } else if (!repeat && is(HOTKEY_CAPTURE_MARK)) {
        host_osd_push("Capture mark needs a debug-tools build", 2000);
    } else if (!repeat && is(HOTKEY_DISPLAY_PERF)) {
        fps_telemetry_toggle();
    } else if (!repeat && is(HOTKEY_SCANLINES)) {
        psx_video_set_scanlines(!g_video_scanlines, g_video_scanline_strength);
        char msg[48];
        std::snprintf(msg, sizeof msg, "Scanlines %s", g_video_scanlines ? "on" : "off");
        host_osd_push(msg, 1200);
    } else if (is(HOTKEY_VOLUME_UP)) {
        // No repeat check here, so holding the key keeps moving the volume in steps of 5.
        host_volume_adjust(5);
    } else if (is(HOTKEY_VOLUME_DOWN)) {
        host_volume_adjust(-5);
    } else if (!repeat && is(HOTKEY_FULLSCREEN)) {
        toggle_fullscreen();
    }
    return true;
}

// True only on the change from up to down: the levels 0, 1, 1, 0, 1 give false, true, false,
// false, true. It also stores the new level, so it has to be called every frame, even when the
// result is then ignored.
bool edge(int& was, bool now)
{
    const bool e = now && !was;
    was = now ? 1 : 0;
    return e;
}

// The modal loops after the in-game menu's, each while its condition holds.
void run_pause_loops(void)
{
    // Plain tests made one after another: a state opened inside an earlier loop is served by a
    // later test in the same call, but not the other way round.
    if (savestate_menu_open)
        savestate_menu_host_pause_loop();
    if (psx_rewind_is_open())
        rewind_host_pause_loop();
    if (psx_host_pause_depth() > 0)
        host_pause_loop();
}

}  // namespace

// Returns 0 when a netplay session was ended on the way; the events behind that one stay queued.
// The local mouse sees each event first and the input sink next, and one they take reaches neither
// the hotkeys nor the quit handling.
extern "C" int drain_host_events(void)
{
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        if (psx_local_mouse_event(&e))
            continue;
        if (psx_host_input_sink_dispatch(&e))
            continue;
        switch (e.type) {
        case SDL_CONTROLLERDEVICEADDED:
            refresh_player_devices();
            break;
        case SDL_CONTROLLERDEVICEREMOVED: {
            const int32_t id = e.cdevice.which;
            // On removal SDL gives the instance id, not a device index. Both players are closed
            // first, so the refresh starts with both places empty.
            if (id == g_players[0].instance_id || id == g_players[1].instance_id) {
                close_player(g_players[0]);
                close_player(g_players[1]);
                refresh_player_devices();
            }
            break;
        }
        case SDL_QUIT:
            if (psx_netplay_active()) {
                netplay_soft_exit("sdl_window_close");
                return 0;
            }
            psx_crash_trace_set_exit_origin("sdl_window_close");
            std::fflush(stdout);
            shutdown_runtime();
            std::exit(0);
        case SDL_KEYDOWN:
            if (!handle_key(e.key))
                return 0;
            break;
        default:
            break;
        }
    }
    return 1;
}

// Between host frames: once no frame has come for a while (the guest never reaches a vblank), the
// window is still closable. Runs on the emulation thread from the guest's device service.
void host_stall_poll(void)
{
    using Clock = std::chrono::steady_clock;
    // The start value matches no real frame count, so the first call takes the reset branch below.
    static uint64_t s_frame = UINT64_MAX;
    static Clock::time_point s_since, s_last_poll, s_last_pump;
    static bool s_told = false;
    const Clock::time_point now = Clock::now();
    const uint64_t frame = host_frame_count();
    // A long gap between polls is the guest standing still on purpose (a menu, a pause loop).
    const bool resumed = now - s_last_poll > std::chrono::milliseconds(500);
    s_last_poll = now;
    if (frame != s_frame || resumed) {
        s_frame = frame;
        s_since = now;
        s_told = false;
        return;
    }
    if (now - s_since < std::chrono::seconds(2))
        return;
    if (!s_told) {
        s_told = true;
        std::fprintf(stderr, "velmora: the game stopped responding (no frame for 2 s)%s\n",
                     g_headless ? "" : "; closing the window ends it");
        std::fflush(stderr);
    }
    // Pumping is limited to once in 50 ms, however often the guest's device service polls. A
    // headless run gets the message above and nothing else.
    if (g_headless || now - s_last_pump < std::chrono::milliseconds(50))
        return;
    s_last_pump = now;
    SDL_PumpEvents();
    // Only the close requests are taken; everything else stays queued for the next frame.
    SDL_Event e;
    // SDL posts its quit event by itself only when the last window closes, so a close request on a
    // window is looked for as well. The window events are peeked, not removed, and up to 64 are
    // examined.
    bool close = SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_QUIT, SDL_QUIT) > 0;
    SDL_Event window_events[64];
    const int n = SDL_PeepEvents(window_events, 64, SDL_PEEKEVENT, SDL_WINDOWEVENT, SDL_WINDOWEVENT);
    for (int i = 0; i < n; ++i)
        close = close || window_events[i].window.event == SDL_WINDOWEVENT_CLOSE;
    if (!close)
        return;
    std::fprintf(stderr, "velmora: window closed while the game was not responding\n");
    psx_crash_trace_set_exit_origin("sdl_window_close");
    std::fflush(stdout);
    shutdown_runtime();
    std::exit(0);
}

// False means a netplay session ended and the caller must drop the rest of the frame. A headless
// run drains no events and only serves an open menu and the pause.
extern "C" bool host_frame_events_and_menus(void)
{
    if (g_headless) {
        if (psx_runtime_menu_is_open())
            runtime_menu_host_loop();
        if (psx_host_pause_depth() > 0)
            host_pause_loop();
        return true;
    }
    psx_local_mouse_begin(g_sw.window, local_mouse_live());
    if (!drain_host_events())
        return false;
    host_pause_service();

    SDL_GameController* pad = g_players[0].gamepad;
    const bool chord = pad && SDL_GameControllerGetButton(pad, SDL_CONTROLLER_BUTTON_BACK) &&
                       SDL_GameControllerGetButton(pad, SDL_CONTROLLER_BUTTON_LEFTSTICK);
    const bool focused = !g_sw.window || (SDL_GetWindowFlags(g_sw.window) & SDL_WINDOW_INPUT_FOCUS);
    if (chord && !runtime_menu_chord_was && focused && !savestate_menu_open && !psx_rewind_is_open())
        psx_runtime_menu_open();
    // Stored even when the menu may not open, so a chord already held when focus returns does
    // nothing until it is pressed again.
    runtime_menu_chord_was = chord ? 1 : 0;

    // edge() stands first so that it runs on every frame; a press made while rewind is open is
    // used up instead of firing once rewind closes. The numbers 1, 0 and 3 are the positions these
    // shortcuts have in the list that update_shortcut_claims builds.
    if (edge(s_savestate_toggle_was, hotkey_shortcut_down(1, g_hotkey_pad_save_state_menu)) && !psx_rewind_is_open()) {
        psx_local_mouse_reset();
        toggle_savestate_menu(0);
    }
    if (edge(s_rewind_toggle_was, hotkey_shortcut_down(0, g_hotkey_pad_rewind)) && !psx_rewind_is_open()) {
        psx_local_mouse_reset();
        psx_rewind_toggle();
    }
    if (edge(s_ff_toggle_was, hotkey_shortcut_down(3, g_hotkey_pad_fast_forward_toggle)))
        fast_forward_toggle_flip();
    psx_rewind_note_frame();
    psx_rewind_present_tick(host_ticks_ms());

    if (psx_runtime_menu_is_open())
        runtime_menu_host_loop();
    run_pause_loops();
    return true;
}

extern "C" bool host_frame_events_after_wait(void)
{
    // Without a mouse policy nothing here needs the queue: pumping refreshes SDL's device state,
    // and the events wait for the next frame's drain.
    if (!psx_local_mouse_installed()) {
        SDL_PumpEvents();
        return true;
    }
    // A mod's mouse policy reads motion from the queue, so the queue is drained again: motion that
    // came during the wait reaches this frame's pad sample instead of the next frame's.
    psx_local_mouse_begin(g_sw.window, local_mouse_live());
    if (!drain_host_events())
        return false;
    host_pause_service();
    run_pause_loops();
    psx_local_mouse_begin(g_sw.window, local_mouse_live());
    return true;
}
