// The engine's tables of upper-layer services, with the answers of an absent layer.
#include "psx/rb_engine_upcalls.h"

namespace {

// Gives the engine answers it can call before any upper layer registers, and lets the two setters
// replace them entry by entry.
uint32_t no_tick() { return 0; }
uint32_t no_seats() { return 0; }
// Returns 0 with all sixteen bits set in the output, which on the active-low pad means no button
// held. A null output is allowed.
int no_live_pad(uint16_t* out)
{
    if (out)
        *out = 0xFFFF;
    return 0;
}
int closed() { return 0; }
int admitted() { return 1; }
void nothing() {}
void no_rewind(uint32_t, int) {}
int not_consumed(uint32_t, uint32_t, uint32_t, uint32_t, uint8_t, uint8_t, uint8_t) { return 0; }
void no_trace(uint32_t, uint32_t) {}

template <typename F>
void take(F& held, F given)
{
    if (given)
        held = given;
}

}  // namespace

// Positional: the order must match the struct's fields. Several entries share a signature, so a
// swap can compile unnoticed.
PsxRbNetplayUpcalls g_psx_rb_netplay_upcalls = {no_tick, no_seats, no_live_pad, closed,  admitted, nothing,
                                                no_rewind, not_consumed, nothing, nothing, no_trace};
PsxRbNativeCodeUpcalls g_psx_rb_native_code_upcalls = {nothing};

extern "C" void psx_rb_set_netplay_upcalls(const PsxRbNetplayUpcalls* u)
{
    if (!u)
        return;
    PsxRbNetplayUpcalls& t = g_psx_rb_netplay_upcalls;
    take(t.sim_tick, u->sim_tick);
    take(t.peer_seats, u->peer_seats);
    take(t.live_pad_buttons, u->live_pad_buttons);
    take(t.coordinated_load_open, u->coordinated_load_open);
    take(t.live_realign_admit, u->live_realign_admit);
    take(t.withdraw_admission, u->withdraw_admission);
    take(t.rewind_yielded, u->rewind_yielded);
    take(t.content_note, u->content_note);
    take(t.fork_recovery_restart, u->fork_recovery_restart);
    take(t.fork_recovery_clear, u->fork_recovery_clear);
    take(t.cd_bisect_arm, u->cd_bisect_arm);
}

extern "C" void psx_rb_set_native_code_upcalls(const PsxRbNativeCodeUpcalls* u)
{
    if (u)
        take(g_psx_rb_native_code_upcalls.clear_lazy_miss, u->clear_lazy_miss);
}
