// Neutral memory bus until the real bus lands: 2 MiB of RAM mirrored over the first 8 MiB and the
// scratchpad; every other region reads 0 and ignores stores.
#include "psx/memory.h"

#include <cstring>

namespace {
constexpr uint32_t kRamSize = 2u << 20;
alignas(8) uint8_t s_ram[8u << 20];
}  // namespace

uint8_t* g_psx_ram = s_ram;
uint32_t g_psx_ram_size = kRamSize;
uint32_t g_psx_ram_mask = 0x1FFFFF;
uint32_t i_stat = 0;
uint32_t i_mask = 0;
uint32_t cache_ctrl = 0;

namespace {

alignas(8) uint8_t s_scratchpad[PSX_SCRATCHPAD_SIZE];

// Host pointer for an access of width bytes at a guest address, or null.
uint8_t* locate(uint32_t addr, uint32_t width)
{
    const uint32_t phys = addr & 0x1FFFFFFF;
    if (phys < 0x00800000)
        return s_ram + ((phys & g_psx_ram_mask) & ~(width - 1));
    if ((phys & ~(PSX_SCRATCHPAD_SIZE - 1)) == PSX_SCRATCHPAD_BASE)
        return s_scratchpad + ((phys & (PSX_SCRATCHPAD_SIZE - 1)) & ~(width - 1));
    return nullptr;
}

uint32_t load(uint32_t addr, uint32_t width)
{
    uint32_t v = 0;
    if (const uint8_t* p = locate(addr, width))
        std::memcpy(&v, p, width);
    return v;
}

void store(uint32_t addr, uint32_t value, uint32_t width)
{
    if (uint8_t* p = locate(addr, width))
        std::memcpy(p, &value, width);
}

}  // namespace

extern "C" uint8_t* memory_get_ram_ptr(void) { return s_ram; }
extern "C" uint32_t memory_get_ram_bytes(void) { return kRamSize; }
extern "C" uint8_t* memory_get_scratchpad_ptr(void) { return s_scratchpad; }

extern "C" uint32_t psx_read_word(uint32_t addr) { return load(addr, 4); }
extern "C" uint32_t psx_read_half(uint32_t addr) { return load(addr, 2); }
extern "C" uint32_t psx_read_byte(uint32_t addr) { return load(addr, 1); }
extern "C" void psx_write_word(uint32_t addr, uint32_t value) { store(addr, value, 4); }
extern "C" void psx_write_half(uint32_t addr, uint32_t value) { store(addr, value, 2); }
extern "C" void psx_write_byte(uint32_t addr, uint32_t value) { store(addr, value, 1); }
extern "C" void psx_host_write_word(uint32_t addr, uint32_t value) { store(addr, value, 4); }
extern "C" void psx_host_write_half(uint32_t addr, uint32_t value) { store(addr, value, 2); }
extern "C" void psx_host_write_byte(uint32_t addr, uint32_t value) { store(addr, value, 1); }
