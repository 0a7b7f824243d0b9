// Shared by the files of the launcher's netplay adapter (launcher_netplay*.cpp): text and clock
// helpers, the settings write-back, and the seat and chat slots the table points at.
#pragma once

#include "config/user_settings.h"
#include "host/host_state.h"
#include "host/lan_lobby.h"
#include "host/launcher_netplay.h"
#include "psx/lobby_automatch.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace launcher_np {

void copy_text(char* dst, size_t size, const char* src);
int clamp(int v, int lo, int hi);
uint64_t now_ms();
const char* display_name();
bool in_online_lobby();
const PsxLobbyMatchCaps* valid_caps();

// The settings file's entry of the lobby URL or the player name, written back when it loads.
template <typename Edit>
void save_setting(Edit edit)
{
    if (g_lnch_settings_path.empty())
        return;
    VelmoraV4::UserSettings s = VelmoraV4::load_user_settings(g_lnch_settings_path);
    if (s.syntax_error)  // a damaged file is left as it is
        return;
    edit(s);
    VelmoraV4::save_user_settings(g_lnch_settings_path, s);
}

void lan_close_socket();
std::string endpoint_host(const std::string& endpoint);

// --- LAN list (launcher_netplay_list.cpp) ----------------------------------------------------
int occupied(const AeLanLobbyState& s);

// --- seats and swaps (launcher_netplay_room.cpp) ----------------------------------------------
int seat_move_self(void*, int seat);
int seat_swap_request(void*, int seat);
int seat_swap_incoming(void*, char* asker, size_t size, int* asker_seat);
int seat_swap_respond(void*, int accept);
int seat_swap_outgoing(void*);
void seat_swap_clear(void*);

// --- server chat (launcher_netplay_chat.cpp) ------------------------------------------------------
int server_chat_send(void*, const char* text);
int server_chat_count(void*);
int server_chat_get(void*, int index, RecompLauncherCNetplayChatMessage* out);

}  // namespace launcher_np
