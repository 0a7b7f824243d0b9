// Uploads from guest RAM that plug-ins start: a rectangle of pixels into VRAM through the GPU's
// command ports, and sample data into SPU RAM through the SPU's transfer port, each written the
// way the game's own library does it so the devices see an ordinary transfer. Also the plug-ins'
// way to the SPU's own sample banks and private voices, which check their arguments themselves.
#include "psx/gpu.h"
#include "psx/memory.h"
#include "psx/mod_api.h"
#include "psx/mod_runtime.h"
#include "psx/spu.h"

namespace {

constexpr uint32_t kPhysicalMask = 0x1FFFFFFF;
constexpr uint32_t kSpuTransferAddress = 0x1F801DA6;
constexpr uint32_t kSpuControl = 0x1F801DAA;
constexpr uint32_t kSpuTransferModeBits = 0x30;
constexpr uint32_t kSpuDmaWrite = 0x20;

// count bytes of guest RAM from address, all inside the addressed RAM (64-bit sums throughout).
bool inside_ram(uint32_t address, uint64_t count)
{
    if (address >= 0xC0000000u)
        return false;
    const uint64_t physical = address & kPhysicalMask;
    return physical < g_psx_ram_size && physical + count <= g_psx_ram_size;
}

}  // namespace

extern "C" int psx_mod_spu_upload(uint32_t spu_address, uint32_t guest_address, uint32_t count, int restore)
{
    if (psx_mod_host_output_scope() || (guest_address & 3) || (spu_address & 7) || spu_address > 0x7FFFF ||
        count > 0x80000 || (count & 3) || !inside_ram(guest_address, count))
        return 0;
    spu_write(kSpuTransferAddress, spu_address / 8);
    const uint32_t control = spu_ctrl_read() & ~kSpuTransferModeBits;
    spu_write(kSpuControl, control | kSpuDmaWrite);
    for (uint32_t offset = 0; offset < count; offset += 4)
        spu_dma_write(psx_mod_read_word(guest_address + offset));
    if (restore)
        spu_write(kSpuControl, control);
    return 1;
}

extern "C" int psx_mod_psyq_load_image(uint32_t x, uint32_t y, uint32_t width, uint32_t height, uint32_t guest_address)
{
    const uint64_t words = (uint64_t(width) * height + 1) / 2;
    if (psx_mod_host_output_scope() || (guest_address & 3) || guest_address > 0xBFFFFFFFu || x > 1023 || y > 511 ||
        width == 0 || width > 1024 || height == 0 || height > 512 || !inside_ram(guest_address, words * 4))
        return 0;
    gpu_set_gp0_source(guest_address);
    gpu_write_gp1(0x04000000);
    gpu_write_gp0(0x01000000);
    gpu_write_gp0(0xA0000000);
    gpu_write_gp0(x | y << 16);
    gpu_write_gp0(width | height << 16);
    for (uint64_t i = 0; i < words; ++i) {
        const uint32_t address = guest_address + uint32_t(i * 4);
        gpu_set_gp0_source(address);
        gpu_write_gp0(psx_mod_read_word(address));
    }
    if (uint64_t(width) * height > 30)
        gpu_write_gp1(0x04000002);
    return 1;
}

extern "C" int psx_mod_spu_sample_bank(int bank, const void* data, uint32_t length)
{
    return !psx_mod_host_output_scope() && spu_register_sample_bank(bank, data, length);
}

extern "C" int psx_mod_spu_bind_voice_bank(int voice, int bank)
{
    return !psx_mod_host_output_scope() && spu_bind_next_voice_bank(voice, bank);
}

extern "C" int psx_mod_spu_private_voice_play(int voice, int bank, const uint16_t params[8], int mode)
{
    return !psx_mod_host_output_scope() && spu_private_voice_play(voice, bank, params, mode);
}

extern "C" int psx_mod_spu_private_voice_stop(uint32_t mask)
{
    return !psx_mod_host_output_scope() && spu_private_voice_stop(mask);
}

extern "C" int psx_mod_spu_private_voice_volume(int voice, uint16_t left, uint16_t right)
{
    return !psx_mod_host_output_scope() && spu_private_voice_volume(voice, left, right);
}

extern "C" uint32_t psx_mod_spu_private_voice_active(void) { return spu_private_voice_active(); }
