// The GPU's OpenGL backend table for direct drawing.
#include "gl_state.h"
#include "psx/gl_renderer.h"

namespace {

// Native-widescreen surfaces do not exist yet: every wide slot answers that there is none.
void wide_configure(int, int) {}
void wide_set_view(int, int, int, int) {}
void* wide_set_target(int) { return nullptr; }
void wide_disable_target(void) {}
void wide_clear(int, int, int, uint16_t) {}
void wide_clear_margins(int, int, int, uint16_t, int) {}
int render_wide_display(uint32_t*, int, int, int, int) { return 0; }
int wide_dump_full(uint32_t*, int, int* width, int* height, int)
{
    if (width)
        *width = 0;
    if (height)
        *height = 0;
    return 0;
}
void wide_feedback_rect(int, int, int, int, int, int, int, int, int, int, int, int) {}

}  // namespace

extern "C" const GrBackend GL_BACKEND = {
    "opengl",
    glb_init,
    glb_set_scale,
    glb_scale,
    glb_set_texture_filter,
    glb_texture_filter,
    glb_set_semi_transparency,
    glb_set_mask_bits,
    glb_set_texture_window,
    glb_set_color_modulation,
    glb_set_precise_triangle,
    glb_set_perspective_triangle,
    glb_set_dither,
    glb_fill_rect,
    glb_copy_rect,
    glb_draw_flat_triangle,
    glb_draw_gouraud_triangle,
    glb_draw_textured_triangle,
    glb_draw_shaded_textured_triangle,
    glb_draw_flat_rect,
    glb_draw_textured_rect,
    glb_draw_textured_rect_scaled,
    glb_draw_line,
    glb_draw_shaded_line,
    glb_render_display,
    glb_render_display_hires,
    glb_vram_write,
    glb_vram_read,
    glb_vram_transfer_in,
    glb_vram_transfer_out,
    glb_set_draw_area,
    glb_get_draw_area,
    glb_set_draw_offset,
    wide_configure,
    wide_set_view,
    wide_set_target,
    wide_disable_target,
    wide_clear,
    wide_clear_margins,
    render_wide_display,
    wide_dump_full,
    glb_set_depth_triangle,
    nullptr,  // hd_texture_note: the GPU calls the texture-replacement service itself
    nullptr,  // vram_upload_open: no recording, so no transfer is ever in flight for a render thread
    wide_feedback_rect,
};

// The recording table joins when the render thread exists; until then the direct one is always
// in force.
extern "C" const GrBackend* gl_backend_get(void) { return &GL_BACKEND; }
