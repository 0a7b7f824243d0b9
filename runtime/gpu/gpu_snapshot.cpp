// The GPU snapshot block, its validation, the cosimulation dump and the render-pass checkpoint.
//
// One field table drives the writer, the reader, the validation and the dump, so the byte layout
// has a single definition. A block is decoded into a temporary, checked whole, and applied only
// when every value is one the GPU can hold: the word counts index the 16-word command buffer and
// the transfer rectangle sizes the staging copy, so a damaged savestate must never reach them.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cstddef>
#include <iterator>
#include <memory>
#include <type_traits>
#include <utility>

#include "gpu_state.h"
#include "psx/gpu_snapshot.h"
#include "psx/gpu_widescreen.h"
#include "psx/gr_backend.h"
#include "psx/interrupts.h"

namespace {

// Saves and restores the GPU's registers and its half-finished transfers as a fixed little-endian
// block. Writing walks the field table and copies live variables out; reading decodes into a
// separate Regs, checks ranges and then the links between fields, and only then stores to the
// variables. The render-pass checkpoint wraps the same block together with extra counters and
// memory regions that modules register. A save arms one restore, which puts memory back, sends the
// drawing state to the backend and then disarms itself.
constexpr uint32_t kBlockBytes = 288;
constexpr uint32_t kPassRegsCapacity = 512;
constexpr uint64_t kHashSeed = 0x14650FB0739D0383ull;
constexpr uint64_t kHashPrime = 0x100000001B3ull;
// Present word: hold in bits 0-7, skip in bit 8, bit 9 marks the current encoding.
constexpr uint32_t kPresentEncoded = 1u << 9;

// One row of the table. lo and hi are inclusive and 64 bits wide, so one comparison serves both
// signed and unsigned 32-bit values.
struct Field {
    const char* name;
    void* live;       // null: the 24-bit present word, composed from two variables
    uint8_t bytes;    // on the wire and in memory
    uint8_t count;    // 16 for the command buffer
    uint8_t is_signed;
    // Zero keeps the field out of gpu_cosim_dump; it is still written to the block.
    uint8_t dumped;
    int64_t lo, hi;   // values the GPU can hold
};

constexpr int64_t kAny32 = 0xFFFFFFFFll;
constexpr int64_t kAny16 = 0xFFFFll;
// Two pixels share a word and an odd last pixel takes a whole one, so a full 1024 by 512 transfer
// is 262144 words.
constexpr int64_t kMaxWords = (int64_t(kGpuVramWidth) * kGpuVramHeight + 1) / 2;
// Polyline ends are vertices (16-bit x at most) plus the draw offset; anything beyond is damage.
constexpr int64_t kPolyLimit = 0x20000;

// Unsigned rows start at 0. A negative int in such a variable reads as a huge number and fails the
// upper bound.
#define U(name, var, bytes, hi) {name, &(var), bytes, 1, 0, 1, 0, hi}
#define S(name, var, lo, hi) {name, &(var), 4, 1, 1, 1, lo, hi}

// Row order is the byte layout. Inserting, moving or resizing a row shifts everything after it,
// and blocks written earlier would then decode into the wrong fields.
constexpr Field kFields[] = {
    U("texpage_x", texpage_x, 4, 15),
    U("texpage_y", texpage_y, 4, 1),
    U("semi_transparency", semi_transparency, 4, 3),
    U("texpage_colors", texpage_colors, 4, 3),
    U("dither_enabled", dither_enabled, 4, 1),
    U("draw_to_display", draw_to_display, 4, 1),
    U("texture_disable", texture_disable, 4, 1),
    U("texture_window_value", texture_window_value, 4, 0xFFFFF),
    U("set_mask_bit", set_mask_bit, 4, 1),
    U("check_mask_bit", check_mask_bit, 4, 1),
    U("interlace_field", interlace_field, 4, 1),
    U("reverse_flag", reverse_flag, 4, 1),
    U("draw_area_left", draw_area_left, 4, 1023),
    U("draw_area_top", draw_area_top, 4, 1023),
    U("draw_area_right", draw_area_right, 4, 1023),
    U("draw_area_bottom", draw_area_bottom, 4, 1023),
    S("draw_offset_x", draw_offset_x, -1024, 1023),
    S("draw_offset_y", draw_offset_y, -1024, 1023),
    U("hres1", hres1, 4, 3),
    U("hres2", hres2, 4, 1),
    U("vres", vres, 4, 1),
    U("video_mode", video_mode, 4, 1),
    U("display_depth", display_depth, 4, 1),
    U("vertical_interlace", vertical_interlace, 4, 1),
    U("display_disabled", display_disabled, 4, 1),
    U("irq1_flag", irq1_flag, 4, 1),
    U("dma_direction", dma_direction, 4, 3),
    U("lcf", lcf, 4, 1),
    U("display_area_x", display_area_x, 4, 1023),
    U("display_area_y", display_area_y, 4, 511),
    U("h_display_x1", h_display_x1, 4, 4095),
    U("h_display_x2", h_display_x2, 4, 4095),
    U("v_display_y1", v_display_y1, 4, 1023),
    U("v_display_y2", v_display_y2, 4, 1023),
    U("gpuread_latch", gpuread_latch, 4, kAny32),
    U("gp0_state", gp0_state, 4, GP0_POLYLINE_SHADED),
    {"gp0_cmd_buf", gp0_cmd_buf, 4, kGp0CmdWords, 0, 1, 0, kAny32},
    U("gp0_words_collected", gp0_words_collected, 4, kGp0CmdWords),
    U("gp0_words_needed", gp0_words_needed, 4, kGp0CmdWords),
    U("gp0_next_source_addr", gp0_next_source_addr, 4, kAny32),
    U("gp0_cmd_source_addr", gp0_cmd_source_addr, 4, kAny32),
    U("polyline_color", polyline_color, 2, kAny16),
    S("polyline_prev_x", polyline_prev_x, -kPolyLimit, kPolyLimit),
    S("polyline_prev_y", polyline_prev_y, -kPolyLimit, kPolyLimit),
    U("polyline_prev_c", polyline_prev_c, 2, kAny16),
    U("polyline_semi_trans", polyline_semi_trans, 4, 1),
    U("polyline_has_prev", polyline_has_prev, 4, 3),
    U("vram_write_x", vram_write_x, 2, kGpuVramWidth - 1),
    U("vram_write_y", vram_write_y, 2, kGpuVramHeight - 1),
    U("vram_write_w", vram_write_w, 2, kGpuVramWidth),
    U("vram_write_h", vram_write_h, 2, kGpuVramHeight),
    U("vram_write_col", vram_write_col, 2, kGpuVramWidth),
    U("vram_write_row", vram_write_row, 2, kGpuVramHeight),
    U("vram_write_remaining", vram_write_remaining, 4, kMaxWords),
    U("vram_read_active", vram_read_active, 4, 1),
    U("vram_read_x", vram_read_x, 2, kGpuVramWidth - 1),
    U("vram_read_y", vram_read_y, 2, kGpuVramHeight - 1),
    U("vram_read_w", vram_read_w, 2, kGpuVramWidth),
    U("vram_read_h", vram_read_h, 2, kGpuVramHeight),
    U("vram_read_col", vram_read_col, 2, kGpuVramWidth),
    U("vram_read_row", vram_read_row, 2, kGpuVramHeight),
    {"s_d24_upload_x1", &s_d24_upload_x1, 4, 1, 0, 0, 0, kGpuVramWidth},
    {"present", nullptr, 4, 1, 0, 0, 0, kAny32},
    {"s_d24_prev_disp_h", &s_d24_prev_disp_h, 4, 1, 0, 0, 0, 1023},
};
#undef U
#undef S

// Counts values, not rows: the command buffer takes one slot for each of its words.
constexpr int kSlots = [] {
    int n = 0;
    for (const Field& f : kFields)
        n += f.count;
    return n;
}();

// One decoded block: every field's value in table order, the command words in place.
struct Regs {
    uint32_t v[kSlots];
};

// Slot index of a named field (compile time), for the cross-field checks.
constexpr int slot(const char* name)
{
    int n = 0;
    for (const Field& f : kFields) {
        const char* a = f.name;
        const char* b = name;
        while (*a && *a == *b)
            ++a, ++b;
        // Equal here means both strings ended together, so a mere prefix such as hres does not
        // match hres1.
        if (*a == *b)
            return n;
        n += f.count;
    }
    // A name that is not in the table yields -1, which the static_assert on the slots below turns
    // into a build error for the names it tests.
    return -1;
}

constexpr int kSlotState = slot("gp0_state");
constexpr int kSlotCollected = slot("gp0_words_collected");
constexpr int kSlotNeeded = slot("gp0_words_needed");
constexpr int kSlotWriteW = slot("vram_write_w");
constexpr int kSlotWriteH = slot("vram_write_h");
constexpr int kSlotWriteCol = slot("vram_write_col");
constexpr int kSlotWriteRow = slot("vram_write_row");
constexpr int kSlotRemaining = slot("vram_write_remaining");
constexpr int kSlotReadActive = slot("vram_read_active");
constexpr int kSlotReadW = slot("vram_read_w");
constexpr int kSlotReadH = slot("vram_read_h");
constexpr int kSlotReadCol = slot("vram_read_col");
constexpr int kSlotReadRow = slot("vram_read_row");
constexpr int kSlotPresent = slot("present");
static_assert(kSlotState >= 0 && kSlotReadRow >= 0 && kSlotPresent >= 0);

struct ByteSink {
    uint8_t* cursor;  // null: only count
    uint8_t* end;
    // Raised by a whole block even when nothing is written, which is how block_bytes obtains the
    // size.
    uint32_t count;
};
struct ByteSource {
    const uint8_t* cursor;
    const uint8_t* end;
};

inline uint32_t live_value(const Field& f, int i)
{
    // A null address marks the composed present word: a hold of 3 with skip set gives 0x003 +
    // 0x100 + 0x200 = 0x303.
    if (!f.live)
        return uint32_t(s_d24_present_hold & 0xFF) | (uint32_t(s_d24_present_skip != 0) << 8) | kPresentEncoded;
    // The size in the table also selects the type used for the access, so a row's bytes must equal
    // the size of its variable.
    if (f.bytes == 2)
        return static_cast<const uint16_t*>(f.live)[i];
    return static_cast<const uint32_t*>(f.live)[i];
}

inline void store_live(const Field& f, int i, uint32_t v)
{
    if (!f.live) {
        // The inverse of live_value: 0x303 gives back hold 3 and skip 1. An unmarked 0x100 gives
        // hold 0 and skip 1, as any of its low nine bits counts as the flag.
        s_d24_present_hold = int(v & 0xFF);
        // Blocks without the encoding mark kept one combined flag in the low bits.
        s_d24_present_skip = (v & kPresentEncoded) ? int((v >> 8) & 1) : int((v & 0x1FF) != 0);
        return;
    }
    if (f.bytes == 2)
        static_cast<uint16_t*>(f.live)[i] = uint16_t(v);
    else
        static_cast<uint32_t*>(f.live)[i] = v;
}

constexpr uint32_t kEncodedBytes = [] {
    uint32_t n = 0;
    for (const Field& f : kFields)
        n += uint32_t(f.bytes) * f.count;
    return n;
}();
// Ties the table to the published block size, so a changed row stops the build until kBlockBytes
// is changed too.
static_assert(kEncodedBytes == kBlockBytes);

// Byte offset and first slot of field I, at compile time.
constexpr uint32_t field_offset(size_t index)
{
    uint32_t n = 0;
    for (size_t i = 0; i < index; ++i)
        n += uint32_t(kFields[i].bytes) * kFields[i].count;
    return n;
}
// Offset and slot part ways at the command buffer and the 16-bit fields: the buffer starts at byte
// 144 and slot 36, gp0_words_collected at byte 208 and slot 52.
constexpr int field_slot(size_t index)
{
    int n = 0;
    for (size_t i = 0; i < index; ++i)
        n += kFields[i].count;
    return n;
}

// Calls fn(std::integral_constant<size_t, I>) for every field in table order; unrolled, so each
// field's address, size and offset are constants (rollback writes the block every frame).
template <typename Fn, size_t... I>
inline void for_each_field(Fn&& fn, std::index_sequence<I...>)
{
    (fn(std::integral_constant<size_t, I>{}), ...);
}
template <typename Fn>
inline void for_each_field(Fn&& fn)
{
    for_each_field(fn, std::make_index_sequence<std::size(kFields)>{});
}

// Written as whole expressions so that the compiler turns them into single loads and stores.
template <int Bytes>
inline void put_le(uint8_t* out, uint32_t v)
{
    // Storing byte by byte fixes the order whatever the host uses and copes with 4-byte fields at
    // odd places, such as polyline_prev_x at byte 226.
    out[0] = uint8_t(v);
    out[1] = uint8_t(v >> 8);
    if constexpr (Bytes == 4) {
        out[2] = uint8_t(v >> 16);
        out[3] = uint8_t(v >> 24);
    }
}
template <int Bytes>
inline uint32_t get_le(const uint8_t* in)
{
    if constexpr (Bytes == 4)
        return uint32_t(in[0]) | uint32_t(in[1]) << 8 | uint32_t(in[2]) << 16 | uint32_t(in[3]) << 24;
    else
        return uint32_t(in[0]) | uint32_t(in[1]) << 8;
}

// The block's writer: with a null cursor it only counts; 0 when the block does not fit.
int gpu_snap_emit(ByteSink* sink)
{
    sink->count += kBlockBytes;
    if (!sink->cursor)
        return 1;
    // Compares the room left instead of forming cursor + size, which could point beyond the
    // buffer. On failure nothing is written and the cursor stays put.
    if (sink->end - sink->cursor < std::ptrdiff_t(kBlockBytes))
        return 0;
    uint8_t* out = sink->cursor;
    for_each_field([out](auto index) {
        constexpr Field f = kFields[index];
        constexpr uint32_t at = field_offset(index);
        // The step of 4 is right because the one row with more than one element has 4-byte
        // elements; an array of 16-bit values would need its own stride.
        for (int i = 0; i < f.count; ++i)
            put_le<f.bytes>(out + at + 4 * i, live_value(f, i));
    });
    sink->cursor += kBlockBytes;
    return 1;
}

// The block's reader, into a temporary: 0 when fewer bytes than a block remain.
int gpu_snap_parse(ByteSource* src, Regs* out)
{
    if (src->end - src->cursor < std::ptrdiff_t(kBlockBytes))
        return 0;
    const uint8_t* in = src->cursor;
    for_each_field([in, out](auto index) {
        constexpr Field f = kFields[index];
        constexpr uint32_t at = field_offset(index);
        constexpr int first = field_slot(index);
        for (int i = 0; i < f.count; ++i)
            out->v[first + i] = get_le<f.bytes>(in + at + 4 * i);
    });
    src->cursor += kBlockBytes;
    return 1;
}

// Slots hold raw 32-bit patterns. 0xFFFFFC00 is -1024 for a signed field, within the draw offset
// range, but over four billion for an unsigned one.
inline int64_t as_number(const Field& f, uint32_t v) { return f.is_signed ? int64_t(int32_t(v)) : int64_t(v); }

bool in_rect(const Regs& r, int w_slot, int h_slot, int col_slot, int row_slot)
{
    const uint32_t w = r.v[w_slot], h = r.v[h_slot];
    // Stricter than the table, which lets a column equal the width and a size be 0. An idle
    // transfer may hold such values; a running one needs its next pixel inside the rectangle.
    return w >= 1 && h >= 1 && r.v[col_slot] < w && r.v[row_slot] < h;
}

bool regs_valid(const Regs& r)
{
    bool ranges_ok = true;
    for_each_field([&r, &ranges_ok](auto index) {
        constexpr Field f = kFields[index];
        constexpr int first = field_slot(index);
        for (int i = 0; i < f.count; ++i) {
            const int64_t n = as_number(f, r.v[first + i]);
            // Results are gathered without leaving early, since a return inside the lambda would
            // end just that field's check.
            ranges_ok &= n >= f.lo && n <= f.hi;
        }
    });
    if (!ranges_ok)
        return false;
    // The table accepts any 32-bit value for the present word, so unused bits 10-31 are refused
    // here.
    if (r.v[kSlotPresent] >> 10)
        return false;
    const uint32_t state = r.v[kSlotState];
    const uint32_t collected = r.v[kSlotCollected], needed = r.v[kSlotNeeded];
    // Both counts are already limited to the size of the command buffer by the table; this adds
    // their order.
    if (collected > needed)
        return false;
    // A command waiting for parameters has its first word and lacks at least one more. For a
    // 5-word command, collected counts 1 to 4 pass, while 0 and 5 do not.
    if (state == GP0_PARAMS && (needed < 2 || needed > 12 || collected < 1 || collected >= needed))
        return false;
    if (state == GP0_CPU_TO_VRAM) {
        if (!in_rect(r, kSlotWriteW, kSlotWriteH, kSlotWriteCol, kSlotWriteRow))
            return false;
        // The product cannot overflow, as the table limits the sides to the VRAM size. A 3 by 3
        // upload has 9 pixels and so 5 words.
        const uint32_t words = (r.v[kSlotWriteW] * r.v[kSlotWriteH] + 1) / 2;
        const uint32_t remaining = r.v[kSlotRemaining];
        // An open upload with nothing left to receive is refused too, because it should already
        // have gone back to idle.
        if (remaining < 1 || remaining > words)
            return false;
    }
    if (r.v[kSlotReadActive] && !in_rect(r, kSlotReadW, kSlotReadH, kSlotReadCol, kSlotReadRow))
        return false;
    return true;
}

// Stores without any checks; the caller must have passed the same values through regs_valid.
void regs_apply(const Regs& r)
{
    for_each_field([&r](auto index) {
        constexpr Field f = kFields[index];
        constexpr int first = field_slot(index);
        for (int i = 0; i < f.count; ++i)
            store_live(f, i, r.v[first + i]);
    });
}

uint32_t block_bytes()
{
    ByteSink sink{nullptr, nullptr, 0};
    gpu_snap_emit(&sink);
    return sink.count;
}

// Writes the block into dst[capacity]; its size, or 0 when it does not fit.
uint32_t write_block(uint8_t* dst, uint32_t capacity)
{
    ByteSink sink{dst, dst + capacity, 0};
    return gpu_snap_emit(&sink) ? sink.count : 0;
}

// Decodes and checks a whole block, then applies it; false leaves the GPU untouched.
bool load_block(const uint8_t* src, uint32_t size)
{
    ByteSource in{src, src + size};
    Regs r;
    // The cursor test rejects a buffer longer than one block, so trailing bytes are never silently
    // ignored.
    if (!gpu_snap_parse(&in, &r) || in.cursor != in.end || !regs_valid(r))
        return false;
    regs_apply(r);
    return true;
}

// --- render-pass checkpoint ----------------------------------------------------------------------

struct Region {
    void* data;
    size_t bytes;
    // Optional; returns how many leading bytes are in use at save time, so a large table need not
    // be copied whole.
    size_t (*used)(void);
    // Nonzero has the region copied back a second time after the backend calls of a restore.
    int recopy;
    // Length of the last save; 0 makes a restore leave this region alone.
    size_t saved;
    std::unique_ptr<uint8_t[]> copy;
};

constexpr int kMaxRegions = 64;

struct PassCheckpoint {
    uint8_t regs[kPassRegsCapacity];
    // Doubles as the armed flag: nonzero means a checkpoint is waiting to be restored.
    uint32_t regs_len = 0;
    uint32_t poll_count = 0;
    int32_t doff_min = 0, doff_max = 0, doff_cnt = 0;
    SplitTrace split{};
    Region regions[kMaxRegions];
    int region_count = 0;
    bool builtins_registered = false;
};

PassCheckpoint& pass()
{
    // Constructed on first use, so a module may register a region even while static objects are
    // still being initialised.
    static PassCheckpoint p;
    return p;
}

// The scene evidence the GP0 pre-dispatch keeps lives with the widescreen state; later modules
// add their tables themselves.
void register_builtins()
{
    PassCheckpoint& p = pass();
    if (p.builtins_registered)
        return;
    p.builtins_registered = true;
    gpu_pass_register_state(&ws_shared_ui_copy, sizeof ws_shared_ui_copy, 0, nullptr);
    gpu_pass_register_state(&s_bg_phase_frame, sizeof s_bg_phase_frame, 0, nullptr);
    gpu_pass_register_state(&s_bg_phase_over, sizeof s_bg_phase_over, 0, nullptr);
    gpu_pass_register_state(&ws_last_3d_stamp, sizeof ws_last_3d_stamp, 1, nullptr);
    gpu_pass_register_state(&ws_ovh_frame, sizeof ws_ovh_frame, 1, nullptr);
    gpu_pass_register_state(&ws_ovh_count, sizeof ws_ovh_count, 1, nullptr);
    gpu_pass_register_state(&ws_ovh_prev, sizeof ws_ovh_prev, 1, nullptr);
    gpu_pass_register_state(&ws_last_ovh_stamp, sizeof ws_last_ovh_stamp, 1, nullptr);
    gpu_pass_register_state(&ws_sust_ovh_stamp, sizeof ws_sust_ovh_stamp, 1, nullptr);
    gpu_pass_register_state(&ws_bdx, sizeof ws_bdx, 1, nullptr);
}

void copy_back(const Region& g) { std::memcpy(g.data, g.copy.get(), g.saved); }

}  // namespace

extern "C" {

uint32_t gpu_snapshot_bytes(void) { return block_bytes(); }

// The caller provides a buffer of gpu_snapshot_bytes() bytes; no size is passed in to check
// against.
void gpu_snapshot_write(uint8_t* dst) { write_block(dst, kBlockBytes); }

int gpu_snapshot_validate(const uint8_t* src, uint32_t size)
{
    if (!src || size != kBlockBytes)
        return 0;
    // Makes the same checks as gpu_snapshot_read but stops before applying, so a block can be
    // judged without disturbing the running GPU.
    ByteSource in{src, src + size};
    Regs r;
    return gpu_snap_parse(&in, &r) && in.cursor == in.end && regs_valid(r) ? 1 : 0;
}

int gpu_snapshot_read(const uint8_t* src, uint32_t size)
{
    if (!src || size != kBlockBytes || !load_block(src, size))
        return 0;
    // From here on, state that lives outside the block is brought in line with the restored
    // variables, so these calls must come after load_block.
    psx_video_timing_set_pal(video_mode);
    gpu_ws_reset_scene();
    gpu_ws_clear_tag_tables();
    gpu_ws_reset_fmv_cache();
    gr_set_draw_area(draw_area_left, draw_area_top, draw_area_right, draw_area_bottom);
    gr_set_dither(dither_enabled);
    // Tells the backend whether an upload is in progress in the restored state, which may differ
    // from the one being replaced.
    gr_vram_upload_set_open(gp0_state == GP0_CPU_TO_VRAM ? 1 : 0);
    ws_nw_sync_target();
    return 1;
}

uint32_t gpu_cosim_snapshot_bytes(void) { return block_bytes(); }

int gpu_cosim_snapshot_write(uint8_t* dst)
{
    // Null has to be refused here, because write_block takes a null buffer as a request to count
    // and would report success.
    if (!dst)
        return 0;
    return write_block(dst, kBlockBytes) != 0;
}

int gpu_cosim_dump(char* buf, size_t size)
{
    if (!buf || size < 2)
        return 0;
    size_t len = 0;
    auto put = [&](const char* text) {
        // One byte is held back for the terminator. Text that does not fit is cut off without an
        // error, and the final newline can be lost the same way.
        while (*text && len + 1 < size)
            buf[len++] = *text++;
    };
    char item[64];
    for (const Field& f : kFields) {
        if (!f.dumped)
            continue;
        for (int i = 0; i < f.count; ++i) {
            // Array words are padded to eight digits and numbered directly after the name, as in
            // gp0_cmd_buf3 0000002a; single values are not padded. Negative values appear as their
            // 32-bit pattern, so -1 prints ffffffff.
            if (f.count > 1)
                std::snprintf(item, sizeof item, " %s%d %08x", f.name, i, live_value(f, i));
            else
                std::snprintf(item, sizeof item, " %s %llx", f.name, (unsigned long long)live_value(f, i));
            put(item);
        }
    }
    put("\n");
    buf[len] = '\0';
    return int(len);
}

int gpu_pass_register_state(void* data, size_t bytes, int recopy_after_sync, size_t (*used)(void))
{
    PassCheckpoint& p = pass();
    if (!data || !bytes)
        return 0;
    Region* g = nullptr;
    // Regions are identified by address. Registering the same one again replaces its size,
    // callback and flag instead of using up another entry.
    for (int i = 0; i < p.region_count; ++i)
        if (p.regions[i].data == data)
            g = &p.regions[i];
    if (!g) {
        if (p.region_count == kMaxRegions)
            return 0;
        g = &p.regions[p.region_count++];
    }
    g->data = data;
    g->bytes = bytes;
    g->used = used;
    g->recopy = recopy_after_sync;
    // A region registered between a save and its restore has no saved contents yet, so the restore
    // must copy nothing into it.
    g->saved = 0;
    // Allocated at full size now, so a save just copies, however much of the region is in use by
    // then.
    g->copy = std::make_unique<uint8_t[]>(bytes);
    return 1;
}

int gpu_pass_checkpoint_save(void)
{
    // Done at the first save; regions that other modules registered earlier keep their places
    // ahead of the built-in ones.
    register_builtins();
    PassCheckpoint& p = pass();
    const uint32_t size = block_bytes();
    if (size > kPassRegsCapacity || !write_block(p.regs, kPassRegsCapacity))
        return 0;
    p.regs_len = size;
    p.poll_count = gpustat_poll_count;
    p.doff_min = g_doff_min_this;
    p.doff_max = g_doff_max_this;
    p.doff_cnt = g_doff_cnt_this;
    p.split = split_trace_this;
    for (int i = 0; i < p.region_count; ++i) {
        Region& g = p.regions[i];
        // The callback's answer is capped at the registered size, which is also the size of the
        // copy buffer.
        g.saved = g.used ? std::min(g.used(), g.bytes) : g.bytes;
        std::memcpy(g.copy.get(), g.data, g.saved);
    }
    return 1;
}

void gpu_pass_checkpoint_restore(void)
{
    PassCheckpoint& p = pass();
    // Without a waiting save this does nothing, so an unmatched restore is harmless to the live
    // state.
    if (!p.regs_len)
        return;
    load_block(p.regs, p.regs_len);
    gpustat_poll_count = p.poll_count;
    g_doff_min_this = p.doff_min;
    g_doff_max_this = p.doff_max;
    g_doff_cnt_this = p.doff_cnt;
    split_trace_this = p.split;
    // Comes before the backend calls, so that ws_nw_sync_target already works with the restored
    // widescreen state.
    for (int i = 0; i < p.region_count; ++i)
        copy_back(p.regions[i]);
    // load_block changes just the variables; the backend is told the window, area, offset, mask
    // and dither settings separately.
    gr_set_texture_window(texture_window_value);
    gr_set_draw_area(draw_area_left, draw_area_top, draw_area_right, draw_area_bottom);
    gr_set_draw_offset(draw_offset_x, draw_offset_y);
    gr_set_mask_bits(set_mask_bit, check_mask_bit);
    gr_set_dither(dither_enabled);
    ws_nw_sync_target();
    // The calls above may alter the regions flagged for recopy, so these get their saved contents
    // once more.
    for (int i = 0; i < p.region_count; ++i)
        if (p.regions[i].recopy)
            copy_back(p.regions[i]);
    // Spends the checkpoint: a second restore has no effect until the next save.
    p.regs_len = 0;
}

uint64_t gpu_pass_state_hash(void)
{
    uint8_t block[kPassRegsCapacity];
    const uint32_t n = write_block(block, sizeof block);
    if (!n)
        return 0;
    // Mixes each byte in by exclusive-or and then multiplies, so the order of the bytes matters as
    // well as their values.
    uint64_t h = kHashSeed;
    for (uint32_t i = 0; i < n; ++i)
        h = (h ^ block[i]) * kHashPrime;
    // The poll count is not part of the block but decides when the vblank hook fires, so it is
    // mixed in last. Registered regions are not covered by the hash.
    return (h ^ uint64_t(gpustat_poll_count)) * kHashPrime;
}

}  // extern "C"
