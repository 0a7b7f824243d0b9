// The dashboard's game card: the box art (or a drawn stand-in), what is known of the chosen disc or
// cartridge, the buttons that choose it, the BIOS reminder, the last launch error, the MSU-1 patch
// offer and the save row.
#include <imgui.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <vector>

#include "input/runtime_ui.h"
#include "launcher/dashboard.h"
#include "launcher/file_pick.h"
#include "launcher/imgui_compat.h"
#include "launcher/launcher_ui.h"

extern LauncherTexture g_boxart;
// Nonzero makes the card fill the space it is given, zero lets it grow with its content.
// panel_game_draw reads it once to open the child and again to close it, so it must not change
// between the two.
extern uint8_t g_game_fill_h;
extern float g_game_visible_h;

namespace {

ImVec4 colour(const LauncherTheme* t, int index)
{
    // The index counts colour entries from bg, so 0 is bg itself. The numbers used throughout this
    // card therefore depend on the order of the members in LauncherTheme, and moving one recolours
    // the card.
    const LauncherThemeColor& c = (&t->bg)[index];
    return ImVec4(c.r, c.g, c.b, c.a);
}

ImU32 colour_u32(const LauncherTheme* t, int index) { return ImGui::GetColorU32(colour(t, index)); }

// A model without a profile gets the cartridge layout.
bool disc_layout(const LauncherModel* m) { return m->profile && m->profile->disc_based; }

const char* noun(const LauncherModel* m) { return m->media_noun && m->media_noun[0] ? m->media_noun : "ROM"; }

// The disc number shown on the browse button: only for a set of several discs.
int numbered(const LauncherModel* m)
{
    // Zero means "no number" to the callers, which then leave the number off the label and the
    // title.
    if (launcher_model_disc_count(m) <= 1)
        return 0;
    const int sel = launcher_model_disc_selected(m);
    if (sel < 0)
        return 0;
    const int n = launcher_model_disc_number(m, sel);
    return n >= 1 ? n : 0;
}

// Both the height estimate and the drawing ask this, so the room set aside for the note matches
// whether it is drawn.
bool picker_note_shown(const LauncherModel*)
{
    return g_native_picker_failed || !launcher_native_file_picker_available();
}

// The profile's patterns: the game information supplies none of its own.
void picker_patterns(const LauncherModel* m, const char* const** patterns, int* count, const char** label)
{
    *patterns = nullptr;
    *count = 0;
    *label = nullptr;
    // The three outputs are set together or stay null and zero, so a label is never handed over
    // without its patterns.
    if (m->profile && m->profile->file_pattern_count > 0 && m->profile->file_patterns) {
        *patterns = m->profile->file_patterns;
        *count = m->profile->file_pattern_count;
        *label = m->profile->file_kind_label;
    }
}

void draw_placeholder(const LauncherTheme* t, float art_h, float panel_w)
{
    // The frame keeps the full art_h even when the panel caps its width: at art_h 300 it is 216
    // wide, or 200 in a 200-wide panel.
    const float w = std::min(0.72f * art_h, panel_w);
    const float x = ImGui::GetCursorPosX() + (panel_w - w) * 0.5f;
    ImGui::SetCursorPosX(x);
    const ImVec2 p = ImGui::GetCursorScreenPos();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(p, ImVec2(p.x + w, p.y + art_h), colour_u32(t, 2), 6.0f);
    dl->AddRect(p, ImVec2(p.x + w, p.y + art_h), colour_u32(t, 6), 6.0f);
    const float e = 0.52f * w;
    const float lh = 1.04f * e;
    const ImVec2 l(p.x + (w - e) * 0.5f, p.y + (art_h - lh) * 0.5f);
    const ImU32 accent = colour_u32(t, 7);
    dl->AddRectFilled(l, ImVec2(l.x + e, l.y + lh), accent, 0.1f * e);
    // Three tabs, each 0.12 of the emblem wide. They span 0.20-0.32, 0.44-0.56 and 0.68-0.80,
    // which leaves 0.20 free at either side, and they stick out above the body by 5% of its
    // height.
    for (float at : {0.20f, 0.44f, 0.68f})
        dl->AddRectFilled(ImVec2(l.x + at * e, l.y - 0.05f * lh), ImVec2(l.x + (at + 0.12f) * e, l.y + 0.10f * lh),
                          colour_u32(t, 6), 0.03f * e);
    // Filled with the same colour as the backdrop, so it reads as a window cut into the emblem.
    dl->AddRectFilled(ImVec2(l.x + 0.16f * e, l.y + 0.30f * lh), ImVec2(l.x + e - 0.16f * e, l.y + lh - 0.16f * lh),
                      colour_u32(t, 2), 0.04f * e);
    // Draw list shapes take no layout space, so this item reserves the area and moves the cursor
    // past it.
    ImGui::Dummy(ImVec2(w, art_h));
}

void draw_art(const LauncherTheme* t, float art_h, float panel_w)
{
    if (g_boxart.id != 0 && g_boxart.width > 0 && g_boxart.height > 0) {
        float h = art_h;
        // Fits by height first, then by width if that is too wide. A 600x300 image at art_h 368
        // would be 736 wide; in a 400-wide panel it becomes 400x200.
        float w = h * float(g_boxart.width) / float(g_boxart.height);
        if (w > panel_w) {
            w = panel_w;
            h = w * float(g_boxart.height) / float(g_boxart.width);
        }
        ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (panel_w - w) * 0.5f);
        const ImVec2 p = ImGui::GetCursorScreenPos();
        ImDrawList* dl = ImGui::GetWindowDrawList();
        dl->AddImageRounded(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(g_boxart.id)), p,
                            ImVec2(p.x + w, p.y + h), ImVec2(0.0f, 0.0f), ImVec2(1.0f, 1.0f), IM_COL32_WHITE, 4.0f);
        dl->AddRect(p, ImVec2(p.x + w, p.y + h), colour_u32(t, 6), 4.0f);
        // Reserves the fitted height rather than art_h, so a wide image leaves no empty band below
        // it.
        ImGui::Dummy(ImVec2(w, h));
    } else {
        draw_placeholder(t, art_h, panel_w);
    }
    ImGui::Dummy(ImVec2(0.0f, 10.0f));
}

void cartridge_status(LauncherModel* m, const LauncherTheme* t, float panel_w)
{
    char headline[64];
    launcher_model_rom_headline(m, headline, sizeof headline);
    const bool ok = launcher_model_rom_verified(m) != 0;
    const float h = ImGui::GetTextLineHeight();
    const float tw = ImGui::CalcTextSize(headline).x;
    // Centres mark, gap and headline as one group, counting the mark as one line height wide. With
    // a panel of 300, a line height of 16 and text of 200 the indent is (300 - 222) / 2 = 39. The
    // clamp keeps an overlong headline from starting left of the panel.
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (panel_w - (h + 6.0f + tw)) * 0.5f));
    state_mark(ok, t);
    ImGui::SameLine(0.0f, 6.0f);
    ImGui::TextColored(colour(t, ok ? 13 : 14), "%s", headline);
    if (m->rom_verdict_text[0]) {
        ImGui::Dummy(ImVec2(0.0f, 4.0f));
        ImGui::PushTextWrapPos(0.0f);
        ImGui::TextColored(colour(t, 12), "%s", m->rom_verdict_text);
        ImGui::PopTextWrapPos();
        if (ImGui::SmallButton(launcher_i18n_text("Copy details"))) {
            // The vector starts zero-filled, so the clipboard gets a valid empty string even if
            // nothing is written to it.
            std::vector<char> report(2048);
            launcher_model_rom_report(m, report.data(), report.size());
            ImGui::SetClipboardText(report.data());
        }
        // Refers to the last item submitted, so it has to stay directly behind the button with no
        // other widget in between.
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip("%s", launcher_i18n_text("Copy this file's checksums and the required ROM"));
    }
}

// Patch a copy of the ROM for MSU-1 music, or play the original.
void msu1_offer(LauncherModel* m, const LauncherTheme* t)
{
    ImGui::Dummy(ImVec2(0.0f, 10.0f));
    // Pushed before the child opens because ImGui takes the background colour at that point; the
    // pop at the end balances it.
    ImGui::PushStyleColor(ImGuiCol_ChildBg, colour(t, 2));
    launcher_imgui::begin_child_grow("msu1_patch_block", 0.0f, ImGuiWindowFlags_AlwaysUseWindowPadding);
    const float w = ImGui::GetContentRegionAvail().x;
    ImGui::TextColored(colour(t, 14), "%s", "MSU-1 patch available");
    launcher_wrapped_text(colour(t, 12), m->msu1_patch_note && m->msu1_patch_note[0]
                                             ? m->msu1_patch_note
                                             : "An MSU-1 patch exists for this game. Patch a copy beside your ROM "
                                               "(the original is never modified)?");
    ImGui::Dummy(ImVec2(0.0f, 8.0f));
    if (ImGui::Button(launcher_i18n_text("Patch ROM"), ImVec2(w, 32.0f)))
        launcher_model_apply_msu1_patch(m);
    ImGui::Dummy(ImVec2(0.0f, t->space_s));
    if (ImGui::Button(launcher_i18n_text("Skip (Play Unpatched)"), ImVec2(w, 32.0f)))
        launcher_model_skip_msu1_patch(m);
    launcher_imgui::end_child_grow("msu1_patch_block");
    launcher_imgui::outline_last_child(colour(t, 14));
    ImGui::PopStyleColor();
}
}  // namespace

// The text is also the button's ImGui ID, so the ID changes with the language, the noun and the
// disc number. With the noun "Disc" and disc 2 selected, untranslated, it reads "Browse For Disc
// 2".
std::string launcher_game_browse_label(const LauncherModel* m)
{
    std::string s = std::string(launcher_i18n_text("Browse For")) + " " + launcher_i18n_text(noun(m));
    if (const int n = numbered(m))
        s += " " + std::to_string(n);
    return s;
}

std::string launcher_game_picker_title(const LauncherModel* m)
{
    char title[160];
    // Unlike the button label, the title is not translated. A long noun is cut to fit the buffer.
    if (const int n = numbered(m))
        std::snprintf(title, sizeof title, "Select %s %d", noun(m), n);
    else
        std::snprintf(title, sizeof title, "Select %s", noun(m));
    return title;
}

float launcher_game_art_height(const LauncherModel* m, float visible_h, float padding_y, float wrapped_extra)
{
    // The art is drawn first, so the height of everything below it has to be estimated beforehand.
    // Each addition mirrors a condition under which panel_game_draw shows another block; a block
    // added or resized there needs its share changed here.
    float estimate = disc_layout(m) ? 318.0f : 198.0f;
    if (launcher_model_disc_count(m) > 1)
        estimate += 62.0f;
    if (m->save_offered)
        estimate += 96.0f;
    if (m->password_text_path || m->password_file_path)
        estimate += 96.0f;
    if (m->bios_requirement && launcher_model_bios_missing(m))
        estimate += 110.0f;
    if (m->msu1_patch_pending)
        estimate += 198.0f;
    if (picker_note_shown(m))
        estimate += 84.0f;
    estimate += wrapped_extra;
    // A cartridge with a save row needs 198 + 96 = 294. With padding 12, a visible height of 700
    // leaves 382, capped to 368. A visible height of 400 leaves 82, which is under 96, so the
    // result is 0 and the caller draws no art.
    const float h = std::min(visible_h - 2.0f * padding_y - estimate, 368.0f);
    return h < 96.0f ? 0.0f : h;
}

void panel_game_draw(LauncherModel* m, const LauncherTheme* t)
{
    if (!m || !t)
        return;
    const ImGuiWindowFlags flags = ImGuiWindowFlags_AlwaysUseWindowPadding;
    if (g_game_fill_h)
        ImGui::BeginChild("game", ImVec2(0.0f, 0.0f), true, flags);
    else
        launcher_imgui::begin_child_grow("game", 0.0f, flags);
    // Measured inside the child, so the window padding is already taken off. The texts, art and
    // buttons below are sized from it.
    const float panel_w = ImGui::GetContentRegionAvail().x;

    // Wrapped text has no fixed height, so it is measured at the panel width here instead of being
    // a constant in the estimate.
    float extra = 0.0f;
    if (m->job_error[0])
        extra += ImGui::CalcTextSize(m->job_error, nullptr, false, panel_w).y + ImGui::GetStyle().ItemSpacing.y;
    // The extra 40 leaves room for the gap and the copy button that cartridge_status shows along
    // with this text.
    if (!disc_layout(m) && m->rom_verdict_text[0])
        extra += ImGui::CalcTextSize(m->rom_verdict_text, nullptr, false, panel_w).y + 40.0f;
    const float art_h = launcher_game_art_height(m, g_game_visible_h, ImGui::GetStyle().WindowPadding.y, extra);
    if (art_h > 0.0f)
        draw_art(t, art_h, panel_w);

    if (disc_layout(m))
        draw_verdict_block(m, t, panel_w);
    else
        cartridge_status(m, t, panel_w);

    ImGui::Dummy(ImVec2(0.0f, 10.0f));
    // When BeginTable returns false, no table call may follow, EndTable included.
    if (ImGui::BeginTable("meta", 2)) {
        ImGui::TableSetupColumn("k", ImGuiTableColumnFlags_WidthFixed, 76.0f);
        ImGui::TableSetupColumn("v", ImGuiTableColumnFlags_WidthStretch);
        if (!disc_layout(m) && m->subtitle && m->subtitle[0]) {
            ImGui::TableNextRow();
            ImGui::TableSetColumnIndex(0);
            ImGui::TextColored(colour(t, 12), "%s", launcher_i18n_text("Region"));
            ImGui::TableSetColumnIndex(1);
            ImGui::TextUnformatted(m->subtitle);
        }
        ImGui::TableNextRow();
        ImGui::TableSetColumnIndex(0);
        ImGui::TextColored(colour(t, 12), "%s", launcher_i18n_text("File"));
        ImGui::TableSetColumnIndex(1);
        // Takes no format string, so a percent sign in a file name is shown as it is.
        ImGui::TextUnformatted(m->rom_file_name);
        ImGui::EndTable();
    }

    const char* const* patterns = nullptr;
    int count = 0;
    const char* label = nullptr;
    picker_patterns(m, &patterns, &count, &label);
    ImGui::Dummy(ImVec2(0.0f, 12.0f));
    // The title is a temporary string that dies at the end of this statement, so its pointer is
    // valid only during the call.
    if (ImGui::Button(launcher_game_browse_label(m).c_str(), ImVec2(panel_w, 34.0f)))
        request_rom_picker(m, launcher_game_picker_title(m).c_str(), patterns, count, label, false);

    if (picker_note_shown(m)) {
        ImGui::TextColored(colour(t, 12), "%s",
                           g_native_picker_failed ? "The desktop file picker could not run."
                                                  : "No desktop file picker (zenity/kdialog) found.");
        // The suffix also gives this button a different ImGui ID from the main browse button
        // above.
        const std::string builtin = std::string(launcher_i18n_text("Browse For")) + " " +
                                    launcher_i18n_text(noun(m)) + " (built-in)";
        if (ImGui::Button(builtin.c_str(), ImVec2(panel_w, 28.0f))) {
            char title[160];
            std::snprintf(title, sizeof title, "Select %s", noun(m));
            PickRequest r;
            rom_pick_request(r, m, title, patterns, count, label, false);
            // Captures the bare model pointer, so the model must outlive the request. A null path
            // leaves the current choice untouched.
            r.on_pick = [m](const char* path) {
                if (!path)
                    return;
                // The length must stay below the array size to leave room for the terminator. A
                // longer path is refused rather than cut, since a shortened one would name another
                // file.
                if (std::string_view(path).size() >= sizeof m->rom_path) {
                    std::fprintf(stderr, "[launcher] the chosen path is too long; not taken\n");
                    return;
                }
                launcher_model_set_rom(m, path);
            };
            open_builtin_picker(m, std::move(r));
        }
    }

    if (m->bios_requirement && launcher_model_bios_missing(m)) {
        ImGui::Dummy(ImVec2(0.0f, 10.0f));
        // The wrap position is a window-local x coordinate, not a width, hence the cursor position
        // is added.
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + panel_w);
        ImGui::TextColored(colour(t, 14), "%s %s", m->bios_requirement, launcher_i18n_text("required"));
        if (m->bios_status_text[0])
            ImGui::TextColored(colour(t, 12), "%s", m->bios_status_text);
        ImGui::TextColored(colour(t, 12), "%s", launcher_i18n_text("Select it in Settings > System."));
        ImGui::PopTextWrapPos();
    }

    if (m->job_error[0]) {
        // Zero wraps at the right edge of the content area, the same width the text was measured
        // with for the art height.
        ImGui::PushTextWrapPos(0.0f);
        ImGui::TextColored(colour(t, 14), "%s", m->job_error);
        ImGui::PopTextWrapPos();
    }

    if (m->msu1_patch_pending)
        msu1_offer(m, t);
    if (m->save_offered || m->password_text_path || m->password_file_path) {
        ImGui::Dummy(ImVec2(0.0f, 8.0f));
        ImGui::PushStyleColor(ImGuiCol_Separator, colour(t, 6));
        ImGui::Separator();
        ImGui::PopStyleColor();
        ImGui::Dummy(ImVec2(0.0f, 6.0f));
        draw_save_row(m, t);
    }
    // Must take the same branch as the opening call. The filling child got its border from
    // BeginChild, so the outline is added only for the growing one.
    if (g_game_fill_h) {
        ImGui::EndChild();
    } else {
        launcher_imgui::end_child_grow("game");
        launcher_imgui::outline_last_child(colour(t, 6));
    }
}
