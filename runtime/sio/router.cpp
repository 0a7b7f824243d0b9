// Device router of serial port 0: each exchanged byte goes to the controller or the memory card
// that the selection is talking to. The first byte of a device's exchange picks it (0x01 a
// controller, 0x81 a card); a card command interrupted by a controller exchange can resume later.
#include "sio_state.h"

namespace sio {

namespace {

constexpr uint8_t kPadAddress = 0x01;
constexpr uint8_t kCardAddress = 0x81;

void select_slot_from_control() { g_port.selected_slot = (g_port.ctrl & kCtrlPortSelect) ? 1 : 0; }

// Nobody answers: the line floats high and no device acknowledges.
void answer_nobody()
{
    g_port.rx_data = 0xFF;
    g_port.stat |= kStatTxReady | kStatTxIdle;
}

void begin_pad_transfer(uint8_t byte)
{
    g_port.active_device = kDevicePad;
    pad_transfer_idle();
    pad_process_byte(byte);
}

void route_to_card(uint8_t byte)
{
    if (card_busy() || byte == kCardAddress) {
        card_process_byte(byte);
        return;
    }
    // The card has finished: the selection moves on to whatever the byte addresses.
    select_slot_from_control();
    if (byte == kPadAddress) {
        begin_pad_transfer(byte);
    } else {
        g_port.active_device = kDeviceNone;
        answer_nobody();
    }
}

void route_from_idle(uint8_t byte)
{
    select_slot_from_control();
    if (byte == kCardAddress) {
        g_port.active_device = kDeviceCard;
        card_start_command(g_port.selected_slot, byte);
    } else if (byte == kPadAddress) {
        card_suspend_for_pad();
        begin_pad_transfer(byte);
    } else if (card_resume(g_port.selected_slot, byte)) {
        g_port.active_device = kDeviceCard;
    } else {
        answer_nobody();
    }
}

void note_last_transfer()
{
    g_port.last_source = g_port.active_device == kDeviceCard ? 1 : 2;
    g_port.last_port = uint8_t(g_port.selected_slot);
    g_port.last_ack_delay = uint8_t(kAckDelayCycles);
    g_port.last_card_state = uint8_t(card_state());
    g_port.last_seq = g_port.seq;
}

}  // namespace

void process_byte(uint8_t byte)
{
    const ByteBefore before = diag_byte_begin();
    g_port.device_acked = 0;
    ++g_port.seq;
    switch (g_port.active_device) {
    case kDeviceCard:
        route_to_card(byte);
        break;
    case kDevicePad:
        // After a finished transfer the controller answers 0xFF until a new address byte.
        pad_process_byte(byte);
        break;
    default:
        route_from_idle(byte);
        break;
    }
    note_last_transfer();
    diag_byte_end(byte, before);
}

}  // namespace sio
