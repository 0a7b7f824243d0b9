// Test support for the lobby connection: certificates made at run time and the lobby_server
// process, started per test and killed by its pid.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lobby_fixture {

// A scratch folder removed with its contents on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// A certificate authority with an EC key; issue() writes a leaf's certificate followed by its key
// into one PEM file and returns its path.
class TestCa {
public:
    TestCa(const std::string& dir, const std::string& name);
    ~TestCa();
    TestCa(const TestCa&) = delete;
    TestCa& operator=(const TestCa&) = delete;
    // The CA certificate alone, for RNET_TLS_CA_FILE.
    const std::string& cert_file() const { return cert_file_; }
    // A server certificate for an IPv4 literal, valid from now + from_days to now + to_days.
    std::string issue(const std::string& name, const std::string& ip, int from_days = -1, int to_days = 30) const;

private:
    std::string dir_;
    std::string cert_file_;
    void* key_ = nullptr;
    void* cert_ = nullptr;
};

// The process's trust anchor: the client reads RNET_TLS_CA_FILE once, so every test of a process
// shares this CA (set on first use). "stranger" is a CA the client does not trust; "good" a server
// certificate for 127.0.0.1 (certificate and key in one file).
struct TestPki {
    TempDir dir;
    TestCa ca{dir.path(), "test_ca"};
    TestCa stranger{dir.path(), "stranger_ca"};
    std::string good = ca.issue("good", "127.0.0.1");
};
TestPki& test_pki();

class LobbyServer {
public:
    // Starts tools/lobby_server on 127.0.0.1 with the given extra arguments; waits for its port.
    explicit LobbyServer(const std::vector<std::string>& args = {});
    ~LobbyServer();
    LobbyServer(const LobbyServer&) = delete;
    LobbyServer& operator=(const LobbyServer&) = delete;

    bool running() const { return port_ != 0; }
    uint16_t port() const { return port_; }
    pid_t pid() const { return pid_; }
    std::string url(const char* scheme = "ws", const char* path = "/") const;
    // Waits up to timeout_ms for an output line containing text; true when seen (earlier lines count).
    bool wait_line(const std::string& text, int timeout_ms = 3000);
    // Every output line so far.
    std::vector<std::string> lines();

private:
    // Collects the server's output lines until it exits, so its pipe never fills.
    void read_lines();
    pid_t pid_ = -1;
    int out_ = -1;
    uint16_t port_ = 0;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
};

}  // namespace lobby_fixture
