// Widened 2D background streaming: hooks that widen a scrolling stage's tile-column streaming in
// native-wide mode, per-layer views, the per-frame refill of the extra ring columns from the tile
// map, stage init and the refill's validation. Main thread only.
#pragma once

#include <stdint.h>

#include "psx/gpu_widescreen.h"

#ifdef __cplusplus
extern "C" {
#endif

// Where the stage lives in guest memory. Refused (previous values kept, 0 returned) when any value
// is 0 or ring_cols is not a power of two; 1 when taken.
int gpu_ws_bg2d_configure(uint32_t layer_base, uint32_t ring_base, uint32_t map_size_addr, uint32_t layer_stride_addr,
                          uint32_t ring_cols, uint32_t layer_count, uint32_t layer_struct_stride, uint32_t packet_cap);
// Layers may scroll relative to a parent layer (on by default).
void gpu_ws_bg2d_set_parent_links(int on);
// The host background arena of 32-byte packet records; a base off the 32-byte grid or a size below
// 32 means no arena. While one is set the game's own streaming is not widened.
void gpu_ws_bg2d_set_host_arena(uint32_t base, uint32_t size);

// The view of a layer: the camera view, refined from the layer's own extent for independent layers.
void ws_bg2d_layer_view(WsView* out, int layer);
// Extra columns revealed on the left of the open layer (0 unless widened).
int32_t ws_bg2d_left_cols(void);

// Hooks at the game's streaming sites.
int32_t psx_ws_bg2d_cols(int32_t n);
uint32_t psx_ws_bg2d_startcol(uint32_t col, uint32_t mask);
int32_t psx_ws_bg2d_startx(int32_t x);
int32_t psx_ws_bg2d_stream_left(int32_t x);
int32_t psx_ws_bg2d_stream_right(int32_t x);
int psx_ws_bg2d_undercap(int32_t count, int32_t cap);

// The same hooks with one game's constants (64-column ring, cap 1000), its refill and stage init.
int32_t psx_ws_tarn_bg_cols(int32_t n);
uint32_t psx_ws_tarn_bg_startcol(uint32_t col);
int32_t psx_ws_tarn_bg_startx(int32_t x);
int32_t psx_ws_tarn_bg_stream_left(int32_t x);
int32_t psx_ws_tarn_bg_stream_right(int32_t x);
int psx_ws_tarn_bg_undercap(int32_t count);
uint32_t psx_ws_tarn_bg_bufbase(uint32_t v);
void psx_ws_tarn_bg_stage_init(void);
void psx_ws_tarn_bg_refill_all(void);
// Refill switch (answers the new state), its value, and the columns the last refill wrote.
int gpu_ws_tarn_set_freshfix(int on);
int gpu_ws_tarn_freshfix_get(void);
int gpu_ws_tarn_refill_cols(void);
// Compares the ring's visible columns with the tile map: tile entries compared, and those that
// differ in *bad (when not null).
int gpu_ws_tarn_validate(int* bad);

// View layers: packets whose 29-bit source address lies in [begin, end) are drawn with the layer's view.
void gpu_ws_bg2d_begin_view_layer(int layer, uint32_t addr, uint32_t independent_mask);
void gpu_ws_bg2d_end_view_layer(int layer, uint32_t addr);
// The layer's view and the view width; 0 when not widened (mode, 4:3 frame, wide display) or out is null.
int gpu_ws_bg2d_get_view(int layer, WsView* out);

// One 16-pixel ring column of a layer from the tile map: written, compared (count and mismatches in
// stats) or only read. 0 nothing done (x < 0, map not set up), 1 done, 2 outside the layer's blocks.
int bg2d_fill_column(int layer, int32_t x, int32_t y, int32_t layer_x, int write, int* count, int* stats);

// Open view layer (-1 between layers) and the layers whose view comes from their own extent.
extern int ws_view_layer;
extern uint32_t ws_view_independent_mask;
// The stage's ring width in 16-pixel columns (a power of two).
extern uint32_t g_bg2d_ring_cols;
// The game's own column count (from the last column-count call), the frame of the last per-frame
// pass (-1 before the first) and the stage-init generation.
extern int32_t g_bg2d_native_cols;
extern int32_t g_tarn_refill_frame;
extern uint32_t g_tarn_void_generation;

#ifdef __cplusplus
}
#endif
