// Controller side of serial port 0: the byte protocol of digital, analog, JogCon and NeGcon pads.
// An exchange is the address byte 0x01, a command byte, then parameter bytes that the pad answers
// from a prepared response: polls (0x42, and 0x43 outside configuration mode), entering and
// leaving configuration mode (0x43), and in configuration mode the mode, status, motor-map and
// identification commands.
#include "sio_state.h"

#include <cstring>
#include <initializer_list>

namespace sio {

namespace {

// Runs one exchange as a three-step state machine in g_pads.xfer: address byte, command byte, then
// parameters. The command step prepares the whole response, and each later byte sends one entry of
// it while its parameter takes effect on the pad. The port is latched in active_logical at the
// address byte, so later steps do not depend on the selected slot. Pending type changes from the
// host are applied only at an address byte. Every way out goes through end_transfer, which brings
// the state back to 0.
constexpr uint8_t kPadAddress = 0x01;

// First response byte: the device identifier.
constexpr uint8_t kIdDigital = 0x41;
// The low digit of an identifier counts the 16-bit words after 0x5A: 0x41 is followed by 2 bytes
// (response length 4), 0x73 by 6 (length 8).
constexpr uint8_t kIdAnalog = 0x73;
constexpr uint8_t kIdJogCon = 0xE3;
constexpr uint8_t kIdNegcon = 0x23;  // also in configuration mode
constexpr uint8_t kIdConfig = 0xF3;
constexpr uint8_t kReady = 0x5A;  // second response byte, always

constexpr uint8_t kCmdPoll = 0x42;
constexpr uint8_t kCmdConfigMode = 0x43;
constexpr uint8_t kCmdSetMode = 0x44;
constexpr uint8_t kCmdStatus = 0x45;
constexpr uint8_t kCmdActuatorInfo = 0x46;
constexpr uint8_t kCmdActuatorComb = 0x47;
constexpr uint8_t kCmdModeInfo = 0x4C;
constexpr uint8_t kCmdRumbleMap = 0x4D;
constexpr uint8_t kCmdSetResponse = 0x4F;

constexpr int kFirstParam = 2;  // response index answered with the first parameter byte
// Response indexes 2 to 7 correspond to rumble_map entries 0 to 5.
constexpr int kLastParam = 7;
constexpr uint8_t kRumbleSmall = 0;
constexpr uint8_t kRumbleLarge = 1;

PadTransfer& xfer = g_pads.xfer;

// The response bytes and active_logical are kept; state 0 alone makes the next byte count as an
// address.
void end_transfer()
{
    xfer.state = 0;
    xfer.len = 0;
    xfer.idx = 0;
    xfer.cmd = 0;
}

bool connected(int port) { return valid_port(port) && ((g_pads.connected >> port) & 1); }

// Configuration mode hides the real type. A NeGcon does not get this far, because command_byte
// answers it earlier.
uint8_t identifier(const Pad& pad)
{
    if (pad.in_config)
        return kIdConfig;
    switch (pad.type) {
    case SIO_PAD_ANALOG:
        return kIdAnalog;
    case SIO_PAD_JOGCON:
        return kIdJogCon;
    default:
        return kIdDigital;
    }
}

void set_response(std::initializer_list<uint8_t> bytes)
{
    std::memset(xfer.response, 0, sizeof xfer.response);
    int i = 0;
    for (uint8_t b : bytes)
        xfer.response[i++] = b;
    xfer.len = uint8_t(i);
}

// Overwrites entries without touching xfer.len, so a caller that extends a shorter response must
// set the length itself.
void set_tail(int from, std::initializer_list<uint8_t> bytes)
{
    for (uint8_t b : bytes)
        xfer.response[from++] = b;
}

// Steering relative to the centre, and which way it moved since the last poll.
void fill_jogcon_poll(Pad& pad)
{
    const uint8_t raw = pad.stick[0];
    const int8_t s = int8_t(uint8_t(raw - 0x80));
    // From a last steering of 0, raw 0x90 gives s = 16 and turned 1; raw 0x70 next gives s = -16,
    // a high byte of 0xFF and turned 2. With motor command 3 and turned 1, the status byte is
    // 0x31.
    const uint8_t turned = s > pad.jog_last_steering ? 1 : (s < pad.jog_last_steering ? 2 : 0);
    set_tail(4, {uint8_t(s), uint8_t(raw < 0x80 ? 0xFF : 0x00), uint8_t((pad.jog_motor_command << 4) + turned), 0});
    // Updated on each filled poll, so the direction is relative to the previous poll and not to
    // the previous host frame.
    pad.jog_last_steering = s;
}

void fill_poll(Pad& pad, uint8_t id)
{
    set_response({id, kReady, uint8_t(pad.buttons & 0xFF), uint8_t(pad.buttons >> 8)});
    if (pad.type == SIO_PAD_JOGCON) {
        fill_jogcon_poll(pad);
        xfer.len = 8;
    } else if (pad.type != SIO_PAD_DIGITAL || pad.in_config) {
        // The right stick goes out before the left, unlike the storage order. A digital pad in
        // configuration mode also sends these bytes, since identifier 0xF3 promises 6.
        set_tail(4, {pad.stick[2], pad.stick[3], pad.stick[0], pad.stick[1]});
        xfer.len = 8;
    }
}

void fill_negcon(const Pad& pad)
{
    set_response({kIdNegcon, kReady, uint8_t(pad.buttons & 0xFF), uint8_t(pad.buttons >> 8), pad.stick[0],
                  pad.negcon[0], pad.negcon[1], pad.negcon[2]});
}

// Mode and response setting are left out, as legacy mode does not carry out mode changes.
bool legacy_answers(uint8_t cmd)
{
    switch (cmd) {
    case kCmdStatus:
    case kCmdActuatorInfo:
    case kCmdActuatorComb:
    case kCmdModeInfo:
    case kCmdRumbleMap:
        return true;
    default:
        return false;
    }
}

bool config_answers(uint8_t cmd) { return cmd == kCmdSetMode || cmd == kCmdSetResponse || legacy_answers(cmd); }

// Legacy answers are the fixed ones of a plain analog pad; a JogCon outside legacy mode describes
// its own motor and lets the first parameter pick what it reports.
void fill_config_response(const Pad& pad, uint8_t cmd, bool legacy)
{
    const bool jog = pad.type == SIO_PAD_JOGCON && !legacy;
    set_response({kIdConfig, kReady, 0, 0, 0, 0, 0, 0});
    switch (cmd) {
    case kCmdStatus:
        if (jog)
            set_tail(2, {0x01, 0x02, 0x01, 0x01, 0x01, 0x00});
        else
            set_tail(2, {0x03, uint8_t(pad.type != SIO_PAD_DIGITAL ? 1 : 0), 0x01, 0x02, 0x01, 0x00});
        break;
    case kCmdActuatorInfo:
        if (!jog)
            set_tail(4, {0x01, 0x02, 0x00, 0x0A});
        break;
    case kCmdActuatorComb:
        set_tail(4, {0x02, 0x00, 0x01, 0x00});
        break;
    case kCmdModeInfo:
        if (!jog)
            xfer.response[5] = 0x04;
        break;
    case kCmdRumbleMap:
        // Copied before the parameters arrive, so the game reads back the old map while it sends
        // the new one.
        if (!legacy)
            std::memcpy(xfer.response + 2, pad.rumble_map, sizeof pad.rumble_map);
        break;
    default:
        break;
    }
}

void answer_and_end(uint8_t byte)
{
    end_transfer();
    device_answer(byte, false);
}

// Looks at both ports whichever one is addressed. A request that cannot be applied yet stays in
// type_req and is tried again at the next address byte.
void apply_pending_requests()
{
    for (int p = 0; p < 2; ++p) {
        const Pad& pad = g_pads.port[p];
        if (pad.type_req < 0 || pad.in_config)
            continue;
        const bool crosses_negcon = (pad.type_req == SIO_PAD_NEGCON) != (pad.type == SIO_PAD_NEGCON);
        // The game's lock holds back digital and analog changes, but not a swap to or from a
        // NeGcon, which counts as a different device.
        if (pad.locked && !crosses_negcon)
            continue;
        pad_change_type(p, uint8_t(pad.type_req));
    }
}

void address_byte(uint8_t byte)
{
    apply_pending_requests();
    const int slot = g_port.selected_slot;
    if (byte == kPadAddress && connected(slot)) {
        xfer.active_logical = slot;
        xfer.state = 1;
        device_answer(0xFF, true);
    } else {
        device_answer(0xFF, false);
    }
}

void start_response(uint8_t first)
{
    xfer.state = 2;
    device_answer(first, true);
}

void command_byte(uint8_t cmd)
{
    xfer.cmd = cmd;
    // The byte after the command is answered from index 1 (0x5A), so the first real parameter
    // meets index 2.
    xfer.idx = 1;
    // Checked again because the host may unplug the pad between two bytes.
    if (!connected(xfer.active_logical)) {
        answer_and_end(0xFF);
        return;
    }
    Pad& pad = g_pads.port[xfer.active_logical];
    if (pad.type == SIO_PAD_NEGCON) {
        fill_negcon(pad);
        // A NeGcon gives its identifier to any command, but only a poll goes on past it.
        if (cmd == kCmdPoll)
            start_response(kIdNegcon);
        else
            answer_and_end(kIdNegcon);
        return;
    }
    const uint8_t id = identifier(pad);
    if (cmd == kCmdPoll) {
        fill_poll(pad, id);
        start_response(id);
        return;
    }
    // Outside configuration mode 0x43 answers like a poll, with buttons and sticks. The mode
    // itself changes later, when the first parameter arrives.
    if (cmd == kCmdConfigMode && pad.supports_config) {
        if (g_pads.legacy_cfg)
            set_response({kIdConfig, kReady, 0, 0, 0, 0, 0, 0});
        else if (pad.in_config)
            set_response({id, kReady, 0, 0, 0, 0, 0, 0});
        else
            fill_poll(pad, id);
        start_response(xfer.response[0]);
        return;
    }
    if (!pad.supports_config) {
        answer_and_end(pad.type == SIO_PAD_DIGITAL ? id : 0xFF);
        return;
    }
    // Legacy mode answers these commands at any time; otherwise the pad must be in configuration
    // mode.
    const bool answered = g_pads.legacy_cfg ? legacy_answers(cmd) : (pad.in_config && config_answers(cmd));
    if (!answered) {
        answer_and_end(0xFF);
        return;
    }
    fill_config_response(pad, cmd, g_pads.legacy_cfg);
    start_response(kIdConfig);
}

// Runs while index 2 is being answered, so the entries changed here, 4 and up, have not been sent
// yet.
void jogcon_parameter(uint8_t param)
{
    switch (xfer.cmd) {
    case kCmdActuatorInfo:
        if (param == 0x01)
            set_tail(4, {0x01, 0x01, 0x01, 0x14});
        else if (param == 0x00)
            set_tail(4, {0x01, 0x02, 0x00, 0x0A});
        break;
    case kCmdActuatorComb:
        if (param != 0)
            set_tail(4, {0, 0, 0, 0});
        break;
    case kCmdModeInfo:
        if (param == 0x01)
            xfer.response[4] = 0x03;
        else if (param == 0x00)
            xfer.response[5] = 0x04;
        break;
    default:
        break;
    }
}

void parameter_effects(Pad& pad, int f, uint8_t param)
{
    if (pad.type == SIO_PAD_JOGCON && f == kFirstParam)
        jogcon_parameter(param);
    if (f < kFirstParam || f > kLastParam)
        return;
    // With a map starting 0, 1, the parameter at index 2 drives the small motor and the one at
    // index 3 the large.
    uint8_t& map_entry = pad.rumble_map[f - kFirstParam];
    if (xfer.cmd == kCmdPoll && pad.type != SIO_PAD_NEGCON) {
        if (pad.type == SIO_PAD_JOGCON && map_entry == kRumbleSmall) {
            // One parameter carries both values: 0x35 is command 3 with strength 5.
            pad.jog_motor_command = param >> 4;
            pad.jog_motor_strength = param & 0x0F;
        } else if (map_entry == kRumbleSmall) {
            pad.rumble_small = param;
        } else if (map_entry == kRumbleLarge) {
            pad.rumble_large = param;
        }
    } else if (xfer.cmd == kCmdRumbleMap) {
        map_entry = param;
    }
}

void mode_effects(Pad& pad, int f, uint8_t param)
{
    if (xfer.cmd == kCmdConfigMode && f == kFirstParam) {
        // The current response is already prepared, so identifier 0xF3 first shows in the next
        // exchange.
        pad.in_config = param == 0x01;
    } else if (xfer.cmd == kCmdSetMode && f == kFirstParam) {
        pad.type = param == 0x01 ? pad.analog_device : SIO_PAD_DIGITAL;
        // The game's choice overrides a host request still waiting; a later request may set the
        // type again.
        pad.type_req = -1;
    } else if (xfer.cmd == kCmdSetMode && f == kFirstParam + 1) {
        if (param == 0x02)
            pad.locked = 0;
        else if (param == 0x03)
            pad.locked = 1;
    }
}

void response_byte(uint8_t param)
{
    const int f = xfer.idx;
    const int p = xfer.active_logical >= 0 ? xfer.active_logical : g_port.selected_slot;
    // Effects come before the answer, so a JogCon parameter can still change the response and the
    // last parameter counts before the transfer ends.
    if (valid_port(p))
        parameter_effects(g_pads.port[p], f, param);
    if (!g_pads.legacy_cfg && valid_port(xfer.active_logical))
        mode_effects(g_pads.port[xfer.active_logical], f, param);
    if (f >= xfer.len || f >= kPadResponseBytes) {
        answer_and_end(0xFF);
        return;
    }
    const uint8_t out = xfer.response[f];
    // The last entry is sent with false, so no further byte is expected. A digital poll of length
    // 4 ends at index 3.
    if (f + 1 >= xfer.len) {
        answer_and_end(out);
        return;
    }
    xfer.idx = uint8_t(f + 1);
    device_answer(out, true);
}

}  // namespace

void pad_transfer_idle() { end_transfer(); }

// A digital poll 01 42 00 00 00 is answered FF 41 5A and then the low and high button bytes,
// passing through states 0, 1, 2 and back to 0.
void pad_process_byte(uint8_t byte)
{
    switch (xfer.state) {
    case 0:
        address_byte(byte);
        break;
    case 1:
        command_byte(byte);
        break;
    case 2:
        response_byte(byte);
        break;
    default:
        answer_and_end(0xFF);
        break;
    }
}

}  // namespace sio
