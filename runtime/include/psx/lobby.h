// The lobby's services that start-up uses to answer a lobby query.
#pragma once

#include <stddef.h>

#include "psx/launcher.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PsxMatchCaps {
    int settled;
} PsxMatchCaps;

// Copies the top-level string member name of a JSON object into buf (empty when missing);
// non-zero when found.
int psx_lobby_json_str(const char* json, const char* name, char* buf, size_t size);
void ae_np_refresh_bios_offer(const char* bios_path);
void psx_lobby_set_max_slots(int count);
// The "set_ready" and "start" messages; 0 when written.
int psx_lobby_ready_message(int ready, char* buf, size_t size);
int psx_lobby_start_message(const PsxMatchCaps* caps, char* buf, size_t size);
PsxMatchCaps ae_netplay_caps_from_settings(const RecompLauncherCSettings* settings);
// Replays the seat and room of a hand-off; 0, or -1 with the reason in err.
int psx_lobby_replay_room(const char* launch_json, char* err, size_t err_size);
int ae_np_settle_start_caps(const RecompLauncherCSettings* settings, PsxMatchCaps* caps, char* err, size_t err_size);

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

// The room's join and launch information (556 bytes).
typedef struct PsxLobbyJoinInfo {
    int valid;
    char lobby_id[40];
    int session_id;
    int local_slot;
    char host_endpoint[64];
    char guest_endpoint[64];
    char bind[64];
    char peer[64];
    int player_count;
    int max_slots;
    int local_is_spectator;
    int allow_spectators;
    int max_spectators;
    int spectator_count;
    int spectator_slot_base;
    int spectator_relay_base;
    int host_spectates;
    int relay_active;
    int relay_host_slot;
    int transport_host;
    int transport_ice;
    int ice_launch;
    char last_error[192];
} PsxLobbyJoinInfo;

// Room readers: in a room, hosting it, its join information; the lobby address; an ICE signal to
// the room (0 sent or queued, -1 without a room).
int psx_lobby_in_lobby(void);
int psx_lobby_is_host(void);
const PsxLobbyJoinInfo* psx_lobby_join_info(void);
const char* psx_lobby_default_url(void);
int psx_lobby_send_signal(int type, int flag, const char* text);

#ifdef __cplusplus
}
#endif
