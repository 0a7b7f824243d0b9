// SPU test fixture: guest time set directly on the cycle count, interrupt raises recorded (the test
// binary wraps psx_irq_raise), and helpers for registers, SPU RAM and the output ring.
#pragma once

#include "psx/cycles.h"
#include "psx/spu.h"
#include "spu_internal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace velmora::test {

struct IrqRaise {
    uint32_t line, detail;
    uint64_t cycle;
};
extern std::vector<IrqRaise> g_spu_irqs;
// Runs after each recorded raise when set (a guest handler reacting at once).
extern void (*g_on_spu_irq)();

constexpr uint32_t kSpuBase = 0x1F801C00;
constexpr uint16_t kSpucntOn = 0x8000;
constexpr uint16_t kSpucntIrq = 0x0040;

// Voice register byte offsets.
constexpr uint32_t voice_reg(int v, uint32_t slot) { return 16u * uint32_t(v) + 2u * slot; }

// A room-like reverb over a 64 KiB work area starting at start·8.
inline void reverb_room(uint16_t start)
{
    const uint16_t regs[][2] = {
        {0x1A2, start},  {0x184, 0x3000}, {0x186, 0x3000}, {0x1C0, 0x00E3}, {0x1C2, 0x00A9},
        {0x1C4, 0x6F60}, {0x1C6, 0x4FA8}, {0x1C8, 0xBCE0}, {0x1CA, 0x4510}, {0x1CC, 0xBEF0},
        {0x1CE, 0xB4C0}, {0x1D0, 0x5280}, {0x1D2, 0x4EC0}, {0x1D4, 0x0904}, {0x1D6, 0x0876},
        {0x1D8, 0x0D4C}, {0x1DA, 0x0E41}, {0x1DC, 0x0B61}, {0x1DE, 0x0A5B}, {0x1E0, 0x0A32},
        {0x1E2, 0x0898}, {0x1E4, 0x0C4E}, {0x1E6, 0x0D10}, {0x1E8, 0x0976}, {0x1EA, 0x0A0A},
        {0x1EC, 0x0B9A}, {0x1EE, 0x07C4}, {0x1F0, 0x0B22}, {0x1F2, 0x08C2}, {0x1F4, 0x0374},
        {0x1F6, 0x0285}, {0x1F8, 0x01CB}, {0x1FA, 0x00F3}, {0x1FC, 0x7000}, {0x1FE, 0x7000},
    };
    for (const auto& r : regs)
        spu_write(kSpuBase + r[0], r[1]);
}

class SpuTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        psx_cycles_reset_for_boot();
        psx_cycle_count = 1000;
        spu_init();
        spu_set_output_gate(nullptr);
        spu_catch_up();  // the first catch-up only sets the clock
        g_spu_irqs.clear();
        g_on_spu_irq = nullptr;
    }

    static void w(uint32_t off, uint16_t v) { spu_write(kSpuBase + off, v); }
    static uint16_t r(uint32_t off) { return uint16_t(spu_read(kSpuBase + off)); }

    // Runs guest time forward by whole frames and renders them.
    static void frames(uint64_t n)
    {
        psx_cycle_count += n * SPU_CYCLES_PER_FRAME;
        spu_catch_up();
    }

    static void put_block(uint32_t addr, uint8_t header, uint8_t flags, uint8_t fill)
    {
        uint8_t* ram = spu_get_ram_ptr();
        ram[addr] = header;
        ram[addr + 1] = flags;
        std::memset(ram + addr + 2, fill, 14);
    }

    // A voice at full volume, the given pitch and start/repeat block addresses (in bytes), with an
    // envelope that attacks to full in three frames and then holds.
    static void setup_voice(int v, uint16_t pitch, uint32_t start, uint32_t repeat)
    {
        w(voice_reg(v, 0), 0x3FFF);
        w(voice_reg(v, 1), 0x3FFF);
        w(voice_reg(v, 2), pitch);
        w(voice_reg(v, 3), uint16_t(start / 8));
        w(voice_reg(v, 4), 0x00FF);  // attack linear rate 0, decay 15, sustain level 15
        w(voice_reg(v, 5), 0x1FC0);  // sustain rate 127: holds
        w(voice_reg(v, 7), uint16_t(repeat / 8));
    }

    static void key_on(uint32_t mask)
    {
        if (mask & 0xFFFF)
            w(0x188, uint16_t(mask));
        if (mask >> 16)
            w(0x18A, uint16_t(mask >> 16));
    }

    static std::vector<int16_t> pop_all()
    {
        std::vector<int16_t> out(2 * spu_output_available());
        spu_output_pop(out.data(), uint32_t(out.size() / 2));
        return out;
    }
};

}  // namespace velmora::test
