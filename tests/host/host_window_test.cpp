// Hotkeys, the quit event, the on-screen display and the pause stack in a real window (X11).
#include <SDL.h>
#include <gtest/gtest.h>

#include <vector>

#include "gl_window.h"
#include "host/host_frame.h"
#include "host/host_services.h"
#include "host/pause_loops.h"
#include "input/hotkeys.h"
#include "psx/host_osd.h"
#include "psx/host_volume.h"

namespace {

// The window and renderer live in the global g_sw and are kept from test to test. Without a
// display SetUp skips, and the test body doesn't run.
class HostWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        SDL_Window* w = gl_test_plain_window();
        if (!w)
            GTEST_SKIP() << "no display";
        g_sw.window = w;
        if (!g_sw.renderer)
            g_sw.renderer = SDL_CreateRenderer(w, -1, SDL_RENDERER_SOFTWARE);
        ASSERT_NE(g_sw.renderer, nullptr) << SDL_GetError();
        SDL_SetWindowSize(w, 640, 480);
        // Pumping first brings the window's own pending events into the queue, so that the flush
        // removes them and the tests see only what they push.
        SDL_PumpEvents();
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        host_keymap_load(nullptr);
        host_osd_reset();
        // The volume test counts from here: one step up from 40 gives its 45.
        host_volume_set(40);
    }

    static void push_key(SDL_Keycode k, SDL_Scancode sc)
    {
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.state = SDL_PRESSED;
        e.key.windowID = SDL_GetWindowID(g_sw.window);
        e.key.keysym.sym = k;
        e.key.keysym.scancode = sc;
        SDL_PushEvent(&e);
    }

    // The output as the overlays leave it over a blue frame.
    static std::vector<uint32_t> draw(int& w, int& h)
    {
        // The real output may differ from the 640x480 asked for, so the size goes back to the
        // caller, who derives its pixel positions from it.
        SDL_GetRendererOutputSize(g_sw.renderer, &w, &h);
        SDL_SetRenderDrawColor(g_sw.renderer, 0, 0, 255, 255);
        SDL_RenderClear(g_sw.renderer);
        host_osd_draw_sdl(g_sw.renderer);
        std::vector<uint32_t> px(size_t(w) * h);
        EXPECT_EQ(SDL_RenderReadPixels(g_sw.renderer, nullptr, SDL_PIXELFORMAT_ARGB8888, px.data(), w * 4), 0);
        return px;
    }
};

TEST_F(HostWindow, VolumeHotkeyShowsTheBarAndAMessage)
{
    push_key(SDLK_KP_PLUS, SDL_SCANCODE_KP_PLUS);
    push_key(SDLK_F9, SDL_SCANCODE_F9);
    ASSERT_TRUE(host_frame_events_and_menus());
    EXPECT_EQ(host_volume_get(), 45);
    EXPECT_EQ(g_manual_turbo_latched, 1);
    // Turns off the fast forward that F9 latched, as the latch is global and would last into the
    // next tests.
    fast_forward_toggle_flip();
    int w = 0, h = 0;
    const std::vector<uint32_t> px = draw(w, h);
    // The overlay's scale: one step per 480 lines, held between 1 and 8.
    const int e = std::max(1, std::min(h / 480, 8));
    // Message image at the margin; the bar's frame at the right edge.
    EXPECT_EQ(px[size_t(8 * e) * w + 8 * e] | 0xFF000000u, 0xFF202020u);
    // At 640x480 the scale is 1, which puts the bar at x = 640 - 8 - 32 = 600 and y = (480 - 240)
    // / 2 = 120. An output too small for that falls back to the margin of 8.
    const int bx = (w - 8 * e - 32 * e >= 8 * e) ? w - 8 * e - 32 * e : 8 * e;
    const int by = 240 * e < h ? (h - 240 * e) / 2 : 8 * e;
    ASSERT_LT(bx, w);
    ASSERT_LT(by + 235 * e, h);
    EXPECT_EQ(px[size_t(by) * w + bx] | 0xFF000000u, 0xFFE0E0E0u);
    EXPECT_EQ(px[size_t(by + 235 * e) * w + bx + 16 * e] | 0xFF000000u, 0xFFFFFFFFu);  // the fill
    host_frame_present_held();
}

TEST_F(HostWindow, PauseStackHoldsTheFrameUntilEmpty)
{
    // With a reason on the stack the frame call holds, so the event that lets it go must be queued
    // before the call. The sink takes that event and pops the reason, which lets the call return.
    ASSERT_EQ(psx_host_pause_push("window"), 1);
    psx_host_set_input_sink(
        [](const void* ev, void*) {
            if (static_cast<const SDL_Event*>(ev)->type != SDL_USEREVENT)
                return 0;
            psx_host_pause_pop();
            return 1;
        },
        nullptr);
    SDL_Event e{};
    e.type = SDL_USEREVENT;
    SDL_PushEvent(&e);
    ASSERT_TRUE(host_frame_events_and_menus());
    EXPECT_EQ(psx_host_pause_depth(), 0);
    psx_host_set_input_sink(nullptr, nullptr);
}

TEST_F(HostWindow, QuitEndsTheProgramWithZero)
{
    SDL_Event e{};
    e.type = SDL_QUIT;
    SDL_PushEvent(&e);
    // The exit happens in a child process, so the test's own queue still holds the quit event. The
    // flush below keeps it from ending a later test.
    EXPECT_EXIT(host_frame_events_and_menus(), ::testing::ExitedWithCode(0), "");
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
}

}  // namespace
