// State shared by temporal blending, the render passes and the stereo pairs: the generation slots
// of pass pictures, what blending captured, and the transaction machinery the eye passes reuse.
#pragma once

#include <GL/gl.h>

#include <cstdint>

#include "psx/interp_schedule.h"

// --- generations of pass pictures (owned by blending, filled by the passes) ---------------------
constexpr int kGenImages = 17;
struct PassGeneration {
    int32_t valid, promoted;
    uint64_t order, cycle;
    int32_t origin_x, origin_y, disp_w, disp_h, rect_x, rect_y, rect_w, rect_h, img_w, img_h, path;
    uint32_t count;
    uint32_t phase[kGenImages];
    uint32_t frames, flip;
    double t_start, t_span;
};
extern PassGeneration s_pgen[3];
extern GLuint s_pgen_tex[3][kGenImages];
extern int s_pgen_cur;
extern uint64_t s_pgen_promotions, s_pgen_presents, s_pgen_blends, s_pgen_expired, s_pgen_unmatched, s_pgen_early,
    s_pgen_late;

// --- blending (gl_interp.cpp) --------------------------------------------------------------------
extern double s_interp_source_hz;
extern int s_interp_suspended, s_interp_source, s_interp_valid, s_interp_source_path;
extern int32_t s_interp_w, s_interp_h;
extern FrameInterpolationSchedule s_interp_schedule;
// Guest intervals since the last plan, and the time ledgers (performance-counter ticks).
extern uint64_t s_intervals_since_plan, s_idle_ticks_accum, s_present_ticks_accum;
extern double s_present_cost_ema;

// --- coherence (gl_coherence.cpp) and dynamic resolution (gl_dynres.cpp) ----------------------------
struct GlRect;
// The pending CPU-upload rectangles, copied whole by a pass backup.
constexpr int kMaxUploadRects = 16;
int up_rects_get(GlRect* out);
void up_rects_put(const GlRect* in, int n);
void dyn_ledger_note_pass(uint64_t ticks);

// --- present path (gl_present.cpp) ----------------------------------------------------------------
extern int s_last_present_path, s_last_dx, s_last_dy, s_last_dw, s_last_dh;
extern int s_present_crop_dx, s_present_crop_dy, s_present_crop_w, s_present_crop_h;
// Shows the current stereo pair instead of the VRAM rectangle when it fits; 1 when it did.
int present_stereo_pair(int x, int y, int w, int h);

// --- transactions (render_pass.cpp) -----------------------------------------------------------------
// kind: 0 ordinary pass, 1 stereo eye, 2 local view; 1 when the transaction opened.
int transaction_begin(int32_t x, int32_t y, int32_t w, int32_t h, int generation, int frames, int reuse, int kind);
// Undoes the pass (keeping the high-resolution colour on commit); returns !commit when none is open.
int transaction_restore_ex(int commit);
int pass_make_color_fbo(GLuint* tex, GLuint* rb, GLuint* fbo, int32_t* w, int32_t* h, int width, int height,
                        GLint internal_format, GLenum format, GLenum type);
// Deletes the objects (only forgets their names without with_context) and zeroes the size.
void pass_delete_fbo(GLuint* tex, GLuint* rb, GLuint* fbo, int32_t* w, int32_t* h, int with_context);
// Copies the displayed frame that where describes into level 0 of the texture.
void pass_capture_into(GLuint tex, const PassGeneration* where);
// Reads PSX_RENDER_PASS_REFUSE once; 1 while passes are refused.
int pass_force_refused(void);
// The budget percentage of a PSX_RENDER_PASS_BUDGET text: 5..100, else 80.
int pass_budget_pct_from(const char* text);
// Checks a VRAM write (op "fill", "copy", "poke", "upload") against the open pass: 0 it may
// proceed (journaled first when outside the pass rectangle), 1 skip it.
int pass_refuse_write(const char* op, int x, int y, int w, int h);
extern int32_t s_pass_x, s_pass_y, s_pass_w, s_pass_h;
// Batch sites of the pass flushes.
constexpr uint32_t kSitePassBegin = 40, kSitePassJournal = 41, kSitePassEnd = 42, kSiteLocalViewEnd = 43,
                   kSiteStereoEnd = 44;
// Both batches (noted at the site) and the pending CPU uploads.
void pass_flush_pending(uint32_t site);
// The context went (with_context 0: only forget the names) or is about to go.
void render_pass_release(int with_context);

// --- stereo pairs (stereo_pair.cpp) -------------------------------------------------------------------
void stereo_stage_rect(int32_t x, int32_t y, int32_t w, int32_t h);
void stereo_release(int with_context);
extern int s_stereo_mode;
extern uint64_t s_stereo_presents;
