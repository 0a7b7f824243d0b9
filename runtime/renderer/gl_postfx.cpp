// Post effects over the presented picture: the four stages (bloom, the user's chain, two
// anti-aliasing presets), their settings, the window mask built from stencil bit 1 of the source
// surfaces, and the passes run after the present quad.
#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gl_rth.h"
#include "gl_state.h"
#include "psx/postfx.h"

namespace {

// GL objects of one pass.
struct PassGl {
    GLuint prog;
    // Locations are -1 where the program has no such uniform, and run_stage skips those.
    GLint u_rcp, u_size, u_org, u_uv_rect;
    GLint samplers[PFX_MAX_INPUTS];
    GLint uniforms[PFX_MAX_UNIFORMS];
    // Output of a pass that is not the last; the last one draws into the window and leaves these
    // at 0.
    GLuint tex, fbo;
    int w, h;
    // The pass's own scaled-down copy of the window, made only if one of its inputs asks for it.
    GLuint down_tex, down_fbo;
    int dw, dh;
};

// failed is sticky: the stage is not tried again until postfx_reset clears it or, for the user's
// chain, a new path is set.
struct Stage {
    PfxChain chain;
    int loaded, failed;
    PassGl gl[PFX_MAX_PASSES];
};

// Run in index order: 0 is bloom, 1 the user's chain, 2 and 3 the two anti-aliasing presets.
Stage s_pfx[4];

// 0 is off, 1 selects stage 2 and 2 selects stage 3, so at most one of the presets runs.
unsigned s_post_aa = 0;
float s_bloom = 0.0f, s_bloom_thr = 0.55f;
char s_pfx_user_path[PFX_MAX_PATH] = {};
// s_pfx_user_env is 1 when the path came from the environment; gl_renderer_set_post_shader then
// ignores its argument.
int s_pfx_user_env = 0, s_pfx_env_read = 0;
uint64_t s_bloom_passes = 0, s_paa_passes = 0, s_pfx_reused = 0, s_pfx_builds = 0;

// Window mask and its programs.
GLuint s_mask_tex = 0, s_mask_fbo = 0;
// s_mask_ok says that the mask texture holds a finished mask of its current size, which later
// frames may reuse.
int s_mask_w = 0, s_mask_h = 0, s_mask_ok = 0;
GLuint s_mask_prog = 0, s_mask_map_prog = 0;
GLint s_mask_uV = -1, s_map_uS = -1, s_map_uSrc = -1, s_map_uDst = -1;

// The renderbuffer belongs to the source surface and is kept here only to notice when it changes;
// the texture and framebuffer are this unit's own.
struct SurfMask {
    GLuint rb, tex, fbo;
    int w, h;
};
SurfMask s_smask[2];

// Where in a source surface the shown picture lies, in texels of its texture. A note lasts for one
// present.
struct Note {
    int valid;
    GLuint rb;
    int tw, th;
    int x0, y0, x1, y1;
};
Note s_mask_src{}, s_mask_ctr{};
// Left and right edge of the centre picture as fractions of the width, so they can be applied to a
// window of another size.
float s_mask_ctr_x0 = 0.0f, s_mask_ctr_x1 = 0.0f;

GLuint s_post_copy_tex = 0;
int s_post_copy_w = 0, s_post_copy_h = 0;

bool has_context(void) { return s_ctx != nullptr && s_win != nullptr; }

void del_tex(GLuint* t)
{
    // Without a context the name is only forgotten, since no GL call can be made. The other two
    // deleters do the same.
    if (*t && has_context())
        glDeleteTextures(1, t);
    *t = 0;
}
void del_fbo(GLuint* f)
{
    if (*f && has_context())
        p_glDeleteFramebuffers(1, f);
    *f = 0;
}
void del_prog(GLuint* p)
{
    // The entry point itself may be missing, so it is tested before use.
    if (*p && has_context() && p_glDeleteProgram)
        p_glDeleteProgram(*p);
    *p = 0;
}

// Deletes (with a context) or forgets the GL objects of a stage.
void stage_free_gl(Stage& st)
{
    for (PassGl& g : st.gl) {
        del_prog(&g.prog);
        del_tex(&g.tex);
        del_fbo(&g.fbo);
        del_tex(&g.down_tex);
        del_fbo(&g.down_fbo);
        // Also resets sizes and uniform locations, so the next run builds the program and textures
        // afresh.
        g = PassGl{};
    }
}

bool stage_runs(int i)
{
    switch (i) {
    case 0:
        return s_bloom > 0.0f;
    case 1:
        return s_pfx_user_path[0] != 0;
    case 2:
        return s_post_aa == 1;
    default:
        return s_post_aa == 2;
    }
}

int pfx_stage_load(int i)
{
    Stage& st = s_pfx[i];
    // A remembered failure keeps the file from being read and the message from being printed again
    // at each frame.
    if (st.failed)
        return 0;
    if (st.loaded)
        return 1;
    char msg[256] = {};
    int ok = 0;
    if (i == 1)
        ok = pfx_chain_load_file(s_pfx_user_path, &st.chain, msg, sizeof msg);
    else
        ok = pfx_chain_builtin(i == 0 ? "bloom" : (i == 2 ? "fxaa" : "fxaa_hq"), &st.chain, msg, sizeof msg);
    if (!ok) {
        std::printf("velmora: post effect '%s' not loaded: %s\n", i == 1 ? s_pfx_user_path : "built-in", msg);
        st.failed = 1;
        return 0;
    }
    st.loaded = 1;
    if (i == 1)
        std::printf("velmora: post shader '%s' (%d passes%s)\n", s_pfx_user_path, st.chain.pass_count,
                    st.chain.uses_mask ? ", mask" : "");
    return 1;
}

// Whether a chain uses the mask is known only after loading, so a stage not loaded yet counts as
// not using it.
bool stage_uses_mask(int i) { return s_pfx[i].loaded && !s_pfx[i].failed && s_pfx[i].chain.uses_mask; }

void bcls_recompute(void)
{
    // The stencil mark is wanted by bloom in any case, and by the other stages only if they are
    // selected and their chain reads the mask.
    int on = s_bloom > 0.0f;
    if (!on) {
        on = s_pfx_user_path[0] && stage_uses_mask(1);
        if ((s_post_aa == 1 && stage_uses_mask(2)) || (s_post_aa == 2 && stage_uses_mask(3)))
            on = 1;
    }
    // Acts only on a change, so calling this after any setting is cheap and does not flush
    // needlessly.
    if (on != s_bcls_on) {
        // Queued draws take the mark as their 1x draw did.
        hiw_flush_queue();
        s_bcls_on = on;
        // The precise geometry code derives its own flag from s_bcls_on and has to follow.
        pgxp_recompute_wanted();
    }
}

// Compiles one stage without printing the driver's log; 0 on failure.
GLuint compile_quiet(GLenum kind, const char* src)
{
    const GLuint sh = p_glCreateShader(kind);
    p_glShaderSource(sh, 1, &src, nullptr);
    p_glCompileShader(sh);
    GLint ok = 0;
    p_glGetShaderiv(sh, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        p_glDeleteShader(sh);
        return 0;
    }
    return sh;
}

GLuint link_quiet(const char* vs, const char* fs)
{
    const GLuint v = compile_quiet(GL_VERTEX_SHADER, vs);
    // The fragment shader is compiled only if the vertex shader succeeded, so one failed compile
    // leaves at most v to delete.
    const GLuint f = v ? compile_quiet(GL_FRAGMENT_SHADER, fs) : 0;
    if (!v || !f) {
        if (v)
            p_glDeleteShader(v);
        return 0;
    }
    const GLuint prog = p_glCreateProgram();
    p_glAttachShader(prog, v);
    p_glAttachShader(prog, f);
    p_glLinkProgram(prog);
    // GL keeps attached shaders alive as long as the program needs them, so they can be deleted
    // right after linking, whether it worked or not.
    p_glDeleteShader(v);
    p_glDeleteShader(f);
    GLint ok = 0;
    p_glGetProgramiv(prog, GL_LINK_STATUS, &ok);
    if (ok)
        return prog;
    if (p_glDeleteProgram)
        p_glDeleteProgram(prog);
    return 0;
}

bool build_pass(const PfxPass& p, PassGl& g)
{
    // The chain's text gets a fixed prelude with the version, the shared uniforms and one sampler
    // per input. The body must therefore not declare these itself, and finds its inputs under the
    // names the chain gives them.
    std::string fs = "#version 330\nin vec2 v_uv; out vec4 o;\nuniform vec2 u_rcp; uniform vec2 u_size; uniform ivec2 u_org;\n";
    for (int k = 0; k < p.input_count; ++k)
        fs += std::string("uniform sampler2D ") + p.inputs[k].name + ";\n";
    fs += p.shader ? p.shader : "";
    // Counts attempts, including those that fail to compile.
    ++s_pfx_builds;
    g.prog = link_quiet(gl_screen_uv_vs(), fs.c_str());
    if (!g.prog)
        return false;
    g.u_rcp = p_glGetUniformLocation(g.prog, "u_rcp");
    g.u_size = p_glGetUniformLocation(g.prog, "u_size");
    g.u_org = p_glGetUniformLocation(g.prog, "u_org");
    g.u_uv_rect = p_glGetUniformLocation(g.prog, "u_uv_rect");
    // Slots past the pass's own inputs get -1, so no location is left from an earlier program.
    for (int k = 0; k < PFX_MAX_INPUTS; ++k)
        g.samplers[k] = k < p.input_count ? p_glGetUniformLocation(g.prog, p.inputs[k].name) : -1;
    for (int k = 0; k < PFX_MAX_UNIFORMS; ++k)
        g.uniforms[k] = k < p.uniform_count ? p_glGetUniformLocation(g.prog, p.uniforms[k].name) : -1;
    return true;
}

// Creates (name 0) or re-binds a texture and (re)allocates its storage.
void pfx_tex_alloc(GLuint* tex, int w, int h, int format, int nearest)
{
    // A negative format means a single 8-bit channel, used for the masks; 1 is half float and the
    // rest 8-bit RGBA. The new contents are undefined, and the texture stays bound on the active
    // unit.
    if (!*tex)
        glGenTextures(1, tex);
    glBindTexture(GL_TEXTURE_2D, *tex);
    if (format < 0)
        glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, w, h, 0, GL_RED, GL_UNSIGNED_BYTE, nullptr);
    else if (format == 1)
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA16F, w, h, 0, GL_RGBA, GL_HALF_FLOAT, nullptr);
    else
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    const GLint f = nearest ? GL_NEAREST : GL_LINEAR;
    // Only level 0 exists. The default minifying filter expects mipmaps and would leave the
    // texture incomplete, so one without them is set.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, f);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, f);
}

// A framebuffer with one colour texture (and optionally a depth-stencil renderbuffer).
void fbo_attach(GLuint* fbo, GLuint tex, GLuint rb)
{
    if (!*fbo)
        p_glGenFramebuffers(1, fbo);
    p_glBindFramebuffer(GL_FRAMEBUFFER, *fbo);
    p_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
    // With rb 0 this detaches any depth-stencil buffer. The framebuffer stays bound on return.
    p_glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, rb);
}

void draw_triangle(void)
{
    // A core profile draws nothing without a bound vertex array.
    p_glBindVertexArray(s_present_vao);
    gl_draw_arrays(GL_TRIANGLES, 0, 3);
}

// --- mask ------------------------------------------------------------------------------------------

constexpr const char* kMaskFs = R"(#version 330 core
uniform float u_v;
out vec4 o;
void main() { o = vec4(u_v); }
)";

// Scales a window pixel back to a source texel and turns the picture over, as window rows count
// from the bottom. With source 0 to 480 and height 960, the top row at 959.5 gives 0.5 * 480 / 960
// = 0.25, so row 0. Texels are fetched unfiltered, so the mask stays 0 or 1.
constexpr const char* kMaskMapFs = R"(#version 330 core
uniform sampler2D u_s;
uniform ivec4 u_src;
uniform ivec4 u_dst;  // x, width, height
out vec4 o;
void main() {
    vec2 f = gl_FragCoord.xy;
    int sx = u_src.x + int(floor((f.x - float(u_dst.x)) * float(u_src.z - u_src.x) / float(u_dst.y)));
    int sy = u_src.y + int(floor((float(u_dst.z) - f.y) * float(u_src.w - u_src.y) / float(u_dst.z)));
    o = vec4(texelFetch(u_s, ivec2(sx, sy), 0).r);
}
)";

bool mask_programs(void)
{
    if (s_mask_prog && s_mask_map_prog)
        return true;
    s_mask_prog = link_quiet(gl_screen_vs(), kMaskFs);
    s_mask_map_prog = link_quiet(gl_screen_vs(), kMaskMapFs);
    if (!s_mask_prog || !s_mask_map_prog) {
        // The two programs exist together or not at all, so the early return above needs no
        // further state.
        del_prog(&s_mask_prog);
        del_prog(&s_mask_map_prog);
        return false;
    }
    s_mask_uV = p_glGetUniformLocation(s_mask_prog, "u_v");
    s_map_uS = p_glGetUniformLocation(s_mask_map_prog, "u_s");
    s_map_uSrc = p_glGetUniformLocation(s_mask_map_prog, "u_src");
    s_map_uDst = p_glGetUniformLocation(s_mask_map_prog, "u_dst");
    return true;
}

// Record i holds 1 exactly where the surface's stencil bit 1 is set, inside the noted rectangle.
void pfx_surf_mask(int i, GLuint rb, int tw, int th, const Note& n)
{
    SurfMask& m = s_smask[i];
    // Attachments are rebuilt only when the surface has another stencil buffer or size; otherwise
    // the same texture is redrawn.
    if (m.rb != rb || m.w != tw || m.h != th || !m.tex) {
        pfx_tex_alloc(&m.tex, tw, th, -1, 1);
        fbo_attach(&m.fbo, m.tex, rb);
        m.rb = rb;
        m.w = tw;
        m.h = th;
    }
    p_glBindFramebuffer(GL_FRAMEBUFFER, m.fbo);
    // The viewport confines both draws to the noted rectangle. A negative size would be a GL
    // error, hence the lower bound of 0.
    glViewport(n.x0, n.y0, std::max(n.x1 - n.x0, 0), std::max(n.y1 - n.y0, 0));
    p_glUseProgram(s_mask_prog);
    // The first draw, without a stencil test, writes 0 over the rectangle; the second writes 1
    // where the mark is set. Without the first, marks from the previous frame would remain.
    p_glUniform1f(s_mask_uV, 0.0f);
    draw_triangle();
    glEnable(GL_STENCIL_TEST);
    // The stencil buffer is the surface's own and is only read here, so writes are masked off.
    glStencilMask(0);
    // Compares bit 1 alone: a stencil value of 3 passes, because 3 & 2 is 2, and a value of 1 does
    // not.
    glStencilFunc(GL_EQUAL, 2, 2);
    glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
    p_glUniform1f(s_mask_uV, 1.0f);
    draw_triangle();
    // Left at 0, the mask would silently block later stencil writes and clears.
    glStencilMask(0xFF);
    glDisable(GL_STENCIL_TEST);
}

// Draws surface mask i into columns dx to dx + dw of the window mask, over its full height dh.
void map_mask(int i, const Note& n, int dx, int dw, int dh)
{
    p_glBindFramebuffer(GL_FRAMEBUFFER, s_mask_fbo);
    glViewport(dx, 0, dw, dh);
    p_glUseProgram(s_mask_map_prog);
    p_glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, s_smask[i].tex);
    p_glUniform1i(s_map_uS, 0);
    p_glUniform4i(s_map_uSrc, n.x0, n.y0, n.x1, n.y1);
    p_glUniform4i(s_map_uDst, dx, dw, dh, 0);
    draw_triangle();
}

// Builds the window mask at the visible size; 1 when a mask can be used.
int window_mask(int mask_allowed, int vw, int vh)
{
    if (!mask_programs())
        return 0;
    // New storage has undefined contents, so a change of size also withdraws the old mask.
    if (!s_mask_tex || s_mask_w != vw || s_mask_h != vh) {
        pfx_tex_alloc(&s_mask_tex, vw, vh, -1, 1);
        fbo_attach(&s_mask_fbo, s_mask_tex, 0);
        s_mask_w = vw;
        s_mask_h = vh;
        s_mask_ok = 0;
    }
    if (mask_allowed && s_mask_src.valid) {
        pfx_surf_mask(0, s_mask_src.rb, s_mask_src.tw, s_mask_src.th, s_mask_src);
        if (s_mask_ctr.valid)
            pfx_surf_mask(1, s_mask_ctr.rb, s_mask_ctr.tw, s_mask_ctr.th, s_mask_ctr);
        // The source covers the whole window first and the centre picture then overwrites its own
        // columns; the reverse order would lose the centre.
        map_mask(0, s_mask_src, 0, vw, vh);
        if (s_mask_ctr.valid) {
            // Fractions 0.125 and 0.875 of a window 1280 wide give columns 160 to 1120.
            const int x0 = int(std::lround(double(s_mask_ctr_x0) * vw));
            const int x1 = int(std::lround(double(s_mask_ctr_x1) * vw));
            if (x1 > x0)
                map_mask(1, s_mask_ctr, x0, x1 - x0, vh);
        }
        s_mask_ok = 1;
    }
    // When nothing could be built this time, the previous mask of the same size still serves.
    return s_mask_ok;
}

void forget_notes(void)
{
    s_mask_src = Note{};
    s_mask_ctr = Note{};
}

// Fills a note from a framebuffer and a rectangle given in units of the extent. On failure n is
// left as it was, so callers empty it beforehand.
bool note_into(Note* n, GLuint fbo, GLuint tex, float ew, float eh, unsigned x, unsigned y, unsigned w, unsigned h)
{
    if (!(ew > 0.0f) || !(eh > 0.0f) || !fbo || !tex || !s_bcls_on || !has_context())
        return false;
    GLuint rb = 0;
    // The stencil buffer is found through the framebuffer: the main high-resolution surface or one
    // of the wide ones. Any other framebuffer has no mark to read and gets no note.
    if (fbo == s_hr_fbo)
        rb = s_hr_rb;
    else if (const int slot = wide_slot_of_fbo(fbo); slot >= 0)
        rb = s_wide_rb[slot];
    if (!rb)
        return false;
    // The caller's texture binding is saved and put back, as the size query has to bind the
    // texture.
    GLint prev = 0, tw = 0, th = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &prev);
    glBindTexture(GL_TEXTURE_2D, tex);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &tw);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &th);
    glBindTexture(GL_TEXTURE_2D, GLuint(prev));
    if (tw <= 0 || th <= 0)
        return false;
    // Turns extent units into texels, kept within the texture: 160 of an extent of 320 in a
    // texture 1280 wide is texel 640.
    const auto at = [](double v, int t, float e) {
        return int(std::clamp(std::lround(v * t / double(e)), 0L, long(t)));
    };
    n->rb = rb;
    n->tw = tw;
    n->th = th;
    n->x0 = at(x, tw, ew);
    n->y0 = at(y, th, eh);
    // The sum is formed in double, so two large unsigned values cannot wrap.
    n->x1 = at(double(x) + w, tw, ew);
    n->y1 = at(double(y) + h, th, eh);
    n->valid = 1;
    return true;
}

}  // namespace

// Forgets the GL names without deleting anything, which suits a context that no longer exists.
// Loaded chains are kept, so only programs and textures are built again, and failed stages get
// another try.
void postfx_reset(void)
{
    for (Stage& st : s_pfx) {
        for (PassGl& g : st.gl)
            g = PassGl{};
        st.failed = 0;
    }
    s_mask_tex = s_mask_fbo = 0;
    s_mask_w = s_mask_h = s_mask_ok = 0;
    s_mask_prog = s_mask_map_prog = 0;
    for (SurfMask& m : s_smask)
        m = SurfMask{};
    forget_notes();
    s_post_copy_tex = 0;
    s_post_copy_w = s_post_copy_h = 0;
}

// --- settings --------------------------------------------------------------------------------------

extern "C" int gl_renderer_set_post_aa(unsigned mode)
{
    gl_rth_acquire("post_aa");
    // An unknown mode switches anti-aliasing off rather than picking the nearest.
    s_post_aa = mode < 3 ? mode : 0;
    return 1;
}

extern "C" unsigned gl_renderer_post_aa(void) { return s_post_aa; }
extern "C" uint64_t gl_renderer_post_aa_passes(void)
{
    gl_rth_acquire("post_aa_stats");
    return s_paa_passes;
}
extern "C" double gl_renderer_post_aa_gpu_us(void) { return 0.0; }

namespace {

void apply_bloom(float strength)
{
    s_bloom = strength >= 0.0f ? std::min(strength, 2.0f) : 0.0f;  // NaN fails the test: 0
    // Going to or from zero changes whether the stencil mark is needed.
    bcls_recompute();
}

}  // namespace

extern "C" int gl_renderer_set_bloom(float strength)
{
    gl_rth_acquire("set_bloom");
    // A non-empty environment variable overrides the caller each time. Text that is not a number
    // reads as 0 and turns bloom off.
    if (const char* v = std::getenv("PSX_BLOOM"); v && *v)
        strength = std::strtof(v, nullptr);
    apply_bloom(strength);
    return 1;
}

extern "C" float gl_renderer_get_bloom(void) { return s_bloom; }

extern "C" int gl_renderer_bloom_debug(float strength, float threshold, int /*unused*/, GlBloomDebug* out)
{
    gl_rth_acquire("bloom_debug");
    // A strength outside 0 to 2, such as -1, leaves the setting alone, so a caller can just read
    // the state.
    if (strength >= 0.0f && strength <= 2.0f)
        apply_bloom(strength);
    if (threshold > 0.0f)
        s_bloom_thr = threshold;
    if (out) {
        *out = GlBloomDebug{};
        out->strength = s_bloom;
        out->threshold = s_bloom_thr;
        out->passes = s_bloom_passes;
        out->reused = s_pfx_reused;
    }
    return 1;
}

extern "C" int gl_renderer_set_post_shader(const char* path)
{
    gl_rth_acquire("post_shader");
    // The environment is consulted once, at the first call. A variable that is set but empty also
    // counts, and then fixes the user's chain to off.
    if (!s_pfx_env_read) {
        s_pfx_env_read = 1;
        if (const char* v = std::getenv("PSX_POST_SHADER"); v && std::strlen(v) < sizeof s_pfx_user_path) {
            std::snprintf(s_pfx_user_path, sizeof s_pfx_user_path, "%s", v);
            s_pfx_user_env = 1;
        } else if (v) {
            std::printf("velmora: post effect path too long; ignored\n");
        }
    }
    Stage& st = s_pfx[1];
    if (!s_pfx_user_env) {
        // GL objects, chain and flags are dropped together, even for an unchanged path, so setting
        // the same path again reloads the file from disk.
        stage_free_gl(st);
        pfx_chain_free(&st.chain);
        st.loaded = st.failed = 0;
        if (!path)
            path = "";
        if (std::strlen(path) >= sizeof s_pfx_user_path) {
            // A cut path would name another file.
            std::printf("velmora: post effect path too long; ignored\n");
            path = "";
        }
        std::snprintf(s_pfx_user_path, sizeof s_pfx_user_path, "%s", path);
    }
    // Loaded now rather than at the next present, because bcls_recompute has to know whether the
    // chain reads the mask.
    if (s_pfx_user_path[0])
        pfx_stage_load(1);
    bcls_recompute();
    return 1;
}

extern "C" int gl_renderer_post_shader_loaded(void)
{
    gl_rth_acquire("post_shader");
    return s_pfx[1].loaded && !s_pfx[1].failed;
}

extern "C" int postfx_configured(void)
{
    // A stage that is switched on but not loaded yet counts as configured; only a known failure
    // rules it out.
    for (int i = 0; i < 4; ++i)
        if (stage_runs(i) && !s_pfx[i].failed)
            return 1;
    return 0;
}

// --- notes -----------------------------------------------------------------------------------------

extern "C" void postfx_note_source(unsigned fbo, unsigned tex, float extent_w, float extent_h, unsigned x, unsigned y,
                                   unsigned w, unsigned h)
{
    // Drops the centre note as well, so the source has to be noted first and the centre after it.
    forget_notes();
    note_into(&s_mask_src, fbo, tex, extent_w, extent_h, x, y, w, h);
}

extern "C" void postfx_note_center(unsigned fbo, unsigned tex, float extent_w, float extent_h, unsigned x, unsigned y,
                                   unsigned w, unsigned h, unsigned centre_x, unsigned width)
{
    s_mask_ctr = Note{};
    if (width == 0)
        return;
    if (note_into(&s_mask_ctr, fbo, tex, extent_w, extent_h, x, y, w, h)) {
        // A centre starting at 160 with w 960 in a width of 1280 gives 0.125 and 0.875.
        s_mask_ctr_x0 = float(centre_x) / float(width);
        s_mask_ctr_x1 = float(double(centre_x) + w) / float(width);
    }
}

// --- present ---------------------------------------------------------------------------------------

namespace {

struct SavedState {
    GLboolean blend, depth, scissor, stencil;
    GLint viewport[4];
};

SavedState save_state(void)
{
    SavedState s{};
    s.blend = glIsEnabled(GL_BLEND);
    s.depth = glIsEnabled(GL_DEPTH_TEST);
    s.scissor = glIsEnabled(GL_SCISSOR_TEST);
    s.stencil = glIsEnabled(GL_STENCIL_TEST);
    glGetIntegerv(GL_VIEWPORT, s.viewport);
    // The passes cover their whole target and expect these four tests to be off. run_stage turns
    // blending on only around a pass that asks for it.
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_STENCIL_TEST);
    return s;
}

void restore_state(const SavedState& s)
{
    const auto set = [](GLenum cap, GLboolean on) { on ? glEnable(cap) : glDisable(cap); };
    set(GL_BLEND, s.blend);
    set(GL_DEPTH_TEST, s.depth);
    set(GL_SCISSOR_TEST, s.scissor);
    set(GL_STENCIL_TEST, s.stencil);
    glViewport(s.viewport[0], s.viewport[1], s.viewport[2], s.viewport[3]);
}

// Copies the visible rectangle of the window into the "source" texture.
void copy_source(int x, int y, int w, int h)
{
    p_glActiveTexture(GL_TEXTURE0);
    // The texture is reallocated only when the visible size changes.
    if (!s_post_copy_tex || s_post_copy_w != w || s_post_copy_h != h) {
        pfx_tex_alloc(&s_post_copy_tex, w, h, 0, 0);
        s_post_copy_w = w;
        s_post_copy_h = h;
    }
    // Framebuffer 0 is the window, so the copy holds what earlier stages have already drawn.
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glBindTexture(GL_TEXTURE_2D, s_post_copy_tex);
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, x, y, w, h);
}

// The visible rectangle scaled down into the pass's own copy.
void copy_source_down(PassGl& g, int x, int y, int w, int h, int ow, int oh)
{
    p_glActiveTexture(GL_TEXTURE0);
    if (!g.down_tex || g.dw != ow || g.dh != oh) {
        pfx_tex_alloc(&g.down_tex, ow, oh, 0, 0);
        fbo_attach(&g.down_fbo, g.down_tex, 0);
        g.dw = ow;
        g.dh = oh;
    }
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, g.down_fbo);
    // The blit scales while it copies, with linear filtering, so the pass reads a picture of its
    // own output size. Each pass has its own copy because the sizes can differ.
    p_glBlitFramebuffer(x, y, x + w, y + h, 0, 0, ow, oh, GL_COLOR_BUFFER_BIT, GL_LINEAR);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void set_uniform(GLint loc, const PfxUniform& u)
{
    // The program does not use this uniform, so there is nothing to set.
    if (loc < 0)
        return;
    switch (u.count) {
    case 1:
        p_glUniform1f(loc, u.values[0]);
        break;
    case 2:
        p_glUniform2f(loc, u.values[0], u.values[1]);
        break;
    case 3:
        p_glUniform3f(loc, u.values[0], u.values[1], u.values[2]);
        break;
    default:
        p_glUniform4f(loc, u.values[0], u.values[1], u.values[2], u.values[3]);
        break;
    }
}

// Runs one stage's passes; false when a pass did not build (the stage is now off).
bool run_stage(int si, int real_frame, int vx, int vy, int vw, int vh)
{
    Stage& st = s_pfx[si];
    PfxChain& c = st.chain;
    // The window is copied at most once per stage. That is enough because only the last pass draws
    // into it, and the next stage starts over with a fresh copy.
    bool copied = false;
    for (int i = 0; i < c.pass_count; ++i) {
        const PfxPass& p = c.passes[i];
        PassGl& g = st.gl[i];
        // Programs are built at first use, so selecting an effect costs nothing until a frame
        // needs it.
        if (!g.prog && !build_pass(p, g)) {
            std::printf("velmora: post effect '%s' pass '%s' did not compile; effect off\n", c.name, p.name);
            st.failed = 1;
            // With the stage off its mask may no longer be needed, so the stencil mark is decided
            // again.
            bcls_recompute();
            return false;
        }
        const bool last = i == c.pass_count - 1;
        int ow = vw, oh = vh;
        if (!last) {
            // Intermediate passes run at a fraction of the visible size, rounded down but at least
            // 1: scale 0.25 of 1282 gives 320.
            ow = std::max(1, int(p.scale * float(vw)));
            oh = std::max(1, int(p.scale * float(vh)));
            // On a frame that is not real, a pass flagged as generated keeps its previous output
            // if the size still matches. Later passes then read the old texture.
            if (!real_frame && p.generated && g.tex && g.w == ow && g.h == oh) {
                ++s_pfx_reused;
                continue;
            }
        }
        // The copies come before the inputs are bound, since making them changes the framebuffer
        // and the texture on unit 0.
        for (int k = 0; k < p.input_count; ++k) {
            const int src = p.inputs[k].source;
            if (src == PFX_SRC_SOURCE && !copied) {
                copy_source(vx, vy, vw, vh);
                copied = true;
            } else if (src == PFX_SRC_SOURCE_DOWN) {
                copy_source_down(g, vx, vy, vw, vh, ow, oh);
            }
        }
        if (!last && (!g.tex || g.w != ow || g.h != oh)) {
            p_glActiveTexture(GL_TEXTURE0);
            // Allocation binds the new texture to unit 0, so this too must precede the binding of
            // the inputs.
            pfx_tex_alloc(&g.tex, ow, oh, p.format, p.filter);
            fbo_attach(&g.fbo, g.tex, 0);
            g.w = ow;
            g.h = oh;
        }
        for (int k = 0; k < p.input_count; ++k) {
            // A source is the window copy, the scaled copy, the mask, or the index of a pass in
            // this chain. Anything else binds texture 0.
            const int src = p.inputs[k].source;
            GLuint t = 0;
            if (src == PFX_SRC_SOURCE)
                t = s_post_copy_tex;
            else if (src == PFX_SRC_SOURCE_DOWN)
                t = g.down_tex;
            else if (src == PFX_SRC_MASK)
                t = s_mask_tex;
            else if (src >= 0 && src < c.pass_count)
                t = st.gl[src].tex;
            p_glActiveTexture(GLenum(GL_TEXTURE0 + k));
            glBindTexture(GL_TEXTURE_2D, t);
        }
        p_glActiveTexture(GL_TEXTURE0);
        if (last) {
            p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
            glViewport(vx, vy, vw, vh);
        } else {
            p_glBindFramebuffer(GL_FRAMEBUFFER, g.fbo);
            glViewport(0, 0, ow, oh);
        }
        p_glUseProgram(g.prog);
        for (int k = 0; k < p.input_count; ++k)
            if (g.samplers[k] >= 0)
                p_glUniform1i(g.samplers[k], k);
        if (g.u_rcp >= 0)
            p_glUniform2f(g.u_rcp, 1.0f / float(ow), 1.0f / float(oh));
        if (g.u_size >= 0)
            p_glUniform2f(g.u_size, float(ow), float(oh));
        // Fragment coordinates count from the window's corner, so the last pass is given the
        // offset of the visible rectangle; other passes start at 0.
        if (g.u_org >= 0)
            p_glUniform2i(g.u_org, last ? vx : 0, last ? vy : 0);
        if (g.u_uv_rect >= 0)
            p_glUniform4f(g.u_uv_rect, 0.0f, 1.0f, 1.0f, 0.0f);
        for (int k = 0; k < p.uniform_count; ++k)
            set_uniform(g.uniforms[k], p.uniforms[k]);
        if (p.blend) {
            glEnable(GL_BLEND);
            p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
            // Screen blending: the result is src + dst * (1 - src), so 0.5 over 0.5 gives 0.75 and
            // never exceeds 1 for inputs up to 1. The window's alpha is kept.
            p_glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_COLOR, GL_ZERO, GL_ONE);
        }
        draw_triangle();
        // Off again before the next pass, which may have to overwrite its target.
        glDisable(GL_BLEND);
    }
    return true;
}

void unbind_stage(void)
{
    // Counts down so that unit 0 is the active one at the end.
    for (int k = 3; k >= 0; --k) {
        p_glActiveTexture(GLenum(GL_TEXTURE0 + k));
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    p_glBindVertexArray(0);
    p_glUseProgram(0);
}

}  // namespace

// Runs the active stages in order over the picture already in the window, each reading the result
// of the one before. The source notes are used up on each way out, so a stale note cannot reach
// the next present.
extern "C" int postfx_present(int mask_allowed, int real_frame, int x, int y, int w, int h)
{
    if (!has_context() || s_raster_ok != 1) {
        forget_notes();
        return 0;
    }
    int W = 0, H = 0;
    SDL_GetWindowSizeInPixels(s_win, &W, &H);
    const int vx = std::max(x, 0), vy = std::max(y, 0);
    // Cuts the rectangle to the window, in 64 bits so the sums cannot overflow. With x = -10, w =
    // 1300 and a window 1280 wide, the left edge becomes 0 and the width min(1290, 1280) = 1280.
    const int vw = int(std::min<int64_t>(int64_t(w) + std::min(x, 0), int64_t(W) - vx));
    const int vh = int(std::min<int64_t>(int64_t(h) + std::min(y, 0), int64_t(H) - vy));
    // Anything narrower or lower than 8 pixels is left without effects.
    if (vw <= 7 || vh <= 7) {
        forget_notes();
        return 0;
    }
    const SavedState saved = save_state();
    // The mask is built when the first stage needs it and then shared by the later ones in this
    // present.
    int mask = -1;  // not built yet
    for (int si = 0; si < 4; ++si) {
        // Anti-aliasing is limited to real frames. Loading comes last in the test, so a stage that
        // is not due does not touch its file.
        if (!stage_runs(si) || (!real_frame && si >= 2) || !pfx_stage_load(si))
            continue;
        Stage& st = s_pfx[si];
        if (st.chain.uses_mask) {
            if (mask < 0)
                mask = window_mask(mask_allowed && real_frame, vw, vh);
            // Without a mask a chain that reads one is skipped, not marked as failed, and gets
            // another chance at the next present.
            if (!mask)
                continue;
        }
        if (si == 0) {
            // Written at each present, so a changed strength or threshold takes effect without
            // rebuilding the chain.
            const float strength = s_bloom, thr = s_bloom_thr;
            pfx_chain_set_uniform(&st.chain, "u_strength", 1, &strength);
            pfx_chain_set_uniform(&st.chain, "u_thr", 1, &thr);
        }
        const bool ok = run_stage(si, real_frame, vx, vy, vw, vh);
        unbind_stage();
        // A stage that failed to build is not counted, and the following stages still run.
        if (!ok)
            continue;
        if (si == 0)
            ++s_bloom_passes;
        else if (si >= 2)
            ++s_paa_passes;
    }
    forget_notes();
    // Only the tests and the viewport go back to their former values; the framebuffer and active
    // unit are set to the window and unit 0.
    restore_state(saved);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    p_glActiveTexture(GL_TEXTURE0);
    return 0;
}
