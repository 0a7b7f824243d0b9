// Binds the pacing scheduler to session control and to the rollback engine's gates.
#include "psx/np_sched.h"

#include "psx/rb_status.h"
#include "psx/rbe_snap_ring.h"
#include "psx/rnet_sched.h"

extern "C" {

// Connects the pacing scheduler to this program's session and rollback engine. Each gate takes an
// unused context pointer and answers from the engine's status queries. np_sched_bind puts the
// gates and the caller's session pointers into one binding, through which the scheduler asks
// whether the next tick may be admitted. The remaining functions forward to the scheduler and keep
// no state here.
uint32_t np_gate_now_ms(void*) { return uint32_t(rbe_mono_ms()); }
uint32_t np_gate_rtt_ms(void*) { return psx_netplay_rb_rtt_estimate_ms(); }
int np_gate_episode_active(void*) { return psx_netplay_rb_active(); }
int np_gate_tip_holding(void*) { return psx_netplay_rb_tip_holding(); }
int np_gate_lockstep_no_invent(void*) { return psx_netplay_rb_lockstep_no_invent(); }

// Names the reason for a lockstep stall by the first condition that holds. The order decides the
// answer: a tick with media playing reports fmv_media even when the settle window is open too, and
// the last tag is what remains when none of the four tests applies.
const char* np_gate_lockstep_stall_tag(void*)
{
    if (psx_netplay_rb_fmv_media_active())
        return "fmv_media";
    if (psx_netplay_rb_fmv_desync_hold())
        return "fmv_desync_hold";
    if (psx_netplay_rb_post_fmv_heal_sticky())
        return "heal_sticky";
    if (psx_netplay_rb_fmv_settle_active())
        return "fmv_settle";
    return "fmv_lockstep";
}

int np_gate_media_active(void*) { return psx_netplay_rb_fmv_media_active(); }
int np_gate_desync_hold(void*) { return psx_netplay_rb_fmv_desync_hold(); }

// Holds the first tick until both machines booted identically.
int np_gate_pre_admit_hold(void*, uint32_t sim, const char** tag)
{
    // Only sim tick 1 can be held, and not while an episode runs. The boot gate stands last
    // because calling it has effects: it may send the local digest again and it latches success.
    if (sim != 1 || psx_netplay_rb_active() || !psx_netplay_rb_boot_dig0_gate())
        return 0;
    if (tag)
        *tag = "boot_dig0_wait";
    return 1;
}

uint32_t np_gate_episode_count(void*) { return psx_netplay_rb_episode_count(); }
uint64_t np_gate_replay_ticks_total(void*) { return psx_netplay_rb_replay_ticks_total(); }

void np_sched_bind(const NpSchedBindArgs* args)
{
    // Null detaches the scheduler from the session and the gates.
    if (!args) {
        rnet_sched_bind(nullptr);
        return;
    }
    // Value-initialised, so a binding field that is not assigned below reads as zero or null.
    RNetSchedBinding b{};
    b.session = args->session;
    b.delay = args->delay;
    b.prediction = args->prediction;
    b.local_slot = args->local_slot;
    b.relay = args->relay;
    b.now_ms = np_gate_now_ms;
    b.rtt_ms = np_gate_rtt_ms;
    b.episode_active = np_gate_episode_active;
    b.tip_holding = np_gate_tip_holding;
    b.lockstep_no_invent = np_gate_lockstep_no_invent;
    b.lockstep_stall_tag = np_gate_lockstep_stall_tag;
    b.media_active = np_gate_media_active;
    b.desync_hold = np_gate_desync_hold;
    b.pre_admit_hold = np_gate_pre_admit_hold;
    b.episode_count = np_gate_episode_count;
    b.replay_ticks_total = np_gate_replay_ticks_total;
    rnet_sched_bind(&b);
}

void np_sched_reset_session(void) { rnet_sched_reset_session(); }
uint32_t np_sched_wire_for_sim(uint32_t sim) { return rnet_sched_wire_for_sim(sim); }
int np_sched_real_delay_enabled(void) { return rnet_sched_real_delay_enabled(); }
void np_sched_sync_delay_from_session(void) { rnet_sched_sync_delay_from_session(); }
int np_sched_pre_admit(uint32_t sim, uint32_t wire, const RNetSessionStats* stats)
{
    return rnet_sched_pre_admit(sim, wire, stats);
}
int np_sched_on_remote_miss(int seat, uint32_t sim, uint32_t wire, const RNetSessionStats* stats, int pcap,
                            char* reason, size_t reason_size)
{
    return rnet_sched_on_remote_miss(seat, sim, wire, stats, pcap, reason, reason_size);
}
void np_sched_note_remote_hit(void) { rnet_sched_note_remote_hit(); }
void np_sched_post_admit(int invented) { rnet_sched_post_admit(invented); }
void np_sched_set_admit_stall(const char* tag) { rnet_sched_set_admit_stall(tag); }
void np_sched_clear_admit_stall(void) { rnet_sched_clear_admit_stall(); }
const char* np_sched_admit_stall_tag(void) { return rnet_sched_admit_stall_tag(); }
void np_sched_note_mispredict(uint32_t age_ticks) { rnet_sched_note_mispredict(age_ticks); }
void np_sched_note_episode_boundary(void) { rnet_sched_note_episode_boundary(); }
// The rollback engine calls this at each begin, commit and abort; it does the same as
// np_sched_note_episode_boundary.
void psx_netplay_timesync_on_episode_boundary(void) { rnet_sched_note_episode_boundary(); }
void np_sched_arm_absurd_invent_catchup(void) { rnet_sched_arm_absurd_invent_catchup(); }

}  // extern "C"
