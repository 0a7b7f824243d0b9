// Replay of a recorded guest frame: the commands of a completed history slot are executed again,
// in order, through the GL backend, with every captured triangle moved to the generated frame's
// time. Copies, uploads and presents are not replayed. Render thread only, GL context current.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "fg_alloc.h"
#include "fg_history.h"
#include "gl_rth.h"
#include "gl_state.h"
#include "psx/gl_renderer.h"

// Redraws one recorded frame at a time between two real ones. fg_replay first fills the shared
// position arrays from the camera fit and the HUD interpolation, then applies the state saved at
// the start of recording and feeds the records to Replay::command. State records are executed even
// where drawing is skipped, because later triangles depend on them. Triangles take their new
// positions by primitive index, so the fit, the vertex classes and the needle flags must describe
// the same source frame. In objects-only mode the target already holds a background, and just the
// moving pieces are drawn over it.
FgCamFit s_fg_fit = {};
FgVertexClass* s_fg_verts = nullptr;
int s_fg_verts_cap = 0;
float* s_fg_px = nullptr;
float* s_fg_py = nullptr;
int s_fg_pos_cap = 0;
float s_fg_margin[4][4] = {};
int s_fg_replay_objects_only = 0;

namespace {

constexpr float kHudTolerance = 24.0f;
// Op 28 is the largest payload read here: three vertices of eight doubles take words 0 to 47 and
// its last argument is word 53. Anything past word 63 is cut off by fg_replay.
constexpr int kMaxWords = 64;
// Largest coordinate whose 16.16 form fits 32 bits.
constexpr float kFixedLimit = 32767.0f;

using rth::fword;
using rth::u16;
using rth::word;

// Also needed when a triangle is skipped: inputs such as those of ops 6 and 39 are meant for one
// triangle, and the next one drawn would otherwise pick them up.
void clear_one_shots_replay(void) { s_pc_valid = s_pq_valid = s_projected_uv_valid = s_pz_valid = 0; }

}  // namespace

// Both arrays keep their storage when either cannot grow; the capacity is raised only when both grew.
int fg_positions_grow(uint32_t n)
{
    if (n <= uint32_t(s_fg_pos_cap))
        return 1;
    // Positions are indexed as 3 * i + k in int, so a larger count would overflow the index.
    if (n > uint32_t(INT32_MAX / 3))
        return 0;
    const size_t bytes = size_t(n) * 3 * sizeof(float);
    auto* px = static_cast<float*>(fg_realloc(s_fg_px, bytes));
    if (!px)
        return 0;
    // Stored at once because the old pointer must not be used after a successful growth. If the
    // second array then fails, the first is merely larger than the capacity says.
    s_fg_px = px;
    auto* py = static_cast<float*>(fg_realloc(s_fg_py, bytes));
    if (!py)
        return 0;
    s_fg_py = py;
    s_fg_pos_cap = int(n);
    return 1;
}

namespace {

// Word indices of the three x coordinates of triangle ops 9 to 12 (y follows each x).
int x_word(uint16_t op, int v)
{
    // Op 10 has its x values in words 0, 3 and 6 and its y values in 1, 4 and 7. The table covers
    // ops 9 to 12, so op 28 must not come here.
    static const int kStride[4] = {2, 3, 4, 5};
    return v * kStride[op - 9];
}

// State of one walk over a frame's records. The first five members are filled by position in
// fg_replay, so their order matters.
struct Replay {
    const FgHistorySlot* src;
    const FgHistorySlot* other;
    double t;
    uint32_t wide;
    bool objects;
    // Set when s_fg_px and s_fg_py hold positions for this source; otherwise a full replay draws
    // the recorded ones.
    bool placed = false;
    bool needles = false;
    // A fill (op 7) before the first drawn primitive is dropped, so what the target holds at the
    // start stays.
    bool drew = false;
    // Bit v is set once a triangle with a camera vertex has been met in view v. Bit 4 stands for
    // triangles without a view below 4.
    uint32_t seen = 0;
    int32_t rx = 0, ry = 0, rw = 0, rh = 0;

    bool in_view(void) const
    {
        int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
        glb_get_draw_area(&x1, &y1, &x2, &y2);
        // The draw area's right and bottom edges are inclusive. For a display at x 0 of width 320,
        // an area starting at x 320 is outside. The 64-bit sums keep extreme values from
        // overflowing.
        return int64_t(x2) >= rx && int64_t(x1) < int64_t(rx) + rw && int64_t(y2) >= ry &&
               int64_t(y1) < int64_t(ry) + rh;
    }

    // Objects-only placement of a non-needle triangle; false when it is not drawn.
    bool place_object(uint16_t op, int i, float* xs, float* ys)
    {
        const FgPrim& P = src->prims.items[i];
        if (!s_fg_verts || uint32_t(s_fg_verts_cap) < src->prims.count)
            return false;
        const FgVertexClass* C = s_fg_verts + 3 * size_t(i);
        int v = 4;
        for (int k = 0; k < 3; ++k)
            if (C[k].view >= 0) {
                v = C[k].view < 4 ? C[k].view : 4;
                break;
            }
        // Objects of a view wait until its camera geometry has appeared in the record order. The
        // camera triangle that sets the bit is itself not drawn, as the background already shows
        // it.
        if (!(seen & (1u << v))) {
            for (int k = 0; k < 3; ++k)
                if (C[k].cls == FG_CLS_CAMERA)
                    seen |= 1u << v;
            return false;
        }
        if (!(op == 11 || op == 12 || op == 28) || !rp_is_car(&src->prims, i))
            return false;
        float x0 = P.sx[0], x1 = P.sx[0], y0 = P.sy[0], y1 = P.sy[0];
        for (int k = 1; k < 3; ++k) {
            x0 = std::fmin(x0, P.sx[k]);
            x1 = std::fmax(x1, P.sx[k]);
            y0 = std::fmin(y0, P.sy[k]);
            y1 = std::fmax(y1, P.sy[k]);
        }
        // The same limits as kSmallW and kSmallH in the reprojection, which warps larger objects
        // with the background. If the two differed, an object could be drawn twice or not at all.
        if (!(x1 - x0 <= 96.0f && y1 - y0 <= 64.0f))
            return false;
        const float t_f = float(t);
        for (int k = 0; k < 3; ++k) {
            const float* A = C[k].other;
            const float x = P.pos[3 * k], y = P.pos[3 * k + 1], z = P.pos[3 * k + 2];
            const float zt = A[2] + (z - A[2]) * t_f;
            if (!(z >= 1.0f) || !(zt >= 1.0f))
                return false;
            const float H = P.scale[k];
            // Moves the recorded screen point by the change of its projection, so the projection
            // centre is not needed. With H 320, depth 100, x going from 0 to 10 and t 0.5, the
            // shift is 320 * (0.05 - 0.10) = -16 pixels. At t = 1 it is 0.
            xs[k] = P.sx[k] + H * ((A[0] + (x - A[0]) * t_f) / zt - x / z);
            ys[k] = P.sy[k] + H * ((A[1] + (y - A[1]) * t_f) / zt - y / z);
        }
        return true;
    }

    void triangle(uint32_t index, uint16_t op, const uint8_t* p)
    {
        // A triangle without a captured primitive has no position to move, so it is not drawn.
        const int32_t i = src->prim_of_cmd && index < uint32_t(src->map_capacity) ? src->prim_of_cmd[index] : -1;
        if (i < 0 || uint32_t(i) >= src->prims.count) {
            clear_one_shots_replay();
            return;
        }
        const FgPrim& P = src->prims.items[i];
        float xs[3], ys[3];
        if (objects) {
            if (needles && s_rp_needle && s_rp_needle[i]) {
                for (int k = 0; k < 3; ++k) {
                    xs[k] = s_fg_px[3 * i + k];
                    ys[k] = s_fg_py[3 * i + k];
                }
            } else if (!place_object(op, i, xs, ys)) {
                clear_one_shots_replay();
                return;
            }
        } else {
            for (int k = 0; k < 3; ++k) {
                xs[k] = placed ? s_fg_px[3 * i + k] : P.sx[k];
                ys[k] = placed ? s_fg_py[3 * i + k] : P.sy[k];
                // A NaN x in the placed positions means that the triangle is left out.
                if (std::isnan(xs[k])) {
                    clear_one_shots_replay();
                    return;
                }
            }
        }
        for (int k = 0; k < 3; ++k) {
            // Captured positions are relative to the display rectangle; the backend expects VRAM
            // coordinates.
            xs[k] += float(rx);
            ys[k] += float(ry);
        }
        if (op == 28) {
            double v[3][8];
            std::memcpy(v, p, sizeof v);
            for (int k = 0; k < 3; ++k) {
                v[k][0] = double(xs[k]);
                v[k][1] = double(ys[k]);
            }
            gl_renderer_draw_projected_triangle(v, u16(p, 48), u16(p, 49), u16(p, 50), word(p, 51), word(p, 52),
                                                word(p, 53));
        } else {
            uint8_t w[kMaxWords * 4];
            std::memcpy(w, p, sizeof w);
            bool fractional = false;
            int32_t fixed[6];
            for (int k = 0; k < 3; ++k) {
                const float fx = std::floor(xs[k] + 0.5f), fy = std::floor(ys[k] + 0.5f);
                fractional = fractional || fx != xs[k] || fy != ys[k];
                const int32_t ix = int32_t(std::fmax(std::fmin(fx, float(kCoordLimit)), -float(kCoordLimit)));
                const int32_t iy = int32_t(std::fmax(std::fmin(fy, float(kCoordLimit)), -float(kCoordLimit)));
                std::memcpy(w + 4 * x_word(op, k), &ix, 4);
                std::memcpy(w + 4 * (x_word(op, k) + 1), &iy, 4);
                const float lim = kFixedLimit;
                // The integer words carry the rounded position and the 16.16 values the exact one:
                // x = 10.25 is stored as 10 and 671744. Whole positions skip the precise call
                // unless a depth input is pending.
                fixed[2 * k] = int32_t(std::lrintf(std::fmax(std::fmin(xs[k], lim), -lim) * 65536.0f));
                fixed[2 * k + 1] = int32_t(std::lrintf(std::fmax(std::fmin(ys[k], lim), -lim) * 65536.0f));
            }
            if (fractional || s_pz_valid)
                glb_set_precise_triangle(1, fixed[0], fixed[1], fixed[2], fixed[3], fixed[4], fixed[5]);
            rth_draw_triangle_op(op, w);
        }
        clear_one_shots_replay();
        drew = true;
    }

    // p: the payload, zero-padded to kMaxWords words.
    void command(uint32_t index, uint16_t op, uint16_t arg, const uint8_t* p)
    {
        // The low bits of arg are packed flags: arg 11 gives prim 1, tagged 1 and backdrop 2.
        s_rthx_prim = arg & 1;
        s_rthx_tagged = (arg >> 1) & 1;
        s_rthx_backdrop = (arg >> 2) & 3;
        const bool view = !objects && in_view();
        switch (op) {
        case 1: glb_set_semi_transparency(word(p, 0), word(p, 1)); break;
        case 2: glb_set_mask_bits(word(p, 0), word(p, 1)); break;
        case 3: glb_set_texture_window(uint32_t(word(p, 0))); break;
        case 4: glb_set_color_modulation(word(p, 0), word(p, 1), word(p, 2), word(p, 3)); break;
        case 6: glb_set_perspective_triangle(word(p, 0), fword(p, 1), fword(p, 2), fword(p, 3)); break;
        case 7: {
            if (!drew || objects)
                break;
            const int64_t x = word(p, 0), y = word(p, 1), w = word(p, 2), h = word(p, 3);
            if (x < int64_t(rx) + rw && x + w > rx && y < int64_t(ry) + rh && y + h > ry)
                glb_fill_rect(int(x), int(y), int(w), int(h), u16(p, 4));
            break;
        }
        case 9:
        case 10:
        case 11:
        case 12:
        case 28: triangle(index, op, p); break;
        case 13:
        case 14:
        case 15:
        case 16:
        case 17:
            drew = drew || view;
            if (!view)
                break;
            if (op == 13)
                glb_draw_flat_rect(word(p, 0), word(p, 1), word(p, 2), word(p, 3), u16(p, 4));
            else if (op == 14)
                glb_draw_textured_rect(word(p, 0), word(p, 1), word(p, 2), word(p, 3), word(p, 4), word(p, 5),
                                       u16(p, 6), u16(p, 7), u16(p, 8));
            else if (op == 15)
                glb_draw_textured_rect_scaled(word(p, 0), word(p, 1), word(p, 2), word(p, 3), word(p, 4), word(p, 5),
                                              word(p, 6), word(p, 7), u16(p, 8), u16(p, 9), u16(p, 10));
            else if (op == 16)
                glb_draw_line(word(p, 0), word(p, 1), word(p, 2), word(p, 3), u16(p, 4));
            else
                glb_draw_shaded_line(word(p, 0), word(p, 1), u16(p, 2), word(p, 3), word(p, 4), u16(p, 5));
            break;
        case 20: glb_set_draw_area(word(p, 0), word(p, 1), word(p, 2), word(p, 3)); break;
        case 21: glb_set_draw_offset(word(p, 0), word(p, 1)); break;
        case 23: glb_wide_set_view(word(p, 0), word(p, 1), word(p, 2), word(p, 3)); break;
        case 24:
            // Queued draws belong to the previous target, so they are flushed before it changes.
            // Only a base equal to the display's x selects the generation framebuffer; other bases
            // get none.
            flush_batches(kSiteSetting);
            g_wide_cur = word(p, 0) == rx ? reinterpret_cast<void*>(uintptr_t(wide)) : nullptr;
            g_wide_cur_base = word(p, 0);
            break;
        case 25:
            flush_batches(kSiteSetting);
            g_wide_cur = nullptr;
            break;
        case 26:
            if (wide && word(p, 0) == rx && !objects)
                glb_wide_clear(word(p, 0), word(p, 1), word(p, 2), u16(p, 3));
            break;
        case 27:
            if (wide && word(p, 0) == rx && !objects)
                glb_wide_clear_margins(word(p, 0), word(p, 1), word(p, 2), u16(p, 3), word(p, 4));
            break;
        case 33:
            s_rths_flat_bd = word(p, 0);
            s_rths_vp_w = word(p, 1);
            s_rths_bg_full = word(p, 2);
            break;
        case 39: glb_set_depth_triangle(word(p, 0), fword(p, 1), fword(p, 2), fword(p, 3)); break;
        case 41: s_dither_bit = word(p, 0) != 0; break;
        default: break;  // precise inputs, copies, uploads, wide configuration and bookkeeping
        }
    }
};

}  // namespace

void fg_replay_free(void)
{
    fg_free(s_fg_px);
    fg_free(s_fg_py);
    s_fg_px = s_fg_py = nullptr;
    s_fg_pos_cap = 0;
}

void fg_replay(const FgHistorySlot* other, const FgHistorySlot* source, double t, uint32_t wide_target)
{
    // Cleared before the early return, so a call without a source does not leave the margins of
    // the last replay behind.
    std::memset(s_fg_margin, 0, sizeof s_fg_margin);
    if (!source)
        return;
    Replay r{source, other, t, wide_target, s_fg_replay_objects_only != 0};
    r.rx = source->display[0];
    r.ry = source->display[1];
    r.rw = source->display[2];
    r.rh = source->display[3];
    const uint32_t n = source->prims.count;
    if (!r.objects) {
        if (s_fg_verts && uint32_t(s_fg_verts_cap) >= n && fg_positions_grow(n)) {
            fg_cam_place(&source->prims, &s_fg_fit, s_fg_verts, t, s_fg_px, s_fg_py, &s_fg_margin[0][0]);
            // HUD pieces are interpolated after the camera placement and overwrite its result. The
            // weight counts back from the source: t = 0.25 passes 0.75, and t = 1 passes 0.
            if (other)
                fg_hud_lerp(&source->prims, &other->prims, 1.0 - t, s_fg_px, s_fg_py, kHudTolerance);
            // The flag count must equal this frame's primitive count, since the flags are read by
            // primitive index. The arrays start from the recorded positions because fg_cam_place
            // is not run in this mode.
            r.placed = true;
        }
    } else if (other && s_rp_needle && s_rp_needle_n == int64_t(n) && fg_positions_grow(n)) {
        for (uint32_t i = 0; i < n; ++i)
            for (int k = 0; k < 3; ++k) {
                s_fg_px[3 * i + k] = source->prims.items[i].sx[k];
                s_fg_py[3 * i + k] = source->prims.items[i].sy[k];
            }
        fg_hud_lerp(&source->prims, &other->prims, 1.0 - t, s_fg_px, s_fg_py, kHudTolerance);
        r.needles = true;
        r.placed = true;
    }

    const int32_t* st = source->start;
    fg_state_apply(st, st[18] == 1 && st[19] == r.rx ? int32_t(wide_target) : 0);

    for (int32_t c = 0; c < source->count; ++c) {
        const uint64_t off = source->offsets[c];
        // A record is an 8-byte header and its payload. The walk stops at the first one that would
        // reach past the used bytes.
        if (off + 8 > source->used)
            break;
        const uint8_t* rec = source->store + off;
        uint16_t op = 0, arg = 0;
        uint32_t len = 0;
        std::memcpy(&op, rec, 2);
        std::memcpy(&arg, rec + 2, 2);
        std::memcpy(&len, rec + 4, 4);
        if (off + 8 + len > source->used)
            break;
        // The zeroed full-size copy lets command and triangle read fixed word positions, and copy
        // the whole block, even when the record is shorter.
        uint8_t payload[kMaxWords * 4] = {};
        std::memcpy(payload, rec + 8, len < sizeof payload ? len : sizeof payload);
        r.command(uint32_t(c), op, arg, payload);
    }
    // Draws after the replay must not inherit the last record's flag, and what is still batched or
    // queued has to reach the target before the caller uses it.
    s_rthx_prim = 0;
    flush_batches(kSiteSetting);
    hiw_flush_queue();
}
