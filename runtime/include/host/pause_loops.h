// The host's per-frame event drain with the keyboard hotkeys, the modal loops that hold the guest
// while a menu or a pause is active, the input guard, and the small hotkey actions.
#pragma once

#include <stdint.h>

extern "C" {
// Drains SDL's queue once per host frame; false only when it ended a netplay session.
int drain_host_events(void);
// The host frame's events-and-menus step: the drain, the in-game menu service, the gamepad
// chords and shortcuts, and the modal loops; false when the drain ended a netplay session.
bool host_frame_events_and_menus(void);
// Low-latency input after the pacer's wait: with a local mouse policy installed, the drain, the
// in-game menu service and the modal loops other than the in-game menu's run again (false when the
// drain ended a netplay session); otherwise SDL's queue is only pumped.
bool host_frame_events_after_wait(void);

void runtime_menu_host_loop(void);
void savestate_menu_host_pause_loop(void);
void rewind_host_pause_loop(void);
void host_pause_loop(void);
// 1 while the input guard holds: at least 90 ms after arming, then while anything is held, at
// most 700 ms.
int savestate_input_guard_active(void);
void savestate_input_guard_arm(void);
void rewind_pause_present(void);
void fast_forward_toggle_flip(void);
void fps_telemetry_toggle(void);
void rewind_poll_nav(uint32_t now);
// PSX_FAST_FORWARD_SPEED, read once: -1 unlimited, else 2..16 (default 4).
int manual_fast_forward_multiplier(void);
int fps_telemetry_enabled(void);

extern int runtime_menu_chord_was;
extern int savestate_menu_slot;
extern int savestate_menu_open_key;
extern bool savestate_menu_ignore_toggle_release;
extern int g_manual_turbo_latched;
extern uint32_t g_savestate_input_guard_min_until;
extern uint32_t g_savestate_input_guard_max_until;
}
extern bool savestate_menu_open;

// One pass of the savestate menu's pad navigation over given states (dir -1, 0, +1); returns
// whether the menu is still open. The loop calls it with player 1's gamepad.
bool savestate_menu_nav_step(int dir, bool load, bool save, bool cancel, bool toggle, uint32_t now);
// Forgets the previous pad states of the savestate menu's navigation.
void savestate_menu_nav_reset(void);
// The 32-bit tick difference test: now at or after t.
inline bool tick_reached(uint32_t now, uint32_t t) { return int32_t(now - t) >= 0; }
// Forgets the cached environment answers (tests).
void pause_loops_reset_env_cache(void);
