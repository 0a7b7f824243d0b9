// Lockstep matches of two runner processes running the pad-folding guest on loopback: bytes per
// second in each direction at a paced 60 ticks a second (through a relay that counts them), and
// ticks per second unpaced beside the real-time ratio (60 ticks a second). Run inside
// tests/net/netns_run.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

// Starts two runner processes per match and measures them from outside: wall time from before the
// first spawn until both have exited, and, in the paced benchmark, the bytes that pass through a
// relay thread between them. The host's port has to be known before either process starts, because
// the host binds it and the guest or the relay sends to it. A match counts only if both runners
// exit with status 0; otherwise the benchmark stops with an error.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Binds to loopback and returns the descriptor, or -1 if the bind fails. Port 0 lets the kernel
// choose a free port, which port_of then reads back.
int udp_socket(uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

uint16_t port_of(int fd)
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

// Forwards between the guest (whoever sends to the relay's front) and the host, counting the UDP
// payload bytes of each direction.
struct Relay {
    // Both sockets and the host address must be set before the thread starts, since run() reads
    // them without a lock. The counters and the stop flag are atomic because two threads touch
    // them.
    int front = -1;  // the guest dials this one
    int back = -1;   // talks to the host
    sockaddr_in host{};
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> to_host{0}, to_guest{0};
    std::thread thread;

    void run()
    {
        sockaddr_in guest{};
        bool have_guest = false;
        uint8_t buf[2048];
        pollfd p[2] = {{front, POLLIN, 0}, {back, POLLIN, 0}};
        while (!stop) {
            // The 20 ms timeout bounds how long an idle relay takes to notice stop; a timeout or
            // an interrupted poll just goes back to the loop condition.
            if (::poll(p, 2, 20) <= 0)
                continue;
            if (p[0].revents & POLLIN) {
                // recvfrom overwrites the length, so it is set again for each datagram. The
                // sender's address is stored each time too, and replies go to the latest one.
                socklen_t len = sizeof guest;
                const ssize_t n = ::recvfrom(front, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&guest), &len);
                if (n > 0) {
                    have_guest = true;
                    to_host += uint64_t(n);
                    ::sendto(back, buf, size_t(n), 0, reinterpret_cast<sockaddr*>(&host), sizeof host);
                }
            }
            if (p[1].revents & POLLIN) {
                const ssize_t n = ::recv(back, buf, sizeof buf, 0);
                // Until the guest has sent something there is no address to forward to, so a
                // datagram from the host is dropped and not counted.
                if (n > 0 && have_guest) {
                    to_guest += uint64_t(n);
                    ::sendto(front, buf, size_t(n), 0, reinterpret_cast<sockaddr*>(&guest), sizeof guest);
                }
            }
        }
    }
};

pid_t spawn(const std::vector<std::string>& args)
{
    // The array borrows the strings' buffers, so args must outlive the posix_spawn call. The exe
    // path serves as argv[0], and the list has to end with a null pointer.
    std::vector<char*> argv{const_cast<char*>(PSX_CORE_RUN_EXE)};
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The runners' stdout and stderr go to /dev/null, which keeps their output out of the
    // benchmark's report.
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, PSX_CORE_RUN_EXE, &fa, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

bool wait_ok(pid_t pid)
{
    int status = 0;
    // The pid > 0 test comes first because waitpid(-1) would wait for any child, not for the one
    // that failed to start. Death by a signal counts as failure, like a nonzero exit status.
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Both sides of a match need the same ticks, delay and session id; the slot sets them apart, also
// in the pad argument (100 for slot 0, 101 for slot 1). An empty peer leaves out --net-peer, as
// for the host, and a pace of 0 leaves out --pace.
std::vector<std::string> runner(int slot, const std::string& bind, const std::string& peer, int delay, int ticks,
                                int pace)
{
    std::vector<std::string> a{"--netplay", "--exe", PAD_FOLD_EXE, "--net-slot", std::to_string(slot), "--net-pads",
                               std::to_string(100 + slot), "--net-ticks", std::to_string(ticks), "--net-delay",
                               std::to_string(delay), "--net-session-id", "31", "--net-bind", bind};
    if (!peer.empty())
        a.insert(a.end(), {"--net-peer", peer});
    if (pace)
        a.insert(a.end(), {"--pace", std::to_string(pace)});
    return a;
}

void BM_NetplayPacedBytes(benchmark::State& state)
{
    const int delay = int(state.range(0));
    // At 60 ticks a second this is 10 seconds of play.
    const int ticks = 600;
    for (auto _ : state) {
        const int host_fd = udp_socket(0);
        const uint16_t host_port = port_of(host_fd);
        ::close(host_fd);
        Relay relay;
        relay.front = udp_socket(0);
        relay.back = udp_socket(0);
        relay.host.sin_family = AF_INET;
        relay.host.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        relay.host.sin_port = htons(host_port);
        relay.thread = std::thread([&] { relay.run(); });
        const std::string host_bind = "127.0.0.1:" + std::to_string(host_port);
        const std::string front = "127.0.0.1:" + std::to_string(port_of(relay.front));
        const auto t0 = Clock::now();
        const pid_t h = spawn(runner(0, host_bind, "", delay, ticks, 60));
        const pid_t g = spawn(runner(1, "127.0.0.1:0", front, delay, ticks, 60));
        // The single & makes both waits run even when one runner failed, so neither process is
        // left unreaped.
        const bool ok = wait_ok(h) & wait_ok(g);
        const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
        // Stop, join, then close: the thread may still be polling these sockets until the join
        // returns. The join also has to come before the early return, since destroying a joinable
        // std::thread terminates the program.
        relay.stop = true;
        relay.thread.join();
        ::close(relay.front);
        ::close(relay.back);
        if (!ok) {
            state.SkipWithError("a runner failed");
            return;
        }
        state.SetIterationTime(secs);
        state.counters["host_to_guest_Bps"] = double(relay.to_guest) / secs;
        state.counters["guest_to_host_Bps"] = double(relay.to_host) / secs;
        // Averages the two directions: 76,800 bytes in total would give 76,800 / 2 / 600 = 64
        // bytes per tick.
        state.counters["bytes_per_tick_each_way"] = double(relay.to_guest + relay.to_host) / 2.0 / ticks;
    }
}
// The arguments are input delays. One iteration is a whole match, and its time is the one passed
// to SetIterationTime.
BENCHMARK(BM_NetplayPacedBytes)->Arg(2)->Arg(6)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_NetplayUnpacedTicks(benchmark::State& state)
{
    const int ticks = int(state.range(0));
    for (auto _ : state) {
        const int host_fd = udp_socket(0);
        const uint16_t host_port = port_of(host_fd);
        ::close(host_fd);
        const std::string host_bind = "127.0.0.1:" + std::to_string(host_port);
        const auto t0 = Clock::now();
        const pid_t h = spawn(runner(0, host_bind, "", 2, ticks, 0));
        // The guest dials the host directly here, with no relay in the path to add its own
        // latency.
        const pid_t g = spawn(runner(1, "127.0.0.1:0", host_bind, 2, ticks, 0));
        const bool ok = wait_ok(h) & wait_ok(g);
        const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
        if (!ok) {
            state.SkipWithError("a runner failed");
            return;
        }
        state.SetIterationTime(secs);
        state.counters["ticks_per_s"] = ticks / secs;
        // For example, 3600 ticks in 6 seconds are 600 ticks a second, a ratio of 10. Process
        // start-up and connecting are part of the time, so short matches look slower.
        state.counters["realtime_ratio"] = ticks / secs / 60.0;
    }
}
BENCHMARK(BM_NetplayUnpacedTicks)->Arg(3600)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
