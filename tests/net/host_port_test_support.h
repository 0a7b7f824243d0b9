// Small helpers of the port job and relay tests: a monotonic clock that can be moved forward, plain
// UDP sockets, and a TCP server that gives one canned HTTP answer.
#pragma once

#include "psx/rnet_os.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

namespace host_port_test {

// The system clock plus a skip the test adds; waits of the code under test pass without waiting.
class ClockSkip {
public:
    // The skip lives in a function static, not in the object, so it outlasts an instance; zeroing
    // it here keeps the time skipped by one test from reaching the next. This comes before now()
    // is installed, so no reading sees an old skip.
    ClockSkip()
    {
        offset().store(0);
        rnet_os_set_monotonic_source(&now);
    }
    ~ClockSkip() { rnet_os_set_monotonic_source(nullptr); }
    void advance(uint64_t ms) { offset().fetch_add(ms); }

private:
    // now() is handed over as a plain function without a user pointer, so the skip must be
    // reachable from static code.
    static std::atomic<uint64_t>& offset()
    {
        static std::atomic<uint64_t> o{0};
        return o;
    }
    // Whole milliseconds plus the skip: 12 s and 345,678,901 ns with 400 ms skipped give 12,000 +
    // 345 + 400 = 12,745. Real time keeps running underneath, so short sleeps in a test count as
    // well.
    static uint64_t now()
    {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u + offset().load();
    }
};

struct Datagram {
    std::vector<uint8_t> data;
    uint16_t from_port;
};

class UdpSocket {
public:
    UdpSocket(const char* address, uint16_t port)
    {
        // Non-blocking, because drain() reads until the kernel has nothing left and would
        // otherwise hang there.
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        inet_pton(AF_INET, address, &a.sin_addr);
        // A failed socket or bind leaves fd_ at -1, which ok() reports. Port 0 lets the kernel
        // choose, and port() tells which one it took.
        if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    // The source gives up its descriptor, so it is closed once.
    UdpSocket(UdpSocket&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;
    ~UdpSocket()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    uint16_t port() const
    {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        return ntohs(a.sin_port);
    }
    void send_to(const char* address, uint16_t port, const std::vector<uint8_t>& data) const
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        inet_pton(AF_INET, address, &a.sin_addr);
        sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    // An empty datagram gives n == 0 and is kept; a negative result, normally an empty queue, ends
    // the loop. Datagrams beyond 2,048 bytes are cut.
    std::vector<Datagram> drain() const
    {
        std::vector<Datagram> out;
        for (;;) {
            uint8_t buf[2048];
            sockaddr_in from{};
            socklen_t len = sizeof from;
            ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n < 0)
                return out;
            out.push_back({std::vector<uint8_t>(buf, buf + n), ntohs(from.sin_port)});
        }
    }

private:
    int fd_ = -1;
};

// Accepts one connection on 127.0.0.1, reads the request head, writes the reply and then closes,
// resets or holds the connection until it is destroyed.
class OneShotServer {
public:
    enum End { kClose, kReset, kHold };
    OneShotServer(std::string reply, End end) : reply_(std::move(reply)), end_(end)
    {
        listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
        socklen_t len = sizeof a;
        if (listen_ < 0 || bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listen_, 1) != 0 ||
            getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        // port_ stays 0 on a failure above, so running() is false and there is no thread to join.
        // The thread starts last, in the constructor body, when the mutex and request_, declared
        // after thread_, already exist.
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~OneShotServer()
    {
        // Stop, join, then close: the thread polls listen_, so the descriptor must stay open until
        // it has ended.
        stop_.store(true);
        if (thread_.joinable())
            thread_.join();
        if (listen_ >= 0)
            close(listen_);
    }
    bool running() const { return port_ != 0; }
    std::string url(const char* path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    // The request as received (valid once the exchange ended).
    std::string request() const
    {
        std::lock_guard<std::mutex> g(mu_);
        return request_;
    }

private:
    void serve()
    {
        int fd = -1;
        while (!stop_.load() && fd < 0) {
            // Waiting in 20 ms slices lets the destructor end a server that nobody connected to.
            pollfd p{listen_, POLLIN, 0};
            if (poll(&p, 1, 20) > 0)
                fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        }
        if (fd < 0)
            return;
        std::string in;
        // The head ends at the empty line; a body is not waited for. If the client closes early,
        // the partial head is still recorded and the reply is still tried.
        while (!stop_.load() && in.find("\r\n\r\n") == std::string::npos) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0)
                continue;
            char buf[1024];
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            in.append(buf, size_t(n));
        }
        {
            std::lock_guard<std::mutex> g(mu_);
            request_ = in;
        }
        size_t sent = 0;
        while (sent < reply_.size()) {
            // With a client that is gone, send fails here instead of raising SIGPIPE, which would
            // end the test process.
            ssize_t n = send(fd, reply_.data() + sent, reply_.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += size_t(n);
        }
        if (end_ == kReset) {
            // Give the reply time to arrive before the reset discards anything unread.
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            // Lingering for zero seconds turns the close below into a reset instead of an orderly
            // end.
            linger l{1, 0};
            setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        }
        while (end_ == kHold && !stop_.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        close(fd);
    }

    std::string reply_;
    End end_;
    int listen_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    mutable std::mutex mu_;
    std::string request_;
};

}  // namespace host_port_test
