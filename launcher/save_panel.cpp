// The dashboard's saves panel: one card per memory-card slot with its picture, switch, name, used
// blocks and the buttons that choose or create a card image.
#include <imgui.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "input/runtime_ui.h"
#include "launcher/dashboard.h"
#include "launcher/file_pick.h"
#include "launcher/imgui_compat.h"
#include "launcher/launcher_ui.h"

// Draws the saves panel anew each frame from the model and passes changes back through
// launcher_model calls. panel_save_draw chooses between the single save row and a grid of
// memory-card slots, works out how many cards fit in a row, and has slot_card draw each one. The
// file buttons start a pick whose callback updates the model when a path arrives. g_save_fill_h
// asks for cards that use the remaining height; it is cleared after the grid is drawn, so it must
// be set again for each such frame.
extern LauncherTexture g_memcard;
extern uint8_t g_save_fill_h;

namespace {

// The index counts colours from bg, which is 0, as if they were one array. It therefore depends on
// the order in which LauncherTheme declares them: a colour inserted in between would shift the
// numbers used here.
ImVec4 colour(const LauncherTheme* t, int index)
{
    const LauncherThemeColor& c = (&t->bg)[index];
    return ImVec4(c.r, c.g, c.b, c.a);
}

const char kCardPatterns[][8] = {"*.mcd", "*.mcr", "*.mc"};

std::vector<std::string> card_patterns() { return {kCardPatterns[0], kCardPatterns[1], kCardPatterns[2]}; }

// The callback holds the model by pointer and the slot by value, so the model must still exist
// when the callback runs.
void pick_card(LauncherModel* m, int slot)
{
    ui_pick_file(m, "Select memory card image", card_patterns(), "Memory card file (.mcd .mcr .mc)",
                 [m, slot](const char* path) {
                     if (!path)
                         return;
                     // A path as long as the field would leave no room for the terminator, so it
                     // is refused whole and the slot keeps its old card.
                     if (std::strlen(path) >= sizeof m->settings.memcard_path[0]) {
                         std::fprintf(stderr, "[launcher] the chosen card path is too long; not taken\n");
                         return;
                     }
                     launcher_model_set_memcard_path(m, slot, path);
                 });
}

// A null path changes nothing; a non-zero result from launcher_model_new_memcard counts as failure
// and is logged.
void new_card(LauncherModel* m, int slot)
{
    PickRequest r;
    r.mode = 1;
    r.title = "Create new memory card";
    r.patterns = card_patterns();
    r.filter_label = "Memory card file (.mcd)";
    r.on_pick = [m, slot](const char* path) {
        if (path && launcher_model_new_memcard(m, slot, path) != 0)
            std::fprintf(stderr, "[launcher] could not create a memory card at %s\n", path);
    };
    ui_pick(m, std::move(r));
}

// Places the picture at the left with switch, name and count beside it, then the block squares and
// the buttons below. The positions derive from the cursor at entry, so it must be called with the
// cursor at the card's top left corner.
void slot_card(LauncherModel* m, const LauncherTheme* t, int s, bool fill)
{
    const float x0 = ImGui::GetCursorPosX();
    const float y0 = ImGui::GetCursorPosY();
    const float card_w = ImGui::GetContentRegionAvail().x;
    float pic_h = 108.0f;
    // 1.108108 is the inverse of the 0.902439 width ratio below, so an unclamped picture takes
    // half the card's width: 260 wide gives a height of about 144 and a width of 130. The height
    // also leaves 110 for what stands below, and stays between 92 and 200.
    if (fill)
        pic_h = std::clamp(std::min(card_w * 0.5f * 1.108108f, ImGui::GetContentRegionAvail().y - 110.0f), 92.0f,
                           200.0f);
    float pic_w = 0.902439f * pic_h;
    if (g_memcard.id != 0 && g_memcard.height > 0) {
        pic_w = pic_h * float(g_memcard.width) / float(g_memcard.height);
        ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(g_memcard.id)), ImVec2(pic_w, pic_h));
    } else {
        // Without a texture an empty item of the same height holds the place, so the layout does
        // not jump.
        ImGui::Dummy(ImVec2(pic_w, pic_h));
    }
    const bool enabled = m->settings.memcard_enabled[s] != 0;
    const float tx = x0 + pic_w + 14.0f;
    ImGui::SetCursorPos(ImVec2(tx, y0));
    bool on = enabled;
    if (ImGui::Checkbox(launcher_i18n_text("Enabled"), &on))
        launcher_model_toggle_memcard(m, s);
    ImGui::SetCursorPos(ImVec2(tx, y0 + ImGui::GetFrameHeight() + 10.0f));
    const std::string title = launcher_memcard_title(m, s);
    ImGui::TextColored(colour(t, enabled ? 7 : 12), "%s", title.c_str());
    // ImGui has already added its item spacing after the title, so it is taken off again to leave
    // a gap of exactly 6.
    ImGui::SetCursorPos(ImVec2(tx, ImGui::GetCursorPosY() + 6.0f - ImGui::GetStyle().ItemSpacing.y));
    ImGui::TextColored(colour(t, 12), "%d / 15", launcher_memcard_used_count(m->memcard_used_mask[s]));

    // Starts below whichever is lower, the text column or the picture with its margin.
    ImGui::SetCursorPos(ImVec2(x0, std::max(ImGui::GetCursorPosY(), y0 + pic_h + 14.0f)));
    // A disabled slot is dimmed from here on, while its switch and name above keep full opacity.
    // The buttons still work, so a card can be chosen before the slot is enabled.
    ImGui::PushStyleVar(ImGuiStyleVar_Alpha, ImGui::GetStyle().Alpha * (enabled ? 1.0f : 0.4f));
    // Fifteen squares have 14 gaps of 4 between them, which makes the 56. With 281 available each
    // side is (281 - 56) / 15 = 15; from 326 upward it stays at 18.
    const float side = std::min(18.0f, (ImGui::GetContentRegionAvail().x - 56.0f) / 15.0f);
    const ImVec2 p = ImGui::GetCursorScreenPos();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const uint16_t mask = m->memcard_used_mask[s];
    for (int k = 0; k < 15 && side > 0.0f; ++k) {
        const ImVec2 a(p.x + float(k) * (side + 4.0f), p.y);
        const ImVec2 b(a.x + side, a.y + side);
        // Bit k of the mask stands for square k, counted from the left; a set bit takes the same
        // colour as an enabled title.
        dl->AddRectFilled(a, b, ImGui::GetColorU32(colour(t, (mask >> k) & 1u ? 7 : 4)), 3.0f);
        dl->AddRect(a, b, ImGui::GetColorU32(colour(t, 6)), 3.0f);
    }
    // Draw-list shapes do not move the cursor, so this item reserves their area. The lower bounds
    // keep its size positive when the card is too narrow for squares.
    ImGui::Dummy(ImVec2(56.0f + 15.0f * std::max(side, 0.0f), std::max(side, 1.0f)));
    // In fill mode the spacer takes all height but the 32 of the button row, which pushes the
    // buttons to the bottom edge.
    ImGui::Dummy(ImVec2(0.0f, fill ? std::max(ImGui::GetContentRegionAvail().y - 32.0f, 16.0f) : 16.0f));
    const float gap = t->space_l;
    const float bw = (ImGui::GetContentRegionAvail().x - gap) * 0.5f;
    if (ImGui::Button(launcher_i18n_text("Browse"), ImVec2(bw, 32.0f)))
        pick_card(m, s);
    ImGui::SameLine(0.0f, gap);
    if (ImGui::Button(launcher_i18n_text("New"), ImVec2(bw, 32.0f)))
        new_card(m, s);
    ImGui::PopStyleVar();
}

}  // namespace

// Kind 2 is available without further conditions, kind 1 depends on save_offered, and other kinds
// give 0.
int avail_save(const LauncherModel* m)
{
    if (!m || !m->profile)
        return 0;
    // Memory cards always; a battery save when the game names one.
    if (m->profile->save_kind == 1)
        return m->save_offered != 0;
    return m->profile->save_kind == 2;
}

// n cards need n * 300 + (n - 1) * gap, hence the gap added to the width. With gap 16, a width of
// 616 gives 632 / 316 = 2, while 615 gives 1. The result is at least 1 and at most the slot count.
int launcher_save_cards_per_row(float avail_width, float gap, int slots)
{
    const int fit = int((avail_width + gap) / (300.0f + gap));
    return std::clamp(fit, 1, std::max(slots, 1));
}

// Bit 15 is masked off because only 15 blocks are counted, so 0x8003 gives 2.
int launcher_memcard_used_count(uint16_t mask) { return std::popcount(static_cast<uint16_t>(mask & 0x7FFFu)); }

// Returns the file name of the slot's card, accepting both kinds of slash, or a numbered label
// when no path is set: slot 0 reads "Memory Card 1".
std::string launcher_memcard_title(const LauncherModel* m, int slot)
{
    const char* path = slot >= 0 && slot < 2 ? m->settings.memcard_path[slot] : "";
    char out[40];
    if (!path[0]) {
        std::snprintf(out, sizeof out, "%s %d", launcher_i18n_text("Memory Card"), slot + 1);
        return out;
    }
    const char* base = path;
    for (const char* q = path; *q; ++q)
        if (*q == '/' || *q == '\\')
            base = q + 1;
    std::snprintf(out, sizeof out, "%s", base);
    return out;
}

void panel_save_draw(LauncherModel* m, const LauncherTheme* t)
{
    if (!m || !t || !m->profile)
        return;
    if (m->profile->save_kind != 2) {
        launcher_imgui::begin_child_grow("save", 0.0f, ImGuiWindowFlags_AlwaysUseWindowPadding);
        eyebrow_tracked(launcher_i18n_text("SAVES"), t);
        draw_save_row(m, t);
        launcher_imgui::end_child_grow("save");
        launcher_imgui::outline_last_child(colour(t, 6));
        return;
    }
    const bool fill = g_save_fill_h && ImGui::GetContentRegionAvail().y > 180.0f;
    g_save_fill_h = fill;
    // Other counts fall back to 2, which keeps s within the two slots that the title lookup
    // accepts.
    const int slots = m->profile->save_slot_count == 1 || m->profile->save_slot_count == 2 ? m->profile->save_slot_count
                                                                                         : 2;
    const float gap = t->space_l;
    const float avail = ImGui::GetContentRegionAvail().x;
    const int per_row = launcher_save_cards_per_row(avail, gap, slots);
    // A panel narrower than 300 shrinks its card to fit; otherwise cards keep their fixed width
    // and leave the rest of the row empty.
    const float card_w = per_row == 1 && avail < 300.0f ? avail : 300.0f;
    for (int s = 0; s < slots; ++s) {
        // The first card of each later row gets a vertical gap instead of being placed beside the
        // previous one.
        if (s % per_row != 0)
            ImGui::SameLine(0.0f, gap);
        else if (s > 0)
            ImGui::Dummy(ImVec2(0.0f, gap));
        ImGui::PushID(s);
        char outer[16], inner[16];
        std::snprintf(outer, sizeof outer, "mcc%d", s);
        std::snprintf(inner, sizeof inner, "mcp%d", s);
        const ImGuiWindowFlags pad = ImGuiWindowFlags_AlwaysUseWindowPadding;
        if (fill) {
            ImGui::BeginChild(outer, ImVec2(card_w, ImGui::GetContentRegionAvail().y), false,
                              ImGuiWindowFlags_NoBackground);
            // Size 0, 0 makes the inner child fill the outer one. Scrolling is off because
            // slot_card fits its spacer to the remaining height.
            ImGui::BeginChild(inner, ImVec2(0.0f, 0.0f), true,
                              pad | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
            slot_card(m, t, s, true);
            ImGui::EndChild();
            ImGui::EndChild();
        } else {
            launcher_imgui::begin_child_grow(outer, card_w, ImGuiWindowFlags_NoBackground);
            launcher_imgui::begin_child_grow(inner, 0.0f, pad);
            slot_card(m, t, s, false);
            launcher_imgui::end_child_grow(inner);
            launcher_imgui::outline_last_child(colour(t, 6));
            launcher_imgui::end_child_grow(outer);
        }
        ImGui::PopID();
    }
    g_save_fill_h = 0;
}
