// The launcher's netplay adapter, chat: the room's chat (server or LAN) and the server-wide chat.
#include "host/launcher_netplay.h"

#include "launcher_netplay_internal.h"
#include "host/host_state.h"
#include "host/lan_lobby.h"

#include <cstring>

using namespace launcher_np;

namespace {

// Routes room chat either to the LAN session or to the lobby client, and server-wide chat to the
// client alone. Outgoing text is cleaned first and refused if nothing remains. The flag below
// remembers whether the player was in a room at the last check; the room chat calls compare it
// first, so LAN lines from an earlier room are dropped before anything is sent or read.
bool g_chat_seated = false;

// Acts only when the seated state changes, on entering as well as leaving, and empties the LAN
// ring by resetting its count and head.
void chat_seated_check()
{
    const bool seated = ae_np_lan_active() || psx_lobby_in_lobby();
    if (seated == g_chat_seated)
        return;
    g_chat_seated = seated;
    g_lnch_lan_chat_count = 0;
    g_lnch_lan_chat_head = 0;
    // Numbering continues across rooms: if the last number was 41, the base becomes 42, so new
    // lines do not repeat old numbers.
    g_lnch_lan_chat_seq_base = g_lnch_lan_chat_seq + 1;
}

void copy_online_line(const PsxLobbyChatLine& l, RecompLauncherCNetplayChatMessage* out)
{
    copy_text(out->sender, sizeof out->sender, l.from);
    copy_text(out->sender_id, sizeof out->sender_id, l.from_player_id);
    copy_text(out->sender_account, sizeof out->sender_account, l.from_account);
    copy_text(out->text, sizeof out->text, l.text);
    out->mine = l.mine;
    out->system = 0;
    out->seq = l.seq;
    copy_text(out->message_id, sizeof out->message_id, l.mid);
}

}  // namespace

namespace launcher_np {

// Needs a connection but no room. Returns 0 only when the client accepted the cleaned text.
int server_chat_send(void*, const char* text)
{
    if (ae_np_lan_active() || !psx_lobby_connected())
        return -1;
    char clean[256];
    ae_np_lan_clean_chat(text, text ? std::strlen(text) : 0, clean, sizeof clean);
    if (!clean[0])
        return -1;
    return psx_lobby_send_server_chat(clean) == 0 ? 0 : -1;
}

int server_chat_count(void*) { return ae_np_lan_active() ? 0 : psx_lobby_server_chat_count(); }

int server_chat_get(void*, int index, RecompLauncherCNetplayChatMessage* out)
{
    PsxLobbyChatLine l{};
    if (!out || !psx_lobby_server_chat_get(index, &l))
        return 0;
    copy_online_line(l, out);
    return 1;
}

}  // namespace launcher_np

int ae_np_chat_send(void*, const char* text)
{
    chat_seated_check();
    char clean[256];
    ae_np_lan_clean_chat(text, text ? std::strlen(text) : 0, clean, sizeof clean);
    if (!clean[0])
        return -1;
    if (g_lnch_hosting_lan || (g_lnch_joined_lan && g_lnch_remote_lan)) {
        ae_np_lan_send_chat(clean);
        return 0;
    }
    // A LAN guest without g_lnch_remote_lan is refused here, so its text does not fall through to
    // the online lobby.
    if (g_lnch_joined_lan)
        return -1;
    return psx_lobby_send_chat(clean) == 0 ? 0 : -1;
}

int ae_np_chat_count(void*)
{
    chat_seated_check();
    return ae_np_lan_active() ? g_lnch_lan_chat_count : psx_lobby_chat_count();
}

int ae_np_chat_get(void*, int index, RecompLauncherCNetplayChatMessage* out)
{
    chat_seated_check();
    if (!out || index < 0)
        return 0;
    if (ae_np_lan_active()) {
        if (index >= g_lnch_lan_chat_count)
            return 0;
        // The head is the oldest line and index counts forward from it, wrapping at the end: a sum
        // equal to AE_LAN_CHAT_LINES lands on slot 0.
        const AeLanChatEntry& e = g_lnch_lan_chat[(g_lnch_lan_chat_head + index) % AE_LAN_CHAT_LINES];
        // LAN entries supply no account or message id, so those fields stay empty.
        std::memset(out, 0, sizeof *out);
        copy_text(out->sender, sizeof out->sender, e.name);
        copy_text(out->sender_id, sizeof out->sender_id, e.player_id);
        copy_text(out->text, sizeof out->text, e.text);
        out->system = e.system;
        out->mine = std::strcmp(e.player_id, ae_np_lan_local_player_id()) == 0;
        // With base 42, index 2 gets number 44. A line keeps its number when the head advances
        // only if the base rises by the same amount.
        out->seq = int(uint32_t(index) + g_lnch_lan_chat_seq_base);
        return 1;
    }
    PsxLobbyChatLine l{};
    // Unlike the LAN branch, the upper bound is left to the client, whose zero result means there
    // is no such line.
    if (!psx_lobby_chat_get(index, &l))
        return 0;
    copy_online_line(l, out);
    return 1;
}
