// Interrupt controller, the scheduled vblank and SPU sample events, the interrupt check (the host's
// one safe point) and exception delivery to the guest's handler.
#pragma once

#include <stdint.h>

struct CPUState;

#ifdef __cplusplus
extern "C" {
#endif

#define PSX_IRQ_VBLANK 0
#define PSX_IRQ_GPU 1
#define PSX_IRQ_CDROM 2
#define PSX_IRQ_DMA 3
#define PSX_IRQ_TIMER0 4
#define PSX_IRQ_SIO0 7
#define PSX_IRQ_SPU 9
#define PSX_IRQ_LINES 11

// Places in the game's code at which no vblank-only delivery may happen under netplay; the
// rollback code resumes snapshots there.
#define PSX_GAME_NO_IRQ_PC_A 0x8006CD54u
#define PSX_GAME_NO_IRQ_PC_B 0x800768C8u

void psx_irq_raise(uint32_t line, uint32_t detail);
// CAUSE bit 10 = (I_STAT & I_MASK) != 0, when CAUSE is registered.
void psx_irq_refresh_cause_ip2(void);
void psx_irq_set_cause_ptr(uint32_t* cause);
void psx_set_midframe_audio_pump(void (*pump)(void));
void interrupts_init(void);
void interrupts_resync_after_restore(void);
// Called at every host poll of the interrupt check, a safe point where the guest can resume at
// pc_hint (tools use it to save and stop at a chosen frame); null = nothing.
typedef void (*PsxHostPollHook)(struct CPUState* ctx, uint32_t pc_hint);
extern PsxHostPollHook g_psx_host_poll_hook;

// Scheduled events stepped by device service: the vblank event and the SPU sample event.
void interrupts_advance_cycles(uint32_t cycles);
uint32_t interrupts_cycles_to_vblank(void);
// Stepping up to the next vblank only counts cycles (no port traffic left to note).
int interrupts_nothing_in_flight(void);
// Interrupt checks that found nothing to do without a full check, counted since reset; how many
// more can follow before one makes the periodic full check; and n such checks counted at once
// (for checks whose outcome is known to be that one).
uint64_t psx_irq_quiet_checks(void);
uint32_t psx_irq_quiet_checks_left(void);
void psx_irq_quiet_checks_skip(uint32_t n);
uint32_t interrupts_get_cycles_since_vblank(void);
void interrupts_set_cycles_since_vblank(uint32_t cycles);
void interrupts_service_scheduled_events(void);
uint32_t psx_spu_sample_event_cycles_to_next(void);
void psx_spu_sample_event_service(void);
int psx_video_timing_set_pal(int pal);
int psx_video_timing_is_pal(void);
uint32_t psx_video_timing_generation(void);
uint32_t cycles_to_next_event(void);
extern uint32_t g_psx_vblank_cycles;
extern uint32_t g_psx_hblank_cycles;
extern uint32_t g_psx_lines_per_frame;
extern uint64_t g_vblank_raise_count;

void psx_check_interrupts(struct CPUState* ctx);
void psx_check_interrupts_at(struct CPUState* ctx, uint32_t pc);
void psx_check_interrupts_dispatch_entry(struct CPUState* ctx, uint32_t pc);
int psx_interrupts_checked_at_current_cycle(uint32_t pc);
// The cheap part of a check at pc: SKIPPED when one already ran there this cycle, QUIET when the
// full check would only have counted itself (counted here), NEEDED when psx_check_interrupts must
// run.
enum { PSX_IRQ_CHECK_NEEDED = 0, PSX_IRQ_CHECK_SKIPPED = 1, PSX_IRQ_CHECK_QUIET = 2 };
int psx_check_interrupts_if_needed(struct CPUState* ctx, uint32_t pc);
int psx_interrupt_delivery_needed(struct CPUState* ctx);
void psx_irq_arm_compiled_resume_pc(uint32_t pc);
void psx_irq_clear_resume_latches(void);

// 1 while a delivered guest exception handler runs.
int psx_get_in_exception(void);
uint64_t psx_exception_setjmp_epoch(void);
uint32_t psx_last_irq_check_pc(void);
uint32_t psx_compiled_irq_resume_pc(void);
uint64_t psx_last_irq_check_cycle(void);
uint64_t psx_interrupt_total_checks(void);
uint32_t psx_interrupt_fast_maintenance(void);
// Where the two check counters stand in their host-poll period: a state carries it so that a
// loaded machine reaches its safe points at the same checks as the run that saved it.
void interrupts_get_poll_phase(uint32_t* fast, uint32_t* checks);
void interrupts_set_poll_phase(uint32_t fast, uint32_t checks);
// Handler escapes: RFE marks, the dispatcher checks; psx_exception_longjmp leaves the handler.
void psx_rfe_mark_escape(void);
void psx_rfe_escape_check(struct CPUState* ctx);
[[noreturn]] void psx_exception_longjmp(void);
void psx_restore_state_escape(void);
// Leaves the running handler with an escape code (1 left, 2 state restored); an escape raised on
// another fiber is handed to the fiber that owns the delivery.
[[noreturn]] void psx_exception_longjmp_code(int code);
int defer_switch_enabled(void);

// Nesting of host calls during which no snapshot may be taken.
void psx_snapshot_host_call_begin(void);
uint32_t psx_snapshot_host_call_end(void);
void psx_snapshot_host_call_reset(void);
uint32_t psx_snapshot_host_call_depth(void);
void psx_snapshot_host_call_restore(uint32_t depth);
uint32_t psx_irq_resume_context_snapshot_site(void);
uint32_t psx_irq_resume_context_snapshot_pc(void);
int psx_irq_resume_context_snapshot_safe_at(uint32_t pc);
int psx_irq_resume_context_snapshot_safe(void);

// One delivery, kept in a ring of 4096.
typedef struct IrqContextRecord {
    uint64_t seq;
    uint64_t cycle;
    uint32_t frame;
    uint32_t istat;
    uint32_t imask;
    uint32_t sr;
    uint32_t watched_word;
    uint32_t cdrom_dma_active;
    uint32_t vblank_pending;
    uint32_t dma_depth;
    uint32_t resume_candidate;
    uint32_t epc;
    uint32_t exit_pc;
    uint32_t escape_reason;
    uint32_t same_thread;
    uint32_t restored;
    uint32_t v0_exit, v0_entry;
    uint32_t v1_exit, v1_entry;
    uint32_t ra_exit, ra_entry;
    uint32_t state_restore_escapes;
    uint32_t sp_entry;
    uint32_t interp_site;
    uint32_t zero;
    uint64_t exit_cycle;
} IrqContextRecord;
#define PSX_IRQCTX_RING_SIZE 4096
extern IrqContextRecord g_irqctx_ring[PSX_IRQCTX_RING_SIZE];
extern uint64_t g_irqctx_seq;

extern uint64_t g_irq_deliver_count, g_vblank_deliver_count, g_cdrom_deliver_count;
extern uint64_t exception_entries_total, exception_reentry_blocks, g_exc_exits_total, g_exc_cycles_total;
extern uint64_t g_exc_src_deliveries[12], g_exc_src_cycles[12];
extern uint64_t g_nestgate_depth, g_nestgate_rfepend, g_nestgate_escreason, g_nestgate_iec;

void psx_get_freeze_diag(uint64_t* checks, uint32_t* dispatch_count, uint32_t* in_exception, uint64_t* cooldown_left,
                         uint64_t* entries, uint64_t* reentry_blocks);
void psx_interrupt_delivery_diag(uint64_t* need_defer, uint64_t* need_irq, uint64_t* skip_none, uint64_t* skip_sr,
                                 uint64_t* skip_cooldown, uint64_t* skip_nested);
void psx_interrupt_check_path_diag(uint64_t* entry, uint64_t* fast_sr, uint64_t* fast_none, uint64_t* total_checks,
                                   uint64_t* eval, uint64_t* deliveries);
uint64_t interrupts_cosim_hash(uint64_t h);
void interrupts_cosim_dump(uint32_t* cycles_since_vblank, uint32_t* in_exception);
void interrupts_log_last_vblank_irqctx(const char* label);

// 0 none, 1 RFE, 2 state restore or thread reload, 3 sentinel EPC.
extern uint32_t g_exc_escape_reason;
extern uint32_t g_rfe_escape_pending;
extern uint32_t g_exception_real_epc;
// Escape code (1 or 2) handed to the fiber that owns the running delivery.
extern int32_t g_pending_exception_longjmp;
extern void* g_exception_owner_fiber;
extern uint64_t g_exc_setjmp_epoch;

#ifdef __cplusplus
}
#endif
