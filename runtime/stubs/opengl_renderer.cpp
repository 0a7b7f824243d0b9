// Neutral parts of the OpenGL renderer's services that later work fills in.
#include "psx/gl_renderer.h"

extern "C" const GrBackend* vk_backend_get(void) { return nullptr; }
// No enhanced path: no depth or projective drawing.
extern "C" void gl_renderer_note_wide_triangle_recovery(int) {}
extern "C" int gl_renderer_pgxp_render_wanted(void) { return 0; }
extern "C" int gl_renderer_projective_supported(void) { return 0; }
extern "C" void gl_renderer_draw_projected_triangle(const double (*)[8], uint16_t, uint16_t, uint16_t, int, int, int) {}
// No OpenXR back end: there is never a session to end.
extern "C" void psx_openxr_shutdown(void) {}

// No render thread here: the caller's side is always current.
extern "C" void gl_renderer_render_thread_sync(const char*) {}
