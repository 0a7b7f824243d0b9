// Pure helpers of render-pass planning that the renderer and the mod runtime share: cost
// smoothing and the cost model, the phase planner and budget, the choice of generations and of a
// generation's images, and the VRAM journal of a pass.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Render-pass helpers: exponential smoothing of a cost (old when the sample is negative or not
// finite, the sample when old is not positive, else 3/4 old + 1/4 new).
double render_pass_ema(double old_value, double new_value);
// Index of the set bit of mask whose value is smallest (lowest index on ties); -1 for none.
int32_t render_pass_generation_oldest(uint32_t mask, const uint64_t* values, uint32_t count);
// 1 when a generation fits the frame: same path and size, and origins equal (flip 0) or
// different (flip 1).
int32_t render_pass_gen_flip_matches(uint32_t flip, int32_t gx, int32_t gy, int32_t gpath, int32_t gw, int32_t gh,
                                     int32_t cx, int32_t cy, int32_t cpath, int32_t cw, int32_t ch);
// Picks the one or two images of a generation (phases ascending, 16.16) around position x of its
// span and the fraction between them; 0 when x > 4 or is NaN or there are no phases.
// The same lookup: render_pass_select takes any position (not a number: before the first entry),
// render_pass_gen_select refuses positions above 4 or not a number.
int32_t render_pass_select(const uint32_t* phases, uint32_t count, double x, uint32_t* i0, uint32_t* i1,
                           float* fraction);
int32_t render_pass_gen_select(const uint32_t* phases, uint32_t count, double x, uint32_t* i0, uint32_t* i1,
                               float* fraction);
int32_t render_pass_gen_select_mode(const uint32_t* phases, uint32_t count, double x, int32_t hold, uint32_t* i0,
                                    uint32_t* i1, float* fraction);

// What a generation of pass pictures may cover: the schedule's next due tick and step, the
// generation's start and span, the cost of one pass and the time budget (ticks), and at most how
// many pictures.
typedef struct RenderPassPlan {
    double next_due, step, start, span, cost, budget;
    uint32_t maximum;
} RenderPassPlan;
// Stores up to min(maximum, 16, budget / cost) phases (16.16, evenly thinned) of the present times
// that fall inside the span; returns how many, with the candidates before thinning.
uint32_t render_pass_plan_phases(const RenderPassPlan* plan, uint32_t* phases, uint32_t* candidates);
// min(span, (max(pass, 0) + max(free, 0)) * min(1, fraction)); 0 for a span or fraction not positive.
double render_pass_budget(double free_ticks, double pass_ticks, double span, double fraction);

// Cost of one pass: the median of three warm-up samples, then smoothed; re-warmed every 30 plans
// (longer while the cost stays the same).
typedef struct RenderPassCostModel {
    double estimate;
    double samples[3];
    uint32_t sample_count;
    uint32_t plans;
    uint32_t rewarm_interval;  // 0 = 30
    uint32_t skipped_allocating;
    double estimate_before_rewarm;
} RenderPassCostModel;
void render_pass_cost_add(RenderPassCostModel* model, double ticks, int32_t allocated);
double render_pass_cost_estimate(const RenderPassCostModel* model);
// Counts one plan; 1 when a re-warm starts (the samples are dropped).
int32_t render_pass_cost_note_plan(RenderPassCostModel* model);

// The generation slot a new plan writes: the first neither current nor valid, else the oldest
// other one; -1 for no slots.
int32_t render_pass_generation_write(int32_t current, uint32_t valid_mask, const uint64_t* orders, uint32_t count);

// The VRAM rectangles a pass saved before writing outside its own rectangle, with their CPU rows.
#define RENDER_PASS_JOURNAL_MAX 64
typedef struct RenderPassJournal {
    int32_t count;
    int32_t x[RENDER_PASS_JOURNAL_MAX], y[RENDER_PASS_JOURNAL_MAX], w[RENDER_PASS_JOURNAL_MAX],
        h[RENDER_PASS_JOURNAL_MAX];
    uint16_t* rows[RENDER_PASS_JOURNAL_MAX];
    uint64_t capacity[RENDER_PASS_JOURNAL_MAX];
} RenderPassJournal;
// Clips the write to the VRAM: 0 may proceed (empty, inside the pass or a journaled rectangle),
// 1 journal it first (the 64th entry covers the whole VRAM), 2 refuse.
int32_t render_pass_vram_policy(const RenderPassJournal* journal, int32_t pass_x, int32_t pass_y, int32_t pass_w,
                                int32_t pass_h, int32_t vram_w, int32_t vram_h, int32_t journal_allowed, int32_t* x,
                                int32_t* y, int32_t* w, int32_t* h);
// Saves the rectangle's rows and appends it; the new index, or -1.
int32_t render_pass_journal_add(RenderPassJournal* journal, const uint16_t* vram, int32_t stride, int32_t x,
                                int32_t y, int32_t w, int32_t h);
// Puts every saved rectangle back, newest first, and empties the journal (buffers are kept).
void render_pass_journal_rollback(RenderPassJournal* journal, uint16_t* vram, int32_t stride);
void render_pass_journal_free(RenderPassJournal* journal);
// 1 when now is not before the stamp and at most 24 vblank periods after it.
int32_t render_pass_stereo_pair_fresh(uint64_t stamp, uint64_t now, uint32_t vblank_cycles);

#ifdef __cplusplus
}
#endif
