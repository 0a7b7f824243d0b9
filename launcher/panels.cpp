// The panel table behind the dashboard and settings layouts, with the small settings panels and the
// audio card. Each panel is a bordered child that grows with its content, headed by an eyebrow title.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "input/runtime_ui.h"
#include "launcher/dashboard.h"
#include "launcher/file_pick.h"
#include "launcher/imgui_compat.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_ui.h"

// Maps panel ids to draw functions and availability checks, and draws the smaller panels in
// ImGui's immediate mode. A layout looks a panel up with launcher_panel_find, asks
// launcher_panel_available or launcher_panel_present whether it applies to the model, and calls
// the draw function from its table row. Most state lives in the LauncherModel, which widgets read
// each frame and change mainly through launcher_model calls. The solar code editors are the
// exception, with buffers kept here between frames. g_settings_two_col decides whether the video
// and audio cards may keep a fixed height.
extern uint8_t g_settings_two_col;

namespace {

ImVec4 colour(const LauncherTheme* t, int index)
{
    // Treats the theme's colours as a run starting at bg, so an index is a position in that run.
    // In this code 12 is the muted label colour and 11 marks a value that has been set.
    const LauncherThemeColor& c = (&t->bg)[index];
    return ImVec4(c.r, c.g, c.b, c.a);
}

float label_gap(const LauncherTheme* t) { return t->space_l; }

// A row's label in the label colour, aligned with framed widgets, and the cursor moved to where a
// control of the given width sits right-aligned on the same line.
void row_label(const char* label, const LauncherTheme* t, float control_width)
{
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(colour(t, 12), "%s", label);
    ImGui::SameLine();
    const float avail = ImGui::GetContentRegionAvail().x;
    // The label gap is the least distance from label to control. With 400 pixels left and a
    // 150-pixel control the cursor moves 250; with 160 left the difference is just 10, so the gap
    // applies if it is larger.
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(label_gap(t), avail - control_width));
}

int avail_identity(const LauncherModel* m) { return m->identity_offered; }
// Needs both the offer from the host and at least one port with a pak attached, so the panel goes
// away when the last pak is detached.
int avail_tpak(const LauncherModel* m)
{
    if (!m->tpak_offered)
        return 0;
    for (int port = 0; port < 4; ++port)
        if (launcher_model_tpak_enabled(m, port))
            return 1;
    return 0;
}
// One applicable option is enough to show the panel, and panel_input_draw then tests each option
// again for its own row. A new row there needs its condition added here too, or the panel stays
// hidden when that row is the sole one.
int avail_input(const LauncherModel* m)
{
    return launcher_model_multitap_available(m) || launcher_model_multitap_analog_available(m) ||
           launcher_model_virtual_stylus_available(m);
}
int avail_system(const LauncherModel* m) { return launcher_model_bios_applies(m); }
int avail_solar(const LauncherModel* m) { return m->solar_offered; }

// A card: the bordered child named by the panel id. Heights follow the content unless the settings
// view keeps it fixed in two columns.
template <typename Body>
void card(const char* id, bool grows, Body&& body)
{
    // The body is a callable, so a return inside it leaves just the body and the matching end call
    // still runs. Several panels below rely on this for their early exits.
    if (grows) {
        launcher_imgui::begin_child_grow(id, 0.0f, ImGuiWindowFlags_AlwaysUseWindowPadding);
        body();
        launcher_imgui::end_child_grow(id);
        return;
    }
    // A zero size takes all the space left in the parent. Scrolling is turned off, so content
    // taller than the card is clipped.
    ImGui::BeginChild(id, ImVec2(0.0f, 0.0f), true, ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    body();
    ImGui::EndChild();
}

void panel_video_draw(LauncherModel* m, const LauncherTheme* t)
{
    // A fixed height is used just when the content does not ask to grow and the settings are in
    // two columns; a single column lets the card follow its content.
    card("disp", video_card_grows(m) || !g_settings_two_col, [&] { draw_display_controls(m, t); });
}

void panel_audio_draw(LauncherModel* m, const LauncherTheme* t)
{
    card("audio", audio_card_grows(m) || !g_settings_two_col, [&] { draw_audio_controls(m, t); });
}

void panel_input_draw(LauncherModel* m, const LauncherTheme* t)
{
    card("input", true, [&] {
        eyebrow_tracked(launcher_i18n_text("INPUT"), t);
        bool first = true;
        // Puts space before every row but the first. Which row comes first depends on the model,
        // so each row calls this instead of adding its own spacing.
        auto gap = [&] {
            if (!first)
                ImGui::Dummy(ImVec2(0.0f, t->space_m));
            first = false;
        };
        // Tests the item submitted last, so it has to come directly after the checkbox it
        // describes.
        auto tip = [](const char* text) {
            if (!launcher_imgui::item_hovered_for())
                return;
            ImGui::BeginTooltip();
            ImGui::PushTextWrapPos(320.0f);
            ImGui::TextUnformatted(text);
            ImGui::PopTextWrapPos();
            ImGui::EndTooltip();
        };
        if (launcher_model_multitap_available(m)) {
            gap();
            bool on = launcher_model_multitap_enabled(m) != 0;
            // The model offers a toggle and no setter, so the new checkbox value is compared with
            // the model first and the toggle runs just when they differ. The two rows below do the
            // same.
            if (ImGui::Checkbox("Multitap", &on) && on != (launcher_model_multitap_enabled(m) != 0))
                launcher_model_toggle_multitap(m);
            tip("Enable the multitap for 3+ player seats. Off limits Play Local to two native controller ports. "
                "Netplay lobbies with 3 or more players always use multitap.");
        }
        if (launcher_model_multitap_analog_available(m)) {
            gap();
            bool on = launcher_model_multitap_analog_enabled(m) != 0;
            if (ImGui::Checkbox("Multitap analog (hack)", &on) &&
                on != (launcher_model_multitap_analog_enabled(m) != 0))
                launcher_model_toggle_multitap_analog(m);
            tip("Allow analog sticks on multitap tap seats (not faithful \u2014 many titles expect digital taps). "
                "Saved to game.toml / settings. Netplay hosts can enforce this for the lobby.");
        }
        if (launcher_model_virtual_stylus_available(m)) {
            gap();
            bool on = launcher_model_virtual_stylus_enabled(m) != 0;
            if (ImGui::Checkbox("Virtual Stylus", &on) &&
                on != (launcher_model_virtual_stylus_enabled(m) != 0))
                launcher_model_toggle_virtual_stylus(m);
        }
    });
}

}  // namespace

void launcher_wrapped_text(const ImVec4& colour, const char* text)
{
    if (!text)
        return;
    // One text item reserves four vertices per byte at once and a window's mesh indexes at most 64K
    // of them, so a host's long text goes out in pieces: its lines, and long lines cut at a space
    // (or a character boundary) every few thousand bytes.
    constexpr size_t kPiece = 2048;
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    ImGui::PushTextWrapPos(0.0f);
    const char* p = text;
    // The body runs at least once, so an empty string still submits one empty line. "a\n\nb" gives
    // three items, the middle one a blank line, while a newline at the very end adds no further
    // line.
    do {
        const char* line_end = std::strchr(p, '\n');
        if (!line_end)
            line_end = p + std::strlen(p);
        // Strictly longer than a piece, so the cut position lies inside the line and can be read.
        // 5000 ASCII bytes without a space go out as 2048, 2048 and 904.
        while (size_t(line_end - p) > kPiece) {
            const char* cut = p + kPiece;
            const char* space = cut;
            // Looks back through half a piece at most, which keeps pieces from becoming very short
            // when the last space is far behind.
            while (space > p + kPiece / 2 && *space != ' ')
                --space;
            // The space stays at the end of the earlier piece, so the next one starts with a word.
            // Without a space, the cut steps back over UTF-8 continuation bytes, those of the form
            // 10xxxxxx, to the start of a character.
            if (*space == ' ')
                cut = space + 1;
            else
                while (cut > p && (static_cast<unsigned char>(*cut) & 0xC0) == 0x80)
                    --cut;  // whole UTF-8 characters only
            ImGui::TextUnformatted(p, cut);
            p = cut;
        }
        ImGui::TextUnformatted(p, line_end);
        // Steps over the newline, but stays on the terminator so that the loop ends there.
        p = *line_end ? line_end + 1 : line_end;
    } while (*p);
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
}

namespace {

void tooltip_after_delay(const char* text)
{
    // Refers to the item drawn just before the call, so nothing may be submitted in between.
    if (launcher_imgui::item_hovered_for())
        ImGui::SetTooltip("%s", text);
}

void panel_system_draw(LauncherModel* m, const LauncherTheme* t)
{
    card("system", true, [&] {
        eyebrow_tracked(launcher_i18n_text("SYSTEM"), t);
        // This padding has to be popped on both ways out of the body: the early return of the
        // branch for a named BIOS requirement and the end of the general branch.
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(14.0f, 8.0f));
        // An empty path means that no file was picked. Both branches choose their text and colour
        // by this, and it is read once so that a click on a button does not change the rest of the
        // frame.
        const bool chosen = m->settings.bios_path[0] != '\0';
        const bool gba = m->profile && m->profile->system_id && std::strcmp(m->profile->system_id, "gba") == 0;
        const bool psx = m->profile && m->profile->system_id && std::strcmp(m->profile->system_id, "psx") == 0;
        const float spacing = ImGui::GetStyle().ItemSpacing.x;
        ImGui::AlignTextToFramePadding();
        ImGui::TextColored(colour(t, 12), "%s", "BIOS");
        ImGui::SameLine();
        // Remembers where the path text starts, so that the buttons on the next row can line up
        // under it.
        const float indent = ImGui::GetCursorPosX();
        // With a named requirement the card reports whether that BIOS was found, and a file may be
        // in use without having been chosen. Without one, the text depends on the system id.
        if (m->bios_requirement) {
            const bool usable = m->bios_ok == 1;
            const char* shown = chosen ? m->settings.bios_path
                                       : launcher_i18n_text(usable ? "Found automatically" : "Not selected");
            // Leaves room for the 120-pixel button and one item gap, so a long path is shortened
            // before it can run under the button.
            const std::string cut = launcher_elide_left(shown, ImGui::GetContentRegionAvail().x - 120.0f - spacing);
            ImGui::TextColored(colour(t, chosen ? 11 : 12), "%s", cut.c_str());
            ImGui::SameLine();
            ImGui::SetCursorPosX(ImGui::GetWindowContentRegionMax().x - 120.0f);
            if (ImGui::Button("Select BIOS...", ImVec2(120.0f, 34.0f))) {
                char title[160];
                std::snprintf(title, sizeof title, "Select %s", m->bios_requirement);
                request_bios_picker(m, title, false);
            }
            ImGui::PushTextWrapPos(0.0f);
            // A rejected file takes the warning colour even while a usable BIOS is present. The
            // model's own status text has priority over the plain OK or required line.
            const ImVec4 c = colour(t, usable && !m->bios_rejected ? 13 : 14);
            if (m->bios_status_text[0])
                ImGui::TextColored(c, "%s", m->bios_status_text);
            else
                ImGui::TextColored(c, "%s %s", m->bios_requirement, launcher_i18n_text(usable ? "OK" : "required"));
            ImGui::PopTextWrapPos();
            if (chosen) {
                // An empty path is the request to forget the choice; the psx and general buttons
                // below send the same.
                if (ImGui::Button("Clear", ImVec2(0.0f, 34.0f)))
                    launcher_model_request_bios_path(m, "");
                if (launcher_imgui::item_hovered_for())
                    ImGui::SetTooltip("Forget this file and look for %s automatically (beside the game, then in bios/).",
                                      m->bios_requirement);
            }
            ImGui::PopStyleVar();
            return;
        }
        const char* shown = chosen ? m->settings.bios_path : (gba ? "Retail GBA BIOS required" : "OpenBIOS");
        const std::string cut = launcher_elide_left(shown, ImGui::GetContentRegionAvail().x - 96.0f - spacing);
        ImGui::TextColored(colour(t, chosen ? 11 : 12), "%s", cut.c_str());
        ImGui::SameLine();
        ImGui::SetCursorPosX(ImGui::GetWindowContentRegionMax().x - 96.0f);
        if (ImGui::Button("Browse", ImVec2(96.0f, 34.0f)))
            request_bios_picker(m, gba ? "Select Game Boy Advance BIOS (gba_bios.bin)" : "Select BIOS file", false);
        // On psx the row stays visible without a choice, with its button disabled, and it also
        // holds the FMV optimizer. On other systems there is nothing to clear until a file is
        // chosen.
        if (chosen || psx) {
            ImGui::SetCursorPosX(indent);
            if (psx) {
                ImGui::BeginDisabled(!chosen);
                if (ImGui::Button("Use OpenBIOS", ImVec2(0.0f, 34.0f)))
                    launcher_model_request_bios_path(m, "");
                ImGui::EndDisabled();
                // ImGui reports a disabled item as not hovered unless this flag is given. The
                // disabled button explains itself at once, while the enabled one waits for the
                // usual hover delay.
                if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled) &&
                    (!chosen || launcher_imgui::item_hovered_for()))
                    ImGui::SetTooltip("%s", chosen ? "Switch to bundled OpenBIOS (no rebuild)."
                                                   : "OpenBIOS is already selected.");
                if (m->pgo_optimize) {
                    ImGui::Dummy(ImVec2(0.0f, 14.0f));
                    ImGui::PushTextWrapPos(0.0f);
                    ImGui::TextColored(colour(t, 12), "%s",
                                       "Train this PC on the intro FMV, then rebuild with profile-guided "
                                       "optimization. Safe for rollback netplay \u2014 each peer may optimize "
                                       "independently.");
                    ImGui::PopTextWrapPos();
                    ImGui::Dummy(ImVec2(0.0f, 8.0f));
                    // Any one of three signs counts as no disc: no rom set, an empty path, or a
                    // size text still at its "--" placeholder.
                    const bool no_disc =
                        !m->rom_set || !m->rom_path[0] || std::strcmp(m->rom_size_text, "--") == 0;
                    const bool disabled = no_disc || m->setup_job_busy;
                    ImGui::BeginDisabled(disabled);
                    if (ImGui::Button("Optimize FMV Playback", ImVec2(0.0f, 34.0f)))
                        launcher_model_request_pgo_optimize(m);
                    ImGui::EndDisabled();
                    // Same hover rule as above. A running job is named before a missing disc when
                    // both hold, so the text gives the reason that has to pass first.
                    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled) &&
                        (disabled || launcher_imgui::item_hovered_for()))
                        ImGui::SetTooltip("%s", disabled ? (m->setup_job_busy ? "A build job is already running."
                                                                               : "Select a disc image first.")
                                                         : "Instrument \u2192 play intro (~3 min) \u2192 rebuild "
                                                           "with PGO. Uses existing generated C (no setup wizard).");
                }
            } else {
                if (ImGui::Button("Clear", ImVec2(0.0f, 34.0f)))
                    launcher_model_request_bios_path(m, "");
                tooltip_after_delay(gba ? "Remove this selection. A retail GBA BIOS is required before the game can "
                                          "launch."
                                        : "Stop using this BIOS and go back to the one included with this build.");
            }
        }
        ImGui::PopStyleVar();
    });
}

void panel_hotkeys_draw(LauncherModel* m, const LauncherTheme* t)
{
    card("hotkeys", true, [&] {
        eyebrow_tracked(launcher_i18n_text("HOTKEYS"), t);
        // Bit i of the mask shows hotkey i. Without a profile the default 0x7FF shows the first
        // eleven, 0 to 10, and the offers below add further bits on top of either mask.
        uint32_t shown = m->profile ? m->profile->hotkey_mask : 0x7FFu;
        if (m->solar_offered)
            shown |= (1u << 11) | (1u << 12) | (1u << 13);
        if (m->extra_hotkey_offered)
            shown |= 1u << 16;
        float longest = 0.0f;
        int count = 0;
        // A first pass over the names finds the widest one, because the buttons of all rows start
        // after it. The loop bound also means that mask bits from LAUNCHER_HOTKEYS upward have no
        // effect.
        for (int i = 0; i < LAUNCHER_HOTKEYS; ++i)
            if (shown & (1u << i)) {
                longest = std::max(longest, ImGui::CalcTextSize(launcher_i18n_text(launcher_hotkey_name(i))).x);
                ++count;
            }
        if (count == 0)
            return;
        // One column per 280 pixels, between 1 and 3: 600 pixels give 2, 200 still give 1, and
        // 1200 stop at 3.
        const int columns = std::clamp(int(ImGui::GetContentRegionAvail().x / 280.0f), 1, 3);
        // ImGui wants EndTable called just when BeginTable returned true, so the body leaves here
        // without it.
        if (!ImGui::BeginTable("hk", columns))
            return;
        for (int i = 0; i < LAUNCHER_HOTKEYS; ++i) {
            if (!(shown & (1u << i)))
                continue;
            ImGui::TableNextColumn();
            // Button ids come from their text, and several rows can read "(unbound)" at once. The
            // index keeps those buttons apart.
            ImGui::PushID(i);
            ImGui::AlignTextToFramePadding();
            ImGui::TextColored(colour(t, 12), "%s", launcher_i18n_text(launcher_hotkey_name(i)));
            ImGui::SameLine();
            // After SameLine the cursor stands one label and one gap to the right. Taking both off
            // returns to the label's start, and adding the widest label plus 16 lines the buttons
            // up: with a widest label of 90, each button starts 106 from its label's start.
            ImGui::SetCursorPosX(ImGui::GetCursorPosX() - ImGui::GetItemRectSize().x - ImGui::GetStyle().ItemSpacing.x +
                                 longest + 16.0f);
            // Held in a constant because the button may start a capture on this row. The push and
            // pop of the highlight colour must see the same answer, or the style stack would go
            // out of balance.
            const bool capturing = m->hotkey_capture_active && m->hotkey_capture_index == i;
            const char* bound = m->hotkey_labels[i][0] ? m->hotkey_labels[i] : "(unbound)";
            char text[40];
            // At most 31 bytes of the binding text are shown, which fits the buffer with its
            // terminator.
            std::snprintf(text, sizeof text, "%.31s", capturing ? "[ press... ]" : bound);
            if (capturing)
                ImGui::PushStyleColor(ImGuiCol_Button, colour(t, 7));
            if (ImGui::Button(text, ImVec2(130.0f, 0.0f)))
                launcher_model_begin_hk_capture(m, i);
            if (capturing)
                ImGui::PopStyleColor();
            ImGui::PopID();
        }
        ImGui::EndTable();
    });
}

void panel_identity_draw(LauncherModel* m, const LauncherTheme* t)
{
    card("identity", true, [&] {
        eyebrow_tracked(launcher_i18n_text("ONLINE"), t);
        ImGui::TextColored(colour(t, 12), "%s", launcher_i18n_text("Player name"));
        ImGui::SetNextItemWidth(-1.0f);
        // Edits the settings array in place, with no launcher_model call, so each keystroke is
        // already in the settings. The sizeof gives the capacity because the member is an array;
        // it would be wrong for a pointer.
        ImGui::InputTextWithHint("##identity_name", launcher_i18n_text("console default"), m->settings.identity_name,
                                 sizeof m->settings.identity_name);
        tooltip_after_delay("The name other players see online (the console nickname). Leave empty for the default.");
        if (m->identity_text && m->identity_text[0]) {
            ImGui::Dummy(ImVec2(0.0f, 4.0f));
            launcher_wrapped_text(colour(t, 12), m->identity_text);
        }
    });
}

// The solar sensor's two code editors: editing flag and buffer, kept across frames.
bool s_zip_editing = false;
// Filled from the stored code when Edit is pressed, so text left over from a cancelled edit does
// not come back. It holds 15 bytes and the terminator.
char s_zip_buf[16];
bool s_cc_editing = false;
// Same role for the country row, with room for 7 bytes. Both editing flags survive a switch to the
// fixed light source, so an open editor is still open when the live rows return.
char s_cc_buf[8];

// The muted row label with the cursor moved to where a control of the given width ends at the
// card's right edge.
void solar_label(const char* text, const LauncherTheme* t, float control_width)
{
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(colour(t, 12), "%s", text);
    ImGui::SameLine();
    // Both positions are measured from the window's left edge. The right-aligned one wins unless
    // it would come closer to the label than the gap allows.
    ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX() + label_gap(t),
                                  ImGui::GetWindowContentRegionMax().x - control_width));
}

// One code row: the stored code (or the muted placeholder) with Edit, or the editor with Save and
// Cancel. suffix keeps the second row's buttons apart from the first's.
void solar_code_row(LauncherModel* m, const LauncherTheme* t, const char* label, const char* stored,
                    const char* placeholder, bool& editing, char* buf, size_t buf_size, const char* input_id,
                    float min_width, const char* suffix, void (*store)(LauncherModel*, const char*))
{
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    char save_id[32], cancel_id[32], edit_id[32];
    // A suffix beginning with "##" is part of the ImGui id but is not drawn, so "Save" and
    // "Save##cc" look alike and are separate buttons.
    std::snprintf(save_id, sizeof save_id, "Save%s", suffix);
    std::snprintf(cancel_id, sizeof cancel_id, "Cancel%s", suffix);
    std::snprintf(edit_id, sizeof edit_id, "Edit%s", suffix);
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(colour(t, 12), "%s", label);
    ImGui::SameLine(0.0f, label_gap(t));
    if (editing) {
        // Space for both 78-pixel buttons and the two gaps beside them; a spacing of 8 makes 172.
        // The field takes what remains, but not less than min_width.
        const float buttons = 78.0f * 2.0f + spacing * 2.0f;
        ImGui::SetNextItemWidth(std::max(min_width, ImGui::GetContentRegionAvail().x - buttons));
        // With this flag the field reports true on Enter and not on each keystroke. The typed text
        // still reaches buf as it is edited, which is what lets the Save button store it.
        const bool enter = ImGui::InputText(input_id, buf, buf_size, ImGuiInputTextFlags_EnterReturnsTrue);
        ImGui::SameLine();
        const bool save = ImGui::Button(save_id, ImVec2(78.0f, 28.0f));
        ImGui::SameLine();
        const bool cancel = ImGui::Button(cancel_id, ImVec2(78.0f, 28.0f));
        // The stored value changes just here. Cancel closes the editor and leaves it as it was.
        if (enter || save) {
            store(m, buf);
            editing = false;
        } else if (cancel) {
            editing = false;
        }
        // The display half below is skipped while editing, and also in the frame that closes the
        // editor, so the stored code reappears one frame later.
        return;
    }
    const float avail = ImGui::GetContentRegionAvail().x - 78.0f - spacing;
    if (stored[0])
        ImGui::TextUnformatted(launcher_elide_left(stored, avail).c_str());
    else
        ImGui::TextColored(colour(t, 12), "%s", launcher_elide_left(placeholder, avail).c_str());
    ImGui::SameLine();
    ImGui::SetCursorPosX(ImGui::GetWindowContentRegionMax().x - 78.0f);
    if (ImGui::Button(edit_id, ImVec2(78.0f, 28.0f))) {
        // Starts the edit from the stored code, cut to the buffer's size if it is longer.
        std::snprintf(buf, buf_size, "%s", stored);
        editing = true;
    }
}

void panel_solar_draw(LauncherModel* m, const LauncherTheme* t)
{
    card("solar", true, [&] {
        RecompLauncherCSettings& s = m->settings;
        eyebrow_tracked(launcher_i18n_text("SOLAR SENSOR"), t);
        const float spacing = ImGui::GetStyle().ItemSpacing.x;
        // Any nonzero source counts as fixed. The value is read before the two buttons, so a click
        // changes the rows below from the next frame on.
        const bool fixed = s.solar_source != 0;
        solar_label(launcher_i18n_text("Light source"), t, 96.0f * 2.0f + spacing);
        if (ImGui::Button(fixed ? "Live" : "Live \u2713", ImVec2(96.0f, 28.0f)))
            launcher_model_set_solar_source(m, 0);
        tooltip_after_delay("Read the current sunlight where you are.");
        ImGui::SameLine();
        if (ImGui::Button(fixed ? "Fixed \u2713" : "Fixed", ImVec2(96.0f, 28.0f)))
            launcher_model_set_solar_source(m, 1);
        tooltip_after_delay("Hold a chosen level. Makes no network request.");
        ImGui::Dummy(ImVec2(0.0f, 4.0f));
        if (fixed) {
            solar_label(launcher_i18n_text("Level"), t, 200.0f);
            // The clamp serves the slider alone. An out-of-range stored step is not rewritten
            // until the user moves the slider.
            int step = std::clamp(s.solar_manual_step, 0, 8);
            ImGui::SetNextItemWidth(200.0f);
            if (ImGui::SliderInt("##solarlevel", &step, 0, 8, "%d / 8"))
                launcher_model_set_solar_manual_step(m, step);
            // The postal code, country and full sun rows belong to the live source, so the fixed
            // source ends the card here.
            return;
        }
        // The code rows read both arrays as C strings, so the last byte is forced to zero to stop
        // that reading inside the array.
        s.solar_zip[sizeof s.solar_zip - 1] = '\0';
        s.solar_country[sizeof s.solar_country - 1] = '\0';
        solar_code_row(m, t, launcher_i18n_text("Postal code"), s.solar_zip,
                       launcher_i18n_text("(not set \u2014 sensor stays dark)"), s_zip_editing, s_zip_buf,
                       sizeof s_zip_buf, "##solarzip", 80.0f, "", launcher_model_set_solar_zip);
        ImGui::Dummy(ImVec2(0.0f, 4.0f));
        solar_code_row(m, t, launcher_i18n_text("Country"), s.solar_country, "us", s_cc_editing, s_cc_buf,
                       sizeof s_cc_buf, "##solarcc", 60.0f, "##cc", launcher_model_set_solar_country);
        ImGui::Dummy(ImVec2(0.0f, 4.0f));
        solar_label(launcher_i18n_text("Full sun"), t, 200.0f);
        // Zero or less means not set and shows 900. Other values are held to the slider's range,
        // so 100 shows as 300 and 5000 as 1200; the model hears of it when the slider is moved.
        int full = s.solar_full_sun > 0 ? std::clamp(s.solar_full_sun, 300, 1200) : 900;
        ImGui::SetNextItemWidth(200.0f);
        if (ImGui::SliderInt("##solarfullsun", &full, 300, 1200, "%d W/m\u00b2"))
            launcher_model_set_solar_full_sun(m, full);
        tooltip_after_delay("Irradiance that reads as a full gauge. Lower it in winter or at high latitude.");
    });
}

void panel_controller_config_draw(LauncherModel* m, const LauncherTheme* t)
{
    // The view takes the theme by reference, so a null theme has to be stopped before it is
    // dereferenced.
    if (t)
        draw_controller_config_view(m, *t);
}

// The attached Transfer Paks as cards, as many 300-pixel cards to a row as fit.
void panel_tpak_draw(LauncherModel* m, const LauncherTheme* t)
{
    int ports[4];
    int count = 0;
    // Collects port numbers, not positions: with paks on ports 0 and 2, the second card still gets
    // port 2 and so the heading of player 3.
    for (int port = 0; port < 4; ++port)
        if (launcher_model_tpak_enabled(m, port))
            ports[count++] = port;
    if (count == 0)
        return;
    const float gap = label_gap(t);
    const float avail = ImGui::GetContentRegionAvail().x;
    const int per_row = launcher_pak_cards_per_row(avail, gap, count);
    // Shares out what is left after the gaps. 940 pixels with a gap of 20 give three cards 300
    // each, or two cards 460 each.
    float width = (avail - gap * float(per_row - 1)) / float(per_row);
    if (width < 1.0f)
        width = avail;
    for (int i = 0; i < count; ++i) {
        // Cards after the first in a row join it on the same line. With three to a row, card 3 has
        // remainder 0 and starts a new row below a vertical gap.
        if (i % per_row != 0)
            ImGui::SameLine(0.0f, gap);
        else if (i > 0)
            ImGui::Dummy(ImVec2(0.0f, gap));
        draw_pak_card(m, t, ports[i], width);
    }
}

// Each row names the panel, its availability check and its draw function. A null check means the
// panel applies to any model. Lookups take the first row whose id matches, so ids must be unique,
// and the table is constant, so pointers handed out stay valid while the program runs.
const LauncherPanel kPanelRegistry[] = {
    {"game", 0, 0, nullptr, panel_game_draw},
    {"controller", 0, 1, nullptr, panel_controller_draw},
    {"identity", 0, 1, avail_identity, panel_identity_draw},
    {"save", 0, 2, avail_save, panel_save_draw},
    {"tpak", 0, 1, avail_tpak, panel_tpak_draw},
    {"video", 1, 0, nullptr, panel_video_draw},
    {"audio", 1, 1, nullptr, panel_audio_draw},
    {"input", 1, 1, avail_input, panel_input_draw},
    {"system", 1, 1, avail_system, panel_system_draw},
    {"solar", 1, 1, avail_solar, panel_solar_draw},
    {"hotkeys", 1, 2, nullptr, panel_hotkeys_draw},
    {"controller_config", 2, 2, nullptr, panel_controller_config_draw},
};

}  // namespace

// Compares ids exactly, including case. A null or unknown id gives null, which
// launcher_panel_available accepts and answers with 0.
extern "C" const LauncherPanel* launcher_panel_find(const char* id)
{
    if (!id)
        return nullptr;
    for (const LauncherPanel& p : kPanelRegistry)
        if (std::strcmp(p.id, id) == 0)
            return &p;
    return nullptr;
}

// A null model still gets 1 for a panel without a check, while a panel with one gets 0, because
// the checks read the model without testing it.
extern "C" int launcher_panel_available(const LauncherModel* m, const LauncherPanel* p)
{
    return p && (!p->available || (m && p->available(m)));
}

// The list ends at a null pointer. An id has to be in the list and also available: one that is
// listed but unknown to the table, or not offered by the model, gives 0.
extern "C" int launcher_panel_present(const LauncherModel* m, const char* const* list, const char* id)
{
    if (!list || !id)
        return 0;
    for (const char* const* it = list; *it; ++it)
        if (std::strcmp(*it, id) == 0)
            return launcher_panel_available(m, launcher_panel_find(id));
    return 0;
}

extern "C" int audio_card_grows(const LauncherModel* m)
{
    // Each of these adds rows to the card, so its height must follow the content even in two
    // columns. A label table without entries does not count, as in the drawing code below.
    return m && (m->spu_hq_offered || m->language_count > 0 || (m->audio_device_labels && m->audio_device_count > 0));
}

extern "C" void draw_audio_controls(LauncherModel* m, const LauncherTheme* t)
{
    if (!m || !t)
        return;
    eyebrow_tracked(launcher_i18n_text("AUDIO"), t);
    // A profile with a fixed rate drops the row altogether. Without a profile the rate can be
    // changed.
    if (!(m->profile && m->profile->fixed_audio_rate)) {
        row_label(launcher_i18n_text("Sample rate"), t, 150.0f);
        const char* rate = launcher_model_freq_label(m);
        if (ImGui::Button(rate ? rate : "", ImVec2(150.0f, 30.0f)))
            launcher_model_cycle_freq(m);
    }
    row_label(launcher_i18n_text("Volume"), t, 150.0f);
    ImGui::PushID("vol");
    ImGui::BeginGroup();
    const float x = ImGui::GetCursorPosX();
    // The clicks are only noted while the group is drawn, and the model is told once the group and
    // id are closed, so the number shown changes in the next frame.
    int delta = 0;
    if (ImGui::Button("-", ImVec2(32.0f, 30.0f)))
        delta = -5;
    ImGui::SameLine(0.0f, 6.0f);
    char value[16];
    std::snprintf(value, sizeof value, "%d%s", m->settings.volume, "%");
    // The row adds up to the 150 pixels given to row_label: button 32, gap 6, number 74, gap 6,
    // button 32. Centring the number in its own slot keeps the plus button still when the digits
    // change, as from 95 to 100.
    const float slot = x + 32.0f + 6.0f;
    ImGui::SetCursorPosX(slot + (74.0f - ImGui::CalcTextSize(value).x) * 0.5f);
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(value);
    ImGui::SameLine(0.0f, 0.0f);
    ImGui::SetCursorPosX(slot + 74.0f + 6.0f);
    if (ImGui::Button("+", ImVec2(32.0f, 30.0f)))
        delta = 5;
    ImGui::EndGroup();
    ImGui::PopID();
    if (delta)
        launcher_model_volume_delta(m, delta);
    if (m->audio_device_labels && m->audio_device_count > 0) {
        ImGui::AlignTextToFramePadding();
        ImGui::TextColored(colour(t, 12), "%s", launcher_i18n_text("Output device"));
        ImGui::SameLine(0.0f, label_gap(t));
        ImGui::SetNextItemWidth(-1.0f);
        const char* current = launcher_model_audio_device_label(m);
        const char* stored = m->settings.audio_device;
        if (ImGui::BeginCombo("##audiodev", current ? current : "")) {
            // Null asks for the system default, and this entry is marked when the stored device
            // name is empty.
            if (ImGui::Selectable(launcher_i18n_text("(system default)"), stored[0] == '\0'))
                launcher_model_set_audio_device(m, nullptr);
            for (int i = 0; i < m->audio_device_count; ++i) {
                const char* name = m->audio_device_labels[i];
                // Skips devices without a name; an empty stored name already stands for the system
                // default above.
                if (!name || !name[0])
                    continue;
                // Two devices may carry the same name, and the index gives their entries separate
                // ids. The choice is stored by name, so both would show as selected.
                ImGui::PushID(i);
                if (ImGui::Selectable(name, std::strcmp(name, stored) == 0))
                    launcher_model_set_audio_device(m, name);
                ImGui::PopID();
            }
            ImGui::EndCombo();
        }
    }
    if (m->spu_hq_offered) {
        // The visible name is drawn by row_label, so the checkbox has a hidden label and is one
        // frame height wide.
        row_label(launcher_i18n_text("High-quality SPU"), t, ImGui::GetFrameHeight());
        // The checkbox flips this local copy and the model toggles its own value, so both start
        // from the same state.
        bool hq = m->settings.spu_hq != 0;
        if (ImGui::Checkbox("##spuhq", &hq))
            launcher_model_toggle_spu_hq(m);
    }
    if (m->msu1_offered) {
        bool on = m->settings.msu1_enabled != 0;
        if (ImGui::Checkbox(launcher_i18n_text("Enable MSU-1 music"), &on))
            launcher_model_toggle_msu1(m);
        if (m->msu1_patch_note && m->msu1_patch_note[0]) {
            ImGui::SameLine(0.0f, 6.0f);
            ImGui::TextColored(colour(t, 7), "%s", "(?)");
            if (ImGui::IsItemHovered()) {
                ImGui::BeginTooltip();
                ImGui::PushTextWrapPos(360.0f);
                launcher_wrapped_text(ImGui::GetStyleColorVec4(ImGuiCol_Text), m->msu1_patch_note);
                ImGui::PopTextWrapPos();
                ImGui::EndTooltip();
            }
        }
        ImGui::SameLine(0.0f, 14.0f);
        const RecompLauncherCSettings& s = m->settings;
        // The length is bounded by the array, so a folder name that fills it without a terminator
        // is still read within its limits.
        const std::string dir(s.msu1_dir, strnlen(s.msu1_dir, sizeof s.msu1_dir));
        // What is left of the line after the 78-pixel button and a gap, with 50 as the floor so
        // that some of the folder name can show.
        const float room =
            std::max(50.0f, ImGui::GetContentRegionAvail().x - 78.0f - ImGui::GetStyle().ItemSpacing.x);
        ImGui::AlignTextToFramePadding();
        const std::string shown = launcher_elide_left(dir.empty() ? launcher_i18n_text("(not set)") : dir.c_str(), room);
        ImGui::TextColored(colour(t, 12), "%s", shown.c_str());
        ImGui::SameLine();
        ImGui::SetCursorPosX(ImGui::GetWindowContentRegionMax().x - 78.0f);
        if (ImGui::Button(launcher_i18n_text("Browse"), ImVec2(78.0f, 30.0f)))
            ui_pick_folder(m, "Select MSU-1 music folder", [m](const char* path) {
                // Takes the path just when it fits with its terminator; an empty, null or longer
                // one leaves the old folder in place. The callback holds the model pointer, so the
                // model must still exist when it runs.
                if (path && path[0] && std::strlen(path) < sizeof m->settings.msu1_dir)
                    launcher_model_set_msu1_dir(m, path);
            });
    }
    if (m->language_count > 0) {
        ImGui::Dummy(ImVec2(0.0f, 6.0f));
        eyebrow_tracked(launcher_i18n_text("LOCALIZATION"), t);
        row_label(launcher_i18n_text("Language"), t, 150.0f);
        const char* lang = launcher_model_language_label(m);
        // One button steps through the languages, and a missing label is drawn as empty text
        // because ImGui needs a string.
        if (ImGui::Button(lang ? lang : "", ImVec2(150.0f, 30.0f)))
            launcher_model_cycle_language(m);
    }
}
