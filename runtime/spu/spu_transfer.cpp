// Transfers into and out of SPU RAM: the data register and DMA channel 4.
#include "spu_internal.h"

namespace velmora::spu {

void transfer_data_write(uint16_t value)
{
    const uint32_t a = g_spu.transfer_addr;
    irq_check(a, a + 1);
    if (a + 1 <= kRamMask) {
        g_spu.spu_ram[a] = uint8_t(value);
        g_spu.spu_ram[a + 1] = uint8_t(value >> 8);
        note_ram_store(a);
    }
    g_spu.transfer_addr = (a + 2) & kRamMask;
}

}  // namespace velmora::spu

using namespace velmora::spu;

extern "C" uint32_t spu_dma_write(uint32_t word)
{
    spu_catch_up();
    const uint32_t a = g_spu.transfer_addr;
    irq_check(a, a + 3);
    // A word that would run past the end of RAM is dropped whole; the address still wraps.
    if (a + 3 <= kRamMask) {
        for (uint32_t i = 0; i < 4; ++i)
            g_spu.spu_ram[a + i] = uint8_t(word >> (8 * i));
        note_ram_store(a);
        note_ram_store(a + 2);
    }
    g_spu.transfer_addr = (a + 4) & kRamMask;
    return g_spu.transfer_addr;
}

extern "C" uint32_t spu_dma_read(void)
{
    spu_catch_up();
    const uint32_t a = g_spu.transfer_addr;
    irq_check(a, a + 3);
    uint32_t word = 0;
    if (a + 3 <= kRamMask) {
        for (uint32_t i = 0; i < 4; ++i)
            word |= uint32_t(g_spu.spu_ram[a + i]) << (8 * i);
    }
    g_spu.transfer_addr = (a + 4) & kRamMask;
    return word;
}

extern "C" int spu_dma_ready(void) { return 1; }
