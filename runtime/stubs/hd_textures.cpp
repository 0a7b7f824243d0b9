// Neutral texture replacement until it lands: no session, so nothing is reported to it.
#include "psx/hd_textures.h"

extern "C" {
int gpu_hd_textures_active(void) { return 0; }
int gpu_hd_textures_dump_enabled(void) { return 0; }
void gpu_hd_textures_set_vram(uint16_t*) {}
void gpu_hd_textures_invalidate(int, int, int, int) {}
void gpu_hd_textures_begin_upload(int, int, int, int) {}
void gpu_hd_textures_track_upload(int, int, int, int, const uint16_t*) {}
void gpu_hd_textures_begin_copy(int, int, int, int, int, int) {}
void gpu_hd_textures_end_copy(void) {}
int gpu_hd_textures_observe_draw(int, int, int, const int32_t*, uint32_t, int) { return 0; }
// The renderer's side: no replacement ever applies, and there is nothing to count or restage.
int gpu_hd_textures_acquire_gl_draw(uint16_t, uint16_t, uint16_t, int, int, int, int, uint32_t, int,
                                    GpuHdTextureImage* image)
{
    if (image)
        *image = {};
    return 0;
}
void gpu_hd_textures_release_image(GpuHdTextureImage*) {}
void gpu_hd_textures_note_applied(void) {}
void gpu_hd_textures_note_gl_cache(int) {}
void gpu_hd_textures_bind_vram(uint16_t*) {}
void gpu_hd_textures_restage(void) {}
void gpu_hd_textures_suppress_dumps(int) {}
}

// No texture session: savestates carry no residency record, and none is ever accepted.
extern "C" int gpu_hd_textures_residency_save(void** out, size_t* size)
{
    if (out)
        *out = nullptr;
    if (size)
        *size = 0;
    return 0;
}
extern "C" int gpu_hd_textures_residency_load(const void*, size_t) { return 0; }
