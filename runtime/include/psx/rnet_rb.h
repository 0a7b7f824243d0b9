// The episode controller: passive bookkeeping of one rollback episode at a time (phase, epoch,
// ticks, the input rows sealed for it and which of them are authoritative), an agreement record
// for digests from several seats, and a small event ring. It never runs the machine, talks to the
// network or reads a clock. Every function accepts a null controller and then returns a neutral
// value without side effects. Emulation thread only.
#pragma once

#include <stdint.h>

#include "psx/rnet_input_history.h"
#include "psx/rnet_rb_host.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    RNET_RB_LIVE = 0,
    RNET_RB_SEALING = 1,
    RNET_RB_BASELINE = 2,
    RNET_RB_REPLAY = 3,
    RNET_RB_VERIFY = 4,
    RNET_RB_TIP_HOLD = 5,
    RNET_RB_MATCHED = 6,
    RNET_RB_ABORTED = 7,
};

#define RNET_RB_SEATS 8u
#define RNET_RB_MAX_HISTORY 64u
#define RNET_RB_EVENTS 8u

// Copied into the controller at creation and normalised there.
typedef struct RNetRbConfig {
    uint32_t local_slot;  // equal to seats: an observer
    uint32_t input_delay;
    uint32_t history_depth;  // ticks a seal may span, 1..64 (else 64)
    uint32_t seats;          // 0 -> 2, above 8 -> 8
    uint32_t tip_runway;     // capped at 32
    int32_t tip_seal_slack;  // -1 -> 0, above 8 -> 8, 0 -> 2 with a tip runway
    uint32_t light_tip_max_depth;  // 0 -> 16, above 32 -> 32
    uint32_t peer_mask;            // expected peers; 0 = all seats
} RNetRbConfig;

typedef struct RNetRbEpisodeBegin {
    uint32_t epoch_id;
    uint32_t mismatch_tick;
    uint32_t load_tick;
    uint32_t target_tick;
    int32_t corrected_slot;
    uint8_t local_begin;
    uint8_t from_peer;
    uint8_t corr_flags;
    uint8_t spare;
} RNetRbEpisodeBegin;

typedef struct RNetRbQuorum {
    uint32_t expected_mask;
    uint32_t epoch;
    uint32_t noted_mask;
    uint32_t ready_mask;
    uint32_t values[RNET_RB_SEATS][4];
} RNetRbQuorum;

// Opaque to the controller.
typedef struct RNetRbEvent {
    uint32_t words[7];
} RNetRbEvent;

typedef struct RNetRb RNetRb;

RNetRb* rnet_rb_create(const RNetRbConfig* cfg, const RNetRbHostCallbacks* host);
void rnet_rb_session_reset(RNetRb* rb);
void rnet_rb_destroy(RNetRb* rb);

uint32_t rnet_rb_get_phase(const RNetRb* rb);
int rnet_rb_is_active(const RNetRb* rb);
int rnet_rb_is_resimulating(const RNetRb* rb);
int rnet_rb_is_tip_holding(const RNetRb* rb);
uint32_t rnet_rb_get_tip_runway(const RNetRb* rb);
uint32_t rnet_rb_get_tip_seal_slack(const RNetRb* rb);
uint32_t rnet_rb_get_light_tip_max_depth(const RNetRb* rb);
uint32_t rnet_rb_get_epoch_id(const RNetRb* rb);
uint32_t rnet_rb_get_mismatch_tick(const RNetRb* rb);
uint32_t rnet_rb_get_load_tick(const RNetRb* rb);
uint32_t rnet_rb_get_target_tick(const RNetRb* rb);
int32_t rnet_rb_get_corrected_slot(const RNetRb* rb);
int rnet_rb_is_from_peer_notify(const RNetRb* rb);
uint32_t rnet_rb_get_corr_flags(const RNetRb* rb);
int rnet_rb_recommend_light_tip(const RNetRb* rb);
int rnet_rb_inputs_sealed(const RNetRb* rb);
uint32_t rnet_rb_get_seal_span(const RNetRb* rb);
uint32_t rnet_rb_get_seal_base_tick(const RNetRb* rb);
uint32_t rnet_rb_resolved_through(const RNetRb* rb);
int rnet_rb_is_observer(const RNetRbConfig* cfg);

uint32_t rnet_rb_suggest_target(const RNetRb* rb, uint32_t mismatch, uint32_t sim);
int rnet_rb_is_light_tip_candidate_ex(uint32_t load, uint32_t target, uint32_t agreed, uint32_t max_depth);
int rnet_rb_is_light_tip_candidate(uint32_t load, uint32_t target, uint32_t agreed);
uint32_t rnet_rb_expected_peer_mask(const RNetRbConfig* cfg);
int rnet_rb_quorum_sole_seat(uint32_t mask);

void rnet_rb_begin_episode(RNetRb* rb, const RNetRbEpisodeBegin* begin);
void rnet_rb_set_phase(RNetRb* rb, uint32_t phase);
int rnet_rb_enter_tip_hold(RNetRb* rb);
void rnet_rb_on_post_diverge(RNetRb* rb);
void rnet_rb_on_post_match(RNetRb* rb);
int rnet_rb_can_extend_target(const RNetRb* rb, uint32_t tick);
int rnet_rb_extend_target(RNetRb* rb, uint32_t tick);
void rnet_rb_set_peer_convergence(RNetRb* rb, uint32_t tick);
void rnet_rb_demote_resolved_through(RNetRb* rb, uint32_t tick);
void rnet_rb_commit_promote_sealed(RNetRb* rb);

void rnet_rb_seal_inputs(RNetRb* rb, uint32_t load, uint32_t target);
int rnet_rb_tick_in_sealed_span(const RNetRb* rb, uint32_t tick);
int rnet_rb_get_sealed_frame(const RNetRb* rb, uint32_t seat, uint32_t tick, RNetInputRow* out);
int rnet_rb_resign_slot_range(RNetRb* rb, uint32_t seat, uint32_t from, uint32_t to);
int rnet_rb_apply_peer_seal_rows(RNetRb* rb, uint32_t epoch, uint32_t base, uint32_t target, uint32_t seat,
                                 uint32_t start, const RNetInputRow* rows, uint32_t count);
int rnet_rb_seat_row_authoritative(const RNetRb* rb, uint32_t seat, uint32_t tick);
int rnet_rb_peer_seal_rows_complete(const RNetRb* rb, uint32_t seat);
int rnet_rb_all_peer_seal_rows_complete(const RNetRb* rb);
int rnet_rb_export_seal_rows_chunk(const RNetRb* rb, uint32_t seat, uint32_t start, uint32_t max, RNetInputRow* out,
                                   uint32_t* count);

void rnet_rb_quorum_reset(RNetRbQuorum* q, uint32_t expected_mask, uint32_t epoch);
// Non-null (the stored values) when the note was accepted.
const uint32_t* rnet_rb_quorum_note(RNetRbQuorum* q, uint32_t seat, uint32_t epoch, const uint32_t values[4],
                                    int ready);
int rnet_rb_quorum_complete(const RNetRbQuorum* q);
int rnet_rb_quorum_all_ready(const RNetRbQuorum* q);
uint32_t rnet_rb_quorum_missing(const RNetRbQuorum* q);
uint32_t rnet_rb_quorum_not_ready(const RNetRbQuorum* q);
int rnet_rb_quorum_view(const RNetRbQuorum* q, const uint32_t reference[4], uint32_t out[4], int* odd_seat);

int rnet_rb_enqueue_event(RNetRb* rb, const RNetRbEvent* ev);
int rnet_rb_drain_next_event(RNetRb* rb, RNetRbEvent* out);
int rnet_rb_has_pending_events(const RNetRb* rb);

int rnet_rb_decide_stick_replace(const RNetRb* rb, const RNetInputRow* a, const RNetInputRow* b, int loose);

#ifdef __cplusplus
static_assert(sizeof(RNetRbConfig) == 32);
static_assert(sizeof(RNetRbEpisodeBegin) == 24);
static_assert(sizeof(RNetRbEvent) == 28);
}
#endif
