// The frame of the launcher's views. Until the views land it shows the backdrop, the game's title
// and the Play button with its gates, so a player can still start the game from the window.
#include <imgui.h>

#include <cstdio>
#include <cstring>

#include "input/runtime_ui.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_ui.h"
#include "launcher/mod_prepare.h"

namespace {

// Why Play is disabled: the first reason that applies.
void play_blocked_tooltip(const LauncherModel* m)
{
    const char* noun = m->media_noun && m->media_noun[0] ? m->media_noun : "ROM";
    char text[256];
    const bool no_image = m->rom_set != 1 || std::strcmp(m->rom_size_text, "--") == 0;
    const bool refused = m->profile && m->profile->disc_based &&
                         (m->disc_verdict.verdict == 0 || m->disc_verdict.verdict == 3);
    if (m->bios_requirement && launcher_model_bios_missing(m)) {
        std::snprintf(text, sizeof text, launcher_i18n_text("Select the %s first"), m->bios_requirement);
    } else if (m->bios_offered == 1 && m->bios_ok != 1) {
        std::snprintf(text, sizeof text, "%s",
                      launcher_i18n_text("Select a valid BIOS first (or Use OpenBIOS when this build allows it)."));
    } else if (no_image) {
        std::snprintf(text, sizeof text, launcher_i18n_text("Select a valid %s first"), noun);
    } else if (refused) {
        std::snprintf(text, sizeof text, launcher_i18n_text("Select a verified %s first"), noun);
    } else if (m->setup_job_busy) {
        std::snprintf(text, sizeof text, "%s", launcher_i18n_text("Wait for the current setup job to finish"));
    } else if (m->rom_verdict_text[0]) {
        char headline[64];
        launcher_model_rom_headline(m, headline, sizeof headline);
        ImGui::BeginTooltip();
        ImGui::PushTextWrapPos(ImGui::GetFontSize() * 32.0f);
        ImGui::TextUnformatted(headline);
        ImGui::TextUnformatted(m->rom_verdict_text);
        ImGui::PopTextWrapPos();
        ImGui::EndTooltip();
        return;
    } else {
        std::snprintf(text, sizeof text, launcher_i18n_text("Select a valid %s first"), noun);
    }
    ImGui::SetTooltip("%s", text);
}

// Play: the BIOS prompt when the chosen BIOS cannot run, else the mod commit, which starts the
// game at once or leaves the start to the run loop while it runs in the background.
void play_clicked(LauncherModel* m)
{
    if (launcher_model_bios_blocks_play(m)) {
        launcher_model_bios_play_prompt(m);
        return;
    }
    if (!s_launch_commit) {
        if (mod_commit_launch(m))
            m->action = 1;
        return;
    }
    switch (s_launch_commit->launch(m->mod_provider, m->opened_in_game != 0, launcher_model_effective_rom_path(m))) {
    case kModPrepReady:
        m->mod_status[0] = '\0';
        m->action = 1;
        break;
    case kModPrepFailed:
        lm_copy_text(m->mod_status, sizeof m->mod_status, s_launch_commit->failure_text());
        launcher_model_set_view(m, 4);
        break;
    default:
        break;
    }
}

}  // namespace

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
        // Until the mods view lands, a failed mod commit is told here.
        if (m->mod_status[0]) {
            const LauncherThemeColor& c = (&theme->bg)[14];
            ImGui::PushTextWrapPos(vp->Size.x - theme->space_l);
            ImGui::TextColored(ImVec4(c.r, c.g, c.b, c.a), "%s", m->mod_status);
            ImGui::PopTextWrapPos();
        }
        const float w = 260.0f, h = 56.0f;
        ImGui::SetCursorPos(ImVec2(vp->Size.x - w - theme->space_l, vp->Size.y - h - theme->space_l));
        const bool enabled = launcher_model_can_launch(m) || launcher_model_bios_blocks_play(m);
        if (neon_cta("##play", launcher_i18n_text(m->opened_in_game ? "RESUME" : "PLAY OFFLINE"), w, h, enabled, 1))
            play_clicked(m);
        if (!enabled && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
            play_blocked_tooltip(m);
            if (ImGui::IsMouseClicked(ImGuiMouseButton_Left) && m->setup_available == 1)
                m->setup_wizard_open = 1;
        }
    }
    ImGui::End();
    // No dialog while a mod commit runs: it opens once the commit has finished.
    if (!(s_launch_commit && s_launch_commit->active))
        launcher_draw_dialogs(m);
}
