// Datagrams for the netplay tests: a valid one of every type, and a table of hostile ones that the
// decoder must refuse.
#pragma once

#include "psx/rnet_proto.h"

#include <cstdint>
#include <string>
#include <vector>

namespace wire_fixtures {

using Bytes = std::vector<uint8_t>;

struct Hostile {
    std::string name;
    Bytes bytes;
};

constexpr uint32_t kSession = 0x01020304;

// Rewrites the last four bytes with the checksum of the rest (the datagram must be >= 4 bytes).
void seal(Bytes& d);
// Header for a datagram of the given type; fields and trailer follow.
Bytes header(uint16_t type, uint32_t magic = RNET_WIRE_MAGIC, uint32_t session = kSession);
// One valid datagram of every used type, as the encoders write them (rb control types untagged).
std::vector<Bytes> valid_datagrams();
std::vector<Hostile> hostile_datagrams();

}  // namespace wire_fixtures
