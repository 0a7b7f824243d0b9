// Post-effect chains: the "pfx 1" parser, chain and shader files, the built-in presets and their
// fragment bodies. No GL here.
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>

#include "psx/postfx.h"

namespace {

// Eight passes linked by "previous": the bright pass, three horizontal and vertical blur pairs
// whose step grows from 1 to 3, and the composite, which reads v3. Only the composite blends, as
// the parser allows that for the last pass alone.
constexpr const char* kPresetBloom = R"(pfx 1
# Glow from 3D and additive primitives only (the mask). Generated frames reuse the real frame's
# glow and run only the masked composite over their own picture. No pass copies the full-size
# image: the bright pass reads it already scaled down, and the composite blends onto the window.
pass bright
shader builtin:bloom_bright
input u_tex source_down
input u_mask mask
uniform u_thr 0.55
scale 0.25
format rgba16f
generated reuse
pass h1
shader builtin:blur
input u_tex previous
uniform u_dir 1 0
scale 0.25
format rgba16f
generated reuse
pass v1
shader builtin:blur
input u_tex previous
uniform u_dir 0 1
scale 0.25
format rgba16f
generated reuse
pass h2
shader builtin:blur
input u_tex previous
uniform u_dir 2 0
scale 0.25
format rgba16f
generated reuse
pass v2
shader builtin:blur
input u_tex previous
uniform u_dir 0 2
scale 0.25
format rgba16f
generated reuse
pass h3
shader builtin:blur
input u_tex previous
uniform u_dir 3 0
scale 0.25
format rgba16f
generated reuse
pass v3
shader builtin:blur
input u_tex previous
uniform u_dir 0 3
scale 0.25
format rgba16f
generated reuse
pass composite
shader builtin:bloom_composite
input u_bloom previous
input u_mask mask
blend screen
uniform u_strength 1.0
)";

constexpr const char* kPresetFxaa = R"(pfx 1
# Fast approximate anti-aliasing over the presented picture.
pass fxaa
shader builtin:fxaa
input u_tex source
uniform u_quality 0
)";

constexpr const char* kPresetFxaaHq = R"(pfx 1
# The same with the finer threshold and the longer edge search.
pass fxaa
shader builtin:fxaa
input u_tex source
uniform u_quality 1
)";

// Pixels whose contrast with their four neighbours is low leave unchanged. Otherwise the shader
// picks the edge's direction, walks along it both ways until the brightness departs from the edge
// average, and shifts its sample across the edge by the larger of the edge and sub-pixel offsets.
// Ends at distances 2 and 6 give 0.5 - 2/8 = 0.25 pixel. The walk starts 1 texel out and reaches
// at most 12.5 texels in 7 steps, or 28.5 in 11. u_tex, u_rcp, v_uv and o are not declared here,
// so the text that wraps the body must supply them.
constexpr const char* kBodyFxaa = R"(uniform float u_quality;
float luma(vec3 c) { return dot(c, vec3(0.299, 0.587, 0.114)); }
float lum_at(vec2 p) { return luma(texture(u_tex, p).rgb); }
void main() {
    vec2 px = u_rcp;
    vec3 rgb = texture(u_tex, v_uv).rgb;
    float lm = luma(rgb);
    float ln = lum_at(v_uv + vec2(0.0, px.y)), ls = lum_at(v_uv - vec2(0.0, px.y));
    float le = lum_at(v_uv + vec2(px.x, 0.0)), lw = lum_at(v_uv - vec2(px.x, 0.0));
    float lmax = max(lm, max(max(ln, ls), max(le, lw)));
    float lmin = min(lm, min(min(ln, ls), min(le, lw)));
    float range = lmax - lmin;
    float thr = u_quality > 0.5 ? 0.0417 : 0.0625;
    if (range < max(thr, 0.125 * lmax)) { o = vec4(rgb, 1.0); return; }
    float lne = lum_at(v_uv + px), lsw = lum_at(v_uv - px);
    float lnw = lum_at(v_uv + vec2(-px.x, px.y)), lse = lum_at(v_uv + vec2(px.x, -px.y));
    float edge_h = abs(lnw + lne - 2.0 * ln) + 2.0 * abs(lw + le - 2.0 * lm) + abs(lsw + lse - 2.0 * ls);
    float edge_v = abs(lnw + lsw - 2.0 * lw) + 2.0 * abs(ln + ls - 2.0 * lm) + abs(lne + lse - 2.0 * le);
    bool horiz = edge_h >= edge_v;
    float l1 = horiz ? ls : lw, l2 = horiz ? ln : le;
    float g1 = abs(l1 - lm), g2 = abs(l2 - lm);
    bool steep1 = g1 >= g2;
    float grad = 0.25 * max(g1, g2);
    float step_len = horiz ? px.y : px.x;
    float avg;
    if (steep1) { step_len = -step_len; avg = 0.5 * (l1 + lm); } else { avg = 0.5 * (l2 + lm); }
    vec2 uv = v_uv;
    if (horiz) uv.y += 0.5 * step_len; else uv.x += 0.5 * step_len;
    vec2 off = horiz ? vec2(px.x, 0.0) : vec2(0.0, px.y);
    vec2 p1 = uv - off, p2 = uv + off;
    float e1 = lum_at(p1) - avg, e2 = lum_at(p2) - avg;
    bool r1 = abs(e1) >= grad, r2 = abs(e2) >= grad;
    int steps = u_quality > 0.5 ? 11 : 7;
    for (int i = 1; i <= 11; ++i) {
        if (i > steps || (r1 && r2)) break;
        float q = i == 1 ? 1.0 : (i <= 4 ? 1.5 : (i <= 7 ? 2.0 : 4.0));
        if (!r1) { p1 -= off * q; e1 = lum_at(p1) - avg; r1 = abs(e1) >= grad; }
        if (!r2) { p2 += off * q; e2 = lum_at(p2) - avg; r2 = abs(e2) >= grad; }
    }
    float d1 = horiz ? v_uv.x - p1.x : v_uv.y - p1.y;
    float d2 = horiz ? p2.x - v_uv.x : p2.y - v_uv.y;
    bool near1 = d1 < d2;
    float dmin = min(d1, d2), len = d1 + d2;
    bool centre_smaller = (lm - avg) < 0.0;
    bool good = ((near1 ? e1 : e2) < 0.0) != centre_smaller;
    float edge_off = good ? 0.5 - dmin / len : 0.0;
    float avg12 = (2.0 * (ln + ls + le + lw) + (lne + lnw + lse + lsw)) / 12.0;
    float s = clamp(abs(avg12 - lm) / range, 0.0, 1.0);
    float sub = (-2.0 * s + 3.0) * s * s;
    sub = sub * sub * 0.75;
    float f = max(edge_off, sub);
    vec2 fin = v_uv;
    if (horiz) fin.y += f * step_len; else fin.x += f * step_len;
    o = vec4(texture(u_tex, fin).rgb, 1.0);
}
)";

// The threshold has a soft knee 0.15 wide on each side. With u_thr 0.55, nothing passes at or
// below 0.40, a level of exactly 0.55 keeps about 0.0375 of brightness, and from 0.70 up the
// result is the plain excess over the threshold. Both curves give 0.15 at 0.70, so there is no
// visible step. The colour is multiplied by the averaged mask first, so unmasked areas fall below
// the knee.
constexpr const char* kBodyBloomBright = R"(uniform float u_thr;
void main() {
    vec2 d = 0.25 / u_size;
    float m = 0.25 * (texture(u_mask, v_uv + vec2(-d.x, -d.y)).r + texture(u_mask, v_uv + vec2(d.x, -d.y)).r +
                      texture(u_mask, v_uv + vec2(-d.x, d.y)).r + texture(u_mask, v_uv + vec2(d.x, d.y)).r);
    vec3 c = texture(u_tex, v_uv).rgb * m;
    float l = max(c.r, max(c.g, c.b));
    const float k = 0.15;
    float s = clamp(l - u_thr + k, 0.0, 2.0 * k);
    s = s * s / (4.0 * k + 0.00001);
    o = vec4(c * max(s, l - u_thr) / max(l, 0.0001), 1.0);
}
)";

// Five fetches do the work of a nine-tap Gaussian: with u_dir at 1, each outer fetch lands between
// two texels and lets linear filtering weigh them. A nearest-filtered input would break that. The
// weights sum to 1 (0.2270270 + 2 x 0.3162162 + 2 x 0.0702703), so overall brightness is kept.
constexpr const char* kBodyBlur = R"(uniform vec2 u_dir;
void main() {
    vec2 st = u_dir * u_rcp;
    vec3 c = texture(u_tex, v_uv).rgb * 0.2270270;
    c += (texture(u_tex, v_uv + st * 1.3846154).rgb + texture(u_tex, v_uv - st * 1.3846154).rgb) * 0.3162162;
    c += (texture(u_tex, v_uv + st * 3.2307692).rgb + texture(u_tex, v_uv - st * 3.2307692).rgb) * 0.0702703;
    o = vec4(c, 1.0);
}
)";

// gl_FragCoord counts from the window's corner, so u_org is subtracted to find the mask texel.
// Unmasked pixels are discarded and keep what the window already holds.
constexpr const char* kBodyBloomComposite = R"(uniform float u_strength;
void main() {
    if (texelFetch(u_mask, ivec2(gl_FragCoord.xy) - u_org, 0).r < 0.5) discard;
    o = vec4(clamp(texture(u_bloom, v_uv).rgb * u_strength, 0.0, 1.0), 0.0);
}
)";

struct Named {
    const char* name;
    const char* text;
};
constexpr Named kBodies[] = {{"fxaa", kBodyFxaa},
                             {"bloom_bright", kBodyBloomBright},
                             {"blur", kBodyBlur},
                             {"bloom_composite", kBodyBloomComposite}};
constexpr Named kPresets[] = {{"bloom", kPresetBloom}, {"fxaa", kPresetFxaa}, {"fxaa_hq", kPresetFxaaHq}};

// The separate declaration carries the format attribute, which lets the compiler check the
// arguments against the format.
void put_msg(char* msg, size_t size, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
void put_msg(char* msg, size_t size, const char* fmt, ...)
{
    // A null or zero-sized buffer drops the message, so error reporting is optional for the
    // callers.
    if (!msg || size == 0)
        return;
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(msg, size, fmt, ap);
    va_end(ap);
}

// Copies at most cap characters of a token.
void copy_token(char* dst, size_t cap, const char* src, size_t len)
{
    // The terminator comes on top of cap, so dst needs cap + 1 bytes: a 32-byte buffer is passed
    // with 31.
    const size_t n = len < cap ? len : cap;
    memcpy(dst, src, n);
    dst[n] = 0;
}

bool is_sep(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The tokens of one line: up to 8 kept (no directive takes more), each as pointer and length.
struct Line {
    int count = 0;
    // These point into the parsed text and are not terminated, so the text must outlive the Line
    // and each use needs the matching len.
    const char* tok[8] = {};
    size_t len[8] = {};
};

// Splits the line [p, end) into tokens, stopping at a comment.
Line split(const char* p, const char* end)
{
    Line l;
    while (p < end) {
        while (p < end && is_sep(*p))
            ++p;
        if (p >= end || *p == '#')
            break;
        const char* s = p;
        // A comment sign also ends a token in the middle of a word: "scale 0.5#half" gives "scale"
        // and "0.5".
        while (p < end && !is_sep(*p) && *p != '#')
            ++p;
        if (l.count < 8) {
            l.tok[l.count] = s;
            l.len[l.count] = size_t(p - s);
        }
        ++l.count;
    }
    // The count ran on past the kept slots; without the clamp, loops over it would read beyond the
    // arrays.
    if (l.count > 8)
        l.count = 8;
    return l;
}

bool tok_is(const Line& l, int i, const char* word)
{
    // Equal lengths are required, so "passes" does not match "pass", and a token that is absent
    // matches nothing.
    return i < l.count && l.len[i] == strlen(word) && memcmp(l.tok[i], word, l.len[i]) == 0;
}

// A token read whole as a float.
bool whole_float(const char* tok, size_t len, float* out)
{
    char buf[64];
    if (len == 0 || len >= sizeof buf)
        return false;
    // strtof needs a terminated string, while the token is followed by the rest of its line.
    memcpy(buf, tok, len);
    buf[len] = 0;
    char* end = nullptr;
    errno = 0;
    const float v = strtof(buf, &end);
    // Anything left after the number rejects the token, so "1.0x" fails here although lead_float
    // would take it as 1.
    if (end != buf + len)
        return false;
    *out = v;
    return true;
}

// The leading number of a token (0 when there is none).
float lead_float(const char* tok, size_t len)
{
    char buf[64];
    const size_t n = len < sizeof buf - 1 ? len : sizeof buf - 1;
    memcpy(buf, tok, n);
    buf[n] = 0;
    return strtof(buf, nullptr);
}

void pass_defaults(PfxPass* p)
{
    // Zero stands for rgba8, linear, replace, run and no shader; only the scale needs another
    // default.
    memset(p, 0, sizeof *p);
    p->scale = 1.0f;
}

int fail_plain(char* msg, size_t size, PfxChain* c, const char* fmt, const char* arg)
{
    // arg may point at a pass name inside this chain. It can still be read afterwards because
    // freeing releases only the shader bodies and resets the count, leaving the names alone.
    pfx_chain_free(c);
    char text[200];
    snprintf(text, sizeof text, fmt, arg);
    put_msg(msg, size, "%s", text);
    return 0;
}

}  // namespace

extern "C" int pfx_fail(char* msg, size_t msg_size, int line, const char* fmt, ...)
{
    // The text is formatted on its own first so that the line number can be put in front. The
    // result is 0 in every case, which lets a parser return this call directly.
    char text[200];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    put_msg(msg, msg_size, "line %d: %s", line, text);
    return 0;
}

extern "C" void pfx_chain_free(PfxChain* chain)
{
    if (!chain)
        return;
    // All slots are visited, not just the counted ones, so the chain must have been zeroed or
    // parsed before; in an uninitialised one free() would get stray pointers. Clearing each
    // pointer makes a second call harmless.
    for (PfxPass& p : chain->passes) {
        free(p.shader);
        p.shader = nullptr;
    }
    chain->pass_count = 0;
}

extern "C" int pfx_chain_parse(const char* text, const char* name, PfxShaderLoader loader, const char* folder,
                               PfxChain* out, char* msg, size_t msg_size)
{
    if (!out)
        return 0;
    // This overwrites the chain without freeing it: one that still owns shader bodies has to go
    // through pfx_chain_free first, or they leak.
    memset(out, 0, sizeof *out);
    if (name)
        copy_token(out->name, 31, name, strlen(name));
    if (!text)
        text = "";
    if (!folder)
        folder = "";
    PfxChain* c = out;
    int line_no = 0;
    bool header = false;
    PfxPass* cur = nullptr;
// Releases the bodies loaded so far and returns 0 with the current line number. The arguments are
// read after the release, so they must not point into a shader body. The do/while form makes it
// one statement under an unbraced if.
#define FAIL(...)                                                                                                      \
    do {                                                                                                               \
        pfx_chain_free(c);                                                                                             \
        return pfx_fail(msg, msg_size, line_no, __VA_ARGS__);                                                          \
    } while (0)
    const char* p = text;
    while (*p) {
        const char* nl = strchr(p, '\n');
        const char* end = nl ? nl : p + strlen(p);
        // Blank and comment lines count too, so the number in a message matches the one an editor
        // shows.
        ++line_no;
        const Line l = split(p, end);
        p = nl ? nl + 1 : end;
        if (l.count == 0)
            continue;
        char dir[32];
        copy_token(dir, 31, l.tok[0], l.len[0]);
        // Zero-filled because the fixed-size name copies below take bytes past the terminator as
        // well.
        char arg[32] = {};
        if (l.count > 1)
            copy_token(arg, 31, l.tok[1], l.len[1]);
        if (!header) {
            // This must be the first line with any token; further tokens on it are ignored.
            if (!(tok_is(l, 0, "pfx") && tok_is(l, 1, "1")))
                FAIL("expected 'pfx 1' first");
            header = true;
            continue;
        }
        if (strcmp(dir, "pass") == 0) {
            if (l.count < 2)
                FAIL("pass needs a name");
            if (c->pass_count >= PFX_MAX_PASSES)
                FAIL("more than %d passes", PFX_MAX_PASSES);
            // Names are compared after the cut to 31 characters, so two that differ only beyond
            // that are duplicates.
            for (int i = 0; i < c->pass_count; ++i)
                if (strcmp(c->passes[i].name, arg) == 0)
                    FAIL("duplicate pass '%s'", arg);
            // The pass counts from its opening line on, and the directives that follow apply to it
            // until the next "pass".
            cur = &c->passes[c->pass_count++];
            pass_defaults(cur);
            memcpy(cur->name, arg, sizeof cur->name);
            continue;
        }
        // Unknown words are sorted out before the check for an open pass, so a misspelt directive
        // ahead of the first pass is reported as unknown. "pfx" is listed so that a repeated
        // header reaches the checks below: it fails as outside a pass, or in the last branch once
        // a pass is open.
        static const char* const kKnown[] = {"shader", "input",     "scale",   "format", "filter",
                                             "blend",  "generated", "uniform", "pfx"};
        bool known = false;
        for (const char* k : kKnown)
            known = known || strcmp(dir, k) == 0;
        if (!known)
            FAIL("unknown directive '%s'", dir);
        if (!cur)
            FAIL("'%s' outside a pass", dir);
        const int idx = int(cur - c->passes);
        if (strcmp(dir, "shader") == 0) {
            if (l.count < 2)
                FAIL("shader needs an argument");
            // A longer spec would name another file once cut.
            if (l.len[1] > PFX_MAX_SPEC)
                FAIL("shader spec longer than %d characters", PFX_MAX_SPEC);
            char spec[PFX_MAX_SPEC + 1];
            copy_token(spec, PFX_MAX_SPEC, l.tok[1], l.len[1]);
            char lmsg[200] = {};
            // The loader returns a heap copy that the chain then owns, or null with the reason in
            // lmsg.
            char* body = loader ? loader(spec, folder, lmsg, sizeof lmsg) : nullptr;
            if (!body)
                FAIL("%s", lmsg);
            // A second shader line in the same pass replaces the first body.
            free(cur->shader);
            cur->shader = body;
        } else if (strcmp(dir, "input") == 0) {
            if (l.count < 3)
                FAIL("input <sampler> <source>");
            if (cur->input_count >= PFX_MAX_INPUTS)
                FAIL("more than %d inputs", PFX_MAX_INPUTS);
            char src[32];
            copy_token(src, 31, l.tok[2], l.len[2]);
            int32_t s = 0;
            // The reserved words are tested before pass names, so a pass called "mask" or "source"
            // cannot be read by its name, only as "previous" from the pass right after it.
            if (strcmp(src, "source") == 0) {
                s = PFX_SRC_SOURCE;
            } else if (strcmp(src, "source_down") == 0) {
                s = PFX_SRC_SOURCE_DOWN;
            } else if (strcmp(src, "mask") == 0) {
                s = PFX_SRC_MASK;
                // One pass that reads the mask sets this for the whole chain.
                c->uses_mask = 1;
            } else if (strcmp(src, "previous") == 0) {
                if (idx == 0)
                    FAIL("the first pass has no previous");
                // "previous" becomes a fixed pass index while parsing: in the third pass it is
                // stored as 1.
                s = idx - 1;
            } else {
                s = -100;
                // Only passes before this one are searched, so a pass can read neither itself nor
                // a later one. That keeps the chain runnable in order. -100 marks a name that was
                // not found.
                for (int i = 0; i < idx; ++i)
                    if (strcmp(c->passes[i].name, src) == 0)
                        s = i;
                if (s == -100)
                    FAIL("unknown input '%s' (source, mask, previous or an earlier pass)", src);
            }
            PfxInput& in = cur->inputs[cur->input_count++];
            memcpy(in.name, arg, sizeof in.name);
            in.source = s;
        } else if (strcmp(dir, "scale") == 0) {
            const float v = l.count > 1 ? lead_float(l.tok[1], l.len[1]) : 0.0f;
            // Written as a negated range so that NaN, for which both comparisons are false, is
            // refused too. A missing or non-numeric argument arrives as 0 and fails as well.
            if (!(v > 0.0f && v <= 4.0f))
                FAIL("scale must be in (0, 4]");
            cur->scale = v;
        } else if (strcmp(dir, "format") == 0) {
            if (strcmp(arg, "rgba8") == 0 && l.len[1] < 32)
                cur->format = 0;
            else if (strcmp(arg, "rgba16f") == 0 && l.len[1] < 32)
                cur->format = 1;
            else
                FAIL("format must be rgba8 or rgba16f");
        } else if (strcmp(dir, "filter") == 0) {
            // A missing argument matches neither word and ends in the error.
            if (tok_is(l, 1, "linear"))
                cur->filter = 0;
            else if (tok_is(l, 1, "nearest"))
                cur->filter = 1;
            else
                FAIL("filter must be linear or nearest");
        } else if (strcmp(dir, "blend") == 0) {
            if (tok_is(l, 1, "replace"))
                cur->blend = 0;
            else if (tok_is(l, 1, "screen"))
                cur->blend = 1;
            else
                FAIL("blend must be replace or screen");
        } else if (strcmp(dir, "generated") == 0) {
            if (tok_is(l, 1, "reuse"))
                cur->generated = 1;
            else if (tok_is(l, 1, "run"))
                cur->generated = 0;
            else
                FAIL("generated must be reuse or run");
        } else if (strcmp(dir, "uniform") == 0) {
            if (cur->uniform_count >= PFX_MAX_UNIFORMS)
                FAIL("more than %d uniforms", PFX_MAX_UNIFORMS);
            if (l.count < 2)
                FAIL("uniform needs a name");
            if (l.count < 3)
                FAIL("uniform '%s' needs 1..4 values", arg);
            PfxUniform& u = cur->uniforms[cur->uniform_count];
            memset(&u, 0, sizeof u);
            memcpy(u.name, arg, sizeof u.name);
            // Tokens 2 to 5 are the values: "uniform u_dir 1 0" stores 1 and 0 with count 2. A
            // fifth value is ignored without an error.
            for (int i = 2; i < l.count && i < 6; ++i) {
                if (!whole_float(l.tok[i], l.len[i], &u.values[i - 2])) {
                    char bad[64];
                    copy_token(bad, 63, l.tok[i], l.len[i]);
                    FAIL("bad number '%s'", bad);
                }
                ++u.count;
            }
            ++cur->uniform_count;
        } else {
            // A second "pfx" line.
            FAIL("unknown directive '%s'", dir);
        }
    }
    // Text with nothing but blanks and comments never set header, which tells the two messages
    // apart.
    if (c->pass_count == 0)
        FAIL(header ? "no passes" : "empty preset");
#undef FAIL
    // This can only be checked at the end, since the shader line may stand anywhere within its
    // pass.
    for (int i = 0; i < c->pass_count; ++i)
        if (!c->passes[i].shader)
            return fail_plain(msg, msg_size, c, "pass '%s' has no shader", c->passes[i].name);
    // Which pass is last is known only now, so blending is accepted while reading and refused here
    // for all earlier passes.
    for (int i = 0; i + 1 < c->pass_count; ++i)
        if (c->passes[i].blend)
            return fail_plain(msg, msg_size, c, "pass '%s': only the last pass may blend", c->passes[i].name);
    PfxPass& last = c->passes[c->pass_count - 1];
    // The last pass has its scale and generated settings overridden without a message: "scale 0.5"
    // in a one-pass chain still ends up as 1, and "generated reuse" as run.
    last.scale = 1.0f;
    last.generated = 0;
    return 1;
}

extern "C" const char* pfx_builtin_shader(const char* name)
{
    if (!name)
        return nullptr;
    // The result is constant text that must not be freed; pfx_builtin_only makes the copy a chain
    // can own.
    for (const Named& b : kBodies)
        if (strcmp(b.name, name) == 0)
            return b.text;
    return nullptr;
}

extern "C" char* pfx_builtin_only(const char* spec, const char* /*folder*/, char* msg, size_t msg_size)
{
    constexpr char kPrefix[] = "builtin:";
    // Compares eight characters, leaving out the terminator; the rest of the spec is the name, so
    // "builtin:blur" looks up "blur".
    if (!spec || strncmp(spec, kPrefix, sizeof kPrefix - 1) != 0) {
        put_msg(msg, msg_size, "built-in presets take built-in shaders only: '%s'", spec ? spec : "");
        return nullptr;
    }
    const char* body = pfx_builtin_shader(spec + sizeof kPrefix - 1);
    if (!body) {
        put_msg(msg, msg_size, "unknown built-in shader '%s'", spec);
        return nullptr;
    }
    // pfx_chain_free releases every body with free(), so even constant text has to be handed out
    // as a heap copy.
    char* copy = strdup(body);
    if (!copy)
        put_msg(msg, msg_size, "out of memory");
    return copy;
}

extern "C" char* pfx_read_file(const char* path, char* msg, size_t msg_size)
{
    if (!path)
        path = "";
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    struct stat st {};
    // The check is made on the open descriptor, so it holds for the very file that is read, even
    // if the path is replaced meanwhile. Directories and devices are refused.
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0)
            close(fd);
        put_msg(msg, msg_size, "cannot open '%s'", path);
        return nullptr;
    }
    if (st.st_size > PFX_MAX_FILE) {
        close(fd);
        put_msg(msg, msg_size, "'%s' too large", path);
        return nullptr;
    }
    // Read up to one byte past the limit: the file may have grown since fstat.
    const size_t cap = size_t(st.st_size) + 1 <= size_t(PFX_MAX_FILE) + 1 ? size_t(PFX_MAX_FILE) + 1 : 0;
    char* buf = static_cast<char*>(malloc(size_t(st.st_size) + 2));
    if (!buf) {
        close(fd);
        put_msg(msg, msg_size, "out of memory");
        return nullptr;
    }
    // room leaves out the byte kept for the terminator. A 100-byte file gets 102 bytes and a room
    // of 101, so after 100 bytes the next read can report the end without the buffer growing.
    size_t have = 0, room = size_t(st.st_size) + 1;
    for (;;) {
        // A full buffer means the file is longer than fstat said. The room doubles up to one byte
        // past the limit, and reading stops there.
        if (have == room) {
            if (room >= cap)
                break;
            const size_t grow = room * 2 < cap ? room * 2 : cap;
            char* nb = static_cast<char*>(realloc(buf, grow + 1));
            // A failed realloc leaves the old block allocated, so it is freed here.
            if (!nb) {
                free(buf);
                close(fd);
                put_msg(msg, msg_size, "out of memory");
                return nullptr;
            }
            buf = nb;
            room = grow;
        }
        const ssize_t r = read(fd, buf + have, room - have);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0) {
            free(buf);
            close(fd);
            put_msg(msg, msg_size, "cannot open '%s'", path);
            return nullptr;
        }
        if (r == 0)
            break;
        have += size_t(r);
    }
    close(fd);
    // The one extra byte tells a file of exactly the permitted size from one that is longer.
    if (have > size_t(PFX_MAX_FILE)) {
        free(buf);
        put_msg(msg, msg_size, "'%s' too large", path);
        return nullptr;
    }
    buf[have] = 0;
    return buf;
}

extern "C" char* pfx_file_loader(const char* spec, const char* folder, char* msg, size_t msg_size)
{
    if (!spec)
        spec = "";
    if (strncmp(spec, "builtin:", 8) == 0)
        return pfx_builtin_only(spec, folder, msg, msg_size);
    char path[PFX_MAX_PATH];
    int n = 0;
    // Relative specs are taken from the chain file's folder: "a.glsl" with folder "fx" opens
    // "fx/a.glsl". An absolute spec, or one without a folder, is used as it stands.
    if (folder && folder[0] && spec[0] != '/')
        n = snprintf(path, sizeof path, "%s/%s", folder, spec);
    else
        n = snprintf(path, sizeof path, "%s", spec);
    // snprintf returns the length it wanted to write, so a value of the buffer size or more means
    // the path was cut and would name another file.
    if (n < 0 || size_t(n) >= sizeof path) {
        put_msg(msg, msg_size, "path too long: '%.64s...'", spec);
        return nullptr;
    }
    return pfx_read_file(path, msg, msg_size);
}

extern "C" int pfx_chain_load_file(const char* path, PfxChain* out, char* msg, size_t msg_size)
{
    if (!out)
        return 0;
    // Cleared before the file is read, so a chain that failed to load is empty and can still be
    // passed to pfx_chain_free.
    memset(out, 0, sizeof *out);
    if (!path)
        path = "";
    char* text = pfx_read_file(path, msg, msg_size);
    if (!text)
        return 0;
    const char* a = strrchr(path, '/');
    const char* b = strrchr(path, '\\');
    // The later of the two separators ends the folder, so mixed paths work: "a\b/c.pfx" gives
    // "a\b".
    const char* cut = (a && b) ? (a > b ? a : b) : (a ? a : b);
    char folder[PFX_MAX_PATH] = {};
    if (cut) {
        const size_t n = size_t(cut - path);
        if (n >= sizeof folder) {
            free(text);
            put_msg(msg, msg_size, "path too long: '%.64s...'", path);
            return 0;
        }
        memcpy(folder, path, n);
        folder[n] = 0;
    }
    const int ok = pfx_chain_parse(text, path, pfx_file_loader, folder, out, msg, msg_size);
    // The parser copies the names and numbers it keeps, and the bodies are separate allocations,
    // so nothing in the chain points into the text.
    free(text);
    return ok;
}

extern "C" int pfx_chain_builtin(const char* preset, PfxChain* out, char* msg, size_t msg_size)
{
    if (!out)
        return 0;
    for (const Named& p : kPresets)
        if (preset && strcmp(p.name, preset) == 0)
            return pfx_chain_parse(p.text, preset, pfx_builtin_only, "", out, msg, msg_size);
    // Cleared here because an unknown name never reaches the parser, which would otherwise do it.
    memset(out, 0, sizeof *out);
    put_msg(msg, msg_size, "unknown preset '%s'", preset ? preset : "");
    return 0;
}

extern "C" int pfx_chain_set_uniform(PfxChain* chain, const char* name, int count, const float* values)
{
    if (!chain || !name)
        return 0;
    // Counts the matching uniforms over all passes, and 0 tells the caller that no pass has that
    // name. In the bloom chain "u_dir" matches six, one per blur pass, and all of them get the
    // same values.
    int changed = 0;
    const int n = count < 4 ? count : 4;
    for (int i = 0; i < chain->pass_count && i < PFX_MAX_PASSES; ++i) {
        PfxPass& p = chain->passes[i];
        for (int k = 0; k < p.uniform_count && k < PFX_MAX_UNIFORMS; ++k) {
            PfxUniform& u = p.uniforms[k];
            if (strcmp(u.name, name) != 0)
                continue;
            u.count = n;
            // With null values the count still changes while the stored numbers stay.
            for (int j = 0; j < n && values; ++j)
                u.values[j] = values[j];
            ++changed;
        }
    }
    return changed;
}
