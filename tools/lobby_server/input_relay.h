// The test lobby server's UDP input relay. A launch over the relay registers its session id (a
// random token the server handed to the room's members) and the members' addresses; a datagram is
// forwarded only within the launch its session id names, and only from a member's address: each
// member address learns its port from its first datagram. A launch's entries go with its room.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Serves the relay on fd (a bound UDP socket); never returns while the socket works.
void input_relay_run(int fd);
// The room's launch: session datagrams carrying token from the members' IPv4 addresses reach the
// other members. Replaces the room's earlier launch.
void input_relay_launch(const std::string& room, uint32_t token, const std::vector<std::string>& member_addresses);
// The room closed: its launch is forgotten.
void input_relay_end(const std::string& room);
