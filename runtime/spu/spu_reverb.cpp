// Reverb: delay lines, comb taps and two all-pass filters in a work area at the top of SPU RAM,
// stepped at 22.05 kHz by the mixer.
#include "spu_internal.h"

namespace velmora::spu {

namespace {

// Reverb configuration cells (index = byte offset / 2).
enum : uint32_t {
    kRevOutVolL = 0x184 / 2,
    kRevOutVolR = 0x186 / 2,
    kApfOffset1 = 0x1C0 / 2,
    kApfOffset2 = 0x1C2 / 2,
    kReflVol1 = 0x1C4 / 2,
    kCombVol1 = 0x1C6 / 2,  // comb volumes 1..4 are consecutive
    kReflVol2 = 0x1CE / 2,
    kApfVol1 = 0x1D0 / 2,
    kApfVol2 = 0x1D2 / 2,
    kSameReflL = 0x1D4 / 2,
    kComb1L = 0x1D8 / 2,
    kComb2L = 0x1DC / 2,
    kSameDelayL = 0x1E0 / 2,
    kCrossReflL = 0x1E4 / 2,
    kComb3L = 0x1E8 / 2,
    kComb4L = 0x1EC / 2,
    kCrossDelayL = 0x1F0 / 2,
    kApf1L = 0x1F4 / 2,
    kApf2L = 0x1F8 / 2,
    kInVolL = 0x1FC / 2,
};
// Each address register's right-hand twin is the next cell.
constexpr uint32_t kRight = 1;

inline int32_t vol(uint32_t cell) { return int16_t(reg(cell)); }

// The hardware multiplies in 32 bits; the reflection sums can exceed that, so products wrap.
inline int32_t mul(int32_t a, int32_t b) { return int32_t(uint32_t(a) * uint32_t(b)); }

// The work area as one step sees it. Base and cursor are taken again whenever an access raises the
// interrupt: the raise may have let the guest move them.
struct Area {
    uint32_t base;
    int32_t size, cur;  // cur relative to base
    uint8_t irq_seen;

    void refresh()
    {
        base = uint32_t(reg(kRegRevStart)) * 8;
        size = int32_t(SPU_RAM_BYTES - base);
        cur = int32_t(g_spu.rev_cur) - int32_t(base);
        irq_seen = g_spu.irq_flag;
    }

    // Byte address of a tap: the register value in 8-byte units less `back` bytes, relative to the
    // cursor, wrapped inside the work area. Usually one add or subtract; the division is for
    // registers that point more than a whole work area away.
    uint32_t tap(uint32_t cell, uint32_t back) const
    {
        int32_t rel = int32_t(reg(cell)) * 8 - int32_t(back) + cur;
        if (rel >= size) {
            rel -= size;
            if (rel >= size)
                rel %= size;
        } else if (rel < 0) {
            rel += size;
            if (rel < 0) {
                rel %= size;
                if (rel < 0)
                    rel += size;
            }
        }
        return (base + uint32_t(rel)) & 0x7FFFE;
    }

    void checked(uint32_t addr)
    {
        irq_check(addr, addr + 1);
        if (g_spu.irq_flag != irq_seen)
            refresh();
    }

    int32_t read(uint32_t cell, uint32_t back = 0)
    {
        const uint32_t addr = tap(cell, back);
        checked(addr);
        return int16_t(uint16_t(g_spu.spu_ram[addr] | g_spu.spu_ram[addr + 1] << 8));
    }

    void write(uint32_t cell, int32_t value)
    {
        const uint32_t addr = tap(cell, 0);
        checked(addr);
        g_spu.spu_ram[addr] = uint8_t(value);
        g_spu.spu_ram[addr + 1] = uint8_t(uint32_t(value) >> 8);
        note_ram_store(addr);
    }
};

// One reflection: the delayed sample fed back into the line that ends at `refl`.
void reflect(Area& a, uint32_t refl, uint32_t delay, int32_t in, bool enable)
{
    const int32_t p = a.read(refl, 2);
    const int32_t d = a.read(delay);
    const int32_t fed = in + (mul(vol(kReflVol2), d) >> 15) - p;
    const int32_t v = clamp16(p + (mul(vol(kReflVol1), fed) >> 15));
    if (enable)
        a.write(refl, v);
}

int32_t combs(Area& a, uint32_t side)
{
    const uint32_t taps[4] = {kComb1L, kComb2L, kComb3L, kComb4L};
    int32_t sum = 0;
    for (uint32_t i = 0; i < 4; ++i)
        sum += mul(vol(kCombVol1 + i), a.read(taps[i] + side)) >> 15;
    return sum;
}

// All-pass stage: subtract the delayed sample, write the line, and read the delayed sample again
// (it differs only when the write landed on it).
int32_t allpass(Area& a, uint32_t line, uint32_t offset_cell, int32_t volume, int32_t x, bool enable, int32_t& again)
{
    const uint32_t back = uint32_t(reg(offset_cell)) * 8;
    const int32_t d = a.read(line, back);
    const int32_t y = clamp16(x - (mul(volume, d) >> 15));
    if (enable)
        a.write(line, y);
    again = a.read(line, back);
    return y;
}

}  // namespace

void reverb_step(int32_t in_l, int32_t in_r, int enable)
{
    const bool on = enable != 0;
    Area a;
    a.refresh();
    const int32_t lin = mul(vol(kInVolL), in_l) >> 15;
    const int32_t rin = mul(vol(kInVolL + kRight), in_r) >> 15;

    reflect(a, kSameReflL, kSameDelayL, lin, on);
    reflect(a, kSameReflL + kRight, kSameDelayL + kRight, rin, on);
    reflect(a, kCrossReflL, kCrossDelayL + kRight, lin, on);
    reflect(a, kCrossReflL + kRight, kCrossDelayL, rin, on);

    int32_t lout = combs(a, 0);
    int32_t rout = combs(a, kRight);

    const int32_t apv1 = vol(kApfVol1), apv2 = vol(kApfVol2);
    int32_t a2 = 0, b2 = 0, c2 = 0, d2 = 0;
    lout = allpass(a, kApf1L, kApfOffset1, apv1, lout, on, a2);
    rout = allpass(a, kApf1L + kRight, kApfOffset1, apv1, rout, on, b2);
    lout = (mul(lout, apv1) >> 15) + a2;
    lout = allpass(a, kApf2L, kApfOffset2, apv2, lout, on, c2);
    rout = (mul(rout, apv1) >> 15) + b2;
    rout = allpass(a, kApf2L + kRight, kApfOffset2, apv2, rout, on, d2);

    lout = clamp16(c2 + (mul(apv2, lout) >> 15));
    rout = clamp16(d2 + (mul(apv2, rout) >> 15));
    g_spu.rev_out_l = mul(lout, vol(kRevOutVolL)) >> 15;
    g_spu.rev_out_r = mul(rout, vol(kRevOutVolR)) >> 15;

    const uint32_t base = uint32_t(reg(kRegRevStart)) * 8;
    const uint32_t next = (g_spu.rev_cur + 2) & 0x7FFFE;
    g_spu.rev_cur = next < base ? base : next;
}

}  // namespace velmora::spu
