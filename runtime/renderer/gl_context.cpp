// The renderer's spine: the context on the game window, the internal scale, the full-VRAM
// surfaces, set-up and tear-down, the six backend slots of the core and its diagnostics.
#include <SDL.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fg_history.h"
#include "gl_rth.h"
#include "gl_scale.h"
#include "gl_state.h"
#include "pass_state.h"
#include "openxr_handoff.h"
#include "psx/gl_renderer.h"
#include "psx/gl_renderer_test.h"
#include "psx/host_modules.h"
#include "psx/sw_renderer.h"

// Brings the GL renderer up on a game window, takes it down again, and holds the globals that the
// drawing code shares. Set-up runs in a fixed order: context, entry points, present programs,
// scale decision, drawing programs, textures, VRAM surfaces, uniforms, first clear. Only then does
// bit 0 of s_raster_ok go up, and the read-back and scale queries test it before using the
// surfaces. A failure after the context is current goes through fall_back, which returns the
// process to the software renderer. The surface scale may drop during allocation, so values
// derived from it are computed afterwards.
int s_req_scale = 1, s_out_scale = 1, s_hr_scale = 1, s_hr_alloc = 0, s_alloc_scale = 0, s_gl_max_dim = 0;
uint64_t s_vram_budget = 0;
int s_scale_clamp_reason = 0, s_scale_alloc_retries = 0;
uint8_t s_hiw = 0;
// Half a surface pixel in VRAM units, less 1/64. Scale 1 gives 0.484375 and scale 4 gives
// 0.109375. Set-up recomputes both once the scales are final: s_shift_hr for the full-VRAM
// surface, s_shift_hi for surfaces at the output scale.
float s_shift_hr = 0.5f - 0.015625f, s_shift_hi = 0.5f - 0.015625f;

SDL_Window* s_win = nullptr;
void* s_ctx = nullptr;
uint8_t s_raster_ok = 0;
int s_swap_interval = 1;
uint16_t* s_vram = nullptr;
int s_tex_filter = 0, s_tex_aniso = 1;
uint8_t* s_conv = nullptr;

GLuint s_hr_tex = 0, s_hr_rb = 0, s_hr_fbo = 0, s_scratch_tex = 0, s_scratch_fbo = 0, s_up_tex = 0,
       s_raw_tex = 0, s_raw_fbo = 0;
int s_scratch_w = 0, s_scratch_h = 0;
GLuint s_hiw_scratch_tex = 0, s_hiw_scratch_fbo = 0;
int s_hiw_scratch_w = 0, s_hiw_scratch_h = 0;
GLuint s_present_tex = 0, s_interp_tex[3] = {};

namespace {

constexpr uint64_t kMiB = 1ull << 20;

// Sets only the wrap modes and allocates no storage, so each texture still needs its image defined
// elsewhere. The last name stays bound.
void tex_names_clamped(GLuint* names, int n)
{
    glGenTextures(n, names);
    for (int i = 0; i < n; ++i) {
        glBindTexture(GL_TEXTURE_2D, names[i]);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }
}

// Smallest positive of the driver's size limits, 0 when it reports none.
int gpu_size_limit(void)
{
    // The zero start values matter: a query the driver rejects leaves its variable untouched, and
    // the loop then skips it.
    GLint tex = 0, rb = 0, vp[2] = {0, 0};
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &tex);
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &rb);
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, vp);
    gl_drain_errors();
    int best = 0;
    // Limits of 16384, 16384, 32768 and 32768 give 16384. Zero or negative entries never win.
    for (GLint v : {tex, rb, vp[0], vp[1]})
        if (v > 0 && (best == 0 || v < best))
            best = v;
    return best;
}

// Everything set-up creates goes with the context; only the names are forgotten here.
void forget_objects(void)
{
    s_hr_tex = s_hr_rb = s_hr_fbo = s_scratch_tex = s_scratch_fbo = s_up_tex = s_raw_tex = s_raw_fbo = 0;
    s_scratch_w = s_scratch_h = 0;
    s_hiw_scratch_tex = s_hiw_scratch_fbo = 0;
    s_hiw_scratch_w = s_hiw_scratch_h = 0;
    s_present_tex = 0;
    std::memset(s_interp_tex, 0, sizeof s_interp_tex);
    s_present_plain_prog = s_present_bare_prog = 0;
    s_present_prog = s_interp_prog = s_geo_prog = s_tex_prog = s_tex_plain_prog = s_blit_prog = s_blit_hi_prog = s_pack_prog =
        s_stencil_prog = 0;
    s_geo_vao = s_geo_vbo = s_tex_vao = s_tex_vbo = s_blit_vao = s_blit_vbo = s_empty_vao = s_present_vao = 0;
    s_geo_vbo_cap = s_tex_vbo_cap = 0;
    s_hr_alloc = 0;
    dyn_forget();
    // The argument says whether a context still exists to release objects in. It is 0 because both
    // callers have already deleted theirs.
    openxr_handoff_release(0);
    render_pass_release(0);
    wide_reset();
    present_reset();
    fg_driver_reset();
    postfx_reset();
}

// Common exit for set-up failures once s_ctx is set. It returns 0 so that the caller can return
// its result directly. Queued primitives are dropped, not drawn, and deleting the context takes
// its GL objects along, so no object is deleted singly.
int fall_back(void)
{
    std::printf("velmora: GL pipeline init failed \u2014 falling back to software renderer\n");
    gl_draw_reset_state();
    SDL_GL_DeleteContext(static_cast<SDL_GLContext>(s_ctx));
    s_ctx = nullptr;
    s_raster_ok = 0;
    std::free(s_conv);
    s_conv = nullptr;
    forget_objects();
    gl_clear_entry_points();
    return 0;
}

// Undoes one allocation attempt, including one that stopped halfway, which is why each name is
// tested. Zeroing the names lets the next attempt start afresh. The upload and raw textures are
// left alone, as they do not depend on the scale.
void delete_surface_set(void)
{
    if (s_hr_fbo)
        p_glDeleteFramebuffers(1, &s_hr_fbo);
    if (s_scratch_fbo)
        p_glDeleteFramebuffers(1, &s_scratch_fbo);
    if (s_hr_rb)
        p_glDeleteRenderbuffers(1, &s_hr_rb);
    if (s_hr_tex)
        glDeleteTextures(1, &s_hr_tex);
    if (s_scratch_tex)
        glDeleteTextures(1, &s_scratch_tex);
    s_hr_fbo = s_scratch_fbo = s_hr_rb = s_hr_tex = s_scratch_tex = 0;
    s_scratch_w = s_scratch_h = 0;
}

// The full-VRAM surface, its depth-stencil and the scratch at scale s.
bool alloc_surface_set(int s)
{
    // Old errors are drained first, so that the glGetError calls below speak only of this
    // allocation.
    gl_drain_errors();
    // Test hook: a limit of 2 makes scales 3 and up fail before anything is created. A negative
    // limit turns it off.
    if (s_test_fail_above >= 0 && s > s_test_fail_above)
        return false;
    s_hr_tex = make_tex(GL_RGBA8, 1024 * s, 512 * s, GL_RGBA, GL_UNSIGNED_BYTE);
    // The scratch follows the scale up to 2048 per side: 1024x512 at 1x, 2048x1024 at 2x,
    // 2048x2048 from 4x on.
    s_scratch_w = std::min(1024 * s, 2048);
    s_scratch_h = std::min(512 * s, 2048);
    s_scratch_tex = make_tex(GL_RGBA8, s_scratch_w, s_scratch_h, GL_RGBA, GL_UNSIGNED_BYTE);
    p_glGenRenderbuffers(1, &s_hr_rb);
    p_glBindRenderbuffer(GL_RENDERBUFFER, s_hr_rb);
    p_glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, 1024 * s, 512 * s);
    if (glGetError() != GL_NO_ERROR)
        return false;
    // If the first framebuffer fails, the second is never tried. The caller's delete_surface_set
    // copes with either case.
    if (!make_fbo(&s_hr_fbo, s_hr_tex, s_hr_rb) || !make_fbo(&s_scratch_fbo, s_scratch_tex, 0))
        return false;
    return glGetError() == GL_NO_ERROR;
}

// Loads the values for drawing into VRAM: no stretch, no offset, and 512 as half of the 1024
// columns. The wide passes change some of these and must put the same values back, because an
// ordinary flush does not set them again. The program stays current.
void set_geometry_uniforms(GLuint prog, GLint shift, GLint xoff, GLint xhalf, GLint xscale, GLint xcenter)
{
    p_glUseProgram(prog);
    p_glUniform1f(xscale, 1.0f);
    p_glUniform1f(xcenter, 0.0f);
    p_glUniform1f(shift, s_shift_hr);
    p_glUniform1f(xoff, 0.0f);
    p_glUniform1f(xhalf, 512.0f);
}

// Gives an empty string for a clear bit, so the message can print all three words without tests.
// Reason 3 prints "texture limit memory budget ".
const char* reason_word(int reason, int bit, const char* word) { return (reason & bit) ? word : ""; }

}  // namespace

extern "C" int gl_renderer_init_context(SDL_Window* window)
{
    // A second set-up tears the first one down before the globals are overwritten; otherwise its
    // context and buffers would be lost.
    if (s_ctx)
        gl_renderer_shutdown();
    s_win = window;
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
    SDL_GLContext ctx = window ? SDL_GL_CreateContext(window) : nullptr;
    host_modules_pin_loaded();
    // Covers both a missing window and a refused context. SDL is asked for its error text only
    // when there was a window to try.
    if (!ctx) {
        std::printf("velmora: GL context creation failed (%s)\n", window ? SDL_GetError() : "no window");
        s_win = nullptr;
        return 0;
    }
    if (SDL_GL_MakeCurrent(window, ctx) != 0) {
        std::printf("velmora: MakeCurrent failed (%s)\n", SDL_GetError());
        SDL_GL_DeleteContext(ctx);
        s_win = nullptr;
        return 0;
    }
    // Recorded only once the context is current. The earlier failures return by themselves because
    // there is nothing else to undo yet.
    s_ctx = ctx;
    // A negative interval asks for adaptive sync, which a driver may refuse. Plain sync is used
    // then, and s_swap_interval records it for the next set-up. Failures with other intervals are
    // ignored.
    if (SDL_GL_SetSwapInterval(s_swap_interval) != 0 && s_swap_interval < 0) {
        SDL_GL_SetSwapInterval(1);
        s_swap_interval = 1;
    }
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    std::printf("velmora: OpenGL context created (%s; %s)\n", version ? version : "?", renderer ? renderer : "?");

    // The p_gl pointers used by everything below are filled in here, so this has to precede the
    // first program build.
    if (!gl_load_entry_points())
        return fall_back();
    tex_names_clamped(&s_present_tex, 1);
    if (!gl_build_present_programs())
        return fall_back();
    tex_names_clamped(s_interp_tex, 3);

    s_gl_max_dim = gl_apply_max_dim(gpu_size_limit(), std::getenv("PSX_GL_MAX_DIM"));
    s_vram_budget = gl_parse_vram_budget(std::getenv("PSX_GL_VRAM_BUDGET_MB"));
    const GlScaleDecision d = gl_decide_scale(s_req_scale, s_gl_max_dim, s_vram_budget,
                                              std::getenv("PSX_GL_HIRES_WINDOW"));
    s_scale_clamp_reason = d.reason;
    // Both scales are equal unless window mode splits them: VRAM then stays at 1x while
    // s_out_scale takes the window's scale.
    s_out_scale = s_hr_scale = d.n;
    s_hiw = 0;
    hiw_setup_reset();
    const unsigned long long budget_mib = (unsigned long long)(s_vram_budget / kMiB);
    if (d.use_window) {
        std::printf("velmora: GL internal scale %dx: the full-VRAM surface stops at %dx here (GPU max texture %d, "
                    "budget %llu MiB); keeping VRAM at 1x and the displayed area at %dx (high-resolution window)\n",
                    s_req_scale, d.n, s_gl_max_dim, budget_mib, d.window);
        s_hiw = 1;
        s_out_scale = d.window;
        s_hr_scale = 1;
    } else if (d.n != s_req_scale) {
        std::printf("velmora: GL internal scale %dx clamped to %dx (%s%s%s; GPU max texture %d, budget %llu MiB)\n",
                    s_req_scale, d.n, reason_word(d.reason, 1, "texture limit "),
                    reason_word(d.reason, 2, "memory budget "), reason_word(d.reason, 4, "ceiling "), s_gl_max_dim,
                    budget_mib);
    }

    s_scale_alloc_retries = 0;
    if (!gl_build_drawing_programs())
        return fall_back();
    // Four bytes for each of the 1024x512 VRAM words, 2 MiB in all. fall_back and shutdown free
    // it.
    s_conv = static_cast<uint8_t*>(std::malloc(1024 * 512 * 4));
    if (!s_conv)
        return fall_back();
    const uint8_t zero_rgba[4] = {0, 0, 0, 0};
    const uint16_t zero_word = 0;
    s_up_tex = make_tex(GL_RGBA8, 1024, 512, GL_RGBA, GL_UNSIGNED_BYTE);
    // The upload goes to whatever texture is bound, so it relies on make_tex leaving the new one
    // bound. The same holds for the raw texture below.
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, zero_rgba);
    s_raw_tex = make_tex(GL_R16UI, 1024, 512, GL_RED_INTEGER, GL_UNSIGNED_SHORT);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RED_INTEGER, GL_UNSIGNED_SHORT, &zero_word);
    // Waits until both one-texel uploads are carried out before the large surfaces are requested.
    glFinish();

    // Steps down one scale at a time until the surfaces fit. If 4x and 3x fail and 2x works,
    // s_hr_alloc and both scales end at 2 with two retries counted. Window mode starts at 1x, so
    // its first failure ends in fall_back, as does any failure at 1x.
    for (int s = s_hr_scale;; --s) {
        if (alloc_surface_set(s)) {
            s_hr_alloc = s;
            break;
        }
        // The partial set goes before the next try, so a failed attempt does not keep memory that
        // the smaller one needs.
        delete_surface_set();
        if (s < 2)
            return fall_back();
        std::printf("velmora: GL hr surface %dx%d (%dx) failed to allocate; retrying at %dx\n", 1024 * s, 512 * s, s,
                    s - 1);
        s_hr_scale = s_out_scale = s - 1;
        ++s_scale_alloc_retries;
    }
    if (!make_fbo(&s_raw_fbo, s_raw_tex, 0))
        return fall_back();
    // This small scratch is optional. If its framebuffer cannot be made, zero sizes record that
    // there is none and set-up goes on.
    if (s_hiw) {
        s_hiw_scratch_tex = make_tex(GL_RGBA8, 64, 64, GL_RGBA, GL_UNSIGNED_BYTE);
        if (make_fbo(&s_hiw_scratch_fbo, s_hiw_scratch_tex, 0)) {
            s_hiw_scratch_w = s_hiw_scratch_h = 64;
        } else {
            p_glDeleteFramebuffers(1, &s_hiw_scratch_fbo);
            glDeleteTextures(1, &s_hiw_scratch_tex);
            s_hiw_scratch_fbo = s_hiw_scratch_tex = 0;
            s_hiw_scratch_w = s_hiw_scratch_h = 0;
        }
    }

    // Locations come first, since the uniform calls below use the s_u variables that this fills.
    gl_lookup_uniforms();
    accurate_apply_uniforms();
    dither_apply_uniforms();
    // Must follow the allocation loop, which may have lowered the scales. At 2x the result is 0.25
    // - 0.015625 = 0.234375.
    s_shift_hr = 0.5f / float(s_hr_scale) - 0.015625f;
    s_shift_hi = 0.5f / float(s_out_scale) - 0.015625f;
    set_geometry_uniforms(s_geo_prog, s_geo_uShift, s_geo_uXoff, s_geo_uXhalf, s_geo_uXscale, s_geo_uXcenter);
    // Both textured variants get the same fixed uniforms; the full one stays current.
    for (int plain = 1; plain >= 0; --plain) {
        const GLuint prog = tex_program_use(plain);
        p_glUniform1i(s_uAniso, s_tex_aniso);
        p_glUniform1i(s_uVram, 0);
        p_glUniform1i(s_uPalette, 1);
        p_glUniform1i(s_uHdTexture, 2);
        set_geometry_uniforms(prog, s_uShift, s_uXoff, s_uXhalf, s_uXscale, s_uXcenter);
    }
    p_glUseProgram(0);
    p_glUseProgram(s_blit_prog);
    p_glUniform1f(s_uBlitShift, s_shift_hr);
    p_glUseProgram(0);
    gl_make_vertex_arrays();

    p_glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
    // glClear obeys both the scissor and the stencil mask, so the scissor goes off and all stencil
    // bits are opened. Otherwise part of the surface, or some of its bits, would keep undefined
    // contents.
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0, 0, 0, 0);
    glStencilMask(0xFF);
    glClearStencil(0);
    glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    s_stencil_marked = 0;
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    coherence_reset();
    vram_ops_reset();
    textured_reset();
    gl_draw_reset_state();
    wide_free_all();
    // Raised only now, when the surfaces, programs and reset state are all in place.
    s_raster_ok = 1;
    dyn_setup_at_init();
    std::printf("velmora: GL GPU pipeline ready (internal scale %dx%s, mask-bit stencil, texture window, GPU "
                "copy/upload)\n",
                s_out_scale, s_hiw ? " windowed" : "");
    std::printf("velmora: GL textured batching = %s\n", gl_batch_policy_name());
    return 1;
}

// The order carries the meaning: the render thread stops first, objects and GL-only pixels are
// dealt with while the context still exists, then the context goes, and only then are names and
// entry points forgotten. It can be called without a context, since steps that need one test s_ctx
// or are told that it is absent.
extern "C" void gl_renderer_shutdown(void)
{
    gl_renderer_render_thread_stop();
    fg_history_free();
    fg_driver_reset();
    openxr_handoff_release(s_ctx != nullptr);
    render_pass_release(s_ctx != nullptr);
    rp_free();
    psx_openxr_shutdown();
    // The CPU copy outlives the context: it takes the GL-only pixels first.
    ensure_cpu();
    if (s_ctx)
        gl_renderer_clear_hd_texture_cache();
    textured_release();
    if (s_ctx) {
        SDL_GL_MakeCurrent(s_win, static_cast<SDL_GLContext>(s_ctx));
        SDL_GL_DeleteContext(static_cast<SDL_GLContext>(s_ctx));
        s_ctx = nullptr;
    }
    std::free(s_conv);
    s_conv = nullptr;
    s_raster_ok = 0;
    gl_draw_reset_state();
    hiw_setup_reset();
    s_hq_cmds = s_hq_flushes = 0;
    forget_objects();
    gl_clear_entry_points();
}

// Returns 1 only when the GPU pipeline is up. When it is down, the request, limits and clamp
// reason are still filled in, while the scales and surface sizes read 0.
extern "C" int gl_renderer_scale_info(GlScaleInfo* info)
{
    gl_rth_acquire("scale_info");
    if (!info)
        return 0;
    const bool up = s_raster_ok & 1;
    *info = {};
    info->req_scale = s_req_scale;
    info->out_scale = up ? s_out_scale : 0;
    info->gl_max_scale = gl_max_scale_for(s_gl_max_dim, s_vram_budget);
    info->gl_max_dim = s_gl_max_dim;
    info->gl_clamp_reason = s_scale_clamp_reason;
    info->gl_alloc_retries = s_scale_alloc_retries;
    info->gl_budget_mib = int32_t(s_vram_budget >> 20);
    info->fbo_w = up ? 1024 * s_hr_alloc : 0;
    info->fbo_h = up ? 512 * s_hr_alloc : 0;
    // s_win may still be set after the context is gone, so both are tested.
    if (s_ctx && s_win)
        SDL_GL_GetDrawableSize(s_win, &info->window_px_w, &info->window_px_h);
    info->hr_scale = up ? s_hr_scale : 0;
    info->windowed = s_hiw;
    info->hires_fbo_h = s_hiw ? 512 * s_out_scale : 0;
    if (s_hiw && s_hiw_n > 0) {
        // The tile showing the last presented columns, else the first one.
        const HiwTile* t = hiw_tile_covering(s_hiw_last_x0, s_hiw_last_x1);
        if (!t || s_hiw_last_x0 >= s_hiw_last_x1)
            t = &s_hiw_t[0];
        info->hires_window_x = t->x0;
        info->hires_window_w = t->x1 - t->x0;
        info->hires_fbo_w = info->hires_window_w * s_out_scale;
        uint64_t bytes = 0;
        // Adds up width x scale squared x 4096 per tile. One tile 320 columns wide at 4x gives 320
        // * 16 * 4096 bytes, which is 20 MiB. The sum is 64-bit, and the division drops any
        // fraction.
        for (int i = 0; i < s_hiw_n; ++i)
            bytes += uint64_t(s_hiw_t[i].x1 - s_hiw_t[i].x0) * uint64_t(std::max(s_out_scale, 1)) *
                     uint64_t(std::max(s_out_scale, 1)) * 4096;
        info->hires_window_mib = int32_t(bytes / kMiB);
    }
    info->hires_window_grows = s_hiw_grows;
    info->hires_window_tiles = s_hiw_n;
    info->alloc_scale = up ? s_alloc_scale : 0;
    return up ? 1 : 0;
}

// Returns the total and, if asked, the textured share: 30 flat and 10 textured primitives give 40
// and 0.25. With nothing counted the share is 0, which avoids a division by zero.
extern "C" uint64_t gl_renderer_perf_prim_split(double* textured_share)
{
    gl_rth_acquire("perf_prim_split");
    const uint64_t total = s_prims_flat + s_prims_tex;
    if (textured_share)
        *textured_share = total ? double(s_prims_tex) / double(total) : 0.0;
    return total;
}

extern "C" int gl_renderer_perf_aggregate(int, GlPerfAggregate* out)
{
    gl_rth_acquire("perf_aggregate");
    if (out)
        *out = {};
    return 0;
}

// --- slots of the core -------------------------------------------------------------------------

extern "C" void glb_init(uint16_t* vram)
{
    // Primitives still queued belong to the old VRAM, so they are drawn before the pointer
    // changes.
    flush_batches(kSiteSetting);
    s_vram = vram;
    sw_renderer_init(vram);
    coherence_rebind();
}

// Stores the request only; the surfaces keep their size until gl_renderer_init_context next runs.
// The software renderer is held at 1x whatever is asked.
extern "C" void glb_set_scale(int scale)
{
    // A request above 32 is kept so that the set-up can report the ceiling; the set-up never
    // goes above 32.
    s_req_scale = std::max(scale, 1);
    sw_renderer_set_scale(1);
}

// In window mode this is the scale of the displayed area, not that of the full-VRAM surface, which
// stays at 1x.
extern "C" int glb_scale(void) { return s_out_scale; }

extern "C" void glb_set_texture_filter(int mode)
{
    // The unsigned cast rejects negative modes together with those above 3, and both become 0.
    s_tex_filter = unsigned(mode) < 4 ? mode : 0;
    sw_set_texture_filter(mode != 0);
}

extern "C" int glb_texture_filter(void) { return s_tex_filter; }

// The software renderer is the keeper of the drawing area; the GL side asks it too when setting
// the scissor.
extern "C" void glb_get_draw_area(int* x1, int* y1, int* x2, int* y2) { sw_get_draw_area(x1, y1, x2, y2); }

// --- test read-back ----------------------------------------------------------------------------

namespace {

// Draws the queues first, so the pixels include everything submitted so far. The size follows
// s_hr_alloc, the scale really allocated, and alignment 1 leaves no padding between rows, as the
// callers' indexing expects. Returns false, with out untouched, when the pipeline is down.
bool read_surface(GLenum format, GLenum type, int bytes_per_pixel, std::vector<uint8_t>* out)
{
    if (!(s_raster_ok & 1))
        return false;
    flush_batches(kSiteReadBack);
    const int w = 1024 * s_hr_alloc, h = 512 * s_hr_alloc;
    out->resize(size_t(w) * size_t(h) * size_t(bytes_per_pixel));
    p_glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, w, h, format, type, out->data());
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return true;
}

}  // namespace

// Takes one sample per VRAM pixel. sub_x and sub_y choose it within the s by s block and must lie
// in 0 to s - 1. out needs room for 1024 * 512 words.
extern "C" int gl_test_read_vram(uint16_t* out, int sub_x, int sub_y)
{
    std::vector<uint8_t> px;
    if (!read_surface(GL_RGBA, GL_UNSIGNED_BYTE, 4, &px))
        return 0;
    const int s = s_hr_alloc, w = 1024 * s;
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 1024; ++x) {
            // At 2x, pixel (3, 1) with sub (1, 0) is column 7 of row 2: (2 * 2048 + 7) * 4 =
            // 16412.
            const uint8_t* p = &px[(size_t(y * s + sub_y) * size_t(w) + size_t(x * s + sub_x)) * 4];
            // Keeps the top five bits of each colour, red lowest, and turns alpha of 128 or more
            // into the mask bit. Bytes 255, 128, 8, 255 become 0x861F.
            out[y * 1024 + x] = uint16_t((p[0] >> 3) | ((p[1] >> 3) << 5) | ((p[2] >> 3) << 10) |
                                         (p[3] >= 128 ? 0x8000 : 0));
        }
    return 1;
}

// Sampled like the colour read-back, but returns the whole stencil byte: bit 0 is the mask bit,
// bit 1 the bloom mark.
extern "C" int gl_test_read_stencil(uint8_t* out, int sub_x, int sub_y)
{
    std::vector<uint8_t> px;
    if (!read_surface(GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, 1, &px))
        return 0;
    const int s = s_hr_alloc, w = 1024 * s;
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 1024; ++x)
            out[y * 1024 + x] = px[size_t(y * s + sub_y) * size_t(w) + size_t(x * s + sub_x)];
    return 1;
}

extern "C" void gl_test_finish(void)
{
    if (!(s_raster_ok & 1))
        return;
    flush_batches(kSiteReadBack);
    glFinish();
}
