// Shared by the LAN lobby engine (lan_lobby.cpp) and its datagram handlers (lan_lobby_datagrams.cpp).
#pragma once

#include "host/lan_lobby.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace lan_lobby {

// --- lan_lobby.cpp ------------------------------------------------------------------------------
void copy_text(char* dst, size_t size, const char* src);
int clamp(int v, int lo, int hi);
bool split_endpoint(const std::string& endpoint, uint32_t* addr, uint16_t* port);
void send_text(uint32_t addr, uint16_t port, const std::string& text);
const char* local_display_name();
void leave_joined(bool keep_state);
int live_seat_of(uint32_t addr, uint16_t port, int seat);

// --- lan_lobby_datagrams.cpp ----------------------------------------------------------------------
std::string host_free_seat(AeLanLobbyState& s, int seat);
// Handles one datagram received on the lobby socket from addr:port.
void dispatch(char* text, size_t length, uint32_t addr, uint16_t port);
// A guest's handling of a revision 1 state update; a join reads its reply with it too.
void guest_on_update1(char* body);

}  // namespace lan_lobby
