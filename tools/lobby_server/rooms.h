// Rooms of the test lobby server: the lobby list, create, join, leave, kick, seat moves and swaps,
// spectators, ready and match caps, and start with its launch. Every connection thread calls in
// with its client's parsed messages; room state sits under one lock.
#pragma once

#include "server_json.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>

struct LobbyPeer {
    std::string player_id;
    std::string address;  // the client's IPv4 address as this server sees it
    // The signed-in account's handle from the latest "hello"; empty for a guest. Written and read
    // by the connection's own thread only.
    std::string account;
    // The latest "hello" said the client seals a match's datagrams under its launch's key.
    std::atomic<bool> seals{false};
    // Sends one text frame to this client; safe from any thread.
    std::function<void(const std::string&)> send;
};

// Where a launch over the server's input relay sends its datagrams ("address:port"); empty when
// the relay is off.
void rooms_set_input_relay_endpoint(const std::string& endpoint);
// From ms after a room's launch on, only relayed ICE candidates reach the other players (none
// before; descriptions lose their direct candidates); -1 (the default) relays signals unchanged.
void rooms_set_starve_direct_ms(int ms);
// Takes a --room-* or --chat-* option and its value; false when the name is not one of them.
//   --rooms-per-address N    rooms whose creator connects from one address (default 4)
//   --rooms-per-account N    rooms whose creator is signed in to one account (default 2)
//   --room-idle-secs N       a room without a member's request for this long is closed (default 1800)
//   --chat-lines-per-min N   chat and server chat lines one address may send a minute (default 60)
bool rooms_option(const std::string& name, const std::string& value);

void rooms_connect(const std::shared_ptr<LobbyPeer>& peer);
// True when the message's op is one the rooms answer.
bool rooms_handle(const std::shared_ptr<LobbyPeer>& peer, const std::string& op, const Json& message);
void rooms_disconnect(const std::shared_ptr<LobbyPeer>& peer);
// Closes the rooms that have been idle too long; the server's timer calls it every second.
void rooms_sweep();
// True while the player is in a room.
bool rooms_in_room(const std::string& player_id);
// Opens a two-player room for a matched pair, host in seat 0, and sends both "joined" and the room;
// false (nothing changed) when either is in a room already or no room is left.
bool rooms_place_pair(const std::shared_ptr<LobbyPeer>& host, const std::string& host_name,
                      const std::shared_ptr<LobbyPeer>& guest, const std::string& guest_name, const std::string& game,
                      const std::string& version, const std::string& disc_fp);
