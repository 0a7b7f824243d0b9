// Frame-generation history: while frame generation is on, the executor hands every record to the
// capture step before running it. Drawing records are copied into the slot being recorded, every
// triangle gets a capture with its screen and (when a source record matched) view-space vertices,
// and a completed slot turns its captures into the primitive sets that the camera fit reads.
#include "fg_history.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "fg_alloc.h"
#include "gl_rth.h"
#include "gl_state.h"
#include "psx/gl_renderer.h"

// Turns the stream of drawing records into per-buffer history slots for frame generation.
// fg_capture first decides whether a record draws into another display buffer, which closes the
// current slot through fg_rotate, then stores the record and captures its triangle. Captures
// gather in one raw list shared by the slots, so a slot must be converted before the next one
// restarts and empties that list. Depth, precise position and source inputs arrive ahead of their
// triangle and are consumed by it. fg_state_read and fg_state_apply save and restore the renderer
// state that a slot starts from.
std::atomic<int> s_fg_on{0};

// Each rectangle is x, y, width, height, as buffer_at tests it; s_fg_nbuf tells how many are in
// use and s_fg_cur_buf is -1 until a draw hits one.
int32_t s_fg_buf[4][4] = {};
int s_fg_nbuf = 0, s_fg_cur_buf = -1;
FgHistorySlot s_fg_l[kFgSlots] = {};
// Indices into s_fg_l: the slot being recorded and the two finished before it. s_fg_pa and s_fg_pb
// are slots a pending generation still reads, or -1.
int s_fg_cur = 2, s_fg_newer = 1, s_fg_older = 0, s_fg_pa = -1, s_fg_pb = -1;
int s_fg_have_last = 0, s_fg_partial = 0, s_fg_broken = 0;
FgCapture* s_fg_raw = nullptr;
int s_fg_nraw = 0, s_fg_rawcap = 0;
uint64_t s_fg_src_seen = 0;

namespace {

constexpr uint32_t kFnvSeed = 0x811C9DC5u;
constexpr uint64_t kStoreFirst = 1u << 20;
constexpr uint64_t kStoreLimit = uint64_t(1) << 40;
constexpr int kOffsetsFirst = 8192;
constexpr int kRawFirst = 4096;
// 21 words: three ids, three x/y pairs, three triples of position and three scales, in the order
// gl_renderer_fg_source packs them.
constexpr uint32_t kSourceBytes = 84;
constexpr double kSourceMatchPx = 1.5;

// One-shot inputs of the next triangle.
int32_t s_fg_pc[6];
int s_fg_pc_ok = 0;
float s_fg_dz[3];
int s_fg_dz_ok = 0;
uint8_t s_fg_src[kSourceBytes];
int s_fg_src_ok = 0;

int32_t word(const void* p, int i)
{
    // memcpy rather than a cast, since a payload pointer need not be aligned or point at int32_t
    // objects.
    int32_t v;
    std::memcpy(&v, static_cast<const uint8_t*>(p) + 4 * i, 4);
    return v;
}

uint32_t uword(const void* p, int i) { return uint32_t(word(p, i)); }

float fword(const void* p, int i)
{
    float v;
    std::memcpy(&v, static_cast<const uint8_t*>(p) + 4 * i, 4);
    return v;
}

double dword(const void* p, size_t byte)
{
    double v;
    std::memcpy(&v, static_cast<const uint8_t*>(p) + byte, 8);
    return v;
}

// Payload bytes each recorded op carries; 0 for ops that are not recorded.
uint32_t recorded_size(uint16_t op)
{
    // These are minimum sizes: fg_capture refuses a shorter payload, while a longer one passes and
    // is stored whole.
    switch (op) {
    case 1: case 2: case 21: return 8;
    case 3: case 41: return 4;
    case 4: case 6: case 20: case 23: case 26: case 39: return 16;
    case 5: case 9: return 28;
    case 7: case 13: case 16: case 27: return 20;
    case 10: case 14: return 36;
    case 11: return 60;
    case 12: return 76;
    case 15: return 44;
    case 17: return 24;
    case 24: case 25: return 4;
    case 28: return 216;
    case 33: return 12;
    default: return 0;
    }
}

bool is_triangle(uint16_t op) { return (op >= 9 && op <= 12) || op == 28; }

void clear_one_shots_fg(void) { s_fg_pc_ok = s_fg_dz_ok = s_fg_src_ok = 0; }

void restart_slot(FgHistorySlot& s)
{
    // Only the counters go back to zero; store and offsets keep their memory for the next
    // recording.
    s.used = 0;
    s.count = 0;
    s.valid = 0;
    fg_prims_reset(&s.prims);
    // The state is sampled before the slot's first record, so the records can later be run from
    // the same starting point.
    fg_state_read(s.start);
}

void restart_current(void)
{
    restart_slot(s_fg_l[s_fg_cur]);
    s_fg_nraw = 0;
    clear_one_shots_fg();
}

// The display buffer whose rectangle holds the point, or -1.
int buffer_at(int x, int y)
{
    for (int i = 0; i < s_fg_nbuf && i < 4; ++i) {
        const int32_t* b = s_fg_buf[i];
        // The sum is taken in 64 bits so that x plus width cannot overflow. Right and bottom edges
        // are exclusive: with x 0 and width 320, 319 is inside and 320 is not. Where rectangles
        // overlap, the lowest index wins.
        if (int64_t(x) >= b[0] && int64_t(x) < int64_t(b[0]) + b[2] && int64_t(y) >= b[1] &&
            int64_t(y) < int64_t(b[1]) + b[3])
            return i;
    }
    return -1;
}

void switch_buffer(int x, int y)
{
    const int found = buffer_at(x, y);
    // A draw outside every display buffer, such as one to an offscreen area, stays in the slot
    // being recorded.
    if (found < 0 || found == s_fg_cur_buf)
        return;
    // No buffer was known until now, so what was recorded so far belongs to no display rectangle
    // and is dropped instead of rotated.
    if (s_fg_cur_buf == -1) {
        restart_current();
        s_fg_partial = 0;
    } else {
        // Must run before s_fg_cur_buf changes, because fg_rotate takes the finished slot's
        // display rectangle from it.
        fg_rotate();
    }
    s_fg_cur_buf = found;
}

bool store_record(FgHistorySlot& s, const RtRecordHeader* h, const void* payload)
{
    const uint64_t len = h->payload;
    // An 8-byte header plus the payload rounded up to 4 bytes: a 10-byte payload needs 8 + 12 =
    // 20, which keeps each record's offset a multiple of 4.
    const uint64_t need = s.used + 8 + ((len + 3) & ~uint64_t(3));
    if (need > s.capacity) {
        const size_t cap = fg_grow_capacity(size_t(s.capacity), size_t(need), kStoreFirst, kStoreLimit);
        auto* p = cap ? static_cast<uint8_t*>(fg_realloc(s.store, cap)) : nullptr;
        if (!p)
            return false;
        s.store = p;
        s.capacity = cap;
    }
    if (s.count == s.offsets_capacity) {
        const size_t cap = fg_grow_capacity(size_t(s.offsets_capacity), size_t(s.count) + 1, kOffsetsFirst, INT32_MAX);
        auto* p = cap ? static_cast<uint32_t*>(fg_realloc(s.offsets, cap * sizeof(uint32_t))) : nullptr;
        if (!p)
            return false;
        s.offsets = p;
        s.offsets_capacity = int32_t(cap);
    }
    // Offsets are 32-bit while the store may grow beyond that, so a record starting past 4 GiB is
    // refused.
    if (s.used > UINT32_MAX)
        return false;
    uint8_t* out = s.store + s.used;
    const uint16_t op = h->op, arg = h->arg;
    const uint32_t n = h->payload;
    std::memcpy(out, &op, 2);
    std::memcpy(out + 2, &arg, 2);
    std::memcpy(out + 4, &n, 4);
    std::memcpy(out + 8, payload, n);
    std::memset(out + 8 + n, 0, size_t(((len + 3) & ~uint64_t(3)) - len));
    // used and count advance only here, after every check, so a refused record leaves the slot's
    // contents as they were.
    s.offsets[s.count++] = uint32_t(s.used);
    s.used = need;
    return true;
}

int32_t floor16(double v)
{
    const double f = std::floor(16.0 * v);
    // Written as a negated comparison so that NaN lands here too and becomes 0. Other values floor
    // to sixteenths and saturate: 1.3 gives 20, -0.01 gives -1.
    if (!(f > -2147483648.0))
        return f != f ? 0 : INT32_MIN;
    return f < 2147483647.0 ? int32_t(f) : INT32_MAX;
}

uint32_t lo_hi(const void* p, int lo, int hi) { return (uword(p, lo) & 0xFFFF) | uword(p, hi) << 16; }

void capture_triangle(uint16_t op, const void* p, int32_t cmd)
{
    FgCapture c{};
    c.cmd = cmd;
    uint32_t keys[8];
    size_t nkeys = 0;
    // Word index of each vertex's x for ops 9 to 12, with y in the next word. Op 11, for instance,
    // carries four words per vertex, so x sits at 0, 4 and 8.
    static constexpr int kPos[4][3] = {{0, 2, 4}, {0, 3, 6}, {0, 4, 8}, {0, 5, 10}};
    if (op == 28) {
        for (int v = 0; v < 3; ++v) {
            // Op 28 holds 64 bytes of doubles per vertex; the three fill 192 bytes, which is why
            // its shared words start at index 48.
            c.sx[v] = float(dword(p, 64 * size_t(v)));
            c.sy[v] = float(dword(p, 64 * size_t(v) + 8));
            keys[nkeys++] = uint32_t(floor16(dword(p, 64 * size_t(v) + 24))) |
                            uint32_t(floor16(dword(p, 64 * size_t(v) + 32))) << 16;
        }
        keys[nkeys++] = 28;
        for (int i = 0; i < 4; ++i)
            keys[nkeys++] = uword(p, 48 + i);
    } else {
        const int* at = kPos[op - 9];
        for (int v = 0; v < 3; ++v) {
            c.sx[v] = float(word(p, at[v]));
            c.sy[v] = float(word(p, at[v] + 1));
        }
        switch (op) {
        // Screen positions stay out of the keys, so a triangle that moves between frames keeps its
        // hash. Op 10 contributes nothing but its op number, and its hash tells such triangles
        // apart only by draw area later on.
        case 9: keys[0] = 9, keys[1] = uword(p, 6), nkeys = 2; break;
        case 10: keys[0] = 10, nkeys = 1; break;
        case 11:
            keys[0] = lo_hi(p, 2, 3), keys[1] = lo_hi(p, 6, 7), keys[2] = lo_hi(p, 10, 11), keys[3] = 11;
            keys[4] = uword(p, 12), keys[5] = uword(p, 13), keys[6] = uword(p, 14), nkeys = 7;
            break;
        default:
            keys[0] = lo_hi(p, 2, 3), keys[1] = lo_hi(p, 7, 8), keys[2] = lo_hi(p, 12, 13), keys[3] = 12;
            keys[4] = uword(p, 15), keys[5] = uword(p, 16), keys[6] = uword(p, 17), keys[7] = uword(p, 18);
            nkeys = 8;
            break;
        }
        if (s_fg_pc_ok)
            for (int v = 0; v < 3; ++v) {
                // 16.16 fixed point: 98304 becomes 1.5. Op 28 skips this because its positions are
                // already doubles.
                c.sx[v] = float(double(s_fg_pc[2 * v]) / 65536.0);
                c.sy[v] = float(double(s_fg_pc[2 * v + 1]) / 65536.0);
            }
    }
    c.hash = fg_hash(kFnvSeed, keys, nkeys);
    if (s_fg_dz_ok)
        for (int v = 0; v < 3; ++v)
            c.depth[v] = s_fg_dz[v] >= 1 ? s_fg_dz[v] : 0;
    if (s_fg_src_ok) {
        // All three vertices must lie within 1.5 pixels of the source record on both axes,
        // compared after any precise positions were applied. With x at 100, a source x of 101
        // matches and 102 does not; one miss leaves src, pos and scale at zero for the whole
        // triangle.
        bool near = true;
        for (int v = 0; v < 3; ++v)
            near = near && std::fabs(double(c.sx[v]) - word(s_fg_src, 3 + 2 * v)) <= kSourceMatchPx &&
                   std::fabs(double(c.sy[v]) - word(s_fg_src, 4 + 2 * v)) <= kSourceMatchPx;
        if (near)
            for (int v = 0; v < 3; ++v) {
                c.src[v] = uword(s_fg_src, v);
                for (int k = 0; k < 3; ++k)
                    c.pos[3 * v + k] = float(word(s_fg_src, 9 + 3 * v + k));
                c.scale[v] = float(word(s_fg_src, 18 + v));
            }
    }
    sw_get_draw_area(&c.area[0], &c.area[1], &c.area[2], &c.area[3]);
    if (s_fg_nraw == s_fg_rawcap) {
        const size_t cap = fg_grow_capacity(size_t(s_fg_rawcap), size_t(s_fg_nraw) + 1, kRawFirst, INT32_MAX);
        auto* raw = cap ? static_cast<FgCapture*>(fg_realloc(s_fg_raw, cap * sizeof(FgCapture))) : nullptr;
        // Without memory the capture is dropped, but its record remains in the slot's store.
        if (!raw)
            return;
        s_fg_raw = raw;
        s_fg_rawcap = int(cap);
    }
    s_fg_raw[s_fg_nraw++] = c;
}

FgPrim prim_of(const FgCapture& c, const int32_t* disp)
{
    FgPrim p{};
    p.cmd = uint32_t(c.cmd);
    // Keys over the draw area relative to the displayed rectangle, so that a guest drawing each frame
    // into the other of two buffers keeps its views and HUD pieces from one frame to the next.
    const uint32_t area[4] = {uint32_t(c.area[0] - disp[0]), uint32_t(c.area[1] - disp[1]),
                              uint32_t(c.area[2] - disp[0]), uint32_t(c.area[3] - disp[1])};
    // For a buffer at y 240, a draw area from 240 to 479 becomes 0 to 239, the same key as in a
    // buffer at y 0. The primitive hash continues from the triangle's own hash, while view_key
    // covers the area alone.
    p.hash = fg_hash(c.hash, area, 4);
    p.view_key = fg_hash(kFnvSeed, area, 4);
    p.area[0] = float(c.area[0] - disp[0]);
    p.area[1] = float(c.area[1] - disp[1]);
    p.area[2] = float(c.area[2] - disp[0]);
    p.area[3] = float(c.area[3] - disp[1]);
    for (int v = 0; v < 3; ++v) {
        p.src[v] = c.src[v];
        p.sx[v] = c.sx[v] - float(disp[0]);
        p.sy[v] = c.sy[v] - float(disp[1]);
        p.scale[v] = c.scale[v];
        p.depth[v] = c.depth[v];
    }
    std::memcpy(p.pos, c.pos, sizeof p.pos);
    return p;
}

// Fills the slot's primitive set from the captures that fall on its display rectangle; false when
// the slot cannot hold them.
bool convert_captures(FgHistorySlot& s)
{
    if (s.count > s.map_capacity) {
        auto* m = static_cast<int32_t*>(fg_realloc(s.prim_of_cmd, size_t(s.count) * sizeof(int32_t)));
        if (!m)
            return false;
        s.prim_of_cmd = m;
        s.map_capacity = s.count;
    }
    // Records that are not triangles, and triangles outside the display rectangle, keep -1.
    std::fill(s.prim_of_cmd, s.prim_of_cmd + s.count, -1);
    fg_prims_reset(&s.prims);
    const int32_t* d = s.display;
    for (int i = 0; i < s_fg_nraw; ++i) {
        const FgCapture& c = s_fg_raw[i];
        // Draw areas include their last pixel while the display rectangle excludes its far edge,
        // hence >= on one side and < on the other: with x 0 and width 320, an area starting at 320
        // is skipped and one ending at 0 is kept.
        if (!(int64_t(c.area[2]) >= d[0] && c.area[0] < int64_t(d[0]) + d[2] && int64_t(c.area[3]) >= d[1] &&
              c.area[1] < int64_t(d[1]) + d[3]))
            continue;
        const FgPrim p = prim_of(c, d);
        if (!fg_prims_add(&s.prims, &p))
            return false;
        if (c.cmd >= 0 && c.cmd < s.count)
            s.prim_of_cmd[c.cmd] = int32_t(s.prims.count - 1);
    }
    return true;
}

}  // namespace

void fg_state_read(int32_t out[kFgStateWords])
{
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    sw_get_draw_area(&x1, &y1, &x2, &y2);
    // The order of these words is a contract with fg_state_apply, which reads them by index. Word
    // 18 records only whether a wide target was set, as a pointer would mean nothing in a saved
    // state.
    const int32_t v[kFgStateWords] = {s_semi_en, s_semi_mode, s_mask_set, s_mask_check, s_tw_mask_x, s_tw_mask_y,
                                      s_tw_off_x, s_tw_off_y, s_mod_r, s_mod_g, s_mod_b, s_mod_raw, x1, y1, x2, y2,
                                      s_draw_off_x, s_draw_off_y, g_wide_cur ? 1 : 0, g_wide_cur_base,
                                      s_wide_view_enabled, s_wide_view_shift, s_wide_view_pad_left,
                                      s_wide_view_pad_right, s_rths_flat_bd, s_rths_vp_w, s_rths_bg_full};
    std::memcpy(out, v, sizeof v);
}

void fg_state_apply(const int32_t* st, int32_t wide_target)
{
    if (!st)
        return;
    const bool gl = s_ctx != nullptr;
    // Work batched under the old settings has to go out before any of them change.
    if (gl)
        flush_batches(kSiteSetting);
    glb_set_semi_transparency(st[0], st[1]);
    if (gl) {
        glb_set_mask_bits(st[2], st[3]);
    } else {
        s_mask_set = st[2] ? 1 : 0;
        s_mask_check = st[3] ? 1 : 0;
        sw_set_mask_bits(s_mask_set, s_mask_check);
    }
    // Four 5-bit fields in one word: 1, 2, 3, 4 pack to 1 + 64 + 3072 + 131072 = 134209.
    glb_set_texture_window(uint32_t(st[4] & 31) | uint32_t(st[5] & 31) << 5 | uint32_t(st[6] & 31) << 10 |
                           uint32_t(st[7] & 31) << 15);
    glb_set_color_modulation(st[8], st[9], st[10], st[11]);
    if (gl) {
        glb_set_draw_area(st[12], st[13], st[14], st[15]);
    } else {
        sw_set_draw_area(st[12], st[13], st[14], st[15]);
    }
    s_draw_off_x = st[16];
    s_draw_off_y = st[17];
    sw_set_draw_offset(st[16], st[17]);
    g_wide_cur_base = st[19];
    s_wide_view_enabled = st[20];
    s_wide_view_shift = st[21];
    s_wide_view_pad_left = st[22];
    s_wide_view_pad_right = st[23];
    s_rths_flat_bd = st[24];
    s_rths_vp_w = st[25];
    s_rths_bg_full = st[26];
    // The caller supplies the wide target because the saved words hold just a flag; 0 gives a null
    // pointer. Going through uint32_t first avoids sign extension on 64-bit builds.
    g_wide_cur = reinterpret_cast<void*>(uintptr_t(uint32_t(wide_target)));
    s_pc_valid = s_pq_valid = s_projected_uv_valid = s_pz_valid = 0;
}

void fg_history_reset(void)
{
    // Slots keep their memory and merely stop being valid; the next draw into a known buffer then
    // starts recording afresh.
    for (FgHistorySlot& s : s_fg_l)
        s.valid = 0;
    s_fg_have_last = 0;
    s_fg_cur_buf = -1;
    s_fg_partial = 0;
    s_fg_broken = 0;
    restart_current();
}

void fg_history_free(void)
{
    for (FgHistorySlot& s : s_fg_l) {
        fg_free(s.store);
        fg_free(s.offsets);
        fg_free(s.prim_of_cmd);
        fg_prims_free(&s.prims);
        // Null pointers and zero capacities make the slot reusable: the next record allocates from
        // scratch.
        s = FgHistorySlot{};
    }
    fg_free(s_fg_raw);
    s_fg_raw = nullptr;
    s_fg_nraw = s_fg_rawcap = 0;
    clear_one_shots_fg();
    fg_replay_free();
}

void fg_rotate(void)
{
    const int done = s_fg_cur;
    FgHistorySlot& s = s_fg_l[done];
    // Valid for now; a failed conversion or a partial recording withdraws it below.
    s.valid = 1;
    // Has to precede convert_captures, which filters and rebases the captures by this rectangle.
    if (s_fg_cur_buf >= 0 && s_fg_cur_buf < 4)
        std::memcpy(s.display, s_fg_buf[s_fg_cur_buf], sizeof s.display);
    else
        std::memset(s.display, 0, sizeof s.display);
    s.wide_w = g_wide_w;
    s.wide_off = g_wide_off;
    s.out_scale = s_out_scale;
    if (!convert_captures(s))
        s.valid = 0;
    if (s_fg_partial) {
        s.valid = 0;
        s_fg_partial = 0;
    }
    // Even an invalid slot moves through the order, so readers must check valid and not rely on
    // the index alone.
    s_fg_older = s_fg_newer;
    s_fg_newer = done;

    // With nothing pending, the first rotation from the initial 2, 1, 0 makes slot 1 the older,
    // slot 2 the newer, and records into slot 0.
    const bool pending = s_fg_pa >= 0 || s_fg_pb >= 0;
    int next = -1;
    for (int i = 0; i < kFgSlots && next < 0; ++i)
        if (i != s_fg_older && i != s_fg_newer && (!pending || (i != s_fg_pa && i != s_fg_pb)))
            next = i;
    if (next < 0) {
        // Every free slot feeds the generation in progress: show its held frame and end it.
        fg_present_real();
        if (s_fg_n >= s_fg_k)
            ++s_fg_flushed;
        for (int i = 0; i < kFgSlots && next < 0; ++i)
            if (i != s_fg_older && i != s_fg_newer)
                next = i;
    }
    s_fg_cur = next;
    // Comes after s_fg_cur moves, since it clears the slot named there, and after the conversion,
    // since it empties the raw captures.
    restart_current();
}

void fg_capture(const RtRecordHeader* h, const void* p)
{
    const uint16_t op = h->op;
    // A source record is not stored in the slot; it waits for the next triangle, and a later one
    // replaces it.
    if (op == 38) {
        if (h->payload >= kSourceBytes) {
            std::memcpy(s_fg_src, p, kSourceBytes);
            s_fg_src_ok = 1;
            ++s_fg_src_seen;
        }
        return;
    }
    const uint32_t size = recorded_size(op);
    if (size == 0 || h->payload < size) {
        // A triangle too short to record still uses up the one-shot inputs, which would otherwise
        // attach to the triangle after it.
        if (is_triangle(op))
            clear_one_shots_fg();
        return;
    }
    if ((op >= 9 && op <= 17) || op == 28) {
        int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
        sw_get_draw_area(&x1, &y1, &x2, &y2);
        // The draw area's top-left corner decides the buffer. Switching before storing makes this
        // record the first of the new slot instead of the last of the old one.
        switch_buffer(x1, y1);
    } else if (op == 7) {
        switch_buffer(word(p, 0), word(p, 1));
    }
    // Looked up after the switch, because a rotation changes s_fg_cur.
    FgHistorySlot& s = s_fg_l[s_fg_cur];
    if (store_record(s, h, p)) {
        const int32_t cmd = s.count - 1;
        if (op == 39) {
            // A zero first word cancels a depth input that was still waiting; op 5 does the same
            // for precise positions.
            s_fg_dz_ok = word(p, 0) != 0;
            if (s_fg_dz_ok)
                for (int i = 0; i < 3; ++i)
                    s_fg_dz[i] = fword(p, 1 + i);
        } else if (op == 5) {
            s_fg_pc_ok = word(p, 0) != 0;
            if (s_fg_pc_ok)
                for (int i = 0; i < 6; ++i)
                    s_fg_pc[i] = word(p, 1 + i);
        } else if (is_triangle(op)) {
            capture_triangle(op, p, cmd);
        }
    }
    // Cleared even when storing failed, so inputs never outlive their triangle.
    if (is_triangle(op))
        clear_one_shots_fg();
}

extern "C" void gl_renderer_fg_source(const int first[3], const int blocks[3][3], const int sixth[3], const int xs[3],
                                      const int ys[3])
{
    // Besides the null checks, nothing is emitted unless frame generation is on and records are
    // being taken.
    if (!s_fg_on.load(std::memory_order_relaxed) || !first || !blocks || !sixth || !xs || !ys || !rth_record_mode())
        return;
    int32_t w[21];
    for (int v = 0; v < 3; ++v) {
        w[v] = first[v];
        w[3 + 2 * v] = xs[v];
        w[4 + 2 * v] = ys[v];
        for (int k = 0; k < 3; ++k)
            w[9 + 3 * v + k] = blocks[v][k];
        w[18 + v] = sixth[v];
    }
    // Sent as a record so that it reaches fg_capture in stream order, ahead of a triangle recorded
    // after this call. If no space is given, the source is dropped and that triangle simply gets
    // no view-space vertices.
    if (void* p = rt_cmd_begin(38, 0, sizeof w)) {
        std::memcpy(p, w, sizeof w);
        rt_cmd_commit();
    }
}
