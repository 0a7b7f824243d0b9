// The disc tray (changing or reinserting a disc of the session's set, with result codes, a log of
// attempts, a host hook and mod-requested changes) and the fallback Game menu drawn on top of it.
#pragma once

#include <stdint.h>

#include "input/input_services.h"
#include "input/runtime_ui.h"
#include "psx/disc_tray_log.h"
#include "psx/host_shell.h"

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
