// Neutral parts of the OpenGL renderer's services that later work fills in.
#include "psx/gl_renderer.h"

// No frame generation until the renderer's pipeline has it.
extern "C" void gl_renderer_set_frame_generation(int) {}
// No frame generation counts until the renderer's pipeline has them.
extern "C" void gl_renderer_frame_gen_counts(uint64_t* generated, uint64_t* real)
{
    if (generated)
        *generated = 0;
    if (real)
        *real = 0;
}
