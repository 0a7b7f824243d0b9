// The in-game menu host: the callback table a menu provider talks to, the mailbox its callbacks
// post into, and the per-frame service that carries the requests out on the main thread.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "host/host_services.h"
#include "host/launcher_types.h"
#include "psx/host_video_settings.h"

struct SDL_Window;

#ifdef __cplusplus
extern "C" {
#endif

// Seventeen pointer-sized slots in a fixed order; providers refuse a version other than 1.
typedef struct PsxMenuHost {
    intptr_t version;
    int (*set_paused)(int paused);
    int (*netplay_active)(void);
    void (*video_get)(PsxHostVideoSettings* out);
    int (*video_apply)(const PsxHostVideoSettings* settings);
    int (*mod_set)(const char* package, const char* feature, const char* option, const char* value);
    int (*reload_bindings)(void);
    int (*request_exit)(int kind);  // 0 quit, 1 return to the launcher, 2 relaunch
    int (*disc_count)(void);
    int (*disc_mounted)(void);
    const char* (*disc_path)(int disc);
    int (*disc_insert)(int disc);
    void (*launcher_game_info)(RecompLauncherCGameInfo* out);
    void (*launcher_settings_get)(RecompLauncherCSettings* out);
    int (*launcher_settings_apply)(const RecompLauncherCSettings* settings);
    const char* assets_dir;
    intptr_t default_selection;  // 1: the built-in provider, because none was registered
} PsxMenuHost;

extern PsxMenuHost g_menu_host;

// Set when a return to the launcher was asked for because a lobby match waits, and when it came
// from a local game; the session's way out reads and clears them.
extern int g_ovl_launch_to_start;
extern int g_ovl_frontend_from_local;

// Carries out the posted requests; main thread only, and only while a provider is attached.
void host_pause_service(void);
// Refreshes the snapshot the callbacks read from the live host settings; main thread only.
void mh_refresh_snapshot(void);
// The adapters installed as the host's input sink and overlay draw callback.
int ovl_sink(const void* event, void* context);
void ovl_draw(int width, int height, void* context);
// The menu host's fragment of the debug server's status: comma-separated "key":value pairs
// without braces; returns snprintf's result.
int psx_debug_menu_host_json(char* buffer, size_t size);

// Session set-up: the quality texts the launcher-style pages show (detected is the tier, -1 none).
void mh_set_quality_info(const char* summary, const char* reason, int detected);
// Attaches the registered provider, or the built-in one, when the session draws with OpenGL in a
// window and PSX_OVERLAY does not start with 0. 1 when a provider is attached.
int mh_attach(struct SDL_Window* window, const char* game_name, const char* argv0, const char* exe_dir);
// Session teardown: removes the callbacks, releases a held pause and detaches the provider.
void mh_detach(void);
// The attached provider, or null.
const PsxMenuProvider* mh_attached_provider(void);

#ifdef __cplusplus
}
#endif
