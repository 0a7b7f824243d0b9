// Depth reprojection, frame-generation method 1: the in-between picture is made by warping the
// finished pictures of the two real frames. Each pixel gets an inverse view depth and an id from
// the recorded triangles (the depth-ID buffer, twice the area's VRAM size per axis), is lifted into
// its camera view, carried to time t by the fitted camera motion and projected back on a grid of
// one cell per VRAM pixel. Holes of the base frame's warp are filled from the other frame; HUD
// pieces and 2D elements keep the base picture; objects moving on their own are left to the
// objects-only replay. Render thread only, GL context current.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fg_alloc.h"
#include "fg_history.h"
#include "fg_reproject.h"
#include "gl_rth.h"
#include "gl_state.h"

// Builds an in-between background from captured pictures and recorded geometry.
// rp_capture_last_scene must have stored the real frame first; fg_reproject looks it up by slot,
// scale and size and gives up without it. The recorded commands become a vertex list on the CPU,
// which is drawn into a depth-ID buffer and cached under a key, so further times of the same frame
// repeat only the warp and the resolve. Stencil marks what the first warp covered, so the second
// one fills just the holes. The needle flags made along the way are read by the objects-only
// replay, which therefore has to run afterwards.
uint8_t* s_rp_needle = nullptr;
int64_t s_rp_needle_n = 0;
uint64_t s_rp_older_frames = 0, s_rp_frames = 0, s_rp_fallback = 0;
float s_rp_pzs_last = 0.0f;
double s_rp_t_z = 0.0, s_rp_t_w = 0.0;
uint32_t s_rp_zn = 0;

namespace {

constexpr float kFarInverseDepth = 1e-6f;  // large geometry of a fitted view without usable depth
// The same value as in the replay, which moves the pieces that fg_hud_match flags here.
constexpr float kHudTolerance = 24.0f;
// These limits must equal the ones in Replay::place_object: a triangle left out here as an object
// is expected to be drawn there.
constexpr float kSmallW = 96.0f, kSmallH = 64.0f;    // objects this small are left to the replay
constexpr float kStampW = 160.0f, kStampH = 120.0f;  // 2D pieces this small keep the base picture
constexpr double kAreaShare = 0.15;                  // views smaller than this share of the largest are not warped
// Must match the two vertex attributes set up in rp_resources: four floats, then one for the view.
constexpr size_t kVertexFloats = 5;
// 327680 floats, which is room for 65536 vertices before the list has to grow.
constexpr size_t kVertexFirst = 0x50000;

// The shaders compare against these numbers literally, so a change here must be made there too. 0
// shows the base picture, 1 and 4 are warped, 2 is left out by both the warp and the resolve, and
// 3 shows the older picture when one can be used.
enum RpId { kIdNone = 0, kIdWarp = 1, kIdObject = 2, kIdHud = 3, kIdFar = 4 };

// Last-scene captures: the picture of a held real frame, two entries alternating.
GLuint s_rp_ls_fbo[2] = {}, s_rp_ls_tex[2] = {};
// A slot index of -1 marks an entry without a usable picture, even if its texture still exists.
int s_rp_ls_w[2] = {}, s_rp_ls_h[2] = {}, s_rp_ls_S[2] = {}, s_rp_ls_li[2] = {-1, -1};
// Entry written last; the next capture goes into the other one, so the pictures of two successive
// real frames can exist together.
int s_rp_ls_new = 0;
// Serial of each capture: it stands for the flip in the depth-ID cache keys, since every
// reprojected flip takes a capture.
uint64_t s_rp_ls_serial[2] = {}, s_rp_capture_serial = 0;

// Depth-ID buffers of the newer and of the older frame.
GLuint s_rp_zfbo = 0, s_rp_ztex = 0, s_rp_zrb = 0;
int s_rp_zw = 0, s_rp_zh = 0;
// 0 means that the buffer has no valid contents. Real keys are above 0 because capture serials
// start at 1.
uint64_t s_rp_key = 0;
GLuint s_rp_zfbo2 = 0, s_rp_ztex2 = 0, s_rp_zrb2 = 0;
int s_rp_zw2 = 0, s_rp_zh2 = 0;
uint64_t s_rp_key2 = 0;

// Vertex list: x, y (depth-buffer pixels), inverse depth, id, view.
float* s_rp_v = nullptr;
// The list is shared by both depth-ID builds. Each one has to be drawn before the next build
// starts at vertex 0 again.
size_t s_rp_vcap = 0;  // floats

GLuint s_rp_zprog = 0, s_rp_wprog = 0, s_rp_rprog = 0, s_rp_vao = 0, s_rp_vbo = 0, s_rp_evao = 0;
// The grid warp's steps: grid points (s_rp_gprog into s_rp_gtex, (w + 1) x (h + 1)), cell verdicts
// (s_rp_cprog into s_rp_ctex, w x h) and the mesh over the shared points (s_rp_wprog, s_rp_gvao with
// its index buffer s_rp_ibo for s_rp_gw x s_rp_gh cells).
GLuint s_rp_gprog = 0, s_rp_cprog = 0, s_rp_gtex = 0, s_rp_gfbo = 0, s_rp_ctex = 0, s_rp_cfbo = 0, s_rp_gvao = 0,
       s_rp_ibo = 0;
int s_rp_gw = 0, s_rp_gh = 0;
// -1 is the location that GL ignores, so setting a uniform the compiler removed does nothing.
GLint s_rp_z_uSize = -1;
GLint s_rp_w_uZ = -1, s_rp_w_uZsize = -1, s_rp_w_uZs = -1, s_rp_w_uGrid = -1, s_rp_w_uSize = -1, s_rp_w_uOx = -1,
      s_rp_w_uView = -1, s_rp_w_uM = -1, s_rp_w_uDbias = -1, s_rp_w_uSrc = -1, s_rp_w_uSrcOrg = -1, s_rp_w_uS = -1,
      s_rp_w_uDbg = -1, s_rp_w_uG = -1, s_rp_w_uCell = -1, s_rp_c_uG = -1;
GLint s_rp_r_uSrc = -1, s_rp_r_uZ = -1, s_rp_r_uZsize = -1, s_rp_r_uOrg = -1, s_rp_r_uSrcOrg = -1, s_rp_r_uS = -1,
      s_rp_r_uPrev = -1, s_rp_r_uHasPrev = -1, s_rp_r_uDbg = -1;

int64_t s_rp_needle_cap = 0;
// Scratch array for the ratios whose median rp_pz_scale returns; kept between calls so that it
// grows rarely.
float* s_rp_pzr = nullptr;
size_t s_rp_pzr_cap = 0;

// What a source vertex, named by its key, was found to be in the newer frame. rp_build_older sorts
// these entries and looks up the older frame's vertices in them. A key shared by several triangles
// has several entries, and the search may return whichever of them it meets.
struct RpVm {
    uint32_t key;
    uint8_t cls;
    int8_t view;
};
RpVm* s_rp_vm = nullptr;
size_t s_rp_vmcap = 0;

// Read from the environment when the programs are built. Debug mode 1 colours warped pixels by
// their source position and mode 2 shows the ids as colours; s_rp_noprev stops the resolve from
// using the older picture.
int s_rp_dbg = 0, s_rp_noprev = 0;
int s_rp_test_fail = 0;  // test seam: the mesh program does not compile

// Window depth is view depth / 262144 (here and in the warp), clamped just below the far plane.
const char* const kZVs = R"(#version 330 core
layout(location = 0) in vec4 a_v;
layout(location = 1) in float a_view;
uniform vec2 u_size;
out float v_iz;
flat out float v_id;
flat out float v_view;
void main()
{
    float d = a_v.z > 0.0 ? clamp((1.0 / a_v.z) / 262144.0, 0.0, 0.99999) : 0.0;
    gl_Position = vec4(a_v.x / u_size.x * 2.0 - 1.0, a_v.y / u_size.y * 2.0 - 1.0, 2.0 * d - 1.0, 1.0);
    v_iz = a_v.z;
    v_id = a_v.w;
    v_view = a_view;
}
)";

// Stores inverse depth, id and view. With w = 1 the varying is interpolated linearly on the
// screen, which is exact for the inverse depth of a flat triangle but would be wrong for depth
// itself. Id and view are flat, so no mixed values appear along edges.
const char* const kZFs = R"(#version 330 core
in float v_iz;
flat in float v_id;
flat in float v_view;
out vec4 o;
void main() { o = vec4(v_iz, v_id, v_view, 1.0); }
)";

// The grid warp in three steps with the same arithmetic: every grid point is warped once (one
// fragment per point: warped x, y, window depth, view + 1 or 0 when unusable), every cell is judged
// once from its four corners (1 = bad), and the mesh shares the grid points between cells. The
// provoking vertex of both triangles of a cell is its top-right corner, which is top-right of no
// other cell, so the cell's verdict reaches its fragments as a flat value.
const char* const kGridFs = R"(#version 330 core
uniform sampler2D u_z;
uniform vec2 u_zsize;
uniform float u_zs;
uniform vec2 u_ox;
uniform vec4 u_view[4];
uniform vec4 u_M[12];
uniform float u_dbias;
out vec4 o;
void main()
{
    vec2 g = floor(gl_FragCoord.xy);
    vec4 z = texelFetch(u_z, clamp(ivec2(g * u_zs), ivec2(0), ivec2(u_zsize) - 1), 0);
    bool usable = (abs(z.g - 1.0) < 0.5 || abs(z.g - 4.0) < 0.5) && z.r > 0.0;
    int view = clamp(int(z.b + 0.5), 0, 3);
    vec4 V = u_view[view];
    float Z = 1.0 / max(z.r, 1e-30);
    vec2 rel = g - u_ox;
    vec3 P = vec3((rel.x - V.x) * Z / V.z, (rel.y - V.y) * Z / V.z, Z);
    vec3 Pt = vec3(dot(u_M[3 * view].xyz, P) + u_M[3 * view].w, dot(u_M[3 * view + 1].xyz, P) + u_M[3 * view + 1].w,
                   dot(u_M[3 * view + 2].xyz, P) + u_M[3 * view + 2].w);
    Pt.z = max(Pt.z, max(16.0, 0.25 * Z));
    vec2 warped = vec2(V.z * Pt.x / Pt.z + V.x, V.z * Pt.y / Pt.z + V.y) + u_ox;
    o = vec4(warped, clamp(Pt.z * (1.0 + u_dbias) / 262144.0, 0.0, 0.99999), usable ? float(view) + 1.0 : 0.0);
}
)";

// A cell is bad when a corner is unusable, the corners' views differ or a warped edge is longer
// than 1.5 VRAM pixels.
const char* const kCellFs = R"(#version 330 core
uniform sampler2D u_g;
out vec4 o;
void main()
{
    ivec2 c = ivec2(gl_FragCoord.xy);
    vec4 a = texelFetch(u_g, c, 0), b = texelFetch(u_g, c + ivec2(1, 0), 0);
    vec4 d = texelFetch(u_g, c + ivec2(0, 1), 0), e = texelFetch(u_g, c + ivec2(1, 1), 0);
    bool bad = a.w < 0.5 || a.w != b.w || a.w != d.w || a.w != e.w;
    float len = max(max(distance(a.xy, b.xy), distance(a.xy, d.xy)), max(distance(b.xy, e.xy), distance(d.xy, e.xy)));
    o = vec4(bad || !(len <= 1.5) ? 1.0 : 0.0, 0.0, 0.0, 1.0);
}
)";

// gl_VertexID is the grid point number, from which column and row are recovered. The verdict comes
// from the cell to the left in the same row, the one whose two triangles end in this point; the
// first column and the last row end no cell and stay bad. Unusable points keep their grid position
// at the far depth, and the cells that touch them are discarded.
const char* const kWarpVs = R"(#version 330 core
uniform sampler2D u_g;
uniform sampler2D u_cell;
uniform vec2 u_grid;
uniform vec2 u_size;
out vec2 v_src;
flat out int v_bad;
void main()
{
    int cols = int(u_grid.x);
    ivec2 gp = ivec2(gl_VertexID % cols, gl_VertexID / cols);
    vec4 G = texelFetch(u_g, gp, 0);
    bool usable = G.w > 0.5;
    vec2 p = usable ? G.xy : vec2(gp);
    float d = usable ? G.z : 1.0;
    v_bad = 1;
    if (gp.x >= 1 && gp.y < int(u_grid.y) - 1)
        v_bad = texelFetch(u_cell, ivec2(gp.x - 1, gp.y), 0).r > 0.5 ? 1 : 0;
    gl_Position = vec4(p.x / u_size.x * 2.0 - 1.0, p.y / u_size.y * 2.0 - 1.0, 2.0 * d - 1.0, 1.0);
    v_src = vec2(gp);
}
)";

// Discarding a bad cell leaves stencil and depth untouched, so the second warp can still fill that
// place. The source position is interpolated inside the cell and fetched without filtering, so at
// scale 4 a cell that has not moved copies its 4 x 4 texels one to one.
const char* const kWarpFs = R"(#version 330 core
uniform sampler2D u_src;
uniform vec2 u_srcorg;
uniform float u_S;
uniform int u_dbg;
in vec2 v_src;
flat in int v_bad;
out vec4 o;
void main()
{
    if (v_bad != 0)
        discard;
    if (u_dbg == 1) {
        o = vec4(fract(v_src / 32.0), 0.5, 1.0);
        return;
    }
    o = texelFetch(u_src, ivec2(floor((u_srcorg + v_src) * u_S)), 0);
}
)";

// One triangle from (-1, -1) to (3, -1) and (-1, 3) covers the whole viewport without a vertex
// buffer. The grid and cell passes use it as well, and it needs a vertex array bound, which is
// what s_rp_evao is for.
const char* const kResolveVs = R"(#version 330 core
void main()
{
    vec2 p = vec2(gl_VertexID == 1 ? 3.0 : -1.0, gl_VertexID == 2 ? 3.0 : -1.0);
    gl_Position = vec4(p, 0.0, 1.0);
}
)";

// Runs last and writes over the warp where the id asks for it. The buffer has two texels per VRAM
// pixel: at scale 2, an offset of 10.5 pixels is 5.25 VRAM pixels and reads texel 10. A moving HUD
// piece (3) is covered with the older picture at its newest place, because the replay draws it
// again at its in-between place. Other ids above 0 discard and keep what the target holds.
const char* const kResolveFs = R"(#version 330 core
uniform sampler2D u_src;
uniform sampler2D u_z;
uniform sampler2D u_prev;
uniform vec2 u_zsize;
uniform vec2 u_org;
uniform vec2 u_srcorg;
uniform float u_S;
uniform int u_has_prev;
uniform int u_dbg;
out vec4 o;
void main()
{
    vec2 p = (gl_FragCoord.xy - u_org) / u_S;
    float id = texelFetch(u_z, clamp(ivec2(2.0 * p), ivec2(0), ivec2(u_zsize) - 1), 0).g;
    ivec2 t = ivec2(gl_FragCoord.xy - u_org + u_srcorg * u_S);
    if (u_dbg == 2) {
        o = vec4(abs(id - 1.0) < 0.5 ? 0.0 : 1.0, abs(id - 2.0) < 0.5 ? 1.0 : 0.0,
                 abs(id - 3.0) < 0.5 ? 1.0 : (id < 0.5 ? 0.5 : 0.0), 1.0);
        return;
    }
    if (abs(id - 3.0) < 0.5)
        o = u_has_prev == 1 ? texelFetch(u_prev, t, 0) : texelFetch(u_src, t, 0);
    else if (id > 0.5)
        discard;
    else
        o = texelFetch(u_src, t, 0);
}
)";

double now_ms(void)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Callers may pass a null pointer or a slot outside the ring; both give -1, which capture_of turns
// into no capture.
int slot_index(const FgHistorySlot* s)
{
    if (!s || s < s_fg_l || s >= s_fg_l + kFgSlots)
        return -1;
    return int(s - s_fg_l);
}

// The capture of slot index li at this scale and size, -1 when there is none.
int capture_of(int li, int scale, int w, int h)
{
    // The test on li matters because empty entries carry -1 as well. Scale and size must match
    // exactly, since the pictures are copied and fetched texel for texel.
    for (int k = 0; k < 2; ++k)
        if (li >= 0 && s_rp_ls_li[k] == li && s_rp_ls_S[k] == scale && s_rp_ls_w[k] == w && s_rp_ls_h[k] == h &&
            s_rp_ls_tex[k])
            return k;
    return -1;
}

void delete_capture(int k)
{
    // Without a context the names are only forgotten; deleting them needs GL.
    if (s_ctx) {
        if (s_rp_ls_fbo[k])
            p_glDeleteFramebuffers(1, &s_rp_ls_fbo[k]);
        if (s_rp_ls_tex[k])
            glDeleteTextures(1, &s_rp_ls_tex[k]);
    }
    s_rp_ls_fbo[k] = s_rp_ls_tex[k] = 0;
    s_rp_ls_w[k] = s_rp_ls_h[k] = s_rp_ls_S[k] = 0;
    s_rp_ls_li[k] = -1;
}

void delete_zbuf(GLuint* fbo, GLuint* tex, GLuint* rb, int* w, int* h, uint64_t* key)
{
    if (s_ctx)
        delete_surface(tex, rb, fbo);
    *fbo = *tex = *rb = 0;
    *w = *h = 0;
    *key = 0;
}

// A depth-ID buffer of w x h: RGBA 32-bit float with depth and stencil; false when incomplete.
bool make_zbuf(GLuint* fbo, GLuint* tex, GLuint* rb, int w, int h)
{
    *tex = make_tex(GL_RGBA32F, w, h, GL_RGBA, GL_FLOAT);
    p_glGenRenderbuffers(1, rb);
    p_glBindRenderbuffer(GL_RENDERBUFFER, *rb);
    p_glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
    // When the framebuffer turns out incomplete, the texture and renderbuffer stay in the caller's
    // variables, and the caller releases them through delete_zbuf.
    p_glBindRenderbuffer(GL_RENDERBUFFER, 0);
    return make_fbo(fbo, *tex, *rb) != 0;
}

// Grows the vertex list to hold `need` floats; false when it cannot.
bool grow_vertices(size_t need)
{
    if (need <= s_rp_vcap)
        return true;
    // The upper limit keeps the multiplication by sizeof(float) below from wrapping.
    const size_t cap = fg_grow_capacity(s_rp_vcap, need, kVertexFirst, SIZE_MAX / sizeof(float) / 2);
    auto* v = cap ? static_cast<float*>(fg_realloc(s_rp_v, cap * sizeof(float))) : nullptr;
    if (!v)
        return false;
    s_rp_v = v;
    s_rp_vcap = cap;
    return true;
}

// The vertex list being built: n vertices so far.
struct VertexList {
    size_t n = 0;
    // Sticky: once growing has failed nothing more is added and walk_commands stops, so a caller
    // has to test it before drawing the list.
    bool failed = false;

    void push(float x, float y, float iz, int id, int view)
    {
        if (failed || !grow_vertices((n + 1) * kVertexFloats)) {
            failed = true;
            return;
        }
        float* v = s_rp_v + n * kVertexFloats;
        v[0] = x, v[1] = y, v[2] = iz, v[3] = float(id), v[4] = float(view);
        ++n;
    }
    void quad(float x0, float y0, float x1, float y1)
    {
        // Two triangles with id 0 and no depth: a rectangle hides the geometry recorded before it
        // and shows the base picture.
        for (const auto& [vx, vy] : {std::pair{x0, y0}, {x1, y0}, {x0, y1}, {x1, y0}, {x1, y1}, {x0, y1}})
            push(vx, vy, 0.0f, kIdNone, 0);
    }
    // Screen positions relative to the displayed rectangle, shifted by xoff, doubled.
    void triangle(const FgPrim& p, float xoff, const float iz[3], int id, int view)
    {
        for (int k = 0; k < 3; ++k)
            push((p.sx[k] + xoff) * 2.0f, p.sy[k] * 2.0f, iz[k], id, view);
    }
};

bool finite_screen(const FgPrim& p)
{
    for (int k = 0; k < 3; ++k)
        if (!std::isfinite(p.sx[k]) || !std::isfinite(p.sy[k]))
            return false;
    return true;
}

void screen_box(const FgPrim& p, float* bw, float* bh)
{
    *bw = std::max({p.sx[0], p.sx[1], p.sx[2]}) - std::min({p.sx[0], p.sx[1], p.sx[2]});
    *bh = std::max({p.sy[0], p.sy[1], p.sy[2]}) - std::min({p.sy[0], p.sy[1], p.sy[2]});
}

// A source key of 0 means that the vertex was not traced back to a 3D position, so such a triangle
// has at best its depth values.
bool keyless(const FgPrim& p) { return !p.src[0] && !p.src[1] && !p.src[2]; }

float view_area(const FgCamView& v) { return (v.area[2] - v.area[0]) * (v.area[3] - v.area[1]); }

// Limits the count to the array size, so loops over the views stay inside s_fg_fit.view.
int fit_views(void) { return int(std::min<uint32_t>(s_fg_fit.views, FG_MAX_VIEWS)); }

// The first fitted view that passed with this view key, -1 when none.
int ok_view_of_key(uint32_t key)
{
    for (int u = 0; u < fit_views(); ++u)
        if (s_fg_fit.view[u].ok && s_fg_fit.view[u].key == key)
            return u;
    return -1;
}

bool view_ok(int v) { return v >= 0 && v < fit_views() && s_fg_fit.view[v].ok; }

// The record of command c of slot s: op and payload; false past the store.
bool command_at(const FgHistorySlot& s, int32_t c, uint16_t* op, const uint8_t** payload, uint32_t* len)
{
    const uint64_t off = s.offsets[c];
    if (off + 8 > s.used)
        return false;
    std::memcpy(op, s.store + off, 2);
    std::memcpy(len, s.store + off + 4, 4);
    if (off + 8 + *len > s.used)
        return false;
    *payload = s.store + off + 8;
    return true;
}

int32_t word_of(const uint8_t* p, uint32_t len, int i)
{
    // Words beyond the end of a short record read as 0.
    int32_t v = 0;
    if (uint32_t(4 * i + 4) <= len)
        std::memcpy(&v, p + 4 * i, 4);
    return v;
}

bool is_rect(uint16_t op) { return op >= 13 && op <= 15; }
bool is_tri(uint16_t op) { return (op >= 9 && op <= 12) || op == 28; }

int prim_of(const FgHistorySlot& s, int32_t c)
{
    // -1 stands for a command without a captured primitive, and also for an index outside the map
    // or the set.
    if (!s.prim_of_cmd || c >= s.map_capacity)
        return -1;
    const int32_t i = s.prim_of_cmd[c];
    return i >= 0 && uint32_t(i) < s.prims.count ? i : -1;
}

// Quad of a rectangle record (x, y, w, h first) relative to the slot's display, shifted by xoff.
void push_rect(VertexList& vl, const FgHistorySlot& s, const uint8_t* p, uint32_t len, float xoff)
{
    // The difference is taken in 64 bits, so odd coordinates cannot overflow. A rectangle at x 340
    // on a display at x 320 with xoff 50 starts at 70, which is 140 in the doubled buffer.
    const float x = float(int64_t(word_of(p, len, 0)) - s.display[0]) + xoff;
    const float y = float(int64_t(word_of(p, len, 1)) - s.display[1]);
    const float w = float(word_of(p, len, 2)), h = float(word_of(p, len, 3));
    vl.quad(2 * x, 2 * y, 2 * (x + w), 2 * (y + h));
}

struct Views {
    // Uploaded as it stands as the four vec4 of u_view, so it must remain sixteen floats in a row.
    float v[4][4];  // projection centre x, y, scale, valid
};

// Per view: the mean projection centre and scale of the camera vertices of the slot.
Views view_parameters(const FgHistorySlot& s)
{
    double sum[4][3] = {};
    uint64_t n[4] = {};
    for (uint32_t i = 0; i < s.prims.count; ++i) {
        const FgPrim& p = s.prims.items[i];
        for (int k = 0; k < 3; ++k) {
            const FgVertexClass& c = s_fg_verts[3 * size_t(i) + k];
            const float X = p.pos[3 * k], Y = p.pos[3 * k + 1], Z = p.pos[3 * k + 2], H = p.scale[k];
            if (c.cls != FG_CLS_CAMERA || c.view < 0 || c.view > 3 || !(Z >= 1.0f) || !(H > 0.0f))
                continue;
            // Solves sx = cx + H * X / Z for the centre. With sx 200, H 320, X 25 and Z 100 the
            // centre is 120. Averaging over the camera vertices evens out the rounding of single
            // points.
            const double cx = double(p.sx[k]) - double(H) * X / Z, cy = double(p.sy[k]) - double(H) * Y / Z;
            if (!std::isfinite(cx) || !std::isfinite(cy) || !std::isfinite(H))
                continue;
            sum[c.view][0] += cx, sum[c.view][1] += cy, sum[c.view][2] += H;
            ++n[c.view];
        }
    }
    Views out{};
    for (int v = 0; v < 4; ++v) {
        if (n[v]) {
            out.v[v][0] = float(sum[v][0] / double(n[v]));
            out.v[v][1] = float(sum[v][1] / double(n[v]));
            out.v[v][2] = float(sum[v][2] / double(n[v]));
            out.v[v][3] = 1.0f;
        } else {
            out.v[v][0] = out.v[v][1] = 0.0f;
            // A view without samples is marked invalid, so geometry_walk does not warp it. Its
            // scale is 1 rather than 0 because the grid shader divides by it.
            out.v[v][2] = 1.0f;
            out.v[v][3] = 0.0f;
        }
    }
    return out;
}

// Calls f(index, op, payload, length) for each record of slot s until its store ends or the list
// fails.
template <class F>
void walk_commands(const FgHistorySlot& s, const VertexList& vl, F&& f)
{
    for (int32_t c = 0; c < s.count && !vl.failed; ++c) {
        uint16_t op = 0;
        const uint8_t* p = nullptr;
        uint32_t len = 0;
        if (!command_at(s, c, &op, &p, &len))
            break;
        f(c, op, p, len);
    }
}

// Geometry walk of the newer frame: every rectangle and captured triangle with its id.
void geometry_walk(VertexList& vl, const FgHistorySlot& S, const Views& V, float pz, float thr, float xoff)
{
    // Entries follow the record order, and draw_zbuf depends on it: 2D pieces cover what was
    // recorded before them and may be covered by what comes later.
    walk_commands(S, vl, [&](int32_t c, uint16_t op, const uint8_t* p, uint32_t len) {
        if (is_rect(op)) {
            push_rect(vl, S, p, len, xoff);
            return;
        }
        const int i = is_tri(op) ? prim_of(S, c) : -1;
        if (i < 0)
            return;
        const FgPrim& P = S.prims.items[i];
        if (!finite_screen(P))
            return;
        const FgVertexClass* C = s_fg_verts + 3 * size_t(i);
        const bool any_object = C[0].cls == FG_CLS_OBJECT || C[1].cls == FG_CLS_OBJECT || C[2].cls == FG_CLS_OBJECT;
        const bool car = any_object && rp_is_car(&S.prims, i);
        bool follows[3];
        int v = -1;
        for (int k = 0; k < 3; ++k) {
            // An object vertex that does not move on its own is treated like the scenery, so a
            // parked object is warped with the background. Depths below 1 are refused, as they
            // would make the inverse depth blow up.
            follows[k] = (C[k].cls == FG_CLS_CAMERA || (C[k].cls == FG_CLS_OBJECT && !car)) && P.pos[3 * k + 2] >= 1.0f;
            if (follows[k] && v < 0)
                v = C[k].view;
        }
        float iz[3] = {0, 0, 0};
        int cand = -1;  // the candidate's view
        // The best case: three vertices in one usable view with known positions, so the inverse
        // depth is exact. A vertex at depth 500 stores 0.002.
        if (follows[0] && follows[1] && follows[2] && C[0].view == v && C[1].view == v && C[2].view == v && v >= 0 &&
            v <= 3 && V.v[v][3] != 0.0f && view_ok(v)) {
            cand = v;
            for (int k = 0; k < 3; ++k)
                iz[k] = 1.0f / P.pos[3 * k + 2];
        } else if (keyless(P) && P.depth[0] >= 1.0f && P.depth[1] >= 1.0f && P.depth[2] >= 1.0f && fit_views() > 0) {
            // Without source positions, the recorded depth is brought to the units of view depth
            // by the factor pz. A depth of 250 with pz 4 stores 1 / 1000. The view key decides
            // which camera motion applies.
            const int u = ok_view_of_key(P.view_key);
            if (u >= 0 && u <= 3 && V.v[u][3] != 0.0f) {
                cand = u;
                for (int k = 0; k < 3; ++k)
                    iz[k] = 1.0f / (P.depth[k] * pz);
            }
            if (u >= 0)
                v = u;
        }
        bool sourced = P.src[0] || P.src[1] || P.src[2];
        if (cand >= 0) {
            // A view below the threshold is not warped. If the largest view has 320 x 240 pixels
            // the limit is 11520, so an inset of 80 x 60, with 4800, keeps the base picture. The
            // sum is a short test that none of the three values is infinite or NaN.
            if (view_area(s_fg_fit.view[cand]) >= thr && std::isfinite(iz[0] + iz[1] + iz[2])) {
                vl.triangle(P, xoff, iz, kIdWarp, cand);
                return;
            }
            sourced = P.src[0] != 0;
            v = cand;
        }
        // Triangles of a small view lose their 3D status here and end as id 0 or as a HUD piece.
        if (v >= 0 && v <= 3 && v < fit_views())
            sourced = sourced && view_area(s_fg_fit.view[v]) >= thr;
        const float none[3] = {0, 0, 0};
        if (!sourced) {
            // The flags must already belong to this frame, which is why fg_reproject runs
            // fg_hud_match before this walk.
            const bool hud = s_rp_needle && int64_t(i) < s_rp_needle_n && s_rp_needle[i];
            vl.triangle(P, xoff, none, hud ? kIdHud : kIdNone, 0);
            return;
        }
        float bw = 0, bh = 0;
        screen_box(P, &bw, &bh);
        // Small 3D triangles that could not be warped are left out for the objects-only replay.
        if (bw <= kSmallW && bh <= kSmallH) {
            vl.triangle(P, xoff, none, kIdObject, 0);
            return;
        }
        // Large ones are too big for the replay's limits. They follow the camera as if very far
        // away, using the first view any vertex names; without a usable view they are treated as
        // objects.
        int u = v;
        for (int k = 0; k < 3 && u < 0; ++k)
            if (C[k].view >= 0)
                u = C[k].view;
        if (u < 0 || u > 3 || !view_ok(u) || V.v[u][3] == 0.0f) {
            vl.triangle(P, xoff, none, kIdObject, 0);
        } else {
            const float far[3] = {kFarInverseDepth, kFarInverseDepth, kFarInverseDepth};
            vl.triangle(P, xoff, far, kIdFar, u);
        }
    });
}

// Stamps: small rectangles and key-less 2D triangles of slot s become id 0, so the resolve keeps
// the base picture under HUD pieces of either frame.
void stamp_walk(VertexList& vl, const FgHistorySlot& s, bool newer, float thr, float xoff)
{
    walk_commands(s, vl, [&](int32_t c, uint16_t op, const uint8_t* p, uint32_t len) {
        if (is_rect(op)) {
            const int32_t w = word_of(p, len, 2), h = word_of(p, len, 3);
            // Large rectangles are left alone, as a full-screen one would stop the whole picture
            // from being warped.
            if (w <= kStampW && h <= kStampH)
                push_rect(vl, s, p, len, xoff);
            return;
        }
        const int i = is_tri(op) ? prim_of(s, c) : -1;
        if (i < 0)
            return;
        const FgPrim& P = s.prims.items[i];
        if (P.src[0] || P.src[1] || !finite_screen(P))
            return;
        // A moving piece of the newer frame keeps id 3; stamping it to 0 would show it at its
        // newest place as well as where the replay draws it.
        if (newer && keyless(P) && s_rp_needle && int64_t(i) < s_rp_needle_n && s_rp_needle[i])
            return;
        float bw = 0, bh = 0;
        screen_box(P, &bw, &bh);
        const float aw = P.area[2] - P.area[0], ah = P.area[3] - P.area[1];
        // Without fitted views the limit is 0, and the test on the draw area's size below cannot
        // succeed.
        const float limit = fit_views() > 0 ? thr : 0.0f;
        if ((!P.src[2] && bw <= kStampW && bh <= kStampH) || (aw > 0 && ah > 0 && aw * ah < limit)) {
            const float none[3] = {0, 0, 0};
            vl.triangle(P, xoff, none, kIdNone, 0);
        }
    });
}

// Draws the vertex list into a depth-ID framebuffer: geometry that warps is depth-tested, every
// other run is painted over in order.
void draw_zbuf(GLuint fbo, int zw, int zh, size_t n)
{
    p_glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glViewport(0, 0, zw, zh);
    glClearColor(0, 0, 0, 0);
    glClearDepth(1.0);
    // Clearing depth obeys the depth mask, so the mask has to be on before the clear.
    glDepthMask(GL_TRUE);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    if (n) {
        p_glUseProgram(s_rp_zprog);
        p_glUniform2f(s_rp_z_uSize, float(zw), float(zh));
        p_glBindVertexArray(s_rp_vao);
        p_glBindBuffer(GL_ARRAY_BUFFER, s_rp_vbo);
        p_glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(n * kVertexFloats * sizeof(float)), s_rp_v, GL_STREAM_DRAW);
        glEnable(GL_DEPTH_TEST);
        const size_t tris = n / 3;
        size_t t0 = 0;
        // Neighbouring triangles of the same kind share one draw call: ids 1, 4, 1, 0, 0, 1 become
        // runs of 3, 2 and 1 triangles. Sorting them into fewer calls would break the painting
        // order.
        while (t0 < tris) {
            const float id = s_rp_v[t0 * 3 * kVertexFloats + 3];
            const bool warp = id == float(kIdWarp) || id == float(kIdFar);
            size_t t1 = t0 + 1;
            while (t1 < tris) {
                const float id1 = s_rp_v[t1 * 3 * kVertexFloats + 3];
                if ((id1 == float(kIdWarp) || id1 == float(kIdFar)) != warp)
                    break;
                ++t1;
            }
            glDepthFunc(warp ? GL_LESS : GL_ALWAYS);
            // Painted-over pieces leave the depth values alone, so later 3D triangles are tested
            // against 3D geometry and not against a flat overlay.
            glDepthMask(warp ? GL_TRUE : GL_FALSE);
            gl_draw_arrays(GL_TRIANGLES, GLint(t0 * 3), GLsizei((t1 - t0) * 3));
            t0 = t1;
        }
        p_glBindBuffer(GL_ARRAY_BUFFER, 0);
    }
    glDepthMask(GL_TRUE);
    glDepthFunc(GL_LESS);
    glDisable(GL_DEPTH_TEST);
}

int vm_cmp(const void* a, const void* b)
{
    // Compares instead of subtracting, because the difference of two 32-bit keys may not fit an
    // int. The left side is a bare key, as bsearch passes it; vm_sort_cmp adapts this for qsort.
    const uint32_t ka = *static_cast<const uint32_t*>(a), kb = static_cast<const RpVm*>(b)->key;
    return ka < kb ? -1 : ka > kb ? 1 : 0;
}

int vm_sort_cmp(const void* a, const void* b) { return vm_cmp(&static_cast<const RpVm*>(a)->key, b); }

}  // namespace

int rp_float_cmp(const void* a, const void* b)
{
    // The caller must keep NaN out of the array: it would compare equal to everything and break
    // the order that qsort needs.
    const float x = *static_cast<const float*>(a), y = *static_cast<const float*>(b);
    return x < y ? -1 : x > y ? 1 : 0;
}

int rp_vm_cmp(const void* key, const void* entry) { return vm_cmp(key, entry); }

int rp_push_quad(size_t* count, float x0, float y0, float x1, float y1)
{
    VertexList vl;
    // Appends to a list of *count vertices. On failure *count keeps its value, so the list is as
    // long as before.
    vl.n = *count;
    vl.quad(x0, y0, x1, y1);
    if (vl.failed)
        return 0;
    *count = vl.n;
    return 1;
}

float rp_pz_scale(const FgHistorySlot* slot)
{
    if (!slot)
        return 1.0f;
    size_t n = 0;
    for (uint32_t i = 0; i < slot->prims.count; ++i) {
        const FgPrim& p = slot->prims.items[i];
        for (int k = 0; k < 3; ++k) {
            const float z = p.pos[3 * k + 2], d = p.depth[k];
            // Uses vertices that have both a 3D position and a recorded depth; their ratio tells
            // how the two units relate.
            if (!p.src[k] || !(z >= 1.0f) || !(d >= 1.0f) || !std::isfinite(z / d))
                continue;
            if (n == s_rp_pzr_cap) {
                const size_t cap = fg_grow_capacity(s_rp_pzr_cap, n + 1, 4096, SIZE_MAX / sizeof(float) / 2);
                auto* r = cap ? static_cast<float*>(fg_realloc(s_rp_pzr, cap * sizeof(float))) : nullptr;
                if (!r)
                    return 1.0f;
                s_rp_pzr = r;
                s_rp_pzr_cap = cap;
            }
            s_rp_pzr[n++] = z / d;
        }
    }
    // Fewer than 16 samples are too few to rely on, and the factor stays 1. Otherwise the median
    // is used, so single wrong pairs do not pull it as they would a mean; with 17 samples it is
    // the ninth smallest.
    if (n < 16)
        return 1.0f;
    std::qsort(s_rp_pzr, n, sizeof(float), rp_float_cmp);
    return s_rp_pzr[n / 2];
}

int rp_is_car(const FgPrimSet* prims, int index)
{
    // The classes come from s_fg_verts, so prims must be the set they were made for, the frame
    // being presented.
    if (!prims || index < 0 || uint32_t(index) >= prims->count || !s_fg_verts ||
        uint32_t(s_fg_verts_cap) < prims->count)
        return 0;
    const FgPrim& p = prims->items[index];
    const FgVertexClass* C = s_fg_verts + 3 * size_t(index);
    float M[3][9], v[3][3];
    // One vertex that is not an object, has no view or has no camera motion rules the whole
    // triangle out.
    for (int k = 0; k < 3; ++k)
        if (C[k].cls != FG_CLS_OBJECT || C[k].view < 0 || !fg_view_affine(&s_fg_fit, C[k].view, 0.0, M[k], v[k]))
            return 0;
    for (int k = 0; k < 3; ++k) {
        const float* P = p.pos + 3 * k;
        float d2 = 0;
        for (int r = 0; r < 3; ++r) {
            // Carries the vertex to time 0 with the camera motion alone. Where it then misses the
            // position it really had in the other frame, the object moved by itself.
            const float q = M[k][3 * r] * P[0] + M[k][3 * r + 1] * P[1] + M[k][3 * r + 2] * P[2] + v[k][r];
            d2 += (q - C[k].other[r]) * (q - C[k].other[r]);
        }
        // The tolerance grows with depth, as the fit's error does: at depth 999 a miss of more
        // than 40 units counts as movement. One such vertex is enough.
        if (std::sqrt(d2) > (std::fabs(P[2]) + 1.0f) * 0.04f)
            return 1;
    }
    return 0;
}

void rp_test_fail_programs(int on) { s_rp_test_fail = on; }

int rp_resources(void)
{
    // The mesh program stands for the whole set: it is built last and cleared on failure, so a
    // non-zero value means that everything here exists.
    if (s_rp_wprog)
        return 1;
    fg_cost_mark_cold(4);
    s_rp_rprog = build_program_ex(kResolveVs, kResolveFs, 0);
    s_rp_zprog = build_program_ex(kZVs, kZFs, 0);
    s_rp_gprog = build_program_ex(kResolveVs, kGridFs, 0);
    s_rp_cprog = build_program_ex(kResolveVs, kCellFs, 0);
    s_rp_wprog = s_rp_gprog && s_rp_cprog ? build_program_ex(s_rp_test_fail ? "#version 330 core\nbroken" : kWarpVs,
                                                             kWarpFs, 0)
                                          : 0;
    if (!s_rp_rprog || !s_rp_zprog || !s_rp_wprog || !p_glUniform4fv) {
        for (GLuint* prog : {&s_rp_rprog, &s_rp_zprog, &s_rp_wprog, &s_rp_gprog, &s_rp_cprog}) {
            if (*prog && p_glDeleteProgram)
                p_glDeleteProgram(*prog);
            *prog = 0;
        }
        // Switches the method to replay, so a driver that cannot build the programs is not asked
        // again for each frame.
        s_fg_reproject = 0;
        return 0;
    }
    s_rp_z_uSize = p_glGetUniformLocation(s_rp_zprog, "u_size");
    const GLuint w = s_rp_wprog, r = s_rp_rprog, gp = s_rp_gprog;
    // The uniforms from here to u_dbias belong to the grid program in spite of the w in their
    // names. Setting them while the mesh program is current would have no effect on the grid pass
    // or would hit another uniform.
    s_rp_w_uZ = p_glGetUniformLocation(gp, "u_z");
    s_rp_w_uZsize = p_glGetUniformLocation(gp, "u_zsize");
    s_rp_w_uZs = p_glGetUniformLocation(gp, "u_zs");
    s_rp_w_uOx = p_glGetUniformLocation(gp, "u_ox");
    s_rp_w_uView = p_glGetUniformLocation(gp, "u_view");
    s_rp_w_uM = p_glGetUniformLocation(gp, "u_M");
    s_rp_w_uDbias = p_glGetUniformLocation(gp, "u_dbias");
    s_rp_c_uG = p_glGetUniformLocation(s_rp_cprog, "u_g");
    s_rp_w_uG = p_glGetUniformLocation(w, "u_g");
    s_rp_w_uCell = p_glGetUniformLocation(w, "u_cell");
    s_rp_w_uGrid = p_glGetUniformLocation(w, "u_grid");
    s_rp_w_uSize = p_glGetUniformLocation(w, "u_size");
    s_rp_w_uSrc = p_glGetUniformLocation(w, "u_src");
    s_rp_w_uSrcOrg = p_glGetUniformLocation(w, "u_srcorg");
    s_rp_w_uS = p_glGetUniformLocation(w, "u_S");
    s_rp_w_uDbg = p_glGetUniformLocation(w, "u_dbg");
    s_rp_r_uSrc = p_glGetUniformLocation(r, "u_src");
    s_rp_r_uZ = p_glGetUniformLocation(r, "u_z");
    s_rp_r_uZsize = p_glGetUniformLocation(r, "u_zsize");
    s_rp_r_uOrg = p_glGetUniformLocation(r, "u_org");
    s_rp_r_uSrcOrg = p_glGetUniformLocation(r, "u_srcorg");
    s_rp_r_uS = p_glGetUniformLocation(r, "u_S");
    s_rp_r_uPrev = p_glGetUniformLocation(r, "u_prev");
    s_rp_r_uHasPrev = p_glGetUniformLocation(r, "u_has_prev");
    s_rp_r_uDbg = p_glGetUniformLocation(r, "u_dbg");
    const char* dbg = std::getenv("PSX_RP_DEBUG");
    s_rp_dbg = dbg ? int(std::strtol(dbg, nullptr, 10)) : 0;
    const char* noprev = std::getenv("PSX_RP_NOPREV");
    s_rp_noprev = noprev && noprev[0] && noprev[0] != '0';

    p_glGenVertexArrays(1, &s_rp_vao);
    p_glGenBuffers(1, &s_rp_vbo);
    p_glBindVertexArray(s_rp_vao);
    p_glBindBuffer(GL_ARRAY_BUFFER, s_rp_vbo);
    p_glEnableVertexAttribArray(0);
    p_glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, GLsizei(kVertexFloats * sizeof(float)), nullptr);
    p_glEnableVertexAttribArray(1);
    p_glVertexAttribPointer(1, 1, GL_FLOAT, GL_FALSE, GLsizei(kVertexFloats * sizeof(float)),
                            reinterpret_cast<const void*>(4 * sizeof(float)));
    p_glBindBuffer(GL_ARRAY_BUFFER, 0);
    // Holds no attributes. The core profile refuses to draw without a vertex array, even when the
    // shader needs only gl_VertexID.
    p_glGenVertexArrays(1, &s_rp_evao);
    p_glGenVertexArrays(1, &s_rp_gvao);
    p_glGenBuffers(1, &s_rp_ibo);
    p_glBindVertexArray(s_rp_gvao);
    // The index buffer binding is stored in the vertex array, so it is made while s_rp_gvao is
    // bound. warp_targets and the mesh draw rely on it and bind only the array.
    p_glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, s_rp_ibo);
    p_glBindVertexArray(0);
    return 1;
}

// Looks at the slot alone. fg_reproject can still refuse the capture when its scale or size
// differs from the target's.
int rp_has_capture(int li) { return li >= 0 && (s_rp_ls_li[0] == li || s_rp_ls_li[1] == li); }

void rp_capture_last_scene(int newer_slot)
{
    if (s_fg_reproject != 1 || newer_slot < 0 || newer_slot >= kFgSlots || !(s_raster_ok & 1) ||
        !s_fg_on.load(std::memory_order_relaxed) || !s_ctx)
        return;
    const int k = s_rp_ls_new ^ 1;
    // Marked empty first and named again at the end, so each early return below leaves no
    // half-made or outdated picture to be found.
    s_rp_ls_li[k] = -1;
    const FgHistorySlot& s = s_fg_l[newer_slot];
    // The picture is in the VRAM framebuffer unless a wide framebuffer was drawn for this display
    // position.
    GLuint src = s_hr_fbo;
    bool wide = false;
    if (g_wide_w > 0)
        for (int i = 0; i < 4 && !wide; ++i)
            if (s_wide_fbo[i] && s_wide_base[i] == s.display[0]) {
                src = s_wide_fbo[i];
                wide = true;
            }
    // Rows outside the 512 lines of VRAM are cut off: a display at y 400 with height 240 is
    // captured with 112 rows.
    const int y0 = std::max(s.display[1], 0);
    const int y1 = int(std::min<int64_t>(int64_t(s.display[1]) + s.display[3], 512));
    const int width = wide ? g_wide_w : s.display[2];
    if (width <= 0 || y1 <= y0 || !src)
        return;
    const int S = s_hr_scale;
    const int W = width * S, H = (y1 - y0) * S;
    if (s_rp_ls_w[k] != W || s_rp_ls_h[k] != H || !s_rp_ls_tex[k]) {
        // The texture is kept while the size stays the same. New surfaces make the next frames
        // slower, so their samples are kept out of the cost model.
        delete_capture(k);
        fg_cost_mark_cold(3);
        s_rp_ls_tex[k] = make_tex(GL_RGBA8, W, H, GL_RGBA, GL_UNSIGNED_BYTE);
        if (!make_fbo(&s_rp_ls_fbo[k], s_rp_ls_tex[k], 0)) {
            delete_capture(k);
            return;
        }
        s_rp_ls_w[k] = W;
        s_rp_ls_h[k] = H;
    }
    // Draws still waiting in a batch would be absent from the copy. The scissor is switched off
    // because it also cuts blits.
    flush_batches(kSiteSetting);
    glDisable(GL_SCISSOR_TEST);
    // A wide framebuffer starts at its own left edge, while the VRAM one contains the display at
    // its VRAM position.
    const int sx = wide ? 0 : s.display[0] * S;
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, src);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_rp_ls_fbo[k]);
    p_glBlitFramebuffer(sx, y0 * S, sx + W, y0 * S + H, 0, 0, W, H, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    if (wide && s_wide_fast && s_rths_vp_w < 1 && !s_rths_bg_full && !s_wide_view_enabled) {
        // Returns with the entry still marked empty, so fg_reproject finds no capture for this
        // slot and reports failure.
        if (s_hiw) {
            p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
            return;
        }
        // In this mode the middle of the picture is taken from the VRAM framebuffer and the wide
        // one supplies the margins. A wide width of 426 with offset 53 leaves a middle of 320.
        const int centre = g_wide_w - 2 * g_wide_off;
        if (centre != 0 && 2 * g_wide_off <= g_wide_w) {
            const int cx = s.display[0] * S;
            p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
            p_glBlitFramebuffer(cx, y0 * S, cx + centre * S, y0 * S + H, g_wide_off * S, 0, (g_wide_off + centre) * S,
                                H, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        }
    }
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    s_rp_ls_S[k] = S;
    s_rp_ls_li[k] = newer_slot;
    // The other entry's picture of this slot belongs to an earlier frame of it.
    if (s_rp_ls_li[k ^ 1] == newer_slot)
        s_rp_ls_li[k ^ 1] = -1;
    // A new serial changes the cache key, so the depth-ID buffers of an earlier frame in the same
    // slot are not reused.
    s_rp_ls_serial[k] = ++s_rp_capture_serial;
    s_rp_ls_new = k;
}

int rp_build_older(const FgHistorySlot* S, const FgHistorySlot* T, float xoff, int zW, int zH, float max_area)
{
    // S is the newer frame, whose vertex classes are known; T is the older one, whose triangles
    // get their class through shared source keys.
    if (!S || !T || !T->valid || !T->prim_of_cmd || !s_fg_verts || uint32_t(s_fg_verts_cap) < S->prims.count)
        return 0;
    // Key map: the class and view each keyed source vertex received in the newer frame.
    size_t nvm = 0;
    const size_t need = size_t(S->prims.count) * 3;
    if (need > s_rp_vmcap) {
        auto* m = static_cast<RpVm*>(fg_realloc(s_rp_vm, need * sizeof(RpVm)));
        if (!m)
            return 0;
        s_rp_vm = m;
        s_rp_vmcap = need;
    }
    for (uint32_t i = 0; i < S->prims.count; ++i)
        for (int k = 0; k < 3; ++k)
            if (S->prims.items[i].src[k]) {
                const FgVertexClass& c = s_fg_verts[3 * size_t(i) + k];
                s_rp_vm[nvm++] = RpVm{S->prims.items[i].src[k], c.cls, c.view};
            }
    if (nvm)
        std::qsort(s_rp_vm, nvm, sizeof(RpVm), vm_sort_cmp);

    // The buffer is made again when the area changes. A failure releases whatever was made, so the
    // next call starts from nothing.
    if (zW != s_rp_zw2 || zH != s_rp_zh2 || !s_rp_zfbo2) {
        delete_zbuf(&s_rp_zfbo2, &s_rp_ztex2, &s_rp_zrb2, &s_rp_zw2, &s_rp_zh2, &s_rp_key2);
        if (!make_zbuf(&s_rp_zfbo2, &s_rp_ztex2, &s_rp_zrb2, zW, zH)) {
            delete_zbuf(&s_rp_zfbo2, &s_rp_ztex2, &s_rp_zrb2, &s_rp_zw2, &s_rp_zh2, &s_rp_key2);
            return 0;
        }
        s_rp_zw2 = zW;
        s_rp_zh2 = zH;
    }
    // The factor is taken from the older frame itself, because its depth values are the ones being
    // converted.
    const float pz = rp_pz_scale(T);
    const float thr = float(kAreaShare) * max_area;
    const auto view_passes = [&](int n) {
        return n >= 0 && n <= 3 && view_ok(n) && view_area(s_fg_fit.view[n]) >= thr;
    };
    VertexList vl;
    const float none[3] = {0, 0, 0};
    for (int32_t c = 0; c < T->count && !vl.failed; ++c) {
        uint16_t op = 0;
        const uint8_t* p = nullptr;
        uint32_t len = 0;
        if (!command_at(*T, c, &op, &p, &len))
            break;
        if (is_rect(op)) {
            push_rect(vl, *T, p, len, xoff);
            continue;
        }
        const int i = is_tri(op) ? prim_of(*T, c) : -1;
        if (i < 0)
            continue;
        const FgPrim& P = T->prims.items[i];
        if (!finite_screen(P))
            continue;
        int id = kIdNone, view = 0;
        float iz[3] = {0, 0, 0};
        bool object = false;
        if (P.src[0]) {
            // -2 means that no vertex has been looked at yet. It must differ from -1, which a
            // vertex without a view can bring in.
            int n = -2;
            bool broken = false;
            for (int k = 0; k < 3 && !broken && !object; ++k) {
                if (!P.src[k] || !(P.pos[3 * k + 2] >= 1.0f)) {
                    broken = true;
                    break;
                }
                // With an empty map the search is skipped, as s_rp_vm may still be null.
                const auto* e = static_cast<const RpVm*>(
                    nvm ? std::bsearch(&P.src[k], s_rp_vm, nvm, sizeof(RpVm), rp_vm_cmp) : nullptr);
                int vk;
                if (e && e->cls == FG_CLS_OBJECT) {
                    object = true;
                    break;
                }
                // A vertex that the newer frame did not contain falls back to its triangle's view
                // key; without a passed view for that key the triangle is not warped.
                vk = e ? e->view : ok_view_of_key(P.view_key);
                if (!e && vk < 0) {
                    broken = true;
                    break;
                }
                // All three vertices must agree on one view, since a triangle can be carried by
                // one camera motion only.
                if (n == -2)
                    n = vk;
                else if (n != vk)
                    broken = true;
            }
            if (!broken && !object && view_passes(n)) {
                id = kIdWarp, view = n;
                for (int k = 0; k < 3; ++k)
                    iz[k] = 1.0f / P.pos[3 * k + 2];
            }
        } else if (keyless(P) && P.depth[0] >= 1.0f && P.depth[1] >= 1.0f && P.depth[2] >= 1.0f && fit_views() > 0) {
            const int n = ok_view_of_key(P.view_key);
            if (view_passes(n)) {
                id = kIdWarp, view = n;
                for (int k = 0; k < 3; ++k)
                    iz[k] = 1.0f / (P.depth[k] * pz);
            }
        }
        // A single object vertex decides for the whole triangle. The size rule is that of
        // geometry_walk: large ones follow the camera as far geometry, small ones become holes for
        // the replay.
        if (object) {
            float bw = 0, bh = 0;
            screen_box(P, &bw, &bh);
            const int u = ok_view_of_key(P.view_key);
            if ((bw > kSmallW || bh > kSmallH) && u >= 0 && u <= 3) {
                const float far[3] = {kFarInverseDepth, kFarInverseDepth, kFarInverseDepth};
                vl.triangle(P, xoff, far, kIdFar, u);
            } else {
                vl.triangle(P, xoff, none, kIdObject, 0);
            }
            continue;
        }
        // An infinite or NaN depth would spoil the grid points, so the triangle shows the base
        // picture instead.
        if (id == kIdWarp && !std::isfinite(iz[0] + iz[1] + iz[2]))
            id = kIdNone;
        vl.triangle(P, xoff, id == kIdWarp ? iz : none, id, view);
    }
    if (vl.failed)
        return 0;
    draw_zbuf(s_rp_zfbo2, zW, zH, vl.n);
    return 1;
}

namespace {

// The grid-point and cell textures and the mesh's index buffer for an area of w x h VRAM pixels;
// false when a framebuffer cannot be made.
bool warp_targets(int w, int h)
{
    // Depends on the area in VRAM pixels and not on the scale, so a change of the internal scale
    // alone keeps the mesh.
    if (w == s_rp_gw && h == s_rp_gh && s_rp_gfbo && s_rp_cfbo)
        return true;
    for (GLuint* fbo : {&s_rp_gfbo, &s_rp_cfbo})
        if (*fbo)
            p_glDeleteFramebuffers(1, fbo);
    for (GLuint* tex : {&s_rp_gtex, &s_rp_ctex})
        if (*tex)
            glDeleteTextures(1, tex);
    // The size is cleared before anything is made and set at the very end, so a failure here leads
    // to a new attempt at the next call.
    s_rp_gfbo = s_rp_cfbo = s_rp_gtex = s_rp_ctex = 0;
    s_rp_gw = s_rp_gh = 0;
    fg_cost_mark_cold(3);
    s_rp_gtex = make_tex(GL_RGBA32F, w + 1, h + 1, GL_RGBA, GL_FLOAT);
    s_rp_ctex = make_tex(GL_R8, w, h, GL_RED, GL_UNSIGNED_BYTE);
    if (!make_fbo(&s_rp_gfbo, s_rp_gtex, 0) || !make_fbo(&s_rp_cfbo, s_rp_ctex, 0))
        return false;
    // Per cell, row by row: (0,0) (0,1) (1,0) and (1,1) (0,1) (1,0), the top-right corner last.
    std::vector<uint32_t> idx(size_t(w) * size_t(h) * 6);
    const uint32_t cols = uint32_t(w) + 1;
    size_t n = 0;
    for (uint32_t y = 0; y < uint32_t(h); ++y)
        for (uint32_t x = 0; x < uint32_t(w); ++x) {
            // With w = 2 a row has 3 points, and the first cell uses 0, 1, 3 and 4: triangles 0,
            // 3, 1 and 4, 3, 1. Both end in point 1, the last vertex being the one whose flat
            // values GL uses by default.
            const uint32_t a = y * cols + x, b = a + 1, c = a + cols, d = c + 1;
            for (uint32_t v : {a, c, b, d, c, b})
                idx[n++] = v;
        }
    p_glBindVertexArray(s_rp_gvao);
    p_glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(idx.size() * sizeof(uint32_t)), idx.data(), GL_STATIC_DRAW);
    p_glBindVertexArray(0);
    s_rp_gw = w;
    s_rp_gh = h;
    return true;
}

// The state that fg_reproject hands back as it found it. The framebuffer binding is not part of
// it: restore_gl leaves framebuffer 0 bound.
struct SavedGl {
    GLint viewport[4];
    GLboolean scissor, blend, stencil;
};

void restore_gl(const SavedGl& g)
{
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(g.viewport[0], g.viewport[1], g.viewport[2], g.viewport[3]);
    for (const auto& [cap, on] : {std::pair{GLenum(GL_SCISSOR_TEST), g.scissor}, {GLenum(GL_BLEND), g.blend},
                                  {GLenum(GL_STENCIL_TEST), g.stencil}})
        on ? glEnable(cap) : glDisable(cap);
}

int fail(const SavedGl& g)
{
    // Restores first, so the caller can go on with another method in the same frame. The target
    // may already hold a copied picture.
    restore_gl(g);
    ++s_rp_fallback;
    return 0;
}

}  // namespace

int fg_reproject(const FgHistorySlot* S, const FgHistorySlot* T, double t, uint32_t target, int x0, int y0, int w,
                 int h, int xoff, int scale)
{
    // Nothing has been changed on the target yet, so this return neither restores state nor counts
    // as a fallback.
    if (!rp_resources() || w < 1 || h < 1 || !S)
        return 0;
    SavedGl g{};
    glGetIntegerv(GL_VIEWPORT, g.viewport);
    g.scissor = glIsEnabled(GL_SCISSOR_TEST);
    g.blend = glIsEnabled(GL_BLEND);
    g.stencil = glIsEnabled(GL_STENCIL_TEST);
    // The vertex classes must cover each primitive of the newer frame, as the walks index them
    // without a further test.
    if (!s_fg_verts || uint32_t(s_fg_verts_cap) < S->prims.count || scale < 1 || w > 4096 || h > 4096)
        return fail(g);
    const Views V = view_parameters(*S);
    float max_area = 0;
    for (int i = 0; i < fit_views(); ++i)
        max_area = std::max(max_area, view_area(s_fg_fit.view[i]));
    const float thr = float(kAreaShare) * max_area;
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_STENCIL_TEST);

    const int W = w * scale, H = h * scale;
    const int cs = capture_of(slot_index(S), scale, W, H);
    if (cs < 0)
        return fail(g);
    const int zW = 2 * w, zH = 2 * h;
    // Width 320, serial 5 and slot 2 give 320 + 20480 + 2048 = 22848. The time t is left out on
    // purpose of reuse: the buffer describes the real frame and serves each in-between time of it.
    const uint64_t key = uint64_t(w) + 4096 * s_rp_ls_serial[cs] + 1024 * uint64_t(slot_index(S));
    const int ct = T ? capture_of(slot_index(T), scale, W, H) : -1;
    const bool older_match = ct >= 0;
    // The nearer real picture is laid down first. Places that neither the warps nor the resolve
    // touch, such as the holes of small objects, show it.
    const int base_cap = older_match && t < 0.5 ? ct : cs;
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_rp_ls_fbo[base_cap]);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, target);
    p_glBlitFramebuffer(0, 0, W, H, x0 * scale, y0 * scale, x0 * scale + W, y0 * scale + H, GL_COLOR_BUFFER_BIT,
                        GL_NEAREST);

    if (zW != s_rp_zw || zH != s_rp_zh || key != s_rp_key || !s_rp_zfbo) {
        const double start = now_ms();
        if (zW != s_rp_zw || zH != s_rp_zh || !s_rp_zfbo) {
            delete_zbuf(&s_rp_zfbo, &s_rp_ztex, &s_rp_zrb, &s_rp_zw, &s_rp_zh, &s_rp_key);
            fg_cost_mark_cold(3);
            if (!make_zbuf(&s_rp_zfbo, &s_rp_ztex, &s_rp_zrb, zW, zH)) {
                delete_zbuf(&s_rp_zfbo, &s_rp_ztex, &s_rp_zrb, &s_rp_zw, &s_rp_zh, &s_rp_key);
                return fail(g);
            }
            s_rp_zw = zW;
            s_rp_zh = zH;
        }
        // Invalid while it is rebuilt: a failure on the way leaves 0, and the next call builds it
        // again.
        s_rp_key = 0;
        const int64_t n = S->prims.count;
        if (n > s_rp_needle_cap) {
            auto* f = static_cast<uint8_t*>(fg_realloc(s_rp_needle, size_t(n)));
            if (!f)
                return fail(g);
            s_rp_needle = f;
            s_rp_needle_cap = n;
        }
        // Must come before the walks, which read these flags to tell moving HUD pieces from still
        // ones.
        fg_hud_match(&S->prims, T ? &T->prims : nullptr, kHudTolerance, s_rp_needle);
        s_rp_needle_n = n;
        const float pz = rp_pz_scale(S);
        s_rp_pzs_last = pz;
        VertexList vl;
        // Stamps follow the geometry because later entries paint over earlier ones; in the other
        // order the scene would cover the HUD again.
        geometry_walk(vl, *S, V, pz, thr, float(xoff));
        stamp_walk(vl, *S, true, thr, float(xoff));
        // The older frame's pieces are stamped too, so that scenery is not warped across a place
        // where either picture has HUD. Its own wide offset is allowed for in the shift.
        if (T && T->valid)
            stamp_walk(vl, *T, false, thr, float(T->wide_off - S->wide_off + xoff));
        if (vl.failed)
            return fail(g);
        draw_zbuf(s_rp_zfbo, zW, zH, vl.n);
        s_rp_key = key;
        s_rp_zn = uint32_t(vl.n);
        s_rp_t_z = now_ms() - start;
    }

    bool older = false;
    // Close to t = 1 the newer frame is enough. Equal wide offsets are required because one xoff
    // is used for both frames.
    if (T && t < 0.999 && older_match && T->valid && T->wide_off == S->wide_off) {
        // The slot index is below 8 and the newer key is multiplied by 8, so two pairs of frames
        // cannot share a key. A failed build stores 0 and is tried again.
        const uint64_t key2 = uint64_t(slot_index(T)) + 8 * key + 1;
        if (key2 == s_rp_key2 && zW == s_rp_zw2 && zH == s_rp_zh2 && s_rp_zfbo2) {
            older = true;
        } else {
            older = rp_build_older(S, T, float(xoff), zW, zH, max_area) != 0;
            s_rp_key2 = older ? key2 : 0;
        }
    }

    const double start = now_ms();
    // Per frame four views of three rows, each row holding a rotation line and its shift, in the
    // layout of u_M. Set 0 carries the newer frame back to t and set 1 carries the older one
    // forward to t.
    float rows[2][12][4] = {};
    for (int i = 0; i < std::min(fit_views(), 4); ++i) {
        float M[9], v[3];
        if (fg_view_affine(&s_fg_fit, i, t, M, v))
            for (int r = 0; r < 3; ++r)
                rows[0][3 * i + r][0] = M[3 * r], rows[0][3 * i + r][1] = M[3 * r + 1],
                rows[0][3 * i + r][2] = M[3 * r + 2], rows[0][3 * i + r][3] = v[r];
        if (older && fg_view_affine_older(&s_fg_fit, i, t, M, v))
            for (int r = 0; r < 3; ++r)
                rows[1][3 * i + r][0] = M[3 * r], rows[1][3 * i + r][1] = M[3 * r + 1],
                rows[1][3 * i + r][2] = M[3 * r + 2], rows[1][3 * i + r][3] = v[r];
    }
    if (older)
        ++s_rp_older_frames;

    if (!warp_targets(w, h))
        return fail(g);
    // The bindings of the three units used below are put back at the end, as code outside may
    // count on them.
    GLint bound0 = 0, bound1 = 0, bound2 = 0;
    p_glActiveTexture(GL_TEXTURE0);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound0);
    p_glActiveTexture(GL_TEXTURE1);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound1);
    p_glActiveTexture(GL_TEXTURE2);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound2);
    p_glUseProgram(s_rp_gprog);
    // Unit 1 serves two purposes: the depth-ID buffer for the grid pass, then the grid points for
    // the cell and mesh passes.
    p_glUniform1i(s_rp_w_uZ, 1);
    p_glUniform2f(s_rp_w_uZsize, float(zW), float(zH));
    p_glUniform1f(s_rp_w_uZs, 2.0f);
    p_glUniform2f(s_rp_w_uOx, float(xoff), 0.0f);
    p_glUniform4fv(s_rp_w_uView, 4, &V.v[0][0]);
    p_glUniform1f(s_rp_w_uDbias, 0.0f);
    p_glUseProgram(s_rp_cprog);
    p_glUniform1i(s_rp_c_uG, 1);
    p_glUseProgram(s_rp_wprog);
    p_glUniform1i(s_rp_w_uSrc, 0);
    p_glUniform1i(s_rp_w_uG, 1);
    p_glUniform1i(s_rp_w_uCell, 2);
    p_glUniform2f(s_rp_w_uGrid, float(w + 1), float(h + 1));
    p_glUniform2f(s_rp_w_uSize, float(w), float(h));
    p_glUniform2f(s_rp_w_uSrcOrg, 0.0f, 0.0f);
    p_glUniform1f(s_rp_w_uS, float(scale));
    p_glUniform1i(s_rp_w_uDbg, s_rp_dbg);

    const auto bind_target = [&] {
        p_glBindFramebuffer(GL_FRAMEBUFFER, target);
        glViewport(x0 * scale, y0 * scale, W, H);
        // The scissor is what limits the clears below to this area, because glClear ignores the
        // viewport.
        glScissor(x0 * scale, y0 * scale, W, H);
        glEnable(GL_SCISSOR_TEST);
    };
    bind_target();
    glDepthMask(GL_TRUE);
    glClearDepth(1.0);
    glClear(GL_DEPTH_BUFFER_BIT);
    // The stencil clear obeys the write mask, so every bit is enabled first. 0 then means not
    // covered yet.
    glStencilMask(0xFF);
    glClearStencil(0);
    glClear(GL_STENCIL_BUFFER_BIT);

    // The base frame is warped first; the other one only fills what the base left uncovered.
    const bool older_base = t < 0.5 && older;
    struct Frame {
        GLuint z, capture;
        const float* rows;
    };
    const Frame newer_f{s_rp_ztex, s_rp_ls_tex[cs], &rows[0][0][0]};
    // Without an older frame ct may be -1, so the capture array must not be indexed.
    const Frame older_f{s_rp_ztex2, older ? s_rp_ls_tex[ct] : 0, &rows[1][0][0]};
    const Frame& base = older_base ? older_f : newer_f;
    const Frame& other = older_base ? newer_f : older_f;
    const auto warp = [&](const Frame& f, GLenum stencil_func, GLint ref, GLenum zpass) {
        // Grid points and cell verdicts of this frame, off the target.
        glDisable(GL_SCISSOR_TEST);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_STENCIL_TEST);
        // The grid and cell passes draw into textures of their own, with scissor, depth and
        // stencil off, since the target's area does not apply to them.
        p_glBindVertexArray(s_rp_evao);
        p_glActiveTexture(GL_TEXTURE1);
        glBindTexture(GL_TEXTURE_2D, f.z);
        p_glBindFramebuffer(GL_FRAMEBUFFER, s_rp_gfbo);
        glViewport(0, 0, w + 1, h + 1);
        p_glUseProgram(s_rp_gprog);
        p_glUniform4fv(s_rp_w_uM, 12, f.rows);
        gl_draw_arrays(GL_TRIANGLES, 0, 3);
        // The grid points just drawn replace the depth-ID buffer on unit 1 and stay bound for the
        // mesh.
        glBindTexture(GL_TEXTURE_2D, s_rp_gtex);
        p_glBindFramebuffer(GL_FRAMEBUFFER, s_rp_cfbo);
        glViewport(0, 0, w, h);
        p_glUseProgram(s_rp_cprog);
        gl_draw_arrays(GL_TRIANGLES, 0, 3);
        // The mesh into the target.
        bind_target();
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LESS);
        glEnable(GL_STENCIL_TEST);
        glStencilFunc(stencil_func, ref, 0xFF);
        glStencilOp(GL_KEEP, GL_KEEP, zpass);
        p_glActiveTexture(GL_TEXTURE2);
        glBindTexture(GL_TEXTURE_2D, s_rp_ctex);
        p_glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, f.capture);
        p_glUseProgram(s_rp_wprog);
        p_glBindVertexArray(s_rp_gvao);
        // Tells the batching code about a stencil-writing draw that did not pass through its own
        // draw functions.
        gl_stencil_note_draw();
        glDrawElements(GL_TRIANGLES, GLsizei(int64_t(w) * h * 6), GL_UNSIGNED_INT, nullptr);
    };
    // At t = 0 with an older frame the copied older picture is already the result, so no warp is
    // drawn.
    if (!(t <= 0.001 && older))
        warp(base, GL_ALWAYS, 1, GL_REPLACE);
    if (t > 0.001 && older) {
        // The depth of the first warp must not hide the second one. What keeps the two apart is
        // the stencil: only pixels still at 0 are filled, and KEEP lets the second frame's own
        // triangles compete by depth.
        glClear(GL_DEPTH_BUFFER_BIT);
        warp(other, GL_EQUAL, 0, GL_KEEP);
    }
    bind_target();
    p_glBindVertexArray(s_rp_evao);

    glStencilFunc(GL_ALWAYS, 0, 0xFF);
    glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    // Draws that follow, such as the objects-only replay, must not be tested against the depth of
    // the warps.
    glClear(GL_DEPTH_BUFFER_BIT);
    p_glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, base.z);
    p_glActiveTexture(GL_TEXTURE2);
    glBindTexture(GL_TEXTURE_2D, older_match ? s_rp_ls_tex[ct] : base.capture);
    p_glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, base.capture);
    p_glUseProgram(s_rp_rprog);
    p_glUniform1i(s_rp_r_uSrc, 0);
    p_glUniform1i(s_rp_r_uZ, 1);
    p_glUniform1i(s_rp_r_uPrev, 2);
    p_glUniform2f(s_rp_r_uZsize, float(zW), float(zH));
    p_glUniform2f(s_rp_r_uOrg, float(x0 * scale), float(y0 * scale));
    p_glUniform2f(s_rp_r_uSrcOrg, 0.0f, 0.0f);
    p_glUniform1f(s_rp_r_uS, float(scale));
    // When the older picture is already the base, both samplers would show the same picture, so
    // the switch stays off.
    p_glUniform1i(s_rp_r_uHasPrev, !older_base && older_match && !s_rp_noprev ? 1 : 0);
    p_glUniform1i(s_rp_r_uDbg, s_rp_dbg);
    gl_draw_arrays(GL_TRIANGLES, 0, 3);
    // Time the CPU spent issuing the calls; the GPU may still be working on them.
    s_rp_t_w = now_ms() - start;

    p_glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, GLuint(bound1));
    p_glActiveTexture(GL_TEXTURE2);
    glBindTexture(GL_TEXTURE_2D, GLuint(bound2));
    // Unit 0 is restored last, which also leaves it as the active unit.
    p_glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, GLuint(bound0));
    p_glBindVertexArray(0);
    p_glUseProgram(0);
    restore_gl(g);
    ++s_rp_frames;
    return 1;
}

void rp_free(void)
{
    for (int k = 0; k < 2; ++k)
        delete_capture(k);
    delete_zbuf(&s_rp_zfbo, &s_rp_ztex, &s_rp_zrb, &s_rp_zw, &s_rp_zh, &s_rp_key);
    delete_zbuf(&s_rp_zfbo2, &s_rp_ztex2, &s_rp_zrb2, &s_rp_zw2, &s_rp_zh2, &s_rp_key2);
    // As in delete_capture, the names are reset below even when there is no context to delete them
    // in.
    if (s_ctx) {
        for (GLuint* buf : {&s_rp_vbo, &s_rp_ibo})
            if (*buf)
                p_glDeleteBuffers(1, buf);
        for (GLuint* vao : {&s_rp_vao, &s_rp_evao, &s_rp_gvao})
            if (*vao)
                p_glDeleteVertexArrays(1, vao);
        for (GLuint* fbo : {&s_rp_gfbo, &s_rp_cfbo})
            if (*fbo)
                p_glDeleteFramebuffers(1, fbo);
        for (GLuint* tex : {&s_rp_gtex, &s_rp_ctex})
            if (*tex)
                glDeleteTextures(1, tex);
        if (p_glDeleteProgram)
            for (GLuint prog : {s_rp_zprog, s_rp_wprog, s_rp_rprog, s_rp_gprog, s_rp_cprog})
                if (prog)
                    p_glDeleteProgram(prog);
    }
    s_rp_vbo = s_rp_ibo = s_rp_vao = s_rp_evao = s_rp_gvao = 0;
    // A zero s_rp_wprog makes rp_resources build everything again at the next use.
    s_rp_zprog = s_rp_wprog = s_rp_rprog = s_rp_gprog = s_rp_cprog = 0;
    s_rp_gfbo = s_rp_cfbo = s_rp_gtex = s_rp_ctex = 0;
    s_rp_gw = s_rp_gh = 0;
    fg_free(s_rp_vm);
    fg_free(s_rp_pzr);
    fg_free(s_rp_v);
    fg_free(s_rp_needle);
    s_rp_vm = nullptr;
    s_rp_pzr = nullptr;
    s_rp_v = nullptr;
    s_rp_needle = nullptr;
    // The capacities go to 0 with the pointers; otherwise the next build would write through a
    // null pointer without growing first.
    s_rp_vmcap = s_rp_pzr_cap = s_rp_vcap = 0;
    // The count of 0 also keeps fg_replay from using the flags of a frame that has primitives.
    s_rp_needle_n = s_rp_needle_cap = 0;
}
