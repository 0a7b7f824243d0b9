// GP0 commands that draw no primitive: fill, VRAM copy, the starts of VRAM transfers and the
// drawing environment (E1-E6), with the vertical-split judgement of the draw area.
#include <cstdio>

#include "gpu_state.h"
#include "psx/crash_file.h"
#include "psx/fatal_halt.h"
#include "psx/gpu.h"
#include "psx/gpu_diag.h"
#include "psx/gpu_widescreen.h"
#include "psx/gr_backend.h"
#include "psx/gpu_timeline.h"

// Carries out complete commands from gp0_cmd_buf, where word 0 holds the opcode and, for the
// environment commands, the values too. gp0_dispatch_command picks the handler and passes
// primitives on to gp0_draw_primitive. Environment handlers decode into shared globals, and most
// also hand the values to the backend so both sides agree. Transfer starts only set up the
// rectangle and its counters; the pixels move later. Each change of the draw area also feeds the
// judgement of whether the frame is split.
int32_t g_doff_min_this = 0x7FFFFFFF, g_doff_max_this = -0x7FFFFFFF, g_doff_cnt_this = 0;
int32_t g_doff_min_last = 0, g_doff_max_last = 0, g_doff_cnt_last = 0;

namespace {

constexpr int kTimelineDrawAreaTopLeft = 3;
constexpr int kTimelineFill = 9;

// Maps 0x400 to -1024 and 0x3FF to 1023.
inline int32_t sign_extend11(uint32_t v) { return int32_t((v & 0x7FF) ^ 0x400) - 0x400; }

// Transfer rectangles: x 10 bits, y 9 bits; a size field of 0 means the whole VRAM extent.
inline uint16_t rect_x(uint32_t word) { return uint16_t(word & 0x3FF); }
inline uint16_t rect_y(uint32_t word) { return uint16_t((word >> 16) & 0x1FF); }
inline uint16_t rect_w(uint32_t word)
{
    const uint32_t w = word & 0x3FF;
    return uint16_t(w ? w : kGpuVramWidth);
}
inline uint16_t rect_h(uint32_t word)
{
    const uint32_t h = (word >> 16) & 0x1FF;
    return uint16_t(h ? h : kGpuVramHeight);
}

[[noreturn]] void gp0_unimplemented(uint32_t opcode, uint32_t word)
{
    char reason[96];
    std::snprintf(reason, sizeof reason, "GPU GP0 unimplemented command 0x%02X (word 0x%08X)", opcode, word);
    psx_crash_file_write(reason);
    psx_fatal_halt(reason);
}

// In native wide a fill that clears a displayed frame (or the local half of a split layout) also
// clears the wide surface behind it.
void fill_wide_surface(int x, int y, int h, uint16_t colour)
{
    if (ws_mode != 2 || gpu_ws_present_native_43())
        return;
    // A fill at a displayed frame's origin clears the wide surface directly; any other fill must
    // pass the split-layout tests below.
    if (gpu_is_display_origin(x)) {
        gr_wide_clear(x, y, h, colour);
        return;
    }
    int vx = 0, vw = 0;
    if (!ws_local_viewport_layout(&vx, &vw, nullptr, nullptr) || vw <= 0)
        return;
    GpuDisplayInfo di;
    gpu_get_display_info(&di);
    // The fill must start exactly at the local viewport's left edge, and the current draw area
    // must overlap that viewport sideways.
    if (di.height > 0 && draw_area_right >= vx && draw_area_left < vx + vw && draw_area_bottom >= draw_area_top &&
        x == vx)
        gr_wide_clear(x, y, h, colour);
}

void start_cpu_to_vram()
{
    vram_write_x = rect_x(gp0_cmd_buf[1]);
    vram_write_y = rect_y(gp0_cmd_buf[1]);
    vram_write_w = rect_w(gp0_cmd_buf[2]);
    vram_write_h = rect_h(gp0_cmd_buf[2]);
    gr_vram_upload_begin(vram_write_x, vram_write_y, vram_write_w, vram_write_h);
    gpu_a0_history_note_start(vram_write_x, vram_write_y, vram_write_w, vram_write_h);
    // stream_pixel counts from here, so leftovers of an earlier transfer would shift the picture.
    vram_write_col = vram_write_row = 0;
    // Two pixels travel in each word and an odd total rounds up: 3x3 is 9 pixels, so 5 words.
    vram_write_remaining = (int(vram_write_w) * int(vram_write_h) + 1) / 2;
    // Sends the following words to the pixel stream. This holds because collect_word went idle
    // before running the command.
    gp0_state = GP0_CPU_TO_VRAM;
}

// Leaves gp0_state alone, so the port goes on accepting commands; the transfer is marked by
// vram_read_active, set once the rectangle and counters are ready.
void start_vram_to_cpu()
{
    vram_read_x = rect_x(gp0_cmd_buf[1]);
    vram_read_y = rect_y(gp0_cmd_buf[1]);
    vram_read_w = rect_w(gp0_cmd_buf[2]);
    vram_read_h = rect_h(gp0_cmd_buf[2]);
    gpu_c0_history_note_start(vram_read_x, vram_read_y, vram_read_w, vram_read_h);
    vram_read_col = vram_read_row = 0;
    vram_read_active = 1;
}

// Word 1 is the source, word 2 the destination and word 3 the size.
void copy_rect()
{
    gr_copy_rect(rect_x(gp0_cmd_buf[1]), rect_y(gp0_cmd_buf[1]), rect_x(gp0_cmd_buf[2]), rect_y(gp0_cmd_buf[2]),
                 rect_w(gp0_cmd_buf[3]), rect_h(gp0_cmd_buf[3]));
}

void set_texture_window(uint32_t word)
{
    texture_window_value = word & 0xFFFFF;
    gr_set_texture_window(texture_window_value);
}

void set_mask_bits(uint32_t word)
{
    // stream_pixel reads these same globals, so uploads and the backend follow one setting.
    set_mask_bit = int(word & 1);
    check_mask_bit = int((word >> 1) & 1);
    gr_set_mask_bits(set_mask_bit, check_mask_bit);
}

}  // namespace

void gp0_exec_fill_rect(void)
{
    // Fills work in 16-pixel steps: x rounds down and width up, so x = 31 with width 17 fills 32
    // pixels from 16. Unlike the transfer rectangles, a size of 0 stays 0 here.
    const int x = int(gp0_cmd_buf[1] & 0x3F0);
    const int y = int((gp0_cmd_buf[1] >> 16) & 0x1FF);
    const int w = int(((gp0_cmd_buf[2] & 0x3FF) + 15) & ~0xFu);
    const int h = int((gp0_cmd_buf[2] >> 16) & 0x1FF);
    const uint16_t colour = gp0_color15(gp0_cmd_buf[0]);
    gr_fill_rect(x, y, w, h, colour);
    // Packs two values into each argument, y or height in the upper half and x or width in the
    // lower.
    gpu_timeline_note(kTimelineFill, (y << 16) | x, (h << 16) | w);
    fill_wide_surface(x, y, h, colour);
}

// Only dithering goes to the backend at once. The rest stays in globals until needed;
// start_polyline, for example, passes semi_transparency on.
void gp0_exec_draw_mode(void)
{
    const uint32_t w = gp0_cmd_buf[0];
    texpage_x = int(w & 0xF);
    texpage_y = int((w >> 4) & 1);
    semi_transparency = int((w >> 5) & 3);
    texpage_colors = int((w >> 7) & 3);
    dither_enabled = int((w >> 9) & 1);
    gr_set_dither(dither_enabled);
    draw_to_display = int((w >> 10) & 1);
    texture_disable = int((w >> 11) & 1);
}

// The corners arrive in separate commands, so until the other one follows, the area may pair a new
// corner with an old one.
void gp0_exec_draw_area_tl(void)
{
    draw_area_left = int(gp0_cmd_buf[0] & 0x3FF);
    draw_area_top = int((gp0_cmd_buf[0] >> 10) & 0x3FF);
    split_trace_note_draw_area();
    gr_set_draw_area(draw_area_left, draw_area_top, draw_area_right, draw_area_bottom);
    ws_nw_sync_target();
    gpu_timeline_note(kTimelineDrawAreaTopLeft, draw_area_left, draw_area_top);
}

void gp0_exec_draw_area_br(void)
{
    draw_area_right = int(gp0_cmd_buf[0] & 0x3FF);
    draw_area_bottom = int((gp0_cmd_buf[0] >> 10) & 0x3FF);
    split_trace_note_draw_area();
    gr_set_draw_area(draw_area_left, draw_area_top, draw_area_right, draw_area_bottom);
    ws_nw_sync_target();
}

void gp0_exec_draw_offset(void)
{
    // x is in the low 11 bits and y in the next 11, both signed.
    draw_offset_x = sign_extend11(gp0_cmd_buf[0]);
    draw_offset_y = sign_extend11(gp0_cmd_buf[0] >> 11);
    // Two separate tests, because the limits start out reversed and the first offset must set both
    // minimum and maximum.
    if (draw_offset_y < g_doff_min_this)
        g_doff_min_this = draw_offset_y;
    if (draw_offset_y > g_doff_max_this)
        g_doff_max_this = draw_offset_y;
    ++g_doff_cnt_this;
    gr_set_draw_offset(draw_offset_x, draw_offset_y);
}

// A draw area covering the left or the right half of a 15-bit display marks this frame as
// vertically split (two players' views side by side).
void split_trace_note_draw_area(void)
{
    GpuDisplayInfo di;
    gpu_get_display_info(&di);
    const int dx = int(di.display_x), dy = int(di.display_y);
    const int w = int(di.width), h = int(di.height);
    // Leaves the marks untouched for displays that are unsuited or reach past VRAM, and for an
    // empty draw area, as can occur between the two corner commands.
    if ((w & 1) || w < 256 || h < 128 || di.depth24 || di.disabled || dx + w > kGpuVramWidth ||
        dy + h > kGpuVramHeight || draw_area_left >= draw_area_right || draw_area_top >= draw_area_bottom)
        return;
    // The tolerance at each edge: 8 pixels at width 256, 10 at 320 and 20 at 640.
    const int m = w < 288 ? 8 : w / 32;
    // Halves seen at another display size say nothing about this one.
    if (split_trace_this.display_w != w || split_trace_this.display_h != h)
        split_trace_this.left = split_trace_this.right = 0;
    split_trace_this.display_w = int16_t(w);
    split_trace_this.display_h = int16_t(h);
    const int c = dx + w / 2;
    const int l = draw_area_left, r = draw_area_right;
    // The right edge is inclusive, hence the -1. For a 320-wide display at 0 the centre is 160 and
    // the tolerance 10, so left must be at most 10 and right between 149 and 169.
    if (l <= dx + m && r >= c - m - 1 && r <= c + m - 1)
        split_trace_this.left = 1;
    // With the same display, left must be 150 to 170 and right at least 309. The two marks usually
    // come from different draw areas, so each is kept once set.
    if (c - m <= l && l <= c + m && r >= dx + w - m - 1)
        split_trace_this.right = 1;
}

int gp0_dispatch_command(uint32_t command)
{
    // Expects the opcode in the low byte, not a raw GP0 word, which carries it in the top byte.
    const uint32_t opcode = command & 0xFF;
    switch (opcode) {
    case 0x02: gp0_exec_fill_rect(); return 0;
    // Needs no return, since the call does not come back.
    case 0x1F: gp0_unimplemented(opcode, gp0_cmd_buf[0]);
    case 0xE1: gp0_exec_draw_mode(); return 0;
    case 0xE2: set_texture_window(gp0_cmd_buf[0]); return 0;
    case 0xE3: gp0_exec_draw_area_tl(); return 0;
    case 0xE4: gp0_exec_draw_area_br(); return 0;
    case 0xE5: gp0_exec_draw_offset(); return 0;
    case 0xE6: set_mask_bits(gp0_cmd_buf[0]); return 0;
    default: break;
    }
    // Leaves out both polyline ranges, which lie in the middle of the primitives and are caught by
    // the last branch.
    if (opcode >= 0x20 && opcode <= 0x7F && !(opcode >= 0x48 && opcode <= 0x4F) &&
        !(opcode >= 0x58 && opcode <= 0x5F))
        gp0_draw_primitive(opcode);
    else if (opcode >= 0x80 && opcode <= 0x9F)
        copy_rect();
    else if (opcode >= 0xA0 && opcode <= 0xBF)
        start_cpu_to_vram();
    else if (opcode >= 0xC0 && opcode <= 0xDF)
        start_vram_to_cpu();
    // Polylines are drawn by the word machine and F0-FE are no commands: neither may arrive here.
    else if ((opcode >= 0x48 && opcode <= 0x4F) || (opcode >= 0x58 && opcode <= 0x5F) ||
             (opcode >= 0xF0 && opcode <= 0xFE))
        gp0_unimplemented(opcode, gp0_cmd_buf[0]);
    // 00-01, 03-1E, E0, E7-EF and FF do nothing.
    return 0;
}
