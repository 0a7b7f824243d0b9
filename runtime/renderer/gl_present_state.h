// Shared by the files of the present path (gl_present*.cpp): the window pass every present draws
// with, the presentation settings, the on-screen image textures and the hold texture.
#pragma once

#include <cstdint>
#include <vector>

#include "gl_state.h"

namespace glpresent {

// --- window pass (gl_present_pass.cpp) -----------------------------------------------------------
bool has_context(void);
bool pipeline_up(void);
void window_size(int* w, int* h);

struct Rect {
    int x, y, w, h;
};

Rect fit_rect(int W, int H, int fit_4_3);

extern GLuint s_pass_target;

void begin_window_pass(int W, int H);
void clear_window(void);
void set_filter(GLuint tex, int linear);
void uni1i(GLint loc, int v);
void uni1f(GLint loc, float v);
void uni2f(GLint loc, float a, float b);
void uni4f(GLint loc, float a, float b, float c, float d);
void draw_screen_triangle(void);
void present_target_quad(GLuint tex, float tex_w, float tex_h, float sx, float sy, float sw, float sh, int linear,
                         Rect d, int rows_top_down, int apply_gamma, int scale);
void present_bezel(int W, int H, Rect p);
void pres_record(int type, int sx, int sy, int sw, int sh, Rect d);

// --- settings (gl_present_settings.cpp) ----------------------------------------------------------
extern int s_aspect_num, s_aspect_den;
extern float s_present_gamma;
extern int s_scanline_on;
extern float s_scanline_strength;
extern int s_fmv_chroma;
extern uint64_t s_fmv_chroma_frames;
extern int s_present_d24;
extern int s_fmv_filter_cfg;
extern GLuint s_bezel_tex;

// --- on-screen images (gl_present_osd.cpp) ------------------------------------------------------
// One texture per on-screen image (message, volume, rewind, menu) with the pixels it holds: an
// image that did not change is not uploaded again, since writing a texture an earlier present
// sampled makes a software rasteriser finish the window's drawing first.
struct OsdTexture {
    GLuint tex = 0;
    int w = 0, h = 0;
    std::vector<uint32_t> held;
};
constexpr int kOsdImages = 4;
extern OsdTexture s_osd[kOsdImages];

int needs_present(void);
void draw_osd_images(int W, int H);

// --- screenshots (gl_present_shot.cpp) ----------------------------------------------------------
void take_screenshots(int W, int H);

// --- swap (gl_present_swap.cpp) -----------------------------------------------------------------
void swap_marked(void);

// --- presents (gl_present.cpp) ------------------------------------------------------------------
void mark_all_present_dirty(void);

// --- hold (gl_present_hold.cpp) -----------------------------------------------------------------
// The hold texture, shown again by a repeat: 1 a copy of the last drawn window, 2 a native frame
// captured by blending (shown fitted like a present, at 4:3 or the display aspect), 3 the source
// picture of a VRAM present, copied at its place in a texture of the source's size and drawn
// again with that present's quad.
extern GLuint s_hold_tex, s_hold_fbo;
extern int s_hold_w, s_hold_h;
extern int s_hold_kind;
extern int s_hold_force_4_3, s_hold_linear;
// What a kind 3 repeat draws, as the present drew it.
struct HoldSource {
    float tex_w, tex_h, sx, sy, sw, sh;
    int scale, scanline_on, aspect_num, aspect_den;
    float scanline_strength;
};
extern HoldSource s_hold_src;

bool hold_draw_target(int W, int H);
bool hold_source_ready(const HoldSource& src);
void hold_copy_source(GLuint fbo, const HoldSource& src, int fit_4_3, int linear);
void hold_capture_drawable(void);

// Draws the picture into the hold surface, when it can be, and then into the window; true when the
// hold was drawn, else the caller copies the window once it is complete. Drawn twice rather than
// copied: a copy of the window waits for the window's drawing to finish, which stalls the present
// on a software rasteriser, while the second drawing runs on with the first.
template <typename Draw>
bool draw_picture_and_hold(int W, int H, Draw draw)
{
    const bool hold = hold_draw_target(W, H);
    if (hold) {
        s_pass_target = s_hold_fbo;
        draw();
        s_pass_target = 0;
        s_hold_kind = 1;
        s_hold_force_4_3 = s_hold_linear = 0;
    }
    draw();
    return hold;
}

// The window pass of a target picture at d: the window cleared around it, the bezel, then quad().
template <typename Quad>
void draw_target_window(int W, int H, const Rect& d, Quad quad)
{
    begin_window_pass(W, H);
    if (!(d.x == 0 && d.y == 0 && d.w == W && d.h == H))
        clear_window();
    if (W > 0 && H > 0) {
        present_bezel(W, H, d);
        quad();
    }
}

}  // namespace glpresent
