// Services of the renderer and of texture replacement that the GPU calls: the accelerated
// backends' tables, the enhanced triangle path, texture banks and frame generation, and the VRAM
// changes and draws texture replacement follows. Each entry gives the neutral answer (no
// accelerated backend, no enhanced path, no texture-pack session) until the module owning it fills
// it at start-up.
#pragma once

#include <stdint.h>

struct GrBackend;

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PsxRendererUpcalls {
    // The OpenGL table in force now and the Vulkan one; null when none is built in.
    const struct GrBackend* (*gl_backend)(void);
    const struct GrBackend* (*vk_backend)(void);
    // Waits for the OpenGL render thread to finish its queued work (reason for its log).
    void (*render_thread_sync)(const char* reason);
    // The enhanced triangle path: vertices {x, y, w, u, v, red, green, blue}, semi_mode -1 = opaque.
    void (*note_wide_triangle_recovery)(int flag);
    int (*pgxp_render_wanted)(void);
    int (*projective_supported)(void);
    void (*draw_projected_triangle)(const double vertices[3][8], uint16_t texpage, uint16_t clut_x,
                                    uint16_t clut_y, int raw, int semi_mode, int perspective);
    // Texture banks: 1 when the index was selected.
    int (*texture_banks_supported)(void);
    int (*select_texture_bank)(uint32_t index);
    int (*select_texture_bank_live_clut)(int bank);
    // Frame generation: on/off, and one triangle's source records.
    int (*frame_generation)(void);
    void (*fg_source)(const int first[3], const int blocks[3][3], const int sixth[3], const int xs[3],
                      const int ys[3]);
} PsxRendererUpcalls;
extern PsxRendererUpcalls g_psx_renderer_upcalls;
// Non-null entries of upcalls replace the ones held.
void psx_gpu_set_renderer_upcalls(const PsxRendererUpcalls* upcalls);

typedef struct PsxHdTextureUpcalls {
    // 1 while a texture-pack session exists with replacement or dumping on; with dumping on.
    int (*active)(void);
    int (*dump_enabled)(void);
    // The VRAM to read (given at every GPU reset).
    void (*set_vram)(uint16_t* vram);
    // VRAM changes: a changed rectangle, an upload begun and done, a copy begun and ended.
    void (*invalidate)(int x, int y, int w, int h);
    void (*begin_upload)(int x, int y, int w, int h);
    void (*track_upload)(int x, int y, int w, int h, const uint16_t* pixels);
    void (*begin_copy)(int src_x, int src_y, int dst_x, int dst_y, int w, int h);
    void (*end_copy)(void);
    // A draw offered for dumping: rect = u_lo, v_lo, u_hi, v_hi (inclusive).
    int (*observe_draw)(int texpage, int clut_x, int clut_y, const int32_t rect[4], uint32_t texture_window,
                        int semi);
} PsxHdTextureUpcalls;
extern PsxHdTextureUpcalls g_psx_hd_texture_upcalls;
// Non-null entries of upcalls replace the ones held.
void psx_gpu_set_hd_texture_upcalls(const PsxHdTextureUpcalls* upcalls);

#ifdef __cplusplus
}
#endif
