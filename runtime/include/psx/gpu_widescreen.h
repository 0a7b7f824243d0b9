// Widescreen scene state consulted outside the GPU.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// 1 when this frame is presented at native 4:3 (menus, 2D screens, movies).
int gpu_ws_present_native_43(void);
// Counts vertices projected by the GTE this frame.
void psx_ws_note_gte_project(int32_t n);
// Backdrop class of the primitive being drawn: 0 ordinary, 1 backdrop, 2 textured edge.
int psx_ws_prim_in_backdrop(void);

// Widescreen mode: 0 off, 1 projection (horizontal squeeze), 2 native wide.
extern int ws_mode;
// Clear the revealed margins of 2D stages.
extern int ws_clear_reveal;

// Parts of a GPU reset: the scene bookkeeping (latch, backdrop detector, frame stamps, projection
// and overhang counters), the packet tag tables, and the movie cache with the scene hold.
void gpu_ws_reset_scene(void);
void gpu_ws_clear_tag_tables(void);
void gpu_ws_reset_fmv_cache(void);

// Re-selects the backend's native-wide render target after the draw area or configuration changed.
void ws_nw_sync_target(void);
// 1 when the netplay split layout applies; fills the non-null outputs (VRAM x of the local half,
// half width, presented width, side offset).
int ws_local_viewport_layout(int* base_x, int* half_w, int* present_w, int* side);
// 1 when the current GP0 packet is tagged as world geometry.
int ws_tagged_world_primitive(void);
// Record address of the current GP0 command when it comes from the host background arena, else 0.
uint32_t ws_bg2d_host_packet(void);
// The host background arena (29-bit base, size in bytes; size 0 = none).
extern uint32_t g_bg2d_host_base;
extern uint32_t g_bg2d_host_size;

// Backdrop stretch on the wide pass: switch, and percentage (0 = fit the wide width).
extern int g_ws_bd_stretch_on;
extern int g_ws_bd_stretch_pct;
// Edge stretch of textured backdrop edges in percent (0: the negated fit), backdrop classes from
// the phase detector (1) or from the x extent (0), and the extent test's tolerance in pixels.
extern int g_ws_tex_edge_pct;
extern int g_ws_bd_phase_mode;
extern int g_ws_bd_phase_thresh;
// Width of the netplay local split viewport in VRAM pixels, 0 when none.
int gpu_ws_netplay_local_viewport_width(void);
// 1 when the last frame was drawn as a vertical split screen.
int gpu_last_frame_vertical_split_screen(void);
// The widescreen setup: aspect, HUD anchor address, HUD-sprite flag and projection mode (0 4:3,
// 1 projected wide, 2 native wide).
void gpu_ws_configure(int num, int den, uint32_t anchor_addr, int hud_sprt, int mode);
// 1 when the last frame showed only the local player's view.
int gpu_ws_local_view_only(void);
// Widescreen HUD size: 0 stretched with the picture, 1 kept proportional.
void gpu_ws_set_auto_ui_proportional(int on);
// 1 when background tags are in use in native wide with a target wider than 4:3.
int gpu_ws_background_requires_full_composite(void);
// 1 when untextured primitives count as backdrop in native wide.
int gpu_ws_nw_flat_backdrop_enabled(void);
// Moves the widescreen debug gate's per-frame counters to its last-frame snapshot.
void psx_ws_dbg_gate_frame_snapshot(void);


// --- consulted by the GP0 draw path and its pre-dispatch ----------------------------------------
// This build answers these as widescreen off does (runtime/gpu/ws_neutral.cpp):
// nothing is moved, tagged, shifted or widened.

// The camera view of native-wide 2D stages: columns revealed left and right, the picture's shift
// in the wide surface and the columns the stage cannot reveal.
typedef struct WsView {
    int32_t left, right, shift, pad_left, pad_right;
} WsView;
void ws_view_current(WsView* out);
// Adjusts the view for the current GP0 packet.
void ws_view_packet(WsView* view);

// Horizontal squeeze fraction (equal values: no squeeze), HUD sprite squash switch.
extern int ws_xnum, ws_xden;
extern int ws_hud_sprt;
// Precise NCLIP for widened culling (keeps PGXP on).
extern int ws_precise_nclip_cfg;
// Native-wide columns added on each side (0 unless native wide).
int ws_nw_configured_offset(void);
// Display width used by the widescreen machinery (the split layout's half width when active).
int ws_disp_w(void);
// Both halves of a vertical split drawn recently, and the split gate passes.
int ws_vertical_split_active(void);
// Netplay local viewport switch; its state gate.
extern int ws_local_viewport_cfg;
// Camera view addresses of native-wide 2D stages (0 = not configured).
extern uint32_t ws_view_camera_addr, ws_view_min_addr, ws_view_max_addr, ws_view_active_addr;
// Generation of the host background buffer; 29-bit packet range drawn as left HUD.
extern uint32_t g_bg2d_host_generation;
extern uint32_t ws_nw_left_hud_packet_lo, ws_nw_left_hud_packet_hi;

// Primitive tagging of the current packet.
int psx_ws_prim_is_tagged(void);
int ws_explicit_hud_anchor(int* sign);
int ws_tagged_anchor(int32_t* anchor);
// Scaled mode: the anchor of a live screen tag on the current packet; 0 when none.
int ws_screen_tag(int32_t* anchor);
// The same tag whole: anchor x, tile period and width, stretch source span and its two anchors.
typedef struct WsScreenTag {
    int32_t anchor, period, tile_w, sx0, sx1, left_anchor, right_anchor;
} WsScreenTag;
int ws_screen_tag_get(WsScreenTag* out);
// Native wide: 1 when the packet (key, word count) is tagged as a screen mask this frame.
int ws_screen_mask_tag_lookup(uint32_t key, uint32_t words, uint32_t frame);

// HUD and UI transforms.
int ws_auto_ui_transform_part(int32_t* xs, int32_t* ys, int n);
void ws_auto_ui_transform_quad(int32_t* xs, int32_t* ys);
int ws_auto_ui_transform_rect(int32_t* x, int32_t* y, int32_t* w, int32_t* h);
// New width of a fixed-size sprite after the HUD transform; 0 when untouched (x may move).
int32_t ws_sprt_fixed_transform(int32_t* x, int32_t y, int32_t size, int32_t h);
int32_t ws_nw_hud_shift(int32_t x, int32_t w);
void ws_nw_hud_shift_vertices(int32_t* xs, int n);
// 1 when the four vertices sit on the four distinct corners of their bounding box.
int ws_axis_aligned_quad(const int32_t* xs, const int32_t* ys);
// Anchor scaling by ws_xnum/ws_xden about a (nearest, halves away from zero) and width scaling
// (at least 1); the left, centre or right edge of the viewport nearest an element's centre.
int32_t ws_anchor_scale(int32_t x, int32_t a);
int32_t ws_width_scale(int32_t w);
int32_t ws_thirds_anchor(int32_t x, int32_t w);
// The viewport of HUD placement: vx and W of the local split half when one is laid out, else 0 and
// the display width (320 when 0); H the display height (240 when 0). Null outputs are skipped.
void ws_hud_viewport(int32_t* vx, int32_t* W, int32_t* H);
// Projection mode: the screen x that an explicit HUD anchor tag pins the packet to (1), else 0.
int ws_projection_hud_anchor(int32_t* anchor);

// One UI candidate of the ordering-table pre-pass; its first seven fields are the grouping record.
typedef struct WsUiItem {
    uint32_t key;
    int32_t x, w, y, h, anchor, root;
    uint32_t src;
    uint16_t rank;
    int32_t y2, h2;
    uint8_t opcode, full_width_area, split_centre, not_axis;
    int32_t anchor_y;
    uint32_t words;
    uint64_t hash;
} WsUiItem;
// One ordering-table node seen by the pre-pass.
typedef struct WsUiNode {
    uint32_t key, header, count;
    uint64_t hash;
} WsUiNode;
// The grouping record: class, box, and the anchor x and group index written back.
typedef struct WsUiGroupRecord {
    uint32_t cls;
    int32_t x, w, y, h, anchor, group;
} WsUiGroupRecord;
enum { WS_UI_PREPASS_ITEMS = 2048, WS_UI_PREPASS_NODES = 8192 };
extern WsUiItem ws_ui_prepass[WS_UI_PREPASS_ITEMS];
extern WsUiNode ws_ui_prepass_nodes[WS_UI_PREPASS_NODES];
extern uint32_t ws_ui_prepass_count, ws_ui_prepass_node_count, ws_ui_prepass_gen;
extern uint16_t ws_ui_prepass_rank;
extern int ws_auto_ui_dense;
// Pre-pass rejects (opcode, not_axis, degenerate, too_big, cap, rank, stale, backing_panels,
// enclosed_parts), stale reasons 1..5 and the key of the last stale packet.
extern uint32_t ws_ui_reject[9];
extern uint32_t ws_ui_stale_why[6];
extern uint32_t ws_ui_stale_addr;
// Items the last pre-pass dropped for their rank (the first eight).
typedef struct WsUiRankDrop {
    int32_t x, y, w, h;
    uint16_t rank;
    uint8_t opcode;
} WsUiRankDrop;
extern WsUiRankDrop ws_ui_rankdrop[8];
extern uint32_t ws_ui_rankdrop_count;
// Node indices sorted by key, and the generation and node count they were sorted for.
extern uint16_t ws_ui_prepass_order[WS_UI_PREPASS_NODES];
extern uint32_t ws_ui_prepass_order_gen, ws_ui_prepass_order_count;
// Debug dump of the pre-pass as JSON members (snprintf-style length).
int psx_ws_ui_groups_json(char* buf, size_t size);
// UI items found for drawn packets, and primitives moved by the automatic UI placement.
extern uint64_t ws_auto_ui_candidate_count, ws_auto_ui_transform_count;
// Drops every pre-pass result (a new generation with no items and no rank).
void ws_ui_prepass_drop(void);

// The pre-pass UI item of the current packet, null when none; a changed packet drops the pre-pass.
const WsUiItem* ws_auto_ui_item(void);
// The size factor of UI groups (1, or below 1 when kept proportional) and one x placed with it.
double ws_auto_ui_size(void);
int32_t ws_ui_x(int32_t x, int32_t anchor, double s);
// Horizontal offset of the shared UI copy being drawn (0 outside a shared copy).
int32_t ws_shared_ui_delta(void);
// Groups count records for a viewport width W and gives each its anchor x and group index.
void ws_ui_group_assign(WsUiGroupRecord* items, uint32_t count, int32_t W, int dense, int in_place);
int32_t ws_ui_anchor_for_bounds(int32_t x, int32_t w, int32_t W);
// qsort comparators: pre-pass node indices (u16) by node key then index; u32 values ascending.
int ws_ui_prepass_order_cmp(const void* a, const void* b);
int ws_explicit_cmp_u32(const void* a, const void* b);
// 1 when the pre-pass marks the packet (by key) as drawn once per half of a split screen.
int ws_ui_prepass_shared(uint32_t key);
// -1 normally; 0 or 1 while a shared UI packet is drawn for the left or the right half.
extern int ws_shared_ui_copy;

// Screen-space and backdrop transforms.
void ws_screen_transform_quad(int32_t* xs);
void ws_expand_fullscreen_rect(int32_t* x, int32_t y, int32_t* w, int32_t h);
void ws_nw_backdrop_stretch_quad(int32_t* xs, int32_t* ys);
int ws_nw_radial_mask_transform(int32_t* xs, int32_t* ys);
// Margin pieces of a screen-mask flat quad (vertices before the draw offset), drawn at once.
void ws_screen_mask_extend(const int32_t* xs, const int32_t* ys, uint16_t colour);
// Textured variable rectangles (0x64): clears the revealed margins of a tagged rectangle; draws a
// tagged strip as tiles (1: the command is done; otherwise a strip too long to tile continues as an
// ordinary rectangle one tile wide, with x moved and u = 0 when the tag gives the tile width);
// copies and feedback spans into the margins after the draw.
void ws_reveal_clear_rect(int32_t y, int32_t h);
int ws_tiled_strip(int32_t* x, int32_t y, int32_t* w, int32_t h, int32_t* u);
void ws_repeat_rect_margins(int32_t x, int32_t y, int32_t w, int32_t h, int32_t u, int32_t v);
// Spans of a feedback rectangle drawn at x, w wide, from VRAM column sx, that reach into the
// margins of a draw area at left edge L, W wide, with margin M: destination x, source x, width.
typedef struct WsFeedbackSpan {
    int32_t dst_x, src_x, w;
} WsFeedbackSpan;
int ws_feedback_rect_spans(int32_t x, int32_t w, int32_t sx, int32_t L, int32_t W, int32_t M, WsFeedbackSpan* out);
// Views of packet address ranges [lo, hi) (29-bit) for the frame they were set in.
typedef struct WsViewLayer {
    uint32_t lo, hi, frame;
    WsView view;
} WsViewLayer;
extern WsViewLayer ws_view_layers[8];
// x extent of the current command's vertices (polygons), else the x of word 1 for both.
void prim_sx_extent(uint32_t opcode, int32_t* min_x, int32_t* max_x);

// Primitive census (one record per drawing command).
typedef struct WsCensusRecord {
    uint32_t frame, source;
    int16_t cam_x, cam_y, x, y, xmin, xmax, base_x;
    uint8_t opcode, tagged;
} WsCensusRecord;
enum { WS_CENSUS_RECORDS = 0x200000 };
extern int ws_census_on;
extern WsCensusRecord* ws_census;
extern uint64_t ws_census_seq;
// Census switch (answers the new state), records written so far, and the CSV of the records still
// in the ring whose frame lies in [first, last]: rows written, 0 when nothing was recorded, -1 when
// the file cannot be written.
int gpu_ws_census_set(int on);
uint64_t gpu_ws_census_seq(void);
int64_t gpu_ws_census_dump(uint32_t first, uint32_t last, const char* path);

// Scene evidence kept by the GP0 pre-dispatch (frame numbers are the low 32 bits of the host frame).
extern int32_t s_bg_phase_frame, s_bg_phase_over, ws_last_3d_stamp;
extern int32_t ws_ovh_frame, ws_ovh_count, ws_ovh_prev, ws_last_ovh_stamp, ws_sust_ovh_stamp;

// Backdrop coverage detector: the header set up once per frame, the masks and the results.
typedef struct WsBackdropDetector {
    int32_t frame, active, armed, w, h, o, x0, columns, band_h, bands, leftmost, rightmost, rects;
    uint32_t masks[1024];
    int32_t r_frame, r_rects, r_leftmost, r_rightmost, r_offset, r_covered, r_incomplete, r_percent,
        r_left_percent, r_right_percent, r_incomplete_seen, r_sustained, r_last_incomplete_frame,
        r_sustained_frame;
    uint64_t evaluations, incomplete_evaluations;
} WsBackdropDetector;
extern WsBackdropDetector ws_bdx;
void ws_bdx_rect(int32_t x0, int32_t y0, int32_t x1, int32_t y1);
void ws_bdx_evaluate(void);

// X origin of the netplay local split viewport in VRAM pixels, 0 when none.
int gpu_ws_netplay_local_viewport_base_x(void);
// Extra display width that native widescreen adds to the frame (0 unless engaged).
int ws_nw_extra(void);

#ifdef __cplusplus
}
#endif
