// The ImGui renderer of the menu model in an ImGui context without a GL back end: the pointer and
// the frame clock act on the model as they would under the provider.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <cfloat>
#include <cstring>

#include "input/menu_provider.h"
#include "input/runtime_ui.h"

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

// In the default 640x480 window a two-step confirmation's status is drawn whole, clear of the
// Resume button: on the footer line where it fits, on a line of its own where it does not.
TEST_F(MenuImgui, TheStatusStaysClearOfTheResumeButtonAt640x480)
{
    LauncherTheme theme{};
    launcher_theme_by_name(&theme, "psx");
    auto u32 = [](const LauncherThemeColor& c) { return ImGui::ColorConvertFloat4ToU32(ImVec4(c.r, c.g, c.b, c.a)); };
    const ImU32 highlight = u32(theme.highlight), button = u32(theme.frame);
    for (const char* status : {"Saved", "Press again to quit"}) {
        SCOPED_TRACE(status);
        recomp_runtime_ui_set_status(ui_, status);
        ui_->status_frames = 600;
        frame(640, 480);
        ImGuiWindow* menu = nullptr;
        for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
            if (std::strcmp(w->Name, "##recomp-runtime-ui") == 0)
                menu = w;
        ASSERT_NE(menu, nullptr);
        // Glyphs and the button in the footer, the window's lowest 80 pixels.
        const float foot = menu->Pos.y + menu->Size.y - 80.f;
        ImRect text(FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX), resume = text;
        int glyph_vertices = 0;
        for (const ImDrawVert& v : menu->DrawList->VtxBuffer) {
            if (v.pos.y < foot)
                continue;
            if (v.col == highlight) {
                text.Add(v.pos);
                ++glyph_vertices;
            } else if (v.col == button) {
                resume.Add(v.pos);
            }
        }
        int glyphs = 0;
        for (const char* c = status; *c; ++c)
            glyphs += *c != ' ';
        EXPECT_EQ(glyph_vertices, 4 * glyphs);
        ASSERT_FALSE(resume.Min.x > resume.Max.x) << "no Resume button in the footer";
        EXPECT_TRUE(menu->InnerClipRect.Contains(text)) << "the status is cut by the window";
        EXPECT_FALSE(text.Overlaps(resume)) << "the status runs under the Resume button";
    }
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
