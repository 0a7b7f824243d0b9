// Neutral netplay services until the coordinated saves and the rollback engine's episodes land.
#include "psx/netplay.h"
#include "psx/netplay_frame.h"
#include "../netplay/netplay_state.h"

// Coordinated saves are not there yet: no save or load is ever staged or pending.
extern "C" void np_maybe_stage_target_save(void) {}
extern "C" int np_savestate_pending(void) { return 0; }

// Never reached while no session is active.
extern "C" void netplay_soft_exit(const char*) {}


// Nothing to reset before a match: no cold reset of its own.
extern "C" void psx_netplay_cold_reset(void) {}

// Savestates across peers: no synced save or load starts.
extern "C" int psx_netplay_request_save(int) { return 0; }
extern "C" int psx_netplay_request_load(int) { return 0; }
