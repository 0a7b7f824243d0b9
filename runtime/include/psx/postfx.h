// Post-effect chains: the "pfx 1" text format, the built-in presets, and the renderer's settings
// for bloom, post anti-aliasing and the user's chain file.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    PFX_MAX_PASSES = 16,
    PFX_MAX_INPUTS = 4,
    PFX_MAX_UNIFORMS = 8,
    PFX_MAX_FILE = 1048576,  // chain and shader files
    PFX_MAX_SPEC = 511,      // characters of a shader spec
    PFX_MAX_PATH = 1024,     // formatted shader paths, including the terminator
};

// Input sources besides an earlier pass's index 0..15.
enum { PFX_SRC_SOURCE = -1, PFX_SRC_MASK = -2, PFX_SRC_SOURCE_DOWN = -3 };

typedef struct PfxInput {
    char name[32];
    int32_t source;
} PfxInput;

typedef struct PfxUniform {
    char name[32];
    int32_t count;
    float values[4];
} PfxUniform;

typedef struct PfxPass {
    char name[32];
    char* shader;      // owned fragment body
    float scale;       // (0, 4], relative to the visible picture
    int32_t format;    // 0 rgba8, 1 rgba16f
    int32_t filter;    // 0 linear, 1 nearest
    int32_t generated; // 1 reuse, 0 run
    int32_t blend;     // 0 replace, 1 screen
    int32_t input_count;
    int32_t uniform_count;
    PfxInput inputs[PFX_MAX_INPUTS];
    PfxUniform uniforms[PFX_MAX_UNIFORMS];
} PfxPass;

typedef struct PfxChain {
    char name[32];
    int32_t pass_count;
    int32_t uses_mask;
    PfxPass passes[PFX_MAX_PASSES];
} PfxChain;

// Returns a malloc'd fragment body for a spec, or null with a message.
typedef char* (*PfxShaderLoader)(const char* spec, const char* folder, char* msg, size_t msg_size);

// 1 on success; 0 with the message (the chain is left empty).
int pfx_chain_parse(const char* text, const char* name, PfxShaderLoader loader, const char* folder, PfxChain* out,
                    char* msg, size_t msg_size);
int pfx_chain_load_file(const char* path, PfxChain* out, char* msg, size_t msg_size);
int pfx_chain_builtin(const char* preset, PfxChain* out, char* msg, size_t msg_size);
void pfx_chain_free(PfxChain* chain);
int pfx_chain_set_uniform(PfxChain* chain, const char* name, int count, const float* values);
const char* pfx_builtin_shader(const char* name);
char* pfx_builtin_only(const char* spec, const char* folder, char* msg, size_t msg_size);
char* pfx_file_loader(const char* spec, const char* folder, char* msg, size_t msg_size);
// Whole file of at most PFX_MAX_FILE bytes, zero-terminated; null with a message.
char* pfx_read_file(const char* path, char* msg, size_t msg_size);
// Writes "line %d: <message>" and returns 0.
int pfx_fail(char* msg, size_t msg_size, int line, const char* fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 4, 5)))
#endif
    ;

// --- renderer settings and the present hook (OpenGL renderer) ------------------------------------
typedef struct GlBloomDebug {
    float strength;
    float threshold;
    uint64_t passes;
    uint64_t timed;
    double us_mean;
    uint64_t gen_timed;
    double gen_us_mean;
    uint64_t reused;
} GlBloomDebug;

int gl_renderer_set_post_aa(unsigned mode);
unsigned gl_renderer_post_aa(void);
uint64_t gl_renderer_post_aa_passes(void);
double gl_renderer_post_aa_gpu_us(void);
int gl_renderer_set_bloom(float strength);
float gl_renderer_get_bloom(void);
int gl_renderer_bloom_debug(float strength, float threshold, int unused, GlBloomDebug* out);
int gl_renderer_set_post_shader(const char* path);
int gl_renderer_post_shader_loaded(void);

// Notes the surface the picture is presented from (extent in source units, rectangle x, y, w, h).
void postfx_note_source(unsigned fbo, unsigned tex, float extent_w, float extent_h, unsigned x, unsigned y,
                        unsigned w, unsigned h);
// The centre of a native-wide present: the same plus its window x and the window width (source units).
void postfx_note_center(unsigned fbo, unsigned tex, float extent_w, float extent_h, unsigned x, unsigned y,
                        unsigned w, unsigned h, unsigned centre_x, unsigned width);
// Runs the active stages over the picture at window rectangle (x, y, w, h); returns 0.
int postfx_present(int mask_allowed, int real_frame, int x, int y, int w, int h);
// 1 when any post effect is configured and has not failed to load (the present path runs
// postfx_present and keeps the hold a copy of the window).
int postfx_configured(void);

#ifdef __cplusplus
}
#endif
