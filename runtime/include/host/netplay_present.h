// The present paths of a netplay session: the CPU-authoritative presenter switch, the local
// player's view or split-screen half, holding the last picture while rollback replays, and the
// 24-bit movie divider.
#pragma once

#include <cstdint>

#include "psx/gpu.h"

extern "C" {
extern int s_netplay_sw_gpu_locked;
extern int s_netplay_gl_present;
extern int s_netplay_sim_native_scale;
extern uint32_t s_netplay_present_sim_watermark;

void psx_frontend_netplay_force_sw_gpu(void);
int netplay_gl_dual_quality(void);
}

// A netplay presenter switch is set (the picture is simulated at 1x).
bool netplay_presenter_switch_set(void);

bool netplay_game_local_view(const GpuDisplayInfo& info, int* x, int* y, int* w, int* h);
int netplay_local_viewport_slot(void);
// Keeps the local player's half of every row (port 0 left, port 1 right) packed in place.
bool crop_present_to_netplay_local_viewport(uint32_t* pixels, int* row_width, int rows);
// The crop itself, for a known port (0 or 1).
void crop_rows_to_half(uint32_t* pixels, int* row_width, int rows, int port);

void netplay_hold_last_present_tick(void);
bool netplay_replay_catchup_should_live_present(uint32_t frontier_remaining);
void netplay_note_present(void);
// Admission timing: the counter at an admission's start (0 when not counted; the time since the
// previous admission is counted as guest time) and its end once the tick was admitted.
uint64_t netplay_timing_admit_begin(void);
void netplay_timing_admit_end(uint64_t start);
// With PSX_NETPLAY_TIMING on and at least one timed frame: the admission totals and the present
// gaps for the FPS report, which are then emptied; false otherwise.
struct NetplayTimingReport;
bool netplay_timing_take(NetplayTimingReport* out);

// PSX_NET_FMV_PRESENT_DIV: 1..8, anything else 2.
int netplay_fmv_present_div_parse(const char* text);
// One frame of the divider: true when this frame is skipped. skip is the frames still to skip.
bool netplay_depth24_divider_step(bool movie, int div, int* skip);
// The host frame's divider step: a netplay 24-bit movie shows one frame in d.
bool netplay_depth24_divider_skips(void);
