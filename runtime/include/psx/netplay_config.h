// The record that describes a netplay match to the session: seats, input timing, how peers are
// reached and what must match between them. Filled as defaults, then the environment, then the
// command line (or a launcher's launch record); the start clamps and refuses, nothing here does.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PsxNetplayConfig {
    int32_t enabled;            // netplay requested for this run
    int32_t local_slot;         // this peer's seat; 0 is the host
    int32_t spectator;          // watches, contributes no input
    int32_t relay_slot;         // a spectator's wire slot (seats..255)
    int32_t host_spectates;     // the host sits in seat 0 with a muted pad; players in 1 and 2
    int32_t port_map_valid;     // port_of_slot is filled
    int32_t port_of_slot[9];    // controller port of each seat 0..8; -1 for none
    int32_t seats;              // seats of the match
    int32_t diag_players;       // player count the diagnostics show; 0 means seats
    uint32_t occupied_mask;     // bit per occupied seat; 0 means every seat
    int32_t input_player;       // local controller feeding our seat
    int32_t input_delay;        // ticks
    int32_t input_prediction;   // ticks
    int32_t force_input_relay;  // inputs through a server relay at peer
    int32_t host_relay;         // the host carries the match over LAN UDP
    int32_t host_relay_ice;     // the host carries the match over one ICE connection per guest
    int32_t force_turn;         // ICE on TURN relay candidates only
    int32_t transport;          // 0 automatic, 1 ICE, 2 LAN
    int32_t rollback;           // 0 delay mode
    int32_t guest_memcard;      // the guest's card becomes the host's card 2 for the match
    char content_fp[68];        // empty or 64 hexadecimal digits
    char disc_data_fp[68];      // the disc's whole content: empty or 64 hexadecimal digits
    char bios_fp[68];           // the BIOS image: empty or 64 hexadecimal digits
    uint32_t session_id;
    char bind[64];              // local UDP endpoint, address:port
    char peer[64];              // endpoint to dial; empty for a host that waits
    int32_t sealed;             // the lobby handed the match a session key
    uint8_t session_key[32];    // the datagrams' seal key (psx/rnet_seal.h) when sealed
} PsxNetplayConfig;

// Nothing for null; else zeroes the record and sets the defaults.
void psx_netplay_config_defaults(PsxNetplayConfig* cfg);
// Nothing for null; else applies the PSX_NET* variables (read once per process).
void psx_netplay_apply_env(PsxNetplayConfig* cfg);
// Brings both serial pads to the canonical netplay state.
void psx_netplay_release_pads(void);

#ifdef __cplusplus
}

#include <cstddef>

namespace netplay {
// The variable read as an unsigned decimal number when it is set and non-empty (text without
// leading digits reads 0), else def. Each variable is read once per process.
int32_t env_u(const char* name, int32_t def);
// Copies text into one of the record's character arrays, keeping at most 63 characters.
void copy_text(char* dst, std::size_t cap, const char* text);
}  // namespace netplay
#endif
