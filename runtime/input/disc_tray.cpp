// The disc tray: the host's one entry for changing or reinserting a disc of the session's set,
// with its refusals, a log of every attempt and the mod-requested automatic change. The fallback
// Game menu (pick a disc, insert it, resume) sits on top and draws itself with the software
// menu renderer.
#include "input/disc_tray.h"

#include <stdio.h>
#include <string.h>

#include "psx/cdrom.h"
#include "psx/cycles.h"
#include "psx/host_osd.h"
#include "psx/host_upcalls.h"
#include "psx/netplay.h"
#include "psx/rewind.h"

namespace {

PsxDiscTrayHostHook s_hook = nullptr;
void* s_hook_ctx = nullptr;
PsxDiscTrayLogEntry s_log[kDiscTrayLogSize];
// Counts every attempt and doubles as the next entry's sequence number. The slot is this value
// modulo kDiscTrayLogSize, so a full ring overwrites its oldest entry.
uint64_t s_log_total = 0;
// The automatic request being served; together with s_attempted it limits each request to one try.
int s_episode_disc = 0;
bool s_attempted = false;

int roster_count() { return cdrom_disc_roster_count(); }

void log_attempt(int origin, int disc, int before, int after, int result, int discarded)
{
    PsxDiscTrayLogEntry& e = s_log[s_log_total % kDiscTrayLogSize];
    e = {s_log_total, psx_get_cycle_count(), origin, disc, before, after, result, discarded};
    ++s_log_total;
}

// Refusals are tested in a fixed order, and every path, refused or not, reaches the log call at
// the end. Disc 0 asks for a reinsert and is accepted even without a roster of two. With three
// discs, 1 to 3 select, while 4 and -1 are out of range.
int cycle(int disc, int origin)
{
    const int count = roster_count() >= 2 ? roster_count() : 0;
    const int before = count ? cdrom_disc_selected() : 0;
    int after = before, discarded = 0, result;
    if (count == 0 && disc != 0) {
        result = PSX_DISC_TRAY_NO_ROSTER;
    } else if (disc < 0 || disc > count) {
        result = PSX_DISC_TRAY_OUT_OF_RANGE;
    } else if (psx_netplay_active()) {
        result = PSX_DISC_TRAY_NETPLAY;
    } else if (disc == 0) {
        debug_force_cd_reinsert();
        result = PSX_DISC_TRAY_OK;
    } else {
        const bool ok = cdrom_disc_select(disc) != 0;
        after = cdrom_disc_selected();
        // Rewind history is kept only when the select succeeded and the same disc is still
        // mounted. A change or a failed open asks for it to be dropped.
        if (!(ok && after == before)) discarded = psx_rewind_discard_history() ? 1 : 0;
        if (!ok) {
            result = PSX_DISC_TRAY_OPEN_FAILED;
        } else {
            result = PSX_DISC_TRAY_OK;
            psx_savestate_menu_note_slots_changed();
            // Reselecting the mounted disc succeeds without telling the host.
            if (after != before && s_hook) s_hook(s_hook_ctx, disc, cdrom_disc_roster_path(disc));
        }
    }
    log_attempt(origin, disc, before, after, result, discarded);
    return result;
}

// The fallback Game menu.
constexpr int kMenuW = 640, kMenuH = 480;
constexpr uint32_t kMenuBackground = 0xFF10151Cu;

RecompRuntimeUi* s_ui = nullptr;
int s_disc = 0;
int s_fallback_enabled = 1;
char s_mounted[64];
char s_status[128];
// The disc item's upper bound of 1 holds only until psx_runtime_menu_init writes the roster size
// there. The "media." prefix of an id puts the item under the roster and netplay test in
// enabled().
RecompRuntimeUiItem s_items[] = {
    {"media.disc", "Disc", "Selected disc", "Choose a disc, then select Insert disc and resume.",
     RECOMP_RUNTIME_UI_CHOICE, 1, 1, 1, nullptr, 0, nullptr},
    {"media.insert", "Disc", "Insert disc and resume", "Change the disc while keeping your game running.",
     RECOMP_RUNTIME_UI_ACTION, 0, 0, 1, nullptr, 0, nullptr},
    {"system.resume", "Game", "Resume", "Return to your game without changing discs.", RECOMP_RUNTIME_UI_ACTION, 0,
     0, 1, nullptr, 0, nullptr},
};
uint32_t s_image[kMenuW * kMenuH];

bool is_media(const RecompRuntimeUiItem* item) { return item && item->id && strncmp(item->id, "media.", 6) == 0; }

// Gate shared by the menu's disc choice and the external select call. A refused number leaves the
// earlier choice standing, and nothing is mounted before the insert.
int accept_disc(int disc)
{
    if (disc < 1 || disc > psx_disc_tray_disc_count() || !psx_runtime_menu_is_open() || psx_netplay_active())
        return 0;
    s_disc = disc;
    return 1;
}

int get_value(void*, const RecompRuntimeUiItem*, int* out)
{
    *out = s_disc;
    return 1;
}

int set_value(void*, const RecompRuntimeUiItem*, int value) { return accept_disc(value); }

int action(void*, const RecompRuntimeUiItem* item)
{
    if (item && item->id && strcmp(item->id, "media.insert") == 0) return psx_runtime_menu_insert();
    psx_runtime_menu_close();
    return 1;
}

// Items outside "media." stay enabled, so the player can still leave the menu when netplay makes
// the disc items unavailable.
int enabled(void*, const RecompRuntimeUiItem* item)
{
    if (!is_media(item)) return 1;
    return psx_disc_tray_disc_count() >= 2 && !psx_netplay_active();
}

}  // namespace

extern "C" {

// A roster of one disc counts as no set, so the answer is 0 or at least 2, never 1.
int psx_disc_tray_disc_count(void) { return roster_count() >= 2 ? roster_count() : 0; }

int psx_disc_tray_mounted_disc(void) { return roster_count() >= 2 ? cdrom_disc_selected() : 0; }

const char* psx_disc_tray_disc_path(int disc) { return roster_count() >= 2 ? cdrom_disc_roster_path(disc) : nullptr; }

int psx_disc_tray_cycle(int disc, int origin) { return cycle(disc, origin); }

// Can be polled repeatedly: -1 means no attempt was made, any other value is the tray's result.
// Request 2 with disc 1 mounted is tried at the first allowed poll and, even if it fails, not
// again until the request changes or the session is reset.
int psx_disc_tray_auto_poll(int requested, int allowed)
{
    if (requested != s_episode_disc) {
        s_episode_disc = requested;
        s_attempted = false;
    }
    if (requested <= 0 || !allowed || s_attempted) return -1;
    // Finding the disc already mounted does not use up the try, so if another disc goes in while
    // the request stands, the next allowed poll still acts.
    if (roster_count() >= 2 && cdrom_disc_selected() == requested) return -1;
    s_attempted = true;
    return psx_disc_tray_cycle(requested, PSX_DISC_ORIGIN_AUTO);
}

void psx_disc_tray_set_host_hook(PsxDiscTrayHostHook hook, void* ctx)
{
    s_hook = hook;
    s_hook_ctx = hook ? ctx : nullptr;
}

void psx_disc_tray_reset_session(void)
{
    s_attempted = false;
    s_episode_disc = 0;
}

const char* psx_disc_tray_result_name(unsigned result)
{
    static const char* const names[] = {"ok", "no_roster", "out_of_range", "netplay", "open_failed"};
    return result < 5 ? names[result] : "unknown";
}

const char* psx_disc_tray_origin_name(unsigned origin)
{
    static const char* const names[] = {"menu", "hotkey_reinsert", "debug_select", "debug_reinsert", "debug_menu",
                                        "auto"};
    // Origins start at 1, hence the shift: 1 is "menu", 6 is "auto", and 0 gives "unknown".
    return origin >= 1 && origin <= 6 ? names[origin - 1] : "unknown";
}

// Hands out the ring itself, not a copy. With total T and ring size N, the newest entry is at (T -
// 1) % N and only the last min(T, N) entries are filled.
uint64_t psx_disc_tray_log(void** out)
{
    if (out) *out = s_log;
    return s_log_total;
}

// May be called again: the old model is destroyed and the choice reset before the roster is looked
// at. With fewer than two discs s_ui stays null, which makes psx_runtime_menu_open answer 0.
void psx_runtime_menu_init(void)
{
    recomp_runtime_ui_destroy(s_ui);
    s_ui = nullptr;
    s_disc = 0;
    s_fallback_enabled = 1;
    const int count = psx_disc_tray_disc_count();
    if (count < 2) return;
    s_items[0].max = count;
    RecompRuntimeUiDesc d{};
    d.title = "Game menu";
    d.subtitle = s_mounted;
    d.items = s_items;
    d.item_count = sizeof s_items / sizeof s_items[0];
    d.get = get_value;
    d.set = set_value;
    d.action = action;
    d.enabled = enabled;
    d.system = "psx";
    d.confirm_hint = "Enter / Cross";
    d.back_hint = "Esc / Circle";
    s_ui = recomp_runtime_ui_create(&d);
}

int psx_runtime_menu_open(void)
{
    if (!s_ui || !s_fallback_enabled || psx_netplay_active()) return 0;
    s_disc = psx_disc_tray_mounted_disc();
    if (s_disc == 0) {
        snprintf(s_mounted, sizeof s_mounted, "No disc inserted");
        // An empty tray starts the choice at 1, because 0 passed to the tray would mean a reinsert
        // instead of a selection.
        s_disc = 1;
    } else {
        snprintf(s_mounted, sizeof s_mounted, "Mounted: Disc %d", s_disc);
    }
    recomp_runtime_ui_open(s_ui);
    s_status[0] = 0;
    recomp_runtime_ui_set_status(s_ui, "");
    return 1;
}

void psx_runtime_menu_close(void) { recomp_runtime_ui_close(s_ui); }

int psx_runtime_menu_is_open(void) { return recomp_runtime_ui_is_open(s_ui); }

void psx_runtime_menu_input(unsigned code, int repeat)
{
    if (code > RECOMP_RUNTIME_UI_INPUT_CONFIRM) return;
    recomp_runtime_ui_handle_input(s_ui, code, 1, repeat ? 1u : 0u);
}

int psx_runtime_menu_select_disc(int disc) { return accept_disc(disc); }

int psx_runtime_menu_selected_disc(void) { return s_disc; }

// Success closes the menu; a refusal leaves it open with a status text, so another disc can be
// chosen.
int psx_runtime_menu_insert(void)
{
    if (!psx_runtime_menu_is_open()) return 0;
    const int r = psx_disc_tray_cycle(s_disc, PSX_DISC_ORIGIN_MENU);
    if (r == PSX_DISC_TRAY_OK) {
        psx_runtime_menu_close();
        return 1;
    }
    // When nothing is mounted after the failure, the subtitle must stop naming the earlier disc.
    if (psx_disc_tray_mounted_disc() == 0)
        snprintf(s_mounted, sizeof s_mounted, "No disc inserted");
    snprintf(s_status, sizeof s_status, "%s",
             r == PSX_DISC_TRAY_OPEN_FAILED ? "Could not open that disc. Check its image files and try again."
                                            : "Disc changes are unavailable in this game mode.");
    recomp_runtime_ui_set_status(s_ui, s_status);
    return 0;
}

RecompRuntimeUi* psx_runtime_menu_model(void) { return s_ui; }

void psx_runtime_menu_set_fallback_enabled(int on)
{
    s_fallback_enabled = on != 0;
    if (!s_fallback_enabled) psx_runtime_menu_close();
}

// Redraws the whole image on each call while the menu is open, so the pixels behind the returned
// pointer change with the next call. The stride is in bytes: 640 * 4 = 2560.
int psx_runtime_menu_overlay_image(const uint32_t** pixels, int* width, int* height)
{
    if (!psx_runtime_menu_is_open()) return 0;
    for (uint32_t& p : s_image) p = kMenuBackground;
    recomp_runtime_ui_render_argb8888(s_ui, s_image, kMenuW, kMenuH, kMenuW * 4);
    if (pixels) *pixels = s_image;
    if (width) *width = kMenuW;
    if (height) *height = kMenuH;
    return 1;
}

int psx_host_menu_overlay_image(const uint32_t** pixels, int* width, int* height)
{
    // The Game menu wins when both menus are open; the savestate menu is asked only after a 0
    // here.
    if (psx_runtime_menu_overlay_image(pixels, width, height)) return 1;
    return psx_savestate_menu_overlay_image(pixels, width, height);
}

}  // extern "C"

namespace {

// The presenter draws the in-game menus over the picture, and the debug server works the tray and
// the Game menu, through the host tables.
[[maybe_unused]] const bool s_upcalls_filled = [] {
    PsxHostPresentUpcalls upcalls = {};
    upcalls.menu_image = psx_host_menu_overlay_image;
    psx_host_set_present_upcalls(&upcalls);
    // Filled by position, so the order must follow the fields of PsxDiscTrayUpcalls. Several
    // entries share a signature, such as open, is_open and insert, and swapping them would still
    // compile.
    const PsxDiscTrayUpcalls tray = {psx_disc_tray_log,
                                     psx_disc_tray_origin_name,
                                     psx_disc_tray_result_name,
                                     psx_disc_tray_mounted_disc,
                                     psx_disc_tray_cycle,
                                     psx_runtime_menu_open,
                                     psx_runtime_menu_close,
                                     psx_runtime_menu_is_open,
                                     psx_runtime_menu_input,
                                     psx_runtime_menu_select_disc,
                                     psx_runtime_menu_selected_disc,
                                     psx_runtime_menu_insert};
    psx_host_set_disc_tray_upcalls(&tray);
    return true;
}();

}  // namespace
