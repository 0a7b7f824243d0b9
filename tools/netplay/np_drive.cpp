// One launcher's netplay screens driven by commands on standard input, for multi-process netplay
// tests. It reaches the lobby only through the launcher's netplay table, in the launcher's calling
// order: the pump slot every few milliseconds, the launch-pending slot polled, and on a launch the
// fill and clear slots; the launch record then becomes the session's configuration and a lockstep
// match is played with seeded pads. After the match the rematch reset runs and the screens go on.
// Output on standard output:
//   done CMD RC                     after every command (RC the slot's result)
//   endpoint TEXT                   the endpoint create or join wrote back
//   list N ID|NAME|PLAYERS/MAX,...  the lobby list
//   members N SEAT:NAME:HOST:SELF,...
//   launch slot=S seats=N bind=B peer=P session=I relay=R host=H plan=A,B,...
//   match K rc=RC                   after match K ends (the runner's "velmora: netplay ..." lines
//                                   come before it)
//   waited WHAT 1|0                 after wait
//   status TEXT                     the relay status slot's line (line breaks as '|')
// Commands: dir PATH | name TEXT | url URL | negotiation 0|1 | connect | scope N | list | create LAN
// ENDPOINT NAME [PASSWORD] | join ID [PASSWORD] [ENDPOINT] | leave | ready 0|1 | start | delay N |
// prediction N | rollback 0|1 | input_relay 0|1 | relay_host 0|1 | via_ice 0|1 | memcard HAS SHARE |
// members | pads SEED TICKS | joinnamed NAME PASSWORD|- MS | status | wait connected|lobby|members
// N|ready|matches K MS | wait status TEXT MS | sleep MS | quit
#include "host/host_paths.h"
#include "host/host_state.h"
#include "host/launcher_netplay.h"
#include "netplay_run.h"
#include "psx/netplay_session.h"
#include "psx/rnet_os.h"

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

namespace {

RecompLauncherCNetplayCallbacks& T = g_lnch_netplay_callbacks;
std::string g_seed = "1";
uint32_t g_ticks = 120;
int g_matches = 0;

std::string rest_after(const std::string& line, int words)
{
    size_t at = 0;
    for (int i = 0; i < words && at != std::string::npos; ++i) {
        at = line.find(' ', at);
        if (at != std::string::npos)
            ++at;
    }
    return at == std::string::npos ? std::string() : line.substr(at);
}

void play_launch()
{
    RecompLauncherCNetplayLaunch launch{};
    const int filled = T.fill_launch(T.ctx, &launch);
    T.clear_launch_pending(T.ctx);
    if (!filled) {
        std::printf("launch refused\n");
        std::fflush(stdout);
        return;
    }
    velmora::tools::NetplayRun run;
    psx_netplay_config_defaults(&run.config);
    psx_netplay_apply_env(&run.config);
    ae_np_launch_to_config(launch, &run.config);
    run.pads = g_seed;
    run.ticks = g_ticks;
    std::string plan;
    for (int i = 0; i < launch.plan_count && i < 9; ++i)
        plan += (i ? "," : "") + std::to_string(launch.plan_seats[i]);
    std::printf("launch slot=%d seats=%d bind=%s peer=%s session=%u relay=%d host=%d hub=%d plan=%s\n",
                run.config.local_slot, run.config.seats, run.config.bind, run.config.peer, run.config.session_id,
                run.config.force_input_relay, run.config.host_relay, run.config.host_relay_ice, plan.c_str());
    std::fflush(stdout);
    const int rc = velmora::tools::netplay_run(run);
    ae_np_prepare_lobby_rematch();
    ++g_matches;
    std::printf("match %d rc=%d\n", g_matches, rc);
    std::fflush(stdout);
}

// One launcher frame.
void frame()
{
    T.pump(T.ctx);
    if (T.launch_pending(T.ctx))
        play_launch();
}

bool what_takes_count(const std::string& what) { return what == "members" || what == "matches"; }

std::string relay_status()
{
    char text[1024];
    if (!T.relay_status(T.ctx, text, sizeof text))
        return {};
    std::string s = text;
    for (char& ch : s)
        if (ch == '\n')
            ch = '|';
    return s;
}

// Refreshes the list until an entry has that name, then joins it; the join's result or -1.
int join_named(const std::string& name, const std::string& password, uint64_t limit_ms)
{
    const uint64_t t0 = rnet_os_monotonic_ms();
    uint64_t asked = 0;
    while (rnet_os_monotonic_ms() - t0 < limit_ms) {
        if (rnet_os_monotonic_ms() - asked >= 300) {
            T.request_list(T.ctx);
            asked = rnet_os_monotonic_ms();
        }
        for (int i = 0, n = T.list_count(T.ctx); i < n; ++i) {
            RecompLauncherCNetplayLobby e{};
            if (T.list_get(T.ctx, i, &e) && name == e.name)
                return T.join(T.ctx, e.id, password.c_str(), nullptr);
        }
        frame();
        rnet_os_sleep_micros(5000);
    }
    return -1;
}

std::string g_status_want;

bool condition(const std::string& what, int n)
{
    if (what == "status")
        return relay_status().find(g_status_want) != std::string::npos;
    if (what == "connected")
        return T.connected(T.ctx) != 0;
    if (what == "lobby")
        return T.in_lobby(T.ctx) != 0;
    if (what == "members")
        return T.in_lobby(T.ctx) && T.member_count(T.ctx) >= n;
    if (what == "ready")
        return T.all_ready(T.ctx) != 0;
    if (what == "matches")
        return g_matches >= n;
    return false;
}

bool run(const std::string& line)
{
    std::istringstream in(line);
    std::string cmd, a, b, c, d;
    in >> cmd >> a >> b >> c >> d;
    void* ctx = T.ctx;
    int rc = 0;
    if (cmd == "dir") {
        host_paths_override_exe_dir(a);
    } else if (cmd == "name") {
        T.set_player_name(ctx, rest_after(line, 1).c_str());
    } else if (cmd == "url") {
        T.set_lobby_url(ctx, a.c_str());
    } else if (cmd == "negotiation") {
        g_netplay_content_negotiation = std::atoi(a.c_str());
        ae_np_fill_netplay_callbacks(&T);
    } else if (cmd == "connect") {
        if (!T.connected(ctx) && !T.connecting(ctx))
            rc = T.connect(ctx);
    } else if (cmd == "scope") {
        rc = T.list_scope_set(ctx, std::atoi(a.c_str()));
    } else if (cmd == "list") {
        T.request_list(ctx);
        const int n = T.list_count(ctx);
        std::printf("list %d", n);
        for (int i = 0; i < n; ++i) {
            RecompLauncherCNetplayLobby e{};
            if (T.list_get(ctx, i, &e))
                std::printf("%s%s|%s|%d/%d", i ? "," : " ", e.id, e.name, e.player_count, e.max_slots);
        }
        std::printf("\n");
    } else if (cmd == "create") {
        char endpoint[96];
        std::snprintf(endpoint, sizeof endpoint, "%s", b == "-" ? "" : b.c_str());
        RecompLauncherCSettings settings{};
        rc = T.create(ctx, c.c_str(), endpoint, d.c_str(), &settings, std::atoi(a.c_str()), 2);
        std::printf("endpoint %s\n", endpoint);
    } else if (cmd == "join") {
        char endpoint[64];
        std::snprintf(endpoint, sizeof endpoint, "%s", c.c_str());
        rc = T.join(ctx, a.c_str(), b == "-" ? "" : b.c_str(), c.empty() ? nullptr : endpoint);
        if (!c.empty())
            std::printf("endpoint %s\n", endpoint);
    } else if (cmd == "leave") {
        rc = T.leave(ctx);
    } else if (cmd == "ready") {
        rc = T.set_ready(ctx, std::atoi(a.c_str()));
    } else if (cmd == "start") {
        RecompLauncherCSettings settings{};
        rc = T.request_start(ctx, &settings);
    } else if (cmd == "delay") {
        rc = T.input_delay_set(ctx, std::atoi(a.c_str()));
    } else if (cmd == "prediction") {
        rc = T.input_prediction_set(ctx, std::atoi(a.c_str()));
    } else if (cmd == "rollback") {
        rc = T.rollback_set(ctx, std::atoi(a.c_str()));
    } else if (cmd == "input_relay") {
        rc = T.force_input_relay_set(ctx, std::atoi(a.c_str()));
    } else if (cmd == "relay_host") {
        rc = T.relay_host_set(ctx, std::atoi(a.c_str()));
    } else if (cmd == "via_ice") {
        rc = T.relay_via_ice_set(ctx, std::atoi(a.c_str()));
    } else if (cmd == "memcard") {
        rc = T.memcard_offer_set(ctx, std::atoi(a.c_str()), std::atoi(b.c_str()));
    } else if (cmd == "members") {
        const int n = T.member_count(ctx);
        std::printf("members %d", n);
        for (int i = 0; i < n; ++i) {
            RecompLauncherCNetplayMember m{};
            if (T.member_get(ctx, i, &m))
                std::printf("%s%d:%s:%d:%d", i ? "," : " ", m.seat, m.name, m.is_host, m.is_self);
        }
        std::printf("\n");
    } else if (cmd == "pads") {
        g_seed = a;
        g_ticks = uint32_t(std::strtoul(b.c_str(), nullptr, 10));
    } else if (cmd == "joinnamed") {
        rc = join_named(a, b == "-" ? "" : b, std::strtoull(c.c_str(), nullptr, 10));
    } else if (cmd == "caps") {
        const PsxLobbyMatchCaps* mc = psx_lobby_match_caps();
        const PsxLobbyJoinInfo* j = psx_lobby_join_info();
        std::printf("caps valid=%d delay=%d relay_host=%d via_ice=%d input_relay=%d slot=%d relay_id=%s self=%s\n",
                    mc->valid, mc->input_delay, mc->relay_host, mc->relay_via_ice, mc->force_input_relay, j->local_slot,
                    psx_lobby_relay_player_id(), psx_lobby_player_id());
    } else if (cmd == "status") {
        std::printf("status %s\n", relay_status().c_str());
    } else if (cmd == "wait" && a == "status") {
        // wait status TEXT... MS: the relay status line holds TEXT
        const std::string tail = rest_after(line, 2);
        const size_t last = tail.rfind(' ');
        g_status_want = last == std::string::npos ? tail : tail.substr(0, last);
        const uint64_t limit = last == std::string::npos ? 0 : std::strtoull(tail.c_str() + last + 1, nullptr, 10);
        const uint64_t t0 = rnet_os_monotonic_ms();
        bool ok = condition(a, 0);
        while (!ok && rnet_os_monotonic_ms() - t0 < limit) {
            frame();
            rnet_os_sleep_micros(5000);
            ok = condition(a, 0);
        }
        std::printf("waited status %d %s\n", ok ? 1 : 0, relay_status().c_str());
        rc = ok ? 0 : -1;
    } else if (cmd == "wait") {
        // wait WHAT [N] MS
        const bool counted = what_takes_count(a);
        const int n = counted ? std::atoi(b.c_str()) : 0;
        const uint64_t limit = std::strtoull((counted ? c : b).c_str(), nullptr, 10);
        const uint64_t t0 = rnet_os_monotonic_ms();
        bool ok = condition(a, n);
        while (!ok && rnet_os_monotonic_ms() - t0 < limit) {
            frame();
            rnet_os_sleep_micros(5000);
            ok = condition(a, n);
        }
        std::printf("waited %s %d\n", a.c_str(), ok ? 1 : 0);
        rc = ok ? 0 : -1;
    } else if (cmd == "sleep") {
        const uint64_t t0 = rnet_os_monotonic_ms();
        while (rnet_os_monotonic_ms() - t0 < std::strtoull(a.c_str(), nullptr, 10)) {
            frame();
            rnet_os_sleep_micros(5000);
        }
    } else if (cmd == "quit") {
        return false;
    } else if (!cmd.empty()) {
        rc = -99;
    }
    if (!cmd.empty()) {
        std::printf("done %s %d\n", cmd.c_str(), rc);
        std::fflush(stdout);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    g_main_argc = argc;
    g_main_argv = argv;
    ae_np_fill_netplay_callbacks(&T);
    std::string pending;
    for (;;) {
        pollfd p{STDIN_FILENO, POLLIN, 0};
        if (poll(&p, 1, 5) > 0) {
            char buf[4096];
            const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
            if (n <= 0)
                break;
            pending.append(buf, size_t(n));
            for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
                const std::string line = pending.substr(0, nl);
                pending.erase(0, nl + 1);
                if (!run(line)) {
                    T.leave(T.ctx);
                    return 0;
                }
            }
        }
        frame();
    }
    T.leave(T.ctx);
    return 0;
}
