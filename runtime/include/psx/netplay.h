// Netplay session services used by the machine core.
#pragma once

#include <stdint.h>

#include "psx/core_upcalls.h"
#include "psx/rb_status.h"

struct CPUState;

#ifdef __cplusplus
extern "C" {
#endif

// 1 while a netplay session is started, exists and is active.
int psx_netplay_active(void);
// Non-zero when this peer hosts the running match.
int psx_netplay_is_host(void);
// 1 while a state-transfer barrier is in progress.
int psx_netplay_in_load_barrier(void);
// 1 from a coordinated load's hash probe until the peers resume after it: the machine is about to
// be replaced, so the rollback engine neither begins episodes nor loads snapshots meanwhile.
int psx_netplay_coordinated_load_open(void);
// 1 once after applying a coordinated load failed (the match must end).
int psx_netplay_consume_load_apply_failed(void);
// The local player's view of a w x h display (1 and the rectangle when one applies).
int psx_netplay_local_view(int w, int h, int* x, int* y, int* vw, int* vh);
// The local player's port, or -1.
int psx_netplay_local_port(void);
// The netplay input slot of the local player (0 or 1).
int psx_netplay_input_player(void);
// Lets the rollback engine take or restore snapshots at this safe point.
void psx_netplay_poll_snap(struct CPUState* ctx, uint32_t pc_hint);
// One pump of the netplay session.
void psx_netplay_pump(void);
// This peer's seat number (-1 without a match).
int psx_netplay_local_slot(void);
// Ends the netplay session for the given reason.
void netplay_soft_exit(const char* reason);
// Non-zero while the CD-ROM investigation log is on at the current simulation tick.
int psx_netplay_cd_bisect_active(void);

// Session lifecycle: a cold reset before set-up, the guest's CPU and saves, the shutdown.
void psx_netplay_cold_reset(void);
void psx_netplay_bind_guest_saves(void);
void psx_netplay_bind_cpu(struct CPUState* ctx);
void psx_netplay_shutdown(void);
// Savestates across peers: this peer hosts the match; a coordinated save or load of slot
// (non-zero when started); a snapshot load puts the live local pad back into the serial port.
int psx_netplay_is_host(void);
int psx_netplay_request_save(int slot);
int psx_netplay_request_load(int slot);
void psx_netplay_on_rb_snap_loaded(void);

#ifdef __cplusplus
}
#endif
