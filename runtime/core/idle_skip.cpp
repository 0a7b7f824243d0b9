// Idle-loop skipping. Consecutive interrupt-check reports at one loop head are compared: when the
// loop costs the same every pass, touches no I/O and changes nothing but at most one countdown
// (a register or, at configured sites, one memory word), guest time jumps by whole passes to the
// pass before the next device event, and the countdown is advanced as the passes would have.
#include "psx/idle_skip.h"

#include "psx/cdrom.h"
#include "psx/core_upcalls.h"
#include "psx/cpu_state.h"
#include "psx/cycles.h"
#include "psx/diag_upcalls.h"
#include "psx/dirty_dispatch.h"
#include "psx/dispatch.h"
#include "psx/env_switch.h"
#include "psx/interrupts.h"
#include "psx/ls_shadow.h"
#include "psx/memory.h"
#include "psx/state_upcalls.h"

#include <algorithm>
#include <cstring>

int32_t g_idle_skip_enabled = -1;
int32_t g_idle_skip_ext = -1;
int32_t g_idle_note_suppress = 0;
uint64_t g_idle_skip_count = 0;
uint64_t g_idle_skip_cycles = 0;
uint32_t g_idle_skip_last_pc = 0;
uint32_t g_idle_skip_last_quantum = 0;

namespace {

constexpr uint32_t kNoStore = 0xFFFFFFFFu;
constexpr int32_t kNoPattern = -2;
constexpr int32_t kNoChange = -1;
constexpr uint32_t kReadyStreak = 3;
constexpr uint32_t kStreakMax = 1000000;
constexpr uint32_t kQuantumMax = 0x8000;
constexpr uint32_t kInnerEdgesMax = 8;
constexpr uint64_t kSkipMax = 1200000;

PsxIdleHostWriter s_idle_host_write = nullptr;
int32_t s_track_dummy = 0;
const uint32_t s_no_store = kNoStore;
int32_t* s_track = &s_track_dummy;
const uint32_t* s_last_addr = &s_no_store;
const uint32_t* s_last_val = &s_no_store;
uint32_t s_idle_sites[PSX_IDLE_SITES_MAX];
uint32_t s_idle_site_count = 0;

uint32_t s_idle_pc = 0;
uint8_t s_idle_have_snap = 0;
uint32_t s_idle_gpr[32];  // 1-31 used
uint32_t s_idle_hi = 0, s_idle_lo = 0;
uint64_t s_idle_last_cycle = 0;
uint64_t s_idle_last_stores = 0;
uint64_t s_idle_last_mmio = 0;
uint64_t s_idle_last_watched = 0;
uint32_t s_idle_edges = 0;
uint32_t s_idle_iter_edges = 0;
uint32_t s_idle_quantum = 0;
int32_t s_idle_progress_reg = kNoPattern;
int32_t s_idle_progress_delta = 0;
int32_t s_idle_mem_progress = 0;
uint32_t s_idle_store_addr = kNoStore;
int32_t s_idle_store_val = 0;
uint32_t s_idle_streak = 0;

int32_t decide(int32_t* sw, PsxEnvSwitch* env)
{
    if (*sw < 0)
        *sw = psx_env_get(env) ? 1 : 0;
    return *sw;
}

int32_t skip_switch()
{
    static PsxEnvSwitch s_env{"PSX_IDLE_SKIP", psx_env_rule_on_when_one};
    return decide(&g_idle_skip_enabled, &s_env);
}

int32_t ext_switch()
{
    static PsxEnvSwitch s_env{"PSX_IDLE_SKIP_EXT", psx_env_rule_on_when_one};
    return decide(&g_idle_skip_ext, &s_env);
}

void forget_watch()
{
    s_idle_pc = 0;
    s_idle_streak = 0;
    s_idle_have_snap = 0;
    s_idle_edges = 0;
}

void take_counts()
{
    s_idle_last_cycle = psx_get_cycle_count();
    s_idle_last_stores = g_guest_store_count;
    s_idle_last_mmio = g_mmio_access_count;
    s_idle_last_watched = g_ram_read_watch_taken;
}

void reset_pattern()
{
    s_idle_streak = 0;
    s_idle_quantum = 0;
    s_idle_progress_reg = kNoPattern;
    s_idle_progress_delta = 0;
    s_idle_mem_progress = 0;
}

void restart_at(uint32_t pc)
{
    s_idle_pc = pc;
    s_idle_have_snap = 0;
    s_idle_edges = 0;
    s_idle_store_addr = kNoStore;
    reset_pattern();
    take_counts();
}

void snapshot(const CPUState* ctx, uint32_t store_addr, uint32_t store_val)
{
    s_idle_iter_edges = s_idle_edges;
    std::memcpy(s_idle_gpr + 1, ctx->gpr + 1, 31 * sizeof(uint32_t));
    s_idle_hi = ctx->hi;
    s_idle_lo = ctx->lo;
    s_idle_edges = 0;
    take_counts();
    s_idle_store_addr = store_addr;
    s_idle_store_val = int32_t(store_val);
}

bool is_site(uint32_t pc)
{
    for (uint32_t i = 0; i < s_idle_site_count; ++i)
        if (s_idle_sites[i] == pc)
            return true;
    return false;
}

bool store_target_ok(uint32_t addr)
{
    const uint32_t phys = addr & 0x1FFFFFFFu;
    if (addr & 3)
        return false;
    return (phys & 0x1F800000u) == 0 || (phys >= 0x1F800000u && phys < 0x1F800400u);
}

// Register progress of one pass: -1 nothing changed, k one register that went down by 1, else -2.
int32_t register_progress(const CPUState* ctx)
{
    if (ctx->hi != s_idle_hi || ctx->lo != s_idle_lo)
        return kNoPattern;
    int32_t changed = 0;
    int32_t reg = kNoChange;
    for (int32_t r = 1; r < 32; ++r) {
        if (ctx->gpr[r] == s_idle_gpr[r])
            continue;
        if (++changed > 1)
            return kNoPattern;
        reg = r;
    }
    if (reg == kNoChange)
        return kNoChange;
    return ctx->gpr[reg] == s_idle_gpr[reg] - 1 ? reg : kNoPattern;
}

}  // namespace

// The switch, read once, first: with it off (as it usually is) the two queries are not asked.
extern "C" int psx_idle_skip_is_enabled(void)
{
    if (!skip_switch())
        return 0;
    return !(g_psx_netplay_upcalls.active() || g_psx_state_upcalls.selfcheck_enabled());
}

extern "C" void psx_idle_skip_set_host_writer(PsxIdleHostWriter fn) { s_idle_host_write = fn; }

extern "C" void psx_idle_skip_set_store_tracker(int32_t* flag, const uint32_t* addr, const uint32_t* value)
{
    if (s_track != &s_track_dummy)
        *s_track = 0;
    s_track = flag ? flag : &s_track_dummy;
    s_last_addr = addr ? addr : &s_no_store;
    s_last_val = value ? value : &s_no_store;
}

extern "C" void psx_idle_skip_set_store_counter_sites(const uint32_t* sites, int n)
{
    const int count = (!sites || n < 0) ? 0 : std::min(n, PSX_IDLE_SITES_MAX);
    for (int i = 0; i < count; ++i)
        s_idle_sites[i] = sites[i];
    s_idle_site_count = uint32_t(count);
}

extern "C" void psx_idle_skip_forget(uint64_t cycle)
{
    forget_watch();
    s_idle_progress_reg = kNoPattern;
    s_idle_last_cycle = cycle;
}

extern "C" uint32_t devices_cycles_to_next_idle_event(void) { return psx_devices_cycles_to_next_event(); }

extern "C" uint32_t psx_idle_cycles_to_next_observable_event(void) { return devices_cycles_to_next_idle_event(); }

extern "C" void psx_idle_note_check(CPUState* ctx, uint32_t pc)
{
    if (g_ls_replay_active || g_psx_netplay_upcalls.active() || g_psx_state_upcalls.selfcheck_enabled() || !skip_switch() ||
        g_idle_note_suppress)
        return;
    if (pc == 0 || psx_get_in_exception() || g_psx_call_bail || g_precise_mode || g_ls_mode) {
        forget_watch();
        return;
    }

    const uint32_t head = s_idle_pc ? s_idle_pc : pc;
    const bool ext = ext_switch() && s_idle_host_write && s_track != &s_track_dummy;
    *s_track = ext ? 1 : 0;
    const bool counter_site = ext && is_site(head);
    // A load the debug server's read watch records is seen like an I/O access: skipped passes
    // would never report it.
    const bool quiet = g_mmio_access_count == s_idle_last_mmio && g_ram_read_watch_taken == s_idle_last_watched;
    if (counter_site && s_idle_pc && pc != s_idle_pc && s_idle_edges < kInnerEdgesMax && quiet) {
        ++s_idle_edges;
        return;
    }

    uint32_t store_addr = kNoStore, store_val = 0;
    const uint64_t stores = g_guest_store_count - s_idle_last_stores;
    if (stores) {
        if (!counter_site || stores != 1 || !store_target_ok(*s_last_addr)) {
            restart_at(pc);
            return;
        }
        store_addr = *s_last_addr;
        store_val = *s_last_val;
    }

    if (pc != head || !quiet) {
        restart_at(pc);
        return;
    }
    if (!s_idle_have_snap) {
        snapshot(ctx, store_addr, store_val);
        s_idle_pc = head;
        s_idle_have_snap = 1;
        s_idle_streak = 0;
        return;
    }

    int32_t progress = register_progress(ctx);
    int32_t mem = 0;
    bool usable = true;
    if (store_addr == kNoStore) {
        if (s_idle_store_addr != kNoStore)
            progress = kNoPattern;
    } else if (store_addr == s_idle_store_addr && int32_t(store_val) > 1 &&
               int32_t(store_val) == s_idle_store_val - 1 && (progress <= 0 || ctx->gpr[progress] == store_val)) {
        mem = 1;
    } else {
        usable = false;
    }

    const uint32_t quantum = uint32_t(psx_get_cycle_count() - s_idle_last_cycle);
    const int32_t delta = progress > 0 ? -1 : 0;
    bool ready = false;
    if (usable && quantum >= 1 && quantum <= kQuantumMax && progress != kNoPattern) {
        if (quantum == s_idle_quantum && progress == s_idle_progress_reg && delta == s_idle_progress_delta &&
            mem == s_idle_mem_progress && s_idle_edges == s_idle_iter_edges) {
            ready = s_idle_streak >= kReadyStreak;
            s_idle_streak = std::min(s_idle_streak + 1, kStreakMax);
        } else {
            s_idle_quantum = quantum;
            s_idle_progress_reg = progress;
            s_idle_progress_delta = delta;
            s_idle_mem_progress = mem;
            s_idle_streak = 1;
        }
    } else {
        reset_pattern();
    }

    snapshot(ctx, store_addr, store_val);
    const uint32_t edges = s_idle_iter_edges;
    if (!ready || (edges && !mem))
        return;

    // Device distances count from the cycle the devices were last stepped to, which the count may
    // have passed: the part already run is not budget, for plain loops too, or the jump would land
    // past the pass at which the running loop sees the event.
    uint64_t budget = psx_idle_cycles_to_next_observable_event();
    const uint64_t now = psx_get_cycle_count();
    const uint64_t synced = psx_devices_synced_cycle();
    const uint64_t ahead = now > synced ? now - synced : 0;
    if (budget <= ahead)
        return;
    budget -= ahead;
    const uint64_t q = s_idle_quantum;
    if (budget <= q)
        return;
    // Whole passes that end before the event: the pass it falls in runs, so the loop sees what the
    // event changes (an interrupt, a word a transfer writes) at the instruction it would see it.
    uint64_t n = (budget - 1) / q;
    if (progress > 0) {
        const uint32_t v = ctx->gpr[progress];
        n = std::min<uint64_t>(n, v ? v - 1 : 0);
    }
    if (mem)
        n = std::min<uint64_t>(n, uint64_t(std::max<int32_t>(s_idle_store_val, 1) - 1));
    if (n == 0 || q * n > kSkipMax)
        return;

    const uint32_t cycles = uint32_t(q * n);
    if (progress > 0)
        ctx->gpr[progress] -= uint32_t(n);
    if (mem)
        s_idle_host_write(s_idle_store_addr, uint32_t(s_idle_store_val) - uint32_t(n));
    ++g_idle_skip_count;
    g_idle_skip_cycles += cycles;
    g_idle_skip_last_pc = head;
    g_idle_skip_last_quantum = uint32_t(q);
    psx_advance_cycles(cycles);

    s_idle_streak = 0;
    const uint32_t kept_addr = mem ? s_idle_store_addr : kNoStore;
    const uint32_t kept_val = mem ? uint32_t(s_idle_store_val) - uint32_t(n) : 0;
    s_idle_edges = edges;
    snapshot(ctx, kept_addr, kept_val);
    s_idle_have_snap = 1;
}
