// State of serial port 0 shared by the files of this folder: the register block and transfer
// engine, the controller ports and the controller transfer, and the seam to the card protocol.
// Plain data, so a snapshot can copy every field.
#pragma once

#include <cstdint>

#include "psx/sio.h"

namespace sio {

// Status bits.
constexpr uint16_t kStatTxReady = 1u << 0;
constexpr uint16_t kStatRxWaiting = 1u << 1;
constexpr uint16_t kStatTxIdle = 1u << 2;
constexpr uint16_t kStatAck = 1u << 7;  // a device acknowledged the last byte
constexpr uint16_t kStatIrq = 1u << 9;
constexpr uint16_t kStatReset = kStatTxReady | kStatTxIdle;

// Control bits.
constexpr uint16_t kCtrlTxEnable = 1u << 0;
constexpr uint16_t kCtrlSelect = 1u << 1;
constexpr uint16_t kCtrlAcknowledge = 1u << 4;
constexpr uint16_t kCtrlPortReset = 1u << 6;
constexpr uint16_t kCtrlAckIrqEnable = 1u << 12;
constexpr uint16_t kCtrlPortSelect = 1u << 13;

constexpr int32_t kByteCycles = 1088;         // one byte through the shifter
constexpr int32_t kAckDelayCycles = 170;      // device ACK pulse after the byte
constexpr int32_t kImmediateAckCycles = 1258;  // both, for a byte exchanged at once
constexpr uint32_t kIrqLine = 7;

// First byte of a selection.
enum BusOwner : int32_t { kOwnerNone = 0, kOwnerCard = 1, kOwnerPad = 2, kOwnerOther = 3 };
enum Device : int32_t { kDeviceNone = 0, kDevicePad = 1, kDeviceCard = 2 };

struct Port {
    uint8_t tx_data;
    uint8_t rx_data;
    uint16_t stat;
    uint16_t mode;
    uint16_t ctrl;
    uint16_t baud;

    // Transfer engine: the shifter, one buffered byte and the pending ACK pulse. Times are
    // cycles remaining.
    int32_t shift_active;
    uint8_t shift_byte;
    int32_t shift_remaining;
    int32_t shift_ack_irq_en;
    int32_t tx_buffered;
    uint8_t tx_buffer;
    int32_t tx_buffer_ack_irq_en;
    int32_t pending_ack;
    int32_t ack_remaining;
    int32_t pending_ack_irq_en;
    int32_t ack_visible_reads;  // status reads left before the ACK bit drops
    int32_t bus_owner;
    int32_t bus_byte_index;
    int32_t timing_active;  // a shift or ACK is pending
    // Interrupt countdown in port accesses, only ever armed by a restored snapshot.
    int32_t irq_pending;
    int32_t irq_countdown;

    int32_t active_device;
    int32_t selected_slot;
    uint8_t device_acked;  // the device acknowledged the byte just exchanged

    uint32_t seq;  // bytes exchanged
    // The last exchange, kept for the snapshot and interrupt records.
    uint8_t last_source;  // 1 card, 2 controller
    uint8_t last_port;
    uint8_t last_ack_delay;
    uint8_t last_card_state;
    uint32_t last_seq;

    uint64_t accesses;
    uint64_t tx_writes;
    uint64_t tx_gated;
    uint64_t advance_called;
    uint64_t advance_with_work;
};

struct Pad {
    uint16_t buttons;  // active low
    uint8_t stick[4];  // LX, LY, RX, RY
    uint8_t negcon[3];
    uint8_t type;
    uint8_t analog_device;  // type taken when the game switches analog mode on
    uint8_t in_config;
    uint8_t locked;
    uint8_t supports_config;
    int8_t type_req;  // deferred host request, -1 none
    uint8_t rumble_map[6];  // poll parameter byte -> motor: 0 small, 1 large, 0xFF none
    uint8_t rumble_small;
    uint8_t rumble_large;
    int8_t jog_last_steering;
    uint8_t jog_motor_command;
    uint8_t jog_motor_strength;
};

constexpr int kPadResponseBytes = 34;

struct PadTransfer {
    int32_t state;  // 0 address byte, 1 command byte, 2 response
    uint8_t cmd;
    uint8_t response[kPadResponseBytes];
    uint8_t len;
    uint8_t idx;  // next response byte
    int32_t active_logical;  // port of the transfer, -1 none
};

struct Pads {
    Pad port[2];
    uint8_t connected;  // bit per port
    PadTransfer xfer;
    uint8_t legacy_cfg;
    uint8_t multitap_analog;
};

// One memory-card command; a slot's saved record keeps its status flag between selections and a
// command that a controller exchange interrupted.
struct CardCommand {
    int32_t state;  // 0 idle, 1..22 protocol steps
    uint8_t cmd;  // 'R' read, 'W' write, 'S' identify
    uint16_t sector;
    uint8_t sector_msb;
    uint8_t sector_lsb;
    uint8_t data[128];
    int32_t data_idx;
    uint8_t checksum;  // read: the checksum sent; write: the final status byte
    uint8_t flag;  // status flag byte answered to the command letter
};

struct CardProtocol {
    CardCommand live;
    int32_t slot;  // card of the live command
    CardCommand saved[2];

    // Frame-present hold: the byte count and guest cycle when the hold was armed.
    int32_t hold_armed;
    uint32_t hold_seq;
    uint64_t hold_cycle;

    uint64_t probes;
    uint64_t probes_acked;
    uint64_t commands;
    uint64_t reads;
    uint64_t reads_completed;
    uint64_t aborts;
    int32_t abort_state;  // state and control register at the last abort
    uint16_t abort_ctrl;
    int32_t max_state;
    uint32_t last_probe_func;  // guest function of the last card probe
};

// Pacing counters of the transfer engine, for diagnostics only.
struct PaceCounters {
    uint64_t buffered;          // bytes written while the shifter was busy
    uint64_t dropped;           // bytes written while a byte already waited
    uint64_t promoted;          // buffered bytes that entered the shifter
    uint64_t promoted_in_card;  // of those, during a card selection
    uint64_t pad_in_card_data;  // controller bytes while a card command sends read data
    uint16_t last_ctrl_on_tx;
};

extern Port g_port;
extern PaceCounters g_pace;
extern Pads g_pads;
extern CardProtocol g_card;

inline bool valid_port(int port) { return port == 0 || port == 1; }

// Every device step answers in the data register with TX ready, RX waiting and TX idle; an
// acknowledging device also raises the ACK line.
inline void device_answer(uint8_t byte, bool ack)
{
    g_port.rx_data = byte;
    g_port.stat |= kStatTxReady | kStatRxWaiting | kStatTxIdle;
    if (ack) {
        g_port.stat |= kStatAck;
        g_port.device_acked = 1;
    }
}

// Transfer engine (transfer.cpp).
void engine_clear();
void engine_tx_write(uint8_t byte);
// Runs the shifter and the ACK pulse through a budget of cycles.
void engine_walk(int64_t budget);

// Device router (router.cpp): one exchanged byte to the selected device.
void process_byte(uint8_t byte);

// Controllers (pad_protocol.cpp, pad_host.cpp).
void pads_init();
void pad_transfer_idle();
void pad_process_byte(uint8_t byte);
void pad_change_type(int port, uint8_t type);

// Memory-card protocol (card_protocol.cpp).
void card_init();
// A card command is between its first and last byte.
bool card_busy();
int32_t card_state();
// One byte to the live command (the card is the active device).
void card_process_byte(uint8_t byte);
// An address byte from the idle router: the slot's saved record is loaded and a command starts.
void card_start_command(int slot, uint8_t byte);
// A controller address byte from the idle router: a live command is saved for its slot.
void card_suspend_for_pad();
// Any other byte from the idle router: resumes the command saved for the slot; false when none
// (nothing answered).
bool card_resume(int slot, uint8_t byte);
// Select falling: the card's flag byte is kept when it was the active device; every command,
// live or saved, ends.
void card_end_selection(bool card_was_active);
// Control bit 6: every command ends.
void card_port_reset();

// Diagnostics (diagnostics.cpp): recording only, nothing here changes the port.
void diag_reset();
struct ByteBefore {
    uint8_t card_state;
    uint8_t device;
    uint64_t aborts;
};
ByteBefore diag_byte_begin();
void diag_byte_end(uint8_t tx, const ByteBefore& before);
void diag_tx_write(uint8_t byte);
void diag_data_read(uint8_t byte);
// An immediate-mode exchange and whether it scheduled an ACK interrupt.
void diag_immediate(uint16_t stat_before, bool device_acked, bool scheduled);
// Raises interrupt line 7 (detail 0 ACK, 1 restored countdown) and records it.
void raise_port_irq(uint32_t detail);
// Card transactions: a command's bytes from its address byte (or resumption) to its end.
bool diag_card_txn_open();
void diag_card_open(int slot);
void diag_card_byte(uint8_t sent, int32_t state_before);
void diag_card_close(uint8_t reason);
void diag_card_read_done();

}  // namespace sio
