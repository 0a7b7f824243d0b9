// Link-time stand-ins (--wrap) that route the GPU's calls to other subsystems into the mock log.
#include "gr_mock.h"

#include "psx/gpu_diag.h"
#include "psx/hd_textures.h"

using grmock::rec;
using grmock::service;

extern "C" {

const GrBackend* __wrap_gl_backend_get(void) { return service().gl; }
const GrBackend* __wrap_vk_backend_get(void) { return service().vk; }

int __wrap_gpu_hd_textures_active(void) { return service().active; }
int __wrap_gpu_hd_textures_dump_enabled(void) { return service().dump; }
void __wrap_gpu_hd_textures_set_vram(uint16_t*) { rec("hd_set_vram"); }
void __wrap_gpu_hd_textures_invalidate(int x, int y, int w, int h) { rec("hd_invalidate(%d,%d,%d,%d)", x, y, w, h); }
void __wrap_gpu_hd_textures_begin_upload(int x, int y, int w, int h)
{
    rec("hd_begin_upload(%d,%d,%d,%d)", x, y, w, h);
}
void __wrap_gpu_hd_textures_track_upload(int x, int y, int w, int h, const uint16_t* px)
{
    rec("hd_track_upload(%d,%d,%d,%d,%s)", x, y, w, h, px ? "pixels" : "null");
}
void __wrap_gpu_hd_textures_begin_copy(int sx, int sy, int dx, int dy, int w, int h)
{
    rec("hd_begin_copy(%d,%d,%d,%d,%d,%d)", sx, sy, dx, dy, w, h);
}
void __wrap_gpu_hd_textures_end_copy(void) { rec("hd_end_copy"); }
int __wrap_gpu_hd_textures_observe_draw(int texpage, int clut_x, int clut_y, const int32_t r[4], uint32_t tw,
                                        int semi)
{
    rec("hd_observe(0x%X,%d,%d,u%d..%d,v%d..%d,0x%X,%d)", texpage, clut_x, clut_y, r[0], r[2], r[1], r[3], tw,
        semi);
    return 0;
}

void __wrap_psx_irq_raise(uint32_t line, uint32_t detail) { rec("irq(%u,%u)", line, detail); }
void __wrap_gpu_timeline_note(uint8_t kind, int32_t a, int32_t b) { rec("timeline(%u,%d,%d)", kind, a, b); }
void __wrap_gpu_c0_history_note_read(uint32_t word, int ended) { rec("c0(0x%08X,%d)", word, ended); }

}  // extern "C"
