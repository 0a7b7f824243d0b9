// The launcher's netplay adapter: the host side of the launcher's netplay table. It keeps the
// player's netplay preferences, publishes them as match caps, branches every lobby action between
// the LAN lobby and the online lobby client, and turns a started room into a launch record.
// Everything runs on the launcher's thread (and the host shell's between launcher sessions).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <filesystem>
#include <string>

#include "host/launcher_types.h"
#include "psx/lobby.h"
#include "psx/netplay_config.h"

// Lobby seats mapped to the session's wire slots; the relay (host) seat is always wire slot 0.
struct AeSlotPlan {
    int local_index;
    int count;
    uint32_t active_mask;
    int seats[9];
};

// Preferences (the LAN lobby owns delay, prediction, rollback and the guest card; the host state
// the multitap-analog choice).
extern int g_lnch_relay_host;
extern int g_lnch_relay_via_ice;
extern int g_lnch_force_input_relay;
extern int g_lnch_force_turn;
extern int g_lnch_list_scope;
extern std::string g_lnch_lobby_url;
extern std::string g_lnch_netplay_game_name;
extern std::string g_session_disc_fp;
extern int g_lnch_game_players;
extern char g_lnch_session_bios[16];
extern uint32_t g_lnch_session_bios_crc;
extern std::string g_lnch_mod_plan_error;
extern RecompLauncherCNetplayLaunch g_lnch_pending_direct_launch;

// Stores slots 46 to 125 (46-52 and 56-61 only with content negotiation on; the slots this host
// offers no feature for stay null). Slots 1 to 45 are fixed in the table's definition.
void ae_np_fill_netplay_callbacks(RecompLauncherCNetplayCallbacks* table);
// Whether a LAN lobby is hosted or joined here.
bool ae_np_lan_active();

// Match caps and start settlement.
void ae_np_push_match_caps(const RecompLauncherCSettings* settings);
bool ae_np_fill_caps_mod_plan(PsxLobbyMatchCaps* caps);
void ae_np_refresh_mod_offer();
bool ae_mod_pkg_installed(const PsxLobbyModPkg* mod, char* why, size_t size);
void ae_np_plan_session_slots(const int* seats, int seat_count, int relay_seat, int local_seat, bool local_is_relay,
                              AeSlotPlan* out);
void ae_np_set_session_bios_token(const char* token, uint32_t crc);
void ae_np_log_settled_bios(const char* label);
// The open BIOS's place beside the program, and the report of a match that cannot find it there.
std::filesystem::path open_bios_beside(const std::filesystem::path& exe_dir);
void report_missing_open_bios(const std::filesystem::path& exe_dir);
// The file of the settled session BIOS; false when none is settled. For the open BIOS: the given or
// configured BIOS when it is the open BIOS, else the one beside the program; for a retail BIOS the
// first dump of the settled CRC. An empty path_out means none was found.
bool resolve_match_session_bios_path(uint32_t crc, const char* explicit_path, const char* configured_bios,
                                     const char* exe_dir, std::string& path_out, std::string& label_out);
bool ae_np_launch_is_ice_hub(const RecompLauncherCNetplayLaunch* launch);
void ae_np_prepare_lobby_rematch();
// Takes a room's caps as the player's preferences (delay, prediction, rollback, relays, TURN, the
// guest card), for a process that settles a room it did not run the lobby screens for.
void ae_np_adopt_room_preferences(const PsxLobbyMatchCaps& room);
// A launch record's fields over the session's configuration; the fields it does not carry keep what
// the defaults, the environment and the command line gave.
void ae_np_launch_to_config(const RecompLauncherCNetplayLaunch& launch, PsxNetplayConfig* cfg);
// The session's slot count for a match description: its seat count, else its player count, else
// the configured players when 3 or more, else 2; raised to hold the local slot, then capped at 2
// (3 when the host spectates).
int launcher_match_slot_count(const RecompLauncherCNetplayLaunch& launch, int configured_players);

// Endpoint texts: the port after the last ':' (7777 without one or outside 1..65535).
int ae_np_endpoint_port(const char* endpoint);
// The public-address service as "host:port" (PSX_NET_PUBLIC_IP_URL, else the built-in address).
std::string ae_np_public_ip_service();
// Reads the dotted IPv4 address out of an HTTP reply (the body when a blank line exists).
bool ae_np_parse_public_ip_reply(const char* reply, char* out, size_t size);

// The slots (ctx first, as the launcher calls them).
const char* ae_np_default_url(void*);
void ae_np_set_lobby_url(void*, const char* url);
int ae_np_connect(void*);
void ae_np_pump(void*);
void ae_np_set_player_name(void*, const char* name);
void ae_np_request_list(void*);
int ae_np_list_count(void*);
int ae_np_list_get(void*, int index, RecompLauncherCNetplayLobby* out);
int ae_np_local_ip(void*, char* out, size_t size);
int ae_np_external_ip(void*, char* out, size_t size);
int ae_np_create(void*, const char* name, char* endpoint, const char* password, const RecompLauncherCSettings* settings,
                 int lan, int players);
int ae_np_join(void*, const char* lobby_id, const char* password, char* endpoint);
int ae_np_leave(void*);
int ae_np_in_lobby(void*);
int ae_np_is_host(void*);
int ae_np_member_count(void*);
int ae_np_member_get(void*, int index, RecompLauncherCNetplayMember* out);
int ae_np_move_member(void*, int from_seat, int to_seat);
int ae_np_set_ready(void*, int ready);
int ae_np_request_start(void*, const RecompLauncherCSettings* settings);
int ae_np_launch_pending(void*);
void ae_np_clear_launch_pending(void*);
int ae_np_fill_launch(void*, RecompLauncherCNetplayLaunch* out);
int ae_np_local_address_get(void*, int index, RecompLauncherCNetplayLocalAddress* out);
int ae_np_kick_member(void*, int seat);
const char* ae_np_last_error(void*);
void ae_np_clear_last_error(void*);
int ae_np_input_delay_get(void*);
int ae_np_input_delay_set(void*, int frames);
int ae_np_force_input_relay_get(void*);
int ae_np_force_input_relay_set(void*, int on);
int ae_np_lobby_max_slots(void*);
int ae_np_force_turn_get(void*);
int ae_np_force_turn_set(void*, int on);
int ae_np_rollback_get(void*);
int ae_np_rollback_set(void*, int on);
int ae_np_input_prediction_get(void*);
int ae_np_input_prediction_set(void*, int frames);
int ae_np_multitap_analog_get(void*);
int ae_np_multitap_analog_set(void*, int on);
int ae_np_push_match_caps_cb(void*);
int ae_np_memcard_offer_set(void*, int has_card, int share);
int ae_np_guest_memcard_get(void*);
int ae_np_guest_memcard_set(void*, int on);
int ae_np_chat_send(void*, const char* text);
int ae_np_chat_count(void*);
int ae_np_chat_get(void*, int index, RecompLauncherCNetplayChatMessage* out);
int ae_np_list_scope_set(void*, int scope);
int ae_np_relay_host_get(void*);
int ae_np_relay_host_set(void*, int on);
int ae_np_relay_status(void*, char* out, size_t size);
int ae_np_relay_via_ice_get(void*);
int ae_np_relay_via_ice_set(void*, int on);
