// The LAN lobby's text datagrams: the beacon, the state updates of each revision, the JOIN's BIOS
// and memory-card tail, and chat text cleaning. Fields are lines; nothing is escaped.
#include "host/lan_lobby.h"

#include "psx/lobby.h"
#include "psx/netplay_texts.h"
#include "psx/rnet_os.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Copies src (null: empty) into dst of size bytes, cut and zero-ended.
void copy_text(char* dst, size_t size, const char* src)
{
    // A size of zero has no room even for the ending zero, and size - 1 below would wrap to a huge
    // limit.
    if (!size)
        return;
    // The scan stops at size - 1, which keeps a byte for the zero: a size of 4 turns "lobby" into
    // "lob". Because of that bound, src need not be terminated within a shorter distance.
    const size_t n = src ? strnlen(src, size - 1) : 0;
    std::memcpy(dst, src ? src : "", n);
    dst[n] = '\0';
}

int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// Appends to a fixed buffer while the text so far is 1 to limit bytes long; a piece that does not
// fit whole is left out, so a cut text ends after its last whole record.
void append_while(char* buf, size_t size, size_t* len, size_t limit, const char* fmt, ...)
    __attribute__((format(printf, 5, 6)));
void append_while(char* buf, size_t size, size_t* len, size_t limit, const char* fmt, ...)
{
    // A length of 0 means the text before this piece was not written, so nothing is put after it.
    // The limit is tested against the length before the piece, so a piece may carry the text past
    // it; size is the hard bound.
    if (*len < 1 || *len > limit || *len + 1 >= size)
        return;
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(buf + *len, size - *len, fmt, ap);
    va_end(ap);
    // vsnprintf returns the length the piece needed, even when it was cut. A cut piece has already
    // left some bytes behind the old end, so the zero goes back to buf[*len] and the length stays
    // as it was.
    if (n > 0 && size_t(n) < size - *len)
        *len += size_t(n);
    else
        buf[*len] = '\0';
}

// Reads an integer from the leading sign and digits of a line (anything else: 0).
long read_int(const char* line)
{
    const char* p = line;
    bool neg = false;
    if (*p == '-' || *p == '+')
        neg = *p++ == '-';
    long v = 0;
    // Once v reaches 100000000000, further digits are stepped over without being added, so a long
    // run of digits from the network cannot overflow v.
    for (; *p >= '0' && *p <= '9'; ++p)
        if (v < 100000000000L)
            v = v * 10 + (*p - '0');
    return neg ? -v : v;
}

// Takes no sign, so "-5" reads as 0. The mask after each digit makes larger values wrap at 32
// bits: "4294967297" gives 1.
uint32_t read_u32(const char* line)
{
    unsigned long long v = 0;
    for (const char* p = line; *p >= '0' && *p <= '9'; ++p)
        v = (v * 10 + uint64_t(*p - '0')) & 0xFFFFFFFFull;
    return uint32_t(v);
}

// Splits off one line of a writable body: the line (its feed replaced by a zero) and, through
// ended, whether a line feed ended it. Null at the end of the text.
char* take_line(char** cursor, bool* ended)
{
    // The returned line points into the body itself, so the body must be writable and outlive the
    // line.
    char* start = *cursor;
    // Null means the text is used up, which differs from an empty line: "a\n\nb" gives "a", then
    // "" with ended set, then "b" with ended clear, then null.
    if (!start || !*start) {
        *ended = false;
        return nullptr;
    }
    char* nl = std::strchr(start, '\n');
    if (nl) {
        *nl = '\0';
        *cursor = nl + 1;
        *ended = true;
    } else {
        *cursor = start + std::strlen(start);
        *ended = false;
    }
    return start;
}

// The header shared by revisions 2 to 5; false when a line is missing.
bool parse_header(char** cursor, AeLanLobbyState& s, bool with_memcard, int* memcard_allow)
{
    bool ended = false;
    const char* lines[5];
    const int count = with_memcard ? 5 : 4;
    // The fields are changed after this loop has found its lines, so a short header leaves s as it
    // was, though the body has been cut up by then.
    for (int i = 0; i < count; ++i) {
        lines[i] = take_line(cursor, &ended);
        if (!lines[i] || !ended)
            return false;
    }
    // The seat loops index arrays of 8 by slot_count, so a count from the network has to be forced
    // into 2 to 8 before anything uses it.
    s.slot_count = clamp(int(read_int(lines[0])), 2, 8);
    s.host_slot = int(read_int(lines[1]));
    // This relies on the count clamped just above: with 4 seats, a host seat of 5 falls back to
    // seat 0.
    if (s.host_slot < 0 || s.host_slot >= s.slot_count)
        s.host_slot = 0;
    s.started = read_int(lines[2]) != 0;
    s.plan_session = read_u32(lines[3]);
    // Session 0 is replaced by 1, as the formatters also do when writing, so both sides end up
    // with the same nonzero number.
    if (!s.plan_session)
        s.plan_session = 1;
    if (with_memcard)
        *memcard_allow = read_int(lines[4]) != 0;
    return true;
}

// Revisions 3 to 5: per seat the id and name, then flags lines of BIOS (4 and 5) and memory card (5).
int parse_seats(char* body, AeLanLobbyState& s, int revision)
{
    char* cursor = body;
    // Parsing works on a copy and on local tables. A malformed message returns -1 with s and the
    // global tables untouched, instead of half updated.
    AeLanLobbyState next = s;
    int memcard_allow = 0;
    if (!parse_header(&cursor, next, revision == 5, &memcard_allow))
        return -1;
    AeLanSlotBios bios[8];
    AeLanSlotMemcard cards[8];
    // Flag lines that follow each name: four for the BIOS, then three for the memory card in
    // revision 5. The count must match what ae_np_lan_format_update writes, or the next seat's id
    // would be read from a flag line.
    const int flags = revision == 5 ? 7 : revision == 4 ? 4 : 0;
    for (int i = 0; i < next.slot_count; ++i) {
        bool ended = false;
        const char* id = take_line(&cursor, &ended);
        if (!id || !ended)
            return -1;
        const char* name = take_line(&cursor, &ended);
        const bool last = i == next.slot_count - 1;
        // Only a revision 3 update may end on its last name without a line feed.
        if (!name || (!ended && !(revision == 3 && last)))
            return -1;
        long f[7] = {};
        for (int k = 0; k < flags; ++k) {
            const char* line = take_line(&cursor, &ended);
            if (!line || !ended)
                return -1;
            f[k] = read_int(line);
        }
        next.slot_ids[i] = id;
        next.slot_names[i] = name;
        if (revision >= 4 && f[0]) {
            bios[i].valid = 1;
            bios[i].prefer_openbios = f[1] != 0;
            bios[i].can_openbios = f[2] != 0;
            bios[i].can_scph1001 = f[3] != 0;
            // A seat that announces its BIOS data but can run neither image is taken as able to
            // run OpenBIOS: flags 1, 0, 0, 0 are stored with can_openbios set to 1.
            if (!bios[i].can_openbios && !bios[i].can_scph1001)
                bios[i].can_openbios = 1;
        }
        if (revision == 5 && f[4])
            cards[i] = AeLanSlotMemcard{1, f[5] != 0, f[6] != 0};
    }
    // The copy still holds the previous seats, so when the lobby shrinks from 8 to 4, seats 4 to 7
    // would keep their old ids and names without this.
    for (int i = next.slot_count; i < 8; ++i) {
        next.slot_ids[i].clear();
        next.slot_names[i].clear();
    }
    // From here on nothing can fail. The globals are replaced just for what the revision carries:
    // revision 3 leaves both tables alone, and revision 4 leaves the memory-card table and the
    // guest allowance alone.
    s = next;
    if (revision == 5)
        g_lnch_lan_guest_memcard_allow = memcard_allow;
    if (revision >= 4)
        for (int i = 0; i < 8; ++i)
            g_lnch_lan_slot_bios[i] = bios[i];
    if (revision == 5)
        for (int i = 0; i < 8; ++i)
            g_lnch_lan_slot_memcard[i] = cards[i];
    return 0;
}

}  // namespace

int ae_np_lan_format_beacon(char* buf, size_t size, const AeLanLobbyState& s)
{
    int named = 0;
    // The player count in the beacon is the number of seats with a name, not slot_count, which
    // goes out separately as the maximum.
    for (int i = 0; i < s.slot_count && i < 8; ++i)
        named += s.slot_names[i].empty() ? 0 : 1;
    // After the tag line come ten fields in the order ae_np_lan_parse_beacon reads them. The
    // password itself is not sent, just a 0 or 1 telling whether there is one.
    const int n = std::snprintf(buf, size, "VEXA1 BEACON\n%s\n%s\n%s\n%d\n%d\n%d\n%u\n%d\n%d\n%d\n",
                                s.lobby_name.empty() ? "LAN Lobby" : s.lobby_name.c_str(),
                                s.game_name.empty() ? "PSX" : s.game_name.c_str(), s.host_endpoint.c_str(), named,
                                s.slot_count < 3 ? 2 : s.slot_count, s.password.empty() ? 0 : 1,
                                s.plan_session ? s.plan_session : 1u,
                                clamp(g_lnch_lobby_input_delay < 3 ? 2 : g_lnch_lobby_input_delay, 2, 20),
                                clamp(g_lnch_lobby_input_prediction < 3 ? 2 : g_lnch_lobby_input_prediction, 2, 16),
                                g_lnch_rollback ? 1 : 0);
    // snprintf reports the length it wanted, so a cut beacon returns what the buffer holds: a size
    // of 100 with 130 wanted gives 99. An error or a size of zero gives 0.
    return n < 0 ? 0 : size_t(n) < size ? n : int(size ? size - 1 : 0);
}

bool ae_np_lan_parse_beacon(const char* body, AeLanDiscoveredLobby& out, char* endpoint_field, size_t field_size)
{
    // take_line writes zeros into the text it splits, and body is const, so the splitting is done
    // on a copy.
    std::string text(body);
    char* cursor = text.data();
    const char* f[10] = {};
    int count = 0;
    for (; count < 10; ++count) {
        bool ended = false;
        f[count] = take_line(&cursor, &ended);
        if (!f[count])
            break;
        // The first six fields need their line feed; the seventh or a later one may end the text.
        // The body starts after the tag line, with the lobby name.
        if (count < 6 && !ended)
            return false;
    }
    // Seven fields are the minimum, and out is not touched below that. The last three may be
    // missing and then get the defaults 6, 10 and 1 further down.
    if (count < 7)
        return false;
    out = AeLanDiscoveredLobby{};
    copy_text(out.name, sizeof out.name, f[0]);
    copy_text(out.game, sizeof out.game, f[1]);
    // The endpoint is handed back as raw text in the caller's buffer; turning it into an address
    // is left to the caller.
    copy_text(endpoint_field, field_size, f[2]);
    out.players = int(read_int(f[3]));
    out.max_players = clamp(int(read_int(f[4])), 2, 8);
    out.has_password = read_int(f[5]) != 0;
    out.plan_session = read_u32(f[6]);
    if (!out.plan_session)
        out.plan_session = 1;
    out.input_delay = count > 7 ? clamp(int(read_int(f[7])), 2, 20) : 6;
    out.input_prediction = count > 8 ? clamp(int(read_int(f[8])), 2, 16) : 10;
    out.rollback = count > 9 ? read_int(f[9]) != 0 : 1;
    out.latency_ms = -1;
    return true;
}

size_t ae_np_lan_format_update(int revision, char* buf, size_t size, const AeLanLobbyState& s)
{
    if (!buf || size == 0)
        return 0;
    const uint32_t plan = s.plan_session ? s.plan_session : 1;
    int n;
    // Revision 5 has a fifth header line, the host's guest memory-card setting, which parse_seats
    // stores in g_lnch_lan_guest_memcard_allow.
    if (revision == 5)
        n = std::snprintf(buf, size, "VEXA5 UPDATE\n%d\n%d\n%d\n%u\n%d\n", s.slot_count, s.host_slot,
                          s.started ? 1 : 0, plan, g_lnch_guest_memcard ? 1 : 0);
    else
        n = std::snprintf(buf, size, "VEXA%d UPDATE\n%d\n%d\n%d\n%u\n", revision, s.slot_count, s.host_slot,
                          s.started ? 1 : 0, plan);
    if (n <= 0)
        return 0;
    size_t len = size_t(n) < size ? size_t(n) : size - 1;
    // Largest length at which another seat is still started: in revision 3 a text of 1407 bytes
    // gets one more seat, a text of 1408 does not.
    const size_t limit = revision == 3 ? 1407 : revision == 4 ? 1887 : 2127;
    for (int i = 0; i < s.slot_count && i < 8; ++i) {
        // BIOS and memory-card data come from the global tables indexed by seat, not from s, so
        // those tables must be in step with the seats before this is called.
        const AeLanSlotBios& b = g_lnch_lan_slot_bios[i];
        const AeLanSlotMemcard& m = g_lnch_lan_slot_memcard[i];
        if (revision == 3)
            append_while(buf, size, &len, limit, "%s\n%s\n", s.slot_ids[i].c_str(), s.slot_names[i].c_str());
        else if (revision == 4)
            append_while(buf, size, &len, limit, "%s\n%s\n%d\n%d\n%d\n%d\n", s.slot_ids[i].c_str(),
                         s.slot_names[i].c_str(), b.valid ? 1 : 0, b.prefer_openbios ? 1 : 0, b.can_openbios ? 1 : 0,
                         b.can_scph1001 ? 1 : 0);
        else
            append_while(buf, size, &len, limit, "%s\n%s\n%d\n%d\n%d\n%d\n%d\n%d\n%d\n", s.slot_ids[i].c_str(),
                         s.slot_names[i].c_str(), b.valid ? 1 : 0, b.prefer_openbios ? 1 : 0, b.can_openbios ? 1 : 0,
                         b.can_scph1001 ? 1 : 0, m.valid ? 1 : 0, m.has_card ? 1 : 0, m.share ? 1 : 0);
    }
    return len;
}

int ae_np_lan_parse_vexa5_update(char* body, AeLanLobbyState& s) { return parse_seats(body, s, 5); }
int ae_np_lan_parse_vexa4_update(char* body, AeLanLobbyState& s) { return parse_seats(body, s, 4); }
int ae_np_lan_parse_vexa3_update(char* body, AeLanLobbyState& s) { return parse_seats(body, s, 3); }

int ae_np_lan_parse_vexa2_update(char* body, AeLanLobbyState& s)
{
    char* cursor = body;
    AeLanLobbyState next = s;
    int unused = 0;
    if (!parse_header(&cursor, next, false, &unused))
        return -1;
    // Clearing both arrays first means seats the message does not reach end up with neither name
    // nor id.
    for (int i = 0; i < 8; ++i) {
        next.slot_names[i].clear();
        next.slot_ids[i].clear();
    }
    // A message that ends early leaves the remaining names empty.
    for (int i = 0; i < next.slot_count; ++i) {
        bool ended = false;
        const char* name = take_line(&cursor, &ended);
        if (!name)
            break;
        next.slot_names[i] = name;
        // Revision 2 carries no ids, so a named seat keeps the id already known for it. It is read
        // from s because the copy in next was cleared above. With 4 seats and two names sent,
        // seats 0 and 1 keep their ids and seats 2 and 3 lose them.
        next.slot_ids[i] = s.slot_ids[i];
        if (!ended)
            break;
    }
    s = next;
    return 0;
}

void ae_np_append_lan_bios_join(char* buf, int* len)
{
    if (!buf || !len || *len < 0)
        return;
    // The refresh comes before the offer is read, so that the JOIN describes the current BIOS
    // choice.
    ae_np_refresh_bios_offer(nullptr);
    PsxLobbyBiosOffer offer{};
    psx_lobby_bios_offer(&offer);
    const bool valid = offer.valid != 0;
    // Without a valid offer the guest is described as OpenBIOS only: the tail then starts
    // "openbios", 1, 0 and its checksum line is empty.
    const bool prefer_open = !valid || offer.prefer_openbios;
    const int can_open = !valid || offer.can_openbios ? 1 : 0;
    const int has_retail = valid && offer.can_scph1001 ? 1 : 0;
    char crc[16] = "";
    if (valid && offer.can_scph1001)
        netplay_bios_format_crc(offer.retail_crc, crc, sizeof crc);
    size_t n = size_t(*len);
    // The buffer must hold at least 448 bytes and already contain the start of the JOIN, since
    // append_while adds nothing to an empty text. Line order matters: the parsers below find the
    // card flags after three lines and the checksum after five.
    append_while(buf, 448, &n, 447, "%s\n%d\n%d\n", prefer_open ? "openbios" : "scph1001", can_open, has_retail);
    append_while(buf, 448, &n, 447, "%d\n%d\n", g_lnch_memcard_offer.has_card ? 1 : 0,
                 g_lnch_memcard_offer.share ? 1 : 0);
    append_while(buf, 448, &n, 447, "%s\n", crc);
    *len = int(n);
}

bool ae_np_parse_lan_bios_tail(const char* tail, int* prefer_open, int* can_open, int* has_retail)
{
    if (!tail)
        return false;
    const char* nl1 = std::strchr(tail, '\n');
    if (!nl1)
        return false;
    const std::string choice(tail, size_t(nl1 - tail));
    // Requiring one of the two exact words tells a BIOS tail from other text. The outputs are
    // written after the last check, so they keep their values on false.
    if (choice != "openbios" && choice != "scph1001")
        return false;
    const char* l2 = nl1 + 1;
    const char* nl2 = std::strchr(l2, '\n');
    // The third line must have at least one character, but needs no line feed of its own.
    if (!nl2 || !nl2[1])
        return false;
    *prefer_open = choice == "openbios";
    *can_open = read_int(l2) != 0;
    *has_retail = read_int(nl2 + 1) != 0;
    return true;
}

bool ae_np_parse_lan_memcard_tail(const char* tail, AeLanSlotMemcard* out)
{
    *out = AeLanSlotMemcard{};
    if (!tail)
        return false;
    const char* p = tail;
    // Skips the BIOS choice and its two flags. In "openbios\n1\n0\n1\n0\n\n" this leaves p at the
    // second "1", giving has_card 1 and share 0.
    for (int i = 0; i < 3; ++i) {
        p = std::strchr(p, '\n');
        if (!p)
            return false;
        ++p;
    }
    // Two integers, each ended by a line feed (the second may end the datagram).
    auto integer = [](const char* at, const char** end) {
        const char* q = at;
        if (*q == '-' || *q == '+')
            ++q;
        // read_int gives 0 for text without digits, so this check is what separates a missing flag
        // from a real 0.
        if (*q < '0' || *q > '9')
            return false;
        while (*q >= '0' && *q <= '9')
            ++q;
        *end = q;
        return true;
    };
    const char* end = nullptr;
    if (!integer(p, &end) || *end != '\n')
        return false;
    const long has = read_int(p);
    p = end + 1;
    // On success the first member of the result stays 0; the return value is what reports that the
    // two flags were found.
    if (!integer(p, &end) || (*end != '\n' && *end != '\0'))
        return false;
    *out = AeLanSlotMemcard{0, has != 0, read_int(p) != 0};
    return true;
}

uint32_t ae_np_parse_lan_bios_crc_tail(const char* tail)
{
    if (!tail)
        return 0;
    const char* p = tail;
    // Passes the three BIOS lines and the two card lines. A shorter tail returns 0.
    for (int i = 0; i < 5; ++i) {
        p = std::strchr(p, '\n');
        if (!p)
            return 0;
        ++p;
    }
    char crc[16];
    size_t n = 0;
    // Takes up to 15 characters of the line, leaving the last byte of crc for the zero.
    while (p[n] && p[n] != '\n' && n < 15) {
        crc[n] = p[n];
        ++n;
    }
    crc[n] = '\0';
    return netplay_bios_parse_crc(crc);
}

void ae_np_lan_clean_chat(const char* text, size_t length, char* out, size_t size)
{
    size_t n = 0;
    // n + 1 < size keeps room for the zero, and the cap of 255 bytes holds however large the
    // buffer is. A null text gives an empty result.
    for (size_t i = 0; text && i < length && text[i] && n + 1 < size && n < 255; ++i) {
        // Compared as unsigned, bytes from 128 up pass the test for 32 and are kept; as negative
        // chars they would be dropped, breaking UTF-8 text. A tab is dropped, while "a\r\nb"
        // becomes "a", two spaces and "b".
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\n' || c == '\r')
            out[n++] = ' ';
        else if (c >= 32)
            out[n++] = char(c);
    }
    if (size)
        out[n] = '\0';
}

size_t ae_np_lan_drop_controls(char* text, size_t length)
{
    size_t n = 0;
    // Compacts in place, which works because n never gets ahead of i. Line feeds stay since they
    // separate the fields: "a\r\nb" shrinks from 4 bytes to the 3 of "a\nb". Zero bytes inside the
    // length are dropped too.
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 32 || c == '\n')
            text[n++] = char(c);
    }
    // The zero is written just when something was removed, because text[length] may lie outside
    // the buffer. With nothing removed, ending the text is up to the caller.
    if (n < length)
        text[n] = '\0';
    return n;
}

std::string ae_np_lan_random_hex(size_t bytes)
{
    static const char kHex[] = "0123456789abcdef";
    std::string raw(bytes, '\0');
    // A failed random source gives an empty string rather than predictable digits, so callers have
    // to check for it.
    if (rnet_os_random_bytes(raw.data(), raw.size()) != 0)
        return {};
    std::string out;
    // Two digits per byte, high half first, so 16 bytes give 32 characters. The unsigned type
    // keeps the table index from going negative.
    for (unsigned char c : raw) {
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
    }
    return out;
}
