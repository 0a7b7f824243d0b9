// The dashboard's controller panel: one player at a time behind a tab strip, with the pad picture,
// the pad-mode switch, the input-source chooser, "Configure" and whether the player has an input.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "input/runtime_ui.h"
#include "launcher/imgui_compat.h"
#include "launcher/launcher_model.h"
#include "launcher/dashboard.h"
#include "launcher/launcher_ui.h"


namespace {

// Index of the player whose card is shown, kept between frames. tab_strip sets it on a click, and
// panel_controller_draw puts it back in range before anything reads it.
int s_player_tab = 0;

ImVec4 colour(const LauncherTheme* t, int index)
{
    // The index counts colours from bg, so 0 is bg and 7 is the seventh after it. This works only
    // while the theme keeps its colours adjacent and in this order; inserting or moving one shifts
    // the numbers used here.
    const LauncherThemeColor& c = (&t->bg)[index];
    return ImVec4(c.r, c.g, c.b, c.a);
}

bool has_mode_table(const LauncherModel* m)
{
    return m->profile && m->profile->pad_modes && m->profile->pad_mode_count > 0;
}

// One button of the mode switch. The value is compared with the stored pad_kind and handed to
// launcher_model_set_pad_mode; the label is borrowed and still untranslated.
struct ModeEntry {
    int32_t value;
    const char* label;
};

// Fills out, which must have room for 8 entries, and returns how many were written. The result is
// at least 1, so player_card can divide the row width by it.
int mode_entries(const LauncherModel* m, ModeEntry* out)
{
    if (!has_mode_table(m)) {
        out[0] = {1, "Analog"};
        out[1] = {2, "D-Pad"};
        return 2;
    }
    // The cap matches the modes[8] array in player_card; a profile with 10 modes shows its first
    // 8.
    const int n = std::min(m->profile->pad_mode_count, 8);
    for (int i = 0; i < n; ++i)
        out[i] = {m->profile->pad_modes[i].id, m->profile->pad_modes[i].label ? m->profile->pad_modes[i].label : ""};
    return n;
}

void picture(const LauncherTexture& tex)
{
    const float box_w = 120.0f, box_h = 78.0f;
    // A texture that isn't loaded still takes up the full box, so the controls below keep their
    // place.
    if (tex.id == 0 || tex.width <= 0 || tex.height <= 0) {
        ImGui::Dummy(ImVec2(box_w, box_h));
        return;
    }
    // The smaller ratio fits both sides and keeps the proportions: a 240 x 100 picture gives
    // min(0.5, 0.78) = 0.5 and is drawn 120 x 50. Smaller pictures are scaled up the same way.
    const float k = std::min(box_w / float(tex.width), box_h / float(tex.height));
    const ImVec2 size(float(tex.width) * k, float(tex.height) * k);
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (ImGui::GetContentRegionAvail().x - size.x) * 0.5f));
    ImGui::Image(ImTextureID(uintptr_t(tex.id)), size);
}

void tab_strip(LauncherModel* m, int visible, const LauncherTheme* t)
{
    const float gap = 4.0f;
    // Four tabs in 400 px get (400 - 12) / 4 = 97 px each; two would get 198 and are held at 120.
    const float w = std::min(120.0f, (ImGui::GetContentRegionAvail().x - gap * float(visible - 1)) / float(visible));
    for (int i = 0; i < visible; ++i) {
        if (i > 0)
            ImGui::SameLine(0.0f, gap);
        const bool shown = i == s_player_tab;
        // Counts the colours pushed for this tab, because a click changes s_player_tab before the
        // pop and the two branches push different numbers.
        int pushed = 0;
        if (shown) {
            ImGui::PushStyleColor(ImGuiCol_Button, colour(t, 7));
            ImGui::PushStyleColor(ImGuiCol_ButtonHovered, colour(t, 8));
            ImGui::PushStyleColor(ImGuiCol_ButtonActive, colour(t, 8));
            ImGui::PushStyleColor(ImGuiCol_Text, colour(t, 9));
            pushed = 4;
        } else {
            ImGui::PushStyleColor(ImGuiCol_Text, colour(t, m->settings.player_source[i] != 0 ? 11 : 12));
            pushed = 1;
        }
        char label[64];
        // ImGui takes the ID from the part after ###, so a tab keeps its identity when the
        // language changes its visible text.
        std::snprintf(label, sizeof label, "%s %d###ptab%d", launcher_i18n_text("PLAYER"), i + 1, i);
        if (ImGui::Button(label, ImVec2(w, 30.0f)))
            s_player_tab = i;
        ImGui::PopStyleColor(pushed);
    }
    ImGui::Dummy(ImVec2(0.0f, t->space_s));
}

void player_card(LauncherModel* m, int p, float width, const LauncherTheme* t)
{
    launcher_imgui::begin_child_grow("pc", width, ImGuiWindowFlags_NoBackground);
    char id[16];
    std::snprintf(id, sizeof id, "player%d", p);
    launcher_imgui::begin_child_grow(id, 0.0f, ImGuiWindowFlags_AlwaysUseWindowPadding);
    char title[96];
    // A positive seat replaces the local number: local player 1 in seat 3 is titled "PLAYER 3 /
    // NETPLAY".
    const int seat = launcher_controller_netplay_seat(m, p);
    if (seat > 0)
        std::snprintf(title, sizeof title, "%s %d / %s", launcher_i18n_text("PLAYER"), seat,
                      launcher_i18n_text("NETPLAY"));
    else
        std::snprintf(title, sizeof title, "%s %d", launcher_i18n_text("PLAYER"), p + 1);
    eyebrow_tracked(launcher_i18n_text(title), t);

    const int pic = launcher_controller_pad_picture(m, p);
    picture(pic == 2 ? g_pad_digital : pic == 1 ? g_pad_analog : g_pad);
    ImGui::Dummy(ImVec2(0.0f, 6.0f));

    if (m->input_source_choice && m->multitap_offered) {
        ModeEntry modes[8];
        const int n = mode_entries(m, modes);
        const float gap = 4.0f;
        const float w = (ImGui::GetContentRegionAvail().x - gap * float(n - 1)) / float(n);
        // With the built-in two modes, a player on source 1 can't pick value 1, "Analog".
        // launcher_controller_pad_picture tests the same condition to show the digital pad, so
        // change both together.
        const bool keyboard = m->settings.player_source[p] == 1 && !has_mode_table(m);
        for (int i = 0; i < n; ++i) {
            if (i > 0)
                ImGui::SameLine(0.0f, gap);
            // The index keeps the button IDs distinct even when a profile has equal or empty
            // labels.
            ImGui::PushID(i);
            // Taken before the button runs, since a click may change pad_kind and the pop below
            // must still match the push.
            const bool current = modes[i].value == m->settings.pad_kind[p];
            if (current)
                ImGui::PushStyleColor(ImGuiCol_Button, colour(t, 7));
            ImGui::BeginDisabled(keyboard && modes[i].value == 1);
            if (ImGui::Button(launcher_i18n_text(modes[i].label), ImVec2(w, 28.0f)))
                launcher_model_set_pad_mode(m, p, modes[i].value);
            ImGui::EndDisabled();
            if (current)
                ImGui::PopStyleColor();
            ImGui::PopID();
        }
        ImGui::Dummy(ImVec2(0.0f, 6.0f));
    }

    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x);
    if (ImGui::BeginCombo("##src", launcher_i18n_text(launcher_model_player_src_label(m, p)))) {
        draw_source_selectables(m, p);
        ImGui::EndCombo();
    }
    ImGui::Dummy(ImVec2(0.0f, 4.0f));
    // Two halves and the gap fill the row: 300 px with a gap of 8 gives 146 + 8 + 146.
    const float half = ImGui::GetContentRegionAvail().x * 0.5f - t->space_s * 0.5f;
    if (ImGui::Button(launcher_i18n_text("Configure"), ImVec2(half, 32.0f)))
        launcher_model_open_config(m, p);
    ImGui::SameLine(0.0f, t->space_s);
    const bool connected = m->settings.player_source[p] != 0;
    const char* state = launcher_i18n_text(connected ? "connected" : "not assigned");
    const ImVec4 c = colour(t, connected ? 13 : 12);
    const float text_w = ImGui::CalcTextSize(state).x;
    // Dot diameter, gap and text width, used to centre the state display in the right half.
    const float block = 10.0f + 6.0f + text_w;
    const float x0 = ImGui::GetCursorPosX() + std::max(0.0f, (half - block) * 0.5f);
    ImGui::SetCursorPosX(x0);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // 16 is half the height of the 32 px Configure button, which lines the dot and text up with
    // its middle.
    const ImVec2 centre(at.x + 5.0f, at.y + 16.0f);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImU32 c32 = ImGui::ColorConvertFloat4ToU32(c);
    if (connected)
        dl->AddCircleFilled(centre, 5.0f, c32);
    else
        dl->AddCircle(centre, 5.0f, c32);
    dl->AddText(ImVec2(at.x + 16.0f, at.y + 16.0f - ImGui::GetTextLineHeight() * 0.5f), c32, state);
    // Draw list calls don't advance the layout, so this reserves the space they covered.
    ImGui::Dummy(ImVec2(block, 32.0f));
    if (p < launcher_model_pak_ports(m)) {
        ImGui::Dummy(ImVec2(0.0f, 6.0f));
        pak_kind_picker(m, p, ImGui::GetContentRegionAvail().x);
    }
    launcher_imgui::end_child_grow(id);
    launcher_imgui::end_child_grow("pc");
}

// The netplay table's function in a slot, or null.
template <typename Fn>
Fn slot_fn(const LauncherModel* m, int slot)
{
    // The slots hold untyped pointers, so Fn must match the stored function's real signature; the
    // compiler can't check it.
    return m->netplay ? reinterpret_cast<Fn>(m->netplay->slot[slot]) : nullptr;
}

}  // namespace

// Returns 0 for the plain picture, 1 for analog and 2 for digital. Any pad_kind other than 2
// counts as analog.
extern "C" int launcher_controller_pad_picture(const LauncherModel* m, int player)
{
    if (!m || !m->profile || !m->profile->pad_image_analog)
        return 0;
    const int p = std::clamp(player, 0, LAUNCHER_MAX_PLAYERS - 1);
    if (m->settings.player_source[p] == 1 && !has_mode_table(m))
        return 2;
    return m->settings.pad_kind[p] == 2 ? 2 : 1;
}

// Returns a seat counted from 1, or 0 when netplay doesn't apply; only player 0 can have one. A
// valid launch record wins, then the member list searched by name, and otherwise the answer is 1.
extern "C" int launcher_controller_netplay_seat(const LauncherModel* m, int player)
{
    if (!m || player != 0 || !m->netplay_available || !m->netplay)
        return 0;
    void* ctx = m->netplay->slot[0];
    if (auto fill = slot_fn<int (*)(void*, RecompLauncherCNetplayLaunch*)>(m, 27)) {
        RecompLauncherCNetplayLaunch launch{};
        // local_slot counts from 0, so slot 2 becomes seat 3.
        if (fill(ctx, &launch) && launch.valid > 0)
            return launch.local_slot + 1;
    }
    const char* name = m->player_name;
    if (!name[0])
        if (auto get = slot_fn<const char* (*)(void*)>(m, 7)) {
            const char* answer = get(ctx);
            name = answer ? answer : "";
        }
    auto count = slot_fn<int (*)(void*)>(m, 18);
    auto member = slot_fn<int (*)(void*, int, RecompLauncherCNetplayMember*)>(m, 19);
    if (name[0] && count && member) {
        const int n = count(ctx);
        for (int i = 0; i < n; ++i) {
            RecompLauncherCNetplayMember rec{};
            if (member(ctx, i, &rec) && std::strcmp(rec.name, name) == 0) {
                // The first member with this name decides; a negative seat ends the search and
                // falls through to 1.
                if (rec.seat >= 0)
                    return rec.seat + 1;
                break;
            }
        }
    }
    if (auto is_host = slot_fn<int (*)(void*)>(m, 17))
        is_host(ctx);
    return 1;
}

void panel_controller_draw(LauncherModel* m, const LauncherTheme* t)
{
    if (!m || !t || m->tpak_offered)
        return;
    const int visible = std::max(1, launcher_model_visible_player_count(m));
    // The visible count can shrink between frames: tab 3 with two players left goes back to the
    // first.
    if (s_player_tab < 0 || s_player_tab >= visible)
        s_player_tab = 0;
    if (visible >= 2)
        tab_strip(m, visible, t);
    // Read after the tab strip, so a click already shows the new player's card in this frame.
    const int p = s_player_tab;
    const bool pak = p < launcher_model_pak_ports(m) && launcher_model_tpak_enabled(m, p);
    const float avail = ImGui::GetContentRegionAvail().x;
    const float gap = t->space_l;
    // Side by side only when each card gets at least 300 px; with a gap of 24 that starts at 624.
    // Below that the pak card goes underneath.
    if (pak && avail >= 600.0f + gap) {
        const float w = (avail - gap) * 0.5f;
        player_card(m, p, w, t);
        ImGui::SameLine(0.0f, gap);
        draw_pak_card(m, t, p, w);
        return;
    }
    player_card(m, p, avail, t);
    if (pak) {
        ImGui::Dummy(ImVec2(0.0f, gap));
        draw_pak_card(m, t, p, avail);
    }
}
