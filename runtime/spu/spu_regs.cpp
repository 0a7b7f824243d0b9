// The SPU's register window 0x1F801C00-0x1F801DFF and the current-volume view 0x1F801E00-0x1F801E5F.
#include "spu_internal.h"

#include "psx/audio_trace.h"
#include "psx/interrupts.h"

#include <cstring>

namespace velmora::spu {

namespace {

constexpr uint32_t kVoiceRegsEnd = 0x180;  // byte offset past voice 23's registers

// Serves the current-volume view: gives the volume in effect now, whether the register holds a
// fixed volume or a sweep. Each voice owns eight 16-bit cells, with left and right as the first
// two, so side 1 of voice 3 is cell 25.
uint16_t current_volume(int v, int side)
{
    const uint16_t r = g_spu.spu_regs[8 * v + side];
    return uint16_t(volume_value(r, g_spu.sweep_voice_env[v][side]));
}

// Splits a byte offset into a voice (16 bytes each) and a 16-bit slot: 0x1A is voice 1, slot 5.
// Only the volumes and the envelope level can differ from the stored cell.
uint16_t read_voice_reg(uint32_t off)
{
    const int v = int(off >> 4);
    const uint32_t slot = (off >> 1) & 7;
    const uint16_t r = g_spu.spu_regs[off >> 1];
    switch (slot) {
    case kVVolL:
    case kVVolR:
        // With bit 15 set the cell holds sweep settings, so the moving level is returned instead;
        // a fixed volume reads back as written.
        return (r & 0x8000) ? uint16_t(g_spu.sweep_voice_env[v][slot].level) : r;
    case kVEnvLevel:
        return g_spu.voices[v].env_level;
    default:
        return r;
    }
}

// Built afresh on each read: bits 0-5 mirror SPUCNT, bit 6 is the interrupt flag, SPUCNT bit 5 is
// repeated in bit 7, and bit 11 is set while capture_pos is in 0x200-0x3FF, the second half of the
// capture buffers.
uint16_t spustat()
{
    const uint16_t cnt = reg(kRegSpucnt);
    return uint16_t((cnt & 0x3F) | (g_spu.irq_flag ? 0x40 : 0) | ((cnt & 0x20) << 2) |
                    ((g_spu.capture_pos & 0x200) << 2));
}

// Applies the side effects of a write that spu_write has already stored; slots not handled here
// have none.
void write_voice_reg(uint32_t off, uint16_t value)
{
    const int v = int(off >> 4);
    const uint32_t slot = (off >> 1) & 7;
    if (slot == kVVolL || slot == kVVolR) {
        SpuSweep& s = g_spu.sweep_voice_env[v][slot];
        // A fixed volume also seeds the sweep level at twice its value (0x3FFF gives 0x7FFE), so a
        // later sweep starts from there. A sweep write leaves the level alone and carries on from
        // it.
        if (!(value & 0x8000))
            s.level = int16_t(uint16_t(value << 1));
        s.counter = 0;
    } else if (slot == kVRepeat) {
        // The register counts 8-byte units, but the mask rounds down to a 16-byte block: 0x1235
        // becomes 0x91A8, then 0x91A0.
        g_spu.voices[v].loop_addr = (uint32_t(value) * 8) & 0x7FFF0;
    }
}

void write_main_volume(int side, uint16_t value)
{
    SpuSweep& s = g_spu.sweep_main_env[side];
    if (!(value & 0x8000))
        s.level = int16_t(uint16_t(value << 1));
    s.counter = 0;
}

// Bit i stands for voice first + i, so value 5 with first 16 keys on voices 16 and 18. The
// kGuestVoices bound keeps surplus high bits from reaching private voices.
void key_on(uint32_t bits, int first)
{
    for (int i = 0; i < 16 && first + i < kGuestVoices; ++i)
        if (bits & (1u << i))
            voice_key_on(first + i);
}

void key_off(uint32_t bits, int first)
{
    for (int i = 0; i < 16 && first + i < kGuestVoices; ++i)
        if (bits & (1u << i))
            voice_key_off(first + i);
}

void irq_check_transfer_unit()
{
    irq_check(g_spu.transfer_addr, g_spu.transfer_addr);
}

}  // namespace

// Both ends are inclusive byte addresses, compared in 8-byte units: 0x1006 to 0x1009 covers units
// 0x200 and 0x201. The first match ends the search, so one range raises at most once.
void irq_check_range(uint32_t first, uint32_t last)
{
    const uint32_t target = reg(kRegIrqAddr);
    for (uint32_t unit = first >> 3; unit <= (last >> 3); ++unit) {
        if (unit == target) {
            // Set before the raise, because raising may let guest code run and read the flag
            // through SPUSTAT.
            g_spu.irq_flag = 1;
            psx_irq_raise(kIrqLine, unit * 8);
            event_record(SPU_EVENT_IRQ, 0xFF, unit * 8);
            return;
        }
    }
}

}  // namespace velmora::spu

using namespace velmora::spu;

extern "C" uint32_t spu_read(uint32_t addr)
{
    // Envelopes, sweeps, ENDX and the capture position move only when frames are rendered, so due
    // frames come first or the guest would read stale values.
    spu_catch_up();
    if (addr >= kCurVolBase && addr <= kCurVolEnd) {
        const uint32_t off = addr - kCurVolBase;
        return current_volume(int(off >> 2), int((off >> 1) & 1));
    }
    if (addr < kRegBase || addr > kRegEnd)
        return 0;
    const uint32_t off = addr - kRegBase;
    if (off < kVoiceRegsEnd)
        return read_voice_reg(off);
    const uint32_t cell = off >> 1;
    switch (cell) {
    case kRegMainVolL:
    case kRegMainVolR: {
        const uint16_t r = reg(cell);
        return (r & 0x8000) ? uint16_t(g_spu.sweep_main_env[cell - kRegMainVolL].level) : r;
    }
    case kRegEndxLo:
        return g_spu.endx_latch & 0xFFFF;
    case kRegEndxHi:
        return (g_spu.endx_latch >> 16) & 0xFF;
    case kRegSpustat:
        return spustat();
    case kRegCurMainL:
    case kRegCurMainR: {
        const int side = int(cell - kRegCurMainL);
        return uint16_t(volume_value(reg(kRegMainVolL + side), g_spu.sweep_main_env[side]));
    }
    default:
        return reg(cell);
    }
}

extern "C" void spu_write(uint32_t addr, uint32_t value32)
{
    // Frames due before this write must still be rendered with the old register values.
    spu_catch_up();
    if (addr < kRegBase || addr > kRegEnd)
        return;
    const uint16_t value = uint16_t(value32);
    const uint32_t off = addr - kRegBase;
    const uint32_t cell = off >> 1;
    // Stored before the side effects below, since the interrupt checks read the address and
    // control registers back through reg().
    g_spu.spu_regs[cell] = value;
    audio_trace_event(AUDIO_EV_SPU_WRITE, int32_t(addr), value);
    if (off < kVoiceRegsEnd) {
        write_voice_reg(off, value);
        return;
    }
    switch (cell) {
    case kRegMainVolL:
    case kRegMainVolR:
        write_main_volume(int(cell - kRegMainVolL), value);
        break;
    case kRegKonLo:
        g_spu.kon_latch = (g_spu.kon_latch & 0xFF0000) | value;
        key_on(value, 0);
        break;
    case kRegKonHi:
        // Each write replaces only its own half: 0x000F here over a latched 0x001234 gives
        // 0x0F1234.
        g_spu.kon_latch = (g_spu.kon_latch & 0xFFFF) | uint32_t(value & 0xFF) << 16;
        key_on(value, 16);
        break;
    case kRegKoffLo:
        g_spu.koff_latch = (g_spu.koff_latch & 0xFF0000) | value;
        key_off(value, 0);
        break;
    case kRegKoffHi:
        g_spu.koff_latch = (g_spu.koff_latch & 0xFFFF) | uint32_t(value & 0xFF) << 16;
        key_off(value, 16);
        break;
    case kRegRevStart:
        // Moving the work area also restarts the reverb cursor at its new base.
        g_spu.rev_cur = uint32_t(value) * 8;
        break;
    case kRegIrqAddr:
        irq_check_transfer_unit();
        break;
    case kRegTransferAddr:
        g_spu.transfer_addr = uint32_t(value) * 8;
        if (value == reg(kRegIrqAddr))
            irq_check_transfer_unit();
        break;
    case kRegTransferData:
        transfer_data_write(value);
        break;
    case kRegSpucnt:
        // Clearing the enable bit is what drops a pending interrupt flag. Setting it checks the
        // transfer address at once, without waiting for a data write.
        if (!(value & kCntIrqEnable))
            g_spu.irq_flag = 0;
        else
            irq_check_transfer_unit();
        break;
    default:
        break;
    }
}

extern "C" uint32_t spu_ctrl_read(void) { return reg(kRegSpucnt); }
uint8_t velmora::spu::g_spu_ram_page_written[SPU_RAM_BYTES >> PSX_RAM_PAGE_SHIFT];

namespace {

uint64_t s_spu_page_stamp[SPU_RAM_BYTES >> PSX_RAM_PAGE_SHIFT];
PsxPageNotes s_spu_pages = {g_spu_ram_page_written, s_spu_page_stamp, SPU_RAM_BYTES >> PSX_RAM_PAGE_SHIFT, 0};

}  // namespace

// Whoever takes the writable pointer may write any page with it.
extern "C" uint8_t* spu_get_ram(void) { return spu_get_ram_ptr(); }
extern "C" uint8_t* spu_get_ram_ptr(void)
{
    std::memset(g_spu_ram_page_written, 1, sizeof g_spu_ram_page_written);
    return g_spu.spu_ram;
}
extern "C" const uint8_t* spu_ram_view(void) { return g_spu.spu_ram; }
// Leaves the page flags alone, unlike spu_get_ram_ptr, so stores through this pointer are not
// recorded by it.
extern "C" uint8_t* spu_ram_untracked(void) { return g_spu.spu_ram; }
extern "C" PsxPageNotes* spu_ram_page_notes(void) { return &s_spu_pages; }
extern "C" uint32_t spu_get_ram_bytes(void) { return SPU_RAM_BYTES; }
