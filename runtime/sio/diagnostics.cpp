// Diagnostics of serial port 0: the byte trace, the interrupt ring, card transactions, the card
// hand-off ring, the read summary, the watch on where read card data lands, the immediate-mode ACK
// audit and the port's counters. Rings are static and indexed by sequence number, so recording
// never allocates; a reset only rewinds the sequences.
#include "psx/sio_diag.h"

#include "psx/cpu_state.h"
#include "psx/cycles.h"
#include "psx/event_ring.h"
#include "psx/interrupts.h"
#include "psx/memory.h"
#include "psx/sio.h"
#include "sio_state.h"
#include "psx/zeroed_table.h"

#include <algorithm>
#include <cstring>

// The getters below hand out these records as raw arrays, so a changed layout reaches their
// readers directly.
static_assert(sizeof(SioTraceEntry) == 28);
static_assert(sizeof(SioIrqEntry) == 40);
static_assert(sizeof(SioCardTxn) == 544);
static_assert(sizeof(SioHandoffEntry) == 32);
static_assert(sizeof(CardReadSummary) == 56);
static_assert(sizeof(CardDataWrite) == 40);

namespace sio {

PaceCounters g_pace;

namespace {

constexpr uint8_t kEventDevice = 28;  // the port's device number in the event ring
constexpr uint32_t kWatchedRamByte = 0x7514;
constexpr uint8_t kCardAddress = 0x81;
constexpr uint32_t kImaskIrqBit = 1u << kIrqLine;
// These two repeat kReadData and kReadEnd from the card protocol's private state list and must
// change together with them, as must the bare state numbers in diag_card_byte.
constexpr int32_t kCardReadData = 10;
constexpr int32_t kCardReadEnd = 12;

// Slots are picked with sequence & (size - 1), which equals a modulo just for powers of two, so
// every ring size has to be one.
SioTraceEntry (&s_trace)[SIO_TRACE_ENTRIES] = psx_zeroed_table<SioTraceEntry, SIO_TRACE_ENTRIES>("s_trace");

SioIrqEntry (&s_irq)[SIO_IRQ_RING_ENTRIES] = psx_zeroed_table<SioIrqEntry, SIO_IRQ_RING_ENTRIES>("s_irq");
uint32_t s_irq_seq;

SioCardTxn (&s_txns)[SIO_CARD_TXN_ENTRIES] = psx_zeroed_table<SioCardTxn, SIO_CARD_TXN_ENTRIES>("s_txns");
// Counts closed transactions. The open one lives in s_txn_live and enters the ring when it closes.
uint32_t s_txn_count;
int s_txn_open;
SioCardTxn s_txn_live;

SioHandoffEntry s_handoff[SIO_CARD_HANDOFF_ENTRIES];
uint32_t s_handoff_count;
int s_handoff_armed;

// Unlike the rings, this table keeps the first reads after a reset and stops storing when it is
// full.
CardReadSummary s_reads[CARD_READ_SUMMARY_ENTRIES];
uint32_t s_reads_used;
uint64_t s_reads_seq;

CardDataWrite s_writes[CARD_DATA_WRITE_ENTRIES];
uint64_t s_writes_seq;
// A one-shot watch for a card byte the CPU has just read: diag_data_read arms it, and the next RAM
// store with the same low byte uses it up.
struct DataWatch {
    int armed;
    uint8_t byte;
    uint16_t state;
    uint8_t idx;
    uint8_t slot;
} s_watch;

// An armed watch sees every RAM store (the memory bus asks the flag first).
void watch_set(const DataWatch& w)
{
    // The armed field and the global flag bit have to agree, or the bus would skip the check or
    // keep making it for nothing. The mask preserves the bits of other watchers.
    s_watch = w;
    g_psx_ram_store_watchers = (g_psx_ram_store_watchers & ~PSX_RAM_WATCH_CARD) | (w.armed ? PSX_RAM_WATCH_CARD : 0);
}

// Index 0 is the card, 1 the pad and 2 any other device state, as chosen in diag_immediate.
SioArmAudit s_audit[3];

uint8_t ram_7514()
{
    const uint8_t* ram = memory_ram_view();
    return ram ? ram[kWatchedRamByte] : 0;
}

uint8_t saved_state(int slot) { return uint8_t(g_card.saved[slot].state); }

void handoff_record(uint8_t kind, uint8_t byte)
{
    // The count runs on past the ring size, so it gives the total recorded as well as the next
    // slot.
    SioHandoffEntry& h = s_handoff[s_handoff_count++ & (SIO_CARD_HANDOFF_ENTRIES - 1)];
    h.kind = kind;
    h.byte = byte;
    h.imask = uint16_t(i_mask & 0x7FF);
    h.store_pc = g_debug_last_store_pc;
    h.func = g_debug_current_func_addr;
    h.ctrl = g_port.ctrl;
    h.stat = g_port.stat;
    h.card_state = uint32_t(card_state());
    h.cycle = psx_get_cycle_count();
}

bool is_card_byte(uint8_t b) { return b == kCardAddress || b == 'R' || b == 'S' || b == 'W'; }

bool card_involved() { return g_port.last_source == 1 || g_port.active_device == kDeviceCard || card_busy(); }

// Looks at the parked commands as well as the live one, because a card read is parked while the
// pad uses the port and the live state is idle then.
bool card_read_data_flowing()
{
    auto flowing = [](int32_t s) { return s >= kCardReadData && s <= kCardReadEnd; };
    return flowing(g_card.live.state) || flowing(g_card.saved[0].state) || flowing(g_card.saved[1].state);
}

}  // namespace

// Old ring entries stay in memory, so readers must go by the counts. The byte trace follows
// g_port.seq, which is not rewound here, and the audit is cleared outright because it has no
// sequence.
void diag_reset()
{
    g_pace = PaceCounters{};
    s_irq_seq = 0;
    s_txn_count = 0;
    s_txn_open = 0;
    s_txn_live = SioCardTxn{};
    s_handoff_count = 0;
    s_handoff_armed = 0;
    s_reads_used = 0;
    s_reads_seq = 0;
    s_writes_seq = 0;
    // Goes through watch_set so that the bus flag drops along with the armed field.
    watch_set(DataWatch{});
    std::memset(s_audit, 0, sizeof s_audit);
}

// Taken before a byte is processed and handed to diag_byte_end afterwards, which pairs it with the
// state the byte left behind.
ByteBefore diag_byte_begin() { return {uint8_t(card_state()), uint8_t(g_port.active_device), g_card.aborts}; }

void diag_byte_end(uint8_t tx, const ByteBefore& before)
{
    SioTraceEntry& t = s_trace[g_port.seq & (SIO_TRACE_ENTRIES - 1)];
    t.seq = g_port.seq;
    t.tx = tx;
    t.rx = g_port.rx_data;
    t.card_state_before = before.card_state;
    t.card_state_after = uint8_t(card_state());
    t.device_before = before.device;
    t.device_after = uint8_t(g_port.active_device);
    t.ctrl = g_port.ctrl;
    t.func = g_debug_current_func_addr;
    // The abort counter is compared because the state alone cannot tell: a command that finishes
    // normally also returns to idle.
    t.card_aborted = g_card.aborts != before.aborts ? 1 : 0;
    // The field holds 8 bits, so a countdown of 300 is stored as 255 and a negative one as 0.
    t.countdown = uint8_t(std::clamp(g_port.irq_countdown, 0, 255));
    t.in_exception = psx_get_in_exception() ? 1 : 0;
    t.ram_7514 = ram_7514();
    t.sr = memory_get_sr();
    t.saved_state[0] = saved_state(0);
    t.saved_state[1] = saved_state(1);
    if (g_port.active_device == kDevicePad && card_read_data_flowing())
        ++g_pace.pad_in_card_data;
}

void diag_tx_write(uint8_t byte)
{
    g_pace.last_ctrl_on_tx = g_port.ctrl;
    // Arming comes before the test below, so the address byte that arms the ring is also its first
    // entry. The ring then stays armed until diag_reset.
    if (byte == kCardAddress && (g_port.ctrl & kCtrlSelect))
        s_handoff_armed = 1;
    if (s_handoff_armed && is_card_byte(byte))
        handoff_record(SIO_HANDOFF_CARD_BYTE, byte);
}

void diag_data_read(uint8_t byte)
{
    const int32_t s = g_card.live.state;
    if (g_port.active_device != kDeviceCard || s < kCardReadData || s > kCardReadEnd)
        return;
    // The protocol advances as it answers, so state and index describe the next step: once the
    // first data byte is answered they are 10 and 1. A new read replaces a watch that is still
    // armed.
    watch_set({1, byte, uint16_t(s), uint8_t(g_card.live.data_idx), uint8_t(g_card.slot)});
}

// Sorts each immediate-mode exchange by its outcome: acknowledged with an interrupt scheduled,
// acknowledged without one, or not acknowledged by the device.
void diag_immediate(uint16_t stat_before, bool device_acked, bool scheduled)
{
    const int which = g_port.active_device == kDeviceCard ? 0 : g_port.active_device == kDevicePad ? 1 : 2;
    SioArmAudit& a = s_audit[which];
    ++a.exchanges;
    if (scheduled) {
        ++a.ack_scheduled;
        event_ring_record_aux(EVENT_ENQ, kEventDevice, uint32_t(kImmediateAckCycles));
    }
    if (!device_acked)
        ++a.no_device_ack;
    else if (!scheduled)
        ++a.ack_irq_disabled;
    a.last_ctrl = g_port.ctrl;
    a.last_stat_before = stat_before;
    a.last_stat_after = g_port.stat;
    a.last_countdown = uint32_t(g_port.irq_countdown);
}

// Raises the real interrupt as well as recording it, so it is not optional bookkeeping.
void raise_port_irq(uint32_t detail)
{
    // Read before the raise, so the entry can show whether the line was already pending.
    const uint32_t before = i_stat;
    psx_irq_raise(kIrqLine, detail);
    event_ring_record_aux(EVENT_DEQ, kEventDevice, detail);
    const uint32_t seq = s_irq_seq++;
    SioIrqEntry& r = s_irq[seq & (SIO_IRQ_RING_ENTRIES - 1)];
    r.seq = seq;
    // Byte number, card state, source, port and delay come from the port's last_ fields, while
    // device and control are those at the moment of the raise.
    r.byte_seq = g_port.last_seq;
    r.istat_before = before;
    r.istat_after = i_stat;
    r.card_state = g_port.last_card_state;
    r.device = uint32_t(g_port.active_device);
    r.ctrl = g_port.ctrl;
    r.func = g_debug_current_func_addr;
    r.ram_7514 = ram_7514();
    r.source = g_port.last_source;
    r.port = g_port.last_port;
    r.ack_delay = g_port.last_ack_delay;
    if (s_handoff_armed && card_involved())
        handoff_record(SIO_HANDOFF_CARD_IRQ, 0);
}

bool diag_card_txn_open() { return s_txn_open != 0; }

// A transaction still open is closed first and gets its own ring entry. The new one takes the
// number of closed transactions, which also decides its slot later.
void diag_card_open(int slot)
{
    if (s_txn_open)
        diag_card_close(SIO_TXN_DROPPED_BY_ADDRESS);
    s_txn_live = SioCardTxn{};
    s_txn_live.number = s_txn_count;
    s_txn_live.seq_open = g_port.seq;
    s_txn_live.seq_last = g_port.seq;
    s_txn_live.func_open = g_debug_current_func_addr;
    s_txn_live.slot = uint8_t(slot);
    // Minus one stands for a sector not yet known, since 0 is a real sector number.
    s_txn_live.sector = -1;
    s_txn_open = 1;
}

void diag_card_byte(uint8_t sent, int32_t state_before)
{
    if (!s_txn_open)
        return;
    SioCardTxn& t = s_txn_live;
    // Bytes beyond the buffer are counted but not stored, so length can exceed SIO_CARD_TXN_BYTES
    // and a reader has to limit its loop. The count itself stops at 65535.
    if (t.length < SIO_CARD_TXN_BYTES) {
        t.sent[t.length] = sent;
        t.answered[t.length] = g_port.rx_data;
    }
    if (t.length < UINT16_MAX)
        ++t.length;
    t.seq_last = g_port.seq;
    if (state_before == 0 && sent == kCardAddress && g_port.device_acked)
        ++t.acked_address_bytes;
    // State 1 waits for the command letter. A letter the card rejects sends it back to 0, so
    // command stays 0 for that transaction.
    if (state_before == 1 && !t.command && g_card.live.state != 0)
        t.command = sent;
    // This runs after the protocol step, and states 6 to 18 are reached once both sector bytes are
    // in. The identify states begin at 19, so such a transaction keeps -1.
    const int32_t s = g_card.live.state;
    if (t.sector < 0 && s >= 6 && s <= 18)
        t.sector = int16_t(g_card.live.sector);
}

// Does nothing when no transaction is open, so the protocol can call it on every deselect or port
// reset without checking first.
void diag_card_close(uint8_t reason)
{
    if (!s_txn_open)
        return;
    SioCardTxn& t = s_txn_live;
    t.func_close = g_debug_current_func_addr;
    t.state_close = uint8_t(card_state());
    t.reason = reason;
    s_txns[s_txn_count++ & (SIO_CARD_TXN_ENTRIES - 1)] = t;
    s_txn_open = 0;
    // A read the guest gave up on right after its command letter: the moment a game hands the
    // port from the card back to its controller code.
    if (reason == SIO_TXN_ENDED_OTHERWISE && t.length == 3 && t.sent[0] == kCardAddress && t.sent[1] == 'R') {
        // The three bytes are the address, the letter and one more. Arming here records the
        // hand-back even if no address byte had armed the ring, and lets the mask changes that
        // follow be logged too.
        s_handoff_armed = 1;
        handoff_record(SIO_HANDOFF_READ_ABANDONED, 'R');
    }
}

// Runs while the final status byte is being answered, when the live command still holds sector,
// data and checksum. The sequence counts every completed read, including those that no longer fit
// the table.
void diag_card_read_done()
{
    const uint64_t seq = ++s_reads_seq;
    if (s_reads_used >= CARD_READ_SUMMARY_ENTRIES)
        return;
    const CardCommand& c = g_card.live;
    CardReadSummary& r = s_reads[s_reads_used++];
    r = CardReadSummary{};
    r.seq = seq;
    r.cycle = psx_get_cycle_count();
    r.func = g_debug_current_func_addr;
    r.store_pc = g_debug_last_store_pc;
    r.sector = c.sector;
    r.slot = uint8_t(g_card.slot);
    r.command = c.cmd;
    r.checksum = c.checksum;
    // The index is 128 after a full sector, which still fits in 8 bits.
    r.data_idx = uint8_t(c.data_idx);
    std::memcpy(r.data, c.data, sizeof r.data);
}

}  // namespace sio

using namespace sio;

extern "C" void sio_card_handoff_on_imask(uint32_t old_mask, uint32_t new_mask)
{
    // The exclusive or keeps just the bits that changed, so a mask write that leaves the port's
    // bit alone is not recorded. A bit going from 0 to 1 is logged as unmasked.
    if (!s_handoff_armed || !((old_mask ^ new_mask) & kImaskIrqBit))
        return;
    handoff_record((new_mask & kImaskIrqBit) ? SIO_HANDOFF_UNMASKED : SIO_HANDOFF_MASKED, 0);
}

extern "C" void card_data_writes_check(uint32_t ram_offset, uint32_t value, uint8_t width)
{
    // Just the low byte is compared, so a store of 0x1234 matches a watched 0x34. A match shows an
    // equal value, not that the value came from the card.
    if (!s_watch.armed || uint8_t(value) != s_watch.byte)
        return;
    const uint64_t seq = s_writes_seq++;
    CardDataWrite& w = s_writes[seq & (CARD_DATA_WRITE_ENTRIES - 1)];
    w.seq = seq;
    w.cycle = psx_get_cycle_count();
    w.addr = ram_offset;
    w.store_pc = g_debug_last_store_pc;
    w.func = g_debug_current_func_addr;
    w.value = value;
    w.armed_state = s_watch.state;
    w.armed_idx = s_watch.idx;
    w.width = width;
    w.slot = s_watch.slot;
    // One store per armed byte is logged. Clearing the flag as well stops the bus from calling
    // here until the next card byte is read.
    s_watch.armed = 0;
    g_psx_ram_store_watchers &= ~PSX_RAM_WATCH_CARD;
}

extern "C" uint32_t sio_get_trace(const SioTraceEntry** ring, uint32_t* index)
{
    if (ring)
        *ring = s_trace;
    if (index)
        *index = (g_port.seq + 1) & (SIO_TRACE_ENTRIES - 1);
    return g_port.seq;
}

extern "C" uint32_t sio_get_irq_ring(const SioIrqEntry** ring, uint32_t* index)
{
    if (ring)
        *ring = s_irq;
    if (index)
        *index = s_irq_seq & (SIO_IRQ_RING_ENTRIES - 1);
    return s_irq_seq;
}

extern "C" uint32_t sio_get_card_txns(const SioCardTxn** records, uint32_t* index, int* open)
{
    if (records)
        *records = s_txns;
    if (index)
        *index = s_txn_count & (SIO_CARD_TXN_ENTRIES - 1);
    if (open)
        *open = s_txn_open;
    return s_txn_count;
}

// The pointer leads to the record still being filled, so its contents change with each byte. After
// the close this returns null and the finished copy is in the ring.
extern "C" const SioCardTxn* sio_get_card_txn_live(void) { return s_txn_open ? &s_txn_live : nullptr; }

extern "C" const SioHandoffEntry* sio_get_card_handoff(uint32_t* index, uint32_t* count)
{
    if (index)
        *index = s_handoff_count & (SIO_CARD_HANDOFF_ENTRIES - 1);
    if (count)
        *count = s_handoff_count;
    return s_handoff;
}

extern "C" uint32_t sio_card_handoff_cap(void) { return SIO_CARD_HANDOFF_ENTRIES; }
extern "C" int sio_card_handoff_armed(void) { return s_handoff_armed; }

extern "C" uint32_t card_read_summary_get(const CardReadSummary** ring)
{
    if (ring)
        *ring = s_reads;
    return s_reads_used;
}

extern "C" void card_read_summary_reset(void)
{
    std::memset(s_reads, 0, sizeof s_reads);
    s_reads_used = 0;
    s_reads_seq = 0;
}

extern "C" void card_read_summary_set_dest(int32_t dest)
{
    // The destination goes to the newest stored summary, so it has to be set after that read has
    // completed. With nothing stored the call has no effect.
    if (s_reads_used)
        s_reads[s_reads_used - 1].dest = dest;
}

extern "C" uint32_t card_data_writes_get(const CardDataWrite** ring, uint64_t* seq, uint32_t* head)
{
    if (ring)
        *ring = s_writes;
    if (seq)
        *seq = s_writes_seq;
    if (head)
        *head = uint32_t(s_writes_seq & (CARD_DATA_WRITE_ENTRIES - 1));
    // The sequence keeps growing, so the number of valid entries is capped at the ring size. Three
    // writes past a full ring, head is 3 and the whole ring is valid.
    return uint32_t(std::min<uint64_t>(s_writes_seq, CARD_DATA_WRITE_ENTRIES));
}

extern "C" void card_data_writes_reset(void)
{
    std::memset(s_writes, 0, sizeof s_writes);
    s_writes_seq = 0;
    // Also disarms the watch, so a byte read before the reset cannot produce an entry after it.
    watch_set(DataWatch{});
}

extern "C" void sio_get_card_arm_audit(SioArmAudit out[3])
{
    if (out)
        std::memcpy(out, s_audit, sizeof s_audit);
}

extern "C" uint32_t sio_get_card_arm_countdown_after(void) { return s_audit[0].last_countdown; }

// These counters belong to the card state: card_init clears them and diag_reset leaves them alone.
extern "C" uint64_t sio_get_mc_probe_count(void) { return g_card.probes; }
extern "C" uint64_t sio_get_mc_ack_count(void) { return g_card.probes_acked; }
extern "C" uint64_t sio_get_mc_cmd_count(void) { return g_card.commands; }
extern "C" uint64_t sio_get_mc_read_count(void) { return g_card.reads; }
extern "C" uint64_t sio_get_mc_read_done(void) { return g_card.reads_completed; }
extern "C" uint32_t sio_get_mc_last_caller(void) { return g_card.last_probe_func; }
extern "C" uint64_t sio_get_mc_abort_count(void) { return g_card.aborts; }
extern "C" int32_t sio_get_mc_abort_state(void) { return g_card.abort_state; }
extern "C" uint16_t sio_get_mc_abort_ctrl(void) { return g_card.abort_ctrl; }
extern "C" int32_t sio_get_mc_max_state(void) { return g_card.max_state; }
extern "C" uint64_t sio_get_tx_writes(void) { return g_port.tx_writes; }
extern "C" uint64_t sio_get_tx_gated(void) { return g_port.tx_gated; }
extern "C" uint16_t sio_get_last_ctrl_on_tx(void) { return g_pace.last_ctrl_on_tx; }

extern "C" uint16_t sio_peek_stat(void) { return g_port.stat; }
extern "C" uint16_t sio_peek_ctrl(void) { return g_port.ctrl; }
extern "C" uint8_t sio_peek_rx_data(void) { return g_port.rx_data; }
extern "C" int32_t sio_peek_ack_visible_reads(void) { return g_port.ack_visible_reads; }

extern "C" void sio_get_freeze_diag(int32_t* pending, int32_t* countdown, uint16_t* status, uint16_t* control,
                                    int* card_active)
{
    if (pending)
        *pending = g_port.irq_pending;
    if (countdown)
        *countdown = g_port.irq_countdown;
    if (status)
        *status = g_port.stat;
    if (control)
        *control = g_port.ctrl;
    // Counts a parked command as active too, not just the live one.
    if (card_active)
        *card_active = sio_card_protocol_active();
}

extern "C" void sio_get_pace_state(uint64_t out[16])
{
    if (!out)
        return;
    // Readers depend on the position of each value. The remaining counts pass through int64_t to
    // keep their sign, so -1 reads back as -1 from a signed 64-bit view.
    const uint64_t v[16] = {1,
                            64,
                            uint64_t(g_port.shift_active),
                            uint64_t(int64_t(g_port.shift_remaining)),
                            uint64_t(g_port.tx_buffered),
                            uint64_t(g_port.pending_ack),
                            uint64_t(int64_t(g_port.ack_remaining)),
                            uint64_t(g_port.bus_owner),
                            uint64_t(g_port.bus_byte_index),
                            g_pace.buffered,
                            g_pace.dropped,
                            0,
                            g_pace.promoted,
                            g_pace.promoted_in_card,
                            g_pace.pad_in_card_data,
                            0};
    std::memcpy(out, v, sizeof v);
}

extern "C" void sio_get_burst_stats(uint8_t out[80])
{
    if (out)
        std::memset(out, 0, 80);
}
