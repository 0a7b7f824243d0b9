// Interrupt controller, the interrupt check (the host's safe point) and exception delivery.
#pragma once

#include <stdint.h>

struct CPUState;

#ifdef __cplusplus
extern "C" {
#endif

void psx_irq_raise(uint32_t line, uint32_t detail);
// CAUSE bit 10 = (I_STAT & I_MASK) != 0, when CAUSE is registered.
void psx_irq_refresh_cause_ip2(void);
void psx_irq_set_cause_ptr(uint32_t* cause);

// Scheduled events stepped by device service: the vblank event and the SPU sample event.
void interrupts_advance_cycles(uint32_t cycles);
uint32_t interrupts_cycles_to_vblank(void);
void interrupts_service_scheduled_events(void);
uint32_t psx_spu_sample_event_cycles_to_next(void);
void psx_spu_sample_event_service(void);

void psx_check_interrupts(struct CPUState* ctx);
void psx_check_interrupts_at(struct CPUState* ctx, uint32_t pc);
void psx_check_interrupts_dispatch_entry(struct CPUState* ctx, uint32_t pc);
void psx_irq_arm_compiled_resume_pc(uint32_t pc);

// 1 while a delivered guest exception handler runs.
int psx_get_in_exception(void);
// Handler escapes: RFE marks, the dispatcher checks; psx_exception_longjmp leaves the handler.
void psx_rfe_mark_escape(void);
void psx_rfe_escape_check(struct CPUState* ctx);
[[noreturn]] void psx_exception_longjmp(void);
void psx_restore_state_escape(void);
// Resets the nesting of host calls during which no snapshot may be taken.
void psx_snapshot_host_call_depth_reset(void);

// 0 none, 1 RFE, 2 state restore or thread reload, 3 sentinel EPC.
extern uint32_t g_exc_escape_reason;
extern uint32_t g_rfe_escape_pending;
// Escape code (1 or 2) handed to the fiber that owns the running delivery.
extern int32_t g_pending_exception_longjmp;
extern void* g_exception_owner_fiber;
extern uint64_t g_exc_setjmp_epoch;

#ifdef __cplusplus
}
#endif
