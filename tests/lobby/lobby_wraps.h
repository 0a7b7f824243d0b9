// The lobby client's send queue and connection state seen by the unit tests: every queued text is
// collected, and the connection counts as up while the test says so.
#pragma once

#include <string>
#include <vector>

namespace lobby_wraps {

extern std::vector<std::string> sent;
extern bool connected;

// Clears the client's per-connection state as a connection start does, empties the collected
// texts and sets the connection up.
void fresh_connection();
std::string last_sent();

}  // namespace lobby_wraps
