// The launcher's fonts and Dear ImGui style from its theme, rebuilt whenever the UI scale changes.
#include <imgui.h>
#include <imgui_impl_opengl3.h>

#include "input/runtime_ui.h"
#include "launcher/imgui_compat.h"
#include "launcher/launcher_ui.h"
#include "psx/host_fs.h"

namespace {

const ImWchar kRanges[] = {0x0020, 0x00FF, 0x2010, 0x2027, 0};
const ImWchar kSymbolRanges[] = {0x2000, 0x206F, 0x2190, 0x21FF, 0x2300, 0x23FF, 0x2460, 0x24FF, 0x25A0,
                                 0x25FF, 0x2600, 0x26FF, 0x2700, 0x27BF, 0x2B00, 0x2BFF, 0};

bool readable(const char* path) { return path && path[0] && host_fs_is_regular(path); }

ImVec4 col(const LauncherTheme& t, int index)
{
    const LauncherThemeColor& c = (&t.bg)[index];
    return ImVec4(c.r, c.g, c.b, c.a);
}

ImFontConfig config(bool merge, bool snap)
{
    ImFontConfig cfg;
    cfg.OversampleH = 2;
    cfg.OversampleV = 2;
    cfg.MergeMode = merge;
    cfg.PixelSnapH = snap;
    return cfg;
}

}  // namespace

ImFont* g_emoji_font = nullptr;

void apply_scale(const LauncherTheme& theme, float scale, const char* main_font, const char* japanese_font,
                 const char* symbol_font, const char* emoji_font)
{
    ImGuiIO& io = ImGui::GetIO();
    io.Fonts->Clear();
    const float size = theme.font_size;
    const float density = scale > 0.0f ? scale : 1.0f;
    // 1.86 has no rasteriser density: glyphs are rasterised at size x density and drawn scaled back.
    const float raster = size * density;
    ImFont* main = nullptr;
    if (readable(main_font)) {
        ImFontConfig cfg = config(false, false);
        main = io.Fonts->AddFontFromFileTTF(main_font, raster, &cfg, kRanges);
    }
    if (!main) {
        ImFontConfig cfg = config(false, false);
        cfg.SizePixels = raster;
        main = io.Fonts->AddFontDefault(&cfg);
    }
    if (readable(japanese_font)) {
        ImFontConfig cfg = config(true, false);
        io.Fonts->AddFontFromFileTTF(japanese_font, raster, &cfg, io.Fonts->GetGlyphRangesJapanese());
    }
    if (readable(symbol_font)) {
        ImFontConfig cfg = config(true, true);
        io.Fonts->AddFontFromFileTTF(symbol_font, raster, &cfg, kSymbolRanges);
    }
    // The emoji font's ranges lie above U+FFFF, which the packaged 16-bit ImWchar cannot hold.
    (void)emoji_font;
    g_emoji_font = main;
    io.FontGlobalScale = 1.0f / density;
    io.Fonts->Build();
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    ImGui_ImplOpenGL3_CreateFontsTexture();

    ImGuiStyle style;
    ImGui::StyleColorsDark(&style);
    style.WindowRounding = theme.radius_l;
    style.ChildRounding = theme.radius_l;
    style.FrameRounding = theme.radius_s;
    style.GrabRounding = theme.radius_s;
    style.WindowPadding = ImVec2(theme.space_l, theme.space_l);
    style.FramePadding = ImVec2(theme.space_m, theme.space_s);
    style.ItemSpacing = ImVec2(theme.space_m, theme.space_s);
    style.ChildBorderSize = 1.0f;
    style.FrameBorderSize = 1.0f;
    ImVec4* c = style.Colors;
    c[ImGuiCol_WindowBg] = col(theme, 0);
    c[ImGuiCol_ChildBg] = c[ImGuiCol_PopupBg] = c[ImGuiCol_ScrollbarBg] = col(theme, 2);
    c[ImGuiCol_FrameBg] = c[ImGuiCol_Button] = col(theme, 4);
    c[ImGuiCol_FrameBgHovered] = c[ImGuiCol_FrameBgActive] = c[ImGuiCol_ButtonHovered] = c[ImGuiCol_Header] =
        c[ImGuiCol_HeaderHovered] = c[ImGuiCol_ScrollbarGrabHovered] = col(theme, 5);
    c[ImGuiCol_Border] = c[ImGuiCol_Separator] = c[ImGuiCol_ScrollbarGrab] = col(theme, 6);
    c[ImGuiCol_ButtonActive] = c[ImGuiCol_HeaderActive] = c[ImGuiCol_CheckMark] = col(theme, 7);
    c[ImGuiCol_Text] = col(theme, 11);
    c[ImGuiCol_TextDisabled] = col(theme, 12);
    c[launcher_imgui::kColNavCursor] = col(theme, 15);
    ImGui::GetStyle() = style;
}
