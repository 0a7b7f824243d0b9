// The renderer's context for a test on the test window, with a CPU copy of VRAM, and the state
// checks several GL tests share.
#pragma once

#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "gl_state.h"
#include "gl_window.h"
#include "psx/gl_renderer.h"

// Creates the context at this internal scale (its log printed only when that fails), clears cpu and
// hands it to the renderer as its CPU copy of VRAM; 1 on success.
inline int gl_test_init_renderer(int scale, std::vector<uint16_t>& cpu)
{
    glb_set_scale(scale);
    testing::internal::CaptureStdout();
    const int ok = gl_renderer_init_context(gl_test_window());
    std::fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    if (!ok)
        std::fprintf(stderr, "%s", out.c_str());
    std::fill(cpu.begin(), cpu.end(), 0);
    glb_init(cpu.data());
    return ok;
}

// The state a flush of the window queue leaves: the batch programs' shift and band uniforms
// canonical, `framebuffer` bound, scissor, stencil and blending off.
inline void expect_canonical_after_flush(GLuint framebuffer)
{
    auto get = reinterpret_cast<void(APIENTRY*)(GLuint, GLint, GLfloat*)>(SDL_GL_GetProcAddress("glGetUniformfv"));
    ASSERT_NE(get, nullptr);
    const auto value = [&](GLuint prog, const char* name) {
        GLfloat v = -99.0f;
        get(prog, p_glGetUniformLocation(prog, name), &v);
        return v;
    };
    for (GLuint prog : {s_geo_prog, s_tex_prog, s_tex_plain_prog}) {
        if (!prog)
            continue;
        EXPECT_EQ(value(prog, "u_shift"), s_shift_hr);
        EXPECT_EQ(value(prog, "u_xoff"), 0.0f);
        EXPECT_EQ(value(prog, "u_xhalf"), 512.0f);
        EXPECT_EQ(value(prog, "u_xscale"), 1.0f);
        EXPECT_EQ(value(prog, "u_xcenter"), 0.0f);
    }
    GLint fb = -1;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &fb);
    EXPECT_EQ(GLuint(fb), framebuffer);
    EXPECT_FALSE(glIsEnabled(GL_SCISSOR_TEST));
    EXPECT_FALSE(glIsEnabled(GL_STENCIL_TEST));
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
}
