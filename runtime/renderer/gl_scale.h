// Internal scale decision: which full-VRAM surface fits the GPU limit and the memory budget, and
// whether the displayed area goes to the high-resolution window instead.
#pragma once

#include <cstdint>

struct GlScaleDecision {
    int n;          // full-VRAM scale when no window is used
    int reason;     // 1 texture limit, 2 memory budget, 4 ceiling
    int window;     // the window scale w, 0 when none exists
    int use_window; // window mode chosen
};

// PSX_GL_VRAM_BUDGET_MB's value in bytes (null or empty: 2 GiB; 0: no budget).
uint64_t gl_parse_vram_budget(const char* text);
// PSX_GL_MAX_DIM applied to the GPU's limit: only a positive value not above it lowers it.
int gl_apply_max_dim(int gpu_limit, const char* text);
// hires_env: PSX_GL_HIRES_WINDOW's value (null when unset).
GlScaleDecision gl_decide_scale(int request, int limit, uint64_t budget, const char* hires_env);
// Ceiling offered to dynamic resolution and the settings.
int gl_max_scale_for(int limit, uint64_t budget);
