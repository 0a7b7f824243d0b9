// The GPU's renderer and texture-replacement tables, and link-time stand-ins (--wrap) for its other
// neighbours, routing every call into the mock log.
#include "gr_mock.h"

#include "psx/gpu_diag.h"
#include "psx/gr_upcalls.h"

#include <gtest/gtest.h>

using grmock::rec;
using grmock::service;

namespace {

// The getters read the service on each call, so a table a test assigns after registration is what
// the next lookup returns.
const GrBackend* gl_table() { return service().gl; }
const GrBackend* vk_table() { return service().vk; }

int hd_active() { return service().active; }
int hd_dump() { return service().dump; }
void hd_set_vram(uint16_t*) { rec("hd_set_vram"); }
void hd_invalidate(int x, int y, int w, int h) { rec("hd_invalidate(%d,%d,%d,%d)", x, y, w, h); }
void hd_begin_upload(int x, int y, int w, int h) { rec("hd_begin_upload(%d,%d,%d,%d)", x, y, w, h); }
void hd_track_upload(int x, int y, int w, int h, const uint16_t* px)
{
    // Only whether the pointer is null goes into the log, so expected strings do not depend on
    // addresses and the pixels are never read.
    rec("hd_track_upload(%d,%d,%d,%d,%s)", x, y, w, h, px ? "pixels" : "null");
}
void hd_begin_copy(int sx, int sy, int dx, int dy, int w, int h)
{
    rec("hd_begin_copy(%d,%d,%d,%d,%d,%d)", sx, sy, dx, dy, w, h);
}
void hd_end_copy() { rec("hd_end_copy"); }
int hd_observe(int texpage, int clut_x, int clut_y, const int32_t r[4], uint32_t tw, int semi)
{
    // The rectangle is stored as u, v, u, v but printed by axis: r = {8, 16, 40, 48} logs
    // u8..40,v16..48.
    rec("hd_observe(0x%X,%d,%d,u%d..%d,v%d..%d,0x%X,%d)", texpage, clut_x, clut_y, r[0], r[2], r[1], r[3], tw,
        semi);
    return 0;
}

// The GPU's tables point at the mock before the first test (after every module's own filling).
class MockTables : public ::testing::Environment {
public:
    void SetUp() override
    {
        // Value-initialised, so upcalls not assigned below are null.
        PsxRendererUpcalls renderer{};
        renderer.gl_backend = gl_table;
        renderer.vk_backend = vk_table;
        psx_gpu_set_renderer_upcalls(&renderer);
        // Positional initialisation: the order must match the struct's declaration. hd_invalidate
        // and hd_begin_upload share a signature, so swapping them would still compile.
        const PsxHdTextureUpcalls hd = {hd_active,     hd_dump,       hd_set_vram, hd_invalidate, hd_begin_upload,
                                        hd_track_upload, hd_begin_copy, hd_end_copy, hd_observe};
        psx_gpu_set_hd_texture_upcalls(&hd);
    }
};
// GoogleTest takes ownership of the environment and deletes it. The variable exists only so that
// its initialiser registers the environment during static initialisation.
[[maybe_unused]] ::testing::Environment* const s_tables = ::testing::AddGlobalTestEnvironment(new MockTables);

}  // namespace

extern "C" {

// The linker's --wrap option looks for these exact symbol names, hence the C linkage.
void __wrap_psx_irq_raise(uint32_t line, uint32_t detail) { rec("irq(%u,%u)", line, detail); }
void __wrap_gpu_timeline_note(uint8_t kind, int32_t a, int32_t b) { rec("timeline(%u,%d,%d)", kind, a, b); }
void __wrap_gpu_c0_history_note_read(uint32_t word, int ended) { rec("c0(0x%08X,%d)", word, ended); }

}  // extern "C"
