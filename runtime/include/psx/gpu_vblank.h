// The GPU's vblank tick and the deferred present of netplay.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

void gpu_vblank_tick(void);
// Runs a present that a netplay vblank deferred to a safe point.
void gpu_vblank_flush_present(void);
void gpu_vblank_clear_deferred_present(void);

#ifdef __cplusplus
}
#endif
