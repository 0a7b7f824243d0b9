// The two console ports' host devices: gamepad reconciliation, the gamepad button sampler, the
// per-frame step that puts each port's pad on the serial port, the forced and held pad words, the
// developer input from every device, and the debug server's synthetic input events.
#include <SDL.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/host_frame.h"
#include "host/host_state.h"
#include "input/input_services.h"
#include "input/keybinds.h"
#include "input/player_input.h"
#include "host/host_message.h"
#include "psx/netplay.h"
#include "psx/sio.h"

// Keeps each port's assigned device open and feeds the pads to the emulated serial port frame by
// frame. assign_player_device records a choice without opening anything; refresh_player_devices
// then closes and opens gamepads to match and sets the port type. Each frame the sampler either
// applies a forced word to port 0 or resolves the offline ports through the hook table. Button
// words are active low throughout. g_players is the shared state, and the environment switches are
// cached until their reset function runs.
extern "C" int mod_pad_transform_initial_type(int port);

// Indexed by port. device_kind is 0 for none, 1 for the keyboard and 2 for a gamepad.
PlayerInput g_players[2];

namespace {

// SDL writes 32 hex digits and a terminator, so 40 bytes are enough.
std::string guid_text(SDL_JoystickGUID guid)
{
    char buf[40];
    SDL_JoystickGetGUIDString(guid, buf, sizeof buf);
    return buf;
}

// An empty string means the GUID could not be read; refresh_player_devices does not take that for
// a different pad.
std::string gamepad_guid(SDL_GameController* pad)
{
    SDL_Joystick* js = pad ? SDL_GameControllerGetJoystick(pad) : nullptr;
    return js ? guid_text(SDL_JoystickGetGUID(js)) : std::string();
}

bool source_active(const ControllerSource& s, SDL_GameController* pad, bool analog, int threshold, uint32_t ignore)
{
    if (s.kind == 1) {
        // The range test comes before the shift, since shifting by a negative or too large index
        // is undefined. An ignored button counts as released even while held.
        if (s.index <= 31 && s.index >= 0 && ((ignore >> s.index) & 1u))
            return false;
        return s.index >= 0 && s.index < SDL_CONTROLLER_BUTTON_MAX &&
               SDL_GameControllerGetButton(pad, SDL_GameControllerButton(s.index)) != 0;
    }
    if (s.kind == 2 || s.kind == 3) {
        // Analog sampling leaves the sticks to the stick bytes.
        if (analog && s.index >= 0 && s.index <= 3)
            return false;
        // In analog sampling axes 0 to 3 have already been refused above, so the triggers still
        // get through as buttons.
        if (s.index < 0 || s.index >= SDL_CONTROLLER_AXIS_MAX)
            return false;
        const int v = SDL_GameControllerGetAxis(pad, SDL_GameControllerAxis(s.index));
        return s.kind == 2 ? v > threshold : v < -threshold;
    }
    return false;
}

// Picks a gamepad in three ranks: the instance used last, a pad with the wanted GUID, then the
// first free one. If no pad is left or the open fails, the player stays without a gamepad.
void open_port_gamepad(int port, PlayerInput& p, const PlayerInput& other)
{
    int preferred = -1, guid_match = -1, first = -1;
    for (int i = 0, n = SDL_NumJoysticks(); i < n && preferred < 0; ++i) {
        if (!SDL_IsGameController(i))
            continue;
        const int inst = int(SDL_JoystickGetDeviceInstanceID(i));
        const std::string guid = guid_text(SDL_JoystickGetDeviceGUID(i));
        if (other.gamepad && other.instance_id == inst)
            continue;
        // Leaves alone the pad the other port used last, even if that port has not reopened it
        // yet. Without this, port 0, which is handled first, could take port 1's pad.
        if (other.device_kind == 2 && inst == other.preferred_instance && inst != p.preferred_instance)
            continue;
        // A remembered instance counts only if it also fits the wanted GUID; an empty GUID fits
        // any pad.
        if (inst == p.preferred_instance && (!p.guid[0] || guid == p.guid)) {
            preferred = i;
            break;
        }
        if (first < 0)
            first = i;
        if (guid_match < 0 && p.guid[0] && guid == p.guid)
            guid_match = i;
    }
    // With two free pads and the GUID matching the one at index 1, first is 0 and guid_match is 1,
    // so index 1 is opened.
    const int chosen = preferred >= 0 ? preferred : guid_match >= 0 ? guid_match : first;
    if (chosen < 0)
        return;
    SDL_GameController* pad = SDL_GameControllerOpen(chosen);
    if (!pad)
        return;
    SDL_Joystick* js = SDL_GameControllerGetJoystick(pad);
    p.gamepad = pad;
    p.instance_id = js ? int(SDL_JoystickInstanceID(js)) : -1;
    // close_player does not clear this, so a port that is closed and reopened finds the same pad
    // while it stays connected.
    p.preferred_instance = p.instance_id;
    // The GUID of the pad actually opened replaces the wanted one. After a fallback to the first
    // free pad, the old value would make the next refresh see a mismatch and close the pad again.
    std::snprintf(p.guid, sizeof p.guid, "%s", gamepad_guid(pad).c_str());
    const char* name = SDL_GameControllerName(pad);
    p.is_wheel = psx_controller_name_is_wheel(name) ? 1 : 0;
    std::printf("velmora runtime: opened controller for slot %d (instance %d): %s\n", port + 1, p.instance_id,
                name && *name ? name : "(unnamed)");
    if (p.is_wheel)
        std::printf("velmora runtime: steering wheel detected for slot %d; using JogCon SIO input\n", port + 1);
    p.rumble_active = 0;
    p.rumble_reject_logged = 0;
}

// Sets the port's connection, config capability and type, and centres its sticks. A type from the
// pad transform wins over the wheel, which wins over the policy or the player's mode.
void push_port_to_sio(int port, const PlayerInput& p)
{
    const int mode = (sio_pad_on_multitap(port) && !sio_get_multitap_analog()) ? 2 : p.pad_mode;
    const ModControllerPolicy& policy = g_mod_controller_policy[port];
    const bool has_policy = policy.policy != nullptr;
    const int type_mode = has_policy ? policy.initial_mode : mode;
    sio_set_pad_connected(port, p.device_kind != 0);
    sio_set_pad_config_capable(port, has_policy ? policy.config_capable : (mode != 2 || p.is_wheel));
    int type;
    const int transform_type = mod_pad_transform_initial_type(port);
    if (transform_type >= 0) {
        type = transform_type;
        // Analog and JogCon types are made config capable after the general setting. With a policy
        // whose initial mode is 1 and config_capable 0, the port is first set to 0 and then to 1.
        if (type == SIO_PAD_ANALOG || type == SIO_PAD_JOGCON)
            sio_set_pad_config_capable(port, 1);
    } else {
        type = p.is_wheel ? SIO_PAD_JOGCON : type_mode == 1 ? SIO_PAD_ANALOG : SIO_PAD_DIGITAL;
        if (p.is_wheel || type_mode == 1)
            sio_set_pad_config_capable(port, 1);
    }
    sio_set_pad_type(port, type, 128, 128, 128, 128);
}

// Cached answers of the environment, read on first use.
int s_hold_count = -1;
// Active low, so 0xFFFF holds nothing.
uint16_t s_hold_words[2] = {0xFFFF, 0xFFFF};
// -1 means not read yet; afterwards 0 or 1.
int s_dev_input = -1;

// Null and blank text both give an empty string.
std::string trim_lower(const char* text)
{
    std::string s = text ? text : "";
    const size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return {};
    s = s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
    for (char& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// SDL window ids start at 1, so 0 stands for no window.
uint32_t window_id(void) { return g_sw.window ? SDL_GetWindowID(g_sw.window) : 0; }

// SDL returns 1 for a queued event, 0 for a filtered one and a negative value on error; the last
// two both become 0.
int push(SDL_Event& e) { return SDL_PushEvent(&e) == 1 ? 1 : 0; }

}  // namespace

// Looks for an open handle first because SDL counts each open of the same controller. Callers run
// this while sampling, and repeated opens would pile up references.
SDL_GameController* open_gamepad_at(int device_index)
{
    SDL_GameController* pad = SDL_GameControllerFromInstanceID(SDL_JoystickGetDeviceInstanceID(device_index));
    return pad ? pad : SDL_GameControllerOpen(device_index);
}

// Brings the open gamepads in line with the assignments. It can be called repeatedly: a pad that
// is still attached and still wanted stays open.
void refresh_player_devices(void)
{
    psx_local_mouse_reset();
    const bool netplay = psx_netplay_active() != 0;
    for (int port = 0; port < 2; ++port) {
        PlayerInput& p = g_players[port];
        const PlayerInput& other = g_players[1 - port];
        if (p.gamepad) {
            const bool attached = SDL_GameControllerGetAttached(p.gamepad) == SDL_TRUE;
            const std::string current = gamepad_guid(p.gamepad);
            // Only a set GUID that differs from a readable one counts as a change. With automatic
            // choice the GUID is empty, so the open pad is kept.
            const bool wanted_changed = p.device_kind == 2 && attached && p.guid[0] && !current.empty() &&
                                        current != p.guid;
            // Also covers an unplugged pad and a player moved to another kind of device. The
            // reopen below can then pick a replacement in the same pass.
            if (wanted_changed || !attached || p.device_kind != 2)
                close_player(p);
        }
        if (p.device_kind == 2 && !p.gamepad)
            open_port_gamepad(port, p, other);
        // During netplay the serial port's pad setup is left alone; only the host devices are
        // reconciled.
        if (!netplay)
            push_port_to_sio(port, p);
    }
}

// Force feedback is stopped before its haptic device closes, and rumble is switched off before the
// gamepad closes, since the handles are gone afterwards. With no gamepad open it still clears the
// flags. The GUID and preferred instance stay.
void close_player(PlayerInput& p)
{
    if (p.ffb_active)
        ffb_stop(&p.haptic);
    p.ffb_last = PsxJogconFfb{0, 0};
    p.ffb_active = 0;
    psx_jogcon_haptic_close(&p.haptic);
    p.haptic_tried = 0;
    if (p.gamepad) {
        if (p.rumble_small || p.rumble_large)
            SDL_GameControllerRumble(p.gamepad, 0, 0, 0);
        SDL_GameControllerClose(p.gamepad);
        p.gamepad = nullptr;
        p.instance_id = -1;
    }
    p.is_wheel = 0;
    p.rumble_small = p.rumble_large = 0;
    p.rumble_active = p.rumble_reject_logged = 0;
}

// Returns the stored map itself, not a copy, so a write through it changes the map for the other
// pads that share it. Pads without a GUID or without their own entry share the common map.
PadMap& controller_map_for(const PlayerInput& p)
{
    if (!p.guid[0])
        return controller_map;
    auto it = controller_maps_by_guid.find(p.guid);
    return it == controller_maps_by_guid.end() ? controller_map : it->second;
}

// Each row with at least one active source clears its bits in the word. A null pad gives 0xFFFF,
// and a deadzone of zero or less takes the common one.
uint16_t controller_pad_buttons(const PadMap& map, SDL_GameController* pad, bool analog, int deadzone,
                                uint32_t ignore_buttons)
{
    if (!pad)
        return 0xFFFF;
    const int threshold = deadzone > 0 ? deadzone : controller_deadzone;
    uint16_t word = 0xFFFF;
    for (const PsxButtonMap& row : map) {
        bool active = false;
        for (const ControllerSource& s : row.sources)
            if (source_active(s, pad, analog, threshold, ignore_buttons)) {
                active = true;
                break;
            }
        if (!active)
            continue;
        // A row with mask 0x4000 turns 0xFFFF into 0xBFFF. Rows that share a bit do not disturb
        // each other, since bits are only ever cleared.
        word &= uint16_t(~row.mask);
        // The alternative bits apply in digital sampling alone.
        if (!analog)
            word &= uint16_t(~row.alt_mask);
    }
    return word;
}

// Runs once per frame for offline play; the argument is unused.
void sample_pad_into_sio(int)
{
    uint16_t forced = 0xFFFF;
    // A forced word replaces the whole step: no port is resolved, and the local mouse is reset so
    // no movement carries over.
    if (psx_selfcheck_mash_override(&forced)) {
        psx_local_mouse_reset();
        apply_input_override_to_sio(forced);
        return;
    }
    const bool consumer = psx_start_consumer_enabled() != 0;
    const int frame = consumer ? psx_start_consumer_offline_frame() : 0;
    const PadExtHost host = pad_ext_host_table();
    // Port 0 is sampled even when the pad count is 0.
    const int ports = g_offline_pad_count < 2 ? 1 : 2;
    for (int port = 0; port < ports; ++port) {
        PsxNetPad pad;
        const bool resolved = pad_ext_resolve(&host, port, &pad) != 0;
        // An unresolved port is not written here and so keeps its earlier serial port state.
        if (resolved) {
            psx_pad_apply_to_sio(port, &pad);
            psx_selfcheck_note_pad(port, pad.buttons, pad.stick[0], pad.stick[1], pad.stick[2], pad.stick[3],
                                   pad.mode);
            if (consumer)
                psx_start_consumer_note(port, frame, pad.buttons);
        }
        if (port == 0 && psx_start_bisect_enabled()) {
            const PlayerInput& p = g_players[0];
            bool host_start = false;
            if (p.device_kind == 1)
                host_start = (psx_keybinds_pad_word(SDL_GetKeyboardState(nullptr), 1) & 0x0008) == 0;
            else if (p.device_kind == 2 && p.gamepad)
                host_start = SDL_GameControllerGetButton(p.gamepad, SDL_CONTROLLER_BUTTON_START) != 0;
            // The test of resolved must come first, because the record is not initialised when the
            // resolver fails.
            const int pad_start = resolved && (pad.buttons & 0x0008) == 0;
            // The slot is read back after the record was applied, so the trace can compare the
            // host button, the resolved pad and what the serial port holds.
            psx_start_bisect_log("offline", uint32_t(frame), host_start, pad_start, pad_start,
                                 (sio_get_pad_buttons_slot(0) & 0x0008) == 0, 1, 0, 0);
        }
    }
}

// Puts one button word on port 0 as if a pad had sent it, with the mode, sticks and type to match.
void apply_input_override_to_sio(uint16_t word)
{
    sio_set_pad_state_slot(0, word);
    const PlayerInput& p = g_players[0];
    // With no device but developer input on, the port counts as analog.
    int mode = (p.device_kind == 0 && dev_any_input_enabled()) ? 1 : p.pad_mode;
    if (const auto policy = g_mod_controller_policy[0].policy) {
        VIDOdeControllerPolicyQuery q{};
        q.struct_size = sizeof q;
        q.player = 1;
        q.port = 0;
        q.current_mode = q.proposed_mode = mode == 2 ? 2 : 1;
        q.stick_moved = 0;
        // The directions of the forced word count as D-pad use; the sticks are shown to the policy
        // as centred, since no device is read here.
        q.dpad_active = (word & 0x00F0) != 0x00F0;
        q.buttons = word;
        q.lx = q.ly = q.rx = q.ry = 0x80;
        const uint32_t reply = policy(&q);
        if (reply == 1 || reply == 2)
            mode = int(reply);
        else
            std::fprintf(stderr, "velmora: mod controller policy returned invalid mode %u (player %u)\n", reply, 1u);
    }
    uint8_t lx = 128, ly = 128;
    if (mode == 1) {
        // In analog mode the D-pad also drives the left stick at full deflection: 0xFFDF, right
        // held, gives lx 255 and ly 128. Right wins over left, and down over up.
        lx = !(word & 0x0020) ? 255 : !(word & 0x0080) ? 0 : 128;
        ly = !(word & 0x0040) ? 255 : !(word & 0x0010) ? 0 : 128;
    }
    sio_set_pad_sticks(0, lx, ly, 128, 128);
    const int type = p.is_wheel ? SIO_PAD_JOGCON : mode == 1 ? SIO_PAD_ANALOG : SIO_PAD_DIGITAL;
    sio_request_pad_type(0, type);
    psx_selfcheck_note_pad(0, word, lx, ly, 128, 128, type);
}

// Overwrites the button words with the ones from PSX_HOLD_PADS, so it has effect only after the
// frame's normal sampling.
void env_pad_hold_apply(void)
{
    if (s_hold_count < 0) {
        // Set before the variable is looked up, so a missing one is also remembered and not
        // searched for again.
        s_hold_count = 0;
        s_hold_words[0] = s_hold_words[1] = 0xFFFF;
        if (const char* v = std::getenv("PSX_HOLD_PADS")) {
            unsigned a = 0xFFFF, b = 0xFFFF;
            // Two hex words, the second optional: "fff7" gives a count of 1 and holds Start on
            // port 0. Text that is no hex number gives a count of 0.
            const int n = std::sscanf(v, "%x,%x", &a, &b);
            s_hold_count = n > 0 ? n : 0;
            s_hold_words[0] = uint16_t(a & 0xFFFF);
            s_hold_words[1] = uint16_t(b & 0xFFFF);
        }
        if (s_hold_count >= 1)
            std::printf("velmora: PSX_HOLD_PADS %d port(s)\n", s_hold_count);
    }
    if (s_hold_count >= 1)
        sio_set_pad_state_slot(0, s_hold_words[0]);
    // Port 1 is also plugged in, as it may have no device; with a single value it is not touched.
    if (s_hold_count >= 2) {
        sio_set_pad_connected(1, 1);
        sio_set_pad_state_slot(1, s_hold_words[1]);
    }
}

// Case and surrounding blanks do not matter, so " ON " enables it. Other text, or no variable,
// means off.
bool dev_any_input_enabled(void)
{
    if (s_dev_input < 0) {
        const std::string v = trim_lower(std::getenv("PSX_DEV_INPUT"));
        s_dev_input = (v == "1" || v == "on" || v == "yes" || v == "true") ? 1 : 0;
    }
    return s_dev_input == 1;
}

// Overlays the gamepads' sticks on the bytes already there. A centred stick writes nothing, so the
// caller's value survives; of several deflected pads the last one wins.
void dev_any_controller_sticks(uint8_t sticks[4])
{
    for (int i = 0, n = SDL_NumJoysticks(); i < n; ++i) {
        if (!SDL_IsGameController(i))
            continue;
        SDL_GameController* pad = open_gamepad_at(i);
        if (!pad)
            continue;
        for (int s = 0; s < 2; ++s) {
            // s = 0 reads axes 0 and 1, s = 1 axes 2 and 3. These are the physical axes; the
            // button maps are not used.
            const int16_t x = SDL_GameControllerGetAxis(pad, SDL_GameControllerAxis(2 * s));
            const int16_t y = SDL_GameControllerGetAxis(pad, SDL_GameControllerAxis(2 * s + 1));
            uint8_t bx = 128, by = 128;
            psx_stick_to_dualshock(x, y, controller_deadzone, controller_anti_deadzone, &bx, &by);
            if (bx != 128 || by != 128) {
                sticks[2 * s] = bx;
                sticks[2 * s + 1] = by;
            }
        }
    }
}

// The next use reads the environment again.
void player_input_reset_env_cache(void)
{
    s_hold_count = -1;
    s_dev_input = -1;
}

// Queues a key event as if typed. SDL does not change its keyboard state for pushed events, so
// code that polls SDL_GetKeyboardState does not see it. An unknown or null name returns 0.
extern "C" int psx_debug_push_host_key(const char* name, int down)
{
    const SDL_Scancode sc = SDL_GetScancodeFromName(name ? name : "");
    if (sc == SDL_SCANCODE_UNKNOWN)
        return 0;
    SDL_Event e;
    std::memset(&e, 0, sizeof e);
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.timestamp = SDL_GetTicks();
    e.key.windowID = window_id();
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = sc;
    e.key.keysym.sym = SDL_GetKeyFromScancode(sc);
    return push(e);
}

extern "C" int psx_debug_push_host_button(const char* name, int down)
{
    const SDL_GameControllerButton b = SDL_GameControllerGetButtonFromString(name ? name : "");
    if (b < 0)
        return 0;
    SDL_Event e;
    std::memset(&e, 0, sizeof e);
    e.type = down ? SDL_CONTROLLERBUTTONDOWN : SDL_CONTROLLERBUTTONUP;
    e.cbutton.timestamp = SDL_GetTicks();
    // The event is addressed to port 0's gamepad; close_player leaves -1 there when none is open.
    e.cbutton.which = g_players[0].instance_id;
    e.cbutton.button = uint8_t(b);
    e.cbutton.state = down ? SDL_PRESSED : SDL_RELEASED;
    return push(e);
}

// Moves the pointer first, then either scrolls or, with wheel 0, clicks the left button. If the
// motion cannot be queued, nothing further is sent.
extern "C" int psx_debug_push_host_mouse(float x, float y, int wheel)
{
    const int ix = int(x), iy = int(y);
    SDL_Event e;
    std::memset(&e, 0, sizeof e);
    e.type = SDL_MOUSEMOTION;
    e.motion.timestamp = SDL_GetTicks();
    e.motion.windowID = window_id();
    e.motion.x = ix;
    e.motion.y = iy;
    int ok = push(e);
    if (!ok)
        return 0;
    if (wheel != 0) {
        // The event is a union, so it is cleared before reuse to drop the fields of the previous
        // type.
        std::memset(&e, 0, sizeof e);
        e.type = SDL_MOUSEWHEEL;
        e.wheel.timestamp = SDL_GetTicks();
        e.wheel.windowID = window_id();
        e.wheel.y = wheel;
        e.wheel.preciseY = float(wheel);
        e.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
        e.wheel.mouseX = ix;
        e.wheel.mouseY = iy;
        return push(e);
    }
    // Press first, then release, both at the same point.
    for (int down = 1; down >= 0; --down) {
        std::memset(&e, 0, sizeof e);
        e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        e.button.timestamp = SDL_GetTicks();
        e.button.windowID = window_id();
        e.button.button = SDL_BUTTON_LEFT;
        e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
        e.button.clicks = 1;
        e.button.x = ix;
        e.button.y = iy;
        ok = push(e);
    }
    return ok;
}

// Stores the choice only; refresh_player_devices must run before the device changes. A bad port is
// ignored.
void assign_player_device(int port, const std::string& device, int pad_mode, int deadzone)
{
    if (port < 0 || port > 1)
        return;
    PlayerInput& p = g_players[port];
    // Cleared first so that an automatic choice does not keep an earlier pad's GUID.
    p.guid[0] = '\0';
    const size_t b = device.find_first_not_of(" \t\r\n");
    // Keeps the case of the text for use as a GUID, because GUIDs are compared exactly; the
    // lowered copy serves the keywords alone.
    const std::string text = b == std::string::npos ? std::string()
                                                    : device.substr(b, device.find_last_not_of(" \t\r\n") - b + 1);
    const std::string low = trim_lower(text.c_str());
    if (low.empty() || low == "none") {
        p.device_kind = 0;
    } else if (low == "keyboard") {
        p.device_kind = 1;
    } else {
        p.device_kind = 2;
        // Text that is no keyword is taken as a GUID, and cut if it exceeds the field.
        if (low != "auto" && low != "gamepad" && low != "controller")
            std::snprintf(p.guid, sizeof p.guid, "%s", text.c_str());
    }
    p.pad_mode = pad_mode;
    p.deadzone = deadzone;
}

// The order matters: the configuration is loaded, the deadzones are settled, and the devices are
// opened last.
void open_session_input(const char* argv0, int config_deadzone, int anti_deadzone)
{
    load_input_config(argv0);
    const int fallback = config_deadzone < 0 ? 3277 : std::min(config_deadzone, 0x7FFF);
    // Negative means not set: with -1 for both player and configuration the result is 3277. A 0 is
    // kept here, and the samplers later replace it with the common deadzone.
    for (PlayerInput& p : g_players)
        p.deadzone = p.deadzone < 0 ? fallback : std::min(p.deadzone, 0x7FFF);
    // Port 0's value doubles as the common deadzone.
    controller_deadzone = g_players[0].deadzone;
    controller_anti_deadzone = std::clamp(anti_deadzone, 0, 32767);
    refresh_player_devices();
}
