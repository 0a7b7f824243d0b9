// A scripted netplay table for the launcher's netplay screens: its answers come from a Script and
// every call that changes something is recorded as a "name args" entry, in order.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "psx/launcher.h"

namespace launcher_test {

// Plain data that a test fills in. The table built by scripted_table keeps a pointer to it and
// reads it afresh on each call, so a field changed between two calls shows up in the next answer.
// The Script must outlive the table and each copy of it.
struct Script {
    // Accounts and names.
    int account_offered = 0;  // slot 90's answer; 0 hides the account section
    int account_state = 0;
    // Handed out as the raw pointer, null included, so the string behind it has to stay alive as
    // long as the launcher may read it.
    const char* handle = nullptr;
    const char* account_error = nullptr;
    int login_result = 0;
    int set_handle_result = 0;
    // Left empty, it refuses nothing. Otherwise the match is exact and case-sensitive.
    std::string blocked;  // the name the name check refuses
    // Server, list and addresses.
    const char* url = "wss://lobby.example";
    int connected = 0;
    int connecting = 0;
    std::vector<RecompLauncherCNetplayLocalAddress> addresses;
    // Null makes the local_ip slot write an empty string and return 0.
    const char* local_ip = nullptr;
    std::vector<RecompLauncherCNetplayLobby> lobbies;
    int join_result = 0;
    int create_result = 0;
    std::string create_rewrite;  // the endpoint the host writes back, when set
    int report_result = 0;
    // The room.
    std::vector<RecompLauncherCNetplayMember> members;
    // Runs parallel to members. With three members and {1, 0} here, members 0 and 2 read fine and
    // member 1 reports failure.
    std::vector<int> member_read_ok;  // per member; missing entries read fine
    int is_host = 1;
    int in_lobby = 1;
    int max_slots = 0;
    int allow_spectators = 0;
    int max_spectators = 0;
    // Added to the row number by spectator_slot: with a base of 8, row 1 answers 9.
    int spectator_base = 0;
    int lobby_kind = 0;
    int link_available = 0;
    int move_result = 0;
    int seat_move_result = 0;
    int swap_request_result = 0;
    int host_can_spectate = 0;
    int guest_memcard = 1;
    int swap_incoming = 0;  // a request is reported
    std::string swap_asker;
    int swap_asker_seat = -1;
    int swap_outgoing = 0;
    int mods_missing = -1;  // -1: no lobby-mods slot
    // The match start.
    int start_result = 0;
    int launch_pending = 0;
    bool log_launch_pending = true;  // asked every frame; tests of other calls can leave it out
    RecompLauncherCNetplayLaunch launch{};
    int fill_ok = 1;
    // Handed out through c_str(), so the launcher sees an empty string rather than null when there
    // is no error, and the pointer holds only until this string changes.
    std::string last_error;
    int relay_via_ice = 0;
    // Automatch.
    int am_state = 0;
    int am_pool = 0;
    int am_secs = 0;
    int am_rulesets = 0;
    int am_queue_ok = 1;
    const char* am_error = nullptr;
    // The log shared by the recording slots. Tests compare entries as text, so changing an entry's
    // wording or the order of pushes breaks those expectations.
    std::vector<std::string> calls;
};

// The cast from void* is unchecked: ctx must be the very Script pointer that scripted_table stored
// in the table.
inline Script* S(void* ctx) { return static_cast<Script*>(ctx); }

// Flattens the log into one string for a single comparison: "connect" and "request_list" give
// "connect; request_list", and an empty log gives "".
inline std::string joined(const std::vector<std::string>& calls)
{
    std::string out;
    for (const std::string& c : calls)
        out += (out.empty() ? "" : "; ") + c;
    return out;
}

// Seat defaults to 0, so a room of several members needs explicit seats if they are to differ.
inline RecompLauncherCNetplayMember member(const char* name, int latency, int self = 0, int seat = 0)
{
    // Value-initialised, so fields not set below are zero rather than stack garbage.
    RecompLauncherCNetplayMember m{};
    m.seat = seat;
    // Cuts a name that is too long for the field and still terminates it; the "%s" format keeps
    // percent signs in a name literal.
    std::snprintf(m.name, sizeof m.name, "%s", name);
    m.latency_ms = latency;
    m.is_self = self;
    return m;
}

// The lambdas capture nothing, which is what lets them convert to plain C function pointers; all
// state therefore travels through ctx.
inline RecompLauncherCNetplayCallbacks scripted_table(Script* s)
{
    // Slots not assigned below stay null, which matters for callbacks the launcher treats as
    // optional.
    RecompLauncherCNetplayCallbacks t{};
    t.ctx = s;
    t.account_available = [](void* c) { return S(c)->account_offered; };
    t.account_state = [](void* c) { return S(c)->account_state; };
    t.account_handle = [](void* c) { return S(c)->handle; };
    t.account_error = [](void* c) { return S(c)->account_error; };
    t.account_login_begin = [](void* c) {
        S(c)->calls.push_back("account_login_begin");
        return S(c)->login_result;
    };
    t.account_set_handle = [](void* c, const char* h) {
        S(c)->calls.push_back(std::string("account_set_handle ") + h);
        return S(c)->set_handle_result;
    };
    // The emptiness test comes first because an empty blocked would otherwise equal an empty name
    // and refuse it.
    t.text_blocked = [](void* c, const char* text) { return int(!S(c)->blocked.empty() && S(c)->blocked == text); };
    t.set_player_name = [](void* c, const char* name) { S(c)->calls.push_back(std::string("set_player_name ") + name); };
    t.default_url = [](void* c) { return S(c)->url; };
    t.set_lobby_url = [](void* c, const char* url) { S(c)->calls.push_back(std::string("set_lobby_url ") + url); };
    t.connected = [](void* c) { return S(c)->connected; };
    t.connecting = [](void* c) { return S(c)->connecting; };
    // Only records and reports success. The connected and connecting answers stay as scripted
    // until the test changes them.
    t.connect = [](void* c) {
        S(c)->calls.push_back("connect");
        return 1;
    };
    t.request_list = [](void* c) { S(c)->calls.push_back("request_list"); };
    t.list_scope_set = [](void* c, int scope) {
        S(c)->calls.push_back("list_scope_set " + std::to_string(scope));
        return 1;
    };
    // An index outside the list returns 0 and leaves out untouched, which also lets a caller loop
    // until the first 0.
    t.local_address_get = [](void* c, int i, RecompLauncherCNetplayLocalAddress* out) {
        if (i < 0 || i >= int(S(c)->addresses.size()))
            return 0;
        *out = S(c)->addresses[size_t(i)];
        return 1;
    };
    t.local_ip = [](void* c, char* out, size_t size) {
        std::snprintf(out, size, "%s", S(c)->local_ip ? S(c)->local_ip : "");
        return S(c)->local_ip ? 1 : 0;
    };
    t.list_count = [](void* c) { return int(S(c)->lobbies.size()); };
    t.list_get = [](void* c, int i, RecompLauncherCNetplayLobby* out) {
        if (i < 0 || i >= int(S(c)->lobbies.size()))
            return 0;
        *out = S(c)->lobbies[size_t(i)];
        return 1;
    };
    // Recorded before the scripted result is returned, so refused joins are logged too. The quotes
    // make an empty password visible: id "7" with bind "b" gives "join 7 '' b". A successful
    // result does not alter in_lobby.
    t.join = [](void* c, const char* id, const char* password, char* bind) {
        S(c)->calls.push_back(std::string("join ") + id + " '" + password + "' " + bind);
        return S(c)->join_result;
    };
    t.create = [](void* c, const char* name, char* endpoint, const char* password, const RecompLauncherCSettings*,
                  int lan, int players) {
        // Logged before the rewrite below, so the entry shows the endpoint as the launcher passed
        // it in.
        S(c)->calls.push_back(std::string("create ") + name + " " + endpoint + " '" + password + "' lan " +
                              std::to_string(lan) + " players " + std::to_string(players));
        // The rewrite goes into the caller's own buffer, which must hold at least 96 bytes. It
        // happens even when create_result reports a failure.
        if (!S(c)->create_rewrite.empty())
            std::snprintf(endpoint, 96, "%s", S(c)->create_rewrite.c_str());
        return S(c)->create_result;
    };

    t.in_lobby = [](void* c) { return S(c)->in_lobby; };
    t.is_host = [](void* c) { return S(c)->is_host; };
    // Changes the script as well as the log: in_lobby answers 0 from here on, while members keeps
    // its entries.
    t.leave = [](void* c) {
        S(c)->calls.push_back("leave");
        S(c)->in_lobby = 0;
        return 0;
    };
    t.member_count = [](void* c) { return int(S(c)->members.size()); };
    t.member_get = [](void* c, int i, RecompLauncherCNetplayMember* out) {
        if (i < 0 || i >= int(S(c)->members.size()))
            return 0;
        *out = S(c)->members[size_t(i)];
        // The copy is already done at this point, so a scripted read failure returns 0 with out
        // filled in, unlike an index out of range.
        return size_t(i) < S(c)->member_read_ok.size() ? S(c)->member_read_ok[size_t(i)] : 1;
    };
    t.lobby_max_slots = [](void* c) { return S(c)->max_slots; };
    t.lobby_allow_spectators = [](void* c) { return S(c)->allow_spectators; };
    t.lobby_max_spectators = [](void* c) { return S(c)->max_spectators; };
    t.spectator_slot = [](void* c, int row) { return S(c)->spectator_base + row; };
    t.lobby_kind_get = [](void* c) { return S(c)->lobby_kind; };
    t.link_mode_available = [](void* c) { return S(c)->link_available; };
    // Members are not reordered, whatever the result; a test that wants to see the move has to
    // edit members itself.
    t.move_member = [](void* c, int from, int to) {
        S(c)->calls.push_back("move_member " + std::to_string(from) + " " + std::to_string(to));
        return S(c)->move_result;
    };
    t.seat_move_self = [](void* c, int to) {
        S(c)->calls.push_back("seat_move_self " + std::to_string(to));
        return S(c)->seat_move_result;
    };
    t.seat_swap_request = [](void* c, int to) {
        S(c)->calls.push_back("seat_swap_request " + std::to_string(to));
        return S(c)->swap_request_result;
    };
    t.host_can_spectate = [](void* c) { return S(c)->host_can_spectate; };
    t.kick_member = [](void* c, int slot) {
        S(c)->calls.push_back("kick_member " + std::to_string(slot));
        return 0;
    };
    t.guest_memcard_get = [](void* c) { return S(c)->guest_memcard; };
    t.guest_memcard_set = [](void* c, int on) {
        S(c)->calls.push_back("guest_memcard_set " + std::to_string(on));
        return 0;
    };
    // With no request scripted, neither output is written. The seat pointer may be null, but asker
    // must be a writable buffer of the given size.
    t.seat_swap_incoming = [](void* c, char* asker, size_t size, int* seat) {
        if (!S(c)->swap_incoming)
            return 0;
        std::snprintf(asker, size, "%s", S(c)->swap_asker.c_str());
        if (seat)
            *seat = S(c)->swap_asker_seat;
        return 1;
    };
    // Accepting and declining both end the request, so the next poll of seat_swap_incoming returns
    // 0.
    t.seat_swap_respond = [](void* c, int accept) {
        S(c)->calls.push_back("seat_swap_respond " + std::to_string(accept));
        S(c)->swap_incoming = 0;
        return 0;
    };
    t.seat_swap_outgoing = [](void* c) { return S(c)->swap_outgoing; };
    // Clears the outgoing state so that the launcher's next poll sees it gone.
    t.seat_swap_clear = [](void* c) {
        S(c)->calls.push_back("seat_swap_clear");
        S(c)->swap_outgoing = 0;
    };
    t.rollback_set = [](void* c, int on) {
        S(c)->calls.push_back("rollback_set " + std::to_string(on));
        return 1;
    };
    t.input_delay_set = [](void* c, int frames) {
        S(c)->calls.push_back("input_delay_set " + std::to_string(frames));
        return 1;
    };
    t.input_prediction_set = [](void* c, int frames) {
        S(c)->calls.push_back("input_prediction_set " + std::to_string(frames));
        return 1;
    };
    t.set_ready = [](void* c, int ready) {
        S(c)->calls.push_back("set_ready " + std::to_string(ready));
        return 1;
    };
    t.request_start = [](void* c, const RecompLauncherCSettings*) {
        S(c)->calls.push_back("request_start");
        return S(c)->start_result;
    };
    // Polling does not consume the flag; it stays set until the test resets it.
    t.launch_pending = [](void* c) {
        if (S(c)->log_launch_pending)
            S(c)->calls.push_back("launch_pending");
        return S(c)->launch_pending;
    };
    // The launch data is copied even when fill_ok is 0, so a caller must go by the return value
    // and not by the contents of out.
    t.fill_launch = [](void* c, RecompLauncherCNetplayLaunch* out) {
        *out = S(c)->launch;
        return S(c)->fill_ok;
    };
    // Only records the call. launch_pending keeps its value, so a later poll still reports a
    // pending launch unless the test lowers it.
    t.clear_launch_pending = [](void* c) { S(c)->calls.push_back("clear_launch_pending"); };
    t.last_error = [](void* c) { return S(c)->last_error.c_str(); };
    // Empties the scripted error too, so last_error returns "" afterwards.
    t.clear_last_error = [](void* c) {
        S(c)->calls.push_back("clear_last_error");
        S(c)->last_error.clear();
    };
    t.relay_via_ice_get = [](void* c) { return S(c)->relay_via_ice; };

    t.automatch_available = [](void*) { return 1; };
    t.automatch_state = [](void* c) { return S(c)->am_state; };
    t.automatch_pool = [](void* c) { return S(c)->am_pool; };
    t.automatch_queued_secs = [](void* c) { return S(c)->am_secs; };
    t.automatch_ruleset_count = [](void* c) { return S(c)->am_rulesets; };
    // The quotes keep an empty id distinguishable in the log: it reads "automatch_queue ''".
    // am_state does not move by itself.
    t.automatch_queue = [](void* c, const char* id) {
        S(c)->calls.push_back(std::string("automatch_queue '") + id + "'");
        return S(c)->am_queue_ok;
    };
    t.automatch_cancel = [](void* c) {
        S(c)->calls.push_back("automatch_cancel");
        return 1;
    };
    t.automatch_error = [](void* c) { return S(c)->am_error; };
    // Puts the reported lines first, then their count, the reason and the quoted detail. Lines
    // "hi" and "yo" with reason "spam" and an empty detail give "chat_report hi yo 2 spam ''".
    t.chat_report = [](void* c, const char* const* lines, int count, const char* reason, const char* detail) {
        std::string call = "chat_report";
        for (int i = 0; i < count; ++i)
            call += std::string(" ") + lines[i];
        S(c)->calls.push_back(call + " " + std::to_string(count) + " " + reason + " '" + detail + "'");
        return S(c)->report_result;
    };
    return t;
}

}  // namespace launcher_test
