// A UDP STUN responder for one test, on loopback or on an address of the test's namespace:
// answer() turns each Binding request into the datagrams sent back.
#pragma once

#include "psx/rnet_os.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

namespace fake_stun {

using Bytes = std::vector<uint8_t>;

// The constructor binds the socket and starts a thread that runs until destruction. The answer
// callback runs on that thread, so state it shares with the test needs its own synchronisation.
class FakeStun {
public:
    using Answer = std::function<std::vector<Bytes>(const uint8_t* txid)>;

    explicit FakeStun(Answer answer, const char* address = "127.0.0.1", uint16_t port = 0) : answer_(std::move(answer))
    {
        sock_ = rnet_os_socket_create_dgram();
        sockaddr_in a{};
        rnet_os_resolve_sockaddr(address, port, &a);
        if (rnet_os_bind(sock_, &a) != 0) {
            rnet_os_socket_destroy(&sock_);
            return;
        }
        socklen_t len = sizeof a;
        // Reads back the port actually bound, which matters when port 0 let the kernel choose.
        getsockname(sock_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        // Started in the body because stop_ and requests_ are declared after thread_ and must be
        // initialised before run() uses them.
        thread_ = std::thread([this] { run(); });
    }
    ~FakeStun()
    {
        // The thread must be joined before the socket goes, since run() still uses it.
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        rnet_os_socket_destroy(&sock_);
    }
    FakeStun(const FakeStun&) = delete;
    FakeStun& operator=(const FakeStun&) = delete;
    // 0 when the address could not be bound.
    uint16_t port() const { return port_; }
    int requests() const { return requests_; }

private:
    void run()
    {
        while (!stop_) {
            if (rnet_os_poll_recv(sock_, 20) != 1)
                continue;
            uint8_t buf[64];
            sockaddr_in from{};
            int would_block = 0;
            int n = rnet_os_recvfrom(sock_, buf, sizeof buf, &from, &would_block);
            // Accepts just a bare 20-byte header of type 0x0001; a request carrying attributes is
            // longer and is neither counted nor answered.
            if (n != 20 || buf[0] != 0 || buf[1] != 1)
                continue;
            ++requests_;
            // The transaction id starts at byte 8, and the pointer is valid only during the call.
            // An empty result sends nothing, though the request is still counted.
            for (const Bytes& reply : answer_(buf + 8))
                rnet_os_sendto(sock_, reply.data(), int(reply.size()), &from);
        }
    }
    Answer answer_;
    RNetSocket sock_ = RNET_INVALID_SOCKET;
    uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
};

// A Binding success for the transaction with one XOR-MAPPED-ADDRESS of the dotted address and port.
inline Bytes xor_mapped_reply(const uint8_t* txid, const char* dotted, uint16_t port)
{
    in_addr a{};
    inet_pton(AF_INET, dotted, &a);
    const uint32_t address = ntohl(a.s_addr) ^ 0x2112A442u;
    port ^= 0x2112;
    // The length field, 12, covers only the attribute after the 20-byte header: 4 bytes of type
    // and length plus 8 of value, giving 32 in all.
    const uint8_t head[8] = {0x01, 0x01, 0x00, 12, 0x21, 0x12, 0xA4, 0x42};
    const uint8_t attr[12] = {0x00, 0x20, 0x00, 0x08, 0x00, 0x01, uint8_t(port >> 8), uint8_t(port),
                              uint8_t(address >> 24), uint8_t(address >> 16), uint8_t(address >> 8), uint8_t(address)};
    uint8_t out[32];
    std::memcpy(out, head, 8);
    std::memcpy(out + 8, txid, 12);
    std::memcpy(out + 20, attr, 12);
    return Bytes(out, out + sizeof out);
}

}  // namespace fake_stun
