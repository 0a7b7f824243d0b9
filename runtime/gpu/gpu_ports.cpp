// GPU ports besides GP0: GP1 display control, GPUSTAT and GPUREAD.
#include <cstdio>

#include "gpu_state.h"
#include "psx/crash_file.h"
#include "psx/fatal_halt.h"
#include "psx/env_switch.h"
#include "psx/event_ring.h"
#include "psx/gpu.h"
#include "psx/gpu_diag.h"
#include "psx/gpu_widescreen.h"
#include "psx/gr_backend.h"
#include "psx/gpu_timeline.h"
#include "psx/interrupts.h"

namespace {

// GPUSTAT reads within one frame after which a guest that polls without interrupts is given a
// synthetic vblank (when the hook is on).
constexpr uint32_t kPollHookReads = 1000;
// Event ring record of a synthetic vblank: kind, detail and value.
constexpr uint16_t kPollHookEventKind = 10;
constexpr uint8_t kPollHookEventDetail = 16;
constexpr uint32_t kPollHookEventValue = 0xFFFFFFFFu;
constexpr uint32_t kGpuVersion = 2;  // GP1 10 sub-command 7
// Number of display origins remembered for the margin clearing in gp1_display_enable.
constexpr int kMaxOrigins = 4;
constexpr int kTimelineDisplayArea = 2;

// Records the reason in the crash file before halting, since the halt does not return.
[[noreturn]] void gp1_unknown(uint32_t cmd, uint32_t word)
{
    char reason[96];
    std::snprintf(reason, sizeof reason, "GPU GP1 unknown command 0x%02X (word 0x%08X)", cmd, word);
    psx_crash_file_write(reason);
    psx_fatal_halt(reason);
}

void gp1_reset_command_buffer()
{
    // An open CPU-to-VRAM stream is abandoned: its backend must stop waiting for it.
    if (gp0_state == GP0_CPU_TO_VRAM)
        gr_vram_upload_set_open(0);
    // Has to follow the state test above, which would otherwise no longer see the open stream. The
    // buffered command words may stay, as a collected count of 0 means none of them is in use.
    gp0_state = GP0_IDLE;
    gp0_words_collected = 0;
    gp0_words_needed = 0;
    vram_write_remaining = 0;
}

void gp1_display_enable(uint32_t word)
{
    const int off = int(word & 1);
    // Switching a native-wide 2D stage off blanks the margins it revealed.
    if (ws_clear_reveal && off && !display_disabled && ws_mode == 2 && ws_fb_n > 0) {
        for (int i = 0; i < ws_fb_n; ++i)
            gr_wide_clear_margins(ws_fb_base[i], 0, 512, 0, 3);
    }
    // Stored after the test above, which needs the previous value to act only on the change from
    // on to off.
    display_disabled = off;
}

void note_origin(int x)
{
    // A known origin keeps its place, so going back to it does not make it newer.
    for (int i = 0; i < ws_fb_n; ++i)
        if (ws_fb_base[i] == x)
            return;
    if (ws_fb_n < kMaxOrigins) {
        ws_fb_base[ws_fb_n++] = x;
        return;
    }
    // When full, the origin that was added first drops out: 0, 320, 640, 16 followed by 512
    // becomes 320, 640, 16, 512.
    for (int i = 1; i < kMaxOrigins; ++i)
        ws_fb_base[i - 1] = ws_fb_base[i];
    ws_fb_base[kMaxOrigins - 1] = x;
}

void gp1_display_area(uint32_t word)
{
    display_area_x = int(word & 0x3FF);
    display_area_y = int((word >> 10) & 0x1FF);
    note_origin(display_area_x);
    gpu_timeline_note(kTimelineDisplayArea, display_area_x, display_area_y);
}

void gp1_vertical_range(uint32_t word)
{
    const int y1 = int(word & 0x3FF), y2 = int((word >> 10) & 0x3FF);
    // A reversed range counts as height 0. That differs from any stored height, so in 24-bit mode
    // it also triggers the restart below.
    const int h = y2 >= y1 ? y2 - y1 : 0;
    // A 24-bit picture changing height is re-staged from scratch and held for a few vblanks.
    if (display_depth && s_d24_prev_disp_h != 0 && s_d24_prev_disp_h != h) {
        s_d24_upload_x1 = 0;
        s_d24_present_hold = 3;
    }
    v_display_y1 = y1;
    v_display_y2 = y2;
    // An empty range leaves the remembered height alone, so going from 240 lines to none and back
    // to 240 restarts the picture once, not twice.
    if (y2 > y1)
        s_d24_prev_disp_h = h;
}

void gp1_display_mode(uint32_t word)
{
    hres1 = int(word & 3);
    vres = int((word >> 2) & 1);
    video_mode = int((word >> 3) & 1);
    psx_video_timing_set_pal(video_mode);
    const int depth = int((word >> 4) & 1);
    // Compared before display_depth is overwritten. The upload extent describes a 24-bit picture
    // and must not survive a change of depth in either direction.
    if (depth != display_depth)
        s_d24_upload_x1 = 0;
    display_depth = depth;
    vertical_interlace = int((word >> 5) & 1);
    // Without interlace there is no second field, so GPUSTAT bit 13 must not keep an old 1.
    if (!vertical_interlace)
        interlace_field = 0;
    hres2 = int((word >> 6) & 1);
    reverse_flag = int((word >> 7) & 1);
}

void gp1_info(uint32_t word)
{
    switch (word & 0xF) {
    case 2: gpuread_latch = texture_window_value; break;
    case 3: gpuread_latch = (uint32_t(draw_area_top) << 10) | uint32_t(draw_area_left); break;
    case 4: gpuread_latch = (uint32_t(draw_area_bottom) << 10) | uint32_t(draw_area_right); break;
    case 5:
        // Offsets are signed, so each is cut to 11 bits before packing: an X offset of -16 becomes
        // 0x7F0, and Y goes to bits 11-21 without spilling above them.
        gpuread_latch = ((uint32_t(draw_offset_y) << 11) & 0x3FF800u) | (uint32_t(draw_offset_x) & 0x7FFu);
        break;
    case 7: gpuread_latch = kGpuVersion; break;
    case 8: gpuread_latch = 0; break;
    default: break;  // 0, 1, 6, 9-15 keep the latch
    }
}

void poll_hook()
{
    static PsxEnvSwitch s_pollhack{"PSX_POLLHACK_VBLANK", psx_env_rule_on_when_one};
    if (!psx_env_get(&s_pollhack))
        return;
    ++g_pollhack_vblank_count;
    // The odd/even line bit flips along with the interrupt, so a guest that watches GPUSTAT bit 31
    // for a change also sees a vblank.
    lcf ^= 1;
    psx_irq_raise(PSX_IRQ_VBLANK, 0);
    event_ring_record_aux(kPollHookEventKind, kPollHookEventDetail, kPollHookEventValue);
}

// Next pixel of the running VRAM-to-CPU transfer; after its last pixel the transfer ends.
uint16_t read_next_pixel()
{
    // Coordinates wrap at the VRAM edges: a read starting at column 1020 takes its ninth pixel
    // from column 4.
    const uint16_t p = gr_vram_read((vram_read_x + vram_read_col) & (kGpuVramWidth - 1),
                                    (vram_read_y + vram_read_row) & (kGpuVramHeight - 1));
    if (++vram_read_col >= vram_read_w) {
        vram_read_col = 0;
        if (++vram_read_row >= vram_read_h)
            vram_read_active = 0;
    }
    return p;
}

}  // namespace

extern "C" {

void gpu_write_gp1(uint32_t word)
{
    const uint32_t cmd = (word >> 24) & 0x3F;  // command bytes 0x40-0xFF mirror 0x00-0x3F
    switch (cmd) {
    case 0x00: gpu_reset_state(0); break;
    case 0x01: gp1_reset_command_buffer(); break;
    case 0x02: irq1_flag = 0; break;
    case 0x03: gp1_display_enable(word); break;
    case 0x04: dma_direction = int(word & 3); break;
    case 0x05: gp1_display_area(word); break;
    case 0x06:
        h_display_x1 = int(word & 0xFFF);
        h_display_x2 = int((word >> 12) & 0xFFF);
        break;
    case 0x07: gp1_vertical_range(word); break;
    case 0x08: gp1_display_mode(word); break;
    default:
        // The sixteen commands 0x10-0x1F all answer through the latch. What is left, 0x09-0x0F and
        // 0x20-0x3F, ends in a halt.
        if (cmd >= 0x10 && cmd <= 0x1F)
            gp1_info(word);
        else
            gp1_unknown(cmd, word);
        break;
    }
}

uint32_t gpu_read_gpustat(void)
{
    // The 1000th read restarts the count and calls the hook, even if the hook's switch is off.
    // This happens before the word is built, so that same read already shows the flipped bit 31.
    if (++gpustat_poll_count >= kPollHookReads) {
        gpustat_poll_count = 0;
        poll_hook();
    }
    const uint32_t dma = uint32_t(dma_direction) & 3;
    // Bits 26 and 28 are constantly 1, so the GPU always reports itself ready for commands and DMA
    // blocks. Bit 25 simply tells whether a DMA direction is set.
    return (uint32_t(texpage_x) & 0xF) | (uint32_t(texpage_y & 1) << 4) |
           (uint32_t(semi_transparency & 3) << 5) | (uint32_t(texpage_colors & 3) << 7) |
           (uint32_t(dither_enabled & 1) << 9) | (uint32_t(draw_to_display & 1) << 10) |
           (uint32_t(set_mask_bit & 1) << 11) | (uint32_t(check_mask_bit & 1) << 12) |
           (uint32_t(interlace_field & 1) << 13) | (uint32_t(reverse_flag & 1) << 14) |
           (uint32_t(texture_disable & 1) << 15) | (uint32_t(hres2 & 1) << 16) | (uint32_t(hres1 & 3) << 17) |
           (uint32_t(vres & 1) << 19) | (uint32_t(video_mode & 1) << 20) | (uint32_t(display_depth & 1) << 21) |
           (uint32_t(vertical_interlace & 1) << 22) | (uint32_t(display_disabled & 1) << 23) |
           (uint32_t(irq1_flag & 1) << 24) | (uint32_t(dma != 0) << 25) | (1u << 26) |
           (uint32_t(vram_read_active & 1) << 27) | (1u << 28) | (dma << 29) | (uint32_t(lcf & 1) << 31);
}

uint32_t gpu_read_gpuread(void)
{
    // Outside a transfer the port repeats the latch, which holds the last GP1 info answer or the
    // last word read back, whichever came later.
    if (!vram_read_active)
        return gpuread_latch;
    uint32_t word = read_next_pixel();
    // A transfer that ends on the first pixel leaves the upper half 0.
    if (vram_read_active)
        word |= uint32_t(read_next_pixel()) << 16;
    // read_next_pixel has already cleared the active flag after the last pixel, so its inverse
    // tells the history to close the record with this word.
    gpu_c0_history_note_read(word, !vram_read_active);
    gpuread_latch = word;
    return word;
}

}  // extern "C"
