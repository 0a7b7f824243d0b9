// The ICE launch of a netplay start: adopting the agents the lobby connected before the launch
// (a host's hub or a guest's agent to it), or one agent of the session's own with STUN and TURN
// from the lobby's credentials or the environment. Never falls back to plain UDP.
#include "netplay_state.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "psx/env_switch.h"
#include "psx/lobby.h"
#include "psx/netplay_ice.h"
#include "psx/netplay_session.h"
#include "psx/netplay_texts.h"
#include "psx/rnet_local_addr.h"
#include "psx/rnet_os.h"
#include "psx/rnet_stun.h"

namespace {

// The STUN port assumed at first. It stays in use when neither the lobby nor the environment names
// a STUN host and rnet_default_stun_host() fills the gap.
constexpr int kPublicStunPort = 19302;
// The port for a STUN or TURN server that was named without a usable port of its own.
constexpr int kServerPort = 3478;
// With the pause below this bounds the wait in lobby_credentials(): 200 polls of 10000
// microseconds, so about two seconds.
constexpr int kCredentialPolls = 200;
constexpr uint32_t kCredentialPollMicros = 10000;

// Connections taken out of the lobby but not yet given to a session. It holds either count hub
// entries, with relay_local set, or one guest agent. The stash owns these agents until
// ice_hub_acquire() passes them on and clears it, or destroy_stashed_agents() destroys them.
struct NpIceStash {
    int32_t count;
    PsxLobbyIceSeat entries[PSX_LOBBY_ICE_SEATS];
    RNetIceAgent* guest;
    int32_t relay_local;
};
NpIceStash g_np_ice_stash;

// Unset or empty gives -1, which leaves the decision to cfg.force_turn. Otherwise only the first
// character counts: '1' gives 1, '0' gives 0 and other text gives 2, which np_ice_single_start()
// treats as on because it tests for nonzero.
int64_t rule_force_turn(const char* v)
{
    if (!v || !*v)
        return -1;
    return v[0] == '1' ? 1 : v[0] == '0' ? 0 : 2;
}
PsxEnvSwitch s_force_turn_env{"PSX_NET_FORCE_TURN", rule_force_turn};
PsxEnvSwitch s_allow_stun_only{"PSX_NET_ALLOW_STUN_ONLY", psx_env_rule_on_when_set};

// The server texts of the environment, read once.
struct IceEnv {
    std::string turn_host, turn_user, turn_pass, stun_host;
    int turn_port = 0, stun_port = 0;  // 0: unset, empty or out of range
};

// An unset variable and an empty one both come back as an empty string, so callers need just one
// test.
std::string env_text(const char* name)
{
    const char* v = std::getenv(name);
    return v ? v : "";
}

// The whole text must be a number from 1 to 65535. "3478" gives 3478, while "3478x" and "70000"
// both give 0, and the caller then picks its default port.
int env_port(const char* name)
{
    const std::string v = env_text(name);
    if (v.empty())
        return 0;
    char* end = nullptr;
    const long n = std::strtol(v.c_str(), &end, 10);
    return *end == '\0' && n >= 1 && n <= 65535 ? int(n) : 0;
}

const IceEnv& ice_env()
{
    // The initialiser runs at the first call, so changing these variables later has no effect in
    // this process.
    static const IceEnv env = [] {
        IceEnv e;
        e.turn_host = env_text("PSX_NET_TURN_HOST");
        e.turn_user = env_text("PSX_NET_TURN_USER");
        e.turn_pass = env_text("PSX_NET_TURN_PASS");
        e.stun_host = env_text("PSX_NET_STUN_HOST");
        e.turn_port = env_port("PSX_NET_TURN_PORT");
        e.stun_port = env_port("PSX_NET_STUN_PORT");
        return e;
    }();
    return env;
}

// Null is copied as an empty text, and a text longer than the buffer is cut but still terminated.
void copy_text(char* dst, size_t size, const char* src) { std::snprintf(dst, size, "%s", src ? src : ""); }

void destroy_stashed_agents()
{
    for (int i = 0; i < g_np_ice_stash.count; ++i)
        psx_lobby_ice_destroy_agent(g_np_ice_stash.entries[i].agent);
    psx_lobby_ice_destroy_agent(g_np_ice_stash.guest);
    // Clearing drops the pointers just destroyed, so a second discard can't destroy the same
    // agents again.
    std::memset(&g_np_ice_stash, 0, sizeof g_np_ice_stash);
}

// The reason goes to the log and becomes the lobby's last error, so the launcher can show it.
int refuse_hub(const char* reason)
{
    destroy_stashed_agents();
    std::fprintf(stderr, "psx_netplay: host relay over ICE refused: %s\n", reason);
    std::fflush(stderr);
    psx_lobby_set_last_error(reason);
    return 0;
}

// 1 with the stashed connections handed to the caller (hub pairs, or the guest agent when count
// is 0), 0 refused with every stashed agent destroyed.
int ice_hub_acquire(const PsxNetplayConfig& cfg, int seats, int ls, RNetIceHubPair* out, int* out_count,
                    RNetIceAgent** out_guest)
{
    // The whole array is cleared, so the caller must pass room for PSX_LOBBY_ICE_SEATS pairs
    // however few are filled.
    std::memset(out, 0, sizeof(RNetIceHubPair) * PSX_LOBBY_ICE_SEATS);
    *out_count = 0;
    *out_guest = nullptr;
    if (cfg.spectator)
        return refuse_hub("spectators are not on the ICE host-relay path");
    // Agents stashed earlier are used first. The lobby is asked only when the stash is empty, and
    // its handover fills the stash that the rest of this function reads.
    if (!psx_netplay_ice_stash_held() && !psx_netplay_ice_stash_from_lobby())
        return refuse_hub("no ICE connection was handed over for this launch");
    char reason[192];
    // The stash itself says which side this is: relay_local means the hub entries of a host,
    // otherwise it is a guest. The local seat has to agree, with seat 0 for the host and another
    // seat for a guest.
    if (g_np_ice_stash.relay_local) {
        if (ls != 0) {
            std::snprintf(reason, sizeof reason, "host launch with a non-host seat (%d)", ls);
            return refuse_hub(reason);
        }
        int32_t lobby_seats[PSX_LOBBY_ICE_SEATS] = {}, slots[PSX_LOBBY_ICE_SEATS] = {}, error = 0;
        const int n = g_np_ice_stash.count;
        for (int i = 0; i < n; ++i)
            lobby_seats[i] = g_np_ice_stash.entries[i].slot;
        // Lobby seat numbers are not session slots. The mapping must place every connection and
        // fill every slot but the host's, so one absent player refuses the whole launch.
        if (psx_ice_hub_map_seats(cfg.port_of_slot, cfg.port_map_valid, seats, cfg.host_spectates, lobby_seats, n,
                                  slots, &error) != 0) {
            std::snprintf(reason, sizeof reason, "cannot seat the connected players: %s",
                          psx_ice_hub_map_error_text(error));
            return refuse_hub(reason);
        }
        for (int i = 0; i < n; ++i) {
            out[i].slot = slots[i];
            out[i].agent = g_np_ice_stash.entries[i].agent;
            std::fprintf(stderr, "psx_netplay: ICE hub lobby seat %d -> session slot %d\n", lobby_seats[i], slots[i]);
        }
        *out_count = n;
        // Cleared without destroying, because the caller owns these agents now. Were the pointers
        // left here, a later discard would destroy agents that a session is using.
        std::memset(&g_np_ice_stash, 0, sizeof g_np_ice_stash);
        return 1;
    }
    if (ls == 0)
        return refuse_hub("guest launch holding the host seat");
    if (!g_np_ice_stash.guest)
        return refuse_hub("no ICE connection was handed over for this launch");
    *out_guest = g_np_ice_stash.guest;
    std::memset(&g_np_ice_stash, 0, sizeof g_np_ice_stash);
    return 1;
}

// The counterpart of destroy_stashed_agents() for agents that have already left the stash, used
// when no session could take them over.
void destroy_acquired(const RNetIceHubPair* pairs, int count, RNetIceAgent* guest)
{
    for (int i = 0; i < count; ++i)
        psx_lobby_ice_destroy_agent(pairs[i].agent);
    psx_lobby_ice_destroy_agent(guest);
}

// Lobby credentials: asked for when missing, then waited for a bounded time (the start blocks).
const PsxLobbyTurnCredentials* lobby_credentials()
{
    if (!psx_lobby_connected())
        return nullptr;
    const PsxLobbyTurnCredentials* t = psx_lobby_turn_credentials();
    if (!t->ok) {
        psx_lobby_request_turn_credentials();
        // The thread is blocked here, so the loop pumps the lobby itself between looks at the
        // credentials. It ends at the first poll that finds them.
        for (int i = 0; i < kCredentialPolls && !psx_lobby_turn_credentials()->ok; ++i) {
            psx_lobby_pump();
            rnet_os_sleep_micros(kCredentialPollMicros);
        }
        t = psx_lobby_turn_credentials();
    }
    // Null covers both no lobby connection and no answer in time. The caller then has only the
    // environment's servers left.
    return t->ok ? t : nullptr;
}

}  // namespace

int64_t np_force_turn_env(void) { return psx_env_get(&s_force_turn_env); }

// Gives each connected lobby seat its session slot and returns 0, or returns -1 with an error: 1
// for bad arguments, 2 for a seat without a slot, 3 for a duplicate, 4 for a slot left empty.
// Without a map, a spectating host shifts seats by one: with seats = 3, lobby seats 0 and 1 become
// slots 1 and 2. After a failure out_slots may be partly written.
extern "C" int32_t psx_ice_hub_map_seats(const int32_t* slot_map, int32_t slot_map_valid, int32_t seats,
                                         int32_t host_spectates, const int32_t* lobby_seats, int32_t count,
                                         int32_t* out_slots, int32_t* out_error)
{
    int32_t scratch = 0;
    int32_t* error = out_error ? out_error : &scratch;
    *error = 0;
    // The limit of 32 seats also keeps every slot within the 32 bits of the taken mask.
    if (seats < 2 || seats > 32 || count < 1 || count > PSX_LOBBY_ICE_SEATS || !lobby_seats || !out_slots ||
        (slot_map_valid && !slot_map)) {
        *error = 1;
        return -1;
    }
    uint32_t taken = 0;
    for (int i = 0; i < count; ++i) {
        const int32_t s = lobby_seats[i];
        if (s < 0) {
            *error = 2;
            return -1;
        }
        for (int k = 0; k < i; ++k)
            if (lobby_seats[k] == s) {
                *error = 3;
                return -1;
            }
        // 64 bits wide, so that adding one to the largest lobby seat can't overflow before the
        // range check.
        int64_t slot = -1;
        if (slot_map_valid) {
            // The search starts at 1 because slot 0 is the host's and never belongs to a
            // connection.
            for (int j = 1; j < seats && slot < 0; ++j)
                if (slot_map[j] == s)
                    slot = j;
        } else {
            slot = int64_t(s) + (host_spectates ? 1 : 0);
        }
        if (slot <= 0 || slot >= seats) {
            *error = 2;
            return -1;
        }
        if (taken & (1u << slot)) {
            *error = 3;
            return -1;
        }
        taken |= 1u << slot;
        out_slots[i] = int32_t(slot);
    }
    // Each guest slot needs a connection. With seats = 3 and a single connection in slot 1, slot 2
    // is still free and the result is error 4.
    for (int j = 1; j < seats; ++j)
        if (!(taken & (1u << j))) {
            *error = 4;
            return -1;
        }
    return 0;
}

extern "C" int32_t psx_netplay_ice_stash_from_lobby(void)
{
    const PsxLobbyJoinInfo* join = psx_lobby_join_info();
    if (!join || !join->ice_launch || !psx_lobby_launch_pending())
        return 0;
    // What an earlier launch left is destroyed before anything new is taken. The return above
    // comes first, so a call without a pending ICE launch leaves the stash as it was.
    psx_netplay_ice_stash_discard();
    g_np_ice_stash.relay_local = psx_lobby_relay_is_local() ? 1 : 0;
    if (g_np_ice_stash.relay_local) {
        const int n = psx_lobby_ice_take_hub(g_np_ice_stash.entries, PSX_LOBBY_ICE_SEATS);
        if (n > 0) {
            g_np_ice_stash.count = n;
            return 1;
        }
        std::fprintf(stderr, "psx_netplay: ICE hub handover failed: %s\n", psx_lobby_ice_launch_error());
        return 0;
    }
    if (RNetIceAgent* agent = psx_lobby_ice_take_guest_agent()) {
        g_np_ice_stash.guest = agent;
        return 1;
    }
    std::fprintf(stderr, "psx_netplay: ICE guest handover failed: %s\n", psx_lobby_ice_launch_error());
    return 0;
}

extern "C" void psx_netplay_ice_stash_discard(void) { destroy_stashed_agents(); }

extern "C" int32_t psx_netplay_ice_stash_held(void)
{
    // relay_local doesn't count: it stays set after a failed hub handover, when no agent is held.
    return g_np_ice_stash.guest || g_np_ice_stash.count > 0 ? 1 : 0;
}

// Returns 0 with the session in out, or leaves out null: -5 when the handover is refused, -2 when
// no session can be created, -6 when adopting fails. From the acquire on, each failing path must
// destroy the agents itself.
int np_ice_hub_start(const PsxNetplayConfig& cfg, const RNetSessionConfig& sc, int seats, int ls, RNetSession** out)
{
    *out = nullptr;
    RNetIceHubPair pairs[PSX_LOBBY_ICE_SEATS];
    int count = 0;
    RNetIceAgent* guest = nullptr;
    if (!ice_hub_acquire(cfg, seats, ls, pairs, &count, &guest))
        return -5;
    // Unlike np_ice_single_start(), no on_signal is set, since the adopted agents were connected
    // before the launch.
    RNetSessionCallbacks cb{};
    cb.sample_local = host_sample_local;
    cb.publish = host_publish;
    cb.user = &g_np.session;
    RNetSession* session = rnet_session_create(&sc, &cb);
    if (!session) {
        destroy_acquired(pairs, count, guest);
        return -2;
    }
    // The count tells the sides apart: a host has at least one pair, a guest has count 0 and its
    // one agent.
    const int rc = count >= 1 ? rnet_session_start_ice_hub_adopt(session, pairs, count)
                              : rnet_session_adopt_ice_agent(session, guest);
    if (rc != 0) {
        // A failed adopt is taken to leave the agents with this function, so they are destroyed
        // apart from the session.
        destroy_acquired(pairs, count, guest);
        std::fprintf(stderr, "psx_netplay: ICE adopt failed; the match is not started\n");
        std::fflush(stderr);
        psx_lobby_set_last_error("The connection to the host was lost before the match started.");
        rnet_session_destroy(session);
        return -6;
    }
    *out = session;
    return 0;
}

// Settles the servers in layers, the lobby's credentials first, then the environment over them,
// then the default STUN host for what is still empty. Returns 0, -2 when no session can be
// created, or -4 when the relay rules or the ICE start refuse the launch.
int np_ice_single_start(const PsxNetplayConfig& cfg, const RNetSessionConfig& sc, int ls, RNetSession** out)
{
    *out = nullptr;
    RNetSessionCallbacks cb{};
    cb.sample_local = host_sample_local;
    cb.publish = host_publish;
    cb.on_signal = host_on_signal;
    cb.user = &g_np.session;
    RNetSession* session = rnet_session_create(&sc, &cb);
    if (!session)
        return -2;

    const IceEnv& env = ice_env();
    g_np.have_turn = 0;
    // g_np outlives a match, and the tests below take a nonempty text as set, so texts of an
    // earlier start must go first.
    g_np.stun_host[0] = g_np.turn_host[0] = g_np.turn_user[0] = g_np.turn_pass[0] = g_np.bind_address[0] = '\0';
    int stun_port = kPublicStunPort, turn_port = 0;
    RNetIceConfig ice{};
    ice.offerer = ls == 0 && !cfg.spectator ? 1 : 0;

    if (const PsxLobbyTurnCredentials* t = lobby_credentials()) {
        // The lobby's STUN host is optional. Without it the port must stay at 19302 to go with the
        // default host.
        if (t->stun_host[0]) {
            copy_text(g_np.stun_host, sizeof g_np.stun_host, t->stun_host);
            stun_port = t->stun_port > 0 ? t->stun_port : kServerPort;
        }
        copy_text(g_np.turn_host, sizeof g_np.turn_host, t->turn_host);
        turn_port = t->turn_port > 0 ? t->turn_port : kServerPort;
        copy_text(g_np.turn_user, sizeof g_np.turn_user, t->username);
        copy_text(g_np.turn_pass, sizeof g_np.turn_pass, t->password);
        g_np.have_turn = 1;
    }
    // An environment host without a port keeps the port chosen so far, which is the lobby's or
    // 19302.
    if (!env.stun_host.empty()) {
        copy_text(g_np.stun_host, sizeof g_np.stun_host, env.stun_host.c_str());
        stun_port = env.stun_port ? env.stun_port : stun_port ? stun_port : kServerPort;
    }
    // Host, user and password replace the lobby's only as a set, so one server's login is never
    // sent to another. A missing port becomes 3478 here and not the lobby's port.
    if (!env.turn_host.empty() && !env.turn_user.empty() && !env.turn_pass.empty()) {
        copy_text(g_np.turn_host, sizeof g_np.turn_host, env.turn_host.c_str());
        copy_text(g_np.turn_user, sizeof g_np.turn_user, env.turn_user.c_str());
        copy_text(g_np.turn_pass, sizeof g_np.turn_pass, env.turn_pass.c_str());
        turn_port = env.turn_port ? env.turn_port : kServerPort;
        g_np.have_turn = 1;
    }
    // Noted before the default is filled in, so that the log can print "(default)" in place of the
    // host.
    const bool default_stun = !g_np.stun_host[0];
    if (default_stun)
        copy_text(g_np.stun_host, sizeof g_np.stun_host, rnet_default_stun_host());
    g_np.stun_port = stun_port ? stun_port : kPublicStunPort;
    g_np.turn_port = turn_port;
    rnet_ipv4_ice_bind_address(g_np.have_turn ? g_np.turn_host : g_np.stun_host, g_np.bind_address,
                               sizeof g_np.bind_address);

    const char* bind_text = g_np.bind_address[0] ? g_np.bind_address : "(any)";
    const char* stun_text = default_stun ? "(default)" : g_np.stun_host;
    if (g_np.have_turn) {
        std::fprintf(stderr, "psx_netplay: ICE stun=%s:%u turn=%s:%u user=%s bind=%s\n", stun_text,
                     unsigned(g_np.stun_port), g_np.turn_host, unsigned(g_np.turn_port), g_np.turn_user, bind_text);
    } else {
        std::fprintf(stderr,
                     "psx_netplay: ICE STUN-only (no TURN) stun=%s:%u bind=%s \u2014 online Vexa requires Coturn (lobby "
                     "get_turn_credentials or PSX_NET_TURN_*); set PSX_NET_ALLOW_STUN_ONLY=1 to override\n",
                     stun_text, unsigned(g_np.stun_port), bind_text);
        std::fflush(stderr);
        // Without TURN the start is refused unless PSX_NET_ALLOW_STUN_ONLY allows it.
        if (!psx_env_get(&s_allow_stun_only)) {
            rnet_session_destroy(session);
            return -4;
        }
    }

    const int64_t force_env = np_force_turn_env();
    // The environment wins in both directions: PSX_NET_FORCE_TURN=0 switches off a cfg.force_turn
    // that is set.
    const bool forced = force_env < 0 ? cfg.force_turn != 0 : force_env != 0;
    if (forced && !g_np.have_turn) {
        std::fprintf(stderr,
                     "psx_netplay: FORCE_TURN requires Coturn credentials (lobby get_turn_credentials or "
                     "PSX_NET_TURN_*)\n");
        std::fflush(stderr);
        rnet_session_destroy(session);
        return -4;
    }
    if (forced) {
        ice.force_relay = 1;
        std::fprintf(stderr,
                     "psx_netplay: FORCE_TURN \u2014 ICE will use relay-only candidates (host match_caps / all peers)\n");
    }

    // The config holds pointers only. They lead into g_np, so the texts remain after this function
    // returns.
    ice.stun_host = g_np.stun_host;
    ice.stun_port = uint16_t(g_np.stun_port);
    if (g_np.have_turn) {
        ice.turn_host = g_np.turn_host;
        ice.turn_port = uint16_t(g_np.turn_port);
        ice.turn_user = g_np.turn_user;
        ice.turn_pass = g_np.turn_pass;
    }
    ice.bind_address = g_np.bind_address;
    if (rnet_session_start_ice(session, &ice) != 0) {
        std::fprintf(stderr, "psx_netplay: start_ice failed; refusing unsafe LAN fallback for an online lobby\n");
        std::fflush(stderr);
        rnet_session_destroy(session);
        return -4;
    }
    *out = session;
    return 0;
}
