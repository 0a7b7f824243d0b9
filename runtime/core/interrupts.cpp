// Neutral interrupts until the interrupt controller lands: nothing is ever pending or delivered,
// so no handler runs and no escape can be taken.
#include "psx/interrupts.h"

#include "psx/traps.h"

uint32_t g_exc_escape_reason = 0;
uint32_t g_rfe_escape_pending = 0;
int32_t g_pending_exception_longjmp = 0;
void* g_exception_owner_fiber = nullptr;
uint64_t g_exc_setjmp_epoch = 0;

namespace {
uint32_t* s_cause_ptr = nullptr;
}

extern "C" void psx_irq_raise(uint32_t, uint32_t) {}
extern "C" void psx_irq_refresh_cause_ip2(void) {}
extern "C" void psx_irq_set_cause_ptr(uint32_t* cause) { s_cause_ptr = cause; }
extern "C" void interrupts_advance_cycles(uint32_t) {}
extern "C" uint32_t interrupts_cycles_to_vblank(void) { return 0xFFFFFFFFu; }
extern "C" void interrupts_service_scheduled_events(void) {}
extern "C" uint32_t psx_spu_sample_event_cycles_to_next(void) { return 0xFFFFFFFFu; }
extern "C" void psx_spu_sample_event_service(void) {}
extern "C" void psx_check_interrupts(CPUState*) {}
extern "C" void psx_check_interrupts_at(CPUState*, uint32_t) {}
extern "C" void psx_check_interrupts_dispatch_entry(CPUState*, uint32_t) {}
extern "C" void psx_irq_arm_compiled_resume_pc(uint32_t) {}
extern "C" int psx_get_in_exception(void) { return 0; }
extern "C" void psx_rfe_mark_escape(void) {}
extern "C" void psx_rfe_escape_check(CPUState*) {}
extern "C" void psx_exception_longjmp(void) { trap_crash("exception escape with no exception delivery running"); }
extern "C" void psx_restore_state_escape(void) {}
extern "C" void psx_snapshot_host_call_depth_reset(void) {}
