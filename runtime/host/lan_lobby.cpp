// The LAN lobby engine: the lobby socket of a host or guest, the browse socket, the per-frame pump,
// publication of the host's state, seat exchanges, chat and memory-card relays, this player's BIOS
// offer, and the player's actions that send datagrams. Received datagrams are handled in
// lan_lobby_datagrams.cpp.
#include "host/lan_lobby.h"

#include "lan_lobby_internal.h"
#include "host/bios_select.h"
#include "host/host_paths.h"
#include "host/host_state.h"
#include "psx/bios_registry.h"
#include "psx/env_switch.h"
#include "psx/lobby.h"
#include "psx/netplay_texts.h"
#include "psx/rnet_local_addr.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>

AeLanDiscoveredLobby g_lnch_lan_discovered[AE_LAN_MAX_DISCOVERED];
int g_lnch_lan_discovered_n = 0;
int g_lnch_lan_latency_ms = 0;
int g_lnch_lobby_input_delay = 6;
int g_lnch_lobby_input_prediction = 10;
int g_lnch_rollback = 1;
int g_lnch_guest_memcard = 0;
int g_lnch_lan_guest_memcard_allow = 0;
int g_lnch_lan_guest_memcard_active = 0;
uint32_t g_lnch_lan_start_plan_session = 0;
char g_lnch_lan_session_bios[16] = "openbios";
uint32_t g_lnch_lan_session_bios_crc = 0;

using namespace lan_lobby;

namespace lan_lobby {

// Copies src (null: empty) into dst of size bytes, cut and zero-ended.
void copy_text(char* dst, size_t size, const char* src)
{
    if (!size)
        return;
    const size_t n = src ? strnlen(src, size - 1) : 0;
    std::memcpy(dst, src ? src : "", n);
    dst[n] = '\0';
}

int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

}  // namespace lan_lobby

namespace {

constexpr int kDefaultPort = 7777;
constexpr int kBrowseFirstPort = 7777;
// Browsing calls ports 7777 to 7808, so a lobby on a port outside that range is not reached by the
// broadcast.
constexpr int kBrowsePorts = 32;
constexpr uint32_t kBeaconEveryMs = 2000;
constexpr uint32_t kJoinPulseMs = 400;
constexpr uint32_t kDiscoveredExpiryMs = 8000;
// One less than the 8448-byte buffers, so the longest START text, 8447 characters before its NUL,
// is still received whole.
constexpr size_t kReceiveMax = 8447;

// The one lobby socket, shared by both roles: bound to the lobby's port while hosting, on a port
// the system picks for a guest; -1 when closed.
int g_lnch_lan_udp = -1;
int g_lan_browse_sock = -1;
uint32_t g_lan_browse_t0 = 0;
uint32_t g_lan_browse_deadline = 0;
bool g_lan_browse_file_pending = false;
uint32_t g_lnch_lan_beacon_announce_ms = 0;
uint32_t g_lnch_lan_join_pulse_ms = 0;
// Kept apart from the times because 0 is also a possible clock value; while false, the next pump
// sends at once.
bool g_beacon_sent = false;
bool g_pulse_sent = false;

PsxEnvSwitch g_trace_switch{"PSX_NET_LOBBY_TRACE", psx_env_rule_on_when_one};

bool tracing() { return psx_env_get(&g_trace_switch) != 0; }

// Milliseconds of the monotonic clock cut to 32 bits, which wraps after about 49 days. Compare
// times by difference: from 0xFFFFFF00 to 0x100 the unsigned difference is still 512.
uint32_t now_ms()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return uint32_t(uint64_t(t.tv_sec) * 1000u + uint64_t(t.tv_nsec) / 1000000u);
}

// Lets the trace print only the message's type line: a JOIN shows as its first line, without the
// name and password fields after it.
int first_line_length(const char* text, size_t length)
{
    const void* nl = std::memchr(text, '\n', length);
    return int(nl ? static_cast<const char*>(nl) - text : long(length));
}

// Falls back to 7777 for a missing, empty, non-numeric, zero or too large port: "host:7790" gives
// 7790, "host:70000" and "host:77x" give 7777.
int port_of_endpoint(const std::string& endpoint)
{
    const size_t colon = endpoint.rfind(':');
    if (colon == std::string::npos || colon + 1 >= endpoint.size())
        return kDefaultPort;
    long v = 0;
    for (size_t i = colon + 1; i < endpoint.size(); ++i) {
        if (endpoint[i] < '0' || endpoint[i] > '9')
            return kDefaultPort;
        v = v * 10 + (endpoint[i] - '0');
        if (v > 65535)
            return kDefaultPort;
    }
    return v >= 1 ? int(v) : kDefaultPort;
}

}  // namespace

namespace lan_lobby {

// The endpoint's dotted IPv4 address (1 to 63 characters before the last colon) and its port.
bool split_endpoint(const std::string& endpoint, uint32_t* addr, uint16_t* port)
{
    const size_t colon = endpoint.rfind(':');
    const std::string host = colon == std::string::npos ? endpoint : endpoint.substr(0, colon);
    if (host.empty() || host.size() > 63)
        return false;
    // inet_pton takes numeric addresses only: a host name fails here with no lookup, and the
    // outputs stay untouched.
    in_addr a{};
    if (inet_pton(AF_INET, host.c_str(), &a) != 1)
        return false;
    *addr = ntohl(a.s_addr);
    *port = uint16_t(port_of_endpoint(endpoint));
    return true;
}

}  // namespace lan_lobby

namespace {

sockaddr_in make_addr(uint32_t addr, uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(addr);
    a.sin_port = htons(port);
    return a;
}

// Returns a non-blocking socket or -1, closing the descriptor on the failure paths. Close-on-exec
// keeps it from a program started by exec, which could otherwise hold the port.
int open_udp(bool bind_it, int port, bool broadcast)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const int one = 1;
    if (broadcast && setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one) != 0) {
        close(fd);
        return -1;
    }
    if (bind_it) {
        const sockaddr_in a = make_addr(INADDR_ANY, uint16_t(port));
        if (bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
            close(fd);
            return -1;
        }
    }
    return fd;
}

void send_raw(int fd, uint32_t addr, uint16_t port, const char* text, size_t length)
{
    if (fd < 0 || !text)
        return;
    const sockaddr_in a = make_addr(addr, port);
    (void)!sendto(fd, text, length, 0, reinterpret_cast<const sockaddr*>(&a), sizeof a);
}

}  // namespace

namespace lan_lobby {

void send_text(uint32_t addr, uint16_t port, const std::string& text)
{
    ae_np_lan_udp_sendto(addr, port, text.data(), text.size());
}

const char* local_display_name()
{
    const char* n = psx_lobby_display_name();
    return n && n[0] ? n : "Player";
}

}  // namespace lan_lobby

namespace {

// This player's seat: the host seat while hosting, else the remembered guest seat.
int local_seat()
{
    if (g_lnch_hosting_lan) {
        AeLanLobbyState s;
        return ae_np_read_lan_state(s) ? s.host_slot : -1;
    }
    return g_lnch_lan_my_slot;
}

}  // namespace

namespace lan_lobby {

// Clears what a network join set up and closes the socket. It sends nothing, so ae_np_lan_leave
// posts its LEAVE first, while endpoint and socket still exist. With keep_state the last lobby
// state stays readable.
void leave_joined(bool keep_state)
{
    g_lnch_joined_lan = false;
    g_lnch_remote_lan = false;
    g_lnch_lan_endpoint.clear();
    g_lnch_lan_my_slot = -1;
    g_lnch_lan_my_secret.clear();
    g_lnch_lan_key_generation = 0;
    g_lnch_lan_session_key.clear();
    if (!keep_state)
        g_lnch_remote_lan_state = AeLanLobbyState{};
    ae_np_lan_udp_close();
}

// The seat of a live guest whose registered address is the source; -1 for none.
int live_seat_of(uint32_t addr, uint16_t port, int seat)
{
    // The address must match as well as the seat, so a datagram naming someone else's seat from
    // another address or port gets -1.
    if (seat < 0 || seat >= 8 || !g_lnch_lan_peer_ok[seat])
        return -1;
    return g_lnch_lan_peer_addr[seat] == addr && g_lnch_lan_peer_port[seat] == port ? seat : -1;
}

}  // namespace lan_lobby

namespace {

// Keeps one entry per endpoint: a repeated beacon replaces its older entry, a new lobby is
// appended, and in a full list it takes the place of the one seen longest ago.
void insert_discovered(const AeLanDiscoveredLobby& e)
{
    if (!e.endpoint[0])
        return;
    for (int i = 0; i < g_lnch_lan_discovered_n; ++i)
        if (std::strcmp(g_lnch_lan_discovered[i].endpoint, e.endpoint) == 0) {
            g_lnch_lan_discovered[i] = e;
            return;
        }
    if (g_lnch_lan_discovered_n < AE_LAN_MAX_DISCOVERED) {
        g_lnch_lan_discovered[g_lnch_lan_discovered_n++] = e;
        return;
    }
    int oldest = 0;
    for (int i = 1; i < g_lnch_lan_discovered_n; ++i)
        if (int32_t(g_lnch_lan_discovered[i].last_seen - g_lnch_lan_discovered[oldest].last_seen) < 0)
            oldest = i;
    g_lnch_lan_discovered[oldest] = e;
}

}  // namespace

// --- Sockets and sending. ---

bool ae_np_lan_udp_ensure(bool bind_it, int port)
{
    // An open socket is kept whatever the arguments say, so bind_it and port count only when it is
    // opened. Changing role needs ae_np_lan_udp_close first.
    if (g_lnch_lan_udp >= 0)
        return true;
    g_lnch_lan_udp = open_udp(bind_it, port, false);
    if (g_lnch_lan_udp >= 0)
        return true;
    ae_np_lan_udp_close();
    return false;
}

void ae_np_lan_udp_close()
{
    if (tracing())
        std::fprintf(stderr, "LAN trace: close socket (host=%d guest=%d)\n", g_lnch_hosting_lan ? 1 : 0,
                     g_lnch_joined_lan ? 1 : 0);
    if (g_lnch_lan_udp >= 0)
        close(g_lnch_lan_udp);
    g_lnch_lan_udp = -1;
    // Peer marks last only as long as the socket: after a close nobody counts as live until
    // registered again.
    for (bool& ok : g_lnch_lan_peer_ok)
        ok = false;
}

void ae_np_lan_udp_sendto(uint32_t addr, uint16_t port, const char* text, size_t length)
{
    if (g_lnch_lan_udp < 0 || !text)
        return;
    if (tracing())
        std::fprintf(stderr, "LAN trace: send %.*s to %08x:%u\n", first_line_length(text, length), text, addr,
                     unsigned(port));
    send_raw(g_lnch_lan_udp, addr, port, text, length);
}

// True means the datagram was handed to the socket, not that the host got it. False when this
// player is not a network guest, the socket is closed, or the endpoint has no usable address.
bool ae_np_lan_send_to_host(const char* text, size_t length)
{
    uint32_t addr = 0;
    uint16_t port = 0;
    if (!g_lnch_joined_lan || !g_lnch_remote_lan || g_lnch_lan_udp < 0 || !text ||
        !split_endpoint(g_lnch_lan_endpoint, &addr, &port))
        return false;
    ae_np_lan_udp_sendto(addr, port, text, length);
    return true;
}

void ae_np_lan_send_update_to_peers(const AeLanLobbyState& state)
{
    AeLanLobbyState s = state;
    ae_np_lan_sync_legacy_names(s);
    // Brings the host's own BIOS entry up to date before the text is formatted, since no datagram
    // reports it.
    if (g_lnch_hosting_lan)
        ae_np_lan_sync_local_slot_bios();
    // The same state goes out in three formats, and one that yields length 0 is skipped. The
    // buffers are static, so two threads must not be in here together.
    static char u3[1536], u4[2048], u5[2304];
    const size_t n3 = ae_np_lan_format_update(3, u3, sizeof u3, s);
    const size_t n4 = ae_np_lan_format_update(4, u4, sizeof u4, s);
    const size_t n5 = ae_np_lan_format_update(5, u5, sizeof u5, s);
    if (!n3 && !n4 && !n5)
        return;
    std::string mods;
    if (!s.match_caps_text.empty())
        mods = "VEXA6 MODS\n" + std::to_string(s.plan_session ? s.plan_session : 1) + "\n" + s.match_caps_text;
    // With every publication of a started lobby: the match's session key (empty when it goes
    // unsealed), to each guest alone; repeated, like the updates, until the guest launches.
    std::string key;
    // The generation check ties the key to this start: a key made for plan 4 is not sent once the
    // state says plan 5.
    if (g_lnch_hosting_lan && s.started && g_lnch_lan_key_generation == s.plan_session)
        key = "VEXA7 KEY\n" + std::to_string(s.plan_session) + "\n" + g_lnch_lan_session_key + "\n";
    for (int i = 0; i < 8; ++i) {
        if (!g_lnch_lan_peer_ok[i])
            continue;
        const uint32_t a = g_lnch_lan_peer_addr[i];
        const uint16_t p = g_lnch_lan_peer_port[i];
        if (!key.empty())
            ae_np_lan_udp_sendto(a, p, key.data(), key.size());
        if (!mods.empty())
            ae_np_lan_udp_sendto(a, p, mods.data(), mods.size());
        if (n3)
            ae_np_lan_udp_sendto(a, p, u3, n3);
        if (n4)
            ae_np_lan_udp_sendto(a, p, u4, n4);
        if (n5)
            ae_np_lan_udp_sendto(a, p, u5, n5);
    }
}

void ae_np_lan_send_chat_to_peers(const char* id, const char* name, const char* text)
{
    char msg[448];
    int n = std::snprintf(msg, sizeof msg, "VEXA5 CHAT\n%s\n%s\n%s\n", id ? id : "", name ? name : "", text ? text : "");
    if (n < 0)
        return;
    // snprintf returns the length it wanted, so a long message is cut to the 447 bytes really in
    // the buffer.
    const size_t len = size_t(n) < sizeof msg ? size_t(n) : sizeof msg - 1;
    for (int i = 0; i < 8; ++i)
        if (g_lnch_lan_peer_ok[i])
            ae_np_lan_udp_sendto(g_lnch_lan_peer_addr[i], g_lnch_lan_peer_port[i], msg, len);
}

// Posts a notice to the host's own chat and to live guests. The empty id and name and the final 1
// set it apart from a player's line, which is pushed with 0.
void ae_np_lan_chat_announce(const char* name, const char* text)
{
    if (!name || !name[0])
        return;
    char line[224];
    std::snprintf(line, sizeof line, "%s %s", name, text ? text : "");
    ae_np_lan_chat_push("", "", line, 1);
    ae_np_lan_send_chat_to_peers("", "", line);
}

// --- Host operations. ---

bool ae_np_lan_swap_seats(int a, int b)
{
    // Held from read to write, so another process using the lobby file under this lock cannot
    // change it in between.
    AeLanFileLock lock;
    AeLanLobbyState s;
    if (!ae_np_read_lan_state(s) || a < 0 || b < 0 || a == b || a >= s.slot_count || b >= s.slot_count)
        return false;
    // Either seat may be empty: swapping with an empty seat is how the host moves to a free one.
    std::swap(s.slot_names[a], s.slot_names[b]);
    std::swap(s.slot_ids[a], s.slot_ids[b]);
    if (s.host_slot == a)
        s.host_slot = b;
    else if (s.host_slot == b)
        s.host_slot = a;
    // These tables are indexed by seat, so they must move together with the names and ids;
    // otherwise updates, kicks and seat secrets would go with the wrong player.
    if (a < 8 && b < 8) {
        std::swap(g_lnch_lan_peer_addr[a], g_lnch_lan_peer_addr[b]);
        std::swap(g_lnch_lan_peer_port[a], g_lnch_lan_peer_port[b]);
        std::swap(g_lnch_lan_peer_ok[a], g_lnch_lan_peer_ok[b]);
        std::swap(g_lnch_lan_slot_bios[a], g_lnch_lan_slot_bios[b]);
        std::swap(g_lnch_lan_slot_memcard[a], g_lnch_lan_slot_memcard[b]);
        std::swap(g_lnch_lan_seat_secret[a], g_lnch_lan_seat_secret[b]);
        std::swap(g_lnch_lan_seat_proven[a], g_lnch_lan_seat_proven[b]);
    }
    // A change of seats takes the lobby back to not started, which also lets the beacon go out
    // again.
    s.started = false;
    ae_np_lan_sync_legacy_names(s);
    if (!ae_np_write_lan_state(s))
        return false;
    ae_np_lan_send_update_to_peers(s);
    return true;
}

// Runs on the host, whoever gave the answer. Ids are looked up anew, so if either player has left
// since the question, no swap is made and the requester's result is a refusal.
void ae_np_lan_host_seat_answer(const char* answerer_id, const char* requester_id, int accept)
{
    AeLanLobbyState s;
    if (!ae_np_read_lan_state(s))
        return;
    const int answerer = ae_np_lan_find_slot_by_id(s, answerer_id);
    const int requester = ae_np_lan_find_slot_by_id(s, requester_id);
    const bool swapped = accept && answerer >= 0 && requester >= 0 && ae_np_lan_swap_seats(answerer, requester);
    const bool own = requester_id && std::strcmp(requester_id, ae_np_lan_local_player_id()) == 0;
    if (own) {
        g_lnch_lan_swap.result = swapped ? 2 : -1;
        return;
    }
    // Read again because a successful swap has moved the requester, and its address with it, to
    // the other seat.
    AeLanLobbyState after;
    if (!ae_np_read_lan_state(after))
        return;
    const int seat = ae_np_lan_find_slot_by_id(after, requester_id);
    if (seat >= 0 && seat < 8 && g_lnch_lan_peer_ok[seat]) {
        const char* msg = swapped ? "VEXA5 SWAPRES\n1\n" : "VEXA5 SWAPRES\n0\n";
        ae_np_lan_udp_sendto(g_lnch_lan_peer_addr[seat], g_lnch_lan_peer_port[seat], msg, std::strlen(msg));
    }
}

// --- Guest and shared operations. ---

void ae_np_lan_send_memcard_offer_to_host()
{
    char msg[192];
    const int n = std::snprintf(msg, sizeof msg, "VEXA5 MEMCARD\n%s\n%d\n%d\n", ae_np_lan_local_player_id(),
                                g_lnch_memcard_offer.has_card ? 1 : 0, g_lnch_memcard_offer.share ? 1 : 0);
    if (n > 0)
        ae_np_lan_send_to_host(msg, size_t(n) < sizeof msg ? size_t(n) : sizeof msg - 1);
}

void ae_np_lan_sync_local_slot_bios()
{
    // Looks at the BIOS files again on each call; with no path given, the remembered file and the
    // search near the program decide.
    ae_np_refresh_bios_offer(nullptr);
    PsxLobbyBiosOffer offer{};
    psx_lobby_bios_offer(&offer);
    const int seat = local_seat();
    if (seat < 0 || seat >= 8 || !offer.valid)
        return;
    AeLanSlotBios b;
    b.valid = 1;
    b.prefer_openbios = offer.prefer_openbios ? 1 : 0;
    // A player who can offer neither BIOS is listed as able to use OpenBIOS, so the seat always
    // shows at least one choice.
    b.can_openbios = offer.can_openbios || !offer.can_scph1001 ? 1 : 0;
    b.can_scph1001 = offer.can_scph1001 ? 1 : 0;
    b.retail_crc = offer.can_scph1001 ? offer.retail_crc : 0;
    g_lnch_lan_slot_bios[seat] = b;
}

void ae_np_lan_sync_local_slot_memcard()
{
    const int seat = local_seat();
    if (seat < 0 || seat >= 8 || !g_lnch_memcard_offer.valid)
        return;
    g_lnch_lan_slot_memcard[seat] =
        AeLanSlotMemcard{1, g_lnch_memcard_offer.has_card ? 1 : 0, g_lnch_memcard_offer.share ? 1 : 0};
}

// Rebuilds this player's BIOS offer from the files present and hands it to the lobby. bios_path
// may be null or empty; a relative one is taken from the program's directory.
void ae_np_refresh_bios_offer(const char* bios_path)
{
    PsxLobbyBiosOffer offer{};
    offer.valid = 1;
    offer.can_openbios = s_openbios_allowed && psx_bios_bundled() != nullptr;
    const std::filesystem::path exe = exe_dir_from_argv(nullptr);
    std::filesystem::path given;
    if (bios_path && bios_path[0]) {
        given = bios_path;
        if (given.is_relative())
            given = exe / given;
    }
    std::filesystem::path remembered;
    {
        std::ifstream cfg(exe / "bios.cfg");
        std::string line;
        if (cfg && std::getline(cfg, line) && !trim_copy(line).empty())
            remembered = anchor_on_exe_dir(nullptr, trim_copy(line));
    }
    // Gives the checksum of a recognised retail image, and 0 for an empty path, a missing file, an
    // unknown image or the bundled one.
    auto retail_crc = [](const std::filesystem::path& p) -> uint32_t {
        std::error_code ec;
        if (p.empty() || !std::filesystem::is_regular_file(p, ec))
            return 0;
        uint32_t crc = 0;
        const PsxBiosBackend* b = bios_backend_for_file(p, &crc, nullptr);
        return b && b->image && !b->image->bundled ? crc : 0;
    };
    uint32_t crc = 0;
    // First hit wins: the given path, then the one in bios.cfg, then a file found near the
    // program. All three are worked out before the loop, so the search runs even if the first path
    // is good.
    for (const std::filesystem::path& p : {given, remembered, discover_retail_bios_near(nullptr)})
        if (!crc)
            crc = retail_crc(p);
    const bool selectable = psx_bios_has_selectable() != 0;
    offer.can_scph1001 = selectable && crc != 0;
    offer.retail_crc = selectable ? crc : 0;
    offer.prefer_openbios = 1;
    // The given path, or without one the remembered path, must be a retail image to turn the
    // preference away from OpenBIOS; an image merely found nearby does so only when OpenBIOS is
    // not possible.
    if (retail_crc(!given.empty() ? given : remembered) != 0 || (!offer.can_openbios && offer.can_scph1001))
        offer.prefer_openbios = 0;
    psx_lobby_set_bios_offer(&offer);
}

// --- Per frame. ---

void ae_np_lan_udp_pump()
{
    // Never waits: it sends whatever is due for the current role, then empties the socket. With
    // neither role it returns before reading.
    const uint32_t now = now_ms();
    if (g_lnch_hosting_lan) {
        AeLanLobbyState s;
        if (!ae_np_read_lan_state(s))
            return;
        const int port = port_of_endpoint(s.host_endpoint);
        if (!ae_np_lan_udp_ensure(true, port))
            return;
        // Beacons stop while a match is started. Unsigned subtraction keeps the 2000 ms interval
        // right across the clock's wraparound.
        if (!s.started && (!g_beacon_sent || now - g_lnch_lan_beacon_announce_ms >= kBeaconEveryMs)) {
            g_beacon_sent = true;
            g_lnch_lan_beacon_announce_ms = now;
            const int one = 1;
            // ae_np_lan_udp_ensure opens the socket without broadcast permission, and sending to
            // the broadcast address fails without it.
            setsockopt(g_lnch_lan_udp, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
            char beacon[768];
            const int n = ae_np_lan_format_beacon(beacon, sizeof beacon, s);
            send_raw(g_lnch_lan_udp, INADDR_BROADCAST, uint16_t(port), beacon, size_t(n));
        }
    } else if (g_lnch_joined_lan && g_lnch_remote_lan) {
        if (!ae_np_lan_udp_ensure(false, 0))
            return;
        // JOIN is repeated every 400 ms for as long as the player is joined, so one lost datagram
        // is made good by the next.
        if (!g_pulse_sent || now - g_lnch_lan_join_pulse_ms >= kJoinPulseMs) {
            g_pulse_sent = true;
            g_lnch_lan_join_pulse_ms = now;
            char msg[448];
            // Once a seat secret is held, the newer JOIN form carries it along; until then the
            // older form goes out.
            int n = g_lnch_lan_my_secret.empty()
                        ? std::snprintf(msg, sizeof msg, "VEXA3 JOIN\n%s\n%s\n%s\n", ae_np_lan_local_player_id(),
                                        local_display_name(), g_lnch_remote_lan_state.password.c_str())
                        : std::snprintf(msg, sizeof msg, "VEXA7 JOIN\n%s\n%s\n%s\n%s\n", ae_np_lan_local_player_id(),
                                        g_lnch_lan_my_secret.c_str(), local_display_name(),
                                        g_lnch_remote_lan_state.password.c_str());
            n = n < int(sizeof msg) ? n : int(sizeof msg) - 1;
            ae_np_append_lan_bios_join(msg, &n);
            ae_np_lan_send_to_host(msg, size_t(n));
        }
    } else {
        return;
    }
    static char buf[kReceiveMax + 1];
    // The descriptor is tested on every pass because handling a datagram can end the stay in the
    // lobby, and leave_joined sets it to -1.
    while (g_lnch_lan_udp >= 0) {
        sockaddr_in from{};
        socklen_t from_len = sizeof from;
        // MSG_TRUNC makes recvfrom report the full size of a datagram even when it did not fit, so
        // a longer one is recognised and skipped; that test also keeps buf[n] inside the buffer.
        const ssize_t n =
            recvfrom(g_lnch_lan_udp, buf, sizeof buf, MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &from_len);
        if (n < 0)
            break;
        if (size_t(n) > kReceiveMax)
            continue;  // never handled cut
        buf[n] = '\0';
        const uint32_t addr = ntohl(from.sin_addr.s_addr);
        const uint16_t port = ntohs(from.sin_port);
        if (tracing())
            std::fprintf(stderr, "LAN trace: receive %.*s from %08x:%u\n", first_line_length(buf, size_t(n)), buf,
                         addr, unsigned(port));
        // A datagram with a zero byte inside is not text of this protocol.
        if (std::strlen(buf) != size_t(n))
            continue;
        dispatch(buf, ae_np_lan_drop_controls(buf, size_t(n)), addr, port);
    }
}

// A start during a running window changes nothing. The socket gets a port of its own, separate
// from the lobby socket, and answers come back there to ae_np_lan_browse_pump.
void ae_np_lan_browse_start(int window_ms)
{
    if (g_lan_browse_sock >= 0)
        return;
    g_lan_browse_sock = open_udp(true, 0, true);
    if (g_lan_browse_sock < 0)
        return;
    static const char kBrowse[] = "VEXA1 BROWSE\n";
    // The closing NUL is left off, because the pump discards a datagram with a zero byte in it.
    for (int port = kBrowseFirstPort; port < kBrowseFirstPort + kBrowsePorts; ++port)
        send_raw(g_lan_browse_sock, INADDR_BROADCAST, uint16_t(port), kBrowse, sizeof kBrowse - 1);
    g_lan_browse_t0 = now_ms();
    g_lan_browse_deadline = g_lan_browse_t0 + uint32_t(window_ms);
}

void ae_np_lan_browse_pump()
{
    if (g_lan_browse_sock >= 0) {
        char buf[1024];
        for (;;) {
            sockaddr_in from{};
            socklen_t from_len = sizeof from;
            const ssize_t n = recvfrom(g_lan_browse_sock, buf, sizeof buf - 1, 0, reinterpret_cast<sockaddr*>(&from),
                                       &from_len);
            if (n < 0)
                break;
            buf[n] = '\0';
            ae_np_lan_drop_controls(buf, size_t(n));
            static const char kBeacon[] = "VEXA1 BEACON\n";
            if (size_t(n) < sizeof kBeacon - 1 || std::memcmp(buf, kBeacon, sizeof kBeacon - 1) != 0)
                continue;
            AeLanDiscoveredLobby e{};
            char field[128];
            if (!ae_np_lan_parse_beacon(buf + sizeof kBeacon - 1, e, field, sizeof field))
                continue;
            char ip[INET_ADDRSTRLEN];
            // The sender's own IP is used and only the port is taken from the beacon, so the entry
            // leads back to where the beacon came from. A field ending in :7790 is listed under
            // port 7790, one with no port under 7777.
            if (inet_ntop(AF_INET, &from.sin_addr, ip, sizeof ip))
                std::snprintf(e.endpoint, sizeof e.endpoint, "%s:%d", ip, port_of_endpoint(field));
            else
                copy_text(e.endpoint, sizeof e.endpoint, field);
            const uint32_t now = now_ms();
            // Counted from the broadcast to the moment this beacon is read, so waiting for the
            // next pump call is included.
            e.latency_ms = int(now - g_lan_browse_t0);
            e.last_seen = now;
            insert_discovered(e);
        }
        if (int32_t(g_lan_browse_deadline - now_ms()) > 0)
            return;
        close(g_lan_browse_sock);
        g_lan_browse_sock = -1;
        g_lan_browse_deadline = 0;
        g_lan_browse_t0 = 0;
        const uint32_t now = now_ms();
        // Compacts the list in place: kept never passes i, so no entry is overwritten before it
        // has been looked at. Entries not heard for more than 8 seconds fall out.
        int kept = 0;
        for (int i = 0; i < g_lnch_lan_discovered_n; ++i)
            if (now - g_lnch_lan_discovered[i].last_seen <= kDiscoveredExpiryMs)
                g_lnch_lan_discovered[kept++] = g_lnch_lan_discovered[i];
        g_lnch_lan_discovered_n = kept;
    }
    if (g_lan_browse_file_pending) {
        g_lan_browse_file_pending = false;
        if (!g_lnch_hosting_lan && !g_lnch_joined_lan)
            ae_np_lan_file_promote_without_rtt();
    }
}

// Lists the lobby found in the shared file on this machine, for which no beacon was timed; latency
// -1 marks that. A started lobby, or one already listed under the same endpoint, is not added.
void ae_np_lan_file_promote_without_rtt()
{
    const bool remote = g_lnch_remote_lan;
    // The flag is down just for the read, so that the file is consulted and not the state kept for
    // a remote lobby, and is then put back.
    g_lnch_remote_lan = false;
    AeLanLobbyState s;
    const bool read = ae_np_read_lan_state(s);
    g_lnch_remote_lan = remote;
    g_lnch_lan_latency_ms = 0;
    if (!read || s.started)
        return;
    for (int i = 0; i < g_lnch_lan_discovered_n; ++i)
        if (!s.host_endpoint.empty() && s.host_endpoint == g_lnch_lan_discovered[i].endpoint)
            return;
    AeLanDiscoveredLobby e{};
    copy_text(e.endpoint, sizeof e.endpoint, s.host_endpoint.c_str());
    copy_text(e.name, sizeof e.name, s.lobby_name.empty() ? "LAN Lobby" : s.lobby_name.c_str());
    copy_text(e.game, sizeof e.game, s.game_name.empty() ? "PSX" : s.game_name.c_str());
    for (int i = 0; i < s.slot_count && i < 8; ++i)
        e.players += s.slot_names[i].empty() ? 0 : 1;
    // Never less than two places are shown: a slot_count of 0, 1 or 2 gives 2, while 5 stays 5.
    e.max_players = s.slot_count < 3 ? 2 : s.slot_count;
    e.has_password = !s.password.empty();
    e.latency_ms = -1;
    e.input_delay = g_lnch_lobby_input_delay;
    e.input_prediction = g_lnch_lobby_input_prediction;
    e.rollback = g_lnch_rollback ? 1 : 0;
    e.plan_session = s.plan_session ? s.plan_session : 1;
    e.last_seen = now_ms();
    insert_discovered(e);
}

bool ae_np_lan_list_visible()
{
    const bool remote = g_lnch_remote_lan;
    g_lnch_remote_lan = false;
    AeLanLobbyState s;
    const bool read = ae_np_read_lan_state(s);
    g_lnch_remote_lan = remote;
    return read && !s.started;
}

int ae_np_udp_port_available(int port) { return rnet_udp_port_available(port); }

// Fills two parallel arrays and returns how many entries are valid. Loopback, unset and repeated
// addresses are left out, and at most 32 interfaces are considered.
int ae_np_collect_local_addresses(char (*addresses)[64], char (*names)[64], int capacity)
{
    RNetIpv4Entry entries[32];
    const int n = rnet_ipv4_enumerate(entries, 32);
    int count = 0;
    for (int i = 0; i < n && i < 32 && count < capacity; ++i) {
        if (!entries[i].address[0] || std::strcmp(entries[i].address, "0.0.0.0") == 0 ||
            std::strcmp(entries[i].address, "127.0.0.1") == 0 || std::strcmp(entries[i].name, "lo") == 0)
            continue;
        bool seen = false;
        for (int k = 0; k < count && !seen; ++k)
            seen = std::strcmp(addresses[k], entries[i].address) == 0;
        if (seen)
            continue;
        copy_text(addresses[count], 64, entries[i].address);
        copy_text(names[count], 64, entries[i].name);
        ++count;
    }
    return count;
}

// --- Player actions. ---

bool ae_np_lan_host_create(const char* lobby_name, const char* game_name, const char* endpoint,
                           const char* password, const char* display_name, int slot_count)
{
    // Writes a fresh lobby with this player in seat 0. No socket is opened here; that is left to
    // the pump, which also announces the lobby on its next run.
    AeLanLobbyState s;
    // The seat count is brought into 2..8, the size of the per-seat tables: 1 becomes 2 and 12
    // becomes 8.
    s.slot_count = clamp(slot_count, 2, 8);
    s.lobby_name = lobby_name && lobby_name[0] ? lobby_name : "LAN Lobby";
    s.game_name = game_name && game_name[0] ? game_name : "PSX";
    s.host_endpoint = endpoint ? endpoint : "";
    s.slot_names[0] = display_name && display_name[0] ? display_name : "Host";
    s.slot_ids[0] = ae_np_lan_local_player_id();
    s.password = password ? password : "";
    AeLanFileLock lock;
    g_lnch_remote_lan = false;
    if (!ae_np_write_lan_state(s))
        return false;
    g_lnch_hosting_lan = true;
    g_lnch_lan_endpoint = s.host_endpoint;
    g_beacon_sent = false;
    // Nothing an earlier lobby's players offered or proved may carry over to the new occupants of
    // the same seats.
    for (int i = 0; i < 8; ++i) {
        g_lnch_lan_slot_bios[i] = AeLanSlotBios{};
        g_lnch_lan_slot_memcard[i] = AeLanSlotMemcard{};
        g_lnch_lan_seat_secret[i].clear();
        g_lnch_lan_seat_proven[i] = false;
    }
    g_lnch_lan_key_generation = 0;
    g_lnch_lan_session_key.clear();
    static bool registered = false;
    // atexit runs a function once per registration, so it is registered only for the first lobby
    // of the process.
    if (!registered) {
        registered = true;
        std::atexit(ae_np_lan_atexit_cleanup);
    }
    return true;
}

// Kicks must go first: closing the socket also clears the marks that say which guests are live.
// The file goes as well, so players on this machine no longer find the lobby.
void ae_np_lan_host_close()
{
    if (!g_lnch_hosting_lan)
        return;
    static const char kKick[] = "VEXA1 KICK\n";
    for (int i = 0; i < 8; ++i)
        if (g_lnch_lan_peer_ok[i])
            ae_np_lan_udp_sendto(g_lnch_lan_peer_addr[i], g_lnch_lan_peer_port[i], kKick, sizeof kKick - 1);
    std::remove(ae_np_lan_file().c_str());
    g_lnch_lan_endpoint.clear();
    ae_np_lan_udp_close();
    g_lnch_hosting_lan = false;
}

// Returns 0 when seated, -1 when the host cannot be reached or seating fails, -2 for a wrong
// password and -3 for another refusal. The network path blocks the caller, for up to roughly 750
// ms of probing and 1000 ms of waiting for the first update.
int ae_np_lan_join(const char* endpoint, const char* password)
{
    const std::string want = endpoint ? endpoint : "";
    const std::string pw = password ? password : "";
    // Same machine: the lobby file names this endpoint and another process hosts it.
    if (!g_lnch_hosting_lan) {
        AeLanFileLock lock;
        g_lnch_remote_lan = false;
        AeLanLobbyState s;
        if (ae_np_read_lan_state(s) && s.host_endpoint == want) {
            if (s.password != pw)
                return -2;
            const int seat = ae_np_lan_seat_guest(s, ae_np_lan_local_player_id(), local_display_name());
            if (seat < 0)
                return -3;
            s.started = false;
            ae_np_lan_sync_legacy_names(s);
            if (!ae_np_write_lan_state(s))
                return -1;
            g_lnch_joined_lan = true;
            g_lnch_lan_endpoint = want;
            g_lnch_lan_my_slot = seat;
            return 0;
        }
    }
    uint32_t addr = 0;
    uint16_t port = 0;
    if (!split_endpoint(want, &addr, &port))
        return -1;
    // Reachability first, from a socket of its own.
    const int probe = open_udp(false, 0, false);
    if (probe < 0)
        return -1;
    static const char kPing[] = "VEXA1 PING\n";
    send_raw(probe, addr, port, kPing, sizeof kPing - 1);
    bool pong = false;
    for (int waited = 0; waited < 750 && !pong; waited += 5) {
        pollfd p{probe, POLLIN, 0};
        if (poll(&p, 1, 5) > 0) {
            char buf[64];
            const ssize_t n = recv(probe, buf, sizeof buf, 0);
            pong = n >= 10 && std::memcmp(buf, "VEXA1 PONG", 10) == 0;
        }
    }
    close(probe);
    if (!pong)
        return -1;
    // Starting on a new socket keeps datagrams queued for an earlier lobby out of the replies read
    // below.
    ae_np_lan_udp_close();
    if (!ae_np_lan_udp_ensure(false, 0))
        return -1;
    g_lnch_lan_my_secret.clear();
    g_lnch_lan_key_generation = 0;
    g_lnch_lan_session_key.clear();
    char msg[448];
    int n = std::snprintf(msg, sizeof msg, "VEXA3 JOIN\n%s\n%s\n%s\n", ae_np_lan_local_player_id(),
                          local_display_name(), pw.c_str());
    n = n < int(sizeof msg) ? n : int(sizeof msg) - 1;
    ae_np_append_lan_bios_join(msg, &n);
    // Sent straight to the address: ae_np_lan_send_to_host would refuse, as the joined flags are
    // not set until a seat is known.
    ae_np_lan_udp_sendto(addr, port, msg, size_t(n));
    static char buf[kReceiveMax + 1];
    for (int waited = 0; waited < 1000; waited += 5) {
        pollfd p{g_lnch_lan_udp, POLLIN, 0};
        if (poll(&p, 1, 5) <= 0)
            continue;
        sockaddr_in from{};
        socklen_t from_len = sizeof from;
        const ssize_t got =
            recvfrom(g_lnch_lan_udp, buf, sizeof buf, MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &from_len);
        // Only whole datagrams from the very address and port that was asked can answer; others
        // are skipped, but still use up one of the 200 polls.
        if (got < 0 || size_t(got) > kReceiveMax || ntohl(from.sin_addr.s_addr) != addr || ntohs(from.sin_port) != port)
            continue;
        buf[got] = '\0';
        ae_np_lan_drop_controls(buf, size_t(got));
        if (std::strncmp(buf, "VEXA1 ERR\n", 10) == 0) {
            ae_np_lan_udp_close();
            return std::strncmp(buf + 10, "bad_password", 12) == 0 ? -2 : -3;
        }
        // The host sends several update formats; the first of these three that arrives settles the
        // seat. Other datagrams are passed over, and any still queued afterwards are read by the
        // pump.
        const int revision = std::strncmp(buf, "VEXA3 UPDATE\n", 13) == 0   ? 3
                             : std::strncmp(buf, "VEXA2 UPDATE\n", 13) == 0 ? 2
                             : std::strncmp(buf, "VEXA1 UPDATE\n", 13) == 0 ? 1
                                                                            : 0;
        if (!revision)
            continue;
        AeLanLobbyState s;
        s.lobby_name = "Direct";
        s.host_endpoint = want;
        // The password is kept in the state because the pump puts it into each repeated JOIN.
        s.password = pw;
        int seat = -1;
        if (revision == 3 && ae_np_lan_parse_vexa3_update(buf + 13, s) == 0) {
            seat = ae_np_lan_find_slot_by_id(s, ae_np_lan_local_player_id());
        } else if (revision == 2 && ae_np_lan_parse_vexa2_update(buf + 13, s) == 0) {
            // This format is matched by name, not id. The fallback accepts a seat whose name
            // begins with the local name, so "Ann" finds "Ann 2", and passes over the host's seat.
            seat = ae_np_lan_find_guest_slot_by_name(s, local_display_name());
            for (int i = 0; i < s.slot_count && seat < 0; ++i)
                if (i != s.host_slot && s.slot_names[i].rfind(local_display_name(), 0) == 0)
                    seat = i;
        } else if (revision == 1) {
            // guest_on_update1 works on the globals, so the joined state is set up first and read
            // back afterwards; if it has dropped the joined flag, no seat is taken.
            g_lnch_remote_lan_state = s;
            g_lnch_joined_lan = g_lnch_remote_lan = true;
            g_lnch_lan_endpoint = want;
            guest_on_update1(buf + 13);
            s = g_lnch_remote_lan_state;
            seat = g_lnch_joined_lan ? g_lnch_lan_my_slot : -1;
        }
        if (seat < 0) {
            leave_joined(false);
            return -1;
        }
        g_lnch_remote_lan_state = s;
        g_lnch_joined_lan = g_lnch_remote_lan = true;
        g_lnch_lan_endpoint = want;
        g_lnch_lan_my_slot = seat;
        // The JOIN already sent counts as the first pulse, so the next follows 400 ms from now.
        g_pulse_sent = true;
        g_lnch_lan_join_pulse_ms = now_ms();
        return 0;
    }
    ae_np_lan_udp_close();
    return -1;
}

void ae_np_lan_leave()
{
    if (!g_lnch_joined_lan)
        return;
    if (g_lnch_remote_lan) {
        char msg[160];
        const int n = std::snprintf(msg, sizeof msg, "VEXA3 LEAVE\n%s\n", ae_np_lan_local_player_id());
        ae_np_lan_send_to_host(msg, size_t(n) < sizeof msg ? size_t(n) : sizeof msg - 1);
        leave_joined(false);
        return;
    }
    AeLanFileLock lock;
    AeLanLobbyState s;
    if (ae_np_read_lan_state(s)) {
        // Looks by id, then by the remembered seat, then by name; the host's seat is never
        // cleared, even if a lookup ends on it.
        int seat = ae_np_lan_find_slot_by_id(s, ae_np_lan_local_player_id());
        if (seat < 0 && g_lnch_lan_my_slot >= 0 && g_lnch_lan_my_slot < s.slot_count && g_lnch_lan_my_slot != s.host_slot)
            seat = g_lnch_lan_my_slot;
        if (seat < 0)
            seat = ae_np_lan_find_guest_slot_by_name(s, local_display_name());
        if (seat >= 0 && seat != s.host_slot) {
            s.slot_names[seat].clear();
            s.slot_ids[seat].clear();
            s.started = false;
            ae_np_write_lan_state(s);
        }
    }
    g_lnch_joined_lan = false;
    g_lnch_lan_endpoint.clear();
    g_lnch_lan_my_slot = -1;
}

bool ae_np_lan_kick(int seat)
{
    if (!g_lnch_hosting_lan)
        return false;
    AeLanFileLock lock;
    AeLanLobbyState s;
    if (!ae_np_read_lan_state(s) || seat < 0 || seat >= s.slot_count || seat == s.host_slot ||
        s.slot_names[seat].empty())
        return false;
    // Noted before host_free_seat gives the seat up, so the KICK can still be addressed.
    const bool live = seat < 8 && g_lnch_lan_peer_ok[seat];
    const uint32_t addr = seat < 8 ? g_lnch_lan_peer_addr[seat] : 0;
    const uint16_t port = seat < 8 ? g_lnch_lan_peer_port[seat] : 0;
    const std::string name = host_free_seat(s, seat);
    ae_np_lan_sync_legacy_names(s);
    if (!ae_np_write_lan_state(s))
        return false;
    if (live) {
        static const char kKick[] = "VEXA1 KICK\n";
        ae_np_lan_udp_sendto(addr, port, kKick, sizeof kKick - 1);
    }
    ae_np_lan_send_update_to_peers(s);
    ae_np_lan_chat_announce(name.c_str(), "was kicked.");
    return true;
}

// The host shows the line itself and sends it to the live guests. A remote guest only asks the
// host and shows nothing here, so its own line depends on the host's relay.
void ae_np_lan_send_chat(const char* text)
{
    char clean[256];
    ae_np_lan_clean_chat(text, text ? std::strlen(text) : 0, clean, sizeof clean);
    if (!clean[0])
        return;
    if (g_lnch_hosting_lan) {
        AeLanLobbyState s;
        const std::string name = ae_np_read_lan_state(s) ? s.slot_names[s.host_slot] : local_display_name();
        ae_np_lan_chat_push(ae_np_lan_local_player_id(), name.c_str(), clean, 0);
        ae_np_lan_send_chat_to_peers(ae_np_lan_local_player_id(), name.c_str(), clean);
    } else if (g_lnch_remote_lan) {
        char msg[400];
        const int n = std::snprintf(msg, sizeof msg, "VEXA5 CHATREQ\n%s\n%s\n", ae_np_lan_local_player_id(), clean);
        ae_np_lan_send_to_host(msg, size_t(n) < sizeof msg ? size_t(n) : sizeof msg - 1);
    }
}

// A free seat is taken by moving there; an occupied one only leads to a question to its player,
// and swap.result 1 means that question is open.
void ae_np_lan_request_seat(int seat)
{
    AeLanLobbyState s;
    if (!ae_np_read_lan_state(s) || seat < 0 || seat >= s.slot_count)
        return;
    const bool occupied = !s.slot_names[seat].empty();
    if (occupied && g_lnch_lan_swap.result == 1)
        return;
    if (g_lnch_hosting_lan) {
        if (!occupied) {
            ae_np_lan_swap_seats(s.host_slot, seat);
        } else if (seat < 8 && g_lnch_lan_peer_ok[seat]) {
            char msg[224];
            const int n = std::snprintf(msg, sizeof msg, "VEXA5 SWAPASK\n%s\n%s\n%d\n", ae_np_lan_local_player_id(),
                                        s.slot_names[s.host_slot].c_str(), s.host_slot);
            ae_np_lan_udp_sendto(g_lnch_lan_peer_addr[seat], g_lnch_lan_peer_port[seat], msg,
                                 size_t(n) < sizeof msg ? size_t(n) : sizeof msg - 1);
            g_lnch_lan_swap.result = 1;
        }
        return;
    }
    if (!g_lnch_remote_lan)
        return;
    char msg[96];
    const int n = std::snprintf(msg, sizeof msg, "VEXA5 SEATMOVE\n%s\n%d\n", ae_np_lan_local_player_id(), seat);
    // The waiting mark is set only if the request was handed to the socket, since without a
    // request no answer would come to clear it.
    if (ae_np_lan_send_to_host(msg, size_t(n) < sizeof msg ? size_t(n) : sizeof msg - 1) && occupied)
        g_lnch_lan_swap.result = 1;
}

void ae_np_lan_answer_swap(int accept)
{
    if (!g_lnch_lan_swap.pending)
        return;
    // Cleared before answering, so a second call finds nothing pending and sends nothing.
    g_lnch_lan_swap.pending = 0;
    if (g_lnch_hosting_lan) {
        ae_np_lan_host_seat_answer(ae_np_lan_local_player_id(), g_lnch_lan_swap.from_id, accept ? 1 : 0);
        return;
    }
    char msg[160];
    const int n = std::snprintf(msg, sizeof msg, "VEXA5 SWAPANS\n%s\n%s\n%d\n", ae_np_lan_local_player_id(),
                                g_lnch_lan_swap.from_id, accept ? 1 : 0);
    ae_np_lan_send_to_host(msg, size_t(n) < sizeof msg ? size_t(n) : sizeof msg - 1);
}

// Order matters: the plan number and key are fixed, then written to the file, then published, and
// START goes out last. A failed write returns false with nothing sent.
bool ae_np_lan_host_start(const char* caps_text, const char* bios_token, uint32_t bios_crc)
{
    if (!g_lnch_hosting_lan)
        return false;
    AeLanFileLock lock;
    AeLanLobbyState s;
    if (!ae_np_read_lan_state(s))
        return false;
    s.started = true;
    // Each start gets a new number and 0 is skipped on overflow: 4 becomes 5, 4294967295 becomes
    // 1.
    s.plan_session = s.plan_session + 1 ? s.plan_session + 1 : 1;
    if (g_netplay_content_negotiation)
        s.match_caps_text = caps_text ? caps_text : "";
    // Sealed when every seated guest has shown its seat secret, so speaks this revision; a guest
    // of an older program, or one seated through the shared file, gets an unsealed match.
    bool sealed = true;
    for (int i = 0; i < s.slot_count && i < 8; ++i)
        if (i != s.host_slot && !s.slot_names[i].empty() && !g_lnch_lan_seat_proven[i])
            sealed = false;
    // Set to the new number even when the key is empty, which makes the update carry a KEY message
    // that says unsealed.
    g_lnch_lan_key_generation = s.plan_session;
    g_lnch_lan_session_key = sealed ? ae_np_lan_random_hex(32) : std::string();
    ae_np_lan_sync_legacy_names(s);
    if (!ae_np_write_lan_state(s))
        return false;
    ae_np_lan_send_update_to_peers(s);
    static char msg[8448];
    const char* token = bios_token && bios_token[0] ? bios_token : "openbios";
    int n;
    // The two forms share their fields up to the memory-card flag; the last one is the capability
    // text in VEXA6 and the BIOS checksum in VEXA1.
    if (g_netplay_content_negotiation) {
        n = std::snprintf(msg, sizeof msg, "VEXA6 START\n%u\n%d\n%d\n%d\n%s\n%d\n%s", s.plan_session,
                          clamp(g_lnch_lobby_input_delay, 2, 20), clamp(g_lnch_lobby_input_prediction, 2, 16),
                          g_lnch_rollback ? 1 : 0, token, g_lnch_guest_memcard ? 1 : 0, s.match_caps_text.c_str());
    } else {
        char crc[16] = "";
        netplay_bios_format_crc(bios_crc, crc, sizeof crc);
        n = std::snprintf(msg, sizeof msg, "VEXA1 START\n%u\n%d\n%d\n%d\n%s\n%d\n%s\n", s.plan_session,
                          clamp(g_lnch_lobby_input_delay, 2, 20), clamp(g_lnch_lobby_input_prediction, 2, 16),
                          g_lnch_rollback ? 1 : 0, token, g_lnch_guest_memcard ? 1 : 0, crc);
    }
    const size_t len = n < 0 ? 0 : size_t(n) < sizeof msg ? size_t(n) : sizeof msg - 1;
    for (int i = 0; i < 8; ++i)
        if (g_lnch_lan_peer_ok[i])
            ae_np_lan_udp_sendto(g_lnch_lan_peer_addr[i], g_lnch_lan_peer_port[i], msg, len);
    return true;
}

// Keeps the offer as strict 0 or 1 values, passes it to the online lobby, and tells the host at
// once if this player is a remote guest.
void ae_np_lan_set_memcard_offer(int has_card, int share)
{
    g_lnch_memcard_offer = AeLanSlotMemcard{1, has_card ? 1 : 0, share ? 1 : 0};
    PsxLobbyMemcardOffer online{1, g_lnch_memcard_offer.has_card, g_lnch_memcard_offer.share};
    psx_lobby_set_memcard_offer(&online);
    if (g_lnch_remote_lan)
        ae_np_lan_send_memcard_offer_to_host();
}
