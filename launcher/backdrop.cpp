// The backdrop behind every launcher window and the glowing call-to-action buttons, both drawn with
// ImGui draw lists from the active theme; neither keeps state between frames.
#include <imgui.h>
#include <imgui_internal.h>

#include "input/runtime_ui.h"
#include "launcher/launcher_ui.h"

namespace {

// The index steps through the theme's colour members starting at bg, as if they formed one array:
// 0 is bg and 1 the colour after it. The numbers used below therefore depend on the order of those
// members in LauncherTheme.
ImU32 colour(const LauncherTheme* th, int index, float alpha_scale = 1.0f)
{
    const LauncherThemeColor& c = (&th->bg)[index];
    return ImGui::ColorConvertFloat4ToU32(ImVec4(c.r, c.g, c.b, c.a * alpha_scale));
}

}  // namespace

// A null theme falls back to g_th; with neither set, nothing is drawn.
extern "C" void draw_crt_background(float x, float y, float width, float height, const LauncherTheme* theme)
{
    const LauncherTheme* th = theme ? theme : g_th;
    if (!th)
        return;
    ImDrawList* back = ImGui::GetBackgroundDrawList();
    const ImVec2 p(x, y);
    // Two gradients meet at 42% of the height, so the middle colour is strongest there: with y 0
    // and height 720 the seam lies at 302.4.
    const float split = y + 0.42f * height;
    const ImU32 edge = colour(th, 0), middle = colour(th, 1);
    back->AddRectFilledMultiColor(p, ImVec2(x + width, split), edge, edge, middle, middle);
    back->AddRectFilledMultiColor(ImVec2(x, split), ImVec2(x + width, y + height), middle, middle, edge, edge);
    const ImU32 glow_top = colour(th, 7, 0.1f), glow_bottom = colour(th, 7, 0.0f);
    back->AddRectFilledMultiColor(p, ImVec2(x + width, y + 90.0f), glow_top, glow_top, glow_bottom, glow_bottom);
    if (th->scanlines) {
        // The foreground list puts the lines over the windows as well as the backdrop, one every 3
        // units: a height of 720 takes 240 lines.
        ImDrawList* front = ImGui::GetForegroundDrawList();
        const ImU32 line = colour(th, 16);
        for (float ly = y; ly < y + height; ly += 3.0f)
            front->AddLine(ImVec2(x, ly), ImVec2(x + width, ly), line, 1.0f);
    }
}

// Returns 1 only in a frame where the enabled button is pressed. Without a theme it returns before
// submitting an item, so the layout does not advance either.
extern "C" int neon_cta(const char* id, const char* label, float width, float height, int enabled, int arrow)
{
    if (!g_th)
        return 0;
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const ImVec2 size(width, height);
    const ImVec2 q(p.x + width, p.y + height);
    bool pressed = false;
    bool hovered = false;
    if (enabled) {
        pressed = ImGui::InvisibleButton(id, size);
        hovered = ImGui::IsItemHovered();
    } else {
        ImGui::BeginDisabled();
        ImGui::InvisibleButton(id, size);
    }
    // This asks about the last submitted item, so it has to stay behind the InvisibleButton and
    // ahead of any other item.
    const bool focused = ImGui::IsItemFocused();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float g = hovered ? 0.16f : 0.10f;
    const float r = g_th->radius_s;
    const float a = g_th->accent.a;
    // The glow is six stacked rectangles, from 12 units outside the button down to 2. Unhovered
    // with accent alpha 1, their alphas rise from about 0.017 to 0.10, and the overlap strengthens
    // the glow towards the edge.
    for (int step = 0; step < 6; ++step) {
        const float e = 12.0f - 2.0f * float(step);
        const float alpha = a * g * float(step + 1) / 6.0f;
        const LauncherThemeColor& c = g_th->accent;
        dl->AddRectFilled(ImVec2(p.x - e, p.y - e), ImVec2(q.x + e, q.y + e),
                          ImGui::ColorConvertFloat4ToU32(ImVec4(c.r, c.g, c.b, alpha)), r + e);
    }
    dl->AddRectFilled(p, q, colour(g_th, 8), r);
    dl->PushClipRect(p, q, true);
    const ImU32 top = colour(g_th, 7), bottom = colour(g_th, 8);
    dl->AddRectFilledMultiColor(p, q, top, top, bottom, bottom);
    dl->PopClipRect();
    dl->AddRect(p, q, colour(g_th, 7, hovered ? 0.9f : 0.5f), r, 0, 1.0f);
    if (focused)
        dl->AddRect(ImVec2(p.x - 2, p.y - 2), ImVec2(q.x + 2, q.y + 2), colour(g_th, 15), r + 2.0f, 0, g_th->focus_width);
    const char* text = label ? label : "";
    // Measuring with the "##" suffix hidden matches the text end given to AddText, so an ID suffix
    // does not shift the centring.
    const float w = ImGui::CalcTextSize(text, nullptr, true).x;
    const float block = arrow ? 21.0f : 0.0f;
    // Arrow and text are centred as one block; 21 is the 11-unit triangle plus a gap of 10. With
    // width 200 and text 79 wide, the arrow starts 50 units in and the text 71.
    const float tx = p.x + (width - (block + w)) * 0.5f;
    const float ym = p.y + height * 0.5f;
    if (arrow)
        dl->AddTriangleFilled(ImVec2(tx, ym - 6.05f), ImVec2(tx, ym + 6.05f), ImVec2(tx + 11.0f, ym), colour(g_th, 9));
    dl->AddText(ImVec2(tx + block, ym - 0.5f * ImGui::GetTextLineHeight()), colour(g_th, 9), text,
                ImGui::FindRenderedTextEnd(text));
    if (!enabled)
        ImGui::EndDisabled();
    return enabled && pressed;
}
