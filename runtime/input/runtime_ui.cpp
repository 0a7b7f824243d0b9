// The in-game settings menu model: sections and folders derived from item paths, navigation,
// value changes through the host's callbacks, two-step confirmations, the status line and the toast.
#include "input/runtime_ui.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

constexpr uint32_t kStatusFrames = 180;  // a status message or confirmation question
constexpr uint32_t kDoneFrames = 90;     // "Saved" / "Done"
constexpr uint32_t kMaxDepth = 8;
constexpr size_t kFolderCap = 192;

const char* effective_path(const RecompRuntimeUiItem* item)
{
    return (item->path && item->path[0]) ? item->path : "Settings";
}

bool path_valid(const char* p)
{
    size_t n = strlen(p);
    return n > 0 && p[0] != '/' && p[n - 1] != '/' && !strstr(p, "//");
}

bool same_id(const RecompRuntimeUiItem* a, const RecompRuntimeUiItem* b)
{
    return strcmp(a->id ? a->id : "", b->id ? b->id : "") == 0;
}

void copy_cut(char* dst, size_t cap, const char* src, size_t len)
{
    if (cap == 0) return;
    if (len > cap - 1) len = cap - 1;
    memcpy(dst, src, len);
    dst[len] = 0;
}

void set_status_frames(RecompRuntimeUi* ui, const char* text, uint32_t frames)
{
    snprintf(ui->status, sizeof ui->status, "%s", text ? text : "");
    ui->status_frames = ui->status[0] ? frames : 0;
    ui->status_carry = 0.f;
}

// One entry of a page: an item, or a folder named by a segment of a longer path.
struct PageEntry {
    const RecompRuntimeUiItem* item;
    const char* folder;  // start of the segment inside the item's path
    size_t folder_len;
};

size_t page_prefix(const RecompRuntimeUi* ui, char* buf, size_t cap)
{
    if (ui->section >= ui->section_count) return 0;
    int n = ui->folder[0] ? snprintf(buf, cap, "%s/%s", ui->sections[ui->section], ui->folder)
                          : snprintf(buf, cap, "%s", ui->sections[ui->section]);
    if (n < 0 || (size_t)n >= cap) return 0;
    return (size_t)n;
}

// Visits the page's entries in order; the visitor returns false to stop. Returns the count visited.
template <typename Fn>
size_t page_walk(const RecompRuntimeUi* ui, Fn&& visit)
{
    char prefix[256];
    size_t plen = page_prefix(ui, prefix, sizeof prefix);
    if (plen == 0) return 0;
    size_t count = 0;
    const RecompRuntimeUiItem* items = ui->desc.items;
    for (size_t i = 0; i < ui->desc.item_count; ++i) {
        const char* p = effective_path(&items[i]);
        if (!path_valid(p) || strncmp(p, prefix, plen) != 0) continue;
        PageEntry e{};
        if (p[plen] == 0) {
            e.item = &items[i];
        } else if (p[plen] == '/' && p[plen + 1]) {
            const char* seg = p + plen + 1;
            const char* end = strchr(seg, '/');
            size_t len = end ? (size_t)(end - seg) : strlen(seg);
            bool seen = false;
            for (size_t j = 0; j < i && !seen; ++j) {
                const char* q = effective_path(&items[j]);
                if (!path_valid(q) || strncmp(q, prefix, plen) != 0 || q[plen] != '/') continue;
                const char* qs = q + plen + 1;
                seen = strncmp(qs, seg, len) == 0 && (qs[len] == '/' || qs[len] == 0);
            }
            if (seen) continue;
            e.folder = seg;
            e.folder_len = len;
        } else {
            continue;
        }
        if (!visit(count, e)) return count + 1;
        ++count;
    }
    return count;
}

bool page_get(const RecompRuntimeUi* ui, size_t index, PageEntry* out)
{
    bool found = false;
    page_walk(ui, [&](size_t n, const PageEntry& e) {
        if (n != index) return true;
        *out = e;
        found = true;
        return false;
    });
    return found;
}

size_t page_count(const RecompRuntimeUi* ui)
{
    return page_walk(ui, [](size_t, const PageEntry&) { return true; });
}

bool item_enabled(const RecompRuntimeUi* ui, const RecompRuntimeUiItem* item)
{
    return !ui->desc.enabled || ui->desc.enabled(ui->desc.user, item) != 0;
}

bool entry_eligible(const RecompRuntimeUi* ui, const PageEntry& e)
{
    return e.folder || item_enabled(ui, e.item);
}

void select_first_row(RecompRuntimeUi* ui)
{
    ui->selected = 0;
    if (!(ui->desc.flags & RECOMP_RUNTIME_UI_SKIP_DISABLED)) return;
    page_walk(ui, [&](size_t n, const PageEntry& e) {
        if (!entry_eligible(ui, e)) return true;
        ui->selected = n;
        return false;
    });
}

void to_section_list(RecompRuntimeUi* ui)
{
    ui->in_section = 0;
    ui->selected = 0;
    ui->folder[0] = 0;
    ui->folder_depth = 0;
}

void move_row(RecompRuntimeUi* ui, int dir)
{
    size_t n = page_count(ui);
    if (n == 0) return;
    size_t row = ui->selected < n ? ui->selected : 0;
    bool skip = (ui->desc.flags & RECOMP_RUNTIME_UI_SKIP_DISABLED) != 0;
    for (size_t step = 0; step < n; ++step) {
        row = dir < 0 ? (row + n - 1) % n : (row + 1) % n;
        PageEntry e{};
        if (!skip || (page_get(ui, row, &e) && entry_eligible(ui, e))) {
            ui->selected = row;
            return;
        }
    }
}

int enter_folder_entry(RecompRuntimeUi* ui, size_t row, const PageEntry& e)
{
    if (!e.folder || ui->folder_depth >= kMaxDepth) return 0;
    size_t cur = strlen(ui->folder);
    size_t add = e.folder_len + (cur ? 1 : 0);
    if (cur + add > kFolderCap - 1) return 0;
    if (cur) ui->folder[cur++] = '/';
    memcpy(ui->folder + cur, e.folder, e.folder_len);
    ui->folder[cur + e.folder_len] = 0;
    ui->folder_rows[ui->folder_depth++] = row;
    select_first_row(ui);
    return 1;
}

void format_value(RecompRuntimeUi* ui, const RecompRuntimeUiItem* item, char* buf, size_t cap)
{
    if (item->kind == RECOMP_RUNTIME_UI_ACTION) {
        snprintf(buf, cap, ">");
        return;
    }
    int v = 0;
    if (!ui->desc.get || !ui->desc.get(ui->desc.user, item, &v)) {
        snprintf(buf, cap, "?");
        return;
    }
    if (item->kind == RECOMP_RUNTIME_UI_TOGGLE) {
        snprintf(buf, cap, "%s", v ? "On" : "Off");
    } else if (item->kind == RECOMP_RUNTIME_UI_CHOICE && item->labels) {
        const char* label = nullptr;
        if (item->values) {
            for (size_t i = 0; i < item->label_count && !label; ++i)
                if (item->values[i] == v) label = item->labels[i];
        } else if (v >= item->min && (size_t)((int64_t)v - item->min) < item->label_count) {
            label = item->labels[(int64_t)v - item->min];
        }
        snprintf(buf, cap, "%s", label ? label : "?");
    } else {
        snprintf(buf, cap, "%d", v);
    }
}

void after_set(RecompRuntimeUi* ui)
{
    set_status_frames(ui, "Saved", kDoneFrames);
    ui->pending_confirm = nullptr;
    if (ui->desc.changed) ui->desc.changed(ui->desc.user);
}

void adjust_value(RecompRuntimeUi* ui, const RecompRuntimeUiItem* item, int direction, int repeat)
{
    if (!ui->desc.set || !ui->desc.get) return;
    int v = 0;
    if (!ui->desc.get(ui->desc.user, item, &v)) return;
    int64_t nv = v;
    if (item->kind == RECOMP_RUNTIME_UI_TOGGLE) {
        if (repeat) return;
        nv = v == 0 ? 1 : 0;
    } else if (item->kind == RECOMP_RUNTIME_UI_CHOICE) {
        int64_t n = item->label_count ? (int64_t)item->label_count : (int64_t)item->max - item->min + 1;
        if (n < 1) return;
        int64_t step = direction < 0 ? -1 : 1;
        if (item->values && item->label_count) {
            int64_t idx = 0;
            for (size_t i = 0; i < item->label_count; ++i)
                if (item->values[i] == v) {
                    idx = (int64_t)i;
                    break;
                }
            nv = item->values[((idx + step) % n + n) % n];
        } else {
            nv = ((v + step + n - item->min) % n) + item->min;
        }
    } else {
        int64_t st = item->step > 1 ? item->step : 1;
        nv = direction < 0 ? (int64_t)v - st : (int64_t)v + st;
        if (nv < item->min) nv = item->min;
        if (nv > item->max) nv = item->max;
    }
    if (nv == v) return;
    if (ui->desc.set(ui->desc.user, item, (int)nv)) after_set(ui);
}

const char* confirm_text_of(const RecompRuntimeUi* ui, const RecompRuntimeUiItem* item)
{
    if (!ui->owned_confirms || !ui->owned_items) return nullptr;
    if (item < ui->owned_items || item >= ui->owned_items + ui->desc.item_count) return nullptr;
    return ui->owned_confirms[item - ui->owned_items];
}

void run_action(RecompRuntimeUi* ui, const RecompRuntimeUiItem* item)
{
    if (!ui->desc.action) return;
    const char* ask = confirm_text_of(ui, item);
    if (ask) {
        bool pending = ui->pending_confirm && ui->status_frames > 0 && same_id(ui->pending_confirm, item);
        if (!pending) {
            set_status_frames(ui, ask, kStatusFrames);
            ui->pending_confirm = item;
            return;
        }
        ui->pending_confirm = nullptr;
    }
    if (ui->desc.action(ui->desc.user, item)) {
        set_status_frames(ui, "Done", kDoneFrames);
        ui->pending_confirm = nullptr;
    }
}

const char* const kFullscreenLabels[] = {"Windowed", "Borderless", "Exclusive"};
const char* const kTextureFilterLabels[] = {"Nearest", "Linear"};
const char* const kFmvFilterLabels[] = {"Nearest", "Bilinear", "Sharp", "Bicubic"};

struct StandardItem {
    uint64_t bit;
    const char* id;
    const char* path;
    const char* title;
    const char* help;
    uint32_t kind;
    int32_t min, max, step;
    const char* confirm;
};

// In generation order; a max of -1/-2/-3 stands for the window, resolution and slot maxima.
constexpr int32_t kWindowMax = -1, kResolutionMax = -2, kSlotMax = -3;
const StandardItem kStandardItems[] = {
    {0x1, "display.fullscreen", "Display", "Fullscreen", "Choose windowed or fullscreen output.",
     RECOMP_RUNTIME_UI_CHOICE, 0, 2, 1, nullptr},
    {0x2, "display.window_scale", "Display", "Window scale", "Resize the window in native-size steps.",
     RECOMP_RUNTIME_UI_RANGE, 1, kWindowMax, 1, nullptr},
    {0x4, "display.view_mode", "Display", "View mode", "Native, fixed widescreen, or live window aspect.",
     RECOMP_RUNTIME_UI_CHOICE, 0, 2, 1, nullptr},
    {0x8, "display.widescreen_hud", "Display", "Edge HUD", "Anchor status groups to widescreen edges.",
     RECOMP_RUNTIME_UI_TOGGLE, 0, 1, 1, nullptr},
    {0x80000, "display.menu_dim", "Display", "Game dimming", "How dark the game gets behind a menu.",
     RECOMP_RUNTIME_UI_RANGE, 0, 100, 10, nullptr},
    {0x80000, "display.menu_opacity", "Display", "Menu opacity", "How solid the menus' backgrounds are.",
     RECOMP_RUNTIME_UI_RANGE, 0, 100, 10, nullptr},
    {0x10, "graphics.integer_scale", "Graphics", "Integer scaling", "Snap output to whole native-pixel multiples.",
     RECOMP_RUNTIME_UI_TOGGLE, 0, 1, 1, nullptr},
    {0x20, "graphics.linear_filter", "Graphics", "Linear filter", "Smooth the final game image.",
     RECOMP_RUNTIME_UI_TOGGLE, 0, 1, 1, nullptr},
    {0x40, "graphics.texture_filter", "Graphics", "Texture filtering", "Choose nearest or linear sampling.",
     RECOMP_RUNTIME_UI_CHOICE, 0, 1, 1, nullptr},
    {0x10000, "graphics.fmv_filter", "Graphics", "FMV filtering", "Choose how full-motion video is scaled up.",
     RECOMP_RUNTIME_UI_CHOICE, 0, 3, 1, nullptr},
    {0x80, "graphics.resolution_scale", "Graphics", "Resolution scale", "Set the internal rendering resolution.",
     RECOMP_RUNTIME_UI_RANGE, 1, kResolutionMax, 1, nullptr},
    {0x100, "graphics.color_correction", "Graphics", "Color correction",
     "Use display-aware handheld color correction.", RECOMP_RUNTIME_UI_TOGGLE, 0, 1, 1, nullptr},
    {0x200, "graphics.lcd_ghosting", "Graphics", "LCD ghosting", "Simulate the original LCD response.",
     RECOMP_RUNTIME_UI_TOGGLE, 0, 1, 1, nullptr},
    {0x400, "audio.enabled", "Audio", "Audio", "Enable or mute game audio output.", RECOMP_RUNTIME_UI_TOGGLE, 0,
     1, 1, nullptr},
    {0x800, "audio.volume", "Audio", "Volume", "Set the in-game mixer volume.", RECOMP_RUNTIME_UI_RANGE, 0, 100, 5,
     nullptr},
    {0x1000, "system.resume", "System", "Resume game", "Close settings and return to the game.",
     RECOMP_RUNTIME_UI_ACTION, 0, 0, 1, nullptr},
    {0x200000, "system.state_slot", "System", "State slot", "The slot Save state and Load state use.",
     RECOMP_RUNTIME_UI_RANGE, 1, kSlotMax, 1, nullptr},
    {0x2000, "system.save_state", "System", "Save state", "Save the current state.", RECOMP_RUNTIME_UI_ACTION, 0,
     0, 1, nullptr},
    {0x4000, "system.load_state", "System", "Load state", "Load the current state slot.", RECOMP_RUNTIME_UI_ACTION,
     0, 0, 1, nullptr},
    {0x100000, "system.pause_in_menu", "System", "Pause in menu", "Hold the game while a menu is open.",
     RECOMP_RUNTIME_UI_TOGGLE, 0, 1, 1, nullptr},
    {0x8000, "system.reset", "System", "Reset game", "Reset the emulated machine.", RECOMP_RUNTIME_UI_ACTION, 0, 0,
     1, nullptr},
    // This build has no launcher to return to: the item ends the session.
    {0x20000, "system.return_to_launcher", "System", "End session",
     "End this session and close the window. Press twice.", RECOMP_RUNTIME_UI_ACTION, 0, 0, 1,
     "Press again to end the session"},
    {0x40000, "system.quit", "System", "Quit game", "Close the game. Press twice.", RECOMP_RUNTIME_UI_ACTION, 0, 0,
     1, "Press again to quit"},
};

}  // namespace

extern "C" {

RecompRuntimeUi* recomp_runtime_ui_create(const RecompRuntimeUiDesc* desc)
{
    if (!desc || !desc->items || desc->item_count == 0) return nullptr;
    auto* ui = static_cast<RecompRuntimeUi*>(calloc(1, sizeof(RecompRuntimeUi)));
    if (!ui) return nullptr;
    ui->desc = *desc;
    ui->sections = static_cast<char**>(calloc(desc->item_count, sizeof(char*)));
    if (!ui->sections) {
        free(ui);
        return nullptr;
    }
    for (size_t i = 0; i < desc->item_count; ++i) {
        const char* p = effective_path(&desc->items[i]);
        if (!path_valid(p)) continue;
        const char* slash = strchr(p, '/');
        size_t len = slash ? (size_t)(slash - p) : strlen(p);
        bool known = false;
        for (size_t s = 0; s < ui->section_count && !known; ++s)
            known = strlen(ui->sections[s]) == len && memcmp(ui->sections[s], p, len) == 0;
        if (known) continue;
        char* name = static_cast<char*>(malloc(len + 1));
        if (!name) continue;
        copy_cut(name, len + 1, p, len);
        ui->sections[ui->section_count++] = name;
    }
    ui->dim = 150.f / 255.f;
    ui->opacity = 1.f;
    return ui;
}

RecompRuntimeUi* recomp_runtime_ui_create_standard(const RecompRuntimeUiStandardDesc* desc)
{
    if (!desc) return nullptr;
    size_t count = 0;
    for (const StandardItem& s : kStandardItems)
        if (desc->standard & s.bit) ++count;
    size_t extra = desc->extra_items ? desc->extra_count : 0;
    size_t total = count + extra;
    if (total == 0) return nullptr;
    auto* items = static_cast<RecompRuntimeUiItem*>(calloc(total, sizeof(RecompRuntimeUiItem)));
    auto* view_labels = static_cast<const char**>(calloc(3, sizeof(const char*)));
    auto* view_values = static_cast<int*>(calloc(3, sizeof(int)));
    auto* confirms = static_cast<const char**>(calloc(total, sizeof(const char*)));
    if (!items || !view_labels || !view_values || !confirms) {
        free(items);
        free(view_labels);
        free(view_values);
        free(confirms);
        return nullptr;
    }
    size_t views = 0;
    view_labels[views] = desc->view_native_label ? desc->view_native_label : "Native";
    view_values[views++] = 0;
    if (desc->view_modes & 2u) {
        view_labels[views] = desc->view_fixed_label ? desc->view_fixed_label : "16:9 fixed";
        view_values[views++] = 1;
    }
    if (desc->view_modes & 4u) {
        view_labels[views] = desc->view_adaptive_label ? desc->view_adaptive_label : "Adaptive";
        view_values[views++] = 2;
    }
    size_t n = 0;
    for (const StandardItem& s : kStandardItems) {
        if (!(desc->standard & s.bit)) continue;
        RecompRuntimeUiItem& it = items[n];
        it.id = s.id;
        it.path = s.path;
        it.title = s.title;
        it.help = s.help;
        it.kind = s.kind;
        it.min = s.min;
        it.max = s.max;
        it.step = s.step;
        if (s.max == kWindowMax) it.max = desc->window_scale_max < 1 ? 8 : desc->window_scale_max;
        if (s.max == kResolutionMax) it.max = desc->resolution_scale_max < 1 ? 8 : desc->resolution_scale_max;
        if (s.max == kSlotMax) it.max = desc->state_slot_max < 1 ? 10 : desc->state_slot_max;
        if (strcmp(s.id, "display.fullscreen") == 0) {
            it.labels = kFullscreenLabels;
            it.label_count = 3;
        } else if (strcmp(s.id, "display.view_mode") == 0) {
            it.labels = view_labels;
            it.label_count = views;
            it.values = view_values;
        } else if (strcmp(s.id, "graphics.texture_filter") == 0) {
            it.labels = kTextureFilterLabels;
            it.label_count = 2;
        } else if (strcmp(s.id, "graphics.fmv_filter") == 0) {
            it.labels = kFmvFilterLabels;
            it.label_count = 4;
        }
        confirms[n] = s.confirm;
        ++n;
    }
    for (size_t i = 0; i < extra; ++i) items[n++] = desc->extra_items[i];
    RecompRuntimeUiDesc base = desc->base;
    base.items = items;
    base.item_count = total;
    RecompRuntimeUi* ui = recomp_runtime_ui_create(&base);
    if (!ui) {
        free(items);
        free(view_labels);
        free(view_values);
        free(confirms);
        return nullptr;
    }
    ui->owned_items = items;
    ui->owned_view_labels = view_labels;
    ui->owned_view_values = view_values;
    ui->owned_confirms = confirms;
    return ui;
}

void recomp_runtime_ui_destroy(RecompRuntimeUi* ui)
{
    if (!ui) return;
    if (ui->open && ui->desc.visibility) ui->desc.visibility(ui->desc.user, 0);
    for (size_t s = 0; s < ui->section_count; ++s) free(ui->sections[s]);
    free(ui->sections);
    free(ui->owned_items);
    free(ui->owned_view_labels);
    free(ui->owned_view_values);
    free(ui->owned_confirms);
    free(ui);
}

int recomp_runtime_ui_is_open(RecompRuntimeUi* ui) { return ui ? ui->open : 0; }

void recomp_runtime_ui_open(RecompRuntimeUi* ui)
{
    if (!ui) return;
    to_section_list(ui);
    if (!ui->open) {
        ui->open = 1;
        if (ui->desc.visibility) ui->desc.visibility(ui->desc.user, 1);
    }
}

void recomp_runtime_ui_close(RecompRuntimeUi* ui)
{
    if (!ui) return;
    ui->text_active = 0;
    if (ui->pending_confirm) {
        ui->pending_confirm = nullptr;
        set_status_frames(ui, "", 0);
    }
    if (ui->open) {
        ui->folder_depth = 0;
        ui->folder[0] = 0;
        ui->open = 0;
        ui->in_section = 0;
        if (ui->desc.visibility) ui->desc.visibility(ui->desc.user, 0);
    }
}

int recomp_runtime_ui_handle_input(RecompRuntimeUi* ui, uint32_t code, int pressed, uint32_t repeat)
{
    if (!ui) return 0;
    if (!ui->open) {
        if (code != RECOMP_RUNTIME_UI_INPUT_TOGGLE || !pressed || repeat) return 0;
        recomp_runtime_ui_open(ui);
        return 1;
    }
    if (!pressed) return 1;
    switch (code) {
    case RECOMP_RUNTIME_UI_INPUT_TOGGLE:
        if (!repeat) recomp_runtime_ui_close(ui);
        break;
    case RECOMP_RUNTIME_UI_INPUT_BACK:
        if (repeat) break;
        if (ui->in_section) {
            if (ui->folder_depth > 0)
                recomp_runtime_ui_leave_folder(ui);
            else
                to_section_list(ui);
        } else {
            recomp_runtime_ui_close(ui);
        }
        break;
    case RECOMP_RUNTIME_UI_INPUT_UP:
    case RECOMP_RUNTIME_UI_INPUT_DOWN: {
        int dir = code == RECOMP_RUNTIME_UI_INPUT_UP ? -1 : 1;
        if (!ui->in_section) {
            size_t n = ui->section_count;
            ui->section = n == 0 ? 0 : (dir < 0 ? (ui->section + n - 1) % n : (ui->section + 1) % n);
        } else {
            move_row(ui, dir);
        }
        break;
    }
    case RECOMP_RUNTIME_UI_INPUT_LEFT:
    case RECOMP_RUNTIME_UI_INPUT_RIGHT:
        if (ui->in_section)
            recomp_runtime_ui_adjust_current(ui, code == RECOMP_RUNTIME_UI_INPUT_LEFT ? -1 : 1, 0, (int)repeat);
        break;
    case RECOMP_RUNTIME_UI_INPUT_CONFIRM:
        if (ui->in_section)
            recomp_runtime_ui_adjust_current(ui, 1, 1, (int)repeat);
        else if (!repeat && ui->section < ui->section_count)
            recomp_runtime_ui_enter_section(ui, ui->section);
        break;
    default:
        break;
    }
    return 1;
}

void recomp_runtime_ui_adjust_current(RecompRuntimeUi* ui, int direction, int confirm, int repeat)
{
    if (!ui) return;
    PageEntry e{};
    if (!page_get(ui, ui->selected, &e)) return;
    if (e.folder) {
        if (confirm && !repeat && e.folder_len > 0 && ui->folder_depth <= kMaxDepth - 1)
            enter_folder_entry(ui, ui->selected, e);
        return;
    }
    const RecompRuntimeUiItem* item = e.item;
    if (!item_enabled(ui, item)) return;
    if (item->kind == RECOMP_RUNTIME_UI_TEXT) {
        if (!confirm || repeat) return;
        ui->text_buf[0] = 0;
        if (!ui->desc.get_text || !ui->desc.get_text(ui->desc.user, item, ui->text_buf, sizeof ui->text_buf))
            ui->text_buf[0] = 0;
        ui->text_buf[sizeof ui->text_buf - 1] = 0;
        ui->text_active = 1;
        return;
    }
    if (item->kind == RECOMP_RUNTIME_UI_ACTION) {
        if (confirm && !repeat) run_action(ui, item);
        return;
    }
    adjust_value(ui, item, direction, repeat);
}

int recomp_runtime_ui_confirm(RecompRuntimeUi* ui, const RecompRuntimeUiItem* item, const char* message)
{
    if (!ui || !item) return 0;
    if (ui->pending_confirm && ui->status_frames > 0 && same_id(ui->pending_confirm, item)) {
        ui->pending_confirm = nullptr;
        return 1;
    }
    set_status_frames(ui, message ? message : "Press again to confirm", kStatusFrames);
    ui->pending_confirm = item;
    return 0;
}

int recomp_runtime_ui_current_value(RecompRuntimeUi* ui, const RecompRuntimeUiItem* item, int* out)
{
    if (!ui || !ui->desc.get || !out) return 0;
    return ui->desc.get(ui->desc.user, item, out) ? 1 : 0;
}

void recomp_runtime_ui_current_text(RecompRuntimeUi* ui, const RecompRuntimeUiItem* item, char* buf, size_t cap)
{
    if (!ui || !buf || cap == 0) return;
    buf[0] = 0;
    if (!ui->desc.get_text || !ui->desc.get_text(ui->desc.user, item, buf, cap)) buf[0] = 0;
    buf[cap - 1] = 0;
}

int recomp_runtime_ui_commit_text(RecompRuntimeUi* ui, const RecompRuntimeUiItem* item, const char* text)
{
    if (!ui || !ui->desc.set_text || !ui->desc.set_text(ui->desc.user, item, text)) return 0;
    after_set(ui);
    return 1;
}

int recomp_runtime_ui_wants_text_input(RecompRuntimeUi* ui) { return ui && ui->open && ui->text_active; }

void recomp_runtime_ui_set_backdrop(RecompRuntimeUi* ui, float dim, float opacity)
{
    if (!ui) return;
    auto clamp01 = [](float v) { return v > 0.f ? (v < 1.f ? v : 1.f) : 0.f; };
    ui->dim = clamp01(dim);
    ui->opacity = clamp01(opacity);
}

void recomp_runtime_ui_set_status(RecompRuntimeUi* ui, const char* text)
{
    if (!ui) return;
    set_status_frames(ui, text, kStatusFrames);
    ui->pending_confirm = nullptr;
}

void recomp_runtime_ui_set_toast(RecompRuntimeUi* ui, const char* title, const char* body)
{
    if (!ui) return;
    snprintf(ui->toast_title, sizeof ui->toast_title, "%s", title ? title : "");
    snprintf(ui->toast_body, sizeof ui->toast_body, "%s", body ? body : "");
}

int recomp_runtime_ui_toast_visible(RecompRuntimeUi* ui)
{
    return ui && (ui->toast_title[0] || ui->toast_body[0]);
}

void recomp_runtime_ui_enter_section(RecompRuntimeUi* ui, size_t index)
{
    if (!ui || index >= ui->section_count) return;
    ui->section = index;
    ui->in_section = 1;
    ui->folder[0] = 0;
    ui->folder_depth = 0;
    select_first_row(ui);
}

int recomp_runtime_ui_open_section(RecompRuntimeUi* ui, const char* name)
{
    if (!ui || !name) return 0;
    size_t s = 0;
    while (s < ui->section_count && strcmp(ui->sections[s], name) != 0) ++s;
    if (s == ui->section_count) return 0;
    to_section_list(ui);
    if (!ui->open) {
        ui->open = 1;
        if (ui->desc.visibility) ui->desc.visibility(ui->desc.user, 1);
    }
    recomp_runtime_ui_enter_section(ui, s);
    return 1;
}

void recomp_runtime_ui_leave_section(RecompRuntimeUi* ui)
{
    if (ui) to_section_list(ui);
}

int recomp_runtime_ui_enter_folder(RecompRuntimeUi* ui, size_t row)
{
    if (!ui) return 0;
    PageEntry e{};
    if (!page_get(ui, row, &e)) return 0;
    return enter_folder_entry(ui, row, e);
}

int recomp_runtime_ui_leave_folder(RecompRuntimeUi* ui)
{
    if (!ui || ui->folder[0] == 0) return 0;
    char* slash = strrchr(ui->folder, '/');
    if (slash)
        *slash = 0;
    else
        ui->folder[0] = 0;
    if (ui->folder_depth > 0)
        ui->selected = ui->folder_rows[--ui->folder_depth];
    else
        ui->selected = 0;
    return 1;
}

size_t recomp_runtime_ui_page_entry_count(RecompRuntimeUi* ui) { return ui ? page_count(ui) : 0; }

const RecompRuntimeUiItem* recomp_runtime_ui_page_entry(RecompRuntimeUi* ui, size_t index, char* name, size_t cap)
{
    if (!ui) return nullptr;
    PageEntry e{};
    if (!page_get(ui, index, &e)) return nullptr;
    if (e.folder && name) copy_cut(name, cap, e.folder, e.folder_len);
    return e.item;
}

void recomp_runtime_ui_page_title(RecompRuntimeUi* ui, char* buf, size_t cap)
{
    if (!ui || !buf || cap == 0) return;
    buf[0] = 0;
    char path[256];
    if (cap < 5 || page_prefix(ui, path, sizeof path) == 0) return;
    size_t o = 0;
    for (const char* p = path; *p && o + 4 < cap; ++p) {
        if (*p == '/') {
            memcpy(buf + o, " > ", 3);
            o += 3;
        } else {
            buf[o++] = *p;
        }
    }
    buf[o] = 0;
}

size_t recomp_runtime_ui_section_item_count(RecompRuntimeUi* ui, size_t section)
{
    if (!ui || section >= ui->section_count) return 0;
    size_t n = 0;
    for (size_t i = 0; i < ui->desc.item_count; ++i) {
        const char* p = ui->desc.items[i].path ? ui->desc.items[i].path : "";
        if (strcmp(p, ui->sections[section]) == 0) ++n;
    }
    return n;
}

const RecompRuntimeUiItem* recomp_runtime_ui_section_item(RecompRuntimeUi* ui, size_t section, size_t n)
{
    if (!ui || section >= ui->section_count) return nullptr;
    for (size_t i = 0; i < ui->desc.item_count; ++i) {
        const char* p = ui->desc.items[i].path ? ui->desc.items[i].path : "";
        if (strcmp(p, ui->sections[section]) == 0 && n-- == 0) return &ui->desc.items[i];
    }
    return nullptr;
}

int recomp_runtime_ui_item_enabled(RecompRuntimeUi* ui, const RecompRuntimeUiItem* item)
{
    if (!ui) return 0;
    return item_enabled(ui, item) ? 1 : 0;
}

size_t recomp_runtime_ui_view_row_count(RecompRuntimeUi* ui)
{
    if (!ui) return 0;
    return ui->in_section ? page_count(ui) : ui->section_count;
}

size_t recomp_runtime_ui_view_selected_row(RecompRuntimeUi* ui)
{
    if (!ui) return 0;
    return ui->in_section ? ui->selected : ui->section;
}

void recomp_runtime_ui_item_value(RecompRuntimeUi* ui, const RecompRuntimeUiItem* item, char* buf, size_t cap)
{
    if (!buf || cap == 0) return;
    buf[0] = 0;
    if (ui && item) format_value(ui, item, buf, cap);
}

int recomp_runtime_ui_view_row(RecompRuntimeUi* ui, size_t index, RecompRuntimeUiRow* out)
{
    if (!ui || !out) return 0;
    memset(out, 0, sizeof *out);
    out->enabled = 1;
    if (!ui->in_section) {
        if (index >= ui->section_count) return 0;
        snprintf(out->label, sizeof out->label, "%s", ui->sections[index]);
        return 1;
    }
    PageEntry e{};
    if (!page_get(ui, index, &e)) return 0;
    if (e.folder) {
        copy_cut(out->label, sizeof out->label, e.folder, e.folder_len);
        return 1;
    }
    out->item = e.item;
    snprintf(out->label, sizeof out->label, "%s", e.item->title ? e.item->title : "");
    out->enabled = item_enabled(ui, e.item) ? 1 : 0;
    if (e.item->kind == RECOMP_RUNTIME_UI_TEXT)
        recomp_runtime_ui_current_text(ui, e.item, out->value, sizeof out->value);
    else
        format_value(ui, e.item, out->value, sizeof out->value);
    return 1;
}

}  // extern "C"
