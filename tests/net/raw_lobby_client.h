// A lobby client that writes whatever the test tells it: plain TCP to the test lobby server, the
// WebSocket upgrade, and masked text frames. The tests play hostile clients and strangers with it.
#pragma once

#include <cstdint>
#include <string>

class RawLobbyClient {
public:
    // Connects to 127.0.0.1:port from source (an address of the loopback net; empty for the
    // default) and, when upgrade is set, sends the upgrade and reads the reply and "welcome".
    RawLobbyClient(uint16_t port, const std::string& source = "", bool upgrade = true);
    ~RawLobbyClient();
    RawLobbyClient(const RawLobbyClient&) = delete;
    RawLobbyClient& operator=(const RawLobbyClient&) = delete;

    // True once "welcome" arrived.
    bool welcomed() const { return !player_id_.empty(); }
    const std::string& player_id() const { return player_id_; }
    bool send(const std::string& text);
    // Bytes as they are, outside any frame.
    bool send_raw(const std::string& bytes);
    // The next text frame within timeout_ms; empty when none came or the connection ended.
    std::string next(int timeout_ms = 3000);
    // The next text with this op within timeout_ms (other texts are passed over); empty for none.
    std::string next_op(const std::string& op, int timeout_ms = 3000);
    // True when the server ends the connection within timeout_ms (texts before it are passed over).
    bool ended_within(int timeout_ms);

private:
    int fd_ = -1;
    bool ended_ = false;
    std::string player_id_;
};
