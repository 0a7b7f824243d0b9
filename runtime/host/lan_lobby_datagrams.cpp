// The LAN lobby's handling of received datagrams: the host's (joins, seat moves, swap answers, chat,
// memory cards, leaves), the guest's (state updates, starts) and the dispatch by prefix.
#include "host/lan_lobby.h"

#include "lan_lobby_internal.h"
#include "host/host_state.h"
#include "psx/lobby.h"
#include "psx/netplay_texts.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace lan_lobby;

namespace {

// --- Host handlers. ---

void host_seat_joined(AeLanLobbyState& s, int seat, uint32_t addr, uint16_t port, bool rejoin)
{
    // A new guest takes the lobby out of the started state, while a seated guest repeating its
    // JOIN leaves a running match as it is.
    s.started = rejoin ? s.started : false;
    ae_np_lan_sync_legacy_names(s);
    // The state is written before the peer tables change, so when the write fails the addresses
    // stay as they were and no update goes out.
    if (!ae_np_write_lan_state(s))
        return;
    // The address goes into the peer tables before the update is sent, so that the update reaches
    // the guest that has just joined.
    g_lnch_lan_peer_addr[seat] = addr;
    g_lnch_lan_peer_port[seat] = port;
    g_lnch_lan_peer_ok[seat] = true;
    ae_np_lan_send_update_to_peers(s);
    // A guest repeats its JOIN as a pulse; without this test each pulse would put another line in
    // the chat.
    if (!rejoin)
        ae_np_lan_chat_announce(s.slot_names[seat].c_str(), "has joined.");
}

// A JOIN of revision 3 (secret null) or 7 (with the seat's secret). A seated id whose JOIN comes
// from another address than its seat's moves there only with the seat's secret: every id is read
// by everyone from the updates, the secret only by the seat's own guest.
void host_on_join3(char* body, const char* secret, uint32_t addr, uint16_t port)
{
    // The body is cut up in place as id, name, password and an optional tail. "a1\nBob\npw\n"
    // gives an empty tail, while "a1\nBob\npw" leaves tail null, so code that reads the tail
    // itself has to test for null first.
    char* id_end = std::strchr(body, '\n');
    if (!id_end)
        return;
    char* name_end = std::strchr(id_end + 1, '\n');
    if (!name_end)
        return;
    *id_end = *name_end = '\0';
    const char* id = body;
    const char* name = id_end + 1;
    char* password = name_end + 1;
    char* pw_end = std::strchr(password, '\n');
    const char* tail = nullptr;
    if (pw_end) {
        *pw_end = '\0';
        tail = pw_end + 1;
    }
    // Held to the end of the function, so that reading the state, choosing the seat and writing
    // the state in host_seat_joined happen under one lock.
    AeLanFileLock lock;
    AeLanLobbyState s;
    if (!ae_np_read_lan_state(s))
        return;
    if (s.password != password) {
        send_text(addr, port, "VEXA1 ERR\nbad_password\n");
        return;
    }
    // A seated id repeating its JOIN (the guest's pulse) refreshes its address and entries only.
    const int before = ae_np_lan_find_slot_by_id(s, id);
    // The host's own id is also in the slots, so finding an id is not enough: only a seat other
    // than the host's makes this a repeat.
    const bool rejoin = before >= 0 && before != s.host_slot;
    // The datagram is dropped without a reply only when all the conditions hold. A seat that has
    // no secret yet lets the JOIN through, and so does a JOIN from the seat's current address,
    // which keeps the pulses of a revision 3 guest working though they carry no secret.
    if (rejoin && before < 8 && !g_lnch_lan_seat_secret[before].empty() && live_seat_of(addr, port, before) < 0 &&
        (!secret || g_lnch_lan_seat_secret[before] != secret))
        return;
    const int seat = ae_np_lan_seat_guest(s, id, name);
    if (seat < 0) {
        send_text(addr, port, "VEXA1 ERR\nfull\n");
        return;
    }
    AeLanSlotMemcard card;
    ae_np_parse_lan_memcard_tail(tail, &card);
    const uint32_t crc = ae_np_parse_lan_bios_crc_tail(tail);
    int prefer_open = 1, can_open = 1, has_retail = 0;
    if (seat < 8) {
        if (tail && ae_np_parse_lan_bios_tail(tail, &prefer_open, &can_open, &has_retail)) {
            AeLanSlotBios b;
            b.valid = 1;
            b.prefer_openbios = prefer_open ? 1 : 0;
            // A guest with no retail BIOS counts as able to run OpenBIOS whatever it sent, so at
            // least one of the two can_ flags is set. For example, can_open 0 with has_retail 0
            // gives 1 and 0, and can_open 0 with has_retail 1 gives 0 and 1.
            b.can_openbios = can_open || !has_retail ? 1 : 0;
            b.can_scph1001 = has_retail ? 1 : 0;
            b.retail_crc = has_retail ? crc : 0;
            g_lnch_lan_slot_bios[seat] = b;
        } else {
            // A missing or unreadable tail clears the entry, so that what an earlier JOIN said
            // about this seat's BIOS does not linger.
            g_lnch_lan_slot_bios[seat] = AeLanSlotBios{};
        }
        g_lnch_lan_slot_memcard[seat] = card;
    }
    host_seat_joined(s, seat, addr, port, rejoin);
    if (seat >= 8)
        return;
    std::string& seat_secret = g_lnch_lan_seat_secret[seat];
    // The secret is made once and kept while the entry is not empty, so repeated JOINs do not
    // change it. The guest's SEAT branch in dispatch accepts exactly 32 characters, so this length
    // and that check must change together.
    if (seat_secret.empty())
        seat_secret = ae_np_lan_random_hex(16);
    // Judged afresh on every JOIN. A first JOIN, or one of revision 3, leaves the seat unproven
    // and the secret is sent, so a lost SEAT datagram is made good by the guest's next pulse.
    g_lnch_lan_seat_proven[seat] = secret && seat_secret == secret;
    // After the updates, which end a joining guest's wait: the seat's secret, to its guest alone,
    // until its JOIN shows it.
    if (!g_lnch_lan_seat_proven[seat])
        send_text(addr, port, "VEXA7 SEAT\n" + std::string(id) + "\n" + seat_secret + "\n");
}

// Revision 1 sends only a name and a password. Having no id of its own, the guest gets one from
// its address, and from there on is seated like the others.
void host_on_join1(char* body, uint32_t addr, uint16_t port)
{
    char* name_end = std::strchr(body, '\n');
    if (!name_end)
        return;
    *name_end = '\0';
    char* password = name_end + 1;
    if (char* pw_end = std::strchr(password, '\n'))
        *pw_end = '\0';
    AeLanFileLock lock;
    AeLanLobbyState s;
    if (!ae_np_read_lan_state(s))
        return;
    if (s.password != password) {
        send_text(addr, port, "VEXA1 ERR\nbad_password\n");
        return;
    }
    char id[48];
    // The same address and port give the same id each time, so a repeated JOIN finds its own seat
    // again. Address 0x1234 with port 0x1e61 gives "vexa1-00001234-1e61"; a guest that comes back
    // from another port counts as a new one.
    std::snprintf(id, sizeof id, "vexa1-%08x-%04x", addr, unsigned(port));
    const int before = ae_np_lan_find_slot_by_id(s, id);
    const bool rejoin = before >= 0 && before != s.host_slot;
    const int seat = ae_np_lan_seat_guest(s, id, body);
    if (seat < 0) {
        send_text(addr, port, "VEXA1 ERR\nfull\n");
        return;
    }
    g_lnch_lan_slot_bios[seat] = AeLanSlotBios{};
    g_lnch_lan_slot_memcard[seat] = AeLanSlotMemcard{};
    host_seat_joined(s, seat, addr, port, rejoin);
}

// The target seat decides what happens: an empty one is taken at once, the host's own raises a
// question on this machine, and another guest's sends that guest a SWAPASK, whose reply arrives in
// host_on_swapans.
void host_on_seatmove(char* body, uint32_t addr, uint16_t port)
{
    char* id_end = std::strchr(body, '\n');
    if (!id_end)
        return;
    *id_end = '\0';
    const int target = std::atoi(id_end + 1);
    AeLanLobbyState s;
    if (!ae_np_read_lan_state(s))
        return;
    const int from = ae_np_lan_find_slot_by_id(s, body);
    // An empty id is refused because host_free_seat leaves freed seats with empty ids, which it
    // could match. The range checks must come before the target is used as an index.
    if (!body[0] || from < 0 || target < 0 || from == target || target >= s.slot_count)
        return;
    // The id alone does not show who is asking, since every guest can read it in the updates; the
    // sender must also be at the seat's address.
    if (live_seat_of(addr, port, from) < 0)
        return;
    if (s.slot_names[target].empty()) {
        ae_np_lan_swap_seats(from, target);
    } else if (target == s.host_slot) {
        // There is room for one question only, so a later request for the host's seat replaces one
        // still waiting.
        g_lnch_lan_swap.pending = 1;
        copy_text(g_lnch_lan_swap.from_id, sizeof g_lnch_lan_swap.from_id, body);
        copy_text(g_lnch_lan_swap.from_name, sizeof g_lnch_lan_swap.from_name, s.slot_names[from].c_str());
        g_lnch_lan_swap.from_seat = from;
    } else if (target < 8 && g_lnch_lan_peer_ok[target]) {
        char msg[224];
        const int n = std::snprintf(msg, sizeof msg, "VEXA5 SWAPASK\n%s\n%s\n%d\n", body, s.slot_names[from].c_str(), from);
        // snprintf returns the length it wanted to write, not the length it wrote. If that is 300,
        // only the 223 characters that fit in msg are sent.
        ae_np_lan_udp_sendto(g_lnch_lan_peer_addr[target], g_lnch_lan_peer_port[target], msg,
                             size_t(n) < sizeof msg ? size_t(n) : sizeof msg - 1);
    }
}

void host_on_swapans(char* body, uint32_t addr, uint16_t port)
{
    char* a_end = std::strchr(body, '\n');
    if (!a_end)
        return;
    char* r_end = std::strchr(a_end + 1, '\n');
    // The last field must have some text, or atoi would read a cut-off datagram as 0 and so as a
    // refusal.
    if (!r_end || !r_end[1])
        return;
    *a_end = *r_end = '\0';
    AeLanLobbyState s;
    if (!ae_np_read_lan_state(s) || live_seat_of(addr, port, ae_np_lan_find_slot_by_id(s, body)) < 0)
        return;
    ae_np_lan_host_seat_answer(body, a_end + 1, std::atoi(r_end + 1) != 0);
}

void host_on_chatreq(char* body, size_t length, uint32_t addr, uint16_t port)
{
    char* id_end = std::strchr(body, '\n');
    if (!id_end)
        return;
    *id_end = '\0';
    // The text field runs to its line feed (or the datagram's end).
    const char* text = id_end + 1;
    const char* text_end = std::strchr(text, '\n');
    char clean[256];
    // With no line feed, the text's length is what remains of the body: for "ab\nhi" the length is
    // 5, the text starts at 3 and 2 characters are left. The length passed in must therefore count
    // from body, not from the start of the datagram.
    ae_np_lan_clean_chat(text, text_end ? size_t(text_end - text) : length - size_t(text - body), clean, sizeof clean);
    if (!clean[0])
        return;
    AeLanLobbyState s;
    if (!ae_np_read_lan_state(s))
        return;
    const int seat = ae_np_lan_find_slot_by_id(s, body);
    if (seat < 0 || seat >= 8 || live_seat_of(addr, port, seat) < 0)
        return;
    // The name comes from the seat and not from the datagram, so a guest cannot speak under
    // another name. The line goes into the host's own chat first and then to the peers.
    ae_np_lan_chat_push(body, s.slot_names[seat].c_str(), clean, 0);
    ae_np_lan_send_chat_to_peers(body, s.slot_names[seat].c_str(), clean);
}

void host_on_memcard(char* body, uint32_t addr, uint16_t port)
{
    char* id_end = std::strchr(body, '\n');
    if (!id_end)
        return;
    char* has_end = std::strchr(id_end + 1, '\n');
    if (!has_end)
        return;
    *id_end = '\0';
    AeLanLobbyState s;
    if (!ae_np_read_lan_state(s))
        return;
    const int seat = ae_np_lan_find_slot_by_id(s, body);
    // The host's seat is left out: its card entry is not to be set by a datagram.
    if (seat < 0 || seat >= 8 || seat == s.host_slot || live_seat_of(addr, port, seat) < 0)
        return;
    // Each atoi stops at the line feed after its number, so only the id needs a terminator. Any
    // number but 0 counts as yes.
    g_lnch_lan_slot_memcard[seat] = AeLanSlotMemcard{1, std::atoi(id_end + 1) != 0, std::atoi(has_end + 1) != 0};
    ae_np_lan_send_update_to_peers(s);
}

}  // namespace

namespace lan_lobby {

// Frees a seat as a leave or kick does; the freed seat's former name, or empty when none was freed.
std::string host_free_seat(AeLanLobbyState& s, int seat)
{
    // Copied before the slot is cleared, because the caller still needs it for the chat line. The
    // slot changes are made in the caller's state only and last only if the caller writes it.
    std::string name = s.slot_names[seat];
    s.slot_names[seat].clear();
    s.slot_ids[seat].clear();
    ae_np_lan_reset_seat_tables(seat);
    // Once the state is written, the lobby answers BROWSE again, as dispatch sends the beacon only
    // while no match has started.
    s.started = false;
    return name;
}

}  // namespace lan_lobby

namespace {

void host_on_leave(char* body, bool by_name, uint32_t addr, uint16_t port)
{
    if (char* nl = std::strchr(body, '\n'))
        *nl = '\0';
    AeLanFileLock lock;
    AeLanLobbyState s;
    if (!ae_np_read_lan_state(s))
        return;
    int seat = -1;
    for (int i = 0; i < s.slot_count && i < 8 && seat < 0; ++i) {
        if (i == s.host_slot)
            continue;
        // An empty body takes the first occupied seat that is not the host's; otherwise revision 1
        // matches by name and revision 3 by id. The seat found is only a candidate until the
        // address check below.
        if (!body[0] ? !s.slot_names[i].empty() : by_name ? s.slot_names[i] == body : s.slot_ids[i] == body)
            seat = i;
    }
    if (seat < 0 || live_seat_of(addr, port, seat) < 0)
        return;
    const std::string name = host_free_seat(s, seat);
    ae_np_lan_sync_legacy_names(s);
    if (!ae_np_write_lan_state(s))
        return;
    // Cleared before the update is sent, so that the update goes to the guests who remain and not
    // to the one who left.
    g_lnch_lan_peer_ok[seat] = false;
    ae_np_lan_send_update_to_peers(s);
    if (!name.empty())
        ae_np_lan_chat_announce(name.c_str(), "has left.");
}

// --- Guest handlers. ---

bool apply_caps_text(const char* text, AeLanLobbyState& s)
{
    PsxLobbyMatchCaps caps{};
    // Decoded before anything is stored, so an unreadable text leaves both the earlier text and
    // the local caps in force.
    if (!psx_lobby_decode_match_caps(text, &caps))
        return false;
    s.match_caps_text = text;
    psx_lobby_set_local_match_caps(&caps);
    return true;
}

void guest_on_update(int revision, char* body)
{
    // Parsing works on a copy of the present state: a failed parse changes nothing, and whatever a
    // revision's parser does not set keeps its last value.
    AeLanLobbyState next = g_lnch_remote_lan_state;
    const int rc = revision == 5   ? ae_np_lan_parse_vexa5_update(body, next)
                   : revision == 4 ? ae_np_lan_parse_vexa4_update(body, next)
                   : revision == 3 ? ae_np_lan_parse_vexa3_update(body, next)
                                   : ae_np_lan_parse_vexa2_update(body, next);
    if (rc != 0)
        return;
    // The endpoint is the one this guest joined, whatever the parser left in the field.
    next.host_endpoint = g_lnch_lan_endpoint;
    g_lnch_remote_lan_state = next;
    int seat;
    // From revision 3 on the guest finds itself by id. Revision 2 has to manage without: the
    // remembered seat holds as long as somebody is named in it, and only then is the name searched
    // for.
    if (revision >= 3) {
        seat = ae_np_lan_find_slot_by_id(next, ae_np_lan_local_player_id());
    } else if (g_lnch_lan_my_slot >= 0 && g_lnch_lan_my_slot < next.slot_count &&
               !next.slot_names[g_lnch_lan_my_slot].empty()) {
        seat = g_lnch_lan_my_slot;
    } else {
        seat = ae_np_lan_find_guest_slot_by_name(next, local_display_name());
    }
    // A valid update that no longer lists this guest means its seat is gone, so the guest leaves
    // the lobby.
    if (seat < 0) {
        leave_joined(true);
        return;
    }
    g_lnch_lan_my_slot = seat;
    if (revision >= 4)
        ae_np_lan_sync_local_slot_bios();
    if (revision == 5) {
        // Copied by value before the sync call, so that the comparison below sees what the update
        // brought and not what the sync leaves in the table.
        const AeLanSlotMemcard seen = seat < 8 ? g_lnch_lan_slot_memcard[seat] : AeLanSlotMemcard{};
        ae_np_lan_sync_local_slot_memcard();
        const AeLanSlotMemcard& mine = g_lnch_memcard_offer;
        // The offer is sent only while the host's view differs from it. The host answers each
        // accepted MEMCARD with another update, so sending it every time would keep the two going
        // round without end. The flags are compared as yes or no, so 1 and 2 count as equal.
        if (mine.valid && (!seen.valid || (seen.has_card != 0) != (mine.has_card != 0) ||
                           (seen.share != 0) != (mine.share != 0)))
            ae_np_lan_send_memcard_offer_to_host();
    }
}

}  // namespace

namespace lan_lobby {

// The body is host name, guest name, host slot and started flag. "Ann\nBob\n1\n0\n" puts Ann in
// slot 1 and Bob in slot 0, with no match started.
void guest_on_update1(char* body)
{
    char* l1 = std::strchr(body, '\n');
    if (!l1)
        return;
    char* l2 = std::strchr(l1 + 1, '\n');
    if (!l2)
        return;
    char* l3 = std::strchr(l2 + 1, '\n');
    if (!l3)
        return;
    *l1 = *l2 = *l3 = '\0';
    AeLanLobbyState& s = g_lnch_remote_lan_state;
    s.host_name = body;
    s.guest_name = l1 + 1;
    // Anything but 1 becomes 0, which keeps 1 - host_slot a valid index into the two seats.
    s.host_slot = std::atoi(l2 + 1) == 1 ? 1 : 0;
    s.started = std::atoi(l3 + 1) != 0;
    s.slot_count = 2;
    // All eight slots are cleared, not just the two in use, so no name or id from an earlier
    // update survives.
    for (int i = 0; i < 8; ++i) {
        s.slot_names[i].clear();
        s.slot_ids[i].clear();
    }
    s.slot_names[s.host_slot] = s.host_name;
    s.slot_names[1 - s.host_slot] = s.guest_name;
    // This revision has no ids, so the guest knows its seat only by its display name; any other
    // name there means the seat is not its own.
    if (s.guest_name == local_display_name())
        g_lnch_lan_my_slot = 1 - s.host_slot;
    else
        leave_joined(true);
}

}  // namespace lan_lobby

namespace {

// Reads up to seven lines: plan session, input delay, prediction, rollback, BIOS name, memory card
// flag and BIOS CRC. With "7\n4\n3\n1\nopenbios\n\n" the empty sixth line ends the count at 5, so
// the card flag stays off and the CRC is 0.
void guest_on_start1(char* body)
{
    AeLanLobbyState& s = g_lnch_remote_lan_state;
    s.started = true;
    // Switched off first, so a START without the sixth field does not inherit the flag of an
    // earlier match.
    g_lnch_lan_guest_memcard_active = 0;
    char* lines[7] = {};
    int present = 0;
    char* cursor = body;
    for (int i = 0; i < 7; ++i) {
        char* nl = std::strchr(cursor, '\n');
        if (!*cursor && !nl)
            break;
        lines[i] = cursor;
        if (nl) {
            *nl = '\0';
            cursor = nl + 1;
        } else {
            // A last line without a line feed moves the cursor to the terminator, and the next
            // round then ends the loop.
            cursor += std::strlen(cursor);
        }
        // Fields 2 to 7 count up to the first empty or missing one.
        if (i >= 1 && !lines[i][0])
            break;
        present = i + 1;
    }
    if (present >= 1) {
        // A 0, or text that is no number, keeps the session known from before. The first line may
        // be empty without ending the count.
        const uint32_t plan = uint32_t(std::strtoul(lines[0], nullptr, 10));
        if (plan)
            s.plan_session = plan;
    }
    // Out-of-range values are pulled to the nearest limit: a delay of 1 becomes 2 and one of 50
    // becomes 20. When the field is absent the present setting stays.
    if (present >= 2)
        g_lnch_lobby_input_delay = clamp(std::atoi(lines[1]), 2, 20);
    if (present >= 3)
        g_lnch_lobby_input_prediction = clamp(std::atoi(lines[2]), 2, 16);
    if (present >= 4)
        g_lnch_rollback = std::atoi(lines[3]) != 0;
    if (present >= 6)
        g_lnch_lan_guest_memcard_active = std::atoi(lines[5]) != 0;
    if (present >= 5) {
        copy_text(g_lnch_lan_session_bios, sizeof g_lnch_lan_session_bios, lines[4]);
        g_lnch_lan_session_bios_crc = present >= 7 ? netplay_bios_parse_crc(lines[6]) : 0;
    } else {
        std::strcpy(g_lnch_lan_session_bios, "openbios");
        g_lnch_lan_session_bios_crc = 0;
    }
    // guest_on_start6 records the plan number just before it calls here, so for a nonzero number
    // the two match when the caps came with this START. The BIOS named in the caps then wins over
    // the one in the fifth line.
    if (g_lnch_lan_start_plan_session == s.plan_session && !s.match_caps_text.empty()) {
        PsxLobbyMatchCaps caps{};
        if (psx_lobby_decode_match_caps(s.match_caps_text.c_str(), &caps) && caps.session_bios[0])
            copy_text(g_lnch_lan_session_bios, sizeof g_lnch_lan_session_bios, caps.session_bios);
    }
}

void guest_on_start6(char* body)
{
    char* p = body;
    // Steps over the six lines of the older layout, leaving p at the caps text. With fewer than
    // six line feeds the datagram is dropped.
    for (int i = 0; i < 6; ++i) {
        p = std::strchr(p, '\n');
        if (!p)
            return;
        ++p;
    }
    AeLanLobbyState& s = g_lnch_remote_lan_state;
    // This must run before the text is cut at p, since it reads and keeps the caps from there.
    // Caps that cannot be decoded drop the whole START, so the match is not marked as started.
    if (!apply_caps_text(p, s))
        return;
    g_lnch_lan_start_plan_session = uint32_t(std::strtoul(body, nullptr, 10));
    // The rest reads as the older START: the caps text stands where the CRC line would.
    p[0] = '\0';
    guest_on_start1(body);
}

bool starts_with(const char* text, size_t length, const char* prefix)
{
    const size_t n = std::strlen(prefix);
    // The length is tested first, so memcmp does not read past the end of a short datagram.
    return length >= n && std::memcmp(text, prefix, n) == 0;
}

}  // namespace

namespace lan_lobby {

// The text must be writable and end with a terminator, because the handlers search it with strchr
// and split it in place. Hosting comes first: while it is on, the guest branches are not reached.
void dispatch(char* text, size_t length, uint32_t addr, uint16_t port)
{
    const bool host = g_lnch_hosting_lan;
    const bool guest = g_lnch_joined_lan && g_lnch_remote_lan;
    auto body = [&](const char* prefix) { return text + std::strlen(prefix); };
    if (host) {
        if (starts_with(text, length, "VEXA1 PING")) {
            send_text(addr, port, "VEXA1 PONG\n");
        } else if (starts_with(text, length, "VEXA1 BROWSE")) {
            AeLanLobbyState s;
            char beacon[768];
            // A lobby whose match has started gives no answer, and so does one whose state cannot
            // be read.
            if (ae_np_read_lan_state(s) && !s.started) {
                const int n = ae_np_lan_format_beacon(beacon, sizeof beacon, s);
                ae_np_lan_udp_sendto(addr, port, beacon, size_t(n));
            }
        } else if (starts_with(text, length, "VEXA7 JOIN\n")) {
            // The secret follows the id; the rest is a revision 3 JOIN.
            char* id = body("VEXA7 JOIN\n");
            char* id_end = std::strchr(id, '\n');
            char* secret_end = id_end ? std::strchr(id_end + 1, '\n') : nullptr;
            if (!secret_end)
                return;
            // Copied out before the memmove below writes over it.
            const std::string secret(id_end + 1, secret_end);
            // Closes the gap so that "id\nsecret\nname\npw" becomes "id\nname\npw". The regions
            // overlap, hence memmove, and the extra 1 brings the terminator along.
            std::memmove(id_end + 1, secret_end + 1, std::strlen(secret_end + 1) + 1);
            host_on_join3(id, secret.c_str(), addr, port);
        } else if (starts_with(text, length, "VEXA3 JOIN\n")) {
            host_on_join3(body("VEXA3 JOIN\n"), nullptr, addr, port);
        } else if (starts_with(text, length, "VEXA1 JOIN\n")) {
            host_on_join1(body("VEXA1 JOIN\n"), addr, port);
        } else if (starts_with(text, length, "VEXA5 SEATMOVE\n")) {
            host_on_seatmove(body("VEXA5 SEATMOVE\n"), addr, port);
        } else if (starts_with(text, length, "VEXA5 SWAPANS\n")) {
            host_on_swapans(body("VEXA5 SWAPANS\n"), addr, port);
        } else if (starts_with(text, length, "VEXA5 CHATREQ\n")) {
            // 14 is the length of the prefix, which leaves the length of the body alone.
            host_on_chatreq(body("VEXA5 CHATREQ\n"), length - 14, addr, port);
        } else if (starts_with(text, length, "VEXA5 MEMCARD\n")) {
            host_on_memcard(body("VEXA5 MEMCARD\n"), addr, port);
        } else if (starts_with(text, length, "VEXA3 LEAVE\n")) {
            host_on_leave(body("VEXA3 LEAVE\n"), false, addr, port);
        } else if (starts_with(text, length, "VEXA1 LEAVE\n")) {
            host_on_leave(body("VEXA1 LEAVE\n"), true, addr, port);
        }
        return;
    }
    if (!guest)
        return;
    uint32_t host_addr = 0;
    uint16_t host_port = 0;
    // A guest listens only to the host it joined, and the port has to match as well as the
    // address.
    if (!split_endpoint(g_lnch_lan_endpoint, &host_addr, &host_port) || addr != host_addr || port != host_port)
        return;
    // With negotiation off, MODS and the revision 6 START are ignored, while the revision 1 START
    // still works.
    const bool negotiation = g_netplay_content_negotiation != 0;
    if (starts_with(text, length, "VEXA7 SEAT\n")) {
        char* id = body("VEXA7 SEAT\n");
        char* id_end = std::strchr(id, '\n');
        char* secret_end = id_end ? std::strchr(id_end + 1, '\n') : nullptr;
        if (!secret_end || secret_end - id_end - 1 != 32)
            return;
        *id_end = '\0';
        // A secret meant for another id is ignored, so it cannot replace this guest's own.
        if (std::strcmp(id, ae_np_lan_local_player_id()) == 0)
            g_lnch_lan_my_secret.assign(id_end + 1, secret_end);
    } else if (starts_with(text, length, "VEXA7 KEY\n")) {
        char* generation = body("VEXA7 KEY\n");
        char* gen_end = std::strchr(generation, '\n');
        char* key_end = gen_end ? std::strchr(gen_end + 1, '\n') : nullptr;
        const size_t key_len = key_end ? size_t(key_end - gen_end - 1) : 0;
        // The key is either 64 characters or empty; an empty one clears the stored key, and the
        // generation is updated in both cases.
        if (!key_end || (key_len != 0 && key_len != 64))
            return;
        g_lnch_lan_key_generation = uint32_t(std::strtoul(generation, nullptr, 10));
        g_lnch_lan_session_key.assign(gen_end + 1, key_end);
    } else if (starts_with(text, length, "VEXA6 MODS\n")) {
        if (!negotiation)
            return;
        // The first line is skipped and the caps are everything after it.
        if (char* nl = std::strchr(body("VEXA6 MODS\n"), '\n'))
            apply_caps_text(nl + 1, g_lnch_remote_lan_state);
    } else if (starts_with(text, length, "VEXA5 SWAPASK\n")) {
        char* b = body("VEXA5 SWAPASK\n");
        char* l1 = std::strchr(b, '\n');
        char* l2 = l1 ? std::strchr(l1 + 1, '\n') : nullptr;
        if (!l2 || !l2[1])
            return;
        *l1 = *l2 = '\0';
        g_lnch_lan_swap.pending = 1;
        copy_text(g_lnch_lan_swap.from_id, sizeof g_lnch_lan_swap.from_id, b);
        copy_text(g_lnch_lan_swap.from_name, sizeof g_lnch_lan_swap.from_name, l1 + 1);
        g_lnch_lan_swap.from_seat = std::atoi(l2 + 1);
    } else if (starts_with(text, length, "VEXA5 SWAPRES\n")) {
        // 1 or more is recorded as 2; anything else, including text that is no number, becomes -1.
        g_lnch_lan_swap.result = std::atoi(body("VEXA5 SWAPRES\n")) >= 1 ? 2 : -1;
    } else if (starts_with(text, length, "VEXA5 CHAT\n")) {
        char* b = body("VEXA5 CHAT\n");
        char* l1 = std::strchr(b, '\n');
        char* l2 = l1 ? std::strchr(l1 + 1, '\n') : nullptr;
        if (!l2)
            return;
        *l1 = *l2 = '\0';
        char* t = l2 + 1;
        if (char* nl = std::strchr(t, '\n'))
            *nl = '\0';
        // A line with an empty name is pushed with 1 as its last argument and a named one with 0,
        // the value the host uses for its guests' lines.
        ae_np_lan_chat_push(b, l1 + 1, t, l1[1] ? 0 : 1);
    } else if (starts_with(text, length, "VEXA5 UPDATE\n") || starts_with(text, length, "VEXA4 UPDATE\n") ||
               starts_with(text, length, "VEXA3 UPDATE\n") || starts_with(text, length, "VEXA2 UPDATE\n")) {
        // The revision is the digit in the prefix, so '5' gives 5. All four prefixes are 13
        // characters long.
        guest_on_update(text[4] - '0', text + 13);
    } else if (starts_with(text, length, "VEXA1 UPDATE\n")) {
        guest_on_update1(text + 13);
    } else if (starts_with(text, length, "VEXA6 START\n")) {
        if (negotiation)
            guest_on_start6(text + 12);
    } else if (starts_with(text, length, "VEXA1 START\n")) {
        guest_on_start1(text + 12);
    } else if (starts_with(text, length, "VEXA1 KICK\n") || starts_with(text, length, "VEXA1 ERR\n")) {
        // The host sends ERR for a wrong password or a full lobby. The reason after the prefix is
        // not read here.
        leave_joined(false);
    }
}

}  // namespace lan_lobby
