// Serial port 0 (0x1F801040-0x1F80105F): the pads and memory cards. A byte written to the data
// register spends 1,088 cycles in the shifter; a device that acknowledges it pulses ACK 170 cycles
// later, which raises interrupt line 7 when control bit 12 is set. Up to two controllers (digital,
// analog, JogCon, NeGcon) answer from the host's pad state, and up to two memory cards from their
// images (psx/memcard.h).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Device types of a controller port.
#define SIO_PAD_DIGITAL 0
#define SIO_PAD_ANALOG 1
#define SIO_PAD_JOGCON 2
#define SIO_PAD_NEGCON 3

// ---- Guest side ----

// Reset state of the whole port: registers, transfer engine, controllers (none connected) and
// the card protocol. Host settings (legacy configuration answers, multitap analog) are kept.
void sio_init(void);
uint32_t sio_read(uint32_t addr);
void sio_write(uint32_t addr, uint32_t value);
// Runs the transfer engine for `steps` cycles (0 = none), then steps the restored interrupt
// countdown once; 1 when that countdown raised the interrupt.
int32_t sio_tick(int32_t steps);
int32_t sio_tick_quantum(void);
// Elapsed guest cycles from device service; does no work while nothing is shifting or pending.
void sio_advance(uint32_t cycles);
// No shift or ACK is pending: sio_advance does no work.
int sio_nothing_in_flight(void);
// Whether reads of I_STAT are counting down to a port interrupt restored with a state.
int sio_istat_countdown_active(void);
// Cycles until the port's next event (shift done or ACK); ~0u when none or bit 7 of mask clear.
uint32_t sio_cycles_to_irq(uint32_t irq_mask);
// Bytes exchanged on the port since sio_init (all devices).
uint32_t sio_get_seq(void);
// Calls of sio_advance, and those that found the engine active.
uint64_t sio_get_advance_called(void);
uint64_t sio_get_advance_with_work(void);

// 1 while a memory-card command is under way or parked for its card.
int sio_card_protocol_active(void);
void sio_card_handoff_on_imask(uint32_t old_mask, uint32_t new_mask);
// 1 while the frame presenter should wait for a card command that keeps exchanging bytes; 0 once
// 5,644,800 guest cycles pass without one.
int sio_hold_present_for_card(void);
// Memory-card diagnostic: a guest store landing in the armed card data buffer.
void card_data_writes_check(uint32_t ram_offset, uint32_t value, uint8_t width);

// ---- Snapshot: one flat little-endian image of the whole transfer state ----

// Size of the image written (565). Images of 561, 557 and 541 bytes from older writers are read too.
uint32_t sio_snapshot_bytes(void);
// Writes sio_snapshot_bytes() bytes.
void sio_snapshot_write(uint8_t* out);
// 1 when the image is one the port could have written (accepted size, states and indexes in range).
int sio_snapshot_validate(const uint8_t* data, uint32_t length);
// 1 when restored; 0 when the image is refused, and then nothing changes.
int sio_snapshot_read(const uint8_t* data, uint32_t length);
// Ends of the registers, controller, memory-card, timer and whole-image sections (hashed apart).
void sio_snapshot_section_ends(uint32_t out[5]);

// ---- Host side: ports outside 0..1 are ignored by setters ----

void sio_set_pad_state(uint16_t buttons);  // port 0
void sio_set_pad_state_slot(int port, uint16_t buttons);
void sio_set_pad_sticks(int port, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry);
void sio_set_pad_negcon(int port, uint8_t a, uint8_t b, uint8_t c);
// Disconnecting also stops the motors.
void sio_set_pad_connected(int port, int on);
void sio_connect_pad(int port);
// Turning support off also leaves configuration mode and stops the motors.
void sio_set_pad_config_capable(int port, int on);
// Immediate type change (types above 3 count as digital); a JogCon is always configurable.
void sio_set_pad_type(int port, int type, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry);
void sio_set_pad_analog(int port, int on, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry);
// Deferred type change, applied at the start of the next transfer unless the game holds the pad in
// configuration mode or has locked its analog mode (a lock never blocks a change to or from NeGcon).
void sio_request_pad_type(int port, int type);
// Fixed answers to configuration commands, whatever the configuration mode.
void sio_set_legacy_cfg(int on);
int sio_get_legacy_cfg(void);

// No multitap: setters do nothing and getters answer 0, except the stored analog flag.
void sio_set_multitap(int on);
void sio_set_multitap_port(int on);
int sio_get_multitap(void);
int sio_get_multitap_port(void);
int sio_pad_on_multitap(int port);
void sio_set_multitap_analog(int on);
int sio_get_multitap_analog(void);

// Motor values last sent by the game; 0 unless the port is connected (the JogCon's only for a JogCon).
// Either pointer may be null. Return the small motor / the motor command.
uint8_t sio_get_pad_rumble(int port, uint8_t* small_motor, uint8_t* large_motor);
uint8_t sio_get_pad_jogcon_motor(int port, uint8_t* command, uint8_t* strength);

uint16_t sio_get_pad_buttons(void);  // port 0
uint16_t sio_get_pad_buttons_slot(int port);  // 0xFFFF for a bad port
int sio_get_pad_connected(int port);
int sio_get_pad_analog(int port);  // the device type
void sio_get_pad_sticks(int port, uint8_t out[4]);  // 0x80 each for a bad port
void sio_get_pad_negcon(int port, uint8_t out[3]);  // zeros for a bad port
int sio_get_pad_mode_locked(int port);

// The one state both netplay peers start a session from: two connected digital pads at rest,
// no transfer in progress.
void sio_netplay_canonicalize_session_pads(void);

#ifdef __cplusplus
}
#endif
