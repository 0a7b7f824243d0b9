/*
 * Records each interrupt raise with its cycle, forwards it to the real function, then runs the
 * optional hook, which thus reacts after delivery.
 */
#include "spu_fixture.h"

#include "psx/interrupts.h"

namespace velmora::test {
std::vector<IrqRaise> g_spu_irqs;
void (*g_on_spu_irq)() = nullptr;
}

extern "C" void __real_psx_irq_raise(uint32_t line, uint32_t detail);
extern "C" void __wrap_psx_irq_raise(uint32_t line, uint32_t detail)
{
    velmora::test::g_spu_irqs.push_back({line, detail, psx_get_cycle_count()});
    __real_psx_irq_raise(line, detail);
    if (velmora::test::g_on_spu_irq)
        velmora::test::g_on_spu_irq();
}
