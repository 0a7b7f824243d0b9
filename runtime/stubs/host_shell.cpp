// Neutral host-shell services until the host shell lands: no host frames, no audio, no timeline.
#include "psx/host_shell.h"

#include "psx/memory.h"

uint64_t s_frame_count = 0;
int g_video_depth24_trailing_margin = 0;

extern "C" void sdl_audio_pump_midframe(void) {}

extern "C" uint32_t gcs_gate_read_ram(uint32_t phys, uint32_t size)
{
    const uint8_t* ram = memory_get_ram_ptr();
    const uint32_t ram_size = memory_get_ram_bytes();
    if (!ram || !ram_size || size == 0)
        return 0;
    uint32_t v = 0;
    for (uint32_t i = 0; i < size && i < 4; ++i)
        v |= uint32_t(ram[(phys + i) & (ram_size - 1)]) << (8 * i);
    return v;
}

extern "C" void gpu_timeline_note(uint8_t, int32_t, int32_t) {}
