// The footer band under the body: the view's own row of buttons and, on most views, the Play button
// with its gates. Play is the launcher's usual way out: it checks the BIOS, commits the mod plan and
// sets the action that ends the screen loop.
#include <imgui.h>

#include <cstdio>
#include <cstring>

#include "input/runtime_ui.h"
#include "launcher/imgui_compat.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_ui.h"
#include "launcher/mod_prepare.h"

namespace {

ImVec4 colour(const LauncherTheme* t, int index, float alpha_scale = 1.0f)
{
    const LauncherThemeColor& c = (&t->bg)[index];
    return ImVec4(c.r, c.g, c.b, c.a * alpha_scale);
}

// Keyboard focus jumps to the footer's first button when the player presses Back or a pad's
// face-right/start while nothing else is taking input. 1.86 reports pad buttons through NavInputs
// (face-right is Cancel) and has no key for start, so start is read from SDL's game controllers.
bool focus_jump_pressed()
{
    const ImGuiIO& io = ImGui::GetIO();
    if (io.WantTextInput || ImGui::IsAnyItemActive() ||
        ImGui::IsPopupOpen(nullptr, ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel))
        return false;
    if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Backspace), false))
        return true;
    if (io.NavInputs[ImGuiNavInput_Cancel] > 0.0f && io.NavInputsDownDuration[ImGuiNavInput_Cancel] == 0.0f)
        return true;
    return launcher_imgui::gamepad_start_pressed();
}

// The netplay browser's and the lobby room's footers come with those screens.
void browser_footer(LauncherModel*, float, float, float) {}
void lobby_footer(LauncherModel*, float, float, float) {}

void play_clicked(LauncherModel* m)
{
    if (launcher_model_bios_blocks_play(m)) {
        launcher_model_bios_play_prompt(m);
        return;
    }
    // No ROM patch is offered to this console, so the patch step always succeeds here; a refused
    // patch would switch to the mods view when the player had it switched on.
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
        // The commit runs in the background; the run loop starts the game when it ends.
        break;
    }
}

void play_blocked_tooltip(const LauncherModel* m)
{
    char text[256];
    if (launcher_play_blocked_reason(m, text, sizeof text) != kPlayBlockedVerdict) {
        ImGui::SetTooltip("%s", text);
        return;
    }
    char headline[64];
    launcher_model_rom_headline(m, headline, sizeof headline);
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(ImGui::GetFontSize() * 32.0f);
    ImGui::TextUnformatted(headline);
    ImGui::TextUnformatted(m->rom_verdict_text);
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
}

void primary_footer(LauncherModel* m, float x0, float x_right, float f)
{
    (void)x0;
    if (focus_jump_pressed())
        ImGui::SetKeyboardFocusHere();
    ImGui::SetCursorScreenPos(ImVec2(x_right - 210.0f - 170.0f - 12.0f, f));
    if (m->opened_in_game) {
        if (ImGui::Button(launcher_i18n_text("QUIT GAME"), ImVec2(170.0f, 46.0f)))
            m->action = 2;
    } else if (m->netplay_available == 1 && m->view >= 0 && m->view <= 2) {
        if (ImGui::Button(launcher_i18n_text("PLAY ONLINE"), ImVec2(170.0f, 46.0f)))
            launcher_model_set_view(m, 8);
    }
    if (m->view == 8)
        return;
    ImGui::SetCursorScreenPos(ImVec2(x_right - 210.0f, f));
    const bool enabled = launcher_model_can_launch(m) || launcher_model_bios_blocks_play(m);
    if (neon_cta("##play", launcher_i18n_text(m->opened_in_game ? "RESUME" : "PLAY OFFLINE"), 210.0f, 46.0f, enabled,
                 1))
        play_clicked(m);
    if (!enabled && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
        play_blocked_tooltip(m);
        if (ImGui::IsMouseClicked(ImGuiMouseButton_Left) && m->setup_available == 1)
            m->setup_wizard_open = 1;
    }
    ImGui::SetItemDefaultFocus();
}

}  // namespace

extern "C" int launcher_play_blocked_reason(const LauncherModel* m, char* out, size_t size)
{
    if (!out || size == 0)
        return kPlayBlockedNone;
    out[0] = '\0';
    if (!m)
        return kPlayBlockedNone;
    const char* noun = m->media_noun && m->media_noun[0] ? m->media_noun : "ROM";
    const bool no_image = m->rom_set != 1 || std::strcmp(m->rom_size_text, "--") == 0;
    const bool refused = m->profile && m->profile->disc_based &&
                         (m->disc_verdict.verdict == 0 || m->disc_verdict.verdict == 3);
    if (m->bios_requirement && launcher_model_bios_missing(m)) {
        std::snprintf(out, size, "Select the %s first", m->bios_requirement);
    } else if (m->bios_offered == 1 && m->bios_ok != 1) {
        std::snprintf(out, size, "%s", "Select a valid BIOS first (or Use OpenBIOS when this build allows it).");
    } else if (no_image) {
        std::snprintf(out, size, "Select a valid %s first", noun);
    } else if (refused) {
        std::snprintf(out, size, "Select a verified %s first", noun);
    } else if (m->setup_job_busy) {
        std::snprintf(out, size, "%s", "Wait for the current setup job to finish");
    } else if (m->rom_verdict_text[0]) {
        std::snprintf(out, size, "%s", m->rom_verdict_text);
        return kPlayBlockedVerdict;
    } else {
        std::snprintf(out, size, "Select a valid %s first", noun);
    }
    return kPlayBlockedText;
}

extern "C" int launcher_lobby_input_delay(int ping_ms, int rollback)
{
    if (rollback) {
        if (ping_ms < 50)
            return 4;
        if (ping_ms < 80)
            return 5;
        if (ping_ms < 120)
            return 7;
        if (ping_ms < 160)
            return 8;
        if (ping_ms < 200)
            return 9;
        return 10;
    }
    if (ping_ms <= 0)
        return 4;
    const int frames = (ping_ms + 32) / 33;
    return (frames < 17 ? frames : 17) + 3;
}

extern "C" int launcher_lobby_prediction(int input_delay)
{
    const int p = (input_delay >= 3 ? input_delay : 2) + 4;
    return p < 16 ? p : 16;
}

extern "C" void draw_footer(LauncherModel* m, const LauncherTheme* theme)
{
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 top = ImGui::GetCursorScreenPos();
    const float x0 = ImGui::GetWindowContentRegionMin().x + ImGui::GetWindowPos().x;
    const float x_right = ImGui::GetWindowContentRegionMax().x + ImGui::GetWindowPos().x;
    const ImU32 left = ImGui::GetColorU32(colour(theme, 6, 0.2f));
    const ImU32 right = ImGui::GetColorU32(colour(theme, 10, 0.7f));
    dl->AddRectFilledMultiColor(ImVec2(x0, top.y), ImVec2(x_right, top.y + 1.5f), left, right, right, left);
    const float f = top.y + 1.5f + 22.25f;

    if (m->view == 0) {
        ImGui::SetCursorScreenPos(ImVec2(x0, f + (46.0f - ImGui::GetFrameHeight()) * 0.5f));
        bool skip = m->settings.skip_launcher != 0;
        if (ImGui::Checkbox(launcher_i18n_text("Skip launcher on boot"), &skip))
            launcher_model_request_skip_toggle(m);
    } else if (m->view == 1 && launcher_model_can_restore_defaults(m)) {
        ImGui::SetCursorScreenPos(ImVec2(x0, f + 6.0f));
        if (ImGui::Button(launcher_i18n_text("Restore Defaults"), ImVec2(150.0f, 34.0f)))
            launcher_model_request_restore_defaults(m);
    }
    if (m->view == 3)
        browser_footer(m, x0, x_right, f);
    else if (m->view == 7 && m->netplay_available == 1 && m->netplay)
        lobby_footer(m, x0, x_right, f);
    else
        primary_footer(m, x0, x_right, f);
    // Leave the cursor under the band so the window's content size covers it.
    ImGui::SetCursorScreenPos(ImVec2(x0, f + 46.0f));
    ImGui::Dummy(ImVec2(0.0f, 0.0f));
}
