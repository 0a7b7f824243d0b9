// The GPU's vblank tick, the host frame callback and the deferred present of netplay.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// The host's per-vblank frame: input, audio, menus and presentation.
typedef void (*HostVBlankCallback)(void);

// Registers the host frame callback (null unregisters).
void gpu_set_vblank_callback(HostVBlankCallback callback);
// Once per emulated frame, from the scheduler's vblank event.
void gpu_vblank_tick(void);
// Runs a present that a netplay vblank deferred, when this safe point allows it.
void gpu_vblank_flush_present(void);
void gpu_vblank_arm_deferred_present(void);
void gpu_vblank_clear_deferred_present(void);
int gpu_vblank_present_pending(void);
// After a state load that replaced the machine inside a flush.
void gpu_vblank_release_present_flush_guard(void);

// 1 when this vblank's 24-bit picture must not be presented (its geometry just changed).
int gpu_depth24_present_hold_tick(void);
void gpu_depth24_on_savestate_loaded(void);
// Forgets how far 24-bit picture data has been uploaded.
void gpu_depth24_upload_span_reset(void);

#ifdef __cplusplus
}
#endif
