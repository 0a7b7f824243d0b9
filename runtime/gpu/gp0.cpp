// GP0 command port: words assembled into commands, the CPU-to-VRAM pixel stream and polylines.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>

#include "gpu_state.h"
#include "psx/crash_file.h"
#include "psx/fatal_halt.h"
#include "psx/gpu.h"
#include "psx/gpu_diag.h"
#include "psx/gpu_vram_dirty.h"
#include "psx/gpu_widescreen.h"
#include "psx/gr_backend.h"
#include "psx/interp.h"
#include "psx/xlate_upcalls.h"

// Runs the GP0 port as a state machine fed one word at a time by gpu_write_gp0. An idle word opens
// a command; its parameters gather in gp0_cmd_buf until the count is met, and then
// gp0_execute_command runs it. Pixel uploads and polylines skip that buffer and treat each word as
// it arrives. All progress lives in the globals below, so the meaning of a word depends on the
// words before it.
int gp0_state = GP0_IDLE;
uint32_t gp0_cmd_buf[kGp0CmdWords] = {};
int gp0_words_collected = 0, gp0_words_needed = 0;
// The first is set from outside before words arrive; start_command copies it to the second, so the
// command keeps the source of its first word.
uint32_t gp0_next_source_addr = 0xFFFFFFFFu, gp0_cmd_source_addr = 0xFFFFFFFFu;
uint16_t polyline_color = 0, polyline_prev_c = 0;
int32_t polyline_prev_x = 0, polyline_prev_y = 0;
int polyline_semi_trans = 0, polyline_has_prev = 0;
uint16_t vram_write_x = 0, vram_write_y = 0, vram_write_w = 0, vram_write_h = 0, vram_write_col = 0,
         vram_write_row = 0;
int vram_write_remaining = 0;
// Scratch space for the commit, with rows packed tightly. It is as large as all of VRAM because a
// transfer may cover all of it.
alignas(64) uint16_t vram_write_pixels[kGpuVramWidth * kGpuVramHeight];
SplitTrace split_trace_this = {};
uint8_t split_recent_left_age = 255, split_recent_right_age = 255;
int16_t split_recent_display_w = 0, split_recent_display_h = 0;

uint64_t gp0_write_count = 0, gp0_nop_count = 0, gp0_fill_count = 0, gp0_draw_count = 0, gp0_env_count = 0,
         gp0_copy_count = 0;
uint32_t gp0_opcode_count[256] = {};

namespace {

constexpr int32_t kExecPhaseGp0 = 4;  // g_exec_phase while the GPU takes a GP0 word
constexpr uint32_t kPolylineTerminatorMask = 0xF000F000u;
constexpr uint32_t kPolylineTerminator = 0x50005000u;
constexpr uint32_t kPolylineShaded = 1u << 28;
constexpr uint16_t kMaskBit = 0x8000;

// Counts include the command word itself: 0x2C takes one colour word, four vertices and four
// texture words, 9 in all. -1 marks a polyline, whose length is open, and 0 an opcode that is no
// command.
constexpr std::array<int8_t, 256> make_word_counts()
{
    std::array<int8_t, 256> n{};
    auto set = [&n](int lo, int hi, int words) {
        for (int op = lo; op <= hi; ++op)
            n[size_t(op)] = int8_t(words);
    };
    set(0x00, 0x01, 1);
    set(0x02, 0x02, 3);
    set(0x03, 0x1F, 1);
    set(0x20, 0x23, 4);
    set(0x24, 0x27, 7);
    set(0x28, 0x2B, 5);
    set(0x2C, 0x2F, 9);
    set(0x30, 0x33, 6);
    set(0x34, 0x37, 9);
    set(0x38, 0x3B, 8);
    set(0x3C, 0x3F, 12);
    set(0x40, 0x47, 3);
    set(0x48, 0x4F, -1);
    set(0x50, 0x57, 4);
    set(0x58, 0x5F, -1);
    set(0x60, 0x63, 3);
    set(0x64, 0x67, 4);
    set(0x68, 0x6B, 2);
    set(0x6C, 0x6F, 3);
    set(0x70, 0x73, 2);
    set(0x74, 0x77, 3);
    set(0x78, 0x7B, 2);
    set(0x7C, 0x7F, 3);
    set(0x80, 0x9F, 4);
    set(0xA0, 0xBF, 3);
    set(0xC0, 0xDF, 3);
    set(0xE0, 0xEF, 1);
    set(0xF0, 0xFE, 0);
    set(0xFF, 0xFF, 1);
    return n;
}
constexpr std::array<int8_t, 256> kWordCounts = make_word_counts();

// Flipping the sign bit and subtracting its weight extends the sign. With 11 bits, 0x7FF becomes
// 0x3FF - 0x400 = -1, and 0x3FF becomes 0x7FF - 0x400 = 1023. The width must be below 32.
inline int32_t sign_extend(uint32_t v, int bits)
{
    const uint32_t m = 1u << (bits - 1);
    v &= (1u << bits) - 1;
    return int32_t(v ^ m) - int32_t(m);
}

}  // namespace

// Vertex x is 16 bits wide only while a host background arena is configured.
int gp0_vertex_x_is_wide()
{
    if (!g_bg2d_host_size)
        return 0;
    if (ws_bg2d_host_packet())
        return 1;
    return ws_mode == 2 && !gpu_ws_present_native_43() && ws_tagged_world_primitive();
}

namespace {

// Does not return, so start_command can go on without handling a count of 0.
[[noreturn]] void gp0_unknown(uint32_t opcode, uint32_t word)
{
    char reason[96];
    std::snprintf(reason, sizeof reason, "GPU GP0 unknown command 0x%02X (word 0x%08X)", opcode, word);
    psx_crash_file_write(reason);
    psx_fatal_halt(reason);
}

// Counts the draw and the opcode here, because a polyline does not pass through
// gp0_execute_command.
void start_polyline(uint32_t word)
{
    const uint32_t opcode = word >> 24;
    polyline_semi_trans = int((word >> 25) & 1);
    polyline_color = polyline_prev_c = gp0_color15(word);
    // Without this reset the first vertex would be joined to the end of the previous polyline.
    polyline_has_prev = 0;
    gr_set_semi_transparency(polyline_semi_trans, semi_transparency);
    gp0_state = (word & kPolylineShaded) ? GP0_POLYLINE_SHADED : GP0_POLYLINE_MONO;
    ++gp0_draw_count;
    ++gp0_opcode_count[opcode];
}

void start_command(uint32_t word)
{
    const uint32_t opcode = word >> 24;
    const int n = kWordCounts[opcode];
    if (n == 0)
        gp0_unknown(opcode, word);
    if (n < 0) {
        start_polyline(word);
        return;
    }
    gp0_cmd_buf[0] = word;
    gp0_cmd_source_addr = gp0_next_source_addr;
    gp0_words_collected = 1;
    gp0_words_needed = n;
    // A one-word command runs at once and never enters GP0_PARAMS, which would take the next word
    // as its parameter.
    if (n == 1) {
        gp0_execute_command();
        return;
    }
    gp0_state = GP0_PARAMS;
}

void collect_word(uint32_t word)
{
    gp0_cmd_buf[gp0_words_collected++] = word;
    if (gp0_words_collected >= gp0_words_needed) {
        // Goes idle before running the command, because the command may choose the next state:
        // start_cpu_to_vram selects GP0_CPU_TO_VRAM, and idling afterwards would undo that.
        gp0_state = GP0_IDLE;
        gp0_execute_command();
    }
}

// One streamed pixel; false once the rectangle is complete (and committed).
inline bool stream_pixel(uint16_t pixel)
{
    // Rectangles wrap at the VRAM edges: start 1020 plus column 10 gives 1030, which is column 6.
    // The masks work because both dimensions are powers of two.
    const uint32_t x = (uint32_t(vram_write_x) + vram_write_col) & (kGpuVramWidth - 1);
    const uint32_t y = (uint32_t(vram_write_y) + vram_write_row) & (kGpuVramHeight - 1);
    // A protected pixel is left as it is, but the position below still advances, so the following
    // pixels stay in place.
    if (!(check_mask_bit && (gr_vram_read(int(x), int(y)) & kMaskBit))) {
        vram[y * kGpuVramWidth + x] = set_mask_bit ? uint16_t(pixel | kMaskBit) : pixel;
        if (g_psx_vram_dirty_tracking)
            gpu_vram_dirty_mark_row_impl(y);
    }
    if (++vram_write_col >= vram_write_w) {
        vram_write_col = 0;
        if (++vram_write_row >= vram_write_h) {
            gp0_commit_cpu_to_vram();
            return false;
        }
    }
    return true;
}

void stream_word(uint32_t word)
{
    gpu_a0_history_note_word(word);
    // The low half is the earlier pixel. In a 3x1 upload the second word completes the rectangle
    // with its low half and the high half is ignored. Leaving here matters, since the commit has
    // already cleared the word count and the test below would commit again.
    if (!stream_pixel(uint16_t(word)) || !stream_pixel(uint16_t(word >> 16)))
        return;
    if (--vram_write_remaining <= 0)
        gp0_commit_cpu_to_vram();
}

// Only the top four bits of each half count, so 0x55555555 and 0x50005000 both end a line.
inline bool is_terminator(uint32_t word) { return (word & kPolylineTerminatorMask) == kPolylineTerminator; }

// Adds the drawing offset on arrival, so the stored previous vertex is already in final
// coordinates.
void polyline_vertex(uint32_t word, int32_t* x, int32_t* y)
{
    parse_vertex(word, x, y);
    *x += draw_offset_x;
    *y += draw_offset_y;
}

// Segments longer than the GPU draws are skipped; their end still becomes the previous vertex.
inline bool segment_in_range(int32_t x0, int32_t y0, int32_t x1, int32_t y1)
{
    return std::abs(x0 - x1) <= 1023 && std::abs(y0 - y1) <= 511;
}

void polyline_mono_word(uint32_t word)
{
    // A terminator counts only after two vertices; before that, a word with the same pattern is
    // read as a vertex.
    if (polyline_has_prev >= 2 && is_terminator(word)) {
        gp0_state = GP0_IDLE;
        return;
    }
    int32_t x, y;
    polyline_vertex(word, &x, &y);
    if (polyline_has_prev) {
        if (segment_in_range(polyline_prev_x, polyline_prev_y, x, y))
            gr_draw_line(polyline_prev_x, polyline_prev_y, x, y, polyline_color);
        polyline_has_prev = 2;
    } else {
        polyline_has_prev = 1;
    }
    polyline_prev_x = x;
    polyline_prev_y = y;
}

// has_prev: 0 before the first vertex, 1 before a colour, 2 before a segment's end vertex, 3 after
// a segment (a colour or the terminator follows).
void polyline_shaded_word(uint32_t word)
{
    // Checked only where a colour is due. In a vertex position the same bits are coordinates.
    if (polyline_has_prev == 3 && is_terminator(word)) {
        gp0_state = GP0_IDLE;
        return;
    }
    if (polyline_has_prev == 3 || polyline_has_prev == 1) {
        polyline_color = gp0_color15(word);
        polyline_has_prev = 2;
        return;
    }
    int32_t x, y;
    polyline_vertex(word, &x, &y);
    if (polyline_has_prev == 0) {
        // The first vertex takes its colour from the command word; each later one has a colour
        // word before it. Two segments therefore run through the states 0, 1, 2, 3, 2, 3.
        polyline_prev_c = polyline_color;
        polyline_has_prev = 1;
    } else {
        if (segment_in_range(polyline_prev_x, polyline_prev_y, x, y))
            gr_draw_shaded_line(polyline_prev_x, polyline_prev_y, polyline_prev_c, x, y, polyline_color);
        // The end colour of this segment is the start colour of the next.
        polyline_prev_c = polyline_color;
        polyline_has_prev = 3;
    }
    polyline_prev_x = x;
    polyline_prev_y = y;
}

}  // namespace

int gp0_command_word_count(uint8_t opcode) { return kWordCounts[opcode]; }

void parse_vertex(uint32_t word, int32_t* x, int32_t* y)
{
    *x = sign_extend(word, gp0_vertex_x_is_wide() ? 16 : 11);
    *y = sign_extend(word >> 16, 11);
}

// Copies the finished rectangle back out of vram instead of keeping the streamed words, so the
// backend receives what was really stored after the mask rules and wrapping.
void gp0_commit_cpu_to_vram(void)
{
    const int x = vram_write_x, y = vram_write_y, w = vram_write_w, h = vram_write_h;
    uint16_t* out = vram_write_pixels;
    for (int i = 0; i < h; ++i) {
        const uint16_t* row = vram + size_t((y + i) & (kGpuVramHeight - 1)) * kGpuVramWidth;
        // Splits a row at the right edge: x = 1000 with width 100 takes 24 pixels there and 76
        // from column 0. A row that fits leaves nothing for the second copy.
        const int first = std::min(w, kGpuVramWidth - x);
        std::copy(row + x, row + x + first, out);
        std::copy(row, row + (w - first), out + first);
        out += w;
    }
    gr_vram_upload_commit(x, y, w, h, vram_write_pixels);
    // The right edge of uploaded 24-bit picture data, up to which a movie frame may be shown.
    if ((display_depth & 1) && w >= 256 && s_d24_present_hold <= 0)
        s_d24_upload_x1 = std::max(s_d24_upload_x1, std::min(x + w, kGpuVramWidth));
    gp0_state = GP0_IDLE;
    vram_write_remaining = 0;
    // Comes last, when the pixels are stored and the port is idle again.
    g_psx_xlate_upcalls.vram_upload(x, y, w, h);
}

extern "C" {

void gpu_set_gp0_source(uint32_t source) { gp0_next_source_addr = source; }

void gpu_write_gp0(uint32_t word)
{
    // Saved and restored, so a write made during another phase returns to that phase.
    const int32_t saved_phase = g_exec_phase;
    g_exec_phase = kExecPhaseGp0;
    ++gp0_write_count;
    switch (gp0_state) {
    case GP0_IDLE: start_command(word); break;
    case GP0_PARAMS: collect_word(word); break;
    case GP0_CPU_TO_VRAM: stream_word(word); break;
    case GP0_POLYLINE_MONO: polyline_mono_word(word); break;
    case GP0_POLYLINE_SHADED: polyline_shaded_word(word); break;
    default: break;
    }
    g_exec_phase = saved_phase;
}

int gpu_gp0_command_word_count(uint8_t opcode) { return gp0_command_word_count(opcode); }

}  // extern "C"
