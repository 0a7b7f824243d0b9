/*
 * Prints a bounded diagnostic trace to stderr, one step per ended PostLoadProbeScope, once it has
 * been armed with a step count. Arming records a baseline of the running counters; each step then
 * reads presentation, counter and guest figures through a replaceable source and reports the
 * growth since the step before. A step without GP0 growth counts as stalled, and the code
 * addresses seen in stalled steps are tallied until GP0 moves again or the run ends. The state is
 * file-level and has no lock, so arming and scopes belong on one thread.
 */
#include "psx/post_load_probe.h"

#include <SDL.h>

#include <cstdio>

#include "psx/bios_hle.h"
#include "psx/cdrom.h"
#include "psx/cpu_state.h"
#include "psx/cycles.h"
#include "psx/debug_server.h"
#include "psx/dirty_dispatch.h"
#include "psx/gl_renderer.h"
#include "psx/gpu.h"
#include "psx/gpu_diag.h"
#include "psx/idle_skip.h"
#include "psx/interp.h"
#include "psx/interrupts.h"
#include "psx/memory.h"
#include "psx/overlays.h"
#include "psx/scheduler.h"

namespace {

constexpr int kTableSize = 8;

// A small tally of addresses in first-seen order. Only the first `used` entries carry meaning, so
// setting `used` to 0 empties the table and the arrays need no clearing.
struct PcTable {
    uint32_t pc[kTableSize];
    uint32_t n[kTableSize];
    int used = 0;
    // Address 0 stands for "nothing known" and is not counted. Adding A, B, A leaves used = 2 with
    // counts 2 and 1. With eight distinct addresses stored, a ninth is dropped, while the eight
    // still count up.
    void add(uint32_t addr)
    {
        if (!addr)
            return;
        for (int i = 0; i < used; ++i)
            if (pc[i] == addr) {
                // The count sticks at its maximum; wrapping would make the busiest address look
                // unused.
                if (n[i] != 0xFFFFFFFFu)
                    ++n[i];
                return;
            }
        if (used < kTableSize) {
            pc[used] = addr;
            n[used] = 1;
            ++used;
        }
    }
    void dump(const char* name, const char* label) const
    {
        if (!used)
            return;
        std::fprintf(stderr, "post_load_probe %s (%s):", name, label ? label : "");
        for (int i = 0; i < used; ++i)
            std::fprintf(stderr, " 0x%08X\u00D7%u", pc[i], n[i]);
        std::fputc('\n', stderr);
    }
};

// Steps still to run; s_post_load_probe_i counts the steps done. Each step moves both by one, so
// their sum stays the armed count.
int32_t s_post_load_probe_left = 0;
int32_t s_post_load_probe_i = 0;
uint64_t s_post_load_probe_swap_tot = 0, s_post_load_probe_skip_tot = 0, s_post_load_probe_dirty_tot = 0,
         s_post_load_probe_gp0_tot = 0;
// Counter totals as of the previous step, or as of arming before the first step. Its fields move
// forward one by one through grow().
PostLoadProbeCounters s_prev{};
uint64_t s_post_load_probe_host_t0 = 0;
int32_t s_post_load_probe_stall_run = 0;
bool s_post_load_probe_in_stall = false;
PcTable s_stall_pc, s_live_pc;

void machine_counters(PostLoadProbeCounters* c)
{
    *c = {};
    c->gp0 = gpu_get_gp0_count();
    c->vb_raise = g_vblank_raise_count;
    c->vb_deliver = g_vblank_deliver_count;
    c->vb_ack = g_vblank_ack_count;
    c->dirty_blocks = g_dirty_ram_blocks_run;
    c->dirty_insns = g_dirty_ram_insns_run;
    c->dirty_pumps = g_dirty_pump_count;
    c->stores = g_guest_store_count;
    psx_interrupt_check_path_diag(&c->chk[0], &c->chk[1], &c->chk[2], &c->chk[3], &c->chk[4], &c->chk[5]);
    c->cycles = psx_get_cycle_count();
    overlay_loader_get_ci_skip_diag(&c->ci[0], &c->ci[1], &c->ci[2], &c->ci[3], &c->ci[4], &c->ci[5]);
    c->adv_calls = g_plp_adv_calls;
    c->adv_sum = g_plp_adv_sum;
    c->svc_calls = g_plp_svc_calls;
    // This is a maximum rather than a running total, so it cannot be differenced. Reading it
    // resets it, which makes the next reading cover just the interval in between; a second reader
    // would therefore take the value away from the probe.
    c->adv_max_chunk = g_plp_adv_max_chunk;
    g_plp_adv_max_chunk = 0;
    c->idle_n = g_idle_skip_count;
    c->idle_cycles = g_idle_skip_cycles;
    psx_vsync_query_hle_horizon_totals(&c->hz_n, &c->hz_cycles);
}

void machine_guest(PostLoadProbeGuest* g)
{
    *g = {};
    // Without a CPU the register fields keep what the reset above gave them, and the rest of the
    // snapshot is still taken.
    if (CPUState* cpu = debug_cpu_ptr) {
        g->live = cpu->pc;
        g->ra = cpu->gpr[31];
        g->sr = cpu->cop0[PSX_COP0_SR];
        g->cause = cpu->cop0[PSX_COP0_CAUSE];
        g->tcb = psx_sched_current_tcb(cpu);
        // Register 28 is the MIPS global pointer; the two words lie at fixed offsets from it and
        // go through the CPU's own accessor, which may be unset.
        if (cpu->read_word) {
            g->gp9f8 = int32_t(cpu->read_word(cpu->gpr[28] + 0x9F8));
            g->gpA48 = int32_t(cpu->read_word(cpu->gpr[28] + 0xA48));
        }
    }
    g->irq_pc = psx_last_irq_check_pc();
    g->resume = psx_compiled_irq_resume_pc();
    g->func = g_debug_current_func_addr;
    g->store = g_debug_last_store_pc;
    g->idle = g_idle_skip_last_pc;
    g->unit = overlay_loader_call_unit_depth();
    g->disp = int32_t(g_psx_dispatch_depth);
    uint32_t in_exception = 0;
    uint64_t cooldown = 0;
    psx_get_freeze_diag(nullptr, nullptr, &in_exception, &cooldown, nullptr, nullptr);
    g->exc = int32_t(in_exception);
    g->cool = int32_t(cooldown);
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    g->fb_w = d.width;
    g->fb_h = d.height;
    g->fb_x = d.display_x;
    g->fb_y = d.display_y;
    g->dis = d.disabled ? 1 : 0;
    g->d24 = d.depth24 ? 1 : 0;
    // A display rectangle without area is not put to the renderer.
    if (d.width && d.height)
        g->rect_dirty = gl_renderer_present_rect_dirty(int(d.display_x), int(d.display_y), int(d.width), int(d.height));
    CdromDebugRecord cd{};
    cdrom_debug_snapshot(&cd);
    g->cd_pend = cd.pending_active;
    g->cd_cmd = cd.pending_cmd;
    g->cd_dly = cd.pending_cycles;
    g->cd_read = cd.reading;
    g->cd_rdly = cd.read_delay;
    g->wait = cdrom_savestate_cd_wait_active();
    g->boost = cdrom_savestate_boost_vblanks_remaining();
    g->xa = cdrom_xa_stream_active();
    g->istat = i_stat;
    g->imask = i_mask;
}

void machine_present(PostLoadProbePresent* p)
{
    *p = {};
    int force = 0;
    gl_renderer_present_probe_take(&p->skip, &p->swap, &p->marks, &force);
    p->force = force;
}

const PostLoadProbeSource kMachine{machine_counters, machine_guest, machine_present};
const PostLoadProbeSource* s_source = &kMachine;

void clear_stall(void)
{
    s_post_load_probe_stall_run = 0;
    s_post_load_probe_in_stall = false;
    s_stall_pc.used = 0;
    s_live_pc.used = 0;
}

// Returns how far a running total has moved and makes `now` the new baseline: prev 100 and now 130
// give 30. Unsigned arithmetic keeps this right across a wrap, but a counter set back to a lower
// value yields a huge result.
uint64_t grow(uint64_t& prev, uint64_t now)
{
    const uint64_t d = now - prev;
    prev = now;
    return d;
}

void probe_step(bool turbo, bool reached)
{
    // Both counters move before anything else, so the first step is #1 and the last one sees 0
    // left, which triggers the DONE line below.
    ++s_post_load_probe_i;
    --s_post_load_probe_left;
    const int idx = s_post_load_probe_i;

    // Present figures are added to the totals as they come, without grow(), so a source has to
    // deliver amounts per call here, unlike the running totals it delivers for the counters.
    PostLoadProbePresent pp{};
    s_source->present(&pp);
    s_post_load_probe_skip_tot += pp.skip;
    s_post_load_probe_swap_tot += pp.swap;
    s_post_load_probe_dirty_tot += pp.marks;

    PostLoadProbeCounters c{};
    s_source->counters(&c);
    PostLoadProbeCounters& p = s_prev;
    const uint64_t gp0 = grow(p.gp0, c.gp0);
    s_post_load_probe_gp0_tot += gp0;
    const uint64_t vb_r = grow(p.vb_raise, c.vb_raise), vb_d = grow(p.vb_deliver, c.vb_deliver),
                   vb_a = grow(p.vb_ack, c.vb_ack);
    const uint64_t blks = grow(p.dirty_blocks, c.dirty_blocks), dins = grow(p.dirty_insns, c.dirty_insns),
                   dpump = grow(p.dirty_pumps, c.dirty_pumps), stores = grow(p.stores, c.stores);
    uint64_t chk[6], ci[6];
    for (int k = 0; k < 6; ++k) {
        chk[k] = grow(p.chk[k], c.chk[k]);
        ci[k] = grow(p.ci[k], c.ci[k]);
    }
    const uint64_t cyc = grow(p.cycles, c.cycles);
    const uint64_t adv_n = grow(p.adv_calls, c.adv_calls), adv_sum = grow(p.adv_sum, c.adv_sum),
                   svc = grow(p.svc_calls, c.svc_calls);
    const uint64_t idle_n = grow(p.idle_n, c.idle_n), idle_cyc = grow(p.idle_cycles, c.idle_cycles);
    const uint64_t hz_n = grow(p.hz_n, c.hz_n), hz_cyc = grow(p.hz_cycles, c.hz_cycles);
    const uint64_t now = SDL_GetPerformanceCounter();
    const uint64_t freq = SDL_GetPerformanceFrequency();
    // Time since the previous step, or since arming: 166,833 ticks at 10,000,000 per second print
    // as 16.68 ms.
    const double host_ms = freq ? double(now - s_post_load_probe_host_t0) * 1000.0 / double(freq) : 0.0;
    s_post_load_probe_host_t0 = now;

    PostLoadProbeGuest g{};
    s_source->guest(&g);

    if (gp0 == 0) {
        ++s_post_load_probe_stall_run;
        s_post_load_probe_in_stall = true;
        // The resume address stands in when no interrupt-check address is known. The function
        // address goes into the same table, so one stalled step can add two counts to it, while
        // the live PC has a table of its own.
        s_stall_pc.add(g.irq_pc ? g.irq_pc : g.resume);
        s_stall_pc.add(g.func);
        s_live_pc.add(g.live);
    } else if (s_post_load_probe_stall_run > 0) {
        std::fprintf(stderr,
                     "post_load_probe STALL_END at #%d after %d vblanks (irq_pc=0x%08X resume=0x%08X func=0x%08X "
                     "live=0x%08X ra=0x%08X unit=%d disp=%d)\n",
                     idx, s_post_load_probe_stall_run, g.irq_pc, g.resume, g.func, g.live, g.ra, g.unit, g.disp);
        // The dumps come before clear_stall(), which empties both tables.
        post_load_probe_stall_pc_dump("end");
        post_load_probe_live_pc_dump("end");
        clear_stall();
    }

    // Prints stalled steps, the first 32, every 15th and the last. With 100 steps armed and
    // drawing in all of them, that is #1 to #32, #45, #60, #75, #90 and #100.
    if (!(gp0 != 0 && idx > 32 && idx % 15 != 0 && s_post_load_probe_left > 0)) {
        std::fprintf(
            stderr,
            "post_load_probe #%d: live=0x%08X ra=0x%08X irq_pc=0x%08X resume=0x%08X func=0x%08X store=0x%08X "
            "idle=0x%08X unit=%d disp=%d turbo=%d reached=%d swap=%llu skip=%llu dirty_marks=%llu force=%d "
            "rect_dirty=%d fb=%ux%u@(%u,%u) dis=%d d24=%d gp0=%llu cd(pend=%d cmd=0x%02X dly=%d read=%d rdly=%d "
            "xa=%d wait=%d boost=%d) exc=%d cool=%d istat=0x%X imask=0x%X vb(r=%llu d=%llu a=%llu) tcb=0x%08X "
            "gp9f8=%d gpA48=%d dirty_blks=%llu dins=%llu dpump=%llu stores=%llu sr=0x%08X iec=%d im2=%d "
            "cause=0x%08X cyc=%llu host_ms=%.2f chk(e=%llu fsr=%llu fn=%llu mid=%llu eval=%llu irq=%llu) "
            "ci(unit=%llu supp=%llu none=%llu sr=%llu deliv=%llu enter=%llu) adv(n=%llu sum=%llu max=%u "
            "svc=%llu) idle_skip(n=%llu cyc=%llu) hz(n=%llu cyc=%llu)\n",
            idx, g.live, g.ra, g.irq_pc, g.resume, g.func, g.store, g.idle, g.unit, g.disp, turbo ? 1 : 0,
            reached ? 1 : 0, (unsigned long long)pp.swap, (unsigned long long)pp.skip, (unsigned long long)pp.marks,
            pp.force, g.rect_dirty, g.fb_w, g.fb_h, g.fb_x, g.fb_y, g.dis, g.d24, (unsigned long long)gp0, g.cd_pend,
            unsigned(g.cd_cmd) & 0xFF, g.cd_dly, g.cd_read, g.cd_rdly, g.xa, g.wait, g.boost, g.exc, g.cool, g.istat,
            g.imask, (unsigned long long)vb_r, (unsigned long long)vb_d, (unsigned long long)vb_a, g.tcb, g.gp9f8,
            g.gpA48, (unsigned long long)blks, (unsigned long long)dins, (unsigned long long)dpump,
            (unsigned long long)stores, g.sr, int(g.sr & 1), (g.sr & 0x400) ? 1 : 0, g.cause, (unsigned long long)cyc,
            host_ms, (unsigned long long)chk[0], (unsigned long long)chk[1], (unsigned long long)chk[2],
            (unsigned long long)chk[3], (unsigned long long)chk[4], (unsigned long long)chk[5],
            (unsigned long long)ci[0], (unsigned long long)ci[1], (unsigned long long)ci[2], (unsigned long long)ci[3],
            (unsigned long long)ci[4], (unsigned long long)ci[5], (unsigned long long)adv_n,
            (unsigned long long)adv_sum, c.adv_max_chunk, (unsigned long long)svc, (unsigned long long)idle_n,
            (unsigned long long)idle_cyc, (unsigned long long)hz_n, (unsigned long long)hz_cyc);
    }

    if (s_post_load_probe_left <= 0) {
        // A stall that is still open has had no STALL_END line, so its addresses are printed here.
        if (s_post_load_probe_in_stall) {
            post_load_probe_stall_pc_dump("done-still-stalled");
            post_load_probe_live_pc_dump("done-still-stalled");
        }
        g_plp_cycle_diag = 0;
        std::fprintf(stderr, "post_load_probe DONE: n=%d swap_tot=%llu skip_tot=%llu dirty_tot=%llu gp0_tot=%llu\n",
                     idx, (unsigned long long)s_post_load_probe_swap_tot, (unsigned long long)s_post_load_probe_skip_tot,
                     (unsigned long long)s_post_load_probe_dirty_tot, (unsigned long long)s_post_load_probe_gp0_tot);
    }
}

}  // namespace

// The step runs as the scope ends, so it reports the values turbo and reached hold at that moment.
PostLoadProbeScope::~PostLoadProbeScope()
{
    if (s_post_load_probe_left > 0)
        probe_step(turbo, reached);
}

// The pointer is kept, so the source must outlive its use; null goes back to the machine's own.
// Set it before arming: the baseline comes from the source in place then, and differences across
// two sources mean nothing.
void post_load_probe_set_source(const PostLoadProbeSource* source) { s_source = source ? source : &kMachine; }

int post_load_probe_remaining(void) { return s_post_load_probe_left; }

// Starts a fresh run, dropping one in progress. A count of zero or less leaves the probe off.
extern "C" void host_post_load_probe_arm(int vblanks)
{
    s_post_load_probe_left = vblanks > 0 ? vblanks : 0;
    s_post_load_probe_i = 0;
    s_post_load_probe_swap_tot = s_post_load_probe_skip_tot = s_post_load_probe_dirty_tot = 0;
    s_post_load_probe_gp0_tot = 0;
    clear_stall();
    if (s_post_load_probe_left <= 0)
        return;
    // Without this baseline the first step would report the counters' whole history as its growth.
    s_source->counters(&s_prev);
    s_post_load_probe_host_t0 = SDL_GetPerformanceCounter();
}

// Prints nothing while no stall address is held, which is also the case right after a stall has
// ended.
extern "C" void post_load_probe_stall_pc_dump(const char* label) { s_stall_pc.dump("stall_pcs", label); }

extern "C" void post_load_probe_live_pc_dump(const char* label) { s_live_pc.dump("live_pcs", label); }
