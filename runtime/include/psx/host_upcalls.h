// Services of the host that the layers below it call: the pictures laid over the presented frame
// and the in-game menu's drawing (for the presenter and the debug server), the rewind feature's
// poll and state (for the core, mods and the debug server), and the pause stack, the disc tray and
// the fallback Game menu (for the debug server). Every entry gives the neutral answer
// (no image, nothing to draw, rewind off and closed) until the host module that owns it fills it
// at start-up; a fill with null entries keeps those held.
#pragma once

#include <stdint.h>

struct CPUState;

#ifdef __cplusplus
extern "C" {
#endif

// An image drawn over the picture: 1 with a width x height ARGB image owned by its module, or 0
// with the outputs cleared.
typedef int (*PsxHostImageFn)(const uint32_t** pixels, int* width, int* height);

typedef struct PsxHostPresentUpcalls {
    // The on-screen messages, the volume bar, the rewind strip and the in-game menus.
    PsxHostImageFn osd_image;
    PsxHostImageFn volume_image;
    PsxHostImageFn rewind_image;
    PsxHostImageFn menu_image;
    // The rewind strip's slide-in fraction 0..1.
    double (*rewind_slide)(void);
    // 1 while an image is shown or was just hidden and needs one more present; a present showed
    // the current images.
    int (*needs_present)(void);
    void (*present_done)(void);
    // The in-game menu's own drawing over the window (W x H pixels), with the window framebuffer
    // bound.
    void (*overlay_draw)(int width, int height);
    // A netplay session starting: the presentation moves to the software GPU where the match needs
    // it (nothing to switch in a program without a window).
    void (*netplay_force_sw_gpu)(void);
} PsxHostPresentUpcalls;
extern PsxHostPresentUpcalls g_psx_host_present_upcalls;
void psx_host_set_present_upcalls(const PsxHostPresentUpcalls* upcalls);

typedef struct PsxRewindUpcalls {
    // The rewind poll at the safe point.
    void (*poll)(struct CPUState* ctx, uint32_t pc_hint);
    int (*enabled)(void);
    int (*is_open)(void);
    int (*title_blocked)(void);
    int (*snap_count)(void);
} PsxRewindUpcalls;
extern PsxRewindUpcalls g_psx_rewind_upcalls;
void psx_host_set_rewind_upcalls(const PsxRewindUpcalls* upcalls);

typedef struct PsxHostPauseUpcalls {
    // Push returns 0 when refused; depth counts the entries held.
    int (*push)(const char* reason);
    void (*pop)(void);
    int (*depth)(void);
} PsxHostPauseUpcalls;
extern PsxHostPauseUpcalls g_psx_host_pause_upcalls;
void psx_host_set_pause_upcalls(const PsxHostPauseUpcalls* upcalls);

typedef struct PsxDiscTrayUpcalls {
    // The log ring (disc_tray_log.h) through out, and the number of attempts ever logged.
    uint64_t (*log)(void** out);
    const char* (*origin_name)(unsigned origin);
    const char* (*result_name)(unsigned result);
    int (*mounted_disc)(void);
    // Changes to disc (0 reinserts the mounted one) for origin: 0 done, else a PsxDiscTrayResult.
    int (*cycle)(int disc, int origin);
    // The fallback Game menu.
    int (*menu_open)(void);
    void (*menu_close)(void);
    int (*menu_is_open)(void);
    void (*menu_input)(unsigned code, int repeat);
    int (*menu_select_disc)(int disc);
    int (*menu_selected_disc)(void);
    int (*menu_insert)(void);
} PsxDiscTrayUpcalls;
extern PsxDiscTrayUpcalls g_psx_disc_tray_upcalls;
void psx_host_set_disc_tray_upcalls(const PsxDiscTrayUpcalls* upcalls);

#ifdef __cplusplus
}
#endif
