// The rollback engine over the episode controller, the snapshot ring and the baseline pin.
#include "psx/rb_engine.h"

#include "psx/boot_state.h"
#include "psx/cdrom.h"
#include "psx/cpu_state.h"
#include "psx/cycles.h"
#include "psx/env_switch.h"
#include "psx/frontend_notify.h"
#include "psx/gpu.h"
#include "psx/gpu_vblank.h"
#include "psx/gpu_vram_dirty.h"
#include "psx/hash.h"
#include "psx/interrupts.h"
#include "psx/mdec.h"
#include "psx/memory.h"
#include "psx/netplay.h"
#include "psx/netplay_frame.h"
#include "psx/netplay_session.h"
#include "psx/np_sched.h"
#include "psx/overlays.h"
#include "psx/pad_ext.h"
#include "psx/rnet_proto.h"
#include "psx/rnet_session.h"
#include "psx/scheduler.h"
#include "psx/sio.h"
#include "psx/spu.h"
#include "psx/state_digest.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>

namespace {

// Repairs ticks that ran on wrongly guessed peer inputs: the machines agree on a snapshot, load
// it, replay with the real inputs and compare digests before going on. begin_rewind_at starts an
// episode and follow_begin joins a peer's. psx_netplay_rb_pump moves messages, phases and
// timeouts, try_admit and finish_frame run the replayed ticks, and flush_resume enters the guest.
// The state is file-wide beside the controller g_rb, so bind and start come before the rest.
// Matching tips lead to a tip hold, another span or live play; failures end in abort_episode,
// often with a realign.
constexpr uint32_t kRingDepth = 40;
// Ceiling of the dense tick list while a tip hold has an agreed tick. At other times the list is
// bounded by g_snap_dense, whose setting accepts 0 to 24 and so does not exceed this.
constexpr uint32_t kDenseCap = 24;
// The BIOS range as the resume tests know it. Only these uncached addresses count as BIOS; the
// same ROM reached through another address segment fails in_bios.
constexpr uint32_t kBiosLo = 0xBFC00000u, kBiosHi = 0xBFCFFFFFu;

RNetRbBinding g_bind{};
// Bit 0 says that g_bind holds a binding. Code tests it before it looks at a pointer in g_bind,
// because an unbound engine leaves them all null.
uint8_t g_bound = 0;
RNetRb* g_rb = nullptr;
RbeSnapRing* g_ring = nullptr;
// When set, this variable is the sim clock for reads and writes, and the session's own tick is
// left alone. sim_tick and set_sim_tick are the two places that choose between them.
uint32_t* g_sim_source = nullptr;

// The last address that passed rb_resume_pc_ok, in canonical form. It stands in when the live pc
// is not one the guest can be resumed at, both for snapshots and for audit digests.
uint32_t g_last_good_bb_pc = 0;
// Ticks of the extra snapshots taken near the tip, in the order they were requested.
// tip_dense_push evicts from the front and drops the ring's snapshot of that tick with it, unless
// tick_protected keeps it.
std::deque<uint32_t> g_tip_dense;

// A snapshot asked for by psx_netplay_rb_request_snap and written by psx_netplay_rb_poll once a
// resumable pc is known. There is one slot: a newer request replaces one that still waits.
uint8_t g_pending_save_valid = 0;
uint32_t g_pending_save_tick = 0;
// The one pending load, shared by an episode's load, a re-replay and a live realign.
// g_live_realign_pending and g_tip_extend_rereplay tell try_apply_pending_load which of them it is
// serving, so whoever fills the slot must set those flags to match.
uint8_t g_pending_load_valid = 0;
uint32_t g_pending_load_tick = 0;
// Restoring a snapshot changes the machine but does not enter guest code. The jump to this address
// waits for psx_netplay_rb_flush_resume, which may first need the phase to reach Replay or the
// next tick to be admitted.
uint8_t g_pending_resume_valid = 0;
uint32_t g_pending_resume_pc = 0;
uint8_t g_live_realign_pending = 0;
// Set once the running episode's baseline is in the machine. abort_episode reads it: an episode
// that ends after this point has moved the machine away from the live tick, so a realign has to
// follow.
uint8_t g_snap_applied = 0;
// The tick the machine was last restored to for an episode. It outlives the episode, which lets an
// abort still use it for the fork cap and as a realign point.
uint32_t g_episode_load_tick = 0;
// Snapshots up to this tick come from a replayed or pinned machine. request_snap skips live saves
// at or below it, so that a live save does not overwrite them; a realign cuts it back.
uint32_t g_auth_snap_through = 0;
// The pending load belongs to a re-replay of the held tip.
uint8_t g_tip_extend_rereplay = 0;
// An ownership chain continues from the pin instead of reloading; hops of the running chain.
uint32_t g_ownership_skip_snap = 0;
uint32_t g_ownership_chain_hops = 0;
// The hop that begins the next span of an ownership chain, the tip the chain began at, and the
// window after a live exit in which no chain hop is taken.
uint8_t g_ownership_chain = 0;
uint32_t g_ownership_chain_frontier = 0, g_ownership_chain_origin_tip = 0;
uint32_t g_chain_suppress_until_tip = 0;
int64_t g_chain_suppress_until_ms = 0;
// The replay span is empty because load and target are the same tick. No tick will finish, so
// finish_frame cannot start the verification; flush_resume does it when it is about to resume the
// guest.
uint8_t g_empty_span_verify = 0;
// Host time of the last sign of life in a replay: a tick armed, a tick finished or the guest
// resumed. Zero means the timer is off; kReplayStallMs without a change aborts the episode.
int64_t g_replay_progress_ms = 0;

// The core digest of the machine when a replayed tick finished.
uint8_t s_resim_audit_valid = 0;
uint32_t s_resim_audit_sim = 0;
uint32_t s_resim_audit_core = 0;

// Media state the snapshot cadence reads; the media windows move it.
uint8_t g_was_in_fmv = 0;
// lo and hi bound the ticks at which media were seen playing, and the last one is the tick at
// which they stopped. Zero stands for not seen, so comparisons treat 0 separately.
uint32_t g_fmv_media_lo = 0, g_fmv_media_hi = 0, g_fmv_media_end_sim = 0;
// Exclusive ends of two windows: each is open while the sim tick is below it. Both are set when
// media stop, the settle window 24 ticks on and the lockstep 180 ticks on, and the lockstep's can
// be moved later.
uint32_t g_fmv_settle_until = 0, g_fmv_lockstep_until = 0;
// The first flag holds back guesses and ordinary episodes because the machines did not come to
// agree after media. The second marks the state in which they are taken to differ by platform and
// seat 0 keeps offering keyframes.
uint8_t g_fmv_unmatched_desync = 0, g_post_fmv_platform_nondet = 0;
uint32_t g_fmv_dense_through = 0;
// Stages of a keyframe episode: it wants a keyframe, the keyframe is in place, the host's probe is
// open, the host's transfer has started. The load stays pending while the first is set and the
// second is not.
uint8_t g_media_kf_episode = 0, g_media_kf_ready = 0, g_media_kf_host_armed = 0, g_media_kf_sending = 0;
int64_t g_media_kf_wait_ms = 0;  // since when the state channel has been idle with no keyframe in place
bool g_logged_fmv_defer = false;
// After media: ticks the ledger confirmed since media end, the lockstep's release and the desync
// hold armed when the cores never matched again.
uint32_t g_fmv_core_match_streak = 0, g_fmv_confirm_seen = 0;
uint8_t g_fmv_lockstep_released = 0;
uint32_t g_fmv_unmatched_desync_arm_sim = 0;
// Healing a fork after media with a keyframe episode, and the platform-nondeterminism state.
uint32_t g_post_fmv_heal_sticky_until = 0, g_post_fmv_heal_fork_tick = 0;
// The fork the last heal was begun for and how many heals it has had. A fourth heal at the same
// fork is not begun; the platform state is entered instead.
uint32_t g_post_fmv_heal_loop_fork = 0, g_post_fmv_heal_loop_count = 0;
// The first flag asks the next begin to make its episode a heal; the second says that the running
// episode is one. A begin turns the first into the second.
uint8_t g_request_post_fmv_heal = 0, g_post_fmv_heal_kf = 0;
// The tip kept when the platform state was entered, the sim tick from which the next keyframe may
// be offered, and the number of offers made so far at a fork that did not go away.
uint32_t g_post_fmv_platform_keep_tick = 0, g_platform_kf_next_sim = 0, g_platform_kf_stream_count = 0;

// Checksums of the snapshots taken while media play, newest at g_media_crc_head - 1.
constexpr uint32_t kMediaCrcCap = 32;
struct MediaCrc {
    uint32_t tick, size, checksum;
};
MediaCrc g_media_crc[kMediaCrcCap] = {};
// The head is the slot written next and wraps at the capacity, while the count stops growing
// there. The last one is the highest load tick whose keyframe bytes were found equal on both
// sides.
uint32_t g_media_crc_head = 0, g_media_crc_n = 0, g_media_crc_peer_match_through = 0;

// The agreed watermark. The flag is needed because 0 is a possible tick. While it is set,
// snapshots from g_agreed_span_lo to g_agreed_through count as loads both machines accept without
// further ledger evidence.
uint8_t g_agreed_valid = 0;
uint32_t g_agreed_through = 0;
uint32_t g_agreed_span_lo = 0;
// The tick the slowest peer has resolved, taken as the minimum over g_peer_frontier for the peer
// seats. It bounds which loads the peers can be expected to follow.
uint32_t g_peer_resolved_through = 0;
uint32_t g_peer_frontier[16] = {};
// What this machine last told the peers it has resolved. The pump repeats it every 100 ms while
// the peers' own figure lies below it, because a single message can be lost.
uint32_t g_local_advertised_through = 0;

// One snapshot kept apart from the ring, so eviction there cannot take it away. The buffer belongs
// to this file and goes back through pin_free; pin_holds wants the flag, the tick and the buffer
// to agree.
uint8_t g_pin_valid = 0;
uint32_t g_pin_tick = 0;
uint8_t* g_pin_data = nullptr;
uint64_t g_pin_size = 0;

// Committed spans, counted for each hop of an ownership chain too. The tick counters below it
// count armed replay ticks: g_replay_ticks is drained by its reader, the total runs on through the
// match.
uint32_t g_episode_count = 0;
uint64_t g_replay_ticks = 0;
uint64_t g_replay_ticks_total = 0;
// Exclusive upper bound for the next load after a baseline mismatched or a replay diverged; 0
// means no cap. Since machines already differed at that tick, loading there again would fail in
// the same way.
uint32_t g_bl_fork_cap = 0;
// Highest load tick a peer refused because it was already past it; 0 means none. Loads at or below
// it are not offered again until a commit or a new match clears it.
uint32_t g_peer_nack_floor = 0;
// The agreed tick of the peer whose NACK raised the floor: the peer holds it and takes a load there,
// so its snapshot stays in the ring while loads must lie above the floor.
uint32_t g_peer_frontier_keep = 0;
// A realign onto this tick is this machine's alone: the peer refused the episode and stays on its
// timeline, so its digests of the ticks run again still count.
uint32_t g_lone_realign_tick = 0;
bool g_lone_realign = false;
// Class and realign tick the next ABORT carries.
uint32_t g_abort_wire_class = 1, g_abort_wire_realign_tick = 0;

// Log latches.
bool g_logged_save_ok = false;
bool g_logged_save_fail = false;
bool g_logged_defer = false;
bool g_logged_drop = false;

// Settings latched once per process.
uint32_t g_snap_interval = 16;
uint32_t g_snap_dense = 8;
uint32_t g_fmv_snap_interval = 2;

// "%u" within a range; anything else keeps the default (-1 here).
int64_t parse_u32_in(const char* v, uint32_t lo, uint32_t hi)
{
    // The scan accepts leading blanks and ignores what follows the digits: "12x" reads as 12. With
    // a range of 1 to 32, "0", "40" and "x" each give -1, and the caller then uses its default.
    unsigned parsed = 0;
    if (!v || !*v || std::sscanf(v, "%u", &parsed) != 1 || parsed < lo || parsed > hi)
        return -1;
    return parsed;
}

void read_settings()
{
    static PsxEnvSwitch s_interval{"PSX_NET_SNAP_INTERVAL", [](const char* v) { return parse_u32_in(v, 1, 32); }};
    static PsxEnvSwitch s_dense{"PSX_NET_SNAP_DENSE", [](const char* v) { return parse_u32_in(v, 0, 24); }};
    static PsxEnvSwitch s_fmv{"PSX_NET_FMV_SNAP_INTERVAL", [](const char* v) { return parse_u32_in(v, 1, 16); }};
    const int64_t interval = psx_env_get(&s_interval);
    const int64_t dense = psx_env_get(&s_dense);
    const int64_t fmv = psx_env_get(&s_fmv);
    // A negative value means unset or rejected. The live grid then has a snapshot every 16 ticks,
    // with 8 dense ones near the tip.
    g_snap_interval = interval < 0 ? 16 : uint32_t(interval);
    g_snap_dense = dense < 0 ? 8 : uint32_t(dense);
    // Without a setting the cadence during media is every 2 ticks when media keyframes are on and
    // every 4 when they are off.
    g_fmv_snap_interval = fmv >= 0 ? uint32_t(fmv) : rb_media_kf_enabled() ? 2 : 4;
}

// An ownership-chain setting, read at every use: the decimal number at the start of the text (0
// when there is none); -1 when unset, empty or outside lo..hi.
int64_t chain_setting(const char* name, int64_t lo, int64_t hi)
{
    const char* v = std::getenv(name);
    if (!v || !*v)
        return -1;
    const long long n = std::strtoll(v, nullptr, 10);
    return n < lo || n > hi ? -1 : n;
}

uint32_t sim_tick()
{
    return g_sim_source ? *g_sim_source : psx_netplay_sim_tick();
}

// Writes to the same clock sim_tick reads from. With neither a source variable nor a bound session
// the call has no effect.
void set_sim_tick(uint32_t t)
{
    if (g_sim_source)
        *g_sim_source = t;
    else if ((g_bound & 1) && g_bind.session && *g_bind.session)
        rnet_session_set_sim_tick(*g_bind.session, t);
}

CPUState* bound_cpu()
{
    return (g_bound & 1) && g_bind.cpu ? *g_bind.cpu : nullptr;
}

// The pair of values snapshots are stamped and checked with. Without a complete binding there is
// no such pair, so savers and loaders treat false as not ready yet and leave the machine alone.
bool integrity(uint32_t& a, uint32_t& b)
{
    if (!(g_bound & 1) || !g_bind.integrity_a || !g_bind.integrity_b)
        return false;
    a = *g_bind.integrity_a;
    b = *g_bind.integrity_b;
    return true;
}

// A missing or zero seat count reads as 2, so loops over seats still cover a two-player match.
// player_count returns the raw number, where 0 means unknown.
uint32_t seat_count()
{
    return (g_bound & 1) && g_bind.seats && *g_bind.seats ? *g_bind.seats : 2;
}

bool in_bios(uint32_t pc) { return pc >= kBiosLo && pc <= kBiosHi; }

// Alignment, dispatch and vector tests shared by every resume candidate.
bool pc_basic_ok(uint32_t pc)
{
    // 0xBFC00180 is the exception vector in the BIOS ROM. Resuming there would run an exception
    // handler with no exception in progress.
    if (pc & 3u || !psx_is_dispatchable(pc) || pc == 0xBFC00180u)
        return false;
    // The mask ignores bit 7 and the two lowest bits, so for aligned addresses it rejects
    // 0x80000000 and 0x80000080, the exception vectors in RAM.
    return (pc & ~0x83u) != 0x80000000u;
}

// Gives the buffer back and forgets the tick with it. Code that has passed the buffer on must
// clear g_pin_data first, or the same buffer would be given back twice.
void pin_free()
{
    rbe_snap_buffer_give(g_pin_data);
    g_pin_data = nullptr;
    g_pin_size = 0;
    g_pin_valid = 0;
    g_pin_tick = 0;
}

bool pin_holds(uint32_t tick) { return g_pin_valid && g_pin_tick == tick && g_pin_data; }

void pin_baseline_from_ring(uint32_t tick)
{
    uint64_t size = 0;
    const uint8_t* blob = rbe_snap_ring_peek(g_ring, tick, &size);
    // A tick the ring does not hold leaves the old pin in place.
    if (!blob || !size)
        return;
    // Into the pin it replaces when it can: then only what changed between the two is copied.
    uint8_t* copy = boot_state_copy_snap_buffer(blob, size, g_pin_data, g_pin_size);
    if (!copy)
        return;
    g_pin_data = nullptr;  // reused or released by the copy
    pin_free();
    g_pin_data = copy;
    g_pin_size = size;
    g_pin_tick = tick;
    g_pin_valid = 1;
    std::fprintf(stderr, "velmora: rb baseline pinned tick=%u bytes=%zu\n", tick, size_t(size));
}

// Drops what was asked for but not yet done. The tip-extend, chain and keyframe flags that qualify
// a pending load are not touched here; clear_match_state resets those separately.
void clear_requests()
{
    g_pending_save_valid = 0;
    g_pending_save_tick = 0;
    g_pending_load_valid = 0;
    g_pending_load_tick = 0;
    g_pending_resume_valid = 0;
    g_pending_resume_pc = 0;
    g_live_realign_pending = 0;
}

void clear_media_state()
{
    g_was_in_fmv = 0;
    g_fmv_media_lo = g_fmv_media_hi = g_fmv_media_end_sim = 0;
    g_fmv_settle_until = g_fmv_lockstep_until = 0;
    g_fmv_unmatched_desync = g_post_fmv_platform_nondet = 0;
    g_fmv_dense_through = 0;
    g_media_kf_episode = g_media_kf_ready = g_media_kf_host_armed = g_media_kf_sending = 0;
    g_logged_fmv_defer = false;
    g_fmv_core_match_streak = g_fmv_confirm_seen = 0;
    g_fmv_lockstep_released = 0;
    g_fmv_unmatched_desync_arm_sim = 0;
    g_post_fmv_heal_sticky_until = g_post_fmv_heal_fork_tick = 0;
    g_post_fmv_heal_loop_fork = g_post_fmv_heal_loop_count = 0;
    g_request_post_fmv_heal = g_post_fmv_heal_kf = 0;
    g_post_fmv_platform_keep_tick = g_platform_kf_next_sim = g_platform_kf_stream_count = 0;
    std::memset(g_media_crc, 0, sizeof g_media_crc);
    g_media_crc_head = g_media_crc_n = g_media_crc_peer_match_through = 0;
}

// Resets what belongs to the timeline of one match. The agreement, the abort bookkeeping, the
// episode fields and the boot gate have clear functions of their own; shutdown runs all of them, a
// cold reset only this one and dig0_clear.
void clear_match_state()
{
    g_tip_dense.clear();
    pin_free();
    clear_requests();
    g_replay_ticks = 0;
    g_replay_ticks_total = 0;
    g_last_good_bb_pc = 0;
    g_snap_applied = 0;
    g_episode_load_tick = 0;
    g_auth_snap_through = 0;
    g_tip_extend_rereplay = 0;
    g_ownership_skip_snap = 0;
    g_ownership_chain_hops = 0;
    g_empty_span_verify = 0;
    g_replay_progress_ms = 0;
    s_resim_audit_valid = 0;
    s_resim_audit_sim = s_resim_audit_core = 0;
    clear_media_state();
}

// Forgets everything the machines have agreed on, with the fork cap and the NACK floor. After this
// the next load choice rests on the ledger or on the plain snapshot grid.
void clear_agreement()
{
    g_agreed_valid = 0;
    g_agreed_through = 0;
    g_agreed_span_lo = 0;
    g_peer_resolved_through = 0;
    std::memset(g_peer_frontier, 0, sizeof g_peer_frontier);
    g_local_advertised_through = 0;
    g_bl_fork_cap = 0;
    g_peer_nack_floor = 0;
    g_peer_frontier_keep = 0;
    g_lone_realign = false;
}

// Episode steps, defined with the episode machinery further down.
void abort_episode(const char* why);
void abort_failed_load(uint32_t tick);
bool realign_lone_below(uint32_t below, const char* why);
void maybe_send_baseline();
int tip_extend_keep_live(uint32_t tick);
void arm_rereplay_after_load(uint32_t tick);
void enter_verify_at_tip(uint32_t tip);
void compare_post(uint32_t tip, uint32_t core, uint32_t av);
void export_local_seals();

// Controller callback that writes into the ring itself, so the output buffer and size are left
// untouched.
int host_save_state(void*, uint32_t tick, uint8_t**, uint64_t*)
{
    CPUState* cpu = bound_cpu();
    uint32_t a = 0, b = 0;
    if (!g_ring || !cpu || !integrity(a, b))
        return -1;
    const uint32_t pc = pick_snap_resume_pc(cpu, 0);
    if (!pc)
        return -1;
    // The resume address goes into a copy. The running CPU keeps its own pc, which may be one that
    // a restore could not continue from.
    CPUState copy = *cpu;
    copy.pc = pc;
    return netplay_snap_ring_save(g_ring, tick, &copy, a, b) ? 0 : -1;
}

// Only notes the request and reports success. The machine is replaced later in
// try_apply_pending_load, at a point where the guest is not in the middle of running.
int host_load_state(void*, uint32_t tick, const uint8_t*, uint64_t)
{
    g_pending_load_tick = tick;
    g_pending_load_valid = 1;
    return 0;
}

// Nothing to do: replayed ticks are run by the guest itself, admitted through
// psx_netplay_rb_try_admit and closed by psx_netplay_rb_finish_frame.
int host_advance_sim(void*) { return 0; }

uint32_t host_state_digest(void*)
{
    CPUState* cpu = bound_cpu();
    return cpu ? netplay_core_digest(cpu) : 0;
}

int host_hash_confirm_through(void*, uint32_t tick)
{
    return (g_bound & 1) && g_bind.ledger ? rnet_hc_confirm_through(g_bind.ledger, tick) : 0;
}

int host_promote_from_session(int seat, uint32_t tick, RNetInputRow* out);

// Looks for a seat's row in order of trust: the frame received from the peer, which is also
// promoted into the history, then what the history holds, and last an invented row. Zero means
// none of the three produced one.
int host_get_input_row(void*, uint32_t seat, uint32_t tick, RNetInputRow* out)
{
    if (host_promote_from_session(int(seat), tick, out))
        return 1;
    RNetInputHistory* ih = (g_bound & 1) ? g_bind.input_history : nullptr;
    if (!ih)
        return 0;
    if (rnet_ih_get(ih, seat, tick, out))
        return 1;
    return rnet_ih_invent_idle(ih, seat, tick, out) ? 1 : 0;
}

int host_promote_from_session(int seat, uint32_t tick, RNetInputRow* out)
{
    // Copies a remote seat's received frame into the input history as a real row, replacing a
    // guess there. It returns 0 for the local seat and for a frame that is absent or short;
    // callers then fall back on the history.
    if (!(g_bound & 1) || !g_bind.session || !*g_bind.session || !g_bind.input_history || seat < 0)
        return 0;
    RNetSession* s = *g_bind.session;
    // The session files inputs by wire tick, so the sim tick has to be mapped before the lookup.
    const uint32_t wire = np_sched_wire_for_sim(tick);
    RNetInputFrame frame{};
    const uint32_t local = g_bind.local_slot ? *g_bind.local_slot : 0;
    // The local queue is read by the session itself; remote seats come from their wire frames.
    if (uint32_t(seat) == local || !rnet_session_peek_remote_input(s, uint32_t(seat), wire, &frame) ||
        frame.payload_len < 8)
        return 0;
    // Two button bytes with the low byte first, four stick bytes, then the pad mode. Bytes FE FF
    // read as buttons 0xFFFE. The length test above makes all of these reads lie inside the
    // payload.
    const uint8_t* d = frame.payload;
    PsxNetPad pad{};
    pad.buttons = uint16_t(d[0] | (d[1] << 8));
    for (int i = 0; i < 4; ++i)
        pad.stick[i] = d[2 + i];
    // A mode of 4 or more from the wire is taken as 0, which keeps the value inside the range this
    // code accepts.
    pad.mode = d[6] >= 4 ? 0 : d[6];
    RNetInputRow row{};
    if (!netplay_ih_pad_to_frame(&pad, tick, 0, &row))
        return 0;
    rnet_ih_promote(g_bind.input_history, uint32_t(seat), &row);
    if (out)
        *out = row;
    return 1;
}

// Drops the snapshot of an evicted dense tick unless something still needs it.
bool tick_protected(uint32_t t)
{
    if (pin_holds(t))
        return true;
    if (rnet_rb_is_active(g_rb) && rnet_rb_get_load_tick(g_rb) == t)
        return true;
    // Without it a fork past the floor found no snapshot both machines take: the grid's ticks
    // below the peer's frontier lie at or under the floor.
    if (g_peer_nack_floor && t > g_peer_nack_floor && t == g_peer_frontier_keep)
        return true;
    // Ticks in the agreed span are loads choose_load_tick_inner accepts without other evidence, so
    // their snapshots must outlive the dense list.
    return g_agreed_valid && t >= g_agreed_span_lo && t <= g_agreed_through;
}

// Whether the tick joined the dense ticks (a full list that may not let go of its oldest takes none).
bool tip_dense_push(uint32_t tick)
{
    // With the dense setting at 0 no tick joins, and the caller keeps to the interval grid.
    if (!g_snap_dense)
        return false;
    // c is the agreed tick during a tip hold and 0 otherwise. A hold may fill the list to
    // kDenseCap, because a correction can ask for any of the ticks that ran since the agreed one.
    const uint32_t c = rnet_rb_is_tip_holding(g_rb) && g_agreed_valid ? g_agreed_through : 0;
    const uint32_t cap = c ? kDenseCap : g_snap_dense;
    // With the setting at 8 and no hold, a ninth tick pushes the oldest out, and the ring drops
    // that tick's snapshot unless it is protected. The loop rather than a single test brings the
    // list down when the cap shrinks after a hold.
    while (g_tip_dense.size() >= cap) {
        const uint32_t old = g_tip_dense.front();
        // During a hold the ticks past the agreed one may still be loaded by a re-replay, so
        // eviction stops at the first of them even though the list is full.
        if (c && old > c)
            break;
        g_tip_dense.pop_front();
        if (!tick_protected(old))
            rbe_snap_ring_drop_tick(g_ring, old);
    }
    // Reached with a full list when nothing was allowed to leave. The caller learns that the tick
    // was not listed and falls back on the interval grid.
    if (g_tip_dense.size() >= kDenseCap)
        return false;
    g_tip_dense.push_back(tick);
    return true;
}

// Brings the parts that count against the cycle clock in line with the restored time. It runs
// after each successful restore and before the guest resumes; otherwise deadlines from the
// abandoned timeline would still apply.
void after_restore(CPUState* cpu)
{
    psx_cycles_resync_after_restore(cpu);
    interrupts_resync_after_restore();
    cdrom_resync_deadlines_after_restore();
    // CD audio is reset only when the snapshot did not bring its state along and no stream is
    // running or about to run. The flag is then cleared so that the next restore is judged by
    // itself.
    if (!g_spu_cd_restored && !cdrom_xa_stream_active() && !cdrom_fmv_stream_pending())
        spu_cd_audio_reset();
    g_spu_cd_restored = 0;
    overlay_loader_clear_lazy_miss();
    psx_frontend_on_rb_snap_loaded();
}

// After a realign the ticks past it run again, so whatever was concluded about them no longer
// counts. Digests, agreement, peer frontiers, snapshots and dense ticks are all cut back to the
// realign tick.
void realign_invalidate_evidence(uint32_t tick)
{
    if ((g_bound & 1) && g_bind.ledger) {
        // When this machine reruns the ticks alone, the peers' digests of them still describe
        // their unchanged timeline and are worth comparing against. In a shared realign both sides
        // run anew and the old digests have to go.
        if (g_lone_realign && g_lone_realign_tick == tick)
            rnet_hc_rerun_after(g_bind.ledger, tick);
        else
            rnet_hc_prime_after(g_bind.ledger, tick);
    }
    // The low end follows the high end down, which keeps the span from turning inside out. Agreed
    // 64..96 with a realign at 48 becomes 48..48.
    if (g_agreed_valid && g_agreed_through > tick) {
        g_agreed_through = tick;
        g_agreed_span_lo = std::min(g_agreed_span_lo, tick);
    }
    // The peers' figures are cut as well, because the minimum over g_peer_frontier would otherwise
    // bring the old higher tick back at the next RESOLVED message.
    g_peer_resolved_through = std::min(g_peer_resolved_through, tick);
    for (uint32_t& f : g_peer_frontier)
        f = std::min(f, tick);
    g_local_advertised_through = std::min(g_local_advertised_through, tick);
    // The dense list is pruned right after the ring, so it does not go on listing ticks whose
    // snapshots have just been dropped.
    const uint32_t dropped = rbe_snap_ring_drop_after(g_ring, tick);
    g_tip_dense.erase(std::remove_if(g_tip_dense.begin(), g_tip_dense.end(), [&](uint32_t t) { return t > tick; }),
                      g_tip_dense.end());
    g_auth_snap_through = std::min(g_auth_snap_through, tick);
    std::fprintf(stderr, "velmora: rb realign evidence clamp tick=%u (snaps_dropped=%u)\n", tick, dropped);
}

bool pc_resumable(uint32_t pc) { return rb_resume_pc_ok(pc) || (in_bios(pc) && pc_basic_ok(pc)); }

// The entry for tick among the newest ones held, or null.
MediaCrc* media_crc_find(uint32_t tick)
{
    for (uint32_t i = 0; i < std::min(g_media_crc_n, kMediaCrcCap); ++i) {
        // The head is the next slot to write, so the newest entry is one before it. Adding the
        // capacity first keeps the unsigned index from going below zero: head 0 and i 0 give slot
        // 31.
        MediaCrc& e = g_media_crc[(g_media_crc_head + kMediaCrcCap - 1 - i) % kMediaCrcCap];
        if (e.tick == tick)
            return &e;
    }
    return nullptr;
}

void media_crc_record(uint32_t tick, uint32_t size, uint32_t checksum)
{
    // A tick saved again, as in a replay, updates its entry in place. Each tick therefore has at
    // most one entry and a lookup cannot return a stale checksum.
    if (MediaCrc* e = media_crc_find(tick)) {
        e->size = size;
        e->checksum = checksum;
        return;
    }
    g_media_crc[g_media_crc_head] = {tick, size, checksum};
    g_media_crc_head = (g_media_crc_head + 1) % kMediaCrcCap;
    if (g_media_crc_n < kMediaCrcCap)
        ++g_media_crc_n;
}

// The replay audit of the last finished tick: taken for a load, forgotten by it.
struct Audit {
    bool valid;
    uint32_t sim, core;
};
Audit take_audit()
{
    const Audit a{s_resim_audit_valid != 0, s_resim_audit_sim, s_resim_audit_core};
    s_resim_audit_valid = 0;
    return a;
}

// The ownership chain goes on from the agreed tick it already holds: restore it and resume
// without reloading a ring snapshot. False when neither the pin nor the ring could restore it.
bool skip_snap_continue(CPUState* cpu, uint32_t tick, uint32_t a, uint32_t b)
{
    bool ok = false;
    // The pin comes first because it normally is the verified machine of the tick the chain
    // continues from. The ring is the fallback, and then the loaded tick becomes the pin.
    if (pin_holds(tick))
        ok = boot_state_load_buffer(g_pin_data, g_pin_size, a, b, cpu) != 0;
    if (!ok && netplay_snap_ring_load(g_ring, tick, cpu, a, b)) {
        ok = true;
        pin_baseline_from_ring(tick);
    }
    if (!ok) {
        std::fprintf(stderr, "velmora: rb ownership skip-snap FAILED load=%u — fall through\n", tick);
        return false;
    }
    uint32_t pc = cpu->pc;
    if (!pc_resumable(pc))
        pc = pick_snap_resume_pc(cpu, 0);
    if (!pc) {
        std::fprintf(stderr, "velmora: rb ownership skip-snap FAILED load=%u — no safe resume pc\n", tick);
        // True is returned although the episode has ended: the request is dealt with, and the
        // caller must not go on to load a ring snapshot for it.
        abort_episode("ownership skip-snap: no resume pc");
        return true;
    }
    cpu->pc = pc;
    note_good_bb_pc(pc);
    after_restore(cpu);
    // Forgets the audit without using it. It describes the machine before this restore and would
    // be compared with the wrong state later.
    take_audit();
    g_pending_load_valid = 0;
    g_pending_resume_pc = pc;
    g_pending_resume_valid = 1;
    g_snap_applied = 1;
    g_episode_load_tick = tick;
    // A snapshot holds the machine after its tick has run, so the next tick to run is the one
    // after it.
    set_sim_tick(tick + 1);
    std::fprintf(stderr,
                 "velmora: rb ownership continue skip-snap load=%u pc=0x%08x (pin restore; sim=%u; resume deferred)\n",
                 tick, pc, tick + 1);
    // The restored machine is this episode's baseline, so its digest goes to the peers now, before
    // any replayed tick changes it.
    maybe_send_baseline();
    return true;
}

// Restores the requested tick and leaves a pending resume. A re-replay whose snapshot turns out
// stale falls back once to the episode's load tick.
void try_apply_pending_load(CPUState* cpu)
{
    uint32_t a = 0, b = 0;
    // Leaves the request pending when the ring, the CPU or the integrity values are missing. A
    // coordinated load is about to replace the machine itself, so nothing may be restored under
    // it.
    if (!g_ring || !cpu || !integrity(a, b) || psx_netplay_coordinated_load_open())
        return;
    // Usually one pass. A second happens when a stale snapshot was rejected and the request was
    // pointed at the episode's load tick instead.
    while (g_pending_load_valid) {
        const bool live = g_live_realign_pending != 0;
        const bool rereplay = g_tip_extend_rereplay != 0;
        const uint32_t tick = g_pending_load_tick;
        // When the live machine already stands at the wanted tick, the call has consumed the
        // request and gone on replaying, so there is nothing to load.
        if (!live && rereplay && tip_extend_keep_live(tick))
            return;
        if (!live && g_ownership_skip_snap) {
            const bool at_agreed = g_agreed_valid && g_agreed_through == tick;
            // Used up before the attempt. If the restore fails, the same request goes on below as
            // an ordinary load and is not tried this way again.
            g_ownership_skip_snap = 0;
            if (at_agreed && skip_snap_continue(cpu, tick, a, b))
                return;
        }
        // A keyframe episode may load only when both machines are known to hold the same bytes for
        // the tick. The request stays pending and media_kf_wait_step bounds the wait.
        if (g_media_kf_episode && !g_media_kf_ready)
            return;
        // Realigns, re-replays and keyframe episodes prefer the pin, which outlives eviction and
        // holds the sealed keyframe. An ordinary episode load reads the ring and pins what it read
        // afterwards.
        const bool from_pin = pin_holds(tick) && (live || rereplay || g_media_kf_episode);
        const char* src = from_pin ? "pin" : "ring";
        const int ok = from_pin ? boot_state_load_buffer(g_pin_data, g_pin_size, a, b, cpu)
                                : netplay_snap_ring_load(g_ring, tick, cpu, a, b);
        if (!ok) {
            std::fprintf(stderr, "velmora: rb snap load FAILED tick=%u (pin=%d has=%d count=%u newest=%u)\n", tick,
                         g_pin_valid ? int(g_pin_tick) : -1, rbe_snap_ring_has(g_ring, tick),
                         rbe_snap_ring_count(g_ring), rbe_snap_ring_newest_tick(g_ring));
            // Both flags go before the abort, so that the abort does not mistake the failed
            // request for a queued realign. A failed realign leaves the machine live; a failed
            // episode load ends the episode.
            g_live_realign_pending = 0;
            g_pending_load_valid = 0;
            if (!live)
                abort_failed_load(tick);
            return;
        }
        const uint32_t snap_pc = cpu->pc;
        uint32_t pc = rb_canonical_pc(snap_pc);
        // Takes the audit out as well as reading it, so one finished tick is compared with at most
        // one load. This is also what ends the loop: on the second pass there is no audit to
        // disagree with.
        const Audit audit = take_audit();
        g_pending_load_valid = 0;
        g_live_realign_pending = 0;
        // Tick 0 is the machine at boot, where the game's code is not yet what runs. A game
        // address in that snapshot is replaced by a BIOS one, in the last resort by the reset
        // address 0xBFC00000.
        if (tick == 0 && rb_resume_pc_ok(pc) && !in_bios(pc)) {
            uint32_t alt = pick_snap_resume_pc(cpu, 0);
            if (!alt || !in_bios(alt))
                alt = kBiosLo;
            std::fprintf(stderr, "velmora: rb snap tick=0 rejected game pc=0x%08x -> 0x%08x\n", pc, alt);
            pc = alt;
        } else if (!pc_resumable(pc)) {
            pc = pick_snap_resume_pc(cpu, 0);
            if (!pc) {
                char why[96];
                std::snprintf(why, sizeof why, "loaded snap tick=%u has no safe resume pc (snap=0x%08x)", tick,
                              snap_pc);
                // A realign has no episode to end, so its failure is only logged. For an episode
                // the abort tells the peers as well.
                if (live)
                    std::fprintf(stderr, "velmora: rb realign FAILED — %s\n", why);
                else
                    abort_episode(why);
                return;
            }
        }
        if (pc != snap_pc)
            std::fprintf(stderr, "velmora: rb snap pc rewrite tick=%u snap=0x%08x -> 0x%08x\n", tick, snap_pc, pc);
        cpu->pc = pc;
        note_good_bb_pc(pc);
        after_restore(cpu);
        // A snapshot of a tick just replayed must hold the machine that tick ended with.
        if (audit.valid && audit.sim == tick) {
            const uint32_t core = netplay_core_digest(cpu);
            if (core != audit.core) {
                std::fprintf(stderr,
                             "velmora: rb SNAP-STALE tick=%u snap_core=%08x fin_core=%08x pc=0x%08x snap_pc=0x%08x "
                             "src=%s — loaded snap differs from just-simulated state",
                             tick, core, audit.core, pc, snap_pc, src);
                // Only a re-replay acts on the difference. Its target was verified from the state
                // this snapshot should hold, so going on from another state would diverge; an
                // ordinary load logs it and lets the baseline comparison decide.
                if (rereplay) {
                    rbe_snap_ring_drop_tick(g_ring, tick);
                    g_auth_snap_through = std::min(g_auth_snap_through, tick ? tick - 1 : 0u);
                    const uint32_t fallback = g_episode_load_tick;
                    // The fallback must lie earlier than the rejected tick and still be held.
                    // Replaying from the episode's load tick repeats more ticks but starts from a
                    // state both machines compared.
                    if (fallback < tick && (pin_holds(fallback) || rbe_snap_ring_has(g_ring, fallback))) {
                        std::fprintf(stderr, " — drop poison; fallback load=%u\n", fallback);
                        g_pending_load_tick = fallback;
                        g_pending_load_valid = 1;
                        continue;
                    }
                    std::fprintf(stderr, " — drop poison; no fallback (abort)\n");
                    abort_episode("tip-extend SNAP-STALE: no safe fallback");
                    return;
                }
                std::fprintf(stderr, "\n");
            }
        }
        g_pending_resume_pc = pc;
        g_pending_resume_valid = 1;
        if (live) {
            // schedule_live_realign has done this once already. It is repeated because digests and
            // RESOLVED messages of the old timeline may have come in between the request and the
            // load.
            realign_invalidate_evidence(tick);
            g_lone_realign = false;
            std::fprintf(stderr, "velmora: rb realign applied tick=%u pc=0x%08x core=%08x cd=%08x\n", tick, pc,
                         netplay_core_digest(cpu), netplay_cdrom_digest());
            // An episode may have begun while the realign was waiting. If it wants the same tick
            // and is still in its handshake, this restore serves as its load too, and the machine
            // is not loaded twice.
            if (rnet_rb_get_phase(g_rb) == RNET_RB_BASELINE && rnet_rb_get_load_tick(g_rb) == tick) {
                g_snap_applied = 1;
                g_episode_load_tick = tick;
                pin_baseline_from_ring(tick);
                std::fprintf(stderr, "velmora: rb realign also episode snap load=%u (handshake)\n", tick);
            }
            return;
        }
        if (rereplay) {
            g_tip_extend_rereplay = 0;
            std::fprintf(stderr, "velmora: rb tip-extend snap applied tick=%u pc=0x%08x (episode pin kept load=%u)\n",
                         tick, pc, g_episode_load_tick);
            // The episode's own load tick and pin stay as they were, since a later correction may
            // need to go back to them.
            arm_rereplay_after_load(tick);
            return;
        }
        g_snap_applied = 1;
        g_episode_load_tick = tick;
        pin_baseline_from_ring(tick);
        std::fprintf(stderr, "velmora: rb snap applied tick=%u pc=0x%08x (resume deferred)\n", tick, pc);
        if (rb_fmv_media_active()) {
            if (!g_was_in_fmv) {
                g_was_in_fmv = 1;
                std::fprintf(stderr, "velmora: rb FMV rewind-defer ON (depth24/mdec; media_kf=%d)\n",
                             rb_media_kf_enabled());
            }
            // Zero means that no tick has been recorded, so the first one is taken as it is and
            // does not lose to 0 in the minimum.
            g_fmv_media_lo = g_fmv_media_lo ? std::min(g_fmv_media_lo, tick) : tick;
            g_fmv_media_hi = std::max(g_fmv_media_hi, tick);
            // An ordinary episode that lands in media is given up, because media do not replay
            // alike. Keyframe episodes may go on, their bytes being shared, and so may the later
            // hops of a chain.
            if (tick && !g_media_kf_episode && !g_ownership_chain_hops) {
                char why[64];
                std::snprintf(why, sizeof why, "episode load into FMV media (load=%u)", tick);
                abort_episode_realign(why);
                return;
            }
        }
        maybe_send_baseline();
        return;
    }
}

// ---- host clock, boot digest gate, load choice, agreed watermark, realignment ----------------

int64_t (*g_clock)(void) = nullptr;
// A clock set through psx_netplay_rb_set_clock replaces the monotonic one, so the timeouts
// measured here follow it.
int64_t now_ms() { return g_clock ? g_clock() : rbe_mono_ms(); }

// Null without a binding. Most callers use it in an if with a declaration, so that ledger work is
// skipped when there is none.
RNetHashConfirm* ledger() { return (g_bound & 1) ? g_bind.ledger : nullptr; }
RNetSession* session() { return (g_bound & 1) && g_bind.session ? *g_bind.session : nullptr; }

// A line printed once per value: the latch remembers the last value it let through, for one match
// (the engine's start opens a new generation, and a latch of an older one lets any value through).
uint32_t g_latch_generation = 0;
struct OncePer {
    bool any = false;
    uint32_t value = 0, generation = 0;
    bool first(uint32_t v)
    {
        // The generation is compared as well, so a static latch inside a function prints again in
        // the next match though nothing cleared it.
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
uint8_t g_dig0_synced = 0;
// Whether each side's tick-0 digest was handed in directly. When it was not, the gate looks the
// digest up in the ledger.
uint8_t g_dig0_local_noted = 0, g_dig0_peer_noted = 0;
uint32_t g_dig0_local = 0, g_dig0_peer = 0;
// Host time at which the present pair of different digests was first seen, 0 when there is no
// difference. The pair below lets a changed digest restart this time.
int64_t g_dig0_mismatch_ms = 0;
uint8_t g_dig0_pair_valid = 0;
uint32_t g_dig0_pair_local = 0, g_dig0_pair_peer = 0;
uint8_t g_dig0_sent_any = 0;
int64_t g_dig0_sent_ms = 0;
bool g_dig0_logged_local = false, g_dig0_logged_peer = false, g_dig0_logged_mismatch = false;

void dig0_clear()
{
    g_dig0_synced = 0;
    g_dig0_local_noted = g_dig0_peer_noted = 0;
    g_dig0_local = g_dig0_peer = 0;
    g_dig0_mismatch_ms = 0;
    g_dig0_pair_valid = 0;
    g_dig0_sent_any = 0;
    g_dig0_sent_ms = 0;
    g_dig0_logged_local = g_dig0_logged_peer = g_dig0_logged_mismatch = false;
}

// The local tick-0 digest again as a frame commit, at most every 100 ms.
void dig0_retransmit(uint32_t local)
{
    // A clock that has gone back counts as due, which keeps the resending from stopping. The
    // separate flag says that something was sent, so a send at time 0 is still paced.
    const int64_t now = now_ms();
    if (g_dig0_sent_any && now >= g_dig0_sent_ms && now - g_dig0_sent_ms < 100)
        return;
    g_dig0_sent_any = 1;
    g_dig0_sent_ms = now;
    rnet_session_send_rb_frame_commit(session(), 0, local);
}

// Agreement with the peers, cooldowns and fork state.
uint64_t g_peer_resolved_hb_last_ms = 0;
// Start of the wait for the peers to resolve far enough for a wanted load; 0 when no wait runs.
// After 500 ms the expired flag lets loads past the peers' tick through until they report
// progress.
int64_t g_peer_resolved_wait_t0_ms = 0;
uint8_t g_peer_resolved_gate_expired = 0;
uint8_t g_past_frontier_sticky = 0;
int64_t g_post_tip_hold_holdoff_t0_ms = 0;
uint32_t g_post_tip_hold_holdoff_tick = 0;  // the sim tick when the holdoff began
// Tick and count of baseline mismatches that keep coming back at the same fork. The fourth in a
// row is treated as beyond repair by reloading.
uint32_t g_fork_streak = 0, g_fork_streak_tick = 0;
// The same kind of count for replays that diverge: a second divergence at one tick already counts
// as a storm.
uint32_t g_resim_diverge_tick = 0, g_resim_diverge_streak = 0;
uint32_t g_bl_mismatch_streak = 0;
// Ordinary episodes are not begun while the sim tick is below this value; 0 means no cooldown. It
// gives the machines time to settle after a failed episode instead of beginning the same one again
// at once.
uint32_t g_rewind_cooldown_until = 0;
// The sim tick the cooldown last saw and when it moved there: a cooldown counts sim ticks, so one
// raised while the sim stands still (the match's last tick, a long stall) ends after a while anyway.
uint32_t g_cooldown_seen_sim = 0;
int64_t g_cooldown_seen_ms = 0;
constexpr int64_t kCooldownStillMs = 1000;
constexpr uint32_t kHoldoffTicks = 18;  // 300 ms of frames
uint8_t g_promote_sweep = 0;
// The peers' baseline digests equalled ours in the running episode. Its pin and load tick are then
// proven, and pick_realign_tip prefers them over the agreed watermark.
uint8_t g_episode_baseline_matched = 0;

OncePer g_log_bisect, g_log_refuse_cap, g_log_refuse_floor_cap, g_log_refuse_floor, g_log_raise, g_log_clamp_holdoff,
    g_log_clamp_peer;

void clear_load_choice_latches()
{
    for (OncePer* l : {&g_log_bisect, &g_log_refuse_cap, &g_log_refuse_floor_cap, &g_log_refuse_floor, &g_log_raise,
                       &g_log_clamp_holdoff, &g_log_clamp_peer})
        l->clear();
}

void clear_abort_state()
{
    g_peer_resolved_hb_last_ms = 0;
    g_peer_resolved_wait_t0_ms = 0;
    g_peer_resolved_gate_expired = 0;
    g_past_frontier_sticky = 0;
    g_post_tip_hold_holdoff_t0_ms = 0;
    g_post_tip_hold_holdoff_tick = 0;
    g_fork_streak = g_fork_streak_tick = 0;
    g_resim_diverge_tick = g_resim_diverge_streak = 0;
    g_bl_mismatch_streak = 0;
    g_rewind_cooldown_until = 0;
    g_promote_sweep = 0;
    g_abort_wire_class = 1;
    g_abort_wire_realign_tick = 0;
    g_episode_baseline_matched = 0;
    clear_load_choice_latches();
}

// An interval of 0 or 1 puts every tick on the grid, which also keeps the remainder from dividing
// by zero. With 16, the ticks 0, 16 and 32 are on it.
bool on_grid(uint32_t n, uint32_t o) { return o <= 1 || n % o == 0; }
bool held(uint32_t n) { return rbe_snap_ring_has(g_ring, n) != 0; }
bool confirmed(uint32_t n) { return rnet_hc_confirm_through(ledger(), n) != 0; }

bool want_heal_kf(uint32_t mismatch, uint32_t load);
bool media_window(uint32_t& lo, uint32_t& hi);

// The highest snapshot at or below top (and at or above the ring's oldest) that passes keep.
template <class Keep>
bool search_down(uint32_t top, Keep keep, uint32_t& out)
{
    // An empty ring, or a top below its oldest tick, finds nothing. Passing a top above the newest
    // tick is allowed and costs extra steps.
    const uint32_t oldest = rbe_snap_ring_oldest_tick(g_ring);
    if (!rbe_snap_ring_count(g_ring) || top < oldest)
        return false;
    // Walks ticks rather than ring entries, so gaps are stepped over: with snapshots at 32 and 36,
    // a top of 40 tries 36 first and 32 next. The stop test comes before the decrement, so an
    // oldest tick of 0 ends the walk instead of wrapping.
    for (uint64_t n = top;; --n) {
        if (held(uint32_t(n)) && keep(uint32_t(n))) {
            out = uint32_t(n);
            return true;
        }
        if (n == oldest)
            return false;
    }
}

// Whether the session holds the remote seat's input for sim tick t.
bool remote_input_present(uint32_t t)
{
    RNetSession* s = session();
    if (!s)
        return false;
    const uint32_t local = g_bind.local_slot ? *g_bind.local_slot : 0;
    const uint32_t remote = local == 0 ? 1 : 0;
    RNetInputFrame f{};
    return rnet_session_peek_remote_input(s, remote, np_sched_wire_for_sim(t), &f) && f.valid;
}

// After a realign onto tick the live machine runs every later tick again with the remote inputs the
// session still holds. One the peer sent and the session has lost since (dropped, or overwritten in
// its input ring by a tick 128 later) is never sent again, so admission would stall on it for good.
// A run of missing ticks still open at the sim tick is lost the same way when the peer has already
// sent a later tick (after a deep follow the ring holds the peer's newest 128 ticks, not the ones
// right after the realign).
bool local_rows_aged_out(uint32_t load, uint32_t target, uint32_t& first);

bool realign_inputs_held(uint32_t tick)
{
    // The ticks after the realign up to the present sim tick have to be run again, so their inputs
    // must all be obtainable. Three ways to lose them are tested in turn, the cheapest answer
    // first being a gap between frames still held.
    const uint32_t end = sim_tick();
    if (remote_wire_hole_end_after(tick, end))
        return false;
    // The ticks after it run again with this machine's own inputs from the history: once those
    // are gone, the rerun would play other inputs than the peers have.
    uint32_t aged = 0;
    if (tick < end && local_rows_aged_out(tick + 1, end, aged)) {
        std::fprintf(stderr, "velmora: rb realign %u declined — local inputs from %u aged out of the history\n", tick,
                     aged);
        return false;
    }
    // With nothing to run again, a single seat, or the input at the sim tick present, no open gap
    // remains that could stall the rerun.
    if (tick >= end || (g_bind.seats && *g_bind.seats && *g_bind.seats < 2) || remote_input_present(end))
        return true;
    // Say the sim is at 110 and its input is missing. If 115 is held, the peer is past 110 and
    // will not send it again, so the realign is declined. If nothing within one input ring ahead
    // is held, the peer has not sent it yet and the realign may go on.
    for (uint32_t t = end + 1; t <= end + RNET_RING_FRAMES; ++t)
        if (remote_input_present(t)) {
            std::fprintf(stderr,
                         "velmora: rb wire hole through sim=%u after realign=%u (next held %u) — realign there would "
                         "stall\n",
                         end, tick, t);
            return false;
        }
    return true;
}

uint32_t local_slot();

// An episode seals this machine's own rows for every tick of its span from the input history. A
// tick whose history entry already holds a later tick (a load over 128 ticks back) has lost the row
// the peer received: inventing one would replay other inputs than the peer does, and writing it
// would clobber the later tick's row. `first` is the oldest such tick of [load, target].
bool local_rows_aged_out(uint32_t load, uint32_t target, uint32_t& first)
{
    const RNetInputHistory* ih = (g_bound & 1) ? g_bind.input_history : nullptr;
    if (!ih)
        return false;
    const uint32_t slot = local_slot();
    // The counter is wider than a tick, so a target at the top of the range still ends the loop.
    // The first tick lost is enough, since the span is refused as a whole.
    for (uint64_t t = load; t <= target; ++t)
        if (rnet_ih_aged_out(ih, slot, uint32_t(t))) {
            first = uint32_t(t);
            return true;
        }
    return false;
}

void raise_cooldown(uint32_t until, const char* why)
{
    // A cooldown can only be lengthened here. One that ends earlier than the present one leaves it
    // in place, though the stillness clock and the sweep request below are renewed.
    if (until > g_rewind_cooldown_until)
        g_rewind_cooldown_until = until;
    // Starts the stillness clock that cooldown_in_force reads. The time is at least 1 because 0
    // there means that nothing has been observed.
    g_cooldown_seen_sim = sim_tick();
    g_cooldown_seen_ms = std::max<int64_t>(now_ms(), 1);
    g_promote_sweep = 1;
    std::fprintf(stderr, "velmora: rb rewind cooldown until sim=%u (%s)\n", g_rewind_cooldown_until, why);
}

// Whether the rewind cooldown holds at sim: until its tick, unless the sim has not moved for
// kCooldownStillMs (then no later tick would ever end it and a known misprediction stays unrepaired).
bool cooldown_in_force(uint32_t sim)
{
    if (sim >= g_rewind_cooldown_until)
        return false;
    const int64_t now = std::max<int64_t>(now_ms(), 1);
    // Each new sim tick restarts the clock. With a cooldown until 500 and the sim stuck at 480,
    // the first call notes the time, calls within the next second still hold, and a later one
    // lifts the cooldown.
    if (!g_cooldown_seen_ms || sim != g_cooldown_seen_sim) {
        g_cooldown_seen_sim = sim;
        g_cooldown_seen_ms = now;
        return true;
    }
    if (now - g_cooldown_seen_ms < kCooldownStillMs)
        return true;
    std::fprintf(stderr, "velmora: rb rewind cooldown expired at sim=%u (until=%u; sim still for %lld ms)\n", sim,
                 g_rewind_cooldown_until, static_cast<long long>(now - g_cooldown_seen_ms));
    // Lifted for good rather than for this call, so the next caller at the same tick gets the same
    // answer.
    g_rewind_cooldown_until = 0;
    g_cooldown_seen_ms = 0;
    return false;
}

// The number after key in text ("sim=", "load="); false when none parses.
bool number_after(const char* text, const char* key, uint32_t& out)
{
    const char* at = text ? std::strstr(text, key) : nullptr;
    if (!at)
        return false;
    // For "resim core diverge sim=420 local=..." and the key "sim=" this stands at the 4. The
    // digit test turns away signs and blanks, which strtoul would accept.
    at += std::strlen(key);
    if (*at < '0' || *at > '9')
        return false;
    char* end = nullptr;
    const unsigned long v = std::strtoul(at, &end, 10);
    // Where unsigned long has 64 bits, a longer number would otherwise be cut to its low 32 bits
    // and pass as a tick.
    if (v > 0xFFFFFFFFul)
        return false;
    out = uint32_t(v);
    return true;
}

bool has_text(const char* text, const char* what) { return text && std::strstr(text, what); }

bool choose_load_tick_inner(uint32_t mismatch, uint32_t* load);

}  // namespace

extern "C" {
void heal_agreed_watermark_if_aged_out(void);
void advance_agreed_watermark_from_hc(void);
int post_tip_hold_holdoff_active(void);
int peer_resolved_gate_blocks(uint32_t want);
}

namespace {

// Picks the snapshot to load for a mismatch at m. A candidate comes from the agreed watermark or
// the ledger, is raised to what the peers resolved, may be clamped again, and the walk then goes
// down to a held snapshot with enough evidence. The plain grid is the last resort. The fork cap
// and the NACK floor are applied by choose_load_tick, not here.
bool choose_load_tick_inner(uint32_t m, uint32_t* load)
{
    if (!g_ring || !rbe_snap_ring_count(g_ring))
        return false;
    // The newest tick is read before the evidence is refreshed. The refresh can move the agreed
    // watermark, but it neither adds snapshots nor drops any.
    const uint32_t t = rbe_snap_ring_newest_tick(g_ring), oldest = rbe_snap_ring_oldest_tick(g_ring);
    const uint32_t o = g_snap_interval;
    RNetHashConfirm* hc = ledger();
    if (hc)
        rnet_hc_heal_stale_gap(hc);
    heal_agreed_watermark_if_aged_out();
    advance_agreed_watermark_from_hc();
    // Ledger evidence.
    const uint32_t r = rnet_hc_resolved_through(hc);
    bool ledger_ok = false;
    uint32_t w = 0, hc_iv = 0;
    // w stays 0 when the resolved tick is unconfirmed or is 0 itself, so tick 0 does not count as
    // ledger evidence.
    if (r && confirmed(r)) {
        w = r;
        ledger_ok = true;
        // The ledger can be confirmed through a tick that has no snapshot. This finds the newest
        // grid snapshot it does cover, for instance 32 when it is confirmed through 37 on a grid
        // of 16.
        search_down(std::min(r, t), [&](uint32_t n) { return on_grid(n, o) && confirmed(n); }, hc_iv);
    }
    // The base candidate.
    uint32_t h = 0;
    bool evidence = false, nothing = false;
    // The agreed watermark outranks the ledger, and a confirmed grid snapshot outranks the bare
    // resolved tick. nothing records that none of the three was there, which lets the raise below
    // set the candidate without a log line.
    if (g_agreed_valid) {
        h = g_agreed_through;
        evidence = true;
    } else if (hc_iv) {
        h = hc_iv;
        evidence = true;
    } else {
        h = w;
        evidence = w != 0;
        nothing = w == 0;
    }
    const uint32_t p = g_peer_resolved_through;
    // Raise to what the peers resolved.
    if (!post_tip_hold_holdoff_active()) {
        // With 32 agreed, 32 confirmed on the grid and the peers resolved through 37, the
        // candidate rises from 32 to 37. It need not have a snapshot of its own; the walk below
        // looks for one at or under it.
        const uint32_t l = std::max(h, hc_iv);
        const uint32_t m2 = p >= w && g_snap_dense && l < w ? std::max(held(w) ? w : l, p) : std::max(l, p);
        if (m2) {
            evidence = true;
            if (nothing || h < m2) {
                if (!nothing && g_log_raise.first(m2))
                    std::fprintf(stderr,
                                 "velmora: rb choose_load raise %u→%u (agreed=%u hc_iv=%u hc_dense=%u "
                                 "peer_resolved=%u)\n",
                                 h, m2, g_agreed_valid ? g_agreed_through : 0, hc_iv, held(w) ? w : 0, p);
                h = m2;
            }
        }
    }
    bool walk = evidence;
    if (evidence) {
        const uint32_t rr = rnet_rb_resolved_through(g_rb);
        // For a short while after a tip-hold commit the peer may not have committed yet. The
        // controller's own resolved tick is the lower and more certain figure then.
        if (post_tip_hold_holdoff_active() && rr && rr < h) {
            if (g_log_clamp_holdoff.first(rr))
                std::fprintf(stderr, "velmora: rb choose_load clamp %u→%u (commit frontier; tip-hold agreed holdoff)\n",
                             h, rr);
            h = rr;
        }
        // While the gate waits for the peers, the candidate falls back to what they did resolve or
        // to the confirmed grid snapshot, whichever is higher. It is not raised by this.
        if (peer_resolved_gate_blocks(h)) {
            const uint32_t c = std::min(h, std::max(p, hc_iv));
            if (g_log_clamp_peer.first(c))
                std::fprintf(stderr, "velmora: rb choose_load clamp %u→%u (peer RESOLVED; hc_iv=%u)\n", h, c, hc_iv);
            h = c;
        }
    }
    // The walk down from the candidate.
    if (walk && m && h >= oldest) {
        // A tick the ledger covers directly, used for snapshots off the grid, which peers need not
        // hold.
        auto late = [&](uint32_t n) { return w >= n && confirmed(n); };
        // With an agreed watermark a snapshot passes inside the agreed span. Outside it, a grid
        // tick needs ledger confirmation or the peers having resolved it, and a tick off the grid
        // needs the ledger.
        auto passes = [&](uint32_t n) {
            const bool grid = on_grid(n, o);
            if (g_agreed_valid) {
                if (n >= g_agreed_span_lo && n <= g_agreed_through)
                    return true;
                if (grid) {
                    if (confirmed(n))
                        return true;
                    if (!ledger_ok || p >= n)
                        return p >= n;
                    return late(n);
                }
                return ledger_ok && late(n);
            }
            // Without an agreed watermark the tests are looser: any grid tick passes, since each
            // machine saves those, and a dense one needs ledger evidence.
            if (o == 1 || confirmed(n) || grid)
                return true;
            // No media window: the FMV dense range is empty.
            return ledger_ok && late(n);
        };
        // The snapshot at m was taken after the wrong input ran, so the walk starts no higher than
        // m - 1. It looks at no more than 256 ticks and does not go below the ring's oldest.
        const uint32_t start = std::min(h, m - 1);
        const uint32_t lo = std::max(oldest, start >= 255 ? start - 255 : 0u);
        for (uint64_t n = start; n >= lo && start >= lo; --n) {
            if (held(uint32_t(n)) && passes(uint32_t(n))) {
                if (load)
                    *load = uint32_t(n);
                return true;
            }
            // Needed because the counter is unsigned: after 0 it would wrap to a huge value that
            // still satisfies the loop condition.
            if (n == 0)
                break;
        }
        // With an agreed watermark a failed walk is final. Falling through to the unproven grid
        // would offer a load the watermark speaks against.
        if (g_agreed_valid)
            return false;
    }
    // Fallback: the grid below the newest snapshot, then any snapshot. A snapshot holds the machine
    // after its tick ran, so the one at the mismatch already carries the wrong input: stay below it.
    const uint32_t below = m ? m - 1 : 0;
    // The comparison with t < o keeps the subtraction from wrapping in a young ring. With the
    // newest at 100, an interval of 16 and a mismatch at 99, the start is 84 and the grid search
    // tries 80 first.
    const uint32_t start = t < o || below < t - o ? below : t - o;
    uint32_t n = 0;
    if (search_down(std::min(start, t), [&](uint32_t x) { return on_grid(x, o); }, n) ||
        search_down(std::min(below, t), [](uint32_t) { return true; }, n)) {
        if (load)
            *load = n;
        return true;
    }
    return false;
}

}  // namespace

// ---- episodes between peers: begin, replay, verify, follow, baselines, the pump ---------------

namespace {

// Rows carried by one seal message. A span of 50 rows goes out as 24, 24 and 2.
constexpr uint32_t kSealChunk = 24;
// Longest span a begin asks for. What lies beyond is left to an extension of the running replay or
// to the next hop of a chain.
constexpr uint32_t kMaxSpan = 24;
// Copies of a baseline message sent together, so that the loss of a few does not cost a round of
// waiting.
constexpr uint32_t kBurst = 8;
constexpr int64_t kPaceMs = 40;

// A paced retransmission may go out again: never sent (0), the clock went back, or a pace passed.
bool pace_due(int64_t last, int64_t now) { return !last || now < last || now - last >= kPaceMs; }
// The peers get this long to deliver their seal rows. The wait starts anew when the inputs of a
// peer that still owes rows move on.
constexpr int64_t kSealTimeoutMs = 4000;
constexpr int64_t kVerifyTimeoutMs = 4000;
// Bounds for waiting out a peer's earlier pass. The wait is twice the measured round trip, held
// between these, so a round trip of 80 ms gives 160 ms and an unknown one gives 100 ms.
constexpr int64_t kPostGraceMinMs = 100, kPostGraceMaxMs = 1500;
constexpr int64_t kReplayStallMs = 5000;
// A refusal is repeated once per pump until this many copies went out, because the initiator does
// not acknowledge it.
constexpr uint32_t kNackSends = 24;
// Stands for no epoch, no tick and no frontier. It is also what psx_netplay_rb_confirmed_frontier
// yields when nothing is confirmed from tick 0 on.
constexpr uint32_t kNone = 0xFFFFFFFFu;

// Episode counter. The id on the wire is this number times 8 plus the initiator's slot, so ids
// from different seats do not collide and the low three bits name the initiator.
uint32_t g_epoch = 0;
// The fork the last local begin was for, -1 when there is none. The type is wider than a tick so
// that -1 cannot be confused with one.
int64_t g_last_begin_mismatch = -1;
// Upper end for extensions made by psx_netplay_rb_ownership_step, 0 for no limit. A begin sets it
// to its target, so the span agreed with the peer is not stretched without a message.
uint32_t g_replay_catchup_cap = 0;
// A replayed tick has its pads applied and the guest has yet to run it. arm_replay_tick sets this,
// finish_frame clears it, and try_admit lets the guest go on while it is set.
uint8_t g_needs_advance = 0;
// Set around abort_episode when a peer ended the episode. No ABORT is sent back then, or the two
// machines would answer each other's aborts.
uint8_t g_abort_from_peer = 0;
// A fork taken as a lasting difference between the platforms. begin_rewind_at and
// platform_kf_stream leave a mismatch at exactly this tick alone.
uint32_t g_platform_accepted_fork = 0;
uint8_t g_tip_hold_block_quiet = 0;
int64_t g_tip_hold_quiet_t0_ms = 0;
// Tip hold: how far it keeps running live, its timers, the corrections folded into it and a
// re-replay deferred until it ends; the tip before the last extension and the tick after which
// peer frame digests are suspect.
uint32_t g_tip_hold_until = 0;
int64_t g_tip_hold_enter_ms = 0;
uint32_t g_tip_hold_coalesce_n = 0;
uint8_t g_tip_hold_rereplay_pending = 0;
uint32_t g_tip_hold_rereplay_from = 0, g_tip_hold_rereplay_mismatch = 0;
// The verified tip from before an extension. If a peer commits there or between there and the new
// tip, maybe_abandon_tip_extend gives the extension up.
uint32_t g_tip_extend_from_tick = 0;
// The ledger was primed at this tick for a re-replay, so peers' digests of later ticks may still
// come from before the correction. psx_netplay_rb_ignore_peer_frame_commit uses it as its floor.
uint32_t g_tip_extend_prime_tick = 0;
// A re-replay this machine did not need (its replay had not reached the new mismatch yet): the
// peers' digests of the ticks after this one may still come from their earlier pass.
uint32_t g_peer_stale_after = 0;

// Runs at the end of an episode in either way and between the spans of a chain. A deferred
// re-replay that is still pending is lost here, so who wants it must flush it first.
void clear_tip_hold_state()
{
    g_tip_hold_block_quiet = 0;
    g_tip_hold_quiet_t0_ms = 0;
    g_tip_hold_until = 0;
    g_tip_hold_enter_ms = 0;
    g_tip_hold_coalesce_n = 0;
    g_tip_hold_rereplay_pending = 0;
    g_tip_hold_rereplay_from = g_tip_hold_rereplay_mismatch = 0;
    g_tip_extend_from_tick = 0;
    g_tip_extend_prime_tick = 0;
    g_peer_stale_after = 0;
    g_tip_extend_rereplay = 0;
}
uint8_t g_stall_logged = 0;

// Verify at the tip.
uint32_t g_post_digest = 0, g_post_av = 0, g_post_target = 0;
uint8_t g_local_post_sent = 0, g_peer_post_ok = 0, g_post_rexmit_logged = 0;
int64_t g_last_post_rexmit_ms = 0;
uint32_t g_peer_post_digest = 0, g_peer_post_av = 0;
int64_t g_verify_wait_ms = 0;
RNetRbQuorum g_post_q{};
// Smoothed round-trip estimate in milliseconds, 0 when unknown. It is measured from the wait
// between our POST and the last peer's, and it scales the ready budget and the grace periods.
uint32_t g_rb_rtt_ema_ms = 0;
uint32_t g_post_stale_logged_tip = kNone;
// After a re-replay the peer may still send the POST of its pass before the correction: until
// then a differing POST is set aside instead of ending the episode.
int64_t g_post_mismatch_grace_until_ms = 0;
// A replayed tick's digest that differs from the peer's, since when.
struct ResimMismatch {
    uint32_t tick, epoch, peer;
    int64_t since_ms;
};
ResimMismatch g_resim_mismatch{};
// The tip the POSTs in the quorum were sent for: the tip can move after they came in.
uint32_t g_post_q_tip = 0xFFFFFFFFu;

// Baselines.
RNetRbQuorum g_bl_q{};
uint8_t g_local_baseline_sent = 0, g_local_baseline_ready_sent = 0;
uint32_t g_local_baseline_digest = 0, g_local_baseline_av = 0, g_local_baseline_aux = 0;
uint8_t g_peer_baseline_ok = 0, g_peer_baseline_ready = 0;
uint32_t g_peer_baseline_digest = 0, g_peer_baseline_av = 0, g_peer_baseline_aux = 0;
// Start of the ready handshake and time of the last baseline burst. For both, 0 means not started,
// which is why a clock reading of 0 is stored as 1.
int64_t g_baseline_handshake_ms = 0, g_last_baseline_burst_ms = 0;
uint8_t g_baseline_rexmit_logged = 0, g_wait_peer_bl_logged = 0, g_seal_wait_logged = 0, g_ready_ack_logged = 0;
uint32_t g_peer_bl_log[7] = {};
uint8_t g_peer_bl_log_any = 0;

// Seal rows and BEGIN retransmission.
int64_t g_seal_wait_ms = 0, g_last_seal_rexmit_ms = 0, g_last_begin_rexmit_ms = 0;
uint8_t g_seal_rexmit_logged = 0, g_seal_export_logged = 0, g_begin_rexmit_logged = 0;
// The highest input tick seen from each seat. A peer whose inputs still advance is alive, and the
// waits for it are then extended.
uint32_t g_peer_progress_tip[8] = {};

// Messages that arrived before their episode.
struct StashedRows {
    uint32_t valid, epoch, base, target;
    uint8_t slot;
    uint32_t first;
    RNetInputRow rows[kSealChunk];
    uint16_t count;
};
StashedRows g_stash_seal_rows[8] = {};
uint8_t g_stash_seal_rows_logged = 0, g_stash_bl_logged = 0;
// One baseline per seat, in the order the pump stores it: used flag, epoch, load tick, core
// digest, ready bit, and the av and ext digests. A newer one from the same seat replaces it.
uint32_t g_stash_bl_seat[8][7] = {};

struct HeldBegin {
    uint8_t valid;
    uint32_t epoch, mismatch, load, target;
    int32_t slot;
    uint8_t flags;
};
// The first came in while another episode was running; the second names a load tick this machine
// has not reached yet. They are kept apart because they wait for different things.
HeldBegin g_stash_begin{}, g_join{};
uint8_t g_stash_begin_logged = 0, g_joining = 0;

// A refusal being repeated by the pump, with the figures of the BEGIN it answers. Following an
// episode or beginning one stops it.
uint8_t g_follow_nack_pending = 0;
uint32_t g_follow_nack_epoch = 0, g_follow_nack_mismatch = 0, g_follow_nack_load = 0, g_follow_nack_sends = 0;
int32_t g_follow_nack_slot = 0;
uint32_t g_last_commit_epoch = kNone;
// The last episode this machine aborted, with what its ABORT said: a BEGIN of it sent again
// (retransmitted before the initiator heard the ABORT) is answered, never followed.
uint32_t g_last_abort_epoch = kNone, g_last_abort_class = 1, g_last_abort_realign = 0;
// An ABORT goes out three times. The first field makes the copies after the first one harmless,
// and the other two remember the highest COMMIT of the latest epoch.
uint32_t g_peer_abort_last_epoch = kNone, g_peer_commit_epoch = kNone, g_peer_commit_tick = 0;
// Load tick the next begin must use after a peer's refusal showed that it was ahead; 0 when none.
// The begin that uses it marks its episode as light, which ends in live play without a chain.
uint32_t g_peer_ahead_force_load = 0;
uint8_t g_peer_ahead_light_episode = 0;

// Log suppression state.
int64_t g_refused_mismatch = -1;
// A refused begin is asked for again each tick. Repeats for the same mismatch are only counted,
// and the count is printed with the next different outcome.
uint32_t g_refused_similar = 0;
OncePer g_log_cooldown_sim, g_log_holdoff_sim, g_log_gate_sim, g_log_rows_wait;
uint32_t g_tb_our = kNone, g_tb_peer = kNone, g_tb_repeats = 0;
uint32_t g_rf_epoch = kNone, g_rf_load = kNone, g_rf_repeats = 0;

uint32_t local_slot() { return (g_bound & 1) && g_bind.local_slot ? *g_bind.local_slot : 0; }
uint32_t player_count() { return (g_bound & 1) && g_bind.seats ? *g_bind.seats : 0; }

// The seats of the other peers: the session's mask, or every seat of the match but ours.
uint32_t peer_mask()
{
    const uint32_t m = psx_netplay_peer_seats() & 0xFFu;
    if (m)
        return m;
    // For two seats with the local one at slot 0 this gives binary 10, the other seat alone. The
    // clamp to 8 matches the eight seats the quorum arrays hold.
    const uint32_t seats = std::clamp<uint32_t>(seat_count(), 1, 8);
    return ((1u << seats) - 1) & ~(1u << (local_slot() & 7));
}

// The peer seat a message counts for: its sender when that is a peer seat, else the only peer.
int sender_seat()
{
    const int from = rnet_session_rb_last_take_from(session());
    const uint32_t mask = peer_mask();
    if (from >= 0 && from < 8 && (mask >> from) & 1)
        return from;
    // Negative when the sender is unknown and there is more than one peer. Callers then do not
    // credit the message to any seat.
    return rnet_rb_quorum_sole_seat(mask);
}

bool active() { return rnet_rb_is_active(g_rb) != 0; }

// Where a snapshot of the running machine resumes: the compiled interrupt resume point, else the
// last interrupt check, else the CPU's pc.
uint32_t snap_resume_hint(const CPUState* cpu)
{
    const uint32_t irq = psx_compiled_irq_resume_pc(), check = psx_last_irq_check_pc();
    if (irq && psx_is_dispatchable(irq))
        return irq;
    if (check && psx_is_dispatchable(check))
        return check;
    return cpu ? cpu->pc : 0;
}
uint32_t phase() { return rnet_rb_get_phase(g_rb); }
// The machine that began the running episode. It announces changes of the target and sends the
// final GO, while followers answer; both roles run the same replay.
bool local_initiator() { return active() && !rnet_rb_is_from_peer_notify(g_rb); }
bool chain_running() { return g_ownership_chain != 0; }

// A timer at 0 is not running and does not elapse. Neither does one whose start lies ahead of the
// clock, so a clock that went back delays a timeout instead of firing it.
bool elapsed(int64_t since, int64_t ms)
{
    const int64_t now = now_ms();
    return since && now >= since && now - since >= ms;
}

// Clears what was exchanged for one episode. The quorums are opened for the controller's present
// epoch, so a begin calls this after rnet_rb_begin_episode; called earlier, it would bind them to
// the wrong episode.
void clear_episode_wire_state()
{
    const uint32_t epoch = active() ? rnet_rb_get_epoch_id(g_rb) : 0;
    rnet_rb_quorum_reset(&g_bl_q, peer_mask(), epoch);
    rnet_rb_quorum_reset(&g_post_q, peer_mask(), epoch);
    g_local_baseline_sent = g_local_baseline_ready_sent = 0;
    g_local_baseline_digest = g_local_baseline_av = g_local_baseline_aux = 0;
    g_peer_baseline_ok = g_peer_baseline_ready = 0;
    g_peer_baseline_digest = g_peer_baseline_av = g_peer_baseline_aux = 0;
    g_local_post_sent = g_peer_post_ok = 0;
    g_peer_post_digest = g_peer_post_av = 0;
    g_post_target = 0;
    g_post_rexmit_logged = 0;
    g_last_post_rexmit_ms = 0;
    g_seal_wait_ms = g_verify_wait_ms = 0;
    g_replay_progress_ms = 0;
    g_baseline_handshake_ms = g_last_baseline_burst_ms = 0;
    g_baseline_rexmit_logged = g_wait_peer_bl_logged = g_seal_wait_logged = g_ready_ack_logged = 0;
    g_last_seal_rexmit_ms = g_last_begin_rexmit_ms = 0;
    g_seal_rexmit_logged = g_begin_rexmit_logged = 0;
    g_stall_logged = 0;
    // The keyframe flags go too. Both begin paths therefore set them after this call, not before.
    g_media_kf_episode = g_media_kf_ready = 0;
    g_media_kf_wait_ms = 0;
    std::memset(g_peer_progress_tip, 0, sizeof g_peer_progress_tip);
}

// Used at the start and the shutdown of the engine. Epoch numbering begins at 0 again, so stashes
// and remembered epochs of the last match have to go at the same time or they would match new ids.
void clear_episode_statics()
{
    g_epoch = 0;
    g_last_begin_mismatch = -1;
    g_replay_catchup_cap = 0;
    g_needs_advance = 0;
    g_abort_from_peer = 0;
    g_platform_accepted_fork = 0;
    clear_tip_hold_state();
    g_ownership_chain = 0;
    g_ownership_chain_frontier = g_ownership_chain_origin_tip = 0;
    g_chain_suppress_until_tip = 0;
    g_chain_suppress_until_ms = 0;
    g_post_digest = g_post_av = 0;
    g_rb_rtt_ema_ms = 0;
    g_resim_mismatch = {};
    g_post_stale_logged_tip = kNone;
    g_peer_bl_log_any = 0;
    std::memset(g_stash_seal_rows, 0, sizeof g_stash_seal_rows);
    std::memset(g_stash_bl_seat, 0, sizeof g_stash_bl_seat);
    g_stash_seal_rows_logged = g_stash_bl_logged = 0;
    g_stash_begin = HeldBegin{};
    g_join = HeldBegin{};
    g_stash_begin_logged = g_joining = 0;
    g_follow_nack_pending = 0;
    g_follow_nack_sends = 0;
    g_last_commit_epoch = kNone;
    g_last_abort_epoch = kNone;
    g_last_abort_class = 1;
    g_last_abort_realign = 0;
    g_peer_abort_last_epoch = g_peer_commit_epoch = kNone;
    g_peer_commit_tick = 0;
    g_peer_ahead_force_load = 0;
    g_peer_ahead_light_episode = 0;
    g_refused_mismatch = -1;
    g_refused_similar = 0;
    for (OncePer* l : {&g_log_cooldown_sim, &g_log_holdoff_sim, &g_log_gate_sim, &g_log_rows_wait})
        l->clear();
    g_tb_our = g_tb_peer = kNone;
    g_tb_repeats = 0;
    g_rf_epoch = g_rf_load = kNone;
    g_rf_repeats = 0;
    rnet_rb_quorum_reset(&g_bl_q, 0, 0);
    rnet_rb_quorum_reset(&g_post_q, 0, 0);
    clear_episode_wire_state();
}

// Every seat has its authoritative row for the replayed tick.
bool rb_arm_rows_ready(uint32_t sim)
{
    // Before the inputs are sealed, and for a tick outside the sealed span, there is no row to
    // wait for.
    if (!rnet_rb_inputs_sealed(g_rb) || !rnet_rb_tick_in_sealed_span(g_rb, sim))
        return true;
    const uint32_t seats = seat_count();
    for (uint32_t s = 0; s < seats; ++s) {
        if (rnet_rb_seat_row_authoritative(g_rb, s, sim))
            continue;
        // The real row may be in by now: a peer's on the wire, ours in the history once sampled.
        rnet_rb_resign_slot_range(g_rb, s, sim, sim);
        // If it was our own row that became real, the peers are waiting for it just as we were, so
        // the rows are exported again.
        if (rnet_rb_seat_row_authoritative(g_rb, s, sim)) {
            if (s == local_slot())
                export_local_seals();
            continue;
        }
        if (g_log_rows_wait.first(sim))
            std::fprintf(stderr,
                         "velmora: rb arm wait rows sim=%u slot=%d (seat row not authoritative — waiting for peer "
                         "seals)\n",
                         sim, int(s));
        // The tick stays unarmed. psx_netplay_rb_try_admit asks again on later calls, which is how
        // the replay goes on once the row arrives.
        return false;
    }
    return true;
}

// Puts the sealed inputs of every seat on the pads and marks one tick as ready to run. The caller
// has set the sim tick and checked rb_arm_rows_ready; without that check a guess could be replayed
// as if it were real.
void arm_replay_tick(uint32_t sim)
{
    if ((g_bound & 1) && g_bind.apply_seat_pad) {
        if (g_bind.pre_arm)
            g_bind.pre_arm(sim);
        for (uint32_t s = 0; s < seat_count(); ++s) {
            RNetInputRow row{};
            // A seat without a sealed row is passed over, and its pad keeps whatever was applied
            // before.
            if (rnet_rb_get_sealed_frame(g_rb, s, sim, &row))
                g_bind.apply_seat_pad(s, sim, row.buttons, uint8_t(row.x), uint8_t(row.y), row.pad_mode, row.axis3,
                                      row.axis4);
        }
    }
    ++g_replay_ticks;
    ++g_replay_ticks_total;
    g_needs_advance = 1;
    g_replay_progress_ms = now_ms();
    std::fprintf(stderr, "velmora: rb arm sim=%u (target=%u)\n", sim, rnet_rb_get_target_tick(g_rb));
    log_resim_tick_audit(sim, "arm");
}

// Sends this machine's own rows of the sealed span, at the begin and again whenever they are
// retransmitted or changed. The receivers match them by epoch, base and target, so repeats do no
// more than fill gaps.
void export_local_seals()
{
    RNetSession* s = session();
    if (!s || !g_rb)
        return;
    const uint32_t slot = local_slot();
    RNetInputRow rows[kSealChunk];
    uint32_t total = 0, valid = 0;
    for (uint32_t first = 0;; first += kSealChunk) {
        uint32_t n = 0;
        if (!rnet_rb_export_seal_rows_chunk(g_rb, slot, first, kSealChunk, rows, &n))
            break;
        if (n)
            rnet_session_send_rb_seal_rows(s, rnet_rb_get_epoch_id(g_rb), rnet_rb_get_seal_base_tick(g_rb),
                                           rnet_rb_get_target_tick(g_rb), uint8_t(slot), first, rows, uint16_t(n));
        total += n;
        for (uint32_t i = 0; i < n; ++i)
            valid += rows[i].valid;
        // A chunk that is not full is the last one. A span that is an exact multiple of 24 takes
        // one more round, which brings no rows.
        if (n < kSealChunk)
            break;
    }
    if (total && !g_seal_export_logged) {
        g_seal_export_logged = 1;
        std::fprintf(stderr, "velmora: rb seal export slot=%d rows=%u valid=%u span=%u\n", int(slot), total, valid,
                     rnet_rb_get_seal_span(g_rb));
    }
}

void accept_peer_baseline(uint32_t seat, uint32_t epoch, uint32_t load, uint32_t core, uint32_t ready, uint32_t av,
                          uint32_t ext);
void maybe_enter_replay();
void ownership_on_post_match(uint32_t tip);
void enter_tip_hold(uint32_t tip);

// Hands over baselines that arrived before this machine had the episode. Entries of another epoch
// are left where they are, since their BEGIN may still come.
void apply_stashed_baseline()
{
    if (!active())
        return;
    const uint32_t epoch = rnet_rb_get_epoch_id(g_rb);
    for (uint32_t seat = 0; seat < 8; ++seat) {
        uint32_t* e = g_stash_bl_seat[seat];
        if (!e[0] || e[1] != epoch)
            continue;
        // Freed before it is handed on, because accepting it can move the episode to another phase
        // and the entry must not count twice.
        e[0] = 0;
        std::fprintf(stderr, "velmora: rb baseline unstash seat=%d epoch=%u dig=%08x ready=%u\n", int(seat), e[1],
                     e[3], e[4] & 1);
        accept_peer_baseline(seat, e[1], e[2], e[3], e[4] & 1, e[5], e[6]);
    }
}

// Ends the sealing phase and asks for the snapshot at the load tick. The phase and the flags are
// set before the early baselines are applied, because accepting one may start the replay straight
// away.
void enter_awaiting_baseline()
{
    rnet_rb_set_phase(g_rb, RNET_RB_BASELINE);
    g_local_baseline_sent = 0;
    g_local_baseline_digest = 0;
    g_local_baseline_ready_sent = 0;
    g_snap_applied = 0;
    g_pending_load_tick = rnet_rb_get_load_tick(g_rb);
    g_pending_load_valid = 1;
    // A realign that was still queued is dropped here: both share the pending-load slot, and the
    // episode's load decides where the machine goes.
    g_live_realign_pending = 0;
    g_pending_resume_valid = 0;
    g_empty_span_verify = 0;
    g_baseline_rexmit_logged = 0;
    g_wait_peer_bl_logged = 0;
    std::fprintf(stderr, "velmora: rb episode load_tick=%u (snap pending)\n", g_pending_load_tick);
    apply_stashed_baseline();
}

// Records what one peer has resolved and derives what all of them have. The result only rises
// here; realign_invalidate_evidence is where it goes back.
void apply_peer_resolved(uint32_t seat, uint32_t tick)
{
    if (!tick || !g_rb)
        return;
    const uint32_t mask = peer_mask();
    if (mask) {
        // The maximum keeps a late or repeated message from lowering a seat. A sender that is no
        // peer seat counts for the only peer, and is ignored when there are several.
        if (seat <= 15 && (mask >> seat) & 1)
            g_peer_frontier[seat] = std::max(g_peer_frontier[seat], tick);
        else if (rnet_rb_quorum_sole_seat(mask) >= 0)
            g_peer_frontier[rnet_rb_quorum_sole_seat(mask)] =
                std::max(g_peer_frontier[rnet_rb_quorum_sole_seat(mask)], tick);
        else
            return;
        // With two peers at 80 and 64 the result is 64. A peer that has reported nothing is at 0
        // and holds the whole figure back.
        tick = kNone;
        for (uint32_t s = 0; s < 16; ++s)
            if ((mask >> s) & 1)
                tick = std::min(tick, g_peer_frontier[s]);
        if (!tick)
            return;
    }
    // Progress of the slowest peer reopens the gate that peer_resolved_gate_blocks may have let
    // expire, and restarts its wait.
    if (tick > g_peer_resolved_through) {
        g_peer_resolved_through = tick;
        g_peer_resolved_gate_expired = 0;
        g_peer_resolved_wait_t0_ms = 0;
        g_past_frontier_sticky = 0;
    }
    rnet_rb_set_peer_convergence(g_rb, tick);
    // A peer that resolved this tick has verified it, so the message stands in for its POST.
    // Without this, a lost POST would hold the episode until the verify timeout although both
    // machines agree.
    if (active() && phase() == RNET_RB_VERIFY && g_local_post_sent && g_post_target && g_post_target <= tick) {
        std::fprintf(stderr,
                     "velmora: rb verify accept peer RESOLVED tip=%u (local_post=%u — POST may have been lost)\n",
                     tick, g_post_target);
        enter_tip_hold(g_post_target);
    }
}

void drain_resolved()
{
    RNetSession* s = session();
    uint32_t tick = 0;
    while (s && rnet_session_take_rb_resolved(s, &tick)) {
        const int seat = sender_seat();
        apply_peer_resolved(seat < 0 ? 0xFFu : uint32_t(seat), tick);
    }
}


// The episode's state beside the controller, cleared when it ends either way.
void clear_episode_locals()
{
    // A queued realign uses the same slot and is meant to run after the episode, so the load is
    // dropped only when no realign waits.
    if (!g_live_realign_pending)
        g_pending_load_valid = 0;
    g_pending_resume_valid = 0;
    g_empty_span_verify = 0;
    g_snap_applied = 0;
    g_needs_advance = 0;
    g_episode_baseline_matched = 0;
    clear_tip_hold_state();
    // Takes back the scheduler's request to resume at top level, which belonged to the replay that
    // ends here.
    psx_scheduler_top_level_resume_clear();
    clear_episode_wire_state();
    g_ownership_skip_snap = 0;
    g_replay_catchup_cap = 0;
    g_ownership_chain_hops = 0;
    g_ownership_chain_origin_tip = 0;
    g_peer_ahead_light_episode = 0;
}

int maybe_abandon_tip_extend();
void finalize_tip_hold();
int flush_tip_hold_deferred_rereplay();
void schedule_episode_rereplay(uint32_t m);
void clear_post_handshake();
void tip_hold_poll();
void apply_stashed_begin();

// Ends the running episode in any phase: tells the peers, remembers the epoch, clears the local
// and the controller state, and queues a realign when the machine was already moved. With no
// episode active it still clears the local state. Callers set the wire class and realign tick just
// before when they want other values than the defaults.
void abort_episode(const char* why)
{
    std::fprintf(stderr, "velmora: rb episode ABORT — %s\n", why ? why : "?");
    const bool was_active = active();
    if (was_active && session() && !g_abort_from_peer) {
        // Three copies against loss. Kind 2 is an ABORT; the mismatch field carries the cooldown
        // class and the load field the tick the peer should realign to, 0 for none.
        for (int i = 0; i < 3; ++i)
            rnet_session_send_rb_sync(session(), rnet_rb_get_epoch_id(g_rb), g_abort_wire_class,
                                      g_abort_wire_realign_tick, 0, 0, 2, 0);
    }
    if (was_active) {
        g_last_abort_epoch = rnet_rb_get_epoch_id(g_rb);
        // kNone marks an episode the peer ended. If its BEGIN comes in once more there is no ABORT
        // of ours to repeat.
        g_last_abort_class = g_abort_from_peer ? kNone : g_abort_wire_class;
        g_last_abort_realign = g_abort_wire_realign_tick;
    }
    // Back to the defaults, so that a later abort which sets nothing does not send the values of
    // this one.
    g_abort_wire_class = 1;
    g_abort_wire_realign_tick = 0;
    psx_netplay_timesync_on_episode_boundary();
    g_media_kf_episode = g_media_kf_ready = 0;
    // Once the episode's snapshot is in the machine, the machine no longer is at the live tick:
    // unless a realign is already queued, it goes on live from the loaded tick.
    const bool loaded = was_active && g_snap_applied && !g_live_realign_pending;
    const uint32_t load = rnet_rb_get_load_tick(g_rb);
    // The load tick was read before this because the controller forgets it when it is reset below.
    clear_episode_locals();
    if (was_active) {
        rnet_rb_set_phase(g_rb, RNET_RB_ABORTED);
        rnet_rb_session_reset(g_rb);
    }
    // Queued after the controller has been reset, so the realign finds no active episode that
    // could claim its load.
    if (loaded)
        schedule_live_realign(load, "episode aborted after its snapshot was applied");
}

// A wrong guess that no episode is to replay: this machine runs it again alone, live from the newest
// snapshot below `below` whose later inputs are all still held (the peer stays on its timeline, so
// its digests of those ticks still count). False when there is none.
bool realign_lone_below(uint32_t below, const char* why)
{
    uint32_t to = 0;
    // The search starts below the wrong tick, because its own snapshot already contains the guess.
    // Tick 0 is left out, and each candidate must have all later inputs at hand or the rerun would
    // stall.
    if (!below || !search_down(below - 1, [](uint32_t t) { return t != 0 && realign_inputs_held(t); }, to))
        return false;
    std::fprintf(stderr, "velmora: rb guess runs again from %u (%s)\n", to, why);
    // The flag and the tick are set before the call, since schedule_live_realign clears the flag
    // when its tick is another one.
    g_lone_realign = true;
    g_lone_realign_tick = to;
    return schedule_live_realign(to, why) != 0;
}

// An episode whose snapshot cannot be loaded ends; when it was this machine's own, the guess it was
// to replay is still in the machine and is run again by a realign.
void abort_failed_load(uint32_t tick)
{
    // Asked before the abort, which resets the controller and with it the answer.
    const bool own = local_initiator();
    abort_episode("snap load failed");
    if (own)
        realign_lone_below(tick, "episode snap load failed");
}

// A coordinated load replaces the machine: an episode running when it opens ends, and no snapshot
// or realign is loaded over what it applies.
void yield_to_coordinated_load()
{
    if (!psx_netplay_coordinated_load_open())
        return;
    if (active()) {
        g_abort_wire_class = 1;
        g_abort_wire_realign_tick = 0;
        abort_episode("coordinated load open");
    }
    if (g_pending_load_valid || g_live_realign_pending) {
        std::fprintf(stderr, "velmora: rb pending load tick=%u dropped — coordinated load open\n", g_pending_load_tick);
        g_pending_load_valid = 0;
        g_live_realign_pending = 0;
    }
}


// The replay has reached its tip. The machine is pinned there, its digest goes out as a POST, and
// the comparison happens at once when the peers' POSTs are already in; otherwise on_peer_post or
// the RESOLVED path finishes it.
void enter_verify_at_tip(uint32_t tip)
{
    if (!pin_baseline_from_cpu(tip))
        std::fprintf(stderr, "velmora: rb verify tip pin FAILED tip=%u\n", tip);
    const uint32_t av = netplay_av_digest();
    const uint32_t cd = netplay_cdrom_digest();
    g_post_digest = 0;
    if (CPUState* cpu = bound_cpu()) {
        log_cpu_digest_split(cpu, "post");
        CPUState copy = *cpu;
        // The pc is left out of this digest. Two machines may stand at different resume addresses
        // with the same state, and that should not count as divergence.
        copy.pc = 0;
        g_post_digest = netplay_core_digest(&copy);
        std::fprintf(stderr, "velmora: rb post parts core=%08x av=%08x cd=%08x\n", g_post_digest, av, cd);
    }
    g_post_av = av;
    g_post_target = tip;
    // After a re-replay a peer's POST may describe its pass before the correction. For twice the
    // round trip, within 100 to 1500 ms, a differing one is set aside; without a re-replay the
    // grace is 0 and a difference counts at once.
    g_post_mismatch_grace_until_ms =
        g_tip_extend_prime_tick || g_peer_stale_after
            ? now_ms() + std::clamp<int64_t>(2 * int64_t(g_rb_rtt_ema_ms), kPostGraceMinMs, kPostGraceMaxMs)
            : 0;
    rnet_rb_set_phase(g_rb, RNET_RB_VERIFY);
    g_verify_wait_ms = now_ms();
    rnet_session_send_rb_post(session(), rnet_rb_get_epoch_id(g_rb), tip, g_post_digest, g_post_av, 1);
    g_local_post_sent = 1;
    g_post_rexmit_logged = 0;
    g_last_post_rexmit_ms = std::max<int64_t>(now_ms(), 1);
    if (g_post_q_tip != tip) {
        // POSTs of an earlier tip of this episode, taken before the tip moved, say nothing of this one.
        rnet_rb_quorum_reset(&g_post_q, peer_mask(), rnet_rb_get_epoch_id(g_rb));
        g_post_q_tip = tip;
    }
    // Peers that reached the tip first have sent their POSTs while this machine was replaying.
    // They were kept in the quorum and are used now.
    if (rnet_rb_quorum_complete(&g_post_q)) {
        g_peer_post_ok = 1;
        const uint32_t ref[4] = {g_post_digest, g_post_av, 0, 0};
        uint32_t view[4] = {};
        rnet_rb_quorum_view(&g_post_q, ref, view, nullptr);
        g_peer_post_digest = view[0];
        g_peer_post_av = view[1];
    }
    std::fprintf(stderr, "velmora: rb post sent tip=%u dig_m=%08x av=%08x cd=%08x (peer_ok=%d)\n", tip, g_post_digest,
                 g_post_av, cd, g_peer_post_ok);
    if (!g_peer_post_ok)
        return;
    // The last statement on purpose: the comparison can commit, chain into another span or abort,
    // and the fields used above may then belong to a different episode.
    compare_post(tip, g_peer_post_digest, g_peer_post_av);
}

// ---- post-media heal and the platform-nondeterminism state ----

void heal_sticky_raise(uint32_t until, uint32_t fork, uint32_t tip)
{
    // The window only grows. A second fork soon after the first prolongs it.
    g_post_fmv_heal_sticky_until = std::max(g_post_fmv_heal_sticky_until, until);
    std::fprintf(stderr, "velmora: rb post-FMV heal sticky until sim=%u (fork=%u tip=%u — re-heal + invent hold)\n",
                 g_post_fmv_heal_sticky_until, fork, tip);
}

// Saturating sum. A window end near the top of the tick range would otherwise wrap to a small tick
// and count as over.
uint32_t sat_add(uint32_t a, uint32_t b) { return a > 0xFFFFFFFFu - b ? 0xFFFFFFFFu : a + b; }

// Used when a heal did not bring the machines together for good. It holds back guesses, keeps the
// fork for the keyframe stream and opens a window of 300 ticks. With tip 1000 and live 1005 the
// sticky window runs until 1300 and the first keyframe is offered from tick 1021.
void rb_post_fmv_platform_nondet_enter(uint32_t tip, uint32_t fork, uint32_t live, const char* why)
{
    g_post_fmv_platform_nondet = 1;
    const uint32_t live2 = live ? live : tip;
    if (tip) {
        g_post_fmv_platform_keep_tick = tip;
        g_fmv_unmatched_desync = 1;
        g_fmv_unmatched_desync_arm_sim = live2;
        heal_sticky_raise(sat_add(tip, 300), fork, tip);
        g_post_fmv_heal_fork_tick = fork ? fork : tip;
        g_fmv_lockstep_until = std::max(g_fmv_lockstep_until, sat_add(tip, 300));
    } else {
        // Without a tip there is no kept tick. The arming tick is at least 1, because 0 would mean
        // that the hold is not armed and it would then not expire.
        g_fmv_unmatched_desync = 1;
        g_fmv_unmatched_desync_arm_sim = std::max<uint32_t>(live2, 1);
        if (fork) {
            heal_sticky_raise(sat_add(fork, 300), fork, tip);
            g_post_fmv_heal_fork_tick = fork;
        }
    }
    g_platform_kf_next_sim = live2 + 16;
    g_post_fmv_heal_loop_count = 0;
    g_request_post_fmv_heal = 0;
    g_post_fmv_heal_kf = 0;
    // The keyframe stream works through ordinary begins, which a cooldown would delay.
    g_rewind_cooldown_until = 0;
    g_promote_sweep = 0;
    std::fprintf(stderr, "velmora: rb rewind cooldown cleared (%s)\n", "§114 platform nondet");
    std::fprintf(stderr,
                 "velmora: rb §114 platform nondet keep-live pin=%u fork=%u live=%u — invent off until rematch; KF "
                 "stream iv=%u (%s)\n",
                 g_post_fmv_platform_keep_tick, fork, live2, 16u, why ? why : "?");
}

// Gives up on healing this fork. The ledger is primed past it so that it is not reported again,
// the fork is remembered so that no begin repeats it, and the platform state, the sticky window
// and the desync hold all end.
void rb_post_fmv_platform_accept(uint32_t through, uint32_t fork, const char* why)
{
    const char* reason = why ? why : "§115 platform accept";
    if (RNetHashConfirm* hc = ledger(); hc && std::max(through, fork))
        rnet_hc_prime_after(hc, std::max(through, fork));
    // A caller that knows no fork tick gives 0, and the accepted tip stands in for it.
    g_platform_accepted_fork = fork ? fork : through;
    g_request_post_fmv_heal = 0;
    g_post_fmv_heal_kf = 0;
    g_platform_kf_stream_count = 0;
    if (g_post_fmv_platform_nondet || g_post_fmv_platform_keep_tick || g_platform_kf_next_sim) {
        std::fprintf(stderr, "velmora: rb §114 platform nondet cleared (%s)\n", reason);
        g_post_fmv_platform_nondet = 0;
        g_post_fmv_platform_keep_tick = g_platform_kf_next_sim = 0;
    }
    if (g_post_fmv_heal_fork_tick || g_post_fmv_heal_sticky_until) {
        std::fprintf(stderr, "velmora: rb post-FMV heal sticky cleared (%s)\n", reason);
        g_post_fmv_heal_fork_tick = g_post_fmv_heal_sticky_until = 0;
        g_post_fmv_heal_loop_fork = g_post_fmv_heal_loop_count = 0;
    }
    rb_clear_fmv_desync_hold(reason);
    psx_netplay_hc_fork_recovery_clear();
    std::fprintf(stderr,
                 "velmora: rb §115 platform fork accepted through=%u fork=%u (%s) — invent unlocked; no re-heal for "
                 "this tip+1\n",
                 through, g_platform_accepted_fork, reason);
}

// A heal keyframe episode that matched: the fork it healed is either accepted as the platform's
// (it came back after a keep-live) or the platform state is entered for it.
void settle_post_fmv_heal(uint32_t tip, const char* why_nondet, const char* why_accept)
{
    if (!g_post_fmv_heal_kf)
        return;
    // The tick the episode was begun for is the first choice. A follower, which has no local
    // begin, falls back on the fork noted when it joined.
    const uint32_t fork = g_last_begin_mismatch >= 0 ? uint32_t(g_last_begin_mismatch) : g_post_fmv_heal_fork_tick;
    g_post_fmv_heal_kf = 0;
    g_fmv_core_match_streak = 0;
    // A kept tick below the present tip means that the platform state was entered at an earlier
    // tip and the fork came back since. That is when the difference is accepted; the first time
    // the state is only entered.
    if (g_post_fmv_platform_nondet && g_post_fmv_platform_keep_tick && g_post_fmv_platform_keep_tick < tip)
        rb_post_fmv_platform_accept(tip, fork, why_accept);
    else
        rb_post_fmv_platform_nondet_enter(tip, fork, tip, why_nondet);
}

// ---- tip hold, target extension, re-replay and the ownership chain ----

uint32_t target_tick() { return rnet_rb_get_target_tick(g_rb); }
uint32_t tip_runway() { return rnet_rb_get_tip_runway(g_rb); }
bool following() { return rnet_rb_is_from_peer_notify(g_rb) != 0; }
int wire_slot(int32_t slot) { return slot < 0 ? 0 : slot; }
uint8_t light_bit() { return rnet_rb_recommend_light_tip(g_rb) ? 1 : 0; }

// The digest a replayed tick's audit records, over the live machine now.
uint32_t audit_core(const CPUState* cpu)
{
    // Makes the same pc substitution as log_resim_tick_audit. The two must stay alike, or
    // tip_extend_keep_live would compare digests built in different ways and reload without need.
    CPUState copy = *cpu;
    if (!rb_resume_pc_ok(copy.pc) && rb_resume_pc_ok(g_last_good_bb_pc))
        copy.pc = g_last_good_bb_pc;
    return netplay_core_digest(&copy);
}

void drop_stash_of(uint32_t epoch)
{
    if (g_stash_begin.valid && g_stash_begin.epoch == epoch)
        g_stash_begin.valid = 0;
}

// Forgets the running chain's budget and its catch-up limit. The flag that requests skip-snap is
// not part of this and is cleared by the callers that need it.
void clear_chain()
{
    g_replay_catchup_cap = 0;
    g_ownership_chain_hops = 0;
    g_ownership_chain_origin_tip = 0;
}

// POSTs are about one tip of one pass. When the tip moves or the ticks are run again, those
// already exchanged prove nothing, and both sides must send new ones.
void clear_post_handshake()
{
    rnet_rb_quorum_reset(&g_post_q, peer_mask(), active() ? rnet_rb_get_epoch_id(g_rb) : 0);
    g_post_q_tip = kNone;
    g_local_post_sent = g_peer_post_ok = 0;
    g_peer_post_digest = g_peer_post_av = 0;
    g_post_target = 0;
    g_post_rexmit_logged = 0;
    g_last_post_rexmit_ms = 0;
    g_verify_wait_ms = 0;
    g_post_mismatch_grace_until_ms = 0;
}

// A seat's buttons at tick: its input-history row, else the frame the session received for it.
bool seat_buttons_at(uint32_t seat, uint32_t tick, uint16_t& out)
{
    RNetInputRow row{};
    if ((g_bound & 1) && g_bind.input_history && rnet_ih_get(g_bind.input_history, seat, tick, &row) && row.valid) {
        out = row.buttons;
        return true;
    }
    RNetInputFrame f{};
    if (session() && rnet_session_peek_remote_input(session(), seat, np_sched_wire_for_sim(tick), &f) && f.valid &&
        f.payload_len >= 2) {
        // The low byte comes first, as in host_promote_from_session.
        out = uint16_t(f.payload[0] | f.payload[1] << 8);
        return true;
    }
    return false;
}

uint32_t hold_seats()
{
    const uint32_t n = player_count();
    return n < 1 ? 2 : n;
}

// Whether a remote seat holding a button at through lets go of it within the tip runway.
int tip_hold_wire_pending_release(uint32_t through)
{
    if (!through || !g_rb || !tip_runway() || !session())
        return 0;
    const uint32_t runway = tip_runway(), local = local_slot();
    for (uint32_t seat = 0; seat < hold_seats(); ++seat) {
        uint16_t held_buttons = 0xFFFF;
        // Pads are active low, so 0xFFFF means that nothing is pressed. A seat with no button down
        // has nothing to release.
        if (seat == local || !seat_buttons_at(seat, through, held_buttons) || held_buttons == 0xFFFF)
            continue;
        // Any change of the button word within the runway counts, as does an invalid or short
        // frame. A frame that has not arrived ends the look-ahead for this seat, since nothing can
        // be said about later ones.
        for (uint32_t t = through + 1; t <= through + runway; ++t) {
            RNetInputFrame f{};
            if (!rnet_session_peek_remote_input(session(), seat, np_sched_wire_for_sim(t), &f))
                break;
            if (!f.valid || f.payload_len < 2 || uint16_t(f.payload[0] | f.payload[1] << 8) != held_buttons)
                return 1;
        }
    }
    return 0;
}

// Makes a verified tip the agreed one and keeps the episode open for a while. Guest ticks run live
// meanwhile, and a correction that comes in now can extend the episode instead of needing a new
// one.
void enter_tip_hold(uint32_t through)
{
    // Copied because the POST is sent again below, while the handshake fields are cleared before
    // the function ends.
    const uint32_t post_digest = g_post_digest, post_av = g_post_av, post_target = g_post_target;
    const bool post_sent = g_local_post_sent != 0;
    const int64_t verify_t0 = g_verify_wait_ms;
    clear_chain();
    // The controller can refuse, for example when no episode is active. Nothing past this point
    // has been done then.
    if (!rnet_rb_enter_tip_hold(g_rb))
        return;
    psx_netplay_timesync_on_episode_boundary();
    // From the load tick to the tip both machines have compared their state, so the whole span
    // becomes agreed and its snapshots can serve as loads.
    g_agreed_valid = 1;
    g_agreed_through = through;
    g_agreed_span_lo = rnet_rb_get_load_tick(g_rb);
    if (RNetHashConfirm* hc = ledger())
        rnet_hc_prime_after(hc, through);
    rnet_rb_set_peer_convergence(g_rb, through);
    const uint32_t sim = sim_tick(), epoch = rnet_rb_get_epoch_id(g_rb);
    if (RNetSession* s = session()) {
        rnet_session_send_rb_resolved(s, through);
        // The peer may still wait in Verify, and either message lets it finish. RESOLVED goes out
        // eight times in all, interleaved with eight copies of the POST when one had been sent.
        for (int i = 0; i < (post_sent ? 8 : 7); ++i) {
            if (post_sent) {
                rnet_session_send_rb_post(s, epoch, post_target ? post_target : through, post_digest, post_av, 1);
                if (i == 7)
                    break;
            }
            rnet_session_send_rb_resolved(s, through);
        }
        g_local_advertised_through = std::max(g_local_advertised_through, through);
        g_peer_resolved_hb_last_ms = uint64_t(std::max<int64_t>(now_ms(), 1));
        // Counted from the sim tick when that is already past the tip, so the hold keeps its full
        // length after a slow handshake.
        g_tip_hold_until = std::max(through, sim) + tip_runway();
    } else {
        g_tip_hold_until = through + tip_runway();
    }
    g_tip_hold_quiet_t0_ms = 0;
    g_tip_hold_block_quiet = 0;
    g_tip_hold_enter_ms = std::max<int64_t>(now_ms(), 1);
    g_tip_hold_coalesce_n = 0;
    g_tip_hold_rereplay_pending = 0;
    g_tip_hold_rereplay_from = g_tip_hold_rereplay_mismatch = 0;
    g_needs_advance = 0;
    // The pin made when verification began is the machine at this tip. Pinning the CPU now could
    // catch a later state if the guest has moved.
    if (g_pin_valid && g_pin_data && g_pin_tick == through) {
        g_auth_snap_through = std::max(g_auth_snap_through, through);
        std::fprintf(stderr, "velmora: rb tip-hold keep verify pin tip=%u bytes=%zu\n", through, size_t(g_pin_size));
    } else if (!pin_baseline_from_cpu(through)) {
        std::fprintf(stderr, "velmora: rb tip-hold pin FAILED tip=%u — flush may SNAP-STALE\n", through);
    }
    // The wait between our POST and the answer serves as a first round-trip figure. It replaces an
    // estimate of 3 ms or less, and readings under 4 ms or over 2 seconds are ignored.
    if (post_sent && verify_t0 && g_rb_rtt_ema_ms <= 3) {
        const int64_t waited = now_ms() - verify_t0;
        if (waited >= 4 && waited <= 2000)
            g_rb_rtt_ema_ms = uint32_t(waited);
    }
    clear_post_handshake();
    g_tip_extend_prime_tick = 0;
    g_peer_stale_after = 0;
    std::fprintf(stderr, "velmora: rb tip-hold through=%u until=%u invent_slack=%u\n", through, g_tip_hold_until,
                 psx_netplay_rb_tip_hold_invent_slack());
}

// Commits the episode at the held tip and goes back to live play. Outside a tip hold it does
// nothing, so callers need not ask first.
void finalize_tip_hold()
{
    if (!g_rb || !rnet_rb_is_tip_holding(g_rb))
        return;
    uint32_t through = target_tick();
    // A deferred re-replay means that ticks past its start were not verified. With 200 verified
    // and the target extended to 206, the commit is made at 200 and the rest is left to a later
    // episode.
    if (g_tip_hold_rereplay_pending && g_tip_hold_rereplay_from && g_tip_hold_rereplay_from < through) {
        std::fprintf(stderr, "velmora: rb tip-hold commit clamp %u→%u (deferred extension dropped)\n", through,
                     g_tip_hold_rereplay_from);
        through = g_tip_hold_rereplay_from;
    }
    ++g_episode_count;
    g_agreed_valid = 1;
    g_agreed_through = g_agreed_span_lo = through;
    if (RNetHashConfirm* hc = ledger())
        rnet_hc_prime_after(hc, through);
    advertise_agreed_resolved(through);
    std::fprintf(stderr, "velmora: rb episode commit through=%u (tip-hold)\n", through);
    const uint32_t epoch = rnet_rb_get_epoch_id(g_rb);
    g_last_commit_epoch = epoch;
    drop_stash_of(epoch);
    // Kind 3 is a COMMIT. It goes out three times because a peer that misses it would go on
    // extending an episode this machine has left.
    if (RNetSession* s = session(); s && through)
        for (int i = 0; i < 3; ++i)
            rnet_session_send_rb_sync(s, epoch, 0, through, 0, 0, 3, 0);
    // The epoch and the target were read above; after this the controller no longer knows them.
    rnet_rb_session_reset(g_rb);
    clear_tip_hold_state();
    g_needs_advance = 0;
    g_snap_applied = 0;
    g_empty_span_verify = 0;
    g_episode_baseline_matched = 0;
    clear_episode_wire_state();
    pin_free();
    g_bl_mismatch_streak = 0;
    g_fork_streak = g_fork_streak_tick = 0;
    g_resim_diverge_tick = g_resim_diverge_streak = 0;
    // A commit gives both machines a new common base above the old trouble, so neither the fork
    // cap nor the refused-load floor applies to what follows.
    g_bl_fork_cap = 0;
    g_peer_nack_floor = 0;
    g_last_begin_mismatch = -1;
    // Starts the holdoff that post_tip_hold_holdoff_active reads. The peer may commit a little
    // later than this machine, and until then the new watermark should not be relied on for loads.
    g_post_tip_hold_holdoff_t0_ms = std::max<int64_t>(now_ms(), 1);
    g_post_tip_hold_holdoff_tick = sim_tick();
    psx_netplay_timesync_on_episode_boundary();
}

// Continues a re-replay once the machine stands at the end of tick. It is reached after a reload
// and also when the live machine could be kept.
void arm_rereplay_after_load(uint32_t tick)
{
    s_resim_audit_valid = 0;
    // The ticks after this one will be run again, so the ledger's digests of them are discarded
    // before new ones come in.
    if (RNetHashConfirm* hc = ledger())
        rnet_hc_prime_after(hc, tick);
    g_tip_extend_prime_tick = tick;
    g_snap_applied = 1;
    g_pending_load_valid = 0;
    // Nothing is left to replay. The sim tick stays at the loaded tick, and if the guest still has
    // to be resumed the verification waits for flush_resume; otherwise it starts now.
    if (target_tick() <= tick) {
        set_sim_tick(tick);
        g_needs_advance = 0;
        if (g_pending_resume_valid) {
            g_empty_span_verify = 1;
            std::fprintf(stderr, "velmora: rb rereplay empty span load=target=%u (defer verify; resume_pending=1)\n",
                         tick);
        } else {
            enter_verify_at_tip(tick);
        }
        return;
    }
    set_sim_tick(tick + 1);
    // When a row is still missing nothing is armed, and try_admit arms the tick once the row is
    // there.
    if (rb_arm_rows_ready(tick + 1))
        arm_replay_tick(tick + 1);
}

// The live machine already is the replayed machine at tick: save it as that tick's snapshot and
// go on replaying from it instead of reloading.
int tip_extend_keep_live(uint32_t tick)
{
    CPUState* cpu = bound_cpu();
    if (!cpu || !g_rb || !active() || !s_resim_audit_valid || s_resim_audit_sim != tick)
        return 0;
    const uint32_t sim = sim_tick();
    // The machine is at the end of tick when the sim counter has already moved on by one, or when
    // it still shows tick and no further tick is armed. Anything else means that it ran on.
    if (!(sim == tick + 1 || (sim == tick && !g_needs_advance)))
        return 0;
    // The digest is the actual proof. If an unrecorded change happened since the tick finished,
    // the values differ and the caller reloads.
    const uint32_t core = audit_core(cpu);
    if (core != s_resim_audit_core)
        return 0;
    uint32_t a = 0, b = 0;
    const uint32_t pc = pick_snap_resume_pc(cpu, 0);
    if (g_ring && pc && integrity(a, b)) {
        CPUState copy = *cpu;
        copy.pc = pc;
        // A save that fails is no obstacle: the live machine is the state that counts, and the
        // snapshot only helps later reloads.
        if (netplay_snap_ring_save(g_ring, tick, &copy, a, b))
            g_auth_snap_through = std::max(g_auth_snap_through, tick);
    }
    g_pending_load_valid = 0;
    g_tip_extend_rereplay = 0;
    g_snap_applied = 1;
    clear_post_handshake();
    // The request may come from Verify or from a tip hold, so the phase is set back explicitly.
    rnet_rb_set_phase(g_rb, RNET_RB_REPLAY);
    std::fprintf(stderr, "velmora: rb tip-extend KEEP-LIVE tick=%u core=%08x target=%u (skip stale ring reload)\n", tick,
                 core, target_tick());
    arm_rereplay_after_load(tick);
    return 1;
}

// The peers' digests of the ticks after `tick` may be of their pass before a correction this
// machine's replay has not reached yet.
void note_peer_pass_stale_after(uint32_t tick)
{
    // The earliest such tick wins, because one correction may follow another before the replay has
    // passed either.
    g_peer_stale_after = g_peer_stale_after ? std::min(g_peer_stale_after, tick) : tick;
    if (RNetHashConfirm* hc = ledger())
        rnet_hc_forget_peer_after(hc, tick);
}

// Arranges for the ticks from m on to run again inside the running episode. It tries the cheapest
// way first: keep the machine if it stands just before m, go on if the replay has not reached m,
// and reload only when neither holds.
void schedule_episode_rereplay(uint32_t m)
{
    const uint32_t load = rnet_rb_get_load_tick(g_rb), target = target_tick();
    // The last tick before the wrong one, but not below the episode's load. For load 96 and m 104
    // that is 103, and an m of 0 gives the load tick.
    const uint32_t prefer = std::max(load, m ? m - 1 : 0);
    if (tip_extend_keep_live(prefer))
        return;
    if (phase() == RNET_RB_REPLAY && g_snap_applied && !g_pending_load_valid && sim_tick() <= prefer) {
        // This replay goes on with the corrected rows, but the peers' digests past prefer may be
        // of their pass over the rows before the correction: comparing against them would call
        // the match forked where it is not.
        note_peer_pass_stale_after(prefer);
        std::fprintf(stderr, "velmora: rb tip-extend continue replay at sim=%u (prefer=%u target=%u, nothing to redo)\n",
                     sim_tick(), prefer, target);
        return;
    }
    // The load tick is the first choice for a reload, although it repeats more ticks, because both
    // machines compared their state there. Snapshots from later ticks may have been taken on the
    // wrong input of another correction.
    const bool pin_load = g_pin_valid && g_pin_data && g_pin_tick == load;
    uint32_t reload = load;
    if (pin_load || held(load)) {
        reload = load;
    } else if (held(prefer)) {
        reload = prefer;
    } else {
        bool found = false;
        // Looks for any snapshot between the mismatch and the load, nearest first. If the ring has
        // none, a pin that lies above the load is used.
        for (uint32_t t = m ? m - 1 : 0; t > load; --t)
            if (held(t)) {
                reload = t;
                found = true;
                break;
            }
        if (!found && g_pin_valid && g_pin_tick > load)
            reload = g_pin_tick;
    }
    // The load itself happens on the next try_apply_pending_load. Clearing the resume and the
    // armed tick keeps the guest from running on with the old state meanwhile.
    g_pending_load_tick = reload;
    g_pending_load_valid = 1;
    g_tip_extend_rereplay = 1;
    g_pending_resume_valid = 0;
    g_snap_applied = 0;
    g_needs_advance = 0;
    clear_post_handshake();
    rnet_rb_set_phase(g_rb, RNET_RB_REPLAY);
    std::fprintf(stderr, "velmora: rb tip-extend rereplay load=%u prefer=%u target=%u has_prefer=%d\n", reload, prefer,
                 target, held(prefer) ? 1 : 0);
}

// Carries out a re-replay that was put off during a tip hold, after taking in what has been
// confirmed since. It returns 0 when none is pending, and the caller then finalizes the hold.
int flush_tip_hold_deferred_rereplay()
{
    if (!g_rb || !g_tip_hold_rereplay_pending)
        return 0;
    uint32_t target = target_tick();
    const uint32_t runway = tip_runway(), local = local_slot();
    const int32_t corr = rnet_rb_get_corrected_slot(g_rb);
    // 1. What the peers confirmed past the tip joins the span first.
    const uint32_t f = psx_netplay_rb_confirmed_frontier(target + 1);
    if (f != kNone && f > target) {
        // Bounded by three things: what is confirmed, 24 more ticks, and 64 ticks from the seal
        // base. With base 100, target 110 and a frontier of 180 the new end is 134.
        const uint32_t end = std::min({f, target + 24, rnet_rb_get_seal_base_tick(g_rb) + 63});
        if (end > target && rnet_rb_can_extend_target(g_rb, end)) {
            const uint32_t c = corr >= 0 ? uint32_t(corr) : (local == 0 ? 1 : 0);
            // Promotion comes before the signing below, so the rows sealed for the new ticks are
            // the received ones and not guesses.
            for (uint32_t t = target + 1; t <= end; ++t) {
                host_promote_from_session(int(c), t, nullptr);
                if (local != c)
                    host_promote_from_session(int(local), t, nullptr);
            }
            rnet_rb_extend_target(g_rb, end);
            rnet_rb_resign_slot_range(g_rb, c, target + 1, end);
            export_local_seals();
            std::fprintf(stderr, "velmora: rb tip-hold absorb frontier %u→%u before flush (frontier=%u)\n", target, end,
                         f);
            g_tip_hold_until = std::max(g_tip_hold_until, end + runway);
            target = end;
        }
    }
    // 2. The first tick whose input differs from the held tip's.
    const uint32_t e = g_tip_hold_rereplay_from ? g_tip_hold_rereplay_from : target;
    const uint32_t mm = g_tip_hold_rereplay_mismatch;
    // The recorded mismatch is used if it lies past e and within the target; otherwise the tick
    // right after e has to be assumed.
    uint32_t first_bad = mm > e && mm <= target ? mm : e + 1;
    if (first_bad > e + 1) {
        bool stop = false;
        // An earlier remote row that differs from the one at e moves the start forward to it. The
        // search gives up when a row at e is missing, since there is then nothing to compare with.
        for (uint32_t t = e + 1; t < first_bad && !stop; ++t)
            for (uint32_t seat = 0; seat < seat_count(); ++seat) {
                if (seat == local)
                    continue;
                RNetInputRow at_e{}, at_t{};
                if (!rnet_rb_get_sealed_frame(g_rb, seat, e, &at_e) || !at_e.valid) {
                    stop = true;
                    break;
                }
                if (rnet_rb_get_sealed_frame(g_rb, seat, t, &at_t) &&
                    (at_t.buttons != at_e.buttons || at_t.pad_mode != at_e.pad_mode)) {
                    first_bad = t;
                    stop = true;
                    break;
                }
            }
    }
    // 3.
    const bool parked = !session() || e >= sim_tick();
    // If the sim has not gone past e, or the audit shows the machine standing at e, the replay can
    // start at e + 1 without losing anything. Otherwise it starts at the first tick known to be
    // wrong.
    const uint32_t prefer_plus = parked || (s_resim_audit_valid && s_resim_audit_sim == e) ? e + 1 : first_bad;
    std::fprintf(stderr,
                 "velmora: rb tip-hold deferred rereplay flush from=%u first_bad=%u tip=%u coalesce_n=%u parked=%d "
                 "prefer_plus=%u\n",
                 e, first_bad, target, g_tip_hold_coalesce_n, parked ? 1 : 0, prefer_plus);
    // 4.
    g_tip_hold_rereplay_pending = 0;
    // Cleared before the replay is scheduled, so that a new correction arriving later is recorded
    // afresh.
    g_tip_hold_rereplay_from = g_tip_hold_rereplay_mismatch = 0;
    g_tip_extend_from_tick = e;
    // Only the initiator announces the change. Flag 2 asks the follower to run the ticks again
    // even though the target may not have moved.
    if (RNetSession* s = session(); s && !following())
        rnet_session_send_rb_sync(s, rnet_rb_get_epoch_id(g_rb), prefer_plus, rnet_rb_get_load_tick(g_rb), target,
                                  uint8_t(wire_slot(corr)), 1, uint8_t(2 | light_bit()));
    // 5.
    schedule_episode_rereplay(prefer_plus);
    g_tip_hold_until = std::max(g_tip_hold_until, target + runway);
    g_tip_hold_quiet_t0_ms = 0;
    return 1;
}

// A COMMIT from the peer below our extended tip means that it has left the episode there, so
// nobody remains to verify the extension. This returns to the committed tick. The result tells
// callers whether the episode was dealt with.
int maybe_abandon_tip_extend()
{
    if (!g_rb || !active())
        return 0;
    const uint32_t ph = phase();
    if (ph < RNET_RB_REPLAY || ph > RNET_RB_TIP_HOLD)
        return 0;
    const bool holding = ph == RNET_RB_TIP_HOLD;
    // The tip before the extension. In a hold that only has a deferred re-replay, the start of
    // that re-replay plays the same part.
    uint32_t origin = g_tip_extend_from_tick;
    if (holding && !origin && g_tip_hold_rereplay_pending)
        origin = g_tip_hold_rereplay_from;
    if (!holding && !origin)
        return 0;
    if (ph == RNET_RB_VERIFY && (!g_local_post_sent || !g_post_target))
        return 0;
    const uint32_t epoch = rnet_rb_get_epoch_id(g_rb), t = g_peer_commit_tick, target = target_tick();
    // A COMMIT of another epoch says nothing about this episode, and tick 0 means that none was
    // recorded.
    if (g_peer_commit_epoch != epoch || !t)
        return 0;
    // While verifying, a commit at or past our tip is agreement and not a reason to go back.
    if (ph == RNET_RB_VERIFY && t >= g_post_target)
        return 0;
    // A hold without an extension is already verified, so the peer's commit at or past it lets
    // this machine commit at once instead of waiting for quiet.
    if (holding && !origin && t >= target) {
        std::fprintf(stderr, "velmora: rb tip-hold peer COMMIT epoch=%u tick=%u — finalize (peer left episode)\n", epoch,
                     t);
        finalize_tip_hold();
        return 1;
    }
    // Outside a hold the commit has to fall on the old tip or between it and the new one. A commit
    // below the old tip does not belong to this extension.
    if (!origin || t > target || !(holding || t == origin || (origin < t && t < target)))
        return 0;
    // The committed tick itself if its snapshot is held, else an earlier pin, else the newest
    // snapshot below it. Without one the episode is left to its normal course.
    uint32_t g = 0;
    if (held(t))
        g = t;
    else if (g_pin_valid && g_pin_tick >= 1 && g_pin_tick <= t)
        g = g_pin_tick;
    else if (t < 1 || !search_down(t - 1, [](uint32_t) { return true; }, g) || !g)
        return 0;
    if (g != t)
        std::fprintf(stderr, "velmora: rb tip-extend abandon snap fallback commit=%u → snap=%u\n", t, g);
    if (!holding) {
        std::fprintf(stderr,
                     "velmora: rb tip-extend ABANDON — peer COMMIT epoch=%u tick=%u (extend_from=%u post_target=%u) — "
                     "commit there\n",
                     epoch, t, origin, g_post_target);
        g_agreed_valid = 1;
        g_agreed_through = g_agreed_span_lo = g;
        if (RNetHashConfirm* hc = ledger())
            rnet_hc_prime_after(hc, g);
        advertise_agreed_resolved(g);
        g_bl_mismatch_streak = 0;
        // Class 0 because this is not a failure: neither side should sit out a cooldown. The
        // realign tick tells a peer that is still listening where this machine goes.
        g_abort_wire_class = 0;
        g_abort_wire_realign_tick = g;
        abort_episode("tip-extend abandon (peer committed below extension)");
        schedule_live_realign(g, "tip-extend abandon");
        clear_rewind_cooldown("tip-extend abandon");
        psx_netplay_hc_fork_recovery_restart();
        return 1;
    }
    std::fprintf(stderr,
                 "velmora: rb tip-extend ABANDON (TipHold) — peer COMMIT epoch=%u tick=%u (extend_from=%u tip=%u) — "
                 "finalize\n",
                 epoch, t, origin, target);
    // A pending re-replay starting at g is what makes finalize_tip_hold clamp its commit to g.
    g_tip_hold_rereplay_pending = 1;
    g_tip_hold_rereplay_from = g;
    g_tip_hold_block_quiet = 0;
    finalize_tip_hold();
    return 1;
}

// Ends the episode after a verified tip without keeping a tip hold open. With arm set, it also
// opens the window in which no further chain may start, so that live play gets a turn.
void ownership_exit_to_live(uint32_t tip, uint32_t frontier, const char* reason, bool arm)
{
    std::fprintf(stderr, "velmora: rb ownership Live tip=%u frontier=%u (%s) — no TipHold\n", tip, frontier, reason);
    settle_post_fmv_heal(tip, "post-FMV heal KF Live", "heal Live past platform keep");
    if (active())
        drop_stash_of(rnet_rb_get_epoch_id(g_rb));
    clear_chain();
    if (rnet_rb_is_tip_holding(g_rb)) {
        finalize_tip_hold();
    } else if (active()) {
        // The hold is entered only to be finalized in the same call. That way the agreement, the
        // messages and the ledger are handled by the same code as in a real hold.
        enter_tip_hold(tip);
        if (rnet_rb_is_tip_holding(g_rb))
            finalize_tip_hold();
    } else {
        // No episode is active, so there is nothing to finalize; the verified tip is recorded as
        // agreed by hand.
        ++g_episode_count;
        g_agreed_valid = 1;
        g_agreed_through = g_agreed_span_lo = tip;
        if (RNetHashConfirm* hc = ledger())
            rnet_hc_prime_after(hc, tip);
        advertise_agreed_resolved(tip);
        psx_netplay_timesync_on_episode_boundary();
    }
    if (!arm)
        return;
    const uint32_t ticks = rb_chain_suppress_ticks(), ms = rb_chain_suppress_ms();
    // Either limit can be switched off by a setting of 0, which leaves its field at 0 and out of
    // the later test.
    g_chain_suppress_until_tip = ticks ? tip + ticks : 0;
    g_chain_suppress_until_ms = ms ? now_ms() + ms : 0;
    std::fprintf(stderr, "velmora: rb ownership chain suppress until tip=%u +%ums (from tip=%u)\n",
                 g_chain_suppress_until_tip, ms, tip);
}

// Commits the verified span and begins the next one from its tip, without any live ticks in
// between. Slot 0 starts the new episode and the others wait for its BEGIN, so the machines do not
// both initiate.
void ownership_chain_next_span(uint32_t tip, uint32_t frontier)
{
    const uint32_t epoch = rnet_rb_get_epoch_id(g_rb), load = rnet_rb_get_load_tick(g_rb);
    ++g_episode_count;
    g_agreed_valid = 1;
    g_agreed_through = tip;
    g_agreed_span_lo = std::min(load, tip);
    if (RNetHashConfirm* hc = ledger())
        rnet_hc_prime_after(hc, tip);
    advertise_agreed_resolved(tip);
    g_last_commit_epoch = epoch;
    drop_stash_of(epoch);
    if (RNetSession* s = session(); s && tip)
        for (int i = 0; i < 3; ++i)
            rnet_session_send_rb_sync(s, epoch, 0, tip, 0, 0, 3, 0);
    // The verify pin is the machine at this tip and becomes the next span's baseline. Otherwise
    // the CPU is pinned now, and if that fails the next span has to load from the ring.
    if (g_pin_valid && g_pin_data && g_pin_tick == tip) {
        g_auth_snap_through = std::max(g_auth_snap_through, tip);
        std::fprintf(stderr, "velmora: rb ownership chain keep verify pin tip=%u bytes=%zu\n", tip, size_t(g_pin_size));
    } else if (!pin_baseline_from_cpu(tip)) {
        std::fprintf(stderr, "velmora: rb ownership chain tip=%u — CPU pin FAILED (skip-snap disabled)\n", tip);
    }
    rnet_rb_session_reset(g_rb);
    clear_tip_hold_state();
    g_needs_advance = 0;
    // Lets the next load restore the pin. It is set only when the pin is for exactly this tip,
    // because skip_snap_continue relies on that.
    g_ownership_skip_snap = g_pin_valid && g_pin_tick == tip ? 1 : 0;
    g_snap_applied = g_empty_span_verify = g_episode_baseline_matched = 0;
    clear_episode_wire_state();
    clear_post_handshake();
    g_bl_mismatch_streak = 0;
    g_fork_streak = g_fork_streak_tick = 0;
    g_bl_fork_cap = 0;
    g_peer_nack_floor = 0;
    // The origin stays at the first tip of the chain, so the tick budget measures the whole
    // catch-up and not just the last hop.
    if (!g_ownership_chain_origin_tip)
        g_ownership_chain_origin_tip = tip;
    ++g_ownership_chain_hops;
    psx_netplay_timesync_on_episode_boundary();
    const uint32_t local = local_slot();
    // The BEGIN for the next span may have arrived while this one was still being verified, so the
    // stash is looked at before waiting.
    if (local != 0) {
        std::fprintf(stderr,
                     "velmora: rb ownership chain tip=%u frontier=%u — wait FOLLOW (slot %d; skip-snap pin=%d hop=%u)\n",
                     tip, frontier, int(local), g_ownership_skip_snap ? 1 : 0, g_ownership_chain_hops);
        apply_stashed_begin();
        return;
    }
    // Set only around the begin. While it is set, begin_rewind_at passes over the lockstep and
    // cooldown tests, raises the target to the frontier and loads the tick right before the
    // mismatch.
    g_ownership_chain = 1;
    g_ownership_chain_frontier = frontier;
    const uint32_t m = std::min(tip + 1, frontier);
    std::fprintf(stderr,
                 "velmora: rb ownership chain tip=%u frontier=%u mismatch=%u (Replay owns catch-up — no TipHold; "
                 "skip-snap pin=%d hop=%u)\n",
                 tip, frontier, m, g_ownership_skip_snap ? 1 : 0, g_ownership_chain_hops);
    // With a single seat the corrected slot is 0, otherwise slot 1, since only slot 0 gets here.
    // If the begin is refused the chain is given up and its flags are cleared.
    if (!psx_netplay_rb_begin_rewind(m, seat_count() <= 1 ? 0 : 1)) {
        std::fprintf(stderr, "velmora: rb ownership chain FAILED tip=%u frontier=%u — tip-hold\n", tip, frontier);
        g_ownership_skip_snap = 0;
        clear_chain();
        enter_tip_hold(tip);
    }
    g_ownership_chain = 0;
    g_ownership_chain_frontier = 0;
}

// Decides what follows a verified tip. Light and heal episodes go live, a small lead of confirmed
// inputs ends the catch-up, and a larger one continues the chain unless a suppression window or
// the budget forbids it.
void ownership_on_post_match(uint32_t tip)
{
    const uint32_t f = psx_netplay_rb_confirmed_frontier(tip + 1);
    if (g_peer_ahead_light_episode) {
        g_peer_ahead_light_episode = 0;
        std::fprintf(stderr, "velmora: rb peer-ahead light tip=%u frontier=%u → Live (no ownership chain)\n", tip, f);
        ownership_exit_to_live(tip, f, "peer-ahead light", true);
        return;
    }
    if (g_post_fmv_heal_kf) {
        std::fprintf(stderr, "velmora: rb post-FMV heal KF tip=%u frontier=%u → Live (no ownership chain)\n", tip, f);
        ownership_exit_to_live(tip, f, "post-FMV heal KF", true);
        return;
    }
    // How many confirmed ticks past the tip make another span worth its handshake. Without a bound
    // delay the setting's rule is applied to a delay of 2.
    const uint32_t min_ahead = rb_chain_min_ahead((g_bound & 1) && g_bind.input_delay ? *g_bind.input_delay : 2);
    // With nothing confirmed past the tip, corrections can still arrive, so the tip is held. With
    // a few confirmed ticks the inputs are already there and live play catches up by itself.
    if (f == kNone || f <= tip + min_ahead) {
        if (f == kNone || f <= tip) {
            std::fprintf(stderr, "velmora: rb ownership final tip=%u frontier=%u min_ahead=%u → tip-hold\n", tip, f,
                         min_ahead);
            clear_chain();
            settle_post_fmv_heal(tip, "post-FMV heal KF tip-hold", "heal tip-hold past platform keep");
            drop_stash_of(rnet_rb_get_epoch_id(g_rb));
            enter_tip_hold(tip);
        } else {
            std::fprintf(stderr, "velmora: rb ownership final tip=%u frontier=%u min_ahead=%u → Live (confirmed ahead)\n",
                         tip, f, min_ahead);
            ownership_exit_to_live(tip, f, "final confirmed ahead", true);
        }
        return;
    }
    const uint32_t max_hops = rb_chain_max_hops(), max_ticks = rb_chain_max_ticks();
    const uint32_t origin = g_ownership_chain_origin_tip;
    // Ticks covered by the chain so far, 0 before its first hop.
    const uint32_t span = origin && origin <= tip ? tip - origin : 0;
    // Each limit is dropped once it has passed. Both have to be gone before a chain may run again.
    if (g_chain_suppress_until_tip && tip >= g_chain_suppress_until_tip)
        g_chain_suppress_until_tip = 0;
    if (g_chain_suppress_until_ms && now_ms() >= g_chain_suppress_until_ms)
        g_chain_suppress_until_ms = 0;
    if (g_chain_suppress_until_tip || g_chain_suppress_until_ms) {
        std::fprintf(stderr,
                     "velmora: rb ownership chain SUPPRESS tip=%u frontier=%u min_ahead=%u (until_tip=%u) → Live\n", tip,
                     f, min_ahead, g_chain_suppress_until_tip);
        ownership_exit_to_live(tip, f, "chain suppress", false);
        return;
    }
    // With the default of two hops the tests pass at 0 and 1 hops, and the third span is refused.
    // A hop limit of 0 means no limit on hops; the tick limit still applies.
    if ((max_hops == 0 || g_ownership_chain_hops < max_hops) && (!origin || span < max_ticks)) {
        ownership_chain_next_span(tip, f);
        return;
    }
    std::fprintf(stderr,
                 "velmora: rb ownership chain BUDGET tip=%u frontier=%u hops=%u span=%u (max_hops=%u max_ticks=%u) → "
                 "Live\n",
                 tip, f, g_ownership_chain_hops, span, max_hops, max_ticks);
    ownership_exit_to_live(tip, f, "chain budget", true);
}

// The pump's decision to commit a tip hold now.
void tip_hold_poll()
{
    // Commits the hold when waiting longer cannot improve it. The tests run from the strongest
    // reason to the weakest: many corrections, the time caps, the used-up runway, and last a quiet
    // period with no button down.
    const uint32_t through = target_tick(), sim = sim_tick(), slack = rnet_rb_get_tip_seal_slack(g_rb);
    const uint32_t runway = tip_runway(), local = local_slot();
    uint16_t live = 0xFFFF;
    // Buttons are active low, so anything but 0xFFFF means that the local player holds something.
    // A held button makes a change of input likely, and the hold waits for it.
    const bool held_local = psx_netplay_live_pad_buttons(&live) && live != 0xFFFF;
    bool held_remote = false;
    for (uint32_t seat = 0; seat < hold_seats(); ++seat) {
        uint16_t b = 0xFFFF;
        if (seat != local && seat_buttons_at(seat, through, b) && b != 0xFFFF)
            held_remote = true;
    }
    const bool held_any = held_local || held_remote;
    const int release = tip_hold_wire_pending_release(through);
    if (g_tip_hold_block_quiet && !held_any && !release)
        g_tip_hold_block_quiet = 0;
    const bool pending = release || g_tip_hold_block_quiet;
    RNetSessionStats st{};
    if (RNetSession* s = session())
        rnet_session_get_stats(s, &st);
    // The session counts in wire ticks. Subtracting the wire tick of sim 0 gives the peer's
    // position in sim ticks: a base of 2 and a remote wire of 102 mean tick 100.
    const uint32_t base = np_sched_wire_for_sim(0);
    const uint32_t remote_tip = st.remote_wire > base ? st.remote_wire - base : 0;
    // ahead says that the peer has already sent inputs past the tip. More than 24 ticks is far,
    // and then held buttons are no longer waited for.
    const bool ahead = through < remote_tip, far = remote_tip > through + 24;
    // A deferred re-replay goes first, because finalizing would drop it. When one was flushed, the
    // episode goes back to Replay and is not finished by this call.
    const auto commit = [] {
        if (!flush_tip_hold_deferred_rereplay())
            finalize_tip_hold();
    };
    if (g_tip_hold_enter_ms) {
        const int64_t el = now_ms() - g_tip_hold_enter_ms;
        // Two or more corrections folded in and still nothing settled: after 100 ms with no button
        // down and no release expected, the hold ends instead of collecting more.
        if (g_tip_hold_coalesce_n >= 2 && !ahead && el >= 100 && !held_any && !pending) {
            std::fprintf(stderr, "velmora: rb tip-hold THRASH CAP %u ms (coalesce_n=%u) — commit through=%u\n", 100u,
                         g_tip_hold_coalesce_n, through);
            commit();
            return;
        }
        if (el >= 250) {
            const bool remote_only = held_remote && !held_local;
            const bool ahead8 = ahead && remote_tip >= through + 8;
            // How long held buttons may delay the commit: 400 ms when the peer is at least 8 ticks
            // ahead, 500 ms when only a remote seat holds a button, and 2 seconds otherwise.
            const int64_t cap = ahead8 ? 400 : remote_only ? 500 : 2000;
            const bool wait_held = held_any && !far;
            const bool wait_ahead = ahead && !far && el < 400;
            const bool wait_race = far && g_tip_hold_rereplay_pending && el < 400;
            static OncePer s_wait_log;
            // Three reasons to go on waiting, all of them under the cap. The last two end after
            // 400 ms whatever the cap is.
            if (el < cap && (wait_held || wait_ahead || wait_race)) {
                if (s_wait_log.first(through)) {
                    if (wait_race)
                        std::fprintf(stderr,
                                     "velmora: rb tip-hold RACE deferred (rereplay pending) through=%u elapsed=%u ms "
                                     "remote_tip=%u — wait coalesce (cap %u ms)\n",
                                     through, uint32_t(el), remote_tip, 400u);
                    else if (wait_ahead && g_tip_hold_coalesce_n)
                        std::fprintf(stderr,
                                     "velmora: rb tip-hold DEFER-PEER wait through=%u elapsed=%u ms remote_tip=%u — "
                                     "flush after %u ms coalesce\n",
                                     through, uint32_t(el), remote_tip, 400u);
                    else if (wait_ahead)
                        std::fprintf(stderr,
                                     "velmora: rb tip-hold DEFER-PEER wait through=%u elapsed=%u ms remote_tip=%u — "
                                     "flush after %u ms (bare peer-ahead; no ABSOLUTE 2000)\n",
                                     through, uint32_t(el), remote_tip, 400u);
                    else
                        std::fprintf(stderr,
                                     "velmora: rb tip-hold SAFETY deferred (digital held) through=%u elapsed=%u ms "
                                     "held_local=%d held_remote=%d remote_tip=%u\n",
                                     through, uint32_t(el), held_local ? 1 : 0, held_remote ? 1 : 0, remote_tip);
                }
                return;
            }
            // The label and its figure are for the log line only. The commit below happens in each
            // case.
            const char* label = "SAFETY";
            uint32_t fig = 250;
            if (ahead && el >= 400 && el < 2000) {
                label = "DEFER-PEER";
                fig = 400;
            } else if (far && el < cap) {
                label = "RACE";
                fig = 24;
            } else if ((remote_only || ahead8) && el >= cap) {
                label = ahead8 ? "PEER-AHEAD" : "REMOTE-HELD";
                fig = uint32_t(cap);
            } else if (el >= 2000) {
                label = "ABSOLUTE";
                fig = 2000;
            }
            std::fprintf(stderr,
                         "velmora: rb tip-hold %s CAP %u — commit through=%u held=%d pending=%d held_local=%d "
                         "held_remote=%d remote_tip=%u sim=%u\n",
                         label, fig, through, held_any ? 1 : 0, pending ? 1 : 0, held_local ? 1 : 0,
                         held_remote ? 1 : 0, remote_tip, sim);
            commit();
            return;
        }
    }
    // The hold has used up its runway, the peer is not ahead and no button is down, so a later
    // correction can have an episode of its own.
    if (g_tip_hold_until && g_tip_hold_until < sim && !ahead && !held_any) {
        commit();
        return;
    }
    // Anything still moving restarts the quiet period, which has to pass without a break.
    if (sim < through + slack || pending || ahead || held_any) {
        g_tip_hold_quiet_t0_ms = 0;
        return;
    }
    if (!g_tip_hold_quiet_t0_ms)
        g_tip_hold_quiet_t0_ms = std::max<int64_t>(now_ms(), 1);
    if (!runway)
        return;
    // The runway's length at 60 ticks a second, held between 100 and 150 ms. A runway of 24 ticks
    // would take 400 ms, so 150 ms applies.
    const int64_t quiet = std::clamp<int64_t>(int64_t(runway) * 1000 / 60, 100, 150);
    if (now_ms() - g_tip_hold_quiet_t0_ms >= quiet)
        commit();
}

// ---- baselines ----

uint32_t ready_budget_ms()
{
    // Slow links get ten round trips, at most 12 seconds: 600 ms gives 6000. Round trips up to 400
    // ms use the fixed 4 seconds.
    if (g_rb_rtt_ema_ms > 400)
        return std::min<uint32_t>(12000, 10 * g_rb_rtt_ema_ms);
    return 4000;
}

// Sends the local baseline, with ready set when it also acknowledges the peers'. It does nothing
// before that baseline exists, which makes it usable as a retransmission from any point of the
// handshake.
void send_baseline_burst(int ready, uint32_t burst, int resend)
{
    RNetSession* s = session();
    if (!s || !g_local_baseline_sent)
        return;
    // The first ready message skips the pacing, since the other side is waiting for it. The copies
    // after it are paced like the rest.
    const bool first_ready = ready && !g_local_baseline_ready_sent;
    const int64_t now = now_ms();
    if (!first_ready && !pace_due(g_last_baseline_burst_ms, now))
        return;
    g_last_baseline_burst_ms = now ? now : 1;
    if (first_ready)
        std::fprintf(stderr, "velmora: rb baseline ready-ACK sent load=%u (burst=%d)\n", rnet_rb_get_load_tick(g_rb),
                     int(burst));
    if (resend && !g_baseline_rexmit_logged) {
        g_baseline_rexmit_logged = 1;
        std::fprintf(stderr, "velmora: rb baseline rexmit load=%u dig=%08x ready=%d\n", rnet_rb_get_load_tick(g_rb),
                     g_local_baseline_digest, ready);
    }
    for (uint32_t i = 0; i < burst; ++i)
        rnet_session_send_rb_baseline(s, rnet_rb_get_epoch_id(g_rb), rnet_rb_get_load_tick(g_rb),
                                      g_local_baseline_digest, ready ? 1u : 0u, g_local_baseline_av,
                                      g_local_baseline_aux);
    if (ready)
        g_local_baseline_ready_sent = 1;
}

// Repeats the initiator's BEGIN during the handshake. A complete set of peer baselines proves that
// each peer has the episode, and the repeating stops then.
void maybe_rexmit_begin()
{
    if (!local_initiator() || (phase() != RNET_RB_SEALING && phase() != RNET_RB_BASELINE) || g_peer_baseline_ok)
        return;
    const int64_t now = now_ms();
    if (!pace_due(g_last_begin_rexmit_ms, now))
        return;
    if (!g_last_begin_rexmit_ms) {
        // The BEGIN itself went out with the begin.
        g_last_begin_rexmit_ms = now ? now : 1;
        return;
    }
    g_last_begin_rexmit_ms = now ? now : 1;
    if (!g_begin_rexmit_logged) {
        g_begin_rexmit_logged = 1;
        std::fprintf(stderr, "velmora: rb BEGIN rexmit epoch=%u load=%u target=%u\n", rnet_rb_get_epoch_id(g_rb),
                     rnet_rb_get_load_tick(g_rb), rnet_rb_get_target_tick(g_rb));
    }
    const int32_t slot = rnet_rb_get_corrected_slot(g_rb);
    rnet_session_send_rb_sync(session(), rnet_rb_get_epoch_id(g_rb), rnet_rb_get_mismatch_tick(g_rb),
                              rnet_rb_get_load_tick(g_rb), rnet_rb_get_target_tick(g_rb),
                              uint8_t(slot < 0 ? 0 : slot), 1, uint8_t(rnet_rb_get_corr_flags(g_rb) & 1));
}

// Drives the ready handshake from this machine's side. The first call after the restore digests
// the machine and sends the result. Later calls retransmit what the peers still lack: a follower
// acknowledges with ready, and the initiator answers ready only when all followers have.
void maybe_send_baseline()
{
    // The digest must be of the restored machine, so nothing is sent while the load is
    // outstanding.
    if (!(g_bound & 1) || !session() || !bound_cpu() || !active() || !g_snap_applied || g_pending_load_valid)
        return;
    const int64_t now = now_ms();
    // Seal rows go along with the handshake and during the replay, because a peer that misses one
    // cannot arm its tick. They stop when all POSTs are in.
    if (rnet_rb_inputs_sealed(g_rb) && !rnet_rb_quorum_complete(&g_post_q) &&
        pace_due(g_last_seal_rexmit_ms, now)) {
        if (g_last_seal_rexmit_ms && !g_seal_rexmit_logged) {
            g_seal_rexmit_logged = 1;
            std::fprintf(stderr, "velmora: rb seal rexmit base=%u span=%u\n", rnet_rb_get_seal_base_tick(g_rb),
                         rnet_rb_get_seal_span(g_rb));
        }
        g_last_seal_rexmit_ms = now ? now : 1;
        export_local_seals();
    }
    maybe_rexmit_begin();
    const uint32_t load = rnet_rb_get_load_tick(g_rb);
    // Taken once and then repeated from these fields. The replay changes the machine afterwards,
    // so it could not be digested again for a retransmission.
    if (!g_local_baseline_sent) {
        g_local_baseline_digest = netplay_core_digest(bound_cpu());
        g_local_baseline_av = netplay_av_digest();
        g_local_baseline_aux = netplay_baseline_ext_digest();
        g_local_baseline_sent = 1;
        g_baseline_handshake_ms = now ? now : 1;
        g_last_baseline_burst_ms = 0;
        const bool light = rnet_rb_recommend_light_tip(g_rb) != 0;
        send_baseline_burst(0, light ? 1 : kBurst, 0);
        std::fprintf(stderr, "velmora: rb baseline sent load=%u core=%08x av=%08x ext=%08x cd=%08x (burst=%d light=%u)\n",
                     load, g_local_baseline_digest, g_local_baseline_av, g_local_baseline_aux, netplay_cdrom_digest(),
                     light ? 1 : int(kBurst), light ? 1u : 0u);
        return;
    }
    const uint32_t ph = phase();
    if (!g_peer_baseline_ok) {
        if (!g_wait_peer_bl_logged) {
            g_wait_peer_bl_logged = 1;
            std::fprintf(stderr, "velmora: rb waiting peer baseline (local core=%08x)\n", g_local_baseline_digest);
        }
        send_baseline_burst(0, kBurst, 1);
        // A peer that never sends its baseline would hold the episode for ever: the ready
        // handshake's budget runs from the local baseline on.
        if (elapsed(g_baseline_handshake_ms, int64_t(ready_budget_ms()))) {
            std::fprintf(stderr, "velmora: rb baseline timeout — abort (no peer baseline) waited=%ums budget=%u\n",
                         uint32_t(now_ms() - g_baseline_handshake_ms), ready_budget_ms());
            abort_episode_realign("ready timeout (peer silent before the ready handshake)");
        }
        return;
    }
    // Having the initiator's baseline, a follower sends ready. It goes on doing so until the
    // replay is over, since the initiator cannot start without it.
    if (!local_initiator()) {
        if (g_local_baseline_ready_sent && ph != RNET_RB_BASELINE && ph != RNET_RB_REPLAY)
            return;
        send_baseline_burst(1, kBurst, 1);
        return;
    }
    // Without ready from all peers the initiator repeats its plain baseline. Its own ready is the
    // GO and must not be sent too early.
    if (!g_peer_baseline_ready) {
        send_baseline_burst(0, kBurst, 1);
        return;
    }
    if ((ph == RNET_RB_BASELINE || ph == RNET_RB_REPLAY || ph == RNET_RB_VERIFY) && !rnet_rb_quorum_complete(&g_post_q))
        send_baseline_burst(1, kBurst, 1);
}

// Whether a peer seat in mask advanced its input tip since last seen.
bool rb_owing_seats_progressed(uint32_t mask)
{
    RNetSession* s = session();
    bool progressed = false;
    for (uint32_t seat = 0; seat < 8; ++seat) {
        if (!((mask >> seat) & 1))
            continue;
        uint32_t tip = 0;
        // The first sight of a seat only records its position. Progress is reported from the
        // second advance on, so a seat that was already ahead does not count as moving.
        if (!rnet_session_remote_tip(s, seat, &tip) || tip <= g_peer_progress_tip[seat])
            continue;
        if (g_peer_progress_tip[seat])
            progressed = true;
        g_peer_progress_tip[seat] = tip;
    }
    return progressed;
}

// Derives the peer flags and digests from the quorum. The quorum is the source of truth; these
// fields are what the phase tests read.
void refresh_peer_baseline()
{
    g_peer_baseline_ok = uint8_t(rnet_rb_quorum_complete(&g_bl_q));
    g_peer_baseline_ready = uint8_t(rnet_rb_quorum_all_ready(&g_bl_q));
    if (g_peer_baseline_ok) {
        const uint32_t ref[4] = {g_local_baseline_digest, g_local_baseline_av, g_local_baseline_aux, 0};
        uint32_t view[4] = {};
        rnet_rb_quorum_view(&g_bl_q, g_local_baseline_sent ? ref : nullptr, view, nullptr);
        g_peer_baseline_digest = view[0];
        g_peer_baseline_av = view[1];
        g_peer_baseline_aux = view[2];
    }
}

// Files a peer's baseline under its seat and lets the handshake go on. It is used for messages
// from the wire and for stashed ones.
void accept_peer_baseline(uint32_t seat, uint32_t epoch, uint32_t load, uint32_t core, uint32_t ready, uint32_t av,
                          uint32_t ext)
{
    // A quorum of another epoch is emptied first, so votes of two episodes are not mixed.
    if (g_bl_q.epoch != epoch)
        rnet_rb_quorum_reset(&g_bl_q, peer_mask(), epoch);
    const uint32_t mask = peer_mask();
    const int who = seat < 8 && (mask >> seat) & 1 ? int(seat) : rnet_rb_quorum_sole_seat(mask);
    const bool was_ready = rnet_rb_quorum_all_ready(&g_bl_q) != 0;
    if (who >= 0) {
        const uint32_t v[4] = {core, av, ext, 0};
        rnet_rb_quorum_note(&g_bl_q, uint32_t(who), epoch, v, ready ? 1 : 0);
    }
    refresh_peer_baseline();
    if (!was_ready && g_peer_baseline_ready)
        std::fprintf(stderr, "velmora: rb peer baseline ready-ACK received load=%u (every seat)\n", load);
    const uint32_t cur[7] = {uint32_t(who), epoch, load, core, ready, av, ext};
    // Peers send bursts of equal messages. Only a change of content is printed, and the seat in
    // the first field is left out of the comparison.
    if (!g_peer_bl_log_any || std::memcmp(cur + 1, g_peer_bl_log + 1, 6 * sizeof(uint32_t))) {
        g_peer_bl_log_any = 1;
        std::memcpy(g_peer_bl_log, cur, sizeof cur);
        std::fprintf(stderr,
                     "velmora: rb peer baseline seat=%d epoch=%u load=%u core=%08x av=%08x ext=%08x ready=%u "
                     "(local_applied=%d phase=%d)\n",
                     who, epoch, load, core, av, ext, ready, g_snap_applied, int(phase()));
    }
    // The local baseline is sent before the replay is considered, because maybe_enter_replay
    // returns while none has been sent.
    maybe_send_baseline();
    maybe_enter_replay();
}

// Starts the replay once both sides are proven equal at the load tick. Until then it is called
// repeatedly, and it returns at whatever is still missing: the restore, a baseline, seal rows or
// the ready exchange.
void maybe_enter_replay()
{
    if (!active())
        return;
    if (g_bl_q.epoch == rnet_rb_get_epoch_id(g_rb))
        refresh_peer_baseline();
    // The phase test also makes late baselines harmless: a replay that has started is not started
    // again.
    if (!g_snap_applied || !g_local_baseline_sent || !g_peer_baseline_ok || phase() >= RNET_RB_REPLAY)
        return;
    const uint32_t load = rnet_rb_get_load_tick(g_rb), target = rnet_rb_get_target_tick(g_rb);
    // A tick replayed with a missing row could not be armed, so the peers' rows must be complete
    // first. The sealing phase normally sees to this, and the pump keeps retransmitting.
    if (!rnet_rb_all_peer_seal_rows_complete(g_rb)) {
        if (!g_seal_wait_logged && elapsed(g_baseline_handshake_ms, 500)) {
            g_seal_wait_logged = 1;
            std::fprintf(stderr, "velmora: rb waiting peer seal rows base=%u span=%u\n",
                         rnet_rb_get_seal_base_tick(g_rb), rnet_rb_get_seal_span(g_rb));
        }
        return;
    }
    char why[160];
    // The wording is used by the code: abort_episode_realign looks for "baseline" in it to set the
    // fork cap and the abort class. The two messages below depend on the same word.
    if (g_peer_baseline_digest != g_local_baseline_digest) {
        std::snprintf(why, sizeof why, "baseline core mismatch local=%08x peer=%08x", g_local_baseline_digest,
                      g_peer_baseline_digest);
        abort_episode_realign(why);
        return;
    }
    if (g_peer_baseline_av != g_local_baseline_av) {
        std::snprintf(why, sizeof why, "baseline av mismatch local=%08x peer=%08x", g_local_baseline_av,
                      g_peer_baseline_av);
        abort_episode_realign(why);
        return;
    }
    if (g_peer_baseline_aux != g_local_baseline_aux) {
        std::snprintf(why, sizeof why, "baseline ext mismatch local=%08x peer=%08x (cd=%08x)", g_local_baseline_aux,
                      g_peer_baseline_aux, netplay_cdrom_digest());
        abort_episode_realign(why);
        return;
    }
    // From here on the load tick and the pin are proven equal on both machines, and an abort may
    // realign onto them.
    g_episode_baseline_matched = 1;
    g_episode_load_tick = load;
    // Peers that are not ready but still advance are alive, so their budget starts again.
    if (g_baseline_handshake_ms && rb_owing_seats_progressed(rnet_rb_quorum_not_ready(&g_bl_q)))
        g_baseline_handshake_ms = now_ms();
    const bool follower = !local_initiator();
    if (rnet_rb_recommend_light_tip(g_rb)) {
        // With one peer a light episode need not wait for ready, since the equal baseline has come
        // from the only peer there is. With several, ready is still needed from all of them.
        if (!g_peer_baseline_ready && __builtin_popcount(peer_mask()) > 1) {
            send_baseline_burst(1, kBurst, 1);
            return;
        }
        g_peer_baseline_ready = 1;
        send_baseline_burst(1, kBurst, 1);
        std::fprintf(stderr,
                     "velmora: rb light-tip skip wait load=%u target=%u (still emitted ready/GO for asymmetric peer)\n",
                     load, target);
    } else {
        // The budget runs from the local baseline. Both roles give up at the same length, so
        // neither waits long for a peer that has already left.
        const uint32_t budget = ready_budget_ms();
        const int64_t waited = g_baseline_handshake_ms ? now_ms() - g_baseline_handshake_ms : 0;
        if (follower) {
            send_baseline_burst(1, kBurst, 1);
            if (!g_peer_baseline_ready) {
                if (waited >= int64_t(budget)) {
                    std::fprintf(stderr,
                                 "velmora: rb ready timeout — abort (no initiator GO) waited=%ums budget=%u\n",
                                 uint32_t(waited), budget);
                    abort_episode_realign("ready timeout (initiator never sent GO)");
                }
                return;
            }
        } else {
            // The initiator keeps sending its plain baseline until all followers are ready, then
            // sends GO and starts at once without waiting for an answer.
            if (!g_peer_baseline_ready) {
                send_baseline_burst(0, kBurst, 1);
                if (waited >= int64_t(budget)) {
                    std::fprintf(stderr,
                                 "velmora: rb ready timeout — abort (no peer ready-ACK) waited=%ums budget=%u\n",
                                 uint32_t(waited), budget);
                    abort_episode_realign("ready timeout (peer never ACK'd baseline)");
                }
                return;
            }
            send_baseline_burst(1, kBurst, 1);
        }
    }
    // Replay.
    if (RNetHashConfirm* hc = ledger())
        rnet_hc_prime_after(hc, load);
    // The quorum for POSTs is opened after the phase has changed. What comes in from now on is
    // counted by on_peer_post, which accepts POSTs from the Replay phase on.
    rnet_rb_set_phase(g_rb, RNET_RB_REPLAY);
    g_local_post_sent = g_peer_post_ok = 0;
    rnet_rb_quorum_reset(&g_post_q, peer_mask(), rnet_rb_get_epoch_id(g_rb));
    g_post_rexmit_logged = 0;
    // A span of no ticks, as for a heal keyframe: the load itself is the repair, and the
    // verification compares the loaded machines.
    if (target < load + 1) {
        // The machine holds the state at the end of the load tick, as after a replay of its last
        // tick: the next tick it runs is the one after.
        set_sim_tick(load + 1);
        g_needs_advance = 0;
        std::fprintf(stderr,
                     "velmora: rb replay empty span load=target=%u (resume_pending=%d peer_ready=%d follower=%d)\n",
                     load, g_pending_resume_valid, g_peer_baseline_ready, follower ? 1 : 0);
        if (g_pending_resume_valid) {
            g_empty_span_verify = 1;
            std::fprintf(stderr, "velmora: rb empty span defer verify (flush_resume will POST)\n");
        } else {
            enter_verify_at_tip(target);
        }
        return;
    }
    set_sim_tick(load + 1);
    // If a row is not there yet nothing is armed, and the first try_admit that finds it arms the
    // tick. The guest is resumed separately by flush_resume.
    if (rb_arm_rows_ready(load + 1))
        arm_replay_tick(load + 1);
    std::fprintf(stderr,
                 "velmora: rb replay %u..%u (first_arm=%u resume_pending=%d peer_ready=%d follower=%d "
                 "hc_primed_after=%u)\n",
                 load + 1, target, g_needs_advance ? load + 1 : 0, g_pending_resume_valid, g_peer_baseline_ready,
                 follower ? 1 : 0, load);
}

// ---- following a peer's episode ----

uint32_t local_frontier()
{
    const uint32_t oldest = rbe_snap_ring_count(g_ring) ? rbe_snap_ring_oldest_tick(g_ring) : 0;
    // An agreed tick older than the ring cannot be loaded any more and is not reported. The
    // ledger's confirmed tick is the second choice, and 0 means that nothing can be offered.
    if (g_agreed_valid && g_agreed_through >= oldest)
        return g_agreed_through;
    const uint32_t r = rnet_hc_resolved_through(ledger());
    if (r >= oldest && confirmed(r))
        return r;
    return 0;
}

// The frontier a NACK reports is the one the refusal was made on, in every copy: a later one at or
// past the load would tell the initiator this machine had resolved past its load (a zombie
// BEGIN), so it would keep live and floor its loads above the one agreed snapshot it can use.
uint32_t g_follow_nack_frontier = 0;

bool send_follow_nack(uint32_t epoch, uint32_t mismatch, uint32_t load, int32_t slot, bool log)
{
    RNetSession* s = session();
    if (!s)
        return false;
    // A NACK is a sync message of kind 0 whose target field carries this frontier.
    const uint32_t frontier = g_follow_nack_frontier;
    rnet_session_send_rb_sync(s, epoch, mismatch, load, frontier, uint8_t(slot < 0 ? 0 : slot), 0, 0);
    if (log)
        std::fprintf(stderr, "velmora: rb follow NACK epoch=%u load=%u frontier=%u\n", epoch, load, frontier);
    return true;
}

// Sends the refusal once and leaves the repeats to the pump. The frontier is fixed first, because
// the sending function reads it from there.
void arm_follow_nack(uint32_t epoch, uint32_t mismatch, uint32_t load, int32_t slot, bool log)
{
    g_follow_nack_pending = 1;
    g_follow_nack_epoch = epoch;
    g_follow_nack_mismatch = mismatch;
    g_follow_nack_load = load;
    g_follow_nack_slot = slot;
    g_follow_nack_sends = 0;
    g_follow_nack_frontier = local_frontier();
    if (send_follow_nack(epoch, mismatch, load, slot, log))
        g_follow_nack_sends = 1;
}

// Refuses a BEGIN that is too old to follow. The initiator may repeat it many times, so the log
// shows the first and then every 32nd.
void follow_refuse_nack(uint32_t epoch, uint32_t mismatch, uint32_t load, uint32_t, int32_t slot, const char* reason)
{
    const bool fresh = epoch != g_rf_epoch || load != g_rf_load;
    if (fresh) {
        if (g_rf_repeats)
            std::fprintf(stderr, "velmora: rb follow REFUSED (+%u similar epoch=%u load=%u)\n", g_rf_repeats,
                         g_rf_epoch, g_rf_load);
        g_rf_epoch = epoch;
        g_rf_load = load;
        g_rf_repeats = 0;
        std::fprintf(stderr, "velmora: rb follow REFUSED epoch=%u load=%u — %s\n", epoch, load, reason);
    } else if (++g_rf_repeats % 32 == 0) {
        std::fprintf(stderr, "velmora: rb follow REFUSED (+%u similar epoch=%u load=%u) — %s\n", g_rf_repeats, epoch,
                     load, reason);
    }
    // The same BEGIN is already being answered. Arming it again would restart the count of copies
    // and could keep the refusal going for ever.
    if (g_follow_nack_pending && g_follow_nack_epoch == epoch && g_follow_nack_load == load)
        return;
    arm_follow_nack(epoch, mismatch, load, slot, fresh);
}

// The initiator extended the running episode to target (and maybe re-replays from mismatch).
void follow_tip_extend(uint32_t epoch, uint32_t mismatch, uint32_t target, int32_t slot, uint8_t flags)
{
    const uint32_t d = target_tick(), ph = phase(), runway = tip_runway(), local = local_slot();
    const bool holding = ph == RNET_RB_TIP_HOLD;
    // 1.
    rb_in_fmv_defer_rewind_window();
    if (rb_in_fmv_lockstep_window()) {
        if (holding) {
            std::fprintf(stderr, "velmora: rb tip-extend FOLLOW REFUSED epoch=%u %u→%u — FMV lockstep (tip-hold commit)\n",
                         epoch, d, target);
            finalize_tip_hold();
        } else {
            std::fprintf(stderr, "velmora: rb tip-extend FOLLOW REFUSED epoch=%u %u→%u — FMV lockstep (keep target)\n",
                         epoch, d, target);
        }
        return;
    }
    // A target that does not grow means that the same ticks are to be run again with a corrected
    // row.
    const bool grows = target > d;
    if (grows && !rnet_rb_can_extend_target(g_rb, target)) {
        // 6.
        if (holding) {
            std::fprintf(stderr, "velmora: rb tip-extend FOLLOW SPAN CAP epoch=%u %u→%u — tip-hold commit\n", epoch, d,
                         target);
            if (!flush_tip_hold_deferred_rereplay())
                finalize_tip_hold();
        }
        return;
    }
    // 2.
    clear_post_handshake();
    const int seat = slot < 0 ? 0 : slot;
    if (grows) {
        // Both seats' received rows go into the history before the controller takes in the new
        // ticks, so those are sealed from real rows where there are any.
        for (uint32_t t = d + 1; t <= target; ++t) {
            host_promote_from_session(seat, t, nullptr);
            if (int(local) != seat)
                host_promote_from_session(int(local), t, nullptr);
        }
        host_promote_from_session(seat, mismatch, nullptr);
        if (!rnet_rb_extend_target(g_rb, target))
            return;
        rnet_rb_resign_slot_range(g_rb, uint32_t(seat), d + 1, target);
    } else {
        host_promote_from_session(seat, mismatch, nullptr);
    }
    rnet_rb_resign_slot_range(g_rb, uint32_t(seat), mismatch, mismatch);
    export_local_seals();
    // Asked for by the initiator's flag 2, or needed anyway because the held machine has run live
    // past the old tip without the corrected row.
    const bool rereplay = (flags & 2) || (holding && sim_tick() > d);
    std::fprintf(stderr, "velmora: rb tip-extend FOLLOW epoch=%u %u→%u slot=%d rereplay=%d\n", epoch, d, target, slot,
                 rereplay ? 1 : 0);
    // First tick to run again. Without a mismatch on the wire it is the first tick after the old
    // tip.
    const uint32_t from = mismatch ? mismatch : d + 1;
    if (rereplay) {
        // 3.
        if (grows && holding) {
            if (!g_tip_hold_rereplay_pending) {
                g_tip_hold_rereplay_pending = 1;
                g_tip_hold_rereplay_from = d;
                g_tip_extend_from_tick = d;
            } else {
                g_tip_extend_from_tick = g_tip_hold_rereplay_from;
            }
            // Several corrections may be gathered in one hold. The earliest of them decides where
            // the later re-replay starts.
            if (mismatch && (!g_tip_hold_rereplay_mismatch || mismatch < g_tip_hold_rereplay_mismatch))
                g_tip_hold_rereplay_mismatch = mismatch;
            std::fprintf(stderr, "velmora: rb tip-extend FOLLOW rereplay DEFER epoch=%u from=%u tip=%u slot=%d\n", epoch,
                         g_tip_hold_rereplay_from, target, slot);
        } else if (holding) {
            // While holding, the same target with a re-replay is the initiator's flush of its
            // deferred work. This machine's own deferred request is covered by it, and the replay
            // starts now.
            g_tip_hold_rereplay_pending = 0;
            g_tip_hold_rereplay_from = g_tip_hold_rereplay_mismatch = 0;
            g_tip_extend_from_tick = mismatch ? mismatch - 1 : d;
            schedule_episode_rereplay(from);
            std::fprintf(stderr, "velmora: rb tip-extend FOLLOW flush-rereplay epoch=%u prefer_plus=%u tip=%u slot=%d\n",
                         epoch, from, target, slot);
        } else if (ph == RNET_RB_REPLAY || ph == RNET_RB_VERIFY) {
            // A repeated message, or one for a correction that this replay is already carrying
            // out. Scheduling again would throw away the ticks done so far.
            if (!grows && ph == RNET_RB_REPLAY && (g_tip_extend_rereplay || g_tip_extend_prime_tick)) {
                std::fprintf(stderr,
                             "velmora: rb tip-extend FOLLOW rereplay SKIP epoch=%u prefer_plus=%u tip=%u (already "
                             "repairing)\n",
                             epoch, from, target);
            } else {
                g_tip_extend_from_tick = from - 1;
                schedule_episode_rereplay(from);
                std::fprintf(stderr, "velmora: rb tip-extend FOLLOW rereplay epoch=%u %u→%u prefer_plus=%u (phase=%d)\n",
                             epoch, d, target, from, int(ph));
            }
        }
    } else {
        // 4.
        if (grows && ph == RNET_RB_VERIFY) {
            // The machine stands verified-in-waiting at the old tip d, so the replay just goes on
            // from d + 1. No snapshot is loaded, and the restore of this episode still counts as
            // applied.
            g_tip_extend_from_tick = d;
            if (!g_live_realign_pending)
                g_pending_load_valid = 0;
            g_tip_extend_rereplay = 0;
            g_pending_resume_valid = 0;
            g_snap_applied = 1;
            rnet_rb_set_phase(g_rb, RNET_RB_REPLAY);
            set_sim_tick(d + 1);
            if (rb_arm_rows_ready(d + 1))
                arm_replay_tick(d + 1);
            else
                g_needs_advance = 0;
            std::fprintf(stderr, "velmora: rb tip-extend FOLLOW Verify→Replay epoch=%u %u→%u first=%u (no snap)\n",
                         epoch, d, target, d + 1);
            return;
        }
        if (!holding)
            return;
    }
    // 5.
    g_tip_hold_until = std::max(g_tip_hold_until, target + runway);
    if (!holding && rereplay)
        g_tip_hold_quiet_t0_ms = 0;
    if (holding)
        ++g_tip_hold_coalesce_n;
    // The correction that held back the quiet commit has been taken into the episode, so the block
    // is lifted.
    g_tip_hold_block_quiet = 0;
}

bool want_heal_kf(uint32_t mismatch, uint32_t load);

// The wrong guess of a local episode that yielded a tie-break.
struct YieldedGuess {
    bool valid = false;
    uint32_t tick = 0;
    int32_t seat = -1;
};

void follow_begin(uint32_t epoch, uint32_t mismatch, uint32_t load, uint32_t target, int32_t slot, uint8_t flags,
                  YieldedGuess& yielded);

// A local episode that yields a tie-break leaves its wrong guess to the episode it yields to, which
// may be refused (its load behind this machine's agreed tick) or replay a span short of the guess.
// Unless that episode or a realign from below runs the tick again, reconciliation keeps the guess
// and asks for its episode again once none runs: its row is already promoted, so nothing else
// would, and the tick's digest would go out as it ran on the guess.
void begin_follower(uint32_t epoch, uint32_t mismatch, uint32_t load, uint32_t target, int32_t slot, uint8_t flags)
{
    YieldedGuess y;
    follow_begin(epoch, mismatch, load, target, slot, flags, y);
    if (!y.valid)
        return;
    const bool replayed = (active() && rnet_rb_get_load_tick(g_rb) < y.tick && y.tick <= target_tick()) ||
                          (g_live_realign_pending && g_pending_load_tick < y.tick);
    if (replayed)
        return;
    std::fprintf(stderr, "velmora: rb tie-break yield leaves mismatch=%u slot=%d unreplayed — asked again when idle\n",
                 y.tick, y.seat);
    np_rewind_yielded(y.tick, y.seat);
}

// Answers a peer's BEGIN. The tests run in a fixed order: a change to the running episode, rival
// and outdated epochs, a busy machine, media, the snapshot and the frontier. Only a BEGIN that
// passes them all is followed. Most refusals go back as NACKs, so the initiator can choose another
// load.
void follow_begin(uint32_t epoch, uint32_t mismatch, uint32_t load, uint32_t target, int32_t slot, uint8_t flags,
                  YieldedGuess& yielded)
{
    if (!g_rb)
        return;
    if (psx_netplay_coordinated_load_open()) {
        static OncePer s_log;
        if (s_log.first(epoch))
            std::fprintf(stderr, "velmora: rb follow REFUSED epoch=%u load=%u — coordinated load open\n", epoch, load);
        return;
    }
    const bool act = active();
    const uint32_t cur_epoch = rnet_rb_get_epoch_id(g_rb);
    // 1. The initiator moved the tip of a running episode.
    if (act && epoch == cur_epoch && load == rnet_rb_get_load_tick(g_rb) &&
        (target > rnet_rb_get_target_tick(g_rb) || ((flags & 2) && target >= rnet_rb_get_target_tick(g_rb)))) {
        // Also reached by a retransmitted extension. With flag 2 an equal target counts, because a
        // re-replay may leave the tip where it is.
        follow_tip_extend(epoch, mismatch, target, slot, flags);
        return;
    }
    // 2.
    if (act && epoch != cur_epoch && rnet_rb_is_tip_holding(g_rb)) {
        std::fprintf(stderr, "velmora: rb tip-hold yield FOLLOW new epoch=%u (was epoch=%u) — tip-hold commit\n", epoch,
                     cur_epoch);
        // A held tip is already verified, so it is committed at once and the new episode can be
        // followed straight away.
        finalize_tip_hold();
    }
    // 3. Dual initiation: the lower initiator slot wins. A BEGIN of the episode this machine last
    // committed is a late copy, not a rival: yielding to it would abort the running episode only
    // to refuse the copy as a zombie below.
    if (active() && epoch != cur_epoch && epoch != g_last_commit_epoch && (epoch & 7) != (cur_epoch & 7)) {
        const uint32_t ph = phase();
        // The low three bits are the initiator's slot: with epochs 17 and 16, slot 0's episode 16
        // wins. Yielding is possible only before the replay. Later than that the peer's BEGIN goes
        // on to the stash below and waits.
        if ((epoch & 7) < (cur_epoch & 7) && (ph == RNET_RB_SEALING || ph == RNET_RB_BASELINE)) {
            std::fprintf(stderr, "velmora: rb tie-break YIELD our epoch=%u to peer epoch=%u (slot %u beats %u%s)\n",
                         cur_epoch, epoch, epoch & 7, cur_epoch & 7, g_snap_applied ? "; post-snap" : "");
            // The wrong guess this episode was to repair would be forgotten with it. It is passed
            // back, so begin_follower can see whether the other episode replays it.
            if (const uint32_t m = rnet_rb_get_mismatch_tick(g_rb);
                local_initiator() && m && rnet_rb_get_corrected_slot(g_rb) >= 0)
                yielded = YieldedGuess{true, m, rnet_rb_get_corrected_slot(g_rb)};
            // Class 0 keeps the peer from taking a cooldown: it won and should go straight on.
            g_abort_wire_class = 0;
            g_abort_wire_realign_tick = 0;
            abort_episode("tie-break yield (dual initiation)");
            clear_rewind_cooldown("tie-break yield");
        } else if ((epoch & 7) > (cur_epoch & 7)) {
            // The winner ignores the other BEGIN, which is repeated until that side yields. The
            // repeats are counted for one later log line.
            if (g_tb_our == cur_epoch && g_tb_peer == epoch) {
                ++g_tb_repeats;
            } else {
                if (g_tb_repeats)
                    std::fprintf(stderr, "velmora: rb tie-break WIN (suppressed %u repeats)\n", g_tb_repeats);
                g_tb_our = cur_epoch;
                g_tb_peer = epoch;
                g_tb_repeats = 0;
                std::fprintf(stderr,
                             "velmora: rb tie-break WIN our epoch=%u over peer epoch=%u (slot %u beats %u) — drop\n",
                             cur_epoch, epoch, cur_epoch & 7, epoch & 7);
            }
            return;
        }
    }
    // 4. Zombies.
    if (!active()) {
        // This machine has already left the episode, and the initiator has not heard it. The same
        // ABORT is sent again, unless the abort had come from that peer in the first place.
        if (epoch == g_last_abort_epoch) {
            static OncePer s_log;
            if (s_log.first(epoch))
                std::fprintf(stderr, "velmora: rb follow IGNORED epoch=%u load=%u — aborted here%s\n", epoch, load,
                             g_last_abort_class == kNone ? "" : " (ABORT sent again)");
            if (g_last_abort_class != kNone && session())
                rnet_session_send_rb_sync(session(), epoch, g_last_abort_class, g_last_abort_realign, 0, 0, 2, 0);
            return;
        }
        // A late copy from before the commit. The NACK reports this machine's frontier, which
        // shows the initiator that the episode is over here.
        if (epoch == g_last_commit_epoch) {
            follow_refuse_nack(epoch, mismatch, load, target, slot, "already committed (zombie epoch)");
            return;
        }
        // A load below the agreed tick would undo ticks both sides compared. A BEGIN that was held
        // until its load tick arrived is exempt, because the agreed tick may have moved past its
        // load meanwhile.
        if (g_agreed_valid && load < g_agreed_through && !g_joining) {
            char why[64];
            std::snprintf(why, sizeof why, "behind agreed tip=%u (zombie load)", g_agreed_through);
            follow_refuse_nack(epoch, mismatch, load, target, slot, why);
            return;
        }
    } else {
        // 5. Busy: keep the newest BEGIN of another epoch until idle.
        if (epoch == rnet_rb_get_epoch_id(g_rb) || epoch == g_last_commit_epoch)
            return;
        // The newest BEGIN replaces an older one, as the initiator has dropped the older one
        // itself. A retransmission of the same one is stored without a log line.
        const bool same = g_stash_begin.valid && g_stash_begin.epoch == epoch;
        g_stash_begin = HeldBegin{1, epoch, mismatch, load, target, slot, flags};
        if (!same) {
            g_stash_begin_logged = 1;
            std::fprintf(stderr,
                         "velmora: rb BEGIN stashed epoch=%u load=%u target=%u (local episode still active — apply "
                         "when idle)\n",
                         epoch, load, target);
        }
        return;
    }
    // 6. Media: an episode asked for media, or one a keyframe heals, may run inside the windows
    // only with keyframes on; any other waits out the lockstep.
    const bool kf = rb_media_kf_enabled() != 0;
    const bool media = (flags & 4) != 0;
    const bool heal = want_heal_kf(mismatch, load);
    // With this set the usual demands on the snapshot are relaxed below, since the keyframe brings
    // the state both machines will load.
    const bool by_keyframe = kf && (media || heal);
    if (rb_in_fmv_lockstep_window() && !by_keyframe) {
        std::fprintf(stderr, "velmora: rb follow REFUSED epoch=%u load=%u — FMV lockstep%s\n", epoch, load,
                     g_fmv_unmatched_desync ? " [DESYNC hold]" : "");
        arm_follow_nack(epoch, mismatch, load, slot, true);
        return;
    }
    if (media && !kf) {
        std::fprintf(stderr, "velmora: rb follow REFUSED epoch=%u — MEDIA-KF disabled but peer requested media episode\n",
                     epoch);
        arm_follow_nack(epoch, mismatch, load, slot, true);
        return;
    }
    // 7. The snapshot; a keyframe or the chain's pinned baseline stands in for a missing one.
    if (!held(load)) {
        if (!(g_agreed_valid && load == g_agreed_through && g_ownership_skip_snap) && !by_keyframe) {
            // The initiator runs ahead of this machine. The BEGIN is kept, and the pump joins the
            // episode when the sim tick has passed the load and its snapshot can exist.
            if (sim_tick() <= load) {
                if (!(g_join.valid && g_join.epoch == epoch))
                    std::fprintf(stderr,
                                 "velmora: rb follow DEFER epoch=%u load=%u — not reached yet (sim=%u); joining when "
                                 "it arrives\n",
                                 epoch, load, sim_tick());
                g_join = HeldBegin{1, epoch, mismatch, load, target, slot, flags};
                return;
            }
            std::fprintf(stderr, "velmora: rb follow REFUSED epoch=%u load=%u — snap missing (ring count=%u newest=%u)\n",
                         epoch, load, rbe_snap_ring_count(g_ring), rbe_snap_ring_newest_tick(g_ring));
            arm_follow_nack(epoch, mismatch, load, slot, true);
            return;
        }
        std::fprintf(stderr, "velmora: rb follow skip-snap load=%u (ownership chain tip)\n", load);
    }
    // 8. The frontier.
    if (RNetHashConfirm* hc = ledger())
        rnet_hc_heal_stale_gap(hc);
    heal_agreed_watermark_if_aged_out();
    advance_agreed_watermark_from_hc();
    // The local idea of what is resolved: the agreed tick, else what the ledger confirmed. known
    // stays false when there is neither, and the test below is then skipped.
    bool known = g_agreed_valid != 0;
    uint32_t frontier = g_agreed_valid ? g_agreed_through : 0;
    if (!known && confirmed(rnet_hc_resolved_through(ledger()))) {
        frontier = rnet_hc_resolved_through(ledger());
        known = true;
    }
    // A frontier older than everything in the ring says nothing about the ticks that can be
    // loaded, so the load is not refused because of it.
    if (known && (!rbe_snap_ring_count(g_ring) || frontier >= rbe_snap_ring_oldest_tick(g_ring))) {
        frontier = std::max(frontier, rnet_rb_resolved_through(g_rb));
        if (load > frontier) {
            // The load is not confirmed here, so the two snapshots may differ. A keyframe settles
            // that by giving both the same bytes; any other episode is refused.
            if (kf && (media || rb_fmv_tick_unsafe_for_episode(load) || rb_fmv_tick_unsafe_for_episode(mismatch))) {
                std::fprintf(stderr, "velmora: rb follow MEDIA-KF allow load=%u past frontier=%u (keyframe reconciles)\n",
                             load, frontier);
            } else {
                std::fprintf(stderr,
                             "velmora: rb follow REFUSED epoch=%u load=%u — past frontier=%u (unconfirmed tip)\n", epoch,
                             load, frontier);
                arm_follow_nack(epoch, mismatch, load, slot, true);
                return;
            }
        }
    }
    uint32_t aged = 0;
    // The peer will replay with the rows this machine sent at the time. If the history no longer
    // has them, the episode cannot be run alike and is refused before anything changes.
    if (local_rows_aged_out(load, target, aged)) {
        std::fprintf(stderr, "velmora: rb follow REFUSED epoch=%u load=%u — local inputs from %u aged out of the history\n",
                     epoch, load, aged);
        arm_follow_nack(epoch, mismatch, load, slot, true);
        return;
    }
    // 9. Follow.
    g_epoch = std::max(g_epoch, epoch >> 3);
    // The line above lifted this machine's counter to the peer's: epoch 42 is counter 5 with slot
    // 2, so the next local epoch uses 6 or more.
    RNetRbEpisodeBegin b{};
    b.epoch_id = epoch;
    b.mismatch_tick = mismatch;
    b.load_tick = load;
    b.target_tick = target;
    b.corrected_slot = slot;
    b.local_begin = 0;
    b.from_peer = 1;
    b.corr_flags = flags & 1;
    rnet_rb_begin_episode(g_rb, &b);
    psx_netplay_timesync_on_episode_boundary();
    clear_episode_wire_state();
    // After clear_episode_wire_state, which resets the same flags.
    if (by_keyframe) {
        g_media_kf_episode = 1;
        g_media_kf_ready = g_media_kf_host_armed = g_media_kf_sending = 0;
    }
    if (kf && media) {
        // A short span just past its load heals a fork that came after media.
        g_post_fmv_heal_kf =
            target >= load && target <= load + 4 && load < mismatch && rb_post_fmv_heal_eligible() ? 1 : 0;
        if (g_post_fmv_heal_kf)
            g_post_fmv_heal_fork_tick = mismatch;
    } else {
        g_post_fmv_heal_kf = 0;
    }
    g_snap_applied = 0;
    g_pending_resume_valid = 0;
    g_empty_span_verify = 0;
    g_needs_advance = 0;
    g_seal_export_logged = 0;
    g_follow_nack_pending = 0;
    g_replay_catchup_cap = target;
    if (g_stash_begin.valid && g_stash_begin.epoch == epoch)
        g_stash_begin.valid = 0;
    g_stash_begin_logged = 0;
    // Sealing fixes the rows of the span. It follows the begin, which tells the controller the
    // span, and the export sends this machine's part to the peers.
    rnet_rb_seal_inputs(g_rb, load, target);
    g_seal_wait_ms = now_ms();
    export_local_seals();
    std::fprintf(stderr,
                 "velmora: rb follow epoch=%u mismatch=%u load=%u target=%u media_kf=%d (snaps=%u local_slot=%d)\n",
                 epoch, mismatch, load, target, g_media_kf_episode, rbe_snap_ring_count(g_ring),
                 int(local_slot()));
    // Rows can overtake the BEGIN. Those of this epoch are applied now; all others are dropped,
    // since the episode they belong to is no longer the one being run.
    for (StashedRows& e : g_stash_seal_rows) {
        if (!e.valid)
            continue;
        e.valid = 0;
        if (e.epoch != epoch)
            continue;
        std::fprintf(stderr, "velmora: rb seal_rows unstash epoch=%u slot=%u row_begin=%u n=%u\n", e.epoch, e.slot,
                     e.first, e.count);
        rnet_rb_apply_peer_seal_rows(g_rb, e.epoch, e.base, e.target, e.slot, e.first, e.rows, e.count);
    }
    g_stash_seal_rows_logged = 0;
    // The stashed rows may have completed the set, and then the snapshot is requested right away.
    // If not, baselines that came early are at least recorded.
    if (phase() == RNET_RB_SEALING) {
        if (rnet_rb_all_peer_seal_rows_complete(g_rb))
            enter_awaiting_baseline();
        else
            apply_stashed_baseline();
    }
}

// Follows a BEGIN that arrived while another episode was running. The copy of an epoch that has
// been committed since is dropped.
void apply_stashed_begin()
{
    if (active() || !g_stash_begin.valid)
        return;
    // Copied and freed before it is used, because begin_follower may put a new BEGIN into the
    // stash.
    const HeldBegin b = g_stash_begin;
    g_stash_begin.valid = 0;
    if (b.epoch == g_last_commit_epoch)
        return;
    std::fprintf(stderr, "velmora: rb BEGIN unstash epoch=%u load=%u target=%u\n", b.epoch, b.load, b.target);
    begin_follower(b.epoch, b.mismatch, b.load, b.target, b.slot, b.flags);
}

// ---- messages from the peers ----

void set_cooldown_for_class(uint32_t cls, uint32_t sim, const char* why)
{
    // The classes an ABORT can carry: 0 lifts the cooldown, 1 gives 24 ticks, 2 gives 48 and 3
    // gives 90. Both sides use the same figures, so neither begins long before the other is
    // willing.
    if (cls == 0) {
        g_bl_mismatch_streak = 0;
        clear_rewind_cooldown(why);
        return;
    }
    raise_cooldown(sim + (cls == 3 ? 90 : cls == 2 ? 48 : 24), why);
}

// Ends our side of an episode the peer aborted and goes where it asked. When the episode is not
// running here, the realign tick may still matter, because this machine may have run on past it.
void on_peer_abort(uint32_t epoch, uint32_t cls, uint32_t realign)
{
    if (epoch == g_peer_abort_last_epoch)
        return;
    g_peer_abort_last_epoch = epoch;
    const uint32_t sim = sim_tick();
    char why[64];
    if (active() && rnet_rb_get_epoch_id(g_rb) == epoch) {
        std::snprintf(why, sizeof why, "peer abort epoch=%u class=%u", epoch, cls);
        uint32_t tip = 0;
        // The realign point and the applied flag are read before the abort, which clears the
        // matched-baseline mark and the restore flag they depend on.
        const bool picked = pick_realign_tip(&tip) != 0;
        const bool applied = g_snap_applied != 0;
        g_abort_from_peer = 1;
        abort_episode(why);
        g_abort_from_peer = 0;
        // The tick named by the peer comes first, since it is going there itself. Our own choice
        // is used when that is not possible and the machine had already been moved.
        if (!honor_peer_abort_realign(realign, applied, why) && applied && picked)
            schedule_live_realign(tip, why);
        if (cls == 0) {
            set_cooldown_for_class(0, sim, why);
        } else {
            // A class 2 abort lifts the streak to at least 2, so that this machine's next abort is
            // of the same severity.
            g_bl_mismatch_streak = std::max(g_bl_mismatch_streak + 1, cls == 2 ? 2u : 0u);
            set_cooldown_for_class(cls, sim, why);
        }
        return;
    }
    std::snprintf(why, sizeof why, "peer abort (idle) epoch=%u class=%u", epoch, cls);
    // No cooldown is set up twice: when the realign is honoured, the class decides it, and
    // otherwise only the severe classes count for a machine that was not taking part.
    if (realign && honor_peer_abort_realign(realign, 0, why)) {
        set_cooldown_for_class(cls, sim, why);
        return;
    }
    if (cls == 2 || cls == 3)
        raise_cooldown(sim + (cls == 3 ? 90 : 48), why);
}

// A peer refused our BEGIN. The frontier it reports tells two cases apart: it is already past our
// load, or it does not hold that load. In the first the load moves up to its frontier, in the
// second down.
void on_peer_nack(uint32_t epoch, uint32_t mismatch, uint32_t load, uint32_t frontier)
{
    (void)mismatch;
    if (!local_initiator() || rnet_rb_get_epoch_id(g_rb) != epoch)
        return;
    const uint32_t live = sim_tick();
    const bool applied = g_snap_applied != 0;
    char why[96];
    // The peer has resolved the load tick and more. It will not go back there, so its frontier is
    // adopted as agreed and a short episode from that tick is tried.
    if (load >= 1 && load <= frontier) {
        if (load > g_peer_nack_floor) {
            g_peer_nack_floor = load;
            std::fprintf(stderr, "velmora: rb peer NACK floor=%u (peer frontier=%u ahead — zombie/evicted)\n", load,
                         frontier);
        }
        // tick_protected keeps this snapshot in the ring, as it may be the one load that both
        // sides accept.
        g_peer_frontier_keep = frontier;
        const int seat = sender_seat();
        apply_peer_resolved(seat < 0 ? 0xFFu : uint32_t(seat), frontier);
        if (!g_agreed_valid || g_agreed_through < frontier) {
            g_agreed_valid = 1;
            g_agreed_through = g_agreed_span_lo = frontier;
        }
        advertise_agreed_resolved(frontier);
        std::snprintf(why, sizeof why, "peer follow NACK load=%u (peer tip=%u ahead)", load, frontier);
        g_abort_wire_class = 1;
        g_abort_wire_realign_tick = 0;
        // The realign is queued before the abort: aborting an episode whose snapshot is in the
        // machine realigns onto its load, and that drops every later snapshot, the frontier's with
        // them, which the light reopen below then could not load.
        uint32_t to = held(frontier) ? frontier : 0;
        if (!to)
            search_down(frontier ? frontier - 1 : 0, [](uint32_t t) { return t != 0; }, to);
        // Our machine was restored to the refused load while the peer stayed on its timeline, so
        // running the ticks again is this machine's affair alone.
        g_lone_realign = applied;
        g_lone_realign_tick = applied && to ? to : load;
        if (applied && to) {
            std::fprintf(stderr, "velmora: rb NACK peer-ahead realign load=%u → %u (frontier=%u)\n", load, to,
                         frontier);
            schedule_live_realign(to, why);
        }
        abort_episode(why);
        if (!applied)
            std::fprintf(stderr, "velmora: rb NACK keep-live peer-ahead load=%u frontier=%u live=%u (no rewind)\n", load,
                         frontier, live);
        clear_rewind_cooldown(why);
        // Makes the begin below load exactly the peer's frontier and keep its target within 4
        // ticks of it.
        g_peer_ahead_force_load = frontier;
        // The mismatch has to lie past the load. Normally it is the live tick, so that all ticks
        // since the frontier are covered as far as the cap allows.
        const uint32_t m = std::max(frontier + 1, live);
        const uint32_t pc = player_count();
        const int slot = pc && pc < 2 ? int(local_slot()) : local_slot() == 0 ? 1 : 0;
        std::fprintf(stderr, "velmora: rb peer-ahead light reopen mismatch=%u load=%u depth≤%u\n", m, frontier, 4u);
        if (!psx_netplay_rb_begin_rewind(m, slot)) {
            g_peer_ahead_force_load = 0;
            g_peer_ahead_light_episode = 0;
            std::fprintf(stderr, "velmora: rb peer-ahead light reopen deferred (begin refused)\n");
            // Still live on the guess the aborted episode was to replay: this machine runs it again
            // alone, or its digest goes out as it ran.
            if (!applied && !g_live_realign_pending)
                realign_lone_below(frontier, "peer-ahead reopen refused");
        }
        return;
    }
    std::snprintf(why, sizeof why, "peer follow NACK load=%u", load);
    // For load 64, a reported frontier of 40 demotes to 40, and one of 63 or none at all demotes
    // to 63. The load itself is excluded because the peer has just refused it.
    uint32_t demote = frontier && frontier + 1 < load ? frontier : load ? load - 1 : 0;
    // If nothing is held at that tick, the newest snapshot below it is taken, so the watermark
    // names a tick that can be loaded.
    if (!held(demote)) {
        uint32_t below = 0;
        if (demote && search_down(demote - 1, [](uint32_t) { return true; }, below))
            demote = below;
    }
    // The watermark must not stay at or above a load the peer does not have, or the same load
    // would be chosen again.
    if (g_agreed_valid && g_agreed_through >= load) {
        g_agreed_through = demote;
        g_agreed_span_lo = std::min(g_agreed_span_lo, demote);
    }
    rnet_rb_demote_resolved_through(g_rb, demote);
    if (RNetHashConfirm* hc = ledger())
        rnet_hc_prime_after(hc, demote);
    // A pin at or past the refused load would otherwise be preferred by the next realign.
    if (g_pin_valid && g_pin_tick >= load)
        pin_free();
    g_episode_baseline_matched = 0;
    // Going back is needed if the restore has happened or if live play has run past the refused
    // load. A machine still before it can stay where it is.
    const bool rewind = demote && held(demote) && (load < live || applied);
    const uint32_t to = rewind ? nack_realign_tick(demote, live) : 0;
    if (rewind && to) {
        // The peer is told the same realign tick, so both continue from one state. Class 0,
        // because the refusal has been dealt with by the demotion.
        g_abort_wire_class = 0;
        g_abort_wire_realign_tick = to;
        abort_episode(why);
        std::fprintf(stderr, "velmora: rb NACK realign (%s) demote=%u realign=%u live_was=%u load=%u\n",
                     applied ? "snap was applied" : "live past refused load", demote, to, live, load);
        schedule_live_realign(to, why);
        clear_rewind_cooldown(why);
    } else if (!rewind && demote && held(demote)) {
        g_abort_wire_class = 0;
        g_abort_wire_realign_tick = demote;
        abort_episode(why);
        std::fprintf(stderr,
                     "velmora: rb NACK keep-live demote=%u realign_wire=%u live=%u (snap never applied — no local "
                     "rewind)\n",
                     demote, demote, live);
        clear_rewind_cooldown(why);
    } else {
        // Nothing at or below the demoted tick can be loaded, so both sides stay live and this one
        // waits 24 ticks before it tries again.
        g_abort_wire_class = 1;
        g_abort_wire_realign_tick = 0;
        abort_episode(why);
        std::fprintf(stderr,
                     "velmora: rb NACK keep-live demote=%u realign_wire=%u live=%u (snap never applied — no local "
                     "rewind)\n",
                     demote, 0u, live);
        raise_cooldown(live + 24, why);
    }
}

// Decides a verification. Equal digests go on to the ownership rules. A difference is first given
// the grace after a re-replay, and after that ends the episode with a realign.
void compare_post(uint32_t tip, uint32_t core, uint32_t av)
{
    if (core == g_post_digest && av == g_post_av) {
        ownership_on_post_match(tip);
        return;
    }
    if (g_post_mismatch_grace_until_ms && now_ms() < g_post_mismatch_grace_until_ms) {
        std::fprintf(stderr,
                     "velmora: rb post set aside tip=%u peer=%08x local=%08x (re-replayed tip; the peer's earlier "
                     "pass)\n",
                     tip, core, g_post_digest);
        // The whole quorum is emptied, so each peer has to send its POST again. They do so while
        // they wait in Verify, and the next set is compared afresh.
        rnet_rb_quorum_reset(&g_post_q, peer_mask(), rnet_rb_get_epoch_id(g_rb));
        g_peer_post_ok = 0;
        g_peer_post_digest = g_peer_post_av = 0;
        return;
    }
    char why[96];
    if (core != g_post_digest)
        std::snprintf(why, sizeof why, "post core diverge local=%08x peer=%08x", g_post_digest, core);
    else
        std::snprintf(why, sizeof why, "post av diverge local=%08x peer=%08x", g_post_av, av);
    // The controller is told first, while the episode is still active. The text starts with "post
    // ", from which abort_episode_realign picks class 0.
    rnet_rb_on_post_diverge(g_rb);
    abort_episode_realign(why);
}

// Counts a peer's POST for the present tip. One that names another tip is ignored: either the tip
// has moved since, or it is about to and the peer will send again.
void on_peer_post(uint32_t epoch, uint32_t tip, uint32_t core, uint32_t av)
{
    if (!active() || rnet_rb_get_epoch_id(g_rb) != epoch)
        return;
    const uint32_t target = rnet_rb_get_target_tick(g_rb);
    // A POST that arrives while we still replay counts once we reach the tip.
    if (tip != target || phase() < RNET_RB_REPLAY) {
        if (g_post_stale_logged_tip != target) {
            g_post_stale_logged_tip = target;
            std::fprintf(stderr, "velmora: rb post ignore stale tip=%u (episode tip=%u dig_m=%08x)\n", tip, target,
                         core);
        }
        return;
    }
    // The tip is compared as well as the epoch, because an extension keeps the epoch while its
    // POSTs are about a different tick.
    if (g_post_q.epoch != epoch || g_post_q_tip != tip) {
        rnet_rb_quorum_reset(&g_post_q, peer_mask(), epoch);
        g_post_q_tip = tip;
    }
    const int seat = sender_seat();
    if (seat >= 0) {
        const uint32_t v[4] = {core, av, 0, 0};
        rnet_rb_quorum_note(&g_post_q, uint32_t(seat), epoch, v, 0);
    }
    // In the Replay phase the POST is only recorded. enter_verify_at_tip looks at the quorum when
    // this machine gets there.
    if (!rnet_rb_quorum_complete(&g_post_q) || phase() != RNET_RB_VERIFY)
        return;
    g_peer_post_ok = 1;
    const uint32_t ref[4] = {g_post_digest, g_post_av, 0, 0};
    uint32_t view[4] = {};
    rnet_rb_quorum_view(&g_post_q, g_local_post_sent ? ref : nullptr, view, nullptr);
    g_peer_post_digest = view[0];
    g_peer_post_av = view[1];
    if (!g_local_post_sent)
        return;
    if (g_verify_wait_ms) {
        const int64_t wait = now_ms() - g_verify_wait_ms;
        // The new figure weighs one quarter: an estimate of 60 and a wait of 100 give 70. Waits
        // over 2 seconds are left out, since they show a stalled peer and not the link.
        if (wait >= 0 && wait <= 2000)
            g_rb_rtt_ema_ms = g_rb_rtt_ema_ms ? uint32_t((wait + 3 * int64_t(g_rb_rtt_ema_ms)) / 4) : uint32_t(wait);
    }
    compare_post(tip, g_peer_post_digest, g_peer_post_av);
}

// One pump's work while the peers' POSTs are missing: see whether they have left, send ours again,
// and stop after a timeout without any progress on their side.
void verify_wait_step()
{
    if (maybe_abandon_tip_extend())
        return;
    if (!g_post_rexmit_logged) {
        g_post_rexmit_logged = 1;
        std::fprintf(stderr, "velmora: rb verify wait peer POST core=%08x\n", g_post_digest);
    }
    // Paced like every other retransmission: a POST each pump floods a slow link with thousands a
    // second, and the queue they build delays or drops the inputs behind them.
    const int64_t now = now_ms();
    if (pace_due(g_last_post_rexmit_ms, now)) {
        g_last_post_rexmit_ms = now ? now : 1;
        rnet_session_send_rb_post(session(), rnet_rb_get_epoch_id(g_rb), rnet_rb_get_target_tick(g_rb), g_post_digest,
                                  g_post_av, 1);
    }
    // Without a start time the wait begins now and is judged from the next call on.
    if (!g_verify_wait_ms) {
        g_verify_wait_ms = now ? now : 1;
        return;
    }
    bool progress = false;
    // A peer that is still replaying advances its input position up to the tip, and each advance
    // restarts the timeout. Progress past the tip does not count: that peer is done and its POST
    // should be here.
    const uint32_t missing = rnet_rb_quorum_missing(&g_post_q), target = rnet_rb_get_target_tick(g_rb);
    for (uint32_t seat = 0; seat < 8; ++seat) {
        uint32_t tip = 0;
        if (!((missing >> seat) & 1) || !rnet_session_remote_tip(session(), seat, &tip))
            continue;
        if (tip > g_peer_progress_tip[seat]) {
            if (g_peer_progress_tip[seat] && tip <= target)
                progress = true;
            g_peer_progress_tip[seat] = tip;
        }
    }
    if (progress)
        g_verify_wait_ms = now ? now : 1;
    else if (elapsed(g_verify_wait_ms, kVerifyTimeoutMs))
        abort_episode_realign("verify timeout (peer POST missing)");
}

}  // namespace

extern "C" {

// Takes a new misprediction into the running episode instead of starting another. Depending on the
// phase it moves the target, runs ticks again now, or notes them for the end of a tip hold. 1
// means that the mismatch is dealt with, 0 that the caller has to find another way.
int psx_netplay_rb_tip_extend(uint32_t m, int slot)
{
    if (!(g_bound & 1) || !g_rb || !active())
        return 0;
    const uint32_t ph = phase();
    // Outside these phases there is no open episode whose span could be changed.
    if (ph < RNET_RB_SEALING || ph > RNET_RB_TIP_HOLD)
        return 0;
    const bool holding = ph == RNET_RB_TIP_HOLD;
    const uint32_t sim = sim_tick();
    // 1.
    rb_in_fmv_defer_rewind_window();
    if (rb_in_fmv_lockstep_window()) {
        if (holding) {
            std::fprintf(stderr, "velmora: rb tip-extend REFUSED mismatch=%u — FMV lockstep (tip-hold commit)\n", m);
            finalize_tip_hold();
            return 1;
        }
        static OncePer s_log;
        if (s_log.first(sim))
            std::fprintf(stderr,
                         "velmora: rb tip-extend REFUSED mismatch=%u — FMV lockstep (keep target=%u; no raise through "
                         "media)\n",
                         m, target_tick());
        return 0;
    }
    // 2.
    const uint32_t load = rnet_rb_get_load_tick(g_rb), target = target_tick(), epoch = rnet_rb_get_epoch_id(g_rb);
    const int32_t corr = rnet_rb_get_corrected_slot(g_rb);
    // A mismatch before the load lies outside the span, and an episode corrects the rows of one
    // seat only. Both need an episode of their own.
    if (m < load || (slot >= 0 && corr >= 0 && slot != corr))
        return 0;
    // 3.
    if (g_peer_commit_epoch == epoch && g_peer_commit_tick && g_peer_commit_tick <= target) {
        std::fprintf(stderr, "velmora: rb tip-extend REFUSED mismatch=%u — peer COMMIT epoch=%u tick=%u (tip=%u)\n", m,
                     epoch, g_peer_commit_tick, target);
        if (ph != RNET_RB_REPLAY && ph != RNET_RB_VERIFY && !holding)
            return 0;
        // maybe_abandon_tip_extend needs an origin to compare the commit with. In a plain hold the
        // held tip itself takes that part.
        if (holding && !g_tip_extend_from_tick && !g_tip_hold_rereplay_pending)
            g_tip_extend_from_tick = target;
        maybe_abandon_tip_extend();
        return 1;
    }
    // 4.
    const uint32_t n = std::max({target, m, sim});
    // Whether ticks already run are affected. A replay has run those below its sim tick and a
    // verification all up to the target. A hold needs it when the mismatch or live play lies past
    // the verified tip.
    bool rereplay = false;
    if (ph == RNET_RB_REPLAY)
        rereplay = m < sim;
    else if (ph == RNET_RB_VERIFY)
        rereplay = m <= target;
    else if (holding)
        rereplay = target < m || target < sim;
    const uint32_t runway = tip_runway();
    // 5.
    if (n > target && !rnet_rb_can_extend_target(g_rb, n)) {
        // The span cannot grow that far. During a replay or a verification the caller is refused;
        // a hold is finished first, so a new episode can start.
        if (!holding)
            return 0;
        std::fprintf(stderr,
                     "velmora: rb tip-extend SPAN CAP epoch=%u %u→%u (seal span would exceed %u) — tip-hold commit\n",
                     epoch, target, n, RNET_RB_MAX_HISTORY);
        if (!flush_tip_hold_deferred_rereplay())
            finalize_tip_hold();
        return 0;
    }
    // 6.
    if (ph == RNET_RB_VERIFY || holding) {
        clear_post_handshake();
        // A verified tip replayed again to the same target is still the tip a peer may have
        // committed: its COMMIT there ends the re-replay.
        if (n > target || (ph == RNET_RB_VERIFY && rereplay))
            g_tip_extend_from_tick = holding && g_tip_hold_rereplay_pending ? g_tip_hold_rereplay_from : target;
    }
    // 7.
    const uint32_t local = local_slot();
    // The received rows of both seats have to be in the history before the controller reseals
    // anything, or the old guess would be sealed once more.
    for (uint32_t t = m; t <= n; ++t) {
        if (slot >= 0)
            host_promote_from_session(slot, t, nullptr);
        if (int(local) != slot)
            host_promote_from_session(int(local), t, nullptr);
    }
    // The corrected seat's row at the mismatch is sealed again from the real input. The export
    // below lets the peers repair theirs.
    if (slot >= 0)
        rnet_rb_resign_slot_range(g_rb, uint32_t(slot), m, m);
    export_local_seals();
    RNetSession* s = session();
    if (n > target) {
        // 8.
        if (!rnet_rb_extend_target(g_rb, n))
            return 0;
        if (slot >= 0)
            rnet_rb_resign_slot_range(g_rb, uint32_t(slot), target + 1, n);
        // The initiator alone announces the new target. Flag 2 asks for the ticks to be run again,
        // and the low bit recommends a light tip. A follower's change reaches the initiator
        // through its seal rows.
        if (s && !following())
            rnet_session_send_rb_sync(s, epoch, rereplay ? m : rnet_rb_get_mismatch_tick(g_rb), load, n,
                                      uint8_t(wire_slot(slot)), 1, uint8_t((rereplay ? 2 : 0) | light_bit()));
        export_local_seals();
        std::fprintf(stderr, "velmora: rb tip-extend epoch=%u %u→%u mismatch=%u slot=%d (light=%u rereplay=%d)\n", epoch,
                     target, n, m, slot, light_bit(), rereplay ? 1 : 0);
        // All ticks that have run are still right. A verification goes back to Replay and
        // continues after the old target without loading anything, while a hold is merely
        // prolonged.
        if (!rereplay) {
            if (ph == RNET_RB_VERIFY) {
                g_tip_extend_from_tick = target;
                if (!g_live_realign_pending)
                    g_pending_load_valid = 0;
                g_snap_applied = 1;
                rnet_rb_set_phase(g_rb, RNET_RB_REPLAY);
                set_sim_tick(target + 1);
                if (rb_arm_rows_ready(target + 1))
                    arm_replay_tick(target + 1);
                std::fprintf(stderr,
                             "velmora: rb tip-extend Verify→Replay raise-only epoch=%u %u→%u first=%u (no snap)\n",
                             epoch, target, n, target + 1);
            } else if (holding) {
                g_tip_hold_until = std::max(g_tip_hold_until, n + runway);
                ++g_tip_hold_coalesce_n;
            }
            return 1;
        }
    } else if (!rereplay) {
        // 9.
        if (ph >= RNET_RB_REPLAY) {
            // The row is corrected and lies ahead of what has run, so the replay meets it on its
            // way. In a hold the correction counts as one more reason to wait a little longer.
            if (holding) {
                g_tip_hold_until = std::max(g_tip_hold_until, n + runway);
                ++g_tip_hold_coalesce_n;
            }
        } else {
            // The snapshot has not been replayed yet. Resealing the row was enough, since the
            // coming replay starts before the mismatch.
            std::fprintf(stderr, "velmora: rb tip-extend defer-rereplay epoch=%u mismatch=%u target=%u (handshake phase=%d)\n",
                         epoch, m, target, int(ph));
        }
        return 1;
    } else {
        // 10.
        rnet_rb_extend_target(g_rb, target);
        // The target stays, so the flag alone tells the follower that there is something to do.
        if (s && !following())
            rnet_session_send_rb_sync(s, epoch, m, load, target, uint8_t(wire_slot(slot)), 1, uint8_t(2 | light_bit()));
        export_local_seals();
        std::fprintf(stderr, "velmora: rb tip-extend same-target rereplay epoch=%u mismatch=%u tip=%u slot=%d\n", epoch, m,
                     target, slot);
    }
    // 11.
    if (!holding) {
        // Replay and Verify go back at once. The hold's end is set in advance, so it is long
        // enough when this episode reaches its hold.
        schedule_episode_rereplay(m);
        g_tip_hold_until = std::max(g_tip_hold_until, n + runway);
        g_tip_hold_quiet_t0_ms = 0;
        std::fprintf(stderr, "velmora: rb tip-extend rereplay epoch=%u mismatch=%u prior_tip=%u slot=%d until=%u\n", epoch,
                     m, target, slot, g_tip_hold_until);
    } else {
        // The start is recorded for the first correction only. It is the last verified tip, and
        // later corrections must not move it into unverified ticks.
        if (!g_tip_hold_rereplay_pending) {
            g_tip_hold_rereplay_pending = 1;
            g_tip_hold_rereplay_from = target;
            g_tip_extend_from_tick = target;
        }
        // The earliest wrong tick of all corrections gathered so far decides where the later
        // replay begins.
        if (m && (!g_tip_hold_rereplay_mismatch || m < g_tip_hold_rereplay_mismatch))
            g_tip_hold_rereplay_mismatch = m;
        g_tip_hold_until = std::max(g_tip_hold_until, n + runway);
        ++g_tip_hold_coalesce_n;
        std::fprintf(stderr,
                     "velmora: rb tip-extend rereplay DEFER epoch=%u mismatch=%u from=%u tip=%u slot=%d coalesce_n=%u\n",
                     epoch, g_tip_hold_rereplay_mismatch, g_tip_hold_rereplay_from, n, slot, g_tip_hold_coalesce_n);
    }
    // The correction has been accepted into the episode, so nothing holds back the quiet commit on
    // its account.
    g_tip_hold_block_quiet = 0;
    return 1;
}

// Lets a running replay take in further ticks whose inputs have arrived, so that one episode
// catches up instead of several. It does nothing unless the confirmed inputs reach past both the
// sim tick and the target.
void psx_netplay_rb_ownership_step(void)
{
    if (!(g_bound & 1) || !g_rb || !active() || phase() != RNET_RB_REPLAY)
        return;
    const uint32_t sim = sim_tick(), target = target_tick();
    const uint32_t f = psx_netplay_rb_confirmed_frontier(sim + 1);
    if (f == kNone || !(sim < f && target < f))
        return;
    // Keeps the span within 24 ticks from its seal base. What lies beyond is left to the chain
    // after the verification.
    uint32_t end = std::min(f, rnet_rb_get_seal_base_tick(g_rb) + 23);
    // The limit set by the begin applies on top. Reaching it makes the target equal to the limit
    // and the next test ends the function.
    if (g_replay_catchup_cap && end >= g_replay_catchup_cap)
        end = g_replay_catchup_cap;
    if (target >= end)
        return;
    const uint32_t local = local_slot();
    const uint32_t peer = seat_count() <= 1 ? local : (local == 0 ? 1 : 0);
    for (uint32_t t = target + 1; t <= end; ++t) {
        host_promote_from_session(int(peer), t, nullptr);
        if (local != peer)
            host_promote_from_session(int(local), t, nullptr);
    }
    if (rnet_rb_can_extend_target(g_rb, end)) {
        std::fprintf(stderr, "velmora: rb ownership extend sim=%u target %u→%u frontier=%u\n", sim, target, end, f);
        // The mismatch passed on is the new end itself, which has not been run. The extension
        // therefore only raises the target and repeats nothing.
        psx_netplay_rb_tip_extend(end, int(peer));
    } else {
        std::fprintf(stderr,
                     "velmora: rb ownership extend blocked sim=%u target=%u want=%u frontier=%u (chunk Verify will "
                     "chain)\n",
                     sim, target, end, f);
    }
}

// found: the fork the caller saw when it has moved the mismatch up from it (the heal is for that
// fork, and repeats count against it).
static int begin_rewind_at(uint32_t m, int slot, uint32_t found)
{
    // 1.
    if (!(g_bound & 1) || !session() || !g_rb || !g_ring)
        return 0;
    // The coordinated load is going to replace the machine, so a repair of the present one would
    // be wasted.
    if (psx_netplay_coordinated_load_open()) {
        static OncePer s_log;
        if (s_log.first(m))
            std::fprintf(stderr, "velmora: rb begin REFUSED mismatch=%u — coordinated load open\n", m);
        return 0;
    }
    // 2.
    if (g_platform_accepted_fork && g_platform_accepted_fork == m) {
        static OncePer s_log;
        if (s_log.first(m))
            std::fprintf(stderr, "velmora: rb begin REFUSED mismatch=%u — §115 platform fork already accepted\n", m);
        return 0;
    }
    // 3.
    if (active()) {
        // A running episode is given the mismatch first. Only a tip hold that could not take it
        // may be closed for a new episode; in other phases the caller has to ask again.
        if (psx_netplay_rb_tip_extend(m, slot))
            return 1;
        if (!rnet_rb_is_tip_holding(g_rb))
            return 0;
        const int32_t corr = rnet_rb_get_corrected_slot(g_rb);
        // The same seat's correction did not fit into the hold. The hold is kept from ending
        // quietly instead, so that the correction can still be added.
        if (slot == corr || slot < 0 || corr < 0) {
            g_tip_hold_block_quiet = 1;
            g_tip_hold_quiet_t0_ms = 0;
            return 0;
        }
        std::fprintf(stderr,
                     "velmora: rb tip-hold yield different seat corr=%d edge_slot=%d mismatch=%u — tip-hold commit\n",
                     int(corr), slot, m);
        // Another seat has to be corrected, and an episode handles one. The held tip is verified,
        // so it can be committed before the new episode starts.
        finalize_tip_hold();
        std::fprintf(stderr, "velmora: rb tip-hold yielded — begin fresh episode mismatch=%u slot=%d\n", m, slot);
    }
    // 4.
    const uint32_t sim = sim_tick();
    // The choice of the load depends on what the peers have resolved, so waiting messages are read
    // before it.
    drain_resolved();
    // 5.
    const bool kf = rb_media_kf_enabled() != 0;
    rb_in_fmv_defer_rewind_window();
    // During and shortly after media no ordinary episode starts. A chain that is already running
    // may go on, and keyframe episodes are the means of repair for just this time.
    if (rb_in_fmv_lockstep_window() && !chain_running() &&
        !(kf && (g_media_kf_episode || g_request_post_fmv_heal || g_post_fmv_heal_kf || g_post_fmv_platform_nondet))) {
        static OncePer s_log;
        if (s_log.first(sim))
            std::fprintf(stderr,
                         "velmora: rb begin REFUSED mismatch=%u — FMV lockstep (no tip episode; admit waits for wire)%s\n",
                         m, g_fmv_unmatched_desync ? " [DESYNC hold]" : "");
        return 0;
    }
    // 6.
    uint32_t media_lo = 0, media_hi = 0;
    media_window(media_lo, media_hi);
    // Without keyframes nothing can make the machines equal inside media, so a mismatch in that
    // range is not repaired by replaying.
    if (!kf && rb_fmv_tick_unsafe_for_episode(m)) {
        static OncePer s_log;
        if (s_log.first(sim))
            std::fprintf(stderr,
                         "velmora: rb begin REFUSED mismatch=%u — FMV media-range (lo=%u hi=%u settle_until=%u; no "
                         "episode into media)\n",
                         m, media_lo, media_hi, g_fmv_settle_until);
        return 0;
    }
    // 7.
    if (!chain_running() && !g_request_post_fmv_heal && !g_post_fmv_platform_nondet && cooldown_in_force(sim)) {
        if (g_log_cooldown_sim.first(sim))
            std::fprintf(stderr, "velmora: rb begin COOLDOWN mismatch=%u sim=%u until=%u streak=%u\n", m, sim,
                         g_rewind_cooldown_until, g_bl_mismatch_streak);
        return 0;
    }
    // 8.
    const uint32_t count = rbe_snap_ring_count(g_ring), oldest = rbe_snap_ring_oldest_tick(g_ring),
                   newest = rbe_snap_ring_newest_tick(g_ring);
    uint32_t load = 0;
    // May fail because nothing below the mismatch is held or provable. The heal case below then
    // gets a second chance with a later mismatch.
    bool chosen = choose_load_tick(m, &load) != 0;
    if (!chosen && kf && g_request_post_fmv_heal && rb_post_fmv_heal_eligible() && count && m && m <= oldest) {
        // The ring has moved past the fork. A heal keyframe carries the whole machine, so it may
        // load any snapshot whose inputs this machine has for every seat: the newest one.
        uint32_t n = 0;
        // The snapshot chosen must have the remote input and lie at or past the fork. Moving the
        // mismatch to n + 1 lets the ordinary choice accept it, while found keeps the original
        // fork for the loop count.
        if (search_down(std::min(newest, sim ? sim - 1 : 0), [](uint32_t t) { return remote_input_present(t); }, n) &&
            n >= m) {
            std::fprintf(stderr, "velmora: rb begin heal ride mismatch=%u→%u (ring oldest=%u — nothing held below it)\n",
                         m, n + 1, oldest);
            m = n + 1;
            chosen = choose_load_tick(m, &load) != 0;
        }
    }
    if (!chosen) {
        if (g_refused_mismatch == int64_t(m)) {
            ++g_refused_similar;
            return 0;
        }
        if (g_refused_similar)
            std::fprintf(stderr, "velmora: rb begin REFUSED (+%u similar for mismatch=%u)\n", g_refused_similar,
                         uint32_t(g_refused_mismatch));
        g_refused_similar = 0;
        std::fprintf(stderr,
                     "velmora: rb begin REFUSED mismatch=%u slot=%d — no confirmed snap (ring count=%u oldest=%u "
                     "newest=%u hc=%u agreed=%u)\n",
                     m, slot, count, oldest, newest, rnet_hc_resolved_through(ledger()),
                     g_agreed_valid ? g_agreed_through : 0);
        g_refused_mismatch = m;
        return 0;
    }
    // 9.
    if (!chain_running() && m && load < g_peer_resolved_through && g_peer_resolved_through < m) {
        uint32_t i = 0;
        // The load would lie before what the peers resolved, and they would refuse it as outdated.
        // A held snapshot between the two, above the NACK floor, avoids that round trip.
        if (search_down(g_peer_resolved_through,
                        [&](uint32_t t) { return t > load && (!g_peer_nack_floor || t > g_peer_nack_floor); }, i)) {
            std::fprintf(stderr, "velmora: rb begin raise load %u→%u (peer_resolved=%u — avoid zombie load)\n", load, i,
                         g_peer_resolved_through);
            load = i;
        }
    }
    // 10.
    const uint32_t force = g_peer_ahead_force_load;
    // Set when a peer refused and reported that it was ahead. It has to be past the floor and held
    // here, or the choice made above stands.
    if (force && force < m && force > g_peer_nack_floor && held(force)) {
        std::fprintf(stderr, "velmora: rb begin peer-ahead force load %u→%u\n", load, force);
        load = force;
    }
    // 11.
    if (m && chain_running() && (g_ownership_skip_snap || held(m - 1))) {
        std::fprintf(stderr, "velmora: rb ownership force load %u→%u (chain tip; skip-snap=%d)\n", load, m - 1,
                     g_ownership_skip_snap ? 1 : 0);
        // A chain continues exactly where its last span was verified. A longer way back would
        // repeat ticks both sides have already compared.
        load = m - 1;
    }
    // 12.
    const uint32_t rr = rnet_rb_resolved_through(g_rb);
    if (post_tip_hold_holdoff_active() && rr && rr < load) {
        if (g_log_holdoff_sim.first(sim))
            std::fprintf(stderr, "velmora: rb begin DEFER mismatch=%u load=%u frontier=%u — tip-hold agreed holdoff\n",
                         m, load, rr);
        // Deferred, not refused: nothing is recorded, and the same mismatch passes once the peer
        // has had time to commit.
        return 0;
    }
    // 13.
    if (peer_resolved_gate_blocks(load) && hc_provable_through() < load) {
        // Waiting is needed only when neither the peers' figure nor this machine's ledger reaches
        // the load. The gate gives way by itself after 500 ms.
        if (g_log_gate_sim.first(sim))
            std::fprintf(stderr,
                         "velmora: rb begin DEFER mismatch=%u load=%u frontier=%u hc_floor=%u — peer RESOLVED\n", m,
                         load, g_peer_resolved_through, hc_provable_through());
        return 0;
    }
    // 14.
    if (g_refused_similar)
        std::fprintf(stderr, "velmora: rb begin REFUSED (+%u similar for mismatch=%u)\n", g_refused_similar,
                     uint32_t(g_refused_mismatch));
    // A begin that gets this far ends the series of refusals, and the number of unprinted ones is
    // written out first.
    g_refused_similar = 0;
    g_refused_mismatch = -1;
    // 15.
    const bool unsafe_span = rb_fmv_tick_unsafe_for_episode(load) || rb_fmv_tick_unsafe_for_episode(m);
    if (unsafe_span && !kf) {
        std::fprintf(stderr,
                     "velmora: rb begin REFUSED mismatch=%u load=%u — FMV media-range load (lo=%u hi=%u "
                     "settle_until=%u)\n",
                     m, load, media_lo, media_hi, g_fmv_settle_until);
        return 0;
    }
    // A keyframe is made from the host's snapshot at the load tick, so there must be one.
    if (unsafe_span && !held(load)) {
        std::fprintf(stderr, "velmora: rb begin REFUSED mismatch=%u load=%u — MEDIA-KF needs snap at load\n", m, load);
        return 0;
    }
    // 16.
    uint32_t target = std::max(rnet_rb_suggest_target(g_rb, m, sim), load);
    // A chain aims at the last tick with confirmed inputs. The span cap below may still shorten
    // it.
    if (chain_running())
        target = std::max(target, g_ownership_chain_frontier);
    uint32_t aged = 0;
    // Tested on the full target before any cap. The peers replay with the rows they received, so a
    // span for which this machine has lost its own cannot be run.
    if (local_rows_aged_out(load, target, aged)) {
        static OncePer s_log;
        if (s_log.first(m))
            std::fprintf(stderr,
                         "velmora: rb begin REFUSED mismatch=%u load=%u — local inputs from %u aged out of the "
                         "history\n",
                         m, load, aged);
        return 0;
    }
    // 17.
    if (force) {
        const uint32_t cap = load + 4;
        // The light reopening after a refusal replays at most 4 ticks, just enough to check that
        // both sides agree from the peer's frontier on.
        if (target > cap) {
            std::fprintf(stderr, "velmora: rb begin peer-ahead light CAP target %u→%u (load=%u depth=%u)\n", target,
                         cap, load, 4u);
            target = cap;
        }
        // It stands outside any chain: neither the hop count nor the pinned baseline of an earlier
        // one may influence it. The mark makes ownership_on_post_match return to live play.
        g_ownership_chain_hops = 0;
        g_replay_catchup_cap = 0;
        g_ownership_skip_snap = 0;
        g_peer_ahead_light_episode = 1;
        g_peer_ahead_force_load = 0;
    }
    // 18.
    if (target > load + kMaxSpan) {
        std::fprintf(stderr, "velmora: rb begin SPAN CAP mismatch=%u load=%u target %u→%u (max_span=%u)%s\n", m, load,
                     target, load + kMaxSpan, kMaxSpan, chain_running() ? " ownership-chain" : "");
        // The rest of the way is covered afterwards, by live play or by the next hop of a chain.
        target = load + kMaxSpan;
    }
    // 19.
    if (g_request_post_fmv_heal && rb_post_fmv_heal_eligible()) {
        // Heals of the same fork are counted. Three are tried, and on the fourth the difference is
        // put down to the platform and the begin is dropped.
        if (found && found == g_post_fmv_heal_loop_fork) {
            if (++g_post_fmv_heal_loop_count > 3) {
                std::fprintf(stderr,
                             "velmora: rb DESYNC — post-FMV heal loop storm fork=%u (%u×) — tip+1 platform nondet; §114 "
                             "keep-live KF stream, cooldown %u ticks\n",
                             found, g_post_fmv_heal_loop_count, 600u);
                g_request_post_fmv_heal = 0;
                g_post_fmv_heal_kf = 0;
                // The order matters: entering the platform state clears the cooldown, so the long
                // one is raised after it.
                rb_post_fmv_platform_nondet_enter(load, found, sim, "heal loop storm");
                raise_cooldown(sim + 600, "DESYNC post-FMV heal loop storm");
                return 0;
            }
        } else {
            g_post_fmv_heal_loop_fork = found;
            g_post_fmv_heal_loop_count = 1;
        }
        if (target == load)
            std::fprintf(stderr, "velmora: rb begin post-FMV heal KF apply-only load=%u mismatch=%u loop=%u\n", load, m,
                         g_post_fmv_heal_loop_count);
        else
            std::fprintf(stderr,
                         "velmora: rb begin post-FMV heal KF CAP target %u→%u (apply-only; mismatch=%u load=%u "
                         "loop=%u)\n",
                         target, load, m, load, g_post_fmv_heal_loop_count);
        g_post_fmv_heal_kf = 1;
        g_post_fmv_heal_fork_tick = found;
        g_request_post_fmv_heal = 0;
        g_ownership_chain_hops = 0;
        g_ownership_chain_origin_tip = 0;
        g_replay_catchup_cap = 0;
        g_peer_ahead_light_episode = 0;
        // A heal replays nothing. Both machines load the keyframe and verify it, since ticks
        // replayed after it could split again in the same way.
        target = load;
    }
    // 20.
    ++g_epoch;
    // Counter 5 in slot 1 gives 41. Shifting right by 3 recovers the counter, and the low bits
    // recover the slot for the tie-break.
    const uint32_t epoch = g_epoch * 8 + (local_slot() & 7);
    // 21.
    RNetRbEpisodeBegin b{};
    b.epoch_id = epoch;
    b.mismatch_tick = m;
    b.load_tick = load;
    b.target_tick = target;
    b.corrected_slot = slot;
    b.local_begin = 1;
    b.from_peer = 0;
    // The light flag spares waiting for ready. It requires an agreed watermark and a short span
    // outside media, which rnet_rb_is_light_tip_candidate_ex judges from load, target and the
    // agreed tick.
    b.corr_flags = g_agreed_valid && !g_post_fmv_heal_kf && !rb_fmv_tick_unsafe_for_episode(load) &&
                           !rb_fmv_tick_unsafe_for_episode(target) &&
                           rnet_rb_is_light_tip_candidate_ex(load, target, g_agreed_through,
                                                             rnet_rb_get_light_tip_max_depth(g_rb))
                       ? 1
                       : 0;
    // The fork as the caller saw it, even if the mismatch has been moved since;
    // settle_post_fmv_heal needs the original.
    g_last_begin_mismatch = found;
    rnet_rb_begin_episode(g_rb, &b);
    psx_netplay_timesync_on_episode_boundary();
    clear_episode_wire_state();
    // 22.
    {
        const bool h = g_post_fmv_heal_kf != 0;
        // A heal may also be due without having been asked for: the window is open and both ticks
        // lie outside media.
        const bool e2 = rb_post_fmv_heal_eligible() && !rb_fmv_tick_unsafe_for_episode(load) &&
                        !rb_fmv_tick_unsafe_for_episode(m);
        const bool w = want_heal_kf(m, load);
        // Set after clear_episode_wire_state, which resets these flags. Only the first two cases
        // are heals; the third just needs a keyframe because of media.
        if (h || e2 || w) {
            g_media_kf_episode = 1;
            g_media_kf_ready = g_media_kf_host_armed = g_media_kf_sending = 0;
            g_post_fmv_heal_kf = (h || e2) ? 1 : 0;
        } else {
            g_post_fmv_heal_kf = 0;
        }
    }
    // 23.
    g_snap_applied = 0;
    g_pending_resume_valid = 0;
    g_empty_span_verify = 0;
    g_needs_advance = 0;
    g_seal_export_logged = 0;
    // The follower sets the same limit from the message, so neither side stretches the span by
    // itself.
    g_replay_catchup_cap = target;
    // 24.
    rnet_rb_seal_inputs(g_rb, load, target);
    // Time starts when the rows are sealed; the peers have kSealTimeoutMs to deliver theirs.
    g_seal_wait_ms = now_ms();
    g_follow_nack_pending = 0;
    // 25.
    rnet_session_send_rb_sync(session(), epoch, m, load, target, uint8_t(slot < 0 ? 0 : slot), 1,
                              uint8_t((b.corr_flags & 1) | (g_media_kf_episode ? 4 : 0)));
    // Counts as the first transmission, so maybe_rexmit_begin waits one pace before it repeats the
    // message.
    g_last_begin_rexmit_ms = now_ms();
    if (!g_last_begin_rexmit_ms)
        g_last_begin_rexmit_ms = 1;
    export_local_seals();
    std::fprintf(stderr,
                 "velmora: rb begin epoch=%u mismatch=%u load=%u target=%u slot=%d light=%u media_kf=%d heal=%d "
                 "(snaps=%u %u..%u local_slot=%d)\n",
                 epoch, m, load, target, slot, b.corr_flags & 1u, g_media_kf_episode, g_post_fmv_heal_kf, count, oldest,
                 newest, int(local_slot()));
    // 26.
    if (rnet_rb_all_peer_seal_rows_complete(g_rb))
        enter_awaiting_baseline();
    else
        apply_stashed_baseline();
    return 1;
}

int psx_netplay_rb_begin_rewind(uint32_t m, int slot) { return begin_rewind_at(m, slot, m); }

int psx_netplay_rb_try_admit(void)
{
    CPUState* cpu = bound_cpu();
    // 1.
    if (g_live_realign_pending || (g_pending_load_valid && !active())) {
        // Realigns and loads left over outside an episode come first. No tick is admitted in the
        // same call, because the guest still has to be resumed from the restored state.
        try_apply_pending_load(cpu);
        return 0;
    }
    // 2.
    if (!g_rb || !session() || !active() || g_pending_resume_valid || phase() == RNET_RB_SEALING)
        return 0;
    const uint32_t ph = phase();
    // 3.
    if (ph == RNET_RB_BASELINE) {
        // The handshake is driven from here as well as from the pump. It can finish within this
        // call, and the first replay tick is then admitted unless a resume is outstanding.
        if (g_pending_load_valid)
            try_apply_pending_load(cpu);
        maybe_send_baseline();
        maybe_enter_replay();
        return phase() == RNET_RB_REPLAY && g_needs_advance && !g_pending_resume_valid ? 1 : 0;
    }
    // 4.
    if (ph != RNET_RB_REPLAY)
        return 0;
    // 5, 6.
    if (g_pending_load_valid) {
        // A re-replay: the load may arm the first tick by itself, and then it can run at once.
        try_apply_pending_load(cpu);
        return g_needs_advance;
    }
    if (g_pending_resume_valid)
        return 0;
    // 7.
    if (!g_needs_advance) {
        const uint32_t sim = sim_tick(), target = rnet_rb_get_target_tick(g_rb);
        // The replay has passed its target but has not been verified yet. It is logged once, and
        // nothing is admitted until another step moves the phase.
        if (sim > target) {
            if (!g_stall_logged) {
                g_stall_logged = 1;
                std::fprintf(stderr, "velmora: rb try_admit stall sim=%u > target=%u (phase=Replay)\n", sim, target);
            }
            return 0;
        }
        // Arms a tick that finish_frame could not arm because a row was missing. This is where a
        // replay goes on after waiting for a peer's row.
        if (!rb_arm_rows_ready(sim))
            return 0;
        arm_replay_tick(sim);
    }
    // 8.
    g_stall_logged = 0;
    return 1;
}

void psx_netplay_rb_finish_frame(void)
{
    if (!g_needs_advance || phase() != RNET_RB_REPLAY)
        return;
    // 1.
    psx_scheduler_top_level_resume_clear();
    // The tick that has just been run. It is closed in order: audit, snapshot, then the counter
    // moves on and the next tick is armed or the tip verified.
    const uint32_t sim = sim_tick();
    g_replay_progress_ms = now_ms();
    const uint32_t target = rnet_rb_get_target_tick(g_rb);
    std::fprintf(stderr, "velmora: rb finish_frame sim=%u target=%u\n", sim, target);
    log_resim_tick_audit(sim, "fin");
    // 2.
    psx_netplay_rb_request_snap(sim);
    // The snapshot is written before the sim tick advances. psx_netplay_rb_poll drops a request
    // whose tick lies behind the sim, so after the advance it would be lost.
    if (CPUState* cpu = bound_cpu())
        psx_netplay_rb_poll(cpu, snap_resume_hint(cpu));
    // 3.
    set_sim_tick(sim + 1);
    // Cleared before the extension step, because that may schedule a new pass and must not find
    // the finished tick still armed.
    g_needs_advance = 0;
    psx_netplay_rb_ownership_step();
    // 4.
    if (sim >= target) {
        enter_verify_at_tip(sim);
        return;
    }
    // 5.
    if (phase() == RNET_RB_REPLAY && sim + 1 <= target && rb_arm_rows_ready(sim + 1))
        arm_replay_tick(sim + 1);
}

int psx_netplay_rb_replay_armed(void) { return g_needs_advance && phase() == RNET_RB_REPLAY ? 1 : 0; }

// The ledger found a replayed tick whose digest differs from the peer's. 1 means that the
// difference is being handled here, by waiting or by an abort; 0 leaves it to the caller.
int psx_netplay_rb_abort_resim_core_mismatch(uint32_t sim, uint32_t local, uint32_t peer)
{
    const uint32_t ph = phase();
    if (!active() || (ph != RNET_RB_REPLAY && ph != RNET_RB_VERIFY) ||
        psx_netplay_rb_ignore_peer_frame_commit(sim, peer) || sim < rnet_rb_get_load_tick(g_rb))
        return 0;
    // The peer's digest may be of its own pass before this episode (a tick it ran on a
    // prediction, sent before it followed and overtaken on the link), and the one its replay
    // sends over it may be lost. Only a difference that outlasts a round trip stops the replay;
    // once at the tip, the verify's comparison of the machines decides instead.
    const uint32_t epoch = rnet_rb_get_epoch_id(g_rb);
    const int64_t now = now_ms();
    // A new tick, epoch or peer digest starts the wait from the beginning. Each of them means that
    // this is not the same difference as before.
    if (g_resim_mismatch.tick != sim || g_resim_mismatch.epoch != epoch || g_resim_mismatch.peer != peer) {
        g_resim_mismatch = {sim, epoch, peer, now};
        std::fprintf(stderr, "velmora: rb resim digest differs sim=%u local=%08x peer=%08x — waiting a round trip\n",
                     sim, local, peer);
        return 1;
    }
    // In Verify the POST comparison is the judge. In Replay the wait is twice the round trip
    // within 100 to 1500 ms, so with 200 ms the difference has to last 400.
    if (ph == RNET_RB_VERIFY ||
        now - g_resim_mismatch.since_ms <
            std::clamp<int64_t>(2 * int64_t(g_rb_rtt_ema_ms), kPostGraceMinMs, kPostGraceMaxMs))
        return 1;
    char why[96];
    // abort_episode_realign recognises "resim core" and reads the tick after "sim=", so the
    // wording of this line has to be kept.
    std::snprintf(why, sizeof why, "resim core diverge sim=%u local=%08x peer=%08x", sim, local, peer);
    std::fprintf(stderr, "velmora: rb ABORT — %s (no false POST commit)\n", why);
    if (CPUState* cpu = bound_cpu())
        log_cpu_digest_split(cpu, "abort");
    rnet_rb_on_post_diverge(g_rb);
    abort_episode_realign(why);
    return 1;
}

// After a re-replay primed the ledger, a peer's digest of a later replayed tick counts only when
// it equals the one this machine recorded for that tick: the peer may have reported the tick from
// before the correction.
int psx_netplay_rb_ignore_peer_frame_commit(uint32_t sim, uint32_t peer)
{
    RNetHashConfirm* hc = ledger();
    // When both marks are set the lower one counts, otherwise the one that is set: 0 and 120 give
    // 120, and 100 and 120 give 100. Two zeros mean that nothing is suspect.
    const uint32_t floor = g_tip_extend_prime_tick && g_peer_stale_after
                               ? std::min(g_tip_extend_prime_tick, g_peer_stale_after)
                               : std::max(g_tip_extend_prime_tick, g_peer_stale_after);
    // The suspicion applies to replayed ticks past the floor while the episode replays or
    // verifies. At all other times digests count as they come.
    if (!floor || !hc || !active() || (phase() != RNET_RB_REPLAY && phase() != RNET_RB_VERIFY) || sim <= floor)
        return 0;
    uint32_t local = 0;
    return rnet_hc_local_digest(hc, sim, &local) && local == peer ? 0 : 1;
}

void psx_netplay_rb_poll_replay_stall(void)
{
    // The guest may be stuck after a resume, in which case the pump is not reached either. This
    // check can be made from elsewhere.
    if (!g_rb || !active() || phase() != RNET_RB_REPLAY || !g_replay_progress_ms)
        return;
    if (elapsed(g_replay_progress_ms, kReplayStallMs))
        abort_episode("replay stall (no finish_frame after resume)");
}

uint32_t psx_netplay_rb_rtt_estimate_ms(void) { return g_rb ? g_rb_rtt_ema_ms : 0; }
uint32_t psx_netplay_rb_baseline_fork_cap(void) { return g_bl_fork_cap; }
int psx_netplay_rb_platform_fork_accepted(uint32_t tick) { return tick && tick == g_platform_accepted_fork; }

// ---- tip-hold queries ----

uint32_t psx_netplay_rb_tip_runway(void) { return g_ring && g_rb ? rnet_rb_get_tip_runway(g_rb) : 0; }
uint32_t psx_netplay_rb_tip_hold_invent_slack(void)
{
    // No slack is granted while a re-replay is pending, because ticks run now would be run again.
    return g_ring && g_rb && !g_tip_hold_rereplay_pending ? rnet_rb_get_tip_seal_slack(g_rb) : 0;
}
int psx_netplay_rb_tip_hold_rereplay_pending(void) { return g_tip_hold_rereplay_pending; }
uint32_t psx_netplay_rb_tip_hold_rereplay_from(void)
{
    return g_tip_hold_rereplay_pending ? g_tip_hold_rereplay_from : 0;
}
void psx_netplay_rb_tip_hold_block_quiet(int block)
{
    if (!g_rb || !rnet_rb_is_tip_holding(g_rb))
        return;
    g_tip_hold_block_quiet = block ? 1 : 0;
    if (block)
        g_tip_hold_quiet_t0_ms = 0;
}

// Sets the pc to 0 in the copy, as the POST digest does, so that digests of equal states compare
// equal wherever the machine stopped.
void psx_netplay_rb_cpu_for_present_digest(CPUState* out, const CPUState* cpu)
{
    if (!out || !cpu)
        return;
    *out = *cpu;
    out->pc = 0;
}

int psx_netplay_rb_rewind_suppressed(void)
{
    // Without a session there is no sim tick to compare with, so any cooldown that is set counts
    // as in force.
    if (!session())
        return g_rewind_cooldown_until != 0;
    return cooldown_in_force(sim_tick());
}

}  // extern "C"

namespace {
void media_kf_host_drive(RNetSession* s);
void platform_kf_stream(RNetSession* s);
void media_kf_wait_step(RNetSession* s);
}  // namespace

extern "C" {

// The engine's periodic step. Messages are taken in before timeouts are judged, so that a late
// answer still counts. The resends, the stashes and the phase work follow, each for the phase it
// belongs to. It runs no guest code itself.
void psx_netplay_rb_pump(void)
{
    RNetSession* s = session();
    if (!(g_bound & 1) || !s || !g_rb)
        return;
    // First of all, so nothing below works on an episode that the coordinated load is about to
    // end.
    yield_to_coordinated_load();
    // 1.
    media_kf_host_drive(s);
    // 2.
    platform_kf_stream(s);
    // 3.
    drain_resolved();
    // 4.
    if (RNetHashConfirm* hc = ledger())
        rnet_hc_heal_stale_gap(hc);
    // Runs after the RESOLVED messages have been read and the ledger mended, so it judges by the
    // latest evidence.
    advance_agreed_watermark_from_hc();
    // 5.
    if (g_local_advertised_through && g_peer_resolved_through < g_local_advertised_through) {
        // The heartbeat of our resolved tick, at most every 100 ms while the peers are behind it.
        // A clock that went back counts as due.
        const int64_t now = now_ms();
        if (uint64_t(now) < g_peer_resolved_hb_last_ms || uint64_t(now) - g_peer_resolved_hb_last_ms >= 100)
            advertise_agreed_resolved(g_local_advertised_through);
    }
    // 6.
    uint32_t epoch = 0, mm = 0, load = 0, target = 0;
    uint8_t slot = 0, kind = 0, flags = 0;
    // The kinds are 0 for a NACK, 2 for an ABORT, 3 for a COMMIT and 4 for content identity;
    // anything else is treated as a BEGIN. The field names fit a BEGIN, and each of the other
    // kinds puts its own values into them.
    while (rnet_session_take_rb_sync(s, &epoch, &mm, &load, &target, &slot, &kind, &flags)) {
        // Content-identity parts (kind 4) go to the session's content gate.
        if (kind == 4) {
            psx_netplay_content_note(epoch, mm, load, target, slot, kind, flags);
            continue;
        }
        switch (kind) {
        case 3:
            if (!load)
                break;
            // Copies of the COMMIT are ignored. A higher tick in the same epoch is news, because
            // the episode may have been extended in between.
            if (epoch != g_peer_commit_epoch || load > g_peer_commit_tick) {
                g_peer_commit_epoch = epoch;
                g_peer_commit_tick = load;
                const int seat = sender_seat();
                apply_peer_resolved(seat < 0 ? 0xFFu : uint32_t(seat), load);
                maybe_abandon_tip_extend();
            }
            break;
        case 2:
            on_peer_abort(epoch, mm, load);
            break;
        case 0:
            on_peer_nack(epoch, mm, load, target);
            break;
        default:
            begin_follower(epoch, mm, load, target, slot, flags);
            break;
        }
    }
    // 7.
    RNetInputRow rows[kSealChunk];
    uint16_t n = 0;
    uint32_t first = 0;
    while (rnet_session_take_rb_seal_rows(s, &epoch, &load, &target, &slot, &first, rows, &n)) {
        // The count is limited to the size of the row array before any row is touched or copied.
        n = std::min<uint16_t>(n, kSealChunk);
        if (active() && rnet_rb_get_epoch_id(g_rb) == epoch) {
            // The target is read before and after, because the peer's rows can carry a longer span
            // and move it.
            const uint32_t before = target_tick();
            rnet_rb_apply_peer_seal_rows(g_rb, epoch, load, target, slot, first, rows, n);
            // Rows that moved the tip of a running replay carry a correction, possibly before the
            // message announcing it: the replay goes on with them.
            if ((phase() == RNET_RB_REPLAY || phase() == RNET_RB_VERIFY) && target_tick() > before)
                note_peer_pass_stale_after(sim_tick() ? sim_tick() - 1 : 0);
            if (phase() == RNET_RB_SEALING && rnet_rb_all_peer_seal_rows_complete(g_rb))
                enter_awaiting_baseline();
            continue;
        }
        // No such episode is running yet, so the rows are kept for follow_begin. When the eight
        // places are full, the last one is overwritten.
        StashedRows* e = nullptr;
        for (StashedRows& x : g_stash_seal_rows)
            if (!x.valid) {
                e = &x;
                break;
            }
        if (!e)
            e = &g_stash_seal_rows[7];
        e->valid = 1;
        e->epoch = epoch;
        e->base = load;
        e->target = target;
        e->slot = slot;
        e->first = first;
        e->count = n;
        std::memcpy(e->rows, rows, sizeof(RNetInputRow) * n);
        if (!g_stash_seal_rows_logged) {
            g_stash_seal_rows_logged = 1;
            std::fprintf(stderr,
                         "velmora: rb seal_rows stashed epoch=%u slot=%u row_begin=%u n=%u (episode not active yet)\n",
                         epoch, slot, first, n);
        }
    }
    // 8.
    uint32_t core = 0, ready = 0, av = 0, ext = 0;
    while (rnet_session_take_rb_baseline(s, &epoch, &load, &core, &ready, &av, &ext)) {
        const int seat = sender_seat();
        if (active() && rnet_rb_get_epoch_id(g_rb) == epoch) {
            accept_peer_baseline(seat < 0 ? 0xFFu : uint32_t(seat), epoch, load, core, ready & 1, av, ext);
            continue;
        }
        // A baseline from an unknown sender cannot be filed under a seat and is dropped; the peer
        // repeats it.
        if (seat < 0 || seat >= 8)
            continue;
        // The field order must match what apply_stashed_baseline reads. The whole entry is written
        // at once, so an older one from the same seat vanishes.
        const uint32_t e[7] = {1, epoch, load, core, ready & 1, av, ext};
        std::memcpy(g_stash_bl_seat[seat], e, sizeof e);
        if (!g_stash_bl_logged) {
            g_stash_bl_logged = 1;
            std::fprintf(stderr, "velmora: rb baseline stashed epoch=%u load=%u dig=%08x (episode not active yet)\n",
                         epoch, load, core);
        }
    }
    // 9.
    uint32_t tip = 0;
    uint8_t flag = 0;
    while (rnet_session_take_rb_post(s, &epoch, &tip, &core, &av, &flag))
        on_peer_post(epoch, tip, core, av);
    // 10.
    if (g_follow_nack_pending && g_follow_nack_sends < kNackSends) {
        // One copy per pump without a log line, up to kNackSends in all, counting the one sent
        // when the refusal was made.
        send_follow_nack(g_follow_nack_epoch, g_follow_nack_mismatch, g_follow_nack_load, g_follow_nack_slot, false);
        if (++g_follow_nack_sends >= kNackSends)
            g_follow_nack_pending = 0;
    }
    // 11.
    if (active() && phase() == RNET_RB_SEALING) {
        // The begin exported the rows; what goes out here are re-exports, paced.
        const int64_t now = now_ms();
        if (pace_due(g_last_seal_rexmit_ms, now)) {
            g_last_seal_rexmit_ms = now ? now : 1;
            export_local_seals();
        }
        maybe_rexmit_begin();
        // The peers whose rows are incomplete. Only their progress extends the wait; a peer that
        // has delivered does not keep the episode open for one that has gone.
        uint32_t owing = 0;
        const uint32_t mask = peer_mask();
        for (uint32_t seat = 0; seat < 8; ++seat)
            if ((mask >> seat) & 1 && !rnet_rb_peer_seal_rows_complete(g_rb, seat))
                owing |= 1u << seat;
        if (g_seal_wait_ms && rb_owing_seats_progressed(owing))
            g_seal_wait_ms = now_ms();
        // Uses the plain abort rather than the realigning one. No snapshot was loaded in this
        // phase, so the machine is still live.
        if (elapsed(g_seal_wait_ms, kSealTimeoutMs))
            abort_episode("seal timeout (peer missing snap / NACK lost)");
    }
    // 12.
    if (active() && phase() == RNET_RB_BASELINE) {
        // Early baselines first, then our own, then the test whether the replay can start, since
        // each step may complete what the next one needs.
        apply_stashed_baseline();
        maybe_send_baseline();
        maybe_enter_replay();
        media_kf_wait_step(s);
    }
    // 13.
    if (!active())
        apply_stashed_begin();
    // 14.
    if (g_join.valid && !active() && sim_tick() > g_join.load) {
        // The sim tick has passed the load, so its snapshot can be there. The entry is freed
        // before it is used, because the follow may defer again.
        const HeldBegin j = g_join;
        g_join.valid = 0;
        if (j.epoch != g_last_commit_epoch) {
            std::fprintf(stderr, "velmora: rb follow JOIN epoch=%u load=%u (sim=%u)\n", j.epoch, j.load, sim_tick());
            // Exempts this BEGIN from the test against the agreed tick, which may have gone past
            // its load while it waited.
            g_joining = 1;
            begin_follower(j.epoch, j.mismatch, j.load, j.target, j.slot, j.flags);
            g_joining = 0;
        }
    }
    // 15.
    if (active() && phase() == RNET_RB_REPLAY) {
        // A peer may have missed the last ready message and still be in the handshake. The repeats
        // end when our POST goes out.
        if (g_local_baseline_sent && !g_local_post_sent) {
            if (!local_initiator())
                send_baseline_burst(1, kBurst, 1);
            else if (!g_peer_baseline_ready)
                send_baseline_burst(0, kBurst, 1);
        }
        if (elapsed(g_replay_progress_ms, kReplayStallMs))
            abort_episode("replay stall (no finish_frame after resume)");
    }
    // 16.
    if (active() && phase() == RNET_RB_VERIFY && g_local_post_sent && !rnet_rb_quorum_complete(&g_post_q))
        verify_wait_step();
    // 17.
    if (rnet_rb_is_tip_holding(g_rb) && !maybe_abandon_tip_extend())
        tip_hold_poll();
}

}  // extern "C"

extern "C" {

void psx_netplay_rb_set_sim_source(uint32_t* sim) { g_sim_source = sim; }
RbeSnapRing* psx_netplay_rb_ring(void) { return g_ring; }
uint32_t psx_netplay_rb_snap_interval(void) { return g_snap_interval; }
uint32_t psx_netplay_rb_snap_dense(void) { return g_snap_dense; }
uint32_t psx_netplay_rb_fmv_snap_interval(void) { return g_fmv_snap_interval; }
RNetRb* psx_netplay_rb_controller(void) { return g_rb; }

// ---- media windows ----

}  // extern "C"

namespace {

void finalize_tip_hold();
OncePer g_log_fmv_media_sim, g_log_fmv_extend_sim, g_log_heal_hold_sim;

// Brings the media windows up to the session's sim tick; every media predicate runs it first.
void rb_fmv_tick_settle()
{
    if (!g_ring)
        return;
    // The sim tick is read once, so all windows are judged against the same tick. Calling this
    // repeatedly at one tick is expected: nearly each media query starts here.
    const uint32_t sim = sim_tick();
    // 1.
    if (rb_fmv_media_active()) {
        if (!g_was_in_fmv) {
            g_was_in_fmv = 1;
            g_fmv_media_lo = sim;
            std::fprintf(stderr, "velmora: rb FMV rewind-defer ON (depth24/mdec; no invent)\n");
            // Media cannot be replayed alike, so a held tip is committed as media begin instead of
            // waiting for corrections it could no longer take.
            if (g_rb && rnet_rb_is_tip_holding(g_rb)) {
                std::fprintf(stderr, "velmora: rb FMV mid TipHold — tip-hold commit through=%u\n",
                             rnet_rb_get_target_tick(g_rb));
                finalize_tip_hold();
            }
        }
        // Both bounds follow the sim tick, which can also go down when a realign moves it back
        // into media.
        g_fmv_media_hi = std::max(g_fmv_media_hi, sim);
        g_fmv_media_lo = std::min(g_fmv_media_lo, sim);
        if (sim % 32 == 0 && g_log_fmv_media_sim.first(sim)) {
            CdromDebugRecord cd{};
            cdrom_debug_snapshot(&cd);
            std::fprintf(stderr,
                         "velmora: rb FMV media sim=%u depth24=%d mdec=%d xa=%d fmv_pend=%d cd_reading=%d mode=%02x "
                         "present_pend=%d\n",
                         sim, gpu_display_is_depth24() ? 1 : 0, mdec_recently_active(8) ? 1 : 0,
                         cdrom_xa_stream_active() ? 1 : 0, cdrom_fmv_stream_pending() ? 1 : 0, int(cd.reading),
                         unsigned(cd.mode),
                         gpu_vblank_present_pending() ? 1 : 0);
        }
        return;
    }
    // 2.
    if (g_was_in_fmv) {
        // The end of media is handled once, since the flag is cleared here. It then stays the
        // reference for all later windows.
        g_was_in_fmv = 0;
        g_fmv_media_end_sim = sim;
        g_fmv_media_hi = std::max(g_fmv_media_hi, sim);
        // Agreement has to be shown anew after media, so the streak and the point up to which it
        // was counted begin at zero.
        g_fmv_core_match_streak = g_fmv_confirm_seen = 0;
        g_fmv_lockstep_released = 0;
        // With media ending at 1000 the settle window lasts until 1024 and the lockstep at least
        // until 1180. From then on 16 confirmed ticks release it, and at 1300 it is released in
        // any case.
        g_fmv_settle_until = sim + 24;
        g_fmv_lockstep_until = sim + 180;
        // Digests taken during media may differ without meaning, so the ledger starts afresh at
        // this tick.
        if (RNetHashConfirm* hc = ledger())
            rnet_hc_prime_after(hc, sim);
        std::fprintf(stderr,
                     "velmora: rb FMV settle until sim=%u invent_hold=%u dense_lockstep min=%u max=%u confirm=%u (no "
                     "invent through lockstep MIN — covers loading tip+1; hc primed)\n",
                     sim + 24, sim + 180, sim + 180, sim + 300, 16u);
    }
    // 3.
    if (!g_fmv_media_end_sim)
        return;
    const uint32_t end = g_fmv_media_end_sim;
    if (RNetHashConfirm* hc = ledger()) {
        uint32_t t = 0, l = 0, p = 0;
        // One known mismatch resets the streak. The ticks after media have to be confirmed without
        // a break to count as a rematch.
        if (rnet_hc_peek_mismatch(hc, &t, &l, &p)) {
            g_fmv_core_match_streak = 0;
        } else if (rnet_hc_confirm_through(hc, end)) {
            const uint32_t resolved = rnet_hc_resolved_through(hc), seen = std::max(end, g_fmv_confirm_seen);
            // Counts ticks, not calls: with 1005 counted already and the ledger now at 1009, the
            // streak grows by 4. Calling again at the same state adds nothing.
            if (resolved > seen)
                g_fmv_core_match_streak += resolved - seen;
            g_fmv_confirm_seen = std::max(g_fmv_confirm_seen, resolved);
        }
    }
    const uint32_t streak = g_fmv_core_match_streak;
    const bool matched = streak >= 16;
    char why[96];
    // 4.
    if (g_fmv_lockstep_released) {
        // After an unmatched release the hold ends as soon as 16 ticks in a row were confirmed,
        // which may come long after the release.
        if (g_fmv_unmatched_desync && matched) {
            std::snprintf(why, sizeof why, "cores rematched streak=%u sim=%u", streak, sim);
            rb_clear_fmv_desync_hold(why);
        }
        if (g_post_fmv_heal_sticky_until && streak > 15) {
            // A fork at or ahead of the sim tick has not been passed yet, so the confirmed ticks
            // are all from before it and do not show that it is healed.
            if (g_post_fmv_heal_fork_tick && g_post_fmv_heal_fork_tick >= sim) {
                if (g_log_heal_hold_sim.first(sim))
                    std::fprintf(stderr,
                                 "velmora: rb post-FMV heal sticky hold (tip rematch sim=%u fork=%u — need walk past "
                                 "fork before clear)\n",
                                 sim, g_post_fmv_heal_fork_tick);
            } else {
                g_post_fmv_heal_sticky_until = g_post_fmv_heal_fork_tick = 0;
                g_post_fmv_heal_loop_fork = g_post_fmv_heal_loop_count = 0;
                std::snprintf(why, sizeof why, "cores rematched streak=%u sim=%u", streak, sim);
                std::fprintf(stderr, "velmora: rb post-FMV heal sticky cleared (%s)\n", why);
            }
        }
        return;
    }
    // 5.
    if (sim < end + 180)
        return;
    // The latest tick for the release. Between the minimum of 180 and this one it depends on the
    // streak.
    const uint32_t cap = end + 300;
    if (sim >= cap || matched) {
        // A short grace after the release keeps guesses off for 64 more ticks, while the flag
        // already lets the heal and rematch rules above take over.
        g_fmv_lockstep_until = std::max(g_fmv_lockstep_until, sim + 64);
        g_fmv_lockstep_released = 1;
        g_promote_sweep = 1;
        const bool at_cap = sim >= cap;
        if (at_cap && !matched) {
            // Released by the cap without agreement. Guesses and begins stay off through the
            // desync hold, and the cooldown keeps ordinary episodes from trying to repair what
            // replaying cannot.
            g_fmv_lockstep_until = std::max(g_fmv_lockstep_until, sim + 128);
            g_fmv_unmatched_desync = 1;
            g_fmv_unmatched_desync_arm_sim = sim;
            raise_cooldown(sim + 600, "FMV lockstep MAX unmatched (cores never confirmed)");
            std::fprintf(stderr,
                         "velmora: rb DESYNC — FMV lockstep MAX unmatched sim=%u streak=%u cap=%u — invent/begin held "
                         "until cores rematch (confirm=%u) or invent-hold expires (+%u ticks) / netplay save\n",
                         sim, streak, cap, 16u, 600u);
        }
        std::fprintf(stderr,
                     "velmora: rb FMV lockstep RELEASE sim=%u streak=%u cap=%u dense_until=%u (unlock_grace=%u; "
                     "promote_sweep%s; %s)\n",
                     sim, streak, cap, g_fmv_lockstep_until, 64u,
                     !at_cap ? "; cores matched" : matched ? "; MAX" : "; MAX unmatched",
                     g_fmv_unmatched_desync ? "DESYNC hold — invent off until rematch" : "invent off through unlock_grace §113");
        return;
    }
    // 6.
    if (sim >= g_fmv_lockstep_until) {
        // Neither released nor at the cap: the window is moved along one tick at a time, so it
        // stays open for as long as the waiting goes on.
        g_fmv_lockstep_until = sim + 1;
        if (g_log_fmv_extend_sim.first(sim))
            std::fprintf(stderr, "velmora: rb FMV lockstep EXTEND until=%u sim=%u streak=%u (waiting core confirm)\n",
                         g_fmv_lockstep_until, sim, streak);
    }
}

// The desync hold ends on its own 600 ticks after it was armed, unless the platform state keeps it.
void fmv_desync_hold_expire()
{
    if (g_fmv_unmatched_desync && g_fmv_unmatched_desync_arm_sim && !g_post_fmv_platform_nondet &&
        sim_tick() >= g_fmv_unmatched_desync_arm_sim + 600)
        rb_clear_fmv_desync_hold("invent-hold expired (no rematch)");
}

// The tick the keyframe stands for: the load the episode waits to apply.
uint32_t media_kf_load_tick() { return g_pending_load_valid ? g_pending_load_tick : rnet_rb_get_load_tick(g_rb); }

// The range in which loads and mismatches count as touched by media. It returns false when no
// media have been seen, and the outputs are then left as they were.
bool media_window(uint32_t& lo, uint32_t& hi)
{
    if (!g_fmv_media_hi && !g_fmv_media_end_sim)
        return false;
    uint32_t w = g_fmv_settle_until;
    // The latest of three ends: the settle window, 24 ticks after the last media tick, and 24
    // after the recorded end. It can be used while media still play and no end is known.
    if (g_fmv_media_hi)
        w = std::max(w, g_fmv_media_hi + 24);
    if (g_fmv_media_end_sim)
        w = std::max(w, g_fmv_media_end_sim + 24);
    if (!w)
        return false;
    lo = g_fmv_media_lo;
    hi = w;
    return true;
}

}  // namespace

extern "C" {

// Ends the hold after an unmatched lockstep, with the platform state and the cooldown that came
// with it. Without a hold it does nothing at all, so the platform state alone is not ended here.
void rb_clear_fmv_desync_hold(const char* why)
{
    if (!g_fmv_unmatched_desync)
        return;
    g_fmv_unmatched_desync = 0;
    g_fmv_unmatched_desync_arm_sim = 0;
    if (g_post_fmv_platform_nondet || g_post_fmv_platform_keep_tick || g_platform_kf_next_sim ||
        g_platform_kf_stream_count) {
        std::fprintf(stderr, "velmora: rb §114 platform nondet cleared (%s)\n", why ? why : "?");
        g_post_fmv_platform_nondet = 0;
        g_post_fmv_platform_keep_tick = g_platform_kf_next_sim = g_platform_kf_stream_count = 0;
    }
    std::fprintf(stderr, "velmora: rb FMV DESYNC invent-hold cleared (%s)\n", why ? why : "?");
    // The cooldown had been raised along with the hold. Keeping it would delay ordinary episodes
    // although the machines agree again.
    g_rewind_cooldown_until = 0;
    g_promote_sweep = 0;
    std::fprintf(stderr, "velmora: rb rewind cooldown cleared (%s)\n", why ? why : "FMV DESYNC invent-hold cleared");
}

// Whether rewinding should wait because of media. Callers also use it for its effect of bringing
// the windows up to the present tick.
int rb_in_fmv_defer_rewind_window(void)
{
    rb_fmv_tick_settle();
    fmv_desync_hold_expire();
    // While media play, keyframes make rewinding possible. Without them it has to wait.
    if (rb_fmv_media_active())
        return !rb_media_kf_enabled();
    return g_fmv_unmatched_desync || sim_tick() < g_fmv_settle_until;
}

// Whether guesses are off and the machines must run tick by tick with real inputs. Media and the
// desync hold always mean yes; after that it depends on the windows.
int rb_in_fmv_lockstep_window(void)
{
    rb_fmv_tick_settle();
    fmv_desync_hold_expire();
    if (rb_fmv_media_active() || g_fmv_unmatched_desync)
        return 1;
    const uint32_t sim = sim_tick();
    // Past the sticky window the lockstep's own end decides. Inside it the answer is also yes
    // whenever the session reports a remote lead.
    if (sim >= g_post_fmv_heal_sticky_until)
        return sim < g_fmv_lockstep_until;
    RNetSession* s = session();
    // Inside the sticky window without a session the lead cannot be asked for, and the cautious
    // answer is given.
    if (!s)
        return 1;
    RNetSessionStats st{};
    rnet_session_get_stats(s, &st);
    return st.remote_lead > 0 || sim < g_fmv_lockstep_until;
}

// Whether a fork seen now can be put down to the media before it and healed by a keyframe. It
// needs keyframes switched on and media over.
int rb_post_fmv_heal_eligible(void)
{
    rb_fmv_tick_settle();
    if (!rb_media_kf_enabled() || rb_fmv_media_active())
        return 0;
    if (g_fmv_unmatched_desync)
        return 1;
    const uint32_t sim = sim_tick();
    // Before the release the time is limited: 364 ticks after the end of media, or 64 past the
    // lockstep when that has been moved further out.
    if (g_fmv_media_end_sim && !g_fmv_lockstep_released) {
        const uint32_t late = g_fmv_media_end_sim + 364;
        return sim <= (late >= g_fmv_lockstep_until ? late : g_fmv_lockstep_until + 64);
    }
    return g_post_fmv_heal_sticky_until && sim < g_post_fmv_heal_sticky_until;
}

}  // extern "C"

namespace {
bool want_heal_kf(uint32_t mismatch, uint32_t load)
{
    if (!rb_media_kf_enabled())
        return false;
    // In both cases the two machines cannot be assumed to hold equal snapshots, whatever the ticks
    // are.
    if (rb_fmv_media_active() || g_fmv_unmatched_desync)
        return true;
    uint32_t lo = 0, hi = 0;
    // One of the two ticks inside the range is enough, since the replay would start in media or
    // run into them.
    if (media_window(lo, hi) && ((load >= lo && load <= hi) || (mismatch >= lo && mismatch <= hi)))
        return true;
    return g_post_fmv_heal_kf || g_request_post_fmv_heal;
}
}  // namespace

extern "C" {

// Whether an episode may load or repair this tick without a keyframe. During media and the desync
// hold any tick counts as touched.
int rb_fmv_tick_unsafe_for_episode(uint32_t tick)
{
    rb_fmv_tick_settle();
    if (rb_fmv_media_active() || g_fmv_unmatched_desync)
        return 1;
    uint32_t lo = 0, hi = 0;
    return media_window(lo, hi) && tick >= lo && tick <= hi;
}

void psx_netplay_rb_request_post_fmv_heal_kf(void)
{
    if (!g_ring || !rb_post_fmv_heal_eligible())
        return;
    // A fork that has used up its heals is not asked for again. In the platform state the keyframe
    // stream counts for itself and may go on.
    if (g_post_fmv_heal_loop_count > 3 && !g_post_fmv_platform_nondet)
        return;
    g_request_post_fmv_heal = 1;
    std::fprintf(stderr,
                 "velmora: rb post-FMV heal KF requested (hc-fork / silent core fork; sticky_until=%u loop=%u "
                 "platform=%d)\n",
                 g_post_fmv_heal_sticky_until, g_post_fmv_heal_loop_count, g_post_fmv_platform_nondet);
}

// ---- media keyframes ----

int rb_media_kf_seal_local(uint32_t tick)
{
    // Makes the ring's snapshot the keyframe without any transfer: it is copied into the pin,
    // stored in the ring again and marked ready. It returns 0 when the snapshot or the memory is
    // missing, and the old pin is then kept.
    uint64_t size = 0;
    const uint8_t* blob = rbe_snap_ring_peek(g_ring, tick, &size);
    if (!blob || !size)
        return 0;
    uint8_t* pin = rbe_snap_buffer_take(size);
    uint8_t* ring_copy = rbe_snap_buffer_take(size);
    // Both copies are needed before anything is changed. A failure of one gives both back and
    // leaves the pin and the ring as they were.
    if (!pin || !ring_copy) {
        rbe_snap_buffer_give(pin);
        rbe_snap_buffer_give(ring_copy);
        return 0;
    }
    // Both are copied before the ring is written, because the store may replace the buffer that
    // blob points to.
    std::memcpy(pin, blob, size);
    std::memcpy(ring_copy, blob, size);
    pin_free();
    g_pin_data = pin;
    g_pin_size = size;
    g_pin_tick = tick;
    g_pin_valid = 1;
    rbe_snap_ring_store(g_ring, tick, ring_copy, size);
    g_media_kf_ready = 1;
    return 1;
}

// The answer to the host's probe: 1 when this machine holds the same bytes for the load tick. It
// then seals its own copy at once, and nothing has to be transferred.
int psx_netplay_rb_media_kf_probe_match(uint32_t size, uint32_t checksum)
{
    if (!g_media_kf_episode || !g_ring || !g_rb)
        return 0;
    const uint32_t load = media_kf_load_tick();
    uint64_t have = 0;
    const uint8_t* blob = rbe_snap_ring_peek(g_ring, load, &have);
    // The size is compared first, as it is cheap and a different size settles it. The checksum
    // covers the whole snapshot.
    if (!blob || have != size || rnet_checksum(blob, size_t(have)) != checksum)
        return 0;
    media_crc_record(load, size, checksum);
    rb_media_kf_seal_local(load);
    g_media_crc_peer_match_through = std::max(g_media_crc_peer_match_through, load);
    return 1;
}

// Called when the keyframe is complete. With data it is checked and installed; without data this
// machine's own snapshot is sealed. 0 means that no keyframe episode is running, and the transfer
// was not for this code.
int psx_netplay_rb_media_kf_on_ready(const void* data, size_t bytes)
{
    if (!g_media_kf_episode || !g_rb)
        return 0;
    const uint32_t load = media_kf_load_tick();
    if (!g_media_kf_ready) {
        if (data && bytes) {
            const uint8_t* blob = static_cast<const uint8_t*>(data);
            uint32_t a = 0, b = 0;
            char why[256] = {};
            // Every section, not only the header: a keyframe cut short would otherwise replace the
            // ring's own snapshot at the load tick and then fail to load.
            if (!integrity(a, b) || !boot_state_validate_buffer(blob, bytes, a, b, bound_cpu(), why, sizeof why)) {
                // A damaged keyframe ends the episode. Loading the local snapshot instead would
                // leave the two machines on different states.
                std::fprintf(stderr, "velmora: rb MEDIA-KF install reject load=%u bytes=%zu — %s\n", load, bytes,
                             why[0] ? why : "unknown");
                g_media_kf_sending = 0;
                abort_episode("MEDIA-KF install integrity reject");
                return 1;
            }
            uint8_t* pin = rbe_snap_buffer_take(bytes);
            // Without memory the keyframe is not marked ready, so the load stays pending and
            // media_kf_wait_step ends the episode in time.
            if (!pin) {
                std::fprintf(stderr, "velmora: rb MEDIA-KF install FAILED load=%u bytes=%zu\n", load, bytes);
                g_media_kf_sending = 0;
                return 1;
            }
            std::memcpy(pin, blob, bytes);
            pin_free();
            g_pin_data = pin;
            g_pin_size = bytes;
            g_pin_tick = load;
            g_pin_valid = 1;
            // The ring's copy is optional: a keyframe load reads the pin. It replaces this
            // machine's own snapshot, so later loads of the tick start from the shared state as
            // well.
            if (uint8_t* ring_copy = rbe_snap_buffer_take(bytes)) {
                std::memcpy(ring_copy, blob, bytes);
                rbe_snap_ring_store(g_ring, load, ring_copy, bytes);
            }
            g_media_kf_ready = 1;
            std::fprintf(stderr, "velmora: rb MEDIA-KF installed load=%u bytes=%zu\n", load, bytes);
        } else {
            rb_media_kf_seal_local(load);
        }
    }
    g_media_kf_sending = 0;
    return 1;
}

}  // extern "C"

namespace {

constexpr uint8_t kStateKindMediaKf = 3;
OncePer g_log_kf_no_snap;

// Seat 0 decides the keyframe both machines load: it probes the peers with its own snapshot at
// the load tick and seals that snapshot when they hold the same bytes, else sends it to them.
void media_kf_host_drive(RNetSession* s)
{
    const bool wanted = g_media_kf_episode && active() && !g_media_kf_ready && local_slot() == 0;
    if (!wanted) {
        // A probe left by an episode that ended meanwhile is closed, so it does not hold the
        // session busy.
        if (g_media_kf_host_armed && !g_media_kf_sending && rnet_session_state_probe_take_reply(s, nullptr)) {
            rnet_session_state_probe_finish(s);
            g_media_kf_host_armed = 0;
        }
        return;
    }
    // The state channel is taken by another transfer. The probe waits until it is free, unless the
    // channel is busy with our own.
    if (rnet_session_state_busy(s) && !g_media_kf_host_armed && !g_media_kf_sending)
        return;
    const uint32_t load = media_kf_load_tick();
    uint64_t size = 0;
    const uint8_t* snap = rbe_snap_ring_peek(g_ring, load, &size);
    // Without a snapshot at the load tick there is nothing to offer. The wait for the keyframe has
    // its own timeout, so the episode does not stay open for ever.
    if (!snap || !size) {
        if (g_log_kf_no_snap.first(load))
            std::fprintf(stderr, "velmora: rb MEDIA-KF host — no snap at load=%u\n", load);
        return;
    }
    uint32_t bios = 0, entry = 0;
    // A zero in either value is treated as unset. A keyframe stamped that way could not be told
    // from one of another program.
    if (!integrity(bios, entry) || !bios || !entry) {
        std::fprintf(stderr, "velmora: rb MEDIA-KF host — integrity unset (bios=%08x entry=%08x)\n", bios, entry);
        abort_episode("MEDIA-KF integrity unset");
        return;
    }
    char why[256] = {};
    // The host's snapshot is checked before it is offered, so a bad one ends the episode here and
    // is not spread to the peers.
    if (!boot_state_check_buffer(snap, size, bios, entry, why, sizeof why)) {
        std::fprintf(stderr, "velmora: rb MEDIA-KF host — snap reject load=%u — %s\n", load, why[0] ? why : "unknown");
        abort_episode("MEDIA-KF snap integrity reject");
        return;
    }
    if (g_media_kf_sending)
        return;
    if (!g_media_kf_host_armed) {
        const uint32_t crc = rnet_checksum(snap, size_t(size));
        // Success is 0. With any other result the probe is not marked open, and the next pump
        // tries again.
        if (rnet_session_state_probe(s, kStateKindMediaKf, 0, uint32_t(size), crc) == 0) {
            g_media_kf_host_armed = 1;
            g_media_kf_wait_ms = std::max<int64_t>(now_ms(), 1);
            std::fprintf(stderr, "velmora: rb MEDIA-KF probe load=%u bytes=%zu crc=%08x\n", load, size_t(size), crc);
        }
        return;
    }
    int all_hold_it = 0;
    // Not all peers have answered yet. The probe stays open and is looked at again on the next
    // pump.
    if (!rnet_session_state_probe_take_reply(s, &all_hold_it))
        return;
    rnet_session_state_probe_finish(s);
    g_media_kf_host_armed = 0;  // the probe is closed: nothing of ours is left to finish
    // All peers hold the same bytes, so each side seals its own copy and the transfer is saved.
    if (all_hold_it) {
        if (rb_media_kf_seal_local(load)) {
            g_media_crc_peer_match_through = std::max(g_media_crc_peer_match_through, load);
            std::fprintf(stderr, "velmora: rb MEDIA-KF hash match load=%u — local pin sealed\n", load);
        }
        return;
    }
    // The session keeps its own copy of the bytes: sealing may then replace the ring's buffer.
    if (size > RNET_STATE_MAX_BYTES || rnet_session_state_begin(s, kStateKindMediaKf, 0, snap, uint32_t(size)) != 0) {
        std::fprintf(stderr, "velmora: rb MEDIA-KF begin FAILED load=%u\n", load);
        return;
    }
    // Marked before sealing, so the next pumps see the transfer as running and do not probe again.
    // psx_netplay_rb_media_kf_on_ready clears it at the end.
    g_media_kf_sending = 1;
    rb_media_kf_seal_local(load);
    std::fprintf(stderr, "velmora: rb MEDIA-KF transfer start load=%u bytes=%zu\n", load, size_t(size));
}

// A keyframe episode's load waits for its keyframe, and nothing else would end that wait: one whose
// keyframe never comes (the peer left the episode, or its transfer was refused) is aborted once the
// state channel has been idle for the ready budget. The host's own probe keeps the channel busy
// until the peers answer it, so that wait counts from the probe: a silent peer must not hold it.
void media_kf_wait_step(RNetSession* s)
{
    // No keyframe is being waited for, so the timer is put back for the next episode.
    if (!g_media_kf_episode || g_media_kf_ready || !active()) {
        g_media_kf_wait_ms = 0;
        return;
    }
    const int64_t now = std::max<int64_t>(now_ms(), 1);
    const bool own_probe_unanswered = g_media_kf_host_armed && !g_media_kf_sending;
    // A busy channel means that the keyframe is on its way, and the time starts again. An open
    // probe that nobody answers is the exception and does not count as progress.
    if (!g_media_kf_wait_ms || (rnet_session_state_busy(s) && !own_probe_unanswered)) {
        g_media_kf_wait_ms = now;
        return;
    }
    const int64_t waited = now - g_media_kf_wait_ms;
    if (waited < int64_t(ready_budget_ms()))
        return;
    std::fprintf(stderr, "velmora: rb MEDIA-KF wait timeout load=%u waited=%lldms — no keyframe\n", media_kf_load_tick(),
                 static_cast<long long>(waited));
    abort_episode("MEDIA-KF keyframe never arrived");
}

// After media, while the machines stay apart (the desync hold or platform nondeterminism), seat 0
// offers a heal keyframe episode at the ledger's first fork every 16 ticks; a fork that keeps
// coming back at the kept tip is taken as the platform's after seven tries.
void platform_kf_stream(RNetSession* s)
{
    // Seat 0 alone offers, and only with no episode running and the state channel free, so that
    // two offers do not meet.
    if (!(g_post_fmv_platform_nondet || g_fmv_unmatched_desync) || !rb_media_kf_enabled() || active() ||
        rnet_session_state_busy(s) || local_slot() != 0)
        return;
    const uint32_t sim = sim_tick();
    if (g_platform_kf_next_sim && sim < g_platform_kf_next_sim)
        return;
    uint32_t fork = 0;
    if (RNetHashConfirm* hc = ledger()) {
        uint32_t local = 0, peer = 0;
        // The ledger knows of no mismatch, so there is nothing to heal now. It is asked again 16
        // ticks later.
        if (!rnet_hc_peek_mismatch(hc, &fork, &local, &peer)) {
            g_platform_kf_next_sim = sim + 16;
            return;
        }
    }
    // Reached without a ledger, where the present tick has to serve. Zero would mean no fork, so
    // at least 1 is used.
    if (!fork)
        fork = sim ? sim : 1;
    if (g_platform_accepted_fork && fork == g_platform_accepted_fork) {
        g_platform_kf_next_sim = sim + 16;
        return;
    }
    const uint32_t found = fork;
    // The same fork as the last heal, or the tick right after the kept tip: the keyframe brought
    // the machines together and the very next tick split them again.
    const bool stale = (g_post_fmv_heal_fork_tick && fork == g_post_fmv_heal_fork_tick) ||
                       (g_post_fmv_platform_keep_tick && fork == g_post_fmv_platform_keep_tick + 1);
    if (stale) {
        // The episode is begun at the live tick, since healing at the old fork again would reload
        // an ever older state. found keeps the real fork for the count.
        if (fork < sim) {
            std::fprintf(stderr, "velmora: rb §115 KF stream ride host tip fork=%u→%u sim=%u (stale tip+1)\n", fork,
                         sim, sim);
            fork = sim;
        }
        // The count goes on only while the fork is the same. At the seventh offer the difference
        // is accepted and the stream ends.
        if (++g_platform_kf_stream_count >= 7) {
            std::fprintf(stderr,
                         "velmora: rb §115 KF stream CAP fork=%u count=%u sim=%u — accept platform tip+1\n", found,
                         g_platform_kf_stream_count, sim);
            const uint32_t keep = g_post_fmv_platform_keep_tick;
            // Accepts up to the last finished tick, but not below the kept tip.
            rb_post_fmv_platform_accept(sim <= keep ? keep : sim - 1, found, "KF stream limit at stale tip+1");
            return;
        }
    } else {
        g_platform_kf_stream_count = 0;
    }
    // The heal goes through the ordinary begin. The loop count is reset because this stream has a
    // limit of its own.
    g_request_post_fmv_heal = 1;
    g_post_fmv_heal_loop_count = 0;
    g_platform_kf_next_sim = sim + 16;
    std::fprintf(stderr, "velmora: rb §114 KF stream begin fork=%u stream_mm=%u sim=%u (platform nondet; stream=%u)\n",
                 found, fork, sim, g_platform_kf_stream_count);
    // found is passed along, so the fork is remembered as the ledger reported it even when the
    // mismatch was moved to the live tick.
    begin_rewind_at(fork, seat_count() > 1 ? 1 : 0, found);
}

}  // namespace

extern "C" {

// ---- media and ownership-chain settings ----

int rb_media_kf_enabled(void)
{
    static PsxEnvSwitch s{"PSX_NET_FMV_MEDIA_KF", psx_env_rule_on_unless_zero};
    return psx_env_get(&s) != 0;
}

// Any of three signs is enough: the display in 24-bit colour, recent decoding by the MDEC, or a
// running XA stream. None of them alone covers all films, since sound and picture can start at
// different times.
int rb_fmv_media_active(void)
{
    return gpu_display_is_depth24() || mdec_recently_active(8) || cdrom_xa_stream_active();
}

// Without a ring the engine is off and no media window applies. The windows are updated before the
// answer, so the end of media is not missed by whoever asks first.
int psx_netplay_rb_fmv_media_active(void)
{
    if (!g_ring)
        return 0;
    rb_fmv_tick_settle();
    return rb_fmv_media_active();
}
int psx_netplay_rb_fmv_defer_rewind(void) { return g_ring ? rb_in_fmv_defer_rewind_window() : 0; }
int psx_netplay_rb_lockstep_no_invent(void) { return g_ring ? rb_in_fmv_lockstep_window() : 0; }
int psx_netplay_rb_fmv_settle_active(void)
{
    if (!g_ring)
        return 0;
    rb_fmv_tick_settle();
    return sim_tick() < g_fmv_settle_until;
}
int psx_netplay_rb_fmv_desync_hold(void)
{
    if (!g_ring)
        return 0;
    rb_fmv_tick_settle();
    fmv_desync_hold_expire();
    return g_fmv_unmatched_desync;
}
// The stretch after the lockstep's release in which guesses are still off. It lets callers tell
// this short grace from the lockstep proper.
int psx_netplay_rb_fmv_unlock_grace_active(void)
{
    if (!g_ring)
        return 0;
    rb_fmv_tick_settle();
    return g_fmv_lockstep_released && g_fmv_lockstep_until && sim_tick() < g_fmv_lockstep_until;
}
int psx_netplay_rb_post_fmv_heal_eligible(void) { return g_ring ? rb_post_fmv_heal_eligible() : 0; }
int psx_netplay_rb_post_fmv_heal_sticky(void)
{
    if (!g_ring)
        return 0;
    rb_fmv_tick_settle();
    return sim_tick() < g_post_fmv_heal_sticky_until;
}
// With keyframes on, no tick is ruled out, because an episode in media can be given a shared
// state.
int psx_netplay_rb_fmv_episode_unsafe(uint32_t tick)
{
    if (!g_ring || rb_media_kf_enabled())
        return 0;
    return rb_fmv_tick_unsafe_for_episode(tick);
}
int psx_netplay_rb_media_kf_busy(void) { return g_media_kf_episode && !g_media_kf_ready; }
// Hands out the request for a sweep once and forgets it. A caller that asks and does not act on
// the answer loses it.
int psx_netplay_rb_take_promote_sweep(void)
{
    const int sweep = g_promote_sweep;
    g_promote_sweep = 0;
    return sweep;
}
void psx_netplay_rb_clear_fmv_desync_hold(const char* why) { rb_clear_fmv_desync_hold(why); }

// The default grows with the input delay: a delay of 10 gives 9, and delays below 8 give 6. With a
// long delay confirmed ticks are always queued up, and a fixed small number would start a chain
// each time.
uint32_t rb_chain_min_ahead(int32_t input_delay)
{
    const int64_t v = chain_setting("PSX_RB_CHAIN_MIN_AHEAD", 1, 64);
    return v >= 0 ? uint32_t(v) : input_delay >= 8 ? uint32_t(input_delay - 1) : 6u;
}

// A setting of 0 removes the limit on hops. During media the default is one hop, since each span
// there is costly and less likely to verify.
uint32_t rb_chain_max_hops(void)
{
    const int64_t v = chain_setting("PSX_RB_CHAIN_MAX_HOPS", 0, 64);
    return v >= 0 ? uint32_t(v) : rb_fmv_media_active() ? 1u : 2u;
}

// Ticks a whole chain may cover, counted from its first tip. The default is 48, and 8 while media
// play.
uint32_t rb_chain_max_ticks(void)
{
    const int64_t v = chain_setting("PSX_RB_CHAIN_MAX_TICKS", 1, 512);
    return v >= 0 ? uint32_t(v) : rb_fmv_media_active() ? 8u : 48u;
}

// How long live play has to go on after a chain before the next one, in ticks here and in
// milliseconds below. Setting one to 0 leaves the other as the only limit.
uint32_t rb_chain_suppress_ticks(void)
{
    const int64_t v = chain_setting("PSX_RB_CHAIN_SUPPRESS_TICKS", 0, 256);
    return v >= 0 ? uint32_t(v) : 48u;
}

uint32_t rb_chain_suppress_ms(void)
{
    const int64_t v = chain_setting("PSX_RB_CHAIN_SUPPRESS_MS", 0, 5000);
    return v >= 0 ? uint32_t(v) : 800u;
}

// ---- baseline pin and audits ----

int pin_baseline_from_cpu(uint32_t tick)
{
    CPUState* cpu = bound_cpu();
    uint32_t a = 0, b = 0;
    if (!cpu || !g_ring || !integrity(a, b))
        return 0;
    // Without an address the guest can resume at, the snapshot would be useless, so nothing is
    // pinned and the old pin stays.
    const uint32_t pc = pick_snap_resume_pc(cpu, 0);
    if (!pc)
        return 0;
    CPUState copy = *cpu;
    copy.pc = pc;
    uint8_t* data = nullptr;
    uint64_t size = 0;
    // Snapshot buffers both: each is written only where it differs from what it held.
    if (!boot_state_save_buffer_snap(&copy, a, b, &data, &size) || !data || !size) {
        rbe_snap_buffer_give(data);
        return 0;
    }
    // Freed only after the new buffer exists, so a failed save leaves the previous pin usable.
    pin_free();
    g_pin_data = data;
    g_pin_size = size;
    g_pin_tick = tick;
    g_pin_valid = 1;
    // The ring gets a copy of its own. If there is no memory for it, the pin alone still serves
    // the loads that prefer it.
    if (uint8_t* ring_copy = boot_state_copy_snap_buffer(data, size, nullptr, 0))
        rbe_snap_ring_store(g_ring, tick, ring_copy, size);
    // Later snapshots were taken before this machine reached the tick in its present form, so they
    // belong to a timeline that has been replaced.
    const uint32_t dropped = rbe_snap_ring_drop_after(g_ring, tick);
    g_auth_snap_through = std::max(g_auth_snap_through, tick);
    const uint32_t core = netplay_core_digest(&copy);
    static OncePer s_log_skew;
    // Compares the pinned digest with the one recorded when the tick finished. They can differ
    // because a resumable address was put in place of the pc.
    if (s_resim_audit_valid && s_resim_audit_sim == tick && s_resim_audit_core != core && s_log_skew.first(tick))
        std::fprintf(stderr,
                     "velmora: rb PIN-SKEW tick=%u pin_core=%08x fin_core=%08x live_pc=0x%08x snap_pc=0x%08x — pc "
                     "substitution shifts digest at save\n",
                     tick, core, s_resim_audit_core, cpu->pc, pc);
    std::fprintf(stderr,
                 "velmora: rb baseline pinned from CPU tick=%u bytes=%zu core=%08x (ring refresh; dropped_after=%u)\n",
                 tick, size_t(size), core, dropped);
    return 1;
}

void log_cpu_digest_split(const CPUState* cpu, const char* name)
{
    if (!cpu)
        return;
    const char* n = name ? name : "?";
    // The usual CRC-32 with its initial value and final inversion. Splitting it by register group
    // shows which part of the CPU differs between two machines' logs.
    auto crc = [](const void* p, size_t len) { return ~crc32_update(0xFFFFFFFFu, p, len); };
    const uint32_t hi_lo[2] = {cpu->hi, cpu->lo};
    const uint32_t cop0[3] = {cpu->cop0[PSX_COP0_SR], cpu->cop0[PSX_COP0_CAUSE], cpu->cop0[PSX_COP0_EPC]};
    const uint32_t gte = ~crc32_update(crc32_update(0xFFFFFFFFu, cpu->gte_data, sizeof cpu->gte_data), cpu->gte_ctrl,
                                       sizeof cpu->gte_ctrl);
    std::fprintf(stderr, "velmora: rb cpu-split %s raw_pc=%08x sticky=%08x gpr=%08x hi_lo=%08x cop0=%08x gte=%08x\n", n,
                 cpu->pc, g_last_good_bb_pc, crc(cpu->gpr, sizeof cpu->gpr), crc(hi_lo, sizeof hi_lo),
                 crc(cop0, sizeof cop0), gte);
    // The full register dump is long, so it is written only at the points where two machines' logs
    // are compared: a finished tick, an abort and a POST.
    if (std::strcmp(n, "fin") && std::strcmp(n, "abort") && std::strcmp(n, "post"))
        return;
    std::fprintf(stderr, "velmora: rb gpr-dump %s", n);
    for (int r = 0; r < 32; ++r)
        std::fprintf(stderr, " r%02d=%08x", r, cpu->gpr[r]);
    std::fprintf(stderr, "\n");
    interrupts_log_last_vblank_irqctx(n);
}

void log_resim_tick_audit(uint32_t sim, const char* name)
{
    CPUState* cpu = bound_cpu();
    if (!cpu)
        return;
    const char* n = name ? name : "?";
    uint32_t core = 0;
    // Nothing has run between the end of one tick and the arming of the next, so the digest is
    // taken over from the audit. It is a saving: the digest covers the whole machine.
    if (!std::strcmp(n, "arm") && s_resim_audit_valid && sim == s_resim_audit_sim + 1) {
        core = s_resim_audit_core;
    } else {
        CPUState copy = *cpu;
        if (!rb_resume_pc_ok(copy.pc) && rb_resume_pc_ok(g_last_good_bb_pc))
            copy.pc = g_last_good_bb_pc;
        core = netplay_core_digest(&copy);
    }
    // Only a finished tick leaves an audit. try_apply_pending_load and tip_extend_keep_live check
    // the machine against it.
    if (!std::strcmp(n, "fin")) {
        s_resim_audit_valid = 1;
        s_resim_audit_sim = sim;
        s_resim_audit_core = core;
    }
    std::fprintf(stderr, "velmora: rb audit %s sim=%u dig=%08x core=%08x av=00000000 cd=00000000 cyc=%llu", n, sim, core,
                 core, static_cast<unsigned long long>(psx_get_cycle_count()));
    for (uint32_t seat = 0; seat < seat_count(); ++seat) {
        RNetInputRow row{};
        // A seat without a valid sealed row shows dashes, so a tick outside the sealed span can be
        // told from one with no button pressed.
        if (!g_rb || !rnet_rb_get_sealed_frame(g_rb, seat, sim, &row) || !row.valid) {
            std::fprintf(stderr, " s%u=----", seat);
            continue;
        }
        std::fprintf(stderr, " s%u=%04x%s:t%u:%02x%02x%02x%02x", seat, row.buttons, row.pad_mode ? "A" : "",
                     row.pad_mode, uint8_t(row.x), uint8_t(row.y), row.axis3, row.axis4);
    }
    std::fprintf(stderr, "\n");
}

// Looks the tick up among the last 32 recorded during media. Either output may be null; with 0
// returned neither is written.
int psx_netplay_rb_media_checksum(uint32_t tick, uint32_t* size, uint32_t* checksum)
{
    const MediaCrc* e = media_crc_find(tick);
    if (!e)
        return 0;
    if (size)
        *size = e->size;
    if (checksum)
        *checksum = e->checksum;
    return 1;
}

// Test entry that sets up one pending load with the chosen flags and applies it at once. The
// return value says whether a resume is waiting, which is the sign that the load succeeded.
int psx_netplay_rb_test_load(CPUState* cpu, uint32_t tick, uint32_t flags)
{
    g_pending_load_tick = tick;
    g_pending_load_valid = 1;
    g_live_realign_pending = 0;
    g_pending_resume_valid = 0;
    g_tip_extend_rereplay = (flags & RB_TEST_LOAD_REREPLAY) ? 1 : 0;
    g_ownership_skip_snap = (flags & RB_TEST_LOAD_SKIP_SNAP) ? 1 : 0;
    g_media_kf_episode = (flags & RB_TEST_LOAD_MEDIA_KF) ? 1 : 0;
    g_media_kf_ready = (flags & RB_TEST_LOAD_MEDIA_KF_READY) ? 1 : 0;
    try_apply_pending_load(cpu);
    return g_pending_resume_valid;
}

// Copies the binding, so the struct may be temporary, while the variables its pointers name must
// outlive the engine's use of them. Null unbinds and clears the copy.
void psx_netplay_rb_bind(const RNetRbBinding* binding)
{
    if (!binding) {
        g_bind = RNetRbBinding{};
        g_bound &= ~1u;
        return;
    }
    g_bind = *binding;
    g_bound |= 1u;
}

// Frees the controller and the ring and clears all match state. The binding and the sim source
// stay, so that start can use it as its first step.
void psx_netplay_rb_shutdown(void)
{
    rnet_rb_destroy(g_rb);
    g_rb = nullptr;
    rbe_snap_ring_destroy(g_ring);
    g_ring = nullptr;
    psx_irq_clear_resume_latches();
    clear_match_state();
    clear_agreement();
    dig0_clear();
    clear_abort_state();
    clear_episode_statics();
    // Tracking of changed video memory serves the snapshots alone. It is switched off and the
    // mirror forgotten, so a later start does not build on old contents.
    gpu_vram_dirty_set_tracking(0);
    boot_state_vram_mirror_reset();
    g_episode_count = 0;
}

// For a reset of the console within a match: requests, the pin and the boot gate begin again,
// while the controller, the ring and the agreement are kept.
void psx_netplay_rb_cold_reset(void)
{
    clear_match_state();
    dig0_clear();
}

// Begins a match with a clean engine. It needs a binding with a session; without one the engine
// stays off and the queries answer 0. Settings are read last, before any snapshot is requested.
void psx_netplay_rb_start(void)
{
    psx_netplay_rb_shutdown();
    ++g_latch_generation;
    if (!(g_bound & 1) || !g_bind.session || !*g_bind.session)
        return;
    psx_irq_clear_resume_latches();
    // Tracking and the mirror have to be ready before the first snapshot, since each later one
    // copies only what changed since.
    gpu_vram_dirty_set_tracking(1);
    boot_state_vram_mirror_reset();
    g_ring = rbe_snap_ring_create(kRingDepth);
    g_tip_dense.clear();
    if (!g_ring) {
        std::fprintf(stderr, "velmora: rb snap ring create FAILED — rewind disabled\n");
        gpu_vram_dirty_set_tracking(0);
        boot_state_vram_mirror_reset();
        return;
    }
    RNetRbConfig cfg{};
    cfg.local_slot = g_bind.local_slot ? *g_bind.local_slot : 0;
    // A negative delay counts as 0; with no delay bound, 2 is used.
    cfg.input_delay = g_bind.input_delay ? uint32_t(std::max(*g_bind.input_delay, 0)) : 2;
    cfg.history_depth = 0;
    // At least two seats, as a rollback match needs a peer, and at most eight, which is what the
    // seat masks and stashes here can hold.
    cfg.seats = g_bind.seats ? std::clamp<uint32_t>(*g_bind.seats, 2, 8) : 2;
    cfg.tip_runway = 24;
    cfg.tip_seal_slack = 0;
    cfg.light_tip_max_depth = 24;
    cfg.peer_mask = 0;
    RNetRbHostCallbacks host{};
    host.host_save_state = host_save_state;
    host.host_load_state = host_load_state;
    host.host_advance_sim = host_advance_sim;
    host.host_state_digest = host_state_digest;
    host.host_hash_confirm_through = host_hash_confirm_through;
    host.host_get_input_row = host_get_input_row;
    g_rb = rnet_rb_create(&cfg, &host);
    if (!g_rb) {
        std::fprintf(stderr, "velmora: rb session create FAILED\n");
        // Without a controller the ring is of no use. With the ring gone, the queries that test
        // g_ring report the engine as off.
        rbe_snap_ring_destroy(g_ring);
        g_ring = nullptr;
        return;
    }
    clear_match_state();
    clear_agreement();
    clear_abort_state();
    clear_episode_statics();
    g_episode_count = 0;
    g_logged_save_ok = g_logged_save_fail = g_logged_defer = g_logged_drop = false;
    read_settings();
    std::fprintf(stderr, "velmora: rb snap ring ready depth=%u snap_interval=%u tip_dense=%u\n", kRingDepth,
                 g_snap_interval, g_snap_dense);
}

// ---- resume addresses ----

uint32_t rb_canonical_pc(uint32_t pc)
{
    // Two fixed addresses are replaced by two others; all the rest pass unchanged. The result is
    // what gets stored and resumed, so both machines name the same address for the same place.
    if (pc == 0x8006CD54u)
        return 0x8006CDA0u;
    if (pc == 0x800768C8u)
        return 0x80076880u;
    return pc;
}

// Whether the guest may be resumed here: dispatchable, no exception vector, and in the BIOS or in
// RAM. It does not look at the machine's state, so an address can pass and still belong to another
// moment.
int rb_resume_pc_ok(uint32_t pc)
{
    if (!pc_basic_ok(pc))
        return 0;
    if (in_bios(pc))
        return 1;
    // Strips the segment bits, so 0x80010000 becomes 0x10000. The lowest 4 KB and anything past
    // the end of RAM are rejected.
    const uint32_t phys = pc & 0x1FFFFFFCu;
    return phys >= 0x1000u && phys < g_psx_ram_size;
}

void note_good_bb_pc(uint32_t pc)
{
    if (rb_resume_pc_ok(pc))
        g_last_good_bb_pc = rb_canonical_pc(pc);
}

uint32_t psx_netplay_rb_sticky_bb_pc(void) { return g_last_good_bb_pc; }

int psx_netplay_rb_top_level_resume_active(void) { return psx_scheduler_top_level_resume_active(); }

// Finds a way on when the guest arrives at address 0 after a top-level resume, whose caller's
// frame no longer exists. Outside such a resume it does nothing, and the address is left to be
// handled as the error it is.
int psx_netplay_rb_recover_null_pc(CPUState* cpu, uint32_t* out)
{
    if (!psx_scheduler_top_level_resume_active())
        return 0;
    if (!(g_bound & 1) || !g_ring) {
        psx_scheduler_top_level_resume_clear();
        return 0;
    }
    const uint32_t ra = cpu ? cpu->gpr[31] : 0;
    // The return register comes first, because the guest was most likely returning to it. The
    // remembered addresses follow.
    const uint32_t cands[4] = {ra, g_last_good_bb_pc, psx_last_irq_check_pc(), psx_compiled_irq_resume_pc()};
    for (uint32_t pc : cands) {
        if (!rb_resume_pc_ok(pc))
            continue;
        std::fprintf(stderr, "velmora: rb recover null-pc → 0x%08x (ra=0x%08x sticky=0x%08x)\n", pc, ra,
                     g_last_good_bb_pc);
        if (out)
            *out = pc;
        g_last_good_bb_pc = rb_canonical_pc(pc);
        return 1;
    }
    std::fprintf(stderr, "velmora: rb recover null-pc FAILED ra=0x%08x sticky=0x%08x\n", ra, g_last_good_bb_pc);
    // The resume is given up, so the next null address is not tried again with the same
    // candidates.
    psx_scheduler_top_level_resume_clear();
    return 0;
}

// Chooses the address stored in a snapshot. The last interrupt check and the remembered address
// come before the CPU's own pc, since the latter may lie inside a block that cannot be entered
// there. 0 means that no candidate fits, and the caller must not save.
uint32_t pick_snap_resume_pc(const CPUState* cpu, uint32_t fallback)
{
    const uint32_t cands[6] = {psx_last_irq_check_pc(),    g_last_good_bb_pc, psx_compiled_irq_resume_pc(),
                               cpu ? cpu->gpr[31] : 0u,   fallback,          cpu ? cpu->pc : 0u};
    // At tick 0, or while the snapshot of tick 0 is still to be written, only BIOS addresses are
    // accepted. Anything else would skip the boot that tick 0 stands for.
    const bool booted = sim_tick() != 0 && !(g_pending_save_valid && g_pending_save_tick == 0);
    for (uint32_t pc : cands) {
        if (booted) {
            if (rb_resume_pc_ok(pc))
                return rb_canonical_pc(pc);
        } else if (pc_basic_ok(pc) && in_bios(pc)) {
            return pc;
        }
    }
    return 0;
}

// ---- queries ----

int psx_netplay_rb_active(void) { return g_ring ? rnet_rb_is_active(g_rb) : 0; }
int psx_netplay_rb_is_resimulating(void) { return g_ring ? rnet_rb_is_resimulating(g_rb) : 0; }
int psx_netplay_rb_tip_holding(void) { return g_ring ? rnet_rb_is_tip_holding(g_rb) : 0; }
uint32_t psx_netplay_rb_phase(void) { return g_ring ? rnet_rb_get_phase(g_rb) : 0; }
// Answers 0 with no episode running, so callers need not ask for that separately. Tick 0 is no
// useful target and can serve as none.
uint32_t psx_netplay_rb_episode_target(void)
{
    return psx_netplay_rb_active() ? rnet_rb_get_target_tick(g_rb) : 0;
}
uint32_t psx_netplay_rb_episode_mismatch(void)
{
    return psx_netplay_rb_active() ? rnet_rb_get_mismatch_tick(g_rb) : 0;
}
uint32_t psx_netplay_rb_episode_count(void) { return g_rb ? g_episode_count : 0; }
// Returns the replayed ticks since the last call and starts counting again, so it should have one
// reader. The total below is not affected.
uint64_t psx_netplay_rb_take_replay_ticks(void)
{
    const uint64_t n = g_replay_ticks;
    g_replay_ticks = 0;
    return n;
}
uint64_t psx_netplay_rb_replay_ticks_total(void) { return g_replay_ticks_total; }
uint32_t psx_netplay_rb_snap_count(void) { return rbe_snap_ring_count(g_ring); }
int psx_netplay_rb_load_pending(void)
{
    return g_pending_load_valid || g_pending_resume_valid || g_live_realign_pending;
}

// The last tick of an unbroken run, from `from` on, for which all seats have real inputs. Asking
// has an effect: received frames are promoted into the history on the way.
uint32_t psx_netplay_rb_confirmed_frontier(uint32_t from)
{
    RNetInputHistory* ih = (g_bound & 1) ? g_bind.input_history : nullptr;
    if (!ih)
        return from ? from - 1 : 0;
    const uint32_t seats = seat_count();
    for (uint32_t i = 0; i < 128; ++i) {
        const uint32_t t = from + i;
        // The tick wrapped around, so everything up to the top of the range is confirmed.
        if (t < from)
            return 0xFFFFFFFFu;
        for (uint32_t s = 0; s < seats; ++s) {
            if (host_promote_from_session(int(s), t, nullptr))
                continue;
            RNetInputRow row{};
            if (rnet_ih_get(ih, s, t, &row) && row.valid && !row.predicted)
                continue;
            // If `from` itself is missing the result is from - 1, which for 0 is 0xFFFFFFFF.
            // Callers compare with kNone for that case.
            return t - 1;
        }
    }
    // At most 128 ticks are looked at. A longer run is reported by its first 128 ticks and the
    // next call can go on from there.
    return from + 127;
}

uint32_t psx_netplay_rb_confirmed_remaining(void)
{
    if (!g_rb || !g_ring || !(psx_netplay_rb_active() || psx_netplay_rb_is_resimulating()))
        return 0;
    const uint32_t sim = sim_tick();
    if (sim == 0xFFFFFFFFu)
        return 0;
    const uint32_t frontier = psx_netplay_rb_confirmed_frontier(sim);
    uint32_t left = frontier > sim ? frontier - sim : 0;
    // During an episode its target is a limit as well. With sim 100, inputs through 120 and target
    // 110, ten ticks remain.
    if (psx_netplay_rb_active()) {
        const uint32_t target = rnet_rb_get_target_tick(g_rb);
        left = std::min(left, target > sim ? target - sim : 0u);
    }
    return left;
}

// ---- snapshots ----

void psx_netplay_rb_request_snap(uint32_t sim)
{
    if (!g_ring || pin_holds(sim))
        return;
    auto request = [&] {
        g_pending_save_tick = sim;
        g_pending_save_valid = 1;
    };
    if (g_rb) {
        // The snapshot at the load tick is this episode's baseline and may be loaded again, so it
        // is not overwritten.
        if (rnet_rb_is_active(g_rb) && rnet_rb_get_load_tick(g_rb) == sim)
            return;
        // A replay saves each tick, on the grid or not. These snapshots replace the ones taken
        // while the wrong input was in the machine.
        if (rnet_rb_is_resimulating(g_rb)) {
            request();
            return;
        }
    }
    // A live save at or below this tick would overwrite a replayed one.
    if (g_auth_snap_through && g_auth_snap_through >= sim)
        return;
    const uint32_t o = g_snap_interval;
    if (rnet_rb_is_tip_holding(g_rb) && g_snap_dense) {
        // A tick the dense list did not take would never be dropped again: a long hold would then
        // push every older snapshot out of the ring, the last ones a repair below the tip can load.
        if (tip_dense_push(sim) || o == 1 || sim % o == 0)
            request();
        return;
    }
    // Media do not replay reliably: snapshots on their own cadence while they play, and every tick
    // while the machines settle after them.
    if (rb_fmv_media_active()) {
        // With a cadence of 2 the odd ticks are skipped. Each snapshot taken here also gets a
        // checksum in psx_netplay_rb_poll.
        if (g_fmv_snap_interval != 1 && sim % g_fmv_snap_interval)
            return;
        g_fmv_dense_through = std::max(g_fmv_dense_through, sim);
        request();
        return;
    }
    const uint32_t now = sim_tick();
    // Each tick is saved while the machines are settling, held apart or still within the lockstep
    // and a margin after it. The sums are made in 64 bits so that a large tick cannot wrap.
    if (now < g_fmv_settle_until || g_post_fmv_platform_nondet || g_fmv_unmatched_desync ||
        (g_fmv_media_end_sim && uint64_t(now) < uint64_t(g_fmv_media_end_sim) + 332 &&
         uint64_t(now) < uint64_t(g_fmv_lockstep_until) + 32)) {
        g_fmv_dense_through = std::max(g_fmv_dense_through, sim);
        request();
        return;
    }
    // A grid tick is saved without joining the dense list, so it stays until the ring itself
    // evicts it.
    if (o == 1 || sim % o == 0) {
        request();
        return;
    }
    if (!g_snap_dense)
        return;
    // Between grid ticks the newest few are kept for short repairs. The list makes the older ones
    // go again, so the ring's 40 places are not used up by them.
    tip_dense_push(sim);
    request();
}

// Writes the snapshot that was requested and applies a waiting realign. It is called at points
// where the guest's state is complete; the hint is one more address to resume at when the usual
// candidates fail.
void psx_netplay_rb_poll(CPUState* cpu, uint32_t hint)
{
    if (!cpu || !g_ring)
        return;
    uint32_t a = 0, b = 0;
    if (g_pending_save_valid && integrity(a, b)) {
        const uint32_t tick = g_pending_save_tick;
        const uint32_t sim = sim_tick();
        // The sim has moved on before a resumable address was found. Saving now would file a later
        // machine under an earlier tick, so the request is dropped.
        if (sim > tick) {
            if (!g_logged_drop) {
                g_logged_drop = true;
                std::fprintf(stderr,
                             "velmora: rb snap save DROP tick=%u — sim advanced to %u before a dispatchable PC "
                             "(stale defer)\n",
                             tick, sim);
            }
            g_pending_save_valid = 0;
            // The early return below would otherwise skip the realign, which does not depend on
            // the save.
            if (g_pending_load_valid && g_live_realign_pending)
                try_apply_pending_load(cpu);
            return;
        }
        // Without an address the request stays, and the next call at the same tick tries again.
        const uint32_t pc = pick_snap_resume_pc(cpu, hint);
        if (!pc) {
            if (!g_logged_defer) {
                g_logged_defer = true;
                std::fprintf(stderr,
                             "velmora: rb snap save DEFERRED tick=%u — no dispatchable PC (hint=0x%08x cpu=0x%08x "
                             "irq=0x%08x check=0x%08x)\n",
                             tick, hint, cpu->pc, psx_compiled_irq_resume_pc(), psx_last_irq_check_pc());
            }
        } else {
            CPUState copy = *cpu;
            copy.pc = pc;
            // The pads' session state is brought into a common form before tick 0 is saved, since
            // both machines must have the same digest there.
            if (tick == 0)
                sio_netplay_canonicalize_session_pads();
            if (netplay_snap_ring_save(g_ring, tick, &copy, a, b)) {
                // The address has been proven to be usable and is remembered. A snapshot from a
                // replay also raises the mark below which live saves are skipped.
                note_good_bb_pc(pc);
                if (rnet_rb_is_resimulating(g_rb))
                    g_auth_snap_through = std::max(g_auth_snap_through, tick);
                // The checksum is recorded now, so the snapshot can later be compared with a
                // peer's without being sent.
                if (rb_fmv_media_active()) {
                    uint64_t size = 0;
                    const uint8_t* blob = rbe_snap_ring_peek(g_ring, tick, &size);
                    if (blob)
                        media_crc_record(tick, uint32_t(size), rnet_checksum(blob, size_t(size)));
                }
                // A success ends the request and lets the deferral and failure messages appear
                // again for a later problem.
                g_pending_save_valid = 0;
                g_logged_defer = g_logged_save_fail = false;
                if (!g_logged_save_ok) {
                    g_logged_save_ok = true;
                    std::fprintf(stderr, "velmora: rb snap save ok tick=%u pc=0x%08x interval=%u (count=%u)\n", tick,
                                 pc, g_snap_interval, rbe_snap_ring_count(g_ring));
                }
            } else if (!g_logged_save_fail) {
                g_logged_save_fail = true;
                std::fprintf(stderr, "velmora: rb snap save FAILED tick=%u (ring stays empty until saves succeed)\n",
                             tick);
            }
        }
    }
    if (g_pending_load_valid && g_live_realign_pending)
        try_apply_pending_load(cpu);
}

// Queues a return of the live machine to the snapshot at tick and moves the sim clock back at
// once. It returns 0, with nothing but the lone flag changed, when neither the pin nor the ring
// has the tick. The restore happens later in try_apply_pending_load.
int schedule_live_realign(uint32_t tick, const char* why)
{
    const char* reason = why ? why : "?";
    // The flag belongs to one particular tick. A realign to another one is a shared one again, and
    // peers' digests are then discarded.
    if (tick != g_lone_realign_tick)
        g_lone_realign = false;
    const bool from_pin = pin_holds(tick) && g_pin_size;
    if (!from_pin && !rbe_snap_ring_has(g_ring, tick)) {
        std::fprintf(stderr, "velmora: rb realign SKIPPED tick=%u — snap missing (%s)\n", tick, reason);
        return 0;
    }
    // Takes over the pending-load slot, whatever was in it, and cancels a resume that belonged to
    // the state being left.
    g_live_realign_pending = 1;
    g_pending_load_tick = tick;
    g_pending_load_valid = 1;
    g_pending_resume_valid = 0;
    realign_invalidate_evidence(tick);
    // The evidence is cut back before the clock moves. From now on everyone who asks sees the tick
    // after the snapshot as the next one to run.
    set_sim_tick(tick + 1);
    // A tick the guest is running now is abandoned: its admission does not carry over to the tick
    // after the snapshot, and a snapshot still owed for a tick past it belongs to the old timeline.
    psx_netplay_withdraw_admission();
    // Such a snapshot would be written from the restored machine and filed under a tick it has not
    // reached.
    if (g_pending_save_valid && g_pending_save_tick > tick)
        g_pending_save_valid = 0;
    std::fprintf(stderr, "velmora: rb realign queued tick=%u → sim=%u pin=%d (%s)\n", tick, tick + 1, from_pin ? 1 : 0,
                 reason);
    return 1;
}

// Enters the guest at the restored address. On success psx_scheduler_resume_at does not return, so
// everything that has to be settled comes before it.
void psx_netplay_rb_flush_resume(void)
{
    if (!g_pending_resume_valid)
        return;
    // In an episode the guest waits until both sides have compared their baselines and the replay
    // has begun.
    if (rnet_rb_is_active(g_rb) && rnet_rb_get_phase(g_rb) != RNET_RB_REPLAY)
        return;
    // After a live realign the guest runs on from the snapshot only with the next tick admitted:
    // resumed at once it would run a frame of its own first, and part from the peer.
    if (!rnet_rb_is_active(g_rb) && !psx_netplay_live_realign_admit())
        return;
    CPUState* cpu = bound_cpu();
    uint32_t pc = g_pending_resume_pc;
    // The address was checked when the snapshot was applied. It is checked again because code may
    // have become undispatchable since, and another candidate is looked for before the episode is
    // given up.
    if (!pc_resumable(pc)) {
        const uint32_t alt = pick_snap_resume_pc(cpu, pc);
        std::fprintf(stderr, "velmora: rb flush_resume unsafe pc=0x%08x alt=0x%08x\n", pc, alt);
        if (!alt) {
            g_pending_resume_valid = 0;
            g_empty_span_verify = 0;
            abort_episode("flush_resume: no safe resume pc");
            return;
        }
        pc = alt;
    }
    // With no tick to replay, this is the moment to verify: the machine is exactly the loaded one
    // and has not run yet.
    if (g_empty_span_verify && rnet_rb_get_phase(g_rb) == RNET_RB_REPLAY) {
        g_empty_span_verify = 0;
        const uint32_t tip = rnet_rb_get_target_tick(g_rb);
        std::fprintf(stderr, "velmora: rb flush_resume empty-span verify tip=%u pc=0x%08x\n", tip, pc);
        enter_verify_at_tip(tip);
    }
    // Cleared before the jump, since nothing after it is executed when the jump succeeds. The
    // stall timer starts here, so a guest that hangs is noticed.
    g_pending_resume_valid = 0;
    g_replay_progress_ms = now_ms();
    pc = rb_canonical_pc(pc);
    note_good_bb_pc(pc);
    CdromDebugRecord cd{};
    cdrom_debug_snapshot(&cd);
    const int media = rb_fmv_media_active();
    std::fprintf(stderr,
                 "velmora: rb flush_resume pc=0x%08x depth24=%d mdec_recent=%d media=%d cd_reading=%d read_delay=%d "
                 "xa=%d fmv_pending=%d i_stat=%08x sr=%08x\n",
                 pc, gpu_display_is_depth24(), mdec_recently_active(8), media, cd.reading, cd.read_delay,
                 cdrom_xa_stream_active(), cdrom_fmv_stream_pending(), i_stat, cpu ? cpu->cop0[12] : 0u);
    // With media playing or the CD being read, disc activity is traced from this tick on, because
    // that is where two resumed machines are most likely to differ.
    if (media || cd.reading)
        psx_netplay_cd_bisect_arm(sim_tick(), 0);
    // A frame still waiting to be shown belongs to the timeline that was left.
    gpu_vblank_clear_deferred_present();
    // Cycles counted by the interrupted code but not yet booked must not be added to the restored
    // clock. The pointer leads into a frame that the jump abandons, so it is dropped as well.
    if (g_psx_cyc_local_acc) {
        *g_psx_cyc_local_acc = 0;
        g_psx_cyc_local_acc = nullptr;
    }
    g_psx_cyc_bb_defer = 0;
    psx_cyc_batch_drop();
    psx_scheduler_resume_at(pc);
    // Reaching this line means that the jump did not happen. The episode is ended, because the
    // machine is restored but the guest is not running from it.
    std::fprintf(stderr, "velmora: rb flush_resume RETURNED (resume failed)\n");
    abort_episode("flush_resume returned (longjmp failed)");
}

// ---- boot digest gate -----------------------------------------------------------------------

void psx_netplay_rb_set_clock(int64_t (*clock)(void)) { g_clock = clock; }

void psx_netplay_rb_boot_dig0_note_local(uint32_t digest)
{
    g_dig0_local = digest;
    g_dig0_local_noted = 1;
}

// Takes the peer's digest of tick 0. It also serves as a request when this machine has already
// passed the gate, and the answer is paced by dig0_retransmit.
void psx_netplay_rb_boot_dig0_note_peer(uint32_t digest)
{
    g_dig0_peer = digest;
    g_dig0_peer_noted = 1;
    // A peer that sends its tick-0 digest again has not seen ours: the one sent at our sync (or
    // the first) may have been lost, and it waits for it.
    if (g_dig0_synced)
        dig0_retransmit(g_dig0_local);
}

// Zero when the gate has passed or when no difference is known, so callers can use it directly to
// decide how long a mismatch has lasted.
uint64_t psx_netplay_rb_boot_dig0_mismatch_since_ms(void) { return g_dig0_synced ? 0 : uint64_t(g_dig0_mismatch_ms); }

// Returns 1 while the first tick has to wait. Both digests must be known and equal; until then
// ours is sent again and again, because the peer waits for it in the same way. Success is latched,
// and later calls return 0 at once.
int psx_netplay_rb_boot_dig0_gate(void)
{
    RNetHashConfirm* hc = ledger();
    if (g_dig0_synced || !(g_bound & 1) || !hc || !g_ring)
        return 0;
    uint32_t local = g_dig0_local, peer = g_dig0_peer;
    // The digest handed in directly comes first and the ledger is the second source. Without
    // either there is nothing to send yet.
    if (!g_dig0_local_noted && !rnet_hc_local_digest(hc, 0, &local)) {
        if (!g_dig0_logged_local) {
            g_dig0_logged_local = true;
            std::fprintf(stderr, "velmora: rb boot dig0 wait — local dig0 not published\n");
        }
        return 1;
    }
    // The peer's digest is missing, which may mean that ours did not arrive either, so it is
    // repeated while waiting.
    if (!g_dig0_peer_noted && !rnet_hc_peer_digest(hc, 0, &peer)) {
        if (!g_dig0_logged_peer) {
            g_dig0_logged_peer = true;
            std::fprintf(stderr, "velmora: rb boot dig0 wait — peer dig0 missing (rexmit local=%08x)\n", local);
        }
        dig0_retransmit(local);
        return 1;
    }
    if (local != peer) {
        // The time is that of this particular pair. If one side's digest changes, the difference
        // is a new one and is timed from now on.
        if (!g_dig0_pair_valid || g_dig0_pair_local != local || g_dig0_pair_peer != peer) {
            g_dig0_pair_valid = 1;
            g_dig0_pair_local = local;
            g_dig0_pair_peer = peer;
            const int64_t now = now_ms();
            // Readings below 2 are stored as 1, because 0 stands for no mismatch.
            g_dig0_mismatch_ms = now < 2 ? 1 : now;
        }
        dig0_retransmit(local);
        if (!g_dig0_logged_mismatch) {
            g_dig0_logged_mismatch = true;
            std::fprintf(stderr,
                         "velmora: rb boot dig0 MISMATCH local=%08x peer=%08x (hold; rematch BIOS backend / HLE plan?)\n",
                         local, peer);
        }
        return 1;
    }
    // An earlier difference has been resolved, and its traces are removed before success is
    // latched.
    g_dig0_logged_local = g_dig0_logged_peer = g_dig0_logged_mismatch = false;
    g_dig0_mismatch_ms = 0;
    g_dig0_pair_valid = 0;
    // One more copy, as the peer may still be waiting while this side is done. It obeys the 100 ms
    // pace, so it can be left out; boot_dig0_note_peer answers a peer that still asks.
    dig0_retransmit(local);
    g_dig0_synced = 1;
    std::fprintf(stderr, "velmora: rb boot dig0 synced core=%08x\n", local);
    return 0;
}

// ---- load choice ----------------------------------------------------------------------------

uint32_t hc_provable_through(void)
{
    // The ledger's resolved tick if it is confirmed all the way, else 0. Being resolved alone is
    // not enough to rely on it for a load.
    const uint32_t r = rnet_hc_resolved_through(ledger());
    return confirmed(r) ? r : 0;
}

int post_tip_hold_holdoff_active(void)
{
    if (!g_post_tip_hold_holdoff_t0_ms)
        return 0;
    // Nor longer than its 300 ms take at the console's frame rate: a machine running ticks faster
    // than that would otherwise leave the agreed watermark behind the input history meanwhile, and
    // every later episode would have to load a snapshot whose inputs are gone.
    const uint32_t sim = sim_tick();
    if (sim >= g_post_tip_hold_holdoff_tick && sim - g_post_tip_hold_holdoff_tick >= kHoldoffTicks)
        return 0;
    // Ends after 300 ms or 18 sim ticks, whichever comes first. A clock that went back keeps it
    // active, and the tick limit still ends it.
    const int64_t now = now_ms();
    return now < g_post_tip_hold_holdoff_t0_ms || now - g_post_tip_hold_holdoff_t0_ms < 300;
}

// Whether a load at `want` should wait for the peers to resolve that far. The first call starts
// the wait, so asking has an effect. With no peer figure at all it does not block, since there is
// nothing to wait for.
int peer_resolved_gate_blocks(uint32_t want)
{
    const uint32_t p = g_peer_resolved_through;
    if (!p)
        return 0;
    // The peers have reached the tick, so nothing has to be awaited.
    if (p >= want) {
        g_past_frontier_sticky = 0;
        return 0;
    }
    if (g_past_frontier_sticky)
        return 1;
    // The wait was used up earlier and the peers have not moved since. Waiting again for each new
    // load would add half a second every time.
    if (g_peer_resolved_gate_expired)
        return 0;
    const int64_t now = now_ms();
    // Starts the clock, or restarts it when the host time went back. With peers at 64 and a wanted
    // load of 80 the gate then blocks for up to 500 ms.
    if (!g_peer_resolved_wait_t0_ms || now < g_peer_resolved_wait_t0_ms) {
        g_peer_resolved_wait_t0_ms = now ? now : 1;
        return 1;
    }
    const int64_t waited = now - g_peer_resolved_wait_t0_ms;
    if (waited < 500)
        return 1;
    std::fprintf(stderr,
                 "velmora: rb peer RESOLVED stall force — waited %u ms want=%u peer=%u (open begin; NACK recoverable)\n",
                 uint32_t(waited), want, p);
    // From now on loads pass until apply_peer_resolved sees progress. If the peer does not hold
    // the load it refuses, and that is handled.
    g_peer_resolved_gate_expired = 1;
    g_peer_resolved_wait_t0_ms = 0;
    return 0;
}

int choose_load_fork_cap_heal_bypass(uint32_t mismatch, uint32_t* load)
{
    // Keyframe heals need media keyframes, which this engine does not take yet.
    if (!want_heal_kf(mismatch, mismatch ? mismatch - 1 : 0))
        return 0;
    // A heal keyframe carries the whole machine, so the fork cap, which is about snapshots that
    // differ, does not have to be kept.
    return choose_load_tick_inner(mismatch, load) ? 1 : 0;
}

}  // extern "C"

namespace {

// The newest snapshot below the mismatch and above the peer's NACK floor that the ledger confirmed:
// the peer takes no load at or below its floor, and a confirmed tick is one both machines ran
// alike. Without it an episode the peer refused would pick the same load again for ever.
bool confirmed_past_floor(uint32_t mismatch, uint32_t floor, uint32_t* load)
{
    RNetHashConfirm* hc = ledger();
    if (!hc || !mismatch || !g_ring)
        return false;
    // Two upper limits: what the ledger has resolved, and the last tick before the wrong input.
    const uint32_t top = std::min(rnet_hc_resolved_through(hc), mismatch - 1);
    uint32_t n = 0;
    if (top <= floor || !search_down(top, [&](uint32_t t) { return t > floor && confirmed(t); }, n) || n <= floor)
        return false;
    *load = n;
    return true;
}

}  // namespace

extern "C" {

// Adds to the inner choice what earlier failures taught: below the fork cap the machines still
// agreed, and at or below the NACK floor a peer will not follow. 0 means that no load satisfies
// both, and the episode is not begun.
int choose_load_tick(uint32_t mismatch, uint32_t* load)
{
    const uint32_t cap = g_bl_fork_cap, floor = g_peer_nack_floor;
    uint32_t l = 0;
    if (cap) {
        // The cap is given as the mismatch when it is lower, which makes the choice stay below it.
        // With a mismatch at 120 and a cap of 96 the search runs below 96.
        if (choose_load_tick_inner(std::min(mismatch, cap), &l)) {
            if (l >= cap) {
                if (g_log_refuse_cap.first(cap))
                    std::fprintf(stderr,
                                 "velmora: rb choose_load refuse load=%u ≥ fork cap %u (no provably-safe snap below "
                                 "the mismatched baseline)\n",
                                 l, cap);
            } else if (floor && l <= floor) {
                if (g_log_refuse_floor_cap.first(l))
                    std::fprintf(stderr,
                                 "velmora: rb choose_load refuse load=%u ≤ peer NACK floor %u (fork cap %u — no "
                                 "mutually-loadable snap)\n",
                                 l, floor, cap);
            } else {
                if (g_log_bisect.first(l))
                    std::fprintf(stderr, "velmora: rb choose_load bisect load=%u (< fork cap %u)\n", l, cap);
                if (load)
                    *load = l;
                return 1;
            }
        }
        // Nothing below the cap is usable. A heal by keyframe is the remaining way, and without
        // one the answer is 0.
        return choose_load_fork_cap_heal_bypass(mismatch, load);
    }
    if (!choose_load_tick_inner(mismatch, &l))
        return 0;
    if (floor && l <= floor) {
        uint32_t past = 0;
        // The first choice is one the peer refuses. A confirmed snapshot above the floor is the
        // alternative; failing that, there is no load both sides can take.
        if (confirmed_past_floor(mismatch, floor, &past)) {
            if (g_log_refuse_floor.first(l))
                std::fprintf(stderr, "velmora: rb choose_load raise %u→%u past peer NACK floor %u (ledger confirmed)\n",
                             l, past, floor);
            l = past;
        } else {
            if (g_log_refuse_floor.first(l))
                std::fprintf(stderr, "velmora: rb choose_load refuse load=%u ≤ peer NACK floor %u\n", l, floor);
            return 0;
        }
    }
    if (load)
        *load = l;
    return 1;
}

// ---- agreed watermark -----------------------------------------------------------------------

void advertise_agreed_resolved(uint32_t tick)
{
    if (!tick || !g_rb)
        return;
    // The controller learns of it even without a session, because its own resolved tick is used in
    // later choices.
    rnet_rb_set_peer_convergence(g_rb, tick);
    const uint32_t before = g_local_advertised_through;
    if (RNetSession* s = session()) {
        // Three copies, and the pump repeats the figure while the peers lag behind it.
        for (int i = 0; i < 3; ++i)
            rnet_session_send_rb_resolved(s, tick);
        g_local_advertised_through = tick;
        const int64_t now = now_ms();
        g_peer_resolved_hb_last_ms = now ? uint64_t(now) : 1;
    }
    // A real advance past the peers' figure gives them a new chance to catch up, so an expired
    // gate waits for them again.
    if (tick > before && tick > g_peer_resolved_through) {
        g_peer_resolved_gate_expired = 0;
        g_peer_resolved_wait_t0_ms = 0;
    }
}

// Moves the agreed watermark up during live play as the ledger confirms ticks. It keeps the next
// repair short: without it the load would stay at the last episode's tip while the ring moves on.
void advance_agreed_watermark_from_hc(void)
{
    RNetHashConfirm* hc = ledger();
    // An episode or a hold sets the watermark itself at its end, and a change in the middle would
    // alter the span it relies on.
    if (!g_ring || !hc || rnet_rb_is_active(g_rb) || rnet_rb_is_tip_holding(g_rb))
        return;
    // A load or a resume is outstanding, so the machine is between two timelines and the ledger
    // may still describe the old one.
    if (g_pending_load_valid || g_pending_resume_valid || g_live_realign_pending)
        return;
    if (post_tip_hold_holdoff_active() || !rbe_snap_ring_count(g_ring))
        return;
    const uint32_t cur = g_agreed_valid ? g_agreed_through : 0;
    const uint32_t hc_t = rnet_hc_resolved_through(hc);
    // The ledger has to be past the present watermark and confirmed without a gap.
    if ((g_agreed_valid && hc_t <= cur) || !confirmed(hc_t))
        return;
    uint32_t n = 0;
    const uint32_t o = g_snap_interval;
    // The new watermark is a grid tick with a snapshot, since those are the ones the peers hold
    // too. A ledger at 70 with an interval of 16 leads to 64.
    if (!search_down(std::min(hc_t, rbe_snap_ring_newest_tick(g_ring)),
                     [&](uint32_t t) { return (!g_agreed_valid || t > cur) && on_grid(t, o) && confirmed(t); }, n))
        return;
    if (g_agreed_valid && n <= cur)
        return;
    g_agreed_valid = 1;
    g_agreed_through = g_agreed_span_lo = n;
    std::fprintf(stderr, "velmora: rb agreed ADVANCE %u→%u (hc=%u live confirm)\n", cur, n, hc_t);
    // The ledger has confirmed a tick at or past the cap, so the doubt about that tick is settled.
    if (g_bl_fork_cap && g_bl_fork_cap <= n) {
        std::fprintf(stderr, "velmora: rb fork cap %u retired (agreed %u live confirm)\n", g_bl_fork_cap, n);
        g_bl_fork_cap = 0;
    }
    advertise_agreed_resolved(n);
}

// Puts the watermark on the newest grid snapshot without asking the ledger. It is for the cases
// where the old watermark can no longer be used or there has not been one. It does not move the
// watermark down.
void raise_agreed_to_newest_interval_snap(uint32_t oldest, uint32_t newest, uint32_t interval, const char* label,
                                          uint32_t hc)
{
    if (!g_ring || newest < oldest)
        return;
    uint32_t n = 0;
    bool found = false;
    // The counter is wider than a tick, and the test against the oldest comes before the
    // decrement, so a ring that reaches back to 0 ends the loop properly.
    for (uint64_t t = newest;; --t) {
        if (held(uint32_t(t)) && on_grid(uint32_t(t), interval)) {
            n = uint32_t(t);
            found = true;
            break;
        }
        if (t == oldest)
            break;
    }
    if (!found || (g_agreed_valid && g_agreed_through >= n))
        return;
    const uint32_t old = g_agreed_valid ? g_agreed_through : 0;
    g_agreed_through = g_agreed_span_lo = n;
    g_agreed_valid = 1;
    std::fprintf(stderr, "velmora: rb agreed %s %u→%u (hc=%u oldest=%u)\n", label ? label : "?", old, n, hc, oldest);
}

// Replaces a watermark that names a tick the ring has lost, and supplies a first one when there is
// none. Without it the load choice would insist on a span in which no snapshot exists.
void heal_agreed_watermark_if_aged_out(void)
{
    RNetHashConfirm* hc = ledger();
    if (!g_ring || !rbe_snap_ring_count(g_ring) || !hc)
        return;
    const uint32_t o = g_snap_interval;
    rnet_hc_heal_stale_gap(hc);
    const uint32_t hc_t = rnet_hc_resolved_through(hc);
    const uint32_t oldest = rbe_snap_ring_oldest_tick(g_ring), newest = rbe_snap_ring_newest_tick(g_ring);
    // Any snapshot at or below the watermark is enough to keep it, because the walk in the load
    // choice can reach it.
    if (g_agreed_valid) {
        uint32_t any = 0;
        if (search_down(std::min(g_agreed_through, newest), [](uint32_t) { return true; }, any))
            return;
        uint32_t n = 0;
        // The ledger is the preferred way up: a confirmed grid snapshot past the lost tick. This
        // one is also announced to the peers.
        if (confirmed(hc_t) && hc_t > g_agreed_through &&
            search_down(std::min(hc_t, newest), [&](uint32_t t) { return on_grid(t, o) && confirmed(t); }, n)) {
            std::fprintf(stderr, "velmora: rb agreed HEAL %u→%u (aged out of ring; hc=%u oldest=%u)\n",
                         g_agreed_through, n, hc_t, oldest);
            g_agreed_through = g_agreed_span_lo = n;
            advertise_agreed_resolved(n);
            return;
        }
        // Even without confirmation a watermark older than the whole ring is moved, since it can
        // match no load at all.
        if (g_agreed_through < oldest)
            raise_agreed_to_newest_interval_snap(oldest, newest, o, "HEAL-FORCE", hc_t);
        return;
    }
    // The ledger has a usable tick inside the ring, and advance_agreed_watermark_from_hc can build
    // on it. The unproven start below is not needed then.
    if (hc_t >= oldest && confirmed(hc_t))
        return;
    raise_agreed_to_newest_interval_snap(oldest, newest, o, "BOOTSTRAP", hc_t);
}

// ---- realignment ----------------------------------------------------------------------------

void clear_rewind_cooldown(const char* reason)
{
    g_rewind_cooldown_until = 0;
    g_promote_sweep = 0;
    std::fprintf(stderr, "velmora: rb rewind cooldown cleared (%s)\n", reason ? reason : "?");
}

// Chooses where live play goes on after a failed episode. The best proven state comes first: the
// matched pin, the matched load, the agreed tick, and only with a fork cap the newest snapshot
// below it. 0 means that the machine stays where it is.
int pick_realign_tip(uint32_t* tick)
{
    const uint32_t cap = g_bl_fork_cap;
    // Two conditions for each candidate: below the fork cap, and with all inputs after it still at
    // hand. Without the second the rerun would stop for good at the first lost input.
    auto usable = [&](uint32_t t) { return (!cap || t < cap) && realign_inputs_held(t); };
    uint32_t t = 0;
    if (g_episode_baseline_matched && g_pin_valid && usable(g_pin_tick))
        t = g_pin_tick;
    else if (g_episode_baseline_matched && held(g_episode_load_tick) && usable(g_episode_load_tick))
        t = g_episode_load_tick;
    else if (g_agreed_valid && held(g_agreed_through) && usable(g_agreed_through))
        t = g_agreed_through;
    else if (cap && search_down(cap - 1, [](uint32_t) { return true; }, t) && realign_inputs_held(t))
        std::fprintf(stderr, "velmora: rb realign tip below fork cap %u → %u\n", cap, t);
    else
        return 0;
    if (tick)
        *tick = t;
    return 1;
}

// Goes to the tick a peer named in its ABORT, so that both continue from the same state. 0 means
// that it was not possible or not needed, and the caller may use its own choice.
int honor_peer_abort_realign(uint32_t tick, int applied, const char* reason)
{
    // With a cap of 1 only tick 0 lies below it, and that is not used as a realign point.
    if (!g_ring || !g_rb || !tick || g_bl_fork_cap == 1)
        return 0;
    const char* why = reason ? reason : "?";
    const uint32_t start = g_bl_fork_cap ? std::min(tick, g_bl_fork_cap - 1) : tick;
    uint32_t snap = 0;
    // If the tick itself is not held, the nearest snapshot below is taken and the ticks in between
    // are run again.
    if (!search_down(start, [](uint32_t t) { return t != 0; }, snap))
        return 0;
    // A realign that would stall is worse than staying live, so it is declined here, before
    // anything has changed.
    if (!realign_inputs_held(snap)) {
        std::fprintf(stderr, "velmora: rb peer abort realign %u declined (snap=%u) — remote inputs after it lost\n",
                     tick, snap);
        return 0;
    }
    // This machine agreed to more than the peer did. The watermark, the ledger, the controller and
    // a later pin are all brought down, since the peer will not stand by those ticks.
    if (g_agreed_valid && g_agreed_through > tick) {
        std::fprintf(stderr,
                     "velmora: rb peer abort realign honor %u (snap=%u, agreed was %u — unilateral tip rolled back)\n",
                     tick, snap, g_agreed_through);
        g_agreed_through = tick;
        g_agreed_span_lo = std::min(snap, tick);
        rnet_rb_demote_resolved_through(g_rb, tick);
        if (RNetHashConfirm* hc = ledger())
            rnet_hc_prime_after(hc, tick);
        if (g_pin_valid && g_pin_tick > tick)
            pin_free();
        g_episode_baseline_matched = 0;
        schedule_live_realign(snap, why);
    } else if (applied) {
        std::fprintf(stderr, "velmora: rb peer abort realign follow %u (snap=%u)\n", tick, snap);
        schedule_live_realign(snap, why);
    } else {
        // The episode was not applied here and the watermark is not too high, but this machine has
        // run on past the snapshot. It goes back only if more than one tick lies between.
        const uint32_t live = sim_tick();
        if (!session() || live <= snap + 1)
            return 0;
        std::fprintf(stderr, "velmora: rb peer abort realign live-ahead %u (snap=%u live=%u)\n", tick, snap, live);
        schedule_live_realign(snap, why);
        // After going back more than 8 ticks the scheduler is told to catch up, because the
        // machine would otherwise stay that far behind its peer.
        if (live - snap > 8) {
            np_sched_arm_absurd_invent_catchup();
            return 1;
        }
    }
    if (has_text(reason, "baseline"))
        np_sched_arm_absurd_invent_catchup();
    return 1;
}

// Where to realign after a refused load. Normally that is the demoted tick; if inputs after it are
// lost, it is a snapshot past the gap, because the rerun would stop in the gap.
uint32_t nack_realign_tick(uint32_t demote, uint32_t live)
{
    const uint32_t hole = remote_wire_hole_end_after(demote, live);
    if (!hole)
        return demote;
    // Past the hole: the first snapshot from its end on, else the newest one.
    uint32_t to = 0;
    const uint32_t newest = rbe_snap_ring_count(g_ring) ? rbe_snap_ring_newest_tick(g_ring) : 0;
    // The last missing tick itself may be used: its snapshot holds the machine after it ran, so
    // the rerun begins with an input that is there.
    for (uint32_t t = hole; t <= newest && !to; ++t)
        if (held(t))
            to = t;
    if (!to)
        to = newest;
    std::fprintf(stderr, "velmora: rb NACK hole-guard realign_to=%u (demote=%u hole_end=%u)\n", to, demote, hole);
    return to;
}

// Looks for lost remote inputs between two ticks and returns the last tick of the last closed gap,
// 0 when there is none. With 101 held, 102 to 104 missing and 105 held, the answer is 104.
uint32_t remote_wire_hole_end_after(uint32_t demote, uint32_t end)
{
    RNetSession* s = session();
    if (!s || demote >= end)
        return 0;
    if (g_bind.seats && *g_bind.seats && *g_bind.seats < 2)
        return 0;
    bool open = false, found = false;
    uint32_t lo = 0, hole_lo = 0, hole_hi = 0;
    // A gap counts once a later frame is found, because only then has the peer moved past it.
    // Missing ticks at the very end may simply not have arrived; realign_inputs_held looks at
    // those.
    for (uint64_t t = uint64_t(demote) + 1; t <= end; ++t) {
        if (!remote_input_present(uint32_t(t))) {
            if (!open)
                lo = uint32_t(t);
            open = true;
        } else if (open) {
            open = false;
            found = true;
            hole_lo = lo;
            hole_hi = uint32_t(t - 1);
        }
    }
    if (!found)
        return 0;
    std::fprintf(stderr, "velmora: rb wire hole %u..%u after demote=%u — realign there would stall\n", hole_lo, hole_hi,
                 demote);
    return hole_hi;
}

// Ends an episode that failed and decides what is learned from it: a cap for the next load, the
// class the peer is told, where live play goes on and how long to wait. The decisions are made
// from words in the reason text, so the texts given by callers are part of the interface.
void abort_episode_realign(const char* reason)
{
    const char* why = reason ? reason : "realign";
    const uint32_t live = sim_tick();
    const uint32_t load = g_episode_load_tick;
    const bool baseline = has_text(why, "baseline"), fmv = has_text(why, "FMV media");
    // 1. The fork cap.
    if (baseline || fmv) {
        uint32_t fork = load;
        if (fmv && !fork)
            number_after(why, "load=", fork);
        // The cap only goes down, so a second failure at a lower tick halves in on a state both
        // machines share.
        if (fork && (!g_bl_fork_cap || fork < g_bl_fork_cap)) {
            g_bl_fork_cap = fork;
            std::fprintf(stderr, "velmora: rb fork cap — next load must be < %u (%s)\n", fork,
                         fmv ? "FMV media load" : "baseline mismatch there");
        }
    }
    // 2. Resimulation divergence.
    if (has_text(why, "resim core")) {
        uint32_t at = 0;
        // The same tick again lengthens the streak and another tick starts a new one. A reason
        // from which no tick can be read counts as a repeat.
        if (number_after(why, "sim=", at) && at && at != g_resim_diverge_tick) {
            g_resim_diverge_tick = at;
            g_resim_diverge_streak = 1;
        } else {
            ++g_resim_diverge_streak;
        }
        // When the replay agreed with the peer's digests from the load up to the diverging tick,
        // the snapshots up to that tick are proven: only from it on is the timeline in doubt (the
        // peer's digest of it may even be one it took on a prediction of its own).
        uint32_t fork = load;
        if (RNetHashConfirm* hc = ledger(); hc && load && at > load + 1 && rnet_hc_confirm_through(hc, at - 1))
            fork = at;
        // Here too the cap is only lowered. With a load at 96 and a divergence at 110 after
        // agreement through 109 the cap becomes 110, so 96 and later snapshots below it stay
        // usable.
        if (fork && (!g_bl_fork_cap || fork < g_bl_fork_cap)) {
            g_bl_fork_cap = fork;
            std::fprintf(stderr, "velmora: rb fork cap — next load must be < %u (resim diverge %s)\n", fork,
                         fork == load ? "there" : "after the ticks that agreed");
        }
        // A second divergence at the same tick from a matched start shows that replaying does not
        // lead to the same result. The machine is put back to the load and a long cooldown
        // follows.
        if (g_resim_diverge_streak > 1) {
            std::fprintf(stderr,
                         "velmora: rb DESYNC — resim diverge storm sim=%u (%u× same tick; matched baseline "
                         "nondeterminism) — §114 keep-live KF stream, cooldown %u ticks\n",
                         g_resim_diverge_tick, g_resim_diverge_streak, 600u);
            g_abort_wire_class = 2;
            g_abort_wire_realign_tick = 0;
            abort_episode(why);
            // The cap raised for this divergence is taken back, because the load itself was proven
            // and the realign needs it.
            if (g_bl_fork_cap == fork)
                g_bl_fork_cap = 0;
            if (held(load))
                schedule_live_realign(load, "§114 resim storm keep pin");
            raise_cooldown(live + 600, "DESYNC resim diverge storm");
            return;
        }
    } else if (!baseline) {
        // Any other reason, except one about baselines, breaks the series of divergences.
        g_resim_diverge_tick = 0;
        g_resim_diverge_streak = 0;
    }
    // 3. The realign point.
    uint32_t tip = 0;
    // Chosen after the cap has been updated, so the point lies below it, and before the abort,
    // which clears the proof of a matched baseline.
    const bool found = pick_realign_tip(&tip) != 0;
    // 5. A fork that keeps coming back at one tick.
    if (baseline) {
        // The tick by which repeated mismatches are recognised: the cap, or the realign point
        // without one.
        const uint32_t fork = g_bl_fork_cap ? g_bl_fork_cap : (found ? tip : 0);
        if (fork == g_fork_streak_tick && g_fork_streak) {
            // The fourth mismatch at the same fork. Going back has not helped three times, so the
            // machine stays live with a cooldown of 600 ticks.
            if (++g_fork_streak >= 4) {
                std::fprintf(stderr,
                             "velmora: rb DESYNC — unrecoverable fork at tick=%u (%u consecutive baseline mismatches: "
                             "%s) — keep-live, cooldown %u ticks\n",
                             fork, g_fork_streak, why, 600u);
                g_abort_wire_class = 2;
                g_abort_wire_realign_tick = 0;
                abort_episode(why);
                raise_cooldown(live + 600, "DESYNC fork storm");
                return;
            }
        } else {
            g_fork_streak_tick = fork;
            g_fork_streak = 1;
        }
    } else if (!g_bl_fork_cap) {
        // With no cap left, the fork has been passed and the streak is over. While a cap exists
        // the count is kept, since other failures may come in between.
        g_fork_streak = 0;
        g_fork_streak_tick = 0;
    }
    // 6. Class and cooldown.
    uint32_t cls = 1, cooldown = 24;
    // Nothing to go back to is the most severe class, with 90 ticks of cooldown. It gives the
    // machines time to make new snapshots.
    if (!found) {
        ++g_bl_mismatch_streak;
        cls = 3;
        cooldown = 90;
    } else if (has_text(why, "post ")) {
        // Both machines had the same start and only the tips differed. Class 0 lets the next
        // repair begin at once from the realign point.
        g_bl_mismatch_streak = 0;
        cls = 0;
        cooldown = 0;
    } else if (baseline || fmv || has_text(why, "resim core") || has_text(why, "desync")) {
        ++g_bl_mismatch_streak;
        // The first failure of this kind costs 24 ticks, further ones in a row cost 48.
        cls = g_bl_mismatch_streak > 1 ? 2 : 1;
        cooldown = cls == 2 ? 48 : 24;
    } else {
        g_bl_mismatch_streak = 0;
    }
    // 7. Abort, then realign.
    g_abort_wire_class = cls;
    // Both values are sent by the abort and reset there, so they are set right before it.
    g_abort_wire_realign_tick = found ? tip : 0;
    abort_episode(why);
    bool realigned = false;
    // Queued after the abort, which may have queued a realign to the load tick by itself; this one
    // then takes its place in the slot.
    if (found)
        realigned = schedule_live_realign(tip, why) != 0;
    else if (baseline)
        std::fprintf(stderr, "velmora: rb realign SKIPPED — no snap below fork cap %u (%s); keep-live\n", g_bl_fork_cap,
                     why);
    // 8. Cooldown.
    char text[320];
    std::snprintf(text, sizeof text, "%s (live=%u streak=%u class=%u)", why, live, g_bl_mismatch_streak, cls);
    // The cooldown is counted from the live tick read at the start. The realign may have moved the
    // sim tick back, so the wait covers the ticks that are run again too.
    if (cls == 0)
        clear_rewind_cooldown(text);
    else
        raise_cooldown(live + cooldown, text);
    // 9.
    if (realigned && baseline)
        np_sched_arm_absurd_invent_catchup();
}

// Copies the agreement out as a whole, for tests and for reading; changes to the copy have no
// effect until psx_netplay_rb_set_agreement is called. The order of the values has to match the
// struct's members.
void psx_netplay_rb_agreement(RbAgreementState* out)
{
    if (!out)
        return;
    *out = RbAgreementState{g_agreed_valid,         g_agreed_through,       g_agreed_span_lo,
                            g_local_advertised_through, g_peer_resolved_through, g_bl_fork_cap,
                            g_peer_nack_floor,      g_rewind_cooldown_until, g_promote_sweep,
                            g_bl_mismatch_streak,   g_fork_streak,          g_fork_streak_tick,
                            g_episode_baseline_matched, g_episode_load_tick, g_post_tip_hold_holdoff_t0_ms,
                            g_peer_frontier_keep};
}

void psx_netplay_rb_set_agreement(const RbAgreementState* in)
{
    if (!in)
        return;
    g_agreed_valid = in->agreed_valid;
    g_agreed_through = in->agreed_through;
    g_agreed_span_lo = in->agreed_span_lo;
    g_local_advertised_through = in->local_advertised_through;
    g_peer_resolved_through = in->peer_resolved_through;
    g_bl_fork_cap = in->fork_cap;
    g_peer_nack_floor = in->peer_nack_floor;
    g_rewind_cooldown_until = in->rewind_cooldown_until;
    // The stillness clock is reset, so a cooldown set this way is timed from the next question
    // about it and not from an older observation.
    g_cooldown_seen_ms = 0;
    g_promote_sweep = in->promote_sweep;
    g_bl_mismatch_streak = in->bl_mismatch_streak;
    g_fork_streak = in->fork_streak;
    g_fork_streak_tick = in->fork_streak_tick;
    g_episode_baseline_matched = in->episode_baseline_matched;
    g_episode_load_tick = in->episode_load_tick;
    g_post_tip_hold_holdoff_t0_ms = in->post_tip_hold_holdoff_t0_ms;
    g_peer_frontier_keep = in->peer_frontier_keep;
}

}  // extern "C"
