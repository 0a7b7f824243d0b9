// Automatch of the lobby client: the server's rulesets, a queue request, the latency probe the
// server names, the offer with its answer deadline, and the room it leads to. Runs on the thread
// that pumps the lobby; records are copied into caller buffers.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PSX_LOBBY_MAX_RULESETS 8

typedef enum PsxLobbyAutomatchState {
    PSX_AUTOMATCH_IDLE = 0,
    PSX_AUTOMATCH_QUEUED = 1,
    PSX_AUTOMATCH_FOUND = 2,
    PSX_AUTOMATCH_ACCEPTED = 3,
    PSX_AUTOMATCH_FAILED = 4,
} PsxLobbyAutomatchState;

typedef struct PsxLobbyRuleset {
    char id[48];
    char label[64];
    char caps_summary[128];
    char game_version[64];
    int32_t max_slots;
} PsxLobbyRuleset;

typedef struct PsxLobbyFoundMatch {
    char handle[64];
    char discord_username[64];
    char country[4];
    char ruleset_id[48];
    char ruleset_label[64];
    int32_t est_rtt_ms;   // -1 when the server gave none
    int32_t accept_secs;  // in a copy handed out: whole seconds left, rounded up
} PsxLobbyFoundMatch;

// Asks once per connection for the game's rulesets; -1 without a connection or a game name.
int psx_lobby_automatch_request_rulesets(void);
int psx_lobby_automatch_available(void);
int psx_lobby_automatch_ruleset_count(void);
int psx_lobby_automatch_ruleset_get(int index, PsxLobbyRuleset* out);
// Joins a queue (an empty id: the first ruleset); mod exemptions are ids separated by ';' or line
// feeds. 0 sent; -1 refused (nothing changes) or failed (the error text says why).
int psx_lobby_automatch_queue(const char* ruleset_id, int mods_enabled, const char* mod_exemptions);
int psx_lobby_automatch_cancel(void);
// Answers the offer while one is found.
int psx_lobby_automatch_accept(int accept);
int psx_lobby_automatch_state(void);
int psx_lobby_automatch_queued_secs(void);
int psx_lobby_automatch_pool(void);
const char* psx_lobby_automatch_error(void);
// 1 while the room joined came from an automatch offer.
int psx_lobby_automatch_room(void);
// The offered match while one is found: 1 and the copy, else 0.
int psx_lobby_automatch_found_get(PsxLobbyFoundMatch* out);
// Fails the automatch locally with the reason (null or empty: "automatch failed").
void psx_lobby_automatch_refuse_local(const char* reason);

#ifdef __cplusplus
}
#endif
