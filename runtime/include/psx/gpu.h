// The GPU: ports as the memory bus and DMA reach them, VRAM, resets and the display description.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Guest address (or packet key) of the next GP0 word; 0xFFFFFFFF when it has none.
void gpu_set_gp0_source(uint32_t source);
void gpu_write_gp0(uint32_t word);
void gpu_write_gp1(uint32_t word);
uint32_t gpu_read_gpustat(void);
uint32_t gpu_read_gpuread(void);

// The visible frame, as every presenter finds it in VRAM.
typedef struct GpuDisplayInfo {
    uint32_t display_x, display_y;  // VRAM position of the first shown pixel and line
    uint32_t width;                 // at most 640
    uint32_t height;                // VRAM lines to show
    uint32_t frame_height;          // whole output frame (height outside 24-bit mode)
    uint32_t frame_top;             // output line where the shown lines start (24-bit mode)
    uint32_t skip_rows;             // VRAM lines skipped above the first shown one (24-bit mode)
    int32_t screen_offset_y;        // picture centre below the standard centre, in output lines
    uint32_t depth24;
    uint32_t disabled;
} GpuDisplayInfo;

// Full reset with VRAM cleared, then the power-on video mode.
void gpu_init(void);
// Everything but VRAM (unless clear_vram), the origin list, histories and the power-on mode.
void gpu_reset_state(int clear_vram);
void gpu_set_power_on_video_mode(int pal);
void gpu_get_display_info(GpuDisplayInfo* out);
int gpu_display_is_depth24(void);
uint8_t* gpu_get_vram(void);
uint16_t* gpu_get_vram_ptr(void);
uint32_t gpu_get_vram_bytes(void);
// The pixel as the active backend reports it; 0 outside VRAM.
uint16_t gpu_vram_peek(uint32_t x, uint32_t y);
// h_display_x1, h_display_x2, v_display_y1, v_display_y2, hres1, hres2; null pointers skipped.
void gpu_get_crtc_debug(int* x1, int* x2, int* y1, int* y2, int* hres1, int* hres2);
// left, top, right, bottom, offset x, offset y.
void gpu_get_draw_area(int out[6]);

#ifdef __cplusplus
}
#endif
