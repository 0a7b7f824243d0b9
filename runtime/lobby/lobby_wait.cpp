// The waiting room of the lobby client: the host's public endpoint found by STUN and advertised to
// the server, the hosted room's LAN beacon, round trips to the other members over UDP and over ICE
// with the path ICE found, and round trips to the listed rooms' hosts.
// Pump steps after the connection's reads; everything runs on the pumping thread.
#include "lobby_internal.h"

#include "psx/rnet_lan_beacon.h"
#include "psx/rnet_local_addr.h"
#include "psx/rnet_os.h"
#include "psx/rnet_rtt_probe.h"
#include "psx/rnet_stun.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint64_t kAdvertiseWaitMs = 500;
constexpr uint64_t kPingPeriodMs = 2500;
constexpr uint64_t kIceLogPeriodMs = 3000;
constexpr uint64_t kPathReportPeriodMs = 10000;
constexpr int kDefaultStunPort = 3478;
constexpr int kPublicStunPort = 19302;
constexpr size_t kEndpointBound = 134;

// A null pointer here means the probe is not running; the steps below open it on demand and rely
// on the close call clearing the pointer they pass in.
RNetRttProbe* g_rtt_probe = nullptr;
RNetIceRtt* g_ice_rtt = nullptr;
// Together with g_ice_rtt_force_relay this records what the open ICE session was made for; a
// mismatch with the current peer or caps makes waiting_room_ice_rtt replace the session.
char g_ice_rtt_peer_id[40];
int g_ice_rtt_force_relay = 0;
uint64_t g_ice_rtt_last_log_ms = 0;
char g_ice_path_reported[16];
uint64_t g_ice_path_report_ms = 0;
// The last ICE round trip sent to the server. It outlives a probe close and is reset in
// lobby_wait_disconnect, so the first value after a new connection is reported even if it equals
// the old one.
int g_ice_last_report = -1;
int g_host_adv_state = 0;  // 0 off, 1 armed, 2 done
uint64_t g_host_adv_deadline_ms = 0;
RNetLanBeacon* g_lan_beacon_pub = nullptr;
RNetLanBeacon* g_lan_beacon_listen = nullptr;

// Slots for pings in flight over a whole measuring round. With five candidates for each room, 160
// slots cover 32 rooms; rooms with fewer candidates leave space for more.
constexpr int kListPings = 160;
constexpr int kListCandidates = 5;
constexpr uint64_t kListDeadlineMs = 1500;
RNetRttProbe* g_list_rtt_probe = nullptr;
unsigned char g_list_rtt_active = 0;
// The first g_list_rtt_pend_count slots of the three arrays below are in use. Slot k ties one sent
// timestamp to an index into g_ls.list and a flag saying whether its answer still matters.
int g_list_rtt_pend_count = 0;
int g_list_rtt_pend_active[kListPings];
int64_t g_list_rtt_sent_ts[kListPings];
int g_list_rtt_lobby_idx[kListPings];
uint64_t g_list_rtt_deadline_ms = 0;

void copy_text(char* dst, size_t size, const char* src) { std::snprintf(dst, size, "%s", src ? src : ""); }

// Matches the bare host and the host with a port: "localhost" and "localhost:7777" pass, while
// "localhost2" does not. The "127." prefix covers that whole range.
bool is_loopback_endpoint(const char* e)
{
    return std::strncmp(e, "127.", 4) == 0 || std::strcmp(e, "::1") == 0 || std::strncmp(e, "::1:", 4) == 0 ||
           std::strcmp(e, "localhost") == 0 || std::strncmp(e, "localhost:", 10) == 0;
}

// The first member other than the local player: the peer of the waiting-room probes.
const PsxLobbyMember* first_other_member()
{
    for (int i = 0; i < g_ls.member_count; ++i) {
        const PsxLobbyMember& m = g_ls.members[i];
        if (m.player_id[0] && std::strcmp(m.player_id, g_ls.player_id) != 0)
            return &m;
    }
    return nullptr;
}

// Keeps the largest round trip seen, so the UDP and ICE probes can both feed the same slot: after
// 40, a reading of 25 changes nothing and 60 replaces it. A null member or an unmapped slot is
// ignored.
void raise_latency(const PsxLobbyMember* m, int rtt)
{
    const int index = m ? lobby_room_latency_index(m->slot) : -1;
    if (index >= 0 && g_ls.latency[index] < rtt)
        g_ls.latency[index] = rtt;
}

void send_latency_report(int rtt)
{
    char text[16];
    std::snprintf(text, sizeof text, "%d", rtt);
    psx_lobby_send_signal(102, 0, text);
}

void lobby_rtt_close() { rnet_rtt_probe_close(&g_rtt_probe); }

// Clearing the log time and the reported path makes the next session log and report at once.
// Signal acceptance is switched off only outside a suspended match measurement and a pending
// launch; in those states it is left as it stands.
void lobby_ice_rtt_close()
{
    rnet_ice_rtt_close(&g_ice_rtt);
    g_ice_rtt_peer_id[0] = '\0';
    g_ice_rtt_force_relay = 0;
    g_ice_rtt_last_log_ms = 0;
    g_ice_path_reported[0] = '\0';
    g_ice_path_report_ms = 0;
    if (!lobby_match_rtt_suspended() && !g_ls.launch_pending)
        psx_lobby_set_ice_signal_accept(0);
}

// Callback given to rnet_ice_rtt_open: signals produced by the local ICE session leave through the
// lobby connection, and the peer's come back through psx_lobby_poll_signal.
void lobby_ice_rtt_emit(const RNetIceSignal* signal, void*)
{
    psx_lobby_send_signal(int(signal->kind), int(signal->flag), signal->text);
}

int endpoint_port(const char* e)
{
    const char* colon = e ? std::strrchr(e, ':') : nullptr;
    return colon ? std::atoi(colon + 1) : 0;
}

// Opens the probe if needed and sets the peer again on each call, so an endpoint learned after the
// opening is still picked up. If the opening fails the pointer stays null and the next pump tries
// again.
void lobby_rtt_ensure()
{
    const PsxLobbyJoinInfo& j = g_ls.join;
    if (!g_rtt_probe) {
        // The host, or a guest in a room of at most two slots, probes from its configured bind
        // address; in other rooms a guest passes null and leaves the address to the probe.
        const bool bound = g_ls.is_host || j.max_slots <= 2;
        if (rnet_rtt_probe_open(&g_rtt_probe, bound && g_ls.local_bind[0] ? g_ls.local_bind : nullptr) != 0)
            return;
    }
    // The peer endpoint wins over the host's. A host without a peer endpoint sets nothing, because
    // its own host_endpoint would point back at itself.
    if (!endpoint_port_is_zero(j.peer))
        rnet_rtt_probe_set_peer(g_rtt_probe, j.peer);
    else if (!g_ls.is_host && !endpoint_port_is_zero(j.host_endpoint))
        rnet_rtt_probe_set_peer(g_rtt_probe, j.host_endpoint);
}

void waiting_room_udp_rtt()
{
    // Closing here, rather than just pausing, also gives up the local bind address the probe may
    // hold.
    if (!g_ls.in_lobby || g_ls.launch_pending || lobby_match_rtt_suspended() || lobby_room_server_input_relay()) {
        lobby_rtt_close();
        return;
    }
    lobby_rtt_ensure();
    if (!g_rtt_probe)
        return;
    int rtt = -1;
    if (rnet_rtt_probe_pump(g_rtt_probe, &rtt) == 1) {
        // The reading is credited to the first other member, whatever the room's size. Guests also
        // send it to the server; the host keeps it locally.
        raise_latency(first_other_member(), rtt);
        if (!g_ls.is_host)
            send_latency_report(rtt);
    }
    const uint64_t now = rnet_os_monotonic_ms();
    // The timer moves only when a ping is sent, so the first one goes out as soon as a peer is
    // known. A ping at 10000 ms puts the next at 12500 ms.
    if (now >= g_ls.next_ping_ms && rnet_rtt_probe_peer_known(g_rtt_probe)) {
        rnet_rtt_probe_ping(g_rtt_probe);
        g_ls.next_ping_ms = now + kPingPeriodMs;
    }
}

// Groups ICE candidate types by whether traffic passes through a relay: host, server-reflexive and
// peer-reflexive paths all run directly between the members. Any other name gives null, which
// suppresses the report.
const char* path_class(const char* path)
{
    if (!std::strcmp(path, "host") || !std::strcmp(path, "srflx") || !std::strcmp(path, "prflx"))
        return "direct";
    if (!std::strcmp(path, "relay"))
        return "relay";
    if (!std::strcmp(path, "failed"))
        return "fail";
    return nullptr;
}

// Builds the ICE configuration from the server's credentials, with the default STUN server as a
// stand-by. A false return leaves g_ice_rtt null, so the pump tries again on its next step.
bool open_ice_rtt(const PsxLobbyMember& peer, int force_relay)
{
    const PsxLobbyTurnCredentials* t = psx_lobby_turn_credentials();
    RNetIceConfig c{};
    if (t->stun_host[0]) {
        c.stun_host = t->stun_host;
        c.stun_port = uint16_t(t->stun_port > 0 ? t->stun_port : kDefaultStunPort);
    } else {
        c.stun_host = rnet_default_stun_host();
        c.stun_port = kPublicStunPort;
    }
    // TURN is used only with host, user name and password all present. A forced relay without them
    // cannot produce a path, so the opening is given up.
    if (t->turn_host[0] && t->username[0] && t->password[0]) {
        c.turn_host = t->turn_host;
        c.turn_port = uint16_t(t->turn_port > 0 ? t->turn_port : kDefaultStunPort);
        c.turn_user = t->username;
        c.turn_pass = t->password;
    } else if (force_relay) {
        return false;
    }
    char bind[64];
    // The bind address is chosen for the server the session will talk to, TURN before STUN. If
    // none is found, bind_address keeps the null from the value-initialised configuration.
    if (rnet_ipv4_ice_bind_address(c.turn_host ? c.turn_host : c.stun_host, bind, sizeof bind) == 0)
        c.bind_address = bind;
    // The host takes the offering role and a guest does not, which gives a host and guest pair
    // opposite roles without negotiation.
    c.offerer = g_ls.is_host ? 1 : 0;
    c.force_relay = uint8_t(force_relay ? 1 : 0);
    if (rnet_ice_rtt_open(&g_ice_rtt, &c, lobby_ice_rtt_emit, nullptr) != 0)
        return false;
    copy_text(g_ice_rtt_peer_id, sizeof g_ice_rtt_peer_id, peer.player_id);
    g_ice_rtt_force_relay = force_relay;
    std::fprintf(stderr, "psx_lobby: ICE RTT probe start (controlling=%d force_relay=%d)\n", c.offerer, force_relay);
    return true;
}

void ice_rtt_telemetry(uint64_t now)
{
    char path[16];
    rnet_ice_rtt_selected_path(g_ice_rtt, path, sizeof path);
    // The zero test lets a fresh session log at once; after that, one line every three seconds at
    // most.
    if (now - g_ice_rtt_last_log_ms >= kIceLogPeriodMs || !g_ice_rtt_last_log_ms) {
        g_ice_rtt_last_log_ms = now;
        std::fprintf(stderr, "psx_lobby: ICE RTT state=%s path=%s rtt=%d\n",
                     rnet_ice_state_name(rnet_ice_rtt_state(g_ice_rtt)), path, rnet_ice_rtt_ms(g_ice_rtt));
    }
    const char* cls = path_class(path);
    // Paths are reported only for rooms of exactly two.
    if (!cls || g_ls.member_count != 2)
        return;
    // A changed class is sent at once, an unchanged one every ten seconds. After "direct" at 20000
    // ms, another "direct" waits until 30000, while "relay" at 21000 goes straight out.
    if (std::strcmp(cls, g_ice_path_reported) == 0 && now - g_ice_path_report_ms < kPathReportPeriodMs)
        return;
    char msg[64];
    std::snprintf(msg, sizeof msg, "{\"op\":\"path_report\",\"path\":\"%s\"}", cls);
    queue_send(msg);
    copy_text(g_ice_path_reported, sizeof g_ice_path_reported, cls);
    g_ice_path_report_ms = now;
    std::fprintf(stderr, "psx_lobby: path_report %s (telemetry)\n", cls);
}

// Shared by the pump step and lobby_wait_ice_rtt_due, so both agree on when the probe should run.
bool ice_rtt_runs()
{
    const PsxLobbyMatchCaps& caps = g_ls.caps;
    return g_ls.member_count >= 2 && g_ls.in_lobby && !lobby_match_rtt_suspended() && !g_ls.launch_pending &&
           !(caps.valid && caps.relay_host && caps.relay_via_ice);
}

// Runs in a fixed order: credentials, peer, session, incoming signals, pump, results. Signals are
// drained only after a session exists, since they are pushed into it.
void waiting_room_ice_rtt()
{
    const PsxLobbyMatchCaps& caps = g_ls.caps;
    if (!ice_rtt_runs()) {
        if (g_ice_rtt || g_ice_rtt_peer_id[0])
            lobby_ice_rtt_close();
        return;
    }
    PsxLobbyTurnCredentials* t = psx_lobby_turn_credentials();
    if (!t->ok) {
        // The requested flag keeps this per-pump step from sending the request repeatedly.
        // Returning here leaves signals that have already arrived in the queue until the
        // credentials come.
        if (!t->requested) {
            queue_send("{\"op\":\"get_turn_credentials\"}");
            lobby_match_note_turn_requested();
        }
        return;
    }
    const PsxLobbyMember* peer = first_other_member();
    if (!peer) {
        lobby_ice_rtt_close();
        return;
    }
    const int force_relay = caps.valid && caps.force_turn ? 1 : 0;
    psx_lobby_set_ice_signal_accept(1);
    // A new peer or a changed relay rule needs a new session. The queue is emptied because what it
    // holds was meant for the old one; the plain close is used so that signal acceptance stays on.
    if (g_ice_rtt && (std::strcmp(g_ice_rtt_peer_id, peer->player_id) != 0 || g_ice_rtt_force_relay != force_relay)) {
        rnet_ice_rtt_close(&g_ice_rtt);
        psx_lobby_clear_signals();
    }
    if (!g_ice_rtt && !open_ice_rtt(*peer, force_relay))
        return;
    int type = 0, flag = 0;
    // Static buffers are possible because this runs on the pumping thread alone; the function must
    // not be re-entered.
    static char text[PSX_LOBBY_SIGNAL_TEXT];
    while (psx_lobby_poll_signal(&type, &flag, text, sizeof text)) {
        static RNetIceSignal s;
        // Translates the lobby's signal type to the ICE library's kind: 1 becomes 2, 3 becomes 4,
        // and other values pass unchanged.
        s.kind = uint32_t(type == 1 ? 2 : type == 3 ? 4 : type);
        s.flag = uint8_t(flag);
        s.slot = 0;
        copy_text(s.text, sizeof s.text, text);
        rnet_ice_rtt_push_signal(g_ice_rtt, &s);
    }
    rnet_ice_rtt_pump(g_ice_rtt);
    const int rtt = rnet_ice_rtt_ms(g_ice_rtt);
    if (rtt >= 0) {
        raise_latency(peer, rtt);
        // The current round trip is read on every pump, so a guest sends it only when it differs
        // from the last one sent.
        if (!g_ls.is_host && rtt != g_ice_last_report) {
            send_latency_report(rtt);
            g_ice_last_report = rtt;
        }
    }
    ice_rtt_telemetry(rnet_os_monotonic_ms());
}

void list_rtt_close()
{
    rnet_rtt_probe_close(&g_list_rtt_probe);
    g_list_rtt_active = 0;
    g_list_rtt_pend_count = 0;
    std::memset(g_list_rtt_pend_active, 0, sizeof g_list_rtt_pend_active);
    g_list_rtt_deadline_ms = 0;
}

bool private_dotted(const char* endpoint, uint32_t* address)
{
    unsigned a, b, c, d;
    int port;
    char extra;
    if (std::sscanf(endpoint, "%u.%u.%u.%u:%d%c", &a, &b, &c, &d, &port, &extra) != 5 || a > 255 || b > 255 ||
        c > 255 || d > 255 || port < 1 || port > 65535)
        return false;
    if (address)
        *address = a << 24 | b << 16 | c << 8 | d;
    // The mask covers 172.16 to 172.31: 31 & 0xF0 is 16, while 32 & 0xF0 is 32.
    return a == 10 || (a == 172 && (b & 0xF0) == 16) || (a == 192 && b == 168);
}

// Starts a round of pings to the listed rooms, dropping any round in progress. With force all
// entries are measured afresh; without it, those that already have a latency are skipped.
void lobby_list_rtt_start(int force)
{
    list_rtt_close();
    if (g_ls.list_count == 0)
        return;
    // The listener is opened on first use and pumped so that beacons already received can be
    // looked up below. Failing to open it only costs the beacon candidates.
    if (!g_lan_beacon_listen)
        rnet_lan_beacon_listen_open(&g_lan_beacon_listen, 0);
    if (g_lan_beacon_listen)
        rnet_lan_beacon_listen_pump(g_lan_beacon_listen);
    if (rnet_rtt_probe_open(&g_list_rtt_probe, nullptr) != 0)
        return;
    uint32_t local[8];
    int local_count = 0;
    RNetIpv4Entry entries[16];
    const int n = rnet_ipv4_enumerate(entries, 16);
    for (int i = 0; i < (n < 16 ? n : 16) && local_count < 8; ++i) {
        char text[32];
        // private_dotted insists on a port, so a dummy ":1" is added to each interface address. A
        // rejected address is overwritten by the next one because local_count does not move.
        std::snprintf(text, sizeof text, "%.15s:1", entries[i].address);
        if (private_dotted(text, &local[local_count]))
            ++local_count;
    }
    for (int e = 0; e < g_ls.list_count; ++e) {
        PsxLobbyListEntry& entry = g_ls.list[e];
        if (force)
            entry.latency_ms = -1;
        else if (entry.latency_ms >= 0)
            continue;
        char candidates[kListCandidates][64];
        int count = 0;
        // Collects distinct endpoints with a non-zero port, up to five. Candidates are offered in
        // order of preference, so the order of the calls decides which ones fit.
        auto add = [&](const char* endpoint) {
            if (count >= kListCandidates || endpoint_port_is_zero(endpoint))
                return;
            for (int i = 0; i < count; ++i)
                if (std::strcmp(candidates[i], endpoint) == 0)
                    return;
            copy_text(candidates[count++], 64, endpoint);
        };
        char beacon[64];
        if (g_lan_beacon_listen && rnet_lan_beacon_lookup(g_lan_beacon_listen, entry.lobby_id, beacon, sizeof beacon))
            add(beacon);
        for (int pass = 0; pass < 2; ++pass)
            for (int l = 0; l < entry.lan_endpoint_count; ++l) {
                uint32_t address = 0;
                if (!private_dotted(entry.lan_endpoints[l], &address))
                    continue;
                bool same_subnet = false;
                for (int i = 0; i < local_count; ++i)
                    same_subnet = same_subnet || (local[i] >> 8) == (address >> 8);
                if (same_subnet == (pass == 0))
                    add(entry.lan_endpoints[l]);
            }
        // The advertised endpoint comes last and takes a place only if one of the five is left.
        add(entry.host_endpoint);
        for (int c = 0; c < count && g_list_rtt_pend_count < kListPings; ++c) {
            uint64_t stamp = 0;
            // One probe serves all candidates, so the peer is switched before each ping and the
            // timestamp is kept to recognise the answer. A failed send uses up no slot.
            if (rnet_rtt_probe_set_peer(g_list_rtt_probe, candidates[c]) != 0 ||
                rnet_rtt_probe_ping_ts(g_list_rtt_probe, &stamp) != 0)
                continue;
            const int k = g_list_rtt_pend_count++;
            g_list_rtt_sent_ts[k] = int64_t(stamp);
            g_list_rtt_lobby_idx[k] = e;
            g_list_rtt_pend_active[k] = 1;
        }
    }
    // With nothing sent there is nothing to wait for; closing leaves the round inactive, so a
    // later list or beacon can start another.
    if (g_list_rtt_pend_count == 0) {
        list_rtt_close();
        return;
    }
    g_list_rtt_active = 1;
    g_list_rtt_deadline_ms = rnet_os_monotonic_ms() + kListDeadlineMs;
}

// Matches answers to pings by the echoed timestamp, and ends the round when no ping is pending or
// 1.5 seconds have passed. Rooms that did not answer keep their negative latency and count as
// unmeasured.
void list_rtt_pump()
{
    if (!g_list_rtt_active)
        return;
    int rtt = -1;
    uint64_t echoed = 0;
    while (rnet_rtt_probe_pump_ex(g_list_rtt_probe, &rtt, &echoed) == 1) {
        for (int k = 0; k < g_list_rtt_pend_count; ++k) {
            if (!g_list_rtt_pend_active[k] || uint64_t(g_list_rtt_sent_ts[k]) != echoed)
                continue;
            const int e = g_list_rtt_lobby_idx[k];
            // The index is checked because the list may have become shorter since the ping was
            // sent. A latency already filled in is kept.
            if (e < g_ls.list_count && g_ls.list[e].latency_ms < 0)
                g_ls.list[e].latency_ms = rtt;
            // The first answer settles the room: its other candidates are retired too, so a slower
            // path cannot replace the result or hold the round open.
            for (int j = 0; j < g_list_rtt_pend_count; ++j)
                if (g_list_rtt_lobby_idx[j] == e)
                    g_list_rtt_pend_active[j] = 0;
            break;
        }
    }
    bool any = false;
    for (int k = 0; k < g_list_rtt_pend_count; ++k)
        any = any || g_list_rtt_pend_active[k];
    if (!any || rnet_os_monotonic_ms() >= g_list_rtt_deadline_ms)
        list_rtt_close();
}

void lobby_lan_beacon_publish_update()
{
    if (!g_ls.is_host || !g_ls.in_lobby || g_ls.launch_pending || !g_ls.join.lobby_id[0])
        return;
    uint32_t address = 0;
    if (!private_dotted(g_ls.local_bind, &address)) {
        rnet_lan_beacon_close(&g_lan_beacon_pub);
        return;
    }
    if (!g_lan_beacon_pub && rnet_lan_beacon_publish_open(&g_lan_beacon_pub, 0) != 0)
        return;
    char endpoint[64];
    std::snprintf(endpoint, sizeof endpoint, "%u.%u.%u.%u:%d", address >> 24, (address >> 16) & 255, (address >> 8) & 255,
                  address & 255, endpoint_port(g_ls.local_bind));
    if (rnet_lan_beacon_publish_set(g_lan_beacon_pub, g_ls.join.lobby_id, endpoint, g_ls.game_name) != 0) {
        // Closing on failure leaves the pointer null, which makes lan_beacon_step try the
        // publication again on the next pump.
        rnet_lan_beacon_close(&g_lan_beacon_pub);
        return;
    }
    std::fprintf(stderr, "psx_lobby: LAN beacon publish %s \u2192 %s\n", g_ls.join.lobby_id, endpoint);
}

bool some_entry_unmeasured()
{
    for (int i = 0; i < g_ls.list_count; ++i)
        if (g_ls.list[i].latency_ms < 0)
            return true;
    return false;
}

// A host in its waiting room publishes; anyone else stops publishing, and a client that is not a
// host listens instead. Newly heard beacons can trigger measurement of rooms that still lack a
// latency.
void lan_beacon_step()
{
    if (g_ls.is_host && g_ls.in_lobby && !g_ls.launch_pending) {
        if (!g_lan_beacon_pub)
            lobby_lan_beacon_publish_update();
        if (g_lan_beacon_pub)
            rnet_lan_beacon_publish_tick(g_lan_beacon_pub);
        return;
    }
    rnet_lan_beacon_close(&g_lan_beacon_pub);
    if (g_ls.is_host)
        return;
    if (!g_lan_beacon_listen && rnet_lan_beacon_listen_open(&g_lan_beacon_listen, 0) != 0)
        return;
    // The listener's pump stands first in the condition so that it runs on each step, even while a
    // list round is active.
    if (rnet_lan_beacon_listen_pump(g_lan_beacon_listen) > 0 && g_ls.list_count > 0 && !g_list_rtt_active &&
        some_entry_unmeasured())
        lobby_list_rtt_start(0);
}

}  // namespace

extern "C" {

// A dotted-quad public IPv4 address with a port 1..65535.
int endpoint_is_public_ipv4(const char* endpoint)
{
    if (!endpoint)
        return 0;
    unsigned a, b, c, d;
    int port;
    char extra;
    if (std::sscanf(endpoint, "%u.%u.%u.%u:%d%c", &a, &b, &c, &d, &port, &extra) != 5)
        return 0;
    if (a > 255 || b > 255 || c > 255 || d > 255 || port < 1 || port > 65535)
        return 0;
    // First octets 0 and 224 upwards are refused along with loopback and 10.x, since they cannot
    // be a host's public unicast address.
    if (a < 1 || a > 223 || a == 127 || a == 10)
        return 0;
    // The remaining private ranges and the link-local 169.254 range.
    if ((a == 172 && (b & 0xF0) == 16) || (a == 192 && b == 168) || (a == 169 && b == 254))
        return 0;
    return 1;
}

// Up to four STUN discoveries: the credentials' server from the local bind and from the fallback
// bind, then the default server the same two ways. 0 with the first public endpoint.
int lobby_host_stun_public(char* out, size_t size)
{
    const int bind_port = endpoint_port(g_ls.local_bind);
    // Without a usable port in local_bind, 7777 is used for the fallback bind.
    const int port = bind_port >= 1 && bind_port <= 65535 ? bind_port : 7777;
    char fallback[32];
    std::snprintf(fallback, sizeof fallback, "0.0.0.0:%d", port);
    const char* local = g_ls.local_bind[0] ? g_ls.local_bind : fallback;
    const PsxLobbyTurnCredentials* t = psx_lobby_turn_credentials();
    const bool named = t->ok && t->stun_host[0];
    int last = -1;
    // Attempts 0 and 1 use the credentials' server, 2 and 3 the default one from the config's
    // initialisation; even numbers bind locally, odd ones to all interfaces. Without a named
    // server the loop starts at 2.
    for (int attempt = named ? 0 : 2; attempt < 4; ++attempt) {
        RNetExternalIpv4Config c;
        rnet_external_ipv4_config_init(&c);
        if (attempt < 2) {
            c.host = t->stun_host;
            c.port = uint16_t(t->stun_port > 0 ? t->stun_port : kDefaultStunPort);
        }
        const char* bind = attempt % 2 == 0 ? local : fallback;
        char found[64] = "";
        const int rc = rnet_external_udp_endpoint_discover(&c, bind, found, sizeof found);
        if (rc != 0) {
            last = rc;
            continue;
        }
        if (endpoint_is_public_ipv4(found)) {
            // The output is written only on success, so callers must not read it after a non-zero
            // return.
            std::snprintf(out, size < 64 ? size : 64, "%s", found);
            return 0;
        }
        std::fprintf(stderr, "psx_lobby: STUN mapped private %s (bind=%s stun=%s) \u2014 retrying\n", found, bind,
                     attempt < 2 ? t->stun_host : "(default)");
    }
    // The last discovery error, or -1 if each discovery worked but none gave a public endpoint.
    return last;
}

int lobby_wait_ice_rtt_due(void)
{
    // Credentials may still be on their way (the server gives them only to a room's members): the
    // probe's step drains what waits once they come.
    return ice_rtt_runs() && first_other_member() ? 1 : 0;
}

// Arms the advertisement for the pump; the deadline limits how long it waits for credentials.
void lobby_wait_on_created(void)
{
    g_host_adv_state = 1;
    g_host_adv_deadline_ms = rnet_os_monotonic_ms() + kAdvertiseWaitMs;
}

// A list the user asked for restarts the measurement for all rooms. Other updates only fill gaps
// and do not interrupt a running round.
void lobby_wait_on_list(int requested)
{
    if (requested)
        lobby_list_rtt_start(1);
    else if (g_ls.list_count > 0 && !g_list_rtt_active && some_entry_unmeasured())
        lobby_list_rtt_start(0);
}

void lobby_wait_on_launch_accepted(void)
{
    rnet_lan_beacon_close(&g_lan_beacon_pub);
    g_host_adv_state = 0;
    g_host_adv_deadline_ms = 0;
}

// Ends the waiting-room probes alone; the list round and the beacons carry on, unlike in
// lobby_wait_disconnect.
void lobby_wait_close_probes(void)
{
    lobby_ice_rtt_close();
    lobby_rtt_close();
}

void lobby_wait_disconnect(void)
{
    lobby_ice_rtt_close();
    lobby_rtt_close();
    list_rtt_close();
    rnet_lan_beacon_close(&g_lan_beacon_pub);
    rnet_lan_beacon_close(&g_lan_beacon_listen);
    g_ice_last_report = -1;
    g_host_adv_state = 0;
    g_host_adv_deadline_ms = 0;
}

}  // extern "C"

namespace {

// Runs once for each arming. Leaving the room or launching cancels it; an input relay on the
// server makes it unnecessary, so it is marked done.
void host_endpoint_advertisement()
{
    if (g_host_adv_state != 1)
        return;
    if (!g_ls.is_host || !g_ls.in_lobby || g_ls.launch_pending) {
        g_host_adv_state = 0;
        return;
    }
    if (lobby_room_server_input_relay()) {
        g_host_adv_state = 2;
        return;
    }
    // Armed at 10000 ms, this waits for credentials until 10500 ms at the latest, then goes on
    // with the default STUN server.
    if (!psx_lobby_turn_credentials()->ok && rnet_os_monotonic_ms() < g_host_adv_deadline_ms)
        return;
    // Marked done before the work, so a failed discovery is not repeated on every pump.
    g_host_adv_state = 2;
    if (!g_ls.local_bind[0])
        return;
    char* host_endpoint = g_ls.join.host_endpoint;
    if (!is_loopback_endpoint(host_endpoint)) {
        // The UDP probe may be bound to the same local address the discovery needs, so it is
        // closed first and reopened afterwards.
        lobby_rtt_close();
        char found[64];
        const int rc = lobby_host_stun_public(found, sizeof found);
        if (rc == 0) {
            std::snprintf(host_endpoint, 64, "%.63s", found);
        } else {
            std::fprintf(stderr, "psx_lobby: STUN advertise failed (%d) \u2014 keeping %s%s\n", rc,
                         host_endpoint[0] ? host_endpoint : "(none)",
                         endpoint_is_public_ipv4(host_endpoint) ? "" : " (use LAN beacon for local list RTT)");
        }
        lobby_rtt_ensure();
    }
    lobby_lan_beacon_publish_update();
    // An endpoint already known is still sent when STUN failed; with none at all, no message goes
    // out.
    if (host_endpoint[0]) {
        char msg[256];
        LobbyText t(msg, sizeof msg);
        t.raw("{\"op\":\"set_host_endpoint\"");
        t.str("host_endpoint", host_endpoint, kEndpointBound);
        t.raw("}");
        queue_send(msg);
        flush_pending();
        std::fprintf(stderr, "psx_lobby: advertised host_endpoint=%s (LAN via local beacon)\n", host_endpoint);
    }
}

}  // namespace

// The order matters: the advertisement finishes with the local bind before the UDP probe is
// pumped, and a list round started by the beacon step is pumped in the same call.
extern "C" void lobby_wait_pump(void)
{
    host_endpoint_advertisement();
    lan_beacon_step();
    waiting_room_udp_rtt();
    waiting_room_ice_rtt();
    list_rtt_pump();
}
