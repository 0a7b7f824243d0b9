// Host side of the controller ports: the pad state the host sets every frame, device type changes
// (immediate or deferred to the next transfer), the motor values the game sent, and the state
// netplay peers start from.
#include "psx/sio.h"

#include "sio_state.h"

#include <cstring>

namespace sio {

// Holds the state of the controller ports in g_pads, which the host writes here and the byte
// protocol reads and changes. Button and stick setters store straight into it, and a poll picks up
// what is there when its command byte arrives. Host type changes go through pad_change_type,
// either at once or by leaving type_req for the next address byte. Motor values travel the other
// way: the protocol stores them and the getters hand them to the host. Port setters ignore an
// invalid port, and port getters return neutral values for one.
Pads g_pads;

namespace {

constexpr uint8_t kStickCentre = 0x80;

Pad* pad_at(int port) { return valid_port(port) ? &g_pads.port[port] : nullptr; }

uint8_t known_type(int type) { return (type >= SIO_PAD_DIGITAL && type <= SIO_PAD_NEGCON) ? uint8_t(type) : 0; }

void stop_motors(Pad& pad)
{
    pad.rumble_small = 0;
    pad.rumble_large = 0;
}

void stop_jogcon(Pad& pad)
{
    pad.jog_last_steering = 0;
    pad.jog_motor_command = 0;
    pad.jog_motor_strength = 0;
}

void set_sticks(Pad& pad, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry)
{
    pad.stick[0] = lx;
    pad.stick[1] = ly;
    pad.stick[2] = rx;
    pad.stick[3] = ry;
}

void pad_at_rest(Pad& pad)
{
    // Button bits are active low, so all ones means nothing is pressed.
    pad.buttons = 0xFFFF;
    std::memset(pad.stick, kStickCentre, sizeof pad.stick);
    pad.supports_config = 1;
    pad.analog_device = SIO_PAD_ANALOG;
    pad.type = SIO_PAD_DIGITAL;
    pad.in_config = 0;
    pad.locked = 0;
    pad.type_req = -1;
    // 0xFF matches neither motor number (0 small, 1 large), so poll parameters drive no motor
    // until the game sends a map with command 0x4D.
    std::memset(pad.rumble_map, 0xFF, sizeof pad.rumble_map);
    stop_motors(pad);
}

}  // namespace

// Indexes the port unchecked, so callers must validate it first.
void pad_change_type(int port, uint8_t type)
{
    Pad& pad = g_pads.port[port];
    if (type != pad.type)
        stop_jogcon(pad);
    // A NeGcon has no configuration mode or motors: its mode state starts over.
    if ((type == SIO_PAD_NEGCON) != (pad.type == SIO_PAD_NEGCON)) {
        // Runs only when exactly one of the old and new types is NeGcon. Digital to analog keeps
        // the lock and the motor map the game has set.
        pad.in_config = 0;
        pad.locked = 0;
        std::memset(pad.rumble_map, 0xFF, sizeof pad.rumble_map);
        stop_motors(pad);
    }
    pad.type = type;
    // Remembered for command 0x44: a JogCon that the host turns digital becomes a JogCon again,
    // not an analog pad, when the game asks for analog mode.
    if (type == SIO_PAD_ANALOG || type == SIO_PAD_JOGCON)
        pad.analog_device = type;
    // Any change made here also cancels a waiting request; otherwise the next address byte could
    // undo it.
    pad.type_req = -1;
}

void pads_init()
{
    g_pads = Pads{};
    for (Pad& pad : g_pads.port) {
        pad_at_rest(pad);
        std::memset(pad.negcon, 0, sizeof pad.negcon);
        stop_jogcon(pad);
    }
    // -1 means no port has been addressed yet.
    g_pads.xfer.active_logical = -1;
}

}  // namespace sio

using namespace sio;

extern "C" void sio_set_pad_state(uint16_t buttons) { sio_set_pad_state_slot(0, buttons); }

extern "C" void sio_set_pad_state_slot(int port, uint16_t buttons)
{
    if (Pad* pad = pad_at(port))
        pad->buttons = buttons;
}

extern "C" void sio_set_pad_sticks(int port, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry)
{
    if (Pad* pad = pad_at(port))
        set_sticks(*pad, lx, ly, rx, ry);
}

extern "C" void sio_set_pad_negcon(int port, uint8_t a, uint8_t b, uint8_t c)
{
    if (Pad* pad = pad_at(port)) {
        pad->negcon[0] = a;
        pad->negcon[1] = b;
        pad->negcon[2] = c;
    }
}

extern "C" void sio_set_pad_connected(int port, int on)
{
    Pad* pad = pad_at(port);
    if (!pad)
        return;
    if (on) {
        g_pads.connected |= uint8_t(1u << port);
        return;
    }
    // Unplugging clears only the connection bit and motor state; type, buttons and configuration
    // mode survive until the pad is plugged in again.
    g_pads.connected &= uint8_t(~(1u << port));
    stop_motors(*pad);
    stop_jogcon(*pad);
}

extern "C" void sio_connect_pad(int port)
{
    if (valid_port(port))
        g_pads.connected |= uint8_t(1u << port);
}

extern "C" void sio_set_pad_config_capable(int port, int on)
{
    Pad* pad = pad_at(port);
    if (!pad)
        return;
    pad->supports_config = on ? 1 : 0;
    // Configuration mode must end here: without support, command 0x43 is no longer accepted, so
    // the game could not leave the mode itself.
    if (!on) {
        pad->in_config = 0;
        stop_motors(*pad);
    }
}

extern "C" void sio_set_pad_type(int port, int type, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry)
{
    Pad* pad = pad_at(port);
    if (!pad)
        return;
    const uint8_t t = known_type(type);
    // A JogCon gets configuration support back even if it was switched off earlier.
    if (t == SIO_PAD_JOGCON)
        pad->supports_config = 1;
    pad_change_type(port, t);
    set_sticks(*pad, lx, ly, rx, ry);
}

extern "C" void sio_set_pad_analog(int port, int on, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry)
{
    Pad* pad = pad_at(port);
    if (!pad)
        return;
    pad_change_type(port, on ? SIO_PAD_ANALOG : SIO_PAD_DIGITAL);
    set_sticks(*pad, lx, ly, rx, ry);
}

// Deferred form of sio_set_pad_type: the type stays as it is until apply_pending_requests runs, so
// it cannot change in the middle of an exchange.
extern "C" void sio_request_pad_type(int port, int type)
{
    Pad* pad = pad_at(port);
    if (!pad)
        return;
    const uint8_t t = known_type(type);
    if (t == SIO_PAD_JOGCON)
        pad->supports_config = 1;
    // Asking for the current type withdraws an older request: on a digital pad, analog followed by
    // digital before the next transfer leaves -1, and nothing changes.
    pad->type_req = t == pad->type ? int8_t(-1) : int8_t(t);
}

extern "C" void sio_set_legacy_cfg(int on)
{
    g_pads.legacy_cfg = on ? 1 : 0;
    // Legacy mode skips mode_effects, so a pad left in configuration mode could not get out of it
    // through 0x43.
    for (Pad& pad : g_pads.port)
        pad.in_config = 0;
}

extern "C" int sio_get_legacy_cfg(void) { return g_pads.legacy_cfg; }

extern "C" void sio_set_multitap(int) {}
extern "C" void sio_set_multitap_port(int) {}
extern "C" int sio_get_multitap(void) { return 0; }
extern "C" int sio_get_multitap_port(void) { return 0; }
// With this fixed at 0, psx_pad_apply_to_sio never takes configuration support away.
extern "C" int sio_pad_on_multitap(int) { return 0; }
extern "C" void sio_set_multitap_analog(int on) { g_pads.multitap_analog = on ? 1 : 0; }
extern "C" int sio_get_multitap_analog(void) { return g_pads.multitap_analog; }

extern "C" uint8_t sio_get_pad_rumble(int port, uint8_t* small_motor, uint8_t* large_motor)
{
    // An unplugged or invalid port reads as motors off, and either output pointer may be null.
    const Pad* pad = sio_get_pad_connected(port) ? pad_at(port) : nullptr;
    const uint8_t s = pad ? pad->rumble_small : 0;
    const uint8_t l = pad ? pad->rumble_large : 0;
    if (small_motor)
        *small_motor = s;
    if (large_motor)
        *large_motor = l;
    return s;
}

extern "C" uint8_t sio_get_pad_jogcon_motor(int port, uint8_t* command, uint8_t* strength)
{
    const Pad* pad = sio_get_pad_connected(port) ? pad_at(port) : nullptr;
    // The stored motor values mean something only on a JogCon, so other types report zero.
    if (pad && pad->type != SIO_PAD_JOGCON)
        pad = nullptr;
    const uint8_t c = pad ? pad->jog_motor_command : 0;
    const uint8_t s = pad ? pad->jog_motor_strength : 0;
    if (command)
        *command = c;
    if (strength)
        *strength = s;
    return c;
}

extern "C" uint16_t sio_get_pad_buttons(void) { return sio_get_pad_buttons_slot(0); }

extern "C" uint16_t sio_get_pad_buttons_slot(int port)
{
    const Pad* pad = pad_at(port);
    return pad ? pad->buttons : 0xFFFF;
}

extern "C" int sio_get_pad_connected(int port) { return valid_port(port) && ((g_pads.connected >> port) & 1); }

extern "C" int sio_get_pad_analog(int port)
{
    const Pad* pad = pad_at(port);
    return pad ? pad->type : 0;
}

extern "C" void sio_get_pad_sticks(int port, uint8_t out[4])
{
    if (!out)
        return;
    const Pad* pad = pad_at(port);
    for (int i = 0; i < 4; ++i)
        out[i] = pad ? pad->stick[i] : kStickCentre;
}

extern "C" void sio_get_pad_negcon(int port, uint8_t out[3])
{
    if (!out)
        return;
    const Pad* pad = pad_at(port);
    for (int i = 0; i < 3; ++i)
        out[i] = pad ? pad->negcon[i] : 0;
}

extern "C" int sio_get_pad_mode_locked(int port)
{
    const Pad* pad = pad_at(port);
    return pad ? pad->locked : 0;
}

extern "C" void sio_netplay_canonicalize_session_pads(void)
{
    // The transfer is dropped first, so no half-finished exchange carries on against the reset
    // pads.
    pad_transfer_idle();
    g_pads.xfer.active_logical = 0;
    std::memset(g_pads.xfer.response, 0, sizeof g_pads.xfer.response);
    g_port.selected_slot = 0;
    // Only a pad selection is released; another active device is left alone.
    if (g_port.active_device == kDevicePad)
        g_port.active_device = kDeviceNone;
    g_pads.connected = 0x03;
    for (Pad& pad : g_pads.port) {
        // The type has to be tested before pad_at_rest, which makes every pad digital.
        if (pad.type != SIO_PAD_DIGITAL)
            stop_jogcon(pad);
        pad_at_rest(pad);
    }
}
