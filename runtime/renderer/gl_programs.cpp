// The renderer's eight GLSL 330 programs, their uniform locations and the vertex arrays that
// feed them.
#include <cstddef>
#include <cstdio>
#include <string>

#include "gl_state.h"

// Builds the GL programs and vertex arrays, and publishes their handles and uniform locations as
// globals for the drawing code. gl_build_present_programs makes the programs that fill the window
// and looks up their uniforms itself, while gl_build_drawing_programs needs gl_lookup_uniforms
// called after it, because locations exist only once a program is linked. The present and textured
// programs come in fuller and leaner variants: present_program_use and tex_program_use bind one
// and copy its locations into the shared globals, so uniforms are set after that call.
// gl_make_vertex_arrays describes the vertex structs to the attribute locations that the vertex
// shaders declare. A GL context must be current throughout.
GLuint s_present_prog = 0, s_interp_prog = 0, s_geo_prog = 0, s_tex_prog = 0, s_tex_plain_prog = 0, s_blit_prog = 0,
       s_blit_hi_prog = 0, s_pack_prog = 0, s_stencil_prog = 0;
// The empty and present arrays get no attributes here. They serve draws whose positions come from
// gl_VertexID, since a core profile still demands a bound vertex array for those.
GLuint s_geo_vao = 0, s_geo_vbo = 0, s_tex_vao = 0, s_tex_vbo = 0, s_blit_vao = 0, s_blit_vbo = 0,
       s_empty_vao = 0, s_present_vao = 0;
// Go back to 0 whenever gl_make_vertex_arrays generates new buffers, because a new buffer has no
// storage yet.
GLsizeiptr s_geo_vbo_cap = 0, s_tex_vbo_cap = 0;

// Locations of the present variant bound last, not of one fixed program. A variant that does not
// use a uniform has -1 here, and GL silently ignores a write to location -1, so the caller can set
// the same list of uniforms for each variant.
GLint s_present_uTex = -1, s_present_uUvRect = -1, s_present_uTexSize = -1, s_present_uSharpScale = -1,
      s_present_uSharp = -1, s_present_uGamma = -1, s_present_uChroma = -1, s_present_uScanline = -1,
      s_present_uScanlineStrength = -1, s_present_uScanlineLines = -1, s_present_uScanlineScale = -1;
GLint s_interp_uPrev = -1, s_interp_uCurr = -1, s_interp_uAlpha = -1, s_interp_uUvRect = -1,
      s_interp_uBlendMode = -1, s_interp_uGamma = -1, s_interp_uScanline = -1,
      s_interp_uScanlineStrength = -1, s_interp_uScanlineLines = -1, s_interp_uScanlineScale = -1;
GLint s_geo_uShift = -1, s_geo_uXoff = -1, s_geo_uXhalf = -1, s_geo_uXscale = -1, s_geo_uXcenter = -1,
      s_geo_uZbias = -1, s_geo_uBcls = -1, s_geo_uBadd = -1;
// Follow the textured variant bound last, as the present locations do: tex_program_use overwrites
// the whole set.
GLint s_uShift = -1, s_uXoff = -1, s_uXhalf = -1, s_uXscale = -1, s_uXcenter = -1, s_uZbias = -1,
      s_uVram = -1, s_uPalette = -1, s_uHdTexture = -1, s_uSemipass = -1, s_uSemimode = -1,
      s_uMaskset = -1, s_uAniso = -1, s_uBcls = -1;
GLint s_uBlitShift = -1, s_uBlitSrc = -1, s_uBlitStpPass = -1, s_uBlitMaskset = -1, s_uBlitSrcDiv = -1,
      s_uBlitSrcOff = -1;
// The two blit programs share a fragment shader, yet each needs its own set: a location belongs to
// one linked program, and the same name may land elsewhere in the other.
GLint s_uBhShift = -1, s_uBhSrc = -1, s_uBhStpPass = -1, s_uBhMaskset = -1, s_uBhSrcDiv = -1,
      s_uBhSrcOff = -1, s_uBhXoff = -1, s_uBhXhalf = -1;
GLint s_pack_uHr = -1, s_pack_uScale = -1, s_stencil_uSrc = -1, s_stencil_uOff = -1;

namespace {

// One triangle over the whole target, positions from the vertex index.
constexpr const char* kScreenVs = R"(#version 330 core
void main() {
    vec2 p = vec2(float((gl_VertexID * 2) & 2), float(gl_VertexID & 2));
    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
)";

// Vertices 0, 1 and 2 give p = (0,0), (2,0) and (0,2), which become clip positions (-1,-1), (3,-1)
// and (-1,3). The visible part of that triangle is p from 0 to 1, so u_uv_rect.x falls on the left
// edge and u_uv_rect.z on the right one, with the mix running past it off screen. Because of 1.0 -
// p.y, u_uv_rect.y lies at the top of the target and u_uv_rect.w at the bottom; swapping the two
// flips the picture.
constexpr const char* kScreenUvVs = R"(#version 330 core
uniform vec4 u_uv_rect;
out vec2 v_uv;
void main() {
    vec2 p = vec2(float((gl_VertexID * 2) & 2), float(gl_VertexID & 2));
    v_uv = vec2(mix(u_uv_rect.x, u_uv_rect.z, p.x), mix(u_uv_rect.y, u_uv_rect.w, 1.0 - p.y));
    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
)";

// Scanlines and gamma, shared by the present and interpolation stages.
#define VELMORA_GLSL_FINISH                                                                        \
    "uniform int u_scanline;\n"                                                                    \
    "uniform float u_scanline_strength, u_scanline_lines, u_scanline_scale, u_gamma;\n"            \
    "vec3 finish(vec3 c, float v) {\n"                                                             \
    "    float gate = clamp(u_scanline_scale - 1.0, 0.0, 1.0);\n"                                  \
    "    if (u_scanline != 0 && gate > 0.0) {\n"                                                   \
    "        float p = fract(v * u_scanline_lines);\n"                                             \
    "        c *= 1.0 - u_scanline_strength * gate * (1.0 - sin(3.14159265 * p));\n"               \
    "    }\n"                                                                                      \
    "    if (u_gamma > 0.0 && u_gamma != 1.0) c = pow(max(c, vec3(0.0)), vec3(1.0 / u_gamma));\n"  \
    "    return c;\n"                                                                              \
    "}\n"

// The bicubic path folds its 4x4 Catmull-Rom kernel into 9 fetches by placing one tap between the
// two middle texels, which needs linear filtering on the texture. Its outer weights are negative,
// hence the max with 0 before the gamma power. The area path takes one sample per two texels of
// footprint, up to 8 per axis: at scale 0.2 a pixel spans 5 texels and gets 3 samples. The chroma
// path keeps the luma of c and replaces its colour difference with a 3x3 average weighted 4, 2 and
// 1 sixteenths.
constexpr const char* kPresentFs = "#version 330 core\n"
                                   "in vec2 v_uv;\n"
                                   "out vec4 frag;\n"
                                   "uniform sampler2D u_tex;\n"
                                   "uniform vec4 u_uv_rect;\n"
                                   "uniform vec2 u_tex_size;\n"
                                   "uniform vec2 u_sharp_scale;\n"
                                   "uniform int u_sharp, u_chroma;\n" VELMORA_GLSL_FINISH R"(
vec2 box_clamp(vec2 uv) {
    vec2 lo = min(u_uv_rect.xy, u_uv_rect.zw), hi = max(u_uv_rect.xy, u_uv_rect.zw);
    return clamp(uv, lo, hi);
}
vec3 sample_sharp(vec2 uv) {
    vec2 scale = max(u_sharp_scale, vec2(1.0));
    vec2 band = 0.5 - 0.5 / scale;
    vec2 t = uv * u_tex_size;
    vec2 base = floor(t - 0.5) + 0.5;
    vec2 cd = t - base - 0.5;
    vec2 f = (cd - clamp(cd, -band, band)) * scale + 0.5;
    return texture(u_tex, box_clamp((base + f) / u_tex_size)).rgb;
}
vec3 sample_bicubic(vec2 uv) {
    vec2 t = uv * u_tex_size - 0.5;
    vec2 c = floor(t);
    vec2 f = t - c;
    vec2 w0 = f * (-0.5 + f * (1.0 - 0.5 * f));
    vec2 w1 = 1.0 + f * f * (-2.5 + 1.5 * f);
    vec2 w2 = f * (0.5 + f * (2.0 - 1.5 * f));
    vec2 w3 = f * f * (-0.5 + 0.5 * f);
    vec2 w12 = w1 + w2;
    vec2 p0 = (c - 0.5) / u_tex_size;
    vec2 p12 = (c + 0.5 + w2 / w12) / u_tex_size;
    vec2 p3 = (c + 2.5) / u_tex_size;
    vec3 r = vec3(0.0);
    r += texture(u_tex, vec2(p0.x, p0.y)).rgb * w0.x * w0.y;
    r += texture(u_tex, vec2(p12.x, p0.y)).rgb * w12.x * w0.y;
    r += texture(u_tex, vec2(p3.x, p0.y)).rgb * w3.x * w0.y;
    r += texture(u_tex, vec2(p0.x, p12.y)).rgb * w0.x * w12.y;
    r += texture(u_tex, vec2(p12.x, p12.y)).rgb * w12.x * w12.y;
    r += texture(u_tex, vec2(p3.x, p12.y)).rgb * w3.x * w12.y;
    r += texture(u_tex, vec2(p0.x, p3.y)).rgb * w0.x * w3.y;
    r += texture(u_tex, vec2(p12.x, p3.y)).rgb * w12.x * w3.y;
    r += texture(u_tex, vec2(p3.x, p3.y)).rgb * w3.x * w3.y;
    return r;
}
vec3 sample_area(vec2 uv) {
    // Per axis: the footprint of one window pixel in texels, sampled n times.
    vec2 fp = 1.0 / max(u_sharp_scale, vec2(1e-6));
    ivec2 n = ivec2(clamp(ceil(fp / 2.0), vec2(1.0), vec2(8.0)));
    vec2 step = fp / vec2(n);
    vec2 t0 = uv * u_tex_size - 0.5 * fp + 0.5 * step;
    vec3 r = vec3(0.0);
    for (int j = 0; j < n.y; ++j)
        for (int i = 0; i < n.x; ++i)
            r += texture(u_tex, box_clamp((t0 + vec2(i, j) * step) / u_tex_size)).rgb;
    return r / float(n.x * n.y);
}
const mat3 kToYcc = mat3(0.299, -0.168736, 0.5, 0.587, -0.331264, -0.418688, 0.114, 0.5, -0.081312);
const mat3 kToRgb = mat3(1.0, 1.0, 1.0, 0.0, -0.344136, 1.772, 1.402, -0.714136, 0.0);
void main() {
    vec3 c;
#if VELMORA_PRESENT_FULL
    if (u_sharp == 1) c = sample_sharp(v_uv);
    else if (u_sharp == 2) c = sample_bicubic(v_uv);
    else if (u_sharp == 3) c = sample_area(v_uv);
    else c = texture(u_tex, v_uv).rgb;
    if (u_chroma != 0) {
        vec2 chroma = vec2(0.0);
        for (int j = -1; j <= 1; ++j)
            for (int i = -1; i <= 1; ++i) {
                float w = float((2 - abs(i)) * (2 - abs(j))) / 16.0;
                chroma += (kToYcc * texture(u_tex, v_uv + vec2(i, j) / u_tex_size).rgb).yz * w;
            }
        c = clamp(kToRgb * vec3((kToYcc * c).x, chroma), 0.0, 1.0);
    }
#else
    c = texture(u_tex, v_uv).rgb;
#endif
#if VELMORA_PRESENT_FINISH
    c = finish(c, v_uv.y);
#endif
    frag = vec4(c, 1.0);
}
)";

// In blend mode 1 the largest channel difference decides how far a pixel may blend: up to 0.08 it
// uses u_alpha, from 0.20 it snaps to one of the two frames, which avoids a ghost of both. With
// u_alpha 0.25, a difference of 0.3 gives alpha 0 and shows the previous frame, while 0.14 lies
// halfway and gives 0.125. Scanlines and gamma are applied once, after the mix. The scanlines fade
// in with the scale: none at 1, half strength at 1.5, full from 2.
constexpr const char* kInterpFs = "#version 330 core\n"
                                  "in vec2 v_uv;\n"
                                  "out vec4 frag;\n"
                                  "uniform sampler2D u_prev, u_curr;\n"
                                  "uniform float u_alpha;\n"
                                  "uniform int u_blend_mode;\n" VELMORA_GLSL_FINISH R"(
void main() {
    vec3 a = texture(u_prev, v_uv).rgb, b = texture(u_curr, v_uv).rgb;
    float alpha = u_alpha;
    if (u_blend_mode == 1) {
        vec3 d = abs(b - a);
        float change = max(d.r, max(d.g, d.b));
        float safe = 1.0 - smoothstep(0.08, 0.20, change);
        alpha = mix(step(0.5, u_alpha), u_alpha, safe);
    }
    frag = vec4(finish(mix(a, b, alpha), v_uv.y), 1.0);
}
)";

// Position of flat and textured vertices: backdrop stretch, then the shift that puts GL's sample
// points on the console's integer grid, then the depth of precise 3D vertices.
#define VELMORA_GLSL_POSITION                                                                      \
    "uniform float u_shift, u_xoff, u_xhalf, u_xscale, u_xcenter, u_zbias;\n"                      \
    "float stretch_x(float x) {\n"                                                                 \
    "    if (u_xscale >= 0.0) return (x - u_xcenter) * u_xscale + u_xcenter;\n"                    \
    "    float s = -u_xscale;\n"                                                                   \
    "    float lo = u_xcenter - u_xhalf / s, hi = u_xcenter + u_xhalf / s;\n"                      \
    "    if (x < lo) return lo + (x - lo) * s;\n"                                                  \
    "    if (x > hi) return hi + (x - hi) * s;\n"                                                  \
    "    return x;\n"                                                                              \
    "}\n"                                                                                          \
    "float depth_of(float sz) {\n"                                                                 \
    "    float d = max(sz * (1.0 - u_zbias) - (u_zbias > 0.0 ? 48.0 : 0.0), 1.0);\n"               \
    "    return 1.0 - 512.0 / (d + 256.0);\n"                                                      \
    "}\n"                                                                                          \
    "vec4 place(vec2 p, float zn, float w) {\n"                                                    \
    "    float x = stretch_x(p.x);\n"                                                              \
    "    return vec4(((x + u_shift + u_xoff) / u_xhalf - 1.0) * w,\n"                              \
    "                ((p.y + u_shift) / 256.0 - 1.0) * w, zn * w, w);\n"                           \
    "}\n"

// Dithering to 5 bits: v8 holds 8-bit channels; the result is in the surface's colour basis.
#define VELMORA_GLSL_QUANTISE                                                                      \
    "uniform int u_dither, u_accurate;\n"                                                          \
    "vec3 quantise(vec3 v8, bool eligible, vec2 native) {\n"                                       \
    "    vec3 k;\n"                                                                                \
    "    if (u_dither != 0 && eligible) {\n"                                                       \
    "        ivec2 p = u_dither == 2 ? ivec2(gl_FragCoord.xy) : ivec2(floor(native));\n"            \
    "        /* the 4x4 ordered-dither matrix -4 0 -3 1 / 2 -2 3 -1 / -3 1 -4 0 / 3 -1 2 -2 as */\n" \
    "        /* half the Bayer index minus 4, without a table */\n"                                \
    "        int b = 4 * (((p.y & 1) * 3) ^ ((p.x & 1) * 2)) + ((((p.y >> 1) & 1) * 3) ^ (((p.x >> 1) & 1) * 2));\n" \
    "        float off = float((b >> 1) - 4);\n"                                                   \
    "        k = clamp(floor((v8 + off) / 8.0), 0.0, 31.0);\n"                                     \
    "    } else {\n"                                                                               \
    "        k = floor(v8 / 8.0);\n"                                                               \
    "    }\n"                                                                                      \
    "    return u_accurate != 0 ? k * 8.0 / 255.0 : k / 31.0;\n"                                   \
    "}\n"

// The colour travels as (rgb / w, 1 / w) without perspective, so the fragment divides it back:
// exact for ordinary vertices (w = 1) and perspective-correct for precise 3D ones.
constexpr const char* kFlatVs = "#version 330 core\n"
                                "layout(location = 0) in vec2 a_pos;\n"
                                "layout(location = 1) in vec4 a_col;\n"
                                "noperspective out vec4 v_col;\n"
                                "noperspective out vec3 v_native;\n"
                                "flat out vec2 v_flags;\n" VELMORA_GLSL_POSITION R"(
void main() {
    float a = a_col.a;
    float zn = 0.0, w = 1.0, sz = 0.0, cp = 0.0, d = 0.0, m = 0.0;
    if (a < 0.0) {
        zn = 0.9999;
    } else {
        float code = floor(a * 0.5);
        m = a - code * 2.0;
        d = code >= 131072.0 ? 1.0 : 0.0;
        code -= d * 131072.0;
        cp = code >= 65536.0 ? 1.0 : 0.0;
        sz = code - cp * 65536.0;
        if (sz > 0.5) {
            zn = depth_of(sz);
            if (cp > 0.5) w = sz / 1024.0;
        }
    }
    v_col = vec4(a_col.rgb / w, 1.0 / w);
    v_native = vec3(a_pos, sz > 0.5 ? 1.0 : 0.0);
    v_flags = vec2(m, d);
    gl_Position = place(a_pos, zn, w);
}
)";

// v_flags and the depth come from the vertex alpha, which kFlatVs unpacks: the lowest bit is the
// mask bit, and above it sit a 16-bit depth, a perspective flag and a dither flag. Alpha 397313 is
// 2 * (131072 + 65536 + 2048) + 1, so it means dithered, perspective, depth 2048, mask set, and w
// = 2. Such values stay below 2^24, so a float holds them exactly. With u_bcls set the pass writes
// zero; class 1 keeps just pixels whose vertices carry a depth, unless u_badd is set.
constexpr const char* kFlatFs = "#version 330 core\n"
                                "noperspective in vec4 v_col;\n"
                                "noperspective in vec3 v_native;\n"
                                "flat in vec2 v_flags;\n"
                                "uniform int u_bcls, u_badd;\n"
                                "out vec4 frag;\n" VELMORA_GLSL_QUANTISE R"(
void main() {
    if (u_bcls != 0) {
        if (u_bcls == 1 && !(v_native.z > 0.999 || u_badd != 0)) discard;
        frag = vec4(0.0);
        return;
    }
    vec3 c = v_col.rgb / v_col.w;
    frag = vec4(quantise(floor(c * 255.0 + 0.5), v_flags.y > 0.5, v_native.xy), v_flags.x);
}
)";

// Texture coordinates and colour each go out twice, with and without perspective, since
// interpolation is fixed at compile time while the choice is made per primitive: the fragment
// stage picks by v_persp and v_cp. A negative colour alpha carries the depth code, so -(65536 +
// 2048) means perspective colour at depth 2048 and w = 2. A positive a_q takes precedence and sets
// w = 1 / a_q. The locations 0 to 13 must match the attrib calls in gl_make_vertex_arrays.
constexpr const char* kTexVs = "#version 330 core\n"
                               "layout(location = 0) in vec2 a_pos;\n"
                               "layout(location = 1) in vec2 a_uv;\n"
                               "layout(location = 2) in vec4 a_col;\n"
                               "layout(location = 3) in vec2 a_tpage;\n"
                               "layout(location = 4) in vec2 a_clut;\n"
                               "layout(location = 5) in float a_depth;\n"
                               "layout(location = 6) in float a_raw;\n"
                               "layout(location = 7) in vec4 a_limits;\n"
                               "layout(location = 8) in float a_semi;\n"
                               "layout(location = 9) in float a_q;\n"
                               "layout(location = 10) in float a_twin;\n"
                               "layout(location = 11) in vec4 a_hd_source;\n"
                               "layout(location = 12) in float a_hd_mode;\n"
                               "layout(location = 13) in float a_filter;\n"
                               "smooth out vec2 v_puv;\n"
                               "noperspective out vec2 v_luv;\n"
                               "smooth out vec3 v_pcol;\n"
                               "noperspective out vec3 v_lcol;\n"
                               "noperspective out vec2 v_native;\n"
                               "noperspective out float v_3d;\n"
                               "flat out vec2 v_tpage, v_clut;\n"
                               "flat out vec4 v_limits, v_hd_source;\n"
                               "flat out float v_depth, v_raw, v_semi, v_persp, v_twin, v_hd_mode, v_filter, v_cp;\n"
    VELMORA_GLSL_POSITION R"(
void main() {
    float zn = 0.0, w = 1.0, sz = 0.0, cp = 0.0;
    if (a_col.a < 0.0) {
        float code = -a_col.a;
        cp = code >= 65536.0 ? 1.0 : 0.0;
        sz = code - cp * 65536.0;
        if (sz > 0.5) {
            zn = depth_of(sz);
            if (cp > 0.5 && a_q <= 0.0) w = sz / 1024.0;
        }
    }
    if (a_q > 0.0) w = 1.0 / a_q;
    v_puv = a_uv;
    v_luv = a_uv;
    v_pcol = a_col.rgb;
    v_lcol = a_col.rgb;
    v_native = a_pos;
    v_3d = sz > 0.5 ? 1.0 : 0.0;
    v_tpage = a_tpage;
    v_clut = a_clut;
    v_limits = a_limits;
    v_hd_source = a_hd_source;
    v_depth = a_depth;
    v_raw = a_raw;
    v_semi = a_semi;
    v_persp = a_q > 0.0 ? 1.0 : 0.0;
    v_twin = a_twin;
    v_hd_mode = a_hd_mode;
    v_filter = a_filter;
    v_cp = cp;
    gl_Position = place(a_pos, zn, w);
}
)";

// Texel fetch from the raw 16-bit VRAM with the palette lookups of the 4- and 8-bit modes.
constexpr const char* kTexFs = "#version 330 core\n"
                               "smooth in vec2 v_puv;\n"
                               "noperspective in vec2 v_luv;\n"
                               "smooth in vec3 v_pcol;\n"
                               "noperspective in vec3 v_lcol;\n"
                               "noperspective in vec2 v_native;\n"
                               "noperspective in float v_3d;\n"
                               "flat in vec2 v_tpage, v_clut;\n"
                               "flat in vec4 v_limits, v_hd_source;\n"
                               "flat in float v_depth, v_raw, v_semi, v_persp, v_twin, v_hd_mode, v_filter, v_cp;\n"
                               "uniform usampler2D u_vram, u_palette;\n"
                               "uniform sampler2D u_hd_texture;\n"
                               "uniform int u_semipass, u_semimode, u_maskset, u_aniso, u_bcls;\n"
                               "layout(location = 0, index = 0) out vec4 frag;\n"
                               "layout(location = 0, index = 1) out vec4 blend_factor;\n"
    VELMORA_GLSL_QUANTISE R"(
uint fetch(usampler2D tex, ivec2 p) {
    p = ivec2(p.x & 1023, p.y & 511);
    ivec2 size = textureSize(tex, 0);
    if (p.x >= size.x || p.y >= size.y) return 0u;
    return texelFetch(tex, p, 0).r;
}
// Texture window, or the sampling rectangle without one; u and v wrap at 256 first.
ivec2 windowed(ivec2 t) {
    int tw = int(v_twin);
    ivec2 mask = ivec2(tw & 31, (tw >> 5) & 31), off = ivec2((tw >> 10) & 31, (tw >> 15) & 31);
    t &= 255;
    if (mask.x != 0 || mask.y != 0) return (t & ~(mask * 8)) | ((off & mask) * 8);
    return clamp(t, ivec2(v_limits.xy), ivec2(v_limits.zw));
}
uint lookup(ivec2 t) {
    ivec2 page = ivec2(v_tpage), clut = ivec2(v_clut);
    int depth = int(v_depth);
    if (depth == 0) {
        uint w = fetch(u_vram, page + ivec2(t.x >> 2, t.y));
        return fetch(u_palette, clut + ivec2(int((w >> uint((t.x & 3) * 4)) & 15u), 0));
    }
    if (depth == 1) {
        uint w = fetch(u_vram, page + ivec2(t.x >> 1, t.y));
        return fetch(u_palette, clut + ivec2(int((w >> uint((t.x & 1) * 8)) & 255u), 0));
    }
    return fetch(u_vram, page + t);
}
uint texel(ivec2 t) { return lookup(windowed(t)); }
vec3 rgb8(uint w) { return vec3(float(w & 31u), float((w >> 5) & 31u), float((w >> 10) & 31u)) * 8.0; }
// Filter taps: without a window mask they are clamped to the sampling rectangle before they wrap,
// so a footprint left of 0 cannot pick up texel 255.
uint tap(ivec2 t) {
    int tw = int(v_twin);
    if ((tw & 1023) == 0) t = clamp(t, ivec2(v_limits.xy), ivec2(v_limits.zw));
    return texel(t);
}
// Bilinear at q (texel units, already shifted to texel centres) over the opaque taps, only those
// whose STP equals stp when same_stp is set. Returns the colour sum and the weight in w.
vec4 bilinear(vec2 q, bool same_stp, bool stp, out float stp_weight) {
    ivec2 i0 = ivec2(floor(q));
    vec2 f = q - vec2(i0);
    vec3 sum = vec3(0.0);
    float wsum = 0.0;
    stp_weight = 0.0;
    for (int k = 0; k < 4; ++k) {
        ivec2 o = ivec2(k & 1, k >> 1);
        uint t = tap(i0 + o);
        if (t == 0u) continue;
        bool ts = (t & 0x8000u) != 0u;
        if (same_stp && ts != stp) continue;
        float bw = (o.x == 1 ? f.x : 1.0 - f.x) * (o.y == 1 ? f.y : 1.0 - f.y);
        sum += rgb8(t) * bw;
        wsum += bw;
        stp_weight += ts ? bw : 0.0;
    }
    return vec4(sum, wsum);
}
const vec3 kLuma = vec3(0.299, 0.587, 0.114), kChromaU = vec3(-0.169, -0.331, 0.5), kChromaV = vec3(0.5, -0.419, -0.081);
float colour_distance(uint a, uint b) {
    vec3 ca = rgb8(a) / 255.0, cb = rgb8(b) / 255.0, d = ca - cb;
    float r = 48.0 * abs(dot(d, kLuma)) + 7.0 * abs(dot(d, kChromaU)) + 6.0 * abs(dot(d, kChromaV));
    if ((a == 0u) != (b == 0u)) r += 64.0;
    return r;
}
void main() {
    vec2 uv = v_persp > 0.5 ? v_puv : v_luv;
    vec2 ddx = dFdx(uv), ddy = dFdy(uv);
    ivec2 tn = ivec2(floor(uv));
    uint w = texel(tn);
    bool stp = (w & 0x8000u) != 0u;
    vec3 c;
    int mode = int(v_filter) & 15;
#if VELMORA_FILTERING
    if (v_hd_mode > 0.5) {
        int hm = int(v_hd_mode + 0.5);
        vec2 pos = vec2(windowed(tn)) + fract(uv);
        vec2 hc = (pos - v_hd_source.xy) / max(v_hd_source.zw, vec2(1.0));
        ivec2 hs = textureSize(u_hd_texture, 0);
        vec4 h = texelFetch(u_hd_texture, clamp(ivec2(floor(hc * vec2(hs))), ivec2(0), hs - 1), 0);
        if (hm == 1) {
            if (h.a == 0.0 || w == 0u) discard;
        } else if (hm == 2) {
            if (h.a < 128.0 / 255.0) discard;
            stp = false;
        } else if (hm == 4) {
            if (h.a == 0.0) discard;
            stp = h.a < 1.0;
        } else {
            if (h == vec4(0.0) || (h.rgb == vec3(0.0) && h.a == 1.0)) discard;
            stp = h.a <= 242.0 / 255.0;
        }
        c = floor(h.rgb * 255.0 + 0.5);
    } else
#endif
    {
        if (w == 0u) discard;
        c = rgb8(w);
#if VELMORA_FILTERING
        float footprint = max(length(ddx), length(ddy));
        if (mode == 3) {
            // Edge-directed: only under magnification, and only where an edge crosses the pixel.
            vec2 f = fract(uv) - 0.5;
            ivec2 sq = ivec2(f.x < 0.0 ? -1 : 1, f.y < 0.0 ? -1 : 1);
            uint h = tap(tn + ivec2(sq.x, 0)), v = tap(tn + ivec2(0, sq.y)), d = tap(tn + sq);
            if (footprint < 0.5 && w != h && w != v) {
                float cross = colour_distance(w, h) + colour_distance(w, v) + colour_distance(d, h) +
                              colour_distance(d, v);
                float across_e = cross + 4.0 * colour_distance(w, d), across_hv = cross + 4.0 * colour_distance(h, v);
                if (across_hv < across_e) {
                    float dh = h == 0u ? 1e9 : colour_distance(w, h), dv = v == 0u ? 1e9 : colour_distance(w, v);
                    uint n = dh <= dv ? h : v;
                    if (n != 0u) {
                        float lx = abs(f.x) + 0.5, ly = abs(f.y) + 0.5;
                        float t = clamp((lx + ly - 1.5) / max(footprint, 0.001) + 0.5, 0.0, 1.0);
                        c = mix(c, rgb8(n), t);
                    }
                }
            }
        } else if (mode == 2) {
            // Stable: sub-samples across the footprint (derivatives limited to 8 texels), each a
            // bilinear sum over the opaque texels of the nearest texel's STP.
            vec2 ax = length(ddx) > 8.0 ? ddx * (8.0 / length(ddx)) : ddx;
            vec2 ay = length(ddy) > 8.0 ? ddy * (8.0 / length(ddy)) : ddy;
            int nx = int(clamp(ceil(length(ax)), 1.0, 4.0)), ny = int(clamp(ceil(length(ay)), 1.0, 4.0));
            vec3 sum = vec3(0.0);
            float wsum = 0.0, unused;
            for (int j = 0; j < ny; ++j)
                for (int i = 0; i < nx; ++i) {
                    vec2 p = uv - 0.5 + ax * ((float(i) + 0.5) / float(nx) - 0.5) + ay * ((float(j) + 0.5) / float(ny) - 0.5);
                    vec4 b = bilinear(p, true, stp, unused);
                    sum += b.rgb;
                    wsum += b.a;
                }
            if (wsum > 0.0) c = sum / wsum;
        } else if (mode != 0) {
            // Bilinear: the nearest texel keeps the say on transparency; STP by weight.
            float sw;
            vec4 b = bilinear(uv - 0.5, false, stp, sw);
            if (b.a > 0.0) {
                c = b.rgb / b.a;
                stp = sw / b.a >= 0.5;
            }
        }
        if ((int(v_filter) & 16) != 0) {
            // Level of detail: boxes of texels along the longer derivative, same STP, opaque only.
            float lx = length(ddx), ly = length(ddy);
            float major = max(lx, ly), minor = max(min(lx, ly), 1.0);
            vec2 axis = lx >= ly ? ddx : ddy;
            if (major > 1.0) {
                int n = int(clamp(ceil(major / minor), 1.0, float(max(u_aniso, 1))));
                int k = int(clamp(ceil(max(minor, major / float(n))), 1.0, 8.0));
                while (n * k * k > 64 && k > 1) --k;
                vec3 sum = vec3(0.0);
                float count = 0.0;
                for (int t = 0; t < n; ++t) {
                    vec2 centre = uv + axis * ((float(t) + 0.5) / float(n) - 0.5);
                    ivec2 corner = ivec2(floor(centre - float(k) * 0.5 + 0.5));
                    for (int b = 0; b < k; ++b)
                        for (int a = 0; a < k; ++a) {
                            uint x = tap(corner + ivec2(a, b));
                            if (x == 0u || ((x & 0x8000u) != 0u) != stp) continue;
                            sum += rgb8(x);
                            count += 1.0;
                        }
                }
                if (count > 0.0) c = sum / count;
            }
        }
#endif
    }
    int semi = int(v_semi) & 7;
    bool dither = (int(v_semi) & 8) != 0;
    if (u_bcls != 0) {
        bool additive = stp && (semi == 2 || semi == 4);
        if (u_bcls == 1 && !(v_3d > 0.999 || additive)) discard;
        if (u_bcls == 2 && stp && semi != 0) discard;
        frag = vec4(0.0);
        blend_factor = vec4(0.0);
        return;
    }
    if (u_semipass == 1 && stp) discard;
    if (u_semipass == 2 && !stp) discard;
    if (v_raw < 0.5) {
        vec3 m = v_cp > 0.5 ? v_pcol : v_lcol;
        c = clamp(c * m * 2.0, 0.0, 255.0);
    }
    vec3 rgb = quantise(floor(c + 0.5), dither, v_native);
    float ba = 0.0;
    if (u_semimode == 4 && semi != 0 && stp) {
        ba = semi == 1 ? 0.5 : 1.0;
        if (semi == 1) rgb *= 0.5;
        if (semi == 4) rgb *= 0.25;
    }
    frag = vec4(rgb, (stp || u_maskset == 1) ? 1.0 : 0.0);
    blend_factor = vec4(0.0, 0.0, 0.0, ba);
}
)";

// Maps the 1024x512 VRAM grid onto the whole viewport: x 0 becomes -1 and x 1024 becomes 1, and
// likewise for y over 512 rows. Row 0 lands on row 0 of the target, so VRAM and surface rows run
// the same way.
constexpr const char* kBlitVs = R"(#version 330 core
layout(location = 0) in vec2 a_pos;
uniform float u_shift;
void main() {
    gl_Position = vec4((a_pos.x + u_shift) / 512.0 - 1.0, (a_pos.y + u_shift) / 256.0 - 1.0, 0.0, 1.0);
}
)";

// The same mapping with a movable horizontal window that is 2 * u_xhalf wide. With u_shift 0,
// u_xoff -320 and u_xhalf 160, x 320 becomes -1 and x 640 becomes 1. An offset of 0 with a half
// width of 512 gives the result of kBlitVs.
constexpr const char* kBlitHiVs = R"(#version 330 core
layout(location = 0) in vec2 a_pos;
uniform float u_shift, u_xoff, u_xhalf;
void main() {
    gl_Position = vec4((a_pos.x + u_shift + u_xoff) / u_xhalf - 1.0, (a_pos.y + u_shift) / 256.0 - 1.0, 0.0, 1.0);
}
)";

// The source texel follows from the target pixel rather than from an interpolated coordinate, so
// scaling repeats whole texels: with u_src_div 4 and an x offset of 10, pixels 8 to 11 all read
// texel 12. The max keeps a divisor of 0 from reaching the division. Pass 1 keeps texels with a
// clear STP bit, pass 2 those with it set, and 0 keeps both. The passes test the source bit,
// before u_maskset forces the written one to 1.
constexpr const char* kBlitFs = R"(#version 330 core
uniform sampler2D u_src;
uniform int u_stp_pass, u_maskset, u_src_div;
uniform ivec2 u_src_off;
out vec4 frag;
void main() {
    ivec2 p = ivec2(floor(gl_FragCoord.xy)) / max(u_src_div, 1) + u_src_off;
    vec4 t = texelFetch(u_src, p, 0);
    bool stp = t.a >= 0.5;
    if (u_stp_pass == 1 && stp) discard;
    if (u_stp_pass == 2 && !stp) discard;
    frag = vec4(t.rgb, (stp || u_maskset != 0) ? 1.0 : 0.0);
}
)";

// Turns the scaled surface back into 16-bit VRAM words, taking the first texel of each u_scale
// block instead of an average, so no new colours appear. Rounding to 8 bits before the shift
// recovers the 5-bit value from either colour basis of quantise: level 30 is stored as 240/255 or
// 30/31, which round to 240 and 247, and both shift down to 30. The output is an unsigned integer,
// so the target needs an integer format.
constexpr const char* kPackFs = R"(#version 330 core
uniform sampler2D u_hr;
uniform int u_scale;
layout(location = 0) out uint o_pix;
void main() {
    vec4 t = texelFetch(u_hr, ivec2(floor(gl_FragCoord.xy)) * u_scale, 0);
    uvec3 c = uvec3(floor(t.rgb * 255.0 + 0.5)) >> 3u;
    o_pix = c.r | (c.g << 5u) | (c.b << 10u) | (t.a >= 0.5 ? 0x8000u : 0u);
}
)";

// Lets through just the pixels whose stored mask bit is set, so a stencil operation on this draw
// marks those alone. u_off is the position of the source in the target: with an offset of (4, 4),
// pixel (10, 10) reads texel (6, 6). The drawn area has to stay within the shifted source, since a
// fetch outside a texture has no defined result.
constexpr const char* kStencilFs = R"(#version 330 core
uniform sampler2D u_src;
uniform ivec2 u_off;
out vec4 frag;
void main() {
    if (texelFetch(u_src, ivec2(floor(gl_FragCoord.xy)) - u_off, 0).a < 0.5) discard;
    frag = vec4(0.0);
}
)";

// Returns 0 after printing the log when the stage does not compile, having deleted the shader
// object, so the caller has nothing to release for a failed stage.
GLuint compile_stage(GLenum kind, const char* src)
{
    const GLuint sh = p_glCreateShader(kind);
    p_glShaderSource(sh, 1, &src, nullptr);
    p_glCompileShader(sh);
    GLint ok = 0;
    p_glGetShaderiv(sh, GL_COMPILE_STATUS, &ok);
    if (ok)
        return sh;
    // Zeroed so that it prints as an empty string if the driver writes no log.
    char log[1024] = {};
    p_glGetShaderInfoLog(sh, sizeof log, nullptr, log);
    std::printf("velmora: GL shader compile failed: %s\n", log);
    p_glDeleteShader(sh);
    return 0;
}

// Records into the vertex array bound now, and takes its data from the buffer bound to
// GL_ARRAY_BUFFER at this moment, so both must be bound first. The fields have to be floats. The
// offset travels as a pointer because GL reads that argument as a byte offset while a buffer is
// bound.
void attrib(GLuint index, GLint n, GLsizei stride, size_t offset)
{
    p_glEnableVertexAttribArray(index);
    p_glVertexAttribPointer(index, n, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void*>(offset));
}

}  // namespace

// The two accessors let other code pair a full-target vertex stage with its own fragment shader
// through build_program_ex, though the sources themselves are local here.
const char* gl_screen_vs(void) { return kScreenVs; }
// A fragment shader paired with this one receives v_uv, and the program needs u_uv_rect set: left
// at its initial zeros, each pixel would sample the same corner.
const char* gl_screen_uv_vs(void) { return kScreenUvVs; }

// Returns a linked program that the caller owns, or 0 with the objects made on the way deleted. GL
// copies the source text while compiling, so the strings need not outlive the call.
GLuint build_program_ex(const char* vs, const char* fs, int dual_source)
{
    // Both stages are compiled before either is checked, so one run prints the errors of both.
    const GLuint v = compile_stage(GL_VERTEX_SHADER, vs);
    const GLuint f = compile_stage(GL_FRAGMENT_SHADER, fs);
    if (!v || !f) {
        if (v)
            p_glDeleteShader(v);
        if (f)
            p_glDeleteShader(f);
        return 0;
    }
    const GLuint prog = p_glCreateProgram();
    p_glAttachShader(prog, v);
    p_glAttachShader(prog, f);
    // Output bindings take effect at the next link, so they must be set before it. Index 0 is the
    // colour and index 1 a second output for the same target, which the blend stage can use as a
    // factor.
    if (dual_source) {
        p_glBindFragDataLocationIndexed(prog, 0, 0, "frag");
        p_glBindFragDataLocationIndexed(prog, 0, 1, "blend_factor");
    }
    p_glLinkProgram(prog);
    // Deleting an attached shader only marks it: GL keeps it until the program goes, so the stages
    // need no further tracking and are released on a failed link too.
    p_glDeleteShader(v);
    p_glDeleteShader(f);
    GLint ok = 0;
    p_glGetProgramiv(prog, GL_LINK_STATUS, &ok);
    if (ok)
        return prog;
    char log[1024] = {};
    p_glGetProgramInfoLog(prog, sizeof log, nullptr, log);
    std::printf("velmora: GL program link failed: %s\n", log);
    if (p_glDeleteProgram)
        p_glDeleteProgram(prog);
    return 0;
}

// Indexed by variant: 0 is the full program, 1 the plain one, 2 the bare one without the finishing
// stage. present_program_use and the lookup loop rely on the same numbering.
GlPresentUniforms s_present_uniforms[3] = {};
// Either may stay 0 when its build fails. That is no error, because present_program_use then falls
// back to a fuller program.
GLuint s_present_plain_prog = 0, s_present_bare_prog = 0;

// Binds the leanest variant that can draw the present and makes its locations current. GL keeps
// uniform values per program, so values set for one variant do not carry over to another, and the
// caller sets what it needs after this call.
GLuint present_program_use(int plain, int finish)
{
    // Falls back towards the fuller program: plain without finish gives 2, or 1 if the bare
    // program was not built, or 0 if neither was. A fuller program can stand in because u_sharp 0
    // and u_chroma 0 select the same single lookup, so the caller should still set those two.
    const int v = !plain ? 0 : !finish && s_present_bare_prog ? 2 : s_present_plain_prog ? 1 : 0;
    const GlPresentUniforms& u = s_present_uniforms[v];
    s_present_uTex = u.tex;
    s_present_uUvRect = u.uv_rect;
    s_present_uTexSize = u.tex_size;
    s_present_uSharpScale = u.sharp_scale;
    s_present_uSharp = u.sharp;
    s_present_uGamma = u.gamma;
    s_present_uChroma = u.chroma;
    s_present_uScanline = u.scanline;
    s_present_uScanlineStrength = u.scanline_strength;
    s_present_uScanlineLines = u.scanline_lines;
    s_present_uScanlineScale = u.scanline_scale;
    const GLuint prog = v == 2 ? s_present_bare_prog : v ? s_present_plain_prog : s_present_prog;
    p_glUseProgram(prog);
    return prog;
}

// Returns 1 once the full and the interpolation programs exist; the two lean variants are
// optional. On 0, programs already built stay in their globals.
int gl_build_present_programs(void)
{
    const std::string fs(kPresentFs);
    // GLSL wants #version before anything but comments and white space, so the defines go in right
    // after the first line, here at offset 18.
    const size_t at = fs.find('\n') + 1;
    // Both names are always defined, as 0 or 1, because the shader tests them with #if. variant(0,
    // 1) gives the single lookup followed by scanlines and gamma.
    const auto variant = [&](int full, int finish) {
        return fs.substr(0, at) + "#define VELMORA_PRESENT_FULL " + std::to_string(full) +
               "\n#define VELMORA_PRESENT_FINISH " + std::to_string(finish) + "\n" + fs.substr(at);
    };
    s_present_prog = build_program_ex(kScreenUvVs, variant(1, 1).c_str(), 0);
    if (!s_present_prog)
        return 0;
    // One plain lookup: llvmpipe runs every branch of a shader, and the resolve, bicubic and
    // chroma paths cost a nearest or bilinear present several times over. The bare one also
    // leaves out the scanline and gamma stage, whose sine and power llvmpipe would pay for every
    // pixel even at gamma 1 without scanlines.
    s_present_plain_prog = build_program_ex(kScreenUvVs, variant(0, 1).c_str(), 0);
    s_present_bare_prog = build_program_ex(kScreenUvVs, variant(0, 0).c_str(), 0);
    s_interp_prog = build_program_ex(kScreenUvVs, kInterpFs, 0);
    if (!s_interp_prog)
        return 0;
    // Generated after the required programs are up, so a failed build leaves no vertex array
    // behind.
    p_glGenVertexArrays(1, &s_present_vao);
// Stays defined until the end of gl_lookup_uniforms, which uses it too. A uniform the linker
// removed as unused yields -1.
#define U(var, prog, name) var = p_glGetUniformLocation(prog, name)
    // Starts the shared globals off with the full program, so they are valid before the first
    // present_program_use.
    U(s_present_uTex, s_present_prog, "u_tex");
    U(s_present_uUvRect, s_present_prog, "u_uv_rect");
    U(s_present_uTexSize, s_present_prog, "u_tex_size");
    U(s_present_uSharpScale, s_present_prog, "u_sharp_scale");
    U(s_present_uSharp, s_present_prog, "u_sharp");
    U(s_present_uGamma, s_present_prog, "u_gamma");
    U(s_present_uChroma, s_present_prog, "u_chroma");
    U(s_present_uScanline, s_present_prog, "u_scanline");
    U(s_present_uScanlineStrength, s_present_prog, "u_scanline_strength");
    U(s_present_uScanlineLines, s_present_prog, "u_scanline_lines");
    U(s_present_uScanlineScale, s_present_prog, "u_scanline_scale");
    for (int v = 0; v < 3; ++v) {
        const GLuint prog = v == 2 ? s_present_bare_prog : v ? s_present_plain_prog : s_present_prog;
        GlPresentUniforms& u = s_present_uniforms[v];
        // A variant that was not built keeps these -1 values instead of zeros, since 0 is a real
        // location and a write to it could change some other uniform.
        u = GlPresentUniforms{-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
        if (!prog)
            continue;
        U(u.tex, prog, "u_tex");
        U(u.uv_rect, prog, "u_uv_rect");
        // Inactive in the plain and bare variants, whose single lookup never uses the texture
        // size, so this is -1 there. The same goes for the sharpening and chroma uniforms, and in
        // the bare variant for gamma and scanlines.
        U(u.tex_size, prog, "u_tex_size");
        U(u.sharp_scale, prog, "u_sharp_scale");
        U(u.sharp, prog, "u_sharp");
        U(u.gamma, prog, "u_gamma");
        U(u.chroma, prog, "u_chroma");
        U(u.scanline, prog, "u_scanline");
        U(u.scanline_strength, prog, "u_scanline_strength");
        U(u.scanline_lines, prog, "u_scanline_lines");
        U(u.scanline_scale, prog, "u_scanline_scale");
    }
    U(s_interp_uPrev, s_interp_prog, "u_prev");
    U(s_interp_uCurr, s_interp_prog, "u_curr");
    U(s_interp_uAlpha, s_interp_prog, "u_alpha");
    // Used by the vertex stage alone in this program. Uniform names are shared across the stages
    // of a program, so one lookup is enough.
    U(s_interp_uUvRect, s_interp_prog, "u_uv_rect");
    U(s_interp_uBlendMode, s_interp_prog, "u_blend_mode");
    U(s_interp_uGamma, s_interp_prog, "u_gamma");
    U(s_interp_uScanline, s_interp_prog, "u_scanline");
    U(s_interp_uScanlineStrength, s_interp_prog, "u_scanline_strength");
    U(s_interp_uScanlineLines, s_interp_prog, "u_scanline_lines");
    U(s_interp_uScanlineScale, s_interp_prog, "u_scanline_scale");
    return 1;
}

// Stops at the first required program that fails and returns 0, leaving the earlier ones in their
// globals. The plain textured program is the one whose failure is tolerated. Uniform locations are
// still unset after success: gl_lookup_uniforms fills them.
int gl_build_drawing_programs(void)
{
    if (!(s_geo_prog = build_program_ex(kFlatVs, kFlatFs, 0)))
        return 0;
    const std::string fs(kTexFs);
    const size_t at = fs.find('\n') + 1;
    const std::string full = fs.substr(0, at) + "#define VELMORA_FILTERING 1\n" + fs.substr(at);
    const std::string plain = fs.substr(0, at) + "#define VELMORA_FILTERING 0\n" + fs.substr(at);
    // Dual source because one batch may mix opaque and semi-transparent texels. With u_semimode 4
    // the second output's alpha is the weight of the destination: 0 for an opaque texel, 0.5 for
    // mode 1, and 1 for the other modes. Mode 1 also halves the source, so with additive blending
    // by that weight a source of 0.8 over 0.6 gives 0.4 + 0.3 = 0.7.
    if (!(s_tex_prog = build_program_ex(kTexVs, full.c_str(), 1)))
        return 0;
    // Nearest sampling only: llvmpipe runs every branch of a shader, so batches that neither
    // filter nor replace draw with the lean variant (the full program stands in without it).
    s_tex_plain_prog = build_program_ex(kTexVs, plain.c_str(), 1);
    if (!(s_blit_prog = build_program_ex(kBlitVs, kBlitFs, 0)))
        return 0;
    if (!(s_blit_hi_prog = build_program_ex(kBlitHiVs, kBlitFs, 0)))
        return 0;
    // The pack and stencil programs cover the whole viewport from vertex numbers, so the viewport
    // and scissor decide which pixels they touch, and no vertex buffer is needed.
    if (!(s_pack_prog = build_program_ex(kScreenVs, kPackFs, 0)))
        return 0;
    if (!(s_stencil_prog = build_program_ex(kScreenVs, kStencilFs, 0)))
        return 0;
    return 1;
}

// Must follow a successful gl_build_drawing_programs, because asking for a location in program 0
// is a GL error. Only the plain textured program may be 0 here, and the loop below handles that
// case.
void gl_lookup_uniforms(void)
{
    U(s_geo_uShift, s_geo_prog, "u_shift");
    U(s_geo_uXoff, s_geo_prog, "u_xoff");
    U(s_geo_uXhalf, s_geo_prog, "u_xhalf");
    U(s_geo_uXscale, s_geo_prog, "u_xscale");
    U(s_geo_uXcenter, s_geo_prog, "u_xcenter");
    U(s_geo_uZbias, s_geo_prog, "u_zbias");
    U(s_geo_uBcls, s_geo_prog, "u_bcls");
    U(s_geo_uBadd, s_geo_prog, "u_badd");
    // Leaves the shared textured globals on the full program until tex_program_use first replaces
    // them.
    U(s_uShift, s_tex_prog, "u_shift");
    U(s_uXoff, s_tex_prog, "u_xoff");
    U(s_uXhalf, s_tex_prog, "u_xhalf");
    U(s_uXscale, s_tex_prog, "u_xscale");
    U(s_uXcenter, s_tex_prog, "u_xcenter");
    U(s_uZbias, s_tex_prog, "u_zbias");
    U(s_uVram, s_tex_prog, "u_vram");
    U(s_uPalette, s_tex_prog, "u_palette");
    U(s_uHdTexture, s_tex_prog, "u_hd_texture");
    U(s_uSemipass, s_tex_prog, "u_semipass");
    U(s_uSemimode, s_tex_prog, "u_semimode");
    U(s_uMaskset, s_tex_prog, "u_maskset");
    U(s_uAniso, s_tex_prog, "u_aniso");
    U(s_uBcls, s_tex_prog, "u_bcls");
    // The full program has to come first: its finished entry is what the plain slot copies when
    // there is no plain program.
    for (int k = 0; k < 2; ++k) {
        const GLuint prog = k ? s_tex_plain_prog : s_tex_prog;
        GlTexUniforms& t = s_tex_uniforms[k];
        if (!prog) {
            // Matches the fallback in tex_program_use, so slot 1 never describes a program other
            // than the one that would be bound.
            t = s_tex_uniforms[0];
            continue;
        }
        U(t.shift, prog, "u_shift");
        U(t.xoff, prog, "u_xoff");
        U(t.xhalf, prog, "u_xhalf");
        U(t.xscale, prog, "u_xscale");
        U(t.xcenter, prog, "u_xcenter");
        U(t.zbias, prog, "u_zbias");
        U(t.vram, prog, "u_vram");
        U(t.palette, prog, "u_palette");
        // -1 in the plain variant, as is u_aniso further down, because the replacement and
        // level-of-detail code that reads them is compiled out. The HD and filter vertex fields
        // have no effect there either, so batches that need them must use the full program.
        U(t.hd, prog, "u_hd_texture");
        U(t.semipass, prog, "u_semipass");
        U(t.semimode, prog, "u_semimode");
        U(t.maskset, prog, "u_maskset");
        U(t.aniso, prog, "u_aniso");
        U(t.bcls, prog, "u_bcls");
    }
    U(s_uBlitShift, s_blit_prog, "u_shift");
    U(s_uBlitSrc, s_blit_prog, "u_src");
    U(s_uBlitStpPass, s_blit_prog, "u_stp_pass");
    U(s_uBlitMaskset, s_blit_prog, "u_maskset");
    U(s_uBlitSrcDiv, s_blit_prog, "u_src_div");
    U(s_uBlitSrcOff, s_blit_prog, "u_src_off");
    U(s_uBhShift, s_blit_hi_prog, "u_shift");
    U(s_uBhSrc, s_blit_hi_prog, "u_src");
    U(s_uBhStpPass, s_blit_hi_prog, "u_stp_pass");
    U(s_uBhMaskset, s_blit_hi_prog, "u_maskset");
    U(s_uBhSrcDiv, s_blit_hi_prog, "u_src_div");
    U(s_uBhSrcOff, s_blit_hi_prog, "u_src_off");
    // These two exist only in the vertex stage with the movable window, so the ordinary blit
    // program has no counterpart to them.
    U(s_uBhXoff, s_blit_hi_prog, "u_xoff");
    U(s_uBhXhalf, s_blit_hi_prog, "u_xhalf");
    // The source texture of the pack pass. Its scale must be at least 1 to step through the
    // blocks, as a scale of 0 would read texel (0, 0) for each pixel.
    U(s_pack_uHr, s_pack_prog, "u_hr");
    U(s_pack_uScale, s_pack_prog, "u_scale");
    U(s_stencil_uSrc, s_stencil_prog, "u_src");
    U(s_stencil_uOff, s_stencil_prog, "u_off");
#undef U
}

// Slot 0 belongs to the full textured program and slot 1 to the plain one, the same numbering as k
// in the lookup and in tex_program_use.
GlTexUniforms s_tex_uniforms[2] = {};

// Binds the textured program for a batch and switches the shared locations with it. Pass plain
// only for batches without filtering or HD replacement. As with the present variants, uniform
// values are held per program and do not follow the switch.
GLuint tex_program_use(int plain)
{
    // A request for plain when that program was not built gives 0, so the program and its
    // locations still come from the same slot.
    const int k = (plain && s_tex_plain_prog) ? 1 : 0;
    const GLuint prog = k ? s_tex_plain_prog : s_tex_prog;
    const GlTexUniforms& t = s_tex_uniforms[k];
    s_uShift = t.shift;
    s_uXoff = t.xoff;
    s_uXhalf = t.xhalf;
    s_uXscale = t.xscale;
    s_uXcenter = t.xcenter;
    s_uZbias = t.zbias;
    s_uVram = t.vram;
    s_uPalette = t.palette;
    s_uHdTexture = t.hd;
    s_uSemipass = t.semipass;
    s_uSemimode = t.semimode;
    s_uMaskset = t.maskset;
    s_uAniso = t.aniso;
    s_uBcls = t.bcls;
    p_glUseProgram(prog);
    return prog;
}

// Creates new objects on each call and does not delete earlier ones, so the owner must have
// released those, or lost them with their context, beforehand. The buffers are left without
// storage; only their layout is recorded.
void gl_make_vertex_arrays(void)
{
    s_geo_vbo_cap = s_tex_vbo_cap = 0;
    p_glGenVertexArrays(1, &s_geo_vao);
    p_glGenBuffers(1, &s_geo_vbo);
    // The array is bound before attrib runs, since the attribute setup is stored in whichever
    // vertex array is bound.
    p_glBindVertexArray(s_geo_vao);
    p_glBindBuffer(GL_ARRAY_BUFFER, s_geo_vbo);
    attrib(0, 2, sizeof(GlFlatVertex), offsetof(GlFlatVertex, x));
    // Reads four consecutive floats from r on, the fourth being the alpha with the packed depth
    // and flags. It must stay an unnormalised float, as the code exceeds the range of a colour.
    attrib(1, 4, sizeof(GlFlatVertex), offsetof(GlFlatVertex, r));

    p_glGenVertexArrays(1, &s_tex_vao);
    p_glGenBuffers(1, &s_tex_vbo);
    p_glBindVertexArray(s_tex_vao);
    p_glBindBuffer(GL_ARRAY_BUFFER, s_tex_vbo);
    const GLsizei ts = sizeof(GlTexVertex);
    attrib(0, 2, ts, offsetof(GlTexVertex, pos));
    attrib(1, 2, ts, offsetof(GlTexVertex, uv));
    // The alpha here is no opacity: zero or above means no depth, and a negative value holds the
    // depth code that kTexVs unpacks.
    attrib(2, 4, ts, offsetof(GlTexVertex, col));
    // Page and palette origins are in 16-bit VRAM words. The fetch wraps its coordinates at 1024
    // and 512, so a page at the right border continues at column 0.
    attrib(3, 2, ts, offsetof(GlTexVertex, tpage));
    attrib(4, 2, ts, offsetof(GlTexVertex, clut));
    // Selects the texel format: 0 packs four 4-bit indices into a word, 1 packs two 8-bit ones,
    // other values read the colour directly. In format 0, texel 6 comes from word 1, shifted right
    // by 8 bits.
    attrib(5, 1, ts, offsetof(GlTexVertex, depth));
    // Below 0.5 the texel is multiplied by twice the vertex colour, so a colour of 0.5 leaves it
    // unchanged and brighter ones can push it up to the clamp at 255. From 0.5 on the vertex
    // colour is ignored.
    attrib(6, 1, ts, offsetof(GlTexVertex, raw));
    // Smallest u and v, then largest u and v, both inclusive. Texels are clamped to them when no
    // window mask is set, which keeps filter taps from picking up neighbouring images.
    attrib(7, 4, ts, offsetof(GlTexVertex, limits));
    // The low three bits hold the blend mode and bit 3 asks for dithering, so 9 is mode 1 with
    // dithering. The mode applies just to texels whose STP bit is set.
    attrib(8, 1, ts, offsetof(GlTexVertex, semi));
    // The reciprocal of w: 0.5 gives w = 2 and turns on perspective texture coordinates. Zero or
    // below leaves them affine.
    attrib(9, 1, ts, offsetof(GlTexVertex, q));
    // Four 5-bit fields, from the lowest: mask x, mask y, offset x, offset y, in units of 8
    // texels. With mask x 1 and offset x 1, u 5 becomes 13; with offset 0, u 13 becomes 5. The 20
    // bits fit a float exactly.
    attrib(10, 1, ts, offsetof(GlTexVertex, twin));
    // Origin and size, in texels, of the area a replacement image covers. For an area at x 32 that
    // is 16 wide and an image 64 wide, position 40.5 reads column 8.5 / 16 * 64 = 34.
    attrib(11, 4, ts, offsetof(GlTexVertex, hd_source));
    // 0 means no replacement. The other values choose how the image's alpha decides between
    // discarding a pixel and setting its STP bit; mode 1 instead keeps the STP bit of the VRAM
    // texel.
    attrib(12, 1, ts, offsetof(GlTexVertex, hd_mode));
    // The low four bits choose the kernel: 0 nearest, 2 the stable one, 3 edge-directed, others
    // bilinear. Adding 16 turns on level of detail, whose average replaces the kernel's colour
    // where the texture is minified, so 17 is bilinear with level of detail.
    attrib(13, 1, ts, offsetof(GlTexVertex, filter));

    p_glGenVertexArrays(1, &s_blit_vao);
    p_glGenBuffers(1, &s_blit_vbo);
    p_glBindVertexArray(s_blit_vao);
    p_glBindBuffer(GL_ARRAY_BUFFER, s_blit_vbo);
    attrib(0, 2, sizeof(GlBlitVertex), 0);

    // Only the name is reserved here; GL creates the array at its first bind. It needs no
    // attributes, since the draws it is meant for take none.
    p_glGenVertexArrays(1, &s_empty_vao);
    // Unbound so that later attribute or buffer calls elsewhere cannot alter the blit layout. The
    // GL_ARRAY_BUFFER binding is not part of a vertex array, so it is cleared separately.
    p_glBindVertexArray(0);
    p_glBindBuffer(GL_ARRAY_BUFFER, 0);
}
