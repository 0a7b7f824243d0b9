// The launcher's modal dialogs, drawn last in the frame. Each belongs to a flag of the model: while
// the flag is set the dialog is open, and it closes on the first frame the flag is found clear. The
// buttons only call model operations, which set or clear the flags.
#include <imgui.h>
#include <string>

#include "input/runtime_ui.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_ui.h"
#include "launcher/netplay_ui.h"

// Opens, centres and closes one modal according to its flag. A true result means the caller must
// draw the body and then call ImGui::EndPopup; after false it must call neither. The title is also
// the popup's ImGui id, so it has to be the same text on every frame.
bool launcher_begin_flagged_modal(const char* title, bool flag)
{
    // OpenPopup is called only while the popup is closed, so a flag that stays set does not reopen
    // it each frame.
    if (flag && !ImGui::IsPopupOpen(title))
        ImGui::OpenPopup(title);
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    // Applied only as the popup appears, so the user can drag it afterwards. The pivot of 0.5
    // places the window's middle, not its corner, at the viewport's centre.
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Appearing,
                            ImVec2(0.5f, 0.5f));
    if (!ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize))
        return false;
    // The flag was cleared while the popup was still open. BeginPopupModal has succeeded, so
    // EndPopup has to be called here, as the caller will not do it after a false result.
    if (!flag) {
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return false;
    }
    return true;
}

// Like launcher_begin_flagged_modal, with a close button in the title bar that clears the caller's
// flag. may_open only holds back the opening: a dialog already on screen stays when it turns
// false.
bool launcher_begin_closable_modal(const char* title, uint8_t* flag, float width, bool may_open)
{
    if (*flag && may_open && !ImGui::IsPopupOpen(title))
        ImGui::OpenPopup(title);
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Appearing,
                            ImVec2(0.5f, 0.5f));
    // A height of 0 lets ImGui fit the content, so only the width is fixed. A width of 0 or less
    // leaves both to the automatic size.
    if (width > 0.0f)
        ImGui::SetNextWindowSize(ImVec2(width, 0.0f));
    bool keep = true;
    if (!ImGui::BeginPopupModal(title, &keep, ImGuiWindowFlags_AlwaysAutoResize)) {
        // ImGui reports the close button by setting keep to false and returning false. Clearing
        // the flag here is what stops the dialog from opening again on the next frame.
        if (!keep)
            *flag = 0;
        return false;
    }
    if (!*flag) {
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return false;
    }
    return true;
}

namespace {

// Treats the theme's colours as an array that starts at bg, so index 0 is bg itself. The colour
// members must therefore stay consecutive and in order, and g_th must be set, which
// launcher_draw_dialogs checks before drawing anything.
ImVec4 theme_colour(int index)
{
    const LauncherThemeColor& c = (&g_th->bg)[index];
    return ImVec4(c.r, c.g, c.b, c.a);
}

// Filled by position in launcher_draw_dialogs, so the field order matters: several neighbours
// share a type, and swapping them would still compile. It holds plain pointers to literals and
// model text, and is used only for the duration of one call.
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
    // A preparation step offered by the model replaces both the note and the text of the main
    // button, and it enables that button without a disc being selected.
    const bool prepare = launcher_model_bios_prepare_available(m) != 0;
    ImGui::PushTextWrapPos(d.wrap);
    ImGui::TextUnformatted(launcher_i18n_text(prepare ? launcher_model_bios_prepare_note(m) : d.note));
    ImGui::Dummy(ImVec2(0.0f, 8.0f));
    // selection must point to a string, since its first character is read without a null check.
    if (!d.selection[0]) {
        ImGui::TextColored(theme_colour(12), "%s", launcher_i18n_text(d.selected_none));
    } else {
        ImGui::TextColored(theme_colour(12), "%s", launcher_i18n_text(d.selected));
        ImGui::TextUnformatted(d.selection);
    }
    // The status line and its spacing are left out together when there is no text, so no gap
    // remains.
    if (m->bios_status_text[0]) {
        ImGui::Dummy(ImVec2(0.0f, 6.0f));
        ImGui::PushStyleColor(ImGuiCol_Text, theme_colour(14));
        ImGui::TextUnformatted(m->bios_status_text);
        ImGui::PopStyleColor();
    }
    ImGui::PopTextWrapPos();
    ImGui::Dummy(ImVec2(0.0f, 12.0f));

    // Either way of generating is enough, but without a preparation step a disc path is needed
    // too. With prepare_disc set and no disc chosen, the button is greyed out and the tooltip asks
    // for a disc image.
    const bool can_generate = m->prepare_generate || m->prepare_disc;
    const bool has_disc = m->rom_set && m->rom_path[0];
    const bool enabled = prepare || (has_disc && can_generate);
    ImGui::BeginDisabled(!enabled);
    if (ImGui::Button(launcher_i18n_text(prepare ? launcher_model_bios_prepare_button(m) : "Generate & rebuild\u2026"),
                      ImVec2(200.0f, 32.0f)))
        d.primary(m);
    ImGui::EndDisabled();
    // ImGui does not report a disabled item as hovered unless asked to, so without the flag the
    // explanation would not appear. The test must follow EndDisabled directly, while the main
    // button is still the last item.
    if (!enabled && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("%s", launcher_i18n_text(can_generate ? "Select a disc image first"
                                                                : "Generate is unavailable (project/SDK not found).\n"
                                                                  "Launch from Ombra Launcher, or run the game from "
                                                                  "its source tree (src/current)."));
    ImGui::SameLine();
    // Outside the disabled block, so this choice and Cancel remain available when generating is
    // not possible.
    if (ImGui::Button(launcher_i18n_text("Use OpenBIOS"), ImVec2(130.0f, 32.0f)))
        d.use_openbios(m);
    ImGui::SameLine();
    if (ImGui::Button(launcher_i18n_text("Cancel"), ImVec2(100.0f, 32.0f)))
        d.cancel(m);
}

// Also filled by position. The accept button has its own width because the two dialogs use labels
// of different length.
struct OptimiseDialog {
    const char* text;
    const char* expect;  // warning colour
    const char* peers;   // label colour
    const char* accept;
    float accept_width;
    void (*on_accept)(LauncherModel*);
    void (*on_cancel)(LauncherModel*);
};

// "Optimize FMV Playback?" and "Apply FMV Timing Opt?" share one layout.
void optimise_dialog_body(LauncherModel* m, const OptimiseDialog& d)
{
    ImGui::PushTextWrapPos(460.0f);
    ImGui::TextUnformatted(launcher_i18n_text(d.text));
    ImGui::Dummy(ImVec2(0.0f, 8.0f));
    // Pushes and pops a text colour instead of using TextColored, so that the text goes through
    // TextUnformatted and a percent sign in it is not read as a format.
    ImGui::PushStyleColor(ImGuiCol_Text, theme_colour(14));
    ImGui::TextUnformatted(launcher_i18n_text(d.expect));
    ImGui::PopStyleColor();
    ImGui::Dummy(ImVec2(0.0f, 6.0f));
    ImGui::PushStyleColor(ImGuiCol_Text, theme_colour(12));
    ImGui::TextUnformatted(launcher_i18n_text(d.peers));
    ImGui::PopStyleColor();
    ImGui::PopTextWrapPos();
    ImGui::Dummy(ImVec2(0.0f, 12.0f));
    // The body does not close the popup. It goes away when the callback clears the dialog's flag
    // and launcher_begin_flagged_modal finds it clear.
    if (ImGui::Button(launcher_i18n_text(d.accept), ImVec2(d.accept_width, 32.0f)))
        d.on_accept(m);
    ImGui::SameLine();
    if (ImGui::Button(launcher_i18n_text("Cancel"), ImVec2(100.0f, 32.0f)))
        d.on_cancel(m);
}

// The two confirmations close themselves as soon as one of their buttons is pressed.
void confirmation_body(LauncherModel* m, const char* text, const char* accept, float accept_width,
                       void (*on_cancel)(LauncherModel*), void (*on_accept)(LauncherModel*))
{
    // The wrap width follows the font size: at 16 pixels the text wraps at 448.
    ImGui::PushTextWrapPos(ImGui::GetFontSize() * 28.0f);
    ImGui::TextUnformatted(launcher_i18n_text(text));
    ImGui::PopTextWrapPos();
    if (ImGui::Button(launcher_i18n_text("Cancel"), ImVec2(120.0f, 0.0f))) {
        // The callback also has to clear the dialog's flag. Closing the popup alone is not enough,
        // because launcher_begin_flagged_modal opens it again on the next frame if the flag is
        // still set.
        on_cancel(m);
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    if (ImGui::Button(launcher_i18n_text(accept), ImVec2(accept_width, 0.0f))) {
        on_accept(m);
        ImGui::CloseCurrentPopup();
    }
}

// Ends the pending switch before making the new request, so "Switch BIOS?" does not stay open over
// it. It has the plain callback signature that BiosDialog expects.
void switch_bios_use_openbios(LauncherModel* m)
{
    launcher_model_bios_confirm_cancel(m);
    launcher_model_request_bios_path(m, "");
}

}  // namespace

// Called once per frame. Each dialog is tested separately, so more than one can be open. EndPopup
// belongs inside each if, because it may follow only a begin that returned true.
extern "C" void launcher_draw_dialogs(LauncherModel* m)
{
    if (!m || !g_th)
        return;
    draw_setup_wizard_modal(m, g_th);
    if (launcher_begin_flagged_modal("Switch BIOS?", m->bios_switch_open != 0)) {
        // The temporary lives until the call returns, which is long enough because its callbacks
        // run inside bios_dialog_body.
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
    // Shares its layout with the dialog above but shows the stored BIOS path instead of the label
    // of a pending switch, and has its own three callbacks.
    if (launcher_begin_flagged_modal("BIOS not ready to Play", m->bios_not_ready_open != 0)) {
        bios_dialog_body(m, BiosDialog{440.0f,
                                       "The selected retail BIOS is not compiled into this build. Generate & rebuild "
                                       "with it (same disc and toolchain), switch to OpenBIOS to Play without "
                                       "rebuilding, or cancel and keep the current selection.",
                                       "Current selection:", "Current selection: OpenBIOS", m->settings.bios_path,
                                       launcher_model_bios_play_generate, launcher_model_bios_play_use_openbios,
                                       launcher_model_bios_play_cancel});
        ImGui::EndPopup();
    }
    if (launcher_begin_flagged_modal("Optimize FMV Playback?", m->pgo_confirm_open != 0)) {
        // Accepting here leads to a training run and a rebuild, whereas the FMV timing dialog
        // below starts code generation and a rebuild without training. Each passes its own accept
        // and cancel functions.
        optimise_dialog_body(
            m, OptimiseDialog{"This will rebuild an instrumented binary, run the intro FMV in PGO training mode (video "
                              "window open \u2014 do not close or interact with it), then rebuild the game with those "
                              "profiles. Existing generated C is reused; the setup wizard is not run.",
                              "Expect several minutes. Keep this launcher open until training finishes, then the "
                              "optimized binary relaunches.",
                              "Each peer may run this independently for rollback netplay. Digests must still match.",
                              "Start training", 160.0f, launcher_model_pgo_confirm_accept,
                              launcher_model_pgo_confirm_cancel});
        ImGui::EndPopup();
    }
    if (launcher_begin_flagged_modal("Apply FMV Timing Opt?", m->fmv_timing_confirm_open != 0)) {
        optimise_dialog_body(
            m, OptimiseDialog{"This regenerates game C from game.toml (including load_charge_batch for VLC leaves), "
                              "then rebuilds. It does not disable load-delay and does not run PGO training.",
                              "Expect a few minutes for generate + rebuild. The launcher will relaunch the new binary "
                              "when done.",
                              "Both peers need the same load_charge_batch setting for matching rollback digests.",
                              "Generate & rebuild", 180.0f, launcher_model_fmv_timing_confirm_accept,
                              launcher_model_fmv_timing_confirm_cancel});
        ImGui::EndPopup();
    }
    draw_builtin_picker_host(m, g_th);
    if (launcher_begin_flagged_modal("Skip the launcher on boot?", m->skip_confirm_open != 0)) {
        // A null or empty hint from the model is replaced by the config.ini instruction, so the
        // sentence built below always names a second way back.
        const char* undo = m->skip_launcher_undo && m->skip_launcher_undo[0]
                               ? m->skip_launcher_undo
                               : "set \"SkipLauncher = 0\" in config.ini";
        // The sentence is put together before translation, so confirmation_body looks up the
        // finished text with the hint already in it. The string is a named local, which keeps
        // c_str() valid through the call.
        const std::string text = std::string("The launcher will no longer appear - the game boots straight in. Run "
                                             "with \"--launcher\" or ") +
                                 undo + " to bring it back.";
        // The cancel function comes before the accept function, in the order of the buttons. Both
        // have the same type, so the compiler would not notice a swap.
        confirmation_body(m, text.c_str(), "Skip on Boot", 140.0f, launcher_model_skip_cancel,
                          launcher_model_skip_confirm);
        ImGui::EndPopup();
    }
    draw_player_name_dialog(m, g_th);
    draw_network_settings_dialog(m, g_th);
    draw_room_dialogs(m, g_th);
    // Needs both the exact value 1 and a netplay pointer; any other availability value leaves the
    // automatch dialogs undrawn.
    if (m->netplay_available == 1 && m->netplay)
        draw_automatch_dialogs(m, g_th);
    draw_moderation_dialogs(m, g_th);
    if (launcher_begin_flagged_modal("Restore default settings?", m->restore_defaults_open != 0)) {
        // Here too cancel is passed first. The settings are reset only through the last argument,
        // when the accept button is pressed.
        confirmation_body(m,
                          "This resets display, audio, controller, and launcher choices. Your selected ROM, SRAM, and "
                          "save states are not changed.",
                          "Restore Defaults", 150.0f, launcher_model_cancel_restore_defaults,
                          launcher_model_restore_defaults);
        ImGui::EndPopup();
    }
}
