// The frame of the launcher's views. Until the views land it shows the backdrop, the game's title
// and the Play button, so a player can still start the game from the window.
#include <imgui.h>

#include "input/runtime_ui.h"
#include "launcher/launcher_ui.h"

extern "C" void draw_ui(LauncherModel* m, const LauncherTheme* theme, float logical_width)
{
    (void)logical_width;
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    draw_crt_background(vp->Pos.x, vp->Pos.y, vp->Size.x, vp->Size.y, theme);
    ImGui::SetNextWindowPos(vp->Pos);
    ImGui::SetNextWindowSize(vp->Size);
    ImGui::SetNextWindowBgAlpha(0.0f);
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus;
    if (ImGui::Begin("##launcher_frame", nullptr, flags)) {
        ImGui::TextUnformatted(launcher_i18n_text(m->title));
        if (m->subtitle && m->subtitle[0])
            ImGui::TextDisabled("%s", launcher_i18n_text(m->subtitle));
        const float w = 260.0f, h = 56.0f;
        ImGui::SetCursorPos(ImVec2(vp->Size.x - w - theme->space_l, vp->Size.y - h - theme->space_l));
        if (neon_cta("##play", launcher_i18n_text(m->opened_in_game ? "RESUME" : "PLAY OFFLINE"), w, h, 1, 1))
            m->action = 1;
    }
    ImGui::End();
}
