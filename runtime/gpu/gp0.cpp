// GP0 command port: the word machine's variables, which GP1 01 and the resets clear.
#include "gpu_state.h"
#include "psx/gpu.h"

int gp0_state = GP0_IDLE;
uint32_t gp0_cmd_buf[kGp0CmdWords] = {};
int gp0_words_collected = 0, gp0_words_needed = 0;
uint32_t gp0_next_source_addr = 0xFFFFFFFFu, gp0_cmd_source_addr = 0xFFFFFFFFu;
uint16_t polyline_color = 0, polyline_prev_c = 0;
int32_t polyline_prev_x = 0, polyline_prev_y = 0;
int polyline_semi_trans = 0, polyline_has_prev = 0;
uint16_t vram_write_x = 0, vram_write_y = 0, vram_write_w = 0, vram_write_h = 0, vram_write_col = 0,
         vram_write_row = 0;
int vram_write_remaining = 0;
SplitTrace split_trace_this = {};
uint8_t split_recent_left_age = 255, split_recent_right_age = 255;
int16_t split_recent_display_w = 0, split_recent_display_h = 0;

// Neutral until the word machine is built: the source is remembered, words are dropped.
extern "C" void gpu_set_gp0_source(uint32_t source) { gp0_next_source_addr = source; }
extern "C" void gpu_write_gp0(uint32_t) {}
