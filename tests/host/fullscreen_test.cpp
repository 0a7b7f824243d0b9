// The window's modes on a real X11 display: windowed, borderless over the display, and back to the
// placement the window had.
#include <SDL.h>
#include <gtest/gtest.h>

#include "gl_window.h"
#include "host/video_settings.h"
#include "psx/host_shell.h"

namespace {

// Window changes on X11 are asynchronous: the server's answers arrive later as events, and SDL's
// recorded size, position and flags follow only once those are pumped. Twenty rounds of 5 ms give
// them at least 100 ms. Nothing here checks that a change has arrived, so reading the window
// without this wait could see the old values.
void settle(void)
{
    for (int i = 0; i < 20; ++i) {
        SDL_PumpEvents();
        SDL_Delay(5);
    }
}

class Fullscreen : public ::testing::Test {
protected:
    SDL_Window* w = nullptr;
    void SetUp() override
    {
        w = gl_test_plain_window();
        // A skip in SetUp keeps the test body from running, so the tests can use w without a null
        // check.
        if (!w)
            GTEST_SKIP() << "no display";
        psx_window_fullscreen_reset();
        SDL_SetWindowBordered(w, SDL_TRUE);
        SDL_SetWindowResizable(w, SDL_TRUE);
        SDL_SetWindowSize(w, 400, 300);
        SDL_SetWindowPosition(w, 37, 41);
        settle();
    }
};

TEST_F(Fullscreen, BorderlessCoversTheDisplayAndWindowedRestoresThePlacement)
{
    int x0 = 0, y0 = 0, w0 = 0, h0 = 0;
    // The position is read back, not assumed to be 37,41, because a window manager may place the
    // window elsewhere. The size must be exactly 400x300.
    SDL_GetWindowPosition(w, &x0, &y0);
    SDL_GetWindowSize(w, &w0, &h0);
    ASSERT_EQ(w0, 400);
    ASSERT_EQ(h0, 300);

    ASSERT_EQ(psx_window_fullscreen_set(w, 1), 0);
    settle();
    EXPECT_EQ(psx_window_fullscreen_mode(), 1);
    SDL_Rect bounds{};
    ASSERT_EQ(SDL_GetDisplayBounds(SDL_GetWindowDisplayIndex(w), &bounds), 0);
    int bw = 0, bh = 0;
    SDL_GetWindowSize(w, &bw, &bh);
    EXPECT_EQ(bw, bounds.w);
    EXPECT_EQ(bh, bounds.h);
    const Uint32 flags = SDL_GetWindowFlags(w);
    EXPECT_TRUE(flags & SDL_WINDOW_BORDERLESS);
    EXPECT_FALSE(flags & SDL_WINDOW_RESIZABLE);
    // SDL's desktop fullscreen flag includes this bit too, so the check rules out both of SDL's
    // fullscreen kinds.
    EXPECT_FALSE(flags & SDL_WINDOW_FULLSCREEN) << "borderless is a plain window";
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_DISABLE);

    // The repeat also guards the saved placement: had it saved again here, the display's size
    // would replace 400x300 and the size checks after the return to windowed would fail.
    EXPECT_EQ(psx_window_fullscreen_set(w, 1), 0) << "the current mode is nothing to do";

    ASSERT_EQ(psx_window_fullscreen_set(w, 0), 0);
    settle();
    EXPECT_EQ(psx_window_fullscreen_mode(), 0);
    int x1 = 0, y1 = 0, w1 = 0, h1 = 0;
    SDL_GetWindowPosition(w, &x1, &y1);
    SDL_GetWindowSize(w, &w1, &h1);
    EXPECT_EQ(w1, w0);
    EXPECT_EQ(h1, h0);
    EXPECT_EQ(x1, x0);
    EXPECT_EQ(y1, y0);
    EXPECT_FALSE(SDL_GetWindowFlags(w) & SDL_WINDOW_BORDERLESS);
    EXPECT_TRUE(SDL_GetWindowFlags(w) & SDL_WINDOW_RESIZABLE);
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_ENABLE);
}

TEST_F(Fullscreen, ExclusiveToBorderlessKeepsTheWindowedPlacement)
{
    SDL_ShowWindow(w);
    settle();
    // The destructor hides the window on every way out, including the early returns made by
    // GTEST_SKIP and a failed ASSERT.
    struct Hide {
        SDL_Window* w;
        ~Hide() { SDL_HideWindow(w); }
    } hide{w};
    if (psx_window_fullscreen_set(w, 2) != 0) {
        EXPECT_EQ(psx_window_fullscreen_mode(), 0) << "a refused step leaves the recorded mode";
        GTEST_SKIP() << "the display has no exclusive mode: " << SDL_GetError();
    }
    settle();
    EXPECT_EQ(psx_window_fullscreen_mode(), 2);
    // Accepted only as a fullscreen window of the display's mode, never a cropped window.
    SDL_DisplayMode mode{};
    ASSERT_EQ(SDL_GetWindowDisplayMode(w, &mode), 0);
    int fw = 0, fh = 0;
    SDL_GetWindowSize(w, &fw, &fh);
    EXPECT_TRUE(SDL_GetWindowFlags(w) & SDL_WINDOW_FULLSCREEN);
    EXPECT_EQ(fw, mode.w);
    EXPECT_EQ(fh, mode.h);
    ASSERT_EQ(psx_window_fullscreen_set(w, 1), 0);
    settle();
    // The window had the display mode's size when it left mode 2, so a placement saved at that
    // step would hold that width. 400 shows that the one from before mode 2 was kept.
    EXPECT_EQ(psx_window_fullscreen_state().w, 400) << "leaving exclusive saves no placement";
    ASSERT_EQ(psx_window_fullscreen_set(w, 0), 0);
    settle();
    int ww = 0, wh = 0;
    SDL_GetWindowSize(w, &ww, &wh);
    EXPECT_EQ(ww, 400);
    EXPECT_EQ(wh, 300);
}

// A hidden window is one the X server never resizes to the mode: SDL reports the switch done while
// the window stays small. The switch must fail and the window keep the mode it had.
TEST_F(Fullscreen, AnExclusiveSwitchThatDoesNotTakeFallsBack)
{
    // The refusal expected next depends on the window being hidden, so a visible one stops the
    // test here.
    ASSERT_FALSE(SDL_GetWindowFlags(w) & SDL_WINDOW_SHOWN);
    EXPECT_EQ(psx_window_fullscreen_set(w, 2), -1);
    settle();
    EXPECT_EQ(psx_window_fullscreen_mode(), 0);
    EXPECT_FALSE(SDL_GetWindowFlags(w) & SDL_WINDOW_FULLSCREEN);
    int ww = 0, wh = 0;
    SDL_GetWindowSize(w, &ww, &wh);
    EXPECT_EQ(ww, 400);
    EXPECT_EQ(wh, 300);
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_ENABLE);

    // From borderless, the failed switch returns to borderless over the display.
    ASSERT_EQ(psx_window_fullscreen_set(w, 1), 0);
    settle();
    // This failure starts from a window that already covers the display, with 400x300 as the
    // placement to return to. It must lose neither.
    EXPECT_EQ(psx_window_fullscreen_set(w, 2), -1);
    settle();
    EXPECT_EQ(psx_window_fullscreen_mode(), 1);
    EXPECT_FALSE(SDL_GetWindowFlags(w) & SDL_WINDOW_FULLSCREEN);
    EXPECT_TRUE(SDL_GetWindowFlags(w) & SDL_WINDOW_BORDERLESS);
    SDL_Rect bounds{};
    ASSERT_EQ(SDL_GetDisplayBounds(SDL_GetWindowDisplayIndex(w), &bounds), 0);
    SDL_GetWindowSize(w, &ww, &wh);
    EXPECT_EQ(ww, bounds.w);
    EXPECT_EQ(wh, bounds.h);
    ASSERT_EQ(psx_window_fullscreen_set(w, 0), 0);
    settle();
    SDL_GetWindowSize(w, &ww, &wh);
    EXPECT_EQ(ww, 400) << "the windowed placement survives the failed switch";
    EXPECT_EQ(wh, 300);
}

TEST_F(Fullscreen, RefusedModesLeaveTheRecordedModeAlone)
{
    EXPECT_EQ(psx_window_fullscreen_set(w, 3), -1);
    EXPECT_EQ(psx_window_fullscreen_set(w, -1), -1);
    EXPECT_EQ(psx_window_fullscreen_mode(), 0);
    const PsxWindowFullscreen s = psx_window_fullscreen_state();
    // SetUp reset the state and no mode was accepted since, so the width is still 0; a placement
    // saved before the mode was rejected would show 400.
    EXPECT_EQ(s.w, 0) << "a refused mode saves no placement";
}

}  // namespace
