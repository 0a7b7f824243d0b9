// The lobby room's settings dialog: how other players reach the room (the LAN address and port with
// the public address and port-forwarding help, or the lobby server and relay of an online room) and
// the match settings. The host edits the match settings and every edit goes to the netplay side at
// once; guests see the host's values, read again every frame.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "input/runtime_ui.h"
#include "launcher/imgui_compat.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_ui.h"
#include "launcher/netplay_ui.h"

namespace {

constexpr const char kDefaultPort[] = "7777";

ImVec4 colour(const LauncherTheme* t, int index)
{
    // The theme is read as an array of colours that begins at bg, so an index is a position in
    // LauncherTheme: 0 is bg itself. Moving or inserting a colour there shifts what 10 and 12 mean
    // in this dialog.
    const LauncherThemeColor& c = (&t->bg)[index];
    return ImVec4(c.r, c.g, c.b, c.a);
}

// The table counts only while netplay_available is exactly 1, otherwise the result is null. That
// is why the functions below test t before they look at its callbacks.
const RecompLauncherCNetplayCallbacks* table_of(const LauncherModel* m)
{
    return m->netplay_available == 1 ? m->netplay : nullptr;
}

void muted(const LauncherTheme* th, const char* text)
{
    ImGui::TextColored(colour(th, 12), "%s", launcher_i18n_text(text));
}

// Tooltips of this dialog wait for the normal hover delay and wrap at 360 pixels.
void help_tooltip(const char* text)
{
    // The hover test looks at the item submitted last, so a call has to follow its widget
    // directly.
    if (!launcher_imgui::item_hovered_for())
        return;
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(360.0f);
    ImGui::TextUnformatted(launcher_i18n_text(text));
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
}

const char kForwardingHelp[] =
    "Direct IP over the internet needs UDP port forwarding on your router.\n\n1. On your router, forward the Port "
    "shown above (UDP) from the Public IP Address to this PC's LAN IP Address.\n2. Remote friends Join Direct with "
    "your Public IP and that Port.\n3. Players on your local network can keep using the LAN IP Address.\n\nRouter "
    "menus differ (Port Forwarding, Virtual Server, or NAT). Leave the lobby open while they connect.";

const char kManualDelayHelp[] =
    "Off (default): at match start the host sets input delay from the highest peer latency in the lobby.\n\nOn: use "
    "the frame value to the right for every player.";

const char kManualPredictionHelp[] =
    "Rollback invent runway P. Off (default): host sets P from peer RTT at match start. On: use the frame value to "
    "the right.\n\nLocked when Disable Rollback is on (delay-sync).";

const char kDelayHelp[] =
    "Committed input delay D (send lead / buffer).\n\nWith rollback (Disable Rollback off), auto D from max peer RTT "
    "(\u00a759/\u00a760 WAN-aware):\n  0\u201350 ms \u2192 4, 50\u201380 \u2192 5, 80\u2013120 \u2192 7,\n  "
    "120\u2013160 \u2192 8, 160\u2013200 \u2192 9, 200+ \u2192 10.\nForced TURN floors at 6 (lobby RTT "
    "underestimates the relay path).\n\nWith delay-sync (Disable Rollback on), auto D covers one-way RTT at 60 Hz "
    "plus a 3-frame jitter pad:\n  D = ceil(RTT_ms / 33.3) + 3  (min 3, max 20)\n\nToo low stalls when packets "
    "arrive late. Too high adds input lag for everyone.";

// By the formula in this text a delay of 5 gives P = 9, and a delay of 20 gives 24, cut to 16.
// That 16 is also the upper limit in lobby_clamp_prediction.
const char kPredictionHelp[] =
    "How far ahead of the remote tip a peer may invent hold-last inputs before stalling (phase_lock).\n\nTip: "
    "prediction should be 4 + delay.\n\nAuto (checkbox off): P = 4 + D (clamped 6..16).\nManual: keep the same "
    "relationship unless you are deliberately tuning.\n\nOutside this window the fast peer freezes until the buffer "
    "refills; sustained freezes raise delay.";

const char kMultitapHelp[] =
    "Host-enforced analog sticks on multitap tap seats for this match (match_caps.multitap_analog). Off = faithful "
    "digital taps. Peers apply the host setting at launch.";

void room_lan(LauncherModel* m, const LauncherTheme* th)
{
    char address[65];
    char port[65];
    lobby_endpoint_split(m->lan_endpoint, address, sizeof address, port, sizeof port);
    // Has to run before the public address field is drawn, because it fills m->public_ip. Only the
    // first call asks the table.
    lobby_query_public_ip(m);

    const float avail = ImGui::GetContentRegionAvail().x;
    const float x0 = ImGui::GetCursorPosX();
    muted(th, "LAN IP Address");
    // The widths add up to the row: with 488 pixels available the address takes 384, the gap 8 and
    // the port 96. This label starts at 488 - 96 = 392, right above the port field.
    ImGui::SameLine(x0 + avail - 96.0f);
    muted(th, "Port");
    ImGui::SetNextItemWidth(avail - 104.0f);
    np_copyable_readonly_input("##lobby_ip", address, sizeof address, th);
    ImGui::SameLine(0.0f, 8.0f);
    ImGui::SetNextItemWidth(96.0f);
    np_copyable_readonly_input("##lobby_port", port, sizeof port, th);

    ImGui::Spacing();
    muted(th, "Public IP Address");
    const float square = ImGui::GetFrameHeight();
    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x - square - 8.0f);
    np_copyable_readonly_input("##lobby_public_ip", m->public_ip, sizeof m->public_ip, th);
    ImGui::SameLine(0.0f, 8.0f);
    ImGui::Button("?##public_ip_help", ImVec2(square, square));
    help_tooltip(kForwardingHelp);
}

void room_online(LauncherModel* m, const LauncherTheme* th, const RecompLauncherCNetplayCallbacks* t)
{
    char server[256];
    lobby_server_text(m, t, server, sizeof server);
    muted(th, "Lobby Server");
    ImGui::SetNextItemWidth(-1.0f);
    np_copyable_readonly_input("##lobby_server", server, sizeof server, th);

    if (!t || !t->relay_status)
        return;
    const int answer = t->relay_status(t->ctx, m->relay_status_text, sizeof m->relay_status_text);
    // The callback writes straight into the model's buffer, so it is terminated here in case the
    // answer fills the whole array.
    m->relay_status_text[sizeof m->relay_status_text - 1] = '\0';
    if (answer && m->relay_status_text[0]) {
        ImGui::Spacing();
        muted(th, "Match Relay");
        ImGui::PushTextWrapPos(0.0f);
        ImGui::TextUnformatted(m->relay_status_text);
        ImGui::PopTextWrapPos();
    }
}

void connection_type_combo(const RecompLauncherCNetplayCallbacks* t, bool host)
{
    if (!t || !t->connection_type_count || !t->connection_type_get || !t->connection_type_current)
        return;
    const int count = t->connection_type_count(t->ctx);
    if (count <= 0)
        return;
    const int current = t->connection_type_current(t->ctx);
    const char* preview = nullptr;
    // The preview name must be known before the combo is opened, so the list is walked twice. This
    // pass stops at the match, so no further connection_type_get call comes between getting the
    // name and showing it.
    for (int i = 0; i < count && i < 64 && !preview; ++i) {
        int id = 0;
        const char* name = t->connection_type_get(t->ctx, i, &id);
        if (name && name[0] && id == current)
            preview = name;
    }
    if (!ImGui::BeginCombo(launcher_i18n_text("Connection type"),
                           preview ? preview : launcher_i18n_text("Unsupported connection type")))
        return;
    for (int i = 0; i < count && i < 64; ++i) {
        int id = 0;
        const char* name = t->connection_type_get(t->ctx, i, &id);
        if (!name || !name[0])
            continue;
        // The index keeps two types with the same name apart as separate widgets.
        ImGui::PushID(i);
        // The host test is repeated although match_settings disables the combo for guests, because
        // keyboard activation can still reach a disabled item.
        if (ImGui::Selectable(name, id == current) && host && t->connection_type_set)
            t->connection_type_set(t->ctx, id);
        ImGui::PopID();
    }
    ImGui::EndCombo();
}

// One frames row: the manual switch with its help, then the value, editable only when manual.
struct FramesRow {
    // match_settings fills this struct by position, so the field order is part of its two brace
    // lists.
    const char* title;
    const char* manual_id;
    const char* manual_help;
    const char* input_id;
    const char* help_id;
    const char* help;
    uint8_t* manual;
    int32_t* value;
    int (*clamp)(int);
    int (*send)(void*, int);
    bool enabled;  // the row takes edits (keyboard activation reaches disabled items in this ImGui)
};

void frames_row(const LauncherTheme* th, const RecompLauncherCNetplayCallbacks* t, const FramesRow& row)
{
    ImGui::TextUnformatted(launcher_i18n_text(row.title));
    ImGui::SameLine();
    muted(th, "(frames)");
    bool manual = *row.manual != 0;
    // The checkbox works on a copy. If the row takes no edits, a toggle is dropped with the copy
    // and the next frame shows the model's value again.
    if (ImGui::Checkbox(row.manual_id, &manual) && row.enabled)
        *row.manual = manual ? 1 : 0;
    help_tooltip(row.manual_help);
    ImGui::SameLine();
    ImGui::BeginDisabled(!*row.manual);
    ImGui::SetNextItemWidth(140.0f);
    int value = *row.value;
    const bool changed = ImGui::InputInt(row.input_id, &value, 1);
    // Takes a change seen in this frame as well as leaving the field after an edit. The value is
    // clamped before it is stored and sent, so the model and the netplay side get the same number:
    // a delay of 25 becomes 20 in both.
    if (row.enabled && *row.manual && (changed || ImGui::IsItemDeactivatedAfterEdit())) {
        *row.value = row.clamp(value);
        if (t && row.send)
            row.send(t->ctx, *row.value);
    }
    ImGui::EndDisabled();
    ImGui::SameLine();
    const float square = ImGui::GetFrameHeight();
    ImGui::Button(row.help_id, ImVec2(square, square));
    help_tooltip(row.help);
}

void match_settings(LauncherModel* m, const LauncherTheme* th, const RecompLauncherCNetplayCallbacks* t, bool host)
{
    ImGui::Dummy(ImVec2(0.0f, 14.0f));
    ImGui::TextColored(colour(th, 10), "%s", launcher_i18n_text("MATCH SETTINGS"));
    if (!host) {
        ImGui::SameLine(0.0f, 0.0f);
        muted(th, " (set by the host)");
    }
    // Guests read the values every frame to follow the host. The host reads them once while the
    // flag is clear; after that the model holds the host's own edits, which frames_row sends out.
    if (!host || !g_lobby_settings_synced) {
        lobby_settings_sync(m, t);
        if (host)
            g_lobby_settings_synced = 1;
    }

    ImGui::BeginDisabled(!host);
    connection_type_combo(t, host);
    frames_row(th, t,
               {"Manual Input Delay", "##manual_input_delay", kManualDelayHelp, "##lobby_input_delay",
                "?##input_delay_help", kDelayHelp, &m->room_manual_delay, &m->room_input_delay,
                lobby_clamp_input_delay, t ? t->input_delay_set : nullptr, host});
    ImGui::Spacing();
    // Nested in the disable for guests, so the prediction row is open only to a host with rollback
    // on. The row's enabled flag repeats both conditions, since greying alone does not stop
    // keyboard activation.
    ImGui::BeginDisabled(!m->room_rollback);
    frames_row(th, t,
               {"Manual Input Prediction", "##manual_input_prediction", kManualPredictionHelp,
                "##lobby_input_prediction", "?##input_prediction_help", kPredictionHelp, &m->room_manual_prediction,
                &m->room_prediction, lobby_clamp_prediction, t ? t->input_prediction_set : nullptr,
                host && m->room_rollback});
    ImGui::EndDisabled();
    ImGui::Spacing();
    if (launcher_model_multitap_analog_available(m)) {
        bool on = t && t->multitap_analog_get ? t->multitap_analog_get(t->ctx) != 0 : m->settings.multitap_analog != 0;
        if (ImGui::Checkbox(launcher_i18n_text("Multitap analog (hack)"), &on) && host) {
            m->settings.multitap_analog = on ? 1 : 0;
            if (t && t->multitap_analog_set)
                t->multitap_analog_set(t->ctx, on ? 1 : 0);
        }
        help_tooltip(kMultitapHelp);
    }
    ImGui::EndDisabled();
}

}  // namespace

// Splits at the last colon: "host:7000" gives "host" and "7000", while "host" alone gets the
// default port 7777. A null or empty endpoint gives an empty address with the default port. If
// either output is unusable, neither is written.
extern "C" void lobby_endpoint_split(const char* endpoint, char* address, size_t address_size, char* port,
                                     size_t port_size)
{
    if (!address || address_size == 0 || !port || port_size == 0)
        return;
    char text[65] = {};
    // Copies at most 64 bytes into a zeroed array of 65, so the text is terminated even when the
    // endpoint is longer. Cutting at the colon then leaves the caller's string untouched.
    if (endpoint)
        std::memcpy(text, endpoint, strnlen(endpoint, 64));
    char* colon = std::strrchr(text, ':');
    if (colon) {
        *colon = '\0';
        lm_copy_text(port, port_size, colon + 1);
    } else {
        lm_copy_text(port, port_size, kDefaultPort);
    }
    lm_copy_text(address, address_size, text);
}

// Picks the first text that is not empty: the table's default_url, then the model's lobby_url,
// then a fixed label.
extern "C" void lobby_server_text(LauncherModel* m, const RecompLauncherCNetplayCallbacks* t, char* out, size_t size)
{
    if (!m || !out || size == 0)
        return;
    const char* url = t && t->default_url ? t->default_url(t->ctx) : nullptr;
    m->lobby_url[sizeof m->lobby_url - 1] = '\0';
    if (url && url[0])
        lm_copy_text(out, size, url);
    else
        lm_copy_text(out, size, m->lobby_url[0] ? m->lobby_url : "lobby server");
}

// Applied to the host's edits and to the value read from the table: 0 becomes 2, 25 becomes 20.
extern "C" int lobby_clamp_input_delay(int frames) { return std::clamp(frames, 2, 20); }

extern "C" int lobby_clamp_prediction(int frames) { return std::clamp(frames, 2, 16); }

extern "C" void lobby_query_public_ip(LauncherModel* m)
{
    if (!m || m->public_ip_queried)
        return;
    // Set before the call, so a failed lookup is not repeated on every frame while the dialog is
    // open.
    m->public_ip_queried = 1;
    const RecompLauncherCNetplayCallbacks* t = table_of(m);
    char answer[64] = {};
    const int ok = t && t->external_ip ? t->external_ip(t->ctx, answer, sizeof answer) : 0;
    answer[sizeof answer - 1] = '\0';
    lm_copy_text(m->public_ip, sizeof m->public_ip, ok && answer[0] ? answer : "Unavailable");
}

extern "C" void lobby_settings_sync(LauncherModel* m, const RecompLauncherCNetplayCallbacks* t)
{
    if (!m)
        return;
    // Without a getter the model keeps its value, which is still clamped afterwards, so the delay
    // is in range after every sync.
    if (t && t->input_delay_get)
        m->room_input_delay = t->input_delay_get(t->ctx);
    m->room_input_delay = lobby_clamp_input_delay(m->room_input_delay);
    if (t && t->input_prediction_get)
        m->room_prediction = t->input_prediction_get(t->ctx);
    m->room_prediction = lobby_clamp_prediction(m->room_prediction);
    if (t && t->rollback_get)
        m->room_rollback = t->rollback_get(t->ctx) != 0;
}

extern "C" void np_copyable_readonly_input(const char* id, char* text, size_t size, const LauncherTheme* th)
{
    if (!id || !text || size == 0 || !th)
        return;
    // The terminator goes into the caller's memory, so text must be a writable buffer of size
    // bytes and not a literal.
    text[size - 1] = '\0';
    const LauncherThemeColor& fill = th->frame;
    // A darker shade of the frame colour: a channel of 0.20 becomes 0.13. Hover and active use it
    // too, so the field does not light up like an editable one.
    const ImVec4 bg(fill.r * 0.65f, fill.g * 0.65f, fill.b * 0.65f, fill.a);
    ImGui::PushStyleColor(ImGuiCol_Text, colour(th, 12));
    ImGui::PushStyleColor(ImGuiCol_FrameBg, bg);
    ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, bg);
    ImGui::PushStyleColor(ImGuiCol_FrameBgActive, bg);
    ImGui::InputText(id, text, size, ImGuiInputTextFlags_ReadOnly);
    // The count must match the four pushes above, or the colours leak into later widgets.
    ImGui::PopStyleColor(4);
}

extern "C" void draw_lobby_settings_dialog(LauncherModel* m, const LauncherTheme* th)
{
    if (!m || !th)
        return;
    const RecompLauncherCNetplayCallbacks* t = table_of(m);
    // EndPopup at the bottom belongs only to a true result, so a false one has to leave here.
    if (!launcher_begin_closable_modal("Lobby Settings", &m->lobby_settings_open, 520.0f))
        return;
    const bool host = t && t->is_host && t->is_host(t->ctx) != 0;

    ImGui::TextColored(colour(th, 10), "%s", launcher_i18n_text("ROOM"));
    if (m->netplay_launch_room)
        room_lan(m, th);
    else
        room_online(m, th, t);

    match_settings(m, th, t, host);

    ImGui::Spacing();
    if (ImGui::Button(launcher_i18n_text("Close"), ImVec2(120.0f, 0.0f))) {
        // The model's flag and ImGui's popup are closed together. CloseCurrentPopup acts on the
        // popup being drawn, so it has to come before EndPopup.
        m->lobby_settings_open = 0;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}
