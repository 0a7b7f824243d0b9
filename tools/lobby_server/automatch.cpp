/*
 * Pairs waiting players two at a time and sends each pair to a room. A queue request becomes a
 * ticket; two tickets of the same pool become an offer with a deadline, and the room is made once
 * both sides accept. A decline, a lapse or a disconnect dissolves the offer and may put a ticket
 * back in the queue. Client messages and a timer thread work on the same lists under one mutex,
 * while a second thread echoes UDP probes without touching them. Options must be set before
 * automatch_start, which does nothing without a ruleset.
 */
#include "automatch.h"

#include "auth_service.h"
#include "server_json.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The value the clients must put first in every probe datagram.
constexpr uint32_t kProbeMagic = 0x5052424Du;
// Told to the clients by probe_json; the echo thread logs the type it receives but doesn't test
// it.
constexpr int kProbeType = 200;

// A mode offered for one game. The pair of game and id is what find_ruleset looks up; the label is
// only passed on to clients.
struct Ruleset {
    std::string game, id, label;
};

// What automatch_hello last recorded for a player id. signed_in is settled at that moment and not
// looked up again.
struct Player {
    std::shared_ptr<LobbyPeer> peer;
    std::string name;
    bool signed_in = false;
};

// One player's wait in the queue. The shared pointer keeps the peer alive while the ticket or an
// offer holds it. Two tickets can meet only when their pool strings are equal. rtt_ms is -1 while
// unknown.
struct Ticket {
    std::shared_ptr<LobbyPeer> peer;
    std::string pool;  // ruleset, version and disc
    std::string ruleset, game, version, disc_fp;
    int rtt_ms = -1;
};

// Two tickets taken out of the queue and waiting for answers. accepted[i] belongs to t[i], so the
// other side of i is always 1 - i.
struct Offer {
    std::string id;
    Ticket t[2];
    bool accepted[2] = {false, false};
    Clock::time_point deadline;
};

// Guards the players, queue, offers, cooldowns and counters. automatch_hello, automatch_handle,
// automatch_disconnect and run_timer take it, and the helpers expect it held. Peers are sent to
// and rooms are placed under it, so those calls must not come back into this module.
std::mutex g_mutex;
std::vector<Ruleset> g_rulesets;
int g_accept_secs = 15;
int g_cooldown_secs = 30;
bool g_need_account = false;
// Negative means no limit, 0 refuses every pair, and a positive count goes down with each room
// made.
int g_rooms_left = -1;
// Stays empty when the probe socket could not be set up; clients are then told an empty endpoint.
std::string g_probe_endpoint;
std::map<std::string, Player> g_players;  // by player id
// Oldest first. Each push is followed by pair_pool, so at most one ticket per pool is left waiting
// afterwards.
std::vector<Ticket> g_queue;
std::vector<Offer> g_offers;
// Entries are not removed when they run out; on_queue compares the time instead.
std::map<std::string, Clock::time_point> g_cooldown_until;
int g_next_ticket = 1;
int g_next_match = 1;

// Null when the game doesn't offer that id. The pointer leads into g_rulesets, so it must not be
// kept across a push to that list.
const Ruleset* find_ruleset(const std::string& game, const std::string& id)
{
    for (const Ruleset& r : g_rulesets)
        if (r.game == game && r.id == id)
            return &r;
    return nullptr;
}

std::string probe_json()
{
    return "{\"endpoint\":" + q(g_probe_endpoint) + ",\"magic\":" + std::to_string(kProbeMagic) +
           ",\"type\":" + std::to_string(kProbeType) + "}";
}

// extra is put in as it stands and must start with its own comma: ",\"retry_secs\":5" adds a
// retry_secs field after the code.
void send_error(LobbyPeer& p, const std::string& code, const std::string& extra = {})
{
    p.send("{\"op\":\"error\",\"code\":" + q(code) + extra + "}");
    lobby_server_say("automatch refused %s %s", p.player_id.c_str(), code.c_str());
}

int pool_size(const std::string& pool)
{
    return int(std::count_if(g_queue.begin(), g_queue.end(), [&](const Ticket& t) { return t.pool == pool; }));
}

// Call this once the ticket is in the queue and before pair_pool runs, so that the count includes
// the player: the first to wait sees 1, the one who completes a pair sees 2.
std::string titles_json(const Ticket& t)
{
    return "[{\"game_name\":" + q(t.game) + ",\"pool\":" + std::to_string(pool_size(t.pool)) + "}]";
}

// Compares player ids and not peers, so a second connection with the same id counts as queued too.
bool queued(const std::string& player_id)
{
    return std::any_of(g_queue.begin(), g_queue.end(), [&](const Ticket& t) { return t.peer->player_id == player_id; });
}

// Finds the offer a player is part of and, if side is given, which half is theirs. The pointer
// leads into g_offers and is lost as soon as an offer is added or removed.
Offer* offer_of(const std::string& player_id, int* side)
{
    for (Offer& o : g_offers)
        for (int i = 0; i < 2; ++i)
            if (o.t[i].peer->player_id == player_id) {
                if (side)
                    *side = i;
                return &o;
            }
    return nullptr;
}

// Falls back to the player id when there is no record of the player or the display name is empty.
std::string name_of(const std::shared_ptr<LobbyPeer>& p)
{
    const auto it = g_players.find(p->player_id);
    return it == g_players.end() || it->second.name.empty() ? p->player_id : it->second.name;
}

void send_found(const Offer& o, int side)
{
    const Ticket& me = o.t[side];
    const Ticket& other = o.t[1 - side];
    const Ruleset* r = find_ruleset(me.game, me.ruleset);
    std::string msg = "{\"op\":\"automatch_found\",\"match_id\":" + q(o.id) + ",\"opponent\":{\"handle\":" +
                      q(name_of(other.peer)) + ",\"discord_username\":\"\",\"country\":\"\"},\"ruleset_id\":" +
                      q(me.ruleset) + ",\"ruleset_label\":" + q(r ? r->label : "");
    // The estimate adds both players' own round trips, so 40 and 60 give 100. It is left out when
    // either one is unknown.
    if (me.rtt_ms >= 0 && other.rtt_ms >= 0)
        msg += ",\"est_rtt_ms\":" + std::to_string(me.rtt_ms + other.rtt_ms);
    msg += ",\"accept_secs\":" + std::to_string(g_accept_secs) + "}";
    me.peer->send(msg);
}

// Pairs the two oldest tickets of the pool.
void pair_pool(const std::string& pool)
{
    // Collects the positions of at most two tickets; scanning from the front makes them the
    // oldest.
    std::vector<size_t> at;
    for (size_t i = 0; i < g_queue.size() && at.size() < 2; ++i)
        if (g_queue[i].pool == pool)
            at.push_back(i);
    if (at.size() < 2)
        return;
    Offer o;
    o.id = "m" + std::to_string(g_next_match++);
    o.t[0] = g_queue[at[0]];
    o.t[1] = g_queue[at[1]];
    o.deadline = Clock::now() + std::chrono::seconds(g_accept_secs);
    // The later position goes first. With positions 0 and 2, erasing 0 first would move the second
    // ticket to 1, and the next erase would hit the wrong one.
    g_queue.erase(g_queue.begin() + long(at[1]));
    g_queue.erase(g_queue.begin() + long(at[0]));
    g_offers.push_back(o);
    lobby_server_say("automatch found %s: %s and %s", o.id.c_str(), o.t[0].peer->player_id.c_str(),
                     o.t[1].peer->player_id.c_str());
    send_found(o, 0);
    send_found(o, 1);
}

// Puts a player back at the end of the queue and looks for a partner at once, which may create a
// new offer. t must be a copy held outside g_queue and g_offers, since both lists can move their
// elements during this call.
void requeue(const Ticket& t)
{
    g_queue.push_back(t);
    t.peer->send("{\"op\":\"automatch_requeue\",\"queued\":true,\"titles\":" + titles_json(t) + "}");
    lobby_server_say("automatch requeued %s", t.peer->player_id.c_str());
    pair_pool(t.pool);
}

// Finds the offer by its address, so o must point into g_offers. Afterwards o is no longer valid;
// copy whatever is still needed before calling.
void remove_offer(const Offer* o)
{
    g_offers.erase(std::remove_if(g_offers.begin(), g_offers.end(), [&](const Offer& x) { return &x == o; }),
                   g_offers.end());
}

// Every refusal returns before the ticket is pushed, so a refused request leaves the queue
// unchanged. A player can be in the queue, in an offer or in a room, but in one of them only,
// which also keeps anyone from being paired with themselves.
void on_queue(const std::shared_ptr<LobbyPeer>& p, const Json& text)
{
    const auto player = g_players.find(p->player_id);
    if (g_need_account && (player == g_players.end() || !player->second.signed_in))
        return send_error(*p, "need_account");
    if (queued(p->player_id) || offer_of(p->player_id, nullptr))
        return send_error(*p, "already_queued");
    if (rooms_in_room(p->player_id))
        return send_error(*p, "already_in_lobby");
    const Json& titles = jarr(text, "titles");
    // Only the first title counts. An empty list is replaced by an empty object, because front
    // needs at least one element.
    const Json title = titles.empty() ? Json::object() : titles.front();
    Ticket t;
    t.peer = p;
    t.game = jstr(title, "game_name");
    t.version = jstr(title, "game_version");
    t.disc_fp = jstr(title, "disc_fp");
    t.ruleset = jstr(title, "ruleset_id");
    if (t.disc_fp.size() != 64)
        return send_error(*p, "need_disc_fp");
    if (!find_ruleset(t.game, t.ruleset))
        return send_error(*p, "unknown_ruleset");
    if (jint(title, "max_slots", 2) != 2)
        return send_error(*p, "slots_not_pooled");
    if (jbool(text, "mods_enabled", false))
        return send_error(*p, "mods_not_pooled");
    const auto cool = g_cooldown_until.find(p->player_id);
    if (cool != g_cooldown_until.end() && cool->second > Clock::now()) {
        // The cast drops the fraction, so one second is added: with 4.3 s left the client is told
        // 5 and doesn't come back too early.
        const auto left = std::chrono::duration_cast<std::chrono::seconds>(cool->second - Clock::now()).count() + 1;
        return send_error(*p, "cooldown", ",\"retry_secs\":" + std::to_string(left));
    }
    t.rtt_ms = int(jint(text, "rtt_ms", -1));
    t.pool = t.ruleset + "|" + t.version + "|" + t.disc_fp;
    g_queue.push_back(t);
    // The ticket id is only told to the client; later messages find the ticket by its peer.
    const std::string ticket = "t" + std::to_string(g_next_ticket++);
    p->send("{\"op\":\"automatch_queued\",\"ticket_id\":" + q(ticket) + ",\"titles\":" + titles_json(t) +
            ",\"probe\":" + probe_json() + "}");
    lobby_server_say("automatch queued %s ruleset %s rtt %d ice_relay %d", p->player_id.c_str(), t.ruleset.c_str(),
                     t.rtt_ms, jbool(text, "ice_relay", false) ? 1 : 0);
    pair_pool(t.pool);
}

void on_accept(const std::shared_ptr<LobbyPeer>& p, const Json& text)
{
    int side = 0;
    Offer* o = offer_of(p->player_id, &side);
    // The match id must agree, so a late answer to an earlier offer doesn't count for the present
    // one.
    if (!o || jstr(text, "match_id") != o->id)
        return send_error(*p, "no_offer");
    const bool accept = jbool(text, "accept", false);
    lobby_server_say("automatch %s %s %s", accept ? "accepted" : "declined", o->id.c_str(), p->player_id.c_str());
    if (!accept) {
        // Only a decline starts a cooldown; letting the offer lapse doesn't.
        g_cooldown_until[p->player_id] = Clock::now() + std::chrono::seconds(g_cooldown_secs);
        p->send("{\"op\":\"automatch_cancelled\",\"reason\":\"declined\",\"cooldown_secs\":" +
                std::to_string(g_cooldown_secs) + "}");
        // Copied because remove_offer destroys the original. The other player goes back to the
        // queue whether or not they had accepted.
        const Ticket other = o->t[1 - side];
        remove_offer(o);
        requeue(other);
        return;
    }
    o->accepted[side] = true;
    p->send("{\"op\":\"automatch_accept_ok\",\"accept\":true}");
    if (!o->accepted[1 - side])
        return;
    // Taken as a copy for the same reason: the offer leaves the list before the room is tried, so
    // neither player still counts as having one.
    const Offer done = *o;
    remove_offer(o);
    const bool room_left = g_rooms_left != 0;
    if (room_left && rooms_place_pair(done.t[0].peer, name_of(done.t[0].peer), done.t[1].peer, name_of(done.t[1].peer),
                                      done.t[0].game, done.t[0].version, done.t[0].disc_fp)) {
        // Counts only rooms that were really made, and leaves a negative value alone so that "no
        // limit" stays as it is.
        if (g_rooms_left > 0)
            --g_rooms_left;
        return;
    }
    // Neither player is put back here: queued is false, and both have to ask again.
    for (const Ticket& t : done.t)
        t.peer->send("{\"op\":\"automatch_requeue\",\"queued\":false}");
    lobby_server_say("automatch %s has no room", done.id.c_str());
}

// Offers past their deadline: who did not answer is told it lapsed, who accepted waits again.
void lapse_offers()
{
    // One time is used for both passes. With two clock readings, an offer that ran out between
    // them would be erased without being copied, and its players would hear nothing.
    const auto now = Clock::now();
    std::vector<Offer> lapsed;
    for (const Offer& o : g_offers)
        if (o.deadline <= now)
            lapsed.push_back(o);
    g_offers.erase(std::remove_if(g_offers.begin(), g_offers.end(), [&](const Offer& o) { return o.deadline <= now; }),
                   g_offers.end());
    // Works on the copies because requeue can pair players again and add to g_offers during the
    // loop. An offer accepted by both sides is never among them, since on_accept removes it at
    // once.
    for (const Offer& o : lapsed) {
        lobby_server_say("automatch %s lapsed", o.id.c_str());
        for (int i = 0; i < 2; ++i) {
            if (o.accepted[i])
                requeue(o.t[i]);
            else
                o.t[i].peer->send("{\"op\":\"automatch_cancelled\",\"reason\":\"timeout\",\"cooldown_secs\":0}");
        }
    }
}

// Runs for the life of the process. It sleeps before taking the lock, so messages get through in
// between, and an offer can lapse about a tenth of a second late.
void run_timer()
{
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::lock_guard<std::mutex> lock(g_mutex);
        lapse_offers();
    }
}

// Echoes each probe that starts with the magic, so the client reads its own nonce at bytes 6..9.
void run_probe_echo(int fd)
{
    // A longer datagram is cut to 64 bytes, so it can't pass the length test below.
    unsigned char buf[64];
    for (;;) {
        sockaddr_in from{};
        socklen_t from_len = sizeof from;
        const ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &from_len);
        if (n < 0)
            continue;
        // Put together byte by byte, lowest first, so the result doesn't depend on the host's byte
        // order.
        const uint32_t magic = uint32_t(buf[0]) | uint32_t(buf[1]) << 8 | uint32_t(buf[2]) << 16 | uint32_t(buf[3]) << 24;
        const unsigned type = unsigned(buf[4]) | unsigned(buf[5]) << 8;
        lobby_server_say("automatch probe %zd bytes magic %s type %u", n, magic == kProbeMagic ? "ok" : "wrong", type);
        // Only a datagram of exactly 14 bytes with the right magic goes back, unchanged, to its
        // sender; others are just logged.
        if (n == 14 && magic == kProbeMagic)
            sendto(fd, buf, size_t(n), 0, reinterpret_cast<const sockaddr*>(&from), from_len);
    }
}

}  // namespace

// Call before automatch_start, as the settings are written without the lock. False means an
// unknown name or a ruleset value with fewer than two bars.
bool automatch_option(const std::string& name, const std::string& value)
{
    if (name == "--automatch-ruleset") {
        // The value reads game, id, label: "Foo|std|Standard" gives game Foo, id std and label
        // Standard. Further bars belong to the label.
        const size_t a = value.find('|');
        const size_t b2 = a == std::string::npos ? a : value.find('|', a + 1);
        if (b2 == std::string::npos)
            return false;
        g_rulesets.push_back({value.substr(0, a), value.substr(a + 1, b2 - a - 1), value.substr(b2 + 1)});
    } else if (name == "--automatch-accept-secs") {
        g_accept_secs = std::atoi(value.c_str());
    } else if (name == "--automatch-cooldown-secs") {
        g_cooldown_secs = std::atoi(value.c_str());
    } else if (name == "--automatch-need-account") {
        g_need_account = std::atoi(value.c_str()) != 0;
    } else if (name == "--automatch-rooms") {
        g_rooms_left = std::atoi(value.c_str());
    } else {
        return false;
    }
    return true;
}

void automatch_start(const std::string& bind_address)
{
    if (g_rulesets.empty())
        return;
    const int udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // The port stays 0, so the system picks a free one, and getsockname then reads it back for the
    // endpoint told to clients.
    sockaddr_in u{};
    u.sin_family = AF_INET;
    inet_pton(AF_INET, bind_address.c_str(), &u.sin_addr);
    socklen_t len = sizeof u;
    if (udp >= 0 && bind(udp, reinterpret_cast<sockaddr*>(&u), sizeof u) == 0 &&
        getsockname(udp, reinterpret_cast<sockaddr*>(&u), &len) == 0) {
        g_probe_endpoint = bind_address + ":" + std::to_string(ntohs(u.sin_port));
        // The thread keeps using the socket for the life of the process, so it is closed only when
        // the setup fails.
        std::thread(run_probe_echo, udp).detach();
        lobby_server_say("automatch probe echo on %s", g_probe_endpoint.c_str());
    } else if (udp >= 0) {
        close(udp);
    }
    // Started even without a probe socket, because offers must lapse either way.
    std::thread(run_timer).detach();
}

void automatch_hello(const std::shared_ptr<LobbyPeer>& peer, const Json& text)
{
    const std::string session = jstr(text, "session");
    // Asked before g_mutex is taken, so this lock and the account service's own are never held
    // together here.
    const bool signed_in = !session.empty() && !auth_service_session_handle(session).empty();
    std::lock_guard<std::mutex> lock(g_mutex);
    Player& p = g_players[peer->player_id];
    p.peer = peer;
    p.name = jstr(text, "display_name");
    p.signed_in = signed_in;
}

// True means the op belongs to this module, even when it was refused; false leaves it to the
// caller.
bool automatch_handle(const std::shared_ptr<LobbyPeer>& peer, const std::string& op, const Json& text)
{
    if (op.compare(0, 10, "automatch_") != 0)
        return false;
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_rulesets.empty()) {
        send_error(*peer, "automatch_off");
        return true;
    }
    if (op == "automatch_rulesets") {
        const std::string game = jstr(text, "game_name");
        std::string list;
        for (const Ruleset& r : g_rulesets)
            if (r.game == game)
                list += std::string(list.empty() ? "" : ",") + "{\"id\":" + q(r.id) + ",\"label\":" + q(r.label) +
                        ",\"caps_summary\":\"\",\"game_version\":\"\",\"max_slots\":2}";
        peer->send("{\"op\":\"automatch_rulesets_ok\",\"rulesets\":[" + list + "],\"probe\":" + probe_json() + "}");
    } else if (op == "automatch_queue") {
        on_queue(peer, text);
    } else if (op == "automatch_accept") {
        on_accept(peer, text);
    } else if (op == "automatch_rtt") {
        // Changes only tickets still in the queue; an offer already made keeps the numbers it was
        // built with.
        for (Ticket& t : g_queue)
            if (t.peer == peer)
                t.rtt_ms = int(jint(text, "rtt_ms", -1));
        lobby_server_say("automatch rtt %s %lld", peer->player_id.c_str(), jint(text, "rtt_ms", -1));
        peer->send("{\"op\":\"automatch_rtt_ok\"}");
    } else if (op == "automatch_cancel") {
        const size_t before = g_queue.size();
        g_queue.erase(std::remove_if(g_queue.begin(), g_queue.end(), [&](const Ticket& t) { return t.peer == peer; }),
                      g_queue.end());
        // Nothing is sent when no ticket was waiting. An offer already made isn't withdrawn by
        // this; it has to be declined.
        if (g_queue.size() != before)
            peer->send("{\"op\":\"automatch_cancelled\",\"reason\":\"cancelled\",\"cooldown_secs\":0}");
    } else {
        send_error(*peer, "unknown_op");
    }
    return true;
}

void automatch_disconnect(const std::shared_ptr<LobbyPeer>& peer)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // The leaving player's record and ticket go first, so the requeue below can't pair the other
    // player with that ticket.
    g_players.erase(peer->player_id);
    g_queue.erase(std::remove_if(g_queue.begin(), g_queue.end(), [&](const Ticket& t) { return t.peer == peer; }),
                  g_queue.end());
    int side = 0;
    if (Offer* o = offer_of(peer->player_id, &side)) {
        // The partner goes back to the queue even without having accepted yet, and nobody gets a
        // cooldown.
        const Ticket other = o->t[1 - side];
        remove_offer(o);
        requeue(other);
    }
}
