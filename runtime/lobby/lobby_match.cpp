// The match path of the lobby client: the ring of relayed signals the netplay session polls, the
// routing of the host ICE hub's signals and of latency reports, TURN credentials from the server,
// the host relay and the host ICE hub driven every pump, and the decision on a "launch" with the
// capture of connected ICE agents and their hand-over.
#include "lobby_internal.h"

#include "psx/rnet_host_ice.h"
#include "psx/rnet_host_relay.h"
#include "psx/rnet_os.h"
#include "psx/rnet_seal.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The build stops here when one of these records changes size or a listed field moves, so a change
// to their layout has to be made knowingly.
static_assert(sizeof(PsxLobbySignal) == 2056);
static_assert(sizeof(PsxLobbyTurnCredentials) == 604);
static_assert(offsetof(PsxLobbyTurnCredentials, stun_port) == 132 && offsetof(PsxLobbyTurnCredentials, turn_host) == 136);
static_assert(offsetof(PsxLobbyTurnCredentials, username) == 268 && offsetof(PsxLobbyTurnCredentials, password) == 460);
static_assert(offsetof(PsxLobbyTurnCredentials, ttl_secs) == 588 && offsetof(PsxLobbyTurnCredentials, fetched_at) == 592);
static_assert(offsetof(PsxLobbyTurnCredentials, requested) == 600);
static_assert(sizeof(PsxLobbyIceSeat) == 56 && offsetof(PsxLobbyIceSeat, agent) == 48);

namespace {

constexpr size_t kIdBound = 86;
constexpr size_t kSignalTextBound = 4094;
constexpr int kMaxSignalLatencyMs = 60000;
// A capture that nobody takes within this time is destroyed by lobby_match_pump_hub.
constexpr uint64_t kCaptureLifetimeMs = 60000;
constexpr int64_t kCredentialMarginSecs = 60;
constexpr int kDefaultStunPort = 3478;
// Sent to the room by a member that refuses an ICE launch, with the launch's session id as its flag
// and the capture's error as its text: the members that accepted would otherwise wait for a link
// that never comes.
constexpr int kLaunchRefusedSignal = 103;

// Connected agents taken out of the hub for an accepted launch, waiting for the netplay session.
// With hub set they sit in the first seat_count seats, otherwise in guest_agent. While they are
// here this record owns them: zeroing it is right only after the agents were destroyed or handed
// over.
struct IceLaunch {
    int active;
    int hub;
    int seat_count;
    PsxLobbyIceSeat seats[PSX_LOBBY_ICE_SEATS];
    RNetIceAgent* guest_agent;
    uint64_t capture_ms;
};

struct MatchState {
    PsxLobbySignal ring[PSX_LOBBY_SIGNAL_RING];
    // read and write are equal both when the ring is empty and when it is full; count tells the
    // two apart.
    int read, write, count;
    int accept;
    // Set when a launch is accepted and cleared by psx_lobby_resume_waiting_room_rtt. It outlasts
    // launch_pending, so the ICE hub stays inactive until the waiting room is resumed.
    int rtt_suspended;
    PsxLobbyTurnCredentials turn;
    int launch_session;      // the session id of the latest launch
    char peer_refusal[256];  // a member's refusal of that launch; empty when none came
};

MatchState g_ms{};
IceLaunch g_il{};
// Survives a discard of the capture so the netplay session can tell why a take failed.
char g_il_error[200];
RNetHostRelay* g_host_relay = nullptr;
RNetHostIce* g_host_ice = nullptr;

void copy_text(char* dst, size_t size, const char* src) { std::snprintf(dst, size, "%s", src ? src : ""); }

bool connected_in_room() { return lobby_conn_live() && g_ls.in_lobby; }

int64_t wall_secs() { return int64_t(rnet_os_wall_ms() / 1000); }

bool turn_fresh(const PsxLobbyTurnCredentials& t)
{
    // The margin asks for new credentials before the old ones run out: with a ttl of 600 they stop
    // being fresh at an age of 540 seconds, while psx_lobby_turn_credentials still hands them out
    // until 600.
    return t.ok && t.fetched_at > 0 && t.ttl_secs != 0 && wall_secs() - t.fetched_at + kCredentialMarginSecs < t.ttl_secs;
}

int port_of(const char* endpoint)
{
    const char* colon = endpoint ? std::strrchr(endpoint, ':') : nullptr;
    if (!colon)
        return 0;
    const int port = std::atoi(colon + 1);
    return port >= 1 && port <= 65535 ? port : 0;
}

// Relay host: with a relay seat the one sitting in it, else the room's host.
bool local_is_relay_host()
{
    const PsxLobbyJoinInfo& j = g_ls.join;
    if (j.relay_active)
        return j.local_slot == j.relay_host_slot;
    return g_ls.is_host != 0;
}

const PsxLobbyMember* member_by_id(const char* player_id)
{
    // An empty id matches nobody; without this test it would match a member whose id is still
    // empty.
    if (!player_id || !player_id[0])
        return nullptr;
    for (int i = 0; i < g_ls.member_count; ++i)
        if (std::strcmp(g_ls.members[i].player_id, player_id) == 0)
            return &g_ls.members[i];
    return nullptr;
}

int write_signal(const char* to_player_id, int type, int flag, const char* text)
{
    if (!connected_in_room())
        return -1;
    static char msg[LOBBY_SEND_TEXT_MAX + 1];
    LobbyText t(msg, sizeof msg);
    t.raw("{\"op\":\"signal\"");
    t.str("lobby_id", g_ls.join.lobby_id, kIdBound);
    t.str("to_player_id", to_player_id, kIdBound);
    t.num("type", type);
    t.num("flag", flag);
    t.str("text", text, kSignalTextBound);
    t.raw("}");
    // A message that was cut is not valid JSON, so it is dropped with -1 instead of being sent.
    if (!t.ok())
        return -1;
    const int rc = lobby_conn_send_now(msg);
    // A socket that is not open yet counts as success, the text being left to the send queue; a
    // failed write is returned as -1 and not queued.
    if (rc == -2) {
        queue_send(msg);
        return 0;
    }
    return rc;
}

// The send callback of the relay and the report callback of the hub. 0 means only that the text
// was queued and a flush tried, not that it was delivered.
int host_relay_send(const char* json, void*)
{
    if (!connected_in_room() || !json)
        return -1;
    queue_send(json);
    flush_pending();
    return 0;
}

int host_ice_send_signal(const char* to_player_id, int type, int flag, const char* text, void*)
{
    return write_signal(to_player_id, type, flag, text);
}

void destroy_capture_agents()
{
    for (int i = 0; i < g_il.seat_count; ++i)
        rnet_host_ice_destroy_agent(g_il.seats[i].agent);
    rnet_host_ice_destroy_agent(g_il.guest_agent);
    // Clears the pointers along with active and seat_count, so a second discard finds no agent to
    // destroy again.
    std::memset(&g_il, 0, sizeof g_il);
}

void ice_launch_discard() { destroy_capture_agents(); }

const char* member_label(const PsxLobbyMember& m) { return m.display_name[0] ? m.display_name : m.player_id; }

// 0 with the agents captured; -1 with the reason in the error text.
int ice_launch_capture()
{
    destroy_capture_agents();
    g_il.hub = local_is_relay_host() ? 1 : 0;
    g_il.capture_ms = rnet_os_monotonic_ms();
    char error[200] = "";
    if (!g_host_ice) {
        copy_text(error, sizeof error, "no ICE agents exist (this build cannot run ICE, or the room was not seated)");
    } else if (g_il.hub) {
        // The roster decides who must be connected, not the hub: every member but this client
        // needs a completed agent, and a spectator alone is enough to refuse the launch.
        for (int i = 0; i < g_ls.member_count && !error[0]; ++i) {
            const PsxLobbyMember& m = g_ls.members[i];
            if (!m.player_id[0] || std::strcmp(m.player_id, g_ls.player_id) == 0)
                continue;
            if (m.spectator) {
                std::snprintf(error, sizeof error, "\"%s\" is a spectator; spectators are not on the ICE host-relay path",
                              member_label(m));
            } else if (g_il.seat_count >= PSX_LOBBY_ICE_SEATS) {
                copy_text(error, sizeof error, "too many guests for the ICE hub");
            } else if (RNetIceAgent* agent = rnet_host_ice_take_completed(g_host_ice, m.player_id)) {
                PsxLobbyIceSeat& seat = g_il.seats[g_il.seat_count++];
                seat.slot = m.slot;
                copy_text(seat.player_id, sizeof seat.player_id, m.player_id);
                seat.agent = agent;
            } else {
                std::snprintf(error, sizeof error, "\"%s\" (seat %d) is not connected over ICE", member_label(m), m.slot);
            }
        }
        if (!error[0] && g_il.seat_count == 0)
            copy_text(error, sizeof error, "no guest is seated");
    } else {
        g_il.guest_agent = rnet_host_ice_take_completed(g_host_ice, psx_lobby_relay_player_id());
        if (!g_il.guest_agent)
            copy_text(error, sizeof error, "this client is not connected to the host over ICE");
    }
    // active is set only once the whole set is in hand, because the two take functions trust it
    // without checking the seats again.
    if (!error[0]) {
        g_il.active = 1;
        return 0;
    }
    copy_text(g_il_error, sizeof g_il_error, error);
    destroy_capture_agents();
    return -1;
}

// A launch's "session_key": 64 hex digits; anything else leaves the match unsealed.
void read_session_key(const LobbyJson& json)
{
    // The buffer is larger than 64 digits need, so an overlong value is not cut down to one of the
    // right length.
    char text[80];
    // The conversion runs only after a string was read; for another type text is never written and
    // must not be looked at.
    g_ls.sealed = lobby_json_get_str(json, "session_key", text, sizeof text) &&
                  rnet_seal_key_from_hex(text, g_ls.session_key);
    // A failed conversion may have written part of the key, so the whole of it is zeroed whenever
    // the match is not sealed.
    if (!g_ls.sealed)
        std::memset(g_ls.session_key, 0, sizeof g_ls.session_key);
}

// Leaves rtt_suspended and the acceptance of signals as they were, so the waiting room goes on
// after a refusal.
void refuse_launch(const char* code)
{
    psx_lobby_set_last_error(code);
    g_ls.launch_pending = 0;
}

void accept_launch()
{
    g_ls.join.last_error[0] = '\0';
    g_ls.launch_pending = 1;
    // From here the probes must stand aside for the match. They are closed before the ring is
    // emptied, so that signals meant for them are not polled by the netplay session; acceptance is
    // then turned on at once, since a peer's first signals can come before the session starts
    // polling.
    g_ms.rtt_suspended = 1;
    lobby_wait_close_probes();
    g_ms.read = g_ms.write = g_ms.count = 0;
    g_ms.accept = 1;
    lobby_wait_on_launch_accepted();
}

// A latency report of a member: kept when larger than what is known.
void take_latency_report(const char* from_player_id, const char* text)
{
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    // Text without leading digits, a negative number and anything above 60000 are ignored, so a
    // malformed report cannot disturb the table.
    if (end == text || value < 0 || value > kMaxSignalLatencyMs)
        return;
    const PsxLobbyMember* m = member_by_id(from_player_id);
    const int index = m ? lobby_room_latency_index(m->slot) : -1;
    if (index < 0)
        return;
    // A negative entry means not measured yet and takes any report. After that only a larger one
    // counts: 40 followed by 35 stays 40, and 52 replaces it.
    if (g_ls.latency[index] < 0 || g_ls.latency[index] < value)
        g_ls.latency[index] = int(value);
}

}  // namespace

extern "C" {

int lobby_match_rtt_suspended(void) { return g_ms.rtt_suspended; }

int lobby_match_accepting(void) { return g_ms.accept; }

void lobby_match_enqueue_signal(int type, int flag, const char* text)
{
    // A peer's offer can arrive in the same read as the room that starts the waiting-room probe,
    // before that probe's step has turned acceptance on; dropping it would leave the probe idle.
    if (!g_ms.accept && lobby_wait_ice_rtt_due())
        g_ms.accept = 1;
    if (!g_ms.accept)
        return;
    // A full ring gives up its oldest signal for the new one. read has to move as well: it equals
    // write at this point, and left alone it would return the newest signal ahead of the older
    // ones.
    if (g_ms.count == PSX_LOBBY_SIGNAL_RING) {
        g_ms.read = (g_ms.read + 1) % PSX_LOBBY_SIGNAL_RING;
        --g_ms.count;
    }
    PsxLobbySignal& s = g_ms.ring[g_ms.write];
    s.type = type;
    s.flag = flag;
    copy_text(s.text, sizeof s.text, text);
    g_ms.write = (g_ms.write + 1) % PSX_LOBBY_SIGNAL_RING;
    ++g_ms.count;
}

}  // extern "C"

void lobby_match_on_signal(const LobbyJson& json)
{
    const int type = int(lobby_json_get_int(json, "type", 0));
    const int flag = int(lobby_json_get_int(json, "flag", 0));
    static char text[PSX_LOBBY_SIGNAL_TEXT];
    lobby_json_get_str(json, "text", text, sizeof text);
    char from[40];
    lobby_json_get_str(json, "from_player_id", from, sizeof from);
    if (type == 100 || type == 101)
        return;
    // Hub signals go to the hub or are refused, and in both cases stop here; in the ring they
    // would reach a netplay session that did not ask for them. The sender must be a member of the
    // room and not a spectator, because the hub is given that member's slot.
    if (rnet_host_ice_sig_is_ours(type)) {
        const PsxLobbyMember* m = member_by_id(from);
        if (g_host_ice && m && !m->spectator)
            rnet_host_ice_push_signal(g_host_ice, from, m->slot, type, flag, text);
        else
            std::fprintf(stderr, "psx_lobby: host-ice signal from \"%s\" refused (not a seated player)\n", from);
        return;
    }
    if (type == 102) {
        take_latency_report(from, text);
        return;
    }
    if (type == kLaunchRefusedSignal) {
        const PsxLobbyMember* m = member_by_id(from);
        // The session id ties a refusal to the latest launch, so a late one for an earlier launch
        // is ignored. The first refusal is kept and later ones do not overwrite it.
        if (m && flag == g_ms.launch_session && !g_ms.peer_refusal[0]) {
            // The precisions keep the sentence whole in its 256 bytes: 1 + 63 + 22 + 160 makes 246
            // characters at most.
            std::snprintf(g_ms.peer_refusal, sizeof g_ms.peer_refusal, "\"%.63s\" refused the launch: %.160s",
                          member_label(*m), text);
            std::fprintf(stderr, "psx_lobby: %s\n", g_ms.peer_refusal);
        }
        return;
    }
    lobby_match_enqueue_signal(type, flag, text);
}

void lobby_match_on_turn_credentials(const LobbyJson& json)
{
    PsxLobbyTurnCredentials& t = g_ms.turn;
    // Every reply replaces what was held, a failed one included. It also clears requested, so
    // after a failure the next room entered asks again.
    std::memset(&t, 0, sizeof t);
    if (!lobby_json_get_bool(json, "ok", 0)) {
        char error[64] = "";
        lobby_json_get_str(json, "error", error, sizeof error);
        std::fprintf(stderr,
                     "psx_lobby: turn_credentials failed (%s) \u2014 online ICE requires Coturn (or PSX_NET_TURN_* / "
                     "PSX_NET_ALLOW_STUN_ONLY=1)\n",
                     error[0] ? error : "unknown");
        return;
    }
    lobby_json_get_str(json, "stun_host", t.stun_host, sizeof t.stun_host);
    lobby_json_get_str(json, "turn_host", t.turn_host, sizeof t.turn_host);
    lobby_json_get_str(json, "username", t.username, sizeof t.username);
    lobby_json_get_str(json, "password", t.password, sizeof t.password);
    t.stun_port = int(lobby_json_get_int(json, "stun_port", kDefaultStunPort));
    t.turn_port = int(lobby_json_get_int(json, "turn_port", kDefaultStunPort));
    t.ttl_secs = uint32_t(lobby_json_get_int(json, "ttl_secs", 86400));
    // TURN needs host, user name and password together, so a reply lacking one is dropped
    // entirely. The STUN host may be missing; lobby_match_pump_hub then plans without it. ok is
    // set only after this check.
    if (!t.turn_host[0] || !t.username[0] || !t.password[0]) {
        std::fprintf(stderr, "psx_lobby: turn_credentials ok but incomplete fields\n");
        std::memset(&t, 0, sizeof t);
        return;
    }
    t.ok = 1;
    t.fetched_at = wall_secs();
    std::fprintf(stderr, "psx_lobby: turn_credentials ok stun=%s:%d turn=%s:%d user=%s ttl=%us\n",
                 t.stun_host[0] ? t.stun_host : "(none)", t.stun_port, t.turn_host, t.turn_port, t.username, t.ttl_secs);
}

extern "C" {

// For a request sent from elsewhere: lobby_match_room_changed then does not send a second one
// while the reply is on its way.
void lobby_match_note_turn_requested(void) { g_ms.turn.requested = 1; }

void lobby_match_pump_relay(void)
{
    if (!g_host_relay)
        g_host_relay = rnet_host_relay_create();
    if (!g_host_relay)
        return;
    const PsxLobbyMatchCaps& caps = g_ls.caps;
    const bool relay_host = local_is_relay_host();
    const int port = port_of(g_ls.local_bind);
    RNetHostRelayInput in{};
    // The relay and the ICE hub exclude each other through relay_via_ice: this path needs it
    // clear, lobby_match_pump_hub needs it set. A relay host whose local bind has no usable port
    // stays inactive, as there would be no game port to pass on.
    in.active = caps.valid && caps.relay_host && !caps.relay_via_ice && !g_ls.join.local_is_spectator &&
                !g_ls.launch_pending && connected_in_room() && !(relay_host && port == 0);
    in.is_host = relay_host;
    in.game_port = uint16_t(port);
    in.host_endpoint = g_ls.join.host_endpoint;
    in.send = host_relay_send;
    // Called on every pump, inactive or not: that is how the relay learns that the room, the caps
    // or a launch no longer call for it.
    rnet_host_relay_update(g_host_relay, &in);
}

void lobby_match_pump_hub(void)
{
    if (!g_host_ice)
        g_host_ice = rnet_host_ice_create();
    // Stands before the return below so that an untaken capture expires even when no hub could be
    // created. The monotonic clock keeps a change of the system time from ending it early or late.
    if (g_il.active && rnet_os_monotonic_ms() - g_il.capture_ms > kCaptureLifetimeMs)
        ice_launch_discard();
    if (!g_host_ice)
        return;
    const PsxLobbyMatchCaps& caps = g_ls.caps;
    const bool relay_host = local_is_relay_host();
    RNetHostIcePlanPeer peers[RNET_HOST_ICE_PEERS];
    int peer_count = 0;
    // The relay host plans a link to each seated member but itself, up to the array's size; a
    // guest plans just one, to the relay host.
    if (relay_host) {
        for (int i = 0; i < g_ls.member_count && peer_count < RNET_HOST_ICE_PEERS; ++i) {
            const PsxLobbyMember& m = g_ls.members[i];
            if (m.spectator || !m.player_id[0] || std::strcmp(m.player_id, g_ls.player_id) == 0)
                continue;
            peers[peer_count++] = {m.player_id, m.slot};
        }
    } else if (const PsxLobbyMember* host = member_by_id(psx_lobby_relay_player_id())) {
        peers[peer_count++] = {host->player_id, host->slot};
    }
    RNetHostIcePlan plan{};
    // A host may be active with no peers yet, waiting for guests, while a guest has nothing to do
    // until the relay host is in the roster. The hub also rests during a launch and until the
    // waiting room is resumed.
    plan.active = connected_in_room() && !g_ls.launch_pending && !g_ms.rtt_suspended && !g_ls.join.local_is_spectator &&
                  caps.valid && caps.relay_host && caps.relay_via_ice && lobby_room_local_member() &&
                  (relay_host || peer_count > 0);
    plan.is_host = relay_host;
    plan.local_slot = g_ls.join.local_slot;
    plan.peers = peers;
    plan.peer_count = peer_count;
    const PsxLobbyTurnCredentials& t = g_ms.turn;
    if (t.ok && t.stun_host[0]) {
        plan.stun_host = t.stun_host;
        plan.stun_port = uint16_t(t.stun_port > 0 ? t.stun_port : kDefaultStunPort);
    }
    plan.signal_fn = host_ice_send_signal;
    plan.report_fn = host_relay_send;
    rnet_host_ice_update(g_host_ice, &plan);
}

}  // extern "C"

void lobby_match_on_launch(const LobbyJson& json)
{
    PsxLobbyJoinInfo& j = g_ls.join;
    PsxLobbyMatchCaps& caps = g_ls.caps;
    lobby_json_get_str(json, "host_endpoint", j.host_endpoint, sizeof j.host_endpoint);
    lobby_json_get_str(json, "guest_endpoint", j.guest_endpoint, sizeof j.guest_endpoint);
    lobby_json_get_str(json, "relay_endpoint", g_ls.relay_endpoint, sizeof g_ls.relay_endpoint);
    char transport[16] = "";
    lobby_json_get_str(json, "transport", transport, sizeof transport);
    j.transport_host = std::strcmp(transport, "host") == 0;
    j.transport_ice = std::strcmp(transport, "ice") == 0;

    if (g_host_relay)
        rnet_host_relay_release_port(g_host_relay);
    // Agents and error texts of an earlier launch go first, whatever this one turns out to be;
    // otherwise an old capture could be taken for the new match.
    ice_launch_discard();
    g_il_error[0] = '\0';
    g_ms.peer_refusal[0] = '\0';

    // Each count falls back to the value already held, so a launch that leaves one out keeps what
    // the room last said.
    j.player_count = int(lobby_json_get_int(json, "player_count", j.player_count));
    j.max_slots = int(lobby_json_get_int(json, "max_slots", j.max_slots));
    j.session_id = int(lobby_json_get_int(json, "session_id", j.session_id));
    g_ms.launch_session = j.session_id;
    if (const LobbyJson* object = lobby_json_object(json, "match_caps"))
        parse_match_caps_object(*object, &caps);
    lobby_json_get_str(json, "relay_via", g_ls.relay_via, sizeof g_ls.relay_via);
    read_session_key(json);
    // Follows the reading of match_caps on purpose: relay_via has the last word on relay_via_ice.
    // When the key is missing, relay_via reads empty and the flag is cleared, whatever the caps
    // object said.
    caps.relay_via_ice = std::strcmp(g_ls.relay_via, "ice") == 0;
    if (caps.relay_via_ice)
        caps.valid = 1;
    j.ice_launch = j.transport_host && caps.relay_via_ice;

    // A relay endpoint with a port takes the place of both the host's and the guest's endpoint, so
    // either side addresses the relay. With transport "ice" the endpoints are left alone.
    if (!j.transport_ice && !endpoint_port_is_zero(g_ls.relay_endpoint)) {
        char before[64];
        copy_text(before, sizeof before, g_ls.relay_endpoint);
        if (rewrite_relay_endpoint_to_lobby_host(g_ls.relay_endpoint) == 1)
            std::fprintf(stderr, "psx_lobby: relay_endpoint %s \u2192 %s (WS peer/host)\n", before, g_ls.relay_endpoint);
        copy_text(j.host_endpoint, sizeof j.host_endpoint, g_ls.relay_endpoint);
        copy_text(j.guest_endpoint, sizeof j.guest_endpoint, g_ls.relay_endpoint);
        caps.valid = 1;
        caps.force_input_relay = 1;
    } else if (caps.valid) {
        caps.force_input_relay = 0;
    }

    // Has to come after the endpoints have their final values and before the checks below, which
    // read j.peer. The slots are parsed before the capture because that walks the member table.
    fill_peer_bind_from_join();
    lobby_room_parse_slots(json);

    // Chooses the path. A launch over the ICE host relay needs its agents, "ice" needs no
    // endpoint, a server input relay needs a peer with a port, "ice_p2p" is refused, and what
    // remains is checked as a direct match. Every refusal returns before accept_launch.
    if (j.ice_launch) {
        if (ice_launch_capture() != 0) {
            refuse_launch("ice_not_connected");
            std::fprintf(stderr, "psx_lobby: launch refused - %s\n", g_il_error);
            write_signal("", kLaunchRefusedSignal, g_ms.launch_session, g_il_error);
            return;
        }
    } else if (j.transport_ice) {
        std::fprintf(stderr, "psx_lobby: launch transport=ice (peer-to-peer, signalled over the lobby)\n");
    } else if (!j.transport_host && lobby_room_server_input_relay()) {
        if (endpoint_port_is_zero(j.peer))
            return refuse_launch("missing_endpoints");
    } else if (std::strcmp(transport, "ice_p2p") == 0) {
        std::fprintf(stderr, "psx_lobby: launch transport=ice_p2p refused \u2014 online lobbies require SFU (\u00a7108; "
                             "upgrade lobby server)\n");
        return refuse_launch("sfu_required");
    } else {
        // With fewer than two players reported the seat count stands in: 1 player and 2 slots give
        // 2, so a host must know the guest's endpoint. With 4 players the host starts without one.
        const int n = j.player_count < 2 ? j.max_slots : j.player_count;
        if (!j.host_endpoint[0] || (!g_ls.is_host && endpoint_port_is_zero(j.peer)) ||
            (g_ls.is_host && n <= 2 && !j.guest_endpoint[0]))
            return refuse_launch("missing_endpoints");
    }
    accept_launch();
    std::fprintf(stderr, "psx_lobby: launch of room %s (transport %s) bind %s peer %s\n", j.lobby_id,
                 transport[0] ? transport : "direct", j.bind, j.peer[0] ? j.peer : "(none)");
}

extern "C" {

void lobby_match_room_changed(int leaving)
{
    ice_launch_discard();
    g_il_error[0] = '\0';
    g_ms.peer_refusal[0] = '\0';
    if (leaving) {
        if (g_host_relay)
            rnet_host_relay_leave(g_host_relay);
        g_ms.accept = 0;
        return;
    }
    // The server gives TURN credentials to a room's members only: entering one asks again unless
    // credentials are held or already on their way.
    if (!g_ms.turn.ok && !g_ms.turn.requested && lobby_conn_live()) {
        queue_send("{\"op\":\"get_turn_credentials\"}");
        g_ms.turn.requested = 1;
    }
}

// The captured agents have left the hub, so destroying the hub is not enough and they are
// discarded separately. lobby_match_pump_hub makes a new hub when it finds none.
void lobby_match_disconnect(void)
{
    if (g_host_relay)
        rnet_host_relay_leave(g_host_relay);
    ice_launch_discard();
    rnet_host_ice_destroy(&g_host_ice);
}

// Leaves the captured agents in g_il alone: they have to be destroyed, not just zeroed, which
// lobby_match_disconnect does.
void lobby_match_reset(void)
{
    std::memset(&g_ms, 0, sizeof g_ms);
    g_il_error[0] = '\0';
}

int psx_lobby_send_signal(int type, int flag, const char* text) { return write_signal("", type, flag, text); }

int psx_lobby_session_key(uint8_t out[32])
{
    if (!out || !g_ls.sealed)
        return 0;
    std::memcpy(out, g_ls.session_key, sizeof g_ls.session_key);
    return 1;
}

// Takes the oldest signal out of the ring even when an output is null, so a caller that passes
// null loses that part. Acceptance is not looked at: signals stored before it was turned off can
// still be read.
int psx_lobby_poll_signal(int* type, int* flag, char* text, size_t size)
{
    if (g_ms.count == 0)
        return 0;
    const PsxLobbySignal& s = g_ms.ring[g_ms.read];
    if (type)
        *type = s.type;
    if (flag)
        *flag = s.flag;
    if (text && size)
        copy_text(text, size, s.text);
    g_ms.read = (g_ms.read + 1) % PSX_LOBBY_SIGNAL_RING;
    --g_ms.count;
    return 1;
}

// Only governs what is stored from now on; the ring keeps its contents. Turned off, it comes back
// on by itself when a signal arrives while the waiting-room probe is due.
void psx_lobby_set_ice_signal_accept(int on) { g_ms.accept = !!on; }

void psx_lobby_clear_signals(void) { g_ms.read = g_ms.write = g_ms.count = 0; }

int psx_lobby_host_relay_status(RNetHostRelayStatus* out)
{
    if (!out)
        return 0;
    rnet_host_relay_status(g_host_relay, out);
    return out->role != 0;
}

void psx_lobby_host_relay_release_port(void)
{
    if (g_host_relay)
        rnet_host_relay_release_port(g_host_relay);
}

int psx_lobby_host_ice_status(RNetHostIceStatus* out)
{
    if (!out)
        return 0;
    rnet_host_ice_status(g_host_ice, out);
    return out->mode != 0;
}

int psx_lobby_ice_take_hub(PsxLobbyIceSeat* out, int capacity)
{
    if (!out || capacity < 1)
        return -1;
    if (g_il.active && g_il.hub) {
        // The capture stays in place when the array is too small, so the caller can try again with
        // a larger one before the capture expires.
        if (capacity < g_il.seat_count) {
            std::snprintf(g_il_error, sizeof g_il_error, "output array too small for %d seats", g_il.seat_count);
            return -1;
        }
        const int n = g_il.seat_count;
        std::memcpy(out, g_il.seats, sizeof(PsxLobbyIceSeat) * size_t(n));
        // The caller owns the agents from here on and ends them with psx_lobby_ice_destroy_agent.
        // The record is zeroed directly, because a discard would destroy the agents just handed
        // over.
        std::memset(&g_il, 0, sizeof g_il);
        return n;
    }
    // An error already noted, such as the reason the capture failed, says more than this general
    // one and is kept.
    if (!g_il_error[0])
        copy_text(g_il_error, sizeof g_il_error, "no ICE hub handover is pending");
    return -1;
}

RNetIceAgent* psx_lobby_ice_take_guest_agent(void)
{
    if (g_il.active && !g_il.hub && g_il.guest_agent) {
        RNetIceAgent* agent = g_il.guest_agent;
        std::memset(&g_il, 0, sizeof g_il);
        return agent;
    }
    if (!g_il_error[0])
        copy_text(g_il_error, sizeof g_il_error, "no ICE guest handover is pending");
    return nullptr;
}

const char* psx_lobby_ice_launch_error(void) { return g_il_error; }

// Null until a member refuses the latest launch; the next launch, a change of room or a reset
// clears it again.
const char* psx_lobby_launch_refused(void) { return g_ms.peer_refusal[0] ? g_ms.peer_refusal : nullptr; }

void psx_lobby_ice_discard(void) { ice_launch_discard(); }

void psx_lobby_ice_destroy_agent(RNetIceAgent* agent)
{
    if (agent)
        rnet_host_ice_destroy_agent(agent);
}

int psx_lobby_request_turn_credentials(void)
{
    if (!lobby_conn_live())
        return -1;
    // 0 also means that the credentials held are good enough and nothing was sent. Unlike entering
    // a room, this does not look at requested, so repeated calls ask again until a reply comes.
    if (turn_fresh(g_ms.turn))
        return 0;
    queue_send("{\"op\":\"get_turn_credentials\"}");
    flush_pending();
    g_ms.turn.requested = 1;
    return 0;
}

PsxLobbyTurnCredentials* psx_lobby_turn_credentials(void)
{
    PsxLobbyTurnCredentials& t = g_ms.turn;
    if (t.ok && t.fetched_at > 0 && t.ttl_secs != 0) {
        const int64_t now = wall_secs();
        // A clock set back to before the fetch makes the age meaningless, so it counts as expired
        // too. Zeroing also clears requested, which lets the next room entry ask anew. The pointer
        // returned is never null; ok tells whether it holds anything.
        if (now < t.fetched_at || now - t.fetched_at >= int64_t(t.ttl_secs))
            std::memset(&t, 0, sizeof t);
    }
    return &t;
}

void psx_lobby_resume_waiting_room_rtt(void)
{
    g_ms.rtt_suspended = 0;
    lobby_wait_close_probes();
    // This and psx_lobby_clear_launch_pending undo the two marks that accept_launch sets and may
    // run in either order: each stops the acceptance of signals only when the other mark is
    // already gone, so the one that comes second turns it off.
    if (!g_ls.launch_pending)
        g_ms.accept = 0;
}

void psx_lobby_clear_launch_pending(void)
{
    g_ls.launch_pending = 0;
    lobby_wait_close_probes();
    if (!g_ms.rtt_suspended)
        g_ms.accept = 0;
}

}  // extern "C"
