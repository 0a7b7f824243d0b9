// Frame-generation history: the last guest frames' recorded commands and captured triangles in a
// four-slot ring, filled by the render-thread executor while frame generation is on. Render
// thread only, except s_fg_on.
#pragma once

#include <atomic>
#include <cstdint>

#include "psx/fg_camera.h"
#include "psx/render_thread.h"

constexpr int kFgSlots = 4;
constexpr int kFgStateWords = 27;

struct FgHistorySlot {
    uint8_t* store;          // the frame's commands back to back: op u16, arg u16, length u32, payload
    uint64_t used;
    uint64_t capacity;       // 0, then 1 MiB, doubled
    uint32_t* offsets;       // byte offset of each command
    int32_t count;
    int32_t offsets_capacity;  // 0, then 8192, doubled
    FgPrimSet prims;
    int32_t* prim_of_cmd;    // per command, its primitive or -1
    int32_t map_capacity;
    int32_t start[kFgStateWords];  // renderer state when recording began (fg_state_read order)
    int32_t valid;
    int32_t wide;            // presented by the native-widescreen present
    int32_t display[4];      // x, y, w, h of the display buffer drawn into
    int32_t wide_w, wide_off, out_scale;
    int32_t present_a, present_b;
};

struct FgCapture {
    int32_t cmd;
    uint32_t hash;
    uint32_t src[3];
    float sx[3], sy[3];
    float pos[9];
    float scale[3];
    float depth[3];
    int32_t area[4];
};

// The switch, written by other threads.
extern std::atomic<int> s_fg_on;

extern int32_t s_fg_buf[4][4];
extern int s_fg_nbuf, s_fg_cur_buf;
extern FgHistorySlot s_fg_l[kFgSlots];
extern int s_fg_cur, s_fg_newer, s_fg_older, s_fg_pa, s_fg_pb;
extern int s_fg_have_last, s_fg_partial, s_fg_broken;
extern FgCapture* s_fg_raw;
extern int s_fg_nraw, s_fg_rawcap;
extern uint64_t s_fg_src_seen;

// Held-frame handling of the driver, used when the ring has no free slot during a generation.
extern int s_fg_n, s_fg_k;
extern uint64_t s_fg_flushed;
void fg_present_real(void);

// The driver (fg_driver.cpp). Set by other threads: the guest rate and the late-frame flag of the
// frame boundary. Read by the present path: 1 while a generated frame is swapped, the guest flips,
// and 1 while the real frame is to be kept in the hold surface instead of swapped.
extern std::atomic<double> s_fg_guest_hz;
extern std::atomic<int> s_fg_late;
extern int s_fg_presenting;
extern uint64_t s_fg_flips;
extern int s_fg_capture_real;
// A present record (op 31 or 32, payload of len bytes) while frame generation is on.
void fg_on_present(uint16_t op, const void* payload, uint32_t len);
// Plans n frames for the present: fits, holds the real frame and schedules; 0 to present normally.
bool fg_build(uint16_t op, const void* payload, uint32_t len, int n, uint64_t now, double interval, uint64_t events);
// The render thread's tick: shows the next due generated frame or the held one; next due time or 0.
uint64_t fg_tick(void* user, uint64_t now_ns);
double fg_trip(const char* reason);
int fg_surfaces_ensure(int wide);
void fg_surface_warm(unsigned fbo);
void fg_blit2(unsigned src, unsigned dst, int sx, int sy, int dx, int dy, int w, int h);
void fg_compose(const FgHistorySlot* slot, unsigned wide_fbo, unsigned wide_tex, int a, int b);
// Copies the window (W x H) into the hold surface; 0 when it cannot be made (swap normally).
int fg_keep_window(int w, int h);
// Forgets the driver's GL objects without deleting them (the context is gone or new).
void fg_driver_reset(void);
// Grows the placed-position arrays to n primitives; 0 when they cannot grow.
int fg_positions_grow(uint32_t n);

// Invalidates every slot and restarts recording.
void fg_history_reset(void);
// Frees every slot's storage and the captures.
void fg_history_free(void);
// The capture step for one record about to be executed.
void fg_capture(const RtRecordHeader* header, const void* payload);
// Completes the slot being recorded and starts the next one.
void fg_rotate(void);
// The 27 state words in their fixed order.
void fg_state_read(int32_t out[kFgStateWords]);
void fg_state_apply(const int32_t* state, int32_t wide_target);

// Replay of a recorded frame (fg_replay.cpp): the driver's fit of the presented frame, its vertex
// classes (s_fg_verts_cap in primitives), the placed positions and the per-view margins of the last
// replay, and the mode (1: only moving HUD pieces and objects, over a reprojected background).
extern FgCamFit s_fg_fit;
extern FgVertexClass* s_fg_verts;
extern int s_fg_verts_cap;
extern float* s_fg_px;
extern float* s_fg_py;
extern int s_fg_pos_cap;
extern float s_fg_margin[4][4];
extern int s_fg_replay_objects_only;
// Moving HUD pieces found by the depth reprojection: one flag per primitive of the presented frame.
extern uint8_t* s_rp_needle;
extern int64_t s_rp_needle_n;
// 1 when the primitive is an object moving independently of the camera.
int rp_is_car(const FgPrimSet* prims, int index);

// Executes the source slot's commands again into the prepared target, triangles placed at time t
// (1: as recorded). wide_target: the generation wide framebuffer, 0 when not drawing wide.
void fg_replay(const FgHistorySlot* other, const FgHistorySlot* source, double t, uint32_t wide_target);
// Frees the placement arrays.
void fg_replay_free(void);

// Driver state read by the depth reprojection: the method (1 reprojection, 0 replay; a program build
// failure sets it to 0) and 1 while the frame being composed was reprojected.
extern int s_fg_reproject;
extern int s_fg_reprojected_now;
// Drops the next n samples of the generated-frame cost model (new or resized surfaces).
void fg_cost_mark_cold(int n);

// Depth reprojection (frame-generation method 1). rp_capture_last_scene keeps the picture of the
// held real frame of history slot newer_slot; rp_resources makes the programs and buffers (0 on
// failure); fg_reproject draws the in-between background at time t into target_fbo at (x, y, w, h)
// in VRAM units (wide_off: the wide offset, scale: the internal scale), 0 on any failure; rp_free
// deletes everything (needs a GL context).
void rp_capture_last_scene(int newer_slot);
// 1 when history slot li has a last-scene capture.
int rp_has_capture(int li);
int rp_resources(void);
int fg_reproject(const FgHistorySlot* source, const FgHistorySlot* other, double t, uint32_t target_fbo, int x,
                 int y, int w, int h, int wide_off, int scale);
void rp_free(void);
// Figures of the reprojection for the driver's JSON.
extern uint64_t s_rp_older_frames, s_rp_frames, s_rp_fallback;
extern float s_rp_pzs_last;
extern double s_rp_t_z, s_rp_t_w;
extern uint32_t s_rp_zn;
