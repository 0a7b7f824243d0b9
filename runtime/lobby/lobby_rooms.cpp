// The room layer of the lobby client: the operations that ask the server to change the room, the
// server's room messages, the member table, the join information with the endpoints the match
// binds and dials, and the replay of a room from a launch record.
#include "lobby_internal.h"

#include "psx/mod_upcalls.h"
#include "psx/netplay_texts.h"
#include "psx/rnet_host_ice.h"

#include <arpa/inet.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Turns player actions into room requests and the server's room messages into g_ls.join and the
// member table. Most requests check the connection, the room and sometimes the host role, then
// send; the resulting seats and endpoints arrive later through lobby_room_created,
// lobby_room_joined or lobby_room_update. Those handlers read endpoints, counts, host and caps
// first, because fill_peer_bind_from_join works out from them what the match binds and dials.
// Replaying a launch record restores the identity and then feeds the stored messages through
// handle_server_json.
static_assert(sizeof(PsxLobbyModPkg) == 584);
static_assert(sizeof(PsxLobbyModOffer) == 7016);
static_assert(sizeof(PsxLobbyBiosOffer) == 20 && sizeof(PsxLobbyMemcardOffer) == 12);
// Moving or resizing a field stops the build here instead of silently shifting the layout. The
// endpoint fields start at 52, 116, 180 and 244, in steps of 64 bytes, so each holds at most 63
// characters and a terminator.
static_assert(sizeof(PsxLobbyJoinInfo) == 556);
static_assert(offsetof(PsxLobbyJoinInfo, lobby_id) == 4 && offsetof(PsxLobbyJoinInfo, session_id) == 44);
static_assert(offsetof(PsxLobbyJoinInfo, local_slot) == 48 && offsetof(PsxLobbyJoinInfo, host_endpoint) == 52);
static_assert(offsetof(PsxLobbyJoinInfo, guest_endpoint) == 116 && offsetof(PsxLobbyJoinInfo, bind) == 180);
static_assert(offsetof(PsxLobbyJoinInfo, peer) == 244 && offsetof(PsxLobbyJoinInfo, player_count) == 308);
static_assert(offsetof(PsxLobbyJoinInfo, max_slots) == 312 && offsetof(PsxLobbyJoinInfo, local_is_spectator) == 316);
static_assert(offsetof(PsxLobbyJoinInfo, allow_spectators) == 320 && offsetof(PsxLobbyJoinInfo, max_spectators) == 324);
static_assert(offsetof(PsxLobbyJoinInfo, spectator_count) == 328 &&
              offsetof(PsxLobbyJoinInfo, spectator_slot_base) == 332);
static_assert(offsetof(PsxLobbyJoinInfo, spectator_relay_base) == 336 &&
              offsetof(PsxLobbyJoinInfo, host_spectates) == 340);
static_assert(offsetof(PsxLobbyJoinInfo, relay_active) == 344 && offsetof(PsxLobbyJoinInfo, relay_host_slot) == 348);
static_assert(offsetof(PsxLobbyJoinInfo, transport_host) == 352 && offsetof(PsxLobbyJoinInfo, transport_ice) == 356);
static_assert(offsetof(PsxLobbyJoinInfo, ice_launch) == 360 && offsetof(PsxLobbyJoinInfo, last_error) == 364);
static_assert(sizeof(PsxLobbyMember) == 7220);
static_assert(offsetof(PsxLobbyMember, player_id) == 4 && offsetof(PsxLobbyMember, display_name) == 44);
static_assert(offsetof(PsxLobbyMember, ready) == 108 && offsetof(PsxLobbyMember, spectator) == 112);
static_assert(offsetof(PsxLobbyMember, bios_offer_valid) == 116 && offsetof(PsxLobbyMember, can_openbios) == 120);
static_assert(offsetof(PsxLobbyMember, can_scph1001) == 124 && offsetof(PsxLobbyMember, prefer_openbios) == 128);
static_assert(offsetof(PsxLobbyMember, retail_crc) == 132 && offsetof(PsxLobbyMember, memcard_offer_valid) == 136);
static_assert(offsetof(PsxLobbyMember, has_card) == 140 && offsetof(PsxLobbyMember, share) == 144);
static_assert(offsetof(PsxLobbyMember, country) == 148 && offsetof(PsxLobbyMember, account) == 152);
static_assert(offsetof(PsxLobbyMember, path) == 192 && offsetof(PsxLobbyMember, path_fresh) == 200);
// From reserved to the end of the member there are 7220 - 204 = 7016 bytes, the same size as
// PsxLobbyModOffer.
static_assert(offsetof(PsxLobbyMember, reserved) == 204);

namespace {

constexpr size_t kRoomNameBound = 262;
constexpr size_t kNameBound = 134;
constexpr size_t kFpBound = 150;
constexpr size_t kIdBound = 86;
// The message buffers below are declared one byte larger than these limits, which leaves room for
// the terminator.
constexpr size_t kRoomMessageMax = 8191;
constexpr size_t kCapsMessageMax = 6143;
constexpr size_t kReadyMessageMax = 511;
constexpr size_t kCapsFragment = 4096;
constexpr int kDefaultSpectatorBase = 64;

// These preferences sit outside g_ls, so lobby_proto_reset leaves them as they were set.
int g_lobby_max_slots = 2;
int g_allow_spectators_pref = 0;
int g_relay_host_pref = 1;
int g_relay_via_ice_pref = 1;
// Survives connections: a process that took over a launch stays handed off.
unsigned char g_handoff_active = 0;

bool connected() { return psx_lobby_connected() != 0; }

void copy_text(char* dst, size_t size, const char* src) { std::snprintf(dst, size, "%s", src ? src : ""); }

// An active mod profile decides the version even when the caller names one. Otherwise the order is
// the argument, the stored version, the built-in default. The result may point into
// g_ls.game_version, so callers copy it before changing that field.
const char* chosen_version(const char* argument)
{
    if (g_psx_mod_netplay_upcalls.profile_present())
        return psx_lobby_game_version();
    if (argument && argument[0])
        return argument;
    return g_ls.game_version[0] ? g_ls.game_version : "0.2.4";
}

// The base is 0 until a room message sets it, and the default then stands in, so slot checks work
// before any room is known.
int spectator_base() { return g_ls.join.spectator_slot_base > 0 ? g_ls.join.spectator_slot_base : kDefaultSpectatorBase; }

// Latency and other per-position tables: seats 0..7, then spectator places 8..11.
int position_of(int slot)
{
    if (slot >= 0 && slot <= 7)
        return slot;
    // With a base of 64, slot 66 gives k = 2 and position 10. Slots 8 and 68 fall outside both
    // ranges and give -1.
    const int k = slot - spectator_base();
    return k >= 0 && k <= 3 ? 8 + k : -1;
}

void reset_latency()
{
    for (int& l : g_ls.latency)
        l = -1;
    g_ls.next_ping_ms = 0;
}

// The caps fragment of a request; false when it does not fit its buffer (the request then fails
// rather than carrying a cut object).
bool caps_fragment(LobbyText& t, const PsxLobbyMatchCaps* caps)
{
    // Having no caps is not a failure: the request simply goes out without them.
    if (!caps || !caps->valid)
        return true;
    char fragment[kCapsFragment];
    const int n = append_match_caps_json(fragment, sizeof fragment, caps);
    if (n <= 0)
        return true;
    if (size_t(n) >= sizeof fragment)
        return false;
    t.raw(fragment, size_t(n));
    return true;
}

// Goes through a local buffer so that a message with a missing or empty id leaves the known host
// in place.
void ingest_host_player_id(const LobbyJson& json)
{
    char id[40];
    if (lobby_json_get_str(json, "host_player_id", id, sizeof id) && id[0])
        std::memcpy(g_ls.host_player_id, id, sizeof id);
}

// A message without a "match_caps" object leaves the stored caps alone.
void ingest_match_caps_from_json(const LobbyJson& json)
{
    if (const LobbyJson* caps = lobby_json_object(json, "match_caps"))
        parse_match_caps_object(*caps, &g_ls.caps);
}

// Fills one row of the member table from a seat object, clearing the row first so that nothing of
// an earlier occupant remains. When the row is the local player's, it also updates the local slot,
// ready flag and spectator flag, so these follow the server's view.
void read_seat(const LobbyJson& o, int index, int spectator)
{
    PsxLobbyMember& m = g_ls.members[index];
    std::memset(&m, 0, sizeof m);
    m.slot = int(lobby_json_get_int(o, "slot", index));
    lobby_json_get_str(o, "player_id", m.player_id, sizeof m.player_id);
    lobby_json_get_str(o, "path", m.path, sizeof m.path);
    m.path_fresh = lobby_json_get_bool(o, "path_fresh", 0);
    lobby_json_get_str(o, "display_name", m.display_name, sizeof m.display_name);
    m.ready = lobby_json_get_bool(o, "ready", 0);
    m.spectator = spectator;
    m.retail_crc = 0;
    // Without this object the BIOS fields stay zero and the offer counts as not given. An offer
    // that leaves out "can_openbios" is read as able to use it.
    if (const LobbyJson* offer = lobby_json_object(o, "bios_offer")) {
        m.bios_offer_valid = 1;
        char text[16] = "";
        lobby_json_get_str(*offer, "retail_crc", text, sizeof text);
        m.retail_crc = netplay_bios_parse_crc(text);
        m.can_openbios = lobby_json_get_bool(*offer, "can_openbios", 1);
        m.can_scph1001 = lobby_json_get_bool(*offer, "can_scph1001", 0);
        char prefer[16] = "";
        lobby_json_get_str(*offer, "prefer", prefer, sizeof prefer);
        // Any other value, or none, counts as not preferring the open BIOS.
        m.prefer_openbios = std::strcmp(prefer, "openbios") == 0;
    }
    lobby_json_get_str(o, "country", m.country, sizeof m.country);
    lobby_json_get_str(o, "account", m.account, sizeof m.account);
    if (const LobbyJson* offer = lobby_json_object(o, "memcard_offer")) {
        m.memcard_offer_valid = 1;
        m.has_card = lobby_json_get_bool(*offer, "has_card", 0);
        m.share = lobby_json_get_bool(*offer, "share", 0);
    }
    // With no local id yet, no row is taken as the local player's; otherwise an empty id would
    // match a row without one.
    if (g_ls.player_id[0] && std::strcmp(m.player_id, g_ls.player_id) == 0) {
        g_ls.local_ready = m.ready;
        g_ls.join.local_slot = m.slot;
        g_ls.join.local_is_spectator = spectator;
    }
}

// Returns the index after the last row written, so a second array can carry on from there. Seats
// beyond PSX_LOBBY_MAX_MEMBERS are ignored.
int parse_seat_array(const LobbyJson& json, const char* key, int spectator, int first)
{
    int index = first;
    lobby_json_each_object(json, key, [&](const LobbyJson& seat) {
        if (index >= PSX_LOBBY_MAX_MEMBERS)
            return false;
        read_seat(seat, index++, spectator);
        return true;
    });
    return index;
}

// Rebuilds the member table from a room message. The local ready and spectator flags are cleared
// first, because read_seat sets them only if the local player is listed; local_slot keeps its last
// value when the player is not.
void parse_slots_array(const LobbyJson& json)
{
    PsxLobbyJoinInfo& j = g_ls.join;
    g_ls.member_count = 0;
    g_ls.local_ready = 0;
    j.local_is_spectator = 0;
    // Fields missing from the message keep their present value, apart from host_spectates, which
    // falls back to 0.
    j.allow_spectators = lobby_json_get_bool(json, "allow_spectators", j.allow_spectators);
    j.max_spectators = int(lobby_json_get_int(json, "max_spectators", j.max_spectators));
    j.spectator_count = int(lobby_json_get_int(json, "spectator_count", j.spectator_count));
    j.spectator_relay_base = int(lobby_json_get_int(json, "spectator_relay_base", j.spectator_relay_base));
    j.host_spectates = lobby_json_get_bool(json, "host_spectates", 0);
    const long long base = lobby_json_get_int(json, "spectator_slot_base", j.spectator_slot_base);
    // Tested as a long long before narrowing, so a huge number cannot wrap into a plausible one.
    // Only 1 to 999999 is accepted; 0, negative and larger values give 64.
    j.spectator_slot_base = base > 0 && base < 1000000 ? int(base) : kDefaultSpectatorBase;
    // Seats first, then spectators behind them: with two seats the first spectator lands at index
    // 2. The member count is the end of the second array, not its length.
    const int seats = parse_seat_array(json, "slots", 0, 0);
    g_ls.member_count = parse_seat_array(json, "spectators", 1, seats);
}

void read_endpoints(const LobbyJson& json)
{
    lobby_json_get_str(json, "host_endpoint", g_ls.join.host_endpoint, sizeof g_ls.join.host_endpoint);
    lobby_json_get_str(json, "guest_endpoint", g_ls.join.guest_endpoint, sizeof g_ls.join.guest_endpoint);
}

// "created" and "joined" share everything but the host's own defaults.
void enter_room(const LobbyJson& json, bool host)
{
    PsxLobbyJoinInfo& j = g_ls.join;
    // What belonged to an earlier room is dropped before the new room's values are read.
    psx_lobby_chat_clear();
    j.ice_launch = 0;
    lobby_match_room_changed(0);
    g_ls.in_lobby = 1;
    g_ls.is_host = host;
    j.valid = 1;
    g_ls.all_ready = 0;
    g_ls.launch_pending = 0;
    reset_latency();
    lobby_json_get_str(json, "lobby_id", j.lobby_id, sizeof j.lobby_id);
    j.session_id = int(lobby_json_get_int(json, "session_id", 1));
    j.local_slot = int(lobby_json_get_int(json, "local_slot", host ? 0 : 1));
    if (host) {
        j.relay_active = 0;
    } else {
        j.relay_host_slot = int(lobby_json_get_int(json, "relay_host_slot", -1));
        // A message without a relay slot reads as -1, which turns the relay off; slot 0 is a valid
        // relay.
        j.relay_active = j.relay_host_slot >= 0;
    }
    read_endpoints(json);
    j.player_count = host ? 1 : int(lobby_json_get_int(json, "player_count", 2));
    j.max_slots = int(lobby_json_get_int(json, "max_slots", host ? g_lobby_max_slots : 2));
    j.last_error[0] = '\0';
    // The creator takes itself as host first; a host id in the message then overrides this in the
    // next call.
    if (host)
        std::memcpy(g_ls.host_player_id, g_ls.player_id, sizeof g_ls.host_player_id);
    ingest_host_player_id(json);
    ingest_match_caps_from_json(json);
    // Must come after the host flag, endpoints, player counts and caps above, since the choice of
    // bind and peer depends on all of them.
    fill_peer_bind_from_join();
    parse_slots_array(json);
    if (host)
        lobby_wait_on_created();
    // A "created" message may list no seats. The host then gets a row of its own in seat 0, not
    // ready, so that looking up the local member works before the first room update.
    if (host && g_ls.member_count == 0) {
        PsxLobbyMember& m = g_ls.members[0];
        std::memset(&m, 0, sizeof m);
        std::memcpy(m.player_id, g_ls.player_id, sizeof m.player_id);
        copy_text(m.display_name, sizeof m.display_name, g_ls.display_name);
        g_ls.member_count = 1;
    }
}

}  // namespace

// The room runs over the lobby server's input relay.
static bool using_server_input_relay()
{
    const PsxLobbyJoinInfo& j = g_ls.join;
    // A match carried by the host transport or by ICE does not use the server's relay, even when
    // the caps ask for it.
    if (j.transport_host || j.transport_ice)
        return false;
    if (g_ls.caps.valid && g_ls.caps.force_input_relay)
        return true;
    // Without the flag, the relay is recognised by its endpoints: host and guest are given the
    // same address with a real port. If that address is the one this client binds, it is its own
    // and not a relay.
    return !endpoint_port_is_zero(j.host_endpoint) && !endpoint_port_is_zero(j.guest_endpoint) &&
           std::strcmp(j.host_endpoint, j.guest_endpoint) == 0 &&
           (!g_ls.local_bind[0] || std::strcmp(j.host_endpoint, g_ls.local_bind) != 0);
}

namespace {

bool private_ipv4(const char* host)
{
    in_addr a{};
    if (inet_pton(AF_INET, host, &a) != 1)
        return false;
    // In host byte order the first part of the address is the top byte, which the shifts rely on.
    // For 0xAC1 the top twelve bits are compared: 0xAC is 172, and the 1 covers second parts from
    // 16 to 31. Names and IPv6 text fail the parse above and count as not private.
    const uint32_t ip = ntohl(a.s_addr);
    return (ip >> 24) == 10 || (ip >> 20) == 0xAC1 || (ip >> 16) == 0xC0A8;
}

// Compares the text only; no name is resolved.
bool loopback_name(const char* host)
{
    return std::strncmp(host, "127.", 4) == 0 || std::strcmp(host, "::1") == 0 || std::strcmp(host, "localhost") == 0;
}

}  // namespace

// Returns a pointer into the member table, or null before the welcome or when the player is not
// listed. The next room message rewrites the rows in place, so the pointer should not be kept.
const PsxLobbyMember* lobby_room_local_member(void)
{
    if (!g_ls.player_id[0])
        return nullptr;
    for (int i = 0; i < g_ls.member_count; ++i)
        if (std::strcmp(g_ls.members[i].player_id, g_ls.player_id) == 0)
            return &g_ls.members[i];
    return nullptr;
}

bool lobby_room_server_input_relay(void) { return using_server_input_relay(); }

int lobby_room_latency_index(int slot) { return position_of(slot); }

namespace {

const PsxLobbyMember* local_member() { return lobby_room_local_member(); }

}  // namespace

// Answers 1 for anything that cannot be dialled: null, empty text, no colon, nothing after the
// colon, port 0, or a port that is not a number, which atoi turns into 0. The last colon is used
// because an IPv6 host contains colons itself.
int endpoint_port_is_zero(const char* endpoint)
{
    if (!endpoint || !endpoint[0])
        return 1;
    const char* colon = std::strrchr(endpoint, ':');
    if (!colon || !colon[1])
        return 1;
    return std::atoi(colon + 1) == 0;
}

// Works out what the match binds and whom it dials from the present join state. It has to run
// again whenever the endpoints, counts, host, caps or transport flags change, since the results
// are stored and not computed on use.
void fill_peer_bind_from_join(void)
{
    PsxLobbyJoinInfo& j = g_ls.join;
    const bool server_relay = j.transport_host ? false : using_server_input_relay();
    // While fewer than two players are present the room's size counts instead: a host alone in a
    // four-seat room gets n = 4 and is treated as a match for more than two.
    const int n = j.player_count < 2 ? j.max_slots : j.player_count;
    // Both are cleared first, so a case below that sets no peer leaves it empty and not at the
    // last room's address.
    std::memset(j.bind, 0, sizeof j.bind);
    std::memset(j.peer, 0, sizeof j.peer);
    // With ICE the peer stays empty, and port 0 lets the system choose a free local port.
    if (j.ice_launch) {
        copy_text(j.bind, sizeof j.bind, "0.0.0.0:0");
    } else if (server_relay) {
        copy_text(j.bind, sizeof j.bind, "0.0.0.0:0");
        // The two endpoints are normally equal here. When the caps force the relay one may be
        // missing, so the guest's serves as a fallback.
        if (!endpoint_port_is_zero(j.host_endpoint))
            copy_text(j.peer, sizeof j.peer, j.host_endpoint);
        else if (!endpoint_port_is_zero(j.guest_endpoint))
            copy_text(j.peer, sizeof j.peer, j.guest_endpoint);
    } else if (g_ls.is_host) {
        // The host listens on its chosen address. It names a peer only in a two-player match with
        // a usable guest endpoint, because with more players one peer address could not stand for
        // all of them.
        copy_text(j.bind, sizeof j.bind, g_ls.local_bind);
        if (n <= 2 && !j.transport_host && !endpoint_port_is_zero(j.guest_endpoint))
            copy_text(j.peer, sizeof j.peer, j.guest_endpoint);
    } else {
        // A guest dials the host. It keeps its chosen bind address in a two-player match and takes
        // any free port in a larger one.
        copy_text(j.bind, sizeof j.bind, n < 3 ? g_ls.local_bind : "0.0.0.0:0");
        copy_text(j.peer, sizeof j.peer, j.host_endpoint);
    }
}

// Gives the seat number, which can differ from the row index: a spectator in row 2 may have slot
// 64. An unknown or empty id gives -1.
int member_slot_for_player(const char* player_id)
{
    if (!player_id || !player_id[0])
        return -1;
    for (int i = 0; i < g_ls.member_count; ++i)
        if (std::strcmp(g_ls.members[i].player_id, player_id) == 0)
            return g_ls.members[i].slot;
    return -1;
}

// A relay endpoint is named as the server sees it; when the server runs on the user's own network
// that address may be one this client cannot reach, so it becomes the server's own address.
int rewrite_relay_endpoint_to_lobby_host(char* endpoint)
{
    // Returns 1 when the endpoint was rewritten, 0 when it stays as it is, and -1 when the new
    // text would not fit.
    if (!endpoint)
        return 0;
    const char* colon = std::strrchr(endpoint, ':');
    if (!colon)
        return 0;
    const size_t host_len = size_t(colon - endpoint);
    const int port = std::atoi(colon + 1);
    if (host_len == 0 || host_len > 127 || port < 1 || port > 65535)
        return 0;
    char host[128];
    std::memcpy(host, endpoint, host_len);
    host[host_len] = '\0';
    // An endpoint that is already on a private network is kept.
    if (private_ipv4(host))
        return 0;
    const char* server = lobby_conn_server_address();
    const char* url_host = lobby_conn_url_host();
    const char* replacement = nullptr;
    // The server's own address is used only when it is private or loopback. Failing that, an
    // endpoint that names loopback takes the host from the lobby URL, because loopback on the
    // server is a different machine from loopback here. In other cases the endpoint stands.
    if (server[0] && (private_ipv4(server) || loopback_name(server)))
        replacement = server;
    else if (loopback_name(host) && url_host[0] && !loopback_name(url_host))
        replacement = url_host;
    if (!replacement || std::strcmp(replacement, host) == 0)
        return 0;
    char next[128];
    const int n = std::snprintf(next, sizeof next, "%s:%d", replacement, port);
    // 63 characters and the terminator fill a 64-byte endpoint field, so the caller's buffer must
    // be at least that large. A longer result leaves the endpoint unchanged.
    if (n < 0 || n > 63)
        return -1;
    std::memcpy(endpoint, next, size_t(n) + 1);
    return 1;
}

void lobby_room_reset_caps(void) { lobby_caps_defaults(&g_ls.caps); }

void lobby_room_created(const LobbyJson& json) { enter_room(json, true); }

void lobby_room_joined(const LobbyJson& json) { enter_room(json, false); }

// Applies a change to the room already entered. Counts and session id missing from the message
// keep their value, but a missing "all_ready" means not ready.
void lobby_room_update(const LobbyJson& json)
{
    PsxLobbyJoinInfo& j = g_ls.join;
    g_ls.in_lobby = 1;
    read_endpoints(json);
    j.player_count = int(lobby_json_get_int(json, "player_count", j.player_count));
    j.max_slots = int(lobby_json_get_int(json, "max_slots", j.max_slots));
    j.session_id = int(lobby_json_get_int(json, "session_id", j.session_id));
    g_ls.all_ready = lobby_json_get_bool(json, "all_ready", 0);
    ingest_host_player_id(json);
    // The host can change while the room is open, so the role is worked out anew from the ids. It
    // stays as it was while either id is unknown.
    if (g_ls.host_player_id[0] && g_ls.player_id[0])
        g_ls.is_host = std::strcmp(g_ls.host_player_id, g_ls.player_id) == 0;
    ingest_match_caps_from_json(json);
    // Runs after the host role and caps are updated, for the same reason as in enter_room.
    fill_peer_bind_from_join();
    parse_slots_array(json);
}

void lobby_room_launch(const LobbyJson& json) { lobby_match_on_launch(json); }

void lobby_room_parse_slots(const LobbyJson& json) { parse_slots_array(json); }

// Holds one request at a time, so a newer one replaces it. It stays until
// psx_lobby_seat_swap_respond answers it or the room ends.
void lobby_room_swap_ask(const LobbyJson& json)
{
    g_ls.swap_incoming = 1;
    lobby_json_get_str(json, "asker_player_id", g_ls.swap_asker_id, sizeof g_ls.swap_asker_id);
    lobby_json_get_str(json, "asker_name", g_ls.swap_asker_name, sizeof g_ls.swap_asker_name);
    g_ls.swap_from_slot = int(lobby_json_get_int(json, "from_slot", -1));
}

// swap_outgoing is 0 with no request, 1 while one waits for its answer, 2 when accepted and -1
// when refused.
void lobby_room_swap_result(const LobbyJson& json) { g_ls.swap_outgoing = lobby_json_get_bool(json, "accept", 0) ? 2 : -1; }

// Runs when the server says that the room is over, whether closed, left or kicked. It clears the
// whole join information, the last error included, which psx_lobby_leave does not do.
void lobby_room_ended(void)
{
    psx_lobby_chat_clear();
    lobby_match_room_changed(1);
    lobby_wait_close_probes();
    g_ls.swap_incoming = 0;
    g_ls.swap_outgoing = 0;
    std::memset(&g_ls.join, 0, sizeof g_ls.join);
    g_ls.in_lobby = 0;
    g_ls.is_host = 0;
    g_ls.host_player_id[0] = '\0';
    g_ls.member_count = 0;
    g_ls.local_ready = 0;
    g_ls.all_ready = 0;
    g_ls.launch_pending = 0;
    lobby_room_reset_caps();
    reset_latency();
}

// Records the error code for the launcher and decides whether the join information is still valid.
void lobby_room_error(const LobbyJson& json)
{
    char code[192];
    lobby_json_get_str(json, "code", code, sizeof code);
    copy_text(g_ls.join.last_error, sizeof g_ls.join.last_error, code);
    // Called for every code, because a code other than need_mods has to clear an older list of
    // missing mods.
    lobby_offers_take_error(json, code);
    static const char* const kJoinFailures[] = {"bad_password",    "full",          "gone",
                                                "already_in_lobby", "lobby_limit",   "version_mismatch",
                                                "game_mismatch",   "need_mods",     "disc_mismatch"};
    // Outside a room any error counts as a failed join. Inside one, only the listed codes do, so
    // an error about a seat or a start does not make the room's join information invalid.
    bool join_failure = !g_ls.in_lobby;
    for (const char* c : kJoinFailures)
        join_failure = join_failure || std::strcmp(code, c) == 0;
    if (join_failure)
        g_ls.join.valid = 0;
}

extern "C" {

// Returns 0 once the request is queued; the room exists for this client only when "created"
// arrives. A null or empty argument is replaced by the stored or default value.
int psx_lobby_create(const char* name, const char* game_name, const char* game_version, const char* password,
                     const char* host_bind, const PsxLobbyMatchCaps* caps)
{
    if (!connected())
        return -1;
    const char* gn = game_name && game_name[0] ? game_name : g_ls.game_name[0] ? g_ls.game_name : "Game";
    char version[64];
    // Copied out at once, because chosen_version may return g_ls.game_version itself, which is
    // written a few lines below.
    copy_text(version, sizeof version, chosen_version(game_version));
    // A game name given here becomes the client's identity, so later list and join requests use it
    // too. gn then points to the stored copy, which keeps the request equal to what was stored
    // even if the name was cut.
    if (game_name && game_name[0]) {
        copy_text(g_ls.game_name, sizeof g_ls.game_name, game_name);
        copy_text(g_ls.game_version, sizeof g_ls.game_version, version[0] ? version : "0.2.4");
        gn = g_ls.game_name;
    }
    // Remembered because fill_peer_bind_from_join binds this address when the match is set up.
    copy_text(g_ls.local_bind, sizeof g_ls.local_bind, host_bind && host_bind[0] ? host_bind : "0.0.0.0:7777");
    g_ls.join.last_error[0] = '\0';
    lobby_offers_clear_need_mods();

    // Static storage keeps 8,192 bytes off the stack, but two calls at the same time would write
    // into one buffer.
    static char msg[kRoomMessageMax + 1];
    LobbyText t(msg, sizeof msg);
    t.raw("{\"op\":\"create\"");
    t.str("name", name && name[0] ? name : "Lobby", kRoomNameBound);
    t.str("game_name", gn, kNameBound);
    t.str("game_version", version, kNameBound);
    t.str("password", password, kRoomNameBound);
    t.num("max_slots", g_lobby_max_slots);
    t.flag("allow_spectators", g_allow_spectators_pref);
    t.str("host_bind", g_ls.local_bind, kNameBound);
    t.str("display_name", g_ls.display_name[0] ? g_ls.display_name : "Host", kNameBound);
    t.str("disc_fp", g_ls.disc_fp, kFpBound);
    if (caps && caps->valid) {
        g_ls.caps = *caps;
        if (!caps_fragment(t, caps))
            return -1;
    }
    t.raw("}");
    // Tested before sending, so an incomplete message is not queued.
    if (!t.ok())
        return -1;
    return lobby_send(msg, t.len, kRoomMessageMax);
}

// Asks to enter a room; the result comes later as "joined" or as an error. The version comes from
// the mod profile or the stored identity, since the caller has no argument for it.
int psx_lobby_join(const char* lobby_id, const char* password, const char* guest_bind)
{
    if (!connected() || !lobby_id)
        return -1;
    char version[64];
    copy_text(version, sizeof version, chosen_version(nullptr));
    // The default port differs from the host's 7777, so that a host and a guest can run on one
    // machine.
    copy_text(g_ls.local_bind, sizeof g_ls.local_bind, guest_bind && guest_bind[0] ? guest_bind : "0.0.0.0:7778");
    g_ls.join.last_error[0] = '\0';
    lobby_offers_clear_need_mods();

    static char msg[kRoomMessageMax + 1];
    LobbyText t(msg, sizeof msg);
    t.raw("{\"op\":\"join\"");
    t.str("lobby_id", lobby_id, kIdBound);
    t.str("password", password, kRoomNameBound);
    t.str("guest_bind", g_ls.local_bind, kNameBound);
    t.str("display_name", g_ls.display_name[0] ? g_ls.display_name : "Guest", kNameBound);
    t.str("game_name", g_ls.game_name, kNameBound);
    t.str("game_version", version, kNameBound);
    t.str("disc_fp", g_ls.disc_fp, kFpBound);
    // The offer is added only when it holds at least one mod. If the list does not fit the local
    // buffer, the join goes out without it.
    if (g_ls.mod_offer.valid && g_ls.mod_offer.count > 0) {
        char pkgs[4096];
        if (append_mod_pkg_array(pkgs, sizeof pkgs, g_ls.mod_offer.pkgs, g_ls.mod_offer.count))
            t.fmt(",\"mod_offer\":{\"pkgs\":%s}", pkgs);
    }
    t.raw("}");
    if (!t.ok())
        return -1;
    return lobby_send(msg, t.len, kRoomMessageMax);
}

// Resets the room state at once, without waiting for the server and whether or not the send
// succeeded, so the launcher can always get out of a room. The join information stays until the
// server's own message brings lobby_room_ended.
int psx_lobby_leave(void)
{
    static const char kLeave[] = "{\"op\":\"leave\"}";
    lobby_send(kLeave, sizeof kLeave - 1, kRoomMessageMax);
    g_ls.in_lobby = 0;
    g_ls.is_host = 0;
    g_ls.host_player_id[0] = '\0';
    g_ls.member_count = 0;
    g_ls.local_ready = 0;
    g_ls.all_ready = 0;
    g_ls.launch_pending = 0;
    lobby_room_reset_caps();
    reset_latency();
    lobby_match_room_changed(1);
    lobby_wait_close_probes();
    return 0;
}

// Only the host may do this. The slot can be a seat from 0 to 7 or one of the four spectator
// places.
int psx_lobby_kick(int slot)
{
    if (!connected() || !g_ls.in_lobby || !g_ls.is_host || !psx_lobby_seat_valid(slot))
        return -1;
    char msg[64];
    const int n = std::snprintf(msg, sizeof msg, "{\"op\":\"kick\",\"slot\":%d}", slot);
    return lobby_send(msg, size_t(n), kRoomMessageMax);
}

int psx_lobby_move_member(int from_slot, int to_slot)
{
    if (!connected() || !g_ls.in_lobby || !g_ls.is_host || !psx_lobby_seat_valid(from_slot) ||
        !psx_lobby_seat_valid(to_slot) || from_slot == to_slot)
        return -1;
    char msg[96];
    const int n = std::snprintf(msg, sizeof msg, "{\"op\":\"move\",\"from_slot\":%d,\"to_slot\":%d}", from_slot, to_slot);
    return lobby_send(msg, size_t(n), kRoomMessageMax);
}

// Unlike psx_lobby_move_member, this is open to every member, since it moves only the caller. The
// table changes when the server's next update arrives.
int psx_lobby_seat_move_self(int to_slot)
{
    if (!connected() || !g_ls.in_lobby || !psx_lobby_seat_valid(to_slot))
        return -1;
    char msg[64];
    const int n = std::snprintf(msg, sizeof msg, "{\"op\":\"seat_move\",\"to_slot\":%d}", to_slot);
    return lobby_send(msg, size_t(n), kRoomMessageMax);
}

int psx_lobby_seat_swap_request(int target_slot)
{
    // One request at a time: while the last one is unanswered, another is refused.
    if (!connected() || !g_ls.in_lobby || !psx_lobby_seat_valid(target_slot) || g_ls.swap_outgoing == 1)
        return -1;
    char msg[64];
    const int n = std::snprintf(msg, sizeof msg, "{\"op\":\"seat_swap_request\",\"target_slot\":%d}", target_slot);
    lobby_send(msg, size_t(n), kRoomMessageMax);
    g_ls.swap_outgoing = 1;
    return 0;
}

int psx_lobby_seat_swap_incoming(char* name, size_t size, int* from_slot)
{
    if (!g_ls.swap_incoming)
        return 0;
    if (name && size)
        copy_text(name, size, g_ls.swap_asker_name);
    if (from_slot)
        *from_slot = g_ls.swap_from_slot;
    return 1;
}

// The request counts as handled even if the connection or room has gone in the meantime; nothing
// is sent then and the result is 0. With no request waiting the result is -1.
int psx_lobby_seat_swap_respond(int accept)
{
    if (!g_ls.swap_incoming)
        return -1;
    g_ls.swap_incoming = 0;
    if (!connected() || !g_ls.in_lobby)
        return 0;
    char msg[256];
    LobbyText t(msg, sizeof msg);
    t.raw("{\"op\":\"seat_swap_answer\"");
    t.flag("accept", accept);
    t.str("asker_player_id", g_ls.swap_asker_id, kIdBound);
    t.raw("}");
    return lobby_send(msg, t.len, kRoomMessageMax);
}

int psx_lobby_seat_swap_outgoing(void) { return g_ls.swap_outgoing; }

// Clears only a finished request. A waiting one keeps its 1, or a second request could be sent
// before the first is answered.
void psx_lobby_seat_swap_clear(void)
{
    if (g_ls.swap_outgoing == 2 || g_ls.swap_outgoing == -1)
        g_ls.swap_outgoing = 0;
}

// Builds the ready message with the stored BIOS and memory card offers, so the other members learn
// of them together with the ready flag. An offer that was never set is left out. Returns -1 if the
// text does not fit the buffer.
int psx_lobby_ready_message(int ready, char* buf, size_t size)
{
    if (!buf || !size)
        return -1;
    LobbyText t(buf, size);
    t.raw("{\"op\":\"set_ready\"");
    t.flag("ready", ready);
    const PsxLobbyBiosOffer& b = g_ls.bios_offer;
    if (b.valid) {
        // The CRC stays empty unless the retail BIOS is available and its value is known.
        // Otherwise it has eight hex digits with leading zeros: 0x1a2b becomes "00001a2b".
        char crc[16] = "";
        if (b.can_scph1001 && b.retail_crc)
            std::snprintf(crc, sizeof crc, "%08x", b.retail_crc);
        t.fmt(",\"bios_offer\":{\"v\":1,\"prefer\":\"%s\",\"can_openbios\":%s,\"can_scph1001\":%s,\"retail_crc\":\"%s\"}",
              b.prefer_openbios ? "openbios" : "scph1001", b.can_openbios ? "true" : "false",
              b.can_scph1001 ? "true" : "false", crc);
    }
    const PsxLobbyMemcardOffer& m = g_ls.memcard_offer;
    if (m.valid)
        t.fmt(",\"memcard_offer\":{\"v\":1,\"has_card\":%s,\"share\":%s}", m.has_card ? "true" : "false",
              m.share ? "true" : "false");
    t.raw("}");
    return t.ok() ? 0 : -1;
}

// Becoming ready is not assumed here: local_ready turns to 1 when a room message lists this player
// as ready.
int psx_lobby_set_ready(int ready)
{
    if (!connected() || !g_ls.in_lobby)
        return -1;
    char msg[kReadyMessageMax + 1];
    if (psx_lobby_ready_message(ready, msg, sizeof msg) != 0)
        return -1;
    const int rc = lobby_send(msg, std::strlen(msg), kReadyMessageMax);
    // The room's last update predates this: a member not ready means the room is not all ready,
    // and a start sent on the old flag would be refused.
    if (rc == 0 && !ready) {
        g_ls.local_ready = 0;
        g_ls.all_ready = 0;
    }
    return rc;
}

// The caps fragment gets the same 4,096 bytes as "set_match_caps": a smaller buffer would cut a
// caps object with mods into malformed text.
int psx_lobby_start_message(const PsxLobbyMatchCaps* caps, char* buf, size_t size)
{
    // Null or invalid caps give the bare start message, which is a success.
    if (!buf || !size)
        return -1;
    LobbyText t(buf, size);
    t.raw("{\"op\":\"start\"");
    if (!caps_fragment(t, caps))
        return -1;
    t.raw("}");
    return t.ok() ? 0 : -1;
}

// Only the host can start. Settles what the caps leave open, stores the result in g_ls and sends
// it with the start, so this client and the server work from the same caps.
int psx_lobby_request_start(const PsxLobbyMatchCaps* caps)
{
    if (!connected() || !g_ls.in_lobby || !g_ls.is_host)
        return -1;
    // A copy, so that the settled BIOS and relay choice do not change the caller's struct.
    PsxLobbyMatchCaps copy;
    const bool with_caps = caps && caps->valid;
    if (with_caps) {
        copy = *caps;
        // A BIOS that the caller has already chosen is kept. Otherwise it is settled from the
        // members' offers, and if they cannot agree nothing is sent and the reason becomes the
        // last error.
        if (!copy.session_bios[0]) {
            char token[16], refusal[192];
            uint32_t crc = 0;
            if (psx_lobby_settle_session_bios(token, sizeof token, &crc, refusal, sizeof refusal) != 0) {
                psx_lobby_set_last_error(refusal);
                return -1;
            }
            copy_text(copy.session_bios, sizeof copy.session_bios, token);
            copy.session_bios_crc = crc;
        }
        // All three conditions must hold: the match is relayed by a player, the preference is on
        // and ICE can be used on this machine. This replaces whatever the caller had put there.
        copy.relay_via_ice = copy.relay_host && g_relay_via_ice_pref && psx_lobby_ice_available();
        g_ls.caps = copy;
    }
    static char msg[kCapsMessageMax + 1];
    if (psx_lobby_start_message(with_caps ? &copy : nullptr, msg, sizeof msg) != 0)
        return -1;
    return lobby_send(msg, std::strlen(msg), kCapsMessageMax);
}

// Stores the caps before they are sent, so the host sees its own change without waiting for the
// server to repeat it.
int psx_lobby_set_match_caps(const PsxLobbyMatchCaps* caps)
{
    if (!connected() || !g_ls.in_lobby || !g_ls.is_host || !caps || !caps->valid)
        return -1;
    g_ls.caps = *caps;
    static char msg[kCapsMessageMax + 1];
    LobbyText t(msg, sizeof msg);
    t.raw("{\"op\":\"set_match_caps\"");
    if (!caps_fragment(t, caps))
        return -1;
    t.raw("}");
    if (!t.ok())
        return -1;
    return lobby_send(msg, t.len, kCapsMessageMax);
}

void psx_lobby_set_last_error(const char* text)
{
    copy_text(g_ls.join.last_error, sizeof g_ls.join.last_error, text);
}

// Kept within 2 to 8, so 1 becomes 2 and 12 becomes 8; position_of numbers the seats 0 to 7. It
// takes effect with the next create, not in a room that is already open.
void psx_lobby_set_max_slots(int count) { g_lobby_max_slots = count < 2 ? 2 : count > 8 ? 8 : count; }

// Any nonzero value is stored as 1, and the stored value is returned.
int psx_lobby_set_allow_spectators(int on) { return g_allow_spectators_pref = !!on; }

int psx_lobby_allow_spectators_pref(void) { return g_allow_spectators_pref; }

int psx_lobby_set_relay_host_pref(int on) { return g_relay_host_pref = !!on; }

int psx_lobby_relay_host_pref(void) { return g_relay_host_pref; }

int psx_lobby_set_relay_via_ice_pref(int on) { return g_relay_via_ice_pref = !!on; }

int psx_lobby_relay_via_ice_pref(void) { return g_relay_via_ice_pref; }

int psx_lobby_ice_available(void) { return rnet_host_ice_available(); }

int psx_lobby_in_lobby(void) { return g_ls.in_lobby; }

int psx_lobby_is_host(void) { return g_ls.is_host; }

const char* psx_lobby_host_player_id(void) { return g_ls.host_player_id; }

// Points at the live state, which later room messages change. Member rows, by contrast, are copied
// out by psx_lobby_member_get.
const PsxLobbyJoinInfo* psx_lobby_join_info(void) { return &g_ls.join; }

int psx_lobby_member_count(void) { return g_ls.member_count; }

int psx_lobby_member_get(int index, PsxLobbyMember* out)
{
    if (!out || index < 0 || index >= g_ls.member_count)
        return 0;
    *out = g_ls.members[index];
    return 1;
}

int psx_lobby_member_is_host(const PsxLobbyMember* member)
{
    return member && member->player_id[0] && g_ls.host_player_id[0] &&
           std::strcmp(member->player_id, g_ls.host_player_id) == 0;
}

int psx_lobby_local_ready(void) { return g_ls.local_ready; }

// The server's flag is not enough: a host alone in the room could be "all ready", so two players
// are required as well.
int psx_lobby_all_ready(void) { return g_ls.all_ready && g_ls.in_lobby && g_ls.join.player_count >= 2; }

int psx_lobby_launch_pending(void) { return g_ls.launch_pending; }

int psx_lobby_handoff_active(void) { return g_handoff_active; }

int psx_lobby_allow_spectators(void) { return g_ls.join.allow_spectators ? 1 : 0; }

int psx_lobby_local_is_spectator(void) { return g_ls.join.local_is_spectator ? 1 : 0; }

int psx_lobby_max_spectators(void) { return g_ls.join.max_spectators; }

int psx_lobby_spectator_count(void) { return g_ls.join.spectator_count; }

int psx_lobby_spectator_slot_base(void) { return spectator_base(); }

// With a base of 64, k = 3 gives slot 67 and k = 4 gives -1.
int psx_lobby_spectator_slot(int k) { return k >= 0 && k <= 3 ? spectator_base() + k : -1; }

// Translates a spectator's room slot into its slot on the relay. With a slot base of 64 and a
// relay base of 8, room slot 65 gives k = 1 and wire slot 9. Players, and rooms without a relay
// base, get -1.
int psx_lobby_local_wire_slot(void)
{
    const PsxLobbyJoinInfo& j = g_ls.join;
    const int k = j.local_slot - spectator_base();
    if (j.local_is_spectator && j.spectator_relay_base > 0 && k >= 0 && k <= 3)
        return j.spectator_relay_base + k;
    return -1;
}

// Spectator places count as valid, so the seat requests accept them as well.
int psx_lobby_seat_valid(int slot) { return position_of(slot) >= 0; }

// There is no latency to oneself, so the local player's slot gives -1, the same as an invalid or
// unmeasured one.
int psx_lobby_member_latency_ms(int slot)
{
    const int pos = position_of(slot);
    if (pos < 0)
        return -1;
    const PsxLobbyMember* me = local_member();
    if (me && me->slot == slot)
        return -1;
    return g_ls.latency[pos];
}

// Without an active relay the host fills that part, so the answer is whether this client is host.
// Otherwise the local seat is compared with the relay's, with -1 standing in when the local player
// is not in the table.
int psx_lobby_relay_is_local(void)
{
    const PsxLobbyJoinInfo& j = g_ls.join;
    if (!j.relay_active)
        return g_ls.is_host;
    const PsxLobbyMember* me = local_member();
    return (me ? me->slot : -1) == j.relay_host_slot;
}

const char* psx_lobby_relay_player_id(void)
{
    const PsxLobbyJoinInfo& j = g_ls.join;
    if (!j.relay_active)
        return g_ls.host_player_id;
    // Spectators are skipped, since only a seated player is looked for as the relay. If the
    // relay's seat is not in the table the result is an empty string, not null.
    for (int i = 0; i < g_ls.member_count; ++i)
        if (!g_ls.members[i].spectator && g_ls.members[i].slot == j.relay_host_slot)
            return g_ls.members[i].player_id;
    return "";
}

// Rebuilds the room in a process that did not join it itself. The record must be one JSON object
// with a player id and a seat; the lobby address and the room update are optional. On failure err
// holds the reason, but state set before the fault was found remains.
int psx_lobby_replay_room(const char* record_text, char* err, size_t err_size)
{
    if (err && err_size)
        err[0] = '\0';
    if (!record_text)
        return -1;
    const LobbyJson record = lobby_json_parse(record_text);
    if (record.is_discarded()) {
        if (err && err_size)
            copy_text(err, err_size, "the launch record is not one JSON object");
        return -1;
    }
    char player[40];
    lobby_json_get_str(record, "handoff_player_id", player, sizeof player);
    // Has to be in place before the messages are replayed, because read_seat recognises the local
    // player by this id.
    std::memcpy(g_ls.player_id, player, sizeof player);
    if (!player[0]) {
        if (err && err_size)
            copy_text(err, err_size, "the launch record names no player");
        return -1;
    }
    char url[256];
    // The URL and server address are restored before the messages too, since
    // rewrite_relay_endpoint_to_lobby_host chooses its replacement from them.
    if (lobby_json_get_str(record, "handoff_lobby_url", url, sizeof url) && url[0]) {
        char host[128], path[128];
        int port = 0, secure = 0;
        if (parse_ws_url(url, host, &port, path, &secure) == 0 && host[0])
            lobby_conn_set_url_host_port(host, port);
    }
    char server[64];
    if (lobby_json_get_str(record, "handoff_server_ip", server, sizeof server))
        lobby_conn_set_server_address(server);
    const LobbyJson* seat = lobby_json_object(record, "handoff_seat");
    if (!seat) {
        if (err && err_size)
            copy_text(err, err_size, "the launch record has no seat");
        return -1;
    }
    // The record's messages take the dispatcher's own way in, as the server's texts do.
    handle_server_json(seat->dump().c_str());
    // Replayed after the seat message, so that the later room state is applied on top of it.
    if (const LobbyJson* room = lobby_json_object(record, "handoff_room"))
        handle_server_json(room->dump().c_str());
    return 0;
}

// Replays the room and then its launch. The launch has to come last, because it acts on the room
// and the seat that the replay puts in place.
int psx_lobby_ingest_record(const char* record, char* err, size_t err_size)
{
    if (psx_lobby_replay_room(record, err, err_size) != 0)
        return -1;
    const LobbyJson parsed = lobby_json_parse(record);
    const LobbyJson* launch = lobby_json_object(parsed, "handoff_launch");
    if (!launch) {
        if (err && err_size)
            copy_text(err, err_size, "the launch record has no launch");
        return -1;
    }
    handle_server_json(launch->dump().c_str());
    // The dispatcher returns nothing, so whether the launch was accepted is read from the state it
    // leaves behind.
    if (g_ls.launch_pending) {
        g_handoff_active = 1;
        return 0;
    }
    if (err && err_size) {
        // A specific reason recorded along the way is preferred to the general text.
        if (g_ls.join.last_error[0])
            std::snprintf(err, err_size, "the match could not be joined: %s", g_ls.join.last_error);
        else
            copy_text(err, err_size, "the launch was refused");
    }
    return -1;
}

}  // extern "C"
