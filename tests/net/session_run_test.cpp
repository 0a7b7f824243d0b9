// Whole matches between rnet_peer processes over loopback inside the test's network namespace: a
// LAN hub host (seat 0), guests and an observer play seeded pads in lockstep, and every peer must
// print the same hash for every tick. The simulated link adds latency, jitter and loss.
#include "lobby_fixture.h"
#include "peer_process.h"
#include "raw_lobby_client.h"
#include "psx/rnet_proto.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <map>
#include <memory>
#include <thread>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kHostPort = 41000;

struct MatchRun {
    int seats = 2;
    uint32_t ticks = 600;
    uint32_t delay = 2;
    uint32_t occupied = 0;  // 0: every seat
    bool observer = false;
    std::vector<std::string> extra;  // options for every peer
    std::map<int, std::vector<std::string>> seat_extra;
    bool quiet_stderr = false;
};

struct Outcome {
    std::vector<Child> peers;  // seat order; the observer last
    std::vector<int> seat;
    std::vector<int> rc;
    bool in_time = false;
};

bool occupied(const MatchRun& r, int seat) { return r.occupied == 0 || (r.occupied >> seat) & 1u; }

std::vector<std::string> args_for(const MatchRun& r, int seat)
{
    std::vector<std::string> a = {"--match", "--seat", std::to_string(seat), "--seats", std::to_string(r.seats),
                                  "--bind", "127.0.0.1:" + std::to_string(kHostPort + seat), "--ticks",
                                  std::to_string(r.ticks), "--delay", std::to_string(r.delay), "--session", "0x77",
                                  "--occupied", std::to_string(r.occupied), "--seed", "42", "--sim-seed",
                                  std::to_string(1000 + seat), "--timeout-ms", "60000"};
    if (seat > 0) {
        a.push_back("--peer");
        a.push_back("127.0.0.1:" + std::to_string(kHostPort));
    }
    if (seat == r.seats) {
        a.push_back("--relay-slot");
        a.push_back(std::to_string(r.seats));
    }
    a.insert(a.end(), r.extra.begin(), r.extra.end());
    auto it = r.seat_extra.find(seat);
    if (it != r.seat_extra.end())
        a.insert(a.end(), it->second.begin(), it->second.end());
    return a;
}

// Starts the host, waits until it is bound, starts the observer before the guests (the host starts
// the match as soon as every seat is ready), then reads everyone to the end.
Outcome play(const MatchRun& r, int deadline_s)
{
    Outcome o;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(deadline_s);
    std::vector<int> order = {0};
    if (r.observer)
        order.push_back(r.seats);
    for (int s = 1; s < r.seats; ++s)
        if (occupied(r, s))
            order.push_back(s);
    o.peers.reserve(order.size());
    for (int s : order) {
        o.peers.push_back(spawn_peer(args_for(r, s), r.quiet_stderr));
        o.seat.push_back(s);
        read_until(o.peers.back(), "rnet_peer: ready\n", deadline);
    }
    std::vector<Child*> all;
    for (auto& c : o.peers)
        all.push_back(&c);
    o.in_time = read_all(all, deadline);
    for (auto& c : o.peers)
        o.rc.push_back(finish(c));
    return o;
}

std::vector<std::string> tick_lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("rnet_peer: tick=", 0) == 0)
            lines.push_back(line);
    return lines;
}

unsigned field(const std::string& text, const char* key)
{
    auto at = text.rfind(std::string(" ") + key + "=");
    return at == std::string::npos ? ~0u : unsigned(std::strtoul(text.c_str() + at + std::strlen(key) + 2, nullptr, 0));
}

void expect_identical_ticks(const MatchRun& r, const Outcome& o)
{
    ASSERT_TRUE(o.in_time);
    const std::vector<std::string> ref = tick_lines(o.peers[0].text);
    ASSERT_EQ(ref.size(), r.ticks) << o.peers[0].text.substr(0, 400);
    for (size_t i = 0; i < o.peers.size(); ++i) {
        SCOPED_TRACE("seat " + std::to_string(o.seat[i]));
        const std::string& text = o.peers[i].text;
        EXPECT_EQ(o.rc[i], 0) << text.substr(text.size() > 400 ? text.size() - 400 : 0);
        EXPECT_NE(text.find("rnet_peer: done "), std::string::npos);
        EXPECT_EQ(field(text, "desync"), 0u);
        EXPECT_TRUE(tick_lines(text) == ref);
    }
}

void set_link(const char* latency, const char* jitter, const char* loss)
{
    setenv("RNET_SIM_LATENCY_MS", latency, 1);
    setenv("RNET_SIM_JITTER_MS", jitter, 1);
    setenv("RNET_SIM_LOSS_PCT", loss, 1);
}

void clear_link()
{
    for (const char* v : {"RNET_SIM_LATENCY_MS", "RNET_SIM_JITTER_MS", "RNET_SIM_LOSS_PCT"})
        unsetenv(v);
}

}  // namespace

TEST(NetSessionRun, TwoPeersPlay3600IdenticalTicksAndReachRunningQuickly)
{
    MatchRun r;
    r.ticks = 3600;
    r.delay = 2;
    Outcome o = play(r, 20);
    expect_identical_ticks(r, o);
    // Handshake: the guest, started after the host was bound, runs within 250 ms of its start.
    unsigned ms = ~0u;
    auto at = o.peers[1].text.find("rnet_peer: running after ");
    ASSERT_NE(at, std::string::npos);
    std::sscanf(o.peers[1].text.c_str() + at, "rnet_peer: running after %u ms", &ms);
    EXPECT_LE(ms, 250u);
}

TEST(NetSessionRun, ThreePeersPlay3600IdenticalTicks)
{
    MatchRun r;
    r.seats = 3;
    r.ticks = 3600;
    r.delay = 2;
    expect_identical_ticks(r, play(r, 20));
}

// 40 ms one way with 10 ms jitter and 5 % loss on every receiving side. Lockstep admits at most D
// ticks per round trip, so the delay is high enough to keep each run short, and admission is tried
// once per frame as a frame loop does; eight seats try every other frame, since every peer's
// confirmations reach all the others through the hub.
void lossy_run(int seats, uint32_t occupied_mask, bool observer, uint32_t ticks, uint32_t delay, int attempt_ms)
{
    set_link("40", "10", "5");
    MatchRun r;
    r.seats = seats;
    r.occupied = occupied_mask;
    r.observer = observer;
    r.ticks = ticks;
    r.delay = delay;
    r.extra = {"--attempt-ms", std::to_string(attempt_ms)};
    r.quiet_stderr = seats > 4;
    Outcome o = play(r, 40);
    expect_identical_ticks(r, o);
    clear_link();
}

TEST(NetSessionRun, TwoPeersAgreeOnEveryTickOverALossyLink) { lossy_run(2, 0, false, 600, 16, 16); }

TEST(NetSessionRun, ThreePlayersAnEmptySeatAndAnObserverAgreeOverALossyLink)
{
    lossy_run(4, 0b0111, true, 600, 16, 16);
}

TEST(NetSessionRun, EightPeersAgreeOnEveryTickOverALossyLink) { lossy_run(8, 0, false, 400, 8, 33); }

TEST(NetSessionRun, ALeavingGuestIsSeenGoneAtOnce)
{
    MatchRun r;
    r.ticks = 3000;
    r.extra = {"--liveness-ms", "1500"};
    r.seat_extra[1] = {"--bye-at", "100"};
    Outcome o = play(r, 20);
    ASSERT_TRUE(o.in_time);
    EXPECT_NE(o.peers[1].text.find("rnet_peer: left seat=1"), std::string::npos) << o.peers[1].text;
    const std::string& host = o.peers[0].text;
    EXPECT_NE(host.find("rnet_peer: peer_lost seat=0"), std::string::npos) << host;
    EXPECT_EQ(field(host, "gone"), 0b10u);
    EXPECT_LT(field(host, "published"), 3000u);
}

// A third socket on the host's port floods it with INPUT datagrams for seat 1 and BYEs for seats
// 1 to 5, well formed and of the match's session. Unkeyed, seat 1 already belongs to the guest's
// address, so the forgeries start once the guest runs; with a session key they start at once and
// may try any seat first. Either way the host and the guest play the same ticks and no seat is
// marked gone but by the guest's own BYE at the end.
TEST(NetSessionRun, ForgedInputsAndByesFromAThirdSocketChangeNothing)
{
    const std::string key(64, 'a');
    for (const bool keyed : {false, true}) {
        SCOPED_TRACE(keyed ? "sealed" : "unsealed");
        MatchRun r;
        r.ticks = 1200;
        if (keyed)
            r.extra = {"--key", key};
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        Outcome o;
        o.peers.reserve(2);
        o.peers.push_back(spawn_peer(args_for(r, 0)));
        o.seat.push_back(0);
        ASSERT_TRUE(read_until(o.peers[0], "rnet_peer: ready\n", deadline));
        std::atomic<bool> stop{false};
        auto forge = [&] {
            const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in host{};
            host.sin_family = AF_INET;
            host.sin_port = htons(kHostPort);
            host.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            uint8_t buf[256];
            for (uint32_t tick = 0; !stop; ++tick) {
                RNetInputFrame f{};
                f.tick = tick % r.ticks;
                f.payload_len = 8;
                std::memset(f.payload, 0xEE, 8);
                int n = rnet_proto_encode_input(buf, sizeof buf, RNET_WIRE_MAGIC, 0x77, 1, 0, 0, &f, 1);
                sendto(fd, buf, size_t(n), 0, reinterpret_cast<sockaddr*>(&host), sizeof host);
                n = rnet_proto_encode_bye(buf, sizeof buf, RNET_WIRE_MAGIC, 0x77, uint8_t(1 + tick % 5));
                sendto(fd, buf, size_t(n), 0, reinterpret_cast<sockaddr*>(&host), sizeof host);
                usleep(200);
            }
            close(fd);
        };
        std::thread forger;
        if (keyed)
            forger = std::thread(forge);
        o.peers.push_back(spawn_peer(args_for(r, 1)));
        o.seat.push_back(1);
        ASSERT_TRUE(read_until(o.peers[1], "rnet_peer: running", deadline)) << o.peers[1].text;
        if (!keyed)
            forger = std::thread(forge);
        o.in_time = read_all({&o.peers[0], &o.peers[1]}, deadline);
        stop = true;
        forger.join();
        for (auto& c : o.peers)
            o.rc.push_back(finish(c));
        expect_identical_ticks(r, o);
        // Only the guest's own BYE at the end counts.
        EXPECT_EQ(field(o.peers[0].text, "gone") & ~0b10u, 0u) << o.peers[0].text.substr(0, 400);
    }
}

TEST(NetSessionRun, ASilentGuestIsLostAfterTheLivenessTimeout)
{
    MatchRun r;
    r.ticks = 100000;
    r.extra = {"--liveness-ms", "1500", "--quiet"};
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    Child host = spawn_peer(args_for(r, 0));
    ASSERT_TRUE(read_until(host, "rnet_peer: ready\n", deadline));
    Child guest = spawn_peer(args_for(r, 1));
    ASSERT_TRUE(read_until(host, "rnet_peer: running", deadline)) << host.text;
    const auto killed = std::chrono::steady_clock::now();
    kill(guest.pid, SIGKILL);
    ASSERT_TRUE(read_all({&host}, deadline));
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - killed);
    finish(guest);
    EXPECT_EQ(finish(host), 2);
    EXPECT_NE(host.text.find("rnet_peer: peer_lost seat=0"), std::string::npos) << host.text;
    EXPECT_EQ(field(host.text, "gone"), 0u);
    EXPECT_GE(waited.count(), 1400);
    EXPECT_LT(waited.count(), 5000);
}

// The field of a server text under key (a string or a number), as text.
std::string text_field(const std::string& text, const std::string& key)
{
    const size_t at = text.find("\"" + key + "\":");
    if (at == std::string::npos)
        return {};
    size_t v = at + key.size() + 3;
    if (text[v] == '"')
        return text.substr(v + 1, text.find('"', v + 1) - v - 1);
    return text.substr(v, text.find_first_of(",}", v) - v);
}

struct RelayLaunch {
    std::string session, key;
};

// Seats raw clients in a room whose caps force the server's input relay, readies them and starts
// it; the launch's session id and session key, as every member read them (empty when they
// disagree).
RelayLaunch launch_over_relay(uint16_t port, int seats, std::vector<std::unique_ptr<RawLobbyClient>>& members)
{
    const std::string hello = R"({"op":"hello","display_name":"P","game_name":"Fight","seal":1})";
    members.push_back(std::make_unique<RawLobbyClient>(port));
    members[0]->send(hello);
    members[0]->send(R"({"op":"create","name":"Relay","game_name":"Fight","max_slots":)" + std::to_string(seats) +
                     R"(,"host_bind":"127.0.0.1:0","display_name":"P","match_caps":{"force_input_relay":true}})");
    const std::string room = text_field(members[0]->next_op("created"), "lobby_id");
    for (int i = 1; i < seats; ++i) {
        members.push_back(std::make_unique<RawLobbyClient>(port));
        members[i]->send(hello);
        members[i]->send(R"({"op":"join","lobby_id":")" + room + R"(","guest_bind":"127.0.0.1:0","display_name":"P"})");
        members[i]->next_op("joined");
    }
    for (auto& m : members)
        m->send(R"({"op":"set_ready","ready":true})");
    // Each connection has its own thread on the server: start once the host has seen all ready.
    for (std::string update; update.find("\"all_ready\":true") == std::string::npos;) {
        update = members[0]->next_op("lobby_update");
        if (update.empty())
            return {};
    }
    members[0]->send(R"({"op":"start"})");
    RelayLaunch l;
    for (auto& m : members) {
        const std::string launch = m->next_op("launch");
        const RelayLaunch mine{text_field(launch, "session_id"), text_field(launch, "session_key")};
        if (mine.session.empty() || mine.key.size() != 64 || text_field(launch, "relay_endpoint").empty() ||
            (!l.session.empty() && (mine.session != l.session || mine.key != l.key)))
            return {};
        l = mine;
    }
    return l;
}

// A stranger's socket on another address of the loopback net.
struct Stranger {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in relay{};
    Stranger(const std::string& relay_endpoint)
    {
        sockaddr_in own{};
        own.sin_family = AF_INET;
        inet_pton(AF_INET, "127.0.0.2", &own.sin_addr);
        bind(fd, reinterpret_cast<sockaddr*>(&own), sizeof own);
        relay.sin_family = AF_INET;
        const size_t colon = relay_endpoint.rfind(':');
        inet_pton(AF_INET, relay_endpoint.substr(0, colon).c_str(), &relay.sin_addr);
        relay.sin_port = htons(uint16_t(std::atoi(relay_endpoint.c_str() + colon + 1)));
    }
    ~Stranger() { close(fd); }
    // The relay's 14-byte minimum: a header naming the session and sender 0.
    void send(uint32_t session)
    {
        unsigned char d[14] = {};
        for (int i = 0; i < 4; ++i)
            d[6 + i] = uint8_t(session >> (8 * i));
        sendto(fd, d, sizeof d, 0, reinterpret_cast<sockaddr*>(&relay), sizeof relay);
    }
    bool received_anything()
    {
        unsigned char d[2048];
        return recv(fd, d, sizeof d, MSG_DONTWAIT) > 0;
    }
};

// Every seat, the host's included, dials the test lobby server's input relay, which forwards each
// launch's datagrams among that room's members only: rooms of two and three players in turn, each
// sealed under its own launch's key, must agree on every tick, while a stranger who floods the
// relay with session ids and then names each launch's own is never forwarded anything and takes
// no place.
TEST(NetSessionRun, PeersPlayInLockstepThroughTheLobbyServersInputRelay)
{
    lobby_fixture::LobbyServer server({"--input-relay", "1"});
    ASSERT_TRUE(server.running());
    ASSERT_TRUE(server.wait_line("input relay on 127.0.0.1:"));
    std::string relay;
    for (const std::string& l : server.lines())
        if (l.find("input relay on ") != std::string::npos)
            relay = l.substr(l.find(" on ") + 4);
    Stranger stranger(relay);
    for (uint32_t id = 1; id <= 600; ++id)
        stranger.send(id);
    std::vector<std::unique_ptr<RawLobbyClient>> rooms[2];
    std::string keys;
    for (int seats : {2, 3}) {
        SCOPED_TRACE(std::to_string(seats) + " seats");
        const RelayLaunch launch = launch_over_relay(server.port(), seats, rooms[seats - 2]);
        ASSERT_FALSE(launch.session.empty());
        EXPECT_EQ(keys.find(launch.key), std::string::npos) << "every launch has a key of its own";
        keys += launch.key;
        const std::string& session = launch.session;
        stranger.send(uint32_t(std::strtoul(session.c_str(), nullptr, 10)));
        MatchRun r;
        r.seats = seats;
        r.ticks = 600;
        Outcome o;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        o.peers.reserve(size_t(seats));
        for (int seat = 0; seat < seats; ++seat) {
            o.peers.push_back(spawn_peer({"--match", "--seat", std::to_string(seat), "--seats", std::to_string(seats),
                                          "--bind", "127.0.0.1:0", "--peer", relay, "--session", session, "--ticks",
                                          std::to_string(r.ticks), "--seed", "42", "--timeout-ms", "25000", "--key",
                                          launch.key}));
            o.seat.push_back(seat);
            read_until(o.peers.back(), "rnet_peer: ready\n", deadline);
        }
        std::vector<Child*> all;
        for (auto& c : o.peers)
            all.push_back(&c);
        o.in_time = read_all(all, deadline);
        for (auto& c : o.peers)
            o.rc.push_back(finish(c));
        expect_identical_ticks(r, o);
        for (int seat = 0; seat < seats; ++seat)
            EXPECT_TRUE(server.wait_line("input relay session " + session + " sender " + std::to_string(seat) + " at 127.0.0.1:", 100));
        EXPECT_FALSE(stranger.received_anything());
    }
}

// Two processes, each with a fresh ICE agent (seat 0 offers); the test carries the signalling lines
// between them as the lobby would.
TEST(NetSessionRun, TwoProcessesConnectOverIceAndAgree)
{
    signal(SIGPIPE, SIG_IGN);
    MatchRun r;
    r.ticks = 600;
    r.extra = {"--ice"};
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    Child peers[2] = {spawn_peer(args_for(r, 0), false, true), spawn_peer(args_for(r, 1), false, true)};
    size_t routed[2] = {0, 0};  // bytes of each child's output already scanned for signals
    bool open[2] = {true, true};
    while ((open[0] || open[1]) && std::chrono::steady_clock::now() < deadline) {
        pollfd fds[2] = {{peers[0].out, POLLIN, 0}, {peers[1].out, POLLIN, 0}};
        if (poll(fds, 2, 100) <= 0)
            continue;
        for (int i = 0; i < 2; ++i) {
            if (!open[i] || !fds[i].revents)
                continue;
            char buf[8192];
            const ssize_t n = read(peers[i].out, buf, sizeof buf);
            if (n <= 0) {
                open[i] = false;
                continue;
            }
            peers[i].text.append(buf, size_t(n));
            size_t nl;
            while ((nl = peers[i].text.find('\n', routed[i])) != std::string::npos) {
                const std::string line = peers[i].text.substr(routed[i], nl + 1 - routed[i]);
                routed[i] = nl + 1;
                const std::string tag = "rnet_peer: signal ";
                if (line.rfind(tag, 0) == 0) {
                    const std::string out = "signal " + line.substr(tag.size());
                    ASSERT_EQ(write(peers[1 - i].in, out.data(), out.size()), ssize_t(out.size()));
                }
            }
        }
    }
    for (auto& p : peers)
        if (p.pid > 0 && (open[0] || open[1]))
            kill(p.pid, SIGKILL);
    Outcome o;
    for (int i = 0; i < 2; ++i) {
        o.rc.push_back(finish(peers[i]));
        o.seat.push_back(i);
        o.peers.push_back(peers[i]);
    }
    o.in_time = !open[0] && !open[1];
    expect_identical_ticks(r, o);
    for (auto& p : o.peers)
        EXPECT_NE(p.text.find("rnet_peer: ice_path=host"), std::string::npos) << p.text.substr(0, 300);
}
