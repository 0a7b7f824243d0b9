// The host side of the two console pad ports: one player record per port, the gamepad button maps
// (input.ini), the per-frame step that turns keyboards and gamepads into pad words on the serial
// port, and the pad captures that netplay and the mod runtime's pad resolver use.
#pragma once

#include <SDL.h>

#include <stdint.h>

#include <array>
#include <string>
#include <unordered_map>
#include <vector>

#include "input/stick_ffb.h"
#include "psx/pad_ext.h"

// One console port's host device.
struct PlayerInput {
    uint32_t device_kind = 0;  // 0 none, 1 keyboard, 2 gamepad
    char guid[40] = {};        // the wanted gamepad's GUID text; empty: any gamepad
    int32_t pad_mode = 1;      // 1 analog, 2 digital
    int32_t deadzone = 3277;   // 0 or less: controller_deadzone
    SDL_GameController* gamepad = nullptr;
    int32_t instance_id = -1;
    int32_t preferred_instance = -1;
    uint8_t rumble_small = 0;
    uint8_t rumble_large = 0;
    uint8_t rumble_active = 0;
    uint8_t rumble_reject_logged = 0;
    uint8_t is_wheel = 0;
    JogconHaptic haptic = {nullptr, -1, -1};
    PsxJogconFfb ffb_last = {0, 0};
    uint32_t ffb_active = 0;
    uint8_t haptic_tried = 0;
};

// kind: 0 none, 1 gamepad button, 2 axis positive, 3 axis negative; index in SDL's numbering.
struct ControllerSource {
    int32_t kind = 0;
    int32_t index = 0;
};

struct PsxButtonMap {
    uint16_t mask;
    const char* name;
    std::vector<ControllerSource> sources;
    uint16_t alt_mask;  // pressed as well when the pad is sampled digitally
};

constexpr int kPadMapRows = 24;
using PadMap = std::array<PsxButtonMap, kPadMapRows>;

extern PlayerInput g_players[2];
extern PadMap controller_map;
extern std::unordered_map<std::string, PadMap> controller_maps_by_guid;
extern int controller_deadzone;
extern int controller_anti_deadzone;

// ---- Devices and sampling ----

void refresh_player_devices(void);
void close_player(PlayerInput& player);
PadMap& controller_map_for(const PlayerInput& player);
uint16_t controller_pad_buttons(const PadMap& map, SDL_GameController* pad, bool analog, int deadzone,
                                uint32_t ignore_buttons);
void sample_pad_into_sio(int unused);
void apply_input_override_to_sio(uint16_t word);
void env_pad_hold_apply(void);
bool dev_any_input_enabled(void);
void dev_any_controller_sticks(uint8_t sticks[4]);
// Forgets the cached answers of PSX_HOLD_PADS and PSX_DEV_INPUT (tests).
void player_input_reset_env_cache(void);
// The gamepad at an SDL device index, opened when not yet open.
SDL_GameController* open_gamepad_at(int device_index);

extern "C" {
int psx_debug_push_host_key(const char* name, int down);
int psx_debug_push_host_button(const char* name, int down);
int psx_debug_push_host_mouse(float x, float y, int wheel);
int psx_mod_read_local_pad_sticks(int port, uint8_t out[4]);
}

// Session set-up: a port's device from the settings' text ("" or "none", "keyboard", "auto",
// "gamepad", "controller", or a gamepad's GUID text), pad mode and dead zone (negative: default).
void assign_player_device(int port, const std::string& device, int pad_mode, int deadzone);
// Loads input.ini and keybinds.ini, settles the dead zones and opens the ports' gamepads.
void open_session_input(const char* argv0, int config_deadzone, int anti_deadzone);

// ---- input.ini ----

void load_input_config(const char* argv0);
std::vector<ControllerSource> parse_source_list(const std::string& text);
void apply_sources_to_map(const char* row_name, const char* text);
// The template written when the runtime finds no input.ini.
extern const char kInputIniTemplate[];

// ---- Captures ----

struct PadSources {
    uint8_t own_device;
    uint8_t keyboard;
    uint8_t any_gamepad;
};

bool capture_pad_slot_view(int port, PsxNetPad* out, bool neutral, bool force_sticks);
bool capture_pad_slot_exclusive(int port, PsxNetPad* out, int unused = 0);
int controller_policy_resolve_mode(int port, int player, int mode, const PadSources& sources,
                                   const PlayerInput& in, uint16_t buttons, const uint8_t sticks[4]);
void pad_sticks_for(const PlayerInput& in, int player, uint8_t out[4]);
bool local_mouse_live(void);
// 1 while the port's own keyboard or gamepad holds Start (0 for a port without a device).
int local_host_start_pressed(int port);
// The start probe of a captured pad (a netplay diagnostic; 0 while it is off).
int capture_local_human_pad_start_probe(const PsxNetPad& captured, int port);
// A trigger axis (0..32767) as a byte 0..255.
uint32_t trigger_axis_byte(int value);
// The host's hook table for the pad resolver (null context, the ten hooks).
PadExtHost pad_ext_host_table(void);
