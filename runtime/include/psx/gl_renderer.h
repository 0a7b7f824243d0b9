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

#ifdef __cplusplus
}
#endif
