// GL entry points: loaded once per context through SDL, with the framebuffer-bind redirect that
// sends window-bound drawing to the present thread's slot.
#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

#include "gl_rth.h"
#include "gl_state.h"
#include "psx/gl_renderer_test.h"

#define GL_DEFINE_ENTRY_POINT(type, name) type p_##name = nullptr;
GL_REQUIRED_ENTRY_POINTS(GL_DEFINE_ENTRY_POINT)
GL_OPTIONAL_ENTRY_POINTS(GL_DEFINE_ENTRY_POINT)
#undef GL_DEFINE_ENTRY_POINT
PFNGLBINDFRAMEBUFFERPROC p_glBindFramebuffer_raw = nullptr;

// Bit 0 is the one tested here. While it is set, gl_bind_fb_redirect turns a bind of framebuffer 0
// into a bind of pt_target_fbo().
uint8_t s_pt_on = 0;

namespace {

// Name that load_one resolves to null whatever the driver offers; while empty, nothing is hidden.
std::string s_hidden_entry_point;
std::atomic<uint64_t> s_draw_calls{0};

template <typename T>
void load_one(T* slot, const char* name)
{
    if (!s_hidden_entry_point.empty() && s_hidden_entry_point == name) {
        *slot = nullptr;
        return;
    }
    *slot = reinterpret_cast<T>(SDL_GL_GetProcAddress(name));
}

}  // namespace

// The target passes through unchanged, so read binds of framebuffer 0 are redirected as well as
// draw binds. Nonzero names are untouched.
void APIENTRY gl_bind_fb_redirect(GLenum target, GLuint framebuffer)
{
    if (framebuffer == 0 && (s_pt_on & 1))
        framebuffer = pt_target_fbo();
    p_glBindFramebuffer_raw(target, framebuffer);
}

int gl_load_entry_points(void)
{
#define GL_LOAD_ENTRY_POINT(type, name) load_one(&p_##name, #name);
    GL_REQUIRED_ENTRY_POINTS(GL_LOAD_ENTRY_POINT)
    GL_OPTIONAL_ENTRY_POINTS(GL_LOAD_ENTRY_POINT)
#undef GL_LOAD_ENTRY_POINT
    if (p_glBindFramebuffer && p_glBindFramebuffer != gl_bind_fb_redirect) {
        // The loaded pointer is saved before it is replaced, because the redirect calls through
        // the raw one. The comparison above keeps the redirect from becoming its own raw target,
        // which would recurse without end.
        p_glBindFramebuffer_raw = p_glBindFramebuffer;
        p_glBindFramebuffer = gl_bind_fb_redirect;
    }
    // Checked after the redirect is installed. Optional entry points may stay null without
    // changing the result.
    int ok = 1;
#define GL_REQUIRE_ENTRY_POINT(type, name) ok &= p_##name != nullptr;
    GL_REQUIRED_ENTRY_POINTS(GL_REQUIRE_ENTRY_POINT)
#undef GL_REQUIRE_ENTRY_POINT
    return ok;
}

void gl_clear_entry_points(void)
{
#define GL_CLEAR_ENTRY_POINT(type, name) p_##name = nullptr;
    GL_REQUIRED_ENTRY_POINTS(GL_CLEAR_ENTRY_POINT)
    GL_OPTIONAL_ENTRY_POINTS(GL_CLEAR_ENTRY_POINT)
#undef GL_CLEAR_ENTRY_POINT
    p_glBindFramebuffer_raw = nullptr;
}

// While this is 1, gl_stencil_note_draw returns before it queries any GL state.
int s_stencil_marked = 1;

void gl_stencil_note_draw(void)
{
    if (s_stencil_marked || !glIsEnabled(GL_STENCIL_TEST))
        return;
    const auto get = [](GLenum name) {
        GLint v = 0;
        glGetIntegerv(name, &v);
        return v;
    };
    const GLenum faces[2][5] = {
        {GL_STENCIL_WRITEMASK, GL_STENCIL_REF, GL_STENCIL_FAIL, GL_STENCIL_PASS_DEPTH_FAIL, GL_STENCIL_PASS_DEPTH_PASS},
        {GL_STENCIL_BACK_WRITEMASK, GL_STENCIL_BACK_REF, GL_STENCIL_BACK_FAIL, GL_STENCIL_BACK_PASS_DEPTH_FAIL,
         GL_STENCIL_BACK_PASS_DEPTH_PASS}};
    for (const auto& face : faces) {
        // Example: writemask 0x80 with reference 0x7F shares no bit, so GL_REPLACE still writes 0.
        const GLint writemask = get(face[0]) & 0xFF, ref = get(face[1]);
        if (!writemask)
            continue;
        for (int k = 2; k < 5; ++k) {
            const GLint op = get(face[k]);
            // From 0: keep, zero and a clamped decrement stay 0, a replacement by a reference
            // whose written bits are 0 too.
            const bool stays_zero = op == GL_KEEP || op == GL_ZERO || op == GL_DECR ||
                                    (op == GL_REPLACE && (ref & writemask) == 0);
            // One operation that could leave a nonzero value is enough, whether or not a fragment
            // takes that path. GL_DECR_WRAP counts too, since it wraps 0 to the maximum.
            if (!stays_zero) {
                s_stencil_marked = 1;
                return;
            }
        }
    }
}

void gl_draw_arrays(GLenum mode, GLint first, GLsizei count)
{
    if (count <= 0)
        return;
    s_draw_calls.fetch_add(1, std::memory_order_relaxed);
    // Must run with the state of this very draw, since it reads the stencil settings back from GL.
    gl_stencil_note_draw();
    glDrawArrays(mode, first, count);
}

// A fresh store per batch costs the driver an allocation, a clear and a release of the old one.
void gl_stream_vertices(GLsizeiptr* cap, GLsizeiptr bytes, const void* data)
{
    if (bytes <= 0)
        return;
    if (bytes > *cap) {
        // With a capacity of 1000, a batch of 1200 bytes grows the store to 2000 and one of 5000
        // to 5000.
        const GLsizeiptr grown = std::max(bytes, *cap * 2);
        p_glBufferData(GL_ARRAY_BUFFER, grown, nullptr, GL_STREAM_DRAW);
        *cap = grown;
    }
    // The data lands at offset 0 of whatever buffer is bound to GL_ARRAY_BUFFER, so the caller
    // binds the buffer that *cap describes and draws from vertex 0.
    p_glBufferSubData(GL_ARRAY_BUFFER, 0, bytes, data);
}

void gl_drain_errors(void)
{
    // The bound ends the loop even if glGetError keeps reporting errors.
    for (int i = 0; i < 64 && glGetError() != GL_NO_ERROR; ++i) {
    }
}

// Takes effect at the next gl_load_entry_points; null clears the name.
extern "C" void gl_test_hide_entry_point(const char* name) { s_hidden_entry_point = name ? name : ""; }
extern "C" uint64_t gl_test_draw_calls(void) { return s_draw_calls.load(std::memory_order_relaxed); }
