// The savestate layer's table with its neutral answers: no request pending, no self-check, no
// boot-state capture armed, no rollback resume.
#include "psx/state_upcalls.h"

namespace {

void no_poll(CPUState*, uint32_t) {}
void no_scope(int) {}
int no_selfcheck_poll(CPUState*, uint32_t) { return 0; }
int32_t no_selfcheck() { return 0; }
void no_capture(CPUState*) {}
int no_resume(CPUState*, uint32_t*) { return 0; }
uint32_t no_block() { return 0; }

// Skips null entries, so a partly filled table replaces only the hooks it supplies and the others
// keep their current function. The table therefore never receives a null pointer from here.
template <typename F>
void take(F& held, F given)
{
    if (given)
        held = given;
}

}  // namespace

// The initialisers are positional, so their order must follow the fields of PsxStateUpcalls.
PsxStateUpcalls g_psx_state_upcalls = {no_poll,    no_scope,  no_selfcheck_poll, no_selfcheck,
                                       no_capture, no_resume, no_block};

// Calls accumulate: a null field in a later table does not bring the neutral answer back.
extern "C" void psx_core_set_state_upcalls(const PsxStateUpcalls* u)
{
    if (!u)
        return;
    PsxStateUpcalls& t = g_psx_state_upcalls;
    take(t.savestate_poll, u->savestate_poll);
    take(t.savestate_disc_scope, u->savestate_disc_scope);
    take(t.selfcheck_poll, u->selfcheck_poll);
    take(t.selfcheck_enabled, u->selfcheck_enabled);
    take(t.boot_state_capture, u->boot_state_capture);
    take(t.rb_recover_null_pc, u->rb_recover_null_pc);
    take(t.rb_sticky_bb_pc, u->rb_sticky_bb_pc);
}
