// The "RNETBC1" LAN beacon: broadcast announcements of a hosted room's private endpoint and the
// table of rooms a listener heard. Used from one thread; no locks.
#include "psx/rnet_lan_beacon.h"

#include "psx/rnet_os.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Announces a hosted room by UDP broadcast and collects the announcements of others. One beacon
// type serves both roles, and the publisher flag set at opening decides which functions accept it.
// A publisher stores its room with a set call, and repeated ticks format and send it about once a
// second. A listener pumps its socket, which parses each datagram into a fixed table keyed by room
// id. Lookup, count and get read that table and skip rooms not heard for five seconds, so a
// listener has to be pumped regularly.
static_assert(sizeof(RNetLanBeaconRoom) == 280, "a beacon room is 280 bytes");

namespace {

constexpr uint64_t kAnnouncePeriodMs = 1000;
// Five announce periods, so a room stays listed when up to four broadcasts in a row are lost.
constexpr uint64_t kLiveMs = 5000;
// Text buffers are one byte larger to hold the terminator.
constexpr int kDatagramMax = 511;
constexpr char kMagic[] = "RNETBC1";

// An empty room_id marks a free slot. Expired rooms are not cleared; they are skipped by live and
// stay until their slot is reused.
struct SeenRoom {
    RNetLanBeaconRoom room;
    uint64_t last_seen_ms;
};

}  // namespace

// Allocated zeroed, so the table starts out free and the first send is due at once. own belongs to
// the publisher role and seen to the listener role.
struct RNetLanBeacon {
    RNetSocket socket;
    int port;
    int publisher;
    RNetLanBeaconRoom own;
    uint64_t next_send_ms;
    SeenRoom seen[RNET_LAN_BEACON_ROOMS];
    int count;
};

namespace {

// Cuts to size - 1 characters and terminates: size 4 turns "lobby" into "lob". A null src gives an
// empty string. size must be at least 1, or size - 1 wraps.
void copy_cut(char* dst, size_t size, const char* src)
{
    const size_t n = src ? strnlen(src, size - 1) : 0;
    if (n)
        std::memcpy(dst, src, n);
    dst[n] = '\0';
}

// Line breaks inside a text field would end its line early.
void blank_breaks(char* dst, size_t size, const char* src)
{
    copy_cut(dst, size, src);
    for (char* p = dst; *p; ++p)
        if (*p == '\n' || *p == '\r')
            *p = ' ';
}

// Returns 0 with a beacon the caller must close, or -1 with *out null. A port outside 1 to 65535
// falls back to RNET_LAN_BEACON_PORT.
int open_beacon(RNetLanBeacon** out, int port, bool publisher)
{
    if (!out)
        return -1;
    *out = nullptr;
    if (rnet_os_startup() != 0)
        return -1;
    auto* b = static_cast<RNetLanBeacon*>(std::calloc(1, sizeof(RNetLanBeacon)));
    if (!b)
        return -1;
    b->port = port > 0 && port <= 65535 ? port : RNET_LAN_BEACON_PORT;
    b->publisher = publisher ? 1 : 0;
    b->socket = rnet_os_socket_create_dgram();
    sockaddr_in addr{};
    // The chain stops at the first step that fails. A publisher binds port 0, which lets the
    // system choose, so it does not occupy the beacon port; a listener needs that port itself and
    // asks for address reuse before binding, since it has no effect afterwards. Non-blocking mode
    // is what lets the receive loop end.
    const bool ok = rnet_os_socket_valid(b->socket) && rnet_os_setsockopt_broadcast(b->socket, 1) == 0 &&
                    rnet_os_set_nonblocking(b->socket) == 0 &&
                    (publisher || rnet_os_setsockopt_reuseaddr(b->socket, 1) == 0) &&
                    rnet_os_resolve_sockaddr("0.0.0.0", uint16_t(publisher ? 0 : b->port), &addr) == 0 &&
                    rnet_os_bind(b->socket, &addr) == 0;
    if (!ok) {
        rnet_os_socket_destroy(&b->socket);
        std::free(b);
        return -1;
    }
    *out = b;
    return 0;
}

bool live(const SeenRoom& s, uint64_t now)
{
    // The now >= last_seen_ms test guards the unsigned subtraction, which would otherwise wrap to
    // a huge age.
    return s.room.room_id[0] && now >= s.last_seen_ms && now - s.last_seen_ms <= kLiveMs;
}

}  // namespace

extern "C" {

int rnet_lan_beacon_endpoint_ok(const char* endpoint)
{
    if (!endpoint || !endpoint[0])
        return 0;
    const char* colon = std::strrchr(endpoint, ':');
    if (!colon || colon == endpoint || !colon[1])
        return 0;
    unsigned a, b, c, d;
    int port;
    char extra;
    // extra catches text after the port: a sixth conversion makes the result 6, and the endpoint
    // is refused.
    if (std::sscanf(endpoint, "%u.%u.%u.%u:%d%c", &a, &b, &c, &d, &port, &extra) != 5)
        return 0;
    if (a > 255 || b > 255 || c > 255 || d > 255 || port < 1 || port > 65535)
        return 0;
    // Masking with 0xF0 accepts second bytes 16 to 31: 20 gives 16 and passes, 32 gives 32 and
    // fails. Loopback and public addresses are refused.
    return a == 10 || (a == 172 && (b & 0xF0) == 16) || (a == 192 && b == 168);
}

int rnet_lan_beacon_publish_open(RNetLanBeacon** out, int port) { return open_beacon(out, port, true); }

int rnet_lan_beacon_listen_open(RNetLanBeacon** out, int port) { return open_beacon(out, port, false); }

void rnet_lan_beacon_close(RNetLanBeacon** beacon)
{
    if (!beacon || !*beacon)
        return;
    rnet_os_socket_destroy(&(*beacon)->socket);
    std::free(*beacon);
    *beacon = nullptr;
}

// A null or unusable room returns -1 and also erases the stored one, so this is the way to stop
// announcing while the beacon stays open.
int rnet_lan_beacon_publish_set_room(RNetLanBeacon* beacon, const RNetLanBeaconRoom* room)
{
    if (!beacon || !beacon->publisher)
        return -1;
    if (!room || !room->room_id[0] || !rnet_lan_beacon_endpoint_ok(room->endpoint)) {
        std::memset(&beacon->own, 0, sizeof beacon->own);
        return -1;
    }
    beacon->own = *room;
    // Makes the next tick send the new data at once instead of waiting out the current period.
    beacon->next_send_ms = 0;
    return 0;
}

int rnet_lan_beacon_publish_set(RNetLanBeacon* beacon, const char* room_id, const char* endpoint, const char* title)
{
    RNetLanBeaconRoom room{};
    copy_cut(room.room_id, sizeof room.room_id, room_id);
    copy_cut(room.endpoint, sizeof room.endpoint, endpoint);
    copy_cut(room.title, sizeof room.title, title);
    return rnet_lan_beacon_publish_set_room(beacon, &room);
}

// Returns the text length, or -1 if the whole message does not fit, so a cut announcement is not
// sent.
int rnet_lan_beacon_format_announce(const RNetLanBeaconRoom* room, char* buf, size_t size)
{
    if (!room || !buf || size < 32 || !room->room_id[0] || !rnet_lan_beacon_endpoint_ok(room->endpoint))
        return -1;
    char id[40], title[64], tag[32], detail[64];
    blank_breaks(id, sizeof id, room->room_id);
    blank_breaks(title, sizeof title, room->title);
    blank_breaks(tag, sizeof tag, room->tag);
    blank_breaks(detail, sizeof detail, room->detail);
    const int n = std::snprintf(buf, size, "%s\nANNOUNCE\n%s\n%s\n%s\n%s\n%s\npw=%d players=%d max=%d started=%d\n", kMagic,
                                id, room->endpoint, title, tag, detail, room->has_password, room->players,
                                room->max_players, room->started);
    return n > 0 && size_t(n) < size ? n : -1;
}

// Returns 0 also when there is no room to announce or the period has not passed.
int rnet_lan_beacon_publish_tick(RNetLanBeacon* beacon)
{
    if (!beacon || !beacon->publisher || !rnet_os_socket_valid(beacon->socket))
        return -1;
    if (!beacon->own.room_id[0] || !beacon->own.endpoint[0])
        return 0;
    const uint64_t now = rnet_os_monotonic_ms();
    if (beacon->next_send_ms != 0 && now < beacon->next_send_ms)
        return 0;
    char text[kDatagramMax + 1];
    const int n = rnet_lan_beacon_format_announce(&beacon->own, text, sizeof text);
    if (n < 0)
        return -1;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(beacon->port));
    to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    // A failed or short send leaves next_send_ms alone, so the next tick tries again.
    if (rnet_os_sendto(beacon->socket, text, n, &to) != n)
        return -1;
    beacon->next_send_ms = now + kAnnouncePeriodMs;
    return 0;
}

// Takes one raw datagram and returns 1 if it was stored. The bytes need no terminator: they are
// copied, cut at 511, and split into lines in place.
int rnet_lan_beacon_listen_inject(RNetLanBeacon* beacon, const void* bytes, int length)
{
    if (!beacon || beacon->publisher || !bytes || length <= 0)
        return 0;
    char text[kDatagramMax + 1];
    const size_t n = size_t(length < kDatagramMax ? length : kDatagramMax);
    std::memcpy(text, bytes, n);
    text[n] = '\0';
    // Lines that do not arrive stay null, which copy_cut turns into empty fields. Only the first
    // four are required.
    const char* lines[8] = {};
    int count = 0;
    for (char* p = text; count < 8 && *p;) {
        char* nl = std::strchr(p, '\n');
        if (nl)
            *nl = '\0';
        size_t len = std::strlen(p);
        while (len && (p[len - 1] == '\r' || p[len - 1] == '\n'))
            p[--len] = '\0';
        if (!len)
            break;
        lines[count++] = p;
        if (!nl)
            break;
        p = nl + 1;
    }
    if (count < 4 || std::strcmp(lines[0], kMagic) != 0 || std::strcmp(lines[1], "ANNOUNCE") != 0 || !lines[2][0] ||
        !rnet_lan_beacon_endpoint_ok(lines[3]))
        return 0;
    RNetLanBeaconRoom room{};
    copy_cut(room.room_id, sizeof room.room_id, lines[2]);
    copy_cut(room.endpoint, sizeof room.endpoint, lines[3]);
    copy_cut(room.title, sizeof room.title, lines[4]);
    copy_cut(room.tag, sizeof room.tag, lines[5]);
    copy_cut(room.detail, sizeof room.detail, lines[6]);
    int pw = 0, players = 0, max = 0, started = 0;
    // All four numbers must parse; otherwise they stay at 0 and the room is still accepted.
    if (lines[7] && std::sscanf(lines[7], "pw=%d players=%d max=%d started=%d", &pw, &players, &max, &started) == 4) {
        room.has_password = pw ? 1 : 0;
        room.players = players;
        room.max_players = max;
        room.started = started ? 1 : 0;
    }
    const uint64_t now = rnet_os_monotonic_ms();
    int slot = -1;
    // The whole table is searched for the id before a free slot is taken, so a repeated
    // announcement refreshes its entry instead of adding a second one.
    for (int i = 0; i < RNET_LAN_BEACON_ROOMS && slot < 0; ++i)
        if (std::strcmp(beacon->seen[i].room.room_id, room.room_id) == 0)
            slot = i;
    bool fresh_place = false;
    for (int i = 0; i < RNET_LAN_BEACON_ROOMS && slot < 0; ++i)
        if (!beacon->seen[i].room.room_id[0]) {
            slot = i;
            fresh_place = true;
        }
    // With the table full, the room heard longest ago gives up its slot.
    if (slot < 0) {
        slot = 0;
        for (int i = 1; i < RNET_LAN_BEACON_ROOMS; ++i)
            if (beacon->seen[i].last_seen_ms < beacon->seen[slot].last_seen_ms)
                slot = i;
    }
    beacon->seen[slot].room = room;
    beacon->seen[slot].last_seen_ms = now;
    if (fresh_place && beacon->count < RNET_LAN_BEACON_ROOMS)
        ++beacon->count;
    return 1;
}

// Drains the socket until a receive returns a negative value. The result counts accepted
// datagrams, so refreshes of a known room are included.
int rnet_lan_beacon_listen_pump(RNetLanBeacon* beacon)
{
    if (!beacon || beacon->publisher || !rnet_os_socket_valid(beacon->socket))
        return 0;
    int stored = 0;
    char buf[kDatagramMax];
    for (;;) {
        sockaddr_in from{};
        int would_block = 0;
        const int n = rnet_os_recvfrom(beacon->socket, buf, sizeof buf, &from, &would_block);
        if (n < 0)
            break;
        stored += rnet_lan_beacon_listen_inject(beacon, buf, n);
    }
    return stored;
}

int rnet_lan_beacon_lookup(RNetLanBeacon* beacon, const char* room_id, char* out, size_t size)
{
    // Cleared before the other checks, so a failed lookup leaves an empty string.
    if (out && size)
        out[0] = '\0';
    if (!beacon || beacon->publisher || !room_id || !room_id[0] || !out || !size)
        return 0;
    const uint64_t now = rnet_os_monotonic_ms();
    for (const SeenRoom& s : beacon->seen)
        if (live(s, now) && std::strcmp(s.room.room_id, room_id) == 0) {
            copy_cut(out, size, s.room.endpoint);
            return out[0] ? 1 : 0;
        }
    return 0;
}

int rnet_lan_beacon_count(RNetLanBeacon* beacon)
{
    if (!beacon || beacon->publisher)
        return 0;
    const uint64_t now = rnet_os_monotonic_ms();
    int n = 0;
    for (const SeenRoom& s : beacon->seen)
        n += live(s, now) ? 1 : 0;
    return n;
}

// index counts live rooms in slot order: with slots 0 and 2 live and 1 expired, index 1 is slot 2.
// Rooms can expire between calls, so an index below an earlier rnet_lan_beacon_count may still
// return 0.
int rnet_lan_beacon_get(RNetLanBeacon* beacon, int index, RNetLanBeaconRoom* out)
{
    if (!beacon || beacon->publisher || index < 0 || !out)
        return 0;
    const uint64_t now = rnet_os_monotonic_ms();
    for (const SeenRoom& s : beacon->seen)
        if (live(s, now) && index-- == 0) {
            *out = s.room;
            return 1;
        }
    return 0;
}

}  // extern "C"
