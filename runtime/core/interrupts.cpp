// Interrupt controller, scheduled events and exception delivery.
//
// Delivery runs the guest's handler in a nested dispatch under sigsetjmp; leaving it early (RFE,
// a state restore, the sentinel, a thread reload) is a siglongjmp back here. No frame between the
// jump buffer and a jump may hold an object with a destructor.
#include "psx/interrupts.h"
#include "irq_quiet.h"

#include "psx/core_upcalls.h"
#include "psx/cpu_state.h"
#include "psx/cycle_costs.h"
#include "psx/cycle_scale.h"
#include "psx/cycles.h"
#include "psx/diag_upcalls.h"
#include "psx/trace_rings.h"
#include "psx/dirty_dispatch.h"
#include "psx/dispatch.h"
#include "psx/dma.h"
#include "psx/env_switch.h"
#include "psx/event_ring.h"
#include "psx/gpu_vblank.h"
#include "psx/frame_count.h"
#include "psx/host_upcalls.h"
#include "psx/idle_skip.h"
#include "psx/interp.h"
#include "psx/ls_shadow.h"
#include "psx/memory.h"
#include "psx/state_upcalls.h"
#include "psx/scheduler.h"
#include "psx/sio.h"
#include "psx/spu.h"
#include "psx/cdrom.h"
#include "psx/timers.h"
#include "psx/traps.h"

#include "psx/bios_registry.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

PsxHostPollHook g_psx_host_poll_hook = nullptr;
uint32_t g_psx_vblank_cycles = 564480;
uint32_t g_psx_hblank_cycles = 2146;
uint32_t g_psx_lines_per_frame = 263;
uint64_t g_vblank_raise_count = 0;

uint32_t g_exc_escape_reason = 0;
uint32_t g_rfe_escape_pending = 0;
uint32_t g_exception_real_epc = 0;
int32_t g_pending_exception_longjmp = 0;
void* g_exception_owner_fiber = nullptr;
uint64_t g_exc_setjmp_epoch = 0;

IrqContextRecord g_irqctx_ring[PSX_IRQCTX_RING_SIZE];
uint64_t g_irqctx_seq = 0;

uint64_t g_irq_deliver_count = 0, g_vblank_deliver_count = 0, g_cdrom_deliver_count = 0;
uint64_t exception_entries_total = 0, exception_reentry_blocks = 0, g_exc_exits_total = 0, g_exc_cycles_total = 0;
uint64_t g_exc_src_deliveries[12], g_exc_src_cycles[12];
uint64_t g_nestgate_depth = 0, g_nestgate_rfepend = 0, g_nestgate_escreason = 0, g_nestgate_iec = 0;
IrqQuietState g_irq_quiet = {UINT64_MAX, 0, 0, 0, 0, 0, 0};

namespace {

constexpr uint32_t kNtscFrame = 564480, kNtscLine = 2146, kNtscLines = 263;
constexpr uint32_t kPalFrame = 677376, kPalLine = 2157, kPalLines = 314;
constexpr uint32_t kSpuSamplePeriod = 768;  // one 44.1 kHz sample in CPU cycles
constexpr uint32_t kPollEvery = kIrqPollEvery;
constexpr uint32_t kSrIec = 0x1, kSrIm2 = 0x400, kSrBev = 0x400000;
constexpr uint32_t kCauseIp2 = 0x400;
constexpr uint32_t kCooldownUnacked = 8192, kCooldownAcked = 128;
constexpr uint32_t kVectorAddr = 0x80000080, kBevVector = 0xBFC00180;
constexpr uint32_t kWatchedWordAddr = 0x80079D44;

uint32_t* s_cause_ptr = nullptr;
uint32_t cycles_since_vblank = 0;
bool s_pal = false;
uint32_t s_generation = 0;
uint32_t last_sio_seq_seen = 0;
uint64_t last_sio_progress_cycle = 0;
void (*s_midframe_audio_pump)(void) = nullptr;

uint8_t& in_exception = g_irq_quiet.in_exception;
int32_t exception_nest_depth = 0;
uint64_t post_exception_cooldown_until = 0;
sigjmp_buf exception_jmpbuf;
uint32_t s_compiled_interrupt_resume_pc = 0;
uint32_t& s_last_interrupt_check_pc = g_irq_quiet.last_check_pc;
uint64_t& s_last_interrupt_check_cycle = g_irq_quiet.last_check_cycle;
uint32_t& s_fast_maintenance = g_irq_quiet.fast_maintenance;
uint64_t total_checks = 0;
uint32_t dispatch_count = 0;
uint8_t& s_defer_switch_pending = g_irq_quiet.defer_switch_pending;
uint32_t s_defer_switch_from = 0, s_defer_switch_target = 0;
uint32_t s_snapshot_host_call_depth = 0;
uint32_t s_istat_seen = 0;
int32_t s_last_outcome = -1;

uint64_t s_need_defer = 0, s_need_irq = 0, s_skip_none = 0, s_skip_sr = 0, s_skip_cooldown = 0, s_skip_nested = 0;
uint64_t& s_irq_path_other = g_irq_quiet.path_other;
uint64_t& s_irq_path_fast_none = g_irq_quiet.path_fast_none;
uint64_t s_irq_path_fast_sr = 0, s_irq_path_eval = 0;
uint64_t s_spu_refused_mode = 0, s_spu_refused_pump = 0, s_spu_refused_ctrl = 0, s_spu_queries = 0, s_spu_pumps = 0;

uint64_t now() { return psx_get_cycle_count(); }
uint32_t pending_now() { return i_stat & i_mask & 0x7FF; }
bool enabled(const CPUState* ctx) { return (ctx->cop0[PSX_COP0_SR] & (kSrIec | kSrIm2)) == (kSrIec | kSrIm2); }
uint32_t software_pending(const CPUState* ctx) { return ctx->cop0[PSX_COP0_CAUSE] & ctx->cop0[PSX_COP0_SR] & 0x300; }
uint32_t resume_pc() { return g_dirty_safe_resume_pc ? g_dirty_safe_resume_pc : s_compiled_interrupt_resume_pc; }
bool same_phys(uint32_t a, uint32_t b) { return (a & 0x1FFFFFFF) == (b & 0x1FFFFFFF); }
bool in_rom(uint32_t a) { return (a & 0x1FFFFFFF) - 0x1FC00000u < PSX_BIOS_ROM_SIZE; }
bool cooldown_running() { return post_exception_cooldown_until != 0 && now() < post_exception_cooldown_until; }

bool spu_sample_events_on()
{
    static PsxEnvSwitch s{"PSX_SPU_SAMPLE_EVENTS", [](const char* v) -> int64_t { return !(v && std::strcmp(v, "0") == 0); }};
    return psx_env_get(&s) != 0;
}

bool exc_clear_resume_latch()
{
    static PsxEnvSwitch s{"PSX_EXC_CLEAR_RESUME_LATCH", [](const char* v) -> int64_t { return (!v || !*v) ? 1 : std::atoi(v); }};
    return psx_env_get(&s) != 0;
}

int same_thread_mode()
{
    static PsxEnvSwitch s{"PSX_SAME_THREAD_RESTORE", [](const char* v) -> int64_t {
                              if (!v || !*v)
                                  return -1;
                              const int n = std::atoi(v);
                              return n >= 0 && n <= 3 ? n : -1;
                          }};
    const int64_t mode = psx_env_get(&s);
    if (mode >= 0)
        return int(mode);
    return (g_psx_netplay_upcalls.active() || g_psx_state_upcalls.selfcheck_enabled()) ? 3 : 1;
}

void host_polls_now(CPUState* ctx, uint32_t pc, bool with_debug_server)
{
    psx_devices_reschedule();  // the host may act on any device here
    g_psx_state_upcalls.savestate_poll(ctx, pc);
    g_psx_netplay_upcalls.poll_snap(ctx, pc);
    g_psx_state_upcalls.selfcheck_poll(ctx, pc);
    g_psx_rewind_upcalls.poll(ctx, pc);
    if (g_psx_host_poll_hook)
        g_psx_host_poll_hook(ctx, pc);
    if (with_debug_server)
        g_psx_diag_upcalls.poll();
}

// Which counter the check now polling the host has just advanced, so that a state saved there
// records the phase before this check: the loaded machine resumes by making it again. The host
// may leave the poll by a long jump, so the mark holds only while neither counter has moved.
constexpr uint8_t kPollFast = 1, kPollFull = 2;
uint8_t s_polling_counter = 0;
uint32_t s_poll_fast = 0;
uint64_t s_poll_checks = 0;

void host_polls(CPUState* ctx, uint32_t pc, bool with_debug_server, uint8_t counter)
{
    s_polling_counter = counter;
    s_poll_fast = s_fast_maintenance;
    s_poll_checks = total_checks;
    host_polls_now(ctx, pc, with_debug_server);
    s_polling_counter = 0;
}

void latch_check()
{
    s_last_interrupt_check_pc = resume_pc();
    s_last_interrupt_check_cycle = now();
}

void note_outcome(int32_t outcome)
{
    if (outcome == s_last_outcome)
        return;
    s_last_outcome = outcome;
    if (outcome >= 1 && outcome <= 4)
        event_ring_record(EVENT_IRQ_GATE, uint8_t(outcome));
}

// The handler the CPU enters: the boot vector under BEV, else the guest's vector at 0x80000080
// decoded when it is the usual LUI/ADDIU pair; any other code there runs as it stands.
uint32_t handler_address(CPUState* ctx)
{
    if (ctx->cop0[PSX_COP0_SR] & kSrBev)
        return kBevVector;
    const uint32_t w0 = ctx->read_word(kVectorAddr);
    const uint32_t w1 = ctx->read_word(kVectorAddr + 4);
    const uint32_t lui_rt = (w0 >> 16) & 31;
    const bool pair = (w0 >> 26) == 0x0F && (w1 >> 26) == 0x09 && ((w1 >> 21) & 31) == lui_rt;
    if (!pair)
        return kVectorAddr;
    const uint32_t target = (w0 << 16) + uint32_t(int32_t(int16_t(w1 & 0xFFFF)));
    const uint32_t rt = (w1 >> 16) & 31;
    if (rt)
        ctx->gpr[rt] = target;
    return target;
}

void scheduled_vblank()
{
    const uint32_t seq = sio_get_seq();
    if (seq != last_sio_seq_seen) {
        last_sio_seq_seen = seq;
        last_sio_progress_cycle = now();
    }
    if (in_exception)
        return;
    while (cycles_since_vblank >= g_psx_vblank_cycles) {
        // A memory-card transfer that is making progress holds the vblank back.
        if (sio_card_protocol_active() && now() - last_sio_progress_cycle < uint64_t(g_psx_vblank_cycles) * 10)
            return;
        cycles_since_vblank -= g_psx_vblank_cycles;
        dispatch_count = 0;
        event_ring_record_aux(EVENT_DEQ, 16, uint32_t(now()));
        event_ring_record_aux(EVENT_ENQ, 16, uint32_t(now() + g_psx_vblank_cycles));
        i_stat |= 1;
        psx_irq_refresh_cause_ip2();
        device_trace_note(0, 0);
        ++g_vblank_raise_count;
        event_ring_record(EVENT_ISTAT_RAISE, 0);
        gpu_vblank_tick();
        psx_guest_cycle_scale_vblank();
        // The SPU is brought up to date whatever the host does with audio, so its interrupt
        // timing never depends on a host setting.
        spu_catch_up();
        if (s_midframe_audio_pump)
            s_midframe_audio_pump();
    }
}

struct SavedGprs {
    uint32_t gpr[32];
    uint32_t hi, lo;
};

void save_gprs(const CPUState* ctx, SavedGprs* s)
{
    std::memcpy(s->gpr, ctx->gpr, sizeof s->gpr);
    s->hi = ctx->hi;
    s->lo = ctx->lo;
}

void restore_gprs(CPUState* ctx, const SavedGprs* s, bool keep_k0)
{
    const uint32_t k0 = ctx->gpr[26];
    std::memcpy(ctx->gpr, s->gpr, sizeof s->gpr);
    ctx->hi = s->hi;
    ctx->lo = s->lo;
    if (keep_k0)
        ctx->gpr[26] = k0;
}

// Switches to the thread a handler or a deferral chose: the current context is saved into from.
[[noreturn]] void switch_thread_escape(uint32_t target)
{
    s_compiled_interrupt_resume_pc = 0;
    g_dirty_interp_active = 0;
    psx_scheduler_switch_escape(target);
}

// Returns false when the shadow layer refused it and the check must end.
bool perform_deferred_switch(CPUState* ctx)
{
    const uint32_t from = s_defer_switch_from, target = s_defer_switch_target;
    if (!from || !target || psx_sched_current_tcb(ctx) != from) {
        s_defer_switch_pending = 0;
        s_defer_switch_from = s_defer_switch_target = 0;
        return true;
    }
    const uint32_t pc = s_last_interrupt_check_pc;
    if (g_cosim_dirty_pump_site != 0 || !pc || (pc & 3) || !psx_is_dispatchable(pc))
        return true;
    if (g_psx_native_code_upcalls.shadow_thread_switch_bail())
        return false;
    s_defer_switch_pending = 0;
    s_defer_switch_from = s_defer_switch_target = 0;
    psx_sched_save_context(ctx, from, pc);
    psx_sched_set_current_tcb(ctx, target);
    // The check that began the load/store suppression never reaches its end after this jump.
    ls_suppress_end();
    switch_thread_escape(target);
}

void deliver(CPUState* ctx, bool net_expected);

}  // namespace

// ---- registers and lines ----

extern "C" void psx_irq_raise(uint32_t line, uint32_t detail)
{
    // Lines above 10 do not exist; a bit set there could never be acknowledged.
    if ((line & 31) < PSX_IRQ_LINES)
        i_stat |= 1u << (line & 31);
    psx_irq_refresh_cause_ip2();
    device_trace_note(line, detail);
}

extern "C" void psx_irq_refresh_cause_ip2(void)
{
    if (!s_cause_ptr)
        return;
    if (pending_now())
        *s_cause_ptr |= kCauseIp2;
    else
        *s_cause_ptr &= ~kCauseIp2;
}

extern "C" void psx_irq_set_cause_ptr(uint32_t* cause)
{
    s_cause_ptr = cause;
    psx_irq_refresh_cause_ip2();
}

extern "C" void psx_set_midframe_audio_pump(void (*pump)(void)) { s_midframe_audio_pump = pump; }

extern "C" void interrupts_init(void)
{
    cycles_since_vblank = 0;
    i_stat = 0;
    i_mask = 0;
    g_vblank_raise_count = 0;
    g_irq_deliver_count = g_vblank_deliver_count = g_cdrom_deliver_count = 0;
    exception_entries_total = exception_reentry_blocks = g_exc_exits_total = g_exc_cycles_total = 0;
    std::memset(g_exc_src_deliveries, 0, sizeof g_exc_src_deliveries);
    std::memset(g_exc_src_cycles, 0, sizeof g_exc_src_cycles);
    g_nestgate_depth = g_nestgate_rfepend = g_nestgate_escreason = g_nestgate_iec = 0;
    s_need_defer = s_need_irq = s_skip_none = s_skip_sr = s_skip_cooldown = s_skip_nested = 0;
    s_irq_path_other = s_irq_path_fast_sr = s_irq_path_fast_none = s_irq_path_eval = 0;
    in_exception = 0;
    exception_nest_depth = 0;
    post_exception_cooldown_until = 0;
    psx_irq_clear_resume_latches();
    s_fast_maintenance = 0;
    total_checks = 0;
    s_polling_counter = 0;
    dispatch_count = 0;
    s_defer_switch_pending = 0;
    s_defer_switch_from = s_defer_switch_target = 0;
    g_exc_escape_reason = 0;
    g_rfe_escape_pending = 0;
    g_pending_exception_longjmp = 0;
    g_exception_owner_fiber = nullptr;
    s_istat_seen = 0;
    s_last_outcome = -1;
    g_psx_dispatch_depth = 0;
    g_dirty_safe_resume_pc = 0;
    last_sio_seq_seen = sio_get_seq();
    last_sio_progress_cycle = now();
    psx_irq_refresh_cause_ip2();
}

extern "C" void interrupts_resync_after_restore(void)
{
    post_exception_cooldown_until = 0;
    dispatch_count = 0;
    in_exception = 0;
    exception_nest_depth = 0;
    s_defer_switch_pending = 0;
    s_defer_switch_from = s_defer_switch_target = 0;
    g_exc_escape_reason = 0;
    g_rfe_escape_pending = 0;
    g_pending_exception_longjmp = 0;
    psx_irq_clear_resume_latches();
    g_dirty_safe_resume_pc = 0;
    g_ls_suppress_record = 0;
    last_sio_seq_seen = sio_get_seq();
    last_sio_progress_cycle = now();
    gpu_vblank_clear_deferred_present();
}

// ---- scheduled events ----

extern "C" void interrupts_advance_cycles(uint32_t cycles)
{
    cycles_since_vblank += cycles;
    interrupts_service_scheduled_events();
}

extern "C" uint32_t interrupts_cycles_to_vblank(void)
{
    return cycles_since_vblank >= g_psx_vblank_cycles ? 0 : g_psx_vblank_cycles - cycles_since_vblank;
}

// The vblank service notes the cycle at which it first sees new port traffic; with none unseen, a
// step between vblanks only adds to the count.
extern "C" int interrupts_nothing_in_flight(void) { return sio_get_seq() == last_sio_seq_seen; }

extern "C" uint32_t interrupts_get_cycles_since_vblank(void) { return cycles_since_vblank; }
extern "C" void interrupts_set_cycles_since_vblank(uint32_t cycles)
{
    cycles_since_vblank = cycles;
    psx_devices_reschedule();
}
extern "C" void interrupts_service_scheduled_events(void) { scheduled_vblank(); }

extern "C" uint32_t psx_spu_sample_event_cycles_to_next(void)
{
    ++s_spu_queries;
    if (!spu_sample_events_on()) {
        ++s_spu_refused_mode;
        return 0xFFFFFFFFu;
    }
    // Without a host pump the event still falls: it catches the SPU up for its interrupt.
    if (!s_midframe_audio_pump)
        ++s_spu_refused_pump;
    if (!(spu_ctrl_read() & 0x40)) {
        ++s_spu_refused_ctrl;
        return 0xFFFFFFFFu;
    }
    return kSpuSamplePeriod - uint32_t(now() % kSpuSamplePeriod);
}

extern "C" void psx_spu_sample_event_service(void)
{
    if (!spu_sample_events_on() || !(spu_ctrl_read() & 0x40))
        return;
    if (now() % kSpuSamplePeriod == 0) {
        spu_catch_up();
        if (s_midframe_audio_pump) {
            ++s_spu_pumps;
            s_midframe_audio_pump();
        }
    }
}

extern "C" int psx_video_timing_set_pal(int pal)
{
    if ((pal != 0) == s_pal)
        return 0;
    s_pal = pal != 0;
    g_psx_vblank_cycles = s_pal ? kPalFrame : kNtscFrame;
    g_psx_hblank_cycles = s_pal ? kPalLine : kNtscLine;
    g_psx_lines_per_frame = s_pal ? kPalLines : kNtscLines;
    ++s_generation;
    psx_devices_reschedule();
    return 1;
}

extern "C" int psx_video_timing_is_pal(void) { return s_pal; }
extern "C" uint32_t psx_video_timing_generation(void) { return s_generation; }

extern "C" uint32_t cycles_to_next_event(void)
{
    psx_devices_catch_up_others();
    uint32_t best = 0xFFFFFFFFu;
    auto take = [&](uint32_t v) { best = v < best ? v : best; };
    if (i_mask & 1)
        take(interrupts_cycles_to_vblank());
    take(timers_cycles_to_irq(i_mask));
    take(cdrom_cycles_to_irq(i_mask));
    take(dma_cycles_to_irq(i_mask));
    take(sio_cycles_to_irq(i_mask));
    return best;
}

// ---- the interrupt check ----

namespace {

[[gnu::always_inline]] inline bool quiet_check(const CPUState* ctx) { return irq_quiet_check(ctx); }

}  // namespace

extern "C" void psx_check_interrupts(CPUState* ctx)
{
    if (g_psx_guest_time_frozen)
        return;
    if (quiet_check(ctx)) {
        ++s_irq_path_fast_none;
        ++s_fast_maintenance;
        return;
    }
    psx_cyc_batch_flush();

    const bool net = g_psx_netplay_upcalls.active() != 0;
    bool net_expected = false;
    bool suppressed = false;
    uint32_t pending = pending_now();
    if (net) {
        if (resume_pc())
            s_last_interrupt_check_pc = resume_pc();
        if (!in_exception && !s_defer_switch_pending) {
            gpu_vblank_flush_present();
            if (!g_psx_guest_time_frozen) {
                pending = pending_now();
                if (!pending)
                    ++s_skip_none;
                else if (!enabled(ctx))
                    ++s_skip_sr;
                else if (cooldown_running())
                    ++s_skip_cooldown;
                else {
                    ++s_need_irq;
                    net_expected = true;
                }
            }
        }
        if (!in_exception && (s_last_interrupt_check_pc == PSX_GAME_NO_IRQ_PC_A || s_last_interrupt_check_pc == PSX_GAME_NO_IRQ_PC_B) &&
            pending_now() == 1)
            goto finish;
    }

    ++s_irq_path_other;
    pending = pending_now();
    if (!in_exception && !s_defer_switch_pending && pending && !enabled(ctx)) {
        ++s_irq_path_fast_sr;
        if (++s_fast_maintenance % kPollEvery == 0)
            host_polls(ctx, resume_pc(), true, kPollFast);
        goto finish;
    }
    if (!in_exception && !pending && !software_pending(ctx) && !s_defer_switch_pending) {
        if (psx_idle_skip_is_enabled()) {
            latch_check();
            psx_idle_note_check(ctx, s_last_interrupt_check_pc);
            pending = pending_now();
        }
        if (!pending) {
            --s_irq_path_other;  // counted once, as found quiet
            ++s_irq_path_fast_none;
            if (++s_fast_maintenance % kPollEvery == 0)
                host_polls(ctx, resume_pc(), true, kPollFast);
            goto finish;
        }
    }
    if (in_exception && !(ctx->cop0[PSX_COP0_SR] & kSrIec))
        goto finish;

    latch_check();
    ls_suppress_begin();
    suppressed = true;
    ++total_checks;
    if (!in_exception && pending && !s_defer_switch_pending) {
        if (total_checks % kPollEvery == 0)
            host_polls(ctx, s_last_interrupt_check_pc, true, kPollFull);
    } else {
        if (total_checks % kPollEvery == 0)
            g_psx_diag_upcalls.poll();
        scheduled_vblank();
        if (!pending_now())
            psx_idle_note_check(ctx, s_last_interrupt_check_pc);
        if (!in_exception) {
            host_polls(ctx, s_last_interrupt_check_pc, false, kPollFull);
            if (s_defer_switch_pending && !perform_deferred_switch(ctx))
                goto finish;
            ++dispatch_count;
        }
        if (i_stat != s_istat_seen)
            event_ring_record(EVENT_ISTAT_CHANGE, 0);
        s_istat_seen = i_stat;
    }

    {
        ++s_irq_path_eval;
        pending = pending_now();
        const uint32_t software = software_pending(ctx);
        const uint32_t sr = ctx->cop0[PSX_COP0_SR];
        if (!pending && !software) {
            note_outcome(0);
            goto finish;
        }
        if (in_exception) {
            if (exception_nest_depth >= 2 || g_rfe_escape_pending || g_exc_escape_reason || !(sr & kSrIec)) {
                if (exception_nest_depth >= 2)
                    ++g_nestgate_depth;
                else if (g_rfe_escape_pending)
                    ++g_nestgate_rfepend;
                else if (g_exc_escape_reason)
                    ++g_nestgate_escreason;
                else
                    ++g_nestgate_iec;
                ++exception_reentry_blocks;
                note_outcome(1);
                goto finish;
            }
        }
        if (post_exception_cooldown_until) {
            if (now() < post_exception_cooldown_until) {
                note_outcome(2);
                goto finish;
            }
            post_exception_cooldown_until = 0;
        }
        if (!(sr & kSrIec)) {
            note_outcome(3);
            goto finish;
        }
        if (!(((sr & kSrIm2) && pending) || software)) {
            note_outcome(4);
            goto finish;
        }
        note_outcome(5);
        deliver(ctx, net && net_expected);
        return;
    }

finish:
    if (net && net_expected && !s_defer_switch_pending)
        gpu_vblank_flush_present();
    if (suppressed)
        ls_suppress_end();
}

extern "C" void psx_check_interrupts_at(CPUState* ctx, uint32_t pc)
{
    const uint32_t saved = s_compiled_interrupt_resume_pc;
    s_compiled_interrupt_resume_pc = pc;
    psx_check_interrupts(ctx);
    s_compiled_interrupt_resume_pc = saved;
}

extern "C" int psx_interrupts_checked_at_current_cycle(uint32_t pc)
{
    return s_last_interrupt_check_cycle == now() && same_phys(s_last_interrupt_check_pc, pc);
}

extern "C" int psx_check_interrupts_if_needed(CPUState* ctx, uint32_t pc) { return irq_check_if_needed(ctx, pc); }

extern "C" uint64_t psx_irq_quiet_checks(void) { return s_irq_path_fast_none; }

extern "C" uint32_t psx_irq_quiet_checks_left(void)
{
    const uint32_t k = (s_fast_maintenance + 1) & (kPollEvery - 1);
    return k ? kPollEvery - k : 0;
}

extern "C" void psx_irq_quiet_checks_skip(uint32_t n)
{
    s_irq_path_fast_none += n;
    s_fast_maintenance += n;
}

extern "C" void psx_check_interrupts_dispatch_entry(CPUState* ctx, uint32_t pc)
{
    if (psx_interrupts_checked_at_current_cycle(pc))
        return;
    psx_check_interrupts_at(ctx, pc);
}

extern "C" int psx_interrupt_delivery_needed(CPUState* ctx)
{
    if (g_psx_guest_time_frozen)
        return 0;
    if (s_defer_switch_pending) {
        ++s_need_defer;
        return 1;
    }
    if (!pending_now()) {
        ++s_skip_none;
        return 0;
    }
    if (!enabled(ctx)) {
        ++s_skip_sr;
        return 0;
    }
    if (cooldown_running()) {
        ++s_skip_cooldown;
        return 0;
    }
    if (in_exception && (exception_nest_depth > 1 || g_rfe_escape_pending || g_exc_escape_reason)) {
        ++s_skip_nested;
        return 0;
    }
    ++s_need_irq;
    return 1;
}

extern "C" void psx_irq_arm_compiled_resume_pc(uint32_t pc)
{
    if (pc && !(pc & 3))
        s_compiled_interrupt_resume_pc = s_last_interrupt_check_pc = pc;
}

extern "C" void psx_irq_clear_resume_latches(void)
{
    s_compiled_interrupt_resume_pc = 0;
    s_last_interrupt_check_pc = 0;
    s_last_interrupt_check_cycle = UINT64_MAX;
}

// ---- delivery ----

namespace {

void deliver(CPUState* ctx, bool net_expected)
{
    const uint32_t resume = resume_pc();
    const uint32_t pending = pending_now();
    event_ring_record_aux(EVENT_IRQ_DELIVER, 0, resume);
    ++g_irq_deliver_count;
    if (pending & 1)
        ++g_vblank_deliver_count;
    if (pending & 4)
        ++g_cdrom_deliver_count;

    const uint64_t seq = g_irqctx_seq++;
    IrqContextRecord* const rec = &g_irqctx_ring[seq & (PSX_IRQCTX_RING_SIZE - 1)];
    const uint64_t start_cycle = now();
    const uint32_t istat_at_delivery = i_stat;
    const uint64_t acks_at_delivery = g_istat_ack_count;
    *rec = {};
    rec->seq = seq;
    rec->cycle = start_cycle;
    rec->frame = uint32_t(s_frame_count);
    rec->istat = i_stat;
    rec->imask = i_mask;
    rec->sr = ctx->cop0[PSX_COP0_SR];
    uint32_t watched = 0;
    psx_peek_word(kWatchedWordAddr, &watched);  // a diagnostic read: no bus hooks, no recording
    rec->watched_word = watched;
    rec->cdrom_dma_active = dma_cdrom_transfer_active() ? 1 : 0;
    rec->vblank_pending = pending & 1;
    rec->dma_depth = uint32_t(g_dma_exec_depth);
    ls_note_exception_entry();

    const uint8_t was_in = in_exception;
    ++exception_nest_depth;
    in_exception = 1;
    ++exception_entries_total;

    const uint32_t sr_at_delivery = ctx->cop0[PSX_COP0_SR];
    // Interrupts are taken between instructions, never in a branch delay slot: BD is cleared.
    ctx->cop0[PSX_COP0_CAUSE] &= ~0x8000007Cu;
    psx_irq_refresh_cause_ip2();
    ctx->cop0[PSX_COP0_SR] = (sr_at_delivery & ~0x3Fu) + ((sr_at_delivery & 0xF) << 2);
    g_rfe_escape_pending = 0;

    uint32_t candidate = resume;
    if (candidate == 0 && psx_scheduler_top_level_resume_active()) {
        const uint32_t pc = ctx->pc;
        if (pc && !(pc & 3) && ((pc & 0x1FFFFFFF) < g_psx_ram_size || in_rom(pc)))
            candidate = pc;
    }
    const bool usable = candidate && !(candidate & 3) &&
                        ((candidate & 0x1FFFFFFF) < g_psx_ram_size || (in_rom(candidate) && psx_is_dispatchable(candidate)));
    uint32_t epc;
    if (usable) {
        epc = candidate;
        g_exc_escape_reason = 0;
    } else {
        psx_host_write_word(PSX_EXCEPTION_SENTINEL, 0);
        epc = PSX_EXCEPTION_SENTINEL;
        g_exc_escape_reason = 3;
    }
    ctx->cop0[PSX_COP0_EPC] = epc;
    g_exception_real_epc = epc;
    rec->resume_candidate = candidate;
    rec->epc = epc;
    rec->sp_entry = ctx->gpr[PSX_REG_SP];
    rec->interp_site = g_cosim_dirty_pump_site;
    rec->v0_entry = ctx->gpr[2];
    rec->v1_entry = ctx->gpr[3];
    rec->ra_entry = ctx->gpr[PSX_REG_RA];

    SavedGprs saved_regs;
    save_gprs(ctx, &saved_regs);
    const uint32_t tcb_before = psx_sched_current_tcb(ctx);
    const uint32_t handler = handler_address(ctx);

    void* const saved_owner = g_exception_owner_fiber;
    g_exception_owner_fiber = psx_fiber_current();
    const int32_t saved_pending_code = g_pending_exception_longjmp;
    g_pending_exception_longjmp = 0;
    if (g_psx_call_bail) {
        ++g_psx_bail_anomaly;
        g_psx_call_bail = 0;
    }
    const int32_t saved_interp = g_dirty_interp_active;
    g_dirty_interp_active = 0;
    const bool clear_latch = exc_clear_resume_latch();
    const uint32_t saved_safe_resume = g_dirty_safe_resume_pc;
    if (clear_latch)
        g_dirty_safe_resume_pc = 0;
    const int32_t saved_phase = g_exec_phase;
    g_exec_phase = 3;
    const int32_t saved_depth = g_psx_dispatch_depth;
    g_psx_dispatch_depth = 0;
    sigjmp_buf saved_jmpbuf;
    std::memcpy(&saved_jmpbuf, &exception_jmpbuf, sizeof(sigjmp_buf));
    ModFunctionEntryContext saved_mod;
    g_psx_mod_upcalls.context_save(&saved_mod);
    const uint32_t saved_host_calls = s_snapshot_host_call_depth;
    const int32_t defer_at_delivery = g_psx_cyc_bb_defer;

    volatile uint32_t target = handler;
    ++g_exc_setjmp_epoch;
    for (;;) {
        const int code = sigsetjmp(exception_jmpbuf, 0);
        if (code == 0) {
            psx_dispatch(ctx, target);
            break;
        }
        g_psx_mod_upcalls.context_restore(&saved_mod);
        s_snapshot_host_call_depth = saved_host_calls;
        g_psx_dispatch_depth = 0;
        g_psx_cyc_bb_defer = defer_at_delivery;
        if (code != 2)
            break;
        // A state restore inside the handler: its new PC runs inside the same exception frame.
        ++rec->state_restore_escapes;
        target = ctx->pc;
    }

    g_exception_owner_fiber = saved_owner;
    g_pending_exception_longjmp = saved_pending_code;
    g_dirty_interp_active = saved_interp;
    if (clear_latch)
        g_dirty_safe_resume_pc = saved_safe_resume;
    g_exec_phase = saved_phase;
    g_psx_dispatch_depth = saved_depth;
    std::memcpy(&exception_jmpbuf, &saved_jmpbuf, sizeof(sigjmp_buf));
    g_psx_mod_upcalls.context_restore(&saved_mod);
    s_snapshot_host_call_depth = saved_host_calls;

    // Whether the interrupted context comes back.
    const int mode = same_thread_mode();
    const uint32_t tcb_after = psx_sched_current_tcb(ctx);
    const bool same = tcb_after == tcb_before;
    const uint32_t reason = g_exc_escape_reason;
    const bool mode1 = reason != 3 && g_exception_real_epc && same_phys(g_exception_real_epc, ctx->pc);
    bool restore = mode == 1   ? mode1
                   : mode == 2 ? mode1 && tcb_before && same
                   : mode == 3 ? (reason == 1 || reason == 2) && tcb_before && same
                               : false;
    if (same && tcb_before && epc == PSX_EXCEPTION_SENTINEL && (reason == 1 || reason == 2)) {
        restore = true;
        if (psx_scheduler_top_level_resume_active()) {
            if (s_compiled_interrupt_resume_pc)
                ctx->pc = s_compiled_interrupt_resume_pc;
            else if (s_last_interrupt_check_pc)
                ctx->pc = s_last_interrupt_check_pc;
        } else {
            ctx->pc = 0;
        }
    }
    const bool restored = restore || reason == 3;

    const uint64_t end_cycle = now();
    rec->exit_pc = ctx->pc;
    rec->escape_reason = reason;
    rec->same_thread = restore ? 1 : 0;
    rec->restored = restored ? 1 : 0;
    rec->v0_exit = ctx->gpr[2];
    rec->v1_exit = ctx->gpr[3];
    rec->ra_exit = ctx->gpr[PSX_REG_RA];
    rec->exit_cycle = end_cycle;
    const uint64_t spent = end_cycle - start_cycle;
    g_exc_cycles_total += spent;
    const uint32_t sources = istat_at_delivery & rec->imask & 0x7FF;
    if (!sources) {
        ++g_exc_src_deliveries[11];
        g_exc_src_cycles[11] += spent;
    }
    for (uint32_t bit = 0; bit < PSX_IRQ_LINES; ++bit) {
        if (sources & (1u << bit)) {
            ++g_exc_src_deliveries[bit];
            g_exc_src_cycles[bit] += spent;
        }
    }
    ++g_exc_exits_total;

    if (restored) {
        const bool keep_k0 = mode == 1 && reason == 1 && !was_in && tcb_before && same && epc != 0 &&
                             epc != PSX_EXCEPTION_SENTINEL && same_phys(epc, ctx->pc) && same_phys(epc, g_exception_real_epc);
        restore_gprs(ctx, &saved_regs, keep_k0);
    }

    g_rfe_escape_pending = 0;
    g_exc_escape_reason = 0;
    if (!(ctx->cop0[PSX_COP0_SR] & kSrIec)) {
        uint32_t& sr = ctx->cop0[PSX_COP0_SR];
        sr = (sr & ~0x3Fu) | ((sr >> 2) & 0xF);
    }
    in_exception = was_in;
    if (exception_nest_depth > 0)
        --exception_nest_depth;

    const uint32_t still = pending_now();
    const bool line7_acked = (istat_at_delivery & 0x80) && !(i_stat & 0x80);
    // A line the handler acknowledged and its device raised again before the return (a DMA it
    // started and that finished at once) does not count as left pending.
    const bool handler_acked = g_istat_ack_count != acks_at_delivery;
    if (still && i_stat == istat_at_delivery && !handler_acked)
        post_exception_cooldown_until = now() + kCooldownUnacked;
    else if ((still & 0x80) || line7_acked)
        post_exception_cooldown_until = 0;
    else
        post_exception_cooldown_until = now() + kCooldownAcked;
    ls_suppress_end();

    // The handler switched threads.
    if (!was_in && psx_hle_scheduler_enabled() && tcb_before && tcb_after && tcb_before != tcb_after &&
        psx_tcb_state(ctx, tcb_after) == PSX_TCB_IN_USE && !g_psx_native_code_upcalls.shadow_thread_switch_bail()) {
        const uint32_t real_epc = g_exception_real_epc;
        if (defer_switch_enabled() && (real_epc & 0x1FFF0000) && (g_call_unit_depth || g_psx_dispatch_depth) &&
            psx_is_dispatchable(real_epc) && !(real_epc & 3)) {
            restore_gprs(ctx, &saved_regs, false);
            ctx->cop0[PSX_COP0_SR] = sr_at_delivery;
            ctx->pc = real_epc;
            psx_sched_set_current_tcb(ctx, tcb_before);
            s_defer_switch_pending = 1;
            s_defer_switch_from = tcb_before;
            s_defer_switch_target = tcb_after;
            s_compiled_interrupt_resume_pc = 0;
        } else {
            switch_thread_escape(tcb_after);
        }
    }

    if (net_expected && !s_defer_switch_pending)
        gpu_vblank_flush_present();
}

}  // namespace

// ---- getters and escapes ----

// Also read by the debug server's phase sampler thread, which takes whatever value is current.
extern "C" __attribute__((no_sanitize("thread"))) int psx_get_in_exception(void)
{
    return __atomic_load_n(&in_exception, __ATOMIC_RELAXED);
}
extern "C" uint64_t psx_exception_setjmp_epoch(void) { return g_exc_setjmp_epoch; }
extern "C" uint32_t psx_last_irq_check_pc(void) { return s_last_interrupt_check_pc; }
extern "C" uint32_t psx_compiled_irq_resume_pc(void) { return s_compiled_interrupt_resume_pc; }
extern "C" uint64_t psx_last_irq_check_cycle(void) { return s_last_interrupt_check_cycle; }
extern "C" uint64_t psx_interrupt_total_checks(void) { return total_checks; }
extern "C" uint32_t psx_interrupt_fast_maintenance(void) { return s_fast_maintenance; }

extern "C" void interrupts_get_poll_phase(uint32_t* fast, uint32_t* checks)
{
    const uint8_t in_poll =
        s_fast_maintenance == s_poll_fast && total_checks == s_poll_checks ? s_polling_counter : 0;
    const uint32_t f = s_fast_maintenance - (in_poll == kPollFast ? 1u : 0u);
    const uint64_t c = total_checks - (in_poll == kPollFull ? 1u : 0u);
    if (fast)
        *fast = f % kPollEvery;
    if (checks)
        *checks = uint32_t(c % kPollEvery);
}

extern "C" void interrupts_set_poll_phase(uint32_t fast, uint32_t checks)
{
    s_fast_maintenance = fast % kPollEvery;
    total_checks = checks % kPollEvery;
    s_polling_counter = 0;  // a loaded machine is no longer inside the check that polled
}

extern "C" void psx_rfe_mark_escape(void)
{
    if (!in_exception)
        return;
    g_rfe_escape_pending = 1;
    if (g_exc_escape_reason != 3)
        g_exc_escape_reason = 1;
}

extern "C" void psx_rfe_escape_check(CPUState* ctx)
{
    if (!g_rfe_escape_pending || !(in_exception & 1) || ctx->pc == PSX_EXCEPTION_SENTINEL ||
        (g_exception_owner_fiber && g_exception_owner_fiber != psx_fiber_current()))
        return;
    g_rfe_escape_pending = 0;
    if (g_exc_escape_reason == 3)
        g_exc_escape_reason = 1;
    g_psx_native_code_upcalls.shadow_escape_fixup(g_exc_setjmp_epoch);
    siglongjmp(exception_jmpbuf, 1);
}

extern "C" void psx_exception_longjmp_code(int code)
{
    g_psx_native_code_upcalls.shadow_escape_fixup(g_exc_setjmp_epoch);
    if (g_exception_owner_fiber && g_exception_owner_fiber != psx_fiber_current()) {
        g_pending_exception_longjmp = code;
        psx_fiber_switch(static_cast<HostFiber*>(g_exception_owner_fiber));
        trap_crash("exception escape: a fiber resumed after handing over its escape");
    }
    siglongjmp(exception_jmpbuf, code);
}

extern "C" void psx_exception_longjmp(void)
{
    if (!in_exception)
        trap_crash("exception escape with no exception delivery running");
    psx_exception_longjmp_code(1);
}

extern "C" void psx_restore_state_escape(void)
{
    if (in_exception != 1)
        return;
    psx_exception_longjmp_code(2);
}

extern "C" int defer_switch_enabled(void)
{
    static PsxEnvSwitch s{"PSX_DEFER_SWITCH", psx_env_rule_on_unless_zero};
    return psx_env_get(&s) != 0;
}

// ---- snapshot safety ----

extern "C" void psx_snapshot_host_call_begin(void) { ++s_snapshot_host_call_depth; }

extern "C" uint32_t psx_snapshot_host_call_end(void)
{
    if (s_snapshot_host_call_depth > 0)
        --s_snapshot_host_call_depth;
    return s_snapshot_host_call_depth;
}

extern "C" void psx_snapshot_host_call_reset(void) { s_snapshot_host_call_depth = 0; }
extern "C" uint32_t psx_snapshot_host_call_depth(void) { return s_snapshot_host_call_depth; }
extern "C" void psx_snapshot_host_call_restore(uint32_t depth) { s_snapshot_host_call_depth = depth; }
extern "C" uint32_t psx_irq_resume_context_snapshot_site(void) { return g_cosim_dirty_pump_site; }
extern "C" uint32_t psx_irq_resume_context_snapshot_pc(void) { return g_dirty_safe_resume_pc; }

extern "C" int psx_irq_resume_context_snapshot_safe_at(uint32_t pc)
{
    if (g_psx_mod_upcalls.function_entry_active() || s_snapshot_host_call_depth)
        return 0;
    const uint32_t site = g_cosim_dirty_pump_site;
    if (site == 0)
        return 1;
    if (in_exception || g_call_unit_depth || g_psx_dispatch_depth > 1 || !pc || (pc & 3))
        return 0;
    if (!g_dirty_safe_resume_pc || !same_phys(g_dirty_safe_resume_pc, pc))
        return 0;
    static const int kSafeBySite[6] = {1, 1, 1, 1, 0, 1};
    return site <= 6 ? kSafeBySite[site - 1] : 0;
}

extern "C" int psx_irq_resume_context_snapshot_safe(void)
{
    return psx_irq_resume_context_snapshot_safe_at(g_dirty_safe_resume_pc);
}

// ---- diagnostics ----

namespace {

// Fills an optional out-pointer.
template <typename T, typename V>
inline void out(T* p, V v)
{
    if (p)
        *p = T(v);
}

}  // namespace

extern "C" void psx_get_freeze_diag(uint64_t* checks, uint32_t* dispatches, uint32_t* in_exc, uint64_t* cooldown_left,
                                    uint64_t* entries, uint64_t* reentry_blocks)
{
    out(checks, total_checks);
    out(dispatches, dispatch_count);
    out(in_exc, in_exception);
    out(cooldown_left, cooldown_running() ? post_exception_cooldown_until - now() : 0);
    out(entries, exception_entries_total);
    out(reentry_blocks, exception_reentry_blocks);
}

extern "C" void psx_interrupt_delivery_diag(uint64_t* need_defer, uint64_t* need_irq, uint64_t* skip_none,
                                            uint64_t* skip_sr, uint64_t* skip_cooldown, uint64_t* skip_nested)
{
    out(need_defer, s_need_defer);
    out(need_irq, s_need_irq);
    out(skip_none, s_skip_none);
    out(skip_sr, s_skip_sr);
    out(skip_cooldown, s_skip_cooldown);
    out(skip_nested, s_skip_nested);
}

extern "C" void psx_interrupt_check_path_diag(uint64_t* entry, uint64_t* fast_sr, uint64_t* fast_none,
                                              uint64_t* checks, uint64_t* eval, uint64_t* deliveries)
{
    out(entry, s_irq_path_other + s_irq_path_fast_none);
    out(fast_sr, s_irq_path_fast_sr);
    out(fast_none, s_irq_path_fast_none);
    out(checks, total_checks);
    out(eval, s_irq_path_eval);
    out(deliveries, g_irq_deliver_count);
}

extern "C" uint64_t interrupts_cosim_hash(uint64_t h)
{
    auto mix = [&h](uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            h = (h ^ ((v >> (8 * i)) & 0xFF)) * 0x100000001B3ull;
    };
    mix(cycles_since_vblank, 4);
    mix(last_sio_progress_cycle, 8);
    mix(in_exception, 1);
    return h;
}

extern "C" void interrupts_cosim_dump(uint32_t* since_vblank, uint32_t* in_exc)
{
    out(since_vblank, cycles_since_vblank);
    out(in_exc, in_exception);
}

extern "C" void interrupts_log_last_vblank_irqctx(const char* label)
{
    const uint64_t n = g_irqctx_seq < PSX_IRQCTX_RING_SIZE ? g_irqctx_seq : PSX_IRQCTX_RING_SIZE;
    for (uint64_t i = 0; i < n; ++i) {
        const IrqContextRecord& r = g_irqctx_ring[(g_irqctx_seq - 1 - i) & (PSX_IRQCTX_RING_SIZE - 1)];
        if (!r.vblank_pending)
            continue;
        std::fprintf(stderr,
                     "velmora: rb irqctx %s vb seq=%llu cyc=%llu restored=%u same_thr=%u reason=%u exit_pc=%08x epc=%08x "
                     "v0_exit=%08x v0_saved=%08x v1_exit=%08x v1_saved=%08x\n",
                     label ? label : "?", static_cast<unsigned long long>(r.seq), static_cast<unsigned long long>(r.cycle),
                     r.restored, r.same_thread, r.escape_reason, r.exit_pc, r.epc, r.v0_exit, r.v0_entry, r.v1_exit,
                     r.v1_entry);
        return;
    }
}
