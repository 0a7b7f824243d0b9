// The GPU: ports as the memory bus and DMA reach them, VRAM, resets and the display description.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Guest address (or packet key) of the next GP0 word; 0xFFFFFFFF when it has none.
void gpu_set_gp0_source(uint32_t source);
void gpu_write_gp0(uint32_t word);
// Words of a GP0 command by opcode: 0 not a command, -1 polyline (variable).
int gpu_gp0_command_word_count(uint8_t opcode);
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

// --- the displayed picture as RGB ---------------------------------------------------------------
// Colour model of 15-bit pixels: 0 raw, 1 crt, 2 composite, 3 trinitron (others become raw).
// PSX_SCREEN, when it names a kind, overrides the setting at every rebuild of the table.
void gpu_set_screen_kind(uint32_t kind);
// "raw", "crt", "composite", "trinitron" (exact): 1 and *kind set; 0 otherwise.
int screen_kind_from_name(const char* name, int* kind);
// One displayed pixel (x, y inside the picture) from the given VRAM, or from the GPU's.
void gpu_display_pixel_rgb_in(const uint16_t* vram, const GpuDisplayInfo* info, uint32_t x, uint32_t y,
                              uint8_t* r, uint8_t* g, uint8_t* b);
void gpu_display_pixel_rgb(const GpuDisplayInfo* info, uint32_t x, uint32_t y, uint8_t* r, uint8_t* g,
                           uint8_t* b);
// 0xFFRRGGBB.
uint32_t gpu_display_pixel_argb(const GpuDisplayInfo* info, uint32_t x, uint32_t y);
// Stages a whole 24-bit frame (width pixels by frame_height lines, opaque black around the shown
// lines, the columns no upload has reached and the trailing margin blanked); returns the shown lines.
int gpu_depth24_stage_scanout(const GpuDisplayInfo* info, uint32_t* out, int width, int trailing_margin);
// One 24-bit row (row below the display origin) as count 0xFFRRGGBB pixels; returns its start byte.
int gpu_depth24_present_row(const GpuDisplayInfo* info, int row, uint32_t* out, int count);
// How many of limit 24-bit pixels from VRAM x on have been uploaded in this 24-bit display.
int gpu_depth24_rgb_limit(uint32_t x, int limit);

// --- texture perspective correction -------------------------------------------------------------
// Switches perspective-correct texturing (and with it PGXP) on or off.
void gpu_texture_correction_set(int on);
int gpu_texture_correction_enabled(void);
// Textured triangles seen, corrected, skipped (correction off, no source address, no depth); null
// pointers skipped.
void gpu_texture_correction_stats(uint64_t* seen, uint64_t* corrected, uint64_t* off, uint64_t* no_source,
                                  uint64_t* no_depth);
// Triangles the software rasteriser drew perspective-corrected.
uint64_t gpu_texture_correction_hits(void);

#ifdef __cplusplus
}
#endif
