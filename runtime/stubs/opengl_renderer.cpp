// Neutral OpenGL renderer until it lands: no table, so a requested OpenGL renderer falls back to
// software.
#include "psx/gl_renderer.h"

extern "C" const GrBackend* gl_backend_get(void) { return nullptr; }
extern "C" const GrBackend* vk_backend_get(void) { return nullptr; }
// No enhanced path: no depth or projective drawing; texture banks cannot be used (bank 0, plain
// VRAM texturing, is always available).
extern "C" void gl_renderer_note_wide_triangle_recovery(int) {}
extern "C" int gl_renderer_pgxp_render_wanted(void) { return 0; }
extern "C" int gl_renderer_projective_supported(void) { return 0; }
extern "C" void gl_renderer_draw_projected_triangle(const double (*)[8], uint16_t, uint16_t, uint16_t, int, int, int) {}
extern "C" int gl_renderer_select_texture_bank(uint32_t index) { return (index & 0xFFFF) == 0; }
extern "C" int gl_renderer_select_texture_bank_live_clut(int bank) { return (bank & 0xFFFF) == 0; }
// No OpenXR back end: there is never a session to end.
extern "C" void psx_openxr_shutdown(void) {}
