// The Vulkan renderer's entry points. This build has no Vulkan renderer: its context never comes up,
// nothing is presented, and the GPU's backend selection gets no table (and falls back to software).
#pragma once

#include <stdint.h>

#include "psx/gr_backend.h"

struct SDL_Window;

#ifdef __cplusplus
extern "C" {
#endif

// 0: the context cannot be made.
int vk_renderer_init_context(struct SDL_Window* window);
void vk_renderer_shutdown(void);
// 0: nothing presented.
int vk_renderer_present_vram(int x, int y, int w, int h, int linear, int fit_4_3);
int vk_renderer_present_wide(int base, int y, int h, int linear);
void vk_renderer_present_cpu(const uint32_t* pixels, int width, int height, int linear, int fit_4_3);
void vk_renderer_present_blank(void);
void vk_renderer_sync_cpu(void);
void vk_renderer_restage_vram_after_savestate(void);
void vk_renderer_set_present_mode(int mode);
void vk_renderer_set_display_aspect(int num, int den);
// Per-frame timing as a JSON array: "[]" and 2, or 0 and nothing written when size < 3.
int vk_perf_json(char* buf, int size, int count);
// Null: there is no Vulkan backend table.
const GrBackend* vk_backend_get(void);

#ifdef __cplusplus
}
#endif
