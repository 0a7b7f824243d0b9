// State and helpers shared by the lobby client's modules (connection, protocol, caps, rooms,
// offers). Only the pumping thread touches any of it.
#pragma once

#include "psx/lobby.h"
#include "psx/lobby_conn.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstring>

// A message under construction in a fixed buffer: appends stop at the end and mark it cut.
struct LobbyText {
    char* buf;
    size_t cap;  // bytes, the terminating zero included
    size_t len;
    bool cut;

    LobbyText(char* b, size_t c) : buf(b), cap(c), len(0), cut(c == 0)
    {
        if (c)
            b[0] = '\0';
    }
    void raw(const char* s);
    void raw(const char* s, size_t n);
    void fmt(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // "key":"escaped value" with the value bounded at bound escaped bytes; comma first unless first.
    void str(const char* key, const char* value, size_t bound);
    void num(const char* key, long long value);
    void flag(const char* key, int value);
    bool ok() const { return !cut; }
};

extern "C" {

// Escapes src into dst (dst_size bytes, zero-ended): \" \\ \t \n \r, other bytes below 0x20
// dropped, the rest copied; stops before the first character whose escape does not fit in bound
// bytes. Returns the length written.
size_t lobby_json_escape(char* dst, size_t dst_size, const char* src, size_t bound);

}  // extern "C"

// Reading rules: a server message is parsed whole as one JSON object, and a key is read at the
// level of the object it belongs to (a nested object's keys never answer for its parent's).
using LobbyJson = nlohmann::json;

// The message object of text; a discarded value when text is not one well-formed JSON object.
LobbyJson lobby_json_parse(const char* text);
// The value of key in the object o, or null when o is not an object or has no such key.
const LobbyJson* lobby_json_find(const LobbyJson& o, const char* key);
// 1 and the string (cut to size - 1 bytes) when key holds a string; a missing key empties out,
// another type leaves it.
int lobby_json_get_str(const LobbyJson& o, const char* key, char* out, size_t size);
// A number's integer part (bounded at +-10^12); any other value reads 0, a missing key def.
long long lobby_json_get_int(const LobbyJson& o, const char* key, long long def);
// true or false; anything else, or a missing key, gives def.
int lobby_json_get_bool(const LobbyJson& o, const char* key, int def);
// The object under key, or null when missing or not an object.
const LobbyJson* lobby_json_object(const LobbyJson& o, const char* key);

// Calls take(object) for each object of the array under key, until take returns false; other
// elements are passed over. Returns 1 when key holds an array.
template <typename Take>
inline int lobby_json_each_object(const LobbyJson& o, const char* key, Take take)
{
    const LobbyJson* a = lobby_json_find(o, key);
    if (!a || !a->is_array())
        return 0;
    for (const LobbyJson& e : *a)
        if (e.is_object() && !take(e))
            break;
    return 1;
}

// Match caps and mod packages read from their objects: the caps object (a non-object leaves out
// as it was) and the package array under key (the count kept, at most PSX_LOBBY_MAX_MODS).
void parse_match_caps_object(const LobbyJson& object, PsxLobbyMatchCaps* out);
int parse_mod_pkg_array(const LobbyJson& o, const char* key, PsxLobbyModPkg* out);

extern "C" {

// Match caps and mod packages.
void lobby_caps_defaults(PsxLobbyMatchCaps* caps);
int append_match_caps_json(char* out, size_t size, const PsxLobbyMatchCaps* caps);
int append_mod_pkg_array(char* buf, size_t size, const PsxLobbyModPkg* pkgs, int count);
int json_feats_ok(const char* text);
int lobby_mod_text_ok(const char* text);

// The connection's view for the protocol.
int lobby_conn_live(void);
const char* lobby_conn_url_host(void);
const char* lobby_conn_server_address(void);
void lobby_conn_set_url_host_port(const char* host, int port);
void lobby_conn_set_server_address(const char* address);

}  // extern "C"

// Protocol state: everything but the connection and the preferences.
struct LobbyProtoState {
    // Identity, kept across connections.
    char display_name[64];
    char game_name[64];
    char game_version[64];
    char disc_fp[65];
    // Per connection.
    char player_id[40];
    PsxLobbyListEntry list[PSX_LOBBY_MAX_LIST];
    int list_count;
    int list_refresh;
    PsxLobbyOnlinePlayer online[PSX_LOBBY_MAX_ONLINE];
    int online_count;
    // Room.
    int in_lobby;
    int is_host;
    char host_player_id[40];
    char local_bind[64];
    PsxLobbyJoinInfo join;
    PsxLobbyMember members[PSX_LOBBY_MAX_MEMBERS];
    int member_count;
    int local_ready;
    int all_ready;
    int launch_pending;
    PsxLobbyMatchCaps caps;
    int swap_incoming;
    char swap_asker_id[40];
    char swap_asker_name[64];
    int swap_from_slot;
    int swap_outgoing;
    int latency[PSX_LOBBY_MAX_MEMBERS];
    char relay_endpoint[64];
    char relay_via[12];
    // The latest launch's session key; sealed when it carried one.
    int sealed;
    uint8_t session_key[32];
    uint64_t next_ping_ms;
    // Offers.
    PsxLobbyModOffer mod_offer;
    PsxLobbyModPkg need_mods[PSX_LOBBY_MAX_MODS];
    int need_mods_count;
    int need_mods_can_transfer;
    PsxLobbyBiosOffer bios_offer;
    PsxLobbyMemcardOffer memcard_offer;
};
extern LobbyProtoState g_ls;

extern "C" {

// Clears everything but the identity (a connection starts or ends).
void lobby_proto_reset(void);
// Hands a client text to the send queue; -1 when it is longer than limit bytes.
int lobby_send(const char* text, size_t length, size_t limit);

}  // extern "C"

// Handlers of the server's messages, each given the parsed message.
void lobby_room_created(const LobbyJson& m);
void lobby_room_joined(const LobbyJson& m);
void lobby_room_update(const LobbyJson& m);
void lobby_room_launch(const LobbyJson& m);
void lobby_room_swap_ask(const LobbyJson& m);
void lobby_room_swap_result(const LobbyJson& m);
void lobby_room_error(const LobbyJson& m);
void lobby_room_parse_slots(const LobbyJson& m);
// The need-mods list from an "error" (filled for "need_mods", emptied for any other code).
void lobby_offers_take_error(const LobbyJson& m, const char* code);
void lobby_match_on_signal(const LobbyJson& m);
void lobby_match_on_turn_credentials(const LobbyJson& m);
// A "launch": decides the path; the launch is pending afterwards only when accepted.
void lobby_match_on_launch(const LobbyJson& m);
// Automatch: the server's automatch ops (1 when taken) and the error codes it claims while its own
// request is outstanding (1 when claimed).
int automatch_handle_op(const char* op, const LobbyJson& m);
int automatch_claim_error(const LobbyJson& m);
// The chat rings: a received room line (server notices included) and server line.
void chat_push(const LobbyJson& m);
void schat_push(const LobbyJson& m);

extern "C" {

void lobby_room_ended(void);
void lobby_room_reset_caps(void);
int endpoint_port_is_zero(const char* endpoint);
int rewrite_relay_endpoint_to_lobby_host(char* endpoint);
void fill_peer_bind_from_join(void);
int member_slot_for_player(const char* player_id);
void lobby_offers_clear_need_mods(void);
// The latency table's index of a seat or spectator place, -1 for none.
int lobby_room_latency_index(int slot);
const PsxLobbyMember* lobby_room_local_member(void);
bool lobby_room_server_input_relay(void);

// Connection: writes one text frame at once; 0 written, -1 failed, -2 when the socket is not open.
int lobby_conn_send_now(const char* text);
int lobby_conn_open(void);

// The match path: signals, TURN credentials, the host relay and hub, the launch capture.
void lobby_match_pump_relay(void);
void lobby_match_pump_hub(void);
void lobby_match_note_turn_requested(void);
// Entering or leaving a room: the capture is discarded; entering asks for TURN credentials when
// none are held or asked for; leaving also ends the relay's room.
void lobby_match_room_changed(int leaving);
// Disconnect's first step: the relay leaves, the capture and the hub go.
void lobby_match_disconnect(void);
// Clears the per-connection records (signals, credentials, capture, suspension).
void lobby_match_reset(void);
int lobby_match_rtt_suspended(void);
void lobby_match_enqueue_signal(int type, int flag, const char* text);
int lobby_match_accepting(void);

// Automatch: the resets other messages cause, and the probe's reply (the first pump step, with or
// without a connection).
void lobby_automatch_on_welcome(void);
void lobby_automatch_on_joined(void);
void lobby_automatch_on_room_ended(void);
void lobby_automatch_disconnect(void);
void lobby_automatch_pump_probe(void);

// The waiting room: advertisement, beacon and the latency probes (pump step after the reads).
void lobby_wait_pump(void);
void lobby_wait_close_probes(void);
void lobby_wait_on_created(void);
void lobby_wait_on_launch_accepted(void);
// A lobby list arrived: measures every entry when the user asked for it, else the unmeasured ones.
void lobby_wait_on_list(int requested);
// The waiting-room ICE probe's step runs now, or as soon as its credentials come: a peer is there.
int lobby_wait_ice_rtt_due(void);
void lobby_wait_disconnect(void);

// The chat rings: the reset of both when the connection starts or ends; psx_lobby_chat_clear
// empties the room ring.
void lobby_chat_reset(void);

}  // extern "C"
