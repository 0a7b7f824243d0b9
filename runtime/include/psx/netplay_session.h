// The runtime netplay session: a match started from a filled configuration and ended again, its
// read-only accessors, the peer session's host callbacks, and the pads of a match (staging of the
// local pad, admitted pads on the serial ports, the local view, link health, pad logs).
// Main thread only; one match per process.
#pragma once

#include <stdint.h>

#include "psx/netplay_config.h"
#include "psx/pad_ext.h"
#include "psx/rnet_session.h"

#ifdef __cplusplus
extern "C" {
#endif

// 0 started; -1 not enabled or refused, -2 no session, -3 bind or peer address, -4 transport
// refused, -5 content identity, -6 ICE adoption. A running match is shut down first.
int psx_netplay_start(const PsxNetplayConfig* cfg);
// Ends the match (harmless when none runs).
void psx_netplay_shutdown(void);

// Host callbacks of the peer session.
void host_sample_local(uint32_t tick, RNetInputFrame* out, void* user);
void host_publish(uint32_t tick, const RNetInputFrame* frames, uint32_t count, void* user);
void host_on_signal(const RNetIceSignal* signal, void* user);

void np_diag_capture(const PsxNetplayConfig* cfg, int32_t seats);
// Controller ports the match uses.
uint32_t np_pad_count(int32_t seats);
void np_rb_bind_and_start(void);

int psx_netplay_is_running(void);
const char* psx_netplay_transport_name(void);
int psx_netplay_ice_failed(void);
int psx_netplay_is_spectator(void);
int psx_netplay_host_spectates(void);
int psx_netplay_seat_count(void);
uint32_t psx_netplay_peer_seats(void);
// Copies the architecture text, writes the two counts and answers the configured byte.
int psx_netplay_diag_snapshot(char* text, uint32_t size, int32_t* max_players, int32_t* player_count);
uint32_t psx_netplay_sim_tick(void);
// The peer session of the running match, or null (for drivers that pump it themselves).
RNetSession* psx_netplay_session(void);

// Pads.
typedef void (*PsxNetLocalPadFilter)(uint32_t tick, uint32_t local_seat, PsxNetPad* pad);
void psx_netplay_stage_local(const PsxNetPad* pad);
int psx_netplay_needs_local_sample(void);
int psx_netplay_live_pad_buttons(uint16_t* out);
void psx_netplay_set_local_pad_filter(PsxNetLocalPadFilter filter);
void apply_pad_slot(int seat, const PsxNetPad* pad);
void np_publish_hist_sio(uint32_t tick);
void np_rb_apply_frame_slot(uint32_t seat, uint32_t tick, uint16_t buttons, uint8_t x, uint8_t y, uint8_t mode,
                            uint8_t axis3, uint8_t axis4);
// 1 and the 8-byte pad when the seat's pad was applied for the current sim tick.
int psx_netplay_sim_pad(int seat, uint8_t out[8]);
void psx_netplay_present_local_view(uint32_t x, uint32_t y, uint32_t w, uint32_t h);
void psx_netplay_local_view_clear(void);
int psx_netplay_local_view_shed(void);
int psx_netplay_remote_lead(void);
int psx_netplay_input_delay(void);
int psx_netplay_input_desync(uint32_t* tick, uint32_t* local_hash, uint32_t* remote_hash);
int psx_netplay_peer_disconnected(int timeout_ms);
void psx_netplay_touch_peer_liveness(void);
int psx_netplay_running_liveness_timeout_ms(void);
int np_pad_diag_enabled(void);
void np_pad_log_edge(const char* name, int seat, uint32_t tick, uint16_t old_buttons, uint16_t new_buttons);
// The pad trace (PSX_RB_PAD_TRACE): on or off; the context text of its lines; a device sample of
// the local pad (controller index, fallback flag, the host's Start flag, buttons); Start going
// down (its verdicts) and up.
int np_pad_trace_enabled(void);
const char* np_pad_trace_ctx(void);
void psx_netplay_pad_trace_dev(int card, int fallback, int sdl_start, uint16_t buttons);
void np_pad_trace_start_down(const char* source, uint32_t tick);
void np_pad_trace_start_up(uint32_t tick);
// The local input produced for a tick while replaying or holding at the tip, when it changed.
void np_pad_trace_tip(uint32_t sim, uint32_t wire, uint16_t buttons);
// The game's quick-start filter and its registration at start-up.
void quick_start_filter(uint32_t tick, uint32_t local_seat, PsxNetPad* pad);
void quick_start_install(void);

#ifdef __cplusplus
}
#endif
