// Register block of serial port 0: data, status, mode, control and baud, the control actions
// (acknowledge, port reset, selection edges), the status read that lets the ACK bit be seen twice,
// and the interrupt countdown a restored snapshot may carry.
#include "psx/sio.h"

#include "psx/diag_upcalls.h"
#include "sio_state.h"

namespace sio {

// Maps guest reads and writes of the port's registers onto the shared g_port state. A data write
// goes to the transfer engine, a control write can reset the port or end a selection, and a data
// or status read changes status bits as a side effect. Both access paths finish with sio_tick(0),
// which runs no engine cycles but moves a restored interrupt countdown by one. sio_init sets up
// the port, the controllers and the card together.
Port g_port;

namespace {

constexpr uint32_t kRegData = 0x1F801040;
constexpr uint32_t kRegStat = 0x1F801044;
constexpr uint32_t kRegMode = 0x1F801048;
constexpr uint32_t kRegCtrl = 0x1F80104A;
constexpr uint32_t kRegBaud = 0x1F80104E;

constexpr uint64_t kDebugPollPeriod = 1024;  // port accesses per debug-server poll
constexpr int32_t kAckVisibleReads = 2;

void count_access()
{
    if (++g_port.accesses % kDebugPollPeriod == 0)
        g_psx_diag_upcalls.poll();
}

uint32_t read_status()
{
    // The value is taken before the bit is cleared, so the read that uses up the count still
    // reports ACK. With a count of 2, two reads show the bit and the third does not. At a count of
    // 0, reading leaves the bit alone.
    const uint32_t v = g_port.stat;
    if (g_port.ack_visible_reads > 0 && --g_port.ack_visible_reads == 0)
        g_port.stat &= uint16_t(~kStatAck);
    return v;
}

void end_selection_transfer()
{
    engine_clear();
    g_port.bus_owner = kOwnerNone;
    g_port.bus_byte_index = 0;
    g_port.stat |= kStatTxReady | kStatTxIdle;
}

void port_reset()
{
    g_port.stat = kStatReset;
    g_port.mode = 0;
    g_port.ctrl = 0;
    g_port.baud = 0;
    pad_transfer_idle();
    card_port_reset();
    g_port.active_device = kDeviceNone;
    g_port.irq_pending = 0;
    g_port.irq_countdown = 0;
    engine_clear();
    g_port.ack_visible_reads = 0;
    g_port.bus_owner = kOwnerNone;
    g_port.bus_byte_index = 0;
}

void write_control(uint16_t value)
{
    const uint16_t old = g_port.ctrl;
    g_port.ctrl = value;
    if (value & kCtrlAcknowledge) {
        g_port.stat &= uint16_t(~(kStatAck | kStatIrq));
        g_port.ack_visible_reads = 0;
    }
    if (value & kCtrlPortReset)
        port_reset();
    // Both edges come from the old and written values, not from g_port.ctrl, which a port reset
    // has just zeroed.
    const bool select_was = old & kCtrlSelect;
    const bool select_now = value & kCtrlSelect;
    if (!select_was && select_now) {
        g_port.bus_owner = kOwnerNone;
        g_port.bus_byte_index = 0;
    }
    // Turning transmit off drops a byte in flight, but while select stays high the bus owner and
    // byte index survive.
    if ((old & kCtrlTxEnable) && !(value & kCtrlTxEnable) &&
        (g_port.shift_active || g_port.tx_buffered || g_port.pending_ack)) {
        engine_clear();
        if (!select_now) {
            g_port.bus_owner = kOwnerNone;
            g_port.bus_byte_index = 0;
        }
        g_port.stat |= kStatTxReady | kStatTxIdle;
    }
    if (select_was && !select_now) {
        // Must run before active_device is cleared, since the card's flag byte is kept only if the
        // card was the active device.
        card_end_selection(g_port.active_device == kDeviceCard);
        pad_transfer_idle();
        g_port.active_device = kDeviceNone;
        end_selection_transfer();
    }
}

// The countdown counts port accesses (and I_STAT reads), not cycles.
bool step_restored_countdown()
{
    if (!g_port.irq_pending || g_port.irq_countdown <= 0)
        return false;
    // A restored countdown of 3 returns false twice and fires on the third call; clearing
    // irq_pending then makes it fire once.
    if (--g_port.irq_countdown > 0)
        return false;
    g_port.stat |= kStatTxReady | kStatTxIdle | kStatAck | kStatIrq;
    g_port.irq_pending = 0;
    g_port.ack_visible_reads = kAckVisibleReads;
    raise_port_irq(1);
    return true;
}

}  // namespace

}  // namespace sio

using namespace sio;

extern "C" void sio_init(void)
{
    // Carried across pads_init so that both settings outlive a new init.
    const uint8_t legacy = g_pads.legacy_cfg;
    const uint8_t multitap_analog = g_pads.multitap_analog;
    g_port = Port{};
    g_port.stat = kStatReset;
    g_port.rx_data = 0xFF;
    pads_init();
    g_pads.legacy_cfg = legacy;
    g_pads.multitap_analog = multitap_analog;
    card_init();
    diag_reset();
}

extern "C" uint32_t sio_read(uint32_t addr)
{
    count_access();
    uint32_t v = 0;
    switch (addr) {
    case kRegData:
        v = g_port.rx_data;
        // Only the waiting flag drops; rx_data stays, so a second read returns the same byte.
        g_port.stat &= uint16_t(~kStatRxWaiting);
        diag_data_read(g_port.rx_data);
        break;
    case kRegStat:
        v = read_status();
        break;
    case kRegMode:
        v = g_port.mode;
        break;
    case kRegCtrl:
        v = g_port.ctrl;
        break;
    case kRegBaud:
        v = g_port.baud;
        break;
    default:
        break;
    }
    // Runs after v is latched, so an interrupt raised here shows in the next status read, not this
    // one.
    sio_tick(0);
    return v;
}

extern "C" void sio_write(uint32_t addr, uint32_t value)
{
    count_access();
    g_psx_diag_upcalls.log_sio_write(addr);
    switch (addr) {
    case kRegData:
        g_port.tx_data = uint8_t(value);
        engine_tx_write(uint8_t(value));
        break;
    case kRegMode:
        g_port.mode = uint16_t(value);
        break;
    case kRegCtrl:
        write_control(uint16_t(value));
        break;
    case kRegBaud:
        g_port.baud = uint16_t(value);
        break;
    // Status writes land here too and change no register.
    default:
        break;
    }
    sio_tick(0);
}

extern "C" int32_t sio_tick(int32_t steps)
{
    if (steps > 0)
        engine_walk(steps);
    return step_restored_countdown() ? 1 : 0;
}

extern "C" int sio_istat_countdown_active(void) { return g_port.irq_pending && g_port.irq_countdown > 0; }

// At 64 cycles a call, a 1088-cycle byte takes 17 calls to shift out.
extern "C" int32_t sio_tick_quantum(void) { return sio_tick(64); }

extern "C" uint32_t sio_get_seq(void) { return g_port.seq; }
