// Neutral parts of the OpenGL renderer's services that later work fills in.
#include "psx/gl_renderer.h"

extern "C" const GrBackend* vk_backend_get(void) { return nullptr; }
// No OpenXR back end: there is never a session to end.
extern "C" void psx_openxr_shutdown(void) {}
