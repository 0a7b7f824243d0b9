// Serial port 0 on its own: guest time is a harness clock stepped the way device service steps
// it (event-sized steps, the cycle an event falls on stepped alone), and interrupt raises are
// recorded with that clock (psx_irq_raise is wrapped at link time; reset() puts a counter in the
// diagnostics table's poll).
#pragma once

#include "psx/sio.h"

#include <cstdint>
#include <vector>

namespace velmora::test {

constexpr uint32_t kSioData = 0x1F801040;
constexpr uint32_t kSioStat = 0x1F801044;
constexpr uint32_t kSioMode = 0x1F801048;
constexpr uint32_t kSioCtrl = 0x1F80104A;
constexpr uint32_t kSioBaud = 0x1F80104E;

constexpr uint32_t kCtrlTxEnable = 1u << 0;
constexpr uint32_t kCtrlSelect = 1u << 1;
constexpr uint32_t kCtrlAck = 1u << 4;
constexpr uint32_t kCtrlReset = 1u << 6;
constexpr uint32_t kCtrlAckIrq = 1u << 12;
constexpr uint32_t kCtrlPort1 = 1u << 13;

constexpr uint32_t kStatTxReady = 1u << 0;
constexpr uint32_t kStatRxWaiting = 1u << 1;
constexpr uint32_t kStatTxIdle = 1u << 2;
constexpr uint32_t kStatAckLine = 1u << 7;
constexpr uint32_t kStatIrq = 1u << 9;

struct IrqRecord {
    uint32_t line;
    uint32_t detail;
    uint64_t cycle;
};

struct SioHarness {
    uint64_t clock = 0;
    std::vector<IrqRecord> irqs;
    uint32_t debug_polls = 0;

    // sio_init with nothing raised or polled and the clock at 0.
    void reset();
    void advance(uint64_t cycles);
    // Advances to the port's next event; false when none is pending.
    bool advance_to_next_event();
};

extern SioHarness g_sio;

// One byte of a selection as the guest saw it.
struct PadByte {
    uint8_t rx;
    bool ack;  // the ACK line rose (interrupt with control bit 12)
};

// A whole selection through the registers on the console's timing: select and TX enable with
// the ACK interrupt, each byte written, shifted, answered and acknowledged, then select dropped.
std::vector<PadByte> exchange(int port, const std::vector<uint8_t>& tx);
std::vector<uint8_t> answers(const std::vector<PadByte>& bytes);

}  // namespace velmora::test
