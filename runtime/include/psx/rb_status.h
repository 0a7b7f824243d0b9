// What the rollback engine tells the layers around it about the replay it runs.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Replay facts the presenter reads: movie media in the replay, confirmed ticks still to replay,
// and the tick the replay runs to.
int psx_netplay_rb_fmv_media_active(void);
uint32_t psx_netplay_rb_confirmed_remaining(void);
uint32_t psx_netplay_rb_episode_target(void);
// Ticks replayed since the last call (the count restarts).
uint64_t psx_netplay_rb_take_replay_ticks(void);
// 1 while the tip is held for the peer's input.
int psx_netplay_rb_tip_holding(void);

// Facts the pacing scheduler's gates read: an episode is active, its round-trip estimate (0 until
// measured), movie lockstep and its reasons, the boot-digest hold, and totals.
int psx_netplay_rb_active(void);
uint32_t psx_netplay_rb_rtt_estimate_ms(void);
int psx_netplay_rb_lockstep_no_invent(void);
int psx_netplay_rb_fmv_desync_hold(void);
int psx_netplay_rb_post_fmv_heal_sticky(void);
int psx_netplay_rb_fmv_settle_active(void);
int psx_netplay_rb_boot_dig0_gate(void);
uint32_t psx_netplay_rb_episode_count(void);
uint64_t psx_netplay_rb_replay_ticks_total(void);

#ifdef __cplusplus
}
#endif
