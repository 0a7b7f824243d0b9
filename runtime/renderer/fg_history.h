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
