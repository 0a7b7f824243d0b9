// The runtime netplay module's state, shared by its files: one match per process, main thread only.
#pragma once

#include <stdint.h>

#include "psx/netplay_config.h"
#include "psx/pad_ext.h"
#include "psx/rnet_hash_confirm.h"
#include "psx/rnet_input_history.h"
#include "psx/rnet_session.h"

struct CPUState;

// What a guest applied from its own slot after a hash match, so the host's bytes for the same
// state are not restored a second time.
struct NpHashMatchedApply {
    int32_t valid, verified, slot;
    uint32_t size, crc;
};

struct NpState {
    RNetSession* session;  // its address is the callbacks' user pointer and what the engines bind
    int32_t started;

    PsxNetPad staged;
    int32_t staged_valid;
    PsxNetPad live;
    int32_t live_valid;

    int32_t seat_count;
    int32_t local_seat;  // a spectator's is the seat count
    int32_t spectator;
    int32_t host_spectates;
    int32_t input_player;

    int32_t admitted;
    int32_t latched;
    uint32_t latched_tick;

    // Coordinated saves and memory cards.
    int32_t guest_sandbox_bound;
    char saved_state_dir[512];
    char saved_card_path[2][512];
    uint32_t integrity[2];
    int32_t saveload_state;
    int32_t saveload_slot;
    uint32_t saveload_target_tick;
    int32_t card_agreement_done, save_staged, load_applied, ready_acked, peer_ready;
    int32_t load_apply_failed;  // taken by psx_netplay_consume_load_apply_failed
    NpHashMatchedApply hash_matched;
    int32_t host_probed_cards;
    int32_t save_guest_acked;  // host: the guest answered the save's arm probe; guest: it replied
    // Guest: the arm probe (slot byte, target tick) of the save it armed last.
    int32_t save_armed_valid, save_armed_slot;
    uint32_t save_armed_tick;
    int32_t guest_memcard;
    int32_t host_cards_ready;
    int32_t host_card_sandbox;
    int32_t guest_uploaded;
    char host_saved_card1[512];

    int32_t online;
    int32_t ice_hub;
    int32_t have_turn;
    int32_t force_input_relay;
    int32_t is_host;

    int32_t input_delay;
    int32_t prediction;
    uint32_t session_id;

    uint32_t starts;
    uint32_t finished_frames;

    int32_t stun_port, turn_port;
    char stun_host[128], turn_host[128], turn_user[192], turn_pass[128], bind_address[64];
    char bind_text[64], peer_text[64];
    const char* path_kind;
    char lobby_url[256], lobby_room[64];

    CPUState* cpu;  // survives shutdown
    RNetHashConfirm ledger;
    int32_t rollback;
    RNetInputHistory history;
};

extern NpState g_np;

// Seat-to-port map and the remote seats, as the rollback engine and the pads read them.
extern int32_t g_np_port_map_valid;
extern int32_t g_np_port_of_slot[3];
extern int32_t g_np_host_spectates;
extern uint32_t g_np_peer_seats;
// The pad port a seat's input goes to: from the map when it is valid, else the seat, one lower
// when the host spectates. Seats 0..2 only (-1 past them); a port other than 0 or 1 plugs in nowhere.
int np_port_of_seat(int seat);

// The content gate the pump runs the agreement through; cleared and armed by the start. The
// identity's four parts: two of the content (build, mods, options), one of the disc's data and
// one of the BIOS image.
constexpr uint8_t kContentPartDisc = 2;
constexpr uint8_t kContentPartBios = 3;
struct NpContentGate {
    uint32_t identity[8];
    uint32_t expected;
    uint32_t agreed;
    uint32_t confirmed;
    uint8_t parts[9];
    uint8_t enabled;
    uint8_t mismatch;
    uint8_t differs;  // bit per part a peer sent another value of
    uint8_t local_seat;
    uint32_t last_send;
};
extern NpContentGate s_content;

// Diagnostic summary of the match.
extern char g_np_diag_arch[24];
extern int32_t g_np_diag_max_players;
extern int32_t g_np_diag_player_count;
extern uint8_t g_np_diag_configured;

// Started with a session handle present.
inline bool np_active() { return g_np.started && g_np.session; }

// The neutral pad of a seat without input, and the muted pad a spectating host stages.
inline constexpr PsxNetPad kNpNeutralPad{0xFFFF, {0x80, 0x80, 0x80, 0x80}, 1, 1};
inline constexpr PsxNetPad kNpMutedPad{0xFFFF, {0x80, 0x80, 0x80, 0x80}, 0, 0};
// Reconciliation looks at the ticks this far behind the sim tick, and no further.
inline constexpr uint32_t kNpReconcileWindow = 64;

// The pad a seat's input frame decodes to (the default pad without a usable payload).
PsxNetPad np_frame_to_pad(const RNetInputFrame& f);

// Pads (netplay_pads.cpp).
void np_pads_reset(void);            // pad traces, applied-pad cache, local view, quick-start state
void np_pads_cold_reset(void);       // the same but the quick-start filter and the shedding state
void np_pads_clear_caches(void);     // valid bytes of the applied-pad cache and the local view
void force_session_pads_connected(void);
void np_note_applied(uint32_t seat, const PsxNetPad* pad, uint32_t tick);

// PSX_NET_FORCE_TURN: -1 unset or empty, 0 begins with the digit 0, 1 begins with the digit 1,
// 2 anything else.
int64_t np_force_turn_env(void);

// The ICE paths of the start (netplay_ice.cpp): on 0 *out holds the new session with its transport
// started; otherwise the start's answer (-2, -4, -5 or -6) and nothing is left behind.
int np_ice_hub_start(const PsxNetplayConfig& cfg, const RNetSessionConfig& sc, int seats, int ls, RNetSession** out);
int np_ice_single_start(const PsxNetplayConfig& cfg, const RNetSessionConfig& sc, int ls, RNetSession** out);
