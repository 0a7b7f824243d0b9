// The modal loops that hold the guest while a menu or a pause is active, the input guard, the
// paused-frame present and the small hotkey actions. Everything runs on the main thread inside
// the host frame; while a loop runs, guest time stands still.
#include "host/pause_loops.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/frame_report.h"
#include "host/host_frame.h"
#include "host/host_message.h"
#include "host/host_services.h"
#include "host/host_state.h"
#include "host/session.h"
#include "input/hotkeys.h"
#include "input/input_services.h"
#include "input/keybinds.h"
#include "input/local_mouse.h"
#include "input/player_input.h"
#include "psx/audio_pump.h"
#include "psx/crash_report.h"
#include "psx/cycles.h"
#include "psx/debug_server.h"
#include "psx/gl_renderer.h"
#include "psx/host_osd.h"
#include "psx/rewind.h"
#include "psx/sdl_audio_device.h"

extern "C" void shutdown_runtime(void);

bool savestate_menu_open = false;

extern "C" {
int runtime_menu_chord_was = 0;
int savestate_menu_slot = 0;
// Key code of the key that opened the save-state menu, or 0. While it is set, the loop ignores
// presses of that key, and its release clears the field.
int savestate_menu_open_key = 0;
bool savestate_menu_ignore_toggle_release = false;
int g_manual_turbo_latched = 0;
// Both bounds are host_ticks_ms values. The first ends the unconditional block, the second ends
// the guard whatever is held.
uint32_t g_savestate_input_guard_min_until = 0;
uint32_t g_savestate_input_guard_max_until = 0;
}

namespace {

constexpr uint32_t kPassMs = 8;
constexpr uint32_t kHeadlessPassMs = 1;
constexpr uint32_t kGuardMinMs = 90;
constexpr uint32_t kGuardMaxMs = 700;
constexpr uint32_t kNavRepeatMs = 160;
constexpr int kSlots = 12;
// About half of the axis range, which runs from -32768 to 32767 in SDL.
constexpr int kAxisThreshold = 16000;
constexpr int kPadButtons = 26;

// Once read, the value is -1 for unlimited speed or a factor from 2 to 16.
int s_ff_multiplier = -2;  // -2: not read yet
int s_fps_telemetry_enabled = -1;

// The prev_ fields hold the levels of the last pass, so a held button acts once. held_dir and
// last_step_ms time the repeat of a held direction.
struct NavState {
    int prev_toggle = 0, prev_load = 0, prev_save = 0, prev_cancel = 0;
    int held_dir = 0;
    uint32_t last_step_ms = 0;
};
NavState s_nav;

SDL_GameController* p1_pad(void) { return g_players[0].gamepad; }

bool pad_button(SDL_GameController* pad, int b)
{
    return pad && SDL_GameControllerGetButton(pad, SDL_GameControllerButton(b)) != 0;
}

bool menu_chord_held(SDL_GameController* pad)
{
    return pad_button(pad, SDL_CONTROLLER_BUTTON_BACK) && pad_button(pad, SDL_CONTROLLER_BUTTON_LEFTSTICK);
}

[[noreturn]] void quit_from_window(void)
{
    psx_crash_trace_set_exit_origin("sdl_window_close");
    std::fflush(stdout);
    shutdown_runtime();
    std::exit(0);
}

void close_both_players(void)
{
    close_player(g_players[0]);
    close_player(g_players[1]);
}

// Gamepad arrivals and removals and the quit request, as every loop answers them.
bool loop_common_event(const SDL_Event& e)
{
    switch (e.type) {
    case SDL_CONTROLLERDEVICEADDED:
        refresh_player_devices();
        return true;
    case SDL_CONTROLLERDEVICEREMOVED:
        // The event is not matched to a player: both are closed before the refresh, so neither
        // keeps a handle to the removed device.
        close_both_players();
        refresh_player_devices();
        return true;
    case SDL_QUIT:
        // No break is needed, as this call does not return.
        quit_from_window();
    default:
        return false;
    }
}

void stop_force_feedback(void)
{
    for (PlayerInput& p : g_players) {
        if (p.ffb_active)
            ffb_stop(&p.haptic);
        p.ffb_active = 0;
        p.ffb_last = PsxJogconFfb{0, 0};
    }
}

// Entry step of the runtime menu and host pause loops; common_resume_reset is its counterpart and
// restarts the audio device.
void enter_audio_pause(void)
{
    psx_local_mouse_begin(g_sw.window, false);
    psx_local_mouse_reset();
    freeze_heartbeat_set_paused(1);
    psx_sdl_audio_set_paused(sdl_audio_device, 1);
}

// Entry step of the save-state and rewind loops. It leaves the audio device running and stops
// force feedback instead, so those loops do their own shorter clean-up and don't call
// common_resume_reset.
void enter_menu_pause(void)
{
    stop_force_feedback();
    psx_local_mouse_begin(g_sw.window, false);
    psx_local_mouse_reset();
    freeze_heartbeat_set_paused(1);
}

// Undoes enter_audio_pause and then clears what the stop would distort: host frame state and the
// audio cycle count. The guard is armed last, so its times count from the moment of resuming.
void common_resume_reset(void)
{
    psx_sdl_audio_set_paused(sdl_audio_device, 0);
    freeze_heartbeat_set_paused(0);
    host_frame_pause_resume_reset();
    g_audio_cycle_resync = 1;
    psx_local_mouse_reset();
    savestate_input_guard_arm();
}

void pass_sleep(void) { SDL_Delay(g_headless ? kHeadlessPassMs : kPassMs); }

void close_savestate_menu(void)
{
    savestate_menu_open = false;
    psx_savestate_menu_set_state(0, savestate_menu_slot);
    host_osd_push("Save states closed", 800);
}

void select_slot(int slot)
{
    // The remainder of a negative number is negative in C++, hence the added kSlots. Slot -1 gives
    // -1, then 11, and stays 11; slot 12 gives 0.
    savestate_menu_slot = ((slot % kSlots) + kSlots) % kSlots;
    psx_savestate_menu_set_state(savestate_menu_open ? 1 : 0, savestate_menu_slot);
}

void savestate_menu_key(const SDL_KeyboardEvent& k)
{
    const SDL_Keycode key = k.keysym.sym;
    // The digit key codes are consecutive, so key 1 gives slot 0 and key 9 gives slot 8. Keys 0,
    // minus and equals continue the row with slots 9, 10 and 11.
    if (key >= SDLK_1 && key <= SDLK_9) {
        select_slot(int(key - SDLK_1));
    } else if (key == SDLK_0) {
        select_slot(9);
    } else if (key == SDLK_MINUS) {
        select_slot(10);
    } else if (key == SDLK_EQUALS) {
        select_slot(11);
    } else if (host_keymap_match_event(HOTKEY_SAVE_STATE_MENU, key, k.keysym.scancode, k.keysym.mod) ||
               key == SDLK_ESCAPE || key == SDLK_BACKSPACE) {
        // Slot keys are tested earlier, so a menu shortcut bound to one of them picks a slot here
        // and does not close the menu.
        close_savestate_menu();
    } else if (key == SDLK_LEFT || key == SDLK_UP) {
        select_slot(savestate_menu_slot - 1);
    } else if (key == SDLK_RIGHT || key == SDLK_DOWN) {
        select_slot(savestate_menu_slot + 1);
    } else if (key == SDLK_RETURN || key == SDLK_KP_ENTER || key == SDLK_SPACE) {
        // Submitting 0 loads and 1 saves, so Enter or Space loads the slot and the same key with
        // Shift saves to it.
        savestate_menu_submit((k.keysym.mod & kHotkeyModShift) ? 1 : 0);
    } else if (key == SDLK_l) {
        savestate_menu_submit(0);
    } else if (key == SDLK_s) {
        savestate_menu_submit(1);
    }
}

int gamepad_axis_x(SDL_GameController* pad) { return pad ? SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_LEFTX) : 0; }

void savestate_menu_poll_nav(uint32_t now)
{
    SDL_GameController* pad = p1_pad();
    int dir = 0;
    const int x = gamepad_axis_x(pad);
    if (pad_button(pad, SDL_CONTROLLER_BUTTON_DPAD_LEFT) || pad_button(pad, SDL_CONTROLLER_BUTTON_DPAD_UP) ||
        x < -kAxisThreshold)
        dir = -1;
    // Tested second, so right or down wins when opposite directions are held together.
    if (pad_button(pad, SDL_CONTROLLER_BUTTON_DPAD_RIGHT) || pad_button(pad, SDL_CONTROLLER_BUTTON_DPAD_DOWN) ||
        x > kAxisThreshold)
        dir = 1;
    savestate_menu_nav_step(dir, pad_button(pad, SDL_CONTROLLER_BUTTON_A), pad_button(pad, SDL_CONTROLLER_BUTTON_X),
                            pad_button(pad, SDL_CONTROLLER_BUTTON_B),
                            hotkey_shortcut_down(1, g_hotkey_pad_save_state_menu), now);
}

// Anything of the game's input still held: the accept keys, player 1's keyboard bindings, or a
// button of any connected gamepad.
bool any_input_held(void)
{
    const Uint8* keys = SDL_GetKeyboardState(nullptr);
    if (keys) {
        if (keys[SDL_SCANCODE_RETURN] || keys[SDL_SCANCODE_KP_ENTER] || keys[SDL_SCANCODE_SPACE] || keys[SDL_SCANCODE_L])
            return true;
        // SDL reports its own array length, so the copy takes the smaller size. The zero fill
        // makes key codes beyond SDL's array read as released.
        uint8_t copy[512] = {};
        int n = 0;
        SDL_GetKeyboardState(&n);
        std::memcpy(copy, keys, size_t(n < 512 ? n : 512));
        // Pad words are active low: a pressed button clears its bit, and 0xFFFF means nothing is
        // pressed.
        if (psx_keybinds_pad_word(copy, 1) != 0xFFFF)
            return true;
    }
    for (int i = 0; i < SDL_NumJoysticks(); ++i) {
        if (!SDL_IsGameController(i))
            continue;
        SDL_GameController* pad = open_gamepad_at(i);
        // The second bound keeps the index inside the enum of SDL headers that know fewer buttons.
        for (int b = 0; b < kPadButtons && b < SDL_CONTROLLER_BUTTON_MAX; ++b)
            if (pad_button(pad, b))
                return true;
    }
    return false;
}

}  // namespace

// The next query reads the environment again. A readout switched by fps_telemetry_toggle is
// forgotten as well, because it lives in the same variable.
void pause_loops_reset_env_cache(void)
{
    s_ff_multiplier = -2;
    s_fps_telemetry_enabled = -1;
}

// After a reset, a button that is still held looks like a new press on the next step. For the
// opening shortcut, savestate_menu_ignore_toggle_release prevents that.
void savestate_menu_nav_reset(void) { s_nav = NavState{}; }

// Takes the current levels of the controls, finds the new presses itself and returns whether the
// menu is still open. It has to be called on each pass, or a release and second press between
// calls would go unseen.
bool savestate_menu_nav_step(int dir, bool load, bool save, bool cancel, bool toggle, uint32_t now)
{
    bool cancel_req = cancel && !s_nav.prev_cancel;
    // The shortcut that opened the menu closes it only after it has been released once.
    if (savestate_menu_ignore_toggle_release) {
        if (!toggle)
            savestate_menu_ignore_toggle_release = false;
    } else if (toggle && !s_nav.prev_toggle) {
        cancel_req = true;
    }
    const bool load_edge = load && !s_nav.prev_load;
    const bool save_edge = save && !s_nav.prev_save;
    // The levels are stored before anything acts on them, so passes that close the menu and return
    // early are recorded too.
    s_nav.prev_toggle = toggle;
    s_nav.prev_load = load;
    s_nav.prev_save = save;
    s_nav.prev_cancel = cancel;
    if (load_edge)
        savestate_menu_submit(0);
    // Load goes first. Save and cancel look at the open flag again, so when several buttons go
    // down in one pass, nothing further is done to a menu that has closed.
    if (save_edge && savestate_menu_open)
        savestate_menu_submit(1);
    if (cancel_req && savestate_menu_open)
        close_savestate_menu();
    if (!savestate_menu_open)
        return false;
    // A new direction steps at once and a held one repeats. Pressed at 1000 ms, it steps then and
    // again on the first pass at or after 1160. Letting go clears held_dir, so quick taps are not
    // slowed, and the unsigned subtraction stays right when the tick counter wraps.
    if (dir == 0) {
        s_nav.held_dir = 0;
    } else if (dir != s_nav.held_dir || now - s_nav.last_step_ms >= kNavRepeatMs) {
        savestate_menu_slot = ((savestate_menu_slot + dir) % kSlots + kSlots) % kSlots;
        psx_savestate_menu_set_state(1, savestate_menu_slot);
        s_nav.held_dir = dir;
        s_nav.last_step_ms = now;
    }
    return true;
}

// Armed at 1000 ms, the bounds are 1090 and 1700.
extern "C" void savestate_input_guard_arm(void)
{
    const uint32_t now = host_ticks_ms();
    g_savestate_input_guard_min_until = now + kGuardMinMs;
    g_savestate_input_guard_max_until = now + kGuardMaxMs;
    // 0 means disarmed; a bound that lands on 0 is moved by one tick.
    if (g_savestate_input_guard_max_until == 0)
        g_savestate_input_guard_max_until = 1;
}

// Answers in three phases. With bounds 1090 and 1700 it is active until 1090 whatever the input,
// then for as long as something is held, and from 1700 it is off even if a button is stuck down.
// The upper bound is tested first so that it overrules the other two.
extern "C" int savestate_input_guard_active(void)
{
    if (g_savestate_input_guard_max_until == 0)
        return 0;
    const uint32_t now = host_ticks_ms();
    if (tick_reached(now, g_savestate_input_guard_max_until)) {
        g_savestate_input_guard_min_until = g_savestate_input_guard_max_until = 0;
        return 0;
    }
    if (!tick_reached(now, g_savestate_input_guard_min_until))
        return 1;
    if (any_input_held())
        return 1;
    // The first pass with everything released disarms the guard, so a press after that is not held
    // back.
    g_savestate_input_guard_min_until = g_savestate_input_guard_max_until = 0;
    return 0;
}

extern "C" void rewind_pause_present(void)
{
    psx_rewind_present_tick(host_ticks_ms());
    if (g_gl_active) {
        // The blank frame is the fallback for when the renderer reports that it could not show the
        // last one again.
        if (!gl_renderer_present_hold_last())
            gl_renderer_present_blank();
        return;
    }
    host_frame_present_held();
}

extern "C" int manual_fast_forward_multiplier(void)
{
    if (s_ff_multiplier != -2)
        return s_ff_multiplier;
    const char* v = std::getenv("PSX_FAST_FORWARD_SPEED");
    if (!v || !*v) {
        s_ff_multiplier = 4;
    } else if (!std::strcmp(v, "max") || !std::strcmp(v, "MAX") || !std::strcmp(v, "0")) {
        s_ff_multiplier = -1;
    } else {
        const int n = std::atoi(v);
        // "8" gives 8, while "1", "32" and text without a leading number fall back to 4. "0"
        // doesn't get this far, as it means unlimited.
        s_ff_multiplier = (n >= 2 && n <= 16) ? n : 4;
    }
    return s_ff_multiplier;
}

extern "C" void fast_forward_toggle_flip(void)
{
    g_manual_turbo_latched = !g_manual_turbo_latched;
    if (!g_manual_turbo_latched) {
        host_osd_push("Fast forward: off", 900);
        return;
    }
    const int m = manual_fast_forward_multiplier();
    if (m < 0) {
        host_osd_push("Fast forward: max (locked)", 900);
        return;
    }
    char msg[40];
    std::snprintf(msg, sizeof msg, "Fast forward: %dx (locked)", m);
    host_osd_push(msg, 900);
}

extern "C" int fps_telemetry_enabled(void)
{
    // Unset, empty and values starting with 0 all mean off. The answer is kept until the toggle or
    // a cache reset changes it.
    if (s_fps_telemetry_enabled < 0) {
        const char* v = std::getenv("PSX_FPS_TELEMETRY");
        s_fps_telemetry_enabled = (v && *v && *v != '0') ? 1 : 0;
    }
    return s_fps_telemetry_enabled;
}

extern "C" void fps_telemetry_toggle(void)
{
    // Asking through the function reads the environment first if that has not happened yet. With
    // the variable set to 1, the first toggle therefore turns the readout off.
    s_fps_telemetry_enabled = fps_telemetry_enabled() ? 0 : 1;
    host_fps_telemetry_restart();
    host_fps_telemetry_forget_title(s_fps_telemetry_enabled ? 0 : 1);
    if (!s_fps_telemetry_enabled) {
        host_osd_set_status(nullptr);
        host_osd_push("FPS readout off", 1500);
    } else {
        host_osd_push("FPS readout on", 1500);
    }
}

extern "C" void rewind_poll_nav(uint32_t now)
{
    const Uint8* keys = SDL_GetKeyboardState(nullptr);
    const PlayerInput& p1 = g_players[0];
    SDL_GameController* pad = p1.gamepad;
    // Starts as "nothing pressed" and stays so if player 1's device is neither a gamepad that is
    // present nor the keyboard.
    uint16_t word = 0xFFFF;
    if (p1.device_kind == 2 && pad)
        word = controller_pad_buttons(controller_map_for(p1), pad, true, p1.deadzone, g_p1_claimed_buttons);
    else if (p1.device_kind == 1 && keys)
        word = psx_keybinds_pad_word(keys, 1);
    const int x = gamepad_axis_x(pad);
    auto key = [&](SDL_Scancode sc) { return keys && keys[sc]; };
    // True when at least one of the given bits is low. A word of 0xFF7F has bit 0x0080 cleared, so
    // console(0x0080) holds and counts as left.
    auto console = [&](uint16_t bits) { return (word & bits) != bits; };
    const int left = key(SDL_SCANCODE_LEFT) || console(0x0080) || pad_button(pad, SDL_CONTROLLER_BUTTON_DPAD_LEFT) ||
                     x < -kAxisThreshold;
    const int right = key(SDL_SCANCODE_RIGHT) || console(0x0020) || pad_button(pad, SDL_CONTROLLER_BUTTON_DPAD_RIGHT) ||
                      x > kAxisThreshold;
    const int accept = key(SDL_SCANCODE_RETURN) || key(SDL_SCANCODE_SPACE) || console(0x4000) ||
                       pad_button(pad, SDL_CONTROLLER_BUTTON_A);
    // The mask covers three bits, and any one of them being low cancels.
    const int cancel = key(SDL_SCANCODE_ESCAPE) || key(SDL_SCANCODE_BACKSPACE) || (word & 0x2005) != 0x2005 ||
                       pad_button(pad, SDL_CONTROLLER_BUTTON_B) || pad_button(pad, SDL_CONTROLLER_BUTTON_BACK) ||
                       pad_button(pad, SDL_CONTROLLER_BUTTON_RIGHTSTICK);
    // These are held levels, not new presses; the time goes along with them on each pass.
    psx_rewind_nav_held(left, right, accept, cancel, now);
}

extern "C" void runtime_menu_host_loop(void)
{
    if (!psx_runtime_menu_is_open())
        return;
    enter_audio_pause();
    // Buttons already held on entry act only after a release.
    static const int kMenuButtons[6] = {SDL_CONTROLLER_BUTTON_B, SDL_CONTROLLER_BUTTON_DPAD_UP,
                                        SDL_CONTROLLER_BUTTON_DPAD_DOWN, SDL_CONTROLLER_BUTTON_DPAD_LEFT,
                                        SDL_CONTROLLER_BUTTON_DPAD_RIGHT, SDL_CONTROLLER_BUTTON_A};
    // Filled from the pad before the loop starts, so the press that opened the menu is not taken
    // as input to it.
    bool prev[6];
    SDL_GameController* pad = p1_pad();
    for (int i = 0; i < 6; ++i)
        prev[i] = pad_button(pad, kMenuButtons[i]);
    bool prev_chord = menu_chord_held(pad);
    while (psx_runtime_menu_is_open()) {
        if (!g_headless) {
            SDL_Event e;
            while (SDL_PollEvent(&e)) {
                // Handled ahead of loop_common_event so that the menu is closed before the runtime
                // shuts down.
                if (e.type == SDL_QUIT) {
                    psx_runtime_menu_close();
                    quit_from_window();
                }
                if (loop_common_event(e) || e.type != SDL_KEYDOWN)
                    continue;
                const SDL_Keysym& k = e.key.keysym;
                if (!e.key.repeat && host_keymap_match_event(HOTKEY_OPEN_LAUNCHER, k.sym, k.scancode, k.mod)) {
                    psx_runtime_menu_close();
                    continue;
                }
                unsigned code = 0;
                switch (k.sym) {
                case SDLK_BACKSPACE:
                case SDLK_ESCAPE: code = 1; break;
                case SDLK_UP: code = 2; break;
                case SDLK_DOWN: code = 3; break;
                case SDLK_LEFT: code = 4; break;
                case SDLK_RIGHT: code = 5; break;
                case SDLK_RETURN:
                case SDLK_SPACE: code = 6; break;
                default: break;
                }
                // Code 0 marks a key without a menu function. Key repeats are passed on with their
                // flag, whereas pad buttons below report just new presses.
                if (code)
                    psx_runtime_menu_input(code, e.key.repeat ? 1 : 0);
            }
        }
        // Fetched again on each pass because the events above can close or replace the gamepad.
        pad = p1_pad();
        if (pad) {
            const bool chord = menu_chord_held(pad);
            if (chord && !prev_chord)
                psx_runtime_menu_close();
            prev_chord = chord;
            for (int i = 0; i < 6; ++i) {
                const bool now = pad_button(pad, kMenuButtons[i]);
                // The array order is part of the protocol: index plus one is the same code the
                // keyboard switch sends, so B is 1 like Escape and A is 6 like Enter. Reordering
                // the array would remap the buttons.
                if (now && !prev[i])
                    psx_runtime_menu_input(unsigned(i + 1), 0);
                prev[i] = now;
            }
        } else {
            // Without a pad the old levels mean nothing; clearing them keeps a replacement pad
            // from inheriting them.
            prev_chord = false;
            for (bool& b : prev)
                b = false;
        }
        // A headless run has something to present just when it uses OpenGL.
        if (!g_headless || g_headless_opengl)
            rewind_pause_present();
        starvation_watchdog_heartbeat();
        pass_sleep();
    }
    // Records whether the chord is still down on leaving, so the closing press can be told from a
    // new one.
    runtime_menu_chord_was = menu_chord_held(p1_pad()) ? 1 : 0;
    common_resume_reset();
}

extern "C" void savestate_menu_host_pause_loop(void)
{
    if (!savestate_menu_open)
        return;
    enter_menu_pause();
    while (savestate_menu_open) {
        SDL_Event e;
        while (SDL_PollEvent(&e)) {
            // The mouse code sees each event first, including those consumed further down.
            psx_local_mouse_event(&e);
            if (loop_common_event(e))
                continue;
            // The release of the opening key ends its special treatment; from the next press on it
            // works as an ordinary menu key.
            if (e.type == SDL_KEYUP && savestate_menu_open_key && e.key.keysym.sym == savestate_menu_open_key) {
                savestate_menu_open_key = 0;
                continue;
            }
            if (e.type != SDL_KEYDOWN || e.key.repeat)
                continue;
            if (savestate_menu_open_key && e.key.keysym.sym == savestate_menu_open_key)
                continue;
            // An earlier event of the same batch may have closed the menu. The rest of the queue
            // is still drained, but its keys no longer act.
            if (savestate_menu_open)
                savestate_menu_key(e.key);
        }
        if (savestate_menu_open)
            savestate_menu_poll_nav(host_ticks_ms());
        rewind_pause_present();
        starvation_watchdog_heartbeat();
        SDL_Delay(kPassMs);
    }
    // The audio device was not paused on entry, so this clean-up has no audio step.
    freeze_heartbeat_set_paused(0);
    psx_local_mouse_reset();
    savestate_input_guard_arm();
}

extern "C" void rewind_host_pause_loop(void)
{
    if (!psx_rewind_is_open())
        return;
    enter_menu_pause();
    while (psx_rewind_is_open()) {
        if (!g_headless) {
            SDL_Event e;
            while (SDL_PollEvent(&e)) {
                if (loop_common_event(e))
                    continue;
                if (e.type == SDL_KEYDOWN && !e.key.repeat &&
                    host_keymap_match_event(HOTKEY_REWIND, e.key.keysym.sym, e.key.keysym.scancode, e.key.keysym.mod))
                    psx_rewind_toggle();
            }
            rewind_poll_nav(host_ticks_ms());
            rewind_pause_present();
            starvation_watchdog_heartbeat();
            SDL_Delay(kPassMs);
        } else {
            // Headless passes read no events and draw nothing; the poll alone can move or close
            // the rewind view.
            rewind_poll_nav(host_ticks_ms());
            SDL_Delay(kHeadlessPassMs);
        }
    }
    freeze_heartbeat_set_paused(0);
    psx_local_mouse_reset();
    savestate_input_guard_arm();
}

extern "C" void host_pause_loop(void)
{
    if (psx_host_pause_depth() <= 0)
        return;
    enter_audio_pause();
    // Pauses are counted, so the guest resumes when the depth is back at zero, not at the first
    // release.
    while (psx_host_pause_depth() > 0) {
        if (!g_headless) {
            SDL_Event e;
            while (SDL_PollEvent(&e)) {
                psx_local_mouse_event(&e);
                // The input sink has first claim, and an event it accepts does not reach the
                // common handler.
                if (psx_host_input_sink_dispatch(&e))
                    continue;
                loop_common_event(e);
            }
        }
        // Runs in headless passes too, unlike the present below, so work done during a pause
        // doesn't depend on a window.
        host_pause_service();
        if (!g_headless)
            rewind_pause_present();
        starvation_watchdog_heartbeat();
        pass_sleep();
    }
    common_resume_reset();
}
