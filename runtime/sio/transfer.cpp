// Transfer engine of serial port 0: a written byte enters the shifter (or its one-byte buffer),
// is exchanged with the device after 1,088 cycles, and an acknowledging device pulses ACK 170
// cycles later. Device service steps it only while something is shifting or pending, and
// sio_cycles_to_irq names the exact next event.
#include "psx/sio.h"

#include "psx/cycles.h"
#include "psx/env_switch.h"
#include "sio_state.h"

namespace sio {

namespace {

constexpr int32_t kAckVisibleReads = 2;

// Controller bytes exchanged at once, with one combined delay before the ACK.
PsxEnvSwitch s_pad_sync_rx{"PSX_SIO_PAD_SYNC_RX", psx_env_rule_on_when_one};

// The deadline was set before this access; without a new one the first event would be seen up
// to a whole service period late.
void start_timing()
{
    const bool was_active = g_port.timing_active;
    g_port.timing_active = 1;
    if (!was_active && !psx_in_device_service && !g_psx_guest_time_frozen)
        psx_devices_recompute_deadline();
}

void stop_timing_when_idle()
{
    if (!g_port.shift_active && !g_port.tx_buffered && !g_port.pending_ack)
        g_port.timing_active = 0;
}

void exchange_now(uint8_t byte)
{
    const uint16_t stat_before = g_port.stat;
    engine_clear();
    g_port.bus_owner = kOwnerPad;
    ++g_port.bus_byte_index;
    process_byte(byte);
    const bool schedule = g_port.device_acked && (g_port.ctrl & kCtrlAckIrqEnable);
    if (schedule) {
        g_port.stat &= uint16_t(~(kStatTxReady | kStatTxIdle | kStatAck));
        g_port.pending_ack = 1;
        g_port.ack_remaining = kImmediateAckCycles;
        g_port.pending_ack_irq_en = 1;
        start_timing();
    } else {
        g_port.stat |= kStatTxReady | kStatTxIdle;
    }
    diag_immediate(stat_before, g_port.device_acked, schedule);
}

bool immediate_exchange(uint8_t byte)
{
    if (!psx_env_get(&s_pad_sync_rx) || g_port.active_device == kDeviceCard)
        return false;
    return byte == 0x01 || g_port.active_device == kDevicePad || g_port.bus_owner == kOwnerPad;
}

int32_t owner_of(uint8_t first_byte)
{
    if (first_byte == 0x81)
        return kOwnerCard;
    return first_byte == 0x01 ? kOwnerPad : kOwnerOther;
}

void shift_done()
{
    g_port.shift_active = 0;
    process_byte(g_port.shift_byte);
    // Only this byte's answer counts: an ACK bit still visible from the last pulse is no
    // acknowledgement of the new byte.
    if (g_port.device_acked) {
        g_port.pending_ack = 1;
        g_port.ack_remaining = kAckDelayCycles;
        g_port.pending_ack_irq_en = g_port.shift_ack_irq_en;
    }
    g_port.stat &= uint16_t(~kStatAck);
    if (g_port.tx_buffered) {
        g_port.shift_active = 1;
        g_port.shift_byte = g_port.tx_buffer;
        g_port.shift_remaining = kByteCycles;
        g_port.shift_ack_irq_en = g_port.tx_buffer_ack_irq_en;
        g_port.tx_buffered = 0;
        ++g_port.bus_byte_index;
        ++g_pace.promoted;
        if (g_port.bus_owner == kOwnerCard)
            ++g_pace.promoted_in_card;
        g_port.stat |= kStatRxWaiting | kStatTxIdle;
    } else {
        g_port.stat |= kStatTxReady | kStatRxWaiting | kStatTxIdle;
        stop_timing_when_idle();
    }
}

void ack_fired()
{
    g_port.pending_ack = 0;
    g_port.stat |= kStatAck;
    g_port.ack_visible_reads = kAckVisibleReads;
    if (g_port.pending_ack_irq_en || (g_port.ctrl & kCtrlAckIrqEnable)) {
        g_port.stat |= kStatIrq;
        raise_port_irq(0);
    }
    stop_timing_when_idle();
}

}  // namespace

void engine_clear()
{
    g_port.shift_active = 0;
    g_port.shift_byte = 0;
    g_port.shift_remaining = 0;
    g_port.shift_ack_irq_en = 0;
    g_port.tx_buffered = 0;
    g_port.tx_buffer = 0;
    g_port.tx_buffer_ack_irq_en = 0;
    g_port.pending_ack = 0;
    g_port.ack_remaining = 0;
    g_port.pending_ack_irq_en = 0;
    g_port.timing_active = 0;
}

void engine_tx_write(uint8_t byte)
{
    ++g_port.tx_writes;
    diag_tx_write(byte);
    if (!(g_port.ctrl & kCtrlTxEnable)) {
        ++g_port.tx_gated;
        return;
    }
    if (immediate_exchange(byte)) {
        exchange_now(byte);
        return;
    }
    if (g_port.bus_byte_index == 0)
        g_port.bus_owner = owner_of(byte);
    ++g_port.bus_byte_index;
    const int32_t irq_en = (g_port.ctrl & kCtrlAckIrqEnable) ? 1 : 0;
    if (!g_port.shift_active) {
        g_port.shift_active = 1;
        g_port.shift_byte = byte;
        g_port.shift_remaining = kByteCycles;
        g_port.shift_ack_irq_en = irq_en;
        g_port.stat &= uint16_t(~(kStatTxReady | kStatTxIdle));
        start_timing();
    } else if (!g_port.tx_buffered) {
        g_port.tx_buffered = 1;
        g_port.tx_buffer = byte;
        g_port.tx_buffer_ack_irq_en = irq_en;
        g_port.stat &= uint16_t(~kStatTxIdle);
        ++g_pace.buffered;
    } else {
        // A third byte while one shifts and one waits is lost, as on the console.
        ++g_pace.dropped;
    }
}

void engine_walk(int64_t budget)
{
    enum class Event { None, ShiftDone, Ack };
    for (;;) {
        const bool shift_due = g_port.shift_active && g_port.shift_remaining <= 0;
        const bool ack_due = g_port.pending_ack && g_port.ack_remaining <= 0;
        if (budget <= 0 && !shift_due && !ack_due)
            return;
        int64_t step = budget;
        Event ev = Event::None;
        if (g_port.shift_active && g_port.shift_remaining > 0 && g_port.shift_remaining <= budget) {
            step = g_port.shift_remaining;
            ev = Event::ShiftDone;
        }
        if (g_port.pending_ack && g_port.ack_remaining > 0 &&
            (g_port.ack_remaining < step || (g_port.ack_remaining == step && ev == Event::None))) {
            step = g_port.ack_remaining;
            ev = Event::Ack;
        }
        if (shift_due) {
            step = 0;
            ev = Event::ShiftDone;
        } else if (ack_due) {
            step = 0;
            ev = Event::Ack;
        }
        // A step never passes a pending event, so it fits in the remaining times.
        if (g_port.shift_active)
            g_port.shift_remaining -= int32_t(step);
        if (g_port.pending_ack)
            g_port.ack_remaining -= int32_t(step);
        budget -= step;
        if (ev == Event::None)
            return;
        if (ev == Event::ShiftDone)
            shift_done();
        else
            ack_fired();
    }
}

}  // namespace sio

using namespace sio;

extern "C" void sio_advance(uint32_t cycles)
{
    if (!cycles)
        return;
    ++g_port.advance_called;
    if (!g_port.timing_active)
        return;
    ++g_port.advance_with_work;
    engine_walk(cycles);
}

extern "C" int sio_nothing_in_flight(void) { return !g_port.timing_active; }

extern "C" uint32_t sio_cycles_to_irq(uint32_t irq_mask)
{
    if (!(irq_mask & (1u << kIrqLine)))
        return 0xFFFFFFFFu;
    uint32_t best = 0xFFFFFFFFu;
    auto take = [&best](int32_t remaining) {
        if (remaining > 0 && uint32_t(remaining) < best)
            best = uint32_t(remaining);
    };
    if (g_port.irq_pending)
        take(g_port.irq_countdown);
    if (g_port.timing_active) {
        if (g_port.pending_ack)
            take(g_port.ack_remaining);
        if (g_port.shift_active)
            take(g_port.shift_remaining);
    }
    return best;
}

extern "C" uint64_t sio_get_advance_called(void) { return g_port.advance_called; }
extern "C" uint64_t sio_get_advance_with_work(void) { return g_port.advance_with_work; }
