// What the launcher knows of the chosen disc, as one block: the verdict line with its icon, the
// disc chooser of a multi-disc set and the checklist. It only reads the model, except for the
// chooser, which selects another disc of the set.
#include <imgui.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "input/runtime_ui.h"
#include "launcher/dashboard.h"
#include "launcher/launcher_ui.h"

// Turns the model's disc_verdict into a text, a colour index and an icon number, then draws them.
// launcher_verdict_line makes that choice, and draw_verdict_block resolves the colour through
// colour() and the icon through icon_texture(), with state_mark as the drawn substitute when a
// disc is selected but the texture is not loaded. The functions keep no state of their own: each
// call reads the model again, so a disc picked in the chooser shows up once the model has changed.
extern LauncherTexture g_verdict_ok, g_verdict_warn, g_verdict_bad, g_verdict_none;

namespace {

const char kDash[] = "\u2014";

// A negative index stands for the failure red, a fixed colour that does not come from the theme.
// Other indices count colours from bg, so the theme's fields must stay contiguous and in order.
ImVec4 colour(const LauncherTheme* t, int index)
{
    if (index < 0)
        return ImVec4(0.945f, 0.322f, 0.322f, 1.0f);
    const LauncherThemeColor& c = (&t->bg)[index];
    return ImVec4(c.r, c.g, c.b, c.a);
}

bool disc_selected(const LauncherModel* m) { return m->rom_set && m->rom_path[0]; }

bool netplay_on(const LauncherModel* m) { return m->netplay_available && m->netplay; }

const LauncherTexture& icon_texture(int icon)
{
    switch (icon) {
    case 0:
        return g_verdict_ok;
    case 1:
        return g_verdict_warn;
    case 2:
        return g_verdict_bad;
    default:
        return g_verdict_none;
    }
}

}  // namespace

// The three values are the text, the colour index and the icon: verdict 2 gives colour 14 and icon
// 1, the warning. The texts are English keys that draw_verdict_block translates.
VerdictLine launcher_verdict_line(const LauncherModel* m)
{
    if (!disc_selected(m))
        return {"No disc selected", 12, 3};
    switch (m->disc_verdict.verdict) {
    case 1:
        return {"Disc verified", 13, 0};
    case 2:
        return {"Disc verified (warnings)", 14, 1};
    case 3:
        return {"Disc verification failed", -1, 2};
    default:
        return {"Disc not recognized", 14, 3};
    }
}

// The row needs netplay on and something to tell: a positive state, printed as a number, or a
// note, beside which a state of zero shows as a dash.
bool launcher_verdict_tracks_row(const LauncherModel* m)
{
    return disc_selected(m) && netplay_on(m) &&
           (m->disc_verdict.netplay_state > 0 || m->disc_verdict.netplay_note[0] != '\0');
}

// A note on tracks that do match stays hidden, so the text appears only together with a cross in
// the Tracks row.
bool launcher_verdict_note_shown(const LauncherModel* m)
{
    return disc_selected(m) && netplay_on(m) && m->disc_verdict.netplay_note[0] != '\0' &&
           !m->disc_verdict.netplay_match;
}

// Draws the mark from lines scaled to the text height, so it depends on no font glyph. Draw list
// calls do not move the cursor; the closing Dummy reserves the square in the layout.
void state_mark(bool ok, const LauncherTheme* t)
{
    const float h = ImGui::GetTextLineHeight();
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const float x = p.x;
    const float mid = p.y + h * 0.5f;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImU32 c = ImGui::GetColorU32(colour(t, ok ? 13 : 14));
    if (ok) {
        const ImVec2 pts[3] = {ImVec2(x + 0.16f * h, mid), ImVec2(x + 0.40f * h, mid + 0.26f * h),
                               ImVec2(x + 0.84f * h, mid - 0.26f * h)};
        dl->AddPolyline(pts, 3, c, 0, 2.0f);
    } else {
        dl->AddLine(ImVec2(x + 0.22f * h, mid - 0.24f * h), ImVec2(x + 0.78f * h, mid + 0.24f * h), c, 2.0f);
        dl->AddLine(ImVec2(x + 0.78f * h, mid - 0.24f * h), ImVec2(x + 0.22f * h, mid + 0.24f * h), c, 2.0f);
    }
    ImGui::Dummy(ImVec2(h, h));
}

// Needs an open table with three columns for label, value and mark. The label is translated, the
// value is printed as given, and a null value leaves its cell empty.
void kv_row(const char* label, const char* value, const LauncherTheme* t, bool show_mark, bool ok)
{
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    ImGui::TextColored(colour(t, 12), "%s", launcher_i18n_text(label));
    ImGui::TableSetColumnIndex(1);
    ImGui::TextUnformatted(value ? value : "");
    ImGui::TableSetColumnIndex(2);
    if (show_mark)
        state_mark(ok, t);
}

void draw_verdict_block(LauncherModel* m, const LauncherTheme* t, float width)
{
    if (!m || !t)
        return;
    const bool have = disc_selected(m);
    const VerdictLine line = launcher_verdict_line(m);
    const char* text = launcher_i18n_text(line.text);
    const LauncherTexture& tex = icon_texture(line.icon);
    const float icon_h = 1.35f * ImGui::GetTextLineHeight();
    // The width follows the picture's proportions: 64 by 32 at height 27 gives 54. Without a
    // loaded texture the slot is square, so the text still has its gap.
    const float icon_w = tex.height > 0 ? icon_h * float(tex.width) / float(tex.height) : icon_h;
    const float text_w = ImGui::CalcTextSize(text).x;
    const float x0 = ImGui::GetCursorPosX();
    const float y0 = ImGui::GetCursorPosY();
    // Centres icon, gap and text as one group: with width 300, icon 27 and text 167 the group is
    // 200 wide and starts 50 in. A group wider than the block starts at the left edge.
    ImGui::SetCursorPosX(x0 + std::max(0.0f, (width - (icon_w + 6.0f + text_w)) * 0.5f));
    if (tex.id != 0) {
        ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(tex.id)), ImVec2(icon_w, icon_h),
                     ImVec2(0.0f, 0.0f), ImVec2(1.0f, 1.0f), ImVec4(1.0f, 1.0f, 1.0f, 1.0f));
    } else if (have) {
        // The mark is one text line high: centre it on the icon's height.
        const float cx = ImGui::GetCursorPosX();
        ImGui::SetCursorPosY(y0 + (icon_h - ImGui::GetTextLineHeight()) * 0.5f);
        state_mark(line.icon == 0, t);
        // The mark's own Dummy advanced the layout by a smaller square, so the cursor goes back
        // and an icon-sized Dummy takes the slot that SameLine then continues from.
        ImGui::SetCursorPos(ImVec2(cx, y0));
        ImGui::Dummy(ImVec2(icon_w, icon_h));
    } else {
        ImGui::Dummy(ImVec2(icon_w, icon_h));
    }
    ImGui::SameLine(0.0f, 6.0f);
    ImGui::SetCursorPosY(y0 + (icon_h - ImGui::GetTextLineHeight()) * 0.5f);
    ImGui::TextColored(colour(t, line.colour), "%s", text);
    ImGui::SetCursorPosY(std::max(ImGui::GetCursorPosY(), y0 + icon_h + ImGui::GetStyle().ItemSpacing.y));
    ImGui::Dummy(ImVec2(0.0f, 8.0f));

    const int count = launcher_model_disc_count(m);
    if (count > 1) {
        ImGui::TextColored(colour(t, 12), "%s", launcher_i18n_text("Disc Selection"));
        ImGui::Dummy(ImVec2(0.0f, 4.0f));
        const int sel = launcher_model_disc_selected(m);
        const char* preview = sel >= 0 && sel < count ? launcher_model_disc_label(m, sel) : "";
        ImGui::SetNextItemWidth(width);
        if (ImGui::BeginCombo("##disc_selection", preview ? preview : "")) {
            // The choice is applied after EndCombo, so labels and selection stay the same while
            // the list is drawn.
            int chosen = -1;
            for (int i = 0; i < count; ++i) {
                // Two discs may share a label; pushing the index gives each entry an ID of its
                // own.
                ImGui::PushID(i);
                const char* label = launcher_model_disc_label(m, i);
                if (ImGui::Selectable(label ? label : "", i == sel))
                    chosen = i;
                if (i == sel)
                    ImGui::SetItemDefaultFocus();
                ImGui::PopID();
            }
            ImGui::EndCombo();
            if (chosen >= 0)
                launcher_model_select_disc(m, chosen);
        }
        ImGui::Dummy(ImVec2(0.0f, 10.0f));
    }

    // Bound after the chooser, so the rows below read whatever the model holds after a selection,
    // while have and line were taken before it.
    const RecompLauncherCDiscVerify& v = m->disc_verdict;
    if (ImGui::BeginTable("verdict_checklist", 3, ImGuiTableFlags_SizingStretchProp, ImVec2(width, 0.0f))) {
        const float k = std::max(ImGui::CalcTextSize(launcher_i18n_text("ISO header")).x + 18.0f, 96.0f);
        ImGui::TableSetupColumn("k", ImGuiTableColumnFlags_WidthFixed, k);
        ImGui::TableSetupColumn("v", ImGuiTableColumnFlags_WidthStretch);
        ImGui::TableSetupColumn("m", ImGuiTableColumnFlags_WidthFixed, 28.0f);
        if (have) {
            // The model's arrays need not be zero-ended: the precision limits the read to the
            // array, and the extra byte holds the zero.
            char serial[sizeof v.serial + 1], region[sizeof v.region + 1];
            std::snprintf(serial, sizeof serial, "%.*s", int(sizeof v.serial), v.serial);
            std::snprintf(region, sizeof region, "%.*s", int(sizeof v.region), v.region);
            // An accepted disc without a serial or region gets no cross: its note below says why.
            const bool accepted = v.verdict == 1 || v.verdict == 2;
            kv_row("Serial", serial[0] ? serial : kDash, t, serial[0] != '\0' || !accepted, serial[0] != '\0');
            kv_row("Region", region[0] ? region : kDash, t, region[0] != '\0' || !accepted, region[0] != '\0');
            kv_row("ISO header", v.identified ? "OK" : "Mismatch", t, true, v.identified != 0);
            if (launcher_verdict_tracks_row(m)) {
                char tracks[16];
                std::snprintf(tracks, sizeof tracks, "%d", int(v.netplay_state));
                kv_row("Tracks", v.netplay_state > 0 ? tracks : kDash, t, true, v.netplay_match != 0);
            }
        } else {
            kv_row("Serial", kDash, t, false, false);
            kv_row("Region", kDash, t, false, false);
            kv_row("ISO header", kDash, t, false, false);
        }
        ImGui::EndTable();
    }
    if (have && v.note[0]) {
        ImGui::Dummy(ImVec2(0.0f, 4.0f));
        char note[sizeof v.note + 1];
        std::snprintf(note, sizeof note, "%.*s", int(sizeof v.note), v.note);
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
        ImGui::TextColored(colour(t, 12), "%s", launcher_i18n_text(note));
        ImGui::PopTextWrapPos();
    }
    if (launcher_verdict_note_shown(m)) {
        ImGui::Dummy(ImVec2(0.0f, 4.0f));
        char note[sizeof v.netplay_note + 1];
        std::snprintf(note, sizeof note, "%.*s", int(sizeof v.netplay_note), v.netplay_note);
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
        ImGui::TextColored(colour(t, 14), "%s", note);
        ImGui::PopTextWrapPos();
    }
}
