// The launcher's ImGui helpers on a context without a window: frames are begun and ended with a
// fixed time step and a mouse placed through the IO fields.
#include <gtest/gtest.h>

#include <functional>

#include "launcher/imgui_compat.h"

namespace {

// Each test runs the launcher's helpers in a fresh ImGui context with no window or renderer behind
// it. The test hands frame() a lambda that calls a helper and stores its result in captured
// locals, which are checked once the frame has ended. Child heights, hover time and mouse state
// carry over between frames, so the number and order of frame() calls matter.
class Headless : public ::testing::Test {
protected:
    void SetUp() override
    {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(800, 600);
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        // NewFrame needs a built font atlas; requesting the pixels builds it, and the pixels
        // themselves go unused.
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    }
    void TearDown() override { ImGui::DestroyContext(); }

    // One frame of a fixed window at the origin drawing body.
    void frame(const std::function<void()>& body, float dt = 0.1f)
    {
        ImGui::GetIO().DeltaTime = dt;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(600, 500));
        ImGui::Begin("w", nullptr, ImGuiWindowFlags_NoDecoration);
        body();
        ImGui::End();
        ImGui::Render();
    }
};

TEST_F(Headless, AGrowingChildTakesLastFramesContentHeight)
{
    int rows = 5;
    float size = 0.0f;
    auto body = [&] {
        launcher_imgui::begin_child_grow("list", 200);
        for (int i = 0; i < rows; ++i) {
            ImGui::PushID(i);
            ImGui::Button("row", ImVec2(100, 30));
            ImGui::PopID();
        }
        launcher_imgui::end_child_grow("list");
        // The ended child is now the last item, so this reads the child's height, not a row's.
        size = ImGui::GetItemRectSize().y;
    };
    frame(body);
    // No earlier frame has measured the content yet, so the child starts one row high.
    EXPECT_FLOAT_EQ(size, ImGui::GetFrameHeightWithSpacing());
    const float spacing = ImGui::GetStyle().ItemSpacing.y;
    frame(body);
    EXPECT_FLOAT_EQ(size, 5 * 30 + 4 * spacing);
    rows = 2;
    // The first frame after the change still uses the five-row height; the second uses the two-row
    // one.
    frame(body);
    frame(body);
    EXPECT_FLOAT_EQ(size, 2 * 30 + spacing);

    // Another child keeps its own height.
    float other = 0.0f;
    auto two = [&] {
        body();
        launcher_imgui::begin_child_grow("other", 200);
        ImGui::Button("one", ImVec2(100, 50));
        launcher_imgui::end_child_grow("other");
        other = ImGui::GetItemRectSize().y;
    };
    frame(two);
    frame(two);
    EXPECT_FLOAT_EQ(size, 2 * 30 + spacing);
    EXPECT_FLOAT_EQ(other, 50);
}

TEST_F(Headless, HoverWaitsForTheDelayOnItemsWithAnId)
{
    // The window sits at the origin, so (20, 20) falls inside the button, which spans 10 to 60
    // across and 10 to 40 down.
    ImGui::GetIO().MousePos = ImVec2(20, 20);
    bool button = false, text = false;
    auto body = [&] {
        ImGui::SetCursorPos(ImVec2(10, 10));
        ImGui::Button("b", ImVec2(50, 30));
        button = launcher_imgui::item_hovered_for();
        ImGui::SetCursorPos(ImVec2(10, 100));
        ImGui::TextUnformatted("plain");
        text = launcher_imgui::item_hovered_for();
    };
    int frames = 0;
    for (; frames < 20; ++frames) {
        frame(body);
        if (button)
            break;
    }
    // 0.1 s per frame; the timer starts on the second hovered frame.
    EXPECT_GE(frames, 4);
    EXPECT_LE(frames, 6);

    ImGui::GetIO().MousePos = ImVec2(15, 105);
    frame(body);
    EXPECT_FALSE(button);
    // The text has no id and reports hover on its first frame, without the delay.
    EXPECT_TRUE(text);
}

TEST_F(Headless, ALinkReportsAClickItCannotOpen)
{
    int got = 5;
    auto body = [&] {
        ImGui::SetCursorPos(ImVec2(10, 10));
        got = launcher_imgui::link("site", "", IM_COL32(80, 160, 255, 255));
    };
    frame(body);
    EXPECT_EQ(got, 0);
    ImGui::GetIO().MousePos = ImVec2(14, 14);
    frame(body);
    EXPECT_EQ(got, 0);
    EXPECT_EQ(ImGui::GetMouseCursor(), ImGuiMouseCursor_Hand);
    // NewFrame turns this change from up to down into a click.
    ImGui::GetIO().MouseDown[0] = true;
    frame(body);
    EXPECT_EQ(got, -1);
}

}  // namespace
