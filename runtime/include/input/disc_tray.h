// The disc tray (changing or reinserting a disc of the session's set, with result codes, a log of
// attempts, a host hook and mod-requested changes) and the fallback Game menu drawn on top of it.
#pragma once

#include <stdint.h>

#include "input/input_services.h"
#include "input/runtime_ui.h"
#include "psx/host_shell.h"

enum PsxDiscTrayResult {
    PSX_DISC_TRAY_OK = 0,
    PSX_DISC_TRAY_NO_ROSTER = 1,  // fewer than two discs
    PSX_DISC_TRAY_OUT_OF_RANGE = 2,
    PSX_DISC_TRAY_NETPLAY = 3,
    PSX_DISC_TRAY_OPEN_FAILED = 4,
};

enum PsxDiscTrayOrigin {
    PSX_DISC_ORIGIN_MENU = 1,
    PSX_DISC_ORIGIN_HOTKEY_REINSERT = 2,
    PSX_DISC_ORIGIN_DEBUG_SELECT = 3,
    PSX_DISC_ORIGIN_DEBUG_REINSERT = 4,
    PSX_DISC_ORIGIN_DEBUG_MENU = 5,
    PSX_DISC_ORIGIN_AUTO = 6,
};

constexpr int kDiscTrayLogSize = 32;

struct PsxDiscTrayLogEntry {
    uint64_t seq;
    uint64_t cycles;
    int origin;
    int disc;
    int before;
    int after;
    int result;
    int discarded_rewind;
};

extern "C" {
int psx_disc_tray_disc_count(void);
int psx_disc_tray_mounted_disc(void);
const char* psx_disc_tray_disc_path(int disc);
int psx_disc_tray_auto_poll(int requested, int allowed);
const char* psx_disc_tray_result_name(unsigned result);
const char* psx_disc_tray_origin_name(unsigned origin);
// The ring (kDiscTrayLogSize entries, entry seq at seq % size) and the number of attempts ever logged.
uint64_t psx_disc_tray_log(void** out);

int psx_runtime_menu_select_disc(int disc);
int psx_runtime_menu_selected_disc(void);
int psx_runtime_menu_insert(void);
RecompRuntimeUi* psx_runtime_menu_model(void);
void psx_runtime_menu_set_fallback_enabled(int enabled);
// The open menu drawn into a 640x480 image: 1 with the image, 0 (outputs untouched) when closed.
int psx_runtime_menu_overlay_image(const uint32_t** pixels, int* width, int* height);

// The savestate menu's image (its own module) and its note that slot files follow the disc.
int psx_savestate_menu_overlay_image(const uint32_t** pixels, int* width, int* height);
void psx_savestate_menu_note_slots_changed(void);
}
