// Process-wide host services: the pause stack, the overlay draw callback, the input sink, the UI
// capture flag, video-settings comparisons, command-line quoting, relaunch and the menu provider.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "psx/host_video_settings.h"

struct PsxMenuHost;

// An in-game menu provider's table; every operation gets ctx first.
typedef struct PsxMenuProvider {
    int version;  // 1
    const char* name;
    void* ctx;
    int (*attach)(void* ctx, void* window, void* gl_context, const struct PsxMenuHost* host);
    int (*event)(void* ctx, const void* sdl_event);
    int (*is_open)(void* ctx);
    void (*set_open)(void* ctx, int open);
    void (*draw)(void* ctx, int width, int height);
    void (*detach)(void* ctx);
} PsxMenuProvider;

#ifdef __cplusplus
extern "C" {
#endif

// Pause stack: at most 8 entries; push returns 0 when refused (full, or the probe says no).
int psx_host_pause_push(const char* reason);
void psx_host_pause_pop(void);
int psx_host_pause_depth(void);
const char* psx_host_pause_reason(void);
void psx_host_pause_set_refuse_probe(int (*probe)(void));

// The overlay draw callback; replacing it waits until running calls have left (unless called
// from inside the callback, which keeps the old record alive).
typedef void (*PsxHostOverlayDrawFn)(int width, int height, void* context);
void psx_host_overlay_set_draw_cb(PsxHostOverlayDrawFn callback, void* context);
int psx_host_overlay_has_draw(void);
void psx_host_overlay_draw(int width, int height);

// The input sink sees SDL events before the host; nonzero means it took the event.
typedef int (*PsxHostInputSinkFn)(const void* event, void* context);
void psx_host_set_input_sink(PsxHostInputSinkFn sink, void* context);
int psx_host_input_sink_dispatch(const void* event);
void psx_host_set_ui_capture(int on);
int psx_host_ui_capture_active(void);

// Bit masks of differing fields: live bits 0 fullscreen, 1 texture filter, 2 FMV filter,
// 3 scanlines (on or strength), 4 linear filter, 5 dynamic resolution, 6 frame generation;
// restart bits 0 renderer, 1 internal resolution or scale, 2 render or present thread.
uint32_t psx_host_video_live_changes(const PsxHostVideoSettings* a, const PsxHostVideoSettings* b);
uint32_t psx_host_video_restart_bits(const PsxHostVideoSettings* a, const PsxHostVideoSettings* b);

// One argument in the form Windows argument parsers read back unchanged; returns the full length
// (without terminator) and writes what fits, always terminated when out_size > 0.
size_t psx_win_cmdline_quote(const char* arg, char* out, size_t out_size);
// The quoted arguments joined by spaces, malloc'd; null when out of memory.
char* psx_win_cmdline_join(int argc, char** argv);
// Replaces this process with a new instance of the program and the given arguments; returns only
// on failure.
void psx_relaunch_self(int argc, char** argv);

int psx_menu_set_provider(const PsxMenuProvider* provider);
const PsxMenuProvider* psx_menu_provider(void);
void psx_menu_set_disc_ops(void* ops);
void* psx_menu_disc_ops(void);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
extern "C" {
#endif
// The host's millisecond tick (SDL's), or a test's clock while one is set (null restores SDL's).
uint32_t host_ticks_ms(void);
void host_ticks_set_source(uint32_t (*source)(void));
#ifdef __cplusplus
}
#endif
