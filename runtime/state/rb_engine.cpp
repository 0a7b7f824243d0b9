// The rollback engine over the episode controller, the snapshot ring and the baseline pin.
#include "psx/rb_engine.h"

#include "psx/boot_state.h"
#include "psx/cdrom.h"
#include "psx/cpu_state.h"
#include "psx/cycles.h"
#include "psx/dirty_dispatch.h"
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

constexpr uint32_t kRingDepth = 40;
constexpr uint32_t kDenseCap = 24;
constexpr uint32_t kBiosLo = 0xBFC00000u, kBiosHi = 0xBFCFFFFFu;

RNetRbBinding g_bind{};
uint8_t g_bound = 0;
RNetRb* g_rb = nullptr;
RbeSnapRing* g_ring = nullptr;
uint32_t* g_sim_source = nullptr;

uint32_t g_last_good_bb_pc = 0;
std::deque<uint32_t> g_tip_dense;

uint8_t g_pending_save_valid = 0;
uint32_t g_pending_save_tick = 0;
uint8_t g_pending_load_valid = 0;
uint32_t g_pending_load_tick = 0;
uint8_t g_pending_resume_valid = 0;
uint32_t g_pending_resume_pc = 0;
uint8_t g_live_realign_pending = 0;
uint8_t g_snap_applied = 0;
uint32_t g_episode_load_tick = 0;
uint32_t g_auth_snap_through = 0;
// The pending load belongs to a re-replay of the held tip.
uint8_t g_tip_extend_rereplay = 0;
// An ownership chain continues from the pin instead of reloading; hops of the running chain.
uint32_t g_ownership_skip_snap = 0;
uint32_t g_ownership_chain_hops = 0;
uint8_t g_empty_span_verify = 0;
int64_t g_replay_progress_ms = 0;

// The core digest of the machine when a replayed tick finished.
uint8_t s_resim_audit_valid = 0;
uint32_t s_resim_audit_sim = 0;
uint32_t s_resim_audit_core = 0;

// Media state the snapshot cadence reads; the media windows move it.
uint8_t g_was_in_fmv = 0;
uint32_t g_fmv_media_lo = 0, g_fmv_media_hi = 0, g_fmv_media_end_sim = 0;
uint32_t g_fmv_settle_until = 0, g_fmv_lockstep_until = 0;
uint8_t g_fmv_unmatched_desync = 0, g_post_fmv_platform_nondet = 0;
uint32_t g_fmv_dense_through = 0;
uint8_t g_media_kf_episode = 0, g_media_kf_ready = 0;
bool g_logged_fmv_defer = false;

// Checksums of the snapshots taken while media play, newest at g_media_crc_head - 1.
constexpr uint32_t kMediaCrcCap = 32;
struct MediaCrc {
    uint32_t tick, size, checksum;
};
MediaCrc g_media_crc[kMediaCrcCap] = {};
uint32_t g_media_crc_head = 0, g_media_crc_n = 0, g_media_crc_peer_match_through = 0;

uint8_t g_agreed_valid = 0;
uint32_t g_agreed_through = 0;
uint32_t g_agreed_span_lo = 0;
uint32_t g_peer_resolved_through = 0;
uint32_t g_peer_frontier[16] = {};
uint32_t g_local_advertised_through = 0;

uint8_t g_pin_valid = 0;
uint32_t g_pin_tick = 0;
uint8_t* g_pin_data = nullptr;
uint64_t g_pin_size = 0;

uint32_t g_episode_count = 0;
uint64_t g_replay_ticks = 0;
uint64_t g_replay_ticks_total = 0;
uint32_t g_bl_fork_cap = 0;
uint32_t g_peer_nack_floor = 0;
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
    g_snap_interval = interval < 0 ? 16 : uint32_t(interval);
    g_snap_dense = dense < 0 ? 8 : uint32_t(dense);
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

void set_sim_tick(uint32_t t)
{
    if (g_sim_source)
        *g_sim_source = t;
}

CPUState* bound_cpu()
{
    return (g_bound & 1) && g_bind.cpu ? *g_bind.cpu : nullptr;
}

bool integrity(uint32_t& a, uint32_t& b)
{
    if (!(g_bound & 1) || !g_bind.integrity_a || !g_bind.integrity_b)
        return false;
    a = *g_bind.integrity_a;
    b = *g_bind.integrity_b;
    return true;
}

uint32_t seat_count()
{
    return (g_bound & 1) && g_bind.seats && *g_bind.seats ? *g_bind.seats : 2;
}

bool in_bios(uint32_t pc) { return pc >= kBiosLo && pc <= kBiosHi; }

// Alignment, dispatch and vector tests shared by every resume candidate.
bool pc_basic_ok(uint32_t pc)
{
    if (pc & 3u || !psx_is_dispatchable(pc) || pc == 0xBFC00180u)
        return false;
    return (pc & ~0x83u) != 0x80000000u;
}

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
    if (!blob || !size)
        return;
    uint8_t* copy = rbe_snap_buffer_take(size);
    if (!copy)
        return;
    std::memcpy(copy, blob, size);
    pin_free();
    g_pin_data = copy;
    g_pin_size = size;
    g_pin_tick = tick;
    g_pin_valid = 1;
    std::fprintf(stderr, "velmora: rb baseline pinned tick=%u bytes=%zu\n", tick, size_t(size));
}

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
    g_media_kf_episode = g_media_kf_ready = 0;
    g_logged_fmv_defer = false;
    std::memset(g_media_crc, 0, sizeof g_media_crc);
    g_media_crc_head = g_media_crc_n = g_media_crc_peer_match_through = 0;
}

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
}

// Episodes are not run by this engine yet: leaving one resets the controller and its requests.
void abort_episode(const char* why)
{
    std::fprintf(stderr, "velmora: rb episode ABORT — %s (class=%u realign=%u)\n", why ? why : "?",
                 g_abort_wire_class, g_abort_wire_realign_tick);
    if (!g_live_realign_pending)
        g_pending_load_valid = 0;
    g_pending_resume_valid = 0;
    g_snap_applied = 0;
    g_empty_span_verify = 0;
    g_tip_extend_rereplay = 0;
    g_ownership_skip_snap = 0;
    g_ownership_chain_hops = 0;
    g_media_kf_episode = g_media_kf_ready = 0;
    rnet_rb_session_reset(g_rb);
    g_abort_wire_class = 1;
    g_abort_wire_realign_tick = 0;
}

// Neutral until two-peer episodes, tip extension and re-replays run in this engine.
void maybe_send_baseline() {}
int tip_extend_keep_live(uint32_t) { return 0; }
void arm_rereplay_after_load(uint32_t) {}
void enter_verify_at_tip(uint32_t) {}

int host_save_state(void*, uint32_t tick, uint8_t**, uint64_t*)
{
    CPUState* cpu = bound_cpu();
    uint32_t a = 0, b = 0;
    if (!g_ring || !cpu || !integrity(a, b))
        return -1;
    const uint32_t pc = pick_snap_resume_pc(cpu, 0);
    if (!pc)
        return -1;
    CPUState copy = *cpu;
    copy.pc = pc;
    return netplay_snap_ring_save(g_ring, tick, &copy, a, b) ? 0 : -1;
}

int host_load_state(void*, uint32_t tick, const uint8_t*, uint64_t)
{
    g_pending_load_tick = tick;
    g_pending_load_valid = 1;
    return 0;
}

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
    if (!(g_bound & 1) || !g_bind.session || !*g_bind.session || !g_bind.input_history || seat < 0)
        return 0;
    RNetSession* s = *g_bind.session;
    const uint32_t wire = np_sched_wire_for_sim(tick);
    RNetInputFrame frame{};
    const uint32_t local = g_bind.local_slot ? *g_bind.local_slot : 0;
    // The local queue is read by the session itself; remote seats come from their wire frames.
    if (uint32_t(seat) == local || !rnet_session_peek_remote_input(s, uint32_t(seat), wire, &frame) ||
        frame.payload_len < 8)
        return 0;
    const uint8_t* d = frame.payload;
    PsxNetPad pad{};
    pad.buttons = uint16_t(d[0] | (d[1] << 8));
    for (int i = 0; i < 4; ++i)
        pad.stick[i] = d[2 + i];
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
    return g_agreed_valid && t >= g_agreed_span_lo && t <= g_agreed_through;
}

void tip_dense_push(uint32_t tick)
{
    if (!g_snap_dense)
        return;
    const uint32_t c = rnet_rb_is_tip_holding(g_rb) && g_agreed_valid ? g_agreed_through : 0;
    const uint32_t cap = c ? kDenseCap : g_snap_dense;
    while (g_tip_dense.size() >= cap) {
        const uint32_t old = g_tip_dense.front();
        if (c && old > c)
            break;
        g_tip_dense.pop_front();
        if (!tick_protected(old))
            rbe_snap_ring_drop_tick(g_ring, old);
    }
    if (g_tip_dense.size() < kDenseCap)
        g_tip_dense.push_back(tick);
}

void after_restore(CPUState* cpu)
{
    psx_cycles_resync_after_restore(cpu);
    interrupts_resync_after_restore();
    cdrom_resync_deadlines_after_restore();
    if (!g_spu_cd_restored && !cdrom_xa_stream_active() && !cdrom_fmv_stream_pending())
        spu_cd_audio_reset();
    g_spu_cd_restored = 0;
    overlay_loader_clear_lazy_miss();
    psx_frontend_on_rb_snap_loaded();
}

void realign_invalidate_evidence(uint32_t tick)
{
    if ((g_bound & 1) && g_bind.ledger)
        rnet_hc_prime_after(g_bind.ledger, tick);
    if (g_agreed_valid && g_agreed_through > tick) {
        g_agreed_through = tick;
        g_agreed_span_lo = std::min(g_agreed_span_lo, tick);
    }
    g_peer_resolved_through = std::min(g_peer_resolved_through, tick);
    for (uint32_t& f : g_peer_frontier)
        f = std::min(f, tick);
    g_local_advertised_through = std::min(g_local_advertised_through, tick);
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
        MediaCrc& e = g_media_crc[(g_media_crc_head + kMediaCrcCap - 1 - i) % kMediaCrcCap];
        if (e.tick == tick)
            return &e;
    }
    return nullptr;
}

void media_crc_record(uint32_t tick, uint32_t size, uint32_t checksum)
{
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
        abort_episode("ownership skip-snap: no resume pc");
        return true;
    }
    cpu->pc = pc;
    note_good_bb_pc(pc);
    after_restore(cpu);
    take_audit();
    g_pending_load_valid = 0;
    g_pending_resume_pc = pc;
    g_pending_resume_valid = 1;
    g_snap_applied = 1;
    g_episode_load_tick = tick;
    set_sim_tick(tick + 1);
    std::fprintf(stderr,
                 "velmora: rb ownership continue skip-snap load=%u pc=0x%08x (pin restore; sim=%u; resume deferred)\n",
                 tick, pc, tick + 1);
    maybe_send_baseline();
    return true;
}

// Restores the requested tick and leaves a pending resume. A re-replay whose snapshot turns out
// stale falls back once to the episode's load tick.
void try_apply_pending_load(CPUState* cpu)
{
    uint32_t a = 0, b = 0;
    if (!g_ring || !cpu || !integrity(a, b))
        return;
    while (g_pending_load_valid) {
        const bool live = g_live_realign_pending != 0;
        const bool rereplay = g_tip_extend_rereplay != 0;
        const uint32_t tick = g_pending_load_tick;
        if (!live && rereplay && tip_extend_keep_live(tick))
            return;
        if (!live && g_ownership_skip_snap) {
            const bool at_agreed = g_agreed_valid && g_agreed_through == tick;
            g_ownership_skip_snap = 0;
            if (at_agreed && skip_snap_continue(cpu, tick, a, b))
                return;
        }
        if (g_media_kf_episode && !g_media_kf_ready)
            return;
        const bool from_pin = pin_holds(tick) && (live || rereplay || g_media_kf_episode);
        const char* src = from_pin ? "pin" : "ring";
        const int ok = from_pin ? boot_state_load_buffer(g_pin_data, g_pin_size, a, b, cpu)
                                : netplay_snap_ring_load(g_ring, tick, cpu, a, b);
        if (!ok) {
            std::fprintf(stderr, "velmora: rb snap load FAILED tick=%u (pin=%d has=%d count=%u newest=%u)\n", tick,
                         g_pin_valid ? int(g_pin_tick) : -1, rbe_snap_ring_has(g_ring, tick),
                         rbe_snap_ring_count(g_ring), rbe_snap_ring_newest_tick(g_ring));
            g_live_realign_pending = 0;
            g_pending_load_valid = 0;
            if (!live)
                abort_episode("snap load failed");
            return;
        }
        const uint32_t snap_pc = cpu->pc;
        uint32_t pc = rb_canonical_pc(snap_pc);
        const Audit audit = take_audit();
        g_pending_load_valid = 0;
        g_live_realign_pending = 0;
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
                if (rereplay) {
                    rbe_snap_ring_drop_tick(g_ring, tick);
                    g_auth_snap_through = std::min(g_auth_snap_through, tick ? tick - 1 : 0u);
                    const uint32_t fallback = g_episode_load_tick;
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
            realign_invalidate_evidence(tick);
            std::fprintf(stderr, "velmora: rb realign applied tick=%u pc=0x%08x core=%08x cd=%08x\n", tick, pc,
                         netplay_core_digest(cpu), netplay_cdrom_digest());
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
            g_fmv_media_lo = g_fmv_media_lo ? std::min(g_fmv_media_lo, tick) : tick;
            g_fmv_media_hi = std::max(g_fmv_media_hi, tick);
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
int64_t now_ms() { return g_clock ? g_clock() : rbe_mono_ms(); }

RNetHashConfirm* ledger() { return (g_bound & 1) ? g_bind.ledger : nullptr; }
RNetSession* session() { return (g_bound & 1) && g_bind.session ? *g_bind.session : nullptr; }

// A line printed once per value: the latch remembers the last value it let through.
struct OncePer {
    bool any = false;
    uint32_t value = 0;
    bool first(uint32_t v)
    {
        if (any && value == v)
            return false;
        any = true;
        value = v;
        return true;
    }
    void clear() { any = false; }
};

// Boot digest gate.
uint8_t g_dig0_synced = 0;
uint8_t g_dig0_local_noted = 0, g_dig0_peer_noted = 0;
uint32_t g_dig0_local = 0, g_dig0_peer = 0;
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
    const int64_t now = now_ms();
    if (g_dig0_sent_any && now >= g_dig0_sent_ms && now - g_dig0_sent_ms < 100)
        return;
    g_dig0_sent_any = 1;
    g_dig0_sent_ms = now;
    rnet_session_send_rb_frame_commit(session(), 0, local);
}

// Agreement with the peers, cooldowns and fork state.
uint64_t g_peer_resolved_hb_last_ms = 0;
int64_t g_peer_resolved_wait_t0_ms = 0;
uint8_t g_peer_resolved_gate_expired = 0;
uint8_t g_past_frontier_sticky = 0;
int64_t g_post_tip_hold_holdoff_t0_ms = 0;
uint32_t g_fork_streak = 0, g_fork_streak_tick = 0;
uint32_t g_resim_diverge_tick = 0, g_resim_diverge_streak = 0;
uint32_t g_bl_mismatch_streak = 0;
uint32_t g_rewind_cooldown_until = 0;
uint8_t g_promote_sweep = 0;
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

bool on_grid(uint32_t n, uint32_t o) { return o <= 1 || n % o == 0; }
bool held(uint32_t n) { return rbe_snap_ring_has(g_ring, n) != 0; }
bool confirmed(uint32_t n) { return rnet_hc_confirm_through(ledger(), n) != 0; }

// Media are not modelled by this engine yet: no media window, no keyframe heal.
bool want_heal_kf(uint32_t, uint32_t) { return false; }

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

void raise_cooldown(uint32_t until, const char* why)
{
    if (until > g_rewind_cooldown_until)
        g_rewind_cooldown_until = until;
    g_promote_sweep = 1;
    std::fprintf(stderr, "velmora: rb rewind cooldown until sim=%u (%s)\n", g_rewind_cooldown_until, why);
}

// The number after key in text ("sim=", "load="); false when none parses.
bool number_after(const char* text, const char* key, uint32_t& out)
{
    const char* at = text ? std::strstr(text, key) : nullptr;
    if (!at)
        return false;
    at += std::strlen(key);
    if (*at < '0' || *at > '9')
        return false;
    char* end = nullptr;
    const unsigned long v = std::strtoul(at, &end, 10);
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

bool choose_load_tick_inner(uint32_t m, uint32_t* load)
{
    if (!g_ring || !rbe_snap_ring_count(g_ring))
        return false;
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
    if (r && confirmed(r)) {
        w = r;
        ledger_ok = true;
        search_down(std::min(r, t), [&](uint32_t n) { return on_grid(n, o) && confirmed(n); }, hc_iv);
    }
    // The base candidate.
    uint32_t h = 0;
    bool evidence = false, nothing = false;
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
        if (post_tip_hold_holdoff_active() && rr && rr < h) {
            if (g_log_clamp_holdoff.first(rr))
                std::fprintf(stderr, "velmora: rb choose_load clamp %u→%u (commit frontier; tip-hold agreed holdoff)\n",
                             h, rr);
            h = rr;
        }
        if (peer_resolved_gate_blocks(h)) {
            const uint32_t c = std::min(h, std::max(p, hc_iv));
            if (g_log_clamp_peer.first(c))
                std::fprintf(stderr, "velmora: rb choose_load clamp %u→%u (peer RESOLVED; hc_iv=%u)\n", h, c, hc_iv);
            h = c;
        }
    }
    // The walk down from the candidate.
    if (walk && m && h >= oldest) {
        auto late = [&](uint32_t n) { return w >= n && confirmed(n); };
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
            if (o == 1 || confirmed(n) || grid)
                return true;
            // No media window: the FMV dense range is empty.
            return ledger_ok && late(n);
        };
        const uint32_t start = std::min(h, m - 1);
        const uint32_t lo = std::max(oldest, start >= 255 ? start - 255 : 0u);
        for (uint64_t n = start; n >= lo && start >= lo; --n) {
            if (held(uint32_t(n)) && passes(uint32_t(n))) {
                if (load)
                    *load = uint32_t(n);
                return true;
            }
            if (n == 0)
                break;
        }
        if (g_agreed_valid)
            return false;
    }
    // Fallback: the grid below the newest snapshot, then any snapshot.
    const uint32_t start = t < o || m < t - o ? m : t - o;
    uint32_t n = 0;
    if (search_down(std::min(start, t), [&](uint32_t x) { return on_grid(x, o); }, n) ||
        search_down(std::min(m, t), [](uint32_t) { return true; }, n)) {
        if (load)
            *load = n;
        return true;
    }
    return false;
}

}  // namespace

extern "C" {

void psx_netplay_rb_set_sim_source(uint32_t* sim) { g_sim_source = sim; }
RbeSnapRing* psx_netplay_rb_ring(void) { return g_ring; }
uint32_t psx_netplay_rb_snap_interval(void) { return g_snap_interval; }
uint32_t psx_netplay_rb_snap_dense(void) { return g_snap_dense; }
uint32_t psx_netplay_rb_fmv_snap_interval(void) { return g_fmv_snap_interval; }
RNetRb* psx_netplay_rb_controller(void) { return g_rb; }

// ---- media and ownership-chain settings ----

int rb_media_kf_enabled(void)
{
    static PsxEnvSwitch s{"PSX_NET_FMV_MEDIA_KF", psx_env_rule_on_unless_zero};
    return psx_env_get(&s) != 0;
}

int rb_fmv_media_active(void)
{
    return gpu_display_is_depth24() || mdec_recently_active(8) || cdrom_xa_stream_active();
}

int psx_netplay_rb_fmv_media_active(void) { return g_ring ? rb_fmv_media_active() : 0; }

uint32_t rb_chain_min_ahead(int32_t input_delay)
{
    const int64_t v = chain_setting("PSX_RB_CHAIN_MIN_AHEAD", 1, 64);
    return v >= 0 ? uint32_t(v) : input_delay >= 8 ? uint32_t(input_delay - 1) : 6u;
}

uint32_t rb_chain_max_hops(void)
{
    const int64_t v = chain_setting("PSX_RB_CHAIN_MAX_HOPS", 0, 64);
    return v >= 0 ? uint32_t(v) : rb_fmv_media_active() ? 1u : 2u;
}

uint32_t rb_chain_max_ticks(void)
{
    const int64_t v = chain_setting("PSX_RB_CHAIN_MAX_TICKS", 1, 512);
    return v >= 0 ? uint32_t(v) : rb_fmv_media_active() ? 8u : 48u;
}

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
    const uint32_t pc = pick_snap_resume_pc(cpu, 0);
    if (!pc)
        return 0;
    CPUState copy = *cpu;
    copy.pc = pc;
    uint8_t* data = nullptr;
    uint64_t size = 0;
    if (!boot_state_save_buffer_raw(&copy, a, b, &data, &size) || !data || !size) {
        std::free(data);
        return 0;
    }
    pin_free();
    g_pin_data = data;
    g_pin_size = size;
    g_pin_tick = tick;
    g_pin_valid = 1;
    if (uint8_t* ring_copy = rbe_snap_buffer_take(size)) {
        std::memcpy(ring_copy, data, size);
        rbe_snap_ring_store(g_ring, tick, ring_copy, size);
    }
    const uint32_t dropped = rbe_snap_ring_drop_after(g_ring, tick);
    g_auth_snap_through = std::max(g_auth_snap_through, tick);
    const uint32_t core = netplay_core_digest(&copy);
    static OncePer s_log_skew;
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
    auto crc = [](const void* p, size_t len) { return ~crc32_update(0xFFFFFFFFu, p, len); };
    const uint32_t hi_lo[2] = {cpu->hi, cpu->lo};
    const uint32_t cop0[3] = {cpu->cop0[PSX_COP0_SR], cpu->cop0[PSX_COP0_CAUSE], cpu->cop0[PSX_COP0_EPC]};
    const uint32_t gte = ~crc32_update(crc32_update(0xFFFFFFFFu, cpu->gte_data, sizeof cpu->gte_data), cpu->gte_ctrl,
                                       sizeof cpu->gte_ctrl);
    std::fprintf(stderr, "velmora: rb cpu-split %s raw_pc=%08x sticky=%08x gpr=%08x hi_lo=%08x cop0=%08x gte=%08x\n", n,
                 cpu->pc, g_last_good_bb_pc, crc(cpu->gpr, sizeof cpu->gpr), crc(hi_lo, sizeof hi_lo),
                 crc(cop0, sizeof cop0), gte);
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
    if (!std::strcmp(n, "arm") && s_resim_audit_valid && sim == s_resim_audit_sim + 1) {
        core = s_resim_audit_core;
    } else {
        CPUState copy = *cpu;
        if (!rb_resume_pc_ok(copy.pc) && rb_resume_pc_ok(g_last_good_bb_pc))
            copy.pc = g_last_good_bb_pc;
        core = netplay_core_digest(&copy);
    }
    if (!std::strcmp(n, "fin")) {
        s_resim_audit_valid = 1;
        s_resim_audit_sim = sim;
        s_resim_audit_core = core;
    }
    std::fprintf(stderr, "velmora: rb audit %s sim=%u dig=%08x core=%08x av=00000000 cd=00000000 cyc=%llu", n, sim, core,
                 core, static_cast<unsigned long long>(psx_get_cycle_count()));
    for (uint32_t seat = 0; seat < seat_count(); ++seat) {
        RNetInputRow row{};
        if (!g_rb || !rnet_rb_get_sealed_frame(g_rb, seat, sim, &row) || !row.valid) {
            std::fprintf(stderr, " s%u=----", seat);
            continue;
        }
        std::fprintf(stderr, " s%u=%04x%s:t%u:%02x%02x%02x%02x", seat, row.buttons, row.pad_mode ? "A" : "",
                     row.pad_mode, uint8_t(row.x), uint8_t(row.y), row.axis3, row.axis4);
    }
    std::fprintf(stderr, "\n");
}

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
    gpu_vram_dirty_set_tracking(0);
    boot_state_vram_mirror_reset();
    g_episode_count = 0;
}

void psx_netplay_rb_cold_reset(void)
{
    clear_match_state();
    dig0_clear();
}

void psx_netplay_rb_start(void)
{
    psx_netplay_rb_shutdown();
    if (!(g_bound & 1) || !g_bind.session || !*g_bind.session)
        return;
    psx_irq_clear_resume_latches();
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
    cfg.input_delay = g_bind.input_delay ? uint32_t(std::max(*g_bind.input_delay, 0)) : 2;
    cfg.history_depth = 0;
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
        rbe_snap_ring_destroy(g_ring);
        g_ring = nullptr;
        return;
    }
    clear_match_state();
    clear_agreement();
    clear_abort_state();
    g_episode_count = 0;
    g_logged_save_ok = g_logged_save_fail = g_logged_defer = g_logged_drop = false;
    read_settings();
    std::fprintf(stderr, "velmora: rb snap ring ready depth=%u snap_interval=%u tip_dense=%u\n", kRingDepth,
                 g_snap_interval, g_snap_dense);
}

// ---- resume addresses ----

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

int psx_netplay_rb_recover_null_pc(CPUState* cpu, uint32_t* out)
{
    if (!psx_scheduler_top_level_resume_active())
        return 0;
    if (!(g_bound & 1) || !g_ring) {
        psx_scheduler_top_level_resume_clear();
        return 0;
    }
    const uint32_t ra = cpu ? cpu->gpr[31] : 0;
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
    psx_scheduler_top_level_resume_clear();
    return 0;
}

uint32_t pick_snap_resume_pc(const CPUState* cpu, uint32_t fallback)
{
    const uint32_t cands[6] = {psx_last_irq_check_pc(),    g_last_good_bb_pc, psx_compiled_irq_resume_pc(),
                               cpu ? cpu->gpr[31] : 0u,   fallback,          cpu ? cpu->pc : 0u};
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
uint32_t psx_netplay_rb_episode_target(void)
{
    return psx_netplay_rb_active() ? rnet_rb_get_target_tick(g_rb) : 0;
}
uint32_t psx_netplay_rb_episode_count(void) { return g_rb ? g_episode_count : 0; }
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

uint32_t psx_netplay_rb_confirmed_frontier(uint32_t from)
{
    RNetInputHistory* ih = (g_bound & 1) ? g_bind.input_history : nullptr;
    if (!ih)
        return from ? from - 1 : 0;
    const uint32_t seats = seat_count();
    for (uint32_t i = 0; i < 128; ++i) {
        const uint32_t t = from + i;
        if (t < from)
            return 0xFFFFFFFFu;
        for (uint32_t s = 0; s < seats; ++s) {
            if (host_promote_from_session(int(s), t, nullptr))
                continue;
            RNetInputRow row{};
            if (rnet_ih_get(ih, s, t, &row) && row.valid && !row.predicted)
                continue;
            return t - 1;
        }
    }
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
    if (psx_netplay_rb_active()) {
        const uint32_t target = rnet_rb_get_target_tick(g_rb);
        left = std::min(left, target > sim ? target - sim : 0u);
    }
    return left;
}

// ---- snapshots ----

void psx_netplay_rb_request_snap(uint32_t sim)
{
    dirty_ram_irq_ambient_resync_after_restore();
    if (!g_ring || pin_holds(sim))
        return;
    auto request = [&] {
        g_pending_save_tick = sim;
        g_pending_save_valid = 1;
    };
    if (g_rb) {
        if (rnet_rb_is_active(g_rb) && rnet_rb_get_load_tick(g_rb) == sim)
            return;
        if (rnet_rb_is_resimulating(g_rb)) {
            request();
            return;
        }
    }
    if (g_auth_snap_through && g_auth_snap_through >= sim)
        return;
    if (rnet_rb_is_tip_holding(g_rb) && g_snap_dense) {
        tip_dense_push(sim);
        request();
        return;
    }
    // Media do not replay reliably: snapshots on their own cadence while they play, and every tick
    // while the machines settle after them.
    if (rb_fmv_media_active()) {
        if (g_fmv_snap_interval != 1 && sim % g_fmv_snap_interval)
            return;
        g_fmv_dense_through = std::max(g_fmv_dense_through, sim);
        request();
        return;
    }
    const uint32_t now = sim_tick();
    if (now < g_fmv_settle_until || g_post_fmv_platform_nondet || g_fmv_unmatched_desync ||
        (g_fmv_media_end_sim && uint64_t(now) < uint64_t(g_fmv_media_end_sim) + 332 &&
         uint64_t(now) < uint64_t(g_fmv_lockstep_until) + 32)) {
        g_fmv_dense_through = std::max(g_fmv_dense_through, sim);
        request();
        return;
    }
    const uint32_t o = g_snap_interval;
    if (o == 1 || sim % o == 0) {
        request();
        return;
    }
    if (!g_snap_dense)
        return;
    tip_dense_push(sim);
    request();
}

void psx_netplay_rb_poll(CPUState* cpu, uint32_t hint)
{
    if (!cpu || !g_ring)
        return;
    uint32_t a = 0, b = 0;
    if (g_pending_save_valid && integrity(a, b)) {
        const uint32_t tick = g_pending_save_tick;
        const uint32_t sim = sim_tick();
        if (sim > tick) {
            if (!g_logged_drop) {
                g_logged_drop = true;
                std::fprintf(stderr,
                             "velmora: rb snap save DROP tick=%u — sim advanced to %u before a dispatchable PC "
                             "(stale defer)\n",
                             tick, sim);
            }
            g_pending_save_valid = 0;
            if (g_pending_load_valid && g_live_realign_pending)
                try_apply_pending_load(cpu);
            return;
        }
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
            if (tick == 0)
                sio_netplay_canonicalize_session_pads();
            if (netplay_snap_ring_save(g_ring, tick, &copy, a, b)) {
                note_good_bb_pc(pc);
                if (rnet_rb_is_resimulating(g_rb))
                    g_auth_snap_through = std::max(g_auth_snap_through, tick);
                if (rb_fmv_media_active()) {
                    uint64_t size = 0;
                    const uint8_t* blob = rbe_snap_ring_peek(g_ring, tick, &size);
                    if (blob)
                        media_crc_record(tick, uint32_t(size), rnet_checksum(blob, size_t(size)));
                }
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

int schedule_live_realign(uint32_t tick, const char* why)
{
    const char* reason = why ? why : "?";
    const bool from_pin = pin_holds(tick) && g_pin_size;
    if (!from_pin && !rbe_snap_ring_has(g_ring, tick)) {
        std::fprintf(stderr, "velmora: rb realign SKIPPED tick=%u — snap missing (%s)\n", tick, reason);
        return 0;
    }
    g_live_realign_pending = 1;
    g_pending_load_tick = tick;
    g_pending_load_valid = 1;
    g_pending_resume_valid = 0;
    realign_invalidate_evidence(tick);
    set_sim_tick(tick + 1);
    std::fprintf(stderr, "velmora: rb realign queued tick=%u → sim=%u pin=%d (%s)\n", tick, tick + 1, from_pin ? 1 : 0,
                 reason);
    return 1;
}

void psx_netplay_rb_flush_resume(void)
{
    if (!g_pending_resume_valid)
        return;
    if (rnet_rb_is_active(g_rb) && rnet_rb_get_phase(g_rb) != RNET_RB_REPLAY)
        return;
    CPUState* cpu = bound_cpu();
    uint32_t pc = g_pending_resume_pc;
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
    if (g_empty_span_verify && rnet_rb_get_phase(g_rb) == RNET_RB_REPLAY) {
        g_empty_span_verify = 0;
        const uint32_t tip = rnet_rb_get_target_tick(g_rb);
        std::fprintf(stderr, "velmora: rb flush_resume empty-span verify tip=%u pc=0x%08x\n", tip, pc);
        enter_verify_at_tip(tip);
    }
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
    gpu_vblank_clear_deferred_present();
    if (g_psx_cyc_local_acc) {
        *g_psx_cyc_local_acc = 0;
        g_psx_cyc_local_acc = nullptr;
    }
    g_psx_cyc_bb_defer = 0;
    psx_cyc_batch_drop();
    psx_scheduler_resume_at(pc);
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

void psx_netplay_rb_boot_dig0_note_peer(uint32_t digest)
{
    g_dig0_peer = digest;
    g_dig0_peer_noted = 1;
}

uint64_t psx_netplay_rb_boot_dig0_mismatch_since_ms(void) { return g_dig0_synced ? 0 : uint64_t(g_dig0_mismatch_ms); }

int psx_netplay_rb_boot_dig0_gate(void)
{
    RNetHashConfirm* hc = ledger();
    if (g_dig0_synced || !(g_bound & 1) || !hc || !g_ring)
        return 0;
    uint32_t local = g_dig0_local, peer = g_dig0_peer;
    if (!g_dig0_local_noted && !rnet_hc_local_digest(hc, 0, &local)) {
        if (!g_dig0_logged_local) {
            g_dig0_logged_local = true;
            std::fprintf(stderr, "velmora: rb boot dig0 wait — local dig0 not published\n");
        }
        return 1;
    }
    if (!g_dig0_peer_noted && !rnet_hc_peer_digest(hc, 0, &peer)) {
        if (!g_dig0_logged_peer) {
            g_dig0_logged_peer = true;
            std::fprintf(stderr, "velmora: rb boot dig0 wait — peer dig0 missing (rexmit local=%08x)\n", local);
        }
        dig0_retransmit(local);
        return 1;
    }
    if (local != peer) {
        if (!g_dig0_pair_valid || g_dig0_pair_local != local || g_dig0_pair_peer != peer) {
            g_dig0_pair_valid = 1;
            g_dig0_pair_local = local;
            g_dig0_pair_peer = peer;
            const int64_t now = now_ms();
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
    g_dig0_logged_local = g_dig0_logged_peer = g_dig0_logged_mismatch = false;
    g_dig0_mismatch_ms = 0;
    g_dig0_pair_valid = 0;
    dig0_retransmit(local);
    g_dig0_synced = 1;
    std::fprintf(stderr, "velmora: rb boot dig0 synced core=%08x\n", local);
    return 0;
}

// ---- load choice ----------------------------------------------------------------------------

uint32_t hc_provable_through(void)
{
    const uint32_t r = rnet_hc_resolved_through(ledger());
    return confirmed(r) ? r : 0;
}

int post_tip_hold_holdoff_active(void)
{
    if (!g_post_tip_hold_holdoff_t0_ms)
        return 0;
    const int64_t now = now_ms();
    return now < g_post_tip_hold_holdoff_t0_ms || now - g_post_tip_hold_holdoff_t0_ms < 300;
}

int peer_resolved_gate_blocks(uint32_t want)
{
    const uint32_t p = g_peer_resolved_through;
    if (!p)
        return 0;
    if (p >= want) {
        g_past_frontier_sticky = 0;
        return 0;
    }
    if (g_past_frontier_sticky)
        return 1;
    if (g_peer_resolved_gate_expired)
        return 0;
    const int64_t now = now_ms();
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
    g_peer_resolved_gate_expired = 1;
    g_peer_resolved_wait_t0_ms = 0;
    return 0;
}

int choose_load_fork_cap_heal_bypass(uint32_t mismatch, uint32_t* load)
{
    // Keyframe heals need media keyframes, which this engine does not take yet.
    if (!want_heal_kf(mismatch, mismatch ? mismatch - 1 : 0))
        return 0;
    return choose_load_tick_inner(mismatch, load) ? 1 : 0;
}

int choose_load_tick(uint32_t mismatch, uint32_t* load)
{
    const uint32_t cap = g_bl_fork_cap, floor = g_peer_nack_floor;
    uint32_t l = 0;
    if (cap) {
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
        return choose_load_fork_cap_heal_bypass(mismatch, load);
    }
    if (!choose_load_tick_inner(mismatch, &l))
        return 0;
    if (floor && l <= floor) {
        if (g_log_refuse_floor.first(l))
            std::fprintf(stderr, "velmora: rb choose_load refuse load=%u ≤ peer NACK floor %u\n", l, floor);
        return 0;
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
    rnet_rb_set_peer_convergence(g_rb, tick);
    const uint32_t before = g_local_advertised_through;
    if (RNetSession* s = session()) {
        for (int i = 0; i < 3; ++i)
            rnet_session_send_rb_resolved(s, tick);
        g_local_advertised_through = tick;
        const int64_t now = now_ms();
        g_peer_resolved_hb_last_ms = now ? uint64_t(now) : 1;
    }
    if (tick > before && tick > g_peer_resolved_through) {
        g_peer_resolved_gate_expired = 0;
        g_peer_resolved_wait_t0_ms = 0;
    }
}

void advance_agreed_watermark_from_hc(void)
{
    RNetHashConfirm* hc = ledger();
    if (!g_ring || !hc || rnet_rb_is_active(g_rb) || rnet_rb_is_tip_holding(g_rb))
        return;
    if (g_pending_load_valid || g_pending_resume_valid || g_live_realign_pending)
        return;
    if (post_tip_hold_holdoff_active() || !rbe_snap_ring_count(g_ring))
        return;
    const uint32_t cur = g_agreed_valid ? g_agreed_through : 0;
    const uint32_t hc_t = rnet_hc_resolved_through(hc);
    if ((g_agreed_valid && hc_t <= cur) || !confirmed(hc_t))
        return;
    uint32_t n = 0;
    const uint32_t o = g_snap_interval;
    if (!search_down(std::min(hc_t, rbe_snap_ring_newest_tick(g_ring)),
                     [&](uint32_t t) { return (!g_agreed_valid || t > cur) && on_grid(t, o) && confirmed(t); }, n))
        return;
    if (g_agreed_valid && n <= cur)
        return;
    g_agreed_valid = 1;
    g_agreed_through = g_agreed_span_lo = n;
    std::fprintf(stderr, "velmora: rb agreed ADVANCE %u→%u (hc=%u live confirm)\n", cur, n, hc_t);
    if (g_bl_fork_cap && g_bl_fork_cap <= n) {
        std::fprintf(stderr, "velmora: rb fork cap %u retired (agreed %u live confirm)\n", g_bl_fork_cap, n);
        g_bl_fork_cap = 0;
    }
    advertise_agreed_resolved(n);
}

void raise_agreed_to_newest_interval_snap(uint32_t oldest, uint32_t newest, uint32_t interval, const char* label,
                                          uint32_t hc)
{
    if (!g_ring || newest < oldest)
        return;
    uint32_t n = 0;
    bool found = false;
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

void heal_agreed_watermark_if_aged_out(void)
{
    RNetHashConfirm* hc = ledger();
    if (!g_ring || !rbe_snap_ring_count(g_ring) || !hc)
        return;
    const uint32_t o = g_snap_interval;
    rnet_hc_heal_stale_gap(hc);
    const uint32_t hc_t = rnet_hc_resolved_through(hc);
    const uint32_t oldest = rbe_snap_ring_oldest_tick(g_ring), newest = rbe_snap_ring_newest_tick(g_ring);
    if (g_agreed_valid) {
        uint32_t any = 0;
        if (search_down(std::min(g_agreed_through, newest), [](uint32_t) { return true; }, any))
            return;
        uint32_t n = 0;
        if (confirmed(hc_t) && hc_t > g_agreed_through &&
            search_down(std::min(hc_t, newest), [&](uint32_t t) { return on_grid(t, o) && confirmed(t); }, n)) {
            std::fprintf(stderr, "velmora: rb agreed HEAL %u→%u (aged out of ring; hc=%u oldest=%u)\n",
                         g_agreed_through, n, hc_t, oldest);
            g_agreed_through = g_agreed_span_lo = n;
            advertise_agreed_resolved(n);
            return;
        }
        if (g_agreed_through < oldest)
            raise_agreed_to_newest_interval_snap(oldest, newest, o, "HEAL-FORCE", hc_t);
        return;
    }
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

int pick_realign_tip(uint32_t* tick)
{
    const uint32_t cap = g_bl_fork_cap;
    auto below_cap = [&](uint32_t t) { return !cap || t < cap; };
    uint32_t t = 0;
    if (g_episode_baseline_matched && g_pin_valid && below_cap(g_pin_tick))
        t = g_pin_tick;
    else if (g_episode_baseline_matched && held(g_episode_load_tick) && below_cap(g_episode_load_tick))
        t = g_episode_load_tick;
    else if (g_agreed_valid && held(g_agreed_through) && below_cap(g_agreed_through))
        t = g_agreed_through;
    else if (cap && search_down(cap - 1, [](uint32_t) { return true; }, t))
        std::fprintf(stderr, "velmora: rb realign tip below fork cap %u → %u\n", cap, t);
    else
        return 0;
    if (tick)
        *tick = t;
    return 1;
}

int honor_peer_abort_realign(uint32_t tick, int applied, const char* reason)
{
    if (!g_ring || !g_rb || !tick || g_bl_fork_cap == 1)
        return 0;
    const char* why = reason ? reason : "?";
    const uint32_t start = g_bl_fork_cap ? std::min(tick, g_bl_fork_cap - 1) : tick;
    uint32_t snap = 0;
    if (!search_down(start, [](uint32_t t) { return t != 0; }, snap))
        return 0;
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
        const uint32_t live = sim_tick();
        if (!session() || live <= snap + 1)
            return 0;
        std::fprintf(stderr, "velmora: rb peer abort realign live-ahead %u (snap=%u live=%u)\n", tick, snap, live);
        schedule_live_realign(snap, why);
        if (live - snap > 8) {
            np_sched_arm_absurd_invent_catchup();
            return 1;
        }
    }
    if (has_text(reason, "baseline"))
        np_sched_arm_absurd_invent_catchup();
    return 1;
}

uint32_t remote_wire_hole_end_after(uint32_t demote, uint32_t end)
{
    RNetSession* s = session();
    if (!s || demote >= end)
        return 0;
    if (g_bind.seats && *g_bind.seats && *g_bind.seats < 2)
        return 0;
    const uint32_t local = g_bind.local_slot ? *g_bind.local_slot : 0;
    const uint32_t remote = local == 0 ? 1 : 0;
    bool open = false, found = false;
    uint32_t lo = 0, hole_lo = 0, hole_hi = 0;
    for (uint64_t t = uint64_t(demote) + 1; t <= end; ++t) {
        RNetInputFrame f{};
        const bool present = rnet_session_peek_remote_input(s, remote, np_sched_wire_for_sim(uint32_t(t)), &f) && f.valid;
        if (!present) {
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
        if (fork && (!g_bl_fork_cap || fork < g_bl_fork_cap)) {
            g_bl_fork_cap = fork;
            std::fprintf(stderr, "velmora: rb fork cap — next load must be < %u (%s)\n", fork,
                         fmv ? "FMV media load" : "baseline mismatch there");
        }
    }
    // 2. Resimulation divergence.
    if (has_text(why, "resim core")) {
        uint32_t at = 0;
        if (number_after(why, "sim=", at) && at && at != g_resim_diverge_tick) {
            g_resim_diverge_tick = at;
            g_resim_diverge_streak = 1;
        } else {
            ++g_resim_diverge_streak;
        }
        if (load && (!g_bl_fork_cap || load < g_bl_fork_cap)) {
            g_bl_fork_cap = load;
            std::fprintf(stderr, "velmora: rb fork cap — next load must be < %u (resim diverge there)\n", load);
        }
        if (g_resim_diverge_streak > 1) {
            std::fprintf(stderr,
                         "velmora: rb DESYNC — resim diverge storm sim=%u (%u× same tick; matched baseline "
                         "nondeterminism) — §114 keep-live KF stream, cooldown %u ticks\n",
                         g_resim_diverge_tick, g_resim_diverge_streak, 600u);
            g_abort_wire_class = 2;
            g_abort_wire_realign_tick = 0;
            abort_episode(why);
            if (g_bl_fork_cap == load)
                g_bl_fork_cap = 0;
            if (held(load))
                schedule_live_realign(load, "§114 resim storm keep pin");
            raise_cooldown(live + 600, "DESYNC resim diverge storm");
            return;
        }
    } else if (!baseline) {
        g_resim_diverge_tick = 0;
        g_resim_diverge_streak = 0;
    }
    // 3. The realign point.
    uint32_t tip = 0;
    const bool found = pick_realign_tip(&tip) != 0;
    // 5. A fork that keeps coming back at one tick.
    if (baseline) {
        const uint32_t fork = g_bl_fork_cap ? g_bl_fork_cap : (found ? tip : 0);
        if (fork == g_fork_streak_tick && g_fork_streak) {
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
        g_fork_streak = 0;
        g_fork_streak_tick = 0;
    }
    // 6. Class and cooldown.
    uint32_t cls = 1, cooldown = 24;
    if (!found) {
        ++g_bl_mismatch_streak;
        cls = 3;
        cooldown = 90;
    } else if (has_text(why, "post ")) {
        g_bl_mismatch_streak = 0;
        cls = 0;
        cooldown = 0;
    } else if (baseline || fmv || has_text(why, "resim core") || has_text(why, "desync")) {
        ++g_bl_mismatch_streak;
        cls = g_bl_mismatch_streak > 1 ? 2 : 1;
        cooldown = cls == 2 ? 48 : 24;
    } else {
        g_bl_mismatch_streak = 0;
    }
    // 7. Abort, then realign.
    g_abort_wire_class = cls;
    g_abort_wire_realign_tick = found ? tip : 0;
    abort_episode(why);
    bool realigned = false;
    if (found)
        realigned = schedule_live_realign(tip, why) != 0;
    else if (baseline)
        std::fprintf(stderr, "velmora: rb realign SKIPPED — no snap below fork cap %u (%s); keep-live\n", g_bl_fork_cap,
                     why);
    // 8. Cooldown.
    char text[320];
    std::snprintf(text, sizeof text, "%s (live=%u streak=%u class=%u)", why, live, g_bl_mismatch_streak, cls);
    if (cls == 0)
        clear_rewind_cooldown(text);
    else
        raise_cooldown(live + cooldown, text);
    // 9.
    if (realigned && baseline)
        np_sched_arm_absurd_invent_catchup();
}

void psx_netplay_rb_agreement(RbAgreementState* out)
{
    if (!out)
        return;
    *out = RbAgreementState{g_agreed_valid,         g_agreed_through,       g_agreed_span_lo,
                            g_local_advertised_through, g_peer_resolved_through, g_bl_fork_cap,
                            g_peer_nack_floor,      g_rewind_cooldown_until, g_promote_sweep,
                            g_bl_mismatch_streak,   g_fork_streak,          g_fork_streak_tick,
                            g_episode_baseline_matched, g_episode_load_tick, g_post_tip_hold_holdoff_t0_ms};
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
    g_promote_sweep = in->promote_sweep;
    g_bl_mismatch_streak = in->bl_mismatch_streak;
    g_fork_streak = in->fork_streak;
    g_fork_streak_tick = in->fork_streak_tick;
    g_episode_baseline_matched = in->episode_baseline_matched;
    g_episode_load_tick = in->episode_load_tick;
    g_post_tip_hold_holdoff_t0_ms = in->post_tip_hold_holdoff_t0_ms;
}

}  // extern "C"
