// The rollback engine's state and the steps its files share. Only runtime/state/rb_engine/ includes this.
#pragma once

#include "psx/rb_engine.h"
#include "psx/rb_engine_upcalls.h"

#include "psx/cpu_state.h"

#include <cstdint>
#include <deque>

namespace rbe {

constexpr uint32_t kRingDepth = 40;
constexpr uint32_t kDenseCap = 24;
constexpr uint32_t kBiosLo = 0xBFC00000u, kBiosHi = 0xBFCFFFFFu;

constexpr uint32_t kMediaCrcCap = 32;
struct MediaCrc {
    uint32_t tick, size, checksum;
};

// The replay audit of the last finished tick: taken for a load, forgotten by it.
struct Audit {
    bool valid;
    uint32_t sim, core;
};

// A line printed once per value: the latch remembers the last value it let through, for one match
// (the engine's start opens a new generation, and a latch of an older one lets any value through).
struct OncePer {
    bool any = false;
    uint32_t value = 0, generation = 0;
    bool first(uint32_t v);
    void clear() { any = false; }
};

constexpr int64_t kCooldownStillMs = 1000;
constexpr uint32_t kHoldoffTicks = 18;  // 300 ms of frames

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

// A replayed tick's digest that differs from the peer's, since when.
struct ResimMismatch {
    uint32_t tick, epoch, peer;
    int64_t since_ms;
};

// Seal rows that arrived before their episode.
struct StashedRows {
    uint32_t valid, epoch, base, target;
    uint8_t slot;
    uint32_t first;
    RNetInputRow rows[kSealChunk];
    uint16_t count;
};

struct HeldBegin {
    uint8_t valid;
    uint32_t epoch, mismatch, load, target;
    int32_t slot;
    uint8_t flags;
};

// The wrong guess of a local episode that yielded a tie-break.
struct YieldedGuess {
    bool valid = false;
    uint32_t tick = 0;
    int32_t seat = -1;
};

constexpr uint8_t kStateKindMediaKf = 3;

// Everything the engine keeps between calls; one instance, g_rbe, defined in state.cpp.
struct RbEngine {
    RNetRbBinding bind{};
    uint8_t bound = 0;
    RNetRb* rb = nullptr;
    RbeSnapRing* ring = nullptr;
    uint32_t* sim_source = nullptr;

    uint32_t last_good_bb_pc = 0;
    std::deque<uint32_t> tip_dense;

    uint8_t pending_save_valid = 0;
    uint32_t pending_save_tick = 0;
    uint8_t pending_load_valid = 0;
    uint32_t pending_load_tick = 0;
    uint8_t pending_resume_valid = 0;
    uint32_t pending_resume_pc = 0;
    uint8_t live_realign_pending = 0;
    // The machine holds a live realign's snapshot the guest has not resumed from yet.
    uint8_t live_resume_held = 0;
    uint8_t snap_applied = 0;
    uint32_t episode_load_tick = 0;
    uint32_t auth_snap_through = 0;
    // The pending load belongs to a re-replay of the held tip.
    uint8_t tip_extend_rereplay = 0;
    // An ownership chain continues from the pin instead of reloading; hops of the running chain.
    uint32_t ownership_skip_snap = 0;
    uint32_t ownership_chain_hops = 0;
    // The hop that begins the next span of an ownership chain, the tip the chain began at, and the
    // window after a live exit in which no chain hop is taken.
    uint8_t ownership_chain = 0;
    uint32_t ownership_chain_frontier = 0, ownership_chain_origin_tip = 0;
    uint32_t chain_suppress_until_tip = 0;
    int64_t chain_suppress_until_ms = 0;
    uint8_t empty_span_verify = 0;
    int64_t replay_progress_ms = 0;

    // The core digest of the machine when a replayed tick finished.
    uint8_t resim_audit_valid = 0;
    uint32_t resim_audit_sim = 0;
    uint32_t resim_audit_core = 0;

    // Media state the snapshot cadence reads; the media windows move it.
    uint8_t was_in_fmv = 0;
    uint32_t fmv_media_lo = 0, fmv_media_hi = 0, fmv_media_end_sim = 0;
    uint32_t fmv_settle_until = 0, fmv_lockstep_until = 0;
    uint8_t fmv_unmatched_desync = 0, post_fmv_platform_nondet = 0;
    uint32_t fmv_dense_through = 0;
    uint8_t media_kf_episode = 0, media_kf_ready = 0, media_kf_host_armed = 0, media_kf_sending = 0;
    int64_t media_kf_wait_ms = 0;  // since when the state channel has been idle with no keyframe in place
    bool logged_fmv_defer = false;
    // After media: ticks the ledger confirmed since media end, the lockstep's release and the desync
    // hold armed when the cores never matched again.
    uint32_t fmv_core_match_streak = 0, fmv_confirm_seen = 0;
    uint8_t fmv_lockstep_released = 0;
    uint32_t fmv_unmatched_desync_arm_sim = 0;
    // Healing a fork after media with a keyframe episode, and the platform-nondeterminism state.
    uint32_t post_fmv_heal_sticky_until = 0, post_fmv_heal_fork_tick = 0;
    uint32_t post_fmv_heal_loop_fork = 0, post_fmv_heal_loop_count = 0;
    uint8_t request_post_fmv_heal = 0, post_fmv_heal_kf = 0;
    uint32_t post_fmv_platform_keep_tick = 0, platform_kf_next_sim = 0, platform_kf_stream_count = 0;
    // Checksums of the snapshots taken while media play, newest at media_crc_head - 1.
    MediaCrc media_crc[kMediaCrcCap] = {};
    uint32_t media_crc_head = 0, media_crc_n = 0, media_crc_peer_match_through = 0;

    uint8_t agreed_valid = 0;
    uint32_t agreed_through = 0;
    uint32_t agreed_span_lo = 0;
    uint32_t peer_resolved_through = 0;
    uint32_t peer_frontier[16] = {};
    uint32_t local_advertised_through = 0;

    uint8_t pin_valid = 0;
    uint32_t pin_tick = 0;
    uint8_t* pin_data = nullptr;
    uint64_t pin_size = 0;

    uint32_t episode_count = 0;
    uint64_t replay_ticks = 0;
    uint64_t replay_ticks_total = 0;
    uint32_t bl_fork_cap = 0;
    uint32_t peer_nack_floor = 0;
    // The agreed tick of the peer whose NACK raised the floor: the peer holds it and takes a load there,
    // so its snapshot stays in the ring while loads must lie above the floor.
    uint32_t peer_frontier_keep = 0;
    // A realign onto this tick is this machine's alone: the peer refused the episode and stays on its
    // timeline, so its digests of the ticks run again still count.
    uint32_t lone_realign_tick = 0;
    bool lone_realign = false;
    // Class and realign tick the next ABORT carries.
    uint32_t abort_wire_class = 1, abort_wire_realign_tick = 0;

    // Log latches.
    bool logged_save_ok = false;
    bool logged_save_fail = false;
    bool logged_defer = false;
    bool logged_drop = false;

    // Settings latched once per process.
    uint32_t snap_interval = 16;
    uint32_t snap_dense = 8;
    uint32_t fmv_snap_interval = 2;

    int64_t (*clock)(void) = nullptr;

    // The OncePer latches' generation.
    uint32_t latch_generation = 0;

    // Boot digest gate.
    uint8_t dig0_synced = 0;
    uint8_t dig0_local_noted = 0, dig0_peer_noted = 0;
    uint32_t dig0_local = 0, dig0_peer = 0;
    int64_t dig0_mismatch_ms = 0;
    uint8_t dig0_pair_valid = 0;
    uint32_t dig0_pair_local = 0, dig0_pair_peer = 0;
    uint8_t dig0_sent_any = 0;
    int64_t dig0_sent_ms = 0;
    bool dig0_logged_local = false, dig0_logged_peer = false, dig0_logged_mismatch = false;

    // Agreement with the peers, cooldowns and fork state.
    uint64_t peer_resolved_hb_last_ms = 0;
    int64_t peer_resolved_wait_t0_ms = 0;
    uint8_t peer_resolved_gate_expired = 0;
    int64_t post_tip_hold_holdoff_t0_ms = 0;
    uint32_t post_tip_hold_holdoff_tick = 0;  // the sim tick when the holdoff began
    uint32_t fork_streak = 0, fork_streak_tick = 0;
    uint32_t resim_diverge_tick = 0, resim_diverge_streak = 0;
    uint32_t bl_mismatch_streak = 0;
    uint32_t rewind_cooldown_until = 0;
    // The sim tick the cooldown last saw and when it moved there: a cooldown counts sim ticks, so one
    // raised while the sim stands still (the match's last tick, a long stall) ends after a while anyway.
    uint32_t cooldown_seen_sim = 0;
    int64_t cooldown_seen_ms = 0;
    uint8_t promote_sweep = 0;
    uint8_t episode_baseline_matched = 0;

    OncePer log_bisect, log_refuse_cap, log_refuse_floor_cap, log_refuse_floor, log_raise, log_clamp_holdoff,
        log_clamp_peer;

    uint32_t epoch = 0;
    int64_t last_begin_mismatch = -1;
    uint32_t replay_catchup_cap = 0;
    uint8_t needs_advance = 0;
    uint8_t abort_from_peer = 0;
    uint32_t platform_accepted_fork = 0;
    uint8_t tip_hold_block_quiet = 0;
    int64_t tip_hold_quiet_t0_ms = 0;
    // Tip hold: how far it keeps running live, its timers, the corrections folded into it and a
    // re-replay deferred until it ends; the tip before the last extension and the tick after which
    // peer frame digests are suspect.
    uint32_t tip_hold_until = 0;
    int64_t tip_hold_enter_ms = 0;
    uint32_t tip_hold_coalesce_n = 0;
    uint8_t tip_hold_rereplay_pending = 0;
    uint32_t tip_hold_rereplay_from = 0, tip_hold_rereplay_mismatch = 0;
    uint32_t tip_extend_from_tick = 0;
    uint32_t tip_extend_prime_tick = 0;
    // The earliest tick this machine's own extensions of the episode found run on a wrong guess.
    YieldedGuess tip_extend_guess;
    // A re-replay this machine did not need (its replay had not reached the new mismatch yet): the
    // peers' digests of the ticks after this one may still come from their earlier pass.
    uint32_t peer_stale_after = 0;
    uint8_t stall_logged = 0;

    // Verify at the tip.
    uint32_t post_digest = 0, post_av = 0, post_target = 0;
    uint8_t local_post_sent = 0, peer_post_ok = 0, post_rexmit_logged = 0;
    int64_t last_post_rexmit_ms = 0;
    uint32_t peer_post_digest = 0, peer_post_av = 0;
    int64_t verify_wait_ms = 0;
    RNetRbQuorum post_q{};
    uint32_t rb_rtt_ema_ms = 0;
    uint32_t post_stale_logged_tip = kNone;
    // After a re-replay the peer may still send the POST of its pass before the correction: until
    // then a differing POST is set aside instead of ending the episode.
    int64_t post_mismatch_grace_until_ms = 0;
    ResimMismatch resim_mismatch{};
    // The tip the POSTs in the quorum were sent for: the tip can move after they came in.
    uint32_t post_q_tip = 0xFFFFFFFFu;

    // Baselines.
    RNetRbQuorum bl_q{};
    uint8_t local_baseline_sent = 0, local_baseline_ready_sent = 0;
    uint32_t local_baseline_digest = 0, local_baseline_av = 0, local_baseline_aux = 0;
    uint8_t peer_baseline_ok = 0, peer_baseline_ready = 0;
    uint32_t peer_baseline_digest = 0, peer_baseline_av = 0, peer_baseline_aux = 0;
    int64_t baseline_handshake_ms = 0, last_baseline_burst_ms = 0;
    uint8_t baseline_rexmit_logged = 0, wait_peer_bl_logged = 0, seal_wait_logged = 0, ready_ack_logged = 0;
    uint32_t peer_bl_log[7] = {};
    uint8_t peer_bl_log_any = 0;

    // Seal rows and BEGIN retransmission.
    int64_t seal_wait_ms = 0, last_seal_rexmit_ms = 0, last_begin_rexmit_ms = 0;
    uint8_t seal_rexmit_logged = 0, seal_export_logged = 0, begin_rexmit_logged = 0;
    uint32_t peer_progress_tip[8] = {};

    // Messages that arrived before their episode.
    StashedRows stash_seal_rows[8] = {};
    uint8_t stash_seal_rows_logged = 0, stash_bl_logged = 0;
    uint32_t stash_bl_seat[8][7] = {};
    HeldBegin stash_begin{}, join{};
    uint8_t stash_begin_logged = 0, joining = 0;
    // Since when the kept BEGIN says the peer has left the running episode (0: it does not).
    int64_t stash_begin_left_ms = 0;

    uint8_t follow_nack_pending = 0;
    uint32_t follow_nack_epoch = 0, follow_nack_mismatch = 0, follow_nack_load = 0, follow_nack_sends = 0;
    int32_t follow_nack_slot = 0;
    uint32_t last_commit_epoch = kNone;
    // The last episode this machine aborted, with what its ABORT said: a BEGIN of it sent again
    // (retransmitted before the initiator heard the ABORT) is answered, never followed.
    uint32_t last_abort_epoch = kNone, last_abort_class = 1, last_abort_realign = 0;
    // Per seat, the newest epoch count seen in a BEGIN of its own (it had ended every episode of
    // its own counted before), and the newest count of an episode it sent seal rows for (it took
    // part in that one, so every later BEGIN of its own is counted past it).
    uint32_t begun_count[8] = {}, joined_count[8] = {};
    uint32_t peer_abort_last_epoch = kNone, peer_commit_epoch = kNone, peer_commit_tick = 0;
    uint32_t peer_ahead_force_load = 0;
    uint8_t peer_ahead_light_episode = 0;

    // The last begin was refused for a reason that can clear: a snapshot below its tick is held,
    // none confirmed yet, or its load waits out a tip-hold holdoff or the peer-frontier gate.
    uint8_t refusal_clears = 0;

    // Log suppression state.
    int64_t refused_mismatch = -1;
    uint32_t refused_similar = 0;
    OncePer log_cooldown_sim, log_holdoff_sim, log_gate_sim, log_rows_wait;
    uint32_t tb_our = kNone, tb_peer = kNone, tb_repeats = 0;
    uint32_t rf_epoch = kNone, rf_load = kNone, rf_repeats = 0;

    // The frontier a NACK reports is the one the refusal was made on, in every copy: a later one at or
    // past the load would tell the initiator this machine had resolved past its load (a zombie
    // BEGIN), so it would keep live and floor its loads above the one agreed snapshot it can use.
    uint32_t follow_nack_frontier = 0;
    OncePer log_fmv_media_sim, log_fmv_extend_sim, log_heal_hold_sim;
    OncePer log_kf_no_snap;
};

extern RbEngine g_rbe;

inline bool OncePer::first(uint32_t v)
{
    if (any && value == v && generation == g_rbe.latch_generation)
        return false;
    any = true;
    value = v;
    generation = g_rbe.latch_generation;
    return true;
}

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
void restore_held_live_resume();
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
const uint8_t* media_kf_source(uint32_t tick, uint64_t* size);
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
// The running episode's wrong guess (its mismatch and corrected seat) when this machine began it.
YieldedGuess own_guess();
void hand_back_unreplayed(const YieldedGuess& y, const char* why);
void follow_begin(uint32_t epoch, uint32_t mismatch, uint32_t load, uint32_t target, int32_t slot, uint8_t flags,
                  YieldedGuess& yielded);
void apply_stashed_begin();
// The seat sent seal rows for the running episode.
void note_seat_joined(int seat, uint32_t epoch);
void yield_to_peer_begin();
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
bool heal_load_from_pin(uint32_t mismatch, uint32_t* load);

// The highest snapshot at or below top (and at or above the ring's oldest) that passes keep.
template <class Keep>
bool search_down(uint32_t top, Keep keep, uint32_t& out)
{
    const uint32_t oldest = rbe_snap_ring_oldest_tick(g_rbe.ring);
    if (!rbe_snap_ring_count(g_rbe.ring) || top < oldest)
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
