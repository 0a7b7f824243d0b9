// Small pieces the dashboard panels and settings cards share: the tracked eyebrow title, the
// left-eliding text fitter and the list of input sources a player can choose.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "input/runtime_ui.h"
#include "launcher/dashboard.h"
#include "launcher/launcher_binds.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_ui.h"

namespace {

const char kEllipsis[] = "\u2026";

bool is_psx(const LauncherModel* m) { return m->profile && m->profile->system_id && !std::strcmp(m->profile->system_id, "psx"); }
bool is_profile(const LauncherModel* m, const char* id)
{
    return m->profile && m->profile->system_id && !std::strcmp(m->profile->system_id, id);
}

struct Source {
    char guid[40];
    char name[64];
    int32_t index;
    bool connected;
};

const LauncherPadEntry* host_pad(const char* guid)
{
    for (int i = 0; i < g_pad_count && i < 8; ++i)
        if (g_pads[i].guid[0] && !std::strcmp(g_pads[i].guid, guid))
            return &g_pads[i];
    return nullptr;
}

bool listed(const Source* list, int n, const char* guid)
{
    for (int i = 0; i < n; ++i)
        if (!std::strcmp(list[i].guid, guid))
            return true;
    return false;
}

bool used_by_other(const LauncherModel* m, int player, const char* guid)
{
    const int visible = launcher_model_visible_player_count(m);
    for (int p = 0; p < visible && p < LAUNCHER_MAX_PLAYERS; ++p)
        if (p != player && m->settings.player_source[p] == 2 && !std::strcmp(m->settings.pad_guid[p], guid))
            return true;
    return false;
}

}  // namespace

extern "C" void eyebrow_tracked(const char* text, const LauncherTheme* theme)
{
    const char* s = text ? text : "";
    const float h = ImGui::GetTextLineHeight();
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const LauncherThemeColor& tc = theme->highlight;
    const ImU32 c = ImGui::GetColorU32(ImVec4(tc.r, tc.g, tc.b, tc.a));
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(ImVec2(p.x, p.y + 0.12f * h), ImVec2(p.x + 3.0f, p.y + 0.9f * h), c, 1.5f);
    ImFont* font = ImGui::GetFont();
    const float size = ImGui::GetFontSize();
    float x = p.x + 10.0f;
    for (const char* q = s; *q; ++q) {
        const char glyph[2] = {*q, '\0'};
        dl->AddText(font, size, ImVec2(x, p.y), c, glyph, glyph + 1);
        x += ImGui::CalcTextSize(glyph).x + 2.2f;
    }
    ImGui::Dummy(ImVec2(x - p.x, h));
}

char* elide_left(const char* text, float width, char* out, size_t out_size)
{
    if (!out || out_size == 0)
        return out;
    const char* s = text ? text : "";
    if (ImGui::CalcTextSize(s).x <= width) {
        std::snprintf(out, out_size, "%s", s);
        return out;
    }
    const size_t len = std::strlen(s);
    char buf[320];
    // Whole characters only: a cut inside a UTF-8 sequence would leave a broken glyph.
    for (size_t cut = 1; len >= 2 && cut < len; ++cut) {
        if ((static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80)
            continue;
        std::snprintf(buf, sizeof buf, "%s%s", kEllipsis, s + cut);
        if (ImGui::CalcTextSize(buf).x <= width) {
            std::snprintf(out, out_size, "%s", buf);
            return out;
        }
    }
    std::snprintf(out, out_size, "%s", kEllipsis);
    return out;
}

std::string launcher_elide_left(const char* text, float max_width)
{
    char out[320];
    return elide_left(text, std::max(max_width, 50.0f), out, sizeof out);
}

void draw_source_selectables(LauncherModel* m, int player)
{
    if (!m || player < 0 || player >= LAUNCHER_MAX_PLAYERS)
        return;
    const RecompLauncherCSettings& s = m->settings;
    const int src = s.player_source[player];
    const bool psx = is_psx(m);
    if (ImGui::Selectable(launcher_i18n_text("None"), src == 0)) {
        launcher_model_set_source(m, player, 0, 0, nullptr, nullptr);
        if (psx)
            launcher_binds_refresh(m);
    }
    if (player == 0 && m->mouse_offered) {
        if (ImGui::Selectable(launcher_i18n_text("Keyboard + Mouse"), src == 1 && s.mouse_enabled))
            launcher_model_set_mouse_source(m, 1);
        if (ImGui::Selectable(launcher_i18n_text("Keyboard"), src == 1 && !s.mouse_enabled))
            launcher_model_set_mouse_source(m, 0);
    } else if (ImGui::Selectable(launcher_i18n_text("Keyboard"), src == 1)) {
        launcher_model_set_source(m, player, 1, 0, nullptr, nullptr);
        if (psx)
            launcher_binds_refresh(m);
    }

    int items = 0;
    if (is_profile(m, "nes")) {
        for (int i = 0; i < g_pad_count && i < 8; ++i) {
            const LauncherPadEntry& pad = g_pads[i];
            ImGui::PushID(i);
            const bool sel = src == 2 && (s.pad_index_plus1[player] > 0
                                              ? s.pad_index_plus1[player] - 1 == int(pad.id)
                                              : !std::strcmp(s.pad_guid[player], pad.guid));
            if (ImGui::Selectable(pad.name, sel))
                launcher_model_set_source(m, player, 2, int(pad.id), pad.name, pad.guid);
            ImGui::PopID();
            ++items;
        }
    } else {
        Source list[32];
        int n = 0;
        if (psx) {
            const int known = launcher_binds_psx_known_count();
            for (int i = 0; i < known && n < 32; ++i) {
                Source e{};
                if (!launcher_binds_psx_known_at(i, e.guid, sizeof e.guid, e.name, sizeof e.name) || !e.guid[0] ||
                    listed(list, n, e.guid))
                    continue;
                if (const LauncherPadEntry* hp = host_pad(e.guid)) {
                    e.connected = true;
                    e.index = int32_t(hp->id);
                    if (!launcher_binds_psx_name_is_custom(e.guid) && hp->name[0] && std::strcmp(hp->name, "Gamepad"))
                        std::snprintf(e.name, sizeof e.name, "%s", hp->name);
                }
                list[n++] = e;
            }
            const char* mine = s.pad_guid[player];
            if (src == 2 && mine[0] && !listed(list, n, mine) && n < 32) {
                Source e{};
                std::snprintf(e.guid, sizeof e.guid, "%s", mine);
                std::snprintf(e.name, sizeof e.name, "%s", m->pad_names[player]);
                e.index = m->pad_device_index[player];
                if (const LauncherPadEntry* hp = host_pad(mine)) {
                    e.connected = true;
                    e.index = int32_t(hp->id);
                }
                list[n++] = e;
            }
        }
        for (int i = 0; i < g_pad_count && i < 8 && n < 32; ++i) {
            const LauncherPadEntry& pad = g_pads[i];
            if (!pad.guid[0] || listed(list, n, pad.guid))
                continue;
            Source e{};
            std::snprintf(e.guid, sizeof e.guid, "%s", pad.guid);
            std::snprintf(e.name, sizeof e.name, "%s", pad.name);
            e.index = int32_t(pad.id);
            e.connected = true;
            list[n++] = e;
        }
        for (int i = 0; i < n; ++i) {
            const Source& e = list[i];
            const char* name = e.name[0] && std::strcmp(e.name, "Gamepad") ? e.name : "Controller";
            char label[160];
            if (e.connected)
                std::snprintf(label, sizeof label, "%s##%s", name, e.guid);
            else
                std::snprintf(label, sizeof label, "%s %s##%s", name, launcher_i18n_text("(disconnected)"), e.guid);
            const bool sel = src == 2 && !std::strcmp(s.pad_guid[player], e.guid);
            const bool disabled = used_by_other(m, player, e.guid);
            ImGui::BeginDisabled(disabled);
            if (ImGui::Selectable(label, sel)) {
                launcher_model_set_source(m, player, 2, e.index, name, e.guid);
                if (psx) {
                    launcher_binds_apply_psx_pad_profile(m, player);
                    launcher_binds_refresh(m);
                } else if (is_profile(m, "snes")) {
                    launcher_binds_apply_snes_pad_profile(m, player + 1);
                    launcher_binds_refresh(m);
                } else if (is_profile(m, "n64")) {
                    launcher_binds_refresh(m);
                }
            }
            ImGui::EndDisabled();
            ++items;
        }
    }
    if (items == 0) {
        ImGui::BeginDisabled();
        ImGui::Selectable(launcher_i18n_text("(no gamepad connected)"), false);
        ImGui::EndDisabled();
    }
}
