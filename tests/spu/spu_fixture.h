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

constexpr uint32_t kSpuBase = 0x1F801C00;
constexpr uint16_t kSpucntOn = 0x8000;
constexpr uint16_t kSpucntIrq = 0x0040;

// Voice register byte offsets.
constexpr uint32_t voice_reg(int v, uint32_t slot) { return 16u * uint32_t(v) + 2u * slot; }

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
