// The ImGui renderer of the menu model in an ImGui context without a GL back end: the pointer and
// the frame clock act on the model as they would under the provider.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <cstring>

#include "input/menu_provider.h"

namespace velmora::test {
namespace {

const RecompRuntimeUiItem kItems[] = {
    {"a.one", "Alpha", "One", "", RECOMP_RUNTIME_UI_TOGGLE, 0, 1, 1, nullptr, 0, nullptr},
    {"b.one", "Beta", "Two", "", RECOMP_RUNTIME_UI_TOGGLE, 0, 1, 1, nullptr, 0, nullptr},
    {"c.one", "Gamma", "Three", "", RECOMP_RUNTIME_UI_TOGGLE, 0, 1, 1, nullptr, 0, nullptr},
};

int get_zero(void*, const RecompRuntimeUiItem*, int* out)
{
    *out = 0;
    return 1;
}

class MenuImgui : public ::testing::Test {
protected:
    void SetUp() override
    {
        ctx_ = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        unsigned char* px = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
        io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(intptr_t(1)));
        RecompRuntimeUiDesc d{};
        d.title = "Menu";
        d.items = kItems;
        d.item_count = 3;
        d.get = get_zero;
        d.system = "psx";
        ui_ = recomp_runtime_ui_create(&d);
        ASSERT_NE(ui_, nullptr);
        recomp_runtime_ui_open(ui_);
    }
    void TearDown() override
    {
        recomp_runtime_ui_destroy(ui_);
        ImGui::DestroyContext(ctx_);
    }
    void frame(float w, float h, float dt = 1.f / 60.f)
    {
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(w, h);
        io.DeltaTime = dt;
        ImGui::NewFrame();
        recomp_runtime_ui_render_imgui(ui_);
        ImGui::Render();
    }
    // The child window whose name carries the given id, after a frame.
    static ImGuiWindow* child(const char* id)
    {
        for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
            if (std::strstr(w->Name, id))
                return w;
        return nullptr;
    }
    // A point inside row n of a list child (padding 24, rows 44 high with 8 between).
    static ImVec2 row_point(const ImGuiWindow* w, int n) { return ImVec2(w->Pos.x + 40, w->Pos.y + 24 + n * 52 + 10); }

    ImGuiContext* ctx_ = nullptr;
    RecompRuntimeUi* ui_ = nullptr;
};

TEST_F(MenuImgui, StatusCountsSixtiethsOfASecondWhateverTheDisplayRate)
{
    recomp_runtime_ui_set_status(ui_, "Saved");
    ui_->status_frames = 90;
    for (int i = 0; i < 44; ++i)
        frame(1280, 720, 1.f / 30.f);
    EXPECT_GT(ui_->status_frames, 0u);
    frame(1280, 720, 1.f / 30.f);
    EXPECT_EQ(ui_->status_frames, 0u);
    EXPECT_EQ(ui_->status_carry, 0.f);
}

TEST_F(MenuImgui, HoveringASectionInTheSidePaneSwitchesThePageButNotTheFocus)
{
    frame(1280, 720);
    ImGuiWindow* sections = child("##sections");
    ASSERT_NE(sections, nullptr);
    ImGui::GetIO().MousePos = row_point(sections, 2);
    frame(1280, 720);
    EXPECT_EQ(ui_->section, 2u);
    EXPECT_EQ(ui_->in_section, 0);
    EXPECT_EQ(child("##content"), nullptr);
}

TEST_F(MenuImgui, ANarrowDisplayShowsOnePaneAndAClickEntersTheSection)
{
    frame(600, 500);
    EXPECT_EQ(child("##sections"), nullptr);
    ImGuiWindow* content = child("##content");
    ASSERT_NE(content, nullptr);
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = row_point(content, 1);
    frame(600, 500);
    io.MouseDown[0] = true;
    frame(600, 500);
    io.MouseDown[0] = false;
    frame(600, 500);
    EXPECT_EQ(ui_->section, 1u);
    EXPECT_EQ(ui_->in_section, 1);
}

TEST_F(MenuImgui, NothingIsDrawnWithoutAContextOrForAnEmptyDisplay)
{
    frame(0, 0);
    EXPECT_EQ(ImGui::GetDrawData()->CmdListsCount, 0);
    ImGuiContext* keep = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(nullptr);
    recomp_runtime_ui_render_imgui(ui_);
    ImGui::SetCurrentContext(keep);
    recomp_runtime_ui_render_imgui(nullptr);
}

}  // namespace
}  // namespace velmora::test
