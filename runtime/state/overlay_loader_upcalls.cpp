// The table through which the self-check and the netplay session reach the native overlay loader,
// with its neutral answers: no loader runs, so nothing is frozen, registered or remembered.
#include "psx/overlay_loader_upcalls.h"

namespace {

int no_freeze(int) { return 0; }
int none() { return 0; }
void nothing() {}

}  // namespace

PsxOverlayLoaderUpcalls g_psx_overlay_loader_upcalls = {no_freeze, none, none, nothing};

extern "C" void psx_state_set_overlay_loader_upcalls(const PsxOverlayLoaderUpcalls* u)
{
    if (!u)
        return;
    PsxOverlayLoaderUpcalls& t = g_psx_overlay_loader_upcalls;
    if (u->set_load_freeze)
        t.set_load_freeze = u->set_load_freeze;
    if (u->load_frozen)
        t.load_frozen = u->load_frozen;
    if (u->registered_count)
        t.registered_count = u->registered_count;
    if (u->clear_lazy_miss)
        t.clear_lazy_miss = u->clear_lazy_miss;
}
