// Rooms of the test lobby server: the lobby list, create, join, leave, kick, seat moves and swaps,
// spectators, ready and match caps, and start with its launch. Every connection thread calls in
// with its client's texts; room state sits under one lock.
#pragma once

#include <functional>
#include <memory>
#include <string>

struct LobbyPeer {
    std::string player_id;
    std::string address;  // the client's IPv4 address as this server sees it
    // Sends one text frame to this client; safe from any thread.
    std::function<void(const std::string&)> send;
};

// Where a launch over the server's input relay sends its datagrams ("address:port"); empty when
// the relay is off.
void rooms_set_input_relay_endpoint(const std::string& endpoint);
// From ms after a room's launch on, only relayed ICE candidates reach the other players (none
// before; descriptions lose their direct candidates); -1 (the default) relays signals unchanged.
void rooms_set_starve_direct_ms(int ms);

void rooms_connect(const std::shared_ptr<LobbyPeer>& peer);
// True when the text's op is one the rooms answer.
bool rooms_handle(const std::shared_ptr<LobbyPeer>& peer, const std::string& op, const std::string& text);
void rooms_disconnect(const std::shared_ptr<LobbyPeer>& peer);
// True while the player is in a room.
bool rooms_in_room(const std::string& player_id);
// Opens a two-player room for a matched pair, host in seat 0, and sends both "joined" and the room;
// false (nothing changed) when either is in a room already or no room is left.
bool rooms_place_pair(const std::shared_ptr<LobbyPeer>& host, const std::string& host_name,
                      const std::shared_ptr<LobbyPeer>& guest, const std::string& guest_name, const std::string& game,
                      const std::string& version, const std::string& disc_fp);
