// The host frame in a window on a real display: low-latency input after the pacer's wait, with and
// without a mod's local mouse policy. Events are pushed into SDL's queue while the frame waits.
#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "host/frame_pacing.h"
#include "host/host_frame.h"
#include "host/host_message.h"
#include "host/host_services.h"
#include "host/host_state.h"
#include "host/session.h"
#include "input/local_mouse.h"
#include "input/player_input.h"
#include "psx/sio.h"

namespace {

// What the frame's pacer wait lets arrive in SDL's queue, pushed when the wait starts.
std::vector<SDL_Event> s_during_wait;
int s_waits = 0;
// The mod kinds the mouse policy had dispatched when the frame reached its autocapture step.
std::vector<uint32_t> s_kinds_at_autocapture;
std::vector<uint32_t>* s_kinds = nullptr;

}  // namespace

extern "C" void __real_overlay_autocapture_tick(void);
extern "C" void __wrap_overlay_autocapture_tick(void)
{
    if (s_kinds)
        s_kinds_at_autocapture = *s_kinds;
    __real_overlay_autocapture_tick();
}

// The two-argument wait the host frame calls (its mangled name).
extern "C" uint64_t __real__Z16frame_pacer_waitP10FramePacerd(FramePacer* pacer, double period_ms);
extern "C" uint64_t __wrap__Z16frame_pacer_waitP10FramePacerd(FramePacer* pacer, double period_ms)
{
    ++s_waits;
    for (SDL_Event& e : s_during_wait)
        SDL_PushEvent(&e);
    s_during_wait.clear();
    return __real__Z16frame_pacer_waitP10FramePacerd(pacer, period_ms);
}

namespace {

// A mouse-look mod: motion moves player 1's right stick from the centre; a reset recentres it.
struct MouseLook {
    double x = 0;
    std::vector<uint32_t> kinds;
} s_look;
int look_allowed(uint32_t) { return 1; }
void look_event(const VIDOdeMouseEvent* e)
{
    s_look.kinds.push_back(e->kind);
    if (e->kind == 0)
        s_look.x = 0;
    else if (e->kind == 2)
        s_look.x += e->dx;
}
void look_sample(uint64_t, VIDOdeMouseSample* s)
{
    s->valid = 1;
    s->x = uint32_t(std::clamp(128.0 + s_look.x, 0.0, 255.0));
    s->y = 128;
}

class HostFrameWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
            GTEST_SKIP() << "no X display: " << SDL_GetError();
        window = SDL_CreateWindow("host frame", 0, 0, 320, 240, SDL_WINDOW_SHOWN);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        // A software renderer: the present needs no GL here.
        g_sw.renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
        ASSERT_NE(g_sw.renderer, nullptr) << SDL_GetError();
        g_sw.window = window;
        const uint32_t until = SDL_GetTicks() + 3000;
        while (SDL_GetKeyboardFocus() != window && SDL_GetTicks() < until) {
            SDL_SetWindowInputFocus(window);
            SDL_Delay(10);
            SDL_PumpEvents();
        }
        ASSERT_EQ(SDL_GetKeyboardFocus(), window) << "the window never got the keyboard focus";
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        saved_player = g_players[0];
        g_players[0] = PlayerInput{};
        g_players[0].device_kind = 1;  // keyboard, analog
        g_headless = 0;
        g_low_latency_input = 1;
        saved_period = g_frame_period_ms;
        g_frame_period_ms = 1.0;
        s_look = MouseLook{};
        s_kinds = &s_look.kinds;
        s_kinds_at_autocapture.clear();
        s_waits = 0;
    }
    void TearDown() override
    {
        psx_local_mouse_clear();
        psx_host_set_ui_capture(0);
        s_kinds = nullptr;
        s_during_wait.clear();
        g_low_latency_input = 0;
        g_frame_period_ms = saved_period;
        g_players[0] = saved_player;
        if (g_sw.texture)
            SDL_DestroyTexture(g_sw.texture);
        if (g_sw.renderer)
            SDL_DestroyRenderer(g_sw.renderer);
        g_sw.texture = nullptr;
        g_sw.renderer = nullptr;
        g_sw.tex_w = g_sw.tex_h = 0;
        g_sw.window = nullptr;
        if (window)
            SDL_DestroyWindow(window);
        // Video stays up: the libraries it loaded stay mapped, so the leak check can name their
        // process-lifetime allocations.
    }

    void frame()
    {
        HostFrameResult r{};
        sdl_vblank_present_body(&r);
    }
    SDL_Event left_click() const
    {
        SDL_Event e{};
        e.type = SDL_MOUSEBUTTONDOWN;
        e.button.windowID = SDL_GetWindowID(window);
        e.button.button = SDL_BUTTON_LEFT;
        e.button.state = SDL_PRESSED;
        return e;
    }
    static bool saw(const std::vector<uint32_t>& kinds, uint32_t kind)
    {
        return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
    }
    SDL_Event motion(int dx) const
    {
        SDL_Event e{};
        e.type = SDL_MOUSEMOTION;
        e.motion.windowID = SDL_GetWindowID(window);
        e.motion.xrel = dx;
        return e;
    }
    static uint8_t right_stick_x()
    {
        uint8_t sticks[4];
        sio_get_pad_sticks(0, sticks);
        return sticks[2];
    }

    SDL_Window* window = nullptr;
    PlayerInput saved_player;
    double saved_period = 0;
};

TEST_F(HostFrameWindow, MouseMotionDuringTheWaitReachesThisFramesPadWithAMousePolicy)
{
    const VIDOdeMousePolicy look{32, 0, look_allowed, look_event, look_sample};
    ASSERT_EQ(psx_mod_set_local_mouse_policy(&look), 1);
    ASSERT_EQ(psx_mod_set_local_mouse_persistent_capture(1), 1);
    frame();  // the pad is seen present and analog

    SDL_Event click = left_click();
    ASSERT_EQ(SDL_PushEvent(&click), 1);
    frame();
    ASSERT_NE(std::find(s_look.kinds.begin(), s_look.kinds.end(), 1u), s_look.kinds.end()) << "no capture";
    ASSERT_EQ(right_stick_x(), 128);

    s_during_wait.push_back(motion(37));
    const int waits = s_waits;
    frame();
    ASSERT_EQ(s_waits, waits + 1);
    EXPECT_EQ(right_stick_x(), 128 + 37) << "the motion waited for the next frame";
}

TEST_F(HostFrameWindow, AClickDoesNotCaptureTheMouseWhileTheHostUiCapturesInput)
{
    const VIDOdeMousePolicy look{32, 0, look_allowed, look_event, look_sample};
    ASSERT_EQ(psx_mod_set_local_mouse_policy(&look), 1);
    frame();

    psx_host_set_ui_capture(1);
    SDL_Event click = left_click();
    ASSERT_EQ(SDL_PushEvent(&click), 1);
    frame();
    EXPECT_FALSE(saw(s_look.kinds, 1)) << "the click captured the mouse under the host UI";

    psx_host_set_ui_capture(0);
    click = left_click();
    ASSERT_EQ(SDL_PushEvent(&click), 1);
    frame();
    EXPECT_TRUE(saw(s_look.kinds, 1)) << "no capture once the host UI let go";
}

TEST_F(HostFrameWindow, ACapturedMouseIsLetGoAtTheTopOfTheFrameOnceTheHostUiCapturesInput)
{
    const VIDOdeMousePolicy look{32, 0, look_allowed, look_event, look_sample};
    ASSERT_EQ(psx_mod_set_local_mouse_policy(&look), 1);
    ASSERT_EQ(psx_mod_set_local_mouse_persistent_capture(1), 1);
    frame();
    SDL_Event click = left_click();
    ASSERT_EQ(SDL_PushEvent(&click), 1);
    frame();
    ASSERT_TRUE(saw(s_look.kinds, 1)) << "no capture";
    ASSERT_EQ(s_look.kinds.back(), 1u) << ::testing::PrintToString(s_look.kinds);

    // Between frames the host UI takes input: the frame's per-frame work already sees the mouse let go.
    psx_host_set_ui_capture(1);
    frame();
    ASSERT_GT(s_kinds_at_autocapture.size(), 0u);
    EXPECT_EQ(s_kinds_at_autocapture.back(), 0u) << "the capture was still held when the frame's work began";
}

TEST_F(HostFrameWindow, WithoutAMousePolicyEventsDuringTheWaitStayForTheNextFramesDrain)
{
    frame();
    s_during_wait.push_back(motion(37));
    frame();
    EXPECT_EQ(SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_MOUSEMOTION, SDL_MOUSEMOTION), 1);
    frame();
    EXPECT_EQ(SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_MOUSEMOTION, SDL_MOUSEMOTION), 0);
    EXPECT_EQ(right_stick_x(), 128);
}

}  // namespace
