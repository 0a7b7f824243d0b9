// The launcher's modal dialogs, drawn last in the frame. Each belongs to a flag of the model: while
// the flag is set the dialog is open, and it closes on the first frame the flag is found clear. The
// buttons only call model operations, which set or clear the flags.
#include <imgui.h>

#include "input/runtime_ui.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_ui.h"

namespace {

ImVec4 theme_colour(int index)
{
    const LauncherThemeColor& c = (&g_th->bg)[index];
    return ImVec4(c.r, c.g, c.b, c.a);
}

// Opens the modal while its flag is set, centred when it appears; true while it is to be drawn.
bool begin_flagged_modal(const char* title, bool flag)
{
    if (flag && !ImGui::IsPopupOpen(title))
        ImGui::OpenPopup(title);
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Appearing,
                            ImVec2(0.5f, 0.5f));
    if (!ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize))
        return false;
    if (!flag) {
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return false;
    }
    return true;
}

struct BiosDialog {
    float wrap;
    const char* note;          // without a preparation step
    const char* selected;      // heading of the selection shown
    const char* selected_none; // the same, for OpenBIOS
    const char* selection;     // empty for OpenBIOS
    void (*primary)(LauncherModel*);
    void (*use_openbios)(LauncherModel*);
    void (*cancel)(LauncherModel*);
};

// "Switch BIOS?" and "BIOS not ready to Play" share one layout.
void bios_dialog_body(LauncherModel* m, const BiosDialog& d)
{
    const bool prepare = launcher_model_bios_prepare_available(m) != 0;
    ImGui::PushTextWrapPos(d.wrap);
    ImGui::TextUnformatted(launcher_i18n_text(prepare ? launcher_model_bios_prepare_note(m) : d.note));
    ImGui::Dummy(ImVec2(0.0f, 8.0f));
    if (!d.selection[0]) {
        ImGui::TextColored(theme_colour(12), "%s", launcher_i18n_text(d.selected_none));
    } else {
        ImGui::TextColored(theme_colour(12), "%s", launcher_i18n_text(d.selected));
        ImGui::TextUnformatted(d.selection);
    }
    if (m->bios_status_text[0]) {
        ImGui::Dummy(ImVec2(0.0f, 6.0f));
        ImGui::PushStyleColor(ImGuiCol_Text, theme_colour(14));
        ImGui::TextUnformatted(m->bios_status_text);
        ImGui::PopStyleColor();
    }
    ImGui::PopTextWrapPos();
    ImGui::Dummy(ImVec2(0.0f, 12.0f));

    const bool can_generate = m->prepare_generate || m->prepare_disc;
    const bool has_disc = m->rom_set && m->rom_path[0];
    const bool enabled = prepare || (has_disc && can_generate);
    ImGui::BeginDisabled(!enabled);
    if (ImGui::Button(launcher_i18n_text(prepare ? launcher_model_bios_prepare_button(m) : "Generate & rebuild\u2026"),
                      ImVec2(200.0f, 32.0f)))
        d.primary(m);
    ImGui::EndDisabled();
    if (!enabled && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("%s", launcher_i18n_text(can_generate ? "Select a disc image first"
                                                                : "Generate is unavailable (project/SDK not found).\n"
                                                                  "Launch from Ombra Launcher, or run the game from "
                                                                  "its source tree (src/current)."));
    ImGui::SameLine();
    if (ImGui::Button(launcher_i18n_text("Use OpenBIOS"), ImVec2(130.0f, 32.0f)))
        d.use_openbios(m);
    ImGui::SameLine();
    if (ImGui::Button(launcher_i18n_text("Cancel"), ImVec2(100.0f, 32.0f)))
        d.cancel(m);
}

void switch_bios_use_openbios(LauncherModel* m)
{
    launcher_model_bios_confirm_cancel(m);
    launcher_model_request_bios_path(m, "");
}

}  // namespace

extern "C" void launcher_draw_dialogs(LauncherModel* m)
{
    if (!m || !g_th)
        return;
    if (begin_flagged_modal("Switch BIOS?", m->bios_switch_open != 0)) {
        bios_dialog_body(m, BiosDialog{420.0f,
                                       "This retail BIOS is not compiled into the current build yet. Generate & "
                                       "rebuild will emit its BIOS C and rebuild the game binary with your current "
                                       "disc and toolchain. OpenBIOS switches never need this \u2014 use Use OpenBIOS "
                                       "instead.",
                                       "Selected:", "Selected: OpenBIOS", m->bios_switch_label,
                                       launcher_model_bios_confirm_accept, switch_bios_use_openbios,
                                       launcher_model_bios_confirm_cancel});
        ImGui::EndPopup();
    }
    if (begin_flagged_modal("BIOS not ready to Play", m->bios_not_ready_open != 0)) {
        bios_dialog_body(m, BiosDialog{440.0f,
                                       "The selected retail BIOS is not compiled into this build. Generate & rebuild "
                                       "with it (same disc and toolchain), switch to OpenBIOS to Play without "
                                       "rebuilding, or cancel and keep the current selection.",
                                       "Current selection:", "Current selection: OpenBIOS", m->settings.bios_path,
                                       launcher_model_bios_play_generate, launcher_model_bios_play_use_openbios,
                                       launcher_model_bios_play_cancel});
        ImGui::EndPopup();
    }
}
