// Automatch of the test lobby server: rulesets per game, one pool per ruleset, game version and
// disc, pairs offered to both players with an answer deadline, accept and decline with a cooldown
// for the one who declines, requeue of the one left waiting, placement of an accepted pair into a
// room, and a UDP echo for the clients' latency probe. Connection threads call in; its state sits
// under its own lock, and a timer thread lapses unanswered offers.
#pragma once

#include "rooms.h"

#include <memory>
#include <string>

// Takes an --automatch-* option and its value; false when the name is not one of them.
//   --automatch-ruleset GAME|ID|LABEL   a ruleset of a game (repeatable); without any, no automatch
//   --automatch-accept-secs N           seconds to answer an offer (default 15)
//   --automatch-cooldown-secs N         queueing refused this long after a decline (default 30)
//   --automatch-need-account 1          only signed-in players (a session from the account service)
//   --automatch-rooms N                 rooms the automatch may still open (default: no limit)
bool automatch_option(const std::string& name, const std::string& value);
// Opens the probe echo on the address (a free port) and starts the timer; nothing without rulesets.
void automatch_start(const std::string& bind_address);
// Every "hello": the display name and whether its session is one the account service issued.
void automatch_hello(const std::shared_ptr<LobbyPeer>& peer, const Json& text);
// True when the op is an automatch request (answered here).
bool automatch_handle(const std::shared_ptr<LobbyPeer>& peer, const std::string& op, const Json& text);
void automatch_disconnect(const std::shared_ptr<LobbyPeer>& peer);
