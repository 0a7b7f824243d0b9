// One lobby client driven by commands on standard input, for multi-process lobby tests. It pumps
// the lobby every few milliseconds and prints, on standard output, one "event <op>" line for every
// server message followed by the room as this client sees it:
//   room lobby=<id> in=<0|1> host=<0|1> slot=<n> spect=<0|1> count=<n> max=<n> all=<0|1>
//        launch=<0|1> delay=<n> members=<slot:player:name:ready:spectator,...>
// Commands (one per line): connect URL | prefs MAX_SLOTS SPECTATORS | name TEXT... | game NAME VERSION | create NAME [PASSWORD]
// | list | join INDEX [PASSWORD] | joinid LOBBY_ID [PASSWORD] | disc HEX | needmod ID VERSION (a
// package of the caps the next create sends) | offer ID VERSION (the mod offer of joins) | ready 0|1 | bios OPEN RETAIL CRC | caps DELAY | start | move FROM TO
// | seat SLOT | swap SLOT | answer 0|1 | kick SLOT | leave | state | record PATH | ingest PATH | quit
// | path FORCE_TURN FORCE_INPUT_RELAY (caps flags of the room, host) | rtt (prints "rtt SLOT=MS ...")
// | turn (prints "turn ok=N ttl=SECS user=TEXT") | turnreq (asks the server for TURN credentials) | launchinfo (prints the launch decision and the endpoints)
// | bind ADDR:PORT (the host bind the next create sends; 0.0.0.0:7777 until set)
// | listrtt (prints "listrtt LOBBY_ID=MS ..." with the round trip measured to each listed room)
// | signin SECRET_FILE URL (the stored-credential sign-in, pumped from then on) | account (prints
// "account state=N handle=H") | rulesets | amqueue RULESET|- MODS_ENABLED [EXEMPTIONS|-] | amaccept 0|1
// | relay VIA_ICE (caps of the room, host: the host relays, over ICE when 1) | hub (prints "hub mode=M
// peers=N completed=C") | take CAPACITY (hands the captured hub seats over: "take N SLOT:ID,... error=TEXT")
// | takeguest (prints "takeguest 1|0 error=TEXT") | amcancel | am (prints "am state=N room=R pool=P secs=S found=HANDLE/SECONDS_LEFT error=TEXT")
// | chat TEXT... | schat TEXT... (room and server chat) | report REASON INDEX... (reports room lines
// by ring index) | moderation DIR (loads DIR/moderation.ini) | block ID LEVEL [LABEL] (sets an
// entry) | blocks (sends the blocked list)
// Each received chat line prints "chat <room|server> seq=N mine=M system=S from=NAME mid=MID
// text=TEXT" instead of the room.
#include "launcher/moderation.h"
#include "psx/host_fs.h"
#include "psx/lobby.h"
#include "psx/lobby_automatch.h"
#include "psx/rnet_account.h"
#include "psx/rnet_host_ice.h"

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

// The __real_ and __wrap_ names follow the GNU linker's --wrap=handle_server_json option: calls to
// the handler from other objects arrive at the __wrap_ function below, and this name reaches the
// handler itself. C linkage keeps both symbol names unmangled, which the option needs to match
// them.
extern "C" void __real_handle_server_json(const char* json);

namespace {

// Remembered from the last connect command because write_record puts it into the handoff record.
std::string g_url;
// Raw JSON of the latest created or joined message. Like the two strings below, it is empty until
// such a message arrives, is replaced whole by the next one, and is not cleared by leave.
std::string g_seat_text;
std::string g_room_text;
std::string g_launch_text;
std::string g_host_bind = "0.0.0.0:7777";
// Set by signin and never reset. From then on main pumps the account in its loop and joins it on
// the way out.
bool g_account = false;
// Holds the packages gathered by needmod; create reads mods and mod_count from it and nothing
// else. Create does not empty it, so later rooms carry the same packages.
PsxLobbyMatchCaps g_create_caps{};

std::string op_of(const char* json)
{
    char op[32];
    psx_lobby_json_str(json, "op", op, sizeof op);
    return op;
}

// Reads everything back through the client's getters instead of the message text, so the line
// shows what the client made of the message. A delay of -1 means the room has no valid caps.
void print_room()
{
    const PsxLobbyJoinInfo* j = psx_lobby_join_info();
    std::string members;
    for (int i = 0; i < psx_lobby_member_count(); ++i) {
        PsxLobbyMember m{};
        psx_lobby_member_get(i, &m);
        if (i)
            members += ",";
        // A member in slot 1 who is ready and plays comes out as 1:ID:NAME:1:0.
        members += std::to_string(m.slot) + ":" + m.player_id + ":" + m.display_name + ":" + std::to_string(m.ready) +
                   ":" + std::to_string(m.spectator);
    }
    std::printf("room lobby=%s in=%d host=%d slot=%d spect=%d count=%d max=%d all=%d launch=%d delay=%d members=%s\n",
                j->lobby_id, psx_lobby_in_lobby(), psx_lobby_is_host(), j->local_slot, j->local_is_spectator,
                j->player_count, j->max_slots, psx_lobby_all_ready(), psx_lobby_launch_pending(),
                psx_lobby_match_caps()->valid ? psx_lobby_match_caps()->input_delay : -1, members.c_str());
    std::fflush(stdout);
}

void print_list()
{
    std::printf("list %d", psx_lobby_list_count());
    for (int i = 0; i < psx_lobby_list_count(); ++i) {
        PsxLobbyListEntry e{};
        psx_lobby_list_get(i, &e);
        std::printf(" %s:%s:%d/%d:%d", e.lobby_id, e.name, e.player_count, e.max_slots, e.has_password);
    }
    std::printf("\n");
    std::fflush(stdout);
}

// A file that cannot be opened gives an empty string, not an error, so ingest then passes "" to
// the client.
std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes the handoff record that ingest can read back, possibly in another process. The id and the
// URL go in between quotes without escaping, so neither may contain a quote or a backslash.
void write_record(const std::string& path)
{
    std::string record = "{\"handoff_player_id\":\"" + std::string(psx_lobby_player_id()) + "\",\"handoff_lobby_url\":\"" +
                         g_url + "\",\"handoff_server_ip\":\"127.0.0.1\"";
    // The saved messages are spliced in unquoted and become nested JSON objects. A message that
    // has not arrived leaves its key out, since an empty value would break the JSON.
    if (!g_seat_text.empty())
        record += ",\"handoff_seat\":" + g_seat_text;
    if (!g_room_text.empty())
        record += ",\"handoff_room\":" + g_room_text;
    if (!g_launch_text.empty())
        record += ",\"handoff_launch\":" + g_launch_text;
    record += "}\n";
    // The result 1 counts as success; the printed line turns it into this tool's convention of 0
    // for success and -1 for failure.
    const int ok = host_fs_publish(path.c_str(), record.data(), record.size(), nullptr, 0);
    std::printf("recorded %d\n", ok == 1 ? 0 : -1);
    std::fflush(stdout);
}

// Does not flush; the message handler that calls it does so right after.
void print_chat_line(const char* ring, const PsxLobbyChatLine& l)
{
    std::printf("chat %s seq=%d mine=%d system=%d from=%s mid=%s text=%s\n", ring, l.seq, l.mine, l.system, l.from,
                l.mid, l.text);
}

// Returns the line after the given number of words with its inner spaces intact, which reading
// with >> would lose. With one word, "chat a  b" gives "a  b". A step moves just past the next
// single space, so the command words must be separated by exactly one. Too few words give an empty
// string.
std::string rest_after(const std::string& line, int words)
{
    size_t at = 0;
    for (int i = 0; i < words && at != std::string::npos; ++i) {
        at = line.find(' ', at);
        if (at != std::string::npos)
            ++at;
    }
    return at == std::string::npos ? std::string() : line.substr(at);
}

// Zeroed first, then filled with snprintf, which cuts an overlong id or version to its field and
// still terminates it.
PsxLobbyModPkg package(const std::string& id, const std::string& version)
{
    PsxLobbyModPkg p{};
    std::snprintf(p.id, sizeof p.id, "%s", id.c_str());
    std::snprintf(p.ver, sizeof p.ver, "%s", version.c_str());
    return p;
}

// Starts from the client's current caps, so a command that changes one setting keeps the others.
// The copy leaves the client's own caps untouched until a caller sends it.
PsxLobbyMatchCaps caps_with_delay(int delay)
{
    PsxLobbyMatchCaps caps = *psx_lobby_match_caps();
    caps.valid = 1;
    caps.input_delay = delay;
    return caps;
}

// Runs one command and returns false for quit alone. Most commands leave their result in rc and
// end in a "done CMD RC" line, which a test can wait for; those that print their own answer return
// true early and print no such line. Missing arguments stay empty strings, which atoi turns into
// 0.
bool run(const std::string& line)
{
    std::istringstream in(line);
    std::string cmd, a, b;
    in >> cmd >> a >> b;
    int rc = 0;
    if (cmd == "connect") {
        // Stored before the attempt, so a record names this URL even if the connection fails.
        g_url = a;
        rc = psx_lobby_connect(a.c_str());
    } else if (cmd == "prefs") {
        psx_lobby_set_max_slots(std::atoi(a.c_str()));
        psx_lobby_set_allow_spectators(std::atoi(b.c_str()));
    } else if (cmd == "name") {
        // Takes the text from offset 5, the length of "name " with its space, so a display name
        // may contain spaces.
        psx_lobby_set_display_name(line.size() > 5 ? line.c_str() + 5 : "");
    } else if (cmd == "game") {
        psx_lobby_set_game_identity(a.c_str(), b.c_str());
    } else if (cmd == "create") {
        // A room starts with an input delay of 3, whatever the current caps hold; the caps command
        // changes it afterwards.
        PsxLobbyMatchCaps caps = caps_with_delay(3);
        caps.mod_count = g_create_caps.mod_count;
        std::memcpy(caps.mods, g_create_caps.mods, sizeof caps.mods);
        // With packages, mod_plan_fp gets 64 'a' characters; without them it stays as copied from
        // the current caps.
        if (caps.mod_count)
            std::memset(caps.mod_plan_fp, 'a', 64);
        rc = psx_lobby_create(a.c_str(), nullptr, nullptr, b.c_str(), g_host_bind.c_str(), &caps);
    } else if (cmd == "bind") {
        g_host_bind = a;
    } else if (cmd == "needmod") {
        // The bound protects the fixed mods array. Once it is full, a further needmod changes
        // nothing and still reports 0.
        if (g_create_caps.mod_count < PSX_LOBBY_MAX_MODS)
            g_create_caps.mods[g_create_caps.mod_count++] = package(a, b);
    } else if (cmd == "offer") {
        // Built afresh with a count of 1, so an offer command always sends exactly one package,
        // unlike needmod, which accumulates.
        PsxLobbyModOffer offer{};
        offer.valid = 1;
        offer.count = 1;
        offer.pkgs[0] = package(a, b);
        psx_lobby_set_mod_offer(&offer);
    } else if (cmd == "disc") {
        psx_lobby_set_disc_fp(a.c_str());
    } else if (cmd == "joinid") {
        rc = psx_lobby_join(a.c_str(), b.c_str(), nullptr);
    } else if (cmd == "list") {
        rc = psx_lobby_request_list();
    } else if (cmd == "join") {
        PsxLobbyListEntry e{};
        // The index refers to the client's list at this moment, so list must have been answered
        // first. An index the client does not know gives -1 without a join attempt.
        rc = psx_lobby_list_get(std::atoi(a.c_str()), &e) ? psx_lobby_join(e.lobby_id, b.c_str(), nullptr) : -1;
    } else if (cmd == "ready") {
        rc = psx_lobby_set_ready(std::atoi(a.c_str()));
    } else if (cmd == "bios") {
        // The shared parse above reads two arguments, so the third is taken from the stream here.
        // The CRC is hexadecimal, with or without 0x.
        std::string crc;
        in >> crc;
        const PsxLobbyBiosOffer offer{1, std::atoi(a.c_str()), std::atoi(b.c_str()), 0,
                                      uint32_t(std::strtoul(crc.c_str(), nullptr, 16))};
        psx_lobby_set_bios_offer(&offer);
    } else if (cmd == "caps") {
        const PsxLobbyMatchCaps caps = caps_with_delay(std::atoi(a.c_str()));
        rc = psx_lobby_set_match_caps(&caps);
    } else if (cmd == "path") {
        // Keeps the room's delay while the flags change; 3 applies when there are no valid caps to
        // take it from.
        PsxLobbyMatchCaps caps = caps_with_delay(psx_lobby_match_caps()->valid ? psx_lobby_match_caps()->input_delay : 3);
        caps.force_turn = std::atoi(a.c_str());
        caps.force_input_relay = std::atoi(b.c_str());
        rc = psx_lobby_set_match_caps(&caps);
    } else if (cmd == "relay") {
        PsxLobbyMatchCaps caps = caps_with_delay(psx_lobby_match_caps()->valid ? psx_lobby_match_caps()->input_delay : 3);
        caps.relay_host = 1;
        caps.relay_via_ice = std::atoi(a.c_str());
        // The client's own preference is set to the same value as the caps flag, and before the
        // caps go out, so the two agree when the room learns of the relay.
        psx_lobby_set_relay_via_ice_pref(caps.relay_via_ice);
        rc = psx_lobby_set_match_caps(&caps);
    } else if (cmd == "hub") {
        RNetHostIceStatus st{};
        psx_lobby_host_ice_status(&st);
        std::printf("hub mode=%d peers=%d completed=%d\n", st.mode, st.peer_count, st.completed_count);
        return true;
    } else if (cmd == "take") {
        PsxLobbyIceSeat seats[PSX_LOBBY_ICE_SEATS] = {};
        const int n = psx_lobby_ice_take_hub(seats, std::atoi(a.c_str()));
        std::printf("take %d ", n);
        // A negative n reports failure: the loop is then skipped and the error text is printed. On
        // success the taken agents belong to this code, which runs no match with them and so
        // destroys them at once.
        for (int i = 0; i < n; ++i) {
            std::printf("%s%d:%s", i ? "," : "", seats[i].slot, seats[i].player_id);
            psx_lobby_ice_destroy_agent(seats[i].agent);
        }
        std::printf(" error=%s\n", n < 0 ? psx_lobby_ice_launch_error() : "");
        return true;
    } else if (cmd == "takeguest") {
        RNetIceAgent* agent = psx_lobby_ice_take_guest_agent();
        std::printf("takeguest %d error=%s\n", agent ? 1 : 0, agent ? "" : psx_lobby_ice_launch_error());
        psx_lobby_ice_destroy_agent(agent);
        return true;
    } else if (cmd == "rtt") {
        std::printf("rtt");
        for (int i = 0; i < psx_lobby_member_count(); ++i) {
            PsxLobbyMember m{};
            psx_lobby_member_get(i, &m);
            // Latency is looked up by slot, not by the loop index, because a member's position in
            // the list need not equal its slot.
            std::printf(" %d=%d", m.slot, psx_lobby_member_latency_ms(m.slot));
        }
        std::printf("\n");
        return true;
    } else if (cmd == "listrtt") {
        std::printf("listrtt");
        for (int i = 0; i < psx_lobby_list_count(); ++i) {
            PsxLobbyListEntry e{};
            psx_lobby_list_get(i, &e);
            std::printf(" %s=%d", e.lobby_id, e.latency_ms);
        }
        std::printf("\n");
        return true;
    } else if (cmd == "signin") {
        // The secret path is set before rnet_account_init, so that it is in place when the account
        // starts up.
        rnet_account_set_secret_path(a.c_str());
        rnet_account_init(b.c_str());
        g_account = true;
    } else if (cmd == "account") {
        std::printf("account state=%d handle=%s\n", rnet_account_state(), rnet_account_handle());
        return true;
    } else if (cmd == "rulesets") {
        rc = psx_lobby_automatch_request_rulesets();
    } else if (cmd == "amqueue") {
        // A lone "-" stands for an empty argument, because >> skips spaces and cannot read an
        // empty word between two others.
        std::string exempt;
        in >> exempt;
        rc = psx_lobby_automatch_queue(a == "-" ? "" : a.c_str(), std::atoi(b.c_str()),
                                       exempt == "-" ? "" : exempt.c_str());
    } else if (cmd == "amaccept") {
        rc = psx_lobby_automatch_accept(std::atoi(a.c_str()));
    } else if (cmd == "amcancel") {
        rc = psx_lobby_automatch_cancel();
    } else if (cmd == "am") {
        // The found fields count only when found is non-zero; otherwise the line shows
        // "found=/-1".
        PsxLobbyFoundMatch f{};
        const int found = psx_lobby_automatch_found_get(&f);
        std::printf("am state=%d room=%d pool=%d secs=%d found=%s/%d error=%s\n", psx_lobby_automatch_state(),
                    psx_lobby_automatch_room(), psx_lobby_automatch_pool(), psx_lobby_automatch_queued_secs(),
                    found ? f.handle : "", found ? f.accept_secs : -1, psx_lobby_automatch_error());
        return true;
    } else if (cmd == "turn") {
        const PsxLobbyTurnCredentials* t = psx_lobby_turn_credentials();
        std::printf("turn ok=%d ttl=%u user=%s\n", t->ok, unsigned(t->ttl_secs), t->username);
        return true;
    } else if (cmd == "turnreq") {
        rc = psx_lobby_request_turn_credentials();
    } else if (cmd == "launchinfo") {
        const PsxLobbyJoinInfo* j = psx_lobby_join_info();
        // The relay value is force_input_relay, which the path command sets, not relay_host from
        // the relay command.
        std::printf("launchinfo pending=%d error=%s ice=%d host=%d relay=%d bind=%s peer=%s\n", psx_lobby_launch_pending(),
                    j->last_error, j->transport_ice, j->transport_host, psx_lobby_match_caps()->force_input_relay,
                    j->bind, j->peer);
        return true;
    } else if (cmd == "start") {
        // Works on a copy so that session_bios can be cleared for this request alone. Without
        // valid caps the request gets a null pointer, not a half-filled struct.
        PsxLobbyMatchCaps caps = *psx_lobby_match_caps();
        caps.session_bios[0] = '\0';
        rc = psx_lobby_request_start(caps.valid ? &caps : nullptr);
    } else if (cmd == "move") {
        rc = psx_lobby_move_member(std::atoi(a.c_str()), std::atoi(b.c_str()));
    } else if (cmd == "seat") {
        rc = psx_lobby_seat_move_self(std::atoi(a.c_str()));
    } else if (cmd == "swap") {
        rc = psx_lobby_seat_swap_request(std::atoi(a.c_str()));
    } else if (cmd == "answer") {
        rc = psx_lobby_seat_swap_respond(std::atoi(a.c_str()));
    } else if (cmd == "kick") {
        rc = psx_lobby_kick(std::atoi(a.c_str()));
    } else if (cmd == "leave") {
        rc = psx_lobby_leave();
    } else if (cmd == "state") {
        print_room();
    } else if (cmd == "record") {
        write_record(a);
        return true;
    } else if (cmd == "ingest") {
        // Starts empty so that the line below prints no leftover bytes when the call writes no
        // error.
        char err[256] = "";
        rc = psx_lobby_ingest_record(read_file(a).c_str(), err, sizeof err);
        std::printf("ingest %d %s\n", rc, err);
        print_room();
        return true;
    } else if (cmd == "chat") {
        rc = psx_lobby_send_chat(rest_after(line, 1).c_str());
    } else if (cmd == "schat") {
        rc = psx_lobby_send_server_chat(rest_after(line, 1).c_str());
    } else if (cmd == "report") {
        std::vector<std::string> mids;
        // The first index was already consumed as b by the shared parse; the loop collects the
        // remaining ones.
        std::vector<std::string> indices{b};
        for (std::string index; in >> index;)
            indices.push_back(index);
        for (const std::string& index : indices) {
            PsxLobbyChatLine l{};
            if (!index.empty() && psx_lobby_chat_get(std::atoi(index.c_str()), &l))
                mids.push_back(l.mid);
        }
        // Taken only after mids is complete. A push_back could reallocate the vector and move its
        // strings, leaving earlier c_str() pointers dangling.
        std::vector<const char*> ptrs;
        for (const std::string& m : mids)
            ptrs.push_back(m.c_str());
        rc = psx_lobby_report_chat(ptrs.data(), int(ptrs.size()), a.c_str(), "reported by the test");
    } else if (cmd == "moderation") {
        recomp_moderation_load(a.c_str());
    } else if (cmd == "block") {
        recomp_moderation_set(a.c_str(), rest_after(line, 3).c_str(), std::atoi(b.c_str()));
        // The level is read back, so the done line shows the stored level and not a success code.
        rc = recomp_moderation_level(a.c_str());
    } else if (cmd == "blocks") {
        // The first call, with no buffer, gives the length; the extra byte makes room for the
        // terminator that the second call writes.
        const size_t n = recomp_moderation_blocked_list(nullptr, 0);
        std::string list(n + 1, '\0');
        recomp_moderation_blocked_list(list.data(), list.size());
        rc = psx_lobby_set_blocks(list.c_str());
    } else if (cmd == "quit") {
        // Leaves before the done line, so quit is acknowledged by the process ending and not by
        // output.
        return false;
    } else if (!cmd.empty()) {
        // Marks an unknown command, so a typing error in a test script shows up as "done CMD -99".
        rc = -99;
    }
    if (!cmd.empty()) {
        std::printf("done %s %d\n", cmd.c_str(), rc);
        std::fflush(stdout);
    }
    return true;
}

}  // namespace

// Runs for each server message the client handles. The real handler goes first, so the getters
// used below already reflect the message; printing before it would show the previous room.
extern "C" void __wrap_handle_server_json(const char* json)
{
    __real_handle_server_json(json);
    const std::string op = op_of(json);
    if (op == "created" || op == "joined")
        g_seat_text = json;
    else if (op == "lobby_update")
        g_room_text = json;
    else if (op == "launch")
        g_launch_text = json;
    if (op == "error") {
        char code[64];
        psx_lobby_json_str(json, "code", code, sizeof code);
        std::printf("event error %s\n", code);
        if (std::strcmp(code, "need_mods") == 0) {
            // Printed in addition to the error event: the packages the client noted as missing
            // when it handled this message.
            std::printf("need_mods %d", psx_lobby_need_mods_count());
            for (int i = 0; i < psx_lobby_need_mods_count(); ++i) {
                PsxLobbyModPkg p{};
                psx_lobby_need_mods_get(i, &p);
                std::printf(" %s:%s", p.id, p.ver);
            }
            std::printf("\n");
        }
    } else {
        std::printf("event %s\n", op.c_str());
    }
    // Both rings are read at count - 1, the newest line, which is the one this message added. The
    // return skips the room print, so chat does not flood the output with unchanged rooms.
    if (op == "chat" || op == "server_chat") {
        const bool room = op == "chat";
        const int count = room ? psx_lobby_chat_count() : psx_lobby_server_chat_count();
        PsxLobbyChatLine l{};
        if (count > 0 && (room ? psx_lobby_chat_get(count - 1, &l) : psx_lobby_server_chat_get(count - 1, &l)))
            print_chat_line(room ? "room" : "server", l);
        std::fflush(stdout);
        return;
    }
    // A list reply prints the rooms; welcome and turn_credentials print nothing beyond their event
    // line, and the remaining messages are followed by the room.
    if (op == "lobby_list")
        print_list();
    else if (op != "welcome" && op != "turn_credentials")
        print_room();
    // The asker's name and slot come from the client's pending request, which the real handler has
    // just stored.
    if (op == "seat_swap_ask") {
        char name[64];
        int from = 0;
        psx_lobby_seat_swap_incoming(name, sizeof name, &from);
        std::printf("swap_ask %s %d\n", name, from);
    }
    if (op == "seat_swap_result")
        std::printf("swap_result %d\n", psx_lobby_seat_swap_outgoing());
    std::fflush(stdout);
}

int main()
{
    // Collects input until a newline arrives, because a read may end mid-command: "joi" followed
    // by "n 0\n" still runs as one join.
    std::string pending;
    for (;;) {
        pollfd p{STDIN_FILENO, POLLIN, 0};
        // The 5 ms limit lets the loop reach the pumps while no commands come in; input wakes it
        // sooner.
        if (poll(&p, 1, 5) > 0) {
            char buf[4096];
            const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
            // End of input or a read error stops the loop and takes the shutdown path below. Text
            // still waiting for its newline is dropped.
            if (n <= 0)
                break;
            pending.append(buf, size_t(n));
            // Runs all complete lines of this read before the pump below. A state sent together
            // with create can therefore print the room as it was before the server's reply; a
            // script should wait for the event line first.
            for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
                const std::string line = pending.substr(0, nl);
                pending.erase(0, nl + 1);
                const bool more = run(line);
                // Standard output is fully buffered on a pipe, and several commands return without
                // flushing, so their answers would otherwise stay in the buffer while the test
                // waits.
                std::fflush(stdout);
                if (!more) {
                    // The lobby connection closes before the account is joined, in the same order
                    // as at end of input. The join is skipped without a signin, as no account was
                    // started.
                    psx_lobby_disconnect();
                    if (g_account)
                        rnet_account_test_join();
                    return 0;
                }
            }
        }
        // Runs in the same thread as the commands and the lobby pump, so the globals above need no
        // lock.
        if (g_account)
            rnet_account_pump();
        psx_lobby_pump();
    }
    psx_lobby_disconnect();
    if (g_account)
        rnet_account_test_join();
    return 0;
}
