// The renderer's side of the OpenXR hand-off: the mod API's entry points with the renderer's guards
// (no hand-off while a render pass is open, the native-surface parameters, stereo availability),
// the native surface that shows the plain picture as a quad, and the copy callbacks that fill the
// back end's swapchain images inside one of its frames. This build's back end never opens a frame,
// so the callbacks only run when a back end with a runtime calls them.
#include "openxr_handoff.h"

#include <SDL.h>

#include <cmath>
#include <cstring>

#include "gl_rth.h"
#include "gl_state.h"
#include "psx/frame_count.h"
#include "psx/gl_renderer.h"
#include "psx/openxr.h"
#include "psx/vr_pose.h"

namespace {

// --- native surface ----------------------------------------------------------------------------
int s_native_surface_enabled = 0;
// Set by a present and cleared by the submit that follows, so one present gives at most one
// hand-off.
int s_native_surface_pending = 0;
double s_native_surface_distance = 0.0;
double s_native_surface_width = 0.0;
double s_native_surface_units = 0.0;
int32_t s_native_surface_rect[4] = {};  // x, y, w, h of the last present, window pixels

// Serial of the published stereo pair when the current frame began (0: none).
uint64_t s_xr_begin_pair = 0;

// --- GL objects, made on first use ---------------------------------------------------------------
GLuint s_xr_color_prog = 0;
// -1 is the location OpenGL silently ignores in uniform calls, so it serves as the value for not
// looked up.
GLint s_xr_color_uTex = -1, s_xr_color_uLinear = -1, s_xr_color_uGamma = -1, s_xr_color_uUvRect = -1;
// Holds a copy of the window picture when the swapchain format needs the conversion to linear.
GLuint s_xr_native_tex = 0;
GLuint s_xr_surface_program = 0;
GLint s_xr_surface_uTex = -1;
GLuint s_xr_surface_vao = 0, s_xr_surface_vbo = 0;
// One texture per surface index; both are created together.
GLuint s_xr_surface_tex[2] = {};

// Applies the display gamma first and then, if asked, decodes sRGB to linear. The mix picks a
// branch per channel: 0.5 takes the power curve and gives about 0.214, while 0.04 takes the
// straight part and gives about 0.0031. Negative input is cut to 0 because pow is undefined for
// it.
constexpr const char* kColorFs = R"(#version 330 core
in vec2 v_uv;
out vec4 frag;
uniform sampler2D u_tex;
uniform float u_gamma;
uniform int u_linear;
void main() {
    vec4 c = texture(u_tex, v_uv);
    vec3 rgb = c.rgb;
    if (u_gamma != 1.0)
        rgb = pow(max(rgb, vec3(0.0)), vec3(1.0 / u_gamma));
    if (u_linear != 0)
        rgb = mix(pow((rgb + 0.055) / 1.055, vec3(2.4)), rgb / 12.92, lessThanEqual(rgb, vec3(0.04045)));
    frag = vec4(rgb, c.a);
}
)";

// Clip-space corners of a mod surface; the eye images are stored upside down, hence -y.
constexpr const char* kSurfaceVs = R"(#version 330 core
layout(location = 0) in vec4 a_pos;
layout(location = 1) in vec2 a_uv;
out vec2 v_uv;
void main() {
    v_uv = a_uv;
    gl_Position = vec4(a_pos.x, -a_pos.y, a_pos.z, a_pos.w);
}
)";

// Writes the texel unchanged, so surface colours go into the eye image in the encoding the mod
// supplied, and the later colour pass treats them like the rest of the picture.
constexpr const char* kSurfaceFs = R"(#version 330 core
in vec2 v_uv;
out vec4 frag;
uniform sampler2D u_tex;
void main() { frag = texture(u_tex, v_uv); }
)";

constexpr double kSurfaceNear = -0.02;  // metres: corners closer to the eye than 2 cm are not drawn

bool pass_open(void) { return s_pass_active != 0; }

PsxOpenXrStats stats_now(void)
{
    PsxOpenXrStats st{};
    psx_openxr_stats(&st);
    return st;
}

// The mask keeps the index within the two pairs. Null means that no pair has been published, and
// callers must check for it.
const StereoPair* published_pair(void) { return s_stereo_valid ? &s_stereo_pair[s_stereo_current & 1] : nullptr; }

// Builds the program on first use. A failed build leaves the name at 0, so the next call tries
// again.
bool color_program(void)
{
    if (s_xr_color_prog)
        return true;
    s_xr_color_prog = build_program_ex(gl_screen_uv_vs(), kColorFs, 0);
    if (!s_xr_color_prog)
        return false;
    s_xr_color_uTex = p_glGetUniformLocation(s_xr_color_prog, "u_tex");
    s_xr_color_uLinear = p_glGetUniformLocation(s_xr_color_prog, "u_linear");
    s_xr_color_uGamma = p_glGetUniformLocation(s_xr_color_prog, "u_gamma");
    // This uniform isn't in kColorFs; it belongs to the vertex shader from gl_screen_uv_vs.
    s_xr_color_uUvRect = p_glGetUniformLocation(s_xr_color_prog, "u_uv_rect");
    return true;
}

void set_enabled(GLenum cap, GLboolean on)
{
    if (on)
        glEnable(cap);
    else
        glDisable(cap);
}

// Read and draw framebuffer bindings, read buffer, scissor and sRGB enables around a copy into a
// temporary framebuffer that holds the swapchain texture.
struct SwapchainTarget {
    GLint read_fbo = 0, draw_fbo = 0, read_buffer = GL_BACK;
    GLboolean scissor = GL_FALSE, srgb = GL_FALSE;
    GLuint fbo = 0;
    bool complete = false;

    // Saves the state first, then attaches the texture to a temporary draw framebuffer. The caller
    // must check complete before copying, and may return at once if it is false, since the
    // destructor restores everything either way.
    explicit SwapchainTarget(uint32_t texture)
    {
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_fbo);
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw_fbo);
        glGetIntegerv(GL_READ_BUFFER, &read_buffer);
        scissor = glIsEnabled(GL_SCISSOR_TEST);
        srgb = glIsEnabled(GL_FRAMEBUFFER_SRGB);
        p_glGenFramebuffers(1, &fbo);
        p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
        p_glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
        complete = p_glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        if (complete) {
            // Scissoring would clip both blits and draws.
            glDisable(GL_SCISSOR_TEST);
            // With the sRGB enable off, values are stored as given instead of being encoded a
            // second time.
            glDisable(GL_FRAMEBUFFER_SRGB);
        }
    }
    ~SwapchainTarget()
    {
        // The read buffer is a property of the bound framebuffer, so the old read framebuffer has
        // to be bound before its read buffer is set back.
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(read_fbo));
        glReadBuffer(GLenum(read_buffer));
        p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(draw_fbo));
        set_enabled(GL_SCISSOR_TEST, scissor);
        set_enabled(GL_FRAMEBUFFER_SRGB, srgb);
        // Deleted last, once the old bindings are back; deleting a bound framebuffer would reset
        // that binding to 0.
        p_glDeleteFramebuffers(1, &fbo);
    }
    // A copy would restore the state twice and delete the same framebuffer twice.
    SwapchainTarget(const SwapchainTarget&) = delete;
    SwapchainTarget& operator=(const SwapchainTarget&) = delete;
};

// Flushes and reports whether the copy left no GL error behind; pending errors are drained.
bool flush_clean(void)
{
    glFlush();
    // glGetError returns one recorded error at a time, so any others are drained afterwards to
    // keep them out of later checks.
    const bool clean = glGetError() == GL_NO_ERROR;
    gl_drain_errors();
    return clean;
}

// --- mod surfaces in an eye image ------------------------------------------------------------------

struct Vec3 {
    double x, y, z;
};
Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 operator*(double s, Vec3 a) { return {s * a.x, s * a.y, s * a.z}; }
Vec3 cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
Vec3 mul(const double m[3][3], Vec3 v)
{
    return {m[0][0] * v.x + m[0][1] * v.y + m[0][2] * v.z, m[1][0] * v.x + m[1][1] * v.y + m[1][2] * v.z,
            m[2][0] * v.x + m[2][1] * v.y + m[2][2] * v.z};
}
// The transpose of a rotation matrix is its inverse, so this takes a vector from world axes into
// the eye's axes without a matrix inversion.
Vec3 mul_transposed(const double m[3][3], Vec3 v)
{
    return {m[0][0] * v.x + m[1][0] * v.y + m[2][0] * v.z, m[0][1] * v.x + m[1][1] * v.y + m[2][1] * v.z,
            m[0][2] * v.x + m[1][2] * v.y + m[2][2] * v.z};
}
Vec3 vec3(const float v[3]) { return {v[0], v[1], v[2]}; }
void to_quat(const float f[4], double q[4])
{
    for (int i = 0; i < 4; ++i)
        q[i] = f[i];
}

// Six vertices (clip position x, y, z, w; texture u, v) of surface s seen by one eye; false when
// the surface is behind, too close or cannot be placed.
bool surface_vertices(const PsxOpenXrSurface& s, const PsxOpenXrStats& st, uint32_t eye, float out[6][6])
{
    // Angles are in OpenXR order: left, right, up, down. Their tangents bound the view at distance
    // 1, and an empty, reversed or NaN range is refused because the projection divides by its
    // width and height.
    const float* fov = st.eye_fov[eye];
    const double tl = std::tan(double(fov[0])), tr = std::tan(double(fov[1]));
    const double tu = std::tan(double(fov[2])), td = std::tan(double(fov[3]));
    if (!(tl < tr && tu > td))
        return false;
    double eye_q[4], eye_rot[3][3];
    to_quat(st.eye_pose[eye].orientation, eye_q);
    if (!matrix(eye_q, eye_rot))
        return false;
    const Vec3 eye_pos = vec3(st.eye_pose[eye].position);
    const Vec3 centre = vec3(s.position);

    // Axes of the surface's plane: its own orientation, or turned to face the midpoint of the eyes.
    double own[3][3];
    Vec3 right{}, up{};
    const bool facing = (s.flags & 1) != 0;
    if (facing) {
        // Uses the midpoint rather than the eye being drawn, so both eyes see one and the same
        // plane.
        const Vec3 mid = 0.5 * (vec3(st.eye_pose[0].position) + vec3(st.eye_pose[1].position));
        const Vec3 to = mid - centre;
        const double d2 = to.x * to.x + to.y * to.y + to.z * to.z;
        // 0.0004 is 2 cm squared; closer than that, the direction to the viewer is too ill-defined
        // to build axes from.
        if (!std::isfinite(d2) || d2 < 0.0004)
            return false;
        const Vec3 d = (1.0 / std::sqrt(d2)) * to;
        const double l = std::sqrt(d.x * d.x + d.z * d.z);
        // The right axis stays horizontal, so the surface never rolls. When the viewer is almost
        // straight above or below, that axis would vanish and x is used instead. For a surface at
        // (0, 0, -1) and a midpoint at the origin, d is (0, 0, 1), right is (1, 0, 0) and up is
        // (0, 1, 0).
        right = l <= 0.0001 ? Vec3{1.0, 0.0, 0.0} : Vec3{d.z / l, 0.0, -d.x / l};
        up = cross(d, right);
    } else {
        double q[4];
        to_quat(s.orientation, q);
        if (!matrix(q, own))
            return false;
    }

    // Two triangles sharing the diagonal from (0, 0) to (1, 1). The first pixel row has v = 0 and
    // lies on the lower edge of the plane.
    static constexpr float kCorners[6][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 0}, {1, 1}, {0, 1}};
    for (int i = 0; i < 6; ++i) {
        const double u = kCorners[i][0], v = kCorners[i][1];
        const double cx = (u - 0.5) * s.size_m[0], cy = (v - 0.5) * s.size_m[1];
        const Vec3 offset = facing ? cx * right + cy * up : mul(own, Vec3{cx, cy, 0.0});
        // Moves the corner into eye space, where the view direction is -z.
        const Vec3 p = mul_transposed(eye_rot, centre + offset - eye_pos);
        // One corner that is too near rejects the whole surface; nothing is clipped to the near
        // limit.
        if (!(p.z < kSurfaceNear))
            return false;
        // Off-centre projection left undivided by depth. A point on the right edge has p.x = -tr *
        // p.z, which gives x = w and so 1 after the divide. With tl = -1, tr = 1 and p = (0.5, 0,
        // -2), x is 0.5 and w is 2, giving 0.25.
        out[i][0] = float((2.0 * p.x + (tl + tr) * p.z) / (tr - tl));
        out[i][1] = float((2.0 * p.y + (tu + td) * p.z) / (tu - td));
        // Depth plays no part, since the depth test is off while surfaces are drawn; a constant 0
        // stays inside the clip range.
        out[i][2] = 0.0f;
        // w carries the distance, which also makes the texture coordinates perspective-correct.
        out[i][3] = float(-p.z);
        out[i][4] = float(u);
        out[i][5] = float(v);
    }
    return true;
}

// Creates what is missing and keeps it for later frames. It changes the vertex array and array
// buffer bindings, so callers save those first.
bool surface_objects(void)
{
    if (!s_xr_surface_program) {
        s_xr_surface_program = build_program_ex(kSurfaceVs, kSurfaceFs, 0);
        if (!s_xr_surface_program)
            return false;
        s_xr_surface_uTex = p_glGetUniformLocation(s_xr_surface_program, "u_tex");
    }
    if (!s_xr_surface_vao) {
        p_glGenVertexArrays(1, &s_xr_surface_vao);
        p_glGenBuffers(1, &s_xr_surface_vbo);
        p_glBindVertexArray(s_xr_surface_vao);
        p_glBindBuffer(GL_ARRAY_BUFFER, s_xr_surface_vbo);
        // A vertex is six floats, 24 bytes: four for the position, then u and v from byte 16. The
        // vertex array remembers this layout and its buffer.
        p_glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 24, nullptr);
        p_glEnableVertexAttribArray(0);
        p_glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 24, reinterpret_cast<const void*>(16));
        p_glEnableVertexAttribArray(1);
    }
    if (!s_xr_surface_tex[0])
        glGenTextures(2, s_xr_surface_tex);
    return true;
}

// The GL state the surface stage changes, saved and restored around it.
struct SurfaceStageState {
    // Filled by save and read by restore; the fields hold no usable values before save has run.
    GLint program, vao, array_buffer, active_texture, texture, fbo, viewport[4];
    GLboolean color_mask[4];
    GLint blend_src_rgb, blend_dst_rgb, blend_src_a, blend_dst_a, blend_eq_rgb, blend_eq_a;
    GLint unpack_alignment, unpack_buffer, row_length, skip_rows, skip_pixels;
    GLboolean blend, depth, stencil, cull, scissor, srgb;

    void save(void)
    {
        glGetIntegerv(GL_CURRENT_PROGRAM, &program);
        glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vao);
        glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &array_buffer);
        glGetIntegerv(GL_ACTIVE_TEXTURE, &active_texture);
        // Texture bindings belong to a unit, so the active unit is recorded first and unit 0 is
        // then selected, because that is the one the surface stage uses.
        p_glActiveTexture(GL_TEXTURE0);
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture);
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &fbo);
        glGetIntegerv(GL_VIEWPORT, viewport);
        glGetBooleanv(GL_COLOR_WRITEMASK, color_mask);
        glGetIntegerv(GL_BLEND_SRC_RGB, &blend_src_rgb);
        glGetIntegerv(GL_BLEND_DST_RGB, &blend_dst_rgb);
        glGetIntegerv(GL_BLEND_SRC_ALPHA, &blend_src_a);
        glGetIntegerv(GL_BLEND_DST_ALPHA, &blend_dst_a);
        glGetIntegerv(GL_BLEND_EQUATION_RGB, &blend_eq_rgb);
        glGetIntegerv(GL_BLEND_EQUATION_ALPHA, &blend_eq_a);
        glGetIntegerv(GL_UNPACK_ALIGNMENT, &unpack_alignment);
        glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &unpack_buffer);
        glGetIntegerv(GL_UNPACK_ROW_LENGTH, &row_length);
        glGetIntegerv(GL_UNPACK_SKIP_ROWS, &skip_rows);
        glGetIntegerv(GL_UNPACK_SKIP_PIXELS, &skip_pixels);
        blend = glIsEnabled(GL_BLEND);
        depth = glIsEnabled(GL_DEPTH_TEST);
        stencil = glIsEnabled(GL_STENCIL_TEST);
        cull = glIsEnabled(GL_CULL_FACE);
        scissor = glIsEnabled(GL_SCISSOR_TEST);
        srgb = glIsEnabled(GL_FRAMEBUFFER_SRGB);
    }
    void restore(void) const
    {
        p_glUseProgram(GLuint(program));
        p_glBindVertexArray(GLuint(vao));
        p_glBindBuffer(GL_ARRAY_BUFFER, GLuint(array_buffer));
        // Mirrors save: the binding of unit 0 is put back before the caller's unit becomes active
        // again.
        p_glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, GLuint(texture));
        p_glActiveTexture(GLenum(active_texture));
        p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(fbo));
        glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
        glColorMask(color_mask[0], color_mask[1], color_mask[2], color_mask[3]);
        p_glBlendFuncSeparate(GLenum(blend_src_rgb), GLenum(blend_dst_rgb), GLenum(blend_src_a), GLenum(blend_dst_a));
        p_glBlendEquationSeparate(GLenum(blend_eq_rgb), GLenum(blend_eq_a));
        glPixelStorei(GL_UNPACK_ALIGNMENT, unpack_alignment);
        // With a buffer bound here, later texture uploads read their pixel pointer as an offset
        // into it, so the caller's binding must return along with the other unpack settings.
        p_glBindBuffer(GL_PIXEL_UNPACK_BUFFER, GLuint(unpack_buffer));
        glPixelStorei(GL_UNPACK_ROW_LENGTH, row_length);
        glPixelStorei(GL_UNPACK_SKIP_ROWS, skip_rows);
        glPixelStorei(GL_UNPACK_SKIP_PIXELS, skip_pixels);
        set_enabled(GL_BLEND, blend);
        set_enabled(GL_DEPTH_TEST, depth);
        set_enabled(GL_STENCIL_TEST, stencil);
        set_enabled(GL_CULL_FACE, cull);
        set_enabled(GL_SCISSOR_TEST, scissor);
        set_enabled(GL_FRAMEBUFFER_SRGB, srgb);
    }
};

// Draws the stored mod surfaces into the published pair's eye framebuffer; false only when the
// surface program cannot be built.
bool draw_surfaces(uint32_t eye, const StereoPair& pair)
{
    PsxOpenXrSurface surf[2];
    // surface_get also fails while no frame is open, so without an open frame nothing is drawn and
    // no GL state is touched.
    const bool have[2] = {psx_openxr_surface_get(0, &surf[0]) != 0, psx_openxr_surface_get(1, &surf[1]) != 0};
    if (!have[0] && !have[1])
        return true;
    SurfaceStageState saved;
    saved.save();
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_FRAMEBUFFER_SRGB);
    // Runs after the save because creating the objects changes bindings; a failure still restores
    // them.
    if (!surface_objects()) {
        saved.restore();
        return false;
    }
    const PsxOpenXrStats st = stats_now();
    // Draws into the published eye image itself, so the surfaces become part of the picture that
    // is copied to the swapchain afterwards.
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, pair.eye_fbo[eye]);
    glViewport(0, 0, pair.eye_w[eye], pair.eye_h[eye]);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glEnable(GL_BLEND);
    // Straight alpha for colour, and coverage for alpha: a half-transparent texel over an opaque
    // pixel gives 0.5 + 1 * 0.5 = 1, so the eye image stays opaque.
    p_glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
    p_glUseProgram(s_xr_surface_program);
    p_glUniform1i(s_xr_surface_uTex, 0);
    p_glBindVertexArray(s_xr_surface_vao);
    p_glBindBuffer(GL_ARRAY_BUFFER, s_xr_surface_vbo);
    // The pixels live in client memory; with an unpack buffer bound, their address would be taken
    // as an offset into that buffer.
    p_glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    // Surface rows are tightly packed, so any row length, skip or alignment left by other code
    // would shear or shift the upload.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    for (int i = 0; i < 2; ++i) {
        float v[6][6];
        // A surface that can't be placed for this eye is skipped, and the other one is still
        // drawn.
        if (!have[i] || !surface_vertices(surf[i], st, eye, v))
            continue;
        glBindTexture(GL_TEXTURE_2D, s_xr_surface_tex[i]);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, GLsizei(surf[i].width), GLsizei(surf[i].height), 0, GL_RGBA,
                     GL_UNSIGNED_BYTE, surf[i].pixels);
        // The default minifying filter expects mipmaps. Only level 0 is uploaded, so without this
        // the texture would be incomplete.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        // New storage for each surface, so the vertices of an earlier draw still in flight are not
        // overwritten.
        p_glBufferData(GL_ARRAY_BUFFER, sizeof v, v, GL_STREAM_DRAW);
        gl_draw_arrays(GL_TRIANGLES, 0, 6);
    }
    saved.restore();
    return true;
}

// Works in 64 bits so that x + w and y + h can't overflow. Requiring at least one pixel each way
// also protects the division by the rectangle's width in the submit.
bool native_rect_inside(int W, int H)
{
    const int64_t x = s_native_surface_rect[0], y = s_native_surface_rect[1];
    const int64_t w = s_native_surface_rect[2], h = s_native_surface_rect[3];
    return x >= 0 && y >= 0 && w >= 1 && h >= 1 && x + w <= W && y + h <= H;
}

}  // namespace

// --- mod API ------------------------------------------------------------------------------------

extern "C" int psx_mod_openxr_enable(int on)
{
    gl_rth_acquire("openxr_enable");
    // Enabling resets the back end's state, so it is refused in the middle of a render pass or an
    // open frame.
    if (pass_open() || stats_now().frame_open)
        return 0;
    return psx_openxr_enable(on);
}

extern "C" uint64_t psx_mod_openxr_recenter(void)
{
    gl_rth_acquire("openxr_recenter");
    return psx_openxr_recenter();
}

extern "C" int psx_mod_openxr_quad(double distance_m, double width_m, double height_m)
{
    gl_rth_acquire("openxr_quad");
    if (pass_open())
        return 0;
    // The comparison matters: the back end returns 64 bits, and a plain conversion to int could
    // turn a nonzero value into 0.
    return psx_openxr_quad(distance_m, width_m, height_m) != 0;
}

extern "C" int psx_mod_openxr_surface(const PsxOpenXrSurface* s)
{
    gl_rth_acquire("openxr_surface");
    if (pass_open())
        return 0;
    return psx_openxr_surface(s);
}

// Sets up or switches off the quad that shows the plain picture. Distance 0 switches it off, and
// width and units then only have to be finite. Otherwise the distance must be 0.25 to 20 m, the
// width above 0 and at most 10 m, and the scale 1 to 65536 units per metre. A rejected call keeps
// the old settings.
extern "C" int psx_mod_openxr_native_surface(double distance_m, double width_m, double units_per_m)
{
    gl_rth_acquire("openxr_native_surface");
    const PsxOpenXrStats st = stats_now();
    if (pass_open() || st.frame_open || !st.compiled)
        return 0;
    if (!std::isfinite(distance_m) || !std::isfinite(width_m) || !std::isfinite(units_per_m))
        return 0;
    if (distance_m != 0.0 && !(distance_m >= 0.25 && distance_m <= 20.0 && width_m > 0.0 && width_m <= 10.0 &&
                               units_per_m >= 1.0 && units_per_m <= 65536.0))
        return 0;
    s_native_surface_enabled = distance_m != 0.0;
    // A present noted under the old settings must not be submitted with the new ones.
    s_native_surface_pending = 0;
    s_native_surface_distance = distance_m;
    s_native_surface_width = width_m;
    s_native_surface_units = units_per_m;
    return 1;
}

extern "C" int psx_mod_openxr_begin(uint32_t width, uint32_t height, double units_per_m)
{
    gl_rth_acquire("openxr_begin");
    // The native surface opens frames of its own, so a mod can't open one while it is enabled.
    if (s_native_surface_enabled || pass_open())
        return 0;
    if (gl_renderer_stereo_unavailable() != 0 || height > 512 || width > 1024 || width == 0 || height == 0)
        return 0;
    const StereoPair* pair = published_pair();
    // Remembered so that end can tell whether a new stereo pair was published in between.
    s_xr_begin_pair = pair ? pair->serial : 0;
    return psx_openxr_begin(width, height, units_per_m) != 0;
}

extern "C" uint64_t psx_mod_openxr_view(void)
{
    gl_rth_acquire("openxr_view");
    return psx_openxr_view();
}

extern "C" int psx_mod_openxr_input(PsxOpenXrInput* io)
{
    gl_rth_acquire("openxr_input");
    if (pass_open())
        return 0;
    return psx_openxr_input(io);
}

extern "C" int psx_mod_openxr_hands(PsxOpenXrHands* io)
{
    gl_rth_acquire("openxr_hands");
    return psx_openxr_hands(io);
}

// Closes the frame and submits eye images only if a new pair appeared since begin: serial 7 at
// begin and 8 now submits, 7 and 7 does not. The back end's end is called in every case, because
// an open frame would otherwise stay open.
extern "C" uint64_t psx_mod_openxr_end(int submit)
{
    gl_rth_acquire("openxr_end");
    const StereoPair* pair = published_pair();
    int new_pair = 0;
    if (submit && pair && !pass_open() && pair->serial != s_xr_begin_pair) {
        // Sent before the end call, so the back end has the pair's serial and cycle when the frame
        // closes.
        psx_openxr_pair_metadata(pair->serial, pair->cycle);
        new_pair = 1;
    }
    return psx_openxr_end(new_pair, openxr_copy_eye);
}

// --- native surface on the present path ------------------------------------------------------------

int openxr_native_surface_enabled(void) { return s_native_surface_enabled; }

// Records where the picture went in the window. The rectangle is stored for every present, but
// only types below 4 with the surface enabled ask for a submit.
void openxr_native_note_present(int type, int x, int y, int w, int h)
{
    s_native_surface_pending = type < 4 && s_native_surface_enabled;
    s_native_surface_rect[0] = x;
    s_native_surface_rect[1] = y;
    s_native_surface_rect[2] = w;
    s_native_surface_rect[3] = h;
}

void openxr_native_submit(int window_w, int window_h)
{
    if (!s_native_surface_enabled || !s_native_surface_pending || pass_open())
        return;
    // Cleared before the remaining checks, so a present that fails one of them is dropped instead
    // of being retried with a stale rectangle.
    s_native_surface_pending = 0;
    if (!native_rect_inside(window_w, window_h))
        return;
    if (!psx_openxr_begin(512, 240, s_native_surface_units))
        return;
    // Keeps the picture's proportions: a 2 m wide quad for a 1280 x 960 rectangle is 1.5 m high.
    const double height_m = s_native_surface_width * s_native_surface_rect[3] / s_native_surface_rect[2];
    if (psx_openxr_quad(s_native_surface_distance, s_native_surface_width, height_m)) {
        psx_openxr_native_metadata(s_frame_count);
        psx_openxr_end(1, openxr_copy_native);
    } else {
        // The frame was already begun, so a refused quad still has to close it, with nothing to
        // copy.
        psx_openxr_end(0, nullptr);
    }
}

// Switches the native surface off and forgets all GL objects. Pass 0 when no GL context is
// current: the names are then dropped without any GL call.
void openxr_handoff_release(int with_context)
{
    s_native_surface_enabled = 0;
    s_native_surface_pending = 0;
    if (with_context) {
        // The entry point may be null if the GL functions were never loaded.
        if (p_glDeleteProgram) {
            if (s_xr_color_prog)
                p_glDeleteProgram(s_xr_color_prog);
            if (s_xr_surface_program)
                p_glDeleteProgram(s_xr_surface_program);
        }
        if (s_xr_native_tex)
            glDeleteTextures(1, &s_xr_native_tex);
        if (s_xr_surface_tex[0])
            glDeleteTextures(2, s_xr_surface_tex);
        if (s_xr_surface_vbo)
            p_glDeleteBuffers(1, &s_xr_surface_vbo);
        if (s_xr_surface_vao)
            p_glDeleteVertexArrays(1, &s_xr_surface_vao);
    }
    // Zero names make the first-use code build everything again in the next context; leftover
    // names would refer to objects that no longer exist there.
    s_xr_color_prog = s_xr_surface_program = 0;
    s_xr_color_uTex = s_xr_color_uLinear = s_xr_color_uGamma = s_xr_color_uUvRect = s_xr_surface_uTex = -1;
    s_xr_native_tex = s_xr_surface_vao = s_xr_surface_vbo = 0;
    s_xr_surface_tex[0] = s_xr_surface_tex[1] = 0;
}

// --- copy callbacks ------------------------------------------------------------------------------

extern "C" int openxr_color_draw(uint32_t texture, int32_t width, int32_t height, int flip, float gamma,
                                 int to_linear)
{
    // Draws texture over the whole of the bound draw framebuffer. The caller binds that
    // framebuffer and turns off scissor and sRGB encoding, as SwapchainTarget does; other state
    // changed here is put back at the end.
    if (!color_program() || !s_present_vao)
        return 0;
    GLint program = 0, vao = 0, viewport[4] = {}, active = GL_TEXTURE0, bound = 0, min_filter = 0, mag_filter = 0;
    GLboolean mask[4] = {};
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vao);
    glGetIntegerv(GL_VIEWPORT, viewport);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    // Unit 0 must be active before its binding is read, or the binding of some other unit would be
    // saved.
    p_glActiveTexture(GL_TEXTURE0);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    glBindTexture(GL_TEXTURE_2D, texture);
    // Filters are stored in the texture object, not in the context, so the source texture's own
    // values are saved too.
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &min_filter);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &mag_filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    const GLboolean blend = glIsEnabled(GL_BLEND), depth = glIsEnabled(GL_DEPTH_TEST);
    const GLboolean stencil = glIsEnabled(GL_STENCIL_TEST), cull = glIsEnabled(GL_CULL_FACE);
    // Any of these could drop or mix pixels of what has to be a plain full-size copy.
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_CULL_FACE);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glViewport(0, 0, width, height);

    p_glUseProgram(s_xr_color_prog);
    p_glUniform1i(s_xr_color_uTex, 0);
    p_glUniform1i(s_xr_color_uLinear, to_linear ? 1 : 0);
    p_glUniform1f(s_xr_color_uGamma, gamma);
    const float f = flip ? 1.0f : 0.0f;
    // Gives (0, 1, 1, 0) without flip and (0, 0, 1, 1) with it, which swaps the two vertical
    // texture coordinates.
    p_glUniform4f(s_xr_color_uUvRect, 0.0f, 1.0f - f, 1.0f, f);
    p_glBindVertexArray(s_present_vao);
    // Three vertices drawn with the shared present vertex array; no vertex data is uploaded here.
    gl_draw_arrays(GL_TRIANGLES, 0, 3);

    // Has to come before the old binding returns, while the source texture is still the one bound
    // to unit 0.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, min_filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, mag_filter);
    glBindTexture(GL_TEXTURE_2D, GLuint(bound));
    p_glActiveTexture(GLenum(active));
    set_enabled(GL_BLEND, blend);
    set_enabled(GL_DEPTH_TEST, depth);
    set_enabled(GL_STENCIL_TEST, stencil);
    set_enabled(GL_CULL_FACE, cull);
    glColorMask(mask[0], mask[1], mask[2], mask[3]);
    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    p_glBindVertexArray(GLuint(vao));
    p_glUseProgram(GLuint(program));
    return 1;
}

// Copies the rectangle noted at the last present into a swapchain image, scaled to its size. The
// eye index is ignored, as the picture is the same for both.
extern "C" int openxr_copy_native(uint32_t, uint32_t texture, int32_t width, int32_t height)
{
    const PsxOpenXrStats st = stats_now();
    SwapchainTarget target(texture);
    if (!target.complete)
        return 0;
    // The last presented picture: the back buffer, or the present thread's target while it runs
    // (binding 0 resolves to that target then).
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glReadBuffer((s_pt_on & 1) ? GL_COLOR_ATTACHMENT0 : GL_BACK);
    const int x = s_native_surface_rect[0], y = s_native_surface_rect[1];
    const int w = s_native_surface_rect[2], h = s_native_surface_rect[3];
    bool ok = true;
    // The window picture is already sRGB-encoded, so an sRGB image can take its values by a plain
    // blit. Other formats get linear values, which needs the shader and therefore a texture to
    // sample.
    if (st.swapchain_format == GL_SRGB8_ALPHA8) {
        p_glBlitFramebuffer(x, y, x + w, y + h, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_LINEAR);
    } else {
        GLint bound = 0, active = GL_TEXTURE0;
        glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
        p_glActiveTexture(GL_TEXTURE0);
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        if (!s_xr_native_tex) {
            glGenTextures(1, &s_xr_native_tex);
            glBindTexture(GL_TEXTURE_2D, s_xr_native_tex);
            // Wrap modes are set once at creation; openxr_color_draw sets the filters for each
            // draw.
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        }
        glBindTexture(GL_TEXTURE_2D, s_xr_native_tex);
        // Reads from the framebuffer and read buffer chosen above, and redefines the texture each
        // time, so a changed window size needs no extra handling.
        glCopyTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, x, y, w, h, 0);
        glBindTexture(GL_TEXTURE_2D, GLuint(bound));
        p_glActiveTexture(GLenum(active));
        ok = openxr_color_draw(s_xr_native_tex, width, height, 0, 1.0f, 1) != 0;
    }
    // flush_clean comes first so that the flush and the error drain happen even when the draw
    // failed.
    return flush_clean() && ok ? 1 : 0;
}

// Puts the mod surfaces into one eye image and then copies that image to the swapchain. Returns 0
// for an eye above 1, without a published pair, or if that eye has no framebuffer.
extern "C" int openxr_copy_eye(uint32_t eye, uint32_t texture, int32_t width, int32_t height)
{
    const StereoPair* pair = published_pair();
    if (eye > 1 || !pair || !pair->eye_fbo[eye])
        return 0;
    // Done before the swapchain framebuffer is bound, since it draws into the eye framebuffer and
    // afterwards restores the draw binding it found.
    if (!draw_surfaces(eye, *pair))
        return 0;
    const PsxOpenXrStats st = stats_now();
    const float gamma = gl_renderer_get_post_gamma();
    SwapchainTarget target(texture);
    if (!target.complete)
        return 0;
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, pair->eye_fbo[eye]);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    const bool srgb_chain = st.swapchain_format == GL_SRGB8_ALPHA8;
    bool ok = true;
    // A blit can scale and flip but not change colours, so it is used only when neither gamma nor
    // a conversion to linear is needed. The other cases go through the shader, which flips too.
    if (srgb_chain && gamma == 1.0f) {
        // The eye image is stored upside down.
        p_glBlitFramebuffer(0, pair->eye_h[eye], pair->eye_w[eye], 0, 0, 0, width, height, GL_COLOR_BUFFER_BIT,
                            GL_LINEAR);
    } else {
        ok = openxr_color_draw(pair->eye_tex[eye], width, height, 1, gamma, srgb_chain ? 0 : 1) != 0;
    }
    glFlush();
    return ok ? 1 : 0;
}
