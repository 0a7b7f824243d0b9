// Widescreen configuration, the shared widescreen arithmetic (squeeze, cull margin, native-wide
// offset, netplay split layout) and the per-frame scene verdicts.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "gpu_state.h"
#include "psx/gpu.h"
#include "psx/gpu_snapshot.h"
#include "psx/gpu_ws_config.h"
#include "psx/gr_backend.h"
#include "psx/gte_neighbours.h"
#include "psx/memory.h"
#include "psx/mdec.h"
#include "psx/pgxp.h"
#include "psx/ws_cull.h"
#include "psx/ws_sites.h"
#include "ws_state.h"

extern "C" {
// Keeps the widescreen settings and derives from them the sizes, margins and scene verdicts that
// the drawing and cull hooks ask for. Mode 1 squeezes x by ws_xnum/ws_xden; mode 2 renders real
// extra pixels on both sides. Sizes are recomputed from the current display info on each query,
// while the scene verdict rests on frame stamps and a latch that carry over between frames.
// gpu_ws_present_native_43 combines these into one answer, whether to show plain 4:3, and
// ws_nw_sync_target passes the outcome to the backend.
int ws_mode = 0;
int ws_cfg_num = 4, ws_cfg_den = 3;
int ws_xnum = 1, ws_xden = 1;
uint32_t ws_anchor_addr = 0;
int ws_hud_sprt = 0;
// A negative value means no override; 0 is a real setting that removes the margin.
int ws_margin_override = -1;
int ws_cull_guard_pixels = 0, ws_activation_guard_pixels = 0;
int ws_local_view_only = 0, ws_local_view_scope = 0;
int ws_full_2d = 0, ws_auto_ui_squash = 0, ws_auto_ui_in_place = 0, ws_auto_ui_proportional = 0;
int ws_clear_reveal = 0;
int ws_gte_game_mode_cfg = 0, ws_precise_nclip_cfg = 0, ws_auto_cull_on_cfg = 0, ws_auto_backdrop_on_cfg = 0;
uint32_t ws_gameplay_state_addr = 0;
int ws_gameplay_state_value_count = 0;
int ws_local_viewport_cfg = 0, ws_local_viewport_slot = 0, ws_local_viewport_native = 0;
int ws_local_width_count = 0;
uint32_t ws_view_camera_addr = 0, ws_view_min_addr = 0, ws_view_max_addr = 0, ws_view_active_addr = 0;

// Stamps are compared by unsigned age, so starting at -1000 reads as long ago rather than as just
// seen.
int32_t ws_gte_frame = -1, ws_gte_count = 0, ws_gte_prev_verts = 0, ws_last_gte_stamp = -1000;
int32_t ws_last_world3d_stamp = -1000, ws_sust_world3d_stamp = -1000, ws_last_tag_stamp = -1000;
int g_ws_bd_margin = 0;
}

namespace {

uint32_t s_gameplay_values[16];
uint32_t s_width_sites[16];
WsScenePredicate s_native_pred = nullptr, s_world_pred = nullptr, s_retained_pred = nullptr;



bool s_view_override = false;
int32_t s_view_min = 0, s_view_max = 0;
WsView s_view = {};
int32_t s_view_frame = -1;

// Scene state carried across calls; travels with render-pass checkpoints.
struct SceneLatch {
    // since is the last frame that gave a reason to stay wide, and frame is the last one
    // evaluated. seen guards the first call, when frame means nothing yet.
    uint32_t frame, since, seen, active;
};
struct SceneHold {
    // armed and key tie a held decision to one display origin; valid says that decision has been
    // stored at least once.
    uint32_t valid, decision, armed, key;
};
SceneLatch ws_scene_latch = {};
SceneHold s_ws_scene_hold = {};
int32_t s_ws_fmv_frame_cache = -1;
int32_t s_ws_fmv_cached = 0;
int s_force_2d_env = -1;
bool s_nw_engaged = false;  // a native-wide target was configured and not yet disabled

bool force_2d()
{
    if (s_force_2d_env < 0) {
        const char* v = std::getenv("PSX_WS_FORCE_2D");
        s_force_2d_env = (v && v[0] == '1') ? 1 : 0;
    }
    return s_force_2d_env == 1;
}

int display_width()
{
    GpuDisplayInfo di;
    gpu_get_display_info(&di);
    return di.width ? int(di.width) : 320;
}

// Both gpu_ws_configure and gpu_ws_reset_scene call this, and the flag makes sure each block is
// registered once only.
void register_pass_state()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    gpu_pass_register_state(&ws_scene_latch, sizeof ws_scene_latch, 1, nullptr);
    gpu_pass_register_state(&s_ws_scene_hold, sizeof s_ws_scene_hold, 1, nullptr);
    gpu_pass_register_state(&ws_gte_frame, sizeof ws_gte_frame, 1, nullptr);
    gpu_pass_register_state(&ws_gte_count, sizeof ws_gte_count, 1, nullptr);
    gpu_pass_register_state(&ws_gte_prev_verts, sizeof ws_gte_prev_verts, 1, nullptr);
    gpu_pass_register_state(&ws_last_gte_stamp, sizeof ws_last_gte_stamp, 1, nullptr);
    gpu_pass_register_state(&ws_last_world3d_stamp, sizeof ws_last_world3d_stamp, 1, nullptr);
    gpu_pass_register_state(&ws_sust_world3d_stamp, sizeof ws_sust_world3d_stamp, 1, nullptr);
    gpu_pass_register_state(&ws_last_tag_stamp, sizeof ws_last_tag_stamp, 1, nullptr);
}

bool gameplay_gate_matches()
{
    const uint32_t w = psx_read_word(ws_gameplay_state_addr);
    for (int i = 0; i < ws_gameplay_state_value_count; ++i)
        if (s_gameplay_values[i] == w)
            return true;
    return false;
}

// The local viewport is rendered native-wide and a split was drawn recently behind an open gate.
bool local_native_split() { return ws_local_viewport_cfg && ws_local_viewport_native && ws_split_recent() && ws_split_gate_passes(); }

// True while a backdrop shortfall is both sustained and the latest one seen, and for less than 7
// frames after it.
bool backdrop_veto(uint32_t f)
{
    return ws_bdx.r_sustained && ws_bdx.r_sustained_frame == ws_bdx.r_last_incomplete_frame &&
           f - uint32_t(ws_bdx.r_sustained_frame) < 7;
}

// Looks at display depth and decoder activity once per frame and reuses the answer, so a change
// within the frame shows in the next one.
int movie_flag(uint32_t f)
{
    if (s_ws_fmv_frame_cache != int32_t(f)) {
        GpuDisplayInfo di;
        gpu_get_display_info(&di);
        s_ws_fmv_cached = di.depth24 ? 1 : (mdec_recently_active(30) ? 1 : 0);
        s_ws_fmv_frame_cache = int32_t(f);
    }
    return s_ws_fmv_cached;
}

// Returns 1 for plain 4:3 and 0 for wide. Scenes outside game mode are plain and drop the latch;
// explicit settings then force wide before any drawing evidence is weighed. After that the latch
// decides: recent overhang evidence sets it, recent 3D only prolongs it, and it lapses after a
// short grace period.
int raw_native_decision(uint32_t f)
{
    SceneLatch& l = ws_scene_latch;
    if (!ws_game_mode()) {
        l.active = 0;
        return 1;
    }
    if ((ws_mode == 2 && s_world_pred && s_world_pred()) || local_native_split() || ws_full_2d || force_2d() ||
        ws_gte_game_mode_cfg)
        return 0;
    if (backdrop_veto(f)) {
        l.active = 0;
        return 1;
    }
    // Time ran backwards, as after restoring an earlier state, so the latch may describe frames
    // that no longer happened.
    if (l.seen && int32_t(f - l.frame) < 0)
        l.active = 0;
    l.seen = 1;
    l.frame = f;
    if (f - uint32_t(ws_sust_ovh_stamp) <= 6) {
        l.active = 1;
        l.since = f;
        return 0;
    }
    if (l.active && f - uint32_t(ws_last_world3d_stamp) < 3) {
        l.since = f;
        return 0;
    }
    if (!l.active)
        return 1;
    // Grace period against single frames without evidence: with since at 100, frame 106 is still
    // wide and frame 107 goes back to 4:3.
    if (f - l.since < 7)
        return 0;
    l.active = 0;
    return 1;
}

int64_t gcd64(int64_t a, int64_t b)
{
    while (b) {
        const int64_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

}  // namespace

extern "C" {

// --- shared predicates -------------------------------------------------------------------------

int ws_aspect_wide(void) { return int64_t(ws_cfg_num) * 3 > int64_t(ws_cfg_den) * 4; }

int ws_split_recent(void) { return split_recent_left_age <= 8 && split_recent_right_age <= 8; }

int ws_vertical_split_active(void) { return ws_split_recent() && ws_split_gate_passes(); }

// --- setters -------------------------------------------------------------------------------------

void gpu_ws_configure(int num, int den, uint32_t anchor_addr, int hud_sprt, int mode)
{
    register_pass_state();
    if (num <= 0)
        num = 4;
    if (den <= 0)
        den = 3;
    ws_cfg_num = num;
    ws_cfg_den = den;
    ws_mode = (mode >= 0 && mode <= 2) ? mode : 0;
    ws_xnum = ws_xden = 1;
    if (ws_mode == 1) {
        const int64_t a = int64_t(den) * 4, b = int64_t(num) * 3;
        const int64_t g = gcd64(a, b);
        const int64_t xn = a / g, xd = b / g;
        // Fractions that do not fit 32 bits mean no usable squeeze.
        if (xn <= INT32_MAX && xd <= INT32_MAX) {
            ws_xnum = int(xn);
            ws_xden = int(xd);
        }
    }
    ws_anchor_addr = anchor_addr;
    ws_hud_sprt = hud_sprt;
    ws_nw_sync_target();
}

void gpu_ws_set_full_2d(int flag) { ws_full_2d = flag != 0; }
// Drops the prepass result and both counts, so nothing gathered under the old setting carries
// over.
void gpu_ws_set_auto_ui_squash(int flag)
{
    ws_auto_ui_squash = flag != 0;
    ws_ui_prepass_drop();
    ws_auto_ui_candidate_count = ws_auto_ui_transform_count = 0;
}
void gpu_ws_set_auto_ui_in_place(int flag) { ws_auto_ui_in_place = flag != 0; }
void gpu_ws_set_auto_ui_proportional(int flag) { ws_auto_ui_proportional = flag != 0; }
void gpu_ws_set_clear_reveal(int flag) { ws_clear_reveal = flag != 0; }
void gpu_ws_set_gte_game_mode(int flag) { ws_gte_game_mode_cfg = flag != 0; }

// The correction needs precise vertices, so precision tracking is worked out again right after the
// flag changes.
void gpu_ws_set_precise_nclip(int flag)
{
    ws_precise_nclip_cfg = flag != 0;
    gpu_pgxp_rederive_enable();
}

// Keeps at most 16 values, copied from the caller. Without an address or values the gate counts as
// absent, and ws_game_mode moves on to its other evidence.
void gpu_ws_set_gameplay_state_gate(uint32_t addr, const uint32_t* values, int len)
{
    ws_gameplay_state_addr = addr;
    int n = len < 0 ? 0 : (len > 16 ? 16 : len);
    if (!values)
        n = 0;
    ws_gameplay_state_value_count = n;
    for (int i = 0; i < n; ++i)
        s_gameplay_values[i] = values[i];
}

static int clamp256(int n) { return n < 0 ? 0 : (n > 256 ? 256 : n); }
void gpu_ws_set_cull_guard_pixels(int n) { ws_cull_guard_pixels = clamp256(n); }
void gpu_ws_set_activation_guard_pixels(int n) { ws_activation_guard_pixels = clamp256(n); }

void gpu_ws_set_auto_hooks(int cull, int backdrop)
{
    ws_auto_cull_on_cfg = cull != 0;
    ws_auto_backdrop_on_cfg = backdrop != 0;
    ws_sites_refresh_hooks();
}

void gpu_ws_set_margin_override(int n) { ws_margin_override = n; }
void gpu_ws_set_local_view_only(int flag) { ws_local_view_only = flag != 0; }
void gpu_ws_set_local_view_scope(int flag) { ws_local_view_scope = flag != 0; }

void gpu_ws_set_netplay_local_viewport(int enabled, int slot)
{
    ws_local_viewport_cfg = enabled != 0;
    ws_local_viewport_slot = slot == 1;
    ws_nw_sync_target();
}

void gpu_ws_set_local_viewport_native_wide(int flag) { ws_local_viewport_native = flag != 0; }

void gpu_ws_set_local_viewport_width_sites(const uint32_t* sites, int n)
{
    int c = n < 0 ? 0 : (n > 16 ? 16 : n);
    if (!sites)
        c = 0;
    for (int i = 0; i < c; ++i)
        s_width_sites[i] = sites[i] & 0x1FFFFFFF;
    ws_local_width_count = c;
}

// Also cancels a bounds override and forgets the sampled view, so an override must be set after
// the anchor.
void gpu_ws_set_view_anchor(uint32_t camera, uint32_t min, uint32_t max, uint32_t active)
{
    ws_view_camera_addr = camera;
    ws_view_min_addr = min;
    ws_view_max_addr = max;
    ws_view_active_addr = active;
    s_view_override = false;
    s_view_frame = -1;
    s_view = {};
    gr_wide_set_view(0, 0, 0, 0);
}

// Returns whether the override is in force. Reversed bounds switch it off, and the limits are read
// from guest memory again.
int gpu_ws_set_view_bounds_override(int enable, int32_t min, int32_t max)
{
    s_view_override = enable != 0 && max >= min;
    s_view_min = min;
    s_view_max = max;
    return s_view_override ? 1 : 0;
}

void gpu_ws_set_native_scene_predicate(WsScenePredicate fn) { s_native_pred = fn; }
void psx_mod_set_world_scene_predicate(WsScenePredicate fn) { s_world_pred = fn; }

// Forgets the held decision as well, so the new predicate starts without one from the old scene.
void psx_mod_set_retained_scene_predicate(WsScenePredicate fn)
{
    s_retained_pred = fn;
    s_ws_scene_hold = {0, 1, 0, 0};
}

void psx_mod_set_native_wide_projection_correction(int flag)
{
    s_native_wide_projection_correction = flag != 0;
    s_native_wide_projection_vertices = 0;
    pgxp_set_projection_tracking(flag != 0);
    gpu_pgxp_rederive_enable();
}

void psx_mod_set_native_wide_near_clip(void) {}

void gpu_ws_set_adaptive_backdrop_preload(int flag) { g_ws_bd_margin = flag ? -2 : 0; }

// --- shared arithmetic ---------------------------------------------------------------------------

int ws_local_viewport_layout(int* base_x, int* half_w, int* present_w, int* side)
{
    if (!ws_local_viewport_cfg || ws_mode != 2 || !ws_aspect_wide() || !ws_split_recent() || !ws_split_gate_passes())
        return 0;
    GpuDisplayInfo di;
    gpu_get_display_info(&di);
    if (di.depth24 || di.disabled || di.width < 2 || (di.width & 1) || di.height == 0)
        return 0;
    const int64_t W = di.width, h = W / 2;
    int64_t e = (W * ws_cfg_num * 3 + int64_t(ws_cfg_den) * 2) / (int64_t(ws_cfg_den) * 4);
    e = (e > h ? e : h) - h;
    // Below 2 extra pixels there is not even one for each side.
    if (e < 2)
        return 0;
    if (base_x)
        *base_x = int(di.display_x + (ws_local_viewport_slot == 1 ? h : 0));
    if (half_w)
        *half_w = int(h);
    if (present_w)
        *present_w = int(h + (e & ~int64_t(1)));
    if (side)
        *side = int(e / 2);
    return 1;
}

// Extra pixels per side, rounded to nearest: 320 pixels at 16:9 give (12 * 320 + 36) / 72 = 53. It
// follows the configuration alone and ignores the scene verdict, so callers that care must ask for
// that separately.
int ws_nw_configured_offset(void)
{
    if (ws_mode != 2 || !ws_aspect_wide())
        return 0;
    int side;
    if (ws_local_viewport_layout(nullptr, nullptr, nullptr, &side))
        return side;
    const int64_t W = display_width(), num = ws_cfg_num, den = ws_cfg_den;
    return int(((num * 3 - den * 4) * W + den * 4) / (den * 8));
}

int gpu_ws_configured_x_reveal(void) { return ws_nw_configured_offset(); }

// Pixels by which cull tests are widened. An override is returned as it stands, without guard
// pixels. In mode 1 the squeeze 3/4 gives (160 + 1) / 3 = 53, the same reach that mode 2 has at
// 320 pixels.
int32_t psx_ws_x_margin(void)
{
    if (ws_local_view_only && !ws_local_view_scope)
        return 0;
    if (ws_margin_override >= 0)
        return ws_margin_override;
    if (ws_mode == 2 && ws_aspect_wide()) {
        const int o = ws_nw_configured_offset();
        // With a camera anchor the whole reveal can end up on one side at a stage edge, so the
        // margin covers both shares: 53 becomes 106.
        return (ws_view_camera_addr ? o << 1 : o) + ws_cull_guard_pixels;
    }
    if (ws_xnum == ws_xden || gpu_ws_present_native_43())
        return 0;
    return ((ws_xden - ws_xnum) * 160 + ws_xnum / 2) / ws_xnum + ws_cull_guard_pixels;
}

int32_t psx_ws_activation_margin(void)
{
    const int32_t m = psx_ws_x_margin();
    // Objects are woken earlier only when there is a margin at all; with none, the game's own
    // range stays.
    return m > 0 ? m + ws_activation_guard_pixels : 0;
}

int ws_native_wide_active(void) { return ws_mode == 2 && !gpu_ws_present_native_43(); }

int ws_nw_extra(void) { return ws_native_wide_active() ? 2 * ws_nw_configured_offset() : 0; }

int ws_nw_present_width(void)
{
    int present;
    if (ws_local_viewport_layout(nullptr, nullptr, &present, nullptr))
        return present;
    return display_width() + ws_nw_extra();
}

int ws_disp_w(void)
{
    int half;
    if (ws_local_viewport_layout(nullptr, &half, nullptr, nullptr))
        return half;
    return display_width();
}

int ws_disp_x(void)
{
    int base;
    return ws_local_viewport_layout(&base, nullptr, nullptr, nullptr) ? base : 0;
}

int gpu_ws_netplay_local_viewport_base_x(void) { return ws_disp_x(); }

int gpu_ws_netplay_local_viewport_width(void)
{
    int present;
    return ws_local_viewport_layout(nullptr, nullptr, &present, nullptr) ? present : 0;
}

// --- scene verdicts ------------------------------------------------------------------------------

int ws_game_mode(void)
{
    const uint32_t f = ws_frame();
    if (ws_mode == 2 && s_world_pred && s_world_pred())
        return 1;
    if (ws_local_viewport_cfg && ws_local_viewport_native && ws_split_recent() && ws_split_gate_passes())
        return 1;
    if (ws_gameplay_state_addr && ws_gameplay_state_value_count)
        return gameplay_gate_matches() ? 1 : 0;
    if (force_2d() || ws_full_2d)
        return 1;
    if (ws_gte_game_mode_cfg && f - uint32_t(ws_last_gte_stamp) < 46)
        return 1;
    return f - uint32_t(ws_last_tag_stamp) < 3 ? 1 : 0;
}

// Returns 1 when the frame should be shown as plain 4:3. Without a retained-scene predicate in
// mode 2 this is the raw decision or a running movie. With one, the last decision may be held:
// answer 1 arms the hold and 2 continues it only while the display origin stays the same, so a
// paused picture does not switch width.
int gpu_ws_present_native_43(void)
{
    if (!ws_mode)
        return 0;
    if (s_native_pred && s_native_pred())
        return 1;
    const uint32_t f = ws_frame();
    const int d = raw_native_decision(f);
    const bool plain = ws_mode != 2 || !s_retained_pred;
    if (d == 1 && plain)
        return 1;
    const int movie = movie_flag(f);
    if (plain)
        return movie;
    const int r = s_retained_pred();
    SceneHold& h = s_ws_scene_hold;
    // A movie overrides the hold but is stored as its decision, so a scene retained straight after
    // it stays 4:3.
    if (movie) {
        h.valid = 1;
        h.decision = 1;
        h.armed = 0;
        return 1;
    }
    const uint32_t key = (uint32_t(display_area_y) << 10) | uint32_t(display_area_x);
    bool retain = false;
    if (r == 1) {
        h.armed = 1;
        h.key = key;
        retain = true;
    } else if (r == 2) {
        retain = h.armed && h.key == key;
    }
    // Before any decision has been stored there is nothing to hold, so the fresh one is used and
    // kept.
    if (retain && h.valid)
        return int(h.decision);
    if (!retain)
        h.armed = 0;
    h.valid = 1;
    h.decision = uint32_t(d);
    return d;
}

// Adds up projected vertices within a frame. From 48 on the frame counts as a 3D world, and a
// second such frame in a row also sets the sustained stamp, so a single busy frame is not enough
// for it.
void psx_ws_note_gte_project(int32_t n)
{
    const uint32_t f = ws_frame();
    if (f != uint32_t(ws_gte_frame)) {
        // The previous total is kept only if it belongs to the frame just before; after a gap it
        // would be out of date.
        ws_gte_prev_verts = uint32_t(ws_gte_frame) + 1 == f ? ws_gte_count : 0;
        ws_gte_frame = int32_t(f);
        ws_gte_count = 0;
    }
    ws_gte_count += n;
    if (ws_gte_game_mode_cfg && ws_gte_count >= 3)
        ws_last_gte_stamp = int32_t(f);
    if (ws_gte_count >= 48 && uint32_t(ws_last_world3d_stamp) != f) {
        if (uint32_t(ws_last_world3d_stamp) + 1 == f)
            ws_sust_world3d_stamp = int32_t(f);
        ws_last_world3d_stamp = int32_t(f);
    }
}

int gpu_ws_precise_nclip_enabled(void)
{
    return ws_precise_nclip_cfg && !(ws_local_view_only && !ws_local_view_scope) && psx_ws_x_margin() > 0;
}

// --- native-wide target --------------------------------------------------------------------------

void ws_nw_sync_target(void)
{
    if (ws_mode != 2 || gpu_ws_present_native_43()) {
        // Nothing to undo unless a wide target was configured since the last disable; this keeps
        // widescreen-off draw-area commands free of backend calls.
        if (!s_nw_engaged)
            return;
        s_nw_engaged = false;
        gr_wide_set_view(0, 0, 0, 0);
        gr_wide_disable_target();
        return;
    }
    s_nw_engaged = true;
    gr_wide_configure(ws_nw_present_width(), ws_nw_configured_offset());
    GpuDisplayInfo di;
    gpu_get_display_info(&di);
    int base = 0, half = 0;
    // Half-open overlap test against the player's half; drawing for the other half falls through
    // and is disabled below.
    if (ws_local_viewport_layout(&base, &half, nullptr, nullptr) && half > 0 && di.height > 0 &&
        draw_area_right >= base && draw_area_left < base + half && draw_area_bottom >= draw_area_top) {
        gr_wide_set_target(base);
        return;
    }
    if (ws_local_viewport_cfg) {
        gr_wide_disable_target();
        return;
    }
    const int dx = int(di.display_x), dy = int(di.display_y), w = int(di.width), h = int(di.height);
    if (!di.depth24 && !di.disabled && w > 0 && h > 0 && draw_area_right >= dx && draw_area_left < dx + w &&
        draw_area_bottom >= dy && draw_area_top < dy + h) {
        gr_wide_set_target(dx);
        return;
    }
    // A back buffer is not on display, so it is recognised by its left edge among the known
    // framebuffer bases.
    for (int i = 0; i < ws_fb_n && i < 4; ++i)
        if (ws_fb_base[i] == draw_area_left) {
            gr_wide_set_target(draw_area_left);
            return;
        }
    gr_wide_disable_target();
}

// --- camera view ---------------------------------------------------------------------------------

static bool view_gates()
{
    if (!ws_view_camera_addr || !ws_view_min_addr || !ws_view_max_addr || !ws_view_active_addr)
        return false;
    if (ws_mode != 2 || gpu_ws_present_native_43())
        return false;
    int half;
    int w;
    if (ws_local_viewport_layout(nullptr, &half, nullptr, nullptr))
        w = half;
    else {
        GpuDisplayInfo di;
        gpu_get_display_info(&di);
        w = int(di.width);
    }
    return w <= 384;
}

// Splits the 2 * O extra pixels by the room the camera has on each side. With O 53, 20 pixels free
// on the left and 680 on the right, left is 20, right 86 and shift -33. If there is too little
// room on both sides, say 20 and 30, the missing 56 become two pads of 28.
void ws_view_sample(void)
{
    if (!view_gates())
        return;
    const int32_t O = ws_nw_configured_offset();
    const int32_t cam = int16_t(psx_read_half(ws_view_camera_addr));
    const int32_t lo = s_view_override ? s_view_min : int16_t(psx_read_half(ws_view_min_addr));
    const int32_t hi = s_view_override ? s_view_max : int16_t(psx_read_half(ws_view_max_addr));
    WsView v = {O, O, 0, 0, 0};
    if (!(hi < cam || cam < lo || O <= 0 || lo > hi)) {
        const int64_t dl = int64_t(cam) - lo, dr = int64_t(hi) - cam, o2 = 2 * int64_t(O);
        const int64_t right = std::min(o2 - std::min(dl, int64_t(O)), dr);
        const int64_t left = std::min(o2 - right, dl);
        const int64_t slack = o2 - right - left;
        const int64_t pl = slack / 2;
        v.left = int32_t(left);
        v.right = int32_t(right);
        v.pad_left = int32_t(pl);
        v.pad_right = int32_t(slack - pl);
        v.shift = int32_t(left - O + pl);
    }
    // With the active byte at 0 the bounds are not used, and the view returns to an even split.
    if ((psx_read_byte(ws_view_active_addr) & 0xFF) == 0)
        v = {O, O, 0, 0, 0};
    s_view = v;
    s_view_frame = int32_t(ws_frame());
}

// Uses the sample only if it is from this frame or the one before. Otherwise the split is even, or
// zero when the frame is shown as 4:3, so an old camera position does not linger.
void ws_view_current(WsView* out)
{
    if (view_gates() && ws_frame() - uint32_t(s_view_frame) < 2) {
        *out = s_view;
        return;
    }
    const int32_t O = ws_native_wide_active() ? ws_nw_configured_offset() : 0;
    *out = {O, O, 0, 0, 0};
}

// --- width sites ---------------------------------------------------------------------------------

int psx_ws_is_local_viewport_width_site(uint32_t pc)
{
    const uint32_t p = pc & 0x1FFFFFFF;
    for (int i = 0; i < ws_local_width_count; ++i)
        if (s_width_sites[i] == p)
            return 1;
    return 0;
}

// Rounds the squeezed width up so the half has no gap at its edge: 160 at 3/4 becomes 214. The
// value is returned unchanged unless it is exactly half the display width, which keeps other
// numbers at the site intact.
uint32_t psx_ws_local_viewport_width(uint32_t w)
{
    if (!ws_local_viewport_cfg || ws_mode != 1 || !ws_split_recent() || !ws_split_gate_passes() || int32_t(w) <= 0)
        return w;
    GpuDisplayInfo di;
    gpu_get_display_info(&di);
    if (uint64_t(w) * 2 != di.width)
        return w;
    const uint64_t num = uint64_t(w) * uint64_t(ws_xden), den = uint64_t(ws_xnum);
    return uint32_t((num + den - 1) / den);
}

// --- precision and queries -----------------------------------------------------------------------

void gpu_pgxp_rederive_enable(void)
{
    if (s_texture_correction_enabled || gte_geometry_correction_enabled() || ws_precise_nclip_cfg)
        pgxp_set_enabled(1);
    else
        pgxp_set_enabled(s_native_wide_projection_correction);
}

int gpu_ws_native_wide_projection_correction(uint64_t* vertices)
{
    if (vertices)
        *vertices = s_native_wide_projection_vertices;
    return s_native_wide_projection_correction;
}

int gpu_ws_local_view_only(void) { return ws_local_view_only; }

void gpu_ws_get_debug(WsDebugInfo* out)
{
    if (!out)
        return;
    std::memset(out, 0, sizeof *out);
    const int native = gpu_ws_present_native_43();
    // Compares the squeeze fraction, which mode 2 leaves at 1/1, so this and active can be true
    // only in mode 1.
    out->configured = ws_xnum != ws_xden;
    out->active = out->configured && !native;
    out->game_mode = ws_game_mode();
    out->present_native_43 = native;
    out->x_margin = psx_ws_x_margin();
    out->activation_margin = psx_ws_activation_margin();
    out->squash[0] = ws_xnum;
    out->squash[1] = ws_xden;
    out->mode = ws_mode;
    out->nw_extra = ws_nw_extra();
    out->view_anchor = view_gates() ? 1 : 0;
    ws_view_current(&out->view);
    out->cur_frame = s_frame_count;
    out->bg2d_generations = g_bg2d_host_generation;
    out->last_tag_frame = uint32_t(ws_last_tag_stamp);
    out->last_3d_frame = uint32_t(ws_last_3d_stamp);
    out->gte_verts = uint32_t(ws_gte_prev_verts);
    out->last_world3d_frame = uint32_t(ws_sust_world3d_stamp);
    out->ovh_prims = uint32_t(ws_ovh_prev);
    out->last_ovh_frame = uint32_t(ws_sust_ovh_stamp);
    out->auto_ui_configured = ws_auto_ui_squash;
    out->auto_ui_in_place = ws_auto_ui_in_place;
    out->auto_ui_dense = ws_auto_ui_dense;
    // 0xFFFF stands for no rank and is reported as -1.
    out->auto_ui_ot_rank = ws_ui_prepass_rank == 0xFFFF ? -1 : int32_t(ws_ui_prepass_rank);
    out->auto_ui_candidates = ws_auto_ui_candidate_count;
    out->auto_ui_transforms = ws_auto_ui_transform_count;
    gpu_ws_get_aspect_cone_stats(out->aspect_cone, out->aspect_cone_high);
    gpu_ws_get_angle_stats(&out->angle_calls, &out->angle_43_identity, &out->angle_max_vanilla, &out->angle_max_widened);
    out->bd_veto = backdrop_veto(ws_frame()) ? 1 : 0;
    out->bd_eval_frame = uint32_t(ws_bdx.r_frame);
    out->bd_rects = uint32_t(ws_bdx.r_rects);
    out->bd_last_short = uint32_t(ws_bdx.r_last_incomplete_frame);
    out->bd_full = ws_bdx.r_covered;
    out->bd_short = ws_bdx.r_incomplete;
    out->bd_x[0] = ws_bdx.r_rects ? ws_bdx.r_leftmost : 0;
    out->bd_x[1] = ws_bdx.r_rects ? ws_bdx.r_rightmost : 0;
    out->bd_reveal = ws_bdx.r_offset;
    out->bd_canon_pct = uint32_t(ws_bdx.r_percent);
    out->bd_left_pct = uint32_t(ws_bdx.r_left_percent);
    out->bd_right_pct = uint32_t(ws_bdx.r_right_percent);
    out->bd_evaluations = ws_bdx.evaluations;
    out->bd_short_frames = ws_bdx.incomplete_evaluations;
}

// --- reset ---------------------------------------------------------------------------------------

void gpu_ws_reset_scene(void)
{
    register_pass_state();
    const int32_t f = int32_t(uint32_t(s_frame_count));
    s_bg_phase_frame = -1;
    s_bg_phase_over = 0;
    ws_last_3d_stamp = ws_last_ovh_stamp = ws_sust_ovh_stamp = f - 1000;
    ws_ovh_frame = -1;
    ws_ovh_count = ws_ovh_prev = 0;
    std::memset(&ws_bdx, 0, sizeof ws_bdx);
    ws_scene_latch = {};
    ws_last_gte_stamp = ws_last_world3d_stamp = ws_sust_world3d_stamp = ws_last_tag_stamp = f - 1000;
    ws_gte_frame = -1;
    ws_gte_count = ws_gte_prev_verts = 0;
}

// Frame -1 forces a new look at the movie state on the next query, and clearing the hold keeps a
// decision made during an earlier movie from being retained.
void gpu_ws_reset_fmv_cache(void)
{
    s_ws_fmv_frame_cache = -1;
    s_ws_fmv_cached = 0;
    s_ws_scene_hold = {};
}

}  // extern "C"
