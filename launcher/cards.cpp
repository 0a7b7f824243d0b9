// Small pieces the dashboard panels and settings cards share: the tracked eyebrow title, the
// left-eliding text fitter and the list of input sources a player can choose.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "input/runtime_ui.h"
#include "launcher/dashboard.h"
#include "launcher/launcher_binds.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_ui.h"

namespace {

// Builds the choices of an input source and turns a click on one into model state.
// draw_source_selectables draws the fixed rows, asks launcher_source_gamepads for a fresh list on
// each call, and passes the chosen row to launcher_model_set_source; under the PlayStation, SNES
// and N64 profiles a binding refresh follows. The gamepad list merges remembered pads with
// connected host pads by GUID, except under the NES profile, where each host pad keeps its own
// row. The text helpers measure with the current ImGui font, so they need a running frame.
const char kEllipsis[] = "\u2026";

bool is_psx(const LauncherModel* m) { return m->profile && m->profile->system_id && !std::strcmp(m->profile->system_id, "psx"); }
bool is_profile(const LauncherModel* m, const char* id)
{
    return m->profile && m->profile->system_id && !std::strcmp(m->profile->system_id, id);
}

// One byte more than the pad record's fields, which a driver may fill to the last byte.
struct Source {
    char guid[41];
    char name[65];
    // Holds the host pad's id once a connected pad matches; until then it is zero or the index
    // remembered for the player.
    int32_t index;
    bool connected;
};

// Keeps the merged list free of repeated GUIDs; with n at 0 nothing is read and the answer is
// false.
bool listed(const Source* list, int n, const char* guid)
{
    for (int i = 0; i < n; ++i)
        if (!std::strcmp(list[i].guid, guid))
            return true;
    return false;
}

// Only visible players count, and only while their source is 2 (gamepad), so a GUID still stored
// for a hidden or keyboard player does not grey out the pad.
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
    // The accent bar runs from 12 to 90 percent of the line height: at 20 pixels it spans 2.4 to
    // 18.
    dl->AddRectFilled(ImVec2(p.x, p.y + 0.12f * h), ImVec2(p.x + 3.0f, p.y + 0.9f * h), c, 1.5f);
    ImFont* font = ImGui::GetFont();
    const float size = ImGui::GetFontSize();
    float x = p.x + 10.0f;
    // ImGui has no letter spacing here, so each byte is drawn and measured as a string of its own
    // with 2.2 pixels added; this suits ASCII titles.
    for (const char* q = s; *q; ++q) {
        const char glyph[2] = {*q, '\0'};
        dl->AddText(font, size, ImVec2(x, p.y), c, glyph, glyph + 1);
        x += ImGui::CalcTextSize(glyph).x + 2.2f;
    }
    // Drawing through the draw list does not move the layout cursor, so an empty item of the same
    // size reserves the space.
    ImGui::Dummy(ImVec2(x - p.x, h));
}

// Drops characters from the front until the ellipsis plus the remaining tail fits, so the first
// hit is the longest tail. The result is written to the caller's buffer and null text counts as
// empty.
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
        // Continuation bytes have the form 10xxxxxx: in C3 A9 the second byte gives A9 & C0 = 80,
        // so no cut is made there.
        if ((static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80)
            continue;
        std::snprintf(buf, sizeof buf, "%s%s", kEllipsis, s + cut);
        if (ImGui::CalcTextSize(buf).x <= width) {
            std::snprintf(out, out_size, "%s", buf);
            return out;
        }
    }
    // Reached when no tail fits or the text has fewer than two bytes; the ellipsis is returned
    // even if it is wider than the limit.
    std::snprintf(out, out_size, "%s", kEllipsis);
    return out;
}

std::string launcher_elide_left(const char* text, float max_width)
{
    char out[320];
    // The floor of 50 pixels keeps a zero or negative width, as in a squeezed panel, from reducing
    // every text to the ellipsis.
    return elide_left(text, std::max(max_width, 50.0f), out, sizeof out);
}

std::vector<LauncherSourceItem> launcher_source_gamepads(const LauncherModel* m, int player,
                                                         const LauncherPadEntry* host, int host_count)
{
    std::vector<LauncherSourceItem> out;
    if (!m || player < 0 || player >= LAUNCHER_MAX_PLAYERS)
        return out;
    const RecompLauncherCSettings& s = m->settings;
    const int src = s.player_source[player];
    // Host GUIDs may fill their array without a terminator, so the comparison is bounded by the
    // field size; entries with an empty GUID never match.
    auto find_host = [&](const char* guid) -> const LauncherPadEntry* {
        for (int i = 0; host && i < host_count; ++i)
            if (host[i].guid[0] && !std::strncmp(host[i].guid, guid, sizeof host[i].guid))
                return &host[i];
        return nullptr;
    };
    if (is_profile(m, "nes")) {
        for (int i = 0; host && i < host_count; ++i) {
            const LauncherPadEntry& pad = host[i];
            // A stored index wins over the GUID, which tells two pads with the same GUID apart: a
            // stored 3 selects pad id 2, and 0 means no index, so the GUID decides.
            const bool sel = src == 2 && (s.pad_index_plus1[player] > 0 ? s.pad_index_plus1[player] - 1 == int(pad.id)
                                                                         : !std::strncmp(s.pad_guid[player], pad.guid,
                                                                                         sizeof pad.guid));
            const std::string name(pad.name, strnlen(pad.name, sizeof pad.name));
            out.push_back({name, name, std::string(pad.guid, strnlen(pad.guid, sizeof pad.guid)), int32_t(pad.id), true,
                           false, sel});
        }
        return out;
    }
    // The passes below share these 32 slots, so each one checks n before it appends.
    Source list[32];
    int n = 0;
    if (is_psx(m)) {
        const int known = launcher_binds_psx_known_count();
        for (int i = 0; i < known && n < 32; ++i) {
            Source e{};
            if (!launcher_binds_psx_known_at(i, e.guid, sizeof e.guid, e.name, sizeof e.name) || !e.guid[0] ||
                listed(list, n, e.guid))
                continue;
            if (const LauncherPadEntry* hp = find_host(e.guid)) {
                e.connected = true;
                e.index = int32_t(hp->id);
                // A name the player gave is kept, and the generic "Gamepad" from the host does not
                // replace a stored name.
                if (!launcher_binds_psx_name_is_custom(e.guid) && hp->name[0] && std::strcmp(hp->name, "Gamepad"))
                    std::snprintf(e.name, sizeof e.name, "%s", hp->name);
            }
            list[n++] = e;
        }
        const char* mine = s.pad_guid[player];
        // The player's current pad is added even when it is neither known nor plugged in, so the
        // selection stays visible.
        if (src == 2 && mine[0] && !listed(list, n, mine) && n < 32) {
            Source e{};
            std::snprintf(e.guid, sizeof e.guid, "%s", mine);
            std::snprintf(e.name, sizeof e.name, "%s", m->pad_names[player]);
            e.index = m->pad_device_index[player];
            if (const LauncherPadEntry* hp = find_host(mine)) {
                e.connected = true;
                e.index = int32_t(hp->id);
            }
            list[n++] = e;
        }
    }
    for (int i = 0; host && i < host_count && n < 32; ++i) {
        const LauncherPadEntry& pad = host[i];
        Source e{};
        std::snprintf(e.guid, sizeof e.guid, "%.*s", int(sizeof pad.guid), pad.guid);
        std::snprintf(e.name, sizeof e.name, "%.*s", int(sizeof pad.name), pad.name);
        // Pads merged above are skipped here, and connected pads that share a GUID collapse into
        // one row.
        if (!e.guid[0] || listed(list, n, e.guid))
            continue;
        e.index = int32_t(pad.id);
        e.connected = true;
        list[n++] = e;
    }
    for (int i = 0; i < n; ++i) {
        const Source& e = list[i];
        const char* name = e.name[0] && std::strcmp(e.name, "Gamepad") ? e.name : "Controller";
        std::string label = name;
        // Only the label gets the suffix; the plain name travels beside it, since that is what
        // gets stored when the row is picked.
        if (!e.connected)
            label += std::string(" ") + launcher_i18n_text("(disconnected)");
        out.push_back({label, name, e.guid, e.index, e.connected, used_by_other(m, player, e.guid),
                       src == 2 && !std::strcmp(s.pad_guid[player], e.guid)});
    }
    return out;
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
    // Only the first player can be offered the mouse, which splits the keyboard choice into two
    // rows told apart by mouse_enabled.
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

    // The list is a snapshot of at most 8 host pads, so a click inside the loop changes the model
    // but not the rows being walked.
    const std::vector<LauncherSourceItem> pads = launcher_source_gamepads(m, player, g_pads, std::min(g_pad_count, 8));
    for (size_t i = 0; i < pads.size(); ++i) {
        const LauncherSourceItem& e = pads[i];
        // Two pads can carry the same label, so the row index makes their ImGui IDs distinct.
        ImGui::PushID(static_cast<int>(i));
        ImGui::BeginDisabled(e.disabled);
        if (ImGui::Selectable(e.label.c_str(), e.selected)) {
            launcher_model_set_source(m, player, 2, e.index, e.name.c_str(), e.guid.c_str());
            if (psx) {
                // The pad's profile is applied before the refresh. This call takes the zero-based
                // player, the SNES one below player + 1.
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
        ImGui::PopID();
    }
    const int items = static_cast<int>(pads.size());
    if (items == 0) {
        ImGui::BeginDisabled();
        ImGui::Selectable(launcher_i18n_text("(no gamepad connected)"), false);
        ImGui::EndDisabled();
    }
}
