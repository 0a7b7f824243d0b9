// The netplay lobby browser (view 3), its "Network Settings" dialog and the network settings file, which
// keeps the lobby server URL and the address and port the player hosts on between runs.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include <sys/stat.h>

#include "input/runtime_ui.h"
#include "launcher/chat_panel.h"
#include "launcher/emoji_sprites.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_ui.h"
#include "launcher/moderation.h"
#include "launcher/netplay_ui.h"
#include "psx/host_fs.h"

namespace {

// Draws the lobby browser anew each frame from a table of netplay callbacks and the LauncherModel,
// which holds the selection, status text and dialog flags. On its first drawing it loads the
// stored settings and hands the lobby URL to the callbacks; after that each frame pumps the
// connection, updates the status and lays out the lobby list, the online players and the server
// chat. The settings dialog edits the URL in the model, and saving it passes the URL on, writes
// the file and reconnects. Callbacks may be missing from the table, so they are tested before use.
constexpr const char* kNpNetworkSettingsPath = "saves/netplay/network settings";

// Treats the theme's colours as an array that starts at bg, so index 0 is bg and the others depend
// on the order of the members in LauncherTheme. Moving a member there changes the colours here.
ImVec4 colour(const LauncherTheme* t, int index)
{
    const LauncherThemeColor& c = (&t->bg)[index];
    return ImVec4(c.r, c.g, c.b, c.a);
}

// Returns null unless netplay_available is exactly 1, so callers have to test the result before
// using a callback.
const RecompLauncherCNetplayCallbacks* table_of(const LauncherModel* m)
{
    return m->netplay_available == 1 ? m->netplay : nullptr;
}

// Must be called between the begin and end of the popup, because ImGui closes the popup being
// drawn. The flag goes too, since it is what the next frame passes to
// launcher_begin_flagged_modal.
void close_network_dialog(LauncherModel* m)
{
    m->network_dialog_open = 0;
    ImGui::CloseCurrentPopup();
}

// The order matters: the callbacks get the new URL before np_connect_and_list runs, so that the
// connection uses it.
void save_network_dialog(LauncherModel* m)
{
    const RecompLauncherCNetplayCallbacks* t = table_of(m);
    if (t && t->set_lobby_url)
        t->set_lobby_url(t->ctx, m->lobby_url);
    np_save_network_settings(m);
    np_connect_and_list(m);
    close_network_dialog(m);
}


// Read once per process, on the first drawing of the browser, whether or not the file exists.
bool s_settings_loaded = false;
// The block list as last sent, and whether it went out on the current connection.
std::string s_blocks_sent;
// Needed besides the text: after a reconnect the same list has to be sent again.
bool s_blocks_sent_on_connection = false;

// Compares only the length of the prefix, so "Connecting" also matches a status with dots or an
// address after it.
bool begins(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

void first_visit(LauncherModel* m, const RecompLauncherCNetplayCallbacks* t)
{
    s_settings_loaded = true;
    np_load_network_settings(m);
    // An empty URL is not passed on, which leaves the callbacks with the one they already use.
    if (m->lobby_url[0] && t->set_lobby_url)
        t->set_lobby_url(t->ctx, m->lobby_url);
    if (t->relay_via_ice_set)
        t->relay_via_ice_set(t->ctx, 1);
    if (t->relay_host_set)
        t->relay_host_set(t->ctx, 1);
    // Comes after the load, so a stored address is already in the model.
    np_refresh_host_ip(m);
}

// Runs on every frame of the lobby list but sends only when the list changed or the connection is
// new. The first call on a new connection sends even an empty list.
void push_blocks(const RecompLauncherCNetplayCallbacks* t)
{
    if (!t->set_blocks)
        return;
    std::string list(10496, '\0');
    const size_t n = recomp_moderation_blocked_list(list.data(), list.size());
    // Cuts the buffer to the text itself. Taking the smaller of the returned count and the string
    // length keeps padding zeros out of the comparison with s_blocks_sent.
    list.resize(std::min(n, std::strlen(list.c_str())));
    const bool connected = t->connected && t->connected(t->ctx);
    if (!connected) {
        // Forgetting the earlier send while offline is what makes the list go out again after
        // reconnecting.
        s_blocks_sent_on_connection = false;
        return;
    }
    if (s_blocks_sent_on_connection && list == s_blocks_sent)
        return;
    s_blocks_sent = list;
    s_blocks_sent_on_connection = true;
    t->set_blocks(t->ctx, list.c_str());
}

// The server chat's line being typed, the last message sequence shown and the keep-focus flag.
char s_server_chat_input[256];
// These live outside the drawing function because the panel is rebuilt each frame; typed text
// therefore survives while the chat is hidden by a lost connection.
uint32_t s_server_chat_seen = 0;
bool s_server_chat_refocus = false;

// Expects the cursor at the top of the row and moves it down by half the spare height: a 16 pixel
// line in a 32 pixel row starts 8 pixels lower. A null colour means the normal text colour.
void centred_text(const ImVec4* c, const char* text, float row_height)
{
    const float y = ImGui::GetCursorPosY();
    ImGui::SetCursorPosY(y + (row_height - ImGui::GetTextLineHeight()) * 0.5f);
    if (c)
        ImGui::TextColored(*c, "%s", text);
    else
        ImGui::TextUnformatted(text);
}

// Draws one row of the table; index is the lobby's place in the callback's list and is stored as
// the selection.
void lobby_row(LauncherModel* m, const LauncherTheme* th, int index, RecompLauncherCNetplayLobby& l)
{
    constexpr float kRow = 32.0f;
    // The strings were filled by a callback, so they are ended here before being printed as C
    // strings.
    l.name[sizeof l.name - 1] = '\0';
    l.host_country[sizeof l.host_country - 1] = '\0';
    // Every row uses the same widget labels, so the index is pushed to keep their ImGui IDs apart.
    ImGui::PushID(index);
    ImGui::TableNextRow(ImGuiTableRowFlags_None, kRow);
    ImGui::TableSetColumnIndex(0);
    const float row_top = ImGui::GetCursorPosY();
    // The selectable covers the whole row; allowing overlap lets the Join button on top of it
    // still take its own clicks.
    if (ImGui::Selectable("##lobby_row", m->lobby_selected == index,
                          ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowItemOverlap |
                              ImGuiSelectableFlags_AllowDoubleClick,
                          ImVec2(0.0f, kRow))) {
        m->lobby_selected = index;
        m->netplay_status[0] = '\0';
        // The first click has already selected the row, so a double click joins the lobby just
        // stored in lobby_selected.
        if (ImGui::IsMouseDoubleClicked(0))
            np_join_selected(m);
    }
    ImGui::SameLine(0.0f, 0.0f);
    // The selectable moved the cursor to the next line. SameLine and this call bring it back, so
    // the flag and the name are drawn over the selectable.
    ImGui::SetCursorPosY(row_top);
    const char* suffix = l.link_mode && l.has_password ? "  [Link mode] [locked]"
                         : l.link_mode                 ? "  [Link mode]"
                         : l.has_password              ? "  [locked]"
                                                       : "";
    ImGui::SetCursorPosY(row_top + (kRow - ImGui::GetTextLineHeight()) * 0.5f);
    np_draw_country_flag(th, l.host_country);
    // Back to the top of the row, because centred_text adds its own offset.
    ImGui::SetCursorPosY(row_top);
    char text[128];
    std::snprintf(text, sizeof text, "%s%s", l.name[0] ? l.name : "Unnamed lobby", suffix);
    centred_text(nullptr, text, kRow);

    const ImVec4 muted = colour(th, 12);
    ImGui::TableSetColumnIndex(1);
    std::snprintf(text, sizeof text, "%d/%d", l.player_count, l.max_slots);
    centred_text(nullptr, text, kRow);
    ImGui::TableSetColumnIndex(2);
    if (!l.allow_spectators || l.max_spectators < 1) {
        centred_text(&muted, "No", kRow);
    } else {
        std::snprintf(text, sizeof text, "%d/%d", l.spectator_count, l.max_spectators);
        centred_text(nullptr, text, kRow);
    }
    ImGui::TableSetColumnIndex(3);
    // A negative time means no measurement and shows a dash. An estimate of 45 shows as "~45 ms"
    // in the muted colour, a measured one as "45 ms".
    if (l.rtt_ms < 0) {
        centred_text(&muted, "\u2014", kRow);
    } else {
        std::snprintf(text, sizeof text, l.latency_estimated ? "~%d ms" : "%d ms", l.rtt_ms);
        centred_text(l.latency_estimated ? &muted : nullptr, text, kRow);
    }
    ImGui::TableSetColumnIndex(4);
    const bool disc_ok = launcher_model_netplay_disc_ok(m) != 0;
    // Centres the 64 pixel button: with 80 pixels available it moves 8 to the right. The 4 pixels
    // from the top centre its height of 24 in the 32 pixel row. The max keeps a narrow column from
    // pushing it left.
    ImGui::SetCursorPos(ImVec2(ImGui::GetCursorPosX() + std::max(0.0f, (ImGui::GetContentRegionAvail().x - 64.0f) * 0.5f),
                               row_top + 4.0f));
    ImGui::BeginDisabled(!disc_ok);
    if (ImGui::Button(launcher_i18n_text("Join"), ImVec2(64.0f, 24.0f))) {
        m->lobby_selected = index;
        m->netplay_status[0] = '\0';
        if (launcher_model_netplay_disc_ok(m)) {
            np_join_selected(m);
        } else {
            char note[sizeof m->disc_verdict.netplay_note + 1];
            lm_copy_text(note, sizeof note, m->disc_verdict.netplay_note);
            lm_copy_text(m->netplay_status, sizeof m->netplay_status,
                         note[0] ? note : "Mount the supported .cue dump before joining.");
        }
    }
    ImGui::EndDisabled();
    ImGui::PopID();
}

// A width or height of 0 makes the child fill the space that is left, which ImGui does for zero
// sizes.
void lobby_list(LauncherModel* m, const LauncherTheme* th, const RecompLauncherCNetplayCallbacks* t, float width,
                float height)
{
    ImGui::BeginChild("netplay_lobbies", ImVec2(width, height));
    ImGui::TextColored(colour(th, 10), "%s", launcher_i18n_text("LOBBIES"));
    if (m->netplay_status[0]) {
        m->netplay_status[sizeof m->netplay_status - 1] = '\0';
        ImGui::TextColored(colour(th, 14), "%s", m->netplay_status);
    }
    push_blocks(t);
    // Scope 1 is passed on as it is; every other value becomes 2.
    if (t->list_scope_set)
        t->list_scope_set(t->ctx, m->netplay_scope == 1 ? 1 : 2);
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(14.0f, 3.0f));
    if (ImGui::BeginTable("netplay_lobby_table", 5, ImGuiTableFlags_RowBg | ImGuiTableFlags_ScrollY)) {
        ImGui::TableSetupColumn(launcher_i18n_text("Lobby"), ImGuiTableColumnFlags_WidthStretch);
        ImGui::TableSetupColumn(launcher_i18n_text("Players"), ImGuiTableColumnFlags_WidthFixed, 64.0f);
        ImGui::TableSetupColumn(launcher_i18n_text("Spectators"), ImGuiTableColumnFlags_WidthFixed, 82.0f);
        ImGui::TableSetupColumn(launcher_i18n_text("Latency"), ImGuiTableColumnFlags_WidthFixed, 64.0f);
        ImGui::TableSetupColumn(launcher_i18n_text("Join"), ImGuiTableColumnFlags_WidthFixed, 80.0f);
        ImGui::TableHeadersRow();
        const int count = t->list_count ? t->list_count(t->ctx) : 0;
        for (int i = 0; i < count && t->list_get; ++i) {
            RecompLauncherCNetplayLobby l;
            std::memset(&l, 0, sizeof l);
            // An entry that cannot be read is left out, but the others keep their list index, so
            // the selection still points to the right lobby.
            if (!t->list_get(t->ctx, i, &l))
                continue;
            lobby_row(m, th, i, l);
        }
        if (count <= 0) {
            ImGui::TableNextRow(ImGuiTableRowFlags_None, 32.0f);
            ImGui::TableSetColumnIndex(0);
            centred_text(nullptr, launcher_i18n_text("No lobbies yet - host one."), 32.0f);
        }
        // EndTable may only follow a BeginTable that returned true, while PopStyleVar and EndChild
        // below must run either way.
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
    ImGui::EndChild();
}

// Uses online_count and online_get without a test; draw_netplay_browser calls it only if both are
// there.
void players_online(LauncherModel* m, const LauncherTheme* th, const RecompLauncherCNetplayCallbacks* t, float height)
{
    ImGui::BeginChild("netplay_online", ImVec2(300.0f, height));
    ImGui::TextColored(colour(th, 10), "%s", launcher_i18n_text("PLAYERS ONLINE"));
    const int count = t->online_count(t->ctx);
    ImGui::SameLine();
    // This is the callback's count. It includes players hidden below for being blocked, so it can
    // be higher than the number of rows.
    ImGui::TextColored(colour(th, 12), "%d", count);
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("%s", launcher_i18n_text("Players on the lobby server for this game."));
    if (count <= 0) {
        ImGui::TextColored(colour(th, 12), "%s", launcher_i18n_text("Nobody else is online for this game."));
    } else {
        ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(8.0f, 3.0f));
        if (ImGui::BeginTable("netplay_online_table", 2, ImGuiTableFlags_ScrollY)) {
            ImGui::TableSetupColumn(launcher_i18n_text("Player"), ImGuiTableColumnFlags_WidthStretch);
            ImGui::TableSetupColumn(launcher_i18n_text("Where"), ImGuiTableColumnFlags_WidthFixed, 72.0f);
            for (int i = 0; i < count; ++i) {
                RecompLauncherCNetplayOnlinePlayer p;
                std::memset(&p, 0, sizeof p);
                if (!t->online_get(t->ctx, i, &p))
                    continue;
                p.name[sizeof p.name - 1] = '\0';
                p.account[sizeof p.account - 1] = '\0';
                p.lobby_name[sizeof p.lobby_name - 1] = '\0';
                p.country[sizeof p.country - 1] = '\0';
                // Blocked players are skipped, but the player's own entry is shown whatever the
                // block list says.
                if (!p.is_self && recomp_moderation_is_blocked(p.account))
                    continue;
                ImGui::PushID(i);
                ImGui::TableNextRow(ImGuiTableRowFlags_None, 26.0f);
                ImGui::TableSetColumnIndex(0);
                np_draw_country_flag(th, p.country);
                char name[256];
                emoji_display(p.name[0] ? p.name : "Player", name, sizeof name);
                if (p.is_self) {
                    ImGui::TextColored(colour(th, 10), "%s", name);
                    ImGui::SameLine();
                    ImGui::TextColored(colour(th, 12), "%s", launcher_i18n_text("(you)"));
                } else {
                    ImGui::TextUnformatted(name);
                    // Comes right after the name is drawn and before "(ignored)", which would
                    // otherwise be the last ImGui item. The player's own row gets no menu.
                    np_player_menu(m, th, p.account, p.name, nullptr);
                    if (recomp_moderation_is_ignored(p.account)) {
                        ImGui::SameLine();
                        ImGui::TextColored(colour(th, 12), "%s", launcher_i18n_text("(ignored)"));
                    }
                }
                ImGui::TableSetColumnIndex(1);
                if (p.in_lobby) {
                    if (p.hosting)
                        ImGui::TextColored(colour(th, 13), "%s", launcher_i18n_text("Hosting"));
                    else
                        ImGui::TextColored(colour(th, 11), "%s", launcher_i18n_text("In lobby"));
                    // The hover test applies to the last item drawn, here "Hosting" or "In lobby",
                    // so nothing may be drawn in between.
                    if (p.lobby_name[0] && ImGui::IsItemHovered()) {
                        char where[256];
                        emoji_display(p.lobby_name, where, sizeof where);
                        ImGui::SetTooltip("%s", where);
                    }
                } else {
                    ImGui::TextColored(colour(th, 12), "%s", launcher_i18n_text("Browsing"));
                }
                ImGui::PopID();
            }
            ImGui::EndTable();
        }
        ImGui::PopStyleVar();
    }
    ImGui::EndChild();
}

// With fewer than two views there is nothing to choose and nothing is drawn. A stored view out of
// range shows an empty preview and stays as it is until the user picks another.
void display_size_combo(LauncherModel* m)
{
    if (m->netplay_view_count < 2 || !m->netplay_view_labels)
        return;
    const int current = m->settings.netplay_view;
    const char* preview =
        current >= 0 && current < m->netplay_view_count && m->netplay_view_labels[current] ? m->netplay_view_labels[current]
                                                                                            : "";
    ImGui::SetNextItemWidth(200.0f);
    if (ImGui::BeginCombo(launcher_i18n_text("Your display##netplay_view"), preview)) {
        for (int i = 0; i < m->netplay_view_count; ++i) {
            const char* label = m->netplay_view_labels[i] ? m->netplay_view_labels[i] : "";
            // Keeps entries apart even if two views have the same label or none.
            ImGui::PushID(i);
            if (ImGui::Selectable(label, i == current))
                m->settings.netplay_view = i;
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("%s", launcher_i18n_text("Only changes your view. Other players can use a different size."));
}

}  // namespace

extern "C" void np_display_size_combo(LauncherModel* m)
{
    if (m)
        display_size_combo(m);
}

extern "C" void draw_netplay_browser(LauncherModel* m, const LauncherTheme* th)
{
    if (!m || !th)
        return;
    const RecompLauncherCNetplayCallbacks* t = table_of(m);
    if (!t)
        return;
    display_size_combo(m);
    if (!s_settings_loaded)
        first_visit(m, t);
    if (!launcher_netplay_player_name(m)[0] && !m->name_dialog_open && !m->name_prompt_shown) {
        // Set before the dialog opens, so the automatic prompt comes once and does not return on
        // the next frame if the player leaves the name empty.
        m->name_prompt_shown = 1;
        launcher_open_player_name_dialog(m);
    }
    if (!m->lobby_refresh_pending)
        np_refresh_lobby_list(m);
    // Pumping comes before the error, launch and connection checks, so these see the state after
    // this frame's network work.
    if (t->pump)
        t->pump(t->ctx);
    np_ingest_last_error(m, t);
    if (t->launch_pending && t->launch_pending(t->ctx))
        np_try_launch(m);

    // Only a status that begins with "Connecting" is changed here: it is cleared once connected,
    // or replaced if the attempt ended without a connection. Other messages, such as a failed
    // join, stay visible.
    const bool connected = t->connected && t->connected(t->ctx);
    const bool connecting = t->connecting && t->connecting(t->ctx);
    if (connected && begins(m->netplay_status, "Connecting"))
        m->netplay_status[0] = '\0';
    else if (!connected && !connecting && m->lobby_refresh_pending && begins(m->netplay_status, "Connecting"))
        lm_copy_text(m->netplay_status, sizeof m->netplay_status, "Could not reach lobby server.");

    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const bool online = m->netplay_scope != 1;
    // Below 880 pixels the player column is dropped so that the lobby table keeps its width.
    const bool column = online && t->online_count && t->online_get && avail.x >= 880.0f;
    const bool chat = online && t->server_chat_send && t->server_chat_count && t->server_chat_get && connected;
    // The chat takes 230 pixels at the bottom. With 600 available and a spacing of 4, the list
    // gets 600 - 230 - 10 - 2 = 358. In a low window the result is held at 1 or more, because
    // ImGui reads 0 as "fill the rest" and a negative size as a distance from the far edge.
    // Without the chat, 0 is what is wanted.
    float list_height = 0.0f;
    if (chat && avail.y > 430.0f)
        list_height = avail.y - 230.0f - std::max(2.0f * ImGui::GetStyle().ItemSpacing.y, 10.0f) - 2.0f;
    else if (chat)
        list_height = std::max(avail.y - 230.0f, 1.0f);
    // The 320 pixels taken off are the 300 of the player column and the gap of 20 before it; 1000
    // available leaves 680 for the lobbies.
    lobby_list(m, th, t, column ? avail.x - 320.0f : 0.0f, list_height);
    if (column) {
        ImGui::SameLine(0.0f, 20.0f);
        players_online(m, th, t, list_height);
    }
    if (chat) {
        ImGui::BeginChild("netplay_server_chat", ImVec2(0.0f, 230.0f));
        const ChatPanelIo io{t->ctx, t->server_chat_send, t->server_chat_count, t->server_chat_get};
        draw_chat_panel(m, th, &io, "server_chat", "SERVER CHAT",
                        "Everyone online for this game sees this \u2014 no history, only what is said while you are here.",
                        "Message everyone playing this game\u2026", "Server chat is not available right now.",
                        s_server_chat_input, &s_server_chat_seen, &s_server_chat_refocus);
        ImGui::EndChild();
    }
}

// Returns 1 if the file could be opened, even if no line was recognised, and 0 otherwise. Fields
// the file does not name keep their values in the model.
extern "C" int np_load_network_settings(LauncherModel* m)
{
    if (!m)
        return 0;
    std::FILE* f = std::fopen(kNpNetworkSettingsPath, "rb");
    if (!f)
        return 0;
    char line[320];
    while (std::fgets(line, sizeof line, f)) {
        // The rest of an over-long line is dropped, never read as a line of its own.
        if (!std::strchr(line, '\n') && !std::feof(f)) {
            // An int and not a char, so that EOF differs from every byte the file can hold.
            int c;
            while ((c = std::fgetc(f)) != EOF && c != '\n') {
            }
        }
        line[std::strcspn(line, "\n")] = '\0';
        // Removes the carriage return of a file saved with Windows line ends, which would
        // otherwise become part of the value.
        line[std::strcspn(line, "\r")] = '\0';
        char* eq = std::strchr(line, '=');
        // Lines without a value are skipped, so "preferred_port=" does not erase the port in the
        // model. Only the first equals sign splits, which lets a URL contain more of them.
        if (!eq || !eq[1])
            continue;
        *eq = '\0';
        const char* value = eq + 1;
        if (std::strcmp(line, "lobby_url") == 0) {
            lm_copy_text(m->lobby_url, sizeof m->lobby_url, value);
        } else if (std::strcmp(line, "preferred_ip") == 0) {
            // The address fills both the editable text and the remembered preference, from which
            // np_save_network_settings takes it first.
            lm_copy_text(m->host_ip_text, sizeof m->host_ip_text, value);
            lm_copy_text(m->preferred_ip, sizeof m->preferred_ip, value);
        } else if (std::strcmp(line, "preferred_port") == 0) {
            lm_copy_text(m->host_port_text, sizeof m->host_port_text, value);
        }
    }
    std::fclose(f);
    return 1;
}

// Replaces the whole file with these three lines, so any other line a user added is lost. The
// folders are made from the outside in; mkdir fails harmlessly if they exist.
extern "C" void np_save_network_settings(const LauncherModel* m)
{
    if (!m)
        return;
    ::mkdir("saves", 0777);
    ::mkdir("saves/netplay", 0777);
    // Reads at most the size of the array, so a field without an ending zero does not run on into
    // the next member.
    auto field = [](const char* text, size_t size) { return std::string(text, strnlen(text, size)); };
    const char* ip = m->preferred_ip[0] ? m->preferred_ip : m->host_ip_text;
    const std::string text = "lobby_url=" + field(m->lobby_url, sizeof m->lobby_url) + "\n" +
                             "preferred_ip=" + field(ip, sizeof m->preferred_ip) + "\n" +
                             "preferred_port=" + field(m->host_port_text, sizeof m->host_port_text) + "\n";
    host_fs_publish(kNpNetworkSettingsPath, text.data(), text.size(), nullptr, 0);
}

extern "C" void draw_network_settings_dialog(LauncherModel* m, const LauncherTheme* th)
{
    if (!m || !th)
        return;
    if (!launcher_begin_flagged_modal("Network Settings", m->network_dialog_open != 0))
        return;
    // An invisible item that holds the dialog at 520 pixels, less the window padding on both
    // sides.
    ImGui::Dummy(ImVec2(520.0f - 2.0f * ImGui::GetStyle().WindowPadding.x, 0.0f));
    ImGui::TextColored(colour(th, 12), "%s", launcher_i18n_text("Lobby server URL"));
    ImGui::SetNextItemWidth(440.0f);
    // InputText works on the model's own buffer and needs it to end with a zero.
    m->lobby_url[sizeof m->lobby_url - 1] = '\0';
    const bool enter =
        ImGui::InputText("##lobby_server_url", m->lobby_url, sizeof m->lobby_url, ImGuiInputTextFlags_EnterReturnsTrue);
    if (ImGui::Button(launcher_i18n_text("Cancel"), ImVec2(120.0f, 0.0f))) {
        const RecompLauncherCNetplayCallbacks* t = table_of(m);
        lm_copy_text(m->lobby_url, sizeof m->lobby_url, t && t->default_url ? t->default_url(t->ctx) : nullptr);
        close_network_dialog(m);
        // Once the modal has begun, every way out needs EndPopup, including this early return.
        ImGui::EndPopup();
        return;
    }
    ImGui::SameLine();
    // Taken after the input field, so it reflects this frame's typing. It is tested again below
    // because disabling the button does not stop the Enter key in the field.
    const bool empty = m->lobby_url[0] == '\0';
    ImGui::BeginDisabled(empty);
    const bool clicked = ImGui::Button(launcher_i18n_text("Save"), ImVec2(120.0f, 0.0f));
    ImGui::EndDisabled();
    if ((clicked || enter) && !empty)
        save_network_dialog(m);
    ImGui::EndPopup();
}
