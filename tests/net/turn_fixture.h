// A STUN/TURN server (coturn's turnserver) on 127.0.0.1 for one test, started as a child process and
// killed by its pid. Tests run it only inside their own network namespace.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace turn_fixture {

class TurnServer {
public:
    // Long-term credentials u:p in realm velmora.test; with a secret, TURN REST credentials made
    // with that shared secret instead.
    explicit TurnServer(const std::string& auth_secret = {});
    ~TurnServer();
    TurnServer(const TurnServer&) = delete;
    TurnServer& operator=(const TurnServer&) = delete;

    bool running() const { return pid_ > 0 && ready_; }
    uint16_t port() const { return port_; }
    // Lines of the server's log that report a relay allocation.
    int allocations() const;
    std::string log() const;

private:
    pid_t pid_ = -1;
    uint16_t port_ = 0;
    bool ready_ = false;
    std::string dir_;
};

}  // namespace turn_fixture
