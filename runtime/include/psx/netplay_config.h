// The netplay configuration of a session: defaults, the environment's overrides, then the command
// line's.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PsxNetplayConfig {
    int enabled;
    int slot;          // local slot
    int slots;         // players in the match
    int input_player;  // local controller feeding this peer; -1 the default one
    int delay;         // input delay in frames
    int prediction;    // frames the peer's input may be predicted
    int force_turn;
    int transport;     // 0 default, 1 ICE, 2 LAN
    int mode;          // 0 rollback, 1 delay-sync
    int guest_memcard;
    int host_spectates;
    char content_fp[65];
    uint32_t session_id;
    char bind[64];
    char peer[64];
} PsxNetplayConfig;

void psx_netplay_config_defaults(PsxNetplayConfig* cfg);
void psx_netplay_apply_env(PsxNetplayConfig* cfg);

#ifdef __cplusplus
}
#endif
