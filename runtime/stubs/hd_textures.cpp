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
}
