// The rollback engine's state and the steps its files share. Only runtime/state/rb_engine/ includes this.
#pragma once

#include "psx/rb_engine.h"

#include "psx/cpu_state.h"

#include <cstdint>
#include <deque>

namespace rbe {

constexpr uint32_t kRingDepth = 40;
constexpr uint32_t kDenseCap = 24;
constexpr uint32_t kBiosLo = 0xBFC00000u, kBiosHi = 0xBFCFFFFFu;

extern RNetRbBinding g_bind;
extern uint8_t g_bound;
extern RNetRb* g_rb;
extern RbeSnapRing* g_ring;
extern uint32_t* g_sim_source;

extern uint32_t g_last_good_bb_pc;
extern std::deque<uint32_t> g_tip_dense;

extern uint8_t g_pending_save_valid;
extern uint32_t g_pending_save_tick;
extern uint8_t g_pending_load_valid;
extern uint32_t g_pending_load_tick;
extern uint8_t g_pending_resume_valid;
extern uint32_t g_pending_resume_pc;
extern uint8_t g_live_realign_pending;
extern uint8_t g_snap_applied;
extern uint32_t g_episode_load_tick;
extern uint32_t g_auth_snap_through;
// The pending load belongs to a re-replay of the held tip.
extern uint8_t g_tip_extend_rereplay;
// An ownership chain continues from the pin instead of reloading; hops of the running chain.
extern uint32_t g_ownership_skip_snap;
extern uint32_t g_ownership_chain_hops;
// The hop that begins the next span of an ownership chain, the tip the chain began at, and the
// window after a live exit in which no chain hop is taken.
extern uint8_t g_ownership_chain;
extern uint32_t g_ownership_chain_frontier, g_ownership_chain_origin_tip;
extern uint32_t g_chain_suppress_until_tip;
extern int64_t g_chain_suppress_until_ms;
extern uint8_t g_empty_span_verify;
extern int64_t g_replay_progress_ms;

// The core digest of the machine when a replayed tick finished.
extern uint8_t s_resim_audit_valid;
extern uint32_t s_resim_audit_sim;
extern uint32_t s_resim_audit_core;

// Media state the snapshot cadence reads; the media windows move it.
extern uint8_t g_was_in_fmv;
extern uint32_t g_fmv_media_lo, g_fmv_media_hi, g_fmv_media_end_sim;
extern uint32_t g_fmv_settle_until, g_fmv_lockstep_until;
extern uint8_t g_fmv_unmatched_desync, g_post_fmv_platform_nondet;
extern uint32_t g_fmv_dense_through;
extern uint8_t g_media_kf_episode, g_media_kf_ready, g_media_kf_host_armed, g_media_kf_sending;
extern int64_t g_media_kf_wait_ms;  // since when the state channel has been idle with no keyframe in place
extern bool g_logged_fmv_defer;
// After media: ticks the ledger confirmed since media end, the lockstep's release and the desync
// hold armed when the cores never matched again.
extern uint32_t g_fmv_core_match_streak, g_fmv_confirm_seen;
extern uint8_t g_fmv_lockstep_released;
extern uint32_t g_fmv_unmatched_desync_arm_sim;
// Healing a fork after media with a keyframe episode, and the platform-nondeterminism state.
extern uint32_t g_post_fmv_heal_sticky_until, g_post_fmv_heal_fork_tick;
extern uint32_t g_post_fmv_heal_loop_fork, g_post_fmv_heal_loop_count;
extern uint8_t g_request_post_fmv_heal, g_post_fmv_heal_kf;
extern uint32_t g_post_fmv_platform_keep_tick, g_platform_kf_next_sim, g_platform_kf_stream_count;

// Checksums of the snapshots taken while media play, newest at g_media_crc_head - 1.
constexpr uint32_t kMediaCrcCap = 32;
struct MediaCrc {
    uint32_t tick, size, checksum;
};

extern MediaCrc g_media_crc[kMediaCrcCap];
extern uint32_t g_media_crc_head, g_media_crc_n, g_media_crc_peer_match_through;

extern uint8_t g_agreed_valid;
extern uint32_t g_agreed_through;
extern uint32_t g_agreed_span_lo;
extern uint32_t g_peer_resolved_through;
extern uint32_t g_peer_frontier[16];
extern uint32_t g_local_advertised_through;

extern uint8_t g_pin_valid;
extern uint32_t g_pin_tick;
extern uint8_t* g_pin_data;
extern uint64_t g_pin_size;

extern uint32_t g_episode_count;
extern uint64_t g_replay_ticks;
extern uint64_t g_replay_ticks_total;
extern uint32_t g_bl_fork_cap;
extern uint32_t g_peer_nack_floor;
// The agreed tick of the peer whose NACK raised the floor: the peer holds it and takes a load there,
// so its snapshot stays in the ring while loads must lie above the floor.
extern uint32_t g_peer_frontier_keep;
// A realign onto this tick is this machine's alone: the peer refused the episode and stays on its
// timeline, so its digests of the ticks run again still count.
extern uint32_t g_lone_realign_tick;
extern bool g_lone_realign;
// Class and realign tick the next ABORT carries.
extern uint32_t g_abort_wire_class, g_abort_wire_realign_tick;

// Log latches.
extern bool g_logged_save_ok;
extern bool g_logged_save_fail;
extern bool g_logged_defer;
extern bool g_logged_drop;

// Settings latched once per process.
extern uint32_t g_snap_interval;
extern uint32_t g_snap_dense;
extern uint32_t g_fmv_snap_interval;

// The replay audit of the last finished tick: taken for a load, forgotten by it.
struct Audit {
    bool valid;
    uint32_t sim, core;
};

extern int64_t (*g_clock)(void);

// A line printed once per value: the latch remembers the last value it let through, for one match
// (the engine's start opens a new generation, and a latch of an older one lets any value through).
extern uint32_t g_latch_generation;
struct OncePer {
    bool any = false;
    uint32_t value = 0, generation = 0;
    bool first(uint32_t v)
    {
        if (any && value == v && generation == g_latch_generation)
            return false;
        any = true;
        value = v;
        generation = g_latch_generation;
        return true;
    }
    void clear() { any = false; }
};

// Boot digest gate.
extern uint8_t g_dig0_synced;
extern uint8_t g_dig0_local_noted, g_dig0_peer_noted;
extern uint32_t g_dig0_local, g_dig0_peer;
extern int64_t g_dig0_mismatch_ms;
extern uint8_t g_dig0_pair_valid;
extern uint32_t g_dig0_pair_local, g_dig0_pair_peer;
extern uint8_t g_dig0_sent_any;
extern int64_t g_dig0_sent_ms;
extern bool g_dig0_logged_local, g_dig0_logged_peer, g_dig0_logged_mismatch;

// Agreement with the peers, cooldowns and fork state.
extern uint64_t g_peer_resolved_hb_last_ms;
extern int64_t g_peer_resolved_wait_t0_ms;
extern uint8_t g_peer_resolved_gate_expired;
extern uint8_t g_past_frontier_sticky;
extern int64_t g_post_tip_hold_holdoff_t0_ms;
extern uint32_t g_post_tip_hold_holdoff_tick;  // the sim tick when the holdoff began
extern uint32_t g_fork_streak, g_fork_streak_tick;
extern uint32_t g_resim_diverge_tick, g_resim_diverge_streak;
extern uint32_t g_bl_mismatch_streak;
extern uint32_t g_rewind_cooldown_until;
// The sim tick the cooldown last saw and when it moved there: a cooldown counts sim ticks, so one
// raised while the sim stands still (the match's last tick, a long stall) ends after a while anyway.
extern uint32_t g_cooldown_seen_sim;
extern int64_t g_cooldown_seen_ms;
constexpr int64_t kCooldownStillMs = 1000;
constexpr uint32_t kHoldoffTicks = 18;  // 300 ms of frames
extern uint8_t g_promote_sweep;
extern uint8_t g_episode_baseline_matched;

extern OncePer g_log_bisect, g_log_refuse_cap, g_log_refuse_floor_cap, g_log_refuse_floor, g_log_raise, g_log_clamp_holdoff,
    g_log_clamp_peer;

constexpr uint32_t kSealChunk = 24;
constexpr uint32_t kMaxSpan = 24;
constexpr uint32_t kBurst = 8;
constexpr int64_t kPaceMs = 40;
constexpr int64_t kSealTimeoutMs = 4000;
constexpr int64_t kVerifyTimeoutMs = 4000;
constexpr int64_t kPostGraceMinMs = 100, kPostGraceMaxMs = 1500;
constexpr int64_t kReplayStallMs = 5000;
constexpr uint32_t kNackSends = 24;
constexpr uint32_t kNone = 0xFFFFFFFFu;

extern uint32_t g_epoch;
extern int64_t g_last_begin_mismatch;
extern uint32_t g_replay_catchup_cap;
extern uint8_t g_needs_advance;
extern uint8_t g_abort_from_peer;
extern uint32_t g_platform_accepted_fork;
extern uint8_t g_tip_hold_block_quiet;
extern int64_t g_tip_hold_quiet_t0_ms;
// Tip hold: how far it keeps running live, its timers, the corrections folded into it and a
// re-replay deferred until it ends; the tip before the last extension and the tick after which
// peer frame digests are suspect.
extern uint32_t g_tip_hold_until;
extern int64_t g_tip_hold_enter_ms;
extern uint32_t g_tip_hold_coalesce_n;
extern uint8_t g_tip_hold_rereplay_pending;
extern uint32_t g_tip_hold_rereplay_from, g_tip_hold_rereplay_mismatch;
extern uint32_t g_tip_extend_from_tick;
extern uint32_t g_tip_extend_prime_tick;
// A re-replay this machine did not need (its replay had not reached the new mismatch yet): the
// peers' digests of the ticks after this one may still come from their earlier pass.
extern uint32_t g_peer_stale_after;
extern uint8_t g_stall_logged;

// Verify at the tip.
extern uint32_t g_post_digest, g_post_av, g_post_target;
extern uint8_t g_local_post_sent, g_peer_post_ok, g_post_rexmit_logged;
extern int64_t g_last_post_rexmit_ms;
extern uint32_t g_peer_post_digest, g_peer_post_av;
extern int64_t g_verify_wait_ms;
extern RNetRbQuorum g_post_q;
extern uint32_t g_rb_rtt_ema_ms;
extern uint32_t g_post_stale_logged_tip;
// After a re-replay the peer may still send the POST of its pass before the correction: until
// then a differing POST is set aside instead of ending the episode.
extern int64_t g_post_mismatch_grace_until_ms;
// A replayed tick's digest that differs from the peer's, since when.
struct ResimMismatch {
    uint32_t tick, epoch, peer;
    int64_t since_ms;
};

extern ResimMismatch g_resim_mismatch;
// The tip the POSTs in the quorum were sent for: the tip can move after they came in.
extern uint32_t g_post_q_tip;

// Baselines.
extern RNetRbQuorum g_bl_q;
extern uint8_t g_local_baseline_sent, g_local_baseline_ready_sent;
extern uint32_t g_local_baseline_digest, g_local_baseline_av, g_local_baseline_aux;
extern uint8_t g_peer_baseline_ok, g_peer_baseline_ready;
extern uint32_t g_peer_baseline_digest, g_peer_baseline_av, g_peer_baseline_aux;
extern int64_t g_baseline_handshake_ms, g_last_baseline_burst_ms;
extern uint8_t g_baseline_rexmit_logged, g_wait_peer_bl_logged, g_seal_wait_logged, g_ready_ack_logged;
extern uint32_t g_peer_bl_log[7];
extern uint8_t g_peer_bl_log_any;

// Seal rows and BEGIN retransmission.
extern int64_t g_seal_wait_ms, g_last_seal_rexmit_ms, g_last_begin_rexmit_ms;
extern uint8_t g_seal_rexmit_logged, g_seal_export_logged, g_begin_rexmit_logged;
extern uint32_t g_peer_progress_tip[8];

// Messages that arrived before their episode.
struct StashedRows {
    uint32_t valid, epoch, base, target;
    uint8_t slot;
    uint32_t first;
    RNetInputRow rows[kSealChunk];
    uint16_t count;
};

extern StashedRows g_stash_seal_rows[8];
extern uint8_t g_stash_seal_rows_logged, g_stash_bl_logged;
extern uint32_t g_stash_bl_seat[8][7];

struct HeldBegin {
    uint8_t valid;
    uint32_t epoch, mismatch, load, target;
    int32_t slot;
    uint8_t flags;
};

extern HeldBegin g_stash_begin, g_join;
extern uint8_t g_stash_begin_logged, g_joining;

extern uint8_t g_follow_nack_pending;
extern uint32_t g_follow_nack_epoch, g_follow_nack_mismatch, g_follow_nack_load, g_follow_nack_sends;
extern int32_t g_follow_nack_slot;
extern uint32_t g_last_commit_epoch;
// The last episode this machine aborted, with what its ABORT said: a BEGIN of it sent again
// (retransmitted before the initiator heard the ABORT) is answered, never followed.
extern uint32_t g_last_abort_epoch, g_last_abort_class, g_last_abort_realign;
extern uint32_t g_peer_abort_last_epoch, g_peer_commit_epoch, g_peer_commit_tick;
extern uint32_t g_peer_ahead_force_load;
extern uint8_t g_peer_ahead_light_episode;

// Log suppression state.
extern int64_t g_refused_mismatch;
extern uint32_t g_refused_similar;
extern OncePer g_log_cooldown_sim, g_log_holdoff_sim, g_log_gate_sim, g_log_rows_wait;
extern uint32_t g_tb_our, g_tb_peer, g_tb_repeats;
extern uint32_t g_rf_epoch, g_rf_load, g_rf_repeats;

// The frontier a NACK reports is the one the refusal was made on, in every copy: a later one at or
// past the load would tell the initiator this machine had resolved past its load (a zombie
// BEGIN), so it would keep live and floor its loads above the one agreed snapshot it can use.
extern uint32_t g_follow_nack_frontier;

// The wrong guess of a local episode that yielded a tie-break.
struct YieldedGuess {
    bool valid = false;
    uint32_t tick = 0;
    int32_t seat = -1;
};

extern OncePer g_log_fmv_media_sim, g_log_fmv_extend_sim, g_log_heal_hold_sim;

constexpr uint8_t kStateKindMediaKf = 3;
extern OncePer g_log_kf_no_snap;

int64_t parse_u32_in(const char* v, uint32_t lo, uint32_t hi);
void read_settings();
int64_t chain_setting(const char* name, int64_t lo, int64_t hi);
uint32_t sim_tick();
void set_sim_tick(uint32_t t);
CPUState* bound_cpu();
bool integrity(uint32_t& a, uint32_t& b);
uint32_t seat_count();
bool in_bios(uint32_t pc);
bool pc_basic_ok(uint32_t pc);
void pin_free();
bool pin_holds(uint32_t tick);
void pin_baseline_from_ring(uint32_t tick);
void clear_requests();
void clear_media_state();
void clear_match_state();
void clear_agreement();
int host_save_state(void*, uint32_t tick, uint8_t**, uint64_t*);
int host_load_state(void*, uint32_t tick, const uint8_t*, uint64_t);
int host_advance_sim(void*);
uint32_t host_state_digest(void*);
int host_hash_confirm_through(void*, uint32_t tick);
int host_get_input_row(void*, uint32_t seat, uint32_t tick, RNetInputRow* out);
int host_promote_from_session(int seat, uint32_t tick, RNetInputRow* out);
bool tick_protected(uint32_t t);
bool tip_dense_push(uint32_t tick);
void after_restore(CPUState* cpu);
void realign_invalidate_evidence(uint32_t tick);
bool pc_resumable(uint32_t pc);
MediaCrc* media_crc_find(uint32_t tick);
void media_crc_record(uint32_t tick, uint32_t size, uint32_t checksum);
Audit take_audit();
bool skip_snap_continue(CPUState* cpu, uint32_t tick, uint32_t a, uint32_t b);
void try_apply_pending_load(CPUState* cpu);
int64_t now_ms();
RNetHashConfirm* ledger();
RNetSession* session();
void dig0_clear();
void dig0_retransmit(uint32_t local);
void clear_load_choice_latches();
void clear_abort_state();
bool on_grid(uint32_t n, uint32_t o);
bool held(uint32_t n);
bool confirmed(uint32_t n);
bool remote_input_present(uint32_t t);
bool realign_inputs_held(uint32_t tick);
bool local_rows_aged_out(uint32_t load, uint32_t target, uint32_t& first);
void raise_cooldown(uint32_t until, const char* why);
bool cooldown_in_force(uint32_t sim);
bool number_after(const char* text, const char* key, uint32_t& out);
bool has_text(const char* text, const char* what);
bool choose_load_tick_inner(uint32_t m, uint32_t* load);
bool pace_due(int64_t last, int64_t now);
void clear_tip_hold_state();
uint32_t local_slot();
uint32_t player_count();
uint32_t peer_mask();
int sender_seat();
bool active();
uint32_t snap_resume_hint(const CPUState* cpu);
uint32_t phase();
bool local_initiator();
bool chain_running();
bool elapsed(int64_t since, int64_t ms);
void clear_episode_wire_state();
void clear_episode_statics();
bool rb_arm_rows_ready(uint32_t sim);
void arm_replay_tick(uint32_t sim);
void export_local_seals();
void apply_stashed_baseline();
void enter_awaiting_baseline();
void apply_peer_resolved(uint32_t seat, uint32_t tick);
void drain_resolved();
void clear_episode_locals();
void abort_episode(const char* why);
bool realign_lone_below(uint32_t below, const char* why);
void abort_failed_load(uint32_t tick);
void yield_to_coordinated_load();
void enter_verify_at_tip(uint32_t tip);
void heal_sticky_raise(uint32_t until, uint32_t fork, uint32_t tip);
uint32_t sat_add(uint32_t a, uint32_t b);
void rb_post_fmv_platform_nondet_enter(uint32_t tip, uint32_t fork, uint32_t live, const char* why);
void rb_post_fmv_platform_accept(uint32_t through, uint32_t fork, const char* why);
void settle_post_fmv_heal(uint32_t tip, const char* why_nondet, const char* why_accept);
uint32_t target_tick();
uint32_t tip_runway();
bool following();
int wire_slot(int32_t slot);
uint8_t light_bit();
uint32_t audit_core(const CPUState* cpu);
void drop_stash_of(uint32_t epoch);
void clear_chain();
void clear_post_handshake();
bool seat_buttons_at(uint32_t seat, uint32_t tick, uint16_t& out);
uint32_t hold_seats();
int tip_hold_wire_pending_release(uint32_t through);
void enter_tip_hold(uint32_t through);
void finalize_tip_hold();
void arm_rereplay_after_load(uint32_t tick);
int tip_extend_keep_live(uint32_t tick);
void note_peer_pass_stale_after(uint32_t tick);
void schedule_episode_rereplay(uint32_t m);
int flush_tip_hold_deferred_rereplay();
int maybe_abandon_tip_extend();
void ownership_exit_to_live(uint32_t tip, uint32_t frontier, const char* reason, bool arm);
void ownership_chain_next_span(uint32_t tip, uint32_t frontier);
void ownership_on_post_match(uint32_t tip);
void tip_hold_poll();
uint32_t ready_budget_ms();
void send_baseline_burst(int ready, uint32_t burst, int resend);
void maybe_rexmit_begin();
void maybe_send_baseline();
bool rb_owing_seats_progressed(uint32_t mask);
void refresh_peer_baseline();
void accept_peer_baseline(uint32_t seat, uint32_t epoch, uint32_t load, uint32_t core, uint32_t ready, uint32_t av,
                          uint32_t ext);
void maybe_enter_replay();
uint32_t local_frontier();
bool send_follow_nack(uint32_t epoch, uint32_t mismatch, uint32_t load, int32_t slot, bool log);
void arm_follow_nack(uint32_t epoch, uint32_t mismatch, uint32_t load, int32_t slot, bool log);
void follow_refuse_nack(uint32_t epoch, uint32_t mismatch, uint32_t load, uint32_t, int32_t slot, const char* reason);
void follow_tip_extend(uint32_t epoch, uint32_t mismatch, uint32_t target, int32_t slot, uint8_t flags);
void begin_follower(uint32_t epoch, uint32_t mismatch, uint32_t load, uint32_t target, int32_t slot, uint8_t flags);
void follow_begin(uint32_t epoch, uint32_t mismatch, uint32_t load, uint32_t target, int32_t slot, uint8_t flags,
                  YieldedGuess& yielded);
void apply_stashed_begin();
void set_cooldown_for_class(uint32_t cls, uint32_t sim, const char* why);
void on_peer_abort(uint32_t epoch, uint32_t cls, uint32_t realign);
void on_peer_nack(uint32_t epoch, uint32_t mismatch, uint32_t load, uint32_t frontier);
void compare_post(uint32_t tip, uint32_t core, uint32_t av);
void on_peer_post(uint32_t epoch, uint32_t tip, uint32_t core, uint32_t av);
void verify_wait_step();
int begin_rewind_at(uint32_t m, int slot, uint32_t found);
void rb_fmv_tick_settle();
void fmv_desync_hold_expire();
uint32_t media_kf_load_tick();
bool media_window(uint32_t& lo, uint32_t& hi);
bool want_heal_kf(uint32_t mismatch, uint32_t load);
void media_kf_host_drive(RNetSession* s);
void media_kf_wait_step(RNetSession* s);
void platform_kf_stream(RNetSession* s);
bool confirmed_past_floor(uint32_t mismatch, uint32_t floor, uint32_t* load);

// The highest snapshot at or below top (and at or above the ring's oldest) that passes keep.
template <class Keep>
bool search_down(uint32_t top, Keep keep, uint32_t& out)
{
    const uint32_t oldest = rbe_snap_ring_oldest_tick(g_ring);
    if (!rbe_snap_ring_count(g_ring) || top < oldest)
        return false;
    for (uint64_t n = top;; --n) {
        if (held(uint32_t(n)) && keep(uint32_t(n))) {
            out = uint32_t(n);
            return true;
        }
        if (n == oldest)
            return false;
    }
}

}  // namespace rbe

extern "C" {
uint32_t psx_netplay_rb_rtt_estimate_ms(void);
int psx_netplay_rb_fmv_media_active(void);
int psx_netplay_rb_lockstep_no_invent(void);
int psx_netplay_rb_fmv_settle_active(void);
int psx_netplay_rb_fmv_desync_hold(void);
int psx_netplay_rb_post_fmv_heal_sticky(void);
}

using namespace rbe;
