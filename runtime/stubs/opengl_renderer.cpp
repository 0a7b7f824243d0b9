// Neutral OpenGL renderer until it lands: no table, so a requested OpenGL renderer falls back to
// software.
#include "psx/gl_renderer.h"

extern "C" const GrBackend* gl_backend_get(void) { return nullptr; }
extern "C" const GrBackend* vk_backend_get(void) { return nullptr; }
