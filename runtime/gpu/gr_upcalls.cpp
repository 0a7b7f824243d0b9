// The renderer's and texture replacement's tables with their neutral answers: no accelerated
// backend, no enhanced triangle path or texture banks, no frame generation, no texture-pack session.
#include "psx/gr_upcalls.h"

namespace {

// These functions give each table slot a harmless answer, so a call through either table works
// before a backend or texture module is installed. The two setters then replace answers slot by
// slot through take(), and code that calls through the globals picks up whatever was installed
// last.
const GrBackend* no_backend() { return nullptr; }
void no_sync(const char*) {}
void no_flag(int) {}
int off() { return 0; }
void no_triangle(const double[3][8], uint16_t, uint16_t, uint16_t, int, int, int) {}
int no_bank(uint32_t) { return 0; }
int no_live_bank(int) { return 0; }
void no_source(const int[3], const int[3][3], const int[3], const int[3], const int[3]) {}

void no_vram(uint16_t*) {}
void no_rect(int, int, int, int) {}
void no_upload(int, int, int, int, const uint16_t*) {}
void no_copy(int, int, int, int, int, int) {}
void nothing() {}
int no_observe(int, int, int, const int32_t[4], uint32_t, int) { return 0; }

// A null entry keeps what the slot already holds. A slot is therefore never null, and an installed
// function can be replaced but not cleared by passing null.
template <typename F>
void take(F& held, F given)
{
    if (given)
        held = given;
}

}  // namespace

// The entries are positional and must follow the field order of the struct. Several slots share a
// signature, so two swapped entries could still compile.
PsxRendererUpcalls g_psx_renderer_upcalls = {no_backend, no_backend, no_sync, no_flag,  off,
                                             off,        no_triangle, off,    no_bank,  no_live_bank,
                                             off,        no_source};
PsxHdTextureUpcalls g_psx_hd_texture_upcalls = {off,       off,     no_vram, no_rect,   no_rect,
                                                no_upload, no_copy, nothing, no_observe};

// Installs are cumulative: a second table that fills only fg_source leaves the backends from the
// first in place. The pointers are copied, so the caller's table need not outlive the call.
extern "C" void psx_gpu_set_renderer_upcalls(const PsxRendererUpcalls* u)
{
    if (!u)
        return;
    PsxRendererUpcalls& t = g_psx_renderer_upcalls;
    take(t.gl_backend, u->gl_backend);
    take(t.vk_backend, u->vk_backend);
    take(t.render_thread_sync, u->render_thread_sync);
    take(t.note_wide_triangle_recovery, u->note_wide_triangle_recovery);
    take(t.pgxp_render_wanted, u->pgxp_render_wanted);
    take(t.projective_supported, u->projective_supported);
    take(t.draw_projected_triangle, u->draw_projected_triangle);
    take(t.texture_banks_supported, u->texture_banks_supported);
    take(t.select_texture_bank, u->select_texture_bank);
    take(t.select_texture_bank_live_clut, u->select_texture_bank_live_clut);
    take(t.frame_generation, u->frame_generation);
    take(t.fg_source, u->fg_source);
}

extern "C" void psx_gpu_set_hd_texture_upcalls(const PsxHdTextureUpcalls* u)
{
    if (!u)
        return;
    PsxHdTextureUpcalls& t = g_psx_hd_texture_upcalls;
    take(t.active, u->active);
    take(t.dump_enabled, u->dump_enabled);
    take(t.set_vram, u->set_vram);
    take(t.invalidate, u->invalidate);
    take(t.begin_upload, u->begin_upload);
    take(t.track_upload, u->track_upload);
    take(t.begin_copy, u->begin_copy);
    take(t.end_copy, u->end_copy);
    take(t.observe_draw, u->observe_draw);
}
