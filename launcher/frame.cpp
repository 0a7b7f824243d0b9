// The frame of the launcher: one borderless window over the backdrop with the header, the rule, the
// body of the current view, the footer band and, last, the modal dialogs.
#include <SDL.h>
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "input/runtime_ui.h"
#include "launcher/emoji_sprites.h"
#include "launcher/imgui_compat.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_ui.h"
#include "launcher/mod_prepare.h"
#include "launcher/mod_screens.h"
#include "launcher/netplay_ui.h"

// Lays out the whole launcher window once per frame. draw_ui first lets watch_lobby correct the
// view, then draws header, rule, body and footer, and the dialogs last. body selects a page by
// view number, and the pages look up panels by id in the profile's lists, so a title decides what
// it shows. A few globals carry layout hints from a page to the panels it draws and must be set
// before the panel's draw call. The exported functions at the end hold the size and visibility
// rules.
extern LauncherTexture g_brand, g_wordmark;

// Set by settings_view before its panels draw, so they can tell whether they share the width with
// a second column.
uint8_t g_settings_two_col = 0;
// Nonzero only while the dashboard draws the game panel in a column of fixed height that it can
// fill.
uint8_t g_game_fill_h = 0;
// Raised just around the save panel's draw call in the layout for three or more players, and
// dropped right after it.
uint8_t g_save_fill_h = 0;
// The body area's window height, recorded by the dashboard before any of its panels draw.
float g_game_visible_h = 0.0f;
// Cleared on entering or leaving a room and when the room settings open, so values from an earlier
// room do not count as current.
uint8_t g_lobby_settings_synced = 0;

namespace {

ImVec4 colour(const LauncherTheme* t, int index, float alpha_scale = 1.0f)
{
    const LauncherThemeColor& c = (&t->bg)[index];
    return ImVec4(c.r, c.g, c.b, c.a * alpha_scale);
}

float panel_gap(const LauncherTheme* t) { return t->space_l; }

// Membership of a lobby moves the player to the room and back to the browser once it ends.
void watch_lobby(LauncherModel* m)
{
    if (m->netplay_available != 1)
        return;
    bool in_lobby = false;
    if (m->netplay)
        in_lobby = m->netplay->in_lobby ? m->netplay->in_lobby(m->netplay->ctx) != 0 : m->netplay_launch_room != 0;
    if (in_lobby && m->view != 7) {
        launcher_model_set_view(m, 7);
        g_lobby_settings_synced = 0;
        s_swap_decline_until = 0.0;
    } else if (!in_lobby && m->view == 7) {
        // Membership can end without the Leave button, so the room's flags are cleared here too;
        // otherwise its dialogs would stay open over the browser.
        m->netplay_launch_room = 0;
        m->lobby_settings_open = 0;
        m->lobby_mods_open = 0;
        g_lobby_settings_synced = 0;
        launcher_model_set_view(m, 3);
        m->lobby_refresh_pending = 0;
    }
}

void name_button(LauncherModel* m, float x, float y)
{
    char name[64];
    std::snprintf(name, sizeof name, "%.63s", launcher_netplay_player_name(m));
    char shown[96];
    emoji_display(name[0] ? name : launcher_i18n_text("Set player name"), shown, sizeof shown);
    ImGui::SetCursorPos(ImVec2(x, y));
    // The label is the player's own text, and ImGui derives a button's identity from it. The extra
    // scope keeps a player called "< Back" from clashing with the real Back button.
    ImGui::PushID("player_name");
    if (ImGui::Button(shown, ImVec2(170.0f, 34.0f)))
        launcher_open_player_name_dialog(m);
    ImGui::PopID();
}

// The room's status in the header: the mods of the match, or LOBBY without a mod provider.
const char* lobby_status(const LauncherModel* m, char* buf, size_t size)
{
    if (!m->mod_provider)
        return launcher_i18n_text("LOBBY");
    launcher_mod_match_status(m->mod_provider, buf, size);
    return buf;
}

// How far the header's buttons reach in from the right edge; the title stops short of them.
float header_row_width(const LauncherModel* m)
{
    if (m->view == 0) {
        const int n = 1 + (m->mod_provider != nullptr) + (m->assist_available == 1) +
                      (m->credits_text != nullptr && m->credits_text[0] != '\0');
        return float(n) * 110.0f + float(n - 1) * 6.0f;
    }
    if (m->view == 7) {
        char status[192];
        return ImGui::CalcTextSize(lobby_status(m, status, sizeof status)).x;
    }
    if ((m->view == 3 || m->view == 8) && m->netplay_available == 1)
        return 110.0f + 6.0f + 170.0f;
    return 110.0f;
}

// Places the buttons from the right edge inwards. The dashboard shows links to the other pages,
// the room shows only its status text and has no Back button, since it is left through the footer,
// and the remaining views get Back.
void header_buttons(LauncherModel* m, float y0)
{
    const float x_right = ImGui::GetWindowContentRegionMax().x;
    const float y = y0 + 6.0f;
    if (m->view == 0) {
        struct Entry {
            const char* label;
            int view;
        } entries[4];
        int n = 0;
        // Settings is always present and the other three depend on what the title offers, so n
        // runs from 1 to 4 and fits the array.
        entries[n++] = {"Settings", 1};
        if (m->mod_provider)
            entries[n++] = {"Mods", 4};
        if (m->assist_available == 1)
            entries[n++] = {"Assist Tools", 5};
        if (m->credits_text && m->credits_text[0])
            entries[n++] = {"Credits", 6};
        float x = x_right - (float(n) * 110.0f + float(n - 1) * 6.0f);
        // The step of 116 is a button's width plus the gap of 6 counted in the start position.
        for (int i = 0; i < n; ++i, x += 116.0f) {
            ImGui::SetCursorPos(ImVec2(x, y));
            if (ImGui::Button(launcher_i18n_text(entries[i].label), ImVec2(110.0f, 34.0f)))
                launcher_model_set_view(m, entries[i].view);
        }
        return;
    }
    if (m->view == 7) {
        char status[192];
        const char* text = lobby_status(m, status, sizeof status);
        const ImVec2 size = ImGui::CalcTextSize(text);
        ImGui::SetCursorPos(ImVec2(x_right - size.x, y + (34.0f - size.y) * 0.5f));
        ImGui::TextColored(colour(g_th, 10), "%s", text);
        return;
    }
    if ((m->view == 3 || m->view == 8) && m->netplay_available == 1)
        name_button(m, x_right - 110.0f - 170.0f - 6.0f, y);
    ImGui::SetCursorPos(ImVec2(x_right - 110.0f, y));
    // Views 3 and 9 go back to the online mode page they belong under; the others go to the
    // dashboard.
    if (ImGui::Button(launcher_i18n_text("< Back"), ImVec2(110.0f, 34.0f)))
        launcher_model_set_view(m, (m->view == 3 || m->view == 9) ? 8 : 0);
}

// Draws logo, title and a second line on the left, then the buttons on the right. The second line
// is the wordmark texture if there is one, otherwise the tagline.
void header(LauncherModel* m, const LauncherTheme* theme)
{
    const float y0 = ImGui::GetCursorPosY();
    const float x_start = ImGui::GetCursorPosX();
    const float line = ImGui::GetTextLineHeight();
    // The height of the title line at 1.55 scale, one normal line and the spacing between them;
    // the logo is centred in it.
    const float h = line + 1.55f * line + ImGui::GetStyle().ItemSpacing.y;
    float title_x = x_start;
    if (g_brand.id != 0 && g_brand.width >= 1) {
        ImVec2 box(44.0f, 33.0f);
        // A title's own logo may be wider than the stock box: at 32 high, a 256 by 64 image gets a
        // box 128 wide, and the width stops at 130.
        if (m->profile && m->profile->brand_image && m->profile->brand_image[0] && g_brand.height >= 1)
            box = ImVec2(std::min(float(g_brand.width) * 32.0f / float(g_brand.height), 130.0f), 32.0f);
        if (g_brand.height >= 1) {
            // The smaller of the two ratios fits the image inside the box without distorting it.
            const float s = std::min(box.x / float(g_brand.width), box.y / float(g_brand.height));
            const ImVec2 img(float(g_brand.width) * s, float(g_brand.height) * s);
            ImGui::SetCursorPos(ImVec2(x_start, y0 + (h - img.y) * 0.5f));
            ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(g_brand.id)), img);
            title_x = x_start + img.x + 12.0f;
        } else {
            ImGui::SetCursorPos(ImVec2(x_start, y0));
            // A texture with no usable height would divide by zero, so an empty item of the box's
            // size holds its place.
            ImGui::Dummy(box);
            title_x = x_start + box.x + 12.0f;
        }
    }
    // The title and its second line stop short of the header's buttons.
    const float clip_right = ImGui::GetWindowContentRegionMax().x - header_row_width(m) - 20.0f;
    ImGui::SetCursorPos(ImVec2(title_x, y0));
    ImGui::BeginGroup();
    // The clip edge stays at least one unit right of the title's start, so a narrow window cannot
    // turn the rectangle inside out.
    ImGui::PushClipRect(ImGui::GetWindowPos(),
                        ImVec2(ImGui::GetWindowPos().x + std::max(clip_right, title_x + 1.0f),
                               ImGui::GetWindowPos().y + ImGui::GetWindowHeight()),
                        true);
    ImGui::SetWindowFontScale(1.55f);
    ImGui::TextUnformatted(m->title ? m->title : "(null)");
    // The scale belongs to the window, not to one text, so it must be set back before the second
    // line.
    ImGui::SetWindowFontScale(1.0f);
    if (g_wordmark.id != 0 && g_wordmark.width >= 1) {
        ImGui::Dummy(ImVec2(0.0f, 2.0f));
        if (g_wordmark.height > 0) {
            const float s = std::min(240.0f / float(g_wordmark.width), 20.0f / float(g_wordmark.height));
            ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(g_wordmark.id)),
                         ImVec2(float(g_wordmark.width) * s, float(g_wordmark.height) * s));
        } else {
            ImGui::Dummy(ImVec2(240.0f, 20.0f));
        }
    } else if (m->tagline && m->tagline[0]) {
        ImGui::TextColored(colour(theme, 12), "%s", m->tagline);
    }
    ImGui::PopClipRect();
    ImGui::EndGroup();
    // The buttons move the cursor to the right edge. Restoring the saved position lets the rule
    // start under the title block.
    const ImVec2 after = ImGui::GetCursorPos();
    header_buttons(m, y0);
    ImGui::SetCursorPos(after);
}

// Draws a 2 high line that fades to the right, with a glow on its left half made of three stacked
// rectangles. The widest is the faintest, and the layers add up towards the line.
void rule(const LauncherTheme* theme)
{
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const float w = ImGui::GetContentRegionAvail().x;
    const ImU32 left = ImGui::GetColorU32(colour(theme, 10, 0.9f));
    const ImU32 right = ImGui::GetColorU32(colour(theme, 10, 0.15f));
    dl->AddRectFilledMultiColor(p, ImVec2(p.x + w, p.y + 2.0f), left, right, right, left);
    const float grow[3] = {6.0f, 4.0f, 2.0f};
    const float alpha[3] = {1.0f / 60.0f, 1.0f / 30.0f, 0.05f};
    for (int i = 0; i < 3; ++i)
        dl->AddRectFilled(ImVec2(p.x - grow[i], p.y - grow[i]), ImVec2(p.x + w * 0.5f + grow[i], p.y + 2.0f + grow[i]),
                          ImGui::GetColorU32(colour(theme, 10, alpha[i])), grow[i]);
    ImGui::Dummy(ImVec2(w, 2.0f));
}

// Returns a panel only if it counts as present for this model and list, otherwise null. Pages pass
// the result straight to draw_panel, which ignores null, so most callers need no test of their
// own.
const LauncherPanel* present(const LauncherModel* m, const char* const* list, const char* id)
{
    return launcher_panel_present(m, list, id) ? launcher_panel_find(id) : nullptr;
}

void draw_panel(const LauncherPanel* p, LauncherModel* m, const LauncherTheme* theme)
{
    if (p && p->draw)
        p->draw(m, theme);
}

// Chooses among three arrangements by width and by whether there is a save panel. One column
// stacks everything; two columns put the game panel in a 400 wide left column and the rest on the
// right.
void dashboard(LauncherModel* m, const LauncherTheme* theme, float width)
{
    g_game_visible_h = ImGui::GetWindowHeight();
    const char* const* list = m->profile ? m->profile->panels_dashboard : nullptr;
    const LauncherPanel* game = present(m, list, "game");
    const LauncherPanel* ctrl = present(m, list, "controller");
    const LauncherPanel* save = present(m, list, "save");
    const LauncherPanel* tpak = present(m, list, "tpak");
    const LauncherPanel* ident = present(m, list, "identity");
    const float gap = panel_gap(theme);
    const int layout = launcher_dashboard_layout(width, save != nullptr);
    if (layout == kDashboardOneColumn) {
        g_game_fill_h = 0;
        bool first = true;
        for (const LauncherPanel* p : {game, ctrl, tpak, ident, save}) {
            if (!p)
                continue;
            if (!first)
                ImGui::Spacing();
            first = false;
            draw_panel(p, m, theme);
        }
        return;
    }
    if (!game && !ctrl)
        return;
    const ImGuiWindowFlags none = ImGuiWindowFlags_NoBackground;
    // With a save panel the columns grow with their contents, so the game panel must not try to
    // fill the height.
    if (layout == kDashboardTwoColumnsWithSave) {
        g_game_fill_h = 0;
        launcher_imgui::begin_child_grow("dash_l", 400.0f, none);
        draw_panel(game, m, theme);
        launcher_imgui::end_child_grow("dash_l");
        if (!ctrl)
            return;
        ImGui::SameLine(0.0f, gap);
        // One or two visible players leave the controller panel short enough to stack everything
        // in one growing column. With three or more it gets its own scrolling area instead.
        if (launcher_model_visible_player_count(m) < 3) {
            launcher_imgui::begin_child_grow("dash_r", 0.0f, none);
            draw_panel(ctrl, m, theme);
            for (const LauncherPanel* p : {tpak, ident, save}) {
                if (!p)
                    continue;
                ImGui::Dummy(ImVec2(0.0f, gap));
                draw_panel(p, m, theme);
            }
            launcher_imgui::end_child_grow("dash_r");
            return;
        }
        const float avail = std::max(ImGui::GetContentRegionAvail().y, 80.0f);
        ImGui::BeginChild("dash_r", ImVec2(0.0f, avail), false, none | ImGuiWindowFlags_NoScrollbar);
        // Keeps 300 plus a gap free under the controllers: with 700 available and a gap of 16 they
        // get 384. The floor of 100 keeps the area usable in a low window.
        ImGui::BeginChild("dash_ctrl", ImVec2(0.0f, std::max(avail - 300.0f - gap, 100.0f)), false, none);
        draw_panel(ctrl, m, theme);
        ImGui::EndChild();
        for (const LauncherPanel* p : {tpak, ident, save}) {
            if (!p)
                continue;
            ImGui::Dummy(ImVec2(0.0f, gap));
            // Panel pointers are compared, so the hint is on for the save panel alone and off
            // again before the next one draws.
            g_save_fill_h = p == save;
            draw_panel(p, m, theme);
            g_save_fill_h = 0;
        }
        ImGui::EndChild();
        return;
    }
    // No save panel exists in this arrangement, so both columns take the full body height and the
    // game panel may fill its own.
    g_game_fill_h = 1;
    ImGui::BeginChild("dash_l", ImVec2(400.0f, 0.0f), false, none);
    draw_panel(game, m, theme);
    ImGui::EndChild();
    g_game_fill_h = 0;
    if (!ctrl)
        return;
    // SameLine continues beside the last item, so it must directly follow the left child's
    // EndChild.
    ImGui::SameLine(0.0f, gap);
    ImGui::BeginChild("dash_r", ImVec2(0.0f, 0.0f), false, none);
    draw_panel(ctrl, m, theme);
    for (const LauncherPanel* p : {tpak, ident}) {
        if (!p)
            continue;
        ImGui::Dummy(ImVec2(0.0f, gap));
        draw_panel(p, m, theme);
    }
    ImGui::EndChild();
}

// Places video on the left and audio on the right, or one under the other when narrow. Further
// panels are stacked under audio, and hotkeys get a place of their own when the loop has not drawn
// them. The column bottoms are tracked by hand because ImGui's own cursor follows only the last
// child.
void settings_view(LauncherModel* m, const LauncherTheme* theme)
{
    const float gap = panel_gap(theme);
    if (m->settings_save_note == 1) {
        ImGui::TextDisabled("%s", "Changes are saved when you press Play or close the launcher.");
        ImGui::Spacing();
    }
    const float avail = ImGui::GetContentRegionAvail().x;
    // The longest label is measured with the current font, so the switch to two columns follows
    // the font size as well as the window.
    const bool two = launcher_settings_two_columns(avail, gap, ImGui::CalcTextSize("Affine background smoothing").x);
    g_settings_two_col = two;
    const float c = two ? (avail - gap) * 0.5f : avail;
    const char* const* list = m->profile ? m->profile->panels_settings : nullptr;
    const bool is_psx = m->profile && m->profile->system_id && std::strcmp(m->profile->system_id, "psx") == 0;
    const LauncherPanel* video = present(m, list, "video");
    const LauncherPanel* audio = present(m, list, "audio");
    const LauncherPanel* hotkeys = present(m, list, "hotkeys");
    const ImGuiWindowFlags none = ImGuiWindowFlags_NoBackground;

    const ImVec2 left_top = ImGui::GetCursorPos();
    float left_bottom = left_top.y;
    if (video) {
        // Side by side, the cards share a fixed height of 240 so their edges line up. A card that
        // needs more room grows, as does any card in one column.
        if (two && !video_card_grows(m)) {
            ImGui::BeginChild("set_l", ImVec2(c, 240.0f), false, none);
            draw_panel(video, m, theme);
            ImGui::EndChild();
        } else {
            launcher_imgui::begin_child_grow("set_l", c, none);
            draw_panel(video, m, theme);
            launcher_imgui::end_child_grow("set_l");
        }
        // The item rectangle is in screen coordinates while SetCursorPos wants window ones that
        // include scrolling. Leaving out the scroll offset would shift later panels as the page
        // scrolls.
        left_bottom = ImGui::GetItemRectMax().y - ImGui::GetWindowPos().y + ImGui::GetScrollY();
    }
    bool audio_drawn = false;
    float right_x = left_top.x;
    float right_bottom = left_top.y;
    if (audio) {
        if (two)
            ImGui::SameLine(0.0f, gap);
        else if (video)
            ImGui::Dummy(ImVec2(0.0f, gap));
        right_x = ImGui::GetCursorPosX();
        if (two && !audio_card_grows(m)) {
            ImGui::BeginChild("set_r", ImVec2(c, 240.0f), false, none);
            draw_panel(audio, m, theme);
            ImGui::EndChild();
        } else {
            launcher_imgui::begin_child_grow("set_r", c, none);
            draw_panel(audio, m, theme);
            launcher_imgui::end_child_grow("set_r");
        }
        right_bottom = ImGui::GetItemRectMax().y - ImGui::GetWindowPos().y + ImGui::GetScrollY();
        audio_drawn = true;
    }
    bool further = false;
    bool hotkeys_drawn = false;
    // The list ends with a null pointer. Video and audio are skipped since they are already drawn,
    // and only panels of column 1 belong here, with hotkeys let in on psx whatever its column.
    for (const char* const* id = list; id && *id; ++id) {
        if (!(*id)[0] || !std::strcmp(*id, "video") || !std::strcmp(*id, "audio"))
            continue;
        const bool is_hotkeys = std::strcmp(*id, "hotkeys") == 0;
        if (is_hotkeys && !is_psx)
            continue;
        const LauncherPanel* p = present(m, list, *id);
        if (!p || (p->column != 1 && !is_hotkeys))
            continue;
        if (audio_drawn) {
            char name[80];
            // Each child needs a distinct name, because ImGui and the grow helper both identify it
            // by that name.
            std::snprintf(name, sizeof name, "set_r_%s", *id);
            ImGui::SetCursorPos(ImVec2(right_x, right_bottom + gap));
            launcher_imgui::begin_child_grow(name, c, none);
            draw_panel(p, m, theme);
            launcher_imgui::end_child_grow(name);
            right_bottom = ImGui::GetItemRectMax().y - ImGui::GetWindowPos().y + ImGui::GetScrollY();
            further = true;
        } else {
            draw_panel(p, m, theme);
        }
        hotkeys_drawn |= is_hotkeys;
    }
    // Continue below the longer of the two columns, or what follows would overlap it.
    if (audio_drawn && further)
        ImGui::SetCursorPos(ImVec2(left_top.x, std::max(left_bottom, right_bottom) + gap));
    // Covers the systems other than psx, whose hotkeys the loop skips, and a psx title whose loop
    // did not reach them.
    if (hotkeys && !hotkeys_drawn)
        draw_panel(hotkeys, m, theme);
}

void controller_page(LauncherModel* m, const LauncherTheme* theme)
{
    const char* const* list = m->profile ? m->profile->panels_controller : nullptr;
    draw_panel(present(m, list, "controller_config"), m, theme);
}

void wrapped(const LauncherTheme* theme, int colour_index, const char* text)
{
    launcher_wrapped_text(colour(theme, colour_index), text);
}

// The assist shortcuts' table: one row per host shortcut with its key and, when player 1's pad can
// be read, its pad binding.
void assist_bindings(LauncherModel* m, const LauncherTheme* theme)
{
    RecompLauncherCSettings& s = m->settings;
    const bool psx = m->profile && m->profile->system_id && std::strcmp(m->profile->system_id, "psx") == 0;
    const bool pad_column = launcher_assist_pad_column(m, g_pads, g_pad_count) != 0;
    ImGui::Spacing();
    eyebrow_tracked(m->assist_available ? "ASSIST CONTROLS" : "HOST SHORTCUTS", theme);
    ImGui::TextColored(colour(theme, 12), "%s",
                       m->assist_available ? "Global controls; they only operate while Assist Tools is enabled."
                                           : "Press a controller button or chord.");
    // The model's count is held to 0 through 8 before it is used to index the labels and bindings.
    const int count = std::clamp(m->assist_count, 0, 8);
    const bool capturing = m->capture_active && m->capture_is_shortcut;
    bool select_held = false;
    if (ImGui::BeginTable("assist_binds", pad_column ? 3 : 2, ImGuiTableFlags_SizingFixedFit)) {
        ImGui::TableSetupColumn("Action", ImGuiTableColumnFlags_WidthFixed, 150.0f);
        ImGui::TableSetupColumn("Keyboard", ImGuiTableColumnFlags_WidthFixed, 180.0f);
        if (pad_column)
            ImGui::TableSetupColumn("Controller", ImGuiTableColumnFlags_WidthFixed, 180.0f);
        ImGui::TableHeadersRow();
        for (int i = 0; i < count; ++i) {
            // Several rows can read "(unbound)", so the row number and the key or pad scope are
            // needed to keep the buttons apart.
            ImGui::PushID(i);
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            ImGui::AlignTextToFramePadding();
            const char* name = m->assist_labels[i];
            ImGui::TextUnformatted(name ? name : "");
            ImGui::TableNextColumn();
            char key[64];
            if (capturing && !m->capture_is_pad && m->capture_button == i)
                std::snprintf(key, sizeof key, "%s", "[ press a key... ]");
            else
                launcher_assist_key_label(s.shortcut_key_binds[i], key, sizeof key);
            ImGui::PushID("key");
            if (ImGui::Button(key, ImVec2(170.0f, 0.0f)))
                launcher_model_begin_assist_capture(m, i, 0);
            ImGui::PopID();
            const int code = s.shortcut_pad_binds[i];
            // Codes 1 to 999 stand for a single button. One such binding is enough to show the
            // note about holding Select below the table.
            select_held |= code >= 1 && code <= 999;
            if (pad_column) {
                ImGui::TableNextColumn();
                char pad[112];
                if (capturing && m->capture_is_pad && m->capture_button == i) {
                    std::snprintf(pad, sizeof pad, "%s", "[ press a button... ]");
                } else {
                    launcher_controller_shortcut_pad_text(m, code, pad, sizeof pad);
                }
                ImGui::PushID("pad");
                if (ImGui::Button(pad, ImVec2(170.0f, 0.0f)))
                    launcher_model_begin_assist_capture(m, i, 1);
                ImGui::PopID();
            }
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    if (psx && pad_column && select_held)
        ImGui::TextColored(colour(theme, 12), "%s",
                           "Single-button shortcuts fire with Select held; capture two buttons together for a chord "
                           "without Select.");
    // Explains why the column is missing, telling a player who has not chosen a gamepad apart from
    // one whose gamepad is not connected.
    if (psx && !pad_column)
        ImGui::TextColored(colour(theme, 12), "%s",
                           s.player_source[0] != 2 ? "Controller shortcuts hidden: set Player 1's input source to a "
                                                     "gamepad."
                                                   : "Controller shortcuts hidden: Player 1's gamepad is not "
                                                     "connected.");
    if (ImGui::Button(m->assist_available ? "Reset Assist Controls" : "Reset Host Shortcuts"))
        launcher_model_reset_assist_bindings(m);
    if (capturing)
        ImGui::TextColored(colour(theme, 14), "%s", "Listening... (Esc cancels, Backspace unbinds)");
}

// Holds the main switch, the fast-forward slider and the bindings. The slider appears only when
// the title gives a real range, and the bindings only when labels exist and resetting is offered.
void assist_page(LauncherModel* m, const LauncherTheme* theme)
{
    ImGui::BeginChild("assist_tools_page", ImVec2(0.0f, 0.0f), false, ImGuiWindowFlags_NoBackground);
    eyebrow_tracked(launcher_i18n_text("ASSIST TOOLS / CHEATS"), theme);
    bool on = m->settings.assist_enabled != 0;
    if (ImGui::Checkbox(launcher_i18n_text("Enable Assist Tools / Cheats"), &on))
        m->settings.assist_enabled = on ? 1 : 0;
    ImGui::Dummy(ImVec2(0.0f, 6.0f));
    wrapped(theme, 12,
            m->assist_description && m->assist_description[0]
                ? m->assist_description
                : "This optional host mode enables game-specific convenience features. The game window should "
                  "disclose when it is active.");
    if (m->fast_forward_min < m->fast_forward_max) {
        ImGui::Spacing();
        ImGui::TextColored(colour(theme, 10), "%s", launcher_i18n_text("FAST-FORWARD SPEED"));
        ImGui::TextColored(colour(theme, 12), "%s", "Target emulation speed while Fast-forward is held or latched.");
        ImGui::SetNextItemWidth(360.0f);
        ImGui::SliderInt("##assist_fast_forward_speed", &m->settings.fast_forward_speed, m->fast_forward_min,
                         m->fast_forward_max, "%dx");
    }
    if (m->binding_reset_offered == 1 && m->assist_labels && m->assist_count > 0)
        assist_bindings(m, theme);
    ImGui::EndChild();
}

void credits_page(const LauncherModel* m, const LauncherTheme* theme)
{
    ImGui::BeginChild("credits_page", ImVec2(0.0f, 0.0f), false, ImGuiWindowFlags_NoBackground);
    eyebrow_tracked(launcher_i18n_text("CREDITS"), theme);
    wrapped(theme, 11,
            m->credits_text && m->credits_text[0] ? m->credits_text : "Credits have not been supplied for this title.");
    ImGui::EndChild();
}

// The numbers are the same ones passed to launcher_model_set_view, so a new page needs its case
// here and a look at the header's and footer's view tests.
void body(LauncherModel* m, const LauncherTheme* theme, float width)
{
    switch (m->view) {
    case 0:
        dashboard(m, theme, width);
        break;
    case 1:
        settings_view(m, theme);
        break;
    case 2:
        controller_page(m, theme);
        break;
    case 3:
        draw_netplay_browser(m, theme);
        break;
    case 4:
        draw_mods_view(m, theme);
        break;
    case 5:
        assist_page(m, theme);
        break;
    case 6:
        credits_page(m, theme);
        break;
    case 7:
        draw_lobby(m, theme);
        break;
    case 8:
        draw_netplay_mode_view(m, theme);
        break;
    case 9:
        draw_sign_in_view(m, theme);
        break;
    default:
        // 10 and above are empty.
        break;
    }
}

}  // namespace

// Below 820 there is one column, whatever the panels; from 820 on, the save panel decides which of
// the two-column forms is used.
extern "C" int launcher_dashboard_layout(float window_width, int save_present)
{
    if (window_width < 820.0f)
        return kDashboardOneColumn;
    return save_present ? kDashboardTwoColumnsWithSave : kDashboardTwoColumns;
}

// Half the width left after the gap must hold the label, 150 for the control and three gaps. With
// 1000 available and a gap of 16, a column is 492 and needs label + 198, so labels up to 294 fit.
extern "C" int launcher_settings_two_columns(float avail_width, float gap, float label_width)
{
    return (avail_width - gap) * 0.5f >= label_width + 150.0f + 3.0f * gap;
}

// Systems other than psx always show the column. On psx player 1 must use source 2 and the chosen
// pad must be in the list, matched by a nonzero device id or else by GUID. A null list counts as
// no pads.
extern "C" int launcher_assist_pad_column(const LauncherModel* m, const LauncherPadEntry* pads, int pad_count)
{
    if (!m)
        return 0;
    if (!(m->profile && m->profile->system_id && std::strcmp(m->profile->system_id, "psx") == 0))
        return 1;
    if (m->settings.player_source[0] != 2)
        return 0;
    const uint32_t index = uint32_t(m->pad_device_index[0]);
    const char* guid = m->settings.pad_guid[0];
    // The length is bounded by the field, so a GUID that fills it without a terminator is still
    // compared within its limits. An empty one matches nothing, or two blank entries would count
    // as the same pad.
    const size_t guid_len = strnlen(guid, sizeof m->settings.pad_guid[0]);
    for (int i = 0; pads && i < pad_count; ++i) {
        if (index != 0 && pads[i].id == index)
            return 1;
        if (guid_len > 0 && strnlen(pads[i].guid, sizeof pads[i].guid) == guid_len &&
            std::memcmp(pads[i].guid, guid, guid_len) == 0)
            return 1;
    }
    return 0;
}

// Scancodes outside SDL's range, zero included, and keys SDL has no name for all read as unbound.
extern "C" void launcher_assist_key_label(int scancode, char* out, size_t size)
{
    if (!out || size == 0)
        return;
    const char* name = scancode > 0 && scancode < SDL_NUM_SCANCODES ? SDL_GetScancodeName(SDL_Scancode(scancode)) : "";
    std::snprintf(out, size, "%s", name && name[0] ? name : "(unbound)");
}

// Keeps 92 for the footer: its 1.5 line, 22.25 of space, the 46 high buttons and 22.25 below. 600
// available gives a body of 508; under 172 the floor of 80 applies and the footer is pushed down.
extern "C" float launcher_body_height(float avail_height) { return std::max(avail_height - 92.0f, 80.0f); }

// Expects to run between ImGui's NewFrame and Render. The window covers the main viewport and has
// no background of its own, so the backdrop shows through, and scrolling is left to the body
// child.
extern "C" void draw_ui(LauncherModel* m, const LauncherTheme* theme, float logical_width)
{
    if (!m || !theme)
        return;
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->Pos);
    ImGui::SetNextWindowSize(vp->Size);
    draw_crt_background(vp->Pos.x, vp->Pos.y, vp->Size.x, vp->Size.y, theme);
    ImGui::SetNextWindowBgAlpha(0.0f);
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings |
                                   ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoScrollbar |
                                   ImGuiWindowFlags_NoScrollWithMouse;
    if (ImGui::Begin("##launcher", nullptr, flags)) {
        // Must come first: a view changed later in the frame would pair one page's header with
        // another's body.
        watch_lobby(m);
        header(m, theme);
        ImGui::Dummy(ImVec2(0.0f, 8.0f));
        rule(theme);
        ImGui::Dummy(ImVec2(0.0f, 12.0f));
        ImGui::BeginChild("body", ImVec2(0.0f, launcher_body_height(ImGui::GetContentRegionAvail().y)), false,
                          ImGuiWindowFlags_NoBackground);
        body(m, theme, logical_width);
        ImGui::EndChild();
        draw_footer(m, theme);
        // Dialogs stay hidden while a launch commit is active, so the player cannot change the
        // model through them in the meantime.
        if (!(s_launch_commit && s_launch_commit->active))
            launcher_draw_dialogs(m);
    }
    // ImGui requires End even when Begin returned false, so it stands outside the condition.
    ImGui::End();
}
