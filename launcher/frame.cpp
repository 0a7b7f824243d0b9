// The frame of the launcher: one borderless window over the backdrop with the header, the rule, the
// body of the current view, the footer band and, last, the modal dialogs.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "input/runtime_ui.h"
#include "launcher/imgui_compat.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_ui.h"
#include "launcher/mod_prepare.h"
#include "launcher/netplay_ui.h"

extern LauncherTexture g_brand, g_wordmark;

uint8_t g_settings_two_col = 0;
uint8_t g_game_fill_h = 0;
uint8_t g_save_fill_h = 0;
float g_game_visible_h = 0.0f;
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
    } else if (!in_lobby && m->view == 7) {
        m->netplay_launch_room = 0;
        m->lobby_settings_open = 0;
        m->lobby_mods_open = 0;
        g_lobby_settings_synced = 0;
        launcher_model_set_view(m, 3);
        m->lobby_refresh_pending = 0;
    }
}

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
        entries[n++] = {"Settings", 1};
        if (m->mod_provider)
            entries[n++] = {"Mods", 4};
        float x = x_right - (float(n) * 110.0f + float(n - 1) * 6.0f);
        for (int i = 0; i < n; ++i, x += 116.0f) {
            ImGui::SetCursorPos(ImVec2(x, y));
            if (ImGui::Button(launcher_i18n_text(entries[i].label), ImVec2(110.0f, 34.0f)))
                launcher_model_set_view(m, entries[i].view);
        }
        return;
    }
    if (m->view == 7) {
        const char* text = launcher_i18n_text("LOBBY");
        char mods[192];
        if (m->mod_provider) {
            launcher_mod_match_status(m->mod_provider, mods, sizeof mods);
            text = mods;
        }
        const ImVec2 size = ImGui::CalcTextSize(text);
        ImGui::SetCursorPos(ImVec2(x_right - size.x, y + (34.0f - size.y) * 0.5f));
        ImGui::TextColored(colour(g_th, 10), "%s", text);
        return;
    }
    ImGui::SetCursorPos(ImVec2(x_right - 110.0f, y));
    if (ImGui::Button(launcher_i18n_text("< Back"), ImVec2(110.0f, 34.0f)))
        launcher_model_set_view(m, (m->view == 3 || m->view == 9) ? 8 : 0);
}

void header(LauncherModel* m, const LauncherTheme* theme)
{
    const float y0 = ImGui::GetCursorPosY();
    const float x_start = ImGui::GetCursorPosX();
    const float line = ImGui::GetTextLineHeight();
    const float h = line + 1.55f * line + ImGui::GetStyle().ItemSpacing.y;
    float title_x = x_start;
    if (g_brand.id != 0 && g_brand.width >= 1) {
        ImVec2 box(44.0f, 33.0f);
        if (m->profile && m->profile->brand_image && m->profile->brand_image[0] && g_brand.height >= 1)
            box = ImVec2(std::min(float(g_brand.width) * 32.0f / float(g_brand.height), 130.0f), 32.0f);
        if (g_brand.height >= 1) {
            const float s = std::min(box.x / float(g_brand.width), box.y / float(g_brand.height));
            const ImVec2 img(float(g_brand.width) * s, float(g_brand.height) * s);
            ImGui::SetCursorPos(ImVec2(x_start, y0 + (h - img.y) * 0.5f));
            ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(g_brand.id)), img);
            title_x = x_start + img.x + 12.0f;
        } else {
            ImGui::SetCursorPos(ImVec2(x_start, y0));
            ImGui::Dummy(box);
            title_x = x_start + box.x + 12.0f;
        }
    }
    // The title and its second line stop short of the header's buttons.
    const float clip_right = ImGui::GetWindowContentRegionMax().x - (m->view == 0 ? 240.0f : 130.0f);
    ImGui::SetCursorPos(ImVec2(title_x, y0));
    ImGui::BeginGroup();
    ImGui::PushClipRect(ImGui::GetWindowPos(),
                        ImVec2(ImGui::GetWindowPos().x + std::max(clip_right, title_x + 1.0f),
                               ImGui::GetWindowPos().y + ImGui::GetWindowHeight()),
                        true);
    ImGui::SetWindowFontScale(1.55f);
    ImGui::TextUnformatted(m->title ? m->title : "(null)");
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
    const ImVec2 after = ImGui::GetCursorPos();
    header_buttons(m, y0);
    ImGui::SetCursorPos(after);
}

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

const LauncherPanel* present(const LauncherModel* m, const char* const* list, const char* id)
{
    return launcher_panel_present(m, list, id) ? launcher_panel_find(id) : nullptr;
}

void draw_panel(const LauncherPanel* p, LauncherModel* m, const LauncherTheme* theme)
{
    if (p && p->draw)
        p->draw(m, theme);
}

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
    if (layout == kDashboardTwoColumnsWithSave) {
        g_game_fill_h = 0;
        launcher_imgui::begin_child_grow("dash_l", 400.0f, none);
        draw_panel(game, m, theme);
        launcher_imgui::end_child_grow("dash_l");
        if (!ctrl)
            return;
        ImGui::SameLine(0.0f, gap);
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
        ImGui::BeginChild("dash_ctrl", ImVec2(0.0f, std::max(avail - 300.0f - gap, 100.0f)), false, none);
        draw_panel(ctrl, m, theme);
        ImGui::EndChild();
        for (const LauncherPanel* p : {tpak, ident, save}) {
            if (!p)
                continue;
            ImGui::Dummy(ImVec2(0.0f, gap));
            g_save_fill_h = p == save;
            draw_panel(p, m, theme);
            g_save_fill_h = 0;
        }
        ImGui::EndChild();
        return;
    }
    g_game_fill_h = 1;
    ImGui::BeginChild("dash_l", ImVec2(400.0f, 0.0f), false, none);
    draw_panel(game, m, theme);
    ImGui::EndChild();
    g_game_fill_h = 0;
    if (!ctrl)
        return;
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

void settings_view(LauncherModel* m, const LauncherTheme* theme)
{
    const float gap = panel_gap(theme);
    const float avail = ImGui::GetContentRegionAvail().x;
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
        if (two && !video_card_grows(m)) {
            ImGui::BeginChild("set_l", ImVec2(c, 240.0f), false, none);
            draw_panel(video, m, theme);
            ImGui::EndChild();
        } else {
            launcher_imgui::begin_child_grow("set_l", c, none);
            draw_panel(video, m, theme);
            launcher_imgui::end_child_grow("set_l");
        }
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
    if (audio_drawn && further)
        ImGui::SetCursorPos(ImVec2(left_top.x, std::max(left_bottom, right_bottom) + gap));
    if (hotkeys && !hotkeys_drawn)
        draw_panel(hotkeys, m, theme);
}

void controller_page(LauncherModel* m, const LauncherTheme* theme)
{
    const char* const* list = m->profile ? m->profile->panels_controller : nullptr;
    draw_panel(present(m, list, "controller_config"), m, theme);
}

// The game supplies no assist description or credits through its records yet, so these pages show
// their fixed texts.
void assist_page(const LauncherTheme* theme)
{
    ImGui::BeginChild("assist_tools_page", ImVec2(0.0f, 0.0f), false, ImGuiWindowFlags_NoBackground);
    eyebrow_tracked(launcher_i18n_text("ASSIST TOOLS / CHEATS"), theme);
    ImGui::Dummy(ImVec2(0.0f, 6.0f));
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextColored(colour(theme, 12), "%s",
                       "This optional host mode enables game-specific convenience features. The game window should "
                       "disclose when it is active.");
    ImGui::PopTextWrapPos();
    ImGui::EndChild();
}

void credits_page(const LauncherTheme* theme)
{
    ImGui::BeginChild("credits_page", ImVec2(0.0f, 0.0f), false, ImGuiWindowFlags_NoBackground);
    eyebrow_tracked(launcher_i18n_text("CREDITS"), theme);
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextColored(colour(theme, 11), "%s", "Credits have not been supplied for this title.");
    ImGui::PopTextWrapPos();
    ImGui::EndChild();
}

// Until the mods view lands its status line stands alone: a refused commit is told here.
void mods_page(const LauncherModel* m, const LauncherTheme* theme)
{
    if (!m->mod_status[0])
        return;
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextColored(colour(theme, 14), "%s", m->mod_status);
    ImGui::PopTextWrapPos();
}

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
    case 4:
        mods_page(m, theme);
        break;
    case 5:
        assist_page(theme);
        break;
    case 6:
        credits_page(theme);
        break;
    default:
        // The netplay views and the lobby room come with the netplay screens; 10 and above are empty.
        break;
    }
}

}  // namespace

extern "C" int launcher_dashboard_layout(float window_width, int save_present)
{
    if (window_width < 820.0f)
        return kDashboardOneColumn;
    return save_present ? kDashboardTwoColumnsWithSave : kDashboardTwoColumns;
}

extern "C" int launcher_settings_two_columns(float avail_width, float gap, float label_width)
{
    return (avail_width - gap) * 0.5f >= label_width + 150.0f + 3.0f * gap;
}

extern "C" float launcher_body_height(float avail_height) { return std::max(avail_height - 92.0f, 80.0f); }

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
        if (!(s_launch_commit && s_launch_commit->active))
            launcher_draw_dialogs(m);
    }
    ImGui::End();
}
