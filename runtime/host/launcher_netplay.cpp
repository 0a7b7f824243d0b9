// The launcher's netplay adapter: the table's slots, the preferences behind the option slots, the
// per-frame pump, the lobby list, addresses, room entry and the launch record.
#include "host/launcher_netplay.h"

#include "config/user_settings.h"
#include "host/host_paths.h"
#include "host/host_state.h"
#include "host/lan_lobby.h"
#include "psx/lobby_automatch.h"
#include "psx/mod_runtime.h"
#include "psx/netplay_texts.h"
#include "psx/rnet_account.h"
#include "psx/rnet_host_ice.h"
#include "psx/rnet_host_relay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

int g_lnch_relay_host = 1;
int g_lnch_relay_via_ice = 1;
int g_lnch_force_input_relay = 0;
int g_lnch_force_turn = 0;
int g_lnch_list_scope = 0;
std::string g_lnch_lobby_url;
std::string g_lnch_netplay_game_name;
std::string g_session_disc_fp;
int g_lnch_game_players = 2;
RecompLauncherCNetplayLaunch g_lnch_pending_direct_launch{};

namespace {

void copy_text(char* dst, size_t size, const char* src)
{
    if (!dst || !size)
        return;
    const size_t n = src ? strnlen(src, size - 1) : 0;
    std::memcpy(dst, src ? src : "", n);
    dst[n] = '\0';
}

int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

uint64_t now_ms()
{
    using namespace std::chrono;
    return uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

const char* display_name()
{
    const char* n = psx_lobby_display_name();
    return n && n[0] ? n : "Player";
}

bool in_online_lobby() { return !ae_np_lan_active() && psx_lobby_in_lobby(); }

const PsxLobbyMatchCaps* valid_caps()
{
    const PsxLobbyMatchCaps* c = psx_lobby_match_caps();
    return c && c->valid ? c : nullptr;
}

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

void lan_close_socket()
{
    if (std::getenv("PSX_NET_LOBBY_TRACE"))
        std::fprintf(stderr, "LAN trace: close socket (host=%d guest=%d)\n", g_lnch_hosting_lan ? 1 : 0,
                     g_lnch_joined_lan ? 1 : 0);
    ae_np_lan_udp_close();
    for (bool& ok : g_lnch_lan_peer_ok)
        ok = false;
}

std::string endpoint_host(const std::string& endpoint)
{
    const size_t colon = endpoint.rfind(':');
    return colon == std::string::npos ? std::string() : endpoint.substr(0, colon);
}

// --- Account sync and offers the pump republishes. ---

std::string g_account_synced_url;
bool g_account_secret_given = false;

void account_sync()
{
    const std::string url = !g_lnch_lobby_url.empty() ? g_lnch_lobby_url : psx_lobby_default_url();
    if (url.empty() || url == g_account_synced_url.substr(0, 255) || url.substr(0, 255) == g_account_synced_url)
        return;
    if (!g_account_secret_given) {
        g_account_secret_given = true;
        const std::string secret = (exe_dir_from_argv(g_main_argv ? g_main_argv[0] : nullptr) / "netplay_secret").string();
        if (secret.size() < 512)
            rnet_account_set_secret_path(secret.c_str());
    }
    g_account_synced_url = url.substr(0, 255);
    rnet_account_init(g_account_synced_url.c_str());
}

bool g_published = false;
PsxLobbyBiosOffer g_published_bios{};
PsxLobbyMemcardOffer g_published_memcard{};
PsxLobbyModOffer g_published_mods{};
uint64_t g_last_ready_ms = 0;

void pump_offers()
{
    ae_np_refresh_bios_offer(nullptr);
    ae_np_refresh_mod_offer();
    PsxLobbyBiosOffer bios{};
    PsxLobbyMemcardOffer card{};
    static PsxLobbyModOffer mods;
    psx_lobby_bios_offer(&bios);
    psx_lobby_memcard_offer(&card);
    std::memset(&mods, 0, sizeof mods);
    psx_lobby_mod_offer(&mods);
    bool send = !bios.valid || !g_published || bios.prefer_openbios != g_published_bios.prefer_openbios ||
                bios.can_openbios != g_published_bios.can_openbios ||
                bios.can_scph1001 != g_published_bios.can_scph1001;
    if (card.valid && (!g_published || !g_published_memcard.valid || card.has_card != g_published_memcard.has_card ||
                       card.share != g_published_memcard.share))
        send = true;
    if (g_netplay_content_negotiation && (!g_published || std::memcmp(&mods, &g_published_mods, sizeof mods) != 0))
        send = true;
    const uint64_t now = now_ms();
    if (!psx_lobby_local_ready() && now - g_last_ready_ms >= 1000)
        send = true;
    if (!send)
        return;
    psx_lobby_set_ready(1);
    g_published = true;
    g_published_bios = bios;
    g_published_memcard = card;
    g_published_mods = mods;
    g_last_ready_ms = now;
}

// --- The LAN list. ---

void enter_own_lobby(const AeLanLobbyState& s)
{
    AeLanDiscoveredLobby e{};
    copy_text(e.endpoint, sizeof e.endpoint, s.host_endpoint.c_str());
    copy_text(e.name, sizeof e.name, s.lobby_name.empty() ? "LAN Lobby" : s.lobby_name.c_str());
    copy_text(e.game, sizeof e.game, s.game_name.empty() ? "PSX" : s.game_name.c_str());
    for (int i = 0; i < s.slot_count && i < 8; ++i)
        e.players += (!s.slot_names[i].empty() || !s.slot_ids[i].empty()) ? 1 : 0;
    e.max_players = s.slot_count < 3 ? 2 : s.slot_count;
    e.has_password = s.password.empty() ? 0 : 1;
    e.input_delay = g_lnch_lobby_input_delay;
    e.input_prediction = g_lnch_lobby_input_prediction;
    e.rollback = g_lnch_rollback;
    e.plan_session = s.plan_session ? s.plan_session : 1;
    e.last_seen = uint32_t(now_ms());
    int at = -1;
    for (int i = 0; i < g_lnch_lan_discovered_n && at < 0; ++i)
        if (std::strcmp(g_lnch_lan_discovered[i].endpoint, e.endpoint) == 0)
            at = i;
    if (at < 0 && g_lnch_lan_discovered_n < AE_LAN_MAX_DISCOVERED)
        at = g_lnch_lan_discovered_n++;
    if (at < 0) {
        at = 0;
        for (int i = 1; i < AE_LAN_MAX_DISCOVERED; ++i)
            if (g_lnch_lan_discovered[i].last_seen < g_lnch_lan_discovered[at].last_seen)
                at = i;
    }
    g_lnch_lan_discovered[at] = e;
}

int fresh_lan_count()
{
    const uint32_t now = uint32_t(now_ms());
    int kept = 0;
    for (int i = 0; i < g_lnch_lan_discovered_n; ++i)
        if (now - g_lnch_lan_discovered[i].last_seen <= 8000)
            g_lnch_lan_discovered[kept++] = g_lnch_lan_discovered[i];
    g_lnch_lan_discovered_n = kept;
    return kept;
}

void fill_lan_entry(RecompLauncherCNetplayLobby* out, const char* endpoint, const char* name, const char* game,
                    int players, int seats, int password, int rtt)
{
    std::memset(out, 0, sizeof *out);
    const std::string id = std::string("lan:") + endpoint;
    copy_text(out->id, sizeof out->id, id.c_str());
    const std::string label = std::string("LAN - ") + (name && name[0] ? name : "Lobby");
    copy_text(out->name, sizeof out->name, label.c_str());
    copy_text(out->game_name, sizeof out->game_name, game && game[0] ? game : "PSX");
    out->player_count = players;
    out->max_slots = seats;
    out->has_password = password;
    out->rtt_ms = rtt;
}

int occupied(const AeLanLobbyState& s)
{
    int n = 0;
    for (int i = 0; i < s.slot_count && i < 8; ++i)
        n += (!s.slot_names[i].empty() || !s.slot_ids[i].empty()) ? 1 : 0;
    return n;
}

// --- The public address. ---


// Connects fd to addr within limit_ms; the socket stays non-blocking.
bool connect_within(int fd, const sockaddr_in& addr, int limit_ms)
{
    const int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)
        return false;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0)
        return true;
    if (errno != EINPROGRESS)
        return false;
    pollfd p{fd, POLLOUT, 0};
    if (poll(&p, 1, limit_ms) <= 0)
        return false;
    int err = 0;
    socklen_t len = sizeof err;
    return getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
}

bool wait_io(int fd, short events, int limit_ms)
{
    pollfd p{fd, events, 0};
    return poll(&p, 1, limit_ms) > 0 && (p.revents & (events | POLLHUP | POLLERR));
}

// --- Relay status. ---

const char* ice_word(const RNetHostIcePeerStatus& p, char* buf, size_t size)
{
    if (p.state == 4) {
        if (p.pair_type[0])
            std::snprintf(buf, size, "connected (%s)", p.pair_type);
        else
            std::snprintf(buf, size, "connected");
    } else {
        std::snprintf(buf, size, "%s", p.state == 5 ? "failed" : "connecting");
    }
    return buf;
}

}  // namespace

#ifndef RNET_PUBLIC_IP_URL
#define RNET_PUBLIC_IP_URL "http://10.99.0.1:80/"
#endif

bool ae_np_lan_active() { return g_lnch_hosting_lan || g_lnch_joined_lan; }

int ae_np_endpoint_port(const char* endpoint)
{
    const char* colon = endpoint ? std::strrchr(endpoint, ':') : nullptr;
    if (!colon || !colon[1])
        return 7777;
    char* end = nullptr;
    const long v = std::strtol(colon + 1, &end, 10);
    return (*end || v < 1 || v > 65535) ? 7777 : int(v);
}

// --- URL, name, connection, pump. ---

const char* ae_np_default_url(void*)
{
    return !g_lnch_lobby_url.empty() ? g_lnch_lobby_url.c_str() : psx_lobby_default_url();
}

void ae_np_set_lobby_url(void*, const char* url)
{
    g_lnch_lobby_url = url && url[0] ? url : psx_lobby_default_url();
    const std::string saved = g_lnch_lobby_url;
    save_setting([&](VelmoraV4::UserSettings& s) {
        s.has_lobby_url = true;
        s.lobby_url = saved;
    });
    account_sync();
}

void ae_np_set_player_name(void*, const char* name)
{
    if (!name) {
        psx_lobby_set_display_name("Player");
        return;
    }
    psx_lobby_set_display_name(name[0] ? name : "Player");
    if (!name[0])
        return;
    const std::string saved = name;
    save_setting([&](VelmoraV4::UserSettings& s) {
        s.has_player_name = true;
        s.player_name = saved;
    });
}

namespace {
void set_identity()
{
    psx_lobby_set_game_identity(g_lnch_netplay_game_name.c_str(), psx_lobby_game_version());
    psx_lobby_set_disc_fp(g_session_disc_fp.c_str());
    psx_lobby_set_max_slots(g_lnch_game_players);
    ae_np_refresh_mod_offer();
}
}  // namespace

int ae_np_connect(void*)
{
    set_identity();
    const int rc = psx_lobby_connect(ae_np_default_url(nullptr));
    set_identity();
    return rc;
}

void ae_np_pump(void*)
{
    account_sync();
    rnet_account_pump();
    if (rnet_account_state() == 2) {
        const char* handle = rnet_account_handle();
        if (handle && handle[0] && std::strcmp(handle, psx_lobby_display_name()) != 0)
            psx_lobby_set_display_name(handle);
    }
    psx_lobby_pump();
    ae_np_lan_browse_pump();
    ae_np_lan_udp_pump();
    if (in_online_lobby())
        pump_offers();
}

// --- List. ---

void ae_np_request_list(void*)
{
    if (g_lnch_hosting_lan) {
        ae_np_lan_browse_start(200);
        AeLanLobbyState s;
        if (ae_np_read_lan_state(s) && !s.started)
            enter_own_lobby(s);
    } else if (!ae_np_lan_active()) {
        ae_np_lan_file_promote_without_rtt();
        ae_np_lan_browse_start(300);
        ae_np_lan_browse_pump();
    }
    if (g_lnch_list_scope != 1)
        psx_lobby_request_list();
}

int ae_np_list_count(void*)
{
    const int server = g_lnch_list_scope != 1 ? psx_lobby_list_count() : 0;
    if (g_lnch_list_scope == 2)
        return server;
    const int lan = fresh_lan_count();
    if (lan)
        return server + lan;
    return server + (ae_np_lan_list_visible() ? 1 : 0);
}

int ae_np_list_get(void*, int index, RecompLauncherCNetplayLobby* out)
{
    if (!out || index < 0)
        return 0;
    const int server = g_lnch_list_scope != 1 ? psx_lobby_list_count() : 0;
    if (index < server) {
        PsxLobbyListEntry e{};
        if (!psx_lobby_list_get(index, &e))
            return 0;
        std::memset(out, 0, sizeof *out);
        copy_text(out->id, sizeof out->id, e.lobby_id);
        copy_text(out->name, sizeof out->name, e.name);
        copy_text(out->game_name, sizeof out->game_name, e.game_name);
        copy_text(out->game_version, sizeof out->game_version, e.game_version);
        out->player_count = e.player_count;
        out->max_slots = e.max_slots;
        out->has_password = e.has_password;
        out->rtt_ms = e.latency_ms;
        copy_text(out->host_country, sizeof out->host_country, e.host_country);
        out->allow_spectators = e.allow_spectators;
        out->max_spectators = e.max_spectators;
        out->spectator_count = e.spectator_count;
        return 1;
    }
    if (g_lnch_list_scope == 2)
        return 0;
    const int k = index - server;
    const int lan = fresh_lan_count();
    if (lan) {
        if (k >= lan)
            return 0;
        const AeLanDiscoveredLobby& e = g_lnch_lan_discovered[k];
        fill_lan_entry(out, e.endpoint, e.name, e.game, e.players, e.max_players, e.has_password, e.latency_ms);
        return 1;
    }
    AeLanLobbyState s;
    if (k != 0 || !ae_np_lan_list_visible() || !ae_np_read_lan_state(s))
        return 0;
    fill_lan_entry(out, s.host_endpoint.c_str(), s.lobby_name.c_str(), s.game_name.c_str(), occupied(s), 2,
                   s.password.empty() ? 0 : 1, g_lnch_hosting_lan ? 0 : -1);
    return 1;
}

int ae_np_list_scope_set(void*, int scope)
{
    g_lnch_list_scope = scope;
    return 0;
}

// --- Addresses. ---

int ae_np_local_ip(void*, char* out, size_t size)
{
    char addresses[16][64];
    char names[16][64];
    const int n = ae_np_collect_local_addresses(addresses, names, 16);
    copy_text(out, size, n > 0 ? addresses[0] : "Unavailable");
    return n > 0 ? 1 : 0;
}

int ae_np_local_address_get(void*, int index, RecompLauncherCNetplayLocalAddress* out)
{
    char addresses[16][64];
    char names[16][64];
    const int n = ae_np_collect_local_addresses(addresses, names, 16);
    if (!out || index < 0 || index >= n)
        return 0;
    copy_text(out->address, sizeof out->address, addresses[index]);
    copy_text(out->adapter, sizeof out->adapter, names[index]);
    return 1;
}

std::string ae_np_public_ip_service()
{
    static const std::string configured = [] {
        const char* env = std::getenv("PSX_NET_PUBLIC_IP_URL");
        return std::string(env && env[0] ? env : RNET_PUBLIC_IP_URL);
    }();
    std::string url = configured;
    if (url.rfind("http://", 0) == 0)
        url.erase(0, 7);
    const size_t slash = url.find('/');
    if (slash != std::string::npos)
        url.erase(slash);
    if (url.find(':') == std::string::npos)
        url += ":80";
    return url;
}

bool ae_np_parse_public_ip_reply(const char* reply, char* out, size_t size)
{
    if (!reply || !out || !size)
        return false;
    const char* body = std::strstr(reply, "\r\n\r\n");
    body = body ? body + 4 : reply;
    while (*body && !((*body >= '0' && *body <= '9') || *body == '.'))
        ++body;
    size_t n = 0;
    while ((body[n] >= '0' && body[n] <= '9') || body[n] == '.')
        ++n;
    if (!n)
        return false;
    if (n > 63)
        n = 63;
    char run[64];
    std::memcpy(run, body, n);
    run[n] = '\0';
    copy_text(out, size, run);
    return true;
}

int ae_np_external_ip(void*, char* out, size_t size)
{
    if (!out || !size)
        return 0;
    const std::string service = ae_np_public_ip_service();
    const std::string host = endpoint_host(service);
    const std::string port = service.substr(host.size() + 1);
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (host.empty() || getaddrinfo(host.c_str(), port.c_str(), &hints, &res) != 0 || !res)
        return 0;
    sockaddr_in addr{};
    std::memcpy(&addr, res->ai_addr, sizeof addr);
    freeaddrinfo(res);
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    bool ok = connect_within(fd, addr, 3000);
    char request[512];
    const int len = std::snprintf(request, sizeof request,
                                  "GET / HTTP/1.1\r\nHost: %s\r\nUser-Agent: velmora-netplay/1.0\r\n"
                                  "Connection: close\r\n\r\n",
                                  host.c_str());
    if (ok)
        ok = len > 0 && size_t(len) < sizeof request && wait_io(fd, POLLOUT, 3000) &&
             send(fd, request, size_t(len), MSG_NOSIGNAL) == len;
    char reply[1024];
    ssize_t got = 0;
    if (ok && wait_io(fd, POLLIN, 3000))
        got = recv(fd, reply, sizeof reply - 1, 0);
    close(fd);
    if (got <= 0)
        return 0;
    reply[got] = '\0';
    char found[64];
    if (!ae_np_parse_public_ip_reply(reply, found, sizeof found))
        return 0;
    copy_text(out, size, found);
    return 1;
}

// --- Room entry. ---

int ae_np_create(void*, const char* name, char* endpoint, const char* password, const RecompLauncherCSettings* settings,
                 int lan, int)
{
    PsxLobbyMatchCaps caps = ae_netplay_caps_from_settings(settings);
    std::string ep = endpoint && endpoint[0] ? endpoint : "0.0.0.0:7777";
    int port = ae_np_endpoint_port(ep.c_str());
    if (lan) {
        if (!g_lnch_mod_plan_error.empty())
            return -1;
        if (psx_lobby_in_lobby())
            psx_lobby_leave();
        lan_close_socket();
        g_lnch_remote_lan = false;
        g_lnch_remote_lan_state = AeLanLobbyState{};
        g_lnch_lan_my_slot = 0;
        if (!ae_np_udp_port_available(port) ||
            !ae_np_lan_host_create(name, g_lnch_netplay_game_name.c_str(), ep.c_str(), password,
                                   psx_lobby_display_name(), 2) ||
            !ae_np_lan_udp_ensure(true, port)) {
            if (std::getenv("PSX_NET_LOBBY_TRACE"))
                std::fprintf(stderr, "LAN trace: create refused: port %d unusable\n", port);
            if (g_lnch_hosting_lan)
                ae_np_lan_host_close();
            lan_close_socket();
            return -4;
        }
        g_lnch_joined_lan = false;
        ae_np_set_session_bios_token(nullptr, 0);
        ae_np_lan_sync_local_slot_bios();
        ae_np_push_match_caps(settings);
        copy_text(endpoint, endpoint ? 96 : 0, ep.c_str());
        return 0;
    }
    int free_port = -1;
    for (int p = port, tries = 0; tries < 32 && p <= 65535 && free_port < 0; ++p, ++tries)
        if (ae_np_udp_port_available(p))
            free_port = p;
    if (free_port < 0)
        return -4;
    if (free_port != port) {
        const size_t colon = ep.rfind(':');
        std::string host = colon == std::string::npos ? std::string() : ep.substr(0, colon);
        if (ep.empty() || ep[0] == ':')
            host = "0.0.0.0";
        else if (host.empty() || host.size() > 63)
            return -4;
        ep = host + ":" + std::to_string(free_port);
        if (ep.size() > 95)
            return -4;
    }
    copy_text(endpoint, endpoint ? 96 : 0, ep.c_str());
    if (!g_lnch_mod_plan_error.empty()) {
        std::fprintf(stderr, "velmora: cannot create modded lobby: %s\n", g_lnch_mod_plan_error.c_str());
        return -1;
    }
    if (g_lnch_hosting_lan)
        ae_np_lan_host_close();
    lan_close_socket();
    g_lnch_hosting_lan = g_lnch_joined_lan = g_lnch_remote_lan = false;
    g_lnch_remote_lan_state = AeLanLobbyState{};
    g_lnch_lan_endpoint.clear();
    psx_lobby_set_max_slots(2);
    ae_np_refresh_mod_offer();
    psx_lobby_set_disc_fp(g_session_disc_fp.c_str());
    return psx_lobby_create(name && name[0] ? name : "Netplay Lobby", g_lnch_netplay_game_name.c_str(),
                            psx_lobby_game_version(), password ? password : "", ep.c_str(), &caps);
}

int ae_np_join(void*, const char* lobby_id, const char* password, char* endpoint)
{
    std::string bind = "0.0.0.0:7778";
    if (endpoint) {
        const char* colon = std::strrchr(endpoint, ':');
        const long port = colon ? std::strtol(colon + 1, nullptr, 10) : 0;
        if (!endpoint[0] || !colon || port <= 0 || port > 65535)
            copy_text(endpoint, 64, "0.0.0.0:7778");
        bind = endpoint;
    }
    ae_np_refresh_mod_offer();
    if (lobby_id && std::strncmp(lobby_id, "lan:", 4) == 0) {
        const std::string target = lobby_id + 4;
        if (target.empty())
            return -1;
        if (psx_lobby_in_lobby())
            psx_lobby_leave();
        for (int i = 0; i < g_lnch_lan_discovered_n; ++i)
            if (target == g_lnch_lan_discovered[i].endpoint) {
                g_lnch_lobby_input_delay = g_lnch_lan_discovered[i].input_delay;
                g_lnch_lobby_input_prediction = g_lnch_lan_discovered[i].input_prediction;
                g_lnch_rollback = g_lnch_lan_discovered[i].rollback;
            }
        const std::string host = endpoint_host(target);
        if (host.empty() || host.size() > 63)
            return -3;
        const int rc = ae_np_lan_join(target.c_str(), password);
        // The engine answers -1 for an unreachable host and -3 for a full lobby.
        if (rc == 0)
            return 0;
        return rc == -2 ? -2 : rc == -3 ? -1 : -3;
    }
    lan_close_socket();
    g_lnch_hosting_lan = g_lnch_joined_lan = g_lnch_remote_lan = false;
    g_lnch_remote_lan_state = AeLanLobbyState{};
    psx_lobby_set_disc_fp(g_session_disc_fp.c_str());
    return psx_lobby_join(lobby_id, password, bind.c_str());
}

int ae_np_leave(void*)
{
    if (g_netplay_content_negotiation && ae_np_lan_active())
        psx_lobby_set_local_match_caps(nullptr);
    if (g_lnch_hosting_lan)
        ae_np_lan_host_close();
    else if (g_lnch_joined_lan)
        ae_np_lan_leave();
    lan_close_socket();
    g_lnch_joined_lan = g_lnch_remote_lan = false;
    g_lnch_remote_lan_state = AeLanLobbyState{};
    g_lnch_lan_endpoint.clear();
    g_lnch_lan_my_slot = -1;
    g_lnch_pending_direct_launch = RecompLauncherCNetplayLaunch{};
    return psx_lobby_leave();
}

// --- Room state. ---

int ae_np_in_lobby(void*)
{
    if (g_lnch_joined_lan && !g_lnch_remote_lan) {
        AeLanLobbyState s;
        int seat = -1;
        if (ae_np_read_lan_state(s)) {
            seat = ae_np_lan_find_slot_by_id(s, ae_np_lan_local_player_id());
            if (seat < 0 && g_lnch_lan_my_slot >= 0 && g_lnch_lan_my_slot < s.slot_count &&
                g_lnch_lan_my_slot != s.host_slot && !s.slot_names[g_lnch_lan_my_slot].empty())
                seat = g_lnch_lan_my_slot;
            if (seat < 0)
                seat = ae_np_lan_find_guest_slot_by_name(s, display_name());
        }
        if (seat < 0) {
            g_lnch_joined_lan = false;
            g_lnch_lan_endpoint.clear();
            g_lnch_lan_my_slot = -1;
        } else {
            g_lnch_lan_my_slot = seat;
        }
    }
    if (g_lnch_hosting_lan) {
        AeLanLobbyState s;
        return ae_np_read_lan_state(s) ? 1 : 0;
    }
    if (g_lnch_joined_lan)
        return 1;
    return psx_lobby_in_lobby();
}

int ae_np_is_host(void*)
{
    if (g_lnch_hosting_lan)
        return 1;
    if (g_lnch_joined_lan)
        return 0;
    return psx_lobby_is_host();
}

int ae_np_member_count(void*)
{
    if (in_online_lobby()) {
        const int n = psx_lobby_member_count();
        return n < 1 ? 1 : n;
    }
    if (ae_np_lan_active()) {
        AeLanLobbyState s;
        if (!ae_np_read_lan_state(s))
            return 1;
        const int n = occupied(s);
        return n < 1 ? 1 : n;
    }
    return psx_lobby_member_count();
}

int ae_np_member_get(void*, int index, RecompLauncherCNetplayMember* out)
{
    if (!out || index < 0)
        return 0;
    if (ae_np_lan_active()) {
        AeLanLobbyState s;
        if (!ae_np_read_lan_state(s))
            return 0;
        for (int i = 0, n = 0; i < s.slot_count && i < 8; ++i) {
            if (s.slot_names[i].empty() && s.slot_ids[i].empty())
                continue;
            if (n++ != index)
                continue;
            const int mine = g_lnch_hosting_lan ? s.host_slot : g_lnch_lan_my_slot;
            if (i == mine) {
                ae_np_lan_sync_local_slot_bios();
                ae_np_lan_sync_local_slot_memcard();
            }
            out->seat = i;
            copy_text(out->name, sizeof out->name, s.slot_names[i].c_str());
            out->account[0] = '\0';
            out->ready = 1;
            out->is_host = i == s.host_slot;
            out->latency_ms = -1;
            out->is_self = i == mine;
            out->bios_offer_valid = g_lnch_lan_slot_bios[i].valid;
            out->can_openbios = g_lnch_lan_slot_bios[i].can_openbios;
            out->can_scph1001 = g_lnch_lan_slot_bios[i].can_scph1001;
            out->spectator = 0;
            out->memcard_offer_valid = g_lnch_lan_slot_memcard[i].valid;
            out->has_card = g_lnch_lan_slot_memcard[i].has_card;
            out->share_card = g_lnch_lan_slot_memcard[i].share;
            out->country[0] = '\0';
            return 1;
        }
        return 0;
    }
    static PsxLobbyMember m;
    if (!psx_lobby_member_get(index, &m))
        return 0;
    const char* host_id = psx_lobby_host_player_id();
    const char* self_id = psx_lobby_player_id();
    out->seat = m.slot;
    copy_text(out->name, sizeof out->name, m.display_name);
    copy_text(out->account, sizeof out->account, m.account);
    out->ready = m.ready;
    out->is_host = (m.player_id[0] && host_id && host_id[0]) ? std::strcmp(m.player_id, host_id) == 0 : m.slot == 0;
    out->is_self = m.player_id[0] && self_id && self_id[0] && std::strcmp(m.player_id, self_id) == 0;
    out->latency_ms = psx_lobby_member_latency_ms(m.slot);
    out->bios_offer_valid = m.bios_offer_valid;
    out->can_openbios = m.can_openbios;
    out->can_scph1001 = m.can_scph1001;
    out->spectator = m.spectator;
    out->memcard_offer_valid = m.memcard_offer_valid;
    out->has_card = m.has_card;
    out->share_card = m.share;
    copy_text(out->country, sizeof out->country, m.country);
    return 1;
}

int ae_np_move_member(void*, int from, int to)
{
    if (from < 0 || to < 0 || from == to)
        return -1;
    if (g_lnch_hosting_lan) {
        AeLanLobbyState s;
        if (!ae_np_read_lan_state(s) || from >= s.slot_count || to >= s.slot_count)
            return -1;
        return ae_np_lan_swap_seats(from, to) ? 0 : -1;
    }
    if (g_lnch_joined_lan)
        return -1;
    return psx_lobby_move_member(from, to);
}

int ae_np_kick_member(void*, int seat)
{
    if (g_lnch_hosting_lan)
        return ae_np_lan_kick(seat) ? 0 : -1;
    if (g_lnch_joined_lan || !psx_lobby_is_host())
        return -1;
    return psx_lobby_kick(seat);
}

const char* ae_np_last_error(void*)
{
    const PsxLobbyJoinInfo* j = psx_lobby_join_info();
    return j && j->last_error[0] ? j->last_error : nullptr;
}

void ae_np_clear_last_error(void*) { psx_lobby_set_last_error(""); }

int ae_np_lobby_max_slots(void*)
{
    if (ae_np_lan_active()) {
        AeLanLobbyState s;
        return ae_np_read_lan_state(s) && s.slot_count > 1 ? s.slot_count : 2;
    }
    if (!psx_lobby_in_lobby())
        return 0;
    const PsxLobbyJoinInfo* j = psx_lobby_join_info();
    return j && j->max_slots > 1 ? j->max_slots : 2;
}

int ae_np_set_ready(void*, int ready)
{
    if (ready) {
        ae_np_refresh_bios_offer(nullptr);
        ae_np_refresh_mod_offer();
    }
    return psx_lobby_set_ready(ready);
}

// --- Options. ---

int ae_np_input_delay_get(void*)
{
    const PsxLobbyMatchCaps* c = ae_np_lan_active() ? nullptr : valid_caps();
    return clamp(c ? c->input_delay : g_lnch_lobby_input_delay, 2, 20);
}

int ae_np_input_delay_set(void*, int frames)
{
    g_lnch_lobby_input_delay = clamp(frames, 2, 20);
    ae_np_push_match_caps(nullptr);
    return 0;
}

int ae_np_force_input_relay_get(void*)
{
    const PsxLobbyMatchCaps* c = ae_np_lan_active() ? nullptr : valid_caps();
    return c ? (c->force_input_relay ? 1 : 0) : g_lnch_force_input_relay;
}

int ae_np_force_input_relay_set(void*, int on)
{
    g_lnch_force_input_relay = on ? 1 : 0;
    ae_np_push_match_caps(nullptr);
    return 0;
}

int ae_np_force_turn_get(void*)
{
    const PsxLobbyMatchCaps* c = ae_np_lan_active() ? nullptr : valid_caps();
    return c ? (c->force_turn ? 1 : 0) : g_lnch_force_turn;
}

int ae_np_force_turn_set(void*, int on)
{
    if (ae_np_lan_active())
        return 0;
    g_lnch_force_turn = on ? 1 : 0;
    ae_np_push_match_caps(nullptr);
    return 0;
}

int ae_np_rollback_get(void*)
{
    if (!psx_mod_netplay_rollback_supported())
        return 0;
    const PsxLobbyMatchCaps* c = ae_np_lan_active() ? nullptr : valid_caps();
    return c ? (c->rollback ? 1 : 0) : (g_lnch_rollback ? 1 : 0);
}

int ae_np_rollback_set(void*, int on)
{
    g_lnch_rollback = on && psx_mod_netplay_rollback_supported() ? 1 : 0;
    ae_np_push_match_caps(nullptr);
    return 0;
}

int ae_np_input_prediction_get(void*)
{
    const PsxLobbyMatchCaps* c = ae_np_lan_active() ? nullptr : valid_caps();
    return clamp(c ? c->input_prediction : g_lnch_lobby_input_prediction, 2, 16);
}

int ae_np_input_prediction_set(void*, int frames)
{
    g_lnch_lobby_input_prediction = clamp(frames, 2, 16);
    ae_np_push_match_caps(nullptr);
    return 0;
}

int ae_np_multitap_analog_get(void*)
{
    if (g_force_digital_pads)
        return 0;
    const PsxLobbyMatchCaps* c = ae_np_lan_active() ? nullptr : valid_caps();
    return c ? (c->multitap_analog ? 1 : 0) : g_lnch_multitap_analog;
}

int ae_np_multitap_analog_set(void*, int on)
{
    g_lnch_multitap_analog = on && !g_force_digital_pads ? 1 : 0;
    ae_np_push_match_caps(nullptr);
    return 0;
}

int ae_np_relay_host_get(void*)
{
    if (ae_np_lan_active())
        return 0;
    const PsxLobbyMatchCaps* c = psx_lobby_in_lobby() ? valid_caps() : nullptr;
    return c ? (c->relay_host ? 1 : 0) : g_lnch_relay_host;
}

int ae_np_relay_host_set(void*, int on)
{
    g_lnch_relay_host = on ? 1 : 0;
    psx_lobby_set_relay_host_pref(g_lnch_relay_host);
    if (!ae_np_lan_active())
        ae_np_push_match_caps(nullptr);
    return 0;
}

int ae_np_relay_via_ice_get(void*)
{
    if (ae_np_lan_active() || !psx_lobby_ice_available())
        return 0;
    const PsxLobbyMatchCaps* c = psx_lobby_in_lobby() ? valid_caps() : nullptr;
    return c ? (c->relay_host && c->relay_via_ice ? 1 : 0) : g_lnch_relay_via_ice;
}

int ae_np_relay_via_ice_set(void*, int on)
{
    g_lnch_relay_via_ice = on ? 1 : 0;
    psx_lobby_set_relay_via_ice_pref(g_lnch_relay_via_ice);
    if (!ae_np_lan_active())
        ae_np_push_match_caps(nullptr);
    return 0;
}

// --- Memory cards. ---

int ae_np_memcard_offer_set(void*, int has_card, int share)
{
    const AeLanSlotMemcard before = g_lnch_memcard_offer;
    const int keep_share = share < 0 ? before.share : (share ? 1 : 0);
    const AeLanSlotMemcard offer{1, has_card ? 1 : 0, keep_share};
    g_lnch_memcard_offer = offer;
    const PsxLobbyMemcardOffer online{1, offer.has_card, offer.share};
    psx_lobby_set_memcard_offer(&online);
    if (before.valid && before.has_card == offer.has_card && before.share == offer.share)
        return 0;
    if (g_lnch_hosting_lan) {
        AeLanLobbyState s;
        if (ae_np_read_lan_state(s)) {
            if (s.host_slot >= 0 && s.host_slot < 8)
                g_lnch_lan_slot_memcard[s.host_slot] = offer;
            ae_np_lan_send_update_to_peers(s);
        }
    } else if (g_lnch_joined_lan) {
        if (g_lnch_lan_my_slot >= 0 && g_lnch_lan_my_slot < 8)
            g_lnch_lan_slot_memcard[g_lnch_lan_my_slot] = offer;
        ae_np_lan_send_memcard_offer_to_host();
    } else if (psx_lobby_in_lobby()) {
        psx_lobby_set_ready(1);
    }
    return 0;
}

int ae_np_guest_memcard_get(void*)
{
    if (g_lnch_joined_lan)
        return g_lnch_lan_guest_memcard_allow;
    if (g_lnch_hosting_lan)
        return g_lnch_guest_memcard;
    const PsxLobbyMatchCaps* c = valid_caps();
    return c ? (c->guest_memcard ? 1 : 0) : g_lnch_guest_memcard;
}

int ae_np_guest_memcard_set(void*, int on)
{
    if (g_lnch_joined_lan)
        return -1;
    if (g_lnch_hosting_lan) {
        g_lnch_guest_memcard = on ? 1 : 0;
        AeLanLobbyState s;
        if (ae_np_read_lan_state(s))
            ae_np_lan_send_update_to_peers(s);
        return 0;
    }
    if (psx_lobby_in_lobby() && !psx_lobby_is_host())
        return -1;
    g_lnch_guest_memcard = on ? 1 : 0;
    ae_np_push_match_caps(nullptr);
    return 0;
}

// --- Seats and swaps. ---

namespace {

int seat_move_self(void*, int seat)
{
    if (!ae_np_lan_active())
        return psx_lobby_seat_move_self(seat);
    AeLanLobbyState s;
    if (!ae_np_read_lan_state(s) || seat < 0 || seat >= s.slot_count)
        return -1;
    if (g_lnch_hosting_lan) {
        if (seat == s.host_slot || !s.slot_names[seat].empty())
            return -1;
        return ae_np_lan_swap_seats(s.host_slot, seat) ? 0 : -1;
    }
    char msg[96];
    const int n = std::snprintf(msg, sizeof msg, "VEXA5 SEATMOVE\n%s\n%d\n", ae_np_lan_local_player_id(), seat);
    return ae_np_lan_send_to_host(msg, size_t(n) < sizeof msg ? size_t(n) : sizeof msg - 1) ? 0 : -1;
}

int seat_swap_request(void*, int seat)
{
    if (!ae_np_lan_active())
        return psx_lobby_seat_swap_request(seat);
    if (g_lnch_lan_swap.result == 1)
        return -1;
    AeLanLobbyState s;
    if (!ae_np_read_lan_state(s) || seat < 0 || seat >= s.slot_count)
        return -1;
    if (g_lnch_hosting_lan &&
        (seat >= 8 || seat == s.host_slot || s.slot_names[seat].empty() || !g_lnch_lan_peer_ok[seat]))
        return -1;
    ae_np_lan_request_seat(seat);
    return g_lnch_lan_swap.result == 1 || !g_lnch_hosting_lan ? 0 : -1;
}

int seat_swap_incoming(void*, char* asker, size_t size, int* asker_seat)
{
    if (!ae_np_lan_active())
        return psx_lobby_seat_swap_incoming(asker, size, asker_seat);
    if (!g_lnch_lan_swap.pending)
        return 0;
    copy_text(asker, size, g_lnch_lan_swap.from_name);
    if (asker_seat)
        *asker_seat = g_lnch_lan_swap.from_seat;
    return 1;
}

int seat_swap_respond(void*, int accept)
{
    if (!ae_np_lan_active())
        return psx_lobby_seat_swap_respond(accept);
    if (!g_lnch_lan_swap.pending)
        return -1;
    ae_np_lan_answer_swap(accept);
    return 0;
}

int seat_swap_outgoing(void*)
{
    if (!ae_np_lan_active())
        return psx_lobby_seat_swap_outgoing();
    return g_lnch_lan_swap.result;
}

void seat_swap_clear(void*)
{
    if (!ae_np_lan_active()) {
        psx_lobby_seat_swap_clear();
        return;
    }
    if (g_lnch_lan_swap.result != 1)
        g_lnch_lan_swap.result = 0;
}

}  // namespace

// --- Chat. ---

namespace {

bool g_chat_seated = false;

void chat_seated_check()
{
    const bool seated = ae_np_lan_active() || psx_lobby_in_lobby();
    if (seated == g_chat_seated)
        return;
    g_chat_seated = seated;
    g_lnch_lan_chat_count = 0;
    g_lnch_lan_chat_head = 0;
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

}  // namespace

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
        const AeLanChatEntry& e = g_lnch_lan_chat[(g_lnch_lan_chat_head + index) % AE_LAN_CHAT_LINES];
        std::memset(out, 0, sizeof *out);
        copy_text(out->sender, sizeof out->sender, e.name);
        copy_text(out->sender_id, sizeof out->sender_id, e.player_id);
        copy_text(out->text, sizeof out->text, e.text);
        out->system = e.system;
        out->mine = std::strcmp(e.player_id, ae_np_lan_local_player_id()) == 0;
        out->seq = int(uint32_t(index) + g_lnch_lan_chat_seq_base);
        return 1;
    }
    PsxLobbyChatLine l{};
    if (!psx_lobby_chat_get(index, &l))
        return 0;
    copy_online_line(l, out);
    return 1;
}

// --- Online players, automatch, accounts and the rest of the forwarding slots. ---

namespace {

int online_count(void*) { return psx_lobby_connected() ? psx_lobby_online_count() : 0; }

int online_get(void*, int index, RecompLauncherCNetplayOnlinePlayer* out)
{
    PsxLobbyOnlinePlayer p{};
    if (!out || !psx_lobby_online_get(index, &p))
        return 0;
    std::memset(out, 0, sizeof *out);
    copy_text(out->name, sizeof out->name, p.display_name);
    copy_text(out->account, sizeof out->account, p.account);
    copy_text(out->country, sizeof out->country, p.country);
    copy_text(out->lobby_name, sizeof out->lobby_name, p.lobby_name);
    out->in_lobby = p.lobby_id[0] ? 1 : 0;
    out->hosting = p.hosting;
    const char* self = psx_lobby_player_id();
    out->is_self = p.tag[0] && self && std::strncmp(self, p.tag, std::strlen(p.tag)) == 0;
    return 1;
}

int automatch_available(void*)
{
    if (ae_np_lan_active() || !psx_lobby_connected())
        return 0;
    if (psx_lobby_automatch_ruleset_count() <= 0)
        psx_lobby_automatch_request_rulesets();
    return psx_lobby_automatch_available();
}

int automatch_ruleset_get(void*, int index, RecompLauncherCNetplayRuleset* out)
{
    PsxLobbyRuleset r{};
    if (!out || !psx_lobby_automatch_ruleset_get(index, &r))
        return 0;
    std::memset(out, 0, sizeof *out);
    copy_text(out->id, sizeof out->id, r.id);
    copy_text(out->label, sizeof out->label, r.label);
    copy_text(out->caps_summary, sizeof out->caps_summary, r.caps_summary);
    out->players = r.max_slots > 0 ? r.max_slots : 2;
    return 1;
}

int automatch_queue(void*, const char* id)
{
    if (ae_np_lan_active() || !psx_lobby_connected())
        return -1;
    return psx_lobby_automatch_queue(id, 0, "") == 0 ? 0 : -1;
}

int automatch_found_get(void*, RecompLauncherCNetplayFound* out)
{
    PsxLobbyFoundMatch f{};
    if (!out || !psx_lobby_automatch_found_get(&f))
        return 0;
    std::memset(out, 0, sizeof *out);
    copy_text(out->opponent, sizeof out->opponent, f.handle);
    copy_text(out->opponent_handle, sizeof out->opponent_handle, f.handle);
    copy_text(out->opponent_country, sizeof out->opponent_country, f.country);
    copy_text(out->queue_label, sizeof out->queue_label, f.ruleset_label);
    out->est_rtt_ms = f.est_rtt_ms;
    out->accept_secs = f.accept_secs;
    return 1;
}

int need_mods_get(void*, int index, RecompLauncherCNetplayNeedMod* out)
{
    PsxLobbyModPkg m{};
    if (!out || !psx_lobby_need_mods_get(index, &m))
        return 0;
    std::memset(out, 0, sizeof *out);
    copy_text(out->id, sizeof out->id, m.id);
    copy_text(out->version, sizeof out->version, m.ver);
    copy_text(out->name, sizeof out->name, m.name);
    out->builtin = m.builtin;
    out->size = m.size;
    return 1;
}

int lobby_mods_count(void*)
{
    const PsxLobbyMatchCaps* c = valid_caps();
    return c ? clamp(c->mod_count, 0, PSX_LOBBY_MAX_MODS) : 0;
}

int lobby_mods_get(void*, int index, RecompLauncherCNetplayLobbyMod* out)
{
    const PsxLobbyMatchCaps* c = valid_caps();
    if (!out || !c || index < 0 || index >= clamp(c->mod_count, 0, PSX_LOBBY_MAX_MODS))
        return 0;
    const PsxLobbyModPkg& m = c->mods[index];
    std::memset(out, 0, sizeof *out);
    copy_text(out->id, sizeof out->id, m.id);
    copy_text(out->version, sizeof out->version, m.ver);
    copy_text(out->name, sizeof out->name, m.name);
    out->builtin = m.builtin;
    out->size = m.size;
    copy_text(out->features, 192, m.feats);
    out->installed = ae_mod_pkg_installed(&m, out->status, sizeof out->status) ? 1 : 0;
    return 1;
}

int lobby_mods_missing(void*)
{
    const PsxLobbyMatchCaps* c = valid_caps();
    int missing = 0;
    char why[96];
    for (int i = 0; c && i < clamp(c->mod_count, 0, PSX_LOBBY_MAX_MODS); ++i)
        missing += ae_mod_pkg_installed(&c->mods[i], why, sizeof why) ? 0 : 1;
    return missing;
}

int guarded(int (*fn)(void), int neutral) { return ae_np_lan_active() || !psx_lobby_in_lobby() ? neutral : fn(); }

}  // namespace

// --- Relay status. ---

int ae_np_relay_status(void*, char* out, size_t size)
{
    if (!out || !size)
        return 0;
    out[0] = '\0';
    if (ae_np_lan_active() || !psx_lobby_in_lobby())
        return 0;
    static RNetHostIceStatus ice;
    std::memset(&ice, 0, sizeof ice);
    char word[48];
    if (psx_lobby_host_ice_status(&ice)) {
        if (ice.mode == 2) {
            if (ice.peer_count <= 0)
                copy_text(out, size, "Connecting to the host...");
            else if (ice.peers[0].state == 5)
                copy_text(out, size,
                          "Connection to the host failed. Check that your firewall allows the game, then rejoin.");
            else
                std::snprintf(out, size, "Connection to the host: %s.", ice_word(ice.peers[0], word, sizeof word));
            return 1;
        }
        if (ice.peer_count <= 0) {
            copy_text(out, size, "Waiting for guests to connect through you...");
            return 1;
        }
        std::string text;
        int connected = 0;
        for (int i = 0; i < ice.peer_count && i < 8; ++i) {
            char line[128];
            std::snprintf(line, sizeof line, "%sSeat %d: %s", i ? "\n" : "", ice.peers[i].seat + 1,
                          ice_word(ice.peers[i], word, sizeof word));
            if (text.size() + std::strlen(line) >= size)
                break;
            text += line;
            connected += ice.peers[i].state == 4 ? 1 : 0;
        }
        if (connected < ice.peer_count)
            text += "\nPlay starts once every seat is connected. A seat that stays on failed can't reach you; check "
                    "its firewall.";
        copy_text(out, size, text.c_str());
        return 1;
    }
    const PsxLobbyMatchCaps* c = valid_caps();
    if (c && c->relay_host && c->relay_via_ice)
        return 0;
    RNetHostRelayStatus r{};
    if (!psx_lobby_host_relay_status(&r))
        return 0;
    if (r.role == RNET_HOST_RELAY_GUEST) {
        if (r.probing || !r.path_result[0])
            std::snprintf(out, size, "The host carries the match. Checking you can reach %s...",
                          r.host_endpoint[0] ? r.host_endpoint : "the host");
        else if (std::strcmp(r.path_result, "direct") == 0)
            std::snprintf(out, size, "The host carries the match; you reach it directly (%s).", r.host_endpoint);
        else
            std::snprintf(out, size,
                          "The host's port did not answer (%s): the lobby server will relay this match. Retrying.",
                          r.host_endpoint);
        return 1;
    }
    if (r.role == RNET_HOST_RELAY_HOST) {
        const RNetHostPortStatus& p = r.port_status;
        if (!p.ok) {
            std::snprintf(out, size, "You carry the match. Opening UDP port %u (%s)...", unsigned(p.port),
                          p.method[0] ? p.method : "starting");
        } else if (r.advertised_endpoint[0]) {
            int guests = 0, direct = 0;
            static PsxLobbyMember m;
            for (int i = 0; psx_lobby_member_get(i, &m); ++i) {
                if (m.spectator || psx_lobby_member_is_host(&m))
                    continue;
                ++guests;
                direct += m.path_fresh && std::strcmp(m.path, "direct") == 0 ? 1 : 0;
            }
            std::snprintf(out, size, "You carry the match at %s (%s). Guests who can reach you: %d of %d%s",
                          r.advertised_endpoint, p.method, direct, guests,
                          direct > 0 && direct < guests
                              ? ". Any guest who cannot sends the match through the lobby server's relay."
                              : ".");
        } else {
            copy_text(out, size, p.message);
        }
        return 1;
    }
    return 0;
}

// --- The table. ---

RecompLauncherCNetplayCallbacks g_lnch_netplay_callbacks = [] {
    RecompLauncherCNetplayCallbacks t{};
    t.default_url = ae_np_default_url;
    t.set_lobby_url = ae_np_set_lobby_url;
    t.connect = ae_np_connect;
    t.connected = [](void*) { return psx_lobby_connected(); };
    t.pump = ae_np_pump;
    t.set_player_name = ae_np_set_player_name;
    t.player_name = [](void*) { return psx_lobby_display_name(); };
    t.request_list = ae_np_request_list;
    t.list_count = ae_np_list_count;
    t.list_get = ae_np_list_get;
    t.local_ip = ae_np_local_ip;
    t.external_ip = ae_np_external_ip;
    t.create = ae_np_create;
    t.join = ae_np_join;
    t.leave = ae_np_leave;
    t.in_lobby = ae_np_in_lobby;
    t.is_host = ae_np_is_host;
    t.member_count = ae_np_member_count;
    t.member_get = ae_np_member_get;
    t.move_member = ae_np_move_member;
    t.local_ready = [](void*) { return psx_lobby_local_ready(); };
    t.all_ready = [](void*) { return psx_lobby_all_ready(); };
    t.set_ready = ae_np_set_ready;
    t.request_start = ae_np_request_start;
    t.launch_pending = ae_np_launch_pending;
    t.clear_launch_pending = ae_np_clear_launch_pending;
    t.fill_launch = ae_np_fill_launch;
    t.local_address_get = ae_np_local_address_get;
    t.kick_member = ae_np_kick_member;
    t.last_error = ae_np_last_error;
    t.clear_last_error = ae_np_clear_last_error;
    t.input_delay_get = ae_np_input_delay_get;
    t.input_delay_set = ae_np_input_delay_set;
    t.force_input_relay_get = ae_np_force_input_relay_get;
    t.force_input_relay_set = ae_np_force_input_relay_set;
    t.lobby_max_slots = ae_np_lobby_max_slots;
    t.force_turn_get = ae_np_force_turn_get;
    t.force_turn_set = ae_np_force_turn_set;
    t.rollback_get = ae_np_rollback_get;
    t.rollback_set = ae_np_rollback_set;
    t.input_prediction_get = ae_np_input_prediction_get;
    t.input_prediction_set = ae_np_input_prediction_set;
    t.multitap_analog_get = ae_np_multitap_analog_get;
    t.multitap_analog_set = ae_np_multitap_analog_set;
    t.connecting = [](void*) { return psx_lobby_connecting(); };
    return t;
}();
int g_lnch_netplay_available = 1;

void ae_np_fill_netplay_callbacks(RecompLauncherCNetplayCallbacks* t)
{
    if (!t)
        return;
    const bool content = g_netplay_content_negotiation != 0;
    t->need_mods_count = content ? +[](void*) { return psx_lobby_need_mods_count(); } : nullptr;
    t->need_mods_get = content ? need_mods_get : nullptr;
    t->need_mods_can_transfer = content ? +[](void*) { return psx_lobby_need_mods_can_transfer(); } : nullptr;
    t->mod_xfer_start = content ? +[](void*) { return psx_lobby_mod_xfer_start(); } : nullptr;
    t->mod_xfer_cancel = content ? +[](void*) { psx_lobby_mod_xfer_cancel(); } : nullptr;
    t->mod_xfer_progress = content ? +[](void*) { return psx_lobby_mod_xfer_progress(); } : nullptr;
    t->mod_xfer_failed = content ? +[](void*, char* b, size_t n) { return psx_lobby_mod_xfer_failed(b, n); } : nullptr;
    t->link_mode_available = nullptr;
    t->lobby_kind_get = nullptr;
    t->lobby_kind_set = nullptr;
    t->push_match_caps_cb = content ? ae_np_push_match_caps_cb : nullptr;
    t->lobby_mods_count = content ? lobby_mods_count : nullptr;
    t->lobby_mods_get = content ? lobby_mods_get : nullptr;
    t->lobby_mods_missing = content ? lobby_mods_missing : nullptr;
    t->lobby_mods_download = content ? +[](void*) { return psx_lobby_mod_xfer_start(); } : nullptr;
    t->lobby_mods_can_download = content ? +[](void*) { return psx_lobby_need_mods_can_transfer(); } : nullptr;
    t->lobby_mod_download_one = nullptr;
    t->lobby_mod_download_state = nullptr;
    t->seat_move_self = seat_move_self;
    t->seat_swap_request = seat_swap_request;
    t->seat_swap_incoming = seat_swap_incoming;
    t->seat_swap_respond = seat_swap_respond;
    t->seat_swap_outgoing = seat_swap_outgoing;
    t->seat_swap_clear = seat_swap_clear;
    t->allow_spectators_get = [](void*) { return psx_lobby_allow_spectators_pref(); };
    t->allow_spectators_set = [](void*, int on) {
        if (ae_np_lan_active())
            return -1;
        psx_lobby_set_allow_spectators(on);
        return 0;
    };
    t->lobby_allow_spectators = [](void*) { return guarded(psx_lobby_allow_spectators, 0); };
    t->lobby_max_spectators = [](void*) { return guarded(psx_lobby_max_spectators, 0); };
    t->lobby_spectator_count = [](void*) { return guarded(psx_lobby_spectator_count, 0); };
    t->local_is_spectator = [](void*) { return guarded(psx_lobby_local_is_spectator, 0); };
    t->spectator_slot = [](void*, int k) {
        return ae_np_lan_active() || !psx_lobby_in_lobby() ? -1 : psx_lobby_spectator_slot(k);
    };
    t->memcard_offer_set = ae_np_memcard_offer_set;
    t->guest_memcard_get = ae_np_guest_memcard_get;
    t->guest_memcard_set = ae_np_guest_memcard_set;
    t->chat_send = ae_np_chat_send;
    t->chat_count = ae_np_chat_count;
    t->chat_get = ae_np_chat_get;
    t->host_can_spectate = [](void*) {
        return !ae_np_lan_active() && psx_lobby_in_lobby() && psx_lobby_is_host() ? 1 : 0;
    };
    t->online_count = online_count;
    t->online_get = online_get;
    t->server_chat_send = server_chat_send;
    t->server_chat_count = server_chat_count;
    t->server_chat_get = server_chat_get;
    t->text_blocked = nullptr;
    t->account_available = [](void*) { return 0; };
    t->account_login_begin = [](void*) { return rnet_account_login_begin(); };
    t->account_state = [](void*) { return rnet_account_state(); };
    t->account_handle = [](void*) { return rnet_account_handle(); };
    t->account_username = [](void*) { return rnet_account_username(); };
    t->account_error = [](void*) { return rnet_account_error(); };
    t->account_sign_out = [](void*) { return rnet_account_sign_out(); };
    t->account_set_handle = [](void*, const char* h) { return rnet_account_set_handle(h); };
    t->chat_report = [](void*, const char* const* lines, int count, const char* reason, const char* detail) {
        return ae_np_lan_active() ? -1 : psx_lobby_report_chat(lines, count, reason, detail);
    };
    t->set_blocks = [](void*, const char* list) { return ae_np_lan_active() ? -1 : psx_lobby_set_blocks(list); };
    t->list_scope_set = ae_np_list_scope_set;
    t->automatch_available = automatch_available;
    t->automatch_ruleset_count = [](void*) { return psx_lobby_automatch_ruleset_count(); };
    t->automatch_ruleset_get = automatch_ruleset_get;
    t->automatch_queue = automatch_queue;
    t->automatch_cancel = [](void*) { return psx_lobby_automatch_cancel(); };
    t->automatch_state = [](void*) { return psx_lobby_automatch_state(); };
    t->automatch_queued_secs = [](void*) { return psx_lobby_automatch_queued_secs(); };
    t->automatch_pool = [](void*) { return psx_lobby_automatch_pool(); };
    t->automatch_found_get = automatch_found_get;
    t->automatch_accept = [](void*, int a) { return psx_lobby_automatch_accept(a); };
    t->automatch_error = [](void*) { return psx_lobby_automatch_error(); };
    t->connection_type_count = nullptr;
    t->connection_type_get = nullptr;
    t->connection_type_current = nullptr;
    t->connection_type_set = nullptr;
    t->room_max_players = nullptr;
    t->room_players_set = nullptr;
    t->ingest_launch = [](void*, const char* record, char* err, size_t n) {
        return psx_lobby_ingest_record(record, err, n);
    };
    t->relay_host_get = ae_np_relay_host_get;
    t->relay_host_set = ae_np_relay_host_set;
    t->relay_status = ae_np_relay_status;
    t->local_can_launch_set = nullptr;
    t->relay_via_ice_get = ae_np_relay_via_ice_get;
    t->relay_via_ice_set = ae_np_relay_via_ice_set;
    t->account_play_as_guest = [](void*) { rnet_account_play_as_guest(); };
}
