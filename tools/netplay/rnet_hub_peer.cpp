// One room member's host ICE hub for multi-process tests: the lobby's part is played over standard
// input and output, and the completed agents are then handed to a peer session that plays a short
// lockstep match over them.
//
//   rnet_hub_peer --id ID --seat N [--host] --peer ID:SEAT [--peer ID:SEAT ...]
//                 [--seats S] [--stun HOST:PORT] [--bind ADDRESS] [--ticks N] [--timeout-ms MS]
//
// Out: "rnet_hub_peer: signal TO TYPE FLAG HEX" for every hub signal (HEX: the text's bytes),
// "rnet_hub_peer: report TEXT" for every path report, "rnet_hub_peer: ready" once every peer is
// completed and measured (followed by one "rnet_hub_peer: peer ..." line each), then after "take":
// "rnet_hub_peer: taken ID frozen=F state=S emits=E", "rnet_hub_peer: tick=T hash=H" per tick and
// "rnet_hub_peer: done". In: "signal FROM SEAT TYPE FLAG HEX" and "take". Exit 0 after the match, 1
// on a time-out, 2 when a hand-over failed, 64 for bad options.
#include "psx/rnet_host_ice.h"
#include "psx/rnet_os.h"
#include "psx/rnet_proto.h"
#include "psx/rnet_session.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint64_t kLingerMs = 1000;
constexpr uint32_t kSessionId = 0x4B7;

struct Options {
    std::string id;
    int seat = -1;
    bool host = false;
    std::vector<std::pair<std::string, int>> peers;
    std::string stun_host;
    uint16_t stun_port = 0;
    std::string bind;
    uint32_t ticks = 120;
    int seats = 3;
    uint64_t timeout_ms = 20000;
};

int g_emits_after_take = 0;
bool g_taken = false;

void print_hex_line(const char* head, const char* text)
{
    std::printf("%s", head);
    for (const char* c = text; *c; ++c)
        std::printf("%02x", unsigned(uint8_t(*c)));
    std::printf("\n");
    std::fflush(stdout);
}

int on_signal(const char* to, int type, int flag, const char* text, void*)
{
    if (g_taken)
        ++g_emits_after_take;
    char head[160];
    std::snprintf(head, sizeof head, "rnet_hub_peer: signal %s %d %d ", to, type, flag);
    print_hex_line(head, text);
    return 0;
}

int on_report(const char* text, void*)
{
    std::printf("rnet_hub_peer: report %s\n", text);
    std::fflush(stdout);
    return 0;
}

bool parse(int argc, char** argv, Options* o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool has_value = i + 1 < argc;
        if (a == "--host") {
            o->host = true;
        } else if (a == "--id" && has_value) {
            o->id = argv[++i];
        } else if (a == "--seat" && has_value) {
            o->seat = std::atoi(argv[++i]);
        } else if (a == "--peer" && has_value) {
            const std::string v = argv[++i];
            const size_t colon = v.rfind(':');
            if (colon == std::string::npos || colon == 0)
                return false;
            o->peers.emplace_back(v.substr(0, colon), std::atoi(v.c_str() + colon + 1));
        } else if (a == "--stun" && has_value) {
            char host[128];
            if (rnet_os_parse_hostport(argv[++i], host, sizeof host, &o->stun_port) != 0)
                return false;
            o->stun_host = host;
        } else if (a == "--bind" && has_value) {
            o->bind = argv[++i];
        } else if (a == "--seats" && has_value) {
            o->seats = std::atoi(argv[++i]);
        } else if (a == "--ticks" && has_value) {
            o->ticks = uint32_t(std::strtoul(argv[++i], nullptr, 10));
        } else if (a == "--timeout-ms" && has_value) {
            o->timeout_ms = std::strtoull(argv[++i], nullptr, 10);
        } else {
            return false;
        }
    }
    return !o->id.empty() && o->seat >= 0 && o->seat < o->seats && o->seats >= 2 && o->seats <= 8 &&
           !o->peers.empty();
}

// Takes the complete lines waiting on standard input.
std::vector<std::string> read_lines(std::string* pending)
{
    char buf[8192];
    for (;;) {
        const ssize_t n = read(0, buf, sizeof buf);
        if (n <= 0)
            break;
        pending->append(buf, size_t(n));
    }
    std::vector<std::string> lines;
    size_t nl;
    while ((nl = pending->find('\n')) != std::string::npos) {
        lines.push_back(pending->substr(0, nl));
        pending->erase(0, nl + 1);
    }
    return lines;
}

void push_signal_line(RNetHostIce* hub, const std::string& line)
{
    static char from[128], hex[2 * RNET_ICE_SIGNAL_TEXT + 2], text[RNET_ICE_SIGNAL_TEXT + 1];
    int seat = 0, type = 0, flag = 0;
    hex[0] = '\0';
    if (std::sscanf(line.c_str(), "signal %127s %d %d %d %4101s", from, &seat, &type, &flag, hex) < 4)
        return;
    size_t i = 0;
    for (; hex[2 * i] && hex[2 * i + 1] && i < RNET_ICE_SIGNAL_TEXT; ++i) {
        const char byte[3] = {hex[2 * i], hex[2 * i + 1], 0};
        text[i] = char(std::strtoul(byte, nullptr, 16));
    }
    text[i] = '\0';
    rnet_host_ice_push_signal(hub, from, seat, type, flag, text);
}

struct Match {
    int seat = 0;
    uint32_t ticks = 0;
    uint32_t published = 0;
};

void sample(uint32_t tick, RNetInputFrame* out, void* user)
{
    auto* m = static_cast<Match*>(user);
    out->payload_len = 4;
    for (int i = 0; i < 4; ++i)
        out->payload[i] = uint8_t(tick * 29 + uint32_t(m->seat) * 53 + uint32_t(i));
}

void publish(uint32_t tick, const RNetInputFrame* frames, uint32_t count, void* user)
{
    auto* m = static_cast<Match*>(user);
    if (tick >= m->ticks)
        return;
    ++m->published;
    std::printf("rnet_hub_peer: tick=%u hash=%08x\n", tick, rnet_session_confirm_hash(tick, frames, count));
}

// Hands the completed agents to a peer session and plays the match over them.
int play_match(const Options& o, RNetHostIce** hub, uint64_t deadline)
{
    std::vector<RNetIceHubPair> pairs;
    for (const auto& [id, seat] : o.peers) {
        RNetIceAgent* agent = rnet_host_ice_take_completed(*hub, id.c_str());
        std::printf("rnet_hub_peer: taken %s frozen=%d state=%d\n", id.c_str(), rnet_ice_agent_is_frozen(agent),
                    rnet_ice_agent_state(agent));
        if (!agent)
            return 2;
        pairs.push_back(RNetIceHubPair{seat, agent});
    }
    g_taken = true;
    RNetHostIceStatus st;
    rnet_host_ice_status(*hub, &st);
    std::printf("rnet_hub_peer: hub after take peers=%d completed=%d\n", st.peer_count, st.completed_count);
    // Taken agents are silent: polling them must emit nothing through the hub.
    for (const auto& pr : pairs)
        rnet_ice_agent_poll(pr.agent);
    std::printf("rnet_hub_peer: emits after take=%d\n", g_emits_after_take);
    rnet_host_ice_destroy(hub);

    Match m;
    m.seat = o.seat;
    m.ticks = o.ticks;
    RNetSessionConfig c{};
    c.seats = uint8_t(o.seats);
    c.local_slot = uint8_t(o.seat);
    c.input_delay = 2;
    c.input_redundancy = 3;
    c.session_id = kSessionId;
    c.magic = RNET_WIRE_MAGIC;
    RNetSessionCallbacks cb{};
    cb.sample_local = sample;
    cb.publish = publish;
    cb.user = &m;
    RNetSession* s = rnet_session_create(&c, &cb);
    const int adopted = !s                 ? -1
                        : o.host           ? rnet_session_start_ice_hub_adopt(s, pairs.data(), int(pairs.size()))
                                           : rnet_session_adopt_ice_agent(s, pairs[0].agent);
    if (adopted != 0) {
        std::printf("rnet_hub_peer: adoption failed\n");
        rnet_session_destroy(s);
        for (const auto& pr : pairs)
            rnet_host_ice_destroy_agent(pr.agent);
        return 2;
    }
    uint64_t done_at = 0;
    int rc = 1;
    while (rnet_os_monotonic_ms() < deadline) {
        rnet_session_pump(s);
        while (rnet_session_is_running(s) && rnet_session_sim_tick(s) < o.ticks &&
               rnet_session_try_admit(s, rnet_session_sim_tick(s)))
            rnet_session_advance(s);
        if (!done_at && m.published >= o.ticks) {
            std::printf("rnet_hub_peer: done\n");
            std::fflush(stdout);
            done_at = rnet_os_monotonic_ms();
        }
        // The others still need this side's inputs for their last ticks.
        if (done_at && rnet_os_monotonic_ms() - done_at >= kLingerMs) {
            rc = 0;
            break;
        }
        rnet_os_sleep_micros(1000);
    }
    rnet_session_destroy(s);
    return rc;
}

}  // namespace

int main(int argc, char** argv)
{
    Options o;
    if (!parse(argc, argv, &o)) {
        std::fprintf(stderr, "usage: rnet_hub_peer --id ID --seat N [--host] --peer ID:SEAT ... [--stun HOST:PORT] "
                             "[--seats S] [--bind ADDRESS] [--ticks N] [--timeout-ms MS]\n");
        return 64;
    }
    fcntl(0, F_SETFL, fcntl(0, F_GETFL) | O_NONBLOCK);
    std::vector<RNetHostIcePlanPeer> plan_peers;
    for (const auto& [id, seat] : o.peers)
        plan_peers.push_back(RNetHostIcePlanPeer{id.c_str(), seat});
    RNetHostIcePlan plan{};
    plan.active = 1;
    plan.is_host = o.host ? 1 : 0;
    plan.local_slot = o.seat;
    plan.peers = plan_peers.data();
    plan.peer_count = int32_t(plan_peers.size());
    plan.stun_host = o.stun_host.empty() ? nullptr : o.stun_host.c_str();
    plan.stun_port = o.stun_port;
    plan.bind_address = o.bind.empty() ? nullptr : o.bind.c_str();
    plan.signal_fn = on_signal;
    plan.report_fn = on_report;

    RNetHostIce* hub = rnet_host_ice_create();
    const uint64_t deadline = rnet_os_monotonic_ms() + o.timeout_ms;
    std::string pending;
    bool ready = false;
    while (rnet_os_monotonic_ms() < deadline) {
        // As in the lobby's pump, the hub knows the room before the first signal is read: a hub
        // without a mode refuses signals.
        rnet_host_ice_update(hub, &plan);
        for (const std::string& line : read_lines(&pending)) {
            if (line == "take")
                return play_match(o, &hub, deadline);
            push_signal_line(hub, line);
        }
        if (!ready) {
            RNetHostIceStatus st;
            rnet_host_ice_status(hub, &st);
            bool measured = st.completed_count == int(o.peers.size());
            for (const auto& [id, seat] : o.peers)
                measured = measured && rnet_host_ice_peer_rtt_ms(hub, seat) >= 0;
            if (measured && (o.host || st.reports_sent > 0)) {
                ready = true;
                std::printf("rnet_hub_peer: ready\n");
                for (int i = 0; i < st.peer_count; ++i)
                    std::printf("rnet_hub_peer: peer %s seat=%d state=%d pair=%s generation=%d rtt=%d\n",
                                st.peers[i].peer_id, st.peers[i].seat, st.peers[i].state, st.peers[i].pair_type,
                                st.peers[i].generation, rnet_host_ice_peer_rtt_ms(hub, st.peers[i].seat));
                std::fflush(stdout);
            }
        }
        rnet_os_sleep_micros(5000);
    }
    rnet_host_ice_destroy(&hub);
    return 1;
}
