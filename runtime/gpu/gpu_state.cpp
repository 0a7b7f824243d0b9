// GPU register file, VRAM ownership and the resets.
#include <cstring>

#include "gpu_state.h"
#include "psx/gpu.h"
#include "psx/gpu_vram_dirty.h"
#include "psx/gpu_widescreen.h"
#include "psx/gr_backend.h"
#include "psx/interrupts.h"

// Holds the GPU's shared registers and VRAM and puts them back to a known state. gpu_init runs the
// full reset with VRAM cleared and then reapplies the remembered video mode, because the reset
// leaves the mode at 0. The reset works through GP0 input, transfers, drawing environment and
// display in turn, and hands the vram array to the backend before the registers are rewritten. The
// accessors at the end expose the array, single pixels and some registers to C callers.
alignas(64) uint16_t vram[kGpuVramWidth * kGpuVramHeight];

int texpage_x = 0, texpage_y = 0, semi_transparency = 0, texpage_colors = 0;
int dither_enabled = 0, draw_to_display = 0, texture_disable = 0;
uint32_t texture_window_value = 0;
int draw_area_left = 0, draw_area_top = 0, draw_area_right = 0, draw_area_bottom = 0;
int draw_offset_x = 0, draw_offset_y = 0;
int set_mask_bit = 0, check_mask_bit = 0;

// Power-on display state is the reset's.
int display_area_x = 0, display_area_y = 0;
// These ranges match the values reset_display writes: 0xC00 - 0x200 is 2560 clock cycles across
// and 256 - 16 is 240 lines down. Change both places together.
int h_display_x1 = 0x200, h_display_x2 = 0xC00;
int v_display_y1 = 16, v_display_y2 = 256;
int hres1 = 0, hres2 = 0, vres = 0, video_mode = 0, display_depth = 0, vertical_interlace = 0, reverse_flag = 0;
int display_disabled = 1, dma_direction = 0, irq1_flag = 0;
int lcf = 0;
int interlace_field = 0;
int s_power_on_video_mode = 0;
int ws_fb_n = 0;
int ws_fb_base[4] = {};
int s_d24_prev_disp_h = 0;

uint32_t gpuread_latch = 0;
uint32_t gpustat_poll_count = 0;
uint64_t g_pollhack_vblank_count = 0;
int vram_read_active = 0;
uint16_t vram_read_x = 0, vram_read_y = 0, vram_read_w = 0, vram_read_h = 0, vram_read_col = 0, vram_read_row = 0;

int s_d24_upload_x1 = 0, s_d24_present_hold = 0, s_d24_present_skip = 0;

namespace {

// Drops a half-collected command, so the next GP0 word starts a new one. Both source addresses go
// to the "no guest address" value, which keeps precision lookups from using a stale packet.
void reset_gp0_machine()
{
    gp0_state = GP0_IDLE;
    gp0_words_collected = 0;
    gp0_words_needed = 0;
    std::memset(gp0_cmd_buf, 0, sizeof gp0_cmd_buf);
    gp0_next_source_addr = 0xFFFFFFFFu;
    gp0_cmd_source_addr = 0xFFFFFFFFu;
}

void reset_transfers()
{
    polyline_color = polyline_prev_c = 0;
    polyline_prev_x = polyline_prev_y = 0;
    polyline_semi_trans = polyline_has_prev = 0;
    vram_write_x = vram_write_y = vram_write_w = vram_write_h = vram_write_col = vram_write_row = 0;
    vram_write_remaining = 0;
    vram_read_active = 0;
    vram_read_x = vram_read_y = vram_read_w = vram_read_h = vram_read_col = vram_read_row = 0;
}

void reset_drawing_environment()
{
    texpage_x = texpage_y = semi_transparency = texpage_colors = 0;
    dither_enabled = draw_to_display = texture_disable = 0;
    set_mask_bit = check_mask_bit = 0;
    // The backend is told separately, so its dither setting follows the register cleared above.
    gr_set_dither(0);
    draw_area_left = draw_area_top = draw_area_right = draw_area_bottom = 0;
    split_trace_this = SplitTrace{};
    split_recent_left_age = split_recent_right_age = 255;
    split_recent_display_w = split_recent_display_h = 0;
    draw_offset_x = draw_offset_y = 0;
    texture_window_value = 0;
}

void reset_display()
{
    hres2 = hres1 = vres = video_mode = 0;
    // Video timing is set outside the registers, so it has to change together with video_mode.
    psx_video_timing_set_pal(0);
    display_depth = vertical_interlace = 0;
    // GP1 00 resets everything but VRAM: the mode bits GPUSTAT reports go too.
    reverse_flag = interlace_field = 0;
    display_disabled = 1;
    irq1_flag = dma_direction = lcf = 0;
    display_area_x = display_area_y = 0;
    h_display_x1 = 0x200;
    h_display_x2 = 0xC00;
    v_display_y1 = 16;
    v_display_y2 = 256;
    gpuread_latch = 0;
    gpustat_poll_count = 0;
}

}  // namespace

extern "C" {

void gpu_reset_state(int clear_vram)
{
    gpu_ws_reset_scene();
    if (clear_vram) {
        // vram is a true array, so sizeof covers all of it. The memset writes it directly, hence
        // everything is marked dirty afterwards.
        std::memset(vram, 0, sizeof vram);
        gpu_vram_dirty_mark_all();
    }
    // Runs on every reset, also when VRAM is kept, and after the optional clear so the backend
    // starts from the final contents.
    gr_init(vram);
    reset_gp0_machine();
    gpu_ws_clear_tag_tables();
    reset_transfers();
    reset_drawing_environment();
    reset_display();
    gpu_ws_reset_fmv_cache();
    s_d24_upload_x1 = s_d24_present_hold = s_d24_present_skip = s_d24_prev_disp_h = 0;
}

void gpu_init(void)
{
    gpu_reset_state(1);
    // Must follow the reset: with a remembered mode of 1, reset_display has just set video_mode
    // and the timing to 0.
    video_mode = s_power_on_video_mode;
    psx_video_timing_set_pal(video_mode);
}

void gpu_set_power_on_video_mode(int pal)
{
    // Any non-zero pal becomes 1. The mode takes effect at once and is also kept for the next
    // gpu_init; gpu_reset_state alone returns to 0.
    s_power_on_video_mode = video_mode = pal != 0;
    psx_video_timing_set_pal(video_mode);
}

int gpu_display_is_depth24(void) { return display_depth & 1; }

uint8_t* gpu_get_vram(void) { return reinterpret_cast<uint8_t*>(vram); }
uint16_t* gpu_get_vram_ptr(void) { return vram; }
uint32_t gpu_get_vram_bytes(void) { return sizeof vram; }

uint16_t gpu_vram_peek(uint32_t x, uint32_t y)
{
    // The unsigned comparison also catches negative coordinates: -1 arrives as 0xFFFFFFFF and
    // yields 0, which a caller can't tell from a pixel holding 0.
    if (x >= uint32_t(kGpuVramWidth) || y >= uint32_t(kGpuVramHeight))
        return 0;
    // Asks the backend for the pixel, whereas the pointer getters above hand out the array
    // directly.
    return gr_vram_read(int(x), int(y));
}

// Callers may pass null for values they don't need.
void gpu_get_crtc_debug(int* x1, int* x2, int* y1, int* y2, int* h1, int* h2)
{
    if (x1)
        *x1 = h_display_x1;
    if (x2)
        *x2 = h_display_x2;
    if (y1)
        *y1 = v_display_y1;
    if (y2)
        *y2 = v_display_y2;
    if (h1)
        *h1 = hres1;
    if (h2)
        *h2 = hres2;
}

// out must have room for six ints; it is written without a null check.
void gpu_get_draw_area(int out[6])
{
    out[0] = draw_area_left;
    out[1] = draw_area_top;
    out[2] = draw_area_right;
    out[3] = draw_area_bottom;
    out[4] = draw_offset_x;
    out[5] = draw_offset_y;
}

}  // extern "C"
