// The renderer's side of mod render transactions: render passes that re-draw the frame and are
// undone afterwards, local views kept on screen, and stereo pairs captured eye by eye.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Why the last transaction could not open, and what it saw; cleared at every begin.
typedef struct PassBeginDiag {
    const char* refusal;  // null on success
    const char* stage;    // allocation step under way
    int32_t unavailable;
    uint32_t fbo_status;
    uint32_t gl_error_before, gl_error_after;
    int32_t pass_active, generation, write_slot, slot_valid, slot_promoted;
    int32_t hr_scale, out_scale, interp_source_path, wide_source;
    int32_t capture_w, capture_h, interp_w, interp_h;
    int32_t slot_origin_x, slot_origin_y, slot_disp_w, slot_disp_h;
} PassBeginDiag;

// The last plan: counts, the time ledgers since the plan before (ms), candidates and pictures.
typedef struct PassPlanDiag {
    uint64_t plans, frame, budget_refusals;
    double idle_ms, present_ms, pass_ms, present_cost2_ms, free_ms, span_ms, cost_ms, budget_ms;
    uint32_t candidates, planned;
} PassPlanDiag;

uint64_t gl_renderer_perf_ticks(void);
uint64_t gl_renderer_perf_frequency(void);
// 0 available, 1 no pipeline, 2 refused, 6 nothing captured yet.
int gl_renderer_pass_unavailable(void);
int gl_renderer_pass_ready(void);
// 0 available, 1 no pipeline, 2 refused (local views exist only under dual-raster authority).
int gl_renderer_local_view_unavailable(void);
int gl_renderer_pass_force_refuse(int on);
// Plans the next generation: up to max 16.16 phases of the span frames guest intervals long,
// starting lead intervals ahead; returns how many.
uint32_t gl_renderer_pass_plan(uint32_t frames, uint32_t lead, uint32_t* phases, uint32_t max,
                               uint32_t* candidates);
void gl_renderer_pass_note_cost(uint64_t ticks);
int gl_renderer_pass_begin(int32_t x, int32_t y, int32_t w, int32_t h, int generation, int frames, int reuse);
void gl_renderer_pass_end(uint32_t phase, int keep);
int gl_renderer_local_view_begin(int32_t x, int32_t y, int32_t w, int32_t h);
int gl_renderer_local_view_end(int keep);
void gl_renderer_pass_begin_diag(PassBeginDiag* out);
void gl_renderer_pass_plan_diag(PassPlanDiag* out);
// promotions, presents, blends, expired, unmatched, early, cost estimate (us), images of the
// current generation, late, re-warms.
void gl_renderer_pass_diag(uint64_t out[10]);
uint32_t gl_renderer_pass_leaks(void);
uint64_t gl_renderer_pass_journaled(void);
uint64_t gl_renderer_pass_backups_reused(void);
int gl_renderer_pass_verify_vram(void);
int gl_renderer_pass_image_textures(uint64_t* bytes);
int gl_renderer_pass_set_flip_shown(int on);

// One record per dumped stereo pair.
typedef struct StereoCaptureRecord {
    uint64_t serial, cycle;
    int32_t eye_w, eye_h;
    uint8_t view[16];
    uint8_t view_tail[4];
} StereoCaptureRecord;

typedef struct StereoDiag {
    uint64_t serial, cycle, presents;
    int32_t valid;
    uint32_t staging_mask;
    int32_t mode, eye_w, eye_h;
} StereoDiag;

int gl_renderer_stereo_unavailable(void);
int gl_renderer_stereo_begin(int32_t x, int32_t y, int32_t w, int32_t h, int reuse);
int gl_renderer_stereo_end(uint32_t eye, int keep);
void gl_renderer_stereo_stage_reset(void);
// Scales a staged eye to w x h (at most 1024 x 512) and reads it as RGBA bytes, bottom row first.
int gl_renderer_stereo_stage_readback(uint32_t eye, uint32_t w, uint32_t h, void* rgba);
// Makes the staging pair (both eyes, same size) current; view: 20 bytes of the eyes' views.
int gl_renderer_stereo_publish(uint64_t serial, uint64_t cycle, const void* view);
int gl_renderer_stereo_set_presentation(uint32_t mode);
void gl_renderer_stereo_reset(void);
// Dumps the next count published pairs (at most 100) as PNG files into folder.
void gl_renderer_stereo_dump_arm(const char* folder, int count);
uint32_t gl_renderer_stereo_capture_records(void* out, uint32_t max);
void gl_renderer_stereo_diag(StereoDiag* out);

#ifdef __cplusplus
}
#endif
