// The room chat and the server chat: sending, the two receive rings with the word filter applied
// on receipt, and abuse reports of chosen lines.
#include "lobby_internal.h"

#include "psx/rnet_chat_filter.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr size_t kChatTextBound = 518;
constexpr size_t kGameNameBound = 134;
constexpr size_t kChatMessageMax = 575;
constexpr size_t kServerChatMessageMax = 767;
constexpr size_t kReportMax = 2048;

// Lines run from head, the oldest, for count entries and wrap at the end of the array. seq numbers
// the lines as they are stored.
struct ChatRing {
    PsxLobbyChatLine lines[PSX_LOBBY_CHAT_LINES];
    int head;
    int count;
    int seq;
};

ChatRing g_room_chat;
ChatRing g_server_chat;

void copy_field(char* dst, size_t size, const char* src)
{
    std::snprintf(dst, size, "%s", src ? src : "");
}

void push(ChatRing& ring, const LobbyJson& json, bool room)
{
    char text[256];
    // Read into a local before a slot is chosen, so an empty message does not push out the oldest
    // line.
    lobby_json_get_str(json, "text", text, sizeof text);
    if (!text[0])
        return;
    int at;
    // A full ring overwrites its oldest line and moves head on. With 4 slots and head at 3, slot 3
    // is reused and head becomes 0; with head 0 and count 2, the line goes to slot 2.
    if (ring.count == PSX_LOBBY_CHAT_LINES) {
        at = ring.head;
        ring.head = (ring.head + 1) % PSX_LOBBY_CHAT_LINES;
    } else {
        at = (ring.head + ring.count) % PSX_LOBBY_CHAT_LINES;
        ++ring.count;
    }
    PsxLobbyChatLine& line = ring.lines[at];
    std::memset(&line, 0, sizeof line);
    lobby_json_get_str(json, "from_player_id", line.from_player_id, sizeof line.from_player_id);
    lobby_json_get_str(json, "from", line.from, sizeof line.from);
    copy_field(line.text, sizeof line.text, text);
    // The system flag counts in the room only; in the server chat such a line is filtered like the
    // others. System lines keep the empty mid and the zero mine set by the memset.
    if (room && lobby_json_get_bool(json, "system", 0)) {
        // Server notices are shown as sent, never as the local player's.
        line.system = 1;
    } else {
        lobby_json_get_str(json, "mid", line.mid, sizeof line.mid);
        lobby_json_get_str(json, "from_account", line.from_account, sizeof line.from_account);
        rnet_chat_filter_apply(line.text, sizeof line.text);
        // Without the first test, an unset local id would match a line that carries no sender id.
        line.mine = g_ls.player_id[0] && std::strcmp(g_ls.player_id, line.from_player_id) == 0;
    }
    // Keeps rising when count stands still at a full ring, so a reader can still notice new lines.
    line.seq = ++ring.seq;
}

// Index 0 is the oldest line. The caller gets a copy, which later pushes do not change.
int get(const ChatRing& ring, int index, PsxLobbyChatLine* out)
{
    if (!out || index < 0 || index >= ring.count)
        return 0;
    *out = ring.lines[(ring.head + index) % PSX_LOBBY_CHAT_LINES];
    return 1;
}

}  // namespace

void chat_push(const LobbyJson& json) { push(g_room_chat, json, true); }

void schat_push(const LobbyJson& json) { push(g_server_chat, json, false); }

extern "C" {

// Restarts the numbering of both rings too; lobby_client_reset_keep_identity calls it on connect
// and on disconnect.
void lobby_chat_reset(void)
{
    std::memset(&g_room_chat, 0, sizeof g_room_chat);
    std::memset(&g_server_chat, 0, sizeof g_server_chat);
}

// seq is kept, so lines that arrive after a clear continue the numbering and are not mistaken for
// old ones.
void psx_lobby_chat_clear(void)
{
    g_room_chat.head = 0;
    g_room_chat.count = 0;
}

int psx_lobby_send_chat(const char* text)
{
    if (!psx_lobby_connected() || !lobby_conn_live() || !g_ls.in_lobby || !text || !text[0])
        return -1;
    // The buffer is 64 bytes larger than the limit given to lobby_send, so a message slightly over
    // the limit is still built whole and passed on with its real length.
    char msg[kChatMessageMax + 64];
    LobbyText t(msg, sizeof msg);
    t.raw("{\"op\":\"chat\"");
    t.str("text", text, kChatTextBound);
    t.raw("}");
    if (!t.ok())
        return -1;
    return lobby_send(msg, t.len, kChatMessageMax);
}

// Unlike room chat this needs no joined lobby, and the game name goes along with the text.
int psx_lobby_send_server_chat(const char* text)
{
    if (!psx_lobby_connected() || !lobby_conn_live() || !text || !text[0])
        return -1;
    char msg[kServerChatMessageMax + 64];
    LobbyText t(msg, sizeof msg);
    t.raw("{\"op\":\"server_chat\"");
    t.str("game_name", g_ls.game_name, kGameNameBound);
    t.str("text", text, kChatTextBound);
    t.raw("}");
    if (!t.ok())
        return -1;
    return lobby_send(msg, t.len, kServerChatMessageMax);
}

int psx_lobby_chat_count(void) { return g_room_chat.count; }

int psx_lobby_chat_get(int index, PsxLobbyChatLine* out) { return get(g_room_chat, index, out); }

int psx_lobby_server_chat_count(void) { return g_server_chat.count; }

int psx_lobby_server_chat_get(int index, PsxLobbyChatLine* out) { return get(g_server_chat, index, out); }

int psx_lobby_report_chat(const char* const* mids, int count, const char* reason, const char* note)
{
    if (!psx_lobby_connected() || !lobby_conn_live())
        return -1;
    const bool in_room = g_ls.in_lobby != 0;
    // The builder receives these by position, so their order must not change. The lobby id is
    // given only while in a room; otherwise it is empty and the last entry says "server".
    const char* info[6] = {g_ls.game_name,
                           psx_lobby_game_version(),
                           "psx",
                           lobby_conn_url_host(),
                           in_room ? g_ls.join.lobby_id : "",
                           in_room ? "lobby" : "server"};
    char msg[kReportMax];
    const size_t n = rnet_chat_report_build(msg, sizeof msg, mids, count, reason, note, info);
    if (n == 0)
        return -1;
    return lobby_send(msg, n, kReportMax);
}

}  // extern "C"
