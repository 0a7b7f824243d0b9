// The built-in "recomp-ui" menu attached to the real menu host on a real SDL2 window with an OpenGL
// 3.3 core context (Xvfb, llvmpipe): keys open and drive it, the host service applies what it
// posts, and the drawn menu is read back from the framebuffer. Only the disc roster (two discs)
// and the program's exec are doubles.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gl_window.h"
#include "host/host_frame.h"
#include "host/host_message.h"
#include "host/host_state.h"
#include "host/session.h"
#include "host/video_settings.h"
#include "input/menu_host.h"
#include "input/menu_provider.h"
#include "png_out.h"
#include "psx/gl_renderer.h"
#include "psx/scheduler.h"

#include <GL/gl.h>

extern "C" int __wrap_psx_disc_tray_disc_count(void) { return 2; }
extern "C" int __wrap_psx_disc_tray_mounted_disc(void) { return 1; }
// exec replaced the process: the new instance would start from here.
extern "C" void __wrap_psx_relaunch_self(int, char**)
{
    std::fprintf(stderr, "exec: relaunched\n");
    std::fflush(stderr);
    std::_Exit(42);
}

namespace velmora::test {
namespace {

constexpr int kW = 1280, kH = 720;

void key(SDL_Keycode k, Uint16 mod = 0, Uint8 repeat = 0)
{
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.state = SDL_PRESSED;
    e.key.repeat = repeat;
    e.key.keysym.sym = k;
    e.key.keysym.mod = mod;
    EXPECT_EQ(psx_host_input_sink_dispatch(&e), 1) << SDL_GetKeyName(k);
}

void keys(std::initializer_list<SDL_Keycode> ks)
{
    for (SDL_Keycode k : ks)
        key(k);
}

struct Rgb {
    int r, g, b;
};

bool near(const uint8_t* px, Rgb c, int tol) { return std::abs(px[0] - c.r) <= tol && std::abs(px[1] - c.g) <= tol && std::abs(px[2] - c.b) <= tol; }

Rgb theme_rgb(const LauncherThemeColor& c) { return {int(c.r * 255 + 0.5f), int(c.g * 255 + 0.5f), int(c.b * 255 + 0.5f)}; }

class MenuProvider : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_window = gl_test_window();
        if (!s_window)
            return;
        s_gl = SDL_GL_CreateContext(s_window);
        if (s_gl)
            SDL_GL_MakeCurrent(s_window, s_gl);
    }
    static void TearDownTestSuite()
    {
        mh_detach();
        if (s_gl)
            SDL_GL_DeleteContext(s_gl);
        s_gl = nullptr;
    }
    static SDL_Window* s_window;
    static SDL_GLContext s_gl;
};
SDL_Window* MenuProvider::s_window = nullptr;
SDL_GLContext MenuProvider::s_gl = nullptr;

TEST_F(MenuProvider, OpensPausesDrawsAppliesAndLeaves)
{
    ASSERT_NE(s_window, nullptr);
    ASSERT_NE(s_gl, nullptr) << SDL_GetError();
    ASSERT_TRUE(gl_test_resize(kW, kH));
    // The default framebuffer follows the window at the next swap.
    SDL_GL_SwapWindow(s_window);
    SDL_GL_MakeCurrent(s_window, s_gl);
    g_sw.window = s_window;
    g_gl_active = 1;
    g_headless = 0;
    g_video_renderer = 1;
    g_render_thread = 0;
    psx_window_fullscreen_reset();
    psx_video_store_boot_snapshot();

    ::testing::internal::CaptureStdout();
    ASSERT_EQ(mh_attach(s_window, "Test Game", "velmora", "/tmp"), 1);
    EXPECT_NE(::testing::internal::GetCapturedStdout().find("velmora: in-game menu ready (recomp-ui)"),
              std::string::npos);
    EXPECT_EQ(g_menu_host.default_selection, 1);
    EXPECT_EQ(mh_attached_provider(), recomp_ui_psx_menu_provider());

    // F10 opens the menu; the service holds the game for it.
    key(SDLK_F10);
    host_pause_service();
    EXPECT_EQ(psx_host_pause_depth(), 1);
    EXPECT_STREQ(psx_host_pause_reason(), "overlay");
    EXPECT_EQ(psx_host_ui_capture_active(), 1);
    {
        std::lock_guard<std::mutex> guard(rui_psx::lock());
        ASSERT_NE(rui_psx::model(), nullptr);
        EXPECT_STREQ(rui_psx::model()->desc.subtitle, "Mounted: Disc 1");
        ASSERT_EQ(rui_psx::model()->section_count, 4u);  // Display, Graphics, System, Disc
        EXPECT_STREQ(rui_psx::model()->sections[3], "Disc");
    }

    // Drawn over a frame of the game: the backdrop dims it, the window and the selected section
    // carry the psx theme's colours.
    glViewport(0, 0, kW, kH);
    glClearColor(200 / 255.f, 100 / 255.f, 50 / 255.f, 1.f);
    glClear(GL_COLOR_BUFFER_BIT);
    psx_host_overlay_draw(kW, kH);
    glFinish();
    std::vector<uint8_t> rgba(size_t(kW) * kH * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, kW, kH, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    const auto at = [&](int x, int y) { return &rgba[(size_t(kH - 1 - y) * kW + size_t(x)) * 4]; };
    LauncherTheme t{};
    launcher_theme_by_name(&t, "psx");
    const Rgb dimmed{82, 41, 21};  // 150/255 black over the frame
    EXPECT_TRUE(near(at(10, 10), dimmed, 2));
    EXPECT_TRUE(near(at(kW - 10, kH - 10), dimmed, 2));
    const Rgb bg = theme_rgb(t.bg);
    const Rgb window{int(bg.r * 0.98 + dimmed.r * 0.02 + 0.5), int(bg.g * 0.98 + dimmed.g * 0.02 + 0.5),
                     int(bg.b * 0.98 + dimmed.b * 0.02 + 0.5)};
    EXPECT_TRUE(near(at(kW / 2, 30), window, 3));
    int header = 0, highlight = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            header += near(at(x, y), theme_rgb(t.frame_hover), 3);
            highlight += near(at(x, y), theme_rgb(t.highlight), 12);
        }
    EXPECT_GT(header, 4000);    // the selected section's row
    EXPECT_GT(highlight, 30);   // the heading's text
    std::vector<uint32_t> argb(size_t(kW) * kH);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const uint8_t* p = at(x, y);
            argb[size_t(y) * kW + size_t(x)] = 0xFF000000u | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
        }
    write_argb_png("in_game_menu_imgui.png", argb.data(), kW, kH);

    // Display > Fullscreen one step right: the service applies borderless fullscreen live.
    keys({SDLK_RETURN, SDLK_RIGHT});
    host_pause_service();
    EXPECT_EQ(psx_window_fullscreen_state().mode, 1);
    key(SDLK_LEFT);
    host_pause_service();
    EXPECT_EQ(psx_window_fullscreen_state().mode, 0);

    // System > End session asks first; the second press leaves, releasing the pause.
    keys({SDLK_ESCAPE, SDLK_DOWN, SDLK_DOWN, SDLK_RETURN, SDLK_DOWN, SDLK_DOWN, SDLK_RETURN});
    host_pause_service();
    EXPECT_EQ(psx_return_to_lobby_requested(), 0);
    {
        std::lock_guard<std::mutex> guard(rui_psx::lock());
        EXPECT_STREQ(rui_psx::model()->status, "Press again to end the session");
    }
    key(SDLK_RETURN);
    host_pause_service();
    EXPECT_EQ(psx_return_to_lobby_requested(), 1);
    EXPECT_EQ(g_ovl_frontend_from_local, 1);
    EXPECT_EQ(psx_host_pause_depth(), 0);
    EXPECT_EQ(psx_host_ui_capture_active(), 0);
    psx_clear_return_to_lobby();

    // Graphics > Render thread on needs a restart; closing the menu asks for the relaunch.
    keys({SDLK_F10, SDLK_DOWN, SDLK_RETURN, SDLK_DOWN, SDLK_DOWN, SDLK_DOWN, SDLK_RIGHT});
    {
        std::lock_guard<std::mutex> guard(rui_psx::lock());
        EXPECT_EQ(std::strncmp(rui_psx::model()->status, "Applies with a quick restart", 28), 0);
    }
    // A repeated Ctrl+L does not toggle; a fresh one closes the menu.
    const PsxMenuProvider* p = recomp_ui_psx_menu_provider();
    key(SDLK_l, KMOD_LCTRL, 1);
    EXPECT_EQ(p->is_open(p->ctx), 1);
    key(SDLK_l, KMOD_LCTRL);
    EXPECT_EQ(p->is_open(p->ctx), 0);
    EXPECT_EXIT(host_pause_service(), ::testing::ExitedWithCode(42),
                "exec: relaunched");
}

TEST_F(MenuProvider, RefusesAHostOfAnotherVersionOrASingleDiscDefault)
{
    const PsxMenuProvider* p = recomp_ui_psx_menu_provider();
    PsxMenuHost other = g_menu_host;
    other.version = 2;
    EXPECT_EQ(p->attach(p->ctx, nullptr, nullptr, &other), 0);
    EXPECT_EQ(p->attach(p->ctx, nullptr, nullptr, nullptr), 0);
    PsxMenuHost single = g_menu_host;
    single.default_selection = 1;
    single.disc_count = [] { return 1; };
    EXPECT_EQ(p->attach(p->ctx, nullptr, nullptr, &single), 0);
}

}  // namespace
}  // namespace velmora::test
