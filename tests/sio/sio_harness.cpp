/*
 * Runs the serial port on a simulated clock and plays whole selections through its registers. Each
 * interrupt the port raises comes back through the wrapped raise function at the bottom and is
 * stored in g_sio with the current clock; exchange() compares the length of that list before and
 * after a byte to tell whether it was acknowledged.
 */
#include "sio_harness.h"

#include "psx/diag_upcalls.h"

#include <algorithm>

namespace velmora::test {

SioHarness g_sio;

void SioHarness::reset()
{
    sio_init();
    clock = 0;
    irqs.clear();
    debug_polls = 0;
    g_psx_diag_upcalls.poll = [] { ++g_sio.debug_polls; };
}

void SioHarness::advance(uint64_t cycles)
{
    while (cycles) {
        const uint32_t d = sio_cycles_to_irq(0xFFFFFFFFu);
        const uint64_t k = std::min<uint64_t>(d, cycles);
        // The clock moves before the port does, so an interrupt is stamped with the cycle it falls
        // on. A 1,258-cycle advance after a byte becomes steps of 1,087, 1, 169 and 1. The loop
        // relies on d being at least 1.
        if (k >= 2 && k == d) {
            clock += k - 1;
            sio_advance(uint32_t(k - 1));
            clock += 1;
            sio_advance(1);
        } else {
            clock += k;
            sio_advance(uint32_t(k));
        }
        cycles -= k;
    }
}

bool SioHarness::advance_to_next_event()
{
    const uint32_t d = sio_cycles_to_irq(0xFFFFFFFFu);
    if (d == 0xFFFFFFFFu)
        return false;
    advance(d);
    return true;
}

std::vector<PadByte> exchange(int port, const std::vector<uint8_t>& tx)
{
    const uint32_t ctrl = kCtrlTxEnable | kCtrlSelect | kCtrlAckIrq | (port ? kCtrlPort1 : 0);
    sio_write(kSioCtrl, ctrl);
    std::vector<PadByte> out;
    for (uint8_t b : tx) {
        const size_t raised = g_sio.irqs.size();
        sio_write(kSioData, b);
        g_sio.advance(1088 + 170);
        const uint8_t rx = uint8_t(sio_read(kSioData));
        out.push_back({rx, g_sio.irqs.size() > raised});
        sio_write(kSioCtrl, ctrl | kCtrlAck);
    }
    sio_write(kSioCtrl, 0);
    return out;
}

std::vector<uint8_t> answers(const std::vector<PadByte>& bytes)
{
    std::vector<uint8_t> v;
    for (const PadByte& b : bytes)
        v.push_back(b.rx);
    return v;
}

}  // namespace velmora::test

extern "C" void __wrap_psx_irq_raise(uint32_t line, uint32_t detail)
{
    velmora::test::g_sio.irqs.push_back({line, detail, velmora::test::g_sio.clock});
}
