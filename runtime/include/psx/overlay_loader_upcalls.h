// Services of the native overlay loader that the self-check and the netplay session call: a table
// whose entries give the neutral answer (no loader: nothing to freeze or forget, nothing
// registered) until the overlay runtime fills it at start-up.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PsxOverlayLoaderUpcalls {
    // Holds back the loading of new native modules while set; answers the flag.
    int (*set_load_freeze)(int on);
    int (*load_frozen)(void);
    // The functions registered for native code (for reports).
    int (*registered_count)(void);
    // Forgets remembered misses after the guest was restored or restarted.
    void (*clear_lazy_miss)(void);
} PsxOverlayLoaderUpcalls;
extern PsxOverlayLoaderUpcalls g_psx_overlay_loader_upcalls;
void psx_state_set_overlay_loader_upcalls(const PsxOverlayLoaderUpcalls* upcalls);

#ifdef __cplusplus
}
#endif
