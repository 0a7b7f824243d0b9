// The netplay lobby browser, its "Network Settings" dialog and the network settings file, which
// keeps the lobby server URL and the address and port the player hosts on between runs.
#include <imgui.h>

#include <cstdio>
#include <cstring>
#include <string>

#include <sys/stat.h>

#include "input/runtime_ui.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_ui.h"
#include "launcher/netplay_ui.h"
#include "psx/host_fs.h"

namespace {

constexpr const char* kNpNetworkSettingsPath = "saves/netplay/network settings";

ImVec4 colour(const LauncherTheme* t, int index)
{
    const LauncherThemeColor& c = (&t->bg)[index];
    return ImVec4(c.r, c.g, c.b, c.a);
}

const RecompLauncherCNetplayCallbacks* table_of(const LauncherModel* m)
{
    return m->netplay_available == 1 ? m->netplay : nullptr;
}

void close_network_dialog(LauncherModel* m)
{
    m->network_dialog_open = 0;
    ImGui::CloseCurrentPopup();
}

void save_network_dialog(LauncherModel* m)
{
    const RecompLauncherCNetplayCallbacks* t = table_of(m);
    if (t && t->set_lobby_url)
        t->set_lobby_url(t->ctx, m->lobby_url);
    np_save_network_settings(m);
    if (t) {
        if (m->settings.player_name[0] && t->set_player_name)
            t->set_player_name(t->ctx, m->settings.player_name);
        const bool connected = t->connected && t->connected(t->ctx);
        const bool connecting = t->connecting && t->connecting(t->ctx);
        if (!connected && !connecting && t->connect)
            t->connect(t->ctx);
        if (t->request_list)
            t->request_list(t->ctx);
        m->lobby_refresh_pending = 1;
        if (!connected)
            lm_copy_text(m->netplay_status, sizeof m->netplay_status, "Connecting to lobby server\u2026");
    }
    close_network_dialog(m);
}

}  // namespace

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
            int c;
            while ((c = std::fgetc(f)) != EOF && c != '\n') {
            }
        }
        line[std::strcspn(line, "\n")] = '\0';
        line[std::strcspn(line, "\r")] = '\0';
        char* eq = std::strchr(line, '=');
        if (!eq || !eq[1])
            continue;
        *eq = '\0';
        const char* value = eq + 1;
        if (std::strcmp(line, "lobby_url") == 0) {
            lm_copy_text(m->lobby_url, sizeof m->lobby_url, value);
        } else if (std::strcmp(line, "preferred_ip") == 0) {
            lm_copy_text(m->host_ip_text, sizeof m->host_ip_text, value);
            lm_copy_text(m->preferred_ip, sizeof m->preferred_ip, value);
        } else if (std::strcmp(line, "preferred_port") == 0) {
            lm_copy_text(m->host_port_text, sizeof m->host_port_text, value);
        }
    }
    std::fclose(f);
    return 1;
}

extern "C" void np_save_network_settings(const LauncherModel* m)
{
    if (!m)
        return;
    ::mkdir("saves", 0777);
    ::mkdir("saves/netplay", 0777);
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
    ImGui::Dummy(ImVec2(520.0f - 2.0f * ImGui::GetStyle().WindowPadding.x, 0.0f));
    ImGui::TextColored(colour(th, 12), "%s", launcher_i18n_text("Lobby server URL"));
    ImGui::SetNextItemWidth(440.0f);
    m->lobby_url[sizeof m->lobby_url - 1] = '\0';
    const bool enter =
        ImGui::InputText("##lobby_server_url", m->lobby_url, sizeof m->lobby_url, ImGuiInputTextFlags_EnterReturnsTrue);
    if (ImGui::Button(launcher_i18n_text("Cancel"), ImVec2(120.0f, 0.0f))) {
        const RecompLauncherCNetplayCallbacks* t = table_of(m);
        lm_copy_text(m->lobby_url, sizeof m->lobby_url, t && t->default_url ? t->default_url(t->ctx) : nullptr);
        close_network_dialog(m);
        ImGui::EndPopup();
        return;
    }
    ImGui::SameLine();
    const bool empty = m->lobby_url[0] == '\0';
    ImGui::BeginDisabled(empty);
    const bool clicked = ImGui::Button(launcher_i18n_text("Save"), ImVec2(120.0f, 0.0f));
    ImGui::EndDisabled();
    if ((clicked || enter) && !empty)
        save_network_dialog(m);
    ImGui::EndPopup();
}
