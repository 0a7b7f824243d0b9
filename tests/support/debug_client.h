// A debug-server client for tests: one connection per request line, as the server expects, and a
// runner started with its debug server on a free loopback port.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

namespace velmora::test {

inline int debug_connect(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads until the server closes the connection or the timeout passes; what arrived.
inline std::string debug_read_all(int fd, int timeout_ms)
{
    std::string out;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    char buf[65536];
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            break;
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, int(left));
        if (r <= 0)
            break;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        out.append(buf, size_t(n));
    }
    return out;
}

// Sends the bytes as they are, half-closes, and reads the reply to EOF.
inline std::string debug_request_raw(int port, const std::string& bytes, int timeout_ms = 30000)
{
    const int fd = debug_connect(port);
    if (fd < 0)
        return "<connect failed>";
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += size_t(n);
    }
    ::shutdown(fd, SHUT_WR);
    std::string reply = debug_read_all(fd, timeout_ms);
    ::close(fd);
    return reply;
}

// The whole number after "key": in a reply, or -1 when there is none.
inline long long debug_reply_number(const std::string& reply, const std::string& key)
{
    std::smatch m;
    if (!std::regex_search(reply, m, std::regex("\"" + key + "\":(-?[0-9]+)")))
        return -1;
    return std::stoll(m[1].str());
}

// The text after "key": in a reply, or "<none>".
inline std::string debug_reply_text(const std::string& reply, const std::string& key)
{
    std::smatch m;
    if (!std::regex_search(reply, m, std::regex("\"" + key + "\":\"([^\"]*)\"")))
        return "<none>";
    return m[1].str();
}

// One request line (a newline is added).
inline std::string debug_request(int port, const std::string& line, int timeout_ms = 30000)
{
    return debug_request_raw(port, line + "\n", timeout_ms);
}

// A loopback port free at the moment of asking.
inline int free_loopback_port()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
}

// A child process with its standard output on a pipe.
struct Child {
    pid_t pid = -1;
    int out = -1;
    std::string seen;

    // Waits for a line of standard output that contains the text; the whole line, or "".
    std::string wait_line(const char* text, int timeout_ms)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            size_t at = seen.find(text);
            if (at != std::string::npos) {
                const size_t eol = seen.find('\n', at);
                if (eol != std::string::npos) {
                    const size_t bol = seen.rfind('\n', at);
                    return seen.substr(bol == std::string::npos ? 0 : bol + 1,
                                       eol - (bol == std::string::npos ? 0 : bol + 1));
                }
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
            if (left <= 0)
                return "";
            pollfd p{out, POLLIN, 0};
            if (::poll(&p, 1, int(left)) <= 0)
                return "";
            char buf[4096];
            const ssize_t n = ::read(out, buf, sizeof buf);
            if (n <= 0)
                return "";
            seen.append(buf, size_t(n));
        }
    }

    void stop()
    {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            int status = 0;
            ::waitpid(pid, &status, 0);
            pid = -1;
        }
        if (out >= 0) {
            ::close(out);
            out = -1;
        }
    }
    ~Child() { stop(); }
};

// Starts program with args in dir; standard output is piped, standard error inherited.
inline bool spawn_child(Child& child, const std::string& dir, const std::vector<std::string>& argv)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    const pid_t pid = ::fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        ::dup2(fds[1], 1);
        if (::chdir(dir.c_str()) != 0)
            _exit(126);
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        _exit(127);
    }
    ::close(fds[1]);
    child.pid = pid;
    child.out = fds[0];
    return true;
}

// A runner process in a temporary working folder of its own, with its debug server on the port it
// announces; start() with the whole command line, then ask() one request line at a time.
struct DebugRunner {
    Child child;
    std::string dir;
    int port = 0;

    DebugRunner()
    {
        char tmpl[] = "/tmp/velmora_dbg_XXXXXX";
        if (::mkdtemp(tmpl))
            dir = tmpl;
    }
    DebugRunner(const DebugRunner&) = delete;
    DebugRunner& operator=(const DebugRunner&) = delete;
    ~DebugRunner()
    {
        child.stop();
        if (!dir.empty())
            (void)std::system(("rm -rf '" + dir + "'").c_str());
    }

    // False when the process did not start or announced no port within a minute.
    bool start(const std::vector<std::string>& argv)
    {
        if (dir.empty() || !spawn_child(child, dir, argv))
            return false;
        const std::string line = child.wait_line("debug server LISTENING", 60000);
        std::smatch m;
        if (std::regex_search(line, m, std::regex("LISTENING on 127\\.0\\.0\\.1:([0-9]+)$")))
            port = std::stoi(m[1].str());
        return port != 0;
    }

    std::string ask(const std::string& line) const { return debug_request(port, line); }
};

}  // namespace velmora::test
