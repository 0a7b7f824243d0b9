// Snapshots and loads: the ring cadence, the baseline pin, pending loads and resume addresses.
#include "rb_engine_state.h"

#include "psx/boot_state.h"
#include "psx/cdrom.h"
#include "psx/cycles.h"
#include "psx/frontend_notify.h"
#include "psx/gpu.h"
#include "psx/gpu_vblank.h"
#include "psx/hash.h"
#include "psx/interrupts.h"
#include "psx/mdec.h"
#include "psx/memory.h"
#include "psx/np_sched.h"
#include "psx/rnet_proto.h"
#include "psx/rnet_session.h"
#include "psx/scheduler.h"
#include "psx/sio.h"
#include "psx/spu.h"
#include "psx/state_digest.h"
#include "psx/state_upcalls.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace rbe {

// Both bounds are inclusive.
bool in_bios(uint32_t pc) { return pc >= kBiosLo && pc <= kBiosHi; }

// Alignment, dispatch and vector tests shared by every resume candidate.
bool pc_basic_ok(uint32_t pc)
{
    // The low two bits must be clear because MIPS instructions are word aligned. 0xBFC00180 is the
    // exception vector in ROM, where a resume would enter the handler with no exception behind it.
    if (pc & 3u || !psx_is_dispatchable(pc) || pc == 0xBFC00180u)
        return false;
    // The mask clears bits 7, 1 and 0, so one comparison rejects both 0x80000000 and 0x80000080,
    // the exception vectors in RAM. An address such as 0x80000100 keeps bit 8 and passes.
    return (pc & ~0x83u) != 0x80000000u;
}

// Gives the pinned buffer back and clears every pin field together, so pin_holds cannot match a
// tick whose data is gone.
void pin_free()
{
    rbe_snap_buffer_give(g_rbe.pin_data);
    g_rbe.pin_data = nullptr;
    g_rbe.pin_size = 0;
    g_rbe.pin_valid = 0;
    g_rbe.pin_tick = 0;
}

// The valid flag is needed beside the tick because 0 is a legitimate pinned tick as well as the
// cleared value.
bool pin_holds(uint32_t tick) { return g_rbe.pin_valid && g_rbe.pin_tick == tick && g_rbe.pin_data; }

// Copies the ring's snapshot of the tick into the pin, so the baseline survives when the ring
// later drops that tick. A tick the ring does not hold leaves the previous pin as it was.
void pin_baseline_from_ring(uint32_t tick)
{
    uint64_t size = 0;
    const uint8_t* blob = rbe_snap_ring_peek(g_rbe.ring, tick, &size);
    if (!blob || !size)
        return;
    // Into the pin it replaces when it can: then only what changed between the two is copied.
    uint8_t* copy = boot_state_copy_snap_buffer(blob, size, g_rbe.pin_data, g_rbe.pin_size);
    if (!copy)
        return;
    g_rbe.pin_data = nullptr;  // reused or released by the copy
    pin_free();
    g_rbe.pin_data = copy;
    g_rbe.pin_size = size;
    g_rbe.pin_tick = tick;
    g_rbe.pin_valid = 1;
    std::fprintf(stderr, "velmora: rb baseline pinned tick=%u bytes=%zu\n", tick, size_t(size));
}

// Saves straight into the ring and leaves the two output parameters unfilled. Returns -1 when
// there is no ring, CPU or integrity pair, when no resume address is usable, or when the ring
// refuses the save.
int host_save_state(void*, uint32_t tick, uint8_t**, uint64_t*)
{
    CPUState* cpu = bound_cpu();
    uint32_t a = 0, b = 0;
    if (!g_rbe.ring || !cpu || !integrity(a, b))
        return -1;
    const uint32_t pc = pick_snap_resume_pc(cpu, 0);
    if (!pc)
        return -1;
    // The resume address goes into a copy, so saving does not move the running CPU.
    CPUState copy = *cpu;
    copy.pc = pc;
    return netplay_snap_ring_save(g_rbe.ring, tick, &copy, a, b) ? 0 : -1;
}

// Only records the request; try_apply_pending_load does the work later. The 0 returned means the
// request was taken, not that the load succeeded: a failure there ends the episode through the
// abort calls.
int host_load_state(void*, uint32_t tick, const uint8_t*, uint64_t)
{
    g_rbe.pending_load_tick = tick;
    g_rbe.pending_load_valid = 1;
    return 0;
}

int host_advance_sim(void*) { return 0; }

// A digest of 0 also stands for no bound CPU.
uint32_t host_state_digest(void*)
{
    CPUState* cpu = bound_cpu();
    return cpu ? netplay_core_digest(cpu) : 0;
}

int host_hash_confirm_through(void*, uint32_t tick)
{
    // Bit 0 of bound guards the pointers in g_rbe.bind, here and in the functions below, and has
    // to be tested before they are read.
    return (g_rbe.bound & 1) && g_rbe.bind.ledger ? rnet_hc_confirm_through(g_rbe.bind.ledger, tick) : 0;
}

// Looks for the row in order of authority: the frame received from the peer, then the input
// history, and last an invented idle row. Returns 1 when one of them filled the row.
int host_get_input_row(void*, uint32_t seat, uint32_t tick, RNetInputRow* out)
{
    if (host_promote_from_session(int(seat), tick, out))
        return 1;
    RNetInputHistory* ih = (g_rbe.bound & 1) ? g_rbe.bind.input_history : nullptr;
    if (!ih)
        return 0;
    if (rnet_ih_get(ih, seat, tick, out))
        return 1;
    return rnet_ih_invent_idle(ih, seat, tick, out) ? 1 : 0;
}

int host_promote_from_session(int seat, uint32_t tick, RNetInputRow* out)
{
    if (!(g_rbe.bound & 1) || !g_rbe.bind.session || !*g_rbe.bind.session || !g_rbe.bind.input_history || seat < 0)
        return 0;
    RNetSession* s = *g_rbe.bind.session;
    // Frames are filed under wire ticks, so the simulation tick is translated before the lookup;
    // the row built below still carries the simulation tick.
    const uint32_t wire = np_sched_wire_for_sim(tick);
    RNetInputFrame frame{};
    const uint32_t local = g_rbe.bind.local_slot ? *g_rbe.bind.local_slot : 0;
    // The local queue is read by the session itself; remote seats come from their wire frames.
    if (uint32_t(seat) == local || !rnet_session_peek_remote_input(s, uint32_t(seat), wire, &frame) ||
        frame.payload_len < 8)
        return 0;
    // The payload holds the buttons low byte first, then four stick bytes, then the mode: 0x34
    // 0x12 at the front gives buttons 0x1234. The length test above covers every byte read here.
    const uint8_t* d = frame.payload;
    PsxNetPad pad{};
    pad.buttons = uint16_t(d[0] | (d[1] << 8));
    for (int i = 0; i < 4; ++i)
        pad.stick[i] = d[2 + i];
    // The mode comes off the wire, so a value of 4 or more is replaced by 0 instead of being
    // passed on.
    pad.mode = d[6] >= 4 ? 0 : d[6];
    RNetInputRow row{};
    if (!netplay_ih_pad_to_frame(&pad, tick, 0, &row))
        return 0;
    // The history receives the row even when the caller passes no output pointer, so this can be
    // called just to record a received frame.
    rnet_ih_promote(g_rbe.bind.input_history, uint32_t(seat), &row);
    if (out)
        *out = row;
    return 1;
}

// Drops the snapshot of an evicted dense tick unless something still needs it.
bool tick_protected(uint32_t t)
{
    if (pin_holds(t))
        return true;
    // The active episode may still have to load this tick.
    if (rnet_rb_is_active(g_rbe.rb) && rnet_rb_get_load_tick(g_rbe.rb) == t)
        return true;
    // Without it a fork past the floor found no snapshot both machines take: the grid's ticks
    // below the peer's frontier lie at or under the floor.
    if (g_rbe.peer_nack_floor && t > g_rbe.peer_nack_floor && t == g_rbe.peer_frontier_keep)
        return true;
    // The agreed span includes both ends.
    return g_rbe.agreed_valid && t >= g_rbe.agreed_span_lo && t <= g_rbe.agreed_through;
}

// Whether the tick joined the dense ticks (a full list that may not let go of its oldest takes none).
bool tip_dense_push(uint32_t tick)
{
    if (!g_rbe.snap_dense)
        return false;
    // Outside a tip hold, or with no agreed tick, c is 0 and the list works as a plain sliding
    // window of snap_dense ticks. In a hold the larger cap applies and c marks the newest tick
    // that may be let go.
    const uint32_t c = rnet_rb_is_tip_holding(g_rbe.rb) && g_rbe.agreed_valid ? g_rbe.agreed_through : 0;
    const uint32_t cap = c ? kDenseCap : g_rbe.snap_dense;
    while (g_rbe.tip_dense.size() >= cap) {
        const uint32_t old = g_rbe.tip_dense.front();
        // In a hold, ticks above the agreed one are kept, since a repair may still start from
        // them. The loop then stops with the list full and the new tick is refused below.
        if (c && old > c)
            break;
        g_rbe.tip_dense.pop_front();
        // The tick has left the list either way. A protected one keeps its snapshot, but this list
        // will not drop it later.
        if (!tick_protected(old))
            rbe_snap_ring_drop_tick(g_rbe.ring, old);
    }
    if (g_rbe.tip_dense.size() >= kDenseCap)
        return false;
    g_rbe.tip_dense.push_back(tick);
    return true;
}

// Rebuilds what is derived from the machine state after its contents were replaced: cycle counts,
// interrupts and CD deadlines. The pc must already be set, as try_apply_pending_load does before
// calling.
void after_restore(CPUState* cpu)
{
    psx_cycles_resync_after_restore(cpu);
    interrupts_resync_after_restore();
    cdrom_resync_deadlines_after_restore();
    // CD audio is reset only when the snapshot did not bring its own and no XA or FMV stream is
    // running, since a reset would cut off sound that is still being fed.
    if (!g_spu_cd_restored && !cdrom_xa_stream_active() && !cdrom_fmv_stream_pending())
        spu_cd_audio_reset();
    // The flag describes one load only; left set, it would stop the next load from resetting stale
    // audio.
    g_spu_cd_restored = 0;
    g_psx_rb_native_code_upcalls.clear_lazy_miss();
    psx_frontend_on_rb_snap_loaded();
}

bool pc_resumable(uint32_t pc) { return rb_resume_pc_ok(pc) || (in_bios(pc) && pc_basic_ok(pc)); }

// Restores the requested tick and leaves a pending resume. A re-replay whose snapshot turns out
// stale falls back once to the episode's load tick.
void try_apply_pending_load(CPUState* cpu)
{
    uint32_t a = 0, b = 0;
    // Leaving here keeps pending_load_valid set, so the request waits for a later call.
    if (!g_rbe.ring || !cpu || !integrity(a, b) || g_psx_rb_netplay_upcalls.coordinated_load_open())
        return;
    // Each path through the body returns, except a stale re-replay that requests the episode's
    // load tick and goes round again. The fallback must be older than the tick just tried, so the
    // second round cannot fall back to itself.
    while (g_rbe.pending_load_valid) {
        const bool live = g_rbe.live_realign_pending != 0;
        const bool rereplay = g_rbe.tip_extend_rereplay != 0;
        const uint32_t tick = g_rbe.pending_load_tick;
        if (!live && rereplay && tip_extend_keep_live(tick))
            return;
        if (!live && g_rbe.ownership_skip_snap) {
            const bool at_agreed = g_rbe.agreed_valid && g_rbe.agreed_through == tick;
            // Cleared before it is acted on, so it covers one attempt. If the tick is not the
            // agreed one, or skip_snap_continue declines, the ordinary load below runs.
            g_rbe.ownership_skip_snap = 0;
            if (at_agreed && skip_snap_continue(cpu, tick, a, b))
                return;
        }
        // The request stays pending until the keyframe is ready.
        if (g_rbe.media_kf_episode && !g_rbe.media_kf_ready)
            return;
        // The first load of an ordinary episode reads the ring and is pinned afterwards; realigns,
        // re-replays and media keyframe episodes prefer the pin when it holds the tick.
        const bool from_pin = pin_holds(tick) && (live || rereplay || g_rbe.media_kf_episode);
        const char* src = from_pin ? "pin" : "ring";
        const int ok = from_pin ? boot_state_load_buffer(g_rbe.pin_data, g_rbe.pin_size, a, b, cpu)
                                : netplay_snap_ring_load(g_rbe.ring, tick, cpu, a, b);
        if (!ok) {
            std::fprintf(stderr, "velmora: rb snap load FAILED tick=%u (pin=%d has=%d count=%u newest=%u)\n", tick,
                         g_rbe.pin_valid ? int(g_rbe.pin_tick) : -1, rbe_snap_ring_has(g_rbe.ring, tick),
                         rbe_snap_ring_count(g_rbe.ring), rbe_snap_ring_newest_tick(g_rbe.ring));
            // Both flags are cleared so a load that cannot succeed is not tried again at each
            // poll. A failed live realign is only logged, while any other load goes to
            // abort_failed_load.
            g_rbe.live_realign_pending = 0;
            g_rbe.pending_load_valid = 0;
            if (!live)
                abort_failed_load(tick);
            return;
        }
        const uint32_t snap_pc = cpu->pc;
        uint32_t pc = rb_canonical_pc(snap_pc);
        const Audit audit = take_audit();
        g_rbe.pending_load_valid = 0;
        g_rbe.live_realign_pending = 0;
        // Tick 0 has to resume in the BIOS, even at an address that would be fine for any later
        // tick.
        if (tick == 0 && rb_resume_pc_ok(pc) && !in_bios(pc)) {
            uint32_t alt = pick_snap_resume_pc(cpu, 0);
            // The picker accepts game addresses once the simulation is past tick 0, so its answer
            // is checked again here. Without a BIOS candidate the start of the BIOS range is used.
            if (!alt || !in_bios(alt))
                alt = kBiosLo;
            std::fprintf(stderr, "velmora: rb snap tick=0 rejected game pc=0x%08x -> 0x%08x\n", pc, alt);
            pc = alt;
        } else if (!pc_resumable(pc)) {
            // The CPU already holds the loaded state, so the return address and pc offered as
            // candidates are the snapshot's own.
            pc = pick_snap_resume_pc(cpu, 0);
            if (!pc) {
                char why[96];
                std::snprintf(why, sizeof why, "loaded snap tick=%u has no safe resume pc (snap=0x%08x)", tick,
                              snap_pc);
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
        // The sticky address now follows the restored machine; otherwise a later pick could return
        // one from the run that was just discarded.
        note_good_bb_pc(pc);
        after_restore(cpu);
        // A snapshot of a tick just replayed must hold the machine that tick ended with.
        if (audit.valid && audit.sim == tick) {
            const uint32_t core = netplay_core_digest(cpu);
            // Only a re-replay acts on the difference. Other loads log it and continue from the
            // snapshot.
            if (core != audit.core) {
                std::fprintf(stderr,
                             "velmora: rb SNAP-STALE tick=%u snap_core=%08x fin_core=%08x pc=0x%08x snap_pc=0x%08x "
                             "src=%s — loaded snap differs from just-simulated state",
                             tick, core, audit.core, pc, snap_pc, src);
                if (rereplay) {
                    rbe_snap_ring_drop_tick(g_rbe.ring, tick);
                    // Lowered below the dropped tick, because psx_netplay_rb_request_snap skips
                    // ticks up to this mark outside a replay. Dropping tick 120 with the mark at
                    // 125 leaves 119, so 120 can be saved again. Tick 0 stays at 0 instead of
                    // wrapping.
                    g_rbe.auth_snap_through = std::min(g_rbe.auth_snap_through, tick ? tick - 1 : 0u);
                    const uint32_t fallback = g_rbe.episode_load_tick;
                    if (fallback < tick && (pin_holds(fallback) || rbe_snap_ring_has(g_rbe.ring, fallback))) {
                        std::fprintf(stderr, " — drop poison; fallback load=%u\n", fallback);
                        g_rbe.pending_load_tick = fallback;
                        g_rbe.pending_load_valid = 1;
                        continue;
                    }
                    std::fprintf(stderr, " — drop poison; no fallback (abort)\n");
                    abort_episode("tip-extend SNAP-STALE: no safe fallback");
                    return;
                }
                std::fprintf(stderr, "\n");
            }
        }
        // The guest does not resume here. psx_netplay_rb_flush_resume picks the address up once
        // the phase and the next tick allow it.
        g_rbe.pending_resume_pc = pc;
        g_rbe.pending_resume_valid = 1;
        g_rbe.live_resume_held = live ? 1 : 0;
        if (live) {
            realign_invalidate_evidence(tick);
            g_rbe.lone_realign = false;
            std::fprintf(stderr, "velmora: rb realign applied tick=%u pc=0x%08x core=%08x cd=%08x\n", tick, pc,
                         netplay_core_digest(cpu), netplay_cdrom_digest());
            // When the handshake is waiting for this same tick, the realign also serves as the
            // episode's load, with the same bookkeeping as an ordinary one.
            if (rnet_rb_get_phase(g_rbe.rb) == RNET_RB_BASELINE && rnet_rb_get_load_tick(g_rbe.rb) == tick) {
                g_rbe.snap_applied = 1;
                g_rbe.episode_load_tick = tick;
                pin_baseline_from_ring(tick);
                std::fprintf(stderr, "velmora: rb realign also episode snap load=%u (handshake)\n", tick);
            }
            return;
        }
        // The pin and episode_load_tick are left alone, so a further re-replay can still fall back
        // to the point where the episode began.
        if (rereplay) {
            g_rbe.tip_extend_rereplay = 0;
            std::fprintf(stderr, "velmora: rb tip-extend snap applied tick=%u pc=0x%08x (episode pin kept load=%u)\n",
                         tick, pc, g_rbe.episode_load_tick);
            arm_rereplay_after_load(tick);
            return;
        }
        g_rbe.snap_applied = 1;
        g_rbe.episode_load_tick = tick;
        pin_baseline_from_ring(tick);
        std::fprintf(stderr, "velmora: rb snap applied tick=%u pc=0x%08x (resume deferred)\n", tick, pc);
        if (rb_fmv_media_active()) {
            if (!g_rbe.was_in_fmv) {
                g_rbe.was_in_fmv = 1;
                std::fprintf(stderr, "velmora: rb FMV rewind-defer ON (depth24/mdec; media_kf=%d)\n",
                             rb_media_kf_enabled());
            }
            // Zero marks an unset lower bound, so the first load sets it. Loads at 300, 280 and
            // 320 leave a range of 280 to 320.
            g_rbe.fmv_media_lo = g_rbe.fmv_media_lo ? std::min(g_rbe.fmv_media_lo, tick) : tick;
            g_rbe.fmv_media_hi = std::max(g_rbe.fmv_media_hi, tick);
            // Loading into playing media ends in a realign, unless the tick is 0, the episode has
            // a media keyframe, or it belongs to an ownership chain.
            if (tick && !g_rbe.media_kf_episode && !g_rbe.ownership_chain_hops) {
                char why[64];
                std::snprintf(why, sizeof why, "episode load into FMV media (load=%u)", tick);
                abort_episode_realign(why);
                return;
            }
        }
        // Comes after the pin is taken and the media test is passed, so an episode aborted above
        // does not reach it.
        maybe_send_baseline();
        return;
    }
}

// Where a snapshot of the running machine resumes: the compiled interrupt resume point, else the
// last interrupt check, else the CPU's pc.
uint32_t snap_resume_hint(const CPUState* cpu)
{
    const uint32_t irq = psx_compiled_irq_resume_pc(), check = psx_last_irq_check_pc();
    if (irq && psx_is_dispatchable(irq))
        return irq;
    if (check && psx_is_dispatchable(check))
        return check;
    // The CPU's own pc is returned untested, so the caller has to check it before resuming there.
    return cpu ? cpu->pc : 0;
}

}  // namespace rbe

extern "C" {

// Pins the running machine as the baseline for the tick and refreshes the ring to match. Returns 0
// with the old pin and the ring untouched when no complete snapshot could be made.
int pin_baseline_from_cpu(uint32_t tick)
{
    CPUState* cpu = bound_cpu();
    uint32_t a = 0, b = 0;
    if (!cpu || !g_rbe.ring || !integrity(a, b))
        return 0;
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
    // The old pin is released only now that its replacement is complete.
    pin_free();
    g_rbe.pin_data = data;
    g_rbe.pin_size = size;
    g_rbe.pin_tick = tick;
    g_rbe.pin_valid = 1;
    // The ring gets a separate copy, since pin and ring release their buffers independently. If
    // the copy fails, the pin still stands.
    if (uint8_t* ring_copy = boot_state_copy_snap_buffer(data, size, nullptr, 0))
        rbe_snap_ring_store(g_rbe.ring, tick, ring_copy, size);
    // Later snapshots were taken before this baseline was set and need not follow from it, so a
    // load must not find them.
    const uint32_t dropped = rbe_snap_ring_drop_after(g_rbe.ring, tick);
    // Raised so that an ordinary snapshot request does not save over this tick.
    g_rbe.auth_snap_through = std::max(g_rbe.auth_snap_through, tick);
    // The digest is taken from the copy with the substituted pc, so it can differ from the audited
    // one through the pc alone. The message therefore prints both addresses.
    const uint32_t core = netplay_core_digest(&copy);
    static OncePer s_log_skew;
    if (g_rbe.resim_audit_valid && g_rbe.resim_audit_sim == tick && g_rbe.resim_audit_core != core && s_log_skew.first(tick))
        std::fprintf(stderr,
                     "velmora: rb PIN-SKEW tick=%u pin_core=%08x fin_core=%08x live_pc=0x%08x snap_pc=0x%08x — pc "
                     "substitution shifts digest at save\n",
                     tick, core, g_rbe.resim_audit_core, cpu->pc, pc);
    std::fprintf(stderr,
                 "velmora: rb baseline pinned from CPU tick=%u bytes=%zu core=%08x (ring refresh; dropped_after=%u)\n",
                 tick, size_t(size), core, dropped);
    return 1;
}

// Prints a separate checksum for each group of registers, so that comparing the logs of two
// machines shows which group diverged first.
void log_cpu_digest_split(const CPUState* cpu, const char* name)
{
    if (!cpu)
        return;
    const char* n = name ? name : "?";
    auto crc = [](const void* p, size_t len) { return ~crc32_update(0xFFFFFFFFu, p, len); };
    const uint32_t hi_lo[2] = {cpu->hi, cpu->lo};
    const uint32_t cop0[3] = {cpu->cop0[PSX_COP0_SR], cpu->cop0[PSX_COP0_CAUSE], cpu->cop0[PSX_COP0_EPC]};
    // The control registers continue the checksum of the data registers, giving one value for both
    // blocks.
    const uint32_t gte = ~crc32_update(crc32_update(0xFFFFFFFFu, cpu->gte_data, sizeof cpu->gte_data), cpu->gte_ctrl,
                                       sizeof cpu->gte_ctrl);
    std::fprintf(stderr, "velmora: rb cpu-split %s raw_pc=%08x sticky=%08x gpr=%08x hi_lo=%08x cop0=%08x gte=%08x\n", n,
                 cpu->pc, g_rbe.last_good_bb_pc, crc(cpu->gpr, sizeof cpu->gpr), crc(hi_lo, sizeof hi_lo),
                 crc(cop0, sizeof cop0), gte);
    // strcmp returns nonzero for a mismatch, so this leaves unless the name is one of the three;
    // the full register dump is kept for those points.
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
    // Tick n+1 starts from the state tick n ended with, so "arm" reuses the recorded digest: "fin"
    // at 41 followed by "arm" at 42 prints the same core.
    if (!std::strcmp(n, "arm") && g_rbe.resim_audit_valid && sim == g_rbe.resim_audit_sim + 1) {
        core = g_rbe.resim_audit_core;
    } else {
        CPUState copy = *cpu;
        // A raw pc that cannot be resumed is replaced in the copy by the sticky one, so the digest
        // uses an address a snapshot could also carry.
        if (!rb_resume_pc_ok(copy.pc) && rb_resume_pc_ok(g_rbe.last_good_bb_pc))
            copy.pc = g_rbe.last_good_bb_pc;
        core = netplay_core_digest(&copy);
    }
    // Only "fin" updates the record, which the next "arm" and the skew check in
    // pin_baseline_from_cpu read.
    if (!std::strcmp(n, "fin")) {
        g_rbe.resim_audit_valid = 1;
        g_rbe.resim_audit_sim = sim;
        g_rbe.resim_audit_core = core;
    }
    std::fprintf(stderr, "velmora: rb audit %s sim=%u dig=%08x core=%08x av=00000000 cd=00000000 cyc=%llu", n, sim, core,
                 core, static_cast<unsigned long long>(psx_get_cycle_count()));
    for (uint32_t seat = 0; seat < seat_count(); ++seat) {
        RNetInputRow row{};
        // A seat without a valid sealed row is printed as dashes, which keeps it distinct from a
        // pad with nothing pressed.
        if (!g_rbe.rb || !rnet_rb_get_sealed_frame(g_rbe.rb, seat, sim, &row) || !row.valid) {
            std::fprintf(stderr, " s%u=----", seat);
            continue;
        }
        std::fprintf(stderr, " s%u=%04x%s:t%u:%02x%02x%02x%02x", seat, row.buttons, row.pad_mode ? "A" : "",
                     row.pad_mode, uint8_t(row.x), uint8_t(row.y), row.axis3, row.axis4);
    }
    std::fprintf(stderr, "\n");
}

// Sets each flag that steers the load, on or off, so nothing left from an earlier load changes the
// path taken. The result is 0 both for a failed load and for one still waiting.
int psx_netplay_rb_test_load(CPUState* cpu, uint32_t tick, uint32_t flags)
{
    g_rbe.pending_load_tick = tick;
    g_rbe.pending_load_valid = 1;
    g_rbe.live_realign_pending = 0;
    g_rbe.pending_resume_valid = 0;
    g_rbe.tip_extend_rereplay = (flags & RB_TEST_LOAD_REREPLAY) ? 1 : 0;
    g_rbe.ownership_skip_snap = (flags & RB_TEST_LOAD_SKIP_SNAP) ? 1 : 0;
    g_rbe.media_kf_episode = (flags & RB_TEST_LOAD_MEDIA_KF) ? 1 : 0;
    g_rbe.media_kf_ready = (flags & RB_TEST_LOAD_MEDIA_KF_READY) ? 1 : 0;
    try_apply_pending_load(cpu);
    return g_rbe.pending_resume_valid;
}

// Replaces two particular addresses by fixed others and passes the rest through. Neither
// replacement is itself replaced, so applying this twice changes nothing; that matters because the
// pick, the load and the flush each apply it.
uint32_t rb_canonical_pc(uint32_t pc)
{
    if (pc == 0x8006CD54u)
        return 0x8006CDA0u;
    if (pc == 0x800768C8u)
        return 0x80076880u;
    return pc;
}

int rb_resume_pc_ok(uint32_t pc)
{
    if (!pc_basic_ok(pc))
        return 0;
    if (in_bios(pc))
        return 1;
    // Drops the segment bits so cached and uncached addresses compare alike: 0x80010000 and
    // 0xA0010000 both become 0x00010000. The first 0x1000 bytes of RAM are refused, and so is
    // anything past the RAM size.
    const uint32_t phys = pc & 0x1FFFFFFCu;
    return phys >= 0x1000u && phys < g_psx_ram_size;
}

void note_good_bb_pc(uint32_t pc)
{
    // An unusable address is ignored, so the last good one stays available as a fallback.
    if (rb_resume_pc_ok(pc))
        g_rbe.last_good_bb_pc = rb_canonical_pc(pc);
}

uint32_t psx_netplay_rb_sticky_bb_pc(void) { return g_rbe.last_good_bb_pc; }

int psx_netplay_rb_top_level_resume_active(void) { return psx_scheduler_top_level_resume_active(); }

// Finds an address to continue from when the pc is lost during a top-level resume. Failure clears
// the resume state; success leaves it active.
int psx_netplay_rb_recover_null_pc(CPUState* cpu, uint32_t* out)
{
    if (!psx_scheduler_top_level_resume_active())
        return 0;
    if (!(g_rbe.bound & 1) || !g_rbe.ring) {
        psx_scheduler_top_level_resume_clear();
        return 0;
    }
    const uint32_t ra = cpu ? cpu->gpr[31] : 0;
    // The return address comes first here, unlike in pick_snap_resume_pc, which prefers the last
    // interrupt check.
    const uint32_t cands[4] = {ra, g_rbe.last_good_bb_pc, psx_last_irq_check_pc(), psx_compiled_irq_resume_pc()};
    for (uint32_t pc : cands) {
        if (!rb_resume_pc_ok(pc))
            continue;
        std::fprintf(stderr, "velmora: rb recover null-pc → 0x%08x (ra=0x%08x sticky=0x%08x)\n", pc, ra,
                     g_rbe.last_good_bb_pc);
        if (out)
            *out = pc;
        // The caller receives the address as found, while the sticky copy is stored in canonical
        // form.
        g_rbe.last_good_bb_pc = rb_canonical_pc(pc);
        return 1;
    }
    std::fprintf(stderr, "velmora: rb recover null-pc FAILED ra=0x%08x sticky=0x%08x\n", ra, g_rbe.last_good_bb_pc);
    psx_scheduler_top_level_resume_clear();
    return 0;
}

// Returns the first usable candidate, or 0 when there is none. The recorded addresses come before
// the return address and the caller's fallback, and the raw pc is tried last.
uint32_t pick_snap_resume_pc(const CPUState* cpu, uint32_t fallback)
{
    const uint32_t cands[6] = {psx_last_irq_check_pc(),    g_rbe.last_good_bb_pc, psx_compiled_irq_resume_pc(),
                               cpu ? cpu->gpr[31] : 0u,   fallback,          cpu ? cpu->pc : 0u};
    // At tick 0, or while the tick 0 snapshot is still to be saved, only BIOS addresses are
    // accepted; this matches the test try_apply_pending_load makes on that snapshot.
    const bool booted = sim_tick() != 0 && !(g_rbe.pending_save_valid && g_rbe.pending_save_tick == 0);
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

// Decides whether the tick deserves a snapshot and only notes it; psx_netplay_rb_poll saves it.
// There is one pending slot, so a new request replaces one not yet served.
void psx_netplay_rb_request_snap(uint32_t sim)
{
    if (!g_rbe.ring || pin_holds(sim))
        return;
    auto request = [&] {
        g_rbe.pending_save_tick = sim;
        g_rbe.pending_save_valid = 1;
    };
    if (g_rbe.rb) {
        // The active episode was loaded from this tick, so its snapshot must not be overwritten.
        if (rnet_rb_is_active(g_rbe.rb) && rnet_rb_get_load_tick(g_rbe.rb) == sim)
            return;
        if (rnet_rb_is_resimulating(g_rbe.rb)) {
            request();
            return;
        }
    }
    // These ticks already have a snapshot from a replay or a pin, which an ordinary save must not
    // replace.
    if (g_rbe.auth_snap_through && g_rbe.auth_snap_through >= sim)
        return;
    const uint32_t o = g_rbe.snap_interval;
    if (rnet_rb_is_tip_holding(g_rbe.rb) && g_rbe.snap_dense) {
        // A tick the dense list did not take would never be dropped again: a long hold would then
        // push every older snapshot out of the ring, the last ones a repair below the tip can load.
        if (tip_dense_push(sim) || o == 1 || sim % o == 0)
            request();
        return;
    }
    // Media do not replay reliably: snapshots on their own cadence while they play, and every tick
    // while the machines settle after them.
    if (rb_fmv_media_active()) {
        if (g_rbe.fmv_snap_interval != 1 && sim % g_rbe.fmv_snap_interval)
            return;
        g_rbe.fmv_dense_through = std::max(g_rbe.fmv_dense_through, sim);
        request();
        return;
    }
    const uint32_t now = sim_tick();
    // With media ended at 1000, the last condition holds below tick 1332, and only while also less
    // than 32 ticks past fmv_lockstep_until. The sums are 64-bit so they cannot wrap for large
    // ticks.
    if (now < g_rbe.fmv_settle_until || g_rbe.post_fmv_platform_nondet || g_rbe.fmv_unmatched_desync ||
        (g_rbe.fmv_media_end_sim && uint64_t(now) < uint64_t(g_rbe.fmv_media_end_sim) + 332 &&
         uint64_t(now) < uint64_t(g_rbe.fmv_lockstep_until) + 32)) {
        g_rbe.fmv_dense_through = std::max(g_rbe.fmv_dense_through, sim);
        request();
        return;
    }
    // Grid ticks stay off the dense list here, so evictions do not drop them.
    if (o == 1 || sim % o == 0) {
        request();
        return;
    }
    if (!g_rbe.snap_dense)
        return;
    // With 8 dense ticks and an interval of 16, ticks 17 to 24 fill the list and 25 evicts 17,
    // while the snapshot of 16 remains as a grid point.
    tip_dense_push(sim);
    request();
}

void psx_netplay_rb_poll(CPUState* cpu, uint32_t hint)
{
    if (!cpu || !g_rbe.ring)
        return;
    uint32_t a = 0, b = 0;
    // The save is handled before the load, because a load would replace the machine the save is
    // meant to capture.
    if (g_rbe.pending_save_valid && integrity(a, b)) {
        const uint32_t tick = g_rbe.pending_save_tick;
        const uint32_t sim = sim_tick();
        // The machine has moved past the requested tick, so saving now would file a later state
        // under the older number. The request is given up instead.
        if (sim > tick) {
            if (!g_rbe.logged_drop) {
                g_rbe.logged_drop = true;
                std::fprintf(stderr,
                             "velmora: rb snap save DROP tick=%u — sim advanced to %u before a dispatchable PC "
                             "(stale defer)\n",
                             tick, sim);
            }
            g_rbe.pending_save_valid = 0;
            if (g_rbe.pending_load_valid && g_rbe.live_realign_pending)
                try_apply_pending_load(cpu);
            return;
        }
        const uint32_t pc = pick_snap_resume_pc(cpu, hint);
        // The request stays pending and is tried again at the next poll; the message is printed
        // once per run of deferrals.
        if (!pc) {
            if (!g_rbe.logged_defer) {
                g_rbe.logged_defer = true;
                std::fprintf(stderr,
                             "velmora: rb snap save DEFERRED tick=%u — no dispatchable PC (hint=0x%08x cpu=0x%08x "
                             "irq=0x%08x check=0x%08x)\n",
                             tick, hint, cpu->pc, psx_compiled_irq_resume_pc(), psx_last_irq_check_pc());
            }
        } else {
            CPUState copy = *cpu;
            copy.pc = pc;
            // Done before the save reads the machine, so the first snapshot does not depend on how
            // the pads were left.
            if (tick == 0)
                sio_netplay_canonicalize_session_pads();
            if (netplay_snap_ring_save(g_rbe.ring, tick, &copy, a, b)) {
                note_good_bb_pc(pc);
                // Only saves made during a replay raise the mark; ordinary ones may still be
                // replaced by a later request.
                if (rnet_rb_is_resimulating(g_rbe.rb))
                    g_rbe.auth_snap_through = std::max(g_rbe.auth_snap_through, tick);
                if (rb_fmv_media_active()) {
                    uint64_t size = 0;
                    const uint8_t* blob = rbe_snap_ring_peek(g_rbe.ring, tick, &size);
                    if (blob)
                        media_crc_record(tick, uint32_t(size), rnet_checksum(blob, size_t(size)));
                }
                g_rbe.pending_save_valid = 0;
                // Re-arms these two messages, so a new run of deferrals or failures is reported
                // again.
                g_rbe.logged_defer = g_rbe.logged_save_fail = false;
                if (!g_rbe.logged_save_ok) {
                    g_rbe.logged_save_ok = true;
                    std::fprintf(stderr, "velmora: rb snap save ok tick=%u pc=0x%08x interval=%u (count=%u)\n", tick,
                                 pc, g_rbe.snap_interval, rbe_snap_ring_count(g_rbe.ring));
                }
            } else if (!g_rbe.logged_save_fail) {
                g_rbe.logged_save_fail = true;
                std::fprintf(stderr, "velmora: rb snap save FAILED tick=%u (ring stays empty until saves succeed)\n",
                             tick);
            }
        }
    }
    // Only live realigns are applied from the poll; other pending loads are left to other callers
    // of try_apply_pending_load.
    if (g_rbe.pending_load_valid && g_rbe.live_realign_pending)
        try_apply_pending_load(cpu);
}

// Hands the guest the address left by a load. The early returns keep the resume pending, so this
// can be called repeatedly until the conditions are met; once they are, a successful resume does
// not return.
void psx_netplay_rb_flush_resume(void)
{
    if (!g_rbe.pending_resume_valid)
        return;
    if (rnet_rb_is_active(g_rbe.rb) && rnet_rb_get_phase(g_rbe.rb) != RNET_RB_REPLAY)
        return;
    // A replay resumes the loaded machine into its next tick once that tick is armed with its pads
    // (the admission arms it when its rows are in): resumed before, the guest would run a frame on
    // the snapshot's inputs that the replay does not count, and the tick after it again.
    if (rnet_rb_is_active(g_rbe.rb) && !g_rbe.needs_advance && !g_rbe.empty_span_verify &&
        sim_tick() <= rnet_rb_get_target_tick(g_rbe.rb))
        return;
    // After a live realign the guest runs on from the snapshot only with the next tick admitted:
    // resumed at once it would run a frame of its own first, and part from the peer.
    if (!rnet_rb_is_active(g_rbe.rb) && !g_psx_rb_netplay_upcalls.live_realign_admit())
        return;
    CPUState* cpu = bound_cpu();
    uint32_t pc = g_rbe.pending_resume_pc;
    // Tested again because the resume may have waited since the load, and what is dispatchable can
    // change meanwhile.
    if (!pc_resumable(pc)) {
        const uint32_t alt = pick_snap_resume_pc(cpu, pc);
        std::fprintf(stderr, "velmora: rb flush_resume unsafe pc=0x%08x alt=0x%08x\n", pc, alt);
        if (!alt) {
            g_rbe.pending_resume_valid = 0;
            g_rbe.live_resume_held = 0;
            g_rbe.empty_span_verify = 0;
            abort_episode("flush_resume: no safe resume pc");
            return;
        }
        pc = alt;
    }
    // There is no tick to replay in this case, so the episode goes to verification at its target
    // before the guest runs on.
    if (g_rbe.empty_span_verify && rnet_rb_get_phase(g_rbe.rb) == RNET_RB_REPLAY) {
        g_rbe.empty_span_verify = 0;
        const uint32_t tip = rnet_rb_get_target_tick(g_rbe.rb);
        std::fprintf(stderr, "velmora: rb flush_resume empty-span verify tip=%u pc=0x%08x\n", tip, pc);
        enter_verify_at_tip(tip);
    }
    // All bookkeeping has to be finished before psx_scheduler_resume_at, which leaves by longjmp.
    // A flag still set at that point would make the next flush resume the same address again.
    g_rbe.pending_resume_valid = 0;
    g_rbe.live_resume_held = 0;
    g_rbe.replay_progress_ms = now_ms();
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
    if (media || cd.reading)
        g_psx_rb_netplay_upcalls.cd_bisect_arm(sim_tick(), 0);
    gpu_vblank_clear_deferred_present();
    // Cycles counted but not yet applied belong to the run being abandoned, so they are discarded
    // rather than charged to the restored machine. The pointer is cleared too, since the jump
    // leaves the code that was using it.
    if (g_psx_cyc_local_acc) {
        *g_psx_cyc_local_acc = 0;
        g_psx_cyc_local_acc = nullptr;
    }
    g_psx_cyc_bb_defer = 0;
    psx_cyc_batch_drop();
    psx_scheduler_resume_at(pc);
    // Reached only when the jump did not happen. The pending resume is already cleared, so the
    // episode is aborted instead of retried.
    std::fprintf(stderr, "velmora: rb flush_resume RETURNED (resume failed)\n");
    abort_episode("flush_resume returned (longjmp failed)");
}

}  // extern "C"

namespace {

// The machine asks the rollback engine for resume addresses.
[[maybe_unused]] const bool s_state_upcalls_filled = [] {
    // The initializer is positional, so its order must match the fields of PsxStateUpcalls; the
    // five null entries are left unfilled here. It runs during static initialization, before main,
    // and the bool exists only to trigger it.
    const PsxStateUpcalls upcalls = {nullptr, nullptr, nullptr, nullptr, nullptr, psx_netplay_rb_recover_null_pc, psx_netplay_rb_sticky_bb_pc};
    psx_core_set_state_upcalls(&upcalls);
    return true;
}();

}  // namespace
