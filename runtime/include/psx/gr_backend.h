// Renderer backend: one table of drawing, VRAM and scan-out operations, and the gr_ wrappers
// through which the GPU reaches the active table.
//
// Coordinates are VRAM pixels with the drawing offset applied; 15-bit colours are VRAM pixels,
// 24-bit colours 0xBBGGRR words; texpage is the 9-bit texture-page attribute and (clut_x, clut_y)
// the palette's VRAM position. The wrappers also report every VRAM change they make to the
// texture-replacement service. Main thread only.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The slot order is fixed: other renderers fill the same record. Slots marked optional may be
// null; their wrappers then do nothing and answer 0.
typedef struct GrBackend {
    const char* name;
    void (*init)(uint16_t* vram);
    void (*set_scale)(int scale);
    int (*scale)(void);
    void (*set_texture_filter)(int mode);
    int (*texture_filter)(void);
    void (*set_semi_transparency)(int enabled, int mode);
    void (*set_mask_bits)(int set_bit, int check_bit);
    void (*set_texture_window)(uint32_t word);
    void (*set_color_modulation)(int r, int g, int b, int raw);
    // optional; signed 16.16 vertices
    void (*set_precise_triangle)(int valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2,
                                 int32_t y2);
    void (*set_perspective_triangle)(int valid, float q0, float q1, float q2);  // optional
    void (*set_dither)(int on);                                                 // optional
    void (*fill_rect)(int x, int y, int w, int h, uint16_t colour);
    void (*copy_rect)(int src_x, int src_y, int dst_x, int dst_y, int w, int h);
    void (*draw_flat_triangle)(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour);
    void (*draw_gouraud_triangle)(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2,
                                  int y2, uint16_t c2);
    void (*draw_textured_triangle)(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1,
                                   int x2, int y2, int u2, int v2, uint16_t clut_x, uint16_t clut_y,
                                   uint16_t texpage);
    void (*draw_shaded_textured_triangle)(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1,
                                          int u1, int v1, uint32_t c1, int x2, int y2, int u2, int v2,
                                          uint32_t c2, uint16_t clut_x, uint16_t clut_y,
                                          uint16_t texpage, int raw);
    void (*draw_flat_rect)(int x, int y, int w, int h, uint16_t colour);
    void (*draw_textured_rect)(int x, int y, int w, int h, int u, int v, uint16_t clut_x,
                               uint16_t clut_y, uint16_t texpage);
    void (*draw_textured_rect_scaled)(int x, int y, int w, int h, int u0, int v0, int u1, int v1,
                                      uint16_t clut_x, uint16_t clut_y, uint16_t texpage);
    void (*draw_line)(int x0, int y0, int x1, int y1, uint16_t colour);
    void (*draw_shaded_line)(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1);
    int (*render_display)(uint32_t* out, int pitch, int x, int y, int w, int h);
    int (*render_display_hires)(uint32_t* out, int pitch, int x, int y, int w, int h);
    void (*vram_write)(int x, int y, uint16_t pixel);
    uint16_t (*vram_read)(int x, int y);
    void (*vram_transfer_in)(int x, int y, int w, int h, const uint16_t* src);
    void (*vram_transfer_out)(int x, int y, int w, int h, uint16_t* dst);
    void (*set_draw_area)(int x1, int y1, int x2, int y2);
    void (*get_draw_area)(int* x1, int* y1, int* x2, int* y2);
    void (*set_draw_offset)(int x, int y);
    // Wide surfaces, all optional.
    void (*wide_configure)(int width, int margin);
    void (*wide_set_view)(int enabled, int shift, int pad_left, int pad_right);
    void* (*wide_set_target)(int key);
    void (*wide_disable_target)(void);
    void (*wide_clear)(int key, int y, int h, uint16_t colour);
    void (*wide_clear_margins)(int key, int y, int h, uint16_t colour, int sides);
    int (*render_wide_display)(uint32_t* out, int pitch, int key, int y, int h);
    int (*wide_dump_full)(uint32_t* out, int capacity, int* width, int* height, int key);
    void (*set_depth_triangle)(int valid, float z0, float z1, float z2);  // optional
    // optional: receives the texture-replacement notes (GR_HD_NOTE_*) instead of the service
    void (*hd_texture_note)(int kind, int a, int b, int c, int d, int e, int f);
    void (*vram_upload_open)(int open);  // optional
    void (*wide_feedback_rect)(int src_key, int src_x, int src_y, int dst_x, int dst_y, int w, int h,
                               int r, int g, int b, int raw, int semi_mode);  // optional
} GrBackend;

// Kinds of texture-replacement note and their six arguments.
enum {
    GR_HD_NOTE_CHANGED = 0,       // x, y, w, h, 0, 0
    GR_HD_NOTE_UPLOAD_DONE = 1,   // x, y, w, h, 0, 0
    GR_HD_NOTE_UPLOAD_BEGIN = 2,  // x, y, w, h, 0, 0
    GR_HD_NOTE_COPY_BEGIN = 3,    // dst_x, dst_y, w, h, src_x, src_y
    GR_HD_NOTE_COPY_END = 4,      // all 0
};

// Backend kinds.
enum { GR_KIND_SOFTWARE = 0, GR_KIND_OPENGL = 1, GR_KIND_VULKAN = 2 };

// The software rasteriser, "software"; active from program start.
extern const GrBackend SW_BACKEND;

// Chooses the backend once per session and says so on standard output; an unavailable renderer
// falls back to software.
void gr_set_backend(int kind);
int gr_backend(void);
// Takes the OpenGL renderer's current table (direct or recording) when OpenGL is active.
void gr_refresh_backend(void);

void gr_init(uint16_t* vram);
void gr_set_scale(int scale);
int gr_scale(void);
void gr_set_texture_filter(int mode);
int gr_texture_filter(void);
void gr_set_semi_transparency(int enabled, int mode);
void gr_set_mask_bits(int set_bit, int check_bit);
void gr_set_texture_window(uint32_t word);
void gr_set_color_modulation(int r, int g, int b, int raw);
void gr_set_precise_triangle(int valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2,
                             int32_t y2);
void gr_set_perspective_triangle(int valid, float q0, float q1, float q2);
void gr_set_depth_triangle(int valid, float z0, float z1, float z2);
void gr_set_dither(int on);
void gr_fill_rect(int x, int y, int w, int h, uint16_t colour);
void gr_copy_rect(int src_x, int src_y, int dst_x, int dst_y, int w, int h);
void gr_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour);
void gr_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2,
                              uint16_t c2);
void gr_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2,
                               int y2, int u2, int v2, uint16_t clut_x, uint16_t clut_y,
                               uint16_t texpage);
void gr_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1,
                                      int u1, int v1, uint32_t c1, int x2, int y2, int u2, int v2,
                                      uint32_t c2, uint16_t clut_x, uint16_t clut_y, uint16_t texpage,
                                      int raw);
void gr_draw_flat_rect(int x, int y, int w, int h, uint16_t colour);
void gr_draw_textured_rect(int x, int y, int w, int h, int u, int v, uint16_t clut_x, uint16_t clut_y,
                           uint16_t texpage);
void gr_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1,
                                  uint16_t clut_x, uint16_t clut_y, uint16_t texpage);
void gr_draw_line(int x0, int y0, int x1, int y1, uint16_t colour);
void gr_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1);
int gr_render_display(uint32_t* out, int pitch, int x, int y, int w, int h);
int gr_render_display_hires(uint32_t* out, int pitch, int x, int y, int w, int h);
void gr_vram_write(int x, int y, uint16_t pixel);
uint16_t gr_vram_read(int x, int y);
// Before the guest's VRAM is read in place (savestates, digests): a renderer that draws it on a
// thread of its own hands its copy over first.
void gr_vram_settle(void);
void gr_vram_transfer_in(int x, int y, int w, int h, const uint16_t* src);
void gr_vram_transfer_out(int x, int y, int w, int h, uint16_t* dst);
void gr_set_draw_area(int x1, int y1, int x2, int y2);
void gr_get_draw_area(int* x1, int* y1, int* x2, int* y2);
void gr_set_draw_offset(int x, int y);

// CPU-to-VRAM uploads: begin when the GP0 transfer starts, commit the staged block when it ends;
// set_open re-opens or cancels an upload the backend must know is in flight.
void gr_vram_upload_begin(int x, int y, int w, int h);
void gr_vram_upload_commit(int x, int y, int w, int h, const uint16_t* src);
void gr_vram_upload_set_open(int open);

int gr_wide_supported(void);
void gr_wide_configure(int width, int margin);
void gr_wide_set_view(int enabled, int shift, int pad_left, int pad_right);
void* gr_wide_set_target(int key);
void gr_wide_disable_target(void);
void gr_wide_clear(int key, int y, int h, uint16_t colour);
void gr_wide_clear_margins(int key, int y, int h, uint16_t colour, int sides);
void gr_wide_feedback_rect(int src_key, int src_x, int src_y, int dst_x, int dst_y, int w, int h, int r,
                           int g, int b, int raw, int semi_mode);
int gr_render_wide_display(uint32_t* out, int pitch, int key, int y, int h);
int gr_wide_dump_full(uint32_t* out, int capacity, int* width, int* height, int key);

#ifdef __cplusplus
}
#endif
