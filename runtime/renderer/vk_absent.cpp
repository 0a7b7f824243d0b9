// The Vulkan renderer of a build without one: every entry point answers as a renderer whose context
// never came up. Nothing here holds state.
#include "psx/vk_renderer.h"

extern "C" int vk_renderer_init_context(SDL_Window*) { return 0; }
extern "C" void vk_renderer_shutdown(void) {}
extern "C" int vk_renderer_present_vram(int, int, int, int, int, int) { return 0; }
extern "C" int vk_renderer_present_wide(int, int, int, int) { return 0; }
extern "C" void vk_renderer_present_cpu(const uint32_t*, int, int, int, int) {}
extern "C" void vk_renderer_present_blank(void) {}
extern "C" void vk_renderer_sync_cpu(void) {}
extern "C" void vk_renderer_restage_vram_after_savestate(void) {}
extern "C" void vk_renderer_set_present_mode(int) {}
extern "C" void vk_renderer_set_display_aspect(int, int) {}

extern "C" int vk_perf_json(char* buf, int size, int)
{
    if (!buf || size < 3)
        return 0;
    buf[0] = '[';
    buf[1] = ']';
    buf[2] = '\0';
    return 2;
}

extern "C" const GrBackend* vk_backend_get(void) { return nullptr; }
