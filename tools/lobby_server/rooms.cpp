/*
 * Keeps the lobby's rooms, online clients and chat, and answers each client request with JSON
 * messages sent to the peers concerned. Requests enter through rooms_handle, which serves
 * lobby-wide ones directly and passes those that need a seat to on_room_op. Handlers change the
 * shared maps and then send every affected member a fresh snapshot built by room_json, instead of
 * a difference. rooms_connect comes before a client's requests and rooms_disconnect after them,
 * while rooms_sweep closes rooms nobody has used for a while. One mutex guards all the state and
 * is taken only in the public functions at the end.
 */
#include "rooms.h"

#include "input_relay.h"
#include "psx/rnet_os.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Upper size in bytes of a room snapshot and of the lobby list. room_json sheds parts to stay
// under it, and list_json stops adding entries.
constexpr size_t kMessageMax = 4092;
// Spectators take slots from 64 up. Player slots end at 7 at most, because on_create clamps
// max_slots to 8, so a slot number alone tells the two kinds apart.
constexpr int kSpectatorBase = 64;
constexpr size_t kRoomLimit = 64;
// Bounds on what a client's texts may make this server keep: a name or text is cut to its bound.
constexpr size_t kNameMax = 63;
constexpr size_t kChatTextMax = 511;
constexpr size_t kEndpointMax = 63;

// --- Rooms. ---

struct Member {
    // Shared with g_online, so a copied Member or a local copy of this pointer keeps the peer
    // alive after the seat is gone.
    std::shared_ptr<LobbyPeer> peer;
    std::string name;
    int slot = 0;
    bool ready = false;
    // The offers as this server rebuilt them from their known fields; empty when none was sent.
    std::string bios_offer;
    std::string memcard_offer;
    // Port from the bind text the client gave, joined with the peer's address by endpoint(). It
    // stays 0 when no port was given, as in rooms_place_pair.
    int bind_port = 0;
    bool spectator() const { return slot >= kSpectatorBase; }
};

struct Room {
    std::string id, name, game, version, password, disc_fp;
    Json caps;              // the host's match caps object, or null
    // Cached dump of caps, empty when caps is null. Change both through set_caps, or snapshots
    // will announce caps the server no longer uses.
    std::string caps_text;  // caps as sent in snapshots
    std::string advertised;  // the host's endpoint from "set_host_endpoint"
    std::string creator_address, creator_account;
    int max_slots = 2;
    // Either 0 or 4, set from allow_spectators at creation. With 0, slot_usable accepts no
    // spectator slot and on_join offers none.
    int max_spectators = 0;
    bool allow_spectators = false;
    // Random for every launch: the relay tells launches apart by it.
    int session_id = 1;
    // Set after the launch messages went out. starve_direct measures its waiting time from here.
    Clock::time_point launched;
    Clock::time_point active;  // a member's latest request
    // Never empty while the room is in g_rooms, which is why front() is used without a check. The
    // rest follow in join order. The host is known by this position and not by slot, so it may
    // move to another seat and remain host.
    std::vector<Member> members;  // the host first
    // One open request per asker: a second request by the same player replaces the first.
    std::map<std::string, std::string> swaps;  // asker player id -> asked player id
};

// A connected client. The name and game stay empty until its hello, and greeted makes the replay
// of kept chat happen only once per connection.
struct Online {
    std::shared_ptr<LobbyPeer> peer;
    std::string name, game;
    bool greeted = false;
};

// Chat lines an address may still send: refilled at the configured rate up to one minute's worth.
struct ChatAllowance {
    // Fractional, because refills are worked out from elapsed time and a part of a line must carry
    // over to the next request.
    double lines = 0;
    Clock::time_point refilled;
    // Connections now open from the address. They all draw on this one allowance, and the entry is
    // removed when the last one closes.
    int connections = 0;
};

// Not recursive: the functions in this namespace expect it to be held and must not lock it.
// Messages are sent while it is held, so nothing reached from a send may call back into the public
// functions below on the same thread.
std::mutex g_mutex;
std::map<std::string, Room> g_rooms;
// Each entry names a room that exists in g_rooms and has that player among its members. Lookups
// use at() on the strength of this, so add or remove the entry together with the seat.
std::map<std::string, std::string> g_room_of;  // player id -> room id
std::map<std::string, Online> g_online;
// Only ever counts up, so a room id such as "L7" is not given out twice while the server runs.
int g_next_room = 1;
int g_next_mid = 1;
// The latest server chat lines of each game, replayed to a client when it first says hello; the
// games whose latest line is oldest are forgotten beyond kServerChatGames.
constexpr size_t kServerChatKept = 64;
constexpr size_t kServerChatGames = 32;
struct GameChat {
    std::vector<std::string> lines;
    Clock::time_point latest;
};
std::map<std::string, GameChat> g_server_chat;
std::map<std::string, ChatAllowance> g_chat_allowance;  // by client address, while it is connected
std::string g_input_relay_endpoint;
// Below zero the signal filter is off. With 0, relayed candidates pass at once and direct ones are
// still dropped.
int g_starve_direct_ms = -1;
int g_rooms_per_address = 4;
int g_rooms_per_account = 2;
// Zero or less turns the idle sweep off.
int g_room_idle_secs = 1800;
int g_chat_lines_per_min = 60;

// The key a launch's members seal their datagrams under (psx/rnet_seal.h), as 64 hex digits.
std::string random_session_key()
{
    static const char kHex[] = "0123456789abcdef";
    unsigned char raw[32];
    rnet_os_random_bytes(raw, sizeof raw);
    std::string out;
    // Each byte becomes two digits, high half first: 0x3f gives "3" then "f", so 32 bytes make the
    // 64 digits.
    for (unsigned char c : raw) {
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
    }
    return out;
}

int random_session_id()
{
    uint32_t v = 0;
    // Zero is drawn again, so an id is always between 1 and 2147483647. Clearing the top bit first
    // keeps the conversion to int from turning negative, and the test for zero has to follow it: a
    // raw 0x80000000 becomes 0 and causes another draw.
    while (v == 0) {
        rnet_os_random_bytes(&v, sizeof v);
        v &= 0x7FFFFFFFu;
    }
    return int(v);
}

// The signal filter: no direct path ever reaches the other side (candidates and description lines
// that are not relayed are dropped), and for a while after the launch no candidate at all.
bool starve_direct(const Room& r, long long type, std::string& text)
{
    if (g_starve_direct_ms < 0 || (type != 1 && type != 3))
        return true;
    const auto since = std::chrono::steady_clock::now() - r.launched;
    // A type 3 text is judged as a whole: it must name a relayed candidate and arrive late enough.
    // With a limit of 5000, a relayed candidate 3 seconds after the launch is dropped and one
    // after 6 seconds passes.
    if (type == 3)
        return since >= std::chrono::milliseconds(g_starve_direct_ms) && text.find(" typ relay") != std::string::npos;
    std::string kept;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        // Keeps the newline with its line, so the surviving lines join up exactly as they were
        // sent. A last line without a newline runs to the end of the text.
        end = end == std::string::npos ? text.size() : end + 1;
        const std::string line = text.substr(at, end - at);
        // Lines that are no candidates always stay. Of a plain line, a "typ host" candidate and a
        // "typ relay" candidate, the first and third remain. The delay does not apply here, only
        // the kind of candidate.
        if (line.find("candidate:") == std::string::npos || line.find(" typ relay") != std::string::npos)
            kept += line;
        at = end;
    }
    text = kept;
    return true;
}

int port_of(const std::string& endpoint)
{
    // Searches from the right so that colons inside an IPv6 address are skipped: "[::1]:7000"
    // gives 7000. Text without a colon, the empty string included, gives 0.
    const size_t colon = endpoint.rfind(':');
    return colon == std::string::npos ? 0 : std::atoi(endpoint.c_str() + colon + 1);
}

// Finds who sits in a slot, or null for an empty or impossible one such as -1. The pointer leads
// into the members vector and is good only until a member is added or removed.
Member* member_at(Room& r, int slot)
{
    for (Member& m : r.members)
        if (m.slot == slot)
            return &m;
    return nullptr;
}

Member* member_of(Room& r, const std::string& player)
{
    for (Member& m : r.members)
        if (m.peer->player_id == player)
            return &m;
    return nullptr;
}

// Tells whether the slot exists in this room, not whether it is free. With 2 player slots and 4
// spectators allowed, 0, 1 and 64 to 67 pass, while 2, 63 and 68 do not.
bool slot_usable(const Room& r, int slot)
{
    return (slot >= 0 && slot < r.max_slots) ||
           (r.allow_spectators && slot >= kSpectatorBase && slot < kSpectatorBase + r.max_spectators);
}

int players(const Room& r)
{
    return int(std::count_if(r.members.begin(), r.members.end(), [](const Member& m) { return !m.spectator(); }));
}

// Spectators neither hold up a launch nor count towards the two seated players it needs, so a host
// alone is never "all ready".
bool all_ready(const Room& r)
{
    int seated = 0;
    for (const Member& m : r.members)
        if (!m.spectator()) {
            if (!m.ready)
                return false;
            ++seated;
        }
    return seated >= 2;
}

std::string endpoint(const Member* m) { return m ? m->peer->address + ":" + std::to_string(m->bind_port) : std::string(); }

// The endpoint the host announced wins. Otherwise it is made from the address the server knows for
// the host and the port of its bind text.
std::string host_endpoint(const Room& r) { return r.advertised.empty() ? endpoint(&r.members.front()) : r.advertised; }

// The earliest joined player other than the host, which need not be the one in the lowest slot.
// With none, the snapshot's guest_endpoint is the empty string.
const Member* first_guest(const Room& r)
{
    for (const Member& m : r.members)
        if (!m.spectator() && &m != &r.members.front())
            return &m;
    return nullptr;
}

// The offers a client sent, rebuilt from the fields this server knows; anything else in them is
// dropped, so a member's offer can carry nothing into the room's snapshot but its own values.
std::string bios_offer_of(const Json& o)
{
    if (!o.is_object())
        return {};
    std::string crc = jstr(o, "retail_crc");
    // Only exactly eight hex digits are kept. "12AB" is too short and "1234567G" has a wrong
    // digit, so both become "00000000".
    if (crc.size() != 8 || crc.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        crc = "00000000";
    const std::string prefer = jstr(o, "prefer") == "scph1001" ? "scph1001" : "openbios";
    return "{\"v\":1,\"prefer\":" + q(prefer) + ",\"can_openbios\":" + b(jbool(o, "can_openbios", true)) +
           ",\"can_scph1001\":" + b(jbool(o, "can_scph1001", false)) + ",\"retail_crc\":" + q(crc) + "}";
}

std::string memcard_offer_of(const Json& o)
{
    if (!o.is_object())
        return {};
    return std::string("{\"v\":1,\"has_card\":") + b(jbool(o, "has_card", false)) + ",\"share\":" +
           b(jbool(o, "share", false)) + "}";
}

// Anything but an object becomes null caps with empty text, and snapshots then leave out
// match_caps altogether.
void set_caps(Room& r, const Json& caps)
{
    r.caps = caps.is_object() ? caps : Json();
    r.caps_text = r.caps.is_object() ? r.caps.dump() : std::string();
}

std::string seat_json(const Member& m, bool offers)
{
    std::string s = "{\"slot\":" + std::to_string(m.slot) + ",\"player_id\":" + q(m.peer->player_id) +
                    ",\"display_name\":" + q(m.name) + ",\"ready\":" + b(m.ready) +
                    ",\"path\":\"direct\",\"path_fresh\":false,\"country\":\"\",\"account\":\"\"";
    // The offers go in unquoted because they are already finished JSON, built by bios_offer_of and
    // memcard_offer_of. Raw client text must never be stored in these fields.
    if (offers && !m.bios_offer.empty())
        s += ",\"bios_offer\":" + m.bios_offer;
    if (offers && !m.memcard_offer.empty())
        s += ",\"memcard_offer\":" + m.memcard_offer;
    return s + "}";
}

// A whole room snapshot: top-level keys first, then the seats and the caps. A snapshot over the
// message limit drops the offers, then the caps.
std::string room_json(const Room& r, const char* op, const Member* to, const std::string& extra)
{
    // Sorts a copy, since the order of r.members itself marks the host and the first guest.
    std::vector<Member> sorted = r.members;
    std::sort(sorted.begin(), sorted.end(), [](const Member& a, const Member& c) { return a.slot < c.slot; });
    // The first pass writes everything, the second leaves out the offers and the third the caps
    // too. The first result that fits is sent, so ordinary rooms need one pass.
    for (int pass = 0; pass < 3; ++pass) {
        std::string s = std::string("{\"op\":\"") + op + "\",\"lobby_id\":" + q(r.id) +
                        ",\"session_id\":" + std::to_string(r.session_id);
        if (to)
            s += ",\"local_slot\":" + std::to_string(to->slot);
        const int spectators = int(r.members.size()) - players(r);
        s += ",\"host_endpoint\":" + q(host_endpoint(r)) + ",\"guest_endpoint\":" + q(endpoint(first_guest(r))) +
             ",\"player_count\":" + std::to_string(players(r)) + ",\"max_slots\":" + std::to_string(r.max_slots) +
             ",\"host_player_id\":" + q(r.members.front().peer->player_id) + ",\"all_ready\":" + b(all_ready(r)) +
             ",\"allow_spectators\":" + b(r.allow_spectators) + ",\"max_spectators\":" + std::to_string(r.max_spectators) +
             ",\"spectator_count\":" + std::to_string(spectators) + ",\"spectator_slot_base\":" +
             std::to_string(kSpectatorBase) + ",\"spectator_relay_base\":" + std::to_string(r.max_slots) +
             ",\"host_spectates\":false" + extra;
        std::string seats, watchers;
        for (const Member& m : sorted) {
            std::string& list = m.spectator() ? watchers : seats;
            if (!list.empty())
                list += ",";
            list += seat_json(m, pass < 1);
        }
        s += ",\"slots\":[" + seats + "],\"spectators\":[" + watchers + "]";
        if (!r.caps_text.empty() && pass < 2)
            s += ",\"match_caps\":" + r.caps_text;
        s += "}";
        if (s.size() <= kMessageMax)
            return s;
    }
    lobby_server_say("room %s snapshot too long even without offers and caps", r.id.c_str());
    // Last resort: names only the event and the room, so the client still gets a valid message
    // within the limit.
    return std::string("{\"op\":\"") + op + "\",\"lobby_id\":" + q(r.id) + "}";
}

// extra is appended inside the object, so it must begin with a comma, as the need_mods list in
// on_join does.
void send_error(const LobbyPeer& p, const char* code, const std::string& extra = {})
{
    p.send(std::string("{\"op\":\"error\",\"code\":\"") + code + "\"" + extra + "}");
    lobby_server_say("error %s %s", p.player_id.c_str(), code);
}

void push_update(const Room& r, const LobbyPeer* except = nullptr)
{
    // The snapshot is built anew for each member because local_slot differs between them.
    for (const Member& m : r.members)
        if (m.peer.get() != except)
            m.peer->send(room_json(r, "lobby_update", &m, {}));
}

std::string list_json(const std::string& game)
{
    std::string lobbies, people;
    // The keys and brackets around the two arrays take 45 bytes, so setting 48 aside keeps the
    // finished message within kMessageMax.
    const size_t budget = kMessageMax - 48;
    for (const auto& [id, r] : g_rooms) {
        if (!game.empty() && r.game != game)
            continue;
        const int spectators = int(r.members.size()) - players(r);
        const std::string o = "{\"lobby_id\":" + q(r.id) + ",\"name\":" + q(r.name) + ",\"game_name\":" + q(r.game) +
                              ",\"game_version\":" + q(r.version) + ",\"player_count\":" + std::to_string(players(r)) +
                              ",\"max_slots\":" + std::to_string(r.max_slots) + ",\"has_password\":" +
                              b(!r.password.empty()) + ",\"host_endpoint\":" + q(host_endpoint(r)) +
                              ",\"lan_endpoints\":[],\"host_country\":\"\",\"allow_spectators\":" + b(r.allow_spectators) +
                              ",\"max_spectators\":" + std::to_string(r.max_spectators) +
                              ",\"spectator_count\":" + std::to_string(spectators) + "}";
        // The 1 stands for the comma. Rooms are taken in the text order of their ids, where "L10"
        // comes before "L2", and the list ends at the first one that does not fit.
        if (lobbies.size() + o.size() + 1 > budget)
            break;
        lobbies += (lobbies.empty() ? "" : ",") + o;
    }
    for (const auto& [id, o] : g_online) {
        // Someone who has not named a game appears in every game's list, whereas a room without a
        // game appears only in the unfiltered one.
        if (!game.empty() && !o.game.empty() && o.game != game)
            continue;
        const auto in = g_room_of.find(id);
        const Room* r = in == g_room_of.end() ? nullptr : &g_rooms.at(in->second);
        const std::string p = "{\"display_name\":" + q(o.name) + ",\"country\":\"\",\"lobby_id\":" + q(r ? r->id : "") +
                              ",\"lobby_name\":" + q(r ? r->name : "") + ",\"hosting\":" +
                              b(r && r->members.front().peer->player_id == id) + ",\"tag\":" + q(id.substr(0, 11)) +
                              ",\"game_name\":" + q(o.game) + ",\"account\":\"\"}";
        // Players get only what the rooms left of the budget, so a long room list can leave the
        // player list short or empty.
        if (lobbies.size() + people.size() + p.size() + 1 > budget)
            break;
        people += (people.empty() ? "" : ",") + p;
    }
    return "{\"op\":\"lobby_list\",\"lobbies\":[" + lobbies + "],\"players\":[" + people + "]}";
}

// The host's mods that the joiner's offer lacks, as a package array; empty when none are missing.
std::string missing_mods(const Room& r, const Json& mod_offer)
{
    const Json& offered = jarr(mod_offer, "pkgs");
    std::string missing;
    for (const Json& w : jarr(r.caps, "mods")) {
        if (!w.is_object())
            continue;
        // Both id and version must match: a joiner with version "1.0" of a mod the host has as
        // "1.1" is told it is missing. Entries of the host's list that are not objects are passed
        // over.
        const bool have = std::any_of(offered.begin(), offered.end(), [&](const Json& o) {
            return jstr(o, "id") == jstr(w, "id") && jstr(o, "ver") == jstr(w, "ver");
        });
        if (!have)
            missing += (missing.empty() ? "" : ",") + w.dump();
    }
    return missing;
}

void close_room(Room& r, const std::shared_ptr<LobbyPeer>& except, const char* why)
{
    // The excepted peer gets no message and keeps its g_room_of entry here, because leave_room has
    // already dealt with both. A null except, as the sweep passes, matches nobody, so everyone is
    // told.
    for (const Member& m : r.members)
        if (m.peer != except) {
            m.peer->send("{\"op\":\"lobby_closed\"}");
            g_room_of.erase(m.peer->player_id);
        }
    input_relay_end(r.id);
    lobby_server_say("room %s closed%s", r.id.c_str(), why);
    // Must come last: r refers to the entry being erased, and neither this function nor its caller
    // may touch it afterwards.
    g_rooms.erase(r.id);
}

// Takes a peer out of its room and does nothing if it has none. A null reply sends the leaver no
// message, which rooms_disconnect uses. When the host leaves, the room closes for everyone, as the
// role is not handed on.
void leave_room(const std::shared_ptr<LobbyPeer>& p, const char* reply)
{
    const auto in = g_room_of.find(p->player_id);
    if (in == g_room_of.end())
        return;
    // Fetched before the g_room_of entry is erased, since that erase invalidates the iterator that
    // names the room.
    Room& r = g_rooms.at(in->second);
    const bool host = r.members.front().peer == p;
    g_room_of.erase(in);
    if (reply)
        p->send(std::string("{\"op\":\"") + reply + "\"}");
    if (host)
        return close_room(r, p, "");
    // Removal keeps the order of the others, so the host stays first and the guests stay in join
    // order.
    r.members.erase(std::remove_if(r.members.begin(), r.members.end(), [&](const Member& m) { return m.peer == p; }),
                    r.members.end());
    push_update(r);
}

// Rooms a client may still create: a bound per address and, signed in, per account.
bool may_create(const LobbyPeer& p)
{
    int by_address = 0, by_account = 0;
    for (const auto& [id, r] : g_rooms) {
        // Adds 1 for each match. Rooms made by rooms_place_pair carry no creator, so they do not
        // use up the quota of the players placed in them.
        by_address += r.creator_address == p.address;
        by_account += !p.account.empty() && r.creator_account == p.account;
    }
    return by_address < g_rooms_per_address && (p.account.empty() || by_account < g_rooms_per_account);
}

void on_create(const std::shared_ptr<LobbyPeer>& p, const Json& t)
{
    if (g_room_of.count(p->player_id))
        return send_error(*p, "already_in_lobby");
    if (g_rooms.size() >= kRoomLimit || !may_create(*p))
        return send_error(*p, "lobby_limit");
    Room r;
    r.id = "L" + std::to_string(g_next_room++);
    r.name = utf8_cut(jstr(t, "name"), kNameMax);
    r.game = utf8_cut(jstr(t, "game_name"), kNameMax);
    r.version = utf8_cut(jstr(t, "game_version"), kNameMax);
    r.password = jstr(t, "password");
    r.disc_fp = utf8_cut(jstr(t, "disc_fp"), 64);
    // A missing value gives 2, and others are pulled into range: 1 becomes 2 and 20 becomes 8.
    r.max_slots = int(std::clamp(jint(t, "max_slots", 2), 2LL, 8LL));
    r.allow_spectators = jbool(t, "allow_spectators", false);
    r.max_spectators = r.allow_spectators ? 4 : 0;
    r.session_id = random_session_id();
    r.creator_address = p->address;
    r.creator_account = p->account;
    r.active = Clock::now();
    set_caps(r, jobj(t, "match_caps"));
    Member host;
    host.peer = p;
    host.name = utf8_cut(jstr(t, "display_name"), kNameMax);
    host.bind_port = port_of(jstr(t, "host_bind"));
    r.members.push_back(host);
    // The map holds a copy of r, so from here on the stored room is the one to use. The host
    // pointer passed to room_json must lead into its members, not into the local ones.
    Room& stored = g_rooms[r.id] = r;
    g_room_of[p->player_id] = r.id;
    p->send(room_json(stored, "created", &stored.members.front(), {}));
    lobby_server_say("room %s created by %s for game \"%s\"", r.id.c_str(), p->player_id.c_str(), r.game.c_str());
}

// Checks run from the cheapest refusal to the mod comparison, and nothing is changed until all
// have passed. The password comes before the mod check, so the host's mod list goes only to
// clients that know it.
void on_join(const std::shared_ptr<LobbyPeer>& p, const Json& t)
{
    const auto it = g_rooms.find(jstr(t, "lobby_id"));
    if (it == g_rooms.end())
        return send_error(*p, "gone");
    Room& r = it->second;
    if (g_room_of.count(p->player_id))
        return send_error(*p, "already_in_lobby");
    if (r.password != jstr(t, "password"))
        return send_error(*p, "bad_password");
    // Each of these three is compared only when both sides gave it. An empty value on either side
    // counts as a match.
    const std::string game = jstr(t, "game_name"), version = jstr(t, "game_version"), fp = jstr(t, "disc_fp");
    if (!game.empty() && !r.game.empty() && game != r.game)
        return send_error(*p, "game_mismatch");
    if (!version.empty() && !r.version.empty() && version != r.version)
        return send_error(*p, "version_mismatch");
    if (!fp.empty() && !r.disc_fp.empty() && fp != r.disc_fp)
        return send_error(*p, "disc_mismatch");
    const std::string missing = missing_mods(r, jobj(t, "mod_offer"));
    if (!missing.empty())
        return send_error(*p, "need_mods", ",\"can_transfer\":false,\"need_mods\":[" + missing + "]");
    int slot = -1;
    // Takes the lowest free player seat, and only when there is none the lowest free spectator
    // seat. In a full room of two that allows spectators, the next to join gets slot 64. The test
    // for slot < 0 ends both loops once a seat is found.
    for (int s = 0; s < r.max_slots && slot < 0; ++s)
        if (!member_at(r, s))
            slot = s;
    for (int k = 0; k < r.max_spectators && slot < 0; ++k)
        if (!member_at(r, kSpectatorBase + k))
            slot = kSpectatorBase + k;
    if (slot < 0)
        return send_error(*p, "full");
    Member m;
    m.peer = p;
    m.name = utf8_cut(jstr(t, "display_name"), kNameMax);
    m.slot = slot;
    m.bind_port = port_of(jstr(t, "guest_bind"));
    // The member is added before any snapshot is built, so both the joiner's "joined" and the
    // others' update already include the new seat.
    r.members.push_back(m);
    r.active = Clock::now();
    g_room_of[p->player_id] = r.id;
    p->send(room_json(r, "joined", &r.members.back(), {}));
    push_update(r, p.get());
    lobby_server_say("room %s joined by %s in slot %d", r.id.c_str(), p->player_id.c_str(), slot);
    const std::string notice = "{\"op\":\"chat\",\"text\":" + q(m.name + " joined.") +
                               ",\"from_player_id\":" + q(p->player_id) + ",\"from\":\"\",\"system\":true}";
    for (const Member& seat : r.members)
        seat.peer->send(notice);
}

// The room of a member, with the host check when asked; null after sending the refusal.
Room* room_for(const std::shared_ptr<LobbyPeer>& p, bool host_only)
{
    const auto in = g_room_of.find(p->player_id);
    if (in == g_room_of.end()) {
        send_error(*p, "not_in_lobby");
        return nullptr;
    }
    Room& r = g_rooms.at(in->second);
    if (host_only && r.members.front().peer != p) {
        send_error(*p, "not_host");
        return nullptr;
    }
    return &r;
}

// True when the client's address may send one more chat line now (which it then spends).
bool chat_allowed(const LobbyPeer& p)
{
    ChatAllowance& a = g_chat_allowance[p.address];
    const Clock::time_point now = Clock::now();
    const double per_sec = g_chat_lines_per_min / 60.0;
    // With 60 lines a minute the gain is one per second: 0.25 left and 2.5 seconds passed make
    // 2.75, and 1.75 after this line is spent. The cap keeps a long silence from saving up more
    // than a minute's worth.
    a.lines = std::min<double>(g_chat_lines_per_min, a.lines + per_sec * std::chrono::duration<double>(now - a.refilled).count());
    // Moved forward even when the line is then refused, as the gain up to now has just been added
    // and must not be counted twice.
    a.refilled = now;
    if (a.lines < 1) {
        send_error(p, "chat_rate");
        return false;
    }
    a.lines -= 1;
    return true;
}

// A chat line as the server relays it: the sender and a fresh message id added.
std::string chat_line(const char* op, const std::string& from_id, const std::string& from, const std::string& text)
{
    const std::string mid = "m" + std::to_string(g_next_mid++);
    std::string s = std::string("{\"op\":\"") + op + "\",\"text\":" + q(text) + ",\"from_player_id\":" + q(from_id) +
                    ",\"from\":" + q(from) + ",\"mid\":" + q(mid) + ",\"from_account\":\"\"";
    if (std::strcmp(op, "chat") == 0)
        s += ",\"system\":false";
    return s + "}";
}

void keep_server_chat(const std::string& game, const std::string& line)
{
    // Makes room only when the game is new to the map, so a game already kept never pushes out
    // another. A full map has entries, so begin() is valid as the starting point of the search.
    if (!g_server_chat.count(game) && g_server_chat.size() >= kServerChatGames) {
        auto oldest = g_server_chat.begin();
        for (auto it = g_server_chat.begin(); it != g_server_chat.end(); ++it)
            if (it->second.latest < oldest->second.latest)
                oldest = it;
        g_server_chat.erase(oldest);
    }
    GameChat& kept = g_server_chat[game];
    kept.lines.push_back(line);
    kept.latest = Clock::now();
    if (kept.lines.size() > kServerChatKept)
        kept.lines.erase(kept.lines.begin());
}

void on_server_chat(const std::shared_ptr<LobbyPeer>& p, const Json& t)
{
    if (!chat_allowed(*p))
        return;
    const std::string game = utf8_cut(jstr(t, "game_name"), kNameMax);
    const std::string text = utf8_cut(jstr(t, "text"), kChatTextMax);
    // The sender's name is the one from its latest hello, not one taken from this request.
    const std::string line = chat_line("server_chat", p->player_id, g_online[p->player_id].name, text);
    keep_server_chat(game, line);
    int delivered = 0;
    for (const auto& [id, o] : g_online)
        if (o.peer && o.game == game) {
            o.peer->send(line);
            ++delivered;
        }
    lobby_server_say("server_chat %s game \"%s\" to %d", p->player_id.c_str(), game.c_str(), delivered);
}

// Trades places when the target is taken: with players in 0 and 1, moving the first to 1 puts the
// second in 0. Two members therefore never share a slot. Moving to one's own slot changes nothing.
// The caller checks that the target is usable.
void move_member(Room& r, Member& m, int to)
{
    if (Member* other = member_at(r, to))
        other->slot = m.slot;
    m.slot = to;
}

void on_start(Room& r, const Json& t)
{
    if (!all_ready(r))
        return send_error(*r.members.front().peer, "not_ready");
    // Comes after the ready check, so a refused start leaves the caps alone. Without a caps object
    // the room keeps those it had.
    if (const auto caps = t.find("match_caps"); caps != t.end() && caps->is_object())
        set_caps(r, *caps);
    // A relaying host keeps the caps' path; a forced input relay goes through this server's
    // UDP relay; everything else is ICE between the players.
    const bool relay_host = jstr(r.caps, "relay") == "host";
    std::string extra;
    const char* transport;
    if (relay_host) {
        transport = "host";
        extra = ",\"transport\":\"host\",\"relay_via\":" + q(jstr(r.caps, "relay_via"));
    } else if (jbool(r.caps, "force_input_relay", false) && !g_input_relay_endpoint.empty()) {
        transport = "relay";
        extra = ",\"transport\":\"\",\"relay_endpoint\":" + q(g_input_relay_endpoint);
        std::vector<std::string> addresses;
        for (const Member& m : r.members)
            addresses.push_back(m.peer->address);
        // Given the session id that the launch messages below carry, so it has to run before the
        // id is replaced at the end.
        input_relay_launch(r.id, uint32_t(r.session_id), addresses);
    } else {
        transport = "ice";
        extra = ",\"transport\":\"ice\"";
    }
    // A key only when every member will seal with it: a client that does not would never link.
    if (std::all_of(r.members.begin(), r.members.end(), [](const Member& m) { return m.peer->seals.load(); }))
        extra += ",\"session_key\":" + q(random_session_key());
    // extra is built once before this loop, so all members receive the same session key.
    for (const Member& m : r.members)
        m.peer->send(room_json(r, "launch", &m, extra));
    r.launched = Clock::now();
    lobby_server_say("room %s launched (%s)", r.id.c_str(), transport);
    // Drawn for the next launch, after this one's id has gone out. Snapshots sent from now on show
    // the new id.
    r.session_id = random_session_id();
}

void on_signal(Room& r, const std::shared_ptr<LobbyPeer>& p, const Json& t)
{
    // Relayed to the named member, or to every other member, with the sender added.
    const std::string to = jstr(t, "to_player_id");
    std::string text = jstr(t, "text");
    const long long type = jint(t, "type", 0);
    if (!starve_direct(r, type, text)) {
        lobby_server_say("signal %s type %lld filtered", p->player_id.c_str(), type);
        return;
    }
    // Built after the filter, which may have shortened the text. A type 1 signal is still
    // delivered when no line of it is left.
    const std::string out = "{\"op\":\"signal\",\"type\":" + std::to_string(type) +
                            ",\"flag\":" + std::to_string(jint(t, "flag", 0)) + ",\"text\":" + q(text) +
                            ",\"from_player_id\":" + q(p->player_id) + "}";
    int delivered = 0;
    for (const Member& m : r.members)
        if (m.peer != p && (to.empty() || m.peer->player_id == to)) {
            m.peer->send(out);
            ++delivered;
        }
    lobby_server_say("signal %s type %lld to %s: %d", p->player_id.c_str(), type, to.empty() ? "room" : to.c_str(),
                     delivered);
}

// Serves the requests that need a seat. room_for has sent the error already when it returns null.
// By the rule that g_room_of and members agree, me is never null here.
void on_room_op(const std::shared_ptr<LobbyPeer>& p, const std::string& op, const Json& t)
{
    const bool host_op = op == "kick" || op == "move" || op == "set_match_caps" || op == "start";
    Room* r = room_for(p, host_op);
    if (!r)
        return;
    // Counts for any member's request that gets this far, even one refused further on, so such
    // traffic keeps the sweep away.
    r->active = Clock::now();
    Member* me = member_of(*r, p->player_id);
    if (op == "kick") {
        Member* m = member_at(*r, int(jint(t, "slot", -1)));
        // The host cannot kick itself. A missing slot reads as -1, which no member holds, and is
        // refused the same way.
        if (!m || m == me)
            return send_error(*p, "bad_slot");
        // A copy is needed: leave_room removes the Member that m points to, and a reference to its
        // peer would change or vanish while the vector is being rearranged.
        const std::shared_ptr<LobbyPeer> gone = m->peer;
        leave_room(gone, "kicked");
    } else if (op == "move") {
        Member* m = member_at(*r, int(jint(t, "from_slot", -1)));
        const int to = int(jint(t, "to_slot", -1));
        // A taken target is fine for the host, as move_member swaps the two. A member moving
        // itself with seat_move needs an empty seat instead.
        if (!m || !slot_usable(*r, to))
            return send_error(*p, "bad_slot");
        move_member(*r, *m, to);
        push_update(*r);
    } else if (op == "seat_move") {
        const int to = int(jint(t, "to_slot", -1));
        if (!slot_usable(*r, to) || member_at(*r, to))
            return send_error(*p, "seat_taken");
        me->slot = to;
        push_update(*r);
    } else if (op == "seat_swap_request") {
        Member* m = member_at(*r, int(jint(t, "target_slot", -1)));
        if (!m || m == me)
            return send_error(*p, "bad_slot");
        r->swaps[p->player_id] = m->peer->player_id;
        m->peer->send("{\"op\":\"seat_swap_ask\",\"asker_player_id\":" + q(p->player_id) +
                      ",\"asker_name\":" + q(me->name) + ",\"from_slot\":" + std::to_string(me->slot) + "}");
    } else if (op == "seat_swap_answer") {
        const std::string asker = jstr(t, "asker_player_id");
        const auto pending = r->swaps.find(asker);
        // Only the player who was asked may answer, and only while the request is open. Erasing it
        // next means that a second answer gets "no_swap".
        if (pending == r->swaps.end() || pending->second != p->player_id)
            return send_error(*p, "no_swap");
        r->swaps.erase(pending);
        const bool accept = jbool(t, "accept", false);
        Member* a = member_of(*r, asker);
        if (!a)
            return;
        // Uses the seats as they are now, not as they were when the request was made. An asker who
        // has left in the meantime was caught just above, and the answer then has no effect.
        if (accept)
            move_member(*r, *a, me->slot);
        a->peer->send(std::string("{\"op\":\"seat_swap_result\",\"accept\":") + b(accept) + "}");
        if (accept)
            push_update(*r);
    } else if (op == "set_ready") {
        me->ready = jbool(t, "ready", false);
        lobby_server_say("ready %s %d", p->player_id.c_str(), me->ready ? 1 : 0);
        // Every set_ready replaces both offers, so a client must send them each time. One that is
        // not an object clears what was stored.
        me->bios_offer = bios_offer_of(jobj(t, "bios_offer"));
        me->memcard_offer = memcard_offer_of(jobj(t, "memcard_offer"));
        push_update(*r);
    } else if (op == "set_host_endpoint") {
        if (me != &r->members.front())
            return send_error(*p, "not_host");
        // Others are not told at once: the value shows in the next snapshot or list. An empty one
        // returns host_endpoint to the address and bind port.
        r->advertised = utf8_cut(jstr(t, "host_endpoint"), kEndpointMax);
        p->send("{\"op\":\"host_endpoint_ok\"}");
        lobby_server_say("set_host_endpoint %s %s", p->player_id.c_str(), r->advertised.c_str());
    } else if (op == "path_report") {
        const std::string path = utf8_cut(jstr(t, "path"), 15), ice = utf8_cut(jstr(t, "ice"), 15);
        lobby_server_say("path_report %s %s%s%s", p->player_id.c_str(), path.c_str(), ice.empty() ? "" : " ice=",
                         ice.c_str());
    } else if (op == "chat") {
        if (!chat_allowed(*p))
            return;
        const std::string text = utf8_cut(jstr(t, "text"), kChatTextMax);
        const std::string line = chat_line("chat", p->player_id, me->name, text);
        // Includes the sender, who sees its own line with the message id the server gave it.
        for (const Member& m : r->members)
            m.peer->send(line);
        lobby_server_say("chat %s in %s %zu bytes", p->player_id.c_str(), r->id.c_str(), text.size());
    } else if (op == "signal") {
        on_signal(*r, p, t);
    } else if (op == "set_match_caps") {
        set_caps(*r, jobj(t, "match_caps"));
        push_update(*r);
    } else if (op == "start") {
        on_start(*r, t);
    }
}

}  // namespace

void rooms_set_starve_direct_ms(int ms)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_starve_direct_ms = ms;
}

void rooms_set_input_relay_endpoint(const std::string& endpoint)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_input_relay_endpoint = endpoint;
}

// Returns false for a name it does not know. Text that is no number reads as 0, and 0 has effects:
// it refuses every new room for --rooms-per-address, every chat line for --chat-lines-per-min, and
// stops the sweep for --room-idle-secs.
bool rooms_option(const std::string& name, const std::string& value)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    const int v = std::atoi(value.c_str());
    if (name == "--rooms-per-address")
        g_rooms_per_address = v;
    else if (name == "--rooms-per-account")
        g_rooms_per_account = v;
    else if (name == "--room-idle-secs")
        g_room_idle_secs = v;
    else if (name == "--chat-lines-per-min")
        g_chat_lines_per_min = v;
    else
        return false;
    return true;
}

void rooms_connect(const std::shared_ptr<LobbyPeer>& peer)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_online[peer->player_id] = Online{peer, {}, {}};
    ChatAllowance& a = g_chat_allowance[peer->address];
    // Only the first connection from an address starts with a full allowance. Later ones share
    // what is left, so opening more connections brings no extra lines.
    if (a.connections++ == 0) {
        a.lines = g_chat_lines_per_min;
        a.refilled = Clock::now();
    }
}

// Returns false only for an op it does not know. A request that was refused with an error message
// still counts as handled.
bool rooms_handle(const std::shared_ptr<LobbyPeer>& peer, const std::string& op, const Json& t)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (op == "hello") {
        Online& o = g_online[peer->player_id];
        o.peer = peer;
        o.name = utf8_cut(jstr(t, "display_name"), kNameMax);
        o.game = utf8_cut(jstr(t, "game_name"), kNameMax);
        // Later hellos update the name and game but replay nothing, even when the game has
        // changed.
        if (!o.greeted) {
            o.greeted = true;
            if (const auto kept = g_server_chat.find(o.game); kept != g_server_chat.end())
                for (const std::string& line : kept->second.lines)
                    peer->send(line);
        }
    } else if (op == "server_chat") {
        on_server_chat(peer, t);
    } else if (op == "chat_report") {
        // For the moderators: the report's fields, each cut to its bound; the note by its size.
        std::string mids;
        for (const std::string& id : array_strings(jarr(t, "mids")))
            mids += (mids.empty() ? "" : ";") + utf8_cut(id, 39);
        const auto field = [&](const char* key) { return utf8_cut(jstr(t, key), 63); };
        // The strings returned by field() live until the end of this whole call, which keeps their
        // c_str() pointers valid while the line is formatted.
        lobby_server_say("chat_report %s v %lld reason %s game %s %s platform %s server %s lobby %s scope %s note %zu "
                         "bytes mids [%s]",
                         peer->player_id.c_str(), jint(t, "v", 0), field("reason").c_str(), field("game").c_str(),
                         field("game_version").c_str(), field("platform").c_str(), field("server").c_str(),
                         field("lobby").c_str(), field("scope").c_str(), jstr(t, "note").size(), mids.c_str());
    } else if (op == "set_blocks") {
        std::string ids;
        for (const std::string& id : array_strings(jarr(t, "accounts")))
            ids += (ids.empty() ? "" : ";") + utf8_cut(id, 39);
        lobby_server_say("set_blocks %s [%s]", peer->player_id.c_str(), ids.c_str());
    } else if (op == "list") {
        peer->send(list_json(jstr(t, "game_name")));
    } else if (op == "create") {
        on_create(peer, t);
    } else if (op == "join") {
        on_join(peer, t);
    } else if (op == "leave") {
        if (g_room_of.count(peer->player_id))
            leave_room(peer, "left");
    } else if (op == "kick" || op == "move" || op == "seat_move" || op == "seat_swap_request" ||
               op == "seat_swap_answer" || op == "set_ready" || op == "set_match_caps" || op == "start" ||
               op == "signal" || op == "set_host_endpoint" || op == "path_report" || op == "chat") {
        on_room_op(peer, op, t);
    } else {
        return false;
    }
    return true;
}

void rooms_disconnect(const std::shared_ptr<LobbyPeer>& peer)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // Sends nothing to the peer that is gone. If it was hosting, its room closes here and the
    // other members are told.
    leave_room(peer, nullptr);
    g_online.erase(peer->player_id);
    const auto a = g_chat_allowance.find(peer->address);
    // Balances the count made in rooms_connect, so each connect needs exactly one disconnect.
    if (a != g_chat_allowance.end() && --a->second.connections <= 0)
        g_chat_allowance.erase(a);
}

void rooms_sweep()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_room_idle_secs <= 0)
        return;
    const Clock::time_point now = Clock::now();
    // The ids are gathered first because close_room erases from g_rooms, which would break the
    // loop over it.
    std::vector<std::string> idle;
    for (const auto& [id, r] : g_rooms)
        if (now - r.active >= std::chrono::seconds(g_room_idle_secs))
            idle.push_back(id);
    for (const std::string& id : idle)
        close_room(g_rooms.at(id), nullptr, " (idle)");
}

bool rooms_in_room(const std::string& player_id)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_room_of.count(player_id) != 0;
}

// Puts two waiting players straight into a new room of two, the host in slot 0 and the guest in
// slot 1. Returns false and changes nothing when the server is full or either of them already sits
// in a room.
bool rooms_place_pair(const std::shared_ptr<LobbyPeer>& host, const std::string& host_name,
                      const std::shared_ptr<LobbyPeer>& guest, const std::string& guest_name, const std::string& game,
                      const std::string& version, const std::string& disc_fp)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_rooms.size() >= kRoomLimit || g_room_of.count(host->player_id) || g_room_of.count(guest->player_id))
        return false;
    Room r;
    r.id = "L" + std::to_string(g_next_room++);
    r.name = "Automatch";
    r.session_id = random_session_id();
    r.active = Clock::now();
    r.game = game;
    r.version = version;
    r.disc_fp = disc_fp;
    Member h;
    h.peer = host;
    h.name = host_name;
    Member g;
    g.peer = guest;
    g.name = guest_name;
    g.slot = 1;
    // The host must come first, as the position in this list is what makes it the host.
    r.members = {h, g};
    Room& stored = g_rooms[r.id] = r;
    g_room_of[host->player_id] = r.id;
    g_room_of[guest->player_id] = r.id;
    // Both enter as joiners; the snapshot that follows tells the host it hosts.
    for (const Member& m : stored.members)
        m.peer->send(room_json(stored, "joined", &m, {}));
    push_update(stored);
    lobby_server_say("room %s placed %s and %s", r.id.c_str(), host->player_id.c_str(), guest->player_id.c_str());
    return true;
}
