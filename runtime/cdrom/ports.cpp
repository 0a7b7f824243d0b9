// The four byte-wide ports at 0x1F801800-3, banked by the index register: status, command and
// parameter FIFO, response and data FIFOs, request register, interrupt enable, flag and acknowledge,
// and the CD audio volume latches.
#include "cdrom_state.h"

#include "psx/cdrom.h"

#include <cstring>

namespace cdrom {
namespace {

// Turns the guest's byte reads and writes on the drive's ports into changes of the shared drive
// state in cd. Reads go by address, with the index mattering for port 3 alone; writes go by port
// and index together. A command runs at once, runs with its response held back, or waits in a
// one-command queue, depending on what is still unacknowledged. Acknowledging the interrupt lets
// the held response, the lid interrupt and the queued command move on.
constexpr uint32_t kPortIndex = 0x1F801800;
constexpr uint32_t kPort1 = 0x1F801801;
constexpr uint32_t kPort2 = 0x1F801802;
constexpr uint32_t kPort3 = 0x1F801803;

// Volume latch order: left-to-left, left-to-right, right-to-left, right-to-right.
constexpr int kVolLL = 0, kVolLR = 1, kVolRL = 2, kVolRR = 3;
constexpr uint8_t kApplyVolumes = 0x20;
constexpr uint8_t kAckClearParams = 0x40;

// Bits 0-1 are the index; the rest is worked out afresh at each read. With index 1, no parameters,
// no response, no data requested and nothing queued, the result is 0x01 | 0x08 | 0x10 = 0x19.
uint8_t status_byte()
{
    uint8_t v = cd.index_reg;
    if (cd.param_count == 0)
        v |= 0x08;
    if (cd.param_count < kFifoBytes)
        v |= 0x10;
    if (cd.response_read < cd.response_count)
        v |= 0x20;
    if ((cd.request_reg & kRequestData) && data_fifo_has_unread())
        v |= 0x40;
    if (cd.queued)
        v |= 0x80;
    return v;
}

// A reader that finds the data FIFO dry while the ring still holds other sectors.
void note_dry_read()
{
    if ((cd.request_reg & kRequestData) && !data_fifo_has_unread())
        count_starvation();
}

void write_command(uint8_t command)
{
    if (!cd.irq_flag) {
        exec_command(command);
        return;
    }
    if (!cd.held_irq && !cd.queued) {
        take_command_holding_response(command);
        return;
    }
    // The parameters are copied out with the command, so emptying the FIFO below lets the guest
    // write the next set without disturbing the waiting one.
    cd.queued_cmd = command;
    std::memcpy(cd.queued_params, cd.param_fifo, sizeof cd.queued_params);
    cd.queued_count = cd.param_count;
    cd.queued = 1;
    cd.param_count = 0;
    trace_cdrom('Q', 0, command, 0);
    record_command_history('Q', command, cd.queued_params, uint32_t(cd.queued_count));
    cd_bisect_cmd_log("QUEUE", command, cd.queued_params, uint32_t(cd.queued_count));
}

void write_request(uint8_t value)
{
    cd.request_reg = value;
    if (value & kRequestData) {
        load_data_fifo(1);
    } else {
        cd.data_size = 0;
        cd.data_pos = 0;
    }
}

void acknowledge(uint8_t value)
{
    const uint8_t before = cd.irq_flag & 0x1F;
    // Ones in value clear flag bits 0-4; 0xE0 keeps the top three. With flag 3, writing 0x1F
    // leaves 0, while writing 0x01 leaves 2 and the interrupt still stands.
    cd.irq_flag &= uint8_t(~value | 0xE0);
    // Held work is released just on the step from pending to fully clear, so a repeated
    // acknowledge doesn't deliver twice.
    if (before && !(cd.irq_flag & 0x1F)) {
        cd.intc_latched = 0;
        deliver_held_response();
        present_lid_open_irq_if_ready();
    }
    if (value & kAckClearParams)
        cd.param_count = 0;
    if (cd.pending_dataready && !cd.pending_present_due)
        cd.pending_present_due = now() + kDeferredInt1Delay;
    process_pending();
    run_queued_command();
}

}  // namespace
}  // namespace cdrom

using namespace cdrom;

extern "C" uint32_t cdrom_read(uint32_t addr)
{
    uint8_t v = 0;
    switch (addr) {
    case kPortIndex:
        note_dry_read();
        v = status_byte();
        break;
    case kPort1:
        if (cd.response_read < cd.response_count)
            v = cd.response_fifo[cd.response_read++];
        break;
    case kPort2:
        note_dry_read();
        if ((cd.request_reg & kRequestData) && data_fifo_has_unread())
            v = cd.data_fifo[cd.data_pos++];
        break;
    case kPort3:
        // The top three bits read as ones: flag 3 gives 0xE3.
        v = (cd.index_reg & 1) ? uint8_t(cd.irq_flag | 0xE0) : cd.irq_enable;
        break;
    default:
        return 0;
    }
    trace_cdrom('R', int(addr), v, 1);
    return v;
}

extern "C" void cdrom_write(uint32_t addr, uint32_t value)
{
    if (addr < kPortIndex || addr > kPort3)
        return;
    const uint8_t v = uint8_t(value);
    trace_cdrom('W', int(addr), v, 1);
    if (addr == kPortIndex) {
        cd.index_reg = v & 3;
        return;
    }
    // Port offset and index form one key: 0x1F801803 at index 1 gives 3 << 2 | 1 = 13, the
    // acknowledge.
    switch ((addr - kPortIndex) << 2 | cd.index_reg) {
    case 1 << 2 | 0:
        write_command(v);
        break;
    case 1 << 2 | 3:
        cd_pending_vol[kVolRR] = v;
        break;
    case 2 << 2 | 0:
        if (cd.param_count < kFifoBytes)
            cd.param_fifo[cd.param_count++] = v;
        break;
    case 2 << 2 | 1:
        cd.irq_enable = v & 0x1F;
        break;
    case 2 << 2 | 2:
        cd_pending_vol[kVolLL] = v;
        break;
    case 2 << 2 | 3:
        cd_pending_vol[kVolRL] = v;
        break;
    case 3 << 2 | 0:
        write_request(v);
        break;
    case 3 << 2 | 1:
        acknowledge(v);
        break;
    case 3 << 2 | 2:
        cd_pending_vol[kVolLR] = v;
        break;
    case 3 << 2 | 3:
        // The four volumes take effect together here; until then the latches leave the decoder's
        // set unchanged.
        if (v & kApplyVolumes)
            std::memcpy(cd_decode_vol, cd_pending_vol, sizeof cd_decode_vol);
        break;
    default:  // port 1 at index 1 and 2
        break;
    }
}
