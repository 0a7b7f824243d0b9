// Neutral netplay services until the per-frame pump, the coordinated saves and the diagnostics land.
#include "psx/netplay.h"

extern "C" void psx_netplay_poll_snap(CPUState*, uint32_t) {}
extern "C" void psx_netplay_pump(void) {}
// Never reached while no session is active.
extern "C" void netplay_soft_exit(const char*) {}

#include "psx/pad_ext.h"

extern "C" int psx_netplay_is_resimulating(void) { return 0; }
extern "C" int psx_netplay_cd_bisect_active(void) { return 0; }
extern "C" int psx_start_bisect_enabled(void) { return 0; }
extern "C" int psx_start_bisect_log(const char*, uint32_t, int, int, int, int, int, int, int) { return 0; }
extern "C" int psx_start_consumer_enabled(void) { return 0; }
extern "C" int psx_start_consumer_offline_frame(void) { return 0; }
extern "C" void psx_start_consumer_note(int, int, uint16_t) {}

// Nothing to reset or bind before a match: no saves sandbox, no cold reset of its own.
extern "C" void psx_netplay_cold_reset(void) {}
extern "C" void psx_netplay_bind_guest_saves(void) {}

// Savestates across peers: no synced save or load starts, and a snapshot load has no live pad to
// restore.
extern "C" int psx_netplay_request_save(int) { return 0; }
extern "C" int psx_netplay_request_load(int) { return 0; }
extern "C" void psx_netplay_on_rb_snap_loaded(void) {}
// No rollback engine: no episode, no round trip measured, no movie window.
extern "C" uint32_t psx_netplay_rb_rtt_estimate_ms(void) { return 0; }
extern "C" int psx_netplay_rb_lockstep_no_invent(void) { return 0; }
extern "C" int psx_netplay_rb_fmv_desync_hold(void) { return 0; }
extern "C" int psx_netplay_rb_post_fmv_heal_sticky(void) { return 0; }
extern "C" int psx_netplay_rb_fmv_settle_active(void) { return 0; }
// No state-transfer barrier without the coordinated saves.
extern "C" int psx_netplay_in_load_barrier(void) { return 0; }
