// Memory-card byte protocol on serial port 0: after the 0x81 address byte a card takes a command
// letter ('R' read, 'W' write, 'S' identify) and walks a fixed byte sequence, acknowledging every
// byte but the last. Sectors are 128 bytes of the card image; a written sector is published to the
// card file before the final status byte is answered, so 'G' means the data is on disk.
#include "psx/cpu_state.h"
#include "psx/cycles.h"
#include "psx/memcard.h"
#include "psx/sio.h"
#include "psx/sio_diag.h"
#include "sio_state.h"

#include <cstring>

namespace sio {

CardProtocol g_card;

namespace {

constexpr uint8_t kCardAddress = 0x81;
constexpr uint8_t kCmdRead = 'R';
constexpr uint8_t kCmdWrite = 'W';
constexpr uint8_t kCmdIdentify = 'S';
constexpr uint8_t kStatusGood = 'G';
constexpr uint8_t kStatusBad = 'N';
// A card reports this flag until its first completed write ("directory not yet read").
constexpr uint8_t kFlagFresh = 0x08;
// Sector numbers from 0x400 have no data: the MSB is above 3.
constexpr uint8_t kLastSectorMsb = 0x03;
// Without a single byte exchanged for this long, the presenter stops waiting for the card.
constexpr uint64_t kHoldTimeoutCycles = 5'644'800;

enum State : int32_t {
    kIdle = 0,
    kCommand = 1,
    kId1 = 2,
    kId2 = 3,
    kAddrMsb = 4,
    kAddrLsb = 5,
    kReadAck1 = 6,
    kReadAck2 = 7,
    kReadMsb = 8,
    kReadLsb = 9,
    kReadData = 10,
    kReadChecksum = 11,
    kReadEnd = 12,
    kWriteFirst = 13,
    kWriteData = 14,
    kWriteChecksum = 15,
    kWriteAck1 = 16,
    kWriteAck2 = 17,
    kWriteEnd = 18,
    kIdent1 = 19,
    kIdent2 = 20,
    kIdent3 = 21,
    kIdent4 = 22,
};

CardCommand& live = g_card.live;

uint8_t sector_checksum(const CardCommand& c)
{
    uint8_t x = uint8_t(c.sector_msb ^ c.sector_lsb);
    for (uint8_t b : c.data)
        x ^= b;
    return x;
}

bool sector_out_of_range() { return live.sector_msb > kLastSectorMsb; }

void answer(uint8_t byte, int32_t next)
{
    live.state = next;
    if (next > g_card.max_state)
        g_card.max_state = next;
    device_answer(byte, next != kIdle);
}

void count_abort(int32_t state)
{
    ++g_card.aborts;
    g_card.abort_state = state;
    g_card.abort_ctrl = g_port.ctrl;
}

void address_byte(uint8_t byte)
{
    if (byte != kCardAddress) {
        answer(0xFF, kIdle);
        return;
    }
    ++g_card.probes;
    g_card.last_probe_func = g_debug_current_func_addr;
    if (!memcard_is_present(g_port.selected_slot)) {
        answer(0xFF, kIdle);
        return;
    }
    ++g_card.probes_acked;
    g_card.slot = g_port.selected_slot;
    answer(0xFF, kCommand);
}

void command_byte(uint8_t byte)
{
    if (byte != kCmdRead && byte != kCmdWrite && byte != kCmdIdentify) {
        answer(0xFF, kIdle);
        return;
    }
    live.cmd = byte;
    ++g_card.commands;
    if (byte == kCmdRead)
        ++g_card.reads;
    answer(live.flag, kId1);
}

void sector_lsb_byte(uint8_t byte)
{
    live.sector_lsb = byte;
    live.sector = uint16_t(live.sector_msb << 8 | byte);
    live.data_idx = 0;
    if (live.cmd != kCmdRead) {
        answer(live.sector_msb, kWriteFirst);
        return;
    }
    if (sector_out_of_range())
        std::memset(live.data, 0xFF, sizeof live.data);
    else
        memcard_read_sector(g_card.slot, live.sector, live.data);  // a failed read keeps the buffer
    live.checksum = sector_checksum(live);
    answer(0x00, kReadAck1);
}

// The status byte of a write, decided when its checksum arrives: the sector is in the file by then.
uint8_t write_sector(uint8_t received_checksum)
{
    if (sector_out_of_range())
        return 0xFF;
    if (sector_checksum(live) != received_checksum)
        return kStatusBad;
    if (memcard_write_sector(g_card.slot, live.sector, live.data) != 0)
        return kStatusBad;
    memcard_flush(g_card.slot);
    return memcard_last_flush_result(g_card.slot) == MEMCARD_FLUSH_OK ? kStatusGood : kStatusBad;
}

void step(uint8_t byte)
{
    switch (live.state) {
    case kIdle:
        address_byte(byte);
        break;
    case kCommand:
        command_byte(byte);
        break;
    case kId1:
        answer(0x5A, kId2);
        break;
    case kId2:
        answer(0x5D, live.cmd == kCmdIdentify ? kIdent1 : kAddrMsb);
        break;
    case kAddrMsb:
        live.sector_msb = byte;
        answer(0x00, kAddrLsb);
        break;
    case kAddrLsb:
        sector_lsb_byte(byte);
        break;
    case kReadAck1:
        answer(0x5C, kReadAck2);
        break;
    case kReadAck2:
        answer(0x5D, kReadMsb);
        break;
    case kReadMsb:
        answer(live.sector_msb, kReadLsb);
        break;
    case kReadLsb:
        answer(live.sector_lsb, kReadData);
        break;
    case kReadData: {
        // The mask keeps a restored index inside the buffer.
        const uint8_t b = live.data[live.data_idx & 127];
        ++live.data_idx;
        answer(b, live.data_idx >= 128 ? kReadChecksum : kReadData);
        break;
    }
    case kReadChecksum:
        answer(live.checksum, kReadEnd);
        break;
    case kReadEnd:
        ++g_card.reads_completed;
        diag_card_read_done();
        answer(sector_out_of_range() ? 0xFF : kStatusGood, kIdle);
        break;
    case kWriteFirst:
        live.data[0] = byte;
        live.data_idx = 1;
        answer(live.sector_lsb, kWriteData);
        break;
    case kWriteData:
        live.data[live.data_idx & 127] = byte;
        ++live.data_idx;
        answer(0x00, live.data_idx >= 128 ? kWriteChecksum : kWriteData);
        break;
    case kWriteChecksum:
        live.checksum = write_sector(byte);
        answer(0x00, kWriteAck1);
        break;
    case kWriteAck1:
        answer(0x5C, kWriteAck2);
        break;
    case kWriteAck2:
        answer(0x5D, kWriteEnd);
        break;
    case kWriteEnd:
        live.flag = 0;  // whatever the status: the card has been written to
        answer(live.checksum, kIdle);
        break;
    case kIdent1:
        answer(0x04, kIdent2);
        break;
    case kIdent2:
        answer(0x00, kIdent3);
        break;
    case kIdent3:
        answer(0x00, kIdent4);
        break;
    case kIdent4:
        answer(0x80, kIdle);
        break;
    default:
        answer(0xFF, kIdle);
        break;
    }
}

// One byte of a transaction for the diagnostics, closing it when the command ended.
void step_recorded(uint8_t byte)
{
    const int32_t before = live.state;
    step(byte);
    diag_card_byte(byte, before);
    if (live.state != kIdle)
        return;
    if (before == kReadEnd || before == kWriteEnd || before == kIdent4)
        diag_card_close(SIO_TXN_COMPLETED);
    else if (before == kCommand)
        diag_card_close(SIO_TXN_UNKNOWN_COMMAND);
    else
        diag_card_close(SIO_TXN_ENDED_OTHERWISE);
}

void clear_saved_states()
{
    g_card.saved[0].state = kIdle;
    g_card.saved[1].state = kIdle;
}

}  // namespace

void card_init()
{
    g_card = CardProtocol{};
    g_card.live.flag = kFlagFresh;
    g_card.saved[0].flag = kFlagFresh;
    g_card.saved[1].flag = kFlagFresh;
}

bool card_busy() { return live.state != kIdle; }

int32_t card_state() { return live.state; }

void card_process_byte(uint8_t byte)
{
    if (live.state == kIdle)
        diag_card_open(g_port.selected_slot);
    step_recorded(byte);
}

void card_start_command(int slot, uint8_t byte)
{
    CardCommand& saved = g_card.saved[slot & 1];
    if (saved.state != kIdle) {
        count_abort(saved.state);
        saved.state = kIdle;
    }
    live = saved;
    // The flag goes back to the record it came from, also when the probe finds no card.
    g_card.slot = slot & 1;
    diag_card_open(slot);
    step_recorded(byte);
}

void card_suspend_for_pad()
{
    if (live.state == kIdle)
        return;
    g_card.saved[g_card.slot & 1] = live;
    live.state = kIdle;
}

bool card_resume(int slot, uint8_t byte)
{
    CardCommand& saved = g_card.saved[slot & 1];
    live = saved;
    if (live.state == kIdle || slot != g_card.slot) {
        // A parked command that the guest did not come back to on its own slot.
        diag_card_close(SIO_TXN_WRONG_SLOT);
        live.state = kIdle;
        return false;
    }
    saved.state = kIdle;  // the command lives on in the live state
    if (!diag_card_txn_open())
        diag_card_open(slot);
    step_recorded(byte);
    return true;
}

void card_end_selection(bool card_was_active)
{
    diag_card_close(SIO_TXN_ENDED_OTHERWISE);
    if (card_was_active)
        g_card.saved[g_card.slot & 1].flag = live.flag;
    if (live.state != kIdle)
        count_abort(live.state);
    live.state = kIdle;
    clear_saved_states();
}

void card_port_reset()
{
    diag_card_close(SIO_TXN_PORT_RESET);
    if (live.state != kIdle)
        count_abort(live.state);
    live.state = kIdle;
    clear_saved_states();
}

}  // namespace sio

using namespace sio;

extern "C" int sio_card_protocol_active(void)
{
    return g_card.live.state != 0 || g_card.saved[0].state != 0 || g_card.saved[1].state != 0;
}

extern "C" int sio_hold_present_for_card(void)
{
    if (!sio_card_protocol_active()) {
        g_card.hold_armed = 0;
        return 0;
    }
    const uint32_t seq = sio_get_seq();
    if (g_card.hold_armed && seq == g_card.hold_seq)
        return psx_get_cycle_count() - g_card.hold_cycle < kHoldTimeoutCycles ? 1 : 0;
    g_card.hold_seq = seq;
    g_card.hold_cycle = psx_get_cycle_count();
    g_card.hold_armed = 1;
    return 1;
}
