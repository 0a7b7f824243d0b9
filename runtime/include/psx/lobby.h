// The online lobby client: connection, protocol, rooms, match caps and offers. Everything runs on
// the thread that pumps the lobby; records are fixed-size and copied into caller buffers.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "config/launcher_settings.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PSX_LOBBY_MAX_MODS 12
#define PSX_LOBBY_MAX_LIST 32
#define PSX_LOBBY_MAX_ONLINE 64
#define PSX_LOBBY_MAX_MEMBERS 12

// One mod package of a match plan, a mod offer or a need-mods list.
typedef struct PsxLobbyModPkg {
    char id[96];
    char ver[32];
    char name[64];
    char feats[384];
    int32_t builtin;
    uint32_t size;
} PsxLobbyModPkg;

// What the players of one match agree on.
typedef struct PsxLobbyMatchCaps {
    int32_t valid;
    int32_t aspect_num;
    int32_t aspect_den;
    int32_t turbo_loads;
    int32_t bios_hle;
    int32_t fast_boot;
    int32_t auto_skip_fmv;
    int32_t input_delay;
    int32_t input_prediction;
    int32_t force_input_relay;
    int32_t relay_host;
    int32_t relay_via_ice;
    int32_t force_turn;
    int32_t rollback;
    int32_t multitap_analog;
    int32_t guest_memcard;
    int32_t guest_memcard_active;
    char language[16];
    char session_bios[16];
    uint32_t session_bios_crc;
    char mod_plan_fp[72];
    int32_t mod_count;
    PsxLobbyModPkg mods[PSX_LOBBY_MAX_MODS];
} PsxLobbyMatchCaps;

typedef struct PsxLobbyListEntry {
    char lobby_id[40];
    char name[64];
    char game_name[64];
    char game_version[64];
    int32_t player_count;
    int32_t max_slots;
    int32_t has_password;
    char host_endpoint[64];
    char lan_endpoints[4][64];
    int32_t lan_endpoint_count;
    int32_t latency_ms;  // -1 until measured
    char host_country[4];
    int32_t allow_spectators;
    int32_t max_spectators;
    int32_t spectator_count;
} PsxLobbyListEntry;

typedef struct PsxLobbyOnlinePlayer {
    char display_name[64];
    char country[4];
    char lobby_id[40];
    char lobby_name[64];
    int32_t hosting;
    char tag[12];
    char game_name[64];
    char account[40];
} PsxLobbyOnlinePlayer;

// The room's join and launch information; the netplay session binds to bind and dials peer.
typedef struct PsxLobbyJoinInfo {
    int32_t valid;
    char lobby_id[40];
    int32_t session_id;
    int32_t local_slot;
    char host_endpoint[64];
    char guest_endpoint[64];
    char bind[64];
    char peer[64];
    int32_t player_count;
    int32_t max_slots;
    int32_t local_is_spectator;
    int32_t allow_spectators;
    int32_t max_spectators;
    int32_t spectator_count;
    int32_t spectator_slot_base;
    int32_t spectator_relay_base;
    int32_t host_spectates;
    int32_t relay_active;
    int32_t relay_host_slot;
    int32_t transport_host;
    int32_t transport_ice;
    int32_t ice_launch;
    char last_error[192];
} PsxLobbyJoinInfo;

// One seat or spectator place of the room.
typedef struct PsxLobbyMember {
    int32_t slot;
    char player_id[40];
    char display_name[64];
    int32_t ready;
    int32_t spectator;
    int32_t bios_offer_valid;
    int32_t can_openbios;
    int32_t can_scph1001;
    int32_t prefer_openbios;
    uint32_t retail_crc;
    int32_t memcard_offer_valid;
    int32_t has_card;
    int32_t share;
    char country[4];
    char account[40];
    char path[8];
    int32_t path_fresh;
    unsigned char reserved[7016];
} PsxLobbyMember;

typedef struct PsxLobbyModOffer {
    int32_t valid;
    int32_t count;
    PsxLobbyModPkg pkgs[PSX_LOBBY_MAX_MODS];
} PsxLobbyModOffer;

typedef struct PsxLobbyBiosOffer {
    int32_t valid;
    int32_t can_openbios;
    int32_t can_scph1001;
    int32_t prefer_openbios;
    uint32_t retail_crc;
} PsxLobbyBiosOffer;

typedef struct PsxLobbyMemcardOffer {
    int32_t valid;
    int32_t has_card;
    int32_t share;
} PsxLobbyMemcardOffer;

// Copies the string value of the first occurrence of key anywhere in json (escapes other than \u
// decoded); 1 when found, 0 when an argument is missing, the key is absent or not a string.
int psx_lobby_json_str(const char* json, const char* key, char* buf, size_t size);

// The lobby WebSocket. connect starts a worker for url (null: PSX_NET_LOBBY_URL, else the built-in
// default); 0 when started or already connected or connecting, -1 for an unusable URL, -3 when the
// thread cannot start. Failures show as connected and connecting both becoming 0.
int psx_lobby_connect(const char* url);
int psx_lobby_connected(void);
int psx_lobby_connecting(void);
// Periodic work: takes the worker's result, reads the upgrade reply, moves frames. Never blocks.
void psx_lobby_pump(void);
// Ends the connection at once; a running worker is not waited for and its result is dropped.
void psx_lobby_disconnect(void);

// Identity, kept across connections.
void psx_lobby_set_display_name(const char* name);
const char* psx_lobby_display_name(void);
const char* psx_lobby_player_id(void);
void psx_lobby_set_game_identity(const char* game_name, const char* game_version);
void psx_lobby_set_disc_fp(const char* hex);
const char* psx_lobby_disc_fp(void);
const char* psx_lobby_game_version(void);

// The lobby list and the online players.
int psx_lobby_request_list(void);
int psx_lobby_list_count(void);
int psx_lobby_list_get(int index, PsxLobbyListEntry* out);
int psx_lobby_online_count(void);
int psx_lobby_online_get(int index, PsxLobbyOnlinePlayer* out);
int psx_lobby_set_blocks(const char* accounts);

// Match caps: the writer as a standalone text, the reader from any text, and the client's copy.
int psx_lobby_encode_match_caps(char* out, size_t size, const PsxLobbyMatchCaps* caps);
int psx_lobby_decode_match_caps(const char* text, PsxLobbyMatchCaps* out);
void psx_lobby_set_local_match_caps(const PsxLobbyMatchCaps* caps);
const PsxLobbyMatchCaps* psx_lobby_match_caps(void);

// Room operations: 0 when sent or queued, -1 when a precondition failed or the text did not fit.
int psx_lobby_create(const char* name, const char* game_name, const char* game_version, const char* password,
                     const char* host_bind, const PsxLobbyMatchCaps* caps);
int psx_lobby_join(const char* lobby_id, const char* password, const char* guest_bind);
int psx_lobby_leave(void);
int psx_lobby_kick(int slot);
int psx_lobby_move_member(int from_slot, int to_slot);
int psx_lobby_seat_move_self(int to_slot);
int psx_lobby_seat_swap_request(int target_slot);
int psx_lobby_seat_swap_incoming(char* name, size_t size, int* from_slot);
int psx_lobby_seat_swap_respond(int accept);
int psx_lobby_seat_swap_outgoing(void);
void psx_lobby_seat_swap_clear(void);
int psx_lobby_set_ready(int ready);
// The "set_ready" and "start" messages; 0 when written, -1 without a buffer or when cut.
int psx_lobby_ready_message(int ready, char* buf, size_t size);
int psx_lobby_start_message(const PsxLobbyMatchCaps* caps, char* buf, size_t size);
int psx_lobby_request_start(const PsxLobbyMatchCaps* caps);
int psx_lobby_set_match_caps(const PsxLobbyMatchCaps* caps);
void psx_lobby_set_last_error(const char* text);
void psx_lobby_set_max_slots(int count);
int psx_lobby_set_allow_spectators(int on);
int psx_lobby_allow_spectators_pref(void);
int psx_lobby_set_relay_host_pref(int on);
int psx_lobby_relay_host_pref(void);
int psx_lobby_set_relay_via_ice_pref(int on);
int psx_lobby_relay_via_ice_pref(void);
int psx_lobby_ice_available(void);
void psx_lobby_clear_launch_pending(void);

// Room readers.
int psx_lobby_in_lobby(void);
int psx_lobby_is_host(void);
const char* psx_lobby_host_player_id(void);
const PsxLobbyJoinInfo* psx_lobby_join_info(void);
int psx_lobby_member_count(void);
int psx_lobby_member_get(int index, PsxLobbyMember* out);
int psx_lobby_member_is_host(const PsxLobbyMember* member);
int psx_lobby_local_ready(void);
int psx_lobby_all_ready(void);
int psx_lobby_launch_pending(void);
// 1 and the 32-byte key the match's datagrams are sealed under when the latest "launch" carried
// one ("session_key", 64 hex digits); else 0 (the match goes unsealed).
int psx_lobby_session_key(uint8_t out[32]);
int psx_lobby_handoff_active(void);
int psx_lobby_allow_spectators(void);
int psx_lobby_local_is_spectator(void);
int psx_lobby_max_spectators(void);
int psx_lobby_spectator_count(void);
int psx_lobby_spectator_slot_base(void);
int psx_lobby_spectator_slot(int k);
int psx_lobby_local_wire_slot(void);
int psx_lobby_seat_valid(int slot);
int psx_lobby_member_latency_ms(int slot);
int psx_lobby_relay_is_local(void);
const char* psx_lobby_relay_player_id(void);

// A room and its launch handed over from another process.
int psx_lobby_replay_room(const char* record, char* err, size_t err_size);
int psx_lobby_ingest_record(const char* record, char* err, size_t err_size);

// Offers and the session BIOS.
void psx_lobby_set_mod_offer(const PsxLobbyModOffer* offer);
void psx_lobby_mod_offer(PsxLobbyModOffer* out);
int psx_lobby_need_mods_count(void);
int psx_lobby_need_mods_get(int index, PsxLobbyModPkg* out);
int psx_lobby_need_mods_can_transfer(void);
int psx_lobby_mod_xfer_start(void);
void psx_lobby_mod_xfer_cancel(void);
int psx_lobby_mod_xfer_progress(void);
int psx_lobby_mod_xfer_failed(char* buf, size_t size);
void psx_lobby_set_bios_offer(const PsxLobbyBiosOffer* offer);
void psx_lobby_bios_offer(PsxLobbyBiosOffer* out);
void psx_lobby_set_memcard_offer(const PsxLobbyMemcardOffer* offer);
void psx_lobby_memcard_offer(PsxLobbyMemcardOffer* out);
// 0 with the token ("openbios", "scph1001" or "") and its CRC; 1 when refused (the reason in
// refusal); -1 without a token buffer of at least 9 bytes.
int psx_lobby_settle_session_bios(char* token, size_t token_size, uint32_t* crc, char* refusal, size_t refusal_size);

// Start-up's launcher services, owned by the launcher adapter.
void ae_np_refresh_bios_offer(const char* bios_path);
PsxLobbyMatchCaps ae_netplay_caps_from_settings(const RecompLauncherCSettings* settings);
int ae_np_settle_start_caps(const RecompLauncherCSettings* settings, PsxLobbyMatchCaps* caps, char* err,
                            size_t err_size);

// The lobby address connect uses without a URL: PSX_NET_LOBBY_URL when set, else the built-in one.
const char* psx_lobby_default_url(void);

#define PSX_LOBBY_SIGNAL_RING 32
#define PSX_LOBBY_SIGNAL_TEXT 2048
#define PSX_LOBBY_ICE_SEATS 8

// One relayed signalling message as the netplay session polls it.
typedef struct PsxLobbySignal {
    int32_t type;
    int32_t flag;
    char text[PSX_LOBBY_SIGNAL_TEXT];
} PsxLobbySignal;

// Time-limited TURN credentials issued by the lobby server. The password is never logged.
#pragma pack(push, 4)
typedef struct PsxLobbyTurnCredentials {
    int32_t ok;
    char stun_host[128];
    int32_t stun_port;
    char turn_host[128];
    int32_t turn_port;
    char username[192];
    char password[128];
    uint32_t ttl_secs;
    int64_t fetched_at;  // wall-clock seconds
    int32_t requested;
} PsxLobbyTurnCredentials;
#pragma pack(pop)

struct RNetIceAgent;

// One captured ICE seat of a hub launch.
typedef struct PsxLobbyIceSeat {
    int32_t slot;
    char player_id[40];
    struct RNetIceAgent* agent;
} PsxLobbyIceSeat;

// Signals through the room: 0 sent or queued, -1 without a room or when the direct write failed.
int psx_lobby_send_signal(int type, int flag, const char* text);
// The oldest queued signal: 1 when one was taken, else 0.
int psx_lobby_poll_signal(int* type, int* flag, char* text, size_t size);
void psx_lobby_set_ice_signal_accept(int on);
void psx_lobby_clear_signals(void);

// The host relay and the host ICE hub the lobby drives: 1 when the status's first field is set.
struct RNetHostRelayStatus;
struct RNetHostIceStatus;
int psx_lobby_host_relay_status(struct RNetHostRelayStatus* out);
void psx_lobby_host_relay_release_port(void);
int psx_lobby_host_ice_status(struct RNetHostIceStatus* out);

// The ICE agents captured at launch, handed to the netplay session once. take_hub returns the seat
// count (the caller then owns the agents) or -1; take_guest_agent the agent or null; the reason of
// a failure reads through ice_launch_error.
int psx_lobby_ice_take_hub(PsxLobbyIceSeat* out, int capacity);
struct RNetIceAgent* psx_lobby_ice_take_guest_agent(void);
const char* psx_lobby_ice_launch_error(void);
// Who refused the latest launch over ICE and why, as a member told the room; null when none did.
const char* psx_lobby_launch_refused(void);
void psx_lobby_ice_discard(void);
void psx_lobby_ice_destroy_agent(struct RNetIceAgent* agent);

// TURN credentials: asks the server unless the cached ones are fresh (0, or -1 when not connected);
// the record (cleared first when expired).
int psx_lobby_request_turn_credentials(void);
PsxLobbyTurnCredentials* psx_lobby_turn_credentials(void);

// Lifts the waiting-room measurement suspension after an abandoned launch.
void psx_lobby_resume_waiting_room_rtt(void);

// One line of the room chat or the server chat, filtered on receipt (room notices excepted).
typedef struct PsxLobbyChatLine {
    char from_player_id[40];
    char from[64];
    char text[256];
    char mid[40];  // the server's message id, which reports name
    char from_account[40];
    int32_t mine;
    int32_t system;  // a room notice of the server
    int32_t seq;     // receive number within its ring, from 1
} PsxLobbyChatLine;

#define PSX_LOBBY_CHAT_LINES 64

// Sending: 0 when queued, -1 without a connection (the room chat also without a room), for an
// empty text, or when the message would be too long. Own lines come back from the server.
int psx_lobby_send_chat(const char* text);
int psx_lobby_send_server_chat(const char* text);
// The rings: index 0 is the oldest line; get answers 1 after the copy, 0 for a bad index or out.
int psx_lobby_chat_count(void);
int psx_lobby_chat_get(int index, PsxLobbyChatLine* out);
int psx_lobby_server_chat_count(void);
int psx_lobby_server_chat_get(int index, PsxLobbyChatLine* out);
// Empties the room ring; its sequence numbers continue.
void psx_lobby_chat_clear(void);
// Reports chat lines by message id (16 at most) with a reason (null: "other") and a note; 0 when
// sent, -1 without a connection or when no id is usable.
int psx_lobby_report_chat(const char* const* mids, int count, const char* reason, const char* note);

#ifdef __cplusplus
}
#endif
