// The ICE side of a netplay start: the stash that keeps the lobby's connected agents between its
// launch and the start, and the mapping of a hub's agents from lobby seats to session slots.
// Main thread only.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Session slots of hub agents. slot_map (session slot -> lobby seat, at least seats entries) is
// read only when slot_map_valid is set. Answers 0 with out_slots[0..count-1] filled, or -1 with
// *out_error set: 1 bad arguments, 2 a lobby seat without a session slot, 3 two agents for one
// seat or slot, 4 a session slot 1..seats-1 without an agent.
int32_t psx_ice_hub_map_seats(const int32_t* slot_map, int32_t slot_map_valid, int32_t seats, int32_t host_spectates,
                              const int32_t* lobby_seats, int32_t count, int32_t* out_slots, int32_t* out_error);

// Takes the lobby's negotiated agents (the host's hub seats or a guest's agent) into the stash
// when an ICE hub launch is pending: 1 taken, 0 not (the previous stash is discarded either way).
int32_t psx_netplay_ice_stash_from_lobby(void);
// Destroys every stashed agent and empties the stash.
void psx_netplay_ice_stash_discard(void);
// 1 while the stash holds a guest agent or at least one hub seat.
int32_t psx_netplay_ice_stash_held(void);

#ifdef __cplusplus
}
#endif
