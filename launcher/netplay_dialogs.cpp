// The netplay room dialogs: hosting a lobby, the password prompt of a listed lobby and joining a
// LAN / direct-address host by its address; the automatch queue picker and its offer; the ignore
// and block list, and the report of one chat line.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "input/runtime_ui.h"
#include "launcher/emoji_sprites.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_ui.h"
#include "launcher/moderation.h"
#include "launcher/netplay_ui.h"
#include "launcher/udp_ports.h"

namespace {

// The Host Lobby dialog's error line; cleared on every frame the dialog is not open.
char host_create_status[160];

// Treats the theme's colours as one array that begins at bg, so index 0 is bg and index 12 is the
// twelfth colour after it. The colour members must stay adjacent and in order: moving one
// recolours every dialog that passes a number here.
ImVec4 colour(const LauncherTheme* t, int index)
{
    const LauncherThemeColor& c = (&t->bg)[index];
    return ImVec4(c.r, c.g, c.b, c.a);
}

// Returns null unless netplay_available is exactly 1, even if the netplay pointer is set. Callers
// therefore take a null table to mean that netplay cannot be used, and each callback in the table
// is optional and tested separately.
const RecompLauncherCNetplayCallbacks* table_of(const LauncherModel* m)
{
    return m->netplay_available == 1 ? m->netplay : nullptr;
}

void set_text(char* dst, size_t size, const char* text) { lm_copy_text(dst, size, text); }

// The translated text goes through "%s", so a percent sign in a translation is printed and not
// read as a format.
void label(const LauncherTheme* th, const char* text)
{
    ImGui::TextColored(colour(th, 12), "%s", launcher_i18n_text(text));
}

// Draws no item at all for an empty string, so the layout closes up when there is no error. Unlike
// label, it prints the text as stored, without a translation lookup.
void error_line(const LauncherTheme* th, const char* text)
{
    if (text[0])
        ImGui::TextColored(colour(th, 14), "%s", text);
}

// The result may point into buf, so it is valid only as long as the caller's buffer. The fallback
// applies when the disc verdict left no note.
const char* disc_note(const LauncherModel* m, char* buf, size_t size, const char* fallback)
{
    lm_copy_text(buf, size, m->disc_verdict.netplay_note);
    return buf[0] ? buf : fallback;
}

// Why Create Lobby cannot be pressed yet, into buf; false when it can.
bool host_create_refusal(const LauncherModel* m, char* buf, size_t size)
{
    // The first failing check wins, in the order disc, address, port: with no valid disc and a
    // port of 70000, only the disc message appears. "Detecting..." and "Unavailable" are states
    // kept in host_ip_text itself, so these strings must match what is written there.
    const char* why = nullptr;
    // Declared outside the chain because why may point into it until the copy into buf below.
    char note[sizeof m->disc_verdict.netplay_note + 1];
    if (!launcher_model_netplay_disc_ok(m))
        why = disc_note(m, note, sizeof note, "Mount the supported .cue dump for netplay.");
    else if (std::strcmp(m->host_ip_text, "Detecting...") == 0)
        why = "Still finding this PC's network address...";
    else if (!m->host_ip_text[0] || std::strcmp(m->host_ip_text, "Unavailable") == 0)
        why = "No network address found for this PC. Check its network connection.";
    else if (!np_port_text_ok(m->host_port_text))
        why = "The port must be a number from 1 to 65535.";
    if (!why)
        return false;
    lm_copy_text(buf, size, why);
    return true;
}

// Brings the room size into the range 2 to 8, further limited by max_players. A stored 6 with a
// limit of 4 gives 4, and an unset 0 gives 2. The upper bound is raised to at least 2 because
// std::clamp needs low <= high; a limit of 1 would otherwise break that.
int clamp_players(const LauncherModel* m, int max_players)
{
    const int top = std::min(max_players, 8);
    const int v = m->room_max_players < 3 ? 2 : m->room_max_players;
    return std::clamp(v, 2, std::max(top, 2));
}

// Runs every frame and edits the model directly, so values typed here remain after Cancel. Once
// the modal has begun, each way out must call EndPopup exactly once; when it has not begun,
// EndPopup must not be called.
void host_dialog(LauncherModel* m, const LauncherTheme* th, const RecompLauncherCNetplayCallbacks* t)
{
    if (!launcher_begin_flagged_modal("Host Lobby", m->host_dialog_open != 0)) {
        host_create_status[0] = '\0';
        return;
    }
    label(th, "Lobby name");
    ImGui::SetNextItemWidth(430.0f);
    // InputText reads the buffer as a C string, so the last byte is forced to zero to keep that
    // read inside the array. The other text fields below get the same treatment.
    m->lobby_title[sizeof m->lobby_title - 1] = '\0';
    ImGui::InputText("##host_lobby_name", m->lobby_title, sizeof m->lobby_title);
    // Refers to the item drawn last, so this test has to follow the InputText directly. The first
    // edit drops the message that np_create_lobby left for a blocked name.
    if (ImGui::IsItemEdited()) {
        m->lobby_name_error[0] = '\0';
    } else if (m->lobby_name_error[0]) {
        m->lobby_name_error[sizeof m->lobby_name_error - 1] = '\0';
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 430.0f);
        ImGui::TextColored(colour(th, 14), "%s", m->lobby_name_error);
        ImGui::PopTextWrapPos();
    }

    // When link mode is available, the lobby type alone fixes the number of players and the Max
    // Players combo is locked.
    const bool kinds = t && t->link_mode_available && t->link_mode_available(t->ctx) != 0;
    const char* kind_note = nullptr;
    if (kinds) {
        const int kind = t->lobby_kind_get ? t->lobby_kind_get(t->ctx) : 0;
        label(th, "Lobby Type");
        const char* names[] = {"Standard \u2014 1 console, 2 players", "Link mode \u2014 2 consoles, 4 players"};
        ImGui::SetNextItemWidth(220.0f);
        // Any kind other than 1 is shown as the standard type, which also keeps the index inside
        // names.
        if (ImGui::BeginCombo("##host_lobby_kind", launcher_i18n_text(names[kind == 1 ? 1 : 0]))) {
            // A pick goes to the callback and not into kind, which was read before the combo. The
            // player count below therefore follows on the next frame.
            for (int k = 0; k < 2; ++k)
                if (ImGui::Selectable(launcher_i18n_text(names[k]), k == kind) && t->lobby_kind_set)
                    t->lobby_kind_set(t->ctx, k);
            ImGui::EndCombo();
        }
        // Overwrites room_max_players on every frame, so a count chosen earlier for another type
        // cannot survive: 4 for link mode, 2 otherwise.
        if (kind == 1) {
            label(th, "P1/P2 on console A, P3/P4 on console B");
            m->room_max_players = 4;
            kind_note = "(set by lobby type)";
        } else {
            m->room_max_players = 2;
            kind_note = "(one console seats 2)";
        }
    }

    // The limit depends on whether the room is LAN. The online limit is fetched as well, just to
    // tell a LAN host when an online room would seat more.
    const int most = launcher_model_netplay_room_max_players(m, m->host_lan);
    const int online_most = launcher_model_netplay_room_max_players(m, 0);
    const int top = std::min(most, 8);
    // Repeated each frame because the limit can shrink under a stored choice, for example when the
    // room becomes LAN: 8 seats with a limit of 2 become 2.
    m->room_max_players = clamp_players(m, most);
    label(th, "Max Players");
    // With a limit below 3 the list would hold the single entry 2, so the combo is shown but
    // locked.
    const bool combo_off = kinds || most < 3;
    ImGui::BeginDisabled(combo_off);
    ImGui::SetNextItemWidth(140.0f);
    // BeginCombo has drawn the preview by the time it returns, so the loop can reuse the same
    // buffer for its entries.
    char preview[16];
    std::snprintf(preview, sizeof preview, "%d", m->room_max_players);
    if (ImGui::BeginCombo("##host_max_players", preview)) {
        for (int n = 2; n <= top; ++n) {
            std::snprintf(preview, sizeof preview, "%d", n);
            if (ImGui::Selectable(preview, n == m->room_max_players)) {
                m->room_max_players = n;
                if (t && t->room_players_set) {
                    // The new size may change the rollback setting. A negative answer leaves
                    // room_rollback as it was, 0 turns it off and a positive one turns it on.
                    const int answer = t->room_players_set(t->ctx, n);
                    if (answer >= 0)
                        m->room_rollback = answer != 0;
                }
            }
        }
        ImGui::EndCombo();
    }
    ImGui::EndDisabled();
    // A LAN limit of 2 against an online limit of 4 shows the two LAN lines. Otherwise a locked
    // combo gets its reason, from the lobby type if there is one.
    if (m->host_lan && !kinds && top < online_most) {
        ImGui::TextColored(colour(th, 12), "(LAN / Direct IP rooms are %d-player)", top);
        ImGui::TextColored(colour(th, 12), "Host online for up to %d players.", online_most);
    } else if (combo_off) {
        label(th, kind_note ? kind_note : "(this game is 2-player)");
    }

    // Offered for online rooms, and only with both callbacks: the box reads its state from the
    // getter each frame, so without the setter a click would have no effect.
    if (t && t->allow_spectators_get && t->allow_spectators_set && !m->host_lan) {
        bool allow = t->allow_spectators_get(t->ctx) != 0;
        if (ImGui::Checkbox(launcher_i18n_text("Allow Spectators"), &allow))
            t->allow_spectators_set(t->ctx, allow ? 1 : 0);
        ImGui::SameLine();
        ImGui::TextColored(colour(th, 12), "up to %d, on top of the players", 4);
    }

    if (ImGui::BeginTable("##host_lan_conn", 2)) {
        ImGui::TableSetupColumn("ip", ImGuiTableColumnFlags_WidthFixed, 300.0f);
        ImGui::TableSetupColumn("port", ImGuiTableColumnFlags_WidthFixed, 120.0f);
        ImGui::TableNextRow();
        ImGui::TableSetColumnIndex(0);
        label(th, "Advertised IP Address");
        ImGui::TableSetColumnIndex(1);
        label(th, "Port");
        ImGui::TableNextRow();
        ImGui::TableSetColumnIndex(0);
        ImGui::SetNextItemWidth(-1.0f);
        m->host_ip_text[sizeof m->host_ip_text - 1] = '\0';
        // Bounds every read of local_addresses below to 8 entries, whatever count the model holds.
        const int count = std::clamp(m->local_address_count, 0, 8);
        // With fewer than two addresses there is nothing to choose. The read-only field then also
        // shows the "Detecting..." and "Unavailable" states that host_create_refusal tests for.
        if (count < 2) {
            ImGui::InputText("##host_ip", m->host_ip_text, sizeof m->host_ip_text, ImGuiInputTextFlags_ReadOnly);
        } else {
            // Each part is cut to 63 characters, so the longest result is 63 + 2 + 63 + 1 = 129
            // characters and fits the 160-byte text buffer.
            auto item = [&](int i, char* out, size_t size) {
                const RecompLauncherCNetplayLocalAddress& a = m->local_addresses[i];
                if (a.adapter[0])
                    std::snprintf(out, size, "%.63s (%.63s)", a.address, a.adapter);
                else
                    std::snprintf(out, size, "%.63s", a.address);
            };
            int current = 0;
            for (int i = 0; i < count; ++i)
                if (std::strncmp(m->local_addresses[i].address, m->host_ip_text, sizeof m->host_ip_text) == 0)
                    current = i;
            char text[160];
            item(current, text, sizeof text);
            if (ImGui::BeginCombo("##host_ip", text)) {
                for (int i = 0; i < count; ++i) {
                    item(i, text, sizeof text);
                    // Two entries can have the same text, so the index keeps their ImGui IDs
                    // apart.
                    ImGui::PushID(i);
                    if (ImGui::Selectable(text, i == current)) {
                        // host_ip_text is what np_create_lobby puts in the endpoint; preferred_ip
                        // keeps the choice alongside it. Both are set before the save so that they
                        // agree.
                        lm_copy_text(m->host_ip_text, sizeof m->host_ip_text, m->local_addresses[i].address);
                        lm_copy_text(m->preferred_ip, sizeof m->preferred_ip, m->local_addresses[i].address);
                        np_save_network_settings(m);
                    }
                    ImGui::PopID();
                }
                ImGui::EndCombo();
            }
        }
        ImGui::TableSetColumnIndex(1);
        ImGui::SetNextItemWidth(-1.0f);
        m->host_port_text[sizeof m->host_port_text - 1] = '\0';
        ImGui::InputText("##host_port", m->host_port_text, sizeof m->host_port_text, ImGuiInputTextFlags_CharsDecimal);
        // Saves once, when the field is left after a change, and not on each keystroke. The text
        // may still be an invalid port here; host_create_refusal judges it below.
        if (ImGui::IsItemDeactivatedAfterEdit())
            np_save_network_settings(m);
        ImGui::EndTable();
    }

    label(th, "Password (optional)");
    ImGui::SetNextItemWidth(430.0f);
    m->host_password[sizeof m->host_password - 1] = '\0';
    ImGui::InputText("##host_password", m->host_password, sizeof m->host_password, ImGuiInputTextFlags_Password);

    if (ImGui::Button(launcher_i18n_text("Cancel"), ImVec2(120.0f, 0.0f))) {
        host_create_status[0] = '\0';
        // The flag and the ImGui popup are closed together, so the model and ImGui agree that the
        // dialog is gone.
        m->host_dialog_open = 0;
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return;
    }
    ImGui::SameLine();
    // Worked out after the fields are drawn, so text typed in this frame already counts for the
    // button.
    char refusal[sizeof m->disc_verdict.netplay_note + 1];
    const bool enabled = !host_create_refusal(m, refusal, sizeof refusal);
    ImGui::BeginDisabled(!enabled);
    const bool create = ImGui::Button(launcher_i18n_text("Create Lobby"), ImVec2(150.0f, 0.0f));
    ImGui::EndDisabled();
    // Tests the button just drawn. ImGui does not report hover on disabled items by default, and
    // the tooltip is needed exactly when the button is disabled.
    if (!enabled && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("%s", refusal);
    // np_create_lobby clears host_dialog_open itself on success. On failure it returns 0 and the
    // dialog stays open with the error and all the fields kept.
    if (create && enabled && np_create_lobby(m))
        ImGui::CloseCurrentPopup();
    // A failed attempt's message takes the place of the refusal text, so one of the two lines is
    // shown; the tooltip still gives the refusal.
    if (!enabled && !host_create_status[0])
        ImGui::TextColored(colour(th, 12), "%s", refusal);
    error_line(th, host_create_status);
    ImGui::EndPopup();
}

// Asks for the password of the lobby selected in the list and leaves the join to
// np_join_with_password. Failures come back through netplay_status and are shown here while the
// dialog stays open.
void join_password_dialog(LauncherModel* m, const LauncherTheme* th, const RecompLauncherCNetplayCallbacks* t)
{
    if (!launcher_begin_flagged_modal("Join Lobby", m->join_password_open != 0))
        return;
    ImGui::SetNextItemWidth(320.0f);
    m->join_password[sizeof m->join_password - 1] = '\0';
    ImGui::InputText(launcher_i18n_text("Password"), m->join_password, sizeof m->join_password,
                     ImGuiInputTextFlags_Password);
    error_line(th, m->netplay_status);
    if (ImGui::Button(launcher_i18n_text("Cancel"), ImVec2(120.0f, 0.0f))) {
        m->join_password_open = 0;
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return;
    }
    ImGui::SameLine();
    // On success the join function has already cleared join_password_open, so just the popup is
    // left to close.
    if (ImGui::Button(launcher_i18n_text("Join"), ImVec2(120.0f, 0.0f)) && np_join_with_password(m))
        ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}

// Collects address, port and password for np_join_direct. The password is kept in the same
// join_password field that the listed-lobby prompt uses, so text typed in one appears in the other
// unless something resets it.
void join_direct_dialog(LauncherModel* m, const LauncherTheme* th)
{
    if (!launcher_begin_flagged_modal("Join Direct", m->join_direct_open != 0))
        return;
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 460.0f);
    ImGui::TextUnformatted(launcher_i18n_text(
        "Join a LAN/Direct IP lobby by IP (or pick a LAN row from the lobby list after Refresh \u2014 hosts announce "
        "via UDP broadcast). The host must create with LAN/Direct IP Only checked and keep the waiting room open. Use "
        "their LAN IP on the same network, or their Public IP with UDP port-forwarded to the host PC. Online (Vexa) "
        "lobbies: join from the server list instead."));
    ImGui::PopTextWrapPos();
    m->join_address[sizeof m->join_address - 1] = '\0';
    m->join_port[sizeof m->join_port - 1] = '\0';
    m->join_password[sizeof m->join_password - 1] = '\0';
    ImGui::SetNextItemWidth(280.0f);
    ImGui::InputText(launcher_i18n_text("Host IP"), m->join_address, sizeof m->join_address);
    ImGui::SetNextItemWidth(160.0f);
    ImGui::InputText(launcher_i18n_text("Port"), m->join_port, sizeof m->join_port, ImGuiInputTextFlags_CharsDecimal);
    ImGui::SetNextItemWidth(280.0f);
    ImGui::InputText(launcher_i18n_text("Password (optional)"), m->join_password, sizeof m->join_password,
                     ImGuiInputTextFlags_Password);
    error_line(th, m->netplay_status);
    if (ImGui::Button(launcher_i18n_text("Cancel"), ImVec2(120.0f, 0.0f))) {
        m->join_direct_open = 0;
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return;
    }
    ImGui::SameLine();
    // Stricter than np_join_direct, which takes an empty port as 7777: this button needs a port to
    // be present.
    const bool enabled = m->join_address[0] && np_port_text_ok(m->join_port);
    ImGui::BeginDisabled(!enabled);
    const bool join = ImGui::Button(launcher_i18n_text("Join Direct"), ImVec2(140.0f, 0.0f));
    ImGui::EndDisabled();
    if (join && enabled && np_join_direct(m))
        ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}

}  // namespace

// Accepts one to five decimal digits with a value from 1 to 65535; null and empty text are
// refused. "7777" and "00080" pass, while "0", "70000", "+80" and the six-character "007777" do
// not.
extern "C" int np_port_text_ok(const char* text)
{
    // At most five digits means at most 99999, so strtol cannot overflow a long.
    if (!text || !text[0] || std::strlen(text) > 5)
        return 0;
    for (const char* p = text; *p; ++p)
        if (*p < '0' || *p > '9')
            return 0;
    const long v = std::strtol(text, nullptr, 10);
    return v >= 1 && v <= 65535;
}

// Returns 1 once the room exists and 0 otherwise. The cheap checks on name and disc come first,
// then the port is settled, then the room options are handed over, and the model's room fields
// change to the new room after create succeeds.
extern "C" int np_create_lobby(LauncherModel* m)
{
    const RecompLauncherCNetplayCallbacks* t = table_of(m);
    // An empty title skips the check because the default name is used for it below. The message
    // goes to lobby_name_error, which the dialog draws beside the name field, and not to the
    // general status line.
    if (t && t->text_blocked && m->lobby_title[0] && t->text_blocked(t->ctx, m->lobby_title) != 0) {
        set_text(m->lobby_name_error, sizeof m->lobby_name_error,
                 "That lobby name can't be used. Please rename the lobby.");
        return 0;
    }
    if (!launcher_model_netplay_disc_ok(m)) {
        char note[sizeof m->disc_verdict.netplay_note + 1];
        set_text(host_create_status, sizeof host_create_status,
                 disc_note(m, note, sizeof note, "Disc TOC not valid for netplay."));
        return 0;
    }
    if (!t || !t->create)
        return 0;
    // An online room needs the server connection, so it is attempted before the port search. Its
    // outcome is not tested here; the connected callback is asked after the room is created.
    if (!m->host_lan)
        np_connect_and_list(m);
    // A copy of the requested port with 7777 for an empty field, used in the endpoint and in both
    // messages below.
    char port[sizeof m->host_port_text];
    lm_copy_text(port, sizeof port, m->host_port_text[0] ? m->host_port_text : "7777");
    char endpoint[96];
    // The longest result is 63 + 1 + 15 = 79 characters, which leaves room to spare for a longer
    // port to be written in later.
    std::snprintf(endpoint, sizeof endpoint, "%.63s:%.15s", m->host_ip_text[0] ? m->host_ip_text : "127.0.0.1", port);
    const int wanted = launcher_endpoint_port(endpoint);
    // Both messages are built up front because a port can be refused twice: by the check here and
    // by create itself with -4.
    char no_free[160];
    std::snprintf(no_free, sizeof no_free, "No free UDP port near %s. Try again.", port);
    char in_use[160];
    std::snprintf(in_use, sizeof in_use, "Port %s is already in use. Choose a different port for this LAN lobby.", port);
    // An online room may move to another port: if 7777 is taken and 7778 is found, the endpoint is
    // rewritten to 7778. A LAN room keeps the exact port or fails, since direct guests type the
    // port by hand.
    if (!m->host_lan) {
        const int found = launcher_udp_find_free_port(wanted, 32);
        if (found < 0 || (found != wanted && launcher_endpoint_set_port(endpoint, sizeof endpoint, found) != 0)) {
            set_text(host_create_status, sizeof host_create_status, no_free);
            return 0;
        }
    } else if (!launcher_udp_port_available(wanted)) {
        set_text(host_create_status, sizeof host_create_status, in_use);
        return 0;
    }
    const char* name = m->lobby_title[0] ? m->lobby_title : "Netplay Lobby";
    // Clamped again here because the limit is tied to host_lan and this function does not depend
    // on the dialog having been drawn first.
    m->room_max_players = clamp_players(m, launcher_model_netplay_room_max_players(m, m->host_lan));
    // Rollback, prediction and input delay are passed on before create, so they are in place when
    // the room is made. A missing callback just skips its setting.
    if (t->rollback_set)
        t->rollback_set(t->ctx, m->room_rollback);
    if (t->input_prediction_set)
        t->input_prediction_set(t->ctx, m->room_prediction);
    if (t->input_delay_set)
        t->input_delay_set(t->ctx, m->room_input_delay);
    const int result = t->create(t->ctx, name, endpoint, m->host_password, &m->settings, m->host_lan, m->room_max_players);
    // The endpoint is read back after create, so it is terminated again before strrchr and the
    // copies rely on it.
    endpoint[sizeof endpoint - 1] = '\0';
    // The port can be taken between the check above and the call, so -4 gets the same message as a
    // failed check.
    if (result == -4) {
        set_text(host_create_status, sizeof host_create_status, m->host_lan ? in_use : no_free);
        return 0;
    }
    if (result != 0) {
        set_text(host_create_status, sizeof host_create_status, "Could not create lobby.");
        return 0;
    }
    // The port follows the last colon. After a move from 7777 to 7778, this puts 7778 in the port
    // field, and the save below keeps it.
    const char* colon = std::strrchr(endpoint, ':');
    if (colon)
        lm_copy_text(m->host_port_text, sizeof m->host_port_text, colon + 1);
    lm_copy_text(m->lan_endpoint, sizeof m->lan_endpoint, endpoint);
    lm_copy_text(m->preferred_ip, sizeof m->preferred_ip, m->host_ip_text);
    np_save_network_settings(m);
    m->room_seats = m->room_max_players;
    host_create_status[0] = '\0';
    // The launch room is used for LAN rooms and also for a room meant to be online when no server
    // connection exists; a connected online room sets the flag to 0.
    const bool online_connected = t->connected && t->connected(t->ctx);
    m->netplay_launch_room = m->host_lan || !online_connected ? 1 : 0;
    m->host_dialog_open = 0;
    return 1;
}

// Joins the lobby at index lobby_selected with the typed password. Returns 1 after clearing the
// dialog flag and status; a failed lookup, bind or join writes netplay_status and returns 0 with
// the dialog still open.
extern "C" int np_join_with_password(LauncherModel* m)
{
    const RecompLauncherCNetplayCallbacks* t = table_of(m);
    if (!t || !t->list_get || !t->join)
        return 0;
    RecompLauncherCNetplayLobby lobby;
    std::memset(&lobby, 0, sizeof lobby);
    // The row is fetched afresh at the moment of joining, so a lobby that has left the list while
    // the password was typed is reported and not joined.
    if (!t->list_get(t->ctx, m->lobby_selected, &lobby)) {
        set_text(m->netplay_status, sizeof m->netplay_status, "Selected lobby is no longer available.");
        return 0;
    }
    lobby.id[sizeof lobby.id - 1] = '\0';
    char bind[64];
    // Fills in the local endpoint that the guest will use. It has to succeed before join, which
    // takes it as an argument.
    if (launcher_udp_prepare_guest_bind(bind, sizeof bind) != 0) {
        set_text(m->netplay_status, sizeof m->netplay_status, "No free UDP port near 7778. Try again.");
        return 0;
    }
    const int result = t->join(t->ctx, lobby.id, m->join_password, bind);
    // Zero is success. -3 and -2 have their own messages, and every other value falls to the
    // general one.
    if (result != 0) {
        set_text(m->netplay_status, sizeof m->netplay_status,
                 result == -3   ? "No LAN/Direct IP lobby at that address."
                 : result == -2 ? "Incorrect password."
                                : "Could not join lobby.");
        return 0;
    }
    // Sets up the room from the listed id and slot count; the dialog state is cleared after that.
    np_joined_room(m, lobby.id, lobby.max_slots);
    m->join_password_open = 0;
    m->netplay_status[0] = '\0';
    return 1;
}

extern "C" int np_join_direct(LauncherModel* m)
{
    const RecompLauncherCNetplayCallbacks* t = table_of(m);
    if (!t || !t->join)
        return 0;
    // Spaces and tabs are refused anywhere in the address. An empty port passes and becomes 7777
    // below; any other text must be a valid port.
    if (!np_name_text_ok(m->join_address) || std::strpbrk(m->join_address, " \t") ||
        !(m->join_port[0] == '\0' || np_port_text_ok(m->join_port))) {
        set_text(m->netplay_status, sizeof m->netplay_status, "Enter the host's address and a port from 1 to 65535.");
        return 0;
    }
    // Builds "lan:host:port", so a host named den with an empty port gives "lan:den:7777". The
    // longest form is 4 + 63 + 1 + 7 = 75 characters and fits.
    char target[96];
    std::snprintf(target, sizeof target, "lan:%.63s:%.7s", m->join_address[0] ? m->join_address : "127.0.0.1",
                  m->join_port[0] ? m->join_port : "7777");
    char bind[64];
    if (launcher_udp_prepare_guest_bind(bind, sizeof bind) != 0) {
        set_text(m->netplay_status, sizeof m->netplay_status, "No free UDP port near 7778. Try again.");
        return 0;
    }
    const int result = t->join(t->ctx, target, m->join_password, bind);
    if (result != 0) {
        set_text(m->netplay_status, sizeof m->netplay_status,
                 result == -3 ? "No response from that IP:port. Check the host is in the LAN waiting room, UDP is "
                                "forwarded, and the firewall allows the game port."
                 : result == -2 ? "Incorrect password."
                                : "Could not join (lobby full, already started, or game/version mismatch).");
        return 0;
    }
    m->netplay_launch_room = 1;
    // Skips the four characters of "lan:", so "lan:den:7777" is stored as "den:7777". A change to
    // the prefix must change this offset too.
    lm_copy_text(m->lan_endpoint, sizeof m->lan_endpoint, target + 4);
    // There is no list entry to give a slot count on this path, so the seats come from the game's
    // LAN limit.
    m->room_seats = launcher_model_netplay_room_max_players(m, 1);
    m->netplay_status[0] = '\0';
    m->join_direct_open = 0;
    return 1;
}

// To be called every frame, even with all dialogs closed: each dialog tests its own flag, and
// host_dialog clears its error line while closed. The table may be null here, so the dialogs and
// the functions behind their buttons check it.
extern "C" void draw_room_dialogs(LauncherModel* m, const LauncherTheme* th)
{
    if (!m || !th)
        return;
    const RecompLauncherCNetplayCallbacks* t = table_of(m);
    host_dialog(m, th, t);
    join_password_dialog(m, th, t);
    join_direct_dialog(m, th);
}

namespace {

// Lists the server's queues as one button each. The table is not null here, because
// draw_automatch_dialogs returns early without one, but each callback may still be missing.
void queue_dialog(LauncherModel* m, const LauncherTheme* th, const RecompLauncherCNetplayCallbacks* t)
{
    if (!launcher_begin_flagged_modal("Automatch", m->automatch_dialog_open != 0))
        return;
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 460.0f);
    ImGui::TextUnformatted(launcher_i18n_text(
        "Pick a queue. The server owns these settings for the whole match -- both players agreed to them by queueing "
        "here, so neither side can change them once a pair is found."));
    ImGui::PopTextWrapPos();
    const int count = t->automatch_ruleset_count ? t->automatch_ruleset_count(t->ctx) : 0;
    // Stops the loop after a pick and also leaves out the Cancel button for the rest of this
    // frame, so the popup is closed once.
    bool closed = false;
    for (int i = 0; i < count && t->automatch_ruleset_get && !closed; ++i) {
        RecompLauncherCNetplayRuleset r;
        std::memset(&r, 0, sizeof r);
        // An entry that cannot be read is skipped, and the others keep their own index.
        if (!t->automatch_ruleset_get(t->ctx, i, &r))
            continue;
        r.id[sizeof r.id - 1] = '\0';
        r.label[sizeof r.label - 1] = '\0';
        r.caps_summary[sizeof r.caps_summary - 1] = '\0';
        // Two queues may carry the same label, so the index keeps the buttons' IDs apart.
        ImGui::PushID(i);
        if (ImGui::Button(r.label[0] ? r.label : r.id, ImVec2(280.0f, 34.0f))) {
            // Nonzero means success here, the opposite of create and join, where 0 does. The queue
            // is requested by id; the label is for display.
            if (t->automatch_queue && t->automatch_queue(t->ctx, r.id)) {
                m->netplay_status[0] = '\0';
            } else {
                const char* why = t->automatch_error ? t->automatch_error(t->ctx) : nullptr;
                set_text(m->netplay_status, sizeof m->netplay_status,
                         why && why[0] ? why : "Could not join the automatch queue.");
            }
            // The dialog closes whether or not queueing worked; on failure the reason is left in
            // netplay_status.
            m->automatch_dialog_open = 0;
            ImGui::CloseCurrentPopup();
            closed = true;
        }
        if (r.caps_summary[0])
            ImGui::TextColored(colour(th, 12), "%s", r.caps_summary);
        ImGui::PopID();
    }
    if (count <= 0)
        ImGui::TextColored(colour(th, 14), "%s", launcher_i18n_text("This server has no automatch queues."));
    if (!closed && ImGui::Button(launcher_i18n_text("Cancel"), ImVec2(120.0f, 0.0f))) {
        m->automatch_dialog_open = 0;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

// Open or closed follows from automatch_state alone, with no flag for a button to clear. Accept
// and Decline just send the answer, and the dialog goes away once the state is neither 2 nor 3.
void match_found_dialog(LauncherModel* m, const LauncherTheme* th, const RecompLauncherCNetplayCallbacks* t)
{
    const int state = t->automatch_state ? t->automatch_state(t->ctx) : 0;
    const bool offer = state == 2 || state == 3;
    // Mirrors the offer in the model on every call, whether or not the modal could be begun.
    if (offer)
        m->match_found_shown = 1;
    else
        m->match_found_shown = 0;
    if (!launcher_begin_flagged_modal("Match found", offer))
        return;
    RecompLauncherCNetplayFound f;
    // Zeroed so that the strings are empty and the numbers 0 if the details cannot be read.
    std::memset(&f, 0, sizeof f);
    const bool have = t->automatch_found_get && t->automatch_found_get(t->ctx, &f);
    f.opponent[sizeof f.opponent - 1] = '\0';
    f.opponent_handle[sizeof f.opponent_handle - 1] = '\0';
    f.queue_label[sizeof f.queue_label - 1] = '\0';
    if (have) {
        char name[256];
        emoji_display(f.opponent[0] ? f.opponent : "Opponent", name, sizeof name);
        ImGui::TextUnformatted(name);
        if (f.opponent_handle[0])
            ImGui::TextColored(colour(th, 12), "@%s", f.opponent_handle);
        if (f.queue_label[0])
            ImGui::TextColored(colour(th, 12), "Queue: %s", f.queue_label);
        if (f.est_rtt_ms < 0)
            ImGui::TextColored(colour(th, 12), "%s", launcher_i18n_text("Estimated latency: unknown"));
        else
            ImGui::TextColored(colour(th, 12), "Estimated latency: ~%d ms", f.est_rtt_ms);
    } else {
        ImGui::TextUnformatted(launcher_i18n_text("An opponent is ready."));
    }
    // State 2 still needs this player's answer. In state 3 the buttons give way to a line about
    // waiting for the other player.
    if (state == 2) {
        // The seconds come from the found record and are just displayed; nothing here declines at
        // 0. Below 6 the colour changes: 6 uses colour 11 and 5 uses colour 14. Without details it
        // shows 0.
        const int secs = have ? f.accept_secs : 0;
        ImGui::TextColored(colour(th, secs < 6 ? 14 : 11), "Auto-declines in %ds", secs);
        if (ImGui::Button(launcher_i18n_text("Accept"), ImVec2(140.0f, 34.0f)) && t->automatch_accept)
            t->automatch_accept(t->ctx, 1);
        ImGui::SameLine();
        if (ImGui::Button(launcher_i18n_text("Decline"), ImVec2(140.0f, 34.0f)) && t->automatch_accept)
            t->automatch_accept(t->ctx, 0);
        ImGui::TextColored(colour(th, 12), "%s",
                           launcher_i18n_text("Declining or letting this lapse puts you on a short queue cooldown."));
    } else {
        ImGui::TextColored(colour(th, 10), "Waiting for %s to accept...",
                           have && f.opponent[0] ? f.opponent : "the other player");
        ImGui::TextColored(colour(th, 12), "%s",
                           launcher_i18n_text("If they decline you go back to the front of the queue, not the back."));
    }
    ImGui::EndPopup();
}

}  // namespace

// Without a callback table there is no match state to ask for, so neither dialog is drawn and
// match_found_shown keeps its last value.
extern "C" void draw_automatch_dialogs(LauncherModel* m, const LauncherTheme* th)
{
    if (!m || !th)
        return;
    const RecompLauncherCNetplayCallbacks* t = table_of(m);
    if (!t)
        return;
    queue_dialog(m, th, t);
    match_found_dialog(m, th, t);
}
namespace {

// The code is what goes into the report and stays the same in every language; the label is
// translated and shown.
struct ReportReason {
    const char* code;
    const char* label;
};
// report_reason is an index into this table, and an index out of range falls back to entry 0, so
// the order matters as well as the contents.
constexpr ReportReason kReasons[] = {
    {"harassment", "Harassment"},
    {"hate_speech", "Hate speech"},
    {"threats", "Threats"},
    {"sexual_content", "Sexual content"},
    {"spam", "Spam"},
    {"cheating_claim", "Cheating claim"},
    {"other", "Something else"},
};
constexpr int kReasonCount = int(sizeof kReasons / sizeof kReasons[0]);

// Holds a modal at 520 pixels wide however short its lines are.
void dialog_width()
{
    // The window adds its padding on both sides of the content, so that is taken off: with a
    // padding of 8, a 504-pixel item gives 504 + 16 = 520.
    ImGui::Dummy(ImVec2(520.0f - 2.0f * ImGui::GetStyle().WindowPadding.x, 0.0f));
}

// Draws the list straight from the moderation store, which is read again each frame, so the dialog
// keeps no copy that could go stale.
void moderation_list_dialog(LauncherModel* m, const LauncherTheme* th)
{
    if (!launcher_begin_flagged_modal("Ignored & Blocked", m->moderation_list_open != 0))
        return;
    dialog_width();
    const int count = recomp_moderation_count();
    if (count <= 0) {
        label(th, "Nobody is ignored or blocked.");
        label(th, "Right-click a player's name to add one.");
    } else {
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 460.0f);
        label(th, "Names are only labels -- the list follows the account, so renaming does not escape it.");
        ImGui::PopTextWrapPos();
        if (ImGui::BeginTable("##mod_list", 3, ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit)) {
            ImGui::TableSetupColumn(launcher_i18n_text("Player"), ImGuiTableColumnFlags_WidthStretch);
            ImGui::TableSetupColumn(launcher_i18n_text("State"), ImGuiTableColumnFlags_WidthFixed, 90.0f);
            ImGui::TableSetupColumn("", ImGuiTableColumnFlags_WidthFixed, 90.0f);
            for (int i = 0; i < count; ++i) {
                char id[40] = {}, name[64] = {};
                int level = 0;
                if (!recomp_moderation_get(i, id, sizeof id, name, sizeof name, &level))
                    continue;
                // Every row has a button with the same text, so the row index is what tells the
                // Remove buttons apart.
                ImGui::PushID(i);
                ImGui::TableNextRow();
                ImGui::TableSetColumnIndex(0);
                char shown[256];
                emoji_display(name[0] ? name : "(unknown)", shown, sizeof shown);
                ImGui::TextUnformatted(shown);
                ImGui::TableSetColumnIndex(1);
                // Level 2 is blocked; any other level returned for an entry is shown as ignored.
                if (level == 2)
                    ImGui::TextColored(colour(th, 14), "%s", launcher_i18n_text("Blocked"));
                else
                    ImGui::TextColored(colour(th, 12), "%s", launcher_i18n_text("Ignored"));
                ImGui::TableSetColumnIndex(2);
                const bool removed = ImGui::Button(launcher_i18n_text("Remove"), ImVec2(84.0f, 0.0f));
                // Popped before the removal test, so the ID stack is balanced when the loop is
                // left by break. EndTable after the loop runs in that case too.
                ImGui::PopID();
                if (removed) {
                    // The list just changed under the loop; the rest is drawn next frame.
                    recomp_moderation_set(id, nullptr, 0);
                    break;
                }
            }
            ImGui::EndTable();
        }
    }
    ImGui::Spacing();
    if (ImGui::Button(launcher_i18n_text("Close"), ImVec2(120.0f, 0.0f))) {
        m->moderation_list_open = 0;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

// Reports one chat line, identified by report_message_id. The table may be null, in which case the
// dialog still opens but the Send button is disabled.
void report_dialog(LauncherModel* m, const LauncherTheme* th, const RecompLauncherCNetplayCallbacks* t)
{
    if (!launcher_begin_flagged_modal("Report Message", m->report_open != 0))
        return;
    dialog_width();
    m->report_message_id[sizeof m->report_message_id - 1] = '\0';
    m->report_player_name[sizeof m->report_player_name - 1] = '\0';
    m->report_note[sizeof m->report_note - 1] = '\0';
    m->report_status[sizeof m->report_status - 1] = '\0';
    label(th, "Reporting a message from");
    char who[96];
    emoji_display(m->report_player_name, who, sizeof who);
    ImGui::TextUnformatted(who);
    // The index is used on kReasons for the combo text and again when sending, so a stray value is
    // set to the first reason before either.
    if (m->report_reason < 0 || m->report_reason >= kReasonCount)
        m->report_reason = 0;
    label(th, "Reason");
    ImGui::SetNextItemWidth(260.0f);
    if (ImGui::BeginCombo("##report_reason", launcher_i18n_text(kReasons[m->report_reason].label))) {
        for (int i = 0; i < kReasonCount; ++i)
            if (ImGui::Selectable(launcher_i18n_text(kReasons[i].label), i == m->report_reason))
                m->report_reason = i;
        ImGui::EndCombo();
    }
    label(th, "Anything to add (optional)");
    ImGui::SetNextItemWidth(460.0f);
    ImGui::InputTextWithHint("##report_note", launcher_i18n_text("What happened, in a sentence"), m->report_note,
                             sizeof m->report_note);
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 460.0f);
    ImGui::TextColored(colour(th, 12), "%s",
                       launcher_i18n_text("The server already has the message and records its own copy, along with a "
                                          "little of the conversation around it. Nothing is sent from here except the "
                                          "reason and your note."));
    ImGui::PopTextWrapPos();
    error_line(th, m->report_status);
    ImGui::Spacing();
    if (ImGui::Button(launcher_i18n_text("Cancel"), ImVec2(120.0f, 0.0f))) {
        m->report_open = 0;
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return;
    }
    ImGui::SameLine();
    // Without a message id there is nothing to point the server at, so sending needs one as well
    // as the callback.
    const bool can_send = t && t->chat_report && m->report_message_id[0];
    ImGui::BeginDisabled(!can_send);
    // Keyboard activation reaches disabled items here, so the check is repeated on the click.
    if (ImGui::Button(launcher_i18n_text("Send Report"), ImVec2(150.0f, 0.0f)) && can_send) {
        // The callback takes an array of ids and a count; this dialog passes exactly one.
        const char* const lines[1] = {m->report_message_id};
        // Nonzero is failure here. The dialog then stays open with the reason and note kept for
        // another try. On success it closes, so the confirmation goes to netplay_status and not to
        // the dialog's own line.
        if (t->chat_report(t->ctx, lines, 1, kReasons[m->report_reason].code, m->report_note) != 0) {
            set_text(m->report_status, sizeof m->report_status, "Could not send the report. Are you still connected?");
        } else {
            m->report_open = 0;
            set_text(m->netplay_status, sizeof m->netplay_status, "Report sent to the moderation queue.");
            ImGui::CloseCurrentPopup();
        }
    }
    // Placed after the click handling so that both outcomes of a send leave the disabled state
    // balanced.
    ImGui::EndDisabled();
    ImGui::EndPopup();
}

}  // namespace

// The ignore and block list does not use the netplay table, so it works without netplay; the
// report dialog is handed the table, null or not, and checks it itself.
extern "C" void draw_moderation_dialogs(LauncherModel* m, const LauncherTheme* th)
{
    if (!m || !th)
        return;
    moderation_list_dialog(m, th);
    report_dialog(m, th, table_of(m));
}
