// State shared by the OpenGL renderer's modules: the entry points, the internal scale, the
// surfaces, the programs and the drawing state. Everything here is touched only by the thread
// that holds the GL context.
#pragma once

#include <GL/gl.h>
#include <GL/glext.h>

#include <cstdint>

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
    X(PFNGLFRAMEBUFFERRENDERBUFFERPROC, glFramebufferRenderbuffer)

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
extern GLuint pt_target_fbo;
// Test seam: surfaces above this scale fail (-1 never).
extern int s_test_fail_above;

// Surfaces.
extern GLuint s_hr_tex, s_hr_rb, s_hr_fbo, s_scratch_tex, s_scratch_fbo, s_up_tex, s_raw_tex, s_raw_fbo;
extern int s_scratch_w, s_scratch_h;
extern GLuint s_hiw_scratch_tex, s_hiw_scratch_fbo;
extern int s_hiw_scratch_w, s_hiw_scratch_h;
extern GLuint s_present_tex, s_interp_tex[3];

// Programs and vertex arrays.
extern GLuint s_present_prog, s_interp_prog, s_geo_prog, s_tex_prog, s_blit_prog, s_blit_hi_prog,
    s_pack_prog, s_stencil_prog;
extern GLuint s_geo_vao, s_geo_vbo, s_tex_vao, s_tex_vbo, s_blit_vao, s_blit_vbo, s_empty_vao, s_present_vao;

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
GLuint build_program_ex(const char* vs, const char* fs, int dual_source);
int gl_build_present_programs(void);
int gl_build_drawing_programs(void);
void gl_lookup_uniforms(void);
void gl_make_vertex_arrays(void);

// --- surfaces (gl_surfaces.cpp) -----------------------------------------------------------------
GLuint make_tex(GLint internal_format, int w, int h, GLenum format, GLenum type);
int make_fbo(GLuint* fbo, GLuint colour, GLuint depth_stencil);
int hr_alloc_surface(int s, GLuint* tex, GLuint* rb, GLuint* fbo);

// --- drawing (gl_draw.cpp) ----------------------------------------------------------------------
void dither_apply_uniforms(void);
void accurate_apply_uniforms(void);
void flush_flat_batch_impl(void);
// Flushes the flat batch only when it holds lines.
void flush_line_batch(void);
void flush_tex_batch(void);
void gl_draw_reset_state(void);
// Drawing state read by the set-up.
extern int s_dither_mode, s_accurate_blend;
// Scene primitives drawn (flat, textured).
extern uint64_t s_prims_flat, s_prims_tex;
