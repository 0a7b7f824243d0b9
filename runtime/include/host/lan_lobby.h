// The server-less LAN lobby: its state record and file beside the executable, the per-seat tables,
// the chat ring, and the engine that speaks the lobby's text datagrams (host and guest roles,
// browsing). Everything runs on the launcher's thread; sockets are non-blocking.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

struct AeLanLobbyState {
    std::string lobby_name;
    std::string game_name;
    std::string host_endpoint;  // "a.b.c.d:port"
    std::string host_name;      // mirrors the host seat's name (older files and updates)
    std::string guest_name;     // mirrors the first other named seat
    std::string password;
    bool started = false;
    int host_slot = 0;
    int slot_count = 2;
    uint32_t plan_session = 1;  // start generation
    std::string slot_names[8];  // empty: the seat is free
    std::string slot_ids[8];
    std::string match_caps_text;
};

struct AeLanSlotBios {
    int valid = 0;
    int prefer_openbios = 1;
    int can_openbios = 1;
    int can_scph1001 = 0;
    uint32_t retail_crc = 0;
};

struct AeLanSlotMemcard {
    int valid = 0;
    int has_card = 0;
    int share = 0;
};

struct AeLanSwapState {
    uint8_t pending;  // an incoming request waits for this player's answer
    char from_id[48];
    char from_name[64];
    int from_seat;
    int result;  // own request: 0 none, 1 waiting, 2 accepted, -1 refused
};

struct AeLanChatEntry {
    char player_id[48];
    char name[64];
    char text[256];
    int system;
};

struct AeLanDiscoveredLobby {
    char endpoint[64];
    char name[64];
    char game[64];
    int players;
    int max_players;
    int has_password;
    int latency_ms;
    int input_delay;
    int input_prediction;
    int rollback;
    uint32_t plan_session;
    uint32_t last_seen;
};

struct sockaddr_in;

#define AE_LAN_CHAT_LINES 64
#define AE_LAN_MAX_DISCOVERED 16

// Process-wide lobby records.
extern AeLanSlotBios g_lnch_lan_slot_bios[8];
extern AeLanSlotMemcard g_lnch_lan_slot_memcard[8];
extern uint32_t g_lnch_lan_peer_addr[8];  // host side: guest address (host byte order) per seat
extern uint16_t g_lnch_lan_peer_port[8];
extern bool g_lnch_lan_peer_ok[8];
extern bool g_lnch_hosting_lan;
extern bool g_lnch_joined_lan;
extern bool g_lnch_remote_lan;
extern AeLanLobbyState g_lnch_remote_lan_state;
extern std::string g_lnch_lan_endpoint;
extern int g_lnch_lan_my_slot;
extern AeLanSlotMemcard g_lnch_memcard_offer;
// Host: each guest seat's secret (32 hex digits), handed to it on its first JOIN; a JOIN that moves
// the seat to another address must carry it. The seat is proven once its guest showed the secret.
extern std::string g_lnch_lan_seat_secret[8];
extern bool g_lnch_lan_seat_proven[8];
// Guest: this player's seat secret from the host ("VEXA7 SEAT"); empty with a host that gives none.
extern std::string g_lnch_lan_my_secret;
// The match's session key (64 hex digits; empty: unsealed) and the start generation it is for (0:
// none yet): the host's choice at start, a guest's from "VEXA7 KEY".
extern uint32_t g_lnch_lan_key_generation;
extern std::string g_lnch_lan_session_key;
extern AeLanSwapState g_lnch_lan_swap;
extern AeLanChatEntry g_lnch_lan_chat[AE_LAN_CHAT_LINES];
extern int g_lnch_lan_chat_head;
extern int g_lnch_lan_chat_count;
extern uint32_t g_lnch_lan_chat_seq;
extern uint32_t g_lnch_lan_chat_seq_base;
extern AeLanDiscoveredLobby g_lnch_lan_discovered[AE_LAN_MAX_DISCOVERED];
extern int g_lnch_lan_discovered_n;
extern int g_lnch_lan_latency_ms;
// The launcher's lobby settings the beacon and START carry, and what a guest's START settles.
extern int g_lnch_lobby_input_delay;
extern int g_lnch_lobby_input_prediction;
extern int g_lnch_rollback;
extern int g_lnch_guest_memcard;
extern int g_lnch_lan_guest_memcard_allow;
extern int g_lnch_lan_guest_memcard_active;
extern uint32_t g_lnch_lan_start_plan_session;
extern char g_lnch_lan_session_bios[16];
extern uint32_t g_lnch_lan_session_bios_crc;

// --- State and file. ---
std::string ae_np_lan_file();
void ae_np_lan_sync_legacy_names(AeLanLobbyState& s);
bool ae_np_read_lan_state(AeLanLobbyState& s);
bool ae_np_write_lan_state(const AeLanLobbyState& s);
// The file's text for a state, and a state from a text (the file's reading rules); the latter is
// true when the endpoint is not empty.
std::string ae_np_lan_state_text(const AeLanLobbyState& s);
bool ae_np_lan_state_from_text(const std::string& text, AeLanLobbyState& s);
int ae_np_lan_find_slot_by_id(const AeLanLobbyState& s, const char* id);
int ae_np_lan_find_guest_slot_by_name(const AeLanLobbyState& s, const char* name);
int ae_np_lan_seat_guest(AeLanLobbyState& s, const char* id, const char* name);
std::string ae_np_lan_unique_display_name(const AeLanLobbyState& s, const char* name, int skip_seat);
const char* ae_np_lan_local_player_id();
void ae_np_lan_chat_push(const char* id, const char* name, const char* text, int system);
void ae_np_lan_atexit_cleanup();
void ae_np_lan_reset_seat_tables(int seat);

// Holds the advisory lock of the lobby file (a sidecar "netplay_lan_lobby.txt.lock") for a
// read-modify-write sequence shared with another process; nested holders share one lock.
class AeLanFileLock {
public:
    AeLanFileLock();
    ~AeLanFileLock();
    AeLanFileLock(const AeLanFileLock&) = delete;
    AeLanFileLock& operator=(const AeLanFileLock&) = delete;
};

// --- Text protocol. ---
int ae_np_lan_format_beacon(char* buf, size_t size, const AeLanLobbyState& s);
// A beacon's fields after its first line; false without the seven required ones.
bool ae_np_lan_parse_beacon(const char* body, AeLanDiscoveredLobby& out, char* endpoint_field, size_t field_size);
size_t ae_np_lan_format_update(int revision, char* buf, size_t size, const AeLanLobbyState& s);
int ae_np_lan_parse_vexa5_update(char* body, AeLanLobbyState& s);
int ae_np_lan_parse_vexa4_update(char* body, AeLanLobbyState& s);
int ae_np_lan_parse_vexa3_update(char* body, AeLanLobbyState& s);
int ae_np_lan_parse_vexa2_update(char* body, AeLanLobbyState& s);
void ae_np_append_lan_bios_join(char* buf, int* len);
bool ae_np_parse_lan_bios_tail(const char* tail, int* prefer_open, int* can_open, int* has_retail);
bool ae_np_parse_lan_memcard_tail(const char* tail, AeLanSlotMemcard* out);
uint32_t ae_np_parse_lan_bios_crc_tail(const char* tail);
// A chat text as it travels: 255 bytes at most, line breaks as blanks, other controls dropped.
void ae_np_lan_clean_chat(const char* text, size_t length, char* out, size_t size);
// Drops every byte below 32 but the line feed from a received datagram's text, in place, so that
// no id, name or other field carries a control byte; the new length.
size_t ae_np_lan_drop_controls(char* text, size_t length);
// A fresh random secret of bytes bytes as lower-case hex.
std::string ae_np_lan_random_hex(size_t bytes);

// --- Engine. ---
bool ae_np_lan_udp_ensure(bool bind_it, int port);
void ae_np_lan_udp_close();
void ae_np_lan_udp_sendto(uint32_t addr, uint16_t port, const char* text, size_t length);
bool ae_np_lan_send_to_host(const char* text, size_t length);
void ae_np_lan_send_update_to_peers(const AeLanLobbyState& s);
void ae_np_lan_send_chat_to_peers(const char* id, const char* name, const char* text);
void ae_np_lan_chat_announce(const char* name, const char* text);
bool ae_np_lan_swap_seats(int a, int b);
void ae_np_lan_host_seat_answer(const char* answerer_id, const char* requester_id, int accept);
void ae_np_lan_send_memcard_offer_to_host();
void ae_np_lan_sync_local_slot_bios();
void ae_np_lan_sync_local_slot_memcard();
void ae_np_lan_udp_pump();
void ae_np_lan_browse_start(int window_ms);
void ae_np_lan_browse_pump();
void ae_np_lan_file_promote_without_rtt();
bool ae_np_lan_list_visible();
int ae_np_udp_port_available(int port);
// This machine's IPv4 addresses with their interface names, loopback left out; the count.
int ae_np_collect_local_addresses(char (*addresses)[64], char (*names)[64], int capacity);

// --- Player actions (the launcher's slots call these). ---
// Hosts a new lobby at endpoint ("a.b.c.d:port"); false when the file cannot be written.
bool ae_np_lan_host_create(const char* lobby_name, const char* game_name, const char* endpoint,
                           const char* password, const char* display_name, int slot_count);
void ae_np_lan_host_close();
// Joins the lobby at endpoint: the same machine's lobby file when it names that endpoint, else the
// remote host. 0 joined, -1 unreachable or failed, -2 wrong password, -3 full.
int ae_np_lan_join(const char* endpoint, const char* password);
void ae_np_lan_leave();
bool ae_np_lan_kick(int seat);
// A chat line of this player (host: published at once; guest: sent to the host).
void ae_np_lan_send_chat(const char* text);
// Moves to an empty seat or asks its occupant for a swap.
void ae_np_lan_request_seat(int seat);
void ae_np_lan_answer_swap(int accept);
// Host: sets started, raises the generation, stores the caps text (with content negotiation),
// publishes and sends START with the settled BIOS token and CRC.
bool ae_np_lan_host_start(const char* caps_text, const char* bios_token, uint32_t bios_crc);
void ae_np_lan_set_memcard_offer(int has_card, int share);
