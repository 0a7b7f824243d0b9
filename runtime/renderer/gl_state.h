// State shared by the OpenGL renderer's modules: the entry points, the internal scale, the
// surfaces, the programs and the drawing state. Everything here is touched only by the thread
// that holds the GL context.
#pragma once

#include <GL/gl.h>
#include <GL/glext.h>

#include <cstdint>

#include "psx/sw_renderer.h"

struct SDL_Window;

// --- entry points ------------------------------------------------------------------------------
// Loaded through SDL after the context is made; the first list must all be present, users of the
// second test their pointer first.
#define GL_REQUIRED_ENTRY_POINTS(X)                                                                \
    X(PFNGLCREATESHADERPROC, glCreateShader)                                                       \
    X(PFNGLSHADERSOURCEPROC, glShaderSource)                                                       \
    X(PFNGLCOMPILESHADERPROC, glCompileShader)                                                     \
    X(PFNGLGETSHADERIVPROC, glGetShaderiv)                                                         \
    X(PFNGLGETSHADERINFOLOGPROC, glGetShaderInfoLog)                                               \
    X(PFNGLDELETESHADERPROC, glDeleteShader)                                                       \
    X(PFNGLCREATEPROGRAMPROC, glCreateProgram)                                                     \
    X(PFNGLATTACHSHADERPROC, glAttachShader)                                                       \
    X(PFNGLLINKPROGRAMPROC, glLinkProgram)                                                         \
    X(PFNGLGETPROGRAMIVPROC, glGetProgramiv)                                                       \
    X(PFNGLGETPROGRAMINFOLOGPROC, glGetProgramInfoLog)                                             \
    X(PFNGLUSEPROGRAMPROC, glUseProgram)                                                           \
    X(PFNGLGETUNIFORMLOCATIONPROC, glGetUniformLocation)                                           \
    X(PFNGLUNIFORM1IPROC, glUniform1i)                                                             \
    X(PFNGLUNIFORM1FPROC, glUniform1f)                                                             \
    X(PFNGLUNIFORM2IPROC, glUniform2i)                                                             \
    X(PFNGLUNIFORM4IPROC, glUniform4i)                                                             \
    X(PFNGLUNIFORM2FPROC, glUniform2f)                                                             \
    X(PFNGLUNIFORM4FPROC, glUniform4f)                                                             \
    X(PFNGLUNIFORM3FPROC, glUniform3f)                                                             \
    X(PFNGLUNIFORM4FVPROC, glUniform4fv)                                                           \
    X(PFNGLBLENDCOLORPROC, glBlendColor)                                                           \
    X(PFNGLBLENDFUNCSEPARATEPROC, glBlendFuncSeparate)                                             \
    X(PFNGLBLENDEQUATIONSEPARATEPROC, glBlendEquationSeparate)                                     \
    X(PFNGLGENVERTEXARRAYSPROC, glGenVertexArrays)                                                 \
    X(PFNGLBINDVERTEXARRAYPROC, glBindVertexArray)                                                 \
    X(PFNGLACTIVETEXTUREPROC, glActiveTexture)                                                     \
    X(PFNGLGENBUFFERSPROC, glGenBuffers)                                                           \
    X(PFNGLDELETEBUFFERSPROC, glDeleteBuffers)                                                     \
    X(PFNGLDELETEVERTEXARRAYSPROC, glDeleteVertexArrays)                                           \
    X(PFNGLBINDBUFFERPROC, glBindBuffer)                                                           \
    X(PFNGLBUFFERDATAPROC, glBufferData)                                                           \
    X(PFNGLVERTEXATTRIBPOINTERPROC, glVertexAttribPointer)                                         \
    X(PFNGLENABLEVERTEXATTRIBARRAYPROC, glEnableVertexAttribArray)                                 \
    X(PFNGLBINDFRAGDATALOCATIONINDEXEDPROC, glBindFragDataLocationIndexed)                         \
    X(PFNGLGENFRAMEBUFFERSPROC, glGenFramebuffers)                                                 \
    X(PFNGLBINDFRAMEBUFFERPROC, glBindFramebuffer)                                                 \
    X(PFNGLDELETEFRAMEBUFFERSPROC, glDeleteFramebuffers)                                           \
    X(PFNGLFRAMEBUFFERTEXTURE2DPROC, glFramebufferTexture2D)                                       \
    X(PFNGLCHECKFRAMEBUFFERSTATUSPROC, glCheckFramebufferStatus)                                   \
    X(PFNGLBLITFRAMEBUFFERPROC, glBlitFramebuffer)                                                 \
    X(PFNGLGENRENDERBUFFERSPROC, glGenRenderbuffers)                                               \
    X(PFNGLDELETERENDERBUFFERSPROC, glDeleteRenderbuffers)                                         \
    X(PFNGLBINDRENDERBUFFERPROC, glBindRenderbuffer)                                               \
    X(PFNGLRENDERBUFFERSTORAGEPROC, glRenderbufferStorage)                                         \
    X(PFNGLFRAMEBUFFERRENDERBUFFERPROC, glFramebufferRenderbuffer)                                 \
    X(PFNGLBUFFERSUBDATAPROC, glBufferSubData)

#define GL_OPTIONAL_ENTRY_POINTS(X)                                                                \
    X(PFNGLGENQUERIESPROC, glGenQueries)                                                           \
    X(PFNGLDELETEQUERIESPROC, glDeleteQueries)                                                     \
    X(PFNGLBEGINQUERYPROC, glBeginQuery)                                                           \
    X(PFNGLENDQUERYPROC, glEndQuery)                                                               \
    X(PFNGLGETQUERYOBJECTUI64VPROC, glGetQueryObjectui64v)                                         \
    X(PFNGLGETQUERYOBJECTIVPROC, glGetQueryObjectiv)                                               \
    X(PFNGLQUERYCOUNTERPROC, glQueryCounter)                                                       \
    X(PFNGLDELETEPROGRAMPROC, glDeleteProgram)                                                     \
    X(PFNGLMAPBUFFERPROC, glMapBuffer)                                                             \
    X(PFNGLUNMAPBUFFERPROC, glUnmapBuffer)                                                         \
    X(PFNGLFENCESYNCPROC, glFenceSync)                                                             \
    X(PFNGLWAITSYNCPROC, glWaitSync)                                                               \
    X(PFNGLCLEARTEXSUBIMAGEPROC, glClearTexSubImage)                                               \
    X(PFNGLDELETESYNCPROC, glDeleteSync)

#define GL_DECLARE_ENTRY_POINT(type, name) extern type p_##name;
GL_REQUIRED_ENTRY_POINTS(GL_DECLARE_ENTRY_POINT)
GL_OPTIONAL_ENTRY_POINTS(GL_DECLARE_ENTRY_POINT)
#undef GL_DECLARE_ENTRY_POINT
extern PFNGLBINDFRAMEBUFFERPROC p_glBindFramebuffer_raw;

// Loads every pointer, installs the framebuffer-bind redirect; 1 when all required ones exist.
int gl_load_entry_points(void);
void gl_clear_entry_points(void);
void APIENTRY gl_bind_fb_redirect(GLenum target, GLuint framebuffer);
// Every draw goes through here so that tests can count them.
void gl_draw_arrays(GLenum mode, GLint first, GLsizei count);
// 0 while every stencil value of the context's surfaces is still 0 (a fill then leaves the stencil
// as it is); 1 from the first draw, blit or clear that may write another value on.
extern int s_stencil_marked;
// Before a draw: marks the stencil when its test is on and its operations may leave a value other
// than 0 in a stencil of zeros.
void gl_stencil_note_draw(void);
// Writes bytes to the start of the bound array buffer; its storage (*cap bytes) is replaced only to grow.
void gl_stream_vertices(GLsizeiptr* cap, GLsizeiptr bytes, const void* data);
void gl_drain_errors(void);

// --- internal scale and limits -----------------------------------------------------------------
extern int s_req_scale, s_out_scale, s_hr_scale, s_hr_alloc, s_alloc_scale, s_gl_max_dim;
extern uint64_t s_vram_budget;
extern int s_scale_clamp_reason, s_scale_alloc_retries;
extern uint8_t s_hiw;
extern float s_shift_hr, s_shift_hi;

// --- context and pipeline ----------------------------------------------------------------------
extern SDL_Window* s_win;
extern void* s_ctx;
extern uint8_t s_raster_ok;
extern int s_swap_interval;
extern uint16_t* s_vram;
extern int s_tex_filter, s_tex_aniso;
extern uint8_t* s_conv;
extern GLenum s_last_fbo_status;
extern uint8_t s_pt_on;
// Test seam: surfaces above this scale fail (-1 never).
extern int s_test_fail_above;

// Surfaces.
extern GLuint s_hr_tex, s_hr_rb, s_hr_fbo, s_scratch_tex, s_scratch_fbo, s_up_tex, s_raw_tex, s_raw_fbo;
extern int s_scratch_w, s_scratch_h;
extern GLuint s_hiw_scratch_tex, s_hiw_scratch_fbo;
extern int s_hiw_scratch_w, s_hiw_scratch_h;
// Draws the queued high-resolution window batches into the tiles (window mode only).
void hiw_flush_queue(void);
extern GLuint s_present_tex, s_interp_tex[3];

// Programs and vertex arrays.
// s_tex_plain_prog: the textured program without filters and replacement images (0 when it
// failed to build).
extern GLuint s_present_prog, s_interp_prog, s_geo_prog, s_tex_prog, s_tex_plain_prog, s_blit_prog, s_blit_hi_prog,
    s_pack_prog, s_stencil_prog;
extern GLuint s_geo_vao, s_geo_vbo, s_tex_vao, s_tex_vbo, s_blit_vao, s_blit_vbo, s_empty_vao, s_present_vao;
// Storage sizes of the two batch buffers: every upload into them goes through gl_stream_vertices,
// or a smaller store would be written past its end.
extern GLsizeiptr s_geo_vbo_cap, s_tex_vbo_cap;

// Uniform locations, -1 when the program lacks them.
extern GLint s_present_uTex, s_present_uUvRect, s_present_uTexSize, s_present_uSharpScale, s_present_uSharp,
    s_present_uGamma, s_present_uChroma, s_present_uScanline, s_present_uScanlineStrength,
    s_present_uScanlineLines, s_present_uScanlineScale;
extern GLint s_interp_uPrev, s_interp_uCurr, s_interp_uAlpha, s_interp_uUvRect, s_interp_uBlendMode,
    s_interp_uGamma, s_interp_uScanline, s_interp_uScanlineStrength, s_interp_uScanlineLines,
    s_interp_uScanlineScale;
extern GLint s_geo_uShift, s_geo_uXoff, s_geo_uXhalf, s_geo_uXscale, s_geo_uXcenter, s_geo_uZbias,
    s_geo_uBcls, s_geo_uBadd;
extern GLint s_uShift, s_uXoff, s_uXhalf, s_uXscale, s_uXcenter, s_uZbias, s_uVram, s_uPalette,
    s_uHdTexture, s_uSemipass, s_uSemimode, s_uMaskset, s_uAniso, s_uBcls;
extern GLint s_uBlitShift, s_uBlitSrc, s_uBlitStpPass, s_uBlitMaskset, s_uBlitSrcDiv, s_uBlitSrcOff;
extern GLint s_uBhShift, s_uBhSrc, s_uBhStpPass, s_uBhMaskset, s_uBhSrcDiv, s_uBhSrcOff, s_uBhXoff, s_uBhXhalf;
extern GLint s_pack_uHr, s_pack_uScale, s_stencil_uSrc, s_stencil_uOff;

// Vertex formats.
struct GlFlatVertex {
    float x, y;        // native VRAM pixels
    float r, g, b, a;  // colour 0..1; a = mask bit + 2 * code, negative for a depth clear
};
struct GlTexVertex {
    float pos[2], uv[2], col[4], tpage[2], clut[2], depth, raw, limits[4], semi, q, twin, hd_source[4],
        hd_mode, filter;
};
struct GlBlitVertex {
    float x, y;
};
static_assert(sizeof(GlFlatVertex) == 24 && sizeof(GlTexVertex) == 108 && sizeof(GlBlitVertex) == 8);

// --- programs (gl_programs.cpp) ----------------------------------------------------------------
// Vertex stages of the one screen triangle: without and with v_uv (from u_uv_rect).
const char* gl_screen_vs(void);
const char* gl_screen_uv_vs(void);
GLuint build_program_ex(const char* vs, const char* fs, int dual_source);
int gl_build_present_programs(void);
int gl_build_drawing_programs(void);
void gl_lookup_uniforms(void);
void gl_make_vertex_arrays(void);
// Uniform locations of the three present variants (0 full, 1 plain: one lookup, no chroma, 2 bare:
// the plain one without scanlines and gamma).
struct GlPresentUniforms {
    GLint tex, uv_rect, tex_size, sharp_scale, sharp, gamma, chroma, scanline, scanline_strength, scanline_lines,
        scanline_scale;
};
extern GlPresentUniforms s_present_uniforms[3];
extern GLuint s_present_plain_prog, s_present_bare_prog;
// Makes a present variant current and its locations the s_present_u* ones: the full one, or with
// plain the plain one, bare when finish (scanlines or a gamma other than 1) is 0. A variant that
// failed to build falls back to the next fuller one.
GLuint present_program_use(int plain, int finish);
// Uniform locations of the two textured variants (0 full, 1 plain).
struct GlTexUniforms {
    GLint shift, xoff, xhalf, xscale, xcenter, zbias, vram, palette, hd, semipass, semimode, maskset, aniso, bcls;
};
extern GlTexUniforms s_tex_uniforms[2];
// Makes the full (plain 0) or the plain variant current and its locations the s_u* ones.
GLuint tex_program_use(int plain);

// --- surfaces (gl_surfaces.cpp) -----------------------------------------------------------------
GLuint make_tex(GLint internal_format, int w, int h, GLenum format, GLenum type);
int make_fbo(GLuint* fbo, GLuint colour, GLuint depth_stencil);
int hr_alloc_surface(int s, GLuint* tex, GLuint* rb, GLuint* fbo);
// Deletes a surface's framebuffer, colour texture and depth-stencil renderbuffer (zeros skipped)
// and zeroes the names.
void delete_surface(GLuint* tex, GLuint* rb, GLuint* fbo);

// --- drawing (gl_draw.cpp) ----------------------------------------------------------------------
// Drawing state as the GPU last set it.
extern int s_semi_en, s_semi_mode, s_dither_bit;
extern int s_tw_mask_x, s_tw_mask_y, s_tw_off_x, s_tw_off_y;
extern int s_mod_r, s_mod_g, s_mod_b, s_mod_raw;
extern int s_mask_set, s_mask_check;
extern int s_draw_off_x, s_draw_off_y;
// One-shot inputs of the next triangle.
extern int s_pc_valid, s_pq_valid, s_pz_valid, s_projected_uv_valid;
extern float s_pc_x[3], s_pc_y[3], s_pq[3], s_pz[3];
// VRAM authority (switched by the coherence code), render passes and frame generation.
extern int s_cpu_auth_dual, s_hd_native_authority, s_depth24_skip_up, s_pass_active, s_fg_drawing;
extern int s_bcls_on;
extern void* g_wide_cur;
extern int s_wide_suppress, s_ws_ablate;
// The stand-in flat and textured vertex writers share with the precise-geometry code.
extern float s_projected_u[3], s_projected_v[3];

// Flush sites of the batch-site diagnostics.
enum FlushSite : uint32_t {
    kSiteLineKey = 2,
    kSiteLineFull = 3,
    kSiteTriangleKey = 4,
    kSiteTriangleFull = 5,
    kSiteImmediateLine = 6,
    kSiteSetting = 7,
    kSiteMaskBits = 8,
    kSiteDrawArea = 9,
    kSiteFill = 10,
    kSiteCopy = 11,
    kSiteDrawOffset = 12,
    kSiteTexKey = 13,
    kSiteTexFull = 14,
    kSiteTexEnd = 15,
    kSiteTexFlat = 16,
    kSiteUpload = 17,
    kSitePack = 18,
    kSiteReadBack = 19,
    kSiteHdEvict = 20,
    kSitePresent = 21,
    kSiteReadDisplay = 22,
    kSiteDynres = 23,
};
void batch_site_note(int table, uint32_t site);
// Flushes the flat batch, noting the site when it held anything.
void note_and_flush_flat(uint32_t site);
// Both batches, each noted under the site when it held anything.
void flush_batches(uint32_t site);

// Coordinates far outside VRAM are pulled in so that every vertex float is exact enough and no
// sum overflows; primitives the GPU hands over never come near this.
constexpr int64_t kCoordLimit = 1 << 20;
float coord(int64_t v);
int current_semi(void);
int bd_prim_gate(const int* xs, int n, int textured);
void blend_stencil_apply(int semi, int mask_set, int mask_check);
// Binds the full-VRAM surface, viewport and scissor (to the drawing area when asked).
void hr_begin(int scissor);
void depth_apply_ex(int mode, int textured);
void depth_restore_ex(int mode, int textured, int n);
// Blending, stencil, scissor off; no vertex array, program or framebuffer.
void reset_draw_state(void);
void clear_one_shots(void);

// The dual-raster rule: the CPU copy of VRAM is the guest's, and the software rasteriser draws it
// (first) for every draw of the guest's; GL draws only its own surfaces. Drawing that is not the
// guest's (a render pass, a generated frame) leaves the CPU copy alone. Returns true when GL must
// not draw.
void depth24_upload_policy(void);
void flush_cpu_upload(void);
inline bool software_draws_cpu_copy(void)
{
    return s_raster_ok != 1 || s_depth24_skip_up || (!s_pass_active && !s_fg_drawing);
}
template <typename Draw>
bool software_side(Draw draw)
{
    depth24_upload_policy();
    if (software_draws_cpu_copy()) {
        // CPU writes still queued for GL go up as they stand, before this draw changes the copy.
        flush_cpu_upload();
        const int faithful = sw_faithful_authority();
        if (s_hd_native_authority)
            sw_set_faithful_authority(1);
        draw();
        sw_set_faithful_authority(faithful);
    }
    return s_raster_ok != 1;
}

void dither_apply_uniforms(void);
void accurate_apply_uniforms(void);
void flush_flat_batch_impl(void);
// Flushes the flat batch only when it holds lines.
void flush_line_batch(void);
// Draws and empties the textured batch.
void flush_tex_batch(void);
void flush_tex_batch_impl(void);
void gl_draw_reset_state(void);
// Drawing state read by the set-up.
extern int s_dither_mode, s_accurate_blend;
// Scene primitives drawn (flat, textured).
extern uint64_t s_prims_flat, s_prims_tex;

// --- coherence (gl_coherence.cpp) -----------------------------------------------------------------
// Inclusive VRAM rectangle; grown by bounding-box union.
struct GlRect {
    int x0, y0, x1, y1, valid;
};
void rect_grow(GlRect* r, int x0, int y0, int x1, int y1);
// Grows after clamping to VRAM; nothing when the clamped rectangle is empty.
void rect_add(GlRect* r, int x0, int y0, int x1, int y1);
extern int s_gpu_dirty;
extern int s_hd_authority_pending, s_rth_a0_open;
extern GlRect s_cpu_dirty, s_pack_dirty, s_d24_skip_fb;
extern uint64_t s_present_dirty[32];
extern uint64_t s_probe_dirty_marks;
// Presents skipped and drawn; presents that must not be skipped.
extern uint64_t s_probe_skip, s_probe_swap;
extern int s_force_present_remaining;
// 1 in the modes whose GL drawing needs no pack when the CPU side asks (dual raster, HD-native
// authority or the 24-bit skip).
int cpu_copy_authoritative(void);
// Records one coherence event.
void coh_record(int kind, int x0, int y0, int x1, int y1);
// Sets the present-dirty tiles of a VRAM-clamped rectangle and counts one mark.
void present_tiles_mark(int x0, int y0, int x1, int y1);
void present_dirty_rect(int x0, int y0, int x1, int y1, int set);
// A GL-side change of an inclusive rectangle (clamped here): pack-dirty, CPU-dirty unless the CPU
// copy is authoritative, present tiles. The caller records its own event.
void mark_gl_change(int x0, int y0, int x1, int y1);
// A fill's or copy's destination with its wrapped parts: GL may write it otherwise than the
// software rasteriser does (a copy is clipped there), so only a restage makes the two agree.
void mark_gl_drawn_wrapped(int x, int y, int w, int h);
void mark_prim_dirty(const int* xs, const int* ys, int count);
void up_add(int x0, int y0, int x1, int y1);
void up_add_transfer(int x, int y, int w, int h);
void pack_flush(void);
void flush_pack_if_sampling(int px, int py, int depth, int cx, int cy);
void ensure_cpu(void);
void depth24_mark_scanout_band(void);
void coherence_reset(void);
// The backend was bound to a (new) CPU copy: it replaces the GL picture at the next flush.
void coherence_rebind(void);
// Draws one quad of native pixels with the bound blit program and vertex array.
void blit_quad(float x0, float y0, float x1, float y1);
// Two stencil passes of the blit program over the quad: bit 0 follows the source mask bit.
// check: the mask check (pixels with bit 0 set are kept); set: force the mask bit.
void blit_two_passes(GLint stp_pass_loc, float x0, float y0, float x1, float y1, int check, int set);

// --- VRAM operations (gl_vram.cpp) --------------------------------------------------------------
extern int s_stencil_valid;
extern GlRect s_stencil_stale;
void rebuild_mask_stencils(void);
void rebuild_target_stencil(GLuint fbo, int w, int h);
// Returns the number of tiles drawn.
int rebuild_target_stencil_tiled(GLuint fbo, int tw_total, int th_total, int x, int y, int w, int h);
int stage_tex_grow(GLuint tex, int* cur_w, int* cur_h, int want_w, int want_h, const char* label, int* logged);
extern int s_scratch_refused_logged;
void vram_ops_reset(void);

// --- textured drawing (gl_textured.cpp) ------------------------------------------------------------
extern int s_tex_lod, s_twin_batching;
extern GLuint s_selected_bank_tex;
extern int s_selected_bank_live_clut;
void textured_reset(void);
// Deletes the cached replacement and bank textures (the context is about to go).
void textured_release(void);

// --- present path (gl_present.cpp) ------------------------------------------------------------------
// Forgets the present state and the objects of the present path (the context is gone or new).
void present_reset(void);

// --- post effects (gl_postfx.cpp) ------------------------------------------------------------------
// Forgets every GL object of the post effects and the failed flags (the context is gone or new).
void postfx_reset(void);

// --- native-widescreen surfaces (gl_wide.cpp) ------------------------------------------------------
extern int g_wide_w, g_wide_off, g_wide_cur_base;
extern int s_wide_view_enabled, s_wide_view_shift, s_wide_view_pad_left, s_wide_view_pad_right;
extern int s_wide_fast;
extern GLuint s_wide_fbo[4], s_wide_tex[4], s_wide_rb[4];
extern int s_wide_base[4], s_wide_as[4], s_dyn_wide_y0[4], s_dyn_wide_y1[4];
int wide_alloc_surface(int scale, GLuint* tex, GLuint* rb, GLuint* fbo);
GLuint wide_fbo_for(int base);
void wide_free_all(void);
// Forgets the slots without deleting anything (the context is gone).
void wide_reset(void);
int wide_slot_of_fbo(GLuint fbo);
int wide_slot_of_base(int base);
// 1 when batches inside the 4:3 centre may skip the wide surface.
int wide_fast_applies(void);
void wide_target_begin(float x_shift, GLint loc_xoff, GLint loc_xhalf);
// The scissor of a draw on the current wide target: x, y, w, h in native pixels.
void wide_scissor(int out[4]);
void wst_note_draw(GLuint fbo, const float* vertices, int count, int stride, float x_off, float x_scale,
                   float x_centre, int mask_check);
void wst_add(int slot, int x0, int y0, int x1, int y1);
void wst_rebuild(int slot, int allow_centre_skip);
void wide_stencil_ready(void);
// The mask-check rebuild of every wide surface.
void wide_mask_rebuild_all(void);
void wide_blit_center(GLuint fbo, int base);
// Backdrop stretch of a gated batch (scale 1 and centre 0 for none); gl_draw.cpp.
void wide_stretch(int gate, float* scale, float* centre);
// The stretch of one flushed batch's wide pass, counted when it scales (a queued batch's record
// takes the same stretch again without counting).
void batch_wide_stretch(int gate, float* scale, float* centre);
// Batches stretched and primitives drawn since the last present; bdg_present_note publishes and
// restarts them.
extern int s_bdg_applied, s_bdg_prims;
void bdg_present_note(void);
// 1 when the x extent of n vertices (stride floats) lies inside the 4:3 centre of the target.
bool wide_centre_only(const float* v, int n, int stride);

// --- precise geometry (gl_pgxp.cpp) ---------------------------------------------------------------
extern int s_depth_need_clear, s_depth_need_reason, s_depth_used;
// Depth mode of the triangle about to be queued (0 or 1), running the depth clear first when due.
int pgxp_depth_mode(int semi);
// The precise-vertex wish follows the three switches and the bloom mask (s_bcls_on).
void pgxp_recompute_wanted(void);
// 1 when the triangle has precise positions and depths and the bloom mask is on.
int pgxp_bloom_3d(void);
// Seams, depth codes and the log line of a queued flat triangle (three vertices).
void pgxp_finish_flat(GlFlatVertex* v, int depth, int semi);
void pgxp_finish_tex(GlTexVertex* v, int depth, int semi);
// A clear is due (reason 1 drawing area, 2 fill, 4 present) once depth has been used.
void pgxp_depth_event(int reason);
// Queues and draws the depth-clear quad over the drawing area (flat batch, depth mode 2).
void flat_depth_clear_quad(void);
// Queues one textured triangle. colours: three rgb triples in 0..1; limits null to compute them.
void gpu_textured_triangle(const int* xs, const int* ys, const int* us, const int* vs, const float colours[3][3],
                           int page, int clut_x, int clut_y, int raw, int semi, const int* limits);

// --- dynamic resolution (gl_dynres.cpp) ------------------------------------------------------------
extern int s_dyn_on, s_dyn_pending;
// Display state carried by a step record while the render thread applies it: disabled, x, y, w, h.
extern uint8_t s_dyn_rth_disp_valid;
extern int s_dyn_rth_disp[5];
extern uint64_t s_dyn_last_swap_ticks;
// Makes the step programs and the 1x copy; 1 on success.
int dyn_resources(void);
// Set-up: the ceiling when dynamic resolution is wanted and possible, with its log line.
void dyn_setup_at_init(void);
// The context is gone: forget the step objects and the ceiling.
void dyn_forget(void);
// Applies a step on the context owner: 1 applied or nothing to do, 0 deferred or refused.
int dyn_apply(int level);
// Records the step for the render thread; 0 when the caller must apply it itself.
int dyn_record_step(int level);
// The render thread's side of a step record.
void dyn_exec_record(const void* payload);
// Applies a pending level when this thread owns the context (called after every present).
void dyn_after_present(void);
void dyn_ledger_note_swap(uint64_t ticks);
// Blending's waits and blended presents (ticks of the performance counter).
void dyn_ledger_note_idle(uint64_t ticks);
void dyn_ledger_note_blend(uint64_t ticks);

// --- temporal blending (gl_interp.cpp, drawing in gl_present.cpp, the hold in gl_present_hold.cpp) ------
// Blending is on (the render thread is refused while it is).
extern int s_interp_enabled;
// Drops the captures, the schedule, the flip tracker and the render-pass generations; keeps textures.
void interp_reset(void);
// The context is gone: forget blending's objects and captures.
void interp_forget(void);
// Offers a present to blending: 1 when blending took it (captured, or recognised as a repeat).
int interp_capture(GLuint fbo, int x, int y, int w, int h, int linear, int force_4_3, int path, int origin_x,
                   int origin_y, int content_changed);
// Presents every picture due in the guest interval that begins now; returns at its end.
void interp_present_source_interval(void);
// The picture's rectangle in the window at 4:3 or the display aspect (x, y from the bottom left).
void present_window_fit(int fit_4_3, int* x, int* y, int* w, int* h);
// Draws one blend of two textures into the fitted window rectangle, records it and swaps; 0 when
// nothing could be drawn.
int present_blend_draw(GLuint prev, GLuint curr, float alpha, int blend_mode, int force_4_3, int linear, int src_h,
                       int tex_w, int tex_h);
// The hold texture at w x h, and a copy of a native framebuffer's rectangle into it.
void hold_ensure_tex(int w, int h);
void hold_capture_native_fbo(GLuint fbo, int x, int y, int w, int h, int force_4_3, int linear);
void dyn_rescale_rect(GLuint src_tex, int src_x, int src_y, int old_scale, GLuint dst_fbo, int x, int y, int w, int h,
                      int new_scale);

// --- stereo pairs (owned by the render-pass code) ------------------------------------------------
// Two pairs: s_stereo_current selects the published one, the other is filled by the eye passes.
struct StereoPair {
    uint32_t eye_tex[2];  // left, right (RGBA8)
    uint32_t eye_fbo[2];
    int32_t eye_w[2], eye_h[2];
    int32_t rect_x, rect_y, rect_w, rect_h;
    uint32_t eye_mask;
    uint64_t serial;
    uint64_t cycle;
    uint8_t view[20];
};
extern StereoPair s_stereo_pair[2];
extern int s_stereo_current, s_stereo_valid;
// 0 when stereo pairs can be made, 1 without a pipeline, 2 refused.
extern "C" int gl_renderer_stereo_unavailable(void);

// --- saved around a generated frame (gl_wide.cpp, gl_pgxp.cpp) -------------------------------------
// A wide surface's stencil rectangle: x0, y0, x1, y1.
void wst_get(int slot, int out[4]);
void wst_set(int slot, const int in[4]);
struct PgxpDepthTrack {
    float last_avg;
    uint64_t tris, clears, reason[5];
};
void pgxp_depth_track_get(PgxpDepthTrack* out);
void pgxp_depth_track_set(const PgxpDepthTrack* in);
// --- high-resolution window mode (gl_hiw.cpp) -----------------------------------------------------
// A band of whole VRAM columns [x0, x1) over all 512 lines at the output scale.
struct HiwTile {
    int x0, x1;
    GLuint tex, fbo, rb;
};
constexpr int kHiwMaxTiles = 4;
extern HiwTile s_hiw_t[kHiwMaxTiles];
extern int s_hiw_n, s_hiw_last_x0, s_hiw_last_x1, s_hiw_grows, s_hiw_refused_logged;
extern uint64_t s_hq_cmds, s_hq_flushes;
// One queued batch: kind 1 textured, 2 flat; blend is the textured class or the flat semi mode
// (-1 opaque); b3d the bloom flag of the batch.
struct HiwRecord {
    uint8_t kind, mask_set, mask_check, depth, plain;
    int8_t blend, b3d;
    GLuint vram_tex, palette_tex, hd_tex;
    int area[4];
    int64_t first;
    int count;
    // A draw aimed at a native-wide surface (0: the tiles): its target, translation, backdrop
    // stretch and scissor (x, y, w, h in native pixels of the target).
    GLuint wide_fbo;
    float wide_xoff, wide_xscale, wide_xcenter;
    int wide_scissor[4];
};
// The tile covering [first, end), made or merged as needed; null when none can be had.
HiwTile* hiw_ensure(int first, int end);
HiwTile* hiw_alloc_tile(int x0, int x1, unsigned replace);
// The first tile covering [x0, x1), without making one.
const HiwTile* hiw_tile_covering(int x0, int x1);
HiwRecord* hiw_enqueue(int kind, const float* v, int count, int stride);
void hiw_flush_tail(void);
// Hand-offs of the batch flushes: queued for the tiles their drawing area meets.
void hiw_take_flat(const GlFlatVertex* v, int count, int semi, int mask_set, int depth, int b3d);
void hiw_take_tex(const GlTexVertex* v, int count, int cls, int mask_set, int depth, int b3d, GLuint vram,
                  GLuint palette, GLuint hd, int plain);
void hiw_clear_rect(int x, int y, int w, int h, float r, float g, float b);
// One uploaded quad with the bound blit program: mask kind 3 (mixed bits) takes the two passes,
// 1 or 2 (all clear, all set) one pass writing stencil bit 0.
void blit_upload_quad(GLint stp_pass_loc, int mask_kind, float x0, float y0, float x1, float y1);
// Uploaded rectangles (mask kinds as the upload flush found them) and copies, mirrored into the tiles.
void hiw_mirror_upload(const GlRect* list, const int* mask_kinds, int count);
void hiw_mirror_copy(int src_x, int src_y, int dst_x, int dst_y, int w, int h);
void hiw_rebuild_stencils(const GlRect& r);
// Set-up: no tiles, no queue, the refusal messages armed again.
void hiw_setup_reset(void);
// Records waiting in the queue.
int hiw_queued(void);
// Marks a queued record for the current native-wide target with the stretch of its gate.
int hiw_wide_set(HiwRecord* r, int gate);
// The wide pass of a flushed batch handed to the queue: 1 queued; 0 draw it directly; -1 draw it
// directly after the queue was flushed (the batch's program, array and buffer must be set again).
int hiw_wide_take_flat(const GlFlatVertex* v, int count, int semi, int mask_set, int depth, int b3d, int gate,
                       int lines);
int hiw_wide_take_tex(const GlTexVertex* v, int count, int cls, int mask_set, int depth, int b3d, GLuint vram,
                      GLuint palette, GLuint hd, int plain, int gate);
// Test seam: wide queueing forced off (0) or on (1); -1 follows PSX_GL_WIDE_QUEUE.
extern int s_hiw_test_wide_queue;
// Test seam: the record array never grows beyond this many (-1 no limit).
extern int s_hiw_test_queue_cap;
// The textured passes and the flat bloom-mask passes, shared with the queue replay.
void tex_draw_passes_ex(int n, int cls, int mask_set, int mask_check, int marks_stencil, int bloom_flag);
void bloom_passes(GLenum prim, int n, int semi, int mask_set, int mask_check, int b3d);
// A w x h RGBA8 target with a cleared depth-stencil; 1 on success, nothing left behind otherwise.
int alloc_target(int w, int h, GLuint* tex, GLuint* rb, GLuint* fbo);
