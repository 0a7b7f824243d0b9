// The controller page's automatic mapping against a real (virtual) gamepad: a held pad holds the
// sequence back until it is let go.
#include <gtest/gtest.h>

#include <SDL.h>
#include <imgui.h>

#include <memory>

#include "../../launcher/controller_page.h"
#include "../input/virtual_pads.h"
#include "headless_imgui.h"
#include "launcher/launcher_ui.h"
#include "launcher_test_util.h"

namespace {

using input_test::VirtualPad;

TEST(LauncherAutoMap, AHeldPadWaitsAndTheNextButtonFollowsItsRelease)
{
    ASSERT_TRUE(input_test::sdl_up()) << SDL_GetError();
    launcher_test::TempTree tree;
    VirtualPad pad;
    ASSERT_TRUE(pad.attach(0x054c, 0x09cc, "Virtual Pad"));
    LauncherPadEntry pads[8];
    ASSERT_EQ(launcher_input_poll(pads, 8, 0), 1);

    launcher_test::start_headless_imgui();
    LauncherTheme theme{};
    launcher_theme_by_name(&theme, "psx");
    g_th = &theme;
    RecompLauncherCGameInfo gi{};
    gi.system_name = "NINTENDO 64";  // its table binds gamepad inputs; buttons go in grid order
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), nullptr, &gi, nullptr);
    m->config_player = 0;
    m->settings.player_source[0] = 2;
    m->pad_device_index[0] = int32_t(pads[0].id);
    auto frame = [&] {
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(1000.0f, 800.0f);
        io.DeltaTime = 1.0f / 60.0f;
        ImGui::NewFrame();
        ImGui::Begin("page");
        draw_controller_config_view(m.get(), theme);
        ImGui::End();
        ImGui::Render();
    };

    controller_page::automap_begin(0);
    frame();
    ASSERT_TRUE(m->capture_active);
    EXPECT_TRUE(m->capture_is_pad);
    EXPECT_EQ(m->capture_button, 4);
    // The capture took the press, the pad is still held: no next capture until it is released.
    launcher_model_cancel_capture(m.get());
    pad.button(SDL_CONTROLLER_BUTTON_A, true);
    for (int i = 0; i < 3; ++i)
        frame();
    EXPECT_FALSE(m->capture_active);
    EXPECT_EQ(controller_page::automap_step(), 1);
    pad.button(SDL_CONTROLLER_BUTTON_A, false);
    frame();
    EXPECT_TRUE(m->capture_active);
    EXPECT_EQ(m->capture_button, 5);
    EXPECT_EQ(controller_page::automap_step(), 2);

    controller_page::automap_stop();
    launcher_model_cancel_capture(m.get());
    frame();
    g_th = nullptr;
    ImGui::DestroyContext();
    launcher_input_shutdown();
    pad.detach();
    SDL_Quit();
}

}  // namespace
