// Diagnostics of serial port 0: what the guest's controller and memory-card traffic did, kept after
// the fact for the debug server and the freeze watchdog. Written on the emulation thread with plain
// stores; readers elsewhere accept torn values. Nothing in the emulation reads any of it.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SIO_TRACE_ENTRIES 1048576u
#define SIO_IRQ_RING_ENTRIES 1048576u
#define SIO_CARD_TXN_ENTRIES 65536u
#define SIO_CARD_TXN_BYTES 256u
#define SIO_CARD_HANDOFF_ENTRIES 256u
#define CARD_READ_SUMMARY_ENTRIES 32u
#define CARD_DATA_WRITE_ENTRIES 4096u

// One exchanged byte.
typedef struct SioTraceEntry {
    uint32_t seq;
    uint8_t tx;
    uint8_t rx;
    uint8_t card_state_before;
    uint8_t card_state_after;
    uint8_t device_before;
    uint8_t device_after;
    uint16_t ctrl;
    uint32_t func;
    uint8_t card_aborted;  // the exchange cut a card command short
    uint8_t countdown;     // restored interrupt countdown, capped at 255
    uint8_t in_exception;
    uint8_t ram_7514;
    uint32_t sr;
    uint8_t saved_state[2];
} SioTraceEntry;

// One raise of interrupt line 7.
typedef struct SioIrqEntry {
    uint32_t seq;
    uint32_t byte_seq;
    uint32_t istat_before;
    uint32_t istat_after;
    uint32_t card_state;
    uint32_t device;
    uint32_t ctrl;
    uint32_t func;
    uint32_t ram_7514;
    uint8_t source;  // 1 card, 2 controller
    uint8_t port;
    uint8_t ack_delay;
} SioIrqEntry;

// Why a card transaction closed.
enum {
    SIO_TXN_COMPLETED = 1,
    SIO_TXN_DROPPED_BY_ADDRESS = 2,
    SIO_TXN_PORT_RESET = 3,
    SIO_TXN_WRONG_SLOT = 4,
    SIO_TXN_UNKNOWN_COMMAND = 5,
    SIO_TXN_ENDED_OTHERWISE = 6,
};

// One card command from its address byte (or resumption) to its end.
typedef struct SioCardTxn {
    uint32_t number;
    uint32_t seq_open;
    uint32_t seq_last;
    uint32_t func_open;
    uint32_t func_close;
    uint8_t slot;
    uint8_t command;
    int16_t sector;  // -1 until the sector is known
    uint16_t acked_address_bytes;
    uint8_t state_close;
    uint8_t reason;
    uint16_t length;  // counts on past the bytes kept
    uint8_t sent[SIO_CARD_TXN_BYTES];
    uint8_t answered[SIO_CARD_TXN_BYTES];
} SioCardTxn;

enum {
    SIO_HANDOFF_READ_ABANDONED = 1,
    SIO_HANDOFF_UNMASKED = 2,
    SIO_HANDOFF_MASKED = 3,
    SIO_HANDOFF_CARD_BYTE = 4,
    SIO_HANDOFF_CARD_IRQ = 5,
};

typedef struct SioHandoffEntry {
    uint8_t kind;
    uint8_t byte;
    uint16_t imask;
    uint32_t store_pc;
    uint32_t func;
    uint32_t ctrl;
    uint32_t stat;
    uint32_t card_state;
    uint64_t cycle;
} SioHandoffEntry;

typedef struct CardReadSummary {
    uint64_t seq;
    uint64_t cycle;
    uint32_t func;
    uint32_t store_pc;
    uint16_t sector;
    uint8_t slot;
    uint8_t command;
    uint8_t checksum;
    uint8_t data_idx;
    uint8_t spare[2];
    int32_t dest;
    uint8_t data[16];
    uint8_t spare2[4];
} CardReadSummary;

typedef struct CardDataWrite {
    uint64_t seq;
    uint64_t cycle;
    uint32_t addr;
    uint32_t store_pc;
    uint32_t func;
    uint32_t value;
    uint16_t armed_state;
    uint8_t armed_idx;
    uint8_t width;
    uint8_t slot;
} CardDataWrite;

// Immediate-mode exchanges by the device active after them (card, controller, none).
typedef struct SioArmAudit {
    uint64_t exchanges;
    uint64_t ack_scheduled;
    uint64_t no_device_ack;
    uint64_t ack_irq_disabled;
    uint32_t last_ctrl;
    uint32_t last_stat_before;
    uint32_t last_stat_after;
    uint32_t last_countdown;
} SioArmAudit;

// The byte sequence; the ring and its next index.
uint32_t sio_get_trace(const SioTraceEntry** ring, uint32_t* index);
uint32_t sio_get_irq_ring(const SioIrqEntry** ring, uint32_t* index);
// Transactions closed so far; the ring, its next index and whether one is open.
uint32_t sio_get_card_txns(const SioCardTxn** records, uint32_t* index, int* open);
const SioCardTxn* sio_get_card_txn_live(void);
const SioHandoffEntry* sio_get_card_handoff(uint32_t* index, uint32_t* count);
uint32_t sio_card_handoff_cap(void);
int sio_card_handoff_armed(void);

uint32_t card_read_summary_get(const CardReadSummary** ring);
void card_read_summary_reset(void);
// Where the guest put the newest summarised read.
void card_read_summary_set_dest(int32_t dest);
// Entries available (at most 4096).
uint32_t card_data_writes_get(const CardDataWrite** ring, uint64_t* seq, uint32_t* head);
void card_data_writes_reset(void);

void sio_get_card_arm_audit(SioArmAudit out[3]);
uint32_t sio_get_card_arm_countdown_after(void);

uint64_t sio_get_mc_probe_count(void);
uint64_t sio_get_mc_ack_count(void);
uint64_t sio_get_mc_cmd_count(void);
uint64_t sio_get_mc_read_count(void);
uint64_t sio_get_mc_read_done(void);
uint32_t sio_get_mc_last_caller(void);
uint64_t sio_get_mc_abort_count(void);
int32_t sio_get_mc_abort_state(void);
uint16_t sio_get_mc_abort_ctrl(void);
int32_t sio_get_mc_max_state(void);
uint64_t sio_get_tx_writes(void);
uint64_t sio_get_tx_gated(void);
uint16_t sio_get_last_ctrl_on_tx(void);

uint16_t sio_peek_stat(void);
uint16_t sio_peek_ctrl(void);
uint8_t sio_peek_rx_data(void);
int32_t sio_peek_ack_visible_reads(void);
void sio_get_freeze_diag(int32_t* pending, int32_t* countdown, uint16_t* status, uint16_t* control, int* card_active);
// 1, 64, shift active, shift remaining, byte buffered, ACK pending, ACK remaining, bus owner, byte
// index, bytes buffered, bytes dropped, 0, buffered bytes promoted, promoted during a card selection,
// controller bytes during card read data, 0.
void sio_get_pace_state(uint64_t out[16]);
void sio_get_burst_stats(uint8_t out[80]);

#ifdef __cplusplus
}
#endif
