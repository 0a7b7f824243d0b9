// Netplay start and shutdown: refusals that leave nothing behind, the start's clamps, two runner
// processes playing a match, and rematches against a runner without leaked descriptors or threads.
// Runs inside its own network namespace.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <spawn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <signal.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "net/peer_process.h"
#include "psx/netplay.h"
#include "psx/netplay_session.h"
#include "psx/netplay_texts.h"
#include "psx/rnet_os.h"
#include "psx/sio.h"

// Drives the process-wide netplay session through its start and shutdown calls, and plays it
// against runner child processes over loopback UDP. Tests build a config from one loopback base,
// change a few fields, start the session, check what it reports, and shut it down so that the next
// start begins from idle. Children write to a pipe whose collected text is searched for exact log
// lines. For matches, the expected pad checksum is computed here from the seeds, so a runner's
// result is compared with an independent value and not only with its peer's. Timed loops and reads
// share absolute deadlines, and the in-process side must keep pumping its session while it waits.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// A runner with its standard output and error on one pipe, with extra environment variables.
Child spawn_runner(const std::vector<std::string>& args, const std::vector<std::string>& env = {})
{
    // Both arrays hold borrowed pointers into environ, args and env, so those strings have to stay
    // alive until posix_spawn has returned. The inherited environment is kept and the extra
    // variables are appended after it.
    std::vector<char*> envp;
    for (char** e = environ; *e; ++e)
        envp.push_back(*e);
    for (const auto& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    Child c;
    int p[2];
    // Close-on-exec on both ends keeps the raw pipe descriptors out of this child and of any child
    // spawned later. A stray write end in another process would hold the pipe open after the
    // runner had exited.
    if (pipe2(p, O_CLOEXEC) != 0)
        return c;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // dup2 clears close-on-exec on its target, so descriptors 1 and 2 survive the exec although
    // p[1] itself does not.
    posix_spawn_file_actions_adddup2(&fa, p[1], 1);
    posix_spawn_file_actions_adddup2(&fa, p[1], 2);
    std::vector<char*> argv{const_cast<char*>(PSX_CORE_RUN_EXE)};
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // posix_spawn returns an error number and may leave the pid unspecified on failure, hence the
    // explicit -1.
    if (posix_spawn(&c.pid, PSX_CORE_RUN_EXE, &fa, nullptr, argv.data(), envp.data()) != 0)
        c.pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    // The parent has to drop its write end, otherwise reading c.out would never reach end of file
    // once the runner exits.
    close(p[1]);
    c.out = p[0];
    return c;
}

// Counts the entries whose names do not start with a dot, or gives -1 if the directory cannot be
// opened. For /proc/self/fd the count includes the descriptor that opendir itself holds; that
// extra one is in both the before and the after count, so the two still compare equal.
int count_entries(const char* dir)
{
    DIR* d = opendir(dir);
    if (!d)
        return -1;
    int n = 0;
    while (const dirent* e = readdir(d))
        n += e->d_name[0] != '.';
    closedir(d);
    return n;
}

// A UDP socket bound to 127.0.0.1:port (0: any); -1 when the port is taken.
int bind_udp(uint16_t port, uint16_t* bound = nullptr)
{
    // SOCK_CLOEXEC keeps a held port from leaking into a spawned runner, which would keep it bound
    // after this process closes its copy.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    // With port 0 the kernel chooses the port at bind time, so the real number has to be read
    // back. The caller's variable is written only on success.
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    if (bound)
        *bound = ntohs(a.sin_port);
    return fd;
}

// Lets the kernel pick a port, then closes the socket so that a session or runner can bind the
// same number. Nothing reserves the port in between.
uint16_t free_udp_port()
{
    uint16_t port = 0;
    const int fd = bind_udp(0, &port);
    ::close(fd);
    return port;
}

// A config that starts successfully as it stands: seat 0 on loopback with a kernel-chosen port.
// Tests whose peer must know the port overwrite the bind text.
PsxNetplayConfig base_config()
{
    PsxNetplayConfig cfg;
    psx_netplay_config_defaults(&cfg);
    cfg.enabled = 1;
    std::snprintf(cfg.bind, sizeof cfg.bind, "127.0.0.1:0");
    return cfg;
}

// Checks every public sign of a session at once, and is called both after a refused start and
// after a shutdown, since the two must look the same from outside.
void expect_idle()
{
    EXPECT_EQ(psx_netplay_session(), nullptr);
    EXPECT_EQ(psx_netplay_active(), 0);
    EXPECT_EQ(g_psx_netplay_live, 0) << "the switch the interrupt check reads";
    EXPECT_EQ(psx_netplay_local_slot(), -1);
    EXPECT_STREQ(psx_netplay_transport_name(), "none");
}

TEST(NetplayStart, RefusalsLeaveNoSessionPortOrThread)
{
    // The port is picked before the counts are taken, so its temporary socket is already closed
    // and does not disturb the baseline.
    const uint16_t port = free_udp_port();
    const int fds = count_entries("/proc/self/fd");
    const int threads = count_entries("/proc/self/task");
    struct Case {
        const char* name;
        int answer;
        void (*edit)(PsxNetplayConfig&);
    } cases[] = {
        {"not enabled", -1, [](PsxNetplayConfig& c) { c.enabled = 0; }},
        {"spectator relay slot below the seats", -1, [](PsxNetplayConfig& c) { c.spectator = 1, c.relay_slot = 1; }},
        {"spectator relay slot 256", -1, [](PsxNetplayConfig& c) { c.spectator = 1, c.relay_slot = 256; }},
        {"63-digit fingerprint", -5, [](PsxNetplayConfig& c) { std::memset(c.content_fp, 'a', 63), c.content_fp[63] = 0; }},
        {"non-hex fingerprint", -5, [](PsxNetplayConfig& c) { std::memset(c.content_fp, 'g', 64), c.content_fp[64] = 0; }},
        {"server relay without a peer", -4, [](PsxNetplayConfig& c) { c.force_input_relay = 1; }},
        {"host relay over ICE on LAN", -4, [](PsxNetplayConfig& c) { c.host_relay_ice = 1, c.transport = 2; }},
        {"ICE hub", -5, [](PsxNetplayConfig& c) { c.host_relay_ice = 1; }},
        {"single ICE agent", -4, [](PsxNetplayConfig& c) { c.transport = 1; }},
        {"bind text without a port", -3, [](PsxNetplayConfig& c) { std::snprintf(c.bind, sizeof c.bind, "nonsense"); }},
        {"unusable peer", -3, [](PsxNetplayConfig& c) { std::snprintf(c.peer, sizeof c.peer, "999.1.1.1:70000"); }},
        {"everything out of range", -1, [](PsxNetplayConfig& c) {
             // The relay slot of -1 for a spectator gives the same answer as the two relay slot
             // cases above; the other wild values must not cause a crash or leave anything behind
             // on the way there.
             c.seats = -7, c.local_slot = 99, c.input_delay = 1000, c.input_prediction = -4, c.spectator = 1;
             c.relay_slot = -1, c.occupied_mask = 0xFFFFFFFF, c.transport = 77;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PsxNetplayConfig cfg = base_config();
        // The fixed port goes in before the edit runs, because the bind text case replaces the
        // whole string. All cases share this one port, so a socket left open by one of them shows
        // up at once.
        std::snprintf(cfg.bind, sizeof cfg.bind, "127.0.0.1:%u", port);
        c.edit(cfg);
        EXPECT_EQ(psx_netplay_start(&cfg), c.answer);
        expect_idle();
        // Binding the port again proves that the refused start released it. The probe is closed
        // right after, which frees the port for the next case.
        const int fd = bind_udp(port);
        EXPECT_GE(fd, 0) << "the port is still held";
        ::close(fd);
    }
    EXPECT_EQ(psx_netplay_start(nullptr), -1);
    EXPECT_EQ(count_entries("/proc/self/fd"), fds);
    EXPECT_EQ(count_entries("/proc/self/task"), threads);
}

TEST(NetplayStart, ABusyPortIsReportedWithTheSystemError)
{
    uint16_t port = 0;
    // The holder stays open to the end of the test, so the in-process start and the runner both
    // meet the same occupied port.
    const int holder = bind_udp(0, &port);
    ASSERT_GE(holder, 0);
    PsxNetplayConfig cfg = base_config();
    std::snprintf(cfg.bind, sizeof cfg.bind, "127.0.0.1:%u", port);
    EXPECT_EQ(psx_netplay_start(&cfg), -3);
    expect_idle();

    // The runner diagnoses the bind itself and prints the user's text.
    Child runner = spawn_runner({"--netplay", "--net-bind", cfg.bind});
    ASSERT_TRUE(read_all({&runner}, Clock::now() + std::chrono::seconds(20)));
    EXPECT_EQ(finish(runner), 1);
    char want[256];
    // System error 98 is EADDRINUSE on Linux. The test wants the number in the user's text as well
    // as the port and the address.
    std::snprintf(want, sizeof want,
                  "Netplay could not open UDP port %u on 127.0.0.1 (system error 98). Another program or the "
                  "operating system holds that port. Choose another port and start again.",
                  port);
    EXPECT_NE(runner.text.find(want), std::string::npos) << runner.text;
    ::close(holder);
}

TEST(NetplayStart, TheRunnerTakesTheEnvironmentThenItsOptions)
{
    const std::string bind = "127.0.0.1:" + std::to_string(free_udp_port());
    // Garbage numbers read as 0 and are clamped; the peer text names no usable port.
    const std::vector<std::string> env{"PSX_NETPLAY=yes", "PSX_NET_SLOTS=abc", "PSX_NET_SLOT=-9", "PSX_NET_DELAY=zz",
                                       "PSX_NET_BIND=" + bind, "PSX_NET_PEER=127.0.0.1:70000",
                                       "PSX_NET_SESSION_ID=77"};
    // No options at all are passed here, so PSX_NETPLAY alone must switch netplay on.
    Child env_only = spawn_runner({}, env);
    ASSERT_TRUE(read_all({&env_only}, Clock::now() + std::chrono::seconds(20)));
    EXPECT_EQ(finish(env_only), 1);
    EXPECT_NE(env_only.text.find("Netplay could not start: the other player's address \"127.0.0.1:70000\" could not be "
                                 "used."),
              std::string::npos)
        << env_only.text;
    // The failure line shows the slot as the user gave it, -9, and not the clamped seat.
    EXPECT_NE(env_only.text.find("(slot=-9 bind=" + bind + " peer=127.0.0.1:70000)"), std::string::npos);

    // Options win over the environment: this one starts, waits for nobody and gives up on the link.
    Child options = spawn_runner({"--net-peer", "127.0.0.1:9", "--net-delay", "4", "--net-session-id", "5"},
                                 {"PSX_NETPLAY=1", "PSX_NET_BIND=" + bind, "PSX_NET_PEER=127.0.0.1:70000",
                                  "PSX_NET_SESSION_ID=77"});
    // The environment still names the peer that stopped the first runner, so reaching this line
    // proves that the option replaced it. Session 5 instead of 77 shows the same for the id.
    // Waiting for the text, not for the exit, leaves the runner alive.
    ASSERT_TRUE(read_until(options, "psx_netplay: started transport=lan slot=0 input_player=0 session=5 delay=4",
                           Clock::now() + std::chrono::seconds(20)))
        << options.text;
    kill(options.pid, SIGTERM);
    // Collects the child ended by the signal; its status is not checked, since it did not finish
    // by itself.
    finish(options);
}

TEST(NetplayStart, SeatsDelayAndMasksAreClamped)
{
    struct Case {
        const char* name;
        void (*edit)(PsxNetplayConfig&);
        // For a spectator, local_slot is the relay slot: with 2 seats and relay slot 2 the session
        // reports slot 2, one past the last seat.
        int seats, local_slot, spectator;
        // One bit for each seat played by somebody else. Seat 0 of 3 waits for seats 1 and 2, so
        // 0x6; seat 1 of 2 waits for seat 0, so 0x1; a spectator of 2 seats waits for both, so
        // 0x3.
        uint32_t peer_seats;
        // Text that must appear on standard error during the start, or null when the case makes no
        // claim about the log.
        const char* log;
    } cases[] = {
        {"seats 4 with the host spectating", [](PsxNetplayConfig& c) { c.seats = 4, c.host_spectates = 1; }, 3, 0, 0,
         0x6, "HOST SPECTATES"},
        {"seats 3 without", [](PsxNetplayConfig& c) { c.seats = 3; }, 2, 0, 0, 0x2, nullptr},
        {"seats 0", [](PsxNetplayConfig& c) { c.seats = 0; }, 2, 0, 0, 0x2, nullptr},
        {"local seat 5", [](PsxNetplayConfig& c) { c.local_slot = 5; }, 2, 1, 0, 0x1, nullptr},
        {"local seat -3", [](PsxNetplayConfig& c) { c.local_slot = -3; }, 2, 0, 0, 0x2, nullptr},
        {"spectator on relay slot 2", [](PsxNetplayConfig& c) { c.spectator = 1, c.relay_slot = 2; }, 2, 2, 1, 0x3,
         "SPECTATING - simulating 2 seat(s) from the wire, relay slot 2"},
        {"occupied 0x1 for seat 1", [](PsxNetplayConfig& c) { c.local_slot = 1, c.occupied_mask = 1; }, 2, 1, 0, 0x1,
         nullptr},
        {"occupied 0x1 for seat 0 of 3", [](PsxNetplayConfig& c) { c.seats = 3, c.host_spectates = 1, c.occupied_mask = 1; },
         3, 0, 0, 0x0, "occupied_mask=0x1 (sparse seats get local neutral inputs)"},
        {"delay 25", [](PsxNetplayConfig& c) { c.input_delay = 25; }, 2, 0, 0, 0x2, "delay=20"},
        {"delay -2", [](PsxNetplayConfig& c) { c.input_delay = -2; }, 2, 0, 0, 0x2, "delay=0"},
        {"port map", [](PsxNetplayConfig& c) { c.port_map_valid = 1, c.port_of_slot[0] = 1, c.port_of_slot[1] = 0; }, 2,
         0, 0, 0x2, "velmora: netplay slot->port map: 0->1 1->0\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PsxNetplayConfig cfg = base_config();
        c.edit(cfg);
        testing::internal::CaptureStderr();
        ASSERT_EQ(psx_netplay_start(&cfg), 0);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(psx_netplay_seat_count(), c.seats);
        EXPECT_EQ(psx_netplay_local_slot(), c.local_slot);
        EXPECT_EQ(psx_netplay_is_spectator(), c.spectator);
        EXPECT_EQ(psx_netplay_peer_seats(), c.peer_seats);
        EXPECT_STREQ(psx_netplay_transport_name(), "lan");
        if (c.log) {
            EXPECT_NE(err.find(c.log), std::string::npos) << err;
        }
        // A null log cannot express that a line must be missing, so this case is picked out by its
        // name; the two strings have to stay identical. The local seat 1 and the occupied seat 0
        // fill the match, so no sparse seats may be reported.
        if (!std::strcmp(c.name, "occupied 0x1 for seat 1")) {
            EXPECT_EQ(err.find("occupied_mask"), std::string::npos);
        }
        psx_netplay_shutdown();
        expect_idle();
    }
}

// A delay of 1 is raised to 5 under rollback, while 0 is kept as 0 and must not log a floor. The
// mode line repeats the resulting delay as D.
TEST(NetplayStart, RollbackFloorsTheDelayAndBindsTheEngine)
{
    char self[512];
    // readlink writes no terminator, so one byte is held back for it and the returned length says
    // where it goes.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = '\0';
    struct Case {
        int delay;
        const char* floor_line;
        const char* mode_line;
    } cases[] = {
        {1, "velmora: rb session delay floor 1 \u2192 5 (rollback min)\n",
         "velmora: netplay mode=rollback (D=5 P=4 invent+contract)\n"},
        {0, nullptr, "velmora: netplay mode=rollback (D=0 P=4 invent+contract)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.delay);
        PsxNetplayConfig cfg = base_config();
        cfg.rollback = 1;
        cfg.input_delay = c.delay;
        // The mode line goes to standard output and the floor and binary lines to standard error,
        // so both streams are captured around the start.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        ASSERT_EQ(psx_netplay_start(&cfg), 0);
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(out.find(c.mode_line), std::string::npos) << out;
        if (c.floor_line) {
            EXPECT_NE(err.find(c.floor_line), std::string::npos) << err;
        } else {
            EXPECT_EQ(err.find("delay floor"), std::string::npos) << err;
        }
        // The session runs inside this test process, so the binary it names is the test executable
        // itself.
        EXPECT_NE(err.find(std::string("velmora: rb binary path=") + self + " size="), std::string::npos) << err;
        EXPECT_EQ(psx_netplay_rb_active(), 0);  // bound, but no episode before the first tick
        psx_netplay_shutdown();
        expect_idle();
    }
}

TEST(NetplayStart, DiagnosticSummaryAndPadPorts)
{
    PsxNetplayConfig cfg = base_config();
    cfg.seats = 3;
    cfg.host_spectates = 1;
    // The player count differs from the 3 seats on purpose: the summary must pass on 5 as
    // configured and take only max_players from the seats.
    cfg.diag_players = 5;
    ASSERT_EQ(psx_netplay_start(&cfg), 0);
    char arch[24];
    int32_t max_players = 0, players = 0;
    EXPECT_EQ(psx_netplay_diag_snapshot(arch, sizeof arch, &max_players, &players), 1);
    EXPECT_STREQ(arch, "host_relay");
    EXPECT_EQ(max_players, 3);
    EXPECT_EQ(players, 5);
    // Three seats need only two pads here, because the spectating host in seat 0 has no port.
    EXPECT_EQ(np_pad_count(3), 2u);
    EXPECT_EQ(np_pad_count(0), 0u);
    psx_netplay_shutdown();

    cfg = base_config();
    ASSERT_EQ(psx_netplay_start(&cfg), 0);
    EXPECT_EQ(np_pad_count(2), 2u);
    psx_netplay_shutdown();
    cfg.port_map_valid = 1;
    // A valid map that sends every seat to -1 leaves no pad at all, unlike the config without a
    // map just above, which gives two.
    cfg.port_of_slot[0] = cfg.port_of_slot[1] = cfg.port_of_slot[2] = -1;
    ASSERT_EQ(psx_netplay_start(&cfg), 0);
    EXPECT_EQ(np_pad_count(2), 0u);
    psx_netplay_shutdown();
    // The map stays valid from the previous step and seat 2 is still at -1; only the two playing
    // seats get ports back.
    cfg.port_of_slot[0] = 0;
    cfg.port_of_slot[1] = 1;
    ASSERT_EQ(psx_netplay_start(&cfg), 0);
    EXPECT_EQ(np_pad_count(2), 2u);
    // A second start shuts the first down before anything else.
    EXPECT_EQ(psx_netplay_start(&cfg), 0);
    // The replaced session leaves nothing to close separately: one shutdown after two starts has
    // to bring the live switch back to 0.
    EXPECT_EQ(psx_netplay_active(), 1);
    EXPECT_EQ(g_psx_netplay_live, 1) << "the switch the interrupt check reads";
    psx_netplay_shutdown();
    EXPECT_EQ(g_psx_netplay_live, 0);
}

// One 32-bit FNV-1a step for each byte of the pad word, low byte first. The unsigned product wraps
// by design. Byte order and constants have to match the runner's, or the sums differ for equal
// pads.
uint32_t fold(uint32_t h, uint16_t b)
{
    h = (h ^ (b & 0xFF)) * 16777619u;
    return (h ^ (b >> 8)) * 16777619u;
}

// The runner's seeded pad sequence (the same formula as the runner's).
uint16_t seeded(uint32_t seed, uint32_t tick)
{
    // Using tick + 1 keeps tick 0 from cancelling the second product. After the three xorshift
    // steps a button counts as pressed only if its bit is set in both halves of x and lies in
    // 0x0F0F; pads are active low, so pressed bits are cleared. For example, a final x of
    // 0x00080F0F gives 0x0008 pressed and returns 0xFFF7.
    uint32_t x = seed * 0x9E3779B9u ^ (tick + 1) * 0x85EBCA6Bu;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return uint16_t(0xFFFF & ~(x & 0x0F0F & (x >> 16)));
}

// What both runners fold: each tick after the delay, seat s's pad from D ticks earlier on port s.
std::string expected_pads(uint32_t ticks, uint32_t delay, uint32_t port0_seed = 11, uint32_t port1_seed = 22)
{
    // Starts from the FNV offset basis. With 240 ticks and delay 3 the loop folds 237 ticks, from
    // the pads of tick 0 up to those of tick 236; the first three ticks add nothing. Port 0 is
    // folded before port 1, and swapping them would change the sum.
    uint32_t h = 2166136261u;
    for (uint32_t t = delay; t < ticks; ++t)
        h = fold(fold(h, seeded(port0_seed, t - delay)), seeded(port1_seed, t - delay));
    char text[16];
    std::snprintf(text, sizeof text, "%08x", h);
    return text;
}

TEST(NetplayMatch, TwoRunnersExchangeTheirPadsAndEndWithAGoodbye)
{
    const uint16_t port = free_udp_port();
    const std::string host_bind = "127.0.0.1:" + std::to_string(port);
    // The host gets no slot option and so takes seat 0. Only its port has to be known in advance;
    // the guest binds port 0 and is found through its own traffic.
    Child host = spawn_runner({"--netplay", "--net-bind", host_bind, "--net-pads", "11", "--net-ticks",
                             "240", "--net-delay", "3", "--net-session-id", "9"});
    Child guest = spawn_runner({"--netplay", "--net-slot", "1", "--net-bind", "127.0.0.1:0", "--net-peer",
                              host_bind, "--net-pads", "22", "--net-ticks", "240", "--net-delay", "3",
                              "--net-session-id", "9"});
    ASSERT_TRUE(read_all({&host, &guest}, Clock::now() + std::chrono::seconds(30)));
    EXPECT_EQ(finish(host), 0) << host.text;
    EXPECT_EQ(finish(guest), 0) << guest.text;
    // Seeds 11 and 22 are the defaults of expected_pads, matching the host on port 0 and the guest
    // on port 1. Both runners must print this same sum, which shows that each one applied both
    // pads with the same delay.
    const std::string want = "velmora: netplay ticks=240 delay=3 pads=" + expected_pads(240, 3);
    EXPECT_NE(host.text.find(want), std::string::npos) << host.text;
    EXPECT_NE(guest.text.find(want), std::string::npos) << guest.text;
    EXPECT_NE(guest.text.find("psx_netplay: started transport=lan slot=1 input_player=0 session=9 delay=3"),
              std::string::npos);
}

// Takes what the child wrote so far without waiting.
void drain(Child& c)
{
    pollfd pf{c.out, POLLIN, 0};
    char buf[4096];
    // The zero timeout makes poll return at once, and read is called only when data is reported,
    // so it cannot block. A closed pipe ends the loop through the missing POLLIN or through a read
    // of 0.
    while (poll(&pf, 1, 0) > 0 && (pf.revents & POLLIN)) {
        const ssize_t n = read(c.out, buf, sizeof buf);
        if (n <= 0)
            break;
        c.text.append(buf, size_t(n));
    }
}

// Pumps the in-process match until it runs, then admits ticks with the given local pad.
void play_host(uint32_t ticks, uint16_t buttons, Clock::time_point deadline)
{
    // Expects a session that is already started. A failed ASSERT in here returns from this helper
    // only, so the calling test carries on to its own checks.
    RNetSession* s = psx_netplay_session();
    while (!psx_netplay_is_running() && Clock::now() < deadline) {
        rnet_session_pump(s);
        rnet_session_wait_recv(s, 2);
    }
    ASSERT_EQ(psx_netplay_is_running(), 1);
    // Each tick stages its pad before the first admit attempt, because the pad staged for a tick
    // is what goes out for it. Admission fails while input from the peers is outstanding, so the
    // loop pumps and waits briefly before trying again; advance follows only after a successful
    // admit.
    for (uint32_t tick = 0; tick < ticks; ++tick) {
        const PsxNetPad pad{buttons, {0x80, 0x80, 0x80, 0x80}, 1, 1};
        psx_netplay_stage_local(&pad);
        while (!rnet_session_try_admit(s, tick)) {
            ASSERT_LT(Clock::now(), deadline) << "tick " << tick;
            rnet_session_pump(s);
            rnet_session_wait_recv(s, 1);
        }
        rnet_session_advance(s);
    }
}

TEST(NetplayMatch, ARelayingHostCarriesTwoGuests)
{
    const uint16_t port = free_udp_port();
    PsxNetplayConfig cfg = base_config();
    std::snprintf(cfg.bind, sizeof cfg.bind, "127.0.0.1:%u", port);
    // Three seats are accepted only with a spectating host; without one the count is clamped to 2.
    // The guests know nothing but the host's address, so each one's pads reach the other through
    // the relay.
    cfg.seats = 3;
    cfg.host_spectates = 1;
    cfg.host_relay = 1;
    ASSERT_EQ(psx_netplay_start(&cfg), 0);
    // The guests are told the seat count and the spectating host through the environment, so that
    // their view of the match agrees with the host's config.
    const std::vector<std::string> env{"PSX_NET_SLOTS=3", "PSX_NET_HOST_SPECTATES=1"};
    Child first = spawn_runner({"--netplay", "--net-slot", "1", "--net-bind", "127.0.0.1:0", "--net-peer", cfg.bind,
                                "--net-pads", "22", "--net-ticks", "90"},
                               env);
    Child second = spawn_runner({"--netplay", "--net-slot", "2", "--net-bind", "127.0.0.1:0", "--net-peer", cfg.bind,
                                 "--net-pads", "33", "--net-ticks", "90"},
                                env);
    const auto deadline = Clock::now() + std::chrono::seconds(25);
    // The host holds a button down throughout. It must not show up in the guests' sums, which are
    // built from seeds 22 and 33 alone.
    play_host(90, 0xFFF7, deadline);
    // Seat 1 plays on port 0 and seat 2 on port 1 while the host watches.
    const std::string want = "velmora: netplay ticks=90 delay=2 pads=" + expected_pads(90, 2, 22, 33);
    RNetSession* s = psx_netplay_session();
    // The host has finished its own ticks, but the guests may still need pads relayed, so it keeps
    // pumping until both have printed their sums. Their pipes are emptied without blocking, as a
    // blocking read would stop the relay.
    while (Clock::now() < deadline && (first.text.find(want) == std::string::npos ||
                                       second.text.find(want) == std::string::npos)) {
        rnet_session_pump(s);
        rnet_session_wait_recv(s, 2);
        drain(first);
        drain(second);
    }
    EXPECT_NE(first.text.find(want), std::string::npos) << first.text;
    EXPECT_NE(second.text.find(want), std::string::npos) << second.text;
    psx_netplay_shutdown();
    // The results are already in; this reads the remaining output until both runners have ended,
    // which follows the host's shutdown.
    ASSERT_TRUE(read_all({&first, &second}, Clock::now() + std::chrono::seconds(10)));
    EXPECT_EQ(finish(first), 0);
    EXPECT_EQ(finish(second), 0);
}

TEST(NetplayMatch, RematchesLeakNoDescriptorsOrThreads)
{
    // Both baselines are taken before the first round, so a leak in any of the three rounds shows
    // in the final counts.
    const int fds = count_entries("/proc/self/fd");
    const int threads = count_entries("/proc/self/task");
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const uint16_t port = free_udp_port();
        PsxNetplayConfig cfg = base_config();
        std::snprintf(cfg.bind, sizeof cfg.bind, "127.0.0.1:%u", port);
        // Rounds use the ids 40, 41 and 42 and a freshly picked port, so a late packet from one
        // match does not carry the next one's id.
        cfg.session_id = 40 + uint32_t(round);
        ASSERT_EQ(psx_netplay_start(&cfg), 0);
        const std::string sid = std::to_string(cfg.session_id);
        Child guest = spawn_runner({"--netplay", "--net-slot", "1", "--net-bind", "127.0.0.1:0",
                                  "--net-peer", cfg.bind, "--net-pads", "22", "--net-ticks", "60", "--net-session-id",
                                  sid});
        RNetSession* s = psx_netplay_session();
        // One deadline covers the whole round: connecting, 60 ticks, the goodbye and the guest's
        // exit.
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        while (!psx_netplay_is_running() && Clock::now() < deadline) {
            rnet_session_pump(s);
            rnet_session_wait_recv(s, 2);
        }
        ASSERT_EQ(psx_netplay_is_running(), 1);
        EXPECT_EQ(psx_netplay_is_host(), 1);
        for (uint32_t tick = 0; tick < 60; ++tick) {
            const PsxNetPad pad{seeded(11, tick), {0x80, 0x80, 0x80, 0x80}, 1, 1};
            psx_netplay_stage_local(&pad);
            while (!rnet_session_try_admit(s, tick) && Clock::now() < deadline) {
                rnet_session_pump(s);
                rnet_session_wait_recv(s, 1);
            }
            // With a delay of 2, tick 10 must show the guest's pad from tick 8 on port 1. Ticks 0
            // and 1 have no such pad, and the unsigned subtraction would wrap. The port is read
            // after the admit and before the advance, while it holds this tick's pads.
            if (tick >= 2) {
                ASSERT_EQ(sio_get_pad_buttons_slot(1), seeded(22, tick - 2)) << tick;
            }
            rnet_session_advance(s);
        }
        // The runner's goodbye reaches us long before any liveness time-out.
        while (!rnet_session_peer_gone(s, 1) && Clock::now() < deadline) {
            rnet_session_pump(s);
            rnet_session_wait_recv(s, 2);
        }
        EXPECT_EQ(rnet_session_peer_gone(s, 1), 1);
        // The guest is read to its end and collected before the local shutdown, so its exit code
        // of 0 does not depend on the host leaving first.
        ASSERT_TRUE(read_all({&guest}, deadline));
        EXPECT_EQ(finish(guest), 0) << guest.text;
        psx_netplay_shutdown();
        expect_idle();
    }
    // These counts also cover the read ends of the runners' pipes, not just the session's own
    // sockets and threads.
    EXPECT_EQ(count_entries("/proc/self/fd"), fds);
    EXPECT_EQ(count_entries("/proc/self/task"), threads);
}

}  // namespace
