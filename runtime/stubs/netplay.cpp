// Neutral netplay services until the netplay session lands: no session is ever active.
#include "psx/netplay.h"

extern "C" int psx_netplay_active(void) { return 0; }
extern "C" void psx_netplay_poll_snap(CPUState*, uint32_t) {}
extern "C" void psx_netplay_pump(void) {}
extern "C" int psx_netplay_local_slot(void) { return 0; }
// Never reached while no session is active.
extern "C" void netplay_soft_exit(const char*) {}

// Pads: the serial-port writer as netplay defines it (the netplay library normalises); the rest is idle.
#include "psx/pad_ext.h"
#include "psx/sio.h"

extern "C" int psx_netplay_is_resimulating(void) { return 0; }
extern "C" uint32_t psx_netplay_sim_tick(void) { return 0; }
extern "C" int psx_netplay_cd_bisect_active(void) { return 0; }
extern "C" int psx_start_bisect_enabled(void) { return 0; }
extern "C" int psx_start_bisect_log(const char*, uint32_t, int, int, int, int, int, int, int) { return 0; }
extern "C" int psx_start_consumer_enabled(void) { return 0; }
extern "C" int psx_start_consumer_offline_frame(void) { return 0; }
extern "C" void psx_start_consumer_note(int, int, uint16_t) {}

extern "C" void psx_pad_apply_to_sio(int port, const PsxNetPad* pad)
{
    if (port < 0 || port > 1 || !pad)
        return;
    if (sio_pad_on_multitap(port) && !sio_get_multitap_analog())
        sio_set_pad_config_capable(port, 0);
    sio_set_pad_state_slot(port, pad->buttons);
    if (pad->mode == SIO_PAD_NEGCON) {
        sio_set_pad_sticks(port, pad->stick[0], 128, 128, 128);
        sio_set_pad_negcon(port, pad->stick[2], pad->stick[3], pad->stick[1]);
    } else {
        sio_set_pad_sticks(port, pad->stick[0], pad->stick[1], pad->stick[2], pad->stick[3]);
        sio_set_pad_negcon(port, 0, 0, 0);
    }
    sio_request_pad_type(port, pad->mode > 3 ? 0 : pad->mode);
}

// Session lifecycle: nothing to reset, bind or end without a session.
extern "C" void psx_netplay_cold_reset(void) {}
extern "C" void psx_netplay_bind_guest_saves(void) {}
extern "C" void psx_netplay_bind_cpu(CPUState*) {}
extern "C" void psx_netplay_shutdown(void) {}
// Netplay presentation queries: no local view, no local port.
extern "C" int psx_netplay_local_view(int, int, int*, int*, int*, int*) { return 0; }
extern "C" int psx_netplay_local_port(void) { return -1; }
extern "C" int psx_netplay_input_player(void) { return 0; }

// Savestates across peers: without a session this peer is not the host, no synced save or load
// starts, and a snapshot load has no live pad to restore.
extern "C" int psx_netplay_is_host(void) { return 0; }
extern "C" int psx_netplay_request_save(int) { return 0; }
extern "C" int psx_netplay_request_load(int) { return 0; }
extern "C" void psx_netplay_on_rb_snap_loaded(void) {}
// No rollback engine: no episode, no round trip measured, no movie window.
extern "C" uint32_t psx_netplay_rb_rtt_estimate_ms(void) { return 0; }
extern "C" int psx_netplay_rb_lockstep_no_invent(void) { return 0; }
extern "C" int psx_netplay_rb_fmv_desync_hold(void) { return 0; }
extern "C" int psx_netplay_rb_post_fmv_heal_sticky(void) { return 0; }
extern "C" int psx_netplay_rb_fmv_settle_active(void) { return 0; }
// No rollback replays and no state-transfer barrier without a session.
extern "C" int psx_netplay_in_load_barrier(void) { return 0; }
