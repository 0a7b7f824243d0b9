// The savestate front end: the menu's save and load action, and the callbacks through which the
// savestate subsystem reports results. After a load every piece of host bookkeeping that describes
// the picture, the pacing or the input before the load is reset, so the loaded state starts clean.
#include "input/savestate_menu.h"

#include <stdio.h>

#include "host/host_frame.h"
#include "host/pause_loops.h"
#include "input/input_services.h"
#include "psx/audio_pump.h"
#include "psx/boot_state.h"
#include "psx/cdrom.h"
#include "psx/cycles.h"
#include "psx/env_switch.h"
#include "psx/gl_renderer.h"
#include "psx/gpu.h"
#include "psx/gpu_vblank.h"
#include "psx/host_osd.h"
#include "psx/host_shell.h"
#include "psx/mdec.h"
#include "psx/mod_runtime.h"
#include "psx/netplay.h"

namespace {

constexpr int kResultMs = 2000;
constexpr int kRefusedMs = 3000;
constexpr int kUnavailableMs = 1800;
constexpr int kHostOnlyMs = 1500;
constexpr int kEmptySlotMs = 1200;
constexpr double kDynresSettleSeconds = 2.0;
constexpr int kPostLoadProbeVblanks = 300;
// A movie counts as playing when the decoder ran within this many frames.
constexpr unsigned kMediaFrames = 8;

const char kUnavailable[] = "Save states are unavailable in this game mode";
const char kHostOnly[] = "Save states are host-only in netplay";
const char kNotYet[] = "Save states are not available yet";

void arm_post_load_probe(void)
{
    static PsxEnvSwitch s_probe{"PSX_POST_LOAD_PROBE", psx_env_rule_on_when_one};
    if (!psx_env_get(&s_probe)) {
        host_post_load_probe_arm(0);
        g_plp_cycle_diag = 0;
        return;
    }
    host_post_load_probe_arm(kPostLoadProbeVblanks);
    g_plp_cycle_diag = 1;
    gl_renderer_present_probe_reset();
    fprintf(stderr, "savestate: post_load_probe armed (300 vblanks; PSX_POST_LOAD_PROBE=1; live_pc/ci/adv diag on)\n");
}

// Netplay's rule for both requests: only the host asks, through the synced path.
int request(int save, int slot)
{
    if (psx_netplay_active()) {
        if (!psx_netplay_is_host()) {
            host_osd_push(kHostOnly, kHostOnlyMs);
            return 0;
        }
        return save ? psx_netplay_request_save(slot) : psx_netplay_request_load(slot);
    }
    return save ? savestate_request_save(slot) : savestate_request_load(slot);
}

}  // namespace

extern "C" {

void savestate_menu_submit(int save)
{
    const int slot = savestate_menu_slot;
    if (savestate_title_blocked() || !psx_mod_netplay_savestates_supported()) {
        host_osd_push(kUnavailable, kUnavailableMs);
        return;
    }
    if (!psx_netplay_active() && !savestate_is_configured()) {
        host_osd_push(kNotYet, kUnavailableMs);
        return;
    }
    if (!save) {
        if (!savestate_slot_exists(slot)) {
            char msg[32];
            snprintf(msg, sizeof msg, "Slot %d is empty", slot + 1);
            host_osd_push(msg, kEmptySlotMs);
            return;
        }
        // The buttons that chose the load must not reach the loaded game.
        psx_local_mouse_reset();
        savestate_input_guard_arm();
    }
    if (!request(save, slot))
        return;
    // The outcome arrives later through the notifications.
    if (savestate_menu_open) {
        savestate_menu_open = false;
        psx_savestate_menu_set_state(0, slot);
    }
}

void psx_frontend_on_savestate_notify(int is_load, int slot, int ok)
{
    char msg[64];
    if (ok && !is_load) {
        psx_savestate_menu_note_slots_changed();
        snprintf(msg, sizeof msg, "Saved slot %d", slot + 1);
    } else if (ok) {
        psx_local_mouse_reset();
        savestate_input_guard_arm();
        snprintf(msg, sizeof msg, "Loaded slot %d", slot + 1);
    } else {
        snprintf(msg, sizeof msg, is_load ? "Load failed slot %d" : "Save failed slot %d", slot + 1);
    }
    host_osd_push(msg, kResultMs);
}

void psx_frontend_on_savestate_refused(int, int, const char* reason) { host_osd_push(reason, kRefusedMs); }

void psx_frontend_on_savestate_loaded(void)
{
    psx_projection_reset_session();
    psx_local_mouse_reset();
    mod_runtime_on_savestate_loaded();

    host_dynres_request_settle(kDynresSettleSeconds);
    host_frame_on_savestate_loaded();
    host_fps_telemetry_restart();
    g_audio_cycle_resync = 1;

    gpu_depth24_on_savestate_loaded();
    host_frame_depth24_after_load(gpu_display_is_depth24() != 0);

    gl_renderer_restage_vram_after_savestate();
    vk_renderer_restage_vram_after_savestate();
    gl_renderer_invalidate_present();

    arm_post_load_probe();
}

void psx_frontend_on_rb_snap_loaded(void)
{
    g_audio_cycle_resync = 1;
    const bool d24 = gpu_display_is_depth24() != 0;
    const bool decoding = mdec_recently_active(kMediaFrames) != 0;
    const bool media = d24 || decoding || cdrom_fmv_stream_pending() || cdrom_xa_stream_active();
    host_frame_on_rb_snap_loaded(media, d24 || decoding);
    // A load from the rollback ring names the rows it changed; GL takes only those and what it drew.
    uint64_t rows[8];
    gl_renderer_restage_vram_after_load(boot_state_take_load_vram_rows(rows) ? rows : nullptr);
    vk_renderer_restage_vram_after_savestate();
    gl_renderer_invalidate_present();
    psx_netplay_on_rb_snap_loaded();
}

}  // extern "C"
