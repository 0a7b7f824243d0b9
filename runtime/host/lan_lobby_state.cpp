// The LAN lobby's state record, its file beside the executable (shared with a guest process on the
// same machine), seat assignment, unique names, the local player id and the chat ring.
#include "host/lan_lobby.h"

#include "host/host_paths.h"
#include "psx/host_fs.h"
#include "psx/lobby.h"
#include "psx/rnet_chat_filter.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sstream>

// Keeps the LAN lobby's record as text with one field per line, in a file or, while
// g_lnch_remote_lan is set, in g_lnch_remote_lan_state. ae_np_read_lan_state and
// ae_np_write_lan_state choose between the two, and each path runs ae_np_lan_sync_legacy_names so
// the seat tables and the older name fields agree. The seating functions change only the record
// passed to them: they neither lock nor save, so a caller that reads, seats and writes back needs
// AeLanFileLock around the whole sequence. The chat ring and per-seat tables are plain globals
// outside that file.
AeLanSlotBios g_lnch_lan_slot_bios[8];
AeLanSlotMemcard g_lnch_lan_slot_memcard[8];
uint32_t g_lnch_lan_peer_addr[8];
uint16_t g_lnch_lan_peer_port[8];
bool g_lnch_lan_peer_ok[8];
bool g_lnch_hosting_lan = false;
bool g_lnch_joined_lan = false;
bool g_lnch_remote_lan = false;
AeLanLobbyState g_lnch_remote_lan_state;
std::string g_lnch_lan_endpoint;
int g_lnch_lan_my_slot = -1;
AeLanSlotMemcard g_lnch_memcard_offer;
std::string g_lnch_lan_seat_secret[8];
bool g_lnch_lan_seat_proven[8];
std::string g_lnch_lan_my_secret;
uint32_t g_lnch_lan_key_generation = 0;
std::string g_lnch_lan_session_key;
AeLanSwapState g_lnch_lan_swap;
AeLanChatEntry g_lnch_lan_chat[AE_LAN_CHAT_LINES];
// Index of the oldest line. A push raises g_lnch_lan_chat_seq by one and, with it, either the
// count or, once the ring is full, the base, so a push keeps seq - base equal to count.
int g_lnch_lan_chat_head = 0;
int g_lnch_lan_chat_count = 0;
uint32_t g_lnch_lan_chat_seq = 0;
uint32_t g_lnch_lan_chat_seq_base = 0;

namespace {

std::string g_player_id;
constexpr const char* kFileName = "netplay_lan_lobby.txt";

// Caps only the upper end, to stay inside the eight-entry tables; a zero or negative count simply
// makes the callers' loops run no times.
int seats_of(const AeLanLobbyState& s) { return s.slot_count < 8 ? s.slot_count : 8; }

// Cuts to size - 1 bytes and terminates. A null source gives an empty string, and strnlen never
// looks past the bytes that could fit.
void copy_cut(char* dst, size_t size, const char* src)
{
    if (!size)
        return;
    const size_t n = src ? strnlen(src, size - 1) : 0;
    std::memcpy(dst, src ? src : "", n);
    dst[n] = '\0';
}

}  // namespace

std::string ae_np_lan_file()
{
    std::error_code ec;
    std::filesystem::path dir = exe_dir_from_argv(nullptr);
    // If the current directory cannot be read either, dir stays empty and the bare file name is
    // returned, which is relative.
    if (dir.empty())
        dir = std::filesystem::current_path(ec);
    return (dir / kFileName).string();
}

// Brings a record into its normal form. The seat count is clamped first because the host slot is
// checked against it: a count of 0 becomes 2, 12 becomes 8, and host slot 3 in a two-seat lobby
// becomes 0.
void ae_np_lan_sync_legacy_names(AeLanLobbyState& s)
{
    s.slot_count = s.slot_count < 2 ? 2 : s.slot_count > 8 ? 8 : s.slot_count;
    if (s.host_slot < 0 || s.host_slot >= s.slot_count)
        s.host_slot = 0;
    // The seat table wins over host_name; host_name only fills a host seat that has no name.
    if (!s.slot_names[s.host_slot].empty())
        s.host_name = s.slot_names[s.host_slot];
    else if (!s.host_name.empty())
        s.slot_names[s.host_slot] = s.host_name;
    // guest_name is rebuilt as the first named seat other than the host's, so a name set there
    // alone is lost.
    s.guest_name.clear();
    for (int i = 0; i < s.slot_count; ++i)
        if (i != s.host_slot && !s.slot_names[i].empty()) {
            s.guest_name = s.slot_names[i];
            break;
        }
    for (int i = s.slot_count; i < 8; ++i) {
        s.slot_names[i].clear();
        s.slot_ids[i].clear();
    }
}

std::string ae_np_lan_state_text(const AeLanLobbyState& state)
{
    // Works on a copy, so normalising for the file does not change the caller's record.
    AeLanLobbyState s = state;
    ae_np_lan_sync_legacy_names(s);
    std::string out;
    // The reader finds fields by position alone, so this order and the one in
    // ae_np_lan_state_from_text must change together.
    for (const std::string* line : {&s.lobby_name, &s.game_name, &s.host_endpoint, &s.host_name, &s.guest_name})
        out += *line + "\n";
    out += s.started ? "1\n" : "0\n";
    out += std::to_string(s.host_slot) + "\n";
    out += s.password + "\n";
    out += std::to_string(s.plan_session ? s.plan_session : 1) + "\n";
    out += std::to_string(s.slot_count) + "\n";
    for (int i = 0; i < s.slot_count; ++i)
        out += s.slot_names[i] + "\n";
    for (int i = 0; i < s.slot_count; ++i)
        out += s.slot_ids[i] + "\n";
    if (!s.match_caps_text.empty())
        out += s.match_caps_text + "\n";
    return out;
}

bool ae_np_lan_state_from_text(const std::string& text, AeLanLobbyState& s)
{
    std::istringstream in(text);
    std::string line;
    // Returns false at the end of the text.
    auto next = [&](std::string& out) { return static_cast<bool>(std::getline(in, out)); };
    next(s.lobby_name);
    next(s.game_name);
    next(s.host_endpoint);
    next(s.host_name);
    next(s.guest_name);
    // A read past the end can leave the string as it was; without the clear, a missing line would
    // be parsed as the one before it.
    line.clear();
    next(line);
    s.started = line == "1";
    line.clear();
    next(line);
    const long host_slot = std::strtol(line.c_str(), nullptr, 10);
    // Text that is not a number, negatives and values of 1000 or more become 0; the sync below
    // then checks the slot against the real seat count.
    s.host_slot = host_slot > 0 && host_slot < 1000 ? int(host_slot) : 0;
    next(s.password);
    line.clear();
    next(line);
    const unsigned long long plan = std::strtoull(line.c_str(), nullptr, 10);
    // strtoull accepts a minus sign and wraps, hence the test of the first character. The value is
    // cut to 32 bits and zero becomes 1, so "4294967296" gives 1.
    s.plan_session = !line.empty() && uint32_t(plan) != 0 && line[0] != '-' ? uint32_t(plan) : 1;
    // Two seats remain when the count line is absent or outside 2 to 8.
    s.slot_count = 2;
    for (int i = 0; i < 8; ++i) {
        s.slot_names[i].clear();
        s.slot_ids[i].clear();
    }
    if (!next(line)) {
        // The older nine-line form: a two-seat lobby named by its legacy mirrors.
        const bool host_in_1 = s.host_slot == 1;
        // A host slot other than 1 puts the host's name in seat 0, which is also where the sync
        // moves a slot that is out of range for two seats.
        s.slot_names[host_in_1 ? 1 : 0] = s.host_name;
        s.slot_names[host_in_1 ? 0 : 1] = s.guest_name;
    } else {
        const long count = std::strtol(line.c_str(), nullptr, 10);
        if (count >= 2 && count <= 8)
            s.slot_count = int(count);
        for (int i = 0; i < s.slot_count; ++i)
            next(s.slot_names[i]);
        for (int i = 0; i < s.slot_count; ++i)
            if (!next(s.slot_ids[i]))
                s.slot_ids[i].clear();
    }
    ae_np_lan_sync_legacy_names(s);
    if (!next(s.match_caps_text))
        s.match_caps_text.clear();
    // A record without a host endpoint counts as no lobby.
    return !s.host_endpoint.empty();
}

bool ae_np_read_lan_state(AeLanLobbyState& s)
{
    if (g_lnch_remote_lan) {
        s = g_lnch_remote_lan_state;
        ae_np_lan_sync_legacy_names(s);
        return !s.host_endpoint.empty();
    }
    const int fd = host_fs_open_regular(ae_np_lan_file().c_str());
    if (fd < 0)
        return false;
    std::string text;
    char buf[4096];
    // Reading stops once 1 MiB is held, so an oversized file cannot grow the string without limit.
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0 && text.size() < (1u << 20);)
        text.append(buf, size_t(n));
    close(fd);
    return ae_np_lan_state_from_text(text, s);
}

bool ae_np_write_lan_state(const AeLanLobbyState& state)
{
    if (g_lnch_remote_lan) {
        g_lnch_remote_lan_state = state;
        ae_np_lan_sync_legacy_names(g_lnch_remote_lan_state);
        return true;
    }
    // The file holds the lobby's password: its owner's alone.
    const std::string text = ae_np_lan_state_text(state);
    return host_fs_publish_mode(ae_np_lan_file().c_str(), text.data(), text.size(), 0600, nullptr, 0) == 1;
}

namespace {
int g_lock_fd = -1;
// Counts nested locks in this process. flock belongs to the open file, so a nested lock that
// opened the file again would wait for its own outer lock for ever.
int g_lock_depth = 0;
}  // namespace

AeLanFileLock::AeLanFileLock()
{
    if (g_lock_depth++ > 0)
        return;
    const std::string path = ae_np_lan_file() + ".lock";
    g_lock_fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (g_lock_fd >= 0)
        while (flock(g_lock_fd, LOCK_EX) != 0 && errno == EINTR) {
        }
}

AeLanFileLock::~AeLanFileLock()
{
    // Only the outermost lock releases; inner ones just lower the count.
    if (--g_lock_depth > 0)
        return;
    if (g_lock_fd >= 0) {
        flock(g_lock_fd, LOCK_UN);
        close(g_lock_fd);
    }
    g_lock_fd = -1;
}

int ae_np_lan_find_slot_by_id(const AeLanLobbyState& s, const char* id)
{
    // An empty id must match nothing, or it would find the first seat whose id is blank.
    if (!id || !id[0])
        return -1;
    for (int i = 0; i < seats_of(s); ++i)
        if (s.slot_ids[i] == id)
            return i;
    return -1;
}

int ae_np_lan_find_guest_slot_by_name(const AeLanLobbyState& s, const char* name)
{
    if (!name || !name[0])
        return -1;
    // The host's seat is passed over, so a guest who uses the host's name is not taken for the
    // host.
    for (int i = 0; i < seats_of(s); ++i)
        if (i != s.host_slot && s.slot_names[i] == name)
            return i;
    return -1;
}

// skip_seat is the seat being renamed, whose present name must not count as taken; -1 skips none.
// With "Ann" seated, a second Ann becomes "Ann (2)", then "Ann (3)", up to 64 before the id suffix
// is used.
std::string ae_np_lan_unique_display_name(const AeLanLobbyState& s, const char* name, int skip_seat)
{
    const std::string base = name && name[0] ? name : "Player";
    auto taken = [&](const std::string& candidate) {
        for (int i = 0; i < seats_of(s); ++i)
            if (i != skip_seat && s.slot_names[i] == candidate)
                return true;
        return false;
    };
    if (!taken(base))
        return base;
    for (int n = 2; n <= 64; ++n) {
        char candidate[96];
        std::snprintf(candidate, sizeof candidate, "%s (%d)", base.c_str(), n);
        if (!taken(candidate))
            return candidate;
    }
    return base + " (" + std::string(ae_np_lan_local_player_id()).substr(0, 8) + ")";
}

int ae_np_lan_seat_guest(AeLanLobbyState& s, const char* id, const char* name)
{
    if (!id || !id[0] || s.slot_count < 1)
        return -1;
    // A known id keeps its seat and only takes the new name, so joining twice does not use two
    // seats. The host's own id is refused.
    const int seated = ae_np_lan_find_slot_by_id(s, id);
    if (seated == s.host_slot && seated >= 0)
        return -1;
    if (seated >= 0) {
        s.slot_names[seated] = ae_np_lan_unique_display_name(s, name, seated);
        return seated;
    }
    for (int i = 0; i < seats_of(s); ++i) {
        // A seat is free when its name is empty, whatever its id holds. The unique name is never
        // empty, so a seated guest always marks the seat as used.
        if (i == s.host_slot || !s.slot_names[i].empty())
            continue;
        s.slot_ids[i] = id;
        s.slot_names[i] = ae_np_lan_unique_display_name(s, name, -1);
        return i;
    }
    return -1;
}

// The first id found, from the lobby service or generated here, is kept for the life of the
// process; a service id that arrives later does not replace it, and the returned pointer stays
// valid.
const char* ae_np_lan_local_player_id()
{
    if (!g_player_id.empty())
        return g_player_id.c_str();
    const char* online = psx_lobby_player_id();
    if (online && online[0]) {
        g_player_id = online;
        return g_player_id.c_str();
    }
    timespec mono{}, fine{};
    clock_gettime(CLOCK_MONOTONIC, &mono);
    clock_gettime(CLOCK_MONOTONIC_RAW, &fine);
    const uint64_t ticks = uint64_t(mono.tv_sec) * 1000u + uint64_t(mono.tv_nsec) / 1000000u;
    const uint64_t counter = uint64_t(fine.tv_sec) * 1000000000u + uint64_t(fine.tv_nsec);
    uint64_t x = ticks ^ (counter << 17) ^ (uint64_t(uint32_t(getpid())) << 32);
    uint8_t b[16];
    for (int k = 0; k < 16; ++k) {
        // Each step is a linear congruential one modulo 2^64. The top byte is taken because the
        // low bits of such a generator repeat after short periods.
        x = x * 6364136223846793005ull + 1;
        b[k] = uint8_t(x >> 56);
    }
    // 32 hex digits and 4 dashes make 36 characters, which with the terminator fit in 40.
    char id[40];
    std::snprintf(id, sizeof id, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                  b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    g_player_id = id;
    return g_player_id.c_str();
}

void ae_np_lan_chat_push(const char* id, const char* name, const char* text, int system)
{
    if (!text || !text[0])
        return;
    int at;
    if (g_lnch_lan_chat_count == AE_LAN_CHAT_LINES) {
        // A full ring overwrites its oldest line and moves the head on: with head 0, the new line
        // goes to index 0 and index 1 becomes the oldest.
        at = g_lnch_lan_chat_head;
        g_lnch_lan_chat_head = (g_lnch_lan_chat_head + 1) % AE_LAN_CHAT_LINES;
        ++g_lnch_lan_chat_seq_base;
    } else {
        at = (g_lnch_lan_chat_head + g_lnch_lan_chat_count) % AE_LAN_CHAT_LINES;
        ++g_lnch_lan_chat_count;
    }
    AeLanChatEntry& e = g_lnch_lan_chat[at];
    std::memset(&e, 0, sizeof e);
    copy_cut(e.player_id, sizeof e.player_id, id);
    copy_cut(e.name, sizeof e.name, name);
    copy_cut(e.text, sizeof e.text, text);
    // The filter runs in place on the text already cut to size; system lines skip it.
    if (!system)
        rnet_chat_filter_apply(e.text, sizeof e.text);
    e.system = system;
    ++g_lnch_lan_chat_seq;
}

// Resets a seat for its next user. The peer's address and port keep their old values; only the ok
// flag is cleared.
void ae_np_lan_reset_seat_tables(int seat)
{
    if (seat < 0 || seat >= 8)
        return;
    g_lnch_lan_slot_bios[seat] = AeLanSlotBios{};
    g_lnch_lan_slot_memcard[seat] = AeLanSlotMemcard{};
    g_lnch_lan_peer_ok[seat] = false;
    g_lnch_lan_seat_secret[seat].clear();
    g_lnch_lan_seat_proven[seat] = false;
}

void ae_np_lan_atexit_cleanup()
{
    // Only the hosting process removes the file, since a guest process may share it. Clearing the
    // flag makes a second call do nothing.
    if (!g_lnch_hosting_lan)
        return;
    std::remove(ae_np_lan_file().c_str());
    g_lnch_hosting_lan = false;
}
