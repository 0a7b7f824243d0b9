// GL object helpers shared by every renderer module: textures, framebuffers and full-VRAM
// surface sets.
#include <cstdio>

#include "gl_state.h"

// Holds the result of the latest completeness check in make_fbo, so it keeps a failure code until
// another framebuffer is built.
GLenum s_last_fbo_status = GL_FRAMEBUFFER_COMPLETE;
// A negative value turns the test limit off; hr_alloc_surface compares scales with it only from 0
// upwards.
int s_test_fail_above = -1;

namespace {

// Acts on whichever texture is bound. The textures have one level, and GL's default minifying
// filter expects mipmaps, so without this they would be incomplete.
void nearest_clamp(void)
{
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

}  // namespace

GLuint make_tex(GLint internal_format, int w, int h, GLenum format, GLenum type)
{
    GLuint t = 0;
    glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_2D, t);
    nearest_clamp();
    glTexImage2D(GL_TEXTURE_2D, 0, internal_format, w, h, 0, format, type, nullptr);
    return t;
}

// On failure the new name stays in *fbo for the caller to delete. Framebuffer 0 is bound on return
// either way.
int make_fbo(GLuint* fbo, GLuint colour, GLuint depth_stencil)
{
    p_glGenFramebuffers(1, fbo);
    p_glBindFramebuffer(GL_FRAMEBUFFER, *fbo);
    p_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colour, 0);
    if (depth_stencil)
        p_glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depth_stencil);
    s_last_fbo_status = p_glCheckFramebufferStatus(GL_FRAMEBUFFER);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (s_last_fbo_status == GL_FRAMEBUFFER_COMPLETE)
        return 1;
    std::printf("velmora: GL FBO incomplete (0x%X)\n", unsigned(s_last_fbo_status));
    return 0;
}

int alloc_target(int w, int h, GLuint* tex, GLuint* rb, GLuint* fbo)
{
    *tex = *rb = *fbo = 0;
    // Old errors are drained first, so the glGetError checks below report only this allocation.
    gl_drain_errors();
    *tex = make_tex(GL_RGBA8, w, h, GL_RGBA, GL_UNSIGNED_BYTE);
    p_glGenRenderbuffers(1, rb);
    p_glBindRenderbuffer(GL_RENDERBUFFER, *rb);
    p_glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
    bool ok = glGetError() == GL_NO_ERROR && make_fbo(fbo, *tex, *rb);
    if (ok) {
        p_glBindFramebuffer(GL_FRAMEBUFFER, *fbo);
        // glClear obeys the scissor and the stencil write mask, so both are opened up before
        // clearing.
        glDisable(GL_SCISSOR_TEST);
        glStencilMask(0xFF);
        glClearStencil(0);
        glClearDepth(1.0);
        glClear(GL_STENCIL_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
        ok = glGetError() == GL_NO_ERROR;
    }
    if (ok)
        return 1;
    delete_surface(tex, rb, fbo);
    return 0;
}

int hr_alloc_surface(int s, GLuint* tex, GLuint* rb, GLuint* fbo)
{
    *tex = *rb = *fbo = 0;
    // With a limit of 2, scale 2 is still allocated and scale 3 is refused.
    if (s_test_fail_above >= 0 && s > s_test_fail_above)
        return 0;
    return alloc_target(1024 * s, 512 * s, tex, rb, fbo);
}

void delete_surface(GLuint* tex, GLuint* rb, GLuint* fbo)
{
    // Zero names are skipped, so alloc_target can pass a half-built set.
    if (*fbo)
        p_glDeleteFramebuffers(1, fbo);
    if (*tex)
        glDeleteTextures(1, tex);
    if (*rb)
        p_glDeleteRenderbuffers(1, rb);
    *tex = *rb = *fbo = 0;
}

extern "C" void gl_test_fail_surfaces_above(int max_scale) { s_test_fail_above = max_scale; }
