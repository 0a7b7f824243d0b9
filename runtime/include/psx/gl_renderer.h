// OpenGL renderer services used by the GPU.
#pragma once

#include "psx/gr_backend.h"

#ifdef __cplusplus
extern "C" {
#endif

// The OpenGL table in force now: the recording table while the render thread runs, otherwise the
// direct one; null when no OpenGL renderer is built in.
const GrBackend* gl_backend_get(void);
// No vulkan renderer exists: always null.
const GrBackend* vk_backend_get(void);

// Queries and draws of the enhanced path used by the GPU's triangle preparation and texture banks.
void gl_renderer_note_wide_triangle_recovery(int flag);
int gl_renderer_pgxp_render_wanted(void);
int gl_renderer_projective_supported(void);
// Vertices {x, y, w, u, v, red, green, blue}; semi_mode -1 = opaque.
void gl_renderer_draw_projected_triangle(const double vertices[3][8], uint16_t texpage, uint16_t clut_x,
                                         uint16_t clut_y, int raw, int semi_mode, int perspective);
int gl_renderer_select_texture_bank(uint32_t index);
int gl_renderer_select_texture_bank_live_clut(int bank);

// Frame generation: on/off, and one triangle's source records.
int gl_renderer_frame_generation(void);
void gl_renderer_fg_source(const int first[3], const int blocks[3][3], const int sixth[3], const int xs[3],
                           const int ys[3]);

#ifdef __cplusplus
}
#endif
