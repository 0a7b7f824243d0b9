// The GPU's register file, VRAM and GP0 machine variables, shared by the GPU's modules (ports,
// GP0 commands, vblank, snapshot, diagnostics). Not part of the public interface.
#pragma once

#include <stdint.h>

#include "psx/gpu_diag.h"

constexpr int kGpuVramWidth = 1024;
constexpr int kGpuVramHeight = 512;

// 1024 x 512 pixels, row stride 1024; red bits 0-4, green 5-9, blue 10-14, mask bit 15.
extern uint16_t vram[kGpuVramWidth * kGpuVramHeight];

// --- drawing environment (GP0 E1-E6) ------------------------------------------------------------
extern int texpage_x, texpage_y, semi_transparency, texpage_colors;
extern int dither_enabled, draw_to_display, texture_disable;
extern uint32_t texture_window_value;
extern int draw_area_left, draw_area_top, draw_area_right, draw_area_bottom;  // inclusive
// 1 when vertex x of the current command is 16 bits wide (host background packets, tagged world
// geometry in native wide while a host arena is set), else 0 (11 bits).
int gp0_vertex_x_is_wide();
extern int draw_offset_x, draw_offset_y;                                      // signed 11-bit
extern int set_mask_bit, check_mask_bit;

// --- display (GP1) -----------------------------------------------------------------------------
extern int display_area_x, display_area_y;
extern int h_display_x1, h_display_x2;  // video clock cycles
extern int v_display_y1, v_display_y2;  // scanlines
extern int hres1, hres2, vres, video_mode, display_depth, vertical_interlace, reverse_flag;
extern int display_disabled, dma_direction, irq1_flag;
extern int lcf;              // field flag, toggled every vblank
extern int interlace_field;  // field being drawn in interlace mode
extern int s_power_on_video_mode;
// Distinct display x origins in the order GP1 05 first named them; the widescreen machinery uses
// them to know which VRAM columns hold displayed frames.
extern int ws_fb_n;
extern int ws_fb_base[4];
extern int s_d24_prev_disp_h;  // last non-empty vertical display height

// --- GPUSTAT and GPUREAD -----------------------------------------------------------------------
extern uint32_t gpuread_latch;
extern uint32_t gpustat_poll_count;  // reads since the last vblank
extern uint64_t g_pollhack_vblank_count;
extern int vram_read_active;
extern uint16_t vram_read_x, vram_read_y, vram_read_w, vram_read_h, vram_read_col, vram_read_row;

// --- 24-bit presentation -----------------------------------------------------------------------
extern int s_d24_upload_x1, s_d24_present_hold, s_d24_present_skip;

// --- GP0 word machine --------------------------------------------------------------------------
enum { GP0_IDLE = 0, GP0_PARAMS = 1, GP0_CPU_TO_VRAM = 2, GP0_POLYLINE_MONO = 3, GP0_POLYLINE_SHADED = 4 };
constexpr int kGp0CmdWords = 16;
extern int gp0_state;
extern uint32_t gp0_cmd_buf[kGp0CmdWords];
extern int gp0_words_collected, gp0_words_needed;
extern uint32_t gp0_next_source_addr, gp0_cmd_source_addr;  // 0xFFFFFFFF: no guest address
extern uint16_t polyline_color, polyline_prev_c;
extern int32_t polyline_prev_x, polyline_prev_y;
extern int polyline_semi_trans, polyline_has_prev;
extern uint16_t vram_write_x, vram_write_y, vram_write_w, vram_write_h, vram_write_col, vram_write_row;
extern int vram_write_remaining;
// The finished CPU-to-VRAM rectangle, row-major with stride vram_write_w, handed to the backend.
extern uint16_t vram_write_pixels[kGpuVramWidth * kGpuVramHeight];

// Command statistics (the debug server reads them).
extern uint64_t gp0_write_count, gp0_nop_count, gp0_fill_count, gp0_draw_count, gp0_env_count, gp0_copy_count;
extern uint32_t gp0_opcode_count[256];
// This frame's draw offset y range and E5 count, and the last frame's that had any E5.
extern int32_t g_doff_min_this, g_doff_max_this, g_doff_cnt_this;
extern int32_t g_doff_min_last, g_doff_max_last, g_doff_cnt_last;

// This frame's vertical-split judgement: left and right half seen, for which display size.
struct SplitTrace {
    uint8_t left, right;
    int16_t display_w, display_h;
};
extern SplitTrace split_trace_this;
extern uint8_t split_recent_left_age, split_recent_right_age;  // 255 = never
extern int16_t split_recent_display_w, split_recent_display_h;

// --- GP0 commands --------------------------------------------------------------------------------
// Words of a command by opcode: 0 not a command, -1 polyline (ended by a terminator word).
int gp0_command_word_count(uint8_t opcode);
// A complete command in gp0_cmd_buf (source in gp0_cmd_source_addr): bookkeeping, then dispatch.
int gp0_execute_command(void);
// Executes the complete command whose opcode is in the low 8 bits of command.
int gp0_dispatch_command(uint32_t command);
void gp0_commit_cpu_to_vram(void);
void gp0_exec_fill_rect(void);
void gp0_exec_draw_mode(void);
void gp0_exec_draw_area_tl(void);
void gp0_exec_draw_area_br(void);
void gp0_exec_draw_offset(void);
void split_trace_note_draw_area(void);
// One vertex word of the current command, without the draw offset: y from 11 bits, x from 11 or,
// for host background packets and tagged world geometry in native wide, 16 bits.
void parse_vertex(uint32_t word, int32_t* x, int32_t* y);
// 15-bit VRAM colour of a 24-bit 0xBBGGRR command colour.
inline uint16_t gp0_color15(uint32_t word)
{
    return uint16_t(((word >> 3) & 0x1F) | (((word >> 11) & 0x1F) << 5) | (((word >> 19) & 0x1F) << 10));
}

// Texture page of rectangles: the page bits last stored by a textured polygon or E1.
inline uint16_t gp0_rect_page()
{
    return uint16_t(texpage_x | texpage_y << 4 | semi_transparency << 5 | texpage_colors << 7);
}
// 1 when a rectangle at drawn position (x, y) of size w x h lies outside the widened draw area.
int gp0_rect_outside(int32_t x, int32_t y, int32_t w, int32_t h);

// --- triangle preparation ------------------------------------------------------------------------
extern int s_texture_correction_enabled;
extern uint64_t s_texcorr[5];  // seen, corrected, correction off, no source, no depth
extern int s_native_wide_projection_correction;
extern uint64_t s_native_wide_projection_vertices;
// 1 when x is one of the display origins GP1 05 has named.
int gpu_is_display_origin(int x);
// 1 when the triangle of vertices a, 1 and b (drawn positions) must not be drawn.
int gpu_triangle_rejected(const int32_t* xs, const int32_t* ys, int a, int b);
// 1 when the first n vertices' bounding box lies wholly outside the (widened) draw area.
int draw_area_out_bbox(const int32_t* xs, const int32_t* ys, int n);
// Extra columns on each side of the draw area in native wide; 0 otherwise.
int draw_area_wide_x_margin(void);
// The draw area's left and right edges widened by that margin for the current packet's view.
void draw_area_widened(int* left, int* right);
// Precision state of the next triangle; i0..i2 are word indices of its vertex words.
void prepare_precise_triangle(int i0, int i1, int i2, const int32_t* xs, const int32_t* ys);
void prepare_texture_triangle(int i0, int i1, int i2);
// 1 when the current textured polygon went through the native-wide projective path.
int native_wide_projective_draw(void);
// Draws one complete primitive command (opcodes 0x20-0x7F).
void gp0_draw_primitive(uint32_t opcode);
// Shaded-quad capture: armed flag (bit 0), count and entries.
using ShadedQuadCapture = GpuShadedQuad;
extern int sq_cap_armed, sq_cap_count;
extern ShadedQuadCapture sq_cap_buf[32];
