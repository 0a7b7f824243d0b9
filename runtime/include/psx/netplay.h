// Netplay session services used by the machine core.
#pragma once

#include <stdint.h>

struct CPUState;

#ifdef __cplusplus
extern "C" {
#endif

// 1 while a netplay session is started, exists and is active.
int psx_netplay_active(void);
// Lets the rollback engine take or restore snapshots at this safe point.
void psx_netplay_poll_snap(struct CPUState* ctx, uint32_t pc_hint);
// One pump of the netplay session.
void psx_netplay_pump(void);
// This peer's seat number (0 without a match).
int psx_netplay_local_slot(void);
// Ends the netplay session for the given reason.
void netplay_soft_exit(const char* reason);
// Non-zero while the CD-ROM investigation log is on at the current simulation tick.
int psx_netplay_cd_bisect_active(void);

#ifdef __cplusplus
}
#endif
