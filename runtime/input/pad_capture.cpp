// One console port's host devices as one pad record: the view (local play and mod controller
// sources: the port's device, the player's keyboard and, with developer input, every gamepad) and
// the exclusive capture (netplay: the assigned device only), the stick bytes of a port, the mod
// controller-policy question, and the host's hooks for the mod runtime's pad resolver.
#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "host/host_message.h"
#include "host/mod_present.h"
#include "input/input_services.h"
#include "input/keybinds.h"
#include "input/player_input.h"
#include "psx/mod_runtime.h"
#include "psx/netplay.h"
#include "psx/sio.h"

// Builds an active-low pad record for a console port, where a cleared bit means pressed, so 0xFFFF
// is neutral and devices merge with AND. A capture samples the sticks, lets a registered
// controller policy settle the mode, and then samples the buttons in that mode, because analog
// sampling keeps the stick axes out of the button word. The hooks wrap these captures, and the
// table function hands them to the resolver that the per-frame sampler runs. State is shared
// through g_players, the policy and mode override arrays and the common deadzone. Port indexes are
// 0 and 1, while the keybind calls take port + 1.
extern "C" uint32_t g_p1_claimed_buttons;

namespace {

// Up, right, down and left are bits 4 to 7. Released they read as ones, so a masked word that
// differs from this value has a direction held: 0xFFEF gives 0xE0.
constexpr uint16_t kDpadBits = 0x00F0;

// The record is neutral and absent. Captures call this before their checks, so a caller that gets
// false still holds released buttons and centred sticks.
void set_neutral(PsxNetPad* out)
{
    out->buttons = 0xFFFF;
    std::memset(out->stick, 0x80, sizeof out->stick);
    out->mode = 0;
    out->present = 0;
}

bool valid_port(int port) { return port == 0 || port == 1; }

// A port behind the multitap is held to digital while multitap analog is off, whatever the
// player's own setting says.
bool forced_digital(int port) { return sio_pad_on_multitap(port) && !sio_get_multitap_analog(); }

// In pad_mode numbering 1 is analog and 2 is digital. The mode field of a pad record counts
// differently: 0 digital, 1 analog, 2 wheel.
int port_mode(int port) { return forced_digital(port) ? 2 : g_players[port].pad_mode; }

// A player deadzone of zero or less means the common one applies.
int threshold(const PlayerInput& in) { return in.deadzone > 0 ? in.deadzone : controller_deadzone; }

// The port is checked first because it indexes the policy array.
bool has_policy(int port) { return valid_port(port) && g_mod_controller_policy[port].policy != nullptr; }

const uint8_t* keys(void) { return SDL_GetKeyboardState(nullptr); }

// Bit i stands for SDL button i, as source_active tests it. Port 1 has no claimed buttons.
uint32_t ignored_buttons(int port) { return port == 0 ? g_p1_claimed_buttons : 0; }

// The kind alone is not enough: a port can be set to a gamepad while none is open, and the handle
// is then null.
bool own_gamepad(const PlayerInput& in) { return in.device_kind == 2 && in.gamepad; }

// The radial distance is compared, not each axis alone: 3000 on both axes gives about 4243 and
// passes a limit of 3277. Doubles are needed because two squares of -32768 add up to 2^31, which
// overflows an int.
bool left_stick_beyond(SDL_GameController* pad, int limit)
{
    const double x = SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_LEFTX);
    const double y = SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_LEFTY);
    return std::sqrt(x * x + y * y) > limit;
}

// Every connected gamepad with its own map (by GUID) and the common threshold.
template <typename Fn>
void for_each_gamepad(Fn fn)
{
    for (int i = 0, n = SDL_NumJoysticks(); i < n; ++i) {
        if (!SDL_IsGameController(i))
            continue;
        // The handle is not closed here. open_gamepad_at finds it again by instance id on the next
        // pass.
        SDL_GameController* pad = open_gamepad_at(i);
        if (!pad)
            continue;
        // The temporary player exists to carry the GUID into controller_map_for, which falls back
        // to the common map when that GUID has none.
        PlayerInput tmp;
        char guid[40];
        SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(i), guid, sizeof guid);
        std::snprintf(tmp.guid, sizeof tmp.guid, "%s", guid);
        tmp.deadzone = controller_deadzone;
        fn(pad, controller_map_for(tmp));
    }
}

// A button held on one pad is held in the result: 0xFFF7 and 0xFFBF merge to 0xFFB7. With no
// gamepad the word stays 0xFFFF.
uint16_t any_gamepads_word(bool analog)
{
    uint16_t word = 0xFFFF;
    for_each_gamepad([&](SDL_GameController* pad, const PadMap& map) {
        word &= controller_pad_buttons(map, pad, analog, controller_deadzone, 0);
    });
    return word;
}

// Kind 1 is a button, kind 2 the positive half of an axis, kind 3 the negative half. The
// comparison is strict, so a value equal to the limit is off. Unlike source_active, this keeps
// reading the stick axes and knows no ignore mask, since it serves the stick bytes.
bool source_on(const ControllerSource& s, SDL_GameController* pad, int limit)
{
    if (s.kind == 1)
        return s.index >= 0 && s.index < SDL_CONTROLLER_BUTTON_MAX &&
               SDL_GameControllerGetButton(pad, SDL_GameControllerButton(s.index));
    if ((s.kind == 2 || s.kind == 3) && s.index >= 0 && s.index < SDL_CONTROLLER_AXIS_MAX) {
        const int v = SDL_GameControllerGetAxis(pad, SDL_GameControllerAxis(s.index));
        return s.kind == 2 ? v > limit : v < -limit;
    }
    return false;
}

// One active source is enough; a row without sources is off.
bool row_on(const PsxButtonMap& row, SDL_GameController* pad, int limit)
{
    return std::any_of(row.sources.begin(), row.sources.end(),
                       [&](const ControllerSource& s) { return source_on(s, pad, limit); });
}

bool single(const PsxButtonMap& row, int kind, int axis)
{
    return row.sources.size() == 1 && row.sources[0].kind == kind && row.sources[0].index == axis;
}

// One stick: rows up, down, left, right from `first`, axes x and y, output bytes at `at`.
void stick_of(const PadMap& map, SDL_GameController* pad, int first, int ax, int ay, int limit, uint8_t* at)
{
    const PsxButtonMap& up = map[size_t(first)];
    const PsxButtonMap& down = map[size_t(first + 1)];
    const PsxButtonMap& left = map[size_t(first + 2)];
    const PsxButtonMap& right = map[size_t(first + 3)];
    // Proportional output needs the four rows to hold exactly their own half axis, with up on the
    // negative side because SDL's y axis grows downwards. A second source on one row is enough to
    // switch the whole stick to the digital path.
    if (single(up, 3, ay) && single(down, 2, ay) && single(left, 3, ax) && single(right, 2, ax)) {
        psx_stick_to_dualshock(SDL_GameControllerGetAxis(pad, SDL_GameControllerAxis(ax)),
                               SDL_GameControllerGetAxis(pad, SDL_GameControllerAxis(ay)), limit,
                               controller_anti_deadzone, &at[0], &at[1]);
        return;
    }
    // A remapped stick is digital: full deflection only.
    if (row_on(left, pad, limit))
        at[0] = 0;
    // Right is tested after left and wins when both are held, as down wins over up. An axis with
    // no active row keeps the caller's byte, so the caller must centre the bytes first.
    if (row_on(right, pad, limit))
        at[0] = 255;
    if (row_on(up, pad, limit))
        at[1] = 0;
    if (row_on(down, pad, limit))
        at[1] = 255;
}

// The gamepad is sampled as analog whatever the port's mode, so stick movement does not show up as
// buttons. A null gamepad yields 0xFFFF.
uint16_t policy_word(int port, const PlayerInput& in)
{
    if (in.device_kind == 2)
        return controller_pad_buttons(controller_map_for(in), in.gamepad, true, threshold(in), ignored_buttons(port));
    if (in.device_kind == 1)
        return psx_keybinds_pad_word(keys(), port + 1);
    return 0xFFFF;
}

// The word shown to a controller policy; without one nobody reads it.
uint16_t first_word(int port, const PlayerInput& in) { return has_policy(port) ? policy_word(port, in) : 0xFFFF; }

void centre(uint8_t sticks[4]) { std::memset(sticks, 0x80, 4); }

// ---- The hooks ----

int hook_guard_active(void*) { return savestate_input_guard_active(); }

// The guard becomes the neutral flag: the port still reports as present with its mode, but with
// nothing pressed.
int hook_capture_local(void*, int port, PsxNetPad* out, int guard)
{
    return capture_pad_slot_view(port, out, guard != 0, false) ? 1 : 0;
}

int hook_source_sample(void*, int port, VIDOdeControllerState* state, int* released)
{
    return mod_controller_source_sample(port, state, released);
}

// Hands the port back from a mod source: connection, config capability and mode are set again from
// the player's device and the policy, and one released record is given out. Bad ports and a null
// record are ignored.
void hook_source_release(void*, int port, PsxNetPad* out)
{
    if (!valid_port(port) || !out)
        return;
    const PlayerInput& in = g_players[port];
    sio_set_pad_connected(port, in.device_kind != 0 || (port == 0 && dev_any_input_enabled()));
    const int mode = port_mode(port);
    const ModControllerPolicy& policy = g_mod_controller_policy[port];
    // Without a policy, a port in digital mode is config capable only when its device is a wheel.
    sio_set_pad_config_capable(port, policy.policy ? policy.config_capable : (mode != 2 || in.is_wheel));
    out->buttons = 0xFFFF;
    centre(out->stick);
    out->mode = (policy.policy ? policy.initial_mode : mode) == 1 ? 1 : 0;
    out->present = 1;
}

uint8_t clamp_byte(uint32_t v) { return uint8_t(std::min<uint32_t>(v, 255)); }

// Turns a mod source's state into a pad record and updates the port's connection. A null state or
// record, or a bad port, leaves everything untouched.
void hook_source_resolve(void*, int port, const VIDOdeControllerState* state, int guard, PsxNetPad* out)
{
    if (!valid_port(port) || !state || !out)
        return;
    const PlayerInput& in = g_players[port];
    const uint32_t axes[4] = {state->lx, state->ly, state->rx, state->ry};
    // A disconnected source takes its values straight from the state, is marked absent and unplugs
    // the port. It returns before the policy is asked.
    if (!mod_controller_source_connected(port)) {
        out->buttons = uint16_t(state->buttons);
        for (int i = 0; i < 4; ++i)
            out->stick[i] = clamp_byte(axes[i]);
        out->mode = state->analog ? 1 : 0;
        out->present = 0;
        sio_set_pad_connected(port, 0);
        return;
    }
    for (int i = 0; i < 4; ++i)
        out->stick[i] = clamp_byte(axes[i]);
    out->present = 1;
    int mode = port_mode(port);
    const bool digital_only = forced_digital(port);
    // A mode override of zero or more replaces the player's mode, but cannot lift the multitap's
    // digital limit.
    if (g_mod_controller_mode_override[port] >= 0 && !digital_only)
        mode = g_mod_controller_mode_override[port];
    const PadSources sources{uint8_t(in.device_kind != 0), 1, uint8_t(port == 0 && dev_any_input_enabled())};
    // A source that is not analog asks for digital even when the port is set to analog.
    const int asked = state->analog ? mode : 2;
    const int resolved =
        controller_policy_resolve_mode(port, port + 1, asked, sources, in, out->buttons, out->stick);
    // This holds even if the policy answered analog: a digital source or port goes out with mode 0
    // and centred sticks.
    if (!state->analog || digital_only) {
        out->mode = 0;
        centre(out->stick);
    } else {
        out->mode = resolved == 1 ? 1 : 0;
        if (resolved != 1)
            centre(out->stick);
    }
    // The guard comes after the mode is settled, so it releases the controls without changing the
    // pad's mode.
    if (guard) {
        out->buttons = 0xFFFF;
        centre(out->stick);
    }
    sio_set_pad_connected(port, 1);
    const ModControllerPolicy& policy = g_mod_controller_policy[port];
    sio_set_pad_config_capable(port, policy.policy ? policy.config_capable : asked != 2);
}

void hook_mouse_reset(void*) { psx_local_mouse_reset(); }

void hook_mouse_fold(void*, int present, int mode, uint16_t buttons, uint8_t* rx, uint8_t* ry)
{
    psx_local_mouse_pad(present != 0, mode != 0, buttons, rx, ry);
}

// Scales 0..32767 to 0..255 with rounding to nearest, 16383 being half the divisor: 16384 gives
// (4177920 + 16383) / 32767 = 128. Negative values give 0.
uint32_t trigger_byte(int v)
{
    if (v <= 0)
        return 0;
    if (v >= 32767)
        return 255;
    return uint32_t((v * 255 + 16383) / 32767);
}

// Flag 1 means the port has an open gamepad, 2 that it has a left trigger and 4 a right one, so 7
// is a pad with both. Trigger bytes take no deadzone. Each output pointer may be null.
void hook_host_extras(void*, int port, uint32_t* flags, uint32_t* left, uint32_t* right)
{
    uint32_t f = 0, l = 0, r = 0;
    if (valid_port(port) && own_gamepad(g_players[port])) {
        SDL_GameController* pad = g_players[port].gamepad;
        f = 1;
        if (SDL_GameControllerHasAxis(pad, SDL_CONTROLLER_AXIS_TRIGGERLEFT)) {
            f |= 2;
            l = trigger_byte(SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_TRIGGERLEFT));
        }
        if (SDL_GameControllerHasAxis(pad, SDL_CONTROLLER_AXIS_TRIGGERRIGHT)) {
            f |= 4;
            r = trigger_byte(SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_TRIGGERRIGHT));
        }
    }
    if (flags)
        *flags = f;
    if (left)
        *left = l;
    if (right)
        *right = r;
}

int hook_pad_transform(void*, int port, const VIDOdePadFrame* frame, const VIDOdePadOutput* in, VIDOdePadOutput* out)
{
    return mod_pad_transform_run(port, frame, in, out);
}

// Forces stick sampling, so a digital port still reports live sticks here. On failure the outputs
// are left as they were; either pointer may be null.
int hook_host_pad(void*, int port, uint16_t* buttons, uint8_t sticks[4])
{
    if (!valid_port(port))
        return 0;
    PsxNetPad pad;
    if (!capture_pad_slot_view(port, &pad, false, true))
        return 0;
    if (buttons)
        *buttons = pad.buttons;
    if (sticks)
        std::memcpy(sticks, pad.stick, 4);
    return 1;
}

}  // namespace

uint32_t trigger_axis_byte(int value) { return trigger_byte(value); }

// The entries are positional and must follow the field order of PadExtHost. The leading null is
// the context, which none of these hooks reads.
PadExtHost pad_ext_host_table(void)
{
    return PadExtHost{nullptr,          hook_guard_active, hook_capture_local,  hook_source_sample,
                      hook_source_release, hook_source_resolve, hook_mouse_reset, hook_mouse_fold,
                      hook_host_extras, hook_pad_transform, hook_host_pad};
}

// Asks the port's policy which mode to use and returns 1 or 2 from it. Without a policy the given
// mode comes back unchanged, which may also be another value.
int controller_policy_resolve_mode(int port, int player, int mode, const PadSources& sources, const PlayerInput& in,
                                   uint16_t buttons, const uint8_t sticks[4])
{
    if (!has_policy(port))
        return mode;
    VIDOdeControllerPolicyQuery q{};
    q.struct_size = sizeof q;
    q.player = uint32_t(player);
    q.port = uint32_t(port);
    // The query knows two modes, so anything but 2 is presented as 1.
    q.current_mode = q.proposed_mode = mode == 2 ? 2 : 1;
    // The port's own pad is tried first with its own threshold; the other gamepads are scanned
    // only if it has not moved.
    bool moved = sources.own_device && own_gamepad(in) && left_stick_beyond(in.gamepad, threshold(in));
    if (!moved && sources.any_gamepad)
        for_each_gamepad([&](SDL_GameController* pad, const PadMap&) {
            moved = moved || left_stick_beyond(pad, controller_deadzone);
        });
    bool dpad = false;
    // Analog sampling keeps a stick mapped to directions from counting as the D-pad. The ignore
    // mask is 0, so claimed buttons still count.
    if (sources.own_device && own_gamepad(in))
        dpad = (controller_pad_buttons(controller_map_for(in), in.gamepad, true, threshold(in), 0) & kDpadBits) !=
               kDpadBits;
    if (!dpad && sources.any_gamepad)
        for_each_gamepad([&](SDL_GameController* pad, const PadMap& map) {
            dpad = dpad || (controller_pad_buttons(map, pad, true, controller_deadzone, 0) & kDpadBits) != kDpadBits;
        });
    if (!dpad && sources.keyboard)
        dpad = psx_keybinds_dpad_active(keys(), player) != 0;
    q.stick_moved = moved;
    q.dpad_active = dpad;
    q.buttons = buttons;
    // Without stick bytes the policy sees centred sticks.
    q.lx = sticks ? sticks[0] : 0x80;
    q.ly = sticks ? sticks[1] : 0x80;
    q.rx = sticks ? sticks[2] : 0x80;
    q.ry = sticks ? sticks[3] : 0x80;
    const uint32_t reply = g_mod_controller_policy[port].policy(&q);
    // Other replies are logged and the incoming mode stands, so a faulty policy cannot push an
    // unknown mode further.
    if (reply == 1 || reply == 2)
        return int(reply);
    std::fprintf(stderr, "velmora: mod controller policy returned invalid mode %u (player %u)\n", reply,
                 uint32_t(player));
    return mode;
}

// The output is centred first, so a port without a device or with no open gamepad reads as 0x80
// throughout, and stick_of starts from known bytes.
void pad_sticks_for(const PlayerInput& in, int player, uint8_t out[4])
{
    centre(out);
    if (in.device_kind == 1) {
        psx_keybinds_sticks(keys(), player, out);
        return;
    }
    if (!own_gamepad(in))
        return;
    const PadMap& map = controller_map_for(in);
    const int limit = threshold(in);
    // Map rows 16 to 19 hold the left stick and 20 to 23 the right, in the order up, down, left,
    // right.
    stick_of(map, in.gamepad, 16, SDL_CONTROLLER_AXIS_LEFTX, SDL_CONTROLLER_AXIS_LEFTY, limit, &out[0]);
    stick_of(map, in.gamepad, 20, SDL_CONTROLLER_AXIS_RIGHTX, SDL_CONTROLLER_AXIS_RIGHTY, limit, &out[2]);
}

bool capture_pad_slot_view(int port, PsxNetPad* out, bool neutral, bool force_sticks)
{
    if (!out)
        return false;
    // Read before sampling and again afterwards, so a host UI capture that starts while the policy
    // or the samplers run still blanks the record.
    const bool ui_before = psx_host_ui_capture_active() != 0;
    set_neutral(out);
    if (!valid_port(port))
        return false;
    const PlayerInput& in = g_players[port];
    // Developer input serves port 0 alone, and lets it report a pad even with no device assigned.
    const bool any = dev_any_input_enabled() && port == 0;
    if (in.device_kind == 0 && !any)
        return false;
    const PadSources sources{uint8_t(in.device_kind != 0), 1, uint8_t(any)};
    const int mode = port_mode(port);
    uint8_t sticks[4] = {0x80, 0x80, 0x80, 0x80};
    // A policy needs the stick bytes even on a digital port, both for its query and because it may
    // turn the port analog.
    if (mode == 1 || in.is_wheel || force_sticks || has_policy(port))
        pad_sticks_for(in, port + 1, sticks);
    const int resolved =
        controller_policy_resolve_mode(port, port + 1, mode, sources, in, first_word(port, in), sticks);
    out->mode = in.is_wheel ? 2 : resolved == 1 ? 1 : 0;
    // The mode is already set here, so a neutral frame keeps the pad's type and still returns
    // true.
    if (neutral || ui_before) {
        out->buttons = 0xFFFF;
        centre(out->stick);
    } else {
        // Decides whether stick axes mapped to buttons are left out of the word.
        const bool analog = force_sticks || in.is_wheel || resolved == 1;
        uint16_t word = 0xFFFF;
        if (in.device_kind == 2)
            word = controller_pad_buttons(controller_map_for(in), in.gamepad, analog, threshold(in),
                                          ignored_buttons(port));
        else if (in.device_kind == 1)
            word = psx_keybinds_pad_word(keys(), port + 1);
        // The player's keyboard is merged on top of the device. For a keyboard player this repeats
        // the same word and changes nothing.
        word &= psx_keybinds_pad_word(keys(), port + 1);
        if (any)
            word &= any_gamepads_word(analog);
        if (force_sticks || resolved == 1) {
            psx_keybinds_sticks(keys(), port + 1, sticks);
            if (any)
                dev_any_controller_sticks(sticks);
        }
        // Sticks sampled just for the policy must not leak into a digital record.
        if (!(force_sticks || resolved == 1 || in.is_wheel))
            centre(sticks);
        if (psx_host_ui_capture_active()) {
            word = 0xFFFF;
            centre(sticks);
        }
        out->buttons = word;
        std::memcpy(out->stick, sticks, 4);
    }
    out->present = 1;
    return true;
}

// Differs from the view in merging no second device and ignoring host UI capture, so the record
// depends on the assigned device, its settings and the policy. Claimed buttons of port 0 are still
// left out. The last argument is unused.
bool capture_pad_slot_exclusive(int port, PsxNetPad* out, int)
{
    if (!out)
        return false;
    set_neutral(out);
    if (!valid_port(port) || g_players[port].device_kind == 0)
        return false;
    const PlayerInput& in = g_players[port];
    const PadSources sources{1, 1, 0};
    const int mode = port_mode(port);
    uint8_t sticks[4] = {0x80, 0x80, 0x80, 0x80};
    if (mode == 1 || in.is_wheel || has_policy(port))
        pad_sticks_for(in, port + 1, sticks);
    const int resolved =
        controller_policy_resolve_mode(port, port + 1, mode, sources, in, first_word(port, in), sticks);
    const bool analog = resolved == 1 || in.is_wheel;
    uint16_t word = 0xFFFF;
    if (in.device_kind == 2)
        word = controller_pad_buttons(controller_map_for(in), in.gamepad, analog, threshold(in), ignored_buttons(port));
    else if (in.device_kind == 1)
        word = psx_keybinds_pad_word(keys(), port + 1);
    if (!analog)
        centre(sticks);
    out->buttons = word;
    std::memcpy(out->stick, sticks, 4);
    out->mode = in.is_wheel ? 2 : resolved == 1 ? 1 : 0;
    out->present = 1;
    return true;
}

// Gathers the facts afresh on each call and leaves the decision to pad_ext_live.
bool local_mouse_live(void)
{
    PadExtLiveFacts f{};
    f.reserved = 0;
    f.headless = g_headless;
    f.netplay_active = psx_netplay_active();
    f.netplay_resimulating = psx_netplay_is_resimulating();
    f.selfcheck_input_locked = psx_selfcheck_input_locked();
    f.selfcheck_resim_active = psx_selfcheck_resim_active();
    f.render_pass_active = g_psx_render_pass_active;
    f.savestate_menu_open = savestate_menu_open ? 1 : 0;
    f.rewind_open = psx_rewind_is_open();
    f.input_guard_active = savestate_input_guard_active();
    f.ui_capture_active = psx_host_ui_capture_active();
    return pad_ext_live(&f) != 0;
}

// The output is centred before the refusals, so a return of 0 still leaves usable bytes. Netplay
// and resimulation refuse the read. The port's mode is not consulted: a digital port returns its
// sticks too.
extern "C" int psx_mod_read_local_pad_sticks(int port, uint8_t out[4])
{
    if (!out)
        return 0;
    centre(out);
    if (psx_netplay_active() || psx_netplay_is_resimulating() || port < 0 || port > 1)
        return 0;
    const PlayerInput& in = g_players[port];
    const bool dev = dev_any_input_enabled();
    if (in.device_kind == 1 || own_gamepad(in)) {
        pad_sticks_for(in, port + 1, out);
        return 1;
    }
    // Developer input steps in when port 0 has neither a keyboard nor an open gamepad.
    if (!dev || port != 0)
        return 0;
    psx_keybinds_sticks(keys(), 1, out);
    dev_any_controller_sticks(out);
    return 1;
}

// A gamepad is asked for its physical Start button, past the button map. The keyboard goes through
// its bindings, where Start is bit 3: 0xFFF7 means held.
int local_host_start_pressed(int port)
{
    if (!valid_port(port))
        return 0;
    const PlayerInput& in = g_players[port];
    if (in.device_kind == 1)
        return (psx_keybinds_pad_word(keys(), port + 1) & 0x0008) == 0;
    if (own_gamepad(in))
        return SDL_GameControllerGetButton(in.gamepad, SDL_CONTROLLER_BUTTON_START) != 0;
    return 0;
}

// Logs the host's Start next to the captured one, so that a press lost in between can be seen.
// Does nothing unless the Start trace is on.
int capture_local_human_pad_start_probe(const PsxNetPad& captured, int port)
{
    if (!psx_start_bisect_enabled())
        return 0;
    const int host_start = local_host_start_pressed(port);
    return psx_start_bisect_log("cap", psx_netplay_sim_tick(), host_start, (captured.buttons & 0x0008) == 0, -1, -1,
                                0, psx_netplay_rb_tip_holding(), psx_netplay_is_resimulating());
}
