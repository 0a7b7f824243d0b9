// Bookkeeping of every complete GP0 command before it is dispatched: command statistics, the
// background phase, the widescreen view of the packet, the primitive census, overhang and backdrop
// evidence, and the double draw of UI shared by both halves of a split screen.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "gpu_state.h"
#include "psx/frame_count.h"
#include "psx/gpu.h"
#include "psx/gpu_widescreen.h"
#include "psx/gr_backend.h"
#include "psx/memory.h"
#include "psx/mod_memory.h"

// Observes each complete command in gp0_cmd_buf and then passes it to gp0_dispatch_command.
// gp0_execute_command updates the counters and the background phase, sends the current view to the
// backend, and feeds the census, overhang and backdrop detectors with raw packet coordinates.
// These steps come before the dispatch, so the view is in place when the command draws. Most
// detector state is global and keyed by the frame number, so it restarts when a command arrives
// with a new frame. The census buffer here is allocated on first use.
WsCensusRecord* ws_census = nullptr;
uint64_t ws_census_seq = 0;

namespace {

constexpr uint32_t kNoSource = 0xFFFFFFFFu;
constexpr uint32_t kCensusCamX = 0x1F800176u;
constexpr uint32_t kCensusCamY = 0x1F800186u;
// Pixels a polygon may reach past either edge before it counts: in a 320-wide view, below -24 or
// above 344.
constexpr int kOverhangSlack = 24;
constexpr int kOverhangPolygons = 4;

// Per draw-area top line: the frame (plus one) and host-buffer generation of the last margin clear.
int clear_frame[512];
int clear_generation[512];

inline int native_wide() { return ws_mode == 2 && !gpu_ws_present_native_43(); }
inline int is_drawing(uint32_t opcode) { return opcode >= 0x20 && opcode <= 0x7F; }

// Local viewport width when a split layout is reported, else the display width (0 when none).
int raw_view_width()
{
    int vw = 0;
    if (ws_local_viewport_layout(nullptr, &vw, nullptr, nullptr))
        return vw;
    GpuDisplayInfo di;
    gpu_get_display_info(&di);
    return int(di.width);
}
inline int view_width()
{
    const int w = raw_view_width();
    return w ? w : 320;
}

inline int view_camera_configured()
{
    return ws_view_camera_addr && ws_view_min_addr && ws_view_max_addr && ws_view_active_addr;
}

void clear_margins(int32_t f)
{
    const int vw = raw_view_width();
    const int nw = native_wide();
    // Wide views need no margin handling, so only widths up to 384 qualify. An unknown width of 0
    // is accepted too.
    const int considered = (view_camera_configured() && nw && (vw == 0 || vw < 385)) ||
                           (g_bg2d_host_size && nw && (vw == 0 || vw <= 384));
    if (!considered)
        return;
    WsView view;
    ws_view_current(&view);
    // Also guards the index into the two 512-entry tables.
    if (!(g_bg2d_host_size || view.pad_left || view.pad_right) || draw_area_top >= 512 || draw_area_top < 0)
        return;
    const int top = draw_area_top;
    // With a host background the margins are cleared once per buffer generation, otherwise once
    // per frame, separately for each top line.
    if (g_bg2d_host_size ? clear_generation[top] == int(g_bg2d_host_generation) : clear_frame[top] == f + 1)
        return;
    // Returns before anything is recorded, so a later primitive with the same top line can still
    // trigger the clear.
    if (!gpu_is_display_origin(draw_area_left))
        return;
    // The + 1 keeps frame 0 distinct from the tables' initial zeros.
    clear_frame[top] = f + 1;
    clear_generation[top] = int(g_bg2d_host_generation);
    gr_wide_clear_margins(draw_area_left, top, draw_area_bottom - top + 1, 0, 3);
}

void view_update(uint32_t opcode, int32_t f)
{
    if (is_drawing(opcode))
        clear_margins(f);
    WsView view;
    ws_view_current(&view);
    ws_view_packet(&view);
    const int nw = native_wide();
    // Drops the top three address bits so the range test works on one form: 0x80012340 becomes
    // 0x00012340.
    const uint32_t src = gp0_cmd_source_addr & 0x1FFFFFFFu;
    int sign = 0;
    // The packet range is half open, and an empty one matches nothing. Left HUD packets and
    // explicitly anchored HUD items are drawn with no shift or padding.
    if (nw && gp0_cmd_source_addr != kNoSource && ws_nw_left_hud_packet_lo < ws_nw_left_hud_packet_hi &&
        src >= ws_nw_left_hud_packet_lo && src < ws_nw_left_hud_packet_hi)
        view.shift = view.pad_left = view.pad_right = 0;
    else if ((!g_bg2d_host_size || !ws_tagged_world_primitive()) && nw && ws_explicit_hud_anchor(&sign))
        view.shift = view.pad_left = view.pad_right = 0;
    const int narrow = view_camera_configured() && nw && view_width() < 385;
    gr_wide_set_view(narrow, view.shift, view.pad_left, view.pad_right);
}

// The census only observes: its reads must not reach the load/store recording or a replay's log.
int16_t census_peek_half(uint32_t addr)
{
    uint32_t w = 0;
    // Peeks the aligned word and shifts out the wanted half: for 0x1F800176 that is the word at
    // 0x1F800174, shifted by 16. If the peek writes nothing, the result is 0.
    psx_peek_word(addr & ~3u, &w);
    return int16_t(w >> (8 * (addr & 2)));
}

void census(uint32_t opcode, int32_t x, int32_t y, int32_t f)
{
    if (!ws_census) {
        ws_census = static_cast<WsCensusRecord*>(std::calloc(WS_CENSUS_RECORDS, sizeof(WsCensusRecord)));
        // A failed allocation switches the census off, so it is not tried again for each command.
        if (!ws_census) {
            ws_census_on = 0;
            return;
        }
    }
    // A ring: the sequence number keeps growing and its remainder picks the slot, so the oldest
    // record is overwritten. It is advanced only after the record is filled.
    WsCensusRecord& r = ws_census[ws_census_seq % WS_CENSUS_RECORDS];
    int32_t xmin, xmax;
    prim_sx_extent(opcode, &xmin, &xmax);
    r.frame = uint32_t(f);
    r.source = gp0_cmd_source_addr;
    r.cam_x = census_peek_half(kCensusCamX);
    r.cam_y = census_peek_half(kCensusCamY);
    r.x = int16_t(x);
    r.y = int16_t(y);
    r.xmin = int16_t(xmin);
    r.xmax = int16_t(xmax);
    r.base_x = int16_t(draw_area_left);
    r.opcode = uint8_t(opcode);
    r.tagged = uint8_t(psx_ws_prim_is_tagged() != 0);
    ++ws_census_seq;
}

void overhang(uint32_t opcode, int32_t f)
{
    if ((opcode & 0xE0) != 0x20 || psx_ws_prim_is_tagged())
        return;
    int32_t xmin, xmax;
    prim_sx_extent(opcode, &xmin, &xmax);
    if (!(xmin < -kOverhangSlack || xmax > view_width() + kOverhangSlack))
        return;
    if (ws_ovh_frame == f) {
        // The fourth overhanging polygon marks the frame. If the previous frame was marked as
        // well, the sustained stamp is set: marks in frames 10 and 11 set it to 11. The comparison
        // must come before ws_last_ovh_stamp is overwritten.
        if (++ws_ovh_count >= kOverhangPolygons) {
            if (ws_last_ovh_stamp == f - 1)
                ws_sust_ovh_stamp = f;
            ws_last_ovh_stamp = f;
        }
        return;
    }
    // The earlier count is kept only if it belongs to the frame directly before; after a gap it is
    // 0.
    ws_ovh_prev = ws_ovh_frame == f - 1 ? ws_ovh_count : 0;
    ws_ovh_frame = f;
    ws_ovh_count = 1;
}

void bdx_restart(int32_t f, int o)
{
    WsBackdropDetector& d = ws_bdx;
    if (d.active) {
        // The signed difference of unsigned values survives counter wrap-around. A negative one
        // means the frame number went back, so the fields from r_frame onward are cleared, except
        // for the two evaluation counters.
        if (int32_t(uint32_t(f) - uint32_t(d.frame)) < 0) {
            const uint64_t evaluations = d.evaluations, incomplete = d.incomplete_evaluations;
            std::memset(&d.r_frame, 0, sizeof d - offsetof(WsBackdropDetector, r_frame));
            d.evaluations = evaluations;
            d.incomplete_evaluations = incomplete;
        } else if (d.armed) {
            // The last frame ended while still armed, so it is evaluated now, before its data is
            // reset.
            ws_bdx_evaluate();
        }
    }
    GpuDisplayInfo di;
    gpu_get_display_info(&di);
    d.active = 1;
    d.armed = 1;
    d.frame = f;
    d.w = view_width();
    d.h = di.height ? int32_t(di.height) : 240;
    d.o = o;
    const int span = d.w + 2 * o;
    // Columns are 8 pixels wide. A 320-wide view with offset 53 spans 426 pixels, giving 54
    // columns from x -53. Wider spans are cut to 1024 columns centred on the view.
    if (span <= 8192) {
        d.x0 = -o;
        d.columns = span + 7 > 0 ? (span + 7) / 8 : 0;
    } else {
        d.x0 = (d.w - 8192) / 2;
        d.columns = 1024;
    }
    // Rounding the band height up keeps the count at 32 or less: a height of 240 gives bands of 8
    // lines, 30 in all.
    d.band_h = d.h > 0 ? (d.h + 31) / 32 : 1;
    d.bands = d.h > 0 ? (d.h + d.band_h - 1) / d.band_h : 0;
    d.leftmost = INT_MAX;
    d.rightmost = INT_MIN;
    d.rects = 0;
    std::memset(d.masks, 0, sizeof d.masks);
}

void backdrop_coverage(uint32_t opcode, int32_t x, int32_t y, int32_t f)
{
    const int o = ws_nw_configured_offset();
    if (!native_wide() || o <= 0)
        return;
    if (!ws_bdx.active || ws_bdx.frame != f)
        bdx_restart(f, o);
    // Plain textured rectangles add to the coverage. The first drawing command of another kind
    // ends the collection for this frame and evaluates it once, as armed is then cleared.
    if (opcode >= 0x60 && ((opcode >> 2) & 1) && !psx_ws_prim_is_tagged() && !psx_ws_prim_in_backdrop() &&
        !ws_bg2d_host_packet()) {
        int32_t w = 16, h = 16;
        switch ((opcode >> 3) & 3) {
        case 0:
            w = int32_t(gp0_cmd_buf[3] & 0x3FF);
            h = int32_t((gp0_cmd_buf[3] >> 16) & 0x1FF);
            break;
        case 1: w = h = 1; break;
        case 2: w = h = 8; break;
        default: break;
        }
        ws_bdx_rect(x, y, x + w, y + h);
    } else if (ws_bdx.armed) {
        ws_bdx.armed = 0;
        ws_bdx_evaluate();
    }
}

// Rectangles and quads of UI that the pre-pass shares between both halves of a split screen.
int shared_ui_double(uint32_t opcode)
{
    const int kind = (opcode >= 0x60 && opcode <= 0x7F) || (opcode >= 0x28 && opcode <= 0x2F) ||
                     (opcode >= 0x38 && opcode <= 0x3F);
    // Both halves must have been seen recently; an age above 8 on either side turns the doubling
    // off.
    if (!kind || !ws_local_viewport_cfg || ws_mode == 2 || split_recent_left_age > 8 || split_recent_right_age > 8)
        return 0;
    if (!ws_vertical_split_active() || psx_ws_prim_is_tagged() || !ws_auto_ui_item() ||
        !ws_ui_prepass_shared(psx_gpu_packet_key(gp0_cmd_source_addr)))
        return 0;
    // The copy index tells the dispatched code which half it draws for. It must return to -1, or
    // later commands would be taken for a shared copy.
    ws_shared_ui_copy = 0;
    gp0_dispatch_command(opcode);
    ws_shared_ui_copy = 1;
    gp0_dispatch_command(opcode);
    ws_shared_ui_copy = -1;
    return 1;
}

}  // namespace

int gp0_execute_command(void)
{
    const uint32_t opcode = gp0_cmd_buf[0] >> 24;
    const int32_t f = int32_t(uint32_t(s_frame_count));
    ++gp0_opcode_count[opcode];
    if (s_bg_phase_frame != f) {
        s_bg_phase_frame = f;
        s_bg_phase_over = 0;
    }
    // The first shaded polygon of a frame ends its background phase.
    if (opcode >= 0x30 && opcode <= 0x3F) {
        s_bg_phase_over = 1;
        ws_last_3d_stamp = f;
    }
    if (g_bg2d_host_size || ws_view_camera_addr)
        view_update(opcode, f);
    if (is_drawing(opcode)) {
        int32_t x, y;
        // Word 1 is the first vertex in polygons, lines and rectangles alike.
        parse_vertex(gp0_cmd_buf[1], &x, &y);
        if (ws_census_on)
            census(opcode, x, y, f);
        overhang(opcode, f);
        backdrop_coverage(opcode, x, y, f);
        ++gp0_draw_count;
    } else if (opcode <= 0x01) {
        ++gp0_nop_count;
    } else if (opcode == 0x02) {
        ++gp0_fill_count;
    } else if (opcode >= 0x80 && opcode <= 0xDF) {
        ++gp0_copy_count;
    } else if (opcode >= 0xE1 && opcode <= 0xE6) {
        ++gp0_env_count;
    }
    // A doubled command has already been dispatched twice, so it must not reach the normal
    // dispatch.
    if (shared_ui_double(opcode))
        return 0;
    return gp0_dispatch_command(opcode);
}
